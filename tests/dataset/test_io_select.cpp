// Sample and variant selection: chromosome selection, name, range, sample,
// family and nullifying lists from files and inline values, patterns with
// --regex, the exclusive option pairs and the tests asked while reading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dataset/io.h"
#include "dataset/io_select.h"
#include "core/option.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "utils/genet.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::parseOptions;
using testutil::TempDir;

namespace {

// Smallest concrete cIO: only the format name is supplied. Constructing one runs the option-driven
// setup of the selection tables without reading any data.
class cBareIO : public cIO {
public:
	const char* getFormat() override { return "io.test"; }
};

// Turns the 0-based Ba_chrSel flags into 1-based chromosome numbers. For example, flags {1,0,1}
// give {1,3}.
std::set<int> selected(const cIO& C_io)
{
	std::set<int> Xs;
	for (size_t i = 0; i < C_io.Ba_chrSel.size(); i++)
		if (C_io.Ba_chrSel[i])
			Xs.insert((int)i + 1);
	return Xs;
}

// Inclusive on both ends. If a is greater than b, the set is empty, and range(1, 26) holds 26
// numbers.
std::set<int> range(int a, int b)
{
	std::set<int> Xs;
	for (int i = a; i <= b; i++)
		Xs.insert(i);
	return Xs;
}

// One variant to feed to _filterVariantPosition, with the expected result. B_excluded is 1 when
// the variant must be filtered out.
struct xVrtCase {
	const char* S_chr;   // chromosome name ("??" unknown)
	const char* S_name;
	int N_pos;
	double R_gdist;
	char B_excluded;
};

// Every variant of the list against the selection of the options.
void checkVariants(const std::vector<std::string>& Sa_args, const std::vector<xVrtCase>& Xa)
{
	// The options must be parsed before cBareIO is built, because its selection tables are set up
	// at construction.
	parseOptions(Sa_args);
	// The joined options only label a failed expectation.
	std::string S_opts;
	for (auto& S : Sa_args)
		S_opts += S + " ";
	// All cases of one list share this object, so presence flags set by one variant stay set for
	// the next.
	cBareIO C_io;
	for (const xVrtCase& X : Xa) {
		xVariant X_vrt;
		X_vrt.chr = getChr(X.S_chr);
		// The name points straight at the case's string literal, with no copy, so nothing may
		// write through it.
		X_vrt.name = const_cast<char*>(X.S_name);
		X_vrt.pos = X.N_pos;
		X_vrt.gdist = X.R_gdist;
		EXPECT_EQ(C_io._filterVariantPosition(X_vrt), X.B_excluded)
			<< S_opts << ": " << X.S_chr << " " << X.S_name << " " << X.N_pos;
	}
}

} // namespace

// Each case gives the options, the wanted 1-based chromosome numbers and a piece of the stderr
// notice. The default human set has 26 numbers, and "21-XY" gives 21 to 24. So X, XY, Y and MT are
// 23, 24, 25 and 26. The reversed "5-2" selects nothing but still prints the notice header.
TEST(IOSelect, ChromosomeSelection)
{
	struct {
		std::vector<std::string> Sa_args;
		std::set<int> Xs_want;
		const char* S_notice;
	} Xa_case[] = {
		{ {}, range(1, 26), " chr1 chr2 " },
		{ { "--chr", "1-3,X" }, { 1, 2, 3, 23 }, ": chr1 chr2 chr3 chrX\n" },
		{ { "--chr", "5-2" }, {}, "Following chromosomes will included :\n" },
		{ { "--chr", "chr22,Y,MT" }, { 22, 25, 26 }, " chr22 chrY chrMT\n" },
		{ { "--chr", "21-XY" }, { 21, 22, 23, 24 }, nullptr },
		{ { "--autoonly", "--chr", "1" }, { 1 }, nullptr },
		{ { "--sexonly", "--chr", "X-Y" }, { 23, 24, 25 }, nullptr },
		// dog: 38 autosomes, then X, Y, MT as 39 to 41
		{ { "--species", "dog" }, range(1, 41), " chr38 chrX chrY chrMT\n" },
		{ { "--species", "dog", "--chr", "41" }, { 41 }, nullptr },
		{ { "--species", "dog", "--chr", "37-M" }, range(37, 41), nullptr },
	};
	for (auto& X : Xa_case) {
		// Each case reparses the options before its own construction.
		parseOptions(X.Sa_args);
		::testing::internal::CaptureStderr();
		// The chromosome notice is printed during construction, so stderr is captured around it.
		cBareIO C_io;
		std::string S_err = ::testing::internal::GetCapturedStderr();
		EXPECT_EQ(selected(C_io), X.Xs_want) << (X.Sa_args.empty() ? "" : X.Sa_args.back());
		// Ba_chrPresent has one slot more than Ba_chrSel. PresenceFollowsSpecies shows that the
		// extra last slot counts chromosomes outside the species.
		EXPECT_EQ(C_io.Ba_chrSel.size(), (size_t)OPTION()->N_chrCount);
		EXPECT_EQ(C_io.Ba_chrPresent.size(), (size_t)OPTION()->N_chrCount + 1);
		// A null notice skips the stderr check.
		if (X.S_notice) {
			EXPECT_THAT(S_err, HasSubstr(X.S_notice));
		}
	}
}

