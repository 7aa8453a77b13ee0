// Quadratic-form tail probabilities: Davies, Ruben/Farebrother, Liu,
// Satterthwaite, the saddle point and pchisqsum.
//
// The exact tails come from tests/data/ref/make_stat3_ref.R (R 4.2.2):
// Imhof's inversion integral evaluated with R's integrate, its summed error
// estimate below 1e-8. The sets of X_imhof are the test problems of the
// published AS 155 listing (Imhof's examples: lambda = (6, 3, 1) with
// several degrees of freedom, (7, 3) with non-centralities, a normal term,
// coefficients of both signs); their 4-digit published values agree with
// these tails. X_liu is Liu, Tang and Zhang's closed form evaluated in R
// with pchisq.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "utils/stats/new_stat.h"
#include "utils/stats/stat_normal.h"
#include "utils/stats/stat_qf.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

struct xImhof {
	double l[3], h[3], d[3], r, sigma, c, p;
};
// X_imhof: lambda[3], h[3], delta[3], r, sigma, c, imhof(c, lambda, h, delta, sigma) = P(Q > c)
const xImhof X_imhof[] = {
	{ { 6, 3, 1 }, { 1, 1, 1 }, { 0, 0, 0 }, 3, 0, 1, 0.94578615393300713 },
	{ { 6, 3, 1 }, { 1, 1, 1 }, { 0, 0, 0 }, 3, 0, 7, 0.50643823346990691 },
	{ { 6, 3, 1 }, { 1, 1, 1 }, { 0, 0, 0 }, 3, 0, 20, 0.12395907415518248 },
	{ { 6, 3, 1 }, { 2, 2, 2 }, { 0, 0, 0 }, 3, 0, 2, 0.99354711799393347 },
	{ { 6, 3, 1 }, { 2, 2, 2 }, { 0, 0, 0 }, 3, 0, 20, 0.39979499678225261 },
	{ { 6, 3, 1 }, { 2, 2, 2 }, { 0, 0, 0 }, 3, 0, 60, 0.016102972903351165 },
	{ { 6, 3, 1 }, { 6, 4, 2 }, { 0, 0, 0 }, 3, 0, 10, 0.99731927389179387 },
	{ { 6, 3, 1 }, { 6, 4, 2 }, { 0, 0, 0 }, 3, 0, 50, 0.43525062662867098 },
	{ { 6, 3, 1 }, { 6, 4, 2 }, { 0, 0, 0 }, 3, 0, 120, 0.0087690053026404091 },
	{ { 6, 3, 1 }, { 2, 4, 6 }, { 0, 0, 0 }, 3, 0, 10, 0.9666403779255075 },
	{ { 6, 3, 1 }, { 2, 4, 6 }, { 0, 0, 0 }, 3, 0, 30, 0.41955462461229404 },
	{ { 6, 3, 1 }, { 2, 4, 6 }, { 0, 0, 0 }, 3, 0, 80, 0.0087153637704491249 },
	{ { 7, 3, 0 }, { 6, 2, 0 }, { 6, 2, 0 }, 2, 0, 10, 0.99956237470051923 },
	{ { 7, 3, 0 }, { 6, 2, 0 }, { 6, 2, 0 }, 2, 0, 60, 0.78969755882493997 },
	{ { 7, 3, 0 }, { 6, 2, 0 }, { 6, 2, 0 }, 2, 0, 150, 0.11284930068920246 },
	{ { 7, 3, 0 }, { 1, 1, 0 }, { 6, 2, 0 }, 2, 0, 5, 0.9835473703284332 },
	{ { 7, 3, 0 }, { 1, 1, 0 }, { 6, 2, 0 }, 2, 0, 25, 0.81371312119034211 },
	{ { 7, 3, 0 }, { 1, 1, 0 }, { 6, 2, 0 }, 2, 0, 60, 0.40756543180888677 },
	{ { 6, -3, 1 }, { 1, 1, 1 }, { 0, 0, 0 }, 3, 0, -5, 0.91280693524300915 },
	{ { 6, -3, 1 }, { 1, 1, 1 }, { 0, 0, 0 }, 3, 0, 0.5, 0.63864591806893278 },
	{ { 6, -3, 1 }, { 1, 1, 1 }, { 0, 0, 0 }, 3, 0, 10, 0.17446093042592425 },
	{ { 6, 3, 1 }, { 1, 1, 1 }, { 0, 0, 0 }, 3, 2, -1, 0.97498773542155315 },
	{ { 6, 3, 1 }, { 1, 1, 1 }, { 0, 0, 0 }, 3, 2, 7, 0.51849075512461107 },
	{ { 6, 3, 1 }, { 1, 1, 1 }, { 0, 0, 0 }, 3, 2, 20, 0.12684404889278089 },
	{ { 30, 1, 0 }, { 1, 10, 0 }, { 0, 0, 0 }, 2, 0, 1, 0.99999044468174181 },
	{ { 30, 1, 0 }, { 1, 10, 0 }, { 0, 0, 0 }, 2, 0, 20, 0.58099752166734864 },
	{ { 30, 1, 0 }, { 1, 10, 0 }, { 0, 0, 0 }, 2, 0, 100, 0.083660073379585809 },
};

