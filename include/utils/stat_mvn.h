// Multivariate normal and t probabilities: the one- and two-variable
// kernels of the adaptive (sadmvn_/sadmvt_) and lattice (mvtdst_) families.
//
// Calling form: every argument is passed by address, as the drivers of the
// family call them; results come back as the return value. Interval codes
// (one int per coordinate): negative, the whole line; 0, (-inf, upper];
// 1, [lower, +inf); 2, [lower, upper]. A limit its code does not use is not
// read.
//
// Threads: these kernels keep no state and may run on any number of
// threads. The Gauss-Legendre tables of bvnu_ are computed once, on first
// use, under the language's guard for function-level statics.
#ifndef __KALDEN_UTILS_STAT_MVN_H__
#define __KALDEN_UTILS_STAT_MVN_H__

namespace TORVEL {

// Standard normal distribution function (Hart's rational form, accurate to
// about 1e-15); exactly 0 or 1 beyond |z| > 37.
double phi_(double* z);
// Standard normal quantile (Wichura's AS 241); -9 for p <= 0 and 9 for
// p >= 1.
double phinv_(double* p);

// P(X > dh, Y > dk) for a standard bivariate normal pair with correlation
// r: Gauss-Legendre rules of 6, 12 or 20 points for |r| below 0.3, below
// 0.75, otherwise, and a separate expansion from |r| >= 0.925.
double bvnu_(double* dh, double* dk, double* r);
// Probability of the rectangle given by the two variables' limits and
// interval codes (0, 1 or 2 each), through bvnu_.
double bvn_(double* lower, double* upper, int* infin, double* correl);

// Student t distribution function for integer degrees of freedom nu >= 1
// (closed forms for 1 and 2, a finite series otherwise; never below 0).
double studnt_(int* nu, double* t);
// Student t density for integer degrees of freedom; for nu <= 0 the
// standard normal density, 0 for |x| >= 10.
double mvtdns_(int* nu, double* x);

// P(X < dh, Y < dk) for a standard bivariate t pair with nu >= 1 integer
// degrees of freedom and correlation r (Dunnett and Sobel's finite sums).
double mvbvtl_(int* nu, double* dh, double* dk, double* r);
// Bivariate t rectangle probability by interval codes (0, 1 or 2 each)
// through mvbvtl_; the normal one (bvn_) for nu <= 0.
double mvbvt_(int* nu, double* lower, double* upper, int* infin, double* correl);

// a - b trunc(a / b).
double d_mod(double* a, double* b);
// a^b for integers, b >= 0 (b < 0 gives 0, or 1 for a = 1).
int pow_ii(int* a, int* b);

} // namespace TORVEL

#endif
