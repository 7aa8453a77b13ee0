// Ranks and tie rules, the Kolmogorov-Smirnov and rank-sum tests, the
// comparator and the rounding helper.
//
// Reference values marked "R" come from tests/data/ref/make_ref_stat_util.R
// (R 4.2.2: rank(), wilcox.test(exact = FALSE, correct = TRUE),
// ks.test(exact = FALSE)); the Kolmogorov tail values from SciPy 1.10.1,
// /usr/bin/python3 -c "from scipy.stats import kstwobign; print(kstwobign.sf(z))".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "utils/stats/util_rank.h"

using namespace TORVEL;
using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;

static const double NaN = std::numeric_limits<double>::quiet_NaN();

static std::vector<double> ranks(const std::vector<double>& v, _xRankTie rule, bool B_abs)
{
	double* r = B_abs ? sseVarank(v.data(), (unsigned)v.size(), rule)
		: sseVrank(v.data(), (unsigned)v.size(), rule);
	std::vector<double> out(r, r + v.size());
	free(r);
	return out;
}

TEST(Rank, TieRulesAgainstR)
{
	// R: rank(v, ties.method = m) and rank(abs(v), ties.method = m)
	struct {
		std::vector<double> v;
		std::vector<double> min, avg, max, amin, aavg, amax;
	} X_cases[] = {
		{ { -3, 1, 3, 2 },
			{ 1, 2, 4, 3 }, { 1, 2, 4, 3 }, { 1, 2, 4, 3 },
			{ 3, 1, 3, 2 }, { 3.5, 1, 3.5, 2 }, { 4, 1, 4, 2 } },
		{ { 2.5, -1, 2.5, 0, -1, 7, 2.5, 0.5, -7, 0 },
			{ 7, 2, 7, 4, 2, 10, 7, 6, 1, 4 },
			{ 8, 2.5, 8, 4.5, 2.5, 10, 8, 6, 1, 4.5 },
			{ 9, 3, 9, 5, 3, 10, 9, 6, 1, 5 },
			{ 6, 4, 6, 1, 4, 9, 6, 3, 9, 1 },
			{ 7, 4.5, 7, 1.5, 4.5, 9.5, 7, 3, 9.5, 1.5 },
			{ 8, 5, 8, 2, 5, 10, 8, 3, 10, 2 } },
		{ { 5, 5, 5 }, { 1, 1, 1 }, { 2, 2, 2 }, { 3, 3, 3 }, { 1, 1, 1 }, { 2, 2, 2 }, { 3, 3, 3 } },
		// set.seed(11); round(rnorm(25), 1): 0 and -0 are one tie group
		{ { -0.6, 0, -1.5, -1.4, 1.2, -0.9, 1.3, 0.6, -0.0, -1, -0.8, -0.3, -1.5, -0.3, -1.1, 0,
			-0.2, 0.9, -0.6, -0.7, -0.7, -0.0, -0.4, 0.4, 0.1 },
			{ 10, 16, 1, 3, 24, 6, 25, 22, 16, 5, 7, 13, 1, 13, 4, 16, 15, 23, 10, 8, 8, 16, 12, 21, 20 },
			{ 10.5, 17.5, 1.5, 3, 24, 6, 25, 22, 17.5, 5, 7, 13.5, 1.5, 13.5, 4, 17.5, 15, 23, 10.5,
				8.5, 8.5, 17.5, 12, 21, 20 },
			{ 11, 19, 2, 3, 24, 6, 25, 22, 19, 5, 7, 14, 2, 14, 4, 19, 15, 23, 11, 9, 9, 19, 12, 21, 20 },
			{ 11, 1, 24, 23, 21, 17, 22, 11, 1, 19, 16, 7, 24, 7, 20, 1, 6, 17, 11, 14, 14, 1, 9, 9, 5 },
			{ 12, 2.5, 24.5, 23, 21, 17.5, 22, 12, 2.5, 19, 16, 7.5, 24.5, 7.5, 20, 2.5, 6, 17.5, 12,
				14.5, 14.5, 2.5, 9.5, 9.5, 5 },
			{ 13, 4, 25, 23, 21, 18, 22, 13, 4, 19, 16, 8, 25, 8, 20, 4, 6, 18, 13, 15, 15, 4, 10, 10, 5 } },
	};
	for (auto& X : X_cases) {
		SCOPED_TRACE(X.v.size());
		EXPECT_THAT(ranks(X.v, RANK_TIE_MIN, false), ElementsAreArray(X.min));
		EXPECT_THAT(ranks(X.v, RANK_TIE_AVERAGE, false), ElementsAreArray(X.avg));
		EXPECT_THAT(ranks(X.v, RANK_TIE_MAX, false), ElementsAreArray(X.max));
		EXPECT_THAT(ranks(X.v, RANK_TIE_MIN, true), ElementsAreArray(X.amin));
		EXPECT_THAT(ranks(X.v, RANK_TIE_AVERAGE, true), ElementsAreArray(X.aavg));
		EXPECT_THAT(ranks(X.v, RANK_TIE_MAX, true), ElementsAreArray(X.amax));
	}
	double* r = sseVrank(nullptr, 0, RANK_TIE_AVERAGE);
	free(r);
}

