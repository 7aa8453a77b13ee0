// Family helpers of the pathway fits, their solves and the GEE working
// correlation, against values computed once with R version 4.2.2 Patched
// (2022-11-10 r83330) by tests/data/ref/make_glm_ref.R (the R expression
// heads each table): the binomial and Gaussian links on extreme and ordinary
// linear predictors, the other families' links, the fit measures, the
// solves on well- and ill-conditioned, singular and non-symmetric systems,
// the working correlations and their inverse blocks; the refusals; and
// eight threads solving at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "analyses/pathway/vestral_glm.h"
#include "support/numcheck.h"
#include "support/testutil.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/vector.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using testutil::near;

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NAN_ = std::numeric_limits<double>::quiet_NaN();
const double EPS = DBL_EPSILON;

cVector vecOf(const std::vector<double>& Ra)
{
	cVector V((unsigned)Ra.size());
	for (size_t i = 0; i < Ra.size(); i++)
		V.get()[i] = Ra[i];
	return V;
}

cStdMatrix stdOf(const std::vector<std::vector<double> >& Ra)
{
	cStdMatrix M((unsigned)Ra.size(), (unsigned)Ra[0].size());
	for (size_t i = 0; i < Ra.size(); i++)
		for (size_t j = 0; j < Ra[i].size(); j++)
			M.get()[i][j] = Ra[i][j];
	return M;
}

// From the lower triangle of a full square.
cSymMatrix symOf(const std::vector<std::vector<double> >& Ra)
{
	cSymMatrix S((unsigned)Ra.size(), (char)0);
	for (size_t i = 0; i < Ra.size(); i++)
		for (size_t j = 0; j <= i; j++)
			S.get()[i][j] = Ra[i][j];
	return S;
}

// Element (i, j) of a symmetric matrix in lower-triangle storage.
double at(const cSymMatrix& S, unsigned i, unsigned j)
{
	return i >= j ? S.get()[i][j] : S.get()[j][i];
}

void expectVec(const cVector& V, const std::vector<double>& Ra_want, double R_rel)
{
	ASSERT_EQ(V.size(), Ra_want.size());
	for (unsigned i = 0; i < V.size(); i++)
		EXPECT_TRUE(near(V.get()[i], Ra_want[i], R_rel)) << "element " << i;
}

struct xLinkRow { double eta, linkinv, logisClamped, mueta, gLinkinv, gMueta, gVariance; };

const xLinkRow Xa_links[] = {
	// links: eta, binomial()$linkinv(eta), pmin(pmax(plogis(eta), eps), 1 - eps), binomial()$mu.eta(eta), gaussian()$linkinv(eta), gaussian()$mu.eta(eta), gaussian()$variance(gaussian()$linkinv(eta))
	{ -INF, 2.2204460492503126e-16, 2.2204460492503131e-16, 2.2204460492503131e-16, -INF, 1, 1 },
	{ -1e+308, 2.2204460492503126e-16, 2.2204460492503131e-16, 2.2204460492503131e-16, -1e+308, 1, 1 },
	{ -800, 2.2204460492503126e-16, 2.2204460492503131e-16, 2.2204460492503131e-16, -800, 1, 1 },
	{ -745.20000000000005, 2.2204460492503126e-16, 2.2204460492503131e-16, 2.2204460492503131e-16, -745.20000000000005, 1, 1 },
	{ -40, 2.2204460492503126e-16, 2.2204460492503131e-16, 2.2204460492503131e-16, -40, 1, 1 },
	{ -36.049999999999997, 2.2204460492503126e-16, 2.2204460492503131e-16, 2.2204460492503131e-16, -36.049999999999997, 1, 1 },
	{ -33, 2.2204460492503126e-16, 4.6588861451033756e-15, 2.2204460492503131e-16, -33, 1, 1 },
	{ -30.5, 2.2204460492503126e-16, 5.6756852326323996e-14, 2.2204460492503131e-16, -30.5, 1, 1 },
	{ -30, 9.3576229688393001e-14, 9.3576229688392989e-14, 9.3576229688384254e-14, -30, 1, 1 },
	{ -29.899999999999999, 1.0341772767477808e-13, 1.0341772767477808e-13, 1.0341772767476737e-13, -29.899999999999999, 1, 1 },
	{ -20, 2.0611536181902033e-09, 2.0611536181902037e-09, 2.0611536139418492e-09, -20, 1, 1 },
	{ -5, 0.0066928509242848563, 0.0066928509242848554, 0.0066480566707901563, -5, 1, 1 },
	{ -1, 0.2689414213699951, 0.2689414213699951, 0.19661193324148188, -1, 1, 1 },
	{ -1e-10, 0.499999999975, 0.499999999975, 0.25, -1e-10, 1, 1 },
	{ 0, 0.5, 0.5, 0.25, 0, 1, 1 },
	{ 1e-10, 0.500000000025, 0.500000000025, 0.25, 1e-10, 1, 1 },
	{ 0.5, 0.62245933120185459, 0.62245933120185459, 0.23500371220159449, 0.5, 1, 1 },
	{ 1, 0.7310585786300049, 0.7310585786300049, 0.19661193324148185, 1, 1, 1 },
	{ 5, 0.99330714907571516, 0.99330714907571527, 0.0066480566707901546, 5, 1, 1 },
	{ 20, 0.99999999793884642, 0.99999999793884631, 2.0611536139418496e-09, 20, 1, 1 },
	{ 29.899999999999999, 0.99999999999989653, 0.99999999999989653, 1.0341772767476739e-13, 29.899999999999999, 1, 1 },
	{ 30, 0.99999999999990641, 0.99999999999990652, 9.3576229688384229e-14, 30, 1, 1 },
	{ 30.5, 0.99999999999999978, 0.99999999999994316, 2.2204460492503131e-16, 30.5, 1, 1 },
	{ 33, 0.99999999999999978, 0.99999999999999534, 2.2204460492503131e-16, 33, 1, 1 },
	{ 36.049999999999997, 0.99999999999999978, 0.99999999999999978, 2.2204460492503131e-16, 36.049999999999997, 1, 1 },
	{ 40, 0.99999999999999978, 0.99999999999999978, 2.2204460492503131e-16, 40, 1, 1 },
	{ 700, 0.99999999999999978, 0.99999999999999978, 2.2204460492503131e-16, 700, 1, 1 },
	{ 800, 0.99999999999999978, 0.99999999999999978, 2.2204460492503131e-16, 800, 1, 1 },
	{ 1e+308, 0.99999999999999978, 0.99999999999999978, 2.2204460492503131e-16, 1e+308, 1, 1 },
	{ INF, 0.99999999999999978, 0.99999999999999978, 2.2204460492503131e-16, INF, 1, 1 },
};

