// Truncated ridge regression on a small fixture (7 coefficient rows, the
// first all ones, 24 samples), against values made once with R version
// 4.2.2 Patched (2022-11-10 r83330) by
//
//     Rscript tests/data/ref/make_ridge_ref.R tests/data/vestral
//
// which writes ridge_X.txt, ridge_y.txt and ridge_ref.txt. The R script
// forms P and the inverses literally and checks its own fits against glm()
// and against optim() on the penalised log-likelihood. Checked here: the
// sequence helper, the path with its iteration counts, the special lists
// (none, all, sample space with as many or more listed coefficients than
// samples), the stop rule, truncation, the folds, the loss table and the
// cross-validated path, overflow-free large predictors, and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/pathway/vestral_ridge.h"
#include "support/numcheck.h"
#include "support/testutil.h"
#include "support/vestral_fixture.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/vector.h"

using namespace TORVEL;
using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::near;

namespace {

typedef std::vector<std::vector<double> > xRows;

using vfix::readRows;
std::map<std::string, xRows> readRef()
{
	return vfix::readBlocks("ridge_ref.txt");
}

cStdMatrix matOf(const xRows& Ra)
{
	cStdMatrix M((unsigned)Ra.size(), (unsigned)Ra[0].size());
	for (size_t i = 0; i < Ra.size(); i++)
		for (size_t j = 0; j < Ra[i].size(); j++)
			M.get()[i][j] = Ra[i][j];
	return M;
}

cVector vecOf(const std::vector<double>& Ra)
{
	cVector V((unsigned)Ra.size());
	for (size_t i = 0; i < Ra.size(); i++)
		V.get()[i] = Ra[i];
	return V;
}

// The first n columns of M.
cStdMatrix leftCols(const cStdMatrix& M, unsigned n)
{
	cStdMatrix R(M.row(), n);
	for (unsigned i = 0; i < M.row(); i++)
		for (unsigned j = 0; j < n; j++)
			R.get()[i][j] = M.get()[i][j];
	return R;
}

void expectRow(const double* Ra_got, const std::vector<double>& Ra_want, double R_rel)
{
	for (size_t j = 0; j < Ra_want.size(); j++)
		EXPECT_TRUE(near(Ra_got[j], Ra_want[j], R_rel)) << "element " << j;
}

void expectMat(const cStdMatrix& M, const xRows& Ra_want, double R_rel)
{
	ASSERT_EQ(M.row(), Ra_want.size());
	for (unsigned i = 0; i < M.row(); i++) {
		SCOPED_TRACE("row " + std::to_string(i));
		ASSERT_EQ(M.col(), Ra_want[i].size());
		expectRow(M.get()[i], Ra_want[i], R_rel);
	}
}

struct xFixture {
	cStdMatrix M_X;
	cVector V_y, V_w, V_lambda;
	std::vector<unsigned> Na_pen;
	std::map<std::string, xRows> Xm_ref;
	xFixture()
		: M_X(matOf(readRows("ridge_X.txt"))), V_y(vecOf(readRows("ridge_y.txt")[0])),
		  V_w(vecOf({ 0, 1, 0.5, 2, 1, 1, 1.5 })), Na_pen({ 1, 2, 3, 4, 5, 6 }), Xm_ref(readRef())
	{
		V_lambda = vecOf(Xm_ref["lambdas"][0]);
	}
	unsigned nPen() const { return (unsigned)Na_pen.size(); }
};

const double TOL = 1e-10;
const unsigned MAXIT = 100;

} // namespace

