// Ready-made distribution callbacks for the thread pool, in three styles:
//  - equal ranges handed out in one batch (slot: xRangeSlot, 12 bytes);
//  - single indices streamed batch after batch (slot: one unsigned, 4 bytes);
//  - strided ranges in one batch (slot: xStrideSlot, 8 bytes).
// Each callback keeps its position in a static of its own that command 0
// resets, so it serves one run at a time.
#ifndef __KALDEN_CORE_DIST_H__
#define __KALDEN_CORE_DIST_H__

#include <atomic>
#include <functional>
#include <vector>

namespace TORVEL {

// Share of a thread in the equal style: items N_start..N_end-1 (empty when
// N_start equals N_end). N_spare is written 0; row-product bodies count their
// finished rows in it.
struct xRangeSlot {
	unsigned N_start;
	unsigned N_end;
	unsigned N_spare;
};

// Share of a thread in the strided style: N_start, N_start+T, ... up to and
// including N_last.
struct xStrideSlot {
	unsigned N_start;
	unsigned N_last;
};

// Argument record of the threaded row products: the result rows, the operand
// row arrays with their dimensions, and the row count of the result, which
// the row callbacks read through Np_row.
struct xThrMatrixArg {
	double** Ra_ret = nullptr;
	double** Ra_m1 = nullptr;
	unsigned N_r1 = 0, N_c1 = 0;
	double** Ra_m2 = nullptr;
	unsigned N_r2 = 0, N_c2 = 0;
	double** Ra_m3 = nullptr;
	unsigned N_r3 = 0, N_c3 = 0;
	unsigned* Np_row = nullptr;
};

// Equal style, one batch.
//  shared: xThrMatrixArg*; uses at most as many threads as rows
int forAllRow_array_equal(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);

// Streaming style.
//  shared: xThrMatrixArg*
int forAllRow_array(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);

// Older streaming callback without the slot-size argument (it cannot be
// given to cWorker::run).
//  shared: std::vector<char*>* (one entry per input)
int forAllinput(int N_cmd, int N_thread, void* Vp_slots, void* Vp_shared, unsigned* Na_unused);
// Companion body of forAllinput; does nothing.
int thr_loadFile(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);

// Equal style, one batch: contiguous runs of (nearly) equal length, one per
// thread; a thread may get an empty run.
//  shared: a record whose first member is an unsigned item count
int distContiguous(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);

// Strided style, one batch.
//  shared: a record whose first member is an unsigned item count
int distEqual(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);

// The two kinds of dispatcher above, for the dispatchers of higher layers
// whose item count is read from their own records (the dataset's variant
// and sample counts, dataset/io_dist.h). countOf is called only by the
// commands that need the count.
//
// Equal style, one batch: command 1 splits the items into contiguous runs of
// (nearly) equal length, one per thread; 0 starts over; 5 answers whether the
// batch is fresh; 2 ends (DIST_EQUAL_ROW starts over, DIST_EQUAL_VARIANT logs
// the final variant count).
enum xDistEqualKind {
	DIST_EQUAL_VARIANT,  // final report of the variant count
	DIST_EQUAL_ROW,      // at most one thread per row, command 2 resets
};
int distEqualRange(const char* S_func, std::atomic<int>& N_proc, xDistEqualKind X_kind,
	int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	const std::function<unsigned()>& countOf);

// Streaming style: each batch gives thread t the single item next+t, and next
// advances by the thread count. A progress line (terminal only) is printed
// for every handed-out index that is a multiple of the period.
enum xStreamEnd {
	STREAM_END_NONE,     // command 2 does nothing
	STREAM_END_RESET,    // command 2 starts over
	STREAM_END_REPORT,   // command 2 logs the final count
};
enum xStreamOther {
	STREAM_OTHER_HALT,         // an unknown command stops the run
	STREAM_OTHER_HALT_TABLE,   // the same through the error table
	STREAM_OTHER_IGNORED,      // every other command answers 0
};
struct xStreamDef {
	const char* S_func;
	const char* S_unit;      // "variants", "samples", ...
	int N_period;            // 0: no progress line
	bool B_skipFirstBatch;   // no progress line in the batch starting at 0
	xStreamEnd X_end;
	xStreamOther X_other;
};
// The commands of a streaming callback: 0 starts over, 1 hands out a batch,
// 2 ends as the definition says, 5 answers 0. Slots of *Np_szSlot bytes are
// checked to hold an index; without a size (null) they are bare indices.
int distStreamCommand(const xStreamDef& X_def, std::atomic<int>& N_next, int N_cmd,
	int N_thread, void* Vp_slots, const unsigned* Np_szSlot,
	const std::function<unsigned()>& countOf);

} // namespace TORVEL

#endif
