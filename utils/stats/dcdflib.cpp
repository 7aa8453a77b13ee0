// Distribution entries of the DCDFLIB layer, their cumulative routines, the
// normal tails and inverse, and the reverse-communication solvers used by the
// parameter searches.
#include "utils/stats/dcdflib.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <pthread.h>

#include "core/common.h"

namespace TORVEL {

namespace {

// Returns b unless a is strictly smaller, so a NaN in either argument yields b.
inline double dmin(double a, double b) { return a < b ? a : b; }
// Returns a unless a is strictly smaller than b, so a NaN in either argument yields a.
inline double dmax(double a, double b) { return a < b ? b : a; }

// Holds H_ctrl for the lifetime of a parameter search.
class cCtrlLock {
public:
	// Scope-bound hold on H_ctrl. The constructor locks and the destructor unlocks, so every
	// return path of a parameter search releases the mutex. Copying is deleted so that each lock
	// is matched by exactly one unlock.
	cCtrlLock() { pthread_mutex_lock(&H_ctrl); }
	~cCtrlLock() { pthread_mutex_unlock(&H_ctrl); }
	cCtrlLock(const cCtrlLock&) = delete;
	cCtrlLock& operator=(const cCtrlLock&) = delete;
};

// The absolute and relative tolerances passed to both solvers by runInversion and runZeroPair.
const double SEARCH_ATOL = 1.0e-50;
const double SEARCH_TOL = 1.0e-8;
// SEARCH_ZERO and SEARCH_INF bound searches for parameters that must stay strictly positive, such
// as shapes and degrees of freedom. Parameters that may be zero use 0.0 as the lower end instead.
const double SEARCH_ZERO = 1.0e-300;
const double SEARCH_INF = 1.0e300;

// Runs an unbounded inversion for *v between sm and big from start; f(v,
// abort) gives the objective and may set abort. Returns the solver's final
// status (0 or -1), or 10 when the objective aborted. The caller holds H_ctrl.
template <class F>
int runInversion(double* v, double start, double sm, double big, F f, unsigned long* qleft)
{
	// Step-out settings: the first step is max(0.5, 0.5*|start|) and it grows fivefold each time.
	// From start 5 the steps are 2.5, 12.5, 62.5 and so on.
	dstinv(sm, big, 0.5, 0.5, 5.0, SEARCH_ATOL, SEARCH_TOL);
	int status = 0;
	unsigned long ql = 0, qh = 0;
	double fx = 0.0;
	*v = start;
	// The first call (status 0) only records *v and moves it to sm. Each objective value therefore
	// belongs to the *v the solver has just written, not to start.
	dinvr(&status, v, fx, &ql, &qh);
	while (status == 1) {
		bool abort = false;
		// The objectives ignore their double argument and read the searched parameter through
		// captured pointers. *v is that same variable, updated in place by dinvr.
		fx = f(*v, abort);
		// An abort leaves *v at the last trial point and does not set *qleft.
		if (abort)
			return 10;
		dinvr(&status, v, fx, &ql, &qh);
	}
	*qleft = ql;
	// 0 means *v holds the answer. -1 means no bracket or no root, with *qleft saying which end
	// the search ran into.
	return status;
}

// Runs the zero finder on [0, 1] for the complementary pair (*v, *other):
// *v is searched and *other kept at 1 - *v.
template <class F>
int runZeroPair(double* v, double* other, F f, unsigned long* qleft)
{
	// Both ends of the pair are fixed at 0 and 1, so a failure can only be reported against those
	// limits.
	dstzr(0.0, 1.0, SEARCH_ATOL, SEARCH_TOL);
	int status = 0;
	unsigned long ql = 0, qh = 0;
	double fx = 0.0, xlo, xhi;
	// The complement is refreshed after every dzror call, before the objective runs. Objectives
	// that read both members of the pair, such as x and y in the beta entry, therefore always see
	// v + other = 1.
	dzror(&status, v, fx, &xlo, &xhi, &ql, &qh);
	*other = 1.0 - *v;
	while (status == 1) {
		fx = f();
		dzror(&status, v, fx, &xlo, &xhi, &ql, &qh);
		*other = 1.0 - *v;
	}
	*qleft = ql;
	return status;
}

// Common checks. Each returns true (and sets status/bound) on a failure.
bool badWhich(int which, int hi, int* status, double* bound)
{
	// Example: which = 5 with hi = 4 gives bound 4 and status -1. which = 0 gives bound 1.
	if (which < 1 || which > hi) {
		*bound = which < 1 ? 1.0 : (double)hi;
		*status = -1;
		return true;
	}
	return false;
}
// v in [lo, hi] (closed), with lowOpen making the lower end excluded.
bool badRange(double v, double lo, bool lowOpen, double hi, int code, int* status, double* bound)
{
	// With lowOpen the test is !(v > lo), so v == lo and NaN are both rejected. Without it, NaN
	// passes both comparisons and is accepted.
	bool below = lowOpen ? !(v > lo) : v < lo;
	if (below) {
		*bound = lo;
		*status = code;
		return true;
	}
	if (v > hi) {
		*bound = hi;
		*status = code;
		return true;
	}
	return false;
}
// Zero counts as a failure, and bound reports 0.
bool badPositive(double v, int code, int* status, double* bound)
{
	if (v <= 0.0) {
		*bound = 0.0;
		*status = code;
		return true;
	}
	return false;
}
// Zero is accepted. Only negative values fail, with bound 0.
bool badNonNegative(double v, int code, int* status, double* bound)
{
	if (v < 0.0) {
		*bound = 0.0;
		*status = code;
		return true;
	}
	return false;
}
// Two complementary quantities must add up to 1.
bool badSum(double a, double b, int code, int* status, double* bound)
{
	double s = a + b;
	// The sum is compared with 1 by subtracting 0.5 twice, within three times x_spmpar(1). bound
	// reports 0 for a negative sum and 1 otherwise, for example p = 0.3 and q = 0.3 gives status
	// code with bound 1.
	if (std::fabs(s - 0.5 - 0.5) > 3.0 * x_spmpar(1)) {
		*bound = s < 0.0 ? 0.0 : 1.0;
		*status = code;
		return true;
	}
	return false;
}
// Status 1 / 2 from a failed inversion.
void searchFailed(unsigned long qleft, double lo, double hi, int* status, double* bound)
{
	// A nonzero qleft means the search stopped at the lower limit, giving status 1 with bound lo.
	// Otherwise it stopped at the upper limit, giving status 2 with bound hi.
	if (qleft) {
		*status = 1;
		*bound = lo;
	} else {
		*status = 2;
		*bound = hi;
	}
}

// Search on [0, 1] of a complementary pair: *v itself when B_first, else *w,
// the other kept at 1 minus it; a failed search is reported.
template <class F>
void searchPair(bool B_first, double* v, double* w, F f, int* status, double* bound)
{
	// *status is left untouched unless the search fails. Callers set it to 0 before searching.
	unsigned long qleft = 0;
	// B_first picks which member the zero finder moves. The callers pass p <= q, so the smaller
	// tail probability drives the search on the pair.
	int st = B_first ? runZeroPair(v, w, f, &qleft) : runZeroPair(w, v, f, &qleft);
	if (st == -1)
		searchFailed(qleft, 0.0, 1.0, status, bound);
}

} // namespace

// ======================================================================
// Normal distribution
// ======================================================================

void x_cumnor(double* arg, double* result, double* ccum)
{
	// Rational-approximation coefficients for the three ranges of |x|: a and b up to thrsh, c and
	// d up to root32, and p and q beyond it.
	static const double a[5] = {
		2.2352520354606839287e00, 1.6102823106855587881e02, 1.0676894854603709582e03,
		1.8154981253343561249e04, 6.5682337918207449113e-2
	};
	static const double b[4] = {
		4.7202581904688241870e01, 9.7609855173777669322e02, 1.0260932208618978205e04,
		4.5507789335026729956e04
	};
	static const double c[9] = {
		3.9894151208813466764e-1, 8.8831497943883759412e00, 9.3506656132177855979e01,
		5.9727027639480026226e02, 2.4945375852903726711e03, 6.8481904505362823326e03,
		1.1602651437647350124e04, 9.8427148383839780218e03, 1.0765576773720192317e-8
	};
	static const double d[8] = {
		2.2266688044328115691e01, 2.3538790178262499861e02, 1.5193775994075548050e03,
		6.4855582982667607550e03, 1.8615571640885098091e04, 3.4900952721145977266e04,
		3.8912003286093271411e04, 1.9685429676859990727e04
	};
	static const double p[6] = {
		2.1589853405795699e-1, 1.274011611602473639e-1, 2.2235277870649807e-2,
		1.421619193227893466e-3, 2.9112874951168792e-5, 2.307344176494017303e-2
	};
	static const double q[5] = {
		1.28426009614491121e00, 4.68238212480865118e-1, 6.59881378689285515e-2,
		3.78239633202758244e-3, 7.29751555083966205e-5
	};
	const double half = 0.5, one = 1.0, sixten = 1.60, sqrpi = 3.9894228040143267794e-1,
		thrsh = 0.66291, root32 = 5.656854248;
	// Below eps the square of x is treated as 0. Results below min are flushed to 0 at the end.
	const double eps = x_spmpar(1) * 0.5;
	const double min = x_spmpar(2);
	double x = *arg, y = std::fabs(x), xnum, xden, xsq, del, temp;
	// A NaN argument is copied into both outputs.
	if (std::isnan(x)) {
		*result = *ccum = x;
		return;
	}
	if (y <= thrsh) {
		xsq = 0.0;
		// For |x| at or below eps, xsq stays 0 and temp reduces to x*a[3]/b[3].
		if (y > eps)
			xsq = x * x;
		xnum = a[4] * xsq;
		xden = xsq;
		for (int i = 0; i < 3; i++) {
			xnum = (xnum + a[i]) * xsq;
			xden = (xden + b[i]) * xsq;
		}
		// temp is the signed distance from one half, so the two outputs are symmetric about 0.5
		// and sum to 1.
		temp = x * (xnum + a[3]) / (xden + b[3]);
		*result = half + temp;
		*ccum = half - temp;
	} else if (y <= root32) {
		// This range first evaluates the upper tail for y = |x|, then swaps the outputs when x is
		// positive.
		xnum = c[8] * y;
		xden = y;
		for (int i = 0; i < 7; i++) {
			xnum = (xnum + c[i]) * y;
			xden = (xden + d[i]) * y;
		}
		*result = (xnum + c[7]) / (xden + d[7]);
		// xsq is y coarsened by x_fifdint on a 1/1.6 grid. del = (y - xsq)(y + xsq) = y^2 - xsq^2,
		// so the product of the two exponentials equals exp(-y^2/2) whatever xsq is. Splitting the
		// exponent this way keeps each exp argument smaller.
		xsq = x_fifdint(y * sixten) / sixten;
		del = (y - xsq) * (y + xsq);
		*result = std::exp(-(xsq * xsq * half)) * std::exp(-(del * half)) * *result;
		*ccum = one - *result;
		// Example: x = 1 lands here. result first holds the upper tail, about 0.1587, and ccum
		// about 0.8413. The swap then leaves result at about 0.8413 and ccum at about 0.1587.
		if (x > 0.0) {
			temp = *result;
			*result = *ccum;
			*ccum = temp;
		}
	} else {
		// Beyond root32 the rational form is in 1/x^2, and the tail is (sqrpi - correction)/|x|
		// times the Gaussian factor.
		xsq = one / (x * x);
		xnum = p[5] * xsq;
		xden = xsq;
		for (int i = 0; i < 4; i++) {
			xnum = (xnum + p[i]) * xsq;
			xden = (xden + q[i]) * xsq;
		}
		*result = xsq * (xnum + p[4]) / (xden + q[4]);
		*result = (sqrpi - *result) / y;
		// This range uses x rather than y in the split. del is still x^2 - xsq^2, so the
		// exponential product again equals exp(-x^2/2).
		xsq = x_fifdint(x * sixten) / sixten;
		del = (x - xsq) * (x + xsq);
		*result = std::exp(-(xsq * xsq * half)) * std::exp(-(del * half)) * *result;
		*ccum = one - *result;
		if (x > 0.0) {
			temp = *result;
			*result = *ccum;
			*ccum = temp;
		}
	}
	// Flushing underflowed values to 0 keeps denormals out of the inverse searches.
	if (*result < min)
		*result = 0.0;
	if (*ccum < min)
		*ccum = 0.0;
}

// Starting value for the normal inverse. It works on z = min(p, 1 - p), forms y = sqrt(-2 log z),
// and adds a rational correction in y. The sign is negative for p <= 0.5. At z = 0, log(0) makes y
// infinite.
double x_stvaln(double* p)
{
	static const double xden[5] = {
		0.993484626060e-1, 0.588581570495e0, 0.531103462366e0, 0.103537752850e0,
		0.38560700634e-2
	};
	static const double xnum[5] = {
		-0.322232431088e0, -1.000000000000e0, -0.342242088547e0, -0.204231210125e-1,
		-0.453642210148e-4
	};
	double sign, z;
	if (*p <= 0.5) {
		sign = -1.0;
		z = *p;
	} else {
		sign = 1.0;
		z = 1.0 - *p;
	}
	double y = std::sqrt(-(2.0 * std::log(z)));
	double r = y + x_dblEvalPolyX(xnum, 5, y) / x_dblEvalPolyX(xden, 5, y);
	return sign * r;
}

// Newton iteration on x_cumnor, started from x_stvaln. The divisor r2pi*exp(-x^2/2) is the
// derivative of the normal cumulative.
double x_dblNormalDistInv(double* p, double* q)
{
	const int maxit = 100;
	const double eps = 1.0e-13, r2pi = 0.3989422804014326;
	// Only the smaller of p and q is inverted. qporq records whether that was p, so the result is
	// negated when q was smaller. Working with the smaller tail keeps the target away from 1,
	// where precision is lost.
	double pp = dmin(*p, *q);
	bool qporq = pp == *p;
	double strtx = x_stvaln(&pp);
	double xcur = strtx;
	for (int i = 1; i <= maxit; i++) {
		double cum, ccum;
		x_cumnor(&xcur, &cum, &ccum);
		double dx = (cum - pp) / (r2pi * std::exp(-0.5 * xcur * xcur));
		xcur -= dx;
		// Stops once the relative Newton step is below 1e-13.
		if (std::fabs(dx / xcur) < eps)
			return qporq ? xcur : -xcur;
	}
	// If 100 steps do not converge, the starting approximation is returned instead of the last
	// iterate.
	return qporq ? strtx : -strtx;
}

// Start for the t inverse. It corrects the normal quantile x with four terms, term i being
// poly_i(x^2)*x / (df^(i+1) * denom[i]), where ideg gives each polynomial's coefficient count.
double x_dt1(double* p, double* q, double* df)
{
	static const double coef[4][5] = {
		{ 1.0, 1.0, 0.0, 0.0, 0.0 },
		{ 3.0, 16.0, 5.0, 0.0, 0.0 },
		{ -15.0, 17.0, 19.0, 3.0, 0.0 },
		{ -945.0, -1920.0, 1482.0, 776.0, 79.0 }
	};
	static const double denom[4] = { 4.0, 96.0, 384.0, 92160.0 };
	static const int ideg[4] = { 2, 3, 4, 5 };
	// The magnitude is built from |z|, and the sign is restored from p at the end.
	double x = std::fabs(x_dblNormalDistInv(p, q));
	double xx = x * x;
	double sum = x, denpow = 1.0;
	for (int i = 0; i < 4; i++) {
		double term = x_dblEvalPolyX(coef[i], ideg[i], xx) * x;
		denpow *= *df;
		sum += (term / (denpow * denom[i]));
	}
	// p >= 0.5 gives a non-negative start. Example: p = 0.5 yields 0 before any correction
	// matters.
	return *p >= 0.5 ? sum : -sum;
}

// Solves for one of p/q, x, mean or sd from the others, chosen by which (1 to 4) through z = (x -
// mean)/sd. Example: which = 2, p = 0.975, q = 0.025, mean = 10, sd = 2 gives z of about 1.96 and
// x of about 13.92.
void x_cdfnor(int which, double* p, double* q, double* x, double* mean, double* sd,
	int* status, double* bound)
{
	*status = 0;
	if (badWhich(which, 4, status, bound))
		return;
	// p and q must lie in (0, 1] and sum to 1. Status 3 marks a bad sum.
	if (which != 1) {
		if (badRange(*p, 0.0, true, 1.0, -2, status, bound))
			return;
		if (badRange(*q, 0.0, true, 1.0, -3, status, bound))
			return;
		if (std::fabs(*q + *p - 1.0) > 3.0 * x_spmpar(1)) {
			*bound = *p + *q < 0.0 ? 0.0 : 1.0;
			*status = 3;
			return;
		}
	}
	// sd is checked only when it is an input. When which is 4, sd is the value being computed.
	if (which != 4 && !(*sd > 0.0)) {
		*bound = 0.0;
		*status = -6;
		return;
	}
	if (which == 1) {
		double z = (*x - *mean) / *sd;
		x_cumnor(&z, p, q);
	} else if (which == 2) {
		// Solving for x, mean or sd is a single normal inverse with no iterative parameter search,
		// so none of these branches takes H_ctrl.
		double z = x_dblNormalDistInv(p, q);
		*x = *sd * z + *mean;
	} else if (which == 3) {
		double z = x_dblNormalDistInv(p, q);
		*mean = *x - *sd * z;
	} else {
		// Here sd = (x - mean)/z. With p = q = 0.5 the value of z is near 0.
		double z = x_dblNormalDistInv(p, q);
		*sd = (*x - *mean) / z;
	}
}

// ======================================================================
// Cumulative routines
// ======================================================================

void x_cumbet(double x, double y, double a, double b, double* cum, double* ccum)
{
	// Called with complementary x and y. x <= 0 puts all mass above, and y <= 0 all mass below,
	// before x_bratio is reached.
	if (x <= 0.0) {
		*cum = 0.0;
		*ccum = 1.0;
		return;
	}
	if (y <= 0.0) {
		*cum = 1.0;
		*ccum = 0.0;
		return;
	}
	int ierr;
	x_bratio(a, b, x, y, cum, ccum, &ierr);
}

void x_cumbin(double s, double xn, double pr, double ompr, double* cum, double* ccum)
{
	// P(X <= s) equals the upper part of the incomplete beta at pr with parameters s+1 and xn-s,
	// so the outputs are passed swapped. s >= xn gives cumulative 1.
	if (s < xn) {
		x_cumbet(pr, ompr, s + 1.0, xn - s, ccum, cum);
		return;
	}
	*cum = 1.0;
	*ccum = 0.0;
}

// x <= 0 returns cum 0 and ccum 1 without calling x_gratio. Otherwise K0 is passed as x_gratio's
// mode argument.
void x_cumgam(double* x, double* a, double* cum, double* ccum)
{
	if (*x <= 0.0) {
		*cum = 0.0;
		*ccum = 1.0;
		return;
	}
	int K0 = 0;
	x_gratio(a, x, cum, ccum, &K0);
}

void x_cumchi(double x, double df, double* cum, double* ccum)
{
	// The chi-square cumulative is the gamma cumulative with shape df/2 at x/2.
	double a = df * 0.5, xx = x * 0.5;
	x_cumgam(&xx, &a, cum, ccum);
}

// Noncentral chi-square as a Poisson-weighted sum of central chi-square cumulatives with df + 2i
// degrees of freedom. The sum starts at the central index icent and runs backward, then forward,
// each time until terms drop below eps times the sum. Up to 1000 terms are taken in each
// direction.
void cumchn(double x, double df, double pnonc, double* cum, double* ccum)
{
	const double eps = 1.0e-5;
	const long ntired = 1000;
	if (x <= 0.0) {
		*cum = 0.0;
		*ccum = 1.0;
		return;
	}
	// A noncentrality at or below 1e-10 is treated as central.
	if (pnonc <= 1.0e-10) {
		x_cumchi(x, df, cum, ccum);
		return;
	}
	auto dg = [df](long i) { return df + 2.0 * (double)i; };
	double xnonc = pnonc / 2.0;
	// icent is x_fifidint of pnonc/2, raised to at least 1.
	long icent = x_fifidint(xnonc);
	if (icent == 0)
		icent = 1;
	double chid2 = x / 2.0;
	double T1 = (double)(icent + 1);
	double lfact = x_alngam(&T1);
	// centwt is the Poisson weight exp(-xnonc) * xnonc^icent / exp(lfact), with lfact taken from
	// x_alngam(icent + 1).
	double lcntwt = -xnonc + (double)icent * std::log(xnonc) - lfact;
	double centwt = std::exp(lcntwt);
	double pcent, dummy;
	x_cumchi(x, dg(icent), &pcent, &dummy);
	double dfd2 = dg(icent) / 2.0;
	double T3 = 1.0 + dfd2;
	lfact = x_alngam(&T3);
	// centaj is the adjustment term linking neighbouring central cumulatives. Each step down in df
	// adds an adj, and each step up subtracts one, so later terms need no new x_cumchi call.
	double lcntaj = dfd2 * std::log(chid2) - chid2 - lfact;
	double centaj = std::exp(lcntaj);
	double sum = centwt * pcent;

	// backward from the central term
	long iterb = 0, i = icent;
	double wt = centwt, adj = centaj, sumadj = 0.0, term;
	for (;;) {
		dfd2 = dg(i) / 2.0;
		// Going backward, adj scales by dfd2/chid2 and the weight by i/xnonc.
		adj = adj * dfd2 / chid2;
		sumadj += adj;
		double pterm = pcent + sumadj;
		wt *= ((double)i / xnonc);
		term = wt * pterm;
		sum += term;
		i -= 1;
		iterb += 1;
		// The loop also stops at i == 0, so index 0 is never added on the backward side.
		if (iterb > ntired || sum < 1.0e-20 || term < eps * sum || i == 0)
			break;
	}
	// forward
	long iterf = 0;
	// The forward pass restarts from the central weight and adjustment.
	sumadj = adj = centaj;
	wt = centwt;
	i = icent;
	for (;;) {
		wt *= (xnonc / (double)(i + 1));
		double pterm = pcent - sumadj;
		term = wt * pterm;
		sum += term;
		i += 1;
		dfd2 = dg(i) / 2.0;
		// Going forward, adj scales by chid2/dfd2 while the weight scales by xnonc/(i+1).
		adj = adj * chid2 / dfd2;
		sumadj += adj;
		iterf += 1;
		// The forward pass has no index limit and relies on the shrinking terms or the 1000-step
		// cap.
		if (iterf > ntired || sum < 1.0e-20 || term < eps * sum)
			break;
	}
	*cum = sum;
	*ccum = 0.5 + (0.5 - *cum);
}

void x_cumf(double f, double dfn, double dfd, double* cum, double* ccum)
{
	if (f <= 0.0) {
		*cum = 0.0;
		*ccum = 1.0;
		return;
	}
	double prod = dfn * f;
	double dsum = dfd + prod;
	// xx = dfd/(dfd + dfn*f). Whichever of xx and yy is computed directly is the one below one
	// half, and the other is taken as its complement. Example: dfd = 10, dfn = 2, f = 1 gives xx =
	// 10/12 > 0.5, so yy = 2/12 is computed first.
	double xx = dfd / dsum, yy;
	if (xx > 0.5) {
		yy = prod / dsum;
		xx = 1.0 - yy;
	} else
		yy = 1.0 - xx;
	int ierr;
	// x_bratio's first output here is the upper F tail, so ccum comes before cum in the call.
	x_bratio(dfd * 0.5, dfn * 0.5, xx, yy, ccum, cum, &ierr);
}

// Noncentral F as a Poisson-weighted sum of incomplete beta values with the first parameter dfn/2
// + i. It starts at icent, as in cumchn, then walks down with dnterm and up with upterm until the
// weighted terms fall below 1e-4 of the sum.
void cumfnc(double* f, double* dfn, double* dfd, double* pnonc, double* cum, double* ccum)
{
	const double eps = 1.0e-4;
	if (*f <= 0.0) {
		*cum = 0.0;
		*ccum = 1.0;
		return;
	}
	// A noncentrality below 1e-10 uses the central F.
	if (*pnonc < 1.0e-10) {
		x_cumf(*f, *dfn, *dfd, cum, ccum);
		return;
	}
	double xnonc = *pnonc / 2.0;
	// icent is x_fifidint of pnonc/2, with 0 raised to 1.
	long icent = x_fifidint(xnonc);
	if (icent == 0)
		icent = 1;
	double T1 = (double)(icent + 1);
	double centwt = std::exp(-xnonc + (double)icent * std::log(xnonc) - x_alngam(&T1));
	double prod = *dfn * *f;
	double dsum = *dfd + prod;
	double yy = *dfd / dsum, xx;
	if (yy > 0.5) {
		xx = prod / dsum;
		yy = 1.0 - xx;
	} else
		xx = 1.0 - yy;
	double betdn, dummy;
	int ierr;
	// betdn is the incomplete beta at the central index. Each downward step adds dnterm to get the
	// value for the next lower first parameter.
	x_bratio(*dfn * 0.5 + (double)icent, *dfd * 0.5, xx, yy, &betdn, &dummy, &ierr);
	double adn = *dfn / 2.0 + (double)icent;
	double aup = adn;
	double b = *dfd / 2.0;
	double betup = betdn;
	double sum = centwt * betdn;

	double xmult = centwt;
	long i = icent;
	double T4 = adn + b, T5 = adn + 1.0;
	double dnterm = std::exp(x_alngam(&T4) - x_alngam(&T5) - x_alngam(&b) + adn * std::log(xx) +
		b * std::log(yy));
	// The downward walk stops at i == 0 or once the weighted term is negligible.
	while (!(sum < 1.0e-20 || xmult * betdn < eps * sum) && i > 0) {
		xmult *= ((double)i / xnonc);
		i -= 1;
		adn -= 1.0;
		// dnterm follows the recurrence (a+1)/((a+b)*xx) between neighbouring first parameters,
		// starting from the exp-of-log-gamma form above.
		dnterm = (adn + 1.0) / ((adn + b) * xx) * dnterm;
		betdn += dnterm;
		sum += (xmult * betdn);
	}
	i = icent + 1;
	xmult = centwt;
	double upterm;
	if (aup - 1.0 + b == 0)
		upterm = std::exp(-x_alngam(&aup) - x_alngam(&b) + (aup - 1.0) * std::log(xx) +
			b * std::log(yy));
	else {
		double T6 = aup - 1.0 + b;
		upterm = std::exp(x_alngam(&T6) - x_alngam(&aup) - x_alngam(&b) +
			(aup - 1.0) * std::log(xx) + b * std::log(yy));
	}
	// The upward walk always takes at least one step. Each step subtracts upterm from betup for
	// the next higher first parameter.
	do {
		xmult *= (xnonc / (double)i);
		i += 1;
		aup += 1.0;
		upterm = (aup + b - 2.0) * xx / (aup - 1.0) * upterm;
		betup -= upterm;
		sum += (xmult * betup);
	} while (!(sum < 1.0e-20 || xmult * betup < eps * sum));
	*cum = sum;
	*ccum = 0.5 - sum + 0.5;
}

// Negative binomial cumulative at s is the incomplete beta at pr with parameters xn and s+1.
void x_cumnbn(double s, double xn, double pr, double ompr, double* cum, double* ccum)
{
	x_cumbet(pr, ompr, xn, s + 1.0, cum, ccum);
}

// P(X <= s) for a Poisson with mean xlam equals the upper chi-square tail at 2*xlam with 2(s+1)
// degrees of freedom, so the outputs are passed swapped.
void x_cumpoi(double s, double xlam, double* cum, double* ccum)
{
	double df = 2.0 * (s + 1.0);
	double chi = 2.0 * xlam;
	x_cumchi(chi, df, ccum, cum);
}

void x_cumt(double* t, double* df, double* cum, double* ccum)
{
	double tt = *t * *t;
	double dfptt = *df + tt;
	// xx = df/(df+t^2). a = I_xx(df/2, 1/2) is the mass with |T| >= |t|, and half of it lies on
	// each side. Example: t = 0 gives yy = 0, a = 1, oma = 0, so cum = ccum = 0.5.
	double xx = *df / dfptt;
	double yy = tt / dfptt;
	double a, oma;
	x_cumbet(xx, yy, 0.5 * *df, 0.5, &a, &oma);
	// For t <= 0, cum is that half-tail. For t > 0 the roles swap.
	if (*t <= 0.0) {
		*cum = 0.5 * a;
		*ccum = oma + *cum;
	} else {
		*ccum = 0.5 * a;
		*cum = oma + *ccum;
	}
}

// ======================================================================
// Entries
// ======================================================================

void cdfbet(int* which, double* p, double* q, double* x, double* y, double* a, double* b,
	int* status, double* bound)
{
	// Status codes: -1 for which, -2 to -7 for p, q, x, y, a, b out of range, 3 for p + q != 1,
	// and 4 for x + y != 1. Checks skip the quantity being solved for and run in a fixed order, so
	// the first failure is the one reported.
	if (badWhich(*which, 4, status, bound))
		return;
	if (*which != 1) {
		if (badRange(*p, 0.0, false, 1.0, -2, status, bound))
			return;
		if (badRange(*q, 0.0, false, 1.0, -3, status, bound))
			return;
	}
	if (*which != 2) {
		if (badRange(*x, 0.0, false, 1.0, -4, status, bound))
			return;
		if (badRange(*y, 0.0, false, 1.0, -5, status, bound))
			return;
	}
	if (*which != 3 && badPositive(*a, -6, status, bound))
		return;
	if (*which != 4 && badPositive(*b, -7, status, bound))
		return;
	if (*which != 1 && badSum(*p, *q, 3, status, bound))
		return;
	if (*which != 2 && badSum(*x, *y, 4, status, bound))
		return;

	*status = 0;
	if (*which == 1) {
		x_cumbet(*x, *y, *a, *b, p, q);
		return;
	}
	// The objective matches whichever of p or q is smaller, comparing cum with p or ccum with q.
	const bool qporq = *p <= *q;
	// From here until return the shared solver state is in use, so H_ctrl is held for the rest of
	// the call.
	cCtrlLock lock;
	unsigned long qleft = 0;
	int st;
	double cum, ccum;
	if (*which == 2) {
		// x and y are searched as a pair in [0, 1].
		searchPair(qporq, x, y, [&]() {
			x_cumbet(*x, *y, *a, *b, &cum, &ccum);
			return qporq ? cum - *p : ccum - *q;
		}, status, bound);
		return;
	}
	// a or b is searched from 5 in [1e-300, 1e300]. The lambda reads it through the pointer that v
	// aliases.
	double* v = *which == 3 ? a : b;
	st = runInversion(v, 5.0, SEARCH_ZERO, SEARCH_INF, [&](double, bool&) {
		x_cumbet(*x, *y, *a, *b, &cum, &ccum);
		return qporq ? cum - *p : ccum - *q;
	}, &qleft);
	if (st == -1)
		searchFailed(qleft, SEARCH_ZERO, SEARCH_INF, status, bound);
}

void cdfbin(int* which, double* p, double* q, double* s, double* xn, double* pr,
	double* ompr, int* status, double* bound)
{
	// Status codes follow cdfbet: -4 for s, -5 for xn, -6 and -7 for pr and ompr, 3 and 4 for the
	// two sums.
	if (badWhich(*which, 4, status, bound))
		return;
	if (*which != 1) {
		if (badRange(*p, 0.0, false, 1.0, -2, status, bound))
			return;
		if (badRange(*q, 0.0, false, 1.0, -3, status, bound))
			return;
	}
	if (*which != 3 && badPositive(*xn, -5, status, bound))
		return;
	if (*which != 2) {
		if (badNonNegative(*s, -4, status, bound))
			return;
		// s may not exceed xn unless xn is the unknown. bound then reports xn.
		if (*which != 3 && *s > *xn) {
			*bound = *xn;
			*status = -4;
			return;
		}
	}
	if (*which != 4) {
		if (badRange(*pr, 0.0, false, 1.0, -6, status, bound))
			return;
		if (badRange(*ompr, 0.0, false, 1.0, -7, status, bound))
			return;
	}
	if (*which != 1 && badSum(*p, *q, 3, status, bound))
		return;
	if (*which != 4 && badSum(*pr, *ompr, 4, status, bound))
		return;

	*status = 0;
	if (*which == 1) {
		x_cumbin(*s, *xn, *pr, *ompr, p, q);
		return;
	}
	const bool qporq = *p <= *q;
	cCtrlLock lock;
	unsigned long qleft = 0;
	int st;
	double cum, ccum;
	// A single objective serves all three searches, because it reads whichever of s, xn and
	// pr/ompr is being moved through its pointer.
	auto obj = [&]() {
		x_cumbin(*s, *xn, *pr, *ompr, &cum, &ccum);
		return qporq ? cum - *p : ccum - *q;
	};
	if (*which == 4) {
		searchPair(qporq, pr, ompr, obj, status, bound);
		return;
	}
	if (*which == 2) {
		// the usual start 5 lies outside [0, xn] for xn < 5: start at xn then
		st = runInversion(s, dmin(5.0, *xn), 0.0, *xn, [&](double, bool&) { return obj(); },
			&qleft);
		if (st == -1)
			searchFailed(qleft, 0.0, *xn, status, bound);
		return;
	}
	// xn is searched from 5 over the positive range.
	st = runInversion(xn, 5.0, SEARCH_ZERO, SEARCH_INF, [&](double, bool&) { return obj(); }, &qleft);
	if (st == -1)
		searchFailed(qleft, SEARCH_ZERO, SEARCH_INF, status, bound);
}

void cdfchi(int* which, double* p, double* q, double* x, double* df, int* status,
	double* bound)
{
	// Only three modes: 1 gives p/q, 2 gives x, 3 gives df.
	if (badWhich(*which, 3, status, bound))
		return;
	if (*which != 1) {
		if (badRange(*p, 0.0, false, 1.0, -2, status, bound))
			return;
		if (badRange(*q, 0.0, true, 1.0, -3, status, bound))
			return;
	}
	if (*which != 2 && badNonNegative(*x, -4, status, bound))
		return;
	if (*which != 3 && badPositive(*df, -5, status, bound))
		return;
	if (*which != 1 && badSum(*p, *q, 3, status, bound))
		return;

	*status = 0;
	if (*which == 1) {
		x_cumchi(*x, *df, p, q);
		return;
	}
	// porq is the target tail. Together with fx it lets the objective spot the gamma routine's
	// failure value.
	const bool qporq = *p <= *q;
	const double porq = qporq ? *p : *q;
	cCtrlLock lock;
	unsigned long qleft = 0;
	double cum, ccum;
	auto obj = [&](double, bool& abort) {
		x_cumchi(*x, *df, &cum, &ccum);
		double fx = qporq ? cum - *p : ccum - *q;
		// the incomplete gamma routine reports failure with the value 2
		if (fx + porq > 1.5)
			abort = true;
		return fx;
	};
	// x may be 0, while df must stay positive.
	double lo = *which == 2 ? 0.0 : SEARCH_ZERO;
	int st = runInversion(*which == 2 ? x : df, 5.0, lo, SEARCH_INF, obj, &qleft);
	// Status 10 reports an objective abort. *bound is not set.
	if (st == 10)
		*status = 10;
	else if (st == -1)
		searchFailed(qleft, lo, SEARCH_INF, status, bound);
}

void cdfchn(int* which, double* p, double* q, double* x, double* df, double* pnonc,
	int* status, double* bound)
{
	// p is capped one rounding step below 1, and q is not validated. The cumulative computed by
	// cumchn is the only value searched on.
	const double pmax = 1.0 - 1.1102230246251565e-16;
	if (badWhich(*which, 4, status, bound))
		return;
	if (*which != 1 && badRange(*p, 0.0, false, pmax, -2, status, bound))
		return;
	if (*which != 2 && badNonNegative(*x, -4, status, bound))
		return;
	if (*which != 3 && badPositive(*df, -5, status, bound))
		return;
	if (*which != 4 && badNonNegative(*pnonc, -6, status, bound))
		return;

	*status = 0;
	if (*which == 1) {
		cumchn(*x, *df, *pnonc, p, q);
		return;
	}
	cCtrlLock lock;
	unsigned long qleft = 0;
	double cum, ccum;
	auto obj = [&](double, bool&) {
		cumchn(*x, *df, *pnonc, &cum, &ccum);
		// The objective always uses cum - p, even when p is close to 1.
		return cum - *p;
	};
	int st;
	if (*which == 2) {
		st = runInversion(x, 5.0, 0.0, SEARCH_INF, obj, &qleft);
		if (st == -1)
			searchFailed(qleft, 0.0, SEARCH_INF, status, bound);
	} else if (*which == 3) {
		st = runInversion(df, 5.0, SEARCH_ZERO, SEARCH_INF, obj, &qleft);
		if (st == -1)
			searchFailed(qleft, SEARCH_ZERO, SEARCH_INF, status, bound);
	} else {
		// The noncentrality is searched in [0, 1e4].
		st = runInversion(pnonc, 5.0, 0.0, 1.0e4, obj, &qleft);
		if (st == -1)
			searchFailed(qleft, SEARCH_ZERO, 1.0e4, status, bound);
	}
}

void cdff(int* which, double* p, double* q, double* f, double* dfn, double* dfd,
	int* status, double* bound)
{
	if (badWhich(*which, 4, status, bound))
		return;
	if (*which != 1) {
		if (badRange(*p, 0.0, false, 1.0, -2, status, bound))
			return;
		if (badRange(*q, 0.0, true, 1.0, -3, status, bound))
			return;
	}
	if (*which != 2 && badNonNegative(*f, -4, status, bound))
		return;
	if (*which != 3 && badPositive(*dfn, -5, status, bound))
		return;
	if (*which != 4 && badPositive(*dfd, -6, status, bound))
		return;
	if (*which != 1 && badSum(*p, *q, 3, status, bound))
		return;

	*status = 0;
	if (*which == 1) {
		x_cumf(*f, *dfn, *dfd, p, q);
		return;
	}
	const bool qporq = *p <= *q;
	cCtrlLock lock;
	unsigned long qleft = 0;
	double cum, ccum;
	auto obj = [&](double, bool&) {
		x_cumf(*f, *dfn, *dfd, &cum, &ccum);
		return qporq ? cum - *p : ccum - *q;
	};
	// f, dfn or dfd is picked by which, with f allowed to reach 0.
	double* v = *which == 2 ? f : (*which == 3 ? dfn : dfd);
	double lo = *which == 2 ? 0.0 : SEARCH_ZERO;
	int st = runInversion(v, 5.0, lo, SEARCH_INF, obj, &qleft);
	if (st == -1)
		searchFailed(qleft, lo, SEARCH_INF, status, bound);
}

// Same scheme as cdfchn, for the noncentral F. There are five modes, with the noncentrality phonc
// searched last, and p is capped below 1.
void cdffnc(int* which, double* p, double* q, double* f, double* dfn, double* dfd,
	double* phonc, int* status, double* bound)
{
	const double pmax = 1.0 - 1.1102230246251565e-16;
	if (badWhich(*which, 5, status, bound))
		return;
	if (*which != 1 && badRange(*p, 0.0, false, pmax, -2, status, bound))
		return;
	if (*which != 2 && badNonNegative(*f, -4, status, bound))
		return;
	if (*which != 3 && badPositive(*dfn, -5, status, bound))
		return;
	if (*which != 4 && badPositive(*dfd, -6, status, bound))
		return;
	if (*which != 5 && badNonNegative(*phonc, -7, status, bound))
		return;

	*status = 0;
	if (*which == 1) {
		cumfnc(f, dfn, dfd, phonc, p, q);
		return;
	}
	cCtrlLock lock;
	unsigned long qleft = 0;
	double cum, ccum;
	auto obj = [&](double, bool&) {
		cumfnc(f, dfn, dfd, phonc, &cum, &ccum);
		return cum - *p;
	};
	double* v = *which == 2 ? f : (*which == 3 ? dfn : (*which == 4 ? dfd : phonc));
	// f and phonc may reach 0. phonc is capped at 1e4 and the others at SEARCH_INF.
	double lo = (*which == 2 || *which == 5) ? 0.0 : SEARCH_ZERO;
	double hi = *which == 5 ? 1.0e4 : SEARCH_INF;
	int st = runInversion(v, 5.0, lo, hi, obj, &qleft);
	if (st == -1)
		searchFailed(qleft, lo, hi, status, bound);
}

void cdfgam(int* which, double* p, double* q, double* x, double* shape, double* scale,
	int* status, double* bound)
{
	if (badWhich(*which, 4, status, bound))
		return;
	if (*which != 1) {
		if (badRange(*p, 0.0, false, 1.0, -2, status, bound))
			return;
		if (badRange(*q, 0.0, true, 1.0, -3, status, bound))
			return;
	}
	if (*which != 2 && badNonNegative(*x, -4, status, bound))
		return;
	if (*which != 3 && badPositive(*shape, -5, status, bound))
		return;
	if (*which != 4 && badPositive(*scale, -6, status, bound))
		return;
	if (*which != 1 && badSum(*p, *q, 3, status, bound))
		return;

	*status = 0;
	if (*which == 1) {
		// The gamma cumulative is evaluated at x*scale, so scale here acts as a rate.
		double xscale = *x * *scale;
		x_cumgam(&xscale, shape, p, q);
		return;
	}
	// x and scale come directly from x_gaminv, with x0 = -1 passed. Only the x branch holds H_ctrl
	// around it.
	if (*which == 2 || *which == 4) {
		double xx, x0 = -1.0;
		int ierr;
		if (*which == 2) {
			cCtrlLock lock;
			x_gaminv(shape, &xx, &x0, p, q, &ierr);
		} else
			x_gaminv(shape, &xx, &x0, p, q, &ierr);
		// A negative ierr from x_gaminv is reported as status 10.
		if (ierr < 0) {
			*status = 10;
			return;
		}
		// xx is the quantile of x*scale, so x = xx/scale, or scale = xx/x when x is known.
		if (*which == 2)
			*x = xx / *scale;
		else
			*scale = xx / *x;
		return;
	}
	const bool qporq = *p <= *q;
	double xscale = *x * *scale;
	cCtrlLock lock;
	unsigned long qleft = 0;
	double cum, ccum;
	// Aborts when the tracked tail exceeds 1.5, the value the gamma routine returns on failure.
	auto obj = [&](double, bool& abort) {
		x_cumgam(&xscale, shape, &cum, &ccum);
		if ((qporq && cum > 1.5) || (!qporq && ccum > 1.5))
			abort = true;
		return qporq ? cum - *p : ccum - *q;
	};
	int st = runInversion(shape, 5.0, SEARCH_ZERO, SEARCH_INF, obj, &qleft);
	if (st == 10)
		*status = 10;
	else if (st == -1)
		searchFailed(qleft, SEARCH_ZERO, SEARCH_INF, status, bound);
}

// Status codes follow cdfbin. s and xn only need to be non-negative, and q must lie in (0, 1].
void cdfnbn(int* which, double* p, double* q, double* s, double* xn, double* pr,
	double* ompr, int* status, double* bound)
{
	if (badWhich(*which, 4, status, bound))
		return;
	if (*which != 1) {
		if (badRange(*p, 0.0, false, 1.0, -2, status, bound))
			return;
		if (badRange(*q, 0.0, true, 1.0, -3, status, bound))
			return;
	}
	if (*which != 2 && badNonNegative(*s, -4, status, bound))
		return;
	if (*which != 3 && badNonNegative(*xn, -5, status, bound))
		return;
	if (*which != 4) {
		if (badRange(*pr, 0.0, false, 1.0, -6, status, bound))
			return;
		if (badRange(*ompr, 0.0, false, 1.0, -7, status, bound))
			return;
	}
	if (*which != 1 && badSum(*p, *q, 3, status, bound))
		return;
	if (*which != 4 && badSum(*pr, *ompr, 4, status, bound))
		return;

	*status = 0;
	if (*which == 1) {
		x_cumnbn(*s, *xn, *pr, *ompr, p, q);
		return;
	}
	const bool qporq = *p <= *q;
	cCtrlLock lock;
	unsigned long qleft = 0;
	int st;
	double cum, ccum;
	auto obj = [&]() {
		x_cumnbn(*s, *xn, *pr, *ompr, &cum, &ccum);
		return qporq ? cum - *p : ccum - *q;
	};
	if (*which == 4) {
		searchPair(qporq, pr, ompr, obj, status, bound);
		return;
	}
	// s or xn is searched from 5 in [0, SEARCH_INF].
	st = runInversion(*which == 2 ? s : xn, 5.0, 0.0, SEARCH_INF,
		[&](double, bool&) { return obj(); }, &qleft);
	if (st == -1)
		searchFailed(qleft, 0.0, SEARCH_INF, status, bound);
}

void cdfpoi(int* which, double* p, double* q, double* s, double* xlam, int* status,
	double* bound)
{
	if (badWhich(*which, 3, status, bound))
		return;
	if (*which != 1) {
		if (badRange(*p, 0.0, false, 1.0, -2, status, bound))
			return;
		if (badRange(*q, 0.0, true, 1.0, -3, status, bound))
			return;
	}
	if (*which != 2 && badNonNegative(*s, -4, status, bound))
		return;
	if (*which != 3 && badNonNegative(*xlam, -5, status, bound))
		return;
	if (*which != 1 && badSum(*p, *q, 3, status, bound))
		return;

	*status = 0;
	if (*which == 1) {
		x_cumpoi(*s, *xlam, p, q);
		return;
	}
	// s or xlam is searched from 5 in [0, SEARCH_INF], with the objective reading both through
	// pointers.
	const bool qporq = *p <= *q;
	cCtrlLock lock;
	unsigned long qleft = 0;
	double cum, ccum;
	int st = runInversion(*which == 2 ? s : xlam, 5.0, 0.0, SEARCH_INF, [&](double, bool&) {
		x_cumpoi(*s, *xlam, &cum, &ccum);
		return qporq ? cum - *p : ccum - *q;
	}, &qleft);
	if (st == -1)
		searchFailed(qleft, 0.0, SEARCH_INF, status, bound);
}

// Solves the Student t relation: mode 1 gives p/q, 2 gives t, 3 gives df. The df search is capped
// at 1e10.
void cdft(int* which, double* p, double* q, double* t, double* df, int* status,
	double* bound)
{
	const double maxdf = 1.0e10;
	if (badWhich(*which, 3, status, bound))
		return;
	if (*which != 1) {
		// p and q must both lie in (0, 1] for t.
		if (badRange(*p, 0.0, true, 1.0, -2, status, bound))
			return;
		if (badRange(*q, 0.0, true, 1.0, -3, status, bound))
			return;
	}
	if (*which != 3 && badPositive(*df, -5, status, bound))
		return;
	if (*which != 1 && badSum(*p, *q, 3, status, bound))
		return;

	*status = 0;
	if (*which == 1) {
		x_cumt(t, df, p, q);
		return;
	}
	const bool qporq = *p <= *q;
	cCtrlLock lock;
	unsigned long qleft = 0;
	double cum, ccum;
	auto obj = [&](double, bool&) {
		x_cumt(t, df, &cum, &ccum);
		return qporq ? cum - *p : ccum - *q;
	};
	if (*which == 2) {
		// The t search starts from the expansion in x_dt1 rather than 5. Because t can be
		// negative, it runs over [-1e300, 1e300].
		double start = x_dt1(p, q, df);
		int st = runInversion(t, start, -SEARCH_INF, SEARCH_INF, obj, &qleft);
		if (st == -1)
			searchFailed(qleft, -SEARCH_INF, SEARCH_INF, status, bound);
		return;
	}
	int st = runInversion(df, 5.0, SEARCH_ZERO, maxdf, obj, &qleft);
	if (st == -1)
		searchFailed(qleft, SEARCH_ZERO, maxdf, status, bound);
}

// ======================================================================
// Reverse-communication solvers. Their state is process-wide: every search
// holds H_ctrl from its settings call to its last call.
// ======================================================================

namespace {

// Step-out bracket search state for dinvr. The settings come from dstinv. i99999 records which
// evaluation dinvr is waiting for, from 1 to 6, and the rest carries the bracket between calls.
struct xInvState {
	// settings
	double sm = 0, big = 0, absstp = 0, relstp = 0, stpmul = 0, abstol = 0, reltol = 0;
	// working state
	int i99999 = 0;
	// fsmall and fbig are the objective at sm and big. yy is the latest value, and xlb/xub the
	// current bracket. xlo/xhi receive the zero finder's interval.
	double xsave = 0, fsmall = 0, fbig = 0, step = 0, yy = 0, xlb = 0, xub = 0, xlo = 0, xhi = 0;
	// qincr records whether the objective increases from sm to big. qdum1/qdum2 collect the zero
	// finder's failure flags.
	unsigned long qincr = 0, qup = 0, qbdd = 0, qlim = 0, qcond = 0, qdum1 = 0, qdum2 = 0;
};

// Zero finder state. Interval ends and tolerances are set by dstzr. b is the best estimate, c the
// point whose value has the other sign, and a and d earlier iterates used for interpolation.
struct xZeroState {
	double xxlo = 0, xxhi = 0, abstol = 0, reltol = 0;
	int i99999 = 0;
	double a = 0, fa = 0, b = 0, fb = 0, c = 0, fc = 0, d = 0, fd = 0;
	double tol = 0, m = 0, mb = 0, w = 0, p = 0, q = 0, fdb = 0, fda = 0;
	int ext = 0;
	// ext counts steps since the bracket last changed sides. first marks that no d is available
	// yet, so only a secant step is possible.
	unsigned long first = 0, qrzero = 0;
};

// Single process-wide instances. Every search, including one that dinvr hands to dzror, writes
// these, hence the lock.
xInvState X_inv;
xZeroState X_zero;

// Zero finder: Z5 onwards (swap, convergence test, next point).
void zeroStep(int* status, double* x, double* xlo, double* xhi)
{
	// Chooses the next trial point or ends the search, leaving i99999 = 3 when another evaluation
	// is wanted.
	xZeroState& Z = X_zero;
	// Z5
	if (std::fabs(Z.fc) < std::fabs(Z.fb)) {
		if (Z.c != Z.a) {
			Z.d = Z.a;
			Z.fd = Z.fa;
		}
		Z.a = Z.b;
		Z.fa = Z.fb;
		*xlo = Z.c;
		Z.b = *xlo;
		Z.fb = Z.fc;
		Z.c = Z.a;
		Z.fc = Z.fa;
	}
	// Z6
	Z.tol = 0.5 * dmax(Z.abstol, Z.reltol * std::fabs(*xlo));
	// m is the midpoint of [b, c] and mb the signed half-step to it. The search ends when that
	// half-step is within tol.
	Z.m = (Z.c + Z.b) * .5;
	Z.mb = Z.m - Z.b;
	if (!(std::fabs(Z.mb) > Z.tol)) {
		*xhi = Z.c;
		// A converged interval counts as a root only when fb and fc have opposite signs or one is
		// zero. Otherwise the status is -1.
		Z.qrzero = (Z.fc >= 0.0 && Z.fb <= 0.0) || (Z.fc < 0.0 && Z.fb >= 0.0);
		*status = Z.qrzero ? 0 : -1;
		return;
	}
	// Z7
	if (Z.ext > 3)
		Z.w = Z.mb;
	else {
		// The minimum step tol is given the sign of mb, so small steps move toward c.
		Z.tol = x_fifdsign(Z.tol, Z.mb);
		Z.p = (Z.b - Z.a) * Z.fb;
		// With no d yet, p/q is a secant step from b through a. Later steps use inverse quadratic
		// interpolation through a, b and d.
		if (Z.first) {
			Z.q = Z.fa - Z.fb;
			Z.first = 0;
		} else {
			Z.fdb = (Z.fd - Z.fb) / (Z.d - Z.b);
			Z.fda = (Z.fd - Z.fa) / (Z.d - Z.a);
			Z.p = Z.fda * Z.p;
			Z.q = Z.fdb * Z.fa - Z.fda * Z.fb;
		}
		// p is kept non-negative, moving its sign into q, so the step comparisons below need only
		// one orientation.
		if (Z.p < 0.0) {
			Z.p = -Z.p;
			Z.q = -Z.q;
		}
		// After three steps on the same side the step is doubled, and beyond three it is replaced
		// by bisection. This way the stuck end of the bracket still moves.
		if (Z.ext == 3)
			Z.p *= 2.0;
		// The interpolated step p/q is used only if it is at least tol and shorter than the
		// half-step mb. Otherwise the code falls back to tol or bisection.
		if (Z.p * 1.0 == 0.0 || Z.p <= Z.q * Z.tol)
			Z.w = Z.tol;
		else if (Z.p < Z.mb * Z.q)
			Z.w = Z.p / Z.q;
		else
			Z.w = Z.mb;
	}
	// Z8
	Z.d = Z.a;
	Z.fd = Z.fa;
	Z.a = Z.b;
	Z.fa = Z.fb;
	// The older points shift down (d from a, a from b) before b advances by w.
	Z.b += Z.w;
	*xlo = Z.b;
	*x = *xlo;
	Z.i99999 = 3;
	*status = 1;
}

} // namespace

// Only records the interval and tolerances. The search itself starts on the next dzror call with
// *status <= 0.
void dstzr(double xlo, double xhi, double abstol, double reltol)
{
	X_zero.xxlo = xlo;
	X_zero.xxhi = xhi;
	X_zero.abstol = abstol;
	X_zero.reltol = reltol;
}

// Reverse-communication zero finder. Each call returns status 1 with a point *x to evaluate, and
// the caller passes f(*x) back as fx on the next call. The end is status 0 with [*xlo, *xhi]
// enclosing a root, or -1 on failure. The sequence is f at xlo, then f at xhi, then interpolation
// steps.
void dzror(int* status, double* x, double fx, double* xlo, double* xhi, unsigned long* qleft,
	unsigned long* qhi)
{
	xZeroState& Z = X_zero;
	// Any status <= 0 restarts from the stored interval, and fx is ignored on this call.
	if (*status <= 0) {
		// Z0
		*xlo = Z.xxlo;
		*xhi = Z.xxhi;
		Z.b = *x = *xlo;
		Z.i99999 = 1;
		*status = 1;
		return;
	}
	switch (Z.i99999) {
	// fx is the value at the lower end. Next comes the upper end.
	case 1:
		// Z1
		Z.fb = fx;
		*xlo = *xhi;
		Z.a = *x = *xlo;
		Z.i99999 = 2;
		*status = 1;
		return;
	// The values at both ends are now known.
	case 2:
		// Z2
		if (Z.fb < 0.0 && fx < 0.0) {
			*status = -1;
			*qleft = fx < Z.fb;
			*qhi = 0;
			return;
		}
		// No sign change means no root in the interval. qleft reports whether the upper-end value
		// is the one nearer 0, and qhi whether both values are positive.
		if (Z.fb > 0.0 && fx > 0.0) {
			*status = -1;
			*qleft = fx > Z.fb;
			*qhi = 1;
			return;
		}
		// With opposite signs, c starts at the upper end, so [b, c] brackets the root.
		Z.fa = fx;
		Z.first = 1;
		// Z4
		Z.c = Z.a;
		Z.fc = Z.fa;
		Z.ext = 0;
		zeroStep(status, x, xlo, xhi);
		return;
	// Here fx is the value at the new b.
	default:
		// Z3
		Z.fb = fx;
		// If b and c now share a sign, c jumps to a, which was the previous b, and so regains the
		// bracket. Otherwise ext grows, unless the last step was a bisection.
		if (Z.fc * Z.fb >= 0.0) {
			Z.c = Z.a;
			Z.fc = Z.fa;
			Z.ext = 0;
		} else if (Z.w == Z.mb)
			Z.ext = 0;
		else
			Z.ext += 1;
		zeroStep(status, x, xlo, xhi);
		return;
	}
}

// Only stores the settings. dinvr reads them when a search starts and again when it hands its
// bracket to the zero finder.
void dstinv(double sm, double big, double absstp, double relstp, double stpmul,
	double abstol, double reltol)
{
	X_inv.sm = sm;
	X_inv.big = big;
	X_inv.absstp = absstp;
	X_inv.relstp = relstp;
	X_inv.stpmul = stpmul;
	X_inv.abstol = abstol;
	X_inv.reltol = reltol;
}

// Reverse-communication inversion. The caller starts with *status 0 and *x as a start within [sm,
// big], then keeps evaluating f at the returned *x while status is 1. First it checks the signs at
// sm and big. Then it steps out from the start until f changes sign, and finally narrows that
// bracket through dzror.
void dinvr(int* status, double* x, double fx, unsigned long* qleft, unsigned long* qhi)
{
	xInvState& S = X_inv;
	if (*status <= 0) {
		// A start outside [sm, big] halts rather than returning a status.
		if (!(S.sm <= *x && *x <= S.big))
			__halt("E0000", " SMALL, X, BIG not monotone in INVR");
		S.qcond = 0;
		// The start is saved while the two ends are probed.
		S.xsave = *x;
		*x = S.sm;
		S.i99999 = 1;
		*status = 1;
		return;
	}
	switch (S.i99999) {
	case 1:
		S.fsmall = fx;
		*x = S.big;
		S.i99999 = 2;
		*status = 1;
		return;
	case 2:
		S.fbig = fx;
		// Whether f rises or falls from sm to big decides the direction of every later step.
		S.qincr = S.fbig > S.fsmall;
		// If f has the same sign at both ends there is no crossing. qleft and qhi say which end f
		// comes closest to zero at.
		if (S.qincr) {
			if (S.fsmall > 0.0) {
				*status = -1;
				*qleft = 1;
				*qhi = 1;
				return;
			}
			if (S.fbig < 0.0) {
				*status = -1;
				*qleft = 0;
				*qhi = 0;
				return;
			}
		} else {
			if (S.fsmall < 0.0) {
				*status = -1;
				*qleft = 1;
				*qhi = 0;
				return;
			}
			if (S.fbig > 0.0) {
				*status = -1;
				*qleft = 0;
				*qhi = 1;
				return;
			}
		}
		*x = S.xsave;
		// Example: start 5 with absstp and relstp 0.5 gives a first step of max(0.5, 2.5) = 2.5.
		S.step = dmax(S.absstp, S.relstp * std::fabs(S.xsave));
		S.i99999 = 3;
		*status = 1;
		return;
	case 3:
		S.yy = fx;
		// An exact zero at the start ends the search at once.
		if (S.yy == 0.0) {
			*status = 0;
			return;
		}
		// qup says whether the root lies above the start, given the direction of f, and so whether
		// to step up or down.
		S.qup = (S.qincr && S.yy < 0.0) || (!S.qincr && S.yy > 0.0);
		if (S.qup) {
			S.xlb = S.xsave;
			S.xub = dmin(S.xlb + S.step, S.big);
			*x = S.xub;
			S.i99999 = 4;
		} else {
			S.xub = S.xsave;
			S.xlb = dmax(S.xub - S.step, S.sm);
			*x = S.xlb;
			S.i99999 = 5;
		}
		*status = 1;
		return;
	// After an upward step, the search continues while the sign has not changed and big has not
	// been reached.
	case 4:
		S.yy = fx;
		S.qbdd = (S.qincr && S.yy >= 0.0) || (!S.qincr && S.yy <= 0.0);
		S.qlim = S.xub >= S.big;
		S.qcond = S.qbdd || S.qlim;
		if (!S.qcond) {
			// Steps grow by stpmul, so from start 5 with a first step of 2.5 and stpmul 5 the
			// upper ends are 7.5, 20 and 82.5, each capped at big.
			S.step = S.stpmul * S.step;
			S.xlb = S.xub;
			S.xub = dmin(S.xlb + S.step, S.big);
			*x = S.xub;
			*status = 1;
			return;
		}
		// Reaching big without a sign change returns -1 with *x at big. A sign change at big still
		// falls through to the bracket.
		if (S.qlim && !S.qbdd) {
			*status = -1;
			*qleft = 0;
			*qhi = !S.qincr;
			*x = S.big;
			return;
		}
		break;
	// A downward step out mirrors the upward one, with sm as the limit.
	case 5:
		S.yy = fx;
		S.qbdd = (S.qincr && S.yy <= 0.0) || (!S.qincr && S.yy >= 0.0);
		S.qlim = S.xlb <= S.sm;
		S.qcond = S.qbdd || S.qlim;
		if (!S.qcond) {
			S.step = S.stpmul * S.step;
			S.xub = S.xlb;
			S.xlb = dmax(S.xub - S.step, S.sm);
			*x = S.xlb;
			*status = 1;
			return;
		}
		if (S.qlim && !S.qbdd) {
			*status = -1;
			*qleft = 1;
			*qhi = S.qincr;
			*x = S.sm;
			return;
		}
		break;
	// State 6 forwards each value to the zero finder running on the bracket. Status 1 tells dzror
	// to continue rather than restart.
	default: {
		// 6: narrowing by the zero finder
		int zs = 1;
		dzror(&zs, x, fx, &S.xlo, &S.xhi, &S.qdum1, &S.qdum2);
		if (zs == 1) {
			*status = 1;
			return;
		}
		if (zs == -1) {
			// the bracket did not hold on re-evaluation (a function that is
			// not monotone or not deterministic): no answer was found
			*status = -1;
			*qleft = S.qdum1;
			*qhi = S.qdum2;
			return;
		}
		*x = S.xlo;
		*status = 0;
		return;
	}
	}
	// bracket found: hand it to the zero finder
	dstzr(S.xlb, S.xub, S.abstol, S.reltol);
	// Status 0 makes dzror start at xlb. Its first trial point comes back in *x, with the fx
	// passed here ignored.
	int zs = 0;
	dzror(&zs, x, fx, &S.xlo, &S.xhi, &S.qdum1, &S.qdum2);
	// From now on every call goes to state 6 until the zero finder finishes.
	S.i99999 = 6;
	*status = 1;
}

} // namespace TORVEL
