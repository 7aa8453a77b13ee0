// The GeSCA fit on a small fixture (40 samples; gene sets A = G1 G2 G3 and
// B = G4 G5, a covariate, one or two phenotypes), made once with R version
// 4.2.2 by
//
//     Rscript tests/data/ref/make_gesca_ref.R tests/data/vestral
//
// which holds an independent transcription of the alternating least squares
// in base R (its own generator loaded with the state the fit's Mersenne
// Twister starts from) and writes the data, the model layouts
// (gesca_cases.txt) and its results (gesca_ref.txt). Checked here: every
// layout against that transcription (iterations, weights, paths, loadings,
// FIT, AFIT, R-squared), the result record, the starting-value stream,
// the notices and progress lines, the failures and refusals, and fits
// running on several threads at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analyses/pathway/gesca_fit.h"
#include "support/numcheck.h"
#include "support/testutil.h"
#include "utils/linalg/matrices/std.h"
#include "utils/rand.h"

using namespace TORVEL;
using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::near;

namespace {

std::string dataPath(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/vestral/" + S_name;
}

cStdMatrix matOf(unsigned N_row, unsigned N_col, const std::vector<double>& Ra)
{
	if (N_row == 0)
		return cStdMatrix();
	cStdMatrix M(N_row, N_col);
	for (unsigned i = 0; i < N_row; i++)
		for (unsigned j = 0; j < N_col; j++)
			M.get()[i][j] = Ra[(size_t)i * N_col + j];
	return M;
}

// One model layout of gesca_cases.txt.
struct xCase {
	std::string S_name;
	std::vector<unsigned> Na_rows;  // data rows used, in order
	double R_lambdaP = 0, R_lambdaG = 0;
	uint32_t N_seed = 0;
	unsigned P = 0;
	bool B_gesca2 = false;
	cStdMatrix M_weight, M_path, M_loading;
	std::vector<std::vector<int32_t> > Na_weight, Na_loading;
	std::vector<uint64_t> Na_freePath;
	std::vector<std::string> Sa_latent;
	xGeneSetMap Xm_latent;
	cStdMatrix M_data;
	unsigned J() const { return (unsigned)Na_rows.size(); }
};

std::vector<std::vector<double> > readData()
{
	std::ifstream X_in(dataPath("gesca_data.txt"));
	EXPECT_TRUE(X_in.good());
	std::vector<std::vector<double> > Ra;
	for (std::string S; std::getline(X_in, S);) {
		std::istringstream X_line(S);
		std::vector<double> Ra_row;
		for (double R; X_line >> R;)
			Ra_row.push_back(R);
		if (!Ra_row.empty())
			Ra.push_back(Ra_row);
	}
	return Ra;
}

// Held by pointer: an empty matrix (no loading block) cannot be moved.
typedef std::vector<std::unique_ptr<xCase> > xCases;

xCases readCases()
{
	std::vector<std::vector<double> > Ra_data = readData();
	std::ifstream X_in(dataPath("gesca_cases.txt"));
	EXPECT_TRUE(X_in.good());
	xCases Xa;
	std::unique_ptr<xCase> Xp(new xCase);
	for (std::string S; std::getline(X_in, S);) {
		std::istringstream X_line(S);
		std::string S_tag;
		X_line >> S_tag;
		auto fn_mat = [&]() {
			unsigned r = 0, c = 0;
			X_line >> r >> c;
			std::vector<double> Ra;
			for (double R; X_line >> R;)
				Ra.push_back(R);
			return matOf(r, c, Ra);
		};
		auto fn_ints = [&]() {
			std::vector<int32_t> Na;
			for (int32_t n; X_line >> n;)
				Na.push_back(n);
			return Na;
		};
		if (S_tag == "case")
			X_line >> Xp->S_name;
		else if (S_tag == "rows")
			for (unsigned n; X_line >> n;)
				Xp->Na_rows.push_back(n);
		else if (S_tag == "lambda")
			X_line >> Xp->R_lambdaP >> Xp->R_lambdaG;
		else if (S_tag == "seed")
			X_line >> Xp->N_seed;
		else if (S_tag == "P")
			X_line >> Xp->P;
		else if (S_tag == "gesca2") {
			int n = 0;
			X_line >> n;
			Xp->B_gesca2 = n != 0;
		} else if (S_tag == "weight")
			Xp->M_weight = fn_mat();
		else if (S_tag == "path")
			Xp->M_path = fn_mat();
		else if (S_tag == "loading")
			Xp->M_loading = fn_mat();
		else if (S_tag == "wlist")
			Xp->Na_weight.push_back(fn_ints());
		else if (S_tag == "llist")
			Xp->Na_loading.push_back(fn_ints());
		else if (S_tag == "freepath")
			for (uint64_t n; X_line >> n;)
				Xp->Na_freePath.push_back(n);
		else if (S_tag == "names")
			for (std::string S_n; X_line >> S_n;)
				Xp->Sa_latent.push_back(S_n);
		else if (S_tag == "map") {
			std::string S_key;
			X_line >> S_key;
			std::vector<std::string>& Sa = Xp->Xm_latent[S_key];
			for (std::string S_n; X_line >> S_n;)
				Sa.push_back(S_n);
		} else if (S_tag == "end") {
			std::vector<double> Ra;
			for (unsigned r : Xp->Na_rows)
				Ra.insert(Ra.end(), Ra_data[r].begin(), Ra_data[r].end());
			Xp->M_data = matOf(Xp->J(), (unsigned)Ra_data[0].size(), Ra);
			Xa.push_back(std::move(Xp));
			Xp.reset(new xCase);
		}
	}
	return Xa;
}

std::map<std::string, std::vector<double> > readRef()
{
	std::ifstream X_in(dataPath("gesca_ref.txt"));
	EXPECT_TRUE(X_in.good());
	std::map<std::string, std::vector<double> > Xm;
	for (std::string S; std::getline(X_in, S);) {
		std::istringstream X_line(S);
		std::string S_name, S_v;
		X_line >> S_name;
		while (X_line >> S_v)
			Xm[S_name].push_back(S_v == "NaN" || S_v == "NA" ? KALDEN_NAN : std::stod(S_v));
	}
	return Xm;
}

const xCase& caseOf(const xCases& Xa, const std::string& S_name)
{
	for (const std::unique_ptr<xCase>& Xp : Xa)
		if (Xp->S_name == S_name)
			return *Xp;
	ADD_FAILURE() << "no case " << S_name;
	return *Xa[0];
}

void setOptions(bool B_gesca2, bool B_verbose = false)
{
	std::vector<std::string> Sa;
	if (B_gesca2)
		Sa.push_back("--gesca2");
	if (B_verbose)
		Sa.push_back("--verbose");
	testutil::parseOptions(Sa);
}

xGeSCAfit fitOf(const xCase& X, std::mt19937& X_rng, unsigned N_perm = 1)
{
	return fitGeSCA(N_perm, X.R_lambdaP, X.R_lambdaG, X.M_data, X.M_weight, X.M_path, X.M_loading,
		X.Na_weight, X.Na_freePath, X.Na_loading, X.J(), X.P, X.Sa_latent, X.Xm_latent, X_rng);
}

unsigned recordOf(const xCase& X, std::mt19937& X_rng, _xGeSCAres& X_res, unsigned N_perm = 1)
{
	return do_GeSCA(0, N_perm, X.R_lambdaP, X.R_lambdaG, X.M_data, X.M_weight, X.M_path,
		X.M_loading, X.Na_weight, X.Na_freePath, X.Na_loading, &X_res, X.J(), X.P, X.Sa_latent,
		X.Xm_latent, X_rng);
}

// Relative agreement; a value that is exactly 0 in the reference (a
// loading the data make 0) to 1e-12 absolute; NaN only matches NaN.
void expectNear(const std::vector<double>& Ra_got, const std::vector<double>& Ra_want, double R_rel)
{
	ASSERT_EQ(Ra_got.size(), Ra_want.size());
	for (size_t i = 0; i < Ra_got.size(); i++) {
		if (std::isnan(Ra_want[i]))
			EXPECT_TRUE(std::isnan(Ra_got[i])) << "element " << i;
		else if (Ra_want[i] == 0.0)
			EXPECT_NEAR(Ra_got[i], 0.0, 1e-12) << "element " << i;
		else
			EXPECT_TRUE(near(Ra_got[i], Ra_want[i], R_rel)) << "element " << i;
	}
}

// Single-precision copies, NaN kept.
std::vector<float> floatsOf(const std::vector<double>& Ra)
{
	return std::vector<float>(Ra.begin(), Ra.end());
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
	return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * 4) == 0);
}

} // namespace

