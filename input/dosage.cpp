// Dosage and expression reader: the tokenisers, recognition of the forms,
// the samples (FAM file, header, data lines), the line layouts of each form
// and the conversion into the dataset's dosage matrix.
#include "input/dosage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>
#include <vector>

#include "core/common.h"
#include "core/errtable.h"
#include "core/option.h"
#include "dataset/sampvar.h"
#include "core/stream.h"
#include "core/memmgr.h"
#include "utils/util.h"

namespace TORVEL {

namespace {

const char* const S_dsgSrc = "input/dosage";
const char* const S_func = "cDosageIO";

// Missing value of the fixed-point store (units of 1/10,000).
const int16_t N_FIX_MISSING = INT16_MIN;
// Largest dosage the fixed-point store holds.
const double R_FIX_LIMIT = 3.2767;

cIO* _makeDosage(const char* S_path, _xFileType X_type, char B_flag)
{
	return new cDosageIO(S_path, X_type, B_flag);
}

inline bool _isBlank(char C) { return C == ' ' || C == '\t'; }
inline bool _isEol(char C) { return C == '\r' || C == '\n'; }

// Cuts the line end and trailing blanks.
void _rtrim(std::string& S)
{
	size_t N = S.size();
	while (N && (_isEol(S[N - 1]) || _isBlank(S[N - 1])))
		N--;
	S.resize(N);
}

bool _isEmpty(const std::string& S)
{
	for (char C : S)
		if (!_isBlank(C) && !_isEol(C))
			return false;
	return true;
}

bool _isOneOf(const std::string& S, const char* const* Sa, size_t N)
{
	for (size_t i = 0; i < N; i++)
		if (!strcasecmp(S.c_str(), Sa[i]))
			return true;
	return false;
}

// A whole number, or false.
bool _toReal(const char* S, double& R)
{
	char* Sp_end = nullptr;
	R = kd_str2dbl(S, &Sp_end);
	return Sp_end != S && *Sp_end == '\0';
}

} // namespace

xDosageSwitches& DOSAGESWITCH()
{
	static xDosageSwitches X_switches;
	return X_switches;
}

void registerDosageReader()
{
	cIO::setReaderMaker(RK_DOSAGE, _makeDosage);
}

/*
 * The loading
 */

class xDosageLoader {
	cDosageIO& C;
	cOption* Cp_opt;
	const xDosageSwitches& X_sw;
	std::string S_path;
	const char* S_label;            // "Dosage" or "Expression"
	bool B_expr;
	cStrFile C_data;
	uint64_t N_fileLine = 0;        // 1-based number of the last line read
	uint64_t N_dataLines = 0;       // data lines read (variants or samples)

	// The FAM file: one entry per line
	bool B_fam = false;
	std::string S_famPath;
	std::vector<xSample*> Xa_famRec;
	std::vector<std::string> Sa_famPheno;
	std::vector<char> Ba_famHasPheno;
	std::vector<uint64_t> Na_famLine;  // the entry's line in the file (0 none)

	// The samples of the data, in data order (header columns, FAM lines for
	// IMPUTE2, data lines for the sample-major forms)
	struct xCol {
		xSample* Xp;
		char B_excl;
	};
	std::vector<xCol> Xa_col;
	std::map<std::string, char> Xm_seen;  // IDs of the data met so far

	// Variants of the file: exclusion flag of each
	std::vector<char> Ba_vrtExcl;
	// BEAGLE quality: r^2 x 100,000 (truncated) by name
	std::map<std::string, int> Xm_qual;

	// Values of the kept samples and variants: fixed point for dosages,
	// floats for expression; rows per variant (variant-major forms) or per
	// kept sample (sample-major forms)
	std::vector<std::vector<int16_t> > Na_fix;
	std::vector<std::vector<float> > Ra_flt;
	bool B_varMajor = false;

	// Raw form: identity columns and the phenotypes of the kept samples
	unsigned N_idCol = 0;
	int N_colPat = -1, N_colMat = -1, N_colSex = -1, N_colPheno = -1;
	bool B_rawPheno = false;
	char B_rawCont = 0;
	std::vector<double> Ra_rawPheno;

	// Next token of a header or a variant-major line (the delimiter applies)
	void _tokD(char** Sp_cur, char** Sp_next)
	{
		if (X_sw.C_delim)
			_getStringDelim(Sp_cur, Sp_next, X_sw.C_delim, "");
		else
			_getString(Sp_cur, Sp_next, "");
	}
	// Next token of the cursor, which moves on; a line that ends before it
	// stops the run.
	std::string _take(char*& Sp_cur, bool B_delim)
	{
		char* Sp_next = nullptr;
		if (B_delim)
			_tokD(&Sp_cur, &Sp_next);
		else
			_getString(&Sp_cur, &Sp_next, "");
		std::string S = Sp_cur;
		Sp_cur = Sp_next;
		return S;
	}
	// The next non-empty line of the data file without its line end.
	bool _nextLine(std::string& S_line)
	{
		while (C_data.gets(S_line)) {
			N_fileLine++;
			if (_isEmpty(S_line))
				continue;
			_rtrim(S_line);
			return true;
		}
		return false;
	}

