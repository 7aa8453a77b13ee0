// Drivers of the multivariate normal and t family: variable reordering with
// the Cholesky factor, the integrands, the adaptive cubature (adapt_), the
// adaptive drivers sadmvn_ / sadmvt_, the lattice driver mvtdst_ with its
// special cases, the one-variable helpers and the two pmnorm wrappers. The
// lattice rules themselves (mvkbrv_) are in utils/stats/stat_mvn_lattice.cpp.
#include "utils/stats/stat_mvn.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/common.h"
#include "core/memmgr.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

thread_local int ptblck_ = 0;

namespace {

const double MVN_PI = 3.14159265358979323846;
const double MVN_INF = std::numeric_limits<double>::infinity();

// ---- Distribution helpers ----------------------------------------------------

// Normal (nu < 1) or Student t distribution function, 0 and 1 at -inf, +inf.
double cdfOf(int nu, double x)
{
	if (std::isinf(x))
		return x > 0 ? 1.0 : 0.0;
	return nu < 1 ? phi_(&x) : studnt_(&nu, &x);
}

// ---- Reordering and Cholesky factor ----------------------------------------

// A problem ready for integration: the bounded variables (code >= 0) in
// integration order, each row of the Cholesky factor divided by its diagonal
// (limits and shifts with it), so that variable i is bounded by
// lower_i <= y_i + sum_{k<i} C_ik y_k <= upper_i. The first q rows have a
// positive conditional variance; each later (singular) row is divided by its
// last non-zero coefficient C_il instead and constrains y_l directly
// (listed in att[l]; rows with no such coefficient in loose).
struct xMvnPlan {
	int n = 0, q = 0, nu = 0;
	std::vector<double> a, b, dl, C, y, S, v, s;
	std::vector<int> inf;
	std::vector<std::vector<int>> att;
	std::vector<int> loose;
	double c(int i, int k) const { return C[(size_t)i * n + k]; }
};

// Truncated-normal mean of N(0, 1) on the interval by code (the point used
// for the later conditional limits while ordering).
double truncMean(double lo, double hi, int code)
{
	const double RS2PI = 0.3989422804014327;
	double dlo = code == 0 ? 0.0 : std::exp(-lo * lo / 2) * RS2PI;
	double dhi = code == 1 ? 0.0 : std::exp(-hi * hi / 2) * RS2PI;
	double plo = code == 0 ? 0.0 : cdfOf(0, lo), phi = code == 1 ? 1.0 : cdfOf(0, hi);
	if (phi - plo > 1e-300)
		return (dlo - dhi) / (phi - plo);
	if (code == 0)
		return hi;
	if (code == 1)
		return lo;
	return (lo + hi) / 2;
}

// Orders the variables (negative codes last; then at each step, among the
// variables whose conditional variance exceeds (i + 1) 1e-10, the one with
// the smallest interval probability given the conditional expectations of
// those before, a tie going to the later one), forms the Cholesky factor and
// scales its rows. selNu: degrees of freedom of the distribution used for the
// interval probabilities (< 1: normal). Returns 3 when a conditional
// variance falls below minus the tolerance (not positive semi-definite),
// else 0.
int planProblem(xMvnPlan& P, int nn, const double* lower, const double* upper, const int* infin,
	const double* correl, const double* delta, int selNu)
{
	std::vector<int> idx;
	for (int i = 0; i < nn; i++)
		if (infin[i] >= 0)
			idx.push_back(i);
	const int n = (int)idx.size();
	P.n = n;
	P.a.assign(n, 0.0);
	P.b.assign(n, 0.0);
	P.dl.assign(n, 0.0);
	P.inf.assign(n, 0);
	P.C.assign((size_t)n * n, 0.0);
	P.S.assign((size_t)n * n, 0.0);
	P.y.assign(n > 0 ? n : 1, 0.0);
	P.v.assign(n, 1.0);
	P.s.assign(n, 0.0);
	P.att.assign(n, std::vector<int>());
	P.loose.clear();
	for (int i = 0; i < n; i++) {
		int oi = idx[i];
		P.inf[i] = infin[oi];
		P.a[i] = P.inf[i] == 0 ? -MVN_INF : lower[oi];
		P.b[i] = P.inf[i] == 1 ? MVN_INF : upper[oi];
		P.dl[i] = delta ? delta[oi] : 0.0;
		for (int j = 0; j < n; j++) {
			int oj = idx[j];
			double r = 1.0;
			if (oi > oj)
				r = correl[(size_t)oi * (oi - 1) / 2 + oj];
			else if (oj > oi)
				r = correl[(size_t)oj * (oj - 1) / 2 + oi];
			P.S[(size_t)i * n + j] = r;
		}
	}
	int status = 0;
	std::vector<double>& C = P.C;
	std::vector<double>& S = P.S;
	P.q = n;
	for (int i = 0; i < n; i++) {
		const double tol = (i + 1) * 1e-10;
		int best = -1;
		double pmin = 2.0, blo = 0.0, bhi = 0.0;
		for (int j = i; j < n; j++) {
			if (!(P.v[j] > tol))
				continue;
			double sd = std::sqrt(P.v[j]);
			double lo = (P.a[j] - P.dl[j] - P.s[j]) / sd, hi = (P.b[j] - P.dl[j] - P.s[j]) / sd;
			double pr = (P.inf[j] == 1 ? 1.0 : cdfOf(selNu, hi)) - (P.inf[j] == 0 ? 0.0 : cdfOf(selNu, lo));
			if (pr <= pmin) {
				pmin = pr;
				best = j;
				blo = lo;
				bhi = hi;
			}
		}
		if (best < 0) {
			// every remaining variable is a combination of the ones before
			for (int j = i; j < n; j++)
				if (P.v[j] < -tol)
					status = 3;
			P.q = i;
			break;
		}
		if (best != i) {
			for (int k = 0; k < n; k++)
				std::swap(S[(size_t)i * n + k], S[(size_t)best * n + k]);
			for (int k = 0; k < n; k++)
				std::swap(S[(size_t)k * n + i], S[(size_t)k * n + best]);
			for (int k = 0; k < i; k++)
				std::swap(C[(size_t)i * n + k], C[(size_t)best * n + k]);
			std::swap(P.a[i], P.a[best]);
			std::swap(P.b[i], P.b[best]);
			std::swap(P.dl[i], P.dl[best]);
			std::swap(P.inf[i], P.inf[best]);
			std::swap(P.v[i], P.v[best]);
			std::swap(P.s[i], P.s[best]);
		}
		double cii = std::sqrt(P.v[i]);
		C[(size_t)i * n + i] = cii;
		P.y[i] = truncMean(blo, bhi, P.inf[i]);
		for (int l = i + 1; l < n; l++) {
			double sum = S[(size_t)l * n + i];
			for (int k = 0; k < i; k++)
				sum -= C[(size_t)l * n + k] * C[(size_t)i * n + k];
			double cli = sum / cii;
			C[(size_t)l * n + i] = cli;
			P.v[l] -= cli * cli;
			P.s[l] += cli * P.y[i];
		}
	}
	// scale the rows
	for (int i = 0; i < n; i++) {
		double* row = &C[(size_t)i * n];
		if (i < P.q) {
			double d = row[i];
			P.a[i] /= d;
			P.b[i] /= d;
			P.dl[i] /= d;
			for (int k = 0; k < i; k++)
				row[k] /= d;
			row[i] = 1.0;
			continue;
		}
		row[i] = 0.0;
		int l = -1;
		for (int k = P.q - 1; k >= 0; k--)
			if (std::fabs(row[k]) > 1e-10) {
				l = k;
				break;
			}
		if (l < 0) {
			for (int k = 0; k < P.q; k++)
				row[k] = 0.0;
			P.loose.push_back(i);
			continue;
		}
		double d = row[l];
		for (int k = l + 1; k < P.q; k++)
			row[k] = 0.0;
		for (int k = 0; k <= l; k++)
			row[k] /= d;
		P.a[i] /= d;
		P.b[i] /= d;
		P.dl[i] /= d;
		if (d < 0) {
			std::swap(P.a[i], P.b[i]);
			if (P.inf[i] != 2)
				P.inf[i] = 1 - P.inf[i];
		}
		P.att[l].push_back(i);
	}
	return status;
}

// Interval of y_i given y_0..y_{i-1} from row i and the singular rows
// attached to it: limits scaled by r and shifted. hasLo/hasHi tell whether an
// end is bounded.
void rowLimits(const xMvnPlan& P, int i, double r, double& lo, double& hi, bool& hasLo, bool& hasHi)
{
	hasLo = hasHi = false;
	lo = -MVN_INF;
	hi = MVN_INF;
	auto addRow = [&](int j) {
		double s = 0.0;
		const double* row = &P.C[(size_t)j * P.n];
		for (int k = 0; k < i; k++)
			s += row[k] * P.y[k];
		if (P.inf[j] != 0) {
			double l = P.a[j] * r - P.dl[j] - s;
			if (!hasLo || l > lo)
				lo = l;
			hasLo = true;
		}
		if (P.inf[j] != 1) {
			double h = P.b[j] * r - P.dl[j] - s;
			if (!hasHi || h < hi)
				hi = h;
			hasHi = true;
		}
	};
	addRow(i);
	for (int j : P.att[i])
		addRow(j);
}

// The loose singular rows (no coefficient left): 0 must lie in their interval.
bool looseRowsHold(const xMvnPlan& P, double r)
{
	for (int j : P.loose) {
		if (P.inf[j] != 0 && P.a[j] * r - P.dl[j] > 0.0)
			return false;
		if (P.inf[j] != 1 && P.b[j] * r - P.dl[j] < 0.0)
			return false;
	}
	return true;
}

// Sequential conditioning for the normal problem with limits scaled by r:
// the product of the conditional interval probabilities, y_i drawn by the
// inverse distribution function at w_i; 0 as soon as an interval is empty.
double normalValue(xMvnPlan& P, const double* w, double r)
{
	if (!looseRowsHold(P, r))
		return 0.0;
	double prod = 1.0;
	for (int i = 0; i < P.q; i++) {
		double lo, hi;
		bool hasLo, hasHi;
		rowLimits(P, i, r, lo, hi, hasLo, hasHi);
		double d = hasLo ? mvphi_(&lo) : 0.0, e = hasHi ? mvphi_(&hi) : 1.0;
		if (e <= d)
			return 0.0;
		prod *= e - d;
		if (i < P.q - 1) {
			double p = d + w[i] * (e - d);
			P.y[i] = mvphnv_(&p);
		}
	}
	return prod;
}

// ---- sadmvn_ integrand -------------------------------------------------------

thread_local xMvnPlan mvnfnc_0_;
thread_local xMvnPlan fncmvt_0_;
thread_local xMvnPlan mvsubr_0_;

double mvnfnc_(int* /*n*/, double* w)
{
	return normalValue(mvnfnc_0_, w, 1.0);
}

// Student t integrand: y_i is t with nu + i degrees of freedom scaled by
// sqrt((nu + sum_{k<i} y_k^2) / (nu + i)) given the ones before.
double fncmvt_(int* /*n*/, double* w)
{
	xMvnPlan& P = fncmvt_0_;
	if (!looseRowsHold(P, 1.0))
		return 0.0;
	double prod = 1.0, ssq = 0.0;
	for (int i = 0; i < P.q; i++) {
		int nui = P.nu + i;
		double sc = std::sqrt((P.nu + ssq) / nui);
		double lo, hi;
		bool hasLo, hasHi;
		rowLimits(P, i, 1.0, lo, hi, hasLo, hasHi);
		double d = hasLo ? cdfOf(nui, lo / sc) : 0.0, e = hasHi ? cdfOf(nui, hi / sc) : 1.0;
		if (e <= d)
			return 0.0;
		prod *= e - d;
		if (i < P.q - 1) {
			double p = d + w[i] * (e - d);
			// keep the draw inside (0, 1) where rounding reaches an end
			if (p >= 1.0)
				p = 1.0 - DBL_EPSILON / 2;
			if (p <= 0.0)
				p = DBL_MIN;
			P.y[i] = sc * stdinv_(&nui, &p);
			ssq += P.y[i] * P.y[i];
		}
	}
	return prod;
}

// interval probability d..e of the first variable of a plan
void firstInterval(const xMvnPlan& P, int nu, double& d, double& e)
{
	double lo, hi;
	bool hasLo, hasHi;
	rowLimits(P, 0, 1.0, lo, hi, hasLo, hasHi);
	d = hasLo ? cdfOf(nu, lo) : 0.0;
	e = hasHi ? cdfOf(nu, hi) : 1.0;
	if (e < d)
		e = d;
	if (!looseRowsHold(P, 1.0))
		d = e = 0.0;
}

// ---- Cubature rule -----------------------------------------------------------

// Fully symmetric rule on [-1, 1]^m, weights per point for the measure of
// mean 1. Generators: centre; three axis points +-lambda e_i; pairs
// +-lambda e_i +-lambda e_j; for m <= 11 the corners (+-lambda, ..., +-lambda),
// from m = 12 a second pair generator instead.
//
// Main rule (m <= 11): degree 7 with lambda^2 = 9/70, 9/10 (axis), 9/10
// (pairs), 9/19 (corners): these generators make the seven moment equations
// of degree <= 7 (1, x^2, x^4, x^6, x^2y^2, x^4y^2, x^2y^2z^2, with means 1,
// 1/3, 1/5, 1/7, 1/9, 1/15, 1/27) consistent, and the weights below are their
// solution. From m = 12 the main rule is the degree-5 rule of the centre, the
// two first axis generators and the pairs (equations 1, x^2, x^4, x^2y^2).
// StatMvn.CubatureRuleDegree integrates every monomial class exactly.
//
// Error: null rules on the same points, i.e. weight vectors that give 0 for
// every polynomial up to their degree: as many of degree 5 as the points
// allow (two), then of degree 3 (two; one for m = 1), then one of degree 1,
// each orthogonal to the ones before in the point inner product and scaled
// to the main rule's norm (errorOfNulls combines them).
struct xRule {
	int m = 0, ng = 0, points = 0;
	int kind[6] = { 0 };  // 0 centre, 1 axis, 2 pair, 3 corners
	double lam[6] = { 0 };
	double w[6] = { 0 };  // main rule
	int nnull = 0;
	int level[6] = { 0 };  // 0 degree 5, 1 degree 3, 2 degree 1
	double nul[6][6] = { { 0 } };
};

// number of points of generator g
double genPoints(const xRule& R, int g)
{
	const double dm = R.m;
	switch (R.kind[g]) {
	case 0:
		return 1.0;
	case 1:
		return 2.0 * dm;
	case 2:
		return 2.0 * dm * (dm - 1);
	default:
		return std::ldexp(1.0, R.m);
	}
}

// sum of the monomial x_1^e1 ... x_k^ek (k <= 2 variables, even powers)
// over the points of generator g
double genMoment(const xRule& R, int g, const int* e, int k)
{
	const double dm = R.m;
	double lk = 1.0;
	for (int i = 0; i < k; i++)
		lk *= std::pow(R.lam[g], e[i]);
	switch (R.kind[g]) {
	case 0:
		return k == 0 ? 1.0 : 0.0;
	case 1:
		return k == 0 ? 2.0 * dm : k == 1 ? 2.0 * lk : 0.0;
	case 2:
		return k == 0 ? 2.0 * dm * (dm - 1) : k == 1 ? 4.0 * (dm - 1) * lk : 4.0 * lk;
	default:
		return std::ldexp(lk, R.m);
	}
}

void makeNullRules(xRule& R)
{
	const int ng = R.ng;
	double sq[6], wn = 0.0;
	for (int g = 0; g < ng; g++) {
		sq[g] = std::sqrt(genPoints(R, g));
		wn += sq[g] * sq[g] * R.w[g] * R.w[g];
	}
	wn = std::sqrt(wn);
	// in the coordinates u_g = sqrt(points of g) v_g the point inner product
	// is the plain one
	double basis[12][6];
	int nb = 0;
	auto orthAdd = [&](double* v) {
		double n0 = 0.0;
		for (int g = 0; g < ng; g++)
			n0 += v[g] * v[g];
		n0 = std::sqrt(n0);
		for (int pass = 0; pass < 2; pass++)
			for (int b = 0; b < nb; b++) {
				double d = 0.0;
				for (int g = 0; g < ng; g++)
					d += basis[b][g] * v[g];
				for (int g = 0; g < ng; g++)
					v[g] -= d * basis[b][g];
			}
		double n1 = 0.0;
		for (int g = 0; g < ng; g++)
			n1 += v[g] * v[g];
		n1 = std::sqrt(n1);
		if (!(n1 > 1e-9 * n0))
			return false;
		for (int g = 0; g < ng; g++)
			basis[nb][g] = v[g] / n1;
		nb++;
		return true;
	};
	// monomial classes of degree 0, 2, 4, 4: 1, x^2, x^4, x^2y^2
	const int cdeg[4] = { 0, 2, 4, 4 }, ck[4] = { 0, 1, 1, 2 }, ce[4][2] = { { 0, 0 }, { 2, 0 }, { 4, 0 }, { 2, 2 } };
	const int deg[3] = { 5, 3, 1 };
	R.nnull = 0;
	for (int lv = 0; lv < 3; lv++) {
		nb = 0;
		double v[6];
		// the moment equations up to this degree, and the null rules so far
		for (int c = 0; c < 4; c++) {
			if (cdeg[c] > deg[lv] || ck[c] > R.m)
				continue;
			for (int g = 0; g < ng; g++)
				v[g] = genMoment(R, g, ce[c], ck[c]) / sq[g];
			orthAdd(v);
		}
		for (int k = 0; k < R.nnull; k++) {
			for (int g = 0; g < ng; g++)
				v[g] = R.nul[k][g] * sq[g];
			orthAdd(v);
		}
		for (int g0 = 0; g0 < ng; g0++) {
			for (int g = 0; g < ng; g++)
				v[g] = g == g0 ? 1.0 : 0.0;
			if (orthAdd(v)) {
				int k = R.nnull++;
				R.level[k] = lv;
				for (int g = 0; g < ng; g++)
					R.nul[k][g] = basis[nb - 1][g] / sq[g] * wn;
			}
		}
	}
}

xRule makeRule(int m)
{
	xRule R;
	R.m = m;
	const double l2 = std::sqrt(9.0 / 70.0), l3 = std::sqrt(9.0 / 10.0), l5 = std::sqrt(9.0 / 19.0),
				 le = std::sqrt(3.0 / 5.0);
	const double dm = m;
	auto add = [&](int kind, double lam) {
		R.kind[R.ng] = kind;
		R.lam[R.ng] = lam;
		R.ng++;
	};
	add(0, 0.0);  // g0
	add(1, l2);   // g1
	add(1, l3);   // g2
	add(1, le);   // g3
	if (m > 1)
		add(2, l3);  // g4
	int gp = m > 1 ? 4 : -1;
	if (m <= 11) {
		add(3, l5);
		int gk = R.ng - 1;
		R.w[0] = (12824.0 - 9120.0 * dm + 400.0 * dm * dm) / 19683.0;
		R.w[1] = 980.0 / 6561.0;
		R.w[2] = (1820.0 - 400.0 * dm) / 19683.0;
		if (gp >= 0)
			R.w[gp] = 200.0 / 19683.0;
		R.w[gk] = 6859.0 / 19683.0 / std::ldexp(1.0, m);
		R.points = 1 + 6 * m + 2 * m * (m - 1) + (1 << m);
	} else {
		add(2, le);  // g5
		R.w[0] = (729.0 - 950.0 * dm + 50.0 * dm * dm) / 729.0;
		R.w[1] = 245.0 / 486.0;
		R.w[2] = (265.0 - 100.0 * dm) / 1458.0;
		R.w[4] = 25.0 / 729.0;
		R.points = 1 + 6 * m + 4 * m * (m - 1);
	}
	makeNullRules(R);
	return R;
}

// Error of one rule application from the sizes e[0..2] of its null rules of
// degrees 5, 3 and 1. Where they fall off with the degree (the larger of
// e0/e1 and e1/e2 is r < 1) the integrand is being resolved and the degree-7
// rule is taken to be r times closer than the degree-5 part, r no smaller
// than 1/2; otherwise the degree-5 part itself. The safety factor 3 keeps
// the sum over the subregions above the true error on the steep
// conditioned integrands of the drivers (the boxes of StatMvn.*MatchR, at
// every allowance from 3e4 to 3e6 values, by at least twice).
double errorOfNulls(const double* e)
{
	if (!(e[0] > 0.0))
		return 0.0;
	double r = e[1] > 0.0 ? e[0] / e[1] : 1.0;
	if (e[1] > 0.0)
		r = std::max(r, e[2] > 0.0 ? e[1] / e[2] : 1.0);
	return 3.0 * std::min(1.0, std::max(r, 0.5)) * e[0];
}

struct xCell {
	const xRule* R;
	xMvnIntegrand f;
	int m;
	std::vector<double> x, s1, s2;
};

// One rule application on the box of centre c and half-widths h: value,
// error (errorOfNulls) and the fourth differences along each axis added to
// dif.
void applyRule(xCell& X, const double* c, const double* h, double* dif, double& val, double& err)
{
	const xRule& R = *X.R;
	const int m = X.m;
	double* x = X.x.data();
	double sums[6] = { 0 };
	for (int i = 0; i < m; i++)
		x[i] = c[i];
	double f0 = X.f(&X.m, x);
	for (int g = 0; g < R.ng; g++) {
		double lam = R.lam[g], sum = 0.0;
		switch (R.kind[g]) {
		case 0:
			sum = f0;
			break;
		case 1:
			for (int i = 0; i < m; i++) {
				x[i] = c[i] + lam * h[i];
				double fp = X.f(&X.m, x);
				x[i] = c[i] - lam * h[i];
				double fm = X.f(&X.m, x);
				x[i] = c[i];
				sum += fp + fm;
				if (g == 1)
					X.s1[i] = fp + fm;
				else if (g == 2)
					X.s2[i] = fp + fm;
			}
			break;
		case 2:
			for (int i = 0; i < m; i++)
				for (int j = i + 1; j < m; j++) {
					for (int si = -1; si <= 1; si += 2)
						for (int sj = -1; sj <= 1; sj += 2) {
							x[i] = c[i] + si * lam * h[i];
							x[j] = c[j] + sj * lam * h[j];
							sum += X.f(&X.m, x);
						}
					x[i] = c[i];
					x[j] = c[j];
				}
			break;
		default:
			for (long mask = 0; mask < (1L << m); mask++) {
				for (int i = 0; i < m; i++)
					x[i] = c[i] + ((mask >> i) & 1 ? -lam : lam) * h[i];
				sum += X.f(&X.m, x);
			}
			for (int i = 0; i < m; i++)
				x[i] = c[i];
		}
		sums[g] = sum;
	}
	double vol = 1.0;
	for (int i = 0; i < m; i++)
		vol *= 2.0 * h[i];
	double r = 0.0, e[3] = { 0, 0, 0 };
	for (int g = 0; g < R.ng; g++)
		r += R.w[g] * sums[g];
	for (int k = 0; k < R.nnull; k++) {
		double nv = 0.0;
		for (int g = 0; g < R.ng; g++)
			nv += R.nul[k][g] * sums[g];
		e[R.level[k]] += nv * nv;
	}
	for (int l = 0; l < 3; l++)
		e[l] = std::sqrt(e[l]);
	val = vol * r;
	err = vol * errorOfNulls(e);
	const double ratio = R.lam[1] * R.lam[1] / (R.lam[2] * R.lam[2]);
	for (int i = 0; i < m; i++) {
		double d = std::fabs(X.s1[i] - 2 * f0 - ratio * (X.s2[i] - 2 * f0));
		if (f0 + d / 8 == f0)
			d = 0.0;
		dif[i] += d;
	}
}

} // namespace

