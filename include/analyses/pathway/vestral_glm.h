// Family helpers of the pathway fits and the symmetric solves they share.
//
// The pathway fits are iteratively reweighted: each phenotype carries a
// family code that fixes how its mean follows from the linear predictor eta,
// how the variance follows from the mean and how well a mean fits the
// observations. The codes:
//
//   1 Gaussian   mean eta, dmu/deta 1, variance 1
//   2 binomial   mean 1 / (1 + e^-eta) clamped to [eps, 1 - eps] (eps =
//                2^-52; NaN stays NaN); dmu/deta e^eta / (1 + e^eta)^2 for
//                -30 <= eta <= 30, else eps; variance mu (1 - mu), a mean of
//                exactly 1 first lowered by 0.001, the result floored at eps
//   3 Poisson    mean e^eta; dmu/deta max(e^eta, eps); variance mu (0: 1e-5)
//   4 gamma      mean 1 / eta; dmu/deta -1 / eta^2; variance mu^2 (0: 1e-8)
//   5            mean and dmu/deta as the binomial; variance (mu (1 - mu))^2
//   6            mean eta^-1/2; dmu/deta -1 / (2 eta^3/2); variance mu^3
//                (0: 1e-8)
//   7            not defined: the element-wise helpers stop the run with
//                "SYSERR: k is not yet defined"
// Any other code stops the element-wise helpers with "SYSERR: Unknown family
// code [%u]"; getqi and getdeviance give 0 for codes 6, 7 and unknown ones
// (and getqi 0 for code 5). The analysis pass uses codes 1 and 2 only.
//
// getqi and getdeviance read plain arrays and sum in element order. In the
// Poisson sums the terms y ln mu and y ln(y / mu) count as 0 when y is 0
// (their limit), so a zero count never makes them NaN.
//
// Solves: mldivide with a symmetric S solves S x = b (S X = B) directly by a
// Cholesky factorisation of S: the same x as (S S)^-1 (S b) in exact
// arithmetic, without squaring S's condition number. When S is not positive
// definite (a pivot that is not positive and finite) it takes the route
// through the square, x = (S S)^-1 (S b), with the symmetric inverse of the
// matrix library, cSymMatrix::inv() (Cholesky, with the SVD pseudo-inverse
// as its fallback, which switches --ginv on for the rest of the run). When
// that fails too (a 0 x 0 inverse, as for the 1 x 1 zero matrix) the result
// is an empty vector (size 0) or an empty 0 x 0 matrix, which the fits treat
// as a failed fit; nothing is printed. The general overload solves A x ~ b in
// the least-squares sense through the normal equations (A'A)^-1 (A'b), A r x
// c and b of r values, falling back on the eigen pseudo-inverse of A'A.
//
// The Cholesky kernels (cholFactor, cholSolve, cholSolveRows) work on rows
// the caller owns, so a fit can keep one factor buffer for its whole length:
// a lower triangle is rows R[i][0..i]; every sum runs in one fixed order
// (partial sums over the positions mod 8, added in a fixed order, then the
// tail), whether SSE2, AVX2 or AVX-512 registers form them, so a result
// depends only on the inputs, never on the thread, the buffer's address or
// the processor's vector width.
//
// GEE helpers: getRi estimates the scale and the working correlation of T
// repeated measures from the Pearson residuals, getAVAi forms the inverse of
// the working-covariance block D R D from the first sample's variances.
//
// Ownership: every helper only reads its inputs and returns new objects that
// own their storage (by value); linkfun replaces the contents of its four
// output vectors. No helper keeps state: they may run on several pool
// threads at once, each on its own objects (mldivide's fallback sets the
// process-wide --ginv flag, which only ever goes from off to on).
#ifndef __KALDEN_ANALYSES_VESTRAL_GLM_H__
#define __KALDEN_ANALYSES_VESTRAL_GLM_H__

#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

// Family codes the analysis pass gives its phenotypes.
const unsigned VESTRAL_FAMILY_GAUSSIAN = 1;
const unsigned VESTRAL_FAMILY_BINOMIAL = 2;

/* Element-wise family functions (new vectors of the input's size) */

// Mean mu(eta).
cVector getmu(const cVector& eta, unsigned code);
// Derivative dmu/deta at eta.
cVector getmueta(const cVector& eta, unsigned code);
// Variance V(mu).
cVector getvmu(const cVector& mu, unsigned code);
// getmu and getvmu into a buffer of n values the caller owns (out may not
// overlap the input).
void getmuInto(const double* eta, unsigned n, unsigned code, double* out);
void getvmuInto(const double* mu, unsigned n, unsigned code, double* out);

/* Fit measures over n pairs (y_i, mu_i) */

