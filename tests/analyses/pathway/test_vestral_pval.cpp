// Permutation p-values and result tables of the pathway analysis: the rules
// (against R), golden tables and coefficient files on two small hand-made
// passes (one and two phenotypes), the pass without permutations, the order
// of the permutation records, and the refusal of inconsistent inputs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/pathway/vestral_pval.h"
#include "core/option.h"
#include "utils/linalg/vector_kernels.h"
#include "support/testutil.h"
#include "support/vestral_fixture.h"

using namespace TORVEL;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::TempDir;

namespace {

using vfix::filesIn;

std::string dataPath(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/vestral/" + S_name;
}

// A pass read from a fixture (lines "dims F P V k", "pheno", "entry",
// "varcount", "pathvar", "trueA", "trueW", "perm number A... W..."), with
// the storage the input points at.
struct xPass {
	std::vector<std::string> Sa_pathway, Sa_pheno;
	xGeneSetMap Xm_pathGenes;
	xGeneCountMap Xm_varCount;
	std::vector<int32_t> Na_pathVar;
	std::vector<double> Ra_A, Ra_W;
	std::vector<uint64_t> Na_order;
	std::vector<std::vector<double> > Ra_permA, Ra_permW;
	unsigned N_F = 0, N_P = 0, N_V = 0, N_k = 1;

	explicit xPass(const std::string& S_file) {
		std::ifstream X_in(dataPath(S_file));
		EXPECT_TRUE(X_in.good()) << S_file;
		std::vector<std::vector<std::string> > Sa_perm;
		for (std::string S_line; std::getline(X_in, S_line);) {
			std::istringstream X_w(S_line);
			std::vector<std::string> Sa;
			for (std::string S; X_w >> S;)
				Sa.push_back(S);
			if (Sa.empty() || Sa[0][0] == '#')
				continue;
			const std::string& S_key = Sa[0];
			if (S_key == "dims") {
				N_F = std::stoul(Sa[1]); N_P = std::stoul(Sa[2]);
				N_V = std::stoul(Sa[3]); N_k = std::stoul(Sa[4]);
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
				for (size_t i = 1; i < Sa.size(); i++)
					Ra_A.push_back(std::stod(Sa[i]));
			} else if (S_key == "trueW") {
				for (size_t i = 1; i < Sa.size(); i++)
					Ra_W.push_back(std::stod(Sa[i]));
			} else if (S_key == "perm") {
				Sa_perm.push_back(Sa);
			}
		}
		const size_t N_A = Ra_A.size();
		for (const auto& Sa : Sa_perm) {
			Na_order.push_back(std::stoull(Sa[1]));
			std::vector<double> Ra_a, Ra_w;
			for (size_t i = 2; i < Sa.size(); i++)
				(i - 2 < N_A ? Ra_a : Ra_w).push_back(std::stod(Sa[i]));
			Ra_permA.push_back(Ra_a);
			Ra_permW.push_back(Ra_w);
		}
	}

	// The input of the p-value step, permutation records in file order.
	xVestralPvalInput input() const {
		xVestralPvalInput X;
		X.N_pheno = N_F; X.N_real = N_P; X.N_covar = N_V; X.N_perCovar = N_k;
		X.Sa_pathway = &Sa_pathway; X.Xm_pathGenes = &Xm_pathGenes;
		X.Xm_varCount = &Xm_varCount; X.Na_pathVariants = &Na_pathVar;
		X.Sa_pheno = &Sa_pheno; X.Ra_coef = Ra_A.data(); X.Ra_slotW = Ra_W.data();
		for (size_t b = 0; b < Na_order.size(); b++)
			X.Xa_perm.push_back({ Na_order[b], Ra_permA[b].data(), Ra_permW[b].data() });
		return X;
	}
};

// Runs both steps with the given options into X_dir ("res.<suffix>") and
// returns the log lines.
std::vector<std::string> runPass(const TempDir& X_dir, const xVestralPvalInput& X_in,
	std::vector<std::string> Sa_opts = { "--verbose" })
{
	std::vector<std::string> Sa_args = { "--out", X_dir.file("res") };
	Sa_args.insert(Sa_args.end(), Sa_opts.begin(), Sa_opts.end());
	testutil::parseOptions(Sa_args);
	testutil::LogCapture X_log(X_dir.file("log"));
	exportVestralCoef(X_in);
	exportVestralPvalues(X_in);
	return X_log.lines();
}

} // namespace

