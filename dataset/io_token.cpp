// Genotype and allele tokens: the in-place tokenizer, the diploid genotype
// reader, allele translation, sibling file names and per-chromosome input
// patterns.
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"

namespace TORVEL {

namespace {

// Blanks split tokens inside a line, line ends also count the terminator, and spaces (blanks plus
// CR and LF, not the terminator) are what gets skipped between tokens.
inline bool _isBlank(char C) { return C == ' ' || C == '\t'; }
inline bool _isLineEnd(char C) { return C == '\r' || C == '\n' || C == '\0'; }
inline bool _isSpace(char C) { return _isBlank(C) || C == '\r' || C == '\n'; }

// The allele letter of an input character through the table, 0 when the
// table has none.
char _lookup(const char* Ba_table, char C)
{
	// A character with the high bit set becomes 128 or more and reads as no letter, so the
	// 128-entry table is never indexed with a negative value.
	unsigned char N = (unsigned char)C;
	return N < 128 ? Ba_table[N] : 0;
}

// The allele letter of an input character through the table; a character
// outside the table stops the run.
char _translate(const char* Ba_table, char C, const char* S_vrt, const char* S_func)
{
	char C_out = _lookup(Ba_table, C);
	if (!C_out)
		__halt(S_func, "Character [%c] in variant [%s] is not in --acgt", C, S_vrt ? S_vrt : "");
	return C_out;
}

// Rewrites each character of an indel text in place; a halt reports "_getIndel" as the function
// whichever caller got here.
void _translateText(const char* Ba_table, char* S_text, const char* S_vrt)
{
	for (char* Sp = S_text; *Sp; Sp++)
		*Sp = _translate(Ba_table, *Sp, S_vrt, "_getIndel");
}

// Code of one allele character: 0 allele 1, 1 allele 2, -1 a third allele.
int _codeChar(xVariant& X_vrt, char C)
{
	// The first letter seen for the variant becomes allele 1 and the next different one allele 2,
	// compared exactly, so case matters; e.g. on a fresh variant the letters A, G, A, T code 0, 1,
	// 0, -1.
	if (!X_vrt.al1) {
		X_vrt.al1 = C;
		return 0;
	}
	if (C == X_vrt.al1)
		return 0;
	if (!X_vrt.al2) {
		X_vrt.al2 = C;
		return 1;
	}
	return C == X_vrt.al2 ? 1 : -1;
}

// Same first-come order as _codeChar, but for whole allele texts compared without case; the first
// two distinct texts are stored in the variant as heap copies made with strdup.
int _codeText(xVariant& X_vrt, const char* S_text)
{
	if (!X_vrt.indel1) {
		X_vrt.indel1 = strdup(S_text);
		return 0;
	}
	if (!strcasecmp(S_text, X_vrt.indel1))
		return 0;
	if (!X_vrt.indel2) {
		X_vrt.indel2 = strdup(S_text);
		return 1;
	}
	return strcasecmp(S_text, X_vrt.indel2) ? -1 : 1;
}

} // namespace

// Splits the next token in place: skips leading spaces, moves *Sp_cur to the token, ends it with a
// terminator and points *Sp_next at the following token; e.g. "AG  CT" gives "AG" and "CT". A
// token ended by CR or LF closes the line, so *Sp_next is null even if text follows.
void _getString(char** Sp_cur, char** Sp_next, const char* S_label)
{
	if (!Sp_cur || !*Sp_cur)
		__halt("_getString", "Null pointer given to make string in function [%s]",
			S_label ? S_label : "");
	char* Sp = *Sp_cur;
	while (_isSpace(*Sp))
		Sp++;
	*Sp_cur = Sp;
	while (!_isSpace(*Sp) && *Sp)
		Sp++;
	if (_isBlank(*Sp)) {
		*Sp++ = '\0';
		while (_isSpace(*Sp))
			Sp++;
		*Sp_next = *Sp ? Sp : nullptr;
	} else {
		*Sp = '\0';
		*Sp_next = nullptr;
	}
}

// Translates only the first indel text, and only when a table is given; the result is 0 in every
// case.
int _getIndel(xVariant& X_vrt, const char* Ba_table)
{
	if (Ba_table && X_vrt.indel1)
		_translateText(Ba_table, X_vrt.indel1, X_vrt.name);
	return 0;
}

// Reads one diploid genotype from S_text in place and returns the count of allele-2 copies (0, 1
// or 2), or a negative code: -1 no genotype, -2 an allele of the wrong length, -9 both alleles
// missing, -3 one missing, -5 a character outside the table, -4 a third allele. *Sp_rest gets the
// next token or null.
int cIO::getDiploid(xVariant& X_vrt, char* S_text, char** Sp_rest, char* Cp_refused)
{
	cOption* Cp_opt = OPTION();
	bool B_indel = Cp_opt->B_indel == 1;

	// 1. The translation table of this variant
	const char* Ba_table = Ba_acgt;
	// Without a subset the table applies to every variant; with one, only to variants named in it,
	// and a variant without a name gets no table.
	if (Ba_table && !Xs_vrtSubset.empty() &&
		(!X_vrt.name || !Xs_vrtSubset.count(X_vrt.name)))
		Ba_table = nullptr;

	// 2. The two allele texts
	char Sa_consec[2][2] = { { 0, 0 }, { 0, 0 } };
	char* S_al1;
	char* S_al2;
	*Sp_rest = nullptr;
	if (!S_text)
		return -1;
	// Both alleles come from one two-character token, e.g. "AG" gives "A" and "G"; each letter is
	// copied into a zeroed two-byte buffer so that it reads as a string.
	if (Cp_opt->B_consecallele == 1) {
		char* Sp_tok = S_text;
		_getString(&Sp_tok, Sp_rest, "");
		if (strlen(Sp_tok) != 2)
			return -2;
		Sa_consec[0][0] = Sp_tok[0];
		Sa_consec[1][0] = Sp_tok[1];
		S_al1 = Sa_consec[0];
		S_al2 = Sa_consec[1];
	} else {
		// Otherwise the alleles are two tokens split at a blank, a line end or the first
		// --sepallele character; e.g. with '/' the text "A/G 1/1" gives "A" and "G" and leaves
		// *Sp_rest at "1/1".
		char C_sep = Cp_opt->S_sepallele ? Cp_opt->S_sepallele[0] : '\0';
		char* Sp = S_text;
		while (!_isSpace(*Sp) && *Sp && !(C_sep && *Sp == C_sep))
			Sp++;
		// Meeting the line end before any separator means only one allele is present.
		if (_isLineEnd(*Sp)) {
			*Sp = '\0';
			return -1;
		}
		*Sp++ = '\0';
		while (_isSpace(*Sp))
			Sp++;
		if (!*Sp)
			return -1;
		S_al1 = S_text;
		S_al2 = Sp;
		_getString(&S_al2, Sp_rest, "");
		if (!B_indel && (strlen(S_al1) != 1 || strlen(S_al2) != 1))
			return -2;
	}

	// 3. Missing alleles
	const char* S_mis = Cp_opt->S_misgeno ? Cp_opt->S_misgeno : "0";
	bool B_mis1, B_mis2;
	if (B_indel) {
		B_mis1 = !strcasecmp(S_al1, S_mis);
		B_mis2 = !strcasecmp(S_al2, S_mis);
	} else {
		B_mis1 = S_al1[0] == S_mis[0];
		B_mis2 = S_al2[0] == S_mis[0];
	}
	if (B_mis1 && B_mis2)
		return -9;
	if (B_mis1 || B_mis2)
		return -3;

	// 4. Code each allele, allele 1 first
	int N_code[2];
	char* Sa_al[2] = { S_al1, S_al2 };
	// A caller that asks for it names the refused character itself
	if (Ba_table && Cp_refused)
		for (int k = 0; k < 2; k++)
			for (const char* Sp = Sa_al[k]; *Sp; Sp++)
				if (!_lookup(Ba_table, *Sp)) {
					*Cp_refused = *Sp;
					return -5;
				}
	// Each allele is translated before it is coded, so the variant stores the letters in table
	// form; allele 1 is coded first, so on a fresh variant it becomes allele 1.
	for (int k = 0; k < 2; k++) {
		if (B_indel) {
			if (Ba_table)
				_translateText(Ba_table, Sa_al[k], X_vrt.name);
			N_code[k] = _codeText(X_vrt, Sa_al[k]);
		} else {
			char C = Sa_al[k][0];
			if (Ba_table)
				C = _translate(Ba_table, C, X_vrt.name, "_getVariant");
			N_code[k] = _codeChar(X_vrt, C);
		}
	}

	// 5. A third allele in either place
	if (N_code[0] < 0 || N_code[1] < 0) {
		X_vrt.B_multiAllele = 1;
		return -4;
	}
	// E.g. alleles A and G on a variant with allele 1 A and allele 2 G give 0 + 1 = 1.
	return N_code[0] + N_code[1];
}

// Replaces the last N_count extensions of the file name (one when N_count is 0) with S_ext,
// looking past a trailing ".gz"; e.g. ("d/x.bed.gz", "bim", 1) finds the dots [7, 3], skips "gz",
// cuts at 3 and gives "d/x.bim".
std::string otherExt(const char* S_path, const char* S_ext, unsigned N_count)
{
	std::string S_out = S_path ? S_path : "";
	size_t N_base = S_out.rfind('/');
	N_base = N_base == std::string::npos ? 0 : N_base + 1;

	// Dots of the file name, last first
	std::vector<size_t> Na_dot;
	// The scan stops after the last '/', so dots in directory names are never taken.
	for (size_t i = S_out.size(); i > N_base; i--)
		if (S_out[i - 1] == '.')
			Na_dot.push_back(i - 1);

	size_t N_skip = 0;
	if (!Na_dot.empty() && !strcasecmp(S_out.c_str() + Na_dot[0] + 1, "gz"))
		N_skip = 1;
	size_t N_want = N_skip + (N_count ? N_count : 1);
	size_t N_cut;
	// When more extensions are asked for than the name has, the cut falls on the first dot of the
	// name; a name without dots keeps its full length.
	if (Na_dot.size() > N_skip)
		N_cut = Na_dot[(N_want <= Na_dot.size() ? N_want : Na_dot.size()) - 1];
	else if (N_skip)
		N_cut = Na_dot[0];  // "x.gz": the stem gets the extension
	else
		N_cut = S_out.size();
	S_out.resize(N_cut);
	S_out += ".";
	S_out += S_ext ? S_ext : "";
	return S_out;
}

// Expands the single '*' of a pattern to one path per chromosome from 1 to N_autoCount and keeps
// only readable files, trying the plain number before the two-digit form, e.g. "chr3.bed" then
// "chr03.bed". A pattern without '*' is returned as it is, with no check that it exists.
std::vector<std::string> bloating(const char* S_pattern)
{
	std::vector<std::string> Sa_ret;
	std::string S_pat = S_pattern ? S_pattern : "";
	size_t N_ast = 0;
	for (char C : S_pat)
		if (C == '*')
			N_ast++;
	if (N_ast > 1)
		__halt("bloating", "Too many(%d) asterisk(*)s found from an input, please set to 1",
			(int)N_ast);
	if (!N_ast) {
		Sa_ret.push_back(S_pat);
		return Sa_ret;
	}
	size_t N_pos = S_pat.find('*');
	std::string S_pre = S_pat.substr(0, N_pos);
	std::string S_post = S_pat.substr(N_pos + 1);
	__notice(1, "bloating", "Multiloading try with [%s <CHROM> %s]\n", S_pre.c_str(),
		S_post.c_str());
	int N_auto = OPTION()->N_autoCount;
	for (int c = 1; c <= N_auto; c++) {
		std::string S_one = S_pre + std::to_string(c) + S_post;
		char S_two[16];
		snprintf(S_two, sizeof(S_two), "%02d", c);
		std::string S_alt = S_pre + S_two + S_post;
		bool B_found = true;
		if (access(S_one.c_str(), R_OK) == 0)
			Sa_ret.push_back(S_one);
		else if (access(S_alt.c_str(), R_OK) == 0)
			Sa_ret.push_back(S_alt);
		else
			B_found = false;
		__notice(1, "bloating", "\tChromosome [%d] %s....\n", c, B_found ? "found" : "not found");
	}
	__notice(1, "bloating", "[%d] files found for multiloading\n", (int)Sa_ret.size());
	return Sa_ret;
}

} // namespace TORVEL
