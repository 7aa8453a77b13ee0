// Chi-square, gamma and t tails built on the half-integer incomplete gamma
// function, against values computed once with R version 4.2.2 Patched (2022-11-10 r83330) by
// tests/data/ref/make_stat_ref.R (the R expression heads each table).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "utils/stats/new_stat.h"
#include "support/numcheck.h"
#include "utils/stats/ref_gamma.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

using testutil::near;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using refdata::xChi;
using refdata::X_qchisq;
using refdata::xGam;
using refdata::X_pgamma;
struct xNc { double x, df, ncp, value; };
struct xT { double t, df, twosided, lower; };

const xChi X_pchisq[] = {
	// pchisq: pchisq(x, df, lower.tail = FALSE); columns x, df, value
	{ 0.14999999999999999, 1, 0.69853535830333868 },
	{ 0.25, 1, 0.61707507745197387 },
	{ 0.29999999999999999, 1, 0.58388242077036523 },
	{ 0.5, 1, 0.47950012218695348 },
	{ 1, 1, 0.31731050786291415 },
	{ 3.841458820694124, 1, 0.049999999999999975 },
	{ 10, 1, 0.0015654022580025519 },
	{ 100, 1, 1.5239706048321054e-23 },
	{ 1000, 1, 1.7958327848007259e-219 },
	{ 9.9999999999999998e-13, 1, 0.99999920211543925 },
	{ 1e-14, 1, 0.99999992021154394 },
	{ 0.29999999999999999, 2, 0.86070797642505781 },
	{ 1.2, 2, 0.54881163609402639 },
	{ 5.991464547107979, 2, 0.050000000000000072 },
	{ 50, 2, 1.3887943864964021e-11 },
	{ 1200, 2, 2.6503965530043108e-261 },
	{ 0.10000000000000001, 3, 0.99183742373187644 },
	{ 2.5, 3, 0.47529108334302067 },
	{ 7, 5, 0.2206403079367108 },
	{ 0.5, 4, 0.97350097883925613 },
	{ 0.29999999999999999, 6, 0.99949713762359838 },
	{ 24, 50, 0.99931436679861174 },
	{ 40, 50, 0.84322737817376237 },
	{ 54, 50, 0.32415804470573434 },
	{ 60, 50, 0.15724202723839162 },
	{ 160, 50, 1.9482335154212097e-13 },
	{ 3, 50, 1 },
	{ 58, 59, 0.51239515120141954 },
	{ 140, 59, 1.5546623770907915e-08 },
	{ 30, 60, 0.99958155033167229 },
	{ 59, 60, 0.51228885358183052 },
	{ 95, 100, 0.62257929187817362 },
	{ 150, 100, 0.00090393204235400938 },
	{ 380, 401, 0.76768453811788628 },
	{ 420, 400, 0.23603032549884606 },
	{ 600, 500, 0.0013774718775282008 },
	{ 4.5, 9, 0.87553902529833783 },
	{ 30, 21, 0.091988007223794022 },
	{ 12, 21, 0.93961782509276515 },
	{ 1400, 1399, 0.48743401048401142 },
	{ 0.050000000000000003, 7, 0.99999979169224729 },
};



const xNc X_pnchisq[] = {
	// pnchisq: pchisq(x, df, ncp, lower.tail = FALSE); columns x, df, ncp, value
	{ 5, 3, 2, 0.40659481991684437 },
	{ 20, 4, 10, 0.18168808048289842 },
	{ 0.5, 1, 0.5, 0.5786496035251425 },
	{ 100, 10, 60, 0.040631166238578466 },
	{ 3, 2, 9.9999999999999994e-12, 0.22313016015010328 },
	{ 50, 5, 30, 0.10165802610018512 },
	{ 1, 1, 3, 0.77107829301875963 },
};

const xT X_pt[] = {
	// pt: 2 * pt(-abs(t), df) and pt(t, df); columns t, df, twosided, lower
	{ 0, 5, 1, 0.5 },
	{ 1, 1, 0.49999999999999956, 0.75000000000000022 },
	{ 2, 1, 0.29516723530086642, 0.85241638234956674 },
	{ -2, 3, 0.13932596855884313, 0.069662984279421566 },
	{ 2.5, 10, 0.031446844236608776, 0.98427657788169554 },
	{ -0.29999999999999999, 0.5, 0.84485915213049079, 0.42242957606524539 },
	{ 8, 30, 6.2658224757007723e-09, 0.99999999686708874 },
	{ 50, 4, 9.5744536569696926e-07, 0.99999952127731717 },
	{ 1.5, 1000000, 0.13361471823679283, 0.93319264088160359 },
};

