// Random variates (uniform, beta, binomial), k-means and the small numeric
// helpers.
//
// The uniform stream is checked against the standard library's MT19937;
// beta and binomial draws against their known means and variances: over
// 1e5 draws the sample mean must lie within 4 standard errors of the truth
// and the sample variance within 4 of its (normal-theory) standard errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "utils/rand.h"
#include "utils/stats/util_random.h"

using namespace TORVEL;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;

static const double NaN = std::numeric_limits<double>::quiet_NaN();
static const double Inf = std::numeric_limits<double>::infinity();

TEST(UniformDraw, StreamIsMersenneTwisterOverMax)
{
	for (unsigned long N_seed : { 1UL, 5489UL }) {
		SCOPED_TRACE(N_seed);
		cKaldenRandom::getInstance()->changeSeed(N_seed);
		std::mt19937 X_ref((std::mt19937::result_type)N_seed);
		for (int i = 0; i < 5000; i++)
			ASSERT_EQ(kdUnifrand(), (double)X_ref() / 4294967295.0) << i;
	}
}

TEST(UniformDraw, RandInRangeUsesRand)
{
	srandom(17);
	std::vector<int> Na_ref;
	for (int i = 0; i < 100; i++) Na_ref.push_back(rand());
	srandom(17);
	for (int i = 0; i < 100; i++) {
		double R_v = randInRange(-2.0, 3.0);
		ASSERT_EQ(R_v, Na_ref[i] / 2147483647.0 * 5.0 - 2.0);
		ASSERT_TRUE(R_v >= -2.0 && R_v <= 3.0);
	}
}

// Mean and variance of N draws.
template <typename F>
static void moments(F X_draw, int N, double& R_mean, double& R_var)
{
	double R_sum = 0, R_sq = 0;
	for (int i = 0; i < N; i++) {
		double v = X_draw();
		R_sum += v;
		R_sq += v * v;
	}
	R_mean = R_sum / N;
	R_var = (R_sq - R_sum * R_sum / N) / (N - 1);
}

static void expectMoments(double R_mean, double R_var, double R_mu, double R_sigma2, int N)
{
	EXPECT_NEAR(R_mean, R_mu, 4 * std::sqrt(R_sigma2 / N));
	EXPECT_NEAR(R_var, R_sigma2, 4 * R_sigma2 * std::sqrt(2.0 / N));
}

TEST(BetaDraw, BoundaryRows)
{
	struct { double a, b, r; } X_cases[] = {
		{ 0, 1, NaN }, { 1, 0, NaN }, { -1, 2, NaN }, { NaN, 1, NaN }, { 1, NaN, NaN },
		{ Inf, Inf, NaN }, { Inf, 1, 1 }, { 1, Inf, 0 }, { Inf, 0.3, 1 }, { 0.3, Inf, 0 },
	};
	for (auto& X : X_cases) {
		SCOPED_TRACE(testing::Message() << X.a << "," << X.b);
		double r = genBeta(X.a, X.b);
		if (std::isnan(X.r)) EXPECT_TRUE(std::isnan(r));
		else EXPECT_EQ(r, X.r);
	}
}

TEST(BetaDraw, MomentsOfBothAlgorithms)
{
	cKaldenRandom::getInstance()->changeSeed(2024);
	const int N = 100000;
	// Shapes below 1 (BC) and above 1 (BB), with the smaller shape first and
	// second, and a symmetric pair.
	struct { double a, b; } X_cases[] = {
		{ 0.5, 0.5 }, { 0.3, 2 }, { 2, 0.3 }, { 1, 1 }, { 2, 3 }, { 5, 1.5 }, { 40, 40 },
	};
	for (auto& X : X_cases) {
		SCOPED_TRACE(testing::Message() << X.a << "," << X.b);
		double R_min = 1, R_max = 0;
		double R_mean, R_var;
		moments([&] {
			double v = genBeta(X.a, X.b);
			R_min = std::fmin(R_min, v);
			R_max = std::fmax(R_max, v);
			return v;
		}, N, R_mean, R_var);
		double s = X.a + X.b;
		expectMoments(R_mean, R_var, X.a / s, X.a * X.b / (s * s * (s + 1)), N);
		EXPECT_GE(R_min, 0.0);
		EXPECT_LE(R_max, 1.0);
	}
}

