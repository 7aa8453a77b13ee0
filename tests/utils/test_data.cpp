/*
 * Checks the matrix products in their plain, SSE and threaded forms, mostly by bit-for-bit
 * comparison with a naive sequential product or with a single-thread kernel, each under worker
 * pools of 0, 1, 2 and 8 threads. It also checks that dimension mismatches end the process with
 * code 1, along with the debug files and cost notice of the triple products, the dot product and
 * identity-error report, SVD reconstruction and orthogonality, pythag over extreme magnitudes, and
 * that the named-matrix store never deletes its matrices. The helpers seed rand() so each seed
 * gives a repeatable matrix, and they free each matrix with the deallocMatrix flag that matches
 * its allocator.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/dist.h"
#include "core/worker.h"
#include "support/testutil.h"
#include "utils/data.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrix_kernels.h"
#include "core/memmgr.h"
#include "utils/stats/stat.h"
#include "utils/linalg/sym_kernels.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

typedef std::vector<std::vector<double>> Rows;

// Aligned rows x cols matrix of values with many significant bits, so that
// any change of summation order shows in the last bits.
double** randMat(unsigned rows, unsigned cols, unsigned seed)
{
	// The global rand() sequence is reseeded on every call, so equal seeds give equal matrices
	// within a run. The 1/(1 + i + 2j) term adds fractions such as 1/3 that have no short binary
	// form, so their last bits show any change in summation order.
	srand(seed);
	double** M = _sseMatrix(rows, cols);
	for (size_t i = 0; i < rows; i++)
		for (size_t j = 0; j < cols; j++)
			M[i][j] = (rand() - RAND_MAX / 2) / 3.0e7 + 1.0 / (1.0 + (double)(i + 2 * j));
	return M;
}

// Only the lower triangle (j <= i) of a full random matrix is copied into the symmetric storage,
// and it is the only part read back by the lambda in SymmetricProduct.
double** randSym(unsigned n, unsigned seed)
{
	double** F = randMat(n, n, seed);
	double** S = _sseSymMat(n);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j <= i; j++)
			S[i][j] = F[i][j];
	// F came from _sseMatrix, so it is freed with the non-null flag, like every matrix passed to
	// release.
	deallocMatrix(F, n, (void*)1);
	return S;
}

// Used for matrices from _sseMatrix, _sseSymMat, _sseEmptyMatrix and the sse* kernels.
void release(double** M, size_t n)
{
	deallocMatrix(M, n, (void*)1);
}

// Used for matrices from allocateMatrix and from the plain product forms such as multMM, multMMt
// and multMMM.
void releaseNew(double** M, size_t n)
{
	deallocMatrix(M, n, nullptr);
}

// Bit-for-bit equality of two matrices.
void expectSame(double** X, double** Y, unsigned rows, unsigned cols, const char* what)
{
	// ASSERT_EQ needs exact doubles; a fatal failure returns only from this helper, and the
	// calling test goes on.
	for (size_t i = 0; i < rows; i++)
		for (size_t j = 0; j < cols; j++)
			ASSERT_EQ(X[i][j], Y[i][j]) << what << " at " << i << "," << j;
}

// Naive sequential product, the reference of the plain forms.
double** naiveMM(double** A, unsigned rA, unsigned cA, double** B, unsigned cB)
{
	// The sum runs over k in ascending order, so a form that matches this exactly must add its
	// terms in the same order.
	double** R = _sseMatrix(rA, cB);
	for (size_t i = 0; i < rA; i++)
		for (size_t j = 0; j < cB; j++) {
			double s = 0.0;
			for (size_t k = 0; k < cA; k++)
				s += A[i][k] * B[k][j];
			R[i][j] = s;
		}
	return R;
}

} // namespace

/* Threaded products: same values as the single-thread forms for pools of
   0 (calling thread), 1, 2 and 8 threads, on shapes with odd counts and with
   fewer rows than threads. */

