// Dataset finalisation: the steps by their logs and tables on a small
// dataset read by the test reader, the order of the steps (golden log under
// tests/data/final), the halts, and the services no option reaches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "utils/refdata.h"

using namespace TORVEL;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::TempDir;
using testutil::iids;

namespace {

typedef std::unique_ptr<testutil::cMemReader> xData;

// Six samples in four families (F1: A, B and their child C; E has no sex
// and no phenotype), three variants, three missing genotypes.
const char* const S_FAM =
	"F1 A 0 0 1 2\n"
	"F1 B 0 0 2 1\n"
	"F1 C A B 1 2\n"
	"F2 D 0 0 2 1\n"
	"F3 E 0 0 0 -9\n"
	"F4 G 0 0 2 2\n";
const char* const S_BIM =
	"1 v1 0 300\n"
	"1 v2 0 200\n"
	"2 v3 0 50\n";
// Missing: D at v1, C at v2, E at v3
const char* const S_GENO =
	"A A  C C  G T\n"
	"A C  C G  G G\n"
	"C C  0 0  T T\n"
	"0 0  C C  G G\n"
	"A C  G G  0 0\n"
	"C C  C C  G T\n";
// The same without missing genotypes
const char* const S_GENO_FULL =
	"A A  C C  G T\n"
	"A C  C G  G G\n"
	"C C  G G  T T\n"
	"A A  C C  G G\n"
	"A C  G G  G T\n"
	"C C  C C  G T\n";

qcfix::xTexts texts(const std::string& S_fam = S_FAM, const std::string& S_geno = S_GENO,
	const std::string& S_bim = S_BIM)
{
	return { S_fam, S_bim, S_geno };
}

// The log lines of a scope.
class LogCapture {
	TempDir X_dir;
	std::string S_path;
public:
	LogCapture() : S_path(X_dir.file("run.log")) { logSet(LOG_FILE, S_path.c_str()); }
	std::vector<std::string> lines()
	{
		logEnd();
		std::vector<std::string> Sa;
		std::istringstream X_in(testutil::readFile(S_path));
		for (std::string S; std::getline(X_in, S);)
			Sa.push_back(S);
		return Sa;
	}
};

struct xRun {
	xData Cp;
	std::vector<std::string> Sa_log;
};

// Reads the texts with the options (output prefix in the folder), then
// finalises the dataset, keeping the log of finalisation.
xRun finalize(const TempDir& X_dir, std::vector<std::string> Sa_args,
	const qcfix::xTexts& X = texts(), void (*fn_before)(cIO*) = nullptr)
{
	Sa_args.push_back("--out");
	Sa_args.push_back(X_dir.file("res"));
	xRun X_run;
	X_run.Cp = qcfix::makeData(Sa_args, X);
	if (fn_before)
		fn_before(X_run.Cp.get());
	LogCapture X_log;
	X_run.Cp->_finalize();
	X_run.Sa_log = X_log.lines();
	return X_run;
}

std::vector<double> phenoRow(const cIO& C, unsigned p)
{
	return std::vector<double>(C.Ra_pheno[p], C.Ra_pheno[p] + C.N_sample);
}

std::string line(const char* S_func, const std::string& S_msg)
{
	return std::string("[") + S_func + "] " + S_msg;
}
std::string warning(const std::string& S_msg)
{
	return "[_finalize] [WARNING] " + S_msg;
}

void setContinuous(cIO* Cp)
{
	Cp->Ba_isCont[0] = 1;
}

} // namespace

// The steps in their order: the quality-control tables first, then the
// missing sample-list entries, the pre-resize rate, the removal, the
// verbose table, the phenotype summary, the missing lists, the family
// summary, the total rate. The golden holds every line finalisation logs,
// with the scratch folder written <DIR> and elapsed times <T>.
TEST(IOFinal, StepOrderGolden)
{
	TempDir X_dir;
	qcfix::Pool X_pool(2);
	testutil::writeFile(X_dir.file("rem.txt"), "F2 D\nF9 ZZ\n");
	xRun X = finalize(X_dir, { "--remsamp", X_dir.file("rem.txt"), "--freq", "--verbose",
		"--sortpos", "--filmispheno" });
	std::string S_log;
	const std::regex X_time("[0-9.]+(msec|sec)\\.");
	for (std::string S : X.Sa_log) {
		for (size_t N_at; (N_at = S.find(X_dir.path())) != std::string::npos;)
			S.replace(N_at, X_dir.path().size(), "<DIR>");
		S_log += std::regex_replace(S, X_time, "<T>") + "\n";
	}
	EXPECT_EQ(S_log, testutil::readFile(std::string(VESTRAL_TEST_DATA) + "/final/order.log"));
	EXPECT_EQ(testutil::readFile(X_dir.file("res.samplist.miss.lst")), "IID\nF9,ZZ\n");
	EXPECT_EQ(testutil::readFile(X_dir.file("res.stat.sample.lst")),
		testutil::readFile(std::string(VESTRAL_TEST_DATA) + "/final/order.stat.sample.lst"));
	// D by the list while reading, E by --filmispheno here
	EXPECT_THAT(iids(*X.Cp), ElementsAre("A", "B", "C", "G"));
	// v2 (position 200) before v1 (300) on chromosome 1
	ASSERT_EQ(X.Cp->N_vrt, 3u);
	EXPECT_STREQ(X.Cp->Xa_vrt[0].name, "v2");
	EXPECT_STREQ(X.Cp->Xa_vrt[1].name, "v1");
}

