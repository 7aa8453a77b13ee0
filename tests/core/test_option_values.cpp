// The option table, value conversion and checks, ranges and the settings
// derived from options.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/option.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

// INF marks an absent side in the range expectations. A lower bound of INF means no lower limit,
// as for "<5". An upper bound of INF means no upper limit, as for ">=0.1".
const double INF = std::numeric_limits<double>::infinity();

// A fresh option object parsed from the given arguments.
void parseArgs(const std::vector<std::string>& Sa_args)
{
	// A refused value ends the process with exit code 1, so the refusal tests wrap this call in
	// EXPECT_EXIT instead of calling it directly.
	testutil::parseOptions(Sa_args);
}

std::string str(const char* S)
{
	// A null alias becomes "<null>" so that a missing alias and a missing expected alias compare
	// equal as strings. Building a std::string from a null pointer would be undefined behaviour.
	return S ? S : "<null>";
}

int indexOf(const char* S_long)
{
	// Linear search of the option table by long name. It returns -1 when the name is absent, and
	// that value must not be used to index Xa_defOption.
	for (unsigned i = 0; i < N_OPTION; i++)
		if (!strcmp(Xa_defOption[i].S_longName, S_long))
			return (int)i;
	return -1;
}

} // namespace

TEST(OptionTable, SizeAutoRecordsAndRows)
{
	// The row indices below, 0 through 204, depend on this count and on the table's order. Adding
	// or removing an option shifts them.
	ASSERT_EQ(N_OPTION, 205u);
	// Exactly these eight long names carry B_autoDefault. A set compares them whatever their order
	// in the table.
	std::set<std::string> Xs_auto;
	for (unsigned i = 0; i < N_OPTION; i++)
		if (Xa_defOption[i].B_autoDefault)
			Xs_auto.insert(Xa_defOption[i].S_longName);
	EXPECT_EQ(Xs_auto, (std::set<std::string>{ "--out", "--verbose", "--thread", "--mispheno",
		"--misgeno", "--1case", "--1sex", "--model" }));

	// Rows sampled at fixed indices, one for each option type: flag, string, integer, real, range
	// and filter expression. An empty S_def means no default text. The --cormaf default "(0.05,1]"
	// is the one parsed later when --cormaf is given without a value.
	struct {
		unsigned N_idx;
		const char* S_long;
		const char* S_alias;
		const char* S_short;
		const char* S_def;
		int N_type;
		int N_range;
		const char* S_desc;
	} Xa_rows[] = {
		{ 0, "--quiet", nullptr, "-q", "", OT_FLAG, 5, "Enabling quiet mode" },
		{ 2, "--ped", "--file", "-i", "", OT_STRING, 8, "PLINK PED file name" },
		{ 10, "--thread", nullptr, "-t", "1", OT_INTEGER, 0, "Number of threads used in analysis" },
		{ 26, "--randnasamp", nullptr, "-rx", "", OT_REAL, 1,
			"Number of samples that randomly nullified its genotype" },
		{ 44, "--filmaf", "--filfreq", "-ff", "", OT_RANGE, 4,
			"Filtering out variants by minor allele frequency" },
		{ 54, "--filsample", nullptr, "-fn", "", OT_EXPR, 8,
			"Filtering out samples that does not satisfies given condition(s) for sample variables" },
		{ 116, "--cormaf", nullptr, "-C", "(0.05,1]", OT_RANGE, 4,
			"Range of MAF for relatedness estimation" },
		{ 172, "--makebed", "--make-bed", "-mb", "0", OT_FLAG, 5, "" },
		{ 204, "--vestralgee", nullptr, "-hg", "independence", OT_STRING, 8, "" },
	};
	for (const auto& X : Xa_rows) {
		const xOption& X_opt = Xa_defOption[X.N_idx];
		SCOPED_TRACE(X.S_long);
		EXPECT_STREQ(X_opt.S_longName, X.S_long);
		// S_oldName is null when an option has no alias, as for --quiet. Through str both sides
		// then read "<null>".
		EXPECT_EQ(str(X_opt.S_oldName), str(X.S_alias));
		EXPECT_STREQ(X_opt.S_shortName, X.S_short);
		EXPECT_STREQ(X_opt.S_defValue, X.S_def);
		EXPECT_EQ(X_opt.X_type, X.N_type);
		EXPECT_EQ(X_opt.X_range, X.N_range);
		// Descriptions sit in Sa_descOption at the same index as the option. --makebed and
		// --vestralgee have empty texts.
		EXPECT_STREQ(Sa_descOption[X.N_idx], X.S_desc);
		EXPECT_EQ(X_opt.B_assigned, 0);
	}
	// Texts and filters are never checked; every flag has code 5
	for (unsigned i = 0; i < N_OPTION; i++) {
		// The sampled rows pin the same codes as numbers: 8 for texts and filters, 5 for flags.
		int N_type = Xa_defOption[i].X_type;
		if (N_type == OT_STRING || N_type == OT_EXPR) {
			EXPECT_EQ(Xa_defOption[i].X_range, OR_NONE) << Xa_defOption[i].S_longName;
		}
		if (N_type == OT_FLAG) {
			EXPECT_EQ(Xa_defOption[i].X_range, OR_FLAG) << Xa_defOption[i].S_longName;
		}
	}
}

