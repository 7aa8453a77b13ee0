// The dense matrix: ownership in every free mode (checked by AddressSanitizer
// builds), construction, access, the common interface, products with every
// matrix kind, statistics, reshaping and the dense kernels, against plain
// double loops on odd and even shapes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "support/testutil.h"
#include "utils/linalg/matrices/blk.h"
#include "utils/linalg/matrices/diag.h"
#include "utils/linalg/matrices/idt.h"
#include "utils/linalg/matrices/one.h"
#include "utils/linalg/matrices/sparse.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrices/zero.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

// A row-major table: the outer index is the row, the inner one the column.
typedef std::vector<std::vector<double> > Full;

// Deterministic values with non-dyadic fractions, so that sums round.
double fixtureValue(unsigned seed, size_t i, size_t j)
{
	// Mixes the seed and both indices into 32 bits; unsigned arithmetic wraps modulo 2^32.
	uint32_t h = seed * 2654435761u ^ (uint32_t)(i * 40503u + j * 2246822519u + 7u);
	h ^= h >> 15;
	h *= 2246822519u;
	h ^= h >> 13;
	// h % 2001 lies in 0..2000, so after the shift the result lies in -1000 / 97 .. 1000 / 97,
	// about -10.31 to 10.31.
	return ((int)(h % 2001) - 1000) / 97.0;
}

cStdMatrix mat(unsigned r, unsigned c, unsigned seed = 1)
{
	// Element (i, j) is fixtureValue(seed, i, j), so tests can recompute any expected entry
	// directly.
	cStdMatrix m(r, c);
	for (size_t i = 0; i < r; i++)
		for (size_t j = 0; j < c; j++)
			m[i][j] = fixtureValue(seed, i, j);
	return m;
}

cStdMatrix mat(unsigned r, unsigned c, std::initializer_list<double> v)
{
	cStdMatrix m(r, c);
	size_t k = 0;
	for (double x : v) {
		// Fills in row-major order, so the list must hold at most r * c values; for example mat(2,
		// 3, {4, 1, 9, 1, 9, 0}) has row 1 equal to 1, 9, 0.
		m[k / c][k % c] = x;
		k++;
	}
	return m;
}

// A dense n x n matrix with symmetric values (A B A' with it is symmetric).
cStdMatrix symDense(unsigned n, unsigned seed)
{
	cStdMatrix m(n, n);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j < n; j++)
			m[i][j] = fixtureValue(seed, std::max(i, j), std::min(i, j));
	return m;
}

cSymMatrix sym(unsigned n, unsigned seed = 3)
{
	// Only the lower triangle is written; the other half is never set.
	cSymMatrix s(n, (char)0);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j <= i; j++)
			s.get()[i][j] = fixtureValue(seed, i, j);
	return s;
}

cVector vec(unsigned n, unsigned seed = 5)
{
	cVector v(n);
	for (size_t i = 0; i < n; i++)
		v.get()[i] = fixtureValue(seed, i, 99);
	return v;
}

cVector vec(std::initializer_list<double> x)
{
	cVector v((unsigned)x.size());
	size_t k = 0;
	for (double d : x)
		v.get()[k++] = d;
	return v;
}

Full full(const cStdMatrix& m)
{
	Full f(m.row(), std::vector<double>(m.col()));
	for (size_t i = 0; i < m.row(); i++)
		for (size_t j = 0; j < m.col(); j++)
			f[i][j] = m.get()[i][j];
	return f;
}

Full full(const cSymMatrix& s)
{
	size_t n = s.row();
	Full f(n, std::vector<double>(n));
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j < n; j++)
			f[i][j] = j <= i ? s.get()[i][j] : s.get()[j][i];
	return f;
}

Full full(const cDiagMatrix& d)
{
	size_t n = d.row();
	Full f(n, std::vector<double>(n, 0.0));
	for (size_t i = 0; i < n; i++)
		f[i][i] = d.values()[i];
	return f;
}

Full full(const cBlkMatrix& b)
{
	// Only one b x b block is stored; it is repeated rep times along the diagonal, so blk 2 with
	// rep 3 is 6 x 6.
	size_t N = (size_t)b.blk() * b.rep();
	Full f(N, std::vector<double>(N, 0.0));
	for (size_t k = 0; k < b.rep(); k++)
		for (size_t i = 0; i < b.blk(); i++)
			for (size_t j = 0; j < b.blk(); j++)
				f[k * b.blk() + i][k * b.blk() + j] = b.get()[i][j];
	return f;
}

Full column(const cVector& v)
{
	// An n x 1 table, so a vector can take part in mul.
	Full f(v.size(), std::vector<double>(1));
	for (size_t i = 0; i < v.size(); i++)
		f[i][0] = v.get()[i];
	return f;
}

Full identity(size_t n)
{
	Full f(n, std::vector<double>(n, 0.0));
	for (size_t i = 0; i < n; i++)
		f[i][i] = 1.0;
	return f;
}

Full mul(const Full& a, const Full& b)
{
	// The inner size comes from b's row count, so each row of a must hold b.size() values; an
	// empty b gives n rows of width 0.
	size_t n = a.size(), inner = b.size(), m = inner ? b[0].size() : 0;
	Full r(n, std::vector<double>(m, 0.0));
	for (size_t i = 0; i < n; i++)
		for (size_t k = 0; k < m; k++)
			for (size_t j = 0; j < inner; j++)
				r[i][k] += a[i][j] * b[j][k];
	return r;
}

Full tr(const Full& a)
{
	size_t n = a.size(), m = n ? a[0].size() : 0;
	Full r(m, std::vector<double>(n));
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j < m; j++)
			r[j][i] = a[i][j];
	return r;
}

Full add(const Full& a, const Full& b, double sb = 1.0)
{
	// Returns a + sb * b; sb = -1 subtracts.
	Full r = a;
	for (size_t i = 0; i < a.size(); i++)
		for (size_t j = 0; j < a[i].size(); j++)
			r[i][j] += sb * b[i][j];
	return r;
}

// Inverse by Gauss-Jordan with partial pivoting (reference only).
Full inverse(Full a)
{
	size_t n = a.size();
	Full r = identity(n);
	for (size_t c = 0; c < n; c++) {
		size_t p = c;
		for (size_t i = c + 1; i < n; i++)
			if (std::fabs(a[i][c]) > std::fabs(a[p][c])) p = i;
		// The pivot row is swapped in both a and the result, so r accumulates the same row
		// operations; a must be nonsingular, since a zero pivot would divide by zero.
		std::swap(a[c], a[p]);
		std::swap(r[c], r[p]);
		double h = a[c][c];
		for (size_t j = 0; j < n; j++) {
			a[c][j] /= h;
			r[c][j] /= h;
		}
		for (size_t i = 0; i < n; i++) {
			if (i == c) continue;
			double f = a[i][c];
			for (size_t j = 0; j < n; j++) {
				a[i][j] -= f * a[c][j];
				r[i][j] -= f * r[c][j];
			}
		}
	}
	return r;
}

double tol(double ref)
{
	// Absolute near zero and relative further out; for example a reference of 100 allows 1.01e-8.
	return 1e-10 * (1.0 + std::fabs(ref));
}

// scale multiplies the tolerance: 0.0 demands exact equality, while 10 or 1e3 allow for longer
// chains of rounding.
void expectNear(const Full& got, const Full& ref, double scale = 1.0)
{
	// A failed ASSERT returns only from this helper; the calling test goes on.
	ASSERT_EQ(got.size(), ref.size());
	for (size_t i = 0; i < ref.size(); i++) {
		ASSERT_EQ(got[i].size(), ref[i].size()) << "row " << i;
		for (size_t j = 0; j < ref[i].size(); j++)
			EXPECT_NEAR(got[i][j], ref[i][j], scale * tol(ref[i][j])) << "at (" << i << ", " << j << ")";
	}
}

void expectNear(const cVector& got, const std::vector<double>& ref, double scale = 1.0)
{
	ASSERT_EQ(got.size(), ref.size());
	for (size_t i = 0; i < ref.size(); i++)
		EXPECT_NEAR(got.get()[i], ref[i], scale * tol(ref[i])) << "at " << i;
}

// Turns an n x 1 product back into a plain list for comparison with a vector.
std::vector<double> col0(const Full& f)
{
	std::vector<double> r;
	for (auto& row : f)
		r.push_back(row[0]);
	return r;
}

std::vector<double> diagOf(const Full& f)
{
	std::vector<double> r;
	for (size_t i = 0; i < f.size(); i++)
		r.push_back(f[i][i]);
	return r;
}

// A block-diagonal matrix of rep copies of a b x b fixture block; with
// symmetric set the block is symmetric.
cBlkMatrix blk(unsigned b, unsigned rep, char symmetric = 0, unsigned seed = 7)
{
	cStdMatrix B = symmetric ? symDense(b, seed) : mat(b, b, seed);
	return cBlkMatrix(B.get(), b, rep, symmetric);
}

