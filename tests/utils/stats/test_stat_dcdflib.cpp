// The DCDFLIB layer: special-function kernels (incomplete beta and gamma
// ratios, inverse, digamma, error functions), the distribution entries with
// their checks and parameter searches, and the reverse-communication
// solvers. Reference values computed once with R version 4.2.2 Patched (2022-11-10 r83330) by
// tests/data/ref/make_stat_ref.R (the R expression heads each table).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "core/common.h"
#include "utils/stats/dcdflib.h"
#include "support/numcheck.h"
#include "utils/stats/ref_gamma.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

using testutil::near;

namespace {

// Quiet NaN fed to x_bratio as the shape a, to check that it comes back as NaN in both tails
// rather than as an error code.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One pbeta row: the point x, the shapes a and b, and both tails. The rows run a and b from 1e-20
// to 600 and x from 1e-10 to 0.999.
struct xBeta { double x, a, b, lower, upper; };
using refdata::xGam;
using refdata::X_pgamma;
// One qgamma row: shape a, lower-tail probability p, and the quantile. GaminvMatchesR derives the
// upper probability itself as 0.5 - p + 0.5.
struct xQg { double a, p, value; };
// Argument and value of a one-argument function; only the digamma table uses it.
struct xPair { double x, value; };
// x, erf(x), erfc(x) and the scaled exp(x^2) erfc(x); the scaled column is compared only where it
// is finite.
struct xErf { double x, erf, erfc, scaled; };
// t, degrees of freedom, two-sided p and lower tail; EntriesComputeTails compares only the lower
// column.
struct xT { double t, df, twosided, lower; };
// F statistic, numerator and denominator degrees of freedom, and both tails; used both for cdff
// and for cdffnc with zero non-centrality.
struct xF { double f, dfn, dfd, lower, upper; };
using refdata::xChi;
using refdata::X_qchisq;
// Non-central chi-square point, degrees of freedom, non-centrality and upper tail.
struct xNc { double x, df, ncp, value; };

// With a tiny a (the 1e-20 and 1e-17 rows) almost all the mass sits at 0, so the lower tail rounds
// to 1 and only the upper tail, near 2e-21, carries information. The mirrored row with a tiny b
// does the same for the lower tail.
const xBeta X_pbeta[] = {
	// pbeta: pbeta(x, a, b) and pbeta(x, a, b, lower.tail = FALSE); columns x, a, b, lower, upper
	{ 0.29999999999999999, 2, 3, 0.34829999999999989, 0.65170000000000017 },
	{ 0.69999999999999996, 2, 3, 0.9163, 0.083700000000000024 },
	{ 0.5, 0.5, 0.5, 0.49999999999999956, 0.50000000000000044 },
	{ 0.20000000000000001, 0.10000000000000001, 0.90000000000000002, 0.8390246144420126, 0.1609753855579874 },
	{ 0.01, 0.050000000000000003, 0.5, 0.7441590150046431, 0.2558409849953569 },
	{ 0.90000000000000002, 0.050000000000000003, 0.5, 0.96938461433669332, 0.030615385663306665 },
	{ 0.5, 9.9999999999999995e-21, 2, 1, 1.931471805599456e-21 },
	{ 0.5, 2, 9.9999999999999995e-21, 1.9314718055994526e-21, 1 },
	{ 0.20000000000000001, 1.0000000000000001e-17, 5, 1, 2.1637124576743352e-18 },
	{ 0.050000000000000003, 0.5, 30, 0.91937057309356929, 0.080629426906430726 },
	{ 0.20000000000000001, 0.5, 30, 0.99973168785236921, 0.00026831214763073 },
	{ 0.34999999999999998, 0.5, 30, 0.99999958862159544, 4.1137840457671265e-07 },
	{ 0.14999999999999999, 0.80000000000000004, 12, 0.89882582990656779, 0.10117417009343224 },
	{ 0.5, 5, 20, 0.99922806024551392, 0.00077193975448608344 },
	{ 0.90000000000000002, 5, 20, 1, 7.1215254999999636e-17 },
	{ 0.10000000000000001, 30, 35, 5.1261229812973165e-14, 0.99999999999994871 },
	{ 0.5, 45, 60, 0.92952185589384573, 0.0704781441061543 },
	{ 0.45000000000000001, 150, 160, 0.11618417730877348, 0.88381582269122649 },
	{ 0.48999999999999999, 500, 510, 0.37421520063877101, 0.62578479936122899 },
	{ 0.29999999999999999, 200, 500, 0.79962082517315991, 0.20037917482684006 },
	{ 0.01, 2, 600, 0.98316493496082247, 0.016835065039177553 },
	{ 0.999, 600, 2, 0.87783505197679501, 0.12216494802320499 },
	{ 0.59999999999999998, 1.5, 50, 1, 7.9444246790876105e-20 },
	{ 1e-10, 3, 3, 9.9999999985000468e-30, 1 },
	{ 0.25, 1, 25, 0.999247456541835, 0.000752543458165001 },
	{ 0.80000000000000004, 25, 1, 0.0037778931862957241, 0.99622210681370427 },
	{ 0.02, 0.29999999999999999, 50, 0.91605335808900312, 0.083946641910996933 },
	{ 0.59999999999999998, 0.29999999999999999, 50, 1, 3.8752058518321062e-22 },
	{ 0.40000000000000002, 1.5, 1.5, 0.37353003905233118, 0.62646996094766882 },
	{ 0.75, 10.5, 3.2000000000000002, 0.40005226710189495, 0.5999477328981051 },
	{ 0.29999999999999999, 2, 50, 0.99999971224559325, 2.8775440682358561e-07 },
	{ 0.12, 1.1000000000000001, 20, 0.90826911647272945, 0.091730883527270601 },
};


// The far-left rows follow x ≈ (p Γ(a + 1))^(1/a). For a = 0.5 and p = 1e-20, Γ(1.5) ≈ 0.886 gives
// (8.86e-21)^2 ≈ 7.85e-41, which is the listed quantile.
const xQg X_qgamma[] = {
	// qgamma: qgamma(p, a); columns a, p, value
	{ 0.5, 0.29999999999999999, 0.074235930916272716 },
	{ 0.5, 9.9999999999999995e-21, 7.8539816339744616e-41 },
	{ 0.29999999999999999, 0.69999999999999996, 0.25656491332105202 },
	{ 0.10000000000000001, 0.5, 0.0005933911044602256 },
	{ 0.90000000000000002, 0.050000000000000003, 0.034959469312141125 },
	{ 2, 0.5, 1.678346990016661 },
	{ 5, 0.999, 14.794149222537209 },
	{ 5, 1e-10, 0.026165532815952703 },
	{ 10, 0.29999999999999999, 8.1329282425063916 },
	{ 600, 0.5, 599.6666996085122 },
	{ 600, 0.01, 544.49093766035526 },
	{ 1.5, 0.94999999999999996, 3.9073639516255896 },
	{ 3, 1.0000000000000001e-30, 1.8171205929146913e-10 },
};

// Negative non-integer arguments test the reflected branch. At 1e-10 the value is about -1/x -
// 0.5772. At 1.4616… digamma crosses zero, so its reference is only a few ulps; that is why the
// tolerance is scaled by max(1, |value|).
const xPair X_digamma[] = {
	// digamma: digamma(x); columns x, value
	{ -3.7000000000000002, -0.8450768588704145 },
	{ -1.5, 0.70315664064524397 },
	{ -0.20000000000000001, 4.034991433293861 },
	{ 1e-10, -10000000000.577217 },
	{ 0.29999999999999999, -3.5025242222001323 },
	{ 1, -0.57721566490153231 },
	{ 1.4616321449683622, 4.4408920985006262e-16 },
	{ 2.5, 0.70315664064524341 },
	{ 6, 1.7061176684318007 },
	{ 30, 3.3844381326855251 },
	{ 100000, 11.512920464961896 },
};

// At x = 27, x^2 = 729 exceeds 708.389 (the magnitude of x_exparg(&l1)), so erfc is subnormal at
// 5.2e-319. The loop therefore expects x_erfc1 to return exactly 0 for that row, while x = 10 (x^2
// = 100) is still compared.
const xErf X_erf[] = {
	// erf: sign(x) * pgamma(x^2, 0.5), its complement (pgamma upper tail for x >= 0), exp(x^2) erfc(x) via log.p; columns x, erf, erfc, scaled
	{ -6, -1, 2, 8622463094230390 },
	{ -4.5, -0.99999999980338394, 1.9999999998033839, 1245928884.274406 },
	{ -2, -0.99532226501895271, 1.9953222650189528, 108.94090438997797 },
	{ -0.59999999999999998, -0.60385609084792591, 1.603856090847926, 2.2988541117340935 },
	{ -0.29999999999999999, -0.32862675945912739, 1.3286267594591274, 1.4537492328427657 },
	{ 0, 0, 1, 1 },
	{ 1.0000000000000001e-05, 1.1283791670579e-05, 0.99998871620832941, 0.99998871630832831 },
	{ 0.29999999999999999, 0.32862675945912739, 0.67137324054087266, 0.73459933456765525 },
	{ 0.5, 0.52049987781304652, 0.47950012218695348, 0.6156903441929259 },
	{ 0.51000000000000001, 0.52924361984117052, 0.47075638015882959, 0.61059916978193995 },
	{ 1, 0.84270079294971556, 0.15729920705028447, 0.42758357615580528 },
	{ 3.8999999999999999, 0.99999996520775136, 3.4792248597231772e-08, 0.14031418160068942 },
	{ 4.0999999999999996, 0.99999999329997236, 6.7000276540849075e-09, 0.13383411641865176 },
	{ 5.5, 0.99999999999999267, 7.3578479179743983e-15, 0.10096221839949883 },
	{ 5.9000000000000004, 0.99999999999999989, 7.1904097835504906e-17, 0.094307136148326656 },
	{ 10, 1, 2.0884875837625449e-45, 0.056140992743823552 },
	{ 27, 1, 5.2370464393526292e-319, 0.020881607990421162 },
};

// With one degree of freedom t is Cauchy, so pt(1, 1) is 0.75. The df = 0.5 and df = 1e6 rows
// stretch the parameter at both ends.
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

// Central F rows; the same rows also check cdffnc with zero non-centrality.
const xF X_pf[] = {
	// pf: pf(f, dfn, dfd) and pf(f, dfn, dfd, lower.tail = FALSE); columns f, dfn, dfd, lower, upper
	{ 2, 3, 7, 0.79730635751334922, 0.20269364248665084 },
	{ 0.5, 10, 2, 0.18593443208187066, 0.81406556791812934 },
	{ 4, 1, 100, 0.95178782126886641, 0.048212178731133669 },
	{ 1.3, 40, 50, 0.81160251187373733, 0.18839748812626272 },
};


// The ncp = 1e-11 row is nearly central: the upper tail of chi-square with 2 degrees of freedom at
// 3 is exp(-1.5) ≈ 0.2231.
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

// cdfbin selector 2: the number of successes s with P(S <= s) = P
double binomialSuccessSearch(double xn, double P, int* st)
{
	// Selector 2 asks cdfbin to solve for s and leaves the other parameters fixed.
	int which = 2;
	// Q is set to 1 - P because the entries refuse a pair whose sum is not 1 (status 3, see
	// EntryArgumentChecks). s = 0 is only an initial value. pr and ompr also sum to 1. bd receives
	// the bound, which the caller ignores.
	double Q = 1 - P, s = 0, pr = 0.5, ompr = 0.5, bd;
	// Status goes back through st so the caller can assert 0 before trusting s.
	cdfbin(&which, &P, &Q, &s, &xn, &pr, &ompr, st, &bd);
	return s;
}

// Starts an inversion on [0, 10] and makes one dinvr call with x = v. A v outside the interval or
// NaN makes the solver exit with "not monotone".
void startInversionAt(double v)
{
	// Bounds 0 and 10 are the first two arguments; the start value comes from x on the first dinvr
	// call, not from dstinv.
	dstinv(0, 10, 0.5, 0.5, 5, 1e-50, 1e-8);
	int st = 0;
	unsigned long a, b;
	// Status 0 marks the opening call, so the function value passed here (0) is not an evaluation.
	// a and b receive the two end flags.
	dinvr(&st, &v, 0, &a, &b);
}

} // namespace