TEST(BinomialDraw, BoundaryRows)
{
	struct { double n, p, r; } X_cases[] = {
		{ 10, 0, 0 }, { 10, 1, 10 }, { 0, 0.5, 0 }, { 10.5, 0.3, NaN }, { 10, 1.5, NaN },
		{ 10, -0.1, NaN }, { -1, 0.5, NaN }, { Inf, 0.5, NaN }, { NaN, 0.5, NaN }, { 10, NaN, NaN },
		{ 10, Inf, NaN },
	};
	for (auto& X : X_cases) {
		SCOPED_TRACE(testing::Message() << X.n << "," << X.p);
		double r = genBinomial(X.n, X.p);
		if (std::isnan(X.r)) EXPECT_TRUE(std::isnan(r));
		else EXPECT_EQ(r, X.r);
	}
	EXPECT_EXIT(genBinomial(2147483647.0, 0.5), ExitedWithCode(1), "Too large nin");
}

TEST(BinomialDraw, UpperHalfMirrorsLowerHalf)
{
	// p > 1/2 draws with 1 - p and returns n minus the draw, for both
	// algorithms.
	for (double n : { 100.0, 2000.0 }) {
		std::vector<double> lo, hi;
		cKaldenRandom::getInstance()->changeSeed(77);
		for (int i = 0; i < 200; i++) lo.push_back(genBinomial(n, 0.1));
		cKaldenRandom::getInstance()->changeSeed(77);
		for (int i = 0; i < 200; i++) hi.push_back(genBinomial(n, 0.9));
		for (int i = 0; i < 200; i++) ASSERT_EQ(hi[i], n - lo[i]);
	}
}

TEST(BinomialDraw, MomentsOfBothAlgorithms)
{
	cKaldenRandom::getInstance()->changeSeed(99);
	const int N = 100000;
	// Inversion below n min(p, 1-p) = 30, BTPE from there on (both tails,
	// the squeeze and the explicit evaluation are reached with large npq).
	struct { double n, p; } X_cases[] = {
		{ 20, 0.3 }, { 100, 0.1 }, { 1, 0.5 }, { 60, 0.5 }, { 200, 0.5 }, { 1000, 0.4 },
		{ 100000, 0.7 }, { 2000000, 0.01 },
	};
	for (auto& X : X_cases) {
		SCOPED_TRACE(testing::Message() << X.n << "," << X.p);
		bool B_whole = true;
		double R_mean, R_var;
		moments([&] {
			double v = genBinomial(X.n, X.p);
			if (v != std::floor(v) || v < 0 || v > X.n) B_whole = false;
			return v;
		}, N, R_mean, R_var);
		expectMoments(R_mean, R_var, X.n * X.p, X.n * X.p * (1 - X.p), N);
		EXPECT_TRUE(B_whole);
	}
}