// An inline list stops the run at a keyword that matched nobody; a file
// list reports the same entry in "samplist.miss.lst" and goes on.
TEST(IOFinal, SampleListKeywords)
{
	TempDir X_dir;
	EXPECT_EXIT(finalize(X_dir, { "--remsamp", "B,NOBODY" }), ExitedWithCode(1),
		HasSubstr("Sample filtering keyword [NOBODY] looks invalid (stopped by [B,NOBODY])"));
	EXPECT_EXIT(finalize(X_dir, { "--selsamp", "A,C,XX" }), ExitedWithCode(1),
		HasSubstr("Sample filtering keyword [XX] looks invalid (stopped by [A,C,XX])"));

	// Every keyword matched: no table, the samples go
	xRun X = finalize(X_dir, { "--remsamp", "B,G" });
	EXPECT_THAT(iids(*X.Cp), ElementsAre("A", "C", "D", "E"));
	EXPECT_FALSE(std::ifstream(X_dir.file("res.samplist.miss.lst")).good());

	testutil::writeFile(X_dir.file("sel.txt"), "F1 A\nF7 Q1\nF1 C\nF7 Q0\n");
	xRun Y = finalize(X_dir, { "--selsamp", X_dir.file("sel.txt") });
	EXPECT_THAT(iids(*Y.Cp), ElementsAre("A", "C"));
	EXPECT_EQ(testutil::readFile(X_dir.file("res.samplist.miss.lst")), "IID\nF7,Q0\nF7,Q1\n");
	EXPECT_THAT(Y.Sa_log, Contains(line("_finalize",
		"Sample [F7,Q1] listed in sample list, but not exists in dataset")));
	EXPECT_THAT(Y.Sa_log, Contains(line("_finalize",
		"[2] samples from sample list are missing in dataset")));
	EXPECT_THAT(Y.Sa_log, Contains("[_finalize] [OUTPUT] Samples in sample list but not in "
		"dataset are exported to [" + X_dir.file("res") + ".samplist.miss.lst]"));
}

// The codes of the options become 1 (case) and 0 (control); a dichotomous
// value that is neither, nor -9, stops the run.
TEST(IOFinal, DichotomousCoding)
{
	struct {
		std::vector<std::string> Sa_args;
		const char* S_phe;      // phenotypes of the six samples
		std::vector<double> Ra_want;
		const char* S_summary;
	} Xa_case[] = {
		// 0 is left by the recoding and counted as a control
		{ {}, "0 1 2 2 -9 1", { 0, 0, 1, 1, -9, 0 },
			"[2] cases, [3] controls, and [1] missings" },
		{ { "--1case" }, "0 1 1 0 -9 0", { 0, 1, 1, 0, -9, 0 },
			"[2] cases, [3] controls, and [1] missings" },
		{ { "--cact", "7,3" }, "3 7 7 0 3 -9", { 0, 1, 1, 0, 0, -9 },
			"[2] cases, [3] controls, and [1] missings" },
	};
	for (auto& X : Xa_case) {
		std::istringstream X_phe(X.S_phe);
		std::string S_fam, S_line, S_v;
		std::istringstream X_fam(S_FAM);
		while (std::getline(X_fam, S_line) && X_phe >> S_v)
			S_fam += S_line.substr(0, S_line.rfind(' ')) + " " + S_v + "\n";
		TempDir X_dir;
		xRun R = finalize(X_dir, X.Sa_args, texts(S_fam));
		EXPECT_EQ(phenoRow(*R.Cp, 0), X.Ra_want) << X.S_phe;
		EXPECT_THAT(R.Sa_log, Contains(line("_finalize",
			std::string("Binary phenotype [PHENOTYPE] have ") + X.S_summary)));
	}
	TempDir X_dir;
	std::string S_bad = S_FAM;
	S_bad.replace(S_bad.find("F4 G 0 0 2 2"), 12, "F4 G 0 0 2 3");
	EXPECT_EXIT(finalize(X_dir, {}, texts(S_bad)), ExitedWithCode(1),
		HasSubstr("Invalid phenotype value [3] found"));
}

