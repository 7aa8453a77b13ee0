// Joint tests across phenotypes of the pathway analysis: the statistics and
// the three tables against R on two hand-made passes (two phenotypes with
// singular covariances, three phenotypes), with GEE fits and without
// permutations; the order of the permutation records; undefined statistics;
// the adjustment on its own; one phenotype; inconsistent inputs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/pathway/vestral_multires.h"
#include "support/testutil.h"
#include "support/vestral_fixture.h"

using namespace TORVEL;
using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::TempDir;

namespace {

using vfix::filesIn;
using testutil::words;

std::string dataPath(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/vestral/" + S_name;
}

std::vector<double> numbers(const std::vector<std::string>& Sa, size_t N_from, size_t N_count)
{
	std::vector<double> Ra;
	for (size_t i = N_from; i < N_from + N_count && i < Sa.size(); i++)
		Ra.push_back(Sa[i] == "NA" ? std::nan("") : std::stod(Sa[i]));
	return Ra;
}

// Lower-triangle rows over a packed triangle (row 0, then row 1's two
// values, ...), pointing into the packed storage.
struct xTri {
	std::vector<double> Ra_packed;
	std::vector<const double*> Ra_rows;
	xTri(std::vector<double> Ra, unsigned N_F) : Ra_packed(std::move(Ra)) {
		for (unsigned i = 0, o = 0; i < N_F; o += ++i)
			Ra_rows.push_back(Ra_packed.data() + o);
	}
	xTri(const xTri& X) : xTri(X.Ra_packed, (unsigned)X.Ra_rows.size()) {}
	xTri& operator=(const xTri&) = delete;
};

// A pass read from a fixture ("dims F P V k", "genes G", "pheno", "entry",
// "varcount", "pathvar", "trueA", "trueW", "truevar", "truecov", and "perm
// number A.. W.. var.. cov.."), with the storage the inputs point at.
struct xPass {
	std::vector<std::string> Sa_pathway, Sa_pheno;
	xGeneSetMap Xm_pathGenes;
	xGeneCountMap Xm_varCount;
	std::vector<int32_t> Na_pathVar;
	std::vector<double> Ra_A, Ra_W, Ra_var;
	std::vector<xTri> Xa_cov;  // entry 0 the true fit, then one per permutation
	std::vector<uint64_t> Na_order;
	std::vector<std::vector<double> > Ra_permA, Ra_permW, Ra_permVar;
	unsigned N_F = 0, N_P = 0, N_V = 0, N_k = 1, N_G = 0;
	xVestralPvalInput X_base;

