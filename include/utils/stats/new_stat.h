// Gamma and beta functions in the calling form of R's mathematical library,
// and the chi-square, gamma and Student t tails built on the regularised
// incomplete gamma function (half-integer shapes a = df/2, reduced precision)
// and on the incomplete beta function.
//
// Every function here is pure: no static or shared state, no allocation, and
// nothing printed, except where a function says it stops the run (through the
// framework's halt) or prints a notice. All may run on any number of threads
// at once. Invalid arguments give NaN or the infinities stated below; a NaN
// argument gives NaN unless a function says otherwise.
//
// Precision: the chi-square tails are designed for speed. With an even number
// of degrees of freedom they reach about 1e-14 relative, with an odd number
// (and in the uniform-expansion branch for large df near the mean) about
// 2e-7 relative, because they use a fast complementary error function.
#ifndef __KALDEN_UTILS_NEW_STAT_H__
#define __KALDEN_UTILS_NEW_STAT_H__

namespace TORVEL {

// ---- Gamma and beta functions ----

// Gamma(x). NaN at 0 and the negative integers; +inf above 171.61447887182297,
// 0 below -170.5674972726612.
double gammafn(double x);
// ln |Gamma(x)|; the sign of Gamma(x) (+1 or -1) through sign when not null.
// +inf at 0 and the negative integers.
double lgammafn_sign(double x, int* sign);
double lgammafn(double x);
// ln Gamma(x) - ((x - 1/2) ln x - x + ln sqrt(2 pi)) for x >= 10 (NaN below).
double lgammacor(double x);
// ln B(a, b). NaN for a negative argument, +inf when the smaller is 0, -inf
// when the larger is +inf.
double lbeta(double a, double b);
// I_x(a, b) for the lower tail, 1 - I_x(a, b) otherwise. A set log_p stops
// the run ("log_p is not allowed"); an error code of the incomplete beta
// kernel other than 0 and 8 prints a notice and its value is used anyway.
double x_betaPraw(double x, double a, double b, int lower_tail, int log_p);
// Quantile of the beta(p, q) distribution (AS 109).
double qbeta(double alpha, double p, double q, int lower_tail, int log_p);
// x truncated toward zero.
double x_truncate(double x);

// ---- Chi-square, gamma and t tails ----

// P(chi^2_df > x). A negative x gives 1, +inf gives 0, NaN gives NaN. df >= 1.
double P_chiSquare(double x, unsigned df);
// Q(df/2, x) when upper is non-zero, else P(df/2, x); with deriv non-null the
// derivative of P with respect to x is stored there.
double gamma_incomplete_imp2(unsigned df, double x, unsigned upper, double* deriv);
// The x with P(chi^2_df > x) = q, for df 1 or 2 (other df stop the run).
double inverse_chiprob(double q, unsigned df);
// The x with Q(df/2, x) = q, for df 1 or 2 (other df stop the run); stops
// the run as well when the refinement does not converge.
double gamma_p_inv_imp2(unsigned df, double q);
// Initial estimate of the inverse for df 1 or 2 (p = 1 - q); sets
// *hasTenDigits to 1 when the estimate is already accurate. Any other df
// stops the run.
double find_inverse_gamma2(unsigned df, double p, double q, unsigned* hasTenDigits);
// Likelihood-ratio test: statistic -2(lnL0 - lnL1) and its chi-square upper
// tail with df (truncated to an unsigned integer) degrees of freedom; both
// stored where the pointers are non-null; returns the p-value.
double LRtest(double lnL0, double lnL1, double* stat, double* p, double df);
// Upper tail of the (non-)central chi-square distribution through the
// DCDFLIB-form routines; ncp null means central. NaN when those routines
// refuse the arguments. The last argument is not read.
double P_NCchiSquare(double x, double df, double* ncp, char unused = 0);
// The incomplete beta's continued fraction by Lentz's method: at most maxit
// pairs of terms, values below tiny replaced by tiny, stopping when a factor
// is within eps of 1 (*Bp_converged true; false when maxit ran out, with the
// value reached). betacf_slow and betacf are its two settings.
double betacfLentz(double a, double b, double x, int maxit, double tiny, double eps,
	bool* Bp_converged);
// The continued fraction with 100 terms at most, tiny 1e-30, eps 3e-7 (the
// value reached is used even when it did not converge).
double betacf_slow(double a, double b, double x);
// I_x(a, b), or -9 for x outside [0, 1].
double betai_slow(double a, double b, double x);
// Two-sided Student t p-value, or -9 for a NaN t.
double calc_tprob(double t, double df);
// The same with the factor exp(lnG(df/2 + 1/2) - lnG(df/2) - lnG(1/2)) given.
double calc_tprob2(double t, double df, double gammaFactor);
// R's pbeta: the incomplete beta distribution function.
double betaP(double x, double a, double b, int lower_tail, int log_p);

// ---- Parts of the incomplete gamma function (a = df/2) ----

// e^-x sum_{k<a} x^k/k! for integer a; *pderiv receives x^a e^-x/(a-1)!.
double finite_gamma_q(unsigned a, double x, double* pderiv);
// Q(a, x) for half-integer a by erfc and a finite sum; *pderiv receives the
// derivative prefix (0 when the regularised prefix must replace it).
double finite_half_gamma_q(double a, double x, double* pderiv);
// Complementary error function, fractional error below 1.2e-7, for z >= 0.
double erfc_fast(double z);
// Sum init + 1 + x/(a+1) + x^2/((a+1)(a+2)) + ..., to the first term <= 2^-42.
double lower_gamma_series(double a, double x, double init);
// Continued fraction of the upper incomplete gamma function.
double upper_gamma_fraction(double a, double z);
// init + sum_{n>=1} (-x)^n/(n! (n + a)), to the first term <= 2^-42.
double small_gamma2_series(double a, double x, double init);
// Small-argument form of the upper incomplete gamma for a = 1/2 (times
// sqrt(pi)); gammaHalf receives sqrt(pi).
double tgamma_small_upper_part_df1(unsigned lowerWanted, double x, double* deriv,
	double* gammaHalf);
// z^a e^-z / Gamma(a).
double regularized_gamma_prefix(double a, double z);
// Reciprocal of the exp(g)-scaled Lanczos sum (6 terms, g = 5.581).
double lanczos_sum_expg_scaled_recip(double z);
// ln(1 + x) - x: the series for |x| < 1 (at most 10,000 terms), the closed
// form beyond (-inf at -1, NaN below -1 and for NaN).
double log1pmx(double x);
// Temme's uniform expansion: Q(a, x) for x >= a, P(a, x) for x < a.
double igamma_temme_large(double a, double x);

} // namespace TORVEL

#endif
