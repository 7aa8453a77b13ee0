// Pairwise relationship estimators: kernels that compare two samples at a
// time, and the thread jobs that apply them to every pair of a relationship
// matrix.
//
// Every pair kernel has one shape: (row x, row y, length M, count out or
// null, [scratch or null,] inclusion mask or null) -> double. Rows are
// genotype rows (signed bytes 0, 1, 2, missing -9), float rows (standardised
// genotypes, missing 0; or dosages, missing -9.0) or double rows. A float or
// double mask counts a variant when its value is not 0.0 (the all-bits-set
// mask is a NaN and counts); a byte flag counts it when its low bit is set
// (0xFF in, 0 out). A null mask counts every variant. The count out
// receives how many variants entered the estimate (Kendall's tau: how many
// variant pairs), always in 64 bits.
//
// Rows are read only; the kernels are re-entrant and use no shared state.
// The results never depend on the SSSE3 start-up flag SS (app/init.h):
// with SS set, _corPearsonIncomplete and _corTauComplete on genotype rows
// take the whole blocks of sixteen variants with SSSE3 byte instructions
// (compiled for that processor feature alone, so SS must only be set where
// the processor has it), the rest one by one; with SS clear every variant
// goes one by one. Both count every variant the same way in exact integers.
//
// Thread jobs (body signature of the thread pool: thread index, the
// xCorrJob record, a 4-byte slot holding the matrix row b, result pointer;
// each returns 0) fill R[b][i] = R[i][b] for i = b .. n - 1 and, when the
// record has pair-count rows, the pair counts of the same cells. A job
// writes only the cells of the rows it is handed, so no lock is taken.
#ifndef __KALDEN_ANALYSES_CORR_PAIR_H__
#define __KALDEN_ANALYSES_CORR_PAIR_H__

#include <cstdint>
#include <vector>

namespace TORVEL {

struct xVariant;

// Alleles shared identical by state, indexed [genotype x][genotype y].
extern const int Na_IBS[3][3];

// Identity-by-state similarity: (IBS1 / 2 + IBS2) / n, 0 when n = 0. The
// whole blocks of sixteen variants are selected by the byte flags, the rest
// by the float mask and the autosome test on the variant records (a null
// record list passes every variant). The incomplete form also skips
// variants missing in either row.
double _ibsComplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const unsigned char* Ba_flag, const float* Fa_mask,
	const std::vector<xVariant>* Xa_vrt);
double _ibsIncomplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const unsigned char* Ba_flag, const float* Fa_mask,
	const std::vector<xVariant>* Xa_vrt);

// Share of counted variants whose genotypes differ, 0 when none count; the
// same selection of variants as identity by state.
double _hammingComplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const unsigned char* Ba_flag, const float* Fa_mask,
	const std::vector<xVariant>* Xa_vrt);
double _hammingIncomplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const unsigned char* Ba_flag, const float* Fa_mask,
	const std::vector<xVariant>* Xa_vrt);

// Pearson correlation of genotype rows. _corMeanComplete assumes no missing
// genotype; _corMeanIncomplete and _corPearsonIncomplete count only the
// variants present in both rows. 0 with a count of 0 when nothing counts;
// a constant row gives a zero denominator (NaN or infinity).
double _corMeanComplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask);
double _corMeanIncomplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask);
double _corPearsonIncomplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const unsigned char* Ba_flag);

// Pearson correlation of float rows: the complete form sums in single
// precision; the incomplete form skips variants where either value is -9.0.
double _corPearsonComplete(const float* Ra_x, const float* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask);
double _corPearsonIncomplete(const float* Ra_x, const float* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask);
// The same in double precision.
double corPearsonComplete(const double* Ra_x, const double* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, const double* Ra_mask);
double corPearsonIncomplete(const double* Ra_x, const double* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, const double* Ra_mask);

// Mean of products of float rows, 0 when nothing counts; the incomplete
// form skips variants where either value is -9.0.
double _corMeanComplete(const float* Ra_x, const float* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask);
double _corMeanIncomplete(const float* Ra_x, const float* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask);
// Mean of products over the variants that are flagged and present in both
// genotype rows.
double _corMeanIncomplete2(const float* Ra_x, const float* Ra_y, const signed char* Na_x,
	const signed char* Na_y, uint32_t N_vrt, uint64_t* Np_count, const unsigned char* Ba_flag);

