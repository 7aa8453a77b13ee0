// The dense matrix: row and column statistics, element-wise transforms,
// reshaping, and the dense kernels defined with the class (matrix-vector
// products, row/column covariance and correlation, square subsets).
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrix_kernels.h"
#include "core/memmgr.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

// Source tag passed to __halt_format together with __LINE__ when a size check or an allocation
// fails.
static const char* const S_stdStatSrc = "utils/linalg/matrices/std_stat";

// A result count computed in 64 bits that must fit the 32-bit counts.
static unsigned _count32(size_t N_cnt, const char* S_func)
{
	// Halts instead of letting the count wrap. For example, rRepeat of a 70000-row matrix with n =
	// 70000 asks for 4.9e9 rows, which is above UINT_MAX (4294967295).
	if (N_cnt > (size_t)UINT_MAX)
		__halt_format(S_func, FAIL_MEMALLOC, INT_MAX, S_stdStatSrc, __LINE__);
	return (unsigned)N_cnt;
}

// The matrix results here are built from freshly allocated rows, which are handed over with
// MATDEALLOC_OWN.
static inline cStdMatrix _own(unsigned rows, unsigned cols, double** Ra_rows)
{
	return cStdMatrix(rows, cols, Ra_rows, MATDEALLOC_OWN);
}

/*
 * Sums, means and spreads
 */

cVector cStdMatrix::sumRV(const cVector& v) const
{
	// Only the first N_col entries of v are read, so a longer v is accepted and its tail is
	// ignored. Each result entry is the dot product of one row with v.
	if (v.size() < N_col) raise(MATERR_DIM);
	return cVector(sseMpV(Ra_data, N_row, N_col, v.get()), N_row, 0);
}

cVector cStdMatrix::asumC(double* total, double scale) const
{
	double* Ra_ret = sseMasumC(Ra_data, N_row, N_col, total);
	// This test is false only for NaN, so a NaN scale leaves the column sums and total unscaled.
	if (scale == scale) {
		sseVpC(Ra_ret, scale, Ra_ret, N_col);
		if (total) *total *= scale;
	}
	return cVector(Ra_ret, N_col, 0);
}

cVector cStdMatrix::meanR() const
{
	return cVector(sseMmeanR(Ra_data, N_row, N_col), N_row, 0);
}

cVector cStdMatrix::meanC() const
{
	return cVector(sseMmeanC(Ra_data, N_row, N_col), N_col, 0);
}

cVector cStdMatrix::rSS() const
{
	return cVector(sseMssR(Ra_data, N_row, N_col), N_row, 0);
}

cVector cStdMatrix::diag2() const
{
	double* Ra_ret = _sseVector(N_row);
	// Entry i is row i dotted with itself, which is the diagonal of M M'.
	for (size_t i = 0; i < N_row; i++)
		Ra_ret[i] = sseVV(Ra_data[i], N_col, Ra_data[i]);
	return cVector(Ra_ret, N_row, 0);
}

double cStdMatrix::ssum() const
{
	// An empty matrix returns 0 without calling the kernel.
	if (N_row == 0 || N_col == 0) return 0.0;
	return sseMsqsum(Ra_data, N_col, N_row);
}

double cStdMatrix::tr2() const
{
	double N_ret = 0.0;
	// Adding every row's self dot product gives the sum of all squared elements, which is the
	// trace of M M'.
	for (size_t i = 0; i < N_row; i++)
		N_ret += sseVV(Ra_data[i], N_col, Ra_data[i]);
	return N_ret;
}

// complete is passed as 0, so a column where either row holds KALDEN_NA_REAL is left out of that
// pair's sums.
cSymMatrix cStdMatrix::covR() const
{
	// The full square is adopted as lower-triangle rows (row i holds rows
	// values, the first i + 1 of which are read).
	return cSymMatrix(sseMcovRow(Ra_data, N_row, N_col, 0, 0), N_row, 0);
}

/*
 * Transforms
 */

cStdMatrix& cStdMatrix::normalize(double x)
{
	for (size_t i = 0; i < N_row; i++) {
		double* a = Ra_data[i];
		// Works in place, row by row. The spread uses the sample divisor N_col - 1, and the
		// rescale factor is x over that row's standard deviation.
		double N_mean = sseVsum(a, N_col) / (double)N_col;
		double N_sd = std::sqrt(sseVsCsum(a, N_mean, N_col, 1) / (double)(N_col - 1.0));
		sseVsC(a, N_mean, a, N_col, x / N_sd);
	}
	return *this;
}

