// Zero memory for the large arrays of the relationship matrix (the matrix,
// its pair counts, the lane sums of the product and the standardised block).
//
// A cZeroBlock is one fresh anonymous mapping: the system hands it out as
// zero pages, and no page is touched before its first writer touches it. The
// threads that compute the cells thus share the page faults, instead of one
// thread clearing (and faulting in) the whole array before the work starts.
// A block of a few 2 MiB pages or more starts on a 2 MiB boundary and is
// advised for transparent huge pages: on some machines the faults of small
// pages are what the filling of a large fresh array spends its time on.
// Advice only; the memory is the same without it.
//
// Ownership: the object owns its mapping (released by the destructor or by a
// move into another block); moves transfer it, copies do not exist. The
// memory itself follows no thread rules of its own: threads may write
// disjoint parts of it at the same time.
#ifndef __KALDEN_ANALYSES_ZERO_BLOCK_H__
#define __KALDEN_ANALYSES_ZERO_BLOCK_H__

#include <cstddef>
#include <cstdint>

#include "core/memmgr.h"

namespace TORVEL {

class cZeroBlock {
	void* Vp_map = nullptr;   // the mapping as made (aligned start inside it)
	size_t N_map = 0;         // its length
	void* Vp_mem = nullptr;   // the first byte handed out
	size_t N_size = 0;        // bytes handed out
	void _release();
public:
	cZeroBlock() = default;
	// N_bytes of zero memory (none for 0). A request the system refuses or
	// that overflows stops the run (error 41) from S_func.
	cZeroBlock(size_t N_bytes, const char* S_func);
	// N_bytes of zero memory on whole 2 MiB pages from the first byte to the
	// last (rounded up; advice only), for working memory of 2 MiB or more
	// that is written all over soon after it is made: below four huge pages
	// the plain block stays on small pages, and its tail always does.
	static cZeroBlock wholeHuge(size_t N_bytes, const char* S_func);
	~cZeroBlock();
	cZeroBlock(cZeroBlock&& X_src) noexcept;
	cZeroBlock& operator=(cZeroBlock&& X_src) noexcept;
	cZeroBlock(const cZeroBlock&) = delete;
	cZeroBlock& operator=(const cZeroBlock&) = delete;

	void* get() const { return Vp_mem; }
	size_t size() const { return N_size; }

	// Bytes between the starts of two rows of N_cols elements of N_elem
	// bytes: the row rounded up to 64 bytes, so that no two rows share a
	// cache line. Overflow stops the run (error 41) from S_func.
	static size_t rowStride(size_t N_cols, size_t N_elem, const char* S_func);
	// A block of N_rows such rows.
	static cZeroBlock rows(size_t N_rows, size_t N_cols, size_t N_elem, const char* S_func);
	// Pointers to N_rows rows of N_cols elements of T laid out by
	// rowStride in the block, in an array by array new (released with
	// delete[]; at least one entry). The block must hold them.
	template <typename T>
	T** rowArray(size_t N_rows, size_t N_cols, const char* S_func) const
	{
		size_t N_stride = rowStride(N_cols, sizeof(T), S_func);
		_checkRows(N_rows, N_stride, S_func);
		T** Rpp = _newZeroArray<T*>(N_rows, S_func, "include/analyses/relatedness/zero_block.h", __LINE__);
		for (size_t i = 0; i < N_rows; i++)
			Rpp[i] = (T*)((char*)Vp_mem + i * N_stride);
		return Rpp;
	}
private:
	cZeroBlock(size_t N_bytes, const char* S_func, bool B_whole);
	void _checkRows(size_t N_rows, size_t N_stride, const char* S_func) const;
};

} // namespace TORVEL

#endif
