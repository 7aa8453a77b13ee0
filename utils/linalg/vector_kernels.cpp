/*
 * Element-wise kernels and reductions over double arrays, using SSE2. Each kernel walks its arrays
 * through _each: two elements at a time with aligned loads and stores, then scalar code for an odd
 * last element, so every array must be 16-byte aligned. Optional factors, addends and shifts use
 * NaN as the "none" value, tested with _none. Sums go through _psum, which keeps separate even and
 * odd partial sums, so their rounding can differ from a plain left-to-right loop. Generators and
 * outer products allocate through the core memory helpers and return owned buffers.
 */
#include "utils/linalg/vector_kernels.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/memmgr.h"
#include "core/simd.h"

namespace TORVEL {

// Source name passed to _sseAlloc in sseVrep.
static const char* const S_vectorSrc = "utils/linalg/vector_kernels";

namespace {

// A factor, addend or shift that is NaN stands for "none".
inline bool _none(double f)
{
	// Only NaN compares unequal to itself.
	return f != f;
}

inline __m128d _ld(const double* p, size_t i)
{
	return _mm_load_pd(p + i);
}

inline void _st(double* p, size_t i, __m128d v)
{
	_mm_store_pd(p + i, v);
}

// Clears the sign bits of both lanes.
inline __m128d _abs(__m128d x)
{
	return _mm_and_pd(x, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL)));
}


// Even lane first, then the odd lane.
inline double _lanes(__m128d acc)
{
	return _mm_cvtsd_f64(acc) + _mm_cvtsd_f64(_mm_unpackhi_pd(acc, acc));
}

// Runs pair(i) for i = 0, 2, .. below n rounded down to even, then last(n-1)
// when n is odd.
template <class P, class L>
inline void _each(unsigned n, P pair, L last)
{
	size_t N_even = (size_t)n & ~(size_t)1;
	for (size_t i = 0; i < N_even; i += 2)
		pair(i);
	if (n & 1)
		last(N_even);
}

// Pairwise sum of the terms: the even and odd partial sums of the paired part
// are added (even first), then the term of an odd last element.
template <class P, class L>
inline double _psum(unsigned n, P pair, L last)
{
	// Example: {1,2,3,4,5} accumulates the lanes {1+3, 2+4} = {4,6}, which gives 10, then adds 5
	// for 15. n = 0 gives 0.
	__m128d acc = _mm_setzero_pd();
	size_t N_even = (size_t)n & ~(size_t)1;
	for (size_t i = 0; i < N_even; i += 2)
		acc = _mm_add_pd(acc, pair(i));
	double R_sum = _lanes(acc);
	if (n & 1)
		R_sum += last(N_even);
	return R_sum;
}

// Sum of (a + s)^2 in pairwise order; s always applies.
double _sqsumShift(const double* a, unsigned n, double s)
{
	// sseVvar passes -mean here to get the sum of squared deviations.
	__m128d S = _mm_set1_pd(s);
	return _psum(n,
		[&](size_t i) { __m128d t = _mm_add_pd(_ld(a, i), S); return _mm_mul_pd(t, t); },
		[&](size_t i) { double t = a[i] + s; return t * t; });
}

} // namespace

/* Element-wise kernels */

void sseVaV(const double* a, const double* b, double* out, unsigned n, double f)
{
	// Every kernel reads a pair before storing it, so out may be the same array as a or b.
	if (_none(f)) {
		_each(n, [&](size_t i) { _st(out, i, _mm_add_pd(_ld(a, i), _ld(b, i))); },
			[&](size_t i) { out[i] = a[i] + b[i]; });
	} else {
		__m128d F = _mm_set1_pd(f);
		// With a factor, each element is (a + b) * f.
		_each(n, [&](size_t i) { _st(out, i, _mm_mul_pd(_mm_add_pd(_ld(a, i), _ld(b, i)), F)); },
			[&](size_t i) { out[i] = (a[i] + b[i]) * f; });
	}
}

