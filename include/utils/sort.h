// Sort records and the qsort comparators over them, the natural-order text
// comparison and the sparse vector-matrix product.
//
// Every comparator takes two element pointers as qsort does and returns a
// negative, zero or positive value. The comparators over doubles treat an
// unordered pair (NaN) as equal: they are meant for qsort only and must not
// be turned into predicates for std::sort.
#ifndef __KALDEN_UTILS_SORT_H__
#define __KALDEN_UTILS_SORT_H__

namespace TORVEL {

// A value with its position. Arrays are made with array new and released by
// the caller with array delete.
struct xRealSort {
	unsigned int i;
	double V;
};

// A text with its position (the text is borrowed).
struct xStrSort {
	unsigned int i;
	const char* V;
};

// An unsigned key with its position.
struct xUintSort {
	unsigned int i;
	unsigned int V;
};

// Records {i, values[i]} for i = 0..n-1. With a count pointer, the values
// equal to -9 are left out (the others keep their input index and order)
// and the number of records made is stored through it. The array always
// has room for n records.
xRealSort* buildRealSort(const double* values, unsigned n, unsigned* count = nullptr);
// The same with |values[i]|; the -9 test is made on the signed value.
xRealSort* buildArealSort(const double* values, unsigned n, unsigned* count = nullptr);

// xRealSort by value, ascending / descending.
int sort_real(const void* a, const void* b);
int sort_real_desc(const void* a, const void* b);
// xRealSort by absolute value, descending.
int sortabs_real(const void* a, const void* b);
// double by absolute value, descending.
int sortabs_real_unorder(const void* a, const void* b);
// double by value, descending.
int sort_real_unorder(const void* a, const void* b);
// double by value, ascending.
int asc_sort_real(const void* a, const void* b);
// xStrSort by text, byte by byte, ascending / descending.
int sort_str(const void* a, const void* b);
int sort_str_desc(const void* a, const void* b);
// xStrSort by text in natural order, ascending / descending.
int sort_natstr(const void* a, const void* b);
int sort_natstr_desc(const void* a, const void* b);
// xUintSort by key, ascending / descending.
int sort_uint(const void* a, const void* b);
int sort_uint_desc(const void* a, const void* b);

// Natural order: digit runs compare by value (runs starting with 0 digit by
// digit from the left), white space is skipped; -1, 0 or 1.
int strnatcmp(const char* a, const char* b);
// The same with letters compared as upper case.
int strnatcasecmp(const char* a, const char* b);

// v = x' P for an n x m matrix P in compressed rows: row j holds the stored
// positions from rowEnds[j-1] (0 for row 0) to rowEnds[j]-1, with values and
// column indices colIdx. Rows whose mask entry is 0 are skipped (a null mask
// keeps every row). Returns a new 16-byte-aligned vector of m doubles that
// the caller releases with free().
double* sseVpP(const double* x, unsigned n, const double* values, unsigned m,
	const unsigned* rowEnds, const unsigned* colIdx, const double* mask = nullptr);

} // namespace TORVEL

#endif
