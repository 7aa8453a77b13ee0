// Heap growth on huge pages while a large registry is built.
#ifndef __KALDEN_GLOBAL_HUGEHEAP_H__
#define __KALDEN_GLOBAL_HUGEHEAP_H__

#include <cstddef>
#include <cstdint>

namespace TORVEL {

// While a large registry is built (a sample file of many lines, every line
// a few small records), the heap grows in large steps advised for huge pages:
// first touches of small pages are what such a load spends its time on.
// Advice only; call check() after each record. On leaving, the allocator is
// left as the genotype rows leave it (mapping threshold at its ceiling).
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
	uintptr_t N_advised = 0;
};

} // namespace TORVEL

#endif
