/*
 * Integrates a user function numerically and adaptively over a finite interval, a half-line or the
 * whole real line. integrate chooses a driver from which bounds are infinite. call_dqags and
 * call_dqagi allocate four lists of limit doubles plus limit ints and hand them to DQAGSE or
 * DQAGIE. Both of these run _adaptive, with either a 21-point Gauss-Kronrod rule or a transformed
 * 15-point one. Each rule sends its abscissae in one batch through Rintfn to the callback in
 * _xIntgInp. _adaptive bisects the subinterval of largest error, kept in order by DQPSRT, and
 * extrapolates the partial sums with DQELG.
 */
#include "utils/stats/integrate.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/common.h"
#include "utils/stats/util_random.h"

namespace TORVEL {

namespace {

// Machine epsilon of double; multiples of it (5, 50, 100) serve as roundoff floors throughout.
const double EPMACH = 2.220446049250313e-16;
// Smallest positive normal double; the largest, OFLOW, also marks an error estimate that has not
// been set yet.
const double UFLOW = DBL_MIN;
const double OFLOW = DBL_MAX;

// Indexed by the final status code, so the order must match the codes _adaptive leaves after its
// last decrement.
const char* const Sa_ierText[7] = {
	"OK",
	"maximum number of subdivisions reached",
	"roundoff error was detected",
	"extremely bad integrand behavior",
	"roundoff error is detected in the extrapolation table",
	"the integral is probably divergent",
	"the input is invalid",
};

// Abscissae and weights of the 21-point Kronrod rule (xgk, wgk; the even
// 1-based entries of xgk are the 10-point Gauss abscissae) and the Gauss
// weights (wg).
const double Ra_xgk21[11] = {
	0.995657163025808080735527280689003, 0.973906528517171720077964012084452,
	0.930157491355708226001207180059508, 0.865063366688984510732096688423493,
	0.780817726586416897063717578345042, 0.679409568299024406234327365114874,
	0.562757134668604683339000099272694, 0.433395394129247190799265943165784,
	0.294392862701460198131126603103866, 0.148874338981631210884826001129720,
	0.000000000000000000000000000000000 };
// Kronrod weights in the same order as Ra_xgk21; entry 10 weighs the centre.
const double Ra_wgk21[11] = {
	0.011694638867371874278064396062192, 0.032558162307964727478818972459390,
	0.054755896574351996031381300244580, 0.075039674810919952767043140916190,
	0.093125454583697605535065465083366, 0.109387158802297641899210590325805,
	0.123491976262065851077600525022764, 0.134709217311473325928054001771707,
	0.142775938577060080797094273138717, 0.147739104901338491374841515972068,
	0.149445554002916905664936468389821 };
// Weight j-1 belongs to the Gauss pair at Ra_xgk21[2j-1].
const double Ra_wg10[5] = {
	0.066671344308688137593568809893332, 0.149451349150580593145776339657697,
	0.219086362515982043995534934228163, 0.269266719309996355091226921569469,
	0.295524224714752870173892994651338 };

// The 15-point Kronrod rule and the 7-point Gauss weights at the same
// positions (zero where the abscissa is not a Gauss abscissa).
const double Ra_xgk15[8] = {
	0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
	0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
	0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
	0.207784955007898467600689403773245, 0.000000000000000000000000000000000 };
// Entry 7 weighs the centre, as Ra_wg15[7] does for the Gauss sum.
const double Ra_wgk15[8] = {
	0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
	0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
	0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
	0.204432940075298892414161999234649, 0.209482141084727828012999174891714 };
const double Ra_wg15[8] = {
	0.0, 0.129484966168869693270611432679082,
	0.0, 0.279705391489276667901467771423780,
	0.0, 0.381830050505118944950369775488975,
	0.0, 0.417959183673469387755102040816327 };

// The error estimate shared by both rules.
inline void _ruleError(double R_resk, double R_resg, double R_hlgth, double R_resabs,
	double R_resasc, double* abserr)
{
	*abserr = std::fabs((R_resk - R_resg) * R_hlgth);
	// Scales the raw Kronrod-Gauss difference to resasc * min(1, (200 * err / resasc)^1.5),
	// skipped when either value is zero so nothing divides by zero. Example: resasc 1 and raw
	// error 1e-4 give 0.02^1.5, about 2.83e-3.
	if (R_resasc != 0. && *abserr != 0.)
		*abserr = R_resasc * fmin2(1., std::pow(*abserr * 200. / R_resasc, 1.5));
	// The error never drops below 50 epsilons of the integral of |f|; the guard stops that product
	// from underflowing.
	if (R_resabs > UFLOW / (EPMACH * 50.))
		*abserr = fmax2(EPMACH * 50. * R_resabs, *abserr);
}

} // namespace

const char* integrateMessage(int N_ier)
{
	// Codes outside 0..6 get a fixed text instead of reading past the table.
	if (N_ier < 0 || N_ier > 6)
		return "unknown error";
	return Sa_ierText[N_ier];
}

void Rintfn(double* x, int n, _xIntgInp* Xp_req)
{
	// Ra_eval is replaced on every call, so before the first call it must be null or come from
	// new[].
	delete[] Xp_req->Ra_eval;
	// At least one slot is allocated, so n of zero still gives a non-null buffer.
	Xp_req->Ra_eval = new (std::nothrow) double[n > 0 ? n : 1];
	if (Xp_req->Ra_eval == nullptr)
		__halt_format("Rintfn", FAIL_MEMALLOC_W_SYSMSG, (int)(sizeof(double) * (size_t)n),
			__FILE__, __LINE__, strerror(ENOMEM));
	double* Ra_buf = Xp_req->Ra_eval;
	for (int i = 0; i < n; i++) Ra_buf[i] = x[i];
	// The callback receives the n abscissae in Ra_buf and must overwrite each one with f at that
	// point; it also gets the request, so it can reach its own data.
	Xp_req->H_fn(Ra_buf, n, Xp_req);
	// The values are copied back over the abscissae, and callers then read x as f values; any NaN
	// or infinity halts.
	for (int i = 0; i < n; i++) {
		x[i] = Ra_buf[i];
		if (!std::isfinite(x[i]))
			__halt("Rintfn", "non-finite function value");
	}
}

// Applies the 21-point Kronrod rule and its embedded 10-point Gauss rule to [a, b] with one batch
// of 21 evaluations. result is the Kronrod estimate, resabs the integral of |f|, resasc the
// integral of |f - mean|, and abserr comes from _ruleError.
void DQK21(_xIntgInp* Xp_req, double* a, double* b, double* result, double* abserr,
	double* resabs, double* resasc)
{
	double fv1[10], fv2[10], vec[21];
	double centr = (*a + *b) * .5;
	// Negative when b < a, so the result follows the orientation, while resabs and resasc use the
	// absolute value.
	double hlgth = (*b - *a) * .5;
	double dhlgth = std::fabs(hlgth);

	// Abscissae: the centre, the Gauss pairs, then the Kronrod-only pairs
	vec[0] = centr;
	// The Gauss abscissae are the odd entries 1, 3, ..., 9 of Ra_xgk21; pair j goes to vec[2j-1]
	// and vec[2j], so j = 1 gives centr -/+ hlgth * Ra_xgk21[1].
	for (int j = 1; j <= 5; ++j) {
		int jtw = j * 2;
		double absc = hlgth * Ra_xgk21[jtw - 1];
		vec[2 * j - 1] = centr - absc;
		vec[2 * j] = centr + absc;
	}
	// The Kronrod-only abscissae, at the even entries 0..8, fill vec[11] to vec[20].
	for (int j = 1; j <= 5; ++j) {
		int jtwm1 = j * 2 - 1;
		double absc = hlgth * Ra_xgk21[jtwm1 - 1];
		vec[2 * j + 9] = centr - absc;
		vec[2 * j + 10] = centr + absc;
	}
	// From here on vec holds f values in the same slots.
	Rintfn(vec, 21, Xp_req);

	double fc = vec[0];
	double resg = 0.;
	double resk = Ra_wgk21[10] * fc;
	*resabs = std::fabs(resk);
	for (int j = 1; j <= 5; ++j) {
		int jtw = j * 2;
		double fval1 = vec[2 * j - 1];
		double fval2 = vec[2 * j];
		// fv1 and fv2 are stored at the abscissa index, so the resasc loop below can pair entry
		// j-1 with Ra_wgk21[j-1].
		fv1[jtw - 1] = fval1;
		fv2[jtw - 1] = fval2;
		double fsum = fval1 + fval2;
		// Only Gauss pairs feed resg; the centre is not a 10-point Gauss node, so resg starts at
		// zero.
		resg += Ra_wg10[j - 1] * fsum;
		resk += Ra_wgk21[jtw - 1] * fsum;
		*resabs += Ra_wgk21[jtw - 1] * (std::fabs(fval1) + std::fabs(fval2));
	}
	for (int j = 1; j <= 5; ++j) {
		int jtwm1 = j * 2 - 1;
		double fval1 = vec[2 * j + 9];
		double fval2 = vec[2 * j + 10];
		fv1[jtwm1 - 1] = fval1;
		fv2[jtwm1 - 1] = fval2;
		double fsum = fval1 + fval2;
		resk += Ra_wgk21[jtwm1 - 1] * fsum;
		*resabs += Ra_wgk21[jtwm1 - 1] * (std::fabs(fval1) + std::fabs(fval2));
	}

	// The Kronrod weights sum to 2, so reskh is the rule's mean value of f on the interval.
	double reskh = resk * .5;
	*resasc = Ra_wgk21[10] * std::fabs(fc - reskh);
	for (int j = 1; j <= 10; ++j)
		*resasc += Ra_wgk21[j - 1] * (std::fabs(fv1[j - 1] - reskh) + std::fabs(fv2[j - 1] - reskh));
	*result = resk * hlgth;
	*resabs *= dhlgth;
	*resasc *= dhlgth;
	_ruleError(resk, resg, hlgth, *resabs, *resasc, abserr);
}

// Applies the 15-point Kronrod and 7-point Gauss rules on [a, b] inside [0, 1] after the
// substitution x = boun + dinf * (1 - t) / t, which carries (0, 1] onto the half-line from boun.
// Each value is divided by t squared. Example: boun 0, dinf 1 and t 0.5 give x 1 and weight 1 /
// 0.25 = 4. For inf == 2 the mirrored points -x are evaluated as well and both values are added.
void DQK15I(_xIntgInp* Xp_req, double* boun, int* inf, double* a, double* b,
	double* result, double* abserr, double* resabs, double* resasc)
{
	double fv1[7], fv2[7], vec[15], vec2[15];
	// dinf is 1 for inf 1 or 2 and -1 for inf -1, so inf -1 maps t toward minus infinity.
	double dinf = (double)imin2(1, *inf);
	double centr = (*a + *b) * .5;
	double hlgth = (*b - *a) * .5;

	// Every node lies strictly inside (a, b), so t is never zero, even when a is 0.
	double tabsc1 = *boun + dinf * (1. - centr) / centr;
	vec[0] = tabsc1;
	if (*inf == 2)
		vec2[0] = -tabsc1;
	for (int j = 1; j <= 7; ++j) {
		double absc = hlgth * Ra_xgk15[j - 1];
		double absc1 = centr - absc;
		double absc2 = centr + absc;
		double t1 = *boun + dinf * (1. - absc1) / absc1;
		double t2 = *boun + dinf * (1. - absc2) / absc2;
		vec[2 * j - 1] = t1;
		vec[2 * j] = t2;
		if (*inf == 2) {
			vec2[2 * j - 1] = -t1;
			vec2[2 * j] = -t2;
		}
	}
	Rintfn(vec, 15, Xp_req);
	// The whole line needs a second batch of 15 evaluations at the mirrored points.
	if (*inf == 2)
		Rintfn(vec2, 15, Xp_req);

	double fval1 = vec[0];
	if (*inf == 2) fval1 += vec2[0];
	double fc = fval1 / centr / centr;

	// The 15-point Kronrod and the 7-point Gauss estimates, and the
	// integral of |f| (resabs)
	double resg = Ra_wg15[7] * fc;
	double resk = Ra_wgk15[7] * fc;
	*resabs = std::fabs(resk);
	for (int j = 1; j <= 7; ++j) {
		double absc = hlgth * Ra_xgk15[j - 1];
		double absc1 = centr - absc;
		double absc2 = centr + absc;
		double f1 = vec[2 * j - 1];
		double f2 = vec[2 * j];
		if (*inf == 2) {
			f1 += vec2[2 * j - 1];
			f2 += vec2[2 * j];
		}
		f1 = f1 / absc1 / absc1;
		f2 = f2 / absc2 / absc2;
		fv1[j - 1] = f1;
		fv2[j - 1] = f2;
		double fsum = f1 + f2;
		resg += Ra_wg15[j - 1] * fsum;
		resk += Ra_wgk15[j - 1] * fsum;
		*resabs += Ra_wgk15[j - 1] * (std::fabs(f1) + std::fabs(f2));
	}
	double reskh = resk * .5;
	*resasc = Ra_wgk15[7] * std::fabs(fc - reskh);
	for (int j = 1; j <= 7; ++j)
		*resasc += Ra_wgk15[j - 1] * (std::fabs(fv1[j - 1] - reskh) + std::fabs(fv2[j - 1] - reskh));
	*result = resk * hlgth;
	*resasc *= hlgth;
	*resabs *= hlgth;
	_ruleError(resk, resg, hlgth, *resabs, *resasc, abserr);
}

// Wynn's epsilon table; the indices below follow the 1-based numbering of
// the table.
void DQELG(int* n, double* epstab, double* result, double* abserr, double* res3la, int* nres)
{
#define EPS(i) epstab[(i) - 1]
#define RES3(i) res3la[(i) - 1]
	// Longest table kept; rlist2 in _adaptive has 52 slots, leaving room for EPS(n + 2).
	const int limexp = 50;
	// nres counts calls and picks the res3la slot below.
	++(*nres);
	*abserr = OFLOW;
	*result = EPS(*n);
	// With fewer than three entries nothing is extrapolated: the newest entry comes back with
	// abserr OFLOW.
	if (*n < 3) {
		*abserr = fmax2(*abserr, EPMACH * 5. * std::fabs(*result));
		return;
	}
	// The newest partial sum moves up two slots, and the new diagonal is built downward from it;
	// EPS(n) is parked at OFLOW until it is overwritten.
	EPS(*n + 2) = EPS(*n);
	// Number of new elements on the diagonal; n of 5 gives 2.
	int newelm = (*n - 1) / 2;
	EPS(*n) = OFLOW;
	int num = *n;
	int k1 = *n;
	for (int i = 1; i <= newelm; ++i) {
		int k2 = k1 - 1;
		int k3 = k1 - 2;
		double res = EPS(k1 + 2);
		double e0 = EPS(k3);
		double e1 = EPS(k2);
		double e2 = res;
		double e1abs = std::fabs(e1);
		// Differences along the column, each compared with one epsilon of the larger magnitude.
		double delta2 = e2 - e1;
		double err2 = std::fabs(delta2);
		double tol2 = fmax2(std::fabs(e2), e1abs) * EPMACH;
		double delta3 = e1 - e0;
		double err3 = std::fabs(delta3);
		double tol3 = fmax2(e1abs, std::fabs(e0)) * EPMACH;
		if (err2 <= tol2 && err3 <= tol3) {
			// e0, e1 and e2 agree to machine accuracy: converged
			*result = res;
			*abserr = err2 + err3;
			*abserr = fmax2(*abserr, EPMACH * 5. * std::fabs(*result));
			return;
		}
		// e3 comes from the previous diagonal; its slot is reused for e1 before the new element is
		// stored.
		double e3 = EPS(k1);
		EPS(k1) = e1;
		double delta1 = e1 - e3;
		double err1 = std::fabs(delta1);
		double tol1 = fmax2(e1abs, std::fabs(e3)) * EPMACH;
		// Two elements very close, or irregular behaviour: cut the table
		if (err1 <= tol1 || err2 <= tol2 || err3 <= tol3) {
			*n = i + i - 1;
			break;
		}
		// The new element is e1 + 1 / ss. A small |ss * e1| would make it explode, so the table is
		// cut instead; the negated test also cuts on NaN.
		double ss = 1. / delta1 + 1. / delta2 - 1. / delta3;
		double epsinf = std::fabs(ss * e1);
		if (!(epsinf > 1e-4)) {
			*n = i + i - 1;
			break;
		}
		res = e1 + 1. / ss;
		EPS(k1) = res;
		k1 += -2;
		// Among the new elements, the one with the smallest sum of neighbouring differences
		// becomes the result.
		double error = err2 + std::fabs(res - e2) + err3;
		if (error <= *abserr) {
			*abserr = error;
			*result = res;
		}
	}
	// Shift the table
	if (*n == limexp)
		*n = (limexp / 2) * 2 - 1;
	// Each column is shifted up by two, so only the last diagonal is kept; ib starts on the parity
	// of the length before any cut.
	int ib = (num % 2 == 0) ? 2 : 1;
	int ie = newelm + 1;
	for (int i = 1; i <= ie; ++i) {
		int ib2 = ib + 2;
		EPS(ib) = EPS(ib2);
		ib = ib2;
	}
	// If the table was cut, its last n entries move to the front.
	if (num != *n) {
		int indx = num - *n + 1;
		for (int i = 1; i <= *n; ++i) {
			EPS(i) = EPS(indx);
			++indx;
		}
	}
	// Until three results exist, abserr stays OFLOW. After that it is the spread of the current
	// result from the previous three, and res3la shifts.
	if (*nres < 4) {
		RES3(*nres) = *result;
		*abserr = OFLOW;
	} else {
		*abserr = std::fabs(*result - RES3(3)) + std::fabs(*result - RES3(2))
			+ std::fabs(*result - RES3(1));
		RES3(1) = RES3(2);
		RES3(2) = RES3(3);
		RES3(3) = *result;
	}
	*abserr = fmax2(*abserr, EPMACH * 5. * std::fabs(*result));
#undef EPS
#undef RES3
}

// Keeps iord as subinterval indices in decreasing order of elist after a bisection. The caller has
// just given index maxerr the larger new error and index last the smaller. The routine returns the
// nrmax-th largest in maxerr and ermax.
void DQPSRT(int* limit, int* last, int* maxerr, double* ermax, double* elist, int* iord,
	int* nrmax)
{
#define ELIST(i) elist[(i) - 1]
#define IORD(i) iord[(i) - 1]
	// With two intervals, the caller has already put the larger error at index 1.
	if (*last <= 2) {
		IORD(1) = 1;
		IORD(2) = 2;
	} else {
		// After a bisection that increased the error, the new estimate may
		// have to move up past the nrmax-th largest
		double errmax = ELIST(*maxerr);
		if (*nrmax != 1) {
			int ido = *nrmax - 1;
			for (int i = 1; i <= ido; ++i) {
				int isucc = IORD(*nrmax - 1);
				if (errmax <= ELIST(isucc))
					break;
				IORD(*nrmax) = isucc;
				--(*nrmax);
			}
		}

		// Only as many entries as can still be bisected are kept in order
		int jupbn = *last;
		// Only limit + 3 - last entries stay ordered once more than half of limit is used; limit
		// 100 and last 60 give 43.
		if (*last > *limit / 2 + 2)
			jupbn = *limit + 3 - *last;
		double errmin = ELIST(*last);

		// Insert errmax top-down
		int jbnd = jupbn - 1;
		int ibeg = *nrmax + 1;
		int i = ibeg;
		bool B_found = false;
		// Entries are shifted up until errmax finds its slot; if none is found, errmax and errmin
		// take the last two ordered slots.
		for (; i <= jbnd; ++i) {
			int isucc = IORD(i);
			if (errmax >= ELIST(isucc)) {
				B_found = true;
				break;
			}
			IORD(i - 1) = isucc;
		}
		if (!B_found) {
			IORD(jbnd) = *maxerr;
			IORD(jupbn) = *last;
		} else {
			// Insert errmin bottom-up
			IORD(i - 1) = *maxerr;
			int k = jbnd;
			bool B_placed = false;
			// From the bottom, entries are shifted down until errmin fits.
			for (int j = i; j <= jbnd; ++j) {
				int isucc = IORD(k);
				if (errmin < ELIST(isucc)) {
					IORD(k + 1) = *last;
					B_placed = true;
					break;
				}
				IORD(k + 1) = isucc;
				--k;
			}
			if (!B_placed)
				IORD(i) = *last;
		}
	}
	*maxerr = IORD(*nrmax);
	*ermax = ELIST(*maxerr);
#undef ELIST
#undef IORD
}

namespace {

// The adaptive scheme shared by the finite and the infinite range: the
// first rule over the whole interval, then bisection of the subinterval of
// largest error, with extrapolation once the smallest intervals dominate.
// DQAGSE and DQAGIE differ only in the rule, the starting interval, the
// initial smallest interval and the evaluation count.
template <typename RULE>
void _adaptive(const RULE& X_rule, double R_a, double R_b, double R_smallInit,
	double* epsabs, double* epsrel, int* limit, double* result, double* abserr, int* ier,
	double* alist_, double* blist_, double* rlist_, double* elist_, int* iord_, int* last,
	double& R_defabsOut)
{
#define ALIST(i) alist_[(i) - 1]
#define BLIST(i) blist_[(i) - 1]
#define RLIST(i) rlist_[(i) - 1]
#define ELIST(i) elist_[(i) - 1]
#define IORD(i) iord_[(i) - 1]
	// rlist2 holds the partial sums for DQELG (50 plus two spare slots); res3la holds DQELG's last
	// three results.
	double rlist2[52], res3la[3];
	double area, area1, area2, area12, a1, a2, b1, b2, defabs, defab1, defab2;
	double dres, erlarg = 0., erlast, errbnd, errmax, error1, error2, erro12, errsum;
	double ertest = 0., resabs, reseps, small = 0., abseps, correc = 0.;
	int id, ierro, iroff1, iroff2, iroff3, jupbnd, k, ksgn, ktmin, maxerr, nres, nrmax, numrl2;
	bool extrap, noext;

	*ier = 0;
	*last = 0;
	*result = 0.;
	*abserr = 0.;
	ALIST(1) = R_a;
	BLIST(1) = R_b;
	RLIST(1) = 0.;
	ELIST(1) = 0.;
	IORD(1) = 0;
	R_defabsOut = 0.;
	// Same tolerance rule as integrate; on failure ier stays 6, because the final decrement is
	// skipped.
	if (*epsabs <= 0. && *epsrel < fmax2(EPMACH * 50., 5e-29)) {
		*ier = 6;
		return;
	}

	// First approximation to the integral
	ierro = 0;
	// The rule's integral of |f| goes into defabs and its resasc into resabs, and later calls keep
	// this order.
	X_rule(R_a, R_b, result, abserr, &defabs, &resabs);
	R_defabsOut = defabs;

	// Test on accuracy
	dres = std::fabs(*result);
	errbnd = fmax2(*epsabs, *epsrel * dres);
	*last = 1;
	RLIST(1) = *result;
	ELIST(1) = *abserr;
	IORD(1) = 1;
	// The error is already at roundoff level of the integral of |f|, yet still above the
	// tolerance.
	if (*abserr <= EPMACH * 100. * defabs && *abserr > errbnd)
		*ier = 2;
	if (*limit == 1)
		*ier = 1;
	// Stops on the first estimate if it meets the bound, unless abserr equals resabs (the rule's
	// resasc); in that case bisection goes on.
	if (*ier != 0 || (*abserr <= errbnd && *abserr != resabs) || *abserr == 0.)
		return;

	// Initialisation
	rlist2[0] = *result;
	errmax = *abserr;
	maxerr = 1;
	area = *result;
	errsum = *abserr;
	*abserr = OFLOW;
	nrmax = 1;
	nres = 0;
	numrl2 = 2;
	ktmin = 0;
	extrap = false;
	noext = false;
	iroff1 = 0;
	iroff2 = 0;
	iroff3 = 0;
	ksgn = -1;
	// ksgn is 1 when |result| lies within 50 epsilons of the integral of |f|, that is when f has
	// one sign; the divergence test uses it.
	if (dres >= (1. - EPMACH * 50.) * defabs)
		ksgn = 1;

	enum { DONE_LOOP, GO_FINAL, GO_SUM } X_exit = DONE_LOOP;
	for (*last = 2; *last <= *limit; ++(*last)) {
		// Bisect the subinterval with the nrmax-th largest error
		a1 = ALIST(maxerr);
		b1 = (ALIST(maxerr) + BLIST(maxerr)) * .5;
		a2 = b1;
		b2 = BLIST(maxerr);
		erlast = errmax;
		// defab1 and defab2 receive each half's resasc; resabs is discarded.
		X_rule(a1, b1, &area1, &error1, &resabs, &defab1);
		X_rule(a2, b2, &area2, &error2, &resabs, &defab2);

		// Improve the approximations of the integral and its error
		area12 = area1 + area2;
		erro12 = error1 + error2;
		// The bisected interval's old error and area are replaced by those of its two halves.
		errsum = errsum + erro12 - errmax;
		area = area + area12 - RLIST(maxerr);
		// Bisections where either half's error equals its resasc are skipped. iroff1 or iroff2
		// counts bisections that barely changed the area (relative 1e-5) without cutting the error
		// below 99 percent. iroff3 counts bisections that raised the error once more than ten
		// intervals exist.
		if (!(defab1 == error1 || defab2 == error2)) {
			if (std::fabs(RLIST(maxerr) - area12) <= std::fabs(area12) * 1e-5
					&& erro12 >= errmax * .99) {
				if (extrap) ++iroff2;
				else ++iroff1;
			}
			if (*last > 10 && erro12 > errmax)
				++iroff3;
		}
		RLIST(maxerr) = area1;
		RLIST(*last) = area2;
		errbnd = fmax2(*epsabs, *epsrel * std::fabs(area));

		// Roundoff, the limit and bad integrand behaviour
		if (iroff1 + iroff2 >= 10 || iroff3 >= 20)
			*ier = 2;
		if (iroff2 >= 5)
			ierro = 3;
		if (*last == *limit)
			*ier = 1;
		// The halves can no longer be told apart: a1 1 and b2 1 + 1e-14 with a2 near 1 + 5e-15
		// meet this test and set ier 4.
		if (fmax2(std::fabs(a1), std::fabs(b2)) <= (EPMACH * 100. + 1.) * (std::fabs(a2) + UFLOW * 1e3))
			*ier = 4;

		// Append the new subintervals
		if (error2 > error1) {
			ALIST(maxerr) = a2;
			ALIST(*last) = a1;
			BLIST(*last) = b1;
			RLIST(maxerr) = area2;
			RLIST(*last) = area1;
			ELIST(maxerr) = error2;
			ELIST(*last) = error1;
		} else {
			ALIST(*last) = a2;
			BLIST(maxerr) = b1;
			BLIST(*last) = b2;
			ELIST(maxerr) = error1;
			ELIST(*last) = error2;
		}

		// The subinterval to bisect next
		DQPSRT(limit, last, &maxerr, &errmax, elist_, iord_, &nrmax);
		if (errsum <= errbnd) { X_exit = GO_SUM; break; }
		if (*ier != 0) { X_exit = GO_FINAL; break; }
		if (*last == 2) {
			// Example: for [0, 1] small is 0.375, so halves (0.5) count as large and quarters as
			// small; each extrapolation halves small, so eighths come next.
			small = R_smallInit;
			erlarg = errsum;
			ertest = errbnd;
			rlist2[1] = area;
			continue;
		}
		if (noext)
			continue;

		erlarg -= erlast;
		// erlarg sums the errors of intervals longer than small; the bisected one leaves, and its
		// halves return only if they are still long.
		if (std::fabs(b1 - a1) > small)
			erlarg += erro12;
		if (!extrap) {
			// Is the interval to bisect next the smallest one?
			if (std::fabs(BLIST(maxerr) - ALIST(maxerr)) > small)
				continue;
			// Once the next interval is small, bisection moves to the second largest error,
			// leaving the largest for extrapolation.
			extrap = true;
			nrmax = 2;
		}

		bool B_extrapolate = true;
		if (ierro != 3 && erlarg > ertest) {
			// The smallest interval has the largest error: bisect the larger
			// intervals first, while there are any
			id = nrmax;
			jupbnd = *last;
			if (*last > *limit / 2 + 2)
				jupbnd = *limit + 3 - *last;
			for (k = id; k <= jupbnd; ++k) {
				maxerr = IORD(nrmax);
				errmax = ELIST(maxerr);
				if (std::fabs(BLIST(maxerr) - ALIST(maxerr)) > small) {
					B_extrapolate = false;
					break;
				}
				++nrmax;
			}
		}
		if (!B_extrapolate)
			continue;

		// Extrapolation
		++numrl2;
		rlist2[numrl2 - 1] = area;
		// The area after each round of small-interval bisections is one more term for the epsilon
		// table.
		DQELG(&numrl2, rlist2, &reseps, &abseps, res3la, &nres);
		++ktmin;
		// More than five extrapolations without improvement, while their error is far below
		// errsum, give ier 5.
		if (ktmin > 5 && *abserr < errsum * .001)
			*ier = 5;
		if (abseps < *abserr) {
			ktmin = 0;
			*abserr = abseps;
			*result = reseps;
			// correc keeps the large-interval error of the accepted extrapolation, and it is added
			// at the end if roundoff was seen.
			correc = erlarg;
			ertest = fmax2(*epsabs, *epsrel * std::fabs(reseps));
			if (*abserr <= ertest) { X_exit = GO_FINAL; break; }
		}

		// Prepare the bisection of the smallest interval
		if (numrl2 == 1)
			noext = true;
		if (*ier == 5) { X_exit = GO_FINAL; break; }
		// The next round restarts from the largest error, with small halved and erlarg covering
		// everything again.
		maxerr = IORD(1);
		errmax = ELIST(maxerr);
		nrmax = 1;
		extrap = false;
		small *= .5;
		erlarg = errsum;
	}
	// The loop always leaves through a break: the pass with *last == *limit
	// sets *ier = 1.
	if (X_exit == DONE_LOOP) {
		*last = *limit;
		X_exit = GO_FINAL;
	}

	// Final result and error estimate
	bool B_sum = X_exit == GO_SUM;
	bool B_divTest = false;
	// Chooses between the extrapolated result and the plain sum of the subinterval areas.
	if (!B_sum) {
		if (*abserr == OFLOW)
			B_sum = true;
		else if (*ier + ierro == 0)
			B_divTest = true;
		else {
			if (ierro == 3)
				*abserr += correc;
			if (*ier == 0)
				*ier = 3;
			// The result with the smaller relative error wins.
			if (*result != 0. && area != 0.) {
				if (*abserr / std::fabs(*result) > errsum / std::fabs(area))
					B_sum = true;
				else
					B_divTest = true;
			} else if (*abserr > errsum)
				B_sum = true;
			else if (area != 0.)
				B_divTest = true;
		}
	}
	if (B_divTest) {
		// Test on divergence
		if (!(ksgn == -1 && fmax2(std::fabs(*result), std::fabs(area)) <= defabs * .01)) {
			if (.01 > *result / area || *result / area > 100. || errsum > std::fabs(area))
				*ier = 6;
		}
	} else if (B_sum) {
		*result = 0.;
		for (k = 1; k <= *last; ++k)
			*result += RLIST(k);
		*abserr = errsum;
	}
	// Codes 3 to 6 shift down one to match the message table: divergence 6 becomes 5, 5 becomes 4,
	// 4 becomes 3, 3 becomes 2.
	if (*ier > 2)
		--(*ier);
#undef ALIST
#undef BLIST
#undef RLIST
#undef ELIST
#undef IORD
}

} // namespace

void DQAGSE(_xIntgInp* Xp_req, double* a, double* b, double* epsabs, double* epsrel,
	int* limit, double* result, double* abserr, int* neval, int* ier, double* alist,
	double* blist, double* rlist, double* elist, int* iord, int* last)
{
	auto X_rule = [Xp_req](double lo, double hi, double* res, double* err, double* rabs,
			double* rasc) {
		DQK21(Xp_req, &lo, &hi, res, err, rabs, rasc);
	};
	double R_defabs;
	*neval = 0;
	// The first bisection's halves are longer than small, and quarters are not.
	_adaptive(X_rule, *a, *b, std::fabs(*b - *a) * .375, epsabs, epsrel, limit, result,
		abserr, ier, alist, blist, rlist, elist, iord, last, R_defabs);
	// One 21-point rule, then two more per added interval; last 3 gives 105.
	if (*ier != 6 || *last > 0)
		*neval = *last * 42 - 21;
}

void DQAGIE(_xIntgInp* Xp_req, double* bound, int* inf, double* epsabs, double* epsrel,
	int* limit, double* result, double* abserr, int* neval, int* ier, double* alist,
	double* blist, double* rlist, double* elist, int* iord, int* last)
{
	// Over the whole line the integral is that of f(x) + f(-x) over (0, inf)
	double boun = *inf == 2 ? 0. : *bound;
	int N_inf = *inf;
	auto X_rule = [Xp_req, boun, N_inf](double lo, double hi, double* res, double* err,
			double* rabs, double* rasc) {
		double R_boun = boun;
		int N_i = N_inf;
		DQK15I(Xp_req, &R_boun, &N_i, &lo, &hi, res, err, rabs, rasc);
	};
	double R_defabs;
	*neval = 0;
	// The rule maps t in [0, 1] to the infinite range, so the start interval is fixed.
	_adaptive(X_rule, 0., 1., .375, epsabs, epsrel, limit, result, abserr, ier, alist, blist,
		rlist, elist, iord, last, R_defabs);
	if (*ier != 6 || *last > 0) {
		*neval = *last * 30 - 15;
		if (*inf == 2)
			*neval <<= 1;
	}
}

// Splits work into four lists of limit doubles (alist, blist, rlist, elist) and uses iwork as
// iord, which needs limit ints. Returns nullptr if limit or lenw is invalid; otherwise it returns
// a heap result the caller must delete.
_xIntgRes* DQAGS(_xIntgInp* Xp_req, double* result, double* abserr, int* neval, int* ier,
	int* limit, int* lenw, int* last, int* iwork, double* work)
{
	*ier = 6;
	*neval = 0;
	*last = 0;
	*result = 0.;
	*abserr = 0.;
	// The product is taken in long long, so 4 * limit cannot overflow int.
	if (*limit < 1 || (long long)*lenw < 4LL * *limit)
		return nullptr;
	size_t l1 = (size_t)*limit, l2 = l1 * 2, l3 = l1 * 3;
	DQAGSE(Xp_req, &Xp_req->R_lower, &Xp_req->R_upper, &Xp_req->R_absTol, &Xp_req->R_relTol,
		limit, result, abserr, neval, ier, work, work + l1, work + l2, work + l3, iwork, last);
	// The third field is limit, not last or neval.
	return new _xIntgRes{ *result, *abserr, *limit, *ier };
}

_xIntgRes* DQAGI(_xIntgInp* Xp_req, double* bound, int* inf, double* result, double* abserr,
	int* neval, int* ier, int* limit, int* lenw, int* last, int* iwork, double* work)
{
	*ier = 6;
	*neval = 0;
	*last = 0;
	*result = 0.;
	*abserr = 0.;
	if (*limit < 1 || (long long)*lenw < 4LL * *limit)
		return nullptr;
	size_t l1 = (size_t)*limit, l2 = l1 * 2, l3 = l1 * 3;
	DQAGIE(Xp_req, bound, inf, &Xp_req->R_absTol, &Xp_req->R_relTol, limit, result, abserr,
		neval, ier, work, work + l1, work + l2, work + l3, iwork, last);
	return new _xIntgRes{ *result, *abserr, *limit, *ier };
}

namespace {

// Work arrays of one driver call: 4 x limit doubles and limit ints, sized in
// size_t (4 x limit does not fit an int for a limit above INT_MAX / 4).
struct xIntgWork {
	int* Na_iwork = nullptr;
	double* Ra_work = nullptr;
	size_t N_lim = 0;
	xIntgWork(int N_limit, const char* S_func)
	{
		// At least one element per list, so malloc never gets a zero size.
		N_lim = N_limit > 0 ? (size_t)N_limit : 1;
		size_t N_ibytes = N_lim * sizeof(int);
		size_t N_wbytes = N_lim * 4 * sizeof(double);
		Na_iwork = (int*)malloc(N_ibytes);
		// The size in the message is clamped to INT_MAX to fit the int argument.
		if (Na_iwork == nullptr)
			__halt_format(S_func, FAIL_MEMALLOC_W_SYSMSG, (int)std::min(N_ibytes, (size_t)INT_MAX),
				__FILE__, __LINE__, strerror(errno));
		Ra_work = (double*)malloc(N_wbytes);
		if (Ra_work == nullptr)
			__halt_format(S_func, FAIL_MEMALLOC_W_SYSMSG, (int)std::min(N_wbytes, (size_t)INT_MAX),
				__FILE__, __LINE__, strerror(errno));
	}
	~xIntgWork()
	{
		// X_work is a local, so both arrays are freed on every return path of the drivers.
		free(Na_iwork);
		free(Ra_work);
	}
	// Block k of N_lim doubles; blocks 0 to 3 serve as alist, blist, rlist and elist.
	double* list(int k) { return Ra_work + (size_t)k * N_lim; }
};

} // namespace

// The drivers own their work arrays, so they run the adaptive routines
// directly: the int work length of DQAGS / DQAGI cannot describe them for a
// limit above INT_MAX / 4.
_xIntgRes* call_dqags(_xIntgInp* Xp_req)
{
	double R_res = 0., R_err = 0.;
	int N_eval = 0, N_ier = 6, N_last = 0, N_limit = Xp_req->N_limit;
	// A limit below 1 gives a heap result with code 6 instead of nullptr.
	if (N_limit < 1)
		return new _xIntgRes{ 0., 0., Xp_req->N_limit, 6 };
	xIntgWork X_work(N_limit, "call_dqags");
	DQAGSE(Xp_req, &Xp_req->R_lower, &Xp_req->R_upper, &Xp_req->R_absTol, &Xp_req->R_relTol,
		&N_limit, &R_res, &R_err, &N_eval, &N_ier, X_work.list(0), X_work.list(1),
		X_work.list(2), X_work.list(3), X_work.Na_iwork, &N_last);
	return new _xIntgRes{ R_res, R_err, N_limit, N_ier };
}

_xIntgRes* call_dqagi(_xIntgInp* Xp_req, int inf, double bound)
{
	double R_res = 0., R_err = 0.;
	int N_eval = 0, N_ier = 6, N_last = 0, N_limit = Xp_req->N_limit;
	if (N_limit < 1)
		return new _xIntgRes{ 0., 0., Xp_req->N_limit, 6 };
	xIntgWork X_work(N_limit, "call_dqagi");
	DQAGIE(Xp_req, &bound, &inf, &Xp_req->R_absTol, &Xp_req->R_relTol, &N_limit, &R_res,
		&R_err, &N_eval, &N_ier, X_work.list(0), X_work.list(1), X_work.list(2),
		X_work.list(3), X_work.Na_iwork, &N_last);
	return new _xIntgRes{ R_res, R_err, N_limit, N_ier };
}

// Halts on bad limit or tolerances, then picks a driver: both bounds finite go to call_dqags;
// otherwise call_dqagi gets inf 1 or -1 with the finite bound, or inf 2 with bound 0. Example:
// lower -inf and upper 3 give inf -1 and bound 3. The caller owns the returned result.
_xIntgRes* integrate(_xIntgInp* Xp_req, char stopOnError)
{
	if (Xp_req->N_limit < 1
			|| (Xp_req->R_absTol <= 0 && Xp_req->R_relTol < fmax2(50 * EPMACH, 5e-29)))
		__halt("integrate", "invalid parameter values");

	bool B_infLo = std::isinf(Xp_req->R_lower);
	bool B_infUp = std::isinf(Xp_req->R_upper);
	_xIntgRes* Xp_res;
	if (!B_infLo && !B_infUp)
		Xp_res = call_dqags(Xp_req);
	else if (!B_infLo)
		Xp_res = call_dqagi(Xp_req, 1, Xp_req->R_lower);
	else if (!B_infUp)
		Xp_res = call_dqagi(Xp_req, -1, Xp_req->R_upper);
	else
		Xp_res = call_dqagi(Xp_req, 2, 0.);

	// Code 6 always halts, and other nonzero codes halt only when stopOnError is set; the result
	// is freed first and only its code is kept.
	if (Xp_res->N_ier == 6 || (stopOnError && Xp_res->N_ier != 0)) {
		int N_ier = Xp_res->N_ier;
		delete Xp_res;
		__halt("integrate", "Integration failed : %s", integrateMessage(N_ier));
	}
	return Xp_res;
}

} // namespace TORVEL