	explicit xPass(const std::string& S_file) {
		std::ifstream X_in(dataPath(S_file));
		EXPECT_TRUE(X_in.good()) << S_file;
		std::vector<std::vector<std::string> > Sa_perm;
		std::vector<double> Ra_trueCov;
		for (std::string S_line; std::getline(X_in, S_line);) {
			std::vector<std::string> Sa = words(S_line);
			if (Sa.empty() || Sa[0][0] == '#')
				continue;
			const std::string& S_key = Sa[0];
			if (S_key == "dims") {
				N_F = std::stoul(Sa[1]); N_P = std::stoul(Sa[2]);
				N_V = std::stoul(Sa[3]); N_k = std::stoul(Sa[4]);
			} else if (S_key == "genes") {
				N_G = std::stoul(Sa[1]);
			} else if (S_key == "pheno") {
				Sa_pheno.push_back(Sa[1]);
			} else if (S_key == "entry") {
				Sa_pathway.push_back(Sa[1]);
				Xm_pathGenes[Sa[1]] = std::vector<std::string>(Sa.begin() + 2, Sa.end());
			} else if (S_key == "varcount") {
				Xm_varCount[Sa[1]] = std::stoi(Sa[2]);
			} else if (S_key == "pathvar") {
				for (size_t i = 1; i < Sa.size(); i++)
					Na_pathVar.push_back(std::stoi(Sa[i]));
			} else if (S_key == "trueA") {
				Ra_A = numbers(Sa, 1, Sa.size());
			} else if (S_key == "trueW") {
				Ra_W = numbers(Sa, 1, Sa.size());
			} else if (S_key == "truevar") {
				Ra_var = numbers(Sa, 1, Sa.size());
			} else if (S_key == "truecov") {
				Ra_trueCov = numbers(Sa, 1, Sa.size());
			} else if (S_key == "perm") {
				Sa_perm.push_back(Sa);
			}
		}
		Xa_cov.emplace_back(Ra_trueCov, N_F);
		const size_t N_A = Ra_A.size(), N_S = Ra_W.size(), N_v = Ra_var.size();
		const size_t N_c = (size_t)N_F * (N_F + 1) / 2;
		for (const auto& Sa : Sa_perm) {
			Na_order.push_back(std::stoull(Sa[1]));
			Ra_permA.push_back(numbers(Sa, 2, N_A));
			Ra_permW.push_back(numbers(Sa, 2 + N_A, N_S));
			Ra_permVar.push_back(numbers(Sa, 2 + N_A + N_S, N_v));
			Xa_cov.emplace_back(numbers(Sa, 2 + N_A + N_S + N_v, N_c), N_F);
		}
		X_base.N_pheno = N_F; X_base.N_real = N_P; X_base.N_covar = N_V;
		X_base.N_perCovar = N_k; X_base.Sa_pathway = &Sa_pathway;
		X_base.Xm_pathGenes = &Xm_pathGenes; X_base.Xm_varCount = &Xm_varCount;
		X_base.Na_pathVariants = &Na_pathVar; X_base.Sa_pheno = &Sa_pheno;
		X_base.Ra_coef = Ra_A.data(); X_base.Ra_slotW = Ra_W.data();
		for (size_t b = 0; b < Na_order.size(); b++)
			X_base.Xa_perm.push_back({ Na_order[b], Ra_permA[b].data(), Ra_permW[b].data() });
	}
	xPass(const xPass&) = delete;
	xPass& operator=(const xPass&) = delete;

	// The input of the joint tests (records in file order); GEE fits have
	// no residual covariance.
	xVestralMultiInput input(bool B_gee = false) const {
		xVestralMultiInput X;
		X.Xp_base = &X_base;
		X.N_geneRow = N_G;
		X.B_gee = B_gee;
		if (B_gee)
			return X;
		X.X_trueCov = { Ra_var.data(), Xa_cov[0].Ra_rows.data() };
		for (size_t b = 0; b < Na_order.size(); b++)
			X.Xa_permCov.push_back({ Ra_permVar[b].data(), Xa_cov[b + 1].Ra_rows.data() });
		return X;
	}
};

// The result files written into X_dir ("res.<suffix>"), suffixes only.
std::vector<std::string> written(const TempDir& X_dir)
{
	std::vector<std::string> Sa;
	for (const std::string& S : filesIn(X_dir.path()))
		if (S.compare(0, 4, "res.") == 0 && S != "res.log")
			Sa.push_back(S.substr(4));
	return Sa;
}

// Runs the joint tests into X_dir and returns the log lines.
std::vector<std::string> runMulti(const TempDir& X_dir, const xVestralMultiInput& X_in,
	bool B_adjust, std::vector<std::string> Sa_opts = {})
{
	std::vector<std::string> Sa_args = { "--out", X_dir.file("res") };
	Sa_args.insert(Sa_args.end(), Sa_opts.begin(), Sa_opts.end());
	testutil::parseOptions(Sa_args);
	testutil::LogCapture X_log(X_dir.file("log"));
	exportVestralMulti(X_in, B_adjust);
	return X_log.lines();
}

// R's statistics (tests/data/ref/make_multires_ref.R): "<case> <key> ..."
std::map<std::string, std::vector<std::string> > refStats()
{
	std::map<std::string, std::vector<std::string> > Xm;
	std::ifstream X_in(dataPath("multires_stats.txt"));
	EXPECT_TRUE(X_in.good());
	for (std::string S_line; std::getline(X_in, S_line);) {
		std::vector<std::string> Sa = words(S_line);
		if (Sa.size() < 3)
			continue;
		std::string S_key = Sa[0] + " " + Sa[1];
		size_t N_val = Sa[1] == "tsampb" || Sa[1] == "tpermb" ? 4 : Sa[0] == "adjust" ? 2 : 3;
		for (size_t i = 2; i < N_val; i++)
			S_key += " " + Sa[i];
		Xm[S_key] = std::vector<std::string>(Sa.begin() + N_val, Sa.end());
	}
	return Xm;
}

void expectNear(double R_got, const std::string& S_want, const std::string& S_what)
{
	SCOPED_TRACE(S_what);
	if (S_want == "NA" || S_want == "NaN") {
		EXPECT_TRUE(std::isnan(R_got)) << R_got;
		return;
	}
	const double R_want = std::stod(S_want);
	EXPECT_NEAR(R_got, R_want, 1e-12 * std::max(1.0, std::fabs(R_want)));
}

} // namespace

