// Gene definition files: the layouts and their detection, what a variant
// needs to join a gene, several files merged, the refusals (each naming the
// file), the ranged and RefSeq readers behind the span option, and the
// PLINK set layout against plink1.9's reading of the same file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/genesets/geneset_data.h"
#include "analyses/genesets/genedef.h"
#include "analyses/genesets/setmgr.h"
#include "dataset/io.h"
#include "core/option.h"
#include "input/plink.h"
#include "core/stream.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;
using gsfix::cGeneData;
using gsfix::xVrt;
using testutil::TempDir;

namespace {

// The gene files of one run, loaded as the manager loads them.
struct xLoad {
	std::unique_ptr<cGeneData> Cp_io;
	std::unique_ptr<cSetManagerAnalysis> Cp_sets;
	std::vector<std::string> Sa_log;
	std::string text() const { return gsfix::geneText(*Cp_sets->getGeneDef(), *Cp_io); }
};

xLoad load(const TempDir& X_dir, const std::vector<std::string>& Sa_files,
	const std::vector<std::string>& Sa_opts = {},
	const std::vector<xVrt>& Xa_vrt = gsfix::standardVariants())
{
	std::string S_list;
	for (size_t i = 0; i < Sa_files.size(); i++) {
		std::string S_path = X_dir.file("g" + std::to_string(i) + ".txt");
		testutil::writeFile(S_path, Sa_files[i]);
		S_list += (i ? "," : "") + S_path;
	}
	std::vector<std::string> Sa_args = { "--set", S_list, "--out", X_dir.file("res") };
	Sa_args.insert(Sa_args.end(), Sa_opts.begin(), Sa_opts.end());
	testutil::parseOptions(Sa_args);
	testutil::LogCapture X_log(X_dir.file("log"));
	xLoad X;
	X.Cp_io.reset(new cGeneData(Xa_vrt));
	X.Cp_sets.reset(new cSetManagerAnalysis(X.Cp_io.get()));
	X.Cp_sets->run();
	X.Sa_log = X_log.lines();
	return X;
}

} // namespace

