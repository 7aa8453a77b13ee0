// Exact tests of 2x2 tables and genotype counts, against values computed once
// with R version 4.2.2 Patched (2022-11-10 r83330) by
// tests/data/ref/make_stat2_ref.R (the R expression heads each table) and
// against PLINK v1.90b6.26 --hardy on tests/data/stat/hwe.ped/.map.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "utils/stats/stat_exact.h"
#include "support/numcheck.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

using testutil::near;

namespace {

const double BIAS = 1.0339757656912846e-25;  // 2^-83

struct xFisher { int a, b, c, d; double p, midp; };
const xFisher X_fisher[] = {
	// fisher: fisher.test(matrix(c(a, b, c, d), 2, byrow = TRUE))$p.value and fisher_midp(a, b, c, d); columns a, b, c, d, p, midp
	{ 3, 0, 0, 3, 0.10000000000000003, 0.049999999999999989 },
	{ 1, 0, 0, 1, 1, 0.5 },
	{ 10, 2, 3, 15, 0.00053672411914343593, 0.0003118741381189108 },
	{ 0, 5, 5, 0, 0.0079365079365079395, 0.0039682539682539698 },
	{ 12, 5, 7, 9, 0.16632006577356481, 0.12309221733219408 },
	{ 100, 50, 60, 200, 3.2656321421871364e-18, 2.102119225676187e-18 },
	{ 1, 9, 11, 3, 0.0027594561852200836, 0.0014133799973078485 },
	{ 25, 0, 0, 25, 1.5821457204897244e-14, 7.9107286024486125e-15 },
	{ 2, 7, 8, 2, 0.023014137565221159, 0.014245816103401237 },
	{ 5, 5, 5, 5, 1, 0.82814089934832968 },
	{ 0, 10, 1, 30, 1, 0.62195121951219512 },
	{ 520, 400, 450, 510, 3.2259927391234659e-05, 2.936485844810571e-05 },
	{ 3, 1, 1, 3, 0.48571428571428582, 0.25714285714285717 },
	{ 7, 0, 2, 40, 4.1908911818340937e-07, 2.0954455909170561e-07 },
};

struct xChi2 { unsigned a, b, c, d; double X, p, Xy, py; };
const xChi2 X_chisq[] = {
	// chisq2x2: chisq.test(matrix(c(a, b, c, d), 2, byrow = TRUE), correct = FALSE / TRUE) statistic and p.value; columns a, b, c, d, X, p, Xyates, pyates
	{ 20, 15, 12, 30, 6.4166666666666652, 0.011305417017290827, 5.2941956018518503, 0.021396610967139035 },
	{ 50, 50, 40, 60, 2.0202020202020203, 0.15521848968468371, 1.6363636363636362, 0.20082512269514544 },
	{ 8, 12, 15, 9, 2.213664596273293, 0.13679338383888853, 1.4036576949620434, 0.2361121120819698 },
	{ 200, 180, 150, 220, 11.011481406218239, 0.00090549248496432015, 10.531038851351342, 0.0011738620921425337 },
};

struct xHwe { int het, hom1, hom2; double p, midp; };
const xHwe X_hwe[] = {
	// hwe: hwe_exact(hets, hom1, hom2) and with midp = TRUE; columns hets, hom1, hom2, p, midp
	{ 57, 14, 29, 0.15068007651576551, 0.12818711266931204 },
	{ 0, 50, 50, 1.114224180581471e-30, 5.5711209029073549e-31 },
	{ 1, 0, 0, 1, 0.5 },
	{ 0, 0, 1, 1, 0.5 },
	{ 50, 25, 25, 1, 0.92070863733524166 },
	{ 10, 80, 10, 2.5385593756200038e-07, 1.3009794472849501e-07 },
	{ 2, 95, 3, 5.4727349574593298e-05, 2.7399258239555811e-05 },
	{ 40, 30, 30, 0.046855211813449517, 0.036984989447326949 },
	{ 0, 100, 1, 0.0049751243781095376, 0.0024875621890547688 },
	{ 1, 100, 0, 1, 0.5 },
	{ 3, 2, 95, 0.0026508960264031815, 0.0013323156194876089 },
	{ 500, 300, 200, 0.79829993140071975, 0.77396779554799089 },
	{ 480, 260, 260, 0.20627735406930736, 0.1951605616258571 },
	{ 7, 3, 0, 0.21981424148606796, 0.12074303405572748 },
	{ 120, 850, 30, 3.5276788951855378e-12, 2.0001971533302213e-12 },
	{ 18, 1, 1, 0.0009996570329307195, 0.00063833230153295976 },
};

// PLINK v1.90b6.26, from tests/data/stat:
//   plink1.9 --file hwe --hardy --allow-no-sex --out j2hwe
//   plink1.9 --file hwe --hardy midp --allow-no-sex --out j2hwem
// GENO column (hom A1 / het / hom A2) and P of the two runs (4 digits).
const xHwe X_plink[] = {
	{ 57, 14, 29, 0.1507, 0.1282 },
	{ 0, 50, 50, 1.114e-30, 5.571e-31 },
	{ 40, 30, 30, 0.04686, 0.03698 },
	{ 2, 3, 95, 5.473e-05, 2.74e-05 },
	{ 18, 1, 1, 0.0009997, 0.0006383 },
	{ 10, 10, 80, 2.539e-07, 1.301e-07 },
	{ 3, 2, 95, 0.002651, 0.001332 },
};

struct xHwex { int fh, f1, f2, m1, m2; double p, midp; };
const xHwex X_hwex[] = {
	// hwex: hwex_exact(fHets, fHom1, fHom2, male1, male2) and with midp = TRUE; columns fhets, fhom1, fhom2, m1, m2, p, midp
	{ 20, 30, 10, 25, 15, 0.12777042683567744, 0.12558816752903276 },
	{ 0, 40, 20, 10, 30, 4.7676248684640558e-22, 4.0969968191145956e-22 },
	{ 35, 10, 5, 50, 2, 1.0137772243832206e-09, 9.809374632337259e-10 },
	{ 5, 2, 1, 3, 40, 0.00016867864940262397, 0.0001390466789120666 },
	{ 12, 30, 8, 0, 20, 1.8330889149053228e-11, 1.6949239013245495e-11 },
	{ 12, 30, 8, 20, 0, 0.00011131776930521685, 0.00010442491264755963 },
	{ 0, 0, 0, 3, 4, 1, 0.5 },
	{ 2, 0, 0, 0, 5, 0.16666666666666669, 0.11111111111111113 },
	{ 100, 150, 40, 120, 60, 0.0035785931542240139, 0.003564060889266479 },
	{ 1, 60, 39, 70, 30, 6.206290887737017e-28, 6.0654180089256096e-28 },
	{ 10, 10, 10, 1, 1, 0.11387630657604683, 0.10166342638820269 },
};

} // namespace

