// Family-based association tests of every variant against every binary
// phenotype, on the nuclear families of the family-structure analysis:
//  - cTDTanalysis, the transmission disequilibrium test: transmissions of
//    the two alleles from heterozygous parents (both parents genotyped) to
//    affected children, (t1 - t2)^2 / (t1 + t2) on 1 df;
//  - cSDTanalysis, the sibship disequilibrium test: per family the share of
//    second-allele carriers among affected and among unaffected children;
//    b families where the affected carry more often, c where the unaffected
//    do, (b - c)^2 / (b + c) on 1 df. Parents play no part.
// Phenotype values: 1 affected, 0 unaffected, -9 missing. Only value 1
// counts as affected; a child whose phenotype is -9 is left out of that
// phenotype's counts in both tests. Children or parents that are not in the
// data (data index -1) or not genotyped at the variant are passed over
// (a TDT family needs both parents). Undefined statistics are NaN.
//
// Output ("<--out>.tdt.res" / "<--out>.sdt.res", through the writers):
// variant columns "CHR VARIANT POS ALT" (+ "ANNOT" with annogene), then
// PHENO STAT P_TDT for the TDT, [PHENO] STAT P_SDT for the SDT (PHENO only
// with two or more phenotypes; NA for an undefined test). With
// B_removeNA rows with an undefined p-value are dropped; with --pvalrange
// rows outside the range too. With B_adjust or B_adjustAll the statistics
// of each phenotype also go to the multiple-testing tables
// "tdt[.<pheno>].adjust.res" / "sdt[.<pheno>].adjust.res".
//
// Switches: no option reaches these tests. The driver runs the TDT when
// cTDTanalysis::B_tdt is 1 and then the SDT when cSDTanalysis::B_sdt is 1,
// each on the finished dataset and the run's family-structure analysis.
//
// Ownership and threads: the analyses point to the dataset and the family
// structure and own nothing between calls. With --thread above 1 the
// variants are split into one range per pool thread; each thread tests its
// range with counters of its own and writes only its own cells of the
// result matrix; files are written on the calling thread afterwards, in the
// same order as a serial run.
//
// Also here, called by nothing in the program: the parental TDT of one
// variant (parenTDT, rows of "parent.tdt.res" through a writer the caller
// opens once), and two tests of a 3 x 3 table of counts.
#ifndef __KALDEN_ANALYSES_TDT_H__
#define __KALDEN_ANALYSES_TDT_H__

#include <cstdint>
#include <vector>

#include "analyses/family/fam.h"
#include "analyses/analysis.h"

namespace TORVEL {

class cExporter;
struct xVariant;

// Common part of the two tests: the checks of construction, the run over
// the variants and the tables.
class cFamTestAnalysis : public cAnalysis {
protected:
	cFamStrAnalysis* Cp_anaFamStr;   // not owned

	// Stops the run when --blup is given or a phenotype is continuous.
	cFamTestAnalysis(cIO* Cp_inpIO, cFamStrAnalysis* Cp_inpAnaFamStr);
	// The shared run: S_name "tdt" or "sdt", with the announcement and the
	// p-value column name.
	void _run(const char* S_name, const char* S_announce, const char* S_pcol, bool B_phenoCol,
		bool B_isTDT);
public:
	// Adjustment tables (either one on) and dropping of undefined rows.
	static char B_adjust;
	static char B_adjustAll;
	static char B_removeNA;

	// Tests variant N_idxVrt for all N_pheno phenotypes: Ra_pair[2l] is the
	// statistic and Ra_pair[2l + 1] the p-value of phenotype l.
	virtual void _test(unsigned N_pheno, double** Ra_pheno, signed char** Na_data,
		mNucFamily& Xm_nucFam, const xVariant& X_vrt, uint32_t N_idxVrt,
		double* Ra_pair) const = 0;
	cFamStrAnalysis* getFamStr() const { return Cp_anaFamStr; }
};

class cTDTanalysis : public cFamTestAnalysis {
public:
	static char B_tdt;   // driver switch

