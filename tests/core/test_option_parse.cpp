// Option sources (command line, option files, automatic defaults) and the
// name-based queries.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "core/option.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

// A fresh option object parsed from the given arguments.
void parseArgs(const std::vector<std::string>& Sa_args)
{
	testutil::parseOptions(Sa_args, "/some/dir/vestral");
}

std::string str(const char* S)
{
	return S ? S : "<null>";
}

} // namespace

TEST(OptionParse, NoArgumentsGivesDefaultsOnly)
{
	parseArgs({});
	EXPECT_STREQ(OPTION()->getCmdLine(), "<NO ARGUMENT>");
	for (const char* S_auto : { "out", "verbose", "thread", "mispheno", "misgeno", "1case", "1sex",
		"model" })
		EXPECT_EQ(OPTION()->isAssigned(S_auto), 1) << S_auto;
	EXPECT_EQ(OPTION()->isAssigned("data"), 1);
	EXPECT_EQ(OPTION()->isAssigned("ped"), 0);
	EXPECT_EQ(OPTION()->isAssigned("seed"), 0);
	EXPECT_EQ(str(OPTION()->S_out), "res");
	EXPECT_EQ(OPTION()->N_thread, 1);
	EXPECT_EQ(str(OPTION()->S_model), "additive");
	EXPECT_EQ(str(OPTION()->S_mispheno), "-9");
	// --data names the executable's directory
	std::string S_data = str(OPTION()->S_data);
	ASSERT_FALSE(S_data.empty());
	EXPECT_EQ(S_data.back(), '/');
	EXPECT_EQ(OPTION()->S_ped, nullptr);
	EXPECT_EQ(OPTION()->B_gz, 0);
}

TEST(OptionParse, TokensNamesAndValues)
{
	parseArgs({ "--out" });
	EXPECT_EQ(str(OPTION()->S_out), "res");
	parseArgs({ "-o" });
	EXPECT_EQ(str(OPTION()->S_out), "res");

	// A value that is the next option: the default, then that option
	parseArgs({ "--out", "--thread", "4" });
	EXPECT_EQ(str(OPTION()->S_out), "res");
	EXPECT_EQ(OPTION()->N_thread, 4);
	EXPECT_STREQ(OPTION()->getCmdLine(), "--out --thread 4");

	// One dash starts a value, not an option
	parseArgs({ "--mispheno", "-9", "--misgeno", "--" });
	EXPECT_EQ(str(OPTION()->S_mispheno), "-9");
	EXPECT_EQ(str(OPTION()->S_misgeno), "--");

	// Trailing line ends are removed from arguments
	parseArgs({ "--out\r\n", "x" });
	EXPECT_EQ(str(OPTION()->S_out), "x");

	// Short names are case-sensitive and matched whole
	parseArgs({ "-j", "data", "-J", "dominant" });
	EXPECT_EQ(str(OPTION()->S_bed), "data");
	EXPECT_EQ(str(OPTION()->S_model), "dominant");
	parseArgs({ "-x" });
	EXPECT_EQ(OPTION()->B_x, 1);
	EXPECT_EQ(OPTION()->B_1case, 0);
	parseArgs({ "-x1" });
	EXPECT_EQ(OPTION()->B_x, 0);
	EXPECT_EQ(OPTION()->B_1case, 1);

	// The deprecated alias fills the record of the long name
	parseArgs({ "--file", "x" });
	EXPECT_EQ(str(OPTION()->S_ped), "x");
	EXPECT_EQ(OPTION()->isAssigned("ped"), 1);
}

TEST(OptionParse, CommandLineErrors)
{
	struct {
		std::vector<std::string> Sa_args;
		const char* S_error;
	} Xa_cases[] = {
		{ { "--ped" }, "NULL_OPTVALUE.*Option \\[--ped\\] requires value, but no value found" },
		{ { "-i" }, "Option \\[-i\\] requires value" },
		{ { "--ped", "x", "--file", "y" }, "DUPL_OPTION.*Option \\[--ped\\] allocated twice" },
		{ { "--gz", "-Z" }, "Option \\[--gz\\] allocated twice" },
		{ { "--OUT", "x" }, "INVL_OPTNAME.*Argument \\[--OUT\\] is not valid option name" },
		{ { "--chr", "1,", "2" },
			"INVL_OPTVAL_SC.*Argument \\[2\\] is not valid option name, maybe there is a space "
			"between \\[1,\\] and \\[2\\]\\?" },
		{ { "--ped", "-o", "x" }, "Argument \\[x\\] is not valid option name" },
		{ { "--verbose", "0" }, "Argument \\[0\\] is not valid option name" },
	};
	for (const auto& X : Xa_cases) {
		SCOPED_TRACE(X.Sa_args[0]);
		EXPECT_EXIT(parseArgs(X.Sa_args), ExitedWithCode(1), X.S_error);
	}
}

