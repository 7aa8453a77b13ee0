// Covariate coding of the sample-variable loader: the covariate matrix
// against R's model.matrix, factor levels and baselines, derived and sex
// covariates, "final.cov", the gene-environment rows, wide files, and the
// dataset's phenotype/covariate buffers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dataset/io.h"
#include "dataset/sampvar.h"
#include "dataset/sampvar_fixture.h"
#include "support/testutil.h"
#include "core/memmgr.h"
#include "utils/util.h"

using namespace TORVEL;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;
using svtest::covNames;
using svtest::covRow;
using svtest::load;
using testutil::TempDir;

namespace {

const double NA = -9.0;

std::string captured(const std::function<void()>& fn)
{
	::testing::internal::CaptureStderr();
	fn();
	return ::testing::internal::GetCapturedStderr();
}

std::vector<std::string> splitTabs(const std::string& S_line)
{
	std::vector<std::string> Sa;
	std::stringstream X_in(S_line);
	std::string S;
	while (std::getline(X_in, S, '\t'))
		Sa.push_back(S);
	return Sa;
}

class cBareIO : public cIO {
public:
	const char* getFormat() override { return "io.test"; }
};

} // namespace

// tests/data/sampvar/make_ref.R made covars.expected.tsv with R's
// model.matrix on covars.txt (complete rows only).
TEST(SampVarCovar, MatchesModelMatrix)
{
	std::string S_data = VESTRAL_TEST_DATA "/sampvar/";
	TempDir X_dir;
	std::unique_ptr<testutil::cMemReader> Cp;
	std::string S_err = captured([&] {
		Cp = load(X_dir, { testutil::readFile(S_data + "covars.txt") },
			{ "--mispheno", "NA", "--cname", "WT-BMI,AGE,AGE^2,AGE*TRT,!TRT,SEX,GRP", "--fname",
				"DOSE", "--baseline", "DOSE=3", "--pname", "Y1,Y2", "--gxecovs",
				"age,grp=b-GRP=c,DOSE=2-DOSE=1" },
			testutil::readFile(S_data + "covars.fam"));
	});
	std::ifstream X_in(S_data + "covars.expected.tsv");
	std::string S_line;
	ASSERT_TRUE(std::getline(X_in, S_line));
	std::vector<std::string> Sa_head = splitTabs(S_line);
	Sa_head.erase(Sa_head.begin());
	EXPECT_EQ(covNames(Cp.get()), Sa_head);
	ASSERT_EQ(Cp->N_cov, Sa_head.size());

	std::vector<bool> Ba_complete(Cp->N_sample, false);
	while (std::getline(X_in, S_line)) {
		std::vector<std::string> Sa = splitTabs(S_line);
		int N_di = Cp->Xm_sample.at(Sa[0]).N_idx;
		Ba_complete[N_di] = true;
		for (size_t c = 0; c < Sa_head.size(); c++) {
			double R_want = atof(Sa[c + 1].c_str());
			EXPECT_NEAR(Cp->Ra_cov[c][N_di], R_want, 1e-12 * (1 + fabs(R_want)))
				<< Sa[0] << " " << Sa_head[c];
		}
	}
	// The rows R dropped are those holding a missing value
	for (unsigned i = 0; i < Cp->N_sample; i++) {
		bool B_missing = false;
		for (unsigned c = 0; c < Cp->N_cov; c++)
			B_missing = B_missing || Cp->Ra_cov[c][i] == NA;
		EXPECT_NE(B_missing, (bool)Ba_complete[i]) << Cp->Xa_sample[i]->S_IID;
	}
	// Aligned rows, every row of the final matrix
	for (unsigned c = 0; c < Cp->N_cov; c++)
		EXPECT_EQ((uintptr_t)Cp->Ra_cov[c] % 16, 0u);

	EXPECT_THAT(S_err, HasSubstr("Covariate [GRP] have type [FACTOR] with 3 levels (Baseline a)"));
	EXPECT_THAT(S_err, HasSubstr("Covariate [DOSE] have type [FACTOR] with 3 levels (Baseline 3)"));
	EXPECT_THAT(S_err, HasSubstr("Covariate [AGE] have type [REAL NUMBER]"));
	EXPECT_THAT(S_err, HasSubstr("12*2 alternative phenotypes were retrieved"));

	// --gxecovs: names without regard to case, indicator names, ranges
	// either way, rows shared with the covariate matrix
	EXPECT_THAT(Cp->Sa_gxeCov, ElementsAre("AGE", "GRP=b", "GRP=c", "DOSE=2", "DOSE=1"));
	EXPECT_THAT(Cp->Ia_gxeCov, ElementsAre(3, 8, 9, 11, 10));
	ASSERT_EQ(Cp->N_gxeCov, 5u);
	for (unsigned g = 0; g < Cp->N_gxeCov; g++)
		EXPECT_EQ(Cp->Ra_gxeCov[g], Cp->Ra_cov[Cp->Ia_gxeCov[g]]);

	// Phenotypes: Y1 coded 1/2 stays binary; Y2 continuous with NA missing
	ASSERT_EQ(Cp->N_pheno, 2u);
	EXPECT_EQ(Cp->Ba_isCont[0], 0);
	EXPECT_EQ(Cp->Ba_isCont[1], 1);
	EXPECT_EQ(Cp->Ra_pheno[1][Cp->Xm_sample.at("S5").N_idx], NA);
	EXPECT_EQ(Cp->Ra_pheno[1][Cp->Xm_sample.at("S2").N_idx], 3.1);
}