// Each bad --chr value, or --chr clashing with --autoonly or --sexonly, must end construction with
// exit code 1. For example, "1,,2" reports its empty item as "[]", and 23 is rejected for mouse.
TEST(IOSelect, ChromosomeSelectionErrors)
{
	struct {
		std::vector<std::string> Sa_args;
		const char* S_error;
	} Xa_case[] = {
		{ { "--chr", "1,Q" }, "[Q] is invalid chromosome definition" },
		{ { "--chr", "1-Q" }, "[1-Q] is invalid chromosome definition" },
		{ { "--chr", "0" }, "[0] is invalid chromosome definition" },
		{ { "--chr", "1,,2" }, "[] is invalid chromosome definition" },
		{ { "--species", "mouse", "--chr", "23" }, "[23] is invalid chromosome definition" },
		{ { "--autoonly", "--chr", "X" },
			"[Non-autosome selection with --chr] is not allowed with [--autoonly] option" },
		{ { "--sexonly", "--chr", "1" },
			"[Autosome selection with --chr] is not allowed with [--sexonly] option" },
	};
	for (auto& X : Xa_case) {
		parseOptions(X.Sa_args);
		// The death test builds the object in a child process, so the exit does not end the test
		// run.
		EXPECT_EXIT(cBareIO(), ExitedWithCode(1), HasSubstr(X.S_error)) << X.S_error;
	}
}

// For --selfam with --remfam, the message names --selfam first whatever the order on the command
// line. A --remfam with --selsamp clash names --indsel as the second option.
TEST(IOSelect, ExclusiveOptionPairs)
{
	struct {
		std::vector<std::string> Sa_args;
		const char* S_first;
		const char* S_second;
	} Xa_case[] = {
		{ { "--remvariant", "a", "--selvariant", "b" }, "--remvariant", "--selvariant" },
		{ { "--filrange", "1[1,2]", "--incrange", "1[1,2]" }, "--filrange", "--incrange" },
		{ { "--remsamp", "a", "--selsamp", "b" }, "--remsamp", "--selsamp" },
		{ { "--remfam", "a", "--selsamp", "b" }, "--remfam", "--indsel" },
		{ { "--selfam", "a", "--remsamp", "b" }, "--selfam", "--remsamp" },
		{ { "--remfam", "a", "--selfam", "b" }, "--selfam", "--remfam" },
	};
	for (auto& X : Xa_case) {
		parseOptions(X.Sa_args);
		std::string S_want = std::string("[") + X.S_first + "] option and [" + X.S_second +
			"] option are mutually exclusive!";
		EXPECT_EXIT(cBareIO(), ExitedWithCode(1), HasSubstr(S_want)) << S_want;
	}
	// Sample and family lists of the same mode combine
	parseOptions({ "--remsamp", "S1", "--remfam", "F1" });
	// A sample list and a family list that are both removals do not clash. B_sampList is set to 1.
	cBareIO C_io;
	EXPECT_EQ(C_io.B_sampList, 1);
}

