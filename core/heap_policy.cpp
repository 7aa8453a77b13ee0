// The allocator's policy for the whole run.
//
// On 4 KiB pages every first touch of memory is a fault of its own, and on
// some virtual machines each costs several microseconds of system and user
// time; memory handed back to the system and touched again is cleared and
// faulted in once more. So the run keeps what its heap has grown to, takes
// blocks of up to the largest mapping threshold from the heap (not from
// fresh mappings that each fault in again), shares one heap between the
// threads, and holds a reserve at the top of the heap advised for huge
// pages, where the analyses' arrays are carved.
#include "core/hugeheap.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

namespace TORVEL {

namespace {

const size_t N_hugeBytes = (size_t)2 << 20;

// The end of the heap advised for huge pages so far (0: no heap advised),
// and where the advised heap starts. Only the main thread grows the heap in
// the phases that advise it.
uintptr_t N_heapAdvised = 0;
uintptr_t N_heapBase = 0;

} // namespace

void kdHeapSteady()
{
#ifdef __GLIBC__
	mallopt(M_TOP_PAD, 128 * 1024);
	mallopt(M_MMAP_THRESHOLD, (int)N_HEAP_BLOCKMAX);
	// A negative threshold turns trimming off
	mallopt(M_TRIM_THRESHOLD, -1);
#endif
}

void kdHeapPolicy()
{
#ifdef __GLIBC__
	// Before the first thread: the pool's threads then allocate from the
	// one heap (small blocks still come from each thread's own cache)
	mallopt(M_ARENA_MAX, 1);
	kdHeapSteady();
#  ifdef MADV_HUGEPAGE
	// The reserve: the heap grown once by a block of its size, taken from
	// the heap (never mapped), so that the allocator writes only at the
	// block's two ends; the growth is advised before anything else touches
	// it, and the block handed back
	const uintptr_t N_from = (uintptr_t)sbrk(0);
	if (N_from != (uintptr_t)-1)
		N_heapBase = N_heapAdvised = N_from & ~(uintptr_t)4095;
	mallopt(M_MMAP_MAX, 0);
	void* volatile Vp = malloc(N_HEAP_RESERVE);
	mallopt(M_MMAP_MAX, 65536);
	adviseHeapGrowth();
	free(Vp);
#  endif
#endif
}

void adviseHeapGrowth()
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
	const uintptr_t N_top = (uintptr_t)sbrk(0);
	if (N_top == (uintptr_t)-1)
		return;
	if (!N_heapAdvised) {
		// No policy set: the heap from here on
		N_heapBase = N_heapAdvised = N_top & ~(uintptr_t)4095;
		return;
	}
	if (N_top <= N_heapAdvised)
		return;
	const uintptr_t N_mark = N_heapAdvised;
	(void)madvise((void*)N_mark, N_top - N_mark, MADV_HUGEPAGE);
	N_heapAdvised = N_top;
#  ifdef MADV_POPULATE_WRITE
	// The huge page across the old end is seldom one (it spans two regions
	// of the heap, or the allocator touched it first), and the allocations
	// that follow fill it first: its small pages are faulted in here in one
	// call rather than by one fault each
	uintptr_t N_lo = N_mark & ~(uintptr_t)(N_hugeBytes - 1);
	uintptr_t N_hi = N_lo + N_hugeBytes;
	if (N_lo < N_heapBase)
		N_lo = N_heapBase;
	if (N_hi > N_top)
		N_hi = N_top;
	if (N_hi > N_lo)
		(void)madvise((void*)N_lo, N_hi - N_lo, MADV_POPULATE_WRITE);
#  endif
#endif
}

void adviseHugeInside(void* p, size_t n)
{
#ifdef MADV_HUGEPAGE
	const uintptr_t a = ((uintptr_t)p + N_hugeBytes - 1) & ~(uintptr_t)(N_hugeBytes - 1);
	const uintptr_t e = ((uintptr_t)p + n) & ~(uintptr_t)(N_hugeBytes - 1);
	if (p && e > a)
		(void)madvise((void*)a, e - a, MADV_HUGEPAGE);
#else
	(void)p;
	(void)n;
#endif
}

} // namespace TORVEL
