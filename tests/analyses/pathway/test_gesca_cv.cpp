// The cross-validated penalty search of GeSCA on a small made-up pass (30
// samples; gene sets P1 = G1 G2 and P2 = G3 G4, a covariate AGE, one
// phenotype). A fold score is recomputed here from fitGeSCA's estimates on
// a model that the test reduces by hand (the rows left out, then the layout
// built afresh) and a residual sum of squares written out element by
// element; the candidate rule, the --gxglambda grid, the refusals and the
// thread invariance of the whole search are checked on the same data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/pathway/gesca_cv.h"
#include "analyses/pathway/gesca_fit.h"
#include "analyses/pathway/gesca_layout.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/worker.h"
#include "support/numcheck.h"
#include "support/testutil.h"
#include "utils/linalg/matrices/std.h"
#include "utils/rand.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::near;

namespace {

const unsigned N_samp = 30;
typedef std::pair<uint32_t, uint32_t> xPath;

// The inputs of a pass: gene rows (the covariate last), the pattern, the
// lists and names, the phenotype.
struct xPass {
	cStdMatrix M_X, M_Y, M_W;
	std::vector<std::string> Sa_latent, Sa_manifest;
	std::vector<std::vector<int32_t> > Na_wlists;
	xGeneSetMap Xm_lat;
	std::vector<xPath> Na_gg;
};

// Rows of G1..G4: rare-variant-like counts; G3 is 0 on samples 0-10. With
// B_nan, G1 of sample 12 is not a number.
std::vector<std::vector<double> > geneRows(bool B_nan = false)
{
	std::vector<std::vector<double> > Ra(4, std::vector<double>(N_samp, 0.0));
	for (unsigned s = 0; s < N_samp; s++) {
		Ra[0][s] = (s * 7 + 3) % 5 < 2 ? (s % 3 == 0 ? 2 : 1) : 0;
		Ra[1][s] = (s * 11 + 1) % 4 == 0 ? 1 : 0;
		Ra[2][s] = s >= 10 && (s * 5 + 2) % 3 == 0 ? (s % 4 == 0 ? 2 : 1) : 0;
		Ra[3][s] = (s * 13 + 5) % 6 < 2 ? 1 : 0;
	}
	if (B_nan)
		Ra[0][12] = KALDEN_NAN;
	return Ra;
}

// The pass on the given gene rows (indices into geneRows()), each with its
// gene set, plus AGE; gene-gene paths between manifest positions.
xPass makePass(const std::vector<unsigned>& Na_keep, std::vector<xPath> Na_gg = {},
	bool B_nan = false, unsigned N_pheno = 1)
{
	std::vector<std::vector<double> > Ra = geneRows(B_nan);
	const char* Sa_name[4] = { "G1", "G2", "G3", "G4" };
	const unsigned Na_set[4] = { 0, 0, 1, 1 };
	const unsigned G = (unsigned)Na_keep.size() + 1;
	xPass X;
	X.M_X = cStdMatrix(G, N_samp);
	X.M_W = cStdMatrix(G, 3, 0.0);
	X.Na_wlists.resize(3);
	X.Sa_latent = { "P1", "P2", "AGE" };
	for (unsigned r = 0; r + 1 < G; r++) {
		unsigned g = Na_keep[r];
		for (unsigned s = 0; s < N_samp; s++)
			X.M_X[r][s] = Ra[g][s];
		X.M_W[r][Na_set[g]] = 99.0;
		X.Na_wlists[Na_set[g]].push_back((int32_t)r);
		X.Sa_manifest.push_back(Sa_name[g]);
		X.Xm_lat[X.Sa_latent[Na_set[g]]].push_back(Sa_name[g]);
	}
	for (unsigned s = 0; s < N_samp; s++)
		X.M_X[G - 1][s] = 20.0 + (double)((s * 13) % 17);
	X.M_W[G - 1][2] = 99.0;
	X.Na_wlists[2].push_back((int32_t)(G - 1));
	X.Sa_manifest.push_back("AGE");
	X.Xm_lat["AGE"] = { "AGE" };
	X.M_Y = cStdMatrix(N_pheno, N_samp);
	for (unsigned s = 0; s < N_samp; s++) {
		double R_g1 = std::isnan(Ra[0][s]) ? 0.0 : Ra[0][s];
		X.M_Y[0][s] = 0.8 * R_g1 + 0.5 * Ra[3][s] + 0.05 * X.M_X[G - 1][s] +
			std::sin(1.7 * s + 0.3);
		if (N_pheno > 1)
			X.M_Y[1][s] = 0.6 * Ra[1][s] - 0.4 * R_g1 + std::cos(2.3 * s + 1.1);
	}
	X.Na_gg = Na_gg;
	return X;
}

// The model of a pass; the latent names, weight lists and manifest names
// as the model has them go to the three lists.
struct xModel {
	xGescaLayout L;
	std::vector<std::string> Sa_latent, Sa_manifest;
	std::vector<std::vector<int32_t> > Na_wlists;
};
// Several phenotypes take their names from the dataset (none here).
class cNoIO : public cIO {
public:
	const char* getFormat() override { return "gesca_cv.test"; }
};

xModel modelOf(const xPass& X, char B_formative)
{
	static cNoIO C_io;
	xModel M;
	M.Sa_latent = X.Sa_latent;
	M.Sa_manifest = X.Sa_manifest;
	M.Na_wlists = X.Na_wlists;
	M.L = gescaLayout(&C_io, B_formative, X.M_Y, X.M_X, X.M_W, M.Sa_latent, M.Na_wlists, X.Na_gg,
		M.Sa_manifest, 1);
	return M;
}

// |V Z - A W Z|^2 on the samples Na_ass, with the fitted estimates put into
// the layout's templates; Z standardised to mean 0 and sum of squares M,
// rows with a NaN set to 0.
double refScore(const xGescaLayout& X, const std::vector<std::vector<int32_t> >& Na_wl,
	const xGeSCAfit& F, const std::vector<unsigned>& Na_ass)
{
	const unsigned J = X.J, L = X.L, M = (unsigned)Na_ass.size();
	std::vector<std::vector<double> > Z(J, std::vector<double>(M));
	for (unsigned j = 0; j < J; j++) {
		double R_mean = 0.0, R_ss = 0.0;
		for (unsigned i = 0; i < M; i++)
			R_mean += X.M_data[j][Na_ass[i]] / M;
		for (unsigned i = 0; i < M; i++)
			R_ss += std::pow(X.M_data[j][Na_ass[i]] - R_mean, 2);
		bool B_nan = false;
		for (unsigned i = 0; i < M; i++) {
			Z[j][i] = (X.M_data[j][Na_ass[i]] - R_mean) * std::sqrt(M / R_ss);
			B_nan = B_nan || std::isnan(Z[j][i]);
		}
		if (B_nan)
			Z[j].assign(M, 0.0);
	}
	std::vector<std::vector<double> > W(L, std::vector<double>(J)), B(L, std::vector<double>(L, 0.0));
	for (unsigned l = 0; l < L; l++)
		for (unsigned j = 0; j < J; j++)
			W[l][j] = X.M_weight[l][j];
	size_t w = 0;
	for (size_t i = 0; i < Na_wl.size(); i++)
		for (int32_t m : Na_wl[i])
			W[X.s0 + i][m] = F.Ra_W.at(w++);
	for (size_t f = 0; f < X.Na_free.size(); f++)
		B[X.Na_free[f] / L][X.Na_free[f] % L] = F.Ra_B.at(f);
	std::vector<std::vector<double> > Gam(L, std::vector<double>(M, 0.0));
	for (unsigned l = 0; l < L; l++)
		for (unsigned i = 0; i < M; i++)
			for (unsigned j = 0; j < J; j++)
				Gam[l][i] += W[l][j] * Z[j][i];
	double R = 0.0;
	if (X.M_loading.row()) {
		size_t c = 0;
		std::vector<std::vector<double> > C(J, std::vector<double>(L));
		for (unsigned j = 0; j < J; j++) {
			for (unsigned k = 0; k < L; k++)
				C[j][k] = X.M_loading[j][k];
			for (int32_t k : X.Na_loading[j])
				C[j][k] = F.Ra_C.at(c++);
		}
		for (unsigned j = 0; j < J; j++)
			for (unsigned i = 0; i < M; i++) {
				double e = Z[j][i];
				for (unsigned k = 0; k < L; k++)
					e -= C[j][k] * Gam[k][i];
				R += e * e;
			}
	}
	for (unsigned l = 0; l < L; l++)
		for (unsigned i = 0; i < M; i++) {
			double e = Gam[l][i];
			for (unsigned k = 0; k < L; k++)
				e -= B[l][k] * Gam[k][i];
			R += e * e;
		}
	return R;
}

// The fold of estimation samples Na_est scored by doCV_GESCA on the full
// pass.
double foldScore(const xPass& X, char B_formative, const std::vector<unsigned>& Na_est,
	const std::vector<double>& Ra_point, unsigned* Np_iter, uint32_t N_seed)
{
	xModel M = modelOf(X, B_formative);
	const xGescaLayout& L = M.L;
	std::mt19937 X_rng = gescaCVStream(N_seed, 3);
	return doCV_GESCA(B_formative, X.M_Y, X.M_X, L.M_weight, L.M_path, L.M_loading, M.Na_wlists,
		L.Na_free, L.Na_loading, L.J, L.P, (unsigned)Na_est.size(), M.Sa_manifest, M.Sa_latent,
		X.Xm_lat, Na_est.data(), Ra_point, Np_iter, X_rng);
}

// The same fold by hand: the layout of the pass without the rows left out,
// fitted on the estimation samples with the same stream, scored on the rest.
double foldScoreByHand(const xPass& X_red, char B_formative, const std::vector<unsigned>& Na_est,
	double R_lG, double R_lP, unsigned* Np_iter, uint32_t N_seed)
{
	xModel X_m = modelOf(X_red, B_formative);
	const xGescaLayout& L = X_m.L;
	std::vector<unsigned> Na_ass;
	for (unsigned s = 0; s < N_samp; s++)
		if (std::find(Na_est.begin(), Na_est.end(), s) == Na_est.end())
			Na_ass.push_back(s);
	cStdMatrix M_est(L.J, (unsigned)Na_est.size());
	for (unsigned j = 0; j < L.J; j++)
		for (size_t i = 0; i < Na_est.size(); i++)
			M_est[j][(unsigned)i] = L.M_data[j][Na_est[i]];
	std::mt19937 X_rng = gescaCVStream(N_seed, 3);
	xGeSCAfit F = fitGeSCA(1, R_lP, R_lG, M_est, L.M_weight, L.M_path, L.M_loading, X_m.Na_wlists,
		L.Na_free, L.Na_loading, L.J, L.P, X_m.Sa_latent, X_red.Xm_lat, X_rng);
	*Np_iter = F.N_iter;
	return refScore(L, X_m.Na_wlists, F, Na_ass);
}

std::vector<unsigned> range(unsigned a, unsigned b)
{
	std::vector<unsigned> Na;
	for (unsigned s = a; s < b; s++)
		Na.push_back(s);
	return Na;
}

// Pool of the given size for a scope (none below 2).
struct xPool {
	bool B_on;
	explicit xPool(int N_thread) : B_on(N_thread >= 2)
	{
		if (B_on)
			WORKER()->init(N_thread);
	}
	~xPool()
	{
		if (B_on)
			WORKER()->clear();
	}
};

struct xSearchResult {
	double R_lG = -1, R_lP = -1;
	std::string S_file;
	std::string S_log;
};

// One search on the pass with the given options (--out and --thread added).
xSearchResult runSearch(const xPass& X, char B_formative, bool B_two, std::vector<std::string> Sa_opt,
	int N_thread, unsigned N_seed = 5)
{
	testutil::TempDir X_dir;
	Sa_opt.insert(Sa_opt.end(), { "--thread", std::to_string(N_thread) });
	testutil::parseOptions(Sa_opt);
	testutil::OutPrefix X_out(X_dir.file("s"));
	xPool X_pool(N_thread);
	xSearchResult X_res;
	{
		testutil::LogCapture X_log(X_dir.file("log"));
		cKaldenRandom::getInstance()->changeSeed(N_seed);
		optLambda_GESCA(nullptr, nullptr, B_formative, xGeneWeightMap(), 0, X.M_Y, X.M_X, X.M_W,
			X.Sa_latent, X.Na_wlists, X.Sa_manifest, X.Sa_latent, X.Xm_lat, X.Na_gg, &X_res.R_lG,
			B_two ? &X_res.R_lP : nullptr, 1);
		for (const std::string& S : X_log.lines())
			X_res.S_log += S + "\n";
	}
	X_res.S_file = testutil::readFile(X_dir.file("s.gesca.opti.res"));
	return X_res;
}

std::vector<std::vector<double> > fileRows(const std::string& S_file)
{
	std::vector<std::vector<double> > Ra;
	std::istringstream X_in(S_file);
	for (std::string S; std::getline(X_in, S);) {
		std::vector<double> Ra_row;
		std::istringstream X_line(S);
		for (std::string S_f; std::getline(X_line, S_f, '\t');)
			Ra_row.push_back(S_f == "nan" ? KALDEN_NAN : std::stod(S_f));
		Ra.push_back(Ra_row);
	}
	return Ra;
}

} // namespace