cStdMatrix& cStdMatrix::trcLess(double x, unsigned start)
{
	// Only columns from start onward are touched, so a start of N_col or more changes nothing.
	for (size_t i = 0; i < N_row; i++)
		for (size_t j = start; j < N_col; j++)
			if (Ra_data[i][j] < x) Ra_data[i][j] = 0.0;
	return *this;
}

cStdMatrix cStdMatrix::log1exp() const
{
	double** Ra_ret = _sseMatrix(N_row, N_col);
	for (size_t i = 0; i < N_row; i++)
		for (size_t j = 0; j < N_col; j++)
			Ra_ret[i][j] = std::log(1.0 + std::exp(Ra_data[i][j]));
	return _own(N_row, N_col, Ra_ret);
}

cStdMatrix cStdMatrix::isqrt() const
{
	return _own(N_row, N_col, sseMsqrt(Ra_data, N_row, N_col));
}

cStdMatrix cStdMatrix::rDiv(const cVector& v) const
{
	if (N_row != v.size()) raise(MATERR_DIM);
	double** Ra_ret = _sseMatrix(N_row, N_col);
	for (size_t i = 0; i < N_row; i++)
		sseVpC(Ra_data[i], 1.0 / v.get()[i], Ra_ret[i], N_col);
	return _own(N_row, N_col, Ra_ret);
}

cStdMatrix cStdMatrix::subR(const cVector& v) const
{
	if (N_row != v.size()) raise(MATERR_DIM);
	double** Ra_ret = _sseMatrix(N_row, N_col);
	for (size_t i = 0; i < N_row; i++)
		sseVsC(Ra_data[i], v.get()[i], Ra_ret[i], N_col);
	return _own(N_row, N_col, Ra_ret);
}

cStdMatrix cStdMatrix::prodC(const cVector& v) const
{
	if (N_row != v.size()) raise(MATERR_DIM);
	double** Ra_ret = _sseMatrix(N_row, N_col);
	// Row i is scaled by v[i], so v is indexed by row even though the name ends in C.
	for (size_t i = 0; i < N_row; i++)
		sseVpC(Ra_data[i], v.get()[i], Ra_ret[i], N_col);
	return _own(N_row, N_col, Ra_ret);
}

cStdMatrix cStdMatrix::prodR(const cVector& v) const
{
	if (N_col != v.size()) raise(MATERR_DIM);
	double** Ra_ret = _sseMatrix(N_row, N_col);
	// Element-wise product of each row with v, so column j is scaled by v[j].
	for (size_t i = 0; i < N_row; i++)
		sseVpV(Ra_data[i], v.get(), Ra_ret[i], N_col);
	return _own(N_row, N_col, Ra_ret);
}

cStdMatrix cStdMatrix::acDiv(const cVector& v) const
{
	if (N_col != v.size()) raise(MATERR_DIM);
	double** Ra_ret = _sseMatrix(N_row, N_col);
	for (size_t i = 0; i < N_row; i++)
		sseAVdV(Ra_data[i], v.get(), Ra_ret[i], N_col);
	return _own(N_row, N_col, Ra_ret);
}

/*
 * Reshaping
 */

cVector cStdMatrix::vec() const
{
	unsigned N_sz = _count32(count(), "vec");
	double* Ra_ret = _sseVector(N_sz);
	for (size_t i = 0; i < N_row; i++)
		for (size_t j = 0; j < N_col; j++)
			Ra_ret[i + j * N_row] = Ra_data[i][j];
	return cVector(Ra_ret, N_sz, 0);
}

cVector cStdMatrix::vectorize() const
{
	return vec();
}

cVector cStdMatrix::vectorizeR() const
{
	unsigned N_sz = _count32(count(), "vectorizeR");
	double* Ra_ret = _sseVector(N_sz);
	for (size_t i = 0; i < N_row; i++)
		if (N_col) memcpy(Ra_ret + i * N_col, Ra_data[i], (size_t)N_col * sizeof(double));
	return cVector(Ra_ret, N_sz, 0);
}

cStdMatrix cStdMatrix::rmerge(const cStdMatrix& B) const
{
	if (N_row != B.N_row) raise(MATERR_DIM);
	unsigned N_c = _count32((size_t)N_col + B.N_col, "rmerge");
	double** Ra_ret = _sseMatrix(N_row, N_c);
	for (size_t i = 0; i < N_row; i++) {
		if (N_col) memcpy(Ra_ret[i], Ra_data[i], (size_t)N_col * sizeof(double));
		// The columns of B follow this matrix's own columns in each row.
		if (B.N_col) memcpy(Ra_ret[i] + N_col, B.Ra_data[i], (size_t)B.N_col * sizeof(double));
	}
	return _own(N_row, N_c, Ra_ret);
}