// All rows in one vector, so the element-wise loops see every value at its
// own position.
TEST(VestralGlm, GaussianAndBinomialLinksMatchR)
{
	std::vector<double> Ra_eta;
	for (const xLinkRow& X : Xa_links)
		Ra_eta.push_back(X.eta);
	cVector V_eta = vecOf(Ra_eta);

	cVector V_mu = getmu(V_eta, VESTRAL_FAMILY_BINOMIAL);
	cVector V_me = getmueta(V_eta, VESTRAL_FAMILY_BINOMIAL);
	cVector V_gmu = getmu(V_eta, VESTRAL_FAMILY_GAUSSIAN);
	cVector V_gme = getmueta(V_eta, VESTRAL_FAMILY_GAUSSIAN);
	cVector V_gv = getvmu(V_gmu, VESTRAL_FAMILY_GAUSSIAN);
	for (size_t i = 0; i < Ra_eta.size(); i++) {
		const xLinkRow& X = Xa_links[i];
		SCOPED_TRACE(X.eta);
		double R_mu = V_mu.get()[i];
		EXPECT_TRUE(near(R_mu, X.logisClamped, 4e-15));
		// Between 30 and about 36 in magnitude R's logit inverse jumps to its
		// bounds at once, while the mean here follows the logistic curve
		// until that meets the clamp; everywhere else the two agree.
		if (std::fabs(X.eta) <= 30.0 || std::fabs(X.eta) >= 36.05) {
			EXPECT_TRUE(near(R_mu, X.linkinv, 4e-15));
		}
		EXPECT_TRUE(near(V_me.get()[i], X.mueta, 1e-15));
		EXPECT_EQ(V_gmu.get()[i], X.gLinkinv);
		EXPECT_EQ(V_gme.get()[i], X.gMueta);
		EXPECT_EQ(V_gv.get()[i], X.gVariance);
	}
	// The derivative's switch: e^30 / (1 + e^30)^2 at 30, 2^-52 beyond
	cVector V_edge = getmueta(vecOf({ 30.0, 30.5, -30.0, -30.5 }), VESTRAL_FAMILY_BINOMIAL);
	EXPECT_EQ(V_edge.get()[0], std::exp(30.0) / ((1.0 + std::exp(30.0)) * (1.0 + std::exp(30.0))));
	EXPECT_EQ(V_edge.get()[1], 2.220446049250313e-16);
	EXPECT_EQ(V_edge.get()[3], 2.220446049250313e-16);
	// Not a number stays not a number
	cVector V_nan = vecOf({ NAN_ });
	EXPECT_TRUE(std::isnan(getmu(V_nan, VESTRAL_FAMILY_BINOMIAL).get()[0]));
	EXPECT_TRUE(std::isnan(getmueta(V_nan, VESTRAL_FAMILY_BINOMIAL).get()[0]));
	EXPECT_TRUE(std::isnan(getvmu(V_nan, VESTRAL_FAMILY_BINOMIAL).get()[0]));
	EXPECT_TRUE(std::isnan(getmu(V_nan, VESTRAL_FAMILY_GAUSSIAN).get()[0]));
	// An empty vector gives an empty result
	EXPECT_EQ(getmu(cVector(), VESTRAL_FAMILY_BINOMIAL).size(), 0u);
}

// Prevents the overflowing mean: e^eta / (e^eta + 1) with e^eta infinite
// gave a mean of 1000, a negative variance and a not-a-number
// log-likelihood, so a binomial fit with a large linear predictor diverged.
TEST(VestralGlm, BinomialMeanStaysInsideTheUnitInterval)
{
	cVector V_eta = vecOf({ 710.0, 800.0, 1e6, -800.0 });
	cVector V_mu = getmu(V_eta, VESTRAL_FAMILY_BINOMIAL);
	cVector V_var = getvmu(V_mu, VESTRAL_FAMILY_BINOMIAL);
	for (unsigned i = 0; i < 4; i++) {
		EXPECT_GE(V_mu.get()[i], EPS);
		EXPECT_LE(V_mu.get()[i], 1.0 - EPS);
		EXPECT_GE(V_var.get()[i], EPS);
	}
	EXPECT_EQ(V_mu.get()[1], 1.0 - EPS);
	EXPECT_EQ(V_mu.get()[3], EPS);
	const double Ra_y[] = { 0, 1, 1, 0 };
	EXPECT_TRUE(std::isfinite(getqi(Ra_y, V_mu.get(), 4, VESTRAL_FAMILY_BINOMIAL)));
}

