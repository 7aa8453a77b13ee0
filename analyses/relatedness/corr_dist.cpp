// Sample-pair work distribution, symmetric products and selection for the
// relationship matrix.
#include "analyses/relatedness/corr_dist.h"
#include "core/simd.h"
#include "analyses/relatedness/bitcount.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>
#include <utility>

#include "core/common.h"
#include "core/memmgr.h"
#include "core/progress.h"

namespace TORVEL {

// Next row to hand out by forAllSample_corr (64 bits: the cursor runs up to
// T past the last row).
static std::atomic<uint64_t> N_idxSample{0};
// Thread count of the current batch of the strided and contiguous callbacks;
// 0 after a reset.
static std::atomic<int> N_procSym{0};
static std::atomic<int> N_procEqual{0};

static void _checkSlot(const char* S_func, unsigned N_szSlot, size_t N_need)
{
	if (N_szSlot < N_need)
		__halt(S_func, "SYSERR: Slot size [%u] is smaller than [%u] bytes", N_szSlot,
			(unsigned)N_need);
}

static xCorrRange* _rangeSlot(void* Vp_slots, size_t N_stride, int N_idx)
{
	return (xCorrRange*)((char*)Vp_slots + (size_t)N_idx * N_stride);
}

int forAllSample_corr(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned*)
{
	static const char* const S_func = "forAllSample_corr";
	switch (N_cmd) {
	case 0:
		N_idxSample = 0;
		return 0;
	case 5:
		return 0;
	case 1: {
		uint64_t N_row = ((xCorrJob*)Vp_shared)->N_row;
		uint64_t N_cursor = N_idxSample;
		int N_given = 0;
		for (int k = 0; k < N_thread; k++) {
			uint64_t N_idx = N_cursor + (uint64_t)k;
			if (N_idx >= N_row)
				break;
			if (k == 0)
				_checkSlot(S_func, N_szSlot, sizeof(unsigned));
			*(unsigned*)((char*)Vp_slots + (size_t)k * N_szSlot) = (unsigned)N_idx;
			if (N_idx % 10 == 0)
				__notice(0, S_func, "%d/%d samples processed\r", (int)N_idx, (int)N_row);
			N_given++;
		}
		// The cursor moves by the whole thread count, also after a short
		// batch, so the next command 1 finds nothing left.
		if (N_thread > 0)
			N_idxSample = N_cursor + (uint64_t)N_thread;
		return N_given;
	}
	case 2: {
		int N_row = (int)((xCorrJob*)Vp_shared)->N_row;
		__notice(1, S_func, "%d/%d samples processed\n", N_row, N_row);
		return 0;
	}
	default:
		__halt_format(S_func, SYST_INVL_DISTFUNC_CMD, N_cmd);
	}
}

int forAllSample_corrsym_equal(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned*)
{
	static const char* const S_func = "forAllSample_corrsym_equal";
	__verbose(1, S_func, "mode [%d] thread [%d]\n", N_cmd, N_thread);
	int N_answer = N_procSym == 0 ? N_thread : 0;
	switch (N_cmd) {
	case 0:
		N_procSym = 0;
		return N_answer;
	case 1: {
		if (!N_answer)
			return 0;
		uint32_t N_row = ((xCorrJob*)Vp_shared)->N_row;
		uint32_t T = (uint32_t)N_thread;
		_checkSlot(S_func, N_szSlot, sizeof(xCorrRange));
		for (uint32_t i = 0; i < T; i++) {
			xCorrRange* Xp_slot = _rangeSlot(Vp_slots, N_szSlot, (int)i);
			if (i < N_row) {
				Xp_slot->N_first = i;
				Xp_slot->N_last = i + T * ((N_row - 1 - i) / T);
			} else {
				// The threads beyond the last row run with an empty range:
				// the rows of the form i + kT would all lie past the matrix.
				Xp_slot->N_first = 1;
				Xp_slot->N_last = 0;
			}
			Xp_slot->N_zero = 0;
		}
		N_procSym = N_thread;
		return N_answer;
	}
	case 2:
	case 5:
		return N_answer;
	default:
		__halt_format(S_func, SYST_INVL_DISTFUNC_CMD, N_cmd);
	}
}

int forAllSample_corr_equal(int N_cmd, int N_thread, void* Vp_slots, void* Vp_shared,
	unsigned*)
{
	static const char* const S_func = "forAllSample_corr_equal";
	switch (N_cmd) {
	case 0:
		N_procEqual = 0;
		return 0;
	case 5:
		return 0;
	case 1: {
		if (N_procEqual != 0)
			return 0;
		uint32_t N_row = ((xCorrJob*)Vp_shared)->N_row;
		double R_share = (double)N_row / (double)N_thread;
		for (int k = 0; k < N_thread; k++) {
			xCorrRange* Xp_slot = _rangeSlot(Vp_slots, sizeof(xCorrRange), k);
			Xp_slot->N_first = (uint32_t)((double)k * R_share + 0.5);
			uint32_t N_end = (uint32_t)((double)(k + 1) * R_share + 0.5);
			Xp_slot->N_last = N_end < N_row ? N_end : N_row;
			Xp_slot->N_zero = 0;
		}
		N_procEqual = N_thread;
		return N_thread;
	}
	case 2: {
		int N_row = (int)((xCorrJob*)Vp_shared)->N_row;
		__notice(1, S_func, "%d/%d samples processed\n", N_row, N_row);
		return 0;
	}
	default:
		__halt_format(S_func, SYST_INVL_DISTFUNC_CMD, N_cmd);
	}
}

// The stride of the strided bodies: the thread count with which
// forAllSample_corrsym_equal filled the slots. An index outside it stops the
// run.
static uint32_t _strideOf(const char* S_func, int N_idxThread)
{
	int T = N_procSym;
	if (N_idxThread < 0 || N_idxThread >= T)
		__halt(S_func, "Error index [%d]", N_idxThread);
	return (uint32_t)T;
}

// The symmetric product, cache-blocked and register-tiled.
//
// Every cell (r, c) keeps one summation order whatever the blocking: value v
// of the whole blocks of four accumulates in float lane v mod 4, in variant
// order; the four lanes are added in double in lane order; then each
// remaining product is added in double. The blocking only decides which cells
// share the loads of their rows:
//  - a block of up to N_blkRow rows of the caller's row list meets a block of
//    up to N_blkCol consecutive columns;
//  - the pair of blocks walks the variants in blocks of N_blkVrt, so the rows
//    involved stay in the second-level cache; the lane accumulators of the
//    pair's cells are kept in a scratch between variant blocks;
//  - inside a variant block, four rows meet three columns at a time, twelve
//    accumulators in registers; where the processor has 256-bit registers,
//    six rows meet four columns, two columns per register; where it has
//    512-bit registers, six rows meet sixteen columns, four per register;
//    both wider tiles read the columns from a panel copied once per block
//    pair and variant block.
// The row blocks are large so that the columns are copied (and read from
// memory) few times: the scratch of one pair of blocks stays in the
// second-level cache.
namespace {

const uint32_t N_blkRow = 384;   // multiple of N_tileRow
const uint32_t N_blkCol = 96;    // multiple of N_tileCol and of 4
const uint32_t N_blkVrt = 512;   // multiple of 4
const uint32_t N_tileRow = 4;
const uint32_t N_tileCol = 3;

// Adds the products of the values [v0, v1) of NR rows and NC columns to their
// accumulators (row i, column j at Xa_acc[i * N_blkCol + j]).
template <int NR, int NC>
inline void _symTile(const float* const* Ra_x, const float* const* Ra_y, __m128* Xa_acc,
	uint32_t v0, uint32_t v1)
{
	__m128 a[NR][NC];
#pragma GCC unroll 4
	for (int i = 0; i < NR; i++)
#pragma GCC unroll 4
		for (int j = 0; j < NC; j++)
			a[i][j] = Xa_acc[i * N_blkCol + j];
	for (uint32_t v = v0; v < v1; v += 4) {
		__m128 y[NC];
#pragma GCC unroll 4
		for (int j = 0; j < NC; j++)
			y[j] = _mm_loadu_ps(Ra_y[j] + v);
#pragma GCC unroll 4
		for (int i = 0; i < NR; i++) {
			__m128 x = _mm_loadu_ps(Ra_x[i] + v);
#pragma GCC unroll 4
			for (int j = 0; j < NC; j++)
				a[i][j] = _mm_add_ps(a[i][j], _mm_mul_ps(x, y[j]));
		}
	}
#pragma GCC unroll 4
	for (int i = 0; i < NR; i++)
#pragma GCC unroll 4
		for (int j = 0; j < NC; j++)
			Xa_acc[i * N_blkCol + j] = a[i][j];
}

// NR rows against the columns [c0, c1): whole tiles, then one column at a
// time.
template <int NR>
inline void _symStrip(float** Ra_rows, const float* const* Ra_x, __m128* Xa_acc, uint32_t c0,
	uint32_t c1, uint32_t v0, uint32_t v1)
{
	uint32_t c = c0;
	for (; c + N_tileCol <= c1; c += N_tileCol) {
		const float* Ra_y[N_tileCol];
		for (uint32_t j = 0; j < N_tileCol; j++)
			Ra_y[j] = Ra_rows[c + j];
		_symTile<NR, N_tileCol>(Ra_x, Ra_y, Xa_acc + (c - c0), v0, v1);
	}
	for (; c < c1; c++) {
		const float* Ra_y[1] = { Ra_rows[c] };
		_symTile<NR, 1>(Ra_x, Ra_y, Xa_acc + (c - c0), v0, v1);
	}
}

// With 512-bit registers a register holds four columns, the four lanes of
// column 4g + k in its quarter k. The columns of a block are first copied
// into a panel in that order (per group of four columns, per four values:
// the four columns' four values in turn), so one load gives a group; a row's
// four values are broadcast to the four quarters. Every lane again sees the
// multiplications and additions of _symTile in the same order.
const uint32_t N_tileRow512 = 6;
const uint32_t N_tileGrp512 = 4;

// Copies the columns [c0, c1) over the values [v0, v1) into the panel:
// group g at Ra_pan + g * N_grpStride, the four values from v at
// 16 * (v - v0) / 4 within it. Columns past c1 in the last group are zero.
// A whole group is copied a cache line of the panel at a time, while the
// lines of the next group's columns are asked for: the columns come from
// memory, four short streams a group.
void _symPack(float** Ra_rows, float* Ra_pan, size_t N_grpStride, uint32_t c0, uint32_t c1,
	uint32_t v0, uint32_t v1)
{
	uint32_t N_grp = (c1 - c0 + 3) / 4;
	const uint32_t N_val = v1 - v0;
	for (uint32_t k = 0; k < 4 && c0 + k < c1; k++)
		_mm_prefetch((const char*)(Ra_rows[c0 + k] + v0), _MM_HINT_T0);
	for (uint32_t g = 0; g < N_grp; g++) {
		float* Ra_g = Ra_pan + g * N_grpStride;
		const uint32_t c = c0 + 4 * g;
		if (c + 4 <= c1) {
			const float* Ra_c0 = Ra_rows[c] + v0;
			const float* Ra_c1 = Ra_rows[c + 1] + v0;
			const float* Ra_c2 = Ra_rows[c + 2] + v0;
			const float* Ra_c3 = Ra_rows[c + 3] + v0;
			// The next group's columns, one line of each per four steps
			const uint32_t N_next = c + 8 <= c1 ? 4 : c + 4 < c1 ? c1 - c - 4 : 0;
			const char* Np_next[4] = { nullptr, nullptr, nullptr, nullptr };
			for (uint32_t k = 0; k < N_next; k++)
				Np_next[k] = (const char*)(Ra_rows[c + 4 + k] + v0);
			for (uint32_t v = 0; v < N_val; v += 4) {
				if ((v & 15) == 0)
					for (uint32_t k = 0; k < N_next; k++)
						_mm_prefetch(Np_next[k] + 4 * (size_t)v, _MM_HINT_T0);
				float* Ra_s = Ra_g + 4 * (size_t)v;
				_mm_storeu_ps(Ra_s, _mm_loadu_ps(Ra_c0 + v));
				_mm_storeu_ps(Ra_s + 4, _mm_loadu_ps(Ra_c1 + v));
				_mm_storeu_ps(Ra_s + 8, _mm_loadu_ps(Ra_c2 + v));
				_mm_storeu_ps(Ra_s + 12, _mm_loadu_ps(Ra_c3 + v));
			}
			continue;
		}
		for (uint32_t k = 0; k < 4; k++) {
			if (c + k < c1) {
				const float* Ra_c = Ra_rows[c + k];
				for (uint32_t v = v0, s = 0; v < v1; v += 4, s += 16)
					memcpy(Ra_g + s + 4 * k, Ra_c + v, 4 * sizeof(float));
			} else
				for (uint32_t v = v0, s = 0; v < v1; v += 4, s += 16)
					memset(Ra_g + s + 4 * k, 0, 4 * sizeof(float));
		}
	}
}

// NR rows against NG groups of the panel over N_step blocks of four values;
// row i, column 4g + k accumulates at Xa_acc[i * N_blkCol + 4g + k].
template <int NR, int NG>
__attribute__((target("avx512f"), always_inline)) inline void _symTile512(
	const float* const* Ra_x, const float* Ra_pan, size_t N_grpStride, __m128* Xa_acc,
	uint32_t N_step)
{
	__m512 a[NR][NG];
#pragma GCC unroll 8
	for (int i = 0; i < NR; i++)
#pragma GCC unroll 8
		for (int g = 0; g < NG; g++)
			a[i][g] = _mm512_loadu_ps((const float*)(Xa_acc + i * N_blkCol + 4 * g));
	for (uint32_t s = 0; s < N_step; s++) {
		__m512 y[NG];
#pragma GCC unroll 8
		for (int g = 0; g < NG; g++)
			y[g] = _mm512_loadu_ps(Ra_pan + g * N_grpStride + 16 * (size_t)s);
#pragma GCC unroll 8
		for (int i = 0; i < NR; i++) {
			__m512 x = _mm512_maskz_broadcast_f32x4((__mmask16)0xFFFF,
				_mm_loadu_ps(Ra_x[i] + 4 * (size_t)s));
#pragma GCC unroll 8
			for (int g = 0; g < NG; g++)
				a[i][g] = _mm512_add_ps(a[i][g], _mm512_mul_ps(x, y[g]));
		}
	}
#pragma GCC unroll 8
	for (int i = 0; i < NR; i++)
#pragma GCC unroll 8
		for (int g = 0; g < NG; g++)
			_mm512_storeu_ps((float*)(Xa_acc + i * N_blkCol + 4 * g), a[i][g]);
}

// NR rows against the groups [0, N_grp) of the panel: N_tileGrp512 groups
// at a time, then the rest.
template <int NR>
KD_HOT_KERNEL
__attribute__((target("avx512f"))) void _symStrip512(const float* const* Ra_x,
	const float* Ra_pan, size_t N_grpStride, __m128* Xa_acc, uint32_t N_grp, uint32_t N_step)
{
	uint32_t g = 0;
	for (; g + N_tileGrp512 <= N_grp; g += N_tileGrp512)
		_symTile512<NR, N_tileGrp512>(Ra_x, Ra_pan + g * N_grpStride, N_grpStride,
			Xa_acc + 4 * g, N_step);
	const float* Ra_g = Ra_pan + g * N_grpStride;
	switch (N_grp - g) {
	case 3: _symTile512<NR, 3>(Ra_x, Ra_g, N_grpStride, Xa_acc + 4 * g, N_step); break;
	case 2: _symTile512<NR, 2>(Ra_x, Ra_g, N_grpStride, Xa_acc + 4 * g, N_step); break;
	case 1: _symTile512<NR, 1>(Ra_x, Ra_g, N_grpStride, Xa_acc + 4 * g, N_step); break;
	default: break;
	}
}

void _symStrip512Any(uint32_t NR, const float* const* Ra_x, const float* Ra_pan,
	size_t N_grpStride, __m128* Xa_acc, uint32_t N_grp, uint32_t N_step)
{
	switch (NR) {
	case 6: _symStrip512<6>(Ra_x, Ra_pan, N_grpStride, Xa_acc, N_grp, N_step); break;
	case 5: _symStrip512<5>(Ra_x, Ra_pan, N_grpStride, Xa_acc, N_grp, N_step); break;
	case 4: _symStrip512<4>(Ra_x, Ra_pan, N_grpStride, Xa_acc, N_grp, N_step); break;
	case 3: _symStrip512<3>(Ra_x, Ra_pan, N_grpStride, Xa_acc, N_grp, N_step); break;
	case 2: _symStrip512<2>(Ra_x, Ra_pan, N_grpStride, Xa_acc, N_grp, N_step); break;
	default: _symStrip512<1>(Ra_x, Ra_pan, N_grpStride, Xa_acc, N_grp, N_step); break;
	}
}

// With 256-bit registers the same panel is read two columns to a register:
// the low half of a group's first load holds the four lanes of its column
// 4g, the high half those of 4g + 1, the second load columns 4g + 2 and
// 4g + 3. Six rows meet one group (four columns): twelve accumulators, the
// group's two registers, a row's broadcast and a product fit the sixteen
// registers. Separate multiplications and additions keep _symTile's order.
const uint32_t N_tileRow256 = 6;

// One block of four values of NR rows against one group: the group's two
// registers, then each row's broadcast times both.
template <int NR>
__attribute__((target("avx2"), always_inline)) inline void _symStep256(__m256 (&a)[NR][2],
	const float* const* Ra_xi, const float* Ra_g, size_t s)
{
	const __m256 y0 = _mm256_loadu_ps(Ra_g + 16 * s);
	const __m256 y1 = _mm256_loadu_ps(Ra_g + 16 * s + 8);
#pragma GCC unroll 8
	for (int i = 0; i < NR; i++) {
		const __m256 x = _mm256_broadcast_ps((const __m128*)(Ra_xi[i] + 4 * s));
		a[i][0] = _mm256_add_ps(a[i][0], _mm256_mul_ps(x, y0));
		a[i][1] = _mm256_add_ps(a[i][1], _mm256_mul_ps(x, y1));
	}
}

// NR rows against one group of the panel over N_step blocks of four values;
// row i, column 4g + k accumulates at Xa_acc[i * N_blkCol + 4g + k]. The
// first N_pf steps also ask for one cache line each, from Np_pf on, into
// the second-level cache.
template <int NR>
__attribute__((target("avx2"), always_inline)) inline void _symTile256(
	const float* const* Ra_x, const float* Ra_g, __m128* Xa_acc, uint32_t N_step,
	const char* Np_pf, uint32_t N_pf)
{
	__m256 a[NR][2];
#pragma GCC unroll 8
	for (int i = 0; i < NR; i++)
#pragma GCC unroll 2
		for (int h = 0; h < 2; h++)
			a[i][h] = _mm256_loadu_ps((const float*)(Xa_acc + i * N_blkCol + 2 * h));
	const float* Ra_xi[NR];
#pragma GCC unroll 8
	for (int i = 0; i < NR; i++)
		Ra_xi[i] = Ra_x[i];
	uint32_t s = 0;
	for (; s < N_pf; s++) {
		_mm_prefetch(Np_pf + 64 * (size_t)s, _MM_HINT_T1);
		_symStep256<NR>(a, Ra_xi, Ra_g, s);
	}
	for (; s < N_step; s++)
		_symStep256<NR>(a, Ra_xi, Ra_g, s);
#pragma GCC unroll 8
	for (int i = 0; i < NR; i++)
#pragma GCC unroll 2
		for (int h = 0; h < 2; h++)
			_mm256_storeu_ps((float*)(Xa_acc + i * N_blkCol + 2 * h), a[i][h]);
}

// The cache lines that a strip asks for while it runs: the values of the
// rows of the next tile (N_row rows from Ra_row, N_byte bytes each), so
// that they come from the second-level cache instead of memory when their
// turn comes. Group g takes row g, one line per step; rows past the groups
// are asked for at once.
struct xSymAhead {
	const float* const* Ra_row = nullptr;
	uint32_t N_row = 0;
	uint32_t N_byte = 0;
};

// The lines of [Np, Np + N) from the one holding Np on.
inline uint32_t _lineCount(const char* Np, uint32_t N)
{
	return N ? (uint32_t)((((uintptr_t)Np + N - 1) >> 6) - ((uintptr_t)Np >> 6) + 1) : 0;
}

// NR rows against the groups [0, N_grp) of the panel, one at a time.
// From this start its two tile loops lie 16 and 56 bytes into a line; with
// the function on a line start they lay 48 and 24 bytes in, and the
// relationship matrix took 4-6% longer on an AVX2 processor (see
// KD_HOT_KERNEL_AT).
template <int NR>
KD_HOT_KERNEL_AT(32)
__attribute__((target("avx2"))) void _symStrip256(const float* const* Ra_x,
	const float* Ra_pan, size_t N_grpStride, __m128* Xa_acc, uint32_t N_grp, uint32_t N_step,
	const xSymAhead& X_ahead)
{
	for (uint32_t t = N_grp; t < X_ahead.N_row; t++) {
		const char* Np = (const char*)X_ahead.Ra_row[t];
		for (uint32_t k = 0, N = _lineCount(Np, X_ahead.N_byte); k < N; k++)
			_mm_prefetch(Np + 64 * (size_t)k, _MM_HINT_T1);
	}
	for (uint32_t g = 0; g < N_grp; g++) {
		const char* Np_pf = nullptr;
		uint32_t N_pf = 0;
		if (g < X_ahead.N_row) {
			Np_pf = (const char*)X_ahead.Ra_row[g];
			N_pf = _lineCount(Np_pf, X_ahead.N_byte);
			if (N_pf > N_step)
				N_pf = N_step;
		}
		_symTile256<NR>(Ra_x, Ra_pan + g * N_grpStride, Xa_acc + 4 * g, N_step, Np_pf, N_pf);
	}
}

void _symStrip256Any(uint32_t NR, const float* const* Ra_x, const float* Ra_pan,
	size_t N_grpStride, __m128* Xa_acc, uint32_t N_grp, uint32_t N_step,
	const xSymAhead& X_ahead)
{
	switch (NR) {
	case 6: _symStrip256<6>(Ra_x, Ra_pan, N_grpStride, Xa_acc, N_grp, N_step, X_ahead); break;
	case 5: _symStrip256<5>(Ra_x, Ra_pan, N_grpStride, Xa_acc, N_grp, N_step, X_ahead); break;
	case 4: _symStrip256<4>(Ra_x, Ra_pan, N_grpStride, Xa_acc, N_grp, N_step, X_ahead); break;
	case 3: _symStrip256<3>(Ra_x, Ra_pan, N_grpStride, Xa_acc, N_grp, N_step, X_ahead); break;
	case 2: _symStrip256<2>(Ra_x, Ra_pan, N_grpStride, Xa_acc, N_grp, N_step, X_ahead); break;
	default: _symStrip256<1>(Ra_x, Ra_pan, N_grpStride, Xa_acc, N_grp, N_step, X_ahead); break;
	}
}

const size_t N_blkCells = (size_t)N_blkRow * N_blkCol;
const size_t N_grpStride = (size_t)N_blkVrt * 4;

// The processor's widest tiles.
struct xSymCpu {
	bool B_avx;
	bool B_avx512;
};
xSymCpu _symCpu()
{
	return xSymCpu{ simdAvx2(), simdAvx512() };
}

// The panel of the 256- and 512-bit tiles, or null without them.
float* _symPanel(const char* S_func)
{
	return _symCpu().B_avx ? (float*)_sseAlloc(N_grpStride * (N_blkCol / 4), sizeof(float),
		S_func, "analyses/relatedness/corr_dist", __LINE__) : nullptr;
}

// The genotype bytes [N_off, N_off + N_byte) of the rows Na_row[0..N_rows),
// asked for a few rows at a time as the product runs: the next chunk's
// bytes come in from memory spread over the product of this one, instead of
// all together as it is standardised.
struct xByteAhead {
	const signed char* const* Na_geno = nullptr;
	const uint32_t* Na_row = nullptr;
	uint32_t N_rows = 0;
	uint32_t N_off = 0;
	uint32_t N_byte = 0;
	uint32_t N_per = 0;         // rows asked for at a step, at most N_aheadMax
	uint32_t N_next = 0;        // the first row of the next step
};
const uint32_t N_aheadMax = N_blkCol / 4;

// The rows of the next step into Ra_row (their count returned), or all the
// rows left, at once, with B_rest.
inline uint32_t _byteAheadRows(xByteAhead* Xp, const float** Ra_row, bool B_rest = false)
{
	if (!Xp)
		return 0;
	uint32_t N = 0;
	for (; Xp->N_next < Xp->N_rows && (B_rest || N < Xp->N_per); Xp->N_next++) {
		const char* Np = (const char*)(Xp->Na_geno[Xp->Na_row[Xp->N_next]] + Xp->N_off);
		if (B_rest || !Ra_row)
			for (uint32_t k = 0, N_ln = _lineCount(Np, Xp->N_byte); k < N_ln; k++)
				_mm_prefetch(Np + 64 * (size_t)k, _MM_HINT_T1);
		else
			Ra_row[N] = (const float*)Np;
		N++;
	}
	return N;
}

// One pair of blocks: the rows Na_row[0..N_rb) (ascending) against the
// columns [c0, c1) over all N_col values, the lane sums in Xa_acc (row i,
// column c at i * N_blkCol + c - c0). B_first clears the sums first;
// B_last adds the lanes and the products past the whole blocks of four and
// sets the cells. B_ahead asks for each row tile's values while the tile
// before it runs (rows read from memory; rows already in the cache need
// not).
KD_HOT_KERNEL
void _symPair(float** Ra_rows, uint32_t N_col, double** Ra_res, const uint32_t* Na_row,
	uint32_t N_rb, uint32_t c0, uint32_t c1, __m128* Xa_acc, float* Ra_pan, bool B_first,
	bool B_last, bool B_ahead, xByteAhead* Xp_bytes = nullptr)
{
	const uint32_t N_vec = N_col & ~3u;
	// A panel made at a wider level than the one now in use is not read.
	const xSymCpu X_cpu = _symCpu();
	if (!X_cpu.B_avx)
		Ra_pan = nullptr;
	// Rows below c0 have no cell in this column block.
	uint32_t i0 = 0;
	while (i0 < N_rb && Na_row[i0] < c0)
		i0++;
	// Whole groups of four columns: the 256- and 512-bit tiles also fill the
	// cells past the last column, which are never read.
	const uint32_t N_width = (c1 - c0 + 3) & ~3u;
	const __m128 Z = _mm_setzero_ps();
	if (B_first)
		for (uint32_t i = i0; i < N_rb; i++)
			for (uint32_t j = 0; j < N_width; j++)
				Xa_acc[i * N_blkCol + j] = Z;
	for (uint32_t v0 = 0; v0 < N_vec; v0 += N_blkVrt) {
		uint32_t v1 = N_vec - v0 < N_blkVrt ? N_vec : v0 + N_blkVrt;
		if (Ra_pan) {
			// Each row tile meets the groups up to its last row's
			// diagonal; the cells above a row's diagonal are not read.
			_symPack(Ra_rows, Ra_pan, N_grpStride, c0, c1, v0, v1);
			const bool B_512 = X_cpu.B_avx512;
			const uint32_t N_tr = B_512 ? N_tileRow512 : N_tileRow256;
			const float* Ra_x[N_tileRow512 > N_tileRow256 ? N_tileRow512 : N_tileRow256];
			const float* Ra_nx[N_tileRow512 > N_tileRow256 ? N_tileRow512 : N_tileRow256];
			uint32_t N_nx = 0;
			for (uint32_t i = i0; i < N_rb; i += N_tr) {
				uint32_t N_g = N_rb - i < N_tr ? N_rb - i : N_tr;
				for (uint32_t t = 0; t < N_g; t++)
					Ra_x[t] = Ra_rows[Na_row[i + t]] + v0;
				// The next tile: further down, or the first of the next
				// variant block
				xSymAhead X_ahead;
				uint32_t N_ni = i + N_tr, N_nv0 = v0;
				if (N_ni >= N_rb) {
					N_ni = i0;
					N_nv0 = v1;
				}
				if (B_ahead && N_nv0 < N_vec) {
					uint32_t N_nv1 = N_vec - N_nv0 < N_blkVrt ? N_vec : N_nv0 + N_blkVrt;
					N_nx = N_rb - N_ni < N_tr ? N_rb - N_ni : N_tr;
					for (uint32_t t = 0; t < N_nx; t++)
						Ra_nx[t] = Ra_rows[Na_row[N_ni + t]] + N_nv0;
					X_ahead.Ra_row = Ra_nx;
					X_ahead.N_row = N_nx;
					X_ahead.N_byte = (N_nv1 - N_nv0) * (uint32_t)sizeof(float);
				}
				uint32_t N_hi = Na_row[i + N_g - 1] + 1 < c1 ? Na_row[i + N_g - 1] + 1 : c1;
				// In the 256-bit strips the genotype rows asked for go one a
				// group, a line a step
				const float* Ra_bytes[N_aheadMax];
				if (Xp_bytes && !B_ahead) {
					X_ahead.Ra_row = Ra_bytes;
					X_ahead.N_row = _byteAheadRows(Xp_bytes, B_512 ? nullptr : Ra_bytes);
					X_ahead.N_byte = Xp_bytes->N_byte;
				}
				if (B_512)
					_symStrip512Any(N_g, Ra_x, Ra_pan, N_grpStride,
						Xa_acc + (size_t)i * N_blkCol, (N_hi - c0 + 3) / 4, (v1 - v0) / 4);
				else
					_symStrip256Any(N_g, Ra_x, Ra_pan, N_grpStride,
						Xa_acc + (size_t)i * N_blkCol, (N_hi - c0 + 3) / 4, (v1 - v0) / 4,
						X_ahead);
			}
			continue;
		}
		for (uint32_t i = i0; i < N_rb; i += N_tileRow) {
			uint32_t N_g = N_rb - i < N_tileRow ? N_rb - i : N_tileRow;
			const float* Ra_x[N_tileRow];
			for (uint32_t t = 0; t < N_g; t++)
				Ra_x[t] = Ra_rows[Na_row[i + t]];
			__m128* Xa_g = Xa_acc + (size_t)i * N_blkCol;
			// Columns every row of the group has, then each row's own.
			uint32_t N_lo = Na_row[i] + 1 < c1 ? Na_row[i] + 1 : c1;
			if (N_g == 4)
				_symStrip<4>(Ra_rows, Ra_x, Xa_g, c0, N_lo, v0, v1);
			else if (N_g == 3)
				_symStrip<3>(Ra_rows, Ra_x, Xa_g, c0, N_lo, v0, v1);
			else if (N_g == 2)
				_symStrip<2>(Ra_rows, Ra_x, Xa_g, c0, N_lo, v0, v1);
			else
				_symStrip<1>(Ra_rows, Ra_x, Xa_g, c0, N_lo, v0, v1);
			for (uint32_t t = 1; t < N_g; t++) {
				uint32_t N_hi = Na_row[i + t] + 1 < c1 ? Na_row[i + t] + 1 : c1;
				if (N_hi > N_lo)
					_symStrip<1>(Ra_rows, Ra_x + t,
						Xa_g + (size_t)t * N_blkCol + (N_lo - c0), N_lo, N_hi, v0, v1);
			}
		}
	}
	for (uint32_t i = i0; i < N_rb && B_last; i++) {
		uint32_t r = Na_row[i];
		const float* Ra_r = Ra_rows[r];
		uint32_t N_hi = r + 1 < c1 ? r + 1 : c1;
		for (uint32_t c = c0; c < N_hi; c++) {
			float Ra_lane[4];
			_mm_storeu_ps(Ra_lane, Xa_acc[i * N_blkCol + (c - c0)]);
			double R_sum = (double)Ra_lane[0];
			R_sum += (double)Ra_lane[1];
			R_sum += (double)Ra_lane[2];
			R_sum += (double)Ra_lane[3];
			const float* Ra_c = Ra_rows[c];
			for (uint32_t v = N_vec; v < N_col; v++) {
				float R_prod = Ra_r[v] * Ra_c[v];
				R_sum += (double)R_prod;
			}
			Ra_res[r][c] = R_sum;
		}
	}
}

// The rows first, first + step, ... (N_cnt of them, ascending) of the lower
// triangle: R[r][c] for every c <= r, set whatever the cells held.
// N_every > 0 prints the terminal progress line for the rows that are a
// multiple of it, unless Cp_progress (non-null) counts the rows instead.
void _symRows(float** Ra_rows, uint32_t N_col, double** Ra_res, uint32_t N_first,
	uint32_t N_step, uint32_t N_cnt, uint32_t N_all, const char* S_func, uint32_t N_every,
	cProgress* Cp_progress)
{
	if (N_cnt == 0)
		return;
	__m128* Xa_acc = (__m128*)_sseAlloc(N_blkCells, sizeof(__m128), S_func,
		"analyses/relatedness/corr_dist", __LINE__);
	float* Ra_pan = _symPanel(S_func);
	uint32_t Na_row[N_blkRow];
	for (uint32_t k0 = 0; k0 < N_cnt; k0 += N_blkRow) {
		uint32_t N_rb = N_cnt - k0 < N_blkRow ? N_cnt - k0 : N_blkRow;
		for (uint32_t i = 0; i < N_rb; i++)
			Na_row[i] = N_first + (k0 + i) * N_step;
		uint32_t N_rowMax = Na_row[N_rb - 1];
		for (uint32_t c0 = 0; c0 <= N_rowMax; c0 += N_blkCol) {
			uint32_t c1 = N_rowMax + 1 - c0 < N_blkCol ? N_rowMax + 1 : c0 + N_blkCol;
			_symPair(Ra_rows, N_col, Ra_res, Na_row, N_rb, c0, c1, Xa_acc, Ra_pan, true, true,
				true);
		}
		if (Cp_progress)
			Cp_progress->add(N_rb);
		else if (N_every)
			for (uint32_t i = 0; i < N_rb; i++)
				if (Na_row[i] % N_every == 0)
					__notice(0, S_func, "[%d/%d] samples processed...\r", (int)Na_row[i],
						(int)N_all);
	}
	free(Ra_pan);
	free(Xa_acc);
}

} // namespace

int thr_sym_sseMpMt(int N_idxThread, void* Vp_shared, void* Vp_slot, void*)
{
	static const char* const S_func = "thr_sym_sseMpMt";
	uint32_t T = _strideOf(S_func, N_idxThread);
	xCorrJob* Xp_job = (xCorrJob*)Vp_shared;
	xCorrRange* Xp_slot = (xCorrRange*)Vp_slot;
	__verbose(1, S_func, "Thread [%d] computes from [%d] to [%d] with interval [%d]\n",
		N_idxThread, (int)Xp_slot->N_first, (int)Xp_slot->N_last, (int)T);
	uint32_t N_cnt = Xp_slot->N_first > Xp_slot->N_last
		? 0 : (Xp_slot->N_last - Xp_slot->N_first) / T + 1;
	_symRows(Xp_job->Ra_std, Xp_job->N_vrt, Xp_job->Ra_res, Xp_slot->N_first, T, N_cnt,
		Xp_job->N_row, S_func, 50, Xp_job->Cp_progress);
	return 0;
}

void sym_sseMpMt(float** Ra_rows, uint32_t N_row, uint32_t N_col, double** Ra_res,
	cProgress* Cp_progress)
{
	_symRows(Ra_rows, N_col, Ra_res, 0, 1, N_row, N_row, "sym_sseMpMt", 10, Cp_progress);
}

xSymBlockJob::~xSymBlockJob() = default;

// The pairs of blocks of consecutive rows and columns, their scratches
// one after the other in the store.
static void _blockUnits(xSymBlockJob& X_job)
{
	if (!X_job.Xa_unit.empty() || X_job.N_row == 0)
		return;
	size_t N_off = 0;
	for (uint32_t r0 = 0; r0 < X_job.N_row; r0 += N_blkRow) {
		uint32_t N_rb = X_job.N_row - r0 < N_blkRow ? X_job.N_row - r0 : N_blkRow;
		for (uint32_t c0 = 0; c0 < r0 + N_rb; c0 += N_blkCol) {
			X_job.Xa_unit.push_back({ r0, N_rb, c0, N_off });
			N_off += (size_t)N_rb * N_blkCol;
		}
	}
	// Cleared by the first block of each pair on the thread that takes it
	if (N_off > SIZE_MAX / sizeof(__m128))
		__halt_format("symBlock", FAIL_MEMALLOC, INT_MAX, "analyses/relatedness/corr_dist", __LINE__);
	X_job.X_store = cZeroBlock(N_off * sizeof(__m128), "symBlock");
	X_job.Vp_store = X_job.X_store.get();
}

// Pairs of blocks taken one at a time until none is left.
static void _blockRun(xSymBlockJob* Xp_job, const char* S_func)
{
	float* Ra_pan = _symPanel(S_func);
	uint32_t Na_row[N_blkRow];
	const size_t N_unit = Xp_job->Xa_unit.size();
	for (size_t u; (u = Xp_job->N_next.fetch_add(1)) < N_unit;) {
		const xSymUnit& X = Xp_job->Xa_unit[u];
		for (uint32_t i = 0; i < X.N_rb; i++)
			Na_row[i] = X.N_row0 + i;
		uint32_t N_end = X.N_row0 + X.N_rb;
		uint32_t c1 = N_end - X.c0 < N_blkCol ? N_end : X.c0 + N_blkCol;
		_symPair(Xp_job->Ra_std, Xp_job->N_vrt, Xp_job->Ra_res, Na_row, X.N_rb, X.c0, c1,
			(__m128*)Xp_job->Vp_store + X.N_off, Ra_pan, Xp_job->B_first, Xp_job->B_last, true);
	}
	free(Ra_pan);
}

int thr_symBlock(int, void* Vp_shared, void*, void*)
{
	_blockRun(static_cast<xSymBlockJob*>((xCorrJob*)Vp_shared), "thr_symBlock");
	return 0;
}

void symBlockStart(xSymBlockJob& X_job)
{
	_blockUnits(X_job);
	X_job.N_next = 0;
}

void symBlock(xSymBlockJob& X_job)
{
	symBlockStart(X_job);
	_blockRun(&X_job, "symBlock");
}

static uint32_t _pairCount(const xCorrJob* Xp_job, uint32_t r, uint32_t c);

// ---- The product straight from the genotype bytes ----
//
// The work is cut into units of a block of up to N_genoRows consecutive rows
// against up to N_genoSpan consecutive columns, each taken whole (over all
// the variants) by one thread. The thread walks the variants in chunks of
// N_genoChunk: it standardises the chunk of the unit's rows and columns once
// into its own buffer (from the bytes, through the per-variant values of the
// genotypes 0, 1 and 2), then adds the chunk to the lane sums of each of the
// unit's column blocks of N_blkCol, which stay in its scratch. No
// standardised copy of the whole dataset and no shared store of lane sums
// exist: what a thread reads from memory is the genotype bytes of its rows
// and columns, one byte a value, once per unit.
namespace {

const uint32_t N_genoRows = 192;    // multiple of N_tileRow512, at most N_blkRow
const uint32_t N_genoBlocks = 2;    // column blocks of a unit
const uint32_t N_genoSpan = N_genoBlocks * N_blkCol;
const uint32_t N_genoChunk = 448;   // multiple of 16, at most N_blkVrt
const size_t N_genoAccCells = (size_t)N_genoRows * N_blkCol;  // per column block

// The values [v0, v1) of one genotype row into Rp_out (value v at v - k0),
// one at a time.
KD_HOT_KERNEL
void _stdGenoScalar(const xSymGenoJob* Xp, const signed char* Np_g, float* Rp_out, uint32_t v0,
	uint32_t v1, uint32_t k0)
{
	const uint32_t M = Xp->N_vrt;
	for (uint32_t v = v0; v < v1; v++) {
		signed char g = Np_g[v];
		float R_val;
		if (!Xp->Ba_use[v])
			R_val = 0.0f;
		else if ((uint8_t)g <= 2)
			R_val = Xp->Ra_tab[(size_t)(uint8_t)g * M + v];
		else if (!Xp->B_full && (double)g == KALDEN_NA_REAL)
			R_val = 0.0f;
		else
			R_val = (float)(((double)g - 2.0 * Xp->Ra_ppp[v]) / Xp->Ra_scale[v]);
		Rp_out[v - k0] = R_val;
	}
}

// The same sixteen values at a time: a group whose genotypes are all 0, 1,
// 2 (or missing, where missing genotypes stand for 0) takes its values from
// the three value rows by masked loads; any other group goes one value at a
// time.
KD_HOT_KERNEL
__attribute__((target("avx512f"))) void _stdGeno512(const xSymGenoJob* Xp,
	const signed char* Np_g, float* Rp_out, uint32_t k0, uint32_t k1)
{
	const uint32_t M = Xp->N_vrt;
	const float* Ra_t0 = Xp->Ra_tab;
	const float* Ra_t1 = Ra_t0 + M;
	const float* Ra_t2 = Ra_t1 + M;
	const __m512i I0 = _mm512_setzero_si512(), I1 = _mm512_set1_epi32(1),
		I2 = _mm512_set1_epi32(2), I_na = _mm512_set1_epi32((int)KALDEN_NA_REAL);
	uint32_t v = k0;
	for (; v + 16 <= k1; v += 16) {
		__m512i g = _mm512_maskz_cvtepi8_epi32((__mmask16)0xFFFF,
			_mm_loadu_si128((const __m128i*)(Np_g + v)));
		__mmask16 m0 = _mm512_cmpeq_epi32_mask(g, I0);
		__mmask16 m1 = _mm512_cmpeq_epi32_mask(g, I1);
		__mmask16 m2 = _mm512_cmpeq_epi32_mask(g, I2);
		__mmask16 m_na = Xp->B_full ? (__mmask16)0 : _mm512_cmpeq_epi32_mask(g, I_na);
		if ((__mmask16)(m0 | m1 | m2 | m_na) != (__mmask16)0xFFFF) {
			_stdGenoScalar(Xp, Np_g, Rp_out, v, v + 16, k0);
			continue;
		}
		__m512 x = _mm512_maskz_loadu_ps(m0, Ra_t0 + v);
		x = _mm512_mask_loadu_ps(x, m1, Ra_t1 + v);
		x = _mm512_mask_loadu_ps(x, m2, Ra_t2 + v);
		_mm512_storeu_ps(Rp_out + (v - k0), x);
	}
	_stdGenoScalar(Xp, Np_g, Rp_out, v, k1, k0);
}

// Eight values of a group whose genotypes are all 0, 1 or 2: bit 0 of the
// genotype, moved to the sign, picks row 1 over row 0, and bit 1 picks row
// 2 over both. Each lane takes one value of a row as it is.
__attribute__((target("avx2"))) inline __m256 _pickGeno256(__m256i g, const float* Ra_t0,
	const float* Ra_t1, const float* Ra_t2)
{
	__m256 x = _mm256_blendv_ps(_mm256_loadu_ps(Ra_t0), _mm256_loadu_ps(Ra_t1),
		_mm256_castsi256_ps(_mm256_slli_epi32(g, 31)));
	return _mm256_blendv_ps(x, _mm256_loadu_ps(Ra_t2),
		_mm256_castsi256_ps(_mm256_slli_epi32(g, 30)));
}

// The same thirty-two values at a time, from one load of the bytes: a group
// whose genotypes are all 0, 1 or 2 takes each value from one of the three
// value rows, a group with missing genotypes too has those lanes cleared
// (missing genotypes stand for 0), any other group goes one value at a time.
KD_HOT_KERNEL
__attribute__((target("avx2"))) void _stdGeno256(const xSymGenoJob* Xp,
	const signed char* Np_g, float* Rp_out, uint32_t k0, uint32_t k1)
{
	const uint32_t M = Xp->N_vrt;
	const float* Ra_t0 = Xp->Ra_tab;
	const float* Ra_t1 = Ra_t0 + M;
	const float* Ra_t2 = Ra_t1 + M;
	const __m256i I2 = _mm256_set1_epi8(2), I_na = _mm256_set1_epi8((char)(int)KALDEN_NA_REAL);
	const bool B_na = !Xp->B_full;
	uint32_t v = k0;
	for (; v + 32 <= k1; v += 32) {
		const __m256i g = _mm256_loadu_si256((const __m256i*)(Np_g + v));
		const __m256i m_val = _mm256_cmpeq_epi8(_mm256_min_epu8(g, I2), g);
		float* Rp = Rp_out + (v - k0);
		if ((uint32_t)_mm256_movemask_epi8(m_val) == 0xFFFFFFFFu) {
			const __m128i g_lo = _mm256_castsi256_si128(g);
			const __m128i g_hi = _mm256_extracti128_si256(g, 1);
			_mm256_storeu_ps(Rp, _pickGeno256(_mm256_cvtepu8_epi32(g_lo),
				Ra_t0 + v, Ra_t1 + v, Ra_t2 + v));
			_mm256_storeu_ps(Rp + 8, _pickGeno256(_mm256_cvtepu8_epi32(
				_mm_srli_si128(g_lo, 8)), Ra_t0 + v + 8, Ra_t1 + v + 8, Ra_t2 + v + 8));
			_mm256_storeu_ps(Rp + 16, _pickGeno256(_mm256_cvtepu8_epi32(g_hi),
				Ra_t0 + v + 16, Ra_t1 + v + 16, Ra_t2 + v + 16));
			_mm256_storeu_ps(Rp + 24, _pickGeno256(_mm256_cvtepu8_epi32(
				_mm_srli_si128(g_hi, 8)), Ra_t0 + v + 24, Ra_t1 + v + 24, Ra_t2 + v + 24));
			continue;
		}
		const __m256i m_na = B_na ? _mm256_cmpeq_epi8(g, I_na) : _mm256_setzero_si256();
		if ((uint32_t)_mm256_movemask_epi8(_mm256_or_si256(m_val, m_na)) != 0xFFFFFFFFu) {
			_stdGenoScalar(Xp, Np_g, Rp_out, v, v + 32, k0);
			continue;
		}
		// Missing genotypes as 0 for the pick, their lanes cleared after
		const __m256i g_z = _mm256_andnot_si256(m_na, g);
		for (uint32_t j = 0; j < 32; j += 8) {
			const __m128i g8 = _mm_loadl_epi64((const __m128i*)((const char*)&g_z + j));
			const __m128i n8 = _mm_loadl_epi64((const __m128i*)((const char*)&m_na + j));
			__m256 x = _pickGeno256(_mm256_cvtepu8_epi32(g8), Ra_t0 + v + j, Ra_t1 + v + j,
				Ra_t2 + v + j);
			x = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cvtepi8_epi32(n8)), x);
			_mm256_storeu_ps(Rp + j, x);
		}
	}
	_stdGenoScalar(Xp, Np_g, Rp_out, v, k1, k0);
}

