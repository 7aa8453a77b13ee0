// The pathway analysis object on the end-to-end fixture of
// tests/data/vestral/e2e (made by make_e2e.py): which gene sets are
// analysable, the --proweight file, the option refusals, the pool protocol
// of the permutation workers, and a pass that leaves the dataset's own
// covariate rows as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/genesets/setmgr.h"
#include "analyses/pathway/vestral.h"
#include "dataset/io.h"
#include "core/option.h"
#include "dataset/sampvar.h"
#include "support/mem_reader.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::TempDir;

namespace {

std::string e2ePath(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/vestral/e2e/" + S_name;
}

// The fixture's PED/MAP as the test reader's texts.
std::unique_ptr<testutil::cMemReader> readFixture()
{
	std::string S_fam, S_bim, S_geno, S_line;
	std::ifstream X_ped(e2ePath("e2e.ped"));
	while (std::getline(X_ped, S_line)) {
		std::istringstream X_in(S_line);
		std::string S_tok;
		for (int k = 0; X_in >> S_tok; k++)
			(k < 6 ? S_fam : S_geno) += S_tok + " ";
		S_fam += "\n";
		S_geno += "\n";
	}
	std::ifstream X_map(e2ePath("e2e.map"));
	while (std::getline(X_map, S_line))
		S_bim += S_line + "\n";
	return std::unique_ptr<testutil::cMemReader>(new testutil::cMemReader(S_fam, S_bim, S_geno));
}

// Options parsed, the dataset read, its sample variables loaded and the
// gene-set manager run.
struct xFixture {
	std::unique_ptr<testutil::cMemReader> Cp_io;
	std::unique_ptr<cSetManagerAnalysis> Cp_sets;
	xFixture(const TempDir& X_dir, const std::string& S_sets, std::vector<std::string> Sa_args)
	{
		testutil::writeFile(X_dir.file("sets.txt"), S_sets);
		for (const char* S : { "--sampvar", "", "--pname", "trait", "--cname", "age", "--set",
			"", "--geneset", "", "--out", "" })
			Sa_args.push_back(S);
		size_t N = Sa_args.size();
		Sa_args[N - 11] = e2ePath("e2e.pheno");
		Sa_args[N - 5] = e2ePath("e2e.genes");
		Sa_args[N - 3] = X_dir.file("sets.txt");
		Sa_args[N - 1] = X_dir.file("res");
		testutil::parseOptions(Sa_args);
		Cp_io = readFixture();
		loadSampVar(Cp_io.get());
		Cp_sets.reset(new cSetManagerAnalysis(Cp_io.get()));
		Cp_sets->run();
	}
};

std::string mapText(const xGeneSetMap& Xm)
{
	std::string S;
	for (const auto& X : Xm) {
		S += X.first + "=";
		for (const std::string& S_g : X.second)
			S += S_g + ",";
		S += " ";
	}
	return S;
}

} // namespace

// A set of one gene is never analysable (S1, and S3 once the manager has
// dropped the unknown GX and GY, so G4 is never examined); a gene listed
// twice or in two sets is one entry of the gene map, and counts once in its
// set (S6 is one gene). Fault prevented: a repeat was analysed twice, and
// "S6 G9 G9" passed as a set of two genes.
TEST(Vestral, AnalysableGeneSets)
{
	TempDir X_dir;
	xFixture X(X_dir, "S1 G1\nS2 G2 G3 G2\nS3 G4 GX GY\nS4 G5 G6 G7\nS5 G7 G8\nS6 G9 G9\n",
		{ "--vestral", "--prolambda", "1,10", "--nperm", "5" });
	cVestralAnalysis C_ana(X.Cp_io.get(), X.Cp_sets.get(), nullptr);
	EXPECT_EQ(mapText(C_ana.Xm_pathway), "S2=G2,G3, S4=G5,G6,G7, S5=G7,G8, ");
	std::string S_genes;
	for (const auto& X_g : C_ana.Xm_gene)
		S_genes += X_g.first + " ";
	EXPECT_EQ(S_genes, "G2 G3 G5 G6 G7 G8 ");
}

