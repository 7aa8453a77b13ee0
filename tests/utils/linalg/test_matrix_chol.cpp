#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/testutil.h"
#include "utils/linalg/matrix_chol.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

typedef std::vector<std::vector<double>> Rows;

double** full(const Rows& R)
{
	unsigned n = (unsigned)R.size();
	double** M = _sseMatrix(n, n);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j < n; j++)
			M[i][j] = R[i][j];
	return M;
}

void release(double** M, size_t n)
{
	deallocMatrix(M, n, (void*)1);
}

// Symmetric positive definite n x n: B B' + n I with B of small integers.
Rows spd(unsigned n, unsigned seed)
{
	srand(seed);
	Rows B(n, std::vector<double>(n));
	for (auto& r : B)
		for (auto& x : r)
			x = (double)(rand() % 11 - 5);
	Rows A(n, std::vector<double>(n, 0.0));
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j < n; j++) {
			for (size_t k = 0; k < n; k++)
				A[i][j] += B[i][k] * B[j][k];
			if (i == j)
				A[i][j] += n;
		}
	return A;
}

// Determinant by Gaussian elimination with partial pivoting.
double naiveDet(Rows A)
{
	size_t n = A.size();
	double d = 1.0;
	for (size_t c = 0; c < n; c++) {
		size_t p = c;
		for (size_t r = c + 1; r < n; r++)
			if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
		if (p != c) {
			std::swap(A[p], A[c]);
			d = -d;
		}
		d *= A[c][c];
		for (size_t r = c + 1; r < n; r++) {
			double f = A[r][c] / A[c][c];
			for (size_t k = c; k < n; k++)
				A[r][k] -= f * A[c][k];
		}
	}
	return d;
}

double scaleOf(const Rows& A)
{
	double m = 0.0;
	for (auto& r : A)
		for (double x : r)
			m = std::max(m, std::fabs(x));
	return m;
}

} // namespace

// The factor is lower triangular with zeros above the diagonal and L L'
// gives back A; the 2 x 2 case is exact.
TEST(Cholesky, FactorRebuildsMatrix)
{
	{
		double** A = full({ { 4, 2 }, { 2, 3 } });
		chol(A, 2);
		EXPECT_EQ(A[0][0], 2.0);
		EXPECT_EQ(A[0][1], 0.0);
		EXPECT_EQ(A[1][0], 1.0);
		EXPECT_EQ(A[1][1], std::sqrt(2.0));
		release(A, 2);
	}
	{
		double** A = full({ { 9 } });
		chol(A, 1);
		EXPECT_EQ(A[0][0], 3.0);
		release(A, 1);
	}
	for (unsigned n : { 2u, 3u, 4u, 7u, 12u }) {
		SCOPED_TRACE(n);
		Rows R = spd(n, n);
		double** A = full(R);
		chol(A, n);
		for (size_t i = 0; i < n; i++) {
			EXPECT_GT(A[i][i], 0.0);
			for (size_t j = i + 1; j < n; j++)
				EXPECT_EQ(A[i][j], 0.0);
		}
		double tol = 1e-12 * scaleOf(R);
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++) {
				double s = 0.0;
				for (size_t k = 0; k < n; k++)
					s += A[i][k] * A[j][k];
				EXPECT_NEAR(s, R[i][j], tol) << i << "," << j;
			}
		release(A, n);
	}
}

// Only the diagonal, column 0 and the upper triangle are read: garbage in the
// rest of the lower triangle does not change the factor.
TEST(Cholesky, ReadsUpperTriangle)
{
	const unsigned n = 5;
	Rows R = spd(n, 42);
	double** A = full(R);
	double** B = full(R);
	for (size_t i = 2; i < n; i++)
		for (size_t j = 1; j < i; j++)
			B[i][j] = 1e6 + (double)(i * n + j);
	chol(A, n);
	chol(B, n);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j < n; j++)
			EXPECT_EQ(A[i][j], B[i][j]);
	release(A, n);
	release(B, n);
}

// A pivot that is not positive writes the matrix as it stands when the
// factorisation stops, then halts.
TEST(Cholesky, FailureWritesMatrixAndHalts)
{
	struct Case {
		Rows A;
		std::string S_file;  // expected "chol.fail.mat"
	};
	const std::vector<Case> X = {
		// First pivot: nothing factorised yet.
		{ { { -2 } }, "-2\t\n" },
		{ { { 0, 1 }, { 1, 4 } }, "0\t1\t\n1\t4\t\n" },
		// Second pivot 5 - 9 < 0, after column 0 was divided by 2.
		{ { { 4, 6 }, { 6, 5 } }, "4\t6\t\n3\t5\t\n" },
		// Third pivot: 1 - 1 - 1 < 0 after two columns.
		{ { { 1, 1, 1 }, { 1, 2, 2 }, { 1, 2, 1 } }, "1\t1\t1\t\n1\t2\t2\t\n1\t1\t1\t\n" },
	};
	for (size_t k = 0; k < X.size(); k++) {
		SCOPED_TRACE(k);
		testutil::TempDir D;
		testutil::OutPrefix P(D.file("run"));
		unsigned n = (unsigned)X[k].A.size();
		double** A = full(X[k].A);
		EXPECT_EXIT(chol(A, n), ExitedWithCode(1), "HALTED in \\[chol\\].*choldc failed");
		EXPECT_EQ(testutil::readFile(D.file("run.chol.fail.mat")), X[k].S_file);
		release(A, n);
	}
}