cStdMatrix cStdMatrix::bmerge(const cStdMatrix& B) const
{
	if (N_col != B.N_col) raise(MATERR_DIM);
	unsigned N_r = _count32((size_t)N_row + B.N_row, "bmerge");
	double** Ra_ret = _sseMatrix(N_r, N_col);
	for (size_t i = 0; i < N_r; i++) {
		// Rows of this matrix come first, then B's rows, with B's index shifted down by N_row.
		const double* Ra_src = i < N_row ? Ra_data[i] : B.Ra_data[i - N_row];
		if (N_col) memcpy(Ra_ret[i], Ra_src, (size_t)N_col * sizeof(double));
	}
	return _own(N_r, N_col, Ra_ret);
}

cStdMatrix cStdMatrix::rRepeat(unsigned n) const
{
	unsigned N_r = _count32((size_t)N_row * n, "rRepeat");
	double** Ra_ret = _sseMatrix(N_r, N_col);
	// Row i copies row i % N_row, so 2 rows with n = 3 give rows 0,1,0,1,0,1. With no rows N_r is
	// 0 and the modulo never runs.
	for (size_t i = 0; i < N_r; i++)
		if (N_col) memcpy(Ra_ret[i], Ra_data[i % N_row], (size_t)N_col * sizeof(double));
	return _own(N_r, N_col, Ra_ret);
}

cStdMatrix cStdMatrix::ssRow(const std::vector<int>& idx) const
{
	// Every index is checked before anything is allocated. Duplicates and any order are allowed
	// and are copied as listed.
	for (size_t k = 0; k < idx.size(); k++)
		if (idx[k] < 0 || (unsigned)idx[k] >= N_row)
			__halt("ssRow", "Index out of bounds from [%d]th element [%d >= %d]", (int)k, idx[k], (int)N_row);
	unsigned N_r = _count32(idx.size(), "ssRow");
	double** Ra_ret = _sseMatrix(N_r, N_col);
	for (size_t k = 0; k < N_r; k++)
		if (N_col) memcpy(Ra_ret[k], Ra_data[idx[k]], (size_t)N_col * sizeof(double));
	return _own(N_r, N_col, Ra_ret);
}

cStdMatrix cStdMatrix::subsetCol(const std::vector<int>& idx) const
{
	for (int x : idx)
		if (x < 0 || (unsigned)x >= N_col) raise(MATERR_DIM);
	unsigned N_c = _count32(idx.size(), "subsetCol");
	double** Ra_ret = _sseMatrix(N_row, N_c);
	for (size_t i = 0; i < N_row; i++)
		for (size_t k = 0; k < N_c; k++)
			Ra_ret[i][k] = Ra_data[i][idx[k]];
	return _own(N_row, N_c, Ra_ret);
}

// Flags of n distinct indices below N_lim; an index outside or listed twice
// raises a dimension error.
static char* _markIndices(const unsigned* idx, unsigned n, unsigned N_lim)
{
	// Allocates at least one byte, so a limit of 0 still gets a buffer. calloc zeroes it, so every
	// flag starts unset.
	char* Ba_mark = (char*)calloc(N_lim ? N_lim : 1, 1);
	if (Ba_mark == nullptr)
		__halt_format("divide", FAIL_MEMALLOC, (int)(N_lim > INT_MAX ? INT_MAX : N_lim), S_stdStatSrc, __LINE__);
	for (size_t k = 0; k < n; k++) {
		if (idx[k] >= N_lim || Ba_mark[idx[k]]) {
			// The flags are freed before raising, because raise leaves this function.
			free(Ba_mark);
			cMatrix::raise(MATERR_DIM);
		}
		Ba_mark[idx[k]] = 1;
	}
	return Ba_mark;
}

cStdMatrix cStdMatrix::divide(const unsigned* idx, unsigned n, cStdMatrix* rest) const
{
	// Since the indices are distinct and below N_row, n never exceeds N_row, so N_row - n cannot
	// wrap below.
	char* Ba_mark = _markIndices(idx, n, N_row);
	double** Ra_sel = _sseMatrix(n, N_col);
	double** Ra_rest = rest ? _sseMatrix(N_row - n, N_col) : nullptr;
	size_t N_s = 0, N_o = 0;
	for (size_t i = 0; i < N_row; i++) {
		// Selected rows keep their original order rather than the order of idx. Unselected rows
		// are copied only when rest is given.
		double* Ra_dst = Ba_mark[i] ? Ra_sel[N_s++] : rest ? Ra_rest[N_o++] : nullptr;
		if (Ra_dst && N_col) memcpy(Ra_dst, Ra_data[i], (size_t)N_col * sizeof(double));
	}
	free(Ba_mark);
	unsigned N_rows = N_row, N_cols = N_col;
	// rest may be this matrix: it is re-initialised only after every read.
	cStdMatrix X_ret = _own(n, N_cols, Ra_sel);
	if (rest) rest->init(N_rows - n, N_cols, Ra_rest);
	return X_ret;
}

