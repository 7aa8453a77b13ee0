// Sample-variable files: the tokenizer, header checks, the reading passes,
// missing samples, phenotype selection and values, special columns and the
// sample filters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dataset/io.h"
#include "dataset/sampvar.h"
#include "utils/util.h"
#include "support/testutil.h"
#include "dataset/sampvar_fixture.h"

using namespace TORVEL;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;
using svtest::covNames;
using svtest::covRow;
using svtest::load;
using svtest::phenoRow;
using svtest::svPath;
using testutil::TempDir;

namespace {

// The value the loader stores for a missing entry: a -9 in the file, an empty field and a sample
// with no line in a file all read back as -9.0 in the expected rows below.
const double NA = -9.0;

// Header and the four samples of S_FAM4 with two variables.
const char* const S_SV =
	"FID IID X Y\n"
	"F1 S1 1 10\n"
	"F1 S2 2 20\n"
	"F2 S3 3 30\n"
	"F2 S4 4 40\n";

// Splits a line the way the loader does, by calling _getStringDelim until it leaves the next-field
// pointer null. The line is taken by value, so the tokenizer gets a char* into a writable copy and
// the caller's string is untouched.
std::vector<std::string> tokens(std::string S_line, char C_delim)
{
	std::vector<std::string> Sa;
	// For an empty string this points at the terminating null, so the loop still runs once and
	// returns one empty field, as the last case expects.
	char* Sp_cur = &S_line[0];
	while (Sp_cur) {
		char* Sp_next = nullptr;
		// Each call returns the field at Sp_cur and sets Sp_next to where the next field starts.
		// Sp_next stays null once the line is used up, for example after "c" in "a b\t\tc\n",
		// which takes three calls.
		Sa.push_back(_getStringDelim(&Sp_cur, &Sp_next, C_delim, "test"));
		Sp_cur = Sp_next;
	}
	return Sa;
}

// Runs fn with gtest capturing stderr and returns what it wrote. The notices and warnings checked
// below are read this way.
std::string captured(const std::function<void()>& fn)
{
	::testing::internal::CaptureStderr();
	fn();
	return ::testing::internal::GetCapturedStderr();
}

} // namespace

// With a blank delimiter, runs of blanks and tabs count as one separator and "\r\n" is dropped.
// With a comma, each comma ends a field.
TEST(SampVarTokenizer, Fields)
{
	// Each case is a line, the delimiter given to the tokenizer and the fields it must yield in
	// order.
	struct {
		const char* S_line;
		char C_delim;
		std::vector<std::string> Sa_want;
	} Xa_case[] = {
		{ "a b\t\tc\n", ' ', { "a", "b", "c" } },
		{ "a  b   \r\n", ' ', { "a", "b" } },
		// Two commas in a row give an empty field, a trailing comma none
		{ "a,,b\n", ',', { "a", "", "b" } },
		{ "a,b,\n", ',', { "a", "b" } },
		{ "a,b,,\n", ',', { "a", "b", "" } },
		// Blanks still separate on a comma line
		{ "a,b c\n", ',', { "a", "b", "c" } },
		{ "a,b", ' ', { "a,b" } },
		{ "", ' ', { "" } },
	};
	// The bracketed line is printed on failure, so a stray blank or tab in the input stays
	// visible.
	for (auto& X : Xa_case)
		EXPECT_EQ(tokens(X.S_line, X.C_delim), X.Sa_want) << "[" << X.S_line << "]";

	// A null cursor stops the process with exit code 1. The message names the caller string passed
	// as the last argument. EXPECT_EXIT runs the call in a child process, so the exit does not end
	// the test run.
	char* Sp_null = nullptr;
	char* Sp_next = nullptr;
	EXPECT_EXIT(_getStringDelim(&Sp_null, &Sp_next, ' ', "caller"), ExitedWithCode(1),
		HasSubstr("Null pointer given to make string in function [caller]"));
}

