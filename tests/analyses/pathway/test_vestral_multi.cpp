// The multi-phenotype pathway fit on a small fixture (40 samples, 8
// memberships of 7 genes in 4 pathways, one gene in two of them, one
// pathway of a single gene; two quantitative phenotype rows and a 0/1 row),
// made once with R version 4.2.2 by
//
//     Rscript tests/data/ref/make_multi_ref.R tests/data/vestral
//
// which also holds an independent R transcription of the fit (started from
// the draws of std::mt19937 seeded 101 and 202, printed by the command the
// script gives) and writes its results to multi_ref.txt. Checked here: the
// fits against that transcription (iterations, coefficients, gene weights,
// variances, residual covariance, residual sum of squares), both penalised
// systems at convergence, identical phenotype rows, the residual covariance
// without degrees of freedom, the limit and NaN paths, the refusals, the
// verbose lines and fits running on several threads at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analyses/pathway/vestral_fit.h"
#include "analyses/pathway/vestral_multi.h"
#include "support/numcheck.h"
#include "support/vestral_fixture.h"
#include "support/testutil.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/rand.h"
#include "utils/linalg/vector.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::near;

namespace {

using vfix::readRows;
std::map<std::string, std::vector<double> > readRef()
{
	return vfix::readRef("multi_ref.txt");
}

using vfix::matOf;
using vfix::expectNear;

// Marks output slots that an unconverged fit must leave alone.
const double UNTOUCHED = 12345.0;

// The first N_col columns of the given rows of M.
cStdMatrix pick(const cStdMatrix& M, const std::vector<unsigned>& Na_row, unsigned N_col)
{
	cStdMatrix M_ret((unsigned)Na_row.size(), N_col);
	for (size_t i = 0; i < Na_row.size(); i++)
		for (unsigned j = 0; j < N_col; j++)
			M_ret.get()[i][j] = M.get()[Na_row[i]][j];
	return M_ret;
}

// Components: names, gene lists and rows of X.
struct xLayout {
	std::vector<std::string> Sa_comp;
	xGeneSetMap Xm_comp;
	std::vector<std::vector<int32_t> > Na_rows;
	unsigned K() const { return (unsigned)Sa_comp.size(); }
	unsigned J() const
	{
		unsigned n = 0;
		for (const auto& Na : Na_rows)
			n += (unsigned)Na.size();
		return n;
	}
};

// P1 = G1 G2 G3 (rows 0-2), P2 = G3 G4 (rows 3-4), P3 = G5 G6 (rows 5-6),
// P4 = G7 (row 7)
const xLayout X_four = { { "P1", "P2", "P3", "P4" },
	{ { "P1", { "G1", "G2", "G3" } }, { "P2", { "G3", "G4" } }, { "P3", { "G5", "G6" } },
		{ "P4", { "G7" } } },
	{ { 0, 1, 2 }, { 3, 4 }, { 5, 6 }, { 7 } } };

struct xFit {
	int N_iter;
	std::vector<double> Ra_coef, Ra_w, Ra_var, Ra_cov;  // Ra_cov: lower triangle row by row
	double R_dev;
	double R_crit;  // the last convergence criterion
};

// A fit with every output given; the variance vector and the residual
// covariance start as sentinels of the sizes a converged fit gives.
xFit fitOf(const cStdMatrix& M_X, const cStdMatrix& M_Y, double R_lG, double R_lP,
	unsigned N_maxIter, std::mt19937& X_rng, const xLayout& L = X_four)
{
	const unsigned K = L.K(), T = M_Y.row();
	xFit X_fit;
	X_fit.Ra_coef.assign((size_t)K * T, UNTOUCHED);
	X_fit.Ra_w.assign(L.J(), UNTOUCHED);
	X_fit.R_dev = UNTOUCHED;
	X_fit.R_crit = UNTOUCHED;
	cVector V_var(UNTOUCHED, K + 1);
	cSymMatrix M_cov(UNTOUCHED, T);
	cStdMatrix M_W(M_X.row(), K);
	// Flags and family codes are not read: zeros and a binomial code
	std::vector<std::vector<int> > Na_flags(T, std::vector<int>(K, 0));
	std::vector<unsigned> Na_family(T, 2);
	X_fit.N_iter = run_VESTRAL_multi(0, R_lG, R_lP, M_X, M_Y, Na_flags, M_X.col(), Na_family,
		M_X.row(), L.Sa_comp, L.Xm_comp, M_W, L.Na_rows, X_fit.Ra_coef.data(), X_fit.Ra_w.data(),
		V_var, M_cov, &X_fit.R_dev, N_maxIter, &X_fit.R_crit, X_rng);
	X_fit.Ra_var.assign(V_var.get(), V_var.get() + V_var.size());
	for (unsigned a = 0; a < M_cov.size(); a++)
		for (unsigned b = 0; b <= a; b++)
			X_fit.Ra_cov.push_back(M_cov.get()[a][b]);
	return X_fit;
}

void setOptions(const char* S_thr, bool B_verbose = false)
{
	std::vector<std::string> Sa = { "--prothr", S_thr };
	if (B_verbose)
		Sa.push_back("--verbose");
	testutil::parseOptions(Sa);
}

struct xFixture {
	cStdMatrix M_X, M_Y, M_Y2;
	xFixture()
	{
		M_X = matOf(readRows("multi_X.txt"));
		M_Y = matOf(readRows("multi_Y.txt"));
		M_Y2 = pick(M_Y, { 0, 1 }, 40);
	}
};

// Scores of the components from the fitted weights (component after
// component, in row-list order).
cStdMatrix scoresOf(const cStdMatrix& M_X, const xLayout& L, const std::vector<double>& Ra_w)
{
	cStdMatrix M_F(L.K(), M_X.col());
	size_t x = 0;
	for (unsigned k = 0; k < L.K(); k++)
		for (int32_t r : L.Na_rows[k]) {
			for (unsigned s = 0; s < M_X.col(); s++)
				M_F.get()[k][s] += M_X.get()[r][s] * Ra_w[x];
			x++;
		}
	return M_F;
}

} // namespace

