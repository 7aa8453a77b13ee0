// Quality-control services of the dataset that are free functions: the
// allele-frequency thread body, the exact Hardy-Weinberg test, the
// missingness test of one variant, the inbreeding coefficient of one sample
// and the rank-based inverse normal transform. The dataset members that go
// with them (getMAF, _freq, _hwe, _md, _resizeData, ...) are declared in
// dataset/io.h.
//
// Allele coding: a genotype byte counts copies of allele 2. On the X and Y
// chromosomes (known by their names) a male carries one allele: his 0 and 2
// stand for one copy of allele 1 or 2, and a heterozygous call of a male
// there is counted as missing by the frequencies.
#ifndef __KALDEN_DATASET_IO_QC_H__
#define __KALDEN_DATASET_IO_QC_H__

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dataset/io.h"
#include "core/option.h"

namespace TORVEL {

// Thread body of the allele-frequency pass (cWorker::run with
// forAllVariant_equal, the dataset as shared data, an xRangeSlot per
// thread). Counts, orients and stores the records of the slot's variant
// range; the slot's third word counts the variants done (updated
// atomically, read by thread 0 for the progress line). Returns 0, or 1 when
// called outside a frequency pass (the pool then stops the run).
int mafCalc(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);

// Genotype classes of the columns [0, N_len) of the given rows (each pointer
// at the first column): Na_cnt[4 v + g] gains the number of rows holding g
// (0, 1 or 2) in column v; other values are not counted and Na_cnt[4 v + 3]
// is left as it is.
void countGenoClasses(const signed char* const* Na_rows, size_t N_rows, size_t N_len,
	uint32_t* Na_cnt);

// 1 when the variant is on X or Y, where males carry a single allele.
bool isHaploidChr(int N_chr);

// Exact Hardy-Weinberg p-value of the genotype counts (heterozygotes and the
// two homozygote classes). 1 for no genotype; a negative count stops the
// run. The probabilities and the midpoint are computed in 64 bits, so
// counts of any size are safe.
double variantHWE(int N_het, int N_hom1, int N_hom2);
// The exact test of many variants at once: the same p-values as one by one,
// with several tests advancing together (up to N_HWEBATCH at a time).
const size_t N_HWEBATCH = 16;
void variantHWEBatch(const int* Na_het, const int* Na_hom1, const int* Na_hom2, double* Ra_p,
	size_t N_count);

// The group of the Hardy-Weinberg step of this run, for the frequency pass
// that counts its genotype classes beforehand: 0 when no such step is asked
// for (or its group is not valid: the step itself reports that), 1 all
// samples, 2 founders.
char hweClassGroup();

// Result slot of hweCalc, one per variant of the range.
struct xHweResult {
	float R_stat;      // chi-square statistic
	uint32_t N_hom0;
	uint32_t N_het;
	uint32_t N_hom2;
	uint32_t N_n;
};
// Thread body of a parallel Hardy-Weinberg pass (forAllVariant_equal with the
// dataset as shared data); Vp_result is an array of N_vrt xHweResult. Stores
// the exact p-value in each variant record. Returns 0.
int hweCalc(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);

// Two-sided Fisher p-value per phenotype of the 2x2 table missing/typed
// genotype by case/other phenotype for variant N_idxVrt; phenotypes of -9
// are skipped. Ra_pval receives N_pheno values.
void _mistest_sub(unsigned N_sample, const xVariant& X_vrt, unsigned N_idxVrt,
	signed char** Na_data, unsigned N_pheno, double** Ra_pheno, double* Ra_pval);

// Inbreeding coefficient F of sample N_idxSamp from the autosomal variants
// (with --x the non-autosomal ones). The three outputs are reset first. F is
// NaN when no genotype is usable or the expectation equals the count used.
// A variant typed in fewer than two samples (n/(n-1) undefined) is not used.
double _inbreed(unsigned N_idxSamp, const std::vector<xVariant>& Xa_vrt, const _xMaf* Xa_maf,
	signed char** Na_data, double* Rp_obsHom, double* Rp_expHom, double* Rp_used);

// Replaces the values that are not -9 by the normal scores of their ranks,
// qnorm((k + 0.5) / m) for the k-th smallest of m; tied values share the
// score of their average rank. NaN values count as missing and are left as
// they are. Returns m.
unsigned _inverseNormalize(double* Ra_values, unsigned N_count);

// Mendelian errors and checks of one family, sample or variant.
struct xMendelCount {
	uint64_t N_err = 0;
	uint64_t N_check = 0;
	// errors / checks; NaN without checks
	double rate() const;
};
// Tallies per family (by FID), per sample (by data index) and per variant.
struct xMendelTally {
	std::map<std::string, xMendelCount> Xm_fam;
	std::vector<xMendelCount> Xa_samp;
	std::vector<xMendelCount> Xa_vrt;
};
// The steps of the dataset's final assembly that are analyses of their own
// and live above the dataset: the Mendel tally of the nuclear families,
// which the family-structure analysis builds (tallyMendelFamilies,
// analyses/family/fam.h), and the variant annotation of --annogene
// (kdAnnot, analyses/genesets/annot.h). The analyses install them
// (installDatasetSteps, analyses/analysis.h), which start-up does before
// any dataset is read; a step that is needed but not installed stops the
// run.
struct xDatasetSteps {
	void (*tallyMendel)(cIO* Cp_IO, xMendelTally& X_tally) = nullptr;
	void (*annotate)(cIO* Cp_IO) = nullptr;
};
xDatasetSteps& datasetSteps();
// Levels of applyMendelFilter.
enum xMendelLevel { MENDEL_FAMILY = 0, MENDEL_SAMPLE = 1, MENDEL_VARIANT = 2 };
// Marks by the rate of the level: with B_fil a rate inside the range marks,
// otherwise a rate outside it does. Samples already marked and variants
// with a reason are skipped; a variant gets reason 10. Returns the number
// marked.
unsigned applyMendelFilter(cIO* Cp_IO, const xMendelTally& X_tally, xMendelLevel X_level,
	const xOptRange& X_range, bool B_fil);

// Missing genotypes (negative values) of the final dataset: one count per
// sample row and one per variant column, added to the two vectors (sized
// N_sample and N_vrt by the caller).
void countMissing(const cIO* Cp_IO, std::vector<uint64_t>& Na_perSample,
	std::vector<uint64_t>& Na_perVariant);

// The same counts from the records when the reader's stamp (X_missStamp)
// still matches the dataset and the records add up to its total; false,
// with the vectors untouched, otherwise. Whatever changes genotypes in
// place keeps the records and the total with them (as the masking and the
// genotype update do).
bool missingFromRecords(const cIO* Cp_IO, std::vector<uint64_t>& Na_perSample,
	std::vector<uint64_t>& Na_perVariant);

// Name of a variant filter reason ("HWE_TEST", ..., "UNKNOWN").
const char* filterReasonName(char N_reason);

} // namespace TORVEL

#endif
