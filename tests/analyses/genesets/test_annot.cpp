// Variant annotation: labels with and without a range, distance texts, the
// annotation file's refusals and skipped lines, and the process-wide
// instance (made once, cleared safely, cleared by the wrap-up).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analyses/genesets/annot.h"
#include "app/init.h"
#include "dataset/io.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "core/timer.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::TempDir;

namespace {

// Two overlapping genes on 1 (the second name holds blanks and the line ends
// in CR LF), one on 2, and lines on chromosomes the species does not have.
const char* const S_genes =
	"1 1000 2000 G1\n"
	"1\t1800\t2500   G2 extra words  \r\n"
	"Un 5 10 GX\n"
	"2 100 200 G3\n"
	"99 1 5 GY\n"
	"chr2 12abc x9 G4\n";

xAnnoSetting settingOf(const std::string& S_path, char B_range = 0, int N_range = 0)
{
	xAnnoSetting X;
	X.B_geneFile = 1;
	X.S_geneFile = S_path;
	X.B_range = B_range;
	X.N_range = N_range;
	return X;
}

xVariant variantAt(int N_chr, int N_pos)
{
	xVariant X;
	X.chr = N_chr;
	X.pos = N_pos;
	return X;
}

} // namespace

// Labels by chromosome and position, with and without a range of 5000 bp:
// the ends of a gene belong to it, overlapping genes are listed in file
// order, near genes carry their distance, and a variant on a chromosome
// outside 1..26 (including -1, the unknown chromosome) is "<NA>". Lines on
// unknown chromosomes are skipped with a warning instead of being stored
// under index -1; leading digits give the positions ("12abc" is 12, "x9" 0).
TEST(Annot, LabelsByTable)
{
	testutil::parseOptions({});
	TempDir X_dir;
	testutil::writeFile(X_dir.file("genes.txt"), S_genes);
	testutil::writeGzip(X_dir.file("genes.gz"), S_genes);

	struct xCase {
		int N_chr, N_pos;
		const char* S_plain;
		const char* S_range;
	} Xa[] = {
		{ 1, 1500, "G1", "G1,G2 extra words(-300bp)" },
		{ 1, 2000, "G1,G2 extra words", "G1,G2 extra words" },
		{ 1, 1000, "G1", "G1,G2 extra words(-800bp)" },
		{ 1, 999, "<NA>", "G1(-1bp),G2 extra words(-801bp)" },
		{ 1, 500, "<NA>", "G1(-500bp),G2 extra words(-1Kbp)" },
		{ 1, 3500, "<NA>", "G1(+2Kbp),G2 extra words(+1Kbp)" },
		{ 1, 7400, "<NA>", "G2 extra words(+5Kbp)" },
		{ 1, 8000, "<NA>", "<NA>" },
		{ 2, 150, "G3", "G3,G4(+150bp)" },
		{ 2, 12, "<NA>", "G3(-88bp),G4(+12bp)" },
		{ 3, 150, "<NA>", "<NA>" },
		{ 0, 1500, "<NA>", "<NA>" },
		{ -1, 1500, "<NA>", "<NA>" },
		{ 27, 1500, "<NA>", "<NA>" },
	};
	for (const char* S_file : { "genes.txt", "genes.gz" }) {
		::testing::internal::CaptureStderr();
		cAnnotAnalysis C_plain(nullptr, settingOf(X_dir.file(S_file)));
		cAnnotAnalysis C_range(nullptr, settingOf(X_dir.file(S_file), 1, 5000));
		std::string S_err = ::testing::internal::GetCapturedStderr();
		EXPECT_THAT(S_err, HasSubstr("[4] annotation entries loaded"));
		EXPECT_THAT(S_err, HasSubstr("[2] lines of [" + X_dir.file(S_file) +
			"] skipped, their chromosome is not recognised"));
		EXPECT_EQ(C_plain.size(), 4u);
		ASSERT_EQ(C_plain.genes(2).size(), 2u);
		EXPECT_EQ(C_plain.genes(2)[1].N_start, 12);
		EXPECT_EQ(C_plain.genes(2)[1].N_end, 0);
		EXPECT_TRUE(C_plain.genes(-1).empty());
		for (const xCase& Xc : Xa) {
			xVariant X = variantAt(Xc.N_chr, Xc.N_pos);
			EXPECT_EQ(C_plain.label(X), Xc.S_plain) << Xc.N_chr << ":" << Xc.N_pos;
			EXPECT_EQ(C_range.label(X), Xc.S_range) << Xc.N_chr << ":" << Xc.N_pos;
		}
	}
}

// Distance texts: bp up to 999, rounded Kbp up to 999999, rounded Mbp above.
TEST(Annot, DistanceTexts)
{
	struct xCase {
		int N_dist, B_down;
		const char* S_text;
	} Xa[] = {
		{ 0, 1, "+0bp" },
		{ 999, 1, "+999bp" },
		{ 1000, 0, "-1Kbp" },
		{ 1499, 0, "-1Kbp" },
		{ 1500, 1, "+2Kbp" },
		{ 999999, 1, "+1000Kbp" },
		{ 1000000, 1, "+1Mbp" },
		{ 1500000, 0, "-2Mbp" },
	};
	for (const xCase& Xc : Xa) {
		std::string S = "x";
		cAnnotAnalysis::_printDist(S, Xc.N_dist, Xc.B_down);
		EXPECT_EQ(S, std::string("x") + Xc.S_text) << Xc.N_dist;
	}
}

