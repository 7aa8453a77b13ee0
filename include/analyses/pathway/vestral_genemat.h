// Gene-matrix test: an experimental two-level component model in which the
// variants of each listed gene form a gene component and every gene
// component loads on one final component. Nothing in the program runs it
// yet; it takes what it reads from the dataset as explicit arguments.
//
// Structures (nVar = distinct variants of the listed genes, rows in
// increasing variant index; nComp = nGene + 1, component nGene the final
// one; 99 marks a free parameter, 0 a fixed zero):
//   variant map        variant index -> gene numbers (list order) holding it
//   variant pattern    nVar x nComp, 99 where the variant belongs to the gene
//   component pattern  nComp x nComp, 99 in the last column of every gene row
//   transposed pattern nComp x nVar, the variant pattern transposed, with
//                      the rows of flagged components left at 0
//   loading matrix     nComp x (nVar + nComp): [transposed | component]
//   weight matrix      nVar x (nVar + nComp): [I | variant pattern]
//   genotype matrix    nVar x nSample, one standardised row per variant
//
// Genotype rows: the dataset's imputed row of the variant when imputed rows
// are given; otherwise the genotype codes, a missing one (-9) replaced by
// factor x the variant's founder minor allele frequency, the factor 2,
// except on X (chromosome number = autosome count + 1 of the run's species)
// 1 for a male, 2 for a female, 0 for unknown sex, and on a chromosome whose
// name starts with "Y" 1 for a male, 0 otherwise. Each row is then centred
// and scaled to mean square 1 (sample standard deviation times
// sqrt(n - 1) / sqrt(n)).
//
// Estimation (estimate) is alternating least squares of the criterion
//   f = || Psi - Gamma' A ||^2,  Psi = V'Z (the variants and the component
//   scores), Gamma = W'Z (one score row per component),
// with W the variant weights (free where the variant pattern has 99), V the
// weight matrix [I | W] and A the loading matrix (free where it has 99).
// Start: every free weight 1, each component's score scaled to sum of
// squares nSample, free loadings 0. A pass: (1) every column of A, least
// squares of that Psi row on the scores of its free components; (2) for
// each component j in order with free weights, the weights minimising f
// with the other components fixed, w = -(Z_S Z_S')^-1 Z_S Z'(Omega beta) /
// (beta'beta), where beta is e_(nVar+j) minus row j of A and Omega = V - W A
// with component j's weights set to 0; then scaled so that the component's
// score has sum of squares nSample. Passes stop when f changes by less than
// the tolerance, or after the pass limit. The final component has no
// variant of its own, so its score is 0 and the paths into it estimate to 0.
// The free marks are read once, before the first pass, and stay in force.
// fit() is 1 - f / ||Psi||^2.
//
// Inverses are the symmetric matrix's inv() (Cholesky, then the SVD
// pseudo-inverse, which switches --ginv on for the rest of the run); a
// matrix that cannot be inverted even so stops the run.
//
// Refusals (each stops the run): a sample count other than the dataset's,
// flags not one per component, a listed gene missing from the map or
// without variants, a variant index outside the dataset, a genotype row
// without variation ("Variant [%s] has no variation and cannot be
// standardised").
//
// Ownership: the object copies what it needs from its arguments; the
// dataset arrays are only read during construction. One object is used by
// one thread at a time.
#ifndef __KALDEN_ANALYSES_VESTRAL_GENEMAT_H__
#define __KALDEN_ANALYSES_VESTRAL_GENEMAT_H__

#include <map>
#include <string>
#include <vector>

#include "utils/linalg/matrices/std.h"

namespace TORVEL {

// What the gene-matrix test reads from the dataset, one entry per dataset
// variant or sample.
struct xGeneMatData {
	unsigned N_sample = 0;                        // dataset samples
	unsigned N_variant = 0;                       // dataset variants
	const signed char* const* Na_geno = nullptr;  // [sample][variant]: 0, 1, 2, -9 missing
	const int* Na_chr = nullptr;                  // chromosome number per variant
	const char* const* Sa_name = nullptr;         // variant names (for messages), may be null
	const double* Ra_maf = nullptr;               // founder minor allele frequency per variant
	const signed char* Na_sex = nullptr;          // per sample: 1 male, 2 female, else unknown
	const double* const* Ra_impute = nullptr;     // [variant][sample] imputed values, or null
};

// The value given to the free positions of the patterns.
const double GENEMAT_FREE = 99.0;

class cGeneMatTest {
	unsigned N_gene, N_comp, N_var, N_samp;
	std::map<int, std::vector<unsigned> > Xm_vrt;  // variant index -> gene numbers
	std::vector<int> Na_vrt;                       // row r -> variant index
	cStdMatrix M_vrtPat, M_compPat, M_trPat, M_load, M_weight, M_geno;
	std::vector<char> Ba_wFree;  // nVar x nComp: free weights, row-major
	std::vector<char> Ba_aFree;  // nComp x (nVar + nComp): free loadings
	double R_crit, R_total;

	void _buildGenotype(const xGeneMatData& X_data);
	double _criterion(const cStdMatrix& M_gamma) const;
	cStdMatrix _scores() const;
public:
	// Builds every structure and the genotype matrix. Sa_gene lists the
	// genes (their order numbers them), Xm_gene maps genes to dataset
	// variant indices, N_sample must equal X_data.N_sample and Ba_flag holds
	// one flag per component (1: no loadings for that component).
	cGeneMatTest(const std::vector<std::string>& Sa_gene, const std::map<std::string, std::vector<int> >& Xm_gene,
		unsigned N_sample, const xGeneMatData& X_data, const std::vector<char>& Ba_flag);

	unsigned genes() const { return N_gene; }
	unsigned components() const { return N_comp; }
	unsigned variants() const { return N_var; }
	const std::map<int, std::vector<unsigned> >& variantMap() const { return Xm_vrt; }
	// Dataset variant index of each row.
	const std::vector<int>& rowVariants() const { return Na_vrt; }
	// After estimate the free entries of the variant pattern hold the
	// weights, those of the loading matrix the loadings and paths, and the
	// weight matrix's last nComp columns the weights as well.
	const cStdMatrix& variantPattern() const { return M_vrtPat; }
	const cStdMatrix& componentPattern() const { return M_compPat; }
	const cStdMatrix& transposedPattern() const { return M_trPat; }
	const cStdMatrix& loading() const { return M_load; }
	const cStdMatrix& weight() const { return M_weight; }
	const cStdMatrix& genotype() const { return M_geno; }

	// Runs at most N_maxPass passes; returns the passes run. With a
	// tolerance of 0 exactly N_maxPass passes run. Prints the verbose
	// progress line "imp %d\r" per pass.
	unsigned estimate(unsigned N_maxPass, double R_tol);
	// The criterion f and the fit 1 - f / ||Psi||^2 after estimate.
	double criterion() const { return R_crit; }
	double fit() const { return 1.0 - R_crit / R_total; }
};

} // namespace TORVEL

#endif