TEST(VestralGlm, BinomialVarianceMatchesR)
{
	const double Ra_tab[][2] = {
		// binomial_variance: mu, binomial()$variance(mu)
		{ 2.2204460492503131e-16, 2.2204460492503126e-16 },
		{ 1e-10, 9.9999999989999997e-11 },
		{ 0.001, 0.0009990000000000001 },
		{ 0.10000000000000001, 0.090000000000000011 },
		{ 0.25, 0.1875 },
		{ 0.5, 0.25 },
		{ 0.75, 0.1875 },
		{ 0.90000000000000002, 0.089999999999999983 },
		{ 0.999, 0.00099900000000000097 },
		{ 0.99999999989999999, 1.0000000826403709e-10 },
		{ 0.99999999999999978, 2.2204460492503126e-16 },
	};
	std::vector<double> Ra_mu;
	for (const auto& X : Ra_tab)
		Ra_mu.push_back(X[0]);
	cVector V_var = getvmu(vecOf(Ra_mu), VESTRAL_FAMILY_BINOMIAL);
	for (size_t i = 0; i < Ra_mu.size(); i++)
		EXPECT_TRUE(near(V_var.get()[i], Ra_tab[i][1], 1e-15)) << Ra_mu[i];

	// A mean of exactly 1 is lowered by 0.001 first; R gives 0 at 0 and 1
	// (and 1e-300 at 1e-300), here the variance never drops below 2^-52
	cVector V_edge = getvmu(vecOf({ 1.0, 0.0, 1e-300, 1.5 }), VESTRAL_FAMILY_BINOMIAL);
	EXPECT_EQ(V_edge.get()[0], 0.999 * (1.0 - 0.999));
	EXPECT_EQ(V_edge.get()[1], EPS);
	EXPECT_EQ(V_edge.get()[2], EPS);
	EXPECT_EQ(V_edge.get()[3], EPS);
}

// Codes 3, 4 and 6 are the Poisson (log link), gamma (inverse link) and
// inverse Gaussian (inverse-square link) families; 5 has the logit mean and
// the squared binomial variance.
TEST(VestralGlm, OtherFamiliesMatchR)
{
	struct xTab {
		unsigned N_code;
		std::vector<std::vector<double> > Ra_rows;  // eta, linkinv, mu.eta, variance(linkinv)
	} Xa[] = {
		{ 3, {
			// poisson_links: eta, poisson()$linkinv(eta), poisson()$mu.eta(eta), poisson()$variance(linkinv)
			{ -30, 9.3576229688401748e-14, 9.3576229688401748e-14, 9.3576229688401748e-14 },
			{ -5, 0.006737946999085467, 0.006737946999085467, 0.006737946999085467 },
			{ -1, 0.36787944117144233, 0.36787944117144233, 0.36787944117144233 },
			{ 0, 1, 1, 1 },
			{ 0.5, 1.6487212707001282, 1.6487212707001282, 1.6487212707001282 },
			{ 3, 20.085536923187668, 20.085536923187668, 20.085536923187668 },
			{ 20, 485165195.40979028, 485165195.40979028, 485165195.40979028 },
			{ 30, 10686474581524.463, 10686474581524.463, 10686474581524.463 },
		} },
		{ 4, {
			// gamma_links: eta, Gamma()$linkinv(eta), Gamma()$mu.eta(eta), Gamma()$variance(linkinv)
			{ -4, -0.25, -0.0625, 0.0625 },
			{ -0.5, -2, -4, 4 },
			{ 0.01, 100, -10000, 10000 },
			{ 0.25, 4, -16, 16 },
			{ 1, 1, -1, 1 },
			{ 3, 0.33333333333333331, -0.1111111111111111, 0.1111111111111111 },
			{ 1000, 0.001, -9.9999999999999995e-07, 9.9999999999999995e-07 },
		} },
		{ 6, {
			// invgauss_links: eta, inverse.gaussian()$linkinv(eta), inverse.gaussian()$mu.eta(eta), inverse.gaussian()$variance(linkinv)
			{ 0.01, 10, -500, 1000 },
			{ 0.25, 2, -4, 8 },
			{ 1, 1, -0.5, 1 },
			{ 3, 0.57735026918962584, -0.096225044864937631, 0.19245008972987535 },
			{ 1000, 0.031622776601683791, -1.5811388300841898e-05, 3.1622776601683789e-05 },
		} },
	};
	for (const xTab& X : Xa) {
		SCOPED_TRACE(X.N_code);
		std::vector<double> Ra_eta;
		for (const auto& R : X.Ra_rows)
			Ra_eta.push_back(R[0]);
		cVector V_eta = vecOf(Ra_eta);
		cVector V_mu = getmu(V_eta, X.N_code);
		cVector V_me = getmueta(V_eta, X.N_code);
		cVector V_var = getvmu(V_mu, X.N_code);
		for (size_t i = 0; i < Ra_eta.size(); i++) {
			SCOPED_TRACE(Ra_eta[i]);
			EXPECT_TRUE(near(V_mu.get()[i], X.Ra_rows[i][1], 4e-15));
			EXPECT_TRUE(near(V_me.get()[i], X.Ra_rows[i][2], 4e-15));
			EXPECT_TRUE(near(V_var.get()[i], X.Ra_rows[i][3], 1e-14));
		}
	}
	// Poisson: the derivative where e^eta underflows is 2^-52 (as R's), the
	// mean follows e^eta down to 0; a mean of 0 has variance 1e-5
	cVector V_low = vecOf({ -800.0 });
	EXPECT_EQ(getmueta(V_low, 3).get()[0], 2.220446049250313e-16);
	EXPECT_EQ(getmu(V_low, 3).get()[0], 0.0);
	cVector V_zero = vecOf({ 0.0, 2.0 });
	EXPECT_EQ(getvmu(V_zero, 3).get()[0], 1e-5);
	EXPECT_EQ(getvmu(V_zero, 4).get()[0], 1e-8);
	EXPECT_EQ(getvmu(V_zero, 6).get()[0], 1e-8);
	EXPECT_EQ(getvmu(V_zero, 6).get()[1], 8.0);
	// Code 5: logistic mean and derivative, variance (mu (1 - mu))^2
	cVector V_eta5 = vecOf({ -800.0, 1.0, 40.0 });
	expectVec(getmu(V_eta5, 5), { EPS, 0.7310585786300049, 1.0 - EPS }, 4e-15);
	expectVec(getmueta(V_eta5, 5), { EPS, 0.19661193324148185, EPS }, 4e-15);
	expectVec(getvmu(vecOf({ 0.5, 0.1, 1.0 }), 5), { 0.0625, 0.0081, 0.0 }, 1e-15);
}