// Ends transformed by the input kind, evenly spaced, then transformed by
// the output kind; the powers of ten come out to rounding.
TEST(VestralRidge, SequenceMatchesR)
{
	xFixture X_f;
	const xRows& Ra_ref = X_f.Xm_ref["seq"];
	struct {
		double from, to;
		unsigned n;
		xSeqType in, out;
		size_t ref;
	} Xa_case[] = {
		{ 0.001, 1000, 7, SEQ_LOG, SEQ_EXP, 0 },
		{ 1, 3, 5, SEQ_NONE, SEQ_LOG, 1 },
		{ 0, 1, 3, SEQ_EXP, SEQ_NONE, 2 },
		{ -1, 2, 4, SEQ_NONE, SEQ_EXP, 3 },
	};
	for (const auto& X : Xa_case) {
		SCOPED_TRACE(X.ref);
		cVector V = seq(X.from, X.to, X.n, X.in, X.out);
		ASSERT_EQ(V.size(), X.n);
		expectRow(V.get(), std::vector<double>(Ra_ref[X.ref].begin(), Ra_ref[X.ref].begin() + X.n), 1e-14);
	}
	const double Ra_pow[] = { 0.001, 0.01, 0.1, 1, 10, 100, 1000 };
	cVector V_pow = seq(0.001, 1000, 7, SEQ_LOG, SEQ_EXP);
	for (unsigned i = 0; i < 7; i++)
		EXPECT_TRUE(near(V_pow.get()[i], Ra_pow[i], 1e-14));
	// One value is the transformed start; none is an empty vector
	cVector V_one = seq(2, 5, 1, SEQ_NONE, SEQ_EXP);
	ASSERT_EQ(V_one.size(), 1u);
	EXPECT_EQ(V_one.get()[0], std::exp(2.0));
	EXPECT_EQ(seq(2, 5, 0, SEQ_NONE, SEQ_NONE).size(), 0u);
}

// The path over five penalties from zeros, each fit starting at the
// previous one: coefficients and the iteration at which each fit stopped
// (from the verbose lines) as in R; at each point the penalised score
// equations X_pen (y - mu) = 2 lambda w beta and X_free (y - mu) = 0 hold.
TEST(VestralRidge, PathMatchesR)
{
	xFixture X_f;
	testutil::TempDir X_dir;
	testutil::parseOptions({ "--verbose" });
	testutil::LogCapture X_log(X_dir.file("log"));
	cStdMatrix M_path = funRidgePath(X_f.V_y, X_f.M_X, X_f.V_w, X_f.V_lambda, X_f.Na_pen.data(), X_f.nPen(),
		TOL, MAXIT);
	std::vector<std::string> Sa_log = X_log.lines();
	expectMat(M_path, X_f.Xm_ref["path"], 1e-9);

	std::vector<std::string> Sa_want;
	for (unsigned l = 0; l < X_f.V_lambda.size(); l++) {
		char S_buf[64];
		snprintf(S_buf, sizeof(S_buf), "Do lambda [%g]", X_f.V_lambda.get()[l]);
		Sa_want.push_back(S_buf);
		Sa_want.push_back("Done " + std::to_string((int)X_f.Xm_ref["path_iter"][0][l]) + " ");
	}
	std::vector<std::string> Sa_got;
	for (const std::string& S : Sa_log)
		if (S.find("Do lambda") != std::string::npos || S.find("Done ") != std::string::npos)
			Sa_got.push_back(S);
	ASSERT_EQ(Sa_got.size(), Sa_want.size());
	for (size_t i = 0; i < Sa_got.size(); i++)
		EXPECT_THAT(Sa_got[i], HasSubstr(Sa_want[i]));

	for (unsigned l = 0; l < M_path.row(); l++) {
		SCOPED_TRACE("lambda " + std::to_string(l));
		const double* Ra_b = M_path.get()[l];
		for (unsigned c = 0; c < X_f.M_X.row(); c++) {
			double R_score = 0.0;
			for (unsigned s = 0; s < X_f.M_X.col(); s++) {
				double R_eta = 0.0;
				for (unsigned k = 0; k < X_f.M_X.row(); k++)
					R_eta += Ra_b[k] * X_f.M_X.get()[k][s];
				R_score += X_f.M_X.get()[c][s] * (X_f.V_y.get()[s] - 1.0 / (1.0 + std::exp(-R_eta)));
			}
			EXPECT_NEAR(R_score, 2.0 * X_f.V_lambda.get()[l] * X_f.V_w.get()[c] * Ra_b[c], 1e-8) << c;
		}
	}
}

