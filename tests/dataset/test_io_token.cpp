// Genotype and allele tokens: the in-place tokenizer, the coding of diploid
// genotype texts under the allele options, allele translation and sibling
// file names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dataset/io.h"
#include "core/option.h"
#include "support/mem_reader.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::parseOptions;

namespace {

// A cIO that adds only getFormat, so the tests can build a reader without a dataset and call
// getDiploid or read its Ba_acgt table directly.
class cBareIO : public cIO {
public:
	const char* getFormat() override { return "io.test"; }
};

// The tokens _getString hands out one after the other.
std::vector<std::string> tokens(const char* S_line)
{
	// The line is copied because _getString cuts tokens in place. Each call leaves Sp at the
	// current token and Sp_next where the next one starts, or null once the line has ended; that
	// null is what stops the loop.
	std::string S_buf = S_line;
	std::vector<std::string> Sa;
	char* Sp = &S_buf[0];
	while (Sp) {
		char* Sp_next = nullptr;
		// The empty text is the function name the error message would report (see the null-pointer
		// case below).
		_getString(&Sp, &Sp_next, "");
		Sa.push_back(Sp);
		Sp = Sp_next;
	}
	return Sa;
}

struct xGeno {
	const char* S_text;  // genotype text given to getDiploid
	int N_want;          // result
	const char* S_rest;  // text at the rest pointer (null: none)
};

// Codes the genotypes in turn on one variant; returns the variant.
xVariant codeAll(cIO& C_io, const std::vector<xGeno>& Xa, const char* S_opts)
{
	xVariant X_vrt;
	// A writable array that outlives the call, since the returned variant still points at it.
	static char S_name[] = "rs1";
	X_vrt.name = S_name;
	for (const xGeno& X : Xa) {
		std::string S_buf = X.S_text;
		// Preset to a non-null marker so that both the text check and the null check fail if
		// getDiploid leaves the rest pointer untouched.
		char* Sp_rest = (char*)"unset";
		// Every text is coded on the same variant, so alleles learned from earlier texts carry
		// over. For example, "A C" sets A and C, then "C C" codes 2 and "A A" codes 0.
		int N = C_io.getDiploid(X_vrt, &S_buf[0], &Sp_rest);
		EXPECT_EQ(N, X.N_want) << S_opts << " [" << X.S_text << "]";
		if (X.S_rest) {
			EXPECT_STREQ(Sp_rest, X.S_rest) << S_opts << " [" << X.S_text << "]";
		} else {
			EXPECT_EQ(Sp_rest, nullptr) << S_opts << " [" << X.S_text << "]";
		}
	}
	return X_vrt;
}

} // namespace

TEST(IOToken, GetStringCutsInPlace)
{
	EXPECT_EQ(tokens("a b"), (std::vector<std::string>{ "a", "b" }));
	EXPECT_EQ(tokens("  a\t\t b  \r\n"), (std::vector<std::string>{ "a", "b" }));
	// a line end after a token ends the line; after a blank it is skipped
	EXPECT_EQ(tokens("a b\nc d"), (std::vector<std::string>{ "a", "b" }));
	EXPECT_EQ(tokens("a \nb"), (std::vector<std::string>{ "a", "b" }));
	EXPECT_EQ(tokens("a\nb"), (std::vector<std::string>{ "a" }));
	EXPECT_EQ(tokens("last"), (std::vector<std::string>{ "last" }));
	// An empty line still yields one token, the empty one.
	EXPECT_EQ(tokens(""), (std::vector<std::string>{ "" }));
	char* Sp_null = nullptr;
	char* Sp_next = nullptr;
	EXPECT_EXIT(_getString(&Sp_null, &Sp_next, "myReader"), ExitedWithCode(1),
		HasSubstr("Null pointer given to make string in function [myReader]"));
}