TEST(IOSelect, VariantTests)
{
	TempDir X_dir;
	std::string S_list = X_dir.file("vrt.lst");
	// The header line "CHR SNP" is not taken as a variant name, as the "SNP" case below is
	// excluded. Only names count: rs9 on chromosome 5 is kept although the list gives chromosome
	// 2.
	testutil::writeFile(S_list, "CHR\tSNP\n1\trs2\n2\trs9\n");
	std::string S_ranges = X_dir.file("ranges.txt");
	// Leading blanks and mixed tabs and spaces are accepted. "1 300 300" is a single-position
	// range.
	testutil::writeFile(S_ranges, "1 100 200\n  X\t5 10\n1 300 300\n");
	std::string S_pat = X_dir.file("pat.txt");
	// The blank line adds no pattern, as rs2 stays kept in the case below.
	testutil::writeFile(S_pat, "rs1.*\n\nrs9\n");

	// Names: inline removal, file selection
	checkVariants({ "--remvariant", "rs1,rs3" }, {
		{ "1", "rs1", 1, 0, 1 }, { "1", "rs2", 1, 0, 0 }, { "1", "rs10", 1, 0, 0 } });
	// With --selvariant, any name missing from the list is excluded.
	checkVariants({ "--selvariant", S_list }, {
		{ "1", "rs2", 1, 0, 0 }, { "5", "rs9", 1, 0, 0 }, { "1", "rs1", 1, 0, 1 },
		{ "1", "SNP", 1, 0, 1 } });
	// Patterns with --regex apply to the variant names (read as plain names
	// they never matched and the list silently did nothing)
	checkVariants({ "--regex", "--selvariant", "rs1.*" }, {
		{ "1", "rs1", 1, 0, 0 }, { "1", "rs10", 1, 0, 0 }, { "1", "rs2", 1, 0, 1 },
		{ "1", "xrs1", 1, 0, 1 } });
	// Patterns match the whole name: "rs1.*" above excludes "xrs1", and here it removes rs1 and
	// rs19, while rs9 is matched exactly.
	checkVariants({ "--regex", "--remvariant", S_pat }, {
		{ "1", "rs1", 1, 0, 1 }, { "1", "rs19", 1, 0, 1 }, { "1", "rs9", 1, 0, 1 },
		{ "1", "rs2", 1, 0, 0 } });

	// Ranges, both ends inclusive; an unknown chromosome lies in no range
	checkVariants({ "--incrange", "1[100,200]" }, {
		{ "1", "a", 100, 0, 0 }, { "1", "b", 200, 0, 0 }, { "1", "c", 99, 0, 1 },
		{ "1", "d", 201, 0, 1 }, { "2", "e", 150, 0, 1 }, { "??", "f", 150, 0, 1 } });
	// The "chr" prefix is accepted. With --filrange, a variant outside every range, an unknown
	// chromosome included, is kept.
	checkVariants({ "--filrange", "1[100,200],chr2[5,5]" }, {
		{ "1", "a", 100, 0, 1 }, { "1", "b", 201, 0, 0 }, { "2", "c", 5, 0, 1 },
		{ "2", "d", 6, 0, 0 }, { "??", "e", 150, 0, 0 } });
	// Ranges read from a file are inclusive: X 5 to 10 keeps 5 and drops 11, and 300 to 300 keeps
	// 300.
	checkVariants({ "--incrange", S_ranges }, {
		{ "1", "a", 150, 0, 0 }, { "X", "b", 5, 0, 0 }, { "X", "c", 11, 0, 1 },
		{ "1", "d", 300, 0, 0 }, { "1", "e", 250, 0, 1 } });

	// Genetic distance ranges
	checkVariants({ "--incgdist", "0.5~1" }, {
		{ "1", "a", 1, 0.5, 0 }, { "1", "b", 1, 1.5, 1 } });
	// --filgdist inverts --incgdist, and the boundary 0.5 counts as inside.
	checkVariants({ "--filgdist", "0.5~1" }, {
		{ "1", "a", 1, 0.5, 1 }, { "1", "b", 1, 1.5, 0 } });

	// Chromosomes; with --chr an unknown chromosome is not selected (it used
	// to pass every --chr selection untested)
	checkVariants({ "--chr", "1-3,X" }, {
		{ "2", "a", 1, 0, 0 }, { "4", "b", 1, 0, 1 }, { "X", "c", 1, 0, 0 },
		{ "??", "d", 1, 0, 1 } });
	// Without chromosome options, unknown chromosomes and Y both pass.
	checkVariants({}, { { "??", "a", 1, 0, 0 }, { "Y", "b", 1, 0, 0 } });
	// --autoonly and --sexonly exclusions are reported (they were computed and
	// then dropped, so those variants were kept)
	checkVariants({ "--autoonly" }, {
		{ "22", "a", 1, 0, 0 }, { "X", "b", 1, 0, 1 }, { "??", "c", 1, 0, 1 } });
	// --sexonly drops autosomes.
	checkVariants({ "--sexonly" }, { { "1", "a", 1, 0, 1 }, { "Y", "b", 1, 0, 0 } });
	// For dog, "M" ends the range at MT, and both "41" and "MT" name chromosome 41. Chromosome 37
	// falls outside 38 to 41.
	checkVariants({ "--species", "dog", "--chr", "38-M" }, {
		{ "41", "a", 1, 0, 0 }, { "MT", "b", 1, 0, 0 }, { "37", "c", 1, 0, 1 } });
}