// Both reference cases of the R transcription, started from the same draws:
// iterations exactly; coefficients (k + m K), gene weights, intercept and
// component variances, residual covariance and residual sum of squares to
// 1e-8. The three-phenotype case fits its 0/1 row by least squares like the
// others. The fit takes one draw per membership from the caller's stream
// and none from the process generator.
TEST(VestralMulti, FitsMatchTheReferenceTranscription)
{
	xFixture X_f;
	std::map<std::string, std::vector<double> > Xm_ref = readRef();
	struct {
		const char* S_ref;
		const cStdMatrix* Mp_Y;
		unsigned N_seed;
		double R_lG, R_lP;
		const char* S_thr;
	} Xa_case[] = {
		{ "two", &X_f.M_Y2, 101, 2, 5, "0.0001" },
		{ "three", &X_f.M_Y, 202, 3, 1, "0.000001" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_ref);
		std::string S = X_case.S_ref;
		setOptions(X_case.S_thr);
		// The reference started from this stream's first eight draws
		std::mt19937 X_replay(X_case.N_seed);
		for (double R_w0 : Xm_ref[S + "_w0"])
			EXPECT_EQ((double)(uint32_t)X_replay() / 4294967295.0, R_w0);

		cKaldenRandom::getInstance()->changeSeed(77);
		unsigned long N_next = cKaldenRandom::getInstance()->genrand_int32();
		cKaldenRandom::getInstance()->changeSeed(77);
		std::mt19937 X_rng(X_case.N_seed);
		xFit X_fit = fitOf(X_f.M_X, *X_case.Mp_Y, X_case.R_lG, X_case.R_lP, 400, X_rng);
		EXPECT_EQ(X_rng(), X_replay());
		EXPECT_EQ(cKaldenRandom::getInstance()->genrand_int32(), N_next);

		EXPECT_EQ(X_fit.N_iter, (int)Xm_ref[S + "_iter"][0]);
		expectNear(X_fit.Ra_coef, Xm_ref[S + "_coef"], 1e-8);
		expectNear(X_fit.Ra_w, Xm_ref[S + "_w"], 1e-8);
		expectNear(X_fit.Ra_var, Xm_ref[S + "_var"], 1e-8);
		expectNear(X_fit.Ra_cov, Xm_ref[S + "_cov"], 1e-8);
		EXPECT_TRUE(near(X_fit.R_dev, Xm_ref[S + "_dev"][0], 1e-8));
	}
}