// In the table, 0, 1 and 2 count the second learned allele. -9 means both alleles are missing, -3
// one missing, -1 a text with one allele, and -2 an allele longer than one character without
// --indel. -4 means a third allele, which also sets B_multiAllele.
TEST(IOToken, DiploidCodes)
{
	struct {
		std::vector<std::string> Sa_opts;
		std::vector<xGeno> Xa_geno;
		char C_al1, C_al2;
		const char* S_indel1;
		const char* S_indel2;
		char B_multi;
	} Xa_case[] = {
		// alleles learned in order; a third allele sets the flag
		{ {}, { { "A C", 1, nullptr }, { "C C", 2, nullptr }, { "C A next", 1, "next" },
			{ "A A", 0, nullptr }, { "A G", -4, nullptr } }, 'A', 'C', nullptr, nullptr, 1 },
		{ {}, { { "0 0", -9, nullptr }, { "0 A", -3, nullptr }, { "A 0", -3, nullptr },
			{ "G G", 0, nullptr } }, 'G', 0, nullptr, nullptr, 0 },
		{ {}, { { "A", -1, nullptr }, { "A\n", -1, nullptr }, { "A  ", -1, nullptr },
			{ "AT C", -2, nullptr }, { "A CT", -2, nullptr } }, 0, 0, nullptr, nullptr, 0 },
		// beside a third allele the other one is still coded and recorded
		{ {}, { { "A A", 0, nullptr }, { "T G", -4, nullptr } }, 'A', 'T', nullptr, nullptr, 1 },
		{ { "--misgeno", "N" }, { { "0 C", 1, nullptr }, { "N N", -9, nullptr },
			{ "N 0", -3, nullptr } }, '0', 'C', nullptr, nullptr, 0 },
		{ { "--sepallele", "/" }, { { "A/C x", 1, "x" }, { "A/ C", 1, nullptr },
			{ "C C", 2, nullptr }, { "A", -1, nullptr }, { "A/", -1, nullptr } },
			'A', 'C', nullptr, nullptr, 0 },
		{ { "--consecallele" }, { { "AC GG", 1, "GG" }, { "CC", 2, nullptr },
			{ "ACG", -2, nullptr }, { "00", -9, nullptr }, { "0C", -3, nullptr } },
			'A', 'C', nullptr, nullptr, 0 },
		{ { "--indel" }, { { "AT A", 1, nullptr }, { "at A", 1, nullptr },
			{ "A AT", 1, nullptr }, { "0 0", -9, nullptr }, { "ATT A", -4, nullptr } },
			0, 0, "AT", "A", 1 },
		{ { "--1234" }, { { "1 2", 1, nullptr }, { "1 1", 0, nullptr } }, 'A', 'C', nullptr,
			nullptr, 0 },
		{ { "--acgt", "wxyz" }, { { "z y", 1, nullptr }, { "y w", -4, nullptr } }, 'T', 'G',
			nullptr, nullptr, 1 },
		{ { "--indel", "--1234" }, { { "12 3", 1, nullptr }, { "3 12", 1, nullptr } }, 0, 0,
			"AC", "G", 0 },
	};
	for (auto& X : Xa_case) {
		// Options are parsed before each reader is made, because the --acgt table is built and
		// checked when a cBareIO is constructed (see AcgtTable).
		parseOptions(X.Sa_opts);
		std::string S_opts;
		for (auto& S : X.Sa_opts)
			S_opts += S + " ";
		cBareIO C_io;
		xVariant X_vrt = codeAll(C_io, X.Xa_geno, S_opts.c_str());
		EXPECT_EQ(X_vrt.al1, X.C_al1) << S_opts;
		EXPECT_EQ(X_vrt.al2, X.C_al2) << S_opts;
		EXPECT_STREQ(X_vrt.indel1, X.S_indel1) << S_opts;
		EXPECT_STREQ(X_vrt.indel2, X.S_indel2) << S_opts;
		EXPECT_EQ(X_vrt.B_multiAllele, X.B_multi) << S_opts;
		// Under --indel the variant holds allocated allele texts; in the other cases they stay
		// null and free does nothing.
		free(X_vrt.indel1);
		free(X_vrt.indel2);
	}
}

TEST(IOToken, NullTextIsNoGenotype)
{
	parseOptions({});
	cBareIO C_io;
	xVariant X_vrt;
	char* Sp_rest = (char*)"unset";
	// A null text counts as a one-allele genotype (-1) and clears the rest pointer. The case is
	// repeated under --consecallele, which splits texts differently.
	EXPECT_EQ(C_io.getDiploid(X_vrt, nullptr, &Sp_rest), -1);
	EXPECT_EQ(Sp_rest, nullptr);
	parseOptions({ "--consecallele" });
	cBareIO C_io2;
	EXPECT_EQ(C_io2.getDiploid(X_vrt, nullptr, &Sp_rest), -1);
}

TEST(IOToken, AlleleOutsideTableHalts)
{
	xVariant X_vrt;
	char S_name[] = "rs7";
	X_vrt.name = S_name;
	parseOptions({ "--1234" });
	{
		cBareIO C_io;
		char S_geno[] = "1 5";
		char* Sp_rest;
		EXPECT_EXIT(C_io.getDiploid(X_vrt, S_geno, &Sp_rest), ExitedWithCode(1),
			HasSubstr("Character [5] in variant [rs7] is not in --acgt"));
		// A byte beyond the 128-entry table is refused, never looked up
		char S_high[] = "1 \xC3";
		EXPECT_EXIT(C_io.getDiploid(X_vrt, S_high, &Sp_rest), ExitedWithCode(1),
			HasSubstr("is not in --acgt"));
	}
	parseOptions({ "--1234", "--indel" });
	{
		cBareIO C_io;
		char S_geno[] = "12 19";
		char* Sp_rest;
		// With --indel every character of a long allele is translated, so the 9 in "19" halts even
		// though "12" was accepted.
		EXPECT_EXIT(C_io.getDiploid(X_vrt, S_geno, &Sp_rest), ExitedWithCode(1),
			HasSubstr("Character [9] in variant [rs7] is not in --acgt"));
		xVariant X_text;
		X_text.name = S_name;
		X_text.indel1 = strdup("1234");
		// _getIndel rewrites the indel text in place through the --acgt table, here turning "1234"
		// into "ACGT"; the strdup gives it a writable, freeable copy.
		_getIndel(X_text, C_io.Ba_acgt);
		EXPECT_STREQ(X_text.indel1, "ACGT");
		free(X_text.indel1);
	}
}

