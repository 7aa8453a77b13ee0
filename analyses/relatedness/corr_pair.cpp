// Pairwise relationship estimators and the thread jobs that fill a
// relationship matrix with them.
#include "analyses/relatedness/corr_pair.h"
#include "analyses/relatedness/bitcount.h"
#include "core/simd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <map>
#include <tmmintrin.h>

#include "analyses/relatedness/corr_dist.h"
#include "analyses/relatedness/corr_job.h"
#include "core/common.h"
#include "core/errtable.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/memmgr.h"

namespace TORVEL {

// Identity-by-state state of two genotype codes 0..2, indexed by the two codes: equal codes share
// 2 alleles, codes one apart share 1, and {0, 2} share none. Only the scalar tail of _ibsCount
// reads it, after checking both codes lie in 0..2.
const int Na_IBS[3][3] = {
	{ 2, 1, 0 },
	{ 1, 2, 1 },
	{ 0, 1, 2 },
};

namespace {

// Source label passed to _sseAlloc with each allocation made here.
const char* const S_corrSrc = "analyses/relatedness/corr_pair";

// A mask entry selects its variant when it is anything but zero, so a NaN entry also selects.
inline bool _fin(float R_m) { return R_m != 0.0f; }
// A null flag array selects every variant; otherwise only the low bit of the flag byte counts.
inline bool _bin(const unsigned char* Ba_flag, uint32_t v) { return !Ba_flag || (Ba_flag[v] & 1); }

// Counts are optional outputs: a null pointer means the caller does not want the count.
inline void _setCount(uint64_t* Np_count, uint64_t N) { if (Np_count) *Np_count = N; }

// Identity-by-state state of two genotypes without a table: 2 for equal, 1
// for one apart, 0 for {0, 2}.
inline unsigned _ibsState(signed char a, signed char b)
{
	// Traced for codes 0..2: equal codes give xor 0, (0+3)|2 = 3, ~3&7 = 4, and 4|2 then &3 gives
	// 2. Codes 0 and 2 give xor 2, (2+3)|2 = 7 and ~7&7 = 0, so 0. Codes 0 and 1 give xor 1,
	// (1+3)|2 = 6 and ~6&7 = 1, so 1.
	unsigned t = ~((((unsigned)(unsigned char)(a ^ b)) + 3u) | 2u) & 7u;
	return (t | (t >> 1)) & 3u;
}

// Scalar-part selection of identity by state and Hamming distance.
inline bool _tailIn(uint32_t v, const float* Fa_mask, const std::vector<xVariant>* Xa_vrt,
	int N_auto)
{
	if (Fa_mask && !_fin(Fa_mask[v])) return false;
	if (Xa_vrt && (*Xa_vrt)[v].chr > N_auto) return false;
	return true;
}

// Counts of identity-by-state states 0, 1, 2 over the selected variants.
void _ibsCount(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	const unsigned char* Ba_flag, const float* Fa_mask, const std::vector<xVariant>* Xa_vrt,
	bool B_skipMiss, uint64_t Na_ibs[3])
{
	// Counts start at zero because the loops below only add to them.
	Na_ibs[0] = Na_ibs[1] = Na_ibs[2] = 0;
	// Rounds N_vrt down to a multiple of sixteen, e.g. 37 gives 32. Variants 0..31 are selected by
	// the flag bit alone, and variants 32..36 go to the second loop, which uses the float mask and
	// the autosome limit instead.
	uint32_t N_blk = N_vrt & ~15u;
	for (uint32_t v = 0; v < N_blk; v++) {
		if (!_bin(Ba_flag, v)) continue;
		if (B_skipMiss && (Na_x[v] < 0 || Na_y[v] < 0)) continue;
		Na_ibs[_ibsState(Na_x[v], Na_y[v])]++;
	}
	// The autosome limit is read from the options only when variant records are given; tail
	// variants whose chromosome number exceeds it are skipped.
	int N_auto = Xa_vrt ? OPTION()->N_autoCount : 0;
	for (uint32_t v = N_blk; v < N_vrt; v++) {
		if (!_tailIn(v, Fa_mask, Xa_vrt, N_auto)) continue;
		if (B_skipMiss && (Na_x[v] < 0 || Na_y[v] < 0)) continue;
		// Codes outside 0..2 are dropped here even when B_skipMiss is false, so that Na_IBS is
		// only indexed inside its bounds.
		if (Na_x[v] < 0 || Na_x[v] > 2 || Na_y[v] < 0 || Na_y[v] > 2) continue;
		Na_ibs[Na_IBS[Na_x[v]][Na_y[v]]]++;
	}
}

double _ibs(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const unsigned char* Ba_flag, const float* Fa_mask,
	const std::vector<xVariant>* Xa_vrt, bool B_skipMiss)
{
	uint64_t Na_ibs[3];
	_ibsCount(Na_x, Na_y, N_vrt, Ba_flag, Fa_mask, Xa_vrt, B_skipMiss, Na_ibs);
	// N is the number of pairs that reached one of the three states.
	uint64_t N = Na_ibs[0] + Na_ibs[1] + Na_ibs[2];
	_setCount(Np_count, N);
	if (N == 0) return 0.0;
	// Each shared allele counts one half, e.g. state counts 1, 2, 7 give (2*0.5 + 7) / 10 = 0.8.
	// No selected variant gives 0.
	return ((double)Na_ibs[1] * 0.5 + (double)Na_ibs[2]) / (double)N;
}

double _hamming(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const unsigned char* Ba_flag, const float* Fa_mask,
	const std::vector<xVariant>* Xa_vrt, bool B_skipMiss)
{
	// The distance is the share of selected variants whose two codes differ. When missing codes
	// are not skipped, they are compared as plain values.
	uint64_t N = 0, N_diff = 0;
	uint32_t N_blk = N_vrt & ~15u;
	for (uint32_t v = 0; v < N_blk; v++) {
		if (!_bin(Ba_flag, v)) continue;
		if (B_skipMiss && (Na_x[v] < 0 || Na_y[v] < 0)) continue;
		N++;
		N_diff += Na_x[v] != Na_y[v];
	}
	int N_auto = Xa_vrt ? OPTION()->N_autoCount : 0;
	for (uint32_t v = N_blk; v < N_vrt; v++) {
		if (!_tailIn(v, Fa_mask, Xa_vrt, N_auto)) continue;
		if (B_skipMiss && (Na_x[v] < 0 || Na_y[v] < 0)) continue;
		N++;
		N_diff += Na_x[v] != Na_y[v];
	}
	_setCount(Np_count, N);
	// No selected variant gives 0 rather than a division by zero.
	return N ? (double)N_diff / (double)N : 0.0;
}

// Pearson formula from the sums; 0 when nothing counts.
double _pearsonFormula(double n, double sx, double sy, double sxx, double syy, double sxy)
{
	// With no counted variant the result is 0. A row with no variation makes one square root zero,
	// and the division then follows IEEE rules instead of returning 0.
	if (n == 0.0) return 0.0;
	return (n * sxy - sx * sy) / (std::sqrt(n * sxx - sx * sx) * std::sqrt(n * syy - sy * sy));
}

// Pearson correlation of genotype rows over the variants that pass the test.
template <typename xTest>
double _genoPearson(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, xTest H_in)
{
	// The sums are kept as 64-bit integers, so they are exact for any N_vrt that fits in 32 bits.
	int64_t n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
	for (uint32_t v = 0; v < N_vrt; v++) {
		if (!H_in(v)) continue;
		int64_t x = Na_x[v], y = Na_y[v];
		n++; sx += x; sy += y; sxx += x * x; syy += y * y; sxy += x * y;
	}
	// The count is the number of variants that passed H_in.
	_setCount(Np_count, (uint64_t)n);
	return _pearsonFormula((double)n, (double)sx, (double)sy, (double)sxx, (double)syy,
		(double)sxy);
}

// Integer sums of the genotype Pearson kernels.
struct xGenoSums {
	// Exact integer totals, filled by _pearsonBlocks and by the scalar tail of _genoPearsonFlags.
	int64_t n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
};

// Adds the 16-bit lanes of a product accumulator and the byte lanes of a
// sum accumulator to their totals, and clears them.
inline void _foldWords(__m128i& a, int64_t& N_tot)
{
	// _mm_madd_epi16 with all-ones adds adjacent signed 16-bit lanes into four 32-bit lanes, which
	// are then summed here.
	alignas(16) int32_t Na_l[4];
	_mm_store_si128((__m128i*)Na_l, _mm_madd_epi16(a, _mm_set1_epi16(1)));
	N_tot += (int64_t)Na_l[0] + Na_l[1] + Na_l[2] + Na_l[3];
	a = _mm_setzero_si128();
}

inline void _foldBytes(__m128i& a, int64_t& N_tot)
{
	alignas(16) uint64_t Na_l[2];
	// _mm_sad_epu8 against zero adds each group of eight unsigned bytes into one 64-bit lane.
	_mm_store_si128((__m128i*)Na_l, _mm_sad_epu8(a, _mm_setzero_si128()));
	N_tot += (int64_t)(Na_l[0] + Na_l[1]);
	a = _mm_setzero_si128();
}

// Lane mask of the whole block of sixteen at v: both genotypes present and,
// with flags, the flag set.
inline __m128i _presentMask(const signed char* Na_x, const signed char* Na_y,
	const unsigned char* Ba_flag, uint32_t v)
{
	// Comparing greater than -1 tests for a code of at least 0, so negative missing codes give
	// zero lanes.
	const __m128i M1 = _mm_set1_epi8(-1);
	__m128i X = _mm_loadu_si128((const __m128i*)(Na_x + v));
	__m128i Y = _mm_loadu_si128((const __m128i*)(Na_y + v));
	// A lane is all ones only when both codes are present.
	__m128i K = _mm_and_si128(_mm_cmpgt_epi8(X, M1), _mm_cmpgt_epi8(Y, M1));
	if (Ba_flag) {
		const __m128i O1 = _mm_set1_epi8(1);
		// Only the low bit of each flag byte is tested, which matches _bin.
		__m128i F = _mm_and_si128(_mm_loadu_si128((const __m128i*)(Ba_flag + v)), O1);
		K = _mm_and_si128(K, _mm_cmpeq_epi8(F, O1));
	}
	return K;
}

// The genotype Pearson sums over the first N_blk variants (a multiple of
// sixteen), sixteen at a time: the masked genotypes (0..2) are multiplied
// pairwise with the unsigned-by-signed byte multiply-add into 16-bit lanes
// (at most 8 per lane and block) and summed as bytes (at most 2); both are
// folded into the totals every 32 blocks, before any lane can overflow.
__attribute__((target("ssse3"))) void _pearsonBlocks(const signed char* Na_x,
	const signed char* Na_y, const unsigned char* Ba_flag, uint32_t N_blk, xGenoSums& S)
{
	// Accumulators: 16-bit product lanes for xy, xx and yy, and byte lanes for the sums x, y and
	// the count n.
	__m128i a_xy = _mm_setzero_si128(), a_xx = a_xy, a_yy = a_xy;
	__m128i a_x = a_xy, a_y = a_xy, a_n = a_xy;
	// Blocks added since the last fold. With at most 8 per block, 32 blocks bring a 16-bit lane to
	// at most 256, and 2 per block bring a byte lane to at most 64.
	unsigned N_run = 0;
	for (uint32_t v = 0; v < N_blk; v += 16) {
		__m128i K = _presentMask(Na_x, Na_y, Ba_flag, v);
		// Masking zeroes missing or unflagged lanes, so they add nothing to any sum.
		// _mm_maddubs_epi16 reads X as unsigned, which holds only because the codes that remain
		// are non-negative.
		__m128i X = _mm_and_si128(_mm_loadu_si128((const __m128i*)(Na_x + v)), K);
		__m128i Y = _mm_and_si128(_mm_loadu_si128((const __m128i*)(Na_y + v)), K);
		a_xy = _mm_add_epi16(a_xy, _mm_maddubs_epi16(X, Y));
		a_xx = _mm_add_epi16(a_xx, _mm_maddubs_epi16(X, X));
		a_yy = _mm_add_epi16(a_yy, _mm_maddubs_epi16(Y, Y));
		a_x = _mm_add_epi8(a_x, X);
		a_y = _mm_add_epi8(a_y, Y);
		// Lanes of K are -1 where the variant counts, so subtracting K adds one per counted lane.
		a_n = _mm_sub_epi8(a_n, K);
		// A fold is also forced on the last block, so every accumulator is empty when the function
		// returns.
		if (++N_run == 32 || v + 16 == N_blk) {
			_foldWords(a_xy, S.sxy);
			_foldWords(a_xx, S.sxx);
			_foldWords(a_yy, S.syy);
			_foldBytes(a_x, S.sx);
			_foldBytes(a_y, S.sy);
			_foldBytes(a_n, S.n);
			N_run = 0;
		}
	}
}

// _corPearsonIncomplete on genotype rows: with SS, the whole blocks of
// sixteen by _pearsonBlocks, the rest one by one; without, all one by one.
// The sums are exact integers either way.
double _genoPearsonFlags(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const unsigned char* Ba_flag)
{
	xGenoSums S;
	// Without SS, v stays 0 and the scalar loop below covers every variant.
	uint32_t v = 0;
	if (SS) {
		v = N_vrt & ~15u;
		_pearsonBlocks(Na_x, Na_y, Ba_flag, v, S);
	}
	for (; v < N_vrt; v++) {
		// Same test as _presentMask (flag bit set, both codes at least 0), so the block path and
		// the scalar path select the same variants.
		if (!_bin(Ba_flag, v) || Na_x[v] < 0 || Na_y[v] < 0) continue;
		int64_t x = Na_x[v], y = Na_y[v];
		S.n++; S.sx += x; S.sy += y; S.sxx += x * x; S.syy += y * y; S.sxy += x * y;
	}
	_setCount(Np_count, (uint64_t)S.n);
	return _pearsonFormula((double)S.n, (double)S.sx, (double)S.sy, (double)S.sxx,
		(double)S.syy, (double)S.sxy);
}

// Sums of the float Pearson kernels, of type xAcc. Without a mask four
// lanes over whole blocks of four, the lanes added 0..3, then the rest one
// by one; with a mask one scalar pass.
template <typename xAcc, typename xVal, typename xMask, int N_lane>
double _fltPearson(const xVal* Ra_x, const xVal* Ra_y, uint32_t N_vrt, uint64_t* Np_count,
	const xMask* Ra_mask, bool B_skipMiss)
{
	// -9 marks a missing value, and it is matched by exact equality.
	const xVal R_miss = (xVal)-9.0;
	xAcc s[5] = { 0, 0, 0, 0, 0 }; // x, y, xx, yy, xy
	uint64_t n = 0;
	auto add = [&](xAcc* a, xVal x, xVal y) {
		a[0] += x; a[1] += y; a[2] += x * x; a[3] += y * y; a[4] += x * y;
	};
	if (Ra_mask) {
		for (uint32_t v = 0; v < N_vrt; v++) {
			if (Ra_mask[v] == (xMask)0) continue;
			if (B_skipMiss && (Ra_x[v] == R_miss || Ra_y[v] == R_miss)) continue;
			n++;
			add(s, Ra_x[v], Ra_y[v]);
		}
	} else {
		// Per-lane totals; lane l receives the variants v + l of each whole block.
		xAcc L[N_lane][5] = {};
		// Whole blocks end at the largest multiple of N_lane, e.g. N_vrt = 10 and N_lane = 4 give
		// 8, and variants 8 and 9 go through the scalar loop.
		uint32_t N_blk = N_vrt - N_vrt % N_lane;
		for (uint32_t v = 0; v < N_blk; v += N_lane)
			for (int l = 0; l < N_lane; l++) {
				xVal x = Ra_x[v + l], y = Ra_y[v + l];
				if (B_skipMiss && (x == R_miss || y == R_miss)) continue;
				n++;
				add(L[l], x, y);
			}
		// The lanes are folded in lane order 0..N_lane-1 for every sum, then the scalar remainder
		// is added on top.
		for (int k = 0; k < 5; k++)
			for (int l = 0; l < N_lane; l++) s[k] += L[l][k];
		for (uint32_t v = N_blk; v < N_vrt; v++) {
			if (B_skipMiss && (Ra_x[v] == R_miss || Ra_y[v] == R_miss)) continue;
			n++;
			add(s, Ra_x[v], Ra_y[v]);
		}
	}
	_setCount(Np_count, n);
	return _pearsonFormula((double)n, (double)s[0], (double)s[1], (double)s[2], (double)s[3],
		(double)s[4]);
}

// Mean of products of float rows: four float lanes over whole blocks of
// four (the lanes added 0..3), then the rest one by one.
double _fltMean(const float* Ra_x, const float* Ra_y, uint32_t N_vrt, uint64_t* Np_count,
	const float* Fa_mask, bool B_skipMiss)
{
	float L[4] = { 0, 0, 0, 0 };
	uint64_t n = 0;
	// Selects a variant when its mask entry is nonzero (or there is no mask) and, when missing
	// values are skipped, neither value equals -9.0f exactly.
	auto in = [&](uint32_t v) {
		if (Fa_mask && !_fin(Fa_mask[v])) return false;
		if (B_skipMiss && (Ra_x[v] == -9.0f || Ra_y[v] == -9.0f)) return false;
		return true;
	};
	uint32_t N_blk = N_vrt & ~3u;
	for (uint32_t v = 0; v < N_blk; v += 4)
		for (uint32_t l = 0; l < 4; l++)
			if (in(v + l)) { L[l] += Ra_x[v + l] * Ra_y[v + l]; n++; }
	// The lanes are combined in a fixed order, lane 0 through 3, before the remainder is added.
	// Both the lanes and s are float, so the rounding differs from a double sum.
	float s = ((L[0] + L[1]) + L[2]) + L[3];
	for (uint32_t v = N_blk; v < N_vrt; v++)
		if (in(v)) { s += Ra_x[v] * Ra_y[v]; n++; }
	_setCount(Np_count, n);
	return n ? (double)s / (double)n : 0.0;
}

double _median(const float* Ra_x, const float* Ra_y, uint32_t N_vrt, uint64_t* Np_count,
	double* Ra_scratch, const float* Fa_mask, bool B_skipMiss)
{
	uint64_t k = 0;
	for (uint32_t v = 0; v < N_vrt; v++) {
		if (Fa_mask && !_fin(Fa_mask[v])) continue;
		if (B_skipMiss && (Ra_x[v] == -9.0f || Ra_y[v] == -9.0f)) continue;
		// The caller's scratch must hold at least N_vrt doubles, because every selected product is
		// written there. The products are formed in double.
		Ra_scratch[k++] = (double)Ra_x[v] * (double)Ra_y[v];
	}
	_setCount(Np_count, k);
	if (k == 0) return 0.0;
	// Asks quickselect for position (k-1)/2 of the k products, e.g. k = 4 asks for position 1 and
	// k = 5 for position 2.
	return quickselect(Ra_scratch, (size_t)k, (size_t)((k - 1) / 2));
}

// Concordant and discordant pairs of two value lists of equal length n;
// a pair tied in either list is neither.
template <typename xVal>
void _tauPairs(const xVal* Ra_x, const xVal* Ra_y, uint64_t n, uint64_t j0, uint64_t& N_conc,
	uint64_t& N_disc)
{
	// Starts at pair row j0 and adds to N_conc and N_disc without clearing them, so the caller
	// zeroes the counters. The run takes time quadratic in n.
	for (uint64_t j = j0; j < n; j++) {
		xVal xj = Ra_x[j], yj = Ra_y[j];
		for (uint64_t k = j + 1; k < n; k++) {
			if (Ra_x[k] == xj || Ra_y[k] == yj) continue;
			// The pair is concordant when both lists order it the same way, e.g. x 1 < 2 with y 0
			// < 2.
			if ((Ra_x[k] < xj) == (Ra_y[k] < yj)) N_conc++;
			else N_disc++;
		}
	}
}

// Kendall's tau-b from the pair counts; ties found by exact equality.
template <typename xVal>
double _tauFinish(const xVal* Ra_x, const xVal* Ra_y, uint64_t n, uint64_t N_conc,
	uint64_t N_disc, uint64_t* Np_count)
{
	// Sums c(c-1)/2 over the runs of equal values in a sorted copy, e.g. values 0, 0, 1, 2 give 1.
	auto ties = [n](const xVal* Ra_v) {
		std::vector<xVal> Xv(Ra_v, Ra_v + n);
		std::sort(Xv.begin(), Xv.end());
		double T = 0.0;
		for (uint64_t a = 0; a < n;) {
			uint64_t b = a + 1;
			while (b < n && Xv[b] == Xv[a]) b++;
			double c = (double)(b - a);
			T += c * (c - 1.0) / 2.0;
			a = b;
		}
		return T;
	};
	// P is the number of pairs, n(n-1)/2. The n ? guard keeps n = 0 from wrapping n - 1.
	double P = (double)n * (double)(n ? n - 1 : 0) / 2.0;
	// The reported count is the number of pairs, not the number of variants.
	_setCount(Np_count, n ? n * (n - 1) / 2 : 0);
	double R_den = (P - ties(Ra_x)) * (P - ties(Ra_y));
	// A denominator that is not positive gives KALDEN_NAN, e.g. n < 2 or one list entirely tied.
	// The negated test also catches a NaN denominator.
	if (!(R_den > 0.0)) return KALDEN_NAN;
	return ((double)N_conc - (double)N_disc) / std::sqrt(R_den);
}

// Kendall's tau-b of two value lists of equal length n.
template <typename xVal>
double _tau(const xVal* Ra_x, const xVal* Ra_y, uint64_t n, uint64_t* Np_count)
{
	uint64_t N_conc = 0, N_disc = 0;
	_tauPairs(Ra_x, Ra_y, n, 0, N_conc, N_disc);
	return _tauFinish(Ra_x, Ra_y, n, N_conc, N_disc, Np_count);
}

// The pair counts of the usable genotypes, sixteen later variants k at a
// time for each j: byte-lane counters of concordant and discordant pairs
// (one per lane and block at most), folded into the totals every 255
// blocks; the variants after the last whole block one by one.
__attribute__((target("ssse3"))) void _tauPairsBlocks(const signed char* Na_x,
	const signed char* Na_y, uint64_t n, uint64_t& N_conc, uint64_t& N_disc)
{
	// Comparing with -1 gives all-ones lanes, used as the complement for _mm_andnot_si128.
	const __m128i M1 = _mm_set1_epi8(-1);
	__m128i a_c = _mm_setzero_si128(), a_d = a_c;
	int64_t N_c = 0, N_d = 0;
	unsigned N_run = 0;
	// Writing j + 1 < n instead of j < n - 1 keeps n = 0 from wrapping.
	for (uint64_t j = 0; j + 1 < n; j++) {
		__m128i Xj = _mm_set1_epi8(Na_x[j]), Yj = _mm_set1_epi8(Na_y[j]);
		uint64_t k = j + 1;
		// Only whole loads of sixteen inside the list are taken, and the rest of row j falls to
		// the scalar loop below.
		for (; k + 16 <= n; k += 16) {
			__m128i X = _mm_loadu_si128((const __m128i*)(Na_x + k));
			__m128i Y = _mm_loadu_si128((const __m128i*)(Na_y + k));
			// U marks lanes where the pair is untied in both lists.
			__m128i U = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(X, Xj), _mm_cmpeq_epi8(Y, Yj)),
				M1);
			// O marks lanes where exactly one list has the later value below the value at j, which
			// makes the pair discordant, as in the scalar test.
			__m128i O = _mm_xor_si128(_mm_cmpgt_epi8(Xj, X), _mm_cmpgt_epi8(Yj, Y));
			a_d = _mm_sub_epi8(a_d, _mm_and_si128(U, O));
			a_c = _mm_sub_epi8(a_c, _mm_andnot_si128(O, U));
			// N_run counts blocks across all j. Folding at 255 keeps each byte lane, read as
			// unsigned by _foldBytes, from wrapping.
			if (++N_run == 255) {
				_foldBytes(a_c, N_c);
				_foldBytes(a_d, N_d);
				N_run = 0;
			}
		}
		signed char xj = Na_x[j], yj = Na_y[j];
		for (; k < n; k++) {
			if (Na_x[k] == xj || Na_y[k] == yj) continue;
			if ((Na_x[k] < xj) == (Na_y[k] < yj)) N_conc++;
			else N_disc++;
		}
	}
	// Final fold of the blocks counted since the last fold.
	_foldBytes(a_c, N_c);
	_foldBytes(a_d, N_d);
	N_conc += (uint64_t)N_c;
	N_disc += (uint64_t)N_d;
}

