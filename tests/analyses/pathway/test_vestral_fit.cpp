// The penalised pathway fit on a small fixture (40 samples, 7 memberships of
// 6 genes in 3 pathways, one gene in two of them; a Gaussian and a binomial
// phenotype), made once with R version 4.2.2 by
//
//     Rscript tests/data/ref/make_fit_ref.R tests/data/vestral
//
// which also holds an independent R transcription of the fit and writes its
// results, lm() and glm() fits on its final scores to fit_ref.txt. Checked
// here: the fits against that transcription (iterations, coefficients, gene
// weights, deviance), the pathway step's normal equations at convergence,
// the least-squares and logistic limits, several phenotypes with component
// flags, the first update, the failure paths, the refusals, the starting-
// weight stream and the missing-weight warning, the verbose lines, and
// fits running on several threads at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analyses/pathway/vestral_fit.h"
#include "analyses/pathway/vestral_glm.h"
#include "core/worker.h"
#include "support/numcheck.h"
#include "support/vestral_fixture.h"
#include "support/testutil.h"
#include "utils/linalg/matrices/std.h"
#include "utils/rand.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::AllOf;
using ::testing::HasSubstr;
using testutil::near;

namespace {

using vfix::readRows;
std::map<std::string, std::vector<double> > readRef()
{
	return vfix::readRef("fit_ref.txt");
}

using vfix::matOf;
using vfix::expectNear;

// Marks output slots that a failed fit must leave alone.
const double UNTOUCHED = 12345.0;

// Components: names, gene lists and rows of X.
struct xLayout {
	std::vector<std::string> Sa_comp;
	xGeneSetMap Xm_comp;
	std::vector<std::vector<int32_t> > Na_rows;
	unsigned J() const
	{
		unsigned n = 0;
		for (const auto& Na : Na_rows)
			n += (unsigned)Na.size();
		return n;
	}
};

// P1 = G1 G2 G3 (rows 0-2), P2 = G3 G4 (rows 3-4), P3 = G5 G6 (rows 5-6)
const xLayout X_three = { { "P1", "P2", "P3" },
	{ { "P1", { "G1", "G2", "G3" } }, { "P2", { "G3", "G4" } }, { "P3", { "G5", "G6" } } },
	{ { 0, 1, 2 }, { 3, 4 }, { 5, 6 } } };
// One component of G1 and G2
const xLayout X_one = { { "C" }, { { "C", { "G1", "G2" } } }, { { 0, 1 } } };

const xGeneWeightMap Xm_gw = { { "G1", 0.2 }, { "G2", 0.5 }, { "G3", 0.9 }, { "G4", 0.4 },
	{ "G5", 0.7 }, { "G6", 0.3 } };

struct xFit {
	int N_iter;
	std::vector<double> Ra_coef, Ra_w;
	double R_dev;
	double R_crit;  // the last convergence criterion
};

struct xProblem {
	const cStdMatrix* Mp_X;
	const cStdMatrix* Mp_Y;
	std::vector<unsigned> Na_family;
	std::vector<std::vector<int> > Na_flags;
	const xLayout* Xp_layout;
};

xFit fitOf(const xProblem& X_p, const xGeneWeightMap& Xm_w, double R_lG, double R_lP,
	unsigned N_maxIter, std::mt19937& X_rng, const xVestralGram* Xp_gram = nullptr)
{
	const xLayout& L = *X_p.Xp_layout;
	unsigned K = (unsigned)L.Sa_comp.size();
	xFit X_fit;
	X_fit.Ra_coef.assign((size_t)K * X_p.Mp_Y->row(), UNTOUCHED);
	X_fit.Ra_w.assign(L.J(), UNTOUCHED);
	X_fit.R_dev = UNTOUCHED;
	X_fit.R_crit = UNTOUCHED;
	cStdMatrix M_W(X_p.Mp_X->row(), K);
	X_fit.N_iter = run_VESTRAL(0, Xm_w, R_lG, R_lP, *X_p.Mp_X, *X_p.Mp_Y, X_p.Na_flags,
		X_p.Mp_X->col(), X_p.Na_family, X_p.Mp_X->row(), L.Sa_comp, L.Xm_comp, M_W, L.Na_rows,
		X_fit.Ra_coef.data(), X_fit.Ra_w.data(), &X_fit.R_dev, N_maxIter, &X_fit.R_crit, X_rng, Xp_gram);
	return X_fit;
}

xFit fitOf(const xProblem& X_p, double R_lG, double R_lP, unsigned N_maxIter = 400)
{
	std::mt19937 X_rng = fitStream(1, 0);
	return fitOf(X_p, Xm_gw, R_lG, R_lP, N_maxIter, X_rng);
}

void setOptions(const char* S_thr, bool B_verbose = false)
{
	std::vector<std::string> Sa = { "--prothr", S_thr };
	if (B_verbose)
		Sa.push_back("--verbose");
	testutil::parseOptions(Sa);
}

// The fixture: X, the Gaussian row, the binomial row and both rows.
struct xFixture {
	cStdMatrix M_X, M_yg, M_yb, M_Y;
	xFixture()
	{
		std::vector<std::vector<double> > Ra_y = readRows("fit_y.txt");
		M_X = matOf(readRows("fit_X.txt"));
		M_yg = matOf({ Ra_y[0] });
		M_yb = matOf({ Ra_y[1] });
		M_Y = matOf(Ra_y);
	}
};

// Scores of the components from the fitted weights (component after
// component, in row-list order).
cStdMatrix scoresOf(const cStdMatrix& M_X, const xLayout& L, const std::vector<double>& Ra_w)
{
	cStdMatrix M_F((unsigned)L.Na_rows.size(), M_X.col());
	size_t x = 0;
	for (size_t k = 0; k < L.Na_rows.size(); k++)
		for (int32_t r : L.Na_rows[k]) {
			for (unsigned s = 0; s < M_X.col(); s++)
				M_F.get()[k][s] += Ra_w[x] * M_X.get()[r][s];
			x++;
		}
	return M_F;
}

} // namespace

