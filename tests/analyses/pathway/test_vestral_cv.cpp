// The cross-validation folds and the penalty search of the pathway fit.
//
// Fold tables: an independent transcription in Python (numpy 1.24.2, whose
// RandomState(seed) seeds MT19937 like the program's generator), run once:
//
//     import numpy as np, math
//     class G:
//         def __init__(s, seed): s.rs = np.random.RandomState(seed)
//         def next(s): return int(s.rs.randint(0, 2**32, dtype=np.uint32))
//     def perm(g, src):
//         left = list(src); out = []
//         while left: out.append(left.pop(g.next() % len(left)))
//         return out
//     def slices(order, step, k):
//         x = 0.0; r = []
//         for f in range(k):
//             a = min(math.floor(x + 0.5), len(order))
//             b = min(math.floor(x + step + 0.5), len(order))
//             r.append(order[a:b]); x += step
//         return r
//     def default(seed, n, k):
//         return slices(perm(G(seed), range(n)), n / k, k)
//     def binary(seed, y, k):
//         g = G(seed)
//         ca = perm(g, [i for i, v in enumerate(y) if v == 1])
//         co = perm(g, [i for i, v in enumerate(y) if v == 0])
//         a = slices(ca, len(ca) / k, k); b = slices(co, len(co) / k, k)
//         return [a[f] + b[f] for f in range(k)]
//
// The search runs on cv_X.txt and cv_y.txt, made by tests/data/ref/
// make_cv_ref.R: 40 samples, 7 gene rows (collapsed scores, 0 for samples
// without a minor allele) in 3 pathways, a Gaussian and a binomial
// phenotype.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/pathway/vestral_cv.h"
#include "analyses/pathway/vestral_fit.h"
#include "analyses/pathway/vestral_grid.h"
#include "core/common.h"
#include "core/option.h"
#include "core/worker.h"
#include "support/numcheck.h"
#include "support/vestral_fixture.h"
#include "support/testutil.h"
#include "utils/linalg/matrices/std.h"
#include "core/memmgr.h"
#include "utils/rand.h"
#include "utils/linalg/vector.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace {

using vfix::readRows;
using vfix::matOf;

typedef std::vector<std::vector<unsigned> > xFolds;

// Caller-side fold arrays with room for every sample.
struct xFoldArrays {
	unsigned k;
	unsigned** Na;
	std::vector<unsigned> Na_size;
	xFoldArrays(unsigned N_fold, unsigned N_room) : k(N_fold), Na(_sseUmatrix(N_fold, N_room)),
		Na_size(N_fold, 0) {}
	~xFoldArrays() { deallocMatrix(Na, k, (void*)1); }
	xFolds get() const
	{
		xFolds X;
		for (unsigned f = 0; f < k; f++)
			X.emplace_back(Na[f], Na[f] + Na_size[f]);
		return X;
	}
};

// The search's inputs: gene matrix, phenotypes and layout.
struct xSearchInput {
	cStdMatrix M_X, M_Y;
	std::vector<unsigned> Na_family;
	std::vector<std::vector<int> > Na_flags;
	std::vector<std::string> Sa_gene, Sa_comp;
	xGeneSetMap Xm_comp;
	std::vector<std::vector<int32_t> > Na_rows;
	cStdMatrix M_W;
	xGeneWeightMap Xm_weight;
};

// P1 = G1 G2 G3 (rows 0-2), P2 = G3 G4 (rows 3-4), P3 = G5 G6 (rows 5-6);
// phenotype row 0 Gaussian, row 1 binomial.
void fixtureInput(xSearchInput& X, unsigned N_pheno)
{
	std::vector<std::vector<double> > Ra_y = readRows("cv_y.txt");
	X.M_X = matOf(readRows("cv_X.txt"));
	X.M_Y = matOf({ Ra_y[N_pheno] });
	X.Na_family = { N_pheno == 0 ? 1u : 2u };
	X.Na_flags = { { 1, 1, 1 } };
	X.Sa_gene = { "G1", "G2", "G3", "G3", "G4", "G5", "G6" };
	X.Sa_comp = { "P1", "P2", "P3" };
	X.Xm_comp = { { "P1", { "G1", "G2", "G3" } }, { "P2", { "G3", "G4" } }, { "P3", { "G5", "G6" } } };
	X.Na_rows = { { 0, 1, 2 }, { 3, 4 }, { 5, 6 } };
	X.M_W = cStdMatrix(7, 3);
}