// The rate lines with their counts, the empty cases, and the full-genotype
// flag.
TEST(IOFinal, GenotypingRate)
{
	TempDir X_dir;
	qcfix::Pool X_pool(2);
	// No removal, no trigger: no resize, hence no pre-resize line. The same
	// data written as f.ped (FAM columns, then genotypes) and f.map (the BIM
	// lines): `plink1.9 --file f --make-bed --allow-no-sex` logs
	// "Total genotyping rate is 0.833333." and "3 are cases and 2 are
	// controls.  (1 phenotype is missing.)"
	xRun X = finalize(X_dir, {});
	EXPECT_THAT(X.Sa_log, Contains(line("_finalize", "Total genotyping rate : 83.33% [15/18]")));
	EXPECT_THAT(X.Sa_log, Contains(line("_finalize",
		"Binary phenotype [PHENOTYPE] have [3] cases, [2] controls, and [1] missings")));
	EXPECT_THAT(X.Sa_log, Not(Contains(HasSubstr("Pre-resize"))));
	EXPECT_EQ(X.Cp->B_fullGeno, 0);

	// Removing E (one missing) here: 15/18 before, 13/15 after
	xRun Y = finalize(X_dir, { "--filmispheno" });
	EXPECT_THAT(Y.Sa_log, Contains(line("_finalize",
		"Pre-resize genotyping rate : 83.33% [15/18]")));
	EXPECT_THAT(Y.Sa_log, Contains(line("_finalize", "Total genotyping rate : 86.67% [13/15]")));

	xRun Z = finalize(X_dir, {}, texts(S_FAM, S_GENO_FULL));
	EXPECT_THAT(Z.Sa_log, Contains(line("_finalize", "Total genotyping rate : 100.00% [18/18]")));
	EXPECT_THAT(Z.Sa_log, Contains(line("_finalize",
		"This dataset have full genotypes, so analysis speed will be boosted!")));
	EXPECT_EQ(Z.Cp->B_fullGeno, 1);

	// No variant kept by the reader, a resize asked for, --nodata keeping
	// the dataset: the warning, and no 0/0 rate anywhere
	xRun V = finalize(X_dir, { "--chr", "5", "--sortpos", "--nodata" });
	EXPECT_EQ(V.Cp->N_vrt, 0u);
	EXPECT_THAT(V.Sa_log, Contains(warning("No variant found in the dataset")));
	EXPECT_THAT(V.Sa_log, Contains(line("_finalize", "No genotype detected")));
	EXPECT_THAT(V.Sa_log, Contains(HasSubstr("full genotypes")));
	EXPECT_THAT(V.Sa_log, Not(Contains(HasSubstr("nan"))));

	// Every variant removed by a frequency filter (kept going by --nodata):
	// the pre-resize rate still counts them, then nothing is left
	xRun W = finalize(X_dir, { "--filmaf", "[0,1]", "--nodata" });
	EXPECT_EQ(W.Cp->N_vrt, 0u);
	EXPECT_THAT(W.Sa_log, Contains(line("_finalize",
		"Pre-resize genotyping rate : 83.33% [15/18]")));
	EXPECT_THAT(W.Sa_log, Contains(line("_finalize", "No genotype detected")));

	// Every sample removed: the pre-resize line cannot divide by S x V = 0
	// either (guards the 0/0 rate of an empty sample set)
	xRun S = finalize(X_dir, { "--selsamp", "A" }, texts(S_FAM, S_GENO),
		[](cIO* Cp) {
			Cp->Ba_sampMark.assign(Cp->N_sample, 1);
			Cp->N_sampMarked = Cp->N_sample;
		});
	EXPECT_EQ(S.Cp->N_sample, 0u);
	EXPECT_THAT(S.Sa_log, Contains(line("_finalize", "No genotype detected")));
	xData Cp_empty = qcfix::makeData({}, texts(S_FAM, S_GENO));
	Cp_empty->N_sample = 0;
	LogCapture X_log;
	Cp_empty->_printGenoRate("Pre-resize", true);
	EXPECT_THAT(X_log.lines(), Contains(warning("No sample found in the dataset")));
	Cp_empty->N_sample = 6;
}