// _corTauComplete on genotype rows: the usable variants (flagged, both
// present) in order, then the pairs. With SS the whole blocks of sixteen are
// marked by lane masks and the pairs counted sixteen at a time; without, one
// by one. The counts are the same integers either way.
double _genoTau(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const unsigned char* Ba_flag)
{
	std::vector<signed char> Xv, Yv;
	Xv.reserve(N_vrt);
	Yv.reserve(N_vrt);
	uint32_t v = 0;
	if (SS) {
		for (uint32_t N_blk = N_vrt & ~15u; v < N_blk; v += 16) {
			// The mask lanes are 0 or 0xFF, so bit b of the movemask is set exactly for a usable
			// lane b. Appending in bit order keeps the variant order.
			unsigned N_bits = (unsigned)_mm_movemask_epi8(_presentMask(Na_x, Na_y, Ba_flag, v));
			// The loop ends once no set bit is left, so high clear lanes cost nothing.
			for (unsigned b = 0; N_bits; b++, N_bits >>= 1)
				if (N_bits & 1) { Xv.push_back(Na_x[v + b]); Yv.push_back(Na_y[v + b]); }
		}
	}
	for (; v < N_vrt; v++)
		if (_bin(Ba_flag, v) && Na_x[v] >= 0 && Na_y[v] >= 0) {
			Xv.push_back(Na_x[v]);
			Yv.push_back(Na_y[v]);
		}
	// Both branches give the same counts; _tauFinish then handles ties from the gathered lists.
	uint64_t n = Xv.size(), N_conc = 0, N_disc = 0;
	if (SS)
		_tauPairsBlocks(Xv.data(), Yv.data(), n, N_conc, N_disc);
	else
		_tauPairs(Xv.data(), Yv.data(), n, 0, N_conc, N_disc);
	return _tauFinish(Xv.data(), Yv.data(), n, N_conc, N_disc, Np_count);
}