void sseVsV(const double* a, const double* b, double* out, unsigned n, double f)
{
	if (_none(f)) {
		_each(n, [&](size_t i) { _st(out, i, _mm_sub_pd(_ld(a, i), _ld(b, i))); },
			[&](size_t i) { out[i] = a[i] - b[i]; });
	} else {
		__m128d F = _mm_set1_pd(f);
		_each(n, [&](size_t i) { _st(out, i, _mm_mul_pd(_mm_sub_pd(_ld(a, i), _ld(b, i)), F)); },
			[&](size_t i) { out[i] = (a[i] - b[i]) * f; });
	}
}

void sseVpV(const double* a, const double* b, double* out, unsigned n, double f)
{
	if (_none(f)) {
		_each(n, [&](size_t i) { _st(out, i, _mm_mul_pd(_ld(a, i), _ld(b, i))); },
			[&](size_t i) { out[i] = a[i] * b[i]; });
	} else {
		__m128d F = _mm_set1_pd(f);
		_each(n, [&](size_t i) { _st(out, i, _mm_mul_pd(_mm_mul_pd(_ld(a, i), _ld(b, i)), F)); },
			[&](size_t i) { out[i] = a[i] * b[i] * f; });
	}
}

void sseVdV(const double* a, const double* b, double* out, unsigned n, double f)
{
	if (_none(f)) {
		_each(n, [&](size_t i) { _st(out, i, _mm_div_pd(_ld(a, i), _ld(b, i))); },
			[&](size_t i) { out[i] = a[i] / b[i]; });
	} else {
		__m128d F = _mm_set1_pd(f);
		_each(n, [&](size_t i) { _st(out, i, _mm_mul_pd(_mm_div_pd(_ld(a, i), _ld(b, i)), F)); },
			[&](size_t i) { out[i] = a[i] / b[i] * f; });
	}
}

void sseVaC(const double* a, double c, double* out, unsigned n)
{
	__m128d C = _mm_set1_pd(c);
	_each(n, [&](size_t i) { _st(out, i, _mm_add_pd(_ld(a, i), C)); },
		[&](size_t i) { out[i] = a[i] + c; });
}

void sseVsC(const double* a, double c, double* out, unsigned n, double f)
{
	__m128d C = _mm_set1_pd(c);
	if (_none(f)) {
		_each(n, [&](size_t i) { _st(out, i, _mm_sub_pd(_ld(a, i), C)); },
			[&](size_t i) { out[i] = a[i] - c; });
	} else {
		__m128d F = _mm_set1_pd(f);
		_each(n, [&](size_t i) { _st(out, i, _mm_mul_pd(_mm_sub_pd(_ld(a, i), C), F)); },
			[&](size_t i) { out[i] = (a[i] - c) * f; });
	}
}

void sseVpC(const double* a, double c, double* out, unsigned n, double g)
{
	__m128d C = _mm_set1_pd(c);
	if (_none(g)) {
		_each(n, [&](size_t i) { _st(out, i, _mm_mul_pd(_ld(a, i), C)); },
			[&](size_t i) { out[i] = a[i] * c; });
	} else {
		__m128d G = _mm_set1_pd(g);
		// g is an addend here: out = a * c + g.
		_each(n, [&](size_t i) { _st(out, i, _mm_add_pd(_mm_mul_pd(_ld(a, i), C), G)); },
			[&](size_t i) { out[i] = a[i] * c + g; });
	}
}

void sseVpC(const double* a, double c, double* out, unsigned n, double* ss)
{
	__m128d C = _mm_set1_pd(c);
	// Without ss this is a plain scale. With ss, the squared outputs are also summed in _psum
	// order and stored in *ss.
	if (ss == nullptr) {
		_each(n, [&](size_t i) { _st(out, i, _mm_mul_pd(_ld(a, i), C)); },
			[&](size_t i) { out[i] = a[i] * c; });
		return;
	}
	*ss = _psum(n,
		[&](size_t i) { __m128d v = _mm_mul_pd(_ld(a, i), C); _st(out, i, v); return _mm_mul_pd(v, v); },
		[&](size_t i) { double v = a[i] * c; out[i] = v; return v * v; });
}

