// Side files of finalisation: the phenotype BLUP file, the estimates file of
// --phenostdize and the variant-variable files, each by its main path and
// its refusals, and their places in _finalize.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "dataset/io_subset.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "input/plink.h"
#include "support/testutil.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::TempDir;

namespace {

typedef std::unique_ptr<testutil::cMemReader> xData;

// Four samples; D is removed while reading in most tests (--remsamp D).
const char* const S_FAM =
	"F1 A 0 0 1 2\n"
	"F1 B 0 0 2 1\n"
	"F2 C 0 0 1 2\n"
	"F3 D 0 0 2 1\n";
const char* const S_BIM =
	"1 v1 0 100\n"
	"1 v2 0 200\n"
	"2 v3 0 300\n";
const char* const S_GENO =
	"A A  C C  G T\n"
	"A C  C G  G G\n"
	"C C  G G  T T\n"
	"A A  C C  G G\n";

struct xPheno {
	const char* S_name;
	std::vector<double> Ra;  // one value per kept sample
};

// The dataset read with the options (output prefix in the folder), with the
// given continuous phenotypes and their names in place of the FAM one.
xData makeData(const TempDir& X_dir, std::vector<std::string> Sa_args,
	const std::vector<xPheno>& Xa_pheno)
{
	Sa_args.push_back("--out");
	Sa_args.push_back(X_dir.file("res"));
	xData Cp = qcfix::makeData(Sa_args, { S_FAM, S_BIM, S_GENO });
	Cp->setPhenoBuf((unsigned)Xa_pheno.size());
	for (size_t p = 0; p < Xa_pheno.size(); p++) {
		_xPheno X;
		X.S_name = Xa_pheno[p].S_name;
		X.N_idx = (int)p;
		Cp->Xa_pheno.push_back(X);
		Cp->Ba_isCont[p] = 1;
		for (unsigned i = 0; i < Cp->N_sample; i++)
			Cp->Ra_pheno[p][i] = Xa_pheno[p].Ra[i];
	}
	return Cp;
}

std::vector<double> phenoRow(const cIO& C, unsigned p)
{
	return std::vector<double>(C.Ra_pheno[p], C.Ra_pheno[p] + C.N_sample);
}

std::string joined(const std::vector<std::string>& Sa)
{
	std::string S;
	for (const std::string& S_line : Sa)
		S += S_line + "\n";
	return S;
}

// y and z of the kept samples A, B, C (z of B missing).
const std::vector<xPheno> Xa_YZ = {
	{ "y", { 2.0, 3.0, 4.0 } },
	{ "z", { 1.0, -9.0, 5.0 } },
};

} // namespace

// ---- Phenotype BLUP file ----------------------------------------------------

// The pairs are matched by name, not position; a removed sample's line is
// skipped; B (no BLUP, z missing) keeps its values; C (no BLUP, complete)
// loses both phenotypes; the names get "-BLUP".
TEST(IOSideBlup, AdjustsPhenotypes)
{
	TempDir X_dir;
	testutil::writeFile(X_dir.file("blup.txt"),
		"FID\tIID\tBLUP_z\tSE_z\tBLUP_y\tSE_y\n"
		"F1\tA\t0.125\t0.125\t0.5\t0.25\n"
		"F3 D 9 9 9 9\n");
	xData Cp = makeData(X_dir, { "--remsamp", "D", "--blup", X_dir.file("blup.txt") }, Xa_YZ);
	testutil::LogCapture X_log(X_dir.file("run.log"));
	Cp->_loadBlup();
	std::string S_log = joined(X_log.lines());

	EXPECT_THAT(phenoRow(*Cp, 0), ElementsAre(1.25, 3.0, -9.0));
	EXPECT_THAT(phenoRow(*Cp, 1), ElementsAre(0.75, -9.0, -9.0));
	EXPECT_EQ(Cp->Xa_pheno[0].S_name, "y-BLUP");
	EXPECT_EQ(Cp->Xa_pheno[1].S_name, "z-BLUP");
	EXPECT_EQ(Cp->B_blup, 1);
	EXPECT_THAT(S_log, HasSubstr("[_loadBlup] 2 fields were found in blup file\n"));
	EXPECT_THAT(S_log, HasSubstr("[_loadBlup] 2 samples were found at BLUP file\n"));
	EXPECT_THAT(S_log, HasSubstr("Sample [F2:C] excluded from the subsequent analyses\n"));
	EXPECT_THAT(S_log, Not(HasSubstr("Sample [F1:B] excluded")));
	EXPECT_THAT(S_log, HasSubstr("[1] samples were additionally excluded excluded from "
		"subsequent analyses because those samples does not have BLUP\n"));
	EXPECT_THAT(S_log, HasSubstr("BLUP for [2] phenotypes with [2] samples retrieved\n"));
}