// Family and individual columns are found without regard to case and under blank, comma or tab
// separators with CRLF endings. --sampvarflag can rename or drop the family column.
TEST(SampVarHeader, AcceptedHeaders)
{
	// Every family ID here equals its IID, so files without a family column match these samples.
	// With the default S_FAM4 the same file fails, as the "[S1::S1] registered [F1]" case in
	// RefusedLines shows.
	const char* const S_famSelf = "S1 S1 0 0 1 -9\nS2 S2 0 0 2 -9\nS3 S3 0 0 1 -9\nS4 S4 0 0 0 -9\n";
	struct {
		const char* S_file;
		std::vector<std::string> Sa_args;
		bool B_noFid;
	} Xa_case[] = {
		{ "fid iid X\nF1 S1 1\nF1 S2 2\nF2 S3 3\nF2 S4 4\n", {}, false },
		{ "FID,IID,X\nF1,S1,1\nF1,S2,2\nF2,S3,3\nF2,S4,4\n", {}, false },
		{ "FID\tIID\tX\r\nF1\tS1\t1\r\nF1\tS2\t2\r\nF2\tS3\t3\r\nF2\tS4\t4\r\n", {}, false },
		{ "FAMID IID X\nF1 S1 1\nF1 S2 2\nF2 S3 3\nF2 S4 4\n", { "--sampvarflag", "fid=FAMID" },
			false },
		{ "FID ID X\nF1 S1 1\nF1 S2 2\nF2 S3 3\nF2 S4 4\n", { "--sampvarflag", "iid=id" }, false },
		// Without a family column the IID stands as family ID
		{ "IID X\nS1 1\nS2 2\nS3 3\nS4 4\n", { "--sampvarflag", "nofid" }, true },
		{ "iid,X\nS1,1\nS2,2\nS3,3\nS4,4\n", { "--sampvarflag", "nofid,fid=FAM" }, true },
	};
	// A fresh temporary directory per case keeps the files of one case away from the next.
	for (auto& X : Xa_case) {
		TempDir X_dir;
		std::vector<std::string> Sa_args = X.Sa_args;
		// X is selected as a covariate so covRow can read it back. Every accepted form must give
		// 1, 2, 3, 4 in dataset order.
		Sa_args.insert(Sa_args.end(), { "--cname", "X" });
		auto Cp = load(X_dir, { X.S_file }, Sa_args, X.B_noFid ? S_famSelf : svtest::S_FAM4);
		EXPECT_THAT(covRow(Cp.get(), "X"), ElementsAre(1, 2, 3, 4)) << X.S_file;
	}

	// nofid and fid together: the warning, and fid has no effect
	TempDir X_dir;
	// The returned reader is dropped; only the warning printed during loading matters here.
	std::string S_err = captured([&] {
		load(X_dir, { "IID X\nS1 1\nS2 2\nS3 3\nS4 4\n" }, { "--sampvarflag", "nofid,fid=F" },
			S_famSelf);
	});
	EXPECT_THAT(S_err, HasSubstr("Flag 'nofid' ignores flag 'fid'"));
}

TEST(SampVarHeader, RefusedHeaders)
{
	struct {
		std::vector<std::string> Sa_files;
		std::vector<std::string> Sa_args;
		std::string S_msg;
	} Xa_case[] = {
		{ {}, {}, "SYSERR : There is no file to load for sample variable!" },
		{ { "" }, {}, "Failed to read the first line, maybe file is empty?" },
		{ { "FID\nF1\n" }, {}, "At least three columns are required at the first row" },
		{ { "FID IID\n" }, {}, "No sample variable found in this file" },
		{ { "FID,IID\n" }, {}, "No sample variable found in this file" },
		{ { "FAMID IID X\n" }, {}, "No column(s) found for Family ID and Individual ID" },
		{ { "FID IDX X\n" }, {}, "No column(s) found for Family ID and Individual ID" },
		{ { "FID IID X\n" }, { "--sampvarflag", "nofid" },
			"No column(s) found for Family ID and Individual ID" },
		{ { "FID IID X Y X\n" }, {}, "Column [X] is duplicated: Existing in [" },
		{ { "FID IID X Y X\n" }, {}, "sv1.txt] (line [1], column [5])" },
		{ { "FID IID AGE\n", "FID IID B AGE\n" }, {}, "Column [AGE] is duplicated: Existing in [" },
		{ { "FID IID AGE\n", "FID IID B AGE\n" }, {}, "sv2.txt] (line [1], column [4])" },
	};
	for (auto& X : Xa_case) {
		TempDir X_dir;
		EXPECT_EXIT(load(X_dir, X.Sa_files, X.Sa_args), ExitedWithCode(1), HasSubstr(X.S_msg))
			<< X.S_msg;
	}
	// A --sampvar path to a file that does not exist; only the file name is required in the
	// message.
	TempDir X_dir;
	EXPECT_EXIT(load(X_dir, {}, { "--sampvar", X_dir.file("absent.txt") }), ExitedWithCode(1),
		HasSubstr("absent.txt"));
}