void _stdGeno(const xSymGenoJob* Xp, const signed char* Np_g, float* Rp_out, uint32_t k0,
	uint32_t k1)
{
	if (_symCpu().B_avx512)
		_stdGeno512(Xp, Np_g, Rp_out, k0, k1);
	else if (_symCpu().B_avx)
		_stdGeno256(Xp, Np_g, Rp_out, k0, k1);
	else
		_stdGenoScalar(Xp, Np_g, Rp_out, k0, k1, k0);
}

// Asks for the cache lines of N bytes.
inline void _prefetchBytes(const signed char* Np, uint32_t N)
{
	for (uint32_t k = 0; k < N; k += 64)
		_mm_prefetch((const char*)(Np + k), _MM_HINT_T0);
}

const uint32_t N_ahead = 8;         // rows standardised between a row's
                                    // prefetch and its turn

} // namespace

// A thread's scratch for the units it takes, in one fresh mapping of its
// own: the thread that takes the scratch faults its pages in as it first
// writes them, beside the other threads, instead of growing the shared heap
// one thread at a time under the allocator's lock.
struct xSymGenoScratch {
	cZeroBlock X_mem;
	__m128* Xa_acc = nullptr;       // lane sums of the unit, per column block
	float* Ra_pan = nullptr;        // panel of the wider tiles, or null
	float* Ra_val = nullptr;        // standardised chunk: the unit's rows, then
	                                // its columns below the first row
	float** Ra_ptr = nullptr;       // per matrix row: its chunk in Ra_val
	uint32_t Na_std[N_genoRows + N_genoSpan];  // the rows standardised, in turn
	explicit xSymGenoScratch(uint32_t n, const char* S_func)
	{
		// Each part on a cache line of its own
		auto X_line = [](size_t N) { return (N + 63) & ~(size_t)63; };
		const size_t N_acc = X_line(N_genoAccCells * N_genoBlocks * sizeof(__m128));
		const size_t N_pan = _symCpu().B_avx ?
			X_line(N_grpStride * (N_blkCol / 4) * sizeof(float)) : 0;
		const size_t N_val = X_line((size_t)(N_genoRows + N_genoSpan) * N_genoChunk *
			sizeof(float));
		const size_t N_ptr = (size_t)(n ? n : 1) * sizeof(float*);
		X_mem = cZeroBlock(N_acc + N_pan + N_val + N_ptr, S_func);
		char* Np = (char*)X_mem.get();
		Xa_acc = (__m128*)Np;
		Ra_pan = N_pan ? (float*)(Np + N_acc) : nullptr;
		Ra_val = (float*)(Np + N_acc + N_pan);
		Ra_ptr = (float**)(Np + N_acc + N_pan + N_val);
	}
	xSymGenoScratch(const xSymGenoScratch&) = delete;
	xSymGenoScratch& operator=(const xSymGenoScratch&) = delete;
};

