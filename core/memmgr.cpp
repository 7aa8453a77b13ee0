/*
 * Allocates memory for numeric work and keeps a record of tracked blocks. The free functions
 * compute byte counts first, halting on overflow before any allocation is tried. They then obtain
 * 16-byte aligned vectors and row-pointer matrices through posix_memalign, and halt with a byte
 * count in the message when a request fails. cMemManager stores one record per block it hands out.
 * memfree looks an address up, frees it and drops its record. _report lists the records still
 * held, either in the log or as a tab-separated file.
 */
#include "core/memmgr.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/common.h"
#include "core/exporter.h"

namespace TORVEL {

static const char* const S_memmgrSrc = "core/memmgr";

// Byte counts in messages are printed with "%d".
static int _clampInt(size_t n)
{
	return n > (size_t)INT_MAX ? INT_MAX : (int)n;
}

// n x elemSize, INT_MAX-clamped for a message, even when the product overflows.
static int _msgBytes(size_t n, size_t elemSize)
{
	// The product is tested before it is formed: with a 64-bit size_t, 2^62 elements of 8 bytes
	// would wrap to 0, so INT_MAX is shown instead.
	if (elemSize && n > SIZE_MAX / elemSize) return INT_MAX;
	return _clampInt(n * elemSize);
}

size_t _sseSize(size_t n, size_t elemSize, const char* func, const char* file, int line)
{
	// An element count whose byte size cannot be represented halts before anything is allocated.
	if (elemSize && n > SIZE_MAX / elemSize)
		__halt_format(func, FAIL_MEMALLOC, INT_MAX, file, line);
	size_t b = n * elemSize;
	// Testing against SIZE_MAX - 15 keeps the + 15 below from wrapping round to a small size.
	if (b > SIZE_MAX - 15)
		__halt_format(func, FAIL_MEMALLOC, _clampInt(b), file, line);
	// Rounds up to a multiple of 16: 5 doubles are 40 bytes, stored as 48. A zero count gives 0
	// here and becomes 16 on the next line, so no request is ever for zero bytes.
	b = (b + 15) & ~(size_t)15;
	return b ? b : 16;
}

void* _sseAlloc(size_t n, size_t elemSize, const char* func, const char* file, int line)
{
	size_t b = _sseSize(n, elemSize, func, file, line);
	void* p = nullptr;
	// Blocks come from posix_memalign with 16-byte alignment, and such blocks are released with
	// free.
	if (posix_memalign(&p, 16, b) != 0 || p == nullptr)
		__halt_format(func, FAIL_MEMALLOC, _msgBytes(n, elemSize), file, line);
	return p;
}

void _newArrayFailed(size_t n, size_t elemSize, const char* func, const char* file, int line)
{
	// An overflowing request is reported as -1 with its own text; otherwise the clamped byte count
	// is shown with the system's out-of-memory text.
	if (n > (size_t)-1 / elemSize)
		__halt_format(func, FAIL_MEMALLOC_W_SYSMSG, -1, file, line, "requested size overflows");
	__halt_format(func, FAIL_MEMALLOC_W_SYSMSG, _clampInt(n * elemSize), file, line,
		strerror(ENOMEM));
}

char* _newText(const std::string& S_text, const char* func, const char* file, int line)
{
	// The copy includes the terminating zero, so an empty string gives a one-byte array holding
	// "".
	char* Sp = _newZeroArray<char>(S_text.size() + 1, func, file, line);
	memcpy(Sp, S_text.c_str(), S_text.size() + 1);
	return Sp;
}

char* _mallocText(const std::string& S_text, const char* func, const char* file, int line)
{
	// Memory comes from malloc, so the matching release is free.
	char* Sp = (char*)malloc(S_text.size() + 1);
	if (!Sp)
		_newArrayFailed(S_text.size() + 1, 1, func, file, line);
	memcpy(Sp, S_text.c_str(), S_text.size() + 1);
	return Sp;
}

size_t _ptrArraySize(size_t n, const char* func, const char* file, int line)
{
	if (n > SIZE_MAX / sizeof(void*))
		__halt_format(func, FAIL_MEMALLOC, INT_MAX, file, line);
	return n * sizeof(void*);
}

// The array of row pointers of a matrix (error 40 when it cannot be had).
template <typename T>
static T** _rowArray(unsigned rows, const char* func, const char* file, int line)
{
	// The byte count is computed first, so an overflowing row count halts before new is tried.
	size_t b = _ptrArraySize(rows, func, file, line);
	T** m = new (std::nothrow) T*[rows];
	if (m == nullptr)
		__halt_format(func, FAIL_MEMALLOC_W_SYSMSG, _clampInt(b), file, line, strerror(ENOMEM));
	return m;
}

// A row-pointer matrix of aligned rows, filled row by row right after each
// row is made: a copy of the source row, zeros, or nothing. Row i of a
// triangle holds i + 1 elements.
template <typename T>
static T** _alignedMatrix(unsigned rows, unsigned cols, const T* const* src, bool triangle,
	bool clear, const char* func, const char* file, int line)
{
	T** m = _rowArray<T>(rows, func, file, line);
	for (size_t i = 0; i < rows; i++) {
		// In a triangle, cols is ignored and row i holds i + 1 elements: 3 rows give rows of 1, 2
		// and 3.
		size_t n = triangle ? i + 1 : (size_t)cols;
		m[i] = (T*)_sseAlloc(n, sizeof(T), func, file, line);
		// A zero-length row still gets a 16-byte block from _sseSize, but nothing is copied or
		// cleared.
		if (n == 0) continue;
		// Source row i must hold at least n elements. With neither a source nor clear set, the row
		// keeps whatever the allocator left.
		if (src) memcpy(m[i], src[i], n * sizeof(T));
		else if (clear) memset(m[i], 0, n * sizeof(T));
	}
	return m;
}

double* _sseVector(unsigned n)
{
	return (double*)_sseAlloc(n, sizeof(double), "_sseVector", S_memmgrSrc, __LINE__);
}

double* _sseVector(unsigned n, const double* src)
{
	double* v = (double*)_sseAlloc(n, sizeof(double), "_sseVector", S_memmgrSrc, __LINE__);
	if (src && n) memcpy(v, src, (size_t)n * sizeof(double));
	return v;
}

double* _dblVector(unsigned n)
{
	return (double*)_sseAlloc(n, sizeof(double), "_dblVector", S_memmgrSrc, __LINE__);
}

double* _sseEmptyVec(unsigned n)
{
	double* v = (double*)_sseAlloc(n, sizeof(double), "_sseEmptyVec", S_memmgrSrc, __LINE__);
	if (n) memset(v, 0, (size_t)n * sizeof(double));
	return v;
}

double** _sseMatrix(unsigned rows, unsigned cols, const double* const* src)
{
	// Rows are copied from src when it is given; otherwise they are left unset.
	return _alignedMatrix<double>(rows, cols, src, false, false, "_sseMatrix", S_memmgrSrc, __LINE__);
}

double** _dblMatrix(unsigned rows, unsigned cols, const double* const* src)
{
	return _alignedMatrix<double>(rows, cols, src, false, false, "_dblMatrix", S_memmgrSrc, __LINE__);
}

unsigned** _sseUmatrix(unsigned rows, unsigned cols, const unsigned* const* src)
{
	return _alignedMatrix<unsigned>(rows, cols, src, false, false, "_sseUmatrix", S_memmgrSrc, __LINE__);
}

double** _sseSymMat(unsigned n, const double* const* src)
{
	// The column count is passed as 0 because the triangle layout ignores it.
	return _alignedMatrix<double>(n, 0, src, true, false, "_sseSymMat", S_memmgrSrc, __LINE__);
}

double** _sseEmptyMatrix(unsigned rows, unsigned cols)
{
	return _alignedMatrix<double>(rows, cols, nullptr, false, true, "_sseEmptyMatrix", S_memmgrSrc, __LINE__);
}

double** _sseEmptySymMat(unsigned n)
{
	return _alignedMatrix<double>(n, 0, nullptr, true, true, "_sseEmptySymMat", S_memmgrSrc, __LINE__);
}

double** allocateMatrix(unsigned rows, unsigned cols)
{
	double** m = _rowArray<double>(rows, "allocateMatrix", S_memmgrSrc, __LINE__);
	for (size_t i = 0; i < rows; i++) {
		// Rows come from plain new[] and are neither aligned nor cleared.
		m[i] = new (std::nothrow) double[cols];
		if (m[i] == nullptr)
			__halt_format("allocateMatrix", FAIL_MEMALLOC_W_SYSMSG,
				_msgBytes(cols, sizeof(double)), S_memmgrSrc, __LINE__, strerror(ENOMEM));
	}
	return m;
}

/*
 * Allocation tracker
 */

static unsigned long _addr(const void* p)
{
	// The address is widened to unsigned long for "%lx" in the log messages.
	return (unsigned long)(uintptr_t)p;
}

cMemManager::~cMemManager()
{
	// A null path sends the list of unreleased records to the log.
	_report(nullptr);
	Xv_alloc.clear();
}

void* cMemManager::alloc(const char* varName, const char* fileName, int line, size_t size, bool clear)
{
	// A zero size requests one byte, so a usable pointer comes back and gets its own record.
	void* p = clear ? calloc(size ? size : 1, 1) : malloc(size ? size : 1);
	if (p == nullptr)
		__halt_format("alloc", FAIL_MEMALLOC_W_PROC, _clampInt(size));
	__verbose(1, "alloc", "0x%lx [%s] allocated %d bytes to %s\n", _addr(p),
		fileName ? fileName : "", _clampInt(size), varName ? varName : "");
	// Type 0 records keep the size that was asked for; alloc16 records type 1 with the rounded
	// size.
	Xv_alloc.push_back(_xMemAllocInfo{0, fileName ? fileName : "", varName ? varName : "",
		size, line, p});
	return p;
}

void* cMemManager::alloc16(const char* varName, const char* fileName, int line, size_t size, bool clear)
{
	if (size > SIZE_MAX - 15)
		__halt_format("alloc16", FAIL_MEMALLOC_W_PROC, _clampInt(size));
	// Rounds up to a multiple of 16: 17 bytes become 32, and 0 becomes 16 on the next line.
	size_t b = (size + 15) & ~(size_t)15;
	if (b == 0) b = 16;
	void* p = nullptr;
	if (posix_memalign(&p, 16, b) != 0 || p == nullptr)
		__halt_format("alloc16", FAIL_MEMALLOC_W_PROC, _clampInt(b));
	// Clearing covers the whole rounded block, not only the bytes asked for.
	if (clear) memset(p, 0, b);
	__verbose(1, "alloc16", "0x%lx [%s] allocated %d SSE bytes to %s\n", _addr(p),
		fileName ? fileName : "", _clampInt(b), varName ? varName : "");
	Xv_alloc.push_back(_xMemAllocInfo{1, fileName ? fileName : "", varName ? varName : "",
		b, line, p});
	return p;
}

void cMemManager::memfree(const char* fileName, int line, void* address)
{
	// A linear search of the records; the first record with the address is the one released.
	for (auto it = Xv_alloc.begin(); it != Xv_alloc.end(); ++it) {
		if (it->Vp_addr != address) continue;
		__verbose(1, "memfree", "0x%lx freed\n", _addr(address));
		// Only types 0 and 1 are known. Both are released with free, which also accepts
		// posix_memalign blocks.
		if (it->N_type != 0 && it->N_type != 1)
			__halt_format("memfree", SYST_INVL_MEMTYPE, it->N_type);
		free(address);
		Xv_alloc.erase(it);
		return;
	}
	// An address with no record is left alone and only reported.
	__notice(1, "memfree", "[%s::%d] Address `0x%lx` is not registered\n",
		fileName ? fileName : "", line, _addr(address));
}

void cMemManager::_report(const char* path)
{
	if (path) {
		// With a path, the records are written under a header line, one tab-separated row each.
		cExporter* E = cExporter::summon(path, 0, EXPORT_DEFAULT);
		E->put("FILE\tLINE\tVARNAME\tSZ\n");
		for (const _xMemAllocInfo& r : Xv_alloc)
			E->fmt("%s\t%d\t%s\t%d\n", r.S_file.c_str(), r.N_line, r.S_var.c_str(),
				_clampInt(r.N_size));
		delete E;
		return;
	}
	__notice(1, "_report", "---- A LIST OF NON-FREED MEMORIES ---\n");
	for (const _xMemAllocInfo& r : Xv_alloc)
		__notice(1, "_report", "%s(line %d)::%s : %d bytes\n", r.S_file.c_str(), r.N_line,
			r.S_var.c_str(), _clampInt(r.N_size));
}

} // namespace TORVEL