TEST(SampVarCovar, FactorLevelsAndBaselines)
{
	const char* const S_file =
		"FID IID GROUP AGE\n"
		"F1 S1 2 30\n"
		"F1 S2 1 40\n"
		"F2 S3 2 -9\n"
		"F2 S4 3 50\n";
	struct {
		std::vector<std::string> Sa_args;
		std::vector<std::string> Sa_names;
		std::vector<std::vector<double> > Ra_rows;
	} Xa_case[] = {
		// Levels by first appearance (2, 1, 3); baseline 1 sorts first
		{ { "--fname", "GROUP" }, { "GROUP=2", "GROUP=3" }, { { 1, 0, 1, 0 }, { 0, 0, 0, 1 } } },
		{ { "--fname", "GROUP", "--baseline", "GROUP=3" }, { "GROUP=1", "GROUP=2" },
			{ { 0, 1, 0, 0 }, { 1, 0, 1, 0 } } },
		// The indicators take the factor's place in the list
		{ { "--cname", "GROUP-AGE" }, { "GROUP", "AGE" }, { { 2, 1, 2, 3 }, { 30, 40, NA, 50 } } },
		{ { "--cname", "AGE,AGE^2", "--fname", "GROUP" }, { "AGE", "AGE^2", "GROUP=2", "GROUP=3" },
			{ { 30, 40, NA, 50 }, { 900, 1600, NA, 2500 }, { 1, 0, 1, 0 }, { 0, 0, 0, 1 } } },
	};
	for (auto& X : Xa_case) {
		TempDir X_dir;
		auto Cp = load(X_dir, { S_file }, X.Sa_args);
		EXPECT_EQ(covNames(Cp.get()), X.Sa_names);
		for (size_t r = 0; r < X.Sa_names.size(); r++)
			EXPECT_EQ(covRow(Cp.get(), X.Sa_names[r]), X.Ra_rows[r]) << X.Sa_names[r];
	}

	// Levels are texts: 1 and 1.0 differ; a missing value stays missing
	TempDir X_dir;
	auto Cp = load(X_dir, { "FID IID L\nF1 S1 1\nF1 S2 1.0\nF2 S3 -9\nF2 S4 x\n" },
		{ "--fname", "L", "--baseline", "L=x" });
	EXPECT_THAT(covNames(Cp.get()), ElementsAre("L=1", "L=1.0"));
	EXPECT_THAT(covRow(Cp.get(), "L=1"), ElementsAre(1, 0, NA, 0));
	EXPECT_THAT(covRow(Cp.get(), "L=1.0"), ElementsAre(0, 1, NA, 0));

	// A factor of one level gives no column
	TempDir X_dir2;
	Cp = load(X_dir2, { "FID IID L A\nF1 S1 u 1\nF1 S2 u 2\nF2 S3 u 3\nF2 S4 u 4\n" },
		{ "--cname", "L,A" });
	EXPECT_THAT(covNames(Cp.get()), ElementsAre("A"));
	EXPECT_EQ(Cp->N_cov, 1u);
}

