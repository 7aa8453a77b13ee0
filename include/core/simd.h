// Run-time choice of the vector path. The program is compiled for plain
// x86-64; the kernels that use wider registers are compiled with target
// attributes and chosen at run time through these queries, never through
// __builtin_cpu_supports at the call site, so that one switch narrows every
// path at once.
//
// Levels, narrowest first:
//   sse2    plain x86-64 (SSE2, no hardware population count)
//   avx2    AVX2 with FMA and the POPCNT instruction
//   avx512  AVX-512 F, BW, DQ and VL on top of avx2
// simdLevel() is the widest level the processor offers, narrowed by the
// environment variable VESTRAL_SIMD (a diagnostic: "sse2", "avx2" or
// "avx512"), read once at the first query. A level wider than the processor
// offers is lowered to what it offers; simdRequested() tells what was asked
// so that start-up can warn, and simdBadValue() whether the text was not a
// level at all (start-up stops the run then).
//
// Every output is the same whatever the level: a wider kernel keeps the
// narrower one's order of operations. Tests switch levels in-process with
// simdSetLevel (clamped to the processor); the queries are cheap relaxed
// loads, so call sites ask each time rather than caching the answer.
// Thread-safety: the queries may be called from any thread; simdSetLevel
// only while no parallel work runs.
#ifndef __KALDEN_CORE_SIMD_H__
#define __KALDEN_CORE_SIMD_H__

namespace TORVEL {

typedef enum _xSimdLevel {
	SIMD_SSE2 = 0,
	SIMD_AVX2 = 1,
	SIMD_AVX512 = 2,
} xSimdLevel;

// The level in use.
xSimdLevel simdLevel();
// The widest level of the processor, whatever VESTRAL_SIMD says.
xSimdLevel simdHardware();
// The level VESTRAL_SIMD asked for (the hardware level when unset or bad).
xSimdLevel simdRequested();
// VESTRAL_SIMD was set to a text that names no level.
bool simdBadValue();
// "sse2", "avx2" or "avx512".
const char* simdName(xSimdLevel X_level);
// Sets the level in use (tests); a level wider than the hardware is lowered.
// Returns the level set.
xSimdLevel simdSetLevel(xSimdLevel X_level);

inline bool simdAvx2() { return simdLevel() >= SIMD_AVX2; }
inline bool simdAvx512() { return simdLevel() >= SIMD_AVX512; }
// The POPCNT instruction: on the avx2 and avx512 levels, and on a processor
// whose widest level is sse2 but has POPCNT; never when VESTRAL_SIMD=sse2.
bool simdPopcnt();
// AVX-512 VPOPCNTDQ, on the avx512 level only.
bool simdAvx512Popcnt();

// 1 when the processor reports SSSE3 (set by start-up unless --nosysfeat).
extern unsigned char SS;

} // namespace TORVEL

#endif
