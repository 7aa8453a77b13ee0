#include "utils/linalg/lu.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/common.h"
#include "core/memmgr.h"

namespace TORVEL {

static const char* const S_luSrc = "utils/linalg/lu";

namespace {

// Sum of a[j] b[j] over the even-length stretch from (even) .. to - 1 in two
// lanes: lane 0 takes the even positions, lane 1 the odd ones; the lanes are
// added at the end.
inline double _dot2(const double* a, const double* b, size_t from, size_t to)
{
	__m128d X_acc = _mm_setzero_pd();
	for (size_t j = from; j < to; j += 2)
		X_acc = _mm_add_pd(X_acc, _mm_mul_pd(_mm_loadu_pd(a + j), _mm_loadu_pd(b + j)));
	return _mm_cvtsd_f64(X_acc) + _mm_cvtsd_f64(_mm_unpackhi_pd(X_acc, X_acc));
}

// Sum over j < i of row[j] v[j]: the two-lane stretch up to i rounded down
// to even, then the term j = i - 1 when i is odd.
inline double _lowerSum(const double* row, const double* v, size_t i)
{
	double R_sum = _dot2(row, v, 0, i & ~(size_t)1);
	if (i & 1) R_sum += row[i - 1] * v[i - 1];
	return R_sum;
}

// Sum over i < j < n of row[j] v[j]: the term j = i + 1 when i + 1 is odd,
// then the two-lane stretch up to n rounded down to even, then the term
// j = n - 1 when n is odd.
inline double _upperSum(const double* row, const double* v, size_t i, size_t n)
{
	size_t j = i + 1, N_even = n & ~(size_t)1;
	double R_sum = 0.0;
	if (j & 1) {
		R_sum = row[j] * v[j];
		j++;
	}
	if (j < N_even) R_sum += _dot2(row, v, j, N_even);
	if (n & 1) R_sum += row[n - 1] * v[n - 1];
	return R_sum;
}

// Forward substitution L x = b (b[i] given, or e_k when b is null).
void _forward(const double* const* L, const double* b, unsigned k, double* x, unsigned n)
{
	for (size_t i = 0; i < n; i++) {
		double R_rhs = b ? b[i] : (i == k ? W1 : W0);
		x[i] = i ? R_rhs - _lowerSum(L[i], x, i) : R_rhs;
	}
}

// Backward substitution U v = rhs, last row first: each solved value is
// stored in v (where the later rows read it back) and, when given, in out2.
// -1 at an exactly zero pivot, with the rows below it written only.
int _backward(const double* const* U, const double* rhs, double* v, double* out2, unsigned n)
{
	for (size_t i = n; i-- > 0;) {
		double R_piv = U[i][i];
		if (R_piv == 0.0) return -1;
		double R_sum = i + 1 < n ? _upperSum(U[i], v, i, n) : 0.0;
		v[i] = (rhs[i] - R_sum) / R_piv;
		if (out2) out2[i] = v[i];
	}
	return 0;
}

double* _plainRow(size_t n, const char* func, int line)
{
	return _newZeroArray<double>(n, func, S_luSrc, line);
}

double** _plainRows(size_t n, const char* func, int line)
{
	return _newZeroArray<double*>(n, func, S_luSrc, line);
}

void _freePlain(double** M, size_t rows)
{
	deallocMatrix(M, rows, nullptr);
}

} // namespace

/* Substitution */

void LTsolve(const double* const* LU, double* y, unsigned n, unsigned k)
{
	_forward(LU, nullptr, k, y, n);
}

int UTsolve(const double* const* LU, double* y, unsigned n, double* x)
{
	// y is solved in place; its right-hand side entry i is read just before
	// it is overwritten.
	return _backward(LU, y, y, x, n);
}

void Unit_Lower_Triangular_Solve(const double* const* LU, const double* b, double* x, unsigned n)
{
	_forward(LU, b, 0, x, n);
}

void Unit_Lower_Triangular_Solve2(const double* const* LU, unsigned k, double* x, unsigned n)
{
	_forward(LU, nullptr, k, x, n);
}

int Upper_Triangular_Solve(const double* const* LU, unsigned unused, const double* b, double* x, unsigned n,
	double* x2)
{
	(void)unused;
	return _backward(LU, b, x, x2, n);
}

/* Factorisations */

double** LUdecomp(double** A, int n)
{
	if (n <= 0) return A;
	if (A[0][0] == 0.0) return nullptr;
	size_t N = (size_t)n;
	for (size_t r = 1; r < N; r++)
		A[r][0] = A[r][0] / A[0][0];
	for (size_t i = 1; i < N; i++) {
		double* Ra_i = A[i];
		for (size_t j = i; j < N; j++) {
			double R_sum = 0.0;
			for (size_t m = 0; m < i; m++)
				R_sum += Ra_i[m] * A[m][j];
			Ra_i[j] = Ra_i[j] - R_sum;
		}
		if (Ra_i[i] == 0.0) return nullptr;
		for (size_t r = i + 1; r < N; r++) {
			double* Ra_r = A[r];
			double R_sum = 0.0;
			for (size_t m = 0; m < i; m++)
				R_sum += Ra_r[m] * A[m][i];
			Ra_r[i] = (Ra_r[i] - R_sum) / Ra_i[i];
		}
	}
	return A;
}

void LU(double** A, unsigned n)
{
	for (size_t i = 0; i + 1 < n; i++) {
		const double* Ra_i = A[i];
		for (size_t j = i + 1; j < n; j++) {
			double* Ra_j = A[j];
			double R_f = Ra_j[i] / Ra_i[i];
			for (size_t m = i; m < n; m++)
				Ra_j[m] = Ra_j[m] - Ra_i[m] * R_f;
			Ra_j[i] = R_f;
		}
	}
}

/* Inversion and helpers */

double** GJ_invMatrix(const double* const* A, unsigned n)
{
	double** R = _plainRows(n, "GJ_invMatrix", __LINE__);
	double** W = _plainRows(n, "GJ_invMatrix", __LINE__);
	for (size_t i = 0; i < n; i++) {
		R[i] = _plainRow(n, "GJ_invMatrix", __LINE__);
		R[i][i] = 1.0;
		W[i] = _plainRow(n, "GJ_invMatrix", __LINE__);
		for (size_t j = 0; j < n; j++)
			W[i][j] = A[i][j];
	}

	// Forward sweep: pick the pivot, scale its row to a leading 1, then take
	// multiples of it from every row below.
	for (size_t c = 0; c < n; c++) {
		size_t N_piv = c;
		for (size_t r = c + 1; r < n; r++)
			if (std::fabs(W[r][c]) > std::fabs(W[N_piv][c])) N_piv = r;
		double R_piv = W[N_piv][c];
		if (R_piv == 0.0) {
			_freePlain(W, n);
			_freePlain(R, n);
			return nullptr;
		}
		if (N_piv != c) {
			std::swap(W[N_piv], W[c]);
			std::swap(R[N_piv], R[c]);
		}
		double *Wc = W[c], *Rc = R[c];
		for (size_t m = c; m < n; m++)
			Wc[m] = Wc[m] / R_piv;
		for (size_t m = 0; m < n; m++)
			Rc[m] = Rc[m] / R_piv;
		for (size_t r = c + 1; r < n; r++) {
			double *Wr = W[r], *Rr = R[r];
			double R_f = Wr[c];
			for (size_t m = c; m < n; m++)
				Wr[m] = Wr[m] - Wc[m] * R_f;
			for (size_t m = 0; m < n; m++)
				Rr[m] = Rr[m] - Rc[m] * R_f;
		}
	}

	// Back sweep: clear above the diagonal, last column first.
	for (size_t i = n < 2 ? 0 : n - 1; i-- > 0;) {
		double *Wi = W[i], *Ri = R[i];
		for (size_t l = n - 1; l > i; l--) {
			double R_f = Wi[l];
			const double *Wl = W[l], *Rl = R[l];
			for (size_t m = 0; m < n; m++)
				Ri[m] = Ri[m] - Rl[m] * R_f;
			for (size_t m = 0; m < n; m++)
				Wi[m] = Wi[m] - Wl[m] * R_f;
		}
	}
	_freePlain(W, n);
	return R;
}

double** subsetMatrix(const double* const* A, unsigned row0, unsigned nrows, unsigned col0, unsigned ncols)
{
	double** R = _plainRows(nrows, "subsetMatrix", __LINE__);
	for (size_t i = 0; i < nrows; i++) {
		R[i] = _plainRow(ncols, "subsetMatrix", __LINE__);
		const double* Ra_src = A[row0 + i] + col0;
		for (size_t j = 0; j < ncols; j++)
			R[i][j] = Ra_src[j];
	}
	return R;
}

double diagSum3matrix(const double* const* A, unsigned rA, unsigned cA, const double* const* B, unsigned rB,
	unsigned cB, const double* const* E, unsigned rE, unsigned cE)
{
	(void)rB;
	(void)rE;
	size_t N_diag = rA < cE ? rA : cE;
	double R_total = 0.0;
	for (size_t i = 0; i < N_diag; i++)
		for (size_t j = 0; j < cB; j++) {
			double R_ab = 0.0;
			for (size_t m = 0; m < cA; m++)
				R_ab += A[i][m] * B[m][j];
			R_total += R_ab * E[j][i];
		}
	return R_total;
}

double diagSum3matrixSSE(const double* const* A, unsigned rA, unsigned cA, const double* const* B, unsigned rB,
	unsigned cB, const double* const* E, unsigned rE, unsigned cE, char transposed)
{
	(void)rB;
	(void)rE;
	size_t N_diag = rA < cE ? rA : cE;
	size_t N_even = cB & ~1u;
	double* t = (double*)_sseAlloc(cB, sizeof(double), "diagSum3matrixSSE", S_luSrc, __LINE__);
	double R_total = 0.0;
	for (size_t i = 0; i < N_diag; i++) {
		// t = row i of A B
		for (size_t j = 0; j < cB; j++)
			t[j] = 0.0;
		for (size_t m = 0; m < cA; m++) {
			const __m128d X_a = _mm_set1_pd(A[i][m]);
			const double* Ra_b = B[m];
			for (size_t j = 0; j < N_even; j += 2)
				_mm_store_pd(t + j, _mm_add_pd(_mm_load_pd(t + j), _mm_mul_pd(X_a, _mm_loadu_pd(Ra_b + j))));
			if (cB & 1) t[cB - 1] += A[i][m] * Ra_b[cB - 1];
		}
		double R_sum = 0.0;
		if (transposed) {
			R_sum = _dot2(t, E[i], 0, N_even);
			if (cB & 1) R_sum += t[cB - 1] * E[i][cB - 1];
		} else
			for (size_t j = 0; j < cB; j++)
				R_sum += t[j] * E[j][i];
		R_total += R_sum;
	}
	free(t);
	return R_total;
}

tInvMethod getInvMethod()
{
	tInvMethod Fp_inv = SO_invMatrix;
	return Fp_inv;
}

} // namespace TORVEL