// A --proweight file: a gene listed twice counts twice and the second
// weight wins; a line holding only a name is skipped; unknown genes count
// as not mapped.
TEST(Vestral, PredefinedGeneWeights)
{
	TempDir X_dir;
	testutil::writeFile(X_dir.file("w.txt"), "G1 0.5\nG1 0.25x\nG2\n\n  GZ 3\nG3 abc more\n");
	xFixture X(X_dir, "S1 G1 G2 G3\n", { "--vestral", "--proweight", X_dir.file("w.txt") });
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	cVestralAnalysis C_ana(X.Cp_io.get(), X.Cp_sets.get(), nullptr);
	std::string S_out = testing::internal::GetCapturedStdout() +
		testing::internal::GetCapturedStderr();
	ASSERT_EQ(C_ana.Xm_geneWeight.size(), 2u);
	EXPECT_EQ(C_ana.Xm_geneWeight["G1"], 0.25);
	EXPECT_EQ(C_ana.Xm_geneWeight["G3"], 0.0);
	EXPECT_THAT(S_out, HasSubstr("[3] and [1] genes were mapped/not mapped"));
	EXPECT_THAT(S_out, HasSubstr("[1] genes in the dataset does not have predefined weights"));
}

TEST(VestralDeathTest, OptionRefusals)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	struct xCase {
		std::vector<std::string> Sa_args;
		const char* S_msg;
	} Xa_cases[] = {
		{ { "--vestral", "--proopt" }, "[--vestral] option and [--proopt] option are mutually" },
		{ { "--vestralgee", "Exchangeable" }, "Correlation structure of --vestralgere should be" },
		{ { "--vestralgee", "exchangeable", "--proopt" }, "[--proopt] option are mutually" },
	};
	for (const xCase& X_case : Xa_cases) {
		EXPECT_EXIT(
			{
				TempDir X_dir;
				xFixture X(X_dir, "S1 G1 G2\n", X_case.Sa_args);
				cVestralAnalysis C_ana(X.Cp_io.get(), X.Cp_sets.get(), nullptr);
			},
			ExitedWithCode(1), HasSubstr(X_case.S_msg))
			<< X_case.Sa_args[0];
	}
}

// The pool protocol: each thread started once, the second request ends
// the run; command 0 resets.
TEST(Vestral, PermutationDistribution)
{
	EXPECT_EQ(forAllPerm_equal(0, 4, nullptr, 12, nullptr, nullptr), 1);
	EXPECT_EQ(forAllPerm_equal(1, 4, nullptr, 12, nullptr, nullptr), 4);
	EXPECT_EQ(forAllPerm_equal(5, 4, nullptr, 12, nullptr, nullptr), 0);
	EXPECT_EQ(forAllPerm_equal(1, 4, nullptr, 12, nullptr, nullptr), 0);
	EXPECT_EQ(forAllPerm_equal(2, 4, nullptr, 12, nullptr, nullptr), 0);
	EXPECT_EQ(forAllPerm_equal(0, 4, nullptr, 12, nullptr, nullptr), 0);
	EXPECT_EQ(forAllPerm_equal(2, 4, nullptr, 12, nullptr, nullptr), 1);
	EXPECT_DEATH(forAllPerm_equal(3, 4, nullptr, 12, nullptr, nullptr),
		"Unsupported distFunc command \\[3\\]");
}

// With no sample left out the design matrix used to take the dataset's
// covariate rows themselves and standardise them in place, corrupting the
// covariates of every later analysis; the pass works on copies.
TEST(Vestral, PassLeavesTheDatasetCovariatesAlone)
{
	TempDir X_dir;
	xFixture X(X_dir, "P1 G1 G2 G3\nP2 G4 G5 G6 G7\n",
		{ "--vestral", "--prolambda", "1,10", "--nperm", "3", "--seed", "3" });
	cIO& C_io = *X.Cp_io;
	ASSERT_EQ(C_io.sizeCovar(), 1u);
	std::vector<double> Ra_before(C_io.Ra_cov[0], C_io.Ra_cov[0] + C_io.N_sample);
	std::vector<double> Ra_pheno(C_io.Ra_pheno[0], C_io.Ra_pheno[0] + C_io.N_sample);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	{
		cVestralAnalysis C_ana(&C_io, X.Cp_sets.get(), nullptr);
		C_ana.run();
	}
	testing::internal::GetCapturedStdout();
	std::string S_err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(std::vector<double>(C_io.Ra_cov[0], C_io.Ra_cov[0] + C_io.N_sample), Ra_before);
	EXPECT_EQ(std::vector<double>(C_io.Ra_pheno[0], C_io.Ra_pheno[0] + C_io.N_sample), Ra_pheno);
	EXPECT_FALSE(testutil::readFile(X_dir.file("res.vestral.pathway.res")).empty());
}
