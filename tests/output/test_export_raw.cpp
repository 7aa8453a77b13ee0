// Raw genotype tables and the MDR layout: the additive table against
// plink1.9 --recode A on tests/data/export (make_export.sh), the codings,
// the MDR rows, the split and dormant forms, dosages, --model and the
// refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "input/plink.h"
#include "support/mem_reader.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::Contains;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::cMemReader;
using testutil::parseOptions;
using testutil::readFile;

namespace {

const char* const S_FAM =
	"F1 DAD 0 0 1 2\n"
	"F1 MOM 0 0 2 1\n"
	"F1 KID DAD MOM 0 2\n"
	"F2 SOLO 0 0 2 1\n";
const char* const S_BIM = "1 v1 0 100\n1 v2 0 200\nX v3 0 300\n";

// Four samples, three variants; frequencies computed before the genotypes
// and phenotypes are set by hand, so that they are exported as they stand.
std::unique_ptr<cMemReader> loadSet(const std::vector<std::string>& Sa_opts)
{
	parseOptions(Sa_opts);
	std::string S_geno;
	for (int i = 0; i < 4; i++)
		S_geno += "A A A A A A\n";
	std::unique_ptr<cMemReader> Cp(new cMemReader(S_FAM, S_BIM, S_geno));
	Cp->getMAF();
	// v1: 0 1 2 .   v2: 2 . 0 1   v3: 1 1 0 2
	const int Na_g[3][4] = { { 0, 1, 2, -9 }, { 2, -9, 0, 1 }, { 1, 1, 0, 2 } };
	for (int v = 0; v < 3; v++)
		for (int i = 0; i < 4; i++)
			Cp->Na_data[i][v] = (signed char)Na_g[v][i];
	const double Ra_phe[4] = { 1, 0, -9, 1 };
	memcpy(Cp->Ra_pheno[0], Ra_phe, sizeof(Ra_phe));
	return Cp;
}

// A plink --recode A table in our layout: allele suffixes dropped from the
// header, the unknown sex 0 written -9.
std::string fromPlinkRaw(const std::string& S_text)
{
	std::istringstream X_in(S_text);
	std::string S_out, S_line;
	bool B_head = true;
	while (std::getline(X_in, S_line)) {
		std::istringstream X_line(S_line);
		std::string S_tok;
		std::vector<std::string> Sa;
		while (X_line >> S_tok)
			Sa.push_back(S_tok);
		for (size_t k = 0; k < Sa.size(); k++) {
			if (B_head && k >= 6)
				Sa[k] = Sa[k].substr(0, Sa[k].rfind('_'));
			if (!B_head && k == 4 && Sa[k] == "0")
				Sa[k] = "-9";
			S_out += (k ? " " : "") + Sa[k];
		}
		S_out += "\n";
		B_head = false;
	}
	return S_out;
}

} // namespace

// The additive table of the export fixture equals plink1.9's --recode A of
// the same files (the minor allele counted, missing as NA).
TEST(ExportRAW, AdditiveEqualsPlink)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	parseOptions({ "--out", S_pre });
	registerPlinkReader();
	std::unique_ptr<cIO> Cp(cIO::summon(FT_BED,
		(std::string(VESTRAL_TEST_DATA) + "/export/exp").c_str(), 0));
	Cp->_finalize();
	Cp->exportRAW(0);
	EXPECT_EQ(readFile(S_pre + ".raw"), fromPlinkRaw(readFile(std::string(VESTRAL_TEST_DATA) +
		"/export/ref_rawA.raw")));
}

