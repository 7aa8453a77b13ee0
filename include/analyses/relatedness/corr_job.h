// The record shared by the thread jobs that fill a relationship matrix row
// by row: the sample-pair distribution callbacks and symmetric products
// (analyses/relatedness/corr_dist.cpp) and the pairwise estimators
// (analyses/relatedness/corr_pair.cpp). The relationship analysis fills it; the jobs
// only read it, except the result and pair-count rows, of which each job
// writes the rows it was handed.
#ifndef __KALDEN_ANALYSES_CORR_JOB_H__
#define __KALDEN_ANALYSES_CORR_JOB_H__

#include <cstdint>
#include <vector>

namespace TORVEL {

struct xVariant;
class cProgress;

struct xCorrJob {
	uint32_t N_vrt = 0;                  // M, every variant of the dataset
	uint32_t N_row = 0;                  // n, rows of the matrix
	float** Ra_std = nullptr;            // standardised rows, or null
	signed char** Na_geno = nullptr;     // genotype rows (0, 1, 2, -9 missing)
	float** Ra_dosage = nullptr;         // dosage rows of the dosage form, or null
	double** Ra_res = nullptr;           // result rows
	uint32_t** Na_count = nullptr;       // pair-count rows
	float* Fa_mask = nullptr;            // per variant: all bits set (in) or clear (out)
	unsigned char* Ba_mask = nullptr;    // per variant: 0xFF in, 0 out
	uint64_t** Na_less = nullptr;        // per row, Kendall's tau stage 1 bitmaps
	uint64_t** Na_neq = nullptr;
	uint64_t N_pairs = 0;                // Z (Z - 1) / 2 variant pairs
	uint64_t N_words = 0;                // 64-bit words per bitmap
	uint32_t N_incl = 0;                 // Z, included variants
	uint64_t* Na_ties = nullptr;         // per row, tie counts of stage 1
	int32_t B_complete = 0;              // no genotype is missing
	const std::vector<xVariant>* Xa_vrt = nullptr;
	uint32_t N_maskWords = 0;            // ceil(M / 64)
	uint64_t** Na_missMask = nullptr;    // per row with a missing genotype: present
	                                     // included variants; null for the others
	uint32_t* Na_maskCount = nullptr;    // per row: bits set in its missing mask
	uint32_t N_excl = 0;                 // variants excluded from the estimation
	cProgress* Cp_progress = nullptr;    // counts the product's work done for the
	                                     // progress lines (null: none)
};

} // namespace TORVEL

#endif