// Both quadratic-form statistics of the true fit and of every permutation
// (rows in permutation-number order), against R: closed-form, Cholesky and
// pseudo-inverses (PW_C's permutation covariance and permutation 4's
// residual covariance are singular).
TEST(VestralMultires, StatisticsMatchR)
{
	const auto Xm_ref = refStats();
	for (const char* S_case : { "two", "three" }) {
		SCOPED_TRACE(S_case);
		xPass X_pass(std::string("multires_") + S_case + ".txt");
		TempDir X_dir;
		testutil::parseOptions({ "--out", X_dir.file("res") });
		xVestralMultiStats X_st = vestralMultiStats(X_pass.input());
		const size_t N_B = X_pass.Na_order.size();
		ASSERT_EQ(X_st.N_perm, N_B);
		for (unsigned k = 0; k < X_pass.N_P; k++) {
			const std::string S_k = std::to_string(k);
			for (const auto& X : { std::make_pair("tsamp", &X_st.Ra_tSamp),
				std::make_pair("tperm", &X_st.Ra_tPerm) }) {
				auto X_it = Xm_ref.find(std::string(S_case) + " " + X.first + " " + S_k);
				ASSERT_NE(X_it, Xm_ref.end());
				expectNear((*X.second)[k], X_it->second[0], X_it->first);
			}
			for (size_t r = 0; r < N_B; r++)
				for (const auto& X : { std::make_pair("tsampb", &X_st.Ra_tSampPerm),
					std::make_pair("tpermb", &X_st.Ra_tPermPerm) }) {
					auto X_it = Xm_ref.find(std::string(S_case) + " " + X.first + " " +
						std::to_string(r) + " " + S_k);
					ASSERT_NE(X_it, Xm_ref.end());
					expectNear((*X.second)[r * X_pass.N_P + k], X_it->second[0], X_it->first);
					}
		}
	}
}

