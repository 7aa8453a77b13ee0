// Sample-variable files: header checks and column selection, the two reading
// passes, the sample filters, phenotype values and covariate coding.
#include "dataset/sampvar.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/stream.h"
#include "core/exporter.h"
#include "core/logic.h"
#include "utils/linalg/matrix_export.h"
#include "core/memmgr.h"
#include "utils/util.h"

namespace TORVEL {

namespace {

// The open sample-variable files: closed and released when the owner goes,
// also when a halt unwinds the stack (fuzz builds throw from the halt path,
// and every input must give its descriptors back).
class xOpenFiles {
	// Owned array of open files; it becomes null once it is closed or handed over.
	cStrFile** Cp_files;
	size_t N_file;

public:
	xOpenFiles(cStrFile** Cp, size_t N) : Cp_files(Cp), N_file(N) {}
	xOpenFiles(const xOpenFiles&) = delete;
	xOpenFiles& operator=(const xOpenFiles&) = delete;
	~xOpenFiles() { close(); }
	void close()
	{
		if (!Cp_files)
			return;
		// Slots not yet opened are still null, since the array is zero-initialized, and deleting
		// null does nothing.
		for (size_t i = 0; i < N_file; i++)
			delete Cp_files[i];
		delete[] Cp_files;
		// Nulling the array lets the explicit close and the destructor run one after the other
		// without freeing twice.
		Cp_files = nullptr;
	}
	// Gives the files to the caller, who closes them.
	cStrFile** handOver()
	{
		cStrFile** Cp = Cp_files;
		Cp_files = nullptr;
		return Cp;
	}
};

const char* const S_svSrc = "dataset/sampvar";
const char* const S_svDesc = "Sample variable file";
const char* const S_streamDesc = "Sample-wise variable file";
const char* const S_fnCheck = "_loadSampVar_check";
const char* const S_fnLoad = "loadSampVar";
// Column numbers shown in messages: file index times this plus the position
// in the file (lookups use the column index, so a file may hold more).
const int N_FILESTRIDE = 10000;
// Labels in SV_ slot order: proband, twin, group, weight.
const char* const Sa_specialLabel[SV_SPECIALS] = { "Proband", "Twin", "Population group",
	"Sample-wise weight" };
// At most this many "not in the dataset" notices per pass.
const unsigned N_MAXNOTICE = 9;

inline bool _isBlank(char C) { return C == ' ' || C == '\t'; }
inline bool _isSpace(char C) { return _isBlank(C) || C == '\r' || C == '\n'; }

// Heap copy released with free; running out of memory stops the run.
char* _dupText(const char* S_text)
{
	size_t N = strlen(S_text) + 1;
	char* S = (char*)malloc(N);
	if (!S)
		__halt_format(S_fnLoad, FAIL_MEMALLOC_W_SYSMSG, (int)N, S_svSrc, __LINE__,
			strerror(ENOMEM));
	memcpy(S, S_text, N);
	return S;
}

// Copies the list parsed by loadStringValues into strings and releases the parsed array right
// away.
std::vector<std::string> _splitList(const char* S_text)
{
	size_t N = 0;
	char** Sa = loadStringValues(S_text, &N);
	std::vector<std::string> Sa_out;
	for (size_t i = 0; i < N; i++)
		Sa_out.push_back(Sa[i]);
	freeStringValues(Sa, N);
	return Sa_out;
}

struct xSvFlags {
	bool B_noFid = false;
	std::string S_fid = "FID";
	std::string S_iid = "IID";
};

// Reads --sampvarflag: "nofid" drops the family-ID column and the "fid" and "iid" values rename
// the expected header names; "nofid" wins over "fid". B_warn lets the header check warn once while
// the reread in loadSampVar stays quiet.
xSvFlags _readFlags(bool B_warn)
{
	xSvFlags X;
	if (!OPTION()->isAssigned("sampvarflag") || !OPTION()->S_sampvarflag)
		return X;
	std::map<std::string, std::string> Xm;
	loadFlags(OPTION()->S_sampvarflag, Xm);
	bool B_fid = Xm.count("fid") > 0;
	X.B_noFid = Xm.count("nofid") > 0;
	if (X.B_noFid && B_fid && B_warn)
		__output("WARNING", 31, 1, S_fnCheck, "Flag 'nofid' ignores flag 'fid'\n");
	if (!X.B_noFid && B_fid)
		X.S_fid = Xm["fid"];
	if (Xm.count("iid"))
		X.S_iid = Xm["iid"];
	return X;
}

// Cuts the first field of a line with the delimiter in force; a blank
// delimiter that leaves a single field switches to commas. False when the
// line has a single field.
bool _cutFirst(char* S_line, char** Sp_next, char& C_delim, const char* S_caller)
{
	char* Sp_cur = S_line;
	// E.g. "FID,IID,BMI" is a single field under blanks, so the delimiter turns to ',' and,
	// because the caller keeps C_delim, stays a comma for the rest of the file.
	if (C_delim == ' ') {
		_getStringDelim(&Sp_cur, Sp_next, ' ', S_caller);
		if (*Sp_next)
			return true;
		C_delim = ',';
		Sp_cur = S_line;
	}
	_getStringDelim(&Sp_cur, Sp_next, ',', S_caller);
	return *Sp_next != nullptr;
}

// The ID fields of a data line.
struct xIdCut {
	const char* S_fid = nullptr;
	const char* S_iid = nullptr;
	char* Sp_next = nullptr;  // first value, null when none
};

// False when the line has a single field, or nothing after the IID without
// nofid.
bool _cutIds(char* S_line, char& C_delim, bool B_noFid, xIdCut& X)
{
	char* Sp_next = nullptr;
	if (!_cutFirst(S_line, &Sp_next, C_delim, S_fnLoad))
		return false;
	// With nofid the IID is the first field, and S_fid points at the same text.
	X.S_fid = X.S_iid = S_line;
	if (!B_noFid) {
		char* Sp_cur = Sp_next;
		_getStringDelim(&Sp_cur, &Sp_next, C_delim, S_fnLoad);
		X.S_iid = Sp_cur;
		// A line holding only an FID and an IID fails here.
		if (!Sp_next)
			return false;
	}
	X.Sp_next = Sp_next;
	return true;
}

// Column number shown in messages (1-based, file index x 10000 + position).
int _shownColumn(const std::vector<int>& Na_colFile, int N_col)
{
	// E.g. columns 0-2 from file 0 and 3-4 from file 1: column 4 walks back to 3 and shows 1*10000
	// + (4-3) + 1 = 10002. This relies on each file's columns being contiguous, which the header
	// reading ensures.
	int N_first = N_col;
	while (N_first > 0 && Na_colFile[N_first - 1] == Na_colFile[N_col])
		N_first--;
	return Na_colFile[N_col] * N_FILESTRIDE + (N_col - N_first) + 1;
}

// Type 0 is decided later from the values, 1 is a real number and 2 a factor; columns and rows of
// -1 are unresolved. Only S_name is allocated here; S_file borrows a path.
_xCovar _newCovar(const char* S_name, int N_type)
{
	_xCovar X;
	X.N_type = N_type;
	X.N_level = 0;
	X.S_name = _dupText(S_name);
	X.N_col = -1;
	X.N_row = -1;
	X.S_baseline = nullptr;
	X.R_exp = 1.0;
	X.N_col2 = -1;
	X.S_file = nullptr;
	return X;
}

// Frees the two owned texts of each record; S_file is not freed, since it points into the loader's
// paths.
void _freeCovars(std::vector<_xCovar>& Xa)
{
	for (_xCovar& X : Xa) {
		free(X.S_name);
		free(X.S_baseline);
		X.S_name = X.S_baseline = nullptr;
	}
	Xa.clear();
}

} // namespace

/*
 * Tokenizer
 */

char* _getStringDelim(char** Sp_cur, char** Sp_next, char C_delim, const char* S_caller)
{
	// Splits like _getString but also at C_delim and without skipping leading spaces; blanks split
	// whatever the delimiter. The token returned is *Sp_cur. Spaces after a separator are skipped,
	// yet two commas in a row give an empty token, e.g. "a,,b" yields "a", "" and "b".
	char* Sp = *Sp_cur;
	if (!Sp)
		__halt(S_caller ? S_caller : "_getStringDelim",
			"Null pointer given to make string in function [%s]", S_caller ? S_caller : "");
	for (;; Sp++) {
		char C = *Sp;
		if (C != '\0' && (_isBlank(C) || C == C_delim)) {
			*Sp++ = '\0';
			while (_isSpace(*Sp))
				Sp++;
			*Sp_next = *Sp ? Sp : nullptr;
			return *Sp_cur;
		}
		if (C == '\r' || C == '\n' || C == '\0') {
			*Sp = '\0';
			*Sp_next = nullptr;
			return *Sp_cur;
		}
	}
}

/*
 * Header checks
 */

cStrFile** _loadSampVar_check(cIO* Cp_IO, std::vector<_xPheno>& Xa_phenos,
	std::vector<_xCovar>& Xa_covars, std::map<std::string, int>& Xm_columns,
	std::vector<std::string>& Sa_names, std::vector<int>& Na_special,
	std::vector<int>& Na_colFile)
{
	// Reads the first line of each --sampvar file and fills the column tables file by file, so
	// each file's columns stay contiguous; it also gathers the --pname, --cname, --fname and
	// --baseline requests and the special columns. The files are returned after their header
	// (rewound under --nosampvarhdr) and are handed over only after every check, so a halt
	// releases them.
	cOption* Cp_opt = OPTION();
	std::vector<std::string> Sa_paths;
	if (Cp_opt->isAssigned("sampvar"))
		Sa_paths = _splitList(Cp_opt->S_sampvar);
	if (Sa_paths.empty())
		__halt(S_fnCheck, "SYSERR : There is no file to load for sample variable!");

	// Special column names
	std::string Sa_special[SV_SPECIALS] = {
		Cp_opt->S_probandcol && *Cp_opt->S_probandcol ? Cp_opt->S_probandcol : "PROBAND",
		Cp_opt->S_twincol && *Cp_opt->S_twincol ? Cp_opt->S_twincol : "TWIN",
		"POP_GROUP",
		"",  // no weight column in this program
	};

	// Requests
	bool B_pnameAll = Cp_opt->S_pname && !strcmp(Cp_opt->S_pname, "*");
	bool B_cnameAll = Cp_opt->S_cname && !strcmp(Cp_opt->S_cname, "*");
	// A '*' request records nothing here; _selectPhenotypes and _selectCovariates take every
	// column instead.
	if (!B_pnameAll && Cp_opt->isAssigned("pname"))
		for (const std::string& S : _splitList(Cp_opt->S_pname)) {
			_xPheno X;
			X.S_name = S;
			X.N_idx = 0;
			Xa_phenos.push_back(X);
		}
	if (!B_cnameAll && Cp_opt->isAssigned("cname"))
		for (const std::string& S : _splitList(Cp_opt->S_cname))
			Xa_covars.push_back(_newCovar(S.c_str(), 0));
	// --fname items become factor requests of type 2 and a '*' item is dropped, so under --cname
	// '*' the request list holds only these.
	if (Cp_opt->isAssigned("fname"))
		for (const std::string& S : _splitList(Cp_opt->S_fname))
			if (S != "*")
				Xa_covars.push_back(_newCovar(S.c_str(), 2));

	xSvFlags X_flags = _readFlags(true);
	bool B_noHdr = Cp_opt->B_nosampvarhdr != 0;

	// The array is zero-initialized so the guard can delete every slot if a later file fails to
	// open.
	cStrFile** Cp_files = new (std::nothrow) cStrFile*[Sa_paths.size()]();
	if (!Cp_files)
		__halt_format(S_fnCheck, FAIL_MEMALLOC_W_SYSMSG, (int)(Sa_paths.size() * sizeof(void*)),
			S_svSrc, __LINE__, strerror(ENOMEM));
	xOpenFiles X_open(Cp_files, Sa_paths.size());
	int N_vCount = 0;
	for (size_t i = 0; i < Sa_paths.size(); i++) {
		const char* S_path = Sa_paths[i].c_str();
		cStrFile* Cp = new cStrFile(S_path, S_streamDesc);
		Cp_files[i] = Cp;
		// Empty and blank lines are skipped in the whole file
		std::string S_line;
		if (!Cp->getsFilled(S_line))
			__halt_format(S_fnCheck, INVL_FILE_GENERAL, S_svDesc, S_path,
				"Failed to read the first line, maybe file is empty?");
		const unsigned N_hdrLine = (unsigned)Cp->lineNo();
		// Each file starts with the blank delimiter; _cutFirst may switch it to commas from the
		// header line.
		char C_delim = ' ';
		char* Sp_next = nullptr;
		char* Sp_first = &S_line[0];
		if (!_cutFirst(Sp_first, &Sp_next, C_delim, S_fnCheck))
			__halt_format(S_fnCheck, INVL_FILE_GENERAL, S_svDesc, S_path,
				"At least three columns are required at the first row");
		char* Sp_iid = Sp_first;
		// With a family ID, the IID is the second field and at least one more field must follow.
		if (!X_flags.B_noFid) {
			Sp_iid = Sp_next;
			_getStringDelim(&Sp_iid, &Sp_next, C_delim, S_fnCheck);
			if (!Sp_next)
				__halt_format(S_fnCheck, INVL_FILE_GENERAL, S_svDesc, S_path,
					"No sample variable found in this file");
		}

		int N_inFile = 0;
		// Columns are named V1, V2 and so on, counting across files, e.g. files with 3 and 2 value
		// fields give V1-V3 and V4-V5. Only the field count of the first line is used, and the
		// file is rewound so that line is read again as data.
		if (B_noHdr) {
			__notice(1, S_fnCheck, "--nosampvarhdr found, assume there is no header...\n");
			while (Sp_next) {
				char* Sp_cur = Sp_next;
				_getStringDelim(&Sp_cur, &Sp_next, C_delim, S_fnCheck);
				std::string S_name = "V" + std::to_string(N_vCount + 1 + N_inFile);
				Xm_columns[S_name] = (int)Sa_names.size();
				Sa_names.push_back(S_name);
				Na_colFile.push_back((int)i);
				N_inFile++;
			}
			Cp->rewind();
			if (N_inFile == 1)
				__notice(1, S_fnCheck, "In sample variable file [%s], [V%d] found\n", S_path,
					N_vCount + 1);
			else
				__notice(1, S_fnCheck, "In sample variable file [%s], [V%d] to [V%d] found\n",
					S_path, N_vCount + 1, N_vCount + N_inFile);
			N_vCount += N_inFile;
		} else {
			// The ID header names are compared to the flag names without case.
			if ((!X_flags.B_noFid && strcasecmp(Sp_first, X_flags.S_fid.c_str())) ||
				strcasecmp(Sp_iid, X_flags.S_iid.c_str()))
				__halt_format(S_fnCheck, INVL_FILE_GENERAL, S_svDesc, S_path,
					"No column(s) found for Family ID and Individual ID");
			int N_field = X_flags.B_noFid ? 1 : 2;
			while (Sp_next) {
				char* Sp_cur = Sp_next;
				_getStringDelim(&Sp_cur, &Sp_next, C_delim, S_fnCheck);
				N_field++;
				// A column name repeated in any file stops the run; the column in the message is
				// the 1-based field of the line, ID fields included.
				if (Xm_columns.count(Sp_cur))
					__halt(S_fnCheck,
						"Column [%s] is duplicated: Existing in [%s] (line [%u], column [%d])",
						Sp_cur, S_path, N_hdrLine, N_field);
				Xm_columns[Sp_cur] = (int)Sa_names.size();
				Sa_names.push_back(Sp_cur);
				Na_colFile.push_back((int)i);
			}
		}
		__notice(1, S_fnCheck, "Sample variable file [%s] loaded\n", S_path);
	}

	// Special columns
	for (int k = 0; k < SV_SPECIALS; k++) {
		// Na_special stores the column index plus one for each slot, 0 when absent; the weight
		// slot has an empty name and is not looked up. Only the proband column sets a flag on the
		// dataset here.
		int N_found = 0;
		auto X_it = Sa_special[k].empty() ? Xm_columns.end() : Xm_columns.find(Sa_special[k]);
		if (X_it != Xm_columns.end()) {
			N_found = X_it->second + 1;
			__notice(1, S_fnCheck,
				"%s column '%s' found in the alternative phenotype file's %d th column\n",
				Sa_specialLabel[k], Sa_special[k].c_str(), _shownColumn(Na_colFile, X_it->second));
			if (k == SV_PROBAND)
				Cp_IO->B_proband = 1;
		}
		Na_special.push_back(N_found);
	}

	// --baseline
	if (Cp_opt->isAssigned("baseline"))
		for (const std::string& S_item : _splitList(Cp_opt->S_baseline)) {
			// Each item is column=value; the column must be among the --cname or --fname requests,
			// and a later item for the same column replaces the earlier value.
			size_t N_eq = S_item.find('=');
			if (N_eq == std::string::npos)
				__halt(S_fnCheck, "--baseline error, should formatted as column=baseline_value");
			std::string S_col = S_item.substr(0, N_eq);
			_xCovar* Xp = nullptr;
			for (_xCovar& X : Xa_covars)
				if (S_col == X.S_name) {
					Xp = &X;
					break;
				}
			if (!Xp)
				__halt(S_fnCheck, "--baseline error, column [%s] is not assigned in --cname",
					S_col.c_str());
			free(Xp->S_baseline);
			Xp->S_baseline = _dupText(S_item.c_str() + N_eq + 1);
		}
	return X_open.handOver();
}

/*
 * Loading
 */

namespace {

// Everything one call of loadSampVar works with.
struct xSvLoad {
	cIO* Cp_IO = nullptr;
	std::vector<std::string> Sa_paths;
	std::vector<std::string> Sa_names;      // column names
	std::map<std::string, int> Xm_columns;  // column name -> column index
	std::vector<int> Na_colFile;            // file of each column
	std::vector<int> Na_special;            // column index + 1 per slot
	std::vector<int> Na_phenoMap;           // per column: phenotype number + 1, 0 none
	std::vector<int> Na_covMap;             // per column: list position + 1, 0 none
	std::vector<_xCovar> Xa_list;           // resolved covariates, list order
	// Per list entry: derived (power, product, negation), reading its source
	// columns itself and numbered after the plain covariates
	std::vector<bool> Ba_derived;
	std::vector<std::map<std::string, int> > Xa_levels;  // per covariate
	std::vector<unsigned> Na_lineOf;        // per sample and file: data line, 0 none
	std::vector<const char*> Sa_value;      // per sample and column: text, null none
	// A deque, since growing it leaves earlier strings in place, so the value pointers into them
	// stay valid.
	std::deque<std::string> Sa_kept;        // the data lines the values point into
	size_t N_col = 0;
	size_t N_file = 0;
	// Missing-value text for the sample variables; loadSampVar replaces it with --mispheno when
	// given.
	const char* S_mis = "-9";

