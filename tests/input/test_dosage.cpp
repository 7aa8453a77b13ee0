// The dosage and expression reader: one fixture per form under
// tests/data/dosage (IMPUTE2 against plink2's reading of it, fx_plink2.raw
// made by make_ref.sh), the recognition of the forms, the tokenisers, the
// sample exclusions and every refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dataset/io.h"
#include "core/option.h"
#include "input/dosage.h"
#include "dataset/sampvar.h"
#include "support/mem_reader.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::parseOptions;
using testutil::TempDir;
using testutil::writeFile;
using testutil::words;
using testutil::iids;
using testutil::names;

namespace {

std::string fixture(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/dosage/" + S_name;
}

std::unique_ptr<cDosageIO> load(const std::string& S_path,
	const std::vector<std::string>& Sa_opts = {}, _xFileType X_type = FT_DOSAGE)
{
	parseOptions(Sa_opts);
	registerDosageReader();
	cIO* Cp = cIO::summon(X_type, S_path.c_str(), 0);
	return std::unique_ptr<cDosageIO>(dynamic_cast<cDosageIO*>(Cp));
}

struct xSwitchReset {
	~xSwitchReset() { DOSAGESWITCH() = xDosageSwitches(); }
};

// "al1al2" of every variant
std::vector<std::string> alleles(const cIO& C)
{
	std::vector<std::string> Sa;
	for (const xVariant& X : C.Xa_vrt)
		Sa.push_back(std::string(1, X.al1) + X.al2);
	return Sa;
}

// The dosage matrix row by row (-9 missing), checked within the 1/10,000 of
// the reader's store.
void expectMatrix(const cIO& C, const std::vector<std::vector<double> >& Ra_exp)
{
	ASSERT_EQ(C.N_sample, Ra_exp.size());
	ASSERT_TRUE(C.Ra_dosage);
	EXPECT_EQ(C.Na_data, nullptr);
	for (unsigned i = 0; i < C.N_sample; i++) {
		ASSERT_EQ(C.N_vrt, Ra_exp[i].size());
		EXPECT_EQ((uintptr_t)C.Ra_dosage[i] % 16, 0u);
		for (unsigned v = 0; v < C.N_vrt; v++)
			EXPECT_NEAR(C.Ra_dosage[i][v], Ra_exp[i][v], 1e-5) << "sample " << i << " variant " << v;
	}
}

std::vector<double> phenotypes(const cIO& C)
{
	std::vector<double> Ra;
	for (unsigned i = 0; C.N_pheno && i < C.N_sample; i++)
		Ra.push_back(C.Ra_pheno[0][i]);
	return Ra;
}

// The dataset guarantees every reader gives before finalisation.
void expectFilledDataset(const cIO& C)
{
	ASSERT_EQ(C.Xa_sample.size(), C.N_sample);
	for (unsigned i = 0; i < C.N_sample; i++) {
		EXPECT_EQ(C.Xa_sample[i]->N_idx, (int)i);
		EXPECT_EQ(C.Xa_sample[i]->B_isMissing, 0);
	}
	EXPECT_EQ(C.Xa_vrt.size(), C.N_vrt);
	EXPECT_EQ(C.Ba_sampMark, std::vector<char>(C.N_sample, 0));
	EXPECT_EQ(C.Ba_vrtMark, std::vector<char>(C.N_vrt, 0));
	for (const auto& X : C.Xm_sample) {
		bool B_kept = false;
		for (const xSample* Xp : C.Xa_sample)
			B_kept |= Xp == &X.second;
		if (!B_kept) {
			EXPECT_EQ(X.second.N_idx, -1) << X.first;
		}
	}
}

} // namespace