class ThreadedProducts : public ::testing::TestWithParam<int> {
protected:
	// Parameter 0 leaves the pool uninitialised, so the products run on the calling thread;
	// TearDown clears the pool so the next parameter starts afresh.
	void SetUp() override
	{
		if (GetParam() > 0)
			WORKER()->init(GetParam());
	}
	void TearDown() override { WORKER()->clear(); }
};

// A is rA x cA, B is cA x cB and C is cB x cC. The shapes include odd counts (37, 13) and row
// counts of 1 and 3, which are below 8 threads.
struct Shape {
	unsigned rA, cA, cB, cC;
};
const Shape X_shapes[] = { { 37, 13, 9, 5 }, { 3, 4, 6, 1 }, { 1, 1, 1, 1 }, { 16, 2, 7, 8 } };

TEST_P(ThreadedProducts, TwoMatrixProducts)
{
	for (const Shape& X : X_shapes) {
		SCOPED_TRACE(std::to_string(X.rA) + "x" + std::to_string(X.cA) + "x" + std::to_string(X.cB));
		double** A = randMat(X.rA, X.cA, 1);
		double** B = randMat(X.cA, X.cB, 2);
		// Bt is cB x cA, so A Bt' has the same rA x cB shape as A B.
		double** Bt = randMat(X.cB, X.cA, 3);
		double** ref = naiveMM(A, X.rA, X.cA, B, X.cB);

		double** p1 = multMM(A, X.rA, X.cA, B, X.cA, X.cB);
		double** p2 = _mult2Matrix(A, X.rA, X.cA, B, X.cA, X.cB);
		double** p3 = multThrRowMM(A, X.rA, X.cA, B, X.cA, X.cB);
		double** p4 = sseThrRowMM(A, X.rA, X.cA, B, X.cA, X.cB);
		double** k4 = sseMpM(A, X.rA, X.cA, B, X.cA, X.cB);
		expectSame(p1, ref, X.rA, X.cB, "multMM");
		expectSame(p2, ref, X.rA, X.cB, "_mult2Matrix");
		expectSame(p3, ref, X.rA, X.cB, "multThrRowMM");
		// The threaded SSE form is held to its single-thread kernel, and that kernel (k4) is held
		// to the naive reference on the next line.
		expectSame(p4, k4, X.rA, X.cB, "sseThrRowMM");
		expectSame(k4, ref, X.rA, X.cB, "sseMpM");
		// Each result row must start on a 16-byte boundary.
		for (size_t i = 0; i < X.rA; i++)
			EXPECT_EQ((uintptr_t)p4[i] % 16, 0u);

		// A B' and A A' against the pair-order kernels.
		double** q1 = sseThrRowMMt(A, X.rA, X.cA, Bt, X.cB, X.cA);
		double** k1 = sseMpMt(A, X.rA, X.cA, Bt, X.cB, X.cA);
		expectSame(q1, k1, X.rA, X.cB, "sseThrRowMMt");
		// A null second operand with zero dimensions asks for A A', an rA x rA result, which must
		// come out exactly symmetric.
		double** q2 = sseThrRowMMt(A, X.rA, X.cA, nullptr, 0, 0);
		double** k2 = sseMpMt(A, X.rA, X.cA);
		expectSame(q2, k2, X.rA, X.rA, "sseThrRowMMt(A, null)");
		for (size_t i = 0; i < X.rA; i++)
			for (size_t j = 0; j < i; j++)
				ASSERT_EQ(q2[i][j], q2[j][i]);
		// The plain A B' (sequential sums) against a naive loop.
		double** q3 = multMMt(A, X.rA, X.cA, Bt, X.cB, X.cA);
		for (size_t i = 0; i < X.rA; i++)
			for (size_t j = 0; j < X.cB; j++) {
				double s = 0.0;
				for (size_t k = 0; k < X.cA; k++)
					s += A[i][k] * Bt[j][k];
				ASSERT_EQ(q3[i][j], s);
				// multMMt must equal the sequential sum exactly, but it is only near the
				// pair-order kernel, whose different order changes the last bits.
				EXPECT_NEAR(q3[i][j], k1[i][j], 1e-12 * (1 + std::fabs(s)));
			}

		// The unused two-wide body gives the plain values on the pool too.
		if (GetParam() > 0) {
			// The row body runs directly through WORKER()->run with forAllRow_array; Np_row points
			// at the local row count, which must live until run returns.
			xThrMatrixArg X_arg;
			X_arg.Ra_ret = _sseEmptyMatrix(X.rA, X.cB);
			X_arg.Ra_m1 = A;
			X_arg.N_r1 = X.rA;
			X_arg.N_c1 = X.cA;
			X_arg.Ra_m2 = B;
			X_arg.N_r2 = X.cA;
			X_arg.N_c2 = X.cB;
			unsigned N_row = X.rA;
			X_arg.Np_row = &N_row;
			WORKER()->run(thr_mult2Matrix_arraySSE, forAllRow_array, &X_arg, nullptr, sizeof(unsigned));
			expectSame(X_arg.Ra_ret, ref, X.rA, X.cB, "thr_mult2Matrix_arraySSE");
			release(X_arg.Ra_ret, X.rA);
		}

		releaseNew(p1, X.rA);
		releaseNew(p2, X.rA);
		releaseNew(p3, X.rA);
		release(p4, X.rA);
		release(k4, X.rA);
		release(q1, X.rA);
		release(k1, X.rA);
		release(q2, X.rA);
		release(k2, X.rA);
		releaseNew(q3, X.rA);
		release(ref, X.rA);
		release(A, X.rA);
		release(B, X.cA);
		release(Bt, X.cB);
	}
}

