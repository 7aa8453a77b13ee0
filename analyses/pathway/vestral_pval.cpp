// Permutation p-values and result tables of one pathway analysis pass.
#include "analyses/pathway/vestral_pval.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <system_error>

#include "core/common.h"
#include "core/dist.h"
#include "core/option.h"
#include "core/worker.h"
#include "core/exporter.h"
#include "dataset/table.h"
#include "utils/linalg/matrix_util.h"
#include "utils/stats/stat_normal.h"
#include "utils/stats/util_rank.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

namespace {

// Permuted values this close to zero carry no sign and are left out of the
// null summaries; a true value this close to zero has no SCZ.
const double R_ZERO_BAND = 1e-5;

const double R_NAN = std::nan("");

// Rank vectors from sseVarank, released at the end of the scope.
struct xRankRows {
	std::vector<double*> Ra;
	xRankRows() {}
	xRankRows(const xRankRows&) = delete;
	xRankRows& operator=(const xRankRows&) = delete;
	~xRankRows() { clear(); }
	void clear() {
		for (double* R : Ra)
			free(R);
		Ra.clear();
	}
};

double* rankAbs(const double* Ra_val, unsigned N)
{
	return sseVarank(Ra_val, N, RANK_TIE_AVERAGE);
}

// The work of one phenotype per permutation b: its gene effects (into row
// b of Ra_permD) and the rank vectors of its |A| and |D|. Every b is on its
// own, so the pool threads take contiguous runs of them; the results do not
// depend on the split.
struct xRankJob {
	unsigned N_item = 0;                 // B (first member: the item count)
	const std::vector<xVestralPerm>* Xp_perm = nullptr;
	const std::vector<unsigned>* Np_counts = nullptr;
	size_t N_offset = 0;                 // j x M
	unsigned N_P = 0;
	size_t N_S = 0;
	double* Ra_permD = nullptr;          // B x S
	double** Ra_rankP = nullptr;         // B entries, each N_P ranks (N_P > 0)
	double** Ra_rankS = nullptr;         // B entries, each S ranks (S > 0)
};

void _rankOne(const xRankJob& X, size_t b)
{
	const xVestralPerm& X_p = (*X.Xp_perm)[b];
	double* Ra_Db = X.Ra_permD + b * X.N_S;
	vestralGeneEffect(X_p.Ra_coef + X.N_offset, X_p.Ra_slotW, *X.Np_counts, Ra_Db);
	if (X.N_P)
		X.Ra_rankP[b] = rankAbs(X_p.Ra_coef + X.N_offset, X.N_P);
	if (X.N_S)
		X.Ra_rankS[b] = rankAbs(Ra_Db, (unsigned)X.N_S);
}

int _thrRank(int /*N_idx*/, void* Vp_shared, void* Vp_slot, void* /*Vp_result*/)
{
	const xRankJob& X = *(const xRankJob*)Vp_shared;
	const xRangeSlot& X_r = *(const xRangeSlot*)Vp_slot;
	for (unsigned b = X_r.N_start; b < X_r.N_end; b++)
		_rankOne(X, b);
	return 0;
}

// One "%g\t" per value, then a line end.
void putRow(cExporter* Cp_out, const double* Ra, size_t N)
{
	for (size_t i = 0; i < N; i++)
		Cp_out->fmt("%g\t", Ra[i]);
	Cp_out->put("\n");
}

// Checks that the pass handed over consistent sizes; returns M and S.
void checkInput(const xVestralPvalInput& X_in, const char* S_func, size_t* Np_M,
	std::vector<unsigned>* Na_counts, size_t* Np_S)
{
	if (!X_in.Sa_pathway || !X_in.Xm_pathGenes || !X_in.Xm_varCount || !X_in.Na_pathVariants ||
		!X_in.Sa_pheno || !X_in.Ra_coef || !X_in.Ra_slotW)
		__halt(S_func, "SYSERR: Pathway analysis results are incomplete");
	size_t N_M = X_in.Sa_pathway->size();
	if (X_in.Sa_pheno->size() != X_in.N_pheno)
		__halt(S_func, "SYSERR: [%u] phenotypes but [%u] phenotype names", X_in.N_pheno,
			(unsigned)X_in.Sa_pheno->size());
	uint64_t N_covRows = (uint64_t)X_in.N_covar * X_in.N_perCovar;
	if ((uint64_t)X_in.N_real + N_covRows > N_M)
		__halt(S_func, "SYSERR: [%u] pathways and [%llu] covariate relations exceed [%u] entries",
			X_in.N_real, (unsigned long long)N_covRows, (unsigned)N_M);
	for (const xVestralPerm& X_p : X_in.Xa_perm)
		if (!X_p.Ra_coef || !X_p.Ra_slotW)
			__halt(S_func, "SYSERR: Permutation [%llu] has no results",
				(unsigned long long)X_p.N_order);
	*Na_counts = vestralSlotCounts(*X_in.Sa_pathway, *X_in.Xm_pathGenes);
	size_t N_S = 0;
	for (unsigned N_c : *Na_counts)
		N_S += N_c;
	*Np_M = N_M;
	*Np_S = N_S;
}

// Permutation records in the order of their numbers.
std::vector<xVestralPerm> orderedPerms(const xVestralPvalInput& X_in)
{
	std::vector<xVestralPerm> Xa = X_in.Xa_perm;
	std::stable_sort(Xa.begin(), Xa.end(), [](const xVestralPerm& a, const xVestralPerm& b) {
		return a.N_order < b.N_order;
	});
	return Xa;
}

const std::vector<std::string>& membersOf(const xGeneSetMap& Xm, const std::string& S_entry)
{
	static const std::vector<std::string> Sa_none;
	auto X_it = Xm.find(S_entry);
	return X_it == Xm.end() ? Sa_none : X_it->second;
}

// "%g" of a value, "NA" for NaN
std::string fmtReal(double R)
{
	if (R != R)
		return "NA";
	char S_buf[32];
	snprintf(S_buf, sizeof S_buf, "%g", R);
	return S_buf;
}

} // namespace

