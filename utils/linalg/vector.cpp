/*
 * Implements cVector, a sized array of doubles that either owns its buffer or borrows it, as
 * B_dontFree records. Constructors and init fill or adopt a buffer, every allocation goes through
 * _sseVector or _sseEmptyVec, and _release frees only owned buffers. Arithmetic either builds a
 * new owned result and wraps it with the (buffer, size, 0) constructor, or writes back into
 * Ra_data. In both cases the element work goes to the sse* kernels after size checks that halt on
 * a mismatch. Index-based methods share _markers and _gather to validate positions, and reductions
 * return plain doubles.
 */
#include "utils/linalg/vector.h"

#include <emmintrin.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/memmgr.h"

namespace TORVEL {

// Source name passed to the memory-failure halts in this file.
static const char* const S_vectorSrc = "utils/linalg/vector";

// Element count of a result, which must fit the 32-bit size of a vector.
static unsigned _resultSize(const char* S_func, size_t N_count)
{
	// Sizes arrive as size_t, so a product such as 70000 * 70000 is seen whole here rather than
	// wrapping in 32-bit arithmetic first.
	if (N_count > (size_t)UINT_MAX)
		__halt_format(S_func, FAIL_MEMALLOC, INT_MAX, S_vectorSrc, __LINE__);
	return (unsigned)N_count;
}

// Whole numbers from -500 to 499 drawn from the library's rand().
static void _randomFill(double* Ra_dst, unsigned n)
{
	for (size_t i = 0; i < n; i++)
		Ra_dst[i] = (double)(rand() % 1000) - 500.0;
}

// An owned copy of n elements; a vector without a buffer gives zeros.
static double* _copyOf(const double* Ra_src, unsigned n)
{
	return Ra_src ? _sseVector(n, Ra_src) : _sseEmptyVec(n);
}

// Halts with the given label when a pointer is null. Callers invoke it only when a count is
// nonzero, so an empty input may come with a null pointer.
static void _requireData(const char* S_func, const char* S_what, const void* Vp_data)
{
	if (Vp_data == nullptr)
		__halt_format(S_func, SYST_NULL_DATA, S_what);
}

void cVector::_release()
{
	// Borrowed buffers are left alone. N_size is not touched, so after rem() the size still reads
	// as before while the data pointer is null.
	if (!B_dontFree && Ra_data)
		free(Ra_data);
	Ra_data = nullptr;
}

void cVector::_checkSize(const char* S_func, const char* S_label, unsigned N_given) const
{
	// Exact-size rule for element-wise operations; the message reports this vector's size first,
	// then the other.
	if (N_given != N_size)
		__halt_format(S_func, SYST_INVL_DIM_MSG, S_label, (int)N_size, (int)N_given);
}

void cVector::_checkAtLeast(const char* S_func, const char* S_label, unsigned N_given) const
{
	// Weaker rule: the other operand may be longer, and only its first N_size elements are used.
	if (N_given < N_size)
		__halt_format(S_func, SYST_INVL_DIM_MSG, S_label, (int)N_size, (int)N_given);
}

// Returns one zeroed byte per position, with 1 at each listed index; the caller owns the array and
// must delete[] it. Example: size 4 with idx {3,1} gives marks {0,1,0,1}.
char* cVector::_markers(const char* S_func, const unsigned* Na_idx, unsigned N_idx) const
{
	if (N_idx) _requireData(S_func, "Index list", Na_idx);
	// At least one byte is allocated, so a zero-size vector still gets a real array.
	char* Ba_mark = new (std::nothrow) char[N_size ? N_size : 1];
	if (Ba_mark == nullptr)
		__halt_format(S_func, FAIL_MEMALLOC_W_SYSMSG, (int)N_size, S_vectorSrc, __LINE__,
			strerror(ENOMEM));
	memset(Ba_mark, 0x00, N_size);
	for (size_t i = 0; i < N_idx; i++) {
		unsigned v = Na_idx[i];
		// The markers are freed before halting on an index past the end or on a repeated index.
		if (v >= N_size || Ba_mark[v]) {
			delete[] Ba_mark;
			if (v >= N_size)
				__halt(S_func, "SYSERR : Index [%u] points past the vector of size [%u]", v, N_size);
			__halt(S_func, "SYSERR : Index [%u] is listed more than once", v);
		}
		Ba_mark[v] = 1;
	}
	return Ba_mark;
}

/*
 * Construction and lifetime
 */

cVector::cVector() : B_dontFree(0), N_size(0), Ra_data(nullptr)
{
}

// The source keeps its pointer but is marked borrowed, so its destructor leaves the buffer to this
// vector.
cVector::cVector(cVector&& src) : B_dontFree(src.B_dontFree), N_size(src.N_size), Ra_data(src.Ra_data)
{
	src.B_dontFree = 1;
}

// A deep copy that is always owned, even when the source borrowed its buffer.
cVector::cVector(const cVector& src) : B_dontFree(0), N_size(src.N_size),
	Ra_data(_copyOf(src.Ra_data, src.N_size))
{
}

// A buffer this vector allocates is always its own, whatever flag was asked
// for: marking it borrowed would leave nobody to release it.
cVector::cVector(double* buf, unsigned n, char dontFree) : B_dontFree(buf ? dontFree : 0), N_size(n),
	Ra_data(buf ? buf : _sseEmptyVec(n))
{
}

cVector::cVector(double v, unsigned n) : B_dontFree(0), N_size(n), Ra_data(_sseVector(n))
{
	sseVinit(Ra_data, n, v);
}

// Zeroed, or filled by _randomFill when random is nonzero.
cVector::cVector(unsigned n, char random) : B_dontFree(0), N_size(n), Ra_data(_sseEmptyVec(n))
{
	if (random) _randomFill(Ra_data, n);
}

// Repeats each element rep times in a row: {1,2} with rep 3 becomes {1,1,1,2,2,2}, and rep 0 gives
// an empty vector.
cVector::cVector(const cVector& src, unsigned rep) : B_dontFree(0), N_size(0), Ra_data(nullptr)
{
	N_size = _resultSize("cVector", (size_t)src.N_size * rep);
	// rep 1 goes through _copyOf, so a source without a buffer still yields zeros instead of being
	// read through null.
	if (rep == 1) {
		Ra_data = _copyOf(src.Ra_data, src.N_size);
		return;
	}
	Ra_data = _sseVector(N_size);
	for (size_t i = 0, k = 0; i < src.N_size; i++)
		for (size_t r = 0; r < rep; r++)
			Ra_data[k++] = src.Ra_data[i];
}

// Takes the V field of each record, in record order.
cVector::cVector(const xRealSort* recs, unsigned n) : B_dontFree(0), N_size(n), Ra_data(nullptr)
{
	if (n) _requireData("cVector", "Sort records", recs);
	Ra_data = _sseVector(n);
	for (size_t i = 0; i < n; i++)
		Ra_data[i] = recs[i].V;
}

cVector::~cVector()
{
	_release();
}

// Replaces the contents. A given buf is adopted with the dontFree flag; otherwise a new owned
// buffer of n elements is filled with *fill, else with random numbers when random is set, else
// with zeros.
void cVector::init(unsigned n, double* buf, const double* fill, char random, char dontFree)
{
	double* Ra_new = buf;
	char B_flag = dontFree;
	if (buf == nullptr) {
		// Allocated here, hence owned.
		B_flag = 0;
		if (fill) {
			Ra_new = _sseVector(n);
			sseVinit(Ra_new, n, *fill);
		} else {
			Ra_new = _sseEmptyVec(n);
			if (random) _randomFill(Ra_new, n);
		}
	}
	// Re-adopting the current buffer must not release it.
	if (Ra_new != Ra_data) _release();
	Ra_data = Ra_new;
	N_size = n;
	B_dontFree = B_flag;
}

void cVector::rem()
{
	_release();
}

// The copy is made before the old buffer is released, so assigning a vector to itself keeps its
// values.
cVector& cVector::operator=(const cVector& src)
{
	double* Ra_copy = _copyOf(src.Ra_data, src.N_size);
	_release();
	Ra_data = Ra_copy;
	N_size = src.N_size;
	B_dontFree = 0;
	return *this;
}

cVector& cVector::operator=(cVector&& src)
{
	if (&src == this) return *this;
	unsigned n = src.N_size;
	double* Ra_new = src.Ra_data;
	char B_flag = src.B_dontFree;
	// The source is marked borrowed first, so when it is destroyed it never frees the buffer
	// passed on here.
	src.B_dontFree = 1;
	// A source with no buffer leaves this vector with fresh owned zeros of the source size.
	if (Ra_new == nullptr) {
		Ra_new = _sseEmptyVec(n);
		B_flag = 0;
		_release();
	} else if (Ra_new == Ra_data) {
		// Both held the same buffer: it stays owned when either owned it.
		B_flag = (B_flag && B_dontFree) ? 1 : 0;
	} else {
		_release();
	}
	Ra_data = Ra_new;
	N_size = n;
	B_dontFree = B_flag;
	return *this;
}

cVector cVector::clone(unsigned len) const
{
	// A len longer than the vector halts; len 0 means the whole vector.
	if (len > N_size)
		__halt_format("clone", SYST_INVL_DIM_MSG, "Vector cloning with length", (int)N_size, (int)len);
	if (len == 0) len = N_size;
	return cVector(_copyOf(Ra_data, len), len, 0);
}

cVector cVector::subset(unsigned start, unsigned len) const
{
	// Computed in size_t so start + len cannot wrap: start 3 and len 2 on a size-4 vector give 5 >
	// 4, which halts.
	size_t N_end = (size_t)start + len;
	if (N_end > N_size)
		__halt("subset", "SYSERR : Subset range (%d~%d) overflow (>%d)", (int)start, (int)(N_end - 1),
			(int)N_size);
	double* Ra_ret = _sseVector(len);
	// memcpy is skipped for an empty subset, where the source pointer may be null.
	if (len) memcpy(Ra_ret, Ra_data + start, (size_t)len * sizeof(double));
	return cVector(Ra_ret, len, 0);
}

/*
 * New vectors
 */

cVector cVector::operator-(double c) const
{
	double* Ra_ret = _sseVector(N_size);
	sseVsC(Ra_data, c, Ra_ret, N_size);
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::operator-(const cVector& y) const
{
	// Sizes must match exactly; the check halts before any result buffer is allocated.
	_checkSize("operator-", "Vector subtraction", y.N_size);
	double* Ra_ret = _sseVector(N_size);
	sseVsV(Ra_data, y.Ra_data, Ra_ret, N_size);
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::operator+(double c) const
{
	double* Ra_ret = _sseVector(N_size);
	sseVaC(Ra_data, c, Ra_ret, N_size);
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::operator+(const cVector& y) const
{
	_checkSize("operator+", "Vector addition", y.N_size);
	double* Ra_ret = _sseVector(N_size);
	sseVaV(Ra_data, y.Ra_data, Ra_ret, N_size);
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::operator*(double c) const
{
	double* Ra_ret = _sseVector(N_size);
	// The last argument is the addend slot of sseVpC; KALDEN_NAN there takes its no-addend branch,
	// a plain scale.
	sseVpC(Ra_data, c, Ra_ret, N_size, KALDEN_NAN);
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::operator*(const cVector& y) const
{
	_checkSize("operator*", "Vector multiplication", y.N_size);
	double* Ra_ret = _sseVector(N_size);
	sseVpV(Ra_data, y.Ra_data, Ra_ret, N_size);
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::operator/(double c) const
{
	double* Ra_ret = _sseVector(N_size);
	// sseVectorDiv multiplies paired elements by 1/c and divides only an odd last element by c, so
	// the results can differ from x/c in the last bit.
	sseVectorDiv(N_size, Ra_data, c, Ra_ret);
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::operator/(const cVector& y) const
{
	_checkSize("operator/", "Vector division", y.N_size);
	double* Ra_ret = _sseVector(N_size);
	sseVdV(Ra_data, y.Ra_data, Ra_ret, N_size);
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::sq() const
{
	double* Ra_ret = _sseVector(N_size);
	sseVsquare(Ra_data, N_size, Ra_ret, KALDEN_NAN);
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::sq(const cVector& w) const
{
	// w must be at least as long as this vector; each result is x[i]^2 * w[i].
	_checkAtLeast("sq", "Weighted vector square", w.N_size);
	double* Ra_ret = _sseVector(N_size);
	sseVsquare(Ra_data, N_size, Ra_ret, (const double*)w.Ra_data);
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::cb() const
{
	double* Ra_ret = _sseVector(N_size);
	sseVcube(Ra_data, N_size, Ra_ret);
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::sqrt() const
{
	double* Ra_ret = _sseVector(N_size);
	sseVsqrt(Ra_data, N_size, Ra_ret);
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::exp() const
{
	double* Ra_ret = _sseVector(N_size);
	for (size_t i = 0; i < N_size; i++)
		Ra_ret[i] = std::exp(Ra_data[i]);
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::log1exp() const
{
	double* Ra_ret = _sseVector(N_size);
	for (size_t i = 0; i < N_size; i++)
		Ra_ret[i] = std::log(1.0 + std::exp(Ra_data[i]));
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::logit() const
{
	double* Ra_ret = _sseVector(N_size);
	for (size_t i = 0; i < N_size; i++) {
		// exp(x) / (exp(x) + 1), worked out element by element.
		double R_e = std::exp(Ra_data[i]);
		Ra_ret[i] = R_e / (R_e + 1.0);
	}
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::p1p() const
{
	double* Ra_ret = _sseVector(N_size);
	// Flag 0 gives p(1-p); p21p2 passes 1 for p^2(1-p)^2.
	sseVp1p(Ra_data, N_size, Ra_ret, 0);
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::p21p2() const
{
	double* Ra_ret = _sseVector(N_size);
	sseVp1p(Ra_data, N_size, Ra_ret, 1);
	return cVector(Ra_ret, N_size, 0);
}

cVector cVector::krnk(const cVector& y) const
{
	unsigned m = y.N_size;
	// Element i*m + j holds x_i * y_j: {1,2} with {3,4,5} gives {3,4,5,6,8,10}.
	unsigned N_total = _resultSize("krnk", (size_t)N_size * m);
	double* Ra_ret = _sseVector(N_total);
	// Rows of m elements start at odd offsets when m is odd: plain loop.
	for (size_t i = 0; i < N_size; i++)
		for (size_t j = 0; j < m; j++)
			Ra_ret[i * m + j] = Ra_data[i] * y.Ra_data[j];
	return cVector(Ra_ret, N_total, 0);
}

cVector cVector::permute() const
{
	// Working copy from which drawn elements are removed, so each element is picked exactly once.
	double* Ra_work = _copyOf(Ra_data, N_size);
	double* Ra_ret = _sseVector(N_size);
	size_t N_live = N_size;
	for (size_t i = 0; i < N_size; i++) {
		// Draws one of the N_live remaining elements, and memmove closes the gap. Example: work
		// {10,20,30} with b = 1 emits 20 and leaves {10,30}.
		size_t b = (size_t)rand() % N_live;
		Ra_ret[i] = Ra_work[b];
		memmove(Ra_work + b, Ra_work + b + 1, (N_live - b - 1) * sizeof(double));
		N_live--;
	}
	free(Ra_work);
	return cVector(Ra_ret, N_size, 0);
}

// Gathers x[idx[i]]; an index past the end stops the run instead of reading
// outside the vector.
static double* _gather(const char* S_func, const double* Ra_src, unsigned n, const unsigned* idx)
{
	if (n) _requireData(S_func, "Index list", idx);
	double* Ra_ret = _sseVector(n);
	for (size_t i = 0; i < n; i++) {
		// Only the range is checked, so a repeated index copies the same element more than once.
		if (idx[i] >= n) {
			free(Ra_ret);
			__halt(S_func, "SYSERR : Index [%u] points past the vector of size [%u]", idx[i], n);
		}
		Ra_ret[i] = Ra_src[idx[i]];
	}
	return Ra_ret;
}

cVector cVector::permute(const unsigned* idx) const
{
	// permute(idx) and reorder(idx) both place x[idx[i]] at position i.
	return cVector(_gather("permute", Ra_data, N_size, idx), N_size, 0);
}

cVector cVector::reorder(const unsigned* idx) const
{
	return cVector(_gather("reorder", Ra_data, N_size, idx), N_size, 0);
}

cVector cVector::divide(const unsigned* idx, unsigned k, cVector* rest) const
{
	// The markers reject out-of-range and repeated indices.
	char* Ba_mark = _markers("divide", idx, k);
	// Distinct positions inside the vector: k <= N_size.
	unsigned N_rest = N_size - k;
	double* Ra_ret = _sseVector(k);
	// Without rest, the unselected elements are dropped.
	double* Ra_rest = rest ? _sseEmptyVec(N_rest) : nullptr;
	// Both outputs keep the vector's own order, not the order of idx: idx {3,1} on {a,b,c,d} gives
	// {b,d}, with rest {a,c}.
	for (size_t i = 0, a = 0, b = 0; i < N_size; i++) {
		if (Ba_mark[i])
			Ra_ret[a++] = Ra_data[i];
		else if (Ra_rest)
			Ra_rest[b++] = Ra_data[i];
	}
	delete[] Ba_mark;
	// Filled before rest is touched, so rest may even be this vector.
	if (rest) rest->init(N_rest, Ra_rest, nullptr, 0, 0);
	return cVector(Ra_ret, k, 0);
}

/*
 * In place
 */

void cVector::operator-=(double c)
{
	// The in-place forms pass Ra_data as the output too; the kernels read each pair before writing
	// it, so input and output may be the same array.
	sseVsC(Ra_data, c, Ra_data, N_size);
}

void cVector::operator-=(const cVector& y)
{
	_checkSize("operator-=", "Vector subtraction", y.N_size);
	sseVsV(Ra_data, y.Ra_data, Ra_data, N_size);
}

cVector& cVector::operator+=(double c)
{
	sseVaC(Ra_data, c, Ra_data, N_size);
	return *this;
}

cVector& cVector::operator+=(unsigned k)
{
	// The count is converted to double and added to every element.
	sseVaC(Ra_data, (double)k, Ra_data, N_size);
	return *this;
}

cVector& cVector::operator+=(const cVector& y)
{
	_checkSize("operator+=", "Vector addition", y.N_size);
	sseVaV(Ra_data, y.Ra_data, Ra_data, N_size);
	return *this;
}

void cVector::operator*=(double c)
{
	sseVpC(Ra_data, c, Ra_data, N_size, KALDEN_NAN);
}

void cVector::operator*=(const cVector& y)
{
	_checkSize("operator*=", "Vector multiplication", y.N_size);
	sseVpV(Ra_data, y.Ra_data, Ra_data, N_size);
}

void cVector::operator/=(double c)
{
	sseVectorDiv(N_size, Ra_data, c);
}

void cVector::operator/=(const cVector& y)
{
	_checkSize("operator/=", "Vector division", y.N_size);
	sseVdV(Ra_data, y.Ra_data, Ra_data, N_size);
}

cVector& cVector::neg(double c)
{
	// Pairs use aligned 128-bit loads and stores, so Ra_data must be 16-byte aligned; an odd last
	// element is handled alone.
	size_t N_even = (size_t)N_size & ~(size_t)1;
	// c != c holds only for NaN. In that case each sign bit is flipped with -0.0, a plain
	// negation; otherwise each x becomes c - x, so c = 1 turns 0.25 into 0.75.
	if (c != c) {
		__m128d Sign = _mm_set1_pd(-0.0);
		for (size_t i = 0; i < N_even; i += 2)
			_mm_store_pd(Ra_data + i, _mm_xor_pd(_mm_load_pd(Ra_data + i), Sign));
		if (N_size & 1) Ra_data[N_even] = -Ra_data[N_even];
	} else {
		__m128d C = _mm_set1_pd(c);
		for (size_t i = 0; i < N_even; i += 2)
			_mm_store_pd(Ra_data + i, _mm_sub_pd(C, _mm_load_pd(Ra_data + i)));
		if (N_size & 1) Ra_data[N_even] = c - Ra_data[N_even];
	}
	return *this;
}

cVector& cVector::subFrom(const cVector& y)
{
	if (y.N_size != N_size)
		__halt_format("subFrom", SYST_INVL_DIM, (int)N_size, (int)y.N_size);
	// With this argument order the result is x = y - x, the reverse of operator-=.
	sseVsV(y.Ra_data, Ra_data, Ra_data, N_size);
	return *this;
}

void cVector::sub(const cVector& y, cVector& out) const
{
	// Both y and out must have this vector's size; out receives x - y and this vector is
	// unchanged.
	_checkSize("sub", "Vector multiplication", y.N_size);
	_checkSize("sub", "Vector multiplication", out.N_size);
	sseVsV(Ra_data, y.Ra_data, out.Ra_data, N_size);
}

void cVector::mul(double a, cVector& out) const
{
	_checkSize("mul", "Vector-scalar multiplication", out.N_size);
	// out = x * a, with no addend.
	sseVpC(Ra_data, a, out.Ra_data, N_size, KALDEN_NAN);
}

void cVector::mul(double a, double b, cVector& out) const
{
	_checkSize("mul", "Vector-scalar multiplication", out.N_size);
	// out = x * a + b, and a NaN b drops the addend.
	sseVpC(Ra_data, a, out.Ra_data, N_size, b);
}

void cVector::mul(double a, double b)
{
	sseVpC(Ra_data, a, Ra_data, N_size, b);
}

cVector& cVector::inv()
{
	sseVinv(Ra_data, N_size);
	return *this;
}

void cVector::selfSq()
{
	sseVsquare(Ra_data, N_size, Ra_data, KALDEN_NAN);
}

void cVector::selfSqrt(char /*B_unused*/)
{
	// Takes the square root of each absolute value; the char argument has no effect.
	sseVabsqrt(Ra_data, N_size);
}

// min_pd / max_pd return their second operand when the first compares false,
// which is exactly "keep x when x < c (x > c), else c".
void cVector::minSelf(double c)
{
	size_t N_even = (size_t)N_size & ~(size_t)1;
	__m128d C = _mm_set1_pd(c);
	for (size_t i = 0; i < N_even; i += 2)
		_mm_store_pd(Ra_data + i, _mm_min_pd(_mm_load_pd(Ra_data + i), C));
	if (N_size & 1) Ra_data[N_even] = Ra_data[N_even] < c ? Ra_data[N_even] : c;
}

void cVector::maxSelf(double c)
{
	size_t N_even = (size_t)N_size & ~(size_t)1;
	__m128d C = _mm_set1_pd(c);
	for (size_t i = 0; i < N_even; i += 2)
		_mm_store_pd(Ra_data + i, _mm_max_pd(_mm_load_pd(Ra_data + i), C));
	if (N_size & 1) Ra_data[N_even] = Ra_data[N_even] > c ? Ra_data[N_even] : c;
}

void cVector::set(double v)
{
	sseVinit(Ra_data, N_size, v);
}

void cVector::set0()
{
	// A vector without a buffer is left as is, rather than written through null.
	if (Ra_data) sseVset0(Ra_data, N_size);
}

void cVector::replace(const unsigned* idx, unsigned k, const double* vals, char others)
{
	char* Ba_mark = _markers("replace", idx, k);
	// Number of values needed: k when writing the listed positions, N_size - k when writing all
	// the others. vals may be null only when that number is 0.
	if ((others ? N_size - k : k) != 0 && vals == nullptr) {
		delete[] Ba_mark;
		__halt_format("replace", SYST_NULL_DATA, "Replacing values");
	}
	char B_take = others ? 0 : 1;
	// vals is consumed in position order: idx {2,0} with vals {7,8} writes 7 at position 0 and 8
	// at position 2.
	for (size_t i = 0, j = 0; i < N_size; i++)
		if (Ba_mark[i] == B_take)
			Ra_data[i] = vals[j++];
	delete[] Ba_mark;
}

/*
 * Reductions
 */

double cVector::sum(double* ss) const
{
	// When ss is non-null, it also receives the sum of squares.
	return sseVsum(Ra_data, N_size, ss);
}

double cVector::sum(const cVector& y) const
{
	_checkSize("sum", "vector-vector sum", y.N_size);
	// Dot product of the two vectors.
	return sseVV(Ra_data, N_size, y.Ra_data);
}

double cVector::sum(const double* w, unsigned m) const
{
	_checkSize("sum", "vector-vector sum", m);
	if (m) _requireData("sum", "Summing weights", w);
	return sseVV(Ra_data, N_size, w);
}

double cVector::ss() const
{
	// With no second array, sseVV multiplies this vector by itself.
	return sseVV(Ra_data, N_size);
}

double cVector::mean() const
{
	// An empty vector gives 0 / 0, which is NaN.
	return sseVsum(Ra_data, N_size) / (double)N_size;
}

double cVector::asum(double* ss) const
{
	return sseVasum(Ra_data, N_size, ss);
}

double cVector::asum(const cVector& y) const
{
	// Sum of |x_i - y_i| over this vector's length; y may be longer.
	_checkAtLeast("asum", "Vector absolute difference sum", y.N_size);
	double* Ra_tmp = _sseVector(N_size);
	sseVsV(Ra_data, y.Ra_data, Ra_tmp, N_size);
	double R_ret = sseVasum(Ra_tmp, N_size);
	free(Ra_tmp);
	return R_ret;
}

double cVector::aasum(const cVector& y) const
{
	_checkAtLeast("aasum", "Vector absolute value difference sum", y.N_size);
	double* Ra_tmp = _sseVector(N_size);
	// Sum of ||x_i| - |y_i|| over this vector's length.
	sseAVsAV(Ra_data, y.Ra_data, Ra_tmp, N_size);
	double R_ret = sseVasum(Ra_tmp, N_size);
	free(Ra_tmp);
	return R_ret;
}

double cVector::ssum(const cVector& y) const
{
	_checkAtLeast("ssum", "Vector difference sum", y.N_size);
	return sseVsVsum(Ra_data, y.Ra_data, N_size);
}

double cVector::wMean(const double* w, unsigned m) const
{
	if (m != N_size)
		__halt_format("wMean", SYST_INVL_DIM, (int)N_size, (int)m);
	if (m) _requireData("wMean", "Mean weights", w);
	// The sum of x*w is scaled by m over the weight sum: x {1,3} with w {1,3} gives 10 * 2 / 4 =
	// 5.
	return sseVV(Ra_data, N_size, w) * (double)m / sseVsum(w, m);
}

double cVector::V2(const double* w, unsigned m) const
{
	if (m > N_size)
		__halt_format("V2", SYST_INVL_DIM_MSG, "Weighted vector square sum", (int)N_size, (int)m);
	if (m) _requireData("V2", "Square sum weights", w);
	// Only the first m elements count, each as x_i^2 * w_i.
	return sseVVV(Ra_data, Ra_data, w, m);
}

double cVector::VV(const double* a, const double* b, unsigned m) const
{
	if (m > N_size)
		__halt_format("VV", SYST_INVL_DIM_MSG, "Vector triple product sum", (int)N_size, (int)m);
	if (m) {
		_requireData("VV", "Product vector", a);
		_requireData("VV", "Product vector", b);
	}
	// Sum over the first m positions of x_i * a_i * b_i.
	return sseVVV(Ra_data, a, b, m);
}

char cVector::isAnyNeg() const
{
	for (size_t i = 0; i < N_size; i++)
		if (Ra_data[i] < 0.0) return 1;
	return 0;
}

} // namespace TORVEL