// --phenostdize divides continuous phenotypes by their s.d.; too few
// values, no spread and dichotomous phenotypes are left unchanged.
// s.d. reference: Rscript -e 'sprintf("%.17g", sd(c(1.5,2,4.5,3)))'
// -> 1.3228756555322954
TEST(IOFinal, PhenoStandardisation)
{
	auto famWith = [](const std::vector<std::string>& Sa_phe) {
		std::string S_fam, S_line;
		std::istringstream X_fam(S_FAM);
		for (size_t i = 0; std::getline(X_fam, S_line); i++)
			S_fam += S_line.substr(0, S_line.rfind(' ')) + " " + Sa_phe[i] + "\n";
		return S_fam;
	};
	const double R_sd = 1.3228756555322954;
	TempDir X_dir;
	xRun X = finalize(X_dir, { "--phenostdize" },
		texts(famWith({ "1.5", "2", "-9", "4.5", "3", "-9" })), setContinuous);
	std::vector<double> Ra = phenoRow(*X.Cp, 0);
	std::vector<double> Ra_want = { 1.5 / R_sd, 2 / R_sd, -9, 4.5 / R_sd, 3 / R_sd, -9 };
	for (size_t i = 0; i < Ra.size(); i++)
		EXPECT_NEAR(Ra[i], Ra_want[i], 1e-15) << i;
	EXPECT_THAT(X.Sa_log, Contains(line("_finalize",
		"Phenotype [PHENOTYPE] standardized by s.d.[1.32288] from [4] samples")));

	struct {
		std::vector<std::string> Sa_phe;
		const char* S_warn;
	} Xa_case[] = {
		{ { "-9", "-9", "2.5", "-9", "-9", "-9" },
			"Phenotype [PHENOTYPE] cannot be standardized (s.d.[nan] from [1] samples), left "
			"unchanged" },
		{ { "2.5", "2.5", "-9", "2.5", "2.5", "2.5" },
			"Phenotype [PHENOTYPE] cannot be standardized (s.d.[0] from [5] samples), left "
			"unchanged" },
	};
	// Dividing by a NaN or zero s.d. would turn every value into NaN or
	// infinity: the phenotype stays as it was
	for (auto& C : Xa_case) {
		xRun Y = finalize(X_dir, { "--phenostdize" }, texts(famWith(C.Sa_phe)), setContinuous);
		EXPECT_THAT(Y.Sa_log, Contains(warning(C.S_warn)));
		for (size_t i = 0; i < 6; i++)
			EXPECT_EQ(Y.Cp->Ra_pheno[0][i], atof(C.Sa_phe[i].c_str()));
	}
	// Dividing 1/0 would leave values that are neither case nor control
	xRun Z = finalize(X_dir, { "--phenostdize" });
	EXPECT_THAT(phenoRow(*Z.Cp, 0), ElementsAre(1, 0, 1, 0, -9, 1));
	EXPECT_THAT(Z.Sa_log, Contains("[_finalize] [NOTE] Phenotype [PHENOTYPE] is dichotomous, "
		"--phenostdize leaves it unchanged"));
}

// Phenotypes from the sample-variable file: the count check, the names of
// the file, a 0 kept as written but reported, the filters applied by the
// loader, --filcase with several phenotypes.
TEST(IOFinal, SampleVariables)
{
	TempDir X_dir;
	testutil::writeFile(X_dir.file("sv.txt"),
		"FID IID Q B\nF1 A 0 2\nF1 B 1 1\nF1 C 2 2\nF2 D 0 -9\nF3 E 1 1\nF4 G 2 1\n");
	xRun X = finalize(X_dir, { "--sampvar", X_dir.file("sv.txt"), "--pname", "Q,B" });
	ASSERT_EQ(X.Cp->N_pheno, 2u);
	EXPECT_EQ(X.Cp->Xa_pheno[0].S_name, "Q");
	EXPECT_EQ(X.Cp->Xa_pheno.size(), 2u);
	EXPECT_THAT(phenoRow(*X.Cp, 0), ElementsAre(0, 1, 2, 0, 1, 2));
	EXPECT_THAT(phenoRow(*X.Cp, 1), ElementsAre(1, 0, 1, -9, 0, 0));
	EXPECT_THAT(X.Sa_log, Contains(warning(
		"Phenotype [Q] has [2] samples with value 0, kept as a value (PLINK reads 0 as missing)")));
	EXPECT_THAT(X.Sa_log, Contains(line("_finalize",
		"Binary phenotype [B] have [2] cases, [3] controls, and [1] missings")));
	EXPECT_THAT(X.Sa_log, Not(Contains(HasSubstr("Phenotype [B] has"))));

	EXPECT_EXIT(finalize(X_dir, { "--sampvar", X_dir.file("sv.txt"), "--pname", "Q,B",
		"--filcase" }), ExitedWithCode(1),
		HasSubstr("[--filcase/--filcontrol] option is not allowed when [multiple phenotype "
			"assignment]"));

	// The loader saw another sample count than the dataset has
	xData Cp = qcfix::makeData({}, texts());
	Cp->N_sampVarSample = 5;
	EXPECT_EXIT(Cp->_checkSampVarCount(), ExitedWithCode(1),
		HasSubstr("# of samples in alternative phenotype file[5] is not same with dataset[6]!"));
	Cp->N_sampVarSample = 6;
	Cp->_checkSampVarCount();
	Cp->N_sampVarSample = 0;
	Cp->_checkSampVarCount();
}

