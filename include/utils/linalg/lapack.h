// The machine's OpenBLAS (with its LAPACK), loaded at run time, and the
// sample-by-sample decompositions that go through it once the order is large
// enough to pay: the positive-definite inverse with its log-determinant
// (dpotrf, dpotri), the symmetric eigendecomposition (dsyevd) and the
// symmetric pseudo-inverse built on it (dsyrk).
//
// The library is looked for once, as libopenblas.so.0, with its own thread
// count set to 1 before it loads (so it starts no thread of its own); without
// it every caller keeps the project's own routines, which also stay for the
// small orders and serve as the reference the tests compare with.
//
// Threads: each wrapped call below runs under one process-wide lock with the
// library's thread count set to --thread (at least 1, at most one thread per
// 250 of the order: smaller pieces cost more in hand-overs than they save)
// and restored after.
// Single-threaded, the results do not depend on --thread; with more than one
// thread the library's blocked Cholesky and its tridiagonal reduction may cut
// their sums differently, so the last bits of a result may change with
// --thread (the tests hold both to the own routines' tolerance). Callers that
// keep the library on one thread for many small factorisations at once (the
// pathway fit) take the raw dpotrf entry instead.
//
// Matrices are the project's row-pointer arrays: a symmetric matrix is read
// from its lower triangle (row i holds columns 0..i), so a lower-triangle
// array or a full square may be passed. Results are new, owned by the
// caller, from the aligned allocators (core/memmgr.h).
#ifndef __KALDEN_UTILS_LAPACK_H__
#define __KALDEN_UTILS_LAPACK_H__

#include <string>

namespace TORVEL {

/* Loading */

// dpotrf with the Fortran calling convention (uplo, n, a, lda, info).
typedef void (*tLapackPotrf)(const char*, const int*, double*, const int*, int*);

// Loads the library once (any thread; later calls only look). The dpotrf
// entry, or null when the library or its thread switch is missing. Calls
// through it run on the calling thread while no wrapped call below runs.
tLapackPotrf lapackPotrfEntry();
// True when the library and every routine the wrappers need were found.
bool lapackAvailable();
// The name of the kernels the library runs (loading it if need be), or ""
// without it. On a processor with AVX2 they are the 256-bit FMA kernels
// ("Haswell") unless OPENBLAS_CORETYPE names others, so that a run gives
// the same bits with and without AVX-512.
std::string lapackCoreName();

/* When the library is used */

// The smallest order sent to the library (default 200). The environment
// variable VESTRAL_LAPACK, read once, may set it: a number, or "off" for the
// own routines at every order. lapackSetMinOrder sets it for tests (0 means
// never) and returns the previous value.
unsigned lapackMinOrder();
unsigned lapackSetMinOrder(unsigned order);
// True when an order n problem goes to the library: it is loaded, n is at
// least the smallest order, and a caller opened an xLapackScope (or a test
// set the order with lapackSetMinOrder). The scope keeps the other users of
// the shared routines (the pathway fits, whose tables are pinned bit for
// bit) on the own routines.
bool lapackFor(unsigned n);
// True while a sample-by-sample decomposition runs (an xLapackScope is
// open), at every order and with or without the library: the own routines
// then take the relative decisions that the library route takes, so that
// both give the same answer.
bool lapackScoped();
// Opened around a sample-by-sample decomposition: the library route is on
// while any scope is open.
class xLapackScope
{
public:
	xLapackScope();
	~xLapackScope();
	xLapackScope(const xLapackScope&) = delete;
	xLapackScope& operator=(const xLapackScope&) = delete;
};

/* Decompositions (the eigen routines return false, storing nothing, when
   the library is missing, a value is not finite or the routine reports a
   failure) */

// Inverse of the symmetric positive-definite S (lower triangle read) by
// dpotrf and dpotri: on success (1) *out receives a new lower-triangle array
// (_sseSymMat layout), *logdet (when given) log det S as the sum of the
// logarithms of the squared pivots. 0 when S does not count as positive
// definite: a squared pivot not above pivotFloor (the caller's relative
// floor, the same its own Cholesky route applies; 0 takes every positive
// pivot); -1, storing nothing, when the library is missing or S holds a
// value that is not finite (the own routine then decides).
int lapackCholInverse(const double* const* S, unsigned n, double pivotFloor, double*** out, double* logdet);

// Eigendecomposition of the symmetric A (lower triangle read) by dsyevd.
// *values receives a new vector of the n eigenvalues in decreasing order;
// with vectors given, *vectors receives a new full n x n matrix of
// orthonormal eigenvectors, eigenvector k in row k (column k when transpose
// is set), in the same order. The sign of each eigenvector is the library's.
bool lapackSymEigen(const double* const* A, unsigned n, double** values, double*** vectors, char transpose);

// Pseudo-inverse of the symmetric A (lower triangle read) from its
// eigendecomposition: eigenvalues whose magnitude is below tol times the
// largest magnitude are dropped (the singular values of a symmetric matrix
// are the magnitudes of its eigenvalues, so this is the SVD route's
// decision), and the kept ones assemble V diag(1/lambda) V' by dsyrk, the
// positive and the negative eigenvalues in turn. *out receives a new
// lower-triangle array; *logdetInv (when given) the sum of log(1/|lambda|)
// over the kept values; *rank (when given) their number.
bool lapackSymPinv(const double* const* A, unsigned n, double tol, double*** out, double* logdetInv,
	unsigned* rank);

} // namespace TORVEL

#endif
