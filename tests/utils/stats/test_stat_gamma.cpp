// Gamma and beta functions (R's nmath forms), against values computed once
// with R version 4.2.2 Patched (2022-11-10 r83330) by tests/data/ref/make_stat_ref.R (the R expression heads
// each table).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/stats/dcdflib.h"
#include "utils/stats/new_stat.h"
#include "support/numcheck.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

using testutil::near;

namespace {

// Expected value where R's gamma overflows or lbeta meets a pole; EXPECT_EQ against it passes only
// for an exactly infinite result.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One-argument function tables use xPair, two-shape tables (a, b) use xTriple, and the qbeta table
// uses xQuad with the probability first.
struct xPair { double x, value; };
struct xTriple { double a, b, value; };
struct xQuad { double p, a, b, value; };

// The x range runs from -170.5, where the result is about -3.3e-308, up to 171.6, just below
// double overflow. At 1e-308, 1/x is about 1e308, still below the largest double, yet R reports
// Inf, so that row pins the cutoff near zero.
const xPair X_gamma[] = {
	// gamma: gamma(x); columns x, value
	{ -170.5, -3.3127395215385684e-308 },
	{ -100.5, -3.353690819807848e-159 },
	{ -10.5, -2.6401218205477214e-07 },
	{ -9.9000000000000004, 3.5426845530808427e-06 },
	{ -2.5, -0.9453087204829419 },
	{ -1.5, 2.3632718012073548 },
	{ -0.5, -3.5449077018110322 },
	{ -1.0000000000000001e-05, -100000.57722555553 },
	{ 9.9999999999999991e-309, kInf },
	{ 1e-10, 9999999999.4227829 },
	{ 0.5, 1.7724538509055161 },
	{ 1, 1 },
	{ 1.5, 0.88622692545275805 },
	{ 2, 1 },
	{ 2.5, 1.329340388179137 },
	{ 3.7000000000000002, 4.170651783796604 },
	{ 5, 24 },
	{ 9.9000000000000004, 289867.70384010958 },
	{ 10, 362880 },
	{ 10.5, 1133278.3889487833 },
	{ 15, 87178291200 },
	{ 20, 1.21645100408832e+17 },
	{ 31, 2.6525285981219103e+32 },
	{ 50, 6.0828186403426752e+62 },
	{ 50.5, 4.2904629123520087e+63 },
	{ 100, 9.3326215443944039e+155 },
	{ 150.30000000000001, 1.7112969992195494e+261 },
	{ 171, 7.2574156153088822e+306 },
	{ 171.59999999999999, 1.5858969096672583e+308 },
};

// These inputs reach 1e300, where gamma itself would overflow. Negative non-integers give
// ln|gamma(x)|: at -2.5, gamma is -0.945 and the value is ln 0.945 = -0.0562.
const xPair X_lgamma[] = {
	// lgamma: lgamma(x); columns x, value
	{ -170.5, -707.99843314507882 },
	{ -100.5, -364.90096830942736 },
	{ -10.5, -15.147270590717842 },
	{ -9.9000000000000004, -12.550625769891472 },
	{ -2.5, -0.056243716497674033 },
	{ -1.5, 0.86004701537648109 },
	{ -0.5, 1.2655121234846454 },
	{ 9.9999999999999991e-308, 706.89362354917205 },
	{ 1e-10, 23.025850929882736 },
	{ 0.5, 0.57236494292470008 },
	{ 1, 0 },
	{ 1.5, -0.12078223763524518 },
	{ 2, 0 },
	{ 2.5, 0.28468287047291918 },
	{ 3.7000000000000002, 1.4280723266653881 },
	{ 5, 3.1780538303479458 },
	{ 9.9000000000000004, 12.577179904219879 },
	{ 10, 12.801827480081469 },
	{ 10.5, 13.940625219403763 },
	{ 15, 25.191221182738683 },
	{ 50.5, 146.51925549072064 },
	{ 100, 359.1342053695754 },
	{ 100000, 1051287.7089736569 },
	{ 10000000, 151180949.36947393 },
	{ 10000000000, 220258509288.81058 },
	{ 1e+100, 2.2925850929940461e+102 },
	{ 1.0000000000000001e+300, 6.8977552789821374e+302 },
	{ -100000.5, -1051303.8336357186 },
};

// Worked row: lbeta(1, 25) = lgamma(1) + lgamma(25) - lgamma(26) = -ln 25 = -3.2189, repeated as
// (25, 1). With a near 0, beta(a, 2) is about 1/a, so the value equals lgamma(1e-307) from the
// table above.
const xTriple X_lbeta[] = {
	// lbeta: lbeta(a, b); columns a, b, value
	{ 0.5, 0.5, 1.1447298858494004 },
	{ 1, 25, -3.218875824868201 },
	{ 3, 4, -4.0943445622221004 },
	{ 9.9999999999999991e-308, 2, 706.89362354917205 },
	{ 2, 15, -5.4806389233419921 },
	{ 12, 30, -25.274864968419806 },
	{ 100, 10000, -562.39319819710568 },
	{ 9.9000000000000004, 9.9000000000000004, -13.592448519002671 },
	{ 0.01, 1000000, 4.4613247774123792 },
	{ 10, 10, -13.736229227036555 },
	{ 0.29999999999999999, 9.5, 0.43153623688611092 },
	{ 25, 1, -3.218875824868201 },
};

// Worked rows: beta(1, 25) = 1/25 = 0.04; beta(3, 4) = 2! 3! / 6! = 12/720 = 1/60.
const xTriple X_beta[] = {
	// beta: beta(a, b); columns a, b, value
	{ 0.5, 0.5, 3.1415926535897936 },
	{ 1, 25, 0.040000000000000001 },
	{ 3, 4, 0.016666666666666666 },
	{ 2, 15, 0.0041666666666666666 },
	{ 9.9000000000000004, 9.9000000000000004, 1.2498981137117933e-06 },
	{ 0.29999999999999999, 9.5, 1.5396209301708148 },
};

// Values fall roughly as 1/(12n): at n = 100 that gives 0.000833.
const xPair X_stirlerr[] = {
	// stirlerr: lgamma(n + 1) - (n + 0.5) * log(n) + n - log(sqrt(2 * pi)); columns n, value
	{ 0.25, 0.27251040121343206 },
	{ 2.2999999999999998, 0.036014500471770905 },
	{ 7.7000000000000002, 0.010816455274938352 },
	{ 14.199999999999999, 0.0058675758348427642 },
	{ 15.5, 0.0053755990329285019 },
	{ 20, 0.0041663196919983214 },
	{ 40, 0.0020832899383207426 },
	{ 100, 0.00083333055554524194 },
	{ 600, 0.00013888887591795296 },
};

// Each row is also checked through the upper tail at 1 - p and through log p below.
const xQuad X_qbeta[] = {
	// qbeta: qbeta(p, a, b); columns p, a, b, value
	{ 0.10000000000000001, 2, 3, 0.14255931671003075 },
	{ 0.90000000000000002, 2, 3, 0.6795394162781816 },
	{ 0.5, 0.5, 0.5, 0.49999999999999989 },
	{ 0.01, 5, 0.69999999999999996, 0.4507724183995962 },
	{ 0.999, 30, 40, 0.61155990968147234 },
	{ 0.29999999999999999, 1, 25, 0.01416570642494561 },
	{ 0.59999999999999998, 0.20000000000000001, 0.29999999999999999, 0.48406007314676736 },
};

} // namespace

