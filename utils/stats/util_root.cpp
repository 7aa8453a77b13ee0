/*
 * Root finding and one-dimensional minimisation over xRootFunc callbacks, whose info pointer is
 * passed through unchanged, plus a maximum and a normal-quantile approximation. uniroot checks the
 * bracket and the signs at its ends, then hands the values it has already computed to zeroin2.
 * zeroin2 narrows a sign-changing bracket with secant or inverse quadratic steps and falls back to
 * bisection. It reports through its pointers: Tol gets the final bracket width, and Maxit gets the
 * number of f evaluations or -1 when the budget runs out. Brent_fmin finds a minimum on [ax, bx]
 * by parabolic and golden-section steps.
 */
#include "utils/stats/util_root.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <limits>

#include "core/common.h"

namespace TORVEL {

double zeroin2(double ax, double bx, double fa, double fb, xRootFunc f, void* info,
	double* Tol, int* Maxit)
{
	const double EPSILON = DBL_EPSILON;
	double a = ax, b = bx;
	// c is the counterpoint, whose f has the sign opposite to b's; the caller must supply fa and
	// fb of opposite sign, as uniroot checks.
	double c = a, fc = fa;
	// The loop runs *Maxit + 1 passes. With *Maxit = 1000 and convergence on the third pass, maxit
	// ends at 998 and *Maxit becomes 2, the number of f calls made.
	int maxit = *Maxit + 1;
	double tol = *Tol;

	// A root at an end point
	if (fa == 0.0) {
		*Tol = 0.0;
		*Maxit = 0;
		// An exact zero at an end returns without calling f.
		return a;
	}
	if (fb == 0.0) {
		*Tol = 0.0;
		*Maxit = 0;
		return b;
	}

	while (maxit--) {
		double prev_step = b - a;
		// The swap keeps b as the point with the smallest |f|.
		if (std::fabs(fc) < std::fabs(fb)) {
			// b becomes the best approximation
			a = b; b = c; c = a;
			fa = fb; fb = fc; fc = fa;
		}
		double tol_act = 2 * EPSILON * std::fabs(b) + tol / 2;
		double new_step = (c - b) / 2;

		// Convergence means that half the bracket lies within tol_act, or that b is an exact root.
		if (std::fabs(new_step) <= tol_act || fb == 0.0) {
			*Maxit -= maxit;
			*Tol = std::fabs(c - b);
			return b;
		}

		// Interpolation when the previous step was large enough and went
		// the right way
		if (std::fabs(prev_step) >= tol_act && std::fabs(fa) > std::fabs(fb)) {
			double t1, cb, t2, p, q;
			cb = c - b;
			if (a == c) {
				// Two distinct points: secant
				t1 = fb / fa;
				p = cb * t1;
				q = 1.0 - t1;
			} else {
				// Inverse quadratic interpolation
				q = fa / fc;
				t1 = fb / fc;
				t2 = fb / fa;
				p = t2 * (cb * q * (q - t1) - (b - a) * (t1 - 1.0));
				q = (q - 1.0) * (t1 - 1.0) * (t2 - 1.0);
			}
			// After this p is non-negative, so the acceptance tests below compare in one direction
			// only.
			if (p > 0.0)
				q = -q;
			else
				p = -p;

			// The interpolated step is taken only if it stays well inside the bracket and is less
			// than half the previous step; otherwise the bisection step stands.
			if (p < (0.75 * cb * q - std::fabs(tol_act * q) / 2)
					&& p < std::fabs(prev_step * q / 2))
				new_step = p / q;
		}

		// A step never smaller than the tolerance
		if (std::fabs(new_step) < tol_act)
			new_step = new_step > 0.0 ? tol_act : -tol_act;

		a = b;
		fa = fb;
		b += new_step;
		fb = f(b, info);
		// The bracket keeps a sign change, with c on the side opposite to b.
		if ((fb > 0 && fc > 0) || (fb < 0 && fc < 0)) {
			// c keeps the sign opposite to b's
			c = a;
			fc = fa;
		}
	}
	*Tol = std::fabs(c - b);
	*Maxit = -1;
	// The budget ran out; b is still the best point, and Maxit = -1 marks the failure.
	return b;
}

double uniroot(xRootFunc f, double lower, double upper, void* info, double tol)
{
	if (std::isnan(lower) || std::isnan(upper) || lower >= upper)
		__halt("uniroot", "lower < upper  is not fulfilled");
	double f_lower = f(lower, info);
	double f_upper = f(upper, info);
	if (std::isnan(f_lower))
		__halt("uniroot", "f.lower = f(lower) is NA");
	if (std::isnan(f_upper))
		__halt("uniroot", "f.upper = f(upper) is NA");
	// A zero at either end passes this check, and zeroin2 returns that end.
	if (f_lower * f_upper > 0)
		__halt("uniroot", "f() values at end points not of opposite sign");
	int N_iter = 1000;
	return zeroin2(lower, upper, f_lower, f_upper, f, info, &tol, &N_iter);
}

double Brent_fmin(double ax, double bx, xRootFunc f, void* info, double tol)
{
	// Squared inverse of the golden ratio
	const double c = (3. - std::sqrt(5.)) * .5;
	const double eps = std::sqrt(DBL_EPSILON);

	double a = ax, b = bx;
	// The search starts at the golden-section point: on [0, 1], x = v = w is about 0.382.
	double v = a + c * (b - a);
	double w = v, x = v;
	double d = 0., e = 0.;
	double fx = f(x, info);
	double fv = fx, fw = fx;
	double tol3 = tol / 3.;

	for (;;) {
		double xm = (a + b) * .5;
		double tol1 = eps * std::fabs(x) + tol3;
		double t2 = tol1 * 2.;

		// This is the same as max(x - a, b - x) <= t2, so the loop stops once the bracket around x
		// is within twice tol1.
		if (std::fabs(x - xm) <= t2 - (b - a) * .5)
			break;
		double p = 0., q = 0., r = 0.;
		if (std::fabs(e) > tol1) {
			// Parabola through x, w and v
			r = (x - w) * (fx - fv);
			q = (x - v) * (fx - fw);
			p = (x - v) * q - (x - w) * r;
			q = (q - r) * 2.;
			if (q > 0.) p = -p; else q = -q;
			r = e;
			e = d;
		}

		double u;
		// The parabola is rejected if its step is not less than half of the step before last, or
		// if it lands outside (a, b).
		if (std::fabs(p) >= std::fabs(q * .5 * r) || p <= q * (a - x) || p >= q * (b - x)) {
			// Golden-section step
			e = x < xm ? b - x : a - x;
			d = c * e;
		} else {
			// Parabolic step, kept away from the ends
			d = p / q;
			u = x + d;
			if (u - a < t2 || b - u < t2) {
				d = tol1;
				if (x >= xm) d = -d;
			}
		}

		// Never evaluate closer than tol1 to x
		if (std::fabs(d) >= tol1)
			u = x + d;
		else if (d > 0.)
			u = x + tol1;
		else
			u = x - tol1;

		double fu = f(u, info);

		// x is kept as the best point and w, v as the next best, while the bracket shrinks toward
		// u or x.
		if (fu <= fx) {
			if (u < x) b = x; else a = x;
			v = w; w = x; x = u;
			fv = fw; fw = fx; fx = fu;
		} else {
			if (u < x) a = u; else b = u;
			if (fu <= fw || w == x) {
				v = w; fv = fw;
				w = u; fw = fu;
			} else if (fu <= fv || v == x || v == w) {
				v = u; fv = fu;
			}
		}
	}
	return x;
}

double sseVmax(const double* values, unsigned n)
{
	// An empty array gives NaN.
	if (n == 0)
		return NAN;
	double R_max = values[0];
	for (unsigned i = 1; i < n; i++)
		if (values[i] > R_max) R_max = values[i];
	return R_max;
}

// Rational approximation of the standard normal quantile, with separate lower-tail, central and
// upper-tail formulas split at LOW and HIGH; the upper tail mirrors the lower one through 1 - p.
double __ltqnorm(double p)
{
	static const double a[6] = {
		-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
		1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00 };
	static const double b[5] = {
		-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
		6.680131188771972e+01, -1.328068155288572e+01 };
	static const double c[6] = {
		-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
		-2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00 };
	static const double d[4] = {
		7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
		3.754408661907416e+00 };
	const double LOW = 0.02425, HIGH = 0.97575;

	errno = 0;
	// p outside [0, 1] gives NaN, and the ends 0 and 1 give minus and plus infinity.
	if (p < 0 || p > 1)
		return std::numeric_limits<double>::quiet_NaN();
	if (p == 0)
		return -HUGE_VAL;
	if (p == 1)
		return HUGE_VAL;
	if (p < LOW) {
		double q = std::sqrt(-2 * std::log(p));
		return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5])
			/ ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
	}
	if (p > HIGH) {
		double q = std::sqrt(-2 * std::log(1 - p));
		return -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5])
			/ ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
	}
	double q = p - 0.5;
	double r = q * q;
	return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q
		/ (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
}

} // namespace TORVEL