	void _readFam();
	void _readQuality();
	void _readMlinfo(unsigned N_counted);
	void _rawHeader(char* Sp_cur);
	xSample* _bareSample(const std::string& S_FID, const std::string& S_IID, unsigned N_idx,
		bool& B_excl);
	xSample* _famSample(const std::string& S_IID, bool& B_excl);
	void _headerSamples(char* Sp_cur);
	void _addVariant(xVariant& X_vrt, bool B_excl);
	void _variantLine(std::string& S_line);
	void _sampleLine(std::string& S_line, unsigned N_idx);
	double _famPhenotypes();
	void _finish();

public:
	xDosageLoader(cDosageIO& C_io, const char* S_path_)
		: C(C_io), Cp_opt(OPTION()), X_sw(DOSAGESWITCH()), S_path(S_path_),
		B_expr(C_io.X_kind == FT_EXPR)
	{
		S_label = B_expr ? "Expression" : "Dosage";
	}
	void run();
};

void xDosageLoader::run()
{
	// 1. The data file and the sample file
	C.X_dsgType = DT_UNDETERMINED;
	if (X_sw.C_delim)
		__notice(1, S_func, "Data field delimiter is set to [%c]\n", X_sw.C_delim);
	C_data.open(S_path.c_str(), "Dosage file");
	C.N_sample = C.N_sampOrig = 0;
	if (Cp_opt->S_fam)
		_readFam();
	else {
		__notice(1, S_func, "Alternative FAM file is not assigned, sex-related option will be "
			"ignored\n");
		if (Cp_opt->B_filnosex == 1)
			__notice(1, S_func, "    --nosex ignored\n");
		if (Cp_opt->B_filmale == 1)
			__notice(1, S_func, "    --filmale ignored\n");
		if (Cp_opt->B_filfemale == 1)
			__notice(1, S_func, "    --filfemale ignored\n");
	}

	// 2. Leading lines passed over, then the first line
	std::string S_line;
	for (unsigned k = 0; k < X_sw.N_skip; k++) {
		if (!C_data.gets(S_line))
			__halt_format(S_func, NULL_PEDCONTENTS, S_path.c_str());
		N_fileLine++;
	}
	std::string S_first;
	if (!_nextLine(S_first))
		__halt(S_func, "Failed to read file, maybe the empty file?");
	std::string S_work = S_first;
	char* Sp_cur = &S_work[0];
	const std::string S_tok1 = _take(Sp_cur, true);

	// 3. Recognition, first test first
	{
		cStrFile C_info;
		if (C_info.open((S_path + "_info").c_str(), "IMPUTE2 information file", 1) == 0) {
			__notice(1, S_func, "%s file [%s] seems IMPUTE2 format\n", S_label, S_path.c_str());
			C.X_dsgType = DT_IMPUTE2;
			if (!B_fam)
				__halt_format(S_func, CANT_DO_WO_SOMEOPT, "IMPUTE2 format dosage data", "--fam");
			C_info.close();
		}
	}
	if (C.X_dsgType == DT_UNDETERMINED && !strcasecmp(S_tok1.c_str(), "marker")) {
		__notice(1, S_func, "%s file [%s] seems BEAGLE format\n", S_label, S_path.c_str());
		C.X_dsgType = DT_BEAGLE;
		_take(Sp_cur, true);
		_take(Sp_cur, true);
		_readQuality();
	}
	char* Sp_next = nullptr;
	_tokD(&Sp_cur, &Sp_next);
	const std::string S_tok2 = Sp_cur;
	static const char* const Sa_dose[2] = { "DOSE", "ML_DOSE" };
	static const char* const Sa_id[2] = { "FID", "IID" };
	C.N_vrt = C.N_vrtOrig = 0;

	if (_isOneOf(S_tok2, Sa_dose, 2)) {
		// minimac: the first line is a data line
		__notice(1, S_func, "%s file [%s] seems minimac format\n", S_label, S_path.c_str());
		C.X_dsgType = DT_MINIMAC;
		unsigned N_counted = 0;
		for (char* Sp = Sp_next; Sp;) {
			_take(Sp, false);
			N_counted++;
		}
		_readMlinfo(N_counted);
		unsigned N_idx = 0;
		_sampleLine(S_first, N_idx++);
		while (_nextLine(S_line))
			_sampleLine(S_line, N_idx++);
	} else if (_isOneOf(S_tok1, Sa_id, 2)) {
		if (B_fam)
			__halt(S_func, "%s file [%s] is a raw matrix with its own sample columns, which "
				"cannot be combined with --fam", S_label, S_path.c_str());
		C.X_dsgType = DT_RAW;
		S_work = S_first;
		_rawHeader(&S_work[0]);
		unsigned N_idx = 0;
		while (_nextLine(S_line))
			_sampleLine(S_line, N_idx++);
	} else if (C.X_dsgType == DT_IMPUTE2) {
		// No header: the samples are the FAM lines, the first line is a
		// data line
		B_varMajor = true;
		for (size_t i = 0; i < Xa_famRec.size(); i++)
			Xa_col.push_back({ Xa_famRec[i], C.Ba_sampMark[i] });
		_variantLine(S_first);
		while (_nextLine(S_line))
			_variantLine(S_line);
	} else {
		// A header of sample IDs (BEAGLE, or a form left undetermined)
		B_varMajor = true;
		// The header is tokenised again from the sample IDs on
		std::string S_hdr = S_first;
		char* Sp_h = &S_hdr[0];
		_take(Sp_h, true);
		if (C.X_dsgType == DT_BEAGLE) {
			_take(Sp_h, true);
			_take(Sp_h, true);
		}
		_headerSamples(Sp_h);
		while (_nextLine(S_line))
			_variantLine(S_line);
	}
	_finish();
}

// The FAM file through the common sample-line parser; the phenotype token of
// each line is kept for the end.
void xDosageLoader::_readFam()
{
	S_famPath = Cp_opt->S_fam;
	cStrFile C_fam(S_famPath.c_str(), "Alternative FAM file");
	C.S_sampPath = S_famPath;
	size_t N_col = (Cp_opt->S_sepid || Cp_opt->B_nofid == 1) ? 1 : 2;
	if (Cp_opt->B_noparent != 1)
		N_col += 2;
	if (Cp_opt->B_nosex != 1)
		N_col++;
	std::string S_line;
	unsigned N_idx = 0;
	while (C_fam.gets(S_line)) {
		if (_isEmpty(S_line))
			continue;
		_rtrim(S_line);
		std::vector<std::string> Sa_tok;
		splitFields(S_line, Sa_tok);
		Sa_famPheno.push_back(Sa_tok.size() > N_col ? Sa_tok[N_col] : std::string());
		Ba_famHasPheno.push_back(Sa_tok.size() > N_col ? 1 : 0);
		Na_famLine.push_back(C_fam.lineNo());
		C._loadRealTimeFamData(&S_line[0], N_idx++, C_fam.lineNo());
	}
	B_fam = true;
	C.N_sampOrig = N_idx;
	// The record of each line (a --dupnaming record carries a new name)
	Xa_famRec.assign(N_idx, nullptr);
	for (auto& X : C.Xm_sample)
		if (X.second.B_isDefined && X.second.N_oidx >= 0 && (unsigned)X.second.N_oidx < N_idx)
			Xa_famRec[(size_t)X.second.N_oidx] = &X.second;
	for (unsigned i = 0; i < N_idx; i++)
		if (!Xa_famRec[i])
			__halt(S_func, "SYSERR: No sample registered for line [%u] of [%s]", i + 1,
				S_famPath.c_str());
	__notice(1, S_func, "[%u] samples found from alternative FAM file [%s]\n", N_idx,
		S_famPath.c_str());
}

// BEAGLE quality file: the path with its last extension, or its last two,
// replaced by "r2"; none is fine.
void xDosageLoader::_readQuality()
{
	cStrFile C_r2;
	std::string S_r2 = otherExt(S_path.c_str(), "r2", 1);
	if (C_r2.open(S_r2.c_str(), "r^2 file of BEAGLE", 1)) {
		S_r2 = otherExt(S_path.c_str(), "r2", 2);
		if (C_r2.open(S_r2.c_str(), "r^2 file of BEAGLE", 1))
			return;
	}
	std::string S_line;
	unsigned N_line = 0;
	while (C_r2.gets(S_line)) {
		N_line++;
		if (_isEmpty(S_line))
			continue;
		_rtrim(S_line);
		char* Sp_cur = &S_line[0];
		std::string S_name = _take(Sp_cur, false);
		std::string S_val = _take(Sp_cur, false);
		double R_val = 0.0;
		if (!strcasecmp(S_val.c_str(), "NaN"))
			R_val = 0.0;
		else if (!_toReal(S_val.c_str(), R_val) || !(std::fabs(R_val) <= 20000.0))
			__halt(S_func, "Invalid BEAGLE r^2 format found at variant [%s] from line [%d]",
				S_name.c_str(), (int)N_line);
		if (!Xm_qual.count(S_name))
			Xm_qual[S_name] = (int)(R_val * 100000.0);
	}
	__notice(1, S_func, "[%d] r^2 values loaded from [%s]\n", (int)Xm_qual.size(),
		S_r2.c_str());
}

// Kept or excluded: one more variant of the file.
void xDosageLoader::_addVariant(xVariant& X_vrt, bool B_excl)
{
	C.N_vrtOrig++;
	Ba_vrtExcl.push_back(B_excl ? 1 : 0);
	if (B_excl) {
		delete[] X_vrt.name;
		free(X_vrt.indel1);
		free(X_vrt.indel2);
		return;
	}
	C.Xa_vrt.push_back(X_vrt);
	C.N_vrt++;
}

// The minimac variants: the ".mlinfo" file, or one variant per value column
// of the first line.
void xDosageLoader::_readMlinfo(unsigned N_counted)
{
	const bool B_indel = Cp_opt->B_indel == 1;
	cStrFile C_info;
	std::string S_info = otherExt(S_path.c_str(), "mlinfo", 1);
	if (C_info.open(S_info.c_str(), "Variant information of minimac", 1)) {
		// Named by the column number in the data file, first value column 3
		for (unsigned k = 0; k < N_counted; k++) {
			xVariant X_vrt;
			X_vrt.chr = 0;
			X_vrt.name =
				_newText(std::to_string((unsigned long)k + 3), S_func, S_dsgSrc, __LINE__);
			X_vrt.al1 = '0';
			X_vrt.al2 = '1';
			_addVariant(X_vrt, C._filterVariantPosition(X_vrt) != 0);
		}
		__output("WARNING", 31, 1, S_func, "Variant information of given dosage file does not "
			"exists, [%d] variants found in the data\n", (int)N_counted);
		return;
	}
	std::string S_line;
	unsigned N_line = 0;
	bool B_header = true;
	while (C_info.gets(S_line)) {
		N_line++;
		if (_isEmpty(S_line))
			continue;
		if (B_header) {
			B_header = false;
			continue;
		}
		_rtrim(S_line);
		char* Sp_cur = &S_line[0];
		std::string S_name = _take(Sp_cur, false);
		std::string S_a1 = _take(Sp_cur, false);
		std::string S_a2 = _take(Sp_cur, false);
		std::string S_freq = _take(Sp_cur, false);
		if ((S_a1.size() > 1 || S_a2.size() > 1) && !B_indel)
			__halt(S_func, "--indel is required since the given dosage file contains indel(s)");
		double R_freq = 0.0;
		if (!_toReal(S_freq.c_str(), R_freq))
			__halt(S_func, "Invalid frequency [%s] of variant [%s] at line [%u] of [%s]",
				S_freq.c_str(), S_name.c_str(), N_line, S_info.c_str());
		// The allele whose frequency is below one half becomes allele 2
		if (R_freq < 0.5)
			std::swap(S_a1, S_a2);
		xVariant X_vrt;
		X_vrt.chr = 0;
		X_vrt.name = _newText(S_name, S_func, S_dsgSrc, __LINE__);
		if (B_indel) {
			X_vrt.indel1 = _mallocText(S_a1, S_func, S_dsgSrc, __LINE__);
			X_vrt.indel2 = _mallocText(S_a2, S_func, S_dsgSrc, __LINE__);
			X_vrt.al1 = X_vrt.al2 = 0;
		} else {
			X_vrt.al1 = S_a1.empty() ? 0 : S_a1[0];
			X_vrt.al2 = S_a2.empty() ? 0 : S_a2[0];
		}
		_addVariant(X_vrt, C._filterVariantPosition(X_vrt) != 0);
	}
}

// The raw header: identity columns, the options they imply, the variants.
void xDosageLoader::_rawHeader(char* Sp_cur)
{
	std::vector<std::string> Sa_hdr;
	while (Sp_cur)
		Sa_hdr.push_back(_take(Sp_cur, true));
	// The PED default of --misgeno ("0") is a number here, never a missing
	// text: only a value the user chose replaces "NA"
	const char* S_misDef = Cp_opt->getDefVal("misgeno");
	if (!Cp_opt->isAssigned("misgeno") || !Cp_opt->S_misgeno ||
		(S_misDef && !strcmp(Cp_opt->S_misgeno, S_misDef))) {
		Cp_opt->assign("misgeno", "NA", 1);
		Cp_opt->refreshMember("misgeno");
	}
	if (!strcasecmp(Sa_hdr[0].c_str(), "IID")) {
		Cp_opt->assign("nofid", "1", 1);
		Cp_opt->refreshMember("nofid");
	}
	static const char* const Sa_idNames[6] = { "FID", "IID", "PAT", "MAT", "SEX", "PHENOTYPE" };
	N_idCol = (unsigned)std::min<size_t>(2, Sa_hdr.size());
	while (N_idCol < Sa_hdr.size() && _isOneOf(Sa_hdr[N_idCol], Sa_idNames, 6))
		N_idCol++;
	bool B_iid = false;
	for (unsigned k = 0; k < N_idCol; k++) {
		const std::string& S = Sa_hdr[k];
		if (S == "IID")
			B_iid = true;
		else if (S == "PAT")
			N_colPat = (int)k;
		else if (S == "MAT")
			N_colMat = (int)k;
		else if (S == "SEX")
			N_colSex = (int)k;
		else if (S == "PHENOTYPE")
			N_colPheno = (int)k;
	}
	if (!B_iid)
		__halt(S_func, "No IID column found for raw dosage file!");
	if (N_colSex < 0) {
		Cp_opt->assign("nosex", "1", 1);
		Cp_opt->refreshMember("nosex");
	}
	if (N_colPheno < 0) {
		Cp_opt->assign("nopheno", "1", 1);
		Cp_opt->refreshMember("nopheno");
	}
	if (N_colPat < 0 && N_colMat < 0) {
		Cp_opt->assign("noparent", "1", 1);
		Cp_opt->refreshMember("noparent");
	} else if (N_colPat < 0 || N_colMat < 0)
		__halt(S_func, "Column PAT and MAT should exist or not exist simultaneously!");
	B_rawPheno = Cp_opt->B_nopheno != 1;
	for (size_t k = N_idCol; k < Sa_hdr.size(); k++) {
		xVariant X_vrt;
		X_vrt.chr = 0;
		X_vrt.name = _newText(Sa_hdr[k], S_func, S_dsgSrc, __LINE__);
		X_vrt.al1 = '0';
		X_vrt.al2 = '1';
		_addVariant(X_vrt, C._filterVariantPosition(X_vrt) != 0);
	}
}

// A sample known only from the data: a founder of its own family with
// unknown sex; the selection lists decide its exclusion.
xSample* xDosageLoader::_bareSample(const std::string& S_FID, const std::string& S_IID,
	unsigned N_idx, bool& B_excl)
{
	auto X_it = C.Xm_sample.find(S_IID);
	if (X_it != C.Xm_sample.end() && X_it->second.B_isDefined)
		__halt(S_func, "Sample [%s] appears twice in %s file [%s] (line [%llu])", S_IID.c_str(),
			S_label, S_path.c_str(), (unsigned long long)N_fileLine);
	xSample& X = C.Xm_sample[S_IID];
	def_xSample(X, S_FID, S_IID, (char)-9);
	X.B_isDefined = 1;
	X.N_oidx = (int)N_idx;
	std::string S_f = S_FID, S_i = S_IID;
	B_excl = C.B_sampList && C.isSampleFiltered(S_f, S_i, (char)(N_idx > 5));
	xFamily& X_fam = C.Xm_family[S_FID];
	X_fam.S_FID = S_FID;
	X_fam.N_size++;
	X_fam.Xp_founders.push_back(&X);
	return &X;
}

// A data sample matched to its FAM line by individual ID; excluded when the
// FAM line was.
xSample* xDosageLoader::_famSample(const std::string& S_IID, bool& B_excl)
{
	auto X_it = C.Xm_sample.find(S_IID);
	if (X_it == C.Xm_sample.end() || !X_it->second.B_isDefined)
		__halt(S_func, "Sample [%s] does not exists in the assigned FAM file", S_IID.c_str());
	if (Xm_seen.count(S_IID))
		__halt(S_func, "Sample [%s] appears twice in %s file [%s] (line [%llu])", S_IID.c_str(),
			S_label, S_path.c_str(), (unsigned long long)N_fileLine);
	Xm_seen[S_IID] = 1;
	B_excl = C.Ba_sampMark[(size_t)X_it->second.N_oidx] != 0;
	return &X_it->second;
}

void xDosageLoader::_headerSamples(char* Sp_cur)
{
	unsigned N_idx = 0;
	while (Sp_cur) {
		std::string S_id = _take(Sp_cur, true);
		bool B_excl = false;
		xSample* Xp = B_fam ? _famSample(S_id, B_excl) : _bareSample(S_id, S_id, N_idx, B_excl);
		Xa_col.push_back({ Xp, (char)(B_excl ? 1 : 0) });
		N_idx++;
	}
	if (B_fam) {
		unsigned N_matched = 0, N_famKept = 0;
		for (const xCol& X : Xa_col)
			N_matched += X.B_excl ? 0 : 1;
		for (char B : C.Ba_sampMark)
			N_famKept += B ? 0 : 1;
		__notice(1, S_func, "FAM have [%d] samples but actual data have [%d] matched samples,"
			"so # of samples now adjusted\n", (int)N_famKept, (int)N_matched);
	} else
		C.N_sampOrig = N_idx;
}

// One line of a variant-major form (BEAGLE, IMPUTE2).
void xDosageLoader::_variantLine(std::string& S_line)
{
	const int N_ln = (int)N_fileLine;
	if (C.X_dsgType != DT_BEAGLE && C.X_dsgType != DT_IMPUTE2)
		__halt(S_func, "SYSERR: Uncontrolled dosage type [%d] in dosage data reading",
			(int)C.X_dsgType);
	N_dataLines++;
	const bool B_indel = Cp_opt->B_indel == 1;
	char* Sp_cur = &S_line[0];

	// 1. The variant's columns
	xVariant X_vrt;
	X_vrt.chr = 0;
	std::string S_name;
	if (C.X_dsgType == DT_IMPUTE2) {
		_take(Sp_cur, true);
		S_name = _take(Sp_cur, true);
		std::string S_pos = _take(Sp_cur, true);
		char* Sp_end = nullptr;
		long N_pos = strtol(S_pos.c_str(), &Sp_end, 10);
		if (S_pos.empty() || *Sp_end || N_pos < 0 || N_pos > INT32_MAX)
			__halt(S_func, "Invalid position [%s] of variant [%s] at line [%d] of [%s]",
				S_pos.c_str(), S_name.c_str(), N_ln, S_path.c_str());
		X_vrt.pos = (int)N_pos;
	} else
		S_name = _take(Sp_cur, true);
	std::string S_a1 = _take(Sp_cur, true);
	std::string S_a2 = _take(Sp_cur, true);

	// 2. Exclusion by the selection lists and by quality
	X_vrt.name = _newText(S_name, S_func, S_dsgSrc, __LINE__);
	bool B_excl = C._filterVariantPosition(X_vrt) != 0;
	if (!Xm_qual.empty() && (X_sw.B_incqual || X_sw.B_filqual)) {
		auto X_q = Xm_qual.find(S_name);
		double R_r2 = (X_q == Xm_qual.end() ? 0 : X_q->second) / 100000.0;
		if (X_sw.B_incqual && !isInRange(X_sw.X_incqual, R_r2))
			B_excl = true;
		if (X_sw.B_filqual && isInRange(X_sw.X_filqual, R_r2))
			B_excl = true;
	}
	if (B_excl) {
		_addVariant(X_vrt, true);
		return;
	}
	if (B_indel) {
		X_vrt.indel1 = _mallocText(S_a1, S_func, S_dsgSrc, __LINE__);
		X_vrt.indel2 = _mallocText(S_a2, S_func, S_dsgSrc, __LINE__);
	} else {
		X_vrt.al1 = S_a1.empty() ? 0 : S_a1[0];
		X_vrt.al2 = S_a2.empty() ? 0 : S_a2[0];
	}

	// 3. One value per sample column
	const unsigned N_cols = (unsigned)Xa_col.size();
	std::vector<int16_t> Na_row;
	std::vector<float> Ra_row;
	unsigned c = 0;
	const unsigned N_tok = C.X_dsgType == DT_IMPUTE2 ? 3 : 1;
	std::string Sa_tok[3];
	while (Sp_cur) {
		if (c >= N_cols)
			__halt(S_func, "Variant [%s] at line [%d] have more than [%d] samples, which does "
				"not match with the # of samples defined in header section", S_name.c_str(), N_ln,
				(int)c);
		for (unsigned t = 0; t < N_tok; t++)
			Sa_tok[t] = _take(Sp_cur, true);
		const xCol& X_col = Xa_col[c++];
		if (X_col.B_excl)
			continue;
		bool B_mis = !strcasecmp(Sa_tok[0].c_str(), "NA");
		double R_val = 0.0;
		if (!B_mis) {
			double Ra_p[3] = { 0.0, 0.0, 0.0 };
			for (unsigned t = 0; t < N_tok; t++)
				if (!_toReal(Sa_tok[t].c_str(), Ra_p[t]))
					__halt(S_func, "Invalid value [%s] of sample [%s] for variant [%s] at line [%d]"
						" of [%s]", Sa_tok[t].c_str(), X_col.Xp->S_IID.c_str(), S_name.c_str(),
						N_ln, S_path.c_str());
			if (N_tok == 3) {
				// A triple of zeros carries no call
				B_mis = Ra_p[0] == 0.0 && Ra_p[1] == 0.0 && Ra_p[2] == 0.0;
				R_val = Ra_p[1] + 2.0 * Ra_p[2];
			} else
				R_val = Ra_p[0];
		}
		if (B_mis) {
			C.N_missGeno++;
			X_vrt.nmis++;
			X_col.Xp->N_missGeno++;
			X_col.Xp->B_isComplete = -1;
			if (B_expr)
				Ra_row.push_back((float)KALDEN_NA_REAL);
			else
				Na_row.push_back(N_FIX_MISSING);
			continue;
		}
		if (B_expr) {
			Ra_row.push_back((float)R_val);
			continue;
		}
		if (!(std::fabs(R_val) <= R_FIX_LIMIT))
			__halt(S_func, "Invalid dosage value found in variant [%s] at line %d", S_name.c_str(),
				N_ln);
		// The range is that of the stored fixed-point values, as for the
		// sample-major lines
		const int16_t N_fix = (int16_t)std::lround(R_val * 10000.0);
		const double R_fix = N_fix / 10000.0;
		if (R_fix < C.R_smallest)
			C.R_smallest = R_fix;
		if (R_fix > C.R_largest)
			C.R_largest = R_fix;
		Na_row.push_back(N_fix);
	}
	if (c != N_cols)
		__halt(S_func, "Number of samples[%d] for variant [%s] at [%d] line does not match with "
			"the # of samples defined in header section", (int)c, S_name.c_str(), N_ln);
	if (B_expr)
		Ra_flt.push_back(std::move(Ra_row));
	else
		Na_fix.push_back(std::move(Na_row));
	_addVariant(X_vrt, false);
	if (C.N_vrt % 1000 == 0)
		__notice(0, S_func, "[%d] variants detected, [%d] variants retrieve...\r",
			(int)N_dataLines, (int)C.N_vrt);
}

// One line of a sample-major form (minimac, raw), N_idx counted from 0.
void xDosageLoader::_sampleLine(std::string& S_line, unsigned N_idx)
{
	const int N_ln = (int)N_fileLine;
	N_dataLines++;
	char* Sp_cur = &S_line[0];
	xSample* Xp = nullptr;
	bool B_excl = false;
	bool B_hasPheno = false;
	double R_pheno = KALDEN_NA_REAL;

	// 1-3. Identity columns and the sample's record
	if (C.X_dsgType == DT_MINIMAC) {
		std::string S_id = _take(Sp_cur, false);
		size_t N_at = S_id.find("->");
		if (N_at == std::string::npos)
			__halt(S_func, "[%d] th line of minimac dosage does not have FID/IID information",
				N_ln);
		std::string S_FID = S_id.substr(0, N_at), S_IID = S_id.substr(N_at + 2);
		_take(Sp_cur, false);
		auto X_known = C.Xm_sample.find(S_IID);
		if (B_fam && X_known != C.Xm_sample.end() && X_known->second.B_isDefined)
			Xp = _famSample(S_IID, B_excl);
		else if (B_fam) {
			// A sample the FAM file does not list joins with the IDs of its
			// line, without a phenotype
			const unsigned N_entry = (unsigned)Sa_famPheno.size();
			Xp = _bareSample(S_FID, S_IID, N_entry, B_excl);
			Sa_famPheno.emplace_back();
			Ba_famHasPheno.push_back(0);
			Na_famLine.push_back(0);
			Xm_seen[S_IID] = 1;
			C.N_sampOrig++;
		} else {
			Xp = _bareSample(S_FID, S_IID, N_idx, B_excl);
			C.N_sampOrig++;
		}
	} else {
		// The identity columns by their header names, handed to the common
		// sample-line parser in the FAM order
		std::vector<std::string> Sa_id;
		for (unsigned k = 0; k < N_idCol; k++)
			Sa_id.push_back(_take(Sp_cur, false));
		const bool B_nofid = Cp_opt->B_nofid == 1, B_sepid = Cp_opt->S_sepid != nullptr;
		std::string S_fam = Sa_id[0];
		if (!B_nofid && !B_sepid)
			S_fam += "\t" + Sa_id[1];
		if (Cp_opt->B_noparent != 1)
			S_fam += "\t" + Sa_id[(size_t)N_colPat] + "\t" + Sa_id[(size_t)N_colMat];
		if (Cp_opt->B_nosex != 1)
			S_fam += "\t" + (N_colSex >= 0 ? Sa_id[(size_t)N_colSex] : std::string("0"));
		const size_t N_marks = C.Ba_sampMark.size();
		C._loadRealTimeFamData(&S_fam[0], N_idx);
		if (C.Ba_sampMark.size() != N_marks + 1)
			__halt(S_func, "SYSERR: Sample line [%d] was not registered", N_ln);
		B_excl = C.Ba_sampMark.back() != 0;
		C.N_sampOrig++;
		// Its record: the individual ID, or the new name --dupnaming gave it
		std::string S_IID;
		if (B_nofid)
			S_IID = Sa_id[0];
		else if (B_sepid) {
			size_t N_at = Sa_id[0].find(Cp_opt->S_sepid);
			S_IID = Sa_id[0].substr(N_at + strlen(Cp_opt->S_sepid));
		} else
			S_IID = Sa_id[1];
		auto X_it = C.Xm_sample.find(S_IID);
		for (unsigned long k = 1; X_it == C.Xm_sample.end() || X_it->second.N_oidx != (int)N_idx;
			k++) {
			if (k > C.Xm_sample.size())
				__halt(S_func, "SYSERR: Sample line [%d] was not registered", N_ln);
			X_it = C.Xm_sample.find(S_IID + "_" + std::to_string(k));
		}
		Xp = &X_it->second;
		// The phenotype
		if (B_rawPheno) {
			B_hasPheno = true;
			const std::string& S_ph = Sa_id[(size_t)N_colPheno];
			const char* S_mis = Cp_opt->S_mispheno ? Cp_opt->S_mispheno : "-9";
			double R_v = 0.0;
			if (S_ph == S_mis) {
				__notice(1, S_func, "Missing phenotype [%s] sample [%s:%s]\n", S_ph.c_str(),
					Xp->S_FID.c_str(), Xp->S_IID.c_str());
				R_pheno = KALDEN_NA_REAL;
			} else if (!_toReal(S_ph.c_str(), R_v))
				__halt(S_func, "Phenotype [%s] for sample [%s] looks invalid", S_ph.c_str(),
					Xp->S_IID.c_str());
			else {
				R_pheno = R_v;
				if (R_v != (double)Cp_opt->N_phenoCase && R_v != (double)Cp_opt->N_phenoCtrl &&
					!B_excl)
					B_rawCont = 1;
			}
		}
	}

	// 5. Values, one per variant of the file
	const bool B_misText = Cp_opt->isAssigned("misgeno") && Cp_opt->S_misgeno;
	const unsigned N_file = C.N_vrtOrig;
	std::vector<int16_t> Na_row;
	std::vector<float> Ra_row;
	std::vector<unsigned> Na_missIdx;
	unsigned N_read = 0, N_stored = 0;
	while (Sp_cur && N_read < N_file) {
		std::string S_tok = _take(Sp_cur, false);
		const unsigned v = N_read++;
		bool B_mis = false;
		double R_val = 0.0;
		if (_toReal(S_tok.c_str(), R_val))
			B_mis = !B_expr && (R_val < 0.0 || R_val > 2.0);
		else if (B_misText && !strcasecmp(S_tok.c_str(), Cp_opt->S_misgeno))
			B_mis = true;
		else
			__halt(S_func, "%s file [%s] looks like RAW format, but non-numeric character [%s] "
				"found in line [%d]!", S_label, S_path.c_str(), S_tok.c_str(), N_ln);
		if (Ba_vrtExcl[v])
			continue;
		N_stored++;
		if (B_mis)
			Na_missIdx.push_back(N_stored - 1);
		if (B_expr)
			Ra_row.push_back(B_mis ? (float)KALDEN_NA_REAL : (float)R_val);
		else
			Na_row.push_back(B_mis ? N_FIX_MISSING : (int16_t)std::lround(R_val * 10000.0));
	}
	if (Sp_cur) {
		if (B_expr)
			__halt(S_func, "Input expression file [%s] line [%d] have more data than defined! "
				"(expected [%d] expressions)", S_path.c_str(), N_ln, (int)N_file);
		__halt(S_func, "Input dosage file [%s] line [%d] have more data than defined! (expected "
			"[%d] variants)", S_path.c_str(), N_ln, (int)N_file);
	}
	if (N_stored != C.N_vrt || N_read != N_file)
		__halt_format(S_func, INVL_NVRTOFSAMPLE, Xp->S_FID.c_str(), Xp->S_IID.c_str(),
			(int)N_file, (int)C.N_vrt, (int)N_read, (int)N_stored);

	// 6. Exclusion by the share of missing values
	const unsigned N_mis = (unsigned)Na_missIdx.size();
	if (!B_excl && C.N_vrt) {
		const double R_rate = 1.0 - (double)N_mis / (double)C.N_vrt;
		if (N_mis == C.N_vrt && Cp_opt->B_nodata != 1)
			B_excl = true;
		else if (Cp_opt->isAssigned("filgind") && isInRange(Cp_opt->X_filgind, R_rate))
			B_excl = true;
		else if (Cp_opt->isAssigned("incgind") && !isInRange(Cp_opt->X_incgind, R_rate))
			B_excl = true;
	}
	Xa_col.push_back({ Xp, (char)(B_excl ? 1 : 0) });
	if (B_excl)
		return;

	// 7. The row of a kept sample, and its counts
	for (unsigned k : Na_missIdx) {
		C.Xa_vrt[k].nmis++;
		C.N_missGeno++;
	}
	if (N_mis) {
		Xp->N_missGeno += N_mis;
		Xp->B_isComplete = -1;
	}
	if (B_expr)
		Ra_flt.push_back(std::move(Ra_row));
	else {
		for (int16_t N : Na_row)
			if (N != N_FIX_MISSING) {
				double R = N / 10000.0;
				if (R < C.R_smallest)
					C.R_smallest = R;
				if (R > C.R_largest)
					C.R_largest = R;
			}
		Na_fix.push_back(std::move(Na_row));
	}
	if (B_hasPheno)
		Ra_rawPheno.push_back(R_pheno);
}

// Phenotypes of the kept samples from the FAM lines (PLINK rules; the value
// is read as a real). Returns the count of "0" values.
double xDosageLoader::_famPhenotypes()
{
	const std::string S_mis = Cp_opt->S_mispheno ? Cp_opt->S_mispheno : "-9";
	const double R_case = (double)Cp_opt->N_phenoCase;
	const double R_ctrl = (double)Cp_opt->N_phenoCtrl;
	unsigned long N_zero = 0;
	for (unsigned j = 0; j < C.N_sample; j++) {
		const xSample* Xp = C.Xa_sample[j];
		const size_t N_line = (size_t)Xp->N_oidx;
		if (!Ba_famHasPheno[N_line])
			continue;
		const std::string& S_tok = Sa_famPheno[N_line];
		double R_val = 0.0;
		const bool B_num = _toReal(S_tok.c_str(), R_val);
		if (B_num && (R_val == R_ctrl || R_val == R_case))
			C.Ra_pheno[0][j] = R_val;
		else if (S_tok == S_mis)
			C.Ra_pheno[0][j] = KALDEN_NA_REAL;
		else if (!B_num)
			__halt(S_func, "Phenotype [%s] of sample [%s] at line [%llu] of [%s] is not a number",
				S_tok.c_str(), Xp->S_IID.c_str(), (unsigned long long)Na_famLine[N_line],
				S_famPath.c_str());
		else {
			C.Ra_pheno[0][j] = R_val;
			C.Ba_isCont[0] = 1;
			if (S_tok == "0")
				N_zero++;
		}
	}
	return (double)N_zero;
}

// The kept samples, the founders, the phenotypes and the dosage matrix.
void xDosageLoader::_finish()
{
	// 1. Kept samples in data order; every other record is out of the data
	for (auto& X : C.Xm_sample)
		X.second.N_idx = -1;
	std::vector<xSample*> Xa_kept;
	for (xCol& X : Xa_col) {
		if (X.B_excl)
			continue;
		Xa_kept.push_back(X.Xp);
	}
	if (B_fam)
		for (size_t i = 0; i < Xa_famRec.size(); i++)
			Xa_famRec[i]->B_isMissing = 1;
	for (xCol& X : Xa_col)
		X.Xp->B_isMissing = 1;
	for (xSample* Xp : Xa_kept)
		Xp->B_isMissing = 0;
	C.N_sample = (unsigned)Xa_kept.size();
	__notice(1, S_func, "[%d] samples and [%d] variants found in dosage data\n",
		(int)C.N_sampOrig, (int)N_dataLines);

	// 2. Pedigree completion (may erase records of excluded samples), memory
	C._registMissingFounder();
	C._initMemories(1);
	C.Xa_sample = Xa_kept;
	C.N_founder = 0;
	for (unsigned j = 0; j < C.N_sample; j++) {
		xSample* Xp = Xa_kept[j];
		Xp->N_idx = (int)j;
		if (!Xp->Xp_pat && !Xp->Xp_mat) {
			C.Ba_isFounder[j] = 1;
			C.N_founder++;
		}
	}

	// 3. Phenotypes: the FAM file, the raw PHENOTYPE column, or none
	bool B_pheno = false;
	if (B_fam && Cp_opt->B_nopheno != 1) {
		B_pheno = true;
		double R_zero = _famPhenotypes();
		if (R_zero > 0 && !Cp_opt->isAssigned("pname")) {
			__output("WARNING", 31, 1, S_func, "This file could be coded 0/1 but not assumed "
				"that. Please check it!\n");
			__notice(1, S_func, "        ( 0 found %d times )\n", (int)R_zero);
		}
		__notice(1, S_func, "%d samples found in FAM file (%d filtered)\n", (int)C.N_sample,
			(int)(C.N_sampOrig - C.N_sample));
	} else if (B_rawPheno) {
		B_pheno = true;
		for (unsigned j = 0; j < C.N_sample; j++)
			C.Ra_pheno[0][j] = Ra_rawPheno[j];
		C.Ba_isCont[0] = B_rawCont;
	}
	if (!B_pheno) {
		deallocMatrix(C.Ra_pheno, C.N_pheno, (void*)1);
		C.Ra_pheno = nullptr;
		C.N_pheno = 0;
	}

	// 4. The dosage matrix: one row of floats per kept sample
	const unsigned N_s = C.N_sample, N_v = C.N_vrt;
	C.Ra_dosage = _newZeroArray<float*>(N_s, S_func, S_dsgSrc, __LINE__);
	for (unsigned j = 0; j < N_s; j++)
		C.Ra_dosage[j] = (float*)_sseAlloc(N_v, sizeof(float), S_func, S_dsgSrc, __LINE__);
	auto X_fix = [](int16_t N) {
		return N == N_FIX_MISSING ? (float)KALDEN_NA_REAL : (float)(N / 10000.0);
	};
	if (B_varMajor) {
		for (unsigned v = 0; v < N_v; v++) {
			for (unsigned j = 0; j < N_s; j++)
				C.Ra_dosage[j][v] = B_expr ? Ra_flt[v][j] : X_fix(Na_fix[v][j]);
			if ((v + 1) % 1000 == 0)
				__notice(0, S_func, "%d/%d variants converted...\r", (int)v + 1, (int)N_v);
		}
	} else {
		for (unsigned j = 0; j < N_s; j++) {
			for (unsigned v = 0; v < N_v; v++)
				C.Ra_dosage[j][v] = B_expr ? Ra_flt[j][v] : X_fix(Na_fix[j][v]);
			if ((j + 1) % 1000 == 0)
				__notice(0, S_func, "%d/%d samples converted...\r", (int)j + 1, (int)N_s);
		}
	}
	Na_fix.clear();
	Ra_flt.clear();

	// 5. Marks of the loaded dataset, summary
	C.Ba_sampMark.assign(N_s, 0);
	C.Ba_vrtMark.assign(N_v, 0);
	C.N_sampMarked = C.N_vrtMarked = 0;
	C.B_fullGeno = C.N_missGeno == 0 ? 1 : 0;
	__notice(1, S_func, "[%d] variants converted and loaded into memory\n", (int)N_v);
	__notice(1, S_func, "Range of dosage value : %g ~ %g\n", C.R_smallest, C.R_largest);
	C_data.close();
	if (X_sw.B_dist)
		C._exportDosageDist(C.R_smallest, C.R_largest);
}

/*
 * The reader
 */

cDosageIO::cDosageIO(const char* S_path, char B_flag_) : cDosageIO(S_path, FT_DOSAGE, B_flag_) {}

cDosageIO::cDosageIO(const char* S_path, _xFileType X_type, char B_flag_)
	: X_kind(X_type), B_flag(B_flag_)
{
	if (X_kind != FT_DOSAGE && X_kind != FT_EXPR)
		__halt(S_func, "SYSERR: Non-permitted filetype for dosage handler [%d]", (int)X_kind);
	if (!S_path)
		__halt(S_func, "SYSERR: NULL file name given");
	_init(S_path);
}

cDosageIO::~cDosageIO() {}

void cDosageIO::_init(const char* S_path)
{
	xDosageLoader X_load(*this, S_path);
	X_load.run();
}

void cDosageIO::_exportDosageDist(double R_smallest_, double R_largest_)
{
	exportDosageDist(this, R_smallest_, R_largest_);
}

} // namespace TORVEL
