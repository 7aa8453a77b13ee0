// Densities and distribution functions of the common discrete and continuous
// families: normal, gamma, chi-square, Poisson, binomial, beta and
// hypergeometric densities; the gamma distribution function (Welinder's
// algorithm) and quantile (AS 91 with Newton steps); the F, Student t and
// hypergeometric distribution functions; the incomplete beta integral by
// continued fraction; and the log-space helpers they share. The densities
// use Loader's saddle-point form (bd0 and the Stirling error).
//
// Every function is pure and reentrant (no static or shared state, nothing
// allocated); none takes H_ctrl (pf and pT use the direct selector of the
// DCDFLIB-form routines). Invalid parameters give NaN and print nothing; NaN
// arguments propagate through the arithmetic. The only fatal paths are in
// betai, betacf and ptdist (see there).
//
// Flags: `lower` non-zero asks for P(X <= x), zero for P(X > x); `log`
// non-zero makes every result, at every exit, a natural logarithm (minus
// infinity for 0). "The lower-tail zero" below is 0 for the lower tail and
// 1 for the upper (-inf and 0 in log mode); "the lower-tail one" the reverse.
#ifndef __KALDEN_UTILS_STAT_DENSITY_H__
#define __KALDEN_UTILS_STAT_DENSITY_H__

namespace TORVEL {

// ---- Saddle-point building blocks ----

// Deviance term x ln(x/np) + np - x without cancellation. NaN when x or np
// is +inf or np is 0.
double bd0(double x, double np);
// Poisson density at x >= 0 (any real x) with mean lambda.
double dpois_raw(double x, double lambda, int log_p);
// Poisson density at x, given x + 1 (accurate for small x + 1).
double dpois_wrap(double x_plus_1, double lambda, int log_p);

// ---- Densities ----

// Gamma density with the given shape and scale.
double dgamma(double x, double shape, double scale, int log_p);
// Chi-square density: dgamma(x, df/2, 2).
double dchisq(double x, double df, int log_p);
// Normal density. sd = 0 is a spike at the mean (+inf there, 0 elsewhere).
double dnorm(double x, double mean, double sd, int log_p);
// Binomial density without argument checks; q = 1 - p.
double dbinom_raw(double x, double n, double p, double q, int log_p);
// Binomial density. n must be a whole number (within 1e-7); x is rounded
// to the nearest whole number.
double dbinom(double x, double n, double p, int log_p);
// Beta density with shapes a, b > 0.
double dbeta(double x, double a, double b, int log_p);
// Hypergeometric density: x red among n drawn from r red and b black. r, b
// and n must be whole numbers (within 1e-7) with n <= r + b.
double dhyper(double x, double r, double b, double n, int log_p);

// ---- Distribution functions ----

// Ratio of the hypergeometric lower tail at x to the density at x, for
// x (r + b) <= n r.
double pdhyper(double x, double r, double b, double n, int log_p);
// Hypergeometric distribution function. NaN when r + b < n (the sum is
// formed without wrapping).
double phyper(unsigned x, unsigned r, unsigned b, unsigned n, int lower, int log_p);
// Gamma distribution function with the given shape and scale.
double pgamma(double x, double shape, double scale, int lower, int log_p);
// Gamma distribution function with unit scale.
double pgamma_raw(double x, double shape, int lower, int log_p);
// Starting value of the chi-square quantile with nu degrees of freedom;
// g = ln Gamma(nu/2); iterations stop at relative change tol.
double qchisq_appr(double p, double nu, double g, int lower, int log_p, double tol);
// Gamma quantile.
double qgamma(double p, double shape, double scale, int lower, int log_p);
// F distribution function (infinite degrees of freedom allowed).
double pf(double x, double df1, double df2, int lower);
// Student t distribution function P(T <= t).
double pT(double t, double df);

// ---- Incomplete beta by continued fraction ----

// Regularised incomplete beta I_x(a, b). x outside [0, 1] stops the run
// ("Bad x in routine betai").
double betai(double a, double b, double x);
// Continued fraction of the incomplete beta (modified Lentz, relative
// accuracy 1e-10). Running out of maxit iterations stops the run ("a or b
// too big, or MAXIT too small in betacf").
double betacf(double a, double b, double x, int maxit);
// Two-sided Student t tail P(|T| > |t|) = betai(df/2, 1/2, df/(df + t^2));
// halts as betai does.
double ptdist(double* t, double* df);

// ---- Series, continued fractions and log-space helpers ----

// Continued fraction used by pgamma_raw (at most 200000 half-steps; the
// last value is returned when it does not converge).
double pd_lower_cf(double y, double d);
// Continued fraction for sum_k x^k / (i + k d), relative tolerance eps.
double logcf(double x, double i, double d, double eps = 1e-14);
// ln(1 + x) - x, accurate for all x > -1.
double __log1pmx(double x);
// ln Gamma(1 + a), accurate for small a.
double lgamma1p(double a);
// ln(e^lx + e^ly).
double logspace_add(double lx, double ly);
// ln(e^lx - e^ly), ly <= lx.
double logspace_sub(double lx, double ly);

} // namespace TORVEL

#endif
