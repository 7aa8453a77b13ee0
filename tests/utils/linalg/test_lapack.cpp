// The library route of the sample-by-sample decompositions against the
// project's own routines (the reference), on a table of matrices built as
// Q diag(lambda) Q' with Q a product of two Householder reflections, so
// that rank, signs and conditioning are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "core/option.h"
#include "core/simd.h"
#include "support/matref.h"
#include "support/testutil.h"
#include "utils/linalg/lapack.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrix_decomp.h"
#include "utils/linalg/matrix_inv.h"
#include "core/memmgr.h"

using namespace TORVEL;
using matref::Mat;

namespace {

struct Raw {
	double** m = nullptr;
	unsigned rows = 0;
	Raw(double** m_, unsigned rows_) : m(m_), rows(rows_) {}
	Raw(const Raw&) = delete;
	~Raw() { deallocMatrix(m, rows, (void*)1); }
	operator double**() const { return m; }
};

// The full matrix of a lower-triangle array (row i holds columns 0..i).
Mat fromLower(const double* const* L, unsigned n)
{
	Mat M(n, std::vector<double>(n));
	for (unsigned i = 0; i < n; i++)
		for (unsigned j = 0; j <= i; j++)
			M[i][j] = M[j][i] = L[i][j];
	return M;
}

// Q diag(lambda) Q', Q = H1 H2 (Householder reflections of val() vectors),
// applied as M <- H M H from both sides (order n^2 each)
Mat withSpectrum(const std::vector<double>& lambda, unsigned seed)
{
	const size_t n = lambda.size();
	std::vector<std::vector<long double>> M(n, std::vector<long double>(n, 0));
	for (size_t i = 0; i < n; i++)
		M[i][i] = lambda[i];
	for (unsigned h = 2; h-- > 0;) {
		std::vector<long double> v(n), Mv(n, 0);
		long double R_vv = 0, R_vMv = 0;
		for (size_t i = 0; i < n; i++) {
			v[i] = matref::val(seed * 7919 + h * 104729 + (unsigned)i);
			R_vv += v[i] * v[i];
		}
		for (size_t i = 0; i < n; i++)
			for (size_t k = 0; k < n; k++)
				Mv[i] += M[i][k] * v[k];
		for (size_t i = 0; i < n; i++)
			R_vMv += v[i] * Mv[i];
		// H M H = M - c (Mv v' + v v'M) + c^2 (v'Mv) v v', c = 2 / v'v
		const long double c = 2 / R_vv;
		for (size_t i = 0; i < n; i++)
			for (size_t k = 0; k < n; k++)
				M[i][k] += -c * (Mv[i] * v[k] + v[i] * Mv[k]) + c * c * R_vMv * v[i] * v[k];
	}
	Mat A(n, std::vector<double>(n));
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j <= i; j++)
			A[i][j] = A[j][i] = (double)((M[i][j] + M[j][i]) / 2);
	return A;
}

// n values: pos of them spread over [lo, hi] (geometrically when geo),
// neg negative ones over [-hi, -lo], the rest 0.
std::vector<double> spectrum(unsigned n, unsigned pos, unsigned neg, double lo, double hi, bool geo = false)
{
	std::vector<double> l(n, 0.0);
	auto at = [&](unsigned k, unsigned m) {
		double t = m > 1 ? (double)k / (m - 1) : 0.0;
		return geo ? lo * std::pow(hi / lo, t) : lo + (hi - lo) * t;
	};
	for (unsigned k = 0; k < pos; k++)
		l[k] = at(k, pos);
	for (unsigned k = 0; k < neg; k++)
		l[pos + k] = -at(k, neg);
	return l;
}

struct Case {
	std::string name;
	std::vector<double> lambda;
	bool pd;       // the Cholesky route succeeds
	unsigned rank; // values kept by the pseudo-inverse
	double tol;    // relative agreement of the two routes
};

std::vector<Case> table(unsigned n)
{
	return {
		{ "full rank PD", spectrum(n, n, 0, 0.5, 10.0), true, n, 1e-8 },
		{ "rank-deficient PSD", spectrum(n, n / 3, 0, 0.5, 5.0), false, n / 3, 1e-8 },
		{ "indefinite", spectrum(n, n / 2, n - n / 2, 0.5, 5.0), false, n, 1e-8 },
		{ "indefinite rank-deficient", spectrum(n, n / 3, n / 4, 0.2, 3.0), false, n / 3 + n / 4, 1e-8 },
		// condition 1e8: the inverses agree to 1e-6 only
		{ "ill-conditioned PD", spectrum(n, n, 0, 1e-7, 10.0, true), true, n, 1e-6 },
	};
}