	cTDTanalysis(cIO* Cp_inpIO, cFamStrAnalysis* Cp_inpAnaFamStr);
	~cTDTanalysis() override;
	void run() override;
	void _test(unsigned N_pheno, double** Ra_pheno, signed char** Na_data,
		mNucFamily& Xm_nucFam, const xVariant& X_vrt, uint32_t N_idxVrt,
		double* Ra_pair) const override;
	// Thread body: shared data {cIO*, cFamTestAnalysis*}, slot xRangeSlot,
	// result the P rows of 2M doubles.
	static int thr_tdt(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
};

class cSDTanalysis : public cFamTestAnalysis {
public:
	static char B_sdt;   // driver switch

	cSDTanalysis(cIO* Cp_inpIO, cFamStrAnalysis* Cp_inpAnaFamStr);
	~cSDTanalysis() override;
	void run() override;
	void _test(unsigned N_pheno, double** Ra_pheno, signed char** Na_data,
		mNucFamily& Xm_nucFam, const xVariant& X_vrt, uint32_t N_idxVrt,
		double* Ra_pair) const override;
	static int thr_sdt(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
};

// Transmissions at variant N_idxVrt: Na_t[2l] of the first allele and
// Na_t[2l + 1] of the second to the children affected in phenotype l
// (Na_t holds 2 N_pheno counters, zeroed here). A child genotype other than
// 0, 1, 2, -9 in an informative family stops the run ("Errornous case").
void tdtCount(unsigned N_pheno, double** Ra_pheno, signed char** Na_data,
	const mNucFamily& Xm_nucFam, uint32_t N_idxVrt, uint32_t* Na_t);
// The SDT's family counts: Na_bc[2l] = b, Na_bc[2l + 1] = c (zeroed here).
void sdtCount(unsigned N_pheno, double** Ra_pheno, signed char** Na_data,
	const mNucFamily& Xm_nucFam, uint32_t N_idxVrt, uint32_t* Na_bc);


// ---- Parental TDT ----

// Counts of the parental TDT of one variant. T, U: transmissions of the
// second and of the first allele from heterozygous parents to affected
// children (phenotype exactly 1), as in the TDT. a2, a1 (u2, u1): discordant
// parent pairs (both phenotyped, different, both genotyped; the affected
// parent is the one with value 1) in which the affected (unaffected) parent
// has two or one more copies of the second allele.
struct xParenTDTcount {
	double T = 0, U = 0;
	double a2 = 0, a1 = 0, u2 = 0, u1 = 0;
};
// Confidence interval of the transmission odds ratio (off by default).
struct xParenTDTci {
	bool B_ci = false;
	double R_level = 0.95;
};

// Ra_phe: one phenotype value per data index.
xParenTDTcount parenTDTcount(cIO* Cp_IO, unsigned N_idxVrt, const double* Ra_phe,
	cFamStrAnalysis* Cp_anaFamStr);
// Writes the row of variant N_idxVrt to Cp_out (no header): variant columns,
// T, U, OR [with bounds], TDT X and P, "2a2+a1:2u2+u1", parental X and P,
// combined X and P; NA where undefined. No row when --pvalrange is given
// and the TDT p-value is outside it.
void parenTDT(cIO* Cp_IO, unsigned N_idxVrt, const double* Ra_phe,
	cFamStrAnalysis* Cp_anaFamStr, cExporter* Cp_out, const xParenTDTci& X_ci = xParenTDTci());
// Every variant into one "<--out>.parent.tdt.res", opened once and closed
// at the end.
void parenTDTall(cIO* Cp_IO, const double* Ra_phe, cFamStrAnalysis* Cp_anaFamStr,
	const xParenTDTci& X_ci = xParenTDTci());

// ---- 3 x 3 tables (row-major counts) ----

// Pearson chi-square statistic (NaN with an empty row or column).
double chi2_3x3(const uint32_t* Na_tab);
// p-value of the test of symmetry on 3 df (NaN when a mirrored pair of
// cells is 0 and 0).
double chiPsym_3x3(const uint32_t* Na_tab);

} // namespace TORVEL

#endif