// Precision the design gives: the finite sum for even df is exact to a few
// ulps; every other branch carries the fast erfc or the 6-term Lanczos
// prefix (and the continued fraction stops at a 3e-7 step), so about 2e-7
// relative.
double chisqTolerance(double x, unsigned df)
{
	double a = df / 2.0, h = x / 2.0;
	if (df % 2 == 0 && df <= 59 && a <= h + 1 && h > 0.6 && h < 709)
		return 1e-14;
	return 2e-7;
}

} // namespace

TEST(StatChisq, PChiSquareMatchesR)
{
	for (const xChi& R : X_pchisq)
		EXPECT_TRUE(near(P_chiSquare(R.x, (unsigned)R.df), R.value, chisqTolerance(R.x, (unsigned)R.df)))
			<< "pchisq(" << R.x << ", " << R.df << ")";
}

TEST(StatChisq, PChiSquareBoundaries)
{
	EXPECT_TRUE(near(P_chiSquare(3.841458820694124, 1), 0.05, 2e-7));
	EXPECT_TRUE(near(P_chiSquare(5.991464547107979, 2), 0.05, 4e-15));
	for (unsigned df : { 1u, 2u, 7u, 80u }) {
		EXPECT_EQ(P_chiSquare(0, df), 1.0) << df;
		EXPECT_EQ(P_chiSquare(-1, df), 1.0) << df;
		// The upper tail at +infinity is 0 (the finite-sum prefix gives
		// inf - inf = NaN there): guards against a NaN p-value.
		EXPECT_EQ(P_chiSquare(kInf, df), 0.0) << df;
		EXPECT_EQ(gamma_incomplete_imp2(df, kInf, 0, nullptr), 1.0) << df;
		EXPECT_TRUE(std::isnan(P_chiSquare(kNaN, df))) << df;
	}
	double p = P_chiSquare(1000, 1);
	EXPECT_GE(p, 0.0);
	EXPECT_LT(p, 1e-200);
	EXPECT_EQ(P_chiSquare(1e6, 4), 0.0);
}

// Both tails of Q(df/2, x) in every branch: df 1 at 0.15 (lower series) and
// 0.25 (finite half-integer sum), df 50 at 12 (series), 20 (Temme) and 27
// (finite sum), the continued fraction and the Temme expansion beyond a = 200.
TEST(StatChisq, IncompleteGammaMatchesR)
{
	for (const xGam& R : X_pgamma) {
		double df = 2 * R.a;
		if (df != std::floor(df) || df < 1)
			continue;
		double tol = chisqTolerance(2 * R.x, (unsigned)df);
		EXPECT_TRUE(near(gamma_incomplete_imp2((unsigned)df, R.x, 1, nullptr), R.upper, tol))
			<< "Q(" << R.a << ", " << R.x << ")";
		// the lower tail is formed as 1 - Q in some branches: absolute check
		EXPECT_NEAR(gamma_incomplete_imp2((unsigned)df, R.x, 0, nullptr), R.lower,
			std::max(tol * R.lower, 1e-15)) << "P(" << R.a << ", " << R.x << ")";
	}
	// df 1 around the switch between series and finite sum, both close to
	// erf/erfc(sqrt(x))
	for (double x : { 0.15, 0.25 }) {
		EXPECT_TRUE(near(gamma_incomplete_imp2(1, x, 0, nullptr), std::erf(std::sqrt(x)), 2e-7)) << x;
		EXPECT_TRUE(near(gamma_incomplete_imp2(1, x, 1, nullptr), std::erfc(std::sqrt(x)), 2e-7)) << x;
	}
	// below 2^-44 the tails are certain: lower 0, upper 1
	EXPECT_EQ(gamma_incomplete_imp2(3, 1e-15, 1, nullptr), 1.0);
	// Asking for the lower tail there gives 0, not the upper tail's 1
	// (guards against a certain event reported for a vanishing one).
	EXPECT_EQ(gamma_incomplete_imp2(3, 1e-15, 0, nullptr), 0.0);
}

TEST(StatChisq, IncompleteGammaDerivative)
{
	// dP/dx = x^(a-1) e^-x / Gamma(a), by the prefix of every branch
	for (unsigned df : { 1u, 2u, 5u, 50u, 401u })
		for (double x : { 0.1, 0.4, 3.0, 12.0, 20.0, 27.0, 200.0 }) {
			double d = -1;
			gamma_incomplete_imp2(df, x, 1, &d);
			double a = df / 2.0;
			double want = std::exp((a - 1) * std::log(x) - x - std::lgamma(a));
			if (want < 1e-300)
				continue;
			EXPECT_TRUE(near(d, want, 2e-7)) << df << " " << x;
		}
}