TEST(Rank, LargeSortedReversedAndTiedInputs)
{
	// Ascending, descending, all equal and a few repeated values, large enough
	// that a quadratic or deeply recursive sort would show.
	const unsigned n = 200000;
	std::vector<double> up(n), down(n), same(n, 3.0), few(n);
	for (unsigned i = 0; i < n; i++) {
		up[i] = i;
		down[i] = -(double)i;
		few[i] = (double)(i % 7);
	}
	std::vector<double> r = ranks(up, RANK_TIE_AVERAGE, false);
	for (unsigned i = 0; i < n; i++) ASSERT_EQ(r[i], i + 1.0);
	r = ranks(down, RANK_TIE_MIN, false);
	for (unsigned i = 0; i < n; i++) ASSERT_EQ(r[i], (double)(n - i));
	// |down| is ascending again
	r = ranks(down, RANK_TIE_MAX, true);
	for (unsigned i = 0; i < n; i++) ASSERT_EQ(r[i], i + 1.0);
	r = ranks(same, RANK_TIE_AVERAGE, false);
	for (unsigned i = 0; i < n; i++) ASSERT_EQ(r[i], (n + 1) / 2.0);
	// Value c occurs 28572 times for c < 3 and 28571 times otherwise
	r = ranks(few, RANK_TIE_MIN, false);
	for (unsigned i = 0; i < n; i++) {
		unsigned c = i % 7;
		ASSERT_EQ(r[i], 1.0 + 28572.0 * std::min(c, 3u) + 28571.0 * (c > 3 ? c - 3 : 0));
	}
}

TEST(Rank, NaNRanksLast)
{
	// An unordered value must not disturb the ranks of the others: NaNs take
	// the last places, one group each.
	std::vector<double> v = { 2, NaN, 1, NaN, 2, -4 };
	std::vector<double> r = ranks(v, RANK_TIE_AVERAGE, false);
	EXPECT_EQ(r[0], 3.5);
	EXPECT_EQ(r[2], 2.0);
	EXPECT_EQ(r[4], 3.5);
	EXPECT_EQ(r[5], 1.0);
	EXPECT_EQ(r[1] + r[3], 11.0);
	EXPECT_NE(r[1], r[3]);
	r = ranks(v, RANK_TIE_MIN, true);
	EXPECT_THAT(std::vector<double>({ r[0], r[2], r[4], r[5] }), ElementsAreArray({ 2.0, 1.0, 2.0, 4.0 }));
	// Many NaNs among many values
	std::vector<double> w;
	for (int i = 0; i < 3000; i++) w.push_back(i % 3 == 0 ? NaN : (double)((i * 7919) % 1000));
	r = ranks(w, RANK_TIE_MAX, false);
	for (int i = 0; i < 3000; i++) {
		if (i % 3 == 0) { ASSERT_GT(r[i], 2000.0); continue; }
		unsigned N_le = 0;
		for (int j = 0; j < 3000; j++)
			if (j % 3 != 0 && w[j] <= w[i]) N_le++;
		ASSERT_EQ(r[i], (double)N_le);
	}
}

TEST(Rank, UnknownRuleHaltsOnlyWithTies)
{
	const double distinct[] = { 4, -1, 3 };
	double* r = sseVrank(distinct, 3, (_xRankTie)7);
	EXPECT_THAT(std::vector<double>(r, r + 3), ElementsAreArray({ 3.0, 1.0, 2.0 }));
	free(r);
	const double tied[] = { 4, -1, 4 };
	EXPECT_EXIT(sseVrank(tied, 3, (_xRankTie)7), ExitedWithCode(1), "Invalid rank tie method");
	// -1 and 1 tie only by absolute value
	const double absTied[] = { -1, 1 };
	EXPECT_EXIT(sseVarank(absTied, 2, (_xRankTie)7), ExitedWithCode(1), "Invalid rank tie method");
}