cDiagMatrix dmat(unsigned n, unsigned seed = 9)
{
	cVector v = vec(n, seed);
	// The vector's values become the diagonal.
	return cDiagMatrix(v);
}

} // namespace

// The element-wise comparisons above, reporting the line of the call.
#define EXPECT_ALL_NEAR(...)            \
	do {                                \
		SCOPED_TRACE("compared here");  \
		expectNear(__VA_ARGS__);        \
	} while (0)

/*
 * Ownership
 */

// Each row builds a matrix in one ownership situation, works on it and lets
// every object go out of scope; the sanitizer build reports any double
// release, use after release or leak.
TEST(StdMatrix, FreeModeAndBorrowTable)
{
	struct Case {
		const char* name;
		std::function<void()> run;
	};
	const Case cases[] = {
		{ "adopt, mode 0 releases rows and array",
			[] {
				// Mode 0 (MATDEALLOC_OWN) makes the matrix release both the rows and the pointer
				// array.
				double** d = _sseMatrix(2, 3);
				cStdMatrix M(2, 3, d, MATDEALLOC_OWN);
				EXPECT_EQ(M.freeMode(), 0u);
				EXPECT_EQ(M.get(), d);
			} },
		{ "adopt, mode 1 releases the array only",
			[] {
				double** d = _sseMatrix(2, 3);
				double* r0 = d[0];
				double* r1 = d[1];
				{
					cStdMatrix M(2, 3, d, MATDEALLOC_ROWARRAY);
					EXPECT_EQ(M.freeMode(), 1u);
				}
				// After the matrix is gone the rows are still valid, since mode 1 released only
				// the pointer array; the test writes one and then frees each row itself.
				r0[2] = 1.0;
				free(r0);
				free(r1);
			} },
		{ "adopt, mode 2 releases nothing",
			[] {
				// Mode 2 releases nothing, so the value written through the matrix survives and
				// the caller releases the data.
				double** d = _sseEmptyMatrix(2, 3);
				{
					cStdMatrix M(2, 3, d, MATDEALLOC_EXTERNAL);
					M[1][2] = 4.0;
				}
				EXPECT_EQ(d[1][2], 4.0);
				deallocMatrix(d, 2, (void*)1);
			} },
		{ "null data with mode 2 allocates owned zeros",
			[] {
				// Given no data, the matrix allocates zeros and owns them, so its mode becomes 0.
				cStdMatrix M(2, 2, (double**)nullptr, MATDEALLOC_EXTERNAL);
				EXPECT_EQ(M.freeMode(), 0u);
				EXPECT_EQ(M.sum(), 0.0);
			} },
		{ "move constructor hands ownership over",
			[] {
				cStdMatrix A = mat(3, 2);
				double** d = A.get();
				cStdMatrix B(std::move(A));
				// The moved-from matrix keeps the pointer as a non-owning view in mode 2, while B
				// owns it in mode 0.
				EXPECT_EQ(A.freeMode(), 2u);
				EXPECT_EQ(A.get(), d);
				EXPECT_EQ(B.freeMode(), 0u);
				EXPECT_EQ(B.get(), d);
			} },
		{ "move assignment of an empty matrix empties the target",
			[] {
				cStdMatrix A = mat(3, 2);
				cStdMatrix E;
				A = std::move(E);
				EXPECT_EQ(A.get(), nullptr);
				EXPECT_EQ(A.row(), 0u);
				EXPECT_EQ(A.col(), 0u);
			} },
		{ "move assignment over a view releases only the view's array",
			[] {
				cStdMatrix P = mat(4, 3);
				// A view of rows 1 and 2; assigning a new matrix releases only the view's pointer
				// array and leaves P's rows intact.
				cStdMatrix V = P.subsetPtr(1, 2);
				V = mat(2, 2, 5);
				EXPECT_EQ(V.freeMode(), 0u);
				EXPECT_EQ(P[1][0], fixtureValue(1, 1, 0));
			} },
		{ "shallow assignment views without owning",
			[] {
				cStdMatrix P = mat(3, 3);
				{
					cStdMatrix N = mat(2, 2, 4);
					// Copy assignment from a named matrix is shallow: N gives up its own data and
					// views P's rows in mode 2, so writes through N reach P.
					N = P;
					EXPECT_EQ(N.freeMode(), 2u);
					EXPECT_EQ(N.get(), P.get());
					N[0][0] = 42.0;
				}
				EXPECT_EQ(P[0][0], 42.0);
				EXPECT_EQ(P[2][2], fixtureValue(1, 2, 2));
			} },
		{ "shallow assignment onto itself keeps ownership",
			[] {
				cStdMatrix P = mat(2, 2);
				cStdMatrix& R = P;
				// Self-assignment keeps mode 0, so P still releases its rows.
				P = R;
				EXPECT_EQ(P.freeMode(), 0u);
			} },
		{ "row-range view writes through and frees only its array",
			[] {
				cStdMatrix P = mat(4, 3);
				{
					// The range is inclusive, so 0..3 covers all four rows.
					cStdMatrix V = P.subsetPtr(0, 3);
					EXPECT_EQ(V.freeMode(), 1u);
					EXPECT_EQ(V.row(), 4u);
					V[3][1] = -1.5;
				}
				EXPECT_EQ(P[3][1], -1.5);
			} },
		{ "index view re-initialised releases its array",
			[] {
				cStdMatrix P = mat(4, 3);
				std::vector<int> idx = { 3, 0, 3 };
				// An index view may repeat rows; entries 0 and 2 both hold P's row 3 pointer.
				cStdMatrix V = P.subsetPtr(idx);
				EXPECT_EQ(V[0], P[3]);
				EXPECT_EQ(V[2], P[3]);
				V.init(2, 2);
				EXPECT_EQ(V.freeMode(), 0u);
			} },
		{ "product in place on a view leaves the parent alone",
			[] {
				cStdMatrix P = mat(4, 3);
				cStdMatrix V = P.subsetPtr(1, 2);
				cStdMatrix B = mat(3, 5, 2);
				// The product replaces the view's rows with a new owned 2 x 5 result and leaves
				// the parent's values unchanged.
				V *= B;
				EXPECT_EQ(V.freeMode(), 0u);
				EXPECT_EQ(V.col(), 5u);
				EXPECT_EQ(P[1][2], fixtureValue(1, 1, 2));
			} },
		{ "re-adopting the own rows keeps them",
			[] {
				cStdMatrix A = mat(3, 2);
				A.init(3, 2, A.get());
				EXPECT_EQ(A[2][1], fixtureValue(1, 2, 1));
			} },
		{ "transposed copy of the own rows",
			[] {
				cStdMatrix A = mat(3, 2);
				// A transposed copy taken from the matrix's own rows: 3 x 2 becomes 2 x 3 and
				// entry (1, 2) is the old (2, 1).
				A.init(MATOPT_TRANSPOSE, 3, 2, 0.0, A.get());
				EXPECT_EQ(A.row(), 2u);
				EXPECT_EQ(A[1][2], fixtureValue(1, 2, 1));
			} },
		{ "borrowed row vector writes through",
			[] {
				cStdMatrix A = mat(3, 2);
				{
					// A negative index counts from the end, so -2 of three rows is row 1; the
					// borrowed vector writes through, while r2v below copies.
					cVector r = A.r2v_ptr(-2);
					EXPECT_TRUE(r.isBorrowed());
					r.get()[1] = 8.0;
				}
				EXPECT_EQ(A[1][1], 8.0);
				cVector c = A.r2v(1);
				c.get()[0] = 9.0;
				EXPECT_NE(A[1][0], 9.0);
			} },
		{ "heap results are released by the caller",
			[] {
				cStdMatrix A = mat(3, 3);
				// Each of these results is a new heap object that the caller releases, here
				// through unique_ptr.
				std::unique_ptr<cMatrix> a(A - 1.0), b(A + 1.0), c(A * 2.0), d(A.clone()),
					e(A.transposeNew());
				char mask[3] = { 1, 0, 1 };
				std::unique_ptr<cMatrix> f(A.subset(mask, 1)), g(A.inv());
				std::unique_ptr<cSymMatrix> h(A.MMt(vec(3)));
			} },
		{ "rem keeps the free mode and allows a new init",
			[] {
				cStdMatrix P = mat(3, 3);
				cStdMatrix V = P.subsetPtr(0, 1);
				// rem empties the view but keeps mode 1; a later init allocates new zeroed rows.
				V.rem();
				EXPECT_EQ(V.freeMode(), 1u);
				EXPECT_EQ(V.get(), nullptr);
				V.init(1, 4);
				EXPECT_EQ(V.sum(), 0.0);
			} },
		{ "divide into this matrix as the rest",
			[] {
				cStdMatrix A = mat(4, 2);
				unsigned idx[1] = { 2 };
				// With the rest written into A itself, S gets row 2 and A keeps rows 0, 1 and 3,
				// so A's new row 2 is the old row 3.
				cStdMatrix S = A.divide(idx, 1, &A);
				EXPECT_EQ(S[0][1], fixtureValue(1, 2, 1));
				ASSERT_EQ(A.row(), 3u);
				EXPECT_EQ(A[2][0], fixtureValue(1, 3, 0));
			} },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		c.run();
	}
}