TEST(StatChisq, Parts)
{
	for (double x : { 0.0, 0.3, 1.0, 2.5, 4.0 })
		EXPECT_NEAR(erfc_fast(x), std::erfc(x), 1.2e-7 * std::erfc(x)) << x;
	// the series stops at an absolute term of 2^-42; near |x| = 0.8 the
	// remainder is a few times that
	for (double x : { -0.8, -0.3, -1e-8, 1e-8, 0.2, 0.8 })
		EXPECT_NEAR(log1pmx(x), std::log1p(x) - x, 1.5e-12) << x;
	// Prevents an endless series: it diverges for |x| >= 1 and needs billions
	// of terms just inside; every value returns, with the closed form's value
	for (double x : { -0.99999999, 0.99999999, 1.0, 2.5, 1e300 })
		EXPECT_NEAR(log1pmx(x), std::log1p(x) - x, 1e-12 * std::max(1.0, std::fabs(x))) << x;
	EXPECT_EQ(log1pmx(-1.0), -HUGE_VAL);
	EXPECT_TRUE(std::isnan(log1pmx(-2.0)));
	EXPECT_TRUE(std::isnan(log1pmx(std::nan(""))));
	// the reciprocal scaled Lanczos sum: Gamma(z) = (z + g - 1/2)^(z - 1/2)
	// e^-(z - 1/2) / recip(z), with g = 5.581, to the 6-term precision
	for (double z : { 0.3, 1.0, 7.5, 150.0 }) {
		double agh = z + 5.081;
		double lg = (z - 0.5) * (std::log(agh) - 1) - std::log(lanczos_sum_expg_scaled_recip(z));
		EXPECT_NEAR(lg, std::lgamma(z), 1e-7 * std::max(1.0, std::fabs(std::lgamma(z)))) << z;
	}
	for (double a : { 0.5, 3.0, 25.0, 170.0, 300.0 })
		for (double z : { 0.5, 20.0, 160.0, 290.0 }) {
			double want = std::exp(a * std::log(z) - z - std::lgamma(a));
			if (want < 1e-290)
				continue;
			EXPECT_TRUE(near(regularized_gamma_prefix(a, z), want, 1e-7)) << a << " " << z;
		}
	// the small-argument form of Q(1/2, x), never chosen by the dispatch
	for (double x : { 0.01, 0.1, 0.2 }) {
		double g = 0, d = 0;
		EXPECT_TRUE(near(tgamma_small_upper_part_df1(0, x, &d, &g) / g, std::erfc(std::sqrt(x)), 1e-8)) << x;
		EXPECT_TRUE(near(tgamma_small_upper_part_df1(1, x, nullptr, &g) / g, std::erf(std::sqrt(x)), 1e-8)) << x;
		EXPECT_EQ(g, std::sqrt(M_PI));
		EXPECT_TRUE(near(d, std::sqrt(x) * std::exp(-x) / std::sqrt(M_PI), 1e-15));
	}
}

TEST(StatChisq, InverseMatchesR)
{
	for (const xChi& R : X_qchisq)
		EXPECT_TRUE(near(inverse_chiprob(R.x, (unsigned)R.df), R.value, 1e-6))
			<< "qchisq(" << R.x << ", " << R.df << ")";
	EXPECT_TRUE(near(inverse_chiprob(0.05, 2), 5.991464547107979, 1e-6));
	EXPECT_EQ(inverse_chiprob(1.0, 1), 0.0);
	// Anything but 1 or 2 degrees of freedom stops the run with a message
	// (guards against a silent exit without a reason).
	EXPECT_EXIT(inverse_chiprob(0.05, 3), ExitedWithCode(1), "1 or 2 degrees of freedom");
	unsigned ten = 7;
	find_inverse_gamma2(1, 1 - 1e-40, 1e-40, &ten);
	EXPECT_EQ(ten, 1u);
	find_inverse_gamma2(1, 0.5, 0.5, &ten);
	EXPECT_EQ(ten, 0u);
}

TEST(StatChisq, LRtest)
{
	double stat = 0, p = 0;
	double r = LRtest(-10, -8, &stat, &p, 1);
	EXPECT_EQ(stat, 4.0);
	EXPECT_EQ(p, P_chiSquare(4, 1));
	EXPECT_EQ(r, p);
	EXPECT_EQ(LRtest(-10, -8, nullptr, nullptr, 2.9), P_chiSquare(4, 2));
}

