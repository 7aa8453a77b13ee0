/*
 * Provides sort records and comparison callbacks with the (const void*, const void*) signature
 * used by qsort, a natural-order string comparison, and a sparse vector-matrix product.
 * buildRealSort and buildArealSort copy values, or their magnitudes, into xRealSort records that
 * keep each value's original index, optionally dropping NA values. The comparators order those
 * records, bare doubles, strings or unsigned keys, ascending or descending. strnatcmp skips
 * whitespace and orders embedded digit runs by value. sseVpP accumulates x times a row-compressed
 * matrix into a length-m vector.
 */
#include "utils/sort.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstring>
#include <new>

#include "core/common.h"
#include "core/memmgr.h"

namespace TORVEL {

static xRealSort* _buildSort(const char* func, const double* values, unsigned n,
	unsigned* count, bool absolute)
{
	// nothrow new lets a failed allocation reach the halt with its byte count, which is capped at
	// INT_MAX to fit the int argument.
	xRealSort* r = new (std::nothrow) xRealSort[n];
	if (r == nullptr) {
		size_t b = (size_t)n * sizeof(xRealSort);
		__halt_format(func, FAIL_MEMALLOC_W_SYSMSG, b > (size_t)INT_MAX ? INT_MAX : (int)b,
			"utils/sort", __LINE__, strerror(ENOMEM));
	}
	unsigned N = 0;
	for (unsigned i = 0; i < n; i++) {
		// NA values are dropped only when count is given; without it every value is kept, and n is
		// the length. With count, values {1, NA, 3} produce entries for i=0 and i=2 and set *count
		// to 2.
		if (count && values[i] == KALDEN_NA_REAL) continue;
		// The original position is kept so sorted records can be mapped back to the input.
		r[N].i = i;
		r[N].V = absolute ? fabs(values[i]) : values[i];
		N++;
	}
	if (count) *count = N;
	return r;
}

xRealSort* buildRealSort(const double* values, unsigned n, unsigned* count)
{
	return _buildSort("buildRealSort", values, n, count, false);
}

xRealSort* buildArealSort(const double* values, unsigned n, unsigned* count)
{
	return _buildSort("buildArealSort", values, n, count, true);
}

// Ascending order of two doubles; an unordered pair is equal.
static inline int _cmp(double a, double b)
{
	if (a < b) return -1;
	if (a > b) return 1;
	return 0;
}

template <typename T>
static inline int _cmpKey(T a, T b)
{
	return a < b ? -1 : (a > b ? 1 : 0);
}

int sort_real(const void* a, const void* b)
{
	return _cmp(((const xRealSort*)a)->V, ((const xRealSort*)b)->V);
}

int sort_real_desc(const void* a, const void* b)
{
	return _cmp(((const xRealSort*)b)->V, ((const xRealSort*)a)->V);
}

int sortabs_real(const void* a, const void* b)
{
	// Descending by magnitude, because b is passed as the first argument.
	return _cmp(fabs(((const xRealSort*)b)->V), fabs(((const xRealSort*)a)->V));
}

int sortabs_real_unorder(const void* a, const void* b)
{
	return _cmp(fabs(*(const double*)b), fabs(*(const double*)a));
}

int sort_real_unorder(const void* a, const void* b)
{
	// Orders bare doubles descending; asc_sort_real below is the ascending counterpart.
	return _cmp(*(const double*)b, *(const double*)a);
}

int asc_sort_real(const void* a, const void* b)
{
	return _cmp(*(const double*)a, *(const double*)b);
}

int sort_str(const void* a, const void* b)
{
	return strcmp(((const xStrSort*)a)->V, ((const xStrSort*)b)->V);
}

int sort_str_desc(const void* a, const void* b)
{
	return strcmp(((const xStrSort*)b)->V, ((const xStrSort*)a)->V);
}

int sort_natstr(const void* a, const void* b)
{
	return strnatcmp(((const xStrSort*)a)->V, ((const xStrSort*)b)->V);
}

int sort_natstr_desc(const void* a, const void* b)
{
	return strnatcmp(((const xStrSort*)b)->V, ((const xStrSort*)a)->V);
}

int sort_uint(const void* a, const void* b)
{
	return _cmpKey(((const xUintSort*)a)->V, ((const xUintSort*)b)->V);
}

int sort_uint_desc(const void* a, const void* b)
{
	return _cmpKey(((const xUintSort*)b)->V, ((const xUintSort*)a)->V);
}

/*
 * Natural order
 */

static inline bool _isDigit(char c)
{
	// Casts to unsigned char because the ctype functions are undefined for negative char values
	// other than EOF.
	return isdigit((unsigned char)c) != 0;
}

static inline bool _isSpace(char c)
{
	return isspace((unsigned char)c) != 0;
}

// Digit runs of which one starts with 0: compared from the left, the run
// that ends first being smaller.
static int _cmpLeft(const char* a, const char* b)
{
	for (;; a++, b++) {
		bool da = _isDigit(*a), db = _isDigit(*b);
		if (!da && !db) return 0;
		if (!da) return -1;
		if (!db) return 1;
		if (*a < *b) return -1;
		if (*a > *b) return 1;
	}
}

// Digit runs without a leading 0: the longer run is larger; with equal
// lengths the first differing digit decides.
static int _cmpRight(const char* a, const char* b)
{
	int bias = 0;
	for (;; a++, b++) {
		bool da = _isDigit(*a), db = _isDigit(*b);
		// bias holds the first differing digit but matters only when both runs end together: 123
		// against 129 returns -1 from bias, while 99 against 100 returns -1 from length.
		if (!da && !db) return bias;
		if (!da) return -1;
		if (!db) return 1;
		if (!bias) {
			if (*a < *b) bias = -1;
			else if (*a > *b) bias = 1;
		}
	}
}

static int _strnatcmp(const char* a, const char* b, bool foldCase)
{
	size_t i = 0, j = 0;
	for (;;) {
		while (_isSpace(a[i])) i++;
		while (_isSpace(b[j])) j++;
		char ca = a[i], cb = b[j];

		if (_isDigit(ca) && _isDigit(cb)) {
			// A leading zero on either side selects the left-aligned comparison, so "01" sorts
			// before "1".
			int r = (ca == '0' || cb == '0') ? _cmpLeft(a + i, b + j) : _cmpRight(a + i, b + j);
			// Equal digit runs fall through to the character comparison below, which then walks
			// the run one character at a time.
			if (r) return r;
		}
		// Both strings ended together after skipping whitespace, so they are equal. When only one
		// has ended, its terminating 0 compares below any ASCII character.
		if (!ca && !cb) return 0;

		// Characters compare as signed chars
		signed char sa = (signed char)ca, sb = (signed char)cb;
		if (foldCase) {
			sa = (signed char)toupper((unsigned char)ca);
			sb = (signed char)toupper((unsigned char)cb);
		}
		if (sa < sb) return -1;
		if (sa > sb) return 1;
		i++;
		j++;
	}
}

int strnatcmp(const char* a, const char* b)
{
	return _strnatcmp(a, b, false);
}

int strnatcasecmp(const char* a, const char* b)
{
	return _strnatcmp(a, b, true);
}

/*
 * Sparse vector-matrix product
 */

double* sseVpP(const double* x, unsigned n, const double* values, unsigned m,
	const unsigned* rowEnds, const unsigned* colIdx, const double* mask)
{
	// rowEnds[j] is the end offset of row j's entries in values and colIdx, and the row begins at
	// the previous end, or at 0 for j=0. With rowEnds {2,3}, row 0 uses p=0..1 and row 1 uses p=2.
	// A zero mask entry skips the row.
	double* v = _sseEmptyVec(m);
	for (unsigned j = 0; j < n; j++) {
		if (mask && mask[j] == 0.0) continue;
		size_t end = rowEnds[j];
		for (size_t p = j ? rowEnds[j - 1] : 0; p < end; p++)
			v[colIdx[p]] += x[j] * values[p];
	}
	return v;
}

} // namespace TORVEL