void sseVpCadd(const double* a, double c, double* out, unsigned n, double g)
{
	__m128d C = _mm_set1_pd(c);
	if (_none(g)) {
		// Accumulating form: out gains a * c, plus g when given, instead of being overwritten.
		_each(n, [&](size_t i) { _st(out, i, _mm_add_pd(_mm_mul_pd(_ld(a, i), C), _ld(out, i))); },
			[&](size_t i) { out[i] = a[i] * c + out[i]; });
	} else {
		__m128d G = _mm_set1_pd(g);
		_each(n, [&](size_t i) {
				_st(out, i, _mm_add_pd(_mm_add_pd(_mm_mul_pd(_ld(a, i), C), G), _ld(out, i)));
			},
			[&](size_t i) { out[i] = (a[i] * c + g) + out[i]; });
	}
}

void sseVsVC(const double* a, const double* b, double* out, unsigned n, double c)
{
	__m128d C = _mm_set1_pd(c);
	// out = a - b * c.
	_each(n, [&](size_t i) { _st(out, i, _mm_sub_pd(_ld(a, i), _mm_mul_pd(_ld(b, i), C))); },
		[&](size_t i) { out[i] = a[i] - b[i] * c; });
}

void sseVsVdV(const double* a, const double* b, double* out, unsigned n, const double* d)
{
	_each(n, [&](size_t i) { _st(out, i, _mm_div_pd(_mm_sub_pd(_ld(a, i), _ld(b, i)), _ld(d, i))); },
		[&](size_t i) { out[i] = (a[i] - b[i]) / d[i]; });
}

void sseVsVsq(const double* a, const double* b, double* out, unsigned n)
{
	// Squared difference per element.
	_each(n, [&](size_t i) { __m128d t = _mm_sub_pd(_ld(a, i), _ld(b, i)); _st(out, i, _mm_mul_pd(t, t)); },
		[&](size_t i) { double t = a[i] - b[i]; out[i] = t * t; });
}

void sseAVaV(const double* a, const double* b, double* out, unsigned n, double f)
{
	if (_none(f)) {
		_each(n, [&](size_t i) { _st(out, i, _mm_add_pd(_abs(_ld(a, i)), _ld(b, i))); },
			[&](size_t i) { out[i] = std::fabs(a[i]) + b[i]; });
	} else {
		__m128d F = _mm_set1_pd(f);
		_each(n, [&](size_t i) { _st(out, i, _mm_mul_pd(_mm_add_pd(_abs(_ld(a, i)), _ld(b, i)), F)); },
			[&](size_t i) { out[i] = (std::fabs(a[i]) + b[i]) * f; });
	}
}

void sseAVsAV(const double* a, const double* b, double* out, unsigned n)
{
	// |a| - |b| per element, keeping the sign of the difference.
	_each(n, [&](size_t i) { _st(out, i, _mm_sub_pd(_abs(_ld(a, i)), _abs(_ld(b, i)))); },
		[&](size_t i) { out[i] = std::fabs(a[i]) - std::fabs(b[i]); });
}

void sseAVdV(const double* a, const double* b, double* out, unsigned n)
{
	_each(n, [&](size_t i) { _st(out, i, _mm_div_pd(_abs(_ld(a, i)), _ld(b, i))); },
		[&](size_t i) { out[i] = std::fabs(a[i]) / b[i]; });
}

void sseVpVsqrt(const double* a, const double* b, double* out, unsigned n)
{
	_each(n, [&](size_t i) { _st(out, i, _mm_mul_pd(_ld(a, i), _mm_sqrt_pd(_ld(b, i)))); },
		[&](size_t i) { out[i] = a[i] * std::sqrt(b[i]); });
}