// At convergence (--prothr 1e-8), with the scores of the returned weights:
//  - the pathway system (F~ F~' + lambda P I) h_m = F~ y_m holds for every
//    phenotype m, the intercept eliminated through the first row;
//  - each component's weights solve (sigma X_k X_k' + lambda G I) w =
//    alpha X_k r for some alpha > 0, sigma the sum of the component's
//    squared coefficients and r the unweighted sum over phenotypes of its
//    partial residuals;
//  - the residual covariance divides by N - 1 - K (here 35) and the
//    returned sum of squares is its trace times that.
TEST(VestralMulti, ConvergedFitSolvesBothPenalisedSystems)
{
	xFixture X_f;
	setOptions("0.00000001");
	struct {
		const cStdMatrix* Mp_Y;
		double R_lG, R_lP;
	} Xa_case[] = { { &X_f.M_Y2, 2, 5 }, { &X_f.M_Y, 3, 1 }, { &X_f.M_Y, 5, 0.01 } };
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.R_lP);
		std::mt19937 X_rng(7);
		const cStdMatrix& M_Y = *X_case.Mp_Y;
		xFit X_fit = fitOf(X_f.M_X, M_Y, X_case.R_lG, X_case.R_lP, 2000, X_rng);
		ASSERT_GT(X_fit.N_iter, 0);
		const unsigned N = 40, K = 4, T = M_Y.row();
		const double lP = X_case.R_lP, lG = X_case.R_lG;
		cStdMatrix M_F = scoresOf(X_f.M_X, X_four, X_fit.Ra_w);
		double** F = M_F.get();
		auto B = [&](unsigned k, unsigned m) { return X_fit.Ra_coef[k + m * K]; };
		auto dot = [&](const double* a, const double* b) {
			double R = 0.0;
			for (unsigned s = 0; s < N; s++)
				R += a[s] * b[s];
			return R;
		};
		std::vector<double> Ra_fsum(K, 0.0), Ra_c(T);
		for (unsigned k = 0; k < K; k++)
			for (unsigned s = 0; s < N; s++)
				Ra_fsum[k] += F[k][s];
		double R_rss = 0.0;
		for (unsigned m = 0; m < T; m++) {
			const double* y = M_Y.get()[m];
			double R_ysum = 0.0, R_fb = 0.0;
			for (unsigned s = 0; s < N; s++)
				R_ysum += y[s];
			for (unsigned k = 0; k < K; k++)
				R_fb += Ra_fsum[k] * B(k, m);
			Ra_c[m] = (R_ysum - R_fb) / (N + lP);
			for (unsigned k = 0; k < K; k++) {
				double R_lhs = Ra_fsum[k] * Ra_c[m] + lP * B(k, m);
				for (unsigned l = 0; l < K; l++)
					R_lhs += dot(F[k], F[l]) * B(l, m);
				double R_rhs = dot(F[k], y);
				EXPECT_NEAR(R_lhs, R_rhs, 1e-9 * (std::fabs(R_rhs) + 1.0))
					<< "phenotype " << m << " row " << k + 1;
			}
			for (unsigned s = 0; s < N; s++) {
				double R_e = y[s] - Ra_c[m];
				for (unsigned k = 0; k < K; k++)
					R_e -= B(k, m) * F[k][s];
				R_rss += R_e * R_e;
			}
		}
		EXPECT_TRUE(near(X_fit.R_dev, R_rss, 1e-9));
		double R_trace = 0.0;
		for (unsigned m = 0; m < T; m++)
			R_trace += X_fit.Ra_cov[(size_t)m * (m + 1) / 2 + m];
		EXPECT_TRUE(near(R_trace * (N - 1 - K), R_rss, 1e-9));

		size_t x0 = 0;
		for (unsigned k = 0; k < K; k++) {
			SCOPED_TRACE(k);
			const std::vector<int32_t>& Na_k = X_four.Na_rows[k];
			const unsigned n_k = (unsigned)Na_k.size();
			std::vector<double> Ra_r(N, 0.0);
			double R_sigma = 0.0;
			for (unsigned m = 0; m < T; m++) {
				R_sigma += B(k, m) * B(k, m);
				for (unsigned s = 0; s < N; s++) {
					double R_e = M_Y.get()[m][s] - Ra_c[m];
					for (unsigned l = 0; l < K; l++)
						if (l != k)
							R_e -= B(l, m) * F[l][s];
					Ra_r[s] += R_e;
				}
			}
			std::vector<double> Ra_lhs(n_k), Ra_rhs(n_k);
			for (unsigned a = 0; a < n_k; a++) {
				const double* xa = X_f.M_X.get()[Na_k[a]];
				Ra_lhs[a] = lG * X_fit.Ra_w[x0 + a];
				for (unsigned b = 0; b < n_k; b++)
					Ra_lhs[a] += R_sigma * dot(xa, X_f.M_X.get()[Na_k[b]]) * X_fit.Ra_w[x0 + b];
				Ra_rhs[a] = dot(xa, Ra_r.data());
			}
			double R_lr = 0.0, R_rr = 0.0, R_ll = 0.0;
			for (unsigned a = 0; a < n_k; a++) {
				R_lr += Ra_lhs[a] * Ra_rhs[a];
				R_rr += Ra_rhs[a] * Ra_rhs[a];
				R_ll += Ra_lhs[a] * Ra_lhs[a];
			}
			double R_alpha = R_lr / R_rr;
			EXPECT_GT(R_alpha, 0.0);
			for (unsigned a = 0; a < n_k; a++)
				EXPECT_NEAR(Ra_lhs[a], R_alpha * Ra_rhs[a], 1e-6 * std::sqrt(R_ll)) << "gene " << a;
			x0 += n_k;
		}
	}
}

