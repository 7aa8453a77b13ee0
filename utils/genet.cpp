/*
 * Maps chromosome names to numbers and back for the species set in OPTION(), and copies or
 * reverse-complements stretches of a sequence. Autosomes are numbered 1 to N_autoCount, and the
 * other chromosomes follow in the order of the letters in S_chrLetters, so with 22 autosomes and
 * letters "XYM", X is 23, Y is 24 and M is 25. getChr and getChrName2 convert between the two
 * forms, getChrAuto and autoOnlyDrops test the autosome range, and getPartialSeq uses the
 * complement table.
 */
#include "utils/genet.h"

#include <cstdlib>
#include <cstring>

#include "core/common.h"

#include "core/option.h"

namespace TORVEL {

// Indexed by chromosome number, with entry 0 for an unknown chromosome; getChrName2 reads it only
// for autosomes up to 42.
const char* const S_chrName[43] = {
	"Un", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
	"11", "12", "13", "14", "15", "16", "17", "18", "19", "20",
	"21", "22", "23", "24", "25", "26", "27", "28", "29", "30",
	"31", "32", "33", "34", "35", "36", "37", "38", "39", "40",
	"41", "42",
};

namespace {

struct xSpeNames { const char* S[256]; };
struct xCompBases { char C[256]; };

// Every byte without a name maps to the empty string, so S_speChrName can be indexed by any
// letter; 'Z' stands for the combined XY name.
constexpr xSpeNames _makeSpeNames()
{
	xSpeNames X{};
	for (int i = 0; i < 256; i++)
		X.S[i] = "";
	X.S[(unsigned char)'X'] = "X";
	X.S[(unsigned char)'Z'] = "XY";
	X.S[(unsigned char)'Y'] = "Y";
	X.S[(unsigned char)'M'] = "MT";
	X.S[(unsigned char)'C'] = "CH";
	return X;
}

// Bytes other than A, C, G, T and N complement to 0.
constexpr xCompBases _makeCompBases()
{
	xCompBases X{};
	X.C[(unsigned char)'A'] = 'T';
	X.C[(unsigned char)'T'] = 'A';
	X.C[(unsigned char)'C'] = 'G';
	X.C[(unsigned char)'G'] = 'C';
	X.C[(unsigned char)'N'] = 'N';
	return X;
}

constexpr xSpeNames X_speNames = _makeSpeNames();
constexpr xCompBases X_compBases = _makeCompBases();

// The species' non-autosome letters (a species without any gives "").
const char* _letters()
{
	const char* S = OPTION()->S_chrLetters;
	return S ? S : "";
}

// Leading decimal integer as atoi reads it (blanks, sign, digits), saturated
// instead of overflowing.
long _leadingInt(const char* S)
{
	while (*S == ' ' || *S == '\t' || *S == '\n' || *S == '\r' || *S == '\v' || *S == '\f')
		S++;
	bool B_neg = false;
	if (*S == '+' || *S == '-') {
		B_neg = *S == '-';
		S++;
	}
	long N = 0;
	// Once N reaches 10^9, further digits are still consumed but no longer added.
	for (; *S >= '0' && *S <= '9'; S++)
		if (N < 1000000000L)
			N = N * 10 + (*S - '0');
	return B_neg ? -N : N;
}

} // namespace

const char* const (&S_speChrName)[256] = X_speNames.S;
const char (&Ta_compBase)[256] = X_compBases.C;

int getChr(const char* S_text)
{
	if (S_text == nullptr)
		return -1;
	if (strncmp(S_text, "chr", 3) == 0 || strncmp(S_text, "Chr", 3) == 0 ||
		strncmp(S_text, "CHR", 3) == 0)
		S_text += 3;

	const cOption* O = OPTION();
	const char* S_let = _letters();
	long N_let = (long)strlen(S_let);
	long N_val = _leadingInt(S_text);
	// A number past the autosomes is kept only if it names a letter chromosome: with 22 autosomes
	// and "XYM", 25 is kept and 26 gives -1.
	if (N_val > 0) {
		if (N_val <= O->N_autoCount)
			return (int)N_val;
		if (N_val - O->N_autoCount <= N_let)
			return (int)N_val;
		return -1;
	}
	if (N_val < 0)
		return -1;

	// Text with no leading number, or a zero, is matched by its first letter; after X only "X" and
	// "XY" match, while "Mt" still matches M.
	char C_letter = 0;
	switch (S_text[0]) {
	case 'X':
		if (S_text[1] == '\0') C_letter = 'X';
		else if (S_text[1] == 'Y') C_letter = 'Z';
		break;
	case 'Y': C_letter = 'Y'; break;
	case 'M': C_letter = 'M'; break;
	case 'C': C_letter = 'C'; break;
	default: break;
	}
	if (C_letter == 0)
		return -1;
	const char* Sp = strchr(S_let, C_letter);
	if (Sp == nullptr)
		return -1;
	return O->N_autoCount + (int)(Sp - S_let) + 1;
}

const char* getChrName2(int N_chr)
{
	const cOption* O = OPTION();
	if (N_chr < 0 || N_chr > O->N_chrCount)
		return "Un";
	if (N_chr <= O->N_autoCount)
		return N_chr < 43 ? S_chrName[N_chr] : "Un";
	const char* S_let = _letters();
	// With 22 autosomes and "XYM", chromosome 24 gives position 1, letter 'Y', and so the name
	// "Y".
	size_t N_pos = (size_t)(N_chr - O->N_autoCount - 1);
	if (N_pos < strlen(S_let))
		return S_speChrName[(unsigned char)S_let[N_pos]];
	return "Un";
}

int getChrAuto(const char* S_text)
{
	if (!S_text)
		return -1;
	// Autosome names are one or two characters long
	if (strlen(S_text) >= 3)
		__halt("getChrAuto", "Invalid chromosome definition [%s]", S_text);
	if (S_text[0] == 'M' || S_text[0] == 'X' || S_text[0] == 'Y')
		return -1;
	// The leading integer (at most two digits, so no overflow)
	int N_val = atoi(S_text);
	if (N_val <= 0 || N_val > OPTION()->N_autoCount)
		return -1;
	return N_val;
}

int getChrAuto(int N_chr)
{
	if (N_chr <= 0 || N_chr > OPTION()->N_autoCount)
		return -1;
	return N_chr;
}

bool autoOnlyDrops(int N_chr)
{
	return OPTION()->B_autoonly == 1 && getChrAuto(N_chr) == -1;
}

int getPartialSeq(const char* S_seq, int N_from, int N_to, char* Sp_out)
{
	// Ascending bounds copy S_seq[N_from..N_to] inclusively; otherwise the range is read backwards
	// and complemented, so "ACG" at 10..12 read from 12 to 10 gives "CGT", and equal bounds give
	// one complemented base. Sp_out needs room for the bases plus the NUL.
	if (N_from < N_to) {
		int N = N_to - N_from + 1;
		memcpy(Sp_out, S_seq + N_from, (size_t)N);
		Sp_out[N] = '\0';
	} else {
		int j = 0;
		for (int i = N_from; i >= N_to; i--)
			Sp_out[j++] = Ta_compBase[(unsigned char)S_seq[i]];
		Sp_out[j] = '\0';
	}
	return 1;
}

} // namespace TORVEL