// Every reference case of the R transcription: iterations exactly, the
// coefficients (phenotype after phenotype), the weights (component after
// component) and the deviance.
TEST(VestralFit, FitsMatchTheReferenceTranscription)
{
	xFixture X_f;
	std::map<std::string, std::vector<double> > Xm_ref = readRef();
	const xProblem X_gauss = { &X_f.M_X, &X_f.M_yg, { 1 }, { { 1, 1, 1 } }, &X_three };
	const xProblem X_bin = { &X_f.M_X, &X_f.M_yb, { 2 }, { { 1 } }, &X_one };
	// The binomial row leaves P2 and P3 to the Gaussian one
	const xProblem X_multi = { &X_f.M_X, &X_f.M_Y, { 1, 2 }, { { 1, 1, 1 }, { 1, 0, 0 } },
		&X_three };
	struct {
		const char* S_ref;
		const xProblem* Xp;
		double R_lG, R_lP;
		const char* S_thr;
	} Xa_case[] = {
		{ "gauss", &X_gauss, 2, 5, "0.0001" },
		// A threshold nothing exceeds: the outputs hold the first update
		{ "first", &X_gauss, 2, 5, "1e6" },
		{ "lm", &X_gauss, 100, 1e-8, "0.0001" },
		{ "glm", &X_bin, 1e-8, 1e-8, "1e-7" },
		{ "multi", &X_multi, 3, 4, "0.0001" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_ref);
		std::string S = X_case.S_ref;
		setOptions(X_case.S_thr);
		xFit X_fit = fitOf(*X_case.Xp, X_case.R_lG, X_case.R_lP);
		EXPECT_EQ(X_fit.N_iter, (int)Xm_ref[S + "_iter"][0]);
		if (S == "lm") {
			expectNear(X_fit.Ra_w, Xm_ref["lm_w"], 1e-8);
			continue;
		}
		expectNear(X_fit.Ra_coef, Xm_ref[S + "_beta"], 1e-8);
		expectNear(X_fit.Ra_w, Xm_ref[S + "_w"], 1e-8);
		EXPECT_TRUE(near(X_fit.R_dev, Xm_ref[S + "_dev"][0], 1e-10));
	}
}

// At convergence the pathway step's system (F~ D F~' + lambda_P I) b = F~ D z
// holds for the returned coefficients and the scores of the returned weights
// (Gaussian: D = I, z = y); the intercept is eliminated through the first
// row. The deviance is the residual sum of squares plus 1e-5.
TEST(VestralFit, GaussianFitSolvesThePathwayEquations)
{
	xFixture X_f;
	std::map<std::string, std::vector<double> > Xm_ref = readRef();
	const xProblem X_gauss = { &X_f.M_X, &X_f.M_yg, { 1 }, { { 1, 1, 1 } }, &X_three };
	setOptions("0.0001");
	for (double R_lP : { 5.0, 0.5, 1e-8 }) {
		SCOPED_TRACE(R_lP);
		xFit X_fit = fitOf(X_gauss, 100, R_lP);
		ASSERT_GT(X_fit.N_iter, 0);
		cStdMatrix M_F = scoresOf(X_f.M_X, X_three, X_fit.Ra_w);
		const double* Ra_y = X_f.M_yg.get()[0];
		const unsigned N = 40, K = 3;
		const std::vector<double>& b = X_fit.Ra_coef;
		double R_ysum = 0.0, R_fb = 0.0;
		std::vector<double> Ra_fsum(K, 0.0);
		for (unsigned s = 0; s < N; s++) {
			R_ysum += Ra_y[s];
			for (unsigned k = 0; k < K; k++)
				Ra_fsum[k] += M_F.get()[k][s];
		}
		for (unsigned k = 0; k < K; k++)
			R_fb += Ra_fsum[k] * b[k];
		double R_b0 = (R_ysum - R_fb) / (N + R_lP);
		for (unsigned k = 0; k < K; k++) {
			double R_lhs = Ra_fsum[k] * R_b0 + R_lP * b[k], R_rhs = 0.0;
			for (unsigned l = 0; l < K; l++) {
				double R_ff = 0.0;
				for (unsigned s = 0; s < N; s++)
					R_ff += M_F.get()[k][s] * M_F.get()[l][s];
				R_lhs += R_ff * b[l];
			}
			for (unsigned s = 0; s < N; s++)
				R_rhs += M_F.get()[k][s] * Ra_y[s];
			EXPECT_NEAR(R_lhs, R_rhs, 1e-8 * std::fabs(R_rhs) + 1e-12) << "row " << k + 1;
		}
		double R_rss = 0.0;
		for (unsigned s = 0; s < N; s++) {
			double R_e = Ra_y[s] - R_b0;
			for (unsigned k = 0; k < K; k++)
				R_e -= b[k] * M_F.get()[k][s];
			R_rss += R_e * R_e;
		}
		EXPECT_TRUE(near(X_fit.R_dev, R_rss + 1e-5, 1e-10));
		if (R_lP == 1e-8) {
			// lm(y ~ F1 + F2 + F3) on R's final scores
			const std::vector<double>& Ra_lm = Xm_ref["lm_coef"];
			EXPECT_TRUE(near(R_b0, Ra_lm[0], 1e-7));
			expectNear(b, { Ra_lm[1], Ra_lm[2], Ra_lm[3] }, 1e-7);
			EXPECT_TRUE(near(X_fit.R_dev, Xm_ref["lm_rss"][0] + 1e-5, 1e-8));
		}
	}
}