// Quasi-log-likelihood: Gaussian -1/2 sum (y - mu)^2; binomial
// sum y ln(mu / (1 - mu)) + ln(1 - mu); Poisson sum y ln mu - mu; gamma
// sum -y / mu - ln mu; other codes 0.
double getqi(const double* y, const double* mu, unsigned n, unsigned code);
// Deviance: Gaussian sum (y - mu)^2; binomial 2 (sum over y = 0 of
// ln(1e-5 + 1 / (1 - mu)) + sum over y = 1 of ln(1 / (1e-5 + mu))), other y
// adding nothing; Poisson 2 sum y ln(y / mu) - (y - mu); gamma
// 2 sum (y - mu) / mu - ln(y / mu); code 5 sum (y - mu)^2 / (mu^2 y); other
// codes 0.
double getdeviance(const double* y, const double* mu, unsigned n, unsigned code);

// One reweighting step: mu = getmu(eta), variance = getvmu(mu), with
// m = getmueta(eta) the working response z = eta + (y - mu) / m and the
// working weight w = m^2 / variance. y must have eta's size (else the run
// stops with the vector's dimension error).
void linkfun(const cVector& eta, const cVector& y, unsigned code, cVector& mu, cVector& variance,
	cVector& z, cVector& w);

/* Solves */

// x with S x = b (Cholesky; the route through S S when S is not positive
// definite); empty when both fail. b must have S's size.
cVector mldivide(const cSymMatrix& S, const cVector& b);
// X with S X = B, one column per right-hand side; 0 x 0 when both routes
// fail. B must have S's size in rows.
cStdMatrix mldivide(const cSymMatrix& S, const cStdMatrix& B);
// The route through the square alone: (S S)^-1 (S b), empty when the inverse
// fails (what mldivide falls back on).
cVector mldivideSquared(const cSymMatrix& S, const cVector& b);

// Cholesky factor L (L L' = A) of the lower triangle A[i][0..i] (n x n) into
// L[i][0..i]; L may be A itself. False, with L partly written, when a pivot
// is not positive and finite (A not positive definite).
bool cholFactor(const double* const* A, double** L, unsigned n);
// b <- (L L')^-1 b in place, L from cholFactor.
void cholSolve(const double* const* L, double* b, unsigned n);
// LAPACK's Cholesky factor (dpotrf) for the large systems, where it is
// faster than cholFactor: taken from the machine's OpenBLAS, loaded by
// lapackLoad, which the analysis calls once on the main thread before the
// fits start (it makes OpenBLAS run every call on the calling thread, so the
// pool threads may factor at once and the result does not depend on the
// thread count). lapackLoad says whether the factor is available; without
// OpenBLAS the fits keep cholFactor. lapackCholFactor factors the n x n
// system whose row a holds the lower triangle A[a][0..a] at Ra_A + a n in
// place (the same rows then hold L[a][0..a]; the rest of each row is not
// read); false when the routine is missing or the system is not positive
// definite.
bool lapackLoad();
bool lapackCholFactor(double* Ra_A, unsigned n);
// B <- (L L')^-1 B in place for B of n rows of m values (m right sides).
void cholSolveRows(const double* const* L, double** B, unsigned n, unsigned m);
// Least squares A x ~ b: (A'A)^-1 (A'b), or the eigen pseudo-inverse of A'A
// when its inverse fails; empty when both fail. b must have A's row count.
cVector mldivide(const cStdMatrix& A, const cVector& b);

/* GEE working correlation */

// Y observations, M means, V variances, each T x n (one row per measure).
// Pearson residuals E = (Y - M) / sqrt(V); the returned scale is
// phi = sum E^2 / (n T). R becomes the T x T working correlation of the
// structure (exact name): "independence" the identity; "exchangeable"
// every off-diagonal alpha = sum_s sum_{j != k} E_js E_ks / (n T (T-1) phi);
// "AR-1" R_ij = alpha^(i-j), alpha = sum_s sum_{j>=1} E_js E_(j-1)s /
// (n (T-1) phi); "unstructured" R_ab = sum_s E_as E_bs / (n phi); diagonal 1.
// Any other name (or null) leaves R all zero. Matrices that are not T x n
// stop the run with the matrix library's dimension error. A zero variance
// gives infinite or NaN residuals; nothing checks it.
double getRi(unsigned n, const cStdMatrix& Y, const cStdMatrix& M, const cStdMatrix& V, unsigned T,
	const char* structure, cSymMatrix& R);
// (D R D)^-1 with D = diag(sqrt(V[i][0])), the first sample's variances
// standing for every sample; 0 x 0 when the inverse fails. n and phi are
// not used. V must have T rows and a column, R order T.
cSymMatrix getAVAi(unsigned n, unsigned T, const cStdMatrix& V, const cSymMatrix& R, double phi);

} // namespace TORVEL

#endif