void sseVsquare(const double* a, unsigned n, double* out, double f)
{
	if (_none(f)) {
		_each(n, [&](size_t i) { __m128d v = _ld(a, i); _st(out, i, _mm_mul_pd(v, v)); },
			[&](size_t i) { out[i] = a[i] * a[i]; });
	} else {
		__m128d F = _mm_set1_pd(f);
		_each(n, [&](size_t i) { __m128d v = _ld(a, i); _st(out, i, _mm_mul_pd(_mm_mul_pd(v, v), F)); },
			[&](size_t i) { out[i] = a[i] * a[i] * f; });
	}
}

void sseVsquare(const double* a, unsigned n, double* out, const double* w)
{
	_each(n, [&](size_t i) { __m128d v = _ld(a, i); _st(out, i, _mm_mul_pd(_mm_mul_pd(v, v), _ld(w, i))); },
		[&](size_t i) { out[i] = a[i] * a[i] * w[i]; });
}

void sseVcube(const double* a, unsigned n, double* out)
{
	_each(n, [&](size_t i) { __m128d v = _ld(a, i); _st(out, i, _mm_mul_pd(_mm_mul_pd(v, v), v)); },
		[&](size_t i) { out[i] = a[i] * a[i] * a[i]; });
}

void sseVsqrt(double* a, unsigned n, double* out)
{
	// A null out means in place.
	if (out == nullptr) out = a;
	_each(n, [&](size_t i) { _st(out, i, _mm_sqrt_pd(_ld(a, i))); },
		[&](size_t i) { out[i] = std::sqrt(a[i]); });
}

void sseVabsqrt(double* a, unsigned n, double* out)
{
	if (out == nullptr) out = a;
	// Absolute value first, so a negative input gives a real root: -4 becomes 2.
	_each(n, [&](size_t i) { _st(out, i, _mm_sqrt_pd(_abs(_ld(a, i)))); },
		[&](size_t i) { out[i] = std::sqrt(std::fabs(a[i])); });
}

void sseVinv(double* a, unsigned n, double* out)
{
	if (out == nullptr) out = a;
	__m128d One = _mm_set1_pd(1.0);
	// A zero element gives an infinity under IEEE division.
	_each(n, [&](size_t i) { _st(out, i, _mm_div_pd(One, _ld(a, i))); },
		[&](size_t i) { out[i] = 1.0 / a[i]; });
}

void sseVp1p(const double* p, unsigned n, double* out, char sq)
{
	__m128d One = _mm_set1_pd(1.0);
	if (!sq) {
		// Without sq each element is p(1 - p), so 0.25 gives 0.1875; with sq it is that value
		// squared, 0.03515625.
		_each(n, [&](size_t i) { __m128d v = _ld(p, i); _st(out, i, _mm_mul_pd(v, _mm_sub_pd(One, v))); },
			[&](size_t i) { out[i] = p[i] * (1.0 - p[i]); });
	} else {
		_each(n, [&](size_t i) {
				__m128d v = _ld(p, i);
				__m128d q = _mm_sub_pd(One, v);
				_st(out, i, _mm_mul_pd(_mm_mul_pd(v, v), _mm_mul_pd(q, q)));
			},
			[&](size_t i) { double q = 1.0 - p[i]; out[i] = (p[i] * p[i]) * (q * q); });
	}
}

void sseVectorSub(unsigned n, double* a, const double* b, double* out)
{
	// These wrappers take the length first and write into a when out is null.
	sseVsV(a, b, out ? out : a, n);
}

void sseVectorSub(unsigned n, double* a, double c, double* out)
{
	sseVsC(a, c, out ? out : a, n);
}

void sseVectorMul(unsigned n, double* a, const double* b, double* out)
{
	sseVpV(a, b, out ? out : a, n);
}

void sseVectorMul(unsigned n, double* a, double c, double* out)
{
	sseVpC(a, c, out ? out : a, n, KALDEN_NAN);
}

void sseVectorDiv(unsigned n, double* a, const double* b, double* out)
{
	sseVdV(a, b, out ? out : a, n);
}