// Each row: the gene files, extra options, the genes loaded and a notice the
// run must print (or null).
TEST(GeneDef, Layouts)
{
	struct {
		const char* S_case;
		std::vector<std::string> Sa_files;
		std::vector<std::string> Sa_opts;
		const char* S_genes;
		const char* S_notice;
	} Xa_case[] = {
		// Paired: every line two tokens
		{ "paired", { "G1 a\nG1 c\nG2 b\n" }, {}, "G1=a,c G2=b",
			"Given gene-set is identified as paired form" },
		{ "paired, tabs and CRLF", { "G1\ta\r\nG1\t c\r\n" }, {}, "G1=a,c",
			"Given gene-set is identified as paired form" },
		// One line of three tokens makes the whole file a list
		{ "two tokens, then a list", { "G1 a\nG2 b\nG3 c d\n" }, {}, "G1=a G2=b G3=c,d",
			"Given gene-set is identified as list form" },
		// Empty and blank lines are skipped and never decide the layout.
		// Fault prevented: a blank line made a paired file a list (and an
		// empty gene), a blank first line made a list file a PLINK set file
		{ "paired with blank lines", { "G1 a\n\nG2 b\n \t\n" }, {}, "G1=a G2=b",
			"Given gene-set is identified as paired form" },
		{ "list after blank lines", { "\n \t\nG1 a b\n\nG2 c\n\n" }, {}, "G1=a,b G2=c",
			"Given gene definition is list form" },
		{ "list", { "G1 a b\nG2 c\nG3\n" }, {}, "G1=a,b G2=c",
			"Given gene definition is list form" },
		// Four tokens without integers: a gene with three variants (as
		// written the file was taken as ranged and the run stopped before
		// the ranged reader could fall back, so it could not be loaded)
		{ "four-token list", { "G1 a b c\nG2 d e\n" }, {}, "G1=a,b,c G2=d,e",
			"Given gene definition is list form" },
		{ "four tokens, one integer", { "G1 100 b c\n" }, {}, "G1=b,c",
			"Given gene definition is list form" },
		{ "PLINK set", { "G1\na\nb\nEND\n\nG2\nc\nEND\n" }, {}, "G1=a,b G2=c",
			"Given gene definition is PLINK form" },
		// Only the first token of a line counts
		{ "PLINK extra tokens", { "G1\na b\nEND y\n" }, {}, "G1=a",
			"Given gene definition is PLINK form" },
		{ "PLINK blank first line", { "\nG1\na\nEND\n" }, {}, "G1=a",
			"Given gene definition is PLINK form" },
		{ "PLINK blanks-only first line", { " \t\nG1\na\nEND\n" }, {}, "G1=a",
			"Given gene definition is PLINK form" },
		{ "PLINK file ends inside a block", { "G1\na\nb\n" }, {}, "G1=a,b", nullptr },
		{ "PLINK block without variants", { "G1\nEND\nG2\nb\nEND\n" }, {}, "G2=b", nullptr },
		// "intergenic" adds nothing in every layout
		{ "paired intergenic", { "intergenic a\nG1 b\nintergenic c\n" }, {}, "G1=b", nullptr },
		{ "list intergenic", { "intergenic a b\nG1 c d\n" }, {}, "G1=c,d", nullptr },
		{ "PLINK intergenic", { "intergenic\na\nEND\nG1\nb\nEND\n" }, {}, "G1=b", nullptr },
		// Intergenic lines do not break a gene's block
		{ "paired block around intergenic", { "G1 a\nintergenic b\nG1 c\n" }, {}, "G1=a,c",
			nullptr },
		{ "repeated variant", { "G1 a\nG1 a\nG1 b\n" }, {}, "G1=a,b",
			"1 entries have ignored in this gene-set" },
		{ "repeated variant, verbose", { "G1 a b a\n" }, { "--verbose" }, "G1=a,b",
			"[G1:a] duplicated, will be ignored" },
		// Monomorphic and absent variants add nothing; genes left empty go
		{ "monomorphic and absent", { "G1 m\nG2 zz\nG3 a\nG3 m\n" }, {}, "G3=a", nullptr },
		// Founder frequency by default, the all-sample one with --freq all
		{ "founder frequency", { "G1 f g\n" }, {}, "G1=g", nullptr },
		{ "all-sample frequency", { "G1 f g\n" }, { "--freq", "all" }, "G1=f", nullptr },
		{ "any other --freq", { "G1 f g\n" }, { "--freq", "ALL" }, "G1=g", nullptr },
		// A dataset name carried by two variants: both, in index order
		{ "repeated dataset name", { "G1 h\nG1 dup\n" }, {}, "G1=h,dup,dup", nullptr },
		{ "lines retrieved", { "G1 a\nG1 b\nG2 c\nG2 d\nG3 e\n" }, {}, "G1=a,b G2=c,d G3=e",
			"5 lines retrieved from gene definition file [" },
		// Files merge into one map; repeats across files are ignored
		{ "two files", { "G1 a\nG2 b\n", "G1 c\nG1 a\nG3 d\n" }, {}, "G1=a,c G2=b G3=d",
			"1 entries have ignored in this gene-set" },
		// A gene of an earlier file may come back on several list lines
		{ "list extends earlier genes", { "G1 a\nG1 b\n", "G1 c d\nG2 e\nG1 h\n" }, {},
			"G1=a,b,c,d,h G2=e", nullptr },
		// A gene left empty by the first file is gone before the second
		{ "empty gene removed per file", { "G1 zz\nG1 m\n", "G1\nb\nEND\n" }, {}, "G1=b",
			nullptr },
		{ "three layouts merged", { "G1 a\nG1 b\n", "G2 c d e\n", "G3\nh\nEND\nG1\nc\nEND\n" },
			{}, "G1=a,b,c G2=c,d,e G3=h", nullptr },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		TempDir X_dir;
		xLoad X = load(X_dir, X_case.Sa_files, X_case.Sa_opts);
		EXPECT_EQ(X.text(), X_case.S_genes);
		if (X_case.S_notice) {
			EXPECT_THAT(X.Sa_log, Contains(HasSubstr(X_case.S_notice)));
		}
	}
}

// A frequency that is not a number does not make a variant monomorphic.
TEST(GeneDef, NanFrequencyPasses)
{
	TempDir X_dir;
	xLoad X = load(X_dir, { "G1 n a\n" }, {},
		{ { "n", 1, 1, std::nan(""), std::nan("") }, { "a", 1, 2, 0.1, 0.1 } });
	EXPECT_EQ(X.text(), "G1=n,a");
}