// One component, both penalties near 0: the fit is the logistic regression
// on its score (glm(y ~ f, binomial)) and, through the gene weights, on the
// genes themselves (glm(y ~ X1 + X2, binomial)); the deviance is glm's plus
// 1e-5.
TEST(VestralFit, BinomialSingleComponentApproachesLogisticRegression)
{
	xFixture X_f;
	std::map<std::string, std::vector<double> > Xm_ref = readRef();
	const xProblem X_bin = { &X_f.M_X, &X_f.M_yb, { 2 }, { { 1 } }, &X_one };
	setOptions("1e-7");
	xFit X_fit = fitOf(X_bin, 1e-8, 1e-8);
	ASSERT_GT(X_fit.N_iter, 0);
	const std::vector<double>& Ra_gf = Xm_ref["glm_f_coef"];
	const std::vector<double>& Ra_gx = Xm_ref["glm_x_coef"];
	EXPECT_TRUE(near(X_fit.Ra_coef[0], Ra_gf[1], 1e-6));
	EXPECT_TRUE(near(X_fit.Ra_coef[0] * X_fit.Ra_w[0], Ra_gx[1], 1e-6));
	EXPECT_TRUE(near(X_fit.Ra_coef[0] * X_fit.Ra_w[1], Ra_gx[2], 1e-6));
	EXPECT_TRUE(near(X_fit.R_dev, Xm_ref["glm_deviance"][0] + 1e-5, 1e-8));
	// The score of the returned weights has a sum of squares of N
	cStdMatrix M_F = scoresOf(X_f.M_X, X_one, X_fit.Ra_w);
	double R_ss = 0.0;
	for (unsigned s = 0; s < 40; s++)
		R_ss += M_F.get()[0][s] * M_F.get()[0][s];
	EXPECT_TRUE(near(R_ss, 40.0, 1e-12));
}

// Failures: the result, a NaN deviance and outputs left as they were.
TEST(VestralFit, FailuresLeaveTheOutputsUntouched)
{
	xFixture X_f;
	const xProblem X_gauss = { &X_f.M_X, &X_f.M_yg, { 1 }, { { 1, 1, 1 } }, &X_three };
	// y orthogonal to the one gene: the starting coefficient is exactly 0,
	// so with lambda G 0 the gene-weight system is the 1 x 1 zero matrix
	cStdMatrix M_xo = matOf({ { 1, -1, 1, -1 } }), M_yo = matOf({ { 1, 1, 2, 2 } });
	const xLayout X_single = { { "C" }, { { "C", { "G1" } } }, { { 0 } } };
	const xProblem X_orth = { &M_xo, &M_yo, { 1 }, { { 1 } }, &X_single };
	// G5 and G6 never vary: P3's score is 0, its scaling NaN
	cStdMatrix M_xz = X_f.M_X.transpose().transpose();
	M_xz.setRow(5, 0.0);
	M_xz.setRow(6, 0.0);
	const xProblem X_zero = { &M_xz, &X_f.M_yg, { 1 }, { { 1, 1, 1 } }, &X_three };
	struct {
		const char* S_case;
		const xProblem* Xp;
		double R_lG;
		unsigned N_maxIter;
		int N_want;
		bool B_crit;  // a criterion above the threshold was reached (the
		              // caller reports it at the limit), else NaN
	} Xa_case[] = {
		{ "limit 0", &X_gauss, 2, 0, 0, false },
		{ "limit reached", &X_gauss, 2, 2, 0, true },
		{ "gene-weight solve fails", &X_orth, 0, 100, -1, false },
		{ "criterion not a number", &X_zero, 2, 100, -1, false },
	};
	setOptions("0.0001");
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		xFit X_fit = fitOf(*X_case.Xp, X_case.R_lG, 5, X_case.N_maxIter);
		EXPECT_EQ(X_fit.N_iter, X_case.N_want);
		EXPECT_TRUE(std::isnan(X_fit.R_dev));
		if (X_case.B_crit)
			EXPECT_GT(X_fit.R_crit, 0.0001);
		else
			EXPECT_TRUE(std::isnan(X_fit.R_crit));
		for (double R : X_fit.Ra_coef)
			EXPECT_EQ(R, UNTOUCHED);
		for (double R : X_fit.Ra_w)
			EXPECT_EQ(R, UNTOUCHED);
	}
	// A converged fit's last criterion is within the threshold
	EXPECT_LE(fitOf(X_gauss, 2, 5).R_crit, 0.0001);
	// Null outputs are allowed
	std::mt19937 X_rng = fitStream(1, 0);
	cStdMatrix M_W(7, 3);
	EXPECT_EQ(run_VESTRAL(0, Xm_gw, 2, 5, X_f.M_X, X_f.M_yg, { { 1, 1, 1 } }, 40, { 1 }, 7,
		X_three.Sa_comp, X_three.Xm_comp, M_W, X_three.Na_rows, nullptr, nullptr, nullptr, 400,
		nullptr, X_rng), 30);
}

