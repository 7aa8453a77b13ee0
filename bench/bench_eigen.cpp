// Symmetric eigendecomposition with eigenvectors: EIGENDECOMPOSITION (rows,
// sorted: the layout of the relatedness analyses) against LAPACK's dsyevd_
// (divide and conquer, OpenBLAS, one thread) on the same matrices, at
// n = 100 and 1000. The LAPACK side includes the copy into its column-major
// square, as a caller holding row-pointer matrices would pay it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "utils/linalg/matrix_decomp.h"
#include "core/memmgr.h"

using namespace TORVEL;

#if defined(VESTRAL_HAVE_OPENBLAS)
extern "C" {
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
	double* work, const int* lwork, int* iwork, const int* liwork, int* info, size_t jobzLen, size_t uploLen);
void openblas_set_num_threads(int threads);
}
#endif

namespace {

// B B' / n + I for a fixed pseudo-random B, in full row-pointer storage.
double** makeSym(unsigned n)
{
	std::vector<double> B((size_t)n * n);
	unsigned x = 2463534242u;
	for (double& b : B) {
		x = x * 1664525u + 1013904223u;
		b = (double)(x >> 8) / 16777216.0 - 0.5;
	}
	double** A = _sseMatrix(n, n);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j <= i; j++) {
			double t = 0;
			for (size_t k = 0; k < n; k++)
				t += B[i * n + k] * B[j * n + k];
			A[i][j] = A[j][i] = t / n + (i == j ? 1.0 : 0.0);
		}
	return A;
}

void BM_Eigendecomposition(benchmark::State& state)
{
	unsigned n = (unsigned)state.range(0);
	double** A = makeSym(n);
	for (auto _ : state) {
		double** V = nullptr;
		double* L = EIGENDECOMPOSITION(A, (int)n, &V, 0, 0);
		benchmark::DoNotOptimize(L);
		free(L);
		deallocMatrix(V, n, (void*)1);
	}
	deallocMatrix(A, n, (void*)1);
}

#if defined(VESTRAL_HAVE_OPENBLAS)
struct Syevd {
	int n, lwork, liwork;
	std::vector<double> a, w, work;
	std::vector<int> iwork;
	explicit Syevd(int N) : n(N), lwork(1 + 6 * N + 2 * N * N), liwork(3 + 5 * N),
		a((size_t)N * N), w(N), work(lwork), iwork(liwork) {}
	void run(const double* const* A)
	{
		for (int i = 0; i < n; i++)
			for (int j = 0; j <= i; j++)
				a[(size_t)i + (size_t)j * n] = A[i][j];
		int info = 0;
		dsyevd_("V", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, iwork.data(), &liwork, &info, 1, 1);
		if (info != 0) {
			fprintf(stderr, "dsyevd_ failed: info %d\n", info);
			abort();
		}
	}
};

void BM_LapackSyevd(benchmark::State& state)
{
	openblas_set_num_threads(1);
	unsigned n = (unsigned)state.range(0);
	double** A = makeSym(n);
	Syevd X((int)n);

	// The two spectra agree before anything is timed (dsyevd_ ascending).
	X.run(A);
	double** V = nullptr;
	double* L = EIGENDECOMPOSITION(A, (int)n, &V, 0, 0);
	double R_diff = 0;
	for (unsigned k = 0; k < n; k++)
		R_diff = std::max(R_diff, std::fabs(L[k] - X.w[n - 1 - k]));
	free(L);
	deallocMatrix(V, n, (void*)1);
	if (R_diff > 1e-10 * X.w[n - 1]) {
		fprintf(stderr, "eigenvalues differ by %g at n = %u\n", R_diff, n);
		abort();
	}

	for (auto _ : state) {
		X.run(A);
		benchmark::DoNotOptimize(X.a.data());
	}
	deallocMatrix(A, n, (void*)1);
}
#endif

} // namespace

BENCHMARK(BM_Eigendecomposition)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eigendecomposition)->Arg(1000)->Iterations(2)->Unit(benchmark::kMillisecond);
#if defined(VESTRAL_HAVE_OPENBLAS)
BENCHMARK(BM_LapackSyevd)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LapackSyevd)->Arg(1000)->Iterations(2)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