TEST(StatGamma, GammafnMatchesR)
{
	for (const xPair& R : X_gamma)
		EXPECT_TRUE(near(gammafn(R.x), R.value, 1e-13)) << "gamma(" << R.x << ")";
	// Gamma(5) = 4! = 24 must come out exactly, not only within tolerance.
	EXPECT_EQ(gammafn(5), 24.0);
	EXPECT_TRUE(near(gammafn(0.5) * gammafn(0.5), M_PI, 4e-16));
	// Zero and negative integers are poles and give NaN. Gamma(172) exceeds the largest double,
	// and gamma(-171.5) underflows to 0.
	EXPECT_TRUE(std::isnan(gammafn(-2)));
	EXPECT_TRUE(std::isnan(gammafn(0)));
	EXPECT_TRUE(std::isnan(gammafn(kNaN)));
	EXPECT_EQ(gammafn(172), kInf);
	EXPECT_EQ(gammafn(-171.5), 0.0);
	EXPECT_EQ(gammafn(1e-309), kInf);
}

TEST(StatGamma, LgammafnMatchesR)
{
	for (const xPair& R : X_lgamma)
		EXPECT_TRUE(near(lgammafn(R.x), R.value, 1e-13)) << "lgamma(" << R.x << ")";
	// At the same poles, lgammafn returns +Inf where gammafn returns NaN.
	EXPECT_EQ(lgammafn(-3), kInf);
	EXPECT_EQ(lgammafn(0), kInf);
	EXPECT_TRUE(std::isnan(lgammafn(kNaN)));
	// lgammafn_sign writes the sign of gamma(x) through its pointer: gamma(-2.5) < 0 gives -1, and
	// gamma(-1.5) > 0 gives +1.
	int s = 0;
	lgammafn_sign(-2.5, &s);
	EXPECT_EQ(s, -1);
	lgammafn_sign(-1.5, &s);
	EXPECT_EQ(s, 1);
	lgammafn_sign(3.5, &s);
	EXPECT_EQ(s, 1);
	// the sign matches the sign of gamma
	for (double x : { -10.5, -9.5, -0.5, 0.5 }) {
		lgammafn_sign(x, &s);
		EXPECT_EQ(s, gammafn(x) < 0 ? -1 : 1) << x;
	}
	// lgammacor is the Stirling remainder beyond 10
	for (double x : { 10.0, 37.0 })
		EXPECT_TRUE(near(lgammacor(x), std::lgamma(x) - ((x - 0.5) * std::log(x) - x +
			0.9189385332046728), 1e-11)) << x;
	// For large x only the leading Stirling term 1/(12x) remains, bit for bit; below 10 the
	// function returns NaN.
	EXPECT_EQ(lgammacor(1e9), 1.0 / (12 * 1e9));
	EXPECT_TRUE(std::isnan(lgammacor(9.9)));
}