// Kendall's tau-b over the variants that pass the test.
template <typename xVal, typename xTest>
double _tauSel(const xVal* Ra_x, const xVal* Ra_y, uint32_t N_vrt, uint64_t* Np_count,
	xTest H_in)
{
	// Passing variants are gathered in order, so that positions in the two lists stay paired.
	std::vector<xVal> Xv_x, Xv_y;
	Xv_x.reserve(N_vrt);
	Xv_y.reserve(N_vrt);
	for (uint32_t v = 0; v < N_vrt; v++)
		if (H_in(v)) { Xv_x.push_back(Ra_x[v]); Xv_y.push_back(Ra_y[v]); }
	return _tau(Xv_x.data(), Xv_y.data(), Xv_x.size(), Np_count);
}

// Appends one bit to the bitmap being written: bits are shifted in from the
// right, so the first pair of a full word sits in its highest bit and a
// partial last word is right-aligned.
struct xBitWriter {
	// Caller's bitmap of "later value is smaller" bits, N_words words long.
	uint64_t* Na_less;
	// Caller's bitmap of "values differ" bits, the same length.
	uint64_t* Na_neq;
	// Capacity of each bitmap, in words.
	uint64_t N_words;
	// Words flushed so far, including any that did not fit. _stage1Bits returns it so that a size
	// mismatch can be detected.
	uint64_t N_written = 0;
	// Words being built, written out on flush.
	uint64_t W_less = 0, W_neq = 0;
	// Bits in the current words, from 0 to 63 between calls.
	unsigned N_bits = 0;
	void put(bool B_less, bool B_neq)
	{
		// A new bit enters at bit 0. After three pairs in a word, the first pair sits in bit 2 and
		// the third in bit 0.
		W_less = (W_less << 1) | (uint64_t)B_less;
		W_neq = (W_neq << 1) | (uint64_t)B_neq;
		if (++N_bits == 64) flush();
	}
	void flush()
	{
		if (N_bits == 0) return;
		// Never past the caller's bitmaps; the word count tells a mismatch.
		if (N_written < N_words) {
			// The bits of a partial last word stay right-aligned, and its upper bits stay zero.
			Na_less[N_written] = W_less;
			Na_neq[N_written] = W_neq;
		}
		// The word is counted even when it was not stored.
		N_written++;
		W_less = W_neq = 0;
		N_bits = 0;
	}
};