struct xQf1 {
	double n, l[5], c, p;
};
// X_qf1: n, lambda[5], c (0.3, 0.7, 1, 2, 4 times sum |lambda|), imhof(c, lambda) = P(sum lambda chi^2_1 > c)
const xQf1 X_qf1[] = {
	{ 2, { 2, 1, 0, 0, 0 }, 0.89999999999999991, 0.72967297411149834 },
	{ 2, { 2, 1, 0, 0, 0 }, 2.0999999999999996, 0.48375457745313305 },
	{ 2, { 2, 1, 0, 0, 0 }, 3, 0.35776775553224904 },
	{ 2, { 2, 1, 0, 0, 0 }, 6, 0.1357562373237951 },
	{ 2, { 2, 1, 0, 0, 0 }, 12, 0.022265871416920713 },
	{ 5, { 0.5, 0.40000000000000002, 0.29999999999999999, 0.20000000000000001, 0.10000000000000001 }, 0.44999999999999996, 0.89443377490299403 },
	{ 5, { 0.5, 0.40000000000000002, 0.29999999999999999, 0.20000000000000001, 0.10000000000000001 }, 1.0499999999999998, 0.59443116831176823 },
	{ 5, { 0.5, 0.40000000000000002, 0.29999999999999999, 0.20000000000000001, 0.10000000000000001 }, 1.5, 0.4000325996404186 },
	{ 5, { 0.5, 0.40000000000000002, 0.29999999999999999, 0.20000000000000001, 0.10000000000000001 }, 3, 0.088061747668210566 },
	{ 5, { 0.5, 0.40000000000000002, 0.29999999999999999, 0.20000000000000001, 0.10000000000000001 }, 6, 0.0035097511227111799 },
	{ 5, { 4, 1, 1, 1, 0.25 }, 2.1749999999999998, 0.85736030407088326 },
	{ 5, { 4, 1, 1, 1, 0.25 }, 5.0749999999999993, 0.54035295941563843 },
	{ 5, { 4, 1, 1, 1, 0.25 }, 7.25, 0.3656452322742143 },
	{ 5, { 4, 1, 1, 1, 0.25 }, 14.5, 0.1052903989593551 },
	{ 5, { 4, 1, 1, 1, 0.25 }, 29, 0.012098303653749254 },
	{ 2, { 1, -0.5, 0, 0, 0 }, 0.44999999999999996, 0.37243710465723184 },
	{ 2, { 1, -0.5, 0, 0, 0 }, 1.0499999999999998, 0.23385326677961965 },
	{ 2, { 1, -0.5, 0, 0, 0 }, 1.5, 0.1708946479847801 },
	{ 2, { 1, -0.5, 0, 0, 0 }, 3, 0.065706979107453767 },
	{ 2, { 1, -0.5, 0, 0, 0 }, 6, 0.011443346942404564 },
	{ 4, { 3, 2, -1, -0.5, 0 }, 1.95, 0.51815140646559477 },
	{ 4, { 3, 2, -1, -0.5, 0 }, 4.5499999999999998, 0.30770283933494202 },
	{ 4, { 3, 2, -1, -0.5, 0 }, 6.5, 0.20890894356314249 },
	{ 4, { 3, 2, -1, -0.5, 0 }, 13, 0.058688589299408844 },
	{ 4, { 3, 2, -1, -0.5, 0 }, 26, 0.0050372439758173404 },
};

