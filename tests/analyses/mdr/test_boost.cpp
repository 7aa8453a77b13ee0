// Epistasis screens: the BOOST tables and statistics and the quick test
// against R (tests/data/boost/make_boost.R) on 200 cases and 200 controls
// with one planted interacting pair, missing calls and missing phenotypes;
// the same data through the peer tool's two fast epistasis screens
// (tests/data/boost/make_plink.sh); the output files and their rules on
// small datasets; the halts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/mdr/boost.h"
#include "core/simd.h"
#include "dataset/io.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "support/mem_reader.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::LogCapture;
using testutil::TempDir;

namespace {

std::string boostPath(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/boost/" + S_name;
}

// A PED/MAP pair as the reader's texts; fn_skip (given the tokens of
// a line) leaves a sample out.
qcfix::xTexts loadPed(const std::string& S_stem,
	bool (*fn_skip)(const std::vector<std::string>&) = nullptr)
{
	qcfix::xTexts X;
	std::istringstream X_ped(testutil::readFile(boostPath(S_stem + ".ped")));
	for (std::string S_line; std::getline(X_ped, S_line);) {
		std::istringstream X_in(S_line);
		std::vector<std::string> Sa;
		for (std::string S; X_in >> S;)
			Sa.push_back(S);
		if (fn_skip && fn_skip(Sa))
			continue;
		for (size_t k = 0; k < Sa.size(); k++)
			(k < 6 ? X.S_fam : X.S_geno) += Sa[k] + (k == 5 || k + 1 == Sa.size() ? "\n" : " ");
	}
	X.S_bim = testutil::readFile(boostPath(S_stem + ".map"));
	return X;
}

// The dataset of the texts, finalised as a run does (PED status 2/1/-9
// becomes 1/0/-9), output prefix in the folder.
std::unique_ptr<testutil::cMemReader> makeData(const TempDir& X_dir, const qcfix::xTexts& X,
	std::vector<std::string> Sa_args = {})
{
	Sa_args.push_back("--out");
	Sa_args.push_back(X_dir.file("res"));
	auto Cp = qcfix::makeData(Sa_args, X);
	Cp->_finalize();
	return Cp;
}

std::vector<std::vector<std::string> > readRows(const std::string& S_path)
{
	std::vector<std::vector<std::string> > Xa;
	std::istringstream X_in(testutil::readFile(S_path));
	for (std::string S_line; std::getline(X_in, S_line);) {
		std::vector<std::string> Sa;
		std::istringstream X_line(S_line);
		for (std::string S; std::getline(X_line, S, '\t');)
			Sa.push_back(S);
		Xa.push_back(Sa);
	}
	return Xa;
}

// R's rows of one data set: per variant ASSOC; per pair (key "v01 v02")
// the 18 cells then KSA, G, Z, QZ, QP.
struct xRef {
	std::map<std::string, double> Xm_assoc;
	std::map<std::string, std::vector<double> > Xm_pair;
};

xRef loadRef(const std::string& S_data)
{
	xRef X;
	for (const auto& Sa : readRows(boostPath("ref_marg.txt")))
		if (Sa[0] == S_data)
			X.Xm_assoc[Sa[1]] = std::stod(Sa[2]);
	for (const auto& Sa : readRows(boostPath("ref_pair.txt"))) {
		if (Sa[0] != S_data)
			continue;
		std::vector<double> Ra;
		for (size_t k = 3; k < Sa.size(); k++)
			Ra.push_back(Sa[k] == "NaN" ? std::nan("") : std::stod(Sa[k]));
		X.Xm_pair[Sa[1] + " " + Sa[2]] = Ra;
	}
	return X;
}

enum { R_KSA = 18, R_G, R_Z, R_QZ, R_QP };

void expectRel(double R_got, double R_want, double R_tol, const std::string& S_what)
{
	if (std::isnan(R_want)) {
		EXPECT_TRUE(std::isnan(R_got)) << S_what;
		return;
	}
	EXPECT_NEAR(R_got, R_want, R_tol * std::max(1.0, std::fabs(R_want))) << S_what;
}

unsigned vrtIndex(const cIO& C, const std::string& S_name)
{
	for (unsigned j = 0; j < C.N_vrt; j++)
		if (S_name == C.Xa_vrt[j].name)
			return j;
	ADD_FAILURE() << "no variant " << S_name;
	return 0;
}

// The quick-test switch on for a scope, off afterwards.
struct xSwitch {
	explicit xSwitch(char B_qepi) { cBoostAnalysis::B_quickEpi = B_qepi; }
	~xSwitch() { cBoostAnalysis::B_quickEpi = 0; }
};

} // namespace