// Identical phenotype rows get identical coefficients and a residual
// covariance of one repeated value. With no residual degrees of freedom
// left (N = K + 1) the residual covariance is NaN throughout.
TEST(VestralMulti, IdenticalRowsAndNoDegreesOfFreedom)
{
	xFixture X_f;
	setOptions("0.0001");
	{
		cStdMatrix M_copies = pick(X_f.M_Y, { 0, 0 }, 40);
		std::mt19937 X_rng(3);
		xFit X_fit = fitOf(X_f.M_X, M_copies, 2, 5, 400, X_rng);
		ASSERT_GT(X_fit.N_iter, 0);
		for (unsigned k = 0; k < 4; k++)
			EXPECT_EQ(X_fit.Ra_coef[k], X_fit.Ra_coef[k + 4]) << k;
		EXPECT_GT(X_fit.Ra_cov[0], 0.0);
		EXPECT_EQ(X_fit.Ra_cov[1], X_fit.Ra_cov[0]);
		EXPECT_EQ(X_fit.Ra_cov[2], X_fit.Ra_cov[0]);
	}
	// This fault is prevented: dividing by N - 1 - K = 0 (or a negative
	// count) reported an infinite or sign-flipped matrix as a covariance.
	{
		cStdMatrix M_X5 = pick(X_f.M_X, { 0, 1, 2, 3, 4, 5, 6, 7 }, 5);
		cStdMatrix M_Y5 = pick(X_f.M_Y, { 0, 1 }, 5);
		std::mt19937 X_rng(3);
		xFit X_fit = fitOf(M_X5, M_Y5, 2, 5, 400, X_rng);
		ASSERT_GT(X_fit.N_iter, 0);
		ASSERT_EQ(X_fit.Ra_cov.size(), 3u);
		for (double R : X_fit.Ra_cov)
			EXPECT_TRUE(std::isnan(R));
		for (double R : X_fit.Ra_var)
			EXPECT_TRUE(std::isfinite(R));
		EXPECT_TRUE(std::isfinite(X_fit.R_dev));
	}
}