// X_liu: n, lambda[5], x, pchisq(Q*, df = l, ncp = delta) with Liu-Tang-Zhang's Q*, l, delta
const xQf1 X_liu[] = {
	{ 2, { 2, 1, 0, 0, 0 }, 0.5, 0.14497186726399858 },
	{ 2, { 2, 1, 0, 0, 0 }, 2, 0.51173208116779312 },
	{ 2, { 2, 1, 0, 0, 0 }, 6, 0.86304923672738643 },
	{ 5, { 0.5, 0.40000000000000002, 0.29999999999999999, 0.20000000000000001, 0.10000000000000001 }, 0.5, 0.12645856558794449 },
	{ 5, { 0.5, 0.40000000000000002, 0.29999999999999999, 0.20000000000000001, 0.10000000000000001 }, 2, 0.7529542629063789 },
	{ 5, { 0.5, 0.40000000000000002, 0.29999999999999999, 0.20000000000000001, 0.10000000000000001 }, 6, 0.99661875787896415 },
	{ 5, { 4, 1, 1, 1, 0.25 }, 0.5, 0 },
	{ 5, { 4, 1, 1, 1, 0.25 }, 2, 0.06130676026347897 },
	{ 5, { 4, 1, 1, 1, 0.25 }, 6, 0.5675145614077739 },
};

bool allPositive(const xQf1& X)
{
	for (int i = 0; i < (int)X.n; i++)
		if (X.l[i] <= 0)
			return false;
	return true;
}

double qfcAt(const xImhof& X, double acc, int* fault, double* trace)
{
	int n[3] = { (int)X.h[0], (int)X.h[1], (int)X.h[2] };
	return qfc(X.l, X.d, n, (int)X.r, X.sigma, &X.c, 100000, acc, trace, fault);
}

} // namespace

// Davies' method reaches its accuracy on every published test problem, for
// the general form and the central one-degree form.
TEST(StatQf, DaviesMatchesImhof)
{
	for (const xImhof& X : X_imhof) {
		int fault = -1;
		double trace[7];
		double p = qfcAt(X, 1e-6, &fault, trace);
		EXPECT_EQ(fault, 0) << X.c;
		EXPECT_NEAR(p, X.p, 1e-6) << X.l[0] << " " << X.h[0] << " " << X.c;
		EXPECT_GE(trace[2], 1.0);
		EXPECT_GT(trace[6], 0.0);
	}
	for (const xQf1& X : X_qf1)
		EXPECT_NEAR(davies(X.c, X.l, (unsigned)X.n), X.p, 1e-4) << X.l[0] << " " << X.c;
}

