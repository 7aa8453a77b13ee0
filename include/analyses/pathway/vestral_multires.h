// Joint tests across phenotypes of one pathway analysis pass with several
// phenotypes (F > 1), and their tables.
//
// For every real pathway k (the first P entries of the pathway list), with
// a_k = (A_0[k], .., A_(F-1)[k]) its true coefficients across phenotypes and
// a^b_k those of permutation b:
//  - P_FISHER, P_STOUFFER, P_KOST: Fisher's, Stouffer's and Kost's
//    combinations of the F per-phenotype self-contained p-values SC (the
//    P_VESTRAL_SC column of the per-phenotype tables, recomputed here with
//    the same counts). Stouffer's weights are the signed true coefficients
//    a_k; Kost's correlations are those of the permuted coefficient
//    vectors a^b_k over the B permutations;
//  - P_TSAMPCOV: a permutation test of T = a' (Sigma^-1 / v[k + 1]) a,
//    with Sigma the residual covariance and v the per-component variances
//    of the same fit (the true fit, or permutation b's own fit);
//  - P_TPERMCOV: a permutation test of T = a' Sigma_k^-1 a, Sigma_k the
//    covariance of the permuted a^b_k (divisor B - 1, a value of -9 taken
//    as missing), the same Sigma_k for the true and every permuted vector.
// Both tests are (#{b : T^b > T} + 1) / (B + 1); a NaN T^b counts as not
// exceeding, B = 0 gives 1, and a true T that is NaN (B > 0) gives "NA"
// rather than the smallest p-value. Singular covariances are inverted by
// the pseudo-inverse fallback of cSymMatrix::inv (which switches --ginv on
// for the rest of the run); covariances with a non-finite element are not
// inverted and their statistics are NaN.
// For every gene slot s of every pathway-list entry (covariate
// pseudo-pathways included), with D the gene effects of the per-phenotype
// tables: P_FISHER and P_KOST of the slot's F values of SC, Kost's
// correlations those of the permuted gene effects D^b_m[s].
// Under --vestralgee the fits have no residual covariance: P_TSAMPCOV and
// P_KOST are neither computed nor written.
//
// The optional adjustment (VESTRAL_multi_adjust) gives, per statistic,
// step-down maximum-statistic adjusted p-values and Benjamini-Hochberg
// q-values of P_TSAMPCOV / P_TPERMCOV.
//
// What the pass hands over (xVestralMultiInput): the input of the p-value
// step (analyses/pathway/vestral_pval.h: counts, lists, true and permuted
// coefficients and slot weights, one record per successful permutation
// with its number), the number G of gene rows of the design matrix, the
// GEE flag, and (not with GEE) the variance vector and residual covariance
// of the true fit and of every permutation fit, entry i of Xa_permCov
// belonging to the permutation of Xp_base->Xa_perm[i]. Everything is
// borrowed; nothing keeps a pointer after returning, so once
// vestralMultiStats has returned the caller may free the variance vectors
// and covariance matrices. Permutations are used in the order of their
// numbers (N_order), whatever order threads delivered them in, so the
// results do not depend on the thread count.
//
// Files, all "<--out>.<suffix>" through the writers (gzip with --gz), "NA"
// for undefined values, written only when F > 1:
//  - "vestral.multi.res": one row per real pathway (PATHWAY, NPERM = B,
//    NGENE = G on every row, NVARIANT = the pathway's variant count, the
//    p-values);
//  - "vestral.gene.multi.res": one row per slot (PATHWAY = the entry,
//    GENE, NPERM, NVARIANT = the gene's variant count, 0 when unknown,
//    P_FISHER and, without GEE, P_KOST);
//  - "vestral.multi.adjust.res", only when asked for: per real pathway
//    P_TSAMPCOV_WY, Q_TSAMPCOV, P_TPERMCOV_WY, Q_TPERMCOV (the sample
//    covariance columns are "NA" under GEE).
// Call it before exportVestralPvalues so the log lists the joint tables
// first.
//
// Threads: runs on the calling thread after the permutation workers have
// finished. Nothing halts on data; inputs whose sizes do not agree (a
// bookkeeping fault of the caller) stop the run with an internal error.
#ifndef __KALDEN_ANALYSES_VESTRAL_MULTIRES_H__
#define __KALDEN_ANALYSES_VESTRAL_MULTIRES_H__

#include <cstddef>
#include <vector>

#include "analyses/pathway/vestral_pval.h"

namespace TORVEL {

// The extra outputs of one joint multi-phenotype fit (not with GEE), both
// borrowed: the per-component variances (M + 1 values: the intercept, then
// every pathway-list entry) and the F x F residual covariance as
// lower-triangle rows (row i holds i + 1 values).
struct xVestralFitCov {
	const double* Ra_var = nullptr;
	const double* const* Ra_resCov = nullptr;
};

// What the joint tests read from the analysis pass.
struct xVestralMultiInput {
	const xVestralPvalInput* Xp_base = nullptr;  // lists, coefficients, permutations
	unsigned N_geneRow = 0;                      // G: gene rows of the design matrix
	bool B_gee = false;                          // fits made with --vestralgee
	xVestralFitCov X_trueCov;                    // the true fit (not with GEE)
	std::vector<xVestralFitCov> Xa_permCov;      // parallel to Xp_base->Xa_perm
};

// The statistics and p-values of the joint tests. Permuted statistics are
// B x P, row b the permutation of rank b in number order. Under GEE the
// sample-covariance and Kost values are NaN.
struct xVestralMultiStats {
	size_t N_perm = 0;                     // B
	std::vector<double> Ra_tSamp, Ra_tPerm;           // P true statistics
	std::vector<double> Ra_tSampPerm, Ra_tPermPerm;   // B x P permuted statistics
	std::vector<double> Ra_pSamp, Ra_pPerm;           // P_TSAMPCOV, P_TPERMCOV (P)
	std::vector<double> Ra_pFisher, Ra_pStouffer, Ra_pKost;  // P
	std::vector<double> Ra_geneFisher, Ra_geneKost;   // S slots
};

// Computes every statistic and p-value above. Needs F > 1.
xVestralMultiStats vestralMultiStats(const xVestralMultiInput& X_in);

// The adjusted p-values and q-values of one statistic over the P real
// pathways: Ra_p the permutation p-values, Ra_t the true statistics,
// Ra_tPerm the B x P permuted statistics (row b permutation b). Pathways
// are visited by increasing true statistic (a NaN one last, ties in
// pathway order); u^b[k] is the largest permuted statistic, NaN ones left
// out, of pathway k and of every pathway visited before it; the adjusted p-value is
// (#{b : u^b[k] > t[k]} + 1) / (B + 1), "NA" (NaN) for a NaN t[k] when
// B > 0; the q-values are the Benjamini-Hochberg q-values of the p-values
// that are not NaN. No monotonicity step is applied to the adjusted values.
void VESTRAL_multi_adjust(unsigned N_path, size_t N_perm, const double* Ra_p, const double* Ra_t,
	const double* Ra_tPerm, std::vector<double>& Ra_adjusted, std::vector<double>& Ra_q);

// Writes "vestral.multi.res" and "vestral.gene.multi.res", and with
// B_adjust "vestral.multi.adjust.res"; nothing with one phenotype.
void exportVestralMulti(const xVestralMultiInput& X_in, const xVestralMultiStats& X_stats,
	bool B_adjust);
// vestralMultiStats, then exportVestralMulti; nothing with one phenotype.
void exportVestralMulti(const xVestralMultiInput& X_in, bool B_adjust);

} // namespace TORVEL

#endif
