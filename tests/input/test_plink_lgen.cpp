// The LGEN reader: records in any order, missing records, repeated records,
// variants outside the MAP, --consecallele, excluded samples and variants,
// the coding of the PED reader, and every refusal with its file and line.
// (The plink1.9 fixture equals its BED load in test_plink_ped.cpp.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/worker.h"
#include "input/plink.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::parseOptions;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

const char* const S_FAM = "f1 a 0 0 1 1\nf1 b 0 0 2 2\nf2 c 0 0 1 -9\n";
const char* const S_MAP = "1 v1 0 100\n1 v2 0 200\n2 v3 0 300\n";

// An LGEN fileset "<dir>/t" (LGEN, FAM, MAP); returns the LGEN path.
std::string lgenSet(const TempDir& X_dir, const std::string& S_lgen,
	const std::string& S_fam = S_FAM, const std::string& S_map = S_MAP)
{
	writeFile(X_dir.file("t.lgen"), S_lgen);
	writeFile(X_dir.file("t.fam"), S_fam);
	writeFile(X_dir.file("t.map"), S_map);
	return X_dir.file("t.lgen");
}

std::unique_ptr<cIO> load(const std::string& S_path, const std::vector<std::string>& Sa_opts = {})
{
	parseOptions(Sa_opts);
	registerPlinkReader();
	return std::unique_ptr<cIO>(cIO::summon(FT_LGEN, S_path.c_str(), 0));
}

} // namespace

// Records in any order fill their own cells; a cell without a record is
// missing; the later of two records wins; a variant outside the MAP is
// ignored; --consecallele takes both alleles from one token; letters in any
// case; excluded samples and variants are skipped.
TEST(PlinkLgen, Records)
{
	TempDir X_dir;
	struct {
		std::vector<std::string> Sa_opts;
		const char* S_lgen;
	} Xa_case[] = {
		{ {}, "f2 c v3 G G\nf1 a v1 A C\nf1 b v1 C C\nf1 a v2 T T\nf1 b v2 t g\nf2 c v1 0 0\n"
			"f1 b v9 A A\nf1 a v3 A A\nf1 a v3 G A\n" },
		// --consecallele: the genotype is one token, no second allele asked
		{ { "--consecallele" }, "f2 c v3 GG\nf1 a v1 AC\nf1 b v1 CC\nf1 a v2 TT\nf1 b v2 tg\n"
			"f2 c v1 00\nf1 b v9 AA\nf1 a v3 AA\nf1 a v3 GA\n" },
		{ { "--sepallele", "/" }, "f2 c v3 G/G\nf1 a v1 A/C\nf1 b v1 C C\nf1 a v2 T/T\n"
			"f1 b v2 t/g\nf2 c v1 0/0\nf1 b v9 A/A\nf1 a v3 A/A\nf1 a v3 G/A\n" },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_lgen);
		std::unique_ptr<cIO> Cp = load(lgenSet(X_dir, X.S_lgen), X.Sa_opts);
		ASSERT_EQ(Cp->N_sample, 3u);
		ASSERT_EQ(Cp->N_vrt, 3u);
		// v1: A 1, C 3 -> allele 2 A; v2: T 3, G 1 -> G; v3: G 3, A 1 -> A
		EXPECT_EQ(Cp->Xa_vrt[0].al2, 'A');
		EXPECT_EQ(Cp->Xa_vrt[1].al2, 'G');
		EXPECT_EQ(Cp->Xa_vrt[2].al2, 'A');
		const signed char Na_want[3][3] = { { 1, 0, 1 }, { 0, 1, -9 }, { -9, -9, 0 } };
		for (unsigned k = 0; k < 3; k++)
			for (unsigned j = 0; j < 3; j++)
				EXPECT_EQ(Cp->Na_data[k][j], Na_want[k][j]) << k << " " << j;
		EXPECT_EQ(Cp->N_missGeno, 3u);
		EXPECT_EQ(Cp->Xa_sample[2]->N_missGeno, 2u);
		EXPECT_EQ(Cp->Xa_vrt[0].nmis, 1u);
		EXPECT_EQ(Cp->Ra_pheno[0][1], 2.0);
		EXPECT_EQ(Cp->Ba_sampMark, (std::vector<char>{ 0, 0, 0 }));
	}
	// Selections: sample b and variant v2 are left out
	TempDir X_sel;
	writeFile(X_sel.file("rem.txt"), "f1 b\n");
	std::unique_ptr<cIO> Cp = load(lgenSet(X_dir, Xa_case[0].S_lgen),
		{ "--remsamp", X_sel.file("rem.txt"), "--remvariant", "v2" });
	ASSERT_EQ(Cp->N_sample, 2u);
	ASSERT_EQ(Cp->N_vrt, 2u);
	EXPECT_EQ(Cp->Xa_sample[1]->S_IID, "c");
	EXPECT_STREQ(Cp->Xa_vrt[1].name, "v3");
	// v1 now holds one A and one C: on a tie allele 2 is the first met in
	// sample order (A of sample a's pair), whatever the order of the lines
	EXPECT_EQ(Cp->Xa_vrt[0].al2, 'A');
	EXPECT_EQ(Cp->Na_data[0][0], 1);
	EXPECT_EQ(Cp->Na_data[1][0], -9);
	EXPECT_EQ(Cp->Na_data[1][1], 0);

	// A sample without any record is dropped by the genotyping rate unless
	// --nodata
	const char* S_noC = "f1 a v1 A C\nf1 b v1 C C\n";
	Cp = load(lgenSet(X_dir, S_noC));
	EXPECT_EQ(Cp->Ba_sampMark, (std::vector<char>{ 0, 0, 1 }));
	EXPECT_EQ(Cp->Xa_sample[2]->N_missGeno, 3u);
	// No missing character in the file, yet cells without a record are
	// missing: the dataset is not flagged as having every genotype
	EXPECT_EQ(Cp->N_missGeno, 7u);
	EXPECT_EQ(Cp->B_fullGeno, 0);
	Cp = load(lgenSet(X_dir, S_noC), { "--nodata" });
	EXPECT_EQ(Cp->Ba_sampMark, (std::vector<char>{ 0, 0, 0 }));
}