// BRATIO in all its methods: power series for either tail, BUP with BGRAT,
// the continued fraction, the asymptotic expansion for large a and b, and the
// series for a tiny a or b.
TEST(StatDcdflib, BratioMatchesR)
{
	// Each row passes y as the complement of x separately, because x_bratio checks that x + y = 1
	// (error 5 below).
	for (const xBeta& R : X_pbeta) {
		// Outputs are preset to -1 so a path that leaves them unset fails the comparison.
		double w = -1, w1 = -1;
		int ierr = -1;
		x_bratio(R.a, R.b, R.x, 0.5 - R.x + 0.5, &w, &w1, &ierr);
		EXPECT_EQ(ierr, 0);
		// The 5e-14 tolerance holds for both tails, including the rows where one tail is near
		// 1e-21.
		EXPECT_TRUE(near(w, R.lower, 5e-14)) << "pbeta(" << R.x << ", " << R.a << ", " << R.b << ")";
		EXPECT_TRUE(near(w1, R.upper, 5e-14)) << "upper pbeta(" << R.x << ", " << R.a << ", " << R.b << ")";
	}
}

TEST(StatDcdflib, BratioErrorCodes)
{
	// a, b, x, y, the expected error code, and the expected lower and upper tails.
	struct xCase { double a, b, x, y; int ierr; double w, w1; };
	// Codes by row: 1 for a negative shape, 2 for both shapes zero, 3 for x outside [0, 1], 4 for
	// y outside, 5 for x + y ≠ 1, 6 for a = 0 with x = 0, and 7 for b = 0 with x = 1. The
	// zero-error rows cover x = 0 or 1 and one zero shape. In the last row both shapes tend to 0,
	// so the mass splits between 0 and 1 and the lower tail is b/(a+b) = 3e-19/4e-19 = 0.75.
	const xCase X_cases[] = {
		{ -1, 2, 0.5, 0.5, 1, 0, 0 },
		{ 2, -1, 0.5, 0.5, 1, 0, 0 },
		{ 0, 0, 0.5, 0.5, 2, 0, 0 },
		{ 2, 3, -0.1, 1.1, 3, 0, 0 },
		{ 2, 3, 0.5, 1.5, 4, 0, 0 },
		{ 1, 1, 0.3, 0.6, 5, 0, 0 },
		{ 0, 2, 0, 1, 6, 0, 0 },
		{ 2, 0, 1, 0, 7, 0, 0 },
		{ 2, 3, 0, 1, 0, 0, 1 },
		{ 2, 3, 1, 0, 0, 1, 0 },
		{ 0, 3, 0.4, 0.6, 0, 1, 0 },
		{ 3, 0, 0.4, 0.6, 0, 0, 1 },
		{ 1e-19, 3e-19, 0.4, 0.6, 0, 0.75, 0.25 },
	};
	for (const xCase& C : X_cases) {
		double w = -1, w1 = -1;
		int ierr = -1;
		x_bratio(C.a, C.b, C.x, C.y, &w, &w1, &ierr);
		// On error rows w and w1 are still compared, so the table also fixes the 0 that error
		// paths leave in both outputs.
		EXPECT_EQ(ierr, C.ierr) << C.a << " " << C.b << " " << C.x << " " << C.y;
		EXPECT_DOUBLE_EQ(w, C.w) << C.a << " " << C.b << " " << C.x;
		EXPECT_DOUBLE_EQ(w1, C.w1) << C.a << " " << C.b << " " << C.x;
	}
	double w, w1;
	int ierr;
	// Only the tails are checked for a NaN shape; ierr may hold any code.
	x_bratio(kNaN, 2, 0.5, 0.5, &w, &w1, &ierr);
	EXPECT_TRUE(std::isnan(w));
	EXPECT_TRUE(std::isnan(w1));
}

