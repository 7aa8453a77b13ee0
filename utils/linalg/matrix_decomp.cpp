/*
 * Computes eigenvalues and eigenvectors of symmetric matrices, plus square roots, pseudo-inverses,
 * a singular value decomposition and transposes built on them. EIGENDECOMPOSITION first tries the
 * LAPACK route. Otherwise it copies the input, reduces it to tridiagonal form with Householder
 * reflections (_tridiag), optionally rebuilds the eigenvector matrix from the stored reflections
 * (_accumulate), zeroes negligible entries and runs an implicit-shift QL (_ql). A second family
 * (_tred and _tqliCore) keeps the off-diagonal in the other layout and serves tred2, tqli and
 * their wrappers; _shiftOffDiagonal converts between the two layouts. Scratch vectors come from
 * ZERO_VEC and are released with free.
 */
#include "utils/linalg/matrix_decomp.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "utils/linalg/lapack.h"
#include "utils/linalg/matrix_export.h"
#include "utils/linalg/matrix_kernels.h"
#include "core/memmgr.h"
#include "utils/sort.h"
#include "utils/stats/stat.h"
#include "core/timer.h"
#include "utils/linalg/vector_kernels.h"
#include "utils/linalg/svd_core.h"

namespace TORVEL {

// Source tag that every ZERO_VEC allocation passes to _sseAlloc.
static const char* const S_decompSrc = "utils/linalg/matrix_decomp";
// 2^-52, the double-precision machine epsilon.
static const double R_eps = 2.220446049250313e-16;

namespace {

// Allocates n doubles through _sseAlloc with the caller's function and line, then zeroes them.
// When n is 0 the memset is skipped, but the returned pointer is still released with free by the
// callers.
double* _vecZero(size_t n, const char* func, int line)
{
	double* Ra_v = (double*)_sseAlloc(n, sizeof(double), func, S_decompSrc, line);
	if (n) memset(Ra_v, 0, n * sizeof(double));
	return Ra_v;
}

// Expands at the call site, so __func__ and __LINE__ name the caller, not _vecZero.
#define ZERO_VEC(n) _vecZero((n), __func__, __LINE__)

// |a| with the sign of b (b >= 0: positive).
inline double _sign(double a, double b)
{
	// A b of -0.0 compares equal to 0.0, so it gives +|a|.
	return b >= 0.0 ? fabs(a) : -fabs(a);
}

/* Eigendecomposition: Householder reduction of the full working copy W,
   forward over the rows; row i keeps its reflection vector u (u[i+1..]). */
void _tridiag(double** W, size_t n, double* d, double* e, double* p, bool progress = false)
{
	if (n == 0) return;
	cTimer X_timer;
	if (progress) X_timer.start();
	// Step i reflects the trailing block so that row i keeps only the coupling to i+1. Only the
	// upper triangle of rows after i is read or updated; the lower triangle is left stale.
	for (size_t i = 0; i + 1 < n; i++) {
		// When the progress timer passes 1000.0, a line is logged and the timer restarts.
		if (progress && X_timer.get() > 1000.0) {
			__log(LOG_TERMINAL, "Tridiagonalization [dim %d]...%g%% over\r", (int)n,
				100.0 * (double)i / (double)n);
			X_timer.start();
		}
		double* Ra_u = W[i];
		d[i] = Ra_u[i];
		double R_s = 0.0;
		for (size_t j = i + 1; j < n; j++)
			R_s += Ra_u[j] * Ra_u[j];
		double R_g = sqrt(R_s);
		// g takes the sign opposite u[i+1], so the subtraction below adds magnitudes. Example:
		// u[i+1]=3 with a tail norm of 5 gives g=-5 and a new u[i+1] of 8.
		if (Ra_u[i + 1] > 0.0) R_g = -R_g;
		e[i] = R_g;
		// A zero tail needs no reflection, and e[i] stays 0. The row's u[i+1] stays 0, which is
		// how _accumulate recognises the skipped step.
		if (R_g == 0.0) continue;
		Ra_u[i + 1] -= R_g;
		// Since u·u = -2 g u[i+1] after the shift, h equals 2/(u·u). With u=(8,4): u·u=80 and
		// h=-1/(-5·8)=1/40. The reflection is I - h u uᵀ.
		double R_h = -1.0 / (R_g * Ra_u[i + 1]);
		// p = h W u over the trailing block, reading its upper triangle only
		for (size_t k = i + 1; k < n; k++)
			p[k] = 0.0;
		// Each row k adds its diagonal and right-hand entries into R_acc. It also pushes its
		// symmetric contributions into p[l] for l>k, so p[k] already holds the terms coming from
		// earlier rows.
		for (size_t k = i + 1; k < n; k++) {
			const double* Ra_w = W[k];
			double R_acc = p[k] + Ra_w[k] * Ra_u[k];
			double R_uk = Ra_u[k];
			for (size_t l = k + 1; l < n; l++) {
				R_acc += Ra_w[l] * Ra_u[l];
				p[l] += Ra_w[l] * R_uk;
			}
			p[k] = R_acc;
		}
		// K = (h/2) uᵀp, and q = p - K u is the standard correction that lets the update below be
		// a symmetric rank-two change.
		double R_K = 0.0;
		for (size_t k = i + 1; k < n; k++) {
			p[k] *= R_h;
			R_K += p[k] * Ra_u[k];
		}
		R_K *= R_h / 2.0;
		for (size_t k = i + 1; k < n; k++)
			p[k] -= R_K * Ra_u[k];
		// Applies W -= u qᵀ + q uᵀ to the upper triangle only, from the diagonal rightwards.
		for (size_t k = i + 1; k < n; k++) {
			double* Ra_w = W[k];
			double R_pk = p[k], R_uk = Ra_u[k];
			for (size_t l = k; l < n; l++)
				Ra_w[l] -= R_pk * Ra_u[l] + R_uk * p[l];
		}
	}
	// Entry e[i] couples i and i+1, so the last entry has no partner and is set to 0.
	d[n - 1] = W[n - 1][n - 1];
	e[n - 1] = 0.0;
}

// Z (n x n zeros on entry) = the transpose of the product of the reflections
// kept in the rows of W.
void _accumulate(double* const* W, size_t n, const double* e, double** Z)
{
	// The reflections are undone from the last one back; n must be at least 1. Row l starts as the
	// image of unit vector l under the reflection stored in W[l-1], which is e_l + u/g because h =
	// -1/(g u_l). Rows below it, whose column l is still 0, receive the same reflection with
	// factor (z·u)/(u_l g).
	for (size_t l = n - 1; l >= 1; l--) {
		const double* Ra_u = W[l - 1];
		double R_g = e[l - 1];
		Z[l][l] = 1.0;
		// A zero u_l marks a step _tridiag skipped, so row l stays a unit row.
		if (Ra_u[l] != 0.0) {
			Z[l][l] = 1.0 + Ra_u[l] / R_g;
			for (size_t c = l + 1; c < n; c++)
				Z[l][c] = Ra_u[c] / R_g;
			double R_div = Ra_u[l] * R_g;
			for (size_t r = l + 1; r < n; r++) {
				double* Ra_z = Z[r];
				double R_t = 0.0;
				for (size_t c = l + 1; c < n; c++)
					R_t += Ra_z[c] * Ra_u[c];
				R_t /= R_div;
				Ra_z[l] = Ra_u[l] * R_t;
				for (size_t c = l + 1; c < n; c++)
					Ra_z[c] += Ra_u[c] * R_t;
			}
		}
	}
	// No reflection touches index 0, because every u starts one past its row.
	Z[0][0] = 1.0;
}

// Values of the tridiagonal negligible against its largest magnitude
// become 0.
void _cleanTridiag(double* d, double* e, size_t n)
{
	double R_m = 0.0;
	for (size_t i = 0; i < n; i++) {
		if (fabs(d[i]) > R_m) R_m = fabs(d[i]);
		if (fabs(e[i]) > R_m) R_m = fabs(e[i]);
	}
	// An all-zero tridiagonal is left unchanged. Otherwise, with a largest magnitude of 4, entries
	// up to about 8.9e-16 become 0.
	if (R_m == 0.0) return;
	for (size_t i = 0; i < n; i++) {
		if (fabs(d[i]) <= R_m * R_eps) d[i] = 0.0;
		if (fabs(e[i]) <= R_m * R_eps) e[i] = 0.0;
	}
}

// Implicit-shift QL on (d, e), rotating the rows of Z when given. Returns
// false when maxIter iterations were spent on one eigenvalue.
bool _ql(double* d, double* e, size_t n, double** Z, unsigned maxIter)
{
	if (n == 0) return true;
	// Each l is iterated until e[l] is negligible; d[l] is then an eigenvalue.
	for (size_t l = 0; l + 1 < n; l++) {
		unsigned N_iter = 0;
		for (;;) {
			size_t j = l;
			// Stops at the first j whose e[j] vanishes when added to its neighbours' diagonal
			// magnitudes, or at n-1. The unreduced block is l..j.
			for (; j + 1 < n; j++) {
				double R_dd = fabs(d[j]) + fabs(d[j + 1]);
				if (fabs(e[j]) + R_dd == R_dd) break;
			}
			if (j == l) break;
			// The check comes before the increment, so maxIter sweeps are allowed per eigenvalue.
			if (N_iter == maxIter) return false;
			N_iter++;
			// Computes a shift from the leading 2x2 of the block. The sign of R_g ± R_r is picked
			// so the denominator adds magnitudes.
			double R_g = (d[l + 1] - d[l]) / (2.0 * e[l]);
			double R_r = sqrt(R_g * R_g + 1.0);
			R_g = d[j] - d[l] + e[l] / (R_g >= 0.0 ? R_g + R_r : R_g - R_r);
			double R_s = 1.0, R_c = 1.0, R_p = 0.0;
			bool B_early = false;
			// Chases the bulge from i=j-1 down to l with Givens rotations.
			for (size_t i = j; i-- > l;) {
				double R_f = R_s * e[i], R_b = R_c * e[i];
				// Both components are 0, so the rotation is undefined. Setting e[i+1] to 0 takes
				// the early exit below.
				if (R_f == 0.0 && R_g == 0.0) {
					e[i + 1] = 0.0;
				} else if (fabs(R_f) >= fabs(R_g)) {
					double R_t = R_g / R_f;
					R_r = sqrt(R_t * R_t + 1.0);
					e[i + 1] = R_f * R_r;
					R_s = 1.0 / R_r;
					R_c = R_t * R_s;
				} else {
					double R_t = R_f / R_g;
					R_r = sqrt(R_t * R_t + 1.0);
					e[i + 1] = R_g * R_r;
					R_c = 1.0 / R_r;
					R_s = R_t * R_c;
				}
				// A zero rotation length splits the block. The pending shift p is folded into
				// d[i+1] and the search restarts.
				if (e[i + 1] == 0.0) {
					d[i + 1] -= R_p;
					e[j] = 0.0;
					B_early = true;
					break;
				}
				R_g = d[i + 1] - R_p;
				R_r = (d[i] - R_g) * R_s + 2.0 * R_c * R_b;
				R_p = R_s * R_r;
				d[i + 1] = R_g + R_p;
				R_g = R_c * R_r - R_b;
				// Rows i and i+1 of Z are rotated together, so eigenvectors stay in rows of Z.
				if (Z) {
					double* Ra_a = Z[i + 1];
					double* Ra_b = Z[i];
					for (size_t k = 0; k < n; k++) {
						double R_x = Ra_a[k];
						Ra_a[k] = R_s * Ra_b[k] + R_c * R_x;
						Ra_b[k] = R_c * Ra_b[k] - R_s * R_x;
					}
				}
			}
			if (B_early) continue;
			// Folds the accumulated shift into d[l] and leaves the last rotation's R_g as the new
			// coupling.
			d[l] -= R_p;
			e[l] = R_g;
			e[j] = 0.0;
		}
	}
	return true;
}

// Every eigenvalue below 2^-52 x the largest magnitude becomes 0 (every
// negative one too).
void _clearBelowEps(double* d, size_t n)
{
	double R_max = 0.0;
	for (size_t i = 0; i < n; i++)
		if (fabs(d[i]) > R_max) R_max = fabs(d[i]);
	if (R_max != 0.0)
		for (size_t i = 0; i < n; i++)
			if (d[i] < R_max * R_eps) d[i] = 0.0;
}

} // namespace

double* EIGENDECOMPOSITION(const double* const* A, int n, char* fail, double*** vectors, char transpose,
	char keepOrder)
{
	// A negative n is treated as 0.
	size_t N = n > 0 ? (size_t)n : 0;
	double* Ra_lib = nullptr;
	// The LAPACK result is used only when lapackFor accepts the size and lapackSymEigen succeeds.
	// Otherwise the code falls through to the routines below.
	if (N && lapackFor((unsigned)N) && lapackSymEigen(A, (unsigned)N, &Ra_lib, vectors, transpose)) {
		// Decreasing already (whether or not the order is to be kept)
		_clearBelowEps(Ra_lib, N);
		if (fail) *fail = 0;
		return Ra_lib;
	}
	// The symmetric input is copied into the full working matrix W, which _tridiag overwrites.
	double** Ra_W = sseSym2Mat(A, (unsigned)N);
	double* Ra_d = ZERO_VEC(N);
	double* Ra_e = ZERO_VEC(N);
	double* Ra_p = ZERO_VEC(N);
	_tridiag(Ra_W, N, Ra_d, Ra_e, Ra_p);
	free(Ra_p);

	double** Ra_Z = nullptr;
	if (vectors && N) {
		Ra_Z = _sseEmptyMatrix((unsigned)N, (unsigned)N);
		_accumulate(Ra_W, N, Ra_e, Ra_Z);
	}
	// W is needed only until the reflections have been turned into Z.
	deallocMatrix(Ra_W, N, (void*)1);

	_cleanTridiag(Ra_d, Ra_e, N);
	// Allows up to 500 QL sweeps per eigenvalue.
	bool B_ok = _ql(Ra_d, Ra_e, N, Ra_Z, 500);
	free(Ra_e);
	// With a fail pointer, the caller gets nullptr and *fail=1 after cleanup. Without one, the
	// input is written to eigen.failed.mat and the run halts.
	if (!B_ok) {
		free(Ra_d);
		deallocMatrix(Ra_Z, N, (void*)1);
		if (fail) {
			*fail = 1;
			return nullptr;
		}
		exportSymMat("eigen.failed.mat", A, (unsigned)N);
		__halt("EIGENDECOMPOSITION", "Eigendecomposition failed of dimension [%d] matrix", n);
	}

	// Sorts in decreasing order. Xa_sort[i].i is the original index of the i-th value. Rows of Z
	// hold the eigenvectors, so they are permuted by pointer. Ra_old is needed because reassigning
	// in place would overwrite pointers that are still to be read.
	if (!keepOrder && N > 1) {
		xRealSort* Xa_sort = buildRealSort(Ra_d, (unsigned)N);
		qsort(Xa_sort, N, sizeof(xRealSort), sort_real_desc);
		for (size_t i = 0; i < N; i++)
			Ra_d[i] = Xa_sort[i].V;
		if (Ra_Z) {
			double** Ra_old = new double*[N];
			memcpy(Ra_old, Ra_Z, N * sizeof(double*));
			for (size_t i = 0; i < N; i++)
				Ra_Z[i] = Ra_old[Xa_sort[i].i];
			delete[] Ra_old;
		}
		delete[] Xa_sort;
	}

	// Runs after sorting; negative eigenvalues also become 0.
	_clearBelowEps(Ra_d, N);

	if (vectors) {
		// When N is 0 and vectors were requested, a 0x0 matrix is still handed back.
		if (Ra_Z == nullptr) Ra_Z = _sseEmptyMatrix(0, 0);
		// Z holds eigenvectors in rows; transposing puts them into columns.
		if (transpose) transposeSelf(Ra_Z, (unsigned)N, (unsigned)N);
		*vectors = Ra_Z;
	}
	if (fail) *fail = 0;
	return Ra_d;
}

// Without a fail pointer, any non-convergence halts the run.
double* EIGENDECOMPOSITION(const double* const* A, int n, double*** vectors, char transpose, char keepOrder)
{
	return EIGENDECOMPOSITION(A, n, nullptr, vectors, transpose, keepOrder);
}

// Replaces lambda in place with square roots, or with 0 below 2^-52 times the largest value, which
// covers every negative value. With V from EIGENDECOMPOSITION with transpose set, row j of V holds
// coordinate j of each eigenvector. Pairing rows j and k through the roots (sseVpV, then the dot
// product sseVV) gives entry (j,k).
double** sqrtMatrixEV(const double* const* V, double* lambda, unsigned n, char unused)
{
	(void)unused;
	double R_max = 0.0;
	for (size_t i = 0; i < n; i++)
		if (lambda[i] > R_max) R_max = lambda[i];
	for (size_t i = 0; i < n; i++)
		lambda[i] = lambda[i] < R_max * R_eps ? 0.0 : sqrt(lambda[i]);
	double** Ra_R = _sseEmptyMatrix(n, n);
	double* Ra_t = ZERO_VEC(n);
	for (size_t j = 0; j < n; j++) {
		sseVpV(V[j], lambda, Ra_t, n);
		for (size_t k = 0; k < n; k++)
			Ra_R[j][k] = sseVV(Ra_t, n, V[k]);
	}
	free(Ra_t);
	return Ra_R;
}

double** sqrtMatrix(const double* const* A, unsigned n, char unused)
{
	double** Ra_V = nullptr;
	// Eigenvectors are requested in columns (transpose 1) and in decreasing order (keepOrder 0),
	// which is the layout sqrtMatrixEV reads.
	double* Ra_l = EIGENDECOMPOSITION(A, (int)n, &Ra_V, 1, 0);
	double** Ra_R = sqrtMatrixEV(Ra_V, Ra_l, n, unused);
	free(Ra_l);
	deallocMatrix(Ra_V, n, (void*)1);
	return Ra_R;
}

/* Eigen-based inverses */

namespace {

// lambda[i] -> 1/lambda[i], or 0 below 2^-52 x the largest value (from 0);
// the number of values kept.
unsigned _invertEigenvalues(double* lambda, size_t n)
{
	// R_max starts at 0, so negative values never raise the threshold. Example: {4, 1e-20, -1}
	// becomes {0.25, 0, 0} and 1 is returned.
	double R_max = 0.0;
	for (size_t i = 0; i < n; i++)
		if (lambda[i] > R_max) R_max = lambda[i];
	unsigned N_kept = 0;
	for (size_t i = 0; i < n; i++) {
		if (lambda[i] < R_max * R_eps)
			lambda[i] = 0.0;
		else {
			lambda[i] = 1.0 / lambda[i];
			N_kept++;
		}
	}
	return N_kept;
}

} // namespace

// Builds the pseudo-inverse from V and the reciprocal eigenvalues through sseMDMt. The rank is the
// count of kept values, and the return is always 1.
char EDinverse(const double* const* A, unsigned n, double*** out, unsigned* rank)
{
	double** Ra_V = nullptr;
	double* Ra_l = EIGENDECOMPOSITION(A, (int)n, &Ra_V, 1, 0);
	unsigned N_kept = _invertEigenvalues(Ra_l, n);
	if (rank) *rank = N_kept;
	*out = sseMDMt(Ra_V, n, n, Ra_l, nullptr, 0, 0);
	free(Ra_l);
	deallocMatrix(Ra_V, n, (void*)1);
	return 1;
}

// lambda is inverted in place. Only entries with j <= i (the lower triangle) of the result are
// filled.
double** eigenInvSymMatrix(const double* const* V, double* lambda, unsigned n)
{
	_invertEigenvalues(lambda, n);
	double** Ra_R = _sseEmptyMatrix(n, n);
	double* Ra_t = ZERO_VEC(n);
	for (size_t i = 0; i < n; i++) {
		sseVpV(V[i], lambda, Ra_t, n);
		for (size_t j = 0; j <= i; j++)
			Ra_R[i][j] = sseVV(Ra_t, n, V[j]);
	}
	free(Ra_t);
	return Ra_R;
}

namespace {

// Permutes the eigenvalues d and the eigenvector columns of Z (n x n) into
// decreasing order of magnitude (sortabs_real). With rows set, Z comes back
// transposed (eigenvector j in row j).
void _sortAbsColumns(double* d, double** Z, size_t n, bool rows)
{
	// Transposing first turns eigenvector columns into rows, so the permutation can swap row
	// pointers.
	transposeSelf(Z, (unsigned)n, (unsigned)n);
	if (n > 1) {
		xRealSort* Xa_sort = buildRealSort(d, (unsigned)n);
		qsort(Xa_sort, n, sizeof(xRealSort), sortabs_real);
		std::vector<double*> Ra_old(Z, Z + n);
		for (size_t i = 0; i < n; i++) {
			d[i] = Xa_sort[i].V;
			Z[i] = Ra_old[Xa_sort[i].i];
		}
		delete[] Xa_sort;
	}
	if (!rows) transposeSelf(Z, (unsigned)n, (unsigned)n);
}

} // namespace

// Copies A, runs tred2 and tqli (eigenvectors in columns of V), and clips negative eigenvalues to
// 0. It sorts them by magnitude, takes their square roots, and rebuilds R from pairs of V's rows.
// Sorting happens after clipping, so the magnitude order equals the value order.
double** eigenInvMatrix(const double* const* A, unsigned n)
{
	double** Ra_V = _sseMatrix(n, n, A);
	double* Ra_d = ZERO_VEC(n);
	double* Ra_e = ZERO_VEC(n);
	tred2(Ra_V, (int)n, Ra_d, Ra_e);
	tqli(Ra_d, Ra_e, (int)n, Ra_V);  // a non-convergence is not reported here
	free(Ra_e);
	for (size_t i = 0; i < n; i++)
		if (Ra_d[i] < 0.0) Ra_d[i] = 0.0;
	_sortAbsColumns(Ra_d, Ra_V, n, false);
	for (size_t i = 0; i < n; i++)
		Ra_d[i] = sqrt(Ra_d[i]);
	double** Ra_R = _sseEmptyMatrix(n, n);
	double* Ra_t = ZERO_VEC(n);
	for (size_t j = 0; j < n; j++) {
		sseVpV(Ra_V[j], Ra_d, Ra_t, n);
		for (size_t k = 0; k < n; k++)
			Ra_R[j][k] = sseVV(Ra_t, n, Ra_V[k]);
	}
	free(Ra_t);
	free(Ra_d);
	deallocMatrix(Ra_V, n, (void*)1);
	return Ra_R;
}

/* Householder reductions of the tred2 layout (e[i] couples i-1 and i) */

namespace {

// Selects which abs-sum and dot product _tred uses: the library kernels, the local SSE loops or
// plain loops.
enum eTredLoops { TRED_PLAIN, TRED_KERNELS, TRED_SSE };

// |x[0..n-1]| summed two at a time with the sign bit masked off.
double _sseAbsSum(const double* x, size_t n)
{
	// Clears the sign bit of both lanes, giving |x| without a branch.
	static const __m128d X_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
	__m128d X_acc = _mm_setzero_pd();
	size_t k = 0;
	// Pairs are summed first; an odd count leaves one element, for example k=4 when n=5, which is
	// added on its own.
	for (; k + 1 < n; k += 2)
		X_acc = _mm_add_pd(X_acc, _mm_and_pd(_mm_loadu_pd(x + k), X_mask));
	double Ra_pair[2];
	_mm_storeu_pd(Ra_pair, X_acc);
	double R_sum = Ra_pair[0] + Ra_pair[1];
	if (k < n) R_sum += fabs(x[k]);
	return R_sum;
}

// sum of a[k] b[k] two at a time.
double _sseDot(const double* a, const double* b, size_t n)
{
	__m128d X_acc = _mm_setzero_pd();
	size_t k = 0;
	for (; k + 1 < n; k += 2)
		X_acc = _mm_add_pd(X_acc, _mm_mul_pd(_mm_loadu_pd(a + k), _mm_loadu_pd(b + k)));
	double Ra_pair[2];
	_mm_storeu_pd(Ra_pair, X_acc);
	double R_sum = Ra_pair[0] + Ra_pair[1];
	if (k < n) R_sum += a[k] * b[k];
	return R_sum;
}

template <eTredLoops L>
double _absSum(const double* x, size_t n)
{
	if (L == TRED_KERNELS) return sseVasum(x, (unsigned)n);
	if (L == TRED_SSE) return _sseAbsSum(x, n);
	double R_s = 0.0;
	for (size_t k = 0; k < n; k++)
		R_s += fabs(x[k]);
	return R_s;
}

template <eTredLoops L>
double _dot(const double* a, const double* b, size_t n)
{
	// The n==0 case returns 0 before sseVV is called.
	if (L == TRED_KERNELS) return n ? sseVV(a, (unsigned)n, b) : 0.0;
	if (L == TRED_SSE) return _sseDot(a, b, n);
	double R_s = 0.0;
	for (size_t k = 0; k < n; k++)
		R_s += a[k] * b[k];
	return R_s;
}

// The reduction of the lower triangle of a, rows from the last upwards, each
// scaled by the absolute sum of its part left of the diagonal; with
// accumulate, the transformation is built in a (basis in columns).
template <eTredLoops L>
void _tred(double** a, size_t n, double* d, double* e, bool accumulate)
{
	if (n == 0) return;
	// Rows are processed from n-1 up to 1. Only row i's part left of the diagonal, indices 0..i-1,
	// is reduced.
	for (size_t i = n - 1; i > 0; i--) {
		size_t l = i - 1;
		double R_h = 0.0;
		double* Ra_ai = a[i];
		// For i=1 there is a single off-diagonal entry and nothing to reduce. d[1] stays 0,
		// meaning no reflection.
		if (l > 0) {
			double R_scale = _absSum<L>(Ra_ai, i);
			// An all-zero row needs no reflection; e[i] takes its 0.
			if (R_scale == 0.0)
				e[i] = Ra_ai[l];
			else {
				for (size_t k = 0; k < i; k++)
					Ra_ai[k] /= R_scale;
				R_h = _dot<L>(Ra_ai, Ra_ai, i);
				double R_f = Ra_ai[l];
				// With g opposite to f, h becomes sigma - f·g, which equals u·u/2. The reflection
				// is I - u uᵀ/h.
				double R_g = R_f >= 0.0 ? -sqrt(R_h) : sqrt(R_h);
				e[i] = R_scale * R_g;
				R_h -= R_f * R_g;
				Ra_ai[l] = R_f - R_g;
				R_f = 0.0;
				// Forms p = A u / h in e[0..i-1], reading only the lower triangle. With
				// accumulate, u/h is kept in column i for the final pass.
				for (size_t j = 0; j < i; j++) {
					if (accumulate) a[j][i] = Ra_ai[j] / R_h;
					R_g = _dot<L>(a[j], Ra_ai, j + 1);
					for (size_t k = j + 1; k < i; k++)
						R_g += a[k][j] * Ra_ai[k];
					e[j] = R_g / R_h;
					R_f += e[j] * Ra_ai[j];
				}
				// As in _tridiag, K = uᵀp/(2h). The corrected q overwrites e, and the lower
				// triangle takes A -= q uᵀ + u qᵀ.
				double R_hh = R_f / (R_h + R_h);
				for (size_t j = 0; j < i; j++) {
					R_f = Ra_ai[j];
					e[j] = R_g = e[j] - R_hh * R_f;
					double* Ra_aj = a[j];
					for (size_t k = 0; k <= j; k++)
						Ra_aj[k] -= R_f * e[k] + R_g * Ra_ai[k];
				}
			}
		} else
			e[i] = Ra_ai[l];
		// d[i] keeps h; a zero value tells the accumulation pass that step i did nothing.
		d[i] = R_h;
	}
	// In this layout e[i] couples i-1 and i, so e[0] has no partner.
	d[0] = 0.0;
	e[0] = 0.0;
	if (!accumulate) {
		// Later steps only touch rows and columns before i: a[i][i] is the
		// reduced diagonal.
		for (size_t i = 0; i < n; i++)
			d[i] = a[i][i];
		return;
	}
	// Builds the transformation forward. When step i reflected (d[i] nonzero), each column j<i of
	// the block built so far has g = Σ u_k Q[k][j] removed along the stored u/h column. Row and
	// column i then become unit.
	for (size_t i = 0; i < n; i++) {
		if (d[i] != 0.0) {
			for (size_t j = 0; j < i; j++) {
				double R_g = 0.0;
				for (size_t k = 0; k < i; k++)
					R_g += a[i][k] * a[k][j];
				for (size_t k = 0; k < i; k++)
					a[k][j] -= R_g * a[k][i];
			}
		}
		d[i] = a[i][i];
		a[i][i] = 1.0;
		for (size_t j = 0; j < i; j++)
			a[j][i] = a[i][j] = 0.0;
	}
}

// Implicit QL of the tqli form on d and e (e[i] couples i and i+1, e[n-1]
// unused), rotating the columns of Z when given. False when maxIter
// iterations were spent on one eigenvalue.
bool _tqliCore(double* d, double* e, size_t n, double** Z, unsigned maxIter)
{
	if (n == 0) return true;
	for (size_t l = 0; l < n; l++) {
		unsigned N_iter = 0;
		size_t m;
		do {
			for (m = l; m + 1 < n; m++) {
				double R_dd = fabs(d[m]) + fabs(d[m + 1]);
				if (fabs(e[m]) + R_dd == R_dd) break;
			}
			if (m == l) break;
			// Compared before the increment, as in _ql, so maxIter sweeps are allowed.
			if (N_iter++ == maxIter) return false;
			double R_g = (d[l + 1] - d[l]) / (2.0 * e[l]);
			double R_r = pythag(R_g, 1.0);
			// R_r carries R_g's sign, so the denominator adds magnitudes. Example: R_g=0.75 and
			// R_r=1.25 give 2.0.
			R_g = d[m] - d[l] + e[l] / (R_g + _sign(R_r, R_g));
			double R_s = 1.0, R_c = 1.0, R_p = 0.0;
			bool B_zero = false;
			for (size_t i = m; i-- > l;) {
				double R_f = R_s * e[i];
				double R_b = R_c * e[i];
				// pythag gives the rotation length, which becomes the new coupling.
				e[i + 1] = R_r = pythag(R_f, R_g);
				if (R_r == 0.0) {
					// the sweep stops; the iteration starts again
					d[i + 1] -= R_p;
					e[m] = 0.0;
					B_zero = true;
					break;
				}
				R_s = R_f / R_r;
				R_c = R_g / R_r;
				R_g = d[i + 1] - R_p;
				R_r = (d[i] - R_g) * R_s + 2.0 * R_c * R_b;
				R_p = R_s * R_r;
				d[i + 1] = R_g + R_p;
				R_g = R_c * R_r - R_b;
				// Unlike _ql, the columns i and i+1 of Z are rotated.
				if (Z)
					for (size_t k = 0; k < n; k++) {
						double* Ra_z = Z[k];
						R_f = Ra_z[i + 1];
						Ra_z[i + 1] = R_s * Ra_z[i] + R_c * R_f;
						Ra_z[i] = R_c * Ra_z[i] - R_s * R_f;
					}
			}
			if (B_zero) continue;
			d[l] -= R_p;
			e[l] = R_g;
			e[m] = 0.0;
		} while (m != l);
	}
	return true;
}

// e from the tred2 layout to the tqli one.
void _shiftOffDiagonal(double* e, size_t n)
{
	// Example with n=3: e=(0,a,b) becomes (a,b,0).
	if (n == 0) return;
	for (size_t i = 1; i < n; i++)
		e[i - 1] = e[i];
	e[n - 1] = 0.0;
}

} // namespace

// Uses the kernel loops and accumulates, leaving the transformation in A.
void tred2(double** A, int n, double* d, double* e)
{
	_tred<TRED_KERNELS>(A, n > 0 ? (size_t)n : 0, d, e, true);
}

void tred2_dbl(double** A, int n, double* d, double* e)
{
	_tred<TRED_PLAIN>(A, n > 0 ? (size_t)n : 0, d, e, true);
}

// Uses the SSE loops without accumulation, leaving the reduced diagonal in d.
void sseTred2(double** A, int n, double* d, double* e)
{
	_tred<TRED_SSE>(A, n > 0 ? (size_t)n : 0, d, e, false);
}

void tred1(unsigned n, double** A, double* d, double* e)
{
	// every scratch value lives on this call's stack
	_tred<TRED_PLAIN>(A, n, d, e, false);
}

// Uses the _tridiag layout (e[i] couples i and i+1) with progress logging. W keeps the reflections
// for _accumulate.
void trdg(double** W, unsigned n, double* d, double* e)
{
	double* Ra_p = ZERO_VEC(n);
	_tridiag(W, n, d, e, Ra_p, true);
	free(Ra_p);
}

// Expects e in tred2 layout and shifts it first. Allows 200 sweeps, returning 0 on success and 1
// otherwise.
int tqli(double* d, double* e, int n, double** Z)
{
	size_t N = n > 0 ? (size_t)n : 0;
	_shiftOffDiagonal(e, N);
	return _tqliCore(d, e, N, Z, 200) ? 0 : 1;
}

int tqli_dbl(double* d, double* e, int n, double** Z)
{
	return tqli(d, e, n, Z);
}

// Allows 100 sweeps with no vectors, then sorts d with sortabs_real_unorder.
int tqli1(int n, double* d, double* e)
{
	size_t N = n > 0 ? (size_t)n : 0;
	_shiftOffDiagonal(e, N);
	if (!_tqliCore(d, e, N, nullptr, 100)) return 1;
	if (N > 1) qsort(d, N, sizeof(double), sortabs_real_unorder);
	return 0;
}

// Takes e already in tqli layout, without a shift, and allows 30 sweeps. Z is rotated only when
// vectors is exactly 1. On failure d and e are exported as one-row matrices and the run halts.
int tqli2(double* d, double* e, int n, double** Z, char vectors)
{
	size_t N = n > 0 ? (size_t)n : 0;
	if (!_tqliCore(d, e, N, vectors == 1 ? Z : nullptr, 30)) {
		exportMatrix("d.tqli2", &d, 1, (unsigned)N);
		exportMatrix("e.tqli2", &e, 1, (unsigned)N);
		__halt("tqli2", "Too many iterations in tqli()\n");
	}
	return 1;
}

// Works on e in the _tridiag layout and rotates the rows of Z. Returns 1 when QL fails, leaving d
// partly reduced. Otherwise magnitudes below 2^-52 times the largest, and negatives when clipNeg
// is set, become 0.
int getEvEx(double** Z, double* d, double* e, unsigned n, char clipNeg, char noVectors)
{
	_cleanTridiag(d, e, n);
	if (!_ql(d, e, n, noVectors ? nullptr : Z, 200)) return 1;
	double R_max = 0.0;
	for (size_t i = 0; i < n; i++)
		if (fabs(d[i]) > R_max) R_max = fabs(d[i]);
	if (R_max == 0.0) return 0;
	for (size_t i = 0; i < n; i++)
		if (fabs(d[i]) < R_max * R_eps || (clipNeg && d[i] < 0.0)) d[i] = 0.0;
	return 0;
}

/* Alternative eigen routines */

double* eigenDecomp2(const double* const* A, unsigned n, char* fail, double*** vectors, char transpose,
	char clipNeg)
{
	// An empty matrix returns nullptr without touching *fail.
	if (n == 0) return nullptr;
	cTimer X_timer;
	X_timer.start();
	double** Ra_W = _sseMatrix(n, n, A);
	double* Ra_d = ZERO_VEC(n);
	double* Ra_e = ZERO_VEC(n);
	trdg(Ra_W, n, Ra_d, Ra_e);
	double R_trdg = X_timer.get();

	X_timer.start();
	double** Ra_Z = nullptr;
	if (vectors) {
		Ra_Z = _sseEmptyMatrix(n, n);
		_accumulate(Ra_W, n, Ra_e, Ra_Z);
	}
	deallocMatrix(Ra_W, n, (void*)1);
	double R_evcm = X_timer.get();

	X_timer.start();
	// The last argument, noVectors, is 1 exactly when no vectors were requested, so Z stays null.
	int N_rc = getEvEx(Ra_Z, Ra_d, Ra_e, n, clipNeg, vectors ? 0 : 1);
	double R_evex = X_timer.get();
	free(Ra_e);
	// Phase times are reported only when the tridiagonalization took longer than 1000.0 on the
	// timer.
	if (R_trdg > 1000.0) {
		char S_buf[64];
		cTimer::readable(R_trdg, S_buf, sizeof(S_buf));
		__verbose(1, "eigenDecomp2", "TRDG %s\n", S_buf);
		cTimer::readable(R_evcm, S_buf, sizeof(S_buf));
		__verbose(1, "eigenDecomp2", "EVCM %s\n", S_buf);
		cTimer::readable(R_evex, S_buf, sizeof(S_buf));
		__verbose(1, "eigenDecomp2", "EVEX %s\n", S_buf);
	}
	if (N_rc) {
		free(Ra_d);
		deallocMatrix(Ra_Z, n, (void*)1);
		if (fail) *fail = 1;
		return nullptr;
	}
	if (vectors) {
		if (transpose) transposeSelf(Ra_Z, n, n);
		*vectors = Ra_Z;
	}
	if (fail) *fail = 0;
	return Ra_d;
}

// fail and vectors must not be null. *fail receives tqli's code, and d and the vectors are
// returned whether or not it converged.
double* eigenDecomp(const double* const* A, unsigned n, char* fail, double*** vectors, char rows, char clipNeg)
{
	double** Ra_Z = _sseMatrix(n, n, A);
	double* Ra_d = ZERO_VEC(n);
	double* Ra_e = ZERO_VEC(n);
	tred2(Ra_Z, (int)n, Ra_d, Ra_e);
	*fail = (char)tqli(Ra_d, Ra_e, (int)n, Ra_Z);
	free(Ra_e);
	if (clipNeg)
		for (size_t i = 0; i < n; i++)
			if (Ra_d[i] < 0.0) Ra_d[i] = 0.0;
	_sortAbsColumns(Ra_d, Ra_Z, n, rows != 0);
	*vectors = Ra_Z;
	return Ra_d;
}

// Reduces A in place without vectors; d is allocated with n+1 entries.
double* eigen(double** A, unsigned n, char* fail)
{
	double* Ra_d = ZERO_VEC((size_t)n + 1);
	double* Ra_e = ZERO_VEC(n);
	sseTred2(A, (int)n, Ra_d, Ra_e);
	int N_rc = tqli1((int)n, Ra_d, Ra_e);
	if (fail) *fail = (char)N_rc;
	free(Ra_e);
	return Ra_d;
}

// Uses power iteration with deflation, changing A in place. For each value, q starts as all ones.
// On each pass y = A q, q is scaled by the largest |y|, and the Rayleigh quotient rho is tracked.
// The loop stops after at most 100 passes, or once the spread of y/q around rho falls below tol.
double* EVpower(double** A, unsigned n, unsigned count, double tol)
{
	double* Ra_ev = ZERO_VEC(count);
	double* Ra_q = ZERO_VEC(n);
	double* Ra_y = ZERO_VEC(n);
	for (size_t c = 0; c < count; c++) {
		for (size_t j = 0; j < n; j++)
			Ra_q[j] = 1.0;
		double R_rho = 0.0;
		for (unsigned N_it = 0; N_it < 100; N_it++) {
			double R_a = 0.0;
			for (size_t j = 0; j < n; j++) {
				Ra_y[j] = sseVV(A[j], n, Ra_q);
				if (fabs(Ra_y[j]) > R_a) R_a = fabs(Ra_y[j]);
			}
			double R_qq = sseVV(Ra_q, n);
			R_rho = sseVV(Ra_q, n, Ra_y) / R_qq;
			// rounding may leave the variance a hair below 0
			double R_v = sqrt(std::max(0.0, sseVV(Ra_y, n) / R_qq - R_rho * R_rho));
			if (R_a == 0.0) break;  // A q = 0: nothing left to iterate on
			for (size_t j = 0; j < n; j++)
				Ra_q[j] = Ra_y[j] / R_a;
			if (N_it > 0 && R_v < tol) break;
		}
		Ra_ev[c] = R_rho;
		double R_len = sqrt(sseVV(Ra_q, n));
		if (R_len != 0.0)
			for (size_t j = 0; j < n; j++)
				Ra_q[j] /= R_len;
		// Deflates each row j by (A[j]·q) q using the unit q, so the next round converges to
		// another eigenvalue.
		for (size_t j = 0; j < n; j++) {
			double R_t = sseVV(A[j], n, Ra_q);
			for (size_t k = 0; k < n; k++)
				A[j][k] -= R_t * Ra_q[k];
		}
	}
	free(Ra_q);
	free(Ra_y);
	if (count > 1) qsort(Ra_ev, count, sizeof(double), sortabs_real_unorder);
	return Ra_ev;
}

double* EVlanczos(const double* const* A, unsigned n, unsigned steps, unsigned* found, unsigned maxCount,
	double tol)
{
	// 0xFFFFFFFF means up to n values.
	size_t N_max = maxCount == 0xFFFFFFFFu ? n : maxCount;
	double* Ra_res = ZERO_VEC(std::max<size_t>(N_max, 1));
	double* Ra_alpha = ZERO_VEC(std::max(steps, 1u));
	double* Ra_beta = ZERO_VEC(std::max(steps, 1u));  // beta[j] couples j-1 and j
	double* Ra_prev = ZERO_VEC(n);
	double* Ra_cur = ZERO_VEC(n);
	double* Ra_w = ZERO_VEC(n);
	// The starting vector is uniform and has unit length.
	for (size_t k = 0; k < n; k++)
		Ra_cur[k] = 1.0 / sqrt((double)n);
	size_t N_steps = 0;
	for (size_t j = 0; j < steps; j++) {
		for (size_t k = 0; k < n; k++)
			Ra_w[k] = sseVV(A[k], n, Ra_cur) - Ra_beta[j] * Ra_prev[k];
		double R_a = sseVV(Ra_w, n, Ra_cur);
		Ra_alpha[j] = R_a;
		N_steps = j + 1;
		// The final step only needs alpha, so no beta is computed after it.
		if (j + 1 == steps) break;
		for (size_t k = 0; k < n; k++)
			Ra_w[k] -= R_a * Ra_cur[k];
		double R_b = sqrt(sseVV(Ra_w, n));
		if (R_b == 0.0) break;  // the Krylov space is exhausted
		Ra_beta[j + 1] = R_b;
		std::swap(Ra_prev, Ra_cur);
		for (size_t k = 0; k < n; k++)
			Ra_cur[k] = Ra_w[k] / R_b;
	}
	free(Ra_prev);
	free(Ra_cur);
	free(Ra_w);
	// The alpha/beta pair is in tred2 layout, as tqli1 expects; tqli1 leaves alpha sorted.
	tqli1((int)N_steps, Ra_alpha, Ra_beta);
	free(Ra_beta);

	unsigned N_found = 0;
	bool B_inRun = false;
	// A value is recorded when the next one lies within tol below it, once per run of such
	// neighbours. Each recorded value is also printed.
	for (size_t k = 1; k < N_steps && N_found < N_max; k++) {
		if (Ra_alpha[k - 1] - Ra_alpha[k] < tol) {
			if (!B_inRun) {
				Ra_res[N_found++] = Ra_alpha[k - 1];
				printf("%g ", Ra_alpha[k - 1]);
			}
			B_inRun = true;
		} else
			B_inRun = false;
	}
	fflush(stdout);
	free(Ra_alpha);
	if (found) *found = N_found;
	return Ra_res;
}

// Runs classical Jacobi on a fully stored symmetric A. It rotates on the largest lower-triangle
// entry until that entry falls below tol or is 0, or maxLoops is reached. Eigenvalues are then the
// diagonal; A is overwritten and no vectors are formed. The return is always 1.
int jcbi(double** A, double** ev, int n, double tol, int maxLoops)
{
	size_t N = n > 0 ? (size_t)n : 0;
	double* Ra_colP = ZERO_VEC(N);
	double* Ra_colQ = ZERO_VEC(N);
	size_t N_prevP = N, N_prevQ = N;  // none yet
	int N_reuseP = 0, N_reuseQ = 0;
	for (int N_step = 0; N_step < maxLoops; N_step++) {
		double R_max = 0.0;
		size_t p = 0, q = 0;
		for (size_t i = 1; i < N; i++)
			for (size_t j = 0; j < i; j++)
				if (fabs(A[i][j]) > R_max) {
					R_max = fabs(A[i][j]);
					p = i;
					q = j;
				}
		// a zero maximum leaves nothing to rotate
		if (tol > R_max || R_max == 0.0) break;

		// A repeated pivot index reuses the cached column, which the rotation keeps in step with
		// A.
		if (p != N_prevP)
			for (size_t k = 0; k < N; k++)
				Ra_colP[k] = A[k][p];
		else
			N_reuseP++;
		if (q != N_prevQ)
			for (size_t k = 0; k < N; k++)
				Ra_colQ[k] = A[k][q];
		else
			N_reuseQ++;
		N_prevP = p;
		N_prevQ = q;

		double R_pq = Ra_colP[q], R_pp = Ra_colP[p], R_qq = Ra_colQ[q];
		// y is the sine of the double angle, and sin follows by the half-angle formula. Example:
		// pp=3, qq=1, pq=1 gives x=-1, y≈0.7071, sin≈0.3827 and cos≈0.9239. The new diagonal is
		// then 3.4142 and 0.5858, which is 2±√2.
		double R_x = (R_qq - R_pp) / 2.0;
		double R_F = sqrt(R_pq * R_pq + R_x * R_x);
		double R_y = R_x >= 0.0 ? -R_pq / R_F : R_pq / R_F;
		double R_sin = R_y / sqrt(2.0 * (1.0 + sqrt(1.0 - R_y * R_y)));
		double R_cos = sqrt(1.0 - R_sin * R_sin);
		double R_s2 = R_sin * R_sin, R_c2 = R_cos * R_cos;
		double R_newP = R_pp * R_c2 + R_qq * R_s2 + R_pq * R_y;
		double R_newQ = R_pp * R_s2 + R_qq * R_c2 - R_pq * R_y;
		for (size_t k = 0; k < N; k++) {
			if (k == p || k == q) continue;
			double R_pk = Ra_colP[k], R_qk = Ra_colQ[k];
			double R_np = R_pk * R_cos + R_qk * R_sin;
			double R_nq = R_qk * R_cos - R_pk * R_sin;
			A[p][k] = A[k][p] = Ra_colP[k] = R_np;
			A[q][k] = A[k][q] = Ra_colQ[k] = R_nq;
		}
		A[p][p] = Ra_colP[p] = R_newP;
		A[q][q] = Ra_colQ[q] = R_newQ;
		A[p][q] = A[q][p] = Ra_colP[q] = Ra_colQ[p] = 0.0;
		if ((N_step + 1) % 1000 == 0) {
			printf("%d loops recP/Q %d/%d, %g\r", N_step + 1, N_reuseP, N_reuseQ, R_max);
			fflush(stdout);
		}
	}
	free(Ra_colP);
	free(Ra_colQ);
	double* Ra_ev = ZERO_VEC(N);
	for (size_t i = 0; i < N; i++)
		Ra_ev[i] = A[i][i];
	*ev = Ra_ev;
	return 1;
}

/* Singular value decomposition (Golub-Reinsch for a square matrix) */

bool SingularValueDecomposition(double** a, int n_, double* w, double** v)
{
	// A non-positive size succeeds at once. rv1 is scratch for svdcore::decompose on an n x n
	// matrix, and its status is returned.
	if (n_ <= 0) return true;
	const int n = n_;
	double* rv1 = ZERO_VEC((size_t)n);
	bool B_ok = svdcore::decompose(a, n, n, w, v, rv1);
	free(rv1);
	return B_ok;
}

// Copies A into U and runs the SVD. Singular values below 2^-52 times the largest become 0 and the
// rest are inverted; for example (2, 1e-17) becomes (0.5, 0) with rank 1. Rows of U are then
// combined with these values in place, and the result is sseMpMt of U and V. The result is built
// even when the SVD reports failure.
bool SVDinverse(const double* const* A, unsigned n, double*** out, unsigned* rank)
{
	double** Ra_V = _sseEmptyMatrix(n, n);
	double* Ra_w = ZERO_VEC(n);
	double** Ra_U = _sseMatrix(n, n, A);
	bool B_ok = SingularValueDecomposition(Ra_U, (int)n, Ra_w, Ra_V);

	double R_max = 0.0;
	for (size_t i = 0; i < n; i++)
		if (Ra_w[i] > R_max) R_max = Ra_w[i];
	unsigned N_rank = 0;
	for (size_t i = 0; i < n; i++) {
		if (Ra_w[i] < R_max * R_eps)
			Ra_w[i] = 0.0;
		else {
			Ra_w[i] = 1.0 / Ra_w[i];
			N_rank++;
		}
	}
	if (rank) *rank = N_rank;
	for (size_t i = 0; i < n; i++)
		sseVpV(Ra_U[i], Ra_w, Ra_U[i], n);
	*out = sseMpMt(Ra_U, n, n, Ra_V, n, n);
	free(Ra_w);
	deallocMatrix(Ra_U, n, (void*)1);
	deallocMatrix(Ra_V, n, (void*)1);
	return B_ok;
}

/* Transposition */

double** transpose(const double* const* M, unsigned rows, unsigned cols)
{
	// The result has cols rows and rows columns.
	double** Ra_T = _sseMatrix(cols, rows);
	for (size_t i = 0; i < cols; i++)
		for (size_t j = 0; j < rows; j++)
			Ra_T[i][j] = M[j][i];
	return Ra_T;
}

// Only square matrices are accepted; any other shape halts. Each pair below the diagonal is
// swapped once.
void transposeSelf(double** M, unsigned rows, unsigned cols)
{
	if (rows != cols) __halt("transposeSelf", "Can't do self-transpose[%d x %d]", (int)rows, (int)cols);
	for (size_t i = 0; i < rows; i++)
		for (size_t j = 0; j < i; j++) {
			double R_t = M[i][j];
			M[i][j] = M[j][i];
			M[j][i] = R_t;
		}
}

} // namespace TORVEL