// Sets the smallest library order (the library for every order, or never),
// and --thread, for one scope, as a sample-by-sample inversion runs (with
// the scope open).
struct Route {
	xLapackScope X_scope;
	unsigned N_prev;
	int N_thrPrev;
	Route(bool library, int threads = 1) : Route(library ? 1u : 0u, threads) {}
	Route(unsigned minOrder, int threads)
	{
		N_prev = lapackSetMinOrder(minOrder);
		N_thrPrev = OPTION()->N_thread;
		OPTION()->N_thread = threads;
	}
	~Route()
	{
		lapackSetMinOrder(N_prev);
		OPTION()->N_thread = N_thrPrev;
	}
};

struct Inverse {
	Mat M;
	double logdet = 0.0;
	char fail = 0;
	unsigned rank = 0;
	Mat pinv;
	double pinvLogdet = 0.0;
};

Inverse invert(const Mat& A, unsigned minOrder, int threads = 1)
{
	Route X_route(minOrder, threads);
	const unsigned n = (unsigned)A.size();
	Inverse R;
	cSymMatrix S(matref::rawLower(A), n, 0);
	std::unique_ptr<cSymMatrix> Cp(S.inv(&R.logdet, &R.fail, 0));
	R.M = fromLower(Cp->get(), n);
	Raw F(matref::rawFull(A), n);
	double** Ra_out = nullptr;
	EXPECT_TRUE(symSVDinverse(F, n, &Ra_out, &R.rank));
	Raw O(Ra_out, n);
	R.pinv = fromLower(O, n);
	Raw F2(matref::rawFull(A), n);
	double** Ra_out2 = nullptr;
	EXPECT_TRUE(symSVDinverse(F2, n, &Ra_out2, &R.pinvLogdet));
	deallocMatrix(Ra_out2, n, (void*)1);
	return R;
}

// max |got - want| <= tol max |want|
void expectClose(const Mat& got, const Mat& want, double tol, const std::string& what)
{
	double R_scale = 0.0, R_diff = 0.0;
	for (size_t i = 0; i < want.size(); i++)
		for (size_t j = 0; j < want.size(); j++) {
			R_scale = std::max(R_scale, std::fabs(want[i][j]));
			R_diff = std::max(R_diff, std::fabs(got[i][j] - want[i][j]));
		}
	EXPECT_LE(R_diff, tol * R_scale) << what;
}

class Lapack : public ::testing::Test {
protected:
	void SetUp() override
	{
		_resetGinvSwitch();
		if (!lapackAvailable())
			GTEST_SKIP() << "no libopenblas.so.0 on this machine";
	}
	void TearDown() override { _resetGinvSwitch(); }
};

} // namespace

TEST_F(Lapack, InverseLogdetAndRankAgreeWithTheOwnRoutes)
{
	const unsigned n = 96;
	unsigned seed = 1;
	for (const Case& C : table(n)) {
		SCOPED_TRACE(C.name);
		Mat A = withSpectrum(C.lambda, seed++);
		Inverse Own = invert(A, 0u), Lib = invert(A, 1u);
		// The same route taken: the Cholesky one for the positive definite
		// matrices, the pseudo-inverse (and its log pseudo-determinant)
		// otherwise
		EXPECT_EQ(Own.fail, C.pd ? 0 : 1);
		EXPECT_EQ(Lib.fail, Own.fail);
		expectClose(Lib.M, Own.M, C.tol, "inverse");
		EXPECT_NEAR(Lib.logdet, Own.logdet, C.tol * std::max(1.0, std::fabs(Own.logdet)));
		// The rank decision: every case's kept values are well clear of the
		// threshold, so both routes keep exactly the nonzero ones
		EXPECT_EQ(Own.rank, C.rank);
		EXPECT_EQ(Lib.rank, Own.rank);
		expectClose(Lib.pinv, Own.pinv, C.tol, "pseudo-inverse");
		EXPECT_NEAR(Lib.pinvLogdet, Own.pinvLogdet, C.tol * std::max(1.0, std::fabs(Own.pinvLogdet)));
	}
}