// GRATIO: Taylor series, continued fraction, asymptotic series, finite sums,
// Temme's expansion and its l = 1 form, the a < 1 series and a = 1/2.
TEST(StatDcdflib, GratioMatchesR)
{
	for (const xGam& R : X_pgamma) {
		// The reference values are copied into locals because x_gratio takes every argument by
		// pointer.
		double a = R.a, x = R.x, p = -1, q = -1;
		// ind = 0 asks for full precision. The listed targets make 1 and 2 successively cheaper
		// and looser, checked here at 5e-6 and 5e-3 relative with floors of 1e-3 and 1e-2.
		int ind = 0;
		x_gratio(&a, &x, &p, &q, &ind);
		EXPECT_TRUE(near(p, R.lower, 5e-14)) << "pgamma(" << R.x << ", " << R.a << ")";
		EXPECT_TRUE(near(q, R.upper, 1e-13)) << "upper pgamma(" << R.x << ", " << R.a << ")";
		// lower accuracy selectors keep their 5e-7 and 5e-4 targets
		ind = 1;
		x_gratio(&a, &x, &p, &q, &ind);
		EXPECT_NEAR(p, R.lower, 5e-6 * std::max(R.lower, 1e-3)) << R.a << " " << R.x;
		// Any ind above 2 must give the same lower tail as ind = 2; the next lines compare the two
		// exactly.
		ind = 7;
		x_gratio(&a, &x, &p, &q, &ind);
		double p2 = -1, q2 = -1;
		ind = 2;
		x_gratio(&a, &x, &p2, &q2, &ind);
		EXPECT_EQ(p, p2);
		EXPECT_NEAR(p, R.lower, 5e-3 * std::max(R.lower, 1e-2)) << R.a << " " << R.x;
	}
	// a = 0 with x = 0 is indeterminate: p becomes 2 as an error mark and q keeps its preset -7,
	// so q is left untouched.
	double a = 0, x = 0, p = -1, q = -7;
	int ind = 0;
	x_gratio(&a, &x, &p, &q, &ind);
	EXPECT_EQ(p, 2.0);
	EXPECT_EQ(q, -7.0);
	// A negative shape gives the same p = 2 mark.
	a = -1;
	x = 2;
	x_gratio(&a, &x, &p, &q, &ind);
	EXPECT_EQ(p, 2.0);
	// x = 0 with a valid shape is an ordinary result: p = 0 and q = 1.
	a = 3;
	x = 0;
	x_gratio(&a, &x, &p, &q, &ind);
	EXPECT_EQ(p, 0.0);
	EXPECT_EQ(q, 1.0);
}

TEST(StatDcdflib, GaminvMatchesR)
{
	for (const xQg& R : X_qgamma) {
		// q is formed as 0.5 - p + 0.5 so that p + q = 1 passes the -4 check shown below.
		double a = R.a, x = -1, x0 = -1, p = R.p, q = 0.5 - R.p + 0.5;
		int ierr = -99;
		x_gaminv(&a, &x, &x0, &p, &q, &ierr);
		// Any nonnegative ierr counts as success here; only negative codes mark refused input.
		EXPECT_GE(ierr, 0) << R.a << " " << R.p;
		EXPECT_TRUE(near(x, R.value, 1e-9)) << "qgamma(" << R.p << ", " << R.a << ")";
	}
	// A negative shape gives ierr -2 and also resets x to 0.
	double a = -1, x = 5, x0 = 0, p = 0.5, q = 0.5;
	int ierr = 0;
	x_gaminv(&a, &x, &x0, &p, &q, &ierr);
	EXPECT_EQ(ierr, -2);
	EXPECT_EQ(x, 0.0);
	// With a valid shape again, the only fault left is p + q = 1.1, which gives -4.
	a = 2;
	q = 0.6;
	x_gaminv(&a, &x, &x0, &p, &q, &ierr);
	EXPECT_EQ(ierr, -4);
	// p = 1 yields exactly x_spmpar(3) as the quantile, and p = 0 yields 0 with ierr 0.
	p = 1;
	q = 0;
	x_gaminv(&a, &x, &x0, &p, &q, &ierr);
	EXPECT_EQ(x, x_spmpar(3));
	p = 0;
	q = 1;
	x_gaminv(&a, &x, &x0, &p, &q, &ierr);
	EXPECT_EQ(x, 0.0);
	EXPECT_EQ(ierr, 0);
}