// Every table and statistic of both data sets against R: the per-variant
// genotype x status statistic, the 18 cells of every pair (missing calls
// and missing phenotypes left out), the KSA measure, the no-three-way
// statistic (the fit stops at a change of 0.001, so 1e-3 relative), the
// allelic Z and the quick test's z. On the data with missing values this
// pins the fault where N and the case share were taken over every sample of
// the dataset (proportions not summing to 1, biased ASSOC, KSA and G).
TEST(Boost, TablesAndStatisticsMatchR)
{
	// On every vector path the machine has (the counts with and without
	// the POPCNT instruction)
	struct xRestore {
		xSimdLevel X_was = simdLevel();
		~xRestore() { simdSetLevel(X_was); }
	} X_restore;
	for (xSimdLevel X_lvl : { SIMD_SSE2, SIMD_AVX2, SIMD_AVX512 })
	for (const char* S_data : { "full", "missing" }) {
		SCOPED_TRACE(std::string(S_data) + " at " + simdName(simdSetLevel(X_lvl)));
		TempDir X_dir;
		xRef X_ref = loadRef(S_data);
		auto Cp = makeData(X_dir, loadPed(std::string(S_data) == "full" ? "boost_full" : "boost"));
		ASSERT_EQ(Cp->N_vrt, 30u);
		cBoostAnalysis C(Cp.get());
		for (unsigned j = 0; j < Cp->N_vrt; j++)
			expectRel(boostMarginal(C.counts(), j), X_ref.Xm_assoc.at(Cp->Xa_vrt[j].name), 1e-10,
				Cp->Xa_vrt[j].name);
		unsigned N_pair = 0;
		for (unsigned j1 = 0; j1 < Cp->N_vrt; j1++)
			for (unsigned j2 = j1 + 1; j2 < Cp->N_vrt; j2++) {
				std::string S_key = std::string(Cp->Xa_vrt[j1].name) + " " + Cp->Xa_vrt[j2].name;
				SCOPED_TRACE(S_key);
				const std::vector<double>& Ra = X_ref.Xm_pair.at(S_key);
				_xBoostTable X_tab;
				C.pairTable(j1, j2, X_tab);
				for (unsigned k = 0; k < 18; k++)
					ASSERT_EQ((double)X_tab.n[k / 6][(k / 2) % 3][k % 2], Ra[k]) << "cell " << k;
				expectRel(boostKSA(X_tab), Ra[R_KSA], 1e-10, "KSA");
				expectRel(boostInteraction(X_tab), Ra[R_G], 1e-3, "G");
				expectRel(boostZ(X_tab), Ra[R_Z], 1e-10, "Z");
				expectRel(fastEpistasis(Cp->N_sample, Cp->Ra_pheno[0], Cp->Na_data, j1, j2),
					Ra[R_QZ], 1e-10, "quick z");
				N_pair++;
			}
		EXPECT_EQ(N_pair, X_ref.Xm_pair.size());
	}
}