TEST(StatGamma, LbetaMatchesR)
{
	// Symmetry is required exactly, so swapping arguments must not change rounding.
	for (const xTriple& R : X_lbeta) {
		EXPECT_TRUE(near(lbeta(R.a, R.b), R.value, 1e-13)) << "lbeta(" << R.a << ", " << R.b << ")";
		EXPECT_EQ(lbeta(R.a, R.b), lbeta(R.b, R.a));
	}
	for (const xTriple& R : X_beta)
		EXPECT_TRUE(near(std::exp(lbeta(R.a, R.b)), R.value, 1e-13)) << R.a << ", " << R.b;
	// beta has a pole at a = 0, giving +Inf, and beta(2, b) tends to 0 as b grows, so the log is
	// -Inf.
	EXPECT_EQ(lbeta(0, 3), kInf);
	EXPECT_EQ(lbeta(2, kInf), -kInf);
	EXPECT_TRUE(near(lbeta(1, 25), -std::log(25.0), 1e-15));
	EXPECT_TRUE(std::isnan(lbeta(-1, 2)));
	EXPECT_TRUE(std::isnan(lbeta(kNaN, 2)));
	EXPECT_TRUE(std::isnan(lbeta(2, kNaN)));
}

TEST(StatGamma, Stirlerr)
{
	// Worked value: lgamma(1.5) - 1 * ln 0.5 + 0.5 - ln sqrt(2 pi) = -0.1208 + 0.6931 + 0.5 -
	// 0.9189 = 0.1534. Exact equality pins the half-integer results.
	EXPECT_EQ(x_stirlerr(0.5), 0.15342640972002736);
	EXPECT_EQ(x_stirlerr(15), 0.005554733551962801);
	// At n = 600 the two-term series 1/(12n) - 1/(360 n^3) already matches within 1e-15.
	EXPECT_TRUE(near(x_stirlerr(600), (1.0 / 12 - 1.0 / (360.0 * 600 * 600)) / 600, 1e-15));
	double n1 = 3.3;
	// 2.3 is not a half-integer. Exact equality requires the result to be formed as ln Gamma(n +
	// 1) via x_alngam minus (n + 0.5) ln n + n - ln sqrt(2 pi), with 2.8 = n + 0.5.
	EXPECT_EQ(x_stirlerr(2.3), x_alngam(&n1) - 2.8 * std::log(2.3) + 2.3 - 0.9189385332046728);
	// Every half-integer table entry and the series branches against R's
	// lgamma (its cancellation limits the check to about 1e-13 absolute).
	for (int k = 1; k <= 30; k++) {
		// k / 2 covers 0.5 through 15 in steps of one half.
		double n = k / 2.0;
		double want = std::lgamma(n + 1) - (n + 0.5) * std::log(n) + n - 0.9189385332046728;
		EXPECT_NEAR(x_stirlerr(n), want, 2e-14) << n;
	}
	for (const xPair& R : X_stirlerr)
		EXPECT_NEAR(x_stirlerr(R.x), R.value, 2e-13) << R.x;
}