TEST(BinomialDraw, FrequenciesMatchTheDistribution)
{
	// Chi-square goodness of fit of 1e5 draws against the binomial
	// probabilities, over the values expected at least 5 times (the rest of
	// each tail pooled into one cell). Every region of both algorithms
	// contributes; a wrong acceptance test shows up as a distorted shape
	// even when the mean survives. The bound df + 5 sqrt(2 df) is far out in
	// the upper tail of the chi-square distribution.
	cKaldenRandom::getInstance()->changeSeed(4242);
	const int N = 100000;
	struct { int n; double p; } X_cases[] = { { 20, 0.3 }, { 200, 0.5 }, { 1000, 0.4 }, { 5000, 0.93 } };
	for (auto& X : X_cases) {
		SCOPED_TRACE(testing::Message() << X.n << "," << X.p);
		std::vector<double> Ra_cnt(X.n + 1, 0.0), Ra_exp(X.n + 1);
		for (int i = 0; i < N; i++) Ra_cnt[(int)genBinomial(X.n, X.p)] += 1;
		for (int k = 0; k <= X.n; k++)
			Ra_exp[k] = N * std::exp(std::lgamma(X.n + 1.0) - std::lgamma(k + 1.0)
				- std::lgamma(X.n - k + 1.0) + k * std::log(X.p) + (X.n - k) * std::log1p(-X.p));
		int lo = 0, hi = X.n;
		while (Ra_exp[lo] < 5) lo++;
		while (Ra_exp[hi] < 5) hi--;
		double R_chi = 0, R_oLo = 0, R_eLo = 0, R_oHi = 0, R_eHi = 0;
		for (int k = 0; k < lo; k++) { R_oLo += Ra_cnt[k]; R_eLo += Ra_exp[k]; }
		for (int k = hi + 1; k <= X.n; k++) { R_oHi += Ra_cnt[k]; R_eHi += Ra_exp[k]; }
		for (int k = lo; k <= hi; k++)
			R_chi += (Ra_cnt[k] - Ra_exp[k]) * (Ra_cnt[k] - Ra_exp[k]) / Ra_exp[k];
		int df = hi - lo;
		if (R_eLo > 0) { R_chi += (R_oLo - R_eLo) * (R_oLo - R_eLo) / R_eLo; df++; }
		if (R_eHi > 0) { R_chi += (R_oHi - R_eHi) * (R_oHi - R_eHi) / R_eHi; df++; }
		EXPECT_LT(R_chi, df + 5 * std::sqrt(2.0 * df)) << "df " << df;
	}
}

TEST(RandomVariates, SetUpIsPerThread)
{
	// Each thread alternates two parameter pairs; a set-up shared between
	// threads would hand one thread another's constants.
	const int N = 40000;
	struct xRes { double m1, v1, m2, v2; };
	std::vector<xRes> Xa_res(4);
	std::vector<std::thread> Xa_thr;
	for (int t = 0; t < 4; t++)
		Xa_thr.emplace_back([t, &Xa_res] {
			double a = 0.5 + t, b = 2.0 + 0.5 * t, n = 50.0 + 100.0 * t, p = 0.2 + 0.1 * t;
			double s1 = 0, q1 = 0, s2 = 0, q2 = 0;
			for (int i = 0; i < N; i++) {
				double x = genBeta(a, b), y = genBinomial(n, p);
				s1 += x; q1 += x * x;
				s2 += y; q2 += y * y;
			}
			Xa_res[t] = { s1 / N, (q1 - s1 * s1 / N) / (N - 1), s2 / N, (q2 - s2 * s2 / N) / (N - 1) };
		});
	for (auto& X : Xa_thr) X.join();
	for (int t = 0; t < 4; t++) {
		SCOPED_TRACE(t);
		double a = 0.5 + t, b = 2.0 + 0.5 * t, n = 50.0 + 100.0 * t, p = 0.2 + 0.1 * t;
		double s = a + b;
		expectMoments(Xa_res[t].m1, Xa_res[t].v1, a / s, a * b / (s * s * (s + 1)), N);
		expectMoments(Xa_res[t].m2, Xa_res[t].v2, n * p, n * p * (1 - p), N);
	}
}

static std::vector<unsigned> clusters1D(std::vector<double> v, unsigned k)
{
	unsigned* r = kmeans(v.data(), (unsigned)v.size(), k);
	std::vector<unsigned> out(r, r + v.size());
	free(r);
	return out;
}

