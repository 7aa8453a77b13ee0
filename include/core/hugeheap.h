// Heap growth on huge pages, and the allocator's policy for the run.
#ifndef __KALDEN_CORE_HUGEHEAP_H__
#define __KALDEN_CORE_HUGEHEAP_H__

#include <cstddef>
#include <cstdint>

namespace TORVEL {

// Blocks up to this size come from the heap; larger ones are mapped.
const size_t N_HEAP_BLOCKMAX = (size_t)32 << 20;
// Free room kept at the top of the heap, advised for huge pages, at the
// start of the run and again after the genotype rows.
const size_t N_HEAP_RESERVE = (size_t)64 << 20;

// Sets the allocator's policy for the run (glibc; elsewhere nothing): one
// heap for all threads, blocks up to N_HEAP_BLOCKMAX from the heap, the heap
// never trimmed, and a reserve of N_HEAP_RESERVE advised for huge pages.
// Call first thing in main, before any thread exists.
void kdHeapPolicy();
// Puts back the steady settings of kdHeapPolicy after a phase that changed
// the top padding (the genotype rows, a large registry).
void kdHeapSteady();
// Advises the whole 2 MiB pages inside [p, p + n) for huge pages. Advice
// only: memory the system cannot back with huge pages stays as it is.
void adviseHugeInside(void* p, size_t n);
// Advises the heap's growth since the last call (or since kdHeapPolicy) for
// huge pages, up to its current end. Call on the main thread right after a
// growth, before anything touches the new memory; a small page touched
// before stays small.
void adviseHeapGrowth();

// While a large registry is built (a sample file of many lines, every line
// a few small records), the heap grows in large steps advised for huge pages:
// first touches of small pages are what such a load spends its time on.
// Advice only; call check() after each record. On leaving, the allocator is
// back at the steady settings of kdHeapPolicy.
// Files below a few megabytes change nothing.
class cHugeHeapScope {
public:
	explicit cHugeHeapScope(uint64_t N_fileBytes);
	~cHugeHeapScope();
	void check();
	// Advises a block of its own (a large array reserved up front).
	void advise(void* p, size_t n) const;
	cHugeHeapScope(const cHugeHeapScope&) = delete;
	cHugeHeapScope& operator=(const cHugeHeapScope&) = delete;
private:
	bool B_on = false;
};

} // namespace TORVEL

#endif
