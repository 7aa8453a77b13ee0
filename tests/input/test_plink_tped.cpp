// The transposed PLINK reader: filesets that plink1.9 wrote with --recode
// transpose (tests/data/plink_text/make_tped.sh) load to the same dataset as
// the binary filesets they came from; genotype fields under the allele
// options; the sample-file lookup; every refusal, naming file and line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "input/plink.h"
#include "support/testutil.h"
#include "utils/genet.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::parseOptions;
using testutil::readRaw;
using testutil::TempDir;
using testutil::writeFile;

namespace {

std::string data(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/" + S_name;
}

cIO* load(_xFileType X_type, const std::string& S_path,
	const std::vector<std::string>& Sa_opts = {})
{
	parseOptions(Sa_opts);
	registerPlinkReader();
	return cIO::summon(X_type, S_path.c_str(), 0);
}

cIO* loadTped(const std::string& S_path, const std::vector<std::string>& Sa_opts = {})
{
	return load(FT_TPED, S_path, Sa_opts);
}

// Copies of allele C in a genotype of the variant (-9 missing; an allele the
// variant does not have is carried 0 times).
int copies(char C, const xVariant& X, int N_geno)
{
	if (N_geno == -9)
		return -9;
	if (C == X.al2)
		return N_geno;
	if (C == X.al1)
		return 2 - N_geno;
	return 0;
}

// The two datasets hold the same samples, variants and calls; the TPED one
// has allele 2 as the less frequent allele of its called genotypes.
void expectSameDataset(cIO* Cp_ref, cIO* Cp)
{
	ASSERT_EQ(Cp->N_sample, Cp_ref->N_sample);
	ASSERT_EQ(Cp->N_vrt, Cp_ref->N_vrt);
	ASSERT_EQ(Cp->N_sampOrig, Cp_ref->N_sampOrig);
	ASSERT_EQ(Cp->N_vrtOrig, Cp_ref->N_vrtOrig);
	EXPECT_STREQ(Cp->getFormat(), "io.plink");
	for (unsigned k = 0; k < Cp->N_sample; k++) {
		const xSample* Xp = Cp->Xa_sample[k];
		const xSample* Xr = Cp_ref->Xa_sample[k];
		EXPECT_EQ(Xp->S_FID, Xr->S_FID);
		EXPECT_EQ(Xp->S_IID, Xr->S_IID);
		EXPECT_EQ(Xp->N_sex, Xr->N_sex) << Xp->S_IID;
		EXPECT_EQ(Xp->Xp_pat ? Xp->Xp_pat->S_IID : "", Xr->Xp_pat ? Xr->Xp_pat->S_IID : "");
		EXPECT_EQ(Xp->Xp_mat ? Xp->Xp_mat->S_IID : "", Xr->Xp_mat ? Xr->Xp_mat->S_IID : "");
		EXPECT_EQ(Xp->N_idx, (int)k);
		EXPECT_EQ(Cp->Ba_isFounder[k], Cp_ref->Ba_isFounder[k]) << Xp->S_IID;
		EXPECT_EQ(Cp->Ra_pheno[0][k], Cp_ref->Ra_pheno[0][k]) << Xp->S_IID;
		EXPECT_EQ(Xp->N_missGeno, Xr->N_missGeno) << Xp->S_IID;
		EXPECT_EQ(Xp->B_isComplete, Xr->B_isComplete) << Xp->S_IID;
	}
	EXPECT_EQ(Cp->N_founder, Cp_ref->N_founder);
	EXPECT_EQ(Cp->N_missGeno, Cp_ref->N_missGeno);
	for (unsigned j = 0; j < Cp->N_vrt; j++) {
		const xVariant& X = Cp->Xa_vrt[j];
		const xVariant& R = Cp_ref->Xa_vrt[j];
		SCOPED_TRACE(R.name);
		EXPECT_STREQ(X.name, R.name);
		EXPECT_EQ(X.chr, R.chr);
		EXPECT_EQ(X.pos, R.pos);
		EXPECT_EQ(X.gdist, R.gdist);
		EXPECT_EQ(X.nmis, R.nmis);
		// The TPED knows the alleles its kept calls carry
		std::set<char> Xs_carried;
		unsigned N_sum = 0, N_called = 0;
		for (unsigned k = 0; k < Cp->N_sample; k++) {
			int g = Cp->Na_data[k][j];
			for (char C : { R.al1, R.al2 }) {
				int N = copies(C, R, Cp_ref->Na_data[k][j]);
				ASSERT_EQ(copies(C, X, g), N) << k;
				if (C && N > 0)
					Xs_carried.insert(C);
			}
			if (g != -9) {
				N_sum += (unsigned)g;
				N_called++;
			}
		}
		std::set<char> Xs_have;
		for (char C : { X.al1, X.al2 })
			if (C)
				Xs_have.insert(C);
		EXPECT_EQ(Xs_have, Xs_carried);
		EXPECT_LE(N_sum, N_called);
	}
}

const char* const S_TFAM4 = "F a 0 0 1 2\nF b 0 0 2 1\nF c a b 1 2\nG d 0 0 2 1\n";

} // namespace