// Every layout of the fixture against the R transcription: the iteration
// count exactly, the estimates and the indices to 1e-8.
TEST(GescaFit, FitsMatchTheReferenceTranscription)
{
	xCases Xa_case = readCases();
	std::map<std::string, std::vector<double> > Xm_ref = readRef();
	ASSERT_EQ(Xa_case.size(), 9u);
	for (const std::unique_ptr<xCase>& Xp : Xa_case) {
		const xCase& X = *Xp;
		SCOPED_TRACE(X.S_name);
		setOptions(X.B_gesca2);
		std::mt19937 X_rng(X.N_seed);
		xGeSCAfit X_fit = fitOf(X, X_rng);
		const std::string& S = X.S_name;
		EXPECT_EQ(X_fit.N_iter, (unsigned)Xm_ref[S + "_iter"][0]);
		expectNear({ X_fit.R_fit }, Xm_ref[S + "_fit"], 1e-8);
		expectNear({ X_fit.R_afit }, Xm_ref[S + "_afit"], 1e-8);
		expectNear(X_fit.Ra_W, Xm_ref[S + "_W"], 1e-8);
		expectNear(X_fit.Ra_B, Xm_ref[S + "_B"], 1e-8);
		expectNear(X_fit.Ra_C, Xm_ref[S + "_C"], 1e-8);
		expectNear(X_fit.Ra_R2M, Xm_ref[S + "_R2M"], 1e-8);
		expectNear(X_fit.Ra_R2S, Xm_ref[S + "_R2S"], 1e-8);
	}
	// "loading" has nine free loadings for seven manifests: all nine are
	// reported, in a longer loading array, instead of being written past a
	// J-slot array. "beyond" has a latent list position past the loading
	// lists: its weights keep the ridge instead of the fit reading beyond
	// the lists.
	EXPECT_EQ(Xm_ref["loading_C"].size(), 9u);
}