// The values kept (neither NaN nor within the zero band) are gone over three
// times instead of being copied out: the summary of a gene null reads every
// permutation's gene effects, megabytes that a copy would first have to
// fault in. Each sum is formed in the order the vector kernels form it on
// the copy (the positive and negative sums left to right; the mean of the
// centred values as sseVsum's pairwise sum, even and odd positions apart;
// the squared deviations left to right as sseVse adds them), so the same
// bits.
namespace {

// R where B, else +0.0, by a mask (no branch)
inline double _maskedOr0(bool B, double R)
{
	uint64_t N_bits;
	std::memcpy(&N_bits, &R, sizeof N_bits);
	N_bits &= (uint64_t)0 - (uint64_t)B;
	std::memcpy(&R, &N_bits, sizeof R);
	return R;
}

// Kept in a null summary: neither NaN nor within the zero band
inline bool _nullKept(double R)
{
	return (R == R) & !((R > -R_ZERO_BAND) & (R < R_ZERO_BAND));
}

} // namespace

xVestralNull vestralNullSummary(const double* Ra_val, size_t N_val)
{
	// Without branches (signs and drops fall at random): a value not taken
	// adds +0.0, which leaves every sum here as it was (none is ever -0.0)
	double R_posSum = 0.0, R_negSum = 0.0;
	uint64_t N_pos = 0, N_neg = 0;
	for (size_t i = 0; i < N_val; i++) {
		const double R = Ra_val[i];
		const bool B_kept = _nullKept(R);
		const bool B_pos = B_kept & (R > 0.0);
		const bool B_neg = B_kept & !(R > 0.0);
		R_posSum += _maskedOr0(B_pos, R);
		R_negSum += _maskedOr0(B_neg, R);
		N_pos += B_pos;
		N_neg += B_neg;
	}
	xVestralNull X;
	X.N_pos = N_pos;
	X.N_neg = N_neg;
	X.R_pos = N_pos ? R_posSum / (double)N_pos : R_NAN;
	X.R_neg = N_neg ? R_negSum / (double)N_neg : R_NAN;
	const uint64_t N_kept = N_pos + N_neg;
	if (N_kept < 2) {
		X.R_sd = R_NAN;
		return X;
	}
	// Centred on the mean of its sign (both means exist for a kept value)
	const double R_posMean = N_pos ? X.R_pos : 0.0, R_negMean = N_neg ? X.R_neg : 0.0;
	auto fn_centred = [R_posMean, R_negMean](double R) {
		const bool B_pos = R > 0.0;
		return R - (_maskedOr0(B_pos, R_posMean) + _maskedOr0(!B_pos, R_negMean));
	};
	// Mean of the centred values: the paired part in two lanes (even and odd
	// positions), the lanes added, then an odd last value
	const uint64_t N_even = N_kept & ~(uint64_t)1;
	double R_lane0 = 0.0, R_lane1 = 0.0, R_last = 0.0;
	uint64_t q = 0;
	for (size_t i = 0; i < N_val; i++) {
		const double R = Ra_val[i];
		const bool B_kept = _nullKept(R);
		const double R_c = fn_centred(R);
		const bool B_paired = B_kept & (q < N_even);
		R_lane0 += _maskedOr0(B_paired & !(q & 1), R_c);
		R_lane1 += _maskedOr0(B_paired & ((q & 1) != 0), R_c);
		const bool B_last = B_kept & (q >= N_even);
		R_last = _maskedOr0(B_last, R_c) + _maskedOr0(!B_last, R_last);
		q += B_kept;
	}
	double R_sum = R_lane0 + R_lane1;
	if (N_kept & 1)
		R_sum += R_last;
	const double R_mean = R_sum / (double)N_kept;
	double R_ss = 0.0;
	for (size_t i = 0; i < N_val; i++) {
		const double R = Ra_val[i];
		const double R_t = fn_centred(R) - R_mean;
		R_ss += _maskedOr0(_nullKept(R), R_t * R_t);
	}
	X.R_sd = std::sqrt(R_ss / (double)(N_kept - 1));
	return X;
}

