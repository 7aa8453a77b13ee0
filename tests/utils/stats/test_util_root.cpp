// Root finding, minimisation, the vector maximum and the normal quantile.
//
// Reference values marked "R" come from tests/data/ref/make_ref_stat_util.R
// (R 4.2.2: uniroot(f, c(lo, hi), tol) with its root, iter and estim.prec;
// optimize(f, c(lo, hi), tol)$minimum), which run the same Brent procedures,
// so the results agree to the last bits. The quantiles come from SciPy
// 1.10.1: /usr/bin/python3 -c "from scipy.stats import norm; print(norm.ppf(p))".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "utils/stats/util_root.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

static const double NaN = std::numeric_limits<double>::quiet_NaN();
static const double Inf = std::numeric_limits<double>::infinity();

namespace {

double fSqrt2(double x, void*) { return x * x - 2; }
double fCos(double x, void*) { return std::cos(x) - x; }
double fExp(double x, void*) { return std::exp(x) - 10; }
double fCube(double x, void*) { return x * x * x; }
double fSquareAt1(double x, void*) { return (x - 1) * (x - 1); }
double fSin(double x, void*) { return std::sin(x); }
double fXlogX(double x, void*) { return x * std::log(x); }
double fAbs03(double x, void*) { return std::fabs(x - 0.3); }
double fNaN(double, void*) { return NaN; }
double fNaNAt0(double x, void*) { return x == 0 ? NaN : x; }
// Root at the value the caller passes through the opaque pointer, counting
// the evaluations in the second slot.
double fShifted(double x, void* info)
{
	double* Ra = (double*)info;
	Ra[1] += 1;
	return x - Ra[0];
}

} // namespace

TEST(RootFinding, AgainstR)
{
	// R: uniroot(f, c(lo, hi), tol = tol): root, iter, estim.prec
	struct { xRootFunc f; double lo, hi, tol, root; int iter; double prec; } X_cases[] = {
		{ fSqrt2, 0, 2, 1e-8, 1.4142135623731364, 7, 5.0000006357464599e-09 },
		{ fCos, 0, 1, 1e-10, 0.7390851332151559, 6, 5.0000337203925938e-11 },
		{ fExp, -5, 5, 1.220703125e-4, 2.3025847601619365, 9, 6.1035156250888178e-05 },
		{ fCube, -1, 2, 1e-12, -1.7015589176148104e-13, 87, 5.0000000000000009e-13 },
	};
	for (auto& X : X_cases) {
		SCOPED_TRACE(X.root);
		double tol = X.tol;
		int N_it = 1000;
		double r = zeroin2(X.lo, X.hi, X.f(X.lo, nullptr), X.f(X.hi, nullptr), X.f, nullptr,
			&tol, &N_it);
		EXPECT_NEAR(r, X.root, 1e-15);
		EXPECT_EQ(N_it, X.iter);
		EXPECT_NEAR(tol, X.prec, 1e-20);
		EXPECT_NEAR(uniroot(X.f, X.lo, X.hi, nullptr, X.tol), X.root, 1e-15);
	}
	// Closed form: sqrt(2) within 2e-8
	EXPECT_NEAR(uniroot(fSqrt2, 0, 2, nullptr, 1e-8), std::sqrt(2.0), 2e-8);
}

TEST(RootFinding, EndPointsIterationLimitAndInfo)
{
	double tol = 1e-6;
	int N_it = 50;
	// f(a) = 0 and f(b) = 0 return at once
	EXPECT_EQ(zeroin2(0, 3, 0.0, 2.0, fSqrt2, nullptr, &tol, &N_it), 0.0);
	EXPECT_EQ(tol, 0.0);
	EXPECT_EQ(N_it, 0);
	tol = 1e-6;
	N_it = 50;
	EXPECT_EQ(zeroin2(-1, 3, -1.0, 0.0, fSqrt2, nullptr, &tol, &N_it), 3.0);
	EXPECT_EQ(N_it, 0);

	// Out of iterations: -1, the bracket width and the last estimate
	tol = 1e-14;
	N_it = 2;
	double r = zeroin2(-1, 2, -1.0, 8.0, fCube, nullptr, &tol, &N_it);
	EXPECT_EQ(N_it, -1);
	EXPECT_GT(tol, 1e-3);
	EXPECT_GT(std::fabs(r), 0.0);

	// The opaque pointer reaches every evaluation
	double Ra_info[2] = { 0.3, 0 };
	EXPECT_NEAR(uniroot(fShifted, 0, 1, Ra_info, 1e-12), 0.3, 1e-12);
	EXPECT_GT(Ra_info[1], 2);
}

