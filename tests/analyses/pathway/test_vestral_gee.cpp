// The GEE pathway fit on a small fixture (48 samples, 7 memberships of 6
// genes in 3 pathways, one gene in two of them; three Gaussian and three
// binary repeated measures), made once with R version 4.2.2 by
//
//     Rscript tests/data/ref/make_gee_ref.R tests/data/vestral
//
// which also holds an independent R transcription of the fit and writes its
// results to gee_ref.txt, and the starting weights (the first draws of
// std::mt19937 seeded with 20261214) to gee_w0.txt. Checked here: the fits
// against that transcription for every working correlation (iterations,
// coefficients, gene weights), the phenotypes normalised in place, the
// arguments the fit does not read, the per-iteration notice and the
// console-only verbose lines, the refusals and the non-convergence halt,
// and fits running on several threads at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analyses/pathway/vestral_gee.h"
#include "support/numcheck.h"
#include "support/vestral_fixture.h"
#include "support/testutil.h"
#include "utils/linalg/matrices/std.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::near;

namespace {

using vfix::readRows;
std::map<std::string, std::vector<double> > readRef()
{
	return vfix::readRef("gee_ref.txt");
}

using vfix::matOf;
using vfix::expectNear;

// Seed of the stream that drew gee_w0.txt.
const uint32_t N_seed = 20261214u;
// Marks output slots and arguments the fit must leave alone.
const double UNTOUCHED = 12345.0;

std::vector<std::vector<double> > rowsOf(const cStdMatrix& M)
{
	std::vector<std::vector<double> > Ra(M.row());
	for (unsigned i = 0; i < M.row(); i++)
		Ra[i].assign(M.get()[i], M.get()[i] + M.col());
	return Ra;
}

// P1 = G1 G2 G3 (rows 0-2), P2 = G3 G4 (rows 3-4), P3 = G5 G6 (rows 5-6)
const std::vector<std::string> Sa_comp = { "P1", "P2", "P3" };
const xGeneSetMap Xm_comp = { { "P1", { "G1", "G2", "G3" } }, { "P2", { "G3", "G4" } },
	{ "P3", { "G5", "G6" } } };
const std::vector<std::vector<int32_t> > Na_rows = { { 0, 1, 2 }, { 3, 4 }, { 5, 6 } };
const std::vector<std::vector<int> > Na_flags = { { 1, 1, 1 }, { 1, 1, 1 }, { 1, 1, 1 } };
const unsigned K = 3, J = 7, T = 3, N = 48;

// The fixture: X, the Gaussian measures and the binary ones (raw values).
struct xFixture {
	cStdMatrix M_X;
	std::vector<std::vector<double> > Ra_gauss, Ra_binary;
	xFixture()
	{
		std::vector<std::vector<double> > Ra_y = readRows("gee_Y.txt");
		M_X = matOf(readRows("gee_X.txt"));
		Ra_gauss.assign(Ra_y.begin(), Ra_y.begin() + 3);
		Ra_binary.assign(Ra_y.begin() + 3, Ra_y.end());
	}
};

struct xFit {
	int N_iter;
	std::vector<double> Ra_coef, Ra_w;
};

// One fit on Y (changed in place) with the stream X_rng.
xFit fitOf(const cStdMatrix& M_X, cStdMatrix& M_Y, const std::vector<unsigned>& Na_family,
	const char* S_corr, std::mt19937& X_rng, double R_lG = 0.5, double R_lP = 2,
	double* Rp_dev = nullptr, unsigned N_maxIter = 100)
{
	xFit X_fit;
	X_fit.Ra_coef.assign((size_t)K * M_Y.row(), UNTOUCHED);
	X_fit.Ra_w.assign(J, UNTOUCHED);
	cStdMatrix M_W(M_X.row(), K);
	X_fit.N_iter = run_VESTRAL_gee(0, R_lG, R_lP, M_X, M_Y, Na_flags, M_X.col(), Na_family,
		M_X.row(), Sa_comp, Xm_comp, M_W, Na_rows, X_fit.Ra_coef.data(), X_fit.Ra_w.data(), S_corr,
		Rp_dev, N_maxIter, nullptr, X_rng);
	return X_fit;
}

void setOptions(const char* S_thr, bool B_verbose = false)
{
	std::vector<std::string> Sa = { "--prothr", S_thr };
	if (B_verbose)
		Sa.push_back("--verbose");
	testutil::parseOptions(Sa);
}

const std::vector<unsigned> Na_gauss = { 1, 1, 1 }, Na_binary = { 2, 2, 2 };

} // namespace