struct xSearchResult {
	double R_lG = -1, R_lP = -1;
	std::string S_file;
	std::vector<std::string> Sa_log;
};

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

// One search with the given options (--out, --prothr 0.0001 and --thread
// added), the generator seeded with N_seed first.
xSearchResult runSearch(const xSearchInput& X, bool B_two, std::vector<std::string> Sa_opt,
	int N_thread, unsigned N_seed = 31)
{
	testutil::TempDir X_dir;
	Sa_opt.insert(Sa_opt.end(), { "--prothr", "0.0001", "--thread", std::to_string(N_thread) });
	testutil::parseOptions(Sa_opt);
	testutil::OutPrefix X_out(X_dir.file("s"));
	xPool X_pool(N_thread);
	xSearchResult X_res;
	{
		testutil::LogCapture X_log(X_dir.file("log"));
		cKaldenRandom::getInstance()->changeSeed(N_seed);
		optLambda_VESTRAL(nullptr, 0, X.Xm_weight, X.M_X, X.M_Y, X.Na_flags, X.Na_family,
			X.M_X.row(), xGeneIndexMap(), X.Sa_gene, X.Sa_comp, X.Xm_comp, X.M_W, X.Na_rows,
			&X_res.R_lG, B_two ? &X_res.R_lP : nullptr);
		X_res.Sa_log = X_log.lines();
	}
	X_res.S_file = testutil::readFile(X_dir.file("s.vestral.opti.res"));
	return X_res;
}

std::vector<std::vector<std::string> > fieldsOf(const std::string& S_file)
{
	std::vector<std::vector<std::string> > Sa;
	std::istringstream X_in(S_file);
	for (std::string S; std::getline(X_in, S);) {
		std::vector<std::string> Sa_f;
		std::istringstream X_line(S);
		for (std::string S_f; std::getline(X_line, S_f, '\t');)
			Sa_f.push_back(S_f);
		Sa.push_back(Sa_f);
	}
	return Sa;
}

// The point lines of the log: "... deviance [d] iters [a,b,...]".
struct xPointLine {
	std::string S_dev;
	std::vector<int> Na_iter;
};
std::vector<xPointLine> pointLines(const std::vector<std::string>& Sa_log)
{
	std::vector<xPointLine> Xa;
	for (const std::string& S : Sa_log) {
		size_t d = S.find("] deviance [");
		if (d == std::string::npos)
			continue;
		xPointLine X;
		size_t e = S.find(']', d + 12);
		X.S_dev = S.substr(d + 12, e - d - 12);
		size_t i = S.find("iters [", e);
		std::istringstream X_it(S.substr(i + 7, S.find(']', i) - i - 7));
		for (std::string S_n; std::getline(X_it, S_n, ',');)
			X.Na_iter.push_back(std::stoi(S_n));
		Xa.push_back(X);
	}
	return Xa;
}

std::string fmt2(double a, double b)
{
	char S[128];
	snprintf(S, sizeof(S), "%g\t%g", a, b);
	return S;
}

std::string fmt1(double a)
{
	char S[64];
	snprintf(S, sizeof(S), "%g", a);
	return S;
}

} // namespace

