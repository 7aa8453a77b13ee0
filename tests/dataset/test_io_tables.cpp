// Dataset tables: the variant, sample and founder lists, the phenotype and
// covariate matrices, the status of every sample read, the per-sample
// matrices and the pedigree visitors. Goldens and the plink1.9 reference
// lists are under tests/data/fam (make_ref.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::Contains;
using ::testing::ElementsAre;
using testutil::cMemReader;
using testutil::parseOptions;

namespace {

using testutil::LogCapture;

std::string fixture(const std::string& S_name)
{
	return testutil::readFile(std::string(VESTRAL_TEST_DATA) + "/fam/" + S_name);
}

// The tables fixture: five sample lines (GONE removed), three variants (v2
// without a second allele, v3 without any).
std::unique_ptr<cMemReader> loadTables(std::vector<std::string> Sa_opts)
{
	Sa_opts.insert(Sa_opts.end(), { "--remsamp", "GONE" });
	parseOptions(Sa_opts);
	return std::unique_ptr<cMemReader>(new cMemReader(fixture("tables.fam"),
		fixture("tables.bim"), fixture("tables.geno")));
}

// A second phenotype and two covariates, with names.
void addPhenoCov(cIO* Cp)
{
	deallocMatrix(Cp->Ra_pheno, Cp->N_pheno, (void*)1);
	Cp->N_pheno = 2;
	Cp->Ra_pheno = _sseMatrix(2, Cp->N_sample);
	const double Ra_phe[2][4] = { { 2, 1, -9, 1.5 }, { 40.5, 38, -9, 1e6 } };
	for (unsigned p = 0; p < 2; p++)
		memcpy(Cp->Ra_pheno[p], Ra_phe[p], sizeof(Ra_phe[p]));
	Cp->Xa_pheno.resize(2);
	Cp->Xa_pheno[0].S_name = "DIS";
	Cp->Xa_pheno[1].S_name = "AGE";

	Cp->N_cov = 2;
	Cp->Ra_cov = _sseMatrix(2, Cp->N_sample);
	const double Ra_cov[2][4] = { { 0, 1, 0, 1 }, { 0.125, -9, -0.5, 3 } };
	for (unsigned c = 0; c < 2; c++)
		memcpy(Cp->Ra_cov[c], Ra_cov[c], sizeof(Ra_cov[c]));
	Cp->Xa_cov.resize(2);
	Cp->Xa_cov[0].S_name = strdup("SEXC");
	Cp->Xa_cov[1].S_name = strdup("PC1");
}

// A plink .fam text without its PAT and MAT columns.
std::string dropParents(const std::string& S_fam)
{
	std::istringstream X_in(S_fam);
	std::string S_out, S_line;
	while (std::getline(X_in, S_line)) {
		std::istringstream X_line(S_line);
		std::string S_fid, S_iid, S_pat, S_mat, S_rest;
		X_line >> S_fid >> S_iid >> S_pat >> S_mat;
		std::getline(X_line, S_rest);
		S_out += S_fid + " " + S_iid + S_rest + "\n";
	}
	return S_out;
}


} // namespace