// With --gesca2 only a latent whose map entry exists and is empty takes the
// product of its parts: without an entry, or with manifests in it, "A*B"
// keeps the scores of its own (zero) weights, as without --gesca2.
TEST(GescaFit, InteractionNeedsAnEmptyMapEntry)
{
	xCases Xa_case = readCases();
	std::map<std::string, std::vector<double> > Xm_ref = readRef();
	const xCase& X = caseOf(Xa_case, "interaction");
	xGeneSetMap Xm_none = X.Xm_latent, Xm_full = X.Xm_latent;
	Xm_none.erase("A*B");
	Xm_full["A*B"] = { "G1" };
	setOptions(true);
	for (const xGeneSetMap* Xp_map : { &Xm_none, &Xm_full }) {
		SCOPED_TRACE(Xp_map == &Xm_none ? "no entry" : "entry with manifests");
		std::mt19937 X_rng(X.N_seed);
		xGeSCAfit X_fit = fitGeSCA(1, X.R_lambdaP, X.R_lambdaG, X.M_data, X.M_weight, X.M_path,
			X.M_loading, X.Na_weight, X.Na_freePath, X.Na_loading, X.J(), X.P, X.Sa_latent, *Xp_map,
			X_rng);
		EXPECT_EQ(X_fit.N_iter, (unsigned)Xm_ref["nointeraction_iter"][0]);
		expectNear({ X_fit.R_fit }, Xm_ref["nointeraction_fit"], 1e-8);
		expectNear(X_fit.Ra_B, Xm_ref["nointeraction_B"], 1e-8);
	}
}

