// Dense LU factorisation, triangular substitution and small dense helpers on
// plain row-pointer matrices (double**, full n x n storage: n rows of n
// values; nothing here reads a packed triangle).
//
// The packed LU factor: one n x n matrix holding both factors of A = L U.
// Entries strictly below the diagonal are L (unit lower triangular; its
// diagonal of ones is not stored), entries on and above it are U. LUdecomp
// and LU below make it, and so do symLUdecomp / SsymLUdecomp
// (utils/linalg/matrix_inv.h). symLUsolve, the column solve against that factor
// used by the symmetric inversions, is declared in utils/linalg/matrix_inv.h and
// built from LTsolve and UTsolve.
//
// Sums: the substitutions add their dot products in two lanes (even and odd
// positions of a two-aligned stretch, the lanes then added) with the odd
// head and tail terms added on their own, as each routine below says; the
// order is fixed so that results do not depend on the build. Rows and
// vectors need not be aligned, though the aligned allocators' rows
// (core/memmgr.h) are the usual input.
//
// Ownership: the caller owns every matrix and vector it passes. The new
// matrices of GJ_invMatrix and subsetMatrix are made with array new (rows not
// aligned, not padded) and released with deallocMatrix(m, rows, nullptr).
//
// Zero pivots: an exactly zero pivot is reported through the result (-1, or
// null) and never stops the run; a NaN pivot is not caught and propagates.
// Only allocation failures stop the run (errors 40 and 41).
//
// Threads: no routine keeps state or takes a lock; each only reads its input
// matrices and writes its own outputs, so several threads may solve against
// one shared factor at once, each into its own vectors.
#ifndef __KALDEN_UTILS_LU_H__
#define __KALDEN_UTILS_LU_H__

#include "utils/linalg/matrix_inv.h"

namespace TORVEL {

/* Substitution against a packed LU factor */

// Forward substitution L y = e_k with the unit lower part of LU: y[0..n-1].
// Row i's sum: terms j = 0 .. (i rounded down to even) - 1 in two lanes, the
// lanes added, then the term j = i - 1 when i is odd. n = 0 writes nothing.
void LTsolve(const double* const* LU, double* y, unsigned n, unsigned k);
// Backward substitution U x = y with the upper part of LU, in place on y;
// every solved value is also stored in x. Returns 0, or -1 at an exactly
// zero U[i][i], when only x[i+1 .. n-1] (and y's) have been written. n = 0
// returns 0 and touches nothing. Row i's sum: the term j = i + 1 when i + 1
// is odd, then the two-lane stretch up to (n rounded down to even) - 1, the
// lanes added, then the term j = n - 1 when n is odd.
int UTsolve(const double* const* LU, double* y, unsigned n, double* x);
// Forward substitution L x = b, general right-hand side, summed as LTsolve.
void Unit_Lower_Triangular_Solve(const double* const* LU, const double* b, double* x, unsigned n);
// LTsolve(LU, x, n, k) with the arguments in this order.
void Unit_Lower_Triangular_Solve2(const double* const* LU, unsigned k, double* x, unsigned n);
// Backward substitution U x = b, summed as UTsolve; b is not changed, each
// solved value goes to x and to x2. The unsigned argument is not read.
// Returns 0, or -1 at an exactly zero pivot (x and x2 then hold the rows
// below it only); n = 0 returns 0.
int Upper_Triangular_Solve(const double* const* LU, unsigned unused, const double* b, double* x,
	unsigned n, double* x2);

/* Factorisations */

// Doolittle factorisation without pivoting, in place into the packed layout;
// returns A. A zero A[0][0] returns null with A untouched; a zero pivot
// further down returns null with A partly factored. n <= 1 returns A after
// the first test (n = 0: at once, nothing read).
double** LUdecomp(double** A, int n);
// Gaussian elimination without pivoting, in place into the packed layout.
// No checks: a zero pivot leaves infinities or NaNs.
void LU(double** A, unsigned n);

/* Inversion and helpers */

// Inverse of a square matrix by Gauss-Jordan elimination with partial
// pivoting (in each column the row of largest magnitude among those not yet
// eliminated), as a new n x n matrix; A is not changed. A column without a
// non-zero pivot (an exactly singular matrix) returns null. n = 0 returns an
// empty row array (release with delete[]).
double** GJ_invMatrix(const double* const* A, unsigned n);
// Copy of the nrows x ncols block of A at row row0, column col0, as a new
// matrix.
double** subsetMatrix(const double* const* A, unsigned row0, unsigned nrows, unsigned col0,
	unsigned ncols);
// Sum of the first min(rA, cE) diagonal entries of A B E, with A rA x cA,
// B cA x cB and E cB x cE (rB and rE are not read).
double diagSum3matrix(const double* const* A, unsigned rA, unsigned cA, const double* const* B,
	unsigned rB, unsigned cB, const double* const* E, unsigned rE, unsigned cE);
// The same trace through one work row (row i of A B, two columns at a
// time). With transposed set, E is given as its transpose (cE x cB) and
// read by rows; rE and cE still describe E itself.
double diagSum3matrixSSE(const double* const* A, unsigned rA, unsigned cA, const double* const* B,
	unsigned rB, unsigned cB, const double* const* E, unsigned rE, unsigned cE, char transposed);

// The inversion routine for general square matrices: SO_invMatrix.
typedef double** (*tInvMethod)(const double* const*, unsigned);
tInvMethod getInvMethod();

} // namespace TORVEL

#endif