// The single rules, values of R (tests/data/ref/make_pval_ref.R, the lines of
// ../vestral/pval_rules.txt).
TEST(VestralPval, Rules)
{
	struct {
		const char* S_case;
		uint64_t N_ge, N_le, N_B;
		double R_sc;
	} Xa_sc[] = {
		{ "no permutation", 0, 0, 0, 1.0 },
		{ "999 permutations all below a positive true value", 0, 999, 999, 0.002 },
		{ "upper tail smaller", 4, 0, 4, 0.4 },
		{ "capped at 1", 3, 3, 4, 1.0 },
		{ "exact zero tied with every permuted zero", 5, 5, 5, 1.0 },
	};
	for (const auto& X : Xa_sc) {
		SCOPED_TRACE(X.S_case);
		EXPECT_DOUBLE_EQ(vestralSC(X.N_ge, X.N_le, X.N_B), X.R_sc);
	}

	// null1: nullsum(c(0.4, 0.9, 0.2, -0.5, -0.1, 3e-6, NA, -0.7))
	const double Ra_val[] = { 0.4, 0.9, 0.2, -0.5, -0.1, 3e-6, std::nan(""), -0.7 };
	xVestralNull X_null = vestralNullSummary(Ra_val, 8);
	EXPECT_NEAR(X_null.R_pos, 0.5, 1e-15);
	EXPECT_NEAR(X_null.R_neg, -0.43333333333333335, 1e-15);
	EXPECT_NEAR(X_null.R_sd, 0.29888682361946528, 1e-15);
	const double Ra_onlyPos[] = { 0.3, 5e-6, 0.5 };
	X_null = vestralNullSummary(Ra_onlyPos, 3);
	EXPECT_DOUBLE_EQ(X_null.R_pos, 0.4);
	EXPECT_TRUE(std::isnan(X_null.R_neg)) << "an empty sign group has no mean";
	X_null = vestralNullSummary(Ra_onlyPos, 2);
	EXPECT_TRUE(std::isnan(X_null.R_sd)) << "one kept value has no spread";

	// The summary sums without copying the kept values out: its bits must
	// be those of the vector kernels on the copy (sums in another order
	// would move the SCZ p-values in their last digits). Kept counts odd and
	// even, values dropped anywhere (NaN, within 1e-5 of zero)
	std::mt19937 X_rng(11);
	std::uniform_real_distribution<double> X_u(-1.0, 1.0);
	for (size_t N : { 3, 4, 9, 10, 1001, 1002 }) {
		SCOPED_TRACE(N);
		std::vector<double> Ra(N);
		for (size_t i = 0; i < N; i++)
			Ra[i] = i % 7 == 3 ? std::nan("") : i % 5 == 1 ? 4e-6 * X_u(X_rng) : X_u(X_rng);
		Ra[0] = 0.5;   // both signs kept
		Ra[2] = -0.5;
		std::vector<double> Ra_kept;
		double R_pos = 0.0, R_neg = 0.0;
		unsigned N_pos = 0, N_neg = 0;
		for (double R : Ra)
			if (!std::isnan(R) && std::fabs(R) >= 1e-5) {
				Ra_kept.push_back(R);
				(R > 0.0 ? R_pos : R_neg) += R;
				(R > 0.0 ? N_pos : N_neg)++;
			}
		R_pos /= N_pos;
		R_neg /= N_neg;
		for (double& R : Ra_kept)
			R -= R > 0.0 ? R_pos : R_neg;
		const double R_sd = sseVse(Ra_kept.data(), (unsigned)Ra_kept.size());
		X_null = vestralNullSummary(Ra.data(), N);
		EXPECT_EQ(X_null.R_pos, R_pos);
		EXPECT_EQ(X_null.R_neg, R_neg);
		EXPECT_EQ(X_null.R_sd, R_sd);
	}

	const xVestralNull X_given = { 0.5, -0.4, 0.3 };
	const xVestralNull X_noNeg = { 0.5, std::nan(""), 0.3 };
	struct {
		const char* S_case;
		double R_v;
		const xVestralNull& X_null;
		double R_scz;  // NaN: "NA"
	} Xa_scz[] = {
		{ "positive: upper tail", 1.3, X_given, 0.0038303805675897304 },
		{ "negative: lower tail", -0.9, X_given, 0.047790352272814703 },
		{ "just outside the zero band", 2e-5, X_given, 0.95220301554948983 },
		{ "exactly 0", 0.0, X_given, std::nan("") },
		{ "inside the zero band", -9.9e-6, X_given, std::nan("") },
		{ "negative with no negative permuted value", -0.2, X_noNeg, std::nan("") },
		{ "NaN", std::nan(""), X_given, std::nan("") },
	};
	for (const auto& X : Xa_scz) {
		SCOPED_TRACE(X.S_case);
		double R = vestralSCZ(X.R_v, X.X_null);
		if (std::isnan(X.R_scz))
			EXPECT_TRUE(std::isnan(R)) << R;
		else
			EXPECT_NEAR(R, X.R_scz, 1e-15 + 1e-14 * X.R_scz);
	}
}