namespace {

// Last column (exclusive) of a unit: the span, cut at the end of its rows.
inline uint32_t _unitEnd(const xSymUnit& X)
{
	const uint32_t N_end = X.N_row0 + X.N_rb;
	const uint32_t N_span = X.N_cols ? X.N_cols : N_genoSpan;
	return N_end - X.c0 < N_span ? N_end : X.c0 + N_span;
}

// The diagonal cells of a unit take their own values.
void _unitDiagonal(const xSymGenoJob* Xp, const xSymUnit& X)
{
	if (!Xp->Ba_diag)
		return;
	const uint32_t N_end = X.N_row0 + X.N_rb;
	const uint32_t c1 = _unitEnd(X);
	const uint32_t N_rowLo = X.N_row0 > X.c0 ? X.N_row0 : X.c0;
	const uint32_t N_diagHi = c1 < N_end ? c1 : N_end;
	double** Ra_res = Xp->Ra_res;
	for (uint32_t r = N_rowLo; r < N_diagHi; r++) {
		if (Xp->Ba_diag[r])
			Ra_res[r][r] = Xp->Ra_diag[r];
		if (Xp->B_diagOne && Ra_res[r][r] < 1.0)
			Ra_res[r][r] = 1.0;
	}
}

// One unit over all the variants.
void _genoPair(const xSymGenoJob* Xp, const xSymUnit& X, xSymGenoScratch& S)
{
	const uint32_t M = Xp->N_vrt;
	uint32_t Na_row[N_genoRows];
	for (uint32_t i = 0; i < X.N_rb; i++)
		Na_row[i] = X.N_row0 + i;
	const uint32_t N_end = X.N_row0 + X.N_rb;
	const uint32_t c1 = _unitEnd(X);
	// Rows below c0 meet no column of the unit; columns from the first row
	// on are rows of the unit
	const uint32_t N_rowLo = X.N_row0 > X.c0 ? X.N_row0 : X.c0;
	const uint32_t N_colHi = c1 < X.N_row0 ? c1 : X.N_row0;
	uint32_t N_slot = 0;
	for (uint32_t r = N_rowLo; r < N_end; r++, N_slot++) {
		S.Ra_ptr[r] = S.Ra_val + (size_t)N_slot * N_genoChunk;
		S.Na_std[N_slot] = r;
	}
	for (uint32_t c = X.c0; c < N_colHi; c++, N_slot++) {
		S.Ra_ptr[c] = S.Ra_val + (size_t)N_slot * N_genoChunk;
		S.Na_std[N_slot] = c;
	}
	for (uint32_t k0 = 0; k0 < M || k0 == 0; k0 += N_genoChunk) {
		const uint32_t k1 = M - k0 < N_genoChunk ? M : k0 + N_genoChunk;
		// In the first chunk, the bytes of the row N_ahead places further are
		// asked for as a row is standardised, so they are in when their turn
		// comes; the later chunks were asked for during the product before
		const uint32_t N_std = N_slot;
		const bool B_first = k0 == 0;
		for (uint32_t i = 0; B_first && i < N_ahead && i < N_std; i++)
			_prefetchBytes(Xp->Na_geno[S.Na_std[i]] + k0, k1 - k0);
		for (uint32_t i = 0; i < N_std; i++) {
			const uint32_t r = S.Na_std[i];
			if (B_first && i + N_ahead < N_std)
				_prefetchBytes(Xp->Na_geno[S.Na_std[i + N_ahead]] + k0, k1 - k0);
			_stdGeno(Xp, Xp->Na_geno[r], S.Ra_ptr[r], k0, k1);
		}
		// The next chunk's bytes are asked for a few lines a row tile while
		// the column blocks run, the rest after them
		xByteAhead X_bytes;
		X_bytes.Na_geno = Xp->Na_geno;
		X_bytes.Na_row = S.Na_std;
		X_bytes.N_rows = k1 < M ? N_std : 0;
		X_bytes.N_off = k1;
		X_bytes.N_byte = M - k1 < N_genoChunk ? M - k1 : N_genoChunk;
		{
			uint32_t N_tiles = 0;
			for (uint32_t b0 = X.c0; b0 < c1; b0 += N_blkCol) {
				const uint32_t N_lo = b0 > X.N_row0 ? b0 - X.N_row0 : 0;
				N_tiles += (X.N_rb - N_lo + N_tileRow512 - 1) / N_tileRow512;
			}
			X_bytes.N_per = (X_bytes.N_rows + N_tiles - 1) / (N_tiles ? N_tiles : 1) + 1;
			if (X_bytes.N_per > N_aheadMax)
				X_bytes.N_per = N_aheadMax;
		}
		// The column blocks of the unit in turn, each with its own lane sums
		for (uint32_t b0 = X.c0, g = 0; b0 < c1; b0 += N_blkCol, g++) {
			const uint32_t b1 = c1 - b0 < N_blkCol ? c1 : b0 + N_blkCol;
			_symPair(S.Ra_ptr, k1 - k0, Xp->Ra_res, Na_row, X.N_rb, b0, b1,
				S.Xa_acc + (size_t)g * N_genoAccCells, S.Ra_pan, k0 == 0, k1 == M, false,
				&X_bytes);
		}
		_byteAheadRows(&X_bytes, nullptr, true);
		if (Xp->Cp_progress)
			Xp->Cp_progress->add(1);
		if (M == 0)
			break;
	}
	// The unit's cells divided by their counts and mirrored, column by
	// column: the mirrored cells of a column are next to each other
	double** Ra_res = Xp->Ra_res;
	for (uint32_t c = X.c0; c < c1; c++)
		for (uint32_t r = c > N_rowLo ? c : N_rowLo; r < N_end; r++) {
			uint32_t N_cnt = _pairCount(Xp, r, c);
			double R_val = Ra_res[r][c] / (double)N_cnt;
			Ra_res[r][c] = R_val;
			Ra_res[c][r] = R_val;
			if (Xp->Na_count)
				Xp->Na_count[r][c] = N_cnt;
		}
	if (!Xp->B_diagLater)
		_unitDiagonal(Xp, X);
}

// Units taken one at a time until none is left.
void _genoRun(xSymGenoJob* Xp, const char* S_func)
{
	const size_t N_unit = Xp->Xa_unit.size();
	if (Xp->N_next.load() >= N_unit)
		return;
	xSymGenoScratch S(Xp->N_row, S_func);
	for (size_t u; (u = Xp->N_next.fetch_add(1)) < N_unit;)
		_genoPair(Xp, Xp->Xa_unit[u], S);
}

} // namespace

