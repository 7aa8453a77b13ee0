/*
 * Computes bivariate normal and bivariate Student t probabilities over rectangles, plus the
 * univariate normal and t functions they rest on. Every routine takes its arguments by pointer.
 * bvnu_ gives the upper orthant P(X > h, Y > k) for a standard bivariate normal, and mvbvtl_ gives
 * the lower orthant P(X < h, Y < k) for a t with nu degrees of freedom. bvn_ and mvbvt_ combine
 * these orthant values into a rectangle probability using the infin codes: 2 means both bounds, 1
 * only the lower bound and 0 only the upper bound. The Gauss-Legendre nodes used by bvnu_ are
 * built once, on first use.
 */
#include "utils/stats/stat_mvn.h"

#include <cmath>

#include "utils/stats/stat_normal.h"

namespace TORVEL {

namespace {

const double MVN_PI = 3.14159265358979323846;
const double MVN_TWOPI = 6.283185307179586;

// Positive halves of the 6-, 12- and 20-point Gauss-Legendre rules on
// [-1, 1]: abscissae and weights, by Newton's method on the Legendre
// polynomials (converged to the last bit).
struct xGaussLegendre {
	// Row g holds the 6-, 12- or 20-point rule. Only the nonnegative half of the nodes (n/2 of
	// them, at most 10) is stored, and callers apply each node at both +x and -x.
	double x[3][10], w[3][10];
	xGaussLegendre()
	{
		const int sizes[3] = { 6, 12, 20 };
		for (int g = 0; g < 3; g++) {
			int n = sizes[g];
			for (int i = 0; i < n / 2; i++) {
				// The start value cos(pi (i + 0.75) / (n + 0.5)) is already close to the i-th
				// largest root, so Newton's method converges to that root and not to a neighbour.
				double z = std::cos(MVN_PI * (i + 0.75) / (n + 0.5)), dp = 1.0;
				for (int it = 0; it < 100; it++) {
					double p0 = 1.0, p1 = 0.0;
					for (int k = 1; k <= n; k++) {
						double p2 = p1;
						p1 = p0;
						p0 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p2) / k;
					}
					// P_n'(z) follows from P_n and P_{n-1} through the three-term recurrence
					// above. It is kept after the loop because the weight 2 / ((1 - z^2)
					// P_n'(z)^2) needs it.
					dp = n * (z * p0 - p1) / (z * z - 1.0);
					double z1 = z;
					z = z1 - p0 / dp;
					// Stops once a Newton step no longer moves z, or after 100 iterations.
					if (z == z1)
						break;
				}
				x[g][i] = z;
				w[g][i] = 2.0 / ((1.0 - z * z) * dp * dp);
			}
		}
	}
};

const xGaussLegendre& gaussLegendre()
{
	// A function-local static: it is built on the first call and reused afterwards, and C++11
	// makes this initialisation happen only once even with several threads.
	static const xGaussLegendre X_gl;
	return X_gl;
}

} // namespace

double phi_(double* z)
{
	static const double P[7] = { 220.2068679123761, 221.2135961699311, 112.0792914978709,
		33.912866078383, 6.37396220353165, 0.7003830644436881, 0.03526249659989109 };
	static const double Q[8] = { 440.4137358247522, 793.8265125199484, 637.3336333788311,
		296.5642487796737, 86.78073220294608, 16.06417757920695, 1.755667163182642,
		0.08838834764831844 };
	const double ROOTPI = 2.506628274631001, CUTOFF = 7.071067811865475;
	// p is the tail mass beyond |z|. It is set to 0 past 37, and otherwise comes from a rational
	// approximation below CUTOFF and a continued fraction above it.
	double zabs = std::fabs(*z), p;
	if (zabs > 37.0)
		p = 0.0;
	else {
		double expntl = std::exp(-zabs * zabs / 2.0);
		if (zabs < CUTOFF)
			p = expntl
				* ((((((P[6] * zabs + P[5]) * zabs + P[4]) * zabs + P[3]) * zabs + P[2]) * zabs
					   + P[1]) * zabs + P[0])
				/ (((((((Q[7] * zabs + Q[6]) * zabs + Q[5]) * zabs + Q[4]) * zabs + Q[3]) * zabs
					   + Q[2]) * zabs + Q[1]) * zabs + Q[0]);
		else
			p = expntl / (zabs + 1.0 / (zabs + 2.0 / (zabs + 3.0 / (zabs + 4.0 / (zabs + 0.65)))))
				/ ROOTPI;
	}
	// Symmetry turns the tail into the lower CDF, for example z = 1 gives 1 - P(X > 1).
	return *z > 0.0 ? 1.0 - p : p;
}