// IMPUTE2 dosages are p1 + 2 p2 of the second allele column; plink2 counts
// the first allele column (REF with ref-first): rs1 of S1 has the
// probabilities 1 0 0, homozygous for the first allele A, which plink2
// writes as 2 copies of A ("rs1_A") and the reader as 0 copies of G. So every
// dosage here is 2 minus plink2's value; the triple 0 0 0 (rs2 of S2) is
// missing in both (it used to read as a dosage of 0).
TEST(DosageReader, Impute2MatchesPlink2)
{
	std::unique_ptr<cDosageIO> Cp = load(fixture("fx.gen"), { "--fam", fixture("fx.fam") });
	const cDosageIO& C = *Cp;
	EXPECT_EQ(C.getDosageType(), DT_IMPUTE2);
	EXPECT_STREQ(Cp->getFormat(), "io.dosage");
	expectFilledDataset(C);
	EXPECT_EQ(iids(C), (std::vector<std::string>{ "S1", "S2", "S3", "S4" }));
	EXPECT_EQ(names(C), (std::vector<std::string>{ "rs1", "rs2", "rs3", "rs4" }));
	EXPECT_EQ(alleles(C), (std::vector<std::string>{ "AG", "CT", "GA", "TC" }));
	for (unsigned v = 0; v < 4; v++) {
		EXPECT_EQ(C.Xa_vrt[v].pos, (int)(v + 1) * 1000);
		EXPECT_EQ(C.Xa_vrt[v].chr, 0);
	}

	std::ifstream X_raw(fixture("fx_plink2.raw"));
	std::string S_line;
	std::getline(X_raw, S_line);
	std::vector<std::string> Sa_col = words(S_line);
	ASSERT_EQ(Sa_col.size(), 10u);
	EXPECT_EQ(Sa_col[6], "rs1_A");
	unsigned N_rows = 0;
	for (unsigned i = 0; std::getline(X_raw, S_line); i++, N_rows++) {
		std::vector<std::string> Sa = words(S_line);
		ASSERT_EQ(Sa[1], C.Xa_sample[i]->S_IID);
		for (unsigned v = 0; v < 4; v++) {
			double R_exp = Sa[6 + v] == "NA" ? -9.0 : 2.0 - std::stod(Sa[6 + v]);
			EXPECT_NEAR(C.Ra_dosage[i][v], R_exp, 1e-4) << Sa_col[6 + v] << " of " << Sa[1];
		}
	}
	EXPECT_EQ(N_rows, 4u);
	EXPECT_EQ(C.N_missGeno, 1u);
	EXPECT_EQ(C.Xa_vrt[1].nmis, 1u);
	EXPECT_EQ(C.Xa_sample[1]->N_missGeno, 1u);
	EXPECT_EQ(C.B_fullGeno, 0);
	EXPECT_DOUBLE_EQ(C.R_smallest, 0.0);
	EXPECT_DOUBLE_EQ(C.R_largest, 2.0);
	// S3 is the child of S1 and S2; its phenotype 1.5 is read as a real
	// (it used to be truncated to 1, a control)
	EXPECT_EQ(C.N_founder, 3u);
	EXPECT_EQ(C.Ba_isFounder[2], 0);
	EXPECT_EQ(C.Xa_sample[2]->Xp_pat, C.Xa_sample[0]);
	EXPECT_EQ(phenotypes(C), (std::vector<double>{ 2, 1, 1.5, -9 }));
	EXPECT_EQ(C.Ba_isCont[0], 1);
	EXPECT_EQ(C.N_sampOrig, 4u);
	EXPECT_EQ(C.N_vrtOrig, 4u);

	// An excluded FAM line skips its column; a removed variant its line
	TempDir X_dir;
	writeFile(X_dir.file("v.lst"), "rs3\n");
	std::unique_ptr<cDosageIO> Cp_sel = load(fixture("fx.gen"),
		{ "--fam", fixture("fx.fam"), "--remsamp", "S2", "--remvariant", X_dir.file("v.lst") });
	expectFilledDataset(*Cp_sel);
	EXPECT_EQ(iids(*Cp_sel), (std::vector<std::string>{ "S1", "S3", "S4" }));
	EXPECT_EQ(names(*Cp_sel), (std::vector<std::string>{ "rs1", "rs2", "rs4" }));
	expectMatrix(*Cp_sel, { { 0, 0.1, 1 }, { 2, 1, 2 }, { 1.1, 1.8, 0.5 } });
	EXPECT_EQ(phenotypes(*Cp_sel), (std::vector<double>{ 2, 1.5, -9 }));
	EXPECT_EQ(Cp_sel->N_missGeno, 0u);
	EXPECT_EQ(Cp_sel->N_vrtOrig, 4u);
	EXPECT_EQ(Cp_sel->N_sampOrig, 4u);
}

// With --indel the allele texts are kept whole (BEAGLE columns; minimac
// information lines, whose allele below one half becomes allele 2).
TEST(DosageReader, IndelAlleles)
{
	TempDir X_dir;
	writeFile(X_dir.file("i.dose"), "marker a b S1\nrs1 AT G 1\n");
	writeFile(X_dir.file("m.dose"), "F->a DOSE 1\n");
	writeFile(X_dir.file("m.mlinfo"), "SNP Al1 Al2 Freq1\nrs1 AT G 0.2\n");
	for (const char* S_file : { "i.dose", "m.dose" }) {
		SCOPED_TRACE(S_file);
		std::unique_ptr<cDosageIO> Cp = load(X_dir.file(S_file), { "--indel" });
		ASSERT_EQ(Cp->N_vrt, 1u);
		const xVariant& X = Cp->Xa_vrt[0];
		const bool B_swap = std::string(S_file) == "m.dose";
		EXPECT_STREQ(X.indel1, B_swap ? "G" : "AT");
		EXPECT_STREQ(X.indel2, B_swap ? "AT" : "G");
		EXPECT_EQ(X.al1, 0);
		EXPECT_EQ(X.al2, 0);
	}
}

