/*
 * Tests for the symmetric matrix class, which stores only the lower triangle as row arrays, and
 * for the raw kernels behind it. Each check builds a reference square matrix with plain loops and
 * converts it to the class with `sym` or `std_`. It then runs the operation and expands the result
 * back with `full`, comparing entry by entry either to a tolerance or to the bit. The inversion
 * tests share a fixture that clears the global pseudo-inverse switch before and after each test,
 * because a fallback to the pseudo-inverse turns that switch on for the whole process. The last
 * test repeats the fallback on several worker-pool threads at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/option.h"
#include "core/worker.h"
#include "support/matref.h"
#include "support/testutil.h"
#include "utils/linalg/matrices/blk.h"
#include "utils/linalg/matrices/diag.h"
#include "utils/linalg/matrices/idt.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrix_inv.h"
#include "core/memmgr.h"
#include "utils/linalg/sym_kernels.h"
#include "utils/linalg/vector_kernels.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using testutil::OutPrefix;
using testutil::TempDir;

using matref::Mat;
using matref::dense;
using matref::expectNear;
using matref::fromRaw;
using matref::ident;
using matref::laplacian;
using matref::laplacianInv;
using matref::mul;
using matref::rawFull;
using matref::rawLower;
using matref::tr;
using matref::val;

namespace {

/* Reference matrices and plain-loop arithmetic */

Mat symm(unsigned n, unsigned seed)
{
	// Only the lower triangle is generated and mirrored, so the result is symmetric. Each seed
	// gives a different matrix: seed 2 puts val(2037) at (1, 0) and (0, 1).
	Mat M(n, std::vector<double>(n));
	for (unsigned i = 0; i < n; i++)
		for (unsigned j = 0; j <= i; j++)
			M[i][j] = M[j][i] = val(seed * 1000 + i * 37 + j);
	return M;
}

// Computes A + s B entry by entry, with s = -1 giving A - B. The loops run over A's shape, so B
// must be at least as large.
Mat add(const Mat& A, const Mat& B, double s = 1.0)
{
	Mat R = A;
	for (size_t i = 0; i < A.size(); i++)
		for (size_t j = 0; j < A[i].size(); j++)
			R[i][j] = A[i][j] + s * B[i][j];
	return R;
}

/* Conversions */

cSymMatrix sym(const Mat& M)
{
	// The last argument 0 makes the object own the rows rawLower allocates. Tests below pass 1 to
	// get a borrowed view instead.
	return cSymMatrix(rawLower(M), (unsigned)M.size(), 0);
}

cStdMatrix std_(const Mat& M)
{
	// The column count comes from the first row, so an empty reference becomes a 0 by 0 matrix.
	unsigned r = (unsigned)M.size(), c = r ? (unsigned)M[0].size() : 0;
	// MATDEALLOC_OWN hands the rows rawFull allocates to the matrix, so the caller frees nothing.
	return cStdMatrix(r, c, rawFull(M), MATDEALLOC_OWN);
}

Mat fromRawLower(const double* const* S, unsigned n)
{
	// Reads S[i][j] only for j <= i, so S may be a ragged triangle as the class and the kernels
	// store it.
	Mat R(n, std::vector<double>(n));
	for (unsigned i = 0; i < n; i++)
		for (unsigned j = 0; j <= i; j++)
			R[i][j] = R[j][i] = S[i][j];
	return R;
}

Mat full(const cSymMatrix& S)
{
	// Expands the stored triangle into a full square so it can be compared with a reference built
	// by plain loops.
	return fromRawLower(S.get(), S.row());
}

Mat full(const cStdMatrix& M)
{
	return fromRaw(M.get(), M.row(), M.col());
}

std::vector<double> vec(const cVector& v)
{
	return std::vector<double>(v.get(), v.get() + v.size());
}

// Rows of a raw lower triangle hold exactly the reference's lower triangle.
void expectLower(const double* const* S, const Mat& want, double tol, const std::string& what)
{
	// The tolerance is relative: with tol 1e-13 and a wanted entry of 100, the bound is 1.01e-11.
	// Only the lower triangle is checked, because the raw kernels return triangle rows.
	for (size_t i = 0; i < want.size(); i++)
		for (size_t j = 0; j <= i; j++)
			EXPECT_NEAR(S[i][j], want[i][j], tol * (1.0 + fabs(want[i][j])))
				<< what << " at (" << i << ", " << j << ")";
}

/* Matrices with inverses and determinants in closed form */

long long binom(unsigned n, unsigned k)
{
	// Multiplicative form in which every step is an exact division. binom(4, 2) gives r = 1 * 3 /
	// 1 = 3, then 3 * 4 / 2 = 6.
	long long r = 1;
	for (unsigned i = 1; i <= k; i++)
		r = r * (n - k + i) / i;
	return r;
}

// Symmetric Pascal matrix C(i + j, i) = L L' (L the lower Pascal matrix),
// determinant 1; its inverse has whole entries
// (-1)^(i+j) sum over k >= max(i, j) of C(k, i) C(k, j).
Mat pascal(unsigned n)
{
	// For n = 3 this is {{1,1,1},{1,2,3},{1,3,6}}.
	Mat M(n, std::vector<double>(n));
	for (unsigned i = 0; i < n; i++)
		for (unsigned j = 0; j < n; j++)
			M[i][j] = (double)binom(i + j, i);
	return M;
}

Mat pascalInv(unsigned n)
{
	Mat M(n, std::vector<double>(n));
	for (unsigned i = 0; i < n; i++)
		for (unsigned j = 0; j < n; j++) {
			long long s = 0;
			// For n = 2, entry (0, 0) sums k = 0 and 1 to get 2, and entry (0, 1) takes k = 1 only
			// to get 1, negated to -1. Entry (1, 1) is 1, giving {{2,-1},{-1,1}}, the inverse of
			// {{1,1},{1,2}}.
			for (unsigned k = std::max(i, j); k < n; k++)
				s += binom(k, i) * binom(k, j);
			// The sign is set by the parity of i + j.
			M[i][j] = (double)(((i + j) & 1) ? -s : s);
		}
	return M;
}

// min(i, j) with 1-based indices = L L' for the all-ones lower L,
// determinant 1; the inverse is tridiagonal 2, -1 with 1 in the last corner.
Mat minMat(unsigned n)
{
	// For n = 3 this is {{1,1,1},{1,2,2},{1,2,3}}.
	Mat M(n, std::vector<double>(n));
	for (unsigned i = 0; i < n; i++)
		for (unsigned j = 0; j < n; j++)
			M[i][j] = (double)(std::min(i, j) + 1);
	return M;
}

Mat minMatInv(unsigned n)
{
	Mat M = laplacian(n);
	// For n = 2, minMat is {{1,1},{1,2}} and its inverse is {{2,-1},{-1,1}}, so only the last
	// diagonal entry differs from the 2 of the other rows.
	M[n - 1][n - 1] = 1.0;
	return M;
}

// Every test of the inversions starts and ends with --ginv off.
class SymInv : public ::testing::Test {
protected:
	// Resetting on both sides keeps a fallback in one test from leaking into the next, and each
	// test starts with ginvSwitchCount() at 0.
	void SetUp() override { _resetGinvSwitch(); }
	void TearDown() override { _resetGinvSwitch(); }
};

} // namespace

/* Storage, construction and ownership */