TEST(StatDcdflib, ElementaryKernelsMatchR)
{
	for (const xPair& R : X_digamma)
		EXPECT_NEAR(x_psi(R.x), R.value, 1e-13 * std::max(1.0, std::fabs(R.value))) << "digamma(" << R.x << ")";
	for (const xErf& R : X_erf) {
		double x = R.x;
		// i0 = 0 selects plain erfc and i1 = 1 selects the scaled exp(x^2) erfc(x), as the
		// reference columns they are compared with show.
		int i0 = 0, i1 = 1;
		EXPECT_TRUE(near(x_erf1(&x), R.erf, 1e-14)) << "erf(" << R.x << ")";
		// ERFC1 returns 0 where e^-x^2 would leave the normal range
		if (R.x * R.x > 708.3893345680835) {
			EXPECT_EQ(x_erfc1(&i0, &x), 0.0);
		} else {
			EXPECT_TRUE(near(x_erfc1(&i0, &x), R.erfc, 1e-13)) << "erfc(" << R.x << ")";
		}
		if (std::isfinite(R.scaled)) {
			EXPECT_TRUE(near(x_erfc1(&i1, &x), R.scaled, 1e-13)) << "scaled erfc(" << R.x << ")";
		}
	}
	for (double a : { 0.2, 0.7, 1.0, 1.9, 2.2, 3.3, 7.0, 9.5, 12.0, 60.0, 1e4 }) {
		double x = a;
		// lgamma(1) and lgamma(2) are 0, where a relative comparison means nothing; the second
		// clause accepts any result at those points.
		EXPECT_TRUE(near(x_gamln(a), std::lgamma(a), 1e-13) || std::fabs(std::lgamma(a)) < 1e-15) << a;
		// x_dlngam must match x_gamln exactly, not just closely.
		EXPECT_EQ(x_dlngam(a), x_gamln(a));
		EXPECT_NEAR(x_alngam(&x), std::lgamma(a), 1e-13 * std::max(1.0, std::fabs(std::lgamma(a)))) << a;
		// tgamma(170) is about 4e304; 1e4 is excluded because its gamma overflows.
		if (a < 170) {
			EXPECT_TRUE(near(x_Xgamm(&x), std::tgamma(a), 1e-13)) << a;
			// With both arguments equal to a, x_rcomp is compared with a^a e^-a / Γ(a), evaluated
			// in logs.
			double r = x_rcomp(&x, &x);
			EXPECT_TRUE(near(r, std::exp(a * std::log(a) - a - std::lgamma(a)), 1e-12)) << a;
		}
	}
	// Negative non-integers exercise the reflection path; 16.5 and 100.3 exercise large arguments.
	for (double a : { -0.5, -3.7, -14.2, -20.5, 16.5, 100.3 }) {
		double x = a;
		EXPECT_TRUE(near(x_Xgamm(&x), std::tgamma(a), 1e-12)) << a;
	}
	// Named locals are needed because x_alngam and x_Xgamm take pointers.
	double one = 1, two = 2, half = 0.5, seven = 7, zero = 0, n3 = -3;
	// the rational function of alngam is good to a few units of 1e-15
	EXPECT_NEAR(x_alngam(&one), 0.0, 5e-15);
	EXPECT_NEAR(x_alngam(&two), 0.0, 5e-15);
	EXPECT_NEAR(x_alngam(&half), std::log(std::sqrt(M_PI)), 5e-15);
	EXPECT_NEAR(x_alngam(&seven), std::log(720.0), 1e-14);
	// At the poles 0 and -3, x_Xgamm returns 0.
	EXPECT_EQ(x_Xgamm(&zero), 0.0);
	EXPECT_EQ(x_Xgamm(&n3), 0.0);
	for (double a : { 1.0, 5.0, 30.0 })
		for (double b : { 1.5, 8.0, 2000.0 }) {
			double want = std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b);
			// The tolerance grows with lgamma(a + b). For a = 30 and b = 2000, lgamma(2030) ≈
			// 1.34e4, so the bound is about 1.3e-9.
			EXPECT_NEAR(x_betaln(a, b), want, 1e-13 * std::max(1.0, std::lgamma(a + b))) << a << " " << b;
			EXPECT_EQ(x_dlnbet(a, b), x_betaln(a, b));
		}
	for (double x : { -0.38, -0.2, 0.0, 1e-9, 0.1, 0.37, 2.0 }) {
		// x_rlog takes 1 + x itself, so x1 = x + 1 makes it comparable with x_rlog1, which takes
		// x. Both should give x - log1p(x).
		double xx = x, x1 = x + 1;
		EXPECT_NEAR(x_alnrel(x), std::log1p(x), 1e-15 * std::max(1.0, std::fabs(std::log1p(x)))) << x;
		EXPECT_NEAR(x_dln1px(x), std::log1p(x), 1e-15 * std::max(1.0, std::fabs(std::log1p(x)))) << x;
		EXPECT_NEAR(x_dln1mx(-x), std::log1p(x), 1e-15 * std::max(1.0, std::fabs(std::log1p(x)))) << x;
		EXPECT_NEAR(x_rexp(&xx), std::expm1(x), 1e-15 * std::max(1.0, std::fabs(std::expm1(x)))) << x;
		EXPECT_EQ(x_dblEvalExpXminus1(x), x_rexp(&xx));
		// The max(1e-3, …) floor turns the check absolute (4e-18) near x = 1e-9, where x -
		// log1p(x) is about 5e-19.
		EXPECT_NEAR(x_rlog1(&xx), x - std::log1p(x), 4e-15 * std::max(1e-3, x - std::log1p(x))) << x;
		if (x1 > 0) {
			EXPECT_NEAR(x_rlog(&x1), x - std::log1p(x), 4e-15 * std::max(1e-3, x - std::log1p(x))) << x;
		}
	}
	// x_esum(mu, x) equals exp(mu + x): 5 + (-3) gives exactly e^2. The ±708 pairs put one addend
	// near the exp limit of 709.78 while the sum stays at ±698.
	EXPECT_EQ(x_esum(5, -3.0), std::exp(2.0));
	EXPECT_TRUE(near(x_esum(-708, 10.0), std::exp(-698.0), 1e-14));
	EXPECT_TRUE(near(x_esum(708, -10.0), std::exp(698.0), 1e-14));
	// Stirling remainder and the normal log tail
	for (double z : { 0.5, 3.0, 6.5, 40.0 })
		EXPECT_NEAR(x_dstrem(z), std::lgamma(z) - ((z - 0.5) * std::log(z) - z + 0.9189385332046728), 1e-13) << z;
	// Since 3 + 8 = 11, the beta remainder is the sum of the two Stirling remainders minus the
	// remainder at the sum.
	EXPECT_NEAR(x_dblSterlingRmder4CompBetaFun(3.0, 8.0), x_dstrem(8) + x_dstrem(3) - x_dstrem(11), 1e-16);
	// a 12-term asymptotic series: about 5e-6 at |x| = 5, full precision by 12
	for (double x : { -30.0, -5.0, 5.0, 12.0 }) {
		double xx = x;
		// The tolerance follows the existing note: 1e-5 for |x| below 6, otherwise 1e-14·x^2,
		// which is 1.44e-12 at x = 12.
		EXPECT_NEAR(x_dlanor(&xx), std::log(0.5 * std::erfc(std::fabs(x) / std::sqrt(2.0))),
			std::fabs(x) < 6 ? 1e-5 : 1e-14 * x * x) << x;
	}
	double small = 4.9;
	// Arguments with magnitude 4.9 are below the accepted range and end the run with exit code 1,
	// as does x_dstrem at 0.
	EXPECT_EXIT(x_dlanor(&small), ExitedWithCode(1), "Argument too small in DLANOR");
	EXPECT_EXIT(x_dstrem(0), ExitedWithCode(1), "Zero or negative argument in DSTREM");
}

TEST(StatDcdflib, ConstantsAndUtilities)
{
	// Selectors 0 and 1 both give 2^-52, 2 gives the smallest normal 2^-1022, and 5 gives the
	// largest double.
	EXPECT_EQ(x_spmpar(0), std::ldexp(1.0, -52));
	EXPECT_EQ(x_spmpar(1), std::ldexp(1.0, -52));
	EXPECT_EQ(x_spmpar(2), std::ldexp(1.0, -1022));
	EXPECT_EQ(x_spmpar(5), std::numeric_limits<double>::max());
	int l0 = 0, l1 = 1;
	// Selector 0 gives the largest and 1 the most negative argument that exp takes without
	// overflow or underflow.
	EXPECT_EQ(x_exparg(&l0), 709.7756150662599);
	EXPECT_EQ(x_exparg(&l1), -708.3893345680835);
	EXPECT_EQ(x_fifidint(-3.7), 0);
	EXPECT_EQ(x_fifidint(3.7), 3);
	// x_fifdint truncates toward zero and keeps values beyond int range, such as 5e9.
	EXPECT_EQ(x_fifdint(-3.7), -3.0);
	EXPECT_EQ(x_fifdint(5e9), 5e9);
	EXPECT_EQ(x_fifdmax1(2, 3), 3.0);
	EXPECT_EQ(x_fifdmin1(2, 3), 2.0);
	// x_fifdsign returns the magnitude of its first argument with the sign of its second.
	EXPECT_EQ(x_fifdsign(-2, 1), 2.0);
	EXPECT_EQ(x_fifdsign(2, -1), -2.0);
	// The remainder takes the sign of the dividend, as the C operator does: -7 mod 3 is -1.
	EXPECT_EQ(x_fifmod(-7, 3), -1);
	const double c[3] = { 1, 2, 3 };
	// Coefficients run from the constant term up: 1 + 2·2 + 3·4 = 17.
	EXPECT_EQ(x_dblEvalPolyX(c, 3, 2.0), 17.0);
}

