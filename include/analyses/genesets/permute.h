// Permutation sources: the permuted phenotypes (and covariates) that the
// pathway analyses refit to obtain permutation p-values. Exactly one of three
// options chooses the source, and cPermuter::summon builds it:
//
//   --nperm N       cSimplePermuter  N random rearrangements of the samples
//   --seqperm path  cSeqPermuter     one line per permutation: for position
//                                    i, the 0-based index of the sample
//                                    whose values go there
//   --permfile path cFilePermuter    a header of IIDs, then one line per
//                                    permutation holding one phenotype value
//                                    per analysed sample, in header columns
//
// Permutation numbers: the source numbers what it hands out 0, 1, 2, ... in
// the order of the fetch calls (the fetch forms can return the number). The
// content of permutation b is fixed by b alone:
//  - random source: permutation b, and its replacement number a (fetchAgain),
//    come from an MT19937 stream keyed by (base, b, a), where base is one
//    output of the program's generator (utils/rand.h) drawn when the source
//    is built, so it follows --seed. Neither the thread that asks, nor the
//    thread count, nor other users of the program's generator change it;
//  - file sources: permutation b is the b-th line after the header (if any);
//    fetchAgain leaves the outputs as they are.
// So a caller that stores results by permutation number gets the same
// results for any thread count.
//
// Files are read whole-line by whole-line through cStrFile (plain or gzip,
// lines of any length; --passemptyline skips blank lines, otherwise a blank
// line is a line without values). summon reads a file source through once to
// validate it and to count its permutations, with the same reader and rules
// as the later reads. Every refusal names the file and the line.
//
// Ownership: the source borrows the caller's phenotype and covariate rows
// (they must stay unchanged while the source is used) and owns its buffers
// and streams; the caller of summon deletes the source.
//
// Threads: fetch and fetchAgain may be called from any number of threads at
// once; each holds the source's mutex for the whole draw or line read, so
// every permutation is delivered complete and exactly once, file lines are
// consumed exactly once, and the fetched count is exact. The outputs are the
// caller's own buffers (one pair per thread). isEnd, get and getAgain are
// for the source itself and for single-threaded use; getPermCnt, getSize and
// getSizeCov may be read at any time.
#ifndef __KALDEN_ANALYSES_PERMUTE_H__
#define __KALDEN_ANALYSES_PERMUTE_H__

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace TORVEL {

class cIO;
class cVector;
class cStdMatrix;
class cStrFile;

class cPermuter {
	std::mutex H_mutex;                  // serialises fetch and fetchAgain
	unsigned N_sample = 0;               // n, values per row
	unsigned N_covCount = 0;             // covariate rows
	std::atomic<unsigned> N_fetched{0};  // successful fetch calls
	// Per output buffer (its data address): the permutation last delivered
	// into it and the number of replacements asked for it since.
	struct xDelivery {
		unsigned N_index;
		unsigned N_again;
	};
	std::map<const void*, xDelivery> Xm_delivered;

	// The shared part of the fetch forms; the caller holds the mutex.
	char _fetch(const void* Vp_key, double* Ra_phen, double** Ra_phenRows, double** Ra_cov,
		unsigned* Np_index);
	void _fetchAgain(const void* Vp_key, double* Ra_phen, double** Ra_phenRows,
		double** Ra_cov);
	void _checkShape(const char* S_func, unsigned N_phenRows, unsigned N_phenCols,
		const cStdMatrix& C_cov) const;

protected:
	unsigned N_phenCount = 0;            // phenotype rows served
	// Number of the permutation being drawn, and of its replacement (0 for
	// the permutation itself); set under the mutex before get/getAgain.
	unsigned N_curIndex = 0;
	unsigned N_curAgain = 0;
	// Number of successful fetch calls so far.
	unsigned _fetchedCount() const;

public:
	cPermuter() {}
	cPermuter(const cPermuter&) = delete;
	cPermuter& operator=(const cPermuter&) = delete;

	// True when no further permutation is available (file sources read the
	// next line here).
	virtual char isEnd() = 0;
	// The next permutation into one phenotype row / all phenotype rows, and
	// the covariate rows.
	virtual void get(double* Ra_phen, double** Ra_cov) = 0;
	virtual void get(double** Ra_phen, double** Ra_cov) = 0;
	// A replacement of the permutation last delivered (not counted).
	virtual void getAgain(double* Ra_phen, double** Ra_cov) = 0;
	virtual void getAgain(double** Ra_phen, double** Ra_cov) = 0;
	// Number of successful fetch calls.
	virtual unsigned getPermCnt() = 0;
	virtual ~cPermuter();

	void setSize(unsigned N_inpSample, unsigned N_inpCov);
	unsigned getSize() const { return N_sample; }
	unsigned getSizeCov() const { return N_covCount; }
	unsigned getPhenCount() const { return N_phenCount; }

	// Fills the outputs with the next permutation and returns 1; 0 once the
	// source is exhausted. The outputs need n columns, the vector form n
	// values; the phenotype matrix at least as many rows as the source
	// serves, the covariate matrix at least as many as it has covariates
	// (a smaller output stops the run). *Np_index (when given) receives the
	// permutation's number.
	char fetch(cVector& C_phen, cStdMatrix& C_cov, unsigned* Np_index = nullptr);
	char fetch(cStdMatrix& C_phen, cStdMatrix& C_cov, unsigned* Np_index = nullptr);
	// A replacement for the permutation last fetched into these outputs:
	// the random source draws replacement 1, 2, ... of that permutation
	// number; file sources leave the outputs unchanged. The count does not
	// change. Outputs that never received a permutation stop the run.
	void fetchAgain(cVector& C_phen, cStdMatrix& C_cov);
	void fetchAgain(cStdMatrix& C_phen, cStdMatrix& C_cov);

	// The source chosen by --nperm, --seqperm or --permfile (exactly one).
	// Ra_phen: N_phen rows of N_sz values (analysed samples in dataset
	// order); Ra_cov: N_cov rows of N_sz values; Ba_mask: one byte per
	// dataset sample by data index, 0 for an analysed sample.
	static cPermuter* summon(cIO* Cp_IO, double** Ra_phen, unsigned N_phen, unsigned N_sz,
		double** Ra_cov, unsigned N_cov, char* Ba_mask);
};

// Random rearrangements: position i takes the (k+1)-th of the samples not yet
// placed (in their original order), k = r mod (n - i) for a 32-bit draw r.
// Phenotype and covariate rows follow the same order.
class cSimplePermuter : public cPermuter {
	double** Ra_phenSrc = nullptr;        // caller's phenotype rows (row array copied)
	double** Ra_covSrc = nullptr;         // caller's covariate rows
	unsigned N_limit = 0;                 // permutations to hand out
	uint32_t N_base = 0;                  // key of the streams, from the program's generator
	std::vector<unsigned> Na_order;       // sample of each position
	std::vector<unsigned> Na_tree;        // counts of the samples not yet placed

	// Na_order for permutation N_curIndex, replacement N_curAgain.
	void _draw();
	void _apply(double* Ra_phen, double** Ra_phenRows, double** Ra_cov) const;
public:
	// N_perm 0 takes the --nperm value.
	cSimplePermuter(double** Ra_phen, unsigned N_phen, unsigned N_sz, double** Ra_cov,
		unsigned N_cov, unsigned N_perm);
	cSimplePermuter(double* Ra_phen, unsigned N_sz, double** Ra_cov, unsigned N_cov,
		unsigned N_perm);
	~cSimplePermuter() override;

	char isEnd() override;
	void get(double* Ra_phen, double** Ra_cov) override;
	void get(double** Ra_phen, double** Ra_cov) override;
	void getAgain(double* Ra_phen, double** Ra_cov) override;
	void getAgain(double** Ra_phen, double** Ra_cov) override;
	unsigned getPermCnt() override;

	// The order of permutation N_index, replacement N_again (position i
	// takes sample order[i]); for tests and for callers that need it.
	std::vector<unsigned> orderOf(unsigned N_index, unsigned N_again);
};

// A source that reads one permutation per line of a file (owned stream):
// isEnd reads the next line ahead (S_line, N_line counting every line read,
// header included), and the permutation count is the number fetched.
class cLinePermuter : public cPermuter {
protected:
	std::string S_path;
	cStrFile* Cp_file = nullptr;
	std::string S_line;                   // last line read
	unsigned N_line = 0;                  // lines read so far
	char B_have = 0;                      // S_line holds an unused line
public:
	~cLinePermuter() override;
	char isEnd() override;
	unsigned getPermCnt() override;
};

// Sequence file: each line holds exactly n integers; the i-th is the index of
// the sample that goes to position i (repeats allowed). No header.
class cSeqPermuter : public cLinePermuter {
	double** Ra_phenSrc = nullptr;
	double** Ra_covSrc = nullptr;
	char B_ownRows = 0;                   // Ra_phenSrc is this source's own row array

	void _put(double* Ra_phen, double** Ra_phenRows, double** Ra_cov);
public:
	cSeqPermuter(double** Ra_phen, unsigned N_phen, unsigned N_sz, double** Ra_cov,
		unsigned N_cov, const char* S_inpPath);
	cSeqPermuter(double* Ra_phen, unsigned N_sz, double** Ra_cov, unsigned N_cov,
		const char* S_inpPath);
	~cSeqPermuter() override;

	void get(double* Ra_phen, double** Ra_cov) override;
	void get(double** Ra_phen, double** Ra_cov) override;
	void getAgain(double* Ra_phen, double** Ra_cov) override;
	void getAgain(double** Ra_phen, double** Ra_cov) override;

	// Number of permutations of a sequence file after checking every line
	// (summon's pass).
	static unsigned validate(const char* S_path, unsigned N_sz);
};

// Values file: a header of IIDs (the column of each), then one line per
// permutation with one value per analysed sample. One phenotype row; the
// covariate outputs receive the unpermuted covariates.
class cFilePermuter : public cLinePermuter {
	std::vector<unsigned> Na_column;      // column of each analysed sample
	double** Ra_covSrc = nullptr;

	void _put(double* Ra_phen, double** Ra_cov);
public:
	cFilePermuter(cIO* Cp_IO, double** Ra_cov, unsigned N_cov, const char* S_inpPath,
		const char* Ba_mask);

	void get(double* Ra_phen, double** Ra_cov) override;
	void get(double** Ra_phen, double** Ra_cov) override;
	void getAgain(double* Ra_phen, double** Ra_cov) override;
	void getAgain(double** Ra_phen, double** Ra_cov) override;

	// Number of permutations of a values file after checking the header
	// and every line (summon's pass).
	static unsigned validate(cIO* Cp_IO, const char* S_path, const char* Ba_mask);
};

} // namespace TORVEL

#endif
