// Sample-variable files (--sampvar): per-sample phenotypes, covariates and
// the proband, twin and population-group columns, loaded into a dataset.
//
// Format. One or more text files (plain or gzip, read through cStrFile; each
// is read twice, so standard input cannot serve). Lines are read whole, of
// any length. Fields are separated by blanks and tabs; a line without a blank
// or tab between its fields is split on commas (blanks and tabs still
// separate), and once a data line of a file was split on commas the comma is
// that file's delimiter. Two commas in a row give an empty field; a single
// trailing comma gives none. Empty and blank lines are skipped (before the
// header too); messages give the line's number in the file. The first line is a header "FID IID name..."
// (the two ID headers compared without regard to case; other names with
// --sampvarflag fid=/iid=; no FID column with the flag nofid). With
// --nosampvarhdr there is no header and the columns are named V1, V2, ...
// numbered on across the files. Column names are unique over all files.
// Data lines: FID (not with nofid), IID, one value per column. A sample may
// appear in several files but once per file; every sample of the dataset
// needs a line in at least one file.
//
// Values. Missing: the --mispheno text (any case; default "-9"), an empty
// field, or no line for the sample in the file holding the column; stored
// as -9. Phenotypes must be numbers (finite ones: a decimal beyond the
// double range, such as 1e400, is refused as "inf" is). A covariate is a real number when its
// first present value is a number, else a factor (--fname forces a factor;
// a value beyond the double range is refused in either);
// factors become one 0/1 indicator per level but the baseline (the
// --baseline level, else the level that sorts first byte-wise), named
// "NAME=level". Requests: NAME, A-B (the columns from A to B of one file, in
// that direction), NAME^x (power), A*B (product), !NAME (1 - x of a 0/1
// column), SEX (the dataset's sex, male 0 and female 1, when no column SEX
// exists), "*" (every column). The PROBAND (--probandcol), TWIN (--twincol)
// and POP_GROUP columns feed the sample records; "*" and ranges step over
// them and naming one in --pname or --cname is refused.
//
// Refusals. Every refusal stops the run through the halt path; messages
// about the header name the file, messages about a data line name the file
// and the line (data lines counted from 1, the header not counted), and the
// column where there is one. A sample with no line in any file is listed in
// "<--out>.sampvar.missing.lst" (FID, tab, IID) before the run stops.
//
// Threads: single-threaded; called once, by the dataset's finalisation.
#ifndef __KALDEN_DATASET_SAMPVAR_H__
#define __KALDEN_DATASET_SAMPVAR_H__

#include <map>
#include <string>
#include <vector>

#include "dataset/io.h"

namespace TORVEL {

class cStrFile;

// Slots of the special-column vector.
enum xSampVarSpecial {
	SV_PROBAND = 0,
	SV_TWIN = 1,
	SV_GROUP = 2,
	SV_WEIGHT = 3,  // named by no option: never found
	SV_SPECIALS = 4,
};

// A phenotype or covariate value read as a number (kd_isReal): true with
// the value when the text is a number whose magnitude a double holds. A
// decimal beyond the double range ("1e400", "-1e400") is refused as "inf"
// is, not read as a bound or an infinity.
bool sampleReal(const char* S_text, double* Rp_value);

// In-place tokenizer of sample-variable lines. Cuts the field at *Sp_cur at
// the first blank, tab or C_delim (skipping the blanks, tabs, CR and LF that
// follow; *Sp_next gets the next field, or null at the end of the text) or
// at a CR, LF or the end of the text (*Sp_next = null). Returns *Sp_cur. A
// null *Sp_cur stops the run naming S_caller.
char* _getStringDelim(char** Sp_cur, char** Sp_next, char C_delim, const char* S_caller);

// Checks the header of every --sampvar file and builds what the selection
// needs: the request records of --pname (phenos) and of --cname/--fname
// (covars, names and --baseline texts malloc'd, owned by the caller), the
// column map (name -> column index, the position in the combined name
// list), the combined names, one file index per column (Na_colFile), and
// SV_SPECIALS entries appended to Na_special (column index + 1, 0 absent).
// Sets the dataset's proband-column flag when a proband column exists.
// Returns one open stream per file (array new, owned by the caller with its
// streams), each positioned on the first data line.
cStrFile** _loadSampVar_check(cIO* Cp_IO, std::vector<_xPheno>& Xa_phenos,
	std::vector<_xCovar>& Xa_covars, std::map<std::string, int>& Xm_columns,
	std::vector<std::string>& Sa_names, std::vector<int>& Na_special,
	std::vector<int>& Na_colFile);

// Loads the --sampvar files into the dataset: phenotypes (Ra_pheno, Ba_isCont,
// Xa_pheno) when --pname selects any, covariates (Ra_cov, Xa_cov, N_cov)
// and the --gxecovs rows, the proband/twin/group fields of the samples and
// N_twin, the exclusions of --filsample/--incsample/--filmispheno/
// --filcase/--filcontrol (Ba_sampMark, N_sampMarked), and N_sampVarSample.
// Requires Xa_sample in data-index order with N_sample entries. Every error
// stops the run.
void loadSampVar(cIO* Cp_IO);

} // namespace TORVEL

#endif