TEST(SymMatrix, ConstructorsFillTheLowerTriangle)
{
	// A default matrix has no rows and a null row array, but it still reports the symmetric type.
	cSymMatrix X_empty;
	EXPECT_EQ(X_empty.row(), 0u);
	EXPECT_EQ(X_empty.get(), nullptr);
	EXPECT_EQ(X_empty.type(), MATTYPE_SYM);
	EXPECT_TRUE(X_empty.sym());

	cSymMatrix X_zero(3u, (char)0);
	EXPECT_EQ(full(X_zero), Mat(3, std::vector<double>(3, 0.0)));
	EXPECT_EQ(X_zero.type(), MATTYPE_SYM);
	// Each stored row must start on a 16-byte boundary.
	for (unsigned i = 0; i < 3; i++)
		EXPECT_EQ((uintptr_t)X_zero.get()[i] % 16, 0u) << "row " << i << " is not 16-byte aligned";

	// The fixed seed makes the random fill repeatable. The checks below require whole numbers in
	// [-500, 499] with at least one of them nonzero.
	srand(7);
	cSymMatrix X_rand(5u, (char)1);
	bool B_nonzero = false;
	for (unsigned i = 0; i < 5; i++)
		for (unsigned j = 0; j <= i; j++) {
			double x = X_rand.get()[i][j];
			EXPECT_EQ(x, std::floor(x));
			EXPECT_GE(x, -500.0);
			EXPECT_LE(x, 499.0);
			B_nonzero |= x != 0.0;
		}
	EXPECT_TRUE(B_nonzero);

	// One value fills every entry. NaN as the fill value leaves zeros instead.
	EXPECT_EQ(full(cSymMatrix(2.5, 2u)), (Mat{ { 2.5, 2.5 }, { 2.5, 2.5 } }));
	EXPECT_EQ(full(cSymMatrix(KALDEN_NAN, 2u)), (Mat{ { 0, 0 }, { 0, 0 } }));
	// The two-value form puts the first value on the diagonal and the second off it. A NaN second
	// value leaves the off-diagonal entries at zero.
	EXPECT_EQ(full(cSymMatrix(4.0, -1.0, 3u)), (Mat{ { 4, -1, -1 }, { -1, 4, -1 }, { -1, -1, 4 } }));
	EXPECT_EQ(full(cSymMatrix(4.0, KALDEN_NAN, 2u)), (Mat{ { 4, 0 }, { 0, 4 } }));

	// The packed array lists the lower triangle row by row: {1}, {2, 3}, {4, 5, 6}.
	const double Ra_packed[6] = { 1, 2, 3, 4, 5, 6 };
	cSymMatrix X_packed(Ra_packed, 3u);
	EXPECT_EQ(full(X_packed), (Mat{ { 1, 2, 4 }, { 2, 3, 5 }, { 4, 5, 6 } }));
	// Packed input ends up in rows the object owns.
	EXPECT_EQ(X_packed.isBorrowed(), 0);

	// A null row array given to the adopting constructor gives owned zeros,
	// whatever the flag says (the sanitizer builds see a leak otherwise).
	cSymMatrix X_nullRows((double**)nullptr, 2u, (char)1);
	EXPECT_EQ(X_nullRows.isBorrowed(), 0);
	EXPECT_EQ(full(X_nullRows), (Mat{ { 0, 0 }, { 0, 0 } }));
}

TEST(SymMatrix, BorrowedRowsAreNeverFreedAndOwnedOnesOnce)
{
	// The test owns these rows until the owning constructor further down adopts them.
	double** Ra_rows = rawLower(Mat{ { 1, 2 }, { 2, 3 } });
	{
		// Flag 1 makes a borrowed view that shows the caller's rows as they are, without a copy.
		cSymMatrix X_view(Ra_rows, 2u, (char)1);
		EXPECT_EQ(X_view.get(), Ra_rows);
		// Re-initialising a view leaves the rows it showed untouched.
		X_view.init(3u);
		EXPECT_EQ(full(X_view), Mat(3, std::vector<double>(3, 0.0)));
		// Points the view at the caller's rows again, borrowed (last argument 1), so that rem()
		// below can detach it.
		X_view.init(Ra_rows, KALDEN_NAN, 2u, 0, 1);
		// rem() leaves an empty object. The check after the block shows the caller's rows survive
		// it.
		X_view.rem();
		EXPECT_EQ(X_view.get(), nullptr);
		EXPECT_EQ(X_view.row(), 0u);
	}
	EXPECT_EQ(fromRawLower(Ra_rows, 2), (Mat{ { 1, 2 }, { 2, 3 } }));

	// Owned: the object frees them (the sanitizer builds check once).
	cSymMatrix X_own(Ra_rows, 2u, (char)0);
	X_own.init(Ra_rows, KALDEN_NAN, 2u, 0, 0);  // adopting the rows it holds keeps them
	EXPECT_EQ(full(X_own), (Mat{ { 1, 2 }, { 2, 3 } }));

	// The general form in the (rows, n, random, borrowed, fill) order.
	X_own.init(nullptr, 2u, 0, 0, 7.0);
	EXPECT_EQ(full(X_own), (Mat{ { 7, 7 }, { 7, 7 } }));
}

TEST(SymMatrix, CopyIsDeepMoveHandsTheRowsOver)
{
	cSymMatrix A = sym(Mat{ { 1, 2 }, { 2, 3 } });
	cSymMatrix B;
	// Copy assignment allocates its own rows, so writing through B leaves A unchanged.
	B = A;
	ASSERT_NE(B.get(), A.get());
	B.get()[1][0] = 9.0;
	EXPECT_EQ(A.get()[1][0], 2.0);
	cSymMatrix& B_self = B;
	B = B_self;  // self-assignment keeps the contents
	EXPECT_EQ(full(B), (Mat{ { 1, 9 }, { 9, 3 } }));

	cSymMatrix C(A);
	EXPECT_NE(C.get(), A.get());
	EXPECT_EQ(full(C), full(A));

	double** Ra_rows = A.get();
	// The move takes A's rows pointer and marks A as borrowed, so A's destructor does not free the
	// rows D now owns.
	cSymMatrix D(std::move(A));
	EXPECT_EQ(D.get(), Ra_rows);
	EXPECT_EQ(D.isBorrowed(), 0);
	EXPECT_EQ(A.isBorrowed(), 1);

	cSymMatrix E(1.0, 4u);
	E = std::move(D);  // E's old rows are released, D's adopted without a copy
	EXPECT_EQ(E.get(), Ra_rows);
	EXPECT_EQ(E.row(), 2u);
	EXPECT_EQ(D.isBorrowed(), 1);

	// A moved borrowed view stays borrowed.
	double** Ra_ext = rawLower(Mat{ { 5 } });
	{
		cSymMatrix X_view(Ra_ext, 1u, (char)1);
		cSymMatrix X_moved(std::move(X_view));
		EXPECT_EQ(X_moved.isBorrowed(), 1);
	}
	EXPECT_EQ(Ra_ext[0][0], 5.0);
	deallocMatrix(Ra_ext, 1, (void*)1);
}

/* Sums, elements and element-wise arithmetic */

TEST(SymMatrix, SumsMeansTraceAndDiagonal)
{
	// Sizes 1 to 5 cover both odd and even row counts.
	for (unsigned n : { 1u, 2u, 3u, 4u, 5u }) {
		Mat F = symm(n, n);
		cSymMatrix S = sym(F);
		double R_all = 0;
		std::vector<double> Ra_row(n, 0.0);
		for (unsigned i = 0; i < n; i++)
			for (unsigned j = 0; j < n; j++) {
				R_all += F[i][j];
				Ra_row[i] += F[i][j];
			}
		SCOPED_TRACE("n = " + std::to_string(n));
		EXPECT_NEAR(S.sum(), R_all, 1e-12 * (1 + fabs(R_all)));
		EXPECT_NEAR(S.mean(), R_all / (n * n), 1e-12 * (1 + fabs(R_all)));
		double R_total = 0;
		// sumR takes a factor (2.0 here) that scales each row sum, and it also reports the grand
		// total through the pointer.
		std::vector<double> Ra_sr = vec(S.sumR(&R_total, 2.0));
		// By symmetry, column sums equal row sums.
		std::vector<double> Ra_sc = vec(S.sumC());
		EXPECT_NEAR(R_total, R_all, 1e-12 * (1 + fabs(R_all)));  // the total is not scaled
		std::vector<double> Ra_mr = vec(S.meanR());
		std::vector<double> Ra_d = vec(S.diag());
		std::vector<double> Ra_di = vec(S.diagInv2vec());
		double R_tr = 0;
		for (unsigned i = 0; i < n; i++) {
			EXPECT_NEAR(Ra_sr[i], 2 * Ra_row[i], 1e-12 * (1 + fabs(Ra_row[i])));
			EXPECT_NEAR(Ra_sc[i], Ra_row[i], 1e-12 * (1 + fabs(Ra_row[i])));
			EXPECT_NEAR(Ra_mr[i], Ra_row[i] / n, 1e-12 * (1 + fabs(Ra_row[i])));
			EXPECT_EQ(Ra_d[i], F[i][i]);
			// Reciprocals of the diagonal are compared bit for bit with 1.0 / F[i][i].
			EXPECT_EQ(Ra_di[i], 1.0 / F[i][i]);
			R_tr += F[i][i];
		}
		EXPECT_NEAR(S.tr(), R_tr, 1e-12);
	}
}