TEST(StatQf, QfcEdgeCases)
{
	double trace[7];
	int fault = -1;
	const double zero[2] = { 0, 0 };
	const int one[2] = { 1, 1 };
	// no spread at all: the answer is the step at 0
	for (double c : { 2.0, 0.0, -1.0 }) {
		double p = qfc(zero, zero, one, 2, 0.0, &c, 1000, 1e-4, trace, &fault);
		EXPECT_EQ(p, c > 0 ? 0.0 : 1.0) << c;
		EXPECT_EQ(fault, 0);
	}
	// a negative degree of freedom or non-centrality
	const double lb[2] = { 1, 2 };
	const int negn[2] = { 1, -1 };
	const double negnc[2] = { 0, -0.5 };
	double c = 1;
	EXPECT_TRUE(std::isnan(qfc(lb, zero, negn, 2, 0.0, &c, 1000, 1e-4, trace, &fault)));
	EXPECT_EQ(fault, 3);
	EXPECT_TRUE(std::isnan(qfc(lb, negnc, one, 2, 0.0, &c, 1000, 1e-4, trace, &fault)));
	EXPECT_EQ(fault, 3);
	// only the normal term: P(sigma Z > c)
	for (double cc : { -3.0, 0.5, 2.0 }) {
		double p = qfc(nullptr, nullptr, nullptr, 0, 1.5, &cc, 10000, 1e-5, trace, &fault);
		EXPECT_NEAR(p, pnorm(cc / 1.5, 0, 1, 0, 0), 1e-5) << cc;
	}
}

// Prevents a halted run (and a jump over shared state) when Davies' method
// needs more evaluations than allowed: the call fails with fault 4 and NaN,
// and the caller may fall back to another method.
TEST(StatQf, DaviesCallLimitIsAFailure)
{
	const xImhof& X = X_imhof[1];
	int n[3] = { 1, 1, 1 }, fault = -1;
	double trace[7];
	double p = qfc(X.l, X.d, n, 3, 0.0, &X.c, 5, 1e-4, trace, &fault);
	EXPECT_TRUE(std::isnan(p));
	EXPECT_EQ(fault, 4);
	EXPECT_EQ(trace[6], 6.0);
	// the next call starts afresh
	p = qfc(X.l, X.d, n, 3, 0.0, &X.c, 100000, 1e-6, trace, &fault);
	EXPECT_EQ(fault, 0);
	EXPECT_NEAR(p, X.p, 1e-6);
}

// Davies' state belongs to the call: threads computing at once get the
// answers of a serial run.
TEST(StatQf, DaviesOnSeveralThreads)
{
	std::vector<double> serial;
	for (const xQf1& X : X_qf1)
		serial.push_back(davies(X.c, X.l, (unsigned)X.n));
	std::vector<std::vector<double>> out(4);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([&out, t]() {
			for (int rep = 0; rep < 5; rep++)
				for (const xQf1& X : X_qf1)
					out[t].push_back(davies(X.c, X.l, (unsigned)X.n));
		});
	for (std::thread& T : threads)
		T.join();
	for (int t = 0; t < 4; t++)
		for (size_t i = 0; i < out[t].size(); i++)
			ASSERT_EQ(out[t][i], serial[i % serial.size()]);
}

// Ruben's series against the exact tails (with multiplicities and
// non-centralities), and Farebrother's form against Davies on the same
// inputs.
TEST(StatQf, RubenMatchesImhofAndDavies)
{
	for (const xImhof& X : X_imhof) {
		if (X.l[1] < 0 || X.sigma != 0)
			continue;
		int mult[3] = { (int)X.h[0], (int)X.h[1], (int)X.h[2] }, fault = -1, maxit = 100000;
		double mode = 1, eps = 1e-10, density = -1;
		double p = ruben(X.l, mult, X.d, (int)X.r, X.c, &mode, &maxit, &eps, &density, &fault);
		EXPECT_EQ(fault, 0);
		EXPECT_NEAR(1 - p, X.p, 1e-8) << X.l[0] << " " << X.h[0] << " " << X.c;
		EXPECT_GT(density, 0.0);
	}
	for (const xQf1& X : X_qf1) {
		if (!allPositive(X))
			continue;
		double f = farebrother(X.c, X.l, (unsigned)X.n);
		EXPECT_NEAR(f, X.p, 1e-8) << X.c;
		EXPECT_NEAR(f, davies(X.c, X.l, (unsigned)X.n), 1e-4) << X.c;
	}
	// the density of 2 chi^2_2 at 3: exp(-3/4)/4
	const double l2[1] = { 2 };
	const int m2[1] = { 2 };
	const double d0[1] = { 0 };
	int fault, maxit = 100;
	double mode = 1, eps = 1e-10, density;
	double p = ruben(l2, m2, d0, 1, 3.0, &mode, &maxit, &eps, &density, &fault);
	EXPECT_NEAR(p, 1 - std::exp(-0.75), 1e-14);
	EXPECT_NEAR(density, std::exp(-0.75) / 4, 1e-14);
}