// Every live table of the fixture, written plain and with --gz (same name,
// same content). The sample and founder rows are plink1.9's .fam lines of
// the same dataset (founders without the parent columns).
TEST(IOTables, GoldenTables)
{
	for (bool B_gz : { false, true }) {
		SCOPED_TRACE(B_gz ? "gzip" : "plain");
		testutil::TempDir X_dir;
		std::string S_pre = X_dir.file("res");
		std::vector<std::string> Sa_opts = { "--out", S_pre };
		if (B_gz)
			Sa_opts.push_back("--gz");
		auto Cp = loadTables(Sa_opts);
		addPhenoCov(Cp.get());
		LogCapture X_log(X_dir.file("run.log"));
		Cp->exportListVariant();
		Cp->exportListSample();
		Cp->exportListFounder();
		Cp->exportPhenotypes();
		Cp->exportCovariates();
		Cp->exportSampleMap();
		std::vector<std::string> Sa_log = X_log.lines();

		EXPECT_EQ(testutil::readFile(S_pre + ".variant.lst"), fixture("tables.variant.lst"));
		EXPECT_EQ(testutil::readFile(S_pre + ".sample.lst"),
			"FID\tIID\tPAT\tMAT\tSEX\tPHENOTYPE\n" + fixture("tables.plink_all.fam"));
		EXPECT_EQ(testutil::readFile(S_pre + ".founder.lst"),
			"FID\tIID\tSEX\tPHENOTYPE\n" + dropParents(fixture("tables.plink_founders.fam")));
		EXPECT_EQ(testutil::readFile(S_pre + ".pheno.mat"), fixture("tables.pheno.mat"));
		EXPECT_EQ(testutil::readFile(S_pre + ".covar.mat"), fixture("tables.covar.mat"));
		EXPECT_EQ(testutil::readFile(S_pre + ".all.samp.lst"), fixture("tables.all.samp.lst"));
		for (const char* S : { "variant.lst", "sample.lst", "founder.lst", "pheno.mat",
			"covar.mat", "all.samp.lst" })
			EXPECT_EQ(testutil::isGzip(S_pre + "." + S), B_gz) << S;

		for (const std::string& S : std::vector<std::string>{
			"[exportListVariant] [OUTPUT] List of variants in the final dataset is exported to "
				"[" + S_pre + ".variant.lst]",
			"[exportListSample] [WARNING] Multiple phenotypes assigned, only the first "
				"phenotype [DIS] is exported in sample list",
			"[exportListSample] [OUTPUT] List of samples in the final dataset is exported to [" +
				S_pre + ".sample.lst]",
			"[exportListFounder] [WARNING] Multiple phenotypes assigned, only the first "
				"phenotype [DIS] is exported in founder list",
			"[exportListFounder] [OUTPUT] List of founders in the final dataset is exported to "
				"[" + S_pre + ".founder.lst]",
			"[exportPhenotypes] [OUTPUT] Phenotypes with final dataset are exported to [" +
				S_pre + ".pheno.mat]",
			"[exportCovariates] [OUTPUT] Covariates with final dataset are exported to [" +
				S_pre + ".covar.mat]",
			"[exportSampleMap] [OUTPUT] Detailed status of imported samples is exported to [" +
				S_pre + ".all.samp.lst]" })
			EXPECT_THAT(Sa_log, Contains(S));
	}
}

// The layouts the options and the dataset's state change.
TEST(IOTables, LayoutVariants)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");

	// --makeflag nofid: the phenotype matrix has no FID column; a single
	// phenotype of the dataset file is named PHENOTYPE
	{
		auto Cp = loadTables({ "--out", S_pre, "--makeflag", "nofid" });
		Cp->exportPhenotypes();
		EXPECT_EQ(testutil::readFile(S_pre + ".pheno.mat"),
			"IID\tPHENOTYPE\nDAD\t2\nMOM\t1\nKID\t-9\nSOLO\t1.5\n");
	}

	// No phenotype row: no PHENOTYPE column, and a warning each
	{
		auto Cp = loadTables({ "--out", S_pre });
		deallocMatrix(Cp->Ra_pheno, Cp->N_pheno, (void*)1);
		Cp->Ra_pheno = nullptr;
		Cp->N_pheno = 0;
		LogCapture X_log(X_dir.file("a.log"));
		Cp->exportListSample();
		Cp->exportListFounder();
		Cp->exportCovariates();
		std::vector<std::string> Sa_log = X_log.lines();
		EXPECT_EQ(testutil::readFile(S_pre + ".sample.lst"),
			"FID\tIID\tPAT\tMAT\tSEX\nF1 DAD 0 0 1\nF1 MOM 0 0 2\nF1 KID DAD MOM 1\n"
			"F2 SOLO 0 0 2\n");
		EXPECT_EQ(testutil::readFile(S_pre + ".founder.lst"),
			"FID\tIID\tSEX\nF1 DAD 1\nF1 MOM 2\nF2 SOLO 2\n");
		EXPECT_THAT(Sa_log, Contains("[exportListSample] [WARNING] No phenotype assigned, "
			"phenotype column will be miss in exported in sample list"));
		EXPECT_THAT(Sa_log, Contains("[exportListFounder] [WARNING] No phenotype assigned, "
			"phenotype column will be miss in exported in founder list"));
		// Without covariates there is no file, only the warning
		EXPECT_THAT(Sa_log, Contains("[exportCovariates] [WARNING] No covariates found, "
			"--makecov have NO effect"));
		EXPECT_EQ(testutil::readRaw(S_pre + ".covar.mat"), "");
	}

	// --indel: the allele texts; unknown ones are "0" and <NA>, never a
	// missing text. The major text comes first, as the genotype exports
	// orient it (listed unoriented, the list changed with the other exports
	// of the run)
	{
		parseOptions({ "--out", S_pre, "--indel" });
		cMemReader C_io("F1 A 0 0 1 1\nF1 B 0 0 2 1\n", "1 i1 0 1\n1 i2 0 2\n1 i3 0 3\n",
			"AT A  G G  0 0\nA A  G G  0 0\n");
		C_io.exportListVariant();
		EXPECT_EQ(testutil::readFile(S_pre + ".variant.lst"),
			"NAME\tMAJOR\tMINOR\ni1\tA\tAT\ni2\tG\t<NA>\ni3\t0\t<NA>\n");
	}
}