double vestralSC(uint64_t N_atLeast, uint64_t N_atMost, uint64_t N_perm)
{
	double R_n = (double)N_perm + 1.0;
	double R_p = 2.0 * std::min(((double)N_atLeast + 1.0) / R_n, ((double)N_atMost + 1.0) / R_n);
	return std::min(1.0, R_p);
}

double vestralSCZ(double R_val, const xVestralNull& X_null)
{
	if (std::fabs(R_val) < R_ZERO_BAND)
		return R_NAN;
	if (R_val > 0.0)
		return pnorm((R_val - X_null.R_pos) / X_null.R_sd, 0.0, 1.0, 0, 0);
	if (R_val < 0.0)
		return pnorm((R_val - X_null.R_neg) / X_null.R_sd, 0.0, 1.0, 1, 0);
	return R_NAN;
}

std::vector<unsigned> vestralSlotCounts(const std::vector<std::string>& Sa_pathway,
	const xGeneSetMap& Xm_pathGenes)
{
	std::vector<unsigned> Na;
	Na.reserve(Sa_pathway.size());
	for (const std::string& S : Sa_pathway)
		Na.push_back((unsigned)membersOf(Xm_pathGenes, S).size());
	return Na;
}

void vestralGeneEffect(const double* Ra_coefJ, const double* Ra_slotW,
	const std::vector<unsigned>& Na_counts, double* Ra_out)
{
	size_t s = 0;
	for (size_t k = 0; k < Na_counts.size(); k++)
		for (unsigned g = 0; g < Na_counts[k]; g++, s++)
			Ra_out[s] = Ra_slotW[s] * Ra_coefJ[k];
}