// A run with the quick test on the data with missing values: every file
// against R. Only the planted pair passes the default threshold 30 (a
// member of the analysis: as written the default went through an option
// that the table does not define, and every run halted);
// "qepi.res" holds the pairs whose z is at least 0.01 and the summary
// counts them per variant with the best partner.
TEST(Boost, RunFilesMatchR)
{
	TempDir X_dir;
	xRef X_ref = loadRef("missing");
	auto Cp = makeData(X_dir, loadPed("boost"));
	xSwitch X_sw(1);
	{
		cBoostAnalysis C(Cp.get());
		EXPECT_EQ(C.R_thrBoost, 30.0);
		C.run();
	}
	auto Xa_marg = readRows(X_dir.file("res.boost.marginal.res"));
	ASSERT_EQ(Xa_marg.size(), 31u);
	EXPECT_EQ(Xa_marg[0], (std::vector<std::string>{ "CHR", "VARIANT", "POS", "ALT", "ASSOC" }));
	for (size_t r = 1; r < Xa_marg.size(); r++) {
		EXPECT_EQ(Xa_marg[r][3], "G");
		expectRel(std::stod(Xa_marg[r][4]), X_ref.Xm_assoc.at(Xa_marg[r][1]), 1e-5,
			Xa_marg[r][1]);
	}

	auto Xa_int = readRows(X_dir.file("res.boost.interaction.res"));
	ASSERT_EQ(Xa_int.size(), 2u);
	EXPECT_EQ(Xa_int[0], (std::vector<std::string>{ "RANK", "CHR1", "SNP1", "POS1", "CHR2", "SNP2",
		"POS2", "MARGIN1", "MARGIN2", "INTERACTION", "ZSTAT" }));
	const std::vector<std::string>& Sa = Xa_int[1];
	EXPECT_EQ((std::vector<std::string>(Sa.begin(), Sa.begin() + 7)),
		(std::vector<std::string>{ "0", "1", "v08", "8000", "3", "v21", "21000" }));
	const std::vector<double>& Ra_pair = X_ref.Xm_pair.at("v08 v21");
	expectRel(std::stod(Sa[7]), X_ref.Xm_assoc.at("v08"), 1e-5, "MARGIN1");
	expectRel(std::stod(Sa[8]), X_ref.Xm_assoc.at("v21"), 1e-5, "MARGIN2");
	expectRel(std::stod(Sa[9]), Ra_pair[R_G], 1e-3, "INTERACTION");
	expectRel(std::stod(Sa[10]), Ra_pair[R_Z], 1e-5, "ZSTAT");

	// Pair rows: z >= 0.01, in screen order
	std::vector<std::string> Sa_want;
	std::map<std::string, std::vector<double> > Xm_sum;   // NSIG, NTOTAL, best
	std::map<std::string, std::string> Xm_best;
	for (const auto& X_it : X_ref.Xm_pair) {
		double z = X_it.second[R_QZ];
		if (std::isnan(z))
			continue;
		std::string S1 = X_it.first.substr(0, 3), S2 = X_it.first.substr(4);
		for (const std::string& S : { S1, S2 }) {
			std::vector<double>& Ra = Xm_sum[S];
			Ra.resize(3, 0.0);
			Ra[1]++;
			if (z >= 0.01)
				Ra[0]++;
			if (z > Ra[2]) {
				Ra[2] = z;
				Xm_best[S] = S == S1 ? S2 : S1;
			}
		}
		if (z >= 0.01)
			Sa_want.push_back(X_it.first);
	}
	auto Xa_q = readRows(X_dir.file("res.qepi.res"));
	ASSERT_EQ(Xa_q.size(), Sa_want.size() + 1);
	EXPECT_EQ(Xa_q[0], (std::vector<std::string>{ "CHR1", "VARIANT1", "POS1", "CHR2", "VARIANT2",
		"POS2", "STAT_QEPI", "P_QEPI" }));
	for (size_t r = 1; r < Xa_q.size(); r++) {
		std::string S_key = Xa_q[r][1] + " " + Xa_q[r][4];
		EXPECT_EQ(S_key, Sa_want[r - 1]);
		const std::vector<double>& Ra = X_ref.Xm_pair.at(S_key);
		expectRel(std::stod(Xa_q[r][6]), Ra[R_QZ], 1e-5, S_key);
		EXPECT_NEAR(std::stod(Xa_q[r][7]), Ra[R_QP], 1e-5 * Ra[R_QP]) << S_key;
	}
	auto Xa_s = readRows(X_dir.file("res.qepi.summary.res"));
	ASSERT_EQ(Xa_s.size(), 31u);
	EXPECT_EQ(Xa_s[0], (std::vector<std::string>{ "CHR", "VARIANT", "POS", "ALT", "NSIG",
		"NTOTAL", "PROP", "BESTCHISQ", "BESTCHR", "BESTSNP" }));
	for (size_t r = 1; r < Xa_s.size(); r++) {
		const std::vector<double>& Ra = Xm_sum.at(Xa_s[r][1]);
		SCOPED_TRACE(Xa_s[r][1]);
		EXPECT_EQ(std::stod(Xa_s[r][4]), Ra[0]);
		EXPECT_EQ(std::stod(Xa_s[r][5]), Ra[1]);
		expectRel(std::stod(Xa_s[r][6]), Ra[0] / Ra[1], 1e-5, "PROP");
		expectRel(std::stod(Xa_s[r][7]), Ra[2], 1e-5, "BESTCHISQ");
		EXPECT_EQ(Xa_s[r][9], Xm_best.at(Xa_s[r][1]));
	}
}