// ---- adapt_ --------------------------------------------------------------------

// Work layout (cap subregions): errors, values, heap entries (region x m +
// split axis, largest error first), lower corners, upper corners, mesh
// counts; work[lenwrk - 2] the last split axis, work[lenwrk - 1] the number
// of subregions.
void adapt_(int* ndim, int* mincls, int* maxcls, xMvnIntegrand functn, double* absreq,
	double* relreq, int* lenwrk, double* work, double* absest, double* finest, int* inform)
{
	const int m = *ndim;
	if (m < 1) {
		*inform = 2;
		*mincls = 0;
		return;
	}
	xRule R = makeRule(m);
	const int rulcls = R.points, rulen = R.ng, lw = *lenwrk;
	if (lw < rulen * (m + 4) + 10 * m + 3 || *maxcls < rulcls || (*mincls >= 0 && *maxcls < *mincls)) {
		*inform = 2;
		*mincls = rulcls;
		return;
	}
	const int cap = (lw - rulen * (m + 4) - 7 * m) / (3 * m + 3);
	double* err = work;
	double* val = work + cap;
	double* heap = work + 2 * cap;
	double* lo = work + 3 * cap;
	double* hi = lo + (size_t)cap * m;
	double* mesh = hi + (size_t)cap * m;
	double& nreg = work[lw - 1];
	double& prevAxis = work[lw - 2];

	xCell X;
	X.R = &R;
	X.f = functn;
	X.m = m;
	X.x.assign(m, 0.0);
	X.s1.assign(m, 0.0);
	X.s2.assign(m, 0.0);
	std::vector<double> c(m), h(m), dif(m), cell(m);
	std::vector<long> idx(m);

	// value, error and split axis of region t over its mesh cells
	auto evalRegion = [&](int t) -> int {
		double* L = lo + (size_t)t * m;
		double* U = hi + (size_t)t * m;
		double* M = mesh + (size_t)t * m;
		std::fill(dif.begin(), dif.end(), 0.0);
		std::fill(idx.begin(), idx.end(), 0L);
		double v = 0.0, e = 0.0;
		for (;;) {
			for (int i = 0; i < m; i++) {
				double w = (U[i] - L[i]) / M[i];
				h[i] = w / 2;
				c[i] = L[i] + w * (idx[i] + 0.5);
			}
			double cv, ce;
			applyRule(X, c.data(), h.data(), dif.data(), cv, ce);
			v += cv;
			e += ce;
			int i = 0;
			while (i < m && ++idx[i] >= (long)M[i])
				idx[i++] = 0;
			if (i == m)
				break;
		}
		val[t] = v;
		err[t] = e;
		int best = ((int)prevAxis + 1) % m;
		for (int i = 0; i < m; i++)
			if (dif[i] > dif[best])
				best = i;
		prevAxis = best;
		return best;
	};
	auto cells = [&](int t) {
		double n = 1.0;
		for (int i = 0; i < m; i++)
			n *= mesh[(size_t)t * m + i];
		return n;
	};
	auto errOf = [&](double entry) { return err[(int)entry / m]; };
	auto siftDown = [&](int k, int cnt) {
		for (;;) {
			int l = 2 * k + 1, r = l + 1, g = k;
			if (l < cnt && errOf(heap[l]) > errOf(heap[g]))
				g = l;
			if (r < cnt && errOf(heap[r]) > errOf(heap[g]))
				g = r;
			if (g == k)
				return;
			std::swap(heap[k], heap[g]);
			k = g;
		}
	};
	auto siftUp = [&](int k) {
		while (k > 0) {
			int p = (k - 1) / 2;
			if (!(errOf(heap[k]) > errOf(heap[p])))
				return;
			std::swap(heap[k], heap[p]);
			k = p;
		}
	};

	double used = 0.0;
	double minimum = *mincls > 0 ? *mincls : 0;
	if (*mincls >= 0) {
		nreg = 1;
		prevAxis = m - 1;
		for (int i = 0; i < m; i++) {
			lo[i] = 0.0;
			hi[i] = 1.0;
			mesh[i] = 1.0;
		}
		// as fine a starting mesh as the minimum allows
		for (int j = 0;; j = (j + 1) % m) {
			double trial = cells(0) / mesh[j] * (mesh[j] + 1);
			if (trial * rulcls > minimum)
				break;
			mesh[j] += 1;
		}
		int ax = evalRegion(0);
		heap[0] = ax;
		used = cells(0) * rulcls;
	}
	int cnt = (int)nreg;
	double vsum = 0.0, esum = 0.0;
	for (;;) {
		vsum = esum = 0.0;
		for (int t = 0; t < cnt; t++) {
			vsum += val[t];
			esum += err[t];
		}
		if (used >= minimum && esum <= std::max(*absreq, *relreq * std::fabs(vsum))) {
			*inform = 0;
			break;
		}
		int t = (int)heap[0] / m, ax = (int)heap[0] % m;
		double cost = 2.0 * cells(t) * rulcls;
		if (used + cost > *maxcls) {
			*inform = 1;
			break;
		}
		if (cnt < cap) {
			int k = cnt++;
			for (int i = 0; i < m; i++) {
				lo[(size_t)k * m + i] = lo[(size_t)t * m + i];
				hi[(size_t)k * m + i] = hi[(size_t)t * m + i];
				mesh[(size_t)k * m + i] = mesh[(size_t)t * m + i];
			}
			double mid = (lo[(size_t)t * m + ax] + hi[(size_t)t * m + ax]) / 2;
			hi[(size_t)t * m + ax] = mid;
			lo[(size_t)k * m + ax] = mid;
			heap[0] = (double)t * m + evalRegion(t);
			siftDown(0, cnt - 1);
			heap[cnt - 1] = (double)k * m + evalRegion(k);
			siftUp(cnt - 1);
		} else {
			mesh[(size_t)t * m + ax] *= 2;
			heap[0] = (double)t * m + evalRegion(t);
			siftDown(0, cnt);
		}
		used += cost;
	}
	nreg = cnt;
	*finest = vsum;
	*absest = esum;
	*mincls = (int)used;
}

