// The analysis driver: step order, closing notices, the shared analyses made
// once and released at the right time, and the driver's own halts. Counting
// analyses stand in for the real ones through the driver's makers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/mdr/boost.h"
#include "analyses/family/tdt.h"
#include "analyses/analysis.h"
#include "app/app_kalden.h"
#include "core/common.h"
#include "app/init.h"
#include "dataset/io.h"
#include "core/option.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace {

// What the makers, runs and deletions did, in order.
std::vector<std::string> Sa_journal;

void note(const std::string& S_event)
{
	Sa_journal.push_back(S_event);
}

class cFakeIO : public cIO {
public:
	cFakeIO(unsigned N_inpFounder, unsigned N_inpVrt)
	{
		N_founder = N_inpFounder;
		N_vrt = N_inpVrt;
		N_sample = N_inpFounder;
	}
	~cFakeIO() override { note("delete io"); }
	const char* getFormat() override { return "io.fake"; }
};

class cCounted : public cAnalysis {
	std::string S_name;
public:
	cCounted(cIO* Cp_inpIO, const std::string& S_inpName, const std::string& S_args = "")
		: cAnalysis(Cp_inpIO), S_name(S_inpName)
	{
		note("make " + S_name + (S_args.empty() ? "" : "(" + S_args + ")"));
	}
	~cCounted() override { note("delete " + S_name); }
	void run() override { note("run " + S_name); }
	const std::string& name() const { return S_name; }
};

std::string nameOf(cAnalysis* Cp_ana)
{
	cCounted* Cp_counted = dynamic_cast<cCounted*>(Cp_ana);
	return Cp_counted ? Cp_counted->name() : "null";
}

struct xVariantMapStub {
	~xVariantMapStub() { note("delete varmap"); }
};

// Every maker of the driver replaced by a counting one; the gene-set manager
// reports N_gene genes.
class cCountingMakers : public cDriverMakers {
	size_t N_gene;
public:
	explicit cCountingMakers(size_t N_inpGene) : N_gene(N_inpGene) {}
	std::shared_ptr<void> makeVariantMap(cIO*) override
	{
		note("make varmap");
		return std::shared_ptr<void>(std::make_shared<xVariantMapStub>());
	}
	cAnalysis* makeSetManager(cIO* io) override { return new cCounted(io, "sets"); }
	size_t geneDefCount(cAnalysis*) override { return N_gene; }
	cAnalysis* makeFamStr(cIO* io) override { return new cCounted(io, "famstr"); }
	cAnalysis* makeMdr(cIO* io, cAnalysis* sets) override
	{
		return new cCounted(io, "mdr", "sets=" + nameOf(sets));
	}
	cAnalysis* makeBoost(cIO* io) override { return new cCounted(io, "boost"); }
	cAnalysis* makeTDT(cIO* io, cAnalysis* fam) override
	{
		return new cCounted(io, "tdt", "fam=" + nameOf(fam));
	}
	cAnalysis* makeSDT(cIO* io, cAnalysis* fam) override
	{
		return new cCounted(io, "sdt", "fam=" + nameOf(fam));
	}
	void exportCovariates(cIO*) override { note("export covariates"); }
	cAnalysis* makePPP(cIO* io, cAnalysis* fam) override
	{
		return new cCounted(io, "ppp", "fam=" + nameOf(fam));
	}
	void linkPPP(cIO*, cAnalysis* ppp) override { note("link " + nameOf(ppp)); }
	cAnalysis* loadCorr(cIO* io, const char* path) override
	{
		return new cCounted(io, "corrfile", std::string("path=") + path);
	}
	cAnalysis* makeCorr(cIO* io, cAnalysis* ppp) override
	{
		return new cCounted(io, "corr", "ppp=" + nameOf(ppp));
	}
	cAnalysis* makeKinship(cIO* io) override { return new cCounted(io, "kinship"); }
	void freqByCorr(cIO*, cAnalysis* corr) override { note("freq by " + nameOf(corr)); }
	void impute(cIO*, cAnalysis* corr) override { note("impute by " + nameOf(corr)); }
	void exportImputed(cIO*) override { note("export imputed"); }
	cAnalysis* makeVestral(cIO* io, cAnalysis* sets, cAnalysis* ppp) override
	{
		return new cCounted(io, "vestral", "sets=" + nameOf(sets) + " ppp=" + nameOf(ppp));
	}
	void exportWeight(cIO*, cAnalysis* ppp) override { note("export weight " + nameOf(ppp)); }
};

void installCounting(size_t N_gene = 3)
{
	static std::unique_ptr<cCountingMakers> Cp_counting;
	Cp_counting.reset(new cCountingMakers(N_gene));
	setDriverMakers(Cp_counting.get());
}