TEST(SampVarCovar, FinalCovFile)
{
	TempDir X_dir;
	load(X_dir,
		{ "FID IID A F B\nF1 S1 1 x 5\nF1 S2 2 y 6\nF2 S3 3 z 7\nF2 S4 4 x -9\n" },
		{ "--cname", "A,F,B", "--verbose" });
	EXPECT_EQ(testutil::readFile(X_dir.file("res.final.cov")),
		"A\tF=y\tF=z\tB\t\n"
		"1\t0\t0\t5\t\n"
		"2\t1\t0\t6\t\n"
		"3\t0\t1\t7\t\n"
		"4\t0\t0\t-9\t\n");
	// Without a factor there is no file
	TempDir X_dir2;
	load(X_dir2, { "FID IID A\nF1 S1 1\nF1 S2 2\nF2 S3 3\nF2 S4 4\n" }, { "--cname", "A", "--verbose" });
	EXPECT_FALSE(fileExists(X_dir2.file("res.final.cov")));
}

TEST(SampVarCovar, DerivedAndTypedValues)
{
	TempDir X_dir;
	std::unique_ptr<testutil::cMemReader> Cp;
	std::string S_err = captured([&] {
		Cp = load(X_dir,
			{ "FID IID AGE T C N\n"
			  "F1 S1 2 1 NA 5\n"
			  "F1 S2 -9 0 k 6\n"
			  "F2 S3 3 -9 k 7\n"
			  "F2 S4 4 0 NA 1e2\n" },
			{ "--cname", "AGE^3,AGE*T,!T,C,N,AGE^0.5" });
	});
	EXPECT_THAT(covRow(Cp.get(), "AGE^3"), ElementsAre(8, NA, 27, 64));
	EXPECT_THAT(covRow(Cp.get(), "AGE*T"), ElementsAre(2, NA, NA, 0));
	EXPECT_THAT(covRow(Cp.get(), "!T"), ElementsAre(0, 1, NA, 1));
	EXPECT_THAT(covRow(Cp.get(), "N"), ElementsAre(5, 6, 7, 100));
	EXPECT_EQ(covRow(Cp.get(), "AGE^0.5")[3], 2.0);
	// A first value NA makes a factor, with a warning
	EXPECT_THAT(S_err, HasSubstr("Value [NA] found for covariate [C] in ["));
	EXPECT_THAT(covNames(Cp.get()), ElementsAre("AGE^3", "AGE*T", "!T", "C=k", "N", "AGE^0.5"));
	// ... unless NA is the missing text
	TempDir X_dir2;
	S_err = captured([&] {
		Cp = load(X_dir2, { "FID IID C\nF1 S1 NA\nF1 S2 3\nF2 S3 na\nF2 S4 4\n" },
			{ "--cname", "C", "--mispheno", "NA" });
	});
	EXPECT_THAT(S_err, Not(HasSubstr("Value [NA] found")));
	EXPECT_THAT(covRow(Cp.get(), "C"), ElementsAre(NA, 3, NA, 4));
	EXPECT_EQ(Cp->Xa_cov[0].N_type, 1);

	// A sample without a line in the source column's file is missing
	TempDir X_dir3;
	Cp = load(X_dir3, { "FID IID T\nF1 S1 1\nF1 S2 0\nF2 S3 1\n", "FID IID Z\nF2 S4 5\n" },
		{ "--cname", "!T,T*Z" });
	EXPECT_THAT(covRow(Cp.get(), "!T"), ElementsAre(0, 1, 0, NA));
	EXPECT_THAT(covRow(Cp.get(), "T*Z"), ElementsAre(NA, NA, NA, NA));
}

