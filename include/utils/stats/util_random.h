// Random variates, k-means clustering and small numeric helpers.
//
// Random sources:
//  - kdUnifrand, genBeta and genBinomial draw their uniforms from the
//    process-wide MT19937 generator (utils/rand.h): one 32-bit output divided
//    by 2^32 - 1, so 0 and 1 can both occur. The generator locks internally,
//    so these may be called from several threads at once; the order in which
//    concurrent threads receive their numbers is not fixed.
//  - randInRange draws with the standard library's rand() (seeded at
//    start-up with the run's seed).
//
// genBeta and genBinomial keep the set-up of the last shape pair / (n, p)
// pair between calls and recompute it only when the arguments change. That
// cache is per thread, so threads never share or overwrite each other's
// set-up; a thread's first call computes its own.
//
// Arrays returned by kmeans are 16-byte aligned, owned by the caller and
// released with free(). Everything else here is reentrant.
#ifndef __KALDEN_UTILS_UTIL_RANDOM_H__
#define __KALDEN_UTILS_UTIL_RANDOM_H__

#include <cstddef>

namespace TORVEL {

// ---- Minimum and maximum -------------------------------------------------

// a < b ? a : b.
inline int imin2(int a, int b) { return a < b ? a : b; }
// a < b ? a : b; b when either is NaN.
inline double fmin2(double a, double b) { return a < b ? a : b; }
// b > a ? b : a; a when either is NaN.
inline double fmax2(double a, double b) { return b > a ? b : a; }

// ---- Random variates -----------------------------------------------------

// Uniform draw in [0, 1] from the process generator.
double kdUnifrand();
// lo + (hi - lo) rand() / 2147483647.
double randInRange(double lo, double hi);
// Beta(a, b) variate by Cheng's algorithms BB (min(a, b) > 1) and BC.
// a <= 0, b <= 0 or NaN give NaN; a infinite gives NaN when b is infinite
// too, else 1; b infinite (a finite) gives 0.
double genBeta(double a, double b);
// Binomial(n, p) variate (a whole number): inversion when
// n min(p, 1 - p) < 30, BTPE otherwise. n not finite or not whole, n < 0,
// p not finite or outside [0, 1] give NaN; n = 0 or p = 0 give 0, p = 1
// gives n. n >= 2147483647 stops the run ("Too large nin").
double genBinomial(double n, double p);

// ---- Clustering ----------------------------------------------------------

// k-means of n points of d coordinates (points[i][0..d-1]): clusters start
// round-robin (point i in cluster i mod k); each pass sets every centre to
// the mean of its members (in member order; an empty cluster gets NaN
// coordinates and attracts nobody), then moves each point in turn to the
// first centre strictly nearer than its own. Stops after a pass without a
// move. Returns the cluster (0..k-1) of each point. k = 0 stops the run.
unsigned* kmeans(double** points, unsigned d, unsigned n, unsigned k);
// The same for n one-dimensional values.
unsigned* kmeans(const double* values, unsigned n, unsigned k);

// ---- Numeric helpers -----------------------------------------------------

// ln x / ln 2.
double LOG2(double x);
// Short scientific text of a (small) number into a buffer of N_size bytes:
// "0.0" for 0; otherwise x is scaled by 10 while it is below 1, e counting the
// scalings, and written "%.2fe-%d" (0.00123 gives "1.23e-3", 5 gives
// "5.00e-0", 0.09999 gives "10.00e-2"). A negative value is written as "-"
// followed by the text of its magnitude; NaN and infinities as "nan", "inf"
// and "-inf". The text is cut to fit the buffer (always NUL-terminated when
// N_size > 0).
void float_fmt(double x, char* S_buf, size_t N_size);

} // namespace TORVEL

#endif