// plink1.9's TPED of a binary fileset loads to that fileset's dataset: the
// same samples with pedigree, sex and phenotype, variants with their PLINK
// chromosome codes (Y 24, XY 25), positions and distances, the same calls
// and missing counts; gzip and Windows line ends change nothing. The missing
// counts per sample and per variant are kept too (counting only the total,
// later tables and filters would see complete samples and variants).
TEST(PlinkTped, MatchesBinaryFileset)
{
	TempDir X_dir;
	const std::string S_tped = readRaw(data("plink_text/dummy.tped"));
	std::string S_crlf;
	for (char C : S_tped)
		S_crlf += C == '\n' ? std::string("\r\n") : std::string(1, C);
	testutil::writeGzip(X_dir.file("gz.tped.gz"), S_tped);
	writeFile(X_dir.file("gz.tfam"), readRaw(data("plink_text/dummy.tfam")));
	writeFile(X_dir.file("crlf.tped"), S_crlf);
	writeFile(X_dir.file("crlf.tfam"), readRaw(data("plink_text/dummy.tfam")));
	// Lines of the TFAM and the TPED that hold no record are skipped (an
	// empty last line used to stop the run through the tokenizer, and any
	// in the TPED was refused as incomplete data)
	writeFile(X_dir.file("blank.tped"), testutil::withBlankLines(S_tped));
	writeFile(X_dir.file("blank.tfam"),
		testutil::withBlankLines(readRaw(data("plink_text/dummy.tfam"))));
	struct {
		std::string S_bed, S_tped;
	} Xa_case[] = {
		{ data("plink/dummy.bed"), data("plink_text/dummy.tped") },
		{ data("plink_text/ref.bed"), data("plink_text/ref.tped") },
		{ data("plink/dummy.bed"), X_dir.file("gz.tped.gz") },
		{ data("plink/dummy.bed"), X_dir.file("crlf.tped") },
		{ data("plink/dummy.bed"), X_dir.file("blank.tped") },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_tped);
		cIO* Cp_ref = load(FT_BED, X.S_bed);
		cIO* Cp = loadTped(X.S_tped);
		expectSameDataset(Cp_ref, Cp);
		EXPECT_GT(Cp->N_missGeno, 0u);
		delete Cp;
		delete Cp_ref;
	}
}

// Selections give the binary reader's selection; the genotype fields of
// samples left out are read past, so every kept sample reads its own.
TEST(PlinkTped, SelectionsMatchBinaryFileset)
{
	const std::vector<std::vector<std::string> > Xa_opts = {
		{ "--remsamp", data("plink/sel_list.txt") },
		{ "--selsamp", data("plink/sel_list.txt") },
		{ "--chr", "2,X,MT" },
		{ "--remsamp", data("plink/sel_list.txt"), "--chr", "Y,XY" },
		{ "--autoonly" },
		{ "--sexonly" },
	};
	for (const auto& Sa_opts : Xa_opts) {
		SCOPED_TRACE(Sa_opts[0] + " " + (Sa_opts.size() > 1 ? Sa_opts[1] : ""));
		cIO* Cp_ref = load(FT_BED, data("plink/dummy.bed"), Sa_opts);
		cIO* Cp = loadTped(data("plink_text/dummy.tped"), Sa_opts);
		expectSameDataset(Cp_ref, Cp);
		delete Cp;
		delete Cp_ref;
	}
	// --varresize keeps that many lines with their own genotypes
	cIO* Cp_all = loadTped(data("plink_text/dummy.tped"));
	cIO* Cp = loadTped(data("plink_text/dummy.tped"), { "--varresize", "10" });
	ASSERT_EQ(Cp->N_vrt, 10u);
	EXPECT_EQ(Cp->N_vrtOrig, 40u);
	for (unsigned j = 0, v = 0; j < Cp->N_vrt; j++, v++) {
		while (strcmp(Cp_all->Xa_vrt[v].name, Cp->Xa_vrt[j].name))
			v++;
		for (unsigned k = 0; k < Cp->N_sample; k++)
			ASSERT_EQ(Cp->Na_data[k][j], Cp_all->Na_data[k][v]);
	}
	delete Cp;
	delete Cp_all;
}