TEST(StatQf, RubenFaults)
{
	const double l[3] = { 3, 2, 1 }, lz[3] = { 3, 2, 0 }, d[3] = { 0, 0, 0 }, dn[3] = { 0, -1, 0 };
	const int m[3] = { 1, 1, 1 }, m0[3] = { 1, 0, 1 };
	double mode = 1, eps = 1e-9, epsBad = 0, density;
	int maxit = 1000, maxitBad = 0, maxit1 = 1, fault;
	struct xCase {
		const double* l; const int* m; const double* d; int n; double c; double* eps; int* maxit;
		int fault;
	};
	const xCase X_cases[] = {
		{ l, m, d, 3, 0.0, &eps, &maxit, 2 },
		{ l, m, d, 3, -1.0, &eps, &maxit, 2 },
		{ l, m, d, 0, 1.0, &eps, &maxit, 2 },
		{ l, m, d, 3, 1.0, &epsBad, &maxit, 2 },
		{ l, m, d, 3, 1.0, &eps, &maxitBad, 2 },
		{ lz, m, d, 3, 1.0, &eps, &maxit, -3 },
		{ l, m0, d, 3, 1.0, &eps, &maxit, -2 },
		{ l, m, dn, 3, 1.0, &eps, &maxit, -2 },
	};
	for (const xCase& C : X_cases) {
		double p = ruben(C.l, C.m, C.d, C.n, C.c, &mode, C.maxit, C.eps, &density, &fault);
		EXPECT_TRUE(std::isnan(p));
		EXPECT_EQ(fault, C.fault);
	}
	// one term of the series is not enough: fault 4, the value is kept
	double p = ruben(l, m, d, 3, 6.0, &mode, &maxit1, &eps, &density, &fault);
	EXPECT_EQ(fault, 4);
	EXPECT_FALSE(std::isnan(p));
	// harmonic-mean beta (mode <= 0) converges to the same answer
	double mode0 = 0;
	double p1 = ruben(l, m, d, 3, 6.0, &mode, &maxit, &eps, &density, &fault);
	double p0 = ruben(l, m, d, 3, 6.0, &mode0, &maxit, &eps, &density, &fault);
	EXPECT_EQ(fault, 0);
	EXPECT_NEAR(p0, p1, 1e-8);
	// farebrother passes ruben's NaN on
	EXPECT_TRUE(std::isnan(farebrother(-1.0, l, 3)));
}

TEST(StatQf, LiuMatchesClosedForm)
{
	for (const xQf1& X : X_liu)
		EXPECT_NEAR(liuEV(X.c, X.l, (unsigned)X.n), X.p, 1e-9) << X.l[0] << " " << X.c;
	// equal coefficients: lambda chi^2_n exactly; one coefficient 1: chi^2_1
	const double l3[3] = { 0.5, 0.5, 0.5 }, l1[1] = { 1 };
	for (double x : { 0.2, 1.5, 4.0 }) {
		EXPECT_NEAR(liuEV(x, l3, 3), 1 - P_chiSquare(x / 0.5, 3), 2e-8) << x;
		EXPECT_NEAR(liuEV(x, l1, 1), 1 - P_chiSquare(x, 1), 2e-8) << x;
	}
	// no coefficient: nothing to match
	EXPECT_TRUE(std::isnan(liuEV(1.0, l1, 0)));
}

