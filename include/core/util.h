// List parsers, the decimal reader, marker lists and small system helpers.
//
// List parsers work on a private copy of the text and never change it. A null
// or empty text gives a null result and a count of 0 (the map forms add
// nothing).
//
//  - Item arrays of texts: an array made with new[] holding one pointer per
//    item; each item is a NUL-terminated copy made with malloc. The caller
//    releases each item with free() and the array with delete[]
//    (freeStringValues does both).
//  - Integer arrays: 16-byte aligned block of int, released with free().
//  - Real arrays: 16-byte aligned block of double, released with free().
//
// Comma (or separator) splitting keeps every item as it is, blanks included;
// two separators in a row give an empty item, a separator at the end gives an
// empty last item.
//
// White-space tokens ("ByWS"): leading blanks, tabs, CR and LF are skipped; a
// token ends at a blank or a tab, after which blanks, tabs, CR and LF are
// skipped to the next token; a token that ends at CR, LF or the end of the
// text is the last one, and whatever follows that line end is ignored. A text
// of blanks only gives one empty token.
#ifndef __KALDEN_CORE_UTIL_H__
#define __KALDEN_CORE_UTIL_H__

#include <cstddef>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace TORVEL {

// ---- List parsers --------------------------------------------------------

// Items of the text split at every comma.
char** loadStringValues(const char* S_text, size_t* Np_count);
// Items of the text split at every C_sep.
char** loadStringValues2(const char* S_text, size_t* Np_count, char C_sep);
// White-space tokens of the text.
char** loadStringValuesByWS(const char* S_text, size_t* Np_count);
// Releases an item array of N_count items (null allowed).
void freeStringValues(char** Sa_items, size_t N_count);

// Comma items (or white-space tokens) read as base-10 integers; a leading
// blank and a sign are allowed, an empty item reads as 0. Any character left
// after a number, or a number outside the int range, makes the whole call
// fail: null and a count of 0.
int* loadIntValues(const char* S_text, size_t* Np_count);
int* loadIntValuesByWS(const char* S_text, size_t* Np_count);

// The fields of a line split at runs of blanks, tabs, CR and LF (leading
// and trailing ones skipped) into Sa_fields, which is emptied first.
// splitLineFields reads the same way up to the first CR or LF that starts
// a field, where the line ends: what follows it is not read.
void splitFields(const std::string& S_line, std::vector<std::string>& Sa_fields);
void splitLineFields(const std::string& S_line, std::vector<std::string>& Sa_fields);
inline std::vector<std::string> splitFields(const std::string& S_line)
{
	std::vector<std::string> Sa;
	splitFields(S_line, Sa);
	return Sa;
}
inline std::vector<std::string> splitLineFields(const std::string& S_line)
{
	std::vector<std::string> Sa;
	splitLineFields(S_line, Sa);
	return Sa;
}

// Text appended to a line under way, the bytes of the printf conversions
// named: "%g" (also for infinities and NaN) and "%lld".
void appendG(std::string& S_line, double R_val);
void appendInt(std::string& S_line, long long N_val);

// Comma items (or white-space tokens) read by kd_str2dbl; an empty item reads
// as 0. Any character left after a number (or an item that is not a number)
// makes the whole call fail: null and a count of 0.
double* loadRealValues(const char* S_text, size_t* Np_count);
double* loadRealValuesByWS(const char* S_text, size_t* Np_count);

// Comma items "key=value" (split at the first "="); an item without "=" is
// a key with an empty value. A later item overwrites an earlier same key.
void loadFlags(const char* S_text, std::map<std::string, std::string>& Xm_flags);
// Comma items "key=number" (number read by strtod, 0 when none); an item
// without "=" stops the run.
void loadGroupValues(const char* S_text, std::map<std::string, double>& Xm_values);

// ---- Decimal reader ------------------------------------------------------

// Reads one decimal number: blanks and tabs, an optional sign, digits, an
// optional "." and fraction digits, an optional exponent ("e"/"E", optional
// sign, digits; the letter without digits counts as read with exponent 0).
// The mantissa is built digit by digit in double arithmetic, so every reader
// of numbers in the program gives the same last bits. A number outside the
// normal double range is rounded by the C library instead: one beyond the
// largest double (an overflow, "1e400", "-2e308") gives an infinity of its
// sign, which no other text gives, so callers refuse it by std::isinf; one
// below the smallest ("1e-400", "1e-310") gives 0 or the nearest subnormal.
// *Sp_end (when given) receives the position after the last character read;
// a text without any mantissa digit ("", ".", "-", "e5", "inf") is not a
// number: the result is 0 and *Sp_end is the start of the text. Callers test
// *Sp_end to decide whether a whole item was a number.
double kd_str2dbl(const char* S_text, char** Sp_end = nullptr);
double kd_str2dbl(const char* S_text, const char** Sp_end);
double kd_str2dbl(const char* S_text, std::nullptr_t);
// True when the whole text is one number (kd_str2dbl reaches its end); the
// value goes to *Rp_value when given. An empty text is not a number; an
// overflow is one, with an infinite value.
bool kd_isReal(const char* S_text, double* Rp_value = nullptr);

// ---- Marker lists --------------------------------------------------------

// Variant names from a marker-list file (plain or gzip): when the first
// white-space token of the first line equals "CHR" in any case, the first line
// is a header and every later line gives its second token (a later line with
// fewer than two tokens stops the run); otherwise every line gives its first
// token and lines without a token are skipped.
//
// Set form: when S_source cannot be opened as a file, it is taken as a comma
// list of names (with a notice). True when names were taken; false for an
// empty file.
bool fetchMarkerList(const std::string& S_source,
	std::unordered_set<std::string>& Xs_names, const char* S_desc);
// Vector form: names in file order, repeats kept. False when the file cannot
// be opened or is empty (no list fallback).
bool fetchMarkerList(const std::string& S_path,
	std::vector<std::string>& Sa_names, const char* S_desc);
// Index form: each name is searched in Xa_maps[0], [1], ... (one map from
// variant name to index per chromosome slot); the index in the first map that
// holds it is appended, names found nowhere are dropped. False when the file
// cannot be opened or is empty.
bool fetchMarkerList(const std::vector<std::map<std::string, int> >& Xa_maps,
	const std::string& S_path, std::vector<int>& Na_indices, const char* S_desc);

// ---- System helpers ------------------------------------------------------

// The directory of the running executable, ending with "/". False (with the
// system's message after "readlink") when it cannot be read.
bool getItselfPath(std::string& S_path);
// The host name ("" when unknown).
void getMachineName(std::string& S_name);
// True when the file can be opened for reading.
bool fileExists(const std::string& S_path);
// Runs "<S_rDir>/Rscript <S_script>" (no shell; an empty S_rDir searches
// PATH), discards its standard output and waits for it. Returns 0 when it
// ended with status 0; a launch failure or a non-zero status stops the run.
int launchR(const std::string& S_script, const std::string& S_rDir = std::string());

} // namespace TORVEL

#endif