// Each row: gene file content and what the refusal says; every refusal names
// the file (as written most named only a line, leaving open which of the
// --set files was at fault).
TEST(GeneDefDeathTest, Refusals)
{
	struct {
		const char* S_case;
		std::string S_file;
		std::vector<const char*> Sa_msg;
	} Xa_case[] = {
		{ "empty file", "", { "Given gene-set file have empty content!" } },
		{ "zero byte first", std::string("\0G1 a\n", 6), { "line [1] holds a NUL byte" } },
		{ "blank lines only", "\n \t\n\n", { "Given gene-set file have empty content!" } },
		{ "paired block split", "G1 snpA\nG2 snpB\nG1 snpC\n",
			{ "Set identifier [G1] is duplicated [3] line" } },
		{ "paired block split after intergenic", "G1 a\nintergenic b\nG2 c\nG1 d\n",
			{ "Set identifier [G1] is duplicated [4] line" } },
		{ "list gene on two lines", "G1 a b\nG2 c d\nG1 e f\n",
			{ "Set identifier [G1] is duplicated [3] line" } },
		{ "list gene on adjacent lines", "G1 a b\nG1 c d\n",
			{ "Set identifier [G1] is duplicated [2] line" } },
		// Lines are numbered in the file, blank ones counted
		{ "list gene again after blank lines", "G1 a b\n\n \nG1 c\n",
			{ "Set identifier [G1] is duplicated [4] line" } },
		{ "PLINK double END", "G1\nsnpA\nsnpB\nEND\nEND\n",
			{ "END identifier used double times at [5] line" } },
		{ "PLINK END first", "END\n", { "END identifier used double times at [1] line" } },
		{ "PLINK block split", "G1\na\nEND\nG2\nb\nEND\nG1\nc\nEND\n",
			{ "Set identifier [G1] is duplicated [8] line" } },
		// The ranged and RefSeq layouts need the span option this program
		// does not have
		{ "ranged", "1 100 200 G1\n", { "Argument [setspan] is not valid option name" } },
		{ "ranged, negative start", "chr2 -5 +20 G1\n",
			{ "Argument [setspan] is not valid option name" } },
		{ "RefSeq", "#bin name chrom strand txStart txEnd\n",
			{ "Argument [setspan] is not valid option name" } },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		TempDir X_dir;
		auto X_matcher = AllOf(HasSubstr(X_case.Sa_msg[0]),
			HasSubstr("file [" + X_dir.file("g0.txt") + "]"));
		EXPECT_EXIT(load(X_dir, { X_case.S_file }), ExitedWithCode(1), X_matcher);
		for (const char* S : X_case.Sa_msg)
			EXPECT_EXIT(load(X_dir, { X_case.S_file }), ExitedWithCode(1), HasSubstr(S));
	}
}

// Detection by the first line; a range needs integers in its second and
// third tokens.
TEST(GeneDef, Detection)
{
	struct {
		std::string S_line;
		xGeneDefLayout X_expect;
	} Xa_case[] = {
		{ "#bin name chrom\n", GDL_REFSEQ }, { "#bin\n", GDL_REFSEQ },
		{ "G1\n", GDL_PLINK }, { "\n", GDL_PLINK }, { " \t\r\n", GDL_PLINK },
		{ "G1 a\n", GDL_PAIREDORLIST }, { "G1 a b\n", GDL_LIST },
		{ "1 100 200 G1\n", GDL_RANGED }, { "X -3 +7 G1\n", GDL_RANGED },
		{ "G1 a b c\n", GDL_LIST }, { "1 100 2e5 G1\n", GDL_LIST },
		{ "1 99999999999 200 G1\n", GDL_LIST }, { "G1 a b c d\n", GDL_LIST },
		{ std::string("\0 a\n", 4), GDL_UNKNOWN },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_line);
		EXPECT_EQ(detectGeneDefLayout(X_case.S_line), X_case.X_expect);
	}
	int N = 0;
	EXPECT_TRUE(isGeneDefInt("-2147483648", &N));
	EXPECT_EQ(N, INT32_MIN);
	EXPECT_FALSE(isGeneDefInt("2147483648", &N));
	EXPECT_FALSE(isGeneDefInt("-", &N));
	EXPECT_FALSE(isGeneDefInt("", &N));
}

// A long line and a long gene name are read whole (fixed buffers cut long
// lines into pieces read as lines of their own and truncated long names).
TEST(GeneDef, LongLinesAndNames)
{
	TempDir X_dir;
	std::string S_gene(5000, 'G');
	std::string S_list = S_gene;
	for (int i = 0; i < 3000; i++)
		S_list += " zz" + std::to_string(i);
	S_list += " a\n";
	xLoad X = load(X_dir, { S_list, S_gene + "\nb\nEND\n" });
	EXPECT_EQ(X.text(), S_gene + "=a,b");
}