TEST(StatDcdflib, NormalTails)
{
	// DCDFLIB's cumnor splits exp(-x^2/2) at x_fifdint(1.6 x)/1.6 (not 16):
	// the far tails lose a little, about 4e-14 relative at |x| = 20
	for (double x : { -38.0, -20.0, -6.0, -5.6, -2.0, -0.66, 0.0, 0.5, 0.7, 3.0, 5.7, 9.0 }) {
		double xx = x, cum, ccum;
		x_cumnor(&xx, &cum, &ccum);
		// The 1e-300 floor matters at x = -38: the tail there is about 3e-316, so the check
		// becomes absolute.
		EXPECT_NEAR(cum, 0.5 * std::erfc(-x / std::sqrt(2.0)), 1e-13 * std::max(cum, 1e-300)) << x;
		EXPECT_NEAR(ccum, 0.5 * std::erfc(x / std::sqrt(2.0)), 1e-13 * std::max(ccum, 1e-300)) << x;
	}
	// Arguments of ±3e9 must give exactly 0 and 1.
	double huge = 3e9, cum, ccum;
	x_cumnor(&huge, &cum, &ccum);
	EXPECT_EQ(cum, 1.0);
	EXPECT_EQ(ccum, 0.0);
	huge = -3e9;
	x_cumnor(&huge, &cum, &ccum);
	EXPECT_EQ(cum, 0.0);
	EXPECT_EQ(ccum, 1.0);
	for (double p : { 1e-300, 1e-10, 0.01, 0.3, 0.5, 0.8, 0.999 }) {
		// Each probability is inverted and then fed back to x_cumnor; the smaller tail is compared
		// because it holds the precision. The sign check pins p = 0.5 to a nonnegative z.
		double pp = p, q = 1 - p, z = x_dblNormalDistInv(&pp, &q);
		double c, cc;
		x_cumnor(&z, &c, &cc);
		EXPECT_TRUE(near(std::min(c, cc), std::min(p, q), 1e-12)) << p;
		EXPECT_EQ(z < 0, p < 0.5) << p;
	}
	// x_cdfnor computes and inverts
	double P, Q, x = 1.3, mean = 1, sd = 2, bound = 0;
	int status = -5;
	// Selector 1 gives the lower tail at the standard score (1.3 - 1)/2 = 0.15.
	x_cdfnor(1, &P, &Q, &x, &mean, &sd, &status, &bound);
	EXPECT_EQ(status, 0);
	EXPECT_NEAR(P, 0.5 * std::erfc(-0.15 / std::sqrt(2.0)), 1e-15);
	double x2 = 0;
	x_cdfnor(2, &P, &Q, &x2, &mean, &sd, &status, &bound);
	EXPECT_NEAR(x2, 1.3, 1e-12);
	double m2 = 0;
	x_cdfnor(3, &P, &Q, &x, &m2, &sd, &status, &bound);
	EXPECT_NEAR(m2, 1.0, 1e-12);
	double s2 = 0;
	x_cdfnor(4, &P, &Q, &x, &mean, &s2, &status, &bound);
	// Solving for sd gets a looser 1e-11 tolerance than solving for x or mean.
	EXPECT_NEAR(s2, 2.0, 1e-11);
	// Selector 0 is below range: status -1, and bound 1 gives the lowest valid selector.
	x_cdfnor(0, &P, &Q, &x, &mean, &sd, &status, &bound);
	EXPECT_EQ(status, -1);
	EXPECT_EQ(bound, 1.0);
	double p0 = 0, q1 = 1;
	x_cdfnor(2, &p0, &q1, &x, &mean, &sd, &status, &bound);
	EXPECT_EQ(status, -2);
	double pa = 0.3, qa = 0.6;
	x_cdfnor(2, &pa, &qa, &x, &mean, &sd, &status, &bound);
	// P + Q = 0.9 is refused with status 3 and bound 1.
	EXPECT_EQ(status, 3);
	EXPECT_EQ(bound, 1.0);
	double sd0 = 0;
	// sd = 0 is refused as argument 6 with bound 0.
	x_cdfnor(1, &P, &Q, &x, &mean, &sd0, &status, &bound);
	EXPECT_EQ(status, -6);
	EXPECT_EQ(bound, 0.0);
}

// Selector 1 of every entry against R.
TEST(StatDcdflib, EntriesComputeTails)
{
	// One selector and one status serve every call here, because all of them compute tails.
	int which = 1, status = -9;
	double P, Q, bound = 0;
	for (const xT& R : X_pt) {
		double t = R.t, df = R.df;
		cdft(&which, &P, &Q, &t, &df, &status, &bound);
		EXPECT_EQ(status, 0);
		EXPECT_TRUE(near(P, R.lower, 5e-14)) << "pt(" << R.t << ", " << R.df << ")";
	}
	for (const xF& R : X_pf) {
		double f = R.f, dfn = R.dfn, dfd = R.dfd;
		cdff(&which, &P, &Q, &f, &dfn, &dfd, &status, &bound);
		EXPECT_TRUE(near(P, R.lower, 5e-14)) << "pf(" << R.f << ")";
		EXPECT_TRUE(near(Q, R.upper, 5e-14)) << "pf upper(" << R.f << ")";
		double ph = 0;
		// cdffnc with zero non-centrality must match central F.
		cdffnc(&which, &P, &Q, &f, &dfn, &dfd, &ph, &status, &bound);
		EXPECT_TRUE(near(P, R.lower, 5e-14)) << "central cdffnc(" << R.f << ")";
	}
	double t = 2, df = 1;
	cdft(&which, &P, &Q, &t, &df, &status, &bound);
	// Repeats the df = 1, t = 2 row of the table at a coarser tolerance.
	EXPECT_NEAR(P, 0.852416, 1e-6);
	for (const xNc& R : X_pnchisq) {
		double x = R.x, d = R.df, nc = R.ncp;
		cdfchn(&which, &P, &Q, &x, &d, &nc, &status, &bound);
		EXPECT_EQ(status, 0);
		// The non-central chi-square is checked at 1e-5 absolute, not at the 5e-14 used for the
		// central entries.
		EXPECT_NEAR(Q, R.value, 1e-5) << R.x << " " << R.df << " " << R.ncp;
	}
	// non-central F by its Poisson mixture against a direct sum of central F
	{
		double f = 2.5, dfn = 4, dfd = 12, ph = 3;
		cdffnc(&which, &P, &Q, &f, &dfn, &dfd, &ph, &status, &bound);
		// Poisson weights with mean ph/2 = 1.5 start at e^-1.5 and are updated by the ratio
		// 1.5/(j+1). Sixty terms leave a negligible remainder.
		double want = 0, w = std::exp(-1.5);
		for (int j = 0; j < 60; j++) {
			// Term j is central F with numerator df dfn + 2j; the statistic is rescaled by
			// dfn/(dfn + 2j) to stay the same ratio of chi-squares.
			double Pj, Qj, fj = f * dfn / (dfn + 2 * j), dj = dfn + 2 * j;
			x_cumf(fj, dj, dfd, &Pj, &Qj);
			want += w * Pj;
			w *= 1.5 / (j + 1);
		}
		EXPECT_NEAR(P, want, 1e-4);
	}
	// discrete distributions by their definitions
	double s = 3, xn = 10, pr = 0.3, ompr = 0.7;
	cdfbin(&which, &P, &Q, &s, &xn, &pr, &ompr, &status, &bound);
	double want = 0;
	for (int k = 0; k <= 3; k++)
		want += std::exp(std::lgamma(11) - std::lgamma(k + 1) - std::lgamma(11 - k)) *
			std::pow(0.3, k) * std::pow(0.7, 10 - k);
	EXPECT_NEAR(P, want, 1e-14);
	EXPECT_NEAR(Q, 1 - want, 1e-14);
	double lam = 2.5;
	cdfpoi(&which, &P, &Q, &s, &lam, &status, &bound);
	// The Poisson CDF at s = 3 is e^-λ times the first four terms of its series.
	EXPECT_NEAR(P, std::exp(-2.5) * (1 + 2.5 + 2.5 * 2.5 / 2 + 2.5 * 2.5 * 2.5 / 6), 1e-14);
	double nb = 2;
	cdfnbn(&which, &P, &Q, &s, &nb, &pr, &ompr, &status, &bound);
	want = 0;
	for (int k = 0; k <= 3; k++)
		want += (k + 1) * 0.09 * std::pow(0.7, k);
	EXPECT_NEAR(P, want, 1e-14);
	double x = 0.4, y = 0.6, a = 2, b = 3;
	cdfbet(&which, &P, &Q, &x, &y, &a, &b, &status, &bound);
	// The Beta(2, 3) CDF is 6x^2 - 8x^3 + 3x^4, evaluated at x = 0.4.
	EXPECT_NEAR(P, 6 * 0.16 - 8 * 0.064 + 3 * 0.0256, 1e-15);
	double gx = 3, shape = 2, scale = 0.5;
	cdfgam(&which, &P, &Q, &gx, &shape, &scale, &status, &bound);
	// The third gamma parameter multiplies x: 3·0.5 = 1.5, and the shape-2 upper tail there is
	// e^-1.5(1 + 1.5).
	EXPECT_NEAR(Q, std::exp(-1.5) * 2.5, 1e-15);
	double cx = 3.5, cdf = 4;
	cdfchi(&which, &P, &Q, &cx, &cdf, &status, &bound);
	// Chi-square with 4 degrees of freedom is gamma with shape 2 at x/2: e^-1.75(1 + 1.75).
	EXPECT_NEAR(Q, std::exp(-1.75) * 2.75, 1e-15);
}

