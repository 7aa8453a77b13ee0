// The further entry points of the singular value decomposition and the
// one-column decomposition behind cVector::pinv.
#include <cmath>
#include <cstdio>

#include "core/common.h"
#include "utils/linalg/matrix_decomp.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

bool SVDcmp(double** A, double* w, double** V, int n)
{
	if (n == 0) __halt("SVDcmp", "Internal problem in SVD function (no observations left?)");
	return SingularValueDecomposition(A, n, w, V);
}

bool SVDcmp2(double** A, double* w, double** V, int n)
{
	if (n < 1) return true;
	// the work vector is sized by the matrix, so any order is accepted
	return SingularValueDecomposition(A, n, w, V);
}

int dsvd(double* x, int m, double* w)
{
	if (m < 1) {
		fputs("#rows must be > #cols \n", stderr);
		return 0;
	}
	size_t M = (size_t)m;
	double R_scale = 0.0, R_g = 0.0;
	for (size_t k = 0; k < M; k++)
		R_scale += fabs(x[k]);
	if (R_scale != 0.0) {
		double R_s = 0.0;
		for (size_t k = 0; k < M; k++) {
			x[k] = (float)(x[k] / R_scale);
			R_s += x[k] * x[k];
		}
		double R_f = x[0];
		R_g = R_f >= 0.0 ? -sqrt(R_s) : sqrt(R_s);
		x[0] = (float)(R_f - R_g);
		for (size_t k = 0; k < M; k++)
			x[k] = (float)(x[k] * R_scale);
	}
	*w = (float)(R_scale * R_g);
	if (*w != 0.0) {
		double R_inv = 1.0 / *w;
		for (size_t k = 0; k < M; k++)
			x[k] = (float)(x[k] * R_inv);
	} else
		for (size_t k = 0; k < M; k++)
			x[k] = 0.0;
	x[0] += 1.0;
	return 1;
}

void cVector::pinv()
{
	double R_w = 0.0;
	dsvd(Ra_data, (int)N_size, &R_w);
	for (size_t i = 0; i < N_size; i++)
		Ra_data[i] /= R_w;
}

} // namespace TORVEL