TEST(SampVarCovar, RefusedValues)
{
	struct {
		std::string S_file;
		std::vector<std::string> Sa_args;
		std::string S_msg;
	} Xa_case[] = {
		{ "FID IID AGE\nF1 S1 35\nF1 S2 n/a\nF2 S3 1\nF2 S4 1\n", { "--cname", "AGE" },
			"Covariate [AGE] recognized as real number, but factor-like [n/a] found for sample "
			"[F1::S2] in [" },
		{ "FID IID AGE\nF1 S1 35\nF1 S2 n/a\nF2 S3 1\nF2 S4 1\n", { "--cname", "AGE" },
			"sv1.txt] at line [3]" },
		{ "FID IID AGE\nF1 S1 35\nF1 S2 1\nF2 S3 1\nF2 S4 1\n",
			{ "--cname", "AGE", "--baseline", "AGE=1" },
			"Covariate [AGE] recognized as real number, but --baseline has assigned to determine "
			"baseline value" },
		{ "FID IID G\nF1 S1 a\nF1 S2 b\nF2 S3 a\nF2 S4 b\n", { "--fname", "G", "--baseline", "G=c" },
			"--baseline value [c] for covariate column [G] not found in the possible values of "
			"covariates" },
		{ "FID IID T\nF1 S1 0\nF1 S2 1\nF2 S3 2\nF2 S4 1\n", { "--cname", "!T" },
			"More than two value found for column [!T] in [" },
		{ "FID IID T\nF1 S1 0\nF1 S2 1\nF2 S3 2\nF2 S4 1\n", { "--cname", "!T" },
			"sv1.txt], ! operator cannot be applied (value [2] at line [4])" },
		// A negation of values other than 0 and 1 would give wrong values
		{ "FID IID T\nF1 S1 1\nF1 S2 2\nF2 S3 1\nF2 S4 2\n", { "--cname", "!T" },
			"Value [2] found for column [T] in [" },
		{ "FID IID G A\nF1 S1 a 1\nF1 S2 b 2\nF2 S3 a 3\nF2 S4 b 4\n",
			{ "--cname", "G^2", "--fname", "G" }, "Covariate [G] is factor, so [G^2] cannot be applied" },
		{ "FID IID G A\nF1 S1 a 1\nF1 S2 b 2\nF2 S3 a 3\nF2 S4 b 4\n",
			{ "--cname", "G,A*G" }, "Covariate [G] is factor, so [A*G] cannot be applied" },
		// A source text that is no number would silently read as 0
		{ "FID IID G A\nF1 S1 a 1\nF1 S2 b 2\nF2 S3 a 3\nF2 S4 b 4\n", { "--cname", "A*G" },
			"Covariate [A*G] requires a number in column [G], but [a] found for sample [F1::S1] in [" },
		{ "FID IID G A\nF1 S1 a 1\nF1 S2 b 2\nF2 S3 a 3\nF2 S4 b 4\n",
			{ "--cname", "A,G", "--gxecovs", "G" },
			"Column name [G] in --gxecovs does not exists in the column names from --cname" },
		{ "FID IID G A\nF1 S1 a 1\nF1 S2 b 2\nF2 S3 a 3\nF2 S4 b 4\n",
			{ "--cname", "A,G", "--gxecovs", "A-Q" },
			"Column name [Q] in --gxecovs does not exists in the column names from --cname" },
		{ "FID IID A B\nF1 S1 -9 1\nF1 S2 -9 2\nF2 S3 -9 3\nF2 S4 -9 4\n", { "--cname", "A" },
			"SYSERR: Covariate type [0] for [A] should be fixed at this point, retrieved data [4] samples" },
	};
	for (auto& X : Xa_case) {
		TempDir X_dir;
		EXPECT_EXIT(load(X_dir, { X.S_file }, X.Sa_args), ExitedWithCode(1), HasSubstr(X.S_msg))
			<< X.S_msg;
	}
}

TEST(SampVarCovar, StarSelection)
{
	// Every column but the special ones; --fname marks a column a factor ("*"
	// there means nothing)
	TempDir X_dir;
	auto Cp = load(X_dir,
		{ "FID IID A TWIN G Y\nF1 S1 1 0 2 1\nF1 S2 2 0 1 2\nF2 S3 3 0 2 1\nF2 S4 4 0 3 2\n" },
		{ "--cname", "*", "--fname", "G,*", "--baseline", "G=2", "--pname", "Y" });
	EXPECT_THAT(covNames(Cp.get()), ElementsAre("A", "G=1", "G=3", "Y"));
	EXPECT_THAT(covRow(Cp.get(), "G=3"), ElementsAre(0, 0, 0, 1));
	EXPECT_THAT(covRow(Cp.get(), "Y"), ElementsAre(1, 2, 1, 2));
}