TEST(OptionValues, AcceptedIntegersAndReals)
{
	struct {
		const char* S_opt;
		const char* S_text;
		// Pointers to members let one loop check different int fields of cOption. K, M and G scale
		// by 1000, 1e6 and 1e9 in either case, so "1m" gives 1000000 and "-2g" gives -2000000000.
		// An exponent or a ".0" fraction is accepted when the result is whole: "1e1" gives 10 and
		// "5.0" gives 5.
		int cOption::*Np_member;
		int N_want;
	} Xa_int[] = {
		{ "--thread", "2K", &cOption::N_thread, 2000 },
		{ "--thread", "1e1", &cOption::N_thread, 10 },
		{ "--thread", "5.0", &cOption::N_thread, 5 },
		{ "--thread", "+3", &cOption::N_thread, 3 },
		{ "--seed", "-5", &cOption::N_seed, -5 },
		{ "--nperm", "1M", &cOption::N_nperm, 1000000 },
		{ "--nperm", "1m", &cOption::N_nperm, 1000000 },
		{ "--nperm", "2G", &cOption::N_nperm, 2000000000 },
		{ "--gsmacthr", "0", &cOption::N_gsmacthr, 0 },
		{ "--seed", "-2g", &cOption::N_seed, -2000000000 },
	};
	for (const auto& X : Xa_int) {
		SCOPED_TRACE(std::string(X.S_opt) + " " + X.S_text);
		parseArgs({ X.S_opt, X.S_text });
		// OPTION() holds the values from the latest parseArgs call, so each case reads its own
		// result.
		EXPECT_EQ(OPTION()->*X.Np_member, X.N_want);
	}

	struct {
		const char* S_opt;
		const char* S_text;
		double cOption::*Rp_member;
		double R_want;
	} Xa_real[] = {
		{ "--randnasamp", "0.5", &cOption::R_randnasamp, 0.5 },
		{ "--randnasamp", "3", &cOption::R_randnasamp, 3.0 },
		{ "--aithr", "1e-3", &cOption::R_aithr, 1e-3 },
		{ "--prothr", "2", &cOption::R_prothr, 2.0 },
		// Below the double range: the nearest subnormal
		{ "--aithr", "1e-310", &cOption::R_aithr, 1e-310 },
	};
	// --randnasamp takes both a fraction, 0.5, and a whole count, 3. The last case shows that a
	// value below the normal double range keeps its subnormal value and is not read as 0.
	for (const auto& X : Xa_real) {
		SCOPED_TRACE(std::string(X.S_opt) + " " + X.S_text);
		parseArgs({ X.S_opt, X.S_text });
		EXPECT_DOUBLE_EQ(OPTION()->*X.Rp_member, X.R_want);
	}
}