// Chromosome 41 of the dog and chromosome numbers beyond the species' stay
// inside the selection and presence tables (they are sized by the species,
// where fixed tables of 40 and 41 entries were overrun).
TEST(IOSelect, PresenceFollowsSpecies)
{
	// The range selection makes any chromosome not in the range table fail.
	parseOptions({ "--species", "dog", "--incrange", "41[1,10]" });
	cBareIO C_io;
	// 42 slots: dog's 41 chromosomes plus one for unknown numbers.
	ASSERT_EQ(C_io.Ba_chrPresent.size(), 42u);
	xVariant X_vrt;
	char S_name[] = "v";
	X_vrt.name = S_name;
	X_vrt.chr = 41;
	X_vrt.pos = 5;
	EXPECT_EQ(C_io._filterVariantPosition(X_vrt), 0);
	// Chromosome 41 is marked at index 40.
	EXPECT_EQ(C_io.Ba_chrPresent[40], 1);
	X_vrt.chr = 60;  // not a chromosome of the species: an unknown one
	// Chromosome 60 is beyond dog's 41, so it is treated as unknown, and an unknown chromosome
	// lies in no range.
	EXPECT_EQ(C_io._filterVariantPosition(X_vrt), 1);

	// Without a selection, unknown chromosomes pass.
	parseOptions({ "--species", "dog" });
	cBareIO C_all;
	X_vrt.chr = 60;
	EXPECT_EQ(C_all._filterVariantPosition(X_vrt), 0);
	X_vrt.chr = -1;
	EXPECT_EQ(C_all._filterVariantPosition(X_vrt), 0);
	// Both 60 and -1 land in the last slot, index 41. Chromosome 41 itself was never seen by
	// C_all, so index 40 stays 0.
	EXPECT_EQ(C_all.Ba_chrPresent[41], 1);
	EXPECT_EQ(C_all.Ba_chrPresent[40], 0);
}

