/*
 * Tests the inversion and decomposition routines on raw row-pointer matrices against closed forms
 * and reference products built with the matref helpers. invSymMat and SinvSymMat, taking full and
 * lower-triangle input, must agree bit for bit. They return null on singular 1 x 1 and 2 x 2
 * input. When the LU breaks down, invSymMat turns the global ginv mode on, falls back to an SVD
 * pseudo-inverse and exports it as SVD.inv.cor, so the MatInv fixture resets that switch around
 * every test. Other tests cover the LU factors and solves, the work ranges handed to threads, the
 * sweep-operator inverse with its determinant, the eigendecompositions, the SVD and transposition.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/option.h"
#include "core/worker.h"
#include "support/matref.h"
#include "support/testutil.h"
#include "utils/linalg/matrix_decomp.h"
#include "utils/linalg/matrix_inv.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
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

namespace {

// B B' + I: symmetric positive definite.
Mat spd(unsigned n, unsigned seed)
{
	// B B' is positive semi-definite, so adding 1 to the diagonal lifts every eigenvalue to at
	// least 1 for any seed.
	Mat B = dense(n, n, seed);
	Mat M = mul(B, tr(B));
	for (unsigned i = 0; i < n; i++)
		M[i][i] += 1.0;
	return M;
}

// Owned raw rows (full squares or lower triangles), released at scope end.
struct Raw {
	double** m = nullptr;
	unsigned rows = 0;
	Raw() {}
	Raw(double** m_, unsigned rows_) : m(m_), rows(rows_) {}
	Raw(const Raw&) = delete;
	// Frees the rows returned by a routine with deallocMatrix. Copying is deleted, so each pointer
	// is freed once. A temporary such as Raw(rawFull(...), n) passed as an argument lives until
	// the end of the full expression, so it is freed only after the call returns.
	~Raw() { deallocMatrix(m, rows, (void*)1); }
	// The implicit conversion lets a Raw go straight to the routines that take double**.
	operator double**() const { return m; }
};

class MatInv : public ::testing::Test {
protected:
	// A breakdown turns ginv mode on, and that mode is global. Resetting it in both SetUp and
	// TearDown keeps one test's fallback out of the next test.
	void SetUp() override { _resetGinvSwitch(); }
	void TearDown() override { _resetGinvSwitch(); }
};

} // namespace

/* invSymMat and SinvSymMat */

TEST_F(MatInv, ClosedFormsForOneAndTwo)
{
	// 1 x 1 closed form: 1 / 4 = 0.25, compared exactly.
	Raw R(invSymMat(Raw(rawFull({ { 4 } }), 1), 1), 1);
	EXPECT_EQ(fromRaw(R, 1, 1), (Mat{ { 0.25 } }));
	// [[2, 1], [1, 2]] has determinant 3, so its inverse is [[2, -1], [-1, 2]] / 3.
	Raw R2(invSymMat(Raw(rawFull({ { 2, 1 }, { 1, 2 } }), 2), 2), 2);
	expectNear(fromRaw(R2, 2, 2), Mat{ { 2.0 / 3, -1.0 / 3 }, { -1.0 / 3, 2.0 / 3 } }, 1e-15, "2x2");
	Raw R3(SinvSymMat(Raw(rawLower({ { 2, 1 }, { 1, 2 } }), 2), 2), 2);
	EXPECT_EQ(fromRaw(R3, 2, 2), fromRaw(R2, 2, 2));

	struct Case {
		Mat A;
		unsigned n;
	};
	// Both cases are singular: [[0]], and [[1, 2], [2, 4]] with 1*4 - 2*2 = 0. Both entry points
	// return null instead of falling back.
	for (const Case& C : std::vector<Case>{ { { { 0 } }, 1 }, { { { 1, 2 }, { 2, 4 } }, 2 } }) {
		testing::internal::CaptureStderr();
		double** Ra_none = invSymMat(Raw(rawFull(C.A), C.n), C.n);
		std::string S_err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(Ra_none, nullptr) << C.n;
		EXPECT_THAT(S_err, HasSubstr("Matrix is singular"));
		EXPECT_EQ(SinvSymMat(Raw(rawLower(C.A), C.n), C.n), nullptr);
	}
	// None of the singular closed-form cases turned ginv mode on.
	EXPECT_FALSE(isGinvOn());
}