// A fold score is the assessment residual of the model fitted on the
// fold's samples, in every layout; a gene row that is 0 on the whole
// estimation sample leaves the fold's model together with its loading row,
// loading list and, in the gene-gene layout, its own latent and the paths
// that touch it. (Kept at full size, those templates stopped every fold fit
// that lost a row in the reflective and gene-gene layouts.)
TEST(GescaCV, FoldScoreIsTheAssessmentResidualOfTheFoldFit)
{
	testutil::parseOptions({});
	struct {
		const char* S_case;
		char B_formative;
		std::vector<xPath> Na_gg, Na_ggRed;  // on the full pass; without G3
		unsigned N_from, N_to;               // the estimation samples
		bool B_drops;                        // G3 is 0 on them
		std::vector<double> Ra_point;
		unsigned N_pheno;
	} Xa_case[] = {
		{ "formative", 1, {}, {}, 10, 30, false, { 10, 100 }, 1 },
		{ "formative, G3 left out", 1, {}, {}, 0, 11, true, { 10, 100 }, 1 },
		{ "reflective, G3 left out", 0, {}, {}, 0, 10, true, { 1, 1000 }, 1 },
		{ "one value for both", 0, {}, {}, 5, 20, false, { 50 }, 1 },
		{ "gene-gene", 1, { { 0, 2 }, { 1, 3 } }, {}, 12, 28, false, { 10, 100 }, 1 },
		{ "gene-gene, G3 and its path left out", 1, { { 0, 2 }, { 1, 3 } }, { { 1, 2 } }, 0,
			10, true, { 10, 100 }, 1 },
		{ "gene-gene reflective, G3 left out", 0, { { 0, 3 }, { 2, 1 } }, { { 0, 2 } }, 0, 11,
			true, { 3, 30 }, 1 },
		// The phenotype latent's weights stay free in the fold fits
		{ "two phenotypes, G3 left out", 1, {}, {}, 0, 11, true, { 10, 100 }, 2 },
		{ "two phenotypes", 1, {}, {}, 8, 22, false, { 2, 20 }, 2 },
	};
	for (const auto& X_c : Xa_case) {
		SCOPED_TRACE(X_c.S_case);
		const unsigned N_ph = X_c.N_pheno;
		xPass X = makePass({ 0, 1, 2, 3 }, X_c.Na_gg, false, N_ph);
		xPass X_red = X_c.B_drops ? makePass({ 0, 1, 3 }, X_c.Na_ggRed, false, N_ph) :
			makePass({ 0, 1, 2, 3 }, X_c.Na_gg, false, N_ph);
		std::vector<unsigned> Na_est = range(X_c.N_from, X_c.N_to);
		const double R_lG = X_c.Ra_point[0], R_lP = X_c.Ra_point.back();
		unsigned N_iter = 99, N_want = 0;
		double R_got = foldScore(X, X_c.B_formative, Na_est, X_c.Ra_point, &N_iter, 77);
		double R_want = foldScoreByHand(X_red, X_c.B_formative, Na_est, R_lG, R_lP, &N_want, 77);
		ASSERT_TRUE(std::isfinite(R_want));
		EXPECT_GT(R_want, 0.0);
		EXPECT_TRUE(near(R_got, R_want, 1e-9));
		EXPECT_EQ(N_iter, N_want);
		// The fold order of the estimation samples does not matter
		std::vector<unsigned> Na_rev(Na_est.rbegin(), Na_est.rend());
		EXPECT_TRUE(near(foldScore(X, X_c.B_formative, Na_rev, X_c.Ra_point, &N_iter, 77),
			R_got, 1e-12));
	}
}