// "# elements" counts the parts read before the stop. "1[200,100]" reaches 3 (chromosome, start,
// end) and then fails because start exceeds end. "2[100]" stops at 2, and "[1,5]" has no
// chromosome, so 0. The character position is 0-based: in "1[1,5]x" the x is at index 6. The
// number in parentheses is its character code.
TEST(IOSelect, RangeListErrors)
{
	TempDir X_dir;
	std::string S_short = X_dir.file("short.txt");
	testutil::writeFile(S_short, "1 1 5\n1 100\n");
	std::string S_long = X_dir.file("long.txt");
	// A fourth column is refused too.
	testutil::writeFile(S_long, "1 1 5 extra\n");
	std::string S_chr = X_dir.file("chr.txt");
	testutil::writeFile(S_chr, "1 1 5\nQ 1 5\n");
	std::string S_num = X_dir.file("num.txt");
	// "1x" is not a whole number.
	testutil::writeFile(S_num, "1 1x 5\n");
	struct {
		std::vector<std::string> Sa_args;
		std::string S_error;
	} Xa_case[] = {
		{ { "--incrange", "1[200,100]" },
			"Invalid value [1[200,100]] for --incrange, stopped from [1[200,100]], # elements [3]" },
		{ { "--incrange", "1[1,5],2[100]" },
			"Invalid value [1[1,5],2[100]] for --incrange, stopped from [2[100]], # elements [2]" },
		{ { "--incrange", "1[-5,10]" }, "Invalid value [1[-5,10]] for --incrange" },
		{ { "--incrange", "[1,5]" }, "stopped from [[1,5]], # elements [0]" },
		{ { "--incrange", "1[1,5" }, "stopped from [1[1,5], # elements [3]" },
		{ { "--incrange", "1[1,99999999999]" }, "Invalid value [1[1,99999999999]] for --incrange" },
		{ { "--filrange", "1[5,1]" }, "Invalid value [1[5,1]] for --filrange" },
		{ { "--incrange", "1[1,5]x" },
			"Unexpected character [x](120) found in [6]th character in --incrange" },
		{ { "--filrange", "1[1,5];2[1,5]" },
			"Unexpected character [;](59) found in [6]th character in --filrange" },
		{ { "--incrange", "Q[1,5]" }, "[Q] is not a chromosome" },
		// a long item name is read whole, never into a fixed buffer
		{ { "--incrange", std::string(5000, 'Q') + "[1,5]" }, "[" + std::string(5000, 'Q') +
			"] is not a chromosome" },
		{ { "--incrange", S_short },
			"Invalid format for range list file [" + S_short + "] at line [2]" },
		// extra columns stop the run too (they used to be reported and ignored)
		{ { "--filrange", S_long },
			"Invalid format for range list file [" + S_long + "] at line [1]" },
		// an unknown chromosome has no slot in the range table: it used to be
		// stored outside it
		{ { "--incrange", S_chr }, "[Variant selection range list file] file [" + S_chr +
			"] have invalid chromosome [Q] in line [2]" },
		// a position that is not a number is refused, not read as 0
		{ { "--filrange", S_num }, "[Variant removal range list file] file [" + S_num +
			"] have invalid start position [1x] in line [1]" },
	};
	for (auto& X : Xa_case) {
		parseOptions(X.Sa_args);
		EXPECT_EXIT(cBareIO(), ExitedWithCode(1), HasSubstr(X.S_error)) << X.S_error;
	}
}