TEST_F(MatInv, LUInverseMatchesTheClosedForm)
{
	// laplacian(n) has a closed-form inverse in laplacianInv. n = 50 goes well past the
	// closed-form sizes.
	for (unsigned n : { 3u, 4u, 7u, 50u }) {
		Raw A(rawFull(laplacian(n)), n);
		Raw R(invSymMat(A, n), n);
		ASSERT_NE(R.m, nullptr);
		expectNear(fromRaw(R, n, n), laplacianInv(n), 1e-12, "n = " + std::to_string(n));
		// The lower-triangle entry reads the same values in the same order.
		Raw S(rawLower(laplacian(n)), n);
		Raw RS(SinvSymMat(S, n), n);
		EXPECT_EQ(fromRaw(RS, n, n), fromRaw(R, n, n)) << n;
	}
	for (unsigned n : { 3u, 5u, 12u }) {
		Mat M = spd(n, n);
		Raw R(invSymMat(Raw(rawFull(M), n), n), n);
		// For the random SPD matrices only M times the result is compared with the identity, with
		// the looser tolerance 1e-10.
		expectNear(mul(M, fromRaw(R, n, n)), ident(n), 1e-10, "B B' + I, n = " + std::to_string(n));
	}
	EXPECT_FALSE(isGinvOn());
}

TEST_F(MatInv, BreakdownFallsBackAndExports)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	struct Case {
		const char* S_what;
		Mat A;
		bool B_invertible;
	};
	// In every case the LU meets a zero pivot. The invertible cases must still return true
	// inverses through the fallback, and the all-ones matrix must return its pseudo-inverse.
	std::vector<Case> Xa_cases = {
		// invertible (det -1), but the second pivot is exactly 0
		{ "zero second pivot", { { 1, 1, 0 }, { 1, 1, 1 }, { 0, 1, 1 } }, true },
		// invertible (det 2) with a zero first pivot
		{ "zero first pivot", { { 0, 1, 1 }, { 1, 0, 1 }, { 1, 1, 0 } }, true },
		{ "all ones", Mat(3, std::vector<double>(3, 1.0)), false },
	};
	for (const Case& C : Xa_cases) {
		SCOPED_TRACE(C.S_what);
		// Reset for each case, so each case has to turn ginv mode on by itself.
		_resetGinvSwitch();
		testing::internal::CaptureStderr();
		Raw R(invSymMat(Raw(rawFull(C.A), 3), 3), 3);
		std::string S_err = testing::internal::GetCapturedStderr();
		// Every case, singular or not, gets a matrix back through the fallback.
		ASSERT_NE(R.m, nullptr);
		EXPECT_THAT(S_err, ContainsRegex("symLUdecomp.* This matrix is singular"));
		EXPECT_THAT(S_err, HasSubstr("Matrix is not invertible so --ginv is used instead"));
		EXPECT_THAT(S_err, HasSubstr("SVD.inv.cor"));
		EXPECT_TRUE(isGinvOn());
		EXPECT_EQ(OPTION()->B_ginv, 1);
		// The all-ones matrix is 3 u u' with u = (1, 1, 1)/sqrt(3), so its pseudo-inverse is u u'
		// / 3, and every entry is 1/9.
		Mat Rm = fromRaw(R, 3, 3);
		if (C.B_invertible)
			expectNear(mul(C.A, Rm), ident(3), 1e-14, "A R");
		else
			expectNear(Rm, Mat(3, std::vector<double>(3, 1.0 / 9)), 1e-14, "pseudo-inverse");
		// The exported file holds the returned matrix.
		std::string S_file = testutil::readFile(X_dir.file("run.SVD.inv.cor"));
		// strtod leaves e == p once nothing more can be read. That last read still pushed a 0,
		// which pop_back removes.
		std::vector<double> Ra_read;
		char* p = &S_file[0];
		for (char* e; (Ra_read.push_back(strtod(p, &e)), e != p); p = e) {
		}
		Ra_read.pop_back();
		// All 9 entries must be in the file. They are compared with a 1e-5 relative tolerance, not
		// exactly.
		ASSERT_EQ(Ra_read.size(), 9u);
		for (unsigned i = 0; i < 9; i++)
			EXPECT_NEAR(Ra_read[i], Rm[i / 3][i % 3], 1e-5 * (1 + fabs(Rm[i / 3][i % 3])));
	}

	// The lower-triangle entry falls back silently: nothing is written.
	TempDir X_dir2;
	OutPrefix X_out2(X_dir2.file("run"));
	Raw R(SinvSymMat(Raw(rawLower(Xa_cases[0].A), 3), 3), 3);
	expectNear(mul(Xa_cases[0].A, fromRaw(R, 3, 3)), ident(3), 1e-14, "SinvSymMat");
	// An empty read means the lower-triangle call left no SVD.inv.cor behind.
	EXPECT_EQ(testutil::readRaw(X_dir2.file("run.SVD.inv.cor")), "");
}

