// Simulated datasets: cSimFamIO drops genotypes down a pedigree, cSimTrioIO
// fills a bare dataset with random trios. Both are readers (cIO) whose whole
// work runs in the constructor; afterwards the dataset is finalised like any
// loaded one.
//
// Settings: the simulation's options are not in this program's option table,
// so they live in xSimOptions (simOptions()); loadSimOptions() copies
// whatever the option object holds under those names, and tests set the
// fields directly. The live options read are --fam, --indep, --nofid,
// --sepid, --noparent, --nosex, --nopheno, --thread, --seed, --nostop,
// --verbose and --out.
//
// Pedigree (cSimFamIO): from --fam (lines of any length), else a built-in
// pedigree (--indep or --sim indep: one sample; trio; extended: ten members);
// --sim without a value requires --fam. Every sample with data gets a data
// index; --usemf gives founders without data a row; --nsim K replicates the
// pedigree K times (names and families get "_1".."_K"). The propagation path
// Xa_propPath lists the data indices level by level: level 1 the founders,
// a child one level below the later of its parents.
//
// Genotypes: one frequency of allele 2 per variant (--simfreq background
// file, --mafvar file or range, else a minor-allele count out of 2N);
// founders draw Binomial(2, p), children follow Mendelian transmission. A
// founder frequency above 0.5 or a monomorphic variant is redrawn, so every
// accepted variant has founder frequency at most 0.5 and allele 2 is the
// minor allele. The first --nsig variants carry an effect on the phenotype
// (redrawn until the GLS estimate reaches |beta|).
//
// Reproducibility: no draw uses the process generators. Each variant draws
// from its own stream keyed by (--seed, variant index); the frequencies, the
// --nageno masking and cSimTrioIO draw from streams keyed by --seed and a
// tag of their own, on the calling thread. Significant variants are made on
// the calling thread first (a --nostop redraw rewrites the shared phenotype
// row), then the pool makes the others, each thread writing only the
// genotype columns and frequency records of its own variants. The same
// --seed gives the same dataset for any --thread.
//
// Errors: every failure stops the run through the halt routines; nothing
// calls exit.
//
// Ownership: cSimFamIO owns Cp_invPhenoCov, the path and the parent index
// arrays (containers); everything else belongs to the cIO part.
#ifndef __KALDEN_ANALYSES_RELATEDNESS_SIMFAM_H__
#define __KALDEN_ANALYSES_RELATEDNESS_SIMFAM_H__

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dataset/io.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

struct xSimOptions {
	bool B_sim = false;           // --sim given
	std::string S_sim;            // its value ("" without one)
	bool B_trio = false;          // --trio
	bool B_extfam = false;        // --extfam
	bool B_szvar = false;         // --szvar given
	unsigned N_szvar = 0;         // variants to simulate
	unsigned N_nsim = 0;          // --nsim (0: no replication)
	bool B_nsim = false;
	bool B_usemf = false;         // --usemf
	std::string S_simfreq;        // --simfreq path ("" when absent)
	std::string S_mafvar;         // --mafvar file or range ("" when absent)
	unsigned N_nsig = 0;          // --nsig
	bool B_sigmaf = false;
	double R_sigmaf = 0.0;
	std::string S_heri;           // --heri text ("" when absent)
	bool B_randpheno = false;
	bool B_beta = false;
	double R_beta = 0.0;
	bool B_nageno = false;
	double R_nageno = 0.0;
	bool B_simTrio = false;       // the start-up builds cSimTrioIO
};

// The process-wide settings.
xSimOptions& simOptions();
// Fills simOptions() from the option object (names outside the table read
// as absent).
void loadSimOptions();
// Start-up checks of --sim: the value (any letter case) must be empty,
// "indep", "trio" or "extended"; --trio / --extfam may not contradict it.
// Sets B_trio / B_extfam from the value; an empty value requires --fam.
void checkSimInput();
// Maker of the simulated-family reader for cIO::setReaderMaker(RK_SIMFAM).
cIO* makeSimFamReader(const char* S_path, _xFileType X_type, char B_flag);
// Installs makeSimFamReader.
void registerSimFamReader();
// The start-up's trio dataset: --nsim trios and --szvar variants (both
// essential); null unless B_simTrio is set.
cIO* makeSimTrio();