TEST(OptionParse, RunasFile)
{
	testutil::TempDir dir;
	// Tokens split at blanks and tabs; blank lines are skipped and a value
	// may stand on the line after its option
	std::string S_opts = dir.file("opts.txt");
	testutil::writeFile(S_opts, "--thread\n3\n  \t\n\t--seed 5\t--out p \r\n--gz\n");
	parseArgs({ "--runas", S_opts });
	EXPECT_EQ(OPTION()->N_thread, 3);
	EXPECT_EQ(OPTION()->N_seed, 5);
	EXPECT_EQ(str(OPTION()->S_out), "p");
	EXPECT_EQ(OPTION()->B_gz, 1);

	// An option waiting for its value at the end of the file takes its default
	std::string S_tail = dir.file("tail.txt");
	testutil::writeFile(S_tail, "--out");
	parseArgs({ "--runas", S_tail });
	EXPECT_EQ(str(OPTION()->S_out), "res");

	// A log of an earlier run hands over its option line only
	std::string S_log = dir.file("old.log");
	testutil::writeFile(S_log,
		"-----\n KALDEN framework\n[init] Working machine : m\n"
		"[init] Run kalden as : --seed 9 --thread 2\n--bogus\n");
	parseArgs({ "--runas", S_log });
	EXPECT_EQ(OPTION()->N_seed, 9);
	EXPECT_EQ(OPTION()->N_thread, 2);

	// A log of this program is read as an option file: its first line fails
	std::string S_own = dir.file("own.log");
	testutil::writeFile(S_own,
		"-------------------------------------------------------------\n"
		" VESTRAL: Variant-set Enrichment Study\n");
	EXPECT_EXIT(parseArgs({ "--runas", S_own }), ExitedWithCode(1),
		"Argument \\[-------------------------------------------------------------\\] is not "
		"valid option name");

	// One option from two sources is a repetition
	EXPECT_EXIT(parseArgs({ "--seed", "1", "--runas", S_opts }), ExitedWithCode(1),
		"Option \\[--seed\\] allocated twice");
	EXPECT_EXIT(parseArgs({ "--runas", dir.file("missing.txt") }), ExitedWithCode(1),
		"FAIL_OPEN_RUNAS.*Failed to open runas description file \\[.*missing.txt\\]");
	std::string S_short = dir.file("short.txt");
	testutil::writeFile(S_short, "--ped\n");
	EXPECT_EXIT(parseArgs({ "--runas", S_short }), ExitedWithCode(1),
		"Option \\[--ped\\] requires value");
}

TEST(OptionQueries, NameRules)
{
	parseArgs({ "--bed", "x" });
	cOption* Cp = OPTION();
	EXPECT_EQ(Cp->isAssigned("OUT"), 1);
	EXPECT_EQ(Cp->isAssigned("out"), 1);
	EXPECT_EQ(Cp->isAssigned("o"), 0);      // short names are not matched
	EXPECT_EQ(Cp->isAssigned("vcf"), 0);    // outside the table, no message
	EXPECT_EQ(Cp->isAssigned("file"), 0);   // the alias answers for --ped
	EXPECT_EQ(Cp->isAssigned("bfile"), 1);
	EXPECT_EQ(Cp->findOption("FILE", 1), 2);
	EXPECT_EQ(Cp->findOption("ped", 1), 2);
	EXPECT_EQ(Cp->findOption("vcf", 1), -1);
	EXPECT_STREQ(Cp->getDefVal("CorMaf"), "(0.05,1]");
	EXPECT_STREQ(Cp->getDefVal("ped"), "");

	// One of the two options suffices
	Cp->assertOption("bed");
	Cp->assertOptionAnd("ped", "bed");
	Cp->assertOptionAnd("bed", "nosuch");

	EXPECT_EXIT(Cp->findOption("vcf"), ExitedWithCode(1), "Argument \\[vcf\\] is not valid option name");
	EXPECT_EXIT(Cp->getDefVal("vcf"), ExitedWithCode(1), "Argument \\[vcf\\] is not valid option name");
	EXPECT_EXIT(Cp->assign("vcf", "1", 1), ExitedWithCode(1), "Argument \\[vcf\\] is not valid");
	EXPECT_EXIT(Cp->assertOption("Bed"), ExitedWithCode(1),
		"SYST_INVL_NOSUCHOPT.*No such option \\[Bed\\] is defined");
	EXPECT_EXIT(Cp->assertOption("ped"), ExitedWithCode(1),
		"NULL_ESSENTIALOPT.*Option \\[ped\\] is essential");
	EXPECT_EXIT(Cp->assertOptionAnd("ped", "nosuch"), ExitedWithCode(1), "No such option \\[nosuch\\]");
	EXPECT_EXIT(Cp->assertOptionAnd("ped", "lgen"), ExitedWithCode(1), "Option \\[ped\\] is essential");
}