// The random order and the two fold assignments against the Python
// transcription above.
TEST(VestralCV, FoldsMatchTheReferenceTables)
{
	testutil::parseOptions({});
	cKaldenRandom* Cp_rng = cKaldenRandom::getInstance();

	Cp_rng->changeSeed(11);
	unsigned* Na_p = getPermutedSeq(10, nullptr);
	EXPECT_EQ(std::vector<unsigned>(Na_p, Na_p + 10),
		std::vector<unsigned>({ 1, 7, 0, 6, 9, 4, 3, 2, 8, 5 }));
	delete[] Na_p;
	// A given source is reordered and left as it was
	Cp_rng->changeSeed(3);
	const unsigned Na_src[5] = { 40, 41, 42, 43, 44 };
	Na_p = getPermutedSeq(5, Na_src);
	EXPECT_EQ(std::vector<unsigned>(Na_p, Na_p + 5), std::vector<unsigned>({ 41, 40, 43, 44, 42 }));
	EXPECT_EQ(Na_src[2], 42u);
	delete[] Na_p;

	struct {
		unsigned N_seed, n, k;
		xFolds X_want;
	} Xa_default[] = {
		{ 7, 10, 3, { { 5, 4, 1 }, { 2, 3, 7, 9 }, { 8, 0, 6 } } },
		{ 7, 10, 4, { { 5, 4, 1 }, { 2, 3 }, { 7, 9, 8 }, { 0, 6 } } },
		// One fold holds every sample
		{ 9, 6, 1, { { 4, 3, 2, 5, 0, 1 } } },
		// More folds than samples: empty folds, nothing read past the order
		{ 2, 3, 5, { { 0 }, {}, { 2 }, {}, { 1 } } },
	};
	for (const auto& X_case : Xa_default) {
		SCOPED_TRACE(std::to_string(X_case.n) + " samples, " + std::to_string(X_case.k) + " folds");
		xFoldArrays X_f(X_case.k, X_case.n);
		Cp_rng->changeSeed(X_case.N_seed);
		setCVdefault((double)X_case.n / (double)X_case.k, X_case.n, X_case.k, X_f.Na,
			X_f.Na_size.data());
		EXPECT_EQ(X_f.get(), X_case.X_want);
	}

	// 10 cases (every fourth sample from 1) and 30 controls in 4 folds:
	// case slices 0, 3, 5, 8, 10 and control slices 0, 8, 15, 23, 30
	std::vector<double> Ra_y(40, 0.0);
	for (unsigned i = 1; i < 40; i += 4)
		Ra_y[i] = 1.0;
	cVector V_y(40);
	for (unsigned i = 0; i < 40; i++)
		V_y.get()[i] = Ra_y[i];
	xFoldArrays X_f(4, 40);
	Cp_rng->changeSeed(5);
	setCVseqBinary(V_y, 40, 4, X_f.Na, X_f.Na_size.data());
	const xFolds X_want = { { 5, 17, 37, 26, 3, 16, 12, 10, 23, 28, 19 },
		{ 21, 13, 39, 36, 18, 35, 11, 7, 31 }, { 1, 9, 33, 20, 2, 14, 38, 30, 15, 24, 27 },
		{ 25, 29, 8, 32, 0, 6, 34, 22, 4 } };
	EXPECT_EQ(X_f.get(), X_want);

	// Without shuffling the lists are in sample order
	unsigned N_ca = 0, N_co = 0, *Na_ca = nullptr, *Na_co = nullptr;
	const double Ra_small[6] = { 0, 1, 1, 0, 0, 1 };
	getCactIndex(Ra_small, 6, &N_ca, &N_co, &Na_ca, &Na_co, false);
	EXPECT_EQ(std::vector<unsigned>(Na_ca, Na_ca + N_ca), std::vector<unsigned>({ 1, 2, 5 }));
	EXPECT_EQ(std::vector<unsigned>(Na_co, Na_co + N_co), std::vector<unsigned>({ 0, 3, 4 }));
	delete[] Na_ca;
	delete[] Na_co;
}