// The family summary of an excluded founder's family, written twice for the
// same pedigree: the second summary lists the members again.
TEST(IOTables, FamilySummaryTwice)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadTables({ "--out", S_pre, "--famsummary" });
	const std::string S_want = fixture("tables.structure.fam");
	EXPECT_EQ(testutil::readFile(S_pre + ".structure.fam"), S_want);
	// A reader that finishes its founders twice writes the summary again;
	// the marks left by the first walk must not empty it
	Cp->_registMissingFounder();
	EXPECT_EQ(testutil::readFile(S_pre + ".structure.fam"), S_want);
}

// The per-sample matrices: masked samples are left out and the values are
// taken in written-row order.
TEST(IOTables, SampleMatrices)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadTables({ "--out", S_pre });
	const char Ba_mask[4] = { 0, 1, 0, 0 };   // MOM left out with mask value 1
	const double Ra_a[3] = { 0.1, 1.0 / 3, -9 };
	const double Ra_b[3] = { 0.25, 2, KALDEN_NAN };
	const char* Sa_names[2] = { "a", "b" };
	const double* Ra_vals[2] = { Ra_a, Ra_b };

	exportSampleMatrix("m1", Cp.get(), Ba_mask, 1, 2, Sa_names, Ra_vals);
	EXPECT_EQ(testutil::readFile(S_pre + ".m1"),
		"FID\tIID\ta\tb\n"
		"F1\tDAD\t0.1\t0.25\n"
		"F1\tKID\t0.3333333333333333\t2\n"
		"F2\tSOLO\t-9\tnan\n");

	exportSampleMatrix("m2", Cp.get(), Ba_mask, 1, 2, "a", Ra_a, "b", Ra_b);
	EXPECT_EQ(testutil::readFile(S_pre + ".m2"),
		"FID IID a b\nF1 DAD 0.1 0.25\nF1 KID 0.333333 2\nF2 SOLO -9 nan\n");

	exportSampleMatrix("m3", Cp.get(), Ba_mask, 1, 2, Sa_names, Ra_vals, "test table");
	EXPECT_EQ(testutil::readFile(S_pre + ".m3"),
		"FID\tIID\ta\tb\nF1\tDAD\t0.1\t0.25\nF1\tKID\t0.333333\t2\nF2\tSOLO\t-9\tNA\n");
}

// The visitors of the pedigree walks.
TEST(IOTables, PedigreeVisitors)
{
	auto Cp = loadTables({});
	xSample* Xa[] = { &Cp->Xm_sample.at("DAD"), &Cp->Xm_sample.at("MOM"),
		&Cp->Xm_sample.at("KID"), &Cp->Xm_sample.at("GONE") };
	const char Ba_mask[4] = { 1, 0, 1, 0 };
	struct {
		const char* Ba_mask;
		char B_invert;
		std::vector<int> Na_want;
	} Xa_case[] = {
		{ nullptr, 0, { 0, 1, 2 } },     // GONE is missing: passed over
		{ Ba_mask, 0, { 0, 2 } },
		{ Ba_mask, 1, { 1 } },
	};
	for (auto& X : Xa_case) {
		xFamMemberCtx X_ctx;
		X_ctx.Ba_mask = X.Ba_mask;
		X_ctx.B_invert = X.B_invert;
		for (xSample* Xp : Xa)
			EXPECT_EQ(getFamMember(Xp, &X_ctx), 0);
		EXPECT_EQ(X_ctx.Na_idx, X.Na_want);
	}
	const int Na_map[4] = { 7, -1, 9, 3 };
	xFamMemberMapCtx X_map;
	X_map.Na_map = Na_map;
	for (xSample* Xp : Xa)
		EXPECT_EQ(getFamMember2(Xp, &X_map), 0);
	EXPECT_THAT(X_map.Na_idx, ElementsAre(7, 9));
	Cp->exportFamDiagram();
}
