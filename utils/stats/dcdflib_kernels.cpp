// Special-function kernels of the DCDFLIB layer: incomplete beta ratio
// (ACM TOMS 708), incomplete gamma ratio and its inverse (Didonato and
// Morris), log-gamma, digamma, error functions, machine constants and small
// numeric helpers. Every kernel is a pure function of its arguments.
#include "utils/stats/dcdflib.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "core/common.h"

namespace TORVEL {

namespace {
// Special-function kernels for the incomplete beta ratio, the incomplete gamma ratio and its
// inverse, plus the gamma, log-gamma, digamma, error-function and log/exp helpers they are built
// from. x_bratio checks (a, b, x, y), may mirror the problem to the other tail, and sends it to
// one series, continued-fraction or asymptotic kernel (x_bpser, x_bfrac, x_basym, or x_bgrat after
// an x_bup shift); most of these share the x_brcomp prefactor x^a·y^b/B(a, b). x_gratio chooses
// among Taylor, continued-fraction, asymptotic, Temme and finite-sum forms. x_gaminv builds a
// starting guess and refines it with steps that call x_gratio and x_rcomp. Results come back
// through return values or pointer outputs, with error codes in ierr or, for x_gratio, an *ans of
// 2; NaN_ is what x_bratio, x_gratio and x_gaminv store when an input is NaN.
const double NaN_ = std::numeric_limits<double>::quiet_NaN();
inline double dmin(double a, double b) { return a < b ? a : b; }
inline double dmax(double a, double b) { return a < b ? b : a; }
} // namespace

// ======================================================================
// Machine constants and numeric utilities
// ======================================================================

double x_spmpar(int i)
{
	// Selects by i: 1 or less gives the relative precision that x_bratio, x_gratio and x_gaminv
	// use as eps; 2 gives the value x_gaminv uses as xmin; any larger i gives DBL_MAX.
	if (i <= 1)
		return 2.220446049250313e-16;
	if (i == 2)
		return 2.2250738585072014e-308;
	return DBL_MAX;
}

// Callers compare an exponent against these bounds before calling std::exp: *l == 0 gives the
// largest allowed argument, any other value the most negative one.
double x_exparg(int* l)
{
	return *l == 0 ? 709.7756150662599 : -708.3893345680835;
}

// Truncates toward zero, so -2.7 gives -2.0 and 3.9 gives 3.0.
double x_fifdint(double a)
{
	// Through a 32-bit integer where that is exact; beyond, the same
	// truncation without the conversion (which would not fit).
	if (std::fabs(a) < 2147483648.0)
		return (double)(int)a;
	return std::trunc(a);
}

double x_fifdmax1(double a, double b) { return a < b ? b : a; }
double x_fifdmin1(double a, double b) { return a < b ? a : b; }

double x_fifdsign(double mag, double sign)
{
	if (mag < 0)
		mag = -mag;
	if (sign < 0)
		mag = -mag;
	return mag;
}

// Truncates to long with clamping: anything below 1, negatives included, gives 0, and values at or
// above 9.2e18 are pinned to 9200000000000000000.
long x_fifidint(double a)
{
	if (a < 1.0)
		return 0;
	if (a >= 9.2e18)
		return 9200000000000000000L;
	return (long)a;
}

// Plain C++ remainder, whose result takes the sign of a, so (-5, 2) gives -1; x_Xgamm only tests
// it against zero.
long x_fifmod(long a, long b)
{
	return a % b;
}

// Horner evaluation with a[0] as the constant term and n coefficients; n must be at least 1.
// Example a = {1, 2, 3}, x = 2: term goes 3, then 2 + 3·2 = 8, then 1 + 8·2 = 17 = 1 + 2·2 + 3·4.
double x_dblEvalPolyX(const double* a, int n, double x)
{
	double term = a[n - 1];
	for (int i = n - 2; i >= 0; i--)
		term = a[i] + term * x;
	return term;
}

// ======================================================================
// Elementary functions
// ======================================================================

double x_esum(int mu, double x)
{
	// Returns exp(mu + x). When mu and x do not share a sign and their sum stays on x's side of
	// zero (mu = -3, x = 5 gives one exp(2)), a single exponential is taken; otherwise exp(mu) and
	// exp(x) are formed separately and multiplied (mu = 3, x = 5).
	double w;
	if (x > 0.0) {
		if (mu <= 0) {
			w = mu + x;
			if (w >= 0.0)
				return std::exp(w);
		}
	} else if (mu >= 0) {
		w = mu + x;
		if (w <= 0.0)
			return std::exp(w);
	}
	w = mu;
	return std::exp(w) * std::exp(x);
}

// Returns log(1 + a). Beyond |a| = 0.375 the library log is used directly. Nearer zero, t = a/(a +
// 2) satisfies (1 + t)/(1 - t) = 1 + a, so log(1 + a) = 2·atanh(t), evaluated as 2t times a
// rational function of t², which keeps small a accurate.
double x_alnrel(double a)
{
	static const double p1 = -.129418923021993e+01, p2 = .405303492862024e+00,
		p3 = -.178874546012214e-01, q1 = -.162752256355323e+01,
		q2 = .747811014037616e+00, q3 = -.845104217945565e-01;
	if (std::fabs(a) > 0.375)
		return std::log(1.0 + a);
	double t = a / (a + 2.0);
	double t2 = t * t;
	double w = (((p3 * t2 + p2) * t2 + p1) * t2 + 1.0) / (((q3 * t2 + q2) * t2 + q1) * t2 + 1.0);
	return 2.0 * t * w;
}

// Returns exp(x) - 1. For |x| <= 0.15 a rational approximation avoids the cancellation in exp(x) -
// 1; beyond that, w·(1 - 1/w) for positive x and w - 1 for negative x are algebraically the same
// value.
double x_rexp(double* px)
{
	static const double p1 = .914041914819518e-09, p2 = .238082361044469e-01,
		q1 = -.499999999085958e+00, q2 = .107141568980644e+00,
		q3 = -.119041179760821e-01, q4 = .595130811860248e-03;
	double x = *px;
	if (std::fabs(x) <= 0.15)
		return x * (((p2 * x + p1) * x + 1.0) / ((((q4 * x + q3) * x + q2) * x + q1) * x + 1.0));
	double w = std::exp(x);
	if (x > 0.0)
		return w * (0.5 + (0.5 - 1.0 / w));
	return w - 0.5 - 0.5;
}

// Value-argument wrapper around x_rexp, so callers need not pass a pointer.
double x_dblEvalExpXminus1(double x)
{
	return x_rexp(&x);
}

// Returns x - log(1 + x). Outside [-0.39, 0.57] the direct difference is used. Inside, x is
// shifted to a small h with 1 + x = 0.7(1 + h) below -0.18, or 1 + h = 0.75(1 + x) above 0.18, and
// w1 carries the constant and linear parts that the shift moves out of h - log(1 + h).
double x_rlog1(double* px)
{
	static const double a = .566749439387324e-01, b = .456512608815524e-01,
		p0 = .333333333333333e+00, p1 = -.224696413112536e+00,
		p2 = .620886815375787e-02, q1 = -.127408923933623e+01,
		q2 = .354508718369557e+00;
	double x = *px, h, w1;
	if (x < -0.39 || x > 0.57) {
		double w = x + 0.5 + 0.5;
		return x - std::log(w);
	}
	if (x < -0.18) {
		h = x + 0.3;
		h /= 0.7;
		w1 = a - h * 0.3;
	} else if (x > 0.18) {
		h = 0.75 * x - 0.25;
		w1 = b + h / 3.0;
	} else {
		h = x;
		w1 = 0.0;
	}
	// h - log(1 + h) is computed through r = h/(h + 2) and a rational function of r², the same
	// substitution as in x_alnrel.
	double r = h / (h + 2.0);
	double t = r * r;
	double w = ((p2 * t + p1) * t + p0) / ((q2 * t + q1) * t + 1.0);
	return 2.0 * t * (1.0 / (1.0 - r) - r * w) + w1;
}

// Returns x - 1 - log(x) with the scheme of x_rlog1, on u where x = 0.7(1 + u) below 0.82, 1 + u =
// 0.75x above 1.18, and u = x - 1 in between. x_rcomp and x_gratio call it with x/a.
double x_rlog(double* px)
{
	static const double a = .566749439387324e-01, b = .456512608815524e-01,
		p0 = .333333333333333e+00, p1 = -.224696413112536e+00,
		p2 = .620886815375787e-02, q1 = -.127408923933623e+01,
		q2 = .354508718369557e+00;
	double x = *px, u, w1;
	if (x < 0.61 || x > 1.57) {
		double r = x - 0.5 - 0.5;
		return r - std::log(x);
	}
	if (x < 0.82) {
		u = x - 0.7;
		u /= 0.7;
		w1 = a - u * 0.3;
	} else if (x > 1.18) {
		u = 0.75 * x - 1.0;
		w1 = b + u / 3.0;
	} else {
		u = x - 0.5 - 0.5;
		w1 = 0.0;
	}
	double r = u / (u + 2.0);
	double t = r * r;
	double w = ((p2 * t + p1) * t + p0) / ((q2 * t + q1) * t + 1.0);
	return 2.0 * t * (1.0 / (1.0 - r) - r * w) + w1;
}

double x_dln1px(double a)
{
	// The same rational approximation as x_alnrel
	return x_alnrel(a);
}

// log(1 - x) through x_alnrel(-x).
double x_dln1mx(double x)
{
	return x_dln1px(-x);
}

// ======================================================================
// Gamma-related functions
// ======================================================================

double x_gam1(double a)
{
	// Returns 1/Γ(a + 1) - 1; x_rcomp multiplies a·x^a·e^-x by 1 + x_gam1(a) to get x^a·e^-x/Γ(a).
	// For a above 0.5 the rational is taken in t = a - 1, so a = 0 and a = 1 both reach t == 0 and
	// give exactly 0. If a is NaN every comparison fails and the NaN is passed on.
	static const double s1 = .273076135303957e+00, s2 = .559398236957378e-01;
	static const double p[7] = {
		.577215664901533e+00, -.409078193005776e+00, -.230975380857675e+00,
		.597275330452234e-01, .766968181649490e-02, -.514889771323592e-02,
		.589597428611429e-03
	};
	static const double q[5] = {
		.100000000000000e+01, .427569613095214e+00, .158451672430138e+00,
		.261132021441447e-01, .423244297896961e-02
	};
	static const double r[9] = {
		-.422784335098468e+00, -.771330383816272e+00, -.244757765222226e+00,
		.118378989872749e+00, .930357293360349e-03, -.118290993445146e-01,
		.223047661158249e-02, .266505979058923e-03, -.132674909766242e-03
	};
	double t = a;
	double d = a - 0.5;
	if (d > 0.0)
		t = d - 0.5;
	if (t == 0.0)
		return 0.0;
	if (t > 0.0) {
		double top = (((((p[6] * t + p[5]) * t + p[4]) * t + p[3]) * t + p[2]) * t + p[1]) * t + p[0];
		double bot = (((q[4] * t + q[3]) * t + q[2]) * t + q[1]) * t + 1.0;
		double w = top / bot;
		// Each sign of t has two returns, chosen by whether a was shifted down by 1 (d > 0).
		if (d > 0.0)
			return t / a * (w - 0.5 - 0.5);
		return a * w;
	}
	if (t < 0.0) {
		double top = (((((((r[8] * t + r[7]) * t + r[6]) * t + r[5]) * t + r[4]) * t + r[3]) * t +
			r[2]) * t + r[1]) * t + r[0];
		double bot = (s2 * t + s1) * t + 1.0;
		double w = top / bot;
		if (d > 0.0)
			return t * w / a;
		return a * (w + 0.5 + 0.5);
	}
	return t; // NaN
}

// Returns ln Γ(1 + a); x_gamln relies on this when it returns x_gamln1(a) - log(a) as ln Γ(a).
// Below 0.6 the rational is in a itself, above it in a - 1.
double x_gamln1(double a)
{
	static const double p0 = .577215664901533e+00, p1 = .844203922187225e+00,
		p2 = -.168860593646662e+00, p3 = -.780427615533591e+00,
		p4 = -.402055799310489e+00, p5 = -.673562214325671e-01,
		p6 = -.271935708322958e-02, q1 = .288743195473681e+01,
		q2 = .312755088914843e+01, q3 = .156875193295039e+01,
		q4 = .361951990101499e+00, q5 = .325038868253937e-01,
		q6 = .667465618796164e-03, r0 = .422784335098467e+00,
		r1 = .848044614534529e+00, r2 = .565221050691933e+00,
		r3 = .156513060486551e+00, r4 = .170502484022650e-01,
		r5 = .497958207639485e-03, s1 = .124313399877507e+01,
		s2 = .548042109832463e+00, s3 = .101552187439830e+00,
		s4 = .713309612391000e-02, s5 = .116165475989616e-03;
	if (a < 0.6) {
		double w = ((((((p6 * a + p5) * a + p4) * a + p3) * a + p2) * a + p1) * a + p0) /
			((((((q6 * a + q5) * a + q4) * a + q3) * a + q2) * a + q1) * a + 1.0);
		return -(a * w);
	}
	double x = a - 0.5 - 0.5;
	double w = (((((r5 * x + r4) * x + r3) * x + r2) * x + r1) * x + r0) /
		(((((s5 * x + s4) * x + s3) * x + s2) * x + s1) * x + 1.0);
	return x * w;
}

// ln Γ(a) for positive a. Up to 2.25 x_gamln1 covers it directly; below 10 the recurrence Γ(t + 1)
// = t·Γ(t) moves a down; from 10 on a Stirling form is used.
double x_gamln(double a)
{
	static const double c0 = .833333333333333e-01, c1 = -.277777777760991e-02,
		c2 = .793650666825390e-03, c3 = -.595202931351870e-03,
		c4 = .837308034031215e-03, c5 = -.165322962780713e-02,
		d = .418938533204673e+00;
	if (a <= 0.8)
		return x_gamln1(a) - std::log(a);
	if (a <= 2.25)
		return x_gamln1(a - 0.5 - 0.5);
	if (a < 10.0) {
		// Example a = 5: n = 3, t steps through 4, 3, 2 with w = 4·3·2 = 24, leaving x_gamln1(1) =
		// ln Γ(2) = 0 plus log 24 = ln Γ(5).
		int n = (int)(a - 1.25);
		double t = a, w = 1.0;
		for (int i = 1; i <= n; i++) {
			t -= 1.0;
			w = t * w;
		}
		return x_gamln1(t - 1.0) + std::log(w);
	}
	// Stirling form (a - 0.5)(log a - 1) + d, plus a correction polynomial in 1/a² divided by a.
	double t = (1.0 / a) * (1.0 / a);
	double w = (((((c5 * t + c4) * t + c3) * t + c2) * t + c1) * t + c0) / a;
	return d + w + (a - 0.5) * (std::log(a) - 1.0);
}

double x_dlngam(double a)
{
	return x_gamln(a);
}

// Digamma ψ(x). A NaN is passed on; x exactly 0, and negative x of magnitude 2147483647 or more,
// return 0.
double x_psi(double xx)
{
	static const double dx0 = 1.461632144968362341262659542325721325e0;
	static const double piov4 = .785398163397448e0;
	static const double p1[7] = {
		.895385022981970e-02, .477762828042627e+01, .142441585084029e+03,
		.118645200713425e+04, .363351846806499e+04, .413810161269013e+04,
		.130560269827897e+04
	};
	static const double p2[4] = {
		-.212940445131011e+01, -.701677227766759e+01, -.448616543918019e+01,
		-.648157123766197e+00
	};
	static const double q1[6] = {
		.448452573429826e+02, .520752771467162e+03, .221000799247830e+04,
		.364127349079381e+04, .190831076596300e+04, .691091682714533e-05
	};
	static const double q2[4] = {
		.322703493791143e+02, .892920700481861e+02, .546117738103215e+02,
		.777788548522962e+01
	};
	const double xmax1 = 2147483647.0;
	const double xsmall = 1.e-9;
	double x = xx, aug = 0.0;
	if (std::isnan(x))
		return x;
	// Reflection for x < 0.5: ψ(x) = ψ(1 - x) - π·cot(πx). aug collects the second term (just -1/x
	// for |x| <= 1e-9), and x becomes 1 - x for the evaluation below.
	if (x < 0.5) {
		if (std::fabs(x) <= xsmall) {
			if (x == 0.0)
				return 0.0;
			aug = -(1.0 / x);
		} else {
			double w = -x, sgn = piov4;
			if (w <= 0.0) {
				w = -w;
				sgn = -sgn;
			}
			if (w >= xmax1)
				return 0.0;
			// Reduces |x| to its fractional part, then to a quarter-period index nq and a fraction
			// w, so z = (π/4)·w lies in [0, π/4]. cot or tan of z, with the sign kept in sgn,
			// gives the reflection term. sgn starts at ±π/4, so 4·sgn supplies the factor ±π.
			// sin(z) == 0 marks an integer x, a pole, and returns 0.
			long nq = (long)w;
			w -= (double)nq;
			nq = (long)(w * 4.0);
			w = 4.0 * (w - (double)nq * .25);
			long n = nq / 2;
			if (n + n != nq)
				w = 1.0 - w;
			double z = piov4 * w;
			long m = n / 2;
			if (m + m != n)
				sgn = -sgn;
			n = (nq + 1) / 2;
			m = n / 2;
			m += m;
			if (m == n) {
				if (z == 0.0)
					return 0.0;
				aug = sgn * (std::cos(z) / std::sin(z) * 4.0);
			} else
				aug = sgn * (std::sin(z) / std::cos(z) * 4.0);
		}
		x = 1.0 - x;
	}
	// For 0.5 <= x <= 3 a rational approximation is multiplied by (x - dx0), so the result is
	// exactly zero at x = dx0. The loop builds numerator and denominator together by Horner's
	// rule.
	if (x <= 3.0) {
		double den = x, upper = p1[0] * x;
		for (int i = 1; i <= 5; i++) {
			den = (den + q1[i - 1]) * x;
			upper = (upper + p1[i]) * x;
		}
		den = (upper + p1[6]) / (den + q1[5]);
		double xmx0 = x - dx0;
		return den * xmx0 + aug;
	}
	// Above 3: log x - 0.5/x plus a rational function of 1/x². From xmax1 on only the log term and
	// the reflection part remain.
	if (x < xmax1) {
		double w = 1.0 / (x * x);
		double den = w, upper = p2[0] * w;
		for (int i = 1; i <= 3; i++) {
			den = (den + q2[i - 1]) * w;
			upper = (upper + p2[i]) * w;
		}
		aug = upper / (den + q2[3]) - 0.5 / x + aug;
	}
	return aug + std::log(x);
}

namespace {
// Coefficient tables shared by x_erf1 and x_erfc1: a/b for |x| <= 0.5, p/q for 0.5 < |x| <= 4, r/s
// beyond, with erf_c as the leading constant of the tail form.
const double erf_a[5] = {
	.771058495001320e-04, -.133733772997339e-02, .323076579225834e-01,
	.479137145607681e-01, .128379167095513e+00
};
const double erf_b[3] = { .301048631703895e-02, .538971687740286e-01, .375795757275549e+00 };
const double erf_p[8] = {
	-1.36864857382717e-07, 5.64195517478974e-01, 7.21175825088309e+00,
	4.31622272220567e+01, 1.52989285046940e+02, 3.39320816734344e+02,
	4.51918953711873e+02, 3.00459261020162e+02
};
const double erf_q[8] = {
	1.00000000000000e+00, 1.27827273196294e+01, 7.70001529352295e+01,
	2.77585444743988e+02, 6.38980264465631e+02, 9.31354094850610e+02,
	7.90950925327898e+02, 3.00459260956983e+02
};
const double erf_r[5] = {
	2.10144126479064e+00, 2.62370141675169e+01, 2.13688200555087e+01,
	4.65807828718470e+00, 2.82094791773523e-01
};
const double erf_s[4] = {
	9.41537750555460e+01, 1.87114811799590e+02, 9.90191814623914e+01,
	1.80124575948747e+01
};
const double erf_c = .564189583547756e0;
} // namespace

// erf(x): an odd rational function of x for |x| <= 0.5, then 1 - exp(-x²)·R(|x|) with the sign of
// x restored, and exactly ±1 from |x| >= 5.8.
double x_erf1(double* px)
{
	const double* a = erf_a; const double* b = erf_b; const double* p = erf_p;
	const double* q = erf_q; const double* r = erf_r; const double* s = erf_s;
	double x = *px, ax = std::fabs(x);
	if (std::isnan(x))
		return x;
	if (ax <= 0.5) {
		double t = x * x;
		double top = (((a[0] * t + a[1]) * t + a[2]) * t + a[3]) * t + a[4] + 1.0;
		double bot = ((b[0] * t + b[1]) * t + b[2]) * t + 1.0;
		return x * (top / bot);
	}
	if (ax <= 4.0) {
		double top = ((((((p[0] * ax + p[1]) * ax + p[2]) * ax + p[3]) * ax + p[4]) * ax + p[5]) *
			ax + p[6]) * ax + p[7];
		double bot = ((((((q[0] * ax + q[1]) * ax + q[2]) * ax + q[3]) * ax + q[4]) * ax + q[5]) *
			ax + q[6]) * ax + q[7];
		double e = 0.5 + (0.5 - std::exp(-(x * x)) * top / bot);
		return x < 0.0 ? -e : e;
	}
	if (ax < 5.8) {
		double x2 = x * x;
		double t = 1.0 / x2;
		double top = (((r[0] * t + r[1]) * t + r[2]) * t + r[3]) * t + r[4];
		double bot = (((s[0] * t + s[1]) * t + s[2]) * t + s[3]) * t + 1.0;
		double e = (erf_c - top / (x2 * bot)) / ax;
		e = 0.5 + (0.5 - std::exp(-x2) * e);
		return x < 0.0 ? -e : e;
	}
	return x_fifdsign(1.0, x);
}

// With *ind == 0 returns erfc(x); otherwise the scaled value exp(x²)·erfc(x), which stays finite
// where erfc underflows. In the middle and tail ranges e first holds exp(x²)·erfc(|x|), and the
// lines after the branches undo the scaling and apply erfc(-x) = 2 - erfc(x).
double x_erfc1(int* ind, double* px)
{
	const double* a = erf_a; const double* b = erf_b; const double* p = erf_p;
	const double* q = erf_q; const double* r = erf_r; const double* s = erf_s;
	double x = *px, ax = std::fabs(x), e;
	if (std::isnan(x))
		return x;
	if (ax <= 0.5) {
		double t = x * x;
		double top = (((a[0] * t + a[1]) * t + a[2]) * t + a[3]) * t + a[4] + 1.0;
		double bot = ((b[0] * t + b[1]) * t + b[2]) * t + 1.0;
		e = 0.5 + (0.5 - x * (top / bot));
		if (*ind != 0)
			e = std::exp(t) * e;
		return e;
	}
	if (ax <= 4.0) {
		double top = ((((((p[0] * ax + p[1]) * ax + p[2]) * ax + p[3]) * ax + p[4]) * ax + p[5]) *
			ax + p[6]) * ax + p[7];
		double bot = ((((((q[0] * ax + q[1]) * ax + q[2]) * ax + q[3]) * ax + q[4]) * ax + q[5]) *
			ax + q[6]) * ax + q[7];
		e = top / bot;
	} else {
		// Far left tail: erfc is 2 to double precision, so the scaled form is 2·exp(x²).
		if (x <= -5.6) {
			if (*ind != 0)
				return 2.0 * std::exp(x * x);
			return 2.0;
		}
		// Unscaled right tail: returns 0 once exp(-x²) would go below the lower exponent bound
		// from x_exparg.
		if (*ind == 0) {
			int K1 = 1;
			if (x > 100.0 || x * x > -x_exparg(&K1))
				return 0.0;
		}
		double t = (1.0 / x) * (1.0 / x);
		double top = (((r[0] * t + r[1]) * t + r[2]) * t + r[3]) * t + r[4];
		double bot = (((s[0] * t + s[1]) * t + s[2]) * t + s[3]) * t + 1.0;
		e = (erf_c - t * top / bot) / ax;
	}
	if (*ind != 0) {
		if (x < 0.0)
			e = 2.0 * std::exp(x * x) - e;
		return e;
	}
	double w = x * x;
	double t = w;
	double d = w - t;
	e = (0.5 + (0.5 - d)) * std::exp(-t) * e;
	if (x < 0.0)
		e = 2.0 - e;
	return e;
}

// Γ(a), returning 0 in place of a value it cannot give: at non-positive integers, for |a| >= 1000,
// and when the result would overflow.
double x_Xgamm(double* pa)
{
	static const double d = .41893853320467274178e0;
	static const double pi = 3.1415926535898e0;
	static const double r1 = .820756370353826e-03, r2 = -.595156336428591e-03,
		r3 = .793650663183693e-03, r4 = -.277777777770481e-02,
		r5 = .833333333333333e-01;
	static const double p[7] = {
		.539637273585445e-03, .261939260042690e-02, .204493667594920e-01,
		.730981088720487e-01, .279648642639792e+00, .553413866010467e+00, 1.0e0
	};
	static const double q[7] = {
		-.832979206704073e-03, .470059485860584e-02, .225211131035340e-01,
		-.170458969313360e+00, -.567902761974940e-01, .113062953091122e+01, 1.0e0
	};
	double a = *pa, x = a, t, s = 1.0;
	if (std::isnan(a))
		return a;
	// For |a| < 15 the argument is moved to x in [0, 1), Γ(1 + x) comes from the rational top/bot,
	// and t holds the recurrence product. Example a = -2.5: t = (-2.5)(-1.5)(-0.5)(0.5), x = 0.5,
	// and g/t = Γ(1.5)/t = Γ(-2.5). For a = 3.5: t = 2.5·1.5 and g·t = Γ(3.5).
	if (std::fabs(a) < 15.0) {
		t = 1.0;
		long m = (long)a - 1;
		if (m >= 0) {
			for (long j = 1; j <= m; j++) {
				x -= 1.0;
				t = x * t;
			}
			x -= 1.0;
		} else {
			t = a;
			if (a <= 0.0) {
				m = -m - 1;
				for (long j = 1; j <= m; j++) {
					x += 1.0;
					t = x * t;
				}
				x += (0.5 + 0.5);
				t = x * t;
				if (t == 0.0)
					return 0.0;
			}
			// Near a pole t is tiny; 1/t is returned unless it would overflow, in which case 0.
			if (std::fabs(t) < 1.e-30) {
				if (std::fabs(t) * DBL_MAX <= 1.0001)
					return 0.0;
				return 1.0 / t;
			}
		}
		double top = p[0], bot = q[0];
		for (int i = 1; i < 7; i++) {
			top = p[i] + x * top;
			bot = q[i] + x * bot;
		}
		double g = top / bot;
		if (a < 1.0)
			return g / t;
		return g * t;
	}
	if (std::fabs(a) >= 1.e3)
		return 0.0;
	// For negative a the Stirling value is computed at x = -a and converted with the reflection
	// formula. s is sin(π·frac)/π, with its sign set by the parity of n; s == 0 (integer a)
	// returns 0.
	if (a <= 0.0) {
		x = -a;
		long n = (long)x;
		t = x - (double)n;
		if (t > 0.9)
			t = 1.0 - t;
		s = std::sin(pi * t) / pi;
		if (x_fifmod(n, 2) == 0)
			s = -s;
		if (s == 0.0)
			return 0.0;
	}
	t = 1.0 / (x * x);
	double g = ((((r1 * t + r2) * t + r3) * t + r4) * t + r5) / x;
	double lnx = std::log(x);
	double z = x;
	g = d + g + (z - 0.5) * (lnx - 1.0);
	double w = g;
	t = g - w;
	int K0 = 0;
	// Returns 0 instead of letting exp overflow.
	if (w > 0.99999 * x_exparg(&K0))
		return 0.0;
	double res = std::exp(w) * (1.0 + t);
	if (a < 0.0)
		res = 1.0 / (res * s) / x;
	return res;
}

// Returns x^a·e^-x/Γ(a). From a = 20 on it uses a Stirling form whose exponent is -a·x_rlog(x/a),
// so the large terms a·log x and x cancel before exp; x = 0 there gives 0. Below a = 1 it uses 1 +
// x_gam1(a) = 1/Γ(a + 1) in place of Γ(a).
double x_rcomp(double* a, double* x)
{
	static const double rt2pin = .398942280401433e0;
	if (*a >= 20.0) {
		double u = *x / *a;
		if (u == 0.0)
			return 0.0;
		double t = (1.0 / *a) * (1.0 / *a);
		double t1 = (((0.75 * t - 1.0) * t + 3.5) * t - 105.0) / (*a * 1260.0);
		t1 -= (*a * x_rlog(&u));
		return rt2pin * std::sqrt(*a) * std::exp(t1);
	}
	double t = *a * std::log(*x) - *x;
	if (*a < 1.0)
		return *a * std::exp(t) * (1.0 + x_gam1(*a));
	return std::exp(t) / x_Xgamm(a);
}

// ln Γ(x). Up to 6 the argument is shifted into [2, 3] by the recurrence, with the factors
// gathered in prod: x = 5.5 gives xx = 2.5 and prod = 4.5·3.5·2.5; x = 0.5 gives xx = 2.5 and prod
// = 1/(0.5·1.5). Γ(xx) then comes from a rational function of xx - 2.
double x_alngam(double* px)
{
	static const double hln2pi = 0.91893853320467274178e0;
	static const double scoefn[9] = {
		0.62003838007127258804e2, 0.36036772530024836321e2, 0.20782472531792126786e2,
		0.6338067999387272343e1, 0.215994312846059073e1, 0.3980671310203570498e0,
		0.1093115956710439502e0, 0.92381945590275995e-2, 0.29737866448101651e-2
	};
	static const double scoefd[4] = {
		0.62003838007126989331e2, 0.9822521104713994894e1, -0.8906016659497461257e1,
		0.1000000000000000000e1
	};
	static const double coef[5] = {
		0.8333333333333023564e-1, -0.2777777768818808e-2, 0.7936507935003502e-3,
		-0.59520293135187e-3, 0.8065880899e-3
	};
	double x = *px;
	if (std::isnan(x))
		return x;
	if (x <= 6.0) {
		double prod = 1.0, xx = x;
		if (x > 3.0) {
			while (xx > 3.0) {
				xx -= 1.0;
				prod *= xx;
			}
		}
		if (x < 2.0) {
			while (xx < 2.0) {
				prod /= xx;
				xx += 1.0;
			}
		}
		double r = x_dblEvalPolyX(scoefn, 9, xx - 2.0) / x_dblEvalPolyX(scoefd, 4, xx - 2.0);
		return std::log(r * prod);
	}
	// Above 6, x is raised by n = int(12 - x) steps when that is positive (x = 7.5 gives n = 4, xx
	// = 11.5), the log of the product is subtracted from the offset, and a Stirling series in
	// 1/xx² is applied.
	double offset = hln2pi, xx;
	long n = x_fifidint(12.0 - x);
	if (n > 0) {
		double prod = 1.0;
		for (long i = 1; i <= n; i++)
			prod *= (x + (double)(i - 1));
		offset -= std::log(prod);
		xx = x + (double)n;
	} else
		xx = x;
	double r = x_dblEvalPolyX(coef, 5, 1.0 / (xx * xx)) / xx;
	r += (offset + (xx - 0.5) * std::log(xx) - xx);
	return r;
}

// Gap between ln Γ(n + 1) and the Stirling approximation (n + 0.5)·ln n - n plus a constant, as
// the direct-difference line shows.
double x_stirlerr(double n)
{
	static const double S0 = 1.0 / 12.0, S1 = 1.0 / 360.0, S2 = 1.0 / 1260.0,
		S3 = 1.0 / 1680.0, S4 = 1.0 / 1188.0;
	static const double sferr_halves[31] = {
		0.0,
		0.1534264097200273452913848,
		0.0810614667953272582196702,
		0.0548141210519176538961390,
		0.0413406959554092940938221,
		0.03316287351993628748511048,
		0.02767792568499833914878929,
		0.02374616365629749597132920,
		0.02079067210376509311152277,
		0.01848845053267318523077934,
		0.01664469118982119216319487,
		0.01513497322191737887351255,
		0.01387612882307074799874573,
		0.01281046524292022692424986,
		0.01189670994589177009505572,
		0.01110455975820691732662991,
		0.010411265261972096497478567,
		0.009799416126158803298389475,
		0.009255462182712732917728637,
		0.008768700134139385462952823,
		0.008330563433362871256469318,
		0.007934114564314020547248100,
		0.007573675487951840794972024,
		0.007244554301320383179543912,
		0.006942840107209529865664152,
		0.006665247032707682442354394,
		0.006408994188004207068439631,
		0.006171712263039457647532867,
		0.005951370112758847735624416,
		0.005746216513010115682023589,
		0.005554733551962801371038690
	};
	if (std::isnan(n))
		return n;
	// Up to 15, multiples of 0.5 are read from sferr_halves at index 2n (n = 15 gives index 30,
	// the last entry); other values take the direct difference through x_alngam.
	if (n <= 15.0) {
		double nn = n + n;
		if (nn == (double)(int)nn)
			return sferr_halves[(int)nn];
		double n1 = n + 1.0;
		return x_alngam(&n1) - (n + 0.5) * std::log(n) + n - 0.9189385332046728;
	}
	// Above 15 the asymptotic series gets shorter as n grows: two terms past 500, three past 80,
	// four past 35, five otherwise.
	double nn = n * n;
	if (n > 500.0)
		return (S0 - S1 / nn) / n;
	if (n > 80.0)
		return (S0 - (S1 - S2 / nn) / nn) / n;
	if (n > 35.0)
		return (S0 - (S1 - (S2 - S3 / nn) / nn) / nn) / n;
	return (S0 - (S1 - (S2 - (S3 - S4 / nn) / nn) / nn) / nn) / n;
}

// ln Γ(z) minus its Stirling approximation (z - 0.5)·ln z - z + hln2pi, for z > 0; a non-positive
// z halts. Above 6 the series Σ c_k·z^(1-2k) is formed as z times a polynomial in 1/z² whose
// constant term is zero.
double x_dstrem(double z)
{
	static const double hln2pi = 0.91893853320467274178e0;
	static const double coef[10] = {
		0.0e0, 0.0833333333333333333333333333333e0,
		-0.00277777777777777777777777777778e0, 0.000793650793650793650793650793651e0,
		-0.000595238095238095238095238095238e0, 0.000841750841750841750841750841751e0,
		-0.00191752691752691752691752691753e0, 0.00641025641025641025641025641026e0,
		-0.0295506535947712418300653594771e0, 0.179644372368830573164938490016e0
	};
	if (z <= 0.0)
		__halt("x_dstrem", "Zero or negative argument in DSTREM");
	if (z > 6.0)
		return x_dblEvalPolyX(coef, 10, 1.0 / (z * z)) * z;
	return x_dlngam(z) - (hln2pi + (z - 0.5) * std::log(z) - z);
}

// Stirling remainder of ln B(a, b) = ln Γ(a) + ln Γ(b) - ln Γ(a + b), built from three x_dstrem
// calls, so both arguments must be positive.
double x_dblSterlingRmder4CompBetaFun(double a, double b)
{
	return x_dstrem(dmax(a, b)) + x_dstrem(dmin(a, b)) - x_dstrem(a + b);
}

// Log of an asymptotic expansion valid for |x| >= 5; smaller |x| halts and the sign of x is
// ignored. approx is the leading term -x²/2 - ln|x| - dlsqpi, and correc adds log(1 + series) with
// the alternating coefficients -1, 3, -15, ... in powers of 1/x².
double x_dlanor(double* px)
{
	static const double dlsqpi = 0.91893853320467274177e0;
	static const double coef[12] = {
		-1.0e0, 3.0e0, -15.0e0, 105.0e0, -945.0e0, 10395.0e0, -135135.0e0, 2027025.0e0,
		-34459425.0e0, 654729075.0e0, -13749310575.e0, 316234143225.0e0
	};
	double x = *px;
	double xx = std::fabs(x);
	if (xx < 5.0)
		__halt("x_dlanor", " Argument too small in DLANOR");
	double approx = -dlsqpi - 0.5 * xx * xx - std::log(xx);
	double xx2 = xx * xx;
	double correc = x_dblEvalPolyX(coef, 12, 1.0 / xx2) / xx2;
	correc = x_dln1px(correc);
	return approx + correc;
}

// ======================================================================
// Incomplete beta ratio (TOMS 708)
// ======================================================================

double x_algdiv(double a, double b)
{
	// ln(Γ(b)/Γ(a + b)) for large b; every call in this file passes a second argument of at least
	// 8. The s3..s11 chain and the polynomial in 1/b² give the difference of the Stirling
	// corrections. u and v are the main log terms, and the smaller one is subtracted first.
	static const double c0 = .833333333333333e-01, c1 = -.277777777760991e-02,
		c2 = .793650666825390e-03, c3 = -.595202931351870e-03,
		c4 = .837308034031215e-03, c5 = -.165322962780713e-02;
	double h, c, x, d;
	if (a > b) {
		h = b / a;
		c = 1.0 / (1.0 + h);
		x = h / (1.0 + h);
		d = a + (b - 0.5);
	} else {
		h = a / b;
		c = h / (1.0 + h);
		x = 1.0 / (1.0 + h);
		d = b + (a - 0.5);
	}
	double x2 = x * x;
	double s3 = 1.0 + (x + x2);
	double s5 = 1.0 + (x + x2 * s3);
	double s7 = 1.0 + (x + x2 * s5);
	double s9 = 1.0 + (x + x2 * s7);
	double s11 = 1.0 + (x + x2 * s9);
	double t = (1.0 / b) * (1.0 / b);
	double w = ((((c5 * s11 * t + c4 * s9) * t + c3 * s7) * t + c2 * s5) * t + c1 * s3) * t + c0;
	w *= (c / b);
	double u = d * x_alnrel(a / b);
	double v = a * (std::log(b) - 1.0);
	if (u > v)
		return w - v - u;
	return w - u - v;
}

// Combined Stirling correction for ln B(a0, b0), with a = min and b = max. The first polynomial,
// weighted by the s chain in x = b/(a + b), covers the b and a + b terms together, and the last
// line adds the term for a alone. Every call here passes both arguments at least 8.
double x_bcorr(double a0, double b0)
{
	static const double c0 = .833333333333333e-01, c1 = -.277777777760991e-02,
		c2 = .793650666825390e-03, c3 = -.595202931351870e-03,
		c4 = .837308034031215e-03, c5 = -.165322962780713e-02;
	double a = dmin(a0, b0), b = dmax(a0, b0);
	double h = a / b;
	double c = h / (1.0 + h);
	double x = 1.0 / (1.0 + h);
	double x2 = x * x;
	double s3 = 1.0 + (x + x2);
	double s5 = 1.0 + (x + x2 * s3);
	double s7 = 1.0 + (x + x2 * s5);
	double s9 = 1.0 + (x + x2 * s7);
	double s11 = 1.0 + (x + x2 * s9);
	double t = (1.0 / b) * (1.0 / b);
	double w = ((((c5 * s11 * t + c4 * s9) * t + c3 * s7) * t + c2 * s5) * t + c1 * s3) * t + c0;
	w *= (c / b);
	t = (1.0 / a) * (1.0 / a);
	return (((((c5 * t + c4) * t + c3) * t + c2) * t + c1) * t + c0) / a + w;
}

// ln Γ(a + b) for a and b in [1, 2], using x = a + b - 2 in [0, 2]. For x in (0.25, 1.25], ln Γ(1
// + x) + ln(1 + x) = ln Γ(2 + x); the other branches shift the same way.
double x_gsumln(double* a, double* b)
{
	double x = *a + *b - 2.0;
	if (x <= 0.25)
		return x_gamln1(1.0 + x);
	if (x <= 1.25)
		return x_gamln1(x) + x_alnrel(x);
	return x_gamln1(x - 1.0) + std::log(x * (1.0 + x));
}

// ln B(a0, b0) with a = min and b = max. From a >= 8 it uses x_bcorr plus log terms; a < 1 uses
// x_algdiv once b >= 8. Otherwise a and b are reduced by recurrences, with the factors gathered in
// w and z, until x_gsumln can supply ln Γ(a + b).
double x_betaln(double a0, double b0)
{
	static const double e = .918938533204673e0;
	double a = dmin(a0, b0), b = dmax(a0, b0);
	if (a >= 8.0) {
		double w = x_bcorr(a, b);
		double h = a / b;
		double c = h / (1.0 + h);
		double u = -((a - 0.5) * std::log(c));
		double v = b * x_alnrel(h);
		if (u > v)
			return -(0.5 * std::log(b)) + e + w - v - u;
		return -(0.5 * std::log(b)) + e + w - u - v;
	}
	if (a < 1.0) {
		if (b >= 8.0)
			return x_gamln(a) + x_algdiv(a, b);
		return x_gamln(a) + (x_gamln(b) - x_gamln(a + b));
	}
	double w;
	if (a <= 2.0) {
		if (b <= 2.0)
			return x_gamln(a) + x_gamln(b) - x_gsumln(&a, &b);
		w = 0.0;
		if (b >= 8.0)
			return x_gamln(a) + x_algdiv(a, b);
	} else {
		// reduction of a
		if (b > 1000.0) {
			// With b > 1000 each factor a/(1 + a/b) is b times the factor a/(a + b) used in the
			// loop below, and n·log b is subtracted on the return line to compensate.
			int n = (int)(a - 1.0);
			w = 1.0;
			for (int i = 1; i <= n; i++) {
				a -= 1.0;
				w *= (a / (1.0 + a / b));
			}
			return std::log(w) - (double)n * std::log(b) + (x_gamln(a) + x_algdiv(a, b));
		}
		// Uses B(a, b) = (a - 1)/(a + b - 1)·B(a - 1, b). Example a = 4.5: n = 3, a ends at 1.5,
		// and w is the product of a/(a + b) over a = 3.5, 2.5, 1.5.
		int n = (int)(a - 1.0);
		w = 1.0;
		for (int i = 1; i <= n; i++) {
			a -= 1.0;
			double h = a / b;
			w *= (h / (1.0 + h));
		}
		w = std::log(w);
		if (b >= 8.0)
			return w + x_gamln(a) + x_algdiv(a, b);
	}
	// reduction of b when b < 8
	int n = (int)(b - 1.0);
	// When b < 8, b is likewise reduced to [1, 2) with factors b/(a + b), so both arguments are
	// inside x_gsumln's range.
	double z = 1.0;
	for (int i = 1; i <= n; i++) {
		b -= 1.0;
		z *= (b / (a + b));
	}
	return w + std::log(z) + (x_gamln(a) + (x_gamln(b) - x_gsumln(&a, &b)));
}

double x_dlnbet(double a0, double b0)
{
	return x_betaln(a0, b0);
}

// I_x(a, b) for very small b; x_bratio calls it when b < min(eps, eps·a). r = x^a·b/a, with x^a
// taken as 1 once a <= 0.001·eps, and 0 is returned when a·log x is below the lower exponent
// bound. The series in x runs until a term falls below eps/a.
double x_fpser(double a, double b, double x, double eps)
{
	double r = 1.0;
	if (a > 1.e-3 * eps) {
		int K1 = 1;
		double t = a * std::log(x);
		if (t < x_exparg(&K1))
			return 0.0;
		r = std::exp(t);
	}
	r = b / a * r;
	double tol = eps / a;
	double an = a + 1.0;
	double t = x;
	double s = t / an;
	double c;
	do {
		an += 1.0;
		t = x * t;
		c = t / an;
		s += c;
	} while (std::fabs(c) > tol);
	return r * (1.0 + a * s);
}

// 1 - I_x(a, b) for very small a; x_bratio stores it as w1 when a < min(eps, eps·b) and b·x <= 1.
// c switches from log x + ψ(b) to log(b·x) once b·eps > 0.02, and the series stops when a term is
// within 5·eps·|c|.
double x_apser(double a, double b, double x, double eps)
{
	static const double g = .577215664901533e0;
	double bx = b * x;
	double t = x - bx;
	double c;
	if (b * eps <= 2.e-2)
		c = std::log(x) + x_psi(b) + g + t;
	else
		c = std::log(bx) + g + t;
	double tol = 5.0 * eps * std::fabs(c);
	double j = 1.0, s = 0.0, aj;
	do {
		j += 1.0;
		t *= (x - bx / j);
		aj = t / j;
		s += aj;
	} while (std::fabs(aj) > tol);
	return -(a * (c + s));
}

// Power series for I_x(a, b); x = 0 returns 0. r is first set to x^a/(a·B(a, b)) by one of four
// routes chosen from min(a, b) and max(a, b), using x_betaln, x_algdiv or x_gam1 products instead
// of B(a, b) itself.
double x_bpser(double a, double b, double x, double eps)
{
	double r = 0.0;
	if (x == 0.0)
		return 0.0;
	double a0 = dmin(a, b);
	if (a0 >= 1.0) {
		double z = a * std::log(x) - x_betaln(a, b);
		r = std::exp(z) / a;
	} else {
		double b0 = dmax(a, b);
		if (b0 >= 8.0) {
			double u = x_gamln1(a0) + x_algdiv(a0, b0);
			double z = a * std::log(x) - u;
			r = a0 / a * std::exp(z);
		} else if (b0 > 1.0) {
			double u = x_gamln1(a0);
			int m = (int)(b0 - 1.0);
			if (m >= 1) {
				double c = 1.0;
				for (int i = 1; i <= m; i++) {
					b0 -= 1.0;
					c *= (b0 / (a0 + b0));
				}
				u = std::log(c) + u;
			}
			double z = a * std::log(x) - u;
			b0 -= 1.0;
			double apb = a0 + b0, t;
			if (apb > 1.0)
				t = (1.0 + x_gam1(apb - 1.0)) / apb;
			else
				t = 1.0 + x_gam1(apb);
			r = std::exp(z) * (a0 / a) * (1.0 + x_gam1(b0)) / t;
		} else {
			r = std::pow(x, a);
			if (r == 0.0)
				return r;
			double apb = a + b, z;
			if (apb > 1.0)
				z = (1.0 + x_gam1(apb - 1.0)) / apb;
			else
				z = 1.0 + x_gam1(apb);
			double c = (1.0 + x_gam1(a)) * (1.0 + x_gam1(b)) / z;
			r *= (c * (b / apb));
		}
	}
	// A zero prefactor, or a <= 0.1·eps, returns the prefactor without the series.
	if (r == 0.0 || a <= 0.1 * eps)
		return r;
	double sum = 0.0, n = 0.0, c = 1.0, w;
	double tol = eps / a;
	// Terms c_n = (1 - b/1)…(1 - b/n)·x^n divided by a + n, summed until |w| <= eps/a.
	do {
		n += 1.0;
		c *= ((0.5 + (0.5 - b / n)) * x);
		w = c / (a + n);
		sum += w;
	} while (std::fabs(w) > tol);
	return r * (1.0 + a * sum);
}

namespace {

// x^a y^b / B(a, b), scaled by exp(mu) when scaled is set.
double brcompCore(bool scaled, int mu, double a, double b, double x, double y)
{
	static const double Const = .398942280401433e0;
	// ex adds the exp(mu) scale through x_esum, which joins mu with the exponent. Only the
	// unscaled form returns 0 at once for x or y == 0.
	auto ex = [&](double z) { return scaled ? x_esum(mu, z) : std::exp(z); };
	if (!scaled && (x == 0.0 || y == 0.0))
		return 0.0;
	double a0 = dmin(a, b);
	if (a0 < 8.0) {
		double lnx, lny;
		// For min(a, b) < 8 the logs are formed directly, with log(1 - x) or log(1 - y) taken
		// through x_alnrel when the other argument is at most 0.375, so the complement is not
		// rounded first.
		if (x <= 0.375) {
			lnx = std::log(x);
			lny = x_alnrel(-x);
		} else if (y <= 0.375) {
			lnx = x_alnrel(-y);
			lny = std::log(y);
		} else {
			lnx = std::log(x);
			lny = std::log(y);
		}
		double z = a * lnx + b * lny;
		if (a0 >= 1.0) {
			z -= x_betaln(a, b);
			return ex(z);
		}
		double b0 = dmax(a, b);
		if (b0 >= 8.0) {
			double u = x_gamln1(a0) + x_algdiv(a0, b0);
			return a0 * ex(z - u);
		}
		if (b0 > 1.0) {
			double u = x_gamln1(a0);
			int n = (int)(b0 - 1.0);
			if (n >= 1) {
				double c = 1.0;
				for (int i = 1; i <= n; i++) {
					b0 -= 1.0;
					c *= (b0 / (a0 + b0));
				}
				u = std::log(c) + u;
			}
			z -= u;
			b0 -= 1.0;
			double apb = a0 + b0, t;
			if (apb > 1.0)
				t = (1.0 + x_gam1(apb - 1.0)) / apb;
			else
				t = 1.0 + x_gam1(apb);
			return a0 * ex(z) * (1.0 + x_gam1(b0)) / t;
		}
		double r = ex(z);
		if (r == 0.0)
			return r;
		double apb = a + b;
		if (apb > 1.0)
			z = (1.0 + x_gam1(apb - 1.0)) / apb;
		else
			z = 1.0 + x_gam1(apb);
		double c = (1.0 + x_gam1(a)) * (1.0 + x_gam1(b)) / z;
		return r * (a0 * c) / (1.0 + a0 / b0);
	}
	// For min(a, b) >= 8, x0 = a/(a + b), y0 = b/(a + b) and lambda = (a + b)(x0 - x). The
	// exponent is written as -(a·u + b·v) with u and v from x_rlog1, so the large parts cancel
	// before exponentiation, and x_bcorr supplies the Stirling correction.
	double h, x0, y0, lambda;
	if (a > b) {
		h = b / a;
		x0 = 1.0 / (1.0 + h);
		y0 = h / (1.0 + h);
		lambda = (a + b) * y - b;
	} else {
		h = a / b;
		x0 = h / (1.0 + h);
		y0 = 1.0 / (1.0 + h);
		lambda = a - (a + b) * x;
	}
	double e = -(lambda / a), u, v;
	if (std::fabs(e) > 0.6)
		u = e - std::log(x / x0);
	else
		u = x_rlog1(&e);
	e = lambda / b;
	if (std::fabs(e) > 0.6)
		v = e - std::log(y / y0);
	else
		v = x_rlog1(&e);
	double z = ex(-(a * u + b * v));
	return Const * std::sqrt(b * x0) * z * std::exp(-x_bcorr(a, b));
}

} // namespace

// Unscaled x^a·y^b/B(a, b).
double x_brcomp(double* a, double* b, double* x, double* y)
{
	return brcompCore(false, 0, *a, *b, *x, *y);
}

// Same value times exp(*mu).
double x_brcmp1(int* mu, double* a, double* b, double* x, double* y)
{
	return brcompCore(true, *mu, *a, *b, *x, *y);
}

// I_x(a, b) - I_x(a + n, b) as a finite sum of up to n terms; x_bratio uses it for shifts of 20
// and of the integer part of b. When n > 1, a >= 1 and a + b >= 1.1(a + 1), x_brcmp1 returns the
// prefactor times exp(mu) and the sum starts from d = exp(-mu), so the scale cancels in r·w.
double x_bup(double* pa, double* pb, double* px, double* py, int* pn, double* peps)
{
	double a = *pa, b = *pb, x = *px, y = *py, eps = *peps;
	int n = *pn;
	double apb = a + b, ap1 = a + 1.0;
	int mu = 0;
	double d = 1.0;
	if (n != 1 && a >= 1.0 && apb >= 1.1 * ap1) {
		int K1 = 1, K0 = 0;
		mu = (int)std::fabs(x_exparg(&K1));
		int k = (int)x_exparg(&K0);
		if (k < mu)
			mu = k;
		d = std::exp(-(double)mu);
	}
	double r = x_brcmp1(&mu, &a, &b, &x, &y) / a;
	if (n == 1 || r == 0.0)
		return r;
	int nm1 = n - 1;
	double w = d;
	int k = 0;
	// k counts the leading terms summed without a convergence test. Terms grow while i < (b -
	// 1)x/y - a, so the test only starts after k, which is capped at n - 1; y <= 1e-4 sums all of
	// them.
	if (b > 1.0) {
		if (y > 1.e-4) {
			double rr = (b - 1.0) * x / y - a;
			if (rr >= 1.0) {
				k = nm1;
				if (rr < (double)nm1)
					k = (int)rr;
			}
		} else
			k = nm1;
	}
	for (int i = 1; i <= k; i++) {
		double l = i - 1;
		d = (apb + l) / (ap1 + l) * x * d;
		w += d;
	}
	if (k != nm1) {
		for (int i = k + 1; i <= nm1; i++) {
			double l = i - 1;
			d = (apb + l) / (ap1 + l) * x * d;
			w += d;
			if (d <= eps * w)
				break;
		}
	}
	return r * w;
}

// Continued fraction for I_x(a, b), multiplied by the x_brcomp prefactor; a zero or NaN prefactor
// is returned at once. lambda, which x_bratio passes as (a + b)·y - b or its mirrored form, enters
// through c = 1 + lambda.
double x_bfrac(double* pa, double* pb, double* px, double* py, double* plambda, double* peps)
{
	double a = *pa, b = *pb, x = *px, y = *py, lambda = *plambda, eps = *peps;
	double r = x_brcomp(pa, pb, px, py);
	if (r == 0.0 || std::isnan(r))
		return r;
	double c = 1.0 + lambda;
	double c0 = b / a;
	double c1 = 1.0 + 1.0 / a;
	double yp1 = y + 1.0;
	double n = 0.0, p = 1.0, s = a + 1.0;
	double an = 0.0, bn = 1.0, anp1 = 1.0, bnp1 = c / c1;
	double rr = c1 / c, r0;
	// the fraction converges long before this; the cap only stops a runaway
	for (int it = 0; it < 10000; it++) {
		n += 1.0;
		double t = n / a;
		double w = n * (b - n) * x;
		double e = a / s;
		double alpha = p * (p + c0) * e * e * (w * x);
		e = (1.0 + t) / (c1 + t + t);
		double beta = n + w / s + e * (c + n * yp1);
		p = 1.0 + t;
		s += 2.0;
		t = alpha * an + beta * anp1;
		an = anp1;
		anp1 = t;
		t = alpha * bn + beta * bnp1;
		bn = bnp1;
		bnp1 = t;
		r0 = rr;
		rr = anp1 / bnp1;
		if (std::fabs(rr - r0) <= eps * rr)
			break;
		// Dividing by bnp1 after each step keeps the convergents bounded; anp1 then holds the
		// current ratio rr.
		an /= bnp1;
		bn /= bnp1;
		anp1 = rr;
		bnp1 = 1.0;
	}
	return r * rr;
}

// P(a, x) and Q(a, x) for a <= 1, given r = x^a·e^-x/Γ(a), which only the continued-fraction
// branch uses. In this file only x_bgrat calls it.
void x_grat1(double* pa, double* px, double* pr, double* p, double* q, double* peps)
{
	double a = *pa, x = *px, r = *pr, eps = *peps;
	// a·x == 0: P is 0 when x <= a (for example x = 0), else 1.
	if (a * x == 0.0) {
		if (x <= a) {
			*p = 0.0;
			*q = 1.0;
		} else {
			*p = 1.0;
			*q = 0.0;
		}
		return;
	}
	if (a == 0.5) {
		double s = std::sqrt(x);
		if (x < 0.25) {
			*p = x_erf1(&s);
			*q = 0.5 + (0.5 - *p);
		} else {
			int K0 = 0;
			*q = x_erfc1(&K0, &s);
			*p = 0.5 + (0.5 - *q);
		}
		return;
	}
	// x < 1.1: a Taylor series gives j, and P = x^a·(1 + h)·(1 - j) with 1 + h = 1/Γ(a + 1). When
	// x^a is near 1, Q is formed from exp(z) - 1 through x_rexp instead, and a negative Q from
	// rounding becomes P = 1, Q = 0.
	if (x < 1.1) {
		double an = 3.0, c = x, sum = x / (a + 3.0), t;
		double tol = 0.1 * eps / (a + 1.0);
		do {
			an += 1.0;
			c = -(c * (x / an));
			t = c / (a + an);
			sum += t;
		} while (std::fabs(t) > tol);
		double j = a * x * ((sum / 6.0 - 0.5 / (a + 2.0)) * x + 1.0 / (a + 1.0));
		double z = a * std::log(x);
		double h = x_gam1(a);
		double g = 1.0 + h;
		bool useExp;
		if (x < 0.25)
			useExp = !(z > -.13394);
		else
			useExp = !(a < x / 2.59);
		if (useExp) {
			double w = std::exp(z);
			*p = w * g * (0.5 + (0.5 - j));
			*q = 0.5 + (0.5 - *p);
			return;
		}
		double l = x_rexp(&z);
		double w = 0.5 + (0.5 + l);
		*q = (w * j - l) * g - h;
		if (*q < 0.0) {
			*p = 1.0;
			*q = 0.0;
			return;
		}
		*p = 0.5 + (0.5 - *q);
		return;
	}
	// x >= 1.1: continued fraction for Q/r, two convergents per step, repeated until they agree to
	// eps relative.
	double a2nm1 = 1.0, a2n = 1.0, b2nm1 = x, b2n = x + (1.0 - a), c = 1.0, am0, an0;
	do {
		a2nm1 = x * a2n + c * a2nm1;
		b2nm1 = x * b2n + c * b2nm1;
		am0 = a2nm1 / b2nm1;
		c += 1.0;
		double cma = c - a;
		a2n = a2nm1 + cma * a2n;
		b2n = b2nm1 + cma * b2n;
		an0 = a2n / b2n;
	} while (std::fabs(an0 - am0) >= eps * an0);
	*q = r * an0;
	*p = 0.5 + (0.5 - *q);
}

// Asymptotic expansion for I_x(a, b) with large a and b <= 1; x_bratio's routes pass a above 15 or
// shifted by 20. The result is added into *w, whose incoming value also widens the stopping test
// through l = *w/u. ierr = 1 means the expansion was not used and *w is unchanged.
void x_bgrat(double* pa, double* pb, double* px, double* py, double* w, double* peps, int* ierr)
{
	double a = *pa, b = *pb, x = *px, y = *py, eps = *peps;
	double c[30], d[30];
	double bm1 = b - 0.5 - 0.5;
	double nu = a + 0.5 * bm1;
	double lnx;
	if (y > 0.375)
		lnx = std::log(x);
	else
		lnx = x_alnrel(-y);
	// z = -nu·log x, so e^-z = x^nu. Together with the b·(1 + gam1(b)) = 1/Γ(b) factor, this makes
	// r = z^b·e^-z/Γ(b) for x_grat1.
	double z = -(nu * lnx);
	if (b * z == 0.0) {
		*ierr = 1;
		return;
	}
	double r = b * (1.0 + x_gam1(b)) * std::exp(b * std::log(z));
	r *= (std::exp(a * lnx) * std::exp(0.5 * bm1 * lnx));
	double u = x_algdiv(b, a) + b * std::log(nu);
	u = r * std::exp(-u);
	if (u == 0.0) {
		*ierr = 1;
		return;
	}
	double p, q;
	x_grat1(&b, &z, &r, &p, &q, &eps);
	double v = 0.25 * (1.0 / nu) * (1.0 / nu);
	double t2 = 0.25 * lnx * lnx;
	double l = *w / u;
	double j = q / r;
	double sum = j;
	double t = 1.0, cn = 1.0, n2 = 0.0;
	// Up to 30 terms: j follows a recurrence started from the x_grat1 Q value, and d is built as a
	// convolution of earlier c and d. The loop stops when a term is within eps of sum + l; a
	// non-positive running sum is reported as ierr = 1.
	for (int n = 1; n <= 30; n++) {
		double bp2n = b + n2;
		j = (bp2n * (bp2n + 1.0) * j + (z + bp2n + 1.0) * t) * v;
		n2 += 2.0;
		t *= t2;
		cn /= (n2 * (n2 + 1.0));
		c[n - 1] = cn;
		double s = 0.0;
		if (n > 1) {
			double coef = b - (double)n;
			for (int i = 1; i <= n - 1; i++) {
				s += (coef * c[i - 1] * d[n - i - 1]);
				coef += b;
			}
		}
		d[n - 1] = bm1 * cn + s / (double)n;
		double dj = d[n - 1] * j;
		sum += dj;
		if (sum <= 0.0) {
			*ierr = 1;
			return;
		}
		if (std::fabs(dj) <= eps * (sum + l))
			break;
	}
	*ierr = 0;
	*w += (u * sum);
}

// Asymptotic expansion for I_x(a, b) when both a and b are large; x_bratio uses it only with both
// above 40 and lambda at most 0.03 times the smaller. lambda is (a + b)·y - b as in x_bfrac, and f
// = a·rlog1(-lambda/a) + b·rlog1(lambda/b) is the exponent; e^-f underflowing to 0 returns 0.
double x_basym(double* pa, double* pb, double* plambda, double* peps)
{
	static const double e0 = 1.12837916709551e0;
	static const double e1 = .353553390593274e0;
	const int num = 20;
	double a = *pa, b = *pb, lambda = *plambda, eps = *peps;
	double a0[21], b0[21], c[21], d[21];
	double h, r0, r1, w0;
	if (a < b) {
		h = a / b;
		r0 = 1.0 / (1.0 + h);
		r1 = (b - a) / b;
		w0 = 1.0 / std::sqrt(a * (1.0 + h));
	} else {
		h = b / a;
		r0 = 1.0 / (1.0 + h);
		r1 = (b - a) / a;
		w0 = 1.0 / std::sqrt(b * (1.0 + h));
	}
	double T1 = -(lambda / a), T2 = lambda / b;
	double f = a * x_rlog1(&T1) + b * x_rlog1(&T2);
	double t = std::exp(-f);
	if (t == 0.0)
		return 0.0;
	double z0 = std::sqrt(f);
	double z = 0.5 * (z0 / e1);
	double z2 = f + f;
	a0[0] = 2.0 / 3.0 * r1;
	c[0] = -(0.5 * a0[0]);
	d[0] = -c[0];
	int K1 = 1;
	double j0 = 0.5 / e0 * x_erfc1(&K1, &z0);
	double j1 = e1;
	double sum = j0 + d[0] * w0 * j1;
	double s = 1.0, h2 = h * h, hn = 1.0, w = w0, znm1 = z, zn = z2;
	// Even n only, two terms per pass (orders n and n + 1). a0 holds series coefficients in h, and
	// b0, c and d are derived from them by convolutions. j0 and j1 follow recurrences started from
	// the scaled erfc. The loop ends after order 21 or when the two new terms are within eps of
	// sum.
	for (int n = 2; n <= num; n += 2) {
		hn = h2 * hn;
		a0[n - 1] = 2.0 * r0 * (1.0 + h * hn) / ((double)n + 2.0);
		int np1 = n + 1;
		s += hn;
		a0[np1 - 1] = 2.0 * r1 * s / ((double)n + 3.0);
		for (int i = n; i <= np1; i++) {
			double r = -(0.5 * ((double)i + 1.0));
			b0[0] = r * a0[0];
			for (int m = 2; m <= i; m++) {
				double bsum = 0.0;
				for (int jj = 1; jj <= m - 1; jj++) {
					int mmj = m - jj;
					bsum += (((double)jj * r - (double)mmj) * a0[jj - 1] * b0[mmj - 1]);
				}
				b0[m - 1] = r * a0[m - 1] + bsum / (double)m;
			}
			c[i - 1] = b0[i - 1] / ((double)i + 1.0);
			double dsum = 0.0;
			for (int jj = 1; jj <= i - 1; jj++) {
				int imj = i - jj;
				dsum += (d[imj - 1] * c[jj - 1]);
			}
			d[i - 1] = -(dsum + c[i - 1]);
		}
		j0 = e1 * znm1 + ((double)n - 1.0) * j0;
		j1 = e1 * zn + (double)n * j1;
		znm1 = z2 * znm1;
		zn = z2 * zn;
		w = w0 * w;
		double t0 = d[n - 1] * w * j0;
		w = w0 * w;
		double t1 = d[np1 - 1] * w * j1;
		sum += (t0 + t1);
		if (std::fabs(t0) + std::fabs(t1) <= eps * sum)
			break;
	}
	double u = std::exp(-x_bcorr(a, b));
	return e0 * t * u * sum;
}

// Computes w = I_x(a, b) and w1 = 1 - w, with y = 1 - x passed separately so the complement is
// available to full accuracy. ierr: 0 success, 1 negative a or b, 2 both zero, 3 or 4 x or y
// outside [0, 1], 5 x + y differing from 1 by more than 3·eps, 6 x = 0 with a = 0, 7 y = 0 with b
// = 0; on these errors both outputs stay 0.
void x_bratio(double a, double b, double x, double y, double* w, double* w1, int* ierr)
{
	double eps = x_spmpar(1);
	*w = *w1 = 0.0;
	if (std::isnan(a) || std::isnan(b) || std::isnan(x) || std::isnan(y)) {
		*w = *w1 = NaN_;
		*ierr = 0;
		return;
	}
	if (a < 0.0 || b < 0.0) {
		*ierr = 1;
		return;
	}
	if (a == 0.0 && b == 0.0) {
		*ierr = 2;
		return;
	}
	if (x < 0.0 || x > 1.0) {
		*ierr = 3;
		return;
	}
	if (y < 0.0 || y > 1.0) {
		*ierr = 4;
		return;
	}
	double z = x + y - 0.5 - 0.5;
	if (std::fabs(z) > 3.0 * eps) {
		*ierr = 5;
		return;
	}
	*ierr = 0;
	// Edge values: x = 0 gives w = 0, y = 0 gives w = 1, and with 0 < x < 1 a zero a or b puts all
	// the mass at one end.
	if (x == 0.0) {
		if (a == 0.0) {
			*ierr = 6;
			return;
		}
		*w = 0.0;
		*w1 = 1.0;
		return;
	}
	if (y == 0.0) {
		if (b == 0.0) {
			*ierr = 7;
			return;
		}
		*w = 1.0;
		*w1 = 0.0;
		return;
	}
	if (a == 0.0) {
		*w = 1.0;
		*w1 = 0.0;
		return;
	}
	if (b == 0.0) {
		*w = 0.0;
		*w1 = 1.0;
		return;
	}
	// eps is floored at 1e-15. When a and b are both below 0.001·eps the ratio is taken as b/(a +
	// b), so a = b gives 0.5.
	eps = dmax(eps, 1.e-15);
	if (dmax(a, b) < 1.e-3 * eps) {
		*w = b / (a + b);
		*w1 = a / (a + b);
		return;
	}

	// swap records that the work runs on the mirrored problem I_y(b, a) = 1 - I_x(a, b); the end
	// label exchanges w and w1 back.
	bool swap = false;
	double a0 = a, b0 = b, x0 = x, y0 = y, lambda = 0.0;
	int n, ierr1 = 0;
	// Looser tolerances: x_bfrac and x_bgrat get 15·eps, x_basym 100·eps.
	double eps15 = 15.0 * eps;
	enum { W_BPSER, W1_BPSER, BFRAC, BASYM, BGRAT_W1, BUP_BGRAT_W1, L140 } route;

	// min(a, b) <= 1: mirror when x > 0.5 so that x0 <= 0.5, then pick x_fpser, x_apser, x_bpser
	// on either side, or an x_bup shift followed by x_bgrat, by the sizes of a0, b0 and x0.
	if (dmin(a0, b0) <= 1.0) {
		if (x > 0.5) {
			swap = true;
			a0 = b;
			b0 = a;
			x0 = y;
			y0 = x;
		}
		if (b0 < dmin(eps, eps * a0)) {
			*w = x_fpser(a0, b0, x0, eps);
			*w1 = 0.5 + (0.5 - *w);
			goto end;
		}
		if (a0 < dmin(eps, eps * b0) && b0 * x0 <= 1.0) {
			*w1 = x_apser(a0, b0, x0, eps);
			*w = 0.5 + (0.5 - *w1);
			goto end;
		}
		if (dmax(a0, b0) > 1.0) {
			if (b0 <= 1.0)
				route = W_BPSER;
			else if (x0 >= 0.3)
				route = W1_BPSER;
			else if (x0 < 0.1 && std::pow(x0 * b0, a0) <= 0.7)
				route = W_BPSER;
			else if (b0 > 15.0)
				route = BGRAT_W1;
			else
				route = BUP_BGRAT_W1;
		} else {
			if (a0 >= dmin(0.2, b0))
				route = W_BPSER;
			else if (std::pow(x0, a0) <= 0.9)
				route = W_BPSER;
			else if (x0 >= 0.3)
				route = W1_BPSER;
			else
				route = BUP_BGRAT_W1;
		}
	} else {
		// Both above 1: lambda = (a + b)(a/(a + b) - x). A negative lambda means x lies above that
		// ratio, and the problem is mirrored so that lambda >= 0.
		if (a > b)
			lambda = (a + b) * y - b;
		else
			lambda = a - (a + b) * x;
		if (lambda < 0.0) {
			swap = true;
			lambda = -lambda;
			a0 = b;
			b0 = a;
			x0 = y;
			y0 = x;
		}
		// b0 < 40 goes to x_bpser when b0·x0 <= 0.7, else to the split at L140. Larger parameters
		// take x_bfrac, or x_basym when the smaller of a0 and b0 exceeds 100 and lambda is at most
		// 0.03 times it.
		if (b0 < 40.0) {
			if (b0 * x0 <= 0.7)
				route = W_BPSER;
			else
				route = L140;
		} else if (a0 > b0) {
			if (b0 <= 100.0 || lambda > b0 * 0.03)
				route = BFRAC;
			else
				route = BASYM;
		} else if (a0 <= 100.0)
			route = BFRAC;
		else if (lambda > a0 * 0.03)
			route = BFRAC;
		else
			route = BASYM;
	}

	// Each route fills one output and derives the other as 0.5 + (0.5 - value); the W1 routes
	// compute the complement directly with the arguments exchanged.
	switch (route) {
	case W_BPSER:
		*w = x_bpser(a0, b0, x0, eps);
		*w1 = 0.5 + (0.5 - *w);
		break;
	case W1_BPSER:
		*w1 = x_bpser(b0, a0, y0, eps);
		*w = 0.5 + (0.5 - *w1);
		break;
	case BFRAC:
		*w = x_bfrac(&a0, &b0, &x0, &y0, &lambda, &eps15);
		*w1 = 0.5 + (0.5 - *w);
		break;
	case BASYM: {
		double eps100 = 100.0 * eps;
		*w = x_basym(&a0, &b0, &lambda, &eps100);
		*w1 = 0.5 + (0.5 - *w);
		break;
	}
	case BGRAT_W1:
		*w1 = 0.0;
		x_bgrat(&b0, &a0, &y0, &x0, w1, &eps15, &ierr1);
		*w = 0.5 + (0.5 - *w1);
		break;
	case BUP_BGRAT_W1:
		// Shift by 20: x_bup gives I_y(b0, a0) - I_y(b0 + 20, a0), and x_bgrat adds the remainder
		// at b0 + 20 into *w1.
		n = 20;
		*w1 = x_bup(&b0, &a0, &y0, &x0, &n, &eps);
		b0 += n;
		x_bgrat(&b0, &a0, &y0, &x0, w1, &eps15, &ierr1);
		*w = 0.5 + (0.5 - *w1);
		break;
	case L140:
		// Splits b0 into an integer n and a fraction in (0, 1]: b0 = 5.3 gives n = 5 and b0 ≈ 0.3;
		// b0 = 5 gives n = 4 and b0 = 1. Since I_y(b, a) = 1 - I_x(a, b), x_bup here yields
		// I_x(a0, b0 + n) - I_x(a0, b0), and adding I_x(a0, b0) from x_bpser or x_bgrat gives the
		// ratio at the original b0.
		n = (int)b0;
		b0 -= (double)n;
		if (b0 == 0.0) {
			n -= 1;
			b0 = 1.0;
		}
		*w = x_bup(&b0, &a0, &y0, &x0, &n, &eps);
		if (x0 <= 0.7) {
			*w += x_bpser(a0, b0, x0, eps);
		} else {
			if (a0 <= 15.0) {
				n = 20;
				*w += x_bup(&a0, &b0, &x0, &y0, &n, &eps);
				a0 += n;
			}
			x_bgrat(&a0, &b0, &x0, &y0, w, &eps15, &ierr1);
		}
		*w1 = 0.5 + (0.5 - *w);
		break;
	}
end:
	// Undoes the mirroring; the early x_fpser and x_apser exits also pass through here.
	if (swap) {
		double t = *w;
		*w = *w1;
		*w1 = t;
	}
}

// ======================================================================
// Incomplete gamma ratio and its inverse (Didonato and Morris)
// ======================================================================

void x_gratio(double* pa, double* px, double* ans, double* qans, int* ind)
{
	// Computes P(a, x) in *ans and Q(a, x) = 1 - P in *qans. *ind = 0 targets about 5e-15 (iop 1),
	// 1 about 5e-7 (iop 2), any other value 5e-4 (iop 3), never finer than eps. *ans = 2 signals
	// invalid input or unreachable accuracy; NaN input gives NaN in both outputs.
	static const double alog10 = 2.30258509299405e0;
	static const double d10 = -.185185185185185e-02, d20 = .413359788359788e-02,
		d30 = .649434156378601e-03, d40 = -.861888290916712e-03,
		d50 = -.336798553366358e-03, d60 = .531307936463992e-03,
		d70 = .344367606892378e-03;
	static const double rt2pin = .398942280401433e0;
	static const double rtpi = 1.77245385090552e0;
	static const double third = .333333333333333e0;
	static const double acc0[3] = { 5.e-15, 5.e-7, 5.e-4 };
	static const double big[3] = { 20.0e0, 14.0e0, 10.0e0 };
	static const double e00[3] = { .25e-3, .25e-1, .14e0 };
	static const double x00[3] = { 31.0e0, 17.0e0, 9.7e0 };
	static const double d0[13] = {
		.833333333333333e-01, -.148148148148148e-01, .115740740740741e-02,
		.352733686067019e-03, -.178755144032922e-03, .391926317852244e-04,
		-.218544851067999e-05, -.185406221071516e-05, .829671134095309e-06,
		-.176659527368261e-06, .670785354340150e-08, .102618097842403e-07,
		-.438203601845335e-08
	};
	static const double d1[12] = {
		-.347222222222222e-02, .264550264550265e-02, -.990226337448560e-03,
		.205761316872428e-03, -.401877572016461e-06, -.180985503344900e-04,
		.764916091608111e-05, -.161209008945634e-05, .464712780280743e-08,
		.137863344691572e-06, -.575254560351770e-07, .119516285997781e-07
	};
	static const double d2[10] = {
		-.268132716049383e-02, .771604938271605e-03, .200938786008230e-05,
		-.107366532263652e-03, .529234488291201e-04, -.127606351886187e-04,
		.342357873409614e-07, .137219573090629e-05, -.629899213838006e-06,
		.142806142060642e-06
	};
	static const double d3[8] = {
		.229472093621399e-03, -.469189494395256e-03, .267720632062839e-03,
		-.756180167188398e-04, -.239650511386730e-06, .110826541153473e-04,
		-.567495282699160e-05, .142309007324359e-05
	};
	static const double d4[6] = {
		.784039221720067e-03, -.299072480303190e-03, -.146384525788434e-05,
		.664149821546512e-04, -.396836504717943e-04, .113757269706784e-04
	};
	static const double d5[4] = {
		-.697281375836586e-04, .277275324495939e-03, -.199325705161888e-03,
		.679778047793721e-04
	};
	static const double d6[2] = { -.592166437353694e-03, .270878209671804e-03 };

	const double a = *pa, x = *px;
	const double e = x_spmpar(1);
	double wk[20];
	double r = 0.0, t, sum, tol, z, c, u, w, l, s, y, rta, c0, c1, c2, c3, c4, c5, c6;
	int n, m;

	if (std::isnan(a) || std::isnan(x)) {
		*ans = *qans = NaN_;
		return;
	}
	if (a < 0.0 || x < 0.0 || (a == 0.0 && x == 0.0)) {
		*ans = 2.0;
		return;
	}
	// certain covers the underflowed cases, where all the mass lies on one side of a: x <= a gives
	// P = 0, Q = 1.
	auto certain = [&]() {
		if (x <= a) {
			*ans = 0.0;
			*qans = 1.0;
		} else {
			*ans = 1.0;
			*qans = 0.0;
		}
	};
	if (a * x == 0.0) {
		certain();
		return;
	}
	int iop = *ind + 1;
	if (iop != 1 && iop != 2)
		iop = 3;
	const double acc = dmax(acc0[iop - 1], e);
	const double e0 = e00[iop - 1];
	const double x0 = x00[iop - 1];

	// which method: 0 Taylor P/R, 1 asymptotic, 2 continued fraction,
	// 3 Temme, 4 Temme l = 1, 5 small a Taylor, 6 finite sums (int), 7 finite
	// sums (half-int)
	int method = -1;
	int i2 = 0;
	double tl = 0.0;
	if (a < 1.0) {
		if (a == 0.5) {
			double sx = std::sqrt(x);
			if (x < 0.25) {
				*ans = x_erf1(&sx);
				*qans = 0.5 + (0.5 - *ans);
			} else {
				int K0 = 0;
				*qans = x_erfc1(&K0, &sx);
				*ans = 0.5 + (0.5 - *qans);
			}
			return;
		}
		// a < 1: Taylor form (method 5) below x = 1.1, else continued fraction with r =
		// a·x^a·e^-x·(1 + gam1(a)) = x^a·e^-x/Γ(a); r underflowing to 0 means Q is 0.
		if (x < 1.1)
			method = 5;
		else {
			double t1 = a * std::log(x) - x;
			u = a * std::exp(t1);
			if (u == 0.0) {
				*ans = 1.0;
				*qans = 0.0;
				return;
			}
			r = u * (1.0 + x_gam1(a));
			method = 2;
		}
	} else if (a >= big[iop - 1]) {
		// Large a: l = x/a, s = 1 - l, z = l - 1 - log l, and y = a·z is the exponent of the
		// prefactor. a·z >= 700 gives a certain result unless x is within 2·eps of a, which
		// reports 2. Temme's expansion is used for |s| <= 0.4, and its l = 1 form when |s| <=
		// e0/√a.
		l = x / a;
		if (l == 0.0) {
			*ans = 0.0;
			*qans = 1.0;
			return;
		}
		s = 0.5 + (0.5 - l);
		z = x_rlog(&l);
		if (z >= 700.0 / a) {
			if (std::fabs(s) <= 2.0 * e) {
				*ans = 2.0;
				return;
			}
			certain();
			return;
		}
		y = a * z;
		rta = std::sqrt(a);
		if (std::fabs(s) <= e0 / rta)
			method = 4;
		else if (std::fabs(s) <= 0.4)
			method = 3;
		else {
			// Otherwise r = x^a·e^-x/Γ(a) in the Stirling form used by x_rcomp for a >= 20, and
			// method -2 selects among the general methods below.
			t = (1.0 / a) * (1.0 / a);
			double t1 = (((0.75 * t - 1.0) * t + 3.5) * t - 105.0) / (a * 1260.0);
			t1 -= y;
			r = rt2pin * rta * std::exp(t1);
			method = -2;
		}
		tl = l;
	} else {
		bool general = true;
		// Middle a with a <= x < x0: when 2a is an integer, Q is a finite sum. Example a = 3, x =
		// 5: i2 = 3 and Q = e^-5·(1 + 5 + 12.5).
		if (!(a > x || x >= x0)) {
			double twoa = a + a;
			long mm = x_fifidint(twoa);
			if (twoa == (double)mm) {
				i2 = (int)(mm / 2);
				method = (a == (double)i2) ? 6 : 7;
				general = false;
			}
		}
		if (general) {
			double t1 = a * std::log(x) - x;
			double aa = a;
			r = std::exp(t1) / x_Xgamm(&aa);
			method = -2;
		}
	}
	// r is ready here; 0 means underflow and a certain result. Taylor series for P while x <=
	// max(a, alog10), continued fraction for Q below x0, asymptotic series for Q from x0 on.
	if (method == -2) {
		if (r == 0.0) {
			certain();
			return;
		}
		if (x <= dmax(a, alog10))
			method = 0;
		else if (x < x0)
			method = 2;
		else
			method = 1;
	}

	switch (method) {
	case 0: {
		// Taylor: terms above 0.001 (at most 20) are kept in wk, the tail is summed until a term
		// is at most acc/2, then the kept terms are added back from the last to the first, so the
		// small terms are summed before the large ones.
		double apn = a + 1.0;
		t = x / apn;
		wk[0] = t;
		for (n = 2; n <= 20; n++) {
			apn += 1.0;
			t *= (x / apn);
			if (t <= 1.e-3)
				break;
			wk[n - 1] = t;
		}
		if (n > 20)
			n = 20;
		sum = t;
		tol = 0.5 * acc;
		do {
			apn += 1.0;
			t *= (x / apn);
			sum += t;
		} while (t > tol);
		int mx = n - 1;
		for (m = 1; m <= mx; m++) {
			n -= 1;
			sum += wk[n - 1];
		}
		*ans = r / a * (1.0 + sum);
		*qans = 0.5 + (0.5 - *ans);
		return;
	}
	case 1: {
		// Asymptotic: terms (a - 1)/x, (a - 1)(a - 2)/x², ... are stored and summed in the same
		// order as the Taylor case; Q = r/x·(1 + sum).
		double amn = a - 1.0;
		t = amn / x;
		wk[0] = t;
		for (n = 2; n <= 20; n++) {
			amn -= 1.0;
			t *= (amn / x);
			if (std::fabs(t) <= 1.e-3)
				break;
			wk[n - 1] = t;
		}
		if (n > 20)
			n = 20;
		sum = t;
		while (std::fabs(t) > acc) {
			amn -= 1.0;
			t *= (amn / x);
			sum += t;
		}
		int mx = n - 1;
		for (m = 1; m <= mx; m++) {
			n -= 1;
			sum += wk[n - 1];
		}
		*qans = r / x * (1.0 + sum);
		*ans = 0.5 + (0.5 - *qans);
		return;
	}
	case 5: {
		// Same series as the x < 1.1 branch of x_grat1, with tolerance 3·acc/(a + 1).
		double an = 3.0;
		c = x;
		sum = x / (a + 3.0);
		tol = 3.0 * acc / (a + 1.0);
		do {
			an += 1.0;
			c = -(c * (x / an));
			t = c / (a + an);
			sum += t;
		} while (std::fabs(t) > tol);
		double j = a * x * ((sum / 6.0 - 0.5 / (a + 2.0)) * x + 1.0 / (a + 1.0));
		z = a * std::log(x);
		double h = x_gam1(a);
		double g = 1.0 + h;
		bool useExp;
		if (x < 0.25)
			useExp = !(z > -.13394);
		else
			useExp = !(a < x / 2.59);
		if (useExp) {
			w = std::exp(z);
			*ans = w * g * (0.5 + (0.5 - j));
			*qans = 0.5 + (0.5 - *ans);
			return;
		}
		l = x_rexp(&z);
		w = 0.5 + (0.5 + l);
		*qans = (w * j - l) * g - h;
		if (*qans < 0.0) {
			*ans = 1.0;
			*qans = 0.0;
			return;
		}
		*ans = 0.5 + (0.5 - *qans);
		return;
	}
	case 6:
	case 7: {
		// Integer a: Q = e^-x·Σ x^k/k! for k < a. Half-integer a starts from erfc(√x) and adds
		// e^-x·x^(k+1/2)/Γ(k + 3/2) terms, so a = 1.5 gives erfc(√x) + 2·√(x/π)·e^-x.
		if (method == 6) {
			sum = std::exp(-x);
			t = sum;
			n = 1;
			c = 0.0;
		} else {
			double rtx = std::sqrt(x);
			int K0 = 0;
			sum = x_erfc1(&K0, &rtx);
			t = std::exp(-x) / (rtpi * rtx);
			n = 0;
			c = -0.5;
		}
		while (n != i2) {
			n += 1;
			c += 1.0;
			t = x * t / c;
			sum += t;
		}
		*qans = sum;
		*ans = 0.5 + (0.5 - *qans);
		return;
	}
	case 2: {
		// Continued fraction for Q/r, with tolerance at least 5·eps.
		tol = dmax(5.0 * e, acc);
		double a2nm1 = 1.0, a2n = 1.0, b2nm1 = x, b2n = x + (1.0 - a), am0, an0;
		c = 1.0;
		do {
			a2nm1 = x * a2n + c * a2nm1;
			b2nm1 = x * b2n + c * b2nm1;
			am0 = a2nm1 / b2nm1;
			c += 1.0;
			double cma = c - a;
			a2n = a2nm1 + cma * a2n;
			b2n = b2nm1 + cma * b2n;
			an0 = a2n / b2n;
		} while (std::fabs(an0 - am0) >= tol * an0);
		*qans = r * an0;
		*ans = 0.5 + (0.5 - *qans);
		return;
	}
	case 3: {
		// Temme: x within 2·eps of a, with a too large for the precision, reports 2. c = e^-y, w
		// is half the scaled erfc(√y), z becomes ±√(2z) (negative for l < 1), and t is a double
		// expansion in z and u = 1/a whose length depends on iop; iop 1 with |s| <= 0.001 takes
		// the shorter form at short1.
		if (std::fabs(s) <= 2.0 * e && a * e * e > 3.28e-3) {
			*ans = 2.0;
			return;
		}
		c = std::exp(-y);
		double sy = std::sqrt(y);
		int K1 = 1;
		w = 0.5 * x_erfc1(&K1, &sy);
		u = 1.0 / a;
		z = std::sqrt(z + z);
		if (tl < 1.0)
			z = -z;
		if (iop == 1) {
			if (std::fabs(s) <= 1.e-3)
				goto short1;
			c0 = ((((((((((((d0[12] * z + d0[11]) * z + d0[10]) * z + d0[9]) * z + d0[8]) * z +
				d0[7]) * z + d0[6]) * z + d0[5]) * z + d0[4]) * z + d0[3]) * z + d0[2]) * z +
				d0[1]) * z + d0[0]) * z - third;
			c1 = (((((((((((d1[11] * z + d1[10]) * z + d1[9]) * z + d1[8]) * z + d1[7]) * z +
				d1[6]) * z + d1[5]) * z + d1[4]) * z + d1[3]) * z + d1[2]) * z + d1[1]) * z +
				d1[0]) * z + d10;
			c2 = (((((((((d2[9] * z + d2[8]) * z + d2[7]) * z + d2[6]) * z + d2[5]) * z +
				d2[4]) * z + d2[3]) * z + d2[2]) * z + d2[1]) * z + d2[0]) * z + d20;
			c3 = (((((((d3[7] * z + d3[6]) * z + d3[5]) * z + d3[4]) * z + d3[3]) * z +
				d3[2]) * z + d3[1]) * z + d3[0]) * z + d30;
			c4 = (((((d4[5] * z + d4[4]) * z + d4[3]) * z + d4[2]) * z + d4[1]) * z + d4[0]) * z + d40;
			c5 = (((d5[3] * z + d5[2]) * z + d5[1]) * z + d5[0]) * z + d50;
			c6 = (d6[1] * z + d6[0]) * z + d60;
			t = ((((((d70 * u + c6) * u + c5) * u + c4) * u + c3) * u + c2) * u + c1) * u + c0;
		} else if (iop == 2) {
			c0 = (((((d0[5] * z + d0[4]) * z + d0[3]) * z + d0[2]) * z + d0[1]) * z + d0[0]) * z - third;
			c1 = (((d1[3] * z + d1[2]) * z + d1[1]) * z + d1[0]) * z + d10;
			c2 = d2[0] * z + d20;
			t = (c2 * u + c1) * u + c0;
		} else
			t = ((d0[2] * z + d0[1]) * z + d0[0]) * z - third;
		goto finish;
	}
	case 4: {
		if (a * e * e > 3.28e-3) {
			*ans = 2.0;
			return;
		}
		// l = 1 form: c and w come from series in y instead of erfc, and iop 1 goes to short1.
		c = 0.5 + (0.5 - y);
		w = (0.5 - std::sqrt(y) * (0.5 + (0.5 - y / 3.0)) / rtpi) / c;
		u = 1.0 / a;
		z = std::sqrt(z + z);
		if (tl < 1.0)
			z = -z;
		if (iop == 1)
			goto short1;
		if (iop == 2) {
			c0 = (d0[1] * z + d0[0]) * z - third;
			c1 = d1[0] * z + d10;
			t = (d20 * u + c1) * u + c0;
		} else
			t = d0[0] * z - third;
		goto finish;
	}
	default:
		*ans = 2.0;
		return;
	}
// short1: shorter coefficient set shared by cases 3 and 4 at full accuracy.
short1:
	c0 = ((((((d0[6] * z + d0[5]) * z + d0[4]) * z + d0[3]) * z + d0[2]) * z + d0[1]) * z + d0[0]) *
		z - third;
	c1 = (((((d1[5] * z + d1[4]) * z + d1[3]) * z + d1[2]) * z + d1[1]) * z + d1[0]) * z + d10;
	c2 = ((((d2[4] * z + d2[3]) * z + d2[2]) * z + d2[1]) * z + d2[0]) * z + d20;
	c3 = (((d3[3] * z + d3[2]) * z + d3[1]) * z + d3[0]) * z + d30;
	c4 = (d4[1] * z + d4[0]) * z + d40;
	c5 = (d5[1] * z + d5[0]) * z + d50;
	c6 = d6[0] * z + d60;
	t = ((((((d70 * u + c6) * u + c5) * u + c4) * u + c3) * u + c2) * u + c1) * u + c0;
// l >= 1 (x >= a) produces Q directly and P as its complement; otherwise P directly.
finish:
	if (tl >= 1.0) {
		*qans = c * (w + rt2pin * t / rta);
		*ans = 0.5 + (0.5 - *qans);
	} else {
		*ans = c * (w - rt2pin * t / rta);
		*qans = 0.5 + (0.5 - *ans);
	}
}

// Finds x with P(a, x) = p, with q = 1 - p given separately. A positive *x0 is used as the start;
// otherwise one is computed. On return a non-negative *ierr is the number of iterations taken.
// Negative codes: -2 a <= 0, -3 no usable start, -4 NaN or p + q off 1 by more than eps, -6 over
// 20 iterations, -7 an iterate went non-positive, -8 accuracy limited by range.
void x_gaminv(double* pa, double* x, double* x0, double* pp, double* pq, int* ierr)
{
	static const double a0 = 3.31125922108741e0, a1 = 11.6616720288968e0,
		a2 = 4.28342155967104e0, a3 = .213623493715853e0, b1 = 6.61053765625462e0,
		b2 = 6.40691597760039e0, b3 = 1.27364489782223e0, b4 = .036117081018842e0,
		c = .577215664901533e0, ln10 = 2.302585e0, tol = 1.e-5;
	static const double amin[2] = { 500.0e0, 100.0e0 };
	static const double bmin[2] = { 1.e-28, 1.e-13 };
	static const double dmin_[2] = { 1.e-06, 1.e-04 };
	static const double emin[2] = { 2.e-03, 6.e-03 };
	static const double eps0[2] = { 1.e-10, 1.e-08 };
	const double a = *pa, p = *pp, q = *pq;
	const double e = x_spmpar(1), xmin = x_spmpar(2), xmax = x_spmpar(3);
	double am1, amax, ap1, ap2, ap3, apn, b = 0.0, c1, c2, c3, c4, c5, d, e2, eps, g, h, pn, qg, qn,
		r, rta, s, s2, sum, t, u, w = 0.0, xn, y, z;
	int iop;
	int K0 = 0;
	double aa = a;

	*x = 0.0;
	if (std::isnan(a) || std::isnan(p) || std::isnan(q)) {
		*x = NaN_;
		*ierr = -4;
		return;
	}
	if (a <= 0.0) {
		*ierr = -2;
		return;
	}
	t = p + q - 1.0;
	if (std::fabs(t) > e) {
		*ierr = -4;
		return;
	}
	*ierr = 0;
	// p = 0 gives x = 0 (already stored) and q = 0 gives xmax. a = 1 is the exponential case x =
	// -log(1 - p), taken through x_alnrel when q >= 0.9; p = 0.05 gives -log(0.95).
	if (p == 0.0)
		return;
	if (q == 0.0) {
		*x = xmax;
		return;
	}
	if (a == 1.0) {
		if (q >= 0.9)
			*x = -x_alnrel(-p);
		else
			*x = -std::log(q);
		return;
	}
	// For a above amax the iteration stops with -8 once x/a is within 2·e of 1. iop 1, chosen when
	// e <= 1e-10, selects the stricter eps, amin, bmin, dmin_ and emin entries.
	e2 = 2.0 * e;
	amax = 0.4e-10 / (e * e);
	iop = 1;
	if (e > 1.e-10)
		iop = 2;
	eps = eps0[iop - 1];
	xn = *x0;

	// 0: Schroder with p, 1: with q
	int mode;
	if (*x0 > 0.0) {
		mode = p > 0.5 ? 1 : 0;
		goto iterate;
	}
	// a <= 1: the start is derived from b = q·Γ(a + 1)/a, with the formula chosen by a and b.
	if (a <= 1.0) {
		double ap = a + 1.0;
		g = x_Xgamm(&ap);
		qg = q * g;
		if (qg == 0.0) {
			*x = xmax;
			*ierr = -8;
			return;
		}
		b = qg / a;
		// This condition reduces to qg > 0.6·a or (a >= 0.30 and b >= 0.45), since b >= 0.45
		// already excludes b < 0.35.
		if (qg > 0.6 * a || (a >= 0.30 || b < 0.35 ? b >= 0.45 : false)) {
			// b large: DM equation 21
			if (b * q <= 1.e-8)
				xn = std::exp(-(q / a + c));
			else if (p > 0.9)
				xn = std::exp((x_alnrel(-q) + x_gamln1(a)) / a);
			else
				xn = std::exp(std::log(p * g) / a);
			if (xn == 0.0) {
				*ierr = -3;
				return;
			}
			// Divides by 1 - xn/(a + 1) as a first correction of the start.
			t = 0.5 + (0.5 - xn / (a + 1.0));
			xn /= t;
			mode = p > 0.5 ? 1 : 0;
			goto iterate;
		}
		if (a < 0.30 && b >= 0.35) {
			t = std::exp(-(b + c));
			u = t * std::exp(t);
			xn = t * std::exp(u);
			mode = p > 0.5 ? 1 : 0;
			goto iterate;
		}
		if (b == 0.0) {
			*x = xmax;
			*ierr = -8;
			return;
		}
		// Small b: y = -log b, and xn is built from y and its logs; for b <= 0.01 the expansion at
		// the series label is used.
		y = -std::log(b);
		s = 0.5 + (0.5 - a);
		z = std::log(y);
		t = y - s * z;
		if (b >= 0.15) {
			xn = y - s * std::log(t) - std::log(1.0 + s / (t + 1.0));
			mode = 1;
			goto iterate;
		}
		if (b > 0.01) {
			u = ((t + 2.0 * (3.0 - a)) * t + (2.0 - a) * (3.0 - a)) / ((t + (5.0 - a)) * t + 2.0);
			xn = y - s * std::log(t) - std::log(u);
			mode = 1;
			goto iterate;
		}
		goto series;
	}
	// a > 1
	if (q > 0.5)
		w = std::log(p);
	else
		w = std::log(q);
	// a > 1: t = √(-2·log min(p, q)) goes into a rational function that gives s, negated when q >
	// 0.5 so that xn falls below a; xn is then a series in s and 1/√a around a, clipped at 0.
	t = std::sqrt(-(2.0 * w));
	s = t - (((a3 * t + a2) * t + a1) * t + a0) / ((((b4 * t + b3) * t + b2) * t + b1) * t + 1.0);
	if (q > 0.5)
		s = -s;
	rta = std::sqrt(a);
	s2 = s * s;
	xn = a + s * rta + (s2 - 1.0) / 3.0 + s * (s2 - 7.0) / (36.0 * rta) -
		((3.0 * s2 + 7.0) * s2 - 16.0) / (810.0 * a) +
		s * ((9.0 * s2 + 256.0) * s2 - 433.0) / (38880.0 * a * rta);
	xn = dmax(xn, 0.0);
	// For a >= amin the start is accepted outright when x/a is within dmin_ of 1.
	if (a >= amin[iop - 1]) {
		*x = xn;
		d = 0.5 + (0.5 - *x / a);
		if (std::fabs(d) <= dmin_[iop - 1])
			return;
	}
	// p > 0.5: iterate on q unless xn >= 3a. Then y = -(log q + ln Γ(a)) either feeds the series
	// (when y >= ln10·max(2, a(a - 1))) or two fixed-point steps of xn = y + (a - 1)·log xn -
	// log(1 - (a - 1)/(xn + 1)).
	if (p > 0.5) {
		if (xn < 3.0 * a) {
			mode = 1;
			goto iterate;
		}
		y = -(w + x_gamln(a));
		d = dmax(2.0, a * (a - 1.0));
		if (y >= ln10 * d) {
			s = 1.0 - a;
			z = std::log(y);
			goto series;
		}
		t = a - 1.0;
		xn = y + t * std::log(xn) - x_alnrel(-(t / (xn + 1.0)));
		xn = y + t * std::log(xn) - x_alnrel(-(t / (xn + 1.0)));
		mode = 1;
		goto iterate;
	}
	// Lower tail with xn <= 0.7(a + 1): w = log p + ln Γ(a + 1). For xn <= 0.15(a + 1), four
	// fixed-point refinements start from *x = 0, and a result at or below emin·(a + 1) is returned
	// as it is; otherwise a series sum corrects xn.
	ap1 = a + 1.0;
	if (xn <= 0.70 * ap1) {
		w += x_gamln(ap1);
		if (xn <= 0.15 * ap1) {
			ap2 = a + 2.0;
			ap3 = a + 3.0;
			*x = std::exp((w + *x) / a);
			*x = std::exp((w + *x - std::log(1.0 + *x / ap1 * (1.0 + *x / ap2))) / a);
			*x = std::exp((w + *x - std::log(1.0 + *x / ap1 * (1.0 + *x / ap2))) / a);
			*x = std::exp((w + *x - std::log(1.0 + *x / ap1 * (1.0 + *x / ap2 * (1.0 + *x / ap3)))) / a);
			xn = *x;
			if (xn <= 1.e-2 * ap1) {
				if (xn <= emin[iop - 1] * ap1)
					return;
				mode = 0;
				goto iterate;
			}
		}
		apn = ap1;
		t = xn / apn;
		sum = 1.0 + t;
		do {
			apn += 1.0;
			t *= (xn / apn);
			sum += t;
		} while (t > 1.e-4);
		t = w - std::log(sum);
		xn = std::exp((xn + t) / a);
		xn *= (1.0 - (a * std::log(xn) - xn - t) / (a - 1.0));
	}
	mode = 0;
	goto iterate;

series:
	// series: expansion of x in powers of 1/y, with coefficients built from s and z = log y; for a
	// <= 1 with b at or below bmin it is returned without iterating.
	c1 = -(s * z);
	c2 = -(s * (1.0 + c1));
	c3 = s * ((0.5 * c1 + (2.0 - a)) * c1 + (2.5 - 1.5 * a));
	c4 = -(s * (((c1 / 3.0 + (2.5 - 1.5 * a)) * c1 + ((a - 6.0) * a + 7.0)) * c1 +
		((11.0 * a - 46.0) * a + 47.0) / 6.0));
	c5 = -(s * ((((-(c1 / 4.0) + (11.0 * a - 17.0) / 6.0) * c1 + ((-(3.0 * a) + 13.0) * a - 13.0)) *
		c1 + 0.5 * (((2.0 * a - 25.0) * a + 72.0) * a - 61.0)) * c1 +
		(((25.0 * a - 195.0) * a + 477.0) * a - 379.0) / 12.0));
	xn = (((c5 / y + c4) / y + c3) / y + c2) / y + c1 + y;
	if (a <= 1.0 && b <= bmin[iop - 1]) {
		*x = xn;
		return;
	}
	mode = 1;

iterate:
	// Above p = 0.5 Q is always the target, so the smaller tail drives the correction. A target
	// within 1e10·xmin returns -8.
	if (mode == 0 && p > 0.5)
		mode = 1;
	{
		const double target = mode == 0 ? p : q;
		if (target <= 1.e10 * xmin) {
			*x = xn;
			*ierr = -8;
			return;
		}
		am1 = a - 0.5 - 0.5;
		for (;;) {
			if (a > amax) {
				d = 0.5 + (0.5 - xn / a);
				if (std::fabs(d) <= e2) {
					*x = xn;
					*ierr = -8;
					return;
				}
			}
			if (*ierr >= 20) {
				*ierr = -6;
				return;
			}
			*ierr += 1;
			// Each step evaluates P and Q at xn with *ind = 0 and r = x_rcomp(a, xn), which is xn
			// times the density, so t is the Newton correction relative to xn. When t and w·t are
			// both small, the second-order term w·t² is added (Schroder step).
			x_gratio(&aa, &xn, &pn, &qn, &K0);
			if (pn == 0.0 || qn == 0.0) {
				*x = xn;
				*ierr = -8;
				return;
			}
			r = x_rcomp(&aa, &xn);
			if (r == 0.0) {
				*x = xn;
				*ierr = -8;
				return;
			}
			t = mode == 0 ? (pn - p) / r : (q - qn) / r;
			w = 0.5 * (am1 - xn);
			if (std::fabs(t) <= 0.1 && std::fabs(w * t) <= 0.1) {
				h = t * (1.0 + w * t);
				*x = xn * (1.0 - h);
				if (*x <= 0.0) {
					*ierr = -7;
					return;
				}
				if (std::fabs(w) >= 1.0 && std::fabs(w) * t * t <= eps)
					return;
				d = std::fabs(h);
			} else {
				*x = xn * (1.0 - t);
				if (*x <= 0.0) {
					*ierr = -7;
					return;
				}
				d = std::fabs(t);
			}
			// Converged once the relative step is within eps, or within tol with the computed p or
			// q matching the target to tol relative. A Schroder step also ends early when |w| >= 1
			// and |w|·t² <= eps.
			xn = *x;
			if (d > tol)
				continue;
			if (d <= eps)
				return;
			if (mode == 0 ? std::fabs(p - pn) <= tol * p : std::fabs(q - qn) <= tol * q)
				return;
		}
	}
}

} // namespace TORVEL