TEST(IOSelect, SampleAndFamilyLists)
{
	TempDir X_dir;
	std::string S_samp = X_dir.file("samp.txt");
	// A third column on a line is ignored. Compare ListFileErrors, where a one-column line fails.
	testutil::writeFile(S_samp, "F1 S1 extra\nF2\tS2\n");
	std::string S_fam = X_dir.file("fam.txt");
	// An FID given as "" is let through as selected, as the case below shows.
	testutil::writeFile(S_fam, "F1\n\nF3\n");

	// One query to isSampleFiltered. B_want is true when the sample is filtered out, and a null
	// S_notice means stderr must stay empty.
	struct xAsk {
		const char* S_FID;
		const char* S_IID;
		bool B_want;
		const char* S_notice;  // null: no notice
	};
	struct {
		std::vector<std::string> Sa_args;
		std::vector<xAsk> Xa_ask;
	} Xa_case[] = {
		// inline IIDs match whatever the FID; a matched entry is used up
		{ { "--remsamp", "S1,,S2" }, { { "F9", "S1", true, "Sample [S1] filtered\n" },
			{ "F1", "S1", false, nullptr }, { "F1", "S3", false, nullptr },
			{ "F1", "S2", true, "Sample [S2] filtered\n" } } },
		// file lines match FID and IID together
		{ { "--remsamp", S_samp }, { { "F2", "S1", false, nullptr },
			{ "F1", "S1", true, "Sample [S1] from family [F1] filtered\n" } } },
		{ { "--selsamp", S_samp }, { { "F1", "S9", true, nullptr },
			{ "F2", "S2", false, "Sample [S2] from family [F2] selected\n" } } },
		// families, alone and with a sample listed too (the entry then stays)
		{ { "--remfam", "F1" }, { { "F1", "X", true, "Family [F1] member [X] filtered\n" },
			{ "F2", "X", false, nullptr } } },
		{ { "--selfam", S_fam }, { { "F3", "X", false, "Family [F3] member [X] selected\n" },
			{ "", "Y", false, "Family [] member [Y] selected\n" }, { "F2", "Z", true, nullptr } } },
		{ { "--remsamp", "S1", "--remfam", "F1" }, {
			{ "F1", "S1", true, "Family [F1] member [S1] filtered\n" },
			{ "F1", "S1", true, "Family [F1] member [S1] filtered\n" } } },
		// patterns on the IID, then on the FID
		{ { "--regex", "--remsamp", "S[0-9]+" }, { { "F1", "S12", true, nullptr },
			{ "F1", "T1", false, nullptr } } },
		{ { "--regex", "--selfam", "F1" }, { { "F1", "any", false, nullptr },
			{ "F2", "any", true, nullptr } } },
	};
	for (auto& X : Xa_case) {
		parseOptions(X.Sa_args);
		cBareIO C_io;
		for (const xAsk& A : X.Xa_ask) {
			// The queries need std::string values, so the C strings are copied per ask.
			std::string S_FID = A.S_FID, S_IID = A.S_IID;
			::testing::internal::CaptureStderr();
			// The last argument 0 asks for notices. With 1, nothing is printed, as tested below.
			bool B = C_io.isSampleFiltered(S_FID, S_IID, 0);
			std::string S_err = ::testing::internal::GetCapturedStderr();
			EXPECT_EQ(B, A.B_want) << X.Sa_args[0] << " " << X.Sa_args[1] << ": " << A.S_IID;
			if (A.S_notice) {
				EXPECT_THAT(S_err, HasSubstr(A.S_notice));
			} else {
				// A query without a notice must print nothing at all.
				EXPECT_EQ(S_err, "") << A.S_IID;
			}
		}
	}

	// Quiet asks print nothing
	parseOptions({ "--remsamp", "S1" });
	cBareIO C_quiet;
	std::string S_FID = "F", S_IID = "S1";
	::testing::internal::CaptureStderr();
	// A quiet query still filters S1 but prints nothing.
	EXPECT_TRUE(C_quiet.isSampleFiltered(S_FID, S_IID, 1));
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

	// Nullifying list
	parseOptions({ "--nasamp", "A,B" });
	// The nullifying set holds the listed names plus a "__LIST__" entry. It does not count as a
	// sample list, so B_sampList stays 0.
	cBareIO C_na;
	EXPECT_EQ(C_na.Xs_sampNA, (xStrSet{ "A", "B", "__LIST__" }));
	EXPECT_EQ(C_na.B_sampList, 0);
}

// Sample lists need two columns and family lists one column, and each error names the first bad
// line. Under --regex, a pattern line holding a blank fails, and a pattern that does not compile
// is reported with its line, or as an inline value.
TEST(IOSelect, ListFileErrors)
{
	TempDir X_dir;
	std::string S_samp = X_dir.file("samp.txt");
	testutil::writeFile(S_samp, "F1 S1\nS2\n");
	std::string S_fam = X_dir.file("fam.txt");
	testutil::writeFile(S_fam, "F1\nF2 S2\n");
	std::string S_pat = X_dir.file("pat.txt");
	testutil::writeFile(S_pat, "ok\nbad(\n");
	std::string S_pat2 = X_dir.file("pat2.txt");
	testutil::writeFile(S_pat2, "a b\n");
	struct {
		std::vector<std::string> Sa_args;
		std::string S_error;
	} Xa_case[] = {
		{ { "--selsamp", S_samp }, "Invalid format for sample list file [" + S_samp +
			"] at line [2]" },
		{ { "--nasamp", S_samp }, "Invalid format for sample list file [" + S_samp +
			"] at line [2]" },
		{ { "--remfam", S_fam }, "Invalid format for sample list file [" + S_fam +
			"] at line [2]" },
		{ { "--regex", "--remsamp", S_pat2 }, "Invalid format for sample list file [" + S_pat2 +
			"] at line [1]" },
		{ { "--regex", "--remsamp", S_pat }, "Parameter [" + S_pat +
			"] on line [2] is error by [" },
		{ { "--regex", "--selvariant", "rs(1" }, "Parameter [rs(1] is error by [" },
	};
	for (auto& X : Xa_case) {
		parseOptions(X.Sa_args);
		EXPECT_EXIT(cBareIO(), ExitedWithCode(1), HasSubstr(X.S_error)) << X.S_error;
	}
}

