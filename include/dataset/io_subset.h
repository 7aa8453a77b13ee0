// Per-variant side files and phenotype/covariate subsets: the free helpers
// behind the dataset's side-file loaders and value-range conditions
// (members of cIO in dataset/io.h, "Side files and phenotype/covariate
// subsets").
//
// Estimates file (--est). Text, plain or gzip, lines of any length, tokens
// separated by blanks and tabs:
//   line 1  "ESTNAME" and one name per phenotype;
//   line 2  not read;
//   then exactly 2 x nCoef + 8 lines, each an estimate's name and one value
//   per phenotype.
// Refused, naming the file and the line: a first token other than "ESTNAME",
// a line with fewer or more columns than phenotypes, a value that is not a
// number, a line beyond the expected count, and a file that ends early.
// Blank lines are lines like any other (--passemptyline skips them).
//
// Value-range conditions. One condition per comma-separated element:
//   name<v, v<name, name>v, v>name        one bound ("=" on either side of
//                                        the sign makes it inclusive)
//   a<name<b, a>name>b                   two bounds, a <= b for "<"
//   name=v, name!=v                      equality; "!=" inverts the filter
// A parsed condition has constant bounds (both bound variables -1); a
// missing bound is +infinity. Names are at most 255 characters. Every
// malformed element stops the run naming it.
//
// Threads: none of these keeps state; isInVarRange only reads.
#ifndef __KALDEN_DATASET_IO_SUBSET_H__
#define __KALDEN_DATASET_IO_SUBSET_H__

#include "dataset/io.h"

namespace TORVEL {

// Fills est[p][r] with value p of estimate line r of the file, for nPheno
// phenotypes and 2 x nCoef + 8 estimate lines; every row of est must hold
// at least that many values.
void loadEstimates(const char* S_path, double** Ra_est, unsigned N_pheno, unsigned N_coef);

// "=" beside the sign at Sp_sign (a position inside the text S_text starts):
// each such "=" is overwritten by a blank and the result is 1; none gives 0.
// "=" on both sides stops the run "Double equal sign found at [text]".
char findEqualSign(const char* S_text, char* Sp_sign);

// Parses one "<" or ">" element into the range (bounds, inclusive flags,
// name; bound variables -1; the filter flag is left alone). S_text is the
// element, Sp_sign its first sign, Sp_sign2 the second one or null, C_sign
// the sign character. The "=" beside a sign are blanked in the text.
void process(xVarRange* Xp_range, const char* S_text, char* Sp_sign, char* Sp_sign2,
	char C_sign);

// Whether the value Ra_values[N_row][N_col] lies inside the range. A bound
// taken from a row of Ra_values (bound variable >= 0) that is -9 for this
// column counts as inside.
bool isInVarRange(const xVarRange& X_range, double** Ra_values, unsigned N_row, unsigned N_col);

} // namespace TORVEL

#endif