void symGenoStart(xSymGenoJob& X_job, bool B_byColumn)
{
	X_job.Xa_unit.clear();
	if (B_byColumn) {
		// The spans of the last eighth of the work or so (from 65% of the
		// columns on) are one column block wide, in row blocks of half the
		// height
		const uint32_t N_fine = (uint32_t)((uint64_t)X_job.N_row * 65 / 100);
		for (uint32_t c0 = 0; c0 < X_job.N_row;) {
			const bool B_fine = c0 >= N_fine;
			const uint32_t N_rows = B_fine ? N_genoRows / 2 : N_genoRows;
			for (uint32_t r0 = c0 / N_rows * N_rows; r0 < X_job.N_row; r0 += N_rows) {
				uint32_t N_rb = X_job.N_row - r0 < N_rows ? X_job.N_row - r0 : N_rows;
				xSymUnit X = { r0, N_rb, c0, 0 };
				X.N_cols = B_fine ? N_blkCol : 0;
				X_job.Xa_unit.push_back(X);
			}
			c0 += B_fine ? N_blkCol : N_genoSpan;
		}
		X_job.N_next = 0;
		return;
	}
	// Whole units first, the smaller ones on the diagonal last: the threads
	// end together
	std::vector<xSymUnit> Xa_diag;
	for (uint32_t r0 = 0; r0 < X_job.N_row; r0 += N_genoRows) {
		uint32_t N_rb = X_job.N_row - r0 < N_genoRows ? X_job.N_row - r0 : N_genoRows;
		for (uint32_t c0 = 0; c0 < r0 + N_rb; c0 += N_genoSpan) {
			xSymUnit X = { r0, N_rb, c0, 0 };
			if (c0 + N_genoSpan <= r0 + 1)
				X_job.Xa_unit.push_back(X);
			else
				Xa_diag.push_back(X);
		}
	}
	X_job.Xa_unit.insert(X_job.Xa_unit.end(), Xa_diag.begin(), Xa_diag.end());
	X_job.N_next = 0;
}

