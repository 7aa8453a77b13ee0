/*
 * Hands out loop work to threads through numbered commands: 0 resets a split, 1 fills the caller's
 * slots (one every N_szSlot bytes) and returns how many threads got work, 2 ends a pass, and 5
 * only asks. distEqualRange and distContiguous give each thread one range. distEqual gives each
 * thread a stride of items. distStreamCommand hands out one index per thread on every call. Each
 * public entry keeps its progress in its own function-level static atomic. That counter decides
 * whether a command 1 starts a new round or returns 0, so a caller resets it with command 0 before
 * reusing a split.
 */
#include "core/dist.h"

#include <atomic>
#include <cstring>

#include "core/common.h"

namespace TORVEL {

// Stops the run when the caller's slots cannot hold what the style writes.
static void _checkSlot(const char* S_func, unsigned N_szSlot, size_t N_need)
{
	// The check is against the struct the split writes, so a slot stride smaller than that struct
	// stops the run before any slot is overwritten.
	if (N_szSlot < N_need)
		__halt(S_func, "SYSERR: Slot size [%u] is smaller than [%u] bytes", N_szSlot,
			(unsigned)N_need);
}

// B_useTable selects the formatted message from the error table; otherwise the plain text message
// is used.
[[noreturn]] static void _unsupported(const char* S_func, int N_cmd, bool B_useTable)
{
	if (B_useTable)
		__halt_format(S_func, SYST_INVL_DISTFUNC_CMD, N_cmd);
	__halt(S_func, "Unsupported distFunc command [%d]", N_cmd);
}

// N items over N_use threads: share s = N/N_use, boundaries rounded from the
// running sum of the shares.
static void _fillEqual(void* Vp_slots, unsigned N_szSlot, int N_use, unsigned N_item)
{
	// Example: 10 items over 4 threads gives a share of 2.5. Starts round to 0, 3, 5, 8 and ends
	// to 3, 5, 8, 10, so the ranges hold 3, 2, 3 and 2 items. With N_use 0 the loop writes
	// nothing.
	double R_share = (double)N_item / (double)N_use;
	double R_acc = 0.0;
	for (int i = 0; i < N_use; i++) {
		xRangeSlot* Xp_slot = (xRangeSlot*)((char*)Vp_slots + (size_t)i * N_szSlot);
		Xp_slot->N_start = (unsigned)(R_acc + 0.5);
		R_acc += R_share;
		unsigned N_end = (unsigned)(R_acc + 0.5);
		// Clamping keeps the last end from passing N_item if the running sum rounds above it.
		Xp_slot->N_end = N_end < N_item ? N_end : N_item;
		Xp_slot->N_spare = 0;
	}
}

int distEqualRange(const char* S_func, std::atomic<int>& N_proc, xDistEqualKind X_kind,
	int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	const std::function<unsigned()>& countOf)
{
	// True while no round has been handed out since the counter was last cleared.
	int B_fresh = N_proc == 0;
	switch (N_cmd) {
	// Only the first command 1 of a round fills slots; later calls in the same round return 0. Row
	// splits never use more threads than rows (3 rows over 8 threads uses 3), while other kinds
	// give every thread a range, some of them empty.
	case 1: {
		if (!B_fresh)
			return 0;
		unsigned N_item = countOf();
		int N_use = N_thread;
		if (X_kind == DIST_EQUAL_ROW && (int)N_item < N_use)
			N_use = (int)N_item;
		// With no thread in use, nothing is written and the slot size is not checked.
		if (N_use > 0)
			_checkSlot(S_func, N_szSlot, sizeof(xRangeSlot));
		_fillEqual(Vp_slots, N_szSlot, N_use, N_item);
		// Storing N_use marks the round as handed out. When N_use is 0 the counter stays 0, so the
		// next command 1 starts over.
		N_proc = N_use;
		return N_use;
	}
	// Reset, then report whether the split was still fresh.
	case 0:
		N_proc = 0;
		return B_fresh;
	case 5:
		return B_fresh;
	// A row split clears the counter so the next command 1 starts a new round. Other kinds keep it
	// set and print a final count instead.
	case 2:
		if (X_kind == DIST_EQUAL_ROW)
			N_proc = 0;
		else {
			unsigned N_item = countOf();
			__notice(1, S_func, "%d/%d variants processed\n", (int)N_item, (int)N_item);
		}
		return B_fresh;
	default:
		_unsupported(S_func, N_cmd, X_kind == DIST_EQUAL_ROW);
	}
	return 0;
}

// The row count is read through Vp_shared, taken as an xThrMatrixArg, only when command 1 runs;
// the last parameter is not used.
int forAllRow_array_equal(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned*)
{
	static std::atomic<int> N_proc{0};
	return distEqualRange("forAllRow_array_equal", N_proc, DIST_EQUAL_ROW, N_cmd, N_thread,
		Vp_slots, N_szSlot, [&] { return *((xThrMatrixArg*)Vp_shared)->Np_row; });
}

// Writes up to N_thread consecutive indices from the cursor, one unsigned at the start of each
// slot. Example with 25 items and 8 threads: the cursor at 16 gives 16 to 23, the next call gives
// only 24, and every call after that gives 0.
static int _streamBatch(const xStreamDef& X_def, std::atomic<int>& N_next, int N_thread,
	void* Vp_slots, size_t N_stride, unsigned N_item)
{
	int N_first = N_next;
	int N_given = 0;
	for (; N_given < N_thread && (unsigned)(N_first + N_given) < N_item; N_given++) {
		int N_idx = N_first + N_given;
		*(unsigned*)((char*)Vp_slots + (size_t)N_given * N_stride) = (unsigned)N_idx;
		// Progress is printed at multiples of N_period, except during the first batch when
		// B_skipFirstBatch is set; a period of 0 prints nothing.
		if (X_def.N_period && N_idx % X_def.N_period == 0
			&& !(X_def.B_skipFirstBatch && N_first == 0))
			__notice(0, X_def.S_func, "%d/%d %s processed\r", N_idx, (int)N_item, X_def.S_unit);
	}
	// The cursor moves by a full batch even when fewer were given, so once it is past the end
	// every command 1 returns 0 until a reset.
	N_next = N_first + N_thread;
	return N_given;
}

int distStreamCommand(const xStreamDef& X_def, std::atomic<int>& N_next, int N_cmd,
	int N_thread, void* Vp_slots, const unsigned* Np_szSlot,
	const std::function<unsigned()>& countOf)
{
	switch (N_cmd) {
	case 0:
		N_next = 0;
		return 0;
	case 1:
		// Without a slot size the stride is one unsigned and no size check is made.
		if (Np_szSlot)
			_checkSlot(X_def.S_func, *Np_szSlot, sizeof(unsigned));
		return _streamBatch(X_def, N_next, N_thread, Vp_slots,
			Np_szSlot ? *Np_szSlot : sizeof(unsigned), countOf());
	case 2:
		// STREAM_END_RESET rewinds the cursor, STREAM_END_REPORT prints the total, and any other
		// end kind does nothing.
		if (X_def.X_end == STREAM_END_RESET)
			N_next = 0;
		else if (X_def.X_end == STREAM_END_REPORT) {
			int N_item = (int)countOf();
			__notice(1, X_def.S_func, "%d/%d %s processed\n", N_item, N_item, X_def.S_unit);
		}
		return 0;
	case 5:
		return 0;
	default:
		// Unknown commands halt, unless the definition marks them ignored; then they return 0.
		if (X_def.X_other != STREAM_OTHER_IGNORED)
			_unsupported(X_def.S_func, N_cmd, X_def.X_other == STREAM_OTHER_HALT_TABLE);
	}
	return 0;
}

int forAllRow_array(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned*)
{
	static std::atomic<int> N_next{0};
	// Progress is printed every 10 rows but not during the first batch, the cursor is rewound at
	// command 2, and unknown commands halt with the table message.
	static const xStreamDef X_def = { "forAllRow_array", "Rows", 10, true, STREAM_END_RESET,
		STREAM_OTHER_HALT_TABLE };
	return distStreamCommand(X_def, N_next, N_cmd, N_thread, Vp_slots, &N_szSlot,
		[&] { return *((xThrMatrixArg*)Vp_shared)->Np_row; });
}

int forAllinput(int N_cmd, int N_thread, void* Vp_slots, void* Vp_shared, unsigned*)
{
	static std::atomic<int> N_next{0};
	// The inputs are the entries of the std::vector<char*> behind Vp_shared. No progress is
	// printed, command 2 leaves the cursor where it is, and unknown commands halt with the plain
	// message.
	static const xStreamDef X_def = { "forAllinput", "inputs", 0, false, STREAM_END_NONE, STREAM_OTHER_HALT };
	return distStreamCommand(X_def, N_next, N_cmd, N_thread, Vp_slots, nullptr,
		[&] { return (unsigned)((std::vector<char*>*)Vp_shared)->size(); });
}

// Ignores every argument and returns 0.
int thr_loadFile(int, void*, void*, void*)
{
	return 0;
}

// Strided split: thread i takes i, i+T, i+2T, ... below N. Threads whose
// index is N or more would have no item and are not given work.
int distContiguous(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned*)
{
	// Set once command 1 has filled the slots; only command 0 clears it.
	static std::atomic<int> N_given{0};
	switch (N_cmd) {
	case 0:
		N_given = 0;
		// Every command other than 1 returns 1 and changes nothing, except that 0 also clears the
		// round.
		return 1;
	case 1: {
		if (N_given)
			return 0;
		_checkSlot("distContiguous", N_szSlot, sizeof(xRangeSlot));
		const unsigned N_item = *(const unsigned*)Vp_shared;
		for (int t = 0; t < N_thread; t++) {
			xRangeSlot* Xp = (xRangeSlot*)((char*)Vp_slots + (size_t)t * N_szSlot);
			// Thread t gets [N*t/T, N*(t+1)/T), with the product taken in 64 bits so it cannot
			// overflow. Example: 10 items over 4 threads gives 0 to 2, 2 to 5, 5 to 7 and 7 to 10.
			// With fewer items than threads some ranges are empty, yet N_thread is still returned.
			Xp->N_start = (unsigned)((uint64_t)N_item * (unsigned)t / (unsigned)N_thread);
			Xp->N_end = (unsigned)((uint64_t)N_item * (unsigned)(t + 1) / (unsigned)N_thread);
			Xp->N_spare = 0;
		}
		N_given = 1;
		return N_thread;
	}
	default:
		return 1;
	}
}

int distEqual(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned*)
{
	static std::atomic<int> N_proc{0};
	__verbose(1, "distEqual", "mode [%d] thread [%d]\n", N_cmd, N_thread);
	// Commands 0, 2 and 5 return this value: the thread count while no round has been handed out,
	// else 0.
	int N_answer = N_proc == 0 ? N_thread : 0;
	switch (N_cmd) {
	case 0:
		N_proc = 0;
		return N_answer;
	case 1: {
		if (!N_answer)
			return 0;
		unsigned N_item = *(unsigned*)Vp_shared;
		if (N_thread > 0) {
			_checkSlot("distEqual", N_szSlot, sizeof(xStrideSlot));
			// Every slot is zeroed across its full stride, so threads beyond the item count are
			// left with an all-zero slot.
			memset(Vp_slots, 0, (size_t)N_szSlot * (size_t)N_thread);
		}
		int N_use = 0;
		// Thread i takes i, i+T, i+2T and so on; N_last is the largest of these below N. Example
		// with N=10 and T=4: thread 0 ends at 8, thread 1 at 9, thread 2 at 6 and thread 3 at 7.
		// Stopping at i < N keeps N-1-i from wrapping around.
		for (int i = 0; i < N_thread && (unsigned)i < N_item; i++) {
			xStrideSlot* Xp_slot = (xStrideSlot*)((char*)Vp_slots + (size_t)i * N_szSlot);
			Xp_slot->N_start = (unsigned)i;
			Xp_slot->N_last = (unsigned)i + (unsigned)N_thread * ((N_item - 1 - (unsigned)i) / (unsigned)N_thread);
			N_use++;
		}
		// The round is marked taken even when no item was given, so with 0 items later command 1
		// calls return 0 until command 0.
		N_proc = N_thread;
		return N_use;
	}
	case 2: {
		// The count printed is the value behind Vp_shared less one, and the round stays marked.
		int N_last = (int)*(unsigned*)Vp_shared - 1;
		__notice(1, "distEqual", "%d/%d samples processed\n", N_last, N_last);
		return N_answer;
	}
	case 5:
		return N_answer;
	default:
		// Any other command stops the run.
		__halt_format("distEqual", SYST_INVL_DISTFUNC_CMD, N_cmd);
	}
}

} // namespace TORVEL