	// Values are stored sample by sample, N_col entries per sample.
	const char* value(unsigned N_di, size_t N_c) const { return Sa_value[N_di * N_col + N_c]; }
	// File and line of a sample's value in a column (line 0: no line).
	const char* pathOf(size_t N_c) const { return Sa_paths[Na_colFile[N_c]].c_str(); }
	unsigned lineOf(unsigned N_di, size_t N_c) const
	{
		return Na_lineOf[N_di * N_file + Na_colFile[N_c]];
	}
	bool isMissing(const char* S_val) const
	{
		// Null, empty, or equal to the missing text without case.
		return !S_val || !*S_val || !strcasecmp(S_val, S_mis);
	}
	// -1 when the slot has no column.
	int special(int N_slot) const { return Na_special[N_slot] - 1; }
	bool isSpecial(size_t N_c) const
	{
		for (int k = 0; k < SV_SPECIALS; k++)
			if (Na_special[k] == (int)N_c + 1)
				return true;
		return false;
	}
	const char* specialLabel(size_t N_c) const
	{
		for (int k = 0; k < SV_SPECIALS; k++)
			if (Na_special[k] == (int)N_c + 1)
				return Sa_specialLabel[k];
		return "";
	}
};

// Names are matched exactly, case included.
int _findColumn(const xSvLoad& X, const std::string& S_name)
{
	auto X_it = X.Xm_columns.find(S_name);
	return X_it == X.Xm_columns.end() ? -1 : X_it->second;
}

// Columns of an A-B request in range order, special columns stepped over.
// The messages are the phenotype or the covariate texts.
std::vector<int> _rangeColumns(const xSvLoad& X, const std::string& S_req, bool B_pheno)
{
	size_t N_dash = S_req.find('-');
	std::string S_a = S_req.substr(0, N_dash), S_b = S_req.substr(N_dash + 1);
	const char* S_kind = B_pheno ? "Phenotype" : "Covariate";
	if (S_a.empty() || S_b.empty()) {
		if (B_pheno)
			__halt(S_fnLoad, "Phenotype [%s-%s] was not found on sample variable file",
				S_a.c_str(), S_b.c_str());
		__halt(S_fnLoad, "Covariate [%s-%s] was not found on altpheno file", S_a.c_str(),
			S_b.c_str());
	}
	int N_a = _findColumn(X, S_a), N_b = _findColumn(X, S_b);
	if (N_a < 0)
		__halt(S_fnLoad, "%s [%s-%s] recognized ranged type, but first one %sdoes not exists",
			S_kind, S_a.c_str(), S_b.c_str(), B_pheno ? "is " : "");
	if (N_b < 0)
		__halt(S_fnLoad, "%s [%s-%s] recognized ranged type, but second one %sdoes not exists",
			S_kind, S_a.c_str(), S_b.c_str(), B_pheno ? "is " : "");
	if (X.Na_colFile[N_a] != X.Na_colFile[N_b])
		__halt(S_fnLoad, "Phenotype [%s] in [%s] but [%s] in [%s], both file must be match!",
			S_a.c_str(), X.pathOf(N_a), S_b.c_str(), X.pathOf(N_b));
	__notice(1, S_fnLoad, "%s [%s-%s] will include [", S_kind, S_a.c_str(), S_b.c_str());
	std::vector<int> Na;
	// Ranges may run backwards and both ends must sit in one file; e.g. with AGE(0), SEX(1),
	// PROBAND(2, special) and BMI(3), "AGE-BMI" gives 0, 1, 3 and "BMI-AGE" gives 3, 1, 0. The
	// split is at the first dash.
	int N_step = N_a <= N_b ? 1 : -1;
	for (int c = N_a;; c += N_step) {
		if (!X.isSpecial(c))
			Na.push_back(c);
		if (c == N_b)
			break;
	}
	for (size_t i = 0; i < Na.size(); i++)
		__notice(1, nullptr, i + 1 < Na.size() ? "%s," : "%s]\n", X.Sa_names[Na[i]].c_str());
	if (Na.empty())
		__notice(1, nullptr, "]\n");
	return Na;
}

// A column named in --pname/--cname that is a special column gets its values
// from the sample records, never a phenotype or covariate row.
void _refuseSpecial(const xSvLoad& X, int N_c, const char* S_option)
{
	if (X.isSpecial(N_c))
		__halt(S_fnLoad, "Column [%s] is the %s column, so it cannot be used in %s",
			X.Sa_names[N_c].c_str(), X.specialLabel(N_c), S_option);
}

// S1/S2: the phenotype map and the phenotype records; returns their count.
unsigned _selectPhenotypes(xSvLoad& X, const std::vector<_xPheno>& Xa_req,
	std::vector<_xPheno>& Xa_out)
{
	// Entries are phenotype number plus one, so 0 means the column is no phenotype.
	X.Na_phenoMap.assign(X.N_col, 0);
	// Phenotypes are numbered in the order they are added, which follows the requests rather than
	// the columns.
	auto add = [&](int N_c) {
		_xPheno X_ph;
		X_ph.S_name = X.Sa_names[N_c];
		X_ph.N_idx = (int)Xa_out.size();
		Xa_out.push_back(X_ph);
		X.Na_phenoMap[N_c] = (int)Xa_out.size();
	};
	const char* S_pname = OPTION()->S_pname;
	// With '*' every non-special column becomes a phenotype, in column order, and the request list
	// is ignored.
	if (OPTION()->isAssigned("pname") && S_pname && !strcmp(S_pname, "*")) {
		for (size_t c = 0; c < X.N_col; c++)
			if (!X.isSpecial(c))
				add((int)c);
		return (unsigned)Xa_out.size();
	}
	for (const _xPheno& X_req : Xa_req) {
		const std::string& S_req = X_req.S_name;
		int N_c = _findColumn(X, S_req);
		if (N_c >= 0) {
			_refuseSpecial(X, N_c, "--pname");
			if (X.Na_phenoMap[N_c])
				__halt(S_fnLoad, "Column [%s] in [%s] assigned twice in --pname!", S_req.c_str(),
					X_req.S_name2.c_str());
			add(N_c);
			continue;
		}
		// A whole column name is tried first, so a column whose name holds a dash is never read as
		// a range.
		if (S_req.find('-') == std::string::npos)
			__halt(S_fnLoad, "Phenotype [%s] was not found on altpheno file", S_req.c_str());
		// A column reached twice would lose the values of its first request
		for (int c : _rangeColumns(X, S_req, true)) {
			if (X.Na_phenoMap[c])
				__halt(S_fnLoad, "Column [%s] in [%s] assigned twice in --pname!",
					X.Sa_names[c].c_str(), X_req.S_name2.c_str());
			add(c);
		}
	}
	return (unsigned)Xa_out.size();
}

// Matched without case.
bool _isSexRequest(const char* S_name) { return !strcasecmp(S_name, "SEX"); }

// S3/S4: the covariate list with rows, and the covariate map.
void _selectCovariates(xSvLoad& X, std::vector<_xCovar>& Xa_req)
{
	// Entries are list position plus one; N_row counts rows of the covariate matrix as they are
	// handed out.
	X.Na_covMap.assign(X.N_col, 0);
	std::vector<_xCovar>& Xa_list = X.Xa_list;
	int N_row = 0;
	const char* S_cname = OPTION()->S_cname;
	bool B_all = OPTION()->isAssigned("cname") && S_cname && !strcmp(S_cname, "*");

	if (B_all) {
		for (size_t c = 0; c < X.N_col; c++) {
			if (X.isSpecial(c))
				continue;
			_xCovar X_cov = _newCovar(X.Sa_names[c].c_str(), 0);
			X_cov.N_col = (int)c;
			X_cov.N_row = N_row++;
			X_cov.S_file = const_cast<char*>(X.pathOf(c));
			Xa_list.push_back(X_cov);
			X.Ba_derived.push_back(false);
			X.Na_covMap[c] = (int)Xa_list.size();
		}
		// Here the request list holds only --fname items: each marks its
		// column's record as a factor and hands it its baseline.
		for (_xCovar& X_req : Xa_req) {
			int N_c = _findColumn(X, X_req.S_name);
			if (N_c >= 0)
				_refuseSpecial(X, N_c, "--fname");
			if (N_c < 0)
				__halt(S_fnLoad, "Covariate [%s] was not found on alternative phenotype list",
					X_req.S_name);
			// A found column is not special, so under '*' it already has a list entry and the map
			// value is nonzero.
			_xCovar& X_cov = Xa_list[X.Na_covMap[N_c] - 1];
			X_cov.N_type = 2;
			if (X_req.S_baseline) {
				free(X_cov.S_baseline);
				// The baseline moves to the list record and the request's pointer is nulled, so
				// _freeCovars does not free it twice.
				X_cov.S_baseline = X_req.S_baseline;
				X_req.S_baseline = nullptr;
			}
		}
		_freeCovars(Xa_req);
		return;
	}

	// Each request is tried as an exact column, a range, NAME^x, A*B, !NAME and finally SEX, and
	// the first form that fits decides.
	for (_xCovar& X_req : Xa_req) {
		std::string S_req = X_req.S_name;
		int N_c = _findColumn(X, S_req);
		// 1. A column
		if (N_c >= 0) {
			_refuseSpecial(X, N_c, "--cname");
			if (X.Na_covMap[N_c])
				__halt(S_fnLoad, "Column [%s] in alternative phenotype assigned twice in --cname!",
					S_req.c_str());
			X_req.N_col = N_c;
			X_req.N_row = N_row++;
			// The record moves into the list together with the texts it owns.
			Xa_list.push_back(X_req);
			X.Ba_derived.push_back(false);
			X.Na_covMap[N_c] = (int)Xa_list.size();
			continue;
		}
		// 2. A range of columns, each a new covariate typed by its values
		if (S_req.find('-') != std::string::npos) {
			for (int c : _rangeColumns(X, S_req, false)) {
				if (X.Na_covMap[c])
					__halt(S_fnLoad,
						"Column [%s] in alternative phenotype assigned twice in --cname!",
						X.Sa_names[c].c_str());
				_xCovar X_cov = _newCovar(X.Sa_names[c].c_str(), 0);
				X_cov.N_col = c;
				X_cov.N_row = N_row++;
				Xa_list.push_back(X_cov);
				X.Ba_derived.push_back(false);
				X.Na_covMap[c] = (int)Xa_list.size();
			}
			// Each column of the range got its own record, so the request's texts are freed here.
			free(X_req.S_name);
			free(X_req.S_baseline);
			continue;
		}
		size_t N_pos;
		// 3. NAME^x
		if ((N_pos = S_req.find('^')) != std::string::npos) {
			std::string S_src = S_req.substr(0, N_pos);
			const char* S_exp = S_req.c_str() + N_pos + 1;
			int N_src = _findColumn(X, S_src);
			if (N_src < 0)
				__halt(S_fnLoad, "Covariate [%s] was not found on alternative phenotype list",
					S_req.c_str());
			double R_exp = 0.0;
			// A power that is not a number would silently give 0 (every value 1)
			if (!kd_isReal(S_exp, &R_exp))
				__halt(S_fnLoad, "Covariate [%s] has an invalid power [%s]", S_req.c_str(), S_exp);
			// Derived covariates are stored as real numbers; their rows are handed out after all
			// plain ones, so N_row stays -1 for now.
			X_req.N_type = 1;
			X_req.N_col = N_src;
			X_req.R_exp = R_exp;
			X_req.N_row = -1;
			X_req.N_col2 = -1;
			Xa_list.push_back(X_req);
			X.Ba_derived.push_back(true);
			continue;
		}
		// 4. A*B
		if ((N_pos = S_req.find('*')) != std::string::npos) {
			int N_a = _findColumn(X, S_req.substr(0, N_pos));
			int N_b = _findColumn(X, S_req.substr(N_pos + 1));
			if (N_a < 0 || N_b < 0)
				__halt(S_fnLoad, "Covariate [%s] was not found on alternative phenotype list",
					S_req.c_str());
			X_req.N_type = 1;
			X_req.N_col = N_a;
			X_req.N_col2 = N_b;
			X_req.R_exp = 1.0;
			X_req.N_row = -1;
			Xa_list.push_back(X_req);
			X.Ba_derived.push_back(true);
			continue;
		}
		// 5. !NAME
		if (S_req[0] == '!') {
			int N_src = _findColumn(X, S_req.substr(1));
			if (N_src >= 0) {
				X_req.N_type = 1;
				X_req.N_col = N_src;
				// N_col2 tells the forms apart for _derivedValues and _surveyNegations: -1 a
				// power, a column index a product, -2 a negation.
				X_req.N_col2 = -2;
				X_req.R_exp = 1.0;
				X_req.N_row = -1;
				Xa_list.push_back(X_req);
				X.Ba_derived.push_back(true);
				continue;
			}
		}
		// 6. The dataset's sex
		if (!_isSexRequest(S_req.c_str()))
			__halt(S_fnLoad, "Covariate [%s] was not found on alternative phenotype list",
				S_req.c_str());
		X_req.N_type = 0;  // coded from the sample records after the data
		X_req.N_row = N_row++;
		Xa_list.push_back(X_req);
		X.Ba_derived.push_back(false);
	}
	// The records moved to the list; their texts belong to it now
	Xa_req.clear();

	// E.g. --cname "AGE,BMI^2,SEX" gives AGE row 0, SEX row 1 and then BMI^2 row 2.
	for (size_t i = 0; i < Xa_list.size(); i++)
		if (!X.Ba_derived[i])
			__notice(1, S_fnLoad, "Covariate [%s] stored in [%d]th column\n", Xa_list[i].S_name,
				Xa_list[i].N_row + 1);
	// Derived covariates (NAME^1 included) get the rows after the plain ones
	for (size_t i = 0; i < Xa_list.size(); i++)
		if (X.Ba_derived[i]) {
			Xa_list[i].N_row = N_row++;
			__notice(1, S_fnLoad, "Covariate [%s] stored in [%d]th column\n", Xa_list[i].S_name,
				Xa_list[i].N_row + 1);
		}
}

/*
 * Reading passes
 */

void _pass1(xSvLoad& X, cStrFile** Cp_files, const xSvFlags& X_flags,
	std::vector<char>& Ba_seen, unsigned& N_recorded)
{
	// First pass: matches each data line to a sample by IID, checks its FID against the dataset,
	// and records the line per sample and file; a sample twice in one file stops the run. Unknown
	// samples get at most nine notices, while samples flagged missing or with an index out of
	// range are skipped without one. The files stand after their header.
	cIO* Cp_IO = X.Cp_IO;
	unsigned N_absent = 0;
	Ba_seen.assign(Cp_IO->N_sample, 0);
	N_recorded = 0;
	for (size_t f = 0; f < X.N_file; f++) {
		const char* S_path = X.Sa_paths[f].c_str();
		// The delimiter restarts as a blank for each file, and the first data line may switch it.
		char C_delim = ' ';
		std::string S_line;
		while (Cp_files[f]->getsFilled(S_line)) {
			const unsigned N_line = (unsigned)Cp_files[f]->lineNo();
			xIdCut X_ids;
			if (!_cutIds(&S_line[0], C_delim, X_flags.B_noFid, X_ids))
				__halt_format(S_fnLoad, INVL_FILE_INCMPL, S_svDesc, S_path, (int)N_line);
			auto X_it = Cp_IO->Xm_sample.find(X_ids.S_iid);
			if (X_it == Cp_IO->Xm_sample.end()) {
				if (++N_absent <= N_MAXNOTICE)
					__notice(1, S_fnLoad, "Sample [%s::%s] in [%s] is not exists in the dataset\n",
						X_ids.S_fid, X_ids.S_iid, S_path);
				continue;
			}
			xSample& X_smp = X_it->second;
			if (X_smp.S_FID != X_ids.S_fid)
				__halt(S_fnLoad, "Sample [%s::%s] registered [%s] family in data (in [%s] at line [%d])",
					X_ids.S_fid, X_ids.S_iid, X_smp.S_FID.c_str(), S_path, (int)N_line);
			if (X_smp.B_isMissing || X_smp.N_idx < 0 || (unsigned)X_smp.N_idx >= Cp_IO->N_sample)
				continue;
			unsigned& N_at = X.Na_lineOf[(size_t)X_smp.N_idx * X.N_file + f];
			if (N_at)
				__halt(S_fnLoad, "Sample [%s::%s] in [%s] is duplicated! (lines [%u] and [%u])",
					X_ids.S_fid, X_ids.S_iid, S_path, N_at, N_line);
			N_at = N_line;
			// A sample counts as recorded once, whichever files list it.
			if (!Ba_seen[X_smp.N_idx]) {
				Ba_seen[X_smp.N_idx] = 1;
				N_recorded++;
			}
		}
	}
}

// Stops the run when any dataset sample appears in no file, after writing the FID and IID of each
// such sample to the sampvar.missing.lst export.
void _missingSamples(xSvLoad& X, const std::vector<char>& Ba_seen)
{
	cIO* Cp_IO = X.Cp_IO;
	unsigned N_lacked = 0;
	for (xSample* Xp : Cp_IO->Xa_sample)
		if (!Ba_seen[Xp->N_idx])
			N_lacked++;
	if (!N_lacked)
		return;
	cExporter* Cp_out = cExporter::summon("sampvar.missing.lst", 0, 0);
	for (xSample* Xp : Cp_IO->Xa_sample) {
		if (Ba_seen[Xp->N_idx])
			continue;
		__notice(1, S_fnLoad, "Sample [%s::%s] does not exists in sample variable file\n",
			Xp->S_FID.c_str(), Xp->S_IID.c_str());
		Cp_out->fmt("%s\t%s\n", Xp->S_FID.c_str(), Xp->S_IID.c_str());
	}
	delete Cp_out;
	std::string S_files;
	for (const std::string& S_p : X.Sa_paths)
		S_files += (S_files.empty() ? "" : ",") + S_p;
	__halt(S_fnLoad, "[%d] samples are lacked in sample variable file [%s], listed in "
		"[%s.sampvar.missing.lst]", (int)N_lacked, S_files.c_str(), outPrefix());
}

// Second pass: rereads each file, skips its header unless --nosampvarhdr, and keeps every matched
// line in Sa_kept so the value pointers in Sa_value can point into it. A file's fields go to its
// column offset within the sample's row.
void _pass2(xSvLoad& X, cStrFile** Cp_files, const xSvFlags& X_flags)
{
	cIO* Cp_IO = X.Cp_IO;
	unsigned N_absent = 0;
	size_t N_offset = 0;
	for (size_t f = 0; f < X.N_file; f++) {
		const char* S_path = X.Sa_paths[f].c_str();
		// E.g. files with 3 and 2 columns put the second file's values in columns 3 and 4.
		size_t N_fileCols = 0;
		for (int N : X.Na_colFile)
			if (N == (int)f)
				N_fileCols++;
		cStrFile* Cp = Cp_files[f];
		Cp->rewind();
		std::string S_line;
		if (!OPTION()->B_nosampvarhdr)
			Cp->getsFilled(S_line);
		char C_delim = ' ';
		while (Cp->getsFilled(S_line)) {
			const unsigned N_line = (unsigned)Cp->lineNo();
			// The line moves into the deque before it is cut, because the tokenizer writes
			// terminators into the kept copy and the value pointers must outlive the loop.
			X.Sa_kept.push_back(std::move(S_line));
			S_line.clear();
			std::string& S_kept = X.Sa_kept.back();
			xIdCut X_ids;
			if (!_cutIds(&S_kept[0], C_delim, X_flags.B_noFid, X_ids))
				__halt_format(S_fnLoad, INVL_FILE_INCMPL, S_svDesc, S_path, (int)N_line);
			auto X_it = Cp_IO->Xm_sample.find(X_ids.S_iid);
			if (X_it == Cp_IO->Xm_sample.end()) {
				if (++N_absent <= N_MAXNOTICE) {
					if (X_flags.B_noFid)
						__notice(1, S_fnLoad, "IID [%s] not exists in the dataset\n", X_ids.S_iid);
					else
						__notice(1, S_fnLoad, "[%s::%s] not exists in the dataset\n", X_ids.S_fid,
							X_ids.S_iid);
				}
				// Only a line that gave values stays kept.
				X.Sa_kept.pop_back();
				continue;
			}
			xSample& X_smp = X_it->second;
			if (X_smp.B_isMissing || X_smp.N_idx < 0 || (unsigned)X_smp.N_idx >= Cp_IO->N_sample) {
				X.Sa_kept.pop_back();
				continue;
			}
			const char** Sp_row = &X.Sa_value[(size_t)X_smp.N_idx * X.N_col + N_offset];
			char* Sp_next = X_ids.Sp_next;
			for (size_t j = 0; j < N_fileCols; j++) {
				// Fewer fields than the header's columns stop the run.
				if (!Sp_next)
					__halt_format(S_fnLoad, INVL_FILE_INCMPL, S_svDesc, S_path, (int)N_line);
				char* Sp_cur = Sp_next;
				_getStringDelim(&Sp_cur, &Sp_next, C_delim, S_fnLoad);
				Sp_row[j] = Sp_cur;
			}
			// The field after the last expected one must be empty, or the run stops.
			if (Sp_next) {
				char* Sp_cur = Sp_next;
				_getStringDelim(&Sp_cur, &Sp_next, C_delim, S_fnLoad);
				if (*Sp_cur)
					__halt(S_fnLoad, "[%s::%s] have invalid number of phenotypes in [%s] at line [%d]",
						X_smp.S_FID.c_str(), X_smp.S_IID.c_str(), S_path, (int)N_line);
			}
		}
		N_offset += N_fileCols;
	}
}

/*
 * Sample filters
 */

void _exclude(cIO* Cp_IO, unsigned N_di)
{
	// A sample marked twice is counted once.
	if (!Cp_IO->Ba_sampMark[N_di]) {
		Cp_IO->Ba_sampMark[N_di] = 1;
		Cp_IO->N_sampMarked++;
	}
}

// Evaluates --filsample, or else --incsample, on a fresh copy of the parsed expression for each
// sample, binding each column name to the sample's value. --filsample excludes samples where the
// result is true, --incsample those where it is false; when both are assigned, --filsample is
// used.
void _filterSamples(xSvLoad& X)
{
	cOption* Cp_opt = OPTION();
	bool B_fil = Cp_opt->isAssigned("filsample") != 0;
	bool B_inc = Cp_opt->isAssigned("incsample") != 0;
	if (!B_fil && !B_inc)
		return;
	const _xOperation& X_expr = B_fil ? Cp_opt->X_filsample : Cp_opt->X_incsample;
	const char* S_opt = B_fil ? "--filsample" : "--incsample";
	for (xSample* Xp : X.Cp_IO->Xa_sample) {
		unsigned N_di = (unsigned)Xp->N_idx;
		_xOperation* Xp_tree = X_expr.clone();
		for (size_t c = 0; c < X.N_col; c++) {
			// A sample without a line in the column's file (or an empty field)
			// has no value: it binds the missing operand
			const char* S_val = X.value(N_di, c);
			_xOperand* Xp_val = S_val && *S_val ? str2op(S_val) : &X_NA;
			if (!Xp_tree->assign(X.Sa_names[c].c_str(), Xp_val))
				remOperand(Xp_val);
		}
		_xOperand* Xp_res = understand(Xp_tree);
		// A result that is not logical stops the run.
		if (Xp_res->N_type != OPERAND_LOGICAL)
			__halt(S_fnLoad, "Result of [%s] is not logical for sample [%s::%s]", S_opt,
				Xp->S_FID.c_str(), Xp->S_IID.c_str());
		bool B_out = Xp_res->B_value;
		if (B_inc)
			B_out = !B_out;
		// The result and the copied tree are released for each sample.
		remOperand(Xp_res);
		remOperation(Xp_tree);
		if (B_out)
			_exclude(X.Cp_IO, N_di);
	}
}

/*
 * Values
 */

} // namespace

// True, with *Rp_value set, only for a text kd_isReal accepts whose value is finite; otherwise
// *Rp_value is left unchanged.
bool sampleReal(const char* S_text, double* Rp_value)
{
	double R = 0.0;
	// A number beyond the double range reads as an infinity
	if (!kd_isReal(S_text, &R) || !std::isfinite(R))
		return false;
	*Rp_value = R;
	return true;
}

namespace {

// A text that reads as a number but is beyond the double range
bool _outOfRange(const char* S_text)
{
	double R = 0.0;
	return kd_isReal(S_text, &R) && !sampleReal(S_text, &R);
}

// A number for a derived covariate; a text that is not a number stops the
// run instead of reading as 0.
double _sourceNumber(const xSvLoad& X, const _xCovar& X_cov, size_t N_c, unsigned N_di,
	const char* S_val)
{
	double R = 0.0;
	if (!sampleReal(S_val, &R)) {
		const xSample* Xp = X.Cp_IO->Xa_sample[N_di];
		__halt(S_fnLoad,
			"Covariate [%s] requires a number in column [%s], but [%s] found for sample "
			"[%s::%s] in [%s] at line [%u]",
			X_cov.S_name, X.Sa_names[N_c].c_str(), S_val, Xp->S_FID.c_str(), Xp->S_IID.c_str(),
			X.pathOf(N_c), X.lineOf(N_di, N_c));
	}
	return R;
}

// Negation covariates: their source column must hold 0 and 1 only.
void _surveyNegations(xSvLoad& X)
{
	// For each negation, walks the source column over all samples, skipping missing values, and
	// stops the run at a third distinct number or any number other than 0 and 1. The distinct
	// values, in order of first sight, go to R_aux1 and R_aux2, 0 when absent; e.g. "1", "0", "1"
	// gives 1 and 0.
	for (_xCovar& X_cov : X.Xa_list) {
		if (X_cov.N_col2 != -2)
			continue;
		size_t N_c = (size_t)X_cov.N_col;
		std::vector<double> Ra_seen;
		for (unsigned i = 0; i < X.Cp_IO->N_sample; i++) {
			const char* S_val = X.value(i, N_c);
			if (X.isMissing(S_val))
				continue;
			double R = _sourceNumber(X, X_cov, N_c, i, S_val);
			bool B_known = false;
			for (double R_s : Ra_seen)
				if (R_s == R)
					B_known = true;
			if (B_known)
				continue;
			if (Ra_seen.size() == 2)
				__halt(S_fnLoad,
					"More than two value found for column [%s] in [%s], ! operator cannot be applied "
					"(value [%s] at line [%u])",
					X_cov.S_name, X.pathOf(N_c), S_val, X.lineOf(i, N_c));
			if (R != 0.0 && R != 1.0)
				__halt(S_fnLoad,
					"Value [%s] found for column [%s] in [%s] at line [%u], ! operator needs 0 and 1",
					S_val, X.Sa_names[N_c].c_str(), X.pathOf(N_c), X.lineOf(i, N_c));
			Ra_seen.push_back(R);
		}
		X_cov.R_aux1 = Ra_seen.size() > 0 ? Ra_seen[0] : 0.0;
		X_cov.R_aux2 = Ra_seen.size() > 1 ? Ra_seen[1] : 0.0;
	}
}

// Missing gives KALDEN_NA_REAL and, under --filmispheno, excludes the sample; a non-number stops
// the run. E.g. with case code 2 and control code 1, a 2 may exclude by --filcase, a 1 by
// --filcontrol, and 1.5 marks the phenotype continuous.
void _phenoValue(xSvLoad& X, unsigned N_p, size_t N_c, unsigned N_di, const char* S_val)
{
	cIO* Cp_IO = X.Cp_IO;
	cOption* Cp_opt = OPTION();
	if (X.isMissing(S_val)) {
		Cp_IO->Ra_pheno[N_p][N_di] = KALDEN_NA_REAL;
		if (Cp_opt->B_filmispheno)
			_exclude(Cp_IO, N_di);
		return;
	}
	double R = 0.0;
	if (!sampleReal(S_val, &R)) {
		const xSample* Xp = Cp_IO->Xa_sample[N_di];
		__halt(S_fnLoad,
			"Phenotype [%s] have invalid value [%s] for sample [%s::%s] in [%s] at line [%u]",
			X.Sa_names[N_c].c_str(), S_val, Xp->S_FID.c_str(), Xp->S_IID.c_str(), X.pathOf(N_c),
			X.lineOf(N_di, N_c));
	}
	if (R == (double)Cp_opt->N_phenoCase) {
		if (Cp_opt->B_filcase)
			_exclude(Cp_IO, N_di);
	} else if (R == (double)Cp_opt->N_phenoCtrl) {
		if (Cp_opt->B_filcontrol)
			_exclude(Cp_IO, N_di);
	} else
		Cp_IO->Ba_isCont[N_p] = 1;
	Cp_IO->Ra_pheno[N_p][N_di] = R;
}

// Stores one raw covariate value in its row. An undecided column takes its type from its first
// non-missing value in sample order: a number makes it real, other text a factor. Factor levels
// are numbered by first sight, e.g. "b", "a", "b" code 0, 1, 0, and N_level follows the level
// count.
void _covValue(xSvLoad& X, size_t N_list, size_t N_c, unsigned N_di, const char* S_val)
{
	_xCovar& X_cov = X.Xa_list[N_list];
	double* Ra_row = X.Cp_IO->Ra_cov[X_cov.N_row];
	if (X.isMissing(S_val)) {
		Ra_row[N_di] = KALDEN_NA_REAL;
		return;
	}
	double R = 0.0;
	bool B_num = sampleReal(S_val, &R);
	const xSample* Xp = X.Cp_IO->Xa_sample[N_di];
	// A number beyond the double range is no factor level either
	if (!B_num && _outOfRange(S_val))
		__halt(S_fnLoad,
			"Covariate [%s] have invalid value [%s] for sample [%s::%s] in [%s] at line [%u]",
			X_cov.S_name, S_val, Xp->S_FID.c_str(), Xp->S_IID.c_str(), X.pathOf(N_c),
			X.lineOf(N_di, N_c));
	if (X_cov.N_type == 0) {
		X_cov.N_type = B_num ? 1 : 2;
		// "NA" is not the missing text here unless --mispheno makes it so, and it only warns when
		// it is the value that decides the type.
		if (!strcasecmp(S_val, "NA"))
			__output("WARNING", 31, 1, S_fnLoad,
				"Value [NA] found for covariate [%s] in [%s], it will considered as `FACTOR` but "
				"is it true?\n",
				X_cov.S_name, X.pathOf(N_c));
		__verbose(1, S_fnLoad, "Covariate [%s] recognized as [%s]\n", X_cov.S_name,
			B_num ? "REAL NUMBER" : "FACTOR");
	}
	switch (X_cov.N_type) {
	case 1:
		if (X_cov.S_baseline)
			__halt(S_fnLoad,
				"Covariate [%s] recognized as real number, but --baseline has assigned to "
				"determine baseline value",
				X_cov.S_name);
		// Once a column is real, a later non-number stops the run; once it is a factor, later
		// numbers become levels by their text.
		if (!B_num)
			__halt(S_fnLoad,
				"Covariate [%s] recognized as real number, but factor-like [%s] found for sample "
				"[%s::%s] in [%s] at line [%u]",
				X_cov.S_name, S_val, Xp->S_FID.c_str(), Xp->S_IID.c_str(), X.pathOf(N_c),
				X.lineOf(N_di, N_c));
		Ra_row[N_di] = R;
		break;
	case 2: {
		std::map<std::string, int>& Xm = X.Xa_levels[N_list];
		auto X_it = Xm.find(S_val);
		if (X_it == Xm.end())
			X_it = Xm.emplace(S_val, (int)Xm.size()).first;
		X_cov.N_level = (int)Xm.size();
		Ra_row[N_di] = (double)X_it->second;
		break;
	}
	default:
		__halt(S_fnLoad, "SYSERR: Covariate [%s] have invalid status %d", X_cov.S_name,
			X_cov.N_type);
	}
}

// The factor test of a derived covariate's source column.
void _notFactor(const xSvLoad& X, const _xCovar& X_cov, int N_c)
{
	// A source column without a list entry of its own passes; an entry is seen with the type it
	// has at this point.
	int N_entry = X.Na_covMap[N_c];
	if (N_entry && X.Xa_list[N_entry - 1].N_type == 2)
		__halt(S_fnLoad, "Covariate [%s] is factor, so [%s] cannot be applied",
			X.Xa_list[N_entry - 1].S_name, X_cov.S_name);
}

// Computes each derived covariate for one sample from the raw texts: a product of two numbers, 1
// for a source of 0 and 0 otherwise for a negation, or the source to the power R_exp; any missing
// source gives KALDEN_NA_REAL. E.g. BMI^2 with BMI "3" gives 9.
void _derivedValues(xSvLoad& X, unsigned N_di)
{
	for (size_t l = 0; l < X.Xa_list.size(); l++) {
		if (!X.Ba_derived[l])
			continue;
		const _xCovar& X_cov = X.Xa_list[l];
		double& R_out = X.Cp_IO->Ra_cov[X_cov.N_row][N_di];
		_notFactor(X, X_cov, X_cov.N_col);
		const char* S_a = X.value(N_di, X_cov.N_col);
		if (X_cov.N_col2 >= 0) {
			_notFactor(X, X_cov, X_cov.N_col2);
			const char* S_b = X.value(N_di, X_cov.N_col2);
			if (X.isMissing(S_a) || X.isMissing(S_b))
				R_out = KALDEN_NA_REAL;
			else
				R_out = _sourceNumber(X, X_cov, X_cov.N_col, N_di, S_a) *
					_sourceNumber(X, X_cov, X_cov.N_col2, N_di, S_b);
		} else if (X.isMissing(S_a))
			R_out = KALDEN_NA_REAL;
		else if (X_cov.N_col2 == -2)
			R_out = _sourceNumber(X, X_cov, X_cov.N_col, N_di, S_a) == 0.0 ? 1.0 : 0.0;
		else
			R_out = pow(_sourceNumber(X, X_cov, X_cov.N_col, N_di, S_a), X_cov.R_exp);
	}
}

// Walks every column once per sample: the twin, proband and group columns fill fields of the
// sample, other columns feed phenotypes and covariates, and the derived covariates follow. Special
// columns treat only null or empty text as absent, and absence there stops the run.
void _codeSamples(xSvLoad& X)
{
	cIO* Cp_IO = X.Cp_IO;
	int N_twinCol = X.special(SV_TWIN);
	int N_probCol = X.special(SV_PROBAND);
	int N_grpCol = X.special(SV_GROUP);
	std::map<std::string, int> Xm_group;
	for (size_t g = 0; g < Cp_IO->Sa_group.size(); g++)
		Xm_group.emplace(Cp_IO->Sa_group[g], (int)g);
	unsigned N_maxTwin = 0;

	for (xSample* Xp : Cp_IO->Xa_sample) {
		unsigned N_di = (unsigned)Xp->N_idx;
		const char* S_fid = Xp->S_FID.c_str();
		const char* S_iid = Xp->S_IID.c_str();
		for (size_t c = 0; c < X.N_col; c++) {
			const char* S_val = X.value(N_di, c);
			bool B_none = !S_val || !*S_val;
			if ((int)c == N_twinCol) {
				if (B_none)
					__halt(S_fnLoad, "Sample [%s::%s] does not have twin information! (in [%s])",
						S_fid, S_iid, X.pathOf(c));
				unsigned N_twin = 0;
				// Digits accumulate and are checked after each one, e.g. "12" gives 12; a value at
				// or above MAX_TWINS stops the run before it can grow further.
				for (const char* Sp = S_val; *Sp; Sp++) {
					if (*Sp < '0' || *Sp > '9')
						__halt(S_fnLoad, "Sample [%s::%s] have invalid twin id [%s] in [%s] at line [%u]",
							S_fid, S_iid, S_val, X.pathOf(c), X.lineOf(N_di, c));
					N_twin = N_twin * 10 + (unsigned)(*Sp - '0');
					if (N_twin >= (unsigned)MAX_TWINS)
						__halt(S_fnLoad, "Too large twin ID >= %d! (sample [%s::%s] in [%s] at line [%u])",
							MAX_TWINS, S_fid, S_iid, X.pathOf(c), X.lineOf(N_di, c));
				}
				Xp->N_idTwin = (signed char)N_twin;
				if (N_twin > N_maxTwin)
					N_maxTwin = N_twin;
				continue;
			}
			if ((int)c == N_probCol) {
				if (B_none)
					__halt(S_fnLoad, "Sample [%s::%s] does not have proband information! (in [%s])",
						S_fid, S_iid, X.pathOf(c));
				// The text must be exactly "0" or "1".
				if ((S_val[0] != '0' && S_val[0] != '1') || S_val[1])
					__halt(S_fnLoad,
						"Sample [%s::%s] have invalid proband status [%s] : should be 0 or 1 (in "
						"[%s] at line [%u])",
						S_fid, S_iid, S_val, X.pathOf(c), X.lineOf(N_di, c));
				Xp->B_isProband = (char)(S_val[0] - '0');
				continue;
			}
			if ((int)c == N_grpCol) {
				if (B_none)
					__halt(S_fnLoad,
						"Sample [%s::%s] does not have sample group information! (in [%s])", S_fid,
						S_iid, X.pathOf(c));
				// Groups already known keep their index and new ones are appended to Sa_group.
				auto X_it = Xm_group.find(S_val);
				if (X_it == Xm_group.end()) {
					X_it = Xm_group.emplace(S_val, (int)Cp_IO->Sa_group.size()).first;
					Cp_IO->Sa_group.push_back(S_val);
					__verbose(1, S_fnLoad, "Group [%s] found\n", S_val);
				}
				Xp->N_grpIdx = X_it->second;
				continue;
			}
			// A column may be a phenotype and a covariate at once; both are filled.
			if (X.Na_phenoMap[c])
				_phenoValue(X, (unsigned)X.Na_phenoMap[c] - 1, c, N_di, S_val);
			if (X.Na_covMap[c])
				_covValue(X, (size_t)X.Na_covMap[c] - 1, c, N_di, S_val);
		}
		_derivedValues(X, N_di);
	}
	// The largest twin ID seen, 0 when no twin column exists.
	Cp_IO->N_twin = N_maxTwin;
}

/*
 * Covariate summary and factor coding
 */

const char* _baselineOf(const _xCovar& X_cov, const std::map<std::string, int>& Xm)
{
	// The default baseline is the first level in text order, e.g. levels "b" and "a" give "a";
	// "none" when no level was seen.
	if (X_cov.S_baseline)
		return X_cov.S_baseline;
	return Xm.empty() ? "none" : Xm.begin()->first.c_str();
}

_xCovar _finalRecord(const _xCovar& X_cov, int N_row, const char* S_name)
{
	_xCovar X = X_cov;
	X.S_name = _dupText(S_name);
	X.N_row = N_row;
	// The dataset keeps no texts of the loader: the baseline went into the
	// indicator names and the paths die with the call
	X.S_baseline = nullptr;
	X.S_file = nullptr;
	return X;
}

// Reports each covariate's type and fills SEX rows from the sample records (sex 1 gives 0, sex 2
// gives 1, anything else missing). Without factors the records are kept in row order; with factors
// a new matrix replaces the rows, each non-factor keeping one row and each factor of k levels
// giving k-1 indicator rows named NAME=level, in list order.
void _codeCovariates(xSvLoad& X)
{
	cIO* Cp_IO = X.Cp_IO;
	bool B_factor = false;
	for (size_t l = 0; l < X.Xa_list.size(); l++) {
		_xCovar& X_cov = X.Xa_list[l];
		if (X_cov.N_type == 1)
			__notice(1, S_fnLoad, "Covariate [%s] have type [REAL NUMBER]\n", X_cov.S_name);
		else if (X_cov.N_type == 2) {
			__notice(1, S_fnLoad, "Covariate [%s] have type [FACTOR] with %d levels (Baseline %s)\n",
				X_cov.S_name, X_cov.N_level, _baselineOf(X_cov, X.Xa_levels[l]));
			B_factor = true;
		} else if (X_cov.N_col < 0 && _isSexRequest(X_cov.S_name)) {
			__output("NOTE", 32, 1, S_fnLoad, "Covariate [SEX] will use internal value to [%d]\n",
				X_cov.N_row + 1);
			X_cov.N_type = 1;
			double* Ra_row = Cp_IO->Ra_cov[X_cov.N_row];
			for (xSample* Xp : Cp_IO->Xa_sample)
				Ra_row[Xp->N_idx] = Xp->N_sex == 1 ? 0.0 : Xp->N_sex == 2 ? 1.0 : KALDEN_NA_REAL;
		} else
			__halt(S_fnLoad,
				"SYSERR: Covariate type [%d] for [%s] should be fixed at this point, retrieved data "
				"[%d] samples",
				X_cov.N_type, X_cov.S_name, (int)Cp_IO->N_sample);
	}

	std::vector<_xCovar> Xa_final;
	if (!B_factor) {
		// Row order: the plain covariates, then the derived ones
		for (int B_pass = 0; B_pass < 2; B_pass++)
			for (size_t l = 0; l < X.Xa_list.size(); l++)
				if (X.Ba_derived[l] == (B_pass == 1))
					Xa_final.push_back(_finalRecord(X.Xa_list[l], X.Xa_list[l].N_row,
						X.Xa_list[l].S_name));
		Cp_IO->Xa_cov = Xa_final;
		return;
	}

	// Indicator columns; every factor's baseline must be one of its levels
	unsigned N_rows = 0;
	// E.g. AGE (real) and DIET with 3 levels need 1 + 2 = 3 rows; a factor with a single level
	// gets none.
	for (size_t l = 0; l < X.Xa_list.size(); l++) {
		const _xCovar& X_cov = X.Xa_list[l];
		if (X_cov.N_type != 2) {
			N_rows++;
			continue;
		}
		if (X_cov.S_baseline && !X.Xa_levels[l].count(X_cov.S_baseline))
			__halt(S_fnLoad,
				"--baseline value [%s] for covariate column [%s] not found in the possible values "
				"of covariates",
				X_cov.S_baseline, X_cov.S_name);
		if (X_cov.N_level > 1)
			N_rows += (unsigned)X_cov.N_level - 1;
	}
	unsigned N = Cp_IO->N_sample;
	double** Ra_new = _sseMatrix(N_rows, N);
	unsigned N_next = 0;
	for (size_t l = 0; l < X.Xa_list.size(); l++) {
		const _xCovar& X_cov = X.Xa_list[l];
		const double* Ra_src = Cp_IO->Ra_cov[X_cov.N_row];
		if (X_cov.N_type != 2) {
			memcpy(Ra_new[N_next], Ra_src, sizeof(double) * N);
			Xa_final.push_back(_finalRecord(X_cov, (int)N_next, X_cov.S_name));
			N_next++;
			continue;
		}
		if (X_cov.N_level < 2)
			continue;
		const char* S_base = _baselineOf(X_cov, X.Xa_levels[l]);
		for (const auto& X_lv : X.Xa_levels[l]) {
			// E.g. DIET levels a=0, b=1, c=2 with baseline "a" give rows DIET=b and DIET=c; a
			// sample coded 2 gets 0 and 1, and a missing value stays missing in both.
			if (X_lv.first == S_base)
				continue;
			double* Ra_dst = Ra_new[N_next];
			double R_lv = (double)X_lv.second;
			for (unsigned i = 0; i < N; i++)
				Ra_dst[i] = Ra_src[i] == KALDEN_NA_REAL ? KALDEN_NA_REAL : Ra_src[i] == R_lv ? 1.0 : 0.0;
			std::string S_name = std::string(X_cov.S_name) + "=" + X_lv.first;
			Xa_final.push_back(_finalRecord(X_cov, (int)N_next, S_name.c_str()));
			N_next++;
		}
	}
	Cp_IO->setCovBuf(N_rows, Ra_new);
	Cp_IO->Xa_cov = Xa_final;

	// Under --verbose the final matrix is exported transposed, one line per sample.
	if (OPTION()->B_verbose) {
		xNameList Sa_names;
		Cp_IO->getCovNames(Sa_names);
		double** Ra_t = _sseMatrix(N, N_rows);
		for (unsigned r = 0; r < N_rows; r++)
			for (unsigned i = 0; i < N; i++)
				Ra_t[i][r] = Ra_new[r][i];
		exportMatrix("final.cov", Ra_t, N, N_rows, &Sa_names);
		deallocMatrix(Ra_t, N, (void*)1);
		__notice(1, S_fnLoad, "Final covariates matrix exported\n");
	}
}

[[noreturn]] void _refuseGxe(const std::string& S)
{
	__halt(S_fnLoad, "Column name [%s] in --gxecovs does not exists in the column names from --cname",
		S.c_str());
}

// Collects the matrix rows named in --gxecovs, matched without case against the final covariate
// names, so a factor is named by its NAME=level indicators. A range A-B takes every final
// covariate between the two in list order, either way round; the rows, possibly none, go to
// setGxeBuf.
void _selectGxe(cIO* Cp_IO)
{
	std::vector<int> Na_rows;
	std::vector<std::string> Sa_names;
	if (OPTION()->isAssigned("gxecovs") && OPTION()->S_gxecovs) {
		auto find = [&](const std::string& S) {
			for (size_t r = 0; r < Cp_IO->Xa_cov.size(); r++)
				if (!strcasecmp(Cp_IO->Xa_cov[r].S_name, S.c_str()))
					return (int)r;
			return -1;
		};
		for (const std::string& S_item : _splitList(OPTION()->S_gxecovs)) {
			int N_r = find(S_item);
			if (N_r >= 0) {
				Na_rows.push_back(Cp_IO->Xa_cov[N_r].N_row);
				Sa_names.push_back(Cp_IO->Xa_cov[N_r].S_name);
				continue;
			}
			size_t N_dash = S_item.find('-');
			if (N_dash == std::string::npos)
				_refuseGxe(S_item);
			std::string S_a = S_item.substr(0, N_dash), S_b = S_item.substr(N_dash + 1);
			int N_a = find(S_a), N_b = find(S_b);
			if (N_a < 0)
				_refuseGxe(S_a);
			if (N_b < 0)
				_refuseGxe(S_b);
			int N_step = N_a <= N_b ? 1 : -1;
			for (int r = N_a;; r += N_step) {
				Na_rows.push_back(Cp_IO->Xa_cov[r].N_row);
				Sa_names.push_back(Cp_IO->Xa_cov[r].S_name);
				if (r == N_b)
					break;
			}
		}
	}
	Cp_IO->setGxeBuf(Na_rows, Sa_names);
}

} // namespace

// Runs the load in a fixed order, each step reading the tables the earlier ones built: headers and
// selection, sample matching, values, filters and coding. The dataset's covariates are replaced;
// its phenotypes only when any was selected.
void loadSampVar(cIO* Cp_IO)
{
	xSvLoad X;
	X.Cp_IO = Cp_IO;
	if (OPTION()->S_mispheno)
		X.S_mis = OPTION()->S_mispheno;
	// The mark array grows to the sample count so the filters can mark any sample.
	if (Cp_IO->Ba_sampMark.size() < Cp_IO->N_sample)
		Cp_IO->Ba_sampMark.resize(Cp_IO->N_sample, 0);

	// 1. Headers and the selection
	std::vector<_xPheno> Xa_phenoReq, Xa_pheno;
	std::vector<_xCovar> Xa_covReq;
	cStrFile** Cp_files = _loadSampVar_check(Cp_IO, Xa_phenoReq, Xa_covReq, X.Xm_columns,
		X.Sa_names, X.Na_special, X.Na_colFile);
	// The same list as in the header check, so the file array and the paths line up.
	X.Sa_paths = _splitList(OPTION()->S_sampvar);
	xOpenFiles X_open(Cp_files, X.Sa_paths.size());
	X.N_file = X.Sa_paths.size();
	X.N_col = X.Sa_names.size();
	__notice(1, S_fnLoad, "[%d] columns were found from sample variable file(s)\n", (int)X.N_col);

	unsigned N_pheno = _selectPhenotypes(X, Xa_phenoReq, Xa_pheno);
	_selectCovariates(X, Xa_covReq);
	unsigned N_cov = (unsigned)X.Xa_list.size();

	// The dataset's covariates are replaced as a whole
	for (size_t i = 0; i < Cp_IO->Xa_cov.size() && i < Cp_IO->N_cov; i++)
		free(Cp_IO->Xa_cov[i].S_name);
	// The old records go and a buffer of N_cov rows is set, each filled with KALDEN_NA_REAL below,
	// so a sample without a value stays missing.
	Cp_IO->Xa_cov.clear();
	Cp_IO->setCovBuf(N_cov, nullptr);
	for (unsigned r = 0; r < N_cov; r++)
		for (unsigned i = 0; i < Cp_IO->N_sample; i++)
			Cp_IO->Ra_cov[r][i] = KALDEN_NA_REAL;
	__notice(1, S_fnLoad, "%d phenotype(s) and %d covariate(s) selected\n", (int)N_pheno,
		(int)N_cov);
	if (!N_pheno)
		__notice(1, S_fnLoad, "No phenotypes were selected, original phenotype will be used\n");

	// 2-4. Sample matching and the missing samples
	xSvFlags X_flags = _readFlags(false);
	X.Na_lineOf.assign((size_t)Cp_IO->N_sample * X.N_file, 0);
	std::vector<char> Ba_seen;
	unsigned N_recorded = 0;
	_pass1(X, Cp_files, X_flags, Ba_seen, N_recorded);
	// Stops the run when any sample lacks a line.
	_missingSamples(X, Ba_seen);

	// 5-8. Buffers
	if (N_pheno) {
		Cp_IO->setPhenoBuf(N_pheno);
		Cp_IO->Xa_pheno = Xa_pheno;
	}
	X.Xa_levels.assign(N_cov, std::map<std::string, int>());
	X.Sa_value.assign((size_t)Cp_IO->N_sample * X.N_col, nullptr);

	// 9-10. Values
	_pass2(X, Cp_files, X_flags);
	// The files close after the second pass; the values live on in Sa_kept.
	X_open.close();

	// 11-14. Filters and coding
	_filterSamples(X);
	_surveyNegations(X);
	_codeSamples(X);
	// No later step reads the texts.
	X.Sa_value.clear();
	X.Sa_kept.clear();

	// 15. Phenotype notices
	if (N_pheno) {
		__notice(1, S_fnLoad, "%d*%d alternative phenotypes were retrieved\n",
			(int)Cp_IO->N_sample, (int)N_pheno);
		for (size_t c = 0; c < X.N_col; c++)
			if (X.Na_phenoMap[c] && Cp_IO->Ba_isCont[X.Na_phenoMap[c] - 1])
				__notice(1, S_fnLoad, "Phenotype [%s] have type `REAL NUMBER`\n",
					X.Sa_names[c].c_str());
	}

	// 16-17. Covariates and the count of samples read
	_codeCovariates(X);
	// Xa_cov holds its own name copies from _finalRecord, so the loader's records can be freed.
	_freeCovars(X.Xa_list);
	_selectGxe(Cp_IO);
	Cp_IO->N_sampVarSample = Cp_IO->N_sample;
}

} // namespace TORVEL
