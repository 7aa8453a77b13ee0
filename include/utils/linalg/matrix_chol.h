// Cholesky factorisation A = L L' of full symmetric matrices, the product
// L diag(D) L', and the determinants built on the factorisation.
//
// Matrices are full n x n arrays of row pointers to 16-byte-aligned rows
// (core/memmgr.h) holding both triangles of the symmetric matrix. The
// factorisations read the diagonal, column 0 below the diagonal and, for the
// other columns, the elements above the diagonal (A[i][j], j > i); they write
// the factor below the diagonal. Rows are factorised in order (row 0, then
// for each row i its pivot and the column i below it); the sums of products
// run in pair order (utils/linalg/vector_kernels.h).
#ifndef __KALDEN_UTILS_MATRIX_CHOL_H__
#define __KALDEN_UTILS_MATRIX_CHOL_H__

namespace TORVEL {

// A overwritten by its lower-triangular factor L, zeros above the diagonal.
// A pivot that is not positive writes A in its current (partly factorised)
// state as the text matrix "chol.fail.mat" under the output prefix, then
// halts "choldc failed".
void chol(double** A, unsigned int n);

// Out (the caller's n x n) = L diag(D) L', both triangles. L must hold zeros
// above its diagonal (as chol leaves it); D is a 16-byte-aligned array of n
// values.
void sseLDLt(double** L, unsigned int n, double* D, double** Out);

// Determinant of A as the product of the squared pivots; A's lower part below
// the diagonal receives the factor, the diagonal and upper part stay. n <= 1
// gives A[0][0] (1 for n = 0). A first pivot that is not positive halts
// "choldc failed"; a later one gives NaN. A product above the largest finite
// double halts "Too large determinant for det()".
double detCholesky(double** A, unsigned int n);

// Natural logarithm of the determinant (log of the first pivot plus the logs
// of the later ones, in order); A changes as with detCholesky. Any pivot that
// is not positive halts "choldc failed". n = 0 gives 0.
double determinantCholesky(double** A, unsigned int n);

} // namespace TORVEL

#endif
