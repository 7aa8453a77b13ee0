// Tail probabilities of a quadratic form Q = sum_i lambda_i X_i in
// independent chi-square variables X_i, by five methods:
//  - Davies' numerical inversion of the characteristic function (AS 155):
//    qfc (general: degrees of freedom, non-centralities, a normal term) and
//    davies (one degree of freedom per term, central);
//  - Ruben's series in Farebrother's form (AS 204): ruben, farebrother
//    (positive coefficients only);
//  - Liu, Tang and Zhang's four-cumulant match to a non-central chi-square:
//    liuEV;
//  - the two-moment Satterthwaite match to a scaled chi-square:
//    satterthwaite;
//  - Kuonen's saddle-point approximation (Lugannani-Rice form): saddlepoint;
// and pchisqsum, which picks one of them.
//
// State and threads. Davies' working state lives in a record local to each
// qfc call, so qfc and davies may run on several threads at once; every
// other function keeps no state either. liuEV evaluates the non-central
// chi-square through cdfchn selector 1, which takes no lock.
//
// Failures are reported through the result (NaN, -1 from davies) and the
// fault codes; nothing is printed. What stops the run: an allocation
// failure (error 40 under "qfc", "davies", "farebrother" or "ruben") and,
// in saddlepoint, a root search without a valid bracket (the uniroot
// messages under "uniroot").
//
// Davies' fault codes: 0 success; 1 the required accuracy was not reached
// (result NaN); 2 round-off error possibly significant (value kept); 3 a
// negative degree of freedom or non-centrality (NaN); 4 more than `lim`
// evaluations of the auxiliary routines (NaN: the caller falls back to
// another method; the run goes on).
// Ruben's fault codes: 0 converged; 1 a0 underflowed (result 0); 2 n < 1,
// c <= 0, maxit < 1 or eps <= 0 (NaN); 3 the running estimate fell below
// -1/a0 (NaN); 4 not converged within maxit terms; 5 or 9 (0 or 4 plus 5)
// the probability lies outside [0, 1]; 6 or 10 (0 or 4 plus 6) the density
// is negative; -k the k-th term (1-based) has lambda <= 0, multiplicity < 1
// or non-centrality < 0 (NaN).
#ifndef __KALDEN_UTILS_STAT_QF_H__
#define __KALDEN_UTILS_STAT_QF_H__

namespace TORVEL {

// P(Q > x) for Q = sum_i a_i chi^2_df (df truncated to an integer), or
// P(Q <= x) when lower is non-zero. method 1: Davies' method when some a_i
// <= 0, otherwise Ruben's series; method 2: the saddle point; any other
// method: the Satterthwaite approximation. Every method sees each
// coefficient df times (df terms of one degree of freedom). When the chosen
// method fails (NaN, or Davies' -1) the Satterthwaite value is returned;
// that value is NaN when no coefficient is given or df < 1.
double pchisqsum(double x, double df, const double* a, unsigned n, char lower, char method);

// P(sum_i lambda_i chi^2_1 > x) by Davies' method (acc 1e-4, at most 10000
// auxiliary evaluations); -1 when the method fails.
double davies(double x, const double* lambda, unsigned n);

// 1 - P(Q < *c) for Q = sum_j lb_j chi^2(n_j, nc_j) + sigma N(0, 1) over r
// terms, to the accuracy acc with at most lim counted evaluations. trace
// (7 doubles) receives: absolute error sum, total integration terms, number
// of integrations, final integration interval, truncation point of the
// initial integration, sd of the initial convergence factor, cycles. NaN on
// faults 1, 3 and 4 and for a negative integral.
double qfc(const double* lb, const double* nc, const int* n, int r, double sigma,
	const double* c, int lim, double acc, double* trace, int* fault);

// P(sum_i lambda_i chi^2_1 > x) by Ruben's series (mode 1, at most 100000
// terms, eps 1e-9); NaN when ruben fails. Coefficients must be positive.
double farebrother(double x, const double* lambda, unsigned n);

// P(Q < c) for Q = sum_i lambda_i chi^2(mult_i, delta_i), lambda_i > 0, by
// Ruben's series; *density receives the density at c. mode > 0 scales the
// smallest lambda for the series' beta, otherwise the harmonic mean of the
// smallest and largest is used.
double ruben(const double* lambda, const int* mult, const double* delta, int n, double c,
	const double* mode, const int* maxit, const double* eps, double* density, int* fault);

// P(sum_i lambda_i chi^2_1 <= x) by Liu, Tang and Zhang's approximation;
// NaN for a degenerate input, 0 when the non-central chi-square refuses its
// arguments.
double liuEV(double x, const double* lambda, unsigned n);

// Satterthwaite's match of sum over df copies of a (n values each) to
// s chi^2_nu: returns the scale s; nu through *nu.
double satterthwaite(const double* a, unsigned n, unsigned df, double* nu);

// Saddle-point approximation of P(sum_i lambda_i chi^2_1 > x). lambda is
// divided in place by its largest value.
double saddlepoint(double x, double* lambda, unsigned n);

// The record zet reads: n coefficients.
struct xZetInfo {
	const double* Ra_lambda;
	unsigned N_lambda;
};
// sum_i lambda_i / (1 - 2 zeta lambda_i) - zeta over an xZetInfo record.
double zet(double zeta, void* info);

} // namespace TORVEL

#endif