TEST(OptionValues, RefusedValuesStopTheRun)
{
	struct {
		std::vector<std::string> Sa_args;
		// The message is a regular expression, so brackets and parentheses are escaped. "-1K" is
		// scaled to -1000 before the range check, which is why the message shows -1000. "1.5" is
		// not whole, so it fails as an integer before any range check. "1e-400" underflows to 0
		// and then fails (0, inf).
		const char* S_error;
	} Xa_cases[] = {
		{ { "--thread", "0" }, "Option \\[--thread\\] requires range \\(0, inf\\), but the parameter is \\[0\\]" },
		{ { "--thread", "-1K" }, "Option \\[--thread\\] requires range \\(0, inf\\), but the parameter is \\[-1000\\]" },
		{ { "--thread", "1.5" }, "Invalid option parameter \\[1.5\\] for integer option \\[--thread\\]" },
		{ { "--nperm", "1MB" }, "Invalid option parameter \\[1MB\\] for integer option \\[--nperm\\]" },
		// Computed in 64 bits: a product outside the int range never wraps
		{ { "--nperm", "5G" }, "Invalid option parameter \\[5G\\] for integer option \\[--nperm\\]" },
		{ { "--seed", "99999999999" }, "Invalid option parameter \\[99999999999\\] for integer option" },
		{ { "--seed", "1e10" }, "Invalid option parameter \\[1e10\\] for integer option" },
		{ { "--thread", "" }, "Invalid option parameter \\[\\] for integer option \\[--thread\\]" },
		{ { "--aithr", "0" }, "Option \\[--aithr\\] requires range \\(0, inf\\), but the parameter is \\[0\\]" },
		{ { "--randnasamp", "2.5" }, "requires range \\(0,1\\) or integer >= 1, but the parameter is \\[2.5\\]" },
		{ { "--randnasamp", "0" }, "requires range \\(0,1\\) or integer >= 1, but the parameter is \\[0\\]" },
		{ { "--aithr", "1K" }, "Invalid option parameter \\[1K\\] for real option \\[--aithr\\]" },
		{ { "--prorange", "[0,10]" }, "Option \\[--prorange\\] requires range \\(0, inf\\), but the parameter is \\[\\[0,10\\]\\]" },
		{ { "--filmaf", "0.1,0.2" }, "Invalid range definition \\[0.1,0.2\\]" },
		{ { "--filmaf", "(0.1,x]" }, "Invalid range value \\[\\(0.1,x\\]\\] of option \\[--filmaf\\]" },
		{ { "--filmaf", "0\\1" }, "Bogus backslash found in value" },
		// A mistyped value is the user's error, an overflow is refused and an
		// underflow reads as 0. Fault prevented: "SYSERR : Invalid option
		// parameter", and 1e400 read as 1e308, 1e-400 as 1e-308
		{ { "--prothr", "nan" }, "INVL_OPTVAL_REAL.*\nInvalid option parameter \\[nan\\] for real option \\[--prothr\\]" },
		{ { "--thread", "x" }, "INVL_OPTVAL_INTEGER.*\nInvalid option parameter \\[x\\] for integer option \\[--thread\\]" },
		{ { "--prothr", "1e400" }, "INVL_OPTVAL_OVERFLOW.*Option \\[--prothr\\] have invalid value \\[1e400\\]" },
		{ { "--aithr", "-1e400" }, "Option \\[--aithr\\] have invalid value \\[-1e400\\]" },
		{ { "--filmaf", "(0,1e400]" }, "Option \\[--filmaf\\] have invalid value \\[\\(0,1e400\\]\\]" },
		{ { "--filmaf", ">2e308" }, "Option \\[--filmaf\\] have invalid value \\[>2e308\\]" },
		{ { "--prothr", "1e-400" }, "Option \\[--prothr\\] requires range \\(0, inf\\), but the parameter is \\[0\\]" },
	};
	for (const auto& X : Xa_cases) {
		SCOPED_TRACE(X.Sa_args[0] + " " + X.Sa_args[1]);
		// EXPECT_EXIT runs parseArgs in a child process, so a refused case leaves the parent's
		// option state as it was.
		EXPECT_EXIT(parseArgs(X.Sa_args), ExitedWithCode(1), X.S_error);
	}
}