TEST(StdMatrix, OwnershipErrorsHalt)
{
	// Moving from an empty matrix halts because the data pointer is null.
	EXPECT_EXIT(
		{
			cStdMatrix E;
			cStdMatrix M(std::move(E));
		},
		ExitedWithCode(1), "A pointer of data for \\[Matrix data\\] should exists, but NULL given");
	EXPECT_EXIT(
		{
			cStdMatrix M;
			M.init(MATOPT_TRANSPOSE, 2, 3, 0.0, nullptr);
		},
		ExitedWithCode(1), "\\[matrix to be transposed\\]");
	// d is allocated outside the death test, and the parent releases it afterwards.
	double** d = _sseMatrix(2, 2);
	EXPECT_EXIT(cStdMatrix(MATOPT_RANDOM, 2, 2, d), ExitedWithCode(1), "Invalid error code");
	deallocMatrix(d, 2, (void*)1);
}

/*
 * Construction and access
 */

TEST(StdMatrix, Construction)
{
	cStdMatrix Z(0, 0);
	EXPECT_EQ(Z.row(), 0u);
	EXPECT_EQ(Z.sum(), 0.0);
	// A 0 x 0 matrix sums to 0, and its mean is 0 / 0, a NaN.
	EXPECT_TRUE(std::isnan(Z.mean()));

	cStdMatrix F(2, 3, 2.5);
	EXPECT_EQ(F.sum(), 15.0);
	EXPECT_EQ(F.freeMode(), 0u);

	// Fixes the random sequence; the char 1 argument asks for a random fill of whole numbers in
	// -500..499.
	srand(11);
	cStdMatrix R(3, 2, (char)1);
	bool B_nonZero = false;
	for (size_t i = 0; i < 3; i++)
		for (size_t j = 0; j < 2; j++) {
			double x = R[i][j];
			EXPECT_EQ(x, std::floor(x));
			EXPECT_GE(x, -500.0);
			EXPECT_LE(x, 499.0);
			B_nonZero |= x != 0.0;
		}
	// Guards against a fill that left every entry zero.
	EXPECT_TRUE(B_nonZero);

	// Transposed copy: data untouched and still owned by the caller.
	cStdMatrix S = mat(2, 3);
	// Built from S's rows with the transpose option, so a 2 x 3 source gives a 3 x 2 result.
	cStdMatrix T(MATOPT_TRANSPOSE, 2, 3, S.get());
	ASSERT_EQ(T.row(), 3u);
	ASSERT_EQ(T.col(), 2u);
	EXPECT_ALL_NEAR(full(T), tr(full(S)), 0.0);
	EXPECT_EQ(S[0][2], fixtureValue(1, 0, 2));

	// Constant fill through the options.
	cStdMatrix C;
	// Fills 1 x 3 with -1, so the sum is -3.
	C.init(MATOPT_FILL, 1, 3, -1.0, nullptr);
	EXPECT_EQ(C.sum(), -3.0);
}

