/*
 * Builds new matrices from existing row-pointer arrays: sub-blocks, index gathers, removal of a
 * row and column range, mask splits, random resampling and a group-by-group transform. It also
 * fills matrices, searches for the minimum and maximum, and computes column means and standard
 * deviations. Dense results come from _sseMatrix and lower-triangle results (row i holding i + 1
 * values) from _sseSymMat. Each returned matrix is newly made, and the caller releases it. In
 * several arguments all ones marks the default count, and out-of-range indices and bad counts
 * halt.
 */
#include "utils/linalg/matrix_util.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "utils/linalg/matrix_kernels.h"
#include "core/memmgr.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

static const char* const S_matrixSrc = "utils/linalg/matrix_util";

// Count of a result dimension, which must fit the 32-bit counts of a matrix.
static unsigned _dimension(const char* S_func, size_t N_count)
{
	// A count beyond UINT_MAX halts instead of wrapping when it is cast.
	if (N_count > (size_t)UINT_MAX)
		__halt_format(S_func, FAIL_MEMALLOC, INT_MAX, S_matrixSrc, __LINE__);
	return (unsigned)N_count;
}

/*
 * Fill and search
 */

void sseMset0(double** M, unsigned rows, unsigned cols)
{
	for (size_t i = 0; i < rows; i++)
		sseVset0(M[i], cols);
}

void sseSinit(double** S, unsigned n, double x)
{
	for (size_t i = 0; i < n; i++)
		sseVinit(S[i], (unsigned)(i + 1), x);
}

// The first element that beats every earlier one under "better" (strictly).
template <class Better>
static double _extreme(const char* S_func, const double* const* M, unsigned rows, unsigned cols,
	unsigned* r, unsigned* c, Better better)
{
	// An empty matrix has no element to return, so the search halts.
	if (rows == 0 || cols == 0)
		__halt(S_func, "SYSERR : Matrix of [%u * %u] has no element to search", rows, cols);
	if (r) *r = 0;
	if (c) *c = 0;
	double R_best = M[0][0];
	for (size_t i = 0; i < rows; i++) {
		const double* Rp_row = M[i];
		for (size_t j = 0; j < cols; j++)
			if (better(Rp_row[j], R_best)) {
				R_best = Rp_row[j];
				if (r) *r = (unsigned)i;
				if (c) *c = (unsigned)j;
			}
	}
	return R_best;
}

double sseMmin(const double* const* M, unsigned rows, unsigned cols, unsigned* r, unsigned* c)
{
	return _extreme("sseMmin", M, rows, cols, r, c, [](double a, double b) { return a < b; });
}

double sseMmax(const double* const* M, unsigned rows, unsigned cols, unsigned* r, unsigned* c)
{
	return _extreme("sseMmax", M, rows, cols, r, c, [](double a, double b) { return a > b; });
}

double** sseSrand(unsigned n)
{
	double** Ra_ret = _sseSymMat(n);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j <= i; j++)
			Ra_ret[i][j] = (double)(rand() % 100000) / 1000.0;
	return Ra_ret;
}

/*
 * Sub-matrices
 */

double** sseMsubset(const double* const* M, unsigned rowStart, unsigned rowCount, unsigned colStart,
	unsigned colCount)
{
	double** Ra_ret = _sseMatrix(rowCount, colCount);
	for (size_t i = 0; i < rowCount; i++)
		if (colCount)
			memcpy(Ra_ret[i], M[rowStart + i] + colStart, (size_t)colCount * sizeof(double));
	return Ra_ret;
}

// k x k gather M(idx[i], idx[j]) from a full square.
template <class Index>
static double** _gatherSquare(const double* const* M, const Index* idx, unsigned k)
{
	double** Ra_ret = _sseMatrix(k, k);
	for (size_t i = 0; i < k; i++) {
		// The indices pick both rows and columns, and may repeat.
		const double* Rp_src = M[idx[i]];
		double* Rp_dst = Ra_ret[i];
		for (size_t j = 0; j < k; j++)
			Rp_dst[j] = Rp_src[idx[j]];
	}
	return Ra_ret;
}

double** sseMsubset(const double* const* M, unsigned /*n*/, const std::vector<int>& idx)
{
	unsigned k = _dimension("sseMsubset", idx.size());
	return _gatherSquare(M, idx.data(), k);
}

double** sseMsubset(const double* const* M, unsigned n, const unsigned* idx, unsigned k)
{
	// A k of all ones takes n indices.
	if (k == (unsigned)-1) k = n;
	return _gatherSquare(M, idx, k);
}

double** sseSsubset(const double* const* S, unsigned start, unsigned k)
{
	double** Ra_ret = _sseSymMat(k);
	for (size_t i = 0; i < k; i++)
		memcpy(Ra_ret[i], S[start + i] + start, (i + 1) * sizeof(double));
	return Ra_ret;
}

