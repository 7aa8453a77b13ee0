// Sample-pair work for the relationship matrix: the distribution callbacks
// that hand matrix rows to the thread pool, the symmetric product of the
// standardised genotype rows (on the pool and on the calling thread), the
// division of those products by the per-pair variant counts, and the
// selection routines used for medians.
//
// Every callback and thread body takes the job record xCorrJob
// (analyses/relatedness/corr_job.h) as its shared data and reads the row count n from
// it. Slots:
//  - streaming (forAllSample_corr): one unsigned row index, 4 bytes;
//  - strided (forAllSample_corrsym_equal): xCorrRange, thread i gets the rows
//    i, i + T, ... up to and including N_last. A thread without a row (its
//    index is n or more) gets an empty range, N_first above N_last;
//  - contiguous (forAllSample_corr_equal): xCorrRange holding the rows
//    N_first up to N_last, N_last excluded (an end, not a last row).
//
// State: each callback keeps its position in a process-wide variable of its
// own that command 0 resets, so one job runs at a time (the pool allows no
// more). The strided bodies read the thread count of the strided batch from
// the callback's state, so they step through their rows with the same
// stride that the callback used to fill the slots.
//
// Threads: the callbacks run on the thread that called cWorker::run. A body
// writes only the cells of the rows in its slot: row r's cells (r, c) for
// c <= r and, in thr_count, the mirrored cells (c, r); no other row writes
// them. Everything else in the record (standardised rows, missing masks and
// their counts) is read-only during a job. Each cell is computed in a fixed
// order whatever thread computes it, so the result does not depend on the
// thread count, and thr_sym_sseMpMt gives the same bits as sym_sseMpMt.
#ifndef __KALDEN_ANALYSES_CORR_DIST_H__
#define __KALDEN_ANALYSES_CORR_DIST_H__

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analyses/relatedness/corr_job.h"
#include "analyses/relatedness/zero_block.h"

