/*
 * Computes tail probabilities of a weighted sum of chi-square terms by several methods, selected
 * through pchisqsum. qfc numerically integrates over an xDavies state, counting evaluations and
 * unwinding by exception once lim is passed; ruben sums a series of chi-square distribution
 * functions for positive coefficients; saddlepoint solves K'(zeta) = x and applies a normal
 * correction; liuEV matches moments to a noncentral chi-square. pchisqsum first forms a scaled
 * chi-square guess from satterthwaite and returns it whenever the chosen method yields NaN.
 */
#include "utils/stats/stat_qf.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/common.h"
#include "core/errtable.h"
#include "utils/stats/dcdflib.h"
#include "utils/stats/new_stat.h"
#include "utils/stats/stat_normal.h"
#include "utils/stats/util_root.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

namespace {

const double QF_NAN = std::numeric_limits<double>::quiet_NaN();
const double QF_PI = 3.14159265358979323846;
// ln 2 / 8 at full precision
const double LOG28 = 0.08664339756999316;

// A malloc'ed array that stops the run when it cannot be had.
template <typename T>
struct xQfBuf {
	T* p = nullptr;
	// At least one element is requested, so a zero count still yields a zeroed block; on failure
	// __halt_format gets the byte count, clamped to INT_MAX for its int argument, with the
	// caller's name and line.
	xQfBuf(size_t N, const char* S_func, int N_line)
	{
		size_t N_bytes = (N ? N : 1) * sizeof(T);
		p = (T*)calloc(N ? N : 1, sizeof(T));
		if (p == nullptr)
			__halt_format(S_func, FAIL_MEMALLOC_W_SYSMSG,
				(int)(N_bytes > (size_t)INT_MAX ? INT_MAX : N_bytes), "utils/stats/stat_qf", N_line,
				strerror(errno));
	}
	~xQfBuf() { free(p); }
	// Copying is deleted so that two objects never free the same pointer.
	xQfBuf(const xQfBuf&) = delete;
	xQfBuf& operator=(const xQfBuf&) = delete;
	T& operator[](size_t i) { return p[i]; }
};

// ---- Davies' method ----

// Thrown by the call counter once the limit is exceeded; caught by qfc.
struct xDaviesLimit {};

// Working state of one qfc call.
struct xDavies {
	// lim caps counter calls, r is the term count (never negative) and count the calls made so
	// far.
	int lim = 0, r = 0, count = 0;
	// c is the point where P(Q < c) is evaluated.
	double c = 0.;
	// n, lb and nc point to the caller's r degrees of freedom, coefficients and noncentralities;
	// they are not owned.
	const int* n = nullptr;
	const double* lb = nullptr;
	const double* nc = nullptr;
	// intl and ersm accumulate the integral and its error sum over every davies_integrate call.
	double intl = 0., ersm = 0.;
	// ndtsrt stays true until davies_order fills th; fail is raised by davies_cfe and cleared by
	// its callers.
	bool ndtsrt = true, fail = false;
	// th holds r term indices by decreasing |lb|; the buffer belongs to qfc.
	int* th = nullptr;
	// sigsq grows as convergence factors are folded in; lmax stays >= 0 and lmin <= 0.
	double sigsq = 0., lmax = 0., lmin = 0., mean = 0.;
};

// Called at the start of davies_errbd, davies_truncation and davies_cfe; the throw unwinds
// straight to qfc, where xQfBuf frees th.
void davies_counter(xDavies& D)
{
	D.count++;
	if (D.count > D.lim)
		throw xDaviesLimit();
}

double davies_exp1(double x)
{
	return x < -50.0 ? 0.0 : std::exp(x);
}

// ln(1 + x) (first) or ln(1 + x) - x, by a series near 0
double davies_log1(double x, bool first)
{
	if (std::fabs(x) > 0.1)
		return first ? std::log(1.0 + x) : std::log(1.0 + x) - x;
	// Near 0 this uses log(1+x) = 2*atanh(y) with y = x/(2+x), adding 2y^(2k+1)/(2k+1) until s
	// stops changing. The second form starts from -x*y because 2y - x = -x*y.
	double y = x / (2.0 + x);
	double term = 2.0 * y * y * y;
	double k = 3.0;
	double s = (first ? 2.0 : -x) * y;
	y = y * y;
	for (double s1 = s + term / k; s1 != s; s1 = s + term / k) {
		k += 2.0;
		term *= y;
		s = s1;
	}
	return s;
}

// Indices of lb by decreasing |lb| (insertion order, ties keep the earlier
// index first)
void davies_order(xDavies& D)
{
	// Insertion sort: indices of smaller |lb| move up one slot until j finds its place. Clearing
	// ndtsrt means davies_cfe sorts only once.
	for (int j = 0; j < D.r; j++) {
		double lj = std::fabs(D.lb[j]);
		int k = j - 1;
		for (; k >= 0; k--) {
			if (lj > std::fabs(D.lb[D.th[k]]))
				D.th[k + 1] = D.th[k];
			else
				break;
		}
		D.th[k + 1] = j;
	}
	D.ndtsrt = false;
}

// Bound on the tail probability when the integration is truncated at u;
// *cx receives the matching constant.
double davies_errbd(xDavies& D, double u, double* cx)
{
	davies_counter(D);
	// xconst and sum1 gather, over every term at the doubled u, the cut-off and the exponent of
	// the bound exp(-sum1/2).
	double xconst = u * D.sigsq;
	double sum1 = u * xconst;
	u = 2.0 * u;
	for (int j = D.r - 1; j >= 0; j--) {
		int nj = D.n[j];
		double lj = D.lb[j], ncj = D.nc[j];
		double x = u * lj, y = 1.0 - x;
		xconst += lj * (ncj / y + nj) / y;
		sum1 += ncj * (x / y) * (x / y) + nj * (x * x / y + davies_log1(-x, false));
	}
	*cx = xconst;
	return davies_exp1(-0.5 * sum1);
}

// Cut-off point c2 with P(Q beyond c2) below accx; *upn starts the search
// and receives its end.
double davies_ctff(xDavies& D, double accx, double* upn)
{
	double u2 = *upn, u1 = 0.0, c1 = D.mean, c2, xconst;
	// rb uses lmax when searching upward and lmin downward; u2/(1 + u2*rb) keeps 1 - 2*u*lb
	// positive for the extreme coefficient in davies_errbd.
	double rb = 2.0 * (u2 > 0.0 ? D.lmax : D.lmin);
	// u2 doubles until the bound meets accx; the last failing point stays in u1 and c1.
	for (double u = u2 / (1.0 + u2 * rb); davies_errbd(D, u, &c2) > accx;
			u = u2 / (1.0 + u2 * rb)) {
		u1 = u2;
		c1 = c2;
		u2 = 2.0 * u2;
	}
	// Bisection between u1 and u2 continues until (c1 - mean)/(c2 - mean) reaches 0.9.
	for (double u = (c1 - D.mean) / (c2 - D.mean); u < 0.9; u = (c1 - D.mean) / (c2 - D.mean)) {
		u = (u1 + u2) / 2.0;
		if (davies_errbd(D, u / (1.0 + u * rb), &xconst) > accx) {
			u1 = u;
			c1 = xconst;
		} else {
			u2 = u;
			c2 = xconst;
		}
	}
	*upn = u2;
	return c2;
}

// Bound on the integration error from truncating at u, with the
// convergence factor tausq
double davies_truncation(xDavies& D, double u, double tausq)
{
	davies_counter(D);
	double sum1 = 0.0, prod2 = 0.0, prod3 = 0.0;
	int s = 0;
	// Terms with (2u*lb)^2 above 1 feed prod2 (plain logs) and prod3 (log1p), the others prod1,
	// shared by both; s counts the degrees of freedom of the large terms. The result is the
	// smallest of three estimates.
	double sum2 = (D.sigsq + tausq) * u * u;
	double prod1 = 2.0 * sum2;
	u = 2.0 * u;
	for (int j = 0; j < D.r; j++) {
		double lj = D.lb[j], ncj = D.nc[j];
		int nj = D.n[j];
		double x = (u * lj) * (u * lj);
		sum1 += ncj * x / (1.0 + x);
		if (x > 1.0) {
			prod2 += nj * std::log(x);
			prod3 += nj * davies_log1(x, true);
			s += nj;
		} else
			prod1 += nj * davies_log1(x, true);
	}
	sum1 = 0.5 * sum1;
	prod2 += prod1;
	prod3 += prod1;
	double x = davies_exp1(-sum1 - 0.25 * prod2) / QF_PI;
	double y = davies_exp1(-sum1 - 0.25 * prod3) / QF_PI;
	double err1 = s == 0 ? 1.0 : x * 2.0 / s;
	double err2 = prod3 > 1.0 ? 2.5 * y : 1.0;
	if (err2 < err1)
		err1 = err2;
	x = 0.5 * sum2;
	err2 = x <= y ? 1.0 : y / x;
	return err1 < err2 ? err1 : err2;
}

// Truncation point with a truncation error below accx
void davies_findu(xDavies& D, double* utx, double accx)
{
	static const double divis[4] = { 2.0, 1.4, 1.2, 1.1 };
	// From ut/4 the search moves by factors of 4, upward while the error is too large or downward
	// while it still meets accx, then tries dividing by 2, 1.4, 1.2 and 1.1 in turn, keeping each
	// smaller point that still meets accx.
	double ut = *utx, u = ut / 4.0;
	if (davies_truncation(D, u, 0.0) > accx) {
		for (u = ut; davies_truncation(D, u, 0.0) > accx; u = ut)
			ut *= 4.0;
	} else {
		ut = u;
		for (u = u / 4.0; davies_truncation(D, u, 0.0) <= accx; u = u / 4.0)
			ut = u;
	}
	for (int i = 0; i < 4; i++) {
		u = ut / divis[i];
		if (davies_truncation(D, u, 0.0) <= accx)
			ut = u;
	}
	*utx = ut;
}

// Integration over nterm + 1 points spaced interv apart; the auxiliary
// integration (not main) applies the convergence factor tausq.
void davies_integrate(xDavies& D, int nterm, double interv, double tausq, bool main)
{
	double inpi = interv / QF_PI;
	// Midpoint rule at u = (k + 0.5)*interv: sum1 gathers the angle and sum3 the log of the
	// magnitude, so each point adds sin(sum1/2)*exp(sum3)*interv/(pi*u) to intl; sum2, the
	// absolute angles, feeds ersm.
	for (int k = nterm; k >= 0; k--) {
		double u = (k + 0.5) * interv;
		double sum1 = -2.0 * u * D.c;
		double sum2 = std::fabs(sum1);
		double sum3 = -0.5 * D.sigsq * u * u;
		for (int j = D.r - 1; j >= 0; j--) {
			int nj = D.n[j];
			double x = 2.0 * D.lb[j] * u;
			double y = x * x;
			sum3 -= 0.25 * nj * davies_log1(y, true);
			y = D.nc[j] * x / (1.0 + y);
			double z = nj * std::atan(x) + y;
			sum1 += z;
			sum2 += std::fabs(z);
			sum3 -= 0.5 * x * y;
		}
		double x = inpi * davies_exp1(sum3) / u;
		// Auxiliary passes weight by 1 - exp(-tausq*u^2/2); davies_run then adds tausq to sigsq
		// for the later passes.
		if (!main)
			x *= 1.0 - davies_exp1(-0.5 * tausq * u * u);
		D.intl += std::sin(0.5 * sum1) * x;
		D.ersm += 0.5 * sum2 * x;
	}
}

// Coefficient of the convergence factor for the point x; sets fail when
// the factor cannot help.
double davies_cfe(xDavies& D, double x)
{
	davies_counter(D);
	if (D.ndtsrt)
		davies_order(D);
	// Goes through the terms of x's sign from smallest |lb| upward, removing lb*(n + nc) from |x|
	// while the rest stays above |lb|/LOG28. At the first term where it does not, axl is capped
	// and sum1 adds that term's leftover share to n + nc of every larger term th[0..j-1].
	double axl = std::fabs(x);
	double sxl = x > 0.0 ? 1.0 : -1.0;
	double sum1 = 0.0;
	for (int j = D.r - 1; j >= 0; j--) {
		int t = D.th[j];
		if (D.lb[t] * sxl > 0.0) {
			double lj = std::fabs(D.lb[t]);
			double axl1 = axl - lj * (D.n[t] + D.nc[t]);
			double axl2 = lj / LOG28;
			if (axl1 > axl2)
				axl = axl1;
			else {
				if (axl > axl2)
					axl = axl2;
				sum1 = (axl - axl1) / lj;
				for (int k = j - 1; k >= 0; k--)
					sum1 += D.n[D.th[k]] + D.nc[D.th[k]];
				break;
			}
		}
	}
	// Above 100, 2^(sum1/4) would exceed 2^25, so the factor is abandoned with fail set.
	if (sum1 > 100.0) {
		D.fail = true;
		return 1.0;
	}
	return std::pow(2.0, sum1 / 4.0) / (QF_PI * axl * axl);
}

// The body of qfc: P(Q < c) into *qf (left at -1 when a fault ends it)
void davies_run(xDavies& D, double sigma, double acc, double* trace, int* fault, double* qf)
{
	static const int rats[4] = { 1, 2, 4, 8 };
	// xlim is the remaining budget of integration terms, reduced by each auxiliary pass.
	double xlim = (double)D.lim, acc1 = acc;
	D.sigsq = sigma * sigma;
	double sd = D.sigsq;
	D.lmax = D.lmin = D.mean = 0.0;
	for (int j = 0; j < D.r; j++) {
		int nj = D.n[j];
		double lj = D.lb[j], ncj = D.nc[j];
		// A negative degree of freedom or noncentrality ends the run with fault 3 and qf left at
		// -1.
		if (nj < 0 || ncj < 0.0) {
			*fault = 3;
			return;
		}
		// Each term adds variance lb^2*(2n + 4nc) and mean lb*(n + nc).
		sd += lj * lj * (2 * nj + 4.0 * ncj);
		D.mean += lj * (nj + ncj);
		if (D.lmax < lj)
			D.lmax = lj;
		else if (D.lmin > lj)
			D.lmin = lj;
	}
	// Zero variance makes every term zero, so Q is 0 and P(Q < c) is 1 exactly when c > 0.
	if (sd == 0.0) {
		*qf = D.c > 0.0 ? 1.0 : 0.0;
		return;
	}
	sd = std::sqrt(sd);
	// almx is the largest |lb|, since lmax >= 0 >= lmin.
	double almx = D.lmax < -D.lmin ? -D.lmin : D.lmax;

	// starting values of the truncation point and the cut-offs
	double utx = 16.0 / sd, up = 4.5 / sd, un = -up;
	davies_findu(D, &utx, 0.5 * acc1);
	// a convergence factor helps when one coefficient dominates
	if (D.c != 0.0 && almx > 0.07 * sd) {
		// tausq is a quarter of acc1 divided by davies_cfe's coefficient at c; it is kept only
		// when the truncation error with it stays below 0.2*acc1.
		double tausq = 0.25 * acc1 / davies_cfe(D, D.c);
		if (D.fail)
			D.fail = false;
		else if (davies_truncation(D, utx, tausq) < 0.2 * acc1) {
			D.sigsq += tausq;
			davies_findu(D, &utx, 0.25 * acc1);
			trace[5] = std::sqrt(tausq);
		}
	}
	// trace slots: 0 error sum, 1 total points, 2 integration passes, 3 main interval, 4
	// truncation point, 5 square root of the first factor, 6 counter calls, set by qfc.
	trace[4] = utx;
	acc1 = 0.5 * acc1;

	double intv, xnt;
	for (;;) {
		// range of the distribution: outside it the answer is certain
		double d1 = davies_ctff(D, acc1, &up) - D.c;
		// A negative d1 puts c above the upper cut-off, so the answer is 1; d2 < 0 mirrors this
		// with 0.
		if (d1 < 0.0) {
			*qf = 1.0;
			return;
		}
		double d2 = D.c - davies_ctff(D, acc1, &un);
		if (d2 < 0.0) {
			*qf = 0.0;
			return;
		}
		// Example: d1 = 3 and d2 = 1 give intv = 2*pi/3.
		intv = 2.0 * QF_PI / (d1 > d2 ? d1 : d2);
		// terms of the main and the auxiliary integration
		xnt = utx / intv;
		// Example: acc1 = 1e-4 gives xntm = 300; if the main integration needs at most 450 points,
		// the loop stops and integrates directly.
		double xntm = 3.0 / std::sqrt(acc1);
		if (!(xnt > xntm * 1.5))
			break;
		if (xntm > xlim) {
			*fault = 1;
			return;
		}
		int ntm = (int)std::floor(xntm + 0.5);
		double intv1 = utx / ntm;
		double x = 2.0 * QF_PI / intv1;
		// An auxiliary pass helps only when 2*pi/intv1 exceeds |c|.
		if (x <= std::fabs(D.c))
			break;
		// The factor is sized from davies_cfe at c - x and c + x; acc1 is cut before and after the
		// pass, and utx is recomputed for the enlarged sigsq.
		double tausq = 0.33 * acc1 / (1.1 * (davies_cfe(D, D.c - x) + davies_cfe(D, D.c + x)));
		if (D.fail)
			break;
		acc1 = 0.67 * acc1;
		davies_integrate(D, ntm, intv1, tausq, false);
		xlim -= xntm;
		D.sigsq += tausq;
		trace[2] += 1;
		trace[1] += ntm + 1;
		davies_findu(D, &utx, 0.25 * acc1);
		acc1 = 0.75 * acc1;
	}

	// main integration
	trace[3] = intv;
	// The main integration also counts against what remains of xlim.
	if (xnt > xlim) {
		*fault = 1;
		return;
	}
	int nt = (int)std::floor(xnt + 0.5);
	davies_integrate(D, nt, intv, 0.0, true);
	trace[2] += 1;
	trace[1] += nt + 1;
	*qf = 0.5 - D.intl;
	trace[0] = D.ersm;
	// round-off may be significant when acc/10 is lost against the error sum
	double u = D.ersm, x = u + acc / 10.0;
	// If adding acc/10 to the error sum, scaled by 1, 2, 4 or 8, leaves it unchanged in floating
	// point, fault 2 is set; qfc still returns the value.
	for (int j = 0; j < 4; j++)
		if (rats[j] * x == rats[j] * u)
			*fault = 2;
}

// ---- Saddle point ----

struct xSaddle {
	// Scaled coefficients, N of them, and the scaled target R_x, passed to saddle_kprime through
	// uniroot's void pointer.
	const double* Ra_lambda;
	unsigned N;
	double R_x;
};

// K'(zeta) - x
double saddle_kprime(double zeta, void* info)
{
	const xSaddle& S = *(const xSaddle*)info;
	// lambda/(1 - 2*zeta*lambda) is the derivative of -log(1 - 2*zeta*lambda)/2, the terms of K
	// summed in saddlepoint.
	double s = 0.0;
	for (unsigned i = 0; i < S.N; i++)
		s += S.Ra_lambda[i] / (1.0 - 2.0 * zeta * S.Ra_lambda[i]);
	return s - S.R_x;
}

} // namespace