double phinv_(double* p)
{
	// Inputs at or outside [0, 1] are clamped to the quantiles -9 and 9 instead of reaching qnorm.
	if (*p <= 0.0)
		return -9.0;
	if (*p >= 1.0)
		return 9.0;
	return qnorm(*p, 0.0, 1.0, 1, 0);
}

double bvnu_(double* dh, double* dk, double* r)
{
	const xGaussLegendre& G = gaussLegendre();
	int ng, lg;
	// |r| selects the 6-, 12- or 20-point rule, and lg is its number of stored half-nodes.
	double ar = std::fabs(*r);
	// thresholds of the published single-precision literals, widened
	if (ar < 0.30000001192092896) {
		ng = 0;
		lg = 3;
	} else if (ar < 0.75) {
		ng = 1;
		lg = 6;
	} else {
		ng = 2;
		lg = 10;
	}
	double h = *dh, k = *dk, hk = h * k, bvn = 0.0;
	// For |r| < 0.925 the integral over the angle 0..asin(r) is taken directly. With r = 0 the sum
	// is multiplied by asin(0) = 0, so only phi(-h) phi(-k) remains, the product of the two upper
	// tails.
	if (ar < 0.925000011920929) {
		double hs = (h * h + k * k) / 2.0, asr = std::asin(*r);
		for (int i = 0; i < lg; i++) {
			double sn = std::sin(asr * (-G.x[ng][i] + 1.0) / 2.0);
			bvn += G.w[ng][i] * std::exp((sn * hk - hs) / (1.0 - sn * sn));
			sn = std::sin(asr * (G.x[ng][i] + 1.0) / 2.0);
			bvn += G.w[ng][i] * std::exp((sn * hk - hs) / (1.0 - sn * sn));
		}
		double mh = -h, mk = -k;
		return bvn * asr / (2.0 * MVN_TWOPI) + phi_(&mh) * phi_(&mk);
	}
	// Near |r| = 1 the code works with the case r > 0, negating k (and hk) for r < 0, and
	// subtracts an expansion around perfect correlation.
	if (*r < 0.0) {
		k = -k;
		hk = -hk;
	}
	if (ar < 1.0) {
		double as = (1.0 - *r) * (1.0 + *r), a = std::sqrt(as);
		double bs = (h - k) * (h - k);
		double c = (4.0 - hk) / 8.0, d = (12.0 - hk) / 16.0;
		bvn = a * std::exp(-(bs / as + hk) / 2.0)
			* (1.0 - c * (bs - as) * (1.0 - d * bs / 5.0) / 3.0 + c * d * as * as / 5.0);
		// The term is added only while hk > -160, which keeps exp(-hk / 2) below e^80.
		if (hk > -160.0) {
			double b = std::sqrt(bs), mba = -b / a;
			bvn -= std::exp(-hk / 2.0) * std::sqrt(MVN_TWOPI) * phi_(&mba) * b
				* (1.0 - c * bs * (1.0 - d * bs / 5.0) / 3.0);
		}
		a /= 2.0;
		for (int i = 0; i < lg; i++)
			for (int is = -1; is <= 1; is += 2) {
				double xs = a * (is * G.x[ng][i] + 1.0);
				xs *= xs;
				double rs = std::sqrt(1.0 - xs);
				double asr = -(bs / xs + hk) / 2.0;
				// Terms whose exponent falls below -100 are skipped.
				if (asr > -100.0)
					bvn += a * G.w[ng][i] * std::exp(asr)
						* (std::exp(-hk * xs / (2.0 * (1.0 + rs) * (1.0 + rs))) / rs
							- (1.0 + c * xs * (1.0 + d * xs)));
			}
		bvn = -bvn / MVN_TWOPI;
	}
	// With r > 0, an r = 1 limit of P(X > max(h, k)) is added. With r < 0, the r = -1 limit is the
	// overlap of the two tails, which is nonzero only when k > h.
	if (*r > 0.0) {
		double m = -(h > k ? h : k);
		return bvn + phi_(&m);
	}
	bvn = -bvn;
	if (k > h) {
		if (h < 0.0)
			bvn += phi_(&k) - phi_(&h);
		else {
			double mh = -h, mk = -k;
			bvn += phi_(&mh) - phi_(&mk);
		}
	}
	return bvn;
}