// ---- One-variable helpers ------------------------------------------------------

double mvphi_(double* z)
{
	return phi_(z);
}

double mvphnv_(double* p)
{
	return phinv_(p);
}

double mvstdt_(int* nu, double* t)
{
	return cdfOf(*nu, *t);
}

double stdjac_(int* nu, double* t)
{
	return 1.0 / mvtdns_(nu, t);
}

double stdinv_(int* nu, double* z)
{
	const int n = *nu;
	const double p = *z;
	if (!(p > 0.0))
		return -MVN_INF;
	if (p >= 1.0)
		return MVN_INF;
	if (n == 1)
		return p < 0.5 ? -1.0 / std::tan(MVN_PI * p) : 1.0 / std::tan(MVN_PI * (1.0 - p));
	if (n == 2)
		return (2.0 * p - 1.0) / std::sqrt(2.0 * p * (1.0 - p));
	// the lower half: q <= 1/2 and a root t <= 0, where F is convex
	const double q = p < 0.5 ? p : 1.0 - p, sign = p < 0.5 ? 1.0 : -1.0;
	if (q == 0.5)
		return 0.0;
	int nn = n;
	double zero = 0.0, qq = q;
	// bracket: the normal quantile lies right of the t quantile; the tail
	// bound F(-T) <= K n^((n-1)/2) T^-n / 1 (K the density at 0) gives a
	// point left of it
	double hiT = phinv_(&qq);
	double K = mvtdns_(&nn, &zero);
	double loT = -std::exp((std::log(K) + 0.5 * (n - 1) * std::log((double)n) - std::log(q)) / n);
	if (loT > hiT)
		loT = hiT;
	double t = hiT;
	for (int it = 0; it < 200; it++) {
		double F = studnt_(&nn, &t), f = mvtdns_(&nn, &t);
		if (F > q)
			hiT = t;
		else
			loT = t;
		double tn = f > 0.0 ? t - (F - q) / f : loT;
		if (!(tn > loT && tn < hiT)) {
			// geometric midpoint of the (negative) bracket
			tn = -std::sqrt(loT * hiT);
			if (!(tn > loT && tn < hiT))
				tn = 0.5 * (loT + hiT);
		}
		if (std::fabs(tn - t) <= 1e-14 * (1.0 + std::fabs(t)) || hiT - loT <= 1e-15 * std::fabs(loT)) {
			t = tn;
			break;
		}
		t = tn;
	}
	return sign * t;
}