// Every reference case of the R transcription: the iteration count exactly,
// the component coefficients (measure after measure, no intercepts) and the
// gene weights (component after component). "first" never reaches its
// threshold's test, so it stops after one iteration with the starting
// coefficients and the weights of the first step.
TEST(VestralGee, FitsMatchTheReferenceTranscription)
{
	xFixture X_f;
	std::map<std::string, std::vector<double> > Xm_ref = readRef();

	// The stream the fits draw from is the one that drew the fixture's weights
	std::vector<std::vector<double> > Ra_w0 = readRows("gee_w0.txt");
	ASSERT_EQ(Ra_w0.size(), J);
	std::mt19937 X_check(N_seed);
	for (unsigned x = 0; x < J; x++)
		EXPECT_EQ((double)(uint32_t)X_check() / 4294967295.0, Ra_w0[x][0]) << "draw " << x;

	struct {
		const char* S_ref;
		const char* S_corr;
		bool B_binary;
		const char* S_thr;
	} Xa_case[] = {
		{ "independence", "independence", false, "0.0001" },
		{ "exchangeable", "exchangeable", false, "0.0001" },
		{ "AR-1", "AR-1", false, "0.0001" },
		{ "unstructured", "unstructured", false, "0.0001" },
		{ "first", "exchangeable", false, "1e6" },
		// Variances other than 1 enter the working covariance
		{ "binary", "exchangeable", true, "0.0001" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_ref);
		std::string S = X_case.S_ref;
		setOptions(X_case.S_thr);
		cStdMatrix M_Y = matOf(X_case.B_binary ? X_f.Ra_binary : X_f.Ra_gauss);
		std::mt19937 X_rng(N_seed);
		xFit X_fit = fitOf(X_f.M_X, M_Y, X_case.B_binary ? Na_binary : Na_gauss, X_case.S_corr, X_rng);
		EXPECT_EQ(X_fit.N_iter, (int)Xm_ref[S + "_iter"].at(0));
		expectNear(X_fit.Ra_coef, Xm_ref[S + "_coef"], 1e-8);
		expectNear(X_fit.Ra_w, Xm_ref[S + "_w"], 1e-8);
		// One draw per membership
		std::mt19937 X_after(N_seed);
		X_after.discard(J);
		EXPECT_EQ(X_rng(), X_after());
	}
}

// The measures are centred and scaled to unit length in the caller's matrix;
// a second call finds them normalised and gives the same fit. The fit reads
// neither the iteration limit nor the flags, and leaves the deviance alone.
TEST(VestralGee, NormalisesThePhenotypesInPlace)
{
	xFixture X_f;
	std::map<std::string, std::vector<double> > Xm_ref = readRef();
	setOptions("0.0001");
	cStdMatrix M_Y = matOf(X_f.Ra_gauss);
	std::mt19937 X_rng(N_seed);
	double R_dev = UNTOUCHED;
	xFit X_first = fitOf(X_f.M_X, M_Y, Na_gauss, "AR-1", X_rng, 0.5, 2, &R_dev, 0);
	EXPECT_EQ(R_dev, UNTOUCHED);
	EXPECT_EQ(X_first.N_iter, (int)Xm_ref["AR-1_iter"].at(0));

	const std::vector<double>& Ra_unit = Xm_ref["unitY"];
	ASSERT_EQ(Ra_unit.size(), (size_t)T * N);
	for (unsigned m = 0; m < T; m++) {
		double R_sum = 0.0, R_ss = 0.0;
		for (unsigned s = 0; s < N; s++) {
			double R = M_Y.get()[m][s];
			EXPECT_TRUE(near(R, Ra_unit[(size_t)m * N + s], 1e-12)) << m << "," << s;
			R_sum += R;
			R_ss += R * R;
		}
		EXPECT_NEAR(R_sum, 0.0, 1e-14);
		EXPECT_NEAR(R_ss, 1.0, 1e-14);
	}

	std::vector<std::vector<double> > Ra_once = rowsOf(M_Y);
	std::mt19937 X_again(N_seed);
	xFit X_second = fitOf(X_f.M_X, M_Y, Na_gauss, "AR-1", X_again);
	for (unsigned m = 0; m < T; m++)
		for (unsigned s = 0; s < N; s++)
			EXPECT_NEAR(M_Y.get()[m][s], Ra_once[m][s], 1e-16) << m << "," << s;
	EXPECT_EQ(X_second.N_iter, X_first.N_iter);
	expectNear(X_second.Ra_coef, X_first.Ra_coef, 1e-12);
	expectNear(X_second.Ra_w, X_first.Ra_w, 1e-12);
}

// "Loop [i] diff [d]" is printed and logged for every iteration, also
// without --verbose; the --verbose progress lines go to the terminal only.
TEST(VestralGee, LoopNoticeEveryIterationVerboseOnTheTerminal)
{
	xFixture X_f;
	testutil::TempDir X_dir;
	for (bool B_verbose : { false, true }) {
		SCOPED_TRACE(B_verbose);
		setOptions("0.0001", B_verbose);
		testutil::LogCapture X_log(X_dir.file(B_verbose ? "verbose.log" : "plain.log"));
		cStdMatrix M_Y = matOf(X_f.Ra_gauss);
		std::mt19937 X_rng(N_seed);
		::testing::internal::CaptureStderr();
		xFit X_fit = fitOf(X_f.M_X, M_Y, Na_gauss, "exchangeable", X_rng);
		std::string S_term = ::testing::internal::GetCapturedStderr();
		std::vector<std::string> Sa_log = X_log.lines();
		ASSERT_GT(X_fit.N_iter, 1);
		int n = 0;
		for (const std::string& S : Sa_log) {
			if (S.find("Loop [") != std::string::npos) {
				EXPECT_THAT(S, HasSubstr("[run_VESTRAL_gee] Loop [" + std::to_string(n) + "] diff ["));
				n++;
			}
			EXPECT_THAT(S, ::testing::Not(HasSubstr("ok")));
		}
		EXPECT_EQ(n, X_fit.N_iter);
		std::vector<std::string> Sa_progress = { "Normalization ok", "Hat ok", "[0] start",
			"[0] calc ok", "[0] W [47]", "[0] W ok" };
		for (const std::string& S : Sa_progress)
			EXPECT_EQ(S_term.find(S) != std::string::npos, B_verbose) << S;
		if (B_verbose) {
			EXPECT_EQ(S_term.find("[0] W [48]"), std::string::npos);
		}
	}
}

