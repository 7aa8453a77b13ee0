// Throughput of the dense matrix products, in GFLOP/s, side by side with the
// same products by OpenBLAS (single-threaded, as the dense kernels are):
//   Mt   A B'  (rows x rows)          against cblas_dgemm(NoTrans, Trans)
//   MMt  A I A' = A A', lower triangle against cblas_dsyrk(Lower, NoTrans)
//   tM   A' B  (cols x cols)          against cblas_dgemm(Trans, NoTrans)
// for A and B of 200 x 2000 and 1000 x 1000. The FLOP count of a product is
// the same nominal figure for both sides (two per multiply-add; the lower
// triangle with its diagonal for A A').
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "utils/linalg/matrices/idt.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"

#if VESTRAL_HAVE_OPENBLAS
#include <cblas.h>
#endif

using namespace TORVEL;

namespace {

// A rows x cols matrix of deterministic values.
cStdMatrix fixture(unsigned rows, unsigned cols, unsigned seed)
{
	cStdMatrix m(rows, cols);
	for (size_t i = 0; i < rows; i++)
		for (size_t j = 0; j < cols; j++)
			m[i][j] = (double)(((i * 7919u + j * 104729u + seed * 31u) % 2001u)) / 997.0 - 1.0;
	return m;
}

void setFlops(benchmark::State& state, double flops)
{
	state.counters["GFLOP/s"] = benchmark::Counter(flops * (double)state.iterations() / 1e9,
		benchmark::Counter::kIsRate);
}

double flopsMt(double r, double c) { return 2.0 * r * r * c; }
double flopsMMt(double r, double c) { return r * (r + 1.0) * c; }
double flopsTM(double r, double c) { return 2.0 * c * c * r; }

/* The dense matrix class */

void BM_Mt_std(benchmark::State& state)
{
	unsigned r = (unsigned)state.range(0), c = (unsigned)state.range(1);
	cStdMatrix A = fixture(r, c, 1), B = fixture(r, c, 2);
	for (auto _ : state) {
		cStdMatrix P = A.Mt(B);
		benchmark::DoNotOptimize(P.get()[0][0]);
	}
	setFlops(state, flopsMt(r, c));
}

void BM_MMt_std(benchmark::State& state)
{
	unsigned r = (unsigned)state.range(0), c = (unsigned)state.range(1);
	cStdMatrix A = fixture(r, c, 1);
	cIdtMatrix I(c);
	for (auto _ : state) {
		cSymMatrix P = A.MMt(I);
		benchmark::DoNotOptimize(P.get()[0][0]);
	}
	setFlops(state, flopsMMt(r, c));
}

void BM_tM_std(benchmark::State& state)
{
	unsigned r = (unsigned)state.range(0), c = (unsigned)state.range(1);
	cStdMatrix A = fixture(r, c, 1), B = fixture(r, c, 2);
	for (auto _ : state) {
		cStdMatrix P = A.tM(B);
		benchmark::DoNotOptimize(P.get()[0][0]);
	}
	setFlops(state, flopsTM(r, c));
}

#if VESTRAL_HAVE_OPENBLAS

/* OpenBLAS on contiguous row-major copies of the same matrices */

struct Contig {
	std::vector<double> a;
	Contig(const cStdMatrix& m) : a((size_t)m.row() * m.col())
	{
		for (size_t i = 0; i < m.row(); i++)
			for (size_t j = 0; j < m.col(); j++)
				a[i * m.col() + j] = m.get()[i][j];
	}
};

void BM_Mt_openblas(benchmark::State& state)
{
	openblas_set_num_threads(1);
	int r = (int)state.range(0), c = (int)state.range(1);
	Contig A(fixture(r, c, 1)), B(fixture(r, c, 2));
	std::vector<double> P((size_t)r * r);
	for (auto _ : state) {
		cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, r, r, c, 1.0, A.a.data(), c, B.a.data(), c, 0.0,
			P.data(), r);
		benchmark::DoNotOptimize(P.data());
		benchmark::ClobberMemory();
	}
	setFlops(state, flopsMt(r, c));
}

void BM_MMt_openblas(benchmark::State& state)
{
	openblas_set_num_threads(1);
	int r = (int)state.range(0), c = (int)state.range(1);
	Contig A(fixture(r, c, 1));
	std::vector<double> P((size_t)r * r);
	for (auto _ : state) {
		cblas_dsyrk(CblasRowMajor, CblasLower, CblasNoTrans, r, c, 1.0, A.a.data(), c, 0.0, P.data(), r);
		benchmark::DoNotOptimize(P.data());
		benchmark::ClobberMemory();
	}
	setFlops(state, flopsMMt(r, c));
}

void BM_tM_openblas(benchmark::State& state)
{
	openblas_set_num_threads(1);
	int r = (int)state.range(0), c = (int)state.range(1);
	Contig A(fixture(r, c, 1)), B(fixture(r, c, 2));
	std::vector<double> P((size_t)c * c);
	for (auto _ : state) {
		cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, c, c, r, 1.0, A.a.data(), c, B.a.data(), c, 0.0,
			P.data(), c);
		benchmark::DoNotOptimize(P.data());
		benchmark::ClobberMemory();
	}
	setFlops(state, flopsTM(r, c));
}

#endif

void shapes(benchmark::internal::Benchmark* b)
{
	b->Args({ 200, 2000 })->Args({ 1000, 1000 })->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_Mt_std)->Apply(shapes);
#if VESTRAL_HAVE_OPENBLAS
BENCHMARK(BM_Mt_openblas)->Apply(shapes);
#endif
BENCHMARK(BM_MMt_std)->Apply(shapes);
#if VESTRAL_HAVE_OPENBLAS
BENCHMARK(BM_MMt_openblas)->Apply(shapes);
#endif
BENCHMARK(BM_tM_std)->Apply(shapes);
#if VESTRAL_HAVE_OPENBLAS
BENCHMARK(BM_tM_openblas)->Apply(shapes);
#endif

BENCHMARK_MAIN();