namespace {

// the chi tail P(chi_n > r) for integer n >= 1
double chiTail(double lkn, int n, double r)
{
	if (r <= 0.0)
		return 1.0;
	double x = r * r / 2;
	if (n <= 99) {
		if (n % 2 == 0) {
			double term = std::exp(-x), sum = term;
			for (int k = 1; k < n / 2; k++) {
				term *= x / k;
				sum += term;
			}
			return sum;
		}
		double mr = -r;
		double sum = 2.0 * phi_(&mr);
		double term = std::sqrt(x) * std::exp(-x) * 2.0 / std::sqrt(MVN_PI);
		for (int k = 1; k <= (n - 1) / 2; k++) {
			sum += term;
			term *= x / (k + 0.5);
		}
		return sum;
	}
	// prefactor x^a e^-x / Gamma(a) = r f(r) / 2 with a = n/2
	const double a = n / 2.0;
	double pre = std::exp(lkn + n * std::log(r) - x) / 2.0;
	if (x < a + 1.0) {
		double term = 1.0 / a, sum = term;
		for (int k = 1; k <= 1000; k++) {
			term *= x / (a + k);
			sum += term;
			if (term <= 1e-14 * sum)
				break;
		}
		return 1.0 - pre * sum;
	}
	// continued fraction for the upper tail (modified Lentz)
	const double TINY = 1e-300;
	double b = x + 1.0 - a, cc = 1.0 / TINY, d = 1.0 / b, h = d;
	for (int i = 1; i <= 250; i++) {
		double an = -i * (i - a);
		b += 2.0;
		d = an * d + b;
		if (std::fabs(d) < TINY)
			d = TINY;
		cc = b + an / cc;
		if (std::fabs(cc) < TINY)
			cc = TINY;
		d = 1.0 / d;
		double del = d * cc;
		h *= del;
		if (std::fabs(del - 1.0) < 1e-14)
			break;
	}
	return pre * h;
}

struct xChiCache {
	int n = -1;
	double lkn = 0.0;
};
thread_local xChiCache X_chiCache;

} // namespace