// Lower median (rank floor((k - 1) / 2) of the k products), 0 when k = 0.
// _corMedianComplete makes its own scratch when given none;
// _corMedianIncomplete needs the caller's scratch of N_vrt doubles and skips
// variants where either value is -9.0.
double _corMedianComplete(const float* Ra_x, const float* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, double* Ra_scratch, const float* Fa_mask);
double _corMedianIncomplete(const float* Ra_x, const float* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, double* Ra_scratch, const float* Fa_mask);

// Kendall's tau-b over the counted variants; NaN when a row has no untied
// pair. The count out is the number of variant pairs, n (n - 1) / 2.
// Genotype form of _corTauComplete: byte flags, missing genotypes skipped.
double _corTauComplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const unsigned char* Ba_flag);
// Float form: float mask, every value taken as it is.
double _corTauComplete(const float* Ra_x, const float* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask);
// Float mask, missing values (-9, -9.0) skipped.
double _corTauIncomplete(const signed char* Na_x, const signed char* Na_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask);
double _corTauIncomplete(const float* Ra_x, const float* Ra_y, uint32_t N_vrt,
	uint64_t* Np_count, const float* Fa_mask);

// Whole symmetric matrix of Pearson correlations between the selected rows
// (Ba_sel null selects every row): a new lower triangle (_sseSymMat, rows
// of i + 1 doubles, released with deallocMatrix(m, n, (void*)1)) with 1 on
// the diagonal; cells with an unselected row are left unwritten. Mode 0
// uses every position; any other mode only the positions where neither
// value is -9.0.
double** pearson(const char* Ba_sel, double** Ra_rows, uint32_t N_row, uint32_t N_len,
	int N_mode);

// Does nothing.
void _corTest();

// Stage 1 of the two-stage Kendall's tau for one row: the less-than and
// not-equal bitmaps of the ordered pairs of included variants (Fa_mask null:
// every variant) and the row's tie term sum c (c - 1) / 2 over its groups of
// equal values. Na_less and Na_neq hold N_words words each; the number of
// words written is returned (the callers check it against N_words).
// Na_ties, when given, receives the row's tie information: for a genotype
// row three counts of genotypes 0, 1, 2 (a count of 1 stored as 0); for a
// float row the group sizes in ascending order of value (a group of one
// stored as 0) followed by (uint64_t)-1, at most N_incl + 1 entries.
uint64_t tauStage1(const signed char* Na_row, uint32_t N_vrt, const float* Fa_mask,
	uint64_t* Na_less, uint64_t* Na_neq, uint64_t N_words, uint64_t* Na_ties);
uint64_t tauStage1(const float* Ra_row, uint32_t N_vrt, const float* Fa_mask,
	uint64_t* Na_less, uint64_t* Na_neq, uint64_t N_words, uint64_t* Na_ties);
// Tie term sum c (c - 1) / 2 of tie information written by tauStage1.
double tauTieTerm(const uint64_t* Na_ties, bool B_float);
// Stage 2 for one pair of rows: Kendall's tau-b from their bitmaps over
// N_incl included variants and their tie terms; NaN when a row has no
// untied pair.
double tauStage2(const uint64_t* Na_lessX, const uint64_t* Na_neqX, const uint64_t* Na_lessY,
	const uint64_t* Na_neqY, uint64_t N_words, uint32_t N_incl, double R_tieX, double R_tieY);

// Thread jobs on an xCorrJob record (see the top of this file). The options
// read are --medcor, --ktau, --empktau and whether "dosage" is assigned.
// Two-stage Kendall's tau: calcCorrV2tauS1 makes row b's bitmaps
// (Na_less[b], Na_neq[b], N_words words each, released with free()) and
// writes its tie information at Na_ties + b * max(3, N_incl + 1), which the
// caller allocates for every row; with --empktau it walks the standardised
// row, else the genotype row. calcCorrV2tauS2 runs after stage 1 of every
// row and stores N_pairs as the pair count.
int calcIBS(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
int calcHamming(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
int calcBN1(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
int calcCorrV2pearson(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
int calcCorrV2tau(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
int calcCorrV2(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
int calcCorrV2tauS1(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
int calcCorrV2tauS2(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);

} // namespace TORVEL

#endif