// Levels of the propagation path: element 0 is level 1 (the founders).
typedef std::vector<std::vector<int> > xPropPath;

// Stream of the draws keyed by (seed, a, b) through seed_seq with a tag.
std::mt19937_64 simStream(uint32_t N_seed, uint32_t N_a, uint32_t N_b);
// Uniform in [0, 1) (53 bits).
double simUnif(std::mt19937_64& X_rng);

// Clears the visit marks of a family's founders and of the descendants that
// carry one.
void setUnvisited(xFamily& X_fam);

// The propagation path of a dataset. Father/mother: one entry per record of
// Xm_sample, written for placed children. Xp_nameMap: IID -> index for
// records without a data index (must be given when B_skipUnindexed is 0).
xPropPath _buildPropagatePath(cIO* io, std::vector<unsigned>& Na_father,
	std::vector<unsigned>& Na_mother, std::map<std::string, int>* Xp_nameMap,
	char B_skipUnindexed);

class cSimFamIO : public cIO {
	char B_dryRun;
	std::string S_pedPath;
	std::vector<std::string> Sa_builtin;

	void _readPedigree();
	void _replicate(unsigned N_times);
	void _chooseFrequencies();
	void _prepareSignificant(double& R_beta);
	void _generate(double R_beta);
	void _maskGenotypes();
public:
	cSymMatrix* Cp_invPhenoCov = nullptr;
	xPropPath Xa_propPath;
	std::vector<double> Ra_simMaf;
	std::vector<unsigned> Na_fatherIdx;
	std::vector<unsigned> Na_motherIdx;
	uint32_t N_seed = 0;

	// S_path: the pedigree file or null; B_dryRun must be 0.
	cSimFamIO(const char* S_path, char B_dryRun);
	~cSimFamIO() override;
	const char* getFormat() override { return "sim.fam"; }

	// Second pass over one pedigree line (the line is cut in place).
	void _procFAM(char* S_line, unsigned N_lineIdx, unsigned& N_dataCount);
	// Gene dropping of one ordinary variant from its stream; 1 when
	// accepted, 0 when the founders' frequency came out above 0.5.
	int _sim(const xPropPath& Xa_levels, unsigned N_variant, double R_maf,
		std::mt19937_64& X_rng);
	// One drop of a variant down the path: founders drawn at R_maf, then each
	// level from its parents (with Ra_x, every sample's genotype also goes
	// there, each written once). -1 when the founders' frequency exceeds
	// 0.5, else 1 when any allele-2 copy was dropped, 0 when none.
	int _drop(const xPropPath& Xa_levels, unsigned N_variant, double R_maf,
		std::mt19937_64& X_rng, double* Ra_x, const char* S_func);
	// The same for a significant variant with the phenotype view y.
	int _simsig(const xPropPath& Xa_levels, unsigned N_variant, double R_maf,
		const cSymMatrix& M_invCov, cVector& V_y, double R_beta, std::mt19937_64& X_rng);
	// Makes variant N_v to completion (redraws included) from its stream.
	void _makeVariant(unsigned N_v, double R_beta);
	unsigned nsig() const { return N_nsig; }
private:
	unsigned N_nsig = 0;
};

// Thread body of the generation (shared: the cSimFamIO; slot: xRangeSlot).
int genMarker(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);

class cSimTrioIO : public cIO {
public:
	cSimTrioIO(unsigned N_trio, unsigned N_variant);
	const char* getFormat() override { return "sim.trio"; }
};

// The COSI helpers: nothing calls them yet.
// Population names found for a result prefix (folder/base name); the list is
// always empty (no population is ever counted twice).
std::vector<std::string> findCOSI(const char* S_prefix, unsigned* Np_count);
// Checks that the POS files of the populations agree line by line, then
// opens their HAP files without reading them.
void loadCOSI(const char* S_prefix, const std::vector<std::string>& Sa_pop);
// The text five characters after ".hap" (else ".pos") when the bytes before
// the match repeat at it; "" otherwise.
std::string _findfile_sub(const char* S_name);

} // namespace TORVEL

#endif