// A NaN value makes the fold whose estimation sample holds it fail (the
// fit gives NaN), while on the other folds it sits in the assessment
// sample, whose row it zeroes; folds too small to standardise fail without
// a fit.
TEST(GescaCV, FailedFolds)
{
	testutil::parseOptions({});
	xPass X = makePass({ 0, 1, 2, 3 }, {}, true);
	unsigned N_iter = 0;
	EXPECT_TRUE(std::isnan(foldScore(X, 1, range(10, 20), { 10, 100 }, &N_iter, 1)));
	EXPECT_GE(N_iter, 1u);
	// G1 (with the NaN) is all zeros in the assessment: the same score as a
	// pass where G1 is 0 on every assessment sample
	xPass X_zero = makePass({ 0, 1, 2, 3 });
	for (unsigned s = 0; s < 13; s++)
		X_zero.M_X[0][s] = 0.0;
	double R_nan = foldScore(X, 1, range(13, 30), { 10, 100 }, &N_iter, 1);
	ASSERT_TRUE(std::isfinite(R_nan));
	EXPECT_TRUE(near(R_nan, foldScore(X_zero, 1, range(13, 30), { 10, 100 }, &N_iter, 1), 1e-12));
	for (auto Na_est : { range(0, 1), range(0, 29), range(0, 30) }) {
		N_iter = 7;
		EXPECT_TRUE(std::isnan(foldScore(X_zero, 1, Na_est, { 10, 100 }, &N_iter, 1)));
		EXPECT_EQ(N_iter, 0u);
	}
}