TEST(StatQf, Satterthwaite)
{
	// equal coefficients: the scale is the coefficient, nu = n df
	const double l3[3] = { 0.5, 0.5, 0.5 };
	double nu = 0;
	EXPECT_DOUBLE_EQ(satterthwaite(l3, 3, 2, &nu), 0.5);
	EXPECT_DOUBLE_EQ(nu, 6.0);
	// a = (2, 1): mean 1.5, r = 2.5 / 2.25; scale m r = 5/3, nu = n df / r
	const double a[2] = { 2, 1 };
	EXPECT_NEAR(satterthwaite(a, 2, 1, &nu), 5.0 / 3, 1e-15);
	EXPECT_NEAR(nu, 1.8, 1e-15);
	EXPECT_NEAR(satterthwaite(a, 2, 3, &nu), 5.0 / 3, 1e-15);
	EXPECT_NEAR(nu, 5.4, 1e-14);
}

// Kuonen's approximation stays within 10 per cent of the exact tail away
// from the mean (at the mean the saddle point is 0 and the form has no
// value), and scales the coefficients in place.
TEST(StatQf, SaddlepointNearImhof)
{
	for (const xQf1& X : X_qf1) {
		std::vector<double> l(X.l, X.l + (int)X.n);
		double sum = 0;
		for (double v : l)
			sum += v;
		double p = saddlepoint(X.c, l.data(), (unsigned)X.n);
		if (std::fabs(X.c - sum) < 1e-9 * std::fabs(sum))
			continue;
		EXPECT_NEAR(p, X.p, 0.1 * X.p) << X.l[0] << " " << X.c;
	}
	std::vector<double> l = { 4, 2, -1 };
	saddlepoint(3.0, l.data(), 3);
	EXPECT_EQ(l, (std::vector<double>{ 1, 0.5, -0.25 }));
}

TEST(StatQf, SaddlepointWithoutBracketStops)
{
	// x below 0 with positive coefficients: the lower bound -n/(2x) lies
	// above the upper bound 1/(2 max lambda)
	std::vector<double> l = { 1, 1 };
	EXPECT_EXIT(saddlepoint(-1.0, l.data(), 2), ExitedWithCode(1), "lower < upper  is not fulfilled");
}

TEST(StatQf, Zet)
{
	const double l[2] = { 1, 0.5 };
	xZetInfo Z = { l, 2 };
	EXPECT_DOUBLE_EQ(zet(0.0, &Z), 1.5);
	EXPECT_DOUBLE_EQ(zet(0.25, &Z), 1 / 0.5 + 0.5 / 0.75 - 0.25);
}

TEST(StatQf, PchisqsumChoosesTheMethod)
{
	const double pos[3] = { 0.5, 0.4, 0.3 }, mixed[3] = { 3, 2, -1 };
	const double x = 1.2;
	double nu;
	double s = satterthwaite(pos, 3, 1, &nu);
	double sat = P_chiSquare(x / s, (unsigned)nu);
	// method 0 and unknown methods: Satterthwaite; lower tail 1 - upper
	EXPECT_EQ(pchisqsum(x, 1, pos, 3, 0, 0), sat);
	EXPECT_EQ(pchisqsum(x, 1, pos, 3, 0, 7), sat);
	EXPECT_EQ(pchisqsum(x, 1, pos, 3, 1, 0), 1 - sat);
	// method 1: Ruben's series for positive coefficients, Davies otherwise
	EXPECT_EQ(pchisqsum(x, 1, pos, 3, 0, 1), farebrother(x, pos, 3));
	EXPECT_EQ(pchisqsum(x, 1, mixed, 3, 0, 1), davies(x, mixed, 3));
	EXPECT_EQ(pchisqsum(x, 1, mixed, 3, 1, 1), 1 - davies(x, mixed, 3));
	// method 2 with df = 2: the saddle point sees every coefficient twice
	std::vector<double> twice = { 0.5, 0.4, 0.3, 0.5, 0.4, 0.3 };
	EXPECT_EQ(pchisqsum(x, 2, pos, 3, 0, 2), saddlepoint(x, twice.data(), 6));
}