// A sample without a call at either variant of a pair counts nowhere in the
// pair: the pair's table, G, Z and z equal those of the same data without
// the samples missing at v08 or v21 (and without the samples whose
// phenotype is missing). This pins the fault where a missing call landed in
// a genotype-2 cell and the proportions were taken over every sample.
TEST(Boost, MissingCallsEqualRemovedSamples)
{
	TempDir X_dir1, X_dir2;
	auto Cp_all = makeData(X_dir1, loadPed("boost"));
	auto Cp_cut = makeData(X_dir2, loadPed("boost", [](const std::vector<std::string>& Sa) {
		// columns of v08 and v21: 6 + 2 (j - 1)
		return Sa[5] == "-9" || Sa[6 + 14] == "0" || Sa[6 + 40] == "0";
	}));
	ASSERT_LT(Cp_cut->N_sample + 10, Cp_all->N_sample);
	cBoostAnalysis C_all(Cp_all.get()), C_cut(Cp_cut.get());
	unsigned j1 = vrtIndex(*Cp_all, "v08"), j2 = vrtIndex(*Cp_all, "v21");
	_xBoostTable X_all, X_cut;
	C_all.pairTable(j1, j2, X_all);
	C_cut.pairTable(j1, j2, X_cut);
	for (unsigned k = 0; k < 18; k++)
		EXPECT_EQ(X_all.n[k / 6][(k / 2) % 3][k % 2], X_cut.n[k / 6][(k / 2) % 3][k % 2]);
	EXPECT_EQ(boostKSA(X_all), boostKSA(X_cut));
	EXPECT_EQ(boostInteraction(X_all), boostInteraction(X_cut));
	EXPECT_EQ(boostZ(X_all), boostZ(X_cut));
	EXPECT_EQ(fastEpistasis(Cp_all->N_sample, Cp_all->Ra_pheno[0], Cp_all->Na_data, j1, j2),
		fastEpistasis(Cp_cut->N_sample, Cp_cut->Ra_pheno[0], Cp_cut->Na_data, j1, j2));
}

// The peer tool on the complete data: its BOOST statistic is the same
// no-three-way statistic (equal to its printed precision, 6 digits; ours
// stops the fit at a change of 0.001); its allelic test (no-ueki) prints
// z squared to 4 digits; its default screen is another test (the joint
// effects of both variants), so only its ranking is compared. All three put
// the planted pair first.
TEST(Boost, PeerToolAgreesOnThePlantedPair)
{
	auto fn_read = [](const std::string& S_name) {
		std::map<std::string, double> Xm;
		auto Xa = qcfix::readTable(boostPath(S_name));
		size_t N_col = 0;
		while (Xa[0][N_col] != "STAT")
			N_col++;
		for (size_t r = 1; r < Xa.size(); r++)
			Xm[Xa[r][1] + " " + Xa[r][3]] = std::stod(Xa[r][N_col]);
		return Xm;
	};
	auto fn_top = [](const std::map<std::string, double>& Xm) {
		std::string S_top;
		double R_top = -1.0;
		for (const auto& X : Xm)
			if (X.second > R_top) {
				R_top = X.second;
				S_top = X.first;
			}
		return S_top;
	};
	std::map<std::string, double> Xm_boost = fn_read("plink_boost.epi.cc"),
		Xm_allelic = fn_read("plink_fepi_noueki.epi.cc"),
		Xm_joint = fn_read("plink_fepi.epi.cc");
	EXPECT_EQ(fn_top(Xm_boost), "v08 v21");
	EXPECT_EQ(fn_top(Xm_allelic), "v08 v21");
	EXPECT_EQ(fn_top(Xm_joint), "v08 v21");

	TempDir X_dir;
	auto Cp = makeData(X_dir, loadPed("boost_full"));
	cBoostAnalysis C(Cp.get());
	std::map<std::string, double> Xm_g, Xm_z2;
	for (unsigned j1 = 0; j1 < Cp->N_vrt; j1++)
		for (unsigned j2 = j1 + 1; j2 < Cp->N_vrt; j2++) {
			std::string S_key = std::string(Cp->Xa_vrt[j1].name) + " " + Cp->Xa_vrt[j2].name;
			_xBoostTable X_tab;
			C.pairTable(j1, j2, X_tab);
			Xm_g[S_key] = boostInteraction(X_tab);
			double z = fastEpistasis(Cp->N_sample, Cp->Ra_pheno[0], Cp->Na_data, j1, j2);
			Xm_z2[S_key] = z * z;
		}
	ASSERT_EQ(Xm_g.size(), Xm_boost.size());
	ASSERT_EQ(Xm_z2.size(), Xm_allelic.size());
	for (const auto& X : Xm_boost)
		EXPECT_NEAR(Xm_g.at(X.first), X.second, 1e-4 * std::max(1.0, X.second)) << X.first;
	for (const auto& X : Xm_allelic)
		EXPECT_NEAR(Xm_z2.at(X.first), X.second, 1e-3 * std::max(0.01, X.second)) << X.first;
	EXPECT_EQ(fn_top(Xm_g), "v08 v21");
	// The joint-effects test differs from the allelic one on the same pair
	EXPECT_GT(std::fabs(Xm_joint.at("v08 v21") - Xm_z2.at("v08 v21")), 0.1);
}