uint64_t symGenoChunks(const xSymGenoJob& X_job)
{
	const uint64_t N_per = X_job.N_vrt ? (X_job.N_vrt + N_genoChunk - 1) / N_genoChunk : 1;
	return (uint64_t)X_job.Xa_unit.size() * N_per;
}

xSymGenoScratch* symGenoScratch(uint32_t N_row)
{
	return new xSymGenoScratch(N_row, "symGenoScratch");
}

void symGenoScratchFree(xSymGenoScratch* Xp)
{
	delete Xp;
}

void symGenoPair(const xSymGenoJob& X_job, size_t N_unit, xSymGenoScratch* Xp_scratch)
{
	_genoPair(&X_job, X_job.Xa_unit[N_unit], *Xp_scratch);
}

void symGenoDiagonal(const xSymGenoJob& X_job, size_t N_unit)
{
	_unitDiagonal(&X_job, X_job.Xa_unit[N_unit]);
}

int thr_symGeno(int, void* Vp_shared, void*, void*)
{
	_genoRun(static_cast<xSymGenoJob*>((xCorrJob*)Vp_shared), "thr_symGeno");
	return 0;
}

void symGeno(xSymGenoJob& X_job)
{
	symGenoStart(X_job);
	_genoRun(&X_job, "symGeno");
}

