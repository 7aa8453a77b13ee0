// MDR analysis: the exhaustive search and its tables against a brute-force
// accuracy, folds, permutations, the complete-sample map, the refusals, the
// hierarchical growth with its prior file, and thread invariance on a
// families fixture (tests/data/mdr/make_families.py).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/mdr/mdr.h"
#include "analyses/genesets/setmgr.h"
#include "dataset/io.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "utils/comb.h"
#include "utils/rand.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::cMemReader;
using testutil::TempDir;

namespace {

typedef std::vector<std::vector<int> > xGeno;   // sample x variant, -9 missing

// A dataset of unrelated samples with the given genotype codes and
// phenotype values (stored as given), variants v1, v2, ...
std::unique_ptr<cMemReader> makeData(const std::vector<std::string>& Sa_args, const xGeno& G,
	const std::vector<double>& P)
{
	qcfix::xTexts X;
	const size_t V = G.empty() ? 0 : G[0].size();
	for (size_t i = 0; i < G.size(); i++) {
		std::ostringstream S;
		S << "F" << i << " S" << i << " 0 0 1 " << P[i] << "\n";
		X.S_fam += S.str();
		for (size_t j = 0; j < V; j++)
			X.S_geno += j ? " A C" : "A C";
		X.S_geno += "\n";
	}
	for (size_t j = 0; j < V; j++)
		X.S_bim += "1 v" + std::to_string(j + 1) + " 0 " + std::to_string(100 * (j + 1)) + "\n";
	std::unique_ptr<cMemReader> Cp = qcfix::makeData(Sa_args, X);
	for (size_t i = 0; i < G.size(); i++)
		for (size_t j = 0; j < V; j++)
			Cp->Na_data[i][j] = (signed char)G[i][j];
	return Cp;
}

// Brute-force accuracy of a combination: cells labelled from the training
// samples (case count > control count), counted on the testing samples
// (every sample when none is given). Phenotype 0 control, else case; -9 out.
double bruteAccuracy(const xGeno& G, const std::vector<double>& P, const std::vector<int>& Na_comb,
	const std::set<int>& Xs_test = {})
{
	std::map<std::vector<int>, std::pair<int, int> > Xm_train;
	std::vector<std::pair<std::vector<int>, bool> > Xa_eval;
	for (size_t i = 0; i < G.size(); i++) {
		if (P[i] == -9)
			continue;
		std::vector<int> Na_key;
		bool B_miss = false;
		for (int v : Na_comb) {
			B_miss |= G[i][v] == -9;
			Na_key.push_back(G[i][v]);
		}
		if (B_miss)
			continue;
		bool B_case = P[i] != 0;
		bool B_test = Xs_test.count((int)i) > 0;
		if (!B_test) {
			(B_case ? Xm_train[Na_key].first : Xm_train[Na_key].second)++;
		}
		if (Xs_test.empty() || B_test)
			Xa_eval.push_back({ Na_key, B_case });
	}
	int N_ok = 0;
	for (auto& X : Xa_eval) {
		auto it = Xm_train.find(X.first);
		bool B_high = it != Xm_train.end() && it->second.first > it->second.second;
		N_ok += B_high == X.second;
	}
	return (double)N_ok / (double)Xa_eval.size();
}

// A small fixed dataset: 14 samples, 4 variants, a few missing genotypes.
xGeno smallGeno(size_t V = 4)
{
	xGeno G;
	for (int i = 0; i < 14; i++) {
		std::vector<int> Na;
		for (int j = 0; j < (int)V; j++)
			Na.push_back((i * 7 + j * 5 + i * j * 3 + (i >> 1)) % 3);
		G.push_back(Na);
	}
	G[3][1] = -9;
	G[10][2] = -9;
	return G;
}
std::vector<double> smallPheno()
{
	return { 1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0 };
}

std::string runMdr(const TempDir& X_dir, const std::vector<std::string>& Sa_opts, const xGeno& G,
	const std::vector<double>& P, int N_thread = 2)
{
	std::vector<std::string> Sa = { "--mdr", "--out", X_dir.file("res"), "--thread",
		std::to_string(N_thread) };
	Sa.insert(Sa.end(), Sa_opts.begin(), Sa_opts.end());
	qcfix::Pool X_pool(N_thread);
	std::unique_ptr<cMemReader> Cp = makeData(Sa, G, P);
	cKaldenRandom::getInstance()->changeSeed(11);
	cMdrAnalysis C(Cp.get(), nullptr);
	C.run();
	return X_dir.file("res");
}

std::vector<std::string> lines(const std::string& S_path)
{
	std::vector<std::string> Sa;
	std::istringstream X(testutil::readFile(S_path));
	for (std::string S; std::getline(X, S);)
		Sa.push_back(S);
	return Sa;
}

std::vector<std::string> split(const std::string& S, char C)
{
	std::vector<std::string> Sa;
	std::istringstream X(S);
	for (std::string T; std::getline(X, T, C);)
		Sa.push_back(T);
	return Sa;
}

bool exists(const std::string& S_path)
{
	return std::ifstream(S_path).good();
}

int vrtIndex(const std::string& S_name)
{
	return std::atoi(S_name.c_str() + 1) - 1;
}

} // namespace

