// Densities and distribution tails.
#include "utils/stats/stat_density.h"

#include <cfloat>
#include <cmath>

#include "core/common.h"
#include "utils/stats/dcdflib.h"
#include "utils/stats/new_stat.h"
#include "utils/stats/stat_normal.h"
#include "utils/stats/util_random.h"

namespace TORVEL {

namespace {

const double LN_SQRT_2PI = 0.9189385332046728;   // ln sqrt(2 pi)
const double LN_2PI = 1.8378770664093453;        // ln(2 pi)
const double INV_SQRT_2PI = 0.3989422804014327;  // 1 / sqrt(2 pi)
const double LN2 = 0.6931471805599453;
const double TWO_PI = 6.283185307179586;
// Both continued fractions multiply or divide their convergent numerators and denominators by this
// factor together, so each ratio keeps its value while the terms stay within double range.
const double SCALE_256 = 1.157920892373162e77;   // 2^256

// Probability in the caller's scale.
inline double _d0(int log_p) { return log_p ? -KALDEN_INF : W0; }
inline double _d1(int log_p) { return log_p ? W0 : W1; }
inline double _dt0(int lower, int log_p) { return lower ? _d0(log_p) : _d1(log_p); }
inline double _dt1(int lower, int log_p) { return lower ? _d1(log_p) : _d0(log_p); }
inline double _dexp(double x, int log_p) { return log_p ? x : std::exp(x); }
// ln(1 - e^x) for x <= 0.
inline double _log1exp(double x)
{
	// Splits at -ln 2: near zero e^x is close to 1 and expm1 keeps the digits of 1 - e^x, while
	// further out e^x is small and log1p keeps them; x = -0.1 takes the first branch.
	return x > -LN2 ? std::log(-util_expm1(x)) : util_log1p(-std::exp(x));
}
inline bool _nonint(double x)
{
	// A value within 1e-7 of the nearest integer counts as an integer: 3.00000005 passes, 3.001
	// does not.
	return std::fabs(x - std::floor(x + 0.5)) > 1e-7;
}
inline double _lnGamma(double x)
{
	// x_alngam takes a pointer, so the by-value parameter supplies the address.
	return x_alngam(&x);
}

} // namespace

// ---- Saddle-point building blocks ----

double bd0(double x, double np)
{
	// The deviance x ln(x/np) + np - x has no finite value for infinite arguments or a zero mean,
	// so NaN is returned.
	if (x > DBL_MAX || np > DBL_MAX || np == 0.0)
		return KALDEN_NAN;
	// Within about 10% of each other the direct formula cancels, so the series in v = (x - np)/(x
	// + np) is summed until a term no longer changes the sum; x = 10, np = 9.5 gives v of about
	// 0.0256.
	if (std::fabs(x - np) < 0.1 * (x + np)) {
		const double v = (x - np) / (x + np);
		double s = (x - np) * v;
		double ej = 2.0 * x * v;
		const double v2 = v * v;
		for (int j = 1;; j++) {
			ej *= v2;
			const double s1 = s + ej / (2 * j + 1);
			if (s1 == s)
				return s1;
			s = s1;
		}
	}
	return x * std::log(x / np) + np - x;
}

double dpois_raw(double x, double lambda, int log_p)
{
	// A zero mean puts all of its mass at 0.
	if (lambda == 0.0)
		return x == 0.0 ? _d1(log_p) : _d0(log_p);
	if (lambda > DBL_MAX)
		return _d0(log_p);
	if (x < 0.0)
		return _d0(log_p);
	// When x is negligible beside lambda, the factorial term is dropped and the density is
	// e^-lambda.
	if (x <= lambda * DBL_MIN)
		return _dexp(-lambda, log_p);
	// When lambda is negligible beside x, the log form x ln lambda - lambda - ln Gamma(x+1)
	// replaces the saddle point.
	if (lambda < x * DBL_MIN)
		return _dexp(x * std::log(lambda) - lambda - _lnGamma(x + 1.0), log_p);
	// Saddle-point form: exp(-stirlerr(x) - bd0(x, lambda)) / sqrt(2 pi x).
	const double R_e = -x_stirlerr(x) - bd0(x, lambda);
	if (log_p)
		return -0.5 * std::log(TWO_PI * x) + R_e;
	return std::exp(R_e) / std::sqrt(TWO_PI * x);
}

// Poisson density at x_plus_1 - 1 with mean lambda; taking the shifted argument lets values below
// 1 be handled without forming x_plus_1 - 1 first.
double dpois_wrap(double x_plus_1, double lambda, int log_p)
{
	// ln 2 * 1024 / DBL_EPSILON: beyond it exp(-lambda) underflows whatever
	// the factorial term.
	static const double M_cutoff = 3.196577161300664e18;
	if (lambda > DBL_MAX)
		return _d0(log_p);
	// Here the shifted point is positive and goes straight to dpois_raw.
	if (x_plus_1 > 1.0)
		return dpois_raw(x_plus_1 - 1.0, lambda, log_p);
	if (lambda > std::fabs(x_plus_1 - 1.0) * M_cutoff)
		return _dexp(-lambda - lgammafn(x_plus_1), log_p);
	// The density at x_plus_1 times x_plus_1 / lambda, the ratio of consecutive Poisson terms,
	// gives the density one step lower.
	const double d = dpois_raw(x_plus_1, lambda, log_p);
	return log_p ? d + std::log(x_plus_1 / lambda) : d * (x_plus_1 / lambda);
}

// q is passed apart from p so a caller can supply its own complement, as dhyper does with
// (r+b-n)/(r+b).
double dbinom_raw(double x, double n, double p, double q, int log_p)
{
	if (p == 0.0)
		return x == 0.0 ? _d1(log_p) : _d0(log_p);
	if (q == 0.0)
		return x == n ? _d1(log_p) : _d0(log_p);
	double lc;
	if (x == 0.0) {
		if (n == 0.0)
			return _d1(log_p);
		// At x = 0 only q^n is left; for small p it comes as -bd0(n, nq) - np, which equals n ln
		// q.
		lc = p < 0.1 ? -bd0(n, n * q) - n * p : n * std::log(q);
		return _dexp(lc, log_p);
	}
	if (x == n) {
		lc = q < 0.1 ? -bd0(n, n * p) - n * q : n * std::log(p);
		return _dexp(lc, log_p);
	}
	if (x < 0.0 || x > n)
		return _d0(log_p);
	// General case: Stirling error terms and bd0 deviances give the log mass; lf is ln(2 pi x
	// (n-x)/n) for the square-root prefactor.
	lc = x_stirlerr(n) - x_stirlerr(x) - x_stirlerr(n - x) - bd0(x, n * p) - bd0(n - x, n * q);
	const double lf = LN_2PI + std::log(x) + util_log1p(-x / n);
	return _dexp(lc - 0.5 * lf, log_p);
}

// ---- Densities ----

double dgamma(double x, double shape, double scale, int log_p)
{
	// Shape 0 is accepted and is a point mass at 0, hence the infinite density there.
	if (shape < 0.0 || scale <= 0.0)
		return KALDEN_NAN;
	if (x < 0.0)
		return _d0(log_p);
	if (shape == 0.0)
		return x == 0.0 ? KALDEN_INF : _d0(log_p);
	if (x == 0.0) {
		if (shape < 1.0)
			return KALDEN_INF;
		if (shape > 1.0)
			return _d0(log_p);
		return log_p ? -std::log(scale) : 1.0 / scale;
	}
	// The gamma density equals the Poisson density at shape-1 with mean x/scale divided by scale;
	// for shape < 1 the Poisson point is shape with the factor shape/x instead, keeping that
	// argument positive.
	if (shape < 1.0) {
		const double pr = dpois_raw(shape, x / scale, log_p);
		return log_p ? pr + std::log(shape / x) : pr * shape / x;
	}
	const double pr = dpois_raw(shape - 1.0, x / scale, log_p);
	return log_p ? pr - std::log(scale) : pr / scale;
}

double dchisq(double x, double df, int log_p)
{
	// Chi-square with df degrees of freedom is gamma with shape df/2 and scale 2.
	return dgamma(x, df / 2.0, 2.0, log_p);
}

double dnorm(double x, double mean, double sd, int log_p)
{
	if (sd > DBL_MAX)
		return _d0(log_p);
	// An infinite x equal to the mean would make x - mean NaN, so that case returns before z is
	// formed.
	if (x > DBL_MAX && x == mean)
		return KALDEN_NAN;
	if (sd < 0.0)
		return KALDEN_NAN;
	if (sd == 0.0)
		return x == mean ? KALDEN_INF : _d0(log_p);
	const double z = (x - mean) / sd;
	if (z > DBL_MAX)
		return _d0(log_p);
	if (log_p)
		return -(0.5 * z * z + LN_SQRT_2PI + std::log(sd));
	return INV_SQRT_2PI * std::exp(-0.5 * z * z) / sd;
}

double dbinom(double x, double n, double p, int log_p)
{
	// n must lie within 1e-7 of a non-negative integer; n and x are then rounded to the nearest
	// integer.
	if (p < 0.0 || p > 1.0 || n < 0.0 || _nonint(n))
		return KALDEN_NAN;
	if (x < 0.0 || x > DBL_MAX)
		return _d0(log_p);
	n = std::floor(n + 0.5);
	x = std::floor(x + 0.5);
	return dbinom_raw(x, n, p, 1.0 - p, log_p);
}

double dbeta(double x, double a, double b, int log_p)
{
	if (a <= 0.0 || b <= 0.0)
		return KALDEN_NAN;
	if (x < 0.0 || x > 1.0)
		return _d0(log_p);
	// At the endpoints the density is 0, infinite or the finite limit b (at 0) or a (at 1),
	// depending on whether the shape there is above, below or equal to 1.
	if (x == 0.0) {
		if (a > 1.0)
			return _d0(log_p);
		if (a < 1.0)
			return KALDEN_INF;
		return log_p ? std::log(b) : b;
	}
	if (x == 1.0) {
		if (b > 1.0)
			return _d0(log_p);
		if (b < 1.0)
			return KALDEN_INF;
		return log_p ? std::log(a) : a;
	}
	double lval;
	// For a shape up to 2 the log density is formed directly; otherwise it is ln(a+b-1) plus the
	// log binomial mass of a-1 successes in a+b-2 trials with probability x, which equals the beta
	// density.
	if (a <= 2.0 || b <= 2.0)
		lval = (a - 1.0) * std::log(x) + (b - 1.0) * util_log1p(-x) - lbeta(a, b);
	else if (a <= DBL_MAX && b <= DBL_MAX)
		lval = std::log(a + b - 1.0) + dbinom_raw(a - 1.0, a + b - 2.0, x, 1.0 - x, 1);
	else
		lval = -KALDEN_INF;
	return log_p ? lval : std::exp(lval);
}

// x of the n drawn come from the r items, the rest from the b items.
double dhyper(double x, double r, double b, double n, int log_p)
{
	if (r < 0.0 || _nonint(r) || b < 0.0 || _nonint(b) || n < 0.0 || _nonint(n) ||
		n > r + b)
		return KALDEN_NAN;
	if (x < 0.0 || x > n || x > r || n - x > b)
		return _d0(log_p);
	if (n == 0.0)
		return x == 0.0 ? _d1(log_p) : _d0(log_p);
	// The mass equals binom(x; r, p) binom(n-x; b, p) / binom(n; r+b, p) for any p, since the
	// powers of p and q cancel; p = n/(r+b) is used.
	const double p = n / (r + b);
	const double q = (r + b - n) / (r + b);
	const double p1 = dbinom_raw(x, r, p, q, log_p);
	const double p2 = dbinom_raw(n - x, b, p, q, log_p);
	const double p3 = dbinom_raw(n, r + b, p, q, log_p);
	return log_p ? p1 + p2 - p3 : p1 * p2 / p3;
}

// ---- Distribution functions ----

double pdhyper(double x, double r, double b, double n, int log_p)
{
	// Sums the ratios of the mass at x-1, x-2, ... to the mass at x, stopping at x = 0 or when a
	// term falls below DBL_EPSILON of the sum; 1 + sum times dhyper at x is the lower tail.
	double sum = 0.0, term = 1.0;
	while (x > 0.0 && term >= DBL_EPSILON * sum) {
		term *= x * (b - n + x) / (n + 1.0 - x) / (r + 1.0 - x);
		sum += term;
		x -= 1.0;
	}
	return log_p ? util_log1p(sum) : 1.0 + sum;
}

double phyper(unsigned x, unsigned r, unsigned b, unsigned n, int lower, int log_p)
{
	// Counts as doubles: r + b never wraps, and x may run below 0 after the
	// swap of colours.
	double X = std::floor((double)x + 1e-7);
	double R = r, B = b;
	const double N = n;
	if (R + B < N)
		return KALDEN_NAN;
	// Above the mean n r/(r+b) the colours swap and the other tail at n-x-1 is summed, so pdhyper
	// walks the shorter side; r = b = 5, n = 4, x = 3 gives 30 > 20, x becomes 0 and the tail
	// flips.
	if (X * (R + B) > N * R) {
		const double t = B;
		B = R;
		R = t;
		X = N - X - 1.0;
		lower = !lower;
	}
	// An empty tail below 0, and the whole support once X reaches R or N.
	if (X < 0.0)
		return _dt0(lower, log_p);
	if (X >= R || X >= N)
		return _dt1(lower, log_p);
	const double d = dhyper(X, R, B, N, log_p);
	const double pd = pdhyper(X, R, B, N, log_p);
	if (log_p)
		return lower ? d + pd : _log1exp(d + pd);
	return lower ? d * pd : 0.5 - d * pd + 0.5;
}

double pd_lower_cf(double y, double d)
{
	if (y == 0.0)
		return 0.0;
	double f0 = y / d;
	// When y is essentially 1 the fraction reduces to its first term y/d.
	if (std::fabs(y - 1.0) < std::fabs(d) * DBL_EPSILON)
		return f0;
	if (f0 > 1.0)
		f0 = 1.0;
	double c2 = y, c4 = d;
	double a1 = 0.0, b1 = 1.0, a2 = y, b2 = d;
	// The starting convergents are brought into range before the recurrence.
	while (b2 > SCALE_256) {
		a1 /= SCALE_256;
		b1 /= SCALE_256;
		a2 /= SCALE_256;
		b2 /= SCALE_256;
	}
	double f = 0.0, of = -1.0;
	// Two recurrence steps per pass; returns when successive convergents a2/b2 agree to
	// DBL_EPSILON relative to max(f0, |f|), or after 200000 increments of i.
	for (double i = 0.0; i < 200000.0;) {
		i += 1.0; c2 -= 1.0; double c3 = i * c2; c4 += 2.0;
		a1 = c4 * a2 + c3 * a1;
		b1 = c4 * b2 + c3 * b1;
		i += 1.0; c2 -= 1.0; c3 = i * c2; c4 += 2.0;
		a2 = c4 * a1 + c3 * a2;
		b2 = c4 * b1 + c3 * b2;
		if (b2 > SCALE_256) {
			a1 /= SCALE_256;
			b1 /= SCALE_256;
			a2 /= SCALE_256;
			b2 /= SCALE_256;
		}
		// A zero denominator skips the convergence test for this pass.
		if (b2 != 0.0) {
			f = a2 / b2;
			if (std::fabs(f - of) <= DBL_EPSILON * fmax2(f0, std::fabs(f)))
				return f;
			of = f;
		}
	}
	return f;
}

double logcf(double x, double i, double d, double eps)
{
	double c1 = 2.0 * d;
	double c2 = i + d;
	double c4 = c2 + d;
	double a1 = c2;
	double b1 = i * (c2 - i * x);
	double b2 = d * d * x;
	double a2 = c4 * c2 - b2;
	b2 = c4 * b1 - i * b2;
	// The test is |a2/b2 - a1/b1| <= eps written without division; b2 is rescaled by 2^256 in
	// either direction to stay in range.
	while (std::fabs(a2 * b1 - a1 * b2) > std::fabs(eps * b1 * b2)) {
		double c3 = c2 * c2 * x;
		c2 += d;
		c4 += d;
		a1 = c4 * a2 - c3 * a1;
		b1 = c4 * b2 - c3 * b1;
		c3 = c1 * c1 * x;
		c1 += d;
		c4 += d;
		a2 = c4 * a1 - c3 * a2;
		b2 = c4 * b1 - c3 * b2;
		if (std::fabs(b2) > SCALE_256) {
			a1 /= SCALE_256;
			b1 /= SCALE_256;
			a2 /= SCALE_256;
			b2 /= SCALE_256;
		} else if (std::fabs(b2) < 1.0 / SCALE_256) {
			a1 *= SCALE_256;
			b1 *= SCALE_256;
			a2 *= SCALE_256;
			b2 *= SCALE_256;
		}
	}
	return a2 / b2;
}

double __log1pmx(double x)
{
	// Outside [-0.79149064, 1] the direct difference is used.
	if (x > 1.0 || x < -0.79149064)
		return util_log1p(x) - x;
	// With r = x/(2+x) and y = r^2, log1p(x) - x equals r(2y(1/3 + y/5 + y^2/7 + ...) - x); below
	// |x| = 0.01 four terms suffice, otherwise logcf(y, 3, 2) sums the series.
	const double r = x / (2.0 + x), y = r * r;
	if (std::fabs(x) < 1e-2)
		return r * ((((2.0 / 9.0 * y + 2.0 / 7.0) * y + 2.0 / 5.0) * y + 2.0 / 3.0) * y - x);
	return r * (2.0 * y * logcf(y, 3.0, 2.0, 1e-14) - x);
}

double lgamma1p(double a)
{
	// (zeta(i + 2) - 1) / (i + 2), i = 0..39
	static const double coeffs[40] = {
		0.3224670334241132, 0.067352301053198102, 0.020580808427784546,
		0.0073855510286739857, 0.0028905103307415234, 0.001192753911703261,
		0.00050966952474304245, 0.00022315475845357936, 9.9457512781808531e-05,
		4.4926236738133142e-05, 2.0507212775670694e-05, 9.439488275268395e-06,
		4.3748667899074873e-06, 2.0392157538013662e-06, 9.5514121304074194e-07,
		4.4924691987645662e-07, 2.1207184805554667e-07, 1.00432248239681e-07,
		4.7698101693639811e-08, 2.2711094608943164e-08, 1.0838659214896955e-08,
		5.1834750419700466e-09, 2.4836745438024785e-09, 1.1921401405860912e-09,
		5.7313672416788623e-10, 2.7595228851242334e-10, 1.3304764374244491e-10,
		6.4229645638381009e-11, 3.1044247747322269e-11, 1.5021384080754142e-11,
		7.2759744802390792e-12, 3.5277424765759151e-12, 1.711991790559618e-12,
		8.315385841420286e-13, 4.0422005252894402e-13, 1.9664756310966168e-13,
		9.5736303878385543e-14, 4.6640760264283744e-14, 2.2737369600659721e-14,
		1.1091399470834522e-14,
	};
	static const double c = 2.2737368458246524e-13;  // zeta(42) - 1
	static const double eulers_const = 0.5772156649015329;
	// From |a| = 0.5 upward ln Gamma(a+1) is computed directly.
	if (std::fabs(a) >= 0.5)
		return lgammafn(a + 1.0);
	// The tail past the 40 tabulated coefficients comes from logcf, the rest by Horner's rule in
	// -a, and the ln(1+a) - a part from __log1pmx.
	double lgam = c * logcf(-a / 2.0, 42.0, 1.0, 1e-14);
	for (int i = 39; i >= 0; i--)
		lgam = coeffs[i] - a * lgam;
	return (a * lgam - eulers_const) * a - __log1pmx(a);
}

double logspace_add(double lx, double ly)
{
	// ln(e^lx + e^ly) as the larger argument plus log1p(e^-|lx-ly|), so neither exponential is
	// taken of a large value.
	return fmax2(lx, ly) + util_log1p(std::exp(-std::fabs(lx - ly)));
}

double logspace_sub(double lx, double ly)
{
	// ln(e^lx - e^ly), needing ly <= lx, with the same -ln 2 split as _log1exp.
	const double d = ly - lx;
	return lx + (d > -LN2 ? std::log(-util_expm1(d)) : util_log1p(-std::exp(d)));
}

namespace {

// Power series of the incomplete gamma function for x < 1.
double _pgammaSmallx(double x, double alph, int lower, int log_p)
{
	// sum is the series of alph (-x)^n / (n! (alph+n)) for n >= 1, so the lower tail is (1 + sum)
	// x^alph / Gamma(alph+1).
	double sum = 0.0, c = alph, n = 0.0, term;
	do {
		n += 1.0;
		c *= -x / n;
		term = c / (alph + n);
		sum += term;
	} while (std::fabs(term) > DBL_EPSILON * std::fabs(sum));

	if (lower) {
		const double f1 = log_p ? util_log1p(sum) : 1.0 + sum;
		double f2;
		// For alph > 1 that factor is the Poisson density at alph with mean x, times e^x.
		if (alph > 1.0) {
			f2 = dpois_raw(alph, x, log_p);
			f2 = log_p ? f2 + x : f2 * std::exp(x);
		} else {
			f2 = alph * std::log(x) - lgamma1p(alph);
			f2 = log_p ? f2 : std::exp(f2);
		}
		return log_p ? f1 + f2 : f1 * f2;
	}
	// The upper tail 1 - f1 f2 is written as -(f1m1 + f2m1 + f1m1 f2m1) with f1 - 1 = sum and f2 -
	// 1 from expm1, keeping small differences from 1.
	const double lf2 = alph * std::log(x) - lgamma1p(alph);
	if (log_p)
		return _log1exp(util_log1p(sum) + lf2);
	const double f1m1 = sum;
	const double f2m1 = util_expm1(lf2);
	return -(f1m1 + f2m1 + f1m1 * f2m1);
}

// x/y + x^2/(y (y+1)) + ...
double _pdUpperSeries(double x, double y, int log_p)
{
	double term = x / y;
	double sum = term;
	// pgamma_raw calls this only with x <= shape - 1, so each ratio x/y is below 1 and the terms
	// shrink.
	do {
		y += 1.0;
		term *= x / y;
		sum += term;
	} while (term > sum * DBL_EPSILON);
	return log_p ? std::log(sum) : sum;
}

// y/lambda + y (y-1)/lambda^2 + ...
double _pdLowerSeries(double lambda, double y)
{
	double term = 1.0, sum = 0.0;
	// Terms are added while y stays at least 1; a fractional remainder gets the rest of the series
	// from pd_lower_cf.
	while (y >= 1.0 && term > sum * DBL_EPSILON) {
		term *= y / lambda;
		sum += term;
		y -= 1.0;
	}
	if (y != std::floor(y))
		sum += term * pd_lower_cf(y, lambda + 1.0 - y);
	return sum;
}

// Ratio of the standard normal density at x to its tail probability
// (lower or upper) whose logarithm is lp.
double _dpnorm(double x, int lower, double lp)
{
	if (x < 0.0) {
		x = -x;
		lower = !lower;
	}
	// Beyond 10 in the upper tail the ratio is the reciprocal of the Mills-ratio series 1/x -
	// 1/x^3 + 3/x^5 ..., not density over exp(lp).
	if (x > 10.0 && !lower) {
		double term = 1.0 / x;
		double sum = term;
		const double x2 = x * x;
		double i = 1.0;
		do {
			term *= -i / x2;
			sum += term;
			i += 2.0;
		} while (std::fabs(term) > DBL_EPSILON * sum);
		return 1.0 / sum;
	}
	const double d = INV_SQRT_2PI * std::exp(-0.5 * x * x);
	return d / std::exp(lp);
}

// Asymptotic expansion of the Poisson distribution function at x with mean
// lambda, for the gamma function near its mean.
double _ppoisAsymp(double x, double lambda, int lower, int log_p)
{
	static const double coefs_a[8] = {
		0.0, 2.0 / 3.0, -4.0 / 135.0, 8.0 / 2835.0, 16.0 / 8505.0, -8992.0 / 12629925.0,
		-334144.0 / 492567075.0, 698752.0 / 1477701225.0,
	};
	static const double coefs_b[8] = {
		0.0, 1.0 / 12.0, 1.0 / 288.0, -139.0 / 51840.0, -571.0 / 2488320.0,
		163879.0 / 209018880.0, 5246819.0 / 75246796800.0, -534703531.0 / 902961561600.0,
	};
	// dfm is lambda - x; pt_ is non-negative and s2pt = sqrt(2 x pt_) takes a negative sign when
	// lambda < x, acting as a signed normal deviate.
	const double dfm = lambda - x;
	const double pt_ = -__log1pmx(dfm / x);
	double s2pt = std::sqrt(2.0 * x * pt_);
	if (dfm < 0.0)
		s2pt = -s2pt;

	double res12 = 0.0;
	double res1_term = std::sqrt(x), res1_ig = res1_term;
	double res2_term = s2pt, res2_ig = res2_term;
	for (int i = 1; i < 8; i++) {
		res12 += res1_ig * coefs_a[i];
		res12 += res2_ig * coefs_b[i];
		res1_term *= pt_ / i;
		res2_term *= 2.0 * pt_ / (2 * i + 1);
		res1_ig = res1_ig / x + res1_term;
		res2_ig = res2_ig / x + res2_term;
	}
	double elfb = x, elfb_term = 1.0;
	for (int i = 1; i < 8; i++) {
		elfb += elfb_term * coefs_b[i];
		elfb_term /= x;
	}
	if (!lower)
		elfb = -elfb;
	// The result is a normal tail at s2pt plus f times the normal density; in logs, _dpnorm
	// supplies the density-to-tail ratio for log1p.
	const double f = res12 / elfb;
	const double np = pnorm(s2pt, 0.0, 1.0, !lower, log_p);
	if (log_p)
		return np + util_log1p(f * _dpnorm(s2pt, !lower, np));
	return np + f * INV_SQRT_2PI * std::exp(-0.5 * s2pt * s2pt);
}

} // namespace

double pgamma_raw(double x, double shape, int lower, int log_p)
{
	if (x <= 0.0)
		return _dt0(lower, log_p);
	if (x > DBL_MAX)
		return _dt1(lower, log_p);
	double res;
	// Regions: x = 0.5 uses the small-x series; x = 5, shape = 10 the upper series; x = 200, shape
	// = 190 the lower series; x = shape = 1000 falls through to the asymptotic form.
	if (x < 1.0)
		res = _pgammaSmallx(x, shape, lower, log_p);
	else if (x <= shape - 1.0 && x < 0.8 * (shape + 50.0)) {
		// d is the Poisson density at shape-1 with mean x; d times sum is the lower tail here and
		// the upper tail its complement.
		const double sum = _pdUpperSeries(x, shape, log_p);
		const double d = dpois_wrap(shape, x, log_p);
		if (!lower)
			res = log_p ? _log1exp(d + sum) : 1.0 - d * sum;
		else
			res = log_p ? sum + d : sum * d;
	} else if (shape - 1.0 < x && shape < 0.8 * (x + 50.0)) {
		double sum;
		const double d = dpois_wrap(shape, x, log_p);
		if (shape < 1.0) {
			// For shape < 1 with x huge beside 1 - shape the factor is taken as 1.
			if (x * DBL_EPSILON > 1.0 - shape)
				sum = _d1(log_p);
			else {
				const double f = pd_lower_cf(shape, x - (shape - 1.0)) * x / shape;
				sum = log_p ? std::log(f) : f;
			}
		} else {
			sum = _pdLowerSeries(x, shape - 1.0);
			sum = log_p ? util_log1p(sum) : 1.0 + sum;
		}
		if (!lower)
			res = log_p ? sum + d : sum * d;
		else
			res = log_p ? _log1exp(d + sum) : 1.0 - d * sum;
	} else
		res = _ppoisAsymp(shape - 1.0, x, !lower, log_p);

	// Close to underflow the direct value has lost digits: redo in logs.
	if (!log_p && res < DBL_MIN / DBL_EPSILON)
		return std::exp(pgamma_raw(x, shape, lower, 1));
	return res;
}

double pgamma(double x, double shape, double scale, int lower, int log_p)
{
	if (shape < 0.0 || scale <= 0.0)
		return KALDEN_NAN;
	// x goes to unit scale; shape 0 is a point mass at 0.
	x /= scale;
	if (shape == 0.0)
		return x <= 0.0 ? _dt0(lower, log_p) : _dt1(lower, log_p);
	return pgamma_raw(x, shape, lower, log_p);
}

// ---- Quantiles ----

double qchisq_appr(double p, double nu, double g, int lower, int log_p, double tol)
{
	if (log_p ? p > 0.0 : (p < 0.0 || p > 1.0))
		return KALDEN_NAN;
	if (nu <= 0.0)
		return KALDEN_NAN;
	// ln of the lower-tail and of the upper-tail probability.
	auto lnLower = [&]() {
		if (lower)
			return log_p ? p : std::log(p);
		return log_p ? _log1exp(p) : util_log1p(-p);
	};
	auto lnUpper = [&]() {
		if (lower)
			return log_p ? _log1exp(p) : util_log1p(-p);
		return log_p ? p : std::log(p);
	};
	const double alpha = 0.5 * nu;
	const double c = alpha - 1.0;
	double ch, p1 = lnLower();
	// Starts: a small-p formula when nu < -1.24 ln p; the Wilson-Hilferty cube of a normal
	// quantile when nu > 0.32, corrected in the far tail beyond 2.2 nu + 6; otherwise an iteration
	// from 0.4 until the relative change drops below tol. g must be ln Gamma(nu/2).
	if (nu < -1.24 * p1) {
		const double lgam1pa = alpha < 0.5 ? lgamma1p(alpha) : std::log(alpha) + g;
		ch = std::exp((lgam1pa + p1) / alpha + LN2);
	} else if (nu > 0.32) {
		const double x = qnorm(p, 0.0, 1.0, lower, log_p);
		p1 = 2.0 / (9.0 * nu);
		ch = nu * std::pow(x * std::sqrt(p1) + 1.0 - p1, 3.0);
		if (ch > 2.2 * nu + 6.0)
			ch = -2.0 * (lnUpper() - c * std::log(0.5 * ch) + g);
	} else {
		ch = 0.4;
		const double a = lnUpper() + g + c * LN2;
		double q;
		do {
			q = ch;
			p1 = 1.0 / (1.0 + ch * (4.67 + ch));
			const double p2 = ch * (6.73 + ch * (6.66 + ch));
			const double t = -0.5 + (4.67 + 2.0 * ch) * p1 - (6.73 + ch * (13.32 + 3.0 * ch)) / p2;
			ch -= (1.0 - std::exp(a + 0.5 * ch) * p2 * p1) / t;
		} while (std::fabs(q - ch) > tol * std::fabs(ch));
	}
	return ch;
}

double qgamma(double p, double shape, double scale, int lower, int log_p)
{
	static const double EPS2 = 5e-7;
	static const double EPS_N = 1e-15;
	static const double i420 = 1.0 / 420.0, i2520 = 1.0 / 2520.0, i5040 = 1.0 / 5040.0;
	if (log_p) {
		if (p > 0.0)
			return KALDEN_NAN;
		if (p == 0.0)
			return lower ? KALDEN_INF : 0.0;
		if (p == -KALDEN_INF)
			return lower ? 0.0 : KALDEN_INF;
	} else {
		if (p < 0.0 || p > 1.0)
			return KALDEN_NAN;
		if (p == 0.0)
			return lower ? 0.0 : KALDEN_INF;
		if (p == 1.0)
			return lower ? KALDEN_INF : 0.0;
	}
	if (shape < 0.0 || scale <= 0.0)
		return KALDEN_NAN;
	if (shape == 0.0)
		return 0.0;

	// Very small shapes are allowed more Newton steps.
	int N_newton = shape < 1e-10 ? 7 : 1;
	// The lower-tail probability, whatever the flags.
	double p_ = log_p ? (lower ? std::exp(p) : -util_expm1(p)) : (lower ? p : 0.5 - p + 0.5);
	double g = lgammafn(shape);
	double ch = qchisq_appr(p, 2.0 * shape, g, lower, log_p, 1e-2);
	// An infinite or NaN start is scaled and returned as it is.
	if (!std::isfinite(ch))
		return 0.5 * scale * ch;
	// Extreme starts skip the Taylor iteration and take 20 Newton steps; a failure inside that
	// iteration restores the start and allows 27.
	if (ch < EPS2 || p_ > 1.0 - 1e-14 || p_ < 1e-100)
		N_newton = 20;
	else {
		// AS 91 with the seven-term Taylor series of AS 239.
		const double c = shape - 1.0;
		const double s6 = (120.0 + c * (346.0 + 127.0 * c)) * i5040;
		const double ch0 = ch;
		// Up to 1000 steps on the chi-square scale ch = 2x; a step moving ch by more than 10% is
		// cut to a 10% move from the previous value.
		for (int i = 1; i <= 1000; i++) {
			const double q = ch;
			const double p1 = 0.5 * ch;
			const double p2 = p_ - pgamma_raw(p1, shape, 1, 0);
			if (!std::isfinite(p2) || ch <= 0.0) {
				ch = ch0;
				N_newton = 27;
				break;
			}
			const double t = p2 * std::exp(shape * LN2 + g + p1 - c * std::log(ch));
			const double b = t / ch;
			const double a = 0.5 * t - b * c;
			const double s1 = (210.0 + a * (140.0 + a * (105.0 + a * (84.0 + a * (70.0 + 60.0 * a))))) * i420;
			const double s2 = (420.0 + a * (735.0 + a * (966.0 + a * (1141.0 + 1278.0 * a)))) * i2520;
			const double s3 = (210.0 + a * (462.0 + a * (707.0 + 932.0 * a))) * i2520;
			const double s4 = (252.0 + a * (672.0 + 1182.0 * a) + c * (294.0 + a * (889.0 + 1740.0 * a))) * i5040;
			const double s5 = (84.0 + 2264.0 * a + c * (1175.0 + 606.0 * a)) * i2520;
			ch += t * (1.0 + 0.5 * t * s1 - b * c * (s1 - b * (s2 - b * (s3 - b * (s4 - b * (s5 - b * s6))))));
			if (std::fabs(q - ch) < EPS2 * ch)
				break;
			if (std::fabs(q - ch) > 0.1 * ch)
				ch = ch < q ? 0.9 * q : 1.1 * q;
		}
	}

	// Newton steps on the log scale.
	double x = 0.5 * scale * ch;
	// The Newton phase works in log probabilities, so p is converted once here.
	if (!log_p) {
		p = std::log(p);
		log_p = 1;
	}
	// A zero start is moved to DBL_MIN; if the probability there already passes the target by a
	// relative 1e-7, the quantile is 0.
	if (x == 0.0) {
		x = DBL_MIN;
		p_ = pgamma(x, shape, scale, lower, log_p);
		if ((lower && p_ > p * (1.0 + 1e-7)) || (!lower && p_ < p * (1.0 - 1e-7)))
			return 0.0;
	} else
		p_ = pgamma(x, shape, scale, lower, log_p);
	if (p_ == -KALDEN_INF)
		return 0.0;
	// Log-scale Newton: x moves by p1 exp(p_ - g), the log-probability error over the log density;
	// the loop stops without taking a step that fails to reduce |p_ - p|, or leaves it unchanged
	// after the first step.
	for (int i = 1; i <= N_newton; i++) {
		const double p1 = p_ - p;
		if (std::fabs(p1) < std::fabs(EPS_N * p))
			break;
		g = dgamma(x, shape, scale, log_p);
		if (g == -KALDEN_INF)
			break;
		double t = p1 * std::exp(p_ - g);
		t = lower ? x - t : x + t;
		p_ = pgamma(t, shape, scale, lower, log_p);
		if (std::fabs(p_ - p) > std::fabs(p1) || (i > 1 && std::fabs(p_ - p) == std::fabs(p1)))
			break;
		x = t;
	}
	return x;
}

double pf(double x, double df1, double df2, int lower)
{
	if (df1 <= 0.0 || df2 <= 0.0)
		return KALDEN_NAN;
	if (x <= 0.0)
		return _dt0(lower, 0);
	if (x > DBL_MAX)
		return _dt1(lower, 0);
	int which = 1, status = 0;
	double P = KALDEN_NAN, Q = KALDEN_NAN, bound = KALDEN_NAN;
	// Infinite df2 turns F into a chi-square in df1 x with df1 degrees of freedom; infinite df1
	// into the reciprocal chi-square in df2/x, which swaps the tails.
	if (df2 > DBL_MAX) {
		if (df1 > DBL_MAX) {
			if (x < 1.0)
				return _dt0(lower, 0);
			if (x == 1.0)
				return 0.5;
			return _dt1(lower, 0);
		}
		double X = x * df1, df = df1;
		cdfchi(&which, &P, &Q, &X, &df, &status, &bound);
		return lower ? P : Q;
	}
	if (df1 > DBL_MAX) {
		double X = df2 / x, df = df2;
		cdfchi(&which, &P, &Q, &X, &df, &status, &bound);
		return lower ? Q : P;
	}
	double v;
	// Otherwise the beta distribution function is used with its argument kept below 1/2; for df1 x
	// > df2 that is the complement in df2/(df2 + df1 x) with the shapes swapped.
	if (df1 * x > df2)
		v = betaP(df2 / (df2 + df1 * x), df2 / 2.0, df1 / 2.0, !lower, 0);
	else
		v = betaP(df1 * x / (df2 + df1 * x), df1 / 2.0, df2 / 2.0, lower, 0);
	return std::isnan(v) ? KALDEN_NAN : v;
}

double pT(double t, double df)
{
	int which = 1, status = 0;
	double P = KALDEN_NAN, Q = KALDEN_NAN, bound = KALDEN_NAN;
	// With which = 1, cdft computes P and Q from t and df; P, the lower tail, is returned.
	cdft(&which, &P, &Q, &t, &df, &status, &bound);
	return P;
}

// ---- Incomplete beta by continued fraction ----

double betacf(double a, double b, double x, int maxit)
{
	bool B_converged;
	// Halts when betacfLentz reports no convergence within maxit iterations.
	double h = betacfLentz(a, b, x, maxit, 1e-60, 1e-10, &B_converged);
	if (B_converged)
		return h;
	__halt("betacf", "a or b too big, or MAXIT too small in betacf");
}

double betai(double a, double b, double x)
{
	if (x < 0.0 || x > 1.0)
		__halt("betai", "Bad x in routine betai");
	double bt = 0.0;
	// bt is x^a (1-x)^b / B(a, b), left at 0 at the endpoints.
	if (x != 0.0 && x != 1.0)
		bt = std::exp(_lnGamma(a + b) - _lnGamma(a) - _lnGamma(b) + a * std::log(x) +
			b * std::log(1.0 - x));
	// The fraction is used directly below (a+1)/(a+b+2) and through I_x(a,b) = 1 - I_{1-x}(b,a)
	// above it; a = b = 2, x = 0.3 falls below 0.5 and goes direct.
	if (x < (a + 1.0) / (a + b + 2.0))
		return bt * betacf(a, b, x, 100) / a;
	return 1.0 - bt * betacf(b, a, 1.0 - x, 100) / b;
}

double ptdist(double* t, double* df)
{
	// I_x(df/2, 1/2) with x = df/(df + t^2) is the two-sided tail P(|T| >= |t|); t = 0 gives x = 1
	// and the result 1.
	const double x = *df / (*df + *t * *t);
	return betai(*df / 2.0, 0.5, x);
}

} // namespace TORVEL
