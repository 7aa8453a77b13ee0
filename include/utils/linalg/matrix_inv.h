// Inversion of raw row-pointer matrices (full n x n squares unless said
// otherwise) and the switch of --ginv that a failed symmetric inversion makes.
//
// Results are new matrices from the aligned allocators (core/memmgr.h),
// owned by the caller and released with deallocMatrix(m, n, (void*)1);
// eigenvalue vectors are released with free().
//
// The --ginv switch: a symmetric inversion that breaks down (invSymMat's LU
// path, cSymMatrix::inv) switches --ginv on for the rest of the run. It may
// happen on several pool threads at once: the first one updates the option
// record and its member once, under a lock; everyone else only sees the
// process-wide flag. Code that must know whether --ginv is on while pool
// threads may be inverting asks isGinvOn() instead of reading the member.
#ifndef __KALDEN_UTILS_MATRIX_INV_H__
#define __KALDEN_UTILS_MATRIX_INV_H__

namespace TORVEL {

/* The --ginv switch */

// Switches --ginv on for the rest of the run: the first call assigns the
// option ("ginv" = "1", forced) and refreshes its member, later calls only
// see the flag. Safe on any thread.
void switchGinvOn();
// True when --ginv is on: given by the user or switched on by a fallback.
// Safe on any thread.
bool isGinvOn();
// How many times switchGinvOn updated the option record (0 or 1).
unsigned ginvSwitchCount();
// Test hook: forgets the switch (flag and count) and sets the option back
// to off and unassigned. Only while no inversion runs.
void _resetGinvSwitch();

/* Symmetric inversion by LU */

// Inverse of a symmetric matrix given as a full n x n square, as a new
// zero-filled-then-written n x n matrix (row i = column i of the inverse).
// n = 1 and 2 in closed form: a zero (determinant) gives the notice "Matrix
// is singular" and NULL. Otherwise symLUdecomp, then one symLUsolve per
// column (on the pool when --thread is above 1 and useThreads is set; never
// from inside a pool thread). A breakdown of the decomposition or of a solve
// gives the notice "Matrix is not invertible so --ginv is used instead",
// switches --ginv on and returns the SVD pseudo-inverse, which is also
// written as "SVD.inv.cor"; a failed pseudo-inverse halts "Generalized
// inverse with SVD failed".
double** invSymMat(const double* const* A, unsigned n, unsigned useThreads = 0);
// The same for lower-triangle storage (row i holding i + 1 values); after a
// breakdown the pseudo-inverse of a full copy is returned and nothing is
// written.
double** SinvSymMat(const double* const* S, unsigned n, unsigned useThreads = 0);
// Doolittle LU without pivoting of a full symmetric square (read on and above
// the diagonal): new n x n matrix, U on and above the diagonal, L's
// multipliers below (unit diagonal implied). A zero pivot (the first one
// included) gives the notice "This matrix is singular" and NULL; a NaN
// multiplier gives NULL.
double** symLUdecomp(const double* const* A, unsigned n);
// The same for lower-triangle storage.
double** SsymLUdecomp(const double* const* S, unsigned n);
// Solves L U x = e_col with a combined LU matrix and writes x into
// out[0..n-1]. Returns 0, or -1 at a zero diagonal element of U (out then
// holds only the entries below it).
int symLUsolve(const double* const* LU, unsigned col, double* out, int n);

// Shared record of the threaded column solve.
struct xLUshared {
	unsigned N_size;       // n
	double** Ra_result;    // result rows
	double** Ra_LU;        // combined LU matrix
	int N_failed;          // set (atomically) by a body whose solve failed
};
// Work slot of the threaded column solve: columns N_first .. N_end-1.
struct xLUslot {
	unsigned N_first;
	unsigned N_end;
};
// Distribution callback: one equal-range batch over the n columns.
int LUdist(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot, void* Vp_shared,
	unsigned* Na_waitFlags);
// Thread body: solves the columns of its slot into their result rows.
int LUsolve(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);

/* Dense inversion by the sweep operator */

// Inverse of a square n x n matrix by Gauss-Jordan sweeps on a copy, with
// partial pivoting (the largest magnitude of the pivot column among the rows
// not yet swept). A matrix without a non-zero pivot in some column gives the
// notice "This matrix is singular" and NULL; zeros are never returned as an
// inverse. det (when given) receives the determinant: the product of the
// pivots, negated once per row exchange.
double** SO_invMatrix(const double* const* A, unsigned n);
double** SO_invMatrix(const double* const* A, unsigned n, double* det);
// The same as SO_invMatrix(A, n).
double** dbgSO_invMatrix(const double* const* A, unsigned n);

/* Family-wise eigendecomposition */

// Eigenvalues (new vector, ascending) of a matrix that is block-diagonal by
// family: family[i] is sample i's family index; the lower triangle of S is
// read. Each family's block is decomposed on its own and the eigenvalues
// are merged. With vectors given, *vectors receives a new n x n matrix whose
// row p is the eigenvector of the p-th smallest eigenvalue, coordinates laid
// out block after block in the order the blocks were formed. transpose is
// passed to the block decompositions (0: eigenvectors as rows).
double* famEIGENDECOMPOSITION(const double* const* S, unsigned n, const unsigned* family,
	double*** vectors, char transpose);

} // namespace TORVEL

#endif