// Every other form by table: the fixture (copied without its companion file
// where the case says so), the options, the kind, and the loaded dataset.
TEST(DosageReader, FormsByTable)
{
	TempDir X_dir;
	testutil::writeFile(X_dir.file("bg.dose"), testutil::readFile(fixture("bg.dose")));
	testutil::writeFile(X_dir.file("mm.dose"), testutil::readFile(fixture("mm.dose")));
	testutil::writeGzip(X_dir.file("bgx.dose.gz"),
		"marker a b X1 X2\ng1 A C 5.5 -3.25\ng2 A C na 100\n");
	testutil::writeFile(X_dir.file("bgc.dose"),
		"marker,alleleA,alleleB,B1,B2,B3\nrs1,A,G,0.5,1,NA\nrs2,C,T,2,0,1.25\n");
	testutil::writeFile(X_dir.file("bgs.dose"),
		"# made by hand\n#\nmarker alleleA alleleB B1 B2 B3\nrs1 A G 0.5 1 NA\n");

	const std::vector<std::vector<double> > Ra_beagle = { { 0.5, 2, 2.5 }, { 1, 0, 0.0001 },
		{ -9, 1.25, 1.9999 } };
	const std::vector<std::vector<double> > Ra_minimac = { { 0.5, 1, 2 }, { -9, 0, 1.999 },
		{ 1.5, -9, 0.25 } };
	struct xCase {
		const char* S_what;
		std::string S_path;
		std::vector<std::string> Sa_opts;
		_xFileType X_kind;
		char C_delim;
		unsigned N_skip;
		_xDosageType X_form;
		std::vector<std::string> Sa_iid;
		std::vector<std::string> Sa_fid;
		std::vector<std::string> Sa_vrt;
		std::vector<std::string> Sa_al;
		std::vector<std::vector<double> > Ra_dose;
		std::vector<double> Ra_pheno;
		unsigned N_founder;
		uint64_t N_miss;
	};
	const std::vector<xCase> Xa = {
		{ "BEAGLE with r2", fixture("bg.dose"), {}, FT_DOSAGE, 0, 0, DT_BEAGLE,
			{ "B1", "B2", "B3" }, { "B1", "B2", "B3" }, { "rs1", "rs2", "rs3" }, { "AG", "CT", "GT" },
			Ra_beagle, {}, 3, 1 },
		{ "BEAGLE without r2", X_dir.file("bg.dose"), {}, FT_DOSAGE, 0, 0, DT_BEAGLE,
			{ "B1", "B2", "B3" }, { "B1", "B2", "B3" }, { "rs1", "rs2", "rs3" }, { "AG", "CT", "GT" },
			Ra_beagle, {}, 3, 1 },
		// The delimiter splits every column of the header and the variant lines
		// (as written the allele columns were split at blanks only, so a
		// comma-separated line lost its alleles and values)
		{ "BEAGLE comma-delimited", X_dir.file("bgc.dose"), {}, FT_DOSAGE, ',', 0, DT_BEAGLE,
			{ "B1", "B2", "B3" }, { "B1", "B2", "B3" }, { "rs1", "rs2" }, { "AG", "CT" },
			{ { 0.5, 2 }, { 1, 0 }, { -9, 1.25 } }, {}, 3, 1 },
		// Skipped lines come before the header in every reading (as written the
		// first reading took a skipped line for the header)
		{ "BEAGLE after skipped lines", X_dir.file("bgs.dose"), {}, FT_DOSAGE, 0, 2, DT_BEAGLE,
			{ "B1", "B2", "B3" }, { "B1", "B2", "B3" }, { "rs1" }, { "AG" }, { { 0.5 }, { 1 }, { -9 } },
			{}, 3, 1 },
		// Expression values of a variant-major file stay floats (they used to
		// be fixed point, 100 wrapping around)
		{ "BEAGLE expression, gzip", X_dir.file("bgx.dose.gz"), {}, FT_EXPR, 0, 0, DT_BEAGLE,
			{ "X1", "X2" }, { "X1", "X2" }, { "g1", "g2" }, { "AC", "AC" },
			{ { 5.5, -9 }, { -3.25, 100 } }, {}, 2, 1 },
		// The first allele has frequency 0.3 in rs1: G becomes allele 1
		{ "minimac with mlinfo", fixture("mm.dose"), {}, FT_DOSAGE, 0, 0, DT_MINIMAC,
			{ "M1", "M2", "M3" }, { "F1", "F1", "F2" }, { "rs1", "rs2", "rs3" }, { "GA", "CT", "AC" },
			Ra_minimac, {}, 3, 2 },
		// Without ".mlinfo" the variants are named by their column (they used
		// to have no record at all)
		{ "minimac without mlinfo", X_dir.file("mm.dose"), {}, FT_DOSAGE, 0, 0, DT_MINIMAC,
			{ "M1", "M2", "M3" }, { "F1", "F1", "F2" }, { "3", "4", "5" }, { "01", "01", "01" },
			Ra_minimac, {}, 3, 2 },
		// "NA" is missing unless --misgeno is given (as written the default
		// "0" of --misgeno counted as given, and "NA" stopped the run).
		// R4 has no value and is left out; R3 is the child of R1 and R2, not a
		// founder (without --fam every sample used to count as a founder)
		{ "raw with identity columns", fixture("raw.txt"), {}, FT_DOSAGE, 0, 0, DT_RAW,
			{ "R1", "R2", "R3" }, { "F1", "F1", "F1" }, { "rs1", "rs2", "rs3" }, { "01", "01", "01" },
			{ { 0, 1, 2 }, { 0.5, -9, 1.5 }, { 2, -9, 0 } }, { 2, 1, -9 }, 2, 2 },
		{ "raw with FID and IID only", fixture("rawid.txt"), {}, FT_DOSAGE, 0, 0, DT_RAW,
			{ "a1", "a2" }, { "A", "A" }, { "rs1", "rs2" }, { "01", "01" }, { { 0, 1 }, { 2, 0.75 } },
			{}, 2, 0 },
		{ "raw expression", fixture("expr.txt"), {}, FT_EXPR, 0, 0, DT_RAW, { "e1", "e2" },
			{ "E1", "E2" }, { "g1", "g2", "g3" }, { "01", "01", "01" },
			{ { 5.5, -3.25, 100 }, { -9, 0.001, 7 } }, {}, 2, 1 },
	};
	for (const xCase& X : Xa) {
		SCOPED_TRACE(X.S_what);
		xSwitchReset X_reset;
		DOSAGESWITCH().C_delim = X.C_delim;
		DOSAGESWITCH().N_skip = X.N_skip;
		std::unique_ptr<cDosageIO> Cp = load(X.S_path, X.Sa_opts, X.X_kind);
		const cDosageIO& C = *Cp;
		EXPECT_EQ(C.getDosageType(), X.X_form);
		EXPECT_EQ(C.isExpression(), X.X_kind == FT_EXPR);
		expectFilledDataset(C);
		EXPECT_EQ(iids(C), X.Sa_iid);
		std::vector<std::string> Sa_fid;
		for (const xSample* Xp : C.Xa_sample)
			Sa_fid.push_back(Xp->S_FID);
		EXPECT_EQ(Sa_fid, X.Sa_fid);
		EXPECT_EQ(names(C), X.Sa_vrt);
		EXPECT_EQ(alleles(C), X.Sa_al);
		expectMatrix(C, X.Ra_dose);
		EXPECT_EQ(phenotypes(C), X.Ra_pheno);
		EXPECT_EQ(C.N_pheno, X.Ra_pheno.empty() ? 0u : 1u);
		EXPECT_EQ(C.N_founder, X.N_founder);
		EXPECT_EQ(C.N_missGeno, X.N_miss);
		if (X.X_kind == FT_EXPR) {
			EXPECT_EQ(C.R_smallest, 999999.0);
			EXPECT_EQ(C.R_largest, -999999.0);
		}
	}
}