TEST_P(ThreadedProducts, SymmetricProduct)
{
	// Seeds n and n + 50 differ, so S1 and S2 differ.
	for (unsigned n : { 1u, 2u, 5u, 23u }) {
		SCOPED_TRACE(n);
		double** S1 = randSym(n, n);
		double** S2 = randSym(n, n + 50);
		double** p = sseThrRowSS(S1, n, S2, n);
		double** k = sseSpS(S1, n, S2, n);
		expectSame(p, k, n, n, "sseThrRowSS");
		// Against the naive product of the full matrices.
		auto at = [](double** S, size_t i, size_t j) { return j <= i ? S[i][j] : S[j][i]; };
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++) {
				double s = 0.0;
				for (size_t q = 0; q < n; q++)
					s += at(S1, i, q) * at(S2, q, j);
				// sseSpS adds in its own order, so only a relative closeness to the naive full
				// product is required.
				EXPECT_NEAR(p[i][j], s, 1e-12 * (1 + std::fabs(s)));
			}
		release(p, n);
		release(k, n);
		release(S1, n);
		release(S2, n);
	}
}

TEST_P(ThreadedProducts, TripleProducts)
{
	for (const Shape& X : X_shapes) {
		SCOPED_TRACE(std::to_string(X.rA) + "x" + std::to_string(X.cA) + "x" + std::to_string(X.cB) + "x"
			+ std::to_string(X.cC));
		double** A = randMat(X.rA, X.cA, 4);
		double** B = randMat(X.cA, X.cB, 5);
		double** C = randMat(X.cB, X.cC, 6);
		double** AB = naiveMM(A, X.rA, X.cA, B, X.cB);
		// The reference is (A B) C with sequential sums, and all four triple forms must equal it
		// bit for bit.
		double** ref = naiveMM(AB, X.rA, X.cB, C, X.cC);
		double** t0 = _mult3Matrix(A, X.rA, X.cA, B, X.cA, X.cB, C, X.cB, X.cC);
		double** t1 = multMMM(A, X.rA, X.cA, B, X.cA, X.cB, C, X.cB, X.cC);
		double** t2 = mult3MatrixSSE(A, X.rA, X.cA, B, X.cA, X.cB, C, X.cB, X.cC);
		::testing::internal::CaptureStderr();
		double** t3 = mult3MatrixSSE2(A, X.rA, X.cA, B, X.cA, X.cB, C, X.cB, X.cC);
		::testing::internal::GetCapturedStderr();
		expectSame(t0, ref, X.rA, X.cC, "_mult3Matrix");
		expectSame(t1, ref, X.rA, X.cC, "multMMM");
		expectSame(t2, ref, X.rA, X.cC, "mult3MatrixSSE");
		expectSame(t3, ref, X.rA, X.cC, "mult3MatrixSSE2");
		releaseNew(t0, X.rA);
		releaseNew(t1, X.rA);
		release(t2, X.rA);
		release(t3, X.rA);
		release(AB, X.rA);
		release(ref, X.rA);
		release(A, X.rA);
		release(B, X.cA);
		release(C, X.cB);
	}
}