TEST(OptionValues, RangeTexts)
{
	struct {
		const char* S_text;
		int N_ret;
		unsigned char B_lowerIncl, B_upperIncl;
		// procRange returns 1 for a bare number, which sets both bounds to it with both ends
		// included. It returns 2 for every other form accepted here. "~" includes both ends. ">="
		// includes only the lower end and sets the missing upper side to INF. "<=" includes only
		// the upper end and puts INF on the lower side.
		double R_lower, R_upper;
	} Xa_cases[] = {
		{ "0.01~0.05", 2, 1, 1, 0.01, 0.05 },
		{ ">=0.1", 2, 1, 0, 0.1, INF },
		{ ">0.1", 2, 0, 0, 0.1, INF },
		{ "<5", 2, 0, 0, INF, 5.0 },
		{ "<=5", 2, 0, 1, INF, 5.0 },
		{ "3", 1, 1, 1, 3.0, 3.0 },
		{ "1k", 1, 1, 1, 1000.0, 1000.0 },
		{ "[0.2,2M)", 2, 1, 0, 0.2, 2000000.0 },
		// An empty bound reads as 0
		{ "(,1]", 2, 0, 1, 0.0, 1.0 },
		{ ">", 2, 0, 0, 0.0, INF },
	};
	for (const auto& X : Xa_cases) {
		SCOPED_TRACE(X.S_text);
		// A copy of the --filmaf entry is parsed, so the static table is not changed from one case
		// to the next.
		xOption X_opt = Xa_defOption[indexOf("--filmaf")];
		EXPECT_EQ(procRange(&X_opt, X.S_text), X.N_ret);
		const xOptRange& X_r = X_opt.X_value.X_range;
		EXPECT_EQ(X_r.B_lowerIncl, X.B_lowerIncl);
		EXPECT_EQ(X_r.B_upperIncl, X.B_upperIncl);
		EXPECT_DOUBLE_EQ(X_r.R_lower, X.R_lower);
		EXPECT_DOUBLE_EQ(X_r.R_upper, X.R_upper);
	}
	// getReal gives NaN for text that is not a number. That covers an unknown suffix after digits,
	// as in "1x", and a suffix with no digits, as in "K".
	EXPECT_TRUE(std::isnan(getReal("1x")));
	EXPECT_TRUE(std::isnan(getReal("K")));
}

TEST(OptionValues, RangeOptionsAndTheirMembers)
{
	// Given without a value, --cormaf takes its default text
	parseArgs({ "--prorange", "(0,10]", "--cormaf" });
	// "(0,10]" excludes its lower end, so B_lowerIncl is 0.
	const xOptRange& X_pro = OPTION()->X_prorange;
	EXPECT_EQ(X_pro.B_lowerIncl, 0);
	EXPECT_DOUBLE_EQ(X_pro.R_upper, 10.0);
	// --cormaf given without a value takes its default "(0.05,1]": an open lower end at 0.05 and a
	// closed upper end at 1.
	const xOptRange& X_cor = OPTION()->X_cormaf;
	EXPECT_EQ(X_cor.B_lowerIncl, 0);
	EXPECT_EQ(X_cor.B_upperIncl, 1);
	EXPECT_DOUBLE_EQ(X_cor.R_lower, 0.05);
	EXPECT_DOUBLE_EQ(X_cor.R_upper, 1.0);
	// A range never given stays all zero
	EXPECT_EQ(OPTION()->X_filmaf.R_upper, 0.0);
}