void sseVectorDiv(unsigned n, double* a, double c, double* out)
{
	if (out == nullptr) out = a;
	// Pairs are multiplied by this reciprocal, while an odd last element is divided by c directly.
	// c = 0 makes the reciprocal infinite.
	double R_inv = 1.0 / c;
	__m128d Inv = _mm_set1_pd(R_inv);
	_each(n, [&](size_t i) { _st(out, i, _mm_mul_pd(_ld(a, i), Inv)); },
		[&](size_t i) { out[i] = a[i] / c; });
}

/* Reductions */

double sseVsum(const double* a, unsigned n, double* ss)
{
	if (ss == nullptr)
		return _psum(n, [&](size_t i) { return _ld(a, i); }, [&](size_t i) { return a[i]; });

	__m128d S = _mm_setzero_pd(), Q = _mm_setzero_pd();
	_each(n, [&](size_t i) {
			__m128d v = _ld(a, i);
			S = _mm_add_pd(S, v);
			Q = _mm_add_pd(Q, _mm_mul_pd(v, v));
		}, [](size_t) {});
	double R_sum = _lanes(S), R_sq = _lanes(Q);
	if (n & 1) {
		double v = a[n - 1];
		R_sum += v;
		R_sq += v * v;
	}
	*ss = R_sq;
	return R_sum;
}

double sseVasum(const double* a, unsigned n, double* ss)
{
	if (ss == nullptr)
		return _psum(n, [&](size_t i) { return _abs(_ld(a, i)); }, [&](size_t i) { return std::fabs(a[i]); });

	__m128d S = _mm_setzero_pd(), Q = _mm_setzero_pd();
	_each(n, [&](size_t i) {
			__m128d v = _ld(a, i);
			S = _mm_add_pd(S, _abs(v));
			Q = _mm_add_pd(Q, _mm_mul_pd(v, v));
		}, [](size_t) {});
	double R_sum = _lanes(S), R_sq = _lanes(Q);
	if (n & 1) {
		double v = a[n - 1];
		R_sum += std::fabs(v);
		R_sq += v * v;
	}
	*ss = R_sq;
	return R_sum;
}

double sseVsqsum(const double* a, unsigned n, double s)
{
	if (_none(s))
		return _psum(n, [&](size_t i) { __m128d v = _ld(a, i); return _mm_mul_pd(v, v); },
			[&](size_t i) { return a[i] * a[i]; });
	// With a shift s, the terms are (a + s)^2.
	return _sqsumShift(a, n, s);
}

double sseVV(const double* a, unsigned n, const double* b, double f)
{
	// A null b makes this the sum of squares of a.
	if (b == nullptr) b = a;
	if (_none(f))
		return _psum(n, [&](size_t i) { return _mm_mul_pd(_ld(a, i), _ld(b, i)); },
			[&](size_t i) { return a[i] * b[i]; });
	__m128d F = _mm_set1_pd(f);
	return _psum(n, [&](size_t i) { return _mm_mul_pd(_mm_mul_pd(_ld(a, i), _ld(b, i)), F); },
		[&](size_t i) { return a[i] * b[i] * f; });
}

double sseVVV(const double* a, const double* b, const double* c, unsigned n)
{
	return _psum(n, [&](size_t i) { return _mm_mul_pd(_mm_mul_pd(_ld(a, i), _ld(b, i)), _ld(c, i)); },
		[&](size_t i) { return a[i] * b[i] * c[i]; });
}

double sseVaVsum(const double* a, const double* b, unsigned n, double f)
{
	double R_sum = _psum(n, [&](size_t i) { return _mm_add_pd(_ld(a, i), _ld(b, i)); },
		[&](size_t i) { return a[i] + b[i]; });
	// The factor scales the finished sum, not each term.
	return _none(f) ? R_sum : R_sum * f;
}