// Every refusal of the header and of a data line; the line refusals name the
// file and the line.
TEST(IOSideBlup, Refusals)
{
	const char* const S_HDR = "FID IID BLUP_y s BLUP_z s\n";
	struct {
		std::string S_file;
		const char* S_msg;
	} Xa_case[] = {
		{ "", "Can't read blup file header!" },
		{ "FID\n", "Given blup file have less two columns in the first row" },
		{ "FID IID\n", "Given blup file have no field" },
		{ "ID IID BLUP_y s BLUP_z s\n",
			"First two columns of BLUP file should be 'FID' and 'IID'" },
		{ "FID IID BLUP_y s BLUP_z\n", "# of BLUP fields[3] cannot be odd" },
		{ "FID IID BLUP_y s\n", "# of fields[1] does not match with # of phenotypes[2]" },
		{ "FID IID BLUP_y s BLUP_w s\n",
			"BLUP column [BLUP_w] failed to matching, is there proper phenotype?" },
		{ std::string(S_HDR) + "F1 A 0 0 0 0\nF1\n",
			"2 th line have insufficient data (in [<F>] at line [3])" },
		{ std::string(S_HDR) + "\n", "1 th line have insufficient data (in [<F>] at line [2])" },
		{ std::string(S_HDR) + "F1 A\n", "1 th line have no phenotype data" },
		{ std::string(S_HDR) + "F1 ZZ 0 0 0 0\n", "F1::ZZ is not exist in the data" },
		{ std::string(S_HDR) + "F9 A 0 0 0 0\n", "Sample [F9::A] registered [F1] family in data" },
		{ std::string(S_HDR) + "F1 A 0 0\n",
			"Null pointer given to make string in function [_loadBlup] (in [<F>] at line [2])" },
		{ std::string(S_HDR) + "F1 B 0 0 0 0\n",
			"BLUP for sample [B] assigned, but its phenotype [z] seems to NA" },
		// A bad value is never read as 0
		{ std::string(S_HDR) + "F1 A 0 0 0.5 x\n",
			"BLUP value [x] of sample [F1::A] for phenotype [z] is not a number (in [<F>] at "
			"line [2])" },
		// A second line of a sample would subtract its BLUP twice
		{ std::string(S_HDR) + "F1 A 0 0 0 0\nF1 A 0 0 0 0\n",
			"Sample [F1::A] has more than one line in the BLUP file (in [<F>] at line [3])" },
	};
	for (const auto& X : Xa_case) {
		SCOPED_TRACE(X.S_file);
		TempDir X_dir;
		std::string S_path = X_dir.file("blup.txt");
		testutil::writeFile(S_path, X.S_file);
		std::string S_msg = X.S_msg;
		size_t N_at = S_msg.find("<F>");
		if (N_at != std::string::npos)
			S_msg.replace(N_at, 3, S_path);
		EXPECT_EXIT(makeData(X_dir, { "--remsamp", "D", "--blup", S_path }, Xa_YZ)->_loadBlup(),
			ExitedWithCode(1), HasSubstr(S_msg));
	}
}

// ---- Estimates file ---------------------------------------------------------

