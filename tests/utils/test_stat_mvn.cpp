// One- and two-variable kernels of the multivariate normal and t family.
//
// X_bvn comes from tests/data/ref/make_stat3_ref.R (R 4.2.2, mvtnorm
// 1.1.3): pmvnorm(lower, upper, corr) for two variables, with its error
// estimate (1e-15 or 2e-16). The univariate normal and t references are the
// project's own pnorm (Cody's form) and x_cumt (DCDFLIB form), both tested
// against R elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/dcdflib.h"
#include "utils/stat_mvn.h"
#include "utils/stat_normal.h"

using namespace TORVEL;

namespace {

const double INF = std::numeric_limits<double>::infinity();

struct xBvn {
	double lo[2], up[2], r, p, err;
};
// X_bvn: lower[2], upper[2], r, pmvnorm(lower, upper, corr = [[1, r], [r, 1]]), its error
const xBvn X_bvn[] = {
	{ { -1, -0.5 }, { 1, 2 }, 0.10000000000000001, 0.45721163447663643, 1.0000000000000001e-15 },
	{ { -INF, -INF }, { 0.29999999999999999, -0.20000000000000001 }, 0.5, 0.33619843701551877, 1.0000000000000001e-15 },
	{ { 0.20000000000000001, -1 }, { INF, 0.69999999999999996 }, -0.59999999999999998, 0.26320637245149953, 1.0000000000000001e-15 },
	{ { -2, -INF }, { 1.5, INF }, 0.80000000000000004, 0.91044266678296271, 2e-16 },
	{ { -INF, 0.5 }, { 0, INF }, 0.94999999999999996, 0.002996671921499528, 1.0000000000000001e-15 },
	{ { -1.5, -1.5 }, { 1.5, 1.5 }, -0.94999999999999996, 0.83387960451585696, 1.0000000000000001e-15 },
	{ { 0.5, 0.25 }, { INF, INF }, 0.98999999999999999, 0.30772237567006105, 1.0000000000000001e-15 },
	{ { -INF, -INF }, { -1, 0.5 }, -0.29999999999999999, 0.082153783474017528, 1.0000000000000001e-15 },
	{ { -3, -3 }, { 3, 3 }, 0.73999999999999999, 0.9951584802196547, 1.0000000000000001e-15 },
};

struct xBvt {
	double df, lo[2], up[2], r, p, err;
};
// X_bvt: df, lower[2], upper[2], r, pmvt(lower, upper, df, corr = [[1, r], [r, 1]]), its error
const xBvt X_bvt[] = {
	{ 1, { -1, -0.5 }, { 1, 2 }, 0.10000000000000001, 0.32082315135985751, 1.0000000000000001e-15 },
	{ 2, { -INF, -INF }, { 0.29999999999999999, -0.20000000000000001 }, 0.5, 0.33423159906591415, 1.0000000000000001e-15 },
	{ 3, { 0.20000000000000001, -1 }, { INF, 0.69999999999999996 }, -0.59999999999999998, 0.23322242546512889, 1.0000000000000001e-15 },
	{ 4, { -INF, 0.5 }, { 0, INF }, 0.94999999999999996, 0.0061390116624709667, 1.0000000000000001e-15 },
	{ 5, { -1.5, -1.5 }, { 1.5, 1.5 }, -0.94999999999999996, 0.7664421880892921, 1.0000000000000001e-15 },
	{ 6, { 0.5, 0.25 }, { INF, INF }, 0.80000000000000004, 0.25940975134286404, 1.0000000000000001e-15 },
	{ 7, { -INF, -INF }, { -1, 0.5 }, -0.29999999999999999, 0.088240125321130874, 1.0000000000000001e-15 },
	{ 10, { -3, -2 }, { 3, 1 }, 0.40000000000000002, 0.78630243441531467, 1.0000000000000001e-15 },
	{ 25, { -INF, -1 }, { 1, 2 }, 0.59999999999999998, 0.66696854523656735, 1.0000000000000001e-15 },
};

// interval code of one variable from its limits
int code(double lo, double up)
{
	if (std::isinf(lo))
		return std::isinf(up) ? -1 : 0;
	return std::isinf(up) ? 1 : 2;
}

} // namespace