TEST(VestralFitDeathTest, Refusals)
{
	xFixture X_f;
	cStdMatrix M_W(7, 3);
	struct {
		const char* S_case;
		const char* S_thr;
		unsigned N_geneRow, N_sample;
		std::vector<std::vector<int> > Na_flags;
		std::vector<std::string> Sa_comp;
		std::vector<std::vector<int32_t> > Na_rows;
		const char* S_msg;
	} Xa_case[] = {
		{ "X not G x N", "0.0001", 6, 40, { { 1, 1, 1 } }, X_three.Sa_comp, X_three.Na_rows,
			"SYSERR: Dimension error M_Xt" },
		{ "X not G x N (samples)", "0.0001", 7, 39, { { 1, 1, 1 } }, X_three.Sa_comp,
			X_three.Na_rows, "SYSERR: Dimension error M_Xt" },
		{ "threshold below 1e-8", "0.000000009", 7, 40, { { 1, 1, 1 } }, X_three.Sa_comp,
			X_three.Na_rows, "Too strict or invalid VESTRAL threshold [9e-09] given" },
		// Caller errors that would read outside the inputs
		{ "component flagged for no phenotype", "0.0001", 7, 40, { { 1, 0, 1 } },
			X_three.Sa_comp, X_three.Na_rows, "a component is flagged for no phenotype" },
		{ "flags not per component", "0.0001", 7, 40, { { 1, 1 } }, X_three.Sa_comp,
			X_three.Na_rows, "flags must be given per component" },
		{ "flags not per phenotype", "0.0001", 7, 40, { { 1, 1, 1 }, { 1, 1, 1 } },
			X_three.Sa_comp, X_three.Na_rows, "flags and family codes must be given per phenotype" },
		{ "row outside X", "0.0001", 7, 40, { { 1, 1, 1 } }, X_three.Sa_comp,
			{ { 0, 1, 2 }, { 3, 4 }, { 5, 7 } }, "a component row lies outside the gene matrix" },
		{ "rows and gene list differ", "0.0001", 7, 40, { { 1, 1, 1 } }, X_three.Sa_comp,
			{ { 0, 1 }, { 3, 4 }, { 5, 6 } }, "must match the component map" },
		{ "unknown component name", "0.0001", 7, 40, { { 1, 1, 1 } }, { "P1", "P2", "P4" },
			X_three.Na_rows, "must match the component map" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		auto fn_run = [&]() {
			setOptions(X_case.S_thr);
			std::mt19937 X_rng = fitStream(1, 0);
			run_VESTRAL(0, Xm_gw, 2, 5, X_f.M_X, X_f.M_yg, X_case.Na_flags, X_case.N_sample, { 1 },
				X_case.N_geneRow, X_case.Sa_comp, X_three.Xm_comp, M_W, X_case.Na_rows, nullptr,
				nullptr, nullptr, 100, nullptr, X_rng);
		};
		EXPECT_EXIT(fn_run(), ExitedWithCode(1), HasSubstr(X_case.S_msg));
	}
	// Phenotypes without the sample count of columns
	cStdMatrix M_y39(1, 39);
	EXPECT_EXIT({
		setOptions("0.0001");
		std::mt19937 X_rng = fitStream(1, 0);
		run_VESTRAL(0, Xm_gw, 2, 5, X_f.M_X, M_y39, { { 1, 1, 1 } }, 40, { 1 }, 7, X_three.Sa_comp,
			X_three.Xm_comp, M_W, X_three.Na_rows, nullptr, nullptr, nullptr, 100, nullptr, X_rng);
	}, ExitedWithCode(1), HasSubstr("phenotype columns differ from the sample count"));
	// The smallest accepted threshold
	setOptions("0.00000001");
	std::mt19937 X_rng = fitStream(1, 0);
	EXPECT_EQ(run_VESTRAL(0, Xm_gw, 2, 5, X_f.M_X, X_f.M_yg, { { 1, 1, 1 } }, 40, { 1 }, 7,
		X_three.Sa_comp, X_three.Xm_comp, M_W, X_three.Na_rows, nullptr, nullptr, nullptr, 3, nullptr,
		X_rng), 0);
}

// Random starting weights come from the caller's stream, in component and
// row-list order, and never from the process generator: a fit on a pool
// thread gives the same result whatever other fits draw meanwhile.
TEST(VestralFit, StartingWeightsComeFromTheCallersStream)
{
	xFixture X_f;
	setOptions("0.0001");
	// Distinct gene names per membership, so that a weight map can stand
	// for the draws one by one
	xLayout X_named = X_three;
	X_named.Xm_comp = { { "P1", { "m0", "m1", "m2" } }, { "P2", { "m3", "m4" } },
		{ "P3", { "m5", "m6" } } };
	const xProblem X_p = { &X_f.M_X, &X_f.M_yg, { 1 }, { { 1, 1, 1 } }, &X_named };

	cKaldenRandom::getInstance()->changeSeed(77);
	unsigned long N_next = cKaldenRandom::getInstance()->genrand_int32();
	cKaldenRandom::getInstance()->changeSeed(77);

	std::mt19937 X_rng = fitStream(5, 3);
	xFit X_random = fitOf(X_p, {}, 2, 5, 400, X_rng);
	// The fit took exactly one draw per membership
	std::mt19937 X_replay = fitStream(5, 3);
	xGeneWeightMap Xm_draws;
	for (int x = 0; x < 7; x++)
		Xm_draws["m" + std::to_string(x)] = (double)(uint32_t)X_replay() / 4294967295.0;
	EXPECT_EQ(X_rng(), X_replay());
	// The process generator was not used
	EXPECT_EQ(cKaldenRandom::getInstance()->genrand_int32(), N_next);

	std::mt19937 X_unused = fitStream(9, 9);
	xFit X_mapped = fitOf(X_p, Xm_draws, 2, 5, 400, X_unused);
	ASSERT_GT(X_random.N_iter, 0);
	EXPECT_EQ(X_random.N_iter, X_mapped.N_iter);
	EXPECT_EQ(X_random.Ra_coef, X_mapped.Ra_coef);
	EXPECT_EQ(X_random.Ra_w, X_mapped.Ra_w);
	EXPECT_EQ(X_random.R_dev, X_mapped.R_dev);
	// A complete map takes no draw
	EXPECT_EQ(X_unused(), fitStream(9, 9)());

	// The stream is fixed by (seed, permutation, attempt)
	std::mt19937 A = fitStream(5, 3), B = fitStream(5, 3, 1), C = fitStream(5, 4), D = fitStream(6, 3);
	uint32_t a = (uint32_t)A();
	EXPECT_EQ(a, (uint32_t)fitStream(5, 3)());
	EXPECT_NE(a, (uint32_t)B());
	EXPECT_NE(a, (uint32_t)C());
	EXPECT_NE(a, (uint32_t)D());
}

// The missing-weight warning names the gene and its component, in the
// first fit with a non-empty weight map only; an empty map draws silently.
// The flag behind it is process-wide, so the fits run in a fresh process
// (a re-executed death-test child) whatever ran before in this one; the
// child reports the warning count of each fit and the first fit's warnings.
TEST(VestralFitDeathTest, MissingWeightWarnedInTheFirstFitOnly)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	auto fn_fits = []() {
		xFixture X_f;
		testutil::TempDir X_dir;
		const xProblem X_gauss = { &X_f.M_X, &X_f.M_yg, { 1 }, { { 1, 1, 1 } }, &X_three };
		xGeneWeightMap Xm_lacking = Xm_gw;
		Xm_lacking.erase("G3");
		Xm_lacking.erase("G6");
		std::string S_report = "warnings";
		for (int x = 0; x < 4; x++) {
			setOptions("0.0001");
			testutil::LogCapture X_log(X_dir.file("log" + std::to_string(x)));
			std::mt19937 X_rng = fitStream(2, (uint32_t)x);
			xFit X_fit = fitOf(X_gauss, x == 0 ? xGeneWeightMap() : Xm_lacking, 2, 5, 400, X_rng);
			int n = 0;
			std::string S_lines;
			for (const std::string& S : X_log.lines())
				if (S.find("does not have predefined weight") != std::string::npos) {
					n++;
					S_lines += S + "\n";
				}
			S_report += " " + std::to_string(n) + (X_fit.N_iter > 0 ? "" : "(failed)");
			if (x == 1)
				S_report = S_lines + S_report;
		}
		fprintf(stderr, "%s\n", S_report.c_str());
		exit(0);
	};
	// G3 twice (P1 and P2) and G6 once, in the first fit with a map only
	EXPECT_EXIT(fn_fits(), ExitedWithCode(0), AllOf(HasSubstr("warnings 0 3 0 0\n"),
		HasSubstr("[WARNING] Gene [G3] in [P1] does not have predefined weight, will randomly get [0,1]"),
		HasSubstr("Gene [G3] in [P2] does not have predefined weight"),
		HasSubstr("Gene [G6] in [P3] does not have predefined weight")));
}