TEST(KMeans, OneDimensional)
{
	// Round-robin start already separated
	EXPECT_THAT(clusters1D({ 0, 10, 0.1, 10.1 }, 2), ElementsAre(0, 1, 0, 1));
	// Round-robin start mixes the groups; points move until they separate
	EXPECT_THAT(clusters1D({ 0, 0.1, 10, 10.1 }, 2), ElementsAre(0, 0, 1, 1));
	EXPECT_THAT(clusters1D({ 3, -1, 8 }, 1), ElementsAre(0, 0, 0));
	// More clusters than points: the empty ones attract nobody
	EXPECT_THAT(clusters1D({ 5, 6 }, 4), ElementsAre(0, 1));
	EXPECT_TRUE(clusters1D({}, 3).empty());
}

TEST(KMeans, PointsInThreeGroups)
{
	// Three well-separated groups of two-dimensional points, interleaved so
	// that the round-robin start mixes them.
	std::vector<std::vector<double>> Xa = {
		{ 0, 0 }, { 10, 10 }, { -10, 10 }, { 0.5, -0.3 }, { 9.7, 10.2 }, { -10.4, 9.5 },
		{ 10.1, 9.9 }, { -0.2, 0.4 }, { -9.6, 10.3 }, { 0.3, 0.1 },
	};
	std::vector<double*> Ra_rows;
	for (auto& X : Xa) Ra_rows.push_back(X.data());
	unsigned* r = kmeans(Ra_rows.data(), 2, (unsigned)Xa.size(), 3);
	unsigned g0 = r[0], g1 = r[1], g2 = r[2];
	EXPECT_TRUE(g0 != g1 && g1 != g2 && g0 != g2);
	unsigned Na_exp[] = { g0, g1, g2, g0, g1, g2, g1, g0, g2, g0 };
	EXPECT_THAT(std::vector<unsigned>(r, r + Xa.size()), ElementsAreArray(Na_exp));
	free(r);
}

TEST(KMeans, NoClustersHalts)
{
	// k = 0 would divide by zero in the round-robin start.
	double v[] = { 1, 2 };
	EXPECT_EXIT(kmeans(v, 2, 0), ExitedWithCode(1), "number of clusters");
}

TEST(NumericHelpers, MinMaxAndLog2)
{
	EXPECT_EQ(imin2(3, -2), -2);
	EXPECT_EQ(imin2(-2, 3), -2);
	EXPECT_EQ(fmin2(2.0, 1.0), 1.0);
	EXPECT_EQ(fmin2(NaN, 1.0), 1.0);
	EXPECT_TRUE(std::isnan(fmin2(1.0, NaN)));
	EXPECT_EQ(fmax2(2.0, 1.0), 2.0);
	EXPECT_TRUE(std::isnan(fmax2(NaN, 1.0)));
	EXPECT_EQ(fmax2(1.0, NaN), 1.0);
	EXPECT_DOUBLE_EQ(LOG2(8.0), 3.0);
	EXPECT_EQ(LOG2(1.0), 0.0);
	EXPECT_EQ(LOG2(0.0), -Inf);
}

TEST(NumericHelpers, FloatFormat)
{
	// Negative and non-finite values used to keep the scaling loop running
	// for ever; they now get a sign or a name.
	struct { double x; const char* s; } X_cases[] = {
		{ 0, "0.0" }, { 0.00123, "1.23e-3" }, { 5, "5.00e-0" }, { 0.0999, "9.99e-2" },
		{ 0.09999, "10.00e-2" }, { 123.456, "123.46e-0" }, { -0.00123, "-1.23e-3" },
		{ -5, "-5.00e-0" }, { NaN, "nan" }, { Inf, "inf" }, { -Inf, "-inf" },
		{ 4.9406564584124654e-324, "4.94e-324" },
	};
	for (auto& X : X_cases) {
		char S_buf[32];
		float_fmt(X.x, S_buf, sizeof(S_buf));
		EXPECT_STREQ(S_buf, X.s) << X.x;
	}
	// The text is cut to the buffer
	char S_small[8];
	memset(S_small, 'x', sizeof(S_small));
	float_fmt(-0.00123, S_small, 4);
	EXPECT_STREQ(S_small, "-1.");
	EXPECT_EQ(S_small[4], 'x');
}
