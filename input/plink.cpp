// The PLINK reader: the object and its dispatch by file type, the sample
// file (FAM) and its phenotype rules, the identifier columns of PED lines,
// and the refusal helpers shared by the format readers.
#include "input/plink.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/hugeheap.h"
#include "dataset/io_regscope.h"
#include "core/option.h"
#include "dataset/sampvar.h"
#include "core/stream.h"
#include "core/memmgr.h"
#include "utils/util.h"

namespace TORVEL {

namespace {

// Hands the caller's variable arguments to __halt_main under an error name and a function name; it
// does not return, so the argument list is never closed here.
[[noreturn]] void _haltNamedFmt(const char* S_name, const char* S_func, const char* S_fmt, ...)
{
	va_list X_args;
	va_start(X_args, S_fmt);
	__halt_main(S_name, S_func, S_fmt, X_args);
}

// The reader maker registered for RK_PLINK; the new object loads its file in its constructor.
cIO* _makePlink(const char* S_path, _xFileType X_type, char B_flag)
{
	return new cPlinkIO(S_path, X_type, B_flag);
}

// Field N_col (0-based) of a line read as splitLineFields reads it: fields
// at runs of blanks and tabs, a CR or LF where a field would start ends the
// line. False when the line has fewer fields.
bool _lineField(const std::string& S_line, size_t N_col, size_t& N_at, size_t& N_len)
{
	// A blank separates fields, but CR and LF also end a field, so a line's terminator never
	// counts as a field. Example: for "F1 I1 0 0 1 2\r\n", column 5 is at 12 with length 1, and
	// column 6 fails on the CR.
	auto fn_blank = [](char c) { return c == ' ' || c == '\t'; };
	auto fn_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
	const size_t N = S_line.size();
	size_t i = 0;
	for (size_t N_field = 0;; N_field++) {
		while (i < N && fn_blank(S_line[i]))
			i++;
		if (i >= N || fn_space(S_line[i]))
			return false;
		const size_t N_start = i;
		while (i < N && !fn_space(S_line[i]))
			i++;
		if (N_field == N_col) {
			N_at = N_start;
			N_len = i - N_start;
			return true;
		}
	}
}

} // namespace

/*
 * Refusals
 */

std::string plinkErrText(int N_code, ...)
{
	// An unknown code yields a fixed text with the number rather than a halt.
	const xErrRecord* Xp_rec = findErrRecord(N_code);
	if (!Xp_rec)
		return "Unknown error [" + std::to_string(N_code) + "]";
	va_list X_args, X_copy;
	va_start(X_args, N_code);
	// The first vsnprintf uses up its list, so it measures on a copy and formats from the
	// original.
	va_copy(X_copy, X_args);
	int N_len = vsnprintf(nullptr, 0, Xp_rec->S_fmt, X_copy);
	va_end(X_copy);
	std::string S_out;
	if (N_len > 0) {
		// One byte more gives room for the terminating NUL; the size is trimmed back afterwards. A
		// format that yields zero characters, or fails, gives an empty string.
		S_out.resize((size_t)N_len + 1);
		vsnprintf(&S_out[0], S_out.size(), Xp_rec->S_fmt, X_args);
		S_out.resize((size_t)N_len);
	}
	va_end(X_args);
	return S_out;
}

std::string plinkWhere(const std::string& S_path, uint64_t N_line)
{
	std::string S;
	// Zero means no line; for example ("a.bim", 3) gives " in line [3] of [a.bim]", and ("a.bim",
	// 0) gives " of [a.bim]".
	if (N_line)
		S = " in line [" + std::to_string((unsigned long long)N_line) + "]";
	return S + " of [" + S_path + "]";
}

bool plinkBlankLine(const std::string& S_line)
{
	return S_line.find_first_not_of(" \t\r\n") == std::string::npos;
}

void plinkHalt(const char* S_func, _xErrType X_code, const std::string& S_msg)
{
	const xErrRecord* Xp_rec = findErrRecord((int)X_code);
	// The message goes through "%s", so a percent sign inside it is printed and not read as a
	// format; an unknown code gives a null name.
	_haltNamedFmt(Xp_rec ? Xp_rec->S_name : nullptr, S_func, "%s", S_msg.c_str());
}

/*
 * The object
 */

cPlinkIO::cPlinkIO(const char* S_path, _xFileType X_type, char B_inpFlag)
	: X_fileType(X_type), B_flag(B_inpFlag)
{
	(void)C_misAllele;
	(void)B_flag;
	// Loading starts at construction, chosen by the file type stored above.
	_dispatch(S_path);
}

void cPlinkIO::init(const char* S_path, _xFileType X_type)
{
	X_fileType = X_type;
	// Reuses the object for another file and type with the same dispatch.
	_dispatch(S_path);
}

void cPlinkIO::_dispatch(const char* S_path)
{
	switch ((int)X_fileType) {
	case FT_BED:
		_loadBED(S_path);
		return;
	case FT_PED:
		_loadPED(S_path);
		return;
	case FT_LGEN:
		_loadLGEN(S_path);
		return;
	case FT_TPED:
		_loadTPED(S_path);
		return;
	default:
		// Types other than BED, PED, LGEN and TPED end the run.
		__halt("init", "SYSERR: Unexpected filetype in PLINK I/O");
	}
}

void registerPlinkReader()
{
	cIO::setReaderMaker(RK_PLINK, _makePlink);
}

/*
 * Identifier columns
 */

char* loadFIDIID(char* S_line, std::string& S_FID, std::string& S_IID)
{
	cOption* Cp_opt = OPTION();
	char* Sp_cur = S_line;
	char* Sp_next = nullptr;
	// With a separator, one token carries both IDs and is split at its first occurrence. With "_",
	// "F1_I1" gives FID "F1" and IID "I1", and a token without the separator halts.
	if (Cp_opt->S_sepid) {
		_getString(&Sp_cur, &Sp_next, "loadFIDIID");
		std::string S_tok = Sp_cur;
		size_t N_at = S_tok.find(Cp_opt->S_sepid);
		if (N_at == std::string::npos)
			__halt("loadFIDIID", "IID [%s] does not have valid separator [%s]", S_tok.c_str(),
				Cp_opt->S_sepid);
		S_FID = S_tok.substr(0, N_at);
		S_IID = S_tok.substr(N_at + strlen(Cp_opt->S_sepid));
	} else if (Cp_opt->B_nofid == 1) {
		_getString(&Sp_cur, &Sp_next, "loadFIDIID");
		S_IID = Sp_cur;
	} else {
		_getString(&Sp_cur, &Sp_next, "loadFIDIID");
		S_FID = Sp_cur;
		Sp_cur = Sp_next;
		_getString(&Sp_cur, &Sp_next, "loadFIDIID");
		S_IID = Sp_cur;
	}
	// Without FIDs, or with FIDs ignored, the family ID is the IID, which overrides any FID split
	// off above.
	if (Cp_opt->B_nofid == 1 || Cp_opt->B_ignorefid == 1)
		S_FID = S_IID;
	// Points past the identifier columns, so the caller reads the next columns from there.
	return Sp_next;
}

/*
 * Sample file
 */

std::string cPlinkIO::famPath(const char* S_path)
{
	cOption* Cp_opt = OPTION();
	if (Cp_opt->S_fam) {
		__notice(1, "_loadBED_FAM", "Use alternative FAM file [%s] instead of expected fam file "
			"[%s.fam]\n", Cp_opt->S_fam, S_path);
		return Cp_opt->S_fam;
	}
	// "." names standard input, which has no sibling .fam, so --fam is required.
	if (!strcmp(S_path, "."))
		__halt_format("_loadBED_FAM", CANT_DO_WO_SOMEOPT, "BED loading from STDIN",
			"--bim and --fam");
	return otherExt(S_path, "fam");
}

void cPlinkIO::_loadFamPass1(cStrFile& C_file, const char* S_desc)
{
	cOption* Cp_opt = OPTION();
	S_famPath = C_file.getName();
	S_famDesc = S_desc;
	S_sampPath = S_famPath;
	// Column of the phenotype token
	size_t N_col = (Cp_opt->S_sepid || Cp_opt->B_nofid == 1) ? 1 : 2;
	if (Cp_opt->B_noparent != 1)
		N_col += 2;
	if (Cp_opt->B_nosex != 1)
		N_col++;

	N_sample = N_sampOrig = 0;
	Xa_famLine.clear();
	struct stat X_st;
	// Zero for standard input or a non-regular file; the huge-page scope and the reserve then
	// assume nothing.
	const uint64_t N_bytes = !C_file.isStdin() && !stat(C_file.getPath().c_str(), &X_st) &&
		S_ISREG(X_st.st_mode) ? (uint64_t)X_st.st_size : 0;
	cHugeHeapScope X_huge(N_bytes);
	cRegRun X_run(this);
	// Lines of at least 12 bytes ("a b 0 0 1 2" and its line end)
	Xa_famLine.reserve((size_t)(N_bytes / 12));
	X_huge.advise(Xa_famLine.data(), Xa_famLine.capacity() * sizeof(xFamLine));
	S_famPheno.clear();
	Na_famBlank.clear();
	std::string S_line;
	uint64_t N_fileLine = 0;
	while (C_file.gets(S_line)) {
		N_fileLine++;
		if (plinkBlankLine(S_line)) {
			// Stores how many sample lines precede the blank line, in non-decreasing order, as
			// _famLineNo requires.
			Na_famBlank.push_back(N_sampOrig);
			continue;
		}
		xFamLine X_line;
		// Each record holds the end offset of its token in S_famPheno; NO_PHENO marks a missing
		// token but keeps the offset, so the next line's start stays known.
		X_line.N_phenoEnd = S_famPheno.size() | NO_PHENO;
		if (Cp_opt->B_nopheno != 1) {
			size_t N_at = 0, N_len = 0;
			if (_lineField(S_line, N_col, N_at, N_len)) {
				S_famPheno.append(S_line, N_at, N_len);
				X_line.N_phenoEnd = S_famPheno.size();
			}
		}
		X_line.Xp_sample = _loadRealTimeFamData(&S_line[0], N_sampOrig, N_fileLine);
		Xa_famLine.push_back(X_line);
		N_sampOrig++;
		X_huge.check();
	}
	// A sample file without a sample line holds no dataset (the genotype
	// file's size check named only the genotype file)
	if (!N_sampOrig)
		plinkHalt("_loadBED_FAM", NULL_FILEWITHDESC, plinkErrText(NULL_FILEWITHDESC, S_desc,
			S_famPath.c_str()));
	// Pass 2 compares the map size with this count to see whether records were added or erased in
	// between.
	N_famRegistered = Xm_sample.size();
}

uint64_t cPlinkIO::_famLineNo(size_t i) const
{
	// Blank lines before sample line i: entries at most i
	const size_t N_blank = (size_t)(std::upper_bound(Na_famBlank.begin(), Na_famBlank.end(),
		(uint64_t)i) - Na_famBlank.begin());
	return (uint64_t)i + 1 + N_blank;
}

void cPlinkIO::_loadFamPass2()
{
	static const char* const S_func = "_loadBED_FAM";
	cOption* Cp_opt = OPTION();
	// The record of each line, as the first pass met them; when records
	// were erased since (--filmf drops excluded parents), from the map
	if (Xa_famLine.size() != N_sampOrig)
		__halt(S_func, "SYSERR: %u sample lines read, %llu kept", N_sampOrig,
			(unsigned long long)Xa_famLine.size());
	// Record pointers held since pass 1 may be stale, so they are rebuilt from each record's
	// original index; lines without a record stay null.
	if (Xm_sample.size() != N_famRegistered || Cp_opt->B_filmf == 1) {
		for (xFamLine& X_line : Xa_famLine)
			X_line.Xp_sample = nullptr;
		for (auto& X_it : Xm_sample)
			if (X_it.second.N_oidx >= 0 && (unsigned)X_it.second.N_oidx < N_sampOrig)
				Xa_famLine[(size_t)X_it.second.N_oidx].Xp_sample = &X_it.second;
	}

	const std::string S_mis = Cp_opt->S_mispheno ? Cp_opt->S_mispheno : "-9";
	const double R_case = (double)Cp_opt->N_phenoCase;
	const double R_ctrl = (double)Cp_opt->N_phenoCtrl;
	bool B_warned = false;
	unsigned long N_zero = 0;
	N_founder = 0;
	Xa_sample.clear();
	{
		// A large sample array on huge pages
		cHugeHeapScope X_huge((uint64_t)N_sample * sizeof(xSample*));
		Xa_sample.reserve(N_sample);
		X_huge.check();
	}
	for (unsigned i = 0; i < N_sampOrig; i++) {
		xSample* Xp = Xa_famLine[i].Xp_sample;
		// An excluded line gets index -1 and takes no slot in the kept arrays.
		if (Ba_sampMark[i]) {
			if (Xp)
				Xp->N_idx = -1;
			continue;
		}
		if (!Xp)
			__halt(S_func, "No sample registered for line [%llu] of [%s]",
				(unsigned long long)_famLineNo(i), S_famPath.c_str());
		// The kept index, which indexes Ba_isFounder, Ra_pheno and the sample array.
		unsigned j = (unsigned)Xa_sample.size();
		if (!Xp->Xp_pat && !Xp->Xp_mat) {
			Ba_isFounder[j] = 1;
			N_founder++;
		}
		Xp->N_idx = (int)j;
		Xa_sample.push_back(Xp);

		// Phenotype
		if (Cp_opt->B_nopheno != 1) {
			const uint64_t N_end = Xa_famLine[i].N_phenoEnd;
			if (N_end & NO_PHENO) {
				if (!B_warned)
					__output("WARNING", 31, 1, S_func, "No phenotype column found, the phenotype "
						"will be NA unless alternative phenotype is provided!\n");
				B_warned = true;
			} else {
				// The token starts at the previous line's end, with the flag bit masked off, or at
				// 0 for the first line.
				const uint64_t N_at = i ? Xa_famLine[i - 1].N_phenoEnd & ~NO_PHENO : 0;
				const std::string S_tok = S_famPheno.substr(N_at, N_end - N_at);
				double R_val = 0.0;
				bool B_num = sampleReal(S_tok.c_str(), &R_val);
				// The order matters. Case and control values count as binary. The missing code is
				// tested before the numeric check, so "-9" becomes NA. Non-numeric text halts, and
				// any other number makes phenotype 0 continuous.
				if (B_num && (R_val == R_ctrl || R_val == R_case))
					Ra_pheno[0][j] = R_val;
				else if (S_tok == S_mis)
					Ra_pheno[0][j] = KALDEN_NA_REAL;
				else if (!B_num)
					plinkHalt(S_func, INVL_FILE_INVALID_DESC, plinkErrText(INVL_FILE_INVALID_DESC,
						S_famDesc.c_str(), S_famPath.c_str(), "phenotype", S_tok.c_str(),
						(int)_famLineNo(i)));
				else {
					Ra_pheno[0][j] = R_val;
					Ba_isCont[0] = 1;
					// Only a "0" that is neither the case nor the control value is counted, for
					// the 0/1 coding warning.
					if (S_tok == "0")
						N_zero++;
				}
			}
		}
		if (Xa_sample.size() % 100 == 0)
			__notice(0, S_func, "%u samples retrieved\r", (unsigned)Xa_sample.size());
	}
	if (N_zero) {
		__output("WARNING", 31, 1, S_func, "This file could be coded 0/1 but not assumed that. "
			"Please check it!\n");
		__notice(1, S_func, "        ( 0 found %lu times )\n", N_zero);
	}
	__notice(1, S_func, "Sample loaded [FAM format] [%u/%u] chosen\n", N_sample, N_sampOrig);
	if (Cp_opt->B_nopheno == 1) {
		// With --nopheno the phenotype matrix is released and the count set to zero.
		deallocMatrix(Ra_pheno, N_pheno, (void*)1);
		Ra_pheno = nullptr;
		N_pheno = 0;
	}
	// The pass-1 buffers are needed only up to here and are freed.
	Xa_famLine.clear();
	Xa_famLine.shrink_to_fit();
	Na_famBlank.clear();
	Na_famBlank.shrink_to_fit();
	S_famPheno.clear();
	S_famPheno.shrink_to_fit();
}

void cPlinkIO::_loadBED_FAM(const char* S_bedPath)
{
	std::string S_path = famPath(S_bedPath);
	cStrFile C_fam(S_path.c_str(), "FAM file");
	_loadFamPass1(C_fam, "FAM file");
	// The FAM file is needed only for pass 1; pass 2 works from the buffers.
	C_fam.close();
	// Each line defines one record: as many records as lines means no
	// placeholder parent, and no line was excluded
	_registMissingFounder(Xm_sample.size() == N_sampOrig && N_sample == N_sampOrig &&
		Ba_sampMark.size() == N_sampOrig);
}

} // namespace TORVEL
