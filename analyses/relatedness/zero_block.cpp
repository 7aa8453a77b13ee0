/*
 * Allocates zero-filled anonymous memory with mmap and unmaps it on destruction or
 * move-assignment, so each block owns at most one mapping. Large requests are padded so the usable
 * start Vp_mem can sit on a 2 MiB boundary, while Vp_map and N_map keep the real mapping for
 * munmap. The row helpers size a block as rows whose stride is rounded up to 64 bytes, halting on
 * overflow, and _checkRows halts when a row count does not fit the block.
 */
#include "analyses/relatedness/zero_block.h"

#include <sys/mman.h>

#include <climits>
#include <cstdint>

#include "core/common.h"

namespace TORVEL {

namespace {

const char* const S_FILE = "analyses/relatedness/zero_block";
// 2 << 20 is 2 MiB, the huge-page size this code aligns to.
const size_t N_hugePage = (size_t)2 << 20;

int _msgSize(size_t N_bytes)
{
	// Clamps the byte count for the int-valued size in the failure message, so a 3 GiB request
	// reports INT_MAX.
	return N_bytes > (size_t)INT_MAX ? INT_MAX : (int)N_bytes;
}

} // namespace

cZeroBlock::cZeroBlock(size_t N_bytes, const char* S_func) : cZeroBlock(N_bytes, S_func, false) {}

cZeroBlock cZeroBlock::wholeHuge(size_t N_bytes, const char* S_func)
{
	return cZeroBlock(N_bytes, S_func, true);
}

cZeroBlock::cZeroBlock(size_t N_bytes, const char* S_func, bool B_whole)
{
	// A zero-byte request returns before mmap, so no mapping is made.
	if (N_bytes == 0)
		return;
	// Large blocks: room to move the start to a huge-page boundary (and,
	// for whole huge pages, to round the end up to one)
	const bool B_huge = N_bytes >= (B_whole ? N_hugePage : 4 * N_hugePage);
	// Rounding the start up can skip almost one huge page, and whole mode needs a second page so
	// the rounded-up end still fits. For example, 3 MiB in whole mode maps 7 MiB and advises 4
	// MiB.
	const size_t N_pad = B_whole ? 2 * N_hugePage : N_hugePage;
	size_t N_len = N_bytes;
	if (B_huge && N_len > SIZE_MAX - N_pad)
		__halt_format(S_func, FAIL_MEMALLOC, _msgSize(N_bytes), S_FILE, __LINE__);
	if (B_huge)
		N_len += N_pad;
	void* Vp = mmap(nullptr, N_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (Vp == MAP_FAILED)
		__halt_format(S_func, FAIL_MEMALLOC, _msgSize(N_bytes), S_FILE, __LINE__);
	Vp_map = Vp;
	N_map = N_len;
	Vp_mem = Vp;
	N_size = N_bytes;
	if (!B_huge)
		return;
	// Rounds up to the next 2 MiB multiple; the mask works because the size is a power of two.
	uintptr_t N_start = ((uintptr_t)Vp + N_hugePage - 1) & ~(uintptr_t)(N_hugePage - 1);
	Vp_mem = (void*)N_start;
#ifdef MADV_HUGEPAGE
	// Whole huge pages only; the plain block's tail stays on small pages
	size_t N_whole = B_whole ? (N_bytes + N_hugePage - 1) & ~(N_hugePage - 1)
		: N_bytes & ~(N_hugePage - 1);
	(void)madvise(Vp_mem, N_whole, MADV_HUGEPAGE);
#endif
}

void cZeroBlock::_release()
{
	if (Vp_map)
		(void)munmap(Vp_map, N_map);
	// Clearing the fields makes a later release do nothing.
	Vp_map = Vp_mem = nullptr;
	N_map = N_size = 0;
}

cZeroBlock::~cZeroBlock()
{
	_release();
}

cZeroBlock::cZeroBlock(cZeroBlock&& X_src) noexcept
	: Vp_map(X_src.Vp_map), N_map(X_src.N_map), Vp_mem(X_src.Vp_mem), N_size(X_src.N_size)
{
	// Emptying the source stops its destructor from unmapping the moved mapping.
	X_src.Vp_map = X_src.Vp_mem = nullptr;
	X_src.N_map = X_src.N_size = 0;
}

cZeroBlock& cZeroBlock::operator=(cZeroBlock&& X_src) noexcept
{
	// Without this guard, a self-move would unmap the block it keeps.
	if (this != &X_src) {
		_release();
		Vp_map = X_src.Vp_map;
		N_map = X_src.N_map;
		Vp_mem = X_src.Vp_mem;
		N_size = X_src.N_size;
		X_src.Vp_map = X_src.Vp_mem = nullptr;
		X_src.N_map = X_src.N_size = 0;
	}
	return *this;
}

size_t cZeroBlock::rowStride(size_t N_cols, size_t N_elem, const char* S_func)
{
	// Ensures N_cols * N_elem + 63 cannot wrap.
	if (N_elem && N_cols > (SIZE_MAX - 63) / N_elem)
		__halt_format(S_func, FAIL_MEMALLOC, INT_MAX, S_FILE, __LINE__);
	// For example, 10 columns of 4 bytes give 40 bytes, which rounds up to 64.
	return (N_cols * N_elem + 63) & ~(size_t)63;
}

cZeroBlock cZeroBlock::rows(size_t N_rows, size_t N_cols, size_t N_elem, const char* S_func)
{
	size_t N_stride = rowStride(N_cols, N_elem, S_func);
	if (N_stride && N_rows > SIZE_MAX / N_stride)
		__halt_format(S_func, FAIL_MEMALLOC, INT_MAX, S_FILE, __LINE__);
	return cZeroBlock(N_rows * N_stride, S_func);
}

void cZeroBlock::_checkRows(size_t N_rows, size_t N_stride, const char* S_func) const
{
	// Dividing instead of multiplying avoids overflow, and a zero stride always fits.
	if (N_stride && N_rows > N_size / N_stride)
		__halt(S_func, "SYSERR: [%zu] rows do not fit in a block of [%zu] bytes", N_rows, N_size);
}

} // namespace TORVEL