// A fresh option object parsed from the given arguments.
void parseArgs(const std::vector<std::string>& Sa_args)
{
	testutil::parseOptions(Sa_args);
}

// The driver's lines of a log, elapsed texts replaced by "T".
std::vector<std::string> driverLines(const std::string& S_log)
{
	static const std::regex X_elapsed("\\[([0-9]+min\\.)?[0-9.e+-]+m?sec\\.\\]");
	std::vector<std::string> Sa_out;
	std::istringstream X_in(S_log);
	std::string S_line;
	while (std::getline(X_in, S_line))
		if (!S_line.rfind("[kalden_analysis]", 0) || !S_line.rfind("[getPPP]", 0) ||
			!S_line.rfind("[getCorrelation]", 0))
			Sa_out.push_back(std::regex_replace(S_line, X_elapsed, "[T]"));
	return Sa_out;
}

// One driver run on a fresh dataset (7 founders, 5 variants) and its release
// by kdUninit, with the log of the run. The journal gets a "driver done"
// mark between the two.
struct xRun {
	int N_ret;
	std::vector<std::string> Sa_log;
};

xRun runDriver(const std::vector<std::string>& Sa_args)
{
	testutil::TempDir X_dir;
	parseArgs(Sa_args);
	std::string S_log = X_dir.file("driver.log");
	logSet(LOG_FILE, S_log.c_str());
	Sa_journal.clear();
	cFakeIO* Cp_io = new cFakeIO(7, 5);
	xRun X_run;
	X_run.N_ret = kalden_analysis(Cp_io);
	note("driver done");
	kdUninit(Cp_io);
	logEnd();
	X_run.Sa_log = driverLines(testutil::readFile(S_log));
	return X_run;
}

} // namespace

TEST(Driver, StepsRunInOrderAndSharedAnalysesAreMadeOnce)
{
	installCounting();
	// Pathway analysis, relatedness-based frequencies, the score test, the
	// relationship export and the weight export all ask for the founder
	// frequencies; four of them for the relationship matrix too.
	xRun X_run = runDriver({ "--set", "genes.txt", "--geneset", "sets.txt", "--mdr",
		"--makecov", "--freq", "BLUE", "--vestral", "--scoretest", "--corpair",
		"--makeweight", "--makecor" });

	EXPECT_EQ(X_run.N_ret, 0);
	EXPECT_THAT(Sa_journal, ElementsAre(
		"make varmap",
		"make sets", "run sets",
		"make famstr", "run famstr",
		"make mdr(sets=sets)", "run mdr", "delete mdr",
		"export covariates",
		"make ppp(fam=famstr)", "run ppp", "link ppp",
		"make corr(ppp=ppp)", "run corr",
		"freq by corr",
		"make vestral(sets=sets ppp=ppp)", "run vestral", "delete vestral",
		"export weight ppp",
		// clean-up at the end of the driver; the dataset's link to the
		// founder frequencies goes before the object
		"delete famstr", "delete sets", "delete varmap", "link null", "delete ppp",
		"driver done",
		// the relationship matrix lives until kdUninit, the dataset last
		"delete corr", "delete io"));
	EXPECT_THAT(X_run.Sa_log, ElementsAre(
		"[kalden_analysis] [T] 3 gene set loaded",
		"[kalden_analysis] 7 founders found",
		"[kalden_analysis] [T] MDR analysis performed",
		"[getPPP] [T] PPP calculated",
		"[getCorrelation] [T] Correlation calculated",
		"[kalden_analysis] [T] MAF calculation by correlation",
		"[kalden_analysis] [T] VESTRAL performed",
		"[kalden_analysis] [T] Score test performed"));
	EXPECT_EQ(Cp_anaFamStr, nullptr);
	EXPECT_EQ(Cp_PPP, nullptr);
	EXPECT_EQ(Cp_corr, nullptr);
}