INSTANTIATE_TEST_SUITE_P(Pool, ThreadedProducts, ::testing::Values(0, 1, 2, 8),
	[](const ::testing::TestParamInfo<int>& X) { return "threads" + std::to_string(X.param); });

TEST(DataProducts, DimensionChecks)
{
	double** A23 = randMat(2, 3, 1);
	double** A33 = randMat(3, 3, 2);
	double** S2 = randSym(2, 3);
	double** S3 = randSym(3, 4);
	// Regex prefix; each message gives the size the source needs and the size the target has, in
	// that order.
	const std::string S_msg = "SYST_INVL_DIM.*source wants \\[";
	EXPECT_EXIT(multMM(A23, 2, 3, A23, 2, 3), ExitedWithCode(1), S_msg + "3\\] but target have \\[2\\]");
	EXPECT_EXIT(_mult2Matrix(A23, 2, 3, A23, 2, 3), ExitedWithCode(1), S_msg + "3\\] but target have \\[2\\]");
	EXPECT_EXIT(multMMt(A23, 2, 3, A33, 3, 2), ExitedWithCode(1), S_msg + "3\\] but target have \\[2\\]");
	EXPECT_EXIT(multThrRowMM(A23, 2, 3, A23, 2, 3), ExitedWithCode(1), S_msg + "3\\] but target have \\[2\\]");
	EXPECT_EXIT(sseThrRowMM(A23, 2, 3, A23, 2, 3), ExitedWithCode(1), S_msg + "3\\] but target have \\[2\\]");
	EXPECT_EXIT(sseThrRowMMt(A23, 2, 3, A33, 3, 2), ExitedWithCode(1), S_msg + "3\\] but target have \\[2\\]");
	EXPECT_EXIT(sseThrRowSS(S2, 2, S3, 3), ExitedWithCode(1), S_msg + "2\\] but target have \\[3\\]");
	// The second check of the triple products: cB against rC.
	EXPECT_EXIT(_mult3Matrix(A23, 2, 3, A33, 3, 3, A23, 2, 3), ExitedWithCode(1),
		S_msg + "3\\] but target have \\[2\\]");
	// For multMMM the first check fails already: cA = 3 against rB = 2.
	EXPECT_EXIT(multMMM(A23, 2, 3, A23, 2, 3, A33, 3, 3), ExitedWithCode(1), S_msg + "3\\] but target have \\[2\\]");
	EXPECT_EXIT(mult3MatrixSSE(A23, 2, 3, A33, 3, 3, A23, 2, 3), ExitedWithCode(1),
		S_msg + "3\\] but target have \\[2\\]");
	EXPECT_EXIT(mult3MatrixSSE2(A23, 2, 3, A33, 3, 3, A23, 2, 3), ExitedWithCode(1),
		S_msg + "3\\] but target have \\[2\\]");
	release(A23, 2);
	release(A33, 3);
	release(S2, 2);
	release(S3, 3);
}

