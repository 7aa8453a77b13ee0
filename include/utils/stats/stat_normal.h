// Normal distribution: distribution function and quantiles, plus the three
// numeric kernels (log(1+x), exp(x)-1, Chebyshev series) that the gamma, beta
// and density routines share.
//
// Every routine here is a pure function of its arguments: no static state, no
// allocation, no messages, no halts. All may run on any number of threads at
// once. Bad arguments give NaN or infinities as described below; a NaN
// argument gives a NaN result (there is no separate NaN test).
//
// The R-form routines (pnorm, qnorm) take lower_tail and log_p as their last
// two int arguments: lower_tail non-zero asks for P(X <= x), zero for
// P(X > x); log_p non-zero makes every probability a natural logarithm
// (-infinity for 0).
#ifndef __KALDEN_UTILS_STAT_NORMAL_H__
#define __KALDEN_UTILS_STAT_NORMAL_H__

namespace TORVEL {

// P(X <= x) (lower_tail) or P(X > x) for X ~ N(mean, sd^2). sd < 0 gives NaN;
// sd = 0 is the step at the mean (x = mean counts as at or above). x and mean
// both +infinity give NaN.
double pnorm(double x, double mean, double sd, int lower_tail, int log_p);

// Cody's rational Chebyshev approximation of the standard normal integral at
// the standardised x. i_tail 0 writes the lower tail to *cum, 1 the upper tail
// to *ccum, 2 both; the other pointer may still be written as scratch, so both
// must be valid. Beyond the ranges where a tail is representable both outputs
// receive the certain values.
void pnorm_both(double x, double* cum, double* ccum, int i_tail, int log_p);

// The x with pnorm(x, mean, sd, lower_tail, log_p) = p (Wichura's AS 241).
// p outside [0, 1] (or above 0 with log_p) gives NaN; sd < 0 NaN; sd = 0 mean.
double qnorm(double p, double mean, double sd, int lower_tail, int log_p);

// Lower-tail standard normal quantile by Acklam's rational approximation, no
// refinement (relative error about 1.15e-9). p must lie strictly inside
// (0, 1); 0, 1 and values outside give NaN.
double ltqnorm(double p);

// P(X <= x) for X ~ N(mean, sd^2) through the DCDFLIB-form normal routine.
// NaN when that routine refuses the arguments (for instance sd <= 0).
double norprobP(double x, double mean, double sd);

// log(1 + x), accurate near 0. -1 gives -infinity, below -1 NaN.
double util_log1p(double x);

// exp(x) - 1, accurate near 0.
double util_expm1(double x);

// The Chebyshev series with the n coefficients a[0..n-1] at x (Clenshaw's
// recurrence, result (b0 - b2)/2). n < 1, n > 1000 or x outside [-1.1, 1.1]
// give NaN.
double chebyshev_eval(double x, const double* a, int n);

} // namespace TORVEL

#endif
