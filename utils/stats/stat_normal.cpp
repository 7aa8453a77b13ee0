/*
 * Computes the standard normal distribution function and its inverse, with helpers for log(1+x)
 * and exp(x)-1 that keep precision near zero. pnorm standardizes x and passes z to pnorm_both,
 * which picks a rational approximation by |z| range and fills one or both tails at once,
 * optionally as logarithms. qnorm maps a probability back through two regions of rational
 * functions, using util_expm1 when the probability is given as a log. ltqnorm is a separate,
 * shorter inverse for a plain probability, and norprobP takes its value from x_cdfnor.
 */
#include "utils/stats/stat_normal.h"

#include <cmath>
#include <limits>

#include "utils/stats/dcdflib.h"
#include "utils/stats/new_stat.h"

namespace TORVEL {

namespace {

// Shared results: NaN for arguments outside a function's domain, Inf for infinite quantiles and
// for log(0) as -Inf_.
const double NaN_ = std::numeric_limits<double>::quiet_NaN();
const double Inf_ = std::numeric_limits<double>::infinity();

// Certain value of a tail: 1 or 0, or their logarithms.
inline double certain(bool one, int log_p)
{
	if (log_p)
		return one ? 0.0 : -Inf_;
	return one ? 1.0 : 0.0;
}

} // namespace

// Evaluates a[0]/2 + sum a[k]*T_k(x) by the Clenshaw recurrence, running the coefficients from
// a[n-1] down to a[0]; the final (b0 - b2)/2 halves the a[0] share. Example: n = 1 gives b0 =
// a[0], b2 = 0, result a[0]/2. An n outside 1..1000 or x outside [-1.1, 1.1] yields NaN.
double chebyshev_eval(double x, const double* a, int n)
{
	if (n < 1 || n > 1000)
		return NaN_;
	if (x < -1.1 || x > 1.1)
		return NaN_;
	double twox = x * 2.0;
	double b0 = 0.0, b1 = 0.0, b2 = 0.0;
	for (int i = 1; i <= n; i++) {
		// b2 and b1 must be shifted before b0 is overwritten, since each new value needs the
		// previous two.
		b2 = b1;
		b1 = b0;
		b0 = twox * b1 - b2 + a[n - i];
	}
	return (b0 - b2) * 0.5;
}

// Computes log(1+x) without the cancellation that forming 1+x causes for small x: 0 and -1 return
// exactly, below -1 gives NaN, |x| <= 0.375 uses short Taylor forms or the alnrcs Chebyshev
// series, and larger |x| uses std::log.
double util_log1p(double x)
{
	// Chebyshev coefficients of log(1+x)/x - 1 on [-0.375, 0.375] (ALNREL);
	// 22 terms reach double precision.
	static const double alnrcs[43] = {
		+.10378693562743769800686267719098e+1,
		-.13364301504908918098766041553133e+0,
		+.19408249135520563357926199374750e-1,
		-.30107551127535777690376537776592e-2,
		+.48694614797154850090456366509137e-3,
		-.81054881893175356066809943008622e-4,
		+.13778847799559524782938251496059e-4,
		-.23802210894358970251369992914935e-5,
		+.41640416213865183476391859901989e-6,
		-.73595828378075994984266837031998e-7,
		+.13117611876241674949152294345011e-7,
		-.23546709317742425136696092330175e-8,
		+.42522773276034997775638052962567e-9,
		-.77190894134840796826108107493300e-10,
		+.14075746481359069909215356472191e-10,
		-.25769072058024680627537078627584e-11,
		+.47342406666294421849154395005938e-12,
		-.87249012674742641745301263292675e-13,
		+.16124614902740551465739833119115e-13,
		-.29875652015665773006710792416815e-14,
		+.55480701209082887983041321697279e-15,
		-.10324619158271569595141333961932e-15,
		+.19250239203049851177878503244868e-16,
		-.35955073465265150011189707844266e-17,
		+.67264542537876857892194574226773e-18,
		-.12602624168735219252082425637546e-18,
		+.23644884408606210044916158955519e-19,
		-.44419377050807936898878389179733e-20,
		+.83546594464034259016241293994666e-21,
		-.15731559416479562574899253521066e-21,
		+.29653128740247422686154369706666e-22,
		-.55949583481815947292156013226666e-23,
		+.10566354268835681048187284138666e-23,
		-.19972483680670204548314999466666e-24,
		+.37782977818839361421049855999999e-25,
		-.71531586889081740345038165333333e-26,
		+.13552488463674213646502024533333e-26,
		-.25694673048487567430079829333333e-27,
		+.48747756066216949076459519999999e-28,
		-.92542112530849715321132373333333e-29,
		+.17578597841760239233269760000000e-29,
		-.33410026677731010351377066666666e-30,
		+.63533936180236187354180266666666e-31,
	};
	if (x == 0.0)
		return 0.0;
	if (x == -1.0)
		return -Inf_;
	if (x < -1.0)
		return NaN_;
	if (std::fabs(x) <= 0.375) {
		// Here the quadratic term is negligible against x, so x is returned as is.
		if (std::fabs(x) < 1.1102230246251565e-16)
			return x;
		// Two-term Taylor form x - x^2/2; in these narrow ranges the cubic term no longer affects
		// the double result.
		if ((0.0 < x && x < 1e-8) || (-1e-9 < x && x < 0.0))
			return x * (1.0 - 0.5 * x);
		// x/0.375 maps [-0.375, 0.375] onto [-1, 1], inside the range chebyshev_eval accepts.
		return x * (1.0 - x * chebyshev_eval(x / 0.375, alnrcs, 22));
	}
	// Beyond 0.375, 1 + x is far enough from 1 that the plain logarithm loses little relative
	// accuracy.
	return std::log(1.0 + x);
}

// Computes exp(x) - 1 keeping relative accuracy near zero: tiny |x| returns x, |x| > 0.697 uses
// exp directly, and the middle range starts from exp(x) - 1 or the Taylor value (1 + x/2)*x, then
// applies one Newton step that uses util_log1p. Example: x = 1e-9 starts at 1e-9 + 5e-19.
double util_expm1(double x)
{
	double a = std::fabs(x);
	if (a < 2.220446049250313e-16)
		return x;
	if (a > 0.697)
		return std::exp(x) - 1.0;
	double y;
	if (a > 1e-8)
		y = std::exp(x) - 1.0;
	else
		y = (x / 2.0 + 1.0) * x;
	// One Newton step on log(1 + y) = x.
	y -= (1.0 + y) * (util_log1p(y) - x);
	return y;
}

// Fills *cum with the lower and *ccum with the upper standard normal tail at x; i_tail 0 requests
// only the lower, 1 only the upper, any other value both. The central range uses a rational
// function in x^2 around 0.5, the middle range a rational function in |x| times exp(-x^2/2), the
// outer range an asymptotic series in 1/x^2, and beyond that each tail is set to 0 or 1. A NaN x
// is copied to both outputs.
void pnorm_both(double x, double* cum, double* ccum, int i_tail, int log_p)
{
	static const double a[5] = {
		2.2352520354606839287, 161.02823106855587881, 1067.6894854603709582,
		18154.981253343561249, 0.065682337918207449113
	};
	static const double b[4] = {
		47.20258190468824187, 976.09855173777669322, 10260.932208618978205,
		45507.789335026729956
	};
	static const double c[9] = {
		0.39894151208813466764, 8.8831497943883759412, 93.506656132177855979,
		597.27027639480026226, 2494.5375852903726711, 6848.1904505362823326,
		11602.651437647350124, 9842.7148383839780218, 1.0765576773720192317e-8
	};
	static const double d[8] = {
		22.266688044328115691, 235.38790178262499861, 1519.377599407554805,
		6485.558298266760755, 18615.571640885098091, 34900.952721145977266,
		38912.003286093271411, 19685.429676859990727
	};
	static const double p[6] = {
		0.21589853405795699, 0.1274011611602473639, 0.022235277870649807,
		0.001421619193227893466, 2.9112874951168792e-5, 0.02307344176494017303
	};
	static const double q[5] = {
		1.28426009614491121, 0.468238212480865118, 0.0659881378689285515,
		0.00378239633202758244, 7.29751555083966205e-5
	};
	const double eps = 1.1102230246251565e-16;
	const double sqrt32 = 5.656854249492381;
	const double one_sqrt_2pi = 0.3989422804014327;

	if (std::isnan(x)) {
		*cum = *ccum = x;
		return;
	}
	const bool lower = i_tail != 1;
	const bool upper = i_tail != 0;
	double xnum, xden, temp, xsq, del, y = std::fabs(x);

	// exp(-X^2/2) split so that the large square is formed exactly.
	auto do_del = [&](double X) {
		// X*16 is truncated and divided back, so xsq has few significant bits; del = X^2 - xsq^2
		// by the difference of squares, and exp(-xsq^2/2)*exp(-del/2) rebuilds exp(-X^2/2).
		xsq = x_truncate(X * 16.0) / 16.0;
		del = (X - xsq) * (X + xsq);
		if (log_p) {
			*cum = (-xsq * xsq / 2.0) - del / 2.0 + std::log(temp);
			// The log of the complement is computed only when swap_tail will hand it to a
			// requested output, using util_log1p of minus the small tail.
			if ((lower && x > 0.0) || (upper && x <= 0.0))
				*ccum = util_log1p(-std::exp(-xsq * xsq / 2.0) * std::exp(-del / 2.0) * temp);
		} else {
			*cum = std::exp(-xsq * xsq / 2.0) * std::exp(-del / 2.0) * temp;
			*ccum = 1.0 - *cum;
		}
	};
	// do_del leaves the tail beyond |x| in *cum, which for positive x is the upper tail, so the
	// values are exchanged; *cum takes the large value only when the lower tail was requested.
	auto swap_tail = [&]() {
		if (x > 0.0) {
			temp = *cum;
			if (lower)
				*cum = *ccum;
			*ccum = temp;
		}
	};

	if (y <= 0.67448975) {
		// At or below eps the x^2 terms are negligible; zeroed sums reduce temp to x*a[3]/b[3].
		if (y > eps) {
			xsq = x * x;
			xnum = a[4] * xsq;
			xden = xsq;
			for (int i = 0; i < 3; ++i) {
				xnum = (xnum + a[i]) * xsq;
				xden = (xden + b[i]) * xsq;
			}
		} else
			xnum = xden = 0.0;
		// temp is odd in x, so the two tails are 0.5 + temp and 0.5 - temp.
		temp = x * (xnum + a[3]) / (xden + b[3]);
		if (lower)
			*cum = 0.5 + temp;
		if (upper)
			*ccum = 0.5 - temp;
		// Neither tail is near 0 in this range, so taking logs after the sum loses little.
		if (log_p) {
			if (lower)
				*cum = std::log(*cum);
			if (upper)
				*ccum = std::log(*ccum);
		}
	} else if (y <= sqrt32) {
		// Horner evaluation of a degree-8 over degree-8 rational function in y; temp is the factor
		// that multiplies exp(-y^2/2).
		xnum = c[8] * y;
		xden = y;
		for (int i = 0; i < 7; ++i) {
			xnum = (xnum + c[i]) * y;
			xden = (xden + d[i]) * y;
		}
		temp = (xnum + c[7]) / (xden + d[7]);
		do_del(y);
		swap_tail();
	} else if ((log_p && y < 1e170) || (lower && -37.5193 < x && x < 8.2924) ||
		(upper && -8.2924 < x && x < 37.5193)) {
		// Outer range, entered only inside the bounds tested above: xsq is now 1/x^2 and temp
		// becomes (1/sqrt(2*pi) - series)/|x|.
		xsq = 1.0 / (x * x);
		xnum = p[5] * xsq;
		xden = xsq;
		for (int i = 0; i < 4; ++i) {
			xnum = (xnum + p[i]) * xsq;
			xden = (xden + q[i]) * xsq;
		}
		temp = xsq * (xnum + p[4]) / (xden + q[4]);
		temp = (one_sqrt_2pi - temp) / y;
		do_del(x);
		swap_tail();
	} else {
		*cum = certain(x > 0.0, log_p);
		*ccum = certain(!(x > 0.0), log_p);
	}
}

// Returns the lower or upper tail of N(mean, sd) at x, optionally as a log. sd 0 gives a step at
// the mean and an infinite z a certain tail; otherwise z goes to pnorm_both, requesting only the
// needed tail. Example: x = 1, mean = 0, sd = 0, lower tail: below is false, result 1.
double pnorm(double x, double mean, double sd, int lower_tail, int log_p)
{
	if (x == Inf_ && mean == Inf_)
		return NaN_;
	if (sd < 0.0)
		return NaN_;
	// Certain tails: below the mean the lower tail is 0, else 1.
	bool below = x < mean;
	if (sd == 0.0)
		return certain(lower_tail ? !below : below, log_p);
	double z = (x - mean) / sd;
	// An infinite z (huge x - mean or tiny sd) is settled here; -Inf falls through to pnorm_both's
	// certain branch.
	if (z == Inf_)
		return certain(lower_tail ? !below : below, log_p);
	double cum, ccum;
	pnorm_both(z, &cum, &ccum, lower_tail ? 0 : 1, log_p);
	return lower_tail ? cum : ccum;
}

// Inverts pnorm: p is checked and its boundaries mapped to infinities, p_ becomes the lower-tail
// probability and q = p_ - 0.5. |q| <= 0.425 uses a rational function in r = 0.180625 - q^2;
// otherwise r = sqrt(-log(smaller tail)) selects one of two rational functions, and the sign
// follows q.
double qnorm(double p, double mean, double sd, int lower_tail, int log_p)
{
	if (log_p) {
		if (p > 0.0)
			return NaN_;
		if (p == 0.0)
			return lower_tail ? Inf_ : -Inf_;
		if (p == -Inf_)
			return lower_tail ? -Inf_ : Inf_;
	} else {
		if (p < 0.0 || p > 1.0)
			return NaN_;
		if (p == 0.0)
			return lower_tail ? -Inf_ : Inf_;
		if (p == 1.0)
			return lower_tail ? Inf_ : -Inf_;
	}
	if (sd < 0.0)
		return NaN_;
	if (sd == 0.0)
		return mean;

	double p_;
	// -util_expm1(p) gives 1 - exp(p) without cancellation when log p is near 0, and 0.5 - p + 0.5
	// forms 1 - p.
	if (log_p)
		p_ = lower_tail ? std::exp(p) : -util_expm1(p);
	else
		p_ = lower_tail ? p : (0.5 - p + 0.5);
	double q = p_ - 0.5, r, val;

	if (std::fabs(q) <= 0.425) {
		// At |q| = 0.425, r = 0.180625 - 0.180625 = 0, so r is never negative in this branch.
		r = 0.180625 - q * q;
		val = q * (((((((r * 2509.0809287301226727 +
			33430.575583588128105) * r + 67265.770927008700853) * r +
			45921.953931549871457) * r + 13731.693765509461125) * r +
			1971.5909503065514427) * r + 133.14166789178437745) * r +
			3.387132872796366608)
			/ (((((((r * 5226.495278852545925 +
			28729.085735721942674) * r + 39307.89580009271061) * r +
			21213.794301586595867) * r + 5394.1960214247511077) * r +
			687.1870074920579083) * r + 42.313330701600911252) * r + 1.0);
	} else {
		// r = the smaller tail probability
		if (q > 0.0) {
			// The smaller tail is recomputed from p instead of taken as 1 - p_, which would lose a
			// tiny value to cancellation.
			if (log_p)
				r = lower_tail ? -util_expm1(p) : std::exp(p);
			else
				r = lower_tail ? (0.5 - p + 0.5) : p;
		} else
			r = p_;
		// When the smaller tail equals exp(p), its log is p itself, so exp and log are skipped.
		bool given_log = log_p && ((lower_tail && q <= 0.0) || (!lower_tail && q > 0.0));
		r = std::sqrt(-(given_log ? p : std::log(r)));
		// r <= 5 covers tails down to exp(-25); deeper tails use the second rational function,
		// shifted by 5.
		if (r <= 5.0) {
			r += -1.6;
			val = (((((((r * 7.7454501427834140764e-4 +
				.0227238449892691845833) * r + .24178072517745061177) *
				r + 1.27045825245236838258) * r +
				3.64784832476320460504) * r + 5.7694972214606914055) *
				r + 4.6303378461565452959) * r +
				1.42343711074968357734)
				/ (((((((r *
				1.05075007164441684324e-9 + 5.475938084995344946e-4) *
				r + .0151986665636164571966) * r +
				.14810397642748007459) * r + .68976733498510000455) *
				r + 1.6763848301838038494) * r +
				2.05319162663775882187) * r + 1.0);
		} else {
			r += -5.0;
			val = (((((((r * 2.01033439929228813265e-7 +
				2.71155556874348757815e-5) * r +
				.0012426609473880784386) * r + .026532189526576123093) *
				r + .29656057182850489123) * r +
				1.7848265399172913358) * r + 5.4637849111641143699) *
				r + 6.6579046435011037772)
				/ (((((((r *
				2.04426310338993978564e-15 + 1.4215117583164458887e-7) *
				r + 1.8463183175100546818e-5) * r +
				7.868691311456132591e-4) * r + .0148753612908506148525)
				* r + .13692988092273580531) * r +
				.59983220655588793769) * r + 1.0);
		}
		if (q < 0.0)
			val = -val;
	}
	return mean + sd * val;
}

// Inverse standard normal for a plain probability: between low and high a rational function in (p
// - 0.5)^2, in the tails a rational function in sqrt(-2 log) of the smaller tail, with the upper
// branch negated. A p at or outside 0 and 1, or NaN, gives NaN.
double ltqnorm(double p)
{
	static const double a[6] = {
		-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
		1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00
	};
	static const double b[5] = {
		-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
		6.680131188771972e+01, -1.328068155288572e+01
	};
	static const double c[6] = {
		-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
		-2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00
	};
	static const double d[4] = {
		7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
		3.754408661907416e+00
	};
	const double low = 0.02425, high = 0.97575;
	if (!(p > 0.0 && p < 1.0))
		return std::numeric_limits<double>::quiet_NaN();
	if (p < low) {
		double q = std::sqrt(-2.0 * std::log(p));
		return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
			((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
	}
	if (p > high) {
		double q = std::sqrt(-2.0 * std::log(1.0 - p));
		return -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
			((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
	}
	double q = p - 0.5;
	double r = q * q;
	return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
		(((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
}

// Returns the P output of x_cdfnor for x, mean and sd; Q and bound are discarded.
double norprobP(double x, double mean, double sd)
{
	double P = 0.0, Q = 0.0, bound = 1.0;
	int status = 0;
	x_cdfnor(1, &P, &Q, &x, &mean, &sd, &status, &bound);
	// A refused argument is not a probability.
	if (status != 0)
		return NaN_;
	return P;
}

} // namespace TORVEL
