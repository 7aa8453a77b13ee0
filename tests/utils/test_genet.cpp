// Chromosome numbers and names for several species, and sequence stretches.
#include <gtest/gtest.h>

#include "core/option.h"
#include "utils/genet.h"

using namespace TORVEL;

namespace {

// In these cases each number above the autosome count names the species letters in order: human 23
// is X, 24 is Z (written XY), 25 is Y and 26 is M (written MT), so rice 13 and 14 read as MT and
// CH.
struct xSpecies { const char* S_name; int N_chr; int N_auto; const char* S_letters; };
const xSpecies HUMAN = { "human", 26, 22, "XZYM" };
const xSpecies RICE = { "rice", 14, 12, "MC" };
const xSpecies MOUSE = { "mouse", 22, 19, "XYM" };
const xSpecies DOG = { "dog", 41, 38, "XYM" };

// Sets the species settings of the option object for one test and restores
// them afterwards.
class SpeciesScope {
	// The option values seen at construction, written back by the destructor.
	int N_chr, N_auto;
	const char* S_letters;
public:
	// Saves the current values before overwriting them, so nested scopes unwind in reverse order
	// of construction.
	explicit SpeciesScope(const xSpecies& X)
		: N_chr(OPTION()->N_chrCount), N_auto(OPTION()->N_autoCount), S_letters(OPTION()->S_chrLetters)
	{
		OPTION()->N_chrCount = X.N_chr;
		OPTION()->N_autoCount = X.N_auto;
		OPTION()->S_chrLetters = X.S_letters;
	}
	~SpeciesScope()
	{
		OPTION()->N_chrCount = N_chr;
		OPTION()->N_autoCount = N_auto;
		OPTION()->S_chrLetters = S_letters;
	}
};

} // namespace

// Only an upper-case letter counts, and the prefix is accepted as chr, Chr or CHR but not cHr. A
// trailing arm letter is dropped ("5q" is 5), and text past the species count, null text or a huge
// number gives -1.
TEST(Chromosomes, TextToNumber)
{
	struct { const xSpecies* Xp; const char* S_text; int N_chr; } Xa_case[] = {
		{ &HUMAN, "chr1", 1 }, { &HUMAN, "22", 22 }, { &HUMAN, "X", 23 }, { &HUMAN, "23", 23 },
		{ &HUMAN, "XY", 24 }, { &HUMAN, "24", 24 }, { &HUMAN, "Y", 25 }, { &HUMAN, "MT", 26 },
		{ &HUMAN, "M", 26 }, { &HUMAN, "26", 26 }, { &HUMAN, "chrX", 23 }, { &HUMAN, "ChrXY", 24 },
		{ &HUMAN, "CHRMT", 26 }, { &HUMAN, "5q", 5 }, { &HUMAN, "Yq", 25 },
		{ &HUMAN, "27", -1 }, { &HUMAN, "x", -1 }, { &HUMAN, "chrx", -1 }, { &HUMAN, "Un", -1 },
		{ &HUMAN, "0", -1 }, { &HUMAN, "-1", -1 }, { &HUMAN, "", -1 }, { &HUMAN, "chr", -1 },
		{ &HUMAN, "cHr1", -1 }, { &HUMAN, "XZ", -1 }, { &HUMAN, "C", -1 },
		{ &HUMAN, "99999999999999999999", -1 }, { &HUMAN, nullptr, -1 },
		{ &RICE, "12", 12 }, { &RICE, "13", 13 }, { &RICE, "MT", 13 }, { &RICE, "C", 14 },
		{ &RICE, "chrCH", 14 }, { &RICE, "X", -1 }, { &RICE, "Y", -1 }, { &RICE, "15", -1 },
		{ &MOUSE, "19", 19 }, { &MOUSE, "X", 20 }, { &MOUSE, "Y", 21 }, { &MOUSE, "MT", 22 },
		{ &MOUSE, "XY", -1 }, { &MOUSE, "23", -1 },
		{ &DOG, "38", 38 }, { &DOG, "chrX", 39 }, { &DOG, "41", 41 }, { &DOG, "42", -1 },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(std::string(X.Xp->S_name) + " " + (X.S_text ? X.S_text : "(null)"));
		// A fresh scope for each case, so one species never leaks into the next case.
		SpeciesScope X_sp(*X.Xp);
		EXPECT_EQ(getChr(X.S_text), X.N_chr);
	}
}