TEST_F(Lapack, PseudoInverseIsTheMoorePenroseInverse)
{
	// A A+ A = A on the rank-deficient indefinite case, from the library
	const unsigned n = 80;
	Case C = table(n)[3];
	Mat A = withSpectrum(C.lambda, 11);
	Inverse Lib = invert(A, 1u);
	Mat AXA = matref::mul(matref::mul(A, Lib.pinv), A);
	expectClose(AXA, A, 1e-10, "A A+ A");

	// Condition 1e9 on a geometric spectrum, where the own SVD does not
	// converge in its 30 passes: both routes keep every value and B B+ is
	// the identity to 1e-6. Fault prevented: the own route reported failure
	// and cSymMatrix::inv returned an empty matrix
	Mat B = withSpectrum(spectrum(n, n, 0, 1e-8, 10.0, true), 12);
	for (bool B_lib : { true, false }) {
		SCOPED_TRACE(B_lib ? "library" : "own");
		Raw F(matref::rawFull(B), n);
		double** Ra_out = nullptr;
		unsigned N_rank = 0;
		{
			Route X(B_lib);
			EXPECT_TRUE(symSVDinverse(F, n, &Ra_out, &N_rank));
		}
		Raw O(Ra_out, n);
		EXPECT_EQ(N_rank, n);
		Mat P = fromLower(O, n);
		expectClose(matref::mul(B, P), matref::ident(n), 1e-6, "B B+");
	}
}

// Singular matrices that a Cholesky route used to take, or an SVD that
// ended in NaN: both routes decide by the same relative pivot test, reach
// the pseudo-inverse and give the same one. One comment per fault prevented.
TEST_F(Lapack, SingularMatricesReachThePseudoInverseOnBothRoutes)
{
	struct xSingular {
		std::string name;
		Mat A;
		Mat pinv; // the expected pseudo-inverse (empty: A A+ A = A is checked)
	};
	std::vector<xSingular> Xa;
	// A duplicated sample: row and column 1 a copy of 0, whose diagonal is
	// raised to a value that leaves S1's squared pivot a rounding residue
	// above 0 (4e-16). Fault prevented: that pivot passed for positive
	// (dpotrf takes it too) and the "inverse" held entries near 1e15
	{
		const unsigned n = 60;
		Mat A = withSpectrum(spectrum(n, n, 0, 0.2, 2.0), 51);
		A[0][0] = 2.6302083333333335;
		for (unsigned j = 0; j < n; j++)
			A[1][j] = A[j][1] = A[0][j];
		A[1][1] = A[0][0];
		Xa.push_back({ "duplicated sample", A, {} });
	}
	// All ones, order 150: the pseudo-inverse is J / n^2. Fault prevented:
	// from about order 100 the own SVD ran into subnormal numbers and every
	// element of the result was NaN
	{
		const unsigned n = 150;
		Xa.push_back({ "all ones", Mat(n, std::vector<double>(n, 1.0)),
			Mat(n, std::vector<double>(n, 1.0 / (n * (double)n))) });
	}
	// Rank one of order 2, v v' with |v| = 1 (its own pseudo-inverse), whose
	// determinant rounds to 1.4e-17. Fault prevented: the closed form divided
	// by it
	{
		Mat A = { { 0.1, 0.3 }, { 0.3, 0.9 } };
		Xa.push_back({ "2 x 2 rank one", A, A });
	}
	// The zero matrix: its pseudo-inverse is 0. Fault prevented: 1/0 was kept
	// (the threshold, a fraction of the largest value, is 0) and gave NaN
	Xa.push_back({ "zero", Mat(5, std::vector<double>(5, 0.0)), Mat(5, std::vector<double>(5, 0.0)) });

	for (const xSingular& X : Xa) {
		SCOPED_TRACE(X.name);
		const unsigned n = (unsigned)X.A.size();
		Inverse Own = invert(X.A, 0u), Lib = invert(X.A, 1u);
		EXPECT_EQ(Own.fail, 1);
		EXPECT_EQ(Lib.fail, 1);
		for (const Inverse* R : { &Own, &Lib })
			for (unsigned i = 0; i < n; i++)
				for (unsigned j = 0; j < n; j++)
					ASSERT_TRUE(std::isfinite(R->M[i][j])) << i << " " << j;
		expectClose(Lib.M, Own.M, 1e-9, "routes");
		if (X.pinv.empty())
			expectClose(matref::mul(matref::mul(X.A, Own.M), X.A), X.A, 1e-10, "A A+ A");
		else
			for (unsigned i = 0; i < n; i++)
				for (unsigned j = 0; j < n; j++)
					EXPECT_NEAR(Own.M[i][j], X.pinv[i][j], 1e-12) << i << " " << j;
	}

	// The library's Cholesky takes the duplicated sample's pivot unless given
	// the floor
	const Mat& A = Xa[0].A;
	const unsigned n = (unsigned)A.size();
	Raw L(matref::rawLower(A), n);
	double** Ra_out = nullptr;
	ASSERT_EQ(lapackCholInverse(L, n, 0.0, &Ra_out, nullptr), 1);
	deallocMatrix(Ra_out, n, (void*)1);
	Ra_out = nullptr;
	EXPECT_EQ(lapackCholInverse(L, n, 3.666852862501036e-11 * A[0][0], &Ra_out, nullptr), 0);
	EXPECT_EQ(Ra_out, nullptr);
}