// Returns P(Q >= c) from davies_run on a fresh xDavies, with sigma adding to the variance, lim
// capping counter calls and acc the target accuracy. Fault 1, 3 or 4 (limit passed), or qf still
// at -1, gives NaN; fault 2 still returns a value. trace must hold 7 doubles.
double qfc(const double* lb, const double* nc, const int* n, int r, double sigma,
	const double* c, int lim, double acc, double* trace, int* fault)
{
	for (int j = 0; j < 7; j++)
		trace[j] = 0.0;
	*fault = 0;
	xDavies D;
	D.lim = lim;
	D.r = r < 0 ? 0 : r;
	D.c = *c;
	D.n = n;
	D.lb = lb;
	D.nc = nc;
	// th is owned here and freed on every exit, including the exception path.
	xQfBuf<int> Na_th((size_t)D.r, "qfc", __LINE__);
	D.th = Na_th.p;
	double qf = -1.0;
	try {
		davies_run(D, sigma, acc, trace, fault, &qf);
	} catch (const xDaviesLimit&) {
		// too many evaluations: a failure of this method, not of the run
		*fault = 4;
		qf = -1.0;
	}
	trace[6] = (double)D.count;
	if (*fault == 1 || *fault == 3 || *fault == 4 || qf < 0.0)
		return QF_NAN;
	return 1.0 - qf;
}