// Numbers outside 1 to the species count, including 0 and -1, are named "Un".
TEST(Chromosomes, NumberToNameRoundTrips)
{
	struct { const xSpecies* Xp; int N_chr; const char* S_name; } Xa_case[] = {
		{ &HUMAN, -1, "Un" }, { &HUMAN, 0, "Un" }, { &HUMAN, 1, "1" }, { &HUMAN, 22, "22" },
		{ &HUMAN, 23, "X" }, { &HUMAN, 24, "XY" }, { &HUMAN, 25, "Y" }, { &HUMAN, 26, "MT" },
		{ &HUMAN, 27, "Un" },
		{ &RICE, 12, "12" }, { &RICE, 13, "MT" }, { &RICE, 14, "CH" }, { &RICE, 15, "Un" },
		{ &MOUSE, 20, "X" }, { &MOUSE, 21, "Y" }, { &MOUSE, 22, "MT" },
		{ &DOG, 38, "38" }, { &DOG, 39, "X" }, { &DOG, 41, "MT" }, { &DOG, 42, "Un" },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(std::string(X.Xp->S_name) + " " + std::to_string(X.N_chr));
		SpeciesScope X_sp(*X.Xp);
		EXPECT_STREQ(getChrName2(X.N_chr), X.S_name);
	}
	// Every number of every species reads back from its name.
	for (const xSpecies* Xp : { &HUMAN, &RICE, &MOUSE, &DOG }) {
		SpeciesScope X_sp(*Xp);
		// Inclusive upper bound: the last letter chromosome (MT or CH) must round-trip too.
		for (int i = 1; i <= Xp->N_chr; i++) {
			SCOPED_TRACE(std::string(Xp->S_name) + " " + std::to_string(i));
			EXPECT_EQ(getChr(getChrName2(i)), i);
			EXPECT_EQ(getChr(("chr" + std::string(getChrName2(i))).c_str()), i);
		}
	}
}

TEST(Chromosomes, SpeciesWithoutLetters)
{
	// An unknown species leaves no counts and no letters: nothing is a
	// chromosome and nothing crashes.
	xSpecies X_none = { "none", 0, 0, nullptr };
	// Null letters must be tolerated by both directions of the lookup.
	SpeciesScope X_sp(X_none);
	EXPECT_EQ(getChr("1"), -1);
	EXPECT_EQ(getChr("X"), -1);
	EXPECT_STREQ(getChrName2(1), "Un");
	EXPECT_EQ(getChrAuto("1"), -1);
}

// Only 1 to the autosome count is an autosome; every letter chromosome, whether named by letter or
// by number, gives -1.
TEST(Chromosomes, Autosomes)
{
	SpeciesScope X_sp(HUMAN);
	struct { const char* S_text; int N_chr; } Xa_text[] = {
		{ "5", 5 }, { "22", 22 }, { "5q", 5 }, { "23", -1 }, { "X", -1 }, { "XY", -1 },
		{ "Y", -1 }, { "MT", -1 }, { "M", -1 }, { "0", -1 }, { "00", -1 }, { "ab", -1 },
		{ "", -1 }, { "-1", -1 },
	};
	for (auto& X : Xa_text) {
		SCOPED_TRACE(X.S_text);
		EXPECT_EQ(getChrAuto(X.S_text), X.N_chr);
	}
	// Three characters or more is no chromosome name: the run stops.
	for (const char* S_bad : { "123", "chr7", "abc", "%s%n" }) {
		SCOPED_TRACE(S_bad);
		// The process exits with code 1 and echoes the text in brackets, so a format string such
		// as "%s%n" must come back verbatim.
		EXPECT_EXIT(getChrAuto(S_bad), ::testing::ExitedWithCode(1),
			"Invalid chromosome definition \\[" + std::string(S_bad) + "\\]");
	}
	EXPECT_EQ(getChrAuto(0), -1);
	EXPECT_EQ(getChrAuto(-3), -1);
	EXPECT_EQ(getChrAuto(22), 22);
	EXPECT_EQ(getChrAuto(23), -1);
	// Nested inside the human scope: dog's values are restored first, then human's restores the
	// original options.
	SpeciesScope X_dog(DOG);
	EXPECT_EQ(getChrAuto("38"), 38);
	EXPECT_EQ(getChrAuto(38), 38);
}

// With a below b the positions a to b are copied. Above b, positions b to a are
// reverse-complemented: (3,1) takes "CGT", reversed "TGC", complemented "ACG"; (4,0) gives
// "NACGT".
TEST(PartialSeq, PartialSequence)
{
	char S_out[16];
	EXPECT_EQ(getPartialSeq("ACGTN", 1, 3, S_out), 1);
	EXPECT_STREQ(S_out, "CGT");
	getPartialSeq("ACGTN", 3, 1, S_out);
	EXPECT_STREQ(S_out, "ACG");
	getPartialSeq("ACGTN", 4, 0, S_out);
	EXPECT_STREQ(S_out, "NACGT");
	// A single base (a == b) takes the reverse-complement branch.
	getPartialSeq("ACGTN", 2, 2, S_out);
	EXPECT_STREQ(S_out, "C");
	// Lower-case bases have no complement entry.
	EXPECT_EQ(Ta_compBase[(unsigned char)'a'], 0);
	// The letter Z is written XY, and a letter with no name maps to an empty string.
	EXPECT_STREQ(S_speChrName[(unsigned char)'Z'], "XY");
	EXPECT_STREQ(S_speChrName[(unsigned char)'Q'], "");
}