TEST_F(MatInv, FailedPseudoInverseHalts)
{
	// A NaN multiplier ends the decomposition; the decomposition of a NaN
	// matrix does not converge.
	Mat A = { { 1, KALDEN_NAN, 0 }, { KALDEN_NAN, 1, 0 }, { 0, 0, 1 } };
	// The same matrix goes first to the bare LU, which returns null, then to invSymMat, whose SVD
	// fallback fails as well, so the run halts.
	Raw X(rawFull(A), 3);
	EXPECT_EQ(symLUdecomp(X, 3), nullptr);
	EXPECT_EXIT(invSymMat(X, 3), ExitedWithCode(1), "HALTED in \\[invSymMat\\].*Generalized inverse with SVD failed");
}

TEST(MatLU, DecompositionAndSolve)
{
	for (unsigned n : { 1u, 2u, 5u }) {
		Mat M = spd(n, 3 * n);
		Raw A(rawFull(M), n);
		// From the split below: L is stored strictly below the diagonal with an implied unit
		// diagonal, and U on and above it.
		Raw LU(symLUdecomp(A, n), n);
		Raw LUs(SsymLUdecomp(Raw(rawLower(M), n), n), n);
		ASSERT_NE(LU.m, nullptr);
		EXPECT_EQ(fromRaw(LUs, n, n), fromRaw(LU, n, n));
		Mat L = ident(n), U(n, std::vector<double>(n, 0.0));
		for (unsigned i = 0; i < n; i++)
			for (unsigned j = 0; j < n; j++)
				(j < i ? L[i][j] : U[i][j]) = LU.m[i][j];
		expectNear(mul(L, U), M, 1e-12, "L U, n = " + std::to_string(n));
		// Each solve is one column of the inverse.
		for (unsigned c = 0; c < n; c++) {
			// One extra slot preset to -7 checks that only the first n entries are written. The
			// solve for column c of the identity yields column c of the inverse of M.
			std::vector<double> x(n + 1, -7.0);
			// A return of 0 means success.
			EXPECT_EQ(symLUsolve(LU, c, x.data(), (int)n), 0);
			Mat X(n, std::vector<double>(1));
			for (unsigned i = 0; i < n; i++)
				X[i][0] = x[i];
			Mat E(n, std::vector<double>(1, 0.0));
			E[c][0] = 1.0;
			expectNear(mul(M, X), E, 1e-12, "column " + std::to_string(c));
			EXPECT_EQ(x[n], -7.0);
		}
	}
	// A zero on U's diagonal: -1, and only the entries below it are written.
	Raw LU(rawFull({ { 2, 1, 1 }, { 0.5, 0, 1 }, { 0.5, 3, 4 } }), 3);
	std::vector<double> x(3, -7.0);
	// U's diagonal here is 2, 0, 4. The solve computes x[2] and returns -1 at the zero in (1, 1),
	// so x[1] and x[0] keep -7.
	EXPECT_EQ(symLUsolve(LU, 0, x.data(), 3), -1);
	EXPECT_EQ(x[0], -7.0);
	EXPECT_EQ(x[1], -7.0);
	EXPECT_NE(x[2], -7.0);
}

