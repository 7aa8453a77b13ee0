#include "utils/linalg/sym_kernels.h"

#include <emmintrin.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/common.h"
#include "utils/linalg/matrix_kernels.h"
#include "core/memmgr.h"

namespace TORVEL {

static const char* const S_symSrc = "utils/linalg/sym_kernels";

static const char* const S_errMpS =
	"Column size of first matrix [%d] is not match with dimension of second symmetric matrix [%d]";

namespace {

/* Allocation: failures name the symmetric matrix source */

double** _rows(size_t n, const char* func, int line)
{
	size_t N_bytes = _ptrArraySize(n, func, S_symSrc, line);
	double** Ra_m = new (std::nothrow) double*[n];
	if (Ra_m == nullptr)
		__halt_format(func, FAIL_MEMALLOC, N_bytes > (size_t)INT_MAX ? INT_MAX : (int)N_bytes, S_symSrc, line);
	return Ra_m;
}

double* _vec(size_t n, bool zero, const char* func, int line)
{
	double* Ra_v = (double*)_sseAlloc(n, sizeof(double), func, S_symSrc, line);
	if (zero && n) memset(Ra_v, 0, n * sizeof(double));
	return Ra_v;
}

double** _mat(size_t rows, size_t cols, bool zero, const char* func, int line)
{
	double** Ra_m = _rows(rows, func, line);
	for (size_t i = 0; i < rows; i++)
		Ra_m[i] = _vec(cols, zero, func, line);
	return Ra_m;
}

double** _sym(size_t n, bool zero, const char* func, int line)
{
	double** Ra_m = _rows(n, func, line);
	for (size_t i = 0; i < n; i++)
		Ra_m[i] = _vec(i + 1, zero, func, line);
	return Ra_m;
}

#define NEW_VEC(n, zero) _vec((n), (zero), __func__, __LINE__)
#define NEW_MAT(r, c, zero) _mat((r), (c), (zero), __func__, __LINE__)
#define NEW_SYM(n, zero) _sym((n), (zero), __func__, __LINE__)

/* Lanes: pairs (0, 1), (2, 3), .. from the (aligned) row start, then an odd
   last element alone */

inline size_t _even(size_t n)
{
	return n & ~(size_t)1;
}

// Pair-order dot product of two aligned arrays: even and odd partial sums,
// added, then the odd last term.
double _dot(const double* a, const double* b, size_t n)
{
	__m128d acc = _mm_setzero_pd();
	size_t N_even = _even(n);
	for (size_t i = 0; i < N_even; i += 2)
		acc = _mm_add_pd(acc, _mm_mul_pd(_mm_load_pd(a + i), _mm_load_pd(b + i)));
	double R_sum = _mm_cvtsd_f64(acc) + _mm_cvtsd_f64(_mm_unpackhi_pd(acc, acc));
	if (n & 1) R_sum += a[N_even] * b[N_even];
	return R_sum;
}

// y += x * c over aligned arrays.
void _axpy(double* y, const double* x, double c, size_t n)
{
	__m128d C = _mm_set1_pd(c);
	size_t N_even = _even(n);
	for (size_t i = 0; i < N_even; i += 2)
		_mm_store_pd(y + i, _mm_add_pd(_mm_load_pd(y + i), _mm_mul_pd(_mm_load_pd(x + i), C)));
	if (n & 1) y[N_even] = y[N_even] + x[N_even] * c;
}

// Full row i of the symmetric S (n values) into out.
void _symRow(const double* const* S, size_t n, size_t i, double* out)
{
	memcpy(out, S[i], (i + 1) * sizeof(double));
	for (size_t j = i + 1; j < n; j++)
		out[j] = S[j][i];
}

// Entries 0..k-1 of S v into out (zeroed here): one pass over the stored
// rows; row r adds S(r, c) v[r] to out[c] for c < min(r, k), and, when r < k,
// the pair-order dot of its stored elements with v[0..r] to out[r]. For k = n
// this is the order of the full symmetric matrix-vector kernel.
void _vpSk(const double* v, size_t n, const double* const* S, size_t k, double* out)
{
	if (k) memset(out, 0, k * sizeof(double));
	for (size_t r = 0; r < n; r++) {
		const double* Ra_row = S[r];
		size_t N_lim = r < k ? r : k;
		_axpy(out, Ra_row, v[r], N_lim);
		if (r < k) out[r] += _dot(Ra_row, v, r + 1);
	}
}

} // namespace

double** sseSpS(const double* const* S, unsigned n, const double* const* T, unsigned m)
{
	if (n != m) __halt_format("sseSpS", SYST_INVL_DIM_MSG, "matrix multiplication", (int)n, (int)m);
	// Row i of S T is T s_i, s_i the full row i of S (both symmetric).
	double** Ra_ret = NEW_MAT(n, n, true);
	double* Ra_s = NEW_VEC(n, false);
	for (size_t i = 0; i < n; i++) {
		_symRow(S, n, i, Ra_s);
		_vpSk(Ra_s, n, T, n, Ra_ret[i]);
	}
	free(Ra_s);
	return Ra_ret;
}

double** sseSpS(const double* const* S, unsigned n)
{
	// Row i of the lower triangle of S S: the first i + 1 entries of S s_i.
	double** Ra_ret = NEW_SYM(n, true);
	double* Ra_s = NEW_VEC(n, false);
	for (size_t i = 0; i < n; i++) {
		_symRow(S, n, i, Ra_s);
		_vpSk(Ra_s, n, S, i + 1, Ra_ret[i]);
	}
	free(Ra_s);
	return Ra_ret;
}

double** sseMpS(const double* const* A, unsigned r, unsigned c, const double* const* S, unsigned n)
{
	if (c != n) __halt("sseMpS", S_errMpS, (int)c, (int)n);
	// Row i of A S is S a_i.
	double** Ra_ret = NEW_MAT(r, n, true);
	for (size_t i = 0; i < r; i++)
		_vpSk(A[i], n, S, n, Ra_ret[i]);
	return Ra_ret;
}

double** sseSpM(const double* const* S, unsigned n, const double* const* B, unsigned r, unsigned c)
{
	if (r != n)
		__halt("sseSpM", "Row size of second matrix [%d] is not match with dimension of first symmetric matrix [%d]",
			(int)r, (int)n);
	double** Ra_ret = NEW_MAT(n, c, true);
	for (size_t i = 0; i < n; i++) {
		const double* Ra_row = S[i];
		for (size_t k = 0; k < i; k++) {
			_axpy(Ra_ret[i], B[k], Ra_row[k], c);
			_axpy(Ra_ret[k], B[i], Ra_row[k], c);
		}
		_axpy(Ra_ret[i], B[i], Ra_row[i], c);
	}
	return Ra_ret;
}

double** sseSpMt(const double* const* S, unsigned n, const double* const* B, unsigned r, unsigned c)
{
	if (c != n) __halt_format("sseSpMt", SYST_INVL_DIM_MSG, "matrix multiplication", (int)n, (int)c);
	double** Ra_ret = NEW_MAT(n, r, false);
	double* Ra_s = NEW_VEC(n, false);
	for (size_t i = 0; i < n; i++) {
		_symRow(S, n, i, Ra_s);
		for (size_t j = 0; j < r; j++)
			Ra_ret[i][j] = _dot(Ra_s, B[j], n);
	}
	free(Ra_s);
	return Ra_ret;
}

double** sym_sseMS(const double* const* A, unsigned r, unsigned c, const double* const* S, unsigned n)
{
	if (r != c) __halt("sym_sseMS", "First matrix must be square, but dimension is [%d*%d]", (int)r, (int)c);
	if (c != n) __halt("sym_sseMS", S_errMpS, (int)c, (int)n);
	// Row i: the first i + 1 entries of S a_i, that is (A S)(i, f) for f <= i.
	double** Ra_ret = NEW_SYM(r, true);
	for (size_t i = 0; i < r; i++)
		_vpSk(A[i], n, S, i + 1, Ra_ret[i]);
	return Ra_ret;
}

double** sseMSMt(const double* const* A, unsigned r, unsigned c, const double* const* S, unsigned n)
{
	if (c != n) __halt("sseVpS", "Vector size[%d] is not match to the size of symmetric matrix[%d]", (int)c, (int)n);
	double** Ra_ret = NEW_SYM(r, false);
	double* Ra_t = NEW_VEC(c, false);
	for (size_t i = 0; i < r; i++) {
		sseVpS(A[i], c, S, n, nullptr, Ra_t);
		for (size_t j = 0; j <= i; j++)
			Ra_ret[i][j] = _dot(Ra_t, A[j], c);
	}
	free(Ra_t);
	return Ra_ret;
}

double** sseSSS(const double* const* S, unsigned n, const double* const* T, unsigned m)
{
	double** Ra_st = sseSpS(S, n, T, m);
	double** Ra_ret = sseMpS(Ra_st, n, n, S, n);
	deallocMatrix(Ra_st, n, (void*)1);
	return Ra_ret;
}

double* sseSpV(const double* const* S, unsigned n, const double* v)
{
	double* Ra_ret = NEW_VEC(n, true);
	_vpSk(v, n, S, n, Ra_ret);
	return Ra_ret;
}

void sseVpS(const double* v, unsigned n, const double* const* S, unsigned m, unsigned k, double* out)
{
	if (n != m) __halt("sseVpS", "Vector size[%d] is not match to the size of symmetric matrix[%d]", (int)n, (int)m);
	size_t N_k = k < n ? k : n;
	if (k > n) memset(out + n, 0, (size_t)(k - n) * sizeof(double));
	_vpSk(v, n, S, N_k, out);
}

double** sseSsubsetRect(const double* const* S, unsigned n, const char* mask, char value, unsigned k)
{
	size_t N_count = 0;
	for (size_t i = 0; i < n; i++)
		if (mask[i] == value) N_count++;
	if (N_count != k)
		__halt("sseSsubsetRect", "Invalid subset making, desired [%d] but subsetted [%d]", (int)k, (int)N_count);
	size_t* Na_idx = new size_t[k ? k : 1];
	for (size_t i = 0, a = 0; i < n; i++)
		if (mask[i] == value) Na_idx[a++] = i;
	double** Ra_ret = NEW_SYM(k, false);
	for (size_t a = 0; a < k; a++) {
		const double* Ra_row = S[Na_idx[a]];
		for (size_t b = 0; b <= a; b++)
			Ra_ret[a][b] = Ra_row[Na_idx[b]];
	}
	delete[] Na_idx;
	return Ra_ret;
}

double* sseMsumCol(const double* const* M, unsigned R, unsigned K)
{
	size_t N_cols = K == UINT_MAX ? (size_t)R : (size_t)K;
	double* Ra_ret = NEW_VEC(N_cols, true);
	if (R == 0) return Ra_ret;
	memcpy(Ra_ret, M[0], N_cols * sizeof(double));
	for (size_t r = 1; r < R; r++) {
		const double* Ra_row = M[r];
		size_t N_even = _even(N_cols);
		for (size_t j = 0; j < N_even; j += 2)
			_mm_store_pd(Ra_ret + j, _mm_add_pd(_mm_load_pd(Ra_ret + j), _mm_load_pd(Ra_row + j)));
		if (N_cols & 1) Ra_ret[N_even] += Ra_row[N_even];
	}
	return Ra_ret;
}

} // namespace TORVEL