namespace {

// The ranged or RefSeq reader run directly with a span, as where the span
// option exists.
struct xRanged {
	std::unique_ptr<cGeneData> Cp_io;
	std::unique_ptr<cSetManagerAnalysis> Cp_sets;
	int64_t N_ret = 0;
	std::vector<std::string> Sa_log;
	std::string text() const { return gsfix::geneText(*Cp_sets->getGeneDef(), *Cp_io); }
};

xRanged readRanged(const TempDir& X_dir, const std::string& S_text, bool B_refSeq, int N_span,
	int N_anno, const std::vector<xVrt>& Xa_vrt)
{
	testutil::parseOptions({ "--out", X_dir.file("res") });
	std::string S_path = X_dir.file("r.txt");
	testutil::writeFile(S_path, S_text);
	testutil::LogCapture X_log(X_dir.file("log"));
	xRanged X;
	X.Cp_io.reset(new cGeneData(Xa_vrt));
	X.Cp_sets.reset(new cSetManagerAnalysis(X.Cp_io.get()));
	cStrFile C_file(S_path.c_str());
	X.N_ret = B_refSeq ?
		X.Cp_sets->_readRefSeqGeneDef(C_file, X.Cp_io->Xa_vrt, N_span, N_anno, S_path) :
		X.Cp_sets->_readRangedGeneDef(C_file, X.Cp_io->Xa_vrt, N_span, N_anno, S_path);
	X.Cp_sets->_eraseEmptyGenes();
	X.Sa_log = X_log.lines();
	return X;
}

const std::vector<xVrt> Xa_rangeVrt = {
	{ "p150", 1, 150, 0.1, 0.1 }, { "p100", 1, 100, 0.1, 0.1 }, { "p250", 1, 250, 0.1, 0.1 },
	{ "q150", 2, 150, 0.1, 0.1 }, { "mono", 1, 160, 0.0, 0.0 }, { "p400", 1, 400, 0.1, 0.1 },
};

} // namespace

// The ranged and RefSeq readers, which this program reaches only up to the
// span lookup. Rows: file, RefSeq or not, span, annotation range, genes and
// the returned line count.
TEST(GeneDef, RangedReaders)
{
	struct {
		const char* S_case;
		const char* S_file;
		bool B_refSeq;
		int N_span, N_anno;
		const char* S_genes;
		int64_t N_ret;
	} Xa_case[] = {
		{ "ranged", "1 100 200 G1\n2 100 200 G2\n1 240 260 G3\n", false, 0, 0,
			"G1=p150,p100 G2=q150 G3=p250", 3 },
		{ "span widens", "1 110 240 G1\n", false, 10, 0, "G1=p150,p100,p250", 1 },
		{ "annotation range widens", "1 110 240 G1\n", false, 0, 10, "G1=p150,p100,p250", 1 },
		// Dataset order within a gene; a variant covered by two records of
		// one gene is added once (as written it was listed twice, counting
		// twice in the gene)
		{ "two records of one gene", "1 140 300 G1\n1 90 160 G1\n", false, 0, 0,
			"G1=p150,p100,p250", 2 },
		{ "blank and short lines skipped", "\n1 100 200\n1 100 200 G1\n", false, 0, 0,
			"G1=p150,p100", 3 },
		{ "unknown chromosome skipped", "Q 100 200 G9\n1 100 200 G1\n", false, 0, 0,
			"G1=p150,p100", 2 },
		// A token that is not an integer ends the reading: -2, nothing kept
		{ "not an integer", "1 100 200 G1\n1 1e2 300 G2\n", false, 0, 0, "", -2 },
		{ "RefSeq", "#bin name chrom strand txStart txEnd\n0 G1 chr1 + 95 155\n"
			"0 G2 chr2 - 100 200\n", true, 0, 0, "G1=p150,p100 G2=q150", 3 },
		// The first of a repeated column counts
		{ "RefSeq repeated column", "name chrom txStart txEnd name\nG1 1 240 260 Gx\n", true, 0,
			0, "G1=p250", 2 },
		{ "RefSeq not an integer", "name chrom txStart txEnd\nG1 1 a 260\n", true, 0, 0, "", -2 },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		TempDir X_dir;
		xRanged X = readRanged(X_dir, X_case.S_file, X_case.B_refSeq, X_case.N_span,
			X_case.N_anno, Xa_rangeVrt);
		EXPECT_EQ(X.text(), X_case.S_genes);
		EXPECT_EQ(X.N_ret, X_case.N_ret);
	}
	TempDir X_dir;
	xRanged X = readRanged(X_dir, "Q 100 200 G9\nchr1 100 200 G1\n", false, 0, 0, Xa_rangeVrt);
	EXPECT_THAT(X.Sa_log, Contains(HasSubstr("[1] entries have skipped due to its chromosome")));
}