TEST(SymMatrix, ScalarOperatorsTouchEveryStoredElement)
{
	const Mat F = { { 2, 1, -4 }, { 1, 3, 0.5 }, { -4, 0.5, 6 } };
	// Applies f to every entry of F, telling it whether the entry lies on the diagonal, and builds
	// the expected full square.
	auto each = [&](std::function<double(double, bool)> f) {
		Mat R = F;
		for (unsigned i = 0; i < 3; i++)
			for (unsigned j = 0; j < 3; j++)
				R[i][j] = f(F[i][j], i == j);
		return R;
	};
	cSymMatrix S = sym(F);
	struct Case {
		const char* S_what;
		std::function<cSymMatrix*(const cSymMatrix&)> op;
		std::function<double(double, bool)> ref;
	};
	// Each operator returns a new heap matrix owned by the caller; it is deleted after the check.
	std::vector<Case> Xa_cases = {
		{ "- x", [](const cSymMatrix& X) { return X - 1.5; }, [](double a, bool) { return a - 1.5; } },
		{ "+ x", [](const cSymMatrix& X) { return X + 1.5; }, [](double a, bool) { return a + 1.5; } },
		{ "* x", [](const cSymMatrix& X) { return X * -2.0; }, [](double a, bool) { return a * -2.0; } },
		{ "clone", [](const cSymMatrix& X) { return X.clone(); }, [](double a, bool) { return a; } },
	};
	for (const Case& C : Xa_cases) {
		cSymMatrix* R = C.op(S);
		EXPECT_EQ(full(*R), each(C.ref)) << C.S_what;
		// The result must have its own rows, never the operand's.
		EXPECT_NE(R->get(), S.get()) << C.S_what;
		delete R;
	}
	EXPECT_EQ(full(S), F);  // the operand is unchanged

	struct InPlace {
		const char* S_what;
		std::function<void(cSymMatrix&)> op;
		std::function<double(double, bool)> ref;
	};
	std::vector<InPlace> Xa_inPlace = {
		{ "*=", [](cSymMatrix& X) { X *= 3.0; }, [](double a, bool) { return a * 3.0; } },
		{ "+=", [](cSymMatrix& X) { X += 0.25; }, [](double a, bool) { return a + 0.25; } },
		{ "-=", [](cSymMatrix& X) { X -= 0.25; }, [](double a, bool) { return a - 0.25; } },
		{ "/=", [](cSymMatrix& X) { X /= 4.0; }, [](double a, bool) { return a * (1.0 / 4.0); } },
		{ "neg", [](cSymMatrix& X) { X.neg(); }, [](double a, bool) { return -a; } },
		{ "addDiag", [](cSymMatrix& X) { X.addDiag(10.0); }, [](double a, bool d) { return d ? a + 10.0 : a; } },
		{ "setDiag", [](cSymMatrix& X) { X.setDiag(-1.0); }, [](double a, bool d) { return d ? -1.0 : a; } },
		{ "subIself", [](cSymMatrix& X) { X.subIself(); }, [](double a, bool d) { return d ? 1.0 - a : -a; } },
		{ "= subI(1)", [](cSymMatrix& X) { X = X.subI(); }, [](double a, bool d) { return d ? 1.0 - a : -a; } },
		{ "= subI(2)", [](cSymMatrix& X) { X = X.subI(2.0); },
			[](double a, bool d) { return d ? 1.0 - 2.0 * a : -2.0 * a; } },
	};
	for (const InPlace& C : Xa_inPlace) {
		cSymMatrix X = sym(F);
		C.op(X);
		EXPECT_EQ(full(X), each(C.ref)) << C.S_what;
	}
}

TEST(SymMatrix, SubsetAndRowViews)
{
	cSymMatrix S = sym(Mat{ { 1, 2, 4 }, { 2, 3, 5 }, { 4, 5, 6 } });
	const char Ba_mask[3] = { 1, 0, 1 };
	// Mask value 1 keeps the indices whose flag is 1 (0 and 2). Value 0 keeps the others, here
	// index 1 alone.
	cSymMatrix* X_keep = S.subset(Ba_mask, 1);
	EXPECT_EQ(full(*X_keep), (Mat{ { 1, 4 }, { 4, 6 } }));
	cSymMatrix* X_drop = S.subset(Ba_mask, 0);
	EXPECT_EQ(full(*X_drop), (Mat{ { 3 } }));
	delete X_keep;
	delete X_drop;

	// A negative index counts from the end, so -1 is the last row and -3 the first. A row view has
	// i + 1 entries and borrows the stored row without copying.
	cVector v_last = S.r2v_ptr(-1);
	EXPECT_EQ(v_last.size(), 3u);
	EXPECT_EQ(v_last.get(), S.get()[2]);
	EXPECT_TRUE(v_last.isBorrowed());
	cVector v_first = S.r2v_ptr(0);
	EXPECT_EQ(vec(v_first), std::vector<double>{ 1 });
	EXPECT_EQ(S.r2v_ptr(-3).get(), S.get()[0]);
	// Indices outside [-3, 2] end the process with code 1 and a message.
	EXPECT_EXIT(S.r2v_ptr(3), ExitedWithCode(1), "Too large/small row index\\[3\\] requested");
	EXPECT_EXIT(S.r2v_ptr(-4), ExitedWithCode(1), "Too large/small row index\\[-4\\] requested");
	// setR halts unless the build has R support.
	EXPECT_EXIT(S.setR("x"), ExitedWithCode(1), "HALTED in \\[setR\\].*USE_R is required");
	EXPECT_EQ(S.det(), 0.0);
	EXPECT_EQ(S.detL(), 0.0);
}

TEST(SymMatrix, FileWritesTheFullSquare)
{
	TempDir X_dir;
	// Output files go to the temporary directory under the prefix "run", so file("plain") writes
	// run.plain.
	OutPrefix X_out(X_dir.file("run"));
	cSymMatrix S = sym(Mat{ { 2, 1 }, { 1, 3.5 } });
	S.file("plain");
	// The whole square is written, one row per line, with a tab after every value.
	EXPECT_EQ(testutil::readFile(X_dir.file("run.plain")), "2\t1\t\n1\t3.5\t\n");
	std::vector<std::string> Sa_head = { "a", "b" }, Sa_rows = { "r1", "r2" };
	// With header and row names, each row starts with its name, and the values appear in the
	// two-digit scientific form the expected text shows.
	S.file("named", &Sa_head, &Sa_rows, 2);
	EXPECT_EQ(testutil::readFile(X_dir.file("run.named")),
		"a\tb\t\nr1 2.00e+00\t1.00e+00\t\nr2 1.00e+00\t3.50e+00\t\n");
}

/* Products and arithmetic with the other kinds, against full-matrix loops,
   for odd and even sizes */