TEST(MdrHelpers, CombinationCountsAndFoldBlocks)
{
	struct {
		uint64_t V, k, N;
	} Xa[] = {
		{ 4, 2, 6 }, { 4, 5, 0 }, { 4, 4, 1 }, { 10, 0, 1 }, { 60, 30, 118264581564861424ull },
		// C(200, 100) ~ 9e58 does not fit in 64 bits
		{ 200, 100, UINT64_MAX }, { 100000, 2, 4999950000ull },
	};
	for (auto& X : Xa)
		EXPECT_EQ(mdrCombinationCount(X.V, X.k), X.N) << X.V << " " << X.k;

	// 10 cases in 3 folds: 0-2, 3-6, 7-9 (floor(3.33 + 0.5) = 3, floor(6.67 + 0.5) = 7)
	std::vector<uint32_t> Na_pos = { 1, 2, 4, 5, 8, 9, 11, 12, 13, 15 };
	EXPECT_EQ(mdrFoldBlock(Na_pos, 3, 0), (std::vector<int>{ 1, 2, 4 }));
	EXPECT_EQ(mdrFoldBlock(Na_pos, 3, 1), (std::vector<int>{ 5, 8, 9, 11 }));
	EXPECT_EQ(mdrFoldBlock(Na_pos, 3, 2), (std::vector<int>{ 12, 13, 15 }));
}

// Units shrink as the combinations run out: whatever the total and the
// thread count, every combination is handed out once, and the units handed
// out in the last thread's share of the work are small enough that the
// other threads never wait for one long unit at the end.
TEST(MdrHelpers, UnitsShrinkTowardsTheEnd)
{
	for (uint64_t N_total : { 0ull, 1ull, 31ull, 161700ull, 1999000ull, 1313400ull, 50000000ull })
		for (unsigned N_thread : { 1u, 3u, 8u }) {
			SCOPED_TRACE(std::to_string(N_total) + " " + std::to_string(N_thread));
			uint64_t N_left = N_total, N_tailMax = 0;
			while (N_left) {
				unsigned N_unit = mdrUnitSize(N_left, N_thread);
				ASSERT_GE(N_unit, N_MDR_MINUNIT);
				ASSERT_LE(N_unit, N_MDR_UNIT);
				if (N_left * N_thread <= N_total)
					N_tailMax = std::max<uint64_t>(N_tailMax, N_unit);
				N_left -= std::min<uint64_t>(N_left, N_unit);
			}
			EXPECT_LE(N_tailMax, std::max<uint64_t>(N_MDR_MINUNIT, N_total / (8 * N_thread)));
		}
}

// A unit starting at any rank holds the combinations the enumerator hands
// out from there, also across the steps of earlier positions (a wrong
// unranking would repeat or skip combinations between the threads' units).
TEST(MdrHelpers, CombinationsFromAnyRank)
{
	struct {
		unsigned V, k;
	} Xa[] = { { 1, 1 }, { 5, 1 }, { 6, 2 }, { 9, 3 }, { 8, 4 }, { 7, 7 }, { 12, 6 } };
	for (auto& X : Xa) {
		SCOPED_TRACE(std::to_string(X.V) + " " + std::to_string(X.k));
		const unsigned N = (unsigned)mdrCombinationCount(X.V, X.k);
		std::vector<uint32_t> Na_all((size_t)N * X.k);
		cComb C(X.k, X.V);
		ASSERT_EQ(C.get(N, Na_all.data()), N);
		const unsigned W = X.k + 1;
		for (unsigned r = 0; r < N; r++) {
			const unsigned n = std::min(N - r, 5u);
			std::vector<uint32_t> Na_got((size_t)n * W, 777);
			mdrCombinationsAt(r, X.V, X.k, n, Na_got.data(), W);
			for (unsigned i = 0; i < n; i++) {
				ASSERT_TRUE(std::equal(Na_got.begin() + i * W, Na_got.begin() + i * W + X.k,
					Na_all.begin() + (size_t)(r + i) * X.k)) << "rank " << r + i;
				EXPECT_EQ(Na_got[i * W + X.k], 777u);
			}
		}
	}
	// Ranks beyond 32 bits
	uint32_t Na_last[3];
	mdrCombinationsAt(mdrCombinationCount(100000, 2) - 1, 100000, 2, 1, Na_last, 3);
	EXPECT_EQ(Na_last[0], 99998u);
	EXPECT_EQ(Na_last[1], 99999u);
}

// Permutation b is fixed by (base, b): a shuffle of the same values, the
// same for the same key, different for another b.
TEST(MdrHelpers, PermutationStreams)
{
	std::vector<double> P(40);
	for (size_t i = 0; i < P.size(); i++)
		P[i] = (double)i;
	std::vector<double> A(40), B(40), C(40);
	mdrPermute(P.data(), 40, 9, 3, A.data());
	mdrPermute(P.data(), 40, 9, 3, B.data());
	mdrPermute(P.data(), 40, 9, 4, C.data());
	EXPECT_EQ(A, B);
	EXPECT_NE(A, C);
	std::vector<double> S = A;
	std::sort(S.begin(), S.end());
	EXPECT_EQ(S, P);
}