// Lists that change the algebra: none (the logistic maximum-likelihood fit,
// which R checks against glm()), every coefficient (P = I), and fewer, as
// many and more listed coefficients than samples, the last two solved in
// sample space; each against R's coefficient-space formula.
TEST(VestralRidge, SpecialListsMatchR)
{
	xFixture X_f;
	cStdMatrix M_wide = matOf(X_f.Xm_ref["wide_X"]);
	cStdMatrix M_6 = leftCols(X_f.M_X, 6), M_7 = leftCols(X_f.M_X, 7), M_8 = leftCols(X_f.M_X, 8);
	const double Ra_y[] = { X_f.V_y.get()[0], X_f.V_y.get()[1], X_f.V_y.get()[2], X_f.V_y.get()[3],
		X_f.V_y.get()[4], X_f.V_y.get()[5], X_f.V_y.get()[6], X_f.V_y.get()[7] };
	cVector V_y6 = vecOf({ Ra_y, Ra_y + 6 }), V_y7 = vecOf({ Ra_y, Ra_y + 7 }), V_y8 = vecOf({ Ra_y, Ra_y + 8 });
	cVector V_wAll = vecOf({ 0.25, 1, 0.5, 2, 1, 1, 1.5 });
	cVector V_wWide = vecOf({ 0, 1, 0.5, 2, 1, 1, 1.5, 1, 2, 0.5 });
	const std::vector<unsigned> Na_all = { 0, 1, 2, 3, 4, 5, 6 };
	const std::vector<unsigned> Na_wide = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
	struct {
		const char* S_ref;
		const cStdMatrix* Mp_X;
		const cVector* Vp_y;
		const cVector* Vp_w;
		double R_lambda;
		std::vector<unsigned> Na_list;
	} Xa_case[] = {
		{ "unpenalised", &X_f.M_X, &X_f.V_y, &X_f.V_w, 1, {} },
		{ "all_penalised", &X_f.M_X, &X_f.V_y, &V_wAll, 0.3, Na_all },
		{ "small_6", &M_6, &V_y6, &X_f.V_w, 0.7, X_f.Na_pen },
		{ "small_7", &M_7, &V_y7, &X_f.V_w, 0.7, X_f.Na_pen },
		{ "small_8", &M_8, &V_y8, &X_f.V_w, 0.7, X_f.Na_pen },
		{ "wide", &M_wide, &V_y6, &V_wWide, 0.7, Na_wide },
	};
	for (const auto& X : Xa_case) {
		SCOPED_TRACE(X.S_ref);
		unsigned N_coef = X.Mp_X->row();
		cVector V_beta(N_coef);
		std::vector<double> Ra_res(N_coef, -1.0);
		funRidge(*X.Vp_y, *X.Mp_X, *X.Vp_w, V_beta, Ra_res.data(), X.R_lambda, X.Na_list.data(),
			(unsigned)X.Na_list.size(), TOL, MAXIT);
		expectRow(Ra_res.data(), X_f.Xm_ref[X.S_ref][0], 1e-8);
		// beta holds the result too
		for (unsigned c = 0; c < N_coef; c++)
			EXPECT_EQ(V_beta.get()[c], Ra_res[c]);
	}
}

