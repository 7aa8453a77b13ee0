// Variant weights: Beta-density weights against R, the inverse-scale and
// equal weights, the option conflicts, the weight file and its refusals, and
// the "weight.lst" export (also through the program on a PLINK fixture).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/family/fam.h"
#include "analyses/relatedness/ppp.h"
#include "app/app_weight.h"
#include "dataset/io.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::OutPrefix;
using testutil::TempDir;

namespace {

std::string pppPath(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/ppp/" + S_name;
}

qcfix::xTexts fixtureTexts()
{
	return { testutil::readFile(pppPath("ppp.fam")), testutil::readFile(pppPath("ppp.bim")),
		testutil::readFile(pppPath("ppp.geno")) };
}

// Whitespace rows of a reference file without its "#" header.
std::vector<std::vector<std::string> > refRows(const std::string& S_name)
{
	auto Xa = qcfix::readTable(pppPath(S_name));
	Xa.erase(Xa.begin());
	return Xa;
}

// The fixture with its founder-frequency object, as the driver makes them.
struct xRun {
	std::unique_ptr<testutil::cMemReader> Cp_io;
	std::unique_ptr<cFamStrAnalysis> Cp_fam;
	std::unique_ptr<cPPPAnalysisV2> Cp_ppp;
	explicit xRun(const std::vector<std::string>& Sa_args)
	{
		Cp_io = qcfix::makeData(Sa_args, fixtureTexts());
		Cp_fam.reset(new cFamStrAnalysis(Cp_io.get()));
		Cp_fam->run();
		Cp_ppp.reset(new cPPPAnalysisV2(Cp_io.get(), Cp_fam.get(), 1));
		Cp_ppp->run();
	}
};

// A weight file for the fixture's variants a1..p1 with the given lines
// appended.
std::string weightLines(const std::string& S_extra = "")
{
	return "a1 0.5\na2\t1.5 extra\n  a3   2e-1\na4 4\na5 5\nx1 6\ny1 7\np1 -8\n" + S_extra;
}

} // namespace

// Beta densities at the founder frequencies, as R's dbeta(maf, a, b)
// (tests/data/ppp/make_ref.R), for the default shapes and for 2,3. The
// default counts as given afterwards.
TEST(Weights, BetaDensityMatchesR)
{
	auto Xa_ref = refRows("ref_ppp.txt");
	for (int B_default : { 1, 0 }) {
		SCOPED_TRACE(B_default);
		xRun X(B_default ? std::vector<std::string>{}
			: std::vector<std::string>{ "--betaweight", "2,3" });
		double* Ra_w = X.Cp_io->getWeight(X.Cp_ppp ? X.Cp_ppp->Ra_scale : nullptr);
		ASSERT_NE(Ra_w, nullptr);
		for (unsigned j = 0; j < X.Cp_io->N_vrt; j++) {
			double R_ref = std::stod(Xa_ref[j][B_default ? 4 : 5]);
			EXPECT_NEAR(Ra_w[j], R_ref, 1e-13 * R_ref) << Xa_ref[j][0];
		}
		EXPECT_EQ(X.Cp_io->getWeight(X.Cp_ppp ? X.Cp_ppp->Ra_scale : nullptr), Ra_w);
		EXPECT_TRUE(OPTION()->isAssigned("betaweight"));
	}
}

// --mafweight: 1 / the founder-frequency scale; --noweight: no weights.
TEST(Weights, InverseScaleAndEqualWeights)
{
	auto Xa_ref = refRows("ref_ppp.txt");
	{
		xRun X({ "--mafweight" });
		double* Ra_w = X.Cp_io->getWeight(X.Cp_ppp ? X.Cp_ppp->Ra_scale : nullptr);
		ASSERT_NE(Ra_w, nullptr);
		for (unsigned j = 0; j < X.Cp_io->N_vrt; j++)
			EXPECT_DOUBLE_EQ(Ra_w[j], 1.0 / std::stod(Xa_ref[j][2]));
	}
	{
		xRun X({ "--noweight" });
		EXPECT_EQ(X.Cp_io->getWeight(X.Cp_ppp ? X.Cp_ppp->Ra_scale : nullptr), nullptr);
		EXPECT_EQ(X.Cp_io->Ra_weight, nullptr);
	}
}