TEST(StatExactFisher, AgainstR)
{
	for (const xFisher& R : X_fisher) {
		int t[4] = { R.a, R.b, R.c, R.d };
		EXPECT_TRUE(near(fisher(R.a, R.b, R.c, R.d), R.p, 1e-9)) << R.a << " " << R.b << " " << R.c << " " << R.d;
		EXPECT_EQ(fisher(t), fisher(R.a, R.b, R.c, R.d));
		EXPECT_TRUE(near(fisher22(R.a, R.b, R.c, R.d, 0), R.p, 1e-9)) << R.a << " " << R.b << " " << R.c << " " << R.d;
		EXPECT_TRUE(near(fisher22(R.a, R.b, R.c, R.d, 1), R.midp, 1e-9)) << R.a << " " << R.b << " " << R.c << " " << R.d;
		// The p-value does not depend on the orientation of the table.
		EXPECT_TRUE(near(fisher(R.d, R.c, R.b, R.a), R.p, 1e-9));
		EXPECT_TRUE(near(fisher22(R.b, R.a, R.d, R.c, 1), R.midp, 1e-9));
	}
}

TEST(StatExactFisher, EmptyTablesAndPlaceholder)
{
	EXPECT_EQ(fisher(0, 0, 0, 0), 1.0);
	EXPECT_EQ(fisher(0, 7, 0, 3), 1.0);  // a single possible table
	EXPECT_EQ(fisher22(0, 0, 0, 0, 0), 1.0);
	EXPECT_DOUBLE_EQ(fisher22(0, 0, 0, 0, 1), 0.5);
	EXPECT_EQ(fisher(1.0, 2.0, 3.0, 4.0, 5.0, 6.0), 0.0);
}

TEST(StatExactFisher, NegativeCellStopsTheRun)
{
	// Fault prevented: a bare exit after the notice skipped the halt path
	// (no error banner, log left unclosed, exit() from a worker thread).
	EXPECT_EXIT(fisher(-1, 0, 0, 0), ExitedWithCode(1),
		"Invalid cell value for Fisher's exact test \\[-1,0 ; 0,0\\]!");
	EXPECT_EXIT(fisher(3, 2, 1, -4), ExitedWithCode(1), "\\[3,2 ; 1,-4\\]");
}

