/*
 * Computes decompositions of square matrices stored as arrays of row pointers. The symmetric
 * eigendecomposition works on a copy of A in three steps. _tridiag reduces the copy with
 * Householder reflections and leaves their vectors in its rows. _accumulate rebuilds the
 * orthogonal factor from those rows, so it must run before the copy is freed. _ql then
 * diagonalises the tridiagonal form and rotates the eigenvector rows along with it. The in-place
 * square SVD backs SVDinverse, and sqrtMatrix is built on the eigendecomposition.
 */
#include "utils/matrix_decomp.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "global/common.h"
#include "utils/matrix_export.h"
#include "utils/matrix_kernels.h"
#include "utils/memmgr.h"
#include "utils/sort.h"
#include "utils/vector_kernels.h"

namespace TORVEL {

static const char* const S_decompSrc = "utils/matrix_decomp";
// 2^-52, the double-precision machine epsilon.
static const double R_eps = 2.220446049250313e-16;

namespace {

// Allocates through _sseAlloc, tagged with the caller's function and line, then zero-fills; for n
// = 0 the fill is skipped.
double* _vecZero(size_t n, const char* func, int line)
{
	double* Ra_v = (double*)_sseAlloc(n, sizeof(double), func, S_decompSrc, line);
	if (n) memset(Ra_v, 0, n * sizeof(double));
	return Ra_v;
}

#define ZERO_VEC(n) _vecZero((n), __func__, __LINE__)

// Overflow-safe sqrt(a^2 + b^2).
inline double _hypot(double a, double b)
{
	double R_a = fabs(a), R_b = fabs(b);
	if (R_a > R_b) {
		double R_r = R_b / R_a;
		return R_a * sqrt(1.0 + R_r * R_r);
	}
	// Here |a| <= |b|, so b == 0 means both are zero, and returning avoids 0/0.
	if (R_b == 0.0) return 0.0;
	// Example: a = 3, b = 4 gives r = 0.75 and 4·sqrt(1.5625) = 5. Only the ratio is squared, so
	// large inputs do not overflow.
	double R_r = R_a / R_b;
	return R_b * sqrt(1.0 + R_r * R_r);
}

// |a| with the sign of b (b >= 0: positive).
inline double _sign(double a, double b)
{
	return b >= 0.0 ? fabs(a) : -fabs(a);
}

/* Eigendecomposition: Householder reduction of the full working copy W,
   forward over the rows; row i keeps its reflection vector u (u[i+1..]). */
void _tridiag(double** W, size_t n, double* d, double* e, double* p)
{
	// This return also keeps d[n - 1] below from indexing with a wrapped n - 1.
	if (n == 0) return;
	for (size_t i = 0; i + 1 < n; i++) {
		double* Ra_u = W[i];
		d[i] = Ra_u[i];
		double R_s = 0.0;
		for (size_t j = i + 1; j < n; j++)
			R_s += Ra_u[j] * Ra_u[j];
		double R_g = sqrt(R_s);
		// g takes the sign opposite to u[i+1], so u[i+1] - g adds magnitudes and does not cancel.
		// Example: the tail (3, 4) gives s = 25, g = -5 and u = (8, 4).
		if (Ra_u[i + 1] > 0.0) R_g = -R_g;
		e[i] = R_g;
		// A zero tail needs no reflection, and u[i+1] then stays 0, which tells _accumulate to
		// leave that row as identity.
		if (R_g == 0.0) continue;
		Ra_u[i + 1] -= R_g;
		// h is 1/(|u|²/2), since |u|² = -2·g·u[i+1] when s = g². For (3, 4): |u|² = 80 and h =
		// 1/40.
		double R_h = -1.0 / (R_g * Ra_u[i + 1]);
		// p = h W u over the trailing block, reading its upper triangle only
		for (size_t k = i + 1; k < n; k++)
			p[k] = 0.0;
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
		double R_K = 0.0;
		for (size_t k = i + 1; k < n; k++) {
			p[k] *= R_h;
			R_K += p[k] * Ra_u[k];
		}
		// p becomes h·W·u - K·u, so the loop below applies W - u·pᵀ - p·uᵀ, the two-sided
		// reflection of the block.
		R_K *= R_h / 2.0;
		for (size_t k = i + 1; k < n; k++)
			p[k] -= R_K * Ra_u[k];
		// Only entries with l >= k are updated, keeping the upper triangle current. Row i is never
		// written, so u survives for _accumulate.
		for (size_t k = i + 1; k < n; k++) {
			double* Ra_w = W[k];
			double R_pk = p[k], R_uk = Ra_u[k];
			for (size_t l = k; l < n; l++)
				Ra_w[l] -= R_pk * Ra_u[l] + R_uk * p[l];
		}
	}
	d[n - 1] = W[n - 1][n - 1];
	e[n - 1] = 0.0;
}

// Z (n x n zeros on entry) = the transpose of the product of the reflections
// kept in the rows of W.
void _accumulate(double* const* W, size_t n, const double* e, double** Z)
{
	// Requires n >= 1, because l = n - 1 would wrap. Reflections are applied from the last one
	// backwards, so at step l only rows and columns from l on are written.
	for (size_t l = n - 1; l >= 1; l--) {
		const double* Ra_u = W[l - 1];
		double R_g = e[l - 1];
		Z[l][l] = 1.0;
		// u[l] is nonzero exactly when _tridiag reflected row l - 1, because u[l] - g never
		// cancels.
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
				// Dividing by u[l]·g, which is -|u|²/2, applies the reflection to row r.
				R_t /= R_div;
				Ra_z[l] = Ra_u[l] * R_t;
				for (size_t c = l + 1; c < n; c++)
					Ra_z[c] += Ra_u[c] * R_t;
			}
		}
	}
	Z[0][0] = 1.0;
}