// A fold's fit is the ordinary fit on the fold's samples alone: the rows
// zero on the whole fold left out (its component losing that gene), the
// other rows standardised over the fold. The components are listed in an
// order other than their names', so that a component must be matched by
// name, not by its position in the name order.
TEST(VestralCV, FoldFitIsTheFitOnTheFoldsOwnSamples)
{
	testutil::parseOptions({ "--promaxiter", "200", "--prothr", "0.0001" });
	const unsigned N = 12;
	cStdMatrix M_X(4, N), M_Y(1, N);
	for (unsigned s = 0; s < N; s++) {
		M_X.get()[0][s] = std::sin(1.3 * s + 0.2);
		M_X.get()[1][s] = std::cos(0.7 * s * s + 1.0);
		M_X.get()[2][s] = (s % 3 == 0) ? 1.0 : (s % 5 == 0 ? 2.0 : 0.0);
		M_X.get()[3][s] = (s == 2 || s == 5) ? 1.0 : 0.0;
		M_Y.get()[0][s] = 0.5 + M_X.get()[0][s] - 0.8 * M_X.get()[2][s] + 0.3 * std::sin(5.1 * s);
	}
	const std::vector<std::string> Sa_gene = { "A1", "A2", "B1", "B2" };
	const std::vector<std::string> Sa_comp = { "Zeta", "Alpha" };
	const xGeneSetMap Xm_comp = { { "Zeta", { "A1", "A2" } }, { "Alpha", { "B1", "B2" } } };
	const std::vector<std::vector<int32_t> > Na_rows = { { 0, 1 }, { 2, 3 } };
	cStdMatrix M_W(4, 2);
	// B2 (row 3) is 0 on every sample of the fold
	const unsigned Na_fold[7] = { 11, 0, 3, 4, 6, 9, 10 };
	const unsigned m = 7;

	// The same fit built by hand
	cStdMatrix M_Xf(3, m), M_Yf(1, m);
	for (unsigned r = 0; r < 3; r++) {
		double R_mean = 0.0, R_ss = 0.0;
		for (unsigned i = 0; i < m; i++)
			R_mean += M_X.get()[r][Na_fold[i]] / m;
		for (unsigned i = 0; i < m; i++)
			R_ss += (M_X.get()[r][Na_fold[i]] - R_mean) * (M_X.get()[r][Na_fold[i]] - R_mean);
		for (unsigned i = 0; i < m; i++)
			M_Xf.get()[r][i] = (M_X.get()[r][Na_fold[i]] - R_mean) * std::sqrt(m / R_ss);
	}
	for (unsigned i = 0; i < m; i++)
		M_Yf.get()[0][i] = M_Y.get()[0][Na_fold[i]];
	cStdMatrix M_Wf(3, 2);
	const xGeneSetMap Xm_compF = { { "Zeta", { "A1", "A2" } }, { "Alpha", { "B1" } } };

	for (const xGeneWeightMap& Xm_w :
		{ xGeneWeightMap(), xGeneWeightMap({ { "A1", 0.3 }, { "A2", 0.9 }, { "B1", 0.6 } }) }) {
		SCOPED_TRACE(Xm_w.empty() ? "random starts" : "predefined weights");
		std::mt19937 X_rngA = fitStream(3, 1), X_rngB = fitStream(3, 1);
		double R_want = KALDEN_NAN;
		int N_want = run_VESTRAL(0, Xm_w, 2, 5, M_Xf, M_Yf, { { 1, 1 } }, m, { 1 }, 3, Sa_comp,
			Xm_compF, M_Wf, { { 0, 1 }, { 2 } }, nullptr, nullptr, &R_want, 200, nullptr, X_rngA);
		ASSERT_GT(N_want, 0);
		int N_iter = 0;
		double R_dev = doCV_VESTRAL(0, Xm_w, M_X, M_Y, { { 1, 1 } }, m, { 1 }, Sa_gene, Sa_comp,
			Xm_comp, M_W, Na_rows, Na_fold, { 2, 5 }, &N_iter, X_rngB);
		EXPECT_EQ(N_iter, N_want);
		EXPECT_TRUE(testutil::near(R_dev, R_want, 1e-9));
	}
	// One value serves as both penalties
	std::mt19937 X_rngA = fitStream(4, 0), X_rngB = fitStream(4, 0);
	double R_want = KALDEN_NAN;
	run_VESTRAL(0, {}, 3, 3, M_Xf, M_Yf, { { 1, 1 } }, m, { 1 }, 3, Sa_comp, Xm_compF, M_Wf,
		{ { 0, 1 }, { 2 } }, nullptr, nullptr, &R_want, 200, nullptr, X_rngA);
	int N_iter = 0;
	EXPECT_TRUE(testutil::near(doCV_VESTRAL(0, {}, M_X, M_Y, { { 1, 1 } }, m, { 1 }, Sa_gene,
		Sa_comp, Xm_comp, M_W, Na_rows, Na_fold, { 3 }, &N_iter, X_rngB), R_want, 1e-9));
}