TEST(Driver, OptionsChooseTheSteps)
{
	installCounting();
	struct {
		std::vector<std::string> Sa_args;
		std::vector<std::string> Sa_made;    // makes and runs beyond varmap and famstr
		std::string S_notice;                // a line the log must hold, when given
	} Xa_case[] = {
		// --hmdr is read by the MDR analysis; it does not start it
		{ { "--hmdr", "2" }, {}, "" },
		{ { "--freq", "founder" }, {}, "" },
		{ { "--freq", "blue" }, { "make ppp(fam=famstr)", "run ppp", "make corr(ppp=ppp)",
			"run corr" }, "[kalden_analysis] [T] MAF calculation by correlation" },
		{ { "--gesca2" }, { "make ppp(fam=famstr)", "run ppp",
			"make vestral(sets=null ppp=ppp)", "run vestral" }, "" },
		{ { "--vestralgee", "exchangeable" }, { "make ppp(fam=famstr)", "run ppp",
			"make vestral(sets=null ppp=ppp)", "run vestral" }, "" },
		{ { "--mdr" }, { "make mdr(sets=null)", "run mdr" }, "" },
		{ { "--heritability" }, { "make ppp(fam=famstr)", "run ppp", "make corr(ppp=ppp)",
			"run corr" }, "[kalden_analysis] [T] Heritability-related analyses performed" },
		{ { "--makeblup" }, { "make ppp(fam=famstr)", "run ppp", "make corr(ppp=ppp)",
			"run corr" }, "[kalden_analysis] [T] Heritability-related analyses performed" },
		// pedigree kinship needs no founder frequencies, unless hybrid
		{ { "--kinship", "--scoretest" }, { "make kinship", "run kinship" },
			"[getCorrelation] [T] Kinship coefficient calculated" },
		{ { "--hybrid", "--scoretest" }, { "make ppp(fam=famstr)", "run ppp", "make kinship",
			"run kinship" }, "" },
		// a precomputed file is loaded, not run
		{ { "--cor", "rel.txt", "--kinship", "--makecor" }, { "make ppp(fam=famstr)",
			"run ppp", "make corrfile(path=rel.txt)" }, "[getCorrelation] --kinship detected, "
			"input correlation will be considered as kinship coefficient" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(::testing::PrintToString(X_case.Sa_args));
		xRun X_run = runDriver(X_case.Sa_args);
		EXPECT_EQ(X_run.N_ret, 0);
		std::vector<std::string> Sa_made;
		for (const std::string& S : Sa_journal)
			if ((!S.rfind("make ", 0) || !S.rfind("run ", 0)) && S != "make varmap" &&
				S != "make famstr" && S != "run famstr")
				Sa_made.push_back(S);
		EXPECT_EQ(Sa_made, X_case.Sa_made);
		if (!X_case.S_notice.empty()) {
			EXPECT_THAT(X_run.Sa_log, ::testing::Contains(X_case.S_notice));
		}
	}
}

// The epistasis screens run after MDR when their switches (no option sets
// them) ask for them, with the notice of what ran.
TEST(Driver, EpistasisScreensBehindTheirSwitches)
{
	installCounting();
	struct {
		int B_boost, B_quick;
		const char* S_notice;
	} Xa_case[] = { { 0, 0, nullptr }, { 1, 0, "[kalden_analysis] [T] BOOST analysis performed" },
		{ 0, 1, "[kalden_analysis] [T] Quick epistasis analysis performed" },
		{ 1, 1, "[kalden_analysis] [T] Epistasis analyses performed" } };
	for (const auto& X_case : Xa_case) {
		cBoostAnalysis::B_boost = X_case.B_boost;
		cBoostAnalysis::B_quickEpi = X_case.B_quick;
		xRun X_run = runDriver({ "--mdr" });
		cBoostAnalysis::B_boost = cBoostAnalysis::B_quickEpi = 0;
		auto X_mdr = std::find(Sa_journal.begin(), Sa_journal.end(), "delete mdr");
		auto X_boost = std::find(Sa_journal.begin(), Sa_journal.end(), "make boost");
		if (!X_case.S_notice) {
			EXPECT_EQ(X_boost, Sa_journal.end());
			continue;
		}
		ASSERT_NE(X_boost, Sa_journal.end());
		EXPECT_LT(X_mdr - Sa_journal.begin(), X_boost - Sa_journal.begin());
		EXPECT_THAT(X_run.Sa_log, ::testing::Contains(X_case.S_notice));
	}
}

// TDT and the sibship test run on the family structure when their switches
// (no option sets them) ask for them.
TEST(Driver, FamilyTestsBehindTheirSwitches)
{
	installCounting();
	cTDTanalysis::B_tdt = 1;
	cSDTanalysis::B_sdt = 1;
	xRun X_run = runDriver({});
	cTDTanalysis::B_tdt = 0;
	cSDTanalysis::B_sdt = 0;
	auto X_at = [](const char* S) {
		return std::find(Sa_journal.begin(), Sa_journal.end(), S) - Sa_journal.begin();
	};
	ASSERT_LT(X_at("make tdt(fam=famstr)"), (long)Sa_journal.size());
	EXPECT_LT(X_at("run famstr"), X_at("make tdt(fam=famstr)"));
	EXPECT_LT(X_at("delete tdt"), X_at("make sdt(fam=famstr)"));
	EXPECT_THAT(X_run.Sa_log, ::testing::Contains("[kalden_analysis] [T] TDT analysis performed"));
	EXPECT_THAT(X_run.Sa_log,
		::testing::Contains("[kalden_analysis] [T] Sibship disequilibrium test performed"));
	runDriver({});
	EXPECT_EQ(X_at("make tdt(fam=famstr)"), (long)Sa_journal.size());
}

// Imputation (switches no option sets) asks for the founder frequencies and
// the relationship matrix, and exports only under its second switch.
TEST(Driver, ImputationBehindItsSwitches)
{
	installCounting();
	for (int B_export : { 0, 1 }) {
		SCOPED_TRACE(B_export);
		parseArgs({});
		OPTION()->B_impute = 1;
		OPTION()->B_makeimpute = B_export;
		testutil::TempDir X_dir;
		Sa_journal.clear();
		cFakeIO* Cp_io = new cFakeIO(7, 5);
		kalden_analysis(Cp_io);
		kdUninit(Cp_io);
		auto X_at = [](const char* S) {
			return std::find(Sa_journal.begin(), Sa_journal.end(), S) - Sa_journal.begin();
		};
		ASSERT_LT(X_at("impute by corr"), (long)Sa_journal.size());
		EXPECT_LT(X_at("run corr"), X_at("impute by corr"));
		EXPECT_EQ(X_at("export imputed") < (long)Sa_journal.size(), B_export == 1);
	}
	OPTION()->B_impute = OPTION()->B_makeimpute = 0;
}

TEST(Driver, WithoutADataset)
{
	installCounting();
	testutil::TempDir X_dir;
	parseArgs({});
	std::string S_log = X_dir.file("none.log");
	logSet(LOG_FILE, S_log.c_str());
	EXPECT_EQ(kalden_analysis(nullptr), 1);
	logEnd();
	EXPECT_THAT(driverLines(testutil::readFile(S_log)),
		ElementsAre("[kalden_analysis] No dataset were found, stop analyses"));

	// A relationship file without a dataset is loaded, then put away
	Sa_journal.clear();
	parseArgs({ "--cor", "rel.txt" });
	std::string S_log2 = X_dir.file("cor.log");
	logSet(LOG_FILE, S_log2.c_str());
	EXPECT_EQ(kalden_analysis(nullptr), 1);
	logEnd();
	EXPECT_THAT(Sa_journal, ElementsAre("make corrfile(path=rel.txt)", "delete corrfile"));
	EXPECT_THAT(driverLines(testutil::readFile(S_log2)),
		ElementsAre("[kalden_analysis] [T] Pre-calculated correlation loaded",
			"[kalden_analysis] No dataset were found, stop analyses"));
}

TEST(DriverDeathTest, Halts)
{
	installCounting(0);
	parseArgs({ "--set", "genes.txt" });
	cFakeIO* Cp_io = new cFakeIO(7, 5);
	EXPECT_EXIT(kalden_analysis(Cp_io), ExitedWithCode(1),
		AllOf(HasSubstr("] 0 gene set loaded"),
			HasSubstr("No gene definition left after matching with dataset")));

	// Founder frequencies need the family structure
	EXPECT_EXIT(getPPP(Cp_io), ExitedWithCode(1),
		HasSubstr("SYSERR : Family structure analysis required but not performed"));

	delete Cp_io;
}

TEST(DriverDeathTest, RelationshipConflictsHaltOnlyWhenAsked)
{
	installCounting();
	struct {
		std::vector<std::string> Sa_args;
		const char* S_error;
	} Xa_case[] = {
		{ { "--cor", "r", "--founderonly" },
			"--cor option cannot be used when --founderonly is assigned" },
		{ { "--cor", "r", "--ibs" }, "--cor option cannot be used when --ibs is assigned" },
		{ { "--cor", "r", "--indep" }, "--cor option cannot be used when --indep is assigned" },
		{ { "--cor", "r", "--ktau" }, "--cor option cannot be used when --ktau is assigned" },
		{ { "--cor", "r", "--empktau" },
			"--cor option cannot be used when --empktau is assigned" },
		{ { "--kinship", "--ibs" }, "--ibs option cannot be used when --kinship is assigned" },
		{ { "--hybrid", "--indep" },
			"--indep option cannot be used when --kinship is assigned" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(::testing::PrintToString(X_case.Sa_args));
		// No step asks for the relationship matrix: the run goes through
		xRun X_run = runDriver(X_case.Sa_args);
		EXPECT_EQ(X_run.N_ret, 0);

		std::vector<std::string> Sa_args = X_case.Sa_args;
		Sa_args.push_back("--scoretest");
		parseArgs(Sa_args);
		EXPECT_EXIT(kalden_analysis(new cFakeIO(7, 5)), ExitedWithCode(1),
			HasSubstr(X_case.S_error));
	}
}