// The three tables equal R's text: two phenotypes (singular covariances, an
// undefined correlation, genes without a variant count, covariate
// pseudo-pathways in the gene table), the same with GEE fits (no sample
// covariance, no Kost), the same without any permutation, three
// phenotypes.
TEST(VestralMultires, GoldenTablesMatchR)
{
	struct {
		const char* S_fixture;
		const char* S_expected;
		bool B_gee, B_noPerm;
	} Xa_case[] = {
		{ "multires_two.txt", "multires_two.expected", false, false },
		{ "multires_two.txt", "multires_two_gee.expected", true, false },
		{ "multires_two.txt", "multires_two_noperm.expected", false, true },
		{ "multires_three.txt", "multires_three.expected", false, false },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_expected);
		xPass X_pass(X_case.S_fixture);
		if (X_case.B_noPerm) {
			X_pass.X_base.Xa_perm.clear();
			X_pass.Na_order.clear();
		}
		TempDir X_dir;
		std::vector<std::string> Sa_log = runMulti(X_dir, X_pass.input(X_case.B_gee), true);
		const std::string S_exp = dataPath(X_case.S_expected);
		std::vector<std::string> Sa_files = filesIn(S_exp);
		ASSERT_EQ(Sa_files.size(), 3u);
		EXPECT_EQ(written(X_dir), Sa_files);
		for (const std::string& S_file : Sa_files)
			EXPECT_EQ(testutil::readFile(X_dir.file("res." + S_file)),
				testutil::readFile(S_exp + "/" + S_file)) << S_file;
		EXPECT_THAT(Sa_log, ::testing::Contains(AllOf(
			HasSubstr("VESTRAL multiple phenotype gene-level result summary"),
			HasSubstr("[" + X_dir.file("res") + ".vestral.gene.multi.res]"))));
	}
}

// Without the adjustment switched on there is no adjusted table; with one
// phenotype there is nothing at all; --gz compresses the tables.
TEST(VestralMultires, WhichFilesAreWritten)
{
	xPass X_two("multires_two.txt");
	{
		TempDir X_dir;
		runMulti(X_dir, X_two.input(), false, { "--gz" });
		EXPECT_EQ(written(X_dir),
			(std::vector<std::string>{ "vestral.gene.multi.res", "vestral.multi.res" }));
		EXPECT_TRUE(testutil::isGzip(X_dir.file("res.vestral.multi.res")));
		EXPECT_EQ(testutil::readFile(X_dir.file("res.vestral.multi.res")),
			testutil::readFile(dataPath("multires_two.expected/vestral.multi.res")));
	}
	// One phenotype: the pass has no residual covariances to hand over
	xPass X_one("pval_one.txt");
	TempDir X_dir;
	xVestralMultiInput X_in = X_one.input();
	X_in.X_trueCov = xVestralFitCov();
	X_in.Xa_permCov.clear();
	runMulti(X_dir, X_in, true);
	EXPECT_TRUE(written(X_dir).empty());
}

// Threads hand their permutations over in the order they finish; the
// covariances over the permutations, the rows of permuted statistics and
// the files follow the permutation numbers instead.
TEST(VestralMultires, PermutationOrderNotArrivalOrder)
{
	for (const char* S_fixture : { "multires_two.txt", "multires_three.txt" }) {
		SCOPED_TRACE(S_fixture);
		xPass X_pass(S_fixture);
		xVestralMultiInput X_in = X_pass.input();
		TempDir X_ref;
		runMulti(X_ref, X_in, true);
		const xVestralMultiStats X_refSt = vestralMultiStats(X_in);
		xVestralPvalInput X_rotBase = X_pass.X_base;
		xVestralMultiInput X_rot = X_in;
		X_rot.Xp_base = &X_rotBase;
		std::rotate(X_rotBase.Xa_perm.begin(), X_rotBase.Xa_perm.begin() + 2,
			X_rotBase.Xa_perm.end());
		std::rotate(X_rot.Xa_permCov.begin(), X_rot.Xa_permCov.begin() + 2,
			X_rot.Xa_permCov.end());
		TempDir X_dir;
		runMulti(X_dir, X_rot, true);
		const xVestralMultiStats X_st = vestralMultiStats(X_rot);
		// Fault prevented: results that change with the arrival order, so the
		// same seed gave different output for different thread counts
		auto fn_bits = [](const std::vector<double>& Ra) {
			return std::string((const char*)Ra.data(), Ra.size() * sizeof(double));
		};
		EXPECT_EQ(fn_bits(X_st.Ra_tSampPerm), fn_bits(X_refSt.Ra_tSampPerm));
		EXPECT_EQ(fn_bits(X_st.Ra_tPermPerm), fn_bits(X_refSt.Ra_tPermPerm));
		EXPECT_EQ(fn_bits(X_st.Ra_tPerm), fn_bits(X_refSt.Ra_tPerm));
		EXPECT_EQ(fn_bits(X_st.Ra_geneKost), fn_bits(X_refSt.Ra_geneKost));
		for (const std::string& S : written(X_ref))
			EXPECT_EQ(testutil::readRaw(X_dir.file("res." + S)),
				testutil::readRaw(X_ref.file("res." + S))) << S;
	}
}