// Genotypes 0, 1, 2 and missing in each coding; the missing text; the MDR
// rows (no identifiers, tab after every value, class 1 for a case only,
// samples of missing phenotype left out).
TEST(ExportRAW, Codings)
{
	const std::string S_head = "FID IID PAT MAT SEX PHENOTYPE v1 v2 v3\n";
	struct {
		int N_mode;
		std::vector<std::string> Sa_opts;
		std::string S_want;
	} Xa_case[] = {
		{ 0, {}, S_head + "F1 DAD 0 0 1 2 0 2 1\nF1 MOM 0 0 2 1 1 NA 1\n"
			"F1 KID DAD MOM -9 -9 2 0 0\nF2 SOLO 0 0 2 2 NA 1 2\n" },
		{ 1, {}, S_head + "F1 DAD 0 0 1 2 0 1 1\nF1 MOM 0 0 2 1 1 NA 1\n"
			"F1 KID DAD MOM -9 -9 1 0 0\nF2 SOLO 0 0 2 2 NA 1 1\n" },
		{ 2, { "--outmisgeno", "." }, S_head + "F1 DAD 0 0 1 2 0 1 0\nF1 MOM 0 0 2 1 0 . 0\n"
			"F1 KID DAD MOM -9 -9 1 0 0\nF2 SOLO 0 0 2 2 . 0 1\n" },
		{ 3, {}, "v1\tv2\tv3\tClass\n0\t2\t1\t1\n1\tNA\t1\t0\nNA\t1\t2\t1\n" },
		{ 0, { "--outmispheno", "NA" }, S_head + "F1 DAD 0 0 1 2 0 2 1\nF1 MOM 0 0 2 1 1 NA 1\n"
			"F1 KID DAD MOM -9 NA 2 0 0\nF2 SOLO 0 0 2 2 NA 1 2\n" },
	};
	for (auto& X : Xa_case) {
		testutil::TempDir X_dir;
		std::string S_pre = X_dir.file("res");
		std::vector<std::string> Sa_opts = { "--out", S_pre };
		Sa_opts.insert(Sa_opts.end(), X.Sa_opts.begin(), X.Sa_opts.end());
		auto Cp = loadSet(Sa_opts);
		testutil::LogCapture X_log(X_dir.file("run.log"));
		Cp->exportRAW(X.N_mode);
		std::vector<std::string> Sa_log = X_log.lines();
		EXPECT_EQ(readFile(S_pre + ".raw"), X.S_want) << X.N_mode;
		EXPECT_THAT(Sa_log, Contains(HasSubstr("Final dataset is exported with [" + S_pre +
			".raw]")));
		EXPECT_THAT(Sa_log, Contains(HasSubstr("[4] samples exported")));
	}
}

// The per-chromosome tables: each file's header names the variants whose
// columns that file holds.
TEST(ExportRAW, SplitAndDormantForms)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadSet({ "--out", S_pre });
	Cp->X_exportForm.B_chrSplit = 1;
	Cp->exportRAW(0);
	// Fault prevented: a header listing every variant in each per-chromosome
	// file would name columns the file does not hold, shifting the names
	// against the genotypes
	EXPECT_EQ(readFile(S_pre + ".chr1.raw"), "FID IID PAT MAT SEX PHENOTYPE v1 v2\n"
		"F1 DAD 0 0 1 2 0 2\nF1 MOM 0 0 2 1 1 NA\nF1 KID DAD MOM -9 -9 2 0\nF2 SOLO 0 0 2 2 NA 1\n");
	EXPECT_EQ(readFile(S_pre + ".chrX.raw"), "FID IID PAT MAT SEX PHENOTYPE v3\n"
		"F1 DAD 0 0 1 2 1\nF1 MOM 0 0 2 1 1\nF1 KID DAD MOM -9 -9 0\nF2 SOLO 0 0 2 2 2\n");

	Cp->X_exportForm.B_chrSplit = 0;
	Cp->X_exportForm.B_famSplit = 1;
	Cp->X_exportForm.B_phenoOnly = 1;
	Cp->exportRAW(1);
	EXPECT_EQ(readFile(S_pre + ".fam.F1.raw"), "PHENOTYPE v1 v2 v3\n2 0 1 1\n1 1 NA 1\n-9 1 0 0\n");
	EXPECT_EQ(readFile(S_pre + ".fam.F2.raw"), "PHENOTYPE v1 v2 v3\n2 NA 1 1\n");

	Cp->X_exportForm.B_famSplit = 0;
	Cp->X_exportForm.B_phenoOnly = 0;
	Cp->X_exportForm.B_noHeader = 1;
	Cp->exportRAW(3);
	EXPECT_EQ(readFile(S_pre + ".raw"), "0\t2\t1\t1\n1\tNA\t1\t0\nNA\t1\t2\t1\n");
}

