// Multifactor-dimensionality-reduction (MDR) analysis: every combination of
// --order variants scored on a case/control phenotype, the best (--top) or
// all of them kept per cross-validation fold, with optional permutation
// p-values (--nperm), the hierarchical growth of the best combinations
// (--hmdr) and, dormant, the search restricted to the variants of one gene.
//
// Samples. The analysis uses the complete samples only: those with no
// phenotype or covariate equal to -9, in dataset order. Every vector of the
// analysis (phenotype, permuted phenotypes, case and control positions, test
// lists, hierarchical cell codes) is indexed by position among them, and the
// sample map gives the dataset row of each position; the evaluation reaches
// genotypes through that map, so a missing phenotype anywhere never shifts a
// later sample.
//
// Tables (prefix "<--out>."):
//   "mdr.res"        one fold: "SNP1\tSNP2..\tBAL_ACC" (or "\tP_MDR" with
//                    --nperm), one line per kept row in buffer order;
//   "mdr.cv%d.res"   the same per fold with --cv K > 1;
//   "mdr.cv.res"     with --cv: how often each combination was kept over the
//                    folds and the minimum, maximum and mean of its values,
//                    tab-separated ("...\tCVC\tMIN_BA\tMAX_BA\tMEAN_BA");
//   "hmdr.res"       with --hmdr: the combinations of each growth step.
//
// Capacity. Without --top every combination is kept: C(V, order) rows
// counted in 64 bits; when the rows would not fit in memory the run stops
// and suggests --top.
//
// Permutations. Permutation b (0-based) is a shuffle of the observed
// phenotype drawn from its own MT19937 stream keyed by (base, b), where the
// base is one output of the program's generator taken on the calling thread
// at the start of run(); the permuted vectors are made before the search
// counts, by the threads of its run that build the bit sets (below), else
// beforehand on the pool threads with --thread 2 or more (either way a
// thread makes whole vectors, each from its own stream). Results therefore
// depend on --seed alone, never on --thread.
//
// Ownership: the analysis owns its fold buffers, phenotype vectors and
// positions; the dataset and the gene-set manager are borrowed.
//
// Counting. The genotype bit sets of the complete samples (cMdrBits) are
// built when the order is at most N_MDR_BITORDER and they take at most a
// quarter of the machine's memory: by the threads of the first fold's
// search, before they search (one pool run for both), or before that
// search when it does not run on the pool that way; each fold's search
// then counts from them. The hierarchical growth and the gene-level search
// walk the genotype bytes. Both ways give the same integer counts.
//
// Threads: run() uses the pool one job at a time. Every work unit is
// evaluated by one thread with its own tables. A fold's search is one pool
// run in which every thread takes units (runs of consecutive combinations
// in lexicographic order, by rank) until none is left, and makes each
// unit's combinations itself: a buffer that keeps every row has every
// row's place reserved before the run, in lexicographic order, and each
// unit is evaluated in its places; a best-rows buffer of at
// most N_MDR_THRTOP rows is built from each thread's own best rows, merged
// by value and then lexicographic order, which is what the buffer keeps
// when it sees every combination in lexicographic order. A larger best-rows
// buffer is fed by the distribution callback in slot order, batch after
// batch. A search of little work (N_MDR_HEREWORK) runs on the calling
// thread as one thread of the pool would: waking the pool costs more.
// Either way the buffers hold the same rows whatever the thread count.
// The hierarchical and gene-level searches run on the calling thread.
#ifndef __KALDEN_ANALYSES_MDR_H__
#define __KALDEN_ANALYSES_MDR_H__

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analyses/mdr/mdr_buf.h"
#include "analyses/mdr/mdr_eval.h"
#include "analyses/analysis.h"
#include "core/progress.h"
#include "utils/comb.h"

