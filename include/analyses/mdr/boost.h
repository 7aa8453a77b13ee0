// Epistasis screens on a binary phenotype: the BOOST screen (a marginal
// association statistic per variant, a Kirkwood-superposition measure per
// pair of variants, and an exact refit of the pairs whose measure passes the
// threshold by the log-linear model without three-way interaction) and the
// quick epistasis test (an allelic odds-ratio difference per pair), which
// runs inside the same pass over the pairs.
//
// Samples and tables. Only the first phenotype feeds the tables; it must hold
// 1 (case), 0 (control) or -9 (missing) and nothing else. A sample enters a
// table only when its first phenotype is present and it is called at the
// variant(s) of the table; every statistic (its N, case share and margins)
// is computed from the samples its own table counts. The other phenotypes
// only have to hold cases and controls.
//
// Storage. Per variant three bit tables (genotype 0, genotype 1, called),
// each one array of case bits and one of control bits, floor(N / 64) + 1
// 64-bit words each; case number k (cases numbered in sample order) is bit
// k mod 64 of word k / 64. The genotype-2 cells of a pair come from counts
// by subtraction. All of it is owned by the analysis and lives from the
// constructor to the destructor; the candidate list and the per-variant
// results live for one run().
//
// Output ("<--out>.<suffix>", gzip with --gz): "boost.marginal.res" always,
// "boost.interaction.res" when a pair passed the screen, and with the quick
// test "qepi.res" and "qepi.summary.res".
//
// Switches. No option reaches these screens: the driver runs the step when
// cBoostAnalysis::B_boost or cBoostAnalysis::B_quickEpi is 1 (both 0 in a
// program run); the KSA threshold is the member R_thrBoost (30).
//
// Threads: everything runs on the calling thread; the functions below keep
// no state between calls.
#ifndef __KALDEN_ANALYSES_BOOST_H__
#define __KALDEN_ANALYSES_BOOST_H__

#include <cstdint>
#include <memory>

#include "analyses/analysis.h"

namespace TORVEL {

class cExporter;
struct xVariant;

// One genotype class (or the called samples) of one variant as bits: the
// case bits, then the control bits. Points into the analysis' storage.
struct _xBoostGeno {
	uint64_t* Na_case = nullptr;
	uint64_t* Na_ctrl = nullptr;
};

// The 3 x 3 x 2 table of a pair: n[a][b][s] samples with genotype a at the
// first variant, b at the second and status s (0 case, 1 control).
struct _xBoostTable {
	int64_t n[3][3][2];
};

// Genotype-by-status counts of every variant over the samples whose first
// phenotype is present and who are called there: c[g][j] for cases (rows 0
// to 2) and controls (rows 3 to 5), and totals t[g][j] = cases + controls.
struct _xBoostCounts {
	uint32_t N_vrt = 0;
	std::unique_ptr<uint32_t[]> Na_cnt[6];
	std::unique_ptr<uint32_t[]> Na_tot[3];
	uint32_t cnt(unsigned N_status, unsigned N_geno, uint32_t j) const {
		return Na_cnt[N_status * 3 + N_geno][j];
	}
	// Called samples of the status at variant j.
	uint32_t called(unsigned N_status, uint32_t j) const {
		return cnt(N_status, 0, j) + cnt(N_status, 1, j) + cnt(N_status, 2, j);
	}
};

// The quick test's record for one run: per variant the pairs with a defined
// statistic (NTOTAL), those reaching 0.01 (NSIG), the largest statistic and
// its partner; the open "qepi.res".
struct _xFastEpi {
	const xVariant* Xa_vrt = nullptr;
	std::unique_ptr<uint32_t[]> Na_total;
	std::unique_ptr<uint32_t[]> Na_sig;
	std::unique_ptr<double[]> Ra_best;
	std::unique_ptr<uint32_t[]> Na_partner;
	cExporter* Cp_out = nullptr;
};

// The candidate list: pairs (first index smaller) with their statistic;
// the capacity starts at 50000 entries and doubles when full.
struct _xBoostList {
	uint64_t N_count = 0;
	uint64_t N_cap = 0;
	std::unique_ptr<uint32_t[]> Na_pair;   // 2 per entry
	std::unique_ptr<double[]> Ra_stat;
	void append(uint32_t j1, uint32_t j2, double R_stat);
};

class cBoostAnalysis : public cAnalysis {
	uint32_t N_vrt;                       // M at construction
	uint32_t N_word;                      // floor(N / 64) + 1
	std::unique_ptr<uint64_t[]> Na_bits;  // the storage of every bit table
	std::unique_ptr<_xBoostGeno[]> Xa_geno;    // 2M: 2j genotype 0, 2j+1 genotype 1
	std::unique_ptr<_xBoostGeno[]> Xa_called;  // M: samples called at j
	std::unique_ptr<uint32_t[]> Na_case;       // per phenotype: value 1
	std::unique_ptr<uint32_t[]> Na_ctrl;       // per phenotype: value 0
	std::unique_ptr<uint32_t[]> Na_caseWord;   // per phenotype: floor(count / 64) + 1
	std::unique_ptr<uint32_t[]> Na_ctrlWord;
	_xBoostCounts X_cnt;                       // of the first phenotype

