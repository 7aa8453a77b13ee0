// One-dimensional numerical tools: Brent's root finder (zeroin2, with the
// argument checks of uniroot), Brent's minimiser without derivatives
// (Brent_fmin), the maximum of a vector and Acklam's normal quantile.
//
// No static state: every function is reentrant as long as the caller's
// objective is. The objective takes the abscissa and the caller's opaque
// pointer, passed through unchanged at every evaluation.
#ifndef __KALDEN_UTILS_UTIL_ROOT_H__
#define __KALDEN_UTILS_UTIL_ROOT_H__

namespace TORVEL {

// Objective of the root finder and the minimiser.
typedef double (*xRootFunc)(double x, void* info);

// Brent's root search in [a, b] given fa = f(a) and fb = f(b) of opposite
// signs (the caller guarantees it). On entry *Tol is the absolute tolerance
// and *Maxit the largest number of iterations; on return *Tol holds the
// width of the final bracket and *Maxit the iterations used, or -1 when
// they ran out (the last estimate is returned then). fa = 0 returns a and
// fb = 0 returns b at once, with *Tol = 0 and *Maxit = 0.
double zeroin2(double a, double b, double fa, double fb, xRootFunc f, void* info,
	double* Tol, int* Maxit);

// A root of f in [lower, upper] by zeroin2 with at most 1000 iterations.
// Stops the run when lower < upper does not hold (or a bound is NaN), when
// f(lower) or f(upper) is NaN, or when f has the same strict sign at both
// ends.
double uniroot(xRootFunc f, double lower, double upper, void* info, double tol);

// Abscissa of a minimum of f in [a, b] by golden-section search and
// parabolic interpolation, to the tolerance tol (> 0). There is no cap on
// the evaluations; the interval shrinks until the stopping test holds.
double Brent_fmin(double a, double b, xRootFunc f, void* info, double tol);

// Largest of values[0..n-1]: the first value, replaced by each later one
// that is strictly greater (so a leading NaN stays, a later NaN is never
// taken); NaN when n = 0.
double sseVmax(const double* values, unsigned n);

// Standard normal quantile by Acklam's rational approximation (relative
// error below 1.15e-9), without a refinement step. Clears errno. p outside
// [0, 1] gives NaN, p = 0 gives -inf, p = 1 gives +inf, NaN gives NaN.
double __ltqnorm(double p);

} // namespace TORVEL

#endif