// Sample-major values: below 0 or above 2 missing, the --misgeno text
// missing in any case; the missing counts of a kept sample go to its
// variants, those of an excluded sample do not. Only a token that is not a
// number is compared with --misgeno (its PED default "0" would otherwise make
// every dosage 0 missing).
TEST(DosageReader, SampleMajorValues)
{
	TempDir X_dir;
	writeFile(X_dir.file("v.dose"), "F->a DOSE 2 0 2.5 -0.1 abc\nF->b DOSE 1 ABC 1 1 1\n"
		"F->c DOSE abc abc abc abc abc\n");
	std::unique_ptr<cDosageIO> Cp = load(X_dir.file("v.dose"), { "--misgeno", "abc" });
	expectMatrix(*Cp, { { 2, 0, -9, -9, -9 }, { 1, -9, 1, 1, 1 } });
	EXPECT_EQ(Cp->N_missGeno, 4u);
	std::vector<unsigned> Na_nmis;
	for (const xVariant& X : Cp->Xa_vrt)
		Na_nmis.push_back(X.nmis);
	EXPECT_EQ(Na_nmis, (std::vector<unsigned>{ 0, 1, 1, 1, 1 }));
	EXPECT_EQ(Cp->Xa_sample[0]->N_missGeno, 3u);
	EXPECT_EQ(Cp->Xa_sample[0]->B_isComplete, -1);
	EXPECT_EQ(Cp->N_sampOrig, 3u);
	EXPECT_DOUBLE_EQ(Cp->R_smallest, 0.0);
	EXPECT_DOUBLE_EQ(Cp->R_largest, 2.0);
}

// Variant-major values have no 0..2 test, only the limits of the store;
// "NA" in any case is missing. A small negative dosage stays a value (a -1
// sentinel in units of 1/10,000 would have turned -0.0002 into a missing
// dosage) and negative values round like positive ones.
TEST(DosageReader, VariantMajorValues)
{
	TempDir X_dir;
	writeFile(X_dir.file("v.dose"), "marker a b S1 S2 S3 S4 S5\n"
		"rs1 A G -0.0002 -3.2767 3.2767 nA -0.49996\n");
	std::unique_ptr<cDosageIO> Cp = load(X_dir.file("v.dose"));
	ASSERT_EQ(Cp->N_sample, 5u);
	const float Ra_exp[5] = { -0.0002f, -3.2767f, 3.2767f, -9.0f, -0.5f };
	for (unsigned i = 0; i < 5; i++)
		EXPECT_FLOAT_EQ(Cp->Ra_dosage[i][0], Ra_exp[i]) << i;
	EXPECT_EQ(Cp->N_missGeno, 1u);
	EXPECT_DOUBLE_EQ(Cp->R_smallest, -3.2767);
	EXPECT_DOUBLE_EQ(Cp->R_largest, 3.2767);
}