// Order 2 on 4 variants without --top: six rows in lexicographic order, each
// value the brute-force accuracy; an order above the variant count stops
// the run (it gave the header alone, and a success).
TEST(MdrSearch, AllRowsInOrderWithAccuracies)
{
	TempDir X_dir;
	xGeno G = smallGeno();
	std::vector<double> P = smallPheno();
	std::string S = runMdr(X_dir, { "--order", "2" }, G, P);
	std::vector<std::string> Sa = lines(S + ".mdr.res");
	ASSERT_EQ(Sa.size(), 7u);
	EXPECT_EQ(Sa[0], "SNP1\tSNP2\tBAL_ACC");
	const char* Sa_pairs[] = { "v1\tv2", "v1\tv3", "v1\tv4", "v2\tv3", "v2\tv4", "v3\tv4" };
	for (int r = 0; r < 6; r++) {
		std::vector<std::string> Sa_f = split(Sa[r + 1], '\t');
		ASSERT_EQ(Sa_f.size(), 3u);
		EXPECT_EQ(Sa_f[0] + "\t" + Sa_f[1], Sa_pairs[r]);
		EXPECT_NEAR(std::stod(Sa_f[2]),
			bruteAccuracy(G, P, { vrtIndex(Sa_f[0]), vrtIndex(Sa_f[1]) }), 1e-5);
	}

	TempDir X_dir2;
	EXPECT_EXIT(runMdr(X_dir2, { "--order", "5" }, G, P), ExitedWithCode(1),
		HasSubstr("--order 5 needs at least [5] variants to form a combination, but the dataset "
			"has [4]"));
}

// The same results whatever the coding of cases (any non-zero value) and
// whether a sample with a missing phenotype sits in the middle of the data:
// as written the phenotype vector of complete samples was paired with
// dataset rows by position, so every sample after the missing one read the
// next sample's genotypes (and the last read past the phenotype vector).
TEST(MdrSearch, CaseCodingAndMissingPhenotypeInTheMiddle)
{
	xGeno G = smallGeno();
	std::vector<double> P = smallPheno();
	const std::vector<std::string> Sa_opts = { "--order", "2", "--top", "4", "--nperm", "30" };
	TempDir X_ref;
	std::string S_ref = testutil::readFile(runMdr(X_ref, Sa_opts, G, P) + ".mdr.res");

	std::vector<double> P2 = P;
	for (double& v : P2)
		v = v ? 2 : 0;
	TempDir X_two;
	EXPECT_EQ(testutil::readFile(runMdr(X_two, Sa_opts, G, P2) + ".mdr.res"), S_ref);

	xGeno G3 = G;
	std::vector<double> P3 = P;
	G3.insert(G3.begin() + 6, std::vector<int>(4, 2));
	P3.insert(P3.begin() + 6, -9);
	TempDir X_mis;
	EXPECT_EQ(testutil::readFile(runMdr(X_mis, Sa_opts, G3, P3) + ".mdr.res"), S_ref);

	// The map skips the sample
	qcfix::Pool X_pool(1);
	std::unique_ptr<cMemReader> Cp = makeData({ "--mdr" }, G3, P3);
	cMdrAnalysis C(Cp.get(), nullptr);
	std::vector<unsigned> Na_map = C.getSampleMap();
	ASSERT_EQ(Na_map.size(), 14u);
	EXPECT_EQ(Na_map[5], 5u);
	EXPECT_EQ(Na_map[6], 7u);
	EXPECT_EQ(Na_map[13], 14u);
}

// --nperm: the value column is P_MDR, the rows keep the smallest values
// first, every value is k / (P + 1) with 1 <= k <= P + 1.
TEST(MdrSearch, PermutationTable)
{
	TempDir X_dir;
	std::string S = runMdr(X_dir, { "--order", "2", "--top", "4", "--nperm", "19" }, smallGeno(),
		smallPheno());
	std::vector<std::string> Sa = lines(S + ".mdr.res");
	ASSERT_EQ(Sa.size(), 5u);
	EXPECT_EQ(Sa[0], "SNP1\tSNP2\tP_MDR");
	double R_prev = 0;
	for (size_t r = 1; r < Sa.size(); r++) {
		double R = std::stod(split(Sa[r], '\t')[2]);
		EXPECT_GE(R, R_prev);
		double k = R * 20;
		EXPECT_NEAR(k, std::round(k), 1e-4);
		EXPECT_GE(std::round(k), 1);
		EXPECT_LE(std::round(k), 20);
		R_prev = R;
	}
}

