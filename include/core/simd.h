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

// KD_HOT_KERNEL marks a function whose loops carry a hot path (the pathway
// fit's products, factors and row weighting, the relationship matrix's tiles,
// the MDR counts, a vector's standardisation): it starts on a 64-byte line and
// is never inlined.
// Why: a hot loop's speed can hang on how it falls on the 64-byte lines the
// processor fetches and caches decoded instructions by, and without the marker
// that place was set by whatever the linker put before it. Measured on an AMD
// EPYC (Zen 3, AVX2): the fit's row weighting (_scaleRow, a 26-byte loop of
// six instructions) takes 0.37 ns a value when it lies within one line and
// 0.64 ns when it starts 39 bytes or more into one and so spans two, at every
// one of the 64 places tried: its cached decoded instructions come one line a
// cycle, and this loop needs about a cycle a value. That moved the
// case/control fit by 12-17% from one build to the next. Longer loops that
// need more than a cycle an iteration (the Gram kernel's 72-byte loop, the
// partial residual's 46) ran alike at every place on that processor; on an AMD
// EPYC with AVX-512 the fit was 12-17% slower with the Gram loop starting 8
// bytes into a line than 56 bytes in, where the marker puts it. Which places
// are slow differs between processors: the marker gives every marked loop one
// place in every build, so that a change elsewhere in the program cannot move
// it. Starting on a line is not enough where the function is inlined (its loop
// then moves with its caller), hence noinline; and as the marked function's
// alignment becomes that of its object file's code, the unmarked functions
// beside it keep their places too. Nothing of the arithmetic changes.
//
// KD_HOT_KERNEL_AT(n) starts the function n bytes past its line instead (the n
// bytes before its entry are never executed), for a function whose hot loop
// lies deep inside it and runs faster at another place than a line start gives
// it: _mdrBitsPopcnt's 108-byte counting loop lies 3,768 bytes in, so 56 bytes
// into a line when the function starts on one; timed alone on the Zen 3 it
// runs 2-3% faster starting 21-39 bytes into a line (9% slower at 40), so the
// function starts 32 bytes past its line, which puts the loop 24 bytes in.
// Likewise the relationship matrix's 256-bit tile strips (_symStrip256) ran
// 4-6% slower from a line start than from 16, 32 or 48 bytes in, and start 32
// bytes in. Such an offset holds for the code one compiler makes of the
// function: where its code changes, the loop's place is measured again (the
// builds of bench/pathway/placement.sh move every marked function at once).
//
// VESTRAL_KERNEL_SKEW (a build setting for the placement benchmark only; 0 or
// unset in every other build) moves every marked function that many bytes
// further, so that one source can be timed at every offset.
#ifndef VESTRAL_KERNEL_SKEW
#define VESTRAL_KERNEL_SKEW 0
#endif
#define KD_HOT_KERNEL_AT(N_off) \
	__attribute__((aligned(64), noinline, \
		patchable_function_entry(((N_off) + VESTRAL_KERNEL_SKEW) % 64, \
			((N_off) + VESTRAL_KERNEL_SKEW) % 64)))
#define KD_HOT_KERNEL KD_HOT_KERNEL_AT(0)

#endif