// Sample exclusion of the sample-major forms: every kept value missing
// (unless --nodata), --filgind and --incgind on the share of values present;
// the selection lists apply too.
TEST(DosageReader, SampleExclusion)
{
	TempDir X_dir;
	writeFile(X_dir.file("x.txt"), "FID IID r1 r2 r3 r4\nF a 0 1 2 1\nF b NA 1 1 1\n"
		"F c NA NA 1 1\nF d NA NA NA NA\n");
	writeFile(X_dir.file("x.dose"), "F->a DOSE 0 1 2 1\nF->b DOSE 9 1 1 1\nF->c DOSE 9 9 1 1\n"
		"F->d DOSE 9 9 9 9\n");
	struct xCase {
		std::vector<std::string> Sa_opts;
		std::vector<std::string> Sa_kept;
	};
	const std::vector<xCase> Xa = {
		{ {}, { "a", "b", "c" } },
		{ { "--nodata" }, { "a", "b", "c", "d" } },
		{ { "--filgind", "<0.6" }, { "a", "b" } },
		{ { "--incgind", ">0.6" }, { "a", "b" } },
		{ { "--nodata", "--incgind", ">=0" }, { "a", "b", "c", "d" } },
		{ { "--remsamp", "b" }, { "a", "c" } },
	};
	for (const char* S_file : { "x.txt", "x.dose" })
		for (const xCase& X : Xa) {
			SCOPED_TRACE(std::string(S_file) + " " + testing::PrintToString(X.Sa_opts));
			std::unique_ptr<cDosageIO> Cp = load(X_dir.file(S_file), X.Sa_opts);
			expectFilledDataset(*Cp);
			EXPECT_EQ(iids(*Cp), X.Sa_kept);
			EXPECT_EQ(Cp->N_sampOrig, 4u);
			// r1 is missing in b, c and d: only the kept ones count (the counts
			// of samples excluded after their line was read used to stay)
			unsigned N_exp = 0;
			for (const std::string& S : X.Sa_kept)
				N_exp += S != "a";
			EXPECT_EQ(Cp->Xa_vrt[0].nmis, N_exp);
		}
}

// With --fam, header samples and minimac lines are matched by individual ID
// whatever the order of the FAM lines; FAM samples without data are left
// out, excluded FAM samples skip their columns. As written the samples took
// the FAM order while the values kept the column order (values given to the
// wrong samples), and a line with an excluded column was refused because its
// column count was compared with the kept samples.
TEST(DosageReader, FamMatching)
{
	TempDir X_dir;
	writeFile(X_dir.file("s.fam"), "F3 B3 0 0 2 2\nF1 B1 0 0 1 1\nF9 X9 0 0 1 2\nF2 B2 0 0 2 -9\n");
	writeFile(X_dir.file("h.dose"), "marker a b B1 B2 B3\nrs1 A G 0 1 2\nrs2 A G 0.5 NA 1.5\n");
	writeFile(X_dir.file("m.dose"), "x->B1 DOSE 0 0.5\nx->B2 DOSE 1 9\nx->B3 DOSE 2 1.5\n");
	for (const char* S_file : { "h.dose", "m.dose" }) {
		SCOPED_TRACE(S_file);
		std::unique_ptr<cDosageIO> Cp = load(X_dir.file(S_file), { "--fam", X_dir.file("s.fam") });
		expectFilledDataset(*Cp);
		EXPECT_EQ(iids(*Cp), (std::vector<std::string>{ "B1", "B2", "B3" }));
		EXPECT_EQ(Cp->Xa_sample[0]->S_FID, "F1");
		EXPECT_EQ(Cp->Xa_sample[2]->N_sex, 2);
		expectMatrix(*Cp, { { 0, 0.5 }, { 1, -9 }, { 2, 1.5 } });
		EXPECT_EQ(phenotypes(*Cp), (std::vector<double>{ 1, -9, 2 }));
		EXPECT_EQ(Cp->Ba_isCont[0], 0);
		EXPECT_EQ(Cp->N_sampOrig, 4u);
		EXPECT_EQ(Cp->Xm_sample.at("X9").N_idx, -1);

		std::unique_ptr<cDosageIO> Cp_rem = load(X_dir.file(S_file),
			{ "--fam", X_dir.file("s.fam"), "--remsamp", "B2" });
		EXPECT_EQ(iids(*Cp_rem), (std::vector<std::string>{ "B1", "B3" }));
		expectMatrix(*Cp_rem, { { 0, 0.5 }, { 2, 1.5 } });
		EXPECT_EQ(Cp_rem->N_missGeno, 0u);
		EXPECT_EQ(Cp_rem->B_fullGeno, 1);
	}
	// A minimac sample the FAM file does not list joins (founder, IDs of its
	// line, unknown sex, no phenotype) instead of stopping the run; named
	// twice it is refused as any other
	writeFile(X_dir.file("n.dose"), "x->B1 DOSE 0 0.5\ny->Z7 DOSE 1 2\nx->B3 DOSE 2 1.5\n");
	std::unique_ptr<cDosageIO> Cp = load(X_dir.file("n.dose"), { "--fam", X_dir.file("s.fam") });
	expectFilledDataset(*Cp);
	EXPECT_EQ(iids(*Cp), (std::vector<std::string>{ "B1", "Z7", "B3" }));
	EXPECT_EQ(Cp->Xa_sample[1]->S_FID, "y");
	EXPECT_EQ(Cp->Xa_sample[1]->N_sex, -9);
	EXPECT_EQ(Cp->Ba_isFounder[1], 1);
	expectMatrix(*Cp, { { 0, 0.5 }, { 1, 2 }, { 2, 1.5 } });
	EXPECT_EQ(phenotypes(*Cp), (std::vector<double>{ 1, -9, 2 }));
	EXPECT_EQ(Cp->N_sampOrig, 5u);
	writeFile(X_dir.file("n.dose"), "y->Z7 DOSE 1 2\ny->Z7 DOSE 1 2\n");
	EXPECT_EXIT(load(X_dir.file("n.dose"), { "--fam", X_dir.file("s.fam") }), ExitedWithCode(1),
		HasSubstr("Sample [Z7] appears twice"));
}