double bvn_(double* lower, double* upper, int* infin, double* correl)
{
	// Negated bounds and correlation turn an upper-bound condition into an upper-orthant one, for
	// example P(X > l0, Y < u1) = bvnu_(l0, -u1, -r).
	double mu0 = -upper[0], mu1 = -upper[1], ml0 = -lower[0], ml1 = -lower[1], mr = -*correl;
	int a = infin[0], b = infin[1];
	if (a == 2 && b == 2)
		return bvnu_(&lower[0], &lower[1], correl) - bvnu_(&upper[0], &lower[1], correl)
			- bvnu_(&lower[0], &upper[1], correl) + bvnu_(&upper[0], &upper[1], correl);
	if (a == 2 && b == 1)
		return bvnu_(&lower[0], &lower[1], correl) - bvnu_(&upper[0], &lower[1], correl);
	if (a == 1 && b == 2)
		return bvnu_(&lower[0], &lower[1], correl) - bvnu_(&lower[0], &upper[1], correl);
	if (a == 2 && b == 0)
		return bvnu_(&mu0, &mu1, correl) - bvnu_(&ml0, &mu1, correl);
	if (a == 0 && b == 2)
		return bvnu_(&mu0, &mu1, correl) - bvnu_(&mu0, &ml1, correl);
	if (a == 1 && b == 0)
		return bvnu_(&lower[0], &mu1, &mr);
	if (a == 0 && b == 1)
		return bvnu_(&mu0, &lower[1], &mr);
	if (a == 1 && b == 1)
		return bvnu_(&lower[0], &lower[1], correl);
	if (a == 0 && b == 0)
		return bvnu_(&mu0, &mu1, correl);
	// Any unlisted infin pair yields 0.
	return 0.0;
}

double studnt_(int* nu, double* t)
{
	int n = *nu;
	double tv = *t;
	// df 1 and 2 have closed forms, for example studnt_(1, 0) = 0.5.
	if (n == 1)
		return (1.0 + 2.0 * std::atan(tv) / MVN_PI) / 2.0;
	if (n == 2)
		return (1.0 + tv / std::sqrt(2.0 + tv * tv)) / 2.0;
	double tt = tv * tv;
	double cssthe = 1.0 / (1.0 + tt / n);
	double polyn = 1.0;
	// Builds the finite series in cos^2 theta for integer df, nesting from the highest term down.
	for (int j = n - 2; j >= 2; j -= 2)
		polyn = 1.0 + (j - 1) * cssthe * polyn / j;
	double res;
	if (n % 2 == 1) {
		double ts = tv / std::sqrt((double)n);
		res = (1.0 + 2.0 * (std::atan(ts) + ts * cssthe * polyn) / MVN_PI) / 2.0;
	} else {
		double snthe = tv / std::sqrt(n + tt);
		res = (1.0 + snthe * polyn) / 2.0;
	}
	// Rounding can push the sum slightly below 0, so it is clamped.
	return res > 0.0 ? res : 0.0;
}