cStdMatrix cStdMatrix::divideCol(const unsigned* idx, unsigned n, cStdMatrix* rest) const
{
	char* Ba_mark = _markIndices(idx, n, N_col);
	double** Ra_sel = _sseMatrix(N_row, n);
	double** Ra_rest = rest ? _sseMatrix(N_row, N_col - n) : nullptr;
	for (size_t i = 0; i < N_row; i++) {
		// The counters restart for each row, so every row places its columns at the same
		// positions, in original column order.
		size_t N_s = 0, N_o = 0;
		for (size_t j = 0; j < N_col; j++) {
			if (Ba_mark[j]) Ra_sel[i][N_s++] = Ra_data[i][j];
			else if (rest) Ra_rest[i][N_o++] = Ra_data[i][j];
		}
	}
	free(Ba_mark);
	unsigned N_rows = N_row, N_cols = N_col;
	cStdMatrix X_ret = _own(N_rows, n, Ra_sel);
	if (rest) rest->init(N_rows, N_cols - n, Ra_rest);
	return X_ret;
}

/*
 * Dense kernels
 */

double* sseMpV(const double* const* M, unsigned R, unsigned K, const double* v, double scale)
{
	double* Ra_ret = _sseVector(R);
	for (size_t i = 0; i < R; i++) {
		double N_dot = sseVV(M[i], K, v);
		// As in asumC, a NaN scale leaves the dot products unscaled.
		Ra_ret[i] = scale == scale ? N_dot * scale : N_dot;
	}
	return Ra_ret;
}

double* sseMtV(const double* const* M, unsigned R, unsigned K, const double* v, unsigned N)
{
	// v may be shorter or longer than the row count only by a whole multiple.
	bool B_ok = R == N || (N != 0 && R > N && R % N == 0) || (R != 0 && R < N && N % R == 0);
	if (!B_ok)
		__halt_format("sseMtV", SYST_INVL_DIM_MSG, "matrix-vector multiplication", (int)R, (int)N);
	double* Ra_ret = _sseEmptyVec(K);
	if (R >= N) {
		// When R is a multiple of N, each v entry weights R / N consecutive rows. For example, R =
		// 6 and N = 2 give rows 0-2 weighted by v[0] and rows 3-5 by v[1]. The guard sets N_per to
		// 1 when R and N are both 0, which avoids dividing by zero.
		size_t N_per = N ? R / N : 1;
		for (size_t i = 0; i < R; i++)
			sseVpCadd(M[i], v[i / N_per], Ra_ret, K);
	} else {
		// When N is a multiple of R, each row is added N / R times, once per consecutive v entry.
		size_t N_per = N / R;
		for (size_t i = 0; i < N; i++)
			sseVpCadd(M[i / N_per], v[i], Ra_ret, K);
	}
	return Ra_ret;
}

double** sseMcovRow(const double* const* M, unsigned R, unsigned K, char complete, char lower)
{
	double** Ra_ret = lower ? _sseSymMat(R) : _sseMatrix(R, R);
	// K rounded down to an even number, which is the span covered by the two-lane loop.
	size_t N_pair = (size_t)K & ~(size_t)1;
	for (size_t i = 0; i < R; i++) {
		const double* x = M[i];
		// Only pairs with k <= i are computed. The upper half is mirrored below unless the output
		// is a lower triangle.
		for (size_t k = 0; k <= i; k++) {
			const double* y = M[k];
			// Two lanes (even and odd columns), then the odd last column.
			double Sx[2] = { 0, 0 }, Sy[2] = { 0, 0 }, Sxy[2] = { 0, 0 }, Sn[2] = { 0, 0 };
			for (size_t l = 0; l < N_pair; l += 2) {
				for (size_t q = 0; q < 2; q++) {
					double a = x[l + q], b = y[l + q];
					if (!complete && (a == KALDEN_NA_REAL || b == KALDEN_NA_REAL)) continue;
					Sx[q] += a;
					Sy[q] += b;
					Sxy[q] += a * b;
					Sn[q] += 1.0;
				}
			}
			double sx = Sx[0] + Sx[1], sy = Sy[0] + Sy[1], sxy = Sxy[0] + Sxy[1], n = Sn[0] + Sn[1];
			if (N_pair < K) {
				double a = x[N_pair], b = y[N_pair];
				if (complete || (a != KALDEN_NA_REAL && b != KALDEN_NA_REAL)) {
					sx += a;
					sy += b;
					sxy += a * b;
					n += 1.0;
				}
			}
			if (complete) n = (double)K;
			// The numerator reduces to sxy - sx*sy/n. For x = (1,2,3) and y = (2,4,6): 28 - 6*12/3
			// = 4, and dividing by n - 1 = 2 gives 2. When k equals i, the result is the row's
			// variance.
			double N_cov = (sxy - (sx / n) * sy - (sy / n) * sx + sx * sy / n) / (n - 1.0);
			Ra_ret[i][k] = N_cov;
			if (!lower) Ra_ret[k][i] = N_cov;
		}
	}
	return Ra_ret;
}