TEST(SymMatrix, ProductsMatchFullMatrices)
{
	for (unsigned n : { 1u, 2u, 3u, 4u }) {
		SCOPED_TRACE("n = " + std::to_string(n));
		const double tol = 1e-13;
		// Each operand gets its own seed so that S and T differ. B is n by 3 and Bt is 3 by n.
		Mat F = symm(n, 3 * n), G = symm(n, 5 * n + 1), B = dense(n, 3, n + 11), Bt = dense(3, n, n + 17);
		cSymMatrix S = sym(F), T = sym(G);
		cStdMatrix X_B = std_(B), X_Bt = std_(Bt);

		expectNear(full(S * X_B), mul(F, B), tol, "S B");
		expectNear(full(S * T), mul(F, G), tol, "S T");
		// mt multiplies by the transpose of its argument: S Bt'.
		expectNear(full(S.mt(X_Bt)), mul(F, tr(Bt)), tol, "S B'");
		// MMt(T) is S T S, and Mt() is S S' (so S S).
		expectNear(full(S.MMt(T)), mul(mul(F, G), F), tol, "S T S");
		expectNear(full(S.Mt()), mul(F, F), tol, "S S'");
		cVector v(n);
		for (unsigned i = 0; i < n; i++)
			v.get()[i] = val(i + 100);
		Mat V(n, std::vector<double>(1));
		for (unsigned i = 0; i < n; i++)
			V[i][0] = v.get()[i];
		expectNear(tr(Mat{ vec(S * v) }), mul(F, V), tol, "S v");

		// L'L of the stored triangle taken as a triangular matrix
		Mat L(n, std::vector<double>(n, 0.0));
		for (unsigned i = 0; i < n; i++)
			for (unsigned j = 0; j <= i; j++)
				L[i][j] = F[i][j];
		// tM takes the stored triangle as a lower triangular L and returns L'L, which is not S'S.
		expectNear(full(S.tM()), mul(tr(L), L), tol, "L'L");

		// Diagonal and block-diagonal right operands
		cVector d(n);
		Mat D(n, std::vector<double>(n, 0.0));
		for (unsigned i = 0; i < n; i++)
			d.get()[i] = D[i][i] = val(i + 200);
		cDiagMatrix X_D(d);
		expectNear(full(S * X_D), mul(F, D), tol, "S D");
		expectNear(full(S + X_D), add(F, D), tol, "S + D");
		// The block size is 2 for even n and 1 for odd n, so n / N_blk blocks tile the n rows
		// exactly.
		unsigned N_blk = n % 2 == 0 ? 2 : 1;
		Mat Blk = dense(N_blk, N_blk, 300 + n);
		double** Ra_blk = rawFull(Blk);
		cBlkMatrix X_Blk(Ra_blk, N_blk, n / N_blk, 0);
		deallocMatrix(Ra_blk, N_blk, (void*)1);
		// The reference places the block n / N_blk times along the diagonal.
		Mat BD(n, std::vector<double>(n, 0.0));
		for (unsigned b = 0; b < n / N_blk; b++)
			for (unsigned i = 0; i < N_blk; i++)
				for (unsigned j = 0; j < N_blk; j++)
					BD[b * N_blk + i][b * N_blk + j] = Blk[i][j];
		expectNear(full(S * X_Blk), mul(F, BD), tol, "S diag(B, .., B)");

		// Sums, differences and the in-place forms
		cIdtMatrix I(n);
		Mat Bsq = dense(n, n, 400 + n);
		cStdMatrix X_Bsq = std_(Bsq);
		expectNear(full(S + T), add(F, G), tol, "S + T");
		expectNear(full(S - T), add(F, G, -1.0), tol, "S - T");
		expectNear(full(S - I), add(F, ident(n), -1.0), tol, "S - I");
		expectNear(full(S - X_Bsq), add(F, Bsq, -1.0), tol, "S - B");
		cSymMatrix X = sym(F);
		X += T;
		expectNear(full(X), add(F, G), tol, "S += T");
		// Subtracting T twice from F + G leaves F - G.
		X -= T;
		X -= T;
		expectNear(full(X), add(F, G, -1.0), tol, "S -= T");
		X += I;
		expectNear(full(X), add(add(F, G, -1.0), ident(n)), tol, "S += I");

		// Traces and Frobenius measures
		double R_trST = 0, R_trSS = 0, R_fS = 0, R_fST = 0, R_fSB = 0;
		Mat ST = mul(F, G), SS = mul(F, F);
		for (unsigned i = 0; i < n; i++) {
			R_trST += ST[i][i];
			R_trSS += SS[i][i];
			for (unsigned j = 0; j < n; j++) {
				R_fS += F[i][j] * F[i][j];
				R_fST += (F[i][j] - G[i][j]) * (F[i][j] - G[i][j]);
				R_fSB += (F[i][j] - Bsq[i][j]) * (F[i][j] - Bsq[i][j]);
			}
		}
		// tr(T) is the trace of S T, and tr2 the trace of S S.
		EXPECT_NEAR(S.tr(T), R_trST, 1e-12 * (1 + fabs(R_trST)));
		EXPECT_NEAR(S.tr2(), R_trSS, 1e-12 * (1 + fabs(R_trSS)));
		// normF is compared with the plain sum of squared entries, taken with no square root, for
		// S alone, S - T and S - B.
		EXPECT_NEAR(S.normF(), R_fS, 1e-12 * (1 + R_fS));
		EXPECT_NEAR(S.normF(T), R_fST, 1e-12 * (1 + R_fST));
		EXPECT_NEAR(S.normF(X_Bsq), R_fSB, 1e-12 * (1 + R_fSB));

		// Kronecker products
		Mat G2 = symm(2, 77);
		cSymMatrix T2 = sym(G2);
		// The Kronecker product with a 2 by 2 factor has 2n rows. Entry (2i + k, 2j + l) is
		// F[i][j] times G2[k][l].
		cSymMatrix* X_kr = S.krnk(T2);
		cSymMatrix* X_ki = S.krnk(cIdtMatrix(2));
		ASSERT_EQ(X_kr->row(), 2 * n);
		Mat K(2 * n, std::vector<double>(2 * n)), KI(2 * n, std::vector<double>(2 * n));
		for (unsigned i = 0; i < n; i++)
			for (unsigned j = 0; j < n; j++)
				for (unsigned k = 0; k < 2; k++)
					for (unsigned l = 0; l < 2; l++) {
						K[i * 2 + k][j * 2 + l] = F[i][j] * G2[k][l];
						KI[i * 2 + k][j * 2 + l] = k == l ? F[i][j] : 0.0;
					}
		expectNear(full(*X_kr), K, tol, "S (x) T");
		expectNear(full(*X_ki), KI, tol, "S (x) I");
		delete X_kr;
		delete X_ki;
	}
}

TEST(SymKernels, RawProductsMatchFullMatrices)
{
	for (unsigned n : { 1u, 2u, 3u, 4u }) {
		SCOPED_TRACE("n = " + std::to_string(n));
		const double tol = 1e-13;
		Mat F = symm(n, 7 * n), G = symm(n, 9 * n), A = dense(3, n, 20 + n), Asq = dense(n, n, 40 + n);
		double** S = rawLower(F);
		double** T = rawLower(G);
		double** Ra_A = rawFull(A);
		double** Ra_Asq = rawFull(Asq);

		// Full A (3 by n) times symmetric S gives a full 3 by n result.
		double** R = sseMpS(Ra_A, 3, n, S, n);
		expectNear(fromRaw(R, 3, n), mul(A, F), tol, "sseMpS");
		deallocMatrix(R, 3, (void*)1);

		// The one-matrix form returns the lower triangle of S S.
		R = sseSpS(S, n);
		expectLower(R, mul(F, F), tol, "sseSpS(S)");
		deallocMatrix(R, n, (void*)1);

		// A S with A = S T is symmetric only in exact arithmetic; the lower
		// triangle of the full A S is what sym_sseMS returns.
		R = sym_sseMS(Ra_Asq, n, n, S, n);
		expectLower(R, mul(Asq, F), tol, "sym_sseMS");
		deallocMatrix(R, n, (void*)1);

		// Returns the lower triangle of A S A', which has 3 rows.
		R = sseMSMt(Ra_A, 3, n, S, n);
		expectLower(R, mul(mul(A, F), tr(A)), tol, "sseMSMt");
		deallocMatrix(R, 3, (void*)1);

		// S T S is returned as a full n by n matrix.
		R = sseSSS(S, n, T, n);
		expectNear(fromRaw(R, n, n), mul(mul(F, G), F), tol, "sseSSS");
		deallocMatrix(R, n, (void*)1);

		std::vector<double> x(n);
		// The vector comes from the kernel allocator and is released with free() at the end.
		double* Ra_x = _sseVector(n);
		for (unsigned i = 0; i < n; i++)
			Ra_x[i] = x[i] = val(i + 55);
		Mat X(n, std::vector<double>(1));
		for (unsigned i = 0; i < n; i++)
			X[i][0] = x[i];
		Mat Sx = mul(F, X);
		// sseSpV returns a freshly allocated vector that the caller frees.
		double* Ra_sv = sseSpV(S, n, Ra_x);
		expectNear(tr(Mat{ std::vector<double>(Ra_sv, Ra_sv + n) }), Sx, tol, "sseSpV");
		free(Ra_sv);

		// The counted form writes entries below k only and leaves the rest.
		for (unsigned k : { 0u, 1u, n, n + 2 }) {
			std::vector<double> out(n + 4, 77.0);
			sseVpS(Ra_x, n, S, n, k, out.data());
			for (unsigned j = 0; j < n + 4; j++) {
				double want = j >= k ? 77.0 : (j < n ? Sx[j][0] : 0.0);
				EXPECT_NEAR(out[j], want, tol * (1 + fabs(want))) << "k " << k << " entry " << j;
			}
		}
		free(Ra_x);
		deallocMatrix(S, n, (void*)1);
		deallocMatrix(T, n, (void*)1);
		deallocMatrix(Ra_A, 3, (void*)1);
		deallocMatrix(Ra_Asq, n, (void*)1);
	}
}

