// Data preparation of the pathway analysis: gene definitions, collapsed gene
// scores, the manifest variables and relations of a pass, and the W pattern.
#include "analyses/pathway/vestral_gene.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <set>

#include "analyses/relatedness/ppp.h"
#include "core/common.h"
#include "core/dist.h"
#include "core/worker.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/exporter.h"
#include "utils/linalg/matrices/std.h"
#include "core/memmgr.h"
#include "utils/linalg/vector_export.h"

namespace TORVEL {

namespace {

// Mark of a free weight in the pattern matrices.
const double R_FREE = 99.0;

} // namespace

bool _initGeneDef(xGeneDefMap& Xm_gene, const xGeneDefMap& Xm_geneDef, const std::string& S_gene,
	const _xMaf* Xa_maf, int N_min)
{
	// Examined already for an earlier gene set
	if (Xm_gene.count(S_gene))
		return true;
	auto X_def = Xm_geneDef.find(S_gene);
	static const std::vector<int> Na_none;
	const std::vector<int>& Na_vrt = X_def == Xm_geneDef.end() ? Na_none : X_def->second;
	if ((int64_t)Na_vrt.size() <= (int64_t)N_min)
		return false;
	std::vector<int> Na_kept;
	for (int N_v : Na_vrt)
		// A NaN frequency fails the test
		if (Xa_maf[N_v].R_allMaf > 0.0)
			Na_kept.push_back(N_v);
	if ((int64_t)Na_kept.size() <= (int64_t)N_min)
		return false;
	Xm_gene[S_gene] = Na_kept;
	return true;
}

namespace {

// The collapsing of the genes of one pass, shared by the pool threads: each
// gene is made by one thread into its own vector, and what went wrong is
// noted per gene for the calling thread to report in gene order.
struct xCollapseJob {
	unsigned N_item;                    // genes (first member: the item count)
	cIO* Cp_IO;
	const double* Ra_weight;
	const char* Ba_excl;
	unsigned N_complete;
	bool B_range;
	const xOptRange* Xp_range;
	std::vector<const std::vector<int>*> Na_vrt;  // variants of every gene
	std::vector<double*> Ra_score;      // made by the caller, filled here
	std::vector<int> Na_fault;          // 0, 1 (variant index) or 2 ("SRA")
	std::vector<char> B_keep;           // the scores vary
	std::atomic<unsigned> N_next{ 0 };  // genes taken by the pool threads
};

// Score of gene g over the analysed samples: its genotypes weighted and
// summed in variant order.
void _collapseGene(xCollapseJob& X, unsigned g)
{
	const std::vector<int>& Na_vrt = *X.Na_vrt[g];
	cIO* Cp_IO = X.Cp_IO;
	double* Ra_score = X.Ra_score[g];
	const unsigned N_complete = X.N_complete;
	for (unsigned k = 0; k < N_complete; k++)
		Ra_score[k] = 0.0;
	X.B_keep[g] = 0;
	const bool B_collapse = !Na_vrt.empty() &&
		(!X.B_range || isInRange(*X.Xp_range, (double)Na_vrt.size()));
	if (B_collapse) {
		for (int N_v : Na_vrt)
			if (N_v < 0 || (unsigned)N_v >= Cp_IO->N_vrt) {
				X.Na_fault[g] = 1;
				return;
			}
		unsigned k = 0;
		for (unsigned i = 0; i < Cp_IO->N_sample; i++) {
			if (X.Ba_excl[i])
				continue;
			const signed char* Na_row = Cp_IO->Na_data[i];
			double& R_sum = Ra_score[k++];
			for (int N_v : Na_vrt) {
				signed char N_g = Na_row[N_v];
				// A missing genotype adds nothing; it is not imputed
				if (N_g == 0 || N_g == -9)
					continue;
				double R_w = X.Ra_weight ? X.Ra_weight[N_v] : 1.0;
				if (N_g < 0 || R_w < 0.0) {
					X.Na_fault[g] = 2;
					return;
				}
				R_sum += (double)N_g * R_w;
			}
		}
	}
	// Kept when the scores vary (exact comparison with the first)
	for (unsigned k = 1; k < N_complete; k++)
		if (!(Ra_score[k] == Ra_score[0])) {
			X.B_keep[g] = 1;
			break;
		}
}

// Genes differ in their variant counts by tens of times: each is taken by
// the next thread free rather than in fixed runs
int _thrCollapse(int /*N_idx*/, void* Vp_shared, void* /*Vp_slot*/, void* /*Vp_result*/)
{
	xCollapseJob& X = *(xCollapseJob*)Vp_shared;
	for (unsigned g; (g = X.N_next.fetch_add(1)) < X.N_item;)
		_collapseGene(X, g);
	return 0;
}

} // namespace

void _makeGeneSummary(cIO* Cp_IO, cPPPAnalysisV2* Cp_ppp, const xGeneDefMap& Xm_gene,
	const char* Ba_excl, xGeneScoreMap& Xm_score, xGeneCountMap& Xm_count, unsigned N_complete,
	bool B_pool)
{
	static const char* const S_func = "_makeGeneSummary";
	cOption* Cp_opt = OPTION();

	// The score vectors hold N_complete values: more analysed samples than
	// that would write past their end
	uint64_t N_analysed = 0;
	for (unsigned i = 0; i < Cp_IO->N_sample; i++)
		if (!Ba_excl[i])
			N_analysed++;
	if (N_analysed > N_complete)
		__halt(S_func, "SYSERR: [%llu] analysed samples but room for [%u] scores",
			(unsigned long long)N_analysed, N_complete);

	xCollapseJob X;
	X.N_item = (unsigned)Xm_gene.size();
	X.Cp_IO = Cp_IO;
	X.Ra_weight = Cp_IO->getWeight(Cp_ppp ? Cp_ppp->Ra_scale : nullptr);
	X.Ba_excl = Ba_excl;
	X.N_complete = N_complete;
	X.B_range = Cp_opt->isAssigned("progenesize") != 0;
	X.Xp_range = &Cp_opt->X_progenesize;
	std::vector<const std::string*> Sa_name;
	Sa_name.reserve(X.N_item);
	for (const auto& X_gene : Xm_gene) {
		Sa_name.push_back(&X_gene.first);
		X.Na_vrt.push_back(&X_gene.second);
		X.Ra_score.push_back(_sseVector(N_complete));
	}
	X.Na_fault.assign(X.N_item, 0);
	X.B_keep.assign(X.N_item, 0);
	// Allocation and reporting stay on this thread; every gene is summed in
	// the same order on any thread
	if (B_pool && X.N_item > 1 && WORKER()->getThreadCount() > 1)
		WORKER()->run(_thrCollapse, distContiguous, &X, nullptr, sizeof(xRangeSlot));
	else
		for (unsigned g = 0; g < X.N_item; g++)
			_collapseGene(X, g);

	for (unsigned g = 0; g < X.N_item; g++) {
		if (X.Na_fault[g] == 1) {
			for (int N_v : *X.Na_vrt[g])
				if (N_v < 0 || (unsigned)N_v >= Cp_IO->N_vrt)
					__halt(S_func, "SYSERR: Variant index [%d] of gene [%s] is not in the "
						"dataset", N_v, Sa_name[g]->c_str());
		}
		if (X.Na_fault[g] == 2)
			__halt(S_func, "SRA");
		if (!X.B_keep[g]) {
			free(X.Ra_score[g]);
			X.Ra_score[g] = nullptr;
			continue;
		}
		Xm_score[*Sa_name[g]] = X.Ra_score[g];
		X.Ra_score[g] = nullptr;
		Xm_count[*Sa_name[g]] = (int32_t)X.Na_vrt[g]->size();
	}
}

void freeGeneScores(xGeneScoreMap& Xm_score)
{
	for (auto& X : Xm_score)
		free(X.second);
	Xm_score.clear();
}

bool exportCollapsedGeno(cIO* Cp_IO, const char* Ba_excl, const xGeneScoreMap& Xm_score)
{
	static const char* const S_func = "exportCollapsedGeno";
	if (OPTION()->B_makecolgeno != 1)
		return false;
	__output("OUTPUT", 36, 1, S_func, "Collapsed genotypes are exported to [%s.collapsed.geno]\n",
		outPrefix());
	xWriter C_out(cExporter::summon("collapsed.geno", 0, EXPORT_DEFAULT));
	C_out->put("FID\tIID\tPAT\tMAT\tSEX\tPHENOTYPE");
	for (const auto& X : Xm_score)
		C_out->fmt("\t%s", X.first.c_str());
	C_out->put("\n");
	unsigned k = 0;
	for (unsigned i = 0; i < Cp_IO->N_sample; i++) {
		if (Ba_excl[i])
			continue;
		const xSample* Xp = Cp_IO->Xa_sample[i];
		double R_phe = Cp_IO->N_pheno ? Cp_IO->Ra_pheno[0][i] : KALDEN_NA_REAL;
		C_out->fmt("%s\t%s\t%s\t%s\t%d\t%g", Xp->S_FID.c_str(), Xp->S_IID.c_str(),
			Xp->Xp_pat ? Xp->Xp_pat->S_IID.c_str() : "0",
			Xp->Xp_mat ? Xp->Xp_mat->S_IID.c_str() : "0", (int)Xp->N_sex, R_phe);
		for (const auto& X : Xm_score)
			C_out->fmt("\t%g", X.second[k]);
		C_out->put("\n");
		k++;
	}
	return true;
}

void _makePathwaySummary(char B_gesca, const xGeneSetMap& Xm_pathway,
	const xGeneDefMap& Xm_gene, std::vector<double*>& Ra_manifest,
	const xGeneScoreMap& Xm_score, xGeneIndexMap& Xm_geneIdx, const xGeneCountMap& Xm_count,
	std::vector<std::string>& Sa_manifest, std::vector<std::string>& Sa_relation,
	xGeneSetMap& Xm_relGenes, std::vector<int32_t>& Na_relVariants)
{
	static const char* const S_func = "_makePathwaySummary";
	cOption* Cp_opt = OPTION();
	const bool B_verbose = Cp_opt->B_verbose == 1;
	const bool B_setRange = Cp_opt->isAssigned("progsetsize") != 0;
	Ra_manifest.clear();
	Xm_geneIdx.clear();
	Sa_manifest.clear();
	Sa_relation.clear();
	Xm_relGenes.clear();
	Na_relVariants.clear();

	xWriter C_stat;
	if (B_verbose) {
		__output("OUTPUT", 36, 1, S_func,
			"Gene status of the gene sets is exported to [%s.gsca.stat]\n", outPrefix());
		C_stat.reset(cExporter::summon("gsca.stat", 0, EXPORT_DEFAULT));
	}

	std::set<std::string> Xs_distinct;
	size_t N_acceptedGene = 0;
	for (const auto& X_set : Xm_pathway) {
		Sa_relation.push_back(X_set.first);
		std::vector<std::string> Sa_acc;
		for (const std::string& S_gene : X_set.second) {
			bool B_acc = Xm_score.count(S_gene) != 0;
			if (B_acc)
				Sa_acc.push_back(S_gene);
			if (C_stat)
				C_stat->fmt("%s\t%s\t%s\n", X_set.first.c_str(), S_gene.c_str(),
					B_acc ? "PASSED" : "FAILED");
		}
		if (Sa_acc.empty())
			continue;
		if (B_setRange && !isInRange(Cp_opt->X_progsetsize, (double)Sa_acc.size()))
			continue;

		int32_t N_vrtSum = 0;
		for (const std::string& S_gene : Sa_acc) {
			if (B_gesca) {
				if (!Xm_geneIdx.count(S_gene)) {
					int32_t N_next = (int32_t)Xm_geneIdx.size();
					Xm_geneIdx[S_gene] = N_next;
				}
			} else {
				Ra_manifest.push_back(Xm_score.at(S_gene));
				Sa_manifest.push_back(S_gene);
			}
			auto X_cnt = Xm_count.find(S_gene);
			if (X_cnt != Xm_count.end())
				N_vrtSum += X_cnt->second;
			Xs_distinct.insert(S_gene);
		}
		N_acceptedGene += Sa_acc.size();
		Xm_relGenes[X_set.first] = Sa_acc;
		Na_relVariants.push_back(N_vrtSum);
	}

	if (B_gesca) {
		Ra_manifest.assign(Xm_geneIdx.size(), nullptr);
		Sa_manifest.assign(Xm_geneIdx.size(), std::string());
		for (const auto& X : Xm_geneIdx) {
			Ra_manifest[(size_t)X.second] = Xm_score.at(X.first);
			Sa_manifest[(size_t)X.second] = X.first;
		}
	} else if (Ra_manifest.size() != N_acceptedGene)
		__halt(S_func, "SYSERR: Sv_idx2mnfs building bug");
	C_stat.reset();

	if (B_gesca)
		__output("NOTE", 32, 1, S_func, "[%d] genes mapped onto [%d/%d] pathways\n",
			(int)Xs_distinct.size(), (int)Xm_relGenes.size(), (int)Xm_pathway.size());
	else {
		uint64_t N_vrt = 0;
		for (const std::string& S_gene : Xs_distinct) {
			auto X_def = Xm_gene.find(S_gene);
			if (X_def != Xm_gene.end())
				N_vrt += X_def->second.size();
		}
		__output("NOTE", 32, 1, S_func, "[%d] genes with [%d] variants mapped onto [%d/%d] "
			"pathways\n", (int)Xs_distinct.size(), (int)N_vrt, (int)Xm_relGenes.size(),
			(int)Xm_pathway.size());
		__verbose(1, S_func, "# of manifest variable [%d]\n", (int)Ra_manifest.size());
	}
	if (B_verbose) {
		exportVector("gsca.gname", Sa_manifest, (unsigned)Sa_manifest.size());
		exportVector("gsca.pname", Sa_relation, (unsigned)Sa_relation.size());
	}
}

namespace {

// The slot lists of an N_row x N_col pattern, and its entries set in Ra_W
// when that is given.
std::vector<std::vector<int32_t> > _slotLists(const char* S_func, char B_gesca, unsigned N_pheno,
	unsigned N_rel, unsigned N_row, unsigned N_col, double** Ra_W,
	const xGeneSetMap& Xm_relGenes, const std::vector<std::string>& Sa_relation,
	const xGeneIndexMap& Xm_geneIdx, unsigned* Np_count)
{
	static const std::vector<std::string> Sa_none;
	auto fn_genes = [&](unsigned k) -> const std::vector<std::string>& {
		auto X = Xm_relGenes.find(Sa_relation[k]);
		return X == Xm_relGenes.end() ? Sa_none : X->second;
	};
	auto fn_rowCheck = [&](uint64_t N_r, unsigned k) {
		if (N_r >= N_row)
			__halt(S_func, "SYSERR: Relation [%s] needs row [%llu] of a W with [%u] rows",
				Sa_relation[k].c_str(), (unsigned long long)N_r, N_row);
	};

	std::vector<std::vector<int32_t> > Na_rows(N_col);
	if (B_gesca)
		for (unsigned k = 0; k < N_col; k++)
			for (const std::string& S_gene : fn_genes(k)) {
				auto X = Xm_geneIdx.find(S_gene);
				if (X == Xm_geneIdx.end() || X->second < 0)
					__halt(S_func, "SYSERR: Gene [%s] of relation [%s] has no column",
						S_gene.c_str(), Sa_relation[k].c_str());
				fn_rowCheck((uint64_t)X->second, k);
				if (Ra_W)
					Ra_W[X->second][k] = R_FREE;
				Na_rows[k].push_back(X->second);
			}
	else {
		uint64_t N_cur = 0;
		unsigned k = 0;
		while (k < N_col) {
			// One phenotype (or none) gives every relation its own rows
			if (k < N_rel || N_pheno <= 1) {
				size_t N_gene = fn_genes(k).size();
				for (size_t q = 0; q < N_gene; q++, N_cur++) {
					fn_rowCheck(N_cur, k);
					if (Ra_W)
						Ra_W[N_cur][k] = R_FREE;
					Na_rows[k].push_back((int32_t)N_cur);
				}
				k++;
				continue;
			}
			// A covariate row shared by the relations of every phenotype
			if ((uint64_t)k + N_pheno > N_col)
				__halt(S_func, "SYSERR: Covariate relation [%s] needs [%u] columns, W has "
					"[%u] left", Sa_relation[k].c_str(), N_pheno, N_col - k);
			fn_rowCheck(N_cur, k);
			for (unsigned j = 0; j < N_pheno; j++) {
				if (Ra_W)
					Ra_W[N_cur][k + j] = R_FREE;
				Na_rows[k + j].push_back((int32_t)N_cur);
			}
			N_cur++;
			k += N_pheno;
		}
	}

	uint64_t N_total = 0;
	for (const auto& Na : Na_rows)
		N_total += Na.size();
	if (N_total == 0)
		Na_rows.clear();
	if (Np_count)
		*Np_count = (unsigned)N_total;
	return Na_rows;
}

} // namespace

std::vector<std::vector<int32_t> > _buildMatrixW(char B_gesca, unsigned N_pheno, unsigned N_rel,
	cStdMatrix& M_W, const xGeneSetMap& Xm_relGenes, const std::vector<std::string>& Sa_relation,
	const xGeneIndexMap& Xm_geneIdx, unsigned* Np_count)
{
	static const char* const S_func = "_buildMatrixW";
	const unsigned N_row = M_W.row(), N_col = M_W.col();
	if ((size_t)N_col != Sa_relation.size())
		__halt(S_func, "SYSERR: W has [%u] columns for [%u] relations", N_col,
			(unsigned)Sa_relation.size());
	return _slotLists(S_func, B_gesca, N_pheno, N_rel, N_row, N_col,
		N_row && N_col ? M_W.get() : nullptr, Xm_relGenes, Sa_relation, Xm_geneIdx, Np_count);
}

std::vector<std::vector<int32_t> > _buildSlotLists(char B_gesca, unsigned N_pheno,
	unsigned N_rel, unsigned N_row, const xGeneSetMap& Xm_relGenes,
	const std::vector<std::string>& Sa_relation, const xGeneIndexMap& Xm_geneIdx,
	unsigned* Np_count)
{
	return _slotLists("_buildSlotLists", B_gesca, N_pheno, N_rel, N_row,
		(unsigned)Sa_relation.size(), nullptr, Xm_relGenes, Sa_relation, Xm_geneIdx, Np_count);
}

} // namespace TORVEL