TEST(VestralGlm, UndefinedCodesStopTheRun)
{
	cVector V = vecOf({ 0.5 });
	EXPECT_EXIT(getvmu(V, 7), ExitedWithCode(1), "SYSERR: k is not yet defined");
	EXPECT_EXIT(getmu(V, 7), ExitedWithCode(1), "SYSERR: k is not yet defined");
	EXPECT_EXIT(getmueta(V, 7), ExitedWithCode(1), "SYSERR: k is not yet defined");
	EXPECT_EXIT(getmu(V, 0), ExitedWithCode(1), "SYSERR: Unknown family code \\[0\\]");
	EXPECT_EXIT(getmueta(V, 8), ExitedWithCode(1), "SYSERR: Unknown family code \\[8\\]");
	EXPECT_EXIT(getvmu(V, 8), ExitedWithCode(1), "SYSERR: Unknown family code \\[8\\]");
}

// Quasi-log-likelihood and deviance of each family on one fixture.
TEST(VestralGlm, FitMeasuresMatchR)
{
	struct xCase {
		unsigned N_code;
		std::vector<double> Ra_y, Ra_mu;
		double R_qi, R_dev;
	} Xa[] = {
		// qi_gaussian: -0.5 * sum(gaussian()$dev.resids(y, mu, 1)), sum(gaussian()$dev.resids(y, mu, 1))
		{ 1, { 0, 1.5, -2, 3.25, 10 }, { 0.5, 1, -1.75, 3, 2 }, -32.3125, 64.625 },
		// qi_binomial: sum(dbinom(y[1:6], 1, mu[1:6], log = TRUE)), 2 * (sum(log(1e-5 + 1 / (1 - mu[y == 0]))) + sum(log(1 / (1e-5 + mu[y == 1]))))
		// The log-likelihood over the six 0/1 rows; y = 0.5 adds nothing to
		// the deviance.
		{ 2, { 0, 1, 1, 0, 1, 0, 0.5 }, { 0.2, 0.7, EPS, 1 - EPS, 0.5, 0.999, 0.3 }, -80.268027733029328,
			111.4745470668319 },
		// qi_poisson: sum(dpois(y, mu, log = TRUE) + lfactorial(y)), sum(poisson()$dev.resids(y, mu, 1))
		{ 3, { 0, 1, 4, 0, 7 }, { 0.3, 1.2, 3.5, 2, 9 }, 4.5739454721289636, 5.1852060314755866 },
		// qi_gamma: sum(dexp(y, 1 / mu, log = TRUE)), sum(Gamma()$dev.resids(y, mu, 1))
		{ 4, { 0.5, 1, 4, 2.5 }, { 1, 1.2, 3, 5 }, -6.0570384245628315, 0.89520102425746195 },
		// dev_code5: sum((y - mu)^2 / (mu^2 * y)), no log-likelihood
		{ 5, { 0.5, 1, 4, 2.5 }, { 0.2, 0.4, 0.6, 0.9 }, 0.0, 16.041975308641973 },
		// Codes without measures
		{ 6, { 0.5, 1 }, { 0.2, 0.4 }, 0.0, 0.0 },
		{ 7, { 0.5, 1 }, { 0.2, 0.4 }, 0.0, 0.0 },
		{ 9, { 0.5, 1 }, { 0.2, 0.4 }, 0.0, 0.0 },
	};
	for (const xCase& X : Xa) {
		SCOPED_TRACE(X.N_code);
		unsigned N = (unsigned)X.Ra_y.size();
		double R_qi = getqi(X.Ra_y.data(), X.Ra_mu.data(), X.N_code == 2 ? 6 : N, X.N_code);
		EXPECT_TRUE(near(R_qi, X.R_qi, 1e-14));
		EXPECT_TRUE(near(getdeviance(X.Ra_y.data(), X.Ra_mu.data(), N, X.N_code), X.R_dev, 1e-14));
	}
	// Prevents the not-a-number Poisson measures of a zero count: y ln(y / mu)
	// and y ln mu were 0 x (-inf) at y = 0; they count as 0 (their limit).
	const double Ra_y[] = { 0.0, 0.0 }, Ra_mu[] = { 0.0, 2.0 };
	EXPECT_EQ(getdeviance(Ra_y + 1, Ra_mu + 1, 1, 3), 4.0);
	EXPECT_EQ(getqi(Ra_y, Ra_mu, 2, 3), -2.0);
	// No pairs: 0 for every family
	EXPECT_EQ(getqi(Ra_y, Ra_mu, 0, 2), 0.0);
	EXPECT_EQ(getdeviance(Ra_y, Ra_mu, 0, 2), 0.0);
}