// Walks the pairs j < k in the same order as _tauPairs, writing one bit per pair. Z values make
// Z(Z-1)/2 bits, e.g. Z = 12 gives 66 bits, which fill one full word and a second word whose low 2
// bits are used.
template <typename xVal>
uint64_t _stage1Bits(const std::vector<xVal>& Xv, uint64_t* Na_less, uint64_t* Na_neq,
	uint64_t N_words)
{
	xBitWriter X_w{ Na_less, Na_neq, N_words };
	size_t Z = Xv.size();
	for (size_t j = 0; j < Z; j++)
		for (size_t k = j + 1; k < Z; k++)
			X_w.put(Xv[k] < Xv[j], Xv[k] != Xv[j]);
	X_w.flush();
	return X_w.N_written;
}

// Counts above the 32-bit range are clipped to UINT32_MAX.
inline uint32_t _sat32(uint64_t N) { return N > UINT32_MAX ? UINT32_MAX : (uint32_t)N; }

// Writes both (b, i) and (i, b), so the result and count matrices stay symmetric. The count matrix
// is optional.
inline void _store(xCorrJob* Xp, uint32_t b, uint32_t i, double R_val, uint64_t N_cnt)
{
	Xp->Ra_res[b][i] = Xp->Ra_res[i][b] = R_val;
	if (Xp->Na_count) Xp->Na_count[b][i] = Xp->Na_count[i][b] = _sat32(N_cnt);
}