// Without headers, columns are numbered on from V1 across the files in order. The first file gives
// V1-V2, the comma file V3-V5 and the last V6. So V2 is the second value of file one (2, 4, 6, 8)
// and V5 the third of file two (13 to 43).
TEST(SampVarHeader, HeaderlessFilesNumberColumnsOn)
{
	TempDir X_dir;
	std::string S_err;
	// Declared outside the lambda so the reader outlives the stderr capture.
	std::unique_ptr<testutil::cMemReader> Cp;
	S_err = captured([&] {
		Cp = load(X_dir,
			{ "F1 S1 1 2\nF1 S2 3 4\nF2 S3 5 6\nF2 S4 7 8\n",
				"F1,S1,11,12,13\nF1,S2,21,22,23\nF2,S3,31,32,33\nF2,S4,41,42,43\n",
				"F1 S1 9\nF1 S2 9\nF2 S3 9\nF2 S4 9\n" },
			{ "--nosampvarhdr", "--cname", "*" });
	});
	EXPECT_THAT(covNames(Cp.get()), ElementsAre("V1", "V2", "V3", "V4", "V5", "V6"));
	EXPECT_THAT(covRow(Cp.get(), "V2"), ElementsAre(2, 4, 6, 8));
	EXPECT_THAT(covRow(Cp.get(), "V5"), ElementsAre(13, 23, 33, 43));
	EXPECT_THAT(S_err, HasSubstr("--nosampvarhdr found, assume there is no header..."));
	EXPECT_THAT(S_err, HasSubstr("sv1.txt], [V1] to [V2] found"));
	EXPECT_THAT(S_err, HasSubstr("sv2.txt], [V3] to [V5] found"));
	EXPECT_THAT(S_err, HasSubstr("sv3.txt], [V6] found"));

	// Without a family column
	TempDir X_dir2;
	// With nofid and no header, the single value column is still named V1.
	Cp = load(X_dir2, { "S1 5\nS2 6\nS3 7\nS4 8\n" },
		{ "--nosampvarhdr", "--sampvarflag", "nofid", "--cname", "V1" },
		"S1 S1 0 0 1 -9\nS2 S2 0 0 2 -9\nS3 S3 0 0 1 -9\nS4 S4 0 0 0 -9\n");
	EXPECT_THAT(covRow(Cp.get(), "V1"), ElementsAre(5, 6, 7, 8));
}

// The header and S1 use blanks; S2 onward use commas. For S2, "F1,S2,,5," gives X empty (missing)
// and Y 5, with no field after the trailing comma. For S3, "3,," gives X 3 and one empty Y. S4's Y
// must still be 8 after 20000 blanks of padding.
TEST(SampVarLines, AcceptedForms)
{
	// Empty fields are missing, a trailing comma gives no field, a file
	// switches to commas at its first comma line, and lines of any length
	// are read whole
	std::string S_pad(20000, ' ');
	TempDir X_dir;
	auto Cp = load(X_dir,
		{ "FID IID X Y\n"
		  "F1 S1 1 2\n"
		  "F1,S2,,5,\n"
		  "F2,S3,3,,\n"
		  "F2,S4,4," + S_pad + "8,,\n" },
		{ "--cname", "X", "--pname", "Y" });
	// NA in the second place is S2's empty X field.
	EXPECT_THAT(covRow(Cp.get(), "X"), ElementsAre(1, NA, 3, 4));
	EXPECT_THAT(phenoRow(Cp.get(), 0), ElementsAre(2, 5, NA, 8));

	// A sample in one of two files only: the other file's columns are
	// missing; the same IID once in each file is fine
	TempDir X_dir2;
	// S2 and S3 appear only in file one and S4 only in file two, so Z is missing for S2 and S3. S1
	// has a line in both files and takes X from one and Z from the other.
	Cp = load(X_dir2,
		{ "FID IID X\nF1 S1 1\nF1 S2 2\nF2 S3 3\n", "FID IID Z\nF2 S4 40\nF1 S1 10\n" },
		{ "--cname", "X,Z" });
	EXPECT_THAT(covRow(Cp.get(), "X"), ElementsAre(1, 2, 3, NA));
	EXPECT_THAT(covRow(Cp.get(), "Z"), ElementsAre(10, NA, NA, 40));
	// Four, though S1 appears in two files, so a sample is counted once.
	EXPECT_EQ(Cp->N_sampVarSample, 4u);

	// Lines naming samples the dataset lacks are skipped; nine notices per pass
	std::string S_file = S_SV;
	// Eleven lines for samples absent from the dataset, U0 to U10. Both messages appear for U8,
	// the ninth, and neither for U9, so each of the two kinds of notice stops after nine. The
	// known samples still load normally.
	for (int i = 0; i < 11; i++)
		S_file += "FX U" + std::to_string(i) + " 0 0\n";
	TempDir X_dir3;
	std::string S_err = captured([&] { Cp = load(X_dir3, { S_file }, { "--cname", "X" }); });
	EXPECT_THAT(S_err, HasSubstr("Sample [FX::U8] in ["));
	EXPECT_THAT(S_err, Not(HasSubstr("Sample [FX::U9] in [")));
	EXPECT_THAT(S_err, HasSubstr("[FX::U8] not exists in the dataset"));
	EXPECT_THAT(S_err, Not(HasSubstr("[FX::U9] not exists in the dataset")));
	EXPECT_THAT(covRow(Cp.get(), "X"), ElementsAre(1, 2, 3, 4));
}