namespace TORVEL {

// Strided and range slot (12 bytes).
struct xCorrRange {
	uint32_t N_first;
	uint32_t N_last;
	uint32_t N_zero;   // written 0
};

// Streaming: each batch gives thread k the row cursor + k (fewer at the end);
// a progress line for every row that is a multiple of 10, "n/n samples
// processed" at the end. Commands other than 0, 1, 2 and 5 stop the run
// (code 135).
int forAllSample_corr(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);
// Strided, a single batch: thread i gets the rows i, i + T, ... below n.
// Every command answers T when it finds the callback reset, else 0: the
// first command 1 gives work to all T threads, the next ends the job.
int forAllSample_corrsym_equal(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);
// Contiguous ranges, a single batch: thread k gets the rows from
// round(k n / T) to min(n, round((k + 1) n / T)), the end excluded. Slots are
// sizeof(xCorrRange) apart. Without a slot-size argument it cannot be given
// to cWorker::run.
int forAllSample_corr_equal(int N_cmd, int N_thread, void* Vp_slots, void* Vp_shared,
	unsigned* Na_waitFlags);

// Body of the symmetric product on the strided slots: for each row r of the
// slot and every c <= r, R[r][c] = the dot product of the standardised rows
// r and c over all M values, accumulated in four single-precision lanes
// (value v in lane v mod 4 for the whole blocks of four), the lanes added in
// double in lane order, then each remaining product added in double. An index
// outside the batch's thread count stops the run ("Error index [%d]").
// The rows of a slot are computed together in cache blocks (rows, columns
// and variants) and register tiles; the lane accumulators carry over from
// one variant block to the next, so every cell keeps the order above. Each
// body allocates a scratch of about 1 MB (code 41 on failure).
int thr_sym_sseMpMt(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
// The same product for all n rows on the calling thread.
// Cp_progress (when given) counts the rows as they are done.
void sym_sseMpMt(float** Ra_rows, uint32_t N_row, uint32_t N_col, double** Ra_res,
	cProgress* Cp_progress = nullptr);

// The same product over the values in blocks: Ra_std holds one block of
// N_vrt values of every row (a multiple of four but for the last block),
// the blocks given in order, the first with B_first and the last with
// B_last. The work is cut into pairs of a block of consecutive rows and a
// block of consecutive columns, handed out one at a time to whichever
// thread asks; each pair's lane sums carry over between the blocks of
// values in the store (made on the first block, freed with the job). The
// last block sets the cells: the same bits as the product over the whole
// rows, whatever thread took a pair.
struct xSymUnit {
	uint32_t N_row0;   // first row
	uint32_t N_rb;     // rows
	uint32_t c0;       // first column
	size_t N_off;      // scratch of the pair in the store, in 16-byte cells
	uint32_t N_cols = 0;  // the product from the genotype bytes: columns of
	                      // the unit's span, 0 for the whole span
};
struct xSymBlockJob : xCorrJob {
	bool B_first = true;
	bool B_last = true;
	std::vector<xSymUnit> Xa_unit;
	cZeroBlock X_store;
	void* Vp_store = nullptr;   // X_store's memory
	std::atomic<size_t> N_next{0};
	xSymBlockJob() = default;
	xSymBlockJob(const xSymBlockJob&) = delete;
	xSymBlockJob& operator=(const xSymBlockJob&) = delete;
	~xSymBlockJob();
};
// Before each block given to the pool: makes the pairs and the store the
// first time, and hands the pairs out again from the first.
void symBlockStart(xSymBlockJob& X_job);
// Pool body (any slots, e.g. forAllSample_corrsym_equal's); the shared data
// is the job as an xCorrJob*.
int thr_symBlock(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
// One block, every pair on the calling thread.
void symBlock(xSymBlockJob& X_job);
// The same product with the values standardised from the genotype bytes
// as it goes, without a standardised copy: Na_geno holds the N_row genotype
// rows (0, 1, 2, missing -9) of N_vrt variants; the value of a genotype is
// 0 for a variant with Ba_use[v] == 0, else Ra_tab[g * N_vrt + v] for g in
// 0..2, 0 for a missing genotype unless B_full, else
// (float)((g - 2 Ra_ppp[v]) / Ra_scale[v]). The cells are the same bits as
// symBlock's over the standardised rows. The work is cut into units of a
// block of consecutive rows and a span of consecutive columns (a few column
// blocks), each taken whole (over all the variants) by one thread, which
// standardises each chunk of variants of the unit's rows and columns once
// for all its column blocks; each thread holds a scratch of about 2 MB
// (code 41 on failure). With Na_count null the pair counts are not written.
struct xSymGenoJob : xCorrJob {
	const float* Ra_tab = nullptr;     // 3 x N_vrt: values of the genotypes 0, 1, 2
	const double* Ra_ppp = nullptr;
	const double* Ra_scale = nullptr;
	const char* Ba_use = nullptr;
	bool B_full = false;               // no genotype is missing
	// The diagonal: where Ba_diag[r] is set, cell (r, r) becomes Ra_diag[r]
	// once divided; then with B_diagOne a diagonal value below 1 becomes 1.
	// Ba_diag null leaves the diagonal as divided.
	const double* Ra_diag = nullptr;
	const char* Ba_diag = nullptr;
	bool B_diagOne = false;
	// Set: the units leave their diagonal cells as divided, for
	// symGenoDiagonal to set later (when the diagonal values are made beside
	// the products)
	bool B_diagLater = false;
	std::vector<xSymUnit> Xa_unit;
	std::atomic<size_t> N_next{0};
};
// Before the job is given to the pool: makes the units (blocks of
// N_genoRows rows against spans of N_genoSpan columns; xSymUnit::c0 is the
// span's first column). B_byColumn orders them by span, then row block: once
// every unit of the spans up to the one holding row r is done, the rows up
// to r are final (their cells below the diagonal, the mirrored cells above
// it and the diagonal). In that order the last spans of the work are cut
// finer (one column block by half a row block), so that the threads end
// together and few rows are left to write after the last unit.
void symGenoStart(xSymGenoJob& X_job, bool B_byColumn = false);
// The chunks of variants the units of the job walk in all (a unit walks
// them all, at least one): what the job's Cp_progress counts.
uint64_t symGenoChunks(const xSymGenoJob& X_job);
// A thread's scratch for symGenoPair (about 2 MB; code 41 on failure).
struct xSymGenoScratch;
xSymGenoScratch* symGenoScratch(uint32_t N_row);
void symGenoScratchFree(xSymGenoScratch* Xp_scratch);
// Unit N_unit of Xa_unit over all the variants on the calling thread: its
// cells set, divided, mirrored and counted, its diagonal cells as above.
void symGenoPair(const xSymGenoJob& X_job, size_t N_unit, xSymGenoScratch* Xp_scratch);
// The diagonal cells of unit N_unit as above, for a job with B_diagLater:
// after the unit, once Ra_diag and Ba_diag of its rows are made.
void symGenoDiagonal(const xSymGenoJob& X_job, size_t N_unit);
// Pool body (any slots); the shared data is the job as an xCorrJob*.
int thr_symGeno(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
// Every pair on the calling thread.
void symGeno(xSymGenoJob& X_job);
// Body of the division on the strided slots: for each row r of the slot and
// every c <= r, the pair count is the number of bits set in both missing
// masks (both rows have one), the mask count of the row that has one, or the
// usable-variant count M - E (neither has one); R[r][c] and R[c][r] become
// R[r][c] / count (0 / 0 is NaN), and the count is stored in the pair-count
// cell [r][c].
int thr_count(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
// The same division by groups of N_countGroup consecutive rows, taken one
// group at a time by whichever thread asks (any slots): a group's mirrored
// cells (c, r) of one column are adjacent, so no two threads write the same
// cache line of the upper triangle where the rows start on 64-byte
// boundaries. The same cells and counts as thr_count.
const uint32_t N_countGroup = 8;
struct xCountBlockJob : xCorrJob {
	std::atomic<uint32_t> N_next{0};
	// The rows [r0, r1) on the calling thread.
	void _rows(uint32_t r0, uint32_t r1);
};
int thr_countBlocks(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);

// The k-th smallest of the n values (k from 0), found by partitioning the
// array in place (it is reordered). Needs n >= 1 and k < n. NaN compares
// neither below nor above anything: with a NaN among the values the answer is
// one of the values, but not necessarily the one sorting would give.
float quickselect(float* Ra_val, size_t N_val, size_t N_rank);
double quickselect(double* Ra_val, size_t N_val, size_t N_rank);
// quickselect at rank (n - 1) / 2: the lower median.
float quickmedian(float* Ra_val, size_t N_val);
double quickmedian(double* Ra_val, size_t N_val);

} // namespace TORVEL

#endif