// One rule on every path: the mean when every fold gave a number; with --gxg
// without --gxgall the mean of the folds that did. (The threaded path once
// averaged the other folds when one of five or more had failed while one
// thread gave NaN, so the chosen penalties depended on --thread.)
TEST(GescaCV, CandidateScoreRule)
{
	const double nan = KALDEN_NAN;
	struct {
		std::vector<double> Ra_fold;
		double R_strict, R_tolerant;
	} Xa_case[] = {
		{ { 1, 2, 3, 4, 5 }, 3, 3 },
		{ { nan, 2, 3, 4, 5 }, nan, 3.5 },
		{ { 1, nan, 3, nan, 5 }, nan, 3 },
		{ { nan, nan, nan }, nan, nan },
		{ { 7 }, 7, 7 },
	};
	for (const auto& X_c : Xa_case)
		for (bool B_tol : { false, true }) {
			double R_want = B_tol ? X_c.R_tolerant : X_c.R_strict;
			double R_got = gescaCandidateScore(X_c.Ra_fold.data(), (unsigned)X_c.Ra_fold.size(),
				B_tol);
			if (std::isnan(R_want))
				EXPECT_TRUE(std::isnan(R_got)) << R_got;
			else
				EXPECT_DOUBLE_EQ(R_got, R_want);
		}
}

