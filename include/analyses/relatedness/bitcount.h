// Population counts of bit sets for the relationship code. The program is
// compiled for plain x86-64, where __builtin_popcountll is a library call;
// each count here comes in two bodies, one compiled for the POPCNT
// instruction, one counting in registers with shifts and masks, chosen once
// per bit set through simdPopcnt() (VESTRAL_SIMD=sse2 runs the second).
// Both give the same counts.
#ifndef __KALDEN_ANALYSES_RELATEDNESS_BITCOUNT_H__
#define __KALDEN_ANALYSES_RELATEDNESS_BITCOUNT_H__

#include <cstdint>

#include "core/simd.h"

namespace TORVEL {

namespace bitcount_detail {

// The bits of one word without the POPCNT instruction, in registers (plain
// x86-64 would otherwise call the compiler's library routine per word).
inline uint64_t _popWord(uint64_t x)
{
	x = x - ((x >> 1) & 0x5555555555555555ull);
	x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
	x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
	return (x * 0x0101010101010101ull) >> 56;
}

__attribute__((target("popcnt"))) inline uint64_t _countHw(const uint64_t* a,
	const uint64_t* b, uint64_t n)
{
	uint64_t N_bits = 0;
	if (b)
		for (uint64_t w = 0; w < n; w++)
			N_bits += (uint64_t)__builtin_popcountll(a[w] & b[w]);
	else
		for (uint64_t w = 0; w < n; w++)
			N_bits += (uint64_t)__builtin_popcountll(a[w]);
	return N_bits;
}

inline uint64_t _countSw(const uint64_t* a, const uint64_t* b, uint64_t n)
{
	uint64_t N_bits = 0;
	if (b)
		for (uint64_t w = 0; w < n; w++)
			N_bits += _popWord(a[w] & b[w]);
	else
		for (uint64_t w = 0; w < n; w++)
			N_bits += _popWord(a[w]);
	return N_bits;
}

} // namespace bitcount_detail

// Bits set in the words [0, n) of a.
inline uint64_t bitCount(const uint64_t* a, uint64_t n)
{
	return simdPopcnt() ? bitcount_detail::_countHw(a, nullptr, n)
		: bitcount_detail::_countSw(a, nullptr, n);
}

// Bits set in both a and b over the words [0, n).
inline uint64_t bitCountAnd(const uint64_t* a, const uint64_t* b, uint64_t n)
{
	return simdPopcnt() ? bitcount_detail::_countHw(a, b, n)
		: bitcount_detail::_countSw(a, b, n);
}

} // namespace TORVEL

#endif