TEST(SymKernels, SymmetricProductDiagonalsAgreeExactly)
{
	// S S and S T S computed through their symmetric entry points agree to
	// the last bit with the dense products they stand for.
	for (unsigned n : { 1u, 2u, 3u, 4u, 5u }) {
		cSymMatrix S = sym(symm(n, n + 1)), T = sym(symm(n, n + 2));
		cSymMatrix X_sq = S.Mt();
		// S.Mt() and S * S go through different entry points, so the exact check shows that they
		// agree.
		cStdMatrix X_dense = S * S;
		cSymMatrix X_sts = S.MMt(T);
		cStdMatrix X_st = S * T;
		// Dense S T S built as (S T) S with sseMpS; the matrix takes ownership of the returned
		// rows.
		cStdMatrix X_stsD(n, n, sseMpS(X_st.get(), n, n, S.get(), n), MATDEALLOC_OWN);
		for (unsigned i = 0; i < n; i++)
			for (unsigned j = 0; j <= i; j++) {
				// Compared with EXPECT_EQ, not to a tolerance: the triangles must match bit for
				// bit.
				EXPECT_EQ(X_sq.get()[i][j], X_dense.get()[i][j]) << "n " << n << " (" << i << ", " << j << ")";
				EXPECT_EQ(X_sts.get()[i][j], X_stsD.get()[i][j]) << "n " << n << " (" << i << ", " << j << ")";
			}
	}
}

TEST(SymKernels, SubsetsColumnSumsAndCases)
{
	// The documented small cases
	cSymMatrix S = sym(Mat{ { 2, 1 }, { 1, 3 } });
	EXPECT_EQ(full(S * std_(ident(2))), (Mat{ { 2, 1 }, { 1, 3 } }));
	// Checked by hand: 2*2 + 1*1 = 5, 2*1 + 1*3 = 5 and 1*1 + 3*3 = 10.
	EXPECT_EQ(full(S.Mt()), (Mat{ { 5, 5 }, { 5, 10 } }));

	double** Ra_S = rawLower(Mat{ { 1, 2, 4 }, { 2, 3, 5 }, { 4, 5, 6 } });
	const char Ba_mask[3] = { 'x', 'y', 'x' };
	// Keeps the indices whose mask character equals 'x' (0 and 2). The last argument is the size
	// the caller expects, and a mismatch halts, as the next check shows.
	double** R = sseSsubsetRect(Ra_S, 3, Ba_mask, 'x', 2);
	EXPECT_EQ(fromRawLower(R, 2), (Mat{ { 1, 4 }, { 4, 6 } }));
	deallocMatrix(R, 2, (void*)1);
	EXPECT_EXIT(sseSsubsetRect(Ra_S, 3, Ba_mask, 'x', 3), ExitedWithCode(1),
		"Invalid subset making, desired \\[3\\] but subsetted \\[2\\]");

	// Masked vector product: indices 0 and 2 only
	double Ra_m[4] __attribute__((aligned(16)));
	// Padded to four entries so the aligned arrays hold whole pairs. Only the first three are
	// used.
	double Ra_v[4] __attribute__((aligned(16))) = { 1.0, 10.0, 100.0, 0.0 };
	uint64_t N_all = ~(uint64_t)0;
	// Included indices get a mask entry with every bit set, and excluded ones get 0.0.
	memcpy(&Ra_m[0], &N_all, 8);
	Ra_m[1] = 0.0;
	memcpy(&Ra_m[2], &N_all, 8);
	double* Ra_out = sseVpS(Ra_v, 3, Ra_S, Ra_m);
	// Row 0 uses only the included entries: S00 * 1 + S02 * 100 = 401. Row 2 is 4 + 600, and the
	// excluded row 1 is 0.
	EXPECT_EQ(Ra_out[0], 1 * 1 + 4 * 100.0);
	EXPECT_EQ(Ra_out[1], 0.0);
	EXPECT_EQ(Ra_out[2], 4 * 1 + 6 * 100.0);
	free(Ra_out);
	deallocMatrix(Ra_S, 3, (void*)1);

	Mat M = { { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9.5 } };
	double** Ra_M = rawFull(M);
	// Second argument rows, third columns: (unsigned)-1 as the column count still gives the three
	// column sums of the 3 by 3 matrix.
	double* Ra_c = sseMsumCol(Ra_M, 3, (unsigned)-1);
	EXPECT_EQ(std::vector<double>(Ra_c, Ra_c + 3), (std::vector<double>{ 12, 15, 18.5 }));
	free(Ra_c);
	// Only the first two rows are summed: 1 + 4 = 5, 2 + 5 = 7, 3 + 6 = 9.
	Ra_c = sseMsumCol(Ra_M, 2, 3);
	EXPECT_EQ(std::vector<double>(Ra_c, Ra_c + 3), (std::vector<double>{ 5, 7, 9 }));
	free(Ra_c);
	deallocMatrix(Ra_M, 3, (void*)1);
}