// A third allele stops the run; allele texts under --indel, where a third
// text excludes the variant through "allelic.excl.lst".
TEST(PlinkLgen, AllelesAndIndels)
{
	TempDir X_dir;
	EXPECT_EXIT(load(lgenSet(X_dir, "f1 a v1 A C\nf1 b v1 C G\n")), ExitedWithCode(1),
		HasSubstr("Variant [v1] have more than two [3] alleles at variant of sample [b]! "
			"[ A(65) C(67) G(71) ] of ["));
	std::unique_ptr<cIO> Cp = load(lgenSet(X_dir, "f1 a v1 AT A\nf1 b v1 a A\nf2 c v1 0 0\n"
		"f1 a v2 C G\nf1 b v2 C T\nf1 a v3 G G\n"), { "--indel", "--out", X_dir.file("res") });
	ASSERT_EQ(Cp->N_vrt, 3u);
	EXPECT_STREQ(Cp->Xa_vrt[0].indel2, "AT");
	EXPECT_EQ(Cp->Na_data[0][0], 1);
	EXPECT_EQ(Cp->Na_data[1][0], 0);
	EXPECT_EQ(Cp->Na_data[2][0], -9);
	EXPECT_EQ(Cp->Ba_vrtMark, (std::vector<char>{ 0, 1, 0 }));
	EXPECT_EQ(readFile(X_dir.file("res.allelic.excl.lst")), "v2\n");
}