TEST(StatExactFisher, HypergeometricWalk)
{
	// ln Gamma against the C library.
	for (double z : { 1.0, 1.5, 2.0, 7.25, 31.0, 101.0, 2001.0 })
		EXPECT_NEAR(FET_G(z), std::lgamma(z), 1e-12 * (1.0 + std::fabs(std::lgamma(z)))) << z;
	// Steps by ratio (including across multiples of 10 and back down) agree
	// with probabilities computed from scratch.
	double prob = 0.0;
	int k = 0, r = 0, c = 0, n = 0;
	FET_HY(prob, k, r, c, n, 0, 40, 35, 90);
	for (int kk = 1; kk <= 35; kk++) {
		const double step = FET_HY(prob, k, r, c, n, kk, 0, 0, 0);
		double p2 = 0.0;
		int k2 = 0, r2 = 0, c2 = 0, n2 = 0;
		EXPECT_TRUE(near(step, FET_HY(p2, k2, r2, c2, n2, kk, 40, 35, 90), 1e-11)) << kk;
		EXPECT_EQ(k, kk);
		EXPECT_EQ(prob, step);
	}
	for (int kk = 34; kk >= 0; kk--) {
		double p2 = 0.0;
		int k2 = 0, r2 = 0, c2 = 0, n2 = 0;
		EXPECT_TRUE(near(FET_HY(prob, k, r, c, n, kk, 0, 0, 0),
			FET_HY(p2, k2, r2, c2, n2, kk, 40, 35, 90), 1e-11)) << kk;
	}
}

TEST(StatExactChisq2x2, AgainstRAndFisherFallback)
{
	for (const xChi2& R : X_chisq) {
		unsigned used = 9;
		EXPECT_TRUE(near(test2x2(R.a, R.b, R.c, R.d, 0), R.p, 1e-6));
		EXPECT_TRUE(near(test2x2(R.a, R.b, R.c, R.d, 1), R.py, 1e-6));
		EXPECT_TRUE(near(test2x2_PEDCMC(R.a, R.b, R.c, R.d, 0, &used), R.X, 1e-12));
		EXPECT_EQ(used, 0u);
		EXPECT_TRUE(near(test2x2_PEDCMC(R.a, R.b, R.c, R.d, 1, &used), R.Xy, 1e-12));
	}
	// Row 1 total 49, column 1 total 10 of 100: one expected count is 4.9.
	unsigned used = 9;
	EXPECT_EQ(test2x2(5, 44, 5, 46, 0), fisher(5, 44, 5, 46));
	EXPECT_EQ(test2x2_PEDCMC(5, 44, 5, 46, 1, &used), fisher(5, 44, 5, 46));
	EXPECT_EQ(used, 1u);
	// Fault prevented: an empty table made every expected count 0/0, which
	// compares as not below 5 and gave a NaN chi-square p-value; it now has
	// expected counts 0 and goes to Fisher's test.
	EXPECT_EQ(test2x2(0, 0, 0, 0, 1), 1.0);
	// Fault prevented: row total x column total formed in 32 bits wraps for
	// these margins (3.61e10) and gave a wrong statistic.
	const double X = 380000.0 * 1.9e9 * 1.9e9 / std::pow(190000.0, 4);
	EXPECT_TRUE(near(test2x2(100000, 90000, 90000, 100000, 0), std::erfc(std::sqrt(X / 2.0)), 1e-5));
}

TEST(StatExactHwe, AgainstEnumerationInR)
{
	for (const xHwe& R : X_hwe) {
		EXPECT_TRUE(near(SNPHWE2(R.het, R.hom1, R.hom2, 0), R.p, 1e-9))
			<< R.het << " " << R.hom1 << " " << R.hom2;
		EXPECT_TRUE(near(SNPHWE2(R.het, R.hom1, R.hom2, 1), R.midp, 1e-9))
			<< R.het << " " << R.hom1 << " " << R.hom2;
		EXPECT_EQ(SNPHWE2(R.het, R.hom2, R.hom1, 1), SNPHWE2(R.het, R.hom1, R.hom2, 1));
	}
	EXPECT_EQ(SNPHWE2(0, 0, 0, 0), 1.0);
	EXPECT_EQ(SNPHWE2(0, 0, 0, 1), 0.5);
	// A departure too extreme for the relative likelihoods gives 0 (R's
	// enumeration underflows to 0 as well).
	EXPECT_LT(SNPHWE2(1000, 4000, 5000, 0), 1e-300);
}

TEST(StatExactHwe, AgainstPlinkHardy)
{
	for (const xHwe& R : X_plink) {
		EXPECT_TRUE(near(SNPHWE2(R.het, R.hom1, R.hom2, 0), R.p, 5e-4)) << R.het;
		EXPECT_TRUE(near(SNPHWE2(R.het, R.hom1, R.hom2, 1), R.midp, 5e-4)) << R.het;
	}
}

