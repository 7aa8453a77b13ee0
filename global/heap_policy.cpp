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
#include "global/hugeheap.h"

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
	// The reserve: the heap grown once by the top padding, then advised
	const uintptr_t N_from = (uintptr_t)sbrk(0);
	mallopt(M_TOP_PAD, (int)N_HEAP_RESERVE);
	void* volatile Vp = malloc(256 * 1024);
	free(Vp);
	mallopt(M_TOP_PAD, 128 * 1024);
	const uintptr_t N_to = (uintptr_t)sbrk(0);
	if (N_from != (uintptr_t)-1 && N_to != (uintptr_t)-1 && N_to > N_from)
		adviseHugeInside((void*)N_from, N_to - N_from);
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