TEST(Kolmogorov, LimitingDistributionTail)
{
	// SciPy kstwobign.sf(z)
	struct { double z, p, tol; } X_cases[] = {
		{ 0.1, 1.0, 0 },
		{ 0.25, 0.9999999731761899, 1e-9 },
		{ 0.5, 0.9639452436648751, 1e-8 },
		{ -0.5, 0.9639452436648751, 1e-8 },
		{ 0.75, 0.6271670417762616, 1e-8 },
		{ 0.76, 0.6103602706992852, 1e-12 },
		{ 1.0, 0.26999967167735456, 1e-12 },
		{ 1.36, 0.049485876755377876, 1e-12 },
		{ 2.0, 0.0006709252557796953, 1e-15 },
		{ 3.0, 3.045995948942526e-08, 1e-18 },
		{ 5.0, 3.8574996959278356e-22, 1e-30 },
		{ 7.0, 0.0, 0 },
	};
	for (auto& X : X_cases) {
		SCOPED_TRACE(X.z);
		EXPECT_NEAR(PVkolmogorov(X.z), X.p, X.tol);
	}
}

TEST(Kolmogorov, TwoSampleTestAgainstR)
{
	// R: ks.test(a, b, exact = FALSE); a and b sorted
	std::vector<double> a1 = { -2.1839667600915851, -1.2554918626276665, -1.08039260002739,
		-1.0717600398779163, -0.84085548078629846, -0.80177945465282396, -0.63537131252428281,
		-0.60290798145466684, -0.59731309471292549, -0.47216638516694515, -0.28577363486615359,
		-0.2593554067342505, -0.15753435610688235, -0.13898614054984557, 0.070142766427326808,
		0.13810822480392254, 0.24081725593669509, 1.2276303438534604, 1.3843593434785844,
		1.7114408727023733 };
	std::vector<double> b1 = { -0.052795440002000205, 0.14291790551433625, 0.50651815129754829,
		1.1159150383614671, 1.506761089557912, 1.6190089302621518, 1.7005119453332516,
		1.7418693938677441, 1.9096941676588559, 2.0171036389573405, 2.2185890724859476,
		2.2679619034197023, 2.2792217866382742, 2.2987738274064862, 3.0154605716780498 };
	// Ties inside and across the samples
	std::vector<double> a2 = { 1, 2, 2, 3, 3, 3, 4, 5 };
	std::vector<double> b2 = { 2, 3, 3, 4, 6, 6, 7 };
	// sort((1:200 * 0.6180339887) %% 1), sort(((1:150 * 0.4142135623) %% 1)^1.3)
	std::vector<double> a3, b3;
	for (int i = 1; i <= 200; i++) a3.push_back(std::fmod(i * 0.6180339887, 1.0));
	for (int i = 1; i <= 150; i++) b3.push_back(std::pow(std::fmod(i * 0.4142135623, 1.0), 1.3));
	std::sort(a3.begin(), a3.end());
	std::sort(b3.begin(), b3.end());

	struct { std::vector<double>*a, *b; double D, p; } X_cases[] = {
		{ &a1, &b1, 0.73333333333333339, 0.000198266110243428 },
		{ &a2, &b2, 0.4285714285714286, 0.49920627380461302 },
		{ &a3, &b3, 0.11000000000000003, 0.25079384521393333 },
	};
	for (auto& X : X_cases) {
		SCOPED_TRACE(X.a->size());
		double D = -1;
		double p = kstest((int)X.a->size(), X.a->data(), (int)X.b->size(), X.b->data(), &D);
		EXPECT_NEAR(D, X.D, 1e-14);
		// R sums the series to 1e-6
		EXPECT_NEAR(p, X.p, 1e-6);
		// The test is symmetric in its samples
		EXPECT_NEAR(kstest((int)X.b->size(), X.b->data(), (int)X.a->size(), X.a->data()), p, 1e-15);
	}
}

TEST(Kolmogorov, TooFewPointsAndUnorderedValues)
{
	const double a[] = { 1, 2, 3 }, b[] = { 1.5, 2.5 };
	double D = 42;
	EXPECT_EQ(kstest(3, a, 2, b, &D), -1.0);
	EXPECT_EQ(kstest(2, b, 3, a, &D), -1.0);
	EXPECT_EQ(kstest(3, nullptr, 3, a, &D), -1.0);
	EXPECT_EQ(D, 42);
	// Prevents a statistics routine from stopping the run: a walk stalled by
	// a NaN (in either sample) gives NaN and D NaN.
	const double c[] = { 1, NaN, 3 }, d[] = { 2, 2.5, 4 };
	EXPECT_TRUE(std::isnan(kstest(3, c, 3, d, &D)));
	EXPECT_TRUE(std::isnan(D));
	EXPECT_TRUE(std::isnan(kstest(3, d, 3, c)));
}