// The selection lists at work while a reader reads: excluded lines keep
// data index -1, listed lines that never appeared stay in the list.
TEST(IOSelect, SelectionWhileReading)
{
	TempDir X_dir;
	std::string S_samp = X_dir.file("sel.txt");
	testutil::writeFile(S_samp, "F1 S1\nF1 S3\nF9 S9\n");
	// Only F1 S1 and F1 S3 are found among the read samples. Only variants a (10) and d (20) lie
	// on chromosome 1 within 10 to 20.
	parseOptions({ "--selsamp", S_samp, "--incrange", "1[10,20]" });
	// The three strings are the sample, variant and genotype text given to the in-memory reader.
	testutil::cMemReader C_io("F1 S1 0 0 1 1\nF1 S2 0 0 1 1\nF1 S3 0 0 2 1\n",
		"1 a 0 10\n1 b 0 21\n2 c 0 15\n1 d 0 20\n",
		"A A A A A A A A\nA C A C A C A C\nC C C C C C C C\n");
	EXPECT_EQ(C_io.N_sample, 2u);
	EXPECT_EQ(C_io.N_vrt, 2u);
	EXPECT_STREQ(C_io.Xa_vrt[0].name, "a");
	EXPECT_STREQ(C_io.Xa_vrt[1].name, "d");
	// The excluded S2 line keeps index -1. S3 is the second kept sample and gets index 1.
	EXPECT_EQ(C_io.Xm_sample.at("S2").N_idx, -1);
	EXPECT_EQ(C_io.Xm_sample.at("S3").N_idx, 1);
	// F9 S9 never appeared, so it stays listed, keyed as "FID,IID".
	EXPECT_EQ(C_io.Xs_sampList, (xStrSet{ "F9,S9" }));
	// Data indices count only kept samples and variants, so the excluded S2 line and variants b
	// and c leave no gaps.
	EXPECT_EQ(C_io.Na_data[1][0], 2);
}

TEST(IOSelect, VariantDefinitionAndAlterationFiles)
{
	TempDir X_dir;
	std::string S_def = X_dir.file("def.map");
	// Columns are chromosome, name, genetic distance, position, so "X" becomes 23 and rs1's
	// distance is 0.5.
	testutil::writeFile(S_def, "1 rs1 0.5 100\nX rs2 0 200\n");
	parseOptions({});
	{
		cBareIO C_io;
		C_io.Xv_vrtDef = C_io._loadVariantDef(S_def.c_str());
		ASSERT_EQ(C_io.Xv_vrtDef->size(), 2u);
		const xVariant& X = (*C_io.Xv_vrtDef)[1];
		EXPECT_EQ(X.chr, 23);
		EXPECT_STREQ(X.name, "rs2");
		EXPECT_EQ(X.pos, 200);
		EXPECT_EQ((*C_io.Xv_vrtDef)[0].gdist, 0.5);
	}
	struct {
		const char* S_content;
		const char* S_error;
	} Xa_bad[] = {
		{ "1 rs1 0.5\n", "Unexpected end in line [1]" },
		{ "1 rs1 0 1\n1 rs2 x 5\n", "Invalid genetic distance format [x] in line [2]" },
		{ "1 rs1 0 1.5\n", "Invalid physical position format [1.5] in line [1]" },
	};
	for (auto& X : Xa_bad) {
		testutil::writeFile(S_def, X.S_content);
		// Each bad content overwrites the same file, and a fresh object loads it.
		cBareIO C_io;
		EXPECT_EXIT(C_io._loadVariantDef(S_def.c_str()), ExitedWithCode(1),
			HasSubstr(X.S_error)) << X.S_error;
	}

	// Alteration: chromosome, name, position, distance by variant name
	std::string S_alt = X_dir.file("alt.txt");
	// Modes 0 to 3 alter chromosome, name, position and distance, keyed by variant name. Each file
	// must alter exactly one variant: "none" matches no variant and the bare "rs2" line has no
	// value. Mode 3 uses "new1", so it must follow mode 1.
	struct {
		int N_mode;
		const char* S_content;
	} Xa_alt[] = {
		{ 0, "rs1 X\nnone 5\nrs2\n" },
		{ 1, "rs1 new1\n" },
		{ 2, "rs2 777\n" },
		{ 3, "new1 2.5\n" },
	};
	cBareIO C_io;
	for (int i = 0; i < 2; i++) {
		xVariant X;
		X.chr = 1;
		// Four bytes hold "rs1" or "rs2" with the terminating zero.
		X.name = new char[4];
		strcpy(X.name, i ? "rs2" : "rs1");
		C_io.Xa_vrt.push_back(X);
	}
	for (auto& X : Xa_alt) {
		testutil::writeFile(S_alt, X.S_content);
		::testing::internal::CaptureStderr();
		C_io._loadMarkerAltInfo(S_alt.c_str(), X.N_mode);
		EXPECT_THAT(::testing::internal::GetCapturedStderr(),
			HasSubstr("[1] variants altered by [" + S_alt + "]"));
	}
	EXPECT_EQ(C_io.Xa_vrt[0].chr, 23);
	EXPECT_STREQ(C_io.Xa_vrt[0].name, "new1");
	EXPECT_EQ(C_io.Xa_vrt[1].pos, 777);
	EXPECT_EQ(C_io.Xa_vrt[0].gdist, 2.5);
	// Mode 4 is outside 0 to 3 and ends the run.
	EXPECT_EXIT(C_io._loadMarkerAltInfo(S_alt.c_str(), 4), ExitedWithCode(1),
		HasSubstr("Invalid alteration mode [4]"));
}