double mvchnc_(double* lkn, int* n, double* p, double* r)
{
	const int nn = *n;
	double rr = *r;
	if (rr <= 0.0)
		rr = 1e-300;
	double tail = chiTail(*lkn, nn, rr);
	double f = std::exp(*lkn + (nn - 1) * std::log(rr) - rr * rr / 2);
	if (!(f > 0.0))
		return rr;
	double dp = (tail - *p) / f;
	double den = 1.0 + dp * ((nn - 1) / rr - rr) / 2.0;
	double rn = rr + (den > 0.5 ? dp / den : dp);
	if (!(rn > 0.0))
		rn = rr / 2;
	return rn;
}

double mvchnv_(int* n, double* p)
{
	const int nn = *n;
	const double pp = *p;
	if (pp >= 1.0)
		return 0.0;
	if (nn <= 1) {
		double h = pp / 2;
		return -mvphnv_(&h);
	}
	if (nn == 2)
		return std::sqrt(-2.0 * std::log(pp > DBL_MIN ? pp : DBL_MIN));
	xChiCache& Z = X_chiCache;
	if (Z.n != nn) {
		Z.n = nn;
		Z.lkn = (1.0 - nn / 2.0) * std::log(2.0) - std::lgamma(nn / 2.0);
	}
	double r;
	if (nn < -1.25 * std::log1p(-pp)) {
		// lower tail: P(chi_n <= r) ~ e^lkn r^n / n
		r = std::exp((std::log(nn * (1.0 - pp)) - Z.lkn) / nn);
	} else {
		double q = pp, zq = -mvphnv_(&q);
		double c = 2.0 / (9.0 * nn);
		double t = 1.0 - c + zq * std::sqrt(c);
		double x = nn * t * t * t;
		r = std::sqrt(x > 1e-300 ? x : 1e-300);
	}
	double lkn = Z.lkn, pq = pp;
	double r1 = mvchnc_(&lkn, &n[0], &pq, &r);
	if (std::fabs(r1 - r) > 1e-6) {
		r = r1;
		r1 = mvchnc_(&lkn, &n[0], &pq, &r);
		if (std::fabs(r1 - r) > 1e-6) {
			r = r1;
			r1 = mvchnc_(&lkn, &n[0], &pq, &r);
		}
	}
	return r1;
}