TEST(RankSum, AgainstR)
{
	// R: wilcox.test(x, y, exact = FALSE, correct = TRUE)$p.value
	struct { std::vector<double> x, y; double p; } X_cases[] = {
		{ { 1, 2, 3 }, { 4, 5, 6 }, 0.080855598370052295 },
		{ { 1.1, 2.2, 2.2, 3.5, 7, 0.4 }, { 2.2, 5, 6, 3.5, 3.5, 9, 10 }, 0.070970367148279631 },
		// set.seed(3); round(rnorm(30), 1); round(rnorm(25, 0.5), 1)
		{ { -1, -0.3, 0.3, -1.2, 0.2, 0, 0.1, 1.1, -1.2, 1.3, -0.7, -1.1, -0.7, 0.3, 0.2, -0.3, -1,
			-0.6, 1.2, 0.2, -0.6, -0.9, -0.2, -1.7, -0.5, -0.7, 1.2, 1, -0.1, -1.1 },
			{ 1.4, 1.4, 1.2, 1.2, 0.1, 1.2, 1.8, 0.5, -0.5, 1.3, 1.3, 0.2, 2.2, -0.3, 0.8, -1.8, 0.3,
				1.6, 0, -0.4, 1.2, -0.3, 0.8, -1.2, -0.9 },
			0.003796329044819218 },
		{ { 10, 20, 30, 40 }, { 1, 2, 3 }, 0.051829927217909674 },
	};
	for (auto& X : X_cases) {
		SCOPED_TRACE(X.x.size());
		EXPECT_NEAR(ranksum((int)X.x.size(), X.x.data(), (int)X.y.size(), X.y.data()), X.p,
			1e-12 * X.p);
	}
}

TEST(RankSum, CentredStatisticAndDegenerateSamples)
{
	// The rank sum equals its mean: the continuity correction must not push
	// it off the centre (a p-value below 1 here would be plainly wrong). R
	// gives 1.
	double x[] = { 1, 4 }, y[] = { 2, 3 };
	EXPECT_EQ(ranksum(2, x, 2, y), 1.0);
	// Every value tied: no spread, no p-value (instead of a p of 0 from an
	// infinite z).
	double s[] = { 5, 5, 5 }, t[] = { 5, 5 };
	EXPECT_TRUE(std::isnan(ranksum(3, s, 2, t)));
	EXPECT_TRUE(std::isnan(ranksum(0, s, 2, t)));
}

TEST(RankSum, ManyTieGroups)
{
	// 70000 groups of tied values: more than a fixed table of 65536 groups
	// would hold, which used to end the process ("Too many ties!").
	// R: x <- c(1:70000, 1:70000); y <- c((1:70000) + 0.25, 1:1000)
	std::vector<double> x, y;
	for (int r = 0; r < 2; r++)
		for (int i = 1; i <= 70000; i++) x.push_back(i);
	for (int i = 1; i <= 70000; i++) y.push_back(i + 0.25);
	for (int i = 1; i <= 1000; i++) y.push_back(i);
	double p = ranksum((int)x.size(), x.data(), (int)y.size(), y.data());
	EXPECT_NEAR(p, 1.8490217127420837e-07, 1e-9 * 1.8490217127420837e-07);
}

TEST(RankHelpers, ComparatorAndNint)
{
	struct { double v; int tag; } X_recs[] = { { 3, 0 }, { -1, 1 }, { 2, 2 }, { -1, 3 } };
	qsort(X_recs, 4, sizeof(X_recs[0]), asc_sort_phyloP);
	EXPECT_EQ(X_recs[0].v, -1);
	EXPECT_EQ(X_recs[2].tag, 2);
	EXPECT_EQ(X_recs[3].tag, 0);
	double a = 1, b = NaN;
	EXPECT_EQ(asc_sort_phyloP(&a, &b), 0);
	EXPECT_EQ(asc_sort_phyloP(&b, &a), 0);

	struct { double x; int n; } X_cases[] = {
		{ 2.5, 2 }, { 3.5, 4 }, { -2.5, -2 }, { -3.5, -4 }, { 2.4, 2 }, { 2.6, 3 },
		{ -2.6, -3 }, { 0.5, 0 }, { -0.5, 0 }, { 0, 0 }, { 1.5, 2 }, { 7, 7 },
	};
	for (auto& X : X_cases)
		EXPECT_EQ(Nint(X.x), X.n) << X.x;
}
