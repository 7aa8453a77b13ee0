#include "utils/linalg/matrix_chol.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "core/common.h"
#include "utils/linalg/matrix_export.h"
#include "core/memmgr.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

namespace {

// Row-by-row factorisation shared by the routines of this file. d (n values)
// receives the diagonal of L; the factor goes below A's diagonal. Every pivot
// (A[0][0], then A[i][i] minus the squares of row i left of the diagonal) is
// handed to onPivot(i, pivot) before it is used; a false answer stops the
// factorisation and makes this return false, with A partly factorised.
template <typename F>
bool _factor(double** A, size_t n, double* d, F onPivot)
{
	if (n == 0)
		return true;
	double p0 = A[0][0];
	if (!onPivot(0, p0))
		return false;
	d[0] = std::sqrt(p0);
	for (size_t r = 1; r < n; r++)
		A[r][0] /= d[0];
	for (size_t i = 1; i < n; i++) {
		double* Ra_i = A[i];
		double t = Ra_i[i] - sseVV(Ra_i, (unsigned)i);
		if (!onPivot(i, t))
			return false;
		d[i] = std::sqrt(t);
		for (size_t j = i + 1; j < n; j++)
			A[j][i] = (Ra_i[j] - sseVV(Ra_i, (unsigned)i, A[j])) / d[i];
	}
	return true;
}

} // namespace

void chol(double** A, unsigned int n)
{
	double* Ra_d = _sseVector(n);
	bool B_ok = _factor(A, n, Ra_d, [](size_t, double t) { return t > 0.0; });
	if (!B_ok) {
		free(Ra_d);
		exportMatrix("chol.fail.mat", A, n, n);
		__halt("chol", "choldc failed");
	}
	for (size_t i = 0; i < n; i++) {
		double* Ra_i = A[i];
		Ra_i[i] = Ra_d[i];
		for (size_t j = i + 1; j < n; j++)
			Ra_i[j] = 0.0;
	}
	free(Ra_d);
}

void sseLDLt(double** L, unsigned int n, double* D, double** Out)
{
	double* Ra_w = _sseVector(n);
	for (size_t i = 0; i < n; i++) {
		unsigned N_len = (unsigned)(i + 1);
		sseVpV(D, L[i], Ra_w, N_len);
		for (size_t j = 0; j <= i; j++) {
			double v = sseVV(Ra_w, N_len, L[j]);
			Out[i][j] = v;
			Out[j][i] = v;
		}
	}
	free(Ra_w);
}

double detCholesky(double** A, unsigned int n)
{
	if (n == 0)
		return 1.0;
	if (n == 1)
		return A[0][0];
	double* Ra_d = _sseVector(n);
	double R_det = 0.0;
	bool B_nan = false;
	_factor(A, n, Ra_d, [&](size_t i, double t) {
		if (i == 0) {
			if (t <= 0.0) {
				free(Ra_d);
				__halt("detCholesky", "choldc failed");
			}
			R_det = t;
			return true;
		}
		if (t <= 0.0) {
			B_nan = true;
			return false;
		}
		R_det *= t;
		if (R_det > DBL_MAX) {
			free(Ra_d);
			__halt("detCholesky", "Too large determinant for det()");
		}
		return true;
	});
	free(Ra_d);
	return B_nan ? KALDEN_NAN : R_det;
}

double determinantCholesky(double** A, unsigned int n)
{
	double* Ra_d = _sseVector(n);
	double R_log = 0.0;
	_factor(A, n, Ra_d, [&](size_t, double t) {
		if (t <= 0.0) {
			free(Ra_d);
			__halt("determinantCholesky", "choldc failed");
		}
		R_log += std::log(t);
		return true;
	});
	free(Ra_d);
	return R_log;
}

} // namespace TORVEL