// Every name of the table is found, whatever its letter case, at the first
// record carrying it as long name or alias; near misses are not
TEST(OptionQueries, EveryNameOfTheTableIsFound)
{
	parseArgs({});
	cOption* Cp = OPTION();
	auto first = [](const std::string& S_name) {
		for (unsigned i = 0; i < N_OPTION; i++)
			for (const char* S : { Xa_defOption[i].S_longName, Xa_defOption[i].S_oldName })
				if (S && !strcasecmp(S + 2, S_name.c_str()))
					return (int)i;
		return -1;
	};
	for (unsigned i = 0; i < N_OPTION; i++)
		for (const char* S : { Xa_defOption[i].S_longName, Xa_defOption[i].S_oldName }) {
			if (!S)
				continue;
			std::string S_name(S + 2), S_upper(S_name), S_mixed(S_name);
			for (size_t k = 0; k < S_name.size(); k++) {
				S_upper[k] = (char)toupper((unsigned char)S_name[k]);
				if (k % 2)
					S_mixed[k] = S_upper[k];
			}
			for (const std::string& S_q : { S_name, S_upper, S_mixed }) {
				SCOPED_TRACE(S_q);
				EXPECT_EQ(Cp->findOption(S_q.c_str(), 1), first(S_name));
			}
			for (const std::string& S_miss : { std::string(S), S_name + "x", S_name.substr(1),
				S_name.substr(0, S_name.size() - 1) }) {
				SCOPED_TRACE(S_miss);
				EXPECT_EQ(Cp->findOption(S_miss.c_str(), 1), first(S_miss));
			}
		}
	EXPECT_EQ(Cp->findOption("", 1), -1);
	EXPECT_EQ(Cp->findOption("t", 1), -1);
}

TEST(OptionQueries, AssignChangesTheRecordOnly)
{
	parseArgs({});
	cOption* Cp = OPTION();
	int N_idx = Cp->findOption("thread");
	Cp->assign("thread", "2", 1);
	EXPECT_EQ(Cp->getOption(N_idx).X_value.N_value, 2);
	EXPECT_EQ(Cp->N_thread, 1);
	Cp->refreshMember("thread");
	EXPECT_EQ(Cp->N_thread, 2);

	// Without force an assigned option stops the run; unassigned, it is free
	EXPECT_EXIT(Cp->assign("thread", "3"), ExitedWithCode(1), "Option \\[--thread\\] allocated twice");
	Cp->setUnassigned("thread");
	EXPECT_EQ(Cp->isAssigned("thread"), 0);
	Cp->assign("thread", "3");
	EXPECT_EQ(Cp->getOption(N_idx).X_value.N_value, 3);
	EXPECT_EQ(Cp->isAssigned("thread"), 1);

	// A null value stands for the default text; a value that looks like an
	// option name does too
	EXPECT_EQ(Cp->assign("cormaf", nullptr), 0);
	EXPECT_EQ(Cp->assign("prolambda", "--x"), 1);
	Cp->refreshMember("prolambda");
	EXPECT_EQ(str(Cp->S_prolambda), "1000");
}

TEST(OptionQueries, ClearReleasesTextsButKeepsFlags)
{
	parseArgs({ "--ped", "x", "--seed", "4" });
	OPTION()->clear();
	EXPECT_EQ(OPTION()->S_ped, nullptr);
	EXPECT_EQ(OPTION()->S_out, nullptr);
	EXPECT_EQ(OPTION()->isAssigned("ped"), 1);
	EXPECT_EQ(OPTION()->N_seed, 4);
	EXPECT_STREQ(OPTION()->getCmdLine(), "");

	// The output prefix can still be set, as the tests of the writers do
	OPTION()->setOut("pre");
	EXPECT_EQ(str(OPTION()->S_out), "pre");
}