// Prevents a plainly wrong tail: with df > 1 method 1 also sees every
// coefficient df times (df terms of one degree of freedom), as the
// Satterthwaite value and the saddle point do.
TEST(StatQf, PchisqsumMethod1UsesTheDegreesOfFreedom)
{
	const double pos[2] = { 2, 1 }, mixed[2] = { 1, -0.5 };
	// 2 chi^2_2 + chi^2_2, the set (2, 2, 2) of X_imhof scaled: 6 chi^2_2 +
	// 3 chi^2_2 + chi^2_2 at c has the tail of X_imhof's row
	const double l3[3] = { 6, 3, 1 };
	EXPECT_NEAR(pchisqsum(20, 2, l3, 3, 0, 1), X_imhof[4].p, 1e-8);
	const double twice[4] = { 2, 1, 2, 1 }, mtwice[4] = { 1, -0.5, 1, -0.5 };
	EXPECT_EQ(pchisqsum(3, 2, pos, 2, 0, 1), farebrother(3, twice, 4));
	EXPECT_EQ(pchisqsum(3, 2, mixed, 2, 0, 1), davies(3, mtwice, 4));
}

// Prevents a failure returned as a probability: when Davies' method fails
// (-1) or the series gives NaN, pchisqsum returns the Satterthwaite value.
TEST(StatQf, PchisqsumFallsBackOnFailure)
{
	// Davies' integration would need more terms than allowed (fault 1) for
	// coefficients 1e6 apart near 0
	const double hard[2] = { 1000, -1e-3 };
	ASSERT_EQ(davies(0.01, hard, 2), -1.0);
	EXPECT_EQ(pchisqsum(0.01, 1, hard, 2, 0, 1), pchisqsum(0.01, 1, hard, 2, 0, 0));
	EXPECT_EQ(pchisqsum(0.01, 1, hard, 2, 1, 1), pchisqsum(0.01, 1, hard, 2, 1, 0));
	EXPECT_FALSE(std::isnan(pchisqsum(0.01, 1, hard, 2, 0, 0)));
	// Ruben's series refuses x <= 0: the Satterthwaite value (1 above 0)
	const double pos[2] = { 2, 1 };
	EXPECT_EQ(pchisqsum(-1.0, 1, pos, 2, 0, 1), 1.0);
	// no coefficient, or df below 1: no value at all
	EXPECT_TRUE(std::isnan(pchisqsum(1.0, 1, pos, 0, 0, 1)));
	EXPECT_TRUE(std::isnan(pchisqsum(1.0, 0.5, pos, 2, 0, 0)));
}

// Coefficients of both signs can match fewer than one degree of freedom;
// the Satterthwaite value then keeps the fractional degrees of freedom
// instead of asking the chi-square tail for 0 degrees of freedom.
TEST(StatQf, PchisqsumFractionalSatterthwaite)
{
	const double a[2] = { 1, -0.9 };
	double nu;
	double s = satterthwaite(a, 2, 1, &nu);
	ASSERT_LT(nu, 1.0);
	double p = pchisqsum(0.3, 1, a, 2, 0, 0);
	EXPECT_GT(p, 0.0);
	EXPECT_LT(p, 1.0);
	// the tail of s chi^2_nu: it falls as x grows
	EXPECT_GT(p, pchisqsum(0.6, 1, a, 2, 0, 0));
	EXPECT_EQ(pchisqsum(-0.3 * s, 1, a, 2, 0, 0), 1.0);
}