TEST(MatLU, DistributionHandsOutEqualRangesOnce)
{
	// With 10 items and 3 slots, the ranges are [0, 3), [3, 7) and [7, 10), of sizes 3, 4 and 3.
	xLUshared X_shared = { 10, nullptr, nullptr, 0 };
	xLUslot Xa_slot[3];
	LUdist(0, 3, nullptr, 0, &X_shared, nullptr);  // whatever an earlier run left
	// After the resetting call, command 0 answers 1, and command 1 fills all three slots and
	// returns 3.
	EXPECT_EQ(LUdist(0, 3, nullptr, 0, &X_shared, nullptr), 1);
	EXPECT_EQ(LUdist(1, 3, Xa_slot, sizeof(xLUslot), &X_shared, nullptr), 3);
	const unsigned Na_want[3][2] = { { 0, 3 }, { 3, 7 }, { 7, 10 } };
	for (unsigned i = 0; i < 3; i++) {
		EXPECT_EQ(Xa_slot[i].N_first, Na_want[i][0]) << i;
		EXPECT_EQ(Xa_slot[i].N_end, Na_want[i][1]) << i;
	}
	// Once the ranges are handed out, command 5, a repeated command 1, command 2 and command 0
	// each return 0. The following command 2 returns 1, and command 3 halts.
	EXPECT_EQ(LUdist(5, 3, nullptr, 0, &X_shared, nullptr), 0);
	EXPECT_EQ(LUdist(1, 3, Xa_slot, sizeof(xLUslot), &X_shared, nullptr), 0);
	EXPECT_EQ(LUdist(2, 3, nullptr, 0, &X_shared, nullptr), 0);
	EXPECT_EQ(LUdist(0, 3, nullptr, 0, &X_shared, nullptr), 0);  // it had been handed out
	EXPECT_EQ(LUdist(2, 3, nullptr, 0, &X_shared, nullptr), 1);
	EXPECT_EXIT(LUdist(3, 3, nullptr, 0, &X_shared, nullptr), ExitedWithCode(1),
		"HALTED in \\[LUdist\\].*Unsupported distFunc command \\[3\\]");
}

TEST_F(MatInv, ThreadedSolveEqualsTheSerialOne)
{
	// Between 2 and 4 threads, so the pool runs with at least two threads even on a single core.
	unsigned N_threads = std::max(2u, std::min(4u, getCoreCount()));
	int N_saved = OPTION()->N_thread;
	OPTION()->N_thread = (int)N_threads;
	WORKER()->init((int)N_threads);
	for (unsigned n : { 3u, 17u, 60u }) {
		Raw A(rawFull(spd(n, n + 5)), n);
		// The serial result (last argument 0) and the pool result (1) must match bit for bit, so
		// splitting the work among threads may not change any sum.
		Raw R_serial(invSymMat(A, n, 0), n);
		Raw R_pool(invSymMat(A, n, 1), n);
		EXPECT_EQ(fromRaw(R_pool, n, n), fromRaw(R_serial, n, n)) << n;
	}
	// The worker pool and the thread count are global, and both are put back.
	WORKER()->clear();
	OPTION()->N_thread = N_saved;
}

/* Sweep operator */

TEST(MatSweep, InverseWithPivotingAndDeterminant)
{
	// A zero leading pivot is pivoted around.
	double R_det = 0;
	// [[0, 1], [1, 0]] is its own inverse, with determinant -1. The zero at (0, 0) must be pivoted
	// around.
	Raw R(SO_invMatrix(Raw(rawFull({ { 0, 1 }, { 1, 0 } }), 2), 2, &R_det), 2);
	ASSERT_NE(R.m, nullptr);
	EXPECT_EQ(fromRaw(R, 2, 2), (Mat{ { 0, 1 }, { 1, 0 } }));
	EXPECT_EQ(R_det, -1.0);

	struct Case {
		const char* S_what;
		Mat A;
		double R_det;
	};
	// Determinant of the zero-leading-pivot case: 0*(5 - 0) - 2*(15 - 0) + 1*(0 - 1) = -31. The
	// 6x6 case has no expected determinant.
	std::vector<Case> Xa_cases = {
		{ "diagonal", { { 2, 0, 0 }, { 0, 3, 0 }, { 0, 0, 4 } }, 24 },
		{ "zero leading pivot", { { 0, 2, 1 }, { 3, 1, 0 }, { 1, 0, 5 } }, -31 },
		{ "zero pivot after a sweep", { { 1, 1, 0 }, { 1, 1, 1 }, { 0, 1, 1 } }, -1 },
		{ "non-symmetric 6x6", dense(6, 6, 4), KALDEN_NAN },
	};
	// A NaN expected determinant skips that check. The non-symmetric case shows no symmetry is
	// assumed.
	for (const Case& C : Xa_cases) {
		unsigned n = (unsigned)C.A.size();
		Raw A(rawFull(C.A), n);
		double d = 0;
		Raw Ri(SO_invMatrix(A, n, &d), n);
		ASSERT_NE(Ri.m, nullptr) << C.S_what;
		expectNear(mul(C.A, fromRaw(Ri, n, n)), ident(n), 1e-12, C.S_what);
		if (!std::isnan(C.R_det)) {
			EXPECT_NEAR(d, C.R_det, 1e-12 * fabs(C.R_det)) << C.S_what;
		}
		Raw R2(SO_invMatrix(A, n), n);
		// Without a determinant pointer and through the dbg variant, the inverse must come out in
		// identical bits.
		Raw R3(dbgSO_invMatrix(A, n), n);
		EXPECT_EQ(fromRaw(R2, n, n), fromRaw(Ri, n, n));
		EXPECT_EQ(fromRaw(R3, n, n), fromRaw(Ri, n, n));
	}

	// Singular: NULL and the notice, never a matrix of zeros.
	for (const Mat& A : { Mat{ { 1, 2 }, { 2, 4 } }, Mat{ { 0, 0 }, { 0, 0 } }, Mat(3, std::vector<double>(3, 1.0)) }) {
		testing::internal::CaptureStderr();
		double** Ra_none = SO_invMatrix(Raw(rawFull(A), (unsigned)A.size()), (unsigned)A.size());
		std::string S_err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(Ra_none, nullptr);
		EXPECT_THAT(S_err, ContainsRegex("SO_invMatrix.* This matrix is singular"));
	}
}