TEST(VestralGlm, LinkfunGivesWorkingResponseAndWeight)
{
	// Gaussian: z = y and w = 1 whatever eta; the outputs are replaced
	cVector V_eta = vecOf({ -3.0, 0.0, 12.5, 1e3, -0.25 });
	cVector V_y = vecOf({ 1.5, -2.0, 12.5, 7.0, 0.0 });
	cVector V_mu(2), V_var(9), V_z((double)42.0, 3), V_w;
	linkfun(V_eta, V_y, VESTRAL_FAMILY_GAUSSIAN, V_mu, V_var, V_z, V_w);
	expectVec(V_mu, { -3.0, 0.0, 12.5, 1e3, -0.25 }, 0.0);
	expectVec(V_var, { 1, 1, 1, 1, 1 }, 0.0);
	expectVec(V_z, { 1.5, -2.0, 12.5, 7.0, 0.0 }, 0.0);
	expectVec(V_w, { 1, 1, 1, 1, 1 }, 0.0);

	// Binomial, from R's values: mu = linkinv(eta), m = mu.eta(eta),
	// z = eta + (y - mu) / m, w = m^2 / (mu (1 - mu))
	struct { double eta, y, mu, m; } Xa[] = {
		{ -1, 1, 0.2689414213699951, 0.19661193324148188 },
		{ 0, 0, 0.5, 0.25 },
		{ 0.5, 1, 0.62245933120185459, 0.23500371220159449 },
		{ 5, 0, 0.99330714907571516, 0.0066480566707901546 },
		{ -20, 1, 2.0611536181902033e-09, 2.0611536139418492e-09 },
	};
	std::vector<double> Ra_eta, Ra_y, Ra_z, Ra_w;
	for (const auto& X : Xa) {
		Ra_eta.push_back(X.eta);
		Ra_y.push_back(X.y);
		Ra_z.push_back(X.eta + (X.y - X.mu) / X.m);
		Ra_w.push_back(X.m * X.m / (X.mu * (1.0 - X.mu)));
	}
	linkfun(vecOf(Ra_eta), vecOf(Ra_y), VESTRAL_FAMILY_BINOMIAL, V_mu, V_var, V_z, V_w);
	expectVec(V_z, Ra_z, 1e-13);
	expectVec(V_w, Ra_w, 1e-13);

	EXPECT_EXIT(linkfun(V_eta, vecOf({ 1.0 }), 1, V_mu, V_var, V_z, V_w), ExitedWithCode(1),
		"Dimension error on \\[Working response\\], source wants \\[5\\] but target have \\[1\\]");
}

const std::vector<std::vector<double> > S3 = { { 4, 1, 0.5 }, { 1, 3, -0.2 }, { 0.5, -0.2, 2 } };

std::vector<std::vector<double> > hilbert(unsigned n)
{
	std::vector<std::vector<double> > H(n, std::vector<double>(n));
	for (unsigned i = 0; i < n; i++)
		for (unsigned j = 0; j < n; j++)
			H[i][j] = 1.0 / (i + j + 1);
	return H;
}

TEST(VestralGlm, SymmetricSolvesMatchR)
{
	struct xCase {
		const char* S_name;
		std::vector<std::vector<double> > S;
		std::vector<double> b, want;
		double R_rel;
	} Xa[] = {
		// spd3: solve(S3, b3)
		{ "spd3", S3, { 1, -2, 0.5 }, { 0.44566778362853043, -0.81139301101005268, 0.057443752991862121 }, 1e-13 },
		// hilbert5: solve(H5, b5); kappa(H5, exact = TRUE) = 476607, so the
		// Cholesky solve keeps about 476607 x 2^-52 = 1e-10 relative
		{ "hilbert5", hilbert(5), { 1, 0, -1, 2, 0.5 },
			{ -3509.9999999986394, 66059.999999984881, -285179.99999996152, 430499.99999996903,
				-210419.99999999441 }, 1e-9 },
		// indefinite2: solve(matrix(c(1, 2, 2, 1), 2), c(3, 3)); no Cholesky
		// factor, solved through the square
		{ "indefinite2", { { 1, 2 }, { 2, 1 } }, { 3, 3 }, { 1, 1 }, 1e-14 },
		// singular2: ginv(S1 %*% S1) %*% S1 %*% c(2, 4): the pseudo-inverse
		// fallback gives the minimum-norm solution
		{ "singular2", { { 1, 1 }, { 1, 1 } }, { 2, 4 }, { 1.4999999999999996, 1.4999999999999996 }, 1e-13 },
		// one: solve(matrix(-2.5), 5)
		{ "one", { { -2.5 } }, { 5 }, { -2 }, 1e-15 },
		{ "diagonal2", { { 2, 0 }, { 0, 0.5 } }, { 1, 1 }, { 0.5, 2 }, 1e-15 },
	};
	for (const xCase& X : Xa) {
		SCOPED_TRACE(X.S_name);
		cSymMatrix S = symOf(X.S);
		expectVec(mldivide(S, vecOf(X.b)), X.want, X.R_rel);
	}

	// Several right-hand sides at once
	const double Ra_want[3][2] = {
		// spd3_matrix: solve(S3, B32)
		{ 0.44566778362853043, 0.93729056965055058 },
		{ -0.81139301101005268, -0.36381043561512688 },
		{ 0.057443752991862121, -0.77070368597415029 },
	};
	cStdMatrix M_x = mldivide(symOf(S3), stdOf({ { 1, 3 }, { -2, 0 }, { 0.5, -1 } }));
	ASSERT_EQ(M_x.row(), 3u);
	ASSERT_EQ(M_x.col(), 2u);
	for (unsigned i = 0; i < 3; i++)
		for (unsigned j = 0; j < 2; j++)
			EXPECT_TRUE(near(M_x.get()[i][j], Ra_want[i][j], 1e-13));
}