namespace {

// Four variants over 4 cases and 4 controls; v2 has no minor allele.
// (v1, v4) and (v3, v4) have the same genotype pairs in cases and in
// controls, so z = 0; (v1, v3) differ: in cases allele-pair cells
// 10, 2, 2, 2, in controls 9, 3, 3, 1.
qcfix::xTexts smallTexts()
{
	return { "c1 c1 0 0 1 2\nc2 c2 0 0 1 2\nc3 c3 0 0 2 2\nc4 c4 0 0 2 2\n"
		"k1 k1 0 0 1 1\nk2 k2 0 0 1 1\nk3 k3 0 0 2 1\nk4 k4 0 0 2 1\n",
		"1 v1 0 100\n1 v2 0 200\n1 v3 0 300\n1 v4 0 400\n",
		"A C A A A C A C\nA A A A A A A A\nA C A A A C A A\nA A A A A A A A\n"
		"A C A A A C A C\nA A A A A A A A\nA C A A A A A A\nA A A A A C A A\n" };
}

const double R_z13 = std::log(5.0) / std::sqrt(1.0 / 10 + 1.0 / 2 + 1.0 / 2 + 1.0 / 2 +
	1.0 / 9 + 1.0 / 3 + 1.0 / 3 + 1.0);

// The largest KSA measure over the screened pairs of the small data.
double maxKsa(const cBoostAnalysis& C)
{
	double R_max = -std::numeric_limits<double>::infinity();
	for (auto X_pair : { std::make_pair(0u, 1u), std::make_pair(0u, 2u), std::make_pair(0u, 3u),
		std::make_pair(2u, 3u) }) {
		_xBoostTable X_tab;
		C.pairTable(X_pair.first, X_pair.second, X_tab);
		R_max = std::max(R_max, boostKSA(X_tab));
	}
	return R_max;
}

} // namespace