// Steps switched on only by option names outside the option table: they
// never run from the command line, so they are called directly.
TEST(IOSelect, DormantSubsetAndFlipSteps)
{
	TempDir X_dir;
	std::string S_sub = X_dir.file("subset.txt");
	// Only the first field of each line is taken.
	testutil::writeFile(S_sub, "rs1 extra\nrs7\n");
	parseOptions({});
	xStrSet Xs;
	loadVariantSubset(S_sub.c_str(), Xs);
	EXPECT_EQ(Xs, (xStrSet{ "rs1", "rs7" }));
	// Options never given have no assigned text.
	EXPECT_EQ(assignedText("varsubset"), nullptr);
	EXPECT_EQ(assignedText("flip"), nullptr);
	EXPECT_EQ(assignedText("acgt"), nullptr);

	testutil::writeFile(S_sub, "rs1\n\nrs7\n");
	// A blank line fails unless --passemptyline is given.
	EXPECT_EXIT(loadVariantSubset(S_sub.c_str(), Xs), ExitedWithCode(1),
		HasSubstr("Line [2] of variant subset file [" + S_sub + "] is invalid!"));
	parseOptions({ "--passemptyline" });
	xStrSet Xs_pass;
	loadVariantSubset(S_sub.c_str(), Xs_pass);
	EXPECT_EQ(Xs_pass, (xStrSet{ "rs1", "rs7" }));

	// The flip value becomes --acgt, which the allele table then follows.
	parseOptions({});
	testing::internal::CaptureStderr();
	// The four characters replace A, C, G and T in that order, so "TGCA" gives A->T, C->G, G->C,
	// T->A.
	applyFlip("TGCA");
	EXPECT_THAT(testing::internal::GetCapturedStderr(),
		HasSubstr("--flip assigned [A->T, C->G, G->C, T->A]"));
	EXPECT_STREQ(OPTION()->S_acgt, "TGCA");
	EXPECT_STREQ(assignedText("acgt"), "TGCA");
	{
		// An object built after the flip indexes Ba_acgt by the character's code.
		cBareIO C_io;
		ASSERT_NE(C_io.Ba_acgt, nullptr);
		EXPECT_EQ(C_io.Ba_acgt[(unsigned char)'T'], 'A');
		EXPECT_EQ(C_io.Ba_acgt[(unsigned char)'A'], 'T');
	}
	// Any value that is not exactly four characters ends the run.
	EXPECT_EXIT(applyFlip("TGC"), ExitedWithCode(1),
		HasSubstr("--flip value must be four characters, but the value is [TGC]!"));
}