// A fold fit that fails gives NaN, -1 and a warning naming the penalties.
TEST(VestralCV, FailedFoldFitsAreNaN)
{
	testutil::TempDir X_dir;
	xSearchInput X;
	fixtureInput(X, 0);
	std::vector<unsigned> Na_all(40);
	for (unsigned i = 0; i < 40; i++)
		Na_all[i] = i;
	// Samples on which every gene row is 0 do not exist in the fixture, so
	// a matrix with one nonzero column stands for them
	cStdMatrix M_sparse(7, 40);
	for (unsigned r = 0; r < 7; r++)
		M_sparse.get()[r][0] = 1.0 + r;
	struct {
		const char* S_case;
		const char* S_maxIter;
		const cStdMatrix* Mp_X;
		std::vector<unsigned> Na_fold;
	} Xa_case[] = {
		{ "iteration limit", "1", &X.M_X, Na_all },
		// Folds too small to standardise, or without a varying row (more
		// folds than samples leaves some empty), count as failures instead
		// of a fit on an empty or all-NaN matrix
		{ "one sample", "100", &X.M_X, { 7 } },
		{ "every row zero on the fold", "100", &M_sparse, { 3, 4, 5, 6, 7, 8 } },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		testutil::parseOptions({ "--promaxiter", X_case.S_maxIter, "--prothr", "0.0001" });
		testutil::LogCapture X_log(X_dir.file("log"));
		std::mt19937 X_rng = fitStream(1, 0);
		int N_iter = 0;
		double R_dev = doCV_VESTRAL(0, {}, *X_case.Mp_X, X.M_Y, X.Na_flags,
			(unsigned)X_case.Na_fold.size(), X.Na_family, X.Sa_gene, X.Sa_comp, X.Xm_comp, X.M_W,
			X.Na_rows, X_case.Na_fold.data(), { 2, 5 }, &N_iter, X_rng);
		EXPECT_TRUE(std::isnan(R_dev));
		EXPECT_EQ(N_iter, -1);
		std::string S_log;
		for (const std::string& S : X_log.lines())
			S_log += S + "\n";
		EXPECT_THAT(S_log,
			HasSubstr("[WARNING] Estimation failed with lambda_G [2] and lambda_P [5]"));
	}
}

// The first stage recomputed from its parts: the folds drawn first, then
// the stage's base, the fit of point p on fold f with the stream (base,
// p x k + f), the mean over the folds. Then every stage: one penalty from
// the default grid runs 7 stages of 5 points (steps 1 down to 1/64; the
// grid refined to 1/128 is not evaluated), each centred on the previous
// stage's smallest value, and the search returns the smallest value of the
// last stage.
TEST(VestralCV, SearchFollowsItsStagesAndChoosesTheSmallest)
{
	xSearchInput X;
	fixtureInput(X, 0);
	const std::vector<std::string> Sa_opt = { "--cv", "5", "--promaxiter", "100" };
	xSearchResult X_res = runSearch(X, false, Sa_opt, 1, 31);
	std::vector<std::vector<std::string> > Sa_line = fieldsOf(X_res.S_file);
	ASSERT_EQ(Sa_line.size(), 35u);

	// Stage 1 by hand
	testutil::parseOptions({ "--cv", "5", "--promaxiter", "100", "--prothr", "0.0001" });
	cKaldenRandom::getInstance()->changeSeed(31);
	xFoldArrays X_f(5, 40);
	setCVdefault(8.0, 40, 5, X_f.Na, X_f.Na_size.data());
	uint32_t N_base = (uint32_t)cKaldenRandom::getInstance()->genrand_int32();
	std::vector<double> Ra_steps;
	std::vector<std::vector<double> > Ra_grid;
	setLambdaDefault(5, 5, 0, Ra_steps, Ra_grid);
	for (unsigned p = 0; p < 5; p++) {
		double R_sum = 0.0;
		for (unsigned f = 0; f < 5; f++) {
			std::mt19937 X_rng = fitStream(N_base, p * 5 + f, 0);
			int N_iter = 0;
			R_sum += doCV_VESTRAL(0, {}, X.M_X, X.M_Y, X.Na_flags, X_f.Na_size[f], X.Na_family,
				X.Sa_gene, X.Sa_comp, X.Xm_comp, X.M_W, X.Na_rows, X_f.Na[f], Ra_grid[p], &N_iter,
				X_rng);
			ASSERT_GT(N_iter, 0);
		}
		std::string S_want = fmt2(Ra_grid[p][0], R_sum / 5);
		EXPECT_EQ(Sa_line[p][0] + "\t" + Sa_line[p][1], S_want) << "point " << p;
	}

	// Every stage: its spacing, its centre the previous smallest value
	double R_prevBest = 0.0;
	for (unsigned s = 0; s < 7; s++) {
		SCOPED_TRACE("stage " + std::to_string(s));
		std::vector<double> Ra_l, Ra_d;
		for (unsigned p = 0; p < 5; p++) {
			Ra_l.push_back(std::stod(Sa_line[s * 5 + p][0]));
			Ra_d.push_back(std::stod(Sa_line[s * 5 + p][1]));
		}
		double R_step = 1.0 / (double)(1u << s);
		for (unsigned p = 0; p < 4; p++)
			EXPECT_TRUE(testutil::near(std::log10(Ra_l[p + 1] / Ra_l[p]), R_step, 1e-3));
		if (s > 0) {
			EXPECT_TRUE(testutil::near(Ra_l[2], R_prevBest, 1e-5));
		}
		// The first smallest number; NaN points (unconverged folds at the
		// smallest penalties) never win
		unsigned N_best = 0;
		for (unsigned p = 1; p < 5; p++)
			if (!std::isnan(Ra_d[p]) && (std::isnan(Ra_d[N_best]) || Ra_d[p] < Ra_d[N_best]))
				N_best = p;
		ASSERT_FALSE(std::isnan(Ra_d[N_best]));
		R_prevBest = Ra_l[N_best];
	}
	EXPECT_TRUE(testutil::near(X_res.R_lG, R_prevBest, 1e-5));
	EXPECT_EQ(X_res.R_lP, -1.0);
	std::string S_log;
	for (const std::string& S : X_res.Sa_log)
		S_log += S + "\n";
	EXPECT_THAT(S_log, HasSubstr("Lambda search range [10 ~ 100000]\n"));
	EXPECT_THAT(S_log, HasSubstr("Minimum lambda [" + fmt1(X_res.R_lG) + "] with deviance ["));
}