// Variants that enter the estimate of the pair (r, c).
static uint32_t _pairCount(const xCorrJob* Xp_job, uint32_t r, uint32_t c)
{
	const uint64_t* Na_r = Xp_job->Na_missMask ? Xp_job->Na_missMask[r] : nullptr;
	const uint64_t* Na_c = Xp_job->Na_missMask ? Xp_job->Na_missMask[c] : nullptr;
	if (Na_r && Na_c)
		return (uint32_t)bitCountAnd(Na_r, Na_c, Xp_job->N_maskWords);
	if (Na_r)
		return Xp_job->Na_maskCount[r];
	if (Na_c)
		return Xp_job->Na_maskCount[c];
	return Xp_job->N_vrt - Xp_job->N_excl;
}

int thr_count(int N_idxThread, void* Vp_shared, void* Vp_slot, void*)
{
	static const char* const S_func = "thr_count";
	uint32_t T = _strideOf(S_func, N_idxThread);
	xCorrJob* Xp_job = (xCorrJob*)Vp_shared;
	xCorrRange* Xp_slot = (xCorrRange*)Vp_slot;
	__verbose(1, S_func, "Thread [%d] computes from [%d] to [%d] with interval [%d]\n",
		N_idxThread, (int)Xp_slot->N_first, (int)Xp_slot->N_last, (int)T);
	double** Ra_res = Xp_job->Ra_res;
	for (uint64_t R = Xp_slot->N_first; R <= Xp_slot->N_last; R += T) {
		uint32_t r = (uint32_t)R;
		if (r % 10 == 0)
			__notice(0, S_func, "[%d/%d] samples processed...\r", (int)r, (int)Xp_job->N_row);
		uint32_t* Na_cnt = Xp_job->Na_count[r];
		for (uint32_t c = 0; c <= r; c++) {
			uint32_t N_cnt = _pairCount(Xp_job, r, c);
			double R_val = Ra_res[r][c] / (double)N_cnt;
			Ra_res[r][c] = R_val;
			Ra_res[c][r] = R_val;
			Na_cnt[c] = N_cnt;
		}
	}
	return 0;
}