// Every file of a pass equals R's text: one phenotype (an exact-zero
// pathway, a covariate row, a gene in two pathways, a permuted value inside
// the zero band) and two phenotypes (a pathway row that is not a real
// pathway, a covariate pseudo-pathway per phenotype).
TEST(VestralPval, GoldenFilesMatchR)
{
	for (const char* S_name : { "pval_one", "pval_two" }) {
		SCOPED_TRACE(S_name);
		xPass X_pass(std::string(S_name) + ".txt");
		TempDir X_dir;
		std::vector<std::string> Sa_log = runPass(X_dir, X_pass.input());
		const std::string S_exp = dataPath(std::string(S_name) + ".expected");
		std::vector<std::string> Sa_files = filesIn(S_exp);
		ASSERT_FALSE(Sa_files.empty());
		std::vector<std::string> Sa_written;
		for (const std::string& S : filesIn(X_dir.path()))
			if (S.compare(0, 4, "res.") == 0 && S != "res.log")
				Sa_written.push_back(S.substr(4));
		Sa_written.push_back("notes");
		std::sort(Sa_written.begin(), Sa_written.end());
		// A phenotype name like "bmi/x" names "vestral.pathway.bmi_x.res":
		// taken as it is it would put the table in another folder
		EXPECT_EQ(Sa_written, Sa_files);
		for (const std::string& S_file : Sa_files) {
			SCOPED_TRACE(S_file);
			if (S_file == "notes") {
				std::istringstream X_notes(testutil::readFile(S_exp + "/notes"));
				for (std::string S; std::getline(X_notes, S);)
					EXPECT_THAT(Sa_log, Contains(AllOf(HasSubstr("exportVestralPvalues"),
						HasSubstr(S))));
				continue;
			}
			EXPECT_EQ(testutil::readFile(X_dir.file("res." + S_file)),
				testutil::readFile(S_exp + "/" + S_file));
		}
		EXPECT_THAT(Sa_log, Contains(AllOf(HasSubstr("VESTRAL gene-level result summary"),
			HasSubstr("[" + X_dir.file("res") + ".vestral.gene"))));
	}
}

// The gene-level SCZ of slot s compares D_j[s] with the permuted gene
// effects D^b_j of phenotype j (R's G1 row: 0.101353, null means
// 0.245556/-0.155); the permuted slot weights W^b alone give another null.
TEST(VestralPval, GeneLevelNullIsPermutedGeneEffect)
{
	xPass X_pass("pval_one.txt");
	TempDir X_dir;
	std::vector<std::string> Sa_log = runPass(X_dir, X_pass.input(), {});
	// Fault prevented: the gene-level SCZ judged D against the permuted
	// weights W^b, the null of another quantity, giving wrong p-values
	EXPECT_THAT(testutil::readFile(X_dir.file("res.vestral.gene.res")),
		HasSubstr("PW_A\tG1\t6\t3\t0.571429\t0.101353\t"));
	EXPECT_THAT(Sa_log, Contains(HasSubstr("Gene-pathway coefficient +/- : 0.245556/-0.155")));
	// Verbose files only with --verbose
	EXPECT_FALSE(std::ifstream(X_dir.file("res.vestral.permA")).good());
	EXPECT_FALSE(std::ifstream(X_dir.file("res.vestral.permZr")).good());
}

// Permuted gene effects of one sign only (every permuted coefficient and
// weight made positive): the log gives the positive mean, NA for the other,
// and a NOTE on which gene effects have no SCZ.
TEST(VestralPval, GeneNullOfOneSignIsNoted)
{
	xPass X_pass("pval_one.txt");
	for (auto* Ra_rows : { &X_pass.Ra_permA, &X_pass.Ra_permW })
		for (std::vector<double>& Ra : *Ra_rows)
			for (double& R : Ra)
				R = std::fabs(R);
	TempDir X_dir;
	std::vector<std::string> Sa_log = runPass(X_dir, X_pass.input(), {});
	// Fault prevented: "nan" printed as the mean of the empty sign, with
	// nothing saying why the negative gene effects' SCZ is NA
	EXPECT_THAT(Sa_log, Contains(AllOf(HasSubstr("Gene-pathway coefficient +/- : "),
		HasSubstr("/NA"))));
	EXPECT_THAT(Sa_log, Contains(HasSubstr("No permuted gene effect of [" + X_pass.Sa_pheno[0] +
		"] lies below -1e-05, so the gene-level SCZ of a negative gene effect is NA")));
	for (const std::string& S : Sa_log)
		EXPECT_THAT(S, Not(HasSubstr("nan")));
}