// The limit and a NaN change: the result, a NaN residual sum of squares and
// every other output as the caller passed it. Null outputs are allowed.
TEST(VestralMulti, UnconvergedFitsLeaveTheOutputsUntouched)
{
	xFixture X_f;
	cStdMatrix M_nan = pick(X_f.M_Y, { 0, 1 }, 40);
	M_nan.get()[1][7] = KALDEN_NAN;
	// G7 never varies: P4's score is 0 and its scaling NaN
	cStdMatrix M_xz = X_f.M_X.transpose().transpose();
	M_xz.setRow(7, 0.0);
	struct {
		const char* S_case;
		const cStdMatrix* Mp_X;
		const cStdMatrix* Mp_Y;
		unsigned N_maxIter;
		int N_want;
		bool B_crit;  // a last criterion above the threshold, else NaN
	} Xa_case[] = {
		{ "limit 0", &X_f.M_X, &X_f.M_Y2, 0, 0, false },
		{ "limit reached", &X_f.M_X, &X_f.M_Y2, 3, 0, true },
		{ "phenotype not a number", &X_f.M_X, &M_nan, 400, -1, false },
		{ "score of zero", &M_xz, &X_f.M_Y2, 400, -1, false },
	};
	setOptions("0.0001");
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		std::mt19937 X_rng(101);
		xFit X_fit = fitOf(*X_case.Mp_X, *X_case.Mp_Y, 2, 5, X_case.N_maxIter, X_rng);
		EXPECT_EQ(X_fit.N_iter, X_case.N_want);
		EXPECT_TRUE(std::isnan(X_fit.R_dev));
		if (X_case.B_crit)
			EXPECT_GT(X_fit.R_crit, 0.0001);
		else
			EXPECT_TRUE(std::isnan(X_fit.R_crit));
		for (const std::vector<double>* Rp : { &X_fit.Ra_coef, &X_fit.Ra_w, &X_fit.Ra_var,
				 &X_fit.Ra_cov })
			for (double R : *Rp)
				EXPECT_EQ(R, UNTOUCHED);
	}
	std::mt19937 X_rng(101);
	cVector V_var;
	cSymMatrix M_cov;
	cStdMatrix M_W(8, 4);
	EXPECT_EQ(run_VESTRAL_multi(0, 2, 5, X_f.M_X, X_f.M_Y2, {}, 40, {}, 8, X_four.Sa_comp,
		X_four.Xm_comp, M_W, X_four.Na_rows, nullptr, nullptr, V_var, M_cov, nullptr, 400, nullptr,
		X_rng), (int)readRef()["two_iter"][0]);
	EXPECT_EQ(V_var.size(), 5u);
	EXPECT_EQ(M_cov.size(), 2u);
}

