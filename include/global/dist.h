// Ready-made distribution callbacks for the thread pool, in three styles:
//  - equal ranges handed out in one batch (slot: xRangeSlot, 12 bytes);
//  - single indices streamed batch after batch (slot: one unsigned, 4 bytes);
//  - strided ranges in one batch (slot: xStrideSlot, 8 bytes).
// Each callback keeps its position in a static of its own that command 0
// resets, so it serves one run at a time.
#ifndef __KALDEN_GLOBAL_DIST_H__
#define __KALDEN_GLOBAL_DIST_H__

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
//  shared: cIO*
int forAllVariant_equal(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);
//  shared: a record whose first member is the cIO*
int forVariant_equal(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);
//  shared: xThrMatrixArg*; uses at most as many threads as rows
int forAllRow_array_equal(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);

// Streaming style.
//  shared: cIO*
int forAllVariant(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);
//  shared: a record whose first member is the cIO*
int forAllSample_anaXthr(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);
//  shared: xThrMatrixArg*
int forAllRow_array(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);

// Older streaming callbacks without the slot-size argument (they cannot be
// given to cWorker::run).
//  shared: a record whose second member is the cIO*
int forAllSNP_ana(int N_cmd, int N_thread, void* Vp_slots, void* Vp_shared, unsigned* Na_unused);
int forAllSample_ana(int N_cmd, int N_thread, void* Vp_slots, void* Vp_shared, unsigned* Na_unused);
//  shared: cIO*
int forAllSample(int N_cmd, int N_thread, void* Vp_slots, void* Vp_shared);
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

} // namespace TORVEL

#endif
