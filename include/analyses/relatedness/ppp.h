// Founder allele frequencies ("PPP coefficients") and genotype
// standardisation.
//
// cPPPAnalysisV2 estimates, once per run, the frequency of every variant's
// second allele among the founders (all samples with --empiall) with the
// pseudo-counts p = (A + 0.5) / (B + 1), and the genotype scale
// sqrt(t p (1 - p)) that goes with it:
//  - autosomes and every chromosome other than X and Y: A the allele-2 copies
//    of every counted sample, B two alleles per typed sample, t = 2;
//  - X (known by its name): females count two alleles, males one (a male's
//    0 and 2 stand for one copy of allele 1 or 2, his heterozygous call is no
//    call), unknown-sex samples are not counted, t = 1;
//  - Y (a name beginning with "Y"): males only, one allele each, t = 1.
// A variant without any counted genotype gets p = 0.5.
// It also decides which variants take part in relationship estimation (the
// masks: p inside --cormaf, default "(0.05,1]", and an autosome) and, on
// request (cIO::getData), fills the dataset's standardised genotypes
// Z = (g - 2p) / scale for the masked variants (0 for a missing genotype, 0
// for an excluded variant), one float per sample and variant.
//
// Ownership: the object owns Ra_ppp, Ra_scale, both masks, the imputed rows
// and both maps; the sample records the maps point to and the standardised
// matrix belong to the dataset; the family structure is borrowed and must
// outlive the object.
//
// Threads: run() is single-threaded. normalize() runs on the pool with
// --thread 2 or more; each worker writes only the row of the sample in its
// slot and reads everything else, so the result does not depend on the
// thread count. Everything public is read-only after run().
#ifndef __KALDEN_ANALYSES_PPP_H__
#define __KALDEN_ANALYSES_PPP_H__

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "analyses/analysis.h"

namespace TORVEL {

struct xSample;
struct xVariant;
struct xNucFamily;
class cFamStrAnalysis;

class cPPPAnalysisV2 : public cAnalysis {
public:
	uint32_t N_exclVariant = 0;     // variants left out of relationship estimation
	uint32_t N_exclSexVariant = 0;  // of those, the ones beyond the autosomes
	uint32_t* Fa_corMask = nullptr; // per variant all bits set (used) or 0 (aligned)
	char* Ba_corMask = nullptr;     // per variant 0xFF (used) or 0 (aligned)
	char B_mode = 0;                // constructor's mode, kept only
	std::map<std::string, xSample*> Xm_missFounder;      // IID -> missing founder
	std::map<std::string, unsigned> Xm_missFounderIdx;   // IID -> row of Ra_missFounderGeno
	double** Ra_missFounderGeno = nullptr;               // imputed rows (null unless imputed)
	cFamStrAnalysis* Cp_famStr = nullptr;                // borrowed
	double* Ra_ppp = nullptr;       // N_vrt PPPs
	double* Ra_scale = nullptr;     // N_vrt genotype scales (aligned)
	// Imputation of missing founders; read from an option name that the
	// option table does not define, so off in this program.
	char B_useMF = 0;

	// Stores the arguments and allocates Ra_ppp and Ra_scale. --founderonly
	// together with the missing-founder imputation stops the run (error 20).
	cPPPAnalysisV2(cIO* Cp_inpIO, cFamStrAnalysis* Cp_inpFamStr, char B_inpMode);
	~cPPPAnalysisV2() override;
	cPPPAnalysisV2(const cPPPAnalysisV2&) = delete;
	cPPPAnalysisV2& operator=(const cPPPAnalysisV2&) = delete;

	// The whole estimation: --cormaf default, missing founders, PPPs and
	// scales, the "ppp" table with --verbose, the masks.
	void run() override;
	// Standardises every sample into rows (N_sample rows of N_vrt floats,
	// zero-filled by the caller); writes "nrm" with --makenrm.
	void normalize(float** Ra_rows);

	// Fills Ra_ppp and Ra_scale.
	void _doCalcPPP();
	// Adds, for every counted sample (Ba_count[i] non-zero, or every sample
	// when it is null) and every variant, the genotype into Ra_sum and one
	// into Na_cnt at 3 x variant + sex class (0 male, 1 female, 2 unknown).
	// Without B_full, -9 values are skipped. With Ba_hap (one byte per
	// variant, null for none) a male at a flagged variant adds half his value
	// and is skipped at a heterozygous call.
	static void _getSampWiseSum(double* Ra_sum, uint32_t* Na_cnt, char B_full, unsigned N_samp,
		unsigned N_vrt, const char* Ba_count, const std::vector<xSample*>& Xa_samp,
		signed char** Na_data, const char* Ba_hap = nullptr);
	// The same over dosage rows (-9 missing); every sample counts as unknown
	// sex.
	static void _getSampWiseSum(double* Ra_sum, uint32_t* Na_cnt, char B_full, unsigned N_samp,
		unsigned N_vrt, const char* Ba_count, const std::vector<xSample*>& Xa_samp,
		float** Ra_data);

	// Dormant missing-founder imputation: the founder's row from its
	// nuclear families (sum / count per variant, -9 without information).
	void _doImpute(xSample* Xp_founder, unsigned N_row);
	// Inferred genotype sum of the founder at one variant over its nuclear
	// families; N_count receives the number of contributions.
	double _inferGeno(xVariant& X_vrt, xSample* Xp_founder, std::vector<xNucFamily*>& Xa_fam,
		signed char** Na_data, unsigned& N_count, unsigned N_vrtIdx);
	double _inferGeno(xVariant& X_vrt, xSample* Xp_founder, std::vector<xNucFamily*>& Xa_fam,
		float** Ra_data, unsigned& N_count, unsigned N_vrtIdx);
	// Contribution of a nuclear family with a missing founder parent to the
	// PPP of one variant.
	void _calcPPPcontribution(unsigned N_vrtIdx, xNucFamily& X_fam, double* Rp_extraCount,
		double* Rp_extraSum);
};

// Standardises one sample row (data of type T: genotype bytes or dosages):
// out[row][j] = (g - 2 p_j) / scale_j, in double, stored as float, for every
// variant whose mask byte is set. The incomplete form writes 0 for a -9.
template <typename T>
void _nrmComplete(float** Ra_out, T** Na_data, unsigned N_row, unsigned N_vrt,
	const std::vector<xVariant>& Xa_vrt, const double* Ra_ppp, const double* Ra_scale,
	const char* Ba_mask);
template <typename T>
void _nrmIncomplete(float** Ra_out, T** Na_data, unsigned N_row, unsigned N_vrt,
	const std::vector<xVariant>& Xa_vrt, const double* Ra_ppp, const double* Ra_scale,
	const char* Ba_mask);

// Pool body of normalize (forAllSample_anaXthr, slot: one sample index;
// shared: an xNormalizeShared). Returns 0.
int thr_normalize(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);

// Shared record of the normalisation run; the dataset comes first, as the
// sample distribution reads it there.
struct xNormalizeShared {
	cIO* Cp_IO;
	cPPPAnalysisV2* Cp_ppp;
	float** Ra_out;
	signed char** Na_data;
};

} // namespace TORVEL

#endif
