// Sample-pair work distribution, symmetric products and selection for the
// relationship matrix.
#include "analyses/corr_dist.h"

#include <atomic>
#include <emmintrin.h>
#include <utility>

#include "global/common.h"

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

// Dot product of two float rows: four single-precision lanes over the whole
// blocks of four, the lanes added in double in lane order, then the products
// of the remaining values added in double.
static inline double _symDot(const float* Ra_x, const float* Ra_y, uint32_t N_col)
{
	uint32_t N_blk = N_col & ~3u;
	__m128 R_acc = _mm_setzero_ps();
	for (uint32_t v = 0; v < N_blk; v += 4)
		R_acc = _mm_add_ps(R_acc, _mm_mul_ps(_mm_loadu_ps(Ra_x + v), _mm_loadu_ps(Ra_y + v)));
	float Ra_lane[4];
	_mm_storeu_ps(Ra_lane, R_acc);
	double R_sum = (double)Ra_lane[0];
	R_sum += (double)Ra_lane[1];
	R_sum += (double)Ra_lane[2];
	R_sum += (double)Ra_lane[3];
	for (uint32_t v = N_blk; v < N_col; v++) {
		float R_prod = Ra_x[v] * Ra_y[v];
		R_sum += (double)R_prod;
	}
	return R_sum;
}

// Every cell of row r up to the diagonal is set, whatever the result rows
// held before.
static inline void _symRow(float** Ra_rows, uint32_t N_col, double** Ra_res, uint32_t r)
{
	const float* Ra_r = Ra_rows[r];
	double* Ra_out = Ra_res[r];
	for (uint32_t c = 0; c <= r; c++)
		Ra_out[c] = _symDot(Ra_r, Ra_rows[c], N_col);
}

int thr_sym_sseMpMt(int N_idxThread, void* Vp_shared, void* Vp_slot, void*)
{
	static const char* const S_func = "thr_sym_sseMpMt";
	uint32_t T = _strideOf(S_func, N_idxThread);
	xCorrJob* Xp_job = (xCorrJob*)Vp_shared;
	xCorrRange* Xp_slot = (xCorrRange*)Vp_slot;
	__verbose(1, S_func, "Thread [%d] computes from [%d] to [%d] with interval [%d]\n",
		N_idxThread, (int)Xp_slot->N_first, (int)Xp_slot->N_last, (int)T);
	for (uint64_t r = Xp_slot->N_first; r <= Xp_slot->N_last; r += T) {
		if (r % 50 == 0)
			__notice(0, S_func, "[%d/%d] samples processed...\r", (int)r, (int)Xp_job->N_row);
		_symRow(Xp_job->Ra_std, Xp_job->N_vrt, Xp_job->Ra_res, (uint32_t)r);
	}
	return 0;
}

void sym_sseMpMt(float** Ra_rows, uint32_t N_row, uint32_t N_col, double** Ra_res)
{
	for (uint32_t r = 0; r < N_row; r++) {
		if (r % 10 == 0)
			__notice(0, "sym_sseMpMt", "[%d/%d] samples processed...\r", (int)r, (int)N_row);
		_symRow(Ra_rows, N_col, Ra_res, r);
	}
}

// Variants that enter the estimate of the pair (r, c).
static uint32_t _pairCount(const xCorrJob* Xp_job, uint32_t r, uint32_t c)
{
	const uint64_t* Na_r = Xp_job->Na_missMask ? Xp_job->Na_missMask[r] : nullptr;
	const uint64_t* Na_c = Xp_job->Na_missMask ? Xp_job->Na_missMask[c] : nullptr;
	if (Na_r && Na_c) {
		uint64_t N_bits = 0;
		for (uint32_t w = 0; w < Xp_job->N_maskWords; w++)
			N_bits += (uint64_t)__builtin_popcountll(Na_r[w] & Na_c[w]);
		return (uint32_t)N_bits;
	}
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