/* Family-wise eigendecomposition */

TEST(MatFamEigen, BlocksMergeInAscendingOrder)
{
	// Family 0 = {0, 2} (not contiguous), family 1 = {1}: the eigenvector
	// coordinates are laid out block after block: (sample 0, sample 2, sample 1).
	Mat S = { { 2, 0, 1 }, { 0, 5, 0 }, { 1, 0, 2 } };
	Raw A(rawLower(S), 3);
	// The labels 7 and 4 only group the samples. The block [[2, 1], [1, 2]] of samples 0 and 2
	// gives 1 with (1, -1)/sqrt(2) and 3 with (1, 1)/sqrt(2), and sample 1 alone gives 5. The
	// eigenvalues come out in ascending order.
	const unsigned Na_fam[3] = { 7, 4, 7 };
	double** Ra_V = nullptr;
	double* Ra_e = famEIGENDECOMPOSITION(A, 3, Na_fam, &Ra_V, 0);
	Raw V(Ra_V, 3);
	EXPECT_NEAR(Ra_e[0], 1.0, 1e-14);
	EXPECT_NEAR(Ra_e[1], 3.0, 1e-14);
	EXPECT_NEAR(Ra_e[2], 5.0, 1e-14);
	const double h = sqrt(0.5);
	const Mat Want = { { h, -h, 0 }, { h, h, 0 }, { 0, 0, 1 } };
	for (unsigned p = 0; p < 3; p++) {
		// signs are free: make the first clear coordinate positive
		unsigned j0 = 0;
		while (fabs(V.m[p][j0]) < 0.1)
			j0++;
		double sgn = V.m[p][j0] < 0 ? -1 : 1;
		for (unsigned j = 0; j < 3; j++)
			EXPECT_NEAR(sgn * V.m[p][j], Want[p][j], 1e-14) << p << ", " << j;
	}
	free(Ra_e);

	// Without vectors, and the documented (0, 0, 1) case
	const unsigned Na_fam2[3] = { 0, 0, 1 };
	// Families {0, 1} and {2}: the lone 0.5 comes first, then 1 and 3 from [[2, 1], [1, 2]]. A
	// null vector pointer means no vectors are returned.
	Raw A2(rawLower({ { 2, 1, 0 }, { 1, 2, 0 }, { 0, 0, 0.5 } }), 3);
	Ra_e = famEIGENDECOMPOSITION(A2, 3, Na_fam2, nullptr, 0);
	EXPECT_NEAR(Ra_e[0], 0.5, 1e-15);
	EXPECT_NEAR(Ra_e[1], 1.0, 1e-14);
	EXPECT_NEAR(Ra_e[2], 3.0, 1e-14);
	free(Ra_e);
}

/* Decompositions under the inversions */

