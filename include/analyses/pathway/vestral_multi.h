// The multi-phenotype pathway fit: one set of gene weights and one
// coefficient per component and phenotype, fitted to several phenotype rows
// at once by penalised least squares.
//
// Model, for phenotype m, sample s and K components (the layout of
// analyses/pathway/vestral_fit.h):
//
//   F_ks  = sum over the rows r of component k of w_r X_rs
//   y_ms ~ c_m + sum_k B_km F_ks
//
// Every phenotype row is fitted by least squares whatever its family code
// (a 0/1 row too): there is no link, no working response and no weighting;
// the flags and family codes are accepted for the callers' convenience and
// not read.
//
// Set-up: the starting weights are uniform draws in [0, 1] (one 32-bit
// output of the caller's stream divided by 2^32 - 1, in component order and,
// inside a component, in row-list order; predefined weights are never used
// and no warning is printed). The scores F = W*'X are scaled to a sum of
// squares of N per row (no centring); the starting coefficients are the
// least-squares ones B = (F F')^-1 F Y' (K x T), the starting intercepts the
// phenotype means. Each component's gene cross-product X_k X_k' is
// eigendecomposed once per fit (e_k eigenvalues, E_k eigenvectors).
//
// One iteration:
//  - gene weights, component after component: with b = row k of B and
//    sigma = sum of b^2, v = E_k diag(1 / (sigma e_k + lambda G)) E_k' X_k r,
//    where r is the sum over the phenotypes (unweighted) of the partial
//    residuals y_m - c_m - sum_{l != k} B_lm F_l; v is scaled so that its
//    score has a sum of squares of N and replaces the component's weights
//    and score at once (the components that follow use it);
//  - pathway step, one system for all phenotypes: with F~ = [ones; F] and
//    M = F~ F~' + lambda P I (the intercept penalised too), S = M^-1 and
//    H = S F~ Y' ((K + 1) x T): row 0 the intercepts, rows 1..K the B;
//  - the change is the summed absolute difference of [gene weights |
//    intercepts | B row after row] from the previous iteration (the first
//    compares with [zeros | ones | starting B]); the fit has converged when
//    it is at most --prothr.
//
// The fit reads --prothr (below 1e-8 stops the run) and --verbose (one line
// "lambda [%g] crit [%g] [%s]" or "lambda [%g,%g] crit [%g] [%s]" per
// iteration that did not converge).
//
// Ownership: every input is only read; all state of a fit is local and
// released on return; the outputs are the caller's. Several fits may run at
// once on pool threads, each with its own stream and outputs (the matrix
// library's pseudo-inverse fallback switches the process-wide --ginv flag
// on, which only ever goes from off to on).
#ifndef __KALDEN_ANALYSES_VESTRAL_MULTI_H__
#define __KALDEN_ANALYSES_VESTRAL_MULTI_H__

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analyses/genesets/setmgr.h"

namespace TORVEL {

class cStdMatrix;
class cVector;
class cSymMatrix;

// Arguments as run_VESTRAL (analyses/pathway/vestral_fit.h) without the weight map,
// plus the per-component variance output and the residual covariance
// output. Returns the iterations on convergence, 0 at the limit, -1 when
// the convergence measure became NaN.
//
// In detail:
//  - M_Y: T phenotype rows of N_sample columns (not changed); Na_flags,
//    Na_family, M_W and B_unused are not read; Rp_crit as in run_VESTRAL;
//  - Ra_coef (may be null): element (component k, phenotype m) at k + m K;
//  - Ra_weight (may be null): the J membership weights, component after
//    component in row-list order;
//  - V_var: the K + 1 diagonal elements of S M S (S = M^-1 of the last
//    pathway step), entry 0 the intercept's; an element below 1e-10 in
//    magnitude stops the run with "Weird value";
//  - M_resCov: the T x T covariance (Y - H'F~)(Y - H'F~)' / (N - 1 - K) of
//    the residuals; every element NaN when N <= K + 1 (no degrees of
//    freedom left);
//  - coefficients, weights, variances and the residual covariance are
//    written on convergence only; a limit reached or a NaN change leaves
//    them as the caller passed them;
//  - Rp_dev (may be null): the residual sum of squares over all phenotypes
//    and samples with the scores W*'X; NaN at the limit and on a NaN change.
// A limit of 0 returns 0 at once. Stops the run with "SYSERR: Dimension
// error M_Xt" when X is not N_geneRow x N_sample, with "Too strict or
// invalid VESTRAL threshold [%g] given" when --prothr is below 1e-8, with
// "Eigendecomposition failed of dimension [%d] matrix" when a component's
// decomposition does not converge, with the matrix library's dimension
// error when the starting least-squares solve fails, and with "SYSERR:
// Invalid call of the multi-phenotype pathway fit, ..." when the other
// arguments do not describe one layout (no component, Y without N_sample
// columns, names and row lists that do not match the component map, a row
// outside X).
int run_VESTRAL_multi(char B_unused, double R_lambdaG, double R_lambdaP, const cStdMatrix& M_X,
	const cStdMatrix& M_Y, const std::vector<std::vector<int> >& Na_flags, unsigned N_sample,
	const std::vector<unsigned>& Na_family, unsigned N_geneRow, std::vector<std::string> Sa_comp,
	const xGeneSetMap& Xm_comp, const cStdMatrix& M_W,
	const std::vector<std::vector<int32_t> >& Na_rows, double* Ra_coef, double* Ra_weight,
	cVector& V_var, cSymMatrix& M_resCov, double* Rp_dev, unsigned N_maxIter, double* Rp_crit,
	std::mt19937& X_rng);

} // namespace TORVEL

#endif