// Phenotype filters on the raw codes, the default names, the option
// conflicts, the single-valued warning.
TEST(IOFinal, PhenotypeFiltersAndChecks)
{
	TempDir X_dir;
	struct {
		std::vector<std::string> Sa_args;
		std::vector<std::string> Sa_kept;
	} Xa_case[] = {
		{ { "--filcase" }, { "B", "D", "E" } },
		{ { "--filcontrol" }, { "A", "C", "E", "G" } },
		{ { "--filmispheno" }, { "A", "B", "C", "D", "G" } },
		{ { "--filcontrol", "--filmispheno" }, { "A", "C", "G" } },
	};
	for (auto& C : Xa_case) {
		xRun X = finalize(X_dir, C.Sa_args);
		EXPECT_EQ(iids(*X.Cp), C.Sa_kept);
		ASSERT_EQ(X.Cp->Xa_pheno.size(), 1u);
		EXPECT_EQ(X.Cp->Xa_pheno[0].S_name, "PHENOTYPE");
	}
	// A continuous first phenotype is kept whatever --filcase says
	xRun Y = finalize(X_dir, { "--filcase" }, texts(), setContinuous);
	EXPECT_EQ(Y.Cp->N_sample, 6u);

	xRun Z = finalize(X_dir, {}, texts(), [](cIO* Cp) {
		Cp->setPhenoBuf(3);
		for (unsigned i = 0; i < Cp->N_sample; i++) {
			Cp->Ra_pheno[0][i] = i ? 5.0 : -9.0;    // first missing: not single-valued
			Cp->Ra_pheno[1][i] = i % 2 ? -9.0 : 2.0; // single value 2 (a case)
			Cp->Ra_pheno[2][i] = 2.0 + i % 2;
			Cp->Ba_isCont[0] = Cp->Ba_isCont[2] = 1;
		}
	});
	std::vector<std::string> Sa_names;
	for (const _xPheno& X : Z.Cp->Xa_pheno)
		Sa_names.push_back(X.S_name);
	EXPECT_THAT(Sa_names, ElementsAre("PHENOTYPE1", "PHENOTYPE2", "PHENOTYPE3"));
	EXPECT_THAT(Z.Sa_log, Contains(warning(
		"Phenotype [PHENOTYPE2] consists of single value [2], cannot continue!")));
	EXPECT_THAT(Z.Sa_log, Contains(warning(
		"At least one of phenotype have problem, please check it!")));
	EXPECT_THAT(Z.Sa_log, Not(Contains(HasSubstr("[PHENOTYPE1] consists"))));
	EXPECT_THAT(Z.Sa_log, Contains(line("_finalize",
		"Continuous phenotype [PHENOTYPE1] have [1] missings")));

	EXPECT_EXIT(finalize(X_dir, { "--filsample", "X>1", "--incsample", "X<3" }),
		ExitedWithCode(1), HasSubstr("[--filsample] option and [--incsample] option are "
			"mutually exclusive!"));
	EXPECT_EXIT(finalize(X_dir, { "--filcontrol" }, texts(), [](cIO* Cp) {
		Cp->setPhenoBuf(2); }), ExitedWithCode(1),
		HasSubstr("[--filcase/--filcontrol] option is not allowed when [multiple phenotype "
			"assignment]"));
}

