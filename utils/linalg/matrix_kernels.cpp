/*
 * Element-wise operations, sums and means, matrix products, block-diagonal kernels and Kronecker
 * kernels over matrices held as arrays of row pointers. Three layouts are used: full rows; a lower
 * triangle where row i holds i + 1 values; and a block-diagonal matrix given by one blk × blk
 * block B repeated rep times. Most kernels walk each row two doubles at a time with SSE2 and
 * finish an odd last element with the same scalar operation, through _each and _psum. Most sums
 * use one fixed pair order, and cPairTotal repeats it for values that arrive one by one, so totals
 * round alike. New results come from the allocation helpers at the top, and a cols of UINT_MAX
 * marks a square matrix in many calls.
 */
#include "utils/linalg/matrix_kernels.h"

#include <emmintrin.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/memmgr.h"

namespace TORVEL {

// Passed with every allocation to _sseAlloc and to the halt messages, so a failed allocation is
// reported against this file.
static const char* const S_matrixSrc = "utils/linalg/matrix_kernels";

// The three product messages take the two mismatched dimensions as %u in the order shown;
// S_errBlkCol takes the column count, block size and repetition count as %d.
static const char* const S_errCR =
	"Can't do matrix multplication, C(mat1)=[%u] != [%u]=R(mat2)";
static const char* const S_errCC =
	"Can't do matrix multplication, C(mat1)=[%u] != [%u]=C(mat2)";
static const char* const S_errRR =
	"Can't do matrix multplication, R(mat1)=[%u] != [%u]=R(mat2)";
static const char* const S_errBlkCol =
	"Column of first matrix[%d] should be dimension of second block matrix[%d] times repeatition[%d]";

namespace {

/* Allocation: every result is made here so that a failure names this file */

int _clampInt(size_t n)
{
	// Caps a byte count at INT_MAX so it fits the int that the halt message format receives; any
	// larger request is reported as INT_MAX.
	return n > (size_t)INT_MAX ? INT_MAX : (int)n;
}

double** _rowArray(size_t rows, const char* func, int line)
{
	// The size from _ptrArraySize is used only in the halt message. The pointer array is made with
	// nothrow new, so a failure gives null rather than an exception and is turned into a halt.
	size_t N_bytes = _ptrArraySize(rows, func, S_matrixSrc, line);
	double** Ra_m = new (std::nothrow) double*[rows];
	if (Ra_m == nullptr)
		__halt_format(func, FAIL_MEMALLOC_W_SYSMSG, _clampInt(N_bytes), S_matrixSrc, line,
			strerror(ENOMEM));
	return Ra_m;
}

double* _vec(size_t n, bool zero, const char* func, int line)
{
	double* Ra_v = (double*)_sseAlloc(n, sizeof(double), func, S_matrixSrc, line);
	// Only requests with zero set are cleared; the other callers overwrite every element
	// themselves. An empty vector never reaches memset.
	if (zero && n) memset(Ra_v, 0, n * sizeof(double));
	return Ra_v;
}

// Aligned rows of cols values each.
double** _mat(size_t rows, size_t cols, bool zero, const char* func, int line)
{
	// Each row is its own allocation, so rows are not contiguous and must be released one by one;
	// a halt while making any row stops with the earlier rows already made.
	double** Ra_m = _rowArray(rows, func, line);
	for (size_t i = 0; i < rows; i++)
		Ra_m[i] = _vec(cols, zero, func, line);
	return Ra_m;
}

// Aligned lower triangle: row i holds i + 1 values.
double** _sym(size_t n, bool zero, const char* func, int line)
{
	// Element (i, j) exists only for j <= i. Kernels that need (i, j) with j > i read S[j][i]
	// instead, as _symAt and _symRow do.
	double** Ra_m = _rowArray(n, func, line);
	for (size_t i = 0; i < n; i++)
		Ra_m[i] = _vec(i + 1, zero, func, line);
	return Ra_m;
}

// Rows made with array new, zero-filled.
double** _plain(size_t rows, size_t cols, const char* func, int line)
{
	double** Ra_m = _rowArray(rows, func, line);
	for (size_t i = 0; i < rows; i++) {
		// A cols of 0 still allocates one element so that every row pointer is non-null, and the
		// loop below then zeroes nothing. These rows come from array new, not from the aligned
		// allocator that _vec uses.
		Ra_m[i] = new (std::nothrow) double[cols ? cols : 1];
		if (Ra_m[i] == nullptr)
			__halt_format(func, FAIL_MEMALLOC_W_SYSMSG, _clampInt(cols * sizeof(double)), S_matrixSrc,
				line, strerror(ENOMEM));
		for (size_t j = 0; j < cols; j++)
			Ra_m[i][j] = 0.0;
	}
	return Ra_m;
}

#define NEW_VEC(n, zero) _vec((n), (zero), __func__, __LINE__)
#define NEW_MAT(r, c, zero) _mat((r), (c), (zero), __func__, __LINE__)
#define NEW_SYM(n, zero) _sym((n), (zero), __func__, __LINE__)

/* Lanes */

inline size_t _even(size_t n)
{
	// Clears the low bit to give the count handled two at a time; for example, 7 gives 6 and
	// leaves one tail element.
	return n & ~(size_t)1;
}

inline __m128d _ld(const double* p)
{
	// _mm_load_pd and _mm_store_pd need 16-byte aligned addresses. The aligned forms are used at
	// even offsets from the start of allocated rows, and the u forms wherever a start offset may
	// be odd.
	return _mm_load_pd(p);
}

inline __m128d _ldu(const double* p)
{
	return _mm_loadu_pd(p);
}

inline void _st(double* p, __m128d v)
{
	_mm_store_pd(p, v);
}

inline void _stu(double* p, __m128d v)
{
	_mm_storeu_pd(p, v);
}

// Even lane first, then the odd lane.
inline double _lanes(__m128d acc)
{
	return _mm_cvtsd_f64(acc) + _mm_cvtsd_f64(_mm_unpackhi_pd(acc, acc));
}

// A term masked by the bits of a selection value (all ones or 0).
inline double _andBits(double x, double mask)
{
	// The mask is a double whose bits are either all ones, which keeps x, or all zero, which gives
	// +0.0, as an SSE comparison produces; ANDing with it selects without a branch.
	return _mm_cvtsd_f64(_mm_and_pd(_mm_set_sd(x), _mm_set_sd(mask)));
}

inline bool _maskSet(double mask)
{
	// Compares the bit pattern, not the value. An all-ones mask is a NaN as a double, so only its
	// bits tell reliably whether it is set; any nonzero bit counts as set, -0.0 included.
	uint64_t N_bits;
	memcpy(&N_bits, &mask, sizeof(N_bits));
	return N_bits != 0;
}

inline size_t _colsOr(unsigned rows, unsigned cols)
{
	// UINT_MAX for cols marks a square matrix, which then has rows columns; for example, rows 5
	// with cols UINT_MAX gives 5.
	return cols == UINT_MAX ? (size_t)rows : (size_t)cols;
}

// Element (i, j) of a symmetric matrix in lower-triangle storage.
inline double _symAt(const double* const* S, size_t i, size_t j)
{
	// For example, (1, 3) reads S[3][1] because row 1 stores only columns 0 and 1.
	return j <= i ? S[i][j] : S[j][i];
}

// pair(i) for the paired part, last(n - 1) for an odd last element.
template <class P, class L>
inline void _each(size_t n, P pair, L last)
{
	// For example, with n = 5 this calls pair(0), pair(2) and then last(4).
	size_t N_even = _even(n);
	for (size_t i = 0; i < N_even; i += 2)
		pair(i);
	if (n & 1)
		last(N_even);
}

// Pair-order sum of terms: pair(i) gives the two lanes of positions i and
// i + 1, last(i) the term of an odd last element.
template <class P, class L>
inline double _psum(size_t n, P pair, L last)
{
	// The low lane gathers positions 0, 2, 4, … and the high lane positions 1, 3, 5, …. For the
	// values 1..5 this gives (1 + 3) + (2 + 4) = 10, then + 5. Changing this order changes the
	// rounding of every sum built on it.
	__m128d acc = _mm_setzero_pd();
	size_t N_even = _even(n);
	for (size_t i = 0; i < N_even; i += 2)
		acc = _mm_add_pd(acc, pair(i));
	double R_sum = _lanes(acc);
	if (n & 1)
		R_sum += last(N_even);
	return R_sum;
}

// Pair-order total of values that arrive one at a time (the per-row values
// of a matrix total).
class cPairTotal {
	// R_even collects values at even positions and R_odd values at odd positions. R_last holds an
	// even-position value until its odd partner arrives, which mirrors the two lanes of _psum.
	double R_even = 0.0, R_odd = 0.0, R_last = 0.0;
	size_t N_count = 0;
public:
	void add(double x)
	{
		// Trace of add(1), add(2), add(3): after the second call R_even = 1 and R_odd = 2; the 3
		// waits in R_last, and get gives 1 + 2 + 3 = 6, the same order as _psum over {1, 2, 3}.
		if (N_count & 1) {
			R_even += R_last;
			R_odd += x;
		} else
			R_last = x;
		N_count++;
	}
	double get() const
	{
		double R_sum = R_even + R_odd;
		if (N_count & 1) R_sum += R_last;
		return R_sum;
	}
};

double _sum(const double* a, size_t n)
{
	// Both loads in the pair step are aligned, so a must start on a 16-byte boundary.
	return _psum(n, [&](size_t i) { return _ld(a + i); }, [&](size_t i) { return a[i]; });
}

double _sqsum(const double* a, size_t n)
{
	return _psum(n, [&](size_t i) { __m128d x = _ld(a + i); return _mm_mul_pd(x, x); },
		[&](size_t i) { return a[i] * a[i]; });
}

// Pair-order dot product of two aligned arrays.
double _dot(const double* a, const double* b, size_t n)
{
	// Both a and b must be aligned; the tail product is added after the two lanes are combined, as
	// in every _psum.
	return _psum(n, [&](size_t i) { return _mm_mul_pd(_ld(a + i), _ld(b + i)); },
		[&](size_t i) { return a[i] * b[i]; });
}

// The same for arrays that need not be aligned (block slices).
double _dotu(const double* a, const double* b, size_t n)
{
	return _psum(n, [&](size_t i) { return _mm_mul_pd(_ldu(a + i), _ldu(b + i)); },
		[&](size_t i) { return a[i] * b[i]; });
}

// y += x * c over aligned arrays (one step of a row-order product).
void _axpy(double* y, const double* x, double c, size_t n)
{
	// C holds c in both lanes. The tail element uses the same multiply-then-add, so every position
	// rounds the same way.
	__m128d C = _mm_set1_pd(c);
	_each(n, [&](size_t i) { _st(y + i, _mm_add_pd(_ld(y + i), _mm_mul_pd(_ld(x + i), C))); },
		[&](size_t i) { y[i] = y[i] + x[i] * c; });
}

// The same for arrays that need not be aligned.
void _axpyu(double* y, const double* x, double c, size_t n)
{
	__m128d C = _mm_set1_pd(c);
	_each(n, [&](size_t i) { _stu(y + i, _mm_add_pd(_ldu(y + i), _mm_mul_pd(_ldu(x + i), C))); },
		[&](size_t i) { y[i] = y[i] + x[i] * c; });
}

void _zero(double* a, size_t n)
{
	// An empty vector's pointer is never handed to memset.
	if (n) memset(a, 0, n * sizeof(double));
}

// Full row i of a symmetric matrix into out (n values).
void _symRow(const double* const* S, size_t n, size_t i, double* out)
{
	// The stored part of the row is row i itself (i + 1 values); the columns above the diagonal
	// come from column i of the later rows.
	memcpy(out, S[i], (i + 1) * sizeof(double));
	for (size_t j = i + 1; j < n; j++)
		out[j] = S[j][i];
}

// S v into out (zeroed here), optionally restricted to the selected indices.
void _vpS(const double* v, size_t n, const double* const* S, const double* mask, double* out)
{
	// out is cleared first because each row adds into several earlier entries; out must hold n
	// aligned values.
	_zero(out, n);
	// Row i of the triangle is used twice. Its off-diagonal values S[i][k], k < i, are S(k, i) and
	// add v[i] times themselves to out[k]; the whole stored row dotted with v[0..i] adds to
	// out[i]. For example, rows {a}, {b, c} with v = (x, y) give out = (a x + b y, b x + c y).
	for (size_t i = 0; i < n; i++) {
		const double* row = S[i];
		double R_vi = v[i];
		if (mask == nullptr) {
			__m128d V = _mm_set1_pd(R_vi);
			_each(i, [&](size_t k) { _st(out + k, _mm_add_pd(_ld(out + k), _mm_mul_pd(_ld(row + k), V))); },
				[&](size_t k) { out[k] = out[k] + row[k] * R_vi; });
			out[i] += _dot(row, v, i + 1);
			continue;
		}
		// With a mask, a row whose index is not selected is skipped entirely. Inside a selected
		// row, each term is kept only when its other index is selected as well, so out[k] gathers
		// S(k, i) v[i] only for selected pairs and unselected entries stay 0.
		if (!_maskSet(mask[i])) continue;
		__m128d V = _mm_set1_pd(R_vi);
		_each(i,
			[&](size_t k) {
				__m128d t = _mm_and_pd(_mm_mul_pd(_ld(row + k), V), _ld(mask + k));
				_st(out + k, _mm_add_pd(_ld(out + k), t));
			},
			[&](size_t k) { out[k] = out[k] + _andBits(row[k] * R_vi, mask[k]); });
		out[i] += _psum(i + 1,
			[&](size_t k) { return _mm_and_pd(_mm_mul_pd(_ld(row + k), _ld(v + k)), _ld(mask + k)); },
			[&](size_t k) { return _andBits(row[k] * v[k], mask[k]); });
	}
}

// Column sums of a blk x blk block: row 0, then the other rows added in order.
void _blockColSums(const double* const* B, size_t blk, double* out)
{
	// A blk of 0 leaves out untouched.
	if (blk == 0) return;
	// Starting from a copy of row 0 instead of zero keeps the order row 0 + row 1 + …; out must be
	// aligned because it is loaded and stored in pairs.
	memcpy(out, B[0], blk * sizeof(double));
	for (size_t r = 1; r < blk; r++)
		_each(blk, [&](size_t j) { _st(out + j, _mm_add_pd(_ld(out + j), _ld(B[r] + j))); },
			[&](size_t j) { out[j] += B[r][j]; });
}

// Element-wise operation of two dense operands into an offset output:
// out(rowOff+i, colOff+j) = op(a(i, j), B(i, j)), times s unless s is 0.
// aAtOut reads a at the output position instead of (i, j).
enum xEwOp { EW_ADD, EW_SUB, EW_SUBSQ };

template <xEwOp OP>
void _ewMM(const double* const* A, const double* const* B, double** out, size_t rowOff, size_t colOff,
	size_t rows, size_t cols, double s, bool aAtOut)
{
	// A scale of 0 means no scaling rather than multiplying by zero, so s = 0 gives the plain
	// result.
	bool B_scale = s != 0.0;
	__m128d S = _mm_set1_pd(s);
	for (size_t i = 0; i < rows; i++) {
		double* dst = out[rowOff + i] + colOff;
		// When out and A are the same matrix, A is read at the shifted position (rowOff + i,
		// colOff + j) that is also written, which makes the call an in-place update of that
		// sub-block; otherwise A is read at (i, j).
		const double* a = aAtOut ? (const double*)dst : A[i];
		const double* b = B[i];
		_each(cols,
			[&](size_t j) {
				// a and dst may start at an odd column, so they use unaligned access; the rows of
				// B start at column 0 and are loaded aligned.
				__m128d x = _ldu(a + j), y = _ld(b + j), r;
				// OP is a template constant, so these branches are fixed for each instantiation.
				// EW_SUBSQ subtracts and then squares: a = 5 and b = 2 give 9, multiplied by s if
				// s is nonzero.
				if (OP == EW_ADD) r = _mm_add_pd(x, y);
				else r = _mm_sub_pd(x, y);
				if (OP == EW_SUBSQ) r = _mm_mul_pd(r, r);
				if (B_scale) r = _mm_mul_pd(r, S);
				_stu(dst + j, r);
			},
			[&](size_t j) {
				double r = OP == EW_ADD ? a[j] + b[j] : a[j] - b[j];
				if (OP == EW_SUBSQ) r = r * r;
				if (B_scale) r = r * s;
				dst[j] = r;
			});
	}
}

// out(i, j) = f(M(i, j)) over rows x cols.
template <class P, class L>
void _ewM(const double* const* M, double** out, size_t rows, size_t cols, P pair, L last)
{
	// Both M and out rows are loaded and stored aligned at even offsets, with the scalar form for
	// an odd last column.
	for (size_t i = 0; i < rows; i++) {
		const double* a = M[i];
		double* o = out[i];
		_each(cols, [&](size_t j) { _st(o + j, pair(_ld(a + j))); }, [&](size_t j) { o[j] = last(a[j]); });
	}
}

} // namespace

/* Element-wise kernels */

void sseMaC(double** M, unsigned rows, unsigned cols, double x, double** out, unsigned rowOff,
	unsigned colOff)
{
	__m128d X = _mm_set1_pd(x);
	// Without out, the constant is added in place; any nonzero offset then halts, because offsets
	// only apply to a separate output.
	if (out == nullptr) {
		if (rowOff || colOff) __halt("sseMaC", "ERR");
		for (size_t i = 0; i < rows; i++) {
			double* row = M[i];
			_each(cols, [&](size_t j) { _st(row + j, _mm_add_pd(_ld(row + j), X)); },
				[&](size_t j) { row[j] = row[j] + x; });
		}
		return;
	}
	for (size_t i = 0; i < rows; i++) {
		const double* src = M[i];
		// With out, M(i, j) + x lands at (rowOff + i, colOff + j) and is stored unaligned, because
		// colOff may be odd.
		double* dst = out[(size_t)rowOff + i] + colOff;
		_each(cols, [&](size_t j) { _stu(dst + j, _mm_add_pd(_ld(src + j), X)); },
			[&](size_t j) { dst[j] = src[j] + x; });
	}
}

void sseMsC(const double* const* M, double x, double** out, unsigned rows, unsigned cols)
{
	__m128d X = _mm_set1_pd(x);
	// Element-wise M - x into out; a cols of UINT_MAX means square.
	_ewM(M, out, rows, _colsOr(rows, cols), [&](__m128d a) { return _mm_sub_pd(a, X); },
		[&](double a) { return a - x; });
}

void sseMpC(const double* const* M, double x, double** out, unsigned rows, unsigned cols)
{
	__m128d X = _mm_set1_pd(x);
	_ewM(M, out, rows, _colsOr(rows, cols), [&](__m128d a) { return _mm_mul_pd(a, X); },
		[&](double a) { return a * x; });
}

void sseSpC(const double* const* S, double x, double** out, unsigned n)
{
	__m128d X = _mm_set1_pd(x);
	// Only the stored triangle is scaled. out may be S itself, as sseMtM relies on when it scales
	// its own result.
	for (size_t i = 0; i < n; i++) {
		const double* a = S[i];
		double* o = out[i];
		_each(i + 1, [&](size_t j) { _st(o + j, _mm_mul_pd(_ld(a + j), X)); },
			[&](size_t j) { o[j] = a[j] * x; });
	}
}

void sseMaM(const double* const* A, const double* const* B, double** out, unsigned rowOff, unsigned colOff,
	unsigned rows, unsigned cols, double s)
{
	// The in-place form is chosen when out is A: A's own rows are then not read, and the sub-block
	// of out gets out + B, multiplied by s unless s is 0.
	_ewMM<EW_ADD>(A, B, out, rowOff, colOff, rows, _colsOr(rows, cols), s,
		(const void*)out == (const void*)A);
}

void sseMaM(const double* const* A, const double* const* B, double** out, unsigned rows, unsigned cols,
	double s)
{
	// Same sum without offsets and never in place; rows of A and out both start at column 0.
	_ewMM<EW_ADD>(A, B, out, 0, 0, rows, _colsOr(rows, cols), s, false);
}

void sseMsM(const double* const* A, const double* const* B, double** out, unsigned rows, unsigned cols)
{
	// Passes s = 0, so the difference is never scaled.
	_ewMM<EW_SUB>(A, B, out, 0, 0, rows, _colsOr(rows, cols), 0.0, false);
}

void sseMsM(const double* const* A, const double* const* B, double** out, unsigned rowOff, unsigned colOff,
	unsigned rows, unsigned cols)
{
	// In place when out is A, as for sseMaM. Here cols is used as given, with no UINT_MAX square
	// marker.
	_ewMM<EW_SUB>(A, B, out, rowOff, colOff, rows, cols, 0.0, (const void*)out == (const void*)A);
}

void sseMsM(const double* const* A, const double* const* B, double** out, unsigned rowOff, unsigned colOff,
	unsigned rows, unsigned cols, double s)
{
	_ewMM<EW_SUB>(A, B, out, rowOff, colOff, rows, cols, s, false);
}

void sseMsM(const double* const* A, const double* const* B, double** out, unsigned rows, unsigned cols,
	double s)
{
	_ewMM<EW_SUB>(A, B, out, 0, 0, rows, _colsOr(rows, cols), s, false);
}

void sseMsMsq(const double* const* A, const double* const* B, double** out, unsigned rowOff,
	unsigned colOff, unsigned rows, unsigned cols)
{
	// Squared differences (A - B)² into the sub-block, in place when out is A.
	_ewMM<EW_SUBSQ>(A, B, out, rowOff, colOff, rows, cols, 0.0, (const void*)out == (const void*)A);
}

void sseMsMsq(const double* const* A, const double* const* B, double** out, unsigned rows, unsigned cols)
{
	_ewMM<EW_SUBSQ>(A, B, out, 0, 0, rows, _colsOr(rows, cols), 0.0, false);
}

void sseMsMdM(const double* const* A, const double* const* B, double** out, unsigned rowOff,
	unsigned colOff, unsigned rows, unsigned cols, const double* const* D2)
{
	for (size_t i = 0; i < rows; i++) {
		// (A - B) / D2 element by element; a zero in D2 gives an infinity or NaN, as IEEE division
		// does.
		const double *a = A[i], *b = B[i], *d = D2[i];
		double* dst = out[(size_t)rowOff + i] + colOff;
		_each(cols,
			[&](size_t j) { _stu(dst + j, _mm_div_pd(_mm_sub_pd(_ld(a + j), _ld(b + j)), _ld(d + j))); },
			[&](size_t j) { dst[j] = (a[j] - b[j]) / d[j]; });
	}
}

void sseMsVtV(double** M, const double* u, const double* v, unsigned rows, unsigned cols)
{
	// Subtracts the outer product u vᵀ, so M(i, j) -= u[i] v[j]; u holds rows values and v holds
	// cols values.
	for (size_t i = 0; i < rows; i++) {
		double* row = M[i];
		double R_u = u[i];
		__m128d U = _mm_set1_pd(R_u);
		_each(cols, [&](size_t j) { _st(row + j, _mm_sub_pd(_ld(row + j), _mm_mul_pd(U, _ld(v + j)))); },
			[&](size_t j) { row[j] = row[j] - R_u * v[j]; });
	}
}

void sseMaVtV(double** M, const double* u, const double* v, unsigned rows, unsigned cols)
{
	for (size_t i = 0; i < rows; i++) {
		double* row = M[i];
		double R_u = u[i];
		__m128d U = _mm_set1_pd(R_u);
		_each(cols, [&](size_t j) { _st(row + j, _mm_add_pd(_ld(row + j), _mm_mul_pd(U, _ld(v + j)))); },
			[&](size_t j) { row[j] = row[j] + R_u * v[j]; });
	}
}

// v holds one value per row, so out(i, j) = (M(i, j) - v[i])²; for example, the row (3, 5) with
// v[i] = 4 gives (1, 1).
void sseMsVsq(const double* const* M, const double* v, double** out, unsigned rows, unsigned cols)
{
	size_t N_cols = _colsOr(rows, cols);
	for (size_t i = 0; i < rows; i++) {
		const double* a = M[i];
		double* o = out[i];
		double R_v = v[i];
		__m128d V = _mm_set1_pd(R_v);
		_each(N_cols, [&](size_t j) { __m128d d = _mm_sub_pd(_ld(a + j), V); _st(o + j, _mm_mul_pd(d, d)); },
			[&](size_t j) { double d = a[j] - R_v; o[j] = d * d; });
	}
}

void sseMp1p(const double* const* M, double** out, unsigned rows, unsigned cols)
{
	__m128d One = _mm_set1_pd(1.0);
	// Computes (1 - a) a for each element; for example, 0.25 gives 0.1875.
	_ewM(M, out, rows, _colsOr(rows, cols), [&](__m128d a) { return _mm_mul_pd(_mm_sub_pd(One, a), a); },
		[&](double a) { return (1.0 - a) * a; });
}

double** sseMsq(const double* const* M, unsigned rows, unsigned cols)
{
	// Returns a new matrix of squares; cols here has no UINT_MAX marker.
	double** Ra_ret = NEW_MAT(rows, cols, false);
	_ewM(M, Ra_ret, rows, cols, [&](__m128d a) { return _mm_mul_pd(a, a); }, [&](double a) { return a * a; });
	return Ra_ret;
}

double** sseSsq(const double* const* S, unsigned n)
{
	// Squares only the stored triangle, so the result is again triangle storage.
	double** Ra_ret = NEW_SYM(n, false);
	for (size_t i = 0; i < n; i++) {
		const double* a = S[i];
		double* o = Ra_ret[i];
		_each(i + 1, [&](size_t j) { __m128d x = _ld(a + j); _st(o + j, _mm_mul_pd(x, x)); },
			[&](size_t j) { o[j] = a[j] * a[j]; });
	}
	return Ra_ret;
}

double** sseMsqrt(const double* const* M, unsigned rows, unsigned cols)
{
	double** Ra_ret = NEW_MAT(rows, cols, false);
	// A negative element gives NaN, as both _mm_sqrt_pd and std::sqrt do.
	_ewM(M, Ra_ret, rows, cols, [&](__m128d a) { return _mm_sqrt_pd(a); },
		[&](double a) { return std::sqrt(a); });
	return Ra_ret;
}

// out = A op S over the full square: the stored part of row i with two-wide
// steps, the mirrored part element by element.
template <bool ADD>
static void _ewMS(const double* const* A, const double* const* S, double** out, size_t n)
{
	// A must be a full n × n matrix with aligned rows. For j > i, S(i, j) is read as S[j][i], one
	// element at a time, because those values lie down a column.
	for (size_t i = 0; i < n; i++) {
		const double *a = A[i], *s = S[i];
		double* o = out[i];
		_each(i + 1,
			[&](size_t j) { _st(o + j, ADD ? _mm_add_pd(_ld(a + j), _ld(s + j)) : _mm_sub_pd(_ld(a + j), _ld(s + j))); },
			[&](size_t j) { o[j] = ADD ? a[j] + s[j] : a[j] - s[j]; });
		for (size_t j = i + 1; j < n; j++)
			o[j] = ADD ? a[j] + S[j][i] : a[j] - S[j][i];
	}
}

void sseMaS(const double* const* A, const double* const* S, double** out, unsigned n)
{
	_ewMS<true>(A, S, out, n);
}

void sseMsS(const double* const* A, const double* const* S, double** out, unsigned n)
{
	_ewMS<false>(A, S, out, n);
}

void sseSsM(const double* const* S, const double* const* M, double** out, unsigned rows, unsigned cols,
	double s)
{
	// Only a square M fits the symmetric S, so any cols other than rows or the UINT_MAX marker
	// halts.
	if (cols != UINT_MAX && cols != rows) __halt("sseSsM", "SsM must be square");
	size_t n = rows;
	bool B_scale = s != 0.0;
	__m128d F = _mm_set1_pd(s);
	for (size_t i = 0; i < n; i++) {
		const double *a = S[i], *m = M[i];
		double* o = out[i];
		_each(i + 1,
			[&](size_t j) {
				__m128d r = _mm_sub_pd(_ld(a + j), _ld(m + j));
				_st(o + j, B_scale ? _mm_mul_pd(r, F) : r);
			},
			[&](size_t j) { double r = a[j] - m[j]; o[j] = B_scale ? r * s : r; });
		// The part above the diagonal takes S from the mirrored position and is scaled the same
		// way as the stored part.
		for (size_t j = i + 1; j < n; j++) {
			double r = S[j][i] - m[j];
			o[j] = B_scale ? r * s : r;
		}
	}
}

void sseSsS(const double* const* A, const double* const* B, double** out, unsigned n, double s)
{
	// Both operands and out are triangles; the difference is multiplied by s unless s is 0.
	bool B_scale = s != 0.0;
	__m128d F = _mm_set1_pd(s);
	for (size_t i = 0; i < n; i++) {
		const double *a = A[i], *b = B[i];
		double* o = out[i];
		_each(i + 1,
			[&](size_t j) {
				__m128d r = _mm_sub_pd(_ld(a + j), _ld(b + j));
				_st(o + j, B_scale ? _mm_mul_pd(r, F) : r);
			},
			[&](size_t j) { double r = a[j] - b[j]; o[j] = B_scale ? r * s : r; });
	}
}

double** sseSym2Mat(const double* const* S, unsigned n)
{
	// Expands the triangle into a new full square matrix, one row at a time.
	double** Ra_ret = NEW_MAT(n, n, false);
	for (size_t i = 0; i < n; i++)
		_symRow(S, n, i, Ra_ret[i]);
	return Ra_ret;
}

double** diagMatrix(double x, unsigned n)
{
	// Zero-filled triangle storage with x on the diagonal, that is, x times the identity.
	double** Ra_ret = NEW_SYM(n, true);
	for (size_t i = 0; i < n; i++)
		Ra_ret[i][i] = x;
	return Ra_ret;
}

/* Sums, means and diagonals */

double sseMsum(const double* const* M, unsigned cols, unsigned rows)
{
	// The parameters come as (cols, rows), and a rows of UINT_MAX means cols rows. Each row is
	// summed in pair order, and the row sums are combined in pair order again through cPairTotal.
	size_t N_rows = rows == UINT_MAX ? (size_t)cols : (size_t)rows;
	cPairTotal total;
	for (size_t i = 0; i < N_rows; i++)
		total.add(_sum(M[i], cols));
	return total.get();
}

double sseMsqsum(const double* const* M, unsigned cols, unsigned rows)
{
	size_t N_rows = rows == UINT_MAX ? (size_t)cols : (size_t)rows;
	cPairTotal total;
	for (size_t i = 0; i < N_rows; i++)
		total.add(_sqsum(M[i], cols));
	return total.get();
}

double sseSsum(const double* const* S, unsigned n)
{
	cPairTotal lower, diag;
	for (size_t i = 0; i < n; i++) {
		lower.add(_sum(S[i], i));
		diag.add(S[i][i]);
	}
	// Each off-diagonal value stands for two entries of the full matrix, hence the factor 2. For
	// example, rows {1}, {2, 3} give 2·2 + (1 + 3) = 8 = 1 + 2 + 2 + 3.
	return 2.0 * lower.get() + diag.get();
}

double sseBsum(const double* const* B, unsigned blk, unsigned rep)
{
	// The block-diagonal matrix holds rep copies of B and zeros elsewhere, so its total is rep
	// times the total of B.
	return (double)rep * sseMsum(B, blk, blk);
}

double* sseMsumR(const double* const* M, unsigned rows, unsigned cols, double* total)
{
	size_t N_cols = _colsOr(rows, cols);
	double* Ra_ret = NEW_VEC(rows, false);
	for (size_t i = 0; i < rows; i++)
		Ra_ret[i] = _sum(M[i], N_cols);
	// total is the pair-order sum of the row sums just formed.
	if (total) *total = _sum(Ra_ret, rows);
	return Ra_ret;
}

double* sseSsumR(const double* const* S, unsigned n, double* total)
{
	double* Ra_ret = NEW_VEC(n, true);
	for (size_t i = 0; i < n; i++) {
		const double* row = S[i];
		// No earlier row reaches sum i: it starts as the stored row's sum
		Ra_ret[i] = _sum(row, i + 1);
		// Row i's off-diagonal values S[i][k], k < i, also sit in column i of row k, so they add
		// to the earlier sums. For example, rows {a}, {b, c} give the sums (a + b, b + c).
		_each(i, [&](size_t k) { _st(Ra_ret + k, _mm_add_pd(_ld(Ra_ret + k), _ld(row + k))); },
			[&](size_t k) { Ra_ret[k] += row[k]; });
	}
	if (total) *total = _sum(Ra_ret, n);
	return Ra_ret;
}

double* sseBsumR(const double* const* B, unsigned blk, unsigned n, double* total)
{
	// N_rep counts the whole blocks that fit in n, and a blk of 0 gives 0. Row k of every copy has
	// the sum of row k of B; entries past N_rep·blk stay 0 when n is not a multiple of blk.
	size_t N_rep = blk ? n / blk : 0;
	double* Ra_ret = NEW_VEC(n, true);
	for (size_t k = 0; k < blk && k < n; k++) {
		double R_sum = _sum(B[k], blk);
		for (size_t r = 0; r < N_rep; r++)
			Ra_ret[r * blk + k] = R_sum;
	}
	// The total follows the same rule: whole copies only, each contributing the total of B.
	if (total) *total = (double)N_rep * sseMsum(B, blk, blk);
	return Ra_ret;
}

double* sseMssR(const double* const* M, unsigned rows, unsigned cols, double* total)
{
	size_t N_cols = _colsOr(rows, cols);
	// Row sums of squares, each in pair order; total is their pair-order sum.
	double* Ra_ret = NEW_VEC(rows, false);
	for (size_t i = 0; i < rows; i++)
		Ra_ret[i] = _sqsum(M[i], N_cols);
	if (total) *total = _sum(Ra_ret, rows);
	return Ra_ret;
}

double* sseMsumC(const double* const* M, unsigned rows, unsigned cols, double* total)
{
	// Column sums. With rows of 0 the zero-filled result is returned as it is, and total is 0.
	double* Ra_ret = NEW_VEC(cols, true);
	if (rows) {
		// Copying row 0 first keeps the row order of the additions; the result and each row are
		// used aligned.
		memcpy(Ra_ret, M[0], (size_t)cols * sizeof(double));
		for (size_t r = 1; r < rows; r++) {
			const double* row = M[r];
			_each(cols, [&](size_t j) { _st(Ra_ret + j, _mm_add_pd(_ld(Ra_ret + j), _ld(row + j))); },
				[&](size_t j) { Ra_ret[j] += row[j]; });
		}
	}
	if (total) *total = _sum(Ra_ret, cols);
	return Ra_ret;
}

double* sseMasumC(const double* const* M, unsigned rows, unsigned cols, double* total)
{
	double* Ra_ret = NEW_VEC(cols, true);
	if (rows) {
		const __m128d Abs = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
		memcpy(Ra_ret, M[0], (size_t)cols * sizeof(double));
		for (size_t r = 1; r < rows; r++) {
			const double* row = M[r];
			_each(cols,
				[&](size_t j) { _st(Ra_ret + j, _mm_add_pd(_mm_and_pd(_ld(Ra_ret + j), Abs), _ld(row + j))); },
				[&](size_t j) { Ra_ret[j] = std::fabs(Ra_ret[j]) + row[j]; });
		}
	}
	if (total) *total = _sum(Ra_ret, cols);
	return Ra_ret;
}

double* sseBsumC(const double* const* B, unsigned blk, unsigned n, double* total)
{
	// Each whole copy of the block gets the column sums of B; an n shorter than one block leaves
	// every entry 0.
	size_t N_rep = blk ? n / blk : 0;
	double* Ra_ret = NEW_VEC(n, true);
	if (N_rep) {
		double* Ra_col = NEW_VEC(blk, false);
		_blockColSums(B, blk, Ra_col);
		for (size_t r = 0; r < N_rep; r++)
			memcpy(Ra_ret + r * blk, Ra_col, (size_t)blk * sizeof(double));
		free(Ra_col);
	}
	if (total) *total = (double)N_rep * sseMsum(B, blk, blk);
	return Ra_ret;
}

double* sseMmeanR(const double* const* M, unsigned rows, unsigned cols)
{
	size_t N_cols = _colsOr(rows, cols);
	double* Ra_ret = NEW_VEC(rows, false);
	// Divides by N_cols; with no columns this is 0/0, which is NaN.
	for (size_t i = 0; i < rows; i++)
		Ra_ret[i] = _sum(M[i], N_cols) / (double)N_cols;
	return Ra_ret;
}

double* sseSmeanR(const double* const* S, unsigned n)
{
	double* Ra_ret = sseSsumR(S, n, nullptr);
	// Row sums of the full symmetric matrix, each divided by n.
	double R_inv = 1.0 / (double)n;
	for (size_t i = 0; i < n; i++)
		Ra_ret[i] *= R_inv;
	return Ra_ret;
}

double* sseMmeanRavail(const double* const* M, unsigned rows, unsigned cols)
{
	size_t N_cols = _colsOr(rows, cols);
	const __m128d Na = _mm_set1_pd(KALDEN_NA_REAL);
	double* Ra_ret = NEW_VEC(rows, false);
	for (size_t i = 0; i < rows; i++) {
		const double* a = M[i];
		// The cmpneq mask is all ones where a value differs from KALDEN_NA_REAL, so NA entries
		// count as 0 in the sum; the divisor stays the full N_cols.
		double R_sum = _psum(N_cols,
			[&](size_t j) { __m128d x = _ld(a + j); return _mm_and_pd(x, _mm_cmpneq_pd(x, Na)); },
			[&](size_t j) { return a[j] != KALDEN_NA_REAL ? a[j] : 0.0; });
		Ra_ret[i] = R_sum / (double)N_cols;
	}
	return Ra_ret;
}

double* sseMmeanC(const double* const* M, unsigned rows, unsigned cols)
{
	size_t N_cols = _colsOr(rows, cols);
	// Column sums over all rows, each multiplied by 1/rows.
	double* Ra_ret = sseMsumC(M, rows, (unsigned)N_cols, nullptr);
	double R_inv = 1.0 / (double)rows;
	for (size_t j = 0; j < N_cols; j++)
		Ra_ret[j] *= R_inv;
	return Ra_ret;
}

double* sseMmeanCavail(const double* const* M, unsigned rows, unsigned cols)
{
	size_t N_cols = _colsOr(rows, cols);
	const __m128d Na = _mm_set1_pd(KALDEN_NA_REAL), One = _mm_set1_pd(1.0);
	double* Ra_ret = NEW_VEC(N_cols, false);
	_each(N_cols,
		[&](size_t j) {
			// Works on two columns at a time down all rows. cnt counts the available values of
			// each column by adding 1.0 under the mask, so a column with no available value gives
			// 0/0.
			__m128d sum = _mm_setzero_pd(), cnt = _mm_setzero_pd();
			for (size_t r = 0; r < rows; r++) {
				__m128d x = _ld(M[r] + j), m = _mm_cmpneq_pd(x, Na);
				sum = _mm_add_pd(sum, _mm_and_pd(x, m));
				cnt = _mm_add_pd(cnt, _mm_and_pd(One, m));
			}
			_st(Ra_ret + j, _mm_div_pd(sum, cnt));
		},
		[&](size_t j) {
			double R_sum = 0.0, R_cnt = 0.0;
			for (size_t r = 0; r < rows; r++) {
				double x = M[r][j];
				if (x == KALDEN_NA_REAL) continue;
				R_sum += x;
				R_cnt += 1.0;
			}
			Ra_ret[j] = R_sum / R_cnt;
		});
	return Ra_ret;
}

double sseTrSS(const double* const* S, unsigned n)
{
	// For a symmetric S, trace(S S) is the sum of all squared entries. For example, rows {1}, {2,
	// 3} give 2·4 + (1 + 9) = 18.
	cPairTotal lower, diag;
	for (size_t i = 0; i < n; i++) {
		lower.add(_sqsum(S[i], i));
		diag.add(S[i][i] * S[i][i]);
	}
	return 2.0 * lower.get() + diag.get();
}

double sseTrSS(const double* const* A, unsigned n, const double* const* B)
{
	cPairTotal lower, diag;
	for (size_t i = 0; i < n; i++) {
		// For symmetric A and B, trace(A B) = Σ A(i, j) B(i, j), so each lower off-diagonal
		// product counts twice.
		lower.add(_dot(A[i], B[i], i));
		diag.add(A[i][i] * B[i][i]);
	}
	return 2.0 * lower.get() + diag.get();
}

double diagSum(const double* const* M, unsigned n)
{
	cPairTotal total;
	for (size_t i = 0; i < n; i++)
		total.add(M[i][i]);
	return total.get();
}

double diagSum2matrix(const double* const* A, unsigned rA, unsigned cA, const double* const* B,
	unsigned rB, unsigned cB)
{
	(void)rB;
	// Sums the first min(rA, cB) diagonal entries of A B, each formed as row i of A dotted with
	// column i of B; B needs at least cA rows, and rB is not read.
	size_t N = rA < cB ? rA : cB;
	cPairTotal total;
	for (size_t i = 0; i < N; i++) {
		const double* a = A[i];
		// _mm_set_pd takes the high lane first, so B[j][i] pairs with a[j] and B[j + 1][i] pairs
		// with a[j + 1].
		total.add(_psum(cA, [&](size_t j) { return _mm_mul_pd(_ld(a + j), _mm_set_pd(B[j + 1][i], B[j][i])); },
			[&](size_t j) { return a[j] * B[j][i]; }));
	}
	return total.get();
}

double* sseSdiag(const double* const* S, unsigned n)
{
	double* Ra_ret = NEW_VEC(n, false);
	for (size_t i = 0; i < n; i++)
		Ra_ret[i] = S[i][i];
	return Ra_ret;
}

double* sseMdiag(const double* const* M, unsigned rows, unsigned cols)
{
	// Takes min(rows, cols) diagonal values, so a non-square M is allowed.
	size_t N = rows < cols ? rows : cols;
	double* Ra_ret = NEW_VEC(N, false);
	for (size_t i = 0; i < N; i++)
		Ra_ret[i] = M[i][i];
	return Ra_ret;
}

/* Products */

// Row summaries of a finished result: pair-order row sum / div.
static double* _rowMeans(double** R, size_t rows, const size_t* lens, size_t len, double div,
	const char* func, int line)
{
	// lens, when given, holds the length of each row; otherwise every row uses len. Each sum is
	// divided by div.
	double* Ra_ret = _vec(rows, false, func, line);
	for (size_t i = 0; i < rows; i++)
		Ra_ret[i] = _sum(R[i], lens ? lens[i] : len) / div;
	return Ra_ret;
}

double** sseMpM(const double* const* A, unsigned rA, unsigned cA, const double* const* B, unsigned rB,
	unsigned cB, double** means)
{
	// Row i of the result is built as the sum over j of A(i, j) times row j of B, one _axpy per j,
	// which is why the result starts zeroed.
	if (cA != rB) __halt("sseMpM", S_errCR, cA, rB);
	double** Ra_ret = NEW_MAT(rA, cB, true);
	for (size_t i = 0; i < rA; i++)
		for (size_t j = 0; j < cA; j++)
			_axpy(Ra_ret[i], B[j], A[i][j], cB);
	if (means) *means = _rowMeans(Ra_ret, rA, nullptr, cB, (double)cB, __func__, __LINE__);
	return Ra_ret;
}

double** sym_sseMpM(const double* const* A, unsigned rA, unsigned cA, const double* const* B, unsigned rB,
	unsigned cB)
{
	if (cA != rB) __halt("sym_sseMpM", S_errCR, cA, rB);
	double** Ra_ret = NEW_MAT(rA, cB, true);
	for (size_t i = 0; i < rA; i++) {
		// Only the first min(i + 1, cB) values of each row are formed, giving the lower triangle
		// of A B in full-matrix storage; the rest of the row stays 0.
		size_t N_len = i + 1 < cB ? i + 1 : cB;
		for (size_t j = 0; j < cA; j++)
			_axpy(Ra_ret[i], B[j], A[i][j], N_len);
	}
	return Ra_ret;
}

double** sseMpMt(const double* const* A, unsigned rA, unsigned cA, const double* const* B, unsigned rB,
	unsigned cB, double** means)
{
	if (cA != cB) __halt("sseMpMt", S_errCC, cA, cB);
	double** Ra_ret = NEW_MAT(rA, rB, false);
	// Each entry is row i of A dotted with row j of B, so the rows of both must be aligned.
	for (size_t i = 0; i < rA; i++)
		for (size_t j = 0; j < rB; j++)
			Ra_ret[i][j] = _dot(A[i], B[j], cA);
	if (means) *means = _rowMeans(Ra_ret, rA, nullptr, rB, (double)rB, __func__, __LINE__);
	return Ra_ret;
}

double** sseMpMt(const double* const* A, unsigned rA, unsigned cA)
{
	double** Ra_ret = NEW_MAT(rA, rA, false);
	// A(i) . A(j) and A(j) . A(i) round alike: each dot fills both places
	for (size_t i = 0; i < rA; i++)
		for (size_t j = 0; j <= i; j++)
			Ra_ret[i][j] = Ra_ret[j][i] = _dot(A[i], A[j], cA);
	return Ra_ret;
}

double** sym_sseMpMt(const double* const* A, unsigned rA, unsigned cA, const double* const* B, unsigned rB,
	unsigned cB, double** means)
{
	if (B) {
		if (cA != cB) __halt("sym_sseMpMt", S_errCC, cA, cB);
		if (rA != rB) __halt("sym_sseMpMt", S_errRR, rA, rB);
	} else
		B = A;
	// Only j <= i is computed, giving the lower triangle of A Bᵀ in triangle storage; with B null
	// the result is A Aᵀ.
	double** Ra_ret = NEW_SYM(rA, true);
	for (size_t i = 0; i < rA; i++)
		for (size_t j = 0; j <= i; j++)
			Ra_ret[i][j] = _dot(A[i], B[j], cA);
	if (means) {
		double* Ra_m = NEW_VEC(rA, false);
		for (size_t i = 0; i < rA; i++)
			Ra_m[i] = _sum(Ra_ret[i], i + 1) / (double)cA;
		*means = Ra_m;
	}
	return Ra_ret;
}

double** sseMtM(const double* const* M, unsigned rows, unsigned cols, double s)
{
	double** Ra_ret = NEW_SYM(cols, true);
	// Each row r of M adds row[j] times row[0..j] to triangle row j. After all rows, triangle row
	// j holds Σ_r M(r, j) M(r, 0..j), the lower triangle of Mᵀ M.
	for (size_t r = 0; r < rows; r++) {
		const double* row = M[r];
		for (size_t j = 0; j < cols; j++)
			_axpy(Ra_ret[j], row, row[j], j + 1);
	}
	// An s of 0 leaves the product unscaled; any other s scales the triangle in place.
	if (s != 0.0)
		sseSpC(Ra_ret, s, Ra_ret, cols);
	return Ra_ret;
}

double** sseMtM(const double* const* A, unsigned rA, unsigned cA, const double* const* B, unsigned rB,
	unsigned cB)
{
	if (rA != rB) __halt_format("sseMtM", SYST_INVL_DIM_MSG, "matrix multiplication", (int)rA, (int)rB);
	double** Ra_ret = NEW_MAT(cA, cB, true);
	// Row j of Aᵀ B collects A(r, j) times row r of B over all rows r.
	for (size_t r = 0; r < rA; r++)
		for (size_t j = 0; j < cA; j++)
			_axpy(Ra_ret[j], B[r], A[r][j], cB);
	return Ra_ret;
}

double** sym_sseMtM(const double* const* A, unsigned rA, unsigned cA, const double* const* B, unsigned rB,
	unsigned cB)
{
	if (rA != rB) __halt_format("sym_sseMtM", SYST_INVL_DIM_MSG, "matrix multiplication", (int)rA, (int)rB);
	if (cA != cB) __halt_format("sym_sseMtM", SYST_INVL_DIM_MSG, "matrix multiplication", (int)cA, (int)cB);
	double** Ra_ret = NEW_SYM(cA, true);
	for (size_t r = 0; r < rA; r++)
		for (size_t j = 0; j < cA; j++)
			_axpy(Ra_ret[j], B[r], A[r][j], j + 1);
	return Ra_ret;
}

double** sseMtS(const double* const* M, unsigned rows, unsigned cols, const double* const* S, unsigned n)
{
	if (rows != n) __halt_format("sseMtS", SYST_INVL_DIM_MSG, "matrix multiplication", (int)rows, (int)n);
	double** Ra_ret = NEW_MAT(cols, n, true);
	double* Ra_col = NEW_VEC(n, false);
	for (size_t j = 0; j < cols; j++) {
		// Row j of Mᵀ S equals S times column j of M because S is symmetric. The column is strided
		// in M, so it is gathered into an aligned buffer first.
		for (size_t r = 0; r < n; r++)
			Ra_col[r] = M[r][j];
		_vpS(Ra_col, n, S, nullptr, Ra_ret[j]);
	}
	free(Ra_col);
	return Ra_ret;
}

double* sseVpM(const double* v, unsigned n, const double* const* M, unsigned rows, unsigned cols,
	double** mean)
{
	if (n != rows) __halt("sseVpM", S_errCR, n, rows);
	double* Ra_ret = NEW_VEC(cols, true);
	// Computes vᵀ M as the rows of M weighted by v and added in row order.
	for (size_t r = 0; r < rows; r++)
		_axpy(Ra_ret, M[r], v[r], cols);
	if (mean) {
		double* Ra_m = NEW_VEC(1, false);
		// The mean comes back in a newly allocated one-element vector.
		Ra_m[0] = _sum(Ra_ret, cols) / (double)cols;
		*mean = Ra_m;
	}
	return Ra_ret;
}

double** sseMpD(const double* const* M, unsigned rows, unsigned cols, const double* D)
{
	double** Ra_ret = NEW_MAT(rows, cols, false);
	for (size_t i = 0; i < rows; i++) {
		const double* a = M[i];
		double* o = Ra_ret[i];
		// Scales column j by D[j], that is, M diag(D); D must be aligned.
		_each(cols, [&](size_t j) { _st(o + j, _mm_mul_pd(_ld(a + j), _ld(D + j))); },
			[&](size_t j) { o[j] = a[j] * D[j]; });
	}
	return Ra_ret;
}

double** sseSpD(const double* const* S, unsigned n, const double* D)
{
	double** Ra_ret = NEW_MAT(n, n, false);
	for (size_t i = 0; i < n; i++) {
		const double* a = S[i];
		double* o = Ra_ret[i];
		_each(i + 1, [&](size_t j) { _st(o + j, _mm_mul_pd(_ld(a + j), _ld(D + j))); },
			[&](size_t j) { o[j] = a[j] * D[j]; });
		// The part above the diagonal takes S from the mirrored position, so the result is a full
		// square.
		for (size_t j = i + 1; j < n; j++)
			o[j] = S[j][i] * D[j];
	}
	return Ra_ret;
}

double** sseSpDpSt(const double* const* S, unsigned n, const double* D)
{
	double** Ra_ret = NEW_SYM(n, true);
	double* Ra_t = NEW_VEC(n, false);
	double* Ra_u = NEW_VEC(n, false);
	for (size_t i = 0; i < n; i++) {
		// Row i of S D S is row i of S scaled by D, then multiplied by S; only its first i + 1
		// values are kept for the triangle result.
		_symRow(S, n, i, Ra_t);
		_each(n, [&](size_t k) { _st(Ra_t + k, _mm_mul_pd(_ld(Ra_t + k), _ld(D + k))); },
			[&](size_t k) { Ra_t[k] = Ra_t[k] * D[k]; });
		_vpS(Ra_t, n, S, nullptr, Ra_u);
		memcpy(Ra_ret[i], Ra_u, (i + 1) * sizeof(double));
	}
	free(Ra_t);
	free(Ra_u);
	return Ra_ret;
}

double** sseSpB(const double* const* S, unsigned n, const double* const* B, unsigned blk, unsigned rep)
{
	// n must equal blk·rep, otherwise the call halts.
	size_t N = (size_t)blk * rep;
	if (N != n)
		__halt("sseSpB", "Size of first matrix[%d] should be dimension of second block matrix[%d] times repeatition[%d]",
			(int)n, (int)blk, (int)rep);
	double** Ra_ret = NEW_MAT(n, n, true);
	double* Ra_row = NEW_VEC(n, false);
	for (size_t i = 0; i < n; i++) {
		_symRow(S, n, i, Ra_row);
		for (size_t b = 0; b < rep; b++) {
			size_t N_off = b * blk;
			// In the block-diagonal right operand, column N_off + l of the row meets block row l
			// of copy b, so segment b of the result row gets Σ_l S(i, N_off + l) B[l]. The segment
			// may start at an odd column, hence the unaligned form.
			for (size_t l = 0; l < blk; l++)
				_axpyu(Ra_ret[i] + N_off, B[l], Ra_row[N_off + l], blk);
		}
	}
	free(Ra_row);
	return Ra_ret;
}

double** sseStS(const double* const* L, unsigned n)
{
	double** Ra_ret = NEW_SYM(n, true);
	for (size_t r = 0; r < n; r++) {
		const double* row = L[r];
		// L is lower-triangular in triangle storage, so row r has values only in columns 0..r; the
		// accumulation gives the lower triangle of Lᵀ L.
		for (size_t j = 0; j <= r; j++)
			_axpy(Ra_ret[j], row, row[j], j + 1);
	}
	return Ra_ret;
}

void multMpM(const double* const* A, unsigned aRowEnd, unsigned aColEnd, unsigned aRowStart,
	unsigned aColStart, const double* const* B, unsigned bRowEnd, unsigned bColEnd, unsigned bRowStart,
	unsigned bColStart, double** C, unsigned cRowEnd, unsigned cColEnd, unsigned cRowStart,
	unsigned cColStart)
{
	(void)cRowEnd;
	(void)cColEnd;
	// End bounds are exclusive, so aColStart 2 with aColEnd 5 covers three columns; the inner
	// sizes must match or the call halts.
	unsigned N_inner = aColEnd - aColStart, N_bRows = bRowEnd - bRowStart;
	if (N_inner != N_bRows) __halt("multMpM", S_errCR, N_inner, N_bRows);
	size_t N_rows = aRowEnd - aRowStart, N_cols = bColEnd - bColStart;
	for (size_t i = 0; i < N_rows; i++) {
		const double* a = A[aRowStart + i] + aColStart;
		double* c = C[cRowStart + i] + cColStart;
		for (size_t k = 0; k < N_cols; k++) {
			double R_sum = 0.0;
			for (size_t j = 0; j < N_inner; j++)
				R_sum += a[j] * B[bRowStart + j][bColStart + k];
			// Adds into C instead of overwriting, so several products can accumulate into one
			// block; cRowEnd and cColEnd are not read.
			c[k] += R_sum;
		}
	}
}

void multMpMt(const double* const* A, unsigned aRowEnd, unsigned aColEnd, unsigned aRowStart,
	unsigned aColStart, const double* const* B, unsigned bRowEnd, unsigned bColEnd, unsigned bRowStart,
	unsigned bColStart, double** C, unsigned cRowEnd, unsigned cColEnd, unsigned cRowStart,
	unsigned cColStart, double** means)
{
	(void)cRowEnd;
	(void)cColEnd;
	unsigned N_inner = aColEnd - aColStart, N_bInner = bColEnd - bColStart;
	if (N_inner != N_bInner) __halt("multMpMt", S_errCC, N_inner, N_bInner);
	size_t N_rows = aRowEnd - aRowStart, N_cols = bRowEnd - bRowStart;
	for (size_t j = 0; j < N_rows; j++) {
		const double* a = A[aRowStart + j] + aColStart;
		double* c = C[cRowStart + j] + cColStart;
		for (size_t k = 0; k < N_cols; k++) {
			const double* b = B[bRowStart + k] + bColStart;
			double R_sum = 0.0;
			for (size_t l = 0; l < N_inner; l++)
				R_sum += a[l] * b[l];
			// Unlike multMpM, this overwrites the target block.
			c[k] = R_sum;
		}
	}
	if (means) {
		// The means sum the written block row by row in plain left-to-right order, not pair order,
		// and divide by its column count.
		double* Ra_m = NEW_VEC(N_rows, false);
		for (size_t j = 0; j < N_rows; j++) {
			const double* c = C[cRowStart + j] + cColStart;
			double R_sum = 0.0;
			for (size_t k = 0; k < N_cols; k++)
				R_sum += c[k];
			Ra_m[j] = R_sum / (double)N_cols;
		}
		*means = Ra_m;
	}
}

double** multMpMt(const double* const* A, unsigned rA, unsigned cA, const double* const* B, unsigned rB,
	unsigned cB, double** means)
{
	// Halts when the inner sizes differ; the result is a new rA × rB matrix filled through the
	// block form.
	if (cA != cB) __halt("multMpMt", "DIMERR");
	double** Ra_ret = NEW_MAT(rA, rB, false);
	multMpMt(A, rA, cA, 0, 0, B, rB, cB, 0, 0, Ra_ret, rA, rB, 0, 0, means);
	return Ra_ret;
}

double** multMS(const double* const* M, unsigned rows, unsigned cols, const double* const* S, unsigned n)
{
	if (cols != n)
		__halt("multMS", "Column size of first matrix [%d] is not match with dimension of second symmetric matrix [%d]",
			(int)cols, (int)n);
	double** Ra_ret = NEW_MAT(rows, n, true);
	// Full M S with S(j, k) read from the triangle through _symAt; the scalar loops need no
	// alignment.
	for (size_t r = 0; r < rows; r++)
		for (size_t k = 0; k < n; k++) {
			double R_sum = 0.0;
			for (size_t j = 0; j < n; j++)
				R_sum += M[r][j] * _symAt(S, j, k);
			Ra_ret[r][k] = R_sum;
		}
	return Ra_ret;
}

double** multMP(const double* const* M, unsigned rows, unsigned cols, const double* values, unsigned pRows,
	unsigned pCols, const unsigned* rowEnds, const unsigned* colIdx)
{
	if (cols != pRows)
		__halt("multMP", "Column size of first matrix [%d] is not match with row size of second sparase matrix [%d]",
			(int)cols, (int)pRows);
	double** Ra_ret = NEW_MAT(rows, pCols, true);
	// The sparse operand is row-compressed. Row i's entries run from rowEnds[i - 1] (0 for the
	// first row) up to rowEnds[i], and each value goes to column colIdx[k]; for example, rowEnds
	// {2, 3} gives row 0 positions 0 and 1, and row 1 position 2.
	for (size_t r = 0; r < rows; r++)
		for (size_t i = 0; i < pRows; i++) {
			double R_m = M[r][i];
			for (size_t k = i ? rowEnds[i - 1] : 0; k < rowEnds[i]; k++)
				Ra_ret[r][colIdx[k]] += R_m * values[k];
		}
	return Ra_ret;
}

double** multSMt(const double* const* S, unsigned n, const double* const* M, unsigned rows, unsigned cols)
{
	if (n != cols) __halt_format("multSMt", SYST_INVL_DIM_MSG, "matrix multiplication", (int)n, (int)cols);
	double** Ra_ret = NEW_MAT(n, rows, false);
	// The result is n × rows, with entry (i, r) = row i of S dotted with row r of M.
	for (size_t i = 0; i < n; i++)
		for (size_t r = 0; r < rows; r++) {
			double R_sum = 0.0;
			for (size_t j = 0; j < n; j++)
				R_sum += _symAt(S, i, j) * M[r][j];
			Ra_ret[i][r] = R_sum;
		}
	return Ra_ret;
}

double* multMV(const double* const* M, unsigned rows, unsigned cols, const double* v)
{
	double* Ra_ret = NEW_VEC(rows, false);
	for (size_t r = 0; r < rows; r++) {
		double R_sum = 0.0;
		for (size_t j = 0; j < cols; j++)
			R_sum += M[r][j] * v[j];
		Ra_ret[r] = R_sum;
	}
	return Ra_ret;
}

double** multMtM(const double* const* M, unsigned rows, unsigned cols)
{
	// Computes every (j, k) pair on its own over all rows, giving a full square.
	double** Ra_ret = NEW_MAT(cols, cols, true);
	for (size_t j = 0; j < cols; j++)
		for (size_t k = 0; k < cols; k++) {
			double R_sum = 0.0;
			for (size_t r = 0; r < rows; r++)
				R_sum += M[r][j] * M[r][k];
			Ra_ret[j][k] = R_sum;
		}
	return Ra_ret;
}

double** multMMt(const double* const* M, unsigned rows, unsigned cols)
{
	// Its rows come from _plain rather than the aligned allocator used by the other results.
	double** Ra_ret = _plain(rows, rows, __func__, __LINE__);
	for (size_t i = 0; i < rows; i++)
		for (size_t j = 0; j < rows; j++) {
			double R_sum = 0.0;
			for (size_t k = 0; k < cols; k++)
				R_sum += M[i][k] * M[j][k];
			Ra_ret[i][j] = R_sum;
		}
	return Ra_ret;
}

/* Block-diagonal kernels */

double** sseMpB(const double* const* M, unsigned rows, unsigned cols, const double* const* B, unsigned blk,
	unsigned rep)
{
	size_t N = (size_t)blk * rep;
	// Two shapes are accepted. When cols = blk·rep, M is multiplied by the block-diagonal matrix;
	// otherwise, with rep > 1 and cols = rep, each column of M stands for one block column. The
	// first test wins when both hold.
	if (cols == N) {
		double** Ra_ret = NEW_MAT(rows, N, true);
		for (size_t i = 0; i < rows; i++)
			for (size_t b = 0; b < rep; b++) {
				size_t N_off = b * blk;
				for (size_t l = 0; l < blk; l++)
					_axpyu(Ra_ret[i] + N_off, B[l], M[i][N_off + l], blk);
			}
		return Ra_ret;
	}
	// In the second shape, result(i, j·blk + k) = M(i, j) times the sum of column k of B. For
	// example, blk 2, rep 3 and cols 3 give 6 result columns, two per column of M.
	if (rep > 1 && cols == rep) {
		double** Ra_ret = NEW_MAT(rows, N, true);
		double* Ra_col = NEW_VEC(blk, false);
		_blockColSums(B, blk, Ra_col);
		for (size_t i = 0; i < rows; i++)
			for (size_t j = 0; j < rep; j++) {
				double R_m = M[i][j];
				double* o = Ra_ret[i] + j * blk;
				for (size_t k = 0; k < blk; k++)
					o[k] = R_m * Ra_col[k];
			}
		free(Ra_col);
		return Ra_ret;
	}
	__halt("sseMpB", S_errBlkCol, (int)cols, (int)blk, (int)rep);
}

double** sseMpBt(const double* const* M, unsigned rows, unsigned cols, const double* const* B, unsigned blk,
	unsigned rep)
{
	size_t N = (size_t)blk * rep;
	// result(i, off + k) is block b's slice of row i dotted with row k of B, that is, M times the
	// transpose of the block-diagonal matrix.
	if (cols != N) __halt("sseMpBt", S_errBlkCol, (int)cols, (int)blk, (int)rep);
	double** Ra_ret = NEW_MAT(rows, cols, true);
	for (size_t i = 0; i < rows; i++)
		for (size_t b = 0; b < rep; b++) {
			size_t N_off = b * blk;
			for (size_t k = 0; k < blk; k++)
				Ra_ret[i][N_off + k] = _dotu(M[i] + N_off, B[k], blk);
		}
	return Ra_ret;
}

double** sseBpM(const double* const* B, unsigned blk, unsigned rep, const double* const* M, unsigned mRows,
	unsigned mCols)
{
	size_t N = (size_t)blk * rep;
	// When mRows = N, row off + j of the result gathers B(j, l) times row off + l of M, within its
	// own block only.
	if (mRows == N) {
		double** Ra_ret = NEW_MAT(N, mCols, true);
		for (size_t b = 0; b < rep; b++) {
			size_t N_off = b * blk;
			for (size_t j = 0; j < blk; j++)
				for (size_t l = 0; l < blk; l++)
					_axpy(Ra_ret[N_off + j], M[N_off + l], B[j][l], mCols);
		}
		return Ra_ret;
	}
	// When mRows = rep, each row b of M is spread over the blk rows of block b, with row j scaled
	// by the sum of row j of B.
	if (mRows == rep) {
		double** Ra_ret = NEW_MAT(N, mCols, true);
		for (size_t j = 0; j < blk; j++) {
			double R_sum = _sum(B[j], blk);
			__m128d Sum = _mm_set1_pd(R_sum);
			for (size_t b = 0; b < rep; b++) {
				const double* m = M[b];
				double* o = Ra_ret[b * blk + j];
				_each(mCols, [&](size_t k) { _st(o + k, _mm_mul_pd(_ld(m + k), Sum)); },
					[&](size_t k) { o[k] = m[k] * R_sum; });
			}
		}
		return Ra_ret;
	}
	__halt("sseBpM", "Incompatible dimension");
}

double** sseBpMt(const double* const* B, unsigned blk, unsigned rep, const double* const* M, unsigned mRows,
	unsigned mCols)
{
	size_t N = (size_t)blk * rep;
	// result(off + i, d) is row i of B dotted with block b's slice of row d of M.
	if (mCols == N) {
		double** Ra_ret = NEW_MAT(N, mRows, true);
		for (size_t b = 0; b < rep; b++) {
			size_t N_off = b * blk;
			for (size_t i = 0; i < blk; i++)
				for (size_t d = 0; d < mRows; d++)
					Ra_ret[N_off + i][d] = _dotu(B[i], M[d] + N_off, blk);
		}
		return Ra_ret;
	}
	// When mCols = rep, result(b·blk + i, d) = (sum of row i of B) times M(d, b).
	if (mCols == rep) {
		double** Ra_ret = NEW_MAT(N, mRows, true);
		for (size_t i = 0; i < blk; i++) {
			double R_sum = _sum(B[i], blk);
			for (size_t b = 0; b < rep; b++)
				for (size_t d = 0; d < mRows; d++)
					Ra_ret[b * blk + i][d] = R_sum * M[d][b];
		}
		return Ra_ret;
	}
	__halt("sseBpMt", "Incompatible dimension");
}

/* Triple products and quadratic forms */

// v = a B over the first n rows of B (row order), v of len values.
static void _vB(const double* a, size_t n, const double* const* B, size_t len, double* v)
{
	// Forms v = Σ_{j<n} a[j] times row j of B, with v and each row of B aligned.
	_zero(v, len);
	for (size_t j = 0; j < n; j++)
		_axpy(v, B[j], a[j], len);
}

double** sseMMM(const double* const* A, unsigned rA, unsigned cA, const double* const* B, unsigned rB,
	unsigned cB, const double* const* C, unsigned rC, unsigned cC)
{
	// The inner sizes are not checked: the smaller of each pair is used, so extra columns of A or
	// extra rows of C are left out.
	size_t N_in1 = cA < rB ? cA : rB, N_in2 = cB < rC ? cB : rC;
	double** Ra_ret = NEW_MAT(rA, cC, true);
	double* Ra_v = NEW_VEC(cB, false);
	for (size_t i = 0; i < rA; i++) {
		// v is row i of A times B, and row i of the result is then v C, so the intermediate
		// product A B is never stored.
		_vB(A[i], N_in1, B, cB, Ra_v);
		for (size_t k = 0; k < N_in2; k++)
			_axpy(Ra_ret[i], C[k], Ra_v[k], cC);
	}
	free(Ra_v);
	return Ra_ret;
}

double** sseMSM(const double* const* A, unsigned rA, unsigned cA, const double* const* S, unsigned n,
	const double* const* B, unsigned rB, unsigned cB)
{
	// Both inner sizes must match the order of S, otherwise the call halts.
	if (cA != n) __halt_format("sseMSM", SYST_INVL_DIM, (int)cA, (int)n);
	if (n != rB) __halt("sseMSM", S_errCR, n, rB);
	double** Ra_ret = NEW_MAT(rA, cB, true);
	double* Ra_v = NEW_VEC(n, false);
	for (size_t i = 0; i < rA; i++) {
		// v is row i of A times the symmetric S, and v B then gives row i of the result.
		_vpS(A[i], n, S, nullptr, Ra_v);
		for (size_t k = 0; k < n; k++)
			_axpy(Ra_ret[i], B[k], Ra_v[k], cB);
	}
	free(Ra_v);
	return Ra_ret;
}

double** sseMDM(const double* const* A, unsigned rA, unsigned cA, const double* D, const double* const* B,
	unsigned rB, unsigned cB)
{
	if (cA != rB) __halt_format("sseMDM", SYST_INVL_DIM_MSG, "MDM", (int)cA, (int)rB);
	double** Ra_ret = NEW_MAT(rA, cB, true);
	for (size_t i = 0; i < rA; i++)
		for (size_t j = 0; j < cA; j++)
			_axpy(Ra_ret[i], B[j], A[i][j] * D[j], cB);
	return Ra_ret;
}

double** sseMMMt(const double* const* A, unsigned rA, unsigned cA, const double* const* B, unsigned rB,
	unsigned cB)
{
	// Lower triangle of A B Aᵀ: entry (i, j) is (row i of A times B) dotted with row j of A, over
	// min(cA, cB) values.
	size_t N_in = cA < rB ? cA : rB, N_dot = cA < cB ? cA : cB;
	double** Ra_ret = NEW_SYM(rA, true);
	double* Ra_v = NEW_VEC(cB, false);
	for (size_t i = 0; i < rA; i++) {
		_vB(A[i], N_in, B, cB, Ra_v);
		for (size_t j = 0; j <= i; j++)
			Ra_ret[i][j] = _dot(Ra_v, A[j], N_dot);
	}
	free(Ra_v);
	return Ra_ret;
}

double** sseMMMt(const double* const* A, unsigned rA, unsigned cA, const double* const* B, unsigned rB,
	unsigned cB, const double* const* C, unsigned rC, unsigned cC)
{
	// A null C means A, which gives A B Aᵀ in full storage.
	if (C == nullptr) C = A;
	size_t N_in = cA < rB ? cA : rB, N_dot = cB < cC ? cB : cC;
	double** Ra_ret = NEW_MAT(rA, rC, true);
	double* Ra_v = NEW_VEC(cB, false);
	for (size_t i = 0; i < rA; i++) {
		_vB(A[i], N_in, B, cB, Ra_v);
		for (size_t j = 0; j < rC; j++)
			Ra_ret[i][j] = _dot(Ra_v, C[j], N_dot);
	}
	free(Ra_v);
	return Ra_ret;
}

// t = (a[k] D[k])_k.
static void _aD(const double* a, const double* D, size_t n, double* t)
{
	_each(n, [&](size_t k) { _st(t + k, _mm_mul_pd(_ld(a + k), _ld(D + k))); },
		[&](size_t k) { t[k] = a[k] * D[k]; });
}

double** sseMDMt(const double* const* A, unsigned rA, unsigned cA, const double* D, const double* const* B,
	unsigned rB, unsigned cB)
{
	// With B null, the result is A D Aᵀ in full storage and rB is taken from rA; otherwise cA must
	// equal cB.
	if (B) {
		if (cA != cB) __halt_format("sseMDMt", SYST_INVL_DIM, (int)cA, (int)cB);
	} else {
		B = A;
		rB = rA;
	}
	double** Ra_ret = NEW_MAT(rA, rB, true);
	double* Ra_t = NEW_VEC(cA, false);
	for (size_t i = 0; i < rA; i++) {
		// t is row i of A scaled by D, and it is then dotted with each row of B.
		_aD(A[i], D, cA, Ra_t);
		for (size_t j = 0; j < rB; j++)
			Ra_ret[i][j] = _dot(Ra_t, B[j], cA);
	}
	free(Ra_t);
	return Ra_ret;
}

double** sseMDMt(const double* const* A, unsigned rA, unsigned cA, const double* D)
{
	// Triangle form of A D Aᵀ: only j <= i is computed.
	double** Ra_ret = NEW_SYM(rA, true);
	double* Ra_t = NEW_VEC(cA, false);
	for (size_t i = 0; i < rA; i++) {
		_aD(A[i], D, cA, Ra_t);
		for (size_t j = 0; j <= i; j++)
			Ra_ret[i][j] = _dot(Ra_t, A[j], cA);
	}
	free(Ra_t);
	return Ra_ret;
}

double multVMV(const double* x, const double* const* M, unsigned n, const double* y)
{
	// Computes xᵀ M y column by column: for each column i, xᵀ M(:, i) times y[i]. A null y means y
	// = x.
	if (y == nullptr) y = x;
	double R_ret = 0.0;
	for (size_t i = 0; i < n; i++) {
		double R_sum = 0.0;
		for (size_t j = 0; j < n; j++)
			R_sum += x[j] * M[j][i];
		R_ret += R_sum * y[i];
	}
	return R_ret;
}

double sseVpMpV(const double* x, const double* const* M, unsigned n, const double* y, const double* mask)
{
	if (y == nullptr) y = x;
	double* Ra_t = NEW_VEC(n, false);
	// t = xᵀ M; with a mask, only the selected positions of t·y count.
	_vB(x, n, M, n, Ra_t);
	double R_ret = mask ? sseVVsel(mask, Ra_t, n, y) : _dot(Ra_t, y, n);
	free(Ra_t);
	return R_ret;
}

double sseVpSpV(const double* x, const double* const* S, unsigned n, const double* y, const double* mask)
{
	if (y == nullptr) y = x;
	double* Ra_t = NEW_VEC(n, false);
	// With a mask, _vpS already limits S to selected row and column pairs, and sseVVsel then keeps
	// only the selected positions of y.
	_vpS(x, n, S, mask, Ra_t);
	double R_ret = mask ? sseVVsel(mask, Ra_t, n, y) : _dot(Ra_t, y, n);
	free(Ra_t);
	return R_ret;
}

double sseVVmiss(const double* a, unsigned n, const double* b)
{
	if (b == nullptr) b = a;
	const __m128d Na = _mm_set1_pd(KALDEN_NA_REAL);
	// A pair counts only when neither value equals KALDEN_NA_REAL; any other pair adds 0.
	return _psum(n,
		[&](size_t i) {
			__m128d x = _ld(a + i), y = _ld(b + i);
			__m128d m = _mm_and_pd(_mm_cmpneq_pd(x, Na), _mm_cmpneq_pd(y, Na));
			return _mm_and_pd(_mm_mul_pd(x, y), m);
		},
		[&](size_t i) { return a[i] != KALDEN_NA_REAL && b[i] != KALDEN_NA_REAL ? a[i] * b[i] : 0.0; });
}

double sseVVsel(const double* mask, const double* a, unsigned n, const double* b)
{
	if (b == nullptr) b = a;
	// The mask values must be all-ones or all-zero bit patterns, and a null b means b = a.
	return _psum(n, [&](size_t i) { return _mm_and_pd(_mm_mul_pd(_ld(a + i), _ld(b + i)), _ld(mask + i)); },
		[&](size_t i) { return _andBits(a[i] * b[i], mask[i]); });
}

/* Symmetric matrix times vector */

double* sseVpS(const double* v, unsigned n, const double* const* S, unsigned m, const double* mask,
	double* out)
{
	// out, when given, must hold n aligned values and is overwritten; otherwise a new vector is
	// returned.
	if (n != m) __halt("sseVpS", "Vector size[%d] is not match to the size of symmetric matrix[%d]", (int)n, (int)m);
	if (out == nullptr) out = NEW_VEC(n, false);
	_vpS(v, n, S, mask, out);
	return out;
}

double* sseVpS(const double* v, unsigned n, const double* const* S, const double* mask)
{
	return sseVpS(v, n, S, n, mask, nullptr);
}

/* Kronecker products */

double** krnkMM(const double* const* A, unsigned rA, unsigned cA, const double* const* B, unsigned rB,
	unsigned cB)
{
	// Entry (i·rB + k, j·cB + l) = A(i, j) B(k, l). For example, a 2 × 2 with a 3 × 3 gives 6 × 6,
	// whose (4, 5) is A(1, 1) B(1, 2).
	size_t N_rows = (size_t)rA * rB, N_cols = (size_t)cA * cB;
	double** Ra_ret = NEW_MAT(N_rows, N_cols, false);
	for (size_t i = 0; i < rA; i++)
		for (size_t k = 0; k < rB; k++) {
			double* o = Ra_ret[i * rB + k];
			for (size_t j = 0; j < cA; j++)
				for (size_t l = 0; l < cB; l++)
					o[j * cB + l] = A[i][j] * B[k][l];
		}
	return Ra_ret;
}

double** krnkSS(const double* const* S, unsigned n, const double* const* T, unsigned m)
{
	size_t N = (size_t)n * m;
	double** Ra_ret = NEW_SYM(N, false);
	for (size_t p = 0; p < N; p++) {
		// Row p splits into the block index i = p / m and the inner index k = p % m, and q splits
		// the same way; both factors come from triangles through _symAt. For example, with m = 2,
		// p = 3 gives i = 1 and k = 1.
		size_t i = p / m, k = p % m;
		for (size_t q = 0; q <= p; q++)
			Ra_ret[p][q] = _symAt(S, i, q / m) * _symAt(T, k, q % m);
	}
	return Ra_ret;
}

double** sseSkS(const double* const* S, unsigned n, const double* const* T, unsigned m)
{
	size_t N = (size_t)n * m;
	double** Ra_ret = NEW_SYM(N, false);
	double* Ra_t = NEW_VEC(m, false);
	for (size_t i = 0; i < n; i++)
		for (size_t k = 0; k < m; k++) {
			// Row i·m + k of S ⊗ T is, in block column j, S(i, j) times the full row k of T; only
			// j <= i is needed for the triangle.
			double* o = Ra_ret[i * m + k];
			_symRow(T, m, k, Ra_t);
			for (size_t j = 0; j <= i; j++) {
				double R_s = S[i][j];
				__m128d Sv = _mm_set1_pd(R_s);
				// seg starts at column j·m, which may be odd, hence the unaligned stores; Ra_t is
				// read aligned from offset 0.
				double* seg = o + j * m;
				// The diagonal block stops at the diagonal element
				size_t N_len = j < i ? m : k + 1;
				_each(N_len, [&](size_t l) { _stu(seg + l, _mm_mul_pd(Sv, _ld(Ra_t + l))); },
					[&](size_t l) { seg[l] = R_s * Ra_t[l]; });
			}
		}
	free(Ra_t);
	return Ra_ret;
}

double** krnkSI(const double* const* S, unsigned n, unsigned m)
{
	size_t N = (size_t)n * m;
	// S ⊗ I_m holds S(i, j) only where the inner indices match, so only (i·m + k, j·m + k) is set
	// and the rest stays 0; j <= i keeps that column at or below its row.
	double** Ra_ret = NEW_SYM(N, true);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j <= i; j++)
			for (size_t k = 0; k < m; k++)
				Ra_ret[i * m + k][j * m + k] = S[i][j];
	return Ra_ret;
}