// BEAGLE quality: r^2 by name (the first entry wins, NaN is 0), the switches
// keep or drop by the r^2 value (as written the ranges were compared with
// r^2 x 100,000, so a range of r^2 values kept or dropped everything);
// without a quality file they do nothing.
TEST(DosageReader, BeagleQuality)
{
	TempDir X_dir;
	testutil::writeFile(X_dir.file("bg.dose"), testutil::readFile(fixture("bg.dose")));
	xSwitchReset X_reset;
	struct xCase {
		char B_inc;
		xOptRange X_range;
		std::string S_path;
		std::vector<std::string> Sa_kept;
	};
	const std::vector<xCase> Xa = {
		{ 1, { 1, 1, 0.5, 1.0 }, fixture("bg.dose"), { "rs1" } },
		{ 1, { 1, 1, 0.3, 1.0 }, fixture("bg.dose"), { "rs1", "rs3" } },
		{ 0, { 1, 0, 0.0, 0.3 }, fixture("bg.dose"), { "rs1", "rs3" } },
		{ 0, { 1, 1, 0.0, 0.3 }, fixture("bg.dose"), { "rs1" } },
		{ 1, { 1, 1, 0.5, 1.0 }, X_dir.file("bg.dose"), { "rs1", "rs2", "rs3" } },
	};
	for (const xCase& X : Xa) {
		DOSAGESWITCH() = xDosageSwitches();
		(X.B_inc ? DOSAGESWITCH().B_incqual : DOSAGESWITCH().B_filqual) = 1;
		(X.B_inc ? DOSAGESWITCH().X_incqual : DOSAGESWITCH().X_filqual) = X.X_range;
		std::unique_ptr<cDosageIO> Cp = load(X.S_path);
		EXPECT_EQ(names(*Cp), X.Sa_kept);
		EXPECT_EQ(Cp->N_vrtOrig, 3u);
		expectFilledDataset(*Cp);
	}
}

// Recognition, first test first, keywords in any case.
TEST(DosageReader, Recognition)
{
	TempDir X_dir;
	struct xCase {
		const char* S_content;
		_xDosageType X_form;
		std::vector<std::string> Sa_vrt;
		int N_sex;  // of the first sample
	};
	const std::vector<xCase> Xa = {
		{ "MaRkEr a b S1\nrs1 A G 1\n", DT_BEAGLE, { "rs1" }, -9 },
		{ "F->I ml_dose 1 2\n", DT_MINIMAC, { "3", "4" }, -9 },
		{ "F->I Dose 1 2\n", DT_MINIMAC, { "3", "4" }, -9 },
		// "IID" first: the second column is an identity column whatever its name
		{ "IID Extra rs1\ns1 x 1\n", DT_RAW, { "rs1" }, -9 },
		{ "FID IID PAT MAT SEX PHENOTYPE rs1 rs2\nf s 0 0 1 1 0 1\n", DT_RAW, { "rs1", "rs2" }, 1 },
		// No parent or phenotype column: the lines hold FID, IID, sex, values
		{ "FID IID SEX rs1\nf s 2 1\n", DT_RAW, { "rs1" }, 2 },
	};
	for (const xCase& X : Xa) {
		SCOPED_TRACE(X.S_content);
		writeFile(X_dir.file("r.txt"), X.S_content);
		std::unique_ptr<cDosageIO> Cp = load(X_dir.file("r.txt"));
		EXPECT_EQ(Cp->getDosageType(), X.X_form);
		EXPECT_EQ(names(*Cp), X.Sa_vrt);
		ASSERT_GE(Cp->N_sample, 1u);
		EXPECT_EQ(Cp->Xa_sample[0]->N_sex, X.N_sex);
		EXPECT_FLOAT_EQ(Cp->Ra_dosage[0][0], X.X_form == DT_RAW && X.Sa_vrt.size() == 2 ? 0.0f : 1.0f);
	}
	// A path ending in "vcf" or "vcf.gz" in any case goes to the VCF reader
	EXPECT_EQ(cIO::readerFor(FT_DOSAGE, "x.VCF.GZ"), RK_VCF);
	EXPECT_EQ(cIO::readerFor(FT_EXPR, "x.Vcf"), RK_VCF);
	EXPECT_EQ(cIO::readerFor(FT_EXPR, "x.dose.gz"), RK_DOSAGE);
}

// The tokenisers: tokens of a line by table.
TEST(DosageReader, Tokenisers)
{
	struct xCase {
		const char* S_line;
		char C_delim;  // 0: _getString
		std::vector<std::string> Sa_tok;
	};
	const std::vector<xCase> Xa = {
		{ "  a\tb  c \r\n", 0, { "a", "b", "c" } },
		{ "a\r\nb", 0, { "a" } },
		{ "a,b,,c\n", ',', { "a", "b", "", "c" } },
		{ "a, b\tc d", ',', { "a", "b", "c", "d" } },
		{ " a", ',', { "", "a" } },
		{ "a,b,", ',', { "a", "b" } },
		{ "a b\r\nc", ',', { "a", "b" } },
		{ "a\nb\nc", '\n', { "a", "b", "c" } },
	};
	for (const xCase& X : Xa) {
		SCOPED_TRACE(X.S_line);
		std::string S = X.S_line;
		char* Sp_cur = &S[0];
		std::vector<std::string> Sa;
		while (Sp_cur) {
			char* Sp_next = nullptr;
			if (X.C_delim)
				_getStringDelim(&Sp_cur, &Sp_next, X.C_delim, "");
			else
				_getString(&Sp_cur, &Sp_next, "");
			Sa.push_back(Sp_cur);
			Sp_cur = Sp_next;
		}
		EXPECT_EQ(Sa, X.Sa_tok);
	}
	char* Sp_null = nullptr;
	char* Sp_next = nullptr;
	EXPECT_EXIT(_getStringDelim(&Sp_null, &Sp_next, ',', ""), ExitedWithCode(1),
		HasSubstr("Null pointer given to make string in function []"));
}