TEST(VestralMultiDeathTest, Refusals)
{
	xFixture X_f;
	cStdMatrix M_W(8, 4);
	cStdMatrix M_y39(2, 39);
	struct {
		const char* S_case;
		const char* S_thr;
		double R_lP;
		unsigned N_geneRow, N_sample;
		const cStdMatrix* Mp_Y;
		std::vector<std::string> Sa_comp;
		std::vector<std::vector<int32_t> > Na_rows;
		const char* S_msg;
	} Xa_case[] = {
		{ "X not G x N", "0.0001", 5, 7, 40, &X_f.M_Y2, X_four.Sa_comp, X_four.Na_rows,
			"SYSERR: Dimension error M_Xt" },
		{ "X not G x N (samples)", "0.0001", 5, 8, 39, &M_y39, X_four.Sa_comp, X_four.Na_rows,
			"SYSERR: Dimension error M_Xt" },
		{ "threshold below 1e-8", "0.000000009", 5, 8, 40, &X_f.M_Y2, X_four.Sa_comp,
			X_four.Na_rows, "Too strict or invalid VESTRAL threshold [9e-09] given" },
		// Every intercept and component variance is below 1e-10
		{ "variance below 1e-10", "0.0001", 1e11, 8, 40, &X_f.M_Y2, X_four.Sa_comp,
			X_four.Na_rows, "Weird value" },
		// Caller errors that would read outside the inputs
		{ "phenotype columns", "0.0001", 5, 8, 40, &M_y39, X_four.Sa_comp, X_four.Na_rows,
			"phenotype columns differ from the sample count" },
		{ "row outside X", "0.0001", 5, 8, 40, &X_f.M_Y2, X_four.Sa_comp,
			{ { 0, 1, 2 }, { 3, 4 }, { 5, 6 }, { 8 } }, "a component row lies outside the gene matrix" },
		{ "rows and gene list differ", "0.0001", 5, 8, 40, &X_f.M_Y2, X_four.Sa_comp,
			{ { 0, 1 }, { 3, 4 }, { 5, 6 }, { 7 } }, "must match the component map" },
		{ "unknown component name", "0.0001", 5, 8, 40, &X_f.M_Y2, { "P1", "P2", "P3", "P5" },
			X_four.Na_rows, "must match the component map" },
		{ "names not one per component", "0.0001", 5, 8, 40, &X_f.M_Y2, { "P1", "P2", "P3" },
			X_four.Na_rows, "must match the component map" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		auto fn_run = [&]() {
			setOptions(X_case.S_thr);
			std::mt19937 X_rng(1);
			cVector V_var;
			cSymMatrix M_cov;
			run_VESTRAL_multi(0, 2, X_case.R_lP, X_f.M_X, *X_case.Mp_Y, {}, X_case.N_sample, {},
				X_case.N_geneRow, X_case.Sa_comp, X_four.Xm_comp, M_W, X_case.Na_rows, nullptr, nullptr,
				V_var, M_cov, nullptr, 400, nullptr, X_rng);
		};
		EXPECT_EXIT(fn_run(), ExitedWithCode(1), HasSubstr(X_case.S_msg));
	}
	// The smallest accepted threshold
	setOptions("0.00000001");
	std::mt19937 X_rng(1);
	xFit X_fit = fitOf(X_f.M_X, X_f.M_Y2, 2, 5, 3, X_rng);
	EXPECT_EQ(X_fit.N_iter, 0);
}

// --verbose: one line per iteration that did not converge, in the
// one-value form when both penalties are equal.
TEST(VestralMulti, VerboseIterationLines)
{
	xFixture X_f;
	testutil::TempDir X_dir;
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
		std::mt19937 X_rng(101);
		xFit X_fit = fitOf(X_f.M_X, X_f.M_Y2, X_case.R_lG, X_case.R_lP, 400, X_rng);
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

// Eight fits at once on threads, each with its own stream, give the
// single-thread results bit for bit.
TEST(VestralMulti, ConcurrentFitsMatchSerialOnes)
{
	xFixture X_f;
	setOptions("0.0001");
	const unsigned N_thr = 8;
	auto fn_fit = [&](unsigned t) {
		std::mt19937 X_rng = fitStream(11, t);
		return fitOf(X_f.M_X, t % 2 ? X_f.M_Y : X_f.M_Y2, 2 + t, 4, 400, X_rng);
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
		EXPECT_EQ(Xa_par[t].Ra_var, Xa_serial[t].Ra_var);
		EXPECT_EQ(Xa_par[t].Ra_cov, Xa_serial[t].Ra_cov);
		EXPECT_EQ(Xa_par[t].R_dev, Xa_serial[t].R_dev);
	}
}