TEST_F(Lapack, EigendecompositionAgreesWithTheOwnRoutine)
{
	const unsigned n = 90;
	unsigned seed = 21;
	for (const Case& C : table(n)) {
		SCOPED_TRACE(C.name);
		Mat A = withSpectrum(C.lambda, seed++);
		Raw F(matref::rawFull(A), n);
		double** Ra_vOwn = nullptr;
		double** Ra_vLib = nullptr;
		double* Ra_own;
		double* Ra_lib;
		{
			Route X(false);
			Ra_own = EIGENDECOMPOSITION(F, (int)n, &Ra_vOwn, 0, 0);
		}
		{
			Route X(true);
			Ra_lib = EIGENDECOMPOSITION(F, (int)n, &Ra_vLib, 0, 0);
		}
		Raw Vo(Ra_vOwn, n), Vl(Ra_vLib, n);
		// The true values in decreasing order, negatives as 0 (the routine
		// clears them); the numerical zeros may stay a few ulps above 0
		std::vector<double> Ra_true(C.lambda);
		std::sort(Ra_true.begin(), Ra_true.end(), [](double a, double b) { return a > b; });
		const double R_max = Ra_true[0];
		for (unsigned k = 0; k < n; k++) {
			double R_want = std::max(Ra_true[k], 0.0);
			EXPECT_NEAR(Ra_lib[k], R_want, 1e-12 * R_max) << k;
			EXPECT_NEAR(Ra_own[k], R_want, 1e-12 * R_max) << k;
			EXPECT_GE(Ra_lib[k], 0.0) << k;
			if (k) {
				EXPECT_GE(Ra_lib[k - 1], Ra_lib[k]) << k;
			}
			// The vectors of the distinct positive values: the same up to sign
			if (R_want == 0.0) continue;
			double R_dot = 0.0;
			for (unsigned i = 0; i < n; i++)
				R_dot += Vo[k][i] * Vl[k][i];
			EXPECT_NEAR(std::fabs(R_dot), 1.0, 1e-9) << "vector " << k;
		}
		free(Ra_own);
		free(Ra_lib);

		// Transposed: eigenvector k in column k
		double** Ra_vt = nullptr;
		double* Ra_lt;
		{
			Route X(true);
			Ra_lt = EIGENDECOMPOSITION(F, (int)n, &Ra_vt, 1, 0);
		}
		Raw Vt(Ra_vt, n);
		for (unsigned k = 0; k < n; k += 7)
			for (unsigned i = 0; i < n; i++)
				ASSERT_EQ(Vt[i][k], Vl[k][i]);
		free(Ra_lt);
	}
}