TEST(GeneDefDeathTest, RangedRefusals)
{
	struct {
		const char* S_file;
		bool B_refSeq;
		int N_span;
		const char* S_msg;
	} Xa_case[] = {
		{ "1 -50 -20 G1\n", false, 0, "Range definition [1~-20] have negative value at [1] line" },
		{ "1 10 20 G1\nX 5 -3 G2\n", false, 0,
			"Range definition [5~-3] have negative value at [2] line" },
		{ "1 10 20 G1\n1 300 200 G2\n", false, 0,
			"Range definition [300~200] have reverse range at [2] line" },
		{ "1 200 200 G1\n", false, 0, "Range definition [200~200] have reverse range" },
		{ "name chrom txStart\nG1 1 5\n", true, 0,
			"RefSeq file format requires 4 mandatory fields: name, chrom, txStart and txEnd" },
		{ "name chrom txStart txEnd\nG1 1 5\n", true, 0, "RefSeq line has [3] columns" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_file);
		TempDir X_dir;
		EXPECT_EXIT(readRanged(X_dir, X_case.S_file, X_case.B_refSeq, X_case.N_span, 0,
			Xa_rangeVrt), ExitedWithCode(1),
			AllOf(HasSubstr(X_case.S_msg), HasSubstr("file [" + X_dir.file("r.txt") + "]")));
	}
}

namespace {

// Blocks of a PLINK set file, the empty ones left out: gene -> sorted names.
std::map<std::string, std::vector<std::string> > readSetBlocks(const std::string& S_path)
{
	std::map<std::string, std::vector<std::string> > Xm;
	std::istringstream X_in(testutil::readFile(S_path));
	std::string S_gene;
	std::vector<std::string> Sa;
	for (std::string S; X_in >> S;) {
		if (S_gene.empty())
			S_gene = S;
		else if (S == "END") {
			if (!Sa.empty()) {
				std::sort(Sa.begin(), Sa.end());
				Xm[S_gene] = Sa;
			}
			S_gene.clear();
			Sa.clear();
		} else
			Sa.push_back(S);
	}
	return Xm;
}

} // namespace

// The fixture of tests/data/geneset (make.sh): 24 founders, no monomorphic
// variant, so every named variant of the dataset joins its gene, as
// plink1.9 --set --write-set reads the same file.
TEST(GeneDef, PlinkSetMatchesPlink)
{
	TempDir X_dir;
	const std::string S_data = std::string(VESTRAL_TEST_DATA) + "/geneset/";
	testutil::parseOptions({ "--bfile", S_data + "d", "--set", S_data + "genes.set", "--out",
		X_dir.file("res") });
	registerPlinkReader();
	std::unique_ptr<cIO> Cp_io(cIO::summon(FT_BED, (S_data + "d").c_str(), 0));
	Cp_io->_finalize();
	ASSERT_EQ(Cp_io->N_founder, 24u);
	cSetManagerAnalysis C_sets(Cp_io.get());
	C_sets.run();

	std::map<std::string, std::vector<std::string> > Xm_ours;
	for (const auto& X : *C_sets.getGeneDef()) {
		std::vector<std::string> Sa;
		for (int N_idx : X.second)
			Sa.push_back(Cp_io->Xa_vrt[(size_t)N_idx].name);
		std::sort(Sa.begin(), Sa.end());
		Xm_ours[X.first] = Sa;
	}
	std::map<std::string, std::vector<std::string> > Xm_plink =
		readSetBlocks(S_data + "d.write.set");
	ASSERT_EQ(Xm_plink.size(), 5u);
	EXPECT_EQ(Xm_ours, Xm_plink);
	// Our lists keep the file's order
	std::vector<std::string> Sa_d;
	for (int N_idx : (*C_sets.getGeneDef())["GENE_D"])
		Sa_d.push_back(Cp_io->Xa_vrt[(size_t)N_idx].name);
	EXPECT_EQ(Sa_d, (std::vector<std::string>{ "snp20", "snp1", "snp10" }));
}
