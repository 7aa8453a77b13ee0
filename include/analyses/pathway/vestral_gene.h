// Data preparation of the pathway analysis: which variants and genes enter
// the model, the collapsed gene scores, the manifest variables (gene score
// columns) and latent components (gene sets) of one pass, and the pattern
// matrix W that says which manifest variable loads on which component.
//
// The steps are free functions that take every map they read or fill; the
// pathway analysis object owns the gene and gene-set maps and hands them in.
// Order of use: _initGeneDef per listed gene while the analysable gene
// sets are chosen; then, in each pass, _makeGeneSummary, exportCollapsedGeno,
// _makePathwaySummary and _buildMatrixW.
//
// Orders, everywhere:
//  - genes: byte-wise name order of the gene map (its keys); gene sets: name
//    order of the pathway map; genes inside a set: the set's own list order;
//  - samples: dataset order with excluded samples left out; the k-th
//    analysed sample is entry k of every score vector;
//  - pathway method: manifest variables gene set by gene set (accepted sets
//    in name order, each set's accepted genes in list order); a gene in two
//    accepted sets is a separate manifest variable in each;
//  - GeSCA: one manifest variable per distinct gene, indexed in order of
//    first appearance in that same walk.
//
// Ownership: a score map holds 16-byte-aligned arrays of nComplete doubles
// made by _makeGeneSummary and owned by the caller (release them with
// freeGeneScores). Manifest vectors are the score map's pointers, not
// copies. W is the caller's; _buildMatrixW only sets entries of it.
//
// Threads: everything here runs on the calling thread (but the collapsing
// of _makeGeneSummary, which may use the pool); the maps are not locked.
// Several passes may read the same gene maps at once.
//
// Files (all "<--out>.<suffix>" through the writers, gzip with --gz):
// "collapsed.geno" with --makecolgeno; "gsca.stat", "gsca.gname" and
// "gsca.pname" with --verbose. No file name is made from a gene or set name.
#ifndef __KALDEN_ANALYSES_VESTRAL_GENE_H__
#define __KALDEN_ANALYSES_VESTRAL_GENE_H__

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "analyses/genesets/genedef.h"
#include "analyses/genesets/setmgr.h"