// Two and three folds: the per-fold tables hold the testing accuracy of the
// fold's blocks of cases and controls, the consistency table counts the
// folds that kept each combination, and no "mdr.res" is written.
TEST(MdrSearch, CrossValidationTables)
{
	xGeno G = smallGeno(5);
	std::vector<double> P = smallPheno();
	for (unsigned K : { 2u, 3u }) {
		SCOPED_TRACE(K);
		TempDir X_dir;
		std::string S = runMdr(X_dir, { "--order", "2", "--top", "6", "--cv", std::to_string(K) },
			G, P);
		EXPECT_FALSE(exists(S + ".mdr.res"));
		std::vector<uint32_t> Na_case, Na_ctrl;
		for (uint32_t i = 0; i < P.size(); i++)
			(P[i] ? Na_case : Na_ctrl).push_back(i);
		std::map<std::string, std::vector<double> > Xm_seen;
		for (unsigned f = 0; f < K; f++) {
			std::set<int> Xs_test;
			for (int i : mdrFoldBlock(Na_case, K, f))
				Xs_test.insert(i);
			for (int i : mdrFoldBlock(Na_ctrl, K, f))
				Xs_test.insert(i);
			std::vector<std::string> Sa = lines(S + ".mdr.cv" + std::to_string(f) + ".res");
			ASSERT_EQ(Sa.size(), 7u);
			EXPECT_EQ(Sa[0], "SNP1\tSNP2\tBAL_ACC");
			double R_prev = 2;
			for (size_t r = 1; r < Sa.size(); r++) {
				std::vector<std::string> Sa_f = split(Sa[r], '\t');
				double R = std::stod(Sa_f[2]);
				EXPECT_NEAR(R, bruteAccuracy(G, P, { vrtIndex(Sa_f[0]), vrtIndex(Sa_f[1]) },
					Xs_test), 1e-5) << Sa[r];
				EXPECT_LE(R, R_prev);
				R_prev = R;
				Xm_seen[Sa_f[0] + "\t" + Sa_f[1]].push_back(R);
			}
		}
		std::vector<std::string> Sa = lines(S + ".mdr.cv.res");
		ASSERT_EQ(Sa.size(), Xm_seen.size() + 1);
		EXPECT_EQ(Sa[0], "SNP1\tSNP2\tCVC\tMIN_BA\tMAX_BA\tMEAN_BA");
		// Count, then mean, highest first (a reversed mean order within a
		// count went unnoticed); the fixture must have a count shared by
		// rows of different means
		int N_prevCount = 99;
		double R_prevMean = 2;
		unsigned N_meanTies = 0;
		for (size_t r = 1; r < Sa.size(); r++) {
			std::vector<std::string> Sa_f = split(Sa[r], '\t');
			ASSERT_EQ(Sa_f.size(), 6u);
			const std::vector<double>& Ra = Xm_seen[Sa_f[0] + "\t" + Sa_f[1]];
			int N_count = std::stoi(Sa_f[2]);
			EXPECT_EQ(N_count, (int)Ra.size());
			EXPECT_LE(N_count, N_prevCount);
			const double R_mean = std::stod(Sa_f[5]);
			if (N_count == N_prevCount) {
				EXPECT_GE(R_prevMean, R_mean) << Sa[r];
				N_meanTies += R_prevMean != R_mean;
			}
			N_prevCount = N_count;
			R_prevMean = R_mean;
			double R_sum = 0;
			for (double v : Ra)
				R_sum += v;
			EXPECT_NEAR(std::stod(Sa_f[3]), *std::min_element(Ra.begin(), Ra.end()), 1e-5);
			EXPECT_NEAR(std::stod(Sa_f[4]), *std::max_element(Ra.begin(), Ra.end()), 1e-5);
			EXPECT_NEAR(std::stod(Sa_f[5]), R_sum / Ra.size(), 1e-5);
		}
		EXPECT_GT(N_meanTies, 0u);
	}
}

// Refusals of the constructor.
TEST(MdrSearchDeathTest, Refusals)
{
	struct {
		std::vector<std::string> Sa_opts;
		size_t V;
		bool B_noCase;
		const char* S_msg;
	} Xa[] = {
		{ { "--cv", "2", "--nperm", "10", "--top", "5" }, 4, false,
			"[--cv] option and [--nperm] option are mutually exclusive!" },
		{ { "--cv", "2" }, 4, false, "--top should be defined to use --cv in MDR" },
		{ {}, 4, true, "Either of # of affected [0] or unaffected [14] is zero, cannot proceed!" },
		{ { "--cv", "8", "--top", "3" }, 4, false,
			"# of cross-validation [8] cannot exceed the number of case[7] or control[7]!" },
		{ { "--phenostdize" }, 4, false, "MDR analysis for continuous phenotype requires --gmdr" },
		// As written the row capacity C(V, order) wrapped in 32 bits: a
		// small buffer overflowed at once or never-ending allocations
		// followed; now the run stops and names --top
		{ { "--order", "30" }, 60, false, "use --top to keep only the best ones" },
		{ { "--order", "100" }, 200, false, "is too large to keep them all; use --top" },
	};
	for (auto& X : Xa) {
		SCOPED_TRACE(X.S_msg);
		std::vector<double> P = smallPheno();
		if (X.B_noCase)
			for (double& v : P)
				v = 0;
		std::vector<std::string> Sa = { "--mdr" };
		Sa.insert(Sa.end(), X.Sa_opts.begin(), X.Sa_opts.end());
		xGeno G = smallGeno(X.V);
		EXPECT_EXIT(
			{
				std::unique_ptr<cMemReader> Cp = makeData(Sa, G, P);
				cMdrAnalysis C(Cp.get(), nullptr);
			},
			ExitedWithCode(1), HasSubstr(X.S_msg));
	}
}