// The rules of the screen's files on the small data, by threshold:
//  - below every measure: v2 (no minor allele) leads no pair, so 4 of the 6
//    pairs are candidates; (v1, v2) has an allele-pair cell 0 (Z undefined)
//    and is not written, so RANK starts at 1;
//  - equal to the largest measure: nothing is kept and the interaction file
//    is not made;
//  - just below it: one candidate.
// The quick test: only (v1, v3) reaches 0.01; v2's pairs are undefined
// (NTOTAL 0, PROP NA: as written 0/0 printed as a NaN text); v4's best
// statistic stays 0 (NA columns).
TEST(Boost, ScreenRules)
{
	struct {
		const char* S_case;
		int N_thr;                 // 0 far below, 1 the largest measure, 2 just below it
		int N_cand;                // candidates, -1 for none
		std::vector<std::string> Sa_rank;   // RANK SNP1 SNP2 of the rows
	} Xa_case[] = {
		{ "threshold below every measure", 0, 4, { "1 v1 v3", "2 v1 v4", "3 v3 v4" } },
		{ "threshold equal to the largest measure", 1, -1, {} },
		{ "threshold just below the largest measure", 2, 1, {} },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		TempDir X_dir;
		auto Cp = makeData(X_dir, smallTexts());
		ASSERT_EQ(Cp->N_vrt, 4u);
		xSwitch X_sw(1);
		std::vector<std::string> Sa_log;
		{
			cBoostAnalysis C(Cp.get());
			double R_max = maxKsa(C);
			C.R_thrBoost = X_case.N_thr == 0 ? -1e300 : X_case.N_thr == 1 ? R_max :
				std::nextafter(R_max, -1e300);
			LogCapture X_log(X_dir.file("log"));
			C.run();
			Sa_log = X_log.lines();
		}
		std::string S_log;
		for (const std::string& S : Sa_log)
			S_log += S + "\n";
		EXPECT_THAT(S_log, HasSubstr("[GxG] Combination calculation [4 choose 2] combinations...\n"));
		EXPECT_THAT(S_log, HasSubstr("Combination [4/4]...\n"));
		EXPECT_TRUE(std::ifstream(X_dir.file("res.boost.marginal.res")).good());
		std::ifstream X_int(X_dir.file("res.boost.interaction.res"));
		if (X_case.N_cand < 0) {
			EXPECT_THAT(S_log, ::testing::Not(HasSubstr("p-value computation")));
			EXPECT_FALSE(X_int.good());
			continue;
		}
		EXPECT_THAT(S_log, HasSubstr("[GxG] p-value computation for [" +
			std::to_string(X_case.N_cand) + "] chosen combinations...\n"));
		ASSERT_TRUE(X_int.good());
		if (X_case.N_thr != 0)
			continue;
		auto Xa = readRows(X_dir.file("res.boost.interaction.res"));
		std::vector<std::string> Sa_rank;
		for (size_t r = 1; r < Xa.size(); r++)
			Sa_rank.push_back(Xa[r][0] + " " + Xa[r][2] + " " + Xa[r][5]);
		EXPECT_EQ(Sa_rank, X_case.Sa_rank);

		auto Xa_q = readRows(X_dir.file("res.qepi.res"));
		ASSERT_EQ(Xa_q.size(), 2u);
		EXPECT_EQ((std::vector<std::string>(Xa_q[1].begin(), Xa_q[1].begin() + 6)),
			(std::vector<std::string>{ "1", "v1", "100", "1", "v3", "300" }));
		EXPECT_NEAR(std::stod(Xa_q[1][6]), R_z13, 1e-5 * R_z13);
		double R_p = std::erfc(R_z13 / std::sqrt(2.0));
		EXPECT_NEAR(std::stod(Xa_q[1][7]), R_p, 1e-5 * R_p);
		auto Xa_s = readRows(X_dir.file("res.qepi.summary.res"));
		ASSERT_EQ(Xa_s.size(), 5u);
		char S_z[32];
		snprintf(S_z, sizeof(S_z), "%g", R_z13);
		const std::vector<std::vector<std::string> > Xa_want = {
			{ "1", "v1", "100", "C", "1", "2", "0.5", S_z, "1", "v3" },
			{ "1", "v2", "200", "<NA>", "0", "0", "NA", "NA", "NA", "NA" },
			{ "1", "v3", "300", "C", "1", "2", "0.5", S_z, "1", "v1" },
			{ "1", "v4", "400", "C", "0", "2", "0", "NA", "NA", "NA" },
		};
		for (size_t r = 0; r < Xa_want.size(); r++)
			EXPECT_EQ(Xa_s[r + 1], Xa_want[r]);
	}
}

