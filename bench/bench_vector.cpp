// Throughput of the main vector kernels against plain scalar loops compiled
// here with the same flags: sum, dot product, scaled accumulation (a * c + out)
// and standardisation, at 1e3 and 1e6 elements.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "core/memmgr.h"
#include "utils/linalg/vector_kernels.h"

using namespace TORVEL;

namespace {

// Two aligned inputs and an aligned output of n values.
struct Data {
	unsigned n;
	double *a, *b, *o;
	// The three buffers come from _sseVector and are released with free() in the destructor.
	explicit Data(unsigned n_) : n(n_), a(_sseVector(n_)), b(_sseVector(n_)), o(_sseVector(n_))
	{
		for (unsigned i = 0; i < n; i++) {
			// The inputs are deterministic. For i = 1, a is 919/997 - 0.5 ≈ 0.422 and b is 729/991
			// + 0.25 ≈ 0.986. The unsigned product wraps for large i, but the remainder stays
			// below 1000.
			a[i] = (double)((i * 7919u) % 1000u) / 997.0 - 0.5;
			b[i] = (double)((i * 104729u) % 1000u) / 991.0 + 0.25;
			// o starts at zero, and the axpy benchmarks accumulate into it across every iteration.
			o[i] = 0.0;
		}
	}
	~Data() { free(a); free(b); free(o); }
};

void setBytes(benchmark::State& state, unsigned n, unsigned N_streams)
{
	// Bytes are counted as iterations x n x streams x 8. For n = 1000 and three streams, that is
	// 24,000 bytes per iteration.
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n * (int64_t)N_streams *
		(int64_t)sizeof(double));
}

/* Scalar loops */

double scalarSum(const double* a, unsigned n)
{
	double s = 0.0;
	for (unsigned i = 0; i < n; i++) s += a[i];
	return s;
}

double scalarDot(const double* a, const double* b, unsigned n)
{
	double s = 0.0;
	for (unsigned i = 0; i < n; i++) s += a[i] * b[i];
	return s;
}

void scalarAxpy(const double* a, double c, double* out, unsigned n)
{
	for (unsigned i = 0; i < n; i++) out[i] = a[i] * c + out[i];
}

void scalarStdize(double* a, unsigned n)
{
	// Needs n of at least 2, because the variance divides by n - 1.
	double m = scalarSum(a, n) / (double)n;
	double ss = 0.0;
	for (unsigned i = 0; i < n; i++) ss += (a[i] - m) * (a[i] - m);
	// Takes the reciprocal of the sample standard deviation once, then multiplies by it in the
	// final pass.
	double r = 1.0 / std::sqrt(ss / (double)(n - 1));
	for (unsigned i = 0; i < n; i++) a[i] = (a[i] - m) * r;
}

/* Benchmarks */

void BM_sum_sse(benchmark::State& state)
{
	Data d((unsigned)state.range(0));
	for (auto _ : state) {
		double s = sseVsum(d.a, d.n);
		benchmark::DoNotOptimize(s);
		// ClobberMemory stops the compiler from treating the unchanged input as invariant and
		// hoisting the kernel out of the loop.
		benchmark::ClobberMemory();
	}
	setBytes(state, d.n, 1);
}

void BM_sum_scalar(benchmark::State& state)
{
	Data d((unsigned)state.range(0));
	for (auto _ : state) {
		double s = scalarSum(d.a, d.n);
		benchmark::DoNotOptimize(s);
		benchmark::ClobberMemory();
	}
	setBytes(state, d.n, 1);
}

void BM_dot_sse(benchmark::State& state)
{
	Data d((unsigned)state.range(0));
	for (auto _ : state) {
		double s = sseVV(d.a, d.n, d.b);
		benchmark::DoNotOptimize(s);
		benchmark::ClobberMemory();
	}
	setBytes(state, d.n, 2);
}

void BM_dot_scalar(benchmark::State& state)
{
	Data d((unsigned)state.range(0));
	for (auto _ : state) {
		double s = scalarDot(d.a, d.b, d.n);
		benchmark::DoNotOptimize(s);
		benchmark::ClobberMemory();
	}
	setBytes(state, d.n, 2);
}

// out = a * c + out: reads two streams, writes one.
void BM_axpy_sse(benchmark::State& state)
{
	Data d((unsigned)state.range(0));
	for (auto _ : state) {
		// The tiny factor keeps o from growing much over millions of repeated accumulations.
		sseVpCadd(d.a, 1e-9, d.o, d.n);
		benchmark::DoNotOptimize(d.o);
		benchmark::ClobberMemory();
	}
	setBytes(state, d.n, 3);
}

void BM_axpy_scalar(benchmark::State& state)
{
	Data d((unsigned)state.range(0));
	for (auto _ : state) {
		scalarAxpy(d.a, 1e-9, d.o, d.n);
		benchmark::DoNotOptimize(d.o);
		benchmark::ClobberMemory();
	}
	setBytes(state, d.n, 3);
}

// Mean pass, deviation pass, then a read and a write pass.
void BM_stdize_sse(benchmark::State& state)
{
	Data d((unsigned)state.range(0));
	for (auto _ : state) {
		// Standardisation is in place, so every iteration after the first works on data that
		// already has mean 0 and standard deviation 1; the passes and their cost are the same.
		sseVstdize(d.a, d.n);
		benchmark::DoNotOptimize(d.a);
		benchmark::ClobberMemory();
	}
	// Four streams: the mean pass, the deviation pass, and the read and write of the last pass.
	setBytes(state, d.n, 4);
}

void BM_stdize_scalar(benchmark::State& state)
{
	Data d((unsigned)state.range(0));
	for (auto _ : state) {
		scalarStdize(d.a, d.n);
		benchmark::DoNotOptimize(d.a);
		benchmark::ClobberMemory();
	}
	setBytes(state, d.n, 4);
}

} // namespace

// At 1,000 elements each array is 8 KB and stays in cache. At 1,000,000 it is 8 MB and comes from
// memory.
BENCHMARK(BM_sum_sse)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_sum_scalar)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_dot_sse)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_dot_scalar)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_axpy_sse)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_axpy_scalar)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_stdize_sse)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_stdize_scalar)->Arg(1000)->Arg(1000000);

BENCHMARK_MAIN();
