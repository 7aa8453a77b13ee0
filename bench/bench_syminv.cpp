// Inverse of a symmetric positive-definite matrix: cSymMatrix::inv() (the
// Cholesky inversion of the pathway model fits) against LAPACK's dpotrf_ and
// dpotri_ (OpenBLAS, one thread) on the same matrices, at n = 20, 100, 500.
//
// Flop count of both, leading terms: the factorisation n^3/3, the inverse of
// the triangular factor n^3/3 and the product (L^-1)' L^-1 n^3/3, so n^3 in
// all; the GFLOP/s counter is n^3 per inversion. The LAPACK side includes
// the copies between the lower-triangle rows and the column-major square, as
// a caller holding a cSymMatrix would pay them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "utils/linalg/matrices/sym.h"

using namespace TORVEL;

#if defined(VESTRAL_HAVE_OPENBLAS)
extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uploLen);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uploLen);
void openblas_set_num_threads(int threads);
}
#endif

namespace {

// B B' / n + I for a fixed pseudo-random B: well conditioned, positive
// definite.
cSymMatrix makeSpd(unsigned n)
{
	std::vector<double> B((size_t)n * n);
	unsigned x = 12345u;
	for (double& b : B) {
		x = x * 1664525u + 1013904223u;
		b = (double)(x >> 8) / 16777216.0 - 0.5;
	}
	cSymMatrix S(n, (char)0);
	double** s = S.get();
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j <= i; j++) {
			double t = 0;
			for (size_t k = 0; k < n; k++)
				t += B[i * n + k] * B[j * n + k];
			s[i][j] = t / n + (i == j ? 1.0 : 0.0);
		}
	return S;
}

void setFlops(benchmark::State& state, unsigned n)
{
	double N = (double)n;
	state.counters["GFLOP/s"] =
		benchmark::Counter(N * N * N * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SymInv(benchmark::State& state)
{
	unsigned n = (unsigned)state.range(0);
	cSymMatrix S = makeSpd(n);
	for (auto _ : state) {
		cSymMatrix* R = S.inv();
		benchmark::DoNotOptimize(R->get());
		delete R;
	}
	setFlops(state, n);
}

#if defined(VESTRAL_HAVE_OPENBLAS)
// Column-major full square from the lower-triangle rows, dpotrf_ + dpotri_
// on the lower part, and the lower triangle back into rows.
void lapackInv(const cSymMatrix& S, std::vector<double>& a, double** out)
{
	int n = (int)S.row(), info = 0;
	const double* const* s = S.get();
	for (int i = 0; i < n; i++)
		for (int j = 0; j <= i; j++)
			a[(size_t)i + (size_t)j * n] = s[i][j];
	dpotrf_("L", &n, a.data(), &n, &info, 1);
	if (info == 0) dpotri_("L", &n, a.data(), &n, &info, 1);
	if (info != 0) {
		fprintf(stderr, "LAPACK inversion failed: info %d\n", info);
		abort();
	}
	for (int i = 0; i < n; i++)
		for (int j = 0; j <= i; j++)
			out[i][j] = a[(size_t)i + (size_t)j * n];
}

void BM_LapackPotri(benchmark::State& state)
{
	openblas_set_num_threads(1);
	unsigned n = (unsigned)state.range(0);
	cSymMatrix S = makeSpd(n);
	cSymMatrix R(n, (char)0);
	std::vector<double> a((size_t)n * n);

	// The two inverses agree before anything is timed.
	lapackInv(S, a, R.get());
	cSymMatrix* X = S.inv();
	double R_diff = 0, R_max = 0;
	for (unsigned i = 0; i < n; i++)
		for (unsigned j = 0; j <= i; j++) {
			R_diff = std::fmax(R_diff, fabs(X->get()[i][j] - R.get()[i][j]));
			R_max = std::fmax(R_max, fabs(R.get()[i][j]));
		}
	delete X;
	if (R_diff > 1e-10 * R_max) {
		fprintf(stderr, "inverses differ by %g at n = %u\n", R_diff, n);
		abort();
	}

	for (auto _ : state) {
		lapackInv(S, a, R.get());
		benchmark::DoNotOptimize(a.data());
	}
	setFlops(state, n);
}
#endif

} // namespace

BENCHMARK(BM_SymInv)->Arg(20)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);
#if defined(VESTRAL_HAVE_OPENBLAS)
BENCHMARK(BM_LapackPotri)->Arg(20)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);
#endif

BENCHMARK_MAIN();