// The stop rule keeps the current estimate: a start within the tolerance
// of the solution comes back bit for bit; no iteration returns the start;
// the iteration limit returns the last update, and a fit resumed from it
// continues exactly where it stopped.
TEST(VestralRidge, StopRuleAndLimit)
{
	xFixture X_f;
	const unsigned N = X_f.M_X.row();
	const std::vector<double>& Ra_sol = X_f.Xm_ref["path"][2];
	std::vector<double> Ra_start = Ra_sol;
	Ra_start[3] += 1e-9;
	cVector V_beta = vecOf(Ra_start);
	std::vector<double> Ra_res(N);
	testutil::TempDir X_dir;
	testutil::parseOptions({ "--verbose" });
	{
		testutil::LogCapture X_log(X_dir.file("log"));
		funRidge(X_f.V_y, X_f.M_X, X_f.V_w, V_beta, Ra_res.data(), X_f.V_lambda.get()[2], X_f.Na_pen.data(),
			X_f.nPen(), 1e-6, MAXIT);
		std::vector<std::string> Sa_log = X_log.lines();
		bool B_done = false;
		for (const std::string& S : Sa_log)
			B_done |= S.find("Done 0 ") != std::string::npos;
		EXPECT_TRUE(B_done);
	}
	for (unsigned c = 0; c < N; c++) {
		EXPECT_EQ(Ra_res[c], Ra_start[c]) << c;
		EXPECT_EQ(V_beta.get()[c], Ra_start[c]) << c;
	}

	cVector V_zero(N);
	funRidge(X_f.V_y, X_f.M_X, X_f.V_w, V_zero, Ra_res.data(), 0.5, X_f.Na_pen.data(), X_f.nPen(), TOL, 0);
	for (unsigned c = 0; c < N; c++)
		EXPECT_EQ(Ra_res[c], 0.0);

	cVector V_two(N), V_one(N);
	std::vector<double> Ra_two(N), Ra_one(N);
	funRidge(X_f.V_y, X_f.M_X, X_f.V_w, V_two, Ra_two.data(), 0.5, X_f.Na_pen.data(), X_f.nPen(), TOL, 2);
	funRidge(X_f.V_y, X_f.M_X, X_f.V_w, V_one, Ra_one.data(), 0.5, X_f.Na_pen.data(), X_f.nPen(), TOL, 1);
	bool B_moved = false;
	for (unsigned c = 0; c < N; c++)
		B_moved |= Ra_one[c] != Ra_two[c];
	EXPECT_TRUE(B_moved);
	funRidge(X_f.V_y, X_f.M_X, X_f.V_w, V_one, Ra_one.data(), 0.5, X_f.Na_pen.data(), X_f.nPen(), TOL, 1);
	for (unsigned c = 0; c < N; c++)
		EXPECT_EQ(Ra_one[c], Ra_two[c]) << c;
}

// Signed truncation below the threshold; the matrix form keeps the first
// column, the path form truncates every column.
TEST(VestralRidge, Truncation)
{
	cStdMatrix M_p = matOf({ { -0.5, 0.2, -0.1, 0.05 }, { 0.3, -2, 0.1, 0.4 } });
	cStdMatrix M_t = funTrRidgePath(M_p, 0.1);
	expectMat(M_t, { { -0.5, 0.2, 0, 0 }, { 0.3, 0, 0.1, 0.4 } }, 0);
	// the input is left as it was
	EXPECT_EQ(M_p.get()[0][2], -0.1);
	expectMat(funTrRidgePath(M_p, -1), { { -0.5, 0.2, -0.1, 0.05 }, { 0.3, 0, 0.1, 0.4 } }, 0);

	xFixture X_f;
	cStdMatrix M_path = funRidgePath(X_f.V_y, X_f.M_X, X_f.V_w, X_f.V_lambda, X_f.Na_pen.data(), X_f.nPen(),
		TOL, MAXIT);
	cStdMatrix M_all = funTrRidgePath(X_f.V_y, X_f.M_X, X_f.V_w, X_f.V_lambda, 0.2, X_f.Na_pen.data(),
		X_f.nPen(), TOL, MAXIT);
	for (unsigned l = 0; l < M_path.row(); l++)
		for (unsigned c = 0; c < M_path.col(); c++) {
			double R = M_path.get()[l][c];
			EXPECT_EQ(M_all.get()[l][c], R < 0.2 ? 0.0 : R) << l << "," << c;
		}
}