// The Cholesky kernels on rows the caller owns: the leading corner of a
// larger buffer gives the bits of an exact-size one (the fits keep one
// buffer for every order), the solution solves the system, several right
// sides at once agree with one at a time; a matrix that is not positive
// definite is refused.
TEST(VestralGlm, CholeskyKernels)
{
	const unsigned n = 37, n_big = 50, m = 3;
	std::mt19937 X_rng(11);
	std::uniform_real_distribution<double> X_u(-1.0, 1.0);
	cSymMatrix S(n, (char)0), S_big(n_big, (char)0), L(n, (char)0), L_big(n_big, (char)0);
	for (unsigned a = 0; a < n; a++)
		for (unsigned b = 0; b <= a; b++)
			S.get()[a][b] = S_big.get()[a][b] = a == b ? n + X_u(X_rng) : X_u(X_rng);
	ASSERT_TRUE(cholFactor(S.get(), L.get(), n));
	ASSERT_TRUE(cholFactor(S_big.get(), L_big.get(), n));
	cStdMatrix B(n, m);
	for (unsigned a = 0; a < n; a++)
		for (unsigned j = 0; j < m; j++)
			B.get()[a][j] = X_u(X_rng);
	std::vector<std::vector<double> > Ra_col(m, std::vector<double>(n)), Ra_big = Ra_col;
	for (unsigned j = 0; j < m; j++) {
		for (unsigned a = 0; a < n; a++)
			Ra_col[j][a] = Ra_big[j][a] = B.get()[a][j];
		cholSolve(L.get(), Ra_col[j].data(), n);
		cholSolve(L_big.get(), Ra_big[j].data(), n);
		EXPECT_EQ(Ra_col[j], Ra_big[j]);
		// S x = b to rounding
		for (unsigned a = 0; a < n; a++) {
			double R_sum = 0.0;
			for (unsigned b = 0; b < n; b++)
				R_sum += (b <= a ? S.get()[a][b] : S.get()[b][a]) * Ra_col[j][b];
			EXPECT_NEAR(R_sum, B.get()[a][j], 1e-13);
		}
	}
	cholSolveRows(L.get(), B.get(), n, m);
	for (unsigned a = 0; a < n; a++)
		for (unsigned j = 0; j < m; j++)
			EXPECT_NEAR(B.get()[a][j], Ra_col[j][a], 1e-15);
	// Indefinite, zero, NaN: no factor
	for (double R_d : { -1.0, 0.0, std::numeric_limits<double>::quiet_NaN() }) {
		S.get()[n - 1][n - 1] = R_d;
		EXPECT_FALSE(cholFactor(S.get(), L.get(), n)) << R_d;
	}
}