// Reports CANT_MEDCOR_W_CORPEARSON through __halt_format when the B_medcor option is set.
void _checkMedcor(const char* S_func)
{
	if (OPTION()->B_medcor)
		__halt_format(S_func, CANT_MEDCOR_W_CORPEARSON);
}

// Stride of one row's tie information in xCorrJob::Na_ties.
inline uint64_t _tieStride(uint32_t N_incl) { return std::max<uint64_t>(3, (uint64_t)N_incl + 1); }

// Signature shared by the IBS and Hamming kernels, so that _ibsLikeJob can take either one.
typedef double (*xGenoMaskKernel)(const signed char*, const signed char*, uint32_t, uint64_t*,
	const unsigned char*, const float*, const std::vector<xVariant>*);

// Vp_shared is the job's xCorrJob and Vp_slot holds row b. Row b is paired with itself and every
// later row, so each unordered pair of rows is written only by the job of its smaller index, and
// jobs for different b write different cells.
int _ibsLikeJob(void* Vp_shared, void* Vp_slot, xGenoMaskKernel H_complete,
	xGenoMaskKernel H_incomplete)
{
	xCorrJob* Xp = (xCorrJob*)Vp_shared;
	// B_complete picks the variant that keeps missing codes; the other skips pairs with a negative
	// code.
	uint32_t b = *(uint32_t*)Vp_slot;
	xGenoMaskKernel H = Xp->B_complete ? H_complete : H_incomplete;
	for (uint32_t i = b; i < Xp->N_row; i++) {
		uint64_t N_cnt = 0;
		double R = H(Xp->Na_geno[b], Xp->Na_geno[i], Xp->N_vrt, &N_cnt, Xp->Ba_mask,
			Xp->Fa_mask, Xp->Xa_vrt);
		_store(Xp, b, i, R, N_cnt);
	}
	return 0;
}

} // namespace

// Missing codes are not skipped, so Fa_mask and Ba_flag are the only selection.
double _ibsComplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const unsigned char* Ba_flag, const float* Fa_mask,
	const std::vector<xVariant>* Xa_vrt)
{
	return _ibs(Na_x, Na_y, N_vrt, Np_count, Ba_flag, Fa_mask, Xa_vrt, false);
}

// Variants with a negative code in either row are skipped.
double _ibsIncomplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const unsigned char* Ba_flag, const float* Fa_mask,
	const std::vector<xVariant>* Xa_vrt)
{
	return _ibs(Na_x, Na_y, N_vrt, Np_count, Ba_flag, Fa_mask, Xa_vrt, true);
}

// Missing codes count as values, so a missing code against a present one counts as a difference.
double _hammingComplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const unsigned char* Ba_flag, const float* Fa_mask,
	const std::vector<xVariant>* Xa_vrt)
{
	return _hamming(Na_x, Na_y, N_vrt, Np_count, Ba_flag, Fa_mask, Xa_vrt, false);
}

// Variants with a negative code in either row are skipped.
double _hammingIncomplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const unsigned char* Ba_flag, const float* Fa_mask,
	const std::vector<xVariant>* Xa_vrt)
{
	return _hamming(Na_x, Na_y, N_vrt, Np_count, Ba_flag, Fa_mask, Xa_vrt, true);
}

// Pearson correlation of the genotype codes over the mask-selected variants, with any missing code
// used as its value.
double _corMeanComplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask)
{
	return _genoPearson(Na_x, Na_y, N_vrt, Np_count,
		[Fa_mask](uint32_t v) { return !Fa_mask || _fin(Fa_mask[v]); });
}

// Pearson correlation of the genotype codes over masked variants with both codes non-negative.
double _corMeanIncomplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask)
{
	return _genoPearson(Na_x, Na_y, N_vrt, Np_count, [=](uint32_t v) {
		return (!Fa_mask || _fin(Fa_mask[v])) && Na_x[v] >= 0 && Na_y[v] >= 0;
	});
}

// Selects by flag byte and both codes present, and uses SS blocks when available.
double _corPearsonIncomplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const unsigned char* Ba_flag)
{
	return _genoPearsonFlags(Na_x, Na_y, N_vrt, Np_count, Ba_flag);
}

// Accumulates in float with no missing test: every variant the mask keeps is counted.
double _corPearsonComplete(const float* Ra_x, const float* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask)
{
	return _fltPearson<float, float, float, 4>(Ra_x, Ra_y, N_vrt, Np_count, Fa_mask, false);
}

// Accumulates in double and skips variants where either value is -9.
double _corPearsonIncomplete(const float* Ra_x, const float* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask)
{
	return _fltPearson<double, float, float, 4>(Ra_x, Ra_y, N_vrt, Np_count, Fa_mask, true);
}

// Double rows with two lanes. A zero mask entry drops the variant, and -9 values are kept as
// values.
double corPearsonComplete(const double* Ra_x, const double* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, const double* Ra_mask)
{
	return _fltPearson<double, double, double, 2>(Ra_x, Ra_y, N_vrt, Np_count, Ra_mask, false);
}

// Same as corPearsonComplete, but skips variants where either value is -9.
double corPearsonIncomplete(const double* Ra_x, const double* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, const double* Ra_mask)
{
	return _fltPearson<double, double, double, 2>(Ra_x, Ra_y, N_vrt, Np_count, Ra_mask, true);
}

