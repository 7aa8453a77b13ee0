// The GEE pathway fit: several phenotype rows that are repeated measures of
// one trait, fitted with a working correlation between the measures.
//
// Model and layout as the one-phenotype fit (analyses/pathway/vestral_fit.h): gene
// rows of X (one per pathway-gene membership) are weighted into one score
// per component; all T measures share one coefficient matrix R ((K + 1) x T:
// row 0 the intercepts, row k the coefficients of component k). It differs
// in every step of the estimation:
//  - Y (T x N) is centred and scaled to unit length row by row IN PLACE
//    (cStdMatrix::normalize with 1 / sqrt(N - 1)); the caller's matrix keeps
//    the normalised values, and a second call finds it normalised already;
//  - every membership starts with a uniform draw in [0, 1] (one 32-bit
//    output divided by 2^32 - 1) from X_rng, in component order and, inside
//    a component, in row-list order; no weight map; the process generator
//    is never used;
//  - the scores F = W*'X are centred and scaled to unit length after every
//    update; U = [ones; F];
//  - starting coefficients R = (U U')^-1 U Y' (mldivide); then, per
//    iteration, with the working weights w and responses z of linkfun
//    (analyses/pathway/vestral_glm.h), u_s = (w z) at sample s, and V_w the inverse
//    of the getAVAi block (D R_w D, D from the first sample's variances):
//      coefficients  vec(J) = ((U U' + lambda_P I)^-1 (x) V_w)
//                             sum_s f_s (x) V_w u_s   (element c T + t);
//      gene weights  per component k with g = row k of J, h = V_w g:
//                    w_k = (A_k + lambda_G I)^-1 c_k,
//                    A_k = sum_s (x_s h)(x_s g)', c_k = sum_s x_s (h . u_s),
//                    x_s the component's gene rows at sample s;
//    then new means, variances and working correlation (getRi, getAVAi);
//  - convergence: diff = sum | |old| - |new| | over the gene weights and
//    over all coefficients (intercepts included); the fit ends when
//    --prothr > diff. The coefficients kept are then those of the iteration
//    before (the last update is not taken over), the gene weights those of
//    the last step. The notice "Loop [%d] diff [%g]" is printed (and
//    logged) every iteration; --verbose adds console-only progress lines
//    ("Normalization ok", "Hat ok", "[i] start", "[i] calc ok",
//    "[i] W [s]" per sample, "[i] W ok");
//  - the limit is a fixed 1000 iterations (N_maxIter is not read) and
//    reaching it stops the run with "Message: not converged in 1000
//    iterations (convergence criterion = %g)" (--prothr).
//
// Arguments as run_VESTRAL without the weight map: Na_flags, M_W, Rp_dev,
// N_maxIter and Rp_unused are not read. Ra_coef receives K values per
// measure, measure after measure (the intercepts are not reported);
// Ra_weight one value per membership, component after component in row-list
// order; either may be null.
//
// Refusals (each stops the run): X not N_geneRow x N_sample ("SYSERR:
// Dimension error M_Xt"); a membership count other than N_geneRow (the
// matrix library's "Incorrect dimension": the fit needs one gene row per
// membership); S_corr not one of the four names (exact comparison) and
// arguments that do not describe one layout (no measure or component, Y
// without N_sample columns, family codes not one per measure, names and row
// lists that do not match the component map, a row outside X), as
// "SYSERR: Invalid call of the GEE pathway fit, ...". Nothing of Y is
// changed before these checks. Inverses that fail entirely (an empty
// result) stop the run with the dimension error.
//
// Ownership and threads: X, the names and the map are only read; all state
// of a fit is local and released on return. Several fits may run at once on
// pool threads, each with its own Y, generator and outputs; their results
// depend only on their inputs and stream.
#ifndef __KALDEN_ANALYSES_VESTRAL_GEE_H__
#define __KALDEN_ANALYSES_VESTRAL_GEE_H__

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analyses/genesets/setmgr.h"

namespace TORVEL {

class cStdMatrix;

// Arguments as run_VESTRAL (analyses/pathway/vestral_fit.h) without the weight map;
// M_Y is centred and scaled in place; S_corr names the working correlation
// ("independence", "exchangeable", "AR-1", "unstructured"). Returns the
// iterations (1 or more); non-convergence stops the run.
int run_VESTRAL_gee(char B_unused, double R_lambdaG, double R_lambdaP, const cStdMatrix& M_X,
	cStdMatrix& M_Y, const std::vector<std::vector<int> >& Na_flags, unsigned N_sample,
	const std::vector<unsigned>& Na_family, unsigned N_geneRow, std::vector<std::string> Sa_comp,
	const xGeneSetMap& Xm_comp, const cStdMatrix& M_W,
	const std::vector<std::vector<int32_t> >& Na_rows, double* Ra_coef, double* Ra_weight,
	const char* S_corr, double* Rp_dev, unsigned N_maxIter, double* Rp_unused,
	std::mt19937& X_rng);

} // namespace TORVEL

#endif