TEST(SymKernels, DimensionMismatchesHalt)
{
	cSymMatrix S = sym(symm(3, 1)), T4 = sym(symm(4, 2));
	// Every operand is 4 by 4 or wrongly shaped against the 3 by 3 S.
	cStdMatrix B23 = std_(dense(2, 3, 1)), B34 = std_(dense(3, 4, 1)), B43 = std_(dense(4, 3, 1));
	cDiagMatrix D(1.0, 4u);
	cIdtMatrix I4(4);
	cVector v4(4u);
	// Member operations report mismatches through raise with this message.
	const char* S_dim = "HALTED in \\[raise\\].*Incorrect dimension";
	std::vector<std::pair<const char*, std::function<void()>>> Xa_member = {
		{ "S * B", [&] { S * B43; } },
		{ "S * T", [&] { S * T4; } },
		{ "S * D", [&] { S * D; } },
		{ "S * v", [&] { S * v4; } },
		{ "mt", [&] { S.mt(B34); } },
		{ "MMt", [&] { S.MMt(T4); } },
		{ "S + T", [&] { S + T4; } },
		{ "S + D", [&] { S + D; } },
		{ "S - T", [&] { S - T4; } },
		{ "S - I", [&] { S - I4; } },
		{ "S - B (not square)", [&] { S - B34; } },
		{ "+=", [&] { S += T4; } },
		{ "-=", [&] { S -= T4; } },
		{ "+= I", [&] { S += I4; } },
		{ "tr(T)", [&] { S.tr(T4); } },
	};
	for (auto& C : Xa_member)
		EXPECT_EXIT(C.second(), ExitedWithCode(1), S_dim) << C.first;
	// normF checks the shapes itself and reports both of them.
	EXPECT_EXIT(S.normF(T4), ExitedWithCode(1), "Dimension mismatch \\[3\\*3\\] and \\[4\\*4\\]");
	EXPECT_EXIT(S.normF(B34), ExitedWithCode(1), "Dimension mismatch \\[3\\*3\\] and \\[3\\*4\\]");

	double** s = S.get();
	double** t = T4.get();
	double** b = B23.get();
	std::vector<std::pair<std::function<void()>, const char*>> Xa_kernel = {
		{ [&] { sseSpS(s, 3, t, 4); },
			"sseSpS.*Dimension error on \\[matrix multiplication\\], source wants \\[3\\] but target have \\[4\\]" },
		{ [&] { sseSSS(s, 3, t, 4); }, "Dimension error on \\[matrix multiplication\\]" },
		{ [&] { sseMpS(b, 2, 3, t, 4); },
			"sseMpS.*Column size of first matrix \\[3\\] is not match with dimension of second symmetric matrix \\[4\\]" },
		{ [&] { sseSpM(t, 4, b, 2, 3); },
			"sseSpM.*Row size of second matrix \\[2\\] is not match with dimension of first symmetric matrix \\[4\\]" },
		{ [&] { sseSpMt(s, 3, b, 2, 4); },
			"sseSpMt.*Dimension error on \\[matrix multiplication\\], source wants \\[3\\] but target have \\[4\\]" },
		{ [&] { sym_sseMS(b, 2, 3, s, 3); }, "sym_sseMS.*First matrix must be square, but dimension is \\[2\\*3\\]" },
		{ [&] { sym_sseMS(s, 3, 3, t, 4); }, "sym_sseMS.*Column size of first matrix \\[3\\] is not match" },
		{ [&] { sseMSMt(b, 2, 3, t, 4); }, "sseVpS.*Vector size\\[3\\] is not match to the size of symmetric matrix\\[4\\]" },
		{ [&] { double o[4] = {}; sseVpS(o, 3, t, 4, 2u, o); }, "Vector size\\[3\\] is not match" },
	};
	for (auto& C : Xa_kernel)
		EXPECT_EXIT(C.first(), ExitedWithCode(1), C.second);
}

/* Eigen-based members */

TEST(SymMatrix, EigenSqrtAndEigenInverses)
{
	Mat F = add(mul(dense(5, 5, 3), tr(dense(5, 5, 3))), ident(5));  // positive definite
	cSymMatrix S = sym(F);
	cStdMatrix V;
	// eigen fills V with one eigenvector per column and returns the eigenvalues. The loop checks
	// that they are in descending order.
	std::vector<double> Ra_l = vec(S.eigen(V));
	ASSERT_EQ(V.row(), 5u);
	Mat VV = full(V);
	for (unsigned k = 0; k < 5; k++) {
		if (k) {
			EXPECT_GE(Ra_l[k - 1], Ra_l[k]);
		}
		Mat x(5, std::vector<double>(1));
		for (unsigned i = 0; i < 5; i++)
			x[i][0] = VV[i][k];  // eigenvector k is column k
		Mat Sx = mul(F, x);
		for (unsigned i = 0; i < 5; i++)
			EXPECT_NEAR(Sx[i][0], Ra_l[k] * x[i][0], 1e-10 * Ra_l[0]);
	}
	// The form without V returns the same values bit for bit.
	EXPECT_EQ(vec(S.eigen()), Ra_l);

	cSymMatrix* R = S.sqrt();
	expectNear(mul(full(*R), full(*R)), F, 1e-11, "sqrt()^2");
	delete R;

	// sqrt and inv from given eigenvectors and eigenvalues
	std::vector<double> lam = Ra_l;
	R = S.sqrt(V.get(), lam.data(), 5);
	expectNear(mul(full(*R), full(*R)), F, 1e-11, "sqrt(V, l)^2");
	delete R;
	lam = Ra_l;
	R = S.inv(V.get(), lam.data(), 5u);
	expectNear(mul(full(*R), F), ident(5), 1e-11, "inv(V, l) S");
	EXPECT_DOUBLE_EQ(lam[0], 1.0 / Ra_l[0]);  // the caller's values become reciprocals
	delete R;
	// A count of 4 against a 5 by 5 matrix halts.
	EXPECT_EXIT(S.sqrt(V.get(), lam.data(), 4), ExitedWithCode(1), "Incorrect dimension");

	cSymMatrix X_isq;
	// einv returns the inverse and also fills X_isq with S^-1/2, checked through (S^-1/2)^2 S = I.
	cSymMatrix X_ei = S.einv(&X_isq);
	expectNear(mul(full(X_ei), F), ident(5), 1e-11, "einv S");
	expectNear(mul(mul(full(X_isq), full(X_isq)), F), ident(5), 1e-11, "(S^-1/2)^2 S");

	// A singular matrix: einv is the pseudo-inverse (all ones / 9)
	cSymMatrix J(1.0, 3u);
	// J has the single nonzero eigenvalue 3 with unit eigenvector u = (1,1,1)/sqrt(3), so its
	// pseudo-inverse u u' / 3 has every entry 1/9.
	expectNear(full(J.einv()), Mat(3, std::vector<double>(3, 1.0 / 9)), 1e-13, "einv(J)");
}

/* Inversion */

TEST_F(SymInv, CholeskyInverseMatchesClosedForms)
{
	struct Case {
		const char* S_name;
		unsigned n;
		Mat A, Ainv;
		double R_logdet, R_tol;
	};
	std::vector<Case> Xa_cases;
	for (unsigned n : { 1u, 2u, 3u, 4u, 7u, 50u })
		Xa_cases.push_back({ "laplacian", n, laplacian(n), laplacianInv(n), log((double)n + 1), 1e-12 });
	for (unsigned n : { 1u, 2u, 3u, 4u, 7u })
		Xa_cases.push_back({ "pascal", n, pascal(n), pascalInv(n), 0.0, n < 7 ? 1e-10 : 1e-7 });
	Xa_cases.push_back({ "min(i,j)", 50, minMat(50), minMatInv(50), 0.0, 1e-9 });
	Xa_cases.push_back({ "diag(2,3,4)", 3, Mat{ { 2, 0, 0 }, { 0, 3, 0 }, { 0, 0, 4 } },
		Mat{ { 0.5, 0, 0 }, { 0, 1.0 / 3, 0 }, { 0, 0, 0.25 } }, log(24.0), 1e-15 });

	for (const Case& C : Xa_cases) {
		SCOPED_TRACE(std::string(C.S_name) + " n = " + std::to_string(C.n));
		cSymMatrix S = sym(C.A);
		double R_logdet = KALDEN_NAN;
		// Preset to 9 so the check can see that inv writes the flag.
		char B_fail = 9;
		cSymMatrix* R = S.inv(&R_logdet, &B_fail, 1);
		ASSERT_EQ(R->row(), C.n);
		EXPECT_EQ(R->type(), MATTYPE_SYM);
		EXPECT_EQ(B_fail, 0);
		EXPECT_NEAR(R_logdet, C.R_logdet, 1e-12 * C.n);
		double R_scale = 1;
		// The tolerance scales with the largest magnitude in the exact inverse.
		for (auto& row : C.Ainv)
			for (double x : row)
				R_scale = std::max(R_scale, fabs(x));
		expectNear(full(*R), C.Ainv, C.R_tol * R_scale, "inverse");
		delete R;

		// The other entry points give the same matrix
		cSymMatrix* R_plain = S.inv();
		char B_f = 9;
		cSymMatrix* R_flag = S.inv(B_f);
		cSymMatrix* R_only = S.invOnly();
		// The three other entry points must give exactly the same matrix.
		EXPECT_EQ(full(*R_plain), full(*R_flag));
		EXPECT_EQ(full(*R_plain), full(*R_only));
		EXPECT_EQ(B_f, 0);
		delete R_plain;
		delete R_flag;
		delete R_only;
	}
	// All these matrices are positive definite, so no fallback switched anything on.
	EXPECT_FALSE(isGinvOn());
	EXPECT_EQ(ginvSwitchCount(), 0u);
}