TEST(RootFinding, UnirootStops)
{
	struct { xRootFunc f; double lo, hi; const char* msg; } X_cases[] = {
		{ fSqrt2, 1, 1, "lower < upper  is not fulfilled" },
		{ fSqrt2, 2, 1, "lower < upper  is not fulfilled" },
		{ fSqrt2, NaN, 1, "lower < upper  is not fulfilled" },
		{ fNaN, 0, 1, "f.lower = f\\(lower\\) is NA" },
		{ fNaNAt0, -1, 0, "f.upper = f\\(upper\\) is NA" },
		{ fSqrt2, 2, 3, "f\\(\\) values at end points not of opposite sign" },
	};
	for (auto& X : X_cases)
		EXPECT_EXIT(uniroot(X.f, X.lo, X.hi, nullptr, 1e-8), ExitedWithCode(1), X.msg);
}

TEST(Minimisation, AgainstR)
{
	// R: optimize(f, c(lo, hi), tol = tol)$minimum
	struct { xRootFunc f; double lo, hi, tol, x; } X_cases[] = {
		{ fSquareAt1, 0, 3, 1e-8, 1 },
		{ fSin, 0, 2 * M_PI, 1.220703125e-4, 4.7123910812000886 },
		{ fXlogX, 0.01, 1, 1e-10, 0.36787944052381299 },
		{ fAbs03, 0, 1, 1e-9, 0.29999999987142295 },
	};
	for (auto& X : X_cases) {
		SCOPED_TRACE(X.x);
		EXPECT_NEAR(Brent_fmin(X.lo, X.hi, X.f, nullptr, X.tol), X.x, 1e-15);
	}
	// Closed forms: 1, 3 pi / 2 and 1/e, within the tolerance plus the
	// sqrt(DBL_EPSILON) |x| floor of the method
	EXPECT_NEAR(Brent_fmin(0, 3, fSquareAt1, nullptr, 1e-8), 1.0, 1e-7);
	EXPECT_NEAR(Brent_fmin(0, 2 * M_PI, fSin, nullptr, 1e-10), 1.5 * M_PI, 2e-7);
	EXPECT_NEAR(Brent_fmin(0.01, 1, fXlogX, nullptr, 1e-10), std::exp(-1.0), 2e-8);
}

TEST(VectorMax, Table)
{
	const double a[] = { NaN, 1 }, b[] = { 1, NaN, 3 }, c[] = { -5, -2, -7 };
	EXPECT_TRUE(std::isnan(sseVmax(a, 2)));
	EXPECT_EQ(sseVmax(b, 3), 3.0);
	EXPECT_EQ(sseVmax(c, 3), -2.0);
	EXPECT_EQ(sseVmax(c, 1), -5.0);
	EXPECT_TRUE(std::isnan(sseVmax(nullptr, 0)));
}

TEST(NormalQuantile, AcklamApproximation)
{
	// SciPy norm.ppf(p), across the three regions and their break points
	struct { double p, q; } X_cases[] = {
		{ 1e-300, -37.0470962993612 }, { 1e-10, -6.361340902404056 },
		{ 0.001, -3.090232306167813 }, { 0.02, -2.053748910631823 },
		{ 0.02425, -1.972961051311885 }, { 0.1, -1.2815515655446004 },
		{ 0.3, -0.5244005127080409 }, { 0.7, 0.5244005127080407 },
		{ 0.97575, 1.972961051311885 }, { 0.99, 2.3263478740408408 },
		{ 0.999999, 4.753424308817087 },
	};
	for (auto& X : X_cases)
		EXPECT_NEAR(__ltqnorm(X.p), X.q, 1.15e-9 * std::fabs(X.q)) << X.p;
	EXPECT_EQ(__ltqnorm(0.5), 0.0);
	EXPECT_EQ(__ltqnorm(0.0), -Inf);
	EXPECT_EQ(__ltqnorm(1.0), Inf);
	// Prevents a plainly wrong quantile: p outside [0, 1] is not a probability
	// and gives NaN, never the median 0.
	EXPECT_TRUE(std::isnan(__ltqnorm(1.2)));
	EXPECT_TRUE(std::isnan(__ltqnorm(-0.1)));
	EXPECT_TRUE(std::isnan(__ltqnorm(NaN)));
	errno = EDOM;
	__ltqnorm(0.3);
	EXPECT_EQ(errno, 0);
}