// Genotype fields under the allele options, allele order and the turn-around
// of a variant whose allele 2 is the more frequent one.
TEST(PlinkTped, GenotypeFields)
{
	TempDir X_dir;
	writeFile(X_dir.file("g.tfam"), S_TFAM4);
	struct {
		std::vector<std::string> Sa_opts;
		const char* S_line;             // after "1 v 0 10"
		std::vector<int> Na_want;
		char C_al1, C_al2;
	} Xa_case[] = {
		{ {}, "A A A G G G 0 0", { 0, 1, 2, -9 }, 'A', 'G' },
		// Five copies of G against one of A: turned around
		{ {}, "A G G G 0 0 G G", { 1, 0, -9, 0 }, 'G', 'A' },
		// Half and half stays as read
		{ {}, "A A G G A G 0 0", { 0, 2, 1, -9 }, 'A', 'G' },
		{ {}, "C C C C 0 0 C C", { 0, 0, -9, 0 }, 'C', 0 },
		{ { "--sepallele", "/" }, "A/A A/G\tG/G 0/0", { 0, 1, 2, -9 }, 'A', 'G' },
		{ { "--consecallele" }, "AA AG GG 00", { 0, 1, 2, -9 }, 'A', 'G' },
		{ { "--misgeno", "N" }, "A A N N A T N N", { 0, -9, 1, -9 }, 'A', 'T' },
		{ { "--1234" }, "1 1 1 3 3 3 0 0", { 0, 1, 2, -9 }, 'A', 'G' },
		{ { "--acgt", "wxyz" }, "w w w z z z 0 0", { 0, 1, 2, -9 }, 'A', 'T' },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_line);
		writeFile(X_dir.file("g.tped"), std::string("1 v 0 10 ") + X.S_line + "\n");
		cIO* Cp = loadTped(X_dir.file("g.tped"), X.Sa_opts);
		ASSERT_EQ(Cp->N_vrt, 1u);
		ASSERT_EQ(Cp->N_sample, 4u);
		for (unsigned k = 0; k < 4; k++)
			EXPECT_EQ(Cp->Na_data[k][0], X.Na_want[k]) << k;
		EXPECT_EQ(Cp->Xa_vrt[0].al1, X.C_al1);
		EXPECT_EQ(Cp->Xa_vrt[0].al2, X.C_al2);
		unsigned N_mis = 0;
		for (int N : X.Na_want)
			N_mis += N == -9;
		EXPECT_EQ(Cp->N_missGeno, N_mis);
		EXPECT_EQ(Cp->Xa_vrt[0].nmis, N_mis);
		delete Cp;
	}

	// --indel: allele texts, turned around with the genotypes
	writeFile(X_dir.file("g.tped"),
		"1 v 0 10 AT AT AT - - - 0 0\n1 w 0 20 C C CG CG 0 0 CG CG\n");
	cIO* Cp = loadTped(X_dir.file("g.tped"), { "--indel" });
	ASSERT_EQ(Cp->N_vrt, 2u);
	EXPECT_STREQ(Cp->Xa_vrt[0].indel1, "AT");
	EXPECT_STREQ(Cp->Xa_vrt[0].indel2, "-");
	EXPECT_STREQ(Cp->Xa_vrt[1].indel1, "CG");
	EXPECT_STREQ(Cp->Xa_vrt[1].indel2, "C");
	const int Na_want[4][2] = { { 0, 2 }, { 1, 0 }, { 2, -9 }, { -9, 0 } };
	for (unsigned k = 0; k < 4; k++)
		for (unsigned j = 0; j < 2; j++)
			EXPECT_EQ(Cp->Na_data[k][j], Na_want[k][j]) << k << " " << j;
	delete Cp;

	// Alleles come from the kept samples only: a third allele carried by a
	// sample left out neither stops the run nor becomes an allele
	writeFile(X_dir.file("rem.txt"), "F b\n");
	writeFile(X_dir.file("g.tped"), "1 v 0 10 A A C C A G G G\n");
	Cp = loadTped(X_dir.file("g.tped"), { "--remsamp", X_dir.file("rem.txt") });
	ASSERT_EQ(Cp->N_sample, 3u);
	EXPECT_EQ(Cp->Xa_vrt[0].al1, 'A');
	EXPECT_EQ(Cp->Xa_vrt[0].al2, 'G');
	EXPECT_EQ(Cp->Na_data[0][0], 0);
	EXPECT_EQ(Cp->Na_data[1][0], 1);
	EXPECT_EQ(Cp->Na_data[2][0], 2);
	delete Cp;
}