// The large systems' factor from the machine's OpenBLAS: L L' = A to
// rounding and close to cholFactor's, the same bits when several threads
// factor at once (the fits call it from every pool thread), and a system that
// is not positive definite refused.
TEST(VestralGlm, LapackCholeskyFactor)
{
	if (!lapackLoad())
		GTEST_SKIP() << "no OpenBLAS on this machine";
	const unsigned n = 300;
	std::mt19937 X_rng(5);
	std::uniform_real_distribution<double> X_u(-1.0, 1.0);
	cSymMatrix S(n, (char)0), L(n, (char)0);
	std::vector<double> Ra_a((size_t)n * n, 0.0);
	for (unsigned a = 0; a < n; a++)
		for (unsigned b = 0; b <= a; b++)
			Ra_a[(size_t)a * n + b] = S.get()[a][b] = a == b ? n + X_u(X_rng) : X_u(X_rng);
	ASSERT_TRUE(cholFactor(S.get(), L.get(), n));
	std::vector<double> Ra_f = Ra_a;
	ASSERT_TRUE(lapackCholFactor(Ra_f.data(), n));
	for (unsigned a = 0; a < n; a++)
		for (unsigned b = 0; b <= a; b++) {
			const double R_l = Ra_f[(size_t)a * n + b];
			EXPECT_NEAR(R_l, L.get()[a][b], 1e-12 * std::fabs(L.get()[a][a])) << a << "," << b;
			double R_sum = 0.0;
			for (unsigned c = 0; c <= b; c++)
				R_sum += Ra_f[(size_t)a * n + c] * Ra_f[(size_t)b * n + c];
			EXPECT_NEAR(R_sum, S.get()[a][b], 1e-11 * n) << a << "," << b;
		}
	std::vector<std::vector<double> > Ra_t(4, Ra_a);
	std::vector<int> Na_ok(4, 0);
	std::vector<std::thread> Xa_thr;
	for (unsigned t = 0; t < 4; t++)
		Xa_thr.emplace_back([&, t] { Na_ok[t] = lapackCholFactor(Ra_t[t].data(), n); });
	for (std::thread& X : Xa_thr)
		X.join();
	for (unsigned t = 0; t < 4; t++) {
		EXPECT_TRUE(Na_ok[t]);
		for (unsigned a = 0; a < n; a++)
			EXPECT_EQ(memcmp(Ra_t[t].data() + (size_t)a * n, Ra_f.data() + (size_t)a * n,
				sizeof(double) * (a + 1)), 0) << "thread " << t << " row " << a;
	}
	for (double R_d : { -1.0, 0.0, std::numeric_limits<double>::quiet_NaN() }) {
		std::vector<double> Ra_bad = Ra_a;
		Ra_bad[(size_t)(n - 1) * n + n - 1] = R_d;
		EXPECT_FALSE(lapackCholFactor(Ra_bad.data(), n)) << R_d;
	}
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Fault prevented: a pool thread's first factorisation under an address-space
// limit hung in the library's buffer allocation, which retries for ever; the
// run now stops with the out-of-memory banner.
TEST(VestralGlm, LapackFactorUnderAnAddressSpaceLimit)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	if (!lapackLoad())
		GTEST_SKIP() << "no OpenBLAS on this machine";
	EXPECT_EXIT(
		{
			const unsigned n = 300;
			std::vector<double> Ra_a((size_t)n * n, 0.0);
			for (unsigned a = 0; a < n; a++)
				Ra_a[(size_t)a * n + a] = 1.0;
			testutil::limitAddressSpace((unsigned long long)64 << 20);
			std::thread X([&] { lapackCholFactor(Ra_a.data(), n); });
			X.join();
			fprintf(stderr, "returned\n");
			_exit(0);
		},
		::testing::ExitedWithCode(1), "FAIL_MEMALLOC_W_SYSMSG.*does not fit under the address-space limit");
}
#endif

// An inverse that fails gives an empty result for the fit to notice.
TEST(VestralGlm, FailedSymmetricSolvesAreEmpty)
{
	cSymMatrix S = symOf({ { 0.0 } });
	cVector V_x = mldivide(S, vecOf({ 1.0 }));
	EXPECT_EQ(V_x.size(), 0u);
	cStdMatrix M_x = mldivide(S, stdOf({ { 1.0, 2.0 } }));
	EXPECT_EQ(M_x.row(), 0u);
	EXPECT_EQ(M_x.col(), 0u);
	// An empty system gives an empty solution
	EXPECT_EQ(mldivide(cSymMatrix(), cVector()).size(), 0u);
}

// Prevents the wrong solution of the general overload: it multiplied the
// right side by A instead of A', so (A'A)^-1 A b solved A x = b only for
// symmetric A.
TEST(VestralGlm, GeneralSolveIsLeastSquares)
{
	// general3: solve(A3, b3), A3 not symmetric
	cStdMatrix A3 = stdOf({ { 2, 1, -1 }, { -1, 3, 0.25 }, { 0.5, 1, 4 } });
	expectVec(mldivide(A3, vecOf({ 1, -2, 0.5 })),
		{ 0.77593360995850624, -0.41908713692946059, 0.13278008298755184 }, 1e-13);
	// lsq53: qr.solve(A53, b53), a quadratic fitted to five points
	cStdMatrix A53 = stdOf({ { 1, 0, 0 }, { 1, 1, 1 }, { 1, 2, 4 }, { 1, 3, 9 }, { 1, 4, 16 } });
	expectVec(mldivide(A53, vecOf({ 1, 2.5, 2, 4, 8 })),
		{ 1.471428571428572, -0.59285714285714231, 0.53571428571428548 }, 1e-13);
	// A zero matrix: the inverse fails, the eigen pseudo-inverse gives 0
	expectVec(mldivide(stdOf({ { 0.0 } }), vecOf({ 3.0 })), { 0.0 }, 0.0);
	EXPECT_EXIT(mldivide(A3, vecOf({ 1, 2 })), ExitedWithCode(1), "Incorrect dimension");
}

// Eight threads solve at once, half of them singular systems that take the
// pseudo-inverse fallback; each gets the single-thread result bit for bit.
TEST(VestralGlm, SolvesOnSeveralThreads)
{
	cSymMatrix S_reg = symOf(S3), S_sing = symOf({ { 1, 1 }, { 1, 1 } });
	cVector V_regB = vecOf({ 1, -2, 0.5 }), V_singB = vecOf({ 2, 4 });
	std::vector<double> Ra_reg, Ra_sing;
	{
		cVector V = mldivide(S_reg, V_regB);
		Ra_reg.assign(V.get(), V.get() + V.size());
		cVector W = mldivide(S_sing, V_singB);
		Ra_sing.assign(W.get(), W.get() + W.size());
	}
	std::vector<std::vector<double> > Ra_got(8);
	std::vector<std::thread> Xa_thr;
	for (unsigned t = 0; t < 8; t++)
		Xa_thr.emplace_back([&, t]() {
			for (unsigned k = 0; k < 50; k++) {
				cVector V = t % 2 ? mldivide(S_sing, V_singB) : mldivide(S_reg, V_regB);
				Ra_got[t].assign(V.get(), V.get() + V.size());
			}
		});
	for (std::thread& X : Xa_thr)
		X.join();
	for (unsigned t = 0; t < 8; t++)
		EXPECT_EQ(Ra_got[t], t % 2 ? Ra_sing : Ra_reg) << t;
}