TEST_F(Lapack, ResultsDoNotDependOnThreadCount)
{
	// Order 520 at --thread 1 (twice) and 8: the library runs on the calling
	// thread whatever --thread says, so the Cholesky inverse and the
	// pseudo-inverse keep their bits
	const unsigned n = 520;
	std::vector<Case> Xa = table(n);
	for (size_t c : { (size_t)0, (size_t)3 }) {
		SCOPED_TRACE(Xa[c].name);
		Mat A = withSpectrum(Xa[c].lambda, 31 + (unsigned)c);
		cSymMatrix S(matref::rawLower(A), n, 0);
		std::unique_ptr<cSymMatrix> Cp[3];
		double R_ld[3];
		char B_fail[3];
		const int Na_thr[3] = { 1, 1, 8 };
		for (int r = 0; r < 3; r++) {
			Route X(1u, Na_thr[r]);
			Cp[r].reset(S.inv(&R_ld[r], &B_fail[r], 0));
		}
		Mat One = fromLower(Cp[0]->get(), n);
		EXPECT_EQ(fromLower(Cp[1]->get(), n), One);
		EXPECT_EQ(fromLower(Cp[2]->get(), n), One);
		EXPECT_EQ(B_fail[0], c == 0 ? 0 : 1);
		EXPECT_EQ(B_fail[2], B_fail[0]);
		EXPECT_EQ(R_ld[2], R_ld[0]);
	}
}

TEST_F(Lapack, SmallOrdersAndNonFiniteValuesStayOnTheOwnRoutes)
{
	// Below the smallest order, and for a matrix with a NaN (whose pivot the
	// own Cholesky lets through), the own routes' results, bit for bit
	Mat A = withSpectrum(spectrum(40, 40, 0, 1.0, 4.0), 41);
	Inverse Own = invert(A, 0u);
	Inverse Below = invert(A, 41u);
	EXPECT_EQ(Below.M, Own.M);
	EXPECT_EQ(Below.pinv, Own.pinv);
	A[20][3] = A[3][20] = NAN;
	cSymMatrix S(matref::rawLower(A), 40, 0);
	double R_ld[2];
	char B_fail[2];
	std::vector<std::unique_ptr<cSymMatrix>> Cp;
	for (int r = 0; r < 2; r++) {
		Route X(r == 1);
		Cp.emplace_back(S.inv(&R_ld[r], &B_fail[r], 0));
	}
	EXPECT_EQ(B_fail[0], 0);
	EXPECT_EQ(B_fail[1], 0);
	EXPECT_TRUE(std::isnan(Cp[0]->get()[39][39]));
	EXPECT_TRUE(std::isnan(Cp[1]->get()[39][39]));
}

TEST(LapackSwitch, MinOrderSetterAndNever)
{
	unsigned N_prev = lapackSetMinOrder(0);
	EXPECT_FALSE(lapackFor(5000));
	lapackSetMinOrder(300);
	EXPECT_EQ(lapackMinOrder(), 300u);
	EXPECT_FALSE(lapackFor(299));
	EXPECT_EQ(lapackFor(300), lapackAvailable());
	lapackSetMinOrder(N_prev);
}

// The library chose its kernels by processor, so a run ended in other last
// bits on a machine with AVX-512 than on one with AVX2 only: one kernel
// family now serves every processor with AVX2. OPENBLAS_CORETYPE naming a
// family the processor lacks ended the run with SIGILL: such a family, and a
// name the library does not know (it would pick by processor again), are set
// aside with a warning. Each case loads the library in a fresh process.
TEST(LapackSwitch, OneKernelFamilyForEveryProcessorWithAvx2)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	if (simdHardware() < SIMD_AVX2)
		GTEST_SKIP() << "needs a processor with AVX2";
	// A family this processor cannot run, if there is one
	std::string S_lacking;
	for (const char* S : { "Bulldozer", "Opteron", "SkylakeX", "Cooperlake", "SapphireRapids" })
		if (lapackKernelVerdict(S, lapackCpuFeatures()) == LAPACK_KERNEL_LACKING) {
			S_lacking = S;
			break;
		}
	struct xCase {
		const char* S_env;       // OPENBLAS_CORETYPE, null: unset
		const char* S_simd;      // VESTRAL_SIMD
		const char* S_expect;    // kernels, in lower case
		const char* S_stderr;    // what the run prints
	};
	const xCase Xa_case[] = {
		{ nullptr, "avx512", "haswell", "^kernels" },
		{ nullptr, "sse2", "haswell", "^kernels" },
		{ "", "avx512", "haswell", "^kernels" },
		{ "Sandybridge", "avx512", "sandybridge", "^kernels" },
		{ "sandybridge", "avx2", "sandybridge", "^kernels" },
		{ "Skylake", "avx512", "haswell",
			"OPENBLAS_CORETYPE \\[Skylake\\] names no kernel family of the library, set aside.*kernels" },
		{ S_lacking.empty() ? nullptr : S_lacking.c_str(), "avx512", "haswell",
			S_lacking.empty() ? "^kernels" : "needs instructions this processor lacks, set aside.*kernels" },
	};
	for (const xCase& X : Xa_case)
		EXPECT_EXIT(
			{
				if (X.S_env)
					setenv("OPENBLAS_CORETYPE", X.S_env, 1);
				else
					unsetenv("OPENBLAS_CORETYPE");
				setenv("VESTRAL_SIMD", X.S_simd, 1);
				std::string S = lapackCoreName();
				std::transform(S.begin(), S.end(), S.begin(), ::tolower);
				fprintf(stderr, "kernels [%s]\n", S.c_str());
				// Without the library there are no kernels to choose
				_exit(S.empty() || S == X.S_expect ? 0 : 1);
			},
			::testing::ExitedWithCode(0), X.S_stderr)
			<< (X.S_env ? X.S_env : "(unset)") << " " << X.S_simd;
}