// L diag(D) L' against the naive triple sum; both triangles written.
TEST(Cholesky, LDLtProduct)
{
	{
		double** L = full({ { 1, 0 }, { 2, 1 } });
		double* D = _sseVector(2);
		D[0] = 1;
		D[1] = 3;
		double** O = _sseMatrix(2, 2);
		sseLDLt(L, 2, D, O);
		EXPECT_EQ(O[0][0], 1.0);
		EXPECT_EQ(O[0][1], 2.0);
		EXPECT_EQ(O[1][0], 2.0);
		EXPECT_EQ(O[1][1], 7.0);
		release(L, 2);
		release(O, 2);
		free(D);
	}
	for (unsigned n : { 1u, 3u, 6u, 9u }) {
		SCOPED_TRACE(n);
		srand(n);
		Rows Lr(n, std::vector<double>(n, 0.0));
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j <= i; j++)
				Lr[i][j] = (rand() % 200 - 100) / 16.0;
		double** L = full(Lr);
		double* D = _sseVector(n);
		for (size_t i = 0; i < n; i++)
			D[i] = (rand() % 50 - 25) / 8.0;
		double** O = _sseMatrix(n, n);
		sseLDLt(L, n, D, O);
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++) {
				double s = 0.0;
				for (size_t k = 0; k < n; k++)
					s += Lr[i][k] * D[k] * Lr[j][k];
				EXPECT_NEAR(O[i][j], s, 1e-9) << i << "," << j;
				EXPECT_EQ(O[i][j], O[j][i]);
			}
		// chol then LDL' with unit D gives the matrix back.
		Rows R = spd(n, 100 + n);
		double** A = full(R);
		chol(A, n);
		for (size_t i = 0; i < n; i++)
			D[i] = 1.0;
		sseLDLt(A, n, D, O);
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++)
				EXPECT_NEAR(O[i][j], R[i][j], 1e-12 * scaleOf(R));
		release(A, n);
		release(L, n);
		release(O, n);
		free(D);
	}
}

TEST(Cholesky, Determinants)
{
	{
		double** A = full({ { 4, 2 }, { 2, 3 } });
		double** B = full({ { 4, 2 }, { 2, 3 } });
		EXPECT_EQ(detCholesky(A, 2), 8.0);
		EXPECT_DOUBLE_EQ(determinantCholesky(B, 2), std::log(8.0));
		// The factor goes below the diagonal; diagonal and upper part stay.
		EXPECT_EQ(A[0][0], 4.0);
		EXPECT_EQ(A[0][1], 2.0);
		EXPECT_EQ(A[1][0], 1.0);
		EXPECT_EQ(A[1][1], 3.0);
		release(A, 2);
		release(B, 2);
	}
	for (unsigned n : { 3u, 5u, 8u }) {
		SCOPED_TRACE(n);
		Rows R = spd(n, 7 * n);
		double ref = naiveDet(R);
		double** A = full(R);
		double** B = full(R);
		EXPECT_NEAR(detCholesky(A, n), ref, 1e-10 * ref);
		EXPECT_NEAR(determinantCholesky(B, n), std::log(ref), 1e-10);
		release(A, n);
		release(B, n);
	}
	// n = 1 returns the element as it is.
	double** One = full({ { -3 } });
	EXPECT_EQ(detCholesky(One, 1), -3.0);
	release(One, 1);
	// A later pivot that is not positive: NaN from detCholesky.
	double** Ind = full({ { 1, 2 }, { 2, 1 } });
	EXPECT_TRUE(std::isnan(detCholesky(Ind, 2)));
	release(Ind, 2);
}

TEST(Cholesky, DeterminantFailures)
{
	double** A = full({ { 1, 2 }, { 2, 1 } });
	EXPECT_EXIT(determinantCholesky(A, 2), ExitedWithCode(1), "HALTED in \\[determinantCholesky\\].*choldc failed");
	release(A, 2);
	double** F = full({ { -1, 0 }, { 0, 1 } });
	EXPECT_EXIT(detCholesky(F, 2), ExitedWithCode(1), "HALTED in \\[detCholesky\\].*choldc failed");
	EXPECT_EXIT(determinantCholesky(F, 2), ExitedWithCode(1), "choldc failed");
	release(F, 2);
	// The running product passes the largest double.
	double** H = full({ { 1e200, 0 }, { 0, 1e200 } });
	EXPECT_EXIT(detCholesky(H, 2), ExitedWithCode(1), "Too large determinant for det\\(\\)");
	release(H, 2);
}