namespace TORVEL {

class cIO;
class cPPPAnalysisV2;
class cStdMatrix;
struct _xMaf;

// Gene name -> collapsed scores (nComplete values, aligned, caller-owned).
typedef std::map<std::string, double*> xGeneScoreMap;
// Gene name -> number of kept variants (genes of the score map only).
typedef std::map<std::string, int32_t> xGeneCountMap;
// Gene name -> column of a distinct gene (GeSCA).
typedef std::map<std::string, int32_t> xGeneIndexMap;

// Gene definition. Xm_gene is the analysis's map of analysable genes (gene
// -> kept variant indices), Xm_geneDef the set manager's gene map. True at
// once when the gene is already in Xm_gene. Otherwise the gene's variants
// (none when the set manager lacks it) are kept, in list order, when their
// all-sample minor allele frequency is above 0 (NaN fails); with more than
// N_min kept the list enters Xm_gene and the answer is true. A list of no
// more than N_min variants is false without looking at them. The analysis
// passes N_min 0.
bool _initGeneDef(xGeneDefMap& Xm_gene, const xGeneDefMap& Xm_geneDef,
	const std::string& S_gene, const _xMaf* Xa_maf, int N_min = 0);

// Collapsing. For every gene of Xm_gene in name order: a score vector of
// N_complete zeros; when the gene has a kept variant (and, with
// --progenesize, its number of kept variants lies in that range) each
// analysed sample k (Ba_excl 0, in dataset order) adds, for each kept
// variant in list order, genotype x weight; 0 and -9 add nothing. Weights
// are the dataset's (cIO::getWeight with the frequency object; every
// variant weighs 1 with --noweight). A gene whose scores are not all equal
// enters Xm_score (its vector) and Xm_count (its number of kept variants);
// the others are dropped without a message. Stops the run with "SRA" at a
// negative genotype code other than -9 or a negative weight of a carried
// variant, and with an internal error when Ba_excl leaves more than
// N_complete samples or a variant index lies outside the dataset (the
// first such gene in name order is the one reported). With B_pool the genes
// are collapsed on the thread pool (call it then from the coordinating
// thread only); the scores are the same bits either way.
void _makeGeneSummary(cIO* Cp_IO, cPPPAnalysisV2* Cp_ppp, const xGeneDefMap& Xm_gene,
	const char* Ba_excl, xGeneScoreMap& Xm_score, xGeneCountMap& Xm_count, unsigned N_complete,
	bool B_pool = false);

// Releases the score vectors and empties the map.
void freeGeneScores(xGeneScoreMap& Xm_score);

// With --makecolgeno: "collapsed.geno", a header "FID IID PAT MAT SEX
// PHENOTYPE" and the genes of Xm_score in name order, then one line per
// analysed sample (Ba_excl 0) in dataset order: its identifiers, the
// father's and mother's IIDs ("0" without a parent record), the sex code,
// the first phenotype ("%g") and its own score of each gene ("%g"); tab-
// separated. Returns whether the file was written.
bool exportCollapsedGeno(cIO* Cp_IO, const char* Ba_excl, const xGeneScoreMap& Xm_score);

// Gene and gene-set selection over the analysable sets Xm_pathway (set ->
// genes in list order): a gene is accepted when it is in Xm_score; a set
// without accepted genes, or (with --progsetsize) whose accepted count lies
// outside that range, is rejected. B_gesca chooses the GeSCA layout. The
// outputs are emptied first:
//  - Ra_manifest / Sa_manifest: score column and gene name of each manifest
//    variable;
//  - Xm_geneIdx: GeSCA only, distinct gene -> its column;
//  - Sa_relation: every set of Xm_pathway, in order, rejected ones too;
//  - Xm_relGenes: accepted sets -> their accepted genes;
//  - Na_relVariants: per accepted set, the summed variant counts of its
//    accepted genes.
// NOTE "[%d] genes with [%d] variants mapped onto [%d/%d] pathways"
// (pathway method; variants counted over the distinct accepted genes from
// Xm_gene) or "[%d] genes mapped onto [%d/%d] pathways" (GeSCA). With
// --verbose: "gsca.stat" (set, gene, PASSED/FAILED per listed gene),
// "gsca.gname" (manifest names), "gsca.pname" (relation names) and the
// line "# of manifest variable [%d]".
void _makePathwaySummary(char B_gesca, const xGeneSetMap& Xm_pathway,
	const xGeneDefMap& Xm_gene, std::vector<double*>& Ra_manifest,
	const xGeneScoreMap& Xm_score, xGeneIndexMap& Xm_geneIdx, const xGeneCountMap& Xm_count,
	std::vector<std::string>& Sa_manifest, std::vector<std::string>& Sa_relation,
	xGeneSetMap& Xm_relGenes, std::vector<int32_t>& Na_relVariants);

// The free-weight pattern: W (rows: manifest variables then covariates;
// one column per relation name) gets 99 where a weight is free; the result
// holds, per column, the rows given a 99 in it, in the order assigned.
//  - GeSCA: column k takes the rows Xm_geneIdx gives to the genes of
//    relation k;
//  - pathway method: a row cursor walks W from row 0; a column below N_rel
//    (or any column when N_pheno is 1 or 0) takes the next n rows, n being
//    the gene count of its relation; a covariate relation with several
//    phenotypes takes the next single row, shared by it and the following
//    N_pheno - 1 columns.
// With no entry at all the result is empty (no list) and *Np_count is 0;
// otherwise *Np_count (when given) receives the number of entries. A layout
// that does not fit W (rows or columns) or a GeSCA gene without a column
// stops the run with an internal error instead of writing outside W.
std::vector<std::vector<int32_t> > _buildMatrixW(char B_gesca, unsigned N_pheno, unsigned N_rel,
	cStdMatrix& M_W, const xGeneSetMap& Xm_relGenes, const std::vector<std::string>& Sa_relation,
	const xGeneIndexMap& Xm_geneIdx, unsigned* Np_count);
// The same lists (and checks, with this function's name) for a pattern of
// N_row rows and one column per relation, without the matrix: for the fits
// that read the lists only.
std::vector<std::vector<int32_t> > _buildSlotLists(char B_gesca, unsigned N_pheno,
	unsigned N_rel, unsigned N_row, const xGeneSetMap& Xm_relGenes,
	const std::vector<std::string>& Sa_relation, const xGeneIndexMap& Xm_geneIdx,
	unsigned* Np_count);

} // namespace TORVEL

#endif