// Implicit-shift QL on (d, e), rotating the rows of Z when given. Returns
// false when 500 iterations were spent on one eigenvalue.
bool _ql(double* d, double* e, size_t n, double** Z)
{
	if (n == 0) return true;
	for (size_t l = 0; l + 1 < n; l++) {
		unsigned N_iter = 0;
		for (;;) {
			size_t j = l;
			for (; j + 1 < n; j++) {
				double R_dd = fabs(d[j]) + fabs(d[j + 1]);
				// e[j] counts as zero once adding it leaves |d[j]| + |d[j+1]| unchanged in double
				// precision. j then ends the unreduced block that starts at l, and j == l means
				// d[l] has converged.
				if (fabs(e[j]) + R_dd == R_dd) break;
			}
			if (j == l) break;
			if (N_iter == 500) return false;
			N_iter++;
			// The shift comes from the leading 2 x 2 block, with the root chosen so that the
			// denominator stays large.
			double R_g = (d[l + 1] - d[l]) / (2.0 * e[l]);
			double R_r = sqrt(R_g * R_g + 1.0);
			R_g = d[j] - d[l] + e[l] / (R_g >= 0.0 ? R_g + R_r : R_g - R_r);
			double R_s = 1.0, R_c = 1.0, R_p = 0.0;
			bool B_early = false;
			for (size_t i = j; i-- > l;) {
				double R_f = R_s * e[i], R_b = R_c * e[i];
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
				// An exact zero splits the block here. d[i+1] takes the pending correction and the
				// sweep restarts on the same l.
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
				// Rows i and i+1 of Z get the same rotation as d, so row k of Z stays paired with
				// d[k].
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
			d[l] -= R_p;
			e[l] = R_g;
			e[j] = 0.0;
		}
	}
	return true;
}

} // namespace

