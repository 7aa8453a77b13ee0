/*
 * Random-number and numeric helpers: uniform draws, beta and binomial variates by rejection
 * sampling, a k-means clustering routine and a compact number formatter. genBeta and genBinomial
 * keep their parameter-dependent set-up in thread-local structs keyed by the last parameters seen.
 * Repeated calls with the same parameters therefore skip the set-up, and threads never share it.
 * Both samplers take every uniform from kdUnifrand. The two kmeans overloads share one template
 * and reach the points through small accessor structs.
 */
#include "utils/stats/util_random.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "core/memmgr.h"
#include "utils/rand.h"

namespace TORVEL {

// Draws from the process-wide cKaldenRandom instance; genBeta and genBinomial take all their
// uniforms through this call.
double kdUnifrand()
{
	return cKaldenRandom::getInstance()->getDouble();
}

double randInRange(double lo, double hi)
{
	// Maps rand() linearly onto lo..hi and does not use the cKaldenRandom generator: a draw of
	// half the divisor with lo = 2 and hi = 6 gives 4.
	return rand() / 2147483647.0 * (hi - lo) + lo;
}

// ---- Beta ----------------------------------------------------------------

namespace {

// ln(DBL_MAX): beyond it exp() overflows.
const double R_EXPMAX = 709.782712893384;

// Set-up of genBeta kept between calls of one thread.
struct xBetaSetup {
	// Shapes start at -1, which no accepted shape equals, so the first call on each thread always
	// runs the set-up.
	double R_a = -1.0, R_b = -1.0; // the shape pair it belongs to
	double R_beta = 0, R_gamma = 0, R_delta = 0, R_k1 = 0, R_k2 = 0;
};
thread_local xBetaSetup X_betaSetup;

// w = scale e^v with v = beta ln(u1 / (1 - u1)); the largest double when it
// would overflow.
inline void _betaVW(double R_u1, double R_beta, double R_scale, double& v, double& w)
{
	// With u1 = 0.5 the ratio is 1, so v = 0 and w = scale; u1 near 1 drives v up, and the DBL_MAX
	// cap keeps w finite so the final ratio just tends to 0 or 1.
	v = R_beta * std::log(R_u1 / (1.0 - R_u1));
	if (v <= R_EXPMAX) {
		w = R_scale * std::exp(v);
		if (!std::isfinite(w)) w = DBL_MAX;
	} else
		w = DBL_MAX;
}

} // namespace

double genBeta(double a, double b)
{
	// An infinite shape makes the draw degenerate: only a infinite gives 1, only b infinite gives
	// 0, and both infinite has no limit, so the result is NaN.
	if (std::isnan(a) || std::isnan(b) || a <= 0.0 || b <= 0.0)
		return NAN;
	if (std::isinf(a))
		return std::isinf(b) ? NAN : 1.0;
	if (std::isinf(b))
		return 0.0;

	xBetaSetup& X = X_betaSetup;
	// The cache is keyed on the ordered pair, so genBeta(2, 3) followed by genBeta(3, 2)
	// recomputes the set-up even though am and bm are the same.
	bool B_same = X.R_a == a && X.R_b == b;
	if (!B_same) {
		X.R_a = a;
		X.R_b = b;
	}
	// Both algorithms work on the smaller shape am and the larger bm; the return lines map the
	// draw back to the caller's order.
	double am = fmin2(a, b);
	double bm = fmax2(a, b);
	double alpha = am + bm;
	double v = 0, w = 0;

	// A smaller shape of at most 1 selects BC, e.g. (0.5, 3). Both shapes above 1 select BB, e.g.
	// (2, 3) with alpha = 5.
	if (am <= 1.0) {
		// Algorithm BC
		if (!B_same) {
			X.R_beta = 1.0 / am;
			X.R_delta = 1.0 + bm - am;
			X.R_k1 = X.R_delta * (0.0138889 + 0.0416667 * am) / (bm * X.R_beta - 0.777778);
			X.R_k2 = 0.25 + (0.5 + 0.25 / X.R_delta) * am;
		}
		for (;;) {
			double u1 = kdUnifrand();
			double u2 = kdUnifrand();
			double z;
			if (u1 < 0.5) {
				double y = u1 * u2;
				z = u1 * y;
				// The cheap comparisons with k1 and k2 reject without any log; z <= 0.25 on the u1
				// >= 0.5 branch accepts at once.
				if (0.25 * u2 + z - y >= X.R_k1)
					continue;
			} else {
				z = u1 * u1 * u2;
				if (z <= 0.25) {
					_betaVW(u1, X.R_beta, bm, v, w);
					break;
				}
				if (z >= X.R_k2)
					continue;
			}
			_betaVW(u1, X.R_beta, bm, v, w);
			if (alpha * (std::log(alpha / (am + w)) + v) - 1.3862944 >= std::log(z))
				break;
		}
		// Here w is scaled by bm. When a is the smaller shape, am / (am + w) is returned;
		// otherwise the complement w / (am + w) is returned. A tie a == b takes the first form.
		return a == am ? am / (am + w) : w / (am + w);
	}

	// Algorithm BB
	if (!B_same) {
		// With both shapes above 1 the radicand is positive; (2, 3) gives beta = sqrt(3/7) and
		// gamma = 2 + sqrt(7/3).
		X.R_beta = std::sqrt((alpha - 2.0) / (2.0 * am * bm - alpha));
		X.R_gamma = am + 1.0 / X.R_beta;
	}
	for (;;) {
		double u1 = kdUnifrand();
		double u2 = kdUnifrand();
		_betaVW(u1, X.R_beta, am, v, w);
		double z = u1 * u1 * u2;
		double r = X.R_gamma * v - 1.3862944;
		double s = am + r - w;
		// Three acceptance tests of rising cost: a linear squeeze, then one log of z, then the
		// full log comparison.
		if (s + 2.609438 >= 5.0 * z)
			break;
		double t = std::log(z);
		if (s > t)
			break;
		if (r + alpha * std::log(alpha / (bm + w)) >= t)
			break;
	}
	return a != am ? bm / (bm + w) : w / (bm + w);
}

// ---- Binomial ------------------------------------------------------------

namespace {

// Set-up of genBinomial kept between calls of one thread.
struct xBinomSetup {
	// p and n start at -1, which no accepted call has, so the first call on each thread runs the
	// set-up.
	double R_p = -1.0; // the (n, p) pair it belongs to
	int N_n = -1;
	double R_qn = 0;   // inversion
	int N_m = 0;       // BTPE
	double R_fm = 0, R_npq = 0, R_xm = 0, R_xl = 0, R_xr = 0, R_c = 0;
	double R_xll = 0, R_xlr = 0, R_p1 = 0, R_p2 = 0, R_p3 = 0, R_p4 = 0;
};
thread_local xBinomSetup X_binomSetup;

// Stirling-series correction term of one argument.
inline double _stirlingTerm(double x, double x2)
{
	return (13860. - (462. - (132. - (99. - 140. / x2) / x2) / x2) / x2) / x / 166320.;
}

} // namespace

double genBinomial(double R_n, double R_pp)
{
	if (!std::isfinite(R_n))
		return NAN;
	// n must be a finite whole number: 10.0 passes, while 10.4 rounds to 10, differs from itself,
	// and gives NaN.
	double R_whole = std::floor(R_n + 0.5);
	if (R_whole != R_n)
		return NAN;
	if (!std::isfinite(R_pp) || R_whole < 0 || R_pp < 0.0 || R_pp > 1.0)
		return NAN;
	if (R_whole == 0 || R_pp == 0.0)
		return 0.0;
	if (R_pp == 1.0)
		return R_whole;
	// n must fit in an int for the loops below.
	if (R_whole >= 2147483647.0)
		__halt("genBinomial", "Too large nin");
	int n = (int)R_whole;

	// Sampling runs with p at most 0.5, and the result is mirrored at the end: n = 10, p = 0.8
	// samples with p = 0.2 and returns 10 - ix.
	double p = fmin2(R_pp, 1.0 - R_pp);
	double q = 1.0 - p;
	double np = n * p;
	double r = p / q;
	// g and r give the ratio of successive probabilities, f(i) / f(i-1) = g/i - r = (n-i+1)p /
	// (iq), which both the inversion and the explicit BTPE test use.
	double g = r * (n + 1);

	xBinomSetup& X = X_binomSetup;
	// The cache is keyed on the caller's p before folding, so p = 0.3 and p = 0.7 each recompute
	// the set-up even though they fold to the same p.
	if (R_pp != X.R_p || n != X.N_n) {
		X.R_p = R_pp;
		X.N_n = n;
		// Inversion needs only q^n, the probability of zero. Otherwise m = floor(np + p) is the
		// mode: n = 100, p = 0.4 gives np = 40, m = 40, npq = 24.
		if (np < 30.0) {
			X.R_qn = std::pow(q, (double)n);
		} else {
			double ffm = np + p;
			X.N_m = (int)ffm;
			X.R_fm = X.N_m;
			X.R_npq = np * q;
			// Continuing the example: 2.195 * sqrt(24) - 4.6 * 0.6 is about 7.99, so p1 = 7.5, xm
			// = 40.5, xl = 33, xr = 48, and c is about 0.505.
			X.R_p1 = (int)(2.195 * std::sqrt(X.R_npq) - 4.6 * q) + 0.5;
			X.R_xm = X.R_fm + 0.5;
			X.R_xl = X.R_xm - X.R_p1;
			X.R_xr = X.R_xm + X.R_p1;
			X.R_c = 0.134 + 20.5 / (15.3 + X.R_fm);
			double al = (ffm - X.R_xl) / (ffm - X.R_xl * p);
			X.R_xll = al * (1.0 + 0.5 * al);
			al = (X.R_xr - ffm) / (X.R_xr * q);
			X.R_xlr = al * (1.0 + 0.5 * al);
			// p1 to p4 are cumulative areas of the triangle, parallelogram, left tail and right
			// tail; u, drawn up to p4, picks the region.
			X.R_p2 = X.R_p1 * (1.0 + X.R_c + X.R_c);
			X.R_p3 = X.R_p2 + X.R_c / X.R_xll;
			X.R_p4 = X.R_p3 + X.R_c / X.R_xlr;
		}
	}

	int ix = 0;
	if (np < 30.0) {
		// Inversion of the distribution function, restarting after 110
		for (bool B_done = false; !B_done;) {
			ix = 0;
			// f starts at P(0) = q^n, and u is spent down through successive probabilities until
			// it falls below one; ix is the count reached.
			double f = X.R_qn;
			double u = kdUnifrand();
			for (;;) {
				if (u < f) {
					B_done = true;
					break;
				}
				if (ix > 110)
					break;
				u -= f;
				ix++;
				f *= (g / ix - r);
			}
		}
	} else {
		const int m = X.N_m;
		const double npq = X.R_npq, xm = X.R_xm, xl = X.R_xl, xr = X.R_xr, c = X.R_c;
		const double p1 = X.R_p1, p2 = X.R_p2, p3 = X.R_p3, p4 = X.R_p4;
		for (;;) {
			double u = kdUnifrand() * p4;
			double v = kdUnifrand();
			// Triangular region
			if (u <= p1) {
				// A point in the triangle lies under the target everywhere, so it is accepted with
				// no further test.
				ix = (int)(xm - p1 * v + u);
				break;
			}
			if (u <= p2) {
				// Parallelogram
				double x = xl + (u - p1) / c;
				v = v * c + 1.0 - std::fabs(xm - x) / p1;
				if (v > 1.0 || v <= 0.0)
					continue;
				ix = (int)x;
			} else if (u > p3) {
				// Right tail; ix > n is rejected. The test is made before the
				// conversion so that v = 0 (an infinite abscissa) is rejected too.
				double x = xr - std::log(v) / X.R_xlr;
				if (!(x < n + 1.0))
					continue;
				ix = (int)x;
				v = v * (u - p3) * X.R_xlr;
			} else {
				// Left tail; ix < 0 is rejected (truncation toward zero).
				double x = xl + std::log(v) / X.R_xll;
				if (!(x > -1.0))
					continue;
				ix = (int)x;
				v = v * (u - p2) * X.R_xll;
			}
			// k is the distance from the mode. Close to the mode, or far into the tails, the exact
			// ratio comes from the product recurrence; in between, the log bounds apply.
			int k = std::abs(ix - m);
			if (k <= 20 || k >= npq / 2 - 1) {
				// Explicit evaluation of f(ix) / f(m)
				double f = 1.0;
				if (m < ix) {
					for (int i = m + 1; i <= ix; i++)
						f *= (g / i - r);
				} else if (m > ix) {
					for (int i = ix + 1; i <= m; i++)
						f /= (g / i - r);
				}
				if (v <= f)
					break;
			} else {
				// Squeeze with bounds on ln f(ix) / f(m), then the
				// Stirling-corrected comparison between them
				double amaxp = (k / npq) * ((k * (k / 3. + 0.625) + 0.1666666666666) / npq + 0.5);
				double ynorm = -(double)k * k / (2.0 * npq);
				double alv = std::log(v);
				if (alv < ynorm - amaxp)
					break;
				if (alv <= ynorm + amaxp) {
					double x1 = ix + 1;
					double f1 = X.R_fm + 1.0;
					double z = n + 1 - X.R_fm;
					double w = n - ix + 1.0;
					if (alv <= xm * std::log(f1 / x1) + (n - m + 0.5) * std::log(z / w)
							+ (ix - m) * std::log(w * p / (x1 * q))
							+ _stirlingTerm(f1, f1 * f1) + _stirlingTerm(z, z * z)
							+ _stirlingTerm(x1, x1 * x1) + _stirlingTerm(w, w * w))
						break;
				}
			}
		}
	}
	// This undoes the fold of p, so the count refers to the caller's p.
	if (R_pp > 0.5)
		ix = n - ix;
	return (double)ix;
}

// ---- k-means -------------------------------------------------------------

namespace {

// Point i's coordinate j.
struct xPointsND {
	double** Ra_pts;
	double operator()(unsigned i, unsigned j) const { return Ra_pts[i][j]; }
};
struct xPoints1D {
	const double* Ra_vals;
	double operator()(unsigned i, unsigned) const { return Ra_vals[i]; }
};

// Starts from a round-robin assignment, then alternates between recomputing centre means and
// reassigning points until a full pass moves nothing. The caller owns the n-entry array of cluster
// indices returned.
template <typename T>
unsigned* _kmeans(const T& X_pt, unsigned d, unsigned n, unsigned k, const char* S_func)
{
	if (k == 0)
		__halt(S_func, "The number of clusters must be at least 1");
	unsigned* Na_res = (unsigned*)_sseAlloc(n, sizeof(unsigned), S_func, __FILE__, __LINE__);
	double** Ra_ctr = _sseEmptyMatrix(k, d);
	// Xv_mem holds each cluster's member list and is kept in step with Na_res whenever a point
	// moves.
	std::vector<std::vector<unsigned>> Xv_mem(k);

	for (unsigned i = 0; i < n; i++) {
		// With n = 5 and k = 2 the points start in clusters 0, 1, 0, 1, 0.
		Na_res[i] = i % k;
		Xv_mem[i % k].push_back(i);
	}

	for (bool B_moved = true; B_moved;) {
		B_moved = false;
		// Centres: the mean of the current members
		for (unsigned c = 0; c < k; c++) {
			double* Rp_c = Ra_ctr[c];
			for (unsigned j = 0; j < d; j++) Rp_c[j] = 0.0;
			for (unsigned i : Xv_mem[c])
				for (unsigned j = 0; j < d; j++)
					Rp_c[j] += X_pt(i, j);
			double R_cnt = (double)Xv_mem[c].size();
			for (unsigned j = 0; j < d; j++)
				Rp_c[j] /= R_cnt;
		}
		// Each point to the first centre strictly nearer than its own
		for (unsigned i = 0; i < n; i++) {
			unsigned N_old = Na_res[i];
			// Seeding R_best with the point's own centre means that equal distances never move it;
			// only a strictly smaller distance counts, which lets the loop end.
			double R_best = 0.0;
			for (unsigned j = 0; j < d; j++) {
				double R_diff = X_pt(i, j) - Ra_ctr[N_old][j];
				R_best += R_diff * R_diff;
			}
			unsigned N_best = N_old;
			for (unsigned c = 0; c < k; c++) {
				double R_dist = 0.0;
				for (unsigned j = 0; j < d; j++) {
					double R_diff = X_pt(i, j) - Ra_ctr[c][j];
					R_dist += R_diff * R_diff;
				}
				if (R_dist < R_best) {
					R_best = R_dist;
					N_best = c;
				}
			}
			if (N_best != N_old) {
				std::vector<unsigned>& Xv_old = Xv_mem[N_old];
				// The point is removed by a linear search of its old cluster, then appended to the
				// new one.
				for (size_t x = 0; x < Xv_old.size(); x++)
					if (Xv_old[x] == i) {
						Xv_old.erase(Xv_old.begin() + x);
						break;
					}
				Xv_mem[N_best].push_back(i);
				Na_res[i] = N_best;
				B_moved = true;
			}
		}
	}

	deallocMatrix(Ra_ctr, k, (void*)1);
	return Na_res;
}

} // namespace

unsigned* kmeans(double** points, unsigned d, unsigned n, unsigned k)
{
	return _kmeans(xPointsND{ points }, d, n, k, "kmeans");
}

// Each value is treated as a point of dimension 1.
unsigned* kmeans(const double* values, unsigned n, unsigned k)
{
	return _kmeans(xPoints1D{ values }, 1, n, k, "kmeans");
}

// ---- Numeric helpers -----------------------------------------------------

double LOG2(double x)
{
	return std::log(x) / 0.6931471805599453;
}

// A positive x below 1 is multiplied by 10 until it reaches 1: 0.0042 takes 3 steps and prints
// "4.20e-3". Negative values get a leading "-", and 12.5 needs no step and prints "12.50e-0".
void float_fmt(double x, char* S_buf, size_t N_size)
{
	if (S_buf == nullptr || N_size == 0)
		return;
	if (std::isnan(x)) {
		snprintf(S_buf, N_size, "nan");
		return;
	}
	if (std::isinf(x)) {
		snprintf(S_buf, N_size, x < 0 ? "-inf" : "inf");
		return;
	}
	if (x == 0.0) {
		snprintf(S_buf, N_size, "0.0");
		return;
	}
	const char* S_sign = "";
	if (x < 0) {
		S_sign = "-";
		x = -x;
	}
	int e = 0;
	while (x < 1.0) {
		x *= 10.0;
		e++;
	}
	snprintf(S_buf, N_size, "%s%.2fe-%d", S_sign, x, e);
}

} // namespace TORVEL
