// Hardy-Weinberg tests of the variants ("all.hwe", "founders.hwe") with the
// exact-test filters, and the test of genotype missingness against a
// dichotomous phenotype ("mistest.res").
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "global/common.h"
#include "global/dist.h"
#include "global/io.h"
#include "global/io_qc.h"
#include "global/option.h"
#include "global/worker.h"
#include "output/exporter.h"
#include "utils/genet.h"
#include "utils/new_stat.h"
#include "utils/stat_exact.h"

namespace TORVEL {

namespace {

// Genotype counts of one variant over the group (all samples, or founders).
struct xGenoCount {
	// 64-bit totals of one variant's three genotype classes. Any other code, and males on haploid
	// chromosomes, are left out, so total() counts only the genotypes kept.
	uint64_t N_hom0 = 0, N_het = 0, N_hom2 = 0;
	uint64_t total() const { return N_hom0 + N_het + N_hom2; }
};

// Genotype counts of the variants [N_first, N_end), one sample row after the
// other (the rows are sample-major, so this reads memory in order). Males on
// X and Y carry one allele and have no Hardy-Weinberg proportions: only the
// other samples are counted there.
std::vector<xGenoCount> _countGeno(const cIO* Cp_IO, unsigned N_first, unsigned N_end,
	bool B_founder)
{
	size_t N_len = N_end - N_first;
	// Slot of a genotype byte: 0, 1, 2, or 3 for anything not counted
	unsigned char Ta_slot[256];
	// Any other byte, such as the missing code -9 read as 247, maps to slot 3, which is never
	// copied out.
	for (int b = 0; b < 256; b++)
		Ta_slot[b] = 3;
	Ta_slot[0] = 0;
	Ta_slot[1] = 1;
	Ta_slot[2] = 2;
	// 3 for the variants where males are not counted
	std::vector<unsigned char> Ba_hap(N_len);
	for (size_t k = 0; k < N_len; k++)
		Ba_hap[k] = isHaploidChr(Cp_IO->Xa_vrt[N_first + k].chr) ? 3 : 0;
	std::vector<uint32_t> Na_cnt(N_len * 4, 0);
	uint32_t* Na = Na_cnt.data();
	for (unsigned i = 0; i < Cp_IO->N_sample; i++) {
		if (B_founder && !Cp_IO->Ba_isFounder[i])
			continue;
		// For a male the mask lets the haploid flag through: a male heterozygote on X gives slot 1
		// | 3 = 3 and is dropped, while a female's stays 1.
		unsigned char N_maleMask = Cp_IO->Xa_sample[i]->N_sex == 1 ? 0xff : 0;
		const unsigned char* Na_row = (const unsigned char*)Cp_IO->Na_data[i] + N_first;
		for (size_t k = 0; k < N_len; k++)
			Na[4 * k + (Ta_slot[Na_row[k]] | (Ba_hap[k] & N_maleMask))]++;
	}
	std::vector<xGenoCount> Xa(N_len);
	for (size_t k = 0; k < N_len; k++) {
		Xa[k].N_hom0 = Na[4 * k];
		Xa[k].N_het = Na[4 * k + 1];
		Xa[k].N_hom2 = Na[4 * k + 2];
	}
	return Xa;
}

// Chi-square statistic of the counts against Hardy-Weinberg proportions;
// also gives the allele-2 frequency and the expected homozygote-2 count.
double _hweStat(const xGenoCount& X, double* Rp_p, double* Rp_e2)
{
	// An empty group gives 0/0, so p and the statistic come out as NaN.
	double R_n = (double)X.total();
	double R_p = ((double)X.N_het + 2.0 * (double)X.N_hom2) / (2.0 * R_n);
	double R_q = 1.0 - R_p;
	double R_e0 = R_n * R_q * R_q;
	double R_e1 = 2.0 * R_n * R_p * R_q;
	double R_e2 = R_n * R_p * R_p;
	double R_d0 = (double)X.N_hom0 - R_e0;
	double R_d1 = (double)X.N_het - R_e1;
	double R_d2 = (double)X.N_hom2 - R_e2;
	*Rp_p = R_p;
	*Rp_e2 = R_e2;
	// Example: 50/40/10 gives p = 0.3, expectations 49/42/9 and a statistic of 1/49 + 4/42 + 1/9 ≈
	// 0.227. A monomorphic variant has a zero expectation and gives NaN.
	return R_d0 * R_d0 / R_e0 + R_d1 * R_d1 / R_e1 + R_d2 * R_d2 / R_e2;
}

// The group of the Hardy-Weinberg step: true for founders, false for all.
bool _hweFounder(const char* S_func, bool B_warn)
{
	cOption* Cp_opt = OPTION();
	// Unassigned means founders, with a warning only when B_warn is set. A value other than all or
	// founder, in any letter case, halts.
	if (!Cp_opt->isAssigned("hwe")) {
		if (B_warn)
			__output("WARNING", 31, 1, S_func, "--hwe is not defined, assumed to be 'founder'\n");
		return true;
	}
	const char* S_grp = Cp_opt->S_hwe ? Cp_opt->S_hwe : "";
	if (!strcasecmp(S_grp, "all"))
		return false;
	if (!strcasecmp(S_grp, "founder"))
		return true;
	__halt(S_func, "Invalid value [%s] for --hwe, 'all' or 'founder' expected", S_grp);
}

// Variant columns shared by the HWE and missingness tables.
void _vrtColumns(cExporter* Cp_out, const xVariant& X, bool B_indel, bool B_anno)
{
	Cp_out->fmt("%s\t%s\t%d\t", getChrName2(X.chr), X.name, X.pos);
	// Indel text under --indel (<NA> when null or empty), else the allele-2 character, else <NA>;
	// the annotation column comes only when B_anno is set.
	if (B_indel)
		Cp_out->put(X.indel2 && X.indel2[0] ? X.indel2 : "<NA>");
	else if (X.al2)
		Cp_out->fmt("%c", X.al2);
	else
		Cp_out->put("<NA>");
	if (B_anno)
		Cp_out->fmt("\t%s", X.anno ? X.anno : "");
}

void _vrtHeader(cExporter* Cp_out, bool B_anno)
{
	Cp_out->put(B_anno ? "CHR\tVARIANT\tPOS\tALT\tANNOT" : "CHR\tVARIANT\tPOS\tALT");
}

} // namespace

// Exact Hardy-Weinberg p: the probabilities of every heterozygote count possible with the same
// allele counts are normalised, and those no more likely than the observed one are summed.
double variantHWE(int N_het, int N_hom1, int N_hom2)
{
	if (N_het < 0 || N_hom1 < 0 || N_hom2 < 0)
		__halt("variantHWE", "SYSERR: negative count in HWE test (%d/%d/%d)", N_het, N_hom1,
			N_hom2);
	// Summed in 64 bits so large counts cannot overflow int.
	int64_t N_geno = (int64_t)N_het + N_hom1 + N_hom2;
	if (N_geno == 0)
		return 1.0;

	// Rare alleles are counted from the smaller homozygote class: 40 hets with homozygotes 50 and
	// 10 give 2·10 + 40 = 60.
	int64_t N_homr = N_hom1 < N_hom2 ? N_hom1 : N_hom2;
	int64_t N_rare = 2 * N_homr + N_het;
	// Indexed by heterozygote count; entries whose parity differs from N_rare stay 0 and add
	// nothing to any sum.
	std::vector<double> Ra_prob((size_t)N_rare + 1, 0.0);

	// Start from the most likely heterozygote count, of the parity of N_rare
	int64_t N_mid = N_rare * (2 * N_geno - N_rare) / (2 * N_geno);
	if ((N_rare & 1) ^ (N_mid & 1))
		N_mid++;

	int64_t N_curHomr = (N_rare - N_mid) / 2;
	int64_t N_curHomc = N_geno - N_mid - N_curHomr;
	Ra_prob[(size_t)N_mid] = 1.0;
	double R_sum = Ra_prob[(size_t)N_mid];
	// Two fewer heterozygotes means one more rare and one more common homozygote. The counters are
	// reset afterwards for the upward pass.
	for (int64_t N_h = N_mid; N_h > 1; N_h -= 2) {
		Ra_prob[(size_t)(N_h - 2)] = Ra_prob[(size_t)N_h] * (double)N_h * ((double)N_h - 1.0) /
			(4.0 * ((double)N_curHomr + 1.0) * ((double)N_curHomc + 1.0));
		R_sum += Ra_prob[(size_t)(N_h - 2)];
		N_curHomr++;
		N_curHomc++;
	}

	N_curHomr = (N_rare - N_mid) / 2;
	N_curHomc = N_geno - N_mid - N_curHomr;
	// Stops at N_rare, the most heterozygotes the rare alleles allow.
	for (int64_t N_h = N_mid; N_h <= N_rare - 2; N_h += 2) {
		Ra_prob[(size_t)(N_h + 2)] = Ra_prob[(size_t)N_h] * 4.0 * (double)N_curHomr *
			(double)N_curHomc / (((double)N_h + 2.0) * ((double)N_h + 1.0));
		R_sum += Ra_prob[(size_t)(N_h + 2)];
		N_curHomr--;
		N_curHomc--;
	}

	for (double& R : Ra_prob)
		R /= R_sum;
	double R_obs = Ra_prob[(size_t)N_het];
	double R_p = 0.0;
	// The observed count itself is included in the sum; the clamp only absorbs rounding above 1.
	for (double R : Ra_prob)
		if (R <= R_obs)
			R_p += R;
	return R_p > 1.0 ? 1.0 : R_p;
}

namespace {

// Shared data of the exact-test pass of _hwe (the dataset first, as the
// distribution callback expects).
struct xHweExactShared {
	cIO* Cp_IO;
	const xGenoCount* Xa_count;
	double* Ra_exact;
};

int _hweExactBody(int, void* Vp_shared, void* Vp_slot, void*)
{
	xHweExactShared* Xp = (xHweExactShared*)Vp_shared;
	const xRangeSlot* Xp_slot = (const xRangeSlot*)Vp_slot;
	// Homozygote 0 takes the N_hom1 place. variantHWE is symmetric in the two homozygotes, so the
	// order does not change the result.
	for (unsigned v = Xp_slot->N_start; v < Xp_slot->N_end; v++) {
		const xGenoCount& X = Xp->Xa_count[v];
		Xp->Ra_exact[v] = variantHWE((int)X.N_het, (int)X.N_hom0, (int)X.N_hom2);
	}
	return 0;
}

} // namespace

// Worker body that counts only the slot's variants, so Xa_count is indexed from N_start while
// Xa_vrt and Xa_res take absolute indices. With a null Xa_res, only R_hwe is stored.
int hweCalc(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result)
{
	cIO* Cp_IO = (cIO*)Vp_shared;
	xRangeSlot* Xp_slot = (xRangeSlot*)Vp_slot;
	xHweResult* Xa_res = (xHweResult*)Vp_result;
	cOption* Cp_opt = OPTION();
	// Founders unless --hwe holds all; unlike _hweFounder, other values do not halt here.
	bool B_founder = !(Cp_opt->isAssigned("hwe") && Cp_opt->S_hwe &&
		!strcasecmp(Cp_opt->S_hwe, "all"));
	std::vector<xGenoCount> Xa_count = _countGeno(Cp_IO, Xp_slot->N_start, Xp_slot->N_end,
		B_founder);
	for (unsigned v = Xp_slot->N_start; v < Xp_slot->N_end; v++) {
		const xGenoCount& X = Xa_count[v - Xp_slot->N_start];
		double R_p, R_e2;
		double R_stat = _hweStat(X, &R_p, &R_e2);
		Cp_IO->Xa_vrt[v].R_hwe = variantHWE((int)X.N_het, (int)X.N_hom0, (int)X.N_hom2);
		if (Xa_res) {
			Xa_res[v].R_stat = (float)R_stat;
			Xa_res[v].N_hom0 = (uint32_t)X.N_hom0;
			Xa_res[v].N_het = (uint32_t)X.N_het;
			Xa_res[v].N_hom2 = (uint32_t)X.N_hom2;
			Xa_res[v].N_n = (uint32_t)X.total();
		}
		// Relaxed ordering, since only the count matters. Thread 0 prints it at variant indices
		// divisible by 1000.
		__atomic_fetch_add(&Xp_slot->N_spare, 1u, __ATOMIC_RELAXED);
		if (N_idxThread == 0 && v % 1000 == 0)
			__notice(0, nullptr, "%d/%d variants processed...\r",
				(int)__atomic_load_n(&Xp_slot->N_spare, __ATOMIC_RELAXED), (int)Cp_IO->N_vrt);
	}
	return 0;
}

// Writes founders.hwe or all.hwe, then filters. Nothing happens unless --hwe, --filhwe or --inchwe
// is given.
void cIO::_hwe()
{
	const char* S_func = "_hwe";
	cOption* Cp_opt = OPTION();
	if (!Cp_opt->isAssigned("hwe") && !Cp_opt->isAssigned("filhwe") &&
		!Cp_opt->isAssigned("inchwe"))
		return;
	bool B_founder = _hweFounder(S_func, true);

	xWriter C_out(cExporter::summon(B_founder ? "founders.hwe" : "all.hwe", 0, 0));
	if (B_founder)
		__output("OUTPUT", 36, 1, S_func,
			"Computed HWEs from only founder samples are exported to [%s.founders.hwe]\n",
			outPrefix());
	else
		__output("OUTPUT", 36, 1, S_func,
			"Computed HWEs from all samples are exported to [%s.all.hwe]\n", outPrefix());
	bool B_anno = Cp_opt->isAssigned("annogene") != 0;
	bool B_indel = Cp_opt->B_indel == 1;
	_vrtHeader(C_out.get(), B_anno);
	C_out->put("\tGENO\tO(HET)\tE(HET)\tSTAT_HWE\tP_EXACTHWE\tP_ASYMHWE\tNIND\n");

	// Counted over all variants and indexed from 0, as _hweExactBody expects.
	std::vector<xGenoCount> Xa_count = _countGeno(this, 0, N_vrt, B_founder);
	// The exact tests, by far the longest part, on the pool
	std::vector<double> Ra_exact(N_vrt);
	xHweExactShared X_shared = { this, Xa_count.data(), Ra_exact.data() };
	if (WORKER()->getThreadCount() > 0)
		WORKER()->run(_hweExactBody, forVariant_equal, &X_shared, nullptr, sizeof(xRangeSlot));
	else {
		xRangeSlot X_slot = { 0, N_vrt, 0 };
		_hweExactBody(0, &X_shared, &X_slot, nullptr);
	}
	for (unsigned v = 0; v < N_vrt; v++) {
		xVariant& X_vrt = Xa_vrt[v];
		const xGenoCount& X = Xa_count[v];
		double R_p, R_e2;
		double R_stat = _hweStat(X, &R_p, &R_e2);
		double R_n = (double)X.total();
		double R_exact = Ra_exact[v];
		double R_asym;
		// Here a NaN statistic stays NaN and prints as NA, while the founder branch gives 1.0 in
		// those cases.
		if (!B_founder)
			R_asym = std::isnan(R_stat) ? KALDEN_NAN : P_chiSquare(R_stat, 1);
		else
			// No typed founder, or allele 2 absent among them
			R_asym = (X.total() == 0 || R_e2 == 0.0) ? 1.0 : P_chiSquare(R_stat, 1);

		_vrtColumns(C_out.get(), X_vrt, B_indel, B_anno);
		C_out->fmt("\t%d/%d/%d\t", (int)X.N_hom2, (int)X.N_het, (int)X.N_hom0);
		// A value that is not a number (nothing typed, allele 2 absent) is
		// "NA", never the platform's "-nan" text
		for (double R_val : { (double)X.N_het / R_n, 2.0 * R_p * (1.0 - R_p), R_stat, R_exact,
			R_asym }) {
			// The columns are O(HET), E(HET) = 2p(1 − p), the statistic, the exact p and the
			// asymptotic p; 50/40/10 gives 0.4 and 0.42 for the first two.
			if (std::isnan(R_val))
				C_out->put("NA\t");
			else
				C_out->fmt("%g\t", R_val);
		}
		C_out->fmt("%d\n", (int)X.total());
		// The exact p is kept on the variant, and the filters below test this value.
		X_vrt.R_hwe = R_exact;
	}
	C_out.reset();

	if (Cp_opt->isAssigned("filhwe") || Cp_opt->isAssigned("inchwe")) {
		// With both options given, --filhwe wins. It marks unmarked variants whose exact p lies in
		// range, --inchwe marks those outside it, and both use code 13.
		bool B_fil = Cp_opt->isAssigned("filhwe") != 0;
		const xOptRange& X_r = B_fil ? Cp_opt->X_filhwe : Cp_opt->X_inchwe;
		for (unsigned v = 0; v < N_vrt; v++)
			if (!Ba_vrtMark[v] && isInRange(X_r, Xa_vrt[v].R_hwe) == B_fil) {
				Ba_vrtMark[v] = 13;
				N_vrtMarked++;
			}
	}
}

// Per phenotype, Fisher's test of missing (-9) versus typed genotype by case (N_phenoCase) versus
// any other value. Samples with a missing phenotype are skipped.
void _mistest_sub(unsigned N_sample, const xVariant&, unsigned N_idxVrt, signed char** Na_data,
	unsigned N_pheno, double** Ra_pheno, double* Ra_pval)
{
	double R_case = (double)OPTION()->N_phenoCase;
	for (unsigned p = 0; p < N_pheno; p++) {
		int N_cell[4] = { 0, 0, 0, 0 };  // missing case, missing other, typed case, typed other
		for (unsigned i = 0; i < N_sample; i++) {
			double R_y = Ra_pheno[p][i];
			if (R_y == KALDEN_NA_REAL)
				continue;
			int N_row = Na_data[i][N_idxVrt] == -9 ? 0 : 2;
			// The cell is 0 for missing or 2 for typed, plus 1 when not a case, so a typed
			// non-case lands in cell 3.
			N_cell[N_row + (R_y == R_case ? 0 : 1)]++;
		}
		Ra_pval[p] = fisher(N_cell[0], N_cell[1], N_cell[2], N_cell[3]);
	}
}

void cIO::_mistest()
{
	const char* S_func = "_mistest";
	cOption* Cp_opt = OPTION();
	bool B_fil = Cp_opt->isAssigned("filmistest") != 0;
	bool B_inc = Cp_opt->isAssigned("incmistest") != 0;
	if (!Cp_opt->isAssigned("mistest") && !B_fil && !B_inc)
		return;
	// No phenotype, or any continuous one, means no table and no filtering.
	if (!N_pheno) {
		__output("WARNING", 31, 1, S_func,
			"--mistest is not performed because there is no phenotype\n");
		return;
	}
	for (unsigned p = 0; p < N_pheno; p++)
		if (Ba_isCont[p]) {
			__output("WARNING", 31, 1, S_func,
				"[%d]th phenotype [%s] is not dichotomous, --mistest is not performed\n",
				(int)p + 1, p < Xa_pheno.size() ? Xa_pheno[p].S_name.c_str() : "");
			return;
		}

	xWriter C_out(cExporter::summon("mistest.res", 0, 0));
	__output("OUTPUT", 36, 1, S_func,
		"Result of variant-level missingness test by dichotomous trait is exported to "
		"[%s.mistest.res]\n", outPrefix());
	bool B_anno = Cp_opt->isAssigned("annogene") != 0;
	bool B_indel = Cp_opt->B_indel == 1;
	_vrtHeader(C_out.get(), B_anno);
	for (unsigned p = 0; p < N_pheno; p++)
		C_out->fmt("\t%s", p < Xa_pheno.size() ? Xa_pheno[p].S_name.c_str() : "");
	C_out->put("\n");

	bool B_range = Cp_opt->isAssigned("pvalrange") != 0;
	std::vector<double> Ra_p(N_pheno > 0 ? N_pheno : 1);
	// Range of the filter option in force (its record's parsed value)
	xOptRange X_filR = { 0, 0, KALDEN_INF, KALDEN_INF };
	// Taken from the parsed --filmistest record, else from --incmistest; if the record is not
	// found, the default stays.
	if (B_fil || B_inc) {
		int N_idx = Cp_opt->findOption(B_fil ? "filmistest" : "incmistest", 1);
		if (N_idx >= 0)
			X_filR = Cp_opt->getOption(N_idx).X_value.X_range;
	}
	for (unsigned v = 0; v < N_vrt; v++) {
		_mistest_sub(N_sample, Xa_vrt[v], v, Na_data, N_pheno, Ra_pheno, Ra_p.data());
		// Without --pvalrange every variant is written. With it, at least one phenotype's p must
		// be a number in range.
		bool B_write = !B_range;
		for (unsigned p = 0; p < N_pheno && !B_write; p++)
			if (!std::isnan(Ra_p[p]) && isInRange(Cp_opt->X_pvalrange, Ra_p[p]))
				B_write = true;
		// A single phenotype with a NaN p is still written, as NA.
		if (N_pheno == 1 && std::isnan(Ra_p[0]))
			B_write = true;
		if (B_write) {
			_vrtColumns(C_out.get(), Xa_vrt[v], B_indel, B_anno);
			for (unsigned p = 0; p < N_pheno; p++) {
				if (std::isnan(Ra_p[p]))
					C_out->put("\tNA");
				else
					C_out->fmt("\t%g", Ra_p[p]);
			}
			C_out->put("\n");
		}
		// Only unmarked variants are touched. --filmistest marks one when isInRangeOR over the
		// p-values holds, --incmistest when it does not, both with code 11.
		if ((B_fil || B_inc) && !Ba_vrtMark[v]) {
			bool B_inside = isInRangeOR(X_filR, Ra_p.data(), N_pheno);
			if (B_fil ? B_inside : !B_inside) {
				Ba_vrtMark[v] = 11;
				N_vrtMarked++;
			}
		}
	}
}

} // namespace TORVEL