double** sym_sseCovRow(const double* const* M, unsigned R, unsigned K, char complete)
{
	return sseMcovRow(M, R, K, complete, 1);
}

double** sseMcovCol(const double* const* M, unsigned R, unsigned K)
{
	double** Ra_ret = _sseMatrix(K, K);
	double N_div = (double)R * ((double)R - 1.0);
	for (size_t i = 0; i < K; i++)
		for (size_t j = 0; j <= i; j++) {
			double s = 0.0, tx = 0.0, ty = 0.0;
			for (size_t r = 0; r < R; r++) {
				s += M[r][j] * M[r][i];
				tx += M[r][i];
				ty += M[r][j];
			}
			// Uses the same covariance as sseMcovRow, written over R * (R - 1). With those
			// columns: (3*28 - 6*12) / 6 = 2.
			double N_cov = (s * (double)R - tx * ty) / N_div;
			Ra_ret[j][i] = N_cov;
			Ra_ret[i][j] = N_cov;
		}
	return Ra_ret;
}

double** sseMcorRow(const double* const* M, unsigned R, unsigned K)
{
	double** Ra_ret = _sseSymMat(R);
	double* Ra_s = _sseVector(R);
	double* Ra_q = _sseVector(R);
	for (size_t i = 0; i < R; i++)
		Ra_s[i] = sseVsum(M[i], K, &Ra_q[i]);
	double N_K = (double)K;
	for (size_t i = 0; i < R; i++) {
		// Only the stored lower triangle is filled, and the diagonal is set to exactly 1.
		Ra_ret[i][i] = 1.0;
		for (size_t k = 0; k < i; k++) {
			double p = sseVV(M[i], K, M[k]);
			Ra_ret[i][k] = (N_K * p - Ra_s[k] * Ra_s[i]) /
				std::sqrt((N_K * Ra_q[i] - Ra_s[i] * Ra_s[i]) * (N_K * Ra_q[k] - Ra_s[k] * Ra_s[k]));
		}
	}
	free(Ra_s);
	free(Ra_q);
	return Ra_ret;
}

// The selected indices of a square subset; a count other than k halts.
static std::vector<unsigned> _rectIndices(unsigned n, const char* mask, char value, unsigned k)
{
	std::vector<unsigned> Nv_sel;
	for (unsigned i = 0; i < n; i++)
		if (mask[i] == value) Nv_sel.push_back(i);
	if (Nv_sel.size() != k)
		__halt("sseMsubsetRect", "Invalid subset making, desired [%d] but subsetted [%d]", (int)k,
			(int)Nv_sel.size());
	return Nv_sel;
}

double** sseMsubsetRect(const double* const* M, unsigned n, const char* mask, char value, unsigned k)
{
	std::vector<unsigned> Nv_sel = _rectIndices(n, mask, value, k);
	double** Ra_ret = _sseMatrix(k, k);
	// Takes the rows and columns at the selected indices of the full square M. For example, mask
	// {1,0,1} with value 1 and k = 2 keeps rows and columns 0 and 2.
	for (size_t a = 0; a < k; a++)
		for (size_t b = 0; b < k; b++)
			Ra_ret[a][b] = M[Nv_sel[a]][Nv_sel[b]];
	return Ra_ret;
}

double** sseMsubsetRect(const double* const* M, unsigned n, const std::vector<char>& mask, char value,
	unsigned k)
{
	// A mask shorter than n raises before the pointer version reads past its end.
	if (mask.size() < n) cMatrix::raise(MATERR_DIM);
	return sseMsubsetRect(M, n, mask.data(), value, k);
}

} // namespace TORVEL
