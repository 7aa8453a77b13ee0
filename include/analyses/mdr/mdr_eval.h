// Evaluation of one MDR combination: the working record _xMdr, the filling of
// the multi-locus cell tables (_mdrY), the score (_measure) and the
// evaluation of a work unit of combinations with optional permutation
// p-values (_mdr).
//
// Samples. The record walks phenotype positions s = 0 .. N_sample-1. The
// phenotype vectors, the test lists and the cell codes are indexed by s; the
// genotypes of s are in dataset row Na_sampMap[s] (row s when the map is
// null). Positions whose phenotype is -9 are skipped.
//
// Cells. The cell of a sample for variants V1..Vk with genotypes G1..Gk is
// G1*3^(k-1) + ... + Gk (first variant most significant); k = 0 puts every
// sample in cell 0. A combination entry is a genotype column, or a position
// in Na_varMap when the map is set. A -9 genotype keeps the sample out of
// every count (cell code -1). A code at or beyond 3^k (a genotype byte
// outside 0..2) halts with SYST_INVL_MDR_CELLRANGE (120). Cell numbers and
// codes are 64-bit.
//
// Tables. Counters per cell: row 0 training, row 1 testing, for cases
// (phenotype 1) and controls (any other value); GMDR (type bit 2) also sums
// the scores of each cell's cases and controls. A sample is a testing sample
// when it is the current element of either test list (each list ascending,
// each position advancing only on a match), otherwise a training sample.
//
// Score (types 1, 2 and 4). A cell is high-risk when its training case count
// is strictly greater than its training control count (GMDR: when its case
// plus control score sums are > 0); ties and empty cells are low-risk. The
// score is (TP + TN) / (TP + TN + FP + FN) in single precision from the
// testing or the training counts: plain accuracy with a 1:1 threshold, which
// the result tables head "BAL_ACC". No counted sample gives NaN. Type 8
// (fuzzy MDR) scores fuzzy memberships from the training counts.
//
// Permutations. With N_perm permuted vectors, a row's value is
// (1 + #{permuted score >= observed score}) / (N_perm + 1) in single
// precision; a NaN on either side never counts.
//
// Bit sets. When the record also points at the genotype bit sets and the
// phenotype masks below (and has no variant map and no GMDR sums), the
// counts come from population counts of intersections instead: a cell's
// samples are the intersection of one genotype-class set per variant, its
// cases that set met with the vector's case set, its controls the rest of
// it (so the masks are only made when no vector holds -9). The integer
// counts, and with them every score, are those of the byte walk.
//
// Ownership and threads. The record borrows everything it points to, except
// that cMdrTables owns the tables it attaches. Each thread uses its own
// record and tables; the genotypes, phenotypes, test lists and permuted
// phenotypes are only read, so any number of threads may share them.
#ifndef __KALDEN_ANALYSES_MDR_EVAL_H__
#define __KALDEN_ANALYSES_MDR_EVAL_H__

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace TORVEL {

// Analysis types; bit value 2 selects the GMDR rules.
enum {
	MDR_TYPE_MDR = 1,
	MDR_TYPE_GMDR = 2,
	MDR_TYPE_HMDR = 4,
	MDR_TYPE_FUZZY = 8,
};

class cMdrBits;
struct xMdrMasks;

struct _xMdr {
	int N_type = MDR_TYPE_MDR;               // 1 MDR, 2 GMDR, 4 hierarchical, 8 fuzzy
	char B_cv = 0;                            // set: testing rows are cleared too
	unsigned N_order = 0;                     // variants per combination
	unsigned N_sample = 0;                    // phenotype positions walked
	const unsigned* Na_sampMap = nullptr;     // position -> genotype row; null: identity
	signed char* const* Na_data = nullptr;    // genotype rows (row, then column)
	const double* Ra_pheno = nullptr;         // observed phenotype: 1 case, 0 control, -9 out
	uint32_t* Na_case[2] = {nullptr, nullptr};  // case counters: training, testing
	uint32_t* Na_ctrl[2] = {nullptr, nullptr};  // control counters: training, testing
	const unsigned* Na_varMap = nullptr;      // combination entry -> column; null: identity
	const double* Ra_gmdr = nullptr;          // GMDR score per position (type 2)
	double* Ra_gmdrCase = nullptr;            // per cell score sums of cases (type 2)
	double* Ra_gmdrCtrl = nullptr;            // per cell score sums of controls (type 2)
	const std::vector<int>* Nv_test1 = nullptr;  // ascending test positions (cases), or null
	const std::vector<int>* Nv_test2 = nullptr;  // ascending test positions (controls), or null
	const double* const* Ra_perm = nullptr;   // N_perm permuted phenotype vectors, or null
	unsigned N_perm = 0;                      // permuted vectors (the --nperm value)
	const cMdrBits* Cp_bits = nullptr;  // genotype bit sets, or null
	const xMdrMasks* Xp_masks = nullptr;  // phenotype masks for Cp_bits, or null
};

// Genotype bit sets of the MDR search: per variant three sets (genotype 0,
// 1 and 2) over the phenotype positions 0 .. N_sample-1, bit s of word s/64
// standing for position s; a missing genotype is in none of them. Built once
// (on the calling thread or the pool), then only read. Owns its words.
class cMdrBits {
	uint32_t N_words = 0;
	// (variant * 3 + class) * N_words; every word is written by build, so
	// the words are not cleared first
	std::unique_ptr<uint64_t[]> Na_sets;
	// The build under way (begin .. finish): its words and its source
	std::unique_ptr<uint64_t[]> Na_new;
	signed char* const* Na_data = nullptr;
	const unsigned* Na_sampMap = nullptr;
	unsigned N_sample = 0, N_vrt = 0;
public:
	// Builds the sets of N_vrt variants; false (and nothing kept) when a
	// genotype byte of those positions is none of 0, 1, 2 and -9, which the
	// byte walk reports as a cell out of range. B_pool: in tiles on the pool
	// threads (a pool run of its own; the same words).
	bool build(signed char* const* Na_data, const unsigned* Na_sampMap, unsigned N_sample,
		unsigned N_vrt, bool B_pool = false);
	// The same build in steps, for a pool run that builds the sets before
	// it uses them: begin() drops the sets and makes room for the new ones
	// (the genotypes and the map are borrowed until finish), buildTile(k)
	// for every k below tileCount() builds the words of tile k (false on a
	// byte build() refuses; distinct tiles on any threads at once, nothing
	// else meanwhile), and finish keeps the new sets when every tile was
	// built (B_ok), else none. build() is begin, the tiles, finish.
	void begin(signed char* const* Na_data, const unsigned* Na_sampMap, unsigned N_sample,
		unsigned N_vrt);
	uint64_t tileCount() const;
	bool buildTile(uint64_t k);
	bool finish(bool B_ok);
	// Bytes that build() would keep.
	static uint64_t bytesFor(unsigned N_sample, unsigned N_vrt);
	bool empty() const { return !Na_sets; }
	uint32_t getWords() const { return N_words; }
	unsigned getVariants() const { return N_vrt; }
	const uint64_t* get(unsigned N_vrt, unsigned N_class) const
	{
		return Na_sets.get() + ((size_t)N_vrt * 3 + N_class) * N_words;
	}
};

// The bit sets once more for the order-2 counts of the observed vector
// without test lists: the positions sorted, the cases first (N_caseWords
// words), then the controls (the rest of N_words), each group from a word
// boundary, so that a cell's case and control counts are each one count of
// its words; and the variants in blocks of eight, side by side: word w of
// class g of variant 8b + l is Na_sets[((b * N_words + w) * 3 + g) * 8 + l]
// (zero past the last variant), from the first 64-byte boundary. Made on
// first use by the search's threads (the others wait), then only read.
struct xMdrSorted {
	std::once_flag X_once;
	uint32_t N_caseWords = 0, N_words = 0;  // set by xMdrMasks::finish
	std::vector<uint64_t> Na_store;
	// The same words split in nibbles for the 256-bit counts, made on
	// their first use: word w of class g of variant 8b + l, its low
	// nibbles at [((b * N_words + w) * 3 + g) * 16 + l], its high ones
	// (shifted down) 8 words further
	std::once_flag X_nibOnce;
	std::vector<uint64_t> Na_nibStore;
	const uint64_t* sets() const
	{
		return (const uint64_t*)(((uintptr_t)Na_store.data() + 63) & ~(uintptr_t)63);
	}
	const uint64_t* nibbles() const
	{
		return (const uint64_t*)(((uintptr_t)Na_nibStore.data() + 63) & ~(uintptr_t)63);
	}
};

// Phenotype masks of one search (one fold): the testing positions (the
// union of the test lists; none without them) and, per phenotype vector
// (the observed one, then the permuted ones), its cases among the training
// and among the testing positions.
struct xMdrMasks {
	uint32_t N_words = 0;
	unsigned N_pos = 0;                  // positions (the record's N_sample)
	bool B_test = false;
	std::vector<uint64_t> Na_test;       // N_words
	std::vector<uint64_t> Na_caseTrain;  // (1 + N_perm) x N_words
	std::vector<uint64_t> Na_caseTest;   // (1 + N_perm) x N_words, with B_test
	// Without test lists, with permutations and at most N_MDR_BLOCKWORDS
	// words: the training case sets in blocks of eight vectors, from the first 64-byte boundary of the
	// storage (getCaseBlocks): block b, word w holds word w of vectors
	// 8b .. 8b+7 side by side (zero past the last vector)
	std::vector<uint64_t> Na_caseBlk;
	// The sorted sets of the observed vector (made anew by begin(), sized
	// by finish(), filled on first use; none when dropped for want of
	// memory)
	std::unique_ptr<xMdrSorted> Xp_sorted;
	const uint64_t* getCaseBlocks() const
	{
		return Na_caseBlk.empty() ? nullptr : _lineStart(Na_caseBlk.data());
	}
	template <class T> static T* _lineStart(T* Np)
	{
		return (T*)(((uintptr_t)Np + 63) & ~(uintptr_t)63);
	}
	// False (masks left empty) when a vector holds -9 or a test position
	// lies outside 0 .. N_sample-1; the byte walk then counts.
	bool build(const _xMdr& X);
	// The same build in steps, for a pool run that makes the vectors
	// too: begin() the testing positions and room for every vector (false,
	// masks empty, on a bad test list), fillVector(X, p) the sets of
	// vector p (0 the observed one, p the permuted one p - 1; false when
	// it holds -9; distinct vectors on any threads at once, nothing else
	// meanwhile), finish(B_ok) keeps them when every vector was filled
	// (B_ok), else empties the masks. build() is begin, every vector,
	// finish. The record must not change between the steps.
	bool begin(const _xMdr& X);
	unsigned vectorCount(const _xMdr& X) const;
	bool fillVector(const _xMdr& X, unsigned p);
	bool finish(bool B_ok);
};

// Largest order counted from bit sets (3^6 cells); higher orders walk the
// bytes, which is then the faster way.
const unsigned N_MDR_BITORDER = 6;

// Most words (64 positions each) for which the masks keep the case sets in
// blocks of eight vectors: with the wide counts, the vectors of a search
// with permutations are then scored eight at a time, one lane a vector,
// which saves summing lanes per cell and vector. With more words the sums
// are a small part of each count and the blocks would be read from the
// second-level cache once per cell: the vectors are then counted one by
// one.
const uint32_t N_MDR_BLOCKWORDS = 32;

// 3^N_order, the number of cells of a combination; halts with FAIL_MEMALLOC
// (41) when the number does not fit in 64 bits.
uint64_t _mdrCellCount(unsigned N_order);

// Owned cell tables for one evaluation context: case and control counters
// (training and testing rows) and, when asked, the GMDR score sums, each of
// N_cells entries. attach() points a record's table fields at them. Not
// copyable; one per thread.
class cMdrTables {
	uint64_t N_cells = 0;
	uint32_t* Na_block = nullptr;  // 4 counter rows
	double* Ra_sums = nullptr;     // 2 score-sum rows, or null
public:
	cMdrTables(uint64_t N_cells, bool B_gmdr);
	~cMdrTables();
	cMdrTables(const cMdrTables&) = delete;
	cMdrTables& operator=(const cMdrTables&) = delete;
	uint64_t getCells() const { return N_cells; }
	void attach(_xMdr& X) const;
};

// Clears the training rows of both tables, the testing rows too with B_cv,
// and for type 2 both score-sum arrays.
void _mdrClear(_xMdr& X, uint64_t N_cells);

// Fills the tables of one combination (N_order entries at Na_comb) from the
// phenotype Ra_phe (observed or permuted) and the genotype rows Na_data,
// starting the test lists at positions N_pos1 and N_pos2. Positions whose
// code in Nv_excl is -1 are skipped (an empty Nv_excl skips none); a
// non-empty Nv_excl must hold N_sample codes. A non-null Nvp_codes receives
// N_sample codes: the cell, or -1 for a position skipped or missing a
// genotype (positions with phenotype -9 or excluded get -1 too).
void _mdrY(_xMdr& X, uint64_t N_cells, const double* Ra_phe, signed char* const* Na_data,
	const unsigned* Na_comb, size_t N_pos1, size_t N_pos2,
	const std::vector<int64_t>& Nv_excl, std::vector<int64_t>* Nvp_codes);

// The score of the filled tables, from the testing rows with B_test (types
// 1, 2, 4), else from the training rows.
float _measure(const _xMdr& X, uint64_t N_cells, bool B_test);

// Whether the wide counts score the vectors of a search with permutations
// eight at a time where the masks have the case blocks (the default);
// false counts them one by one. The scores are the same either way; tests
// switch it to reach both ways. Not to be switched while a search runs.
void _mdrBlockScores(bool B_use);

// Whether the bit-set counts use the processor's 512-bit population count
// when it has one (the default); false counts as the avx2 level does (the
// order-2 pairs of one vector 256 bits at a time, else a word at a time). The counts
// are the same either way; tests switch it to reach both ways. Not to be
// switched while a search runs.
void _mdrWideCounts(bool B_use);

// Evaluates N_count combinations laid out as rows of N_order + 1 cells
// (N_order unsigned entries, then one cell that receives the float value).
// The testing switch is on when either test list is non-empty.
void _mdr(_xMdr& X, uint64_t N_cells, uint64_t N_count, uint32_t* Na_rows);

} // namespace TORVEL

#endif