// The sample file: --fam, else the sibling ".tfam", else ".fam" (a final
// ".gz" of either file stepped over or read), and the refusals when none is
// found.
TEST(PlinkTped, SampleFileLookup)
{
	TempDir X_dir;
	const std::string S_line = "1 v 0 10 A A A G G G 0 0\n";
	writeFile(X_dir.file("a.tped"), S_line);
	writeFile(X_dir.file("a.fam"), S_TFAM4);
	testutil::writeGzip(X_dir.file("b.tped.gz"), S_line);
	testutil::writeGzip(X_dir.file("b.tfam"), S_TFAM4);
	writeFile(X_dir.file("b.fam"), "X y 0 0 1 1\n");
	writeFile(X_dir.file("alt.txt"), S_TFAM4);
	for (const std::string& S_path : { X_dir.file("a.tped"), X_dir.file("b.tped.gz") }) {
		cIO* Cp = loadTped(S_path);
		ASSERT_EQ(Cp->N_sample, 4u) << S_path;
		EXPECT_EQ(Cp->Xa_sample[3]->S_IID, "d");
		EXPECT_EQ(Cp->Na_data[1][0], 1);
		delete Cp;
	}
	cIO* Cp = loadTped(X_dir.file("b.tped.gz"), { "--fam", X_dir.file("alt.txt") });
	EXPECT_EQ(Cp->N_sample, 4u);
	delete Cp;

	// A folder with a dot does not give the file name an extension (cut at
	// the folder's dot, the name would be the stray "dir.tfam")
	const std::string S_noext = X_dir.file("dir.v1/data");
	writeFile(X_dir.file("dir.tfam"), S_TFAM4);
	ASSERT_EQ(system(("mkdir -p " + X_dir.file("dir.v1")).c_str()), 0);
	writeFile(S_noext, S_line);
	struct {
		std::string S_path;
		std::vector<std::string> Sa_opts;
		std::string S_error;
	} Xa_case[] = {
		{ S_noext, {}, "Failed to open TFAM file since TPED [" + S_noext +
			"] does not have extension" },
		{ X_dir.file("c.tped"), {}, "Failed to open corresponding TFAM file of TPED [" +
			X_dir.file("c.tped") + "]" },
		{ X_dir.file("a.tped"), { "--fam", X_dir.file("none.tfam") },
			"Failed to open [TFAM] file [" + X_dir.file("none.tfam") + "]" },
		{ X_dir.file("none.tped"), {}, X_dir.file("none.tped") },
	};
	writeFile(X_dir.file("c.tped"), S_line);
	for (auto& X : Xa_case) {
		parseOptions(X.Sa_opts);
		registerPlinkReader();
		EXPECT_EXIT(cIO::summon(FT_TPED, X.S_path.c_str(), 0), ExitedWithCode(1),
			HasSubstr(X.S_error));
	}
}