// The record receives, per fit, the float copies of the estimates; the
// R-squared lists only with --verbose. append() moves a record's entries
// over in order. The fit draws exactly one value per free element from the
// caller's stream and none from the process generator.
TEST(GescaFit, RecordAndStartingValues)
{
	xCases Xa_case = readCases();
	const xCase& X_form = caseOf(Xa_case, "formative");
	const xCase& X_load = caseOf(Xa_case, "loading");
	for (bool B_verbose : { false, true }) {
		SCOPED_TRACE(B_verbose);
		setOptions(false, B_verbose);
		_xGeSCAres X_res;
		std::vector<xGeSCAfit> Xa_fit;
		for (const xCase* Xp : { &X_form, &X_load }) {
			std::mt19937 X_a(Xp->N_seed), X_b(Xp->N_seed);
			Xa_fit.push_back(fitOf(*Xp, X_a));
			EXPECT_EQ(recordOf(*Xp, X_b, X_res), Xa_fit.back().N_iter);
		}
		ASSERT_EQ(X_res.size(), 2u);
		ASSERT_EQ(X_res.R2M.size(), B_verbose ? 2u : 0u);
		ASSERT_EQ(X_res.R2S.size(), B_verbose ? 2u : 0u);
		for (size_t x = 0; x < 2; x++) {
			const xGeSCAfit& F = Xa_fit[x];
			EXPECT_EQ(X_res.fit[x], (float)F.R_fit);
			EXPECT_EQ(X_res.afit[x], (float)F.R_afit);
			EXPECT_TRUE(sameBits(X_res.W[x], floatsOf(F.Ra_W)));
			EXPECT_TRUE(sameBits(X_res.B[x], floatsOf(F.Ra_B)));
			EXPECT_TRUE(sameBits(X_res.C[x], floatsOf(F.Ra_C)));
			if (B_verbose) {
				EXPECT_TRUE(sameBits(X_res.R2M[x], floatsOf(F.Ra_R2M)));
				EXPECT_TRUE(sameBits(X_res.R2S[x], floatsOf(F.Ra_R2S)));
			}
		}
		// Without a loading block the loading array has J zero slots
		EXPECT_EQ(X_res.C[0], std::vector<float>(7, 0.0f));
		EXPECT_EQ(X_res.C[1].size(), 9u);

		_xGeSCAres X_all;
		std::mt19937 X_rng(3);
		recordOf(X_form, X_rng, X_all);
		X_all.append(X_res);
		EXPECT_EQ(X_res.size(), 0u);
		EXPECT_TRUE(X_res.W.empty() && X_res.C.empty() && X_res.R2S.empty());
		ASSERT_EQ(X_all.size(), 3u);
		EXPECT_TRUE(sameBits(X_all.W[2], floatsOf(Xa_fit[1].Ra_W)));
		EXPECT_TRUE(sameBits(X_all.C[1], floatsOf(Xa_fit[0].Ra_C)));
		EXPECT_EQ(X_all.R2M.size(), B_verbose ? 3u : 0u);
	}

	// Draws: weights, paths, loadings, one each (5 + 3 + 9 for "loading")
	setOptions(false);
	cKaldenRandom::getInstance()->changeSeed(77);
	unsigned long N_next = cKaldenRandom::getInstance()->genrand_int32();
	cKaldenRandom::getInstance()->changeSeed(77);
	std::mt19937 X_rng(X_load.N_seed), X_replay(X_load.N_seed);
	fitOf(X_load, X_rng);
	X_replay.discard(17);
	EXPECT_EQ(X_rng(), X_replay());
	EXPECT_EQ(cKaldenRandom::getInstance()->genrand_int32(), N_next);
	// Another stream gives other starting values and so other estimates
	std::mt19937 X_a(X_load.N_seed), X_b(X_load.N_seed + 1);
	EXPECT_NE(fitOf(X_load, X_a).Ra_W, fitOf(X_load, X_b).Ra_W);
}

