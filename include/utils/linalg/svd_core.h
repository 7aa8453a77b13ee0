// Shared core of the singular value decompositions: Householder reduction to
// bidiagonal form followed by implicit-shift QR on the bidiagonal. Private to
// the library's sources.
#ifndef __VESTRAL_UTILS_SVD_CORE_H__
#define __VESTRAL_UTILS_SVD_CORE_H__

#include <algorithm>
#include <cmath>

#include "utils/stats/stat.h"

namespace TORVEL {
namespace svdcore {

// |a| with the sign of b, a non-negative b (also -0) counting as positive.
inline double svdSign(double a, double b)
{
	return b >= 0.0 ? std::fabs(a) : -std::fabs(a);
}

// A = U diag(w) V' for the m x n a (m, n >= 1): a is overwritten by U (m x n),
// w receives the n singular values and v (n x n) the right singular vectors
// in its columns. w and v are anything indexable as w[i] and v[i][j] with
// room for n values per dimension; rv1 is n values of scratch. Returns false
// when a singular value did not converge in 30 passes.
template <class W, class V>
bool decompose(double** a, int m, int n, W& w, V& v, double* rv1)
{
	// Householder reduction to bidiagonal form: w the diagonal, rv1 the
	// superdiagonal (rv1[0] stays 0).
	double g = 0.0, scale = 0.0, anorm = 0.0;
	int l = 0;
	for (int i = 0; i < n; i++) {
		l = i + 1;
		rv1[i] = scale * g;
		g = scale = 0.0;
		double s = 0.0;
		if (i < m) {
			for (int k = i; k < m; k++)
				scale += std::fabs(a[k][i]);
			if (scale != 0.0) {
				for (int k = i; k < m; k++) {
					a[k][i] /= scale;
					s += a[k][i] * a[k][i];
				}
				double f = a[i][i];
				g = -svdSign(std::sqrt(s), f);
				double h = f * g - s;
				a[i][i] = f - g;
				for (int j = l; j < n; j++) {
					double t = 0.0;
					for (int k = i; k < m; k++)
						t += a[k][i] * a[k][j];
					double fj = t / h;
					for (int k = i; k < m; k++)
						a[k][j] += fj * a[k][i];
				}
				for (int k = i; k < m; k++)
					a[k][i] *= scale;
			}
		}
		w[i] = scale * g;
		g = scale = 0.0;
		s = 0.0;
		if (i < m && i != n - 1) {
			for (int k = l; k < n; k++)
				scale += std::fabs(a[i][k]);
			if (scale != 0.0) {
				for (int k = l; k < n; k++) {
					a[i][k] /= scale;
					s += a[i][k] * a[i][k];
				}
				double f = a[i][l];
				g = -svdSign(std::sqrt(s), f);
				double h = f * g - s;
				a[i][l] = f - g;
				for (int k = l; k < n; k++)
					rv1[k] = a[i][k] / h;
				for (int j = l; j < m; j++) {
					double t = 0.0;
					for (int k = l; k < n; k++)
						t += a[j][k] * a[i][k];
					for (int k = l; k < n; k++)
						a[j][k] += t * rv1[k];
				}
				for (int k = l; k < n; k++)
					a[i][k] *= scale;
			}
		}
		anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
	}

	// Right-hand transformations into V.
	for (int i = n - 1; i >= 0; i--) {
		if (i < n - 1) {
			if (g != 0.0) {
				// Divided twice to avoid a possible underflow.
				for (int j = l; j < n; j++)
					v[j][i] = (a[i][j] / a[i][l]) / g;
				for (int j = l; j < n; j++) {
					double t = 0.0;
					for (int k = l; k < n; k++)
						t += a[i][k] * v[k][j];
					for (int k = l; k < n; k++)
						v[k][j] += t * v[k][i];
				}
			}
			for (int j = l; j < n; j++)
				v[i][j] = v[j][i] = 0.0;
		}
		v[i][i] = 1.0;
		g = rv1[i];
		l = i;
	}

	// Left-hand transformations into U (overwriting a).
	for (int i = std::min(m, n) - 1; i >= 0; i--) {
		l = i + 1;
		g = w[i];
		for (int j = l; j < n; j++)
			a[i][j] = 0.0;
		if (g != 0.0) {
			g = 1.0 / g;
			for (int j = l; j < n; j++) {
				double t = 0.0;
				for (int k = l; k < m; k++)
					t += a[k][i] * a[k][j];
				double f = (t / a[i][i]) * g;
				for (int k = i; k < m; k++)
					a[k][j] += f * a[k][i];
			}
			for (int j = i; j < m; j++)
				a[j][i] *= g;
		} else
			for (int j = i; j < m; j++)
				a[j][i] = 0.0;
		a[i][i] += 1.0;
	}

	// Diagonalisation of the bidiagonal form by implicit-shift QR.
	for (int k = n - 1; k >= 0; k--) {
		for (int its = 1; its <= 30; its++) {
			bool B_split = true;
			int nm = 0;
			for (l = k; l >= 0; l--) {
				nm = l - 1;
				// rv1[0] is 0, so the search ends at l = 0 at the latest.
				if (std::fabs(rv1[l]) + anorm == anorm || nm < 0) {
					B_split = false;
					break;
				}
				if (std::fabs(w[nm]) + anorm == anorm)
					break;
			}
			if (B_split) {
				// Cancellation of rv1[l]: w[nm] is negligible.
				double c = 0.0, s = 1.0;
				for (int i = l; i <= k; i++) {
					double f = s * rv1[i];
					rv1[i] = c * rv1[i];
					if (std::fabs(f) + anorm == anorm)
						break;
					g = w[i];
					double h = pythag(f, g);
					w[i] = h;
					h = 1.0 / h;
					c = g * h;
					s = -f * h;
					for (int j = 0; j < m; j++) {
						double y = a[j][nm], z = a[j][i];
						a[j][nm] = y * c + z * s;
						a[j][i] = z * c - y * s;
					}
				}
			}
			double z = w[k];
			if (l == k) {
				// Converged: the singular value is made non-negative.
				if (z < 0.0) {
					w[k] = -z;
					for (int j = 0; j < n; j++)
						v[j][k] = -v[j][k];
				}
				break;
			}
			if (its == 30)
				return false;
			// Shift from the bottom 2 x 2 minor.
			double x = w[l];
			nm = k - 1;
			double y = w[nm];
			g = rv1[nm];
			double h = rv1[k];
			double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
			g = pythag(f, 1.0);
			f = ((x - z) * (x + z) + h * ((y / (f + svdSign(g, f))) - h)) / x;
			// Next QR transformation.
			double c = 1.0, s = 1.0;
			for (int j = l; j <= nm; j++) {
				int i = j + 1;
				g = rv1[i];
				y = w[i];
				h = s * g;
				g = c * g;
				z = pythag(f, h);
				rv1[j] = z;
				c = f / z;
				s = h / z;
				f = x * c + g * s;
				g = g * c - x * s;
				h = y * s;
				y *= c;
				for (int jj = 0; jj < n; jj++) {
					double xv = v[jj][j], zv = v[jj][i];
					v[jj][j] = xv * c + zv * s;
					v[jj][i] = zv * c - xv * s;
				}
				z = pythag(f, h);
				w[j] = z;
				if (z != 0.0) {
					z = 1.0 / z;
					c = f * z;
					s = h * z;
				}
				f = c * g + s * y;
				x = c * y - s * g;
				for (int jj = 0; jj < m; jj++) {
					double ya = a[jj][j], za = a[jj][i];
					a[jj][j] = ya * c + za * s;
					a[jj][i] = za * c - ya * s;
				}
			}
			rv1[l] = 0.0;
			rv1[k] = f;
			w[k] = x;
		}
	}
	return true;
}

} // namespace svdcore
} // namespace TORVEL

#endif