// The per-sample tables: the complete-genotype markers, the missing lists,
// the family summary.
TEST(IOFinal, SampleTables)
{
	TempDir X_dir;
	xRun X = finalize(X_dir, {});
	std::vector<int> Na_complete;
	for (const xSample* Xp : X.Cp->Xa_sample)
		Na_complete.push_back(Xp->B_isComplete);
	EXPECT_THAT(Na_complete, ElementsAre(1, 1, 0, 0, 0, 1));
	EXPECT_EQ(testutil::readFile(X_dir.file("res.miss.pheno.lst")), "FID\tIID\nF3\tE\n");
	EXPECT_EQ(testutil::readFile(X_dir.file("res.miss.sex.lst")), "FID\tIID\nF3\tE\n");
	EXPECT_THAT(X.Sa_log, Contains(line("_finalize",
		"Found that [1] samples having at least one missing phenotype")));
	EXPECT_THAT(X.Sa_log, Contains("[_finalize] [OUTPUT] List of them exported to [" +
		X_dir.file("res") + ".miss.sex.lst]"));
	EXPECT_THAT(X.Sa_log, Contains(line("_finalize", "4 family read")));
	EXPECT_THAT(X.Sa_log, Contains(line("_finalize", "6[?] individuals read")));

	// A marker other than 0/-1 is refused
	EXPECT_EXIT(finalize(X_dir, {}, texts(), [](cIO* Cp) { Cp->Xa_sample[1]->B_isComplete = 3; }),
		ExitedWithCode(1), HasSubstr("Missingness of sample [F1:B] have invalid value [3]"));

	// Without a phenotype the verbose table has no value to show (reading
	// row 0 of an empty matrix would be out of bounds)
	xRun Y = finalize(X_dir, { "--verbose" }, texts(), [](cIO* Cp) { Cp->setPhenoBuf(0); });
	EXPECT_EQ(testutil::readFile(X_dir.file("res.stat.sample.lst")),
		"IDX\tFILEIDX\tFID\tIID\tPHENO\n0\t0\tF1\tA\tNA\n1\t1\tF1\tB\tNA\n2\t2\tF1\tC\tNA\n"
		"3\t3\tF2\tD\tNA\n4\t4\tF3\tE\tNA\n5\t5\tF4\tG\tNA\n");
	EXPECT_TRUE(Y.Cp->Xa_pheno.empty());
}

// ---- Services without an option ----

TEST(IOFinalDormant, Masking)
{
	TempDir X_dir;
	srand(3);
	xData Cp = qcfix::makeData({ "--out", X_dir.file("res") }, texts(S_FAM, S_GENO_FULL));
	EXPECT_EQ(Cp->_maskGenotypes(0.5), 9u);
	uint64_t N_miss = 0;
	for (unsigned i = 0; i < Cp->N_sample; i++)
		for (unsigned v = 0; v < Cp->N_vrt; v++)
			N_miss += Cp->Na_data[i][v] == -9;
	// Draws may hit the same cell: the count follows what became missing
	EXPECT_EQ(Cp->N_missGeno, N_miss);
	EXPECT_GT(N_miss, 0u);
	EXPECT_EQ(Cp->_maskGenotypes(4), 4u);
	EXPECT_EQ(Cp->_maskGenotypes(0), 0u);

	EXPECT_EQ(Cp->_maskPhenotypes(2), 2u);
	unsigned N_na = 0;
	for (unsigned i = 0; i < Cp->N_sample; i++)
		N_na += Cp->Ra_pheno[0][i] == -9.0;
	EXPECT_GE(N_na, 2u);  // E was missing already
	EXPECT_LE(N_na, 3u);
}

// Variants named "rs..." (either case) against the species' reference BED
// files of the cache (1-based position = BED end): unknown and misplaced ones
// are listed; a species without files lists every one as unknown.
TEST(IOFinalDormant, ReferenceCheck)
{
	struct xRootGuard {
		std::string S_old = D()->getRoot() ? D()->getRoot() : "";
		~xRootGuard()
		{
			OPTION()->B_refcheck = 0;
			D()->init(S_old.c_str());
		}
	} X_guard;
	const std::string S_bim = "1 rs1 0 300\n1 RS2 0 200\n2 rs3 0 50\n";
	struct {
		std::vector<std::string> Sa_args;
		std::vector<std::string> Sa_rows;  // "chr name pos" and the verdict
	} Xa_case[] = {
		{ {}, { "1\tRS2\t200\tPOSITION_ERR[11]", "2\trs3\t50\tRSID_NOT_EXIST" } },
		{ { "--species", "mouse" }, { "1\trs1\t300\tRSID_NOT_EXIST",
			"1\tRS2\t200\tRSID_NOT_EXIST", "2\trs3\t50\tRSID_NOT_EXIST" } },
	};
	for (const auto& X_c : Xa_case) {
		SCOPED_TRACE(testing::PrintToString(X_c.Sa_args));
		TempDir X_dir;
		const std::string S_ref = X_dir.file("root/snp/organisms/human_9606/BED");
		ASSERT_EQ(system(("mkdir -p '" + S_ref + "'").c_str()), 0);
		testutil::writeFile(S_ref + "/bed_chr_1.bed.gz", "chr1\t299\t300\trs1\nchr1\t10\t11\trs2\n"
			"chr1\t5\t200\tx2\n");
		D()->init(X_dir.file("root").c_str());
		xRun X = finalize(X_dir, X_c.Sa_args, texts(S_FAM, S_GENO, S_bim),
			[](cIO*) { OPTION()->B_refcheck = 1; });
		std::vector<std::string> Sa_exp;
		for (const std::string& S : X_c.Sa_rows) {
			// The second allele sits before the verdict
			size_t N_tab = S.rfind('\t');
			std::string S_name = S.substr(S.find('\t') + 1);
			S_name = S_name.substr(0, S_name.find('\t'));
			char C_al2 = 0;
			for (const xVariant& V : X.Cp->Xa_vrt)
				if (S_name == V.name)
					C_al2 = V.al2;
			Sa_exp.push_back(S.substr(0, N_tab) + "\t" + std::string(1, C_al2) + S.substr(N_tab));
		}
		std::vector<std::string> Sa_got;
		std::istringstream X_in(testutil::readFile(X_dir.file("res.rs.invalid.lst")));
		for (std::string S; std::getline(X_in, S);)
			Sa_got.push_back(S);
		EXPECT_EQ(Sa_got, Sa_exp);
		EXPECT_THAT(X.Sa_log, Contains(HasSubstr("[WARNING] [" + std::to_string(Sa_exp.size()) +
			"] variants marked as unmatch with reference information")));
	}
}