// The inputs are only read: templates, lists and data are unchanged after
// fits of every layout.
TEST(GescaFit, InputsAreLeftAlone)
{
	xCases Xa_case = readCases();
	for (const std::unique_ptr<xCase>& Xp : Xa_case) {
		const xCase& X = *Xp;
		SCOPED_TRACE(X.S_name);
		setOptions(X.B_gesca2);
		auto fn_flat = [](const cStdMatrix& M) {
			std::vector<double> Ra;
			for (unsigned i = 0; i < M.row(); i++)
				Ra.insert(Ra.end(), M.get()[i], M.get()[i] + M.col());
			return Ra;
		};
		std::vector<double> Ra_w = fn_flat(X.M_weight), Ra_p = fn_flat(X.M_path);
		std::vector<double> Ra_l = fn_flat(X.M_loading), Ra_d = fn_flat(X.M_data);
		std::mt19937 X_rng(1);
		_xGeSCAres X_res;
		recordOf(X, X_rng, X_res);
		EXPECT_EQ(fn_flat(X.M_weight), Ra_w);
		EXPECT_EQ(fn_flat(X.M_path), Ra_p);
		EXPECT_EQ(fn_flat(X.M_loading), Ra_l);
		EXPECT_EQ(fn_flat(X.M_data), Ra_d);
	}
}

// Notices for the observed data only; with --verbose one progress line per
// latent row (the identity rows of the gene-gene layout included) and one
// line per iteration.
TEST(GescaFit, NoticesAndProgressLines)
{
	xCases Xa_case = readCases();
	testutil::TempDir X_dir;
	const xCase& X_gg = caseOf(Xa_case, "genegene");
	struct {
		unsigned N_perm;
		bool B_verbose;
	} Xa_run[] = { { 0, false }, { 3, false }, { 0, true } };
	for (const auto& X_run : Xa_run) {
		SCOPED_TRACE(X_run.N_perm * 10 + X_run.B_verbose);
		setOptions(false, X_run.B_verbose);
		unsigned N_iter = 0;
		std::string S_log;
		{
			testutil::LogCapture X_log(X_dir.file("log"));
			std::mt19937 X_rng(X_gg.N_seed);
			_xGeSCAres X_res;
			N_iter = recordOf(X_gg, X_rng, X_res, X_run.N_perm);
			for (const std::string& S : X_log.lines())
				S_log += S + "\n";
		}
		auto fn_count = [&](const std::string& S_what) {
			size_t n = 0;
			for (size_t x = S_log.find(S_what); x != std::string::npos; x = S_log.find(S_what, x + 1))
				n++;
			return n;
		};
		EXPECT_EQ(fn_count("# of latent variables [4]\n"), X_run.N_perm == 0 ? 1u : 0u);
		EXPECT_EQ(fn_count("# of manifest variables [7]\n"), X_run.N_perm == 0 ? 1u : 0u);
		EXPECT_EQ(fn_count("W update, latent ["), X_run.B_verbose ? 11u * N_iter : 0u);
		EXPECT_EQ(fn_count("W update, latent [10/11]...\r"), X_run.B_verbose ? N_iter : 0u);
		EXPECT_EQ(fn_count("] th iteration, f ["), X_run.B_verbose ? N_iter : 0u);
		if (X_run.B_verbose) {
			EXPECT_EQ(fn_count("[1] th iteration, f ["), 1u);
		}
	}
}