namespace TORVEL {

class cIO;
class cSetManagerAnalysis;
class cExporter;
struct xVariant;

// Combinations per work unit of the pool: at most N_MDR_UNIT; the search
// on the pool hands out smaller units as the combinations run out (a share
// of what is left per thread, at least N_MDR_MINUNIT), so that the threads
// finish together.
const unsigned N_MDR_UNIT = 8192;
const unsigned N_MDR_MINUNIT = 32;
// Most work (combinations x phenotype vectors x samples; a sixteenth of it
// when the genotype bytes are walked) of a search run on the calling thread
// instead of the pool, and most genotype bytes (variants x samples) whose
// bit sets are built there: a fraction of a millisecond, less than a wake
// of the pool's threads and their return.
const uint64_t N_MDR_HEREWORK = (uint64_t)1 << 22;
const uint64_t N_MDR_HEREBITS = (uint64_t)1 << 18;
// Whether a search or a bit-set build of little work (above) runs on the
// calling thread (the default); false hands every one to the pool. The
// tables are the same either way; tests switch it to reach both ways. Not
// to be switched while a search runs.
void mdrSmallHere(bool B_use);
// Largest --top whose best rows each thread keeps for itself.
const unsigned N_MDR_THRTOP = 1024;
// Largest combination the hierarchical search grows (cell codes stay in 31
// bits and its threshold table covers sizes 0..19).
const unsigned N_HMDR_MAXSIZE = 19;

// Combinations in the next unit when N_left are still to hand out to
// N_thread threads: between N_MDR_MINUNIT and N_MDR_UNIT.
unsigned mdrUnitSize(uint64_t N_left, unsigned N_thread);

// Writes the N_count combinations of N_k out of N_V variants from the
// lexicographic rank N_rank on (rank 0 is 0, 1, .., k-1), ascending entries,
// as rows of N_width cells (the first N_k cells of each); N_rank + N_count
// must not pass C(N_V, N_k).
void mdrCombinationsAt(uint64_t N_rank, unsigned N_V, unsigned N_k, unsigned N_count,
	uint32_t* Na_rows, unsigned N_width);

// Moves the rows whose value (the first value cell) is NaN, combinations
// that counted no position, behind every other row of the buffer; each
// group keeps its order. A buffer without such a row is left as it is.
void mdrUnscoredLast(cResult* Cp_res);

// C(V, k) by the multiplicative formula over min(k, V - k) factors; 0 when
// k > V; UINT64_MAX when the count does not fit in 64 bits.
uint64_t mdrCombinationCount(uint64_t N_V, uint64_t N_k);

// Positions [floor(f*(c/K)+0.5), floor((f+1)*(c/K)+0.5)) of the c positions
// (c/K in double precision): the block that fold f of K tests.
std::vector<int> mdrFoldBlock(const std::vector<uint32_t>& Na_pos, unsigned N_fold, unsigned f);

// Permutation b of the phenotype Ra_pheno (N values) into Ra_out: a shuffle
// drawn from the stream keyed by (N_base, b).
void mdrPermute(const double* Ra_pheno, unsigned N, uint32_t N_base, uint32_t b,
	double* Ra_out);

// One combination of the hierarchical search.
struct _xHmdrEntry {
	std::vector<int> Na_comb;        // variant indices, ascending once grown
	float R_score = 0.0f;            // the combination's measure
	std::vector<int32_t> Na_codes;   // per position: cell, -1 when not counted; empty until known
};
// Highest score first; NaN behind every number.
bool sort_xHmdrEntry(const _xHmdrEntry& a, const _xHmdrEntry& b);

// What the growth steps read besides the entries.
struct xHmdrContext {
	_xMdr* Xp_rec = nullptr;                  // record: type, samples, phenotype, genotypes
	unsigned N_vrt = 0;                       // variants of the dataset
	const std::vector<xVariant>* Xp_vrt = nullptr;  // names for the table
	cExporter* Cp_out = nullptr;              // "hmdr.res"
	bool B_all = false;                       // --hmdrall given
	int Na_count[3] = { 1, 1, 1 };            // pair stage, single-variant stage, unused
};

// Reads the --hmdrall counts into X (at most three; more, or a text that is
// not a list of integers, stops the run).
void hmdrCounts(const char* S_text, xHmdrContext& X);

// One growth step: replaces the entries by the new generation and updates
// the thresholds (N_HMDR_MAXSIZE + 1 doubles).
void _hmdr2(xHmdrContext& X, std::vector<_xHmdrEntry>& Xa_entries, double* Ra_thr);

// The measure of a combination on all positions (training rows), with the
// cell codes of the positions when Np_codes is given.
float hmdrMeasure(_xMdr& X, const std::vector<int>& Na_comb, std::vector<int32_t>* Np_codes);

// Reads the prior file into rows of N_order + 1 cells (variant indices, then
// the value as a float); returns the number of rows.
uint64_t loadHmdrPrior(const char* S_path, unsigned N_order, const std::vector<xVariant>& Xa_vrt,
	std::vector<uint32_t>& Na_rows);

class cMdrAnalysis : public cAnalysis {
public:
	// The distribution record of one fold's pool run.
	struct xDist {
		unsigned N_fold = 0;
		const std::vector<int>* Nv_test1 = nullptr;
		const std::vector<int>* Nv_test2 = nullptr;
		cMdrAnalysis* Cp_ana = nullptr;
		cComb C_comb;                 // combinations still to hand out
		cResult* Cp_res = nullptr;    // the fold's buffer
		cAllResult* Cp_all = nullptr; // the same when it keeps every row: the
		                              // threads copy their rows into it
		xMdrMasks X_masks;            // phenotype masks for the bit sets
		bool B_masks = false;         // X_masks usable
		// The search in one pool run (thr_mdrLoop): the threads take the
		// units themselves, a range of combination ranks each under H_lock,
		// and make the unit's combinations outside it; keeping every row,
		// each unit is evaluated in its place in Cp_all (from Np_allRows, in
		// rank order); with a best-rows buffer each thread keeps its own
		// best rows in Cp_thrTop, merged after the run.
		std::mutex H_lock;
		uint64_t N_total = 0;         // combinations of the search
		uint64_t N_left = 0;          // combinations not handed out yet
		unsigned N_thrRun = 1;        // threads of the run
		uint32_t* Np_allRows = nullptr;
		std::vector<std::unique_ptr<cTopResult> > Cp_thrTop;
		// Per thread: room for one unit, not cleared (each thread writes its
		// part before reading it, so the pages are first touched by it)
		std::unique_ptr<uint32_t[]> Na_thrRows;
		// The genotype bit sets built in the same run, before the search
		// (null: built before the run, or not used), and with them, when
		// B_vecNew, the permuted phenotypes and the masks of every vector:
		// every thread takes items (a vector, then the tiles) until none
		// is left, then waits under H_lock until the build has ended; the
		// thread that ends the last item ends it (and sets B_masks) and
		// wakes the others.
		cMdrBits* Cp_bitsNew = nullptr;
		bool B_vecNew = false;
		bool B_maskFill = false;      // the masks begun: each vector fills its own
		_xMdr X_vecRec;               // what the vectors' masks read
		std::atomic<uint64_t> N_tileNext{0};
		std::atomic<uint64_t> N_tileDone{0};
		std::atomic<bool> B_tileBad{false};
		std::atomic<bool> B_maskBad{false};
		bool B_bitsUp = false;        // the build ended (H_lock)
		std::condition_variable H_bitsUp;
		bool B_given = false;
		cProgress* Cp_progress = nullptr; // counts the combinations searched
	};
private:
	int N_type = MDR_TYPE_MDR;            // 1 MDR, 2 GMDR, 4 hierarchical, 8 fuzzy
	char B_geneLevel = 0;                 // search gene by gene (no option sets it)
	char B_cv = 0;                        // --cv given
	cSetManagerAnalysis* Cp_anaSM;        // borrowed, gene-level search only
	unsigned N_order = 1;
	uint32_t N_anaSamp = 0;               // complete samples
	std::vector<unsigned> Na_sampMap;     // position -> dataset row
	std::vector<double> Ra_pheno;         // 1 case, 0 control, per position
	uint32_t N_case = 0, N_ctrl = 0;
	std::vector<uint32_t> Na_casePos;     // ascending case positions (--cv)
	std::vector<uint32_t> Na_ctrlPos;     // ascending control positions (--cv)
	std::unique_ptr<double[]> Ra_permBlock;      // --nperm permuted phenotypes, one
	                                             // after another
	std::vector<const double*> Rp_perm;          // each of them
	uint32_t N_permBase = 0;                     // their streams' base
	bool B_permDue = false;                      // still to make (_makePerms)
	unsigned N_fold = 1;
	std::vector<std::unique_ptr<cResult> > Cp_results;  // one per fold
	cProgress* Cp_progress = nullptr;    // the search's progress, while it runs
	cMdrBits C_bits;                      // genotype bit sets (empty: count from bytes)
	bool B_bitsDue = false;               // C_bits still to build, with the first search