// Lines and names of any length: a header of 150,000 samples (over 1 MiB)
// and a variant name of 5,000 characters.
TEST(DosageReader, LongLines)
{
	TempDir X_dir;
	const unsigned N = 150000;
	std::string S_hdr = "marker a b", S_l1 = std::string(5000, 'v') + " A G", S_l2 = "rs2 A G";
	for (unsigned i = 0; i < N; i++) {
		S_hdr += " sample" + std::to_string(i);
		S_l1 += i % 2 ? " 1" : " 0.25";
		S_l2 += " NA";
	}
	writeFile(X_dir.file("l.dose"), S_hdr + "\n" + S_l1 + "\n" + S_l2 + "\n");
	std::unique_ptr<cDosageIO> Cp = load(X_dir.file("l.dose"));
	ASSERT_EQ(Cp->N_sample, N);
	ASSERT_EQ(Cp->N_vrt, 2u);
	EXPECT_EQ(std::string(Cp->Xa_vrt[0].name), std::string(5000, 'v'));
	EXPECT_EQ(Cp->Xa_sample[N - 1]->S_IID, "sample" + std::to_string(N - 1));
	EXPECT_FLOAT_EQ(Cp->Ra_dosage[N - 2][0], 0.25f);
	EXPECT_FLOAT_EQ(Cp->Ra_dosage[N - 1][0], 1.0f);
	EXPECT_FLOAT_EQ(Cp->Ra_dosage[N - 1][1], -9.0f);
	EXPECT_EQ(Cp->N_missGeno, N);
}

// With the distribution switch the loading ends with the two distribution
// files.
TEST(DosageReader, DistributionSwitch)
{
	TempDir X_dir;
	xSwitchReset X_reset;
	DOSAGESWITCH().B_dist = 1;
	std::unique_ptr<cDosageIO> Cp = load(fixture("raw.txt"), { "--out", X_dir.file("o") });
	EXPECT_FALSE(testutil::readFile(X_dir.file("o.sample.dist.dsg")).empty());
	EXPECT_FALSE(testutil::readFile(X_dir.file("o.entire.dist.dsg")).empty());
}