TEST(SampVarLines, RefusedLines)
{
	struct {
		std::string S_file;
		std::vector<std::string> Sa_args;
		std::string S_msg;
	} Xa_case[] = {
		{ "FID IID X Y\nF1 S1 1 2\nF1 S2\n", {}, "Sample variable file] file [" },
		{ "FID IID X Y\nF1 S1 1 2\nF1 S2\n", {}, "sv1.txt] have incomplete data in line [3]" },
		// Blank lines are skipped (the header too may follow some) and the
		// lines are numbered in the file. Fault prevented: a blank line was
		// refused, and the numbers left out the header
		{ "\nFID IID X Y\n\nF1 S1 1 2\n \t\nF1 S2\n", {},
			"sv1.txt] have incomplete data in line [6]" },
		{ "FID IID X Y\nF1 S1 1 2\nF1 S2 2 3\nF2 S3 1\nF2 S4 1 2\n", {},
			"sv1.txt] have incomplete data in line [4]" },
		{ "FID IID X Y\nF1 S1 1 2\nF1 S2 1 2 3\nF2 S3 1 2\nF2 S4 1 2\n", {},
			"[F1::S2] have invalid number of phenotypes in [" },
		{ "FID IID X Y\nF1 S1 1 2\nF1 S2 1 2 3\nF2 S3 1 2\nF2 S4 1 2\n", {},
			"sv1.txt] at line [3]" },
		{ "FID IID X Y\nF1 S1 1 2\nF1 S2 1 2\nF1 S1 1 2\n", {}, "Sample [F1::S1] in [" },
		{ "FID IID X Y\nF1 S1 1 2\nF1 S2 1 2\nF1 S1 1 2\n", {},
			"sv1.txt] is duplicated! (lines [2] and [4])" },
		{ "FID IID X Y\nF1 S1 1 2\nF9 S2 1 2\n", {},
			"Sample [F9::S2] registered [F1] family in data (in [" },
		{ "IID X Y\nS1 1 2\n", { "--sampvarflag", "nofid" },
			"Sample [S1::S1] registered [F1] family in data" },
	};
	// Every bad line must end the load with exit code 1 and the expected message.
	for (auto& X : Xa_case) {
		TempDir X_dir;
		EXPECT_EXIT(load(X_dir, { X.S_file }, X.Sa_args), ExitedWithCode(1), HasSubstr(X.S_msg))
			<< X.S_msg;
	}
}

// S4 appears in no file, which stops loading. Before exiting, S4 is written to
// res.sampvar.missing.lst as family and individual ID separated by a tab. The child process of
// EXPECT_EXIT leaves that file on disk for this process to read.
TEST(SampVarLines, MissingSampleIsListed)
{
	TempDir X_dir;
	// S4 has no line in either file; S2 is in the second file only
	EXPECT_EXIT(load(X_dir, { "FID IID X\nF1 S1 1\nF2 S3 3\n", "FID IID Z\nF1 S2 2\n" }, {}),
		ExitedWithCode(1),
		testing::AllOf(HasSubstr("Sample [F2::S4] does not exists in sample variable file"),
			HasSubstr("[1] samples are lacked in sample variable file")));
	EXPECT_EQ(testutil::readFile(X_dir.file("res.sampvar.missing.lst")), "F2\tS4\n");
}

// Binary or continuous follows the values read. A (1, 2) and E (1, 2) are binary. B (which has a
// 3), C (0, 1) and D (5.5) are continuous. --1case reverses the 0/1 and 1/2 readings, so A turns
// continuous and C binary.
TEST(SampVarPhenotypes, SelectionAndTypes)
{
	const char* const S_file =
		"FID IID A B C D E\n"
		"F1 S1 1 2 0 5.5 1\n"
		"F1 S2 2 1 1 -9 2\n"
		"F2 S3 2 3 0 6 1\n"
		"F2 S4 1 -9 1 7 2\n";
	struct {
		std::vector<std::string> Sa_args;
		std::vector<std::string> Sa_names;
		std::vector<char> Ba_cont;
	} Xa_case[] = {
		{ { "--pname", "A,D" }, { "A", "D" }, { 0, 1 } },
		// A range written backwards lists its columns backwards
		{ { "--pname", "C-A" }, { "C", "B", "A" }, { 1, 1, 0 } },
		{ { "--pname", "*" }, { "A", "B", "C", "D", "E" }, { 0, 1, 1, 1, 0 } },
		// --1case: 0/1 binary, 1/2 continuous
		{ { "--pname", "A,C", "--1case" }, { "A", "C" }, { 1, 0 } },
	};
	for (auto& X : Xa_case) {
		TempDir X_dir;
		auto Cp = load(X_dir, { S_file }, X.Sa_args);
		ASSERT_EQ(Cp->N_pheno, X.Sa_names.size());
		for (size_t p = 0; p < X.Sa_names.size(); p++) {
			EXPECT_EQ(Cp->Xa_pheno[p].S_name, X.Sa_names[p]);
			// N_idx follows the order of selection, including a reversed range such as C-A.
			EXPECT_EQ(Cp->Xa_pheno[p].N_idx, (int)p);
			EXPECT_EQ(Cp->Ba_isCont[p], X.Ba_cont[p]) << X.Sa_names[p];
		}
	}
	TempDir X_dir;
	auto Cp = load(X_dir, { S_file }, { "--pname", "B,D" });
	// B for S1 to S4: 2, 1, 3 and -9, which is read as missing.
	EXPECT_THAT(phenoRow(Cp.get(), 0), ElementsAre(2, 1, 3, NA));
	// "NA" is a value unless it is the missing text
	const char* const S_na = "FID IID D\nF1 S1 1\nF1 S2 NA\nF2 S3 na\nF2 S4 2\n";
	TempDir X_dir2;
	EXPECT_EXIT(load(X_dir2, { S_na }, { "--pname", "D" }), ExitedWithCode(1),
		HasSubstr("Phenotype [D] have invalid value [NA] for sample [F1::S2] in ["));
	TempDir X_dir4;
	// With NA as the missing text, "na" is missing too, so the match ignores case. Only 1 and 2
	// remain, so D is binary.
	Cp = load(X_dir4, { S_na }, { "--pname", "D", "--mispheno", "NA" });
	EXPECT_THAT(phenoRow(Cp.get(), 0), ElementsAre(1, NA, NA, 2));
	EXPECT_EQ(Cp->Ba_isCont[0], 0);

	// Without --pname the dataset keeps its own phenotype
	TempDir X_dir3;
	// Without --pname the dataset's own single phenotype is kept, and no file column is listed as
	// a phenotype.
	Cp = load(X_dir3, { S_file }, { "--cname", "A" });
	EXPECT_EQ(Cp->N_pheno, 1u);
	EXPECT_TRUE(Cp->Xa_pheno.empty());
}