// Two penalties: three fields per line, 25 points in the first stage from
// (1, 100) to (10000, 1e6); a range of equal bounds ends after one stage.
TEST(VestralCV, TwoPenaltiesAndAFixedRange)
{
	xSearchInput X;
	fixtureInput(X, 0);
	xSearchResult X_two = runSearch(X, true, { "--cv", "4", "--promaxiter", "100" }, 1);
	std::vector<std::vector<std::string> > Sa_line = fieldsOf(X_two.S_file);
	ASSERT_GE(Sa_line.size(), 50u);
	for (const auto& Sa : Sa_line)
		ASSERT_EQ(Sa.size(), 3u);
	EXPECT_EQ(Sa_line[0][0] + " " + Sa_line[0][1], "1 100");
	EXPECT_EQ(Sa_line[24][0] + " " + Sa_line[24][1], "10000 1e+06");
	std::string S_log;
	for (const std::string& S : X_two.Sa_log)
		S_log += S + "\n";
	EXPECT_THAT(S_log,
		HasSubstr("Lambda search range [1 ~ 10000] for gene, [100 ~ 1e+06] for pathway\n"));
	EXPECT_THAT(S_log, HasSubstr("Lambda [1,100] deviance ["));
	EXPECT_THAT(S_log, HasSubstr("Minimum lambda [" + fmt1(X_two.R_lG) + "," + fmt1(X_two.R_lP) +
		"] with deviance ["));
	// The chosen pair is one of the evaluated points
	bool B_found = false;
	for (const auto& Sa : Sa_line)
		if (Sa[0] == fmt1(X_two.R_lG) && Sa[1] == fmt1(X_two.R_lP))
			B_found = true;
	EXPECT_TRUE(B_found);

	xSearchResult X_fixed = runSearch(X, false,
		{ "--cv", "4", "--promaxiter", "100", "--prorange", "50~50" }, 1);
	Sa_line = fieldsOf(X_fixed.S_file);
	ASSERT_EQ(Sa_line.size(), 5u);
	for (const auto& Sa : Sa_line)
		EXPECT_EQ(Sa[0], "50");
	EXPECT_TRUE(testutil::near(X_fixed.R_lG, 50.0, 1e-12));
}