namespace {

// Planted interaction: the phenotype is v1 XOR v2 (carrier status) on 24
// samples, with v3..v6 unrelated.
void plantedData(xGeno& G, std::vector<double>& P)
{
	G.clear();
	P.clear();
	for (int i = 0; i < 24; i++) {
		int a = i % 3, b = (i / 3) % 3;
		std::vector<int> Na = { a, b, (i * 5 + 1) % 3, (i * 7 + 2) % 3, (i / 2) % 3, (i * i) % 3 };
		G.push_back(Na);
		P.push_back(((a > 0) != (b > 0)) ? 1 : 0);
	}
	P[5] = 1 - P[5];
	P[17] = 1 - P[17];
}

// The lines of "hmdr.res" after its header, as (combination, score).
std::vector<std::pair<std::vector<int>, double> > hmdrLines(const std::string& S_prefix,
	std::string* Sp_head = nullptr)
{
	std::vector<std::string> Sa = lines(S_prefix + ".hmdr.res");
	if (Sp_head)
		*Sp_head = Sa.empty() ? "" : Sa[0];
	std::vector<std::pair<std::vector<int>, double> > Xa;
	for (size_t r = 1; r < Sa.size(); r++) {
		std::vector<std::string> Sa_f = split(Sa[r], '\t');
		std::vector<int> Na;
		for (const std::string& S : split(Sa_f[0], ','))
			Na.push_back(vrtIndex(S));
		Xa.push_back({ Na, std::stod(Sa_f[1]) });
	}
	return Xa;
}

} // namespace

// Growth from the best three single variants to three variants: every line
// is ascending and carries its combination's accuracy on all samples (so
// the cell codes built on the parent's codes are right); the planted pair
// is found; without --hmdrall each entry gives at most two unions a step.
// With --hmdrall 3,0 (all six variants as entries) only entries are joined,
// never single variants, and no combination repeats.
TEST(Hmdr, GrowthWithAndWithoutAll)
{
	xGeno G;
	std::vector<double> P;
	plantedData(G, P);
	for (bool B_all : { false, true }) {
		SCOPED_TRACE(B_all);
		TempDir X_dir;
		std::vector<std::string> Sa_opts = { "--hmdr", "3", "--top", B_all ? "6" : "3" };
		if (B_all) {
			Sa_opts.push_back("--hmdrall");
			Sa_opts.push_back("3,0");
		}
		std::string S = runMdr(X_dir, Sa_opts, G, P);
		EXPECT_EQ(lines(S + ".mdr.res").size(), B_all ? 7u : 4u);
		std::string S_head;
		auto Xa = hmdrLines(S, &S_head);
		EXPECT_EQ(S_head, "COMBIN\tBAL_ACC");
		ASSERT_FALSE(Xa.empty());
		std::set<std::vector<int> > Xs;
		bool B_planted = false;
		size_t N_size2 = 0;
		for (auto& X : Xa) {
			EXPECT_TRUE(std::is_sorted(X.first.begin(), X.first.end()));
			EXPECT_NEAR(X.second, bruteAccuracy(G, P, X.first), 1e-5);
			B_planted |= X.first == std::vector<int>{ 0, 1 };
			N_size2 += X.first.size() == 2;
			if (B_all) {
				EXPECT_TRUE(Xs.insert(X.first).second) << "repeated combination";
			}
		}
		EXPECT_TRUE(B_planted);
		EXPECT_GE(N_size2, 1u);
		// Without --hmdrall two entries are grown, at most two unions each;
		// with 3,0 each of the first five entries joins at most three others
		EXPECT_LE(N_size2, B_all ? 15u : 4u);
		EXPECT_GE(Xa.back().first.size(), 3u);
	}
}

// --top 1: a single entry is never grown; the warning ends the analysis
// with the table's header alone, after the exhaustive table was written.
// Under --nperm the entries are compared by their accuracy: as written a
// union's accuracy was compared with the parent's p-value, so v1 (which
// alone classifies every sample) was "improved" by any union. The table
// holds accuracies then too. Fault prevented: it was headed P_MDR.
TEST(Hmdr, NothingToGrow)
{
	struct {
		std::vector<std::string> Sa_opts;
		const char* S_head;
	} Xa[] = {
		{ { "--hmdr", "2", "--top", "1" }, "COMBIN\tBAL_ACC" },
		{ { "--hmdr", "2", "--top", "2", "--nperm", "10" }, "COMBIN\tBAL_ACC" },
	};
	xGeno G;
	std::vector<double> P;
	plantedData(G, P);
	for (size_t i = 0; i < G.size(); i++)
		G[i][0] = P[i] ? 2 : 0;
	for (auto& X : Xa) {
		TempDir X_dir;
		testutil::LogCapture X_log(X_dir.file("log"));
		std::string S = runMdr(X_dir, X.Sa_opts, G, P);
		std::string S_log;
		for (const std::string& L : X_log.lines())
			S_log += L + "\n";
		EXPECT_THAT(S_log, HasSubstr("Failed to find better interaction scores, cannot perform HMDR"));
		EXPECT_EQ(testutil::readFile(S + ".hmdr.res"), std::string(X.S_head) + "\n");
		EXPECT_TRUE(exists(S + ".mdr.res"));
	}
}

