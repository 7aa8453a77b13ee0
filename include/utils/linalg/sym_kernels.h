// Kernels of the symmetric matrix products: free functions on raw
// row-pointer storage (see utils/linalg/matrix_kernels.h for the storage letters
// and conventions). S and T are symmetric in lower-triangle storage (row i
// holds its first i + 1 values; element (i, j) is read from row max(i, j) at
// column min(i, j)); A and B are dense with their row and column counts.
//
// Every stored element of a symmetric operand is read once and applied to
// both triangles; inner loops run two lanes at a time over even-aligned pairs
// from the row start, then one scalar step for an odd last element.
// Results are new arrays owned by the caller (deallocMatrix(m, rows,
// (void*)1); vectors free()). Allocation failures stop the run naming
// "utils/linalg/sym_kernels". NaN propagates.
#ifndef __KALDEN_UTILS_SYM_KERNELS_H__
#define __KALDEN_UTILS_SYM_KERNELS_H__

// The other symmetric kernels (sseVpS, sseSpD, sseStS, krnkSS, ..) and the
// conventions.
#include "utils/linalg/matrix_kernels.h"

namespace TORVEL {

// Dense n x n S T. n != m halts with SYST_INVL_DIM_MSG on "matrix
// multiplication" (n, m).
double** sseSpS(const double* const* S, unsigned n, const double* const* T, unsigned m);
// S S as a new lower triangle.
double** sseSpS(const double* const* S, unsigned n);
// Dense r x n A S. c != n halts "Column size of first matrix [c] is not
// match with dimension of second symmetric matrix [n]".
double** sseMpS(const double* const* A, unsigned r, unsigned c, const double* const* S, unsigned n);
// Dense n x c S B. r != n halts "Row size of second matrix [r] is not match
// with dimension of first symmetric matrix [n]".
double** sseSpM(const double* const* S, unsigned n, const double* const* B, unsigned r, unsigned c);
// Dense n x r S B'. c != n halts with SYST_INVL_DIM_MSG on "matrix
// multiplication" (n, c).
double** sseSpMt(const double* const* S, unsigned n, const double* const* B, unsigned r, unsigned c);
// Lower triangle (with the diagonal) of A S as a new r x r symmetric array,
// for products known to be symmetric. r != c halts "First matrix must be
// square, but dimension is [r*c]"; c != n halts with the sseMpS message.
double** sym_sseMS(const double* const* A, unsigned r, unsigned c, const double* const* S, unsigned n);
// A S A' as a new r x r lower triangle: row i of A times S (sseVpS), then its
// dot products with rows 0..i of A. c != n halts with the sseVpS message.
double** sseMSMt(const double* const* A, unsigned r, unsigned c, const double* const* S, unsigned n);
// Dense n x n S T S: the dense S T, then that times S. n != m as sseSpS.
double** sseSSS(const double* const* S, unsigned n, const double* const* T, unsigned m);
// S v as a new zeroed-then-filled aligned array of n doubles.
double* sseSpV(const double* const* S, unsigned n, const double* v);
// Entries 0..k-1 of S v into the caller's out (at least k doubles): they are
// zeroed first, then entry j < min(k, n) receives (S v)_j (entries from n on
// stay 0); entries from k on are not touched. n != m halts with the sseVpS
// message.
void sseVpS(const double* v, unsigned n, const double* const* S, unsigned m, unsigned k, double* out);
// New k x k lower triangle of the rows and columns i with mask[i] == value,
// in index order. A count other than k halts "Invalid subset making,
// desired [k] but subsetted [count]" before anything is written.
double** sseSsubsetRect(const double* const* S, unsigned n, const char* mask, char value, unsigned k);
// New vector of the K column sums of the R x K dense M (row 0 copied, the
// other rows added in order); K (unsigned)-1 means K = R.
double* sseMsumCol(const double* const* M, unsigned R, unsigned K);

} // namespace TORVEL

#endif