TEST(OptionValues, FlagTextsMustBeZeroOrOne)
{
	parseArgs({ "--gz" });
	EXPECT_EQ(OPTION()->B_gz, 1);
	// After parsing, a flag is changed through assign and then refreshMember before B_gz is read.
	// Only "0" and "1" are accepted, so "2" and "10" stop the run.
	OPTION()->assign("gz", "0", 1);
	OPTION()->refreshMember("gz");
	EXPECT_EQ(OPTION()->B_gz, 0);
	EXPECT_EXIT(OPTION()->assign("gz", "2", 1), ExitedWithCode(1),
		"SYST_INVL_BOOLOPTVAL.*Invalid option parameter \\[2\\] for ON/OFF option \\[--gz\\]");
	EXPECT_EXIT(OPTION()->assign("gz", "10", 1), ExitedWithCode(1), "ON/OFF option \\[--gz\\]");
}

TEST(OptionValues, FilterExpressionIsParsedOnce)
{
	parseArgs({ "--filsample", "AGE > 10" });
	// "AGE > 10" is held as one tree: a GT node whose right operand is numeric. clear() empties
	// it, leaving Xp_left null.
	const _xOperation& X_expr = OPTION()->X_filsample;
	EXPECT_EQ(X_expr.X_op, OPERATOR_GT);
	ASSERT_NE(X_expr.Xp_left, nullptr);
	ASSERT_NE(X_expr.Xp_right, nullptr);
	EXPECT_EQ(X_expr.Xp_right->N_type, (unsigned)OPERAND_NUMERIC);
	OPTION()->clear();
	EXPECT_EQ(OPTION()->X_filsample.Xp_left, nullptr);
}

TEST(OptionDerived, PhenotypeSexAndSpecies)
{
	// With no arguments the derived settings are case 2, control 1, male '1', female '2', 26
	// chromosomes with 22 autosomes, and the letters "XZYM".
	parseArgs({});
	EXPECT_EQ(OPTION()->N_phenoCase, 2);
	EXPECT_EQ(OPTION()->N_phenoCtrl, 1);
	EXPECT_EQ(OPTION()->N_sexMale, '1');
	EXPECT_EQ(OPTION()->N_sexFemale, '2');
	EXPECT_EQ(OPTION()->N_chrCount, 26);
	EXPECT_EQ(OPTION()->N_autoCount, 22);
	EXPECT_STREQ(OPTION()->S_chrLetters, "XZYM");

	// --cact takes two integers as the case and control codes, and --mafe takes two single
	// characters as the male and female codes. --species is matched without regard to case, as
	// "Mouse" and "RICE" show.
	parseArgs({ "--cact", "1,0", "--mafe", "M,F", "--species", "Mouse" });
	EXPECT_EQ(OPTION()->N_phenoCase, 1);
	EXPECT_EQ(OPTION()->N_phenoCtrl, 0);
	EXPECT_EQ(OPTION()->N_sexMale, 'M');
	EXPECT_EQ(OPTION()->N_sexFemale, 'F');
	EXPECT_EQ(OPTION()->N_chrCount, 22);
	EXPECT_EQ(OPTION()->N_autoCount, 19);
	EXPECT_STREQ(OPTION()->S_chrLetters, "XYM");

	// --1case and --1sex give case 1, control 0, male '0' and female '1'. Each of them excludes
	// --cact or --mafe, as RefusedSettings checks.
	parseArgs({ "--1case", "--1sex", "--species", "RICE" });
	EXPECT_EQ(OPTION()->N_phenoCase, 1);
	EXPECT_EQ(OPTION()->N_phenoCtrl, 0);
	EXPECT_EQ(OPTION()->N_sexMale, '0');
	EXPECT_EQ(OPTION()->N_sexFemale, '1');
	EXPECT_EQ(OPTION()->N_chrCount, 14);
	EXPECT_EQ(OPTION()->N_autoCount, 12);
	EXPECT_STREQ(OPTION()->S_chrLetters, "MC");
}