	// Screens the pairs (j1, j2 > j1); appends those whose measure exceeds
	// the threshold; runs the quick test first when X_fe is given.
	void _comp(uint32_t j1, _xBoostList& X_list, _xFastEpi* Xp_fe) const;
	// Refits every candidate: statistics become G, Ra_z gets Z.
	void _comp2(_xBoostList& X_list, double* Ra_z) const;
	void _fastEpiPair(_xFastEpi& X_fe, uint32_t j1, uint32_t j2) const;
	void _writeSummary(const _xFastEpi& X_fe) const;
	// pairTable's body, counting with the POPCNT instruction or without;
	// _pairTableHw is compiled for the instruction (asked for by pairTable
	// only when the processor has it).
	template <bool B_hw>
	void _pairTableBody(uint32_t j1, uint32_t j2, _xBoostTable& X_tab) const;
	void _pairTableHw(uint32_t j1, uint32_t j2, _xBoostTable& X_tab) const;
public:
	// The switches of the driver step (no option sets them).
	static char B_boost;
	static char B_quickEpi;
	// KSA threshold: a pair is a candidate when its measure exceeds it.
	double R_thrBoost = 30.0;

	// Counts cases and controls of every phenotype and builds the bit
	// tables and counts of the first phenotype. Stops the run when the
	// first phenotype holds a value other than 1, 0, -9 (naming it) and
	// when a phenotype has no case or no control.
	explicit cBoostAnalysis(cIO* Cp_inpIO);
	~cBoostAnalysis() override;
	// Marginal statistics and their file, the pair screen (with the quick
	// test when B_quickEpi is 1), the refit and the interaction file.
	void run() override;

	// The table of a pair (j1 < j2 or not; the first index is the first
	// variant) from the bit tables.
	void pairTable(uint32_t j1, uint32_t j2, _xBoostTable& X_tab) const;
	const _xBoostCounts& counts() const { return X_cnt; }
};

// Fills the genotype-by-status counts of the first phenotype (Ra_phe, N
// values) over the genotype rows.
void CalculateMarginalEntropyNdist(signed char** Na_data, uint32_t N_vrt, uint32_t N_sample,
	const double* Ra_phe, _xBoostCounts& X_cnt);
// Marginal association of variant j: 2 N (H_X - H_XY + H_Y) over its own
// table, i.e. the likelihood-ratio statistic of genotype x status.
double boostMarginal(const _xBoostCounts& X_cnt, uint32_t j);
// KSA interaction measure of a table.
double boostKSA(const _xBoostTable& X_tab);
// Likelihood-ratio statistic of the no-three-way log-linear model, fitted
// by iterative proportional fitting until the cells move by at most 0.001.
double boostInteraction(const _xBoostTable& X_tab);
// Allelic Z of the case and control log odds ratios; NaN when an
// allele-pair cell is 0.
double boostZ(const _xBoostTable& X_tab);
// Quick test statistic of a pair straight from the genotype rows: |Z| over
// the samples with a present first phenotype (1 case, else control) called
// at both variants; NaN when an allele-pair cell is 0.
double fastEpistasis(uint32_t N_sample, const double* Ra_phe, signed char** Na_data,
	uint32_t j1, uint32_t j2);
// Binomial coefficient in unsigned 32-bit arithmetic (0 when k > n).
uint32_t nCk(uint32_t n, uint32_t k);

} // namespace TORVEL

#endif