TEST(WeightsDeathTest, OptionConflictsAndShapes)
{
	TempDir X_dir;
	testutil::writeFile(X_dir.file("w.txt"), weightLines());
	struct {
		std::vector<std::string> Sa_args;
		const char* S_msg;
	} Xa_case[] = {
		{ { "--noweight", "--mafweight" },
			"Only one weight-related option can be applied! [--noweight--mafweightassigned]" },
		{ { "--betaweight", "1,2", "--weight", X_dir.file("w.txt") },
			"[--betaweight--weightassigned]" },
		{ { "--equalweight", "--mafweight", "--betaweight", "1,2" },
			"[--noweight--mafweight--betaweightassigned]" },
		{ { "--betaweight", "1" }, "--betaweight should take 2 real values!" },
		{ { "--betaweight", "1,2,3" }, "--betaweight should take 2 real values!" },
		{ { "--betaweight", "a,b" }, "--betaweight should take 2 real values!" },
	};
	for (auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_msg);
		EXPECT_EXIT(
			{
				xRun X(X_case.Sa_args);
				X.Cp_io->getWeight(X.Cp_ppp ? X.Cp_ppp->Ra_scale : nullptr);
			},
			ExitedWithCode(1), HasSubstr(X_case.S_msg));
	}
}

// The file, read by finalisation: names separated from the weight by blanks
// or tabs, anything after the weight ignored, variants outside the dataset
// and lines without a record skipped.
TEST(Weights, FileLoads)
{
	TempDir X_dir;
	testutil::writeFile(X_dir.file("w.txt"), testutil::withBlankLines(weightLines("other 3\n")));
	xRun X({ "--weight", X_dir.file("w.txt"), "--out", X_dir.file("res") });
	X.Cp_io->_finalize();
	double* Ra_w = X.Cp_io->getWeight(X.Cp_ppp ? X.Cp_ppp->Ra_scale : nullptr);
	ASSERT_EQ(Ra_w, X.Cp_io->Ra_weight);
	const double Ra_want[] = { 0.5, 1.5, 0.2, 4, 5, 6, 7, -8 };
	ASSERT_EQ(X.Cp_io->N_vrt, 8u);
	for (unsigned j = 0; j < 8; j++)
		EXPECT_DOUBLE_EQ(Ra_w[j], Ra_want[j]) << j;
}

// Every variant gets its weight from exactly one line. As the loader was
// written, a repeated line made up for a missing one in the line count and
// the missing variant kept an unset weight; now each variant starts unset
// and the file must name each one once.
TEST(WeightsDeathTest, FileRefusals)
{
	struct {
		const char* S_what;
		std::string S_file;
		std::vector<const char*> Sa_msg;
	} Xa_case[] = {
		{ "a variant without weight", "a1 0.5\na2 1\na3 1\na4 1\na5 1\nx1 1\ny1 1\n",
			{ "variant [p1] has no weight in the weight file", "w.txt" } },
		{ "a repeated line in place of a missing one", "a1 0.5\na2 1\na3 1\na4 1\na5 1\n"
			"x1 1\ny1 1\na2 2\n", { "Variant [a2] appears again in line 8", "(first in line 2)",
			"w.txt" } },
		{ "a weight that is not a number", weightLines().replace(0, 6, "a1 0.5x"),
			{ "Weight [0.5x] of variant [a1] in line 1", "w.txt" } },
		// Blank lines are skipped; the file's own line is named
		{ "blank lines before a repeated variant", "a1 0.5\n\n \t\na1 1\n",
			{ "Variant [a1] appears again in line 4", "w.txt" } },
		{ "a name alone", "a1 0.5\na2 \n", { "Invalid line formatting in line 2", "w.txt" } },
	};
	for (auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_what);
		TempDir X_dir;
		testutil::writeFile(X_dir.file("w.txt"), X_case.S_file);
		EXPECT_EXIT(
			{
				xRun X({ "--weight", X_dir.file("w.txt") });
				X.Cp_io->_loadVariantWeight();
			},
			ExitedWithCode(1), AllOf(HasSubstr(X_case.Sa_msg[0]),
				HasSubstr(X_case.Sa_msg.back())));
	}
}