namespace {

// An estimates file for the phenotype names with N_lines estimate lines;
// estimate r of phenotype p is 10 r + p.
std::string estFile(unsigned N_pheno, unsigned N_lines)
{
	std::ostringstream X;
	X << "ESTNAME";
	for (unsigned p = 0; p < N_pheno; p++)
		X << "\tP" << p;
	X << "\nignored line\n";
	for (unsigned r = 0; r < N_lines; r++) {
		X << "e" << r;
		for (unsigned p = 0; p < N_pheno; p++)
			X << " " << 10 * r + p;
		X << "\n";
	}
	return X.str();
}

} // namespace

// Two covariates: 2 x 3 + 8 = 14 estimate lines after the two header lines,
// one line far longer than any fixed buffer.
TEST(IOSideEst, LoadsFourteenLinesForTwoCovariates)
{
	TempDir X_dir;
	std::string S_text = estFile(2, 14);
	S_text.replace(S_text.find("e13 "), 3, "e13" + std::string(10000, 'x'));
	std::string S_path = X_dir.file("poly.est");
	testutil::writeFile(S_path, S_text);
	const unsigned N_col = 4 * 2 + 20;
	double** Ra = _sseEmptyMatrix(2, N_col);
	loadEstimates(S_path.c_str(), Ra, 2, 3);
	for (unsigned p = 0; p < 2; p++) {
		for (unsigned r = 0; r < 14; r++)
			EXPECT_EQ(Ra[p][r], 10.0 * r + p) << "p " << p << " r " << r;
		for (unsigned r = 14; r < N_col; r++)
			EXPECT_EQ(Ra[p][r], 0.0);
	}
	deallocMatrix(Ra, 2, (void*)1);
}

TEST(IOSideEst, Refusals)
{
	std::string S_bad = estFile(2, 14);
	S_bad.replace(S_bad.find("e4 40"), 5, "e4 4o");
	std::string S_short = estFile(2, 14);
	S_short.replace(S_short.find("e6 60 61"), 8, "e6 60");
	std::string S_long = estFile(2, 14);
	S_long.replace(S_long.find("e6 60 61"), 8, "e6 60 61 62");
	struct {
		std::string S_file;
		const char* S_msg;
	} Xa_case[] = {
		{ "", "Invalid poly.est, must start with 'ESTNAME'!" },
		{ "NAME P0 P1\n", "Invalid poly.est, must start with 'ESTNAME'! (in [<F>] at line [1])" },
		{ "ESTNAME P0\n", "# of column[1] less than # of phenotype[2] (in [<F>] at line [1])" },
		{ "ESTNAME P0 P1 P2\n", "# of column more than # of phenotype[2] (in [<F>] at line [1])" },
		{ S_short, "# of column[1] less than # of phenotype[2] (in [<F>] at line [9])" },
		{ S_long, "# of column more than # of phenotype[2] (in [<F>] at line [9])" },
		{ estFile(2, 15), "Too much number of estimates were found [14 expected], maybe the "
			"covariates are different? [e14] (in [<F>] at line [17])" },
		{ estFile(2, 13), "Too less number of estimates were retrieved [14 expected, 13 "
			"retrieved]" },
		{ "ESTNAME P0 P1\n", "Too less number of estimates were retrieved [14 expected, 0 "
			"retrieved]" },
		// A bad value is never read as 0
		{ S_bad, "Estimate [4o] of [e4] for phenotype [1] is not a number (in [<F>] at line "
			"[7])" },
	};
	for (const auto& X : Xa_case) {
		SCOPED_TRACE(X.S_file);
		TempDir X_dir;
		std::string S_path = X_dir.file("poly.est");
		testutil::writeFile(S_path, X.S_file);
		std::string S_msg = X.S_msg;
		size_t N_at = S_msg.find("<F>");
		if (N_at != std::string::npos)
			S_msg.replace(N_at, 3, S_path);
		double** Ra = _sseEmptyMatrix(2, 28);
		EXPECT_EXIT(loadEstimates(S_path.c_str(), Ra, 2, 3), ExitedWithCode(1),
			HasSubstr(S_msg));
		deallocMatrix(Ra, 2, (void*)1);
	}
}