// The prior file: names to indices, one warning per unknown name, short
// and blank lines skipped, values as floats; through the analysis it
// replaces the exhaustive search.
TEST(Hmdr, PriorFile)
{
	TempDir X_dir;
	xGeno G;
	std::vector<double> P;
	plantedData(G, P);
	std::string S_prior = X_dir.file("prior.txt");
	testutil::writeFile(S_prior, testutil::withBlankLines(
		"v1 v2 0.75\nv1 vX 0.4\nvX v3 0.3\nv3\nv4\tv6  abc\nv2 v5 0.5 extra\n"));
	{
		qcfix::Pool X_pool(1);
		std::unique_ptr<cMemReader> Cp = makeData({}, G, P);
		testutil::LogCapture X_log(X_dir.file("log"));
		std::vector<uint32_t> Na;
		uint64_t N = loadHmdrPrior(S_prior.c_str(), 2, Cp->Xa_vrt, Na);
		int N_warn = 0;
		for (const std::string& L : X_log.lines())
			N_warn += L.find("Failed to find variant [vX] in the final dataset") != std::string::npos;
		EXPECT_EQ(N_warn, 1);
		ASSERT_EQ(N, 3u);
		ASSERT_EQ(Na.size(), 9u);
		EXPECT_EQ(Na[0], 0u);
		EXPECT_EQ(Na[1], 1u);
		EXPECT_EQ(cResult::cellFloat(&Na[2]), 0.75f);
		EXPECT_EQ(Na[3], 3u);
		EXPECT_EQ(Na[4], 5u);
		EXPECT_EQ(cResult::cellFloat(&Na[5]), 0.0f);   // no number: 0
		EXPECT_EQ(cResult::cellFloat(&Na[8]), 0.5f);
	}

	std::string S = runMdr(X_dir, { "--order", "2", "--hmdr", "3", "--top", "5", "--hmdrprior",
		S_prior }, G, P);
	EXPECT_FALSE(exists(S + ".mdr.res"));
	auto Xa = hmdrLines(S);
	ASSERT_FALSE(Xa.empty());
	for (auto& X : Xa) {
		EXPECT_GE(X.first.size(), 3u);
		EXPECT_LE(X.first.size(), 4u);
	}

	// The file's values are the first generation's scores: pairs given a
	// value no accuracy reaches are never improved, pairs given 0 are (their
	// accuracies used to be recomputed, which ignored the file)
	for (const char* S_value : { "2", "0" }) {
		SCOPED_TRACE(S_value);
		TempDir X_d;
		std::string S_p = X_d.file("prior.txt");
		testutil::writeFile(S_p, std::string("v3 v4 ") + S_value + "\nv5 v6 " + S_value + "\n");
		testutil::LogCapture X_log(X_d.file("log"));
		std::string S_out = runMdr(X_d, { "--order", "2", "--hmdr", "3", "--top", "5",
			"--hmdrprior", S_p }, G, P);
		bool B_none = false;
		for (const std::string& L : X_log.lines())
			B_none |= L.find("Failed to find better interaction scores") != std::string::npos;
		EXPECT_EQ(B_none, S_value[0] == '2');
		EXPECT_EQ(hmdrLines(S_out).empty(), S_value[0] == '2');
	}
}

TEST(HmdrDeathTest, Refusals)
{
	TempDir X_dir;
	xGeno G;
	std::vector<double> P;
	plantedData(G, P);
	struct {
		const char* S_content;
		const char* S_msg;
	} Xa_prior[] = {
		// Blank lines are skipped; the file's own line is named
		{ "v1 v2 0.5\n\n  \t\nv3 v4\n", "Line [4] in file [" },
		// A line that ends after its names would have stored a silent 0
		{ "v1 v2\n", "Line [1] in file [" },
	};
	for (auto& X : Xa_prior) {
		std::string S_path = X_dir.file("p.txt");
		testutil::writeFile(S_path, X.S_content);
		EXPECT_EXIT(
			{
				std::unique_ptr<cMemReader> Cp = makeData({}, G, P);
				std::vector<uint32_t> Na;
				loadHmdrPrior(S_path.c_str(), 2, Cp->Xa_vrt, Na);
			},
			ExitedWithCode(1), HasSubstr(X.S_msg));
	}
	EXPECT_EXIT(runMdr(X_dir, { "--hmdr", "3", "--hmdrall", "1,1,1,2" }, G, P), ExitedWithCode(1),
		HasSubstr("--hmdrall takes at most 3 counts"));

	// As written the per-size thresholds (sizes 0..19) were indexed past
	// their end and the 32-bit cell codes overflowed: a union of 20
	// variants stops the run
	xGeno G20(24, std::vector<int>(21, 0));
	for (int i = 0; i < 24; i++)
		for (int j = 0; j < 21; j++)
			G20[i][j] = (i + j) % 3;
	EXPECT_EXIT(
		{
			std::unique_ptr<cMemReader> Cp = makeData({ "--mdr" }, G20, P);
			cMdrAnalysis C(Cp.get(), nullptr);
			_xMdr X_rec;
			X_rec.N_type = MDR_TYPE_HMDR;
			X_rec.N_sample = 24;
			X_rec.Na_data = Cp->Na_data;
			X_rec.Ra_pheno = C.getPhenotype().data();
			xHmdrContext X;
			X.Xp_rec = &X_rec;
			X.N_vrt = 21;
			std::vector<_xHmdrEntry> Xa(2);
			for (int v = 0; v < 19; v++)
				Xa[0].Na_comb.push_back(v);
			Xa[0].R_score = -1;
			Xa[1].Na_comb = { 19 };
			double Ra_thr[N_HMDR_MAXSIZE + 1] = { 0 };
			_hmdr2(X, Xa, Ra_thr);
		},
		ExitedWithCode(1), HasSubstr("cannot grow a combination to [20] variants"));
}