TEST(VestralGeeDeathTest, RefusalsAndNonConvergence)
{
	xFixture X_f;
	cStdMatrix M_X8 = matOf([&]() {
		std::vector<std::vector<double> > Ra = rowsOf(X_f.M_X);
		Ra.push_back(Ra[0]);
		return Ra;
	}());
	struct {
		const char* S_case;
		const cStdMatrix* Mp_X;
		unsigned N_geneRow, N_sample;
		std::vector<unsigned> Na_family;
		std::vector<std::string> Sa_names;
		std::vector<std::vector<int32_t> > Na_r;
		const char* S_corr;
		const char* S_thr;
		const char* S_msg;
	} Xa_case[] = {
		{ "X not G x N (rows)", &X_f.M_X, 6, N, Na_gauss, Sa_comp, Na_rows, "AR-1", "0.0001",
			"SYSERR: Dimension error M_Xt" },
		{ "X not G x N (samples)", &X_f.M_X, 7, N - 1, Na_gauss, Sa_comp, Na_rows, "AR-1", "0.0001",
			"SYSERR: Dimension error M_Xt" },
		{ "a gene row per membership", &M_X8, 8, N, Na_gauss, Sa_comp, Na_rows, "AR-1", "0.0001",
			"Incorrect dimension" },
		// An unknown name would leave the working correlation all zero and
		// the fit meaningless; it is refused (exact comparison)
		{ "unknown structure", &X_f.M_X, 7, N, Na_gauss, Sa_comp, Na_rows, "Exchangeable", "0.0001",
			"unknown working correlation [Exchangeable]" },
		{ "no structure", &X_f.M_X, 7, N, Na_gauss, Sa_comp, Na_rows, nullptr, "0.0001",
			"unknown working correlation [(null)]" },
		// Caller errors that would read outside the inputs
		{ "family codes not per measure", &X_f.M_X, 7, N, { 1, 1 }, Sa_comp, Na_rows, "AR-1",
			"0.0001", "family codes must be given per measure" },
		{ "row outside X", &X_f.M_X, 7, N, Na_gauss, Sa_comp, { { 0, 1, 2 }, { 3, 4 }, { 5, 7 } },
			"AR-1", "0.0001", "a component row lies outside the gene matrix" },
		{ "unknown component name", &X_f.M_X, 7, N, Na_gauss, { "P1", "P2", "P4" }, Na_rows, "AR-1",
			"0.0001", "must match the component map" },
		// Rounding keeps the change of the absolute values above 1e-300
		{ "not converged", &X_f.M_X, 7, N, Na_gauss, Sa_comp, Na_rows, "unstructured", "1e-300",
			"Message: not converged in 1000 iterations (convergence criterion = 1e-300)" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		auto fn_run = [&]() {
			setOptions(X_case.S_thr);
			cStdMatrix M_Y = matOf(X_f.Ra_gauss);
			cStdMatrix M_W(7, K);
			std::mt19937 X_rng(N_seed);
			run_VESTRAL_gee(0, 0.5, 2, *X_case.Mp_X, M_Y, Na_flags, X_case.N_sample, X_case.Na_family,
				X_case.N_geneRow, X_case.Sa_names, Xm_comp, M_W, X_case.Na_r, nullptr, nullptr,
				X_case.S_corr, nullptr, 100, nullptr, X_rng);
		};
		EXPECT_EXIT(fn_run(), ExitedWithCode(1), HasSubstr(X_case.S_msg));
	}
}

// Fits on eight threads at once, each with its own phenotype copy and
// stream, give the single-thread results bit for bit.
TEST(VestralGee, ConcurrentFitsMatchSerialOnes)
{
	xFixture X_f;
	setOptions("0.0001");
	const char* Sa_corr[] = { "independence", "exchangeable", "AR-1", "unstructured" };
	const unsigned N_thr = 8;
	auto fn_fit = [&](unsigned t) {
		bool B_binary = t == 5;
		cStdMatrix M_Y = matOf(B_binary ? X_f.Ra_binary : X_f.Ra_gauss);
		std::mt19937 X_rng(N_seed + t);
		return fitOf(X_f.M_X, M_Y, B_binary ? Na_binary : Na_gauss, Sa_corr[t % 4], X_rng);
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
	}
}