// Dosages: mode 0 the value, modes 1 and 2 the codings of the truncated
// value, missing as the missing text; the MDR layout refuses them.
TEST(ExportRAW, DosageRows)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadSet({ "--out", S_pre });
	Cp->releaseGenoRows();
	Cp->Ra_dosage = new float*[4];
	const float Ra[4][3] = { { 0.25f, 1.75f, -9 }, { 2, 0, 1 }, { 1.5f, 0.5f, 0 }, { 0, 0, 0 } };
	for (unsigned i = 0; i < 4; i++) {
		Cp->Ra_dosage[i] = (float*)malloc(16);
		memcpy(Cp->Ra_dosage[i], Ra[i], sizeof(Ra[i]));
	}
	Cp->exportRAW(0);
	EXPECT_EQ(readFile(S_pre + ".raw"), "FID IID PAT MAT SEX PHENOTYPE v1 v2 v3\n"
		"F1 DAD 0 0 1 2 0.25 1.75 NA\nF1 MOM 0 0 2 1 2 0 1\nF1 KID DAD MOM -9 -9 1.5 0.5 0\n"
		"F2 SOLO 0 0 2 2 0 0 0\n");
	Cp->exportRAW(1);
	EXPECT_EQ(readFile(S_pre + ".raw"), "FID IID PAT MAT SEX PHENOTYPE v1 v2 v3\n"
		"F1 DAD 0 0 1 2 0 1 NA\nF1 MOM 0 0 2 1 1 0 1\nF1 KID DAD MOM -9 -9 1 0 0\n"
		"F2 SOLO 0 0 2 2 0 0 0\n");
	EXPECT_EXIT(Cp->exportRAW(3), ExitedWithCode(1),
		HasSubstr("--makemdr cannot be used to export non-genotype data!"));
	for (unsigned i = 0; i < 4; i++)
		free(Cp->Ra_dosage[i]);
	delete[] Cp->Ra_dosage;
	Cp->Ra_dosage = nullptr;
}

TEST(ExportRAW, Refusals)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadSet({ "--out", S_pre });
	EXPECT_EXIT(Cp->exportRAW(4), ExitedWithCode(1),
		HasSubstr("Invalid genotype [0] found in variant [v1] for sample [F1::DAD]"));
	// Fault prevented: a value that is no genotype would be coded as if it
	// were one
	Cp->Na_data[1][2] = 7;
	EXPECT_EXIT(Cp->exportRAW(0), ExitedWithCode(1),
		HasSubstr("Invalid genotype [7] found in variant [v3] for sample [F1::MOM]"));
	Cp->Na_data[1][2] = 1;
	Cp->Xa_sample[2]->N_idx = -1;
	EXPECT_EXIT(Cp->exportRAW(0), ExitedWithCode(1),
		HasSubstr("Sample [F1:KID] marked as nonmissing but do not have data"));
	Cp->Xa_sample[2]->N_idx = 2;
	// Fault prevented: the MDR class read from a phenotype row that does
	// not exist
	Cp->N_pheno = 0;
	EXPECT_EXIT(Cp->exportRAW(3), ExitedWithCode(1),
		HasSubstr("--makemdr requires a phenotype, but none is loaded"));
	Cp->N_pheno = 1;
}

TEST(ExportRAW, GeneticModel)
{
	const std::pair<const char*, int> Xa_case[] = {
		{ nullptr, 0 }, { "additive", 0 }, { "Dominant", 1 }, { "RECESSIVE", 2 },
		{ "multiplicative", 3 },
	};
	parseOptions({});
	std::unique_ptr<cIO> Cp(new cMetaIO);
	for (auto& X : Xa_case) {
		if (X.first)
			parseOptions({ "--model", X.first });
		EXPECT_EQ(Cp->_getModel(), X.second) << (X.first ? X.first : "default");
	}
	parseOptions({ "--model", "codominant" });
	EXPECT_EXIT(Cp->_getModel(), ExitedWithCode(1),
		HasSubstr("Genetic model [codominant] is incorrect!"));
}