// Mean of products over masked variants, with -9 values kept as values.
double _corMeanComplete(const float* Ra_x, const float* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask)
{
	return _fltMean(Ra_x, Ra_y, N_vrt, Np_count, Fa_mask, false);
}

// Mean of products over masked variants, skipping -9 in either row.
double _corMeanIncomplete(const float* Ra_x, const float* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask)
{
	return _fltMean(Ra_x, Ra_y, N_vrt, Np_count, Fa_mask, true);
}

// Float values are selected by the genotype rows and flags. Each product is formed and summed in
// double, and no selected variant gives 0.
double _corMeanIncomplete2(const float* Ra_x, const float* Ra_y, const signed char* Na_x,
	const signed char* Na_y, uint32_t N_vrt, uint64_t* Np_count, const unsigned char* Ba_flag)
{
	// The sum and the count take the same variants: flagged and present in
	// both genotype rows.
	double s = 0.0;
	uint64_t n = 0;
	for (uint32_t v = 0; v < N_vrt; v++) {
		if (!_bin(Ba_flag, v) || Na_x[v] < 0 || Na_y[v] < 0) continue;
		s += (double)Ra_x[v] * (double)Ra_y[v];
		n++;
	}
	_setCount(Np_count, n);
	return n ? s / (double)n : 0.0;
}

// Median of products with -9 values kept as values.
double _corMedianComplete(const float* Ra_x, const float* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, double* Ra_scratch, const float* Fa_mask)
{
	double* Ra_own = nullptr;
	// Without caller scratch, N_vrt doubles are allocated here and only that buffer is freed,
	// since free of a null Ra_own does nothing.
	if (!Ra_scratch)
		Ra_scratch = Ra_own = (double*)_sseAlloc(N_vrt, sizeof(double), "_corMedianComplete",
			S_corrSrc, __LINE__);
	double R = _median(Ra_x, Ra_y, N_vrt, Np_count, Ra_scratch, Fa_mask, false);
	free(Ra_own);
	return R;
}

// Ra_scratch is passed straight on, so the caller must supply at least N_vrt doubles.
double _corMedianIncomplete(const float* Ra_x, const float* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, double* Ra_scratch, const float* Fa_mask)
{
	return _median(Ra_x, Ra_y, N_vrt, Np_count, Ra_scratch, Fa_mask, true);
}

// Kendall's tau-b over flagged variants with both codes present.
double _corTauComplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const unsigned char* Ba_flag)
{
	return _genoTau(Na_x, Na_y, N_vrt, Np_count, Ba_flag);
}

// Kendall's tau-b over masked float values, with -9 values ranked as values.
double _corTauComplete(const float* Ra_x, const float* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask)
{
	return _tauSel(Ra_x, Ra_y, N_vrt, Np_count,
		[=](uint32_t v) { return !Fa_mask || _fin(Fa_mask[v]); });
}

// Only the code -9 counts as missing here, and other negative codes are ranked as values.
double _corTauIncomplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask)
{
	return _tauSel(Na_x, Na_y, N_vrt, Np_count, [=](uint32_t v) {
		return (!Fa_mask || _fin(Fa_mask[v])) && Na_x[v] != -9 && Na_y[v] != -9;
	});
}

// Drops variants where either value is exactly -9.0f.
double _corTauIncomplete(const float* Ra_x, const float* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask)
{
	return _tauSel(Ra_x, Ra_y, N_vrt, Np_count, [=](uint32_t v) {
		return (!Fa_mask || _fin(Fa_mask[v])) && Ra_x[v] != -9.0f && Ra_y[v] != -9.0f;
	});
}

// Fills the diagonal and the lower triangle (i > j) for selected rows, and leaves cells of
// unselected rows as _sseSymMat returns them.
double** pearson(const char* Ba_sel, double** Ra_rows, uint32_t N_row, uint32_t N_len,
	int N_mode)
{
	double** Ra_ret = _sseSymMat(N_row);
	// A null Ba_sel selects every row.
	auto sel = [Ba_sel](uint32_t i) { return !Ba_sel || Ba_sel[i]; };
	std::vector<double> Rv_sum, Rv_sq;
	// Mode 0 takes every value, so each row's sum and sum of squares are computed once and reused
	// for all its pairs.
	if (N_mode == 0) {
		Rv_sum.assign(N_row, 0.0);
		Rv_sq.assign(N_row, 0.0);
		for (uint32_t i = 0; i < N_row; i++) {
			if (!sel(i)) continue;
			for (uint32_t v = 0; v < N_len; v++) {
				Rv_sum[i] += Ra_rows[i][v];
				Rv_sq[i] += Ra_rows[i][v] * Ra_rows[i][v];
			}
		}
	}
	// Any mode other than 0 calls corPearsonIncomplete with no mask, which skips -9 values pair by
	// pair.
	for (uint32_t i = 0; i < N_row; i++) {
		if (!sel(i)) continue;
		// A selected row correlates 1 with itself by definition, so the diagonal is not computed.
		Ra_ret[i][i] = 1.0;
		for (uint32_t j = 0; j < i; j++) {
			if (!sel(j)) continue;
			// Only the cross products are formed per pair; with n = N_len this is the same formula
			// as _pearsonFormula elsewhere.
			if (N_mode == 0) {
				double R_xy = 0.0;
				for (uint32_t v = 0; v < N_len; v++) R_xy += Ra_rows[i][v] * Ra_rows[j][v];
				Ra_ret[i][j] = _pearsonFormula((double)N_len, Rv_sum[i], Rv_sum[j], Rv_sq[i],
					Rv_sq[j], R_xy);
			} else
				Ra_ret[i][j] = corPearsonIncomplete(Ra_rows[i], Ra_rows[j], N_len, nullptr,
					nullptr);
		}
	}
	return Ra_ret;
}

void _corTest() {}

// Builds one row's pair bitmaps and genotype tie counts. Missing codes are kept in the list and
// ordered as values, but they are not counted as ties.
uint64_t tauStage1(const signed char* Na_row, uint32_t N_vrt, const float* Fa_mask,
	uint64_t* Na_less, uint64_t* Na_neq, uint64_t N_words, uint64_t* Na_ties)
{
	std::vector<signed char> Xv;
	uint64_t Na_cnt[3] = { 0, 0, 0 };
	for (uint32_t v = 0; v < N_vrt; v++) {
		if (Fa_mask && !_fin(Fa_mask[v])) continue;
		Xv.push_back(Na_row[v]);
		// Counts the codes 0, 1 and 2 for the tie term.
		if (Na_row[v] >= 0 && Na_row[v] <= 2) Na_cnt[Na_row[v]]++;
	}
	// Na_ties needs three entries. A count of 1 is stored as 0, which gives the same c(c-1)/2 of
	// zero.
	if (Na_ties)
		for (int g = 0; g < 3; g++) Na_ties[g] = Na_cnt[g] == 1 ? 0 : Na_cnt[g];
	return _stage1Bits(Xv, Na_less, Na_neq, N_words);
}