// --verbose: one line per iteration that did not converge, in the
// one-value form when both penalties are equal.
TEST(VestralFit, VerboseIterationLines)
{
	xFixture X_f;
	testutil::TempDir X_dir;
	const xProblem X_gauss = { &X_f.M_X, &X_f.M_yg, { 1 }, { { 1, 1, 1 } }, &X_three };
	struct {
		double R_lG, R_lP;
		const char* S_prefix;
	} Xa_case[] = {
		{ 3, 3, "lambda [3] crit [" },
		{ 2, 5, "lambda [2,5] crit [" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_prefix);
		setOptions("0.0001", true);
		testutil::LogCapture X_log(X_dir.file("log"));
		xFit X_fit = fitOf(X_gauss, X_case.R_lG, X_case.R_lP);
		std::vector<std::string> Sa_log = X_log.lines();
		ASSERT_GT(X_fit.N_iter, 1);
		int n = 0;
		for (const std::string& S : Sa_log)
			if (S.find("crit [") != std::string::npos) {
				EXPECT_THAT(S, HasSubstr(X_case.S_prefix));
				n++;
			}
		EXPECT_EQ(n, X_fit.N_iter - 1);
	}
}

// Fits on eight threads at once, each with its own stream, give the
// single-thread results bit for bit.
TEST(VestralFit, ConcurrentFitsMatchSerialOnes)
{
	xFixture X_f;
	setOptions("0.0001");
	const xProblem X_gauss = { &X_f.M_X, &X_f.M_yg, { 1 }, { { 1, 1, 1 } }, &X_three };
	const xProblem X_bin = { &X_f.M_X, &X_f.M_yb, { 2 }, { { 1 } }, &X_one };
	const unsigned N_thr = 8;
	auto fn_fit = [&](unsigned t) {
		std::mt19937 X_rng = fitStream(11, t);
		return fitOf(t % 2 ? X_bin : X_gauss, {}, 4, 4, 400, X_rng);
	};
	std::vector<xFit> Xa_serial, Xa_par(N_thr);
	for (unsigned t = 0; t < N_thr; t++)
		Xa_serial.push_back(fn_fit(t));
	std::vector<std::thread> Xa_thr;
	for (unsigned t = 0; t < N_thr; t++)
		Xa_thr.emplace_back([&, t]() { Xa_par[t] = fn_fit(t); });
	for (std::thread& X : Xa_thr)
		X.join();
	for (unsigned t = 0; t < N_thr; t++) {
		SCOPED_TRACE(t);
		EXPECT_GT(Xa_serial[t].N_iter, 0);
		EXPECT_EQ(Xa_par[t].N_iter, Xa_serial[t].N_iter);
		EXPECT_EQ(Xa_par[t].Ra_coef, Xa_serial[t].Ra_coef);
		EXPECT_EQ(Xa_par[t].Ra_w, Xa_serial[t].Ra_w);
		EXPECT_EQ(Xa_par[t].R_dev, Xa_serial[t].R_dev);
	}
}

