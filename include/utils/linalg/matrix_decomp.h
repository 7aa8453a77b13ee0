// Decompositions of raw row-pointer matrices: the eigendecomposition of a
// symmetric matrix (Householder tridiagonalisation and implicit-shift QL),
// the symmetric square roots built on it, the singular value decomposition
// of a square matrix (Golub-Reinsch) with the pseudo-inverse built on it,
// and the transpositions.
//
// Matrices are arrays of row pointers to 16-byte-aligned rows (full n x n
// squares unless said otherwise). Results are new, owned by the caller:
// vectors released with free(), matrices with deallocMatrix(m, n, (void*)1)
// (transpose: see there). No routine keeps state between calls; different
// matrices may be decomposed on different threads at once.
//
// Thresholds are relative: 2^-52 (2.220446049250313e-16) times a maximum
// over the values at hand.
#ifndef __KALDEN_UTILS_MATRIX_DECOMP_H__
#define __KALDEN_UTILS_MATRIX_DECOMP_H__

namespace TORVEL {

/* Eigendecomposition */

// Eigenvalues of the symmetric A (only its lower triangle is read, so a
// lower-triangle array or a full square may be passed; A is not changed) as
// a new vector of n values. With vectors given, *vectors receives a new n x n
// matrix of orthonormal eigenvectors: eigenvector k is row k, or column k
// when transpose is set. Unless keepOrder is set the eigenvalues are sorted
// by decreasing value, their vectors with them. Finally every eigenvalue
// below 2^-52 x the largest magnitude becomes 0 (every negative one too).
// Non-convergence (500 iterations on one eigenvalue): with fail given, *fail
// = 1, nothing is stored through vectors and NULL is returned; without it, A
// is written as "eigen.failed.mat" and the run halts "Eigendecomposition
// failed of dimension [n] matrix". On success *fail = 0.
double* EIGENDECOMPOSITION(const double* const* A, int n, char* fail, double*** vectors, char transpose,
	char keepOrder);
double* EIGENDECOMPOSITION(const double* const* A, int n, double*** vectors, char transpose,
	char keepOrder);
// New full n x n symmetric square root V diag(sqrt lambda) V' of the
// symmetric A (lower triangle read); eigenvalues below 2^-52 x the largest
// (from 0) count as 0. The switch is not used.
double** sqrtMatrix(const double* const* A, unsigned n, char unused = 1);
// The same from given eigenvectors (column k of V) and eigenvalues; lambda is
// overwritten with the square roots (or 0).
double** sqrtMatrixEV(const double* const* V, double* lambda, unsigned n, char unused = 1);

// Pseudo-inverse V diag(1/lambda) V' of the symmetric A (lower triangle read)
// as a new full n x n matrix through out, lambda and V from the flag-less
// EIGENDECOMPOSITION (a failure halts); eigenvalues below 2^-52 x the
// largest (from 0) are dropped. rank (when given) receives the number kept.
// Returns 1.
char EDinverse(const double* const* A, unsigned n, double*** out, unsigned* rank = nullptr);
// From given eigenvectors (column k of V) and eigenvalues: lambda becomes
// 1/lambda, or 0 below 2^-52 x the largest (from 0). New n x n matrix with
// the lower triangle of V diag(lambda) V'; zeros above the diagonal.
double** eigenInvSymMatrix(const double* const* V, double* lambda, unsigned n);
// V diag(sqrt(max(lambda, 0))) V' of the full symmetric A (not changed) as a
// new n x n matrix, through tred2 and tqli (a non-convergence is ignored).
double** eigenInvMatrix(const double* const* A, unsigned n);

/* Alternative eigen routines and their building blocks */

// EIGENDECOMPOSITION in stages (trdg, accumulation, getEvEx) on a copy of
// the full n x n A (diagonal and upper triangle read). No sorting; negative
// eigenvalues become 0 when clipNeg is set; eigenvectors as rows, or columns
// with transpose (which needs vectors). *fail (when given) receives 1 on
// non-convergence (200 iterations; NULL returned, nothing stored through
// vectors) and 0 on success. n = 0 returns NULL. A reduction slower than a
// second reports the three stage times as verbose lines.
double* eigenDecomp2(const double* const* A, unsigned n, char* fail, double*** vectors, char transpose,
	char clipNeg);
// tred2 + tqli on a copy of the full A. *fail (required) receives tqli's
// result (1: no convergence). Eigenvalues sorted by decreasing magnitude,
// negatives set to 0 when clipNeg is set; *vectors (required) receives a new
// n x n matrix with eigenvector j in row j (rows set) or column j.
double* eigenDecomp(const double* const* A, unsigned n, char* fail, double*** vectors, char rows,
	char clipNeg);
// Eigenvalues only, sorted by decreasing magnitude, in a new vector with room
// for n + 1 values: sseTred2 on A itself (A is destroyed), then tqli1, whose
// result goes to *fail (when given).
double* eigen(double** A, unsigned n, char* fail);
// The count dominant eigenvalues of the full symmetric A by power iteration
// (at most 100 per value, stopping once the residual is below tol) with
// deflation of A in place; a new vector sorted by decreasing magnitude.
double* EVpower(double** A, unsigned n, unsigned count, double tol);
// Lanczos iteration (no reorthogonalisation) of steps steps on the full
// symmetric A; the tridiagonal eigenvalues (by decreasing magnitude) that
// repeat within tol are taken once per run and printed to standard output,
// at most maxCount of them (0xFFFFFFFF: n). *found receives their number;
// the new vector has room for maxCount values. The iteration stops early when
// the Krylov space is exhausted (a zero residual).
double* EVlanczos(const double* const* A, unsigned n, unsigned steps, unsigned* found, unsigned maxCount,
	double tol);
// Classical Jacobi rotations on the full symmetric A (changed in place) until
// the largest off-diagonal magnitude is below tol or after maxLoops steps;
// the diagonal, unsorted, goes to a new vector through ev. Returns 1.
int jcbi(double** A, double** ev, int n, double tol, int maxLoops);

// Householder reduction of the full symmetric A (lower triangle read) to
// tridiagonal form: d the diagonal, e[i] couples i-1 and i (e[0] = 0); the
// orthogonal transformation is left in A, basis vectors in columns. tred2
// runs on the vector kernels, tred2_dbl on plain loops.
void tred2(double** A, int n, double* d, double* e);
void tred2_dbl(double** A, int n, double* d, double* e);
// The same reduction two values at a time; only d and e are meaningful
// afterwards (A is left part-way).
void sseTred2(double** A, int n, double* d, double* e);
// Eigenvalue-only reduction (lower triangle): d and e as in tred2; A is left
// part-way. Re-entrant.
void tred1(unsigned n, double** A, double* d, double* e);
// Step 2 of EIGENDECOMPOSITION in place on the full W (diagonal and upper
// triangle read): d the diagonal, e[i] couples i and i+1 (e[n-1] = 0); row i
// keeps its reflection vector. Long runs show a progress line.
void trdg(double** W, unsigned n, double* d, double* e);
// Implicit QL on d and e in the tred2 layout (e is shifted down first); at
// most 200 iterations per eigenvalue; rotations on the columns of Z.
// Returns 1 on non-convergence, 0 otherwise.
int tqli(double* d, double* e, int n, double** Z);
int tqli_dbl(double* d, double* e, int n, double** Z);
// Eigenvalues only, the same shift, at most 100 iterations per eigenvalue;
// the eigenvalues are then sorted by decreasing magnitude. Returns 1 on
// non-convergence, 0 otherwise.
int tqli1(int n, double* d, double* e);
// e already aligned (e[i] couples i and i+1); at most 30 iterations per
// eigenvalue, then d and e are written as "d.tqli2" and "e.tqli2" and the run
// halts. Rotations on the columns of Z when vectors is 1. Returns 1.
int tqli2(double* d, double* e, int n, double** Z, char vectors);
// Steps 4 and 5 of EIGENDECOMPOSITION on d and e (the trdg layout), rotating
// the rows of Z unless noVectors is set, at most 200 iterations per
// eigenvalue: returns 1 on non-convergence. Then, with M the largest |d|,
// values below M 2^-52 in magnitude (and negatives when clipNeg) become 0;
// returns 0.
int getEvEx(double** Z, double* d, double* e, unsigned n, char clipNeg, char noVectors);

/* Singular value decomposition */

// A = U diag(w) V' for a full n x n A: A is overwritten by U, w receives the
// n singular values (non-negative, in the order the iteration leaves them)
// and V (n x n, the caller's) the right singular vectors in its columns.
// Returns false when a singular value did not converge in 30 passes (A, w,
// V are then left part-way); n = 0 returns true.
bool SingularValueDecomposition(double** A, int n, double* w, double** V);
// U diag(1/w) V' of the full n x n A (not changed) as a new n x n matrix
// through out: the pseudo-inverse of a symmetric A, the transpose of the
// pseudo-inverse otherwise; 1/w is set to 0 where w is below 2^-52 x the
// largest w. rank (when given) receives the number of kept values. Returns
// the decomposition's success flag; *out is written either way.
bool SVDinverse(const double* const* A, unsigned n, double*** out, unsigned* rank = nullptr);
// SingularValueDecomposition for n >= 1; n = 0 halts "Internal problem in SVD
// function (no observations left?)".
bool SVDcmp(double** A, double* w, double** V, int n);
// SingularValueDecomposition; n < 1 returns true at once.
bool SVDcmp2(double** A, double* w, double** V, int n);
// Singular value of the single column x (m values) by one Householder step
// in single precision: w = -|x| when x[0] >= 0, +|x| otherwise, and x becomes
// x / w (w x reproduces the input up to float rounding); a zero x gives w = 0
// and x = (1, 0, ..). Returns 1, or 0 with a message on standard error when
// m < 1.
int dsvd(double* x, int m, double* w);

/* Transposition */

// New cols x rows matrix with element (i, j) = M(j, i); M is not changed.
// The row array comes from array new and each row is a 16-byte-aligned
// block: release with deallocMatrix(m, cols, (void*)1).
double** transpose(const double* const* M, unsigned rows, unsigned cols);
// Square M transposed in place; a matrix that is not square halts "Can't do
// self-transpose[rows x cols]".
void transposeSelf(double** M, unsigned rows, unsigned cols);

} // namespace TORVEL

#endif