TEST(StatMvn, NormalKernels)
{
	for (double z : { -40.0, -37.5, -12.0, -7.5, -7.0, -2.0, -0.3, 0.0, 0.3, 1.0, 5.0, 7.1, 9.0, 36.0, 38.0 }) {
		double zz = z;
		double ref = pnorm(z, 0, 1, 1, 0);
		EXPECT_NEAR(phi_(&zz), ref, 1e-15 + 1e-14 * ref) << z;
	}
	// exactly 0 and 1 beyond 37
	double big = 37.5, small = -37.5;
	EXPECT_EQ(phi_(&big), 1.0);
	EXPECT_EQ(phi_(&small), 0.0);
	for (double p : { 1e-300, 1e-10, 0.025, 0.5, 0.8, 1 - 1e-12 }) {
		double pp = p;
		EXPECT_EQ(phinv_(&pp), qnorm(p, 0, 1, 1, 0)) << p;
	}
	for (double p : { 0.0, -0.5, 1.0, 1.5 }) {
		double pp = p;
		EXPECT_EQ(phinv_(&pp), p <= 0 ? -9.0 : 9.0) << p;
	}
}

// Every pair of interval codes and every branch of the upper-orthant
// routine (6, 12 and 20 points, the expansion from |r| = 0.925, both signs).
TEST(StatMvn, BivariateNormalMatchesR)
{
	for (const xBvn& X : X_bvn) {
		double lo[2] = { X.lo[0], X.lo[1] }, up[2] = { X.up[0], X.up[1] }, r = X.r;
		int inf[2] = { code(X.lo[0], X.up[0]), code(X.lo[1], X.up[1]) };
		if (inf[1] < 0) {
			// the second variable unbounded: the first one's interval
			EXPECT_NEAR(phi_(&up[0]) - phi_(&lo[0]), X.p, 5e-15);
			continue;
		}
		EXPECT_NEAR(bvn_(lo, up, inf, &r), X.p, 5e-15) << X.r;
	}
	// codes 1/0 and 0/1 by symmetry with the table's first rows
	for (double r : { -0.9, -0.5, 0.1, 0.6, 0.97 }) {
		double lo[2] = { 0.4, -INF }, up[2] = { INF, 0.2 };
		int inf10[2] = { 1, 0 };
		double ref;
		{
			double h = 0.4, k = -0.2, mr = -r;
			ref = bvnu_(&h, &k, &mr);
		}
		EXPECT_NEAR(bvn_(lo, up, inf10, &r), ref, 1e-15);
		double lo2[2] = { -INF, 0.4 }, up2[2] = { 0.2, INF };
		int inf01[2] = { 0, 1 };
		EXPECT_NEAR(bvn_(lo2, up2, inf01, &r), ref, 1e-15);
		// P(X > h, Y > k) + P(X > h, Y <= k) = P(X > h)
		double h = 0.4, k = 0.2, mh = -0.4;
		double lo3[2] = { 0.4, -INF }, up3[2] = { INF, 0.2 };
		EXPECT_NEAR(bvnu_(&h, &k, &r) + bvn_(lo3, up3, inf10, &r), phi_(&mh), 2e-15);
	}
	// independence and the limits r = +-1
	double h = 0.3, k = -0.8, zero = 0, one = 1, mone = -1, mh = -0.3, mk = 0.8;
	EXPECT_NEAR(bvnu_(&h, &k, &zero), phi_(&mh) * phi_(&mk), 1e-15);
	EXPECT_NEAR(bvnu_(&h, &k, &one), phi_(&mh), 1e-15);
	EXPECT_NEAR(bvnu_(&h, &k, &mone), phi_(&mh) + phi_(&mk) - 1 > 0 ? phi_(&mh) + phi_(&mk) - 1 : 0.0, 1e-15);
}