// Float variant of tauStage1, with one tie entry for each distinct value.
uint64_t tauStage1(const float* Ra_row, uint32_t N_vrt, const float* Fa_mask,
	uint64_t* Na_less, uint64_t* Na_neq, uint64_t N_words, uint64_t* Na_ties)
{
	std::vector<float> Xv;
	// std::map groups equal values exactly and keeps them in ascending order.
	std::map<float, uint64_t> Xm_group;
	for (uint32_t v = 0; v < N_vrt; v++) {
		if (Fa_mask && !_fin(Fa_mask[v])) continue;
		Xv.push_back(Ra_row[v]);
		Xm_group[Ra_row[v]]++;
	}
	// Na_ties needs one slot per distinct value plus one for the terminator (uint64_t)-1, which
	// tauTieTerm stops at.
	if (Na_ties) {
		size_t k = 0;
		for (const auto& X : Xm_group) Na_ties[k++] = X.second == 1 ? 0 : X.second;
		Na_ties[k] = (uint64_t)-1;
	}
	return _stage1Bits(Xv, Na_less, Na_neq, N_words);
}

// Sums c(c-1)/2 over a row's tie counts, e.g. counts 3, 0, 5 give 3 + 0 + 10 = 13. Integer rows
// read exactly three entries, and float rows read until the terminator.
double tauTieTerm(const uint64_t* Na_ties, bool B_float)
{
	double T = 0.0;
	for (size_t k = 0; B_float ? Na_ties[k] != (uint64_t)-1 : k < 3; k++) {
		double c = (double)Na_ties[k];
		T += c * (c - 1.0) / 2.0;
	}
	return T;
}

namespace {

// Concordant and discordant pair totals of one pair of rows.
struct xTauCounts {
	uint64_t N_conc = 0, N_disc = 0;
};

// The concordant and discordant pairs of the bit sets; below, inlined into
// a body compiled for the POPCNT instruction (B_hw, chosen through
// simdPopcnt()) and into one that counts in registers. The counts are the
// same.
template <bool B_hw>
__attribute__((always_inline)) inline xTauCounts _tauCounts(const uint64_t* Na_lessX,
	const uint64_t* Na_neqX, const uint64_t* Na_lessY, const uint64_t* Na_neqY,
	uint64_t N_words)
{
	// Padding bits of a partial last word are zero in both neq maps, so they drop out of W_untied
	// and count as neither.
	xTauCounts X;
	for (uint64_t w = 0; w < N_words; w++) {
		// A pair counts only when it is untied in both rows.
		uint64_t W_untied = Na_neqX[w] & Na_neqY[w];
		// Differing "less" bits mean the rows order the pair oppositely, so the pair is
		// discordant; equal bits make it concordant.
		uint64_t W_opp = Na_lessX[w] ^ Na_lessY[w];
		const uint64_t W_disc = W_untied & W_opp, W_conc = W_untied & ~W_opp;
		X.N_disc += B_hw ? (uint64_t)__builtin_popcountll(W_disc)
			: bitcount_detail::_popWord(W_disc);
		X.N_conc += B_hw ? (uint64_t)__builtin_popcountll(W_conc)
			: bitcount_detail::_popWord(W_conc);
	}
	return X;
}

// Built for the POPCNT instruction, so tauStage2 calls it only when simdPopcnt() allows.
__attribute__((target("popcnt"))) xTauCounts _tauCountsHw(const uint64_t* Na_lessX,
	const uint64_t* Na_neqX, const uint64_t* Na_lessY, const uint64_t* Na_neqY,
	uint64_t N_words)
{
	return _tauCounts<true>(Na_lessX, Na_neqX, Na_lessY, Na_neqY,
		N_words);
}

// Counts with bitcount_detail::_popWord, for machines where tauStage2 does not take the POPCNT
// body.
xTauCounts _tauCountsSw(const uint64_t* Na_lessX, const uint64_t* Na_neqX,
	const uint64_t* Na_lessY, const uint64_t* Na_neqY, uint64_t N_words)
{
	return _tauCounts<false>(Na_lessX, Na_neqX, Na_lessY, Na_neqY,
		N_words);
}

} // namespace

// The second stage of tau: it combines two rows' stage-1 bitmaps, which must come from the same
// variant selection so that the bit positions match. N_incl gives P = N_incl(N_incl-1)/2, e.g. 5
// gives 10.
double tauStage2(const uint64_t* Na_lessX, const uint64_t* Na_neqX, const uint64_t* Na_lessY,
	const uint64_t* Na_neqY, uint64_t N_words, uint32_t N_incl, double R_tieX, double R_tieY)
{
	// Both bodies give the same counts; simdPopcnt() only picks which one runs.
	const xTauCounts X = simdPopcnt()
		? _tauCountsHw(Na_lessX, Na_neqX, Na_lessY, Na_neqY, N_words)
		: _tauCountsSw(Na_lessX, Na_neqX, Na_lessY, Na_neqY, N_words);
	const uint64_t N_conc = X.N_conc, N_disc = X.N_disc;
	double P = (double)N_incl * ((double)N_incl - 1.0) / 2.0;
	double R_den = (P - R_tieX) * (P - R_tieY);
	// A denominator that is not positive or is NaN gives KALDEN_NAN.
	if (!(R_den > 0.0)) return KALDEN_NAN;
	return ((double)N_conc - (double)N_disc) / std::sqrt(R_den);
}

// Identity-by-state job for row b over rows b..N_row-1.
int calcIBS(int, void* Vp_shared, void* Vp_slot, void*)
{
	return _ibsLikeJob(Vp_shared, Vp_slot, _ibsComplete, _ibsIncomplete);
}

// Hamming-distance job for row b.
int calcHamming(int, void* Vp_shared, void* Vp_slot, void*)
{
	return _ibsLikeJob(Vp_shared, Vp_slot, _hammingComplete, _hammingIncomplete);
}

// Uses the same IBS kernels as calcIBS.
int calcBN1(int, void* Vp_shared, void* Vp_slot, void*)
{
	return _ibsLikeJob(Vp_shared, Vp_slot, _ibsComplete, _ibsIncomplete);
}

// Pearson job for row b. Float rows (Ra_std) are used when no genotype rows exist, and genotype
// rows otherwise.
int calcCorrV2pearson(int, void* Vp_shared, void* Vp_slot, void*)
{
	xCorrJob* Xp = (xCorrJob*)Vp_shared;
	uint32_t b = *(uint32_t*)Vp_slot;
	// With B_medcor set, the job ends in _checkMedcor's report.
	if (OPTION()->B_medcor) {
		free(_sseAlloc(Xp->N_vrt, sizeof(double), "calcCorrV2pearson", S_corrSrc, __LINE__));
		_checkMedcor("calcCorrV2pearson");
	}
	// Without genotype rows, the dosage option must be set for Ra_std to be used.
	if (!Xp->Na_geno) {
		if (!OPTION()->isAssigned("dosage"))
			__halt("calcCorrV2pearson", "SYSERR : Genotype data is NULL w/o --dosage");
		for (uint32_t i = b; i < Xp->N_row; i++) {
			uint64_t N_cnt = 0;
			double R = Xp->B_complete
				? _corPearsonComplete(Xp->Ra_std[b], Xp->Ra_std[i], Xp->N_vrt, &N_cnt, Xp->Fa_mask)
				: _corPearsonIncomplete(Xp->Ra_std[b], Xp->Ra_std[i], Xp->N_vrt, &N_cnt,
					Xp->Fa_mask);
			_store(Xp, b, i, R, N_cnt);
		}
		return 0;
	}
	// For genotype rows, B_complete picks the mask-selected Pearson with missing codes kept, and
	// otherwise the flag-selected Pearson that skips missing codes.
	for (uint32_t i = b; i < Xp->N_row; i++) {
		uint64_t N_cnt = 0;
		double R = Xp->B_complete
			? _corMeanComplete(Xp->Na_geno[b], Xp->Na_geno[i], Xp->N_vrt, &N_cnt, Xp->Fa_mask)
			: _corPearsonIncomplete(Xp->Na_geno[b], Xp->Na_geno[i], Xp->N_vrt, &N_cnt,
				Xp->Ba_mask);
		_store(Xp, b, i, R, N_cnt);
	}
	return 0;
}