// A decimal beyond the double range is refused as "inf" is, as a phenotype,
// a covariate (its first value too) and a derived covariate's source. Fault
// prevented: 1e400 was read as 1e308 (the exponent capped) and 10e400 as
// an infinity.
TEST(SampVarValues, BeyondTheDoubleRangeRefused)
{
	// S1 always holds valid values. Each case puts the tested value in S2's Y, so the message
	// names F1::S2.
	const std::string S_head = "FID IID X Y\nF1 S1 1 2\n";
	struct {
		std::string S_value;
		std::vector<std::string> Sa_args;
		std::string S_msg;
	} Xa_case[] = {
		{ "1e400", { "--pname", "Y" }, "Phenotype [Y] have invalid value [1e400] for sample [F1::S2] in [" },
		{ "-10e400", { "--pname", "Y" }, "have invalid value [-10e400] for sample [F1::S2]" },
		{ "0.001E312", { "--pname", "Y" }, "have invalid value [0.001E312]" },
		{ "inf", { "--pname", "Y" }, "have invalid value [inf] for sample [F1::S2]" },
		{ "1e400", { "--cname", "Y" },
			"Covariate [Y] have invalid value [1e400] for sample [F1::S2] in [" },
		{ "-1e400", { "--cname", "Y" }, "Covariate [Y] have invalid value [-1e400]" },
		{ "1e400", { "--cname", "Y^2" }, "Covariate [Y^2] requires a number in column [Y], but "
			"[1e400] found for sample [F1::S2]" },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_value);
		TempDir X_dir;
		const std::string S_file = S_head + "F1 S2 1 " + X.S_value + "\nF2 S3 1 2\nF2 S4 1 2\n";
		EXPECT_EXIT(load(X_dir, { S_file }, X.Sa_args), ExitedWithCode(1), HasSubstr(X.S_msg));
	}
	// The first value of a covariate, and values inside the range
	TempDir X_dir;
	// A bad value in S1, the first row, of a covariate is refused the same way.
	EXPECT_EXIT(load(X_dir, { "FID IID Y\nF1 S1 1e999\nF1 S2 1\nF2 S3 1\nF2 S4 1\n" },
		{ "--cname", "Y" }), ExitedWithCode(1), HasSubstr("Covariate [Y] have invalid value [1e999] for sample [F1::S1]"));
	TempDir X_dir2;
	// 1E+2 becomes 100. Expected values come from kd_str2dbl, so the loader's results must match
	// that conversion exactly.
	auto Cp = load(X_dir2, { "FID IID Y\nF1 S1 1e308\nF1 S2 -1.5e-300\nF2 S3 1E+2\nF2 S4 2\n" },
		{ "--pname", "Y" });
	EXPECT_THAT(phenoRow(Cp.get(), 0),
		ElementsAre(kd_str2dbl("1e308"), kd_str2dbl("-1.5e-300"), 100, 2));
	// The largest finite double is about 1.797e308, so 1.7e308 is accepted and 1.8e308 is not;
	// "nan" is refused too.
	double R = 0;
	EXPECT_TRUE(sampleReal("1.7e308", &R));
	EXPECT_FALSE(sampleReal("1.8e308", &R));
	EXPECT_FALSE(sampleReal("nan", &R));
}