// T = 3 measures of n = 5 samples.
struct xGee {
	cStdMatrix Y = stdOf({ { 1, 0, 1, 1, 0 }, { 2.5, 1.5, 0.5, 3, 2 }, { 0, 1, 1, 0, 0 } });
	cStdMatrix M = stdOf({ { 0.6, 0.4, 0.7, 0.5, 0.3 }, { 2, 1.8, 1, 2.2, 1.9 }, { 0.2, 0.6, 0.5, 0.4, 0.1 } });
	cStdMatrix V = stdOf({ { 0.24, 0.24, 0.21, 0.25, 0.21 }, { 1, 1, 1, 1, 1 }, { 0.16, 0.24, 0.25, 0.24, 0.09 } });
};

// gee_scalars: phi, alpha exchangeable, alpha AR-1
const double R_phi = 0.47499470899470903, R_aEx = -0.23012389487044266, R_aAr = -0.1307539848919361;

void expectSym(const cSymMatrix& S, const std::vector<std::vector<double> >& Ra_want, double R_rel)
{
	ASSERT_EQ(S.size(), Ra_want.size());
	for (unsigned i = 0; i < S.size(); i++)
		for (unsigned j = 0; j <= i; j++)
			EXPECT_TRUE(near(at(S, i, j), Ra_want[i][j], R_rel)) << i << "," << j;
}

TEST(VestralGlm, WorkingCorrelationMatchesR)
{
	xGee X;
	struct xCase {
		const char* S_structure;
		std::vector<std::vector<double> > Ra_R;
	} Xa[] = {
		{ "independence", { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } } },
		{ "exchangeable", { { 1, R_aEx, R_aEx }, { R_aEx, 1, R_aEx }, { R_aEx, R_aEx, 1 } } },
		// AR-1 with T = 3: [[1], [a, 1], [a^2, a, 1]]
		{ "AR-1", { { 1, R_aAr, R_aAr * R_aAr }, { R_aAr, 1, R_aAr }, { R_aAr * R_aAr, R_aAr, 1 } } },
		// gee_unstructured: tcrossprod(E) / (n * phi), diagonal 1
		{ "unstructured", { { 1, 0.44649131547661353, -0.42886371482745589 },
			{ 0.44649131547661353, 1, -0.70799928526048572 },
			{ -0.42886371482745589, -0.70799928526048572, 1 } } },
		// Names are exact: anything else leaves R all zero
		{ "ar-1", { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } } },
		{ nullptr, { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } } },
	};
	for (const xCase& Xc : Xa) {
		SCOPED_TRACE(Xc.S_structure ? Xc.S_structure : "(null)");
		cSymMatrix R(1u, (char)0);  // replaced
		EXPECT_TRUE(near(getRi(5, X.Y, X.M, X.V, 3, Xc.S_structure, R), R_phi, 1e-14));
		expectSym(R, Xc.Ra_R, 1e-13);
	}
	EXPECT_EXIT({ cSymMatrix R; getRi(5, X.Y, X.M, X.V, 2, "AR-1", R); }, ExitedWithCode(1),
		"Incorrect dimension");
	EXPECT_EXIT({ cSymMatrix R; getRi(4, X.Y, X.M, X.V, 3, "AR-1", R); }, ExitedWithCode(1),
		"Incorrect dimension");
}

TEST(VestralGlm, InverseCovarianceBlockMatchesR)
{
	xGee X;
	struct xCase {
		const char* S_structure;
		std::vector<std::vector<double> > Ra_want;
	} Xa[] = {
		// gee_avai_ar1: solve(D %*% Rar %*% D), D = diag(sqrt(V[, 1]))
		{ "AR-1", { { 4.2391415941982284, 0.27154291587248514, 1.4456028966473393e-17 },
			{ 0.27154291587248508, 1.0347879652151499, 0.33257079357754382 },
			{ -1.103060766216812e-17, 0.33257079357754382, 6.3587123912973418 } } },
		// gee_avai_unstructured: solve(D %*% Run %*% D)
		{ "unstructured", { { 5.3752564390617561, -0.75427903308992905, 1.4882735680078003 },
			{ -0.75427903308992883, 2.1109084134777789, 3.3401200872451575 },
			{ 1.4882735680077999, 3.3401200872451575, 12.943720246625331 } } },
		// The identity: 1 / V[i][0] on the diagonal
		{ "independence", { { 1 / 0.24, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 / 0.16 } } },
	};
	for (const xCase& Xc : Xa) {
		SCOPED_TRACE(Xc.S_structure);
		cSymMatrix R;
		double R_scale = getRi(5, X.Y, X.M, X.V, 3, Xc.S_structure, R);
		cSymMatrix B = getAVAi(5, 3, X.V, R, R_scale);
		ASSERT_EQ(B.size(), 3u);
		for (unsigned i = 0; i < 3; i++)
			for (unsigned j = 0; j <= i; j++) {
				// The AR-1 corner is 0 up to rounding
				if (std::fabs(Xc.Ra_want[i][j]) < 1e-15)
					EXPECT_LT(std::fabs(at(B, i, j)), 1e-14);
				else
					EXPECT_TRUE(near(at(B, i, j), Xc.Ra_want[i][j], 1e-13)) << i << "," << j;
			}
	}
	cSymMatrix R2(2u, (char)0);
	EXPECT_EXIT(getAVAi(5, 3, X.V, R2, 1.0), ExitedWithCode(1), "Incorrect dimension");
}

} // namespace