double sseVsVsum(const double* a, const double* b, unsigned n, char sq, double f)
{
	double R_sum;
	// sq selects the sum of squared differences instead of the plain sum of differences.
	if (sq)
		R_sum = _psum(n,
			[&](size_t i) { __m128d t = _mm_sub_pd(_ld(a, i), _ld(b, i)); return _mm_mul_pd(t, t); },
			[&](size_t i) { double t = a[i] - b[i]; return t * t; });
	else
		R_sum = _psum(n, [&](size_t i) { return _mm_sub_pd(_ld(a, i), _ld(b, i)); },
			[&](size_t i) { return a[i] - b[i]; });
	return _none(f) ? R_sum : R_sum * f;
}

double sseVsCsum(const double* a, double c, unsigned n, char sq)
{
	__m128d C = _mm_set1_pd(c);
	if (sq)
		return _psum(n,
			[&](size_t i) { __m128d t = _mm_sub_pd(_ld(a, i), C); return _mm_mul_pd(t, t); },
			[&](size_t i) { double t = a[i] - c; return t * t; });
	return _psum(n, [&](size_t i) { return _mm_sub_pd(_ld(a, i), C); },
		[&](size_t i) { return a[i] - c; });
}

double sseVprod(const double* a, unsigned n)
{
	double R_prod = 1.0;
	// Left to right with no pairing; an empty array gives 1.
	for (size_t i = 0; i < n; i++)
		R_prod *= a[i];
	return R_prod;
}

double sseVlogsum(const double* a, unsigned n)
{
	double R_sum = 0.0;
	// std::log gives -inf for a zero element and NaN for a negative one, and either carries into
	// the sum.
	for (size_t i = 0; i < n; i++)
		R_sum += std::log(a[i]);
	return R_sum;
}

double sseVlogasum(const double* a, unsigned n)
{
	double R_sum = 0.0;
	// Absolute values are taken first, so only a zero element makes a term -inf.
	for (size_t i = 0; i < n; i++)
		R_sum += std::log(std::fabs(a[i]));
	return R_sum;
}

// The divisor n - 1 is only formed for n >= 2: fewer values have no sample
// variance, and the unsigned n - 1 would be 0 or wrap around.
double sseVvar(const double* a, unsigned n, double* mean)
{
	// With n = 0 the mean is 0 / 0, NaN, and it is still stored. Example: {1,2,3} has mean 2 and
	// squared deviations 1 + 0 + 1 = 2, so the variance is 2 / 2 = 1.
	double R_mean = sseVsum(a, n) / (double)n;
	if (mean) *mean = R_mean;
	if (n < 2) return KALDEN_NAN;
	return _sqsumShift(a, n, -R_mean) / (double)(n - 1);
}

KD_HOT_KERNEL
double sseVse(const double* a, unsigned n, double* mean)
{
	// Same mean and n < 2 rule as sseVvar; the result is the square root of the variance, 1 for
	// {1,2,3}.
	double R_mean = sseVsum(a, n) / (double)n;
	if (mean) *mean = R_mean;
	if (n < 2) return KALDEN_NAN;

	// Deviations two at a time, squares added strictly left to right.
	__m128d M = _mm_set1_pd(R_mean);
	double R_ss = 0.0;
	_each(n, [&](size_t i) {
			__m128d t = _mm_sub_pd(_ld(a, i), M);
			t = _mm_mul_pd(t, t);
			R_ss += _mm_cvtsd_f64(t);
			R_ss += _mm_cvtsd_f64(_mm_unpackhi_pd(t, t));
		},
		[&](size_t i) { double t = a[i] - R_mean; R_ss += t * t; });
	return std::sqrt(R_ss / (double)(n - 1));
}

/* Initialisers, generators and outer products */

void sseVinit(double* a, unsigned n, double v)
{
	__m128d V = _mm_set1_pd(v);
	_each(n, [&](size_t i) { _st(a, i, V); }, [&](size_t i) { a[i] = v; });
}

void sseVset0(double* a, unsigned n)
{
	sseVinit(a, n, 0.0);
}

void sseMinit(double** M, unsigned rows, unsigned cols, double v)
{
	for (size_t r = 0; r < rows; r++)
		sseVinit(M[r], cols, v);
}