TEST(StatGamma, Truncate)
{
	// Truncation is toward zero. EXPECT_EQ with 0.0 also accepts -0.0 for the -0.2 case, since the
	// two compare equal.
	EXPECT_EQ(x_truncate(-2.7), -2.0);
	EXPECT_EQ(x_truncate(2.7), 2.0);
	EXPECT_EQ(x_truncate(-0.2), 0.0);
	EXPECT_TRUE(std::isnan(x_truncate(kNaN)));
}

// Expanding the binomial sum, I_x(2, 3) = 6x^2(1 - x)^2 + 4x^3(1 - x) + x^4. The fourth argument
// selects the lower tail (1) or its complement (0).
TEST(StatGamma, BetaPraw)
{
	// I_x(2, 3) = 6x^2 - 8x^3 + 3x^4 and its complement 4y^3 - 3y^4 (y = 1 - x)
	for (double x : { 0.1, 0.5, 0.9 }) {
		double y = 1 - x;
		EXPECT_TRUE(near(x_betaPraw(x, 2, 3, 1, 0), 6 * x * x - 8 * x * x * x + 3 * x * x * x * x,
			1e-14)) << x;
		EXPECT_TRUE(near(x_betaPraw(x, 2, 3, 0, 0), 4 * y * y * y - 3 * y * y * y * y, 1e-14)) << x;
	}
	// At or beyond the ends of [0, 1], betaP returns the limit directly, -Inf on the log scale.
	// The log_p exit is reached only for x inside (0, 1).
	EXPECT_EQ(betaP(0, 2, 3, 1, 0), 0.0);
	EXPECT_EQ(betaP(-1, 2, 3, 0, 0), 1.0);
	EXPECT_EQ(betaP(0, 2, 3, 1, 1), -kInf);
	EXPECT_EQ(betaP(1, 2, 3, 1, 0), 1.0);
	EXPECT_EQ(betaP(1.5, 2, 3, 0, 1), -kInf);
	EXPECT_TRUE(std::isnan(betaP(kNaN, 2, 3, 1, 0)));
	EXPECT_EXIT(x_betaPraw(0.5, 2, 3, 1, 1), ExitedWithCode(1), "log_p is not allowed");
	EXPECT_EXIT(betaP(0.5, 2, 3, 1, 1), ExitedWithCode(1), "log_p is not allowed");
}

// The argument order is p, a, b, lower_tail, log_p, so each row asks for one quantile three ways.
TEST(StatGamma, QbetaMatchesR)
{
	// AS 109 converges to about 1e-13 relative, not to the last bit
	for (const xQuad& R : X_qbeta) {
		EXPECT_TRUE(near(qbeta(R.p, R.a, R.b, 1, 0), R.value, 1e-10)) << R.p << " " << R.a << " " << R.b;
		EXPECT_TRUE(near(qbeta(1 - R.p, R.a, R.b, 0, 0), R.value, 1e-10)) << R.p;
		EXPECT_TRUE(near(qbeta(std::log(R.p), R.a, R.b, 1, 1), R.value, 1e-10)) << R.p;
	}
	// A log-scale p of 0 means probability 1, giving quantile 1; -Inf means probability 0, giving
	// quantile 0.
	EXPECT_EQ(qbeta(0, 2, 3, 1, 0), 0.0);
	EXPECT_EQ(qbeta(1, 2, 3, 1, 0), 1.0);
	EXPECT_EQ(qbeta(0, 2, 3, 0, 0), 1.0);
	EXPECT_EQ(qbeta(1, 2, 3, 0, 0), 0.0);
	EXPECT_EQ(qbeta(0, 2, 3, 1, 1), 1.0);
	EXPECT_EQ(qbeta(-kInf, 2, 3, 1, 1), 0.0);
	// NaN for a negative shape, for p above 1, and for a positive log p, which would be a
	// probability above 1.
	EXPECT_TRUE(std::isnan(qbeta(0.5, -1, 3, 1, 0)));
	EXPECT_TRUE(std::isnan(qbeta(1.2, 2, 3, 1, 0)));
	EXPECT_TRUE(std::isnan(qbeta(0.1, 2, 3, 1, 1)));
}