void xCountBlockJob::_rows(uint32_t r0, uint32_t r1)
{
	// Column by column, the group's rows together: the mirrored cells of a
	// column are next to each other in the upper triangle.
	for (uint32_t c = 0; c < r1; c++)
		for (uint32_t r = c > r0 ? c : r0; r < r1; r++) {
			uint32_t N_cnt = _pairCount(this, r, c);
			double R_val = Ra_res[r][c] / (double)N_cnt;
			Ra_res[r][c] = R_val;
			Ra_res[c][r] = R_val;
			Na_count[r][c] = N_cnt;
		}
}

int thr_countBlocks(int, void* Vp_shared, void*, void*)
{
	xCountBlockJob* Xp = static_cast<xCountBlockJob*>((xCorrJob*)Vp_shared);
	const uint32_t N_groups = (Xp->N_row + N_countGroup - 1) / N_countGroup;
	for (uint32_t g; (g = Xp->N_next.fetch_add(1)) < N_groups;) {
		uint32_t r0 = g * N_countGroup;
		Xp->_rows(r0, Xp->N_row - r0 < N_countGroup ? Xp->N_row : r0 + N_countGroup);
	}
	return 0;
}

// Partition selection: the median of three ends up at a[l] as the pivot,
// the smallest of them at a[l + 1] and the largest at a[r], which stop the
// two scans.
template <typename T>
static T _quickselect(T* a, size_t n, size_t k)
{
	if (n < 2)
		return a[k];
	size_t l = 0, r = n - 1;
	while (l < r) {
		if (r == l + 1) {
			if (a[r] < a[l])
				std::swap(a[l], a[r]);
			break;
		}
		size_t m = (l + r) / 2;
		if (a[m] > a[r])
			std::swap(a[m], a[r]);
		if (a[l] > a[r])
			std::swap(a[l], a[r]);
		if (a[m] > a[l])
			std::swap(a[m], a[l]);
		std::swap(a[m], a[l + 1]);
		T pivot = a[l];
		size_t i = l + 1, j = r;
		for (;;) {
			do
				i++;
			while (a[i] < pivot);
			do
				j--;
			while (a[j] > pivot);
			if (j < i)
				break;
			std::swap(a[i], a[j]);
		}
		a[l] = a[j];
		a[j] = pivot;
		if (j >= k)
			r = j - 1;
		if (j <= k)
			l = i;
	}
	return a[k];
}

float quickselect(float* Ra_val, size_t N_val, size_t N_rank)
{
	return _quickselect(Ra_val, N_val, N_rank);
}

double quickselect(double* Ra_val, size_t N_val, size_t N_rank)
{
	return _quickselect(Ra_val, N_val, N_rank);
}

float quickmedian(float* Ra_val, size_t N_val)
{
	return _quickselect(Ra_val, N_val, (N_val - 1) / 2);
}

double quickmedian(double* Ra_val, size_t N_val)
{
	return _quickselect(Ra_val, N_val, (N_val - 1) / 2);
}

} // namespace TORVEL