// A permuted statistic equal to the true one does not exceed it: a
// permutation fit identical to the true fit adds one to B only.
TEST(VestralMultires, TieIsNotExceeding)
{
	xPass X_pass("multires_two.txt");
	xVestralMultiInput X_in = X_pass.input();
	X_pass.X_base.Xa_perm.push_back({ 6, X_pass.Ra_A.data(), X_pass.Ra_W.data() });
	X_in.Xa_permCov.push_back(X_in.X_trueCov);
	TempDir X_dir;
	testutil::parseOptions({ "--out", X_dir.file("res") });
	const xVestralMultiStats X_st = vestralMultiStats(X_in);
	ASSERT_EQ(X_st.N_perm, 7u);
	for (unsigned k = 0; k < 3; k++) {
		EXPECT_EQ(X_st.Ra_tSampPerm[6 * 3 + k], X_st.Ra_tSamp[k]) << k;
		// R: 0.285714 = 2 / 7 with the six permutations of the fixture
		EXPECT_DOUBLE_EQ(X_st.Ra_pSamp[k], 2.0 / 8.0) << k;
	}
}

// A true statistic that cannot be computed has no p-value: "NA", where
// counting the permutations that exceed it would give the smallest p-value
// possible. With one permutation the permutation covariance is undefined
// (R's files); with an undefined residual covariance of the true fit every
// P_TSAMPCOV is NA and the rest of the table is unchanged.
TEST(VestralMultires, UndefinedStatistics)
{
	{
		xPass X_pass("multires_two.txt");
		xVestralMultiInput X_in = X_pass.input();
		X_pass.X_base.Xa_perm.resize(1);
		X_in.Xa_permCov.resize(1);
		TempDir X_dir;
		runMulti(X_dir, X_in, true);
		const std::string S_exp = dataPath("multires_two_oneperm.expected");
		ASSERT_EQ(written(X_dir), filesIn(S_exp));
		// Fault prevented: P_TPERMCOV and its adjusted value 1 / (B + 1) = 0.5,
		// the most significant result, for a statistic that does not exist
		for (const std::string& S_file : filesIn(S_exp))
			EXPECT_EQ(testutil::readFile(X_dir.file("res." + S_file)),
				testutil::readFile(S_exp + "/" + S_file)) << S_file;
	}
	xPass X_pass("multires_two.txt");
	X_pass.Xa_cov[0].Ra_packed[1] = std::nan("");
	TempDir X_dir;
	runMulti(X_dir, X_pass.input(), false);
	std::istringstream X_want(testutil::readFile(dataPath("multires_two.expected/vestral.multi.res")));
	std::istringstream X_got(testutil::readFile(X_dir.file("res.vestral.multi.res")));
	std::string S_want, S_got;
	for (int N_line = 0; std::getline(X_want, S_want); N_line++) {
		ASSERT_TRUE(std::getline(X_got, S_got).good());
		std::vector<std::string> Sa_want = words(S_want);
		if (N_line)
			Sa_want[7] = "NA";  // P_TSAMPCOV
		EXPECT_EQ(words(S_got), Sa_want);
	}
}