// Upper tail of the sum of lambda_i times one-degree chi-squares at x: qfc runs with every n 1,
// noncentralities 0 (calloc zeroes them), sigma 0, lim 10000 and acc 1e-4. NaN is reported as -1,
// which pchisqsum maps back to NaN.
double davies(double x, const double* lambda, unsigned n)
{
	xQfBuf<int> Na_df(n, "davies", __LINE__);
	xQfBuf<double> Ra_nc(n, "davies", __LINE__);
	for (unsigned i = 0; i < n; i++)
		Na_df[i] = 1;
	double trace[7];
	int fault = 0;
	double res = qfc(lambda, Ra_nc.p, Na_df.p, (int)n, 0.0, &x, 10000, 1e-4, trace, &fault);
	return std::isnan(res) ? -1.0 : res;
}

// Computes P(Q < c) for Q = sum lambda_i*chi^2(mult_i, delta_i) with every lambda positive, as a
// series of chi-square distribution functions at c/beta, storing the density. Argument errors set
// fault 2, a bad term i sets -(i+1), a0 <= 0 sets 1 (returning 0), a partial sum below -1/a0 sets
// 3; no convergence within maxit leaves 4, and a result outside [0, 1] or a negative density adds
// 5 or 6.
double ruben(const double* lambda, const int* mult, const double* delta, int n, double c,
	const double* mode, const int* maxit, const double* eps, double* density, int* fault)
{
	const double TOL = -200.0;
	*density = 0.0;
	if (n < 1 || c <= 0.0 || *maxit < 1 || *eps <= 0.0) {
		*fault = 2;
		return QF_NAN;
	}
	double bot = lambda[0], top = lambda[0];
	for (int i = 0; i < n; i++) {
		if (lambda[i] <= 0.0 || mult[i] < 1 || delta[i] < 0.0) {
			*fault = -(i + 1);
			return QF_NAN;
		}
		if (bot > lambda[i])
			bot = lambda[i];
		if (top < lambda[i])
			top = lambda[i];
	}
	// Example: lambdas 1 and 3 with mode <= 0 give beta = 2/(1 + 1/3) = 1.5.
	double beta = *mode > 0.0 ? *mode * bot : 2.0 / (1.0 / bot + 1.0 / top);

	xQfBuf<double> Ra_gamma((size_t)n, "ruben", __LINE__);
	xQfBuf<double> Ra_theta((size_t)n, "ruben", __LINE__);
	double prod = 1.0, sumd = 0.0;
	long long k = 0;
	for (int i = 0; i < n; i++) {
		// gamma_i = 1 - beta/lambda_i; a0 becomes sqrt(prod
		// (beta/lambda_i)^mult_i)*exp(-sum(delta)/2), and k sums the multiplicities.
		double hold = beta / lambda[i];
		Ra_gamma[i] = 1.0 - hold;
		prod *= std::pow(hold, (double)mult[i]);
		sumd += delta[i];
		k += mult[i];
		Ra_theta[i] = 1.0;
	}
	double a0 = std::exp(0.5 * (std::log(prod) - sumd));
	if (a0 <= 0.0) {
		*fault = 1;
		return 0.0;
	}
	double z = c / beta;
	double lans, dans, pans;
	long long j;
	// Starts the chi-square recurrence: even k from the two-degree tail exp(-z/2), odd k from the
	// one-degree probability Phi(sqrt z) - Phi(-sqrt z); each step adds two degrees, dans tracking
	// the density term and pans the probability.
	if (k % 2 == 0) {
		j = 2;
		lans = -0.5 * z;
		dans = std::exp(lans);
		pans = 1.0 - dans;
	} else {
		j = 1;
		lans = -0.5 * (z + std::log(z)) - 0.22579135264473;
		dans = std::exp(lans);
		pans = pnorm(std::sqrt(z), 0.0, 1.0, 1, 0) - pnorm(-std::sqrt(z), 0.0, 1.0, 1, 0);
	}
	k -= 2;
	for (; j <= k; j += 2) {
		// Below TOL the term is carried as a logarithm, so repeated multiplication by z/j cannot
		// underflow to 0 before it grows.
		if (lans < TOL) {
			lans += std::log(z / (double)j);
			dans = std::exp(lans);
		} else
			dans *= z / (double)j;
		pans -= dans;
	}

	// the series in chi-square distribution functions
	double prbty = pans, dnsty = dans;
	// eps is divided by a0 because the sums are multiplied by a0 at the end.
	double eps2 = *eps / a0, a0inv = 1.0 / a0;
	double sum = a0inv - 1.0;
	xQfBuf<double> Ra_a((size_t)*maxit, "ruben", __LINE__);
	xQfBuf<double> Ra_b((size_t)*maxit, "ruben", __LINE__);
	*fault = 4;
	// Step m turns theta_i into gamma_i^m, forms a_m by convolving b with earlier a values, and
	// moves the chi-square terms up two degrees.
	for (int m = 1; m <= *maxit; m++) {
		double sum1 = 0.0;
		for (int i = 0; i < n; i++) {
			double hold = Ra_theta[i];
			double hold2 = hold * Ra_gamma[i];
			Ra_theta[i] = hold2;
			sum1 += hold2 * mult[i] + m * delta[i] * (hold - hold2);
		}
		sum1 = 0.5 * sum1;
		Ra_b[m - 1] = sum1;
		for (int i = m - 1; i >= 1; i--)
			sum1 += Ra_b[i - 1] * Ra_a[m - i - 1];
		double am = sum1 / m;
		Ra_a[m - 1] = am;
		k += 2;
		if (lans < TOL) {
			lans += std::log(z / (double)k);
			dans = std::exp(lans);
		} else
			dans *= z / (double)k;
		pans -= dans;
		sum -= am;
		dnsty += dans * am;
		prbty += pans * am;
		if (prbty < -a0inv) {
			*fault = 3;
			return QF_NAN;
		}
		// Stops when both the remaining-mass bound pans*sum and the latest term pans*am fall below
		// eps/a0.
		if (std::fabs(pans * sum) < eps2 && std::fabs(pans * am) < eps2) {
			*fault = 0;
			break;
		}
	}
	dnsty = a0 * dnsty / (beta + beta);
	prbty *= a0;
	if (prbty < 0.0 || prbty > 1.0)
		*fault += 5;
	else if (dnsty < 0.0)
		*fault += 6;
	*density = dnsty;
	return prbty;
}

