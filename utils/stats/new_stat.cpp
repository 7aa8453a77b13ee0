/*
 * Computes special functions for statistics: Gamma and log-Gamma, log-Beta, the incomplete beta
 * function and its inverse, the regularized incomplete gamma for a half-integer shape df/2, the
 * chi-square upper tail and its quantile, and Student t tail areas. P_chiSquare calls
 * gamma_incomplete_imp2, which picks a finite sum, a power series, a continued fraction or an
 * asymptotic expansion and complements the result when it got the other tail. inverse_chiprob
 * starts from the guess of find_inverse_gamma2 and refines it by Halley steps. Each step calls
 * gamma_incomplete_imp2 for the value and the density. The functions share only constant tables,
 * and inputs they cannot handle end in __halt.
 */
#include "utils/stats/new_stat.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "core/common.h"
#include "utils/stats/dcdflib.h"
#include "utils/stats/stat_normal.h"
#include "utils/stats/util_random.h"

namespace TORVEL {

namespace {

const double NaN_ = std::numeric_limits<double>::quiet_NaN();
const double Inf_ = std::numeric_limits<double>::infinity();
// Natural logs of √(2π) and √(π/2), used by Stirling's formula and by its reflected form for
// negative arguments.
const double LN_SQRT_2PI = 0.9189385332046728;
const double LN_SQRT_PId2 = 0.22579135264472744;
const double PI_ = 3.141592653589793;
const double SQRT_PI = 1.7724538509055159;
const double ONE_SQRT_PI = 0.5641895835477563;
// Series end after a term of at most 2^-42; 2^-44 is the smallest argument
// the incomplete gamma evaluates.
const double SERIES_EPS = 2.2737367544323206e-13;
const double X_TINY = 5.684341886080802e-14;

// ln |Gamma(x)| without touching the process-wide signgam.
inline double lgammaSafe(double x)
{
	// lgamma_r writes the sign of Gamma(x) into s, which is dropped, so only ln|Gamma(x)| comes
	// back.
	int s;
	return lgamma_r(x, &s);
}

// n! for n < 30.
const double kFactorials[30] = {
	1.0, 1.0, 2.0, 6.0, 24.0, 120.0, 720.0, 5040.0, 40320.0, 362880.0,
	3628800.0, 39916800.0, 479001600.0, 6227020800.0, 87178291200.0,
	1307674368000.0, 20922789888000.0, 355687428096000.0,
	6402373705728000.0, 121645100408832000.0, 2432902008176640000.0,
	51090942171709440000.0, 1124000727777607680000.0,
	25852016738884976640000.0, 620448401733239439360000.0,
	15511210043330985984000000.0, 403291461126605635584000000.0,
	10888869450418352160768000000.0, 304888344611713860501504000000.0,
	8841761993739701954543616000000.0
};

} // namespace

// ======================================================================
// Gamma and beta functions
// ======================================================================

double x_truncate(double x)
{
	// Rounds toward zero, so -2.7 gives -2 and 2.7 gives 2; callers compare x with this value to
	// detect whole numbers.
	return x >= 0.0 ? std::floor(x) : std::ceil(x);
}

// Returns what remains of ln Gamma(x) after ln√(2π) + (x−0.5)ln x − x, which is how lgammafn_sign
// and lbeta add it; it is defined only for x ≥ 10 and gives NaN below.
double lgammacor(double x)
{
	static const double algmcs[15] = {
		+.1666389480451863247205729650822e+0,
		-.1384948176067563840732986059135e-4,
		+.9810825646924729426157171547487e-8,
		-.1809129475572494194263306266719e-10,
		+.6221098041892605227126015543416e-13,
		-.3399615005417721944303330599666e-15,
		+.2683181998482698748957538846666e-17,
		-.2868042435101412131286541333333e-19,
		+.3962837061046434803679306666666e-21,
		-.6831888753985766870111999999999e-23,
		+.1429227355942498147573333333333e-24,
		-.3547598158101070547199999999999e-26,
		+.1025680058010470912000000000000e-27,
		-.3401102254316748799999999999999e-29,
		+.1276642195630062933333333333333e-30
	};
	const double xbig = 94906265.62425156;
	if (std::isnan(x))
		return x;
	if (x < 10.0)
		return NaN_;
	if (x < xbig) {
		double t = 10.0 / x;
		// t = 10/x lies in (0,1], so 2t²−1 maps x = 10 to 1 and large x towards −1; only the first
		// 5 of the 15 coefficients are used.
		return chebyshev_eval(t * t * 2.0 - 1.0, algmcs, 5) / x;
	}
	return 1.0 / (x * 12.0);
}

double gammafn(double x)
{
	static const double gamcs[42] = {
		+.8571195590989331421920062399942e-2,
		+.4415381324841006757191315771652e-2,
		+.5685043681599363378632664588789e-1,
		-.4219835396418560501012500186624e-2,
		+.1326808181212460220584006796352e-2,
		-.1893024529798880432523947023886e-3,
		+.3606925327441245256578082217225e-4,
		-.6056761904460864218485548290365e-5,
		+.1055829546302283344731823509093e-5,
		-.1811967365542384048291855891166e-6,
		+.3117724964715322277790254593169e-7,
		-.5354219639019687140874081024347e-8,
		+.9193275519859588946887786825940e-9,
		-.1577941280288339761767423273953e-9,
		+.2707980622934954543266540433089e-10,
		-.4646818653825730144081661058933e-11,
		+.7973350192007419656460767175359e-12,
		-.1368078209830916025799499172309e-12,
		+.2347319486563800657233471771688e-13,
		-.4027432614949066932766570534699e-14,
		+.6910051747372100912138336975257e-15,
		-.1185584500221992907052387126192e-15,
		+.2034148542496373955201026051932e-16,
		-.3490054341717405849274012949108e-17,
		+.5987993856485305567135051066026e-18,
		-.1027378057872228074490069778431e-18,
		+.1762702816060529824942759660748e-19,
		-.3024320653735306260958772112042e-20,
		+.5188914660218397839717833550506e-21,
		-.8902770842456576692449251601066e-22,
		+.1527474068493342602274596891306e-22,
		-.2620731256187362900257328332799e-23,
		+.4496464047830538670331046570666e-24,
		-.7714712731336877911703901525333e-25,
		+.1323635453126044036486572714666e-25,
		-.2270999412942928816702313813333e-26,
		+.3896418998003991449320816639999e-27,
		-.6685198115125953327792127999999e-28,
		+.1146998663140024384347613866666e-28,
		-.1967938586345134677295103999999e-29,
		+.3376448816585338090334890666666e-30,
		-.5793070335782135784625493333333e-31
	};
	const double xmin = -170.5674972726612;
	const double xmax = 171.61447887182297;
	const double xsml = 2.2474362225598545e-308;

	if (std::isnan(x))
		return x;
	if (x == 0.0 || (x < 0.0 && x == x_truncate(x)))
		return NaN_;

	double y = std::fabs(x), value;
	// Splits x into y = x − floor(x) in [0,1) and approximates Gamma(1+y) by the series; e.g. x =
	// 3.5 gives y = 0.5, n = 2 and value·1.5·2.5 = Gamma(3.5), while x = 0.5 gives n = −1 and
	// Gamma(1.5)/0.5.
	if (y <= 10.0) {
		int n = (int)x;
		if (x < 0.0)
			--n;
		y = x - n;
		--n;
		value = chebyshev_eval(y * 2.0 - 1.0, gamcs, 22) + 0.9375;
		if (n == 0)
			return value;
		if (n < 0) {
			// For x < 1 a tiny fractional part means x sits just above a pole, where the division
			// would overflow.
			if (y < xsml)
				return x > 0.0 ? Inf_ : -Inf_;
			n = -n;
			for (int i = 0; i < n; i++)
				value /= (x + i);
			return value;
		}
		for (int i = 1; i <= n; i++)
			value *= (y + i);
		return value;
	}
	// Past xmax the result overflows a double, and below xmin it underflows to zero.
	if (x > xmax)
		return Inf_;
	if (x < xmin)
		return 0.0;
	// Whole arguments up to 50 use the exact product (y−1)!, e.g. y = 5 multiplies 2·3·4 = 24;
	// other arguments use Stirling's form with x_stirlerr as its correction.
	if (y <= 50.0 && y == (double)(int)y) {
		value = 1.0;
		for (int i = 2; i < y; i++)
			value *= i;
	} else
		value = std::exp((y - 0.5) * std::log(y) - y + LN_SQRT_2PI + x_stirlerr(y));
	if (x > 0.0)
		return value;
	// Reflection for negative x with y = −x: Gamma(x) = −π / (y·sin(πy)·Gamma(y)).
	double s = std::sin(PI_ * y);
	if (s == 0.0)
		return Inf_;
	return -PI_ / (y * s * value);
}

double lgammafn_sign(double x, int* sign)
{
	const double xmax = 2.5327372760800758e305;
	if (sign != nullptr) {
		*sign = 1;
		// Gamma is negative on (−1,0), (−3,−2), …; e.g. x = −0.5 has floor(0.5) = 0 even, giving
		// −1, and x = −1.5 has floor 1, giving +1.
		if (x < 0.0 && std::fmod(std::floor(-x), 2.0) == 0.0)
			*sign = -1;
	}
	if (std::isnan(x))
		return x;
	if (x <= 0.0 && x == x_truncate(x))
		return Inf_;
	double y = std::fabs(x);
	// Near zero Gamma(x) ≈ 1/x, so its log is −ln|x|.
	if (y < 1e-306)
		return -std::log(y);
	if (y <= 10.0)
		return std::log(std::fabs(gammafn(x)));
	if (y > xmax)
		return Inf_;
	if (x > 0.0)
		return LN_SQRT_2PI + (x - 0.5) * std::log(x) - x + lgammacor(x);
	double s = std::fabs(std::sin(PI_ * y));
	if (s == 0.0)
		__halt("lgammafn_sign", " ** should NEVER happen! *** [lgamma: Neg.int, y=%g]\n", y);
	// Log form of the reflection formula, with lgammacor of the positive counterpart y.
	return LN_SQRT_PId2 + (x - 0.5) * std::log(y) - x - std::log(s) - lgammacor(y);
}

double lgammafn(double x)
{
	return lgammafn_sign(x, nullptr);
}

double lbeta(double a, double b)
{
	if (std::isnan(a) || std::isnan(b))
		return a + b;
	// Orders the arguments so p ≤ q, which lets the cases below test only the smaller one or the
	// larger one.
	double p = a < b ? a : b;
	double q = a < b ? b : a;
	if (p < 0.0)
		return NaN_;
	if (p == 0.0)
		return Inf_;
	if (q == Inf_)
		return -Inf_;
	// When both arguments are at least 10, every log-gamma is written as Stirling terms plus
	// lgammacor; the leading terms are merged into logs of p/(p+q) to avoid subtracting large
	// numbers.
	if (p >= 10.0) {
		double corr = lgammacor(p) + lgammacor(q) - lgammacor(p + q);
		return std::log(q) * -0.5 + LN_SQRT_2PI + corr + (p - 0.5) * std::log(p / (p + q)) +
			q * util_log1p(-p / (p + q));
	}
	if (q >= 10.0) {
		double corr = lgammacor(q) - lgammacor(p + q);
		return lgammafn(p) + corr + p - p * std::log(p + q) +
			(q - 0.5) * util_log1p(-p / (p + q));
	}
	// x_alngam takes its argument by pointer, so local copies are passed.
	if (p < 1e-306) {
		double pp = p, qq = q, pq = p + q;
		return x_alngam(&pp) + (x_alngam(&qq) - x_alngam(&pq));
	}
	// Dividing Gamma(q) by Gamma(p+q) before multiplying by Gamma(p) keeps the intermediate value
	// within range for arguments up to 10.
	return std::log(gammafn(p) * (gammafn(q) / gammafn(p + q)));
}

double x_betaPraw(double x, double a, double b, int lower_tail, int log_p)
{
	if (log_p)
		__halt("x_betaPraw", "log_p is not allowed");
	double w, wc;
	int ierr;
	// x_bratio returns both tails, w = I_x(a,b) and wc = 1 − w; 0.5 − x + 0.5 is the complement 1
	// − x.
	x_bratio(a, b, x, 0.5 - x + 0.5, &w, &wc, &ierr);
	// Codes 0 and 8 pass silently; any other code prints a notice, but the value is still
	// returned.
	if (ierr != 0 && ierr != 8)
		__notice(1, "x_betaPraw", "pbeta_raw() -> bratio() gave error code %d\n", ierr);
	return lower_tail ? w : wc;
}

// Solves I_x(p,q) = alpha for x. It starts from an approximate guess, then takes Newton steps on
// the regularized incomplete beta, shrinking each step until it stays inside [0,1] and within the
// last accepted step size.
double qbeta(double alpha, double p, double q, int lower_tail, int log_p)
{
	const double fpu = 3e-308;
	const double acu_min = 1e-300;
	const double lower = fpu;
	const double upper = 0.9999999999999998;
	const double const1 = 2.30753, const2 = 0.27061, const3 = 0.99229, const4 = 0.04481;

	if (std::isnan(p) || std::isnan(q) || std::isnan(alpha))
		return p + q + alpha;
	if (p < 0.0 || q < 0.0)
		return NaN_;
	if (log_p) {
		if (alpha > 0.0)
			return NaN_;
		if (alpha == 0.0)
			return lower_tail ? 1.0 : 0.0;
		if (alpha == -Inf_)
			return lower_tail ? 0.0 : 1.0;
	} else {
		if (alpha < 0.0 || alpha > 1.0)
			return NaN_;
		if (alpha == 0.0)
			return lower_tail ? 0.0 : 1.0;
		if (alpha == 1.0)
			return lower_tail ? 1.0 : 0.0;
	}
	double p_;
	if (log_p) {
		p_ = lower_tail ? std::exp(alpha) : -util_expm1(alpha);
		if (p_ == 0.0 || p_ == 1.0)
			return p_;
	} else
		p_ = lower_tail ? alpha : (0.5 - alpha + 0.5);

	double logbeta = lbeta(p, q);
	bool swap_tail;
	double a, pp, qq;
	// It always works with a tail probability a ≤ 0.5; above that it swaps the shapes and the
	// tail, and flips the result back at the end.
	if (p_ <= 0.5) {
		a = p_;
		pp = p;
		qq = q;
		swap_tail = false;
	} else {
		// For a non-log upper tail, alpha already equals 1 − p_, so it is taken directly rather
		// than recomputed with rounding loss.
		a = (!lower_tail && !log_p) ? alpha : 1.0 - p_;
		pp = q;
		qq = p;
		swap_tail = true;
	}

	// initial approximation
	double r = std::sqrt(-2.0 * std::log(a));
	// y approximates the standard normal quantile of upper-tail probability a by a rational
	// function of r = √(−2 ln a).
	double y = r - (const1 + const2 * r) / (1.0 + (const3 + const4 * r) * r);
	double s, t, h, w, xinbta;
	// When both shapes exceed 1, the guess comes from a normal approximation; otherwise it comes
	// from a cube-root chi-square approximation with 2·qq degrees of freedom.
	if (pp > 1.0 && qq > 1.0) {
		r = (y * y - 3.0) / 6.0;
		s = 1.0 / (pp + pp - 1.0);
		t = 1.0 / (qq + qq - 1.0);
		h = 2.0 / (s + t);
		w = y * std::sqrt(h + r) / h - (t - s) * (r + 5.0 / 6.0 - 2.0 / (3.0 * h));
		xinbta = pp / (pp + qq * std::exp(w + w));
	} else {
		r = qq + qq;
		t = 1.0 / (9.0 * qq);
		t = r * std::pow(1.0 - t + y * std::sqrt(t), 3.0);
		if (t <= 0.0)
			xinbta = 1.0 - std::exp((util_log1p(-a) + std::log(qq) + logbeta) / qq);
		else {
			t = (4.0 * pp + r - 2.0) / t;
			if (t <= 1.0)
				xinbta = std::exp((std::log(a * pp) + logbeta) / pp);
			else
				xinbta = 1.0 - 2.0 / (t + 1.0);
		}
	}
	// Guesses outside (fpu, 1 − 2^-52) are replaced by 0.5.
	if (xinbta < lower || xinbta > upper)
		xinbta = 0.5;

	// The target accuracy tightens for large pp and for a near 0.5, and never goes below 1e-300.
	double acu = fmax2(acu_min, std::pow(10.0, -13.0 - 2.5 / (pp * pp) - 0.5 / (a * a)));
	double tx = 0.0, prev = 0.0, yprev = 0.0, adj = 1.0;
	r = 1.0 - pp;
	t = 1.0 - qq;
	for (int i_pb = 0; i_pb < 1000; i_pb++) {
		double wc;
		int ierr;
		x_bratio(pp, qq, xinbta, 0.5 - xinbta + 0.5, &y, &wc, &ierr);
		if (ierr != 0 && ierr != 8)
			__notice(1, "qbeta", "pbeta_raw() -> bratio() gave error code %d\n", ierr);
		if (std::isnan(y))
			return NaN_;
		// r = 1 − pp and t = 1 − qq, so this multiplies by 1/density and y becomes the Newton step
		// (I_x − a)/f(x).
		y = (y - a) * std::exp(logbeta + r * std::log(xinbta) + t * util_log1p(-xinbta));
		// After a sign change of the residual, the allowed step size is reset to the last
		// adjustment, which shrinks the bracket around the root.
		if (y * yprev <= 0.0)
			prev = fmax2(std::fabs(adj), fpu);
		double g = 1.0;
		bool converged = false;
		// Divides the step by 3 until it is smaller than prev and keeps tx in [0,1]. It accepts a
		// strictly interior tx, and stops outright once prev or |y| is within acu.
		for (int i_inn = 0; i_inn < 1000; i_inn++) {
			adj = g * y;
			if (std::fabs(adj) < prev) {
				tx = xinbta - adj;
				if (tx >= 0.0 && tx <= 1.0) {
					if (prev <= acu || std::fabs(y) <= acu) {
						converged = true;
						break;
					}
					if (tx != 0.0 && tx != 1.0)
						break;
				}
			}
			g /= 3.0;
		}
		if (converged)
			break;
		// A relative change below 1e-15 ends the outer loop even without reaching acu.
		if (std::fabs(tx - xinbta) < 1e-15 * xinbta)
			break;
		xinbta = tx;
		yprev = y;
	}
	return swap_tail ? 1.0 - xinbta : xinbta;
}

// ======================================================================
// Incomplete gamma function for a = df/2
// ======================================================================

double erfc_fast(double z)
{
	// Fitted approximation of erfc(z) for z ≥ 0, as an exponential of a polynomial in t =
	// 1/(1+z/2); every caller passes a square root, so z is never negative.
	double t = 1.0 / (1.0 + 0.5 * z);
	return t * std::exp(-z * z - 1.26551223 + t * (1.00002368 + t * (0.37409196 +
		t * (0.09678418 + t * (-0.18628806 + t * (0.27886807 + t * (-1.13520398 +
		t * (1.48851587 + t * (-0.82215223 + t * 0.17087277)))))))));
}

// For a whole-number shape a, Q(a,x) = e^{-x}·Σ_{k<a} x^k/k!; e.g. a = 2, x = 3 gives e^{-3}·(1+3)
// ≈ 0.199.
double finite_gamma_q(unsigned a, double x, double* pderiv)
{
	double e = std::exp(-x);
	double sum = e;
	// If e^{-x} underflowed, every term is zero, so the sum is skipped.
	if (sum != 0.0) {
		double term = sum;
		for (unsigned k = 1; k < a; ++k) {
			term = term * x / k;
			sum += term;
		}
	}
	if (pderiv)
		*pderiv = e * std::pow(x, (double)a) / kFactorials[a - 1];
	return sum;
}

// For a half-integer a, Q(a,x) = erfc(√x) plus one term per step from 1/2 up to a. The first added
// term 2√x·e^{-x}/√π is Q(3/2,x) − Q(1/2,x), and each next term gains a factor x/(j+0.5).
double finite_half_gamma_q(double a, double x, double* pderiv)
{
	double s = std::sqrt(x);
	double e = erfc_fast(s);
	if (e != 0.0 && a > 1.0) {
		double term = 2.0 * x * std::exp(-x) / (s * SQRT_PI);
		double sum = term;
		for (double j = 1.0; j + 0.5 < a; j += 1.0) {
			term = term * x / (j + 0.5);
			sum += term;
		}
		e += sum;
		// For a > 1 the derivative is reported as 0, and gamma_incomplete_imp2 then takes it from
		// regularized_gamma_prefix; for a = 1/2 it is √x·e^{-x}/√π directly.
		if (pderiv)
			*pderiv = 0.0;
	} else if (pderiv)
		*pderiv = s * std::exp(-x) / SQRT_PI;
	return e;
}

// Adds 1 + x/(a+1) + x²/((a+1)(a+2)) + … onto init, stopping after the first term ≤ SERIES_EPS;
// there is no iteration cap, and the loop ends because the ratio x/(a+k) falls below one.
double lower_gamma_series(double a, double x, double init)
{
	double sum = init, term = 1.0;
	for (;;) {
		double t = term;
		a += 1.0;
		term *= x / a;
		sum += t;
		if (std::fabs(t) <= SERIES_EPS)
			break;
	}
	return sum;
}

double upper_gamma_fraction(double a, double z)
{
	const double tiny = 1e-30;
	// Evaluates the continued fraction for Q(a,z) by the modified Lentz method. tiny replaces
	// near-zero denominators to avoid division by zero, and the caller multiplies the result by
	// the prefix.
	double bk = z - a + 3.0;
	double f = bk;
	if (std::fabs(f) < tiny)
		f = tiny;
	double u = f, v = 0.0;
	for (int k = 2; k <= 100; k++) {
		double ak = k * (a - k);
		bk += 2.0;
		v = bk + ak * v;
		if (std::fabs(v) < tiny)
			v = tiny;
		v = 1.0 / v;
		u = bk + ak / u;
		if (std::fabs(u) < tiny)
			u = tiny;
		double delta = u * v;
		f *= delta;
		// Stops at relative change 3e-7 or after 99 steps, using whatever value was reached.
		if (std::fabs(delta - 1.0) < 3e-7 || k - 1 >= 99)
			break;
	}
	return 1.0 / (z - a + 1.0 + (a - 1.0) / f);
}

// Adds Σ_{n≥1} (−x)^n/(n!·(a+n)) onto init; e.g. the first term is −x/(a+1) and the second
// x²/(2(a+2)).
double small_gamma2_series(double a, double x, double init)
{
	double sum = init;
	double result = -x;
	double n = 1.0;
	for (;;) {
		double r = result / (a + n);
		n += 1.0;
		result = -result * x / n;
		sum += r;
		if (std::fabs(r) <= SERIES_EPS)
			break;
	}
	return sum;
}

// Shape-1/2 case: stores Gamma(1/2) = √π in *gammaHalf, stores √x·e^{-x}/√π in *deriv, and returns
// the upper part, or its negation when lowerWanted is set.
double tgamma_small_upper_part_df1(unsigned lowerWanted, double x, double* deriv,
	double* gammaHalf)
{
	*gammaHalf = SQRT_PI;
	double s = std::sqrt(x);
	double r = 2.0 * (-0.11377307454724206 - (s - 1.0));
	if (deriv)
		*deriv = s / (std::exp(x) * SQRT_PI);
	double init = lowerWanted ? SQRT_PI : 0.0;
	double total = (init - r) / s;
	total = small_gamma2_series(0.5, x, total);
	double result = -s * total;
	return lowerWanted ? -result : result;
}

double lanczos_sum_expg_scaled_recip(double z)
{
	// num is the expansion of z(z+1)(z+2)(z+3)(z+4); e.g. z = 1 gives 120 / 80.2308 ≈ 1.4957.
	static const double num[6] = { 0.0, 24.0, 50.0, 35.0, 10.0, 1.0 };
	static const double den[6] = {
		32.81244541029783, 32.12388941444332, 12.58034729455216,
		2.4634444783532414, 0.24120105482588, 0.0094469677045392
	};
	double n, d;
	if (z <= 1.0) {
		n = num[5];
		d = den[5];
		for (int i = 4; i >= 0; i--) {
			n = n * z + num[i];
			d = d * z + den[i];
		}
	} else {
		// For z > 1 both polynomials are evaluated in 1/z from the top coefficient down, which
		// divides each by z^5; the ratio is unchanged and nothing overflows.
		double zi = 1.0 / z;
		n = num[0];
		d = den[0];
		for (int i = 1; i <= 5; i++) {
			n = n * zi + num[i];
			d = d * zi + den[i];
		}
	}
	return n / d;
}

double log1pmx(double x)
{
	// Computes ln(1+x) − x; tiny |x| keeps only the leading term −x²/2.
	if (std::fabs(x) < 3.371747880871522e-07)
		return -x * x / 2.0;
	// The series diverges for |x| >= 1 and creeps near it: there, and past
	// a bounded number of terms, the closed form
	if (!(std::fabs(x) < 1.0))
		return std::log1p(x) - x;
	double sum = 0.0, power = x;
	for (int k = 2; k <= 10000; k++) {
		power *= -x;
		double term = power / k;
		sum += term;
		if (std::fabs(term) <= SERIES_EPS)
			return sum;
	}
	return std::log1p(x) - x;
}

// Returns z^a·e^{-z}/Gamma(a), which divided by z is the gamma density. For a < 1 it uses the
// closed form for a = 1/2; otherwise it uses a Lanczos-style form with agh = a + g − 0.5.
double regularized_gamma_prefix(double a, double z)
{
	const double g = 5.581;
	if (a < 1.0)
		return std::exp(-z) * std::sqrt(z) * ONE_SQRT_PI;
	double agh = a + g - 0.5;
	double d = (z - a - g + 0.5) / agh;
	double prefix;
	// For large a with z near a, the log1pmx form avoids the cancellation in a·ln(z/agh) + a − z.
	if (std::fabs(d * d * a) <= 100.0 && a > 150.0)
		prefix = std::exp(a * log1pmx(d) + z * (0.5 - g) / agh);
	else {
		double alz = a * std::log(z / agh);
		double amz = a - z;
		double lo = alz < amz ? alz : amz;
		double hi = alz < amz ? amz : alz;
		// Both exponent parts are tested against the range exp can handle. Beyond it, halves or
		// quarters are raised and then squared; e.g. alz = −750, amz = 30 fails the first test,
		// and gives sq = e^{-360}, so sq² = e^{-720}.
		if (lo > -708.0 && hi < 709.0)
			prefix = std::pow(z / agh, a) * std::exp(amz);
		else if (lo > -1416.0 && hi < 1418.0) {
			double sq = std::pow(z / agh, a / 2.0) * std::exp(amz / 2.0);
			prefix = sq * sq;
		} else if (lo > -2832.0 && hi < 2836.0 && z > a) {
			double sq = std::pow(z / agh, a / 4.0) * std::exp(amz / 4.0);
			prefix = sq * sq;
			prefix *= prefix;
		} else if (amz / a > -708.0 && amz / a < 709.0)
			prefix = std::pow(std::exp(amz / a) * z / agh, a);
		else
			prefix = std::exp(alz + amz);
	}
	// 0.36787944… is e^{-1}.
	prefix *= std::sqrt(agh * 0.36787944117144233);
	return prefix * lanczos_sum_expg_scaled_recip(a);
}

double igamma_temme_large(double a, double x)
{
	static const double C0[7] = {
		-0.333333333, 0.0833333333, -0.0148148148, 0.00115740741,
		0.000352733686, -0.000178755144, 0.391926318e-4
	};
	static const double C1[5] = {
		-0.00185185185, -0.00347222222, 0.00264550265, -0.000990226337, 0.000205761317
	};
	static const double C2[3] = { 0.00413359788, -0.00268132716, 0.000771604938 };
	// An asymptotic expansion for large a with x near a. phi = sigma − ln(1+sigma) ≥ 0, and z
	// carries the sign of x − a.
	double sigma = (x - a) / a;
	double phi = -log1pmx(sigma);
	double y = a * phi;
	double z = std::sqrt(2.0 * phi);
	if (x < a)
		z = -z;
	auto poly = [z](const double* c, int n) {
		double r = c[n - 1];
		for (int i = n - 2; i >= 0; i--)
			r = r * z + c[i];
		return r;
	};
	double w0 = poly(C0, 7), w1 = poly(C1, 5), w2 = poly(C2, 3);
	double ia = 1.0 / a;
	double result = (w2 * ia + w1) * ia + w0;
	result *= std::exp(-y) / (std::sqrt(2.0 * PI_) * std::sqrt(a));
	if (x < a)
		result = -result;
	// The caller treats this value as the upper tail when x ≥ a and as the lower tail otherwise.
	return result + erfc_fast(std::sqrt(y)) / 2.0;
}

// Regularized incomplete gamma with shape a = df/2: it returns Q when upper is nonzero and P
// otherwise. When deriv is given it also stores the density x^{a−1}e^{-x}/Gamma(a).
double gamma_incomplete_imp2(unsigned df, double x, unsigned upper, double* deriv)
{
	if (std::isnan(x))
		return x;
	if (x == Inf_) {
		if (deriv)
			*deriv = 0.0;
		return upper ? 0.0 : 1.0;
	}
	const double a = df / 2.0;
	double result = 0.0, prefix = 0.0;
	bool resultIsUpper = false;

	// Small df with x not far below a uses the finite sums. x < 709 keeps e^{-x} from
	// underflowing; e.g. df = 4, x = 3 gives finite_gamma_q(2, 3).
	if (df <= 59 && a <= x + 1.0 && x < 709.0 && ((df % 2 == 0 && x > 0.6) ||
		(df % 2 == 1 && x > 0.2))) {
		if (df % 2 == 0)
			result = finite_gamma_q(df / 2, x, deriv ? &prefix : nullptr);
		else {
			result = finite_half_gamma_q(a, x, deriv ? &prefix : nullptr);
			if (deriv && prefix == 0.0)
				prefix = regularized_gamma_prefix(a, x);
		}
		resultIsUpper = true;
	} else if (x < X_TINY) {
		// Below 2^-44 the lower tail is 0 to working precision.
		if (deriv) {
			// When prefix/x would overflow, the derivative is capped at 2^1023.
			prefix = regularized_gamma_prefix(a, x);
			*deriv = (prefix > 1.7976931348623157e308 * x) ? 8.988465674311579e307 : prefix / x;
		}
		return upper ? 1.0 : 0.0;
	} else {
		int method; // 0 lower series, 1 continued fraction, 2 Temme
		if (x < 1.1)
			method = 0;
		else {
			double sigma = x - a;
			bool temme = false;
			// Large a with x close to a uses the asymptotic expansion; e.g. a = 100, x = 120 has
			// |sigma| = 20 < 0.4·100.
			if (a > 20.0) {
				if (a > 200.0)
					temme = 20.0 * a > sigma * sigma;
				else
					temme = 0.4 * a > std::fabs(sigma);
			}
			if (temme)
				method = 2;
			else if ((x - a) * x < 1.0 / 3.0)
				method = 0;
			else
				method = 1;
		}
		if (method == 0) {
			prefix = regularized_gamma_prefix(a, x);
			if (prefix == 0.0) {
				result = 0.0;
				resultIsUpper = false;
			} else if (upper) {
				// Starting the series at −a/prefix makes −(prefix·s/a) = 1 − P = Q directly.
				double s = lower_gamma_series(a, x, -a / prefix);
				result = -(prefix * s / a);
				resultIsUpper = true;
			} else {
				result = prefix * lower_gamma_series(a, x, 0.0) / a;
				resultIsUpper = false;
			}
		} else if (method == 1) {
			prefix = regularized_gamma_prefix(a, x);
			result = prefix != 0.0 ? prefix * upper_gamma_fraction(a, x) : 0.0;
			resultIsUpper = true;
		} else {
			result = igamma_temme_large(a, x);
			resultIsUpper = x >= a;
			if (deriv)
				prefix = regularized_gamma_prefix(a, x);
		}
	}
	// Caps a value above 1 from rounding, then complements it when the tail computed differs from
	// the tail requested.
	if (result > 1.0)
		result = 1.0;
	if (resultIsUpper != (upper != 0))
		result = 1.0 - result;
	if (deriv) {
		// The same overflow cap as above, needed only when x < 1.
		if (x < 1.0 && prefix > 1.7976931348623157e308 * x)
			*deriv = 8.988465674311579e307;
		else
			*deriv = prefix / x;
	}
	return result;
}

// Upper tail of chi-square: Q(df/2, x/2); e.g. df = 2, x = 2 gives e^{-1} ≈ 0.368. Negative x
// gives 1.
double P_chiSquare(double x, unsigned df)
{
	if (std::isnan(x))
		return x;
	if (x < 0.0)
		return 1.0;
	return gamma_incomplete_imp2(df, x / 2.0, 1, nullptr);
}

double find_inverse_gamma2(unsigned df, double p, double q, unsigned* hasTenDigits)
{
	*hasTenDigits = 0;
	// For df = 2, Q(1,x) = e^{-x}, so the inverse is exact.
	if (df == 2)
		return -std::log(q);
	if (df != 1)
		__halt("find_inverse_gamma2", "Inverse of the chi-square distribution is "
			"available only for 1 or 2 degrees of freedom, not %u", df);
	const double a = 0.5;
	double b = q * SQRT_PI;
	// b = q·Gamma(1/2). A large b means a small x, and the leading behaviour P ≈ 2√(x/π) gives x ≈
	// πp²/4, corrected by the divisor.
	if (b >= 0.45) {
		double u = p * p * PI_ / 4.0;
		return u / (1.0 - u / 1.5);
	}
	double y = -std::log(b);
	if (b > 0.15) {
		double u = y - 0.5 * std::log(y);
		return y - 0.5 * std::log(u) - std::log(1.0 + 0.5 / u);
	}
	if (b > 0.1) {
		double u = y - 0.5 * std::log(y);
		return y - 0.5 * std::log(u) -
			std::log((u * u + 5.0 * u + 3.75) / (u * u + 4.5 * u + 2.0));
	}
	double c1 = (a - 1.0) * std::log(y);
	double c1_2 = c1 * c1, c1_3 = c1_2 * c1, c1_4 = c1_2 * c1_2;
	double a_2 = a * a, a_3 = a_2 * a;
	double c2 = (a - 1.0) * (1.0 + c1);
	double c3 = (a - 1.0) * (-(c1_2 / 2.0) + (a - 2.0) * c1 + (3.0 * a - 5.0) / 2.0);
	double c4 = (a - 1.0) * ((c1_3 / 3.0) - (3.0 * a - 5.0) * c1_2 / 2.0 +
		(a_2 - 6.0 * a + 7.0) * c1 + (11.0 * a_2 - 46.0 * a + 47.0) / 6.0);
	double c5 = (a - 1.0) * (-(c1_4 / 4.0) + (11.0 * a - 17.0) * c1_3 / 6.0 +
		(-3.0 * a_2 + 13.0 * a - 13.0) * c1_2 +
		(2.0 * a_3 - 25.0 * a_2 + 72.0 * a - 61.0) * c1 / 2.0 +
		(25.0 * a_3 - 195.0 * a_2 + 477.0 * a - 379.0) / 12.0);
	double y_2 = y * y, y_3 = y_2 * y, y_4 = y_2 * y_2;
	// Below 1e-28 the asymptotic series is returned as final, and Halley refinement is skipped.
	if (b < 1e-28)
		*hasTenDigits = 1;
	return y + c1 + (c2 / y) + (c3 / y_2) + (c4 / y_3) + (c5 / y_4);
}

// Finds x with Q(df/2, x) = q; only df 1 or 2 is accepted, through find_inverse_gamma2.
double gamma_p_inv_imp2(unsigned df, double q)
{
	const int maxIter = 200;
	if (std::isnan(q))
		return q;
	// The threshold is 1 − 2^-44; for q at or above it the root lies below X_TINY, where the lower
	// tail is taken as 0, and 0 is returned.
	if (q >= 0.9999999999999432)
		return 0.0;
	const double a = df / 2.0;
	double p = 1.0 - q;
	unsigned hasTenDigits = 0;
	double guess = find_inverse_gamma2(df, p, q, &hasTenDigits);
	if (hasTenDigits)
		return guess;
	double lo = X_TINY, hi = DBL_MAX;
	if (guess < lo)
		guess = lo;

	// Halley iteration on P(x) - p, or on Q(x) - q when p is close to 1
	// (the function then decreases).
	const bool invert = p > 0.9;
	const double target = invert ? q : p;
	auto eval = [&](double x, double& f0, double& f1, double& f2) {
		double d;
		f0 = gamma_incomplete_imp2(df, x, invert ? 1 : 0, &d) - target;
		f1 = d;
		// The derivative of the density is density·(a−1−x)/x; huge ratios are clamped to
		// −DBL_MAX/2 instead of overflowing.
		double div = (a - x - 1.0) / x;
		if (std::fabs(div) > 1.0 && DBL_MAX / std::fabs(div) < f1)
			f2 = -DBL_MAX / 2.0;
		else
			f2 = f1 * div;
		// Q' = −P', so both derivatives change sign when iterating on Q.
		if (invert) {
			f1 = -f1;
			f2 = -f2;
		}
	};

	const double factor = 1.1920928955078125e-07; // 2^-23
	double result = guess;
	double delta = fmax2(10000000.0 * guess, 10000000.0);
	double lastDelta = delta;
	bool outOfBoundsSentry = false;
	int iter = 0;
	do {
		if (++iter > maxIter)
			__halt("gamma_p_inv_imp2", "Inverse of the incomplete gamma function did not "
				"converge in %d iterations (df %u, q %g)", maxIter, df, q);
		lastDelta = delta;
		double f0, f1, f2;
		eval(result, f0, f1, f2);
		if (f0 == 0.0)
			break;
		if (f1 == 0.0) {
			// Flat to working precision: halve towards the side of the root.
			bool rootLeft = invert ? f0 < 0.0 : f0 > 0.0;
			delta = rootLeft ? (result - lo) / 2.0 : (result - hi) / 2.0;
			if (std::fabs(delta) > result)
				delta = (delta < 0.0 ? -1.0 : 1.0) * result;
		} else if (f2 != 0.0) {
			// Halley step 2f0f1/(2f1² − f0f2), written as denom/num. If the division would
			// overflow, the Newton step f0/f1 is used instead.
			double denom = 2.0 * f0;
			double num = 2.0 * f1 - f0 * (f2 / f1);
			if (std::fabs(num) < 1.0 && std::fabs(denom) >= std::fabs(num) * DBL_MAX)
				delta = f0 / f1;
			else
				delta = denom / num;
			if (delta * f1 / f0 < 0.0) {
				// Halley and Newton disagree: take the Newton step, limited.
				delta = f0 / f1;
				if (std::fabs(delta) > 2.0 * std::fabs(result))
					delta = (delta < 0.0 ? -1.0 : 1.0) * 2.0 * std::fabs(result);
			}
		} else
			delta = f0 / f1;
		// A step size that did not shrink, a ratio between 0.8 and 2, switches to bisection
		// towards lo or hi.
		double convergence = std::fabs(delta / lastDelta);
		if (convergence > 0.8 && convergence < 2.0) {
			delta = delta > 0.0 ? (result - lo) / 2.0 : (result - hi) / 2.0;
			if (result != 0.0 && std::fabs(delta) > result)
				delta = (delta < 0.0 ? -1.0 : 1.0) * result;
			// do not take this branch again at the next step
			lastDelta = delta * 3.0;
		}
		double prev = result;
		result -= delta;
		// A step past a bound: first a step to just inside it, then halving
		// towards it; true when the iterate sits on a bound.
		auto stepBack = [&](double bound) {
			double diff = (std::fabs(bound) < 1.0 && std::fabs(result) > 1.0 &&
				DBL_MAX / std::fabs(result) < std::fabs(bound)) ? 1000.0 : result / bound;
			if (std::fabs(diff) < 1.0)
				diff = 1.0 / diff;
			// On the first overshoot, with the iterate within a factor 3 of the bound, it moves
			// 99% of the way to the bound; later overshoots halve the distance.
			if (!outOfBoundsSentry && diff > 0.0 && diff < 3.0) {
				delta = 0.99 * (prev - bound);
				result = prev - delta;
				outOfBoundsSentry = true;
				return false;
			}
			delta = (prev - bound) / 2.0;
			result = prev - delta;
			return result == lo || result == hi;
		};
		if (result < lo) {
			if (stepBack(lo))
				break;
		} else if (result > hi) {
			if (stepBack(hi))
				break;
		}
		// A positive step moved down from prev, so the root lies below prev; hi and lo form a
		// shrinking bracket. Iteration continues while |delta| exceeds |result|·2^-23.
		if (delta > 0.0)
			hi = prev;
		else
			lo = prev;
	} while (std::fabs(result * factor) < std::fabs(delta));
	return result;
}

// A chi-square variate is twice a Gamma(df/2,1) variate; e.g. df = 2, q = 0.05 gives 2·ln 20 ≈
// 5.99.
double inverse_chiprob(double q, unsigned df)
{
	return 2.0 * gamma_p_inv_imp2(df, q);
}

double LRtest(double lnL0, double lnL1, double* stat, double* p, double df)
{
	// Likelihood-ratio statistic 2(lnL1 − lnL0) with an upper chi-square p-value; df is truncated
	// to unsigned. For example, lnL0 = −105, lnL1 = −100 and df = 1 give S = 10, p ≈ 0.0016.
	double S = -2.0 * (lnL0 - lnL1);
	double P = P_chiSquare(S, (unsigned)df);
	if (stat)
		*stat = S;
	if (p)
		*p = P;
	return P;
}

double P_NCchiSquare(double x, double df, double* ncp, char)
{
	if (std::isnan(x) || std::isnan(df))
		return NaN_;
	if (x > DBL_MAX)
		return 0.0;
	double P = 0.0, Q = 0.0, bound = 1.0;
	// which = 1 asks dcdflib for P and Q from x; cdfchn is used when ncp points to a
	// noncentrality, cdfchi otherwise.
	int status = 0, which = 1;
	if (ncp)
		cdfchn(&which, &P, &Q, &x, &df, ncp, &status, &bound);
	else
		cdfchi(&which, &P, &Q, &x, &df, &status, &bound);
	// A refused argument is not a probability.
	if (status != 0)
		return NaN_;
	return Q;
}

// ======================================================================
// Incomplete beta by continued fraction, Student t
// ======================================================================

double betacfLentz(double a, double b, double x, int maxit, double tiny, double eps,
	bool* Bp_converged)
{
	// Evaluates the continued fraction of the incomplete beta by the modified Lentz method, taking
	// an even and an odd step per iteration. It returns the last value even when it did not
	// converge, and reports convergence through Bp_converged.
	const double qab = a + b, qap = a + 1.0, qam = a - 1.0;
	double c = 1.0;
	double d = 1.0 - qab * x / qap;
	if (std::fabs(d) < tiny)
		d = tiny;
	d = 1.0 / d;
	double h = d;
	for (int m = 1; m <= maxit; m++) {
		const double m2 = 2.0 * m;
		double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
		d = 1.0 + aa * d;
		if (std::fabs(d) < tiny)
			d = tiny;
		c = 1.0 + aa / c;
		if (std::fabs(c) < tiny)
			c = tiny;
		d = 1.0 / d;
		h *= d * c;
		aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
		d = 1.0 + aa * d;
		if (std::fabs(d) < tiny)
			d = tiny;
		c = 1.0 + aa / c;
		if (std::fabs(c) < tiny)
			c = tiny;
		d = 1.0 / d;
		const double del = d * c;
		h *= del;
		if (std::fabs(del - 1.0) < eps) {
			*Bp_converged = true;
			return h;
		}
	}
	*Bp_converged = false;
	return h;
}

double betacf_slow(double a, double b, double x)
{
	// 100 terms at most; the value reached is used either way.
	bool B_converged;
	return betacfLentz(a, b, x, 100, 1e-30, 3e-7, &B_converged);
}

double betai_slow(double a, double b, double x)
{
	if (std::isnan(x))
		return x;
	// −9.0 marks an x outside [0,1].
	if (x < 0.0 || x > 1.0)
		return -9.0;
	double bt;
	if (x == 0.0 || x == 1.0)
		bt = 0.0;
	else
		bt = std::exp(lgammaSafe(a + b) - lgammaSafe(a) - lgammaSafe(b) + a * std::log(x) +
			b * std::log(1.0 - x));
	// Below (a+1)/(a+b+2) the fraction converges quickly as it is. Above it, the code uses
	// I_x(a,b) = 1 − I_{1−x}(b,a); at x = 0 or 1 the zero prefactor gives 0 or 1.
	if (x < (a + 1.0) / (a + b + 2.0))
		return bt * betacf_slow(a, b, x) / a;
	return 1.0 - bt * betacf_slow(b, a, 1.0 - x) / b;
}

double calc_tprob(double t, double df)
{
	if (std::isnan(t))
		return -9.0;
	// Two-sided t tail area: I_{df/(df+t²)}(df/2, 1/2); e.g. t = 0 gives 1.
	return betai_slow(df / 2.0, 0.5, df / (df + t * t));
}

// Same tail area as calc_tprob, but gammaFactor replaces the 1/B(df/2, 1/2) normalisation.
double calc_tprob2(double t, double df, double gammaFactor)
{
	if (std::isnan(t))
		return -9.0;
	if (std::isinf(t))
		return 0.0;
	double t2 = t * t;
	double r = 1.0 / (df + t2);
	// y = t²/(df+t²) equals 1 − x without cancellation.
	double x = df * r, y = t2 * r;
	if (x < 0.0 || y < 0.0)
		return -9.0;
	const double a = df / 2.0, b = 0.5;
	double bt = gammaFactor * std::pow(x, a) * std::sqrt(y);
	if (x < (a + 1.0) / (a + b + 2.0))
		return bt * betacf_slow(a, b, x) / a;
	// With b = 0.5, dividing by b is the factor 2.
	return 1.0 - bt * betacf_slow(b, a, y) * 2.0;
}

// Incomplete beta CDF: outside (0,1) it returns exact tail values, in normal or log scale, and
// inside it calls x_betaPraw.
double betaP(double x, double a, double b, int lower_tail, int log_p)
{
	if (std::isnan(x) || std::isnan(a) || std::isnan(b))
		return x + a + b;
	if (x <= 0.0)
		return lower_tail ? (log_p ? -Inf_ : 0.0) : (log_p ? 0.0 : 1.0);
	if (x >= 1.0)
		return lower_tail ? (log_p ? 0.0 : 1.0) : (log_p ? -Inf_ : 0.0);
	return x_betaPraw(x, a, b, lower_tail, log_p);
}

} // namespace TORVEL