TEST(IOToken, AcgtTable)
{
	parseOptions({ "--acgt", "1234" });
	{
		cBareIO C_io;
		ASSERT_NE(C_io.Ba_acgt, nullptr);
		// The table maps each of the four option characters to A, C, G and T by position; any
		// other character, including 'A' itself, maps to 0.
		EXPECT_EQ(C_io.Ba_acgt[(int)'1'], 'A');
		EXPECT_EQ(C_io.Ba_acgt[(int)'2'], 'C');
		EXPECT_EQ(C_io.Ba_acgt[(int)'3'], 'G');
		EXPECT_EQ(C_io.Ba_acgt[(int)'4'], 'T');
		EXPECT_EQ(C_io.Ba_acgt[(int)'A'], 0);
	}
	struct {
		const char* S_value;
		const char* S_error;
	} Xa_bad[] = {
		{ "1123", "C[1] duplicates A in --acgt" },
		{ "1211", "G[1] duplicates A in --acgt" },
		{ "1232", "T[2] duplicates C in --acgt" },
		{ "123", "Invalid --acgt definition, must be 4 ascii characters!" },
		{ "12345", "Invalid --acgt definition, must be 4 ascii characters!" },
		{ "12\xC3\xA9", "Invalid --acgt definition, must be ascii character!" },
	};
	for (auto& X : Xa_bad) {
		parseOptions({ "--acgt", X.S_value });
		// A bad value halts when the reader is constructed. A duplicate is reported as the later
		// base with its character in brackets, e.g. "1232" gives T[2] duplicates C.
		EXPECT_EXIT(cBareIO(), ExitedWithCode(1), HasSubstr(X.S_error)) << X.S_value;
	}
}

TEST(IOToken, OtherExt)
{
	struct {
		const char* S_path;
		const char* S_ext;
		unsigned N_count;
		const char* S_want;
	} Xa_case[] = {
		{ "study.bed", "bim", 1, "study.bim" },
		{ "study.tped.gz", "tfam", 1, "study.tfam" },
		{ "x.bed.GZ", "fam", 1, "x.fam" },
		{ "a.b.c", "x", 2, "a.x" },
		{ "study.dose.gz", "mlinfo", 1, "study.mlinfo" },
		{ "a.b.dose", "r2", 2, "a.r2" },
		// a name without (enough) extensions: nothing is written outside it
		{ "study", "bim", 1, "study.bim" },
		{ "a.b", "x", 3, "a.x" },
		{ "x.gz", "bim", 1, "x.bim" },
		{ "../data/study", "fam", 1, "../data/study.fam" },
		{ "dir.v1/study.bed", "bim", 1, "dir.v1/study.bim" },
		{ "", "bim", 1, ".bim" },
	};
	// N_count extensions are stripped before the new one is added, and a trailing gz in either
	// case is removed without being counted. So "study.tped.gz" with 1 gives "study.tfam", and a
	// dot in a directory name is never taken as an extension.
	for (auto& X : Xa_case)
		EXPECT_EQ(otherExt(X.S_path, X.S_ext, X.N_count), X.S_want) << X.S_path;
}

TEST(IOToken, BloatingPattern)
{
	parseOptions({ "--species", "rice" });
	testutil::TempDir X_dir;
	testutil::writeFile(X_dir.file("d1.txt"), "x");
	testutil::writeFile(X_dir.file("d02.txt"), "x");
	testutil::writeFile(X_dir.file("d12.txt"), "x");
	// The single asterisk is expanded to the matching files. The expected order d1, d02, d12 is
	// not plain text order, in which d02 would come first.
	EXPECT_EQ(bloating(X_dir.file("d*.txt").c_str()),
		(std::vector<std::string>{ X_dir.file("d1.txt"), X_dir.file("d02.txt"),
			X_dir.file("d12.txt") }));
	// A name without an asterisk comes back unchanged, whether or not the file exists.
	EXPECT_EQ(bloating("plain.bed"), (std::vector<std::string>{ "plain.bed" }));
	// More than one asterisk halts with the count in the message.
	EXPECT_EXIT(bloating("a*b*"), ExitedWithCode(1),
		HasSubstr("Too many(2) asterisk(*)s found from an input, please set to 1"));
}