TEST(MatDecomp, SingularValueDecompositionReconstructs)
{
	// diag(1, -3): values 1 and 3, in that order, non-negative
	{
		// diag(1, -3): the sign goes into U or V, so w holds 1 and 3 and U W V' still gives -3
		// back.
		Raw U(rawFull({ { 1, 0 }, { 0, -3 } }), 2);
		Raw V(_sseEmptyMatrix(2, 2), 2);
		double w[2] = { 0, 0 };
		// U is overwritten with the left factor and V is preallocated. A true return means
		// success.
		EXPECT_TRUE(SingularValueDecomposition(U, 2, w, V));
		EXPECT_EQ(w[0], 1.0);
		EXPECT_EQ(w[1], 3.0);
		Mat UW = fromRaw(U, 2, 2);
		// Scaling column j of U by w[j] forms U W without building W.
		for (auto& row : UW)
			for (unsigned j = 0; j < 2; j++)
				row[j] *= w[j];
		expectNear(mul(UW, tr(fromRaw(V, 2, 2))), Mat{ { 1, 0 }, { 0, -3 } }, 1e-15, "U W V'");
	}
	for (unsigned n : { 1u, 3u, 6u, 11u, 20u }) {
		SCOPED_TRACE("n = " + std::to_string(n));
		Mat M = dense(n, n, 2 * n);
		Raw U(rawFull(M), n);
		Raw V(_sseEmptyMatrix(n, n), n);
		std::vector<double> w(n);
		ASSERT_TRUE(SingularValueDecomposition(U, (int)n, w.data(), V));
		Mat Um = fromRaw(U, n, n), Vm = fromRaw(V, n, n);
		expectNear(mul(tr(Um), Um), ident(n), 1e-13, "U'U");
		expectNear(mul(tr(Vm), Vm), ident(n), 1e-13, "V'V");
		Mat UW = Um;
		for (auto& row : UW)
			for (unsigned j = 0; j < n; j++)
				row[j] *= w[j];
		for (double x : w)
			EXPECT_GE(x, 0.0);
		expectNear(mul(UW, tr(Vm)), M, 1e-12, "U W V'");
	}
}

TEST(MatDecomp, PseudoInverse)
{
	struct Case {
		Mat A, Want;
		unsigned N_rank;
	};
	// diag(2, 0) inverts only its nonzero value, giving rank 1. The 2 x 2 all-ones matrix is 2 u
	// u', so its pseudo-inverse is u u' / 2, with every entry 0.25.
	std::vector<Case> Xa_cases = {
		{ ident(4), ident(4), 4 },
		{ { { 2, 0 }, { 0, 0 } }, { { 0.5, 0 }, { 0, 0 } }, 1 },
		{ { { 1, 1 }, { 1, 1 } }, { { 0.25, 0.25 }, { 0.25, 0.25 } }, 1 },
	};
	for (const Case& C : Xa_cases) {
		unsigned n = (unsigned)C.A.size();
		double** Ra_out = nullptr;
		unsigned N_rank = 0;
		// The rank is returned through N_rank.
		EXPECT_TRUE(SVDinverse(Raw(rawFull(C.A), n), n, &Ra_out, &N_rank));
		Raw R(Ra_out, n);
		EXPECT_EQ(N_rank, C.N_rank);
		expectNear(fromRaw(R, n, n), C.Want, 1e-15, "pinv");
	}
}