TEST(StatExactHwe, ThresholdTestsAgreeWithFullPvalue)
{
	const double Ra_thresh[] = { 1e-20, 1e-6, 1e-3, 0.05, 0.5, 0.99 };
	auto check = [&](int h, int a, int b) {
		if (h + a + b == 0)
			return;  // no genotypes never fail (checked below)
		const double p = SNPHWE2(h, a, b, 0), pm = SNPHWE2(h, a, b, 1);
		for (double t : Ra_thresh) {
			// Values within rounding of the threshold may go either way.
			if (std::fabs(p - t) > 1e-12 * t) {
				EXPECT_EQ(SNPHWE_t(h, a, b, t), p < t ? 1 : 0) << h << " " << a << " " << b << " " << t;
			}
			if (std::fabs(pm - t) > 1e-12 * t) {
				EXPECT_EQ(SNPHWE_midp_t(h, a, b, t), pm < t ? 1 : 0) << h << " " << a << " " << b << " " << t;
			}
		}
	};
	for (int h = 0; h <= 24; h++)
		for (int a = 0; a <= 24; a++)
			for (int b = 0; b <= 12; b++)
				check(h, a, b);
	for (const xHwe& R : X_hwe)
		check(R.het, R.hom1, R.hom2);
	check(1000, 4000, 5000);
	check(4800, 2600, 2600);
	check(2, 5000, 0);
	EXPECT_EQ(SNPHWE_t(0, 0, 0, 0.5), 0);
	EXPECT_EQ(SNPHWE_midp_t(0, 0, 0, 0.9), 0);
}

TEST(StatExactHwex, AgainstEnumerationInR)
{
	for (const xHwex& R : X_hwex) {
		EXPECT_TRUE(near(SNPHWEX(R.fh, R.f1, R.f2, R.m1, R.m2, 0), R.p, 1e-9))
			<< R.fh << " " << R.f1 << " " << R.f2 << " " << R.m1 << " " << R.m2;
		EXPECT_TRUE(near(SNPHWEX(R.fh, R.f1, R.f2, R.m1, R.m2, 1), R.midp, 1e-9))
			<< R.fh << " " << R.f1 << " " << R.f2 << " " << R.m1 << " " << R.m2;
	}
	for (const xHwe& R : X_hwe)
		for (unsigned midp : { 0u, 1u })
			EXPECT_EQ(SNPHWEX(R.het, R.hom1, R.hom2, 0, 0, midp), SNPHWE2(R.het, R.hom1, R.hom2, midp));
}

TEST(StatExactHwex, TailSumOfOneFemaleDistribution)
{
	// Ten females with ten copies of each allele: heterozygote counts
	// 0, 2, ..., 10 with relative likelihoods K 2^h / (AA! h! BB!).
	auto like = [](double K, int h) {
		const int A = (10 - h) / 2;
		return K * std::pow(2.0, h) / (std::tgamma(A + 1.0) * std::tgamma(h + 1.0) * std::tgamma(A + 1.0));
	};
	const double K = 4.0 * BIAS / like(1.0, 6);  // the mode (h = 6) at 4 B
	double lo = 0.0, hi = 0.0;
	for (int h = 0; h <= 10; h += 2) {
		const double L = like(K, h);
		if (L <= BIAS)
			(h < 6 ? lo : hi) += L;
	}
	ASSERT_GT(lo, 0.0);
	ASSERT_GT(hi, 0.0);

	// From the mode outward to the upper tail.
	double p = like(K, 6), h = 6, a = 2, c = 2, sum = -1.0;
	unsigned ties = 0;
	EXPECT_EQ(SNPHWEX_tailsum(1, &p, &h, &a, &c, &ties, &sum), 0);
	EXPECT_TRUE(near(sum, hi, 1e-12));
	EXPECT_LE(p, BIAS);
	EXPECT_GT(h, 6.0);
	EXPECT_EQ(a, (10 - h) / 2);
	// From the far end of the lower tail inward to its boundary.
	p = like(K, 0); h = 0; a = 5; c = 5; sum = -1.0;
	EXPECT_EQ(SNPHWEX_tailsum(0, &p, &h, &a, &c, &ties, &sum), 0);
	EXPECT_TRUE(near(sum, lo, 1e-12));
	EXPECT_LE(p, BIAS);
	EXPECT_GT(like(K, (int)h + 2), BIAS);
	EXPECT_EQ(ties, 0u);
	// With the mode below the bias the whole distribution is tail.
	const double K2 = 0.5 * BIAS / like(1.0, 6);
	p = like(K2, 0); h = 0; a = 5; c = 5;
	EXPECT_EQ(SNPHWEX_tailsum(0, &p, &h, &a, &c, &ties, &sum), 1);
	// A distribution with no configuration beyond the centre has an empty tail.
	p = 2.0 * BIAS; h = 10; a = 0; c = 0; sum = -1.0;
	EXPECT_EQ(SNPHWEX_tailsum(1, &p, &h, &a, &c, &ties, &sum), 0);
	EXPECT_EQ(sum, 0.0);
}