TEST(StdMatrix, RowAndElementAccess)
{
	cStdMatrix A = mat(3, 4);
	// Index -1 is the last row.
	cVector last = A.r2v(-1);
	ASSERT_EQ(last.size(), 4u);
	EXPECT_EQ(last.get()[3], A[2][3]);
	EXPECT_EQ(A.r2v_ptr(0).get(), A[0]);

	// The order matters: setCol overwrites the 7 at (1, 2) with -2, and addCol then lifts (1, 0)
	// from 7 to 7.5.
	A.setRow(1, 7.0);
	A.setCol(2, -2.0);
	A.addCol(0, 0.5);
	EXPECT_EQ(A[1][1], 7.0);
	EXPECT_EQ(A[1][2], -2.0);
	EXPECT_EQ(A[1][0], 7.5);
	EXPECT_EQ(A[0][2], -2.0);
	EXPECT_EQ(A[2][0], fixtureValue(1, 2, 0) + 0.5);

	cStdMatrix M = mat(2, 3, { 4, 1, 9, 1, 9, 0 });
	unsigned r = 9, c = 9;
	// getMin writes the position of the minimum; in {4, 1, 9; 1, 9, 0} it is 0 at (1, 2).
	EXPECT_EQ(M.getMin(&r, &c), 0.0);
	EXPECT_EQ(r, 1u);
	EXPECT_EQ(c, 2u);
	EXPECT_EQ(M.getMax(&r, &c), 9.0);
	EXPECT_EQ(r, 0u);  // the first of the ties
	EXPECT_EQ(c, 2u);
	EXPECT_EQ(M.getMin(), 0.0);

	// With three rows the valid indices are -3..2, so 3 and -4 halt.
	EXPECT_EXIT(A.r2v(3), ExitedWithCode(1), "Too large/small row index\\[3\\] requested");
	EXPECT_EXIT(A.r2v(-4), ExitedWithCode(1), "Too large/small row index\\[-4\\] requested");
	EXPECT_EXIT(A.r2v_ptr(5), ExitedWithCode(1), "Too large/small row index\\[5\\] requested");
	EXPECT_EXIT(A[3], ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(A.subsetPtr(2, 1), ExitedWithCode(1), "Invalid range requested");
	EXPECT_EXIT(A.subsetPtr(0, 3), ExitedWithCode(1), "Invalid range requested");
	std::vector<int> neg = { 0, -1 };
	EXPECT_EXIT(A.subsetPtr(neg), ExitedWithCode(1), "Invalid range requested");
	// The messages report 1-based indices, so row 3 is reported as [4].
	EXPECT_EXIT(A.setRow(3, 0), ExitedWithCode(1), "Row index\\[4\\] larger than its size\\[3\\] called");
	EXPECT_EXIT(A.setCol(4, 0), ExitedWithCode(1), "Column index\\[5\\] larger than its size\\[4\\] called");
	EXPECT_EXIT(A.addCol(4, 0), ExitedWithCode(1), "Column index\\[5\\] larger than its size\\[4\\] called");
	EXPECT_EXIT(A.getR("x"), ExitedWithCode(1), "USE_R is required");
}

/*
 * The common interface
 */

TEST(StdMatrix, SumsTraceDiagonalAndScalarOperators)
{
	cStdMatrix A = mat(3, 5);
	Full f = full(A);
	double total = 0;
	std::vector<double> rs(3, 0.0), cs(5, 0.0);
	for (size_t i = 0; i < 3; i++)
		for (size_t j = 0; j < 5; j++) {
			rs[i] += f[i][j];
			cs[j] += f[i][j];
			total += f[i][j];
		}
	// The order of summation may differ from these loops, hence a tolerance and not exact
	// equality.
	EXPECT_NEAR(A.sum(), total, tol(total));
	EXPECT_NEAR(A.mean(), total / 15, tol(total));

	double t = 0;
	EXPECT_ALL_NEAR(A.sumR(&t), rs);
	EXPECT_NEAR(t, total, tol(total));
	std::vector<double> cs2 = cs;
	for (double& x : cs2)
		x *= 2;
	EXPECT_ALL_NEAR(A.sumC(&t, 2.0), cs2);
	// For the dense matrix the reported total is scaled as well, giving 2 * total.
	EXPECT_NEAR(t, 2 * total, tol(total));

	std::unique_ptr<cMatrix> m(A - 1.5), p(A + 1.5), s(A * -2.0);
	for (size_t i = 0; i < 3; i++)
		for (size_t j = 0; j < 5; j++) {
			// One operation per element, so the results are exact.
			EXPECT_EQ(m->get()[i][j], f[i][j] - 1.5);
			EXPECT_EQ(p->get()[i][j], f[i][j] + 1.5);
			EXPECT_EQ(s->get()[i][j], f[i][j] * -2.0);
		}

	cStdMatrix N = mat(2, 3, { 1, 2, 3, 4, 5, 6 });
	// On a 2 x 3 matrix only min(2, 3) = 2 diagonal entries change: 1 becomes 11 and 5 becomes 15.
	N.addDiag(10);
	EXPECT_ALL_NEAR(full(N), { { 11, 2, 3 }, { 4, 15, 6 } }, 0.0);

	cStdMatrix Q = mat(3, 3);
	EXPECT_NEAR(Q.tr(), Q[0][0] + Q[1][1] + Q[2][2], 1e-12);
	EXPECT_ALL_NEAR(Q.diag(), diagOf(full(Q)));

	std::unique_ptr<cMatrix> c(Q.clone());
	// Changing Q after cloning leaves the clone's value unchanged.
	Q[0][0] = 100;
	EXPECT_EQ(c->get()[0][0], fixtureValue(1, 0, 0));
	EXPECT_FALSE(Q.sym());

	cVector v = vec(5);
	EXPECT_ALL_NEAR(A * v, col0(mul(f, column(v))));
	EXPECT_EXIT(A * vec(3), ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(A.tr(), ExitedWithCode(1), "Cannot get trace of non-square matrix");
	EXPECT_EXIT(A.diag(), ExitedWithCode(1), "Cannot get trace of non-square matrix");
	EXPECT_EXIT(A.sqrt(), ExitedWithCode(1), "Unsupported feature \\[Square root of normal matrix\\]");
	EXPECT_EXIT(A.eigen(), ExitedWithCode(1), "Non-square matrix eigen\\(\\) called");
	EXPECT_EXIT(Q.eigen(A), ExitedWithCode(1), "Eigendecomposition failed");
	EXPECT_EXIT(A.setR("x"), ExitedWithCode(1), "USE_R is required");
}

TEST(StdMatrix, SubsetByMask)
{
	cStdMatrix A = mat(3, 3);
	char mask[3] = { 1, 0, 2 };
	struct Row {
		unsigned mode;
		std::vector<unsigned> keep;
	};
	// Each row lists the indices expected for a mode with mask {1, 0, 2}, including a mode that no
	// entry equals.
	for (const Row& r : { Row{ 1, { 0, 2 } }, Row{ 0, { 1 } }, Row{ 5, { 1 } } }) {
		std::unique_ptr<cMatrix> s(A.subset(mask, r.mode));
		ASSERT_EQ(s->row(), r.keep.size());
		for (size_t a = 0; a < r.keep.size(); a++)
			for (size_t b = 0; b < r.keep.size(); b++)
				EXPECT_EQ(s->get()[a][b], A[r.keep[a]][r.keep[b]]);
	}
	cStdMatrix B = mat(2, 3);
	EXPECT_EXIT(B.subset(mask, 1), ExitedWithCode(1), "Incorrect dimension");
}

TEST(StdMatrix, InverseWithPivotingAndPseudoInverseFallback)
{
	for (unsigned n : { 1u, 4u, 5u }) {
		cStdMatrix A = mat(n, n, 13);
		std::unique_ptr<cMatrix> I(A.inv());
		ASSERT_EQ(I->row(), n);
		// The inverse is compared with the Gauss-Jordan reference, with 1e3 times the base
		// tolerance.
		EXPECT_ALL_NEAR(full(*static_cast<cStdMatrix*>(I.get())), inverse(full(A)), 1e3);
	}
	// A zero first pivot needs a row exchange.
	cStdMatrix P = mat(2, 2, { 0, 1, 1, 0 });
	std::unique_ptr<cMatrix> Pi(P.inv());
	EXPECT_ALL_NEAR(full(*static_cast<cStdMatrix*>(Pi.get())), { { 0, 1 }, { 1, 0 } });

	// Singular, not symmetric: the pseudo-inverse A'/|A|^2 of the rank-one
	// matrix [1; 3][1 2], never a zero matrix.
	cStdMatrix S = mat(2, 2, { 1, 2, 3, 6 });
	std::unique_ptr<cMatrix> Si(S.inv());
	ASSERT_EQ(Si->row(), 2u);
	// The squared norm |A|^2 is 1 + 4 + 9 + 36 = 50, so each entry of the pseudo-inverse is that
	// of A' divided by 50.
	EXPECT_ALL_NEAR(full(*static_cast<cStdMatrix*>(Si.get())), { { 1 / 50., 3 / 50. }, { 2 / 50., 6 / 50. } }, 1e3);

	cStdMatrix R = mat(2, 3);
	EXPECT_EXIT(R.inv(), ExitedWithCode(1), "Incorrect dimension");
}

TEST(StdMatrix, InverseWhoseDecompositionFailsKeepsItsShape)
{
	// Singular (zero first column) and NaN: the pseudo-inverse's decomposition
	// fails too. The result used to be 0 x 0, which callers indexing it n x n
	// read past; it is now n x n zeros, with a warning.
	const double NaN = std::numeric_limits<double>::quiet_NaN();
	for (unsigned n : { 2u, 3u }) {
		SCOPED_TRACE(n);
		cStdMatrix A(n, n, (char)0);
		// Column 0 stays zero, the diagonal is 1 and the other cells are NaN; for n = 2 this is
		// {0, NaN; 0, 1}.
		for (unsigned i = 0; i < n; i++)
			for (unsigned j = 1; j < n; j++)
				A.get()[i][j] = i == j ? 1.0 : NaN;
		// Captures stderr so that the two warnings can be checked.
		testing::internal::CaptureStderr();
		std::unique_ptr<cMatrix> I(A.inv());
		std::string S_err = testing::internal::GetCapturedStderr();
		ASSERT_EQ(I->row(), n);
		ASSERT_EQ(I->col(), n);
		for (unsigned i = 0; i < n; i++)
			for (unsigned j = 0; j < n; j++)
				EXPECT_EQ(I->get()[i][j], 0.0);
		EXPECT_THAT(S_err, testing::HasSubstr("This matrix is singular"));
		EXPECT_THAT(S_err, testing::HasSubstr("matrix failed, a zero matrix is returned"));
	}
}

TEST(StdMatrix, FileSlotsWriteTheMatrix)
{
	testutil::TempDir dir;
	testutil::OutPrefix out(dir.file("t"));
	cStdMatrix A = mat(2, 2, { 1, 2.5, -3, 4 });
	std::vector<std::string> hdr = { "a", "b" }, rows = { "r1", "r2" };
	A.file("plain");
	A.file("hdr", &hdr, 0);
	// With both headers and 2 as the last argument, the expected text shows row labels and numbers
	// with two decimals in exponent form.
	A.file("named", &hdr, &rows, 2);
	EXPECT_EQ(testutil::readFile(dir.file("t.plain")), "1\t2.5\t\n-3\t4\t\n");
	EXPECT_EQ(testutil::readFile(dir.file("t.hdr")), "a\tb\t\n1\t2.5\t\n-3\t4\t\n");
	EXPECT_EQ(testutil::readFile(dir.file("t.named")),
		"a\tb\t\nr1\t1.00e+00\t2.50e+00\t\nr2\t-3.00e+00\t4.00e+00\t\n");
}

/*
 * Products
 */

TEST(StdMatrix, DenseProductsMatchNaiveLoops)
{
	struct Shape {
		unsigned r, k, c;
	};
	// Includes 1 x 1 x 1, and odd and even sizes in every position.
	for (Shape s : { Shape{ 1, 1, 1 }, Shape{ 3, 5, 2 }, Shape{ 4, 4, 7 }, Shape{ 6, 3, 5 } }) {
		SCOPED_TRACE(testing::Message() << s.r << "x" << s.k << "x" << s.c);
		// The shapes fit each product: A is r x k, B k x c, C c x k for A C', D r x c for A' D,
		// and W c x r for A B W.
		cStdMatrix A = mat(s.r, s.k, 1), B = mat(s.k, s.c, 2), C = mat(s.c, s.k, 3), D = mat(s.r, s.c, 4);
		cStdMatrix E = mat(s.r, s.k, 5), W = mat(s.c, s.r, 6);
		Full a = full(A), b = full(B), c = full(C), d = full(D), e = full(E), w = full(W);

		EXPECT_ALL_NEAR(full(A * B), mul(a, b));
		EXPECT_ALL_NEAR(full(A.Mt(C)), mul(a, tr(c)));
		EXPECT_ALL_NEAR(full(A.tM(D)), mul(tr(a), d));
		EXPECT_ALL_NEAR(full(A - E), add(a, e, -1));
		EXPECT_ALL_NEAR(full(A.transpose()), tr(a), 0.0);
		std::unique_ptr<cStdMatrix> T(A.transposeNew());
		EXPECT_ALL_NEAR(full(*T), tr(a), 0.0);
		EXPECT_ALL_NEAR(full(A.MMt(B, W)), mul(mul(a, b), w));

		cStdMatrix X = mat(s.r, s.k, 1);
		X *= B;
		EXPECT_ALL_NEAR(full(X), mul(a, b));
		// Assigning a temporary replaces X with a fresh copy of A.
		X = mat(s.r, s.k, 1);
		X += E;
		EXPECT_ALL_NEAR(full(X), add(a, e));
		// Subtracting E twice from A + E leaves A - E.
		X -= E;
		X -= E;
		EXPECT_ALL_NEAR(full(X), add(a, e, -1));

		// Symmetric results: the stored lower triangle read as the full matrix.
		EXPECT_ALL_NEAR(full(A.Mt()), mul(a, tr(a)));
		// As the references show, tM(0.0) gives A'A unscaled and tM(2.0) gives 2 A'A.
		EXPECT_ALL_NEAR(full(A.tM(0.0)), mul(tr(a), a));
		Full ata2 = mul(tr(a), a);
		for (auto& row : ata2)
			for (double& x : row)
				x *= 2;
		EXPECT_ALL_NEAR(full(A.tM(2.0)), ata2);
		// A B A' for a symmetric B: the lower triangle is computed.
		cStdMatrix Ak = symDense(s.k, 8);
		EXPECT_ALL_NEAR(full(A.MMt(Ak)), mul(mul(a, full(Ak)), tr(a)), 10);
	}

	// A B' and A B known to be symmetric.
	cStdMatrix A = mat(4, 3, 1);
	cStdMatrix AS;
	AS = A;  // a view on A's rows
	// Mts is given a view of A's own rows as its second argument.
	EXPECT_ALL_NEAR(full(A.Mts(AS)), mul(full(A), tr(full(A))));
	cStdMatrix At = A.transpose();
	EXPECT_ALL_NEAR(full(A.Ms(At)), mul(full(A), full(At)));

	cStdMatrix K1 = mat(2, 3, 1), K2 = mat(3, 2, 2);
	// Entry (3i + k, 2j + l) of the 6 x 6 Kronecker product is K1[i][j] * K2[k][l].
	Full kr = full(K1.krnk(K2));
	ASSERT_EQ(kr.size(), 6u);
	for (size_t i = 0; i < 2; i++)
		for (size_t j = 0; j < 3; j++)
			for (size_t k = 0; k < 3; k++)
				for (size_t l = 0; l < 2; l++)
					EXPECT_EQ(kr[i * 3 + k][j * 2 + l], K1[i][j] * K2[k][l]);

	cStdMatrix Bm = mat(2, 3, 2), Wm = mat(2, 3, 3);
	// sMdM computes (K1 - Bm) / Wm element by element.
	Full q = full(K1.sMdM(Bm, Wm));
	for (size_t i = 0; i < 2; i++)
		for (size_t j = 0; j < 3; j++)
			EXPECT_NEAR(q[i][j], (K1[i][j] - Bm[i][j]) / Wm[i][j], tol(q[i][j]));

	cStdMatrix N = mat(2, 2, { 1, 2, 3, 4 });
	// subI gives I - N: {1 - 1, -2; -3, 1 - 4} = {0, -2; -3, -3}.
	EXPECT_ALL_NEAR(full(N.subI()), { { 0, -2 }, { -3, -3 } }, 0.0);
	N.subIself();
	EXPECT_ALL_NEAR(full(N), { { 0, -2 }, { -3, -3 } }, 0.0);

	cStdMatrix Y = mat(3, 3);
	// 1.25 and 0.25 are exact in binary and the reference applies the same steps in the same
	// order, so equality is exact.
	Y += 1.25;
	Y -= 0.25;
	Y *= 2.0;
	for (size_t i = 0; i < 3; i++)
		for (size_t j = 0; j < 3; j++)
			EXPECT_EQ(Y[i][j], (fixtureValue(1, i, j) + 1.25 - 0.25) * 2.0);
}

TEST(StdMatrix, ProductsWithSymmetricMatrices)
{
	// Orders 1, 4 and 5 of the symmetric matrix cover the trivial, even and odd cases.
	for (unsigned n : { 1u, 4u, 5u }) {
		SCOPED_TRACE(n);
		cStdMatrix A = mat(3, n, 1), G = mat(3, n, 2), B = mat(4, n, 3);
		cSymMatrix S = sym(n), S3 = sym(3, 4);
		Full a = full(A), g = full(G), s = full(S), s3 = full(S3), b = full(B);

		EXPECT_ALL_NEAR(full(A * S), mul(a, s));
		EXPECT_ALL_NEAR(full(G.tM(S3)), mul(tr(g), s3));
		EXPECT_ALL_NEAR(full(A.MMt(S)), mul(mul(a, s), tr(a)), 10);
		EXPECT_ALL_NEAR(full(A.MMt(S, B)), mul(mul(a, s), tr(b)), 10);
		cVector v = vec(n);
		EXPECT_ALL_NEAR(A.MV(S, v), col0(mul(mul(a, s), column(v))), 10);
		// diag with S3 returns the diagonal of G' S3 G.
		EXPECT_ALL_NEAR(G.diag(S3), diagOf(mul(mul(tr(g), s3), g)), 10);

		Full ass = mul(mul(a, s), tr(a));
		double t = 0;
		for (size_t i = 0; i < 3; i++)
			t += ass[i][i];
		// trMSMt is the trace of A S A'; trMtSM below is the trace of G' S3 G.
		EXPECT_NEAR(A.trMSMt(S), t, 10 * tol(t));
		Full gsg = mul(mul(tr(g), s3), g);
		double t2 = 0;
		for (size_t i = 0; i < n; i++)
			t2 += gsg[i][i];
		EXPECT_NEAR(G.trMtSM(S3), t2, 10 * tol(t2));

		cStdMatrix X = mat(3, n, 1);
		X *= S;
		EXPECT_ALL_NEAR(full(X), mul(a, s));
		cStdMatrix Q = mat(n, n, 6);
		Full qf = full(Q);
		Q += S;
		EXPECT_ALL_NEAR(full(Q), add(qf, s));
		Q -= S;
		Q -= S;
		EXPECT_ALL_NEAR(full(Q), add(qf, s, -1));
	}
	cStdMatrix A = mat(3, 4);
	cSymMatrix S3 = sym(3);
	EXPECT_EXIT(A * S3, ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(A *= S3, ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(A += S3, ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(A.tM(sym(4)), ExitedWithCode(1), "Incorrect dimension");
	// The message states both sizes, the 4 columns and the order 3.
	EXPECT_EXIT(A.MMt(S3), ExitedWithCode(1),
		"Column size of first matrix \\[4\\] is not match with dimension of second symmetric matrix \\[3\\]");
	EXPECT_EXIT(A.MV(sym(4), vec(3)), ExitedWithCode(1), "Incorrect dimension");
}

TEST(StdMatrix, ProductsWithDiagonalMatrices)
{
	cStdMatrix A = mat(3, 5, 1), B = mat(4, 5, 2), G = mat(3, 2, 3);
	cDiagMatrix D = dmat(5), D3 = dmat(3, 4);
	Full a = full(A), b = full(B), d = full(D), g = full(G), d3 = full(D3);

	EXPECT_ALL_NEAR(full(A * D), mul(a, d));
	EXPECT_ALL_NEAR(full(G.tM(D3)), mul(tr(g), d3));
	EXPECT_ALL_NEAR(full(A.MMt(D, B)), mul(mul(a, d), tr(b)));
	EXPECT_ALL_NEAR(full(A.MMt(D)), mul(mul(a, d), tr(a)));
	cVector v = vec(5);
	EXPECT_ALL_NEAR(A.MV(D, v), col0(mul(mul(a, d), column(v))));
	EXPECT_ALL_NEAR(A.diag(D), diagOf(mul(mul(a, d), tr(a))));
	// Given a vector, MMt treats it as a diagonal matrix: A diag(v) A'.
	std::unique_ptr<cSymMatrix> H(A.MMt(v));
	EXPECT_ALL_NEAR(full(*H), mul(mul(a, full(cDiagMatrix(v))), tr(a)));

	cStdMatrix Q = mat(5, 5, 6);
	Full q = full(Q);
	Q += D;
	// Adding a diagonal changes each diagonal entry by a single addition, so equality is exact.
	EXPECT_ALL_NEAR(full(Q), add(q, d), 0.0);
	Q -= D;
	Q -= D;
	EXPECT_ALL_NEAR(full(Q), add(q, d, -1));
	Q = mat(5, 5, 6);
	Q *= D;
	EXPECT_ALL_NEAR(full(Q), mul(q, d));

	cStdMatrix R = mat(2, 3);
	cDiagMatrix D3b = dmat(3);
	EXPECT_EXIT(R *= D3b, ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(R += D3b, ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(R * D, ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(A.MMt(vec(4)), ExitedWithCode(1), "Incorrect dimension");
	// The second matrix has 4 columns where 5 are needed.
	EXPECT_EXIT(A.MMt(D, mat(2, 4)), ExitedWithCode(1),
		"Invalid dimension match, source wants \\[5\\] but target have \\[4\\]");
}

TEST(StdMatrix, ProductsWithBlockDiagonalMatrices)
{
	// Three 2 x 2 blocks make a 6 x 6 matrix.
	cBlkMatrix B = blk(2, 3);
	Full bf = full(B);
	cStdMatrix A = mat(6, 6, 1), N = mat(4, 6, 2);
	Full a = full(A), n = full(N);

	EXPECT_ALL_NEAR(full(A * B), mul(a, bf));
	cBlkMatrix Bs6 = blk(2, 3, 1);
	EXPECT_ALL_NEAR(full(N.MMt(Bs6)), mul(mul(n, full(Bs6)), tr(n)), 10);
	cStdMatrix X = mat(6, 6, 1);
	X *= B;
	EXPECT_ALL_NEAR(full(X), mul(a, bf));
	X = mat(6, 6, 1);
	X += B;
	EXPECT_ALL_NEAR(full(X), add(a, bf));
	X -= B;
	X -= B;
	EXPECT_ALL_NEAR(full(X), add(a, bf, -1));

	// One column per block: each stands for a whole block of equal columns.
	cStdMatrix G = mat(2, 2, { 1, 2, 2, 1 });
	// The block {1, 2; 2, 1} is symmetric, and C has one column for each of the three blocks.
	cBlkMatrix Bs(G.get(), 2, 3, 1);
	cStdMatrix C = mat(4, 3, 3);
	Full cc = full(C), ref = mul(cc, tr(cc));
	for (auto& row : ref)
		for (double& x : row)
			x *= 6;
	// Each column of C stands for a whole block, so the result is the sum over blocks of c c'
	// times the block's entry sum 1 + 2 + 2 + 1 = 6, that is 6 C C'.
	EXPECT_ALL_NEAR(full(C.MMt(Bs)), ref);

	cStdMatrix R = mat(2, 4);
	cBlkMatrix B4 = blk(2, 2);
	EXPECT_EXIT(R * B4, ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(R *= B4, ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(R += B4, ExitedWithCode(1), "Incorrect dimension");
}

TEST(StdMatrix, SparseMatrices)
{
	// Empty rows at the start, in the middle and at the end.
	cStdMatrix A = mat(5, 4, { 0, 0, 0, 0, 1.5, 0, 0, -2, 0, 0, 0, 0, 0, 3, 4, 0, 0, 0, 0, 0 });
	cSpsMatrix P(A);
	cStdMatrix D(P);
	EXPECT_EQ(D.freeMode(), 0u);
	EXPECT_ALL_NEAR(full(D), full(A), 0.0);
	// An all-zero matrix, in which every row is empty.
	cSpsMatrix Z(cStdMatrix(2, 3));
	EXPECT_ALL_NEAR(full(cStdMatrix(Z)), full(cStdMatrix(2, 3)), 0.0);

	cStdMatrix B = mat(3, 5, 1);
	cSymMatrix S = sym(5);
	// B S times the dense form of P: (3 x 5)(5 x 5)(5 x 4).
	EXPECT_ALL_NEAR(full(B.MMt(S, P)), mul(mul(full(B), full(S)), full(A)), 10);
	EXPECT_EXIT(B.MMt(sym(4), P), ExitedWithCode(1), "Incorrect dimension");
	cSpsMatrix P4(mat(4, 4));
	EXPECT_EXIT(B.MMt(S, P4), ExitedWithCode(1), "Incorrect dimension");
}

TEST(StdMatrix, MMtDispatchesOnTheKindTag)
{
	cStdMatrix A = mat(3, 4);
	Full a = full(A);
	cStdMatrix B = symDense(4, 2);
	cSymMatrix S = sym(4);
	cBlkMatrix K = blk(2, 2, 1);
	cIdtMatrix I(4);
	cDiagMatrix D = dmat(4);
	struct Row {
		cMatrix* m;
		Full ref;
	};
	// Each row passes the matrix through a base reference; the identity's product reduces to A A'.
	for (const Row& r : { Row{ &B, mul(mul(a, full(B)), tr(a)) }, Row{ &S, mul(mul(a, full(S)), tr(a)) },
			 Row{ &K, mul(mul(a, full(K)), tr(a)) }, Row{ &I, mul(a, tr(a)) } })
		EXPECT_ALL_NEAR(full(A.MMt(*r.m)), r.ref, 10);
	// Diagonal, zero and all-ones matrices cannot be passed as a plain matrix.
	cZroMatrix Z(4);
	cOneMatrix O(4, 4);
	// Diagonal, zero and all-ones matrices halt with a matrix type error.
	for (cMatrix* m : std::vector<cMatrix*>{ &D, &Z, &O })
		EXPECT_EXIT(A.MMt(*m), ExitedWithCode(1), "Incorrect matrix type");
	cStdMatrix Ns = mat(4, 3);
	EXPECT_EXIT(A.MMt(Ns), ExitedWithCode(1), "Incorrect dimension");
}

TEST(StdMatrix, VectorProducts)
{
	cStdMatrix A = mat(5, 3, 1), B = mat(3, 4, 2);
	Full a = full(A);
	cVector v = vec(5), w = vec(4, 6);
	// tV gives A'v; the pointer-and-length form below must give the same values.
	EXPECT_ALL_NEAR(A.tV(v), col0(mul(tr(a), column(v))));
	EXPECT_ALL_NEAR(A.tV(v.get(), 5), col0(mul(tr(a), column(v))));
	// MV(B, w) gives A B w.
	EXPECT_ALL_NEAR(A.MV(B, w), col0(mul(mul(a, full(B)), column(w))));
	EXPECT_EXIT(A.tV(vec(3)), ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(A.tV(v.get(), 4), ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(A.MV(B, vec(3)), ExitedWithCode(1), "Incorrect dimension");
}

TEST(StdMatrix, LeastSquaresAndProjection)
{
	// Least squares of A x ~ b for a 5 x 2 A, against the 2 x 2 normal
	// equations solved by hand.
	cStdMatrix A = mat(5, 2, { 1, 0, 1, 1, 1, 2, 1, 3, 1, 4 });
	cVector b = vec({ 1.1, 2.9, 5.2, 6.8, 9.1 });
	// Mode 1 solves A x ~ b in the least-squares sense.
	cVector x = A.mldivide(b, 1);
	// Line fit: slope = Sxy/Sxx, intercept = mean(y) - slope mean(x).
	double my = (1.1 + 2.9 + 5.2 + 6.8 + 9.1) / 5, sxy = 0;
	const double xs[5] = { 0, 1, 2, 3, 4 }, ys[5] = { 1.1, 2.9, 5.2, 6.8, 9.1 };
	for (int i = 0; i < 5; i++)
		sxy += (xs[i] - 2) * (ys[i] - my);
	// The x values 0..4 have mean 2 and Sxx = 4 + 1 + 0 + 1 + 4 = 10; the mean of y is 25.1 / 5 =
	// 5.02.
	double slope = sxy / 10.0;
	EXPECT_ALL_NEAR(x, { my - slope * 2, slope }, 10);

	// Several right-hand sides, and the transposed system A' x ~ c.
	cStdMatrix Bm = mat(5, 3, 4);
	Full a = full(A);
	// The normal-equation solution (A'A)^-1 A' B, one column for each right-hand side.
	Full ref = mul(inverse(mul(tr(a), a)), mul(tr(a), full(Bm)));
	EXPECT_ALL_NEAR(full(A.mldivide(Bm, 1)), ref, 100);
	cStdMatrix At = A.transpose();  // 2 x 5
	cVector c = vec(5, 8);
	Full at = full(At);
	// With mode 0 the reference is (M M')^-1 M c for M = At.
	EXPECT_ALL_NEAR(At.mldivide(c, 0), col0(mul(inverse(mul(at, tr(at))), mul(at, column(c)))), 100);
	cStdMatrix Cm = mat(5, 2, 9);
	EXPECT_ALL_NEAR(full(At.mldivide(Cm, 0)), mul(inverse(mul(at, tr(at))), mul(at, full(Cm))), 100);

	EXPECT_EXIT(A.mldivide(vec(2), 1), ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(A.mldivide(vec(5), 0), ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(A.mldivide(mat(2, 2), 1), ExitedWithCode(1), "Incorrect dimension");

	// Projection onto the null space of the rows of a 2 x 5 matrix.
	cStdMatrix P = mat(2, 5, 3);
	Full p = full(P);
	// The reference projection I - P'(P P')^-1 P onto the null space of P's rows.
	Full ref2 = add(identity(5), mul(mul(tr(p), inverse(mul(p, tr(p)))), p), -1);
	Full pr = full(P.proj());
	EXPECT_ALL_NEAR(pr, ref2, 1e3);
	// P times the projection must vanish in every entry.
	Full zero = mul(p, pr);
	for (auto& row : zero)
		for (double z : row)
			EXPECT_NEAR(z, 0.0, 1e-9);
}

TEST(StdMatrix, FrobeniusMeasures)
{
	cStdMatrix A = mat(3, 5, 1), B = mat(3, 5, 2);
	double s = 0, d = 0;
	for (size_t i = 0; i < 3; i++)
		for (size_t j = 0; j < 5; j++) {
			s += A[i][j] * A[i][j];
			d += (A[i][j] - B[i][j]) * (A[i][j] - B[i][j]);
		}
	// normF with no argument is the sum of squares, with no square root taken.
	EXPECT_NEAR(A.normF(), s, tol(s));
	EXPECT_NEAR(A.normF(B), d, tol(d));
	EXPECT_EXIT(A.normF(mat(5, 3)), ExitedWithCode(1), "Dimension mismatch \\[3\\*5\\] and \\[5\\*3\\]");
}

// Result sizes are computed in 64 bits: one past the 32-bit counts stops the
// run instead of wrapping into a small matrix.
TEST(StdMatrix, ResultSizesDoNotWrap)
{
	// A Kronecker product of these has 65536 * 65537 rows, more than a 32-bit count can hold, so
	// the run halts.
	cStdMatrix A(65536, 1), B(65537, 1);
	EXPECT_EXIT(A.krnk(B), ExitedWithCode(1), "Failed to allocate");
	cStdMatrix C(2, 1);
	// 2 rows repeated 2^31 times gives 2^32 rows.
	EXPECT_EXIT(C.rRepeat(0x80000000u), ExitedWithCode(1), "Failed to allocate");
}

/*
 * Statistics, transforms and reshaping
 */

TEST(StdMatrix, RowAndColumnStatistics)
{
	cStdMatrix A = mat(4, 5);
	Full a = full(A);
	std::vector<double> mr, mc(5, 0.0), ss, rv;
	double sq = 0;
	cVector v = vec(5);
	for (size_t i = 0; i < 4; i++) {
		double s = 0, q = 0, p = 0;
		for (size_t j = 0; j < 5; j++) {
			s += a[i][j];
			q += a[i][j] * a[i][j];
			p += a[i][j] * v.get()[j];
			// Each column mean is built up as the sum of entry / 4 over the four rows.
			mc[j] += a[i][j] / 4;
		}
		mr.push_back(s / 5);
		ss.push_back(q);
		rv.push_back(p);
		sq += q;
	}
	EXPECT_ALL_NEAR(A.meanR(), mr);
	EXPECT_ALL_NEAR(A.meanC(), mc);
	EXPECT_ALL_NEAR(A.rSS(), ss);
	// diag2 gives the row sums of squares, the diagonal of A A'; tr2 below gives their total.
	EXPECT_ALL_NEAR(A.diag2(), ss);
	EXPECT_ALL_NEAR(A.sumRV(v), rv);
	EXPECT_NEAR(A.ssum(), sq, tol(sq));
	EXPECT_NEAR(A.tr2(), sq, tol(sq));

	// Absolute column sums on non-negative data, total and scale.
	cStdMatrix P = mat(3, 2, { 1, 2, 3, 4, 5, 6 });
	double total = 0;
	// The column sums 9 and 12 halved are 4.5 and 6; the total 10.5 is the scaled sum of all
	// entries.
	EXPECT_ALL_NEAR(P.asumC(&total, 0.5), { 4.5, 6 });
	EXPECT_EQ(total, 10.5);

	// Row covariances leave out the pairs with a -9.
	cStdMatrix M = mat(2, 4, { 1, 2, -9, 4, 2, 4, 6, -9 });
	Full c = full(M.covR());
	// Only columns 0 and 1 are complete in both rows: the pairs (1, 2) and (2, 4) give ((-0.5)(-1)
	// + (0.5)(1)) / 1 = 1.
	EXPECT_NEAR(c[1][0], 1.0, 1e-12);
	EXPECT_NEAR(c[0][1], 1.0, 1e-12);
	EXPECT_NEAR(c[0][0], 7.0 / 3.0, 1e-12);  // 1, 2, 4
	EXPECT_NEAR(c[1][1], 4.0, 1e-12);        // 2, 4, 6
}

TEST(StdMatrix, ElementAndRowTransforms)
{
	cStdMatrix A = mat(3, 5);
	Full a = full(A);
	cVector r = vec(3), c = vec(5, 6);

	struct Row {
		const char* name;
		cStdMatrix got;
		std::function<double(size_t, size_t)> ref;
	};
	// Each row pairs a transform's result with a formula for its element (i, j).
	Row rows[] = {
		{ "log1exp", A.log1exp(), [&](size_t i, size_t j) { return std::log(1 + std::exp(a[i][j])); } },
		{ "rDiv", A.rDiv(r), [&](size_t i, size_t j) { return a[i][j] / r.get()[i]; } },
		{ "subR", A.subR(r), [&](size_t i, size_t j) { return a[i][j] - r.get()[i]; } },
		{ "prodC", A.prodC(r), [&](size_t i, size_t j) { return a[i][j] * r.get()[i]; } },
		{ "prodR", A.prodR(c), [&](size_t i, size_t j) { return a[i][j] * c.get()[j]; } },
		{ "acDiv", A.acDiv(c), [&](size_t i, size_t j) { return std::fabs(a[i][j]) / c.get()[j]; } },
	};
	for (Row& row : rows) {
		SCOPED_TRACE(row.name);
		ASSERT_EQ(row.got.row(), 3u);
		ASSERT_EQ(row.got.col(), 5u);
		for (size_t i = 0; i < 3; i++)
			for (size_t j = 0; j < 5; j++)
				EXPECT_NEAR(row.got[i][j], row.ref(i, j), 1e-12 * (1 + std::fabs(row.ref(i, j))));
	}
	cStdMatrix Q = mat(2, 3, { 4, 9, 2.25, 0, 1, 16 });
	EXPECT_ALL_NEAR(full(Q.isqrt()), { { 2, 3, 1.5 }, { 0, 1, 4 } }, 0.0);

	for (double x : { 1.0, 2.0 }) {
		cStdMatrix N = mat(3, 5);
		// After normalize(x) each row has mean 0 and a sample standard deviation (dividing by n -
		// 1) equal to x.
		N.normalize(x);
		for (size_t i = 0; i < 3; i++) {
			double m = 0, s = 0;
			for (size_t j = 0; j < 5; j++)
				m += N[i][j] / 5;
			for (size_t j = 0; j < 5; j++)
				s += (N[i][j] - m) * (N[i][j] - m) / 4;
			EXPECT_NEAR(m, 0.0, 1e-12);
			EXPECT_NEAR(std::sqrt(s), x, 1e-12);
		}
	}
	cStdMatrix T = mat(1, 3, { 0.1, 0.2, 0.9 });
	T.trcLess(0.5, 1);
	EXPECT_ALL_NEAR(full(T), { { 0.1, 0, 0.9 } }, 0.0);

	EXPECT_EXIT(A.rDiv(c), ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(A.subR(c), ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(A.prodC(c), ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(A.prodR(r), ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(A.acDiv(r), ExitedWithCode(1), "Incorrect dimension");
}

TEST(StdMatrix, Reshaping)
{
	cStdMatrix S = mat(2, 2, { 1, 2, 3, 4 });
	// vec and vectorize read column by column, and vectorizeR row by row.
	EXPECT_ALL_NEAR(S.vec(), { 1, 3, 2, 4 }, 0.0);
	EXPECT_ALL_NEAR(S.vectorize(), { 1, 3, 2, 4 }, 0.0);
	EXPECT_ALL_NEAR(S.vectorizeR(), { 1, 2, 3, 4 }, 0.0);

	cStdMatrix A = mat(2, 3, 1), B = mat(2, 1, 2), C = mat(3, 3, 3);
	EXPECT_ALL_NEAR(full(A.rmerge(B)), { { A[0][0], A[0][1], A[0][2], B[0][0] }, { A[1][0], A[1][1], A[1][2], B[1][0] } }, 0.0);
	Full bm = full(A.bmerge(C));
	ASSERT_EQ(bm.size(), 5u);
	EXPECT_EQ(bm[1][2], A[1][2]);
	EXPECT_EQ(bm[4][0], C[2][0]);
	// Three stacked copies of A, so row i is A's row i mod 2.
	Full rr = full(A.rRepeat(3));
	ASSERT_EQ(rr.size(), 6u);
	for (size_t i = 0; i < 6; i++)
		EXPECT_EQ(rr[i][1], A[i % 2][1]);

	cStdMatrix R = mat(3, 2);
	// Rows are picked by index in the given order, and repeats are allowed.
	Full ss = full(R.ssRow({ 1, 1, 0 }));
	EXPECT_ALL_NEAR(ss, { { R[1][0], R[1][1] }, { R[1][0], R[1][1] }, { R[0][0], R[0][1] } }, 0.0);
	std::vector<int> cols = { 2, 0, 2 };
	EXPECT_ALL_NEAR(full(A.subsetCol(cols)), { { A[0][2], A[0][0], A[0][2] }, { A[1][2], A[1][0], A[1][2] } }, 0.0);

	unsigned idx[2] = { 2, 0 };
	cStdMatrix rest;
	// The selected rows come back in ascending order, 0 then 2, and the rest holds row 1.
	Full dv = full(R.divide(idx, 2, &rest));
	EXPECT_ALL_NEAR(dv, { { R[0][0], R[0][1] }, { R[2][0], R[2][1] } }, 0.0);
	EXPECT_ALL_NEAR(full(rest), { { R[1][0], R[1][1] } }, 0.0);
	EXPECT_EQ(R.divide(idx, 2).row(), 2u);

	cStdMatrix W = mat(2, 4, 4);
	unsigned ci[2] = { 3, 1 };
	cStdMatrix crest;
	// Likewise for columns: {3, 1} returns columns 1 and 3, and the rest holds columns 0 and 2.
	EXPECT_ALL_NEAR(full(W.divideCol(ci, 2, &crest)), { { W[0][1], W[0][3] }, { W[1][1], W[1][3] } }, 0.0);
	EXPECT_ALL_NEAR(full(crest), { { W[0][0], W[0][2] }, { W[1][0], W[1][2] } }, 0.0);

	EXPECT_EXIT(A.rmerge(C), ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(A.bmerge(B), ExitedWithCode(1), "Incorrect dimension");
	// The message states the position of the bad index and its value against the row count.
	EXPECT_EXIT(R.ssRow({ 0, 3 }), ExitedWithCode(1), "Index out of bounds from \\[1\\]th element \\[3 >= 3\\]");
	EXPECT_EXIT(R.ssRow({ -1 }), ExitedWithCode(1), "Index out of bounds from \\[0\\]th element \\[-1 >= 3\\]");
	unsigned dup[2] = { 1, 1 };
	EXPECT_EXIT(R.divide(dup, 2, &rest), ExitedWithCode(1), "Incorrect dimension");
	unsigned far[1] = { 4 };
	EXPECT_EXIT(W.divideCol(far, 1, nullptr), ExitedWithCode(1), "Incorrect dimension");
}

/*
 * Dense kernels
 */

TEST(StdKernels, MatrixVectorProducts)
{
	cStdMatrix A = mat(4, 5);
	Full a = full(A);
	cVector v = vec(5);
	// Computes 3 A v into new storage that the caller releases with free.
	double* p = sseMpV(A.get(), 4, 5, v.get(), 3.0);
	std::vector<double> ref = col0(mul(a, column(v)));
	for (size_t i = 0; i < 4; i++)
		EXPECT_NEAR(p[i], 3 * ref[i], tol(3 * ref[i]));
	free(p);

	// M'v with one vector entry per row, per two rows, and each row used twice.
	cVector w4 = vec(4), w2 = vec(2), w8 = vec(8);
	struct Row {
		const cVector* v;
		std::function<double(size_t)> weight;  // the total weight of row i
	};
	// A vector of length 4 gives one weight per row, length 2 one per pair of rows, and length 8
	// two per row, which are summed.
	for (const Row& r : { Row{ &w4, [&](size_t i) { return w4.get()[i]; } },
			 Row{ &w2, [&](size_t i) { return w2.get()[i / 2]; } },
			 Row{ &w8, [&](size_t i) { return w8.get()[2 * i] + w8.get()[2 * i + 1]; } } }) {
		double* t = sseMtV(A.get(), 4, 5, r.v->get(), r.v->size());
		for (size_t j = 0; j < 5; j++) {
			double s = 0;
			for (size_t i = 0; i < 4; i++)
				s += r.weight(i) * a[i][j];
			EXPECT_NEAR(t[j], s, 1e-11 * (1 + std::fabs(s))) << r.v->size() << " " << j;
		}
		free(t);
	}
	// A length of 3 fits no row grouping of 4 rows and halts; length 0 halts as well.
	EXPECT_EXIT(sseMtV(A.get(), 4, 5, v.get(), 3), ExitedWithCode(1),
		"Dimension error on \\[matrix-vector multiplication\\], source wants \\[4\\] but target have \\[3\\]");
	EXPECT_EXIT(sseMtV(A.get(), 4, 5, v.get(), 0), ExitedWithCode(1), "matrix-vector multiplication");
}

TEST(StdKernels, RowCovarianceWithMissingValues)
{
	cStdMatrix M = mat(2, 4, { 1, 2, -9, 4, 2, 4, 6, -9 });
	// With flags 0, 0 each pair leaves out the columns holding -9, as in covR above.
	double** inc = sseMcovRow(M.get(), 2, 4, 0, 0);
	EXPECT_EQ(inc[1][0], 1.0);
	EXPECT_EQ(inc[0][1], 1.0);
	deallocMatrix(inc, 2, (void*)1);

	// complete: every column counts, -9 included.
	double** all = sseMcovRow(M.get(), 2, 4, 1, 1);
	const double x[4] = { 1, 2, -9, 4 }, y[4] = { 2, 4, 6, -9 };
	double mx = -0.5, my = 0.75, cxy = 0;
	for (int l = 0; l < 4; l++)
		cxy += (x[l] - mx) * (y[l] - my) / 3;
	EXPECT_NEAR(all[1][0], cxy, tol(cxy));
	deallocMatrix(all, 2, (void*)1);

	// Odd column count without missing values: the usual unbiased covariance.
	cStdMatrix A = mat(4, 7);
	Full a = full(A);
	// The row covariance is checked on its lower triangle (k <= i) only, and the column covariance
	// below over the full 7 x 7.
	double** low = sym_sseCovRow(A.get(), 4, 7, 0);
	double** cc = sseMcovCol(A.get(), 4, 7);
	for (size_t i = 0; i < 4; i++)
		for (size_t k = 0; k <= i; k++) {
			double mi = 0, mk = 0, c = 0;
			for (size_t l = 0; l < 7; l++) {
				mi += a[i][l] / 7;
				mk += a[k][l] / 7;
			}
			for (size_t l = 0; l < 7; l++)
				c += (a[i][l] - mi) * (a[k][l] - mk) / 6;
			EXPECT_NEAR(low[i][k], c, 1e-10 * (1 + std::fabs(c)));
		}
	for (size_t i = 0; i < 7; i++)
		for (size_t j = 0; j < 7; j++) {
			double mi = 0, mj = 0, c = 0;
			for (size_t r = 0; r < 4; r++) {
				mi += a[r][i] / 4;
				mj += a[r][j] / 4;
			}
			for (size_t r = 0; r < 4; r++)
				c += (a[r][i] - mi) * (a[r][j] - mj) / 3;
			EXPECT_NEAR(cc[i][j], c, 1e-10 * (1 + std::fabs(c)));
		}
	deallocMatrix(low, 4, (void*)1);
	deallocMatrix(cc, 7, (void*)1);
}

TEST(StdKernels, RowCorrelation)
{
	// Row 1 is twice row 0, so every correlation is exactly 1.
	cStdMatrix P = mat(2, 3, { 1, 2, 3, 2, 4, 6 });
	double** r = sseMcorRow(P.get(), 2, 3);
	EXPECT_EQ(r[0][0], 1.0);
	EXPECT_EQ(r[1][1], 1.0);
	EXPECT_EQ(r[1][0], 1.0);
	deallocMatrix(r, 2, (void*)1);

	cStdMatrix A = mat(3, 5);
	Full a = full(A);
	double** c = sseMcorRow(A.get(), 3, 5);
	for (size_t i = 0; i < 3; i++)
		for (size_t k = 0; k < i; k++) {
			double mi = 0, mk = 0, sik = 0, sii = 0, skk = 0;
			for (size_t l = 0; l < 5; l++) {
				mi += a[i][l] / 5;
				mk += a[k][l] / 5;
			}
			for (size_t l = 0; l < 5; l++) {
				sik += (a[i][l] - mi) * (a[k][l] - mk);
				sii += (a[i][l] - mi) * (a[i][l] - mi);
				skk += (a[k][l] - mk) * (a[k][l] - mk);
			}
			EXPECT_NEAR(c[i][k], sik / std::sqrt(sii * skk), 1e-12);
		}
	deallocMatrix(c, 3, (void*)1);
}

TEST(StdKernels, SquareSubsetByMaskValue)
{
	cStdMatrix A = mat(4, 4);
	const char mask[4] = { 2, 0, 2, 2 };
	std::vector<char> vmask(mask, mask + 4);
	// The array and vector mask forms are both tried; mask value 2 keeps indices 0, 2 and 3, and 3
	// is the expected count.
	for (double** s : { sseMsubsetRect(A.get(), 4, mask, 2, 3), sseMsubsetRect(A.get(), 4, vmask, 2, 3) }) {
		const unsigned keep[3] = { 0, 2, 3 };
		for (size_t i = 0; i < 3; i++)
			for (size_t j = 0; j < 3; j++)
				EXPECT_EQ(s[i][j], A[keep[i]][keep[j]]);
		deallocMatrix(s, 3, (void*)1);
	}
	// Only one entry equals 0, but a count of 2 is asked for, so the call halts.
	EXPECT_EXIT(sseMsubsetRect(A.get(), 4, mask, 0, 2), ExitedWithCode(1),
		"Invalid subset making, desired \\[2\\] but subsetted \\[1\\]");
}