// ---- Variant-variable files ------------------------------------------------

// Two files, names unique over both; lines of unknown variants are skipped
// whatever they hold; a required name must be a header of some file.
TEST(IOSideVariantVar, ChecksFiles)
{
	TempDir X_dir;
	testutil::writeFile(X_dir.file("a.txt"), "depth\tscore\nv1 10 0.5\nrs999 x\nv3 7 0.1 extra\n");
	testutil::writeFile(X_dir.file("b.txt"), "func\nv2 missense\n\n");
	std::string S_files = X_dir.file("a.txt") + "," + X_dir.file("b.txt");
	xData Cp = makeData(X_dir, { "--variantvar", S_files }, {});
	std::vector<std::string> Sa_req = { "func", "depth" };
	EXPECT_THAT(Cp->_loadVariantVar(Sa_req), ElementsAre("depth", "score", "func"));

	std::vector<std::string> Sa_missing = { "depth", "gerp" };
	EXPECT_EXIT(Cp->_loadVariantVar(Sa_missing), ExitedWithCode(1),
		HasSubstr("Required variant variable [gerp] is not found!"));
}

TEST(IOSideVariantVar, Refusals)
{
	struct {
		std::string S_a, S_b;
		const char* S_msg;
	} Xa_case[] = {
		{ "", "x\n", "Given variant variable file [<A>] is invalid!" },
		{ "\nv1 1\n", "x\n", "Given variant variable file [<A>] is invalid!" },
		{ "d s d\n", "x\n", "Header [d] in variant variable file [<A>] is duplicated!" },
		{ "d s\n", "x s\n", "Header [s] in variant variable file [<B>] is duplicated!" },
		// A line of a variant with fewer values than variables would be read
		// past its end
		{ "d s\nv1 1 2\n", "x\nv9\nv2\n",
			"Variant [v2] has [0] values for [1] variables (in [<B>] at line [3])" },
	};
	for (const auto& X : Xa_case) {
		SCOPED_TRACE(X.S_a + "|" + X.S_b);
		TempDir X_dir;
		std::string S_a = X_dir.file("a.txt"), S_b = X_dir.file("b.txt");
		testutil::writeFile(S_a, X.S_a);
		testutil::writeFile(S_b, X.S_b);
		std::string S_msg = X.S_msg;
		size_t N_at = S_msg.find("<A>");
		if (N_at != std::string::npos)
			S_msg.replace(N_at, 3, S_a);
		if ((N_at = S_msg.find("<B>")) != std::string::npos)
			S_msg.replace(N_at, 3, S_b);
		std::vector<std::string> Sa_req;
		EXPECT_EXIT(makeData(X_dir, { "--variantvar", S_a + "," + S_b }, {})->_loadVariantVar(
			Sa_req), ExitedWithCode(1), HasSubstr(S_msg));
	}
}

// ---- Places in finalisation ---------------------------------------------------

namespace {

void makeContinuous(cIO* Cp)
{
	Cp->Ba_isCont[0] = 1;
	for (unsigned i = 0; i < Cp->N_sample; i++)
		Cp->Ra_pheno[0][i] = 2.0 * (i + 1);
}

xData finalize(const TempDir& X_dir, std::vector<std::string> Sa_args,
	std::vector<std::string>* Sp_log = nullptr)
{
	Sa_args.push_back("--out");
	Sa_args.push_back(X_dir.file("res"));
	xData Cp = qcfix::makeData(Sa_args, { S_FAM, S_BIM, S_GENO });
	makeContinuous(Cp.get());
	testutil::LogCapture X_log(X_dir.file("final.log"));
	Cp->_finalize();
	if (Sp_log)
		*Sp_log = X_log.lines();
	else
		X_log.lines();
	return Cp;
}

} // namespace