namespace {

// The Cholesky inverse exactly in its written step order, with plain loops
// where the order is sequential: its results are what cSymMatrix::inv must
// reproduce to the last bit.
Mat cholInvLiteral(const Mat& S, double* logdet)
{
	unsigned n = (unsigned)S.size();
	// W starts as a copy of S's triangle and becomes the Cholesky factor L, with d holding its
	// diagonal. Z collects L^-1 row by row, and the result is Z'Z = S^-1.
	double** W = rawLower(S);
	Mat Z(n, std::vector<double>(n, 0.0));
	std::vector<double> d(n);
	// The first pivot's log-determinant term is log(W00), that is, log(d0^2).
	d[0] = sqrt(W[0][0]);
	*logdet = log(W[0][0]);
	for (unsigned i = 0; i < n; i++)
		W[i][0] /= d[0];
	Z[0][0] = 1.0 / d[0];
	for (unsigned j = 1; j < n; j++) {
		// t = S_jj minus the squares of row j's first j factor entries, which is the squared
		// pivot, so summing log(t) gives log det S.
		double t = S[j][j] - sseVV(W[j], j);
		*logdet += log(t);
		d[j] = sqrt(t);
		for (unsigned k = j + 1; k < n; k++)
			W[k][j] = (S[k][j] - sseVV(W[j], j, W[k])) / d[j];
		// Forward substitution for row j of L^-1: Z[j][l] = -(sum over m from l to j-1 of L[j][m]
		// Z[m][l]) / d[j].
		for (unsigned l = 0; l < j; l++) {
			double sum = 0.0;
			for (unsigned m = l; m < j; m++)
				sum += W[j][m] * Z[m][l];
			Z[j][l] = -sum / d[j];
		}
		Z[j][j] = 1.0 / d[j];
	}
	deallocMatrix(W, n, (void*)1);
	double** Zr = rawLower(Z);
	// For S = {{4,2},{2,5}}: d = (2, 2) and L[1][0] = 1, so Z = {{0.5,0},{-0.25,0.5}}. Z'Z then
	// has 0.3125 = 5/16 at (0, 0), matching S^-1 = {{5,-2},{-2,4}}/16, and logdet = log 16.
	double** R = sseStS(Zr, n);
	Mat Ret = fromRawLower(R, n);
	deallocMatrix(Zr, n, (void*)1);
	deallocMatrix(R, n, (void*)1);
	return Ret;
}

} // namespace

TEST_F(SymInv, CholeskyFollowsTheWrittenStepOrderBitForBit)
{
	for (unsigned n : { 3u, 4u, 5u, 7u, 50u, 121u }) {
		Mat B = dense(n, n, n + 40);
		Mat F = add(mul(B, tr(B)), ident(n));
		double R_want = 0, R_got = 0;
		Mat Want = cholInvLiteral(F, &R_want);
		cSymMatrix* R = sym(F).inv(&R_got, nullptr, 0);
		// Bit-for-bit equality, for sizes up to 121.
		EXPECT_EQ(full(*R), Want) << "n = " << n;
		EXPECT_EQ(R_got, R_want) << "n = " << n;
		delete R;
	}
}

TEST_F(SymInv, RandomPositiveDefiniteTimesInverseIsIdentity)
{
	for (unsigned n : { 3u, 4u, 5u, 8u, 33u }) {
		Mat B = dense(n, n, n);
		Mat F = add(mul(B, tr(B)), ident(n));
		cSymMatrix S = sym(F);
		cSymMatrix* R = S.inv();
		expectNear(mul(F, full(*R)), ident(n), 1e-9, "S S^-1, n = " + std::to_string(n));
		delete R;
	}
}

TEST_F(SymInv, OneByOne)
{
	double R_logdet = 0;
	char B_fail = 9;
	cSymMatrix* R = sym(Mat{ { 4 } }).inv(&R_logdet, &B_fail, 0);
	// 1/4 is exact, so the comparison is exact as well.
	EXPECT_EQ(full(*R), (Mat{ { 0.25 } }));
	EXPECT_DOUBLE_EQ(R_logdet, log(4.0));
	EXPECT_EQ(B_fail, 0);
	delete R;

	// Zero: an empty result, no failure flag, no pseudo-inverse
	R = sym(Mat{ { 0 } }).inv(&R_logdet, &B_fail, 0);
	EXPECT_EQ(R->row(), 0u);
	EXPECT_EQ(R->get(), nullptr);
	EXPECT_EQ(R_logdet, -INFINITY);
	EXPECT_EQ(B_fail, 0);
	EXPECT_FALSE(isGinvOn());
	delete R;
	R = sym(Mat{ { 0 } }).invOnly();
	EXPECT_EQ(R->row(), 0u);
	delete R;
	// With null outputs and a last argument of 1, the same zero halts instead.
	EXPECT_EXIT(sym(Mat{ { 0 } }).inv((double*)nullptr, (char*)nullptr, 1), ExitedWithCode(1),
		"HALTED in \\[inv\\].*Matrix is irreversible");

	// A NaN entry passes through into the result rather than counting as a failure.
	R = sym(Mat{ { KALDEN_NAN } }).inv();
	EXPECT_TRUE(std::isnan(R->get()[0][0]));
	delete R;

	// An empty input gives an empty result.
	R = cSymMatrix().inv();
	EXPECT_EQ(R->row(), 0u);
	delete R;
}

TEST_F(SymInv, NotPositiveDefiniteFallsBackToThePseudoInverse)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	// t stands for 1/3 in the expected inverses below.
	const double t = 1.0 / 3;
	struct Case {
		const char* S_what;
		Mat A, Ainv;
		double R_logdet;  // log pseudo-determinant of A
	};
	// The expected log-determinant is the log of the product of the absolute nonzero eigenvalues.
	// For example, {{1,2},{2,4}} has the single eigenvalue 5, and its pseudo-inverse is A / 25.
	std::vector<Case> Xa_cases = {
		// positive semi-definite, singular: the pseudo-inverse
		{ "all ones 3x3", Mat(3, std::vector<double>(3, 1.0)), Mat(3, std::vector<double>(3, 1.0 / 9)), log(3.0) },
		{ "2x2 zero determinant", Mat{ { 1, 2 }, { 2, 4 } }, Mat{ { 1.0 / 25, 2.0 / 25 }, { 2.0 / 25, 4.0 / 25 } },
			log(5.0) },
		// indefinite but invertible: the pseudo-inverse is the inverse
		{ "indefinite", Mat{ { 1, 2, 0 }, { 2, 1, 0 }, { 0, 0, 1 } }, Mat{ { -t, 2 * t, 0 }, { 2 * t, -t, 0 }, { 0, 0, 1 } },
			log(3.0) },
		{ "zero first pivot", Mat{ { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 2 } }, Mat{ { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 0.5 } },
			log(2.0) },
		{ "negative later pivot", Mat{ { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 2 }, { 0, 0, 2, 1 } },
			Mat{ { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, -t, 2 * t }, { 0, 0, 2 * t, -t } }, log(3.0) },
	};
	for (const Case& C : Xa_cases) {
		// Cleared per case so that each case must switch the option on itself, which the count of
		// 1 then shows.
		_resetGinvSwitch();
		SCOPED_TRACE(C.S_what);
		double R_logdet = 0;
		char B_fail = 0;
		cSymMatrix* R = sym(C.A).inv(&R_logdet, &B_fail, 1);
		expectNear(full(*R), C.Ainv, 1e-13, "pseudo-inverse");
		EXPECT_EQ(B_fail, 1);
		EXPECT_NEAR(R_logdet, C.R_logdet, 1e-13);
		// --ginv is on for the rest of the run, record and member alike
		EXPECT_TRUE(isGinvOn());
		// The switch sets the option record's field too and marks it as assigned.
		EXPECT_EQ(OPTION()->B_ginv, 1);
		EXPECT_EQ(OPTION()->isAssigned("ginv"), 1);
		EXPECT_EQ(ginvSwitchCount(), 1u);
		delete R;
		// invOnly neither falls back nor switches
		_resetGinvSwitch();
		R = sym(C.A).invOnly();
		EXPECT_EQ(R->row(), 0u);
		EXPECT_FALSE(isGinvOn());
		delete R;
	}
	// The class writes no file: "SVD.inv.cor" belongs to invSymMat.
	EXPECT_EQ(testutil::readRaw(X_dir.file("run.SVD.inv.cor")), "");

	// A second fallback leaves the switch as it is.
	cSymMatrix J(1.0, 4u);
	// Both inversions of the singular all-ones matrix fall back, but the count stays at 1 because
	// the switch is already on.
	delete J.inv();
	delete J.inv();
	EXPECT_EQ(ginvSwitchCount(), 1u);
}