void exportVestralCoef(const xVestralPvalInput& X_in)
{
	static const char* const S_func = "exportVestralCoef";
	size_t N_M, N_S;
	std::vector<unsigned> Na_counts;
	checkInput(X_in, S_func, &N_M, &Na_counts, &N_S);
	const std::vector<std::string>& Sa_path = *X_in.Sa_pathway;
	const std::vector<std::string>& Sa_pheno = *X_in.Sa_pheno;
	const unsigned N_F = X_in.N_pheno;

	__output("OUTPUT", 36, 1, S_func, "Pathway coefficients are exported to "
		"[%s.vestral.pathway.coef.txt]\n", outPrefix());
	{
		xWriter C_out(cExporter::summon("vestral.pathway.coef.txt", 0, EXPORT_DEFAULT));
		for (unsigned j = 0; j < N_F; j++)
			for (size_t k = 0; k < N_M; k++) {
				std::string S_name = N_F == 1 ? Sa_path[k] : Sa_pheno[j] + "<-" + Sa_path[k];
				C_out->fmt("%s\t%g\n", S_name.c_str(), X_in.Ra_coef[(size_t)j * N_M + k]);
			}
		C_out->put("\n");
	}

	__output("OUTPUT", 36, 1, S_func, "Gene effects are exported to [%s.vestral.gene.coef.txt]\n",
		outPrefix());
	{
		xWriter C_out(cExporter::summon("vestral.gene.coef.txt", 0, EXPORT_DEFAULT));
		for (size_t k = 0; k < N_M; k++)
			for (const std::string& S_gene : membersOf(*X_in.Xm_pathGenes, Sa_path[k]))
				C_out->fmt("%s->%s\t", S_gene.c_str(), Sa_path[k].c_str());
		C_out->put("\n");
		std::vector<double> Ra_D(N_S);
		for (unsigned j = 0; j < N_F; j++) {
			vestralGeneEffect(X_in.Ra_coef + (size_t)j * N_M, X_in.Ra_slotW, Na_counts, Ra_D.data());
			C_out->fmt("%s\t", Sa_pheno[j].c_str());
			putRow(C_out.get(), Ra_D.data(), N_S);
		}
	}

	if (OPTION()->B_verbose != 1)
		return;
	std::vector<xVestralPerm> Xa_perm = orderedPerms(X_in);
	__output("OUTPUT", 36, 1, S_func, "Permuted pathway coefficients are exported to "
		"[%s.vestral.permA]\n", outPrefix());
	{
		xWriter C_out(cExporter::summon("vestral.permA", 0, EXPORT_DEFAULT));
		for (const xVestralPerm& X_p : Xa_perm)
			putRow(C_out.get(), X_p.Ra_coef, (size_t)N_F * N_M);
	}
	__output("OUTPUT", 36, 1, S_func, "True gene weights are exported to [%s.vestral.trueW]\n",
		outPrefix());
	{
		xWriter C_out(cExporter::summon("vestral.trueW", 0, EXPORT_DEFAULT));
		putRow(C_out.get(), X_in.Ra_slotW, N_S);
	}
	__output("OUTPUT", 36, 1, S_func, "Permuted gene weights are exported to "
		"[%s.vestral.permW]\n", outPrefix());
	{
		xWriter C_out(cExporter::summon("vestral.permW", 0, EXPORT_DEFAULT));
		for (const xVestralPerm& X_p : Xa_perm)
			putRow(C_out.get(), X_p.Ra_slotW, N_S);
	}
}