// Y is 2, 1, -9, 2.5. --filcase marks S1 (2) but not S4 (2.5), --filcontrol marks S2 (1) and
// --filmispheno marks S3. With Y and Z both selected, S1 and S2 lack Z and S3 lacks Y. Adding
// --filcase marks S1 again, but N_sampMarked stays 3.
TEST(SampVarPhenotypes, PhenotypeFilters)
{
	const char* const S_file =
		"FID IID Y Z\n"
		"F1 S1 2 -9\n"
		"F1 S2 1 -9\n"
		"F2 S3 -9 1\n"
		"F2 S4 2.5 1\n";
	struct {
		std::vector<std::string> Sa_args;
		std::vector<char> Ba_mark;
	} Xa_case[] = {
		{ { "--pname", "Y" }, { 0, 0, 0, 0 } },
		{ { "--pname", "Y", "--filcase" }, { 1, 0, 0, 0 } },
		{ { "--pname", "Y", "--filcontrol" }, { 0, 1, 0, 0 } },
		{ { "--pname", "Y", "--filmispheno" }, { 0, 0, 1, 0 } },
		// A sample met by two filters is counted once
		{ { "--pname", "Y,Z", "--filmispheno" }, { 1, 1, 1, 0 } },
		{ { "--pname", "Y,Z", "--filmispheno", "--filcase" }, { 1, 1, 1, 0 } },
	};
	for (auto& X : Xa_case) {
		TempDir X_dir;
		auto Cp = load(X_dir, { S_file }, X.Sa_args);
		EXPECT_EQ(Cp->Ba_sampMark, X.Ba_mark) << X.Sa_args.back();
		// The marked count must equal the number of ones in the expected marks.
		unsigned N_marked = 0;
		for (char B : X.Ba_mark)
			N_marked += B;
		EXPECT_EQ(Cp->N_sampMarked, N_marked);
	}
}

// The two files are loaded together, so a range from A to P spans both files and is refused. Name
// and range errors, repeats, the twin column and bad --baseline forms each stop loading with exit
// code 1.
TEST(SampVarSelection, RefusedRequests)
{
	const char* const S_file1 = "FID IID A B C TWIN\nF1 S1 1 1 1 0\nF1 S2 1 1 1 0\n"
		"F2 S3 1 1 1 0\nF2 S4 1 1 1 0\n";
	const char* const S_file2 = "FID IID P Q\nF1 S1 1 1\nF1 S2 1 1\nF2 S3 1 1\nF2 S4 1 1\n";
	struct {
		std::vector<std::string> Sa_args;
		std::string S_msg;
	} Xa_case[] = {
		{ { "--pname", "Z" }, "Phenotype [Z] was not found on altpheno file" },
		{ { "--pname", "A+B" }, "Phenotype [A+B] was not found on altpheno file" },
		{ { "--pname", "A-" }, "Phenotype [A-] was not found on sample variable file" },
		{ { "--pname", "Z-B" }, "Phenotype [Z-B] recognized ranged type, but first one is does not exists" },
		{ { "--pname", "A-Z" }, "Phenotype [A-Z] recognized ranged type, but second one is does not exists" },
		{ { "--pname", "A-P" }, "Phenotype [A] in [" },
		{ { "--pname", "A-P" }, "sv1.txt] but [P] in [" },
		{ { "--pname", "A,B,A" }, "Column [A] in [] assigned twice in --pname!" },
		// A column reached twice would lose the values of its first request
		{ { "--pname", "B,A-C" }, "Column [B] in [] assigned twice in --pname!" },
		{ { "--pname", "TWIN" }, "Column [TWIN] is the Twin column, so it cannot be used in --pname" },
		{ { "--cname", "Z" }, "Covariate [Z] was not found on alternative phenotype list" },
		{ { "--cname", "A,-B" }, "Covariate [-B] was not found on altpheno file" },
		{ { "--cname", "Z-B" }, "Covariate [Z-B] recognized ranged type, but first one does not exists" },
		{ { "--cname", "A-Z" }, "Covariate [A-Z] recognized ranged type, but second one does not exists" },
		{ { "--cname", "Q-C" }, "Phenotype [Q] in [" },
		{ { "--cname", "A,A" }, "Column [A] in alternative phenotype assigned twice in --cname!" },
		{ { "--cname", "A", "--fname", "A" }, "Column [A] in alternative phenotype assigned twice in --cname!" },
		{ { "--cname", "C-A,B" }, "Column [B] in alternative phenotype assigned twice in --cname!" },
		{ { "--cname", "TWIN" }, "Column [TWIN] is the Twin column, so it cannot be used in --cname" },
		{ { "--cname", "A*Z" }, "Covariate [A*Z] was not found on alternative phenotype list" },
		{ { "--cname", "!Z" }, "Covariate [!Z] was not found on alternative phenotype list" },
		// A power naming no column would read no column at all
		{ { "--cname", "Z^2" }, "Covariate [Z^2] was not found on alternative phenotype list" },
		// A power that is not a number would silently make every value 1
		{ { "--cname", "A^x" }, "Covariate [A^x] has an invalid power [x]" },
		{ { "--cname", "A", "--baseline", "A" }, "--baseline error, should formatted as column=baseline_value" },
		{ { "--cname", "A", "--baseline", "SEX=1" }, "--baseline error, column [SEX] is not assigned in --cname" },
		{ { "--cname", "*", "--baseline", "A=1" }, "--baseline error, column [A] is not assigned in --cname" },
		{ { "--cname", "*", "--fname", "Z" }, "Covariate [Z] was not found on alternative phenotype list" },
	};
	for (auto& X : Xa_case) {
		TempDir X_dir;
		EXPECT_EXIT(load(X_dir, { S_file1, S_file2 }, X.Sa_args), ExitedWithCode(1),
			HasSubstr(X.S_msg))
			<< X.S_msg;
	}
}