double* sseVrep(const double* a, unsigned m, unsigned k)
{
	size_t N_total = (size_t)m * k;
	// Copies the whole of a k times end to end: {1,2} with k = 3 gives {1,2,1,2,1,2}, unlike the
	// element-by-element repeat in cVector.
	double* Ra_ret = (double*)_sseAlloc(N_total, sizeof(double), "sseVrep", S_vectorSrc, __LINE__);
	// m = 0 copies nothing.
	if (m)
		for (size_t r = 0; r < k; r++)
			memcpy(Ra_ret + r * m, a, (size_t)m * sizeof(double));
	return Ra_ret;
}

void sseVpermSelf(double* a, unsigned n, const unsigned* idx)
{
	// The gather goes through a temporary, since writing into a directly would overwrite elements
	// that later indices still read.
	double* Ra_tmp = _sseVector(n);
	for (size_t i = 0; i < n; i++)
		Ra_tmp[i] = a[idx[i]];
	if (n) memcpy(a, Ra_tmp, (size_t)n * sizeof(double));
	free(Ra_tmp);
}

double** sseMrand(unsigned rows, unsigned cols)
{
	double** Ra_ret = _sseMatrix(rows, cols);
	for (size_t r = 0; r < rows; r++)
		for (size_t c = 0; c < cols; c++)
			Ra_ret[r][c] = (double)(rand() % 100000) / 1000.0;
	return Ra_ret;
}

double** sseMrand01(unsigned rows, unsigned cols, double p)
{
	double** Ra_ret = _sseMatrix(rows, cols);
	for (size_t r = 0; r < rows; r++)
		for (size_t c = 0; c < cols; c++)
			Ra_ret[r][c] = (double)(rand() % 1000) / 999.0 <= p ? 1.0 : 0.0;
	return Ra_ret;
}

// Row i of the n x m outer product: a_i b_j (* f).
static void _outerRow(double R_a, const double* b, unsigned m, double* out, double f)
{
	__m128d A = _mm_set1_pd(R_a);
	if (_none(f)) {
		_each(m, [&](size_t j) { _st(out, j, _mm_mul_pd(A, _ld(b, j))); },
			[&](size_t j) { out[j] = R_a * b[j]; });
	} else {
		__m128d F = _mm_set1_pd(f);
		_each(m, [&](size_t j) { _st(out, j, _mm_mul_pd(_mm_mul_pd(A, _ld(b, j)), F)); },
			[&](size_t j) { out[j] = R_a * b[j] * f; });
	}
}

double** sseVtV(const double* a, unsigned n, double f)
{
	// Outer product of a with itself, as an n x n matrix.
	return sseVtV(a, n, a, n, f);
}

double** sseVtV(const double* a, unsigned n, const double* b, unsigned m, double f)
{
	// Fresh n x m matrix, filled by one _outerRow call per row.
	double** Ra_ret = _sseMatrix(n, m);
	for (size_t i = 0; i < n; i++)
		_outerRow(a[i], b, m, Ra_ret[i], f);
	return Ra_ret;
}

double** sseVtV(const double* a, unsigned n, const double* b, double f)
{
	return sseVtV(a, n, b, n, f);
}

void sseVtV(const double* a, unsigned n, const double* b, unsigned m, double** out)
{
	// Writes into rows the caller provides, with no factor; each row needs m slots and 16-byte
	// alignment.
	for (size_t i = 0; i < n; i++)
		_outerRow(a[i], b, m, out[i], KALDEN_NAN);
}

// The difference is multiplied by the reciprocal of the deviation. The
// reciprocal always applies: with fewer than two values, or with no spread,
// every element becomes NaN rather than the bare difference. It and sseVse
// start on a line: at 32 bytes in, standardising 1,000 values took 6% longer.
KD_HOT_KERNEL
void sseVstdize(double* a, unsigned n)
{
	double R_mean;
	double R_sd = sseVse(a, n, &R_mean);
	double R_inv = 1.0 / R_sd;
	__m128d M = _mm_set1_pd(R_mean), F = _mm_set1_pd(R_inv);
	// Standardised in place with the mean and deviation from sseVse: {1,2,3} becomes {-1,0,1}.
	_each(n, [&](size_t i) { _st(a, i, _mm_mul_pd(_mm_sub_pd(_ld(a, i), M), F)); },
		[&](size_t i) { a[i] = (a[i] - R_mean) * R_inv; });
}