double mvtdns_(int* nu, double* x)
{
	int n = *nu;
	double xv = *x;
	// For n = 1 the product stays 1 and is divided by pi, which gives the Cauchy density 1 / (pi
	// (1 + x^2)).
	if (n > 0) {
		// Gamma((n + 1)/2) / (sqrt(n pi) Gamma(n/2)) by the product of ratios
		double prod = 1.0 / std::sqrt((double)n);
		for (int i = n - 2; i >= 1; i -= 2)
			prod *= (i + 1.0) / i;
		if (n % 2 == 0)
			prod /= 2.0;
		else
			prod /= MVN_PI;
		return prod / std::pow(std::sqrt(1.0 + xv * xv / n), n + 1);
	}
	// With nu <= 0 the standard normal density is used, cut to 0 for |x| >= 10.
	if (std::fabs(xv) < 10.0)
		return std::exp(-xv * xv / 2.0) / std::sqrt(MVN_TWOPI);
	return 0.0;
}

double mvbvtl_(int* nu, double* dh, double* dk, double* r)
{
	const int n = *nu;
	const double h = *dh, k = *dk, rr = *r;
	const double snu = std::sqrt((double)n), ors = 1.0 - rr * rr;
	const double hrk = h - rr * k, krh = k - rr * h;
	double xnhk = 0.0, xnkh = 0.0;
	// When r = ±1 and h = r k the denominators would be 0, so xnhk and xnkh stay 0.
	if (std::fabs(hrk) + ors > 0.0) {
		xnhk = hrk * hrk / (hrk * hrk + ors * (n + k * k));
		xnkh = krh * krh / (krh * krh + ors * (n + h * h));
	}
	const double hs = hrk < 0.0 ? -1.0 : 1.0, ks = krh < 0.0 ? -1.0 : 1.0;
	double bvt, gmph, gmpk, btnckh, btpdkh, btnchk, btpdhk;
	// Even and odd df use different finite recurrences, each with (about) n/2 terms.
	if (n % 2 == 0) {
		bvt = std::atan2(std::sqrt(ors), -rr) / MVN_TWOPI;
		gmph = h / std::sqrt(16.0 * (n + h * h));
		gmpk = k / std::sqrt(16.0 * (n + k * k));
		btnckh = 2.0 * std::atan2(std::sqrt(xnkh), std::sqrt(1.0 - xnkh)) / MVN_PI;
		btpdkh = 2.0 * std::sqrt(xnkh * (1.0 - xnkh)) / MVN_PI;
		btnchk = 2.0 * std::atan2(std::sqrt(xnhk), std::sqrt(1.0 - xnhk)) / MVN_PI;
		btpdhk = 2.0 * std::sqrt(xnhk * (1.0 - xnhk)) / MVN_PI;
		for (int j = 1; j <= n / 2; j++) {
			bvt += gmph * (1.0 + ks * btnckh) + gmpk * (1.0 + hs * btnchk);
			btnckh += btpdkh;
			btpdkh = 2 * j * btpdkh * (1.0 - xnkh) / (2 * j + 1);
			btnchk += btpdhk;
			btpdhk = 2 * j * btpdhk * (1.0 - xnhk) / (2 * j + 1);
			gmph = gmph * (2 * j - 1) / (2 * j * (1.0 + h * h / n));
			gmpk = gmpk * (2 * j - 1) / (2 * j * (1.0 + k * k / n));
		}
	} else {
		double qhrk = std::sqrt(h * h + k * k - 2.0 * rr * h * k + n * ors);
		double hkrn = h * k + rr * n, hkn = h * k - n, hpk = h + k;
		bvt = std::atan2(-snu * (hkn * qhrk + hpk * hkrn), hkn * hkrn - n * hpk * qhrk)
			/ MVN_TWOPI;
		// atan2 returns values in (-pi, pi]. Adding 1 moves a negative base term into [0, 1).
		if (bvt < -1e-15)
			bvt += 1.0;
		gmph = h / (MVN_TWOPI * snu * (1.0 + h * h / n));
		gmpk = k / (MVN_TWOPI * snu * (1.0 + k * k / n));
		btnckh = std::sqrt(xnkh);
		btpdkh = btnckh;
		btnchk = std::sqrt(xnhk);
		btpdhk = btnchk;
		for (int j = 1; j <= (n - 1) / 2; j++) {
			bvt += gmph * (1.0 + ks * btnckh) + gmpk * (1.0 + hs * btnchk);
			btpdkh = (2 * j - 1) * btpdkh * (1.0 - xnkh) / (2 * j);
			btnckh += btpdkh;
			btpdhk = (2 * j - 1) * btpdhk * (1.0 - xnhk) / (2 * j);
			btnchk += btpdhk;
			gmph = 2 * j * gmph / ((2 * j + 1) * (1.0 + h * h / n));
			gmpk = 2 * j * gmpk / ((2 * j + 1) * (1.0 + k * k / n));
		}
	}
	return bvt;
}

