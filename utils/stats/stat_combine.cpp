// P-value combination and Benjamini-Hochberg q-values.
#include "utils/stats/stat_combine.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/common.h"
#include "core/option.h"
#include "utils/genet.h"
#include "core/memmgr.h"
#include "utils/stats/new_stat.h"
#include "utils/stats/stat_normal.h"

namespace TORVEL {

double metaFisher(unsigned n, double* p)
{
	double X = 0.0;
	for (unsigned i = 0; i < n; i++)
		X += std::log(p[i]);
	X *= -2.0;
	return gamma_incomplete_imp2(2 * n, X / 2.0, 1, nullptr);
}

double metaStouffer(unsigned n, double* p, double* w)
{
	double Z = 0.0;
	if (w) {
		double R_w2 = 0.0;
		for (unsigned i = 0; i < n; i++) {
			Z += w[i] * qnorm(p[i], 0.0, 1.0, 0, 0);
			R_w2 += w[i] * w[i];
		}
		Z /= std::sqrt(R_w2);
	} else {
		for (unsigned i = 0; i < n; i++)
			Z += qnorm(p[i], 0.0, 1.0, 0, 0);
		Z /= std::sqrt((double)n);
	}
	return pnorm(Z, 0.0, 1.0, 0, 0);
}

double metaKost(unsigned n, double* p, double** r)
{
	double S = 0.0;
	for (unsigned i = 1; i < n; i++)
		for (unsigned j = 0; j < i; j++) {
			const double v = r[i][j];
			S += 3.263 * v + 0.71 * v * v + 0.027 * v * v * v;
		}
	const double V = 4.0 * n + 2.0 * S;
	const double E = 2.0 * n;
	const double f = x_truncate(2.0 * E * E / V);
	// Only a correlation matrix keeps f a count the chi-square tail accepts.
	if (!(V > 0.0) || !(f >= 1.0) || !(f < 4294967296.0))
		return KALDEN_NAN;
	const double c = V / (2.0 * E);
	double X = 0.0;
	for (unsigned i = 0; i < n; i++)
		X += std::log(p[i]);
	X *= -2.0;
	return gamma_incomplete_imp2((unsigned)f, (X / c) / 2.0, 1, nullptr);
}

double bonferroni(double p, int n)
{
	const double R_p = (double)n * p;
	return R_p > 1.0 ? 1.0 : R_p;
}

void Qbenjhoch(xRealSort* s, unsigned n, double* q)
{
	double* v = _sseVector(n);
	for (unsigned i = 0; i < n; i++)
		v[i] = ((double)n / (double)(i + 1)) * s[i].V;
	// Suffix minimum from the right; a NaN figure keeps NaN at its own
	// position and is passed over by the positions before it, as a scan
	// from each position would do.
	double R_min = KALDEN_INF;
	for (unsigned i = n; i-- > 0;) {
		double R_q;
		if (std::isnan(v[i]))
			R_q = v[i];
		else {
			if (v[i] < R_min)
				R_min = v[i];
			R_q = R_min > 1.0 ? 1.0 : R_min;
		}
		q[s[i].i] = R_q;
	}
	free(v);
}

} // namespace TORVEL