TEST(OptionDerived, RefusedSettings)
{
	struct {
		std::vector<std::string> Sa_args;
		const char* S_error;
	} Xa_cases[] = {
		{ { "--cact", "1.5,0" }, "Argument of --cact \\[1.5,0\\] must be two integers" },
		{ { "--cact", "1,2,3" }, "Argument of --cact \\[1,2,3\\]" },
		{ { "--1case", "--cact", "1,0" }, "\\[--1case\\] option and \\[--cact\\] option are mutually exclusive!" },
		{ { "--mafe", "MM,F" }, "Argument of --mafe \\[MM,F\\] must be two single characters" },
		{ { "--1sex", "--mafe", "M,F" }, "\\[--1sex\\] option and \\[--mafe\\] option are mutually exclusive!" },
		{ { "--species", "martian" }, "Unknown species \\[martian\\].*human, rice, mouse" },
	};
	for (const auto& X : Xa_cases) {
		SCOPED_TRACE(X.Sa_args[0]);
		EXPECT_EXIT(parseArgs(X.Sa_args), ExitedWithCode(1), X.S_error);
	}
}

TEST(OptionRanges, Membership)
{
	struct {
		xOptRange X_r;
		double R_x;
		// Initializers follow the order lower-included, upper-included, lower, upper. A bound of
		// INF means that side is absent. When lower equals upper, the value must equal it whatever
		// the flags say. NaN is never in range.
		bool B_in;
	} Xa_cases[] = {
		{ { 1, 1, 0.01, 0.01 }, 0.01, true },
		{ { 0, 0, 0.01, 0.01 }, 0.01, true },   // equal bounds ignore the flags
		{ { 1, 1, 0.01, 0.01 }, 0.02, false },
		{ { 0, 1, 0.05, 1.0 }, 1.0, true },
		{ { 0, 1, 0.05, 1.0 }, 0.05, false },
		{ { 1, 0, 0.05, 1.0 }, 0.05, true },
		{ { 1, 0, 0.05, 1.0 }, 1.0, false },
		{ { 0, 0, INF, 5.0 }, -1000.0, true },  // no lower bound
		{ { 0, 0, INF, 5.0 }, 5.0, false },
		{ { 0, 1, INF, 5.0 }, 5.0, true },
		{ { 1, 0, 0.1, INF }, 0.1, true },      // no upper bound
		{ { 0, 0, 0.1, INF }, 0.1, false },
		{ { 0, 0, 0.1, INF }, 1e300, true },
		{ { 1, 1, 0.0, 1.0 }, std::nan(""), false },
	};
	for (const auto& X : Xa_cases)
		EXPECT_EQ(isInRange(X.X_r, X.R_x), X.B_in)
			<< X.X_r.R_lower << " " << X.X_r.R_upper << " " << X.R_x;

	// isInRangeOR is true when any of the first N values is inside, and isInRangeAND when all of
	// them are. With a count of 1 only 2.0 is seen, so OR is false. With a count of 0, OR gives
	// false and AND gives true, so a null pointer with count 0 is accepted.
	xOptRange X_r = { 1, 1, 0.0, 1.0 };
	double Ra_mixed[] = { 2.0, 0.5 };
	double Ra_in[] = { 0.0, 1.0 };
	EXPECT_TRUE(isInRangeOR(X_r, Ra_mixed, 2));
	EXPECT_FALSE(isInRangeAND(X_r, Ra_mixed, 2));
	EXPECT_TRUE(isInRangeAND(X_r, Ra_in, 2));
	EXPECT_FALSE(isInRangeOR(X_r, Ra_mixed, 1));
	EXPECT_FALSE(isInRangeOR(X_r, nullptr, 0));
	EXPECT_TRUE(isInRangeAND(X_r, nullptr, 0));
}