// NaN scores sort behind every number (std::sort needs a strict weak order).
TEST(Hmdr, EntryOrder)
{
	std::vector<_xHmdrEntry> Xa(5);
	float Ra[] = { 0.5f, NAN, 0.9f, NAN, 0.7f };
	for (int i = 0; i < 5; i++)
		Xa[i].R_score = Ra[i];
	std::stable_sort(Xa.begin(), Xa.end(), sort_xHmdrEntry);
	EXPECT_EQ(Xa[0].R_score, 0.9f);
	EXPECT_EQ(Xa[1].R_score, 0.7f);
	EXPECT_EQ(Xa[2].R_score, 0.5f);
	EXPECT_TRUE(std::isnan(Xa[3].R_score) && std::isnan(Xa[4].R_score));
}

namespace {

// tests/data/mdr/fam.ped as the reader's texts; PLINK's 1 control and 2
// case become 0 and 1 as the dataset's finalisation codes them, -9 stays.
qcfix::xTexts familyTexts()
{
	std::string S_dir = std::string(VESTRAL_TEST_DATA) + "/mdr/";
	qcfix::xTexts X;
	std::istringstream X_ped(testutil::readFile(S_dir + "fam.ped"));
	for (std::string S; std::getline(X_ped, S);) {
		std::istringstream X_in(S);
		std::vector<std::string> Sa;
		for (std::string T; X_in >> T;)
			Sa.push_back(T);
		std::string S_ph = Sa[5] == "2" ? "1" : (Sa[5] == "1" ? "0" : "-9");
		X.S_fam += Sa[0] + " " + Sa[1] + " " + Sa[2] + " " + Sa[3] + " " + Sa[4] + " " + S_ph +
			"\n";
		for (size_t k = 6; k < Sa.size(); k++)
			X.S_geno += Sa[k] + (k + 1 < Sa.size() ? " " : "\n");
	}
	X.S_bim = testutil::readFile(S_dir + "fam.map");
	return X;
}

} // namespace

// The same --seed gives the same bytes in every table for 1 and 8 threads:
// permutations, folds and the hierarchical growth on the families fixture
// (120 variants: 7140 pairs, in units that shrink to 32), searched on the
// calling thread (little work) and on the pool's threads, which build the
// bit sets first.
TEST(MdrThreads, SameOutputForOneAndEightThreads)
{
	const std::vector<std::vector<std::string> > Sa_runs = {
		{ "--order", "2", "--nperm", "20", "--top", "40" },
		{ "--order", "2" },
		{ "--order", "2", "--cv", "3", "--top", "25" },
		{ "--order", "1", "--hmdr", "3", "--top", "4" },
	};
	const char* Sa_files[] = { "mdr.res", "mdr.cv0.res", "mdr.cv1.res", "mdr.cv2.res", "mdr.cv.res",
		"hmdr.res" };
	qcfix::xTexts X_texts = familyTexts();
	for (auto& Sa_opts : Sa_runs) {
		std::map<std::string, std::string> Xm_first;
		for (int N_run : { 0, 1, 2, 3 }) {
			const int N_thread = N_run % 2 ? 8 : 1;
			const bool B_here = N_run < 2;
			mdrSmallHere(B_here);
			SCOPED_TRACE(Sa_opts[1] + " " + Sa_opts.back() + " threads " +
				std::to_string(N_thread) + (B_here ? "" : " on the pool"));
			TempDir X_dir;
			std::vector<std::string> Sa = { "--mdr", "--out", X_dir.file("res"), "--thread",
				std::to_string(N_thread), "--seed", "7" };
			Sa.insert(Sa.end(), Sa_opts.begin(), Sa_opts.end());
			qcfix::Pool X_pool(N_thread);
			std::unique_ptr<cMemReader> Cp = qcfix::makeData(Sa, X_texts);
			cKaldenRandom::getInstance()->changeSeed(7);
			cMdrAnalysis C(Cp.get(), nullptr);
			EXPECT_EQ(C.getSampleMap().size(), 71u);
			C.run();
			int N_files = 0;
			for (const char* S_f : Sa_files) {
				std::string S_path = X_dir.file(std::string("res.") + S_f);
				if (!exists(S_path))
					continue;
				N_files++;
				std::string S = testutil::readRaw(S_path);
				if (N_run == 0)
					Xm_first[S_f] = S;
				else
					EXPECT_EQ(S, Xm_first[S_f]) << S_f;
			}
			EXPECT_EQ((size_t)N_files, Xm_first.size());
		}
	}
	mdrSmallHere(true);
}