// The candidate list grows past its first 50,000 entries: 320 variants
// (51,040 pairs) under a threshold below every measure. Rows keep the
// screen order across the growth and carry the refitted statistics.
TEST(Boost, CandidateListGrows)
{
	const unsigned N_vrt = 320, N = 120;
	qcfix::xTexts X;
	std::mt19937 X_rng(11);
	for (unsigned i = 0; i < N; i++) {
		X.S_fam += "s" + std::to_string(i) + " s" + std::to_string(i) + " 0 0 1 " +
			(i % 2 ? "2" : "1") + "\n";
		for (unsigned j = 0; j < N_vrt; j++) {
			unsigned r = X_rng() % 4;   // genotype 0 twice as often as 1 and 2
			X.S_geno += r < 2 ? "A A " : r == 2 ? "A C " : "C C ";
		}
		X.S_geno += "\n";
	}
	for (unsigned j = 0; j < N_vrt; j++)
		X.S_bim += "2 w" + std::to_string(j) + " 0 " + std::to_string(j + 1) + "\n";
	TempDir X_dir;
	auto Cp = makeData(X_dir, X);
	ASSERT_EQ(Cp->N_vrt, N_vrt);
	std::string S_log;
	{
		cBoostAnalysis C(Cp.get());
		C.R_thrBoost = -1e300;
		LogCapture X_log(X_dir.file("log"));
		C.run();
		for (const std::string& S : X_log.lines())
			S_log += S + "\n";
		auto Xa = readRows(X_dir.file("res.boost.interaction.res"));
		ASSERT_EQ(Xa.size(), 51040u + 1);
		// entry e of the list: pair e in screen order
		unsigned e = 0;
		for (unsigned j1 = 0; j1 < N_vrt; j1++)
			for (unsigned j2 = j1 + 1; j2 < N_vrt; j2++, e++) {
				if (e != 0 && e != 49999 && e != 50000 && e != 51039)
					continue;
				SCOPED_TRACE(e);
				const std::vector<std::string>& Sa = Xa[e + 1];
				EXPECT_EQ(Sa[0], std::to_string(e));
				EXPECT_EQ(Sa[2], Cp->Xa_vrt[j1].name);
				EXPECT_EQ(Sa[5], Cp->Xa_vrt[j2].name);
				_xBoostTable X_tab;
				C.pairTable(j1, j2, X_tab);
				char S_g[32];
				snprintf(S_g, sizeof(S_g), "%g", boostInteraction(X_tab));
				EXPECT_EQ(Sa[9], S_g);
			}
	}
	EXPECT_THAT(S_log, HasSubstr("[GxG] p-value computation for [51040] chosen combinations"));
}

// Halts of the construction: a first phenotype that is not binary (naming
// it; as written its values were classified three different ways), and a
// phenotype (first or later) without cases or without controls.
TEST(Boost, PhenotypeHalts)
{
	struct {
		const char* S_case;
		void (*fn_set)(cIO*);
		const char* S_msg;
	} Xa_case[] = {
		{ "first phenotype not binary", [](cIO* Cp) { Cp->Ra_pheno[0][2] = 0.5; },
			"Phenotype [PHENOTYPE] must be binary (1 case, 0 control, -9 missing)" },
		{ "first phenotype without cases",
			[](cIO* Cp) {
				for (unsigned i = 0; i < 4; i++)
					Cp->Ra_pheno[0][i] = i % 2 ? KALDEN_NA_REAL : 0.0;
			},
			"[0]th phenotype have no case or no control!" },
		{ "second phenotype without controls",
			[](cIO* Cp) {
				std::vector<double> Ra(Cp->Ra_pheno[0], Cp->Ra_pheno[0] + Cp->N_sample);
				Cp->setPhenoBuf(2);
				for (unsigned i = 0; i < Cp->N_sample; i++) {
					Cp->Ra_pheno[0][i] = Ra[i];
					Cp->Ra_pheno[1][i] = i == 0 ? KALDEN_NA_REAL : 1.0;
				}
			},
			"[1]th phenotype have no case or no control!" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		EXPECT_EXIT({
			TempDir X_dir;
			auto Cp = makeData(X_dir, smallTexts());
			X_case.fn_set(Cp.get());
			cBoostAnalysis C(Cp.get());
			exit(0);
		}, ExitedWithCode(1), HasSubstr(X_case.S_msg));
	}
}

TEST(Boost, BinomialCoefficient)
{
	struct {
		uint32_t n, k, r;
	} Xa[] = { { 5, 2, 10 }, { 5, 3, 10 }, { 3, 5, 0 }, { 10, 0, 1 }, { 10, 10, 1 },
		{ 30, 15, 155117520 }, { 320, 2, 51040 } };
	for (const auto& X : Xa)
		EXPECT_EQ(nCk(X.n, X.k), X.r) << X.n << " " << X.k;
}