// Returns the eigenvalues of symmetric A. When vectors is given, it also returns an n x n matrix
// with one eigenvector per row, or per column if transpose is set. If QL fails and fail is
// non-null, *fail is set to 1 and the result is nullptr. If fail is null, A is exported to a file
// and __halt is called.
double* EIGENDECOMPOSITION(const double* const* A, int n, char* fail, double*** vectors, char transpose,
	char keepOrder)
{
	size_t N = n > 0 ? (size_t)n : 0;
	double** Ra_W = sseSym2Mat(A, (unsigned)N);
	double* Ra_d = ZERO_VEC(N);
	double* Ra_e = ZERO_VEC(N);
	double* Ra_p = ZERO_VEC(N);
	_tridiag(Ra_W, N, Ra_d, Ra_e, Ra_p);
	free(Ra_p);

	double** Ra_Z = nullptr;
	// Building Z only when N > 0 also keeps _accumulate away from n = 0.
	if (vectors && N) {
		Ra_Z = _sseEmptyMatrix((unsigned)N, (unsigned)N);
		_accumulate(Ra_W, N, Ra_e, Ra_Z);
	}
	// W is freed only after _accumulate has read the reflection vectors in its rows.
	deallocMatrix(Ra_W, N, (void*)1);

	// Values negligible against the largest magnitude of the tridiagonal
	double R_m = 0.0;
	for (size_t i = 0; i < N; i++) {
		if (fabs(Ra_d[i]) > R_m) R_m = fabs(Ra_d[i]);
		if (fabs(Ra_e[i]) > R_m) R_m = fabs(Ra_e[i]);
	}
	if (R_m != 0.0)
		for (size_t i = 0; i < N; i++) {
			// Example: with a largest magnitude of 1000, the cut-off is about 2.2e-13, so an e of
			// 1e-14 becomes 0 and _ql splits there at once.
			if (fabs(Ra_d[i]) <= R_m * R_eps) Ra_d[i] = 0.0;
			if (fabs(Ra_e[i]) <= R_m * R_eps) Ra_e[i] = 0.0;
		}

	bool B_ok = _ql(Ra_d, Ra_e, N, Ra_Z);
	free(Ra_e);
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

	// Values are reordered with sort_real_desc over the pairs from buildRealSort. Each pair's
	// index i moves the matching eigenvector row, and only the row pointers are permuted.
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

	double R_max = 0.0;
	for (size_t i = 0; i < N; i++)
		if (fabs(Ra_d[i]) > R_max) R_max = fabs(Ra_d[i]);
	// Values below R_max·R_eps, including every negative one, are set to 0.
	if (R_max != 0.0)
		for (size_t i = 0; i < N; i++)
			if (Ra_d[i] < R_max * R_eps) Ra_d[i] = 0.0;

	if (vectors) {
		if (Ra_Z == nullptr) Ra_Z = _sseEmptyMatrix(0, 0);
		if (transpose) transposeSelf(Ra_Z, (unsigned)N, (unsigned)N);
		*vectors = Ra_Z;
	}
	if (fail) *fail = 0;
	return Ra_d;
}

double* EIGENDECOMPOSITION(const double* const* A, int n, double*** vectors, char transpose, char keepOrder)
{
	return EIGENDECOMPOSITION(A, n, nullptr, vectors, transpose, keepOrder);
}

// Replaces lambda with its square roots, zeroing values below the largest times R_eps. Returns
// R[j][k] = Σi V[j][i]·lambda[i]·V[k][i].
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
	// transpose = 1 puts the eigenvectors in columns, the layout the sum in sqrtMatrixEV reads,
	// and keepOrder = 0 sorts them.
	double* Ra_l = EIGENDECOMPOSITION(A, (int)n, &Ra_V, 1, 0);
	double** Ra_R = sqrtMatrixEV(Ra_V, Ra_l, n, unused);
	free(Ra_l);
	deallocMatrix(Ra_V, n, (void*)1);
	return Ra_R;
}

/* Singular value decomposition (Golub-Reinsch for a square matrix) */