// The adjustment against R: ties in the true statistic visited in pathway
// order, an undefined true statistic last and "NA", an undefined p-value
// left out of the q-values, and an undefined permuted statistic first in
// the visiting order.
TEST(VestralMultires, AdjustmentRules)
{
	const auto Xm_ref = refStats();
	const double R_na = std::nan("");
	const double Ra_t[] = { 3, 1, R_na, 2, 2 };
	const double Ra_p[] = { 0.2, 0.5, R_na, 0.04, 0.3 };
	const double Ra_tb[] = { 2.5, 0.5, 9, 1, 2.2, 4, R_na, 1, 0.5, 0.1, 1, 0.2, 0.3, 3.5, 1.5 };
	std::vector<double> Ra_wy, Ra_q;
	VESTRAL_multi_adjust(5, 3, Ra_p, Ra_t, Ra_tb, Ra_wy, Ra_q);
	const std::vector<std::string>& Sa_wy = Xm_ref.at("adjust wy");
	const std::vector<std::string>& Sa_q = Xm_ref.at("adjust q");
	ASSERT_EQ(Sa_wy.size(), 5u);
	ASSERT_EQ(Sa_q.size(), 5u);
	for (unsigned k = 0; k < 5; k++) {
		expectNear(Ra_wy[k], Sa_wy[k], "adjusted " + std::to_string(k));
		expectNear(Ra_q[k], Sa_q[k], "q " + std::to_string(k));
	}
	// Pathway 1 comes first: its undefined statistic in permutation 1 must
	// not stand for the maximum of the pathways visited after it
	EXPECT_DOUBLE_EQ(Ra_wy[0], 0.75);

	VESTRAL_multi_adjust(5, 0, Ra_p, Ra_t, nullptr, Ra_wy, Ra_q);
	EXPECT_EQ(Ra_wy, std::vector<double>(5, 1.0)) << "no permutation: every adjusted value is 1";
}

// Inputs that do not agree are a bookkeeping fault of the caller: the run
// stops instead of reading past the ends of the records.
TEST(VestralMultiresDeathTest, InconsistentInputs)
{
	struct {
		const char* S_case;
		void (*fn_break)(xVestralMultiInput&, xVestralPvalInput&);
		const char* S_msg;
	} Xa_case[] = {
		{ "a covariance record missing",
			[](xVestralMultiInput& X, xVestralPvalInput&) { X.Xa_permCov.pop_back(); },
			"SYSERR: [6] permutations but [5] residual covariances" },
		{ "permutation without covariance",
			[](xVestralMultiInput& X, xVestralPvalInput&) { X.Xa_permCov[1].Ra_var = nullptr; },
			"SYSERR: Permutation [0] has no residual covariance" },
		{ "true fit without covariance",
			[](xVestralMultiInput& X, xVestralPvalInput&) { X.X_trueCov.Ra_resCov = nullptr; },
			"SYSERR: The true fit has no residual covariance" },
		{ "phenotype names",
			[](xVestralMultiInput&, xVestralPvalInput& X) { X.N_pheno = 3; },
			"SYSERR: [3] phenotypes but [2] phenotype names" },
		{ "no base results",
			[](xVestralMultiInput& X, xVestralPvalInput&) { X.Xp_base = nullptr; },
			"SYSERR: Pathway analysis results are incomplete" },
		{ "more relations than entries",
			[](xVestralMultiInput&, xVestralPvalInput& X) { X.N_real = 4; },
			"SYSERR: [4] pathways and [2] covariate relations exceed [5] entries" },
	};
	xPass X_pass("multires_two.txt");
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		auto fn_run = [&]() {
			TempDir X_dir;
			testutil::parseOptions({ "--out", X_dir.file("res") });
			xVestralPvalInput X_base = X_pass.X_base;
			xVestralMultiInput X_in = X_pass.input();
			X_in.Xp_base = &X_base;
			X_case.fn_break(X_in, X_base);
			vestralMultiStats(X_in);
		};
		EXPECT_EXIT(fn_run(), ExitedWithCode(1), HasSubstr(X_case.S_msg));
	}
	// The statistics are not defined for one phenotype
	xPass X_one("pval_one.txt");
	EXPECT_EXIT(vestralMultiStats(X_one.input(true)), ExitedWithCode(1),
		HasSubstr("SYSERR: Joint tests need several phenotypes, [1] given"));
}