// ---- Adaptive drivers ------------------------------------------------------------

namespace {

// Adaptive integration of functn over m dimensions, shared by sadmvn_ and
// sadmvt_.
void adaptiveDriver(int m, xMvnIntegrand functn, int maxpts, double abseps, double releps,
	double* work, double* error, double* value, int* inform)
{
	int lenwrk = 8000, rulcls = 1, zero = 0;
	adapt_(&m, &rulcls, &zero, functn, &abseps, &releps, &lenwrk, work, error, value, inform);
	int totcls = 0, newcls = std::min(10 * rulcls, maxpts);
	adapt_(&m, &totcls, &newcls, functn, &abseps, &releps, &lenwrk, work, error, value, inform);
	if (*inform == 2)
		return;
	while (!(*error <= std::max(abseps, releps * std::fabs(*value)))) {
		double old = *value;
		newcls = std::max(2 * rulcls, std::min(3 * newcls / 2, maxpts - totcls));
		int mincls = -1;
		adapt_(&m, &mincls, &newcls, functn, &abseps, &releps, &lenwrk, work, error, value, inform);
		totcls += mincls;
		// the subregions' summed estimate as it stands: scaling it down by
		// sqrt(rule points / values used) made the reported error 3 to 30
		// times smaller than the true one on steep boxes
		*error = std::fabs(*value - old) + *error;
		if (*error <= std::max(abseps, releps * std::fabs(*value))) {
			*inform = 0;
			break;
		}
		// no value used with the whole remaining allowance: the worst
		// subregion costs more than is left, and asking again would loop
		if (maxpts - totcls <= 2 * rulcls || (mincls == 0 && newcls >= maxpts - totcls)) {
			*inform = 1;
			break;
		}
	}
}

} // namespace