// Every entry of M drawn from the standard normal, row after row.
static void fillNormal(cStdMatrix& M, std::mt19937& X_rng, std::normal_distribution<double>& X_norm)
{
	for (unsigned a = 0; a < M.row(); a++)
		for (unsigned s = 0; s < M.col(); s++)
			M.get()[a][s] = X_norm(X_rng);
}

// The cross-products made in bands on the pool are those made on one
// thread, bit for bit, for any pool size; and they are the products of the
// distinct rows (an odd count, with a row shared by two entries, over more
// samples than one column block).
TEST(VestralFit, DistinctRowCrossProductsOnThePool)
{
	const unsigned N_d = 37, N = 1203;
	std::mt19937 X_rng(11);
	std::normal_distribution<double> X_norm;
	cStdMatrix M_d(N_d, N);
	fillNormal(M_d, X_rng, X_norm);
	std::vector<double*> Ra_rows(N_d + 2, nullptr);
	for (unsigned a = 0; a < N_d; a++)
		Ra_rows[a] = M_d.get()[a];
	Ra_rows[N_d] = Ra_rows[5];
	cStdMatrix M_view(N_d + 1, N, Ra_rows.data(), MATDEALLOC_EXTERNAL);

	xVestralGram X_one;
	ASSERT_TRUE(vestralGram(M_view, X_one));
	ASSERT_EQ(X_one.Ra_C.size(), (size_t)N_d);
	EXPECT_EQ(X_one.Na_distinct[N_d], 5u);
	for (unsigned a = 0; a < N_d; a++) {
		double R_sum = 0.0;
		for (unsigned s = 0; s < N; s++)
			R_sum += M_d.get()[a][s];
		EXPECT_EQ(X_one.Ra_rowSum[a], R_sum);
		for (unsigned b = 0; b < N_d; b++) {
			double R_ab = 0.0;
			for (unsigned s = 0; s < N; s++)
				R_ab += M_d.get()[a][s] * M_d.get()[b][s];
			EXPECT_NEAR(X_one.Ra_C[a][b], R_ab, 1e-11 * N) << a << "," << b;
		}
	}
	for (int N_pool : { 2, 3, 8 }) {
		SCOPED_TRACE(N_pool);
		WORKER()->init(N_pool);
		xVestralGram X_pool;
		ASSERT_TRUE(vestralGram(M_view, X_pool, 4096, true));
		WORKER()->clear();
		EXPECT_EQ(X_pool.Na_distinct, X_one.Na_distinct);
		EXPECT_EQ(X_pool.Ra_rowSum, X_one.Ra_rowSum);
		ASSERT_EQ(X_pool.Ra_C.size(), (size_t)N_d);
		for (unsigned a = 0; a < N_d; a++)
			EXPECT_EQ(memcmp(X_pool.Ra_C[a], X_one.Ra_C[a], sizeof(double) * N_d), 0)
				<< "row " << a;
	}
}