// debug 1 writes the operands and the result under the output prefix.
TEST(DataProducts, TripleProductDebugFiles)
{
	testutil::TempDir D;
	testutil::OutPrefix P(D.file("run"));
	double** A = _sseMatrix(1, 2);
	double** B = _sseMatrix(2, 1);
	double** C = _sseMatrix(1, 1);
	A[0][0] = 1;
	A[0][1] = 2;
	B[0][0] = 3;
	B[1][0] = 4;
	C[0][0] = 0.5;
	// The last argument 1 turns on the debug files. Result: (1*3 + 2*4) * 0.5 = 11 * 0.5 = 5.5.
	// Each file writes one row per line, each value followed by a tab.
	double** R = multMMM(A, 1, 2, B, 2, 1, C, 1, 1, 1);
	EXPECT_EQ(R[0][0], 5.5);
	EXPECT_EQ(testutil::readFile(D.file("run.ma1")), "1\t2\t\n");
	EXPECT_EQ(testutil::readFile(D.file("run.ma2")), "3\t\n4\t\n");
	EXPECT_EQ(testutil::readFile(D.file("run.ma3")), "0.5\t\n");
	EXPECT_EQ(testutil::readFile(D.file("run.maR")), "5.5\t\n");
	releaseNew(R, 1);
	double** R2 = mult3MatrixSSE(A, 1, 2, B, 2, 1, C, 1, 1);
	EXPECT_EQ(R2[0][0], 5.5);
	release(R2, 1);
	release(A, 1);
	release(B, 2);
	release(C, 1);
}

// The notice compares the work of (A B) C with that of A (B C).
TEST(DataProducts, TripleProductCostNotice)
{
	// With e = rA cA cB + rA cB cC and f = cA cB cC + rA cA cC, case one gives 16 + 16 = 32
	// against 4 + 4 = 8, so the notice reads 4 times; an equal cost still prints 1 times.
	struct Case {
		unsigned rA, cA, cB, cC;
		std::string S_expect;  // "" : no notice
	} X[] = {
		{ 4, 1, 4, 1, "Warning, 4 times inefficient\n" },  // e = 32, f = 8
		{ 1, 4, 4, 4, "" },                                // e = 32, f = 80
		{ 2, 2, 2, 2, "Warning, 1 times inefficient\n" },  // e = f
	};
	for (auto& C : X) {
		double** A = randMat(C.rA, C.cA, 1);
		double** B = randMat(C.cA, C.cB, 2);
		double** M = randMat(C.cB, C.cC, 3);
		::testing::internal::CaptureStderr();
		double** R = mult3MatrixSSE2(A, C.rA, C.cA, B, C.cA, C.cB, M, C.cB, C.cC);
		std::string S_err = ::testing::internal::GetCapturedStderr();
		if (C.S_expect.empty())
			EXPECT_EQ(S_err.find("inefficient"), std::string::npos);
		else
			EXPECT_NE(S_err.find(C.S_expect), std::string::npos) << S_err;
		release(R, C.rA);
		release(A, C.rA);
		release(B, C.cA);
		release(M, C.cB);
	}
}

TEST(DataProducts, DotAndIdentityError)
{
	double x[] = { 1, 2, 3 }, y[] = { 4, -5, 6 };
	// 1*4 + 2*(-5) + 3*6 = 12; without y, x is dotted with itself (1 + 4 + 9 = 14); length 0 gives
	// 0.
	EXPECT_EQ(multVV(x, 3, y), 12.0);
	EXPECT_EQ(multVV(x, 3), 14.0);
	EXPECT_EQ(multVV(x, 0, y), 0.0);

	struct Case {
		std::vector<std::vector<double>> M;
		std::string S_expect;
	} X[] = {
		{ { { 1, 0 }, { 0, 1 } }, "Matrix error is (0) 0~0\n" },
		{ { { 1, -0.25 }, { 0, 1.5 } }, "Matrix error is (0.75) -0.25~0.5\n" },
		// Both extremes on the same side of zero.
		{ { { 3, 2 }, { 2.5, 3 } }, "Matrix error is (4.5) 2~2.5\n" },
	};
	for (auto& C : X) {
		double** M = _sseMatrix(2, 2);
		for (size_t i = 0; i < 2; i++)
			for (size_t j = 0; j < 2; j++)
				M[i][j] = C.M[i][j];
		::testing::internal::CaptureStderr();
		getIdentityError(M, 2);
		std::string S_err = ::testing::internal::GetCapturedStderr();
		EXPECT_NE(S_err.find(C.S_expect), std::string::npos) << S_err;
		release(M, 2);
	}
}

