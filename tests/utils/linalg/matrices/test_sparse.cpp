/*
 * Exercises the compressed-row sparse matrix against the dense grids it is built from.
 * expectStructure checks row ends, column indices and values element by element. expectLikeDense
 * checks products and reductions against naive dense loops. Tests cover construction from dense,
 * symmetric and diagonal matrices, the fill warning on stderr, and ownership across copy and move
 * with the dontDealloc flag. They also cover init, rem, subset, file output and the fatal errors
 * that exit with code 1. Construction that may warn is wrapped in stderr capture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/option.h"
#include "support/testutil.h"
#include "utils/linalg/matrices/diag.h"
#include "utils/linalg/matrices/idt.h"
#include "utils/linalg/matrices/sparse.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

typedef std::vector<double> Vals;
typedef std::vector<Vals> Grid;

cStdMatrix dense(const Grid& g)
{
	// The column count comes from the first row, so an empty grid gives a 0x0 matrix.
	unsigned r = (unsigned)g.size(), c = r ? (unsigned)g[0].size() : 0;
	cStdMatrix M(r, c, (char)0);
	for (unsigned i = 0; i < r; i++)
		for (unsigned j = 0; j < c; j++) M.get()[i][j] = g[i][j];
	return M;
}

Grid grid(const cStdMatrix& M)
{
	Grid g(M.row(), Vals(M.col()));
	for (unsigned i = 0; i < M.row(); i++)
		for (unsigned j = 0; j < M.col(); j++) g[i][j] = M.get()[i][j];
	return g;
}

Vals vals(const cVector& v)
{
	return Vals(v.get(), v.get() + v.size());
}

cVector vec(const Vals& v)
{
	cVector x((unsigned)v.size());
	for (size_t i = 0; i < v.size(); i++) x.get()[i] = v[i];
	return x;
}

// Test values: exact in binary, so every summation order agrees.
Vals ramp(size_t n, double first)
{
	Vals v(n);
	// For first = 1 this gives 1, -0.75, 2.5, 0.75; every value is a multiple of 0.25.
	for (size_t i = 0; i < n; i++) v[i] = first + 0.75 * (double)i - (i % 2 ? 2.5 : 0.0);
	return v;
}

Grid naiveMM(const Grid& A, const Grid& B)
{
	// The inner dimension is B's row count, so each row of A must have that many entries.
	size_t r = A.size(), k = B.size(), c = k ? B[0].size() : 0;
	Grid R(r, Vals(c, 0.0));
	for (size_t i = 0; i < r; i++)
		for (size_t j = 0; j < c; j++)
			for (size_t l = 0; l < k; l++) R[i][j] += A[i][l] * B[l][j];
	return R;
}

Grid column(const Vals& v)
{
	// A k x 1 grid, so naiveMM(g, column(x)) is the matrix-vector product; flat then lists the
	// result row by row.
	Grid g;
	for (double x : v) g.push_back({ x });
	return g;
}

Vals flat(const Grid& g)
{
	Vals v;
	for (const Vals& r : g) v.insert(v.end(), r.begin(), r.end());
	return v;
}

// The compressed rows must describe exactly the non-zero elements of g.
void expectStructure(const cSpsMatrix& P, const Grid& g)
{
	ASSERT_EQ(P.row(), g.size());
	// k walks the stored entries in order. A row's entries must appear left to right, and its row
	// end must equal the running count after it, so row ends are cumulative and exclusive.
	size_t k = 0;
	for (size_t i = 0; i < g.size(); i++) {
		ASSERT_EQ(P.col(), g[i].size());
		for (size_t j = 0; j < g[i].size(); j++) {
			if (g[i][j] == 0.0) continue;
			ASSERT_LT(k, P.size());
			EXPECT_EQ(P.getColIdxs()[k], j) << "row " << i;
			EXPECT_EQ(P.getValues()[k], g[i][j]) << "row " << i;
			k++;
		}
		EXPECT_EQ(P.getRowEnds()[i], k) << "row " << i;
	}
	EXPECT_EQ(P.size(), k);
	// The value pointer is null exactly when nothing is stored.
	EXPECT_EQ(P.get() == nullptr, k == 0);
}

// Dense fixtures of several shapes: a first empty row, an empty last column,
// a tall one, nothing stored at all.
const Grid A3 = { { 1, 0, 0 }, { 0, 0, 2 }, { 3, 0, 4 } };
const std::vector<std::pair<const char*, Grid>> Fixtures = {
	{ "3x3", A3 },
	{ "4x6", { { 0, 0, 0, 0, 0, 0 }, { 1.5, 0, -2, 0, 0, 0 }, { 0, 0, 0, 0.25, 0, 0 }, { -1, 3, 0, 0, 5, 0 } } },
	{ "5x2", { { 0, 1 }, { 2, 0 }, { 0, 0 }, { -3, 0.5 }, { 0, 0 } } },
	{ "4x4", { { 0, 2, 0, 0 }, { -1, 0, 0, 0.5 }, { 0, 0, 6, 0 }, { 0, 0, 0, 0 } } },
	{ "zeros 2x3", { { 0, 0, 0 }, { 0, 0, 0 } } },
};

// Compares every product and reduction of P with the same computed on the
// dense full matrix g.
void expectLikeDense(const cSpsMatrix& P, const Grid& g)
{
	size_t r = g.size(), c = r ? g[0].size() : 0;
	EXPECT_EQ(grid(P.toStd()), g);

	// x has c entries for P x, and y has r entries for y P. The in-place y *= P runs only for
	// square matrices, where the result length equals y's.
	Vals x = ramp(c, 1.0), y = ramp(r, -2.0);
	EXPECT_EQ(vals(P * vec(x)), flat(naiveMM(g, column(x))));
	EXPECT_EQ(vals(vec(y) * P), flat(naiveMM({ y }, g)));
	if (r == c) {
		cVector z = vec(y);
		cVector& Z_ref = (z *= P);
		EXPECT_EQ(&Z_ref, &z);
		EXPECT_EQ(vals(z), flat(naiveMM({ y }, g)));
	}

	// P B with a dense B of three columns.
	Grid B(c, Vals(3));
	for (size_t i = 0; i < c; i++) B[i] = ramp(3, (double)i - 1.0);
	EXPECT_EQ(grid(P * dense(B)), naiveMM(g, B));

	// P D scales the columns; P I is P.
	Vals d = ramp(c, 0.5);
	if (c) d[0] = 0.0;
	cDiagMatrix D(vec(d));
	Grid G_pd = g;
	for (size_t i = 0; i < r; i++)
		for (size_t j = 0; j < c; j++) G_pd[i][j] *= d[j];
	cSpsMatrix PD = P * D;
	EXPECT_EQ(PD.size(), P.size());  // the structure is kept, even where d is 0
	EXPECT_EQ(grid(PD.toStd()), G_pd);
	// Multiplying by the identity must keep exactly P's stored entries and values.
	cSpsMatrix PI = P * cIdtMatrix(c);
	expectStructure(PI, g);

	// Reductions.
	Vals S_r(r, 0.0), S_c(c, 0.0), S_d(r, 0.0);
	double S_all = 0.0, S_tr = 0.0;
	for (size_t i = 0; i < r; i++)
		for (size_t j = 0; j < c; j++) {
			S_r[i] += g[i][j];
			S_c[j] += g[i][j];
			S_all += g[i][j];
			if (i == j) S_d[i] = g[i][j], S_tr += g[i][j];
		}
	EXPECT_EQ(vals(P.sumR()), S_r);
	EXPECT_EQ(vals(P.sumC()), S_c);
	EXPECT_EQ(P.sum(), S_all);
	EXPECT_EQ(P.tr(), S_tr);
	EXPECT_EQ(vals(P.diag()), S_d);
}

std::string captureStderr(const std::function<void()>& f)
{
	::testing::internal::CaptureStderr();
	f();
	return ::testing::internal::GetCapturedStderr();
}

} // namespace

TEST(SpsMatrix, DenseExampleStructureAndReductions)
{
	std::string S_err;
	std::unique_ptr<cSpsMatrix> P;
	// A3 stores 4 of 9 elements, above 10%, so the constructor writes its warning to stderr.
	S_err = captureStderr([&] { P.reset(new cSpsMatrix(dense(A3))); });
	EXPECT_NE(S_err.find("A sparse matrix over 10% filled was made"), std::string::npos) << S_err;

	EXPECT_EQ(P->type(), MATTYPE_SPS);
	EXPECT_FALSE(P->sym());
	ASSERT_EQ(P->size(), 4u);
	// Row ends 1, 2, 4 are cumulative; row 2 holds entries 2 and 3. The trace is 1 + 4 = 5, and P
	// times all ones gives 1, 2, 3 + 4 = 7.
	EXPECT_EQ(std::vector<unsigned>(P->getRowEnds(), P->getRowEnds() + 3), (std::vector<unsigned>{ 1, 2, 4 }));
	EXPECT_EQ(std::vector<unsigned>(P->getColIdxs(), P->getColIdxs() + 4), (std::vector<unsigned>{ 0, 2, 0, 2 }));
	EXPECT_EQ(Vals(P->getValues(), P->getValues() + 4), (Vals{ 1, 2, 3, 4 }));
	EXPECT_EQ(P->get()[0], P->getValues());
	EXPECT_EQ(P->tr(), 5.0);
	EXPECT_EQ(vals(P->diag()), (Vals{ 1, 0, 4 }));
	EXPECT_EQ(vals(*P * vec({ 1, 1, 1 })), (Vals{ 1, 2, 7 }));

	// Scaled sums; the total is the sum of the scaled entries.
	double t = 0;
	// Unlike the diagonal class, the total here is the sum of the scaled entries, 20. It is
	// overwritten on each call, so it drops to 10 with the default scale.
	EXPECT_EQ(vals(P->sumR(&t, 2.0)), (Vals{ 2, 4, 14 }));
	EXPECT_EQ(t, 20.0);
	EXPECT_EQ(vals(P->sumC(&t)), (Vals{ 4, 0, 6 }));
	EXPECT_EQ(t, 10.0);
	EXPECT_EQ(vals(P->sumC(&t, -0.5)), (Vals{ -2, 0, -3 }));
	EXPECT_EQ(t, -5.0);
	// The mean of the stored values, not of all nine elements.
	EXPECT_EQ(P->mean(), 2.5);
}

TEST(SpsMatrix, ProductsAndReductionsMatchDense)
{
	for (const auto& F : Fixtures) {
		SCOPED_TRACE(F.first);
		// Stderr is captured only to silence the fill warning.
		testing::internal::CaptureStderr();
		cSpsMatrix P{ dense(F.second) };
		testing::internal::GetCapturedStderr();
		expectStructure(P, F.second);
		expectLikeDense(P, F.second);
	}
}

// NaN is a stored value, -0 is not.
TEST(SpsMatrix, NaNIsStoredNegativeZeroIsNot)
{
	testing::internal::CaptureStderr();
	// -0.0 compares equal to 0, so it is not stored; NaN compares unequal, so it is.
	cSpsMatrix P{ dense({ { -0.0, NAN }, { 0, 1 } }) };
	testing::internal::GetCapturedStderr();
	ASSERT_EQ(P.size(), 2u);
	EXPECT_EQ(P.getColIdxs()[0], 1u);
	EXPECT_TRUE(std::isnan(P.getValues()[0]));
	EXPECT_EQ(P.getRowEnds()[0], 1u);
}

// The matrix made from a symmetric one is the full symmetric matrix.
TEST(SpsMatrix, FromSymmetricHoldsBothTriangles)
{
	const Grid L = { { 1 }, { 0, 2 }, { 0.5, 0, 0 }, { 0, -1, 0, 3 }, { 0, 0, 4, 0, 0 } };
	const unsigned n = 5;
	cSymMatrix S(n, (char)0);
	Grid G(n, Vals(n));
	for (unsigned i = 0; i < n; i++)
		for (unsigned j = 0; j <= i; j++) {
			S.get()[i][j] = L[i][j];
			G[i][j] = G[j][i] = L[i][j];
		}
	testing::internal::CaptureStderr();
	cSpsMatrix P(S);
	testing::internal::GetCapturedStderr();
	expectStructure(P, G);
	EXPECT_EQ(P.size(), 9u);  // 3 on the diagonal, 3 below it mirrored
	expectLikeDense(P, G);

	// Against the symmetric class's own products and sums.
	Vals x = ramp(n, 2.0);
	// y P equals S y because the matrix built from S is symmetric.
	EXPECT_EQ(vals(P * vec(x)), vals(S * vec(x)));
	EXPECT_EQ(vals(vec(x) * P), vals(S * vec(x)));
	EXPECT_EQ(P.sum(), S.sum());
	EXPECT_EQ(vals(P.sumR()), vals(S.sumR()));
	EXPECT_EQ(vals(P.sumC()), vals(S.sumC()));
	EXPECT_EQ(P.tr(), S.tr());
	EXPECT_EQ(vals(P.diag()), vals(S.diag()));
}

TEST(SpsMatrix, FromDiagonal)
{
	cDiagMatrix D(vec({ 2, 0, -1.5, NAN }));
	cSpsMatrix P(D);
	ASSERT_EQ(P.row(), 4u);
	ASSERT_EQ(P.col(), 4u);
	EXPECT_EQ(P.size(), 3u);  // the zero is not stored, NaN is
	// Row 1 stores nothing, so its result is 0 although x[1] is 5, and NaN times 0.5 stays NaN.
	EXPECT_EQ(std::vector<unsigned>(P.getRowEnds(), P.getRowEnds() + 4), (std::vector<unsigned>{ 1, 1, 2, 3 }));
	EXPECT_EQ(std::vector<unsigned>(P.getColIdxs(), P.getColIdxs() + 3), (std::vector<unsigned>{ 0, 2, 3 }));
	EXPECT_EQ(vals(P * vec({ 1, 5, 2, 0.5 })).size(), 4u);
	Vals Y = vals(P * vec({ 1, 5, 2, 0.5 }));
	EXPECT_EQ(Y[0], 2.0);
	EXPECT_EQ(Y[1], 0.0);
	EXPECT_EQ(Y[2], -3.0);
	EXPECT_TRUE(std::isnan(Y[3]));

	// An empty diagonal gives a 0x0 matrix with a null value pointer.
	cSpsMatrix E{ cDiagMatrix() };
	EXPECT_EQ(E.row(), 0u);
	EXPECT_EQ(E.size(), 0u);
	EXPECT_EQ(E.get(), nullptr);
}

TEST(SpsMatrix, FillWarning)
{
	const std::string S_gen = "A sparse matrix over 10% filled was made\n";
	const std::string S_sym = "A symmetric sparse matrix over 10% filled was made\n";
	// k non-zeros placed along the rows, then the next rows.
	auto denseWith = [](unsigned n, unsigned k) {
		cStdMatrix M(n, n, (char)0);
		// Entry p goes to row p % n, column (p / n + p) % n. For n = 10, p below 10 lands on the
		// diagonal and p = 10 lands at (0, 1), so positions stay distinct.
		for (unsigned p = 0; p < k; p++) M.get()[p % n][(p / n + p) % n] = 1.0 + p;
		return M;
	};
	// k stored non-zeros of the lower triangle, off the diagonal first.
	auto symWith = [](unsigned n, unsigned k, bool diagonal) {
		// Fills the first k lower-triangle positions that lie on the diagonal, or off it, as the
		// flag asks.
		cSymMatrix S(n, (char)0);
		unsigned p = 0;
		for (unsigned i = 0; i < n && p < k; i++)
			for (unsigned j = 0; j <= i && p < k; j++)
				if ((i == j) == diagonal) S.get()[i][j] = 1.0 + p++;
		return S;
	};
	struct Case {
		const char* S_name;
		std::function<unsigned()> make;  // returns the stored count
		const std::string* S_warn;       // null: no warning
		unsigned N_stored;
	};
	// Dense input warns when the stored count exceeds 10% of n * n. Symmetric input warns when its
	// distinct lower-triangle entries exceed 10% of n(n+1)/2. Diagonal input stays quiet even at 3
	// of 9.
	const std::vector<Case> X = {
		{ "dense 10/100", [&] { return cSpsMatrix(denseWith(10, 10)).size(); }, nullptr, 10 },
		{ "dense 11/100", [&] { return cSpsMatrix(denseWith(10, 11)).size(); }, &S_gen, 11 },
		{ "symmetric diagonal 4/10", [&] { return cSpsMatrix(symWith(4, 4, true)).size(); }, &S_sym, 4 },
		// 21 distinct elements of 210: quiet, although mirrored they fill
		// 42 of the 400 elements.
		{ "symmetric 21/210 off the diagonal", [&] { return cSpsMatrix(symWith(20, 21, false)).size(); },
			nullptr, 42 },
		{ "symmetric 22/210 off the diagonal", [&] { return cSpsMatrix(symWith(20, 22, false)).size(); },
			&S_sym, 44 },
		{ "diagonal", [&] { return cSpsMatrix(cDiagMatrix(1.0, 3)).size(); }, nullptr, 3 },
		{ "empty dense", [&] { return cSpsMatrix(cStdMatrix()).size(); }, nullptr, 0 },
	};
	for (const Case& c : X) {
		SCOPED_TRACE(c.S_name);
		unsigned N_stored = 0;
		// The count is written from inside the lambda so it survives the capture.
		std::string S_err = captureStderr([&] { N_stored = c.make(); });
		EXPECT_EQ(N_stored, c.N_stored);  // built either way
		if (c.S_warn) {
			EXPECT_NE(S_err.find("WARNING"), std::string::npos) << S_err;
			EXPECT_NE(S_err.find(*c.S_warn), std::string::npos) << S_err;
		} else
			EXPECT_EQ(S_err.find("filled"), std::string::npos) << S_err;
	}
}

TEST(SpsMatrix, CopiesMovesAndDontFree)
{
	testing::internal::CaptureStderr();
	cSpsMatrix P{ dense(A3) };
	testing::internal::GetCapturedStderr();
	const Vals V_new = { -1, -2, -3, -4 };
	const Grid G_new = { { -1, 0, 0 }, { 0, 0, -2 }, { -3, 0, -4 } };

	// Deep copies own their arrays.
	cSpsMatrix C(P);
	EXPECT_NE(C.getValues(), P.getValues());
	EXPECT_NE(C.getRowEnds(), P.getRowEnds());
	EXPECT_NE(C.getColIdxs(), P.getColIdxs());
	C.getValues()[0] = 9;
	expectStructure(P, A3);
	// Copies P's structure but takes values from V_new, leaving P untouched.
	cSpsMatrix CV(P, V_new.data());
	EXPECT_EQ(grid(CV.toStd()), G_new);
	expectStructure(P, A3);
	std::unique_ptr<cSpsMatrix> K(P.clone());
	EXPECT_NE(K->getValues(), P.getValues());
	expectStructure(*K, A3);
	std::unique_ptr<cSpsMatrix> T(P * 2.5);
	EXPECT_EQ(grid(T->toStd()), (Grid{ { 2.5, 0, 0 }, { 0, 0, 5 }, { 7.5, 0, 10 } }));
	expectStructure(P, A3);

	// A move hands the arrays over; the source no longer frees them.
	unsigned* Na_e = C.getRowEnds();
	double* Ra_v = C.getValues();
	// A move hands over the arrays, so the pointers match and the modified value 9 travels along;
	// the source is flagged not to release them.
	cSpsMatrix M(std::move(C));
	EXPECT_EQ(M.getRowEnds(), Na_e);
	EXPECT_EQ(M.getValues(), Ra_v);
	EXPECT_TRUE(C.isDontDealloc());
	EXPECT_FALSE(M.isDontDealloc());
	EXPECT_EQ(M.getValues()[0], 9.0);

	// Moved with new values, which may be the source's own.
	cSpsMatrix MV(std::move(M), V_new.data());
	EXPECT_EQ(MV.getRowEnds(), Na_e);
	EXPECT_EQ(grid(MV.toStd()), G_new);
	cSpsMatrix MS(std::move(MV), MV.getValues());
	EXPECT_EQ(grid(MS.toStd()), G_new);

	// Assignments.
	cSpsMatrix A;
	// Copy assignment is deep, move assignment takes the arrays, and self assignment keeps the
	// content.
	A = P;
	EXPECT_NE(A.getValues(), P.getValues());
	expectStructure(A, A3);
	A = std::move(MS);
	EXPECT_EQ(A.getRowEnds(), Na_e);
	EXPECT_TRUE(MS.isDontDealloc());
	cSpsMatrix& A_self = A;
	A = A_self;
	EXPECT_EQ(grid(A.toStd()), G_new);

	// Arrays handed to someone else outlive the matrix.
	unsigned *Na_re, *Na_ci;
	double** Ra_rows;
	{
		// After setDontDealloc, no destructor in this scope releases X's arrays. Z is built from
		// arrays it does not own, so it copies them and owns the copies.
		cSpsMatrix X(P);
		Na_re = X.getRowEnds();
		Na_ci = X.getColIdxs();
		Ra_rows = X.get();
		X.setDontDealloc();
		cSpsMatrix Y(std::move(X));  // the flag travels with the arrays
		EXPECT_TRUE(Y.isDontDealloc());
		cSpsMatrix Z(std::move(Y), V_new.data());  // not owned: copied
		EXPECT_NE(Z.getRowEnds(), Na_re);
		EXPECT_FALSE(Z.isDontDealloc());
		EXPECT_EQ(grid(Z.toStd()), G_new);
	}
	// The arrays outlive the scope: the row end 4 and the value 4 at offset 3 are still readable.
	// The test releases them itself.
	EXPECT_EQ(Na_re[2], 4u);
	EXPECT_EQ(Ra_rows[0][3], 4.0);
	free(Na_re);
	free(Na_ci);
	deallocMatrix(Ra_rows, 1, (void*)1);
}

TEST(SpsMatrix, InitAndRem)
{
	// Allocates a 2x3 matrix with 3 stored slots whose contents the caller then writes. Row ends
	// 2, 3 with columns 0, 2, 1 give G.
	cSpsMatrix P(2, 3, 3);
	ASSERT_NE(P.getRowEnds(), nullptr);
	ASSERT_NE(P.getValues(), nullptr);
	const unsigned Na_e[2] = { 2, 3 }, Na_c[3] = { 0, 2, 1 };
	const double Ra_v[3] = { 1, 2, 3 };
	for (int i = 0; i < 2; i++) P.getRowEnds()[i] = Na_e[i];
	for (int i = 0; i < 3; i++) P.getColIdxs()[i] = Na_c[i], P.getValues()[i] = Ra_v[i];
	const Grid G = { { 1, 0, 2 }, { 0, 3, 0 } };
	expectLikeDense(P, G);

	// Re-initialised as 1x1 with no stored values. After its row end is set to 0, any vector
	// product is 0.
	P.init(1, 1, 0);
	EXPECT_EQ(P.row(), 1u);
	EXPECT_EQ(P.size(), 0u);
	EXPECT_EQ(P.get(), nullptr);
	P.getRowEnds()[0] = 0;
	EXPECT_EQ(vals(P * vec({ 5 })), (Vals{ 0 }));

	// rem nulls every array and zeroes both dimensions, and an empty vector times the empty matrix
	// yields an empty vector.
	P.rem();
	EXPECT_EQ(P.row(), 0u);
	EXPECT_EQ(P.col(), 0u);
	EXPECT_EQ(P.size(), 0u);
	EXPECT_EQ(P.get(), nullptr);
	EXPECT_EQ(P.getRowEnds(), nullptr);
	EXPECT_EQ(P.getColIdxs(), nullptr);
	EXPECT_EQ(vals(cVector() * P).size(), 0u);
}

TEST(SpsMatrix, Subset)
{
	const Grid G = { { 1, 2, 0, 3 }, { 0, 4, 0, 0 }, { 5, 0, 6, 0 }, { 0, 7, 0, 8 } };
	testing::internal::CaptureStderr();
	cSpsMatrix P{ dense(G) };
	testing::internal::GetCapturedStderr();
	// The same rows and columns are kept. Mode 1 keeps indices 0, 2 and 3, mode 0 keeps index 1,
	// and mode 2 matches no mask byte and gives an empty matrix.
	const char Ba_mask[4] = { 1, 0, 1, 1 };
	struct Case {
		unsigned N_mode;
		Grid G_want;
	};
	const std::vector<Case> X = {
		{ 1, { { 1, 0, 3 }, { 5, 6, 0 }, { 0, 0, 8 } } },
		{ 0, { { 4 } } },
		{ 2, {} },
	};
	for (const Case& c : X) {
		SCOPED_TRACE(c.N_mode);
		std::unique_ptr<cSpsMatrix> S(P.subset(Ba_mask, c.N_mode));
		expectStructure(*S, c.G_want);
		EXPECT_EQ(S->col(), S->row());
	}
	expectStructure(P, G);
}

TEST(SpsMatrix, FileSlots)
{
	testutil::TempDir X_dir;
	// The plain form writes every element, zeros included, tab separated. The header form writes
	// non-zero values in scientific notation with one digit after the point.
	testutil::OutPrefix X_out(X_dir.file("run"));
	int B_gz = OPTION()->B_gz;
	OPTION()->B_gz = 0;
	testing::internal::CaptureStderr();
	cSpsMatrix P{ dense(A3) };
	std::vector<std::string> H = { "a", "b", "c" };
	P.file("p");
	P.file("ph", &H, 1);
	testing::internal::GetCapturedStderr();
	OPTION()->B_gz = B_gz;
	EXPECT_EQ(testutil::readFile(X_dir.file("run.p")), "1\t0\t0\t\n0\t0\t2\t\n3\t0\t4\t\n");
	EXPECT_EQ(testutil::readFile(X_dir.file("run.ph")),
		"a\tb\tc\t\n1.0e+00\t0\t0\t\n0\t0\t2.0e+00\t\n3.0e+00\t0\t4.0e+00\t\n");
}

TEST(SpsMatrix, ErrorsStopTheRun)
{
	// P3 is a 3x3 matrix from a diagonal of ones; P23 is a 2x3 matrix from a dense matrix of ones.
	auto P3 = [] { return cSpsMatrix(cDiagMatrix(1.0, 3)); };
	auto P23 = [] { return cSpsMatrix(cStdMatrix(2, 3, 1.0)); };
	const char* S_nos = "This operation is not supported!";
	const char* S_dim = "Incorrect dimension";
	const char* S_vm = "Dimension error on \\[Vector-matrix multiplication\\], source wants \\[2\\] but target have \\[3\\]";
	struct Case {
		const char* S_name;
		std::function<void()> run;
		const char* S_msg;
	};
	// The last case exits with the vector-matrix message even though the vector's length equals
	// P23's row count.
	const std::vector<Case> X = {
		{ "inv", [&] { P3().inv(); }, S_nos },
		{ "sqrt", [&] { P3().sqrt(); }, S_nos },
		{ "eigen with vectors", [&] { cStdMatrix V; P3().eigen(V); }, S_nos },
		{ "eigen", [&] { P3().eigen(); }, S_nos },
		{ "minus", [&] { P3() - 1.0; }, S_nos },
		{ "plus", [&] { P3() + 1.0; }, S_nos },
		{ "setR", [&] { P3().setR("x"); }, S_nos },
		{ "addDiag", [&] { P3().addDiag(1.0); }, "This function is still not supported!" },
		{ "file with row names", [&] {
			std::vector<std::string> H = { "a", "b", "c" };
			P3().file("x", &H, &H, 0);
		}, "This should not be called" },
		{ "subset of a non-square matrix", [&] {
			const char m[3] = { 1, 1, 1 };
			P23().subset(m, 1);
		}, "subset\\(\\) requires square matrix" },
		{ "matrix-vector size", [&] { P23() * cVector(2u); }, S_dim },
		{ "diagonal order", [&] { P23() * cDiagMatrix(1.0, 2); }, S_dim },
		{ "identity order", [&] { P23() * cIdtMatrix(2); }, S_dim },
		{ "dense rows", [&] { P23() * cStdMatrix(2, 2, (char)0); }, S_dim },
		{ "vector-matrix size", [&] { cVector(2u) * P3(); }, S_vm },
		{ "in-place rows", [&] { cVector v(2u); v *= P3(); }, S_vm },
		{ "in-place square", [&] { cVector v(2u); v *= P23(); }, S_vm },
	};
	for (const Case& c : X) {
		SCOPED_TRACE(c.S_name);
		// Each case runs in a child process, which must exit with code 1 and print a message
		// matching the pattern.
		EXPECT_EXIT(c.run(), ExitedWithCode(1), c.S_msg);
	}
}
