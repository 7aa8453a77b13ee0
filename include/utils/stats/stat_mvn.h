// Multivariate normal and t probabilities: box probabilities of normal and
// Student t vectors by subregion-adaptive cubature (sadmvn_, sadmvt_) and by
// randomised Korobov lattice rules (mvtdst_), with the one- and two-variable
// kernels they share and two wrappers (pmnorm).
//
// Calling form: every argument is passed by address, as the drivers of the
// family call them; results come back as the return value or through output
// arguments. Interval codes (one int per coordinate): negative, the whole
// line; 0, (-inf, upper]; 1, [lower, +inf); 2, [lower, upper]. A limit its
// code does not use is not read. Correlations are the strict lower triangle
// packed by rows: counting from 1, row i and column j < i is element
// j + (i - 2)(i - 1) / 2 (0-based: (i - 1)(i - 2) / 2 + j - 1).
//
// Status (last argument of each driver): 0 the error estimate is within
// max(absolute tolerance, relative tolerance x |value|); 1 the allowance of
// integrand values ran out first (value and error still returned); 2 the
// dimension is out of range (value 0, error 1) or the allowance is smaller
// than one application of the cubature rule; 3 (mvtdst_) the correlation
// matrix is not positive semi-definite (value 0, error 1).
//
// Threads: every routine here may run on several threads at once. The
// drivers keep their working state (reordered limits, Cholesky factor,
// counts) per thread, in thread-local storage that survives the call, and
// the caller's arrays are only read. sadmvn_ and sadmvt_ are deterministic.
// mvtdst_ draws its random lattice shifts from the process-wide generator
// (utils/rand.h), so its result depends on the seed and on every draw made
// before; two threads drawing at once get interleaved numbers (each result
// is still a valid estimate within its error). The Gauss-Legendre tables of
// bvnu_ are computed once, on first use, under the language's guard for
// function-level statics.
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

// ---- Drivers ---------------------------------------------------------------

// P(lower <= X <= upper) for X standard normal with the given correlations,
// by adaptive cubature of the reordered, conditioned integrand; n in 1..100.
// At most maxpts integrand values. The error is the cubature's own summed
// estimate plus the change of the value over the last continuation; when the
// allowance runs out first (status 1) it is still that estimate, above the
// tolerance. Returns 0.
int sadmvn_(int* n, double* lower, double* upper, int* infin, double* correl, int* maxpts,
	double* abseps, double* releps, double* error, double* value, int* inform);
// The same for a Student t vector with nu integer degrees of freedom;
// n in 1..20 (nu < 1: the normal probability of sadmvn_). Returns 0.
int sadmvt_(int* n, int* nu, double* lower, double* upper, int* infin, double* correl,
	int* maxpts, double* abseps, double* releps, double* error, double* value, int* inform);
// P(lower <= X <= upper) by randomised Korobov lattice rules, n in 1..1000:
// for nu <= 0, X = C Z + delta (normal); otherwise X = (C Z + delta) / (S /
// sqrt(nu)) with S chi-distributed with nu degrees of freedom (central t for
// delta = 0), C C' the correlation matrix. Returns 0.
int mvtdst_(int* n, int* nu, double* lower, double* upper, int* infin, double* correl,
	double* delta, int* maxpts, double* abseps, double* releps, double* error, double* value,
	int* inform);

// P(X_i <= x_i for every i) for X normal with the given mean (null: zero)
// and covariance sigma (lower triangle with diagonal read, row i columns
// 0..i), through sadmvn_ with at most 2000 n integrand values, absolute
// tolerance 5e-7 and relative 1e-5. 0 when a standardised limit is -9 or
// below or not a number; NaN when the status is above 1 (n = 0, n > 100).
double pmnorm(double* x, unsigned n, double** sigma, double* mean);
// P(-q <= X_i <= q for every i) for X standard normal with correlation
// matrix r (strict lower triangle read), through mvtdst_ with at most 25000
// integrand values and absolute tolerance 0.001; NaN for a status above 1
// (n = 0, n > 1000, r not positive semi-definite).
double pmnorm(double q, unsigned n, double** r);

// The number of integrand values mvkbrv_ is asked to use at least (set to 0
// by every mvtdst_ call) and, afterwards, the number used; one per thread.
extern thread_local int ptblck_;

// ---- Integration rules -----------------------------------------------------

// Integrand of adapt_: f(dimension, point in the unit cube).
typedef double (*xMvnIntegrand)(int* ndim, double* x);
// Vector integrand of mvkbrv_: values[0..nf-1] at the point.
typedef void (*xMvnSubroutine)(int* ndim, double* x, int* nf, double* values);

// Subregion-adaptive cubature over the unit cube of ndim dimensions with a
// degree-7 fully symmetric rule (degree 5 from 12 dimensions); the error of
// each subregion comes from null rules of degrees 5, 3 and 1 on the same
// points (their size, a ratio test of how fast they fall off, a safety
// factor), and absest is the sum over the subregions. All state lives in
// work[0..lenwrk-1]: a negative mincls resumes from the subregions saved
// there. On return mincls holds the number of integrand values used (with
// status 2: the points of one rule application).
void adapt_(int* ndim, int* mincls, int* maxcls, xMvnIntegrand functn, double* absreq,
	double* relreq, int* lenwrk, double* work, double* absest, double* finest, int* inform);
// Randomised Korobov lattice rules over the unit cube of ndim dimensions for
// nf integrand components; minvls in: the least number of values to use
// (0 for none), out: the number used.
void mvkbrv_(int* ndim, int* minvls, int* maxvls, int* nf, xMvnSubroutine funsub,
	double* abseps, double* releps, double* abserr, double* finest, int* inform);

// ---- One-variable helpers ----------------------------------------------------

// Standard normal distribution function (phi_); exactly 0 or 1 beyond
// |z| / sqrt(2) > 100.
double mvphi_(double* z);
// Standard normal quantile: phinv_.
double mvphnv_(double* p);
// Student t distribution function; the normal one for nu <= 0.
double mvstdt_(int* nu, double* t);
// Student t quantile for nu >= 1 integer degrees of freedom (closed forms for
// 1 and 2; otherwise Newton's method on studnt_ inside a bracket, to the
// accuracy of studnt_). -inf for z <= 0, +inf for z >= 1.
double stdinv_(int* nu, double* z);
// 1 / (Student t density) at t.
double stdjac_(int* nu, double* t);
// r with P(chi_n > r) = p, for n >= 1 integer degrees of freedom; 0 for
// p >= 1 (exact for n = 1 and 2, otherwise up to three mvchnc_ steps).
double mvchnv_(int* n, double* p);
// One Halley step towards P(chi_n > r) = p from r; lkn is the log of the chi
// density's constant, (1 - n/2) ln 2 - ln Gamma(n/2).
double mvchnc_(double* lkn, int* n, double* p, double* r);

} // namespace TORVEL

#endif