TEST(LapackSwitch, KernelFamiliesAgainstInstructionSets)
{
	const unsigned N_sse = LAPACK_CPU_SSE3 | LAPACK_CPU_SSSE3 | LAPACK_CPU_SSE41;
	const unsigned N_avx2 = N_sse | LAPACK_CPU_AVX | LAPACK_CPU_FMA | LAPACK_CPU_AVX2;
	const unsigned N_skx = N_avx2 | LAPACK_CPU_AVX512;
	const unsigned N_zen5 = N_skx | LAPACK_CPU_BF16;   // no 3DNow!, no FMA4, no AMX
	const unsigned N_spr = N_zen5 | LAPACK_CPU_FP16 | LAPACK_CPU_AMX;
	const unsigned N_fx = N_sse | LAPACK_CPU_AVX | LAPACK_CPU_FMA4 | LAPACK_CPU_FMA | LAPACK_CPU_3DNOW;
	const xLapackKernel K = LAPACK_KERNEL_KEPT, L = LAPACK_KERNEL_LACKING, U = LAPACK_KERNEL_UNKNOWN;
	struct xCase {
		const char* S_name;
		unsigned N_cpu;
		xLapackKernel X_want;
	};
	const xCase Xa[] = {
		{ "SkylakeX", N_avx2, L },
		{ "SkylakeX", N_skx, K },
		{ "skylakex", N_skx, K },
		{ "Cooperlake", N_skx, L },
		{ "Cooperlake", N_zen5, K },
		{ "SapphireRapids", N_zen5, L },
		{ "SapphireRapids", N_spr, K },
		{ "Haswell", N_sse | LAPACK_CPU_AVX, L },
		{ "Haswell", N_avx2, K },
		{ "Zen", N_avx2 & ~LAPACK_CPU_FMA, L },
		{ "Sandybridge", N_sse, L },
		{ "Sandybridge", N_sse | LAPACK_CPU_AVX, K },
		{ "Bulldozer", N_spr, L },
		{ "Excavator", N_spr, L },
		{ "Piledriver", N_fx, K },
		{ "Opteron", N_spr, L },
		{ "Opteron_SSE3", N_fx, K },
		{ "Nehalem", LAPACK_CPU_SSE3 | LAPACK_CPU_SSSE3, L },
		{ "Nehalem", N_sse, K },
		{ "Core2", LAPACK_CPU_SSE3, L },
		{ "Prescott", LAPACK_CPU_SSE3, K },
		{ "Katmai", 0, L },
		{ "Skylake", N_spr, U },
		{ "Haswell ", N_spr, U },
		{ "", N_spr, U },
	};
	for (const xCase& X : Xa)
		EXPECT_EQ(lapackKernelVerdict(X.S_name, X.N_cpu), X.X_want) << "[" << X.S_name << "] " << X.N_cpu;
	// The processor's own sets hold together: the wider ones imply the
	// narrower ones
	const unsigned N_own = lapackCpuFeatures();
	if (N_own & LAPACK_CPU_AVX512) {
		EXPECT_TRUE(N_own & LAPACK_CPU_AVX2);
	}
	if (N_own & LAPACK_CPU_AVX2) {
		EXPECT_TRUE(N_own & LAPACK_CPU_AVX);
	}
	EXPECT_EQ(simdHardware() >= SIMD_AVX2, (N_own & N_avx2) == N_avx2);
}