TEST(StatDcdflib, EntryArgumentChecks)
{
	double P = 0.3, Q = 0.7, x = 2, df = 3, bound = -1;
	int status = 0, which;
	// which out of range
	which = 0;
	cdfchi(&which, &P, &Q, &x, &df, &status, &bound);
	EXPECT_EQ(status, -1);
	EXPECT_EQ(bound, 1.0);
	which = 7;
	cdfchi(&which, &P, &Q, &x, &df, &status, &bound);
	EXPECT_EQ(status, -1);
	// For a refused selector, bound is the lowest selector when too small and the highest when too
	// large: 3 for cdfchi, 4 for cdfbin.
	EXPECT_EQ(bound, 3.0);
	double s = 1, xn = 4, pr = 0.5, ompr = 0.5;
	which = 5;
	cdfbin(&which, &P, &Q, &s, &xn, &pr, &ompr, &status, &bound);
	EXPECT_EQ(status, -1);
	EXPECT_EQ(bound, 4.0);
	// chi-square accepts P = 0 and refuses Q = 0
	which = 2;
	double p0 = 0, q1 = 1;
	cdfchi(&which, &p0, &q1, &x, &df, &status, &bound);
	EXPECT_EQ(status, 0);
	// Solving with P = 0 gives the quantile 0 without error, while Q = 0 is refused as argument 3
	// with bound 0.
	EXPECT_EQ(x, 0.0);
	double p1 = 1, q0 = 0;
	cdfchi(&which, &p1, &q0, &x, &df, &status, &bound);
	EXPECT_EQ(status, -3);
	EXPECT_EQ(bound, 0.0);
	double t = 1;
	// cdft, unlike cdfchi, refuses P = 0.
	cdft(&which, &p0, &q1, &t, &df, &status, &bound);
	EXPECT_EQ(status, -2);
	EXPECT_EQ(bound, 0.0);
	// P + Q must be 1
	double pa = 0.3, qa = 0.6;
	cdfchi(&which, &pa, &qa, &x, &df, &status, &bound);
	EXPECT_EQ(status, 3);
	EXPECT_EQ(bound, 1.0);
	double pb = 0.3, qb = 0.7 + 4e-16;
	x = 1;
	cdfchi(&which, &pb, &qb, &x, &df, &status, &bound);
	// A sum off by 4e-16 is still accepted as 1.
	EXPECT_EQ(status, 0);
	// non-central chi-square ignores Q and refuses P = 1
	double pc = 0.4, qc = 123;
	x = 1;
	double nc = 2;
	cdfchn(&which, &pc, &qc, &x, &df, &nc, &status, &bound);
	EXPECT_EQ(status, 0);
	double pd = 1;
	// P = 1 is refused with bound 1 - 2^-53, the largest double below 1.
	cdfchn(&which, &pd, &qc, &x, &df, &nc, &status, &bound);
	EXPECT_EQ(status, -2);
	EXPECT_EQ(bound, 1.0 - std::ldexp(1.0, -53));
	// a table of refused arguments: entry, status, bound
	which = 1;
	struct xCase { int got, status; double gotBound, bound; };
	std::vector<xCase> X_cases;
	// Records each call's actual status and bound beside the expected pair, so every mismatch is
	// reported with its case index rather than stopping at the first.
	auto run = [&](int st, double bd) { X_cases.push_back({ status, st, bound, bd }); };
	{ double xx = 1.5, y = -0.5, a = 1, b = 1; cdfbet(&which, &P, &Q, &xx, &y, &a, &b, &status, &bound); run(-4, 1.0); }
	{ double xx = 0.5, y = 0.5, a = 0, b = 1; cdfbet(&which, &P, &Q, &xx, &y, &a, &b, &status, &bound); run(-6, 0.0); }
	{ double xx = 0.5, y = 0.6, a = 1, b = 1; cdfbet(&which, &P, &Q, &xx, &y, &a, &b, &status, &bound); run(4, 1.0); }
	{ double ss = 5, n = 4, p = 0.5, o = 0.5; cdfbin(&which, &P, &Q, &ss, &n, &p, &o, &status, &bound); run(-4, 4.0); }
	{ double ss = -1, n = 4, p = 0.5, o = 0.5; cdfbin(&which, &P, &Q, &ss, &n, &p, &o, &status, &bound); run(-4, 0.0); }
	{ double ss = 1, n = 0, p = 0.5, o = 0.5; cdfbin(&which, &P, &Q, &ss, &n, &p, &o, &status, &bound); run(-5, 0.0); }
	{ double ss = 1, n = 4, p = 0.5, o = 0.4; cdfbin(&which, &P, &Q, &ss, &n, &p, &o, &status, &bound); run(4, 0.0 + 1.0); }
	{ double xx = -1, d = 3; cdfchi(&which, &P, &Q, &xx, &d, &status, &bound); run(-4, 0.0); }
	{ double xx = 1, d = 0; cdfchi(&which, &P, &Q, &xx, &d, &status, &bound); run(-5, 0.0); }
	{ double xx = 1, d = 3, n = -1; cdfchn(&which, &P, &Q, &xx, &d, &n, &status, &bound); run(-6, 0.0); }
	{ double f = -1, a = 1, b = 1; cdff(&which, &P, &Q, &f, &a, &b, &status, &bound); run(-4, 0.0); }
	{ double f = 1, a = 1, b = -1; cdff(&which, &P, &Q, &f, &a, &b, &status, &bound); run(-6, 0.0); }
	{ double f = 1, a = 1, b = 1, n = -2; cdffnc(&which, &P, &Q, &f, &a, &b, &n, &status, &bound); run(-7, 0.0); }
	{ double xx = 1, sh = 1, sc = 0; cdfgam(&which, &P, &Q, &xx, &sh, &sc, &status, &bound); run(-6, 0.0); }
	{ double ss = 1, n = -1, p = 0.5, o = 0.5; cdfnbn(&which, &P, &Q, &ss, &n, &p, &o, &status, &bound); run(-5, 0.0); }
	{ double ss = 1, n = 1, p = 1.5, o = -0.5; cdfnbn(&which, &P, &Q, &ss, &n, &p, &o, &status, &bound); run(-6, 1.0); }
	{ double ss = 1, l = -1; cdfpoi(&which, &P, &Q, &ss, &l, &status, &bound); run(-5, 0.0); }
	{ double tt = 1, d = 0; cdft(&which, &P, &Q, &tt, &d, &status, &bound); run(-5, 0.0); }
	for (size_t i = 0; i < X_cases.size(); i++) {
		EXPECT_EQ(X_cases[i].got, X_cases[i].status) << "case " << i;
		EXPECT_EQ(X_cases[i].gotBound, X_cases[i].bound) << "case " << i;
	}
}