// The fold assignment follows the phenotypes: one binomial row gives the
// case-control balanced folds, a Gaussian row the plain ones.
TEST(VestralCV, BinaryPhenotypeGetsBalancedFolds)
{
	struct {
		unsigned N_pheno;
		const char* S_dist;
	} Xa_case[] = { { 1, "Distribution : binary" }, { 0, "Distribution : normal" } };
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_dist);
		xSearchInput X;
		fixtureInput(X, X_case.N_pheno);
		xSearchResult X_res = runSearch(X, false,
			{ "--cv", "4", "--promaxiter", "100", "--prorange", "50~50", "--verbose" }, 1, 8);
		std::string S_log;
		std::vector<std::string> Sa_fold;
		for (const std::string& S : X_res.Sa_log) {
			S_log += S + "\n";
			if (S.find("samples :") != std::string::npos)
				Sa_fold.push_back(S);
		}
		EXPECT_THAT(S_log, HasSubstr(X_case.S_dist));
		ASSERT_EQ(Sa_fold.size(), 4u);
		if (X_case.N_pheno == 0)
			continue;
		// 18 cases and 22 controls: slices 5, 4, 5, 4 and 6, 5, 6, 5
		const int Na_ca[4] = { 5, 4, 5, 4 }, Na_co[4] = { 6, 5, 6, 5 };
		for (size_t f = 0; f < 4; f++) {
			const std::string S = Sa_fold[f].substr(Sa_fold[f].find("samples :"));
			int N_ca = 0, N_co = 0;
			for (size_t i = S.find("[1]"); i != std::string::npos; i = S.find("[1]", i + 1))
				N_ca++;
			for (size_t i = S.find("[0]"); i != std::string::npos; i = S.find("[0]", i + 1))
				N_co++;
			EXPECT_EQ(N_ca, Na_ca[f]) << S;
			EXPECT_EQ(N_co, Na_co[f]) << S;
		}
	}
}

// Several phenotype rows are fitted together on the plain folds; binomial
// rows among them are named in a warning.
TEST(VestralCV, SeveralPhenotypesUsePlainFolds)
{
	std::vector<std::vector<double> > Ra_y = readRows("cv_y.txt");
	struct {
		std::vector<unsigned> Na_family;
		std::vector<std::vector<double> > Ra_rows;
		const char* S_warn;
	} Xa_case[] = {
		{ { 1, 2 }, { Ra_y[0], Ra_y[1] },
			"[WARNING] Both binary and continuous phenotype found, CV will not consider binary "
			"phenotype's distribution" },
		{ { 2, 2 }, { Ra_y[1], Ra_y[1] },
			"[WARNING] Binary phenotypes found but their distribution will not be considered due "
			"to complexity" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_warn);
		xSearchInput X;
		fixtureInput(X, 0);
		X.M_Y = matOf(X_case.Ra_rows);
		X.Na_family = X_case.Na_family;
		X.Na_flags = { { 1, 1, 1 }, { 1, 1, 1 } };
		xSearchResult X_res = runSearch(X, false,
			{ "--cv", "4", "--promaxiter", "100", "--prorange", "50~50", "--verbose" }, 1);
		std::string S_log;
		for (const std::string& S : X_res.Sa_log)
			S_log += S + "\n";
		EXPECT_THAT(S_log, HasSubstr(X_case.S_warn));
		EXPECT_THAT(S_log, HasSubstr("Distribution : normal"));
		EXPECT_EQ(fieldsOf(X_res.S_file).size(), 5u);
	}
}