double mvbvt_(int* nu, double* lower, double* upper, int* infin, double* correl)
{
	// nu < 1 falls back to the normal rectangle probability.
	if (*nu < 1)
		return bvn_(lower, upper, infin, correl);
	double ml0 = -lower[0], ml1 = -lower[1], mu0 = -upper[0], mu1 = -upper[1], mr = -*correl;
	int a = infin[0], b = infin[1];
	if (a == 2 && b == 2)
		return mvbvtl_(nu, &upper[0], &upper[1], correl) - mvbvtl_(nu, &upper[0], &lower[1], correl)
			- mvbvtl_(nu, &lower[0], &upper[1], correl) + mvbvtl_(nu, &lower[0], &lower[1], correl);
	if (a == 2 && b == 1)
		return mvbvtl_(nu, &ml0, &ml1, correl) - mvbvtl_(nu, &mu0, &ml1, correl);
	if (a == 1 && b == 2)
		return mvbvtl_(nu, &ml0, &ml1, correl) - mvbvtl_(nu, &ml0, &mu1, correl);
	if (a == 2 && b == 0)
		return mvbvtl_(nu, &upper[0], &upper[1], correl) - mvbvtl_(nu, &lower[0], &upper[1], correl);
	if (a == 0 && b == 2)
		return mvbvtl_(nu, &upper[0], &upper[1], correl) - mvbvtl_(nu, &upper[0], &lower[1], correl);
	// P(X > l0, Y < u1) equals the lower orthant of (-X, Y) at (-l0, u1) with correlation -r.
	if (a == 1 && b == 0)
		return mvbvtl_(nu, &ml0, &upper[1], &mr);
	if (a == 0 && b == 1)
		return mvbvtl_(nu, &upper[0], &ml1, &mr);
	if (a == 1 && b == 1)
		return mvbvtl_(nu, &ml0, &ml1, correl);
	if (a == 0 && b == 0)
		return mvbvtl_(nu, &upper[0], &upper[1], correl);
	return 0.0;
}

double d_mod(double* a, double* b)
{
	double q = *a / *b;
	// Truncates the quotient toward zero, so the remainder takes the sign of a. For example, -7
	// mod 3: q = -2, result -1.
	q = q >= 0.0 ? std::floor(q) : -std::floor(-q);
	return *a - *b * q;
}

int pow_ii(int* a, int* b)
{
	int x = *a, n = *b;
	if (n <= 0) {
		if (n == 0 || x == 1)
			return 1;
		// a negative power of 0 has no integer value: 0, as for |a| > 1
		if (x != -1)
			return 0;
		return (n & 1) ? -1 : 1;
	}
	// wrapping unsigned arithmetic: an overflowing power is not undefined
	unsigned pow = 1, ux = (unsigned)x, u = (unsigned)n;
	// Square-and-multiply over the bits of n. For example, 3^5 (binary 101) gives pow = 3, then ux
	// = 9, ux = 81, pow = 243.
	for (;;) {
		if (u & 1)
			pow *= ux;
		if (u >>= 1)
			ux *= ux;
		else
			break;
	}
	return (int)pow;
}

} // namespace TORVEL