int sadmvn_(int* n, double* lower, double* upper, int* infin, double* correl, int* maxpts,
	double* abseps, double* releps, double* error, double* value, int* inform)
{
	if (*n < 1 || *n > 100) {
		*inform = 2;
		*value = 0.0;
		*error = 1.0;
		return 0;
	}
	xMvnPlan& P = mvnfnc_0_;
	planProblem(P, *n, lower, upper, infin, correl, nullptr, 0);
	*inform = 0;
	int m = P.n;
	double d = 0.0, e = 1.0;
	if (m > 0)
		firstInterval(P, 0, d, e);
	if (m == 2) {
		if (P.q == 2) {
			double c = P.c(1, 0), sq = std::sqrt(1.0 + c * c);
			double lo[2] = { P.a[0], P.a[1] / sq }, up[2] = { P.b[0], P.b[1] / sq };
			int inf[2] = { P.inf[0], P.inf[1] };
			double r = c / sq;
			d = 0.0;
			e = bvn_(lo, up, inf, &r);
		}
		// a singular pair is the first variable's interval (firstInterval)
		m = 1;
	}
	if (m == 0) {
		*value = 1.0;
		*error = 0.0;
	} else if (m == 1) {
		*value = e - d;
		*error = 2.000000033724767e-16;
	} else {
		double* work = new (std::nothrow) double[8000]();
		if (work == nullptr)
			__halt_format("sadmvn_", FAIL_MEMALLOC_W_SYSMSG, (int)(8000 * sizeof(double)), __FILE__,
				__LINE__, strerror(ENOMEM));
		adaptiveDriver(m - 1, mvnfnc_, *maxpts, *abseps, *releps, work, error, value, inform);
		delete[] work;
	}
	return 0;
}

int sadmvt_(int* n, int* nu, double* lower, double* upper, int* infin, double* correl,
	int* maxpts, double* abseps, double* releps, double* error, double* value, int* inform)
{
	if (*n < 1 || *n > 20) {
		*inform = 2;
		*value = 0.0;
		*error = 1.0;
		return 0;
	}
	if (*nu < 1)
		return sadmvn_(n, lower, upper, infin, correl, maxpts, abseps, releps, error, value, inform);
	xMvnPlan& P = fncmvt_0_;
	planProblem(P, *n, lower, upper, infin, correl, nullptr, *nu);
	P.nu = *nu;
	*inform = 0;
	const int m = P.n;
	if (m == 0) {
		*value = 1.0;
		*error = 0.0;
	} else if (m == 1) {
		double d, e;
		firstInterval(P, *nu, d, e);
		*value = e - d;
		*error = 2.000000033724767e-16;
	} else {
		thread_local std::vector<double> work;
		work.assign(8000, 0.0);
		adaptiveDriver(m - 1, fncmvt_, *maxpts, *abseps, *releps, work.data(), error, value, inform);
	}
	return 0;
}