// Column maps hold a full integer per column: 300 covariates and 300
// phenotypes reach their own rows.
TEST(SampVarCovar, ManyColumns)
{
	const int N_col = 300;
	std::string S_file = "FID IID";
	for (int c = 0; c < N_col; c++)
		S_file += " C" + std::to_string(c);
	S_file += "\n";
	const char* Sa_ids[] = { "F1 S1", "F1 S2", "F2 S3", "F2 S4" };
	for (int i = 0; i < 4; i++) {
		S_file += Sa_ids[i];
		for (int c = 0; c < N_col; c++)
			S_file += " " + std::to_string(c * 10 + i);
		S_file += "\n";
	}
	TempDir X_dir;
	auto Cp = load(X_dir, { S_file }, { "--cname", "*", "--pname", "C299-C0" });
	ASSERT_EQ(Cp->N_cov, (unsigned)N_col);
	ASSERT_EQ(Cp->N_pheno, (unsigned)N_col);
	for (int c = 0; c < N_col; c++) {
		EXPECT_EQ(Cp->Xa_cov[c].S_name, "C" + std::to_string(c));
		EXPECT_EQ(Cp->Xa_pheno[c].S_name, "C" + std::to_string(N_col - 1 - c));
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(Cp->Ra_cov[c][i], c * 10 + i) << c;
			EXPECT_EQ(Cp->Ra_pheno[c][i], (N_col - 1 - c) * 10 + i) << c;
		}
	}

	// A file of more than 10000 columns followed by another file: no column
	// of the first file takes the place of one of the second
	std::string S_wide = "FID IID";
	for (int c = 0; c < 10002; c++)
		S_wide += " W" + std::to_string(c);
	S_wide += "\n";
	for (int i = 0; i < 4; i++) {
		S_wide += Sa_ids[i];
		for (int c = 0; c < 10002; c++)
			S_wide += c == 10001 ? " 7" : " 1";
		S_wide += "\n";
	}
	TempDir X_dir2;
	Cp = load(X_dir2, { S_wide, "FID IID Z\nF1 S1 1\nF1 S2 2\nF2 S3 3\nF2 S4 4\n" },
		{ "--cname", "W10001,Z" });
	EXPECT_THAT(covRow(Cp.get(), "W10001"), ElementsAre(7, 7, 7, 7));
	EXPECT_THAT(covRow(Cp.get(), "Z"), ElementsAre(1, 2, 3, 4));
}

TEST(IOCovarBuffers, SettersReplaceAndShare)
{
	testutil::parseOptions({});
	cBareIO C_io;
	C_io.N_sample = 3;

	C_io.setPhenoBuf(2);
	ASSERT_EQ(C_io.N_pheno, 2u);
	for (unsigned p = 0; p < 2; p++) {
		EXPECT_EQ(C_io.Ba_isCont[p], 0);
		EXPECT_EQ(C_io.Ra_pheno[p][2], NA);
	}
	C_io.setPhenoBuf(1);
	EXPECT_EQ(C_io.N_pheno, 1u);

	// Adopted matrix, gene-environment rows into it, then a new matrix drops them
	double** Ra = _sseMatrix(2, 3);
	for (unsigned r = 0; r < 2; r++)
		for (unsigned i = 0; i < 3; i++)
			Ra[r][i] = r * 10 + i;
	C_io.setCovBuf(2, Ra);
	EXPECT_EQ(C_io.Ra_cov, Ra);
	EXPECT_EQ(C_io.N_cov, 2u);
	C_io.setGxeBuf({ 1, 0 }, { "B", "A" });
	ASSERT_EQ(C_io.N_gxeCov, 2u);
	EXPECT_EQ(C_io.Ra_gxeCov[0], Ra[1]);
	EXPECT_EQ(C_io.getGxEcovariates(), C_io.Ra_gxeCov);
	C_io.setCovBuf(2, Ra);  // the same matrix again is kept
	EXPECT_EQ(C_io.Ra_cov, Ra);
	EXPECT_EQ(C_io.Ra_gxeCov, nullptr);
	C_io.setCovBuf(4, nullptr);
	EXPECT_EQ(C_io.N_cov, 4u);
	EXPECT_NE(C_io.Ra_cov, nullptr);
	C_io.setGxeBuf({}, {});
	EXPECT_EQ(C_io.N_gxeCov, 0u);
	EXPECT_EQ(C_io.Ra_gxeCov, nullptr);
	C_io.setCovBuf(0, nullptr);
	EXPECT_EQ(C_io.Ra_cov, nullptr);

	EXPECT_EXIT(C_io.setGxeBuf({ 0 }, { "A" }), ExitedWithCode(1),
		HasSubstr("Gene-environment row [0] is not a covariate row (0 rows)"));

	// Names in order; an untyped record stops the run
	std::vector<std::string> Sa;
	_xCovar X_a, X_b;
	X_a.N_type = 1;
	X_a.S_name = strdup("A");
	X_b.N_type = 2;
	X_b.S_name = strdup("B=x");
	C_io.Xa_cov = { X_a, X_b };
	C_io.setCovBuf(2, nullptr);  // the dataset releases the two names
	C_io.getCovNames(Sa);
	EXPECT_THAT(Sa, ElementsAre("A", "B=x"));
	C_io.Xa_cov[1].N_type = 0;
	EXPECT_EXIT(C_io.getCovNames(Sa), ExitedWithCode(1),
		HasSubstr("SYSERR : Type of covariate [B=x] is undefined"));
}
