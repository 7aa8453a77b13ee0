// Missing-genotype imputation: every missing genotype of the dataset gets its
// expected number of copies of the second (minor) allele, kept in a matrix of
// its own; the genotype bytes of the dataset are never changed.
//
// Storage: Ra_impData holds one row of doubles per kept variant (Xa_vrt
// order), one column per kept sample (Xa_sample order), made by _sseMatrix
// and owned by the imputer (released by its destructor). -9 marks a missing
// genotype until impute() has run; afterwards every cell is a number.
//
// Methods:
//  - cMAFimpute: copies x founder frequency of allele 2, the copies being 2 on
//    an autosome, on the chromosome named "X" 1 for a male, 2 for a female
//    and 0 for any other sex code, on a chromosome whose name begins with "Y"
//    1 for a male and 0 otherwise. Runs on the calling thread.
//  - cCorImpute: the conditional expectation under a multivariate normal
//    model, x = K[m,o] K[o,o]^-1 (y - 2p) + 2p over the missing (m) and
//    observed (o) samples of a variant, with --kinship the inverse taken per
//    family block (cIO::getFamInv). A variant without an observed genotype
//    gets 2p; a variant without a missing one is left as it is. Values below
//    1e-10 in absolute value are stored as 0. The relatedness rows (n x n,
//    full square, data order) are borrowed: the caller keeps them alive
//    while the imputer lives.
//
// Threads: with --thread above 1 cCorImpute runs its variants on the pool in
// contiguous shares; each share reads K, the frequencies and its own rows of
// Ra_impData and writes only those rows (no lock). The progress counters are
// atomics. Both methods read the founder frequencies through cIO::getMAF,
// which is called once on the calling thread before the pool starts.
#ifndef __KALDEN_ANALYSES_IMPUTE_H__
#define __KALDEN_ANALYSES_IMPUTE_H__

#include <atomic>

#include "dataset/io.h"
#include "utils/linalg/matrices/sym.h"

namespace TORVEL {

class cAnalysis;

class cImpute {
protected:
	cIO* Cp_IO;            // not owned
	char B_fromStdData;    // started from the standardised genotypes
	unsigned N_rows;       // rows of Ra_impData
public:
	double** Ra_impData = nullptr;  // N_vrt rows x N_sample, owned

	// Fills Ra_impData from the genotype bytes (-9 stays -9), or with
	// B_useData from the standardised genotypes of cIO::getData.
	cImpute(cIO* Cp_inpIO, char B_useData);
	virtual ~cImpute();
	cImpute(const cImpute&) = delete;
	cImpute& operator=(const cImpute&) = delete;
	virtual void impute() = 0;
	cIO* getIO() const { return Cp_IO; }
};

class cMAFimpute : public cImpute {
public:
	explicit cMAFimpute(cIO* Cp_inpIO);
	void impute() override;
};

class cCorImpute : public cImpute {
	cSymMatrix M_rel;      // adopts the caller's rows, borrowed
public:
	// Ra_rel: N_sample rows of N_sample doubles (not owned).
	cCorImpute(cIO* Cp_inpIO, double** Ra_rel);
	void impute() override;
	// Imputes variant N_v with the caller's buffers: Ba_miss (N_sample
	// bytes). Returns 1 when the variant had a missing genotype.
	char _imputeVariant(unsigned N_v, const _xMaf* Xa_maf, char* Ba_miss);
	double** rel() const { return M_rel.get(); }
};

// Shared record of doCorImpute (the dataset first, as forVariant_equal
// wants it).
struct xCorImputeShared {
	cIO* Cp_IO;
	cCorImpute* Cp_imp;
	const _xMaf* Xa_maf;
	std::atomic<unsigned>* Na_done;   // one counter per pool thread
	int N_thread;
};

// Thread body of the relatedness method (slot: xRangeSlot); returns 0.
int doCorImpute(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);

// The dataset's imputation: the frequency method when every sample is a
// founder, else the relatedness method with the rows of Cp_rel (the
// relationship object of the run: the pedigree kinship rows for a
// cPDDTAnalysis, the relationship matrix for a cCorrAnalysis). The imputer
// replaces the dataset's earlier one (Cp_impute, owned by the caller of this
// function through the dataset) and has run when this returns.
cImpute* imputeDataset(cIO* Cp_IO, cAnalysis* Cp_rel);
// "imputed.dosage": one line per variant, "%g\t" per sample.
void exportImputed(cIO* Cp_IO);

} // namespace TORVEL

#endif
