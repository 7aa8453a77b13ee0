/*
 * Builds plain nested-vector reference matrices and computes reference products and transposes
 * with simple loops, so tests can check the library's aligned raw matrices against them. The
 * references are seeded pseudo-random entries, the identity, and the tridiagonal Laplacian with
 * its closed-form inverse. rawFull and rawLower copy a reference into newly allocated raw rows,
 * and fromRaw copies raw rows back. expectNear then compares element by element, with a tolerance
 * scaled by the size of each expected value.
 */
#include "support/matref.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/memmgr.h"

using namespace TORVEL;

namespace matref {

double val(unsigned seed)
{
	// Unsigned arithmetic wraps modulo 2^32, so these multiply and shift-xor steps scramble the
	// seed without overflow, and nearby seeds give unrelated values.
	uint32_t x = seed * 2654435761u;
	x ^= x >> 15;
	x *= 2246822519u;
	x ^= x >> 13;
	// x % 20000 lies in 0..19999, so the result lies in [-10, 9.999] and has three decimal places.
	return (double)(x % 20000u) / 1000.0 - 10.0;
}

Mat dense(unsigned r, unsigned c, unsigned seed)
{
	Mat M(r, std::vector<double>(c));
	for (unsigned i = 0; i < r; i++)
		for (unsigned j = 0; j < c; j++)
			M[i][j] = val(seed * 1000 + i * 37 + j);
	return M;
}

Mat ident(unsigned n)
{
	Mat M(n, std::vector<double>(n, 0.0));
	for (unsigned i = 0; i < n; i++)
		M[i][i] = 1.0;
	return M;
}

Mat mul(const Mat& A, const Mat& B)
{
	// The inner dimension is B's row count, so each row of A must hold at least that many entries;
	// an empty B gives r x 0.
	size_t r = A.size(), k = B.size(), c = B.empty() ? 0 : B[0].size();
	Mat R(r, std::vector<double>(c, 0.0));
	for (size_t i = 0; i < r; i++)
		for (size_t j = 0; j < c; j++) {
			// Summing in long double and rounding to double once keeps the reference more precise
			// than the code under test.
			long double s = 0;
			for (size_t l = 0; l < k; l++)
				s += (long double)A[i][l] * B[l][j];
			R[i][j] = (double)s;
		}
	return R;
}

Mat tr(const Mat& A)
{
	size_t r = A.size(), c = A.empty() ? 0 : A[0].size();
	Mat R(c, std::vector<double>(r));
	for (size_t i = 0; i < r; i++)
		for (size_t j = 0; j < c; j++)
			R[j][i] = A[i][j];
	return R;
}

Mat laplacian(unsigned n)
{
	Mat M(n, std::vector<double>(n, 0.0));
	for (unsigned i = 0; i < n; i++) {
		M[i][i] = 2.0;
		// For n = 3 this gives rows (2, -1, 0), (-1, 2, -1) and (0, -1, 2).
		if (i + 1 < n) M[i][i + 1] = M[i + 1][i] = -1.0;
	}
	return M;
}

Mat laplacianInv(unsigned n)
{
	Mat M(n, std::vector<double>(n));
	for (unsigned i = 1; i <= n; i++)
		for (unsigned j = 1; j <= n; j++)
			M[i - 1][j - 1] = (double)(std::min(i, j) * (n + 1 - std::max(i, j))) / (double)(n + 1);
	return M;
}

double** rawFull(const Mat& M)
{
	// The column count comes from the first row; an empty M gives a 0 x 0 allocation.
	unsigned r = (unsigned)M.size(), c = r ? (unsigned)M[0].size() : 0;
	double** R = _sseMatrix(r, c);
	for (unsigned i = 0; i < r; i++)
		for (unsigned j = 0; j < c; j++)
			R[i][j] = M[i][j];
	return R;
}

double** rawLower(const Mat& M)
{
	unsigned n = (unsigned)M.size();
	// Only the entries with j <= i are copied, so the upper part of M is never read.
	double** R = _sseSymMat(n);
	for (unsigned i = 0; i < n; i++)
		for (unsigned j = 0; j <= i; j++)
			R[i][j] = M[i][j];
	return R;
}

Mat fromRaw(const double* const* M, unsigned r, unsigned c)
{
	Mat R(r, std::vector<double>(c));
	for (unsigned i = 0; i < r; i++)
		for (unsigned j = 0; j < c; j++)
			R[i][j] = M[i][j];
	return R;
}

void expectNear(const Mat& got, const Mat& want, double tol, const std::string& what)
{
	// ASSERT_EQ returns from this void function on a shape mismatch, so the loops never index past
	// a shorter row.
	ASSERT_EQ(got.size(), want.size()) << what;
	for (size_t i = 0; i < want.size(); i++) {
		ASSERT_EQ(got[i].size(), want[i].size()) << what;
		for (size_t j = 0; j < want[i].size(); j++)
			EXPECT_NEAR(got[i][j], want[i][j], tol * (1.0 + std::fabs(want[i][j])))
				<< what << " at (" << i << ", " << j << ")";
	}
}

} // namespace matref