// Refusals of the file name the file and the line; SNP-level annotation and
// a missing dataset stop the run with their codes.
TEST(Annot, Refusals)
{
	testutil::parseOptions({});
	TempDir X_dir;
	struct xCase {
		const char* S_text;
		const char* S_msg;
	} Xa[] = {
		{ "1 100 200\n", "Invalid gene annotation definition format at line [1], expected to have "
			"[4] columns but [3] columns found of [" },
		{ "1 10 20 G\n\n", "at line [2], expected to have [4] columns but [1] columns found" },
		{ "1 10 20 G\n  \t \n", "at line [2], expected to have [4] columns but [1] columns found" },
	};
	for (const xCase& Xc : Xa) {
		std::string S_path = X_dir.file("a.txt");
		testutil::writeFile(S_path, Xc.S_text);
		EXPECT_EXIT(cAnnotAnalysis(nullptr, settingOf(S_path)), ExitedWithCode(1),
			HasSubstr(Xc.S_msg)) << Xc.S_text;
		EXPECT_EXIT(cAnnotAnalysis(nullptr, settingOf(S_path)), ExitedWithCode(1),
			HasSubstr(S_path)) << Xc.S_text;
	}
	EXPECT_EXIT(cAnnotAnalysis(nullptr, settingOf(X_dir.file("none.txt"))), ExitedWithCode(1),
		HasSubstr("Gene annotation file"));
	xAnnoSetting X_snp;
	X_snp.B_snp = 1;
	EXPECT_EXIT(cAnnotAnalysis(nullptr, X_snp), ExitedWithCode(1),
		HasSubstr("SYSERR : [SNP-level annotation] feature is not implemented but called"));
	EXPECT_EXIT(kdAnnot(nullptr, X_snp), ExitedWithCode(1),
		HasSubstr("SYSERR : IO system is NULL"));
}

// The instance: made and run on the first call (every variant labelled),
// returned unchanged later without reading the file again (it is gone by
// then); ANNOclear with nothing made, and twice in a row, is safe (it used
// to delete without clearing the pointer, so a second call freed the object
// again); labels outlive the instance. Without the annotation options every
// variant is "<NA>".
TEST(Annot, InstanceLifecycle)
{
	TempDir X_dir;
	std::string S_path = X_dir.file("genes.txt");
	testutil::writeFile(S_path, S_genes);
	qcfix::xTexts X;
	X.S_fam = "f a 0 0 1 1\n";
	X.S_bim = "1 v1 0 1500\n1 v2 0 9000\n2 v3 0 150\n";
	X.S_geno = "A A A A A A\n";
	std::unique_ptr<testutil::cMemReader> Cp_io = qcfix::makeData({}, X);

	ANNOclear();
	EXPECT_EQ(Cp_anno, nullptr);
	cAnnotAnalysis* Cp = kdAnnot(Cp_io.get(), settingOf(S_path));
	ASSERT_NE(Cp, nullptr);
	EXPECT_EQ(Cp, Cp_anno);
	ASSERT_EQ(Cp_io->Xa_vrt.size(), 3u);
	EXPECT_STREQ(Cp_io->Xa_vrt[0].anno, "G1");
	EXPECT_STREQ(Cp_io->Xa_vrt[1].anno, "<NA>");
	EXPECT_STREQ(Cp_io->Xa_vrt[2].anno, "G3");
	remove(S_path.c_str());
	EXPECT_EQ(kdAnnot(Cp_io.get(), settingOf(S_path)), Cp);
	EXPECT_EQ(kdAnnot(nullptr), Cp);
	ANNOclear();
	ANNOclear();
	EXPECT_EQ(Cp_anno, nullptr);
	EXPECT_STREQ(Cp_io->Xa_vrt[0].anno, "G1");

	kdAnnot(Cp_io.get());
	for (const xVariant& X_v : Cp_io->Xa_vrt)
		EXPECT_STREQ(X_v.anno, "<NA>");
	ANNOclear();
}

// The wrap-up at the end of a run releases the instance.
TEST(Annot, WrapupClearsTheInstance)
{
	qcfix::xTexts X;
	X.S_fam = "f a 0 0 1 1\n";
	X.S_bim = "1 v1 0 1500\n";
	X.S_geno = "A A\n";
	std::unique_ptr<testutil::cMemReader> Cp_io = qcfix::makeData({}, X);
	kdAnnot(Cp_io.get());
	ASSERT_NE(Cp_anno, nullptr);
	cTimer C_timer;
	::testing::internal::CaptureStderr();
	kdWrapup(C_timer);
	::testing::internal::GetCapturedStderr();
	EXPECT_EQ(Cp_anno, nullptr);
}