// Every refusal by table: the files, the options, the kind and a fragment of
// the message.
TEST(DosageReader, Halts)
{
	TempDir X_dir;
	const std::string S_fam = X_dir.file("s.fam");
	writeFile(S_fam, "F B1 0 0 1 1\nF B2 0 0 2 2\n");
	struct xCase {
		std::map<std::string, std::string> Xm_files;  // name -> content; "d" is read
		std::vector<std::string> Sa_opts;
		_xFileType X_kind;
		unsigned N_skip;
		std::string S_frag;
	};
	const std::vector<xCase> Xa = {
		{ { { "d", "" } }, {}, FT_DOSAGE, 0, "Failed to read file, maybe the empty file?" },
		{ { { "d", "\n \n" } }, {}, FT_DOSAGE, 0, "Failed to read file, maybe the empty file?" },
		{ { { "d", "a\n" } }, {}, FT_DOSAGE, 3, "have no contents" },
		{ { { "d", "1 rs1 1 A G 1 0 0\n" }, { "d_info", "x\n" } }, {}, FT_DOSAGE, 0,
			"[IMPUTE2 format dosage data] is not allowed without [--fam] option" },
		// The raw form names its samples itself: --fam with it is refused
		{ { { "d", "FID IID rs1\nF B1 1\n" } }, { "--fam", S_fam }, FT_DOSAGE, 0,
			"cannot be combined with --fam" },
		{ { { "d", "fid iid rs1\nF B1 1\n" } }, {}, FT_DOSAGE, 0,
			"No IID column found for raw dosage file!" },
		{ { { "d", "FID IID PAT rs1\nF B1 0 1\n" } }, {}, FT_DOSAGE, 0,
			"Column PAT and MAT should exist or not exist simultaneously!" },
		{ { { "d", "FID IID rs1 rs2\nF a 1 abc\n" } }, {}, FT_DOSAGE, 0,
			"Dosage file [@D] looks like RAW format, but non-numeric "
			"character [abc] found in line [2]!" },
		{ { { "d", "FID IID rs1 rs2\nF a 1 1 1\n" } }, {}, FT_DOSAGE, 0,
			"line [2] have more data than defined! (expected [2] variants)" },
		{ { { "d", "FID IID rs1 rs2\nF a 1 1 1\n" } }, {}, FT_EXPR, 0,
			"Input expression file [@D] line [2] have more data than "
			"defined! (expected [2] expressions)" },
		{ { { "d", "FID IID rs1 rs2\nF a 1\n" } }, {}, FT_DOSAGE, 0,
			"Sample [F:a] expected to have [2/2] variants in file/after initial filtering, but "
			"found [1/1]" },
		{ { { "d", "FID IID PHENOTYPE rs1\nF a 1x 1\n" } }, {}, FT_DOSAGE, 0,
			"Phenotype [1x] for sample [a] looks invalid" },
		{ { { "d", "F->a DOSE 1\nFa DOSE 1\n" } }, {}, FT_DOSAGE, 0,
			"[2] th line of minimac dosage does not have FID/IID information" },
		// A FAM phenotype that is not a number (it used to read as 0)
		{ { { "d", "marker a b B1\nrs1 A G 1\n" }, { "p.fam", "F B1 0 0 1 abc\n" } },
			{ "--fam", "@P" }, FT_DOSAGE, 0, "Phenotype [abc] of sample [B1] at line [1]" },
		// FAM lines are numbered in the file, blank ones counted. Fault
		// prevented: the refusals numbered the sample records
		{ { { "d", "marker a b B1\nrs1 A G 1\n" }, { "p.fam", "\n \t\nF B1 0 0 1 abc\n" } },
			{ "--fam", "@P" }, FT_DOSAGE, 0, "Phenotype [abc] of sample [B1] at line [3]" },
		{ { { "d", "marker a b B1\nrs1 A G 1\n" }, { "p.fam", "F B1 0 0 1 1\n\nF B1 0 0 1 1\n" } },
			{ "--fam", "@P" }, FT_DOSAGE, 0, "have duplicated record in line [3]" },
		// A sample named twice (its record used to be listed twice)
		{ { { "d", "F->a DOSE 1\nF->a DOSE 1\n" } }, {}, FT_DOSAGE, 0, "Sample [a] appears twice" },
		{ { { "d", "F->a DOSE 1\n" }, { "d.mlinfo", "h\nrs1 AT G 0.5\n" } }, {}, FT_DOSAGE, 0,
			"--indel is required since the given dosage file contains indel(s)" },
		{ { { "d", "F->a DOSE 1\n" }, { "d.mlinfo", "h\nrs1 A G x\n" } }, {}, FT_DOSAGE, 0,
			"Invalid frequency [x] of variant [rs1]" },
		{ { { "d", "marker a b B1 B2\nrs1 A G 1 1 1\n" } }, {}, FT_DOSAGE, 0,
			"Variant [rs1] at line [2] have more than [2] samples" },
		{ { { "d", "marker a b B1 B2\nrs1 A G 1\n" } }, {}, FT_DOSAGE, 0,
			"Number of samples[1] for variant [rs1] at [2] line does not match" },
		{ { { "d", "marker a b B1 B2\nrs1 A G 1 3.5\n" } }, {}, FT_DOSAGE, 0,
			"Invalid dosage value found in variant [rs1] at line 2" },
		// A value that is not a number (it used to read as a dosage of 0)
		{ { { "d", "marker a b B1 B2\nrs1 A G 1 x\n" } }, {}, FT_DOSAGE, 0,
			"Invalid value [x] of sample [B2] for variant [rs1] at line [2]" },
		{ { { "d", "marker a b B1 B9\nrs1 A G 1 1\n" } }, { "--fam", S_fam }, FT_DOSAGE, 0,
			"Sample [B9] does not exists in the assigned FAM file" },
		{ { { "d", "marker a b B1 B1\nrs1 A G 1 1\n" } }, { "--fam", S_fam }, FT_DOSAGE, 0,
			"Sample [B1] appears twice" },
		{ { { "d", "marker a b B1 B2\n" }, { "d.r2", "rs1 0.9x\n" } }, {}, FT_DOSAGE, 0,
			"Invalid BEAGLE r^2 format found at variant [rs1] from line [1]" },
		{ { { "d", "1 rs1 x A G 1 0 0 0 1 0\n" }, { "d_info", "x\n" } }, { "--fam", S_fam },
			FT_DOSAGE, 0, "Invalid position [x] of variant [rs1] at line [1]" },
		{ { { "d", "1 rs1 5 A G 1 0 0 0 1\n" }, { "d_info", "x\n" } }, { "--fam", S_fam },
			FT_DOSAGE, 0, "Null pointer given to make string in function []" },
		{ { { "d", "s1 s2\nrs1 1 2\n" } }, {}, FT_DOSAGE, 0,
			"SYSERR: Uncontrolled dosage type [6] in dosage data reading" },
	};
	for (const xCase& X : Xa) {
		SCOPED_TRACE(X.S_frag);
		TempDir X_case;
		for (const auto& X_f : X.Xm_files)
			writeFile(X_case.file(X_f.first), X_f.second);
		std::string S_frag = X.S_frag;
		if (S_frag.find("@D") != std::string::npos)
			S_frag.replace(S_frag.find("@D"), 2, X_case.file("d"));
		std::vector<std::string> Sa_opts = X.Sa_opts;
		for (std::string& S : Sa_opts)
			if (S == "@P")
				S = X_case.file("p.fam");
		xSwitchReset X_reset;
		DOSAGESWITCH().N_skip = X.N_skip;
		EXPECT_EXIT(load(X_case.file("d"), Sa_opts, X.X_kind), ExitedWithCode(1),
			HasSubstr(S_frag));
	}
}