// Fits that cannot be computed end after one iteration with NaN estimates
// and indices, and are still appended: a constant manifest row (it
// standardises to NaN) and a path system without inverse.
TEST(GescaFit, FailuresGiveNaNFits)
{
	xCases Xa_case = readCases();
	setOptions(false);
	xCase X_const;
	{
		const xCase& X = caseOf(Xa_case, "formative");
		X_const.M_data = X.M_data.transpose().transpose();
		X_const.M_data.setRow(3, 2.0);
		X_const.M_weight = X.M_weight.transpose().transpose();
		X_const.M_path = X.M_path.transpose().transpose();
		X_const.Na_rows = X.Na_rows;
		X_const.Na_weight = X.Na_weight;
		X_const.Na_loading = X.Na_loading;
		X_const.Na_freePath = X.Na_freePath;
		X_const.P = X.P;
		X_const.R_lambdaP = X.R_lambdaP;
		X_const.R_lambdaG = X.R_lambdaG;
	}
	// The only predictor of Y is a latent with all-zero fixed weights and
	// there is no path penalty: its system is the 1 x 1 zero matrix, which
	// has no inverse (a made-up coefficient would be reported as a fit).
	xCase X_zero;
	X_zero.Na_rows = { 0, 6 };
	X_zero.M_data = caseOf(Xa_case, "beyond").M_data.transpose().transpose();
	X_zero.M_weight = matOf(2, 2, { 0, 0, 0, 1 });
	X_zero.M_path = matOf(2, 2, { 0, 0, 99, 0 });
	X_zero.Na_weight = { {}, {} };
	X_zero.Na_loading = { {}, {} };
	X_zero.Na_freePath = { 2 };
	X_zero.P = 2;
	for (const xCase* Xp : { &X_const, &X_zero }) {
		SCOPED_TRACE(Xp == &X_zero ? "no inverse" : "constant row");
		std::mt19937 X_rng(5);
		_xGeSCAres X_res;
		EXPECT_EQ(recordOf(*Xp, X_rng, X_res), 1u);
		ASSERT_EQ(X_res.size(), 1u);
		EXPECT_TRUE(std::isnan(X_res.fit[0]));
		EXPECT_TRUE(std::isnan(X_res.afit[0]));
		ASSERT_FALSE(X_res.B[0].empty());
		EXPECT_TRUE(std::isnan(X_res.B[0][0]));
	}
}

TEST(GescaFitDeathTest, Refusals)
{
	xCases Xa_case = readCases();
	const xCase& X_form = caseOf(Xa_case, "formative");
	const xCase& X_inter = caseOf(Xa_case, "interaction");
	struct {
		const char* S_case;
		std::function<void(xCase&)> fn_edit;
		const char* S_msg;
	} Xa_bad[] = {
		{ "data rows", [](xCase& X) { X.M_data = X.M_data.subsetPtr(0, 5).transpose().transpose(); },
			"one row per manifest variable" },
		{ "weight columns", [](xCase& X) { X.M_weight = X.M_weight.subsetCol({ 0, 1, 2, 3, 4, 5 }); },
			"latents x manifests" },
		{ "weight rows",
			[](xCase& X) { X.M_weight = X.M_weight.subsetPtr(0, 2).transpose().transpose(); },
			"latents x manifests" },
		{ "path template", [](xCase& X) { X.M_path = cStdMatrix(4, 3); }, "latents x latents" },
		{ "loading template", [](xCase& X) { X.M_loading = cStdMatrix(7, 3); },
			"manifests x latents or empty" },
		{ "weight list count", [](xCase& X) { X.Na_weight.pop_back(); }, "one weight list per latent" },
		{ "weight list index", [](xCase& X) { X.Na_weight[1].push_back(7); },
			"manifest outside the data" },
		{ "free path", [](xCase& X) { X.Na_freePath.push_back(16); },
			"outside the path template" },
		{ "loading list count", [](xCase& X) { X.Na_loading.pop_back(); },
			"one loading list per manifest" },
		{ "loading without template", [](xCase& X) { X.Na_loading[6] = { 3 }; },
			"free loadings need a loading template" },
		{ "loading list index", [](xCase& X) {
			X.M_loading = cStdMatrix(7, 4);
			X.Na_loading[6] = { 4 };
		}, "latent outside the templates" },
	};
	for (const auto& X_bad : Xa_bad) {
		SCOPED_TRACE(X_bad.S_case);
		auto fn_run = [&]() {
			setOptions(false);
			xCase X;
			X.Na_rows = X_form.Na_rows;
			X.M_data = X_form.M_data.transpose().transpose();
			X.M_weight = X_form.M_weight.transpose().transpose();
			X.M_path = X_form.M_path.transpose().transpose();
			X.Na_weight = X_form.Na_weight;
			X.Na_loading = X_form.Na_loading;
			X.Na_freePath = X_form.Na_freePath;
			X.P = X_form.P;
			X_bad.fn_edit(X);
			std::mt19937 X_rng(1);
			fitOf(X, X_rng);
		};
		EXPECT_EXIT(fn_run(), ExitedWithCode(1),
			AllOf(HasSubstr("SYSERR: Invalid call of the GeSCA fit, "), HasSubstr(X_bad.S_msg)));
	}
	// --gesca2: an interaction latent naming a part that is not a latent;
	// more names than latent rows
	struct {
		const char* S_case;
		std::vector<std::string> Sa_latent;
		const char* S_msg;
	} Xa_names[] = {
		{ "unknown part", { "A", "B", "A*C", "COV", "PHENOTYPE" }, "Error in M2 latent" },
		{ "too many names", { "A", "B", "A*B", "COV", "PHENOTYPE", "X" },
			"more latent names than latent rows" },
	};
	for (const auto& X_case : Xa_names) {
		SCOPED_TRACE(X_case.S_case);
		auto fn_run = [&]() {
			setOptions(true);
			xGeneSetMap Xm = X_inter.Xm_latent;
			Xm["A*C"] = {};
			std::mt19937 X_rng(1);
			fitGeSCA(1, 1, 2, X_inter.M_data, X_inter.M_weight, X_inter.M_path, X_inter.M_loading,
				X_inter.Na_weight, X_inter.Na_freePath, X_inter.Na_loading, 7, X_inter.P,
				X_case.Sa_latent, Xm, X_rng);
		};
		EXPECT_EXIT(fn_run(), ExitedWithCode(1), HasSubstr(X_case.S_msg));
	}
}