// Threads hand their permutations over in the order they finish; the files
// follow the permutation numbers instead.
TEST(VestralPval, PermutationOrderNotArrivalOrder)
{
	xPass X_pass("pval_one.txt");
	xVestralPvalInput X_in = X_pass.input();
	TempDir X_ref;
	runPass(X_ref, X_in);
	for (int N_shift : { 1, 3 }) {
		SCOPED_TRACE(N_shift);
		xVestralPvalInput X_rot = X_in;
		std::rotate(X_rot.Xa_perm.begin(), X_rot.Xa_perm.begin() + N_shift, X_rot.Xa_perm.end());
		TempDir X_dir;
		runPass(X_dir, X_rot);
		// Fault prevented: files that change with the arrival order, so the
		// same seed gave different output for different thread counts
		for (const std::string& S : filesIn(X_ref.path())) {
			if (S.compare(0, 4, "res.") == 0 && S != "res.log") {
				EXPECT_EQ(testutil::readRaw(X_dir.file(S)), testutil::readRaw(X_ref.file(S))) << S;
			}
		}
	}
}

// Without a successful permutation every count-based p-value is 1 and every
// normal approximation NA; --gz compresses the tables and coefficient files.
TEST(VestralPval, NoPermutationUnderGzip)
{
	xPass X_pass("pval_one.txt");
	xVestralPvalInput X_in = X_pass.input();
	X_in.Xa_perm.clear();
	TempDir X_dir;
	runPass(X_dir, X_in, { "--gz" });
	for (const char* S : { "res.vestral.pathway.res", "res.vestral.gene.res",
		"res.vestral.gene.coef.txt" })
		EXPECT_TRUE(testutil::isGzip(X_dir.file(S))) << S;
	EXPECT_EQ(testutil::readFile(X_dir.file("res.vestral.pathway.res")),
		"PATHWAY\tNPERM\tNGENE\tNVARIANT\tP_VESTRAL_SC\tP_VESTRAL_SCZ\tP_VESTRAL_CP\t"
		"P_VESTRAL_CPZ\n"
		"PW_A\t0\t2\t4\t1\tNA\t1\tNA\n"
		"PW_B\t0\t2\t5\t1\tNA\t1\tNA\n"
		"age\t0\tNA\tNA\t1\tNA\tNA\tNA\n");
	EXPECT_EQ(testutil::readFile(X_dir.file("res.vestral.gene.res")),
		"PATHWAY\tGENE\tNPERM\tNVARIANT\tP_VESTRAL_SC_GENE_MARGINAL\t"
		"P_VESTRAL_SCZ_GENE_MARGINAL\tP_VESTRAL_CP_GENE_MARGINAL\tP_VESTRAL_CPZ_GENE_MARGINAL\n"
		"PW_A\tG1\t0\t3\t1\tNA\t1\tNA\n"
		"PW_A\tG2\t0\t1\t1\tNA\t1\tNA\n"
		"PW_B\tG2\t0\t1\t1\tNA\t1\tNA\n"
		"PW_B\tG3\t0\t4\t1\tNA\t1\tNA\n");
}

// Sizes that do not agree are a bookkeeping fault of the caller: the run
// stops instead of reading past the ends of the vectors.
TEST(VestralPvalDeathTest, InconsistentInputs)
{
	struct {
		const char* S_case;
		void (*fn_break)(xVestralPvalInput&);
		const char* S_msg;
	} Xa_case[] = {
		{ "phenotype names", [](xVestralPvalInput& X) { X.N_pheno = 2; },
			"SYSERR: [2] phenotypes but [1] phenotype names" },
		{ "more relations than entries", [](xVestralPvalInput& X) { X.N_real = 3; },
			"SYSERR: [3] pathways and [1] covariate relations exceed [3] entries" },
		{ "permutation without results",
			[](xVestralPvalInput& X) { X.Xa_perm[2].Ra_slotW = nullptr; },
			"SYSERR: Permutation [5] has no results" },
		{ "no true coefficients", [](xVestralPvalInput& X) { X.Ra_coef = nullptr; },
			"SYSERR: Pathway analysis results are incomplete" },
	};
	xPass X_pass("pval_one.txt");
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		auto fn_run = [&]() {
			TempDir X_dir;
			testutil::parseOptions({ "--out", X_dir.file("res") });
			xVestralPvalInput X_in = X_pass.input();
			X_case.fn_break(X_in);
			exportVestralPvalues(X_in);
		};
		EXPECT_EXIT(fn_run(), ExitedWithCode(1), HasSubstr(X_case.S_msg));
	}
}