// Numbering starts at 1: AGE is first, SEX second although listed last, and AGE^2 third. AGE^2 of
// 30 is 900, and S3's missing AGE stays missing. Only AGE is read from the file, and SEX takes the
// dataset's own values.
TEST(SampVarSelection, RowsAndNotices)
{
	// Plain covariates (the sex covariate included) first, derived ones after
	TempDir X_dir;
	std::unique_ptr<testutil::cMemReader> Cp;
	std::string S_err = captured([&] {
		Cp = load(X_dir, { "FID IID AGE\nF1 S1 30\nF1 S2 40\nF2 S3 -9\nF2 S4 20\n" },
			{ "--cname", "AGE,AGE^2,SEX" });
	});
	EXPECT_THAT(S_err, HasSubstr("Covariate [AGE] stored in [1]th column"));
	EXPECT_THAT(S_err, HasSubstr("Covariate [SEX] stored in [2]th column"));
	EXPECT_THAT(S_err, HasSubstr("Covariate [AGE^2] stored in [3]th column"));
	EXPECT_THAT(S_err, HasSubstr("[1] columns were found from sample variable file(s)"));
	EXPECT_THAT(S_err, HasSubstr("0 phenotype(s) and 3 covariate(s) selected"));
	EXPECT_THAT(S_err, HasSubstr("No phenotypes were selected, original phenotype will be used"));
	EXPECT_THAT(S_err, HasSubstr("Covariate [SEX] will use internal value to [2]"));
	EXPECT_THAT(covNames(Cp.get()), ElementsAre("AGE", "SEX", "AGE^2"));
	EXPECT_THAT(covRow(Cp.get(), "AGE^2"), ElementsAre(900, 1600, NA, 400));
	EXPECT_THAT(covRow(Cp.get(), "SEX"), ElementsAre(0, 1, 0, NA));
	EXPECT_EQ(Cp->N_cov, 3u);

	// NAME^1 is a derived covariate equal to its column; no column is ever
	// the sample-wise weight column
	TempDir X_dir2;
	// AGE^1 repeats AGE's values. A column named __XXX__ loads as an ordinary covariate.
	Cp = load(X_dir2, { "FID IID AGE __XXX__\nF1 S1 30 1\nF1 S2 40 2\nF2 S3 -9 3\nF2 S4 20 4\n" },
		{ "--cname", "AGE^1,__XXX__" });
	EXPECT_THAT(covRow(Cp.get(), "AGE^1"), ElementsAre(30, 40, NA, 20));
	EXPECT_THAT(covRow(Cp.get(), "__XXX__"), ElementsAre(1, 2, 3, 4));
}

// PROBAND, TWIN and POP_GROUP feed each sample's fields, and "*" selects only X. Group indexes
// follow first appearance: EUR 0, AFR 1, ASN 2.
TEST(SampVarSpecial, ColumnsFeedTheSamples)
{
	TempDir X_dir;
	auto Cp = load(X_dir,
		{ "FID IID PROBAND TWIN POP_GROUP X\n"
		  "F1 S1 1 0 EUR 1\n"
		  "F1 S2 0 127 AFR 2\n"
		  "F2 S3 0 3 EUR 3\n"
		  "F2 S4 1 3 ASN 4\n" },
		{ "--pname", "*", "--cname", "*" });
	EXPECT_EQ(Cp->B_proband, 1);
	// Special columns are neither phenotypes nor covariates
	ASSERT_EQ(Cp->N_pheno, 1u);
	EXPECT_EQ(Cp->Xa_pheno[0].S_name, "X");
	EXPECT_THAT(covNames(Cp.get()), ElementsAre("X"));
	std::vector<int> Na_proband, Na_twin, Na_grp;
	// Xa_sample is in dataset order, S1 to S4.
	for (xSample* Xp : Cp->Xa_sample) {
		Na_proband.push_back(Xp->B_isProband);
		Na_twin.push_back(Xp->N_idTwin);
		Na_grp.push_back(Xp->N_grpIdx);
	}
	EXPECT_THAT(Na_proband, ElementsAre(1, 0, 0, 1));
	EXPECT_THAT(Na_twin, ElementsAre(0, 127, 3, 3));
	EXPECT_THAT(Na_grp, ElementsAre(0, 1, 0, 2));
	EXPECT_THAT(Cp->Sa_group, ElementsAre("EUR", "AFR", "ASN"));
	// 127 is the largest twin ID read (the others are 0 and 3), and in the renamed case below it
	// is 2.
	EXPECT_EQ(Cp->N_twin, 127u);

	// Renamed columns
	TempDir X_dir2;
	// --probandcol and --twincol pick these columns under other names.
	Cp = load(X_dir2, { "FID IID PB TW\nF1 S1 1 2\nF1 S2 0 2\nF2 S3 0 0\nF2 S4 0 0\n" },
		{ "--probandcol", "PB", "--twincol", "TW" });
	EXPECT_EQ(Cp->Xa_sample[0]->B_isProband, 1);
	EXPECT_EQ(Cp->Xa_sample[1]->N_idTwin, 2);
	EXPECT_EQ(Cp->N_twin, 2u);
}

