// Vector kernels: the element loops of the linear algebra, on raw arrays of
// doubles.
//
// Every array starts on a 16-byte boundary (the aligned allocators of
// core/memmgr.h, or rows of the matrix classes): the loops take two doubles
// at a time with aligned SSE2 loads and stores, then the odd last element
// alone with the same formula in scalar arithmetic.
//
// Sums over arrays keep two partial sums, one over the even and one over the
// odd positions of the paired part; they are added (even first), then the term
// of an odd last element is added. Results are reproducible to the last bit
// only in that order.
//
// A trailing factor, addend or shift equal to KALDEN_NAN (any NaN) means
// "none": that step is skipped, not multiplied by NaN. An output array may be
// the same array as an input; where the output may be null, null writes the
// result back into the first input. Sizes, null inputs and alignment are the
// caller's business unless stated otherwise.
//
// Arrays returned by the kernels are aligned blocks that the caller releases
// with free(); matrices are row-pointer matrices released with
// deallocMatrix(m, rows, (void*)1).
#ifndef __KALDEN_UTILS_VECTOR_KERNELS_H__
#define __KALDEN_UTILS_VECTOR_KERNELS_H__

#include <map>
#include <string>
#include <vector>

#include "core/common.h"
#include "utils/sort.h"

namespace TORVEL {

/* Element-wise kernels: out[i] for i = 0 .. n-1 */

// (a + b) * f
void sseVaV(const double* a, const double* b, double* out, unsigned n, double f = KALDEN_NAN);
// (a - b) * f
void sseVsV(const double* a, const double* b, double* out, unsigned n, double f = KALDEN_NAN);
// a * b * f
void sseVpV(const double* a, const double* b, double* out, unsigned n, double f = KALDEN_NAN);
// a / b * f
void sseVdV(const double* a, const double* b, double* out, unsigned n, double f = KALDEN_NAN);
// a + c
void sseVaC(const double* a, double c, double* out, unsigned n);
// (a - c) * f
void sseVsC(const double* a, double c, double* out, unsigned n, double f = KALDEN_NAN);
// a * c + g
void sseVpC(const double* a, double c, double* out, unsigned n, double g = KALDEN_NAN);
// a * c; a non-null ss receives the (pairwise) sum of the squared outputs
void sseVpC(const double* a, double c, double* out, unsigned n, double* ss);
// (a * c + g) + out
void sseVpCadd(const double* a, double c, double* out, unsigned n, double g = KALDEN_NAN);
// a - b * c
void sseVsVC(const double* a, const double* b, double* out, unsigned n, double c);
// (a - b) / d
void sseVsVdV(const double* a, const double* b, double* out, unsigned n, const double* d);
// (a - b)^2
void sseVsVsq(const double* a, const double* b, double* out, unsigned n);
// (|a| + b) * f
void sseAVaV(const double* a, const double* b, double* out, unsigned n, double f = KALDEN_NAN);
// |a| - |b|
void sseAVsAV(const double* a, const double* b, double* out, unsigned n);
// |a| / b
void sseAVdV(const double* a, const double* b, double* out, unsigned n);
// a * sqrt(b)
void sseVpVsqrt(const double* a, const double* b, double* out, unsigned n);
// a^2 * f
void sseVsquare(const double* a, unsigned n, double* out, double f = KALDEN_NAN);
// a^2 * w
void sseVsquare(const double* a, unsigned n, double* out, const double* w);
// a^3
void sseVcube(const double* a, unsigned n, double* out);
// sqrt(a)
void sseVsqrt(double* a, unsigned n, double* out = nullptr);
// sqrt(|a|)
void sseVabsqrt(double* a, unsigned n, double* out = nullptr);
// 1 / a
void sseVinv(double* a, unsigned n, double* out = nullptr);
// p (1 - p), or p^2 (1 - p)^2 with sq set
void sseVp1p(const double* p, unsigned n, double* out, char sq = 0);
// a - b, a - c
void sseVectorSub(unsigned n, double* a, const double* b, double* out = nullptr);
void sseVectorSub(unsigned n, double* a, double c, double* out = nullptr);
// a * b, a * c
void sseVectorMul(unsigned n, double* a, const double* b, double* out = nullptr);
void sseVectorMul(unsigned n, double* a, double c, double* out = nullptr);
// a / b; a * (1/c) for the pairs and a / c for an odd last element
void sseVectorDiv(unsigned n, double* a, const double* b, double* out = nullptr);
void sseVectorDiv(unsigned n, double* a, double c, double* out = nullptr);

/* Reductions */

// Sum of a; a non-null ss receives the sum of squares.
double sseVsum(const double* a, unsigned n, double* ss = nullptr);
// Sum of |a|; a non-null ss receives the sum of squares.
double sseVasum(const double* a, unsigned n, double* ss = nullptr);
// Sum of (a + s)^2; a NaN s gives the sum of a^2.
double sseVsqsum(const double* a, unsigned n, double s = KALDEN_NAN);
// Sum of a * b * f (every term multiplied); a null b uses a for b.
double sseVV(const double* a, unsigned n, const double* b = nullptr, double f = KALDEN_NAN);
// Sum of a * b * c.
double sseVVV(const double* a, const double* b, const double* c, unsigned n);
// (Sum of (a + b)) * f.
double sseVaVsum(const double* a, const double* b, unsigned n, double f = KALDEN_NAN);
// (Sum of (a - b), or of (a - b)^2 with sq set) * f.
double sseVsVsum(const double* a, const double* b, unsigned n, char sq = 0, double f = KALDEN_NAN);
// Sum of (a - c), or of (a - c)^2 with sq set.
double sseVsCsum(const double* a, double c, unsigned n, char sq = 0);
// Product of a, left to right (1 for n = 0).
double sseVprod(const double* a, unsigned n);
// Sum of log(a), sum of log|a|, left to right.
double sseVlogsum(const double* a, unsigned n);
double sseVlogasum(const double* a, unsigned n);
// Sample variance with divisor n - 1; NaN when n < 2. A non-null mean
// receives the mean (NaN for n = 0).
double sseVvar(const double* a, unsigned n, double* mean = nullptr);
// Sample standard deviation (the squared deviations summed left to right);
// NaN when n < 2. A non-null mean receives the mean.
double sseVse(const double* a, unsigned n, double* mean = nullptr);

/* Initialisers, generators and outer products */

void sseVinit(double* a, unsigned n, double v);
void sseVset0(double* a, unsigned n);
void sseMinit(double** M, unsigned rows, unsigned cols, double v);
// New vector of m * k elements: a[0..m-1] repeated k times.
double* sseVrep(const double* a, unsigned m, unsigned k);
// a becomes (a[idx[0]], .., a[idx[n-1]]), gathered through a copy.
void sseVpermSelf(double* a, unsigned n, const unsigned* idx);
// New rows x cols matrix of (rand() % 100000) / 1000, row by row.
double** sseMrand(unsigned rows, unsigned cols);
// New rows x cols matrix of 1 where (rand() % 1000) / 999 <= p, else 0.
double** sseMrand01(unsigned rows, unsigned cols, double p);
// New n x n matrix of a_i a_j (* f).
double** sseVtV(const double* a, unsigned n, double f = KALDEN_NAN);
// New n x m matrix of a_i b_j (* f).
double** sseVtV(const double* a, unsigned n, const double* b, unsigned m, double f = KALDEN_NAN);
// The same with m = n.
double** sseVtV(const double* a, unsigned n, const double* b, double f);
// a_i b_j into the caller's n x m matrix.
void sseVtV(const double* a, unsigned n, const double* b, unsigned m, double** out);
// In place (a - mean) * (1 / sd) with the mean and sd of sseVse.
void sseVstdize(double* a, unsigned n);
// New vector of total elements: a[k] repeated counts[k] times, k in order.
double* vectorRepeat(const double* a, std::vector<int>& counts, unsigned total);
// The same with counts[k] the number of texts of the k-th entry in key order.
double* vectorRepeat(const double* a, std::map<std::string, std::vector<std::string> >& groups,
	unsigned total);
// Running maxima over a in visiting order (order[k].i, or k without an
// order), the maximum after step k stored at k (vectorCummax) or at the
// visited position (vectorCummax2). A NaN never replaces the maximum.
double* vectorCummax(const double* a, unsigned n, const xRealSort* order = nullptr);
double* vectorCummax2(const double* a, unsigned n, const xRealSort* order = nullptr);

} // namespace TORVEL

#endif