// A Gaussian fit given the cross-products of the distinct rows of X works
// on them in gene space: the same fit to rounding, with the same iteration
// count, with rows of one gene sharing storage. A binomial fit ignores them.
TEST(VestralFit, DistinctRowCrossProductsGiveTheSameFit)
{
	setOptions("0.0001");
	xFixture X_f;
	// A view on X whose rows 2 and 3 (G3 in P1 and in P2) share row 2
	std::vector<double*> Ra_rows(X_f.M_X.row() + 1, nullptr);
	for (unsigned r = 0; r < X_f.M_X.row(); r++)
		Ra_rows[r] = X_f.M_X.get()[r];
	Ra_rows[3] = Ra_rows[2];
	cStdMatrix M_view(X_f.M_X.row(), X_f.M_X.col(), Ra_rows.data(), MATDEALLOC_EXTERNAL);
	xVestralGram X_gram;
	ASSERT_TRUE(vestralGram(M_view, X_gram));
	EXPECT_EQ(X_gram.Ra_C.size(), (size_t)X_f.M_X.row() - 1);
	EXPECT_EQ(X_gram.Na_distinct[3], X_gram.Na_distinct[2]);
	xVestralGram X_none;
	EXPECT_FALSE(vestralGram(M_view, X_none, 3));
	EXPECT_TRUE(X_none.Ra_C.empty());

	for (unsigned N_family : { 1u, 2u }) {
		SCOPED_TRACE(N_family);
		const xProblem X_p = { &M_view, N_family == 1 ? &X_f.M_yg : &X_f.M_yb, { N_family },
			{ { 1, 1, 1 } }, &X_three };
		std::mt19937 X_rng1 = fitStream(4, 1), X_rng2 = fitStream(4, 1);
		xFit X_plain = fitOf(X_p, xGeneWeightMap(), 2, 5, 400, X_rng1);
		xFit X_gramFit = fitOf(X_p, xGeneWeightMap(), 2, 5, 400, X_rng2, &X_gram);
		ASSERT_GT(X_plain.N_iter, 0);
		EXPECT_EQ(X_gramFit.N_iter, X_plain.N_iter);
		expectNear(X_gramFit.Ra_coef, X_plain.Ra_coef, 1e-10);
		expectNear(X_gramFit.Ra_w, X_plain.Ra_w, 1e-10);
		EXPECT_TRUE(near(X_gramFit.R_dev, X_plain.R_dev, 1e-10));
	}
}

// Runs the tasks of every list at once, each on a thread of its own (the
// first on the caller), and tells of spare threads as it is set to.
struct xThreadHelp : xVestralHelp {
	unsigned N_spare = 0;
	unsigned N_lists = 0;
	unsigned spare() override { return N_spare; }
	void run(xTask Fp, void* Vp, size_t N) override
	{
		N_lists++;
		std::vector<std::thread> Xa_thread;
		for (size_t i = 1; i < N; i++)
			Xa_thread.emplace_back(Fp, Vp, i);
		Fp(Vp, 0);
		for (std::thread& X : Xa_thread)
			X.join();
	}
};