TEST(IOFinalDormant, SampleWeights)
{
	TempDir X_dir;
	xData Cp = qcfix::makeData({ "--out", X_dir.file("res") }, texts());
	testutil::writeFile(X_dir.file("w.txt"), "F1 A 2\nF9 NOPE 3\nF2 D 0.5\n");
	Cp->_loadSampleWeight(X_dir.file("w.txt").c_str());
	ASSERT_EQ(Cp->Ra_sampWeight.size(), 6u);
	std::vector<double> Ra(Cp->Ra_sampWeight.get(), Cp->Ra_sampWeight.get() + 6);
	EXPECT_THAT(Ra, ElementsAre(0.5, -9, -9, 2, -9, -9));

	struct {
		const char* S_file;
		const char* S_err;
	} Xa_bad[] = {
		{ "F1 A x1\n", "Invalid weight value [x1] in line [1]" },
		{ "F1 A 1\nF1 B 0\n", "Sample weight of [F1::B] cannot be zero" },
	};
	for (auto& X : Xa_bad) {
		testutil::writeFile(X_dir.file("bad.txt"), X.S_file);
		EXPECT_EXIT(Cp->_loadSampleWeight(X_dir.file("bad.txt").c_str()), ExitedWithCode(1),
			HasSubstr(X.S_err));
	}
	EXPECT_EXIT(Cp->_loadSampleWeight("0.5"), ExitedWithCode(1),
		HasSubstr("INvalid sample weighting value [0.5]"));
	// A weight vector that no longer fits the samples stops finalisation
	EXPECT_EXIT({
		xData Cq = qcfix::makeData({ "--out", X_dir.file("res"), "--remsamp", "A" }, texts());
		Cq->Ra_sampWeight.init(6);
		Cq->_finalize();
	}, ExitedWithCode(1), HasSubstr("Sample weight #[6] is not match with final sample size[5]"));
}

TEST(IOFinalDormant, VariantsAsCovariates)
{
	TempDir X_dir;
	xData Cp = qcfix::makeData({ "--out", X_dir.file("res") }, texts());
	Cp->_variantToCov("v3,v1");
	ASSERT_EQ(Cp->N_cov, 2u);
	EXPECT_STREQ(Cp->Xa_cov[0].S_name, "VARIANT_v3");
	EXPECT_STREQ(Cp->Xa_cov[1].S_name, "VARIANT_v1");
	for (unsigned i = 0; i < Cp->N_sample; i++) {
		EXPECT_EQ(Cp->Ra_cov[0][i], (double)Cp->Na_data[i][2]);
		EXPECT_EQ(Cp->Ra_cov[1][i], (double)Cp->Na_data[i][0]);
	}
	EXPECT_EXIT(Cp->_variantToCov("v2,v9"), ExitedWithCode(1),
		HasSubstr("Variant [v9] in --variant2cov is not exists in the dataset"));
}

