// Throughput of the relationship matrix's symmetric product (sym_sseMpMt:
// float rows, lower triangle with the diagonal, sums kept in double; and
// symBlock, the same over blocks of values), in
// GFLOP/s, side by side with OpenBLAS cblas_ssyrk (Lower, NoTrans) on the
// same float shape, OpenBLAS held to one thread: the product runs on one
// pool thread per row set. Shapes: samples x variants of 1000 x 20000 and
// 2000 x 50000. The FLOP count is the nominal n (n + 1) m of both.
// The _avx2 cases run the products on the 256-bit path (simdSetLevel), to
// set beside ssyrk on the same path (OPENBLAS_CORETYPE=Haswell: its AVX2
// kernel).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "analyses/relatedness/corr_dist.h"
#include "core/simd.h"

#if VESTRAL_HAVE_OPENBLAS
#include <cblas.h>
extern "C" void openblas_set_num_threads(int);
#endif

using namespace TORVEL;

namespace {

struct xRows {
	std::vector<float> Ra_all;
	std::vector<float*> Rp;
	xRows(unsigned n, unsigned m) : Ra_all((size_t)n * m), Rp(n)
	{
		for (size_t i = 0; i < n; i++) {
			for (size_t j = 0; j < m; j++)
				Ra_all[i * m + j] = (float)((i * 7919u + j * 104729u) % 3u) - 1.0f;
			Rp[i] = Ra_all.data() + i * m;
		}
	}
};

void setFlops(benchmark::State& state, double n, double m)
{
	state.counters["GFLOP/s"] = benchmark::Counter(n * (n + 1.0) * m *
		(double)state.iterations() / 1e9, benchmark::Counter::kIsRate);
}

void BM_sym_ours(benchmark::State& state)
{
	unsigned n = (unsigned)state.range(0), m = (unsigned)state.range(1);
	xRows X(n, m);
	std::vector<double> Ra_res((size_t)n * n);
	std::vector<double*> Rp_res(n);
	for (size_t i = 0; i < n; i++)
		Rp_res[i] = Ra_res.data() + i * n;
	for (auto _ : state) {
		sym_sseMpMt(X.Rp.data(), n, m, Rp_res.data());
		benchmark::DoNotOptimize(Ra_res[0]);
	}
	setFlops(state, n, m);
}

// The product as the relationship matrix takes it without the standardised
// copy: the values come in blocks of 2,048 (copied into the block rows, as
// the standardisation writes them), the lane sums kept between blocks.
void BM_sym_blocks(benchmark::State& state)
{
	const unsigned N_blk = 2048;
	unsigned n = (unsigned)state.range(0), m = (unsigned)state.range(1);
	xRows X(n, m);
	std::vector<double> Ra_res((size_t)n * n);
	std::vector<double*> Rp_res(n);
	for (size_t i = 0; i < n; i++)
		Rp_res[i] = Ra_res.data() + i * n;
	std::vector<float> Ra_blk((size_t)n * N_blk);
	std::vector<float*> Rp_blk(n);
	for (size_t i = 0; i < n; i++)
		Rp_blk[i] = Ra_blk.data() + i * N_blk;
	for (auto _ : state) {
		xSymBlockJob X_job;
		X_job.N_row = n;
		X_job.Ra_std = Rp_blk.data();
		X_job.Ra_res = Rp_res.data();
		for (unsigned v0 = 0; v0 < m; v0 += N_blk) {
			unsigned v1 = m - v0 < N_blk ? m : v0 + N_blk;
			for (size_t i = 0; i < n; i++)
				std::copy(X.Rp[i] + v0, X.Rp[i] + v1, Rp_blk[i]);
			X_job.N_vrt = v1 - v0;
			X_job.B_first = v0 == 0;
			X_job.B_last = v1 == m;
			symBlock(X_job);
		}
		benchmark::DoNotOptimize(Ra_res[0]);
	}
	setFlops(state, n, m);
}

// The product as the relationship matrix takes it from the genotype bytes
// (symGeno: each pair of blocks standardises its own rows as it goes),
// with the division by the pair counts that comes with it.
void BM_sym_geno(benchmark::State& state)
{
	unsigned n = (unsigned)state.range(0), m = (unsigned)state.range(1);
	std::vector<signed char> Na_all((size_t)n * m);
	std::vector<signed char*> Np_geno(n);
	for (size_t i = 0; i < n; i++) {
		for (size_t j = 0; j < m; j++)
			Na_all[i * m + j] = (signed char)((i * 7919u + j * 104729u) % 3u);
		Np_geno[i] = Na_all.data() + i * m;
	}
	std::vector<double> Ra_ppp(m, 0.4), Ra_scale(m, 0.7);
	std::vector<char> Ba_use(m, 1);
	std::vector<float> Ra_tab((size_t)m * 3);
	for (size_t j = 0; j < m; j++)
		for (int g = 0; g < 3; g++)
			Ra_tab[(size_t)g * m + j] = (float)(((double)g - 0.8) / 0.7);
	std::vector<double> Ra_res((size_t)n * n);
	std::vector<double*> Rp_res(n);
	std::vector<uint32_t> Na_cnt((size_t)n * n);
	std::vector<uint32_t*> Np_cnt(n);
	std::vector<uint64_t*> Np_miss(n, nullptr);
	for (size_t i = 0; i < n; i++) {
		Rp_res[i] = Ra_res.data() + i * n;
		Np_cnt[i] = Na_cnt.data() + i * n;
	}
	for (auto _ : state) {
		xSymGenoJob X_job;
		X_job.N_row = n;
		X_job.N_vrt = m;
		X_job.Na_geno = Np_geno.data();
		X_job.Ra_res = Rp_res.data();
		X_job.Na_count = Np_cnt.data();
		X_job.Na_missMask = Np_miss.data();
		X_job.Ra_tab = Ra_tab.data();
		X_job.Ra_ppp = Ra_ppp.data();
		X_job.Ra_scale = Ra_scale.data();
		X_job.Ba_use = Ba_use.data();
		X_job.B_full = true;
		symGeno(X_job);
		benchmark::DoNotOptimize(Ra_res[0]);
	}
	setFlops(state, n, m);
}

#if VESTRAL_HAVE_OPENBLAS
void BM_sym_openblas(benchmark::State& state)
{
	openblas_set_num_threads(1);
	unsigned n = (unsigned)state.range(0), m = (unsigned)state.range(1);
	xRows X(n, m);
	std::vector<float> Ra_res((size_t)n * n);
	for (auto _ : state) {
		cblas_ssyrk(CblasRowMajor, CblasLower, CblasNoTrans, (int)n, (int)m, 1.0f,
			X.Ra_all.data(), (int)m, 0.0f, Ra_res.data(), (int)n);
		benchmark::DoNotOptimize(Ra_res[0]);
	}
	setFlops(state, n, m);
}
#endif

// A case on the 256-bit path: the level is narrowed for its run and set
// back after it.
template <void (*F_case)(benchmark::State&)>
void onAvx2(benchmark::State& state)
{
	const xSimdLevel N_level = simdLevel();
	if (simdSetLevel(SIMD_AVX2) != SIMD_AVX2) {
		simdSetLevel(N_level);
		state.SkipWithError("no AVX2 on this processor");
		return;
	}
	F_case(state);
	simdSetLevel(N_level);
}

void BM_sym_ours_avx2(benchmark::State& state)
{
	onAvx2<BM_sym_ours>(state);
}

void BM_sym_geno_avx2(benchmark::State& state)
{
	onAvx2<BM_sym_geno>(state);
}

void shapes(benchmark::internal::Benchmark* b)
{
	b->Args({ 1000, 20000 })->Args({ 2000, 50000 })->Unit(benchmark::kMillisecond)->Iterations(2);
}

} // namespace

BENCHMARK(BM_sym_ours)->Apply(shapes);
BENCHMARK(BM_sym_blocks)->Apply(shapes);
BENCHMARK(BM_sym_geno)->Apply(shapes);
BENCHMARK(BM_sym_ours_avx2)->Apply(shapes);
BENCHMARK(BM_sym_geno_avx2)->Apply(shapes);
#if VESTRAL_HAVE_OPENBLAS
BENCHMARK(BM_sym_openblas)->Apply(shapes);
#endif

BENCHMARK_MAIN();