// Proband must be exactly 0 or 1, so "01" is refused. Twin IDs accept 127 but not 128 or a number
// too large for any integer. An empty special field is refused.
TEST(SampVarSpecial, RefusedValues)
{
	struct {
		const char* S_col;
		const char* S_value;
		std::string S_msg;
	} Xa_case[] = {
		{ "PROBAND", "01", "Sample [F1::S2] have invalid proband status [01] : should be 0 or 1" },
		{ "PROBAND", "2", "have invalid proband status [2]" },
		{ "PROBAND", "", "Sample [F1::S2] does not have proband information!" },
		{ "TWIN", "-1", "Sample [F1::S2] have invalid twin id [-1]" },
		{ "TWIN", "1a", "have invalid twin id [1a] in [" },
		{ "TWIN", "128", "Too large twin ID >= 128!" },
		{ "TWIN", "99999999999999999999", "Too large twin ID >= 128!" },
		{ "TWIN", "", "Sample [F1::S2] does not have twin information!" },
		{ "POP_GROUP", "", "Sample [F1::S2] does not have sample group information!" },
	};
	for (auto& X : Xa_case) {
		TempDir X_dir;
		// The tested value goes in S2's row of a comma file, so an empty value makes an empty
		// field, for example "F1,S2,,1".
		std::string S_file = std::string("FID,IID,") + X.S_col + ",X\nF1,S1,0,1\nF1,S2," +
			X.S_value + ",1\nF2,S3,0,1\nF2,S4,0,1\n";
		EXPECT_EXIT(load(X_dir, { S_file }, {}), ExitedWithCode(1), HasSubstr(X.S_msg)) << X.S_msg;
	}
	// A sample without a line in the file of the twin column
	TempDir X_dir;
	// The twin column is in file one, and S4 has a line only in file two.
	EXPECT_EXIT(load(X_dir, { "FID IID TWIN\nF1 S1 0\nF1 S2 0\nF2 S3 0\n",
		"FID IID X\nF2 S4 1\n" }, {}),
		ExitedWithCode(1), HasSubstr("Sample [F2::S4] does not have twin information!"));
}

// AGE is 35, 50, -9, 62. S3's -9 still yields a logical result here: AGE > 40 leaves it unmarked
// under --filsample, and --incsample marks it. In the last case S3 is met by both AGE < 0 and
// --filmispheno, yet N_sampMarked is 1.
TEST(SampVarFilters, Expressions)
{
	const char* const S_file =
		"FID IID AGE GRP\n"
		"F1 S1 35 a\n"
		"F1 S2 50 b\n"
		"F2 S3 -9 a\n"
		"F2 S4 62 b\n";
	struct {
		std::vector<std::string> Sa_args;
		std::vector<char> Ba_mark;
	} Xa_case[] = {
		{ { "--filsample", "AGE > 40" }, { 0, 1, 0, 1 } },
		{ { "--incsample", "AGE > 40" }, { 1, 0, 1, 0 } },
		// Names are matched without regard to case
		{ { "--filsample", "age >= 50 and age < 60" }, { 0, 1, 0, 0 } },
		// With both, the --filsample expression is evaluated and inverted
		{ { "--filsample", "AGE > 40", "--incsample", "AGE < 0" }, { 1, 0, 1, 0 } },
		// Phenotype filters and expressions count a sample once
		{ { "--filsample", "AGE < 0", "--pname", "AGE", "--filmispheno" }, { 0, 0, 1, 0 } },
	};
	for (auto& X : Xa_case) {
		TempDir X_dir;
		auto Cp = load(X_dir, { S_file }, X.Sa_args);
		EXPECT_EQ(Cp->Ba_sampMark, X.Ba_mark) << X.Sa_args[1];
		unsigned N_marked = 0;
		for (char B : X.Ba_mark)
			N_marked += B;
		EXPECT_EQ(Cp->N_sampMarked, N_marked);
	}

	// "AGE + 1" gives a number, not a truth value, and the first sample, S1, already stops the
	// run.
	TempDir X_dir;
	EXPECT_EXIT(load(X_dir, { S_file }, { "--filsample", "AGE + 1" }), ExitedWithCode(1),
		HasSubstr("Result of [--filsample] is not logical for sample [F1::S1]"));
	// A value the sample does not have is missing: the result is not logical
	TempDir X_dir2;
	// S4 has no line in the AGE file, so its AGE is unknown.
	EXPECT_EXIT(load(X_dir2, { "FID IID AGE\nF1 S1 1\nF1 S2 2\nF2 S3 3\n", "FID IID Z\nF2 S4 1\n" },
		{ "--incsample", "AGE > 1" }),
		ExitedWithCode(1), HasSubstr("Result of [--incsample] is not logical for sample [F2::S4]"));
}