TEST(GescaCV, GxgLambdaGrid)
{
	typedef std::vector<std::vector<double> > xGrid;
	struct {
		const char* S_value;
		char B_two;
		xGrid X_want;
	} Xa_case[] = {
		{ "0.1,1|10", 1, { { 0.1, 10 }, { 1, 10 } } },
		{ "1,2", 1, { { 1, 1 }, { 1, 2 }, { 2, 1 }, { 2, 2 } } },
		{ "5|1,2,3", 1, { { 5, 1 }, { 5, 2 }, { 5, 3 } } },
		// One penalty: the first list's values
		{ "0.1,1|10", 0, { { 0.1 }, { 1 } } },
		{ "3", 0, { { 3 } } },
	};
	for (const auto& X_c : Xa_case)
		EXPECT_EQ(gescaLambdaGrid(X_c.S_value, X_c.B_two), X_c.X_want) << X_c.S_value;
	// 30 candidates: the tables follow the grid
	std::string S_long;
	for (int i = 1; i <= 6; i++)
		S_long += std::to_string(i) + (i < 6 ? "," : "|");
	S_long += "1,2,3,4,5";
	EXPECT_EQ(gescaLambdaGrid(S_long.c_str(), 1).size(), 30u);
}

TEST(GescaCVDeathTest, MalformedGxgLambdaHalts)
{
	for (const char* S : { "", "|", "1|", "|1", "a", "1,x|2", "1|2|3", "1;2", "-1", "1|inf" })
		EXPECT_EXIT(gescaLambdaGrid(S, 1), ExitedWithCode(1),
			HasSubstr("Invalid value of --gxglambda found")) << S;
}

