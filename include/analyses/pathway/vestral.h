// The pathway (gene-set) rare-variant analysis (--vestral, --proopt,
// --vestralgee). Variants are collapsed into one score per gene and sample,
// the genes of a gene set form one latent pathway component, and a
// penalised model relates the components to the phenotypes; permutations of
// the phenotypes give the p-values of every pathway and gene.
//
// The driver makes one object per run with the dataset, the gene-set manager
// (null without --set/--geneset) and the founder-frequency object, calls run
// once and deletes it.
//
//  - The constructor checks the options, chooses the analysable gene sets
//    (at least two genes keeping a variant with a positive all-sample
//    frequency) and each gene's kept variants, and reads the --proweight
//    file.
//  - run assigns the fits' defaults (--promaxiter, --prothr, --modeltype),
//    finds the samples without a missing phenotype or covariate and runs one
//    analysis pass (run2).
//  - run2 collapses the genotypes, lays out the model, takes the penalties
//    from --prolambda or searches them, fits the observed data and then
//    every permutation, and writes the p-value tables.
//
// Reproducibility: each permutation b has a fixed content (the permutation
// source hands out b), its random starting weights come from a stream
// derived from (seed, b, attempt), results are stored by b and read in b
// order, and the observed fit runs before the permutations start. A
// permutation whose fit fails three times is dropped and counted, the same
// way for any --thread. So with a given --seed every output file is the same
// for any --thread.
//
// The pass copies the covariate rows it uses (the dataset's own rows are
// never changed) and drops a covariate that is constant over the analysed
// samples with a NOTE (it has no spread to standardise).
#ifndef __KALDEN_ANALYSES_VESTRAL_H__
#define __KALDEN_ANALYSES_VESTRAL_H__

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "analyses/genesets/genedef.h"
#include "analyses/genesets/setmgr.h"
#include "analyses/pathway/vestral_fit.h"
#include "analyses/pathway/vestral_gene.h"
#include "analyses/analysis.h"

namespace TORVEL {

class cPPPAnalysisV2;
class cPermuter;
class cStdMatrix;

class cVestralAnalysis : public cAnalysis {
	cSetManagerAnalysis* Cp_anaSet;   // not owned; may be null
	cPPPAnalysisV2* Cp_anaPPP;        // not owned
public:
	// Analysable gene set -> its analysable genes, in the set's list order.
	xGeneSetMap Xm_pathway;
	// Gene -> indices of its kept variants.
	xGeneDefMap Xm_gene;
	// Gene -> predefined starting weight (--proweight).
	xGeneWeightMap Xm_geneWeight;

	cVestralAnalysis(cIO* Cp_inpIO, cSetManagerAnalysis* Cp_inpSet, cPPPAnalysisV2* Cp_inpPPP);
	~cVestralAnalysis() override;
	cVestralAnalysis(const cVestralAnalysis&) = delete;
	cVestralAnalysis& operator=(const cVestralAnalysis&) = delete;

	void run() override;
	// One analysis pass: F phenotypes, n complete samples, the exclusion
	// flags (one per dataset sample, non-zero excluded), the model type (not
	// read) and the gene pair of a gene-gene pass (empty here). A pass left
	// with nothing to analyse stops the run, except a gene-gene pass, which
	// returns false (run stops when no pass analysed anything).
	bool run2(unsigned N_pheno, unsigned N_complete, char* Ba_excl, char B_modelType,
		std::vector<int> Na_genes);
	// GeSCA of one pass on the prepared structure (analyses/pathway/vestral_gesca.cpp):
	// the permutation source, the model flag (formative or multivariate), the
	// permutation count (not read), the phenotypes, the gene matrix (genes,
	// then the N_cov covariate rows), the gene-by-latent pattern, the latent
	// names, the weight lists, the latent-to-gene map, the gene-gene paths
	// (from-to rows of manifests), the penalties and the manifest names. The
	// latent names, weight lists and manifest names are extended as the
	// model needs.
	void run_GESCA(cPermuter* Cp_perm, char B_formative, unsigned N_perm, cStdMatrix& M_Y,
		cStdMatrix& M_X, cStdMatrix& M_W, std::vector<std::string>& Sa_latent,
		std::vector<std::vector<int32_t> >& Na_wlists, xGeneSetMap& Xm_latGenes,
		const std::vector<std::pair<uint32_t, uint32_t> >& Na_ggPaths, double R_lambdaG,
		double R_lambdaP, std::vector<std::string>& Sa_manifest, unsigned N_cov);
private:
	// What the gene sets held, counted when none was analysable: the sets,
	// the gene entries they list, the distinct genes of the data among them
	// (a polymorphic variant in the gene definitions) and the most of those
	// in one set.
	struct xSetCount {
		size_t N_sets = 0;
		size_t N_named = 0;
		size_t N_dataGenes = 0;
		size_t N_maxInSet = 0;
	} X_setCount;
	// The source of the gene sets as the refusals name it.
	static std::string _setSource();
	// Stops the run when no gene set was analysable (set-up) or none is left
	// after the gene summaries and the size ranges (Xp_score given).
	void _haltNoSet(const xGeneScoreMap* Xp_score, unsigned N_complete) const;
	// The --modeltype checks of GeSCA for N_pheno phenotypes.
	void _checkModelType(unsigned N_pheno);
	// Gene-gene GeSCA: the genes of this pass (all with --gxgall, else the
	// gene indices of Na_genes) become latents of their variants, and every
	// later gene with each of them an interaction latent of the variants'
	// products. Manifest vectors are kept in Ra_store; Sa_pair receives the
	// genes' names.
	void _gxgAssembly(const std::vector<int>& Na_genes, const char* Ba_excl, unsigned N_complete,
		std::deque<std::vector<double> >& Ra_store, std::vector<double*>& Ra_manifest,
		std::map<std::string, int32_t>& Xm_geneIdx, std::map<std::string, int32_t>& Xm_count,
		std::vector<std::string>& Sa_gene, std::vector<std::string>& Sa_path,
		xGeneSetMap& Xm_pathGenes, std::vector<std::string>& Sa_pair);
};

// Worker body of the GeSCA permutation fits.
int thr_gesca(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);

// Distribution callback of the permutation workers: every pool thread is
// started once and draws permutations until the source is exhausted.
int forAllPerm_equal(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);
// Worker body of the permutation fits; Vp_shared is the pass's job record.
int thr_VESTRAL(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);

} // namespace TORVEL

#endif