// VESTRAL_LAPACK texts: "off" or a count in decimal digits; anything else
// was read as the default without a word
TEST(LapackSwitch, MinOrderTexts)
{
	struct xCase {
		const char* S;
		bool B_ok;
		unsigned N;
	};
	const xCase Xa[] = {
		{ "off", true, 0 }, { "0", true, 0 }, { "1", true, 1 }, { "0300", true, 300 },
		{ "4294967294", true, 4294967294u },
		{ "OFF", false, 0 }, { "Off", false, 0 }, { "abc", false, 0 }, { "2 ", false, 0 }, { " 2", false, 0 },
		{ "-1", false, 0 }, { "+5", false, 0 }, { "1e3", false, 0 }, { "12abc", false, 0 },
		{ "4294967295", false, 0 }, { "99999999999999999999", false, 0 }, { "", false, 0 },
	};
	for (const xCase& X : Xa) {
		unsigned N = 12345;
		EXPECT_EQ(lapackParseMinOrder(X.S, &N), X.B_ok) << "[" << X.S << "]";
		EXPECT_EQ(N, X.B_ok ? X.N : 12345u) << "[" << X.S << "]";
	}
}

// The library's threads made --thread 4 slower than --thread 1 and spun on
// shared processors: however OPENBLAS_NUM_THREADS and --thread are set, the
// library starts no thread, at load or on a large call.
TEST(LapackSwitch, LibraryStartsNoThread)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	auto tasks = [] {
		unsigned N = 0;
		if (FILE* Fp = fopen("/proc/self/status", "r")) {
			char S_line[256];
			while (fgets(S_line, sizeof S_line, Fp))
				if (!strncmp(S_line, "Threads:", 8))
					N = (unsigned)atoi(S_line + 8);
			fclose(Fp);
		}
		return N;
	};
	EXPECT_EXIT(
		{
			setenv("OPENBLAS_NUM_THREADS", "8", 1);
			OPTION()->N_thread = 8;
			const unsigned N_before = tasks();
			if (!lapackAvailable()) {
				fprintf(stderr, "threads: no library\n");
				_exit(0);
			}
			const unsigned n = 600;
			Mat A = withSpectrum(spectrum(n, n, 0, 1.0, 4.0), 51);
			double* Ra_val = nullptr;
			bool B = lapackSymEigen(Raw(matref::rawFull(A), n), n, &Ra_val, nullptr, 0);
			free(Ra_val);
			const unsigned N_after = tasks();
			fprintf(stderr, "threads: %u before, %u after\n", N_before, N_after);
			_exit(B && N_before > 0 && N_after == N_before ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "threads: ");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Under an address-space limit the library's allocator retried for ever for
// the work buffer of a thread's first call: the run hung. The buffer is
// tried first; where it does not fit the run stops with the out-of-memory
// error, and where it does the call goes through.
TEST(LapackSwitch, WorkBufferUnderAnAddressSpaceLimit)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	if (!lapackAvailable())
		GTEST_SKIP() << "no libopenblas.so.0 on this machine";
	for (unsigned N_room : { 64u, 400u }) {
		SCOPED_TRACE(N_room);
		const bool B_fits = N_room > 300;
		EXPECT_EXIT(
			{
				const unsigned n = 250;
				Mat A = withSpectrum(spectrum(n, n, 0, 1.0, 4.0), 61);
				Raw F(matref::rawFull(A), n);
				testutil::limitAddressSpace((unsigned long long)N_room << 20);
				double* Ra_val = nullptr;
				bool B = lapackSymEigen(F, n, &Ra_val, nullptr, 0);
				fprintf(stderr, "returned\n");
				_exit(B ? 0 : 2);
			},
			::testing::ExitedWithCode(B_fits ? 0 : 1),
			B_fits ? "returned" :
					 "FAIL_MEMALLOC_W_SYSMSG.*does not fit under the address-space limit.*VESTRAL_LAPACK=off");
	}
}
#endif