// The search: cycles until the steps are small, lines and notices in grid
// order, a --gxglambda grid in one cycle, one penalty with --prosingle.
TEST(GescaCV, SearchCyclesAndChoosesTheSmallest)
{
	xPass X = makePass({ 0, 1, 2, 3 });
	struct {
		const char* S_case;
		bool B_two;
		std::vector<std::string> Sa_opt;
		size_t N_lines;
	} Xa_case[] = {
		// 7 cycles of 5 values (the step halves from 1)
		{ "one penalty", false, { "--cv", "4" }, 35 },
		{ "fixed grid", true, { "--cv", "3", "--gxglambda", "0.1,1|10" }, 2 },
		{ "range", false, { "--cv", "3", "--prorange", "10~1000" }, 30 },
	};
	for (const auto& X_c : Xa_case) {
		SCOPED_TRACE(X_c.S_case);
		xSearchResult R = runSearch(X, 1, X_c.B_two, X_c.Sa_opt, 1);
		std::vector<std::vector<double> > Ra = fileRows(R.S_file);
		ASSERT_EQ(Ra.size(), X_c.N_lines);
		// Each cycle's choice: the first smallest of its lines
		size_t N_cyc = X_c.B_two ? Ra.size() : 5;
		for (size_t a = 0; a < Ra.size(); a += N_cyc) {
			size_t b = a;
			for (size_t i = a; i < a + N_cyc; i++) {
				ASSERT_EQ(Ra[i].size(), X_c.B_two ? 3u : 2u);
				if (Ra[i].back() < Ra[b].back())
					b = i;
			}
			char S_min[128];
			if (X_c.B_two)
				snprintf(S_min, sizeof(S_min), "Minimum lambda [%g,%g] with deviance [%g]",
					Ra[b][0], Ra[b][1], Ra[b][2]);
			else
				snprintf(S_min, sizeof(S_min), "Minimum lambda [%g] with deviance [%g]", Ra[b][0],
					Ra[b][1]);
			EXPECT_THAT(R.S_log, HasSubstr(S_min));
			if (a + N_cyc == Ra.size()) {
				// The file holds 6 digits
				EXPECT_TRUE(near(R.R_lG, Ra[b][0], 1e-5));
				if (X_c.B_two) {
					EXPECT_TRUE(near(R.R_lP, Ra[b][1], 1e-5));
				}
			}
		}
	}
	xSearchResult R = runSearch(X, 1, true, { "--cv", "3", "--gxglambda", "0.1,1|10" }, 1);
	EXPECT_THAT(R.S_log, HasSubstr("Lambda search range [0.1 ~ 1] for gene, [10 ~ 10] for pathway"));
	EXPECT_THAT(R.S_log, HasSubstr("Lambda [0.1,10] deviance ["));
	EXPECT_THAT(R.S_log, HasSubstr("No reflective component found, C matrix will be omitted"));
}

// The chosen penalties and "gesca.opti.res" are the same for one thread and
// for the pool, also when folds fail.
TEST(GescaCV, ThreadCountChangesNothing)
{
	struct {
		const char* S_case;
		char B_formative;
		bool B_two, B_nan;
		std::vector<xPath> Na_gg;
		std::vector<std::string> Sa_opt;
	} Xa_case[] = {
		{ "default grid", 1, true, false, {}, { "--cv", "5" } },
		{ "reflective, gene-gene", 0, false, false, { { 0, 2 } }, { "--cv", "4", "--prorange",
			"1~100" } },
		// One fold of five fails for every candidate; --gxg without --gxgall
		// scores the other four, and --verbose writes the lines
		{ "failed folds", 1, true, true, {}, { "--cv", "5", "--gxg", "--verbose", "--gxglambda",
			"1,10,100|10,1000" } },
	};
	for (const auto& X_c : Xa_case) {
		SCOPED_TRACE(X_c.S_case);
		xPass X = makePass({ 0, 1, 2, 3 }, X_c.Na_gg, X_c.B_nan);
		xSearchResult R1 = runSearch(X, X_c.B_formative, X_c.B_two, X_c.Sa_opt, 1);
		xSearchResult R8 = runSearch(X, X_c.B_formative, X_c.B_two, X_c.Sa_opt, 8);
		EXPECT_FALSE(R1.S_file.empty());
		EXPECT_EQ(R1.S_file, R8.S_file);
		EXPECT_EQ(R1.R_lG, R8.R_lG);
		EXPECT_EQ(R1.R_lP, R8.R_lP);
		if (X_c.B_nan) {
			EXPECT_THAT(R8.S_log, HasSubstr("] CV ["));
			// The pool, where the process may use more than one processor,
			// reports every fold fit
			if (getCoreCount() >= 2) {
				EXPECT_THAT(R8.S_log, HasSubstr("[thr_optLambda_GESCA]"));
				EXPECT_THAT(R8.S_log, HasSubstr("] failed"));
			}
			for (const auto& Ra : fileRows(R1.S_file))
				EXPECT_TRUE(std::isfinite(Ra.back()));
		}
	}
}