// Fits taken in step give each fit what it gets on its own, bit for bit:
// iterations, coefficients, weights, deviance and last criterion, in groups
// of one to four (one pass over the rows of C serves them all) and six (two
// runs of three), with fits that converge at different iterations, at the
// limit (they leave the group while others go on) and a failing one; and
// the same with helping threads that take the starts, the pathway steps
// and, with a thread for every fit, the gene steps a fit a part (one spare
// thread: a pair in two parts, larger groups whole; five: a part per fit). The fits in step keep their working spaces from group to group,
// as a permutation thread does (a space left by a failed fit included),
// while the fits on their own start fresh: a fit reading what a previous
// one left in its space would part from them.
TEST(VestralFit, FitsInStepMatchFitsOnTheirOwn)
{
	setOptions("0.0001");
	const unsigned N_d = 30, N = 150;
	std::mt19937 X_rng(5);
	std::normal_distribution<double> X_norm;
	cStdMatrix M_d(N_d, N);
	fillNormal(M_d, X_rng, X_norm);
	// Components of 11, 3, 8, 1 and 17 rows (every sweep length of the
	// kernels), genes shared between them
	const std::vector<std::vector<unsigned> > Na_genes = { { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 },
		{ 5, 6, 7 }, { 12, 13, 14, 15, 16, 17, 18, 19 }, { 20 },
		{ 21, 22, 23, 24, 25, 26, 27, 28, 29, 0, 3, 6, 9, 11, 12, 15, 18 } };
	xLayout L;
	std::vector<double*> Ra_rows;
	for (size_t k = 0; k < Na_genes.size(); k++) {
		const std::string S_k = "P" + std::to_string(k);
		L.Sa_comp.push_back(S_k);
		std::vector<int32_t> Na_k;
		for (unsigned d : Na_genes[k]) {
			L.Xm_comp[S_k].push_back("G" + std::to_string(d));
			Na_k.push_back((int32_t)Ra_rows.size());
			Ra_rows.push_back(M_d.get()[d]);
		}
		L.Na_rows.push_back(Na_k);
	}
	cStdMatrix M_X((unsigned)Ra_rows.size(), N, Ra_rows.data(), MATDEALLOC_EXTERNAL);
	xVestralGram X_gram;
	ASSERT_TRUE(vestralGram(M_X, X_gram));

	// Phenotypes: a trait of the genes and its rearrangements; the last has
	// a NaN, so its fit fails
	const unsigned N_fit = 6;
	std::vector<cStdMatrix> Ma_y;
	std::vector<double> Ra_trait(N);
	for (unsigned s = 0; s < N; s++)
		Ra_trait[s] = 0.4 * M_d.get()[1][s] - 0.3 * M_d.get()[13][s] + X_norm(X_rng);
	for (unsigned f = 0; f < N_fit; f++) {
		std::shuffle(Ra_trait.begin(), Ra_trait.end(), X_rng);
		Ma_y.push_back(matOf({ Ra_trait }));
	}
	Ma_y[N_fit - 1].get()[0][7] = std::nan("");

	const std::vector<unsigned> Na_family = { 1 };
	const std::vector<std::vector<int> > Na_flags = { std::vector<int>(Na_genes.size(), 1) };
	cStdMatrix M_W(M_X.row(), (unsigned)Na_genes.size());
	std::vector<xVestralFitSpace> Xa_space(6);
	for (unsigned N_maxIter : { 400u, 150u }) {
		SCOPED_TRACE(N_maxIter);
		std::vector<xFit> Xa_own;
		for (unsigned f = 0; f < N_fit; f++) {
			const xProblem X_p = { &M_X, &Ma_y[f], Na_family, Na_flags, &L };
			std::mt19937 X_s = fitStream(3, f);
			Xa_own.push_back(fitOf(X_p, xGeneWeightMap(), 2, 5, N_maxIter, X_s, &X_gram));
		}
		EXPECT_EQ(Xa_own[N_fit - 1].N_iter, -1);
		if (N_maxIter == 400) {
			for (unsigned f = 0; f + 1 < N_fit; f++)
				ASSERT_GT(Xa_own[f].N_iter, 0) << f;
		}
		for (const auto& X_case : std::vector<std::pair<size_t, unsigned> >{ { 1, 0 }, { 2, 0 },
				 { 3, 0 }, { 4, 0 }, { 6, 0 }, { 2, 1 }, { 3, 1 }, { 6, 1 }, { 6, 5 } }) {
			const size_t N_group = X_case.first;
			SCOPED_TRACE(testing::Message() << N_group << " in step, spare " << X_case.second);
			xThreadHelp X_help;
			X_help.N_spare = X_case.second;
			for (unsigned f0 = 0; f0 < N_fit; f0 += N_group) {
				const unsigned n = (unsigned)std::min<size_t>(N_group, N_fit - f0);
				std::vector<xFit> Xa_step(n);
				std::vector<std::mt19937> Xa_rng;
				std::vector<xVestralStepFit> Xa_fits(n);
				for (unsigned i = 0; i < n; i++)
					Xa_rng.push_back(fitStream(3, f0 + i));
				for (unsigned i = 0; i < n; i++) {
					xFit& X = Xa_step[i];
					X.Ra_coef.assign(Na_genes.size(), UNTOUCHED);
					X.Ra_w.assign(L.J(), UNTOUCHED);
					X.R_dev = X.R_crit = UNTOUCHED;
					Xa_fits[i].Mp_Y = &Ma_y[f0 + i];
					Xa_fits[i].Xp_rng = &Xa_rng[i];
					Xa_fits[i].Ra_coef = X.Ra_coef.data();
					Xa_fits[i].Ra_weight = X.Ra_w.data();
					Xa_fits[i].Rp_dev = &X.R_dev;
					Xa_fits[i].Rp_crit = &X.R_crit;
					Xa_fits[i].Xp_space = &Xa_space[i];
				}
				run_VESTRAL_inStep(xGeneWeightMap(), 2, 5, M_X, Na_flags, N, Na_family, M_X.row(),
					L.Sa_comp, L.Xm_comp, L.Na_rows, N_maxIter, X_gram, Xa_fits,
					X_case.second ? &X_help : nullptr);
				for (unsigned i = 0; i < n; i++) {
					SCOPED_TRACE(f0 + i);
					const xFit& X_own = Xa_own[f0 + i];
					EXPECT_EQ(Xa_fits[i].N_result, X_own.N_iter);
					EXPECT_EQ(Xa_step[i].Ra_coef, X_own.Ra_coef);
					EXPECT_EQ(Xa_step[i].Ra_w, X_own.Ra_w);
					EXPECT_EQ(memcmp(&Xa_step[i].R_dev, &X_own.R_dev, sizeof(double)), 0);
					EXPECT_EQ(memcmp(&Xa_step[i].R_crit, &X_own.R_crit, sizeof(double)), 0);
				}
			}
			if (X_case.second) {
				EXPECT_GT(X_help.N_lists, 0u);
			}
		}
		if (N_maxIter == 150) {
			// The limit cuts some fits short and not others
			int N_limited = 0, N_done = 0;
			for (unsigned f = 0; f + 1 < N_fit; f++)
				(Xa_own[f].N_iter == 0 ? N_limited : N_done)++;
			EXPECT_GT(N_limited, 0);
			EXPECT_GT(N_done, 0);
		}
	}
}