// Upper tail via 1 - ruben, with unit multiplicities, zero noncentralities from calloc, mode 1
// (beta is the smallest lambda), eps 1e-9 and up to 100000 iterations; a NaN from ruben stays NaN.
double farebrother(double x, const double* lambda, unsigned n)
{
	xQfBuf<int> Na_mult(n, "farebrother", __LINE__);
	xQfBuf<double> Ra_delta(n, "farebrother", __LINE__);
	for (unsigned i = 0; i < n; i++)
		Na_mult[i] = 1;
	double mode = 1.0, eps = 1e-9, density = 0.0;
	int maxit = 100000, fault = 0;
	return 1.0 - ruben(lambda, Na_mult.p, Ra_delta.p, (int)n, x, &mode, &maxit, &eps, &density,
		&fault);
}

// Matches a noncentral chi-square to the power sums c1..c4 of lambda: s1 and s2 are the
// standardized third and fourth, l the degrees of freedom and delta the noncentrality, and x maps
// to qstar through tstar. Returns 1 - Q from cdfchn, NaN when the match fails, 1 for overflowing
// qstar and 0 on a nonzero status.
double liuEV(double x, const double* lambda, unsigned n)
{
	double c1 = 0.0, c2 = 0.0, c3 = 0.0, c4 = 0.0;
	for (unsigned i = 0; i < n; i++) {
		double l = lambda[i], l2 = l * l;
		c1 += l;
		c2 += l2;
		c3 += l2 * l;
		c4 += l2 * l2;
	}
	double s1 = c3 / std::pow(c2, 1.5), s2 = c4 / (c2 * c2);
	double tstar = (x - c1) / std::sqrt(2.0 * c2);
	double a, delta, l;
	// s1^2 > s2 allows a noncentral fit; otherwise delta is 0 and l = c2^3/c3^2.
	if (s1 * s1 > s2) {
		a = 1.0 / (s1 - std::sqrt(s1 * s1 - s2));
		delta = s1 * a * a * a - a * a;
		l = a * a - 2.0 * delta;
	} else {
		a = 1.0 / s1;
		delta = 0.0;
		l = c2 * c2 * c2 / (c3 * c3);
	}
	double qstar = std::sqrt(2.0) * a * tstar + l + delta;
	if (std::isnan(qstar) || std::isnan(l))
		return QF_NAN;
	if (qstar > DBL_MAX)
		return 1.0;
	int which = 1, status = 0;
	double P = 0.0, Q = 0.0, bound = 0.0;
	cdfchn(&which, &P, &Q, &qstar, &l, &delta, &status, &bound);
	if (status != 0)
		return 0.0;
	return 1.0 - Q;
}