// Eight fits on eight threads at once, each with its own stream, give the
// single-thread results bit for bit, both into records of their own
// (appended in index order) and into one shared record (where the entries
// of every fit stay at one position).
TEST(GescaFit, ConcurrentFitsMatchSerialOnes)
{
	xCases Xa_case = readCases();
	setOptions(false, true);
	testutil::TempDir X_dir;
	testutil::LogCapture X_log(X_dir.file("log"));
	const char* const Sa_pick[] = { "formative", "loading", "genegene", "multi" };
	const unsigned N_thr = 8;
	auto fn_fit = [&](unsigned t, _xGeSCAres& X_res) {
		std::mt19937 X_rng(100 + t);
		recordOf(caseOf(Xa_case, Sa_pick[t % 4]), X_rng, X_res);
	};
	_xGeSCAres X_serial;
	for (unsigned t = 0; t < N_thr; t++)
		fn_fit(t, X_serial);

	std::vector<_xGeSCAres> Xa_own(N_thr);
	_xGeSCAres X_shared;
	std::vector<std::thread> Xa_thr;
	for (unsigned t = 0; t < N_thr; t++)
		Xa_thr.emplace_back([&, t]() {
			fn_fit(t, Xa_own[t]);
			fn_fit(t, X_shared);
		});
	for (std::thread& X : Xa_thr)
		X.join();
	_xGeSCAres X_merged;
	for (unsigned t = 0; t < N_thr; t++)
		X_merged.append(Xa_own[t]);

	ASSERT_EQ(X_merged.size(), N_thr);
	ASSERT_EQ(X_shared.size(), N_thr);
	auto fn_same = [&](const _xGeSCAres& X, size_t a, size_t b) {
		return sameBits({ X.fit[a], X.afit[a] }, { X_serial.fit[b], X_serial.afit[b] }) &&
			sameBits(X.W[a], X_serial.W[b]) && sameBits(X.B[a], X_serial.B[b]) &&
			sameBits(X.C[a], X_serial.C[b]) && sameBits(X.R2M[a], X_serial.R2M[b]) &&
			sameBits(X.R2S[a], X_serial.R2S[b]);
	};
	std::vector<bool> Ba_seen(N_thr, false);
	for (unsigned t = 0; t < N_thr; t++) {
		SCOPED_TRACE(t);
		EXPECT_TRUE(fn_same(X_merged, t, t));
		// The shared record's entry t is one of the serial fits, whole
		bool B_found = false;
		for (unsigned u = 0; u < N_thr && !B_found; u++)
			if (!Ba_seen[u] && fn_same(X_shared, t, u))
				B_found = Ba_seen[u] = true;
		EXPECT_TRUE(B_found);
	}
}