// Every refusal of a TPED or its sample file stops the run with its code,
// naming the file and the line.
TEST(PlinkTped, Refusals)
{
	TempDir X_dir;
	const std::string S_path = X_dir.file("t.tped");
	const std::string S_ok = "1 v1 0 10 A A A G G G 0 0\n";
	const std::string S_rem = X_dir.file("rem.txt");
	writeFile(S_rem, "F b\n");
	struct {
		std::string S_tped;
		std::vector<std::string> Sa_opts;
		std::vector<std::string> Sa_error;
		std::string S_tfam = S_TFAM4;
	} Xa_case[] = {
		{ S_ok + "1 v2 0 20 A A A G G G\n", {},
			{ "INVL_PEDCONTENTS", "Unexpected end of line found at line [2] from input [" +
				S_path + "]" } },
		{ S_ok + "1 v2 0 20 A A A G G\n", {}, { "Unexpected end of line found at line [2]" } },
		{ S_ok + "1 v2 0 20 A A AG G G G 0 0\n", {},
			{ "CANT_MULTILOCUS_WO_INDEL", "Multiloci genotype found at line [2] from input [" +
				S_path + "], can't get without --indel (sample [b])" } },
		{ "1 v1 0 10 AA AG GG 00\n1 v2 0 20 AA A GG 00\n", { "--consecallele" },
			{ "Multiloci genotype found at line [2]", "(sample [b])" } },
		{ S_ok + "1 v2 0 20 A A A 0 G G 0 0\n", {},
			{ "CANT_ONEALLELE_MISSING", "Genotype of variant [v2] in line [2] have one-side "
				"missing, which is not allowed! of [" + S_path + "]" } },
		// A third allele and an allele outside --acgt name the variant, the
		// sample, the file and the line (they read as an internal error, and
		// the --acgt one named neither file nor line)
		{ S_ok + "1 v2 0 20 A A A G G C 0 0\n", {},
			{ "Variant [v2] have a third allele at sample [c] (alleles [A] and [G] seen before) "
				"in line [2] of [" + S_path + "]" } },
		{ "1 v1 0 10 1 1 1 2 2 2 0 0\n1 v2 0 20 1 1 1 2 2 5 0 0\n", { "--1234" },
			{ "Character [5] in variant [v2] is not in --acgt (sample [c]) in line [2] of [" +
				S_path + "]" } },
		// A sample left out is refused too (sample b, removed)
		{ "1 v1 0 10 1 1 1 2 2 2 0 0\n1 v2 0 20 1 1 5 2 2 2 0 0\n", { "--1234", "--remsamp", S_rem },
			{ "Character [5] in variant [v2] is not in --acgt (sample [b]) in line [2] of [" +
				S_path + "]" } },
		{ "1 v1 0 10 1 1 1 2 0 0 0 0\n1 v2 0 20 11 11 11 52 0 0 0 0\n", { "--1234", "--indel" },
			{ "Character [5] in variant [v2] is not in --acgt (sample [b]) in line [2]" } },
		// A genotype left over: the sample file lacks a line (dropping the
		// extra genotypes would load a misaligned dataset without a word)
		{ S_ok + "1 v2 0 20 A A A G G G 0 0 A A\n", {},
			{ "TPED line has more genotypes than the [4] samples of [", "in line [2] of [" +
				S_path + "]" } },
		{ S_ok + "1 v2 0 2e3 A A A G G G 0 0\n", {},
			{ "INVL_VARIANTPOS", "Variant [v2] have invalid position [2e3] in line [2] of [" +
				S_path + "]" } },
		// 2^32 + 5 would wrap to 5 in 32 bits
		{ S_ok + "1 v2 0 4294967301 A A A G G G 0 0\n", {},
			{ "Variant [v2] has position [4294967301] outside the supported range" } },
		// A distance that is not a number is refused, not read as 0
		{ S_ok + "1 v2 x 20 A A A G G G 0 0\n", {},
			{ "INVL_FILE_INVALID_DESC", "[TPED] file [" + S_path + "] have invalid genetic "
				"distance [x] in line [2]" } },
		// Missing columns name file and line (not only the tokenizer)
		{ S_ok + "1 v2 0\n", {},
			{ "INVL_FILE_INCMPL", "[TPED] file [" + S_path + "] have incomplete data in line "
				"[2]" } },
		// Blank lines are skipped; both passes give the file's own line
		{ S_ok + "\n \t\n1 v2 x 20 A A A G G G 0 0\n", {},
			{ "have invalid genetic distance [x] in line [4]" } },
		{ S_ok + "\n \t\n1 v2 0 20 A A A G G G\n", {},
			{ "Unexpected end of line found at line [4]" } },
		{ S_ok, { "--1234" }, { "Character [A] in variant [v1] is not in --acgt (sample [a]) in "
			"line [1] of [" + S_path + "]" } },
		{ S_ok, { "--misgeno", "NN" },
			{ "CANT_DO_WO_SOMEOPT", "[--misgeno with multiple characters] is not allowed "
				"without [--indel] option" } },
		{ S_ok, { "--nomap" },
			{ "CANT_OPT_W_SOMESTATE", "[--nomap] option is not allowed when [input is TPED "
				"format]" } },
		{ S_ok, {}, { "INVL_FILE_INVALID_DESC", "[TFAM file] file [", "have invalid phenotype "
			"[x] in line [3]" }, "F a 0 0 1 2\nF b 0 0 2 1\nF c a b 1 x\nG d 0 0 2 1\n" },
		{ S_ok, {}, { "have only one parent", "at line [3]" },
			"F a 0 0 1 2\nF b 0 0 2 1\nF c a 0 1 2\nG d 0 0 2 1\n" },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.Sa_error.back());
		writeFile(S_path, X.S_tped);
		writeFile(X_dir.file("t.tfam"), X.S_tfam);
		parseOptions(X.Sa_opts);
		registerPlinkReader();
		for (const std::string& S_frag : X.Sa_error)
			EXPECT_EXIT(cIO::summon(FT_TPED, S_path.c_str(), 0), ExitedWithCode(1),
				HasSubstr(S_frag));
	}
}