// Matches a scaled chi-square to df copies of a: with m the mean and r the mean square over m^2,
// returns the scale m*r and sets nu = n*df/r. Example: a = {1, 1}, df 1 gives m 1, r 1, scale 1,
// nu 2.
double satterthwaite(const double* a, unsigned n, unsigned df, double* nu)
{
	size_t N = (size_t)n * df;
	double s = 0.0, ss = 0.0;
	for (unsigned k = 0; k < df; k++)
		for (unsigned i = 0; i < n; i++) {
			s += a[i];
			ss += a[i] * a[i];
		}
	double m = s / (double)N;
	double r = ss / (double)N / (m * m);
	*nu = (double)N / r;
	return m * r;
}

double saddlepoint(double x, double* lambda, unsigned n)
{
	double d = -std::numeric_limits<double>::infinity();
	for (unsigned i = 0; i < n; i++)
		if (lambda[i] > d)
			d = lambda[i];
	// lambda goes to sseVpC as both input and output with 1/d, beside x /= d; for positive d the
	// tail probability is unchanged.
	sseVpC(lambda, 1.0 / d, lambda, n);
	x /= d;

	bool B_neg = false;
	double lower = -std::numeric_limits<double>::infinity();
	double upper = std::numeric_limits<double>::infinity();
	double sum = 0.0;
	for (unsigned i = 0; i < n; i++) {
		sum += lambda[i];
		// Each nonzero lambda puts a pole at zeta = 1/(2*lambda); zeta must lie above the largest
		// negative pole and below the smallest positive one to keep every 1 - 2*zeta*lambda
		// positive.
		double b = 1.0 / (2.0 * lambda[i]);
		if (lambda[i] < 0.0) {
			B_neg = true;
			if (b > lower)
				lower = b;
		} else if (lambda[i] > 0.0 && b < upper)
			upper = b;
	}
	// Factors of 0.99999 pull both ends off the poles; without negative coefficients the lower end
	// is -0.01 when the sum lies below x, else -n/(2x).
	if (B_neg)
		lower *= 0.99999;
	else
		lower = sum < x ? -0.01 : -(double)n / (2.0 * x);
	upper *= 0.99999;

	xSaddle S = { lambda, n, x };
	double zeta = uniroot(saddle_kprime, lower, upper, &S, 1e-8);

	double K = 0.0, v2 = 0.0;
	for (unsigned i = 0; i < n; i++) {
		double t = 1.0 - 2.0 * zeta * lambda[i];
		K += std::log(t);
		v2 += lambda[i] * lambda[i] / (t * t);
	}
	K *= -0.5;
	// w is the signed root of 2*(zeta*x - K) and v = zeta*sqrt(K''), with K'' = 2*v2.
	double w = (zeta < 0.0 ? -1.0 : 1.0) * std::sqrt(2.0 * (zeta * x - K));
	double v = zeta * std::sqrt(2.0 * v2);
	double arg = w + std::log(v / w) / w;
	// An infinite argument means a vanishing upper tail.
	if (arg == std::numeric_limits<double>::infinity())
		return 0.0;
	double cum = 0.0, ccum = 0.0;
	pnorm_both(arg, &cum, &ccum, 1, 0);
	// Only the upper tail is requested; a NaN arg gives NaN, which pchisqsum replaces with its
	// guess.
	return std::isnan(arg) ? QF_NAN : ccum;
}