// Kendall's tau-b job over genotype rows, whatever the value of B_complete.
int calcCorrV2tau(int, void* Vp_shared, void* Vp_slot, void*)
{
	xCorrJob* Xp = (xCorrJob*)Vp_shared;
	uint32_t b = *(uint32_t*)Vp_slot;
	_checkMedcor("calcCorrV2tau");
	// Each tau call gathers the usable variants again for the pair, and the stored count is the
	// number of pairs.
	for (uint32_t i = b; i < Xp->N_row; i++) {
		uint64_t N_cnt = 0;
		double R = _corTauComplete(Xp->Na_geno[b], Xp->Na_geno[i], Xp->N_vrt, &N_cnt,
			Xp->Ba_mask);
		_store(Xp, b, i, R, N_cnt);
	}
	return 0;
}

// Row job whose estimator is chosen by option: B_medcor takes the median of products, then B_ktau
// takes Kendall's tau, and otherwise the mean of products is used.
int calcCorrV2(int, void* Vp_shared, void* Vp_slot, void*)
{
	xCorrJob* Xp = (xCorrJob*)Vp_shared;
	uint32_t b = *(uint32_t*)Vp_slot;
	const cOption* Cp_opt = OPTION();
	// One scratch buffer per job is reused for every row i and freed at the end; free of a null
	// pointer does nothing.
	double* Ra_scratch = nullptr;
	if (Cp_opt->B_medcor)
		Ra_scratch = (double*)_sseAlloc(Xp->N_vrt, sizeof(double), "calcCorrV2", S_corrSrc,
			__LINE__);
	bool B_dosage = OPTION()->isAssigned("dosage");
	for (uint32_t i = b; i < Xp->N_row; i++) {
		uint64_t N_cnt = 0;
		double R;
		// The tau branch uses the float rows when the dosage option is set, and the genotype rows
		// otherwise.
		if (Cp_opt->B_medcor)
			R = _corMedianIncomplete(Xp->Ra_std[b], Xp->Ra_std[i], Xp->N_vrt, &N_cnt, Ra_scratch,
				Xp->Fa_mask);
		else if (Cp_opt->B_ktau)
			R = B_dosage
				? _corTauComplete(Xp->Ra_std[b], Xp->Ra_std[i], Xp->N_vrt, &N_cnt, Xp->Fa_mask)
				: _corTauComplete(Xp->Na_geno[b], Xp->Na_geno[i], Xp->N_vrt, &N_cnt, Xp->Ba_mask);
		else
			R = _corMeanIncomplete(Xp->Ra_std[b], Xp->Ra_std[i], Xp->N_vrt, &N_cnt, Xp->Fa_mask);
		_store(Xp, b, i, R, N_cnt);
	}
	free(Ra_scratch);
	return 0;
}

// Stage one for row b: allocates and fills the row's bitmaps and tie counts. Every row i ≥ b must
// finish this stage before stage two of row b, which reads their bitmaps.
int calcCorrV2tauS1(int, void* Vp_shared, void* Vp_slot, void*)
{
	xCorrJob* Xp = (xCorrJob*)Vp_shared;
	uint32_t b = *(uint32_t*)Vp_slot;
	// At least one word is allocated, even when N_words is 0.
	uint64_t N_alloc = Xp->N_words ? Xp->N_words : 1;
	Xp->Na_less[b] = (uint64_t*)_sseAlloc(N_alloc, sizeof(uint64_t), "calcCorrV2tauS1",
		S_corrSrc, __LINE__);
	Xp->Na_neq[b] = (uint64_t*)_sseAlloc(N_alloc, sizeof(uint64_t), "calcCorrV2tauS1",
		S_corrSrc, __LINE__);
	// Each row's tie slot starts at b times _tieStride(N_incl), e.g. N_incl = 10 gives a stride of
	// 11 and N_incl = 1 gives 3.
	uint64_t* Na_ties = Xp->Na_ties ? Xp->Na_ties + (uint64_t)b * _tieStride(Xp->N_incl) : nullptr;
	uint64_t N_written = OPTION()->B_empktau
		? tauStage1(Xp->Ra_std[b], Xp->N_vrt, Xp->Fa_mask, Xp->Na_less[b], Xp->Na_neq[b],
			Xp->N_words, Na_ties)
		: tauStage1(Xp->Na_geno[b], Xp->N_vrt, Xp->Fa_mask, Xp->Na_less[b], Xp->Na_neq[b],
			Xp->N_words, Na_ties);
	// N_words must equal the words of Z(Z-1)/2 bits for the Z masked variants, e.g. Z = 12 needs 2
	// words; any other value halts the run.
	if (N_written != Xp->N_words)
		__halt("calcCorrV2tauS1", "COUNTING ERR");
	return 0;
}

// Stage two for row b: it combines the bitmaps of row b with every later row and stores tau-b with
// N_pairs as the count.
int calcCorrV2tauS2(int, void* Vp_shared, void* Vp_slot, void*)
{
	xCorrJob* Xp = (xCorrJob*)Vp_shared;
	uint32_t b = *(uint32_t*)Vp_slot;
	_checkMedcor("calcCorrV2tauS2");
	// Only complete data is handled here; otherwise the job halts.
	if (!Xp->B_complete)
		__halt("calcCorrV2tauS2", "Still not support!");
	// B_empktau must match the choice made in stage one, because it decides whether the tie slots
	// are read as three counts or as a terminated list.
	bool B_float = OPTION()->B_empktau != 0;
	uint64_t N_stride = _tieStride(Xp->N_incl);
	// Row b's tie term is computed once and reused for every i.
	double R_tieB = tauTieTerm(Xp->Na_ties + (uint64_t)b * N_stride, B_float);
	for (uint32_t i = b; i < Xp->N_row; i++) {
		double R_tieI = tauTieTerm(Xp->Na_ties + (uint64_t)i * N_stride, B_float);
		double R = tauStage2(Xp->Na_less[b], Xp->Na_neq[b], Xp->Na_less[i], Xp->Na_neq[i],
			Xp->N_words, Xp->N_incl, R_tieB, R_tieI);
		// The same N_pairs is stored for every pair of rows.
		_store(Xp, b, i, R, Xp->N_pairs);
	}
	return 0;
}

} // namespace TORVEL