/* Singular value decomposition */

TEST(DataSVD, ReconstructsMatrix)
{
	// With rankOne, the entries (i + 1)(j - 1.5) form an outer product, so exactly one singular
	// value may be above the cutoff.
	struct Case {
		int m, n;
		bool rankOne;
	} X[] = { { 4, 3, false }, { 3, 3, false }, { 6, 2, false }, { 2, 4, false }, { 1, 1, false },
		{ 5, 4, true } };
	for (auto& C : X) {
		SCOPED_TRACE(std::to_string(C.m) + "x" + std::to_string(C.n) + (C.rankOne ? " rank 1" : ""));
		srand(C.m * 10 + C.n);
		Rows A0(C.m, std::vector<double>(C.n));
		for (int i = 0; i < C.m; i++)
			for (int j = 0; j < C.n; j++)
				A0[i][j] = C.rankOne ? (i + 1.0) * (j - 1.5) : (rand() % 200 - 100) / 10.0;
		// svdcmp overwrites a with U, which the checks below read as the left factor.
		double** a = allocateMatrix(C.m, C.n);
		for (int i = 0; i < C.m; i++)
			for (int j = 0; j < C.n; j++)
				a[i][j] = A0[i][j];
		std::vector<double> w;
		std::vector<std::vector<double>> v;
		ASSERT_TRUE(svdcmp(a, C.m, C.n, w, v));
		ASSERT_EQ(w.size(), (size_t)C.n);
		double wmax = 0;
		int nonzero = 0;
		for (double s : w) {
			EXPECT_GE(s, 0.0);
			wmax = std::max(wmax, s);
		}
		for (double s : w)
			nonzero += s > 1e-10 * wmax;
		if (C.rankOne) {
			EXPECT_EQ(nonzero, 1);
		}
		double tol = 1e-10 * (1 + wmax);
		// A = U diag(w) V', V orthogonal.
		for (int i = 0; i < C.m; i++)
			for (int j = 0; j < C.n; j++) {
				double s = 0;
				for (int k = 0; k < C.n; k++)
					s += a[i][k] * w[k] * v[j][k];
				EXPECT_NEAR(s, A0[i][j], tol) << i << "," << j;
			}
		for (int p = 0; p < C.n; p++)
			for (int q = 0; q < C.n; q++) {
				double s = 0;
				for (int k = 0; k < C.n; k++)
					s += v[k][p] * v[k][q];
				EXPECT_NEAR(s, p == q ? 1.0 : 0.0, 1e-12);
			}
		// The columns of U that carry a singular value are orthonormal.
		for (int p = 0; p < C.n; p++)
			for (int q = 0; q <= p; q++) {
				// Columns of U for a zero singular value need not be unit length (for 2 x 4, at
				// least two are zero), so they are skipped.
				if (w[p] <= 1e-10 * wmax || w[q] <= 1e-10 * wmax) continue;
				double s = 0;
				for (int k = 0; k < C.m; k++)
					s += a[k][p] * a[k][q];
				EXPECT_NEAR(s, p == q ? 1.0 : 0.0, 1e-12);
			}
		releaseNew(a, C.m);
	}
}

TEST(DataSVD, NoObservations)
{
	std::vector<double> w;
	std::vector<std::vector<double>> v;
	double** a = allocateMatrix(1, 1);
	EXPECT_EXIT(svdcmp(a, 0, 1, w, v), ExitedWithCode(1), "Internal problem in SVD function \\(no observations left\\?\\)");
	// With n = 0 only the common prefix of the message is matched.
	EXPECT_EXIT(svdcmp(a, 1, 0, w, v), ExitedWithCode(1), "Internal problem in SVD function");
	releaseNew(a, 1);
}