// Reference: /usr/bin/python3 -c "from scipy.stats import norm;
// print([repr(norm.ppf((k+0.5)/5)) for k in range(5)])"
TEST(IOFinalDormant, InverseNormal)
{
	TempDir X_dir;
	xData Cp = qcfix::makeData({ "--out", X_dir.file("res") }, texts());
	EXPECT_EXIT(Cp->_invnormPhenotypes(), ExitedWithCode(1),
		HasSubstr("[1]th phenotype is dichotomous, --invnorm cannot be applied!"));
	const double Ra_in[] = { 3.0, 1.0, -9.0, 7.0, 3.0, 0.5 };
	const double Ra_q[] = { -1.2815515655446004, -0.5244005127080409, 0.0,
		0.5244005127080407, 1.2815515655446004 };
	Cp->Ba_isCont[0] = 1;
	std::copy(Ra_in, Ra_in + 6, Cp->Ra_pheno[0]);
	Cp->_invnormPhenotypes();
	// Ranks: 0.5 -> 0, 1 -> 1, the tied 3s -> 2 and 3 in sample order, 7 -> 4
	const double Ra_want[] = { Ra_q[2], Ra_q[1], -9.0, Ra_q[4], Ra_q[3], Ra_q[0] };
	for (unsigned i = 0; i < 6; i++)
		EXPECT_NEAR(Cp->Ra_pheno[0][i], Ra_want[i], 1e-14) << i;
}

TEST(IOFinalDormant, GenotypeAndAlleleUpdates)
{
	TempDir X_dir;
	xData Cp = qcfix::makeData({ "--out", X_dir.file("res") }, texts());
	testutil::writeFile(X_dir.file("g.txt"), "2 1 0\n-9 0 0\n");
	Cp->_updateGenotype(X_dir.file("g.txt").c_str());
	EXPECT_THAT(std::vector<int>(Cp->Na_data[0], Cp->Na_data[0] + 3), ElementsAre(2, 1, 0));
	EXPECT_THAT(std::vector<int>(Cp->Na_data[1], Cp->Na_data[1] + 3), ElementsAre(-9, 0, 0));
	// The counts follow: B gained one, the other two of the fixture stay
	// (a stale count would report a wrong genotyping rate)
	EXPECT_EQ(Cp->N_missGeno, 4u);
	EXPECT_EQ(Cp->Xa_vrt[0].nmis, 2u);
	EXPECT_EQ(Cp->Xa_sample[1]->B_isComplete, -1);
	EXPECT_EQ(Cp->Xa_sample[0]->B_isComplete, 0);
	// A byte other than 0, 1, 2, -9 would be counted as a genotype by every
	// later pass
	testutil::writeFile(X_dir.file("g.txt"), "2 1 7\n");
	EXPECT_EXIT(Cp->_updateGenotype(X_dir.file("g.txt").c_str()), ExitedWithCode(1),
		HasSubstr("Invalid genotype [7] in line [1]"));

	char C_v1a1 = Cp->Xa_vrt[0].al1, C_v1a2 = Cp->Xa_vrt[0].al2;
	ASSERT_EQ(C_v1a1, 'A');
	ASSERT_EQ(C_v1a2, 'C');
	testutil::writeFile(X_dir.file("a.txt"), "v1 A C T G\nv9 A C G T\n");
	Cp->_updateAllele(X_dir.file("a.txt").c_str());
	EXPECT_EQ(Cp->Xa_vrt[0].al1, 'T');
	EXPECT_EQ(Cp->Xa_vrt[0].al2, 'G');
	testutil::writeFile(X_dir.file("a.txt"), "v1 A C T\n");
	EXPECT_EXIT(Cp->_updateAllele(X_dir.file("a.txt").c_str()), ExitedWithCode(1),
		HasSubstr("have invalid number of columns [rsid\torig_al1\torig_al2\tupd_al1\tupd_al2]"));
}

TEST(IOFinalDormant, RandomPhenotypesAndInbreeding)
{
	TempDir X_dir;
	xData Cp = qcfix::makeData({ "--out", X_dir.file("res") }, texts());
	srand(5);
	Cp->_randomPhenotypes(0);
	for (unsigned i = 0; i < Cp->N_sample; i++)
		EXPECT_TRUE(Cp->Ra_pheno[0][i] == 1.0 || Cp->Ra_pheno[0][i] == 2.0);
	Cp->_randomPhenotypes(2);
	ASSERT_EQ(Cp->N_pheno, 2u);
	EXPECT_EQ(Cp->Ba_isCont[1], 1);
	for (unsigned i = 0; i < Cp->N_sample; i++)
		EXPECT_TRUE(std::isfinite(Cp->Ra_pheno[1][i]));

	qcfix::Pool X_pool(1);
	Cp->_exportInbreeding();
	auto Xa = qcfix::readTable(X_dir.file("res.inbreed.coef.res"));
	ASSERT_EQ(Xa.size(), 7u);
	EXPECT_THAT(Xa[0], ElementsAre("FID", "IID", "OBSHOM", "EXPHOM", "MAC", "F"));
	EXPECT_EQ(Xa[1][1], "A");
}
