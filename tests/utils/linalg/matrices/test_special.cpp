/*
 * Tests the identity, zero and all-ones matrices, which hold only their size, by comparing each
 * slot of the common matrix interface with a full dense table built here. The helpers turn any
 * result kind into that table (full), build dense or symmetric inputs from a table (dense, symOf)
 * and pair each special kind with its reference (kinds). The first test takes every kind through
 * sums, products, scalar operators, clones, subsets and rows built on request. Later tests cover
 * inverse, root and eigen, slots that halt, file output, copy semantics and the identity's own
 * products with dense, symmetric and diagonal matrices. Halting paths are checked as death tests
 * that expect exit code 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/testutil.h"
#include "utils/linalg/matrices/diag.h"
#include "utils/linalg/matrices/idt.h"
#include "utils/linalg/matrices/one.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrices/zero.h"
#include "core/memmgr.h"
#include "utils/linalg/special_vectors.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

// A row-major table: the outer index is the row, the inner one the column.
typedef std::vector<std::vector<double> > xFull;

// The represented matrix of any result kind met here, as a full table.
xFull full(const cMatrix& M)
{
	// Starts from zeros, so an unexpected kind still returns a table of the right shape.
	xFull R(M.row(), std::vector<double>(M.col(), 0.0));
	// For the identity, zero and ones kinds the switch never reads Ra, so a null result from the
	// base get does no harm there.
	double** Ra = M.get();
	for (size_t i = 0; i < M.row(); i++)
		for (size_t j = 0; j < M.col(); j++) {
			switch (M.type()) {
			case MATTYPE_STD: R[i][j] = Ra[i][j]; break;
			// Symmetric storage holds only the lower triangle, so a cell above the diagonal is
			// read from its mirror (j, i).
			case MATTYPE_SYM: R[i][j] = j <= i ? Ra[i][j] : Ra[j][i]; break;
			// The diagonal kind keeps its values in row 0; entry i of that row is diagonal element
			// (i, i).
			case MATTYPE_DIAG: R[i][j] = i == j ? Ra[0][i] : 0.0; break;
			case MATTYPE_IDT: R[i][j] = i == j ? 1.0 : 0.0; break;
			case MATTYPE_ZRO: R[i][j] = 0.0; break;
			case MATTYPE_ONE: R[i][j] = 1.0; break;
			// Records a non-fatal failure and returns at once, so the remaining cells stay zero.
			default: ADD_FAILURE() << "unexpected kind " << M.type(); return R;
			}
		}
	return R;
}

// An r x c table of x with diagX on the leading diagonal, up to min(r, c) entries; for example
// constant(3, 3, 0, 1) is the 3 x 3 identity.
xFull constant(unsigned r, unsigned c, double x, double diagX)
{
	xFull R(r, std::vector<double>(c, x));
	for (size_t i = 0; i < r && i < c; i++) R[i][i] = diagX;
	return R;
}

// Copies the vector's elements so that whole vectors can be compared with EXPECT_EQ.
std::vector<double> values(const cVector& v)
{
	return std::vector<double>(v.get(), v.get() + v.size());
}

cStdMatrix dense(const xFull& R)
{
	// The column count comes from the first row, or 0 for an empty table, so every row must be as
	// long as the first.
	cStdMatrix M((unsigned)R.size(), R.empty() ? 0u : (unsigned)R[0].size(), (char)0);
	for (size_t i = 0; i < R.size(); i++)
		for (size_t j = 0; j < R[i].size(); j++) M.get()[i][j] = R[i][j];
	return M;
}

cSymMatrix symOf(const xFull& R)
{
	// Only the lower triangle (j <= i) is copied; the upper half of R is never read.
	cSymMatrix S((unsigned)R.size(), (char)0);
	for (size_t i = 0; i < R.size(); i++)
		for (size_t j = 0; j <= i; j++) S.get()[i][j] = R[i][j];
	return S;
}

// Every kind of this family over its dense reference.
struct Kind {
	// Label passed to SCOPED_TRACE, so a failure names the kind.
	const char* S_name;
	// Returns a new heap matrix that the caller owns.
	std::function<cMatrix*()> make;
	xFull R;
	// The type tag that the matrix and its clones and subsets must report.
	int N_type;
};

std::vector<Kind> kinds()
{
	// Every reference is square, and the first test takes its order n from R.size().
	return {
		{ "identity 3", [] { return new cIdtMatrix(3); }, constant(3, 3, 0, 1), MATTYPE_IDT },
		{ "identity 4", [] { return new cIdtMatrix(4); }, constant(4, 4, 0, 1), MATTYPE_IDT },
		{ "zero 3", [] { return new cZroMatrix(3); }, constant(3, 3, 0, 0), MATTYPE_ZRO },
		{ "ones 3", [] { return new cOneMatrix(3, 3); }, constant(3, 3, 1, 1), MATTYPE_ONE },
	};
}

} // namespace

// Every slot that answers from the size, against the dense reference.
TEST(SpecialMatrix, SlotTableAgainstDenseReference)
{
	// Each kind is built fresh, so rows built for one kind do not carry over to the next.
	for (const Kind& K : kinds()) {
		SCOPED_TRACE(K.S_name);
		std::unique_ptr<cMatrix> M(K.make());
		const xFull& R = K.R;
		unsigned n = (unsigned)R.size();
		EXPECT_EQ(M->type(), K.N_type);
		// Through the cMatrix interface these kinds report no element rows.
		EXPECT_EQ(M->get(), nullptr);

		// Row sums, column sums and the diagonal of the reference, computed with plain loops.
		std::vector<double> Ra_rs(n, 0), Ra_cs(n, 0), Ra_dg(n);
		double R_sum = 0, R_tr = 0;
		bool B_sym = true;
		for (size_t i = 0; i < n; i++) {
			Ra_dg[i] = R[i][i];
			R_tr += R[i][i];
			for (size_t j = 0; j < n; j++) {
				Ra_rs[i] += R[i][j];
				Ra_cs[j] += R[i][j];
				R_sum += R[i][j];
				// Becomes false once any mirrored pair differs and stays false.
				B_sym = B_sym && R[i][j] == R[j][i];
			}
		}
		EXPECT_EQ(M->sum(), R_sum);
		EXPECT_EQ(M->sym(), B_sym);
		EXPECT_EQ(M->tr(), R_tr);
		// The mean is the sum over n * n cells; for example identity 4 gives 4 / 16 = 0.25 and
		// ones 3 gives 9 / 9 = 1.
		EXPECT_DOUBLE_EQ(M->mean(), R_sum / (n * n));
		EXPECT_EQ(values(M->diag()), Ra_dg);

		// The -1 sentinel shows that sumR really writes the total.
		double R_total = -1;
		EXPECT_EQ(values(M->sumR(&R_total)), Ra_rs);
		EXPECT_EQ(R_total, R_sum);
		R_total = -1;
		std::vector<double> Ra_scaled(Ra_cs);
		for (double& x : Ra_scaled) x *= 2;
		// Scaled sums keep the unscaled total.
		EXPECT_EQ(values(M->sumC(&R_total, 2.0)), Ra_scaled);
		EXPECT_EQ(R_total, R_sum);

		cVector v(n);
		// v holds 1, -2, 3, -4, ..., so a product that mixed up positions or signs would differ;
		// for ones 3 each entry of the result is 1 - 2 + 3 = 2.
		for (size_t i = 0; i < n; i++) v.get()[i] = (double)(i + 1) * (i % 2 ? -1 : 1);
		std::vector<double> Ra_mv(n, 0);
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++) Ra_mv[i] += R[i][j] * v.get()[j];
		EXPECT_EQ(values(*M * v), Ra_mv);
		cVector v_short(n - 1);
		// A vector one element short halts the run with exit code 1.
		EXPECT_EXIT(*M * v_short, ExitedWithCode(1), "Incorrect dimension");

		// Scalar operators: new heap matrices of the element-wise result.
		struct Op {
			const char* S_op;
			std::function<cMatrix*()> fn;
			std::function<double(double)> el;
		};
		// 0.25 is exact in binary, so the element-wise results compare with EXPECT_EQ.
		const double x = 0.25;
		for (const Op& O : std::vector<Op>{ { "-", [&] { return *M - x; }, [&](double a) { return a - x; } },
			{ "+", [&] { return *M + x; }, [&](double a) { return a + x; } },
			{ "*", [&] { return *M * x; }, [&](double a) { return a * x; } } }) {
			std::unique_ptr<cMatrix> P(O.fn());
			// The operator is applied to every cell of the reference, zeros included; identity
			// minus 0.25 therefore has -0.25 off the diagonal.
			xFull E(R);
			for (auto& row : E)
				for (double& e : row) e = O.el(e);
			EXPECT_EQ(full(*P), E) << O.S_op;
		}

		// A clone keeps the kind as well as the values.
		std::unique_ptr<cMatrix> C(M->clone());
		EXPECT_EQ(C->type(), K.N_type);
		EXPECT_EQ(full(*C), R);

		// Four entries cover orders up to 4, and only the first n are used; a mode keeps the
		// indices whose entry equals it. For n = 3, mode 0 keeps one index, mode 1 two and mode 2
		// none, so a 0 x 0 subset is expected.
		char Ba_mask[4] = { 1, 0, 1, 2 };
		for (unsigned N_mode : { 0u, 1u, 2u }) {
			std::unique_ptr<cMatrix> P(M->subset(Ba_mask, N_mode));
			unsigned N_keep = 0;
			for (size_t i = 0; i < n; i++) N_keep += Ba_mask[i] == (char)N_mode;
			EXPECT_EQ(P->type(), K.N_type);
			EXPECT_EQ(P->row(), N_keep) << "mode " << N_mode;
			EXPECT_EQ(P->col(), N_keep);
		}

		// The built rows hold the reference and stay the same rows.
		double** Ra_rows = M->type() == MATTYPE_IDT ? static_cast<cIdtMatrix&>(*M).get()
			: M->type() == MATTYPE_ZRO ? static_cast<cZroMatrix&>(*M).get()
			: static_cast<cOneMatrix&>(*M).get();
		ASSERT_NE(Ra_rows, nullptr);
		EXPECT_EQ(static_cast<const cMatrix&>(*M).get(), Ra_rows);
		for (size_t i = 0; i < n; i++) {
			// Every built row must start on a 16-byte boundary.
			EXPECT_EQ((uintptr_t)Ra_rows[i] % 16, 0u);
			for (size_t j = 0; j < n; j++) EXPECT_EQ(Ra_rows[i][j], R[i][j]);
		}
		double** Ra_again = M->type() == MATTYPE_IDT ? static_cast<cIdtMatrix&>(*M).get()
			: M->type() == MATTYPE_ZRO ? static_cast<cZroMatrix&>(*M).get()
			: static_cast<cOneMatrix&>(*M).get();
		// A second call returns the same pointer, so the rows are built once and then reused.
		EXPECT_EQ(Ra_again, Ra_rows);
		// rem drops the size, and the base get still reports no rows.
		M->rem();
		EXPECT_EQ(M->row(), 0u);
		EXPECT_EQ(M->get(), nullptr);
	}
}

// Inverse, square root and eigendecomposition, where the kind has them.
TEST(SpecialMatrix, InverseRootAndEigen)
{
	cIdtMatrix I(3);
	// The identity's inverse and square root are the identity again, and the inverse keeps the
	// identity kind.
	std::unique_ptr<cMatrix> Ii(I.inv()), Is(I.sqrt());
	EXPECT_EQ(Ii->type(), MATTYPE_IDT);
	EXPECT_EQ(full(*Ii), full(I));
	EXPECT_EQ(full(*Is), full(I));
	// eigen fills V with the eigenvectors; for the identity these are the unit columns, each with
	// eigenvalue 1.
	cStdMatrix V;
	EXPECT_EQ(values(I.eigen(V)), std::vector<double>(3, 1.0));
	EXPECT_EQ(full(V), full(I));

	cZroMatrix Z(3);
	std::unique_ptr<cMatrix> Zs(Z.sqrt());
	EXPECT_EQ(full(*Zs), full(Z));
	cStdMatrix VZ;
	EXPECT_EQ(values(Z.eigen(VZ)), std::vector<double>(3, 0.0));
	// The zero matrix also yields unit eigenvectors, so its V is compared with the identity's
	// table.
	EXPECT_EQ(full(VZ), full(I));

	// J V = V diag(lambda) with orthonormal V, and the root squares to J.
	for (unsigned n : { 1u, 4u, 5u }) {
		SCOPED_TRACE(n);
		cOneMatrix J(n, n);
		cStdMatrix VJ;
		// The all-ones matrix has eigenvalue n once and 0 n - 1 times; for n = 4 this is 4, 0, 0,
		// 0.
		std::vector<double> Ra_l = values(J.eigen(VJ));
		ASSERT_EQ(VJ.row(), n);
		EXPECT_EQ(Ra_l[0], (double)n);
		for (size_t k = 1; k < n; k++) EXPECT_EQ(Ra_l[k], 0.0);
		for (size_t a = 0; a < n; a++)
			for (size_t b = 0; b < n; b++) {
				double R_dot = 0, R_jv = 0;
				for (size_t r = 0; r < n; r++) {
					R_dot += VJ.get()[r][a] * VJ.get()[r][b];
					// Every row of J is ones, so row a of J V at column b is the sum of column b
					// of V, whatever a is.
					R_jv += VJ.get()[r][b];  // row a of J V, column b
				}
				EXPECT_NEAR(R_dot, a == b ? 1.0 : 0.0, 1e-12);
				// For b = 0 this needs n * V[a][0] to equal that column sum for every a; for the
				// other columns the sum must be 0.
				EXPECT_NEAR(R_jv, VJ.get()[a][b] * Ra_l[b], 1e-12);
			}
		std::unique_ptr<cMatrix> R(J.sqrt());
		xFull F = full(*R);
		for (size_t a = 0; a < n; a++)
			for (size_t b = 0; b < n; b++) {
				double R_sq = 0;
				for (size_t r = 0; r < n; r++) R_sq += F[a][r] * F[r][b];
				// Any root whose square has all entries 1 passes; J / sqrt(n) is one such root,
				// since its square is n J / n = J.
				EXPECT_NEAR(R_sq, 1.0, 1e-12);
			}
	}
	cOneMatrix J23(2, 3);
	// A non-square all-ones matrix has no square root or eigendecomposition, and both calls halt.
	EXPECT_EXIT(J23.sqrt(), ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(J23.eigen(), ExitedWithCode(1), "Incorrect dimension");
}

TEST(SpecialMatrix, RectangularOnes)
{
	cOneMatrix J(2, 3);
	// A non-square matrix never counts as symmetric.
	EXPECT_FALSE(J.sym());
	EXPECT_EQ(J.sum(), 6.0);
	EXPECT_EQ(J.mean(), 1.0);
	double R_total = 0;
	EXPECT_EQ(values(J.sumR(&R_total)), (std::vector<double>{ 3, 3 }));
	EXPECT_EQ(R_total, 6.0);
	// Each column sums to 2 and the scale 0.5 halves it to 1; a null total pointer is accepted.
	EXPECT_EQ(values(J.sumC(nullptr, 0.5)), (std::vector<double>{ 1, 1, 1 }));
	cVector v(3);
	v.get()[0] = 1, v.get()[1] = 2, v.get()[2] = 3;
	// Each row of J times v is 1 + 2 + 3 = 6.
	EXPECT_EQ(values(J * v), (std::vector<double>{ 6, 6 }));
	std::unique_ptr<cMatrix> C(J.clone());
	EXPECT_EQ(C->row(), 2u);
	EXPECT_EQ(C->col(), 3u);
	// The derived get builds a 2 x 3 table of ones.
	double** Ra = J.get();
	for (size_t i = 0; i < 2; i++)
		for (size_t j = 0; j < 3; j++) EXPECT_EQ(Ra[i][j], 1.0);
	cOneMatrix K(std::move(J));
	EXPECT_EQ(K.get(), K.get());
	// A freshly built temporary reports no rows through the base get.
	EXPECT_EQ(static_cast<const cMatrix&>(cOneMatrix(2, 3)).get(), nullptr);
}

TEST(SpecialMatrix, RefusedSlotsHalt)
{
	cIdtMatrix I(2);
	cZroMatrix Z(2);
	cOneMatrix J(2, 2);
	std::vector<std::string> Sa_h = { "a", "b" };
	// Pairs an action with a regex for its halt message; the brackets are escaped because the
	// pattern is a regular expression.
	struct Case {
		std::function<void()> fn;
		const char* S_re;
	};
	for (const Case& C : std::vector<Case>{
		{ [&] { I.addDiag(1); }, "\\[addDiag\\].*This function is still not supported!" },
		{ [&] { Z.addDiag(1); }, "\\[addDiag\\].*This function is still not supported!" },
		{ [&] { J.addDiag(1); }, "\\[addDiag\\].*This function is still not supported!" },
		{ [&] { I.setR("x"); }, "\\[setR\\].*R functionality required" },
		{ [&] { J.setR("x"); }, "\\[setR\\].*R functionality required" },
		{ [&] { Z.inv(); }, "\\[inv\\].*An inversion of null matrix was attempted" },
		{ [&] { J.inv(); }, "\\[inv\\].*An inversion of 1 matrix was attempted" },
		{ [&] { Z.file("z", &Sa_h, &Sa_h, 0); }, "\\[file\\].*This should not be called" },
		{ [&] { J.file("j", &Sa_h, &Sa_h, 0); }, "\\[file\\].*This should not be called" },
	})
		EXPECT_EXIT(C.fn(), ExitedWithCode(1), C.S_re);
}

TEST(SpecialMatrix, FilesWriteTheSquare)
{
	testutil::TempDir X_dir;
	// Output files are named after this prefix, a dot and the name passed to file, such as
	// run.idt.
	testutil::OutPrefix X_out(X_dir.file("run"));
	std::vector<std::string> Sa_h = { "a", "b" };
	cIdtMatrix(2).file("idt", &Sa_h, &Sa_h, 3);
	cZroMatrix(2).file("zro");
	cOneMatrix(2, 3).file("one", &Sa_h, 0);
	// With both headers the identity writes a tab-separated header line and then each row behind
	// its label.
	EXPECT_EQ(testutil::readFile(X_dir.file("run.idt")), "a\tb\t\na 1 0 \nb 0 1 \n");
	EXPECT_EQ(testutil::readFile(X_dir.file("run.zro")), "0 0 \n0 0 \n");
	// The expected text for the 2 x 3 ones matrix holds two rows of two values after the header
	// line.
	EXPECT_EQ(testutil::readFile(X_dir.file("run.one")), "a\tb\t\n1 1 \n1 1 \n");
}

TEST(SpecialMatrix, CopiesTakeTheSizeOnly)
{
	cIdtMatrix I(3);
	// Builds I's rows, so the copies below can be checked against them.
	double** Ra_rows = I.get();
	cIdtMatrix C(I), M(std::move(I));
	EXPECT_EQ(C.row(), 3u);
	EXPECT_EQ(static_cast<const cMatrix&>(C).get(), nullptr);
	EXPECT_EQ(static_cast<const cMatrix&>(M).get(), nullptr);
	EXPECT_EQ(I.get(), Ra_rows);
	cIdtMatrix A(5);
	A.get();
	A = C;  // releases A's built rows
	EXPECT_EQ(A.row(), 3u);
	EXPECT_EQ(static_cast<const cMatrix&>(A).get(), nullptr);
	// _init gives a new size, so the column count becomes 2.
	A._init(2);
	EXPECT_EQ(A.col(), 2u);
	cZroMatrix Z(4);
	Z.get();
	// Re-initialising a zero matrix whose rows were already built.
	Z._init(1);
	EXPECT_EQ(static_cast<const cMatrix&>(Z).get(), nullptr);
}

// The identity's own products against naive loops on its dense form.
TEST(IdentityMatrix, ProductsAndMerges)
{
	xFull B23 = { { 1, 2, 3 }, { 4, 5, 6 } };
	xFull B32 = { { 1, 2 }, { 3, 4 }, { 5, 6 } };
	cStdMatrix M23 = dense(B23), M32 = dense(B32);
	cIdtMatrix I2(2);

	// rmerge puts the 2 x 2 identity to the left of M23's columns, giving a 2 x 5 result.
	cStdMatrix R = I2.rmerge(M23);
	EXPECT_EQ(full(R), (xFull{ { 1, 0, 1, 2, 3 }, { 0, 1, 4, 5, 6 } }));
	// bmerge stacks the identity above M32, giving a 5 x 2 result.
	cStdMatrix Bm = I2.bmerge(M32);
	EXPECT_EQ(full(Bm), (xFull{ { 1, 0 }, { 0, 1 }, { 1, 2 }, { 3, 4 }, { 5, 6 } }));
	std::unique_ptr<cStdMatrix> P(I2.mt(M23));
	EXPECT_EQ(full(*P), B23);
	// The product's rows are new storage and not M23's rows.
	EXPECT_NE(P->get()[0], M23.get()[0]);

	xFull S3 = { { 2, 7, -1 }, { 7, 3, 4 }, { -1, 4, 5 } };
	cSymMatrix S = symOf(S3);
	cIdtMatrix I3(3);
	// I - S is symmetric; its diagonal is 1 - S, for example 1 - 2 = -1 at (0, 0).
	cSymMatrix D = I3 - S;
	xFull E(S3);
	for (size_t i = 0; i < 3; i++)
		for (size_t j = 0; j < 3; j++) E[i][j] = (i == j) - S3[i][j];
	EXPECT_EQ(full(D), E);
	std::unique_ptr<cMatrix> IS(I3 * S);
	EXPECT_EQ(full(*IS), S3);
	// Subtracting two identities of the same order gives the zero kind.
	cZroMatrix Z = I3 - cIdtMatrix(3);
	EXPECT_EQ(Z.row(), 3u);
	EXPECT_EQ(Z.type(), MATTYPE_ZRO);

	cDiagMatrix Dg(3, xDiagFill::UNINIT);
	for (size_t i = 0; i < 3; i++) Dg.values()[i] = (double)i + 1;
	// The Kronecker product of I2 and diag(1, 2, 3) repeats the diagonal once per identity entry.
	cDiagMatrix K = I2.krnk(Dg);
	EXPECT_EQ(values(K.diag()), (std::vector<double>{ 1, 2, 3, 1, 2, 3 }));

	struct Bad {
		std::function<void()> fn;
	};
	// Each call mixes orders 2 and 3 (or a 2 x 3 matrix with I2) and halts with a dimension error.
	for (const Bad& C : std::vector<Bad>{ { [&] { I2.rmerge(M32); } }, { [&] { I2.bmerge(M23); } },
		{ [&] { I2.mt(M32); } }, { [&] { I2 - S; } }, { [&] { I2 * S; } }, { [&] { I3 - cIdtMatrix(2); } },
		{ [&] { I2.normF(S); } }, { [&] { I2.normF(M23); } } })
		EXPECT_EXIT(C.fn(), ExitedWithCode(1), "Incorrect dimension");
}

// Squared Frobenius distances: odd and even orders, identity, zeros and a
// general matrix.
TEST(IdentityMatrix, FrobeniusDistance)
{
	// Orders 3 and 4 cover both an odd and an even order.
	for (unsigned n : { 3u, 4u }) {
		SCOPED_TRACE(n);
		cIdtMatrix I(n);
		xFull G(n, std::vector<double>(n));
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++) G[i][j] = (double)((i * 7 + j * 3) % 5) - 2.0 + (i == j ? 0.5 : 0);
		for (const xFull& B : { constant(n, n, 0, 1), constant(n, n, 0, 0), G }) {
			double R_ref = 0;
			for (size_t i = 0; i < n; i++)
				for (size_t j = 0; j < n; j++) R_ref += (B[i][j] - (i == j)) * (B[i][j] - (i == j));
			// All entries are multiples of 0.5, so every square and sum is exact and EXPECT_EQ
			// holds.
			EXPECT_EQ(I.normF(dense(B)), R_ref);
			xFull Bs(B);
			for (size_t i = 0; i < n; i++)
				for (size_t j = i + 1; j < n; j++) Bs[i][j] = Bs[j][i];
			double R_sref = 0;
			for (size_t i = 0; i < n; i++)
				for (size_t j = 0; j < n; j++) R_sref += (Bs[i][j] - (i == j)) * (Bs[i][j] - (i == j));
			EXPECT_EQ(I.normF(symOf(Bs)), R_sref);
		}
		EXPECT_EQ(I.normF(dense(constant(n, n, 0, 0))), (double)n);
	}
}

TEST(IdentityMatrix, VectorProducts)
{
	cVector x(3);
	x.get()[0] = 1.5, x.get()[1] = -2, x.get()[2] = 4;
	cIdtMatrix I(3);
	// Multiplying by the identity returns a new vector that owns its storage and holds the same
	// values.
	cVector y = x * I;
	EXPECT_EQ(values(y), values(x));
	EXPECT_NE(y.get(), x.get());
	EXPECT_FALSE(y.isBorrowed());
	double* Ra_before = x.get();
	// *= returns the vector itself and keeps its storage.
	EXPECT_EQ(&(x *= I), &x);
	EXPECT_EQ(x.get(), Ra_before);
	EXPECT_EQ(values(x), values(y));
	cIdtMatrix I4(4);
	// The halt message names both sizes, 3 and 4.
	EXPECT_EXIT(x *= I4, ExitedWithCode(1), "Vector-matrix multiplication.*\\[3\\].*\\[4\\]");
}