double** sseSsubset(const double* const* M, unsigned n, const std::vector<int>& idx, xMatStorage storage)
{
	unsigned k = _dimension("sseSsubset", idx.size());
	// Every index is checked before anything is allocated.
	for (size_t i = 0; i < k; i++)
		if (idx[i] < 0 || (unsigned)idx[i] >= n)
			__halt("sseSsubset", "SYSERR : Subset index [%d] is outside the matrix of dimension [%u]",
				idx[i], n);
	// The output is full k x k even from lower storage: only pairs with j <= i are read, and the
	// upper half mirrors them.
	double** Ra_ret = _sseMatrix(k, k);
	for (size_t i = 0; i < k; i++) {
		size_t a = (size_t)idx[i];
		for (size_t j = 0; j <= i; j++) {
			// With idx {3, 1}, entry (1, 0) needs M(1, 3), which lower storage holds at M[3][1].
			size_t b = (size_t)idx[j];
			// Lower-triangle storage holds (a, b) only for b <= a.
			if (storage == MATSTORE_LOWER && b > a)
				Ra_ret[i][j] = M[b][a];
			else
				Ra_ret[i][j] = M[a][b];
		}
		// The upper part mirrors the lower one.
		for (size_t j = 0; j < i; j++)
			Ra_ret[j][i] = Ra_ret[i][j];
	}
	return Ra_ret;
}

double** sseSubremMatrix(const double* const* M, unsigned n, unsigned from, unsigned to)
{
	// A to of all ones removes only the single index from.
	unsigned N_last = to == (unsigned)-1 ? from : to;
	if (from >= n || N_last < from || N_last >= n)
		__halt("sseSubremMatrix", "SYSERR : Removal range [%u~%u] is outside the matrix of dimension [%u]", from,
			N_last, n);
	// With n 5, from 1 and to 2: m is 3 and N_after is 2, and kept rows 0, 3 and 4 each copy
	// column 0, then columns 3 and 4.
	size_t N_removed = (size_t)N_last - from + 1;
	unsigned m = (unsigned)(n - N_removed);
	size_t N_after = (size_t)n - N_last - 1;
	double** Ra_ret = _sseMatrix(m, m);
	for (size_t i = 0, r = 0; i < n; i++) {
		if (i >= from && i <= N_last) continue;
		if (from) memcpy(Ra_ret[r], M[i], (size_t)from * sizeof(double));
		if (N_after) memcpy(Ra_ret[r] + from, M[i] + N_last + 1, N_after * sizeof(double));
		r++;
	}
	return Ra_ret;
}

// The one pass shared by the split functions; a null output is not made.
static void _split(const char* S_func, const double* const* S, unsigned n, const char* mask, unsigned k,
	double*** S11, double*** S12, double*** S21, double*** S22)
{
	// The mask must select exactly k indices.
	size_t N_sel = 0;
	for (size_t i = 0; i < n; i++)
		if (mask[i]) N_sel++;
	if (N_sel != k)
		__halt(S_func, "SYSERR : Mask selects [%u] indices but [%u] were expected", _dimension(S_func, N_sel), k);
	// Rows are read across all n columns, so S must hold full rows. The diagonal blocks keep only
	// c <= i; since the order is preserved, that is their lower triangle. S12 is k x m and S21 is
	// m x k.
	unsigned m = n - k;
	double** Ra_11 = S11 ? _sseSymMat(k) : nullptr;
	double** Ra_12 = S12 ? _sseMatrix(k, m) : nullptr;
	double** Ra_21 = S21 ? _sseMatrix(m, k) : nullptr;
	double** Ra_22 = S22 ? _sseSymMat(m) : nullptr;
	for (size_t i = 0, a = 0, b = 0; i < n; i++) {
		const double* Rp_row = S[i];
		if (mask[i]) {
			for (size_t c = 0, p = 0, q = 0; c < n; c++) {
				if (mask[c]) {
					if (Ra_11 && c <= i) Ra_11[a][p] = Rp_row[c];
					p++;
				} else {
					if (Ra_12) Ra_12[a][q] = Rp_row[c];
					q++;
				}
			}
			a++;
		} else {
			for (size_t c = 0, p = 0, q = 0; c < n; c++) {
				if (mask[c]) {
					if (Ra_21) Ra_21[b][p] = Rp_row[c];
					p++;
				} else {
					if (Ra_22 && c <= i) Ra_22[b][q] = Rp_row[c];
					q++;
				}
			}
			b++;
		}
	}
	// Outputs are stored only after the whole pass.
	if (S11) *S11 = Ra_11;
	if (S12) *S12 = Ra_12;
	if (S21) *S21 = Ra_21;
	if (S22) *S22 = Ra_22;
}

double** sseSplitMatrix(const double* const* S, unsigned n, const char* mask, unsigned k, double*** S12,
	double*** S22)
{
	double** Ra_11 = nullptr;
	// Returns the block of selected indices; S12 and S22 are optional.
	_split("sseSplitMatrix", S, n, mask, k, &Ra_11, S12, nullptr, S22);
	return Ra_11;
}

double** sseSplitMatrixV2(const double* const* S, unsigned n, const char* mask, unsigned k, double*** S12)
{
	double** Ra_22 = nullptr;
	// Returns the block of unselected indices, with the selected-by-unselected block optional.
	_split("sseSplitMatrixV2", S, n, mask, k, nullptr, S12, nullptr, &Ra_22);
	return Ra_22;
}