// --phenostdize with --est divides by the square root of the first estimate
// (step before the BLUP file), then the BLUP file is applied; --variantvar is
// checked before the phenotype steps.
TEST(IOSideFinal, Wiring)
{
	TempDir X_dir;
	// No covariates: 2 x 1 + 8 = 10 estimate lines; first estimate 4: s.d. 2
	std::string S_est = estFile(1, 10);
	S_est.replace(S_est.find("e0 0"), 4, "e0 4");
	testutil::writeFile(X_dir.file("poly.est"), S_est);
	testutil::writeFile(X_dir.file("blup.txt"),
		"FID IID BLUP_PHENOTYPE SE\nF1 A 0.5 0.25\nF1 B 0 0\nF2 C 1 1\n");
	testutil::writeFile(X_dir.file("vv.txt"), "depth\nv1 3\n");
	std::vector<std::string> Sa_log;
	xData Cp = finalize(X_dir, { "--remsamp", "D", "--phenostdize", "--est",
		X_dir.file("poly.est"), "--blup", X_dir.file("blup.txt"), "--variantvar",
		X_dir.file("vv.txt") }, &Sa_log);
	// 2, 4, 6 / 2 = 1, 2, 3; minus 0.75, 0, 2
	EXPECT_THAT(phenoRow(*Cp, 0), ElementsAre(0.25, 2.0, 1.0));
	EXPECT_EQ(Cp->Xa_pheno[0].S_name, "PHENOTYPE-BLUP");
	EXPECT_THAT(Sa_log, Contains("[_finalize] --est found, --phenostdize performs "
		"standardization using this file"));
	EXPECT_THAT(Sa_log, Contains("[_finalize] Phenotype [PHENOTYPE] standardized by s.d.[2] "
		"from --est"));


	// A zero first estimate leaves the phenotype as it is (a division by 0
	// would turn every value into an infinity)
	S_est.replace(S_est.find("e0 4"), 4, "e0 0");
	testutil::writeFile(X_dir.file("zero.est"), S_est);
	Cp = finalize(X_dir, { "--phenostdize", "--est", X_dir.file("zero.est") }, &Sa_log);
	EXPECT_THAT(phenoRow(*Cp, 0), ElementsAre(2.0, 4.0, 6.0, 8.0));
	EXPECT_THAT(Sa_log, Contains("[_finalize] [WARNING] Phenotype [PHENOTYPE] cannot be "
		"standardized (s.d.[0] from --est), left unchanged"));

	testutil::writeFile(X_dir.file("dup.txt"), "depth depth\n");
	EXPECT_EXIT(finalize(X_dir, { "--variantvar", X_dir.file("dup.txt") }), ExitedWithCode(1),
		HasSubstr("Header [depth] in variant variable file"));
}

// The PLINK fixture read by the BED reader and finalised with the side files
// of tests/data/sidefile; the phenotype table is the hand-worked one there.
TEST(IOSideFinal, PlinkFixture)
{
	TempDir X_dir;
	const std::string S_data = std::string(VESTRAL_TEST_DATA);
	testutil::parseOptions({ "--bfile", S_data + "/plink/dummy", "--blup",
		S_data + "/sidefile/dummy.blup", "--variantvar", S_data + "/sidefile/dummy.vv",
		"--phenostdize", "--est", S_data + "/sidefile/dummy.est", "--out", X_dir.file("res") });
	registerPlinkReader();
	std::unique_ptr<cIO> Cp(cIO::summon(FT_BED, (S_data + "/plink/dummy").c_str(), 0));
	testutil::LogCapture X_log(X_dir.file("final.log"));
	Cp->_finalize();
	// Dividing the 1/0 codes would leave neither cases nor controls
	EXPECT_THAT(X_log.lines(), Contains("[_finalize] [NOTE] Phenotype [PHENOTYPE] is "
		"dichotomous, --phenostdize leaves it unchanged"));
	Cp->exportPhenotypes();
	EXPECT_EQ(testutil::readFile(X_dir.file("res.pheno.mat")),
		testutil::readFile(S_data + "/sidefile/dummy.blup.pheno.mat"));
}