/* Vector helpers */

void sseVneg(double* x, unsigned n, double* out, double c)
{
	if (out == nullptr) out = x;
	// c != c is true only for NaN, so a NaN c selects plain negation by flipping the sign bit, and
	// any other c gives c - x. A null out writes in place. The flip gives -0.0 for x = +0.0, where
	// 0 - x would give +0.0.
	if (c != c) {
		const __m128d Sign = _mm_set1_pd(-0.0);
		_each(n, [&](size_t i) { _st(out + i, _mm_xor_pd(_ld(x + i), Sign)); }, [&](size_t i) { out[i] = -x[i]; });
	} else {
		__m128d C = _mm_set1_pd(c);
		_each(n, [&](size_t i) { _st(out + i, _mm_sub_pd(C, _ld(x + i))); }, [&](size_t i) { out[i] = c - x[i]; });
	}
}

void sseVnegMul(double c, double* x, unsigned n, double* out)
{
	if (out == nullptr) out = x;
	// Computes -x·c, flipping the sign of x by XOR with -0.0 before the multiply; a null out
	// writes in place.
	const __m128d Sign = _mm_set1_pd(-0.0), C = _mm_set1_pd(c);
	_each(n, [&](size_t i) { _st(out + i, _mm_mul_pd(_mm_xor_pd(_ld(x + i), Sign), C)); },
		[&](size_t i) { out[i] = -x[i] * c; });
}

double SP1(const double* const* M, unsigned n, double a, double b)
{
	(void)M;
	(void)n;
	(void)b;
	return a;
}

} // namespace TORVEL