double** sseSplitMatrix2(const double* const* S, unsigned n, const char* mask, unsigned k, double*** S21,
	double*** S11)
{
	double** Ra_22 = nullptr;
	// Returns the block of unselected indices; S21 and S11 are optional.
	_split("sseSplitMatrix2", S, n, mask, k, S11, nullptr, S21, &Ra_22);
	return Ra_22;
}

double** sseShuffleMatrix(const double* const* M, unsigned count, unsigned n, char noReplace)
{
	// Without replacement n may not exceed count; with replacement count must be nonzero whenever
	// anything is drawn.
	if (noReplace ? n > count : (n && count == 0))
		__halt("sseShuffleMatrix", "SYSERR : Cannot draw [%u] indices from [%u] candidates", n, count);
	unsigned* Na_pick = (unsigned*)_sseAlloc(n, sizeof(unsigned), "sseShuffleMatrix", S_matrixSrc, __LINE__);
	if (noReplace) {
		unsigned* Na_cand = (unsigned*)_sseAlloc(count, sizeof(unsigned), "sseShuffleMatrix", S_matrixSrc,
			__LINE__);
		for (size_t i = 0; i < count; i++)
			Na_cand[i] = (unsigned)i;
		for (size_t i = 0; i < n; i++) {
			// Each draw picks uniformly among the candidates left, then closes the gap so no index
			// repeats: with count 4 and n 2, picking 2 leaves {0, 1, 3} for the second draw.
			size_t N_live = count - i;
			size_t x = (size_t)rand() % N_live;
			Na_pick[i] = Na_cand[x];
			memmove(Na_cand + x, Na_cand + x + 1, (N_live - x - 1) * sizeof(unsigned));
		}
		free(Na_cand);
	} else {
		for (size_t i = 0; i < n; i++)
			Na_pick[i] = (unsigned)((unsigned)rand() % count);
	}
	// The drawn indices select both rows and columns.
	double** Ra_ret = _gatherSquare(M, Na_pick, n);
	free(Na_pick);
	return Ra_ret;
}

double** sseSwalk(const double* const* S, unsigned n, const short* group, double** (*fn)(double**, unsigned))
{
	// The labels are copied because members are marked -1 as they are taken, so an input label of
	// -1 is never processed as a group.
	short* Na_label = (short*)_sseAlloc(n, sizeof(short), "sseSwalk", S_matrixSrc, __LINE__);
	if (n) memcpy(Na_label, group, (size_t)n * sizeof(short));
	double** Ra_ret = _sseEmptySymMat(n);
	std::vector<int> Na_member;
	for (size_t N_first = 0;; ) {
		while (N_first < n && Na_label[N_first] == -1) N_first++;
		if (N_first == n) break;
		short N_grp = Na_label[N_first];
		Na_member.clear();
		for (size_t j = N_first; j < n; j++)
			if (Na_label[j] == N_grp) {
				Na_label[j] = -1;
				Na_member.push_back((int)j);
			}
		unsigned k = (unsigned)Na_member.size();
		double** Ra_sub = _sseSymMat(k);
		for (size_t a = 0; a < k; a++)
			for (size_t b = 0; b <= a; b++)
				Ra_sub[a][b] = S[Na_member[a]][Na_member[b]];
		double** Ra_res = fn(Ra_sub, k);
		for (size_t a = 0; a < k; a++)
			for (size_t b = 0; b <= a; b++)
				Ra_ret[Na_member[a]][Na_member[b]] = Ra_res[a][b];
		// fn may return its own input, which is then released only once.
		if (Ra_res != Ra_sub) deallocMatrix(Ra_res, k, (void*)1);
		deallocMatrix(Ra_sub, k, (void*)1);
	}
	free(Na_label);
	return Ra_ret;
}

/*
 * Summary
 */

void sseMsdmeanC(const double* const* M, unsigned rows, unsigned cols, double** mean, double** sd)
{
	double* Ra_mean = sseMsumC(M, rows, cols);
	// Means come first, then the squared deviations around them.
	double R_inv = 1.0 / (double)rows;
	for (size_t j = 0; j < cols; j++)
		Ra_mean[j] *= R_inv;
	double* Ra_sd = _sseEmptyVec(cols);
	if (rows) {
		for (size_t i = 0; i < rows; i++) {
			const double* Rp_row = M[i];
			for (size_t j = 0; j < cols; j++) {
				double R_d = Rp_row[j] - Ra_mean[j];
				Ra_sd[j] += R_d * R_d;
			}
		}
		// The sample standard deviation divides by rows - 1.
		double R_div = 1.0 / ((double)rows - 1.0);
		for (size_t j = 0; j < cols; j++)
			Ra_sd[j] = std::sqrt(Ra_sd[j] * R_div);
	}
	// A null output pointer frees that result.
	if (mean) *mean = Ra_mean;
	else free(Ra_mean);
	if (sd) *sd = Ra_sd;
	else free(Ra_sd);
}

} // namespace TORVEL