// Every pair of interval codes, odd and even degrees of freedom.
TEST(StatMvn, BivariateTMatchesR)
{
	for (const xBvt& X : X_bvt) {
		double lo[2] = { X.lo[0], X.lo[1] }, up[2] = { X.up[0], X.up[1] }, r = X.r;
		int inf[2] = { code(X.lo[0], X.up[0]), code(X.lo[1], X.up[1]) }, nu = (int)X.df;
		EXPECT_NEAR(mvbvt_(&nu, lo, up, inf, &r), X.p, 5e-15) << X.df;
	}
	// no degrees of freedom: the normal rectangle
	const xBvn& N = X_bvn[0];
	double lo[2] = { N.lo[0], N.lo[1] }, up[2] = { N.up[0], N.up[1] }, r = N.r;
	int inf[2] = { 2, 2 }, zero = 0;
	EXPECT_NEAR(mvbvt_(&zero, lo, up, inf, &r), N.p, 5e-15);
	// many degrees of freedom approach the normal orthant
	double h = 0.3, k = -0.4, rr = 0.5, mh = -h, mk = -k;
	int big = 2001;
	EXPECT_NEAR(mvbvtl_(&big, &h, &k, &rr), bvnu_(&mh, &mk, &rr), 2e-4);
}

TEST(StatMvn, StudentKernels)
{
	for (int nu : { 1, 2, 3, 4, 7, 30 })
		for (double t : { -8.0, -1.5, 0.0, 0.4, 2.5, 20.0 }) {
			int n = nu;
			double tt = t, df = nu, cum, ccum;
			x_cumt(&tt, &df, &cum, &ccum);
			EXPECT_NEAR(studnt_(&n, &tt), cum, 1e-13) << nu << " " << t;
			// density: the t density formula, and the normal one for nu <= 0
			double dens = std::exp(std::lgamma((nu + 1) / 2.0) - std::lgamma(nu / 2.0))
				/ std::sqrt(nu * M_PI) * std::pow(1 + t * t / nu, -(nu + 1) / 2.0);
			EXPECT_NEAR(mvtdns_(&n, &tt), dens, 1e-14 * dens + 1e-300) << nu << " " << t;
		}
	int zero = 0;
	for (double x : { -9.9, 0.0, 1.0, 10.0, -12.0 }) {
		double xx = x;
		double ref = std::fabs(x) < 10 ? std::exp(-x * x / 2) / std::sqrt(2 * M_PI) : 0.0;
		EXPECT_DOUBLE_EQ(mvtdns_(&zero, &xx), ref) << x;
	}
}

TEST(StatMvn, IntegerHelpers)
{
	struct xCase { double a, b, r; };
	for (const xCase& C : { xCase{ 7.5, 2, 1.5 }, xCase{ -7.5, 2, -1.5 }, xCase{ 7.5, -2, 1.5 }, xCase{ 0.25, 1, 0.25 } }) {
		double a = C.a, b = C.b;
		EXPECT_DOUBLE_EQ(d_mod(&a, &b), C.r) << C.a << " " << C.b;
	}
	struct xPow { int a, b, r; };
	for (const xPow& P : { xPow{ 2, 10, 1024 }, xPow{ 3, 0, 1 }, xPow{ -2, 3, -8 }, xPow{ 1, -4, 1 },
			 xPow{ -1, -3, -1 }, xPow{ -1, -2, 1 }, xPow{ 5, -1, 0 }, xPow{ 0, -1, 0 }, xPow{ 0, 3, 0 } }) {
		int a = P.a, b = P.b;
		EXPECT_EQ(pow_ii(&a, &b), P.r) << P.a << "^" << P.b;
	}
}