TEST_F(SymInv, FailedPseudoInverseIsEmptyOrHalts)
{
	// A NaN behind a negative first pivot: the decomposition cannot converge.
	Mat A = { { -1, KALDEN_NAN, 0 }, { KALDEN_NAN, 1, 0 }, { 0, 0, 1 } };
	char B_fail = 0;
	// With a last argument of 0 the failure gives an empty matrix and sets the flag.
	cSymMatrix* R = sym(A).inv(nullptr, &B_fail, 0);
	EXPECT_EQ(R->row(), 0u);
	EXPECT_EQ(B_fail, 1);
	delete R;
	// Called directly, ginv gives the same empty result.
	R = sym(A).ginv();
	EXPECT_EQ(R->row(), 0u);
	delete R;
	// With null outputs and a last argument of 1 the failure halts.
	EXPECT_EXIT(sym(A).inv((double*)nullptr, (char*)nullptr, 1), ExitedWithCode(1),
		"HALTED in \\[inv\\].*Generalized inverse with SVD failed");
}

TEST_F(SymInv, PseudoInverseThreshold)
{
	// Singular values 1 and s on a diagonal: s is dropped below
	// 3.666852862501036e-11 and kept from there on.
	struct Case {
		double s;
		unsigned N_rank;
	};
	for (const Case& C : std::vector<Case>{ { 1e-12, 1 }, { 3.6e-11, 1 }, { 3.666852862501036e-11, 2 }, { 3.7e-11, 2 } }) {
		double** Ra_A = rawFull(Mat{ { 1, 0 }, { 0, C.s } });
		double** Ra_out = nullptr;
		unsigned N_rank = 99;
		// Returns true, allocates the output and reports how many singular values were kept.
		EXPECT_TRUE(symSVDinverse(Ra_A, 2, &Ra_out, &N_rank));
		EXPECT_EQ(N_rank, C.N_rank) << C.s;
		// A kept value is inverted exactly to 1/s, and a dropped one leaves 0.
		EXPECT_EQ(Ra_out[1][1], C.N_rank == 2 ? 1.0 / C.s : 0.0) << C.s;
		deallocMatrix(Ra_out, 2, (void*)1);
		deallocMatrix(Ra_A, 2, (void*)1);
	}

	// A rotated rank-one matrix with a tiny second singular value: the
	// pseudo-inverse of the rank-one part, u u' for the unit vector u.
	const double c = 0.6, s = 0.8;
	// A = u u' + 1e-12 v v' with u = (c, s) and v = (-s, c), both unit vectors since 0.36 + 0.64 =
	// 1. Dropping the tiny value leaves the pseudo-inverse u u'.
	Mat A = { { c * c + 1e-12 * s * s, c * s - 1e-12 * c * s }, { c * s - 1e-12 * c * s, s * s + 1e-12 * c * c } };
	double R_logdet = 1;
	cSymMatrix* R = sym(A).ginv(&R_logdet);
	expectNear(full(*R), Mat{ { c * c, c * s }, { c * s, s * s } }, 1e-9, "rank-one pseudo-inverse");
	EXPECT_NEAR(R_logdet, 0.0, 1e-12);  // ln(1/1) over the one kept value
	delete R;
	EXPECT_FALSE(isGinvOn());  // ginv is asked for, it does not switch anything
}

/* Fallbacks on several pool threads at once */

namespace {

// One matrix for each slot handed to the pool.
const unsigned N_concurrent = 8;

// Shared by every thread. Each call writes only its own slot k, so no two threads touch the same
// output or flag.
struct xConcurrent {
	const cSymMatrix* Xp_in[N_concurrent];
	cSymMatrix* Xp_out[N_concurrent];
	char Ba_fail[N_concurrent];
};

int thr_invertOne(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result)
{
	(void)N_idxThread;
	(void)Vp_result;
	xConcurrent* Xp = (xConcurrent*)Vp_shared;
	// The distributor below puts the slot index in the slot buffer.
	unsigned k = *(unsigned*)Vp_slot;
	// Stores both the inverse and the fail flag for matrix k.
	Xp->Xp_out[k] = Xp->Xp_in[k]->inv(Xp->Ba_fail[k]);
	return 0;
}

// One matrix per slot, batch after batch until all are handed out.
int dist_eachMatrix(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot, void* Vp_shared,
	unsigned* Na_waitFlags)
{
	(void)N_szSlot;
	(void)Vp_shared;
	(void)Na_waitFlags;
	// Persists between calls. Command 0 resets it, and each command 1 hands out up to N_thread
	// further indices and returns their count. With 3 threads the batches are {0,1,2}, {3,4,5} and
	// {6,7}, then 0.
	static unsigned N_next = 0;
	switch (N_cmd) {
	case 0:
		N_next = 0;
		return 1;
	case 1: {
		unsigned k = 0;
		for (; k < (unsigned)N_thread && N_next < N_concurrent; k++)
			((unsigned*)Vp_slots)[k] = N_next++;
		return (int)k;
	}
	default:
		return 0;
	}
}

} // namespace

TEST_F(SymInv, ConcurrentFallbacksSwitchOnce)
{
	// Up to 8 threads, never more than the machine has cores.
	unsigned N_threads = std::min(8u, getCoreCount());
	ASSERT_GT(WORKER()->init((int)N_threads), 0);
	// Singular matrices c J of sizes 2 to 5 (c a square, so that the Cholesky
	// pivots meet an exact zero): their pseudo-inverses are J / (c m^2).
	std::vector<cSymMatrix> Xa_in;
	// Reserving first stops emplace_back from reallocating, which keeps the pointers stored in
	// X.Xp_in valid.
	Xa_in.reserve(N_concurrent);
	xConcurrent X = {};
	for (unsigned k = 0; k < N_concurrent; k++) {
		// c cycles through 1, 4 and 9 while the size cycles through 2 to 5. For k = 5, c = 9 and m
		// = 3, so every entry of the expected inverse is 1/81.
		double c = (double)((k % 3 + 1) * (k % 3 + 1));
		Xa_in.emplace_back(c, 2u + k % 4);
		X.Xp_in[k] = &Xa_in[k];
	}
	// The slot size is sizeof(unsigned) because each slot carries one matrix index.
	WORKER()->run(thr_invertOne, dist_eachMatrix, &X, nullptr, sizeof(unsigned));
	// The pool is cleared before the checks read the shared results.
	WORKER()->clear();

	for (unsigned k = 0; k < N_concurrent; k++) {
		unsigned m = 2 + k % 4;
		double c = (double)((k % 3 + 1) * (k % 3 + 1));
		ASSERT_NE(X.Xp_out[k], nullptr);
		expectNear(full(*X.Xp_out[k]), Mat(m, std::vector<double>(m, 1.0 / (c * m * m))), 1e-12,
			"matrix " + std::to_string(k));
		EXPECT_EQ(X.Ba_fail[k], 1);
		delete X.Xp_out[k];
	}
	// Eight fallbacks on several threads at once still switch the option on a single time.
	EXPECT_EQ(ginvSwitchCount(), 1u);
	EXPECT_TRUE(isGinvOn());
	EXPECT_EQ(OPTION()->B_ginv, 1);
}
