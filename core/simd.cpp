/*
 * Detects the CPU's vector features once, picks the instruction-set level to use, and lets callers
 * read or lower that level. One lazily built state object holds the hardware level, the level
 * asked for through an environment variable, a flag for an unrecognised value, and popcount
 * support. The active level is the lower of the requested and hardware levels. simdSetLevel can
 * change it later, and the popcount queries read the active level.
 */
#include "core/simd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace TORVEL {

unsigned char SS = 0;

namespace {

struct xSimdState {
	xSimdLevel X_hw = SIMD_SSE2;
	xSimdLevel X_req = SIMD_SSE2;
	bool B_bad = false;
	bool B_forcedSse2 = false;
	bool B_popcntHw = false;
	bool B_vpopcntHw = false;
	std::atomic<int> N_level{0};
};

xSimdState& _state()
{
	static xSimdState X;
	static std::once_flag H_once;
	// call_once runs detection only once, even when several threads call first, and every accessor
	// goes through _state.
	std::call_once(H_once, [] {
		__builtin_cpu_init();
		X.B_popcntHw = __builtin_cpu_supports("popcnt");
		// AVX2 also needs FMA and popcnt, so a CPU with AVX2 but no FMA stays at SSE2.
		bool B_avx2 = __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
			__builtin_cpu_supports("fma") && X.B_popcntHw;
		bool B_avx512 = B_avx2 && __builtin_cpu_supports("avx512f") &&
			__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
			__builtin_cpu_supports("avx512vl");
		X.B_vpopcntHw = B_avx512 && __builtin_cpu_supports("avx512vpopcntdq");
		X.X_hw = B_avx512 ? SIMD_AVX512 : B_avx2 ? SIMD_AVX2 : SIMD_SSE2;
		X.X_req = X.X_hw;
		const char* S_env = getenv("VESTRAL_SIMD");
		if (S_env && *S_env) {
			if (!strcasecmp(S_env, "sse2"))
				X.X_req = SIMD_SSE2, X.B_forcedSse2 = true;
			else if (!strcasecmp(S_env, "avx2"))
				X.X_req = SIMD_AVX2;
			else if (!strcasecmp(S_env, "avx512"))
				X.X_req = SIMD_AVX512;
			else
				X.B_bad = true;
		}
		// The level is clamped to the hardware, so asking for avx512 on an AVX2-only CPU gives
		// AVX2.
		X.N_level.store(X.X_req < X.X_hw ? X.X_req : X.X_hw, std::memory_order_relaxed);
	});
	return X;
}

} // namespace

xSimdLevel simdLevel()
{
	return (xSimdLevel)_state().N_level.load(std::memory_order_relaxed);
}

xSimdLevel simdHardware() { return _state().X_hw; }
xSimdLevel simdRequested() { return _state().X_req; }
bool simdBadValue() { return _state().B_bad; }

const char* simdName(xSimdLevel X_level)
{
	switch (X_level) {
	case SIMD_AVX512: return "avx512";
	case SIMD_AVX2: return "avx2";
	default: return "sse2";
	}
}

xSimdLevel simdSetLevel(xSimdLevel X_level)
{
	xSimdState& X = _state();
	xSimdLevel X_set = X_level < X.X_hw ? X_level : X.X_hw;
	// Forcing SSE2 turns off popcnt in simdPopcnt even when the hardware has it.
	X.B_forcedSse2 = X_set == SIMD_SSE2;
	X.N_level.store(X_set, std::memory_order_relaxed);
	return X_set;
}

bool simdPopcnt()
{
	xSimdState& X = _state();
	// AVX2 is only chosen when popcnt is present, so no hardware check is needed here.
	if (X.N_level.load(std::memory_order_relaxed) >= SIMD_AVX2)
		return true;
	return X.B_popcntHw && !X.B_forcedSse2;
}

bool simdAvx512Popcnt()
{
	xSimdState& X = _state();
	return X.B_vpopcntHw && X.N_level.load(std::memory_order_relaxed) >= SIMD_AVX512;
}

} // namespace TORVEL
