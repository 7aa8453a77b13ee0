/*
 * Runs the family-based association tests on nuclear families: TDT and SDT per variant and
 * phenotype, the parental TDT, and chi-square statistics for 3 x 3 tables. cTDTanalysis and
 * cSDTanalysis both call cFamTestAnalysis::_run. It calls the virtual _test for each variant,
 * either in a plain loop or through WORKER with forVariant_equal splitting the variants into
 * ranges. _test turns the counts of tdtCount or sdtCount into a statistic/p-value pair per
 * phenotype. _run holds all pairs in one buffer, writes the .res rows and the optional adjustment
 * files, and for TDT a QQ plot; parenTDT works on a single phenotype column.
 */
#include "analyses/family/tdt.h"

#include <cmath>
#include <memory>
#include <string>

#include "core/common.h"
#include "dataset/io_dist.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/worker.h"
#include "core/exporter.h"
#include "dataset/table.h"
#include "utils/genet.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "utils/stats/new_stat.h"
#include "utils/stats/stat_combine.h"
#include "dataset/io_multcomp.h"
#include "utils/stats/stat_normal.h"

namespace TORVEL {

// B_adjust or B_adjustAll turns on the multcomp step in _run; B_removeNA drops result rows whose
// p-value is NaN.
char cFamTestAnalysis::B_adjust = 0;
char cFamTestAnalysis::B_adjustAll = 0;
char cFamTestAnalysis::B_removeNA = 0;
char cTDTanalysis::B_tdt = 0;
char cSDTanalysis::B_sdt = 0;

namespace {

const char* const S_FILE = "analyses/family/tdt";

template <typename T>
std::unique_ptr<T[]> _zeroed(size_t N_count, const char* S_func, int N_line)
{
	// The unique_ptr owns the array from _newZeroArray and releases it when it goes out of scope,
	// including on early exits.
	return std::unique_ptr<T[]>(_newZeroArray<T>(N_count, S_func, S_FILE, N_line));
}

inline bool _inData(const xSample* Xp)
{
	// A sample takes part only when it exists and has a data row (a non-negative N_idx).
	return Xp && Xp->N_idx >= 0;
}

std::string _phenoName(const cIO* Cp_IO, unsigned l)
{
	if (l < Cp_IO->Xa_pheno.size())
		return Cp_IO->Xa_pheno[l].S_name;
	// Falls back to a numbered name when Xa_pheno is shorter; for example, l = 0 gives
	// "PHENOTYPE1".
	return "PHENOTYPE" + std::to_string(l + 1);
}

// Adds the transmissions to one affected child of genotype N_geno: N_other
// is -1 when both parents are heterozygous, else the other parent's genotype.
inline void _transmit(int N_other, signed char N_geno, uint32_t& N_t1, uint32_t& N_t2)
{
	// N_geno is the child's count of allele 2. N_t1 counts transmissions of allele 1 and N_t2
	// counts transmissions of allele 2 from heterozygous parents.
	switch (N_geno) {
	case 0:
		N_t1 += N_other == -1 ? 2 : 1;
		break;
	// With both parents heterozygous, each parent passed one allele. A homozygous 0 other parent
	// passed allele 1, so the heterozygous parent passed allele 2 (t2). A homozygous 2 other
	// parent means the heterozygous parent passed allele 1 (t1).
	case 1:
		if (N_other == -1) {
			N_t1++;
			N_t2++;
		} else if (N_other == 0)
			N_t2++;
		else
			N_t1++;
		break;
	case 2:
		N_t2 += N_other == -1 ? 2 : 1;
		break;
	// Callers must drop missing genotypes (-9) first, because any value outside 0..2 halts.
	default:
		__halt("tdtCount", "Errornous case");
	}
}

// The families of the TDT: both parents in the data and genotyped, one of
// them heterozygous. Returns -2 for a family to pass over, else the
// genotype of the other parent (-1 when both are heterozygous).
inline int _tdtFamily(const xNucFamily& X_fam, signed char** Na_data, uint32_t j)
{
	if (!_inData(X_fam.Xp_pat) || !_inData(X_fam.Xp_mat) || X_fam.Xa_childs.empty())
		return -2;
	signed char N_pat = Na_data[X_fam.Xp_pat->N_idx][j];
	signed char N_mat = Na_data[X_fam.Xp_mat->N_idx][j];
	// -9 is a missing genotype. A family with no heterozygous parent carries no transmission
	// information.
	if (N_pat == -9 || N_mat == -9 || (N_pat != 1 && N_mat != 1))
		return -2;
	if (N_pat == 1 && N_mat == 1)
		return -1;
	// The other parent is homozygous here, so the result is 0 or 2.
	return N_pat == 1 ? N_mat : N_pat;
}

// The shared record of the thread bodies; forVariant_equal reads the first
// member.
struct xFamTestShare {
	cIO* Cp_IO;
	const cFamTestAnalysis* Cp_ana;
};

// Each thread handles variants [N_start, N_end) and writes only columns 2i and 2i+1 of each
// phenotype row, so the threads' writes never overlap. Ra_pair is private scratch for each call.
int _thrFamTest(void* Vp_shared, void* Vp_slot, void* Vp_result)
{
	const xFamTestShare& X = *(const xFamTestShare*)Vp_shared;
	const xRangeSlot& X_slot = *(const xRangeSlot*)Vp_slot;
	double** Ra_res = (double**)Vp_result;
	cIO* Cp_IO = X.Cp_IO;
	unsigned P = Cp_IO->N_pheno;
	std::unique_ptr<double[]> Ra_pair = _zeroed<double>((size_t)P * 2, "thr_famtest", __LINE__);
	mNucFamily& Xm_fam = X.Cp_ana->getFamStr()->getNucFamData();
	for (unsigned i = X_slot.N_start; i < X_slot.N_end; i++) {
		X.Cp_ana->_test(P, Cp_IO->Ra_pheno, Cp_IO->Na_data, Xm_fam, Cp_IO->Xa_vrt[i], i,
			Ra_pair.get());
		for (unsigned k = 0; k < P; k++) {
			Ra_res[k][2 * (size_t)i] = Ra_pair[2 * k];
			Ra_res[k][2 * (size_t)i + 1] = Ra_pair[2 * k + 1];
		}
	}
	return 0;
}

} // namespace

// Na_t holds two counters per phenotype: allele-1 transmissions at 2l and allele-2 transmissions
// at 2l+1. They are reset here, so callers need not zero them.
void tdtCount(unsigned N_pheno, double** Ra_pheno, signed char** Na_data,
	const mNucFamily& Xm_nucFam, uint32_t j, uint32_t* Na_t)
{
	for (unsigned l = 0; l < 2 * N_pheno; l++)
		Na_t[l] = 0;
	for (const auto& X_ent : Xm_nucFam) {
		const xNucFamily& X_fam = X_ent.second;
		int N_other = _tdtFamily(X_fam, Na_data, j);
		if (N_other == -2)
			continue;
		for (const xSample* Xp_child : X_fam.Xa_childs) {
			if (!_inData(Xp_child))
				continue;
			signed char N_geno = Na_data[Xp_child->N_idx][j];
			if (N_geno == -9)
				continue;
			// Only children whose phenotype is exactly 1.0 (affected) add transmissions, counted
			// separately for each phenotype.
			for (unsigned l = 0; l < N_pheno; l++)
				if (Ra_pheno[l][Xp_child->N_idx] == 1.0)
					_transmit(N_other, N_geno, Na_t[2 * l], Na_t[2 * l + 1]);
		}
	}
}

// Na_bc receives, per phenotype, the number of families whose affected siblings carry allele 2
// more often (2l) and the number where unaffected siblings do (2l+1).
void sdtCount(unsigned N_pheno, double** Ra_pheno, signed char** Na_data,
	const mNucFamily& Xm_nucFam, uint32_t j, uint32_t* Na_bc)
{
	// Per phenotype: affected, affected carriers, unaffected, unaffected
	// carriers of the current family
	std::unique_ptr<uint32_t[]> Na_cnt = _zeroed<uint32_t>((size_t)N_pheno * 4, "sdtCount",
		__LINE__);
	for (unsigned l = 0; l < 2 * N_pheno; l++)
		Na_bc[l] = 0;
	for (const auto& X_ent : Xm_nucFam) {
		for (unsigned l = 0; l < 4 * N_pheno; l++)
			Na_cnt[l] = 0;
		for (const xSample* Xp_child : X_ent.second.Xa_childs) {
			if (!_inData(Xp_child))
				continue;
			signed char N_geno = Na_data[Xp_child->N_idx][j];
			if (N_geno == -9)
				continue;
			for (unsigned l = 0; l < N_pheno; l++) {
				double R_phe = Ra_pheno[l][Xp_child->N_idx];
				if (R_phe == KALDEN_NA_REAL)
					continue;
				// A phenotype of 1.0 uses slots 0 and 1; any other non-missing value counts as
				// unaffected and uses slots 2 and 3. A carrier is any genotype other than 0.
				uint32_t* Na = &Na_cnt[4 * (size_t)l + (R_phe == 1.0 ? 0 : 2)];
				Na[0]++;
				if (N_geno != 0)
					Na[1]++;
			}
		}
		for (unsigned l = 0; l < N_pheno; l++) {
			const uint32_t* Na = &Na_cnt[4 * (size_t)l];
			// A family without affected or without unaffected siblings gives 0/0 = NaN, and every
			// comparison with NaN is false, so it adds to neither count. For example, 2 of 2
			// affected carriers (1.0) against 1 of 2 unaffected carriers (0.5) adds to 2l.
			double R_fa = (double)Na[1] / (double)Na[0];
			double R_fu = (double)Na[3] / (double)Na[2];
			if (R_fa > R_fu)
				Na_bc[2 * l]++;
			else if (R_fu > R_fa)
				Na_bc[2 * l + 1]++;
		}
	}
}

// ---- The two analyses ----

cFamTestAnalysis::cFamTestAnalysis(cIO* Cp_inpIO, cFamStrAnalysis* Cp_inpAnaFamStr)
	: cAnalysis(Cp_inpIO), Cp_anaFamStr(Cp_inpAnaFamStr)
{
	static const char* const S_func = "cFamTestAnalysis";
	// Halts when --blup is also set, or when any phenotype is continuous.
	if (OPTION()->isAssigned("blup"))
		__halt_format(S_func, CANT_EXCL_OPT, "--blup", "--tdt");
	for (unsigned l = 0; l < Cp_IO->N_pheno; l++)
		if (Cp_IO->Ba_isCont && Cp_IO->Ba_isCont[l])
			__halt(S_func, "[%d]th phenotype is continuous, TDT cannot be applied\n", (int)l);
}

// S_name names the output and adjustment files and S_pcol heads the p-value column. B_phenoCol
// adds a PHENO column. B_isTDT selects the TDT thread body, the raw printing of NaN pairs and the
// QQ plot.
void cFamTestAnalysis::_run(const char* S_name, const char* S_announce, const char* S_pcol,
	bool B_phenoCol, bool B_isTDT)
{
	static const char* const S_func = "cFamTestAnalysis::_run";
	cOption* O = OPTION();
	bool B_anno = O->isAssigned("annogene") != 0;
	bool B_indel = O->B_indel == 1;
	bool B_range = O->isAssigned("pvalrange") != 0;
	bool B_adj = B_adjust == 1 || B_adjustAll == 1;
	unsigned P = Cp_IO->N_pheno;
	uint32_t M = Cp_IO->N_vrt;

	xWriter C_out(cExporter::summon((std::string(S_name) + ".res").c_str(), 0, 0));
	__output("OUTPUT", 36, 1, S_func, S_announce, outPrefix());
	exportVariantHeader(C_out.get(), B_anno);
	C_out->fmt("%s\tSTAT\t%s\n", B_phenoCol ? "\tPHENO" : "", S_pcol);

	// Row l: the pairs of phenotype l for every variant
	std::unique_ptr<double[]> Ra_buf = _zeroed<double>((size_t)P * 2 * M, S_func, __LINE__);
	// At least one pointer slot is requested even when P is 0.
	std::unique_ptr<double*[]> Ra_res = _zeroed<double*>(P ? P : 1, S_func, __LINE__);
	for (unsigned l = 0; l < P; l++)
		Ra_res[l] = Ra_buf.get() + (size_t)l * 2 * M;
	std::vector<std::string> Sa_pheno;
	for (unsigned l = 0; l < P; l++)
		Sa_pheno.push_back(_phenoName(Cp_IO, l));

	auto fn_rows = [&](uint32_t i) {
		for (unsigned l = 0; l < P; l++) {
			double R_stat = Ra_res[l][2 * (size_t)i], R_p = Ra_res[l][2 * (size_t)i + 1];
			// Rows are dropped when B_removeNA is set and p is NaN, or when a p-value range is
			// given and p is NaN or outside it.
			if (B_removeNA == 1 && std::isnan(R_p))
				continue;
			if (B_range && (std::isnan(R_p) || !isInRange(O->X_pvalrange, R_p)))
				continue;
			exportVariantColumns(C_out.get(), Cp_IO->Xa_vrt[i], B_indel, B_anno);
			if (B_phenoCol)
				C_out->fmt("\t%s", Sa_pheno[l].c_str());
			// SDT prints NA for a NaN p-value; TDT prints both values with %g as they are.
			if (B_isTDT || !std::isnan(R_p))
				C_out->fmt("\t%g\t%g\n", R_stat, R_p);
			else
				C_out->put("\tNA\tNA\n");
		}
	};
	// Needs every variant's result. Each phenotype's statistic column (not the p-values) goes to
	// multcomp. The file name carries the phenotype name only when there are several, e.g.
	// "tdt.adjust.res" for one.
	auto fn_adjust = [&]() {
		std::vector<double> Ra_stat(M);
		for (unsigned l = 0; l < P; l++) {
			for (uint32_t i = 0; i < M; i++)
				Ra_stat[i] = Ra_res[l][2 * (size_t)i];
			std::string S_suffix = P == 1 ? std::string(S_name) + ".adjust.res"
				: std::string(S_name) + "." + Sa_pheno[l] + ".adjust.res";
			multcomp(Cp_IO, Ra_stat, S_suffix);
		}
	};

	mNucFamily& Xm_fam = Cp_anaFamStr->getNucFamData();
	// Single-threaded: each variant's rows are written as soon as it is tested, and the adjustment
	// follows all of them.
	if (O->N_thread <= 1) {
		std::unique_ptr<double[]> Ra_pair = _zeroed<double>((size_t)P * 2, S_func, __LINE__);
		for (uint32_t i = 0; i < M; i++) {
			_test(P, Cp_IO->Ra_pheno, Cp_IO->Na_data, Xm_fam, Cp_IO->Xa_vrt[i], i,
				Ra_pair.get());
			for (unsigned l = 0; l < P; l++) {
				Ra_res[l][2 * (size_t)i] = Ra_pair[2 * l];
				Ra_res[l][2 * (size_t)i + 1] = Ra_pair[2 * l + 1];
			}
			fn_rows(i);
		}
		if (B_adj)
			fn_adjust();
	} else {
		// The worker reads the shared record and writes into Ra_res rows through _thrFamTest. Rows
		// can be written only after all threads finish, so the adjustment files come before the
		// .res rows here.
		xFamTestShare X_share = { Cp_IO, this };
		WORKER()->run(B_isTDT ? cTDTanalysis::thr_tdt : cSDTanalysis::thr_sdt,
			forVariant_equal, &X_share, Ra_res.get(), sizeof(xRangeSlot));
		if (B_adj)
			fn_adjust();
		for (uint32_t i = 0; i < M; i++)
			fn_rows(i);
	}

	if (B_isTDT) {
		// The p-value matrix: phenotype rows, variant columns
		std::unique_ptr<double[]> Ra_pv = _zeroed<double>((size_t)P * M, S_func, __LINE__);
		std::unique_ptr<double*[]> Ra_pvRow = _zeroed<double*>(P ? P : 1, S_func, __LINE__);
		for (unsigned l = 0; l < P; l++) {
			Ra_pvRow[l] = Ra_pv.get() + (size_t)l * M;
			for (uint32_t i = 0; i < M; i++)
				Ra_pvRow[l][i] = Ra_res[l][2 * (size_t)i + 1];
		}
		qqVariant("TDT analysis", "tdt", Ra_pvRow.get(), Cp_IO);
	}
}

cTDTanalysis::cTDTanalysis(cIO* Cp_inpIO, cFamStrAnalysis* Cp_inpAnaFamStr)
	: cFamTestAnalysis(Cp_inpIO, Cp_inpAnaFamStr)
{
}

cTDTanalysis::~cTDTanalysis() {}

void cTDTanalysis::run()
{
	_run("tdt", "Result of Transmission Disequilibrium Test is exported to [%s.tdt.res]\n",
		"P_TDT", true, true);
}

void cTDTanalysis::_test(unsigned N_pheno, double** Ra_pheno, signed char** Na_data,
	mNucFamily& Xm_nucFam, const xVariant& /*X_vrt*/, uint32_t N_idxVrt, double* Ra_pair) const
{
	// Two counters per phenotype, as many phenotypes as the dataset has
	std::unique_ptr<uint32_t[]> Na_t = _zeroed<uint32_t>((size_t)N_pheno * 2, "cTDTanalysis::_test",
		__LINE__);
	tdtCount(N_pheno, Ra_pheno, Na_data, Xm_nucFam, N_idxVrt, Na_t.get());
	for (unsigned l = 0; l < N_pheno; l++) {
		double R_t1 = Na_t[2 * l], R_t2 = Na_t[2 * l + 1];
		// The statistic is (t1 - t2)^2 / (t1 + t2) on 1 degree of freedom; for example, 6 and 2
		// give 16/8 = 2. Without transmissions it is NaN, and that NaN is passed to P_chiSquare.
		double R_stat = R_t1 + R_t2 > 0 ? (R_t1 - R_t2) * (R_t1 - R_t2) / (R_t1 + R_t2)
			: KALDEN_NAN;
		Ra_pair[2 * l] = R_stat;
		Ra_pair[2 * l + 1] = P_chiSquare(R_stat, 1);
	}
}

int cTDTanalysis::thr_tdt(int /*N_idxThread*/, void* Vp_shared, void* Vp_slot, void* Vp_result)
{
	return _thrFamTest(Vp_shared, Vp_slot, Vp_result);
}

cSDTanalysis::cSDTanalysis(cIO* Cp_inpIO, cFamStrAnalysis* Cp_inpAnaFamStr)
	: cFamTestAnalysis(Cp_inpIO, Cp_inpAnaFamStr)
{
}

cSDTanalysis::~cSDTanalysis() {}

void cSDTanalysis::run()
{
	_run("sdt", "Result of Sibship Disequilibrium Test is exported to [%s.sdt.res]\n", "P_SDT",
		Cp_IO->N_pheno >= 2, false);
}

void cSDTanalysis::_test(unsigned N_pheno, double** Ra_pheno, signed char** Na_data,
	mNucFamily& Xm_nucFam, const xVariant& /*X_vrt*/, uint32_t N_idxVrt, double* Ra_pair) const
{
	std::unique_ptr<uint32_t[]> Na_bc = _zeroed<uint32_t>((size_t)N_pheno * 2,
		"cSDTanalysis::_test", __LINE__);
	sdtCount(N_pheno, Ra_pheno, Na_data, Xm_nucFam, N_idxVrt, Na_bc.get());
	for (unsigned l = 0; l < N_pheno; l++) {
		double R_b = Na_bc[2 * l], R_c = Na_bc[2 * l + 1];
		// b and c are discordant family counts; for example, b = 5 and c = 1 give 16/6, about
		// 2.67. Both being 0 gives a NaN pair.
		if (R_b + R_c > 0) {
			double R_stat = (R_b - R_c) * (R_b - R_c) / (R_b + R_c);
			Ra_pair[2 * l] = R_stat;
			Ra_pair[2 * l + 1] = P_chiSquare(R_stat, 1);
		} else
			Ra_pair[2 * l] = Ra_pair[2 * l + 1] = KALDEN_NAN;
	}
}

int cSDTanalysis::thr_sdt(int /*N_idxThread*/, void* Vp_shared, void* Vp_slot, void* Vp_result)
{
	return _thrFamTest(Vp_shared, Vp_slot, Vp_result);
}

// ---- Parental TDT ----

xParenTDTcount parenTDTcount(cIO* Cp_IO, unsigned j, const double* Ra_phe,
	cFamStrAnalysis* Cp_anaFamStr)
{
	// Uses the single phenotype column Ra_phe. T and U count allele-2 and allele-1 transmissions
	// to affected children. a2, a1, u1 and u2 count discordant parent pairs by genotype
	// difference.
	xParenTDTcount X;
	signed char** Na_data = Cp_IO->Na_data;
	for (const auto& X_ent : Cp_anaFamStr->getNucFamData()) {
		const xNucFamily& X_fam = X_ent.second;
		// Both parents must be in the data, because the parent-pair step below reads their data
		// rows.
		if (!_inData(X_fam.Xp_pat) || !_inData(X_fam.Xp_mat))
			continue;
		// The transmission part applies only to families with a heterozygous parent. The
		// parent-pair part runs for every family with both parents in the data.
		int N_other = _tdtFamily(X_fam, Na_data, j);
		if (N_other != -2) {
			uint32_t N_u = 0, N_t = 0;
			for (const xSample* Xp_child : X_fam.Xa_childs) {
				if (!_inData(Xp_child) || Ra_phe[Xp_child->N_idx] != 1.0)
					continue;
				signed char N_geno = Na_data[Xp_child->N_idx][j];
				if (N_geno != -9)
					_transmit(N_other, N_geno, N_u, N_t);
			}
			X.T += N_t;
			X.U += N_u;
		}
		// The parents' pair: both phenotyped and discordant, both genotyped
		int N_pi = X_fam.Xp_pat->N_idx, N_mi = X_fam.Xp_mat->N_idx;
		double R_pp = Ra_phe[N_pi], R_pm = Ra_phe[N_mi];
		signed char N_gp = Na_data[N_pi][j], N_gm = Na_data[N_mi][j];
		if (R_pp == KALDEN_NA_REAL || R_pm == KALDEN_NA_REAL || R_pp == R_pm || N_gp == -9
			|| N_gm == -9 || (R_pp != 1.0 && R_pm != 1.0))
			continue;
		// The difference is the affected parent's genotype minus the other's. 2 and 1 count for
		// the affected parent, -1 and -2 for the unaffected one, and 0 is not counted.
		int N_diff = R_pp == 1.0 ? N_gp - N_gm : N_gm - N_gp;
		switch (N_diff) {
		case 2: X.a2++; break;
		case 1: X.a1++; break;
		case -1: X.u1++; break;
		case -2: X.u2++; break;
		default: break;
		}
	}
	return X;
}

void parenTDT(cIO* Cp_IO, unsigned j, const double* Ra_phe, cFamStrAnalysis* Cp_anaFamStr,
	cExporter* Cp_out, const xParenTDTci& X_ci)
{
	cOption* O = OPTION();
	xParenTDTcount X = parenTDTcount(Cp_IO, j, Ra_phe, Cp_anaFamStr);
	double T = X.T, U = X.U;
	// -1.0 marks the case with no transmissions; it is printed as NA below. The p-value range
	// filter uses only this TDT p-value.
	double R_x = T + U > 0 ? (T - U) * (T - U) / (T + U) : -1.0;
	double R_p = P_chiSquare(R_x, 1);
	if (O->isAssigned("pvalrange") && !isInRange(O->X_pvalrange, R_p))
		return;
	// R_aff and R_unaff count the excess allele-2 copies in affected and unaffected parents. For
	// example, a2 = 1, a1 = 2, u1 = 1, u2 = 0 give 4 and 1, and the statistic is 9 / (4*1 + 2 +
	// 1), about 1.29.
	double R_aff = 2 * X.a2 + X.a1, R_unaff = 2 * X.u2 + X.u1;
	double R_xPar = X.a2 + X.a1 + X.u2 + X.u1 > 0 ? (R_aff - R_unaff) * (R_aff - R_unaff)
		/ (4 * (X.a2 + X.u2) + X.a1 + X.u1) : -1.0;
	// Combines the two parts: d = (T + a1 + 2a2) - (U + u1 + 2u2). With T = 6, U = 2 and the
	// counts above, d = 7, den = 15 and the statistic is 49/15, about 3.27.
	double R_den = 4 * X.a2 + T + X.a1 + U + X.u1 + 4 * X.u2;
	double R_d = (T + X.a1 + 2 * X.a2) - (U + X.u1 + 2 * X.u2);
	double R_xCom = R_den > 0 ? R_d * R_d / R_den : -1.0;

	exportVariantColumns(Cp_out, Cp_IO->Xa_vrt[j], O->B_indel == 1,
		O->isAssigned("annogene") != 0);
	Cp_out->fmt("\t%g\t%g", T, U);
	// T/U is NaN only when both are 0, and the row then shows NA.
	double R_or = T / U;
	if (std::isnan(R_or))
		Cp_out->put(X_ci.B_ci ? "\tNA\tNA\tNA" : "\tNA");
	else if (X_ci.B_ci) {
		// z is the two-sided normal quantile, 1.96 for R_level 0.95. The interval is exp(log OR ±
		// z*sqrt(1/T + 1/U)); T = 6 and U = 2 give OR 3 and an interval of about 0.61 to 14.9.
		double R_z = ltqnorm(1.0 - (1.0 - X_ci.R_level) * 0.5);
		double R_se = std::sqrt(1.0 / T + 1.0 / U);
		Cp_out->fmt("\t%g\t%g\t%g", R_or, std::exp(std::log(R_or) - R_z * R_se),
			std::exp(std::log(R_or) + R_z * R_se));
	} else
		Cp_out->fmt("\t%g", R_or);
	if (R_x == -1.0)
		Cp_out->put("\tNA\tNA");
	else
		Cp_out->fmt("\t%g\t%g", R_x, R_p);
	Cp_out->fmt("\t%g:%g", R_aff, R_unaff);
	if (R_xPar == -1.0)
		Cp_out->put("\tNA\tNA");
	else
		Cp_out->fmt("\t%g\t%g", R_xPar, P_chiSquare(R_xPar, 1));
	if (R_xCom == -1.0)
		Cp_out->put("\tNA\tNA\n");
	else
		Cp_out->fmt("\t%g\t%g\n", R_xCom, P_chiSquare(R_xCom, 1));
}

void parenTDTall(cIO* Cp_IO, const double* Ra_phe, cFamStrAnalysis* Cp_anaFamStr,
	const xParenTDTci& X_ci)
{
	// Writes every variant of the dataset to one file, parent.tdt.res, skipping rows that parenTDT
	// filters out.
	xWriter C_out(cExporter::summon("parent.tdt.res", 0, 0));
	for (uint32_t j = 0; j < Cp_IO->N_vrt; j++)
		parenTDT(Cp_IO, j, Ra_phe, Cp_anaFamStr, C_out.get(), X_ci);
}

// ---- 3 x 3 tables ----

double chi2_3x3(const uint32_t* Na_tab)
{
	// Na_tab is row-major, cell (r, c) at 3r + c. The result is the Pearson statistic of
	// independence, with each expected count equal to row sum × column sum / total.
	double R_row[3] = { 0, 0, 0 }, R_col[3] = { 0, 0, 0 }, R_n = 0;
	for (unsigned r = 0; r < 3; r++)
		for (unsigned c = 0; c < 3; c++) {
			R_row[r] += Na_tab[3 * r + c];
			R_col[c] += Na_tab[3 * r + c];
			R_n += Na_tab[3 * r + c];
		}
	double R_stat = 0;
	for (unsigned r = 0; r < 3; r++)
		for (unsigned c = 0; c < 3; c++) {
			double R_e = R_row[r] * R_col[c] / R_n;
			double R_d = Na_tab[3 * r + c] - R_e;
			R_stat += R_d * R_d / R_e;
		}
	return R_stat;
}

double chiPsym_3x3(const uint32_t* Na_tab)
{
	// Pairs each cell below the diagonal with its mirror: (1,0)/(0,1), (2,0)/(0,2) and
	// (2,1)/(1,2).
	static const unsigned Na_pair[3][2] = { { 3, 1 }, { 6, 2 }, { 7, 5 } };
	double R_s = 0;
	for (const auto& Na : Na_pair) {
		double R_lo = Na_tab[Na[0]], R_hi = Na_tab[Na[1]];
		// The symmetry statistic sums (lo - hi)^2 / (lo + hi) and is read at 3 degrees of freedom.
		// For example, pairs (4,2), (3,3) and (5,1) give 4/6 + 0 + 16/6, about 3.33.
		R_s += (R_lo - R_hi) * (R_lo - R_hi) / (R_lo + R_hi);
	}
	return P_chiSquare(R_s, 3);
}

} // namespace TORVEL
