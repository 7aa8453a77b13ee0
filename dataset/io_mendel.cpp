// Mendelian-error filters, the per-sample inbreeding coefficient, the
// rank-based inverse normal transform and the available values of the first
// phenotype.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "dataset/io_qc.h"
#include "core/option.h"
#include "core/memmgr.h"
#include "utils/genet.h"
#include "utils/stats/stat_normal.h"

namespace TORVEL {

namespace {

// Reads the Mendel filter options, has an installed family-analysis step tally Mendelian errors
// per family, sample and variant, and marks what the chosen ranges select. The tally comes from
// the function object held in the shared datasetSteps() instance, so it must be installed before
// _md runs. Marks go into cIO's sample and variant mark arrays, samples with 1 and variants with
// reason code 10, and are only added here, never cleared. The file also holds the per-sample
// inbreeding estimate, a rank-based normal-score transform and the extraction of samples that have
// a first phenotype.
const char* const S_mendelSrc = "dataset/io_mendel.cpp";

// Range and direction of the first of the two options that is in force.
bool _mendelOption(const char* S_fil, const char* S_inc, xOptRange& X_range, bool& B_fil)
{
	// The filter option wins over the include option when both are assigned; B_fil tells the
	// caller which one was taken, and false means neither is in force.
	cOption* Cp_opt = OPTION();
	for (int k = 0; k < 2; k++) {
		const char* S_name = k == 0 ? S_fil : S_inc;
		int N_idx = Cp_opt->findOption(S_name, 1);
		if (N_idx >= 0 && Cp_opt->isAssigned(S_name)) {
			X_range = Cp_opt->getOption(N_idx).X_value.X_range;
			B_fil = k == 0;
			return true;
		}
	}
	return false;
}

} // namespace

double xMendelCount::rate() const
{
	// With zero checks the rate is NaN instead of a division by zero.
	return N_check ? (double)N_err / (double)N_check : KALDEN_NAN;
}

xDatasetSteps& datasetSteps()
{
	// One instance for the whole program, built on the first call, so a step installed once stays
	// for later calls.
	static xDatasetSteps X_steps;
	return X_steps;
}

unsigned applyMendelFilter(cIO* Cp_IO, const xMendelTally& X, xMendelLevel X_level,
	const xOptRange& X_range, bool B_fil)
{
	// Something without any check has no rate and is never marked
	auto X_hit = [&](const xMendelCount& X_cnt) {
		// Filter options mark items whose rate is in the range, include options mark those outside
		// it: with range 0.1..1 and B_fil set, a family with 3 errors in 20 checks (0.15) is
		// marked.
		return X_cnt.N_check && isInRange(X_range, X_cnt.rate()) == B_fil;
	};
	unsigned N_marked = 0;
	if (X_level == MENDEL_VARIANT) {
		for (unsigned v = 0; v < Cp_IO->N_vrt; v++)
			if (!Cp_IO->Ba_vrtMark[v] && v < X.Xa_vrt.size() && X_hit(X.Xa_vrt[v])) {
				Cp_IO->Ba_vrtMark[v] = 10;
				Cp_IO->N_vrtMarked++;
				N_marked++;
			}
		return N_marked;
	}
	for (unsigned i = 0; i < Cp_IO->N_sample; i++) {
		if (Cp_IO->Ba_sampMark[i])
			continue;
		bool B_mark;
		if (X_level == MENDEL_FAMILY) {
			// Family level marks each unmarked sample whose FID names a tallied family that is
			// hit.
			auto X_it = X.Xm_fam.find(Cp_IO->Xa_sample[i]->S_FID);
			B_mark = X_it != X.Xm_fam.end() && X_hit(X_it->second);
		} else
			B_mark = i < X.Xa_samp.size() && X_hit(X.Xa_samp[i]);
		if (B_mark) {
			Cp_IO->Ba_sampMark[i] = 1;
			Cp_IO->N_sampMarked++;
			N_marked++;
		}
	}
	return N_marked;
}

void cIO::_md()
{
	xOptRange X_famR, X_sampR, X_vrtR;
	bool B_famFil = false, B_sampFil = false, B_vrtFil = false;
	bool B_fam = _mendelOption("filmendelfam", "incmendelfam", X_famR, B_famFil);
	bool B_samp = _mendelOption("filmendelsamp", "incmendelsamp", X_sampR, B_sampFil);
	bool B_vrt = _mendelOption("filmendelvar", "incmendelvar", X_vrtR, B_vrtFil);
	if (!B_fam && !B_samp && !B_vrt)
		return;

	// The structure analysis appends the families' member lists; this one
	// is discarded, so the lists are left as they were
	std::vector<std::vector<int> > Na_saved;
	for (auto& X_it : Xm_family)
		Na_saved.push_back(X_it.second.Na_memberIdx);
	xMendelTally X_tally;
	if (!datasetSteps().tallyMendel)
		__halt("_md", "SYSERR: The Mendel check of the family analyses is not installed");
	datasetSteps().tallyMendel(this, X_tally);
	// Saved lists go back to the families by position in the map's iteration order, the same order
	// used when saving.
	size_t k = 0;
	for (auto& X_it : Xm_family)
		X_it.second.Na_memberIdx.swap(Na_saved[k++]);

	// Families go first, so samples they mark are skipped by the sample filter and counted once.
	if (B_fam)
		applyMendelFilter(this, X_tally, MENDEL_FAMILY, X_famR, B_famFil);
	if (B_samp)
		applyMendelFilter(this, X_tally, MENDEL_SAMPLE, X_sampR, B_sampFil);
	if (B_vrt)
		applyMendelFilter(this, X_tally, MENDEL_VARIANT, X_vrtR, B_vrtFil);
}

double _inbreed(unsigned N_idxSamp, const std::vector<xVariant>& Xa_vrt, const _xMaf* Xa_maf,
	signed char** Na_data, double* Rp_obsHom, double* Rp_expHom, double* Rp_used)
{
	*Rp_obsHom = *Rp_expHom = *Rp_used = 0.0;
	int N_auto = OPTION()->N_autoCount;
	bool B_x = OPTION()->B_x == 1;
	const signed char* Na_row = Na_data[N_idxSamp];
	double R_obs = 0.0, R_exp = 0.0, R_used = 0.0;
	for (size_t v = 0; v < Xa_vrt.size(); v++) {
		int N_chr = Xa_vrt[v].chr;
		// Only chromosomes 1..N_autoCount are used, or with B_x only those above that count.
		bool B_use = B_x ? N_chr > N_auto : (N_chr >= 1 && N_chr <= N_auto);
		// A variant typed in fewer than two samples has no n/(n-1): unused
		double R_n = (double)Xa_maf[v].N_allele / 2.0;
		if (!B_use || Xa_maf[v].N_allele == 0 || R_n < 2.0)
			continue;
		int N_g = Na_row[v];
		// A negative genotype is missing and counts neither as observed nor as used.
		if (N_g < 0)
			continue;
		if (N_g == 0 || N_g == 2)
			R_obs += 1.0;
		R_used += 1.0;
		double R_p = Xa_maf[v].R_maf;
		// Expected homozygosity scales 2p(1-p) by n/(n-1) for n typed samples: p=0.5 and n=10 give
		// 1-0.5556=0.4444, so one observed homozygote on one used variant yields
		// (1-0.4444)/(1-0.4444)=1.
		R_exp += 1.0 - 2.0 * R_p * (1.0 - R_p) * R_n / (R_n - 1.0);
	}
	*Rp_obsHom = R_obs;
	*Rp_expHom = R_exp;
	*Rp_used = R_used;
	// Equal used and expected counts, as when no variant is used at all, leave the ratio
	// undefined.
	if (R_used == R_exp)
		return KALDEN_NAN;
	return (R_obs - R_exp) / (R_used - R_exp);
}

unsigned _inverseNormalize(double* Ra_values, unsigned N_count)
{
	std::vector<unsigned> Na_idx;
	for (unsigned i = 0; i < N_count; i++)
		if (Ra_values[i] != KALDEN_NA_REAL && !std::isnan(Ra_values[i]))
			Na_idx.push_back(i);
	// The stable sort keeps equal values adjacent and in index order; NA and NaN entries are
	// neither moved nor overwritten.
	std::stable_sort(Na_idx.begin(), Na_idx.end(), [&](unsigned a, unsigned b) {
		return Ra_values[a] < Ra_values[b];
	});
	size_t N_m = Na_idx.size();
	std::vector<double> Ra_score(N_m);
	// Ties share the score of their average rank
	for (size_t k = 0; k < N_m;) {
		size_t l = k;
		while (l + 1 < N_m && Ra_values[Na_idx[l + 1]] == Ra_values[Na_idx[k]])
			l++;
		// For values {3,1,1} the two 1s get 0-based mean rank 0.5 and score qnorm(1/3), and 3 gets
		// rank 2 and qnorm(2.5/3).
		double R_rank = ((double)k + (double)l) / 2.0;
		double R_z = qnorm((R_rank + 0.5) / (double)N_m, 0.0, 1.0, 1, 0);
		for (size_t j = k; j <= l; j++)
			Ra_score[j] = R_z;
		k = l + 1;
	}
	for (size_t k = 0; k < N_m; k++)
		Ra_values[Na_idx[k]] = Ra_score[k];
	// Returns how many values were transformed; the others keep their NA or NaN.
	return (unsigned)N_m;
}

char* cIO::getAvailPheno(unsigned* Np_count, double** Rp_values)
{
	const char* S_func = "getAvailPheno";
	if (!Np_count)
		__halt(S_func, "SYSERR: Pointer to store # of available sample is empty");
	// Zero-filled, at least one byte even with no samples, allocated with new[] and owned by the
	// caller.
	char* Ba_avail = new char[N_sample ? N_sample : 1]();
	unsigned N_avail = 0;
	for (unsigned i = 0; i < N_sample; i++)
		if (N_pheno && Ra_pheno[0][i] != KALDEN_NA_REAL) {
			Ba_avail[i] = 1;
			N_avail++;
		}
	*Np_count = N_avail;
	double* Ra_val = (double*)_sseAlloc(N_avail, sizeof(double), S_func, S_mendelSrc, __LINE__);
	unsigned N_copied = 0;
	for (unsigned i = 0; i < N_sample; i++)
		if (Ba_avail[i])
			Ra_val[N_copied++] = Ra_pheno[0][i];
	if (N_copied != N_avail)
		__halt(S_func, "SYSERR: Available phenotype buffer is not properly constructed");
	// When the caller does not ask for the values, the buffer is freed here and only the flags are
	// returned.
	if (Rp_values)
		*Rp_values = Ra_val;
	else
		free(Ra_val);
	return Ba_avail;
}

} // namespace TORVEL
