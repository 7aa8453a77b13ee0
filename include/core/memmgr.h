// Aligned memory allocation: vectors and row-pointer matrices whose every
// vector and row starts on a 16-byte boundary and is padded to a whole number
// of 16-byte units, so that the SSE2 kernels can load two doubles at a time.
//
// Vectors are released with free(); matrices with deallocMatrix(m, rows,
// (void*)1) when the rows come from the aligned allocators below, or with a
// null marker when the rows were made with array new (allocateMatrix).
// The caller keeps the row and column counts. No allocator returns null: a
// failed or oversized request stops the run (errors 40 and 41).
#ifndef __KALDEN_CORE_MEMMGR_H__
#define __KALDEN_CORE_MEMMGR_H__

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace TORVEL {

// Byte size of an aligned block for n elements of elemSize bytes: the
// product rounded up to a multiple of 16; a zero product still gives a
// minimal 16-byte block. A product (or rounding) that does not fit in size_t
// halts with FAIL_MEMALLOC (41) from func, naming file and line.
size_t _sseSize(size_t n, size_t elemSize, const char* func, const char* file, int line);
// A 16-byte-aligned block of _sseSize(n, elemSize) bytes, not initialised,
// released with free(). Failure halts with FAIL_MEMALLOC reporting the
// unpadded byte count n x elemSize.
void* _sseAlloc(size_t n, size_t elemSize, const char* func, const char* file, int line);
// Byte size of an array of n pointers, halting with FAIL_MEMALLOC on overflow.
size_t _ptrArraySize(size_t n, const char* func, const char* file, int line);

// Stops the run with FAIL_MEMALLOC_W_SYSMSG (40) for an array of n elements
// of elemSize bytes that could not be made or whose size overflows.
[[noreturn]] void _newArrayFailed(size_t n, size_t elemSize, const char* func, const char* file,
	int line);
// A value-initialised (zero-filled) array of n elements by array new (at
// least one element), released with delete[]; failure stops the run.
template <typename T>
T* _newZeroArray(size_t n, const char* func, const char* file, int line)
{
	if (n > (size_t)-1 / sizeof(T))
		_newArrayFailed(n, sizeof(T), func, file, line);
	T* p = new (std::nothrow) T[n ? n : 1]();
	if (!p)
		_newArrayFailed(n, sizeof(T), func, file, line);
	return p;
}

// Copies of a text, by array new (released with delete[], as the dataset
// releases variant names) or by malloc (released with free(), as it releases
// allele texts); failure stops the run.
char* _newText(const std::string& S_text, const char* func, const char* file, int line);
char* _mallocText(const std::string& S_text, const char* func, const char* file, int line);

// Vectors of doubles (16-byte aligned, odd counts leave 8 bytes of padding).
double* _sseVector(unsigned n);                      // uninitialised
double* _sseVector(unsigned n, const double* src);  // copy of src[0..n-1] (a null src copies nothing)
double* _dblVector(unsigned n);                      // same as _sseVector(n)
double* _sseEmptyVec(unsigned n);                    // n zeros (padding not cleared)

// Row-pointer matrices; each row is its own aligned block.
// With a source, each row is a copy of the source row's first cols values.
double** _sseMatrix(unsigned rows, unsigned cols, const double* const* src = nullptr);
double** _dblMatrix(unsigned rows, unsigned cols, const double* const* src = nullptr);
// Rows of cols unsigned 32-bit values.
unsigned** _sseUmatrix(unsigned rows, unsigned cols, const unsigned* const* src = nullptr);
// Lower triangle: row i holds i + 1 doubles (copied from src's row i when given).
double** _sseSymMat(unsigned n, const double* const* src = nullptr);
// Every row's cols values set to 0.
double** _sseEmptyMatrix(unsigned rows, unsigned cols);
// Lower triangle with every value 0.
double** _sseEmptySymMat(unsigned n);
// Row array and rows by array new (not aligned, not cleared); release with
// deallocMatrix(m, rows, nullptr).
double** allocateMatrix(unsigned rows, unsigned cols);

// Releases a row-pointer matrix: a null m does nothing; each non-null row is
// released with free() when aligned is non-null, with array delete otherwise,
// and set to null; then the row array is released with array delete.
template <typename T>
void deallocMatrix(T** m, size_t rows, void* aligned)
{
	if (m == nullptr) return;
	for (size_t i = 0; i < rows; i++) {
		if (m[i] == nullptr) continue;
		if (aligned) free(m[i]);
		else delete[] m[i];
		m[i] = nullptr;
	}
	delete[] m;
}

// Record of the allocation tracker.
struct _xMemAllocInfo {
	int N_type;         // 0 plain block, 1 16-byte-aligned block
	std::string S_file; // source file of the request
	std::string S_var;  // variable name of the request
	size_t N_size;      // bytes (rounded for aligned blocks)
	int N_line;         // source line of the request
	void* Vp_addr;      // the block
};

// Allocation tracker: records every block it hands out, in allocation order,
// and lists those not yet freed. Not thread-safe.
class cMemManager {
	std::vector<_xMemAllocInfo> Xv_alloc;
public:
	~cMemManager();
	// A plain block of size bytes (zero-filled with clear); failure halts
	// with FAIL_MEMALLOC_W_PROC (36).
	void* alloc(const char* varName, const char* fileName, int line, size_t size, bool clear = false);
	// A 16-byte-aligned block of size rounded up to a multiple of 16.
	void* alloc16(const char* varName, const char* fileName, int line, size_t size, bool clear = false);
	// Releases a recorded block; an unknown address gives a notice only.
	void memfree(const char* fileName, int line, void* address);
	// Writes the records still held as a table to the output file with
	// the given suffix, or prints them as notices with a null path.
	void _report(const char* path = nullptr);
	// Records still held, in allocation order.
	const std::vector<_xMemAllocInfo>& records() const { return Xv_alloc; }
};

} // namespace TORVEL

#endif
