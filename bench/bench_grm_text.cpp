// The square text layout's cells: putSci10 against the C library's
// snprintf "%.10e" (the same bytes) and std::to_chars, on 2,000 x 2,000
// values in the relationship matrix's range (-0.1 to 1.1, uniform), in
// cells per second; one thread. The ratios are the counters' quotient.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <random>
#include <vector>

#include "analyses/relatedness/sci_text.h"

using namespace TORVEL;

namespace {

const std::vector<double>& cells()
{
	static std::vector<double> Ra = [] {
		std::mt19937_64 X_gen(51);
		std::uniform_real_distribution<double> X_u(-0.1, 1.1);
		std::vector<double> R(2000 * 2000);
		for (double& x : R)
			x = X_u(X_gen);
		return R;
	}();
	return Ra;
}

template <typename F>
void run(benchmark::State& state, F Fp_put)
{
	const std::vector<double>& Ra = cells();
	std::vector<char> Sa(Ra.size() * 20 + 32);
	for (auto _ : state) {
		char* Sp = Sa.data();
		for (double R : Ra) {
			Sp = Fp_put(Sp, R);
			*Sp++ = '\t';
		}
		benchmark::DoNotOptimize(Sp);
	}
	state.counters["cells/s"] = benchmark::Counter((double)Ra.size() * state.iterations(),
		benchmark::Counter::kIsRate);
}

void BM_putSci10(benchmark::State& state)
{
	run(state, [](char* Sp, double R) { return putSci10(Sp, R); });
}

void BM_snprintf(benchmark::State& state)
{
	run(state, [](char* Sp, double R) { return Sp + snprintf(Sp, 24, "%.10e", R); });
}

void BM_toChars(benchmark::State& state)
{
	run(state, [](char* Sp, double R) {
		return std::to_chars(Sp, Sp + 24, R, std::chars_format::scientific, 10).ptr;
	});
}

} // namespace

BENCHMARK(BM_putSci10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_snprintf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_toChars)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