// Folds take cases and controls by rounded boundaries: three folds over 10
// cases are positions 0-2, 3-6 and 7-9; the fixture's folds, the loss
// table, the chosen threshold's path and the fold notices as in R.
TEST(VestralRidge, CrossValidationMatchesR)
{
	std::vector<unsigned> Na_ten, Na_four = { 100, 101, 102, 103 };
	for (unsigned i = 0; i < 10; i++)
		Na_ten.push_back(i);
	const std::vector<std::vector<unsigned> > Na_want = { { 0, 1, 2, 100 }, { 3, 4, 5, 6, 101, 102 },
		{ 7, 8, 9, 103 } };
	for (unsigned f = 0; f < 3; f++)
		EXPECT_EQ(cvRidgeFold(Na_ten, Na_four, 3, f), Na_want[f]) << f;

	xFixture X_f;
	std::vector<unsigned> Na_case, Na_ctrl;
	for (unsigned s = 0; s < X_f.V_y.size(); s++)
		(X_f.V_y.get()[s] == 1.0 ? Na_case : Na_ctrl).push_back(s);
	ASSERT_EQ(Na_case.size(), (size_t)X_f.Xm_ref["cv_cases"][0][0]);
	for (unsigned f = 0; f < 3; f++) {
		const std::vector<double>& Ra_t = X_f.Xm_ref["cv_test_" + std::to_string(f)][0];
		EXPECT_EQ(cvRidgeFold(Na_case, Na_ctrl, 3, f), std::vector<unsigned>(Ra_t.begin(), Ra_t.end())) << f;
	}

	cVector V_thr = vecOf({ -100, 0, 0.1, 0.3 });
	cStdMatrix M_loss = cvTrRidgeLoss(X_f.V_y, X_f.M_X, X_f.V_w, X_f.V_lambda, V_thr, 3, TOL, MAXIT);
	expectMat(M_loss, X_f.Xm_ref["cv_loss"], 1e-9);

	testutil::TempDir X_dir;
	testutil::parseOptions({});
	testutil::LogCapture X_log(X_dir.file("log"));
	cStdMatrix M_cv = funCvTrRidge(X_f.V_y, X_f.M_X, X_f.V_w, X_f.V_lambda, V_thr, 3, "unused", TOL, MAXIT);
	std::vector<std::string> Sa_log = X_log.lines();
	expectMat(M_cv, X_f.Xm_ref["cv_path"], 1e-9);
	EXPECT_EQ(X_f.Xm_ref["cv_best"][0][0], 0.3);
	std::vector<std::string> Sa_fold;
	for (const std::string& S : Sa_log)
		if (S.find("Optimizing fold") != std::string::npos)
			Sa_fold.push_back(S);
	ASSERT_EQ(Sa_fold.size(), 3u);
	for (unsigned f = 0; f < 3; f++)
		EXPECT_THAT(Sa_fold[f], HasSubstr("Optimizing fold [" + std::to_string(f) + "]"));
}

// Prevents the overflowing logistic terms: with e^eta computed directly a
// linear predictor beyond about 710 made the mean inf / inf = NaN (the 1e10
// cap does not stop that) and the held-out loss log(1 + e^eta) infinite,
// so one outlying sample turned a whole fit or loss row into NaN or inf.
TEST(VestralRidge, LargeLinearPredictorsStayFinite)
{
	xFixture X_f;
	const unsigned N = X_f.M_X.row();
	// A start that puts eta near +-1000 for every sample
	cVector V_beta(N);
	V_beta.get()[0] = 1000.0;
	std::vector<double> Ra_res(N);
	funRidge(X_f.V_y, X_f.M_X, X_f.V_w, V_beta, Ra_res.data(), 0.5, X_f.Na_pen.data(), X_f.nPen(), TOL, 1);
	for (unsigned c = 0; c < N; c++)
		EXPECT_TRUE(std::isfinite(Ra_res[c])) << c;

	// A held-out case (sample 0, in fold 0) with an outlying predictor
	cStdMatrix M_X = leftCols(X_f.M_X, X_f.M_X.col());
	ASSERT_EQ(X_f.V_y.get()[0], 1.0);
	M_X.get()[1][0] = 1e5;
	cStdMatrix M_loss = cvTrRidgeLoss(X_f.V_y, M_X, X_f.V_w, X_f.V_lambda, vecOf({ -100 }), 3, TOL, MAXIT);
	for (unsigned l = 0; l < M_loss.col(); l++)
		EXPECT_TRUE(std::isfinite(M_loss.get()[0][l])) << l;
}