// Parameter searches: every entry's sought quantity reproduces the
// probabilities it was found from.
TEST(StatDcdflib, SearchesInvertTheTails)
{
	int status = -9;
	double bound = 0, cum, ccum;
	for (const xChi& R : X_qchisq) {
		int which = 2;
		// The table's x column is the upper-tail probability, so it becomes Q.
		double P = 1 - R.x, Q = R.x, x = 0, df = R.df;
		cdfchi(&which, &P, &Q, &x, &df, &status, &bound);
		EXPECT_EQ(status, 0);
		EXPECT_TRUE(near(x, R.value, 1e-7)) << "qchisq(" << R.x << ", " << R.df << ")";
	}
	{
		int which = 3;
		double P = 0.3, Q = 0.7, x = 4, df = 0;
		// Selector 3 solves for the degrees of freedom. The check feeds the found df back through
		// x_cumchi at x = 4.
		cdfchi(&which, &P, &Q, &x, &df, &status, &bound);
		EXPECT_EQ(status, 0);
		x_cumchi(4, df, &cum, &ccum);
		EXPECT_NEAR(cum, 0.3, 1e-8);
	}
	{
		int which = 2;
		double P = 0.9, Q = 0.1, t = 0, df = 5;
		cdft(&which, &P, &Q, &t, &df, &status, &bound);
		EXPECT_EQ(status, 0);
		EXPECT_NEAR(t, 1.4758840488244813, 1e-7);
		which = 3;
		double t2 = 2.0, df2 = 0;
		cdft(&which, &P, &Q, &t2, &df2, &status, &bound);
		EXPECT_EQ(status, 0);
		x_cumt(&t2, &df2, &cum, &ccum);
		EXPECT_NEAR(cum, 0.9, 1e-8);
	}
	{
		int which = 2;
		double P = 0.25, Q = 0.75, x = 0, y = 0, a = 2, b = 3;
		cdfbet(&which, &P, &Q, &x, &y, &a, &b, &status, &bound);
		EXPECT_EQ(status, 0);
		// The solver returns x and its complement y, which must sum to 1.
		EXPECT_NEAR(x + y, 1.0, 1e-15);
		x_cumbet(x, y, 2, 3, &cum, &ccum);
		EXPECT_NEAR(cum, 0.25, 1e-8);
		P = 0.8;
		Q = 0.2;
		cdfbet(&which, &P, &Q, &x, &y, &a, &b, &status, &bound);
		x_cumbet(x, y, 2, 3, &cum, &ccum);
		EXPECT_NEAR(ccum, 0.2, 1e-8);
		// Selector 3 solves for the shape a at x = 0.4.
		which = 3;
		P = 0.25;
		Q = 0.75;
		x = 0.4;
		y = 0.6;
		cdfbet(&which, &P, &Q, &x, &y, &a, &b, &status, &bound);
		EXPECT_EQ(status, 0);
		x_cumbet(x, y, a, b, &cum, &ccum);
		EXPECT_NEAR(cum, 0.25, 1e-8);
	}
	{
		// Selector 4 solves for the success probability; selector 3 then recovers the trial count
		// 10 from the same P.
		int which = 4;
		double P = 0.4, Q = 0.6, s = 3, xn = 10, pr = 0, ompr = 0;
		cdfbin(&which, &P, &Q, &s, &xn, &pr, &ompr, &status, &bound);
		EXPECT_EQ(status, 0);
		x_cumbin(3, 10, pr, ompr, &cum, &ccum);
		EXPECT_NEAR(cum, 0.4, 1e-8);
		which = 3;
		double xn2 = 0;
		cdfbin(&which, &P, &Q, &s, &xn2, &pr, &ompr, &status, &bound);
		EXPECT_EQ(status, 0);
		EXPECT_NEAR(xn2, 10, 1e-6);
	}
	{
		int which = 2;
		double P = 0.5, Q = 0.5, s = 0, lam = 4;
		cdfpoi(&which, &P, &Q, &s, &lam, &status, &bound);
		EXPECT_EQ(status, 0);
		x_cumpoi(s, 4, &cum, &ccum);
		EXPECT_NEAR(cum, 0.5, 1e-8);
		which = 3;
		double s3 = 3, lam2 = 0;
		cdfpoi(&which, &P, &Q, &s3, &lam2, &status, &bound);
		x_cumpoi(3, lam2, &cum, &ccum);
		EXPECT_NEAR(cum, 0.5, 1e-8);
	}
	{
		int which = 2;
		double P = 0.95, Q = 0.05, x = 0, shape = 3, scale = 2;
		cdfgam(&which, &P, &Q, &x, &shape, &scale, &status, &bound);
		EXPECT_EQ(status, 0);
		// qchisq(0.95, 6) / 2
		EXPECT_NEAR(x * 2, 12.591587243743977 / 2, 1e-8);
		which = 4;
		double x4 = 10, sc = 0;
		cdfgam(&which, &P, &Q, &x4, &shape, &sc, &status, &bound);
		// Solving for the multiplier must give the same product with x.
		EXPECT_NEAR(x4 * sc, 12.591587243743977 / 2, 1e-8);
		which = 3;
		double x3 = 12.591587243743977 / 2, sc3 = 1, sh3 = 0;
		cdfgam(&which, &P, &Q, &x3, &sh3, &sc3, &status, &bound);
		EXPECT_EQ(status, 0);
		EXPECT_NEAR(sh3, 3, 1e-6);
	}
	{
		int which = 2;
		double P = 0.5, Q = 0.5, f = 0, dfn = 3, dfd = 7;
		cdff(&which, &P, &Q, &f, &dfn, &dfd, &status, &bound);
		x_cumf(f, 3, 7, &cum, &ccum);
		EXPECT_NEAR(cum, 0.5, 1e-8);
		double ph = 2, f2 = 0;
		cdffnc(&which, &P, &Q, &f2, &dfn, &dfd, &ph, &status, &bound);
		cumfnc(&f2, &dfn, &dfd, &ph, &cum, &ccum);
		EXPECT_NEAR(cum, 0.5, 1e-7);
		// Selector 5 solves for the non-centrality that puts the median at f = 2.
		which = 5;
		double f5 = 2, ph5 = 0;
		cdffnc(&which, &P, &Q, &f5, &dfn, &dfd, &ph5, &status, &bound);
		EXPECT_EQ(status, 0);
		cumfnc(&f5, &dfn, &dfd, &ph5, &cum, &ccum);
		EXPECT_NEAR(cum, 0.5, 1e-7);
	}
	{
		int which = 4;
		double P = 0.5, Q = 0.5, s = 3, xn = 2, pr = 0, ompr = 0;
		cdfnbn(&which, &P, &Q, &s, &xn, &pr, &ompr, &status, &bound);
		EXPECT_EQ(status, 0);
		x_cumnbn(3, 2, pr, ompr, &cum, &ccum);
		EXPECT_NEAR(cum, 0.5, 1e-8);
	}
	// the sought non-centrality lies below 0: status 1 with bound 1e-300;
	// beyond 1e4: status 2
	{
		int which = 4;
		double P = 0.999, Q = 0.001, x = 10, df = 2, nc = 0;
		// The central value already gives P(X ≤ 10) = 1 - e^-5 ≈ 0.9933, below 0.999. Raising the
		// non-centrality only lowers P, so the answer would lie below 0.
		cdfchn(&which, &P, &Q, &x, &df, &nc, &status, &bound);
		EXPECT_EQ(status, 1);
		EXPECT_EQ(bound, 1e-300);
		double P2 = 0.1;
		cdfchn(&which, &P2, &Q, &x, &df, &nc, &status, &bound);
		EXPECT_EQ(status, 0);
		cumchn(10, 2, nc, &cum, &ccum);
		EXPECT_NEAR(cum, 0.1, 1e-7);
		double P3 = 1e-300, x3 = 1e5, nc3 = 0;
		// At x = 1e5, P = 1e-300 would need a non-centrality above the search limit 1e4, so status
		// 2 reports that limit as the bound.
		cdfchn(&which, &P3, &Q, &x3, &df, &nc3, &status, &bound);
		EXPECT_EQ(status, 2);
		EXPECT_EQ(bound, 1e4);
	}
	// Prevents a halted run: the usual start 5 lies outside [0, xn] for xn < 5,
	// so the search starts inside the interval instead.
	for (double xn : { 0.5, 3.0, 4.9, 5.0, 12.0 }) {
		int st = -9;
		// The asserts require s to lie in [0, xn] and to reproduce P = 0.8 at pr = 0.5.
		double s = binomialSuccessSearch(xn, 0.8, &st);
		ASSERT_EQ(st, 0) << xn;
		EXPECT_GE(s, 0.0);
		EXPECT_LE(s, xn);
		x_cumbin(s, xn, 0.5, 0.5, &cum, &ccum);
		EXPECT_NEAR(cum, 0.8, 1e-7) << xn;
	}
}