TEST(StatChisq, NonCentralMatchesR)
{
	// the Poisson-weighted series of the lower tail stops at a term below
	// 1e-5 of the sum: the upper tail is good to about 1e-5 absolute
	for (const xNc& R : X_pnchisq) {
		double ncp = R.ncp;
		EXPECT_NEAR(P_NCchiSquare(R.x, R.df, &ncp), R.value, 1e-5)
			<< "pchisq(" << R.x << ", " << R.df << ", " << R.ncp << ")";
	}
	EXPECT_TRUE(near(P_NCchiSquare(3.5, 4, nullptr), std::exp(-1.75) * (1 + 1.75), 1e-13));
	EXPECT_EQ(P_NCchiSquare(kInf, 4, nullptr), 0.0);
	EXPECT_TRUE(std::isnan(P_NCchiSquare(kNaN, 4, nullptr)));
	EXPECT_TRUE(std::isnan(P_NCchiSquare(3, kNaN, nullptr)));
	// Refused arguments give NaN, not the probability 1 (guards against a
	// failure reported as a p-value).
	double bad = -1;
	EXPECT_TRUE(std::isnan(P_NCchiSquare(3, 4, &bad)));
	EXPECT_TRUE(std::isnan(P_NCchiSquare(3, -4, nullptr)));
	EXPECT_TRUE(std::isnan(P_NCchiSquare(-3, 4, nullptr)));
}

TEST(StatChisq, StudentT)
{
	// Numerical Recipes' continued fraction stops at a 3e-7 step
	for (const xT& R : X_pt) {
		EXPECT_TRUE(near(calc_tprob(R.t, R.df), R.twosided, 1e-6)) << R.t << " " << R.df;
		double a = R.df / 2;
		double g = std::exp(std::lgamma(a + 0.5) - std::lgamma(a) - std::lgamma(0.5));
		EXPECT_TRUE(near(calc_tprob2(R.t, R.df, g), R.twosided, 1e-6)) << R.t << " " << R.df;
	}
	EXPECT_EQ(calc_tprob(0, 7), 1.0);
	EXPECT_EQ(calc_tprob(kInf, 7), 0.0);
	EXPECT_EQ(calc_tprob(kNaN, 7), -9.0);
	EXPECT_EQ(calc_tprob2(kNaN, 7, 1), -9.0);
	// An infinite t has p-value 0 as in calc_tprob (guards against the NaN of
	// inf * 0 in the complement).
	EXPECT_EQ(calc_tprob2(kInf, 7, 1), 0.0);
	EXPECT_EQ(betai_slow(2, 3, 1.5), -9.0);
	EXPECT_EQ(betai_slow(2, 3, -0.5), -9.0);
	EXPECT_EQ(betai_slow(2, 3, 0), 0.0);
	EXPECT_EQ(betai_slow(2, 3, 1), 1.0);
	EXPECT_TRUE(near(betai_slow(2, 3, 0.3), 0.3483, 1e-6));
}

// The tails are pure functions: eight threads at once get the values of a
// single thread, bit for bit.
TEST(StatChisq, ThreadsAgree)
{
	std::vector<double> want;
	auto work = [](std::vector<double>& out) {
		for (int i = 0; i < 400; i++) {
			double x = 0.05 + i * 0.37;
			out.push_back(P_chiSquare(x, 1 + i % 61));
			out.push_back(gamma_incomplete_imp2(1 + i % 7, x / 3, 0, nullptr));
			out.push_back(calc_tprob(x - 20, 3 + i % 5));
			out.push_back(betai_slow(1.5, 2.5, (i % 100) / 100.0));
			out.push_back(lgammafn(x - 30.3));
			out.push_back(lbeta(x, 3.5));
			out.push_back(x_betaPraw((i % 97) / 97.0 + 0.001, 2.5, 40.0, 1, 0));
		}
	};
	work(want);
	std::vector<std::vector<double>> got(8);
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; t++)
		threads.emplace_back(work, std::ref(got[t]));
	for (std::thread& t : threads)
		t.join();
	for (int t = 0; t < 8; t++) {
		ASSERT_EQ(got[t].size(), want.size());
		for (size_t i = 0; i < want.size(); i++)
			if (std::isnan(want[i]))
				EXPECT_TRUE(std::isnan(got[t][i]));
			else
				EXPECT_EQ(got[t][i], want[i]) << t << " " << i;
	}
}