// ---- Lattice driver ------------------------------------------------------------------

namespace {

// MVTDST integrand: for the t problem the last coordinate gives the radius
// r = chi_nu^-1(w) / sqrt(nu) that scales the limits.
void mvsubr_(int* ndim, double* w, int* /*nf*/, double* f)
{
	xMvnPlan& P = mvsubr_0_;
	double r = 1.0;
	if (P.nu > 0) {
		int nu = P.nu;
		r = mvchnv_(&nu, &w[*ndim - 1]) / std::sqrt((double)nu);
		// a zero radius (w = 1) would turn an infinite limit into NaN
		if (r < DBL_MIN)
			r = DBL_MIN;
	}
	f[0] = normalValue(P, w, r);
}

} // namespace

int mvtdst_(int* n, int* nu, double* lower, double* upper, int* infin, double* correl,
	double* delta, int* maxpts, double* abseps, double* releps, double* error, double* value,
	int* inform)
{
	if (*n < 1 || *n > 1000) {
		*inform = 2;
		*value = 0.0;
		*error = 1.0;
		return 0;
	}
	ptblck_ = 0;
	xMvnPlan& P = mvsubr_0_;
	const int v = *nu > 0 ? *nu : 0;
	*inform = planProblem(P, *n, lower, upper, infin, correl, delta, 0);
	P.nu = v;
	const int nd = P.n;
	if (*inform == 3) {
		*value = 0.0;
		*error = 1.0;
		return 0;
	}
	bool noShift = true;
	for (int i = 0; i < nd && i < 2; i++)
		noShift = noShift && P.dl[i] == 0.0;
	if (nd == 0) {
		*value = 1.0;
		*error = 0.0;
		return 0;
	}
	if ((nd == 1 || nd == 2) && (v == 0 || noShift)) {
		int vv = v;
		if (nd == 2 && P.q == 2) {
			double c = P.c(1, 0), sq = std::sqrt(1.0 + c * c);
			double lo[2] = { P.a[0] - P.dl[0], (P.a[1] - P.dl[1]) / sq };
			double up[2] = { P.b[0] - P.dl[0], (P.b[1] - P.dl[1]) / sq };
			int inf[2] = { P.inf[0], P.inf[1] };
			double r = c / sq;
			*value = mvbvt_(&vv, lo, up, inf, &r);
			*error = 1e-15;
		} else {
			// one variable, or a singular pair as the intersection of its intervals
			double lo, hi;
			bool hasLo, hasHi;
			rowLimits(P, 0, 1.0, lo, hi, hasLo, hasHi);
			double d = hasLo ? mvstdt_(&vv, &lo) : 0.0, e = hasHi ? mvstdt_(&vv, &hi) : 1.0;
			*value = std::max(0.0, e - d);
			*error = 2e-16;
		}
		return 0;
	}
	int ndim = v > 0 ? nd : nd - 1, nf = 1;
	mvkbrv_(&ndim, &ptblck_, maxpts, &nf, mvsubr_, abseps, releps, error, value, inform);
	return 0;
}

// ---- Wrappers ----------------------------------------------------------------------

double pmnorm(double* x, unsigned n, double** sigma, double* mean)
{
	double* X = _sseVector(n, x);
	double* M = mean ? _sseVector(n, mean) : nullptr;
	double** S = _sseSymMat(n, sigma);
	std::vector<double> s(n), z(n), lo(n, -MVN_INF), cor(n > 1 ? (size_t)n * (n - 1) / 2 : 1);
	bool negligible = false;
	for (unsigned i = 0; i < n; i++) {
		s[i] = 1.0 / std::sqrt(S[i][i]);
		z[i] = (X[i] - (M ? M[i] : 0.0)) * s[i];
		if (!(z[i] > -9.0))
			negligible = true;
	}
	for (unsigned i = 1; i < n; i++)
		for (unsigned j = 0; j < i; j++)
			cor[(size_t)i * (i - 1) / 2 + j] = S[i][j] * s[i] * s[j];
	// every variable open below: (-inf, z_i]
	std::vector<int> inf(n, 0);
	int nn = (int)std::min<unsigned>(n, 1000000u), maxpts = 2000 * std::min(nn, 1000), inform = 0;
	double abseps = 5e-7, releps = 1e-5, error = 1e-6, value = 1e-6;
	if (!negligible || n == 0 || n > 100)
		sadmvn_(&nn, lo.data(), z.data(), inf.data(), cor.data(), &maxpts, &abseps, &releps, &error,
			&value, &inform);
	free(X);
	free(M);
	deallocMatrix(S, n, (void*)1);
	if (inform > 1)
		return std::numeric_limits<double>::quiet_NaN();
	// a standardised limit at or below -9 (or NaN): a probability below 1e-19
	if (negligible)
		return 0.0;
	return value;
}

double pmnorm(double q, unsigned n, double** r)
{
	double* up = _sseVector(n);
	sseVinit(up, n, q);
	std::vector<double> lo(n, -q), dl(n, 0.0), cor(n > 1 ? (size_t)n * (n - 1) / 2 : 1);
	std::vector<int> inf(n, 2);
	for (unsigned i = 1; i < n; i++)
		for (unsigned j = 0; j < i; j++)
			cor[(size_t)i * (i - 1) / 2 + j] = r[i][j];
	int nn = (int)std::min<unsigned>(n, 1000000u), nu = 0, maxpts = 25000, inform = 0;
	double abseps = 0.001, releps = 0.0, error = 1e-6, value = 1e-6;
	mvtdst_(&nn, &nu, lo.data(), up, inf.data(), cor.data(), dl.data(), &maxpts, &abseps, &releps,
		&error, &value, &inform);
	free(up);
	if (inform > 1)
		return std::numeric_limits<double>::quiet_NaN();
	return value;
}

} // namespace TORVEL