TEST(StatDcdflib, SolverSequences)
{
	// f(v) = v - 7 on [0, 1e4] from 5: evaluations at 0, 1e4, 5, 7.5, ...
	pthread_mutex_lock(&H_ctrl);
	// dinvr and the zero finder keep their state between calls, so direct use holds H_ctrl as the
	// entries do.
	dstinv(0, 1e4, 0.5, 0.5, 5, 1e-50, 1e-8);
	int status = 0;
	double x = 5, fx = 0;
	unsigned long ql = 9, qh = 9;
	std::vector<double> seen;
	// Status 0 opens the search. Each later status of 1 asks for f at the x the solver left, fed
	// here as x - 7.
	dinvr(&status, &x, fx, &ql, &qh);
	while (status == 1) {
		seen.push_back(x);
		dinvr(&status, &x, x - 7, &ql, &qh);
	}
	// The ends of the interval come first, then the start, then one step of 2.5 above it.
	ASSERT_GE(seen.size(), 4u);
	EXPECT_EQ(seen[0], 0.0);
	EXPECT_EQ(seen[1], 1e4);
	EXPECT_EQ(seen[2], 5.0);
	EXPECT_EQ(seen[3], 7.5);
	EXPECT_EQ(status, 0);
	// The reached root must be within 7e-8, which is 1e-8 relative at 7.
	EXPECT_NEAR(x, 7.0, 7e-8);

	// a start value at the root ends after three evaluations
	dstinv(0, 1e4, 0.5, 0.5, 5, 1e-50, 1e-8);
	status = 0;
	x = 5;
	int evals = 0;
	dinvr(&status, &x, 0, &ql, &qh);
	while (status == 1) {
		evals++;
		dinvr(&status, &x, x - 5, &ql, &qh);
	}
	EXPECT_EQ(evals, 3);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(x, 5.0);

	// no sign change: positive increasing, negative increasing, and the
	// decreasing pair
	struct xCase { double (*f)(double); unsigned long qleft, qhi; };
	const xCase X_cases[] = {
		{ [](double v) { return v + 1; }, 1, 1 },
		{ [](double v) { return v - 2e4; }, 0, 0 },
		{ [](double v) { return -v - 1; }, 1, 0 },
		{ [](double v) { return 2e4 - v; }, 0, 1 },
	};
	for (const xCase& C : X_cases) {
		dstinv(0, 1e4, 0.5, 0.5, 5, 1e-50, 1e-8);
		status = 0;
		x = 5;
		evals = 0;
		dinvr(&status, &x, 0, &ql, &qh);
		while (status == 1) {
			evals++;
			dinvr(&status, &x, C.f(x), &ql, &qh);
		}
		EXPECT_EQ(status, -1);
		// Without a sign change the solver stops after evaluating the two ends.
		EXPECT_EQ(evals, 2);
		EXPECT_EQ(ql, C.qleft);
		EXPECT_EQ(qh, C.qhi);
	}

	// the zero finder on [0, 1] without a sign change
	dstzr(0, 1, 1e-50, 1e-8);
	status = 0;
	double xlo, xhi;
	evals = 0;
	x = 0.5;
	dzror(&status, &x, 0, &xlo, &xhi, &ql, &qh);
	while (status == 1) {
		evals++;
		dzror(&status, &x, x + 1, &xlo, &xhi, &ql, &qh);
	}
	EXPECT_EQ(status, -1);
	EXPECT_EQ(evals, 2);
	// f = x + 1 is positive on [0, 1], so qhi is 1.
	EXPECT_EQ(qh, 1u);
	// and with one: a root of x^3 - 0.2
	dstzr(0, 1, 1e-50, 1e-10);
	status = 0;
	dzror(&status, &x, 0, &xlo, &xhi, &ql, &qh);
	while (status == 1)
		dzror(&status, &x, x * x * x - 0.2, &xlo, &xhi, &ql, &qh);
	EXPECT_EQ(status, 0);
	// The cube root of 0.2 is about 0.585; xlo gives the root to 1e-9.
	EXPECT_NEAR(xlo, std::cbrt(0.2), 1e-9);
	pthread_mutex_unlock(&H_ctrl);

	// Prevents a failed search read as success: the bracket [5, 7.5] found by
	// the stepping no longer holds when the zero finder evaluates its ends
	// (a function that is not deterministic), which must end with -1.
	pthread_mutex_lock(&H_ctrl);
	dstinv(0, 1e4, 0.5, 0.5, 5, 1e-50, 1e-8);
	status = 0;
	x = 5;
	int calls = 0;
	dinvr(&status, &x, 0, &ql, &qh);
	// The 100-call cap keeps the loop finite if the solver never ends.
	while (status == 1 && calls < 100) {
		// small, big, start, start + step; then the zero finder's two ends
		const double fx[] = { -2, 3, -1, 1, 1, 1 };
		dinvr(&status, &x, calls < 6 ? fx[calls] : 1.0, &ql, &qh);
		calls++;
	}
	pthread_mutex_unlock(&H_ctrl);
	EXPECT_EQ(status, -1);
	// Exactly six calls must be made before status -1.
	EXPECT_EQ(calls, 6);

	// A start above the upper end (11 > 10) or a NaN start ends the run.
	EXPECT_EXIT(startInversionAt(11), ExitedWithCode(1), "SMALL, X, BIG not monotone in INVR");
	EXPECT_EXIT(startInversionAt(std::nan("")), ExitedWithCode(1), "SMALL, X, BIG not monotone in INVR");
}

// Searches on eight threads at once serialise on H_ctrl and give the single
// thread answers; direct evaluations run alongside without the lock. A
// search that failed (status 1 or 2) leaves the mutex free.
TEST(StatDcdflib, SearchesAcrossThreads)
{
	// Each of the 25 rounds records four values. P runs from 0.02 to 0.932 and df cycles through 1
	// to 6. The cdfchn search at P = 0.1 reuses Q, which that entry ignores.
	auto work = [](std::vector<double>& out) {
		for (int i = 0; i < 25; i++) {
			int which = 2, status;
			double P = 0.02 + i * 0.038, Q = 1 - P, x = 0, df = 1 + i % 6, bound;
			cdfchi(&which, &P, &Q, &x, &df, &status, &bound);
			out.push_back(x);
			which = 2;
			double t = 0, tdf = 2 + i;
			cdft(&which, &P, &Q, &t, &tdf, &status, &bound);
			out.push_back(t);
			which = 4;
			double Pn = 0.1, xx = 10, ddf = 2, nc = 0;
			cdfchn(&which, &Pn, &Q, &xx, &ddf, &nc, &status, &bound);
			// The status is recorded so that threads must agree on whether the search succeeded,
			// not only on the found values.
			out.push_back(status);
			which = 1;
			double p1, q1, x1 = i * 0.5, d1 = 3;
			cdfchi(&which, &p1, &q1, &x1, &d1, &status, &bound);
			out.push_back(q1);
		}
	};
	std::vector<double> want;
	// The single-thread run is done before any thread starts, so it cannot compete for the lock.
	work(want);
	std::vector<std::vector<double>> got(8);
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; t++)
		threads.emplace_back(work, std::ref(got[t]));
	for (std::thread& t : threads)
		t.join();
	for (int t = 0; t < 8; t++)
		EXPECT_EQ(got[t], want) << t;
	// A zero from trylock shows that no search left H_ctrl held; it is released at once.
	EXPECT_EQ(pthread_mutex_trylock(&H_ctrl), 0);
	pthread_mutex_unlock(&H_ctrl);
}