// Every refusal names the LGEN file and the line.
TEST(PlinkLgen, Refusals)
{
	TempDir X_dir;
	struct {
		std::string S_lgen;
		std::vector<std::string> Sa_opts;
		std::vector<std::string> Sa_error;
	} Xa_case[] = {
		{ "f1 a v1 A C\nf1 b v1 C\n", {}, { "INVL_FILE_INCMPL", "[LGEN file] file [",
			"have incomplete data in line [2]" } },
		{ "f1 a v1 A C\nf1 b\n", {}, { "have incomplete data in line [2]" } },
		// Blank lines are skipped; the file's own line is named
		{ "f1 a v1 A C\n\n \t\nf1 b v1 C\n", {}, { "have incomplete data in line [4]" } },
		{ "f1 a v1 A C\nf1 x v1 C C\n", {}, { "INVL_SAMPNAME", "Sample [f1::x] at line [2] "
			"exists in LGEN but not exists in FAM file of [" } },
		{ "f1 a v1 A C\nf9 b v1 C C\n", {}, { "Sample [b] registered at family [f1] but marked "
			"family [f9] in genotype data, at line [2] of [" } },
		{ "f1 a v1 AC\nf1 b v1 CCC\n", { "--consecallele" }, { "INVL_FILE_INVALID_DESC",
			"[LGEN file] file [", "have invalid variant data [CCC] in line [2]" } },
		{ "f1 a v1 A C\nf1 b v1 CC C\n", {}, { "Variant at line [2] is invalid in line [2] of [" } },
		{ "f1 a v1 A C\n", { "--nomap" }, { "CANT_OPT_W_OTHEROPT",
			"[--nomap] option is not allowed with [--lgen] option" } },
		{ "f1 a v1 A C\nf1 b v1 C X\n", {}, { "INVL_PEDCHAR", "seems [A/C/G/T] coding, but "
			"non-permitted characters[X] found" } },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.Sa_error.back());
		const std::string S_path = lgenSet(X_dir, X.S_lgen);
		for (const std::string& S_frag : X.Sa_error)
			EXPECT_EXIT(load(S_path, X.Sa_opts), ExitedWithCode(1), HasSubstr(S_frag));
	}
	// The MAP and FAM files are named when missing
	writeFile(X_dir.file("u.lgen"), "f1 a v1 A C\n");
	EXPECT_EXIT(load(X_dir.file("u.lgen")), ExitedWithCode(1), HasSubstr(X_dir.file("u.map")));
	writeFile(X_dir.file("u.map"), S_MAP);
	EXPECT_EXIT(load(X_dir.file("u.lgen")), ExitedWithCode(1), HasSubstr(X_dir.file("u.fam")));
}

// The plink1.9 LGEN fixture, in file order and shuffled, converts to the
// same matrix and missing counts with 1 and 8 threads.
TEST(PlinkLgen, ThreadInvariance)
{
	const std::string S_dir = std::string(VESTRAL_TEST_DATA) + "/plink_text/";
	for (const char* S_file : { "ref.lgen", "shuf.lgen" }) {
		std::unique_ptr<cIO> Xa_io[2];
		const int Na_thr[2] = { 1, 8 };
		for (int t = 0; t < 2; t++) {
			WORKER()->init(Na_thr[t]);
			Xa_io[t] = load(S_dir + S_file, { "--map", S_dir + "ref.map", "--fam",
				S_dir + "ref.fam" });
			WORKER()->clear();
		}
		const cIO &A = *Xa_io[0], &B = *Xa_io[1];
		ASSERT_EQ(A.N_sample, B.N_sample);
		ASSERT_EQ(A.N_vrt, B.N_vrt);
		EXPECT_EQ(A.N_missGeno, B.N_missGeno);
		for (unsigned k = 0; k < A.N_sample; k++) {
			for (unsigned j = 0; j < A.N_vrt; j++)
				ASSERT_EQ(A.Na_data[k][j], B.Na_data[k][j]) << S_file << " " << k << " " << j;
			EXPECT_EQ(A.Xa_sample[k]->N_missGeno, B.Xa_sample[k]->N_missGeno);
		}
	}
}