// Appends a[k] counts[k] times for every k, through getCount(k).
template <class C>
static double* _repeat(const double* a, size_t N_groups, C getCount, unsigned total)
{
	double* Ra_ret = _sseVector(total);
	size_t N_written = 0;
	// Example: a {5,6,7} with counts {2,0,1} and total 3 gives {5,5,7}. A negative count adds
	// nothing.
	for (size_t k = 0; k < N_groups; k++) {
		long long N_cnt = getCount(k);
		for (long long j = 0; j < N_cnt; j++) {
			// The buffer is freed before halting when the counts exceed total, and again below
			// when they fall short.
			if (N_written >= total) {
				free(Ra_ret);
				__halt("vectorRepeat", "SYSERR: This function have an error");
			}
			Ra_ret[N_written++] = a[k];
		}
	}
	if (N_written != total) {
		free(Ra_ret);
		__halt("vectorRepeat", "SYSERR: Repeated size[%d] != expected size[%d]", (int)N_written, (int)total);
	}
	return Ra_ret;
}

double* vectorRepeat(const double* a, std::vector<int>& counts, unsigned total)
{
	return _repeat(a, counts.size(), [&](size_t k) { return (long long)counts[k]; }, total);
}

double* vectorRepeat(const double* a, std::map<std::string, std::vector<std::string> >& groups,
	unsigned total)
{
	std::vector<int> Na_counts;
	Na_counts.reserve(groups.size());
	// Group sizes are taken in the map's key order.
	for (const auto& X_group : groups)
		Na_counts.push_back((int)X_group.second.size());
	return vectorRepeat(a, Na_counts, total);
}

// Position visited at step k; an order naming a position outside the
// vector stops the run instead of reading (or writing) past it.
static size_t _visit(const char* S_func, const xRealSort* order, size_t k, unsigned n)
{
	// A null order visits positions 0 to n-1 in turn.
	if (order == nullptr) return k;
	unsigned v = order[k].i;
	if (v >= n)
		__halt(S_func, "SYSERR : Visiting order [%u] points past the vector of size [%u]", v, n);
	return v;
}

double* vectorCummax(const double* a, unsigned n, const xRealSort* order)
{
	double* Ra_ret = _sseVector(n);
	if (n == 0) return Ra_ret;
	// Result k holds the running maximum of the first k+1 visited values: a {3,1,4,2} with no
	// order gives {3,3,4,4}.
	double R_max = a[_visit("vectorCummax", order, 0, n)];
	Ra_ret[0] = R_max;
	for (size_t k = 1; k < n; k++) {
		double v = a[_visit("vectorCummax", order, k, n)];
		if (v > R_max) R_max = v;
		Ra_ret[k] = R_max;
	}
	return Ra_ret;
}

double* vectorCummax2(const double* a, unsigned n, const xRealSort* order)
{
	// Zeroed, so that an order that visits a position twice leaves no
	// unwritten element behind.
	double* Ra_ret = _sseEmptyVec(n);
	if (n == 0) return Ra_ret;
	// Unlike vectorCummax, each running maximum is written back at the position visited. a {3,1,4}
	// visited in the order 1, 0, 2 gives {3,1,4}, where vectorCummax gives {1,3,4}.
	size_t v = _visit("vectorCummax2", order, 0, n);
	double R_max = a[v];
	Ra_ret[v] = R_max;
	for (size_t k = 1; k < n; k++) {
		v = _visit("vectorCummax2", order, k, n);
		if (a[v] > R_max) R_max = a[v];
		Ra_ret[v] = R_max;
	}
	return Ra_ret;
}

} // namespace TORVEL
