// Chromosome numbers and names, and a small sequence helper.
//
// Chromosomes are numbered for the species of the run (option object:
// N_chrCount, N_autoCount, S_chrLetters): 1..N_autoCount are the autosomes,
// then one number per letter of S_chrLetters in order (human "XZYM": 23 X,
// 24 XY, 25 Y, 26 MT). 0 is named "Un"; -1 means unknown.
#ifndef __KALDEN_UTILS_GENET_H__
#define __KALDEN_UTILS_GENET_H__

namespace TORVEL {

// Names of the numbers 0..42: "Un", "1", ..., "42".
extern const char* const S_chrName[43];
// Name of a non-autosome letter, indexed by the letter: X "X", Z "XY", Y "Y",
// M "MT", C "CH"; every other byte an empty text.
extern const char* const (&S_speChrName)[256];
// Complement of a base: A-T, C-G, N-N; every other byte 0.
extern const char (&Ta_compBase)[256];

// The chromosome number of a text, or -1. An optional "chr", "Chr" or "CHR"
// prefix is skipped; then a leading number (autosome or, up to N_chrCount, a
// non-autosome by its number), or a letter name: "X", "XY", "Y", "M"/"MT",
// "C" (whatever follows "Y", "M" or "C"), when the species has that letter.
int getChr(const char* S_text);
// The name of a chromosome number (a static text); "Un" for 0, a negative
// number or a number above the chromosome count.
const char* getChrName2(int N_chr);
// The number when the text names an autosome, else -1. A text of three or
// more characters is not a chromosome name at all and stops the run.
int getChrAuto(const char* S_text);
// N_chr when it is an autosome number, else -1.
int getChrAuto(int N_chr);
// True when --autoonly is on and N_chr is no autosome (the unknown
// chromosome included): the variant is left out.
bool autoOnlyDrops(int N_chr);

// a < b: Sp_out = S_seq[a..b]; otherwise the reverse complement of
// S_seq[b..a] (complements of S_seq[a], S_seq[a-1], ..., S_seq[b]). Sp_out
// needs room for the stretch and a terminator. Returns 1.
int getPartialSeq(const char* S_seq, int N_from, int N_to, char* Sp_out);

} // namespace TORVEL

#endif