bool SingularValueDecomposition(double** a, int n_, double* w, double** v)
{
	// Works in place: a becomes the left factor, w the unsorted singular values and v the right
	// factor, all n x n. Returns false after 30 unconverged passes on one singular value.
	if (n_ <= 0) return true;
	const int n = n_;
	double* rv1 = ZERO_VEC((size_t)n);
	double g = 0.0, scale = 0.0, anorm = 0.0, s, f, h;
	int l = 0;

	// Householder reduction to bidiagonal form
	for (int i = 0; i < n; i++) {
		l = i + 1;
		rv1[i] = scale * g;
		g = s = scale = 0.0;
		// Scaling by the absolute column sum before squaring keeps s from overflowing, and the
		// scale is restored afterwards.
		for (int k = i; k < n; k++)
			scale += fabs(a[k][i]);
		if (scale != 0.0) {
			for (int k = i; k < n; k++) {
				a[k][i] /= scale;
				s += a[k][i] * a[k][i];
			}
			f = a[i][i];
			g = -_sign(sqrt(s), f);
			h = f * g - s;
			a[i][i] = f - g;
			for (int j = l; j < n; j++) {
				s = 0.0;
				for (int k = i; k < n; k++)
					s += a[k][i] * a[k][j];
				f = s / h;
				for (int k = i; k < n; k++)
					a[k][j] += f * a[k][i];
			}
			for (int k = i; k < n; k++)
				a[k][i] *= scale;
		}
		w[i] = scale * g;
		g = s = scale = 0.0;
		if (i != n - 1) {
			for (int k = l; k < n; k++)
				scale += fabs(a[i][k]);
			if (scale != 0.0) {
				for (int k = l; k < n; k++) {
					a[i][k] /= scale;
					s += a[i][k] * a[i][k];
				}
				f = a[i][l];
				g = -_sign(sqrt(s), f);
				h = f * g - s;
				a[i][l] = f - g;
				for (int k = l; k < n; k++)
					rv1[k] = a[i][k] / h;
				for (int j = l; j < n; j++) {
					s = 0.0;
					for (int k = l; k < n; k++)
						s += a[j][k] * a[i][k];
					for (int k = l; k < n; k++)
						a[j][k] += s * rv1[k];
				}
				for (int k = l; k < n; k++)
					a[i][k] *= scale;
			}
		}
		double R_t = fabs(w[i]) + fabs(rv1[i]);
		// anorm bounds the bidiagonal entries. Later tests treat a value as zero when adding it
		// leaves anorm unchanged.
		if (R_t > anorm) anorm = R_t;
	}

	// Right-hand transformations into v
	for (int i = n - 1; i >= 0; i--) {
		if (i < n - 1) {
			if (g != 0.0) {
				for (int j = l; j < n; j++)
					v[j][i] = (a[i][j] / a[i][l]) / g;
				for (int j = l; j < n; j++) {
					s = 0.0;
					for (int k = l; k < n; k++)
						s += a[i][k] * v[k][j];
					for (int k = l; k < n; k++)
						v[k][j] += s * v[k][i];
				}
			}
			for (int j = l; j < n; j++)
				v[i][j] = v[j][i] = 0.0;
		}
		v[i][i] = 1.0;
		g = rv1[i];
		l = i;
	}

	// Left-hand transformations into a
	for (int i = n - 1; i >= 0; i--) {
		l = i + 1;
		g = w[i];
		for (int j = l; j < n; j++)
			a[i][j] = 0.0;
		if (g != 0.0) {
			g = 1.0 / g;
			for (int j = l; j < n; j++) {
				s = 0.0;
				for (int k = l; k < n; k++)
					s += a[k][i] * a[k][j];
				f = (s / a[i][i]) * g;
				for (int k = i; k < n; k++)
					a[k][j] += f * a[k][i];
			}
			for (int j = i; j < n; j++)
				a[j][i] *= g;
		} else
			for (int j = i; j < n; j++)
				a[j][i] = 0.0;
		a[i][i] += 1.0;
	}

	// Diagonalisation of the bidiagonal form
	for (int k = n - 1; k >= 0; k--) {
		for (int its = 1; its <= 30; its++) {
			bool B_cancel = true;
			int nm = 0;
			for (l = k; l >= 0; l--) {
				nm = l - 1;
				// rv1[0] is 0: the scan ends at l = 0 even when anorm is
				// not finite
				if (l == 0 || fabs(rv1[l]) + anorm == anorm) {
					B_cancel = false;
					break;
				}
				if (fabs(w[nm]) + anorm == anorm) break;
			}
			double c, x, y, z;
			if (B_cancel) {
				c = 0.0;
				s = 1.0;
				for (int i = l; i <= k; i++) {
					f = s * rv1[i];
					rv1[i] = c * rv1[i];
					if (fabs(f) + anorm == anorm) break;
					g = w[i];
					h = _hypot(f, g);
					w[i] = h;
					h = 1.0 / h;
					c = g * h;
					s = -f * h;
					for (int j = 0; j < n; j++) {
						y = a[j][nm];
						z = a[j][i];
						a[j][nm] = y * c + z * s;
						a[j][i] = z * c - y * s;
					}
				}
			}
			z = w[k];
			if (l == k) {
				// On convergence a negative value is made positive, and column k of v is negated
				// to match.
				if (z < 0.0) {
					w[k] = -z;
					for (int j = 0; j < n; j++)
						v[j][k] = -v[j][k];
				}
				break;
			}
			if (its == 30) {
				free(rv1);
				return false;
			}
			x = w[l];
			nm = k - 1;
			y = w[nm];
			g = rv1[nm];
			h = rv1[k];
			f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
			g = _hypot(f, 1.0);
			f = ((x - z) * (x + z) + h * ((y / (f + _sign(g, f))) - h)) / x;
			c = s = 1.0;
			for (int j = l; j <= nm; j++) {
				int i = j + 1;
				g = rv1[i];
				y = w[i];
				h = s * g;
				g = c * g;
				z = _hypot(f, h);
				rv1[j] = z;
				c = f / z;
				s = h / z;
				f = x * c + g * s;
				g = g * c - x * s;
				h = y * s;
				y *= c;
				for (int jj = 0; jj < n; jj++) {
					x = v[jj][j];
					z = v[jj][i];
					v[jj][j] = x * c + z * s;
					v[jj][i] = z * c - x * s;
				}
				z = _hypot(f, h);
				w[j] = z;
				if (z != 0.0) {
					z = 1.0 / z;
					c = f * z;
					s = h * z;
				}
				f = c * g + s * y;
				x = c * y - s * g;
				for (int jj = 0; jj < n; jj++) {
					y = a[jj][j];
					z = a[jj][i];
					a[jj][j] = y * c + z * s;
					a[jj][i] = z * c - y * s;
				}
			}
			rv1[l] = 0.0;
			rv1[k] = f;
			w[k] = x;
		}
	}
	free(rv1);
	return true;
}

// Runs the SVD on U, built by _sseMatrix from A. Singular values below the largest times R_eps
// become 0, the rest become reciprocals, and the rank counts the reciprocals. *out is filled even
// when the SVD returns false, and that result is passed on.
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
		// Example: w = (4, 1e-17) gives a cut-off of about 8.9e-16, so w becomes (0.25, 0) and the
		// rank is 1.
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
	double** Ra_T = _sseMatrix(cols, rows);
	for (size_t i = 0; i < cols; i++)
		for (size_t j = 0; j < rows; j++)
			Ra_T[i][j] = M[j][i];
	return Ra_T;
}

void transposeSelf(double** M, unsigned rows, unsigned cols)
{
	if (rows != cols) __halt("transposeSelf", "Can't do self-transpose[%d x %d]", (int)rows, (int)cols);
	// Halts unless the matrix is square. Each pair below the diagonal is swapped once with its
	// mirror, and the diagonal stays.
	for (size_t i = 0; i < rows; i++)
		for (size_t j = 0; j < i; j++) {
			double R_t = M[i][j];
			M[i][j] = M[j][i];
			M[j][i] = R_t;
		}
}

} // namespace TORVEL