	void _fillRecord(_xMdr& X, const xDist* Xp) const;
	void _searchFold(unsigned f, const std::vector<int>& Na_t1, const std::vector<int>& Na_t2);
	// Builds C_bits now (B_bitsDue), on the pool when it is worth a wake.
	void _buildBits();
	// Makes the permuted phenotypes now (B_permDue), on the pool with
	// --thread 2 or more.
	void _makePerms();
	void _searchGenes(unsigned f, const std::vector<int>& Na_t1, const std::vector<int>& Na_t2);
	void _writeFold(unsigned f, bool B_rangeOnly);
	void _writeConsistency();
	// False when the hierarchical search found nothing (run() ends).
	bool _hierarchical();
public:
	cMdrAnalysis(cIO* Cp_inpIO, cSetManagerAnalysis* Cp_inpAnaSM, char B_inpGeneLevel = 0);
	~cMdrAnalysis() override;
	void run() override;

	// The fold's buffer (not range-checked).
	cResult* getResult(unsigned f);
	unsigned getFoldCount() const { return N_fold; }
	int getType() const { return N_type; }
	const std::vector<unsigned>& getSampleMap() const { return Na_sampMap; }
	const std::vector<double>& getPhenotype() const { return Ra_pheno; }
	const std::vector<uint32_t>& getCasePositions() const { return Na_casePos; }
	const std::vector<uint32_t>& getControlPositions() const { return Na_ctrlPos; }
	// The permuted phenotypes (getPhenotype().size() values each).
	const std::vector<const double*>& getPermuted() const { return Rp_perm; }

	static int thr_mdr(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
	static int thr_mdrLoop(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
	static int dist_mdr(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
		void* Vp_shared, unsigned* Na_waitFlags);
};

} // namespace TORVEL

#endif
