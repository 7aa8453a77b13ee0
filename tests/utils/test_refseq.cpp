// Reference sequence sets from FASTA files: labels, lazy loading, case,
// lists of files, duplicates and lines of any length.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/option.h"
#include "support/testutil.h"
#include "utils/refseq.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::parseOptions;
using testutil::TempDir;
using testutil::writeFile;

namespace {

std::string joined(const std::vector<std::string>& Sa)
{
	std::string S;
	for (const std::string& S_line : Sa)
		S += S_line + "\n";
	return S;
}

} // namespace

// "chr1 description" and "2" map chromosomes 1 and 2 (plain and gzip, one
// path or a comma list); lower case is upper-cased and only letters are (as
// written '-' and '*' became control characters); an unknown label is
// reported and unused; a long header does not spill into the bases and long
// lines stay whole.
TEST(RefSeq, LabelsCaseAndLongLines)
{
	TempDir X_dir;
	const std::string S_longHead(10000, 'h');
	const std::string S_longBases(20000, 'c');
	writeFile(X_dir.file("a.fa"), ">chr1 " + S_longHead + "\nacgt\nNN-*\n>chrUn_gl000220\nAAAA\n");
	writeFile(X_dir.file("b.fa"), ">2\nGG\n" + S_longBases + " \r\n");
	testutil::writeGzip(X_dir.file("b.fa.gz"), testutil::readFile(X_dir.file("b.fa")));
	for (const std::string& S_b : { X_dir.file("b.fa"), X_dir.file("b.fa.gz") }) {
		SCOPED_TRACE(S_b);
		parseOptions({});
		testutil::LogCapture X_log(X_dir.file("log"));
		cSeqFa C_set((X_dir.file("a.fa") + "," + S_b).c_str());
		ASSERT_TRUE(C_set.isBuilt());
		xSeq* Xp1 = C_set.getSeq(1);
		xSeq* Xp2 = C_set.getSeq(2);
		ASSERT_TRUE(Xp1 && Xp2);
		EXPECT_EQ(C_set.getSeq(3), nullptr);
		EXPECT_EQ(Xp1->S_header, "chr1 " + S_longHead);
		EXPECT_TRUE(Xp1->S_seq.empty());
		Xp2->load();
		Xp1->load();
		EXPECT_EQ(Xp1->S_seq, "ACGTNN-*");
		EXPECT_EQ(Xp2->S_seq, "GG" + std::string(20000, 'C'));
		Xp1->unload();
		EXPECT_TRUE(Xp1->S_seq.empty());
		std::string S_log = joined(X_log.lines());
		EXPECT_THAT(S_log, HasSubstr("Chromosome [chr1] found in FASTA"));
		EXPECT_THAT(S_log, HasSubstr("Chromosome [2] found in FASTA"));
		EXPECT_THAT(S_log, HasSubstr("Unrecognized chromosome label [chrUn_gl000220] in file [" +
			X_dir.file("a.fa") + "]"));
	}
	// One path that exists is a single file, even with a comma in its name
	writeFile(X_dir.file("c,d.fa"), ">3\nT\n");
	parseOptions({});
	cSeqFa C_one(X_dir.file("c,d.fa").c_str());
	ASSERT_TRUE(C_one.getSeq(3));
	EXPECT_EXIT(C_one.getSeq(27), ExitedWithCode(1),
		HasSubstr("SYSERR: Invalid chromosome definition [27]"));
}

// A second sequence for a chromosome, in another file, stops the run naming
// that file; an unopenable file is passed over.
TEST(RefSeq, DuplicateAndMissingFiles)
{
	TempDir X_dir;
	writeFile(X_dir.file("a.fa"), ">chr3\nA\n");
	writeFile(X_dir.file("b.fa"), ">3 again\nC\n");
	parseOptions({});
	const std::string S_list = X_dir.file("a.fa") + "," + X_dir.file("b.fa");
	EXPECT_EXIT(cSeqFa C(S_list.c_str()), ExitedWithCode(1),
		HasSubstr("Reference FASTA file [" + X_dir.file("b.fa") +
			"] found for chromosome [3] but it is duplicated"));
	cSeqFa C_skip((X_dir.file("none.fa") + "," + X_dir.file("a.fa")).c_str());
	EXPECT_TRUE(C_skip.getSeq(3));
}