/* pythag */

TEST(DataPythag, LengthWithoutOverflow)
{
	struct Case {
		double a, b, expect;
	} X[] = {
		{ 3, 4, 5 },
		{ -3, 4, 5 },
		{ 4, -3, 5 },
		{ 0, 0, 0 },
		{ -0.0, 0, 0 },
		{ 0, -7, 7 },
		{ 7, 0, 7 },
		{ 1e300, 1e300, 1e300 * std::sqrt(2.0) },
		{ 3e300, 4e300, 5e300 },
		{ DBL_MAX, 1, DBL_MAX },
		{ 3e-300, 4e-300, 5e-300 },
		{ 1e-310, 1e-310, 1e-310 * std::sqrt(2.0) },
	};
	// The cases include 1e300, whose square overflows, and 1e-310, a subnormal whose square
	// underflows to 0. Each result must stay finite and within 4 epsilon relative.
	for (auto& C : X) {
		double r = pythag(C.a, C.b);
		EXPECT_TRUE(std::isfinite(r)) << C.a << "," << C.b;
		EXPECT_NEAR(r, C.expect, 4 * DBL_EPSILON * C.expect) << C.a << "," << C.b;
	}
	EXPECT_EQ(pythag(0, 0), 0.0);
	// Two negative zeros must give +0.
	EXPECT_FALSE(std::signbit(pythag(-0.0, -0.0)));
	EXPECT_EQ(pythag(5, 0), 5.0);
	EXPECT_TRUE(std::isnan(pythag(std::nan(""), 1)));
	EXPECT_TRUE(std::isinf(pythag(HUGE_VAL, 1)));
}

/* Named-matrix store */

TEST(DataStore, NamesMatricesWithoutOwningThem)
{
	EXPECT_EQ(S(), &Y);
	cSharedMatrix& X = *S();
	// Clearing first makes the size of 2 below independent of entries left by other code.
	X.clear();
	// The sums (4 and 6) are read later to show that the matrices remain usable after being
	// replaced, removed or cleared.
	cStdMatrix* a = new cStdMatrix(2, 2, 1.0);
	cStdMatrix* b = new cStdMatrix(3, 1, 2.0);
	X.set("zeta", a);
	X.set("alpha", b);
	EXPECT_EQ(X.size(), 2u);
	EXPECT_TRUE(X.has("zeta"));
	EXPECT_FALSE(X.has("Zeta"));
	EXPECT_EQ(X.get("alpha"), b);
	EXPECT_EQ(X.get("none"), nullptr);
	std::vector<std::string> names;
	// Entries come out in name order: alpha before zeta, although it was set later.
	for (auto& e : X.entries())
		names.push_back(e.first);
	EXPECT_EQ(names, (std::vector<std::string>{ "alpha", "zeta" }));

	// Replacing or removing an entry leaves the matrix to its owner.
	X.set("alpha", a);
	EXPECT_EQ(X.get("alpha"), a);
	EXPECT_EQ(b->sum(), 6.0);
	// remove hands back the pointer once; a second call finds nothing and gives nullptr.
	EXPECT_EQ(X.remove("zeta"), a);
	EXPECT_EQ(X.remove("zeta"), nullptr);
	EXPECT_EQ(a->sum(), 4.0);
	X.clear();
	EXPECT_EQ(X.size(), 0u);
	EXPECT_EQ(a->sum(), 4.0);
	// The store did not delete them, so the test must.
	delete a;
	delete b;

	// A store going away does not delete its matrices.
	cStdMatrix* c = new cStdMatrix(1, 1, 3.0);
	{
		// The local store is destroyed at the closing brace, and c must still be readable
		// afterwards.
		cSharedMatrix local;
		local.set("c", c);
	}
	EXPECT_EQ(c->sum(), 3.0);
	delete c;
}