// Returns sum lambda_i/(1 - 2*zeta*lambda_i) minus zeta, reading the coefficients from the
// xZetInfo behind info.
double zet(double zeta, void* info)
{
	const xZetInfo& Z = *(const xZetInfo*)info;
	double s = 0.0;
	for (unsigned i = 0; i < Z.N_lambda; i++)
		s += Z.Ra_lambda[i] / (1.0 - 2.0 * zeta * Z.Ra_lambda[i]);
	return s - zeta;
}

// Tail probability of sum a_i*chi^2_df at x. First forms the satterthwaite guess; method 1 then
// uses davies (any a_i <= 0) or farebrother, method 2 saddlepoint, each on a repeated df times.
// Other methods, empty input, df below 1 or too many terms return the guess, and a NaN from a
// method falls back to it.
double pchisqsum(double x, double df, const double* a, unsigned n, char lower, char method)
{
	// df is truncated to an unsigned count; below 1 or beyond the unsigned range k is 0 and guess
	// stays NaN.
	unsigned k = df >= 1.0 && df < 4294967296.0 ? (unsigned)df : 0;
	double nu = QF_NAN, guess = QF_NAN;
	if (n > 0 && k > 0) {
		double s = satterthwaite(a, n, k, &nu);
		// The cast passes only the integer part of nu to P_chiSquare.
		if (nu >= 1.0)
			guess = P_chiSquare(x / s, (unsigned)nu);
		else {
			// below one degree of freedom (coefficients of both signs) the
			// matched chi-square keeps its fractional degrees of freedom
			double xs = x / s, cum = QF_NAN, ccum = QF_NAN;
			// A nonpositive scaled point has upper tail 1; a NaN xs leaves ccum NaN.
			if (xs <= 0.0)
				ccum = 1.0;
			else if (!std::isnan(xs))
				x_cumchi(xs, nu, &cum, &ccum);
			guess = ccum;
		}
		if (lower)
			guess = 1.0 - guess;
	}
	if (method != 1 && method != 2)
		return guess;
	if (n == 0 || k == 0)
		return guess;

	// every coefficient df times: df terms of one degree of freedom each
	size_t N = (size_t)n * k;
	// The methods take an unsigned count, so more than 0xffffffff terms keep the guess.
	if (N > 0xffffffffULL)
		return guess;
	xQfBuf<double> Ra_all(N, "pchisqsum", __LINE__);
	for (unsigned c = 0; c < k; c++)
		memcpy(Ra_all.p + (size_t)c * n, a, n * sizeof(double));

	double v;
	if (method == 1) {
		// ruben faults on any lambda <= 0, so a nonpositive coefficient routes to davies.
		bool B_nonpos = false;
		for (unsigned i = 0; i < n; i++)
			if (a[i] <= 0.0)
				B_nonpos = true;
		if (B_nonpos) {
			v = davies(x, Ra_all.p, (unsigned)N);
			// Davies' failure is not a probability
			if (v == -1.0)
				v = QF_NAN;
		} else
			v = farebrother(x, Ra_all.p, (unsigned)N);
	} else
		v = saddlepoint(x, Ra_all.p, (unsigned)N);

	// Each method returns an upper tail; NaN survives the flip and then yields guess.
	if (lower)
		v = 1.0 - v;
	return std::isnan(v) ? guess : v;
}

} // namespace TORVEL
