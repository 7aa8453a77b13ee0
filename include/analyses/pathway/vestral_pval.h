// Permutation p-values and result tables of one pathway analysis pass.
//
// After the true fit and the permutation fits of a pass, the pathway
// coefficients A (F phenotypes x M pathway-list entries, phenotype-major:
// entry j x M + k is entry k for phenotype j) and the gene-slot weights W (S
// slots) become, for every entry and every slot and every phenotype, four
// p-values:
//  - SC: the true value against its own permutation distribution, two-sided,
//    min(1, 2 x min((at-least + 1) / (B + 1), (at-most + 1) / (B + 1)));
//  - SCZ: its normal approximation, from the mean of the permuted values of
//    the true value's sign and the spread of the permuted values about their
//    sign-group means (values inside (-1e-5, 1e-5) and NaN left out); "NA"
//    when |true value| < 1e-5 or a needed summary is undefined;
//  - CP: how often the permuted rank of |value| among its peers (the P real
//    pathways, or all S slots) reaches the true rank, (count + 1) / (B + 1);
//  - CPZ: 1 - Phi of the true rank standardised by the mean and sample
//    standard deviation of the B permuted ranks.
// B is the number of successful permutation fits; with B = 0, SC and CP are
// 1. Slot s belongs to the entry whose member list covers it: the member
// lists of the entries, in pathway-list order, laid end to end. The gene
// effect of slot s for phenotype j is D_j[s] = W[s] x A_j[entry of s]; the
// gene-level values are computed on D, and the gene-level SCZ uses the
// permuted gene effects D^b_j of the same phenotype as its null.
//
// What the pass hands over (xVestralPvalInput): the counts F, P, V and the
// number of pseudo-pathways per covariate; the pathway list (real pathways,
// then the covariate pseudo-pathways), the pathway map (entry -> member
// genes), the variant-count map (gene -> variants), the per-pathway variant
// counts, the phenotype names, the true A and W, and one record per
// successful permutation with its number. Everything is borrowed; nothing
// here keeps a pointer after returning. Permutation records are used in the
// order of their numbers, whatever order the threads delivered them in, so
// the files do not depend on the thread count.
//
// Files, all "<--out>.<suffix>" through the writers (gzip with --gz), "NA"
// for undefined values:
//  - exportVestralCoef: "vestral.pathway.coef.txt", "vestral.gene.coef.txt";
//    with --verbose also "vestral.permA", "vestral.trueW", "vestral.permW";
//  - exportVestralPvalues, per phenotype: "vestral.pathway.res" and
//    "vestral.gene.res" with one phenotype, else "vestral.pathway.<name>.res"
//    and "vestral.gene.<name>.res" with the phenotype name made path-safe
//    (pathSafeName); with --verbose also "vestral.permAr", "vestral.permWr",
//    "vestral.permZr" (each phenotype rewrites them; the last one's remain).
//
// Threads: runs on the calling thread, after the permutation workers have
// finished. Nothing halts on data; an input whose sizes do not agree (a
// bookkeeping fault of the caller) stops the run with an internal error.
#ifndef __KALDEN_ANALYSES_VESTRAL_PVAL_H__
#define __KALDEN_ANALYSES_VESTRAL_PVAL_H__

#include <cstdint>
#include <string>
#include <vector>

#include "analyses/genesets/setmgr.h"
#include "analyses/pathway/vestral_gene.h"

namespace TORVEL {

// One successful permutation fit: its number (the order of drawing) and its
// pathway coefficients (F x M) and slot weights (S), both borrowed.
struct xVestralPerm {
	uint64_t N_order = 0;
	const double* Ra_coef = nullptr;
	const double* Ra_slotW = nullptr;
};

// What the p-value step reads from the analysis pass.
struct xVestralPvalInput {
	unsigned N_pheno = 0;       // F
	unsigned N_real = 0;        // P: real pathways, the first P entries
	unsigned N_covar = 0;       // V
	unsigned N_perCovar = 1;    // pseudo-pathways per covariate (F with several
	                            // phenotypes under --vestral, else 1)
	const std::vector<std::string>* Sa_pathway = nullptr;   // pathway list (M)
	const xGeneSetMap* Xm_pathGenes = nullptr;              // pathway map
	const xGeneCountMap* Xm_varCount = nullptr;             // gene -> variants
	const std::vector<int32_t>* Na_pathVariants = nullptr;  // per real pathway
	const std::vector<std::string>* Sa_pheno = nullptr;     // phenotype names (F)
	const double* Ra_coef = nullptr;                        // true A (F x M)
	const double* Ra_slotW = nullptr;                       // true W (S)
	std::vector<xVestralPerm> Xa_perm;                      // B records
};

// Mean of the positive and of the negative values and the spread about the
// sign-group means, of the values outside (-1e-5, 1e-5) (NaN left out), and
// how many values each sign group holds. An empty sign group has a NaN mean;
// fewer than two values a NaN spread.
struct xVestralNull {
	double R_pos;
	double R_neg;
	double R_sd;
	uint64_t N_pos = 0;
	uint64_t N_neg = 0;
};
xVestralNull vestralNullSummary(const double* Ra_val, size_t N_val);

// SC from the two counts of B permutations.
double vestralSC(uint64_t N_atLeast, uint64_t N_atMost, uint64_t N_perm);
// SCZ of a true value against a null summary (NaN for |v| < 1e-5).
double vestralSCZ(double R_val, const xVestralNull& X_null);

// Member counts of the pathway-list entries (0 for an entry missing from
// the map); their sum is S.
std::vector<unsigned> vestralSlotCounts(const std::vector<std::string>& Sa_pathway,
	const xGeneSetMap& Xm_pathGenes);
// Gene effects of one phenotype: Ra_out[s] = Ra_slotW[s] x Ra_coefJ[entry
// of s] over the S slots the counts describe.
void vestralGeneEffect(const double* Ra_coefJ, const double* Ra_slotW,
	const std::vector<unsigned>& Na_counts, double* Ra_out);

// The coefficient files of the pass (written once, before the tables).
void exportVestralCoef(const xVestralPvalInput& X_in);
// The null summaries, counts and ranks, and the two result tables of every
// phenotype. Prints "Gene-pathway coefficient +/- : %g/%g" per phenotype
// ("NA" for a sign without permuted gene effects, with a NOTE saying which
// gene effects then have no SCZ); when fewer than two permuted gene effects
// lie outside (-1e-5, 1e-5), a NOTE says so instead: every gene-level SCZ of
// the phenotype is then NA.
void exportVestralPvalues(const xVestralPvalInput& X_in);

} // namespace TORVEL

#endif