// "weight.lst": the variant columns and the weight ("%g"), "1.0" for every
// variant with --noweight.
TEST(Weights, ExportTable)
{
	auto Xa_ref = refRows("ref_ppp.txt");
	for (int B_no : { 0, 1 }) {
		SCOPED_TRACE(B_no);
		TempDir X_dir;
		xRun X(B_no ? std::vector<std::string>{ "--noweight" } : std::vector<std::string>{});
		OutPrefix X_out(X_dir.file("res"));
		_exportWeight(X.Cp_io.get(), X.Cp_ppp.get());
		auto Xa = qcfix::readTable(X_dir.file("res.weight.lst"));
		ASSERT_EQ(Xa.size(), X.Cp_io->N_vrt + 1);
		EXPECT_EQ(Xa[0], (std::vector<std::string>{ "CHR", "VARIANT", "POS", "ALT", "WEIGHT" }));
		EXPECT_EQ(Xa[1], (std::vector<std::string>{ "1", "a1", "100", "C",
			B_no ? "1.0" : "0.000620422" }));
		for (unsigned j = 0; j < X.Cp_io->N_vrt; j++) {
			char S_w[32];
			snprintf(S_w, sizeof(S_w), "%g", std::stod(Xa_ref[j][4]));
			EXPECT_EQ(Xa[j + 1][4], B_no ? "1.0" : S_w) << Xa_ref[j][0];
		}
		EXPECT_EQ(Xa[6][0], "X");
		EXPECT_EQ(Xa[8][0], "XY");
	}
}

// The whole program on the PLINK fixture: "weight.lst" holds R's
// dbeta(founder frequency, 1, 25) of every variant (tests/data/ppp/
// make_ref.R decodes the BED itself), X and Y counting a male once; the
// file is the same bytes for 1 and 8 threads.
TEST(Weights, MakeweightRunMatchesR)
{
	TempDir X_dir;
	auto Xa_ref = refRows("ref_dummy_weight.txt");
	std::string S_first;
	for (const char* S_thread : { "1", "8" }) {
		SCOPED_TRACE(S_thread);
		std::string S_out = X_dir.file(std::string("t") + S_thread);
		std::string S_cmd = std::string(VESTRAL_BINARY) + " --bfile " + VESTRAL_TEST_DATA +
			"/plink/dummy --makeweight --seed 1 --thread " + S_thread + " --out " + S_out +
			" >" + S_out + ".txt 2>&1";
		ASSERT_EQ(std::system(S_cmd.c_str()), 0) << testutil::readFile(S_out + ".txt");
		auto Xa = qcfix::readTable(S_out + ".weight.lst");
		ASSERT_EQ(Xa.size(), Xa_ref.size() + 1);
		for (size_t j = 0; j < Xa_ref.size(); j++) {
			char S_w[32];
			snprintf(S_w, sizeof(S_w), "%g", std::stod(Xa_ref[j][1]));
			EXPECT_EQ(Xa[j + 1][1], Xa_ref[j][0]);
			EXPECT_EQ(Xa[j + 1][4], S_w) << Xa_ref[j][0];
		}
		std::string S_file = testutil::readRaw(S_out + ".weight.lst");
		if (S_first.empty())
			S_first = S_file;
		else
			EXPECT_EQ(S_file, S_first);
	}
}