void exportVestralPvalues(const xVestralPvalInput& X_in)
{
	static const char* const S_func = "exportVestralPvalues";
	size_t N_M, N_S;
	std::vector<unsigned> Na_counts;
	checkInput(X_in, S_func, &N_M, &Na_counts, &N_S);
	const std::vector<std::string>& Sa_path = *X_in.Sa_pathway;
	const std::vector<std::string>& Sa_pheno = *X_in.Sa_pheno;
	const unsigned N_F = X_in.N_pheno;
	const unsigned N_P = X_in.N_real;
	const std::vector<xVestralPerm> Xa_perm = orderedPerms(X_in);
	const size_t N_B = Xa_perm.size();
	const bool B_verbose = OPTION()->B_verbose == 1;
	const size_t N_pathRows = N_M - (size_t)X_in.N_covar * X_in.N_perCovar;

	// Pathway null summaries, one per element of A
	std::vector<xVestralNull> Xa_pathNull((size_t)N_F * N_M);
	{
		std::vector<double> Ra_col(N_B);
		for (size_t e = 0; e < Xa_pathNull.size(); e++) {
			for (size_t b = 0; b < N_B; b++)
				Ra_col[b] = Xa_perm[b].Ra_coef[e];
			Xa_pathNull[e] = vestralNullSummary(Ra_col.data(), N_B);
		}
	}

	std::vector<double> Ra_trueD(N_S);
	// Every entry is written by the rank job before it is read (and first
	// touched by the pool threads that write it): not cleared
	std::unique_ptr<double[]> Ra_permD(new double[N_B * N_S]);
	// The permutations' ranks are the bulk of the work here: on the pool
	// when the run has one
	const bool B_pool = OPTION()->N_thread >= 2 && WORKER()->getThreadCount() >= 2 &&
		N_B >= 2;
	for (unsigned j = 0; j < N_F; j++) {
		const double* Ra_A = X_in.Ra_coef + (size_t)j * N_M;
		vestralGeneEffect(Ra_A, X_in.Ra_slotW, Na_counts, Ra_trueD.data());
		xRankRows X_trueP, X_trueS, X_permP, X_permS;
		X_permP.Ra.assign(N_P ? N_B : 0, nullptr);
		X_permS.Ra.assign(N_S ? N_B : 0, nullptr);
		xRankJob X_job;
		X_job.N_item = (unsigned)N_B;
		X_job.Xp_perm = &Xa_perm;
		X_job.Np_counts = &Na_counts;
		X_job.N_offset = (size_t)j * N_M;
		X_job.N_P = N_P;
		X_job.N_S = N_S;
		X_job.Ra_permD = Ra_permD.get();
		X_job.Ra_rankP = X_permP.Ra.data();
		X_job.Ra_rankS = X_permS.Ra.data();
		if (B_pool)
			WORKER()->run(_thrRank, distContiguous, &X_job, nullptr, sizeof(xRangeSlot));
		else
			for (size_t b = 0; b < N_B; b++)
				_rankOne(X_job, b);

		// Gene null of this phenotype: its permuted gene effects, all
		// permutations and slots pooled. On a thread of its own while the
		// counts below are taken (both only read the effects), unless the
		// rank exports are written there (their notices come after the
		// null's in the log)
		std::future<xVestralNull> X_geneNullAhead;
		if (B_pool && !B_verbose)
			try {
				X_geneNullAhead = std::async(std::launch::async, vestralNullSummary,
					(const double*)Ra_permD.get(), N_B * N_S);
			} catch (const std::system_error&) {
				// No thread to be had: made here
			}
		xVestralNull X_geneNull{ R_NAN, R_NAN, R_NAN };
		auto fn_noteGeneNull = [&]() {
			const uint64_t N_kept = X_geneNull.N_pos + X_geneNull.N_neg;
			if (N_kept < 2) {
				__output("NOTE", 32, 1, S_func, "Gene-pathway coefficient +/- : none, [%llu] of "
					"the [%llu] permuted gene effects of [%s] lie outside +/-%g (two are needed), "
					"so its gene-level SCZ is NA\n", (unsigned long long)N_kept,
					(unsigned long long)(N_B * N_S), Sa_pheno[j].c_str(), R_ZERO_BAND);
				return;
			}
			const std::string S_pos = fmtReal(X_geneNull.R_pos), S_neg = fmtReal(X_geneNull.R_neg);
			__notice(1, S_func, "Gene-pathway coefficient +/- : %s/%s\n", S_pos.c_str(),
				S_neg.c_str());
			if (!X_geneNull.N_pos || !X_geneNull.N_neg) {
				const bool B_noPos = !X_geneNull.N_pos;
				__output("NOTE", 32, 1, S_func, "No permuted gene effect of [%s] lies %s %g, so "
					"the gene-level SCZ of a %s gene effect is NA\n", Sa_pheno[j].c_str(),
					B_noPos ? "above" : "below", B_noPos ? R_ZERO_BAND : -R_ZERO_BAND,
					B_noPos ? "positive" : "negative");
			}
		};
		if (!X_geneNullAhead.valid()) {
			X_geneNull = vestralNullSummary(Ra_permD.get(), N_B * N_S);
			fn_noteGeneNull();
		}

		// Counts and ranks over the permutations, in permutation order
		if (N_P)
			X_trueP.Ra.push_back(rankAbs(Ra_A, N_P));
		if (N_S)
			X_trueS.Ra.push_back(rankAbs(Ra_trueD.data(), (unsigned)N_S));
		std::vector<uint64_t> Na_pathGE(N_M, 0), Na_pathLE(N_M, 0), Na_slotGE(N_S, 0),
			Na_slotLE(N_S, 0), Na_pathRank(N_P, 0), Na_slotRank(N_S, 0);
		xWriter C_permAr, C_permWr, C_permZr;
		if (B_verbose) {
			C_permAr.reset(cExporter::summon("vestral.permAr", 0, EXPORT_DEFAULT));
			C_permWr.reset(cExporter::summon("vestral.permWr", 0, EXPORT_DEFAULT));
			C_permZr.reset(cExporter::summon("vestral.permZr", 0, EXPORT_DEFAULT));
		}
		for (size_t b = 0; b < N_B; b++) {
			const double* Ra_Ab = Xa_perm[b].Ra_coef + (size_t)j * N_M;
			const double* Ra_Db = Ra_permD.get() + b * N_S;
			// NaN compares false both ways and counts nowhere
			for (size_t k = 0; k < N_M; k++) {
				if (Ra_Ab[k] >= Ra_A[k]) Na_pathGE[k]++;
				if (Ra_Ab[k] <= Ra_A[k]) Na_pathLE[k]++;
			}
			for (size_t s = 0; s < N_S; s++) {
				if (Ra_Db[s] >= Ra_trueD[s]) Na_slotGE[s]++;
				if (Ra_Db[s] <= Ra_trueD[s]) Na_slotLE[s]++;
			}
			if (N_P) {
				const double* Ra_r = X_permP.Ra[b];
				for (unsigned k = 0; k < N_P; k++)
					if (Ra_r[k] >= X_trueP.Ra[0][k]) Na_pathRank[k]++;
				if (B_verbose)
					putRow(C_permAr.get(), Ra_r, N_P);
			}
			if (N_S) {
				const double* Ra_r = X_permS.Ra[b];
				for (size_t s = 0; s < N_S; s++)
					if (Ra_r[s] >= X_trueS.Ra[0][s]) Na_slotRank[s]++;
				if (B_verbose) {
					putRow(C_permZr.get(), Ra_r, N_S);
					double* Ra_w = rankAbs(Xa_perm[b].Ra_slotW, (unsigned)N_S);
					putRow(C_permWr.get(), Ra_w, N_S);
					free(Ra_w);
				}
			}
		}
		C_permAr.reset();
		C_permWr.reset();
		C_permZr.reset();
		if (X_geneNullAhead.valid()) {
			X_geneNull = X_geneNullAhead.get();
			fn_noteGeneNull();
		}

		// Competitive p-values and their normal approximations
		const double R_n = (double)N_B + 1.0;
		std::vector<double> Ra_pathCP(N_P), Ra_pathCPZ(N_P), Ra_slotCP(N_S), Ra_slotCPZ(N_S);
		auto fn_competitive = [&](xRankRows& X_true, xRankRows& X_perm, size_t N,
			const std::vector<uint64_t>& Na_rank, std::vector<double>& Ra_cp,
			std::vector<double>& Ra_cpz) {
			if (!N)
				return;
			double *Ra_mean = nullptr, *Ra_sd = nullptr;
			sseMsdmeanC(X_perm.Ra.data(), (unsigned)N_B, (unsigned)N, &Ra_mean, &Ra_sd);
			for (size_t i = 0; i < N; i++) {
				Ra_cp[i] = std::min(1.0, ((double)Na_rank[i] + 1.0) / R_n);
				double R_z = (X_true.Ra[0][i] - Ra_mean[i]) / Ra_sd[i];
				Ra_cpz[i] = 1.0 - pnorm(R_z, 0.0, 1.0, 1, 0);
			}
			free(Ra_mean);
			free(Ra_sd);
		};
		fn_competitive(X_trueP, X_permP, N_P, Na_pathRank, Ra_pathCP, Ra_pathCPZ);
		fn_competitive(X_trueS, X_permS, N_S, Na_slotRank, Ra_slotCP, Ra_slotCPZ);
		X_permP.clear();
		X_permS.clear();

		// The two tables of this phenotype
		std::string S_pathSuffix = "vestral.pathway.res", S_geneSuffix = "vestral.gene.res";
		if (N_F > 1) {
			std::string S_safe = pathSafeName(Sa_pheno[j]);
			S_pathSuffix = "vestral.pathway." + S_safe + ".res";
			S_geneSuffix = "vestral.gene." + S_safe + ".res";
		}
		cTableExporter C_path(S_pathSuffix.c_str(), "siiirrrr",
			"VESTRAL pathway-level result summary", 0, 8, "PATHWAY", "NPERM", "NGENE",
			"NVARIANT", "P_VESTRAL_SC", "P_VESTRAL_SCZ", "P_VESTRAL_CP", "P_VESTRAL_CPZ");
		cTableExporter C_gene(S_geneSuffix.c_str(), "ssiirrrr",
			"VESTRAL gene-level result summary", 0, 8, "PATHWAY", "GENE", "NPERM", "NVARIANT",
			"P_VESTRAL_SC_GENE_MARGINAL", "P_VESTRAL_SCZ_GENE_MARGINAL",
			"P_VESTRAL_CP_GENE_MARGINAL", "P_VESTRAL_CPZ_GENE_MARGINAL");
		const int64_t N_perm = (int64_t)N_B;
		size_t s = 0;
		for (size_t k = 0; k < N_M; k++) {
			const size_t e = (size_t)j * N_M + k;
			const double R_sc = vestralSC(Na_pathGE[k], Na_pathLE[k], N_B);
			const double R_scz = vestralSCZ(Ra_A[k], Xa_pathNull[e]);
			const std::vector<std::string>& Sa_members = membersOf(*X_in.Xm_pathGenes, Sa_path[k]);
			if (k >= N_pathRows) {
				// Covariate pseudo-pathway: no gene rows
				C_path.write(8, Sa_path[k], N_perm, -1, -1, R_sc, R_scz, R_NAN, R_NAN);
				s += Sa_members.size();
				continue;
			}
			const bool B_real = k < N_P;
			const int64_t N_var = k < X_in.Na_pathVariants->size() ?
				(int64_t)(*X_in.Na_pathVariants)[k] : 0;
			C_path.write(8, Sa_path[k], N_perm, (int64_t)Sa_members.size(), N_var, R_sc, R_scz,
				B_real ? Ra_pathCP[k] : R_NAN, B_real ? Ra_pathCPZ[k] : R_NAN);
			for (const std::string& S_gene : Sa_members) {
				auto X_cnt = X_in.Xm_varCount->find(S_gene);
				const int64_t N_gvar = X_cnt == X_in.Xm_varCount->end() ? -1 :
					(int64_t)X_cnt->second;
				C_gene.write(8, Sa_path[k], S_gene, N_perm, N_gvar,
					vestralSC(Na_slotGE[s], Na_slotLE[s], N_B), vestralSCZ(Ra_trueD[s], X_geneNull),
					Ra_slotCP[s], Ra_slotCPZ[s]);
				s++;
			}
		}
	}
}

} // namespace TORVEL