TEST(VestralRidge, Refusals)
{
	xFixture X_f;
	const unsigned N = X_f.M_X.row();
	cVector V_thr = vecOf({ 0 });
	cVector V_y2 = X_f.V_y;
	V_y2.get()[5] = 2;
	cVector V_fewCase(24);
	V_fewCase.get()[3] = V_fewCase.get()[9] = 1;
	cVector V_y23 = vecOf(std::vector<double>(X_f.V_y.get(), X_f.V_y.get() + 23));
	cVector V_w6 = vecOf({ 0, 1, 1, 1, 1, 1 });
	cStdMatrix M_zero = leftCols(X_f.M_X, X_f.M_X.col());
	M_zero.setRow(0, 0.0);
	const unsigned Na_bad[] = { 1, 7 }, Na_dup[] = { 2, 2 }, Na_down[] = { 3, 1 };
	auto fn_fit = [&](const cVector& y, const cStdMatrix& X, const cVector& w, unsigned nBeta,
		const unsigned* list, unsigned len) {
		cVector V_beta(nBeta);
		std::vector<double> Ra_res(N);
		funRidge(y, X, w, V_beta, Ra_res.data(), 0.5, list, len, TOL, MAXIT);
	};
	struct {
		const char* S_case;
		std::function<void()> fn;
		const char* S_msg;
	} Xa_case[] = {
		{ "phenotype 2", [&] { funCvTrRidge(V_y2, X_f.M_X, X_f.V_w, X_f.V_lambda, V_thr, 3, "", TOL, MAXIT); },
			"Phenotype of [5]th sample is not case nor control!" },
		{ "fewer cases than folds",
			[&] { funCvTrRidge(V_fewCase, X_f.M_X, X_f.V_w, X_f.V_lambda, V_thr, 3, "", TOL, MAXIT); },
			"# of cross-validation [3] cannot exceed the number of case[2] or control[22]!" },
		// One fold would train on nothing, no fold would divide by zero
		{ "one fold", [&] { funCvTrRidge(X_f.V_y, X_f.M_X, X_f.V_w, X_f.V_lambda, V_thr, 1, "", TOL, MAXIT); },
			"at least 2 folds" },
		{ "no threshold",
			[&] { funCvTrRidge(X_f.V_y, X_f.M_X, X_f.V_w, X_f.V_lambda, cVector(), 3, "", TOL, MAXIT); },
			"at least one threshold and one lambda" },
		{ "phenotype count", [&] { fn_fit(V_y23, X_f.M_X, X_f.V_w, N, nullptr, 0); },
			"[23] phenotype values for [24] samples" },
		{ "factor count", [&] { fn_fit(X_f.V_y, X_f.M_X, V_w6, N, nullptr, 0); },
			"[6] penalty factors for [7] coefficients" },
		{ "start count", [&] { fn_fit(X_f.V_y, X_f.M_X, X_f.V_w, N - 1, nullptr, 0); },
			"[6] starting coefficients for [7] coefficients" },
		{ "list outside X", [&] { fn_fit(X_f.V_y, X_f.M_X, X_f.V_w, N, Na_bad, 2); },
			"Penalised coefficient [7] is outside [7] coefficients" },
		{ "list repeated", [&] { fn_fit(X_f.V_y, X_f.M_X, X_f.V_w, N, Na_dup, 2); },
			"not strictly increasing at position [1]" },
		{ "list decreasing", [&] { fn_fit(X_f.V_y, X_f.M_X, X_f.V_w, N, Na_down, 2); },
			"not strictly increasing at position [1]" },
		{ "zero unpenalised row",
			[&] { fn_fit(X_f.V_y, M_zero, X_f.V_w, N, X_f.Na_pen.data(), X_f.nPen()); },
			"Ridge fit failed, [FF'] of size [1] cannot be inverted" },
		{ "unknown output kind", [&] { seq(1, 2, 3, SEQ_NONE, (xSeqType)3); },
			"Invalid output transformation [3]" },
	};
	for (const auto& X : Xa_case) {
		SCOPED_TRACE(X.S_case);
		EXPECT_EXIT(X.fn(), ExitedWithCode(1), HasSubstr(X.S_msg));
	}
	// The phenotype is refused before any fold is fitted
	EXPECT_EXIT(funCvTrRidge(V_y2, X_f.M_X, X_f.V_w, X_f.V_lambda, V_thr, 3, "", TOL, MAXIT), ExitedWithCode(1),
		AllOf(HasSubstr("not case nor control"), Not(HasSubstr("Optimizing fold"))));
}
