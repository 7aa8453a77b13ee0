// Matrix utilities: free functions on raw row-pointer storage that fill,
// search, cut, reorder and summarise matrices.
//
// Storage: a full square (or rows x cols) matrix has row i holding every
// column; "symmetric" storage is the lower triangle, row i holding its first
// i + 1 values (element (i, j) with j > i is (j, i)). Inputs are read as full
// matrices unless a function says symmetric. Every row is 16-byte aligned.
//
// Results marked "new" are allocated here and owned by the caller, who
// releases them with deallocMatrix(m, rows, (void*)1) (vectors with free()).
// Row and column counts are 32-bit; element counts are computed in size_t.
// Indices are the caller's business unless a function says it checks them.
#ifndef __KALDEN_UTILS_MATRIX_UTIL_H__
#define __KALDEN_UTILS_MATRIX_UTIL_H__

#include <vector>

namespace TORVEL {

// How a square input to a subset is stored.
typedef enum _xMatStorage {
	MATSTORE_FULL = 0,   // row i holds all n values
	MATSTORE_LOWER = 1,  // lower triangle: row i holds its first i + 1 values
} xMatStorage;

/* Fill and search */

// Every element 0.
void sseMset0(double** M, unsigned rows, unsigned cols);
// Every stored element of the symmetric S set to x.
void sseSinit(double** S, unsigned n, double x);
// Smallest (largest) element. r and c, when given, receive its row and
// column. Scanned row by row, column by column, an element wins only when
// strictly smaller (larger): ties keep the first position, a NaN is never
// chosen, and a NaN at (0, 0) stays the answer. An empty matrix stops the run.
double sseMmin(const double* const* M, unsigned rows, unsigned cols, unsigned* r = nullptr,
	unsigned* c = nullptr);
double sseMmax(const double* const* M, unsigned rows, unsigned cols, unsigned* r = nullptr,
	unsigned* c = nullptr);
// New symmetric n x n matrix of (rand() % 100000) / 1000, stored rows in
// order (0,0), (1,0), (1,1), ..: one rand() per stored element.
double** sseSrand(unsigned n);

/* Sub-matrices */

// New rowCount x colCount copy of the block starting at (rowStart, colStart).
double** sseMsubset(const double* const* M, unsigned rowStart, unsigned rowCount, unsigned colStart,
	unsigned colCount);
// New k x k matrix (k = number of indices), element (i, j) = M(idx[i],
// idx[j]); n is not used. Indices may repeat and come in any order.
double** sseMsubset(const double* const* M, unsigned n, const std::vector<int>& idx);
// The same for an index array of k entries; k (unsigned)-1 means n.
double** sseMsubset(const double* const* M, unsigned n, const unsigned* idx, unsigned k);
// New symmetric k x k matrix: the block of the symmetric S from (start, start).
double** sseSsubset(const double* const* S, unsigned start, unsigned k);
// New k x k matrix of the listed indices (any order, repeats allowed) of the
// symmetric n x n matrix M: element (i, j) = M(idx[i], idx[j]). Row i holds
// all k values, its lower part (j <= i) as the symmetric result and its upper
// part mirrored from it, so the result is both a full square and a valid
// lower-triangle matrix.
// The storage argument says how M is stored:
//  - MATSTORE_FULL (default): M is a full square (row i has n values); its
//    lower triangle M(idx[i], idx[j]), j <= i, is read;
//  - MATSTORE_LOWER: M is in lower-triangle storage (a cSymMatrix's rows,
//    the dataset's relationship matrix for the kinship-based conditional
//    variances); M(a, b) with b > a is read as M(b, a).
// An index outside 0 .. n-1 stops the run.
double** sseSsubset(const double* const* M, unsigned n, const std::vector<int>& idx,
	xMatStorage storage = MATSTORE_FULL);
// New square matrix: the full n x n M without index `from` (to = -1) or
// without the indices from .. to; the kept indices stay in order. A range
// outside the matrix stops the run.
double** sseSubremMatrix(const double* const* M, unsigned n, unsigned from, unsigned to = (unsigned)-1);
// Split of the full n x n S by a mask: "selected" indices have a non-zero
// mask byte and k must be their number (else the run stops). One pass over
// the indices in order fills
//   S11 (symmetric k x k) with S(i, c), selected c <= i, for selected i;
//   S12 (k x (n-k)) with S(i, c), every unselected c, for selected i;
//   S21 ((n-k) x k) with S(i, c), every selected c, for unselected i;
//   S22 (symmetric (n-k) x (n-k)) with S(i, c), unselected c <= i, for
//   unselected i.
// A null out-pointer leaves that part out.
// Returns S11; *S12, *S22 when given.
double** sseSplitMatrix(const double* const* S, unsigned n, const char* mask, unsigned k, double*** S12,
	double*** S22);
// Returns S22; *S12 when given.
double** sseSplitMatrixV2(const double* const* S, unsigned n, const char* mask, unsigned k, double*** S12);
// Returns S22; *S21 and *S11 when given.
double** sseSplitMatrix2(const double* const* S, unsigned n, const char* mask, unsigned k, double*** S21,
	double*** S11);
// New n x n matrix of M's rows and columns at n indices drawn with rand()
// from 0 .. count-1: without replacement (noReplace set) the x = rand() %
// (count - i)-th remaining candidate is taken and removed (n > count stops
// the run), otherwise rand() % count.
double** sseShuffleMatrix(const double* const* M, unsigned count, unsigned n, char noReplace);
// New symmetric n x n matrix built group by group: the indices sharing a
// label (first unvisited index first, members in index order) form a group,
// whose symmetric sub-matrix of S is handed to fn; fn returns a new k x k
// symmetric matrix whose element (a, b), b <= a, goes to (member a, member
// b). Label -1 marks an index as visited from the start. Elements between
// groups are 0. Both the sub-matrix and fn's result are released here (fn
// may return its argument).
double** sseSwalk(const double* const* S, unsigned n, const short* group,
	double** (*fn)(double**, unsigned));

/* Summary */

// *mean = new vector of the cols column means (column sums times 1/rows);
// *sd = new vector of the column standard deviations, divisor rows - 1 (the
// squared deviations added in row order). rows 0: NaN means and zero sd;
// rows 1: NaN sd. A null out-pointer leaves that result out.
void sseMsdmeanC(const double* const* M, unsigned rows, unsigned cols, double** mean, double** sd);

} // namespace TORVEL

#endif