// The value of a point, the choice and "vestral.opti.res" do not depend on
// the thread count; a point with any failed fold is NaN on one thread and
// on the pool alike. (Averaging the other folds on the pool only, as the
// threaded evaluation was once written, made the chosen penalties depend on
// --thread.)
TEST(VestralCV, ThreadCountChangesNothing)
{
	xSearchInput X;
	fixtureInput(X, 0);
	struct {
		const char* S_case;
		bool B_two;
		std::vector<std::string> Sa_opt;
		bool B_failing;
	} Xa_case[] = {
		{ "two penalties", true, { "--cv", "5", "--promaxiter", "100", "--verbose" }, false },
		// Small penalties leave some folds unconverged after 100 iterations
		{ "failed folds", false, { "--cv", "5", "--promaxiter", "100", "--verbose" }, true },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		xSearchResult X_one = runSearch(X, X_case.B_two, X_case.Sa_opt, 1);
		xSearchResult X_four = runSearch(X, X_case.B_two, X_case.Sa_opt, 4);
		EXPECT_FALSE(X_one.S_file.empty());
		EXPECT_EQ(X_one.S_file, X_four.S_file);
		EXPECT_EQ(X_one.R_lG, X_four.R_lG);
		EXPECT_EQ(X_one.R_lP, X_four.R_lP);
		int N_oneFailed = 0, N_number = 0;
		for (const xSearchResult* Xp : { &X_one, &X_four })
			for (const xPointLine& X_p : pointLines(Xp->Sa_log)) {
				int N_failed = 0;
				for (int N : X_p.Na_iter)
					N_failed += N < 1;
				EXPECT_EQ(X_p.S_dev == "nan", N_failed > 0) << X_p.S_dev;
				N_oneFailed += N_failed == 1;
				N_number += N_failed == 0;
			}
		EXPECT_GT(N_number, 0);
		if (X_case.B_failing) {
			EXPECT_GT(N_oneFailed, 0);
		}
		// The four-thread run went through the pool where the process may use
		// more than one processor: its workers report every fold fit
		if (getCoreCount() < 2)
			continue;
		std::string S_log;
		for (const std::string& S : X_four.Sa_log)
			S_log += S + "\n";
		EXPECT_THAT(S_log, HasSubstr("[thr_optLambda_VESTRAL] Lambda ["));
		EXPECT_THAT(S_log, HasSubstr(X_case.B_failing ? "] CV [3] failed" : "] CV [5] dev ["));
	}
}

TEST(VestralCVDeathTest, Halts)
{
	xSearchInput X;
	fixtureInput(X, 0);
	testutil::TempDir X_dir;
	// No --cv
	EXPECT_EXIT(runSearch(X, false, { "--promaxiter", "100" }, 1), ExitedWithCode(1),
		HasSubstr("Option [cv] is essential in order to continue, but not assigned"));
	// Every point of the stage fails, after the stage's lines are written
	EXPECT_EXIT({
		testutil::parseOptions({ "--cv", "3", "--promaxiter", "1", "--prothr", "0.0001" });
		testutil::OutPrefix X_out(X_dir.file("all"));
		double R_lG = 0;
		cKaldenRandom::getInstance()->changeSeed(1);
		optLambda_VESTRAL(nullptr, 0, {}, X.M_X, X.M_Y, X.Na_flags, X.Na_family, 7,
			xGeneIndexMap(), X.Sa_gene, X.Sa_comp, X.Xm_comp, X.M_W, X.Na_rows, &R_lG, nullptr);
	}, ExitedWithCode(1), HasSubstr("All optimal candidates were failed!"));
	EXPECT_EQ(testutil::readFile(X_dir.file("all.vestral.opti.res")),
		"10\tnan\n100\tnan\n1000\tnan\n10000\tnan\n100000\tnan\n");
	// More folds than samples: folds of one sample or none cannot be
	// standardised, so every point fails
	cStdMatrix M_x3(7, 3), M_y3(1, 3);
	for (unsigned r = 0; r < 7; r++)
		for (unsigned s = 0; s < 3; s++)
			M_x3.get()[r][s] = X.M_X.get()[r][s];
	for (unsigned s = 0; s < 3; s++)
		M_y3.get()[0][s] = X.M_Y.get()[0][s];
	EXPECT_EXIT({
		testutil::parseOptions({ "--cv", "7", "--promaxiter", "100", "--prothr", "0.0001" });
		testutil::OutPrefix X_out(X_dir.file("tiny"));
		double R_lG = 0;
		optLambda_VESTRAL(nullptr, 0, {}, M_x3, M_y3, X.Na_flags, X.Na_family, 7, xGeneIndexMap(),
			X.Sa_gene, X.Sa_comp, X.Xm_comp, X.M_W, X.Na_rows, &R_lG, nullptr);
	}, ExitedWithCode(1), HasSubstr("All optimal candidates were failed!"));
	// A phenotype value that is neither case nor control
	const double Ra_y[4] = { 0, 1, 0.5, 1 };
	EXPECT_EXIT(getCactIndex(Ra_y, 4, nullptr, nullptr, nullptr, nullptr, false),
		ExitedWithCode(1),
		HasSubstr("SYSERR: Missing phenotype found in the array of non-missing samples!"));
}