// A short best-rows table is merged from each thread's own best rows: it
// must hold the first rows of the longer table that the calling thread
// fills batch after batch, ties (frequent on 71 samples) in lexicographic
// order, for accuracies (largest first) and p-values (smallest first).
TEST(MdrThreads, BestRowsOfTheThreadsAreTheFirstOfTheWholeTable)
{
	qcfix::xTexts X_texts = familyTexts();
	// The threads' best rows even where the work is small
	mdrSmallHere(false);
	auto run = [&](std::vector<std::string> Sa_opts, int N_thread) {
		TempDir X_dir;
		std::vector<std::string> Sa = { "--mdr", "--out", X_dir.file("res"), "--thread",
			std::to_string(N_thread), "--seed", "7", "--order", "2" };
		Sa.insert(Sa.end(), Sa_opts.begin(), Sa_opts.end());
		qcfix::Pool X_pool(N_thread);
		std::unique_ptr<cMemReader> Cp = qcfix::makeData(Sa, X_texts);
		cKaldenRandom::getInstance()->changeSeed(7);
		cMdrAnalysis C(Cp.get(), nullptr);
		C.run();
		return lines(X_dir.file("res.mdr.res"));
	};
	for (std::vector<std::string> Sa_base : { std::vector<std::string>{},
			std::vector<std::string>{ "--nperm", "5" } }) {
		std::vector<std::string> Sa_long = Sa_base;
		Sa_long.insert(Sa_long.end(), { "--top", "5000" });
		std::vector<std::string> Sa_all = run(Sa_long, 1);
		ASSERT_EQ(Sa_all.size(), 5001u);
		size_t N_tied = 0;
		for (size_t i = 2; i < Sa_all.size(); i++)
			N_tied += split(Sa_all[i], '\t')[2] == split(Sa_all[i - 1], '\t')[2];
		EXPECT_GT(N_tied, 100u);
		for (unsigned N_top : { 1u, 7u, 40u, 1024u })
			for (int N_thread : { 1, 3, 8 }) {
				SCOPED_TRACE("top " + std::to_string(N_top) + " threads " +
					std::to_string(N_thread) + (Sa_base.empty() ? "" : " --nperm"));
				std::vector<std::string> Sa_opts = Sa_base;
				Sa_opts.insert(Sa_opts.end(), { "--top", std::to_string(N_top) });
				std::vector<std::string> Sa_top = run(Sa_opts, N_thread);
				EXPECT_EQ(Sa_top, std::vector<std::string>(Sa_all.begin(),
					Sa_all.begin() + 1 + N_top));
			}
	}
	mdrSmallHere(true);
}

// A genotype byte outside 0..2 and -9 met by the threads that build the bit
// sets before they search: no bit sets are kept, and the byte walk stops
// on the byte as it does when the sets are built apart.
TEST(MdrThreadsDeathTest, BadByteWhileTheSearchThreadsBuildTheBits)
{
	for (const char* S_top : { "3", "" }) {
		SCOPED_TRACE(S_top);
		EXPECT_EXIT(
			{
				mdrSmallHere(false);
				TempDir X_dir;
				xGeno G = smallGeno(6);
				G[9][4] = 5;
				std::vector<std::string> Sa(1, "--order");
				Sa.push_back("2");
				if (*S_top) {
					Sa.push_back("--top");
					Sa.push_back(S_top);
				}
				runMdr(X_dir, Sa, G, smallPheno(), 4);
			},
			ExitedWithCode(1), HasSubstr("MDR cell have value"));
	}
}

// The gene-level search (no option switches it on): combinations inside each
// gene only, in gene-name order, rows naming dataset variants; a gene with
// fewer variants than the order adds nothing; --pvalrange filters the table
// of one fold while the buffer keeps every row. Without a gene file the
// constructor refuses.
TEST(MdrGene, CombinationsWithinGenes)
{
	TempDir X_dir;
	std::string S_set = X_dir.file("genes.txt");
	testutil::writeFile(S_set, "G2 v5\nG2 v4\nG1 v1\nG1 v2\nG1 v3\nG3 v6\n");
	xGeno G = smallGeno(6);
	std::vector<double> P = smallPheno();
	for (bool B_range : { false, true }) {
		SCOPED_TRACE(B_range);
		std::vector<std::string> Sa = { "--mdr", "--order", "2", "--set", S_set, "--out",
			X_dir.file("res") };
		if (B_range) {
			Sa.push_back("--pvalrange");
			Sa.push_back("[0.75,1]");
		}
		qcfix::Pool X_pool(1);
		std::unique_ptr<cMemReader> Cp = makeData(Sa, G, P);
		cSetManagerAnalysis C_sets(Cp.get());
		C_sets.run();
		cMdrAnalysis C(Cp.get(), &C_sets, 1);
		C.run();
		EXPECT_EQ(C.getResult(0)->getResultSize(), 4u);
		std::vector<std::string> Sa_l = lines(X_dir.file("res.mdr.res"));
		ASSERT_GE(Sa_l.size(), 1u);
		EXPECT_EQ(Sa_l[0], "SNP1\tSNP2\tBAL_ACC");
		std::vector<std::vector<int> > Na_want = { { 0, 1 }, { 0, 2 }, { 1, 2 }, { 4, 3 } };
		size_t r = 1;
		for (auto& Na : Na_want) {
			double R = bruteAccuracy(G, P, Na);
			if (B_range && R < 0.75)
				continue;
			ASSERT_LT(r, Sa_l.size());
			std::vector<std::string> Sa_f = split(Sa_l[r++], '\t');
			EXPECT_EQ(Sa_f[0], "v" + std::to_string(Na[0] + 1));
			EXPECT_EQ(Sa_f[1], "v" + std::to_string(Na[1] + 1));
			EXPECT_NEAR(std::stod(Sa_f[2]), R, 1e-5);
		}
		EXPECT_EQ(r, Sa_l.size());
	}
	EXPECT_EXIT(
		{
			std::unique_ptr<cMemReader> Cp = makeData({ "--mdr" }, G, P);
			cMdrAnalysis C(Cp.get(), nullptr, 1);
		},
		ExitedWithCode(1), HasSubstr("Option [set] is essential"));
}