TEST(MatDecomp, EigendecompositionOfSymmetricMatrices)
{
	// diag(3, -2): the negative value is clipped, vectors are the unit rows
	{
		Raw A(rawFull({ { 3, 0 }, { 0, -2 } }), 2);
		double** Ra_V = nullptr;
		char B_fail = 9;
		// B_fail starts at 9 so that the check proves the routine writes 0 on success.
		double* Ra_l = EIGENDECOMPOSITION(A, 2, &B_fail, &Ra_V, 0, 0);
		Raw V(Ra_V, 2);
		EXPECT_EQ(B_fail, 0);
		EXPECT_EQ(Ra_l[0], 3.0);
		EXPECT_EQ(Ra_l[1], 0.0);
		EXPECT_EQ(fabs(V.m[0][0]), 1.0);
		EXPECT_EQ(fabs(V.m[1][1]), 1.0);
		EXPECT_EQ(V.m[0][1], 0.0);
		free(Ra_l);
	}
	for (unsigned n : { 1u, 2u, 5u, 16u }) {
		SCOPED_TRACE("n = " + std::to_string(n));
		Mat M = spd(n, n + 9);
		// Only the lower triangle is read: garbage above the diagonal
		Mat G = M;
		for (unsigned i = 0; i < n; i++)
			for (unsigned j = i + 1; j < n; j++)
				G[i][j] = 1e6;
		// The 1e6 entries above the diagonal would break every check below if they were read.
		Raw A(rawFull(G), n);
		double** Ra_V = nullptr;
		// This overload has no failure flag. With layout flag 0 the eigenvectors are rows of V,
		// and the eigenvalues come in descending order.
		double* Ra_l = EIGENDECOMPOSITION(A, (int)n, &Ra_V, 0, 0);
		Raw V(Ra_V, n);
		Mat Vm = fromRaw(V, n, n);
		expectNear(mul(Vm, tr(Vm)), ident(n), 1e-13, "rows orthonormal");
		for (unsigned k = 0; k < n; k++) {
			if (k) {
				EXPECT_GE(Ra_l[k - 1], Ra_l[k]);
			}
			Mat x = tr(Mat{ Vm[k] });
			Mat Mx = mul(M, x);
			// The tolerance scales with the largest eigenvalue, Ra_l[0].
			for (unsigned i = 0; i < n; i++)
				EXPECT_NEAR(Mx[i][0], Ra_l[k] * x[i][0], 1e-12 * Ra_l[0]) << k;
		}
		// The transposed layout holds the same vectors in columns; the
		// square root squares back.
		double** Ra_Vt = nullptr;
		// Layout flag 1 returns the transposed vectors, in identical bits.
		double* Ra_lt = EIGENDECOMPOSITION(A, (int)n, &Ra_Vt, 1, 0);
		Raw Vt(Ra_Vt, n);
		EXPECT_EQ(fromRaw(Vt, n, n), tr(Vm));
		Raw Rt(sqrtMatrix(A, n), n);
		expectNear(mul(fromRaw(Rt, n, n), fromRaw(Rt, n, n)), M, 1e-11, "sqrt^2");
		free(Ra_l);
		free(Ra_lt);
	}
	Raw D(rawFull({ { 4, 0 }, { 0, -1 } }), 2);
	// A negative eigenvalue is clipped to 0 before the square root, so diag(4, -1) gives diag(2,
	// 0).
	Raw R(sqrtMatrix(D, 2), 2);
	EXPECT_EQ(fromRaw(R, 2, 2), (Mat{ { 2, 0 }, { 0, 0 } }));
}

TEST(MatDecomp, EigendecompositionFailure)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	Raw A(rawFull({ { 1, KALDEN_NAN }, { KALDEN_NAN, 1 } }), 2);
	char B_fail = 0;
	// 0x1 is only compared, never read: on failure the routine must not store through the pointer.
	double** Ra_V = reinterpret_cast<double**>(0x1);
	EXPECT_EQ(EIGENDECOMPOSITION(A, 2, &B_fail, &Ra_V, 0, 0), nullptr);
	EXPECT_EQ(B_fail, 1);
	EXPECT_EQ(Ra_V, reinterpret_cast<double**>(0x1));  // nothing stored
	// Without the failure flag the routine halts and names the dimension.
	EXPECT_EXIT(
		{
			EIGENDECOMPOSITION(A, 2, &Ra_V, 0, 0);
		},
		ExitedWithCode(1), "Eigendecomposition failed of dimension \\[2\\] matrix");
	// The output must also mention eigen.failed.mat; the dots are regex wildcards.
	EXPECT_EXIT(
		{
			EIGENDECOMPOSITION(A, 2, &Ra_V, 0, 0);
		},
		ExitedWithCode(1), "eigen.failed.mat");
}

TEST(MatDecomp, Transpositions)
{
	Mat M = dense(2, 3, 1);
	// The result is 3 x 2, freed as 3 rows.
	Raw T(transpose(Raw(rawFull(M), 2), 2, 3), 3);
	EXPECT_EQ(fromRaw(T, 3, 2), tr(M));
	Raw S(rawFull(dense(3, 3, 2)), 3);
	Mat Before = fromRaw(S, 3, 3);
	transposeSelf(S, 3, 3);
	EXPECT_EQ(fromRaw(S, 3, 3), tr(Before));
	// Self-transpose works in place only on a square matrix, so 2 x 3 halts.
	EXPECT_EXIT(transposeSelf(S, 2, 3), ExitedWithCode(1), "Can't do self-transpose\\[2 x 3\\]");
}