TEST(GescaCVDeathTest, SearchHalts)
{
	xPass X = makePass({ 0, 1, 2, 3 });
	xPass X_nan = makePass({ 0, 1, 2, 3 }, {}, true);
	testutil::TempDir X_dir;
	EXPECT_EXIT(runSearch(X, 1, true, {}, 1), ExitedWithCode(1),
		HasSubstr("Option [cv] is essential in order to continue, but not assigned"));
	EXPECT_EXIT(runSearch(X, 1, true, { "--cv", "3", "--gxglambda", "1|2|3" }, 1),
		ExitedWithCode(1), HasSubstr("Invalid value of --gxglambda found"));
	// One fold has no assessment sample: every candidate fails, after the
	// cycle's lines are written
	EXPECT_EXIT({
		testutil::parseOptions({ "--cv", "1", "--gxglambda", "1,2|3" });
		testutil::OutPrefix X_out(X_dir.file("all"));
		double R_lG = 0;
		double R_lP = 0;
		optLambda_GESCA(nullptr, nullptr, 1, xGeneWeightMap(), 0, X.M_Y, X.M_X, X.M_W, X.Sa_latent,
			X.Na_wlists, X.Sa_manifest, X.Sa_latent, X.Xm_lat, X.Na_gg, &R_lG, &R_lP, 1);
	}, ExitedWithCode(1), HasSubstr("All optimal candidates were failed!"));
	EXPECT_EQ(testutil::readFile(X_dir.file("all.gesca.opti.res")), "1\t3\tnan\n2\t3\tnan\n");
	// A failed fold fails its candidate without --gxg, on one thread and on
	// the pool alike
	for (int N_thread : { 1, 4 })
		EXPECT_EXIT(runSearch(X_nan, 1, true, { "--cv", "5", "--gxglambda", "1|10" }, N_thread),
			ExitedWithCode(1), HasSubstr("All optimal candidates were failed!")) << N_thread;
	// Arguments that do not describe one model
	testutil::parseOptions({});
	xModel X_m = modelOf(X, 1);
	const xGescaLayout& L = X_m.L;
	std::vector<unsigned> Na_est = range(0, 10);
	std::mt19937 X_rng(1);
	unsigned N_iter = 0;
	EXPECT_EXIT(doCV_GESCA(1, X.M_Y, X.M_X, L.M_weight, L.M_path, L.M_loading, X_m.Na_wlists,
		L.Na_free, L.Na_loading, L.J + 1, L.P, 10, X_m.Sa_manifest, X_m.Sa_latent, X.Xm_lat,
		Na_est.data(), { 1, 1 }, &N_iter, X_rng), ExitedWithCode(1),
		HasSubstr("SYSERR: Invalid call of the GeSCA fold fit"));
	Na_est[3] = N_samp;
	EXPECT_EXIT(doCV_GESCA(1, X.M_Y, X.M_X, L.M_weight, L.M_path, L.M_loading, X_m.Na_wlists,
		L.Na_free, L.Na_loading, L.J, L.P, 10, X_m.Sa_manifest, X_m.Sa_latent, X.Xm_lat,
		Na_est.data(), { 1, 1 }, &N_iter, X_rng), ExitedWithCode(1),
		HasSubstr("a fold sample lies outside the samples"));
}
