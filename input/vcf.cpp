// VCF reader: meta lines, header, the FAM passes, variant lines and the final
// conversion into genotype rows or dosages.
#include "input/vcf.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/common.h"
#include "core/errtable.h"
#include "dataset/io_select.h"
#include "core/option.h"
#include "input/plink.h"
#include "core/stream.h"
#include "utils/genet.h"
#include "core/logic.h"
#include "core/memmgr.h"
#include "utils/util.h"

namespace TORVEL {

namespace {

// Source label passed to the allocation helpers below, along with a function name and __LINE__.
const char* const S_vcfSrc = "input/vcf";

// Factory that registerVcfReader installs for RK_VCF; it builds a new reader on the heap, and the
// whole file is loaded inside the cVcfIO constructor.
cIO* _makeVcf(const char* S_path, _xFileType X_type, char B_flag)
{
	return new cVcfIO(S_path, X_type, B_flag);
}

// Cuts trailing LF, CR, blanks and tabs.
void _rtrim(std::string& S)
{
	// Walks back from the end over the trailing characters, so "ab \r\n" becomes "ab"; an
	// all-blank or empty string ends up empty.
	size_t N = S.size();
	while (N && (S[N - 1] == '\n' || S[N - 1] == '\r' || S[N - 1] == ' ' || S[N - 1] == '\t'))
		N--;
	S.resize(N);
}

// The next column of a line; a line that ends before it stops the run.
char* _col(char*& Sp_cur, const char* S_what)
{
	// Sp_cur is moved past the token; the callers test it for null to learn that the line has no
	// further column.
	char* Sp_next = nullptr;
	_getString(&Sp_cur, &Sp_next, S_what);
	char* Sp_tok = Sp_cur;
	Sp_cur = Sp_next;
	return Sp_tok;
}

// Splits a text at a character (empty pieces kept).
std::vector<std::string> _split(const char* S, char C)
{
	// Never returns an empty vector: "a,,b" gives {"a","","b"}, "a," gives {"a",""} and "" gives
	// {""}.
	std::vector<std::string> Sa;
	const char* Sp = S;
	for (;;) {
		const char* Sp_end = strchr(Sp, C);
		if (!Sp_end) {
			Sa.emplace_back(Sp);
			return Sa;
		}
		Sa.emplace_back(Sp, Sp_end - Sp);
		Sp = Sp_end + 1;
	}
}

// Evaluates a clone of a filter expression with the given bindings. A
// result that is not logical (NA) stops the run naming the option, or with
// B_naFalse counts as false.
bool _evalFilter(const _xOperation& X_expr, const std::map<std::string, _xOperand*>& Xm_bind,
	const char* S_option, bool B_naFalse = false)
{
	// The option's expression is cloned so that binding names never changes the shared original;
	// each bound value is cloned too, except the shared X_NA, which is passed by address.
	_xOperation* Xp_rec = X_expr.clone();
	for (const auto& X : Xm_bind) {
		_xOperand* Xp_val = X.second == &X_NA ? &X_NA : X.second->clone();
		if (!Xp_rec->assign(X.first.c_str(), Xp_val))
			remOperand(Xp_val);
	}
	// A null or non-logical result frees both the result and the clone before returning false or
	// halting, so neither path leaks.
	_xOperand* Xp_res = understand(Xp_rec);
	if (!Xp_res || Xp_res->N_type != OPERAND_LOGICAL) {
		remOperand(Xp_res);
		remOperation(Xp_rec);
		if (B_naFalse)
			return false;
		__halt("procVcfLine", "Option --%s have non-logical statement!", S_option);
	}
	bool B_res = Xp_res->B_value;
	remOperand(Xp_res);
	remOperation(Xp_rec);
	return B_res;
}

// The pointers are nulled after release, so a second call on the same variant frees nothing
// (delete[] and free ignore null).
void _freeVariant(xVariant& X)
{
	delete[] X.name;
	free(X.indel1);
	free(X.indel2);
	X.name = nullptr;
	X.indel1 = X.indel2 = nullptr;
}

} // namespace

xVcfSwitches& VCFSWITCH()
{
	// One instance, built on first call and shared by the constructor and _procVariant, which read
	// the VCF-only switches from it.
	static xVcfSwitches X_switches;
	return X_switches;
}

void registerVcfReader()
{
	// Lets cIO build a cVcfIO through _makeVcf whenever it asks for RK_VCF.
	cIO::setReaderMaker(RK_VCF, _makeVcf);
}

/*
 * Helpers of the variant lines
 */

std::vector<std::string> loadVCFalleles(const char* S_alt, const char* S_ref)
{
	// A null or empty ALT gives no alleles. Each comma piece is compared with REF, and matches are
	// dropped with a verbose note: REF "A" with ALT "A,G" gives {"G"}.
	std::vector<std::string> Sa;
	if (!S_alt || !S_alt[0])
		return Sa;
	// A one-letter REF is compared by its exact character; a longer REF is compared without regard
	// to case.
	size_t N_ref = S_ref ? strlen(S_ref) : 0;
	for (std::string& S : _split(S_alt, ',')) {
		bool B_dup = false;
		if (S_ref) {
			if (N_ref == 1)
				B_dup = S.size() == 1 && S[0] == S_ref[0];
			else
				B_dup = !strcasecmp(S.c_str(), S_ref);
		}
		if (B_dup) {
			__verbose(1, "loadVCFalleles", "ALT allele [%s] is duplicated with REF allele [%s]\n",
				S.c_str(), S_ref);
			continue;
		}
		Sa.push_back(S);
	}
	return Sa;
}

void loadVCFinfo(const char* S_info, std::map<std::string, _xOperand*>& Xm_out)
{
	if (!S_info)
		return;
	// Pieces are split at ';' and the key is the text before '='. The first occurrence of a key
	// wins, a flag with no '=' binds the shared X_NA, and the caller releases the operands.
	// "DP=10;DB;DP=3" binds DP to 10 and DB to NA.
	for (const std::string& S : _split(S_info, ';')) {
		size_t N_eq = S.find('=');
		std::string S_key = S.substr(0, N_eq);
		if (Xm_out.count(S_key))
			continue;
		Xm_out[S_key] = N_eq == std::string::npos ? &X_NA : str2op(S.c_str() + N_eq + 1);
	}
}

void vcfCode2acgt(cIO& C_io, xVariant& X_vrt, char B_indel)
{
	// With no --acgt table, nothing is recoded. When a variant subset is set, only named variants
	// in it are recoded.
	const char* Ba = C_io.Ba_acgt;
	if (!Ba)
		return;
	if (!C_io.Xs_vrtSubset.empty() && (!X_vrt.name || !C_io.Xs_vrtSubset.count(X_vrt.name)))
		return;
	if (B_indel) {
		char* Sa_txt[2] = { X_vrt.indel1, X_vrt.indel2 };
		const char* Sa_ord[2] = { "1st", "2nd" };
		for (int k = 0; k < 2; k++)
			for (char* Sp = Sa_txt[k]; Sp && *Sp; Sp++) {
				// Masking the index to 7 bits keeps the lookup inside the first 128 entries. The
				// test below then refuses bytes above 127 and characters that map to 0, and the
				// text is rewritten in place.
				char C = Ba[(unsigned char)*Sp & 0x7F];
				if ((unsigned char)*Sp > 127 || !C)
					__halt("code2acgt", "Character [%c] in %s indel on variant [%s] is not in "
						"--acgt", *Sp, Sa_ord[k], X_vrt.name);
				*Sp = C;
			}
		return;
	}
	unsigned char C1 = (unsigned char)X_vrt.al1, C2 = (unsigned char)X_vrt.al2;
	if (C1 > 127 || !Ba[C1])
		__halt("code2acgt", "1st allele [code %d] in variant [%s] is not in --acgt", (int)C1,
			X_vrt.name);
	// An al2 of 0 means no second allele; it is not looked up and stays 0.
	if (C2 && (C2 > 127 || !Ba[C2]))
		__halt("code2acgt", "2nd allele [code %d] in variant [%s] is not in --acgt", (int)C2,
			X_vrt.name);
	X_vrt.al1 = Ba[C1];
	X_vrt.al2 = C2 ? Ba[C2] : 0;
}

/*
 * Loading
 */

cVcfIO::cVcfIO(const char* S_path_, _xFileType X_type, char B_flag_)
	: X_kind(X_type), B_flag(B_flag_)
{
	// Loads the whole file in order: the BCF check, the first FAM pass, every line through the
	// procVcfLine state machine, conversion into arrays, an optional genetic map, and finally the
	// missing-founder registration.
	static const char* const S_func = "init";
	cOption* Cp_opt = OPTION();
	const xVcfSwitches& X_sw = VCFSWITCH();

	// 1-2. The file, refused when it is a BCF file
	if (X_kind == FT_DOSAGE && (X_sw.B_phasedOnly || X_sw.B_unphasedOnly))
		__output("WARNING", 31, 1, S_func,
			"--phasedonly/--unphasedonly will be disabled due to dosage input\n");
	// S_path keeps the name for later messages, such as the position errors in _procVariant.
	if (!S_path_)
		__halt(S_func, "SYSERR: NULL file name given");
	S_path = S_path_;
	cStrFile C_file(S_path_, "VCF file");
	// Up to five bytes are read: the "BCF" magic and two version bytes. Zero-filling makes a short
	// file compare as not BCF.
	unsigned char Ba_head[5] = { 0 };
	size_t N_head = C_file.read(Ba_head, 5);
	if (N_head >= 3 && !memcmp(Ba_head, "BCF", 3)) {
		B_bcf = 1;
		// The low nibbles of the two version bytes are packed; bytes '2','2' (0x32, 0x32) give
		// 0x22. The run then halts, because BCF is not read.
		N_bcfVer = (unsigned char)(((Ba_head[3] & 0x0F) << 4) | (Ba_head[4] & 0x0F));
		__output("NOTE", 32, 1, S_func, "[%s] identified as BCF version %d.%d\n", S_path_,
			(int)Ba_head[3], (int)Ba_head[4]);
		__halt_format(S_func, SYST_NULL_IMPLEMENT, "BCF retrieval");
	}
	// Reopening puts the reader back at the first byte, so the line loop sees the five bytes
	// consumed above.
	C_file.close();
	C_file.open(S_path_, "VCF file");

	// 3. The alternative FAM file, first pass
	if (Cp_opt->S_fam)
		_readFam(Cp_opt->S_fam);
	else {
		// Without a FAM file there are no sex or family data, so the options that need them are
		// only reported as ignored.
		__output("WARNING", 31, 1, S_func, "Alternative FAM file is not assigned, sex and "
			"family-related option will be ignored\n");
		if (Cp_opt->B_filnosex == 1)
			__notice(1, S_func, "    --nosex ignored\n");
		if (Cp_opt->B_filmale == 1)
			__notice(1, S_func, "    --filmale ignored\n");
		if (Cp_opt->B_filfemale == 1)
			__notice(1, S_func, "    --filfemale ignored\n");
		if (Cp_opt->isAssigned("remfam"))
			__notice(1, S_func, "    --remfam ignored\n");
		if (Cp_opt->isAssigned("selfam"))
			__notice(1, S_func, "    --selfam ignored\n");
	}

	// 4-5. Every line
	N_vrt = N_vrtOrig = 0;
	std::string S_line;
	uint64_t N_line = 0;
	// Empty and blank lines (a trailing one above all) are skipped
	while (C_file.getsFilled(S_line)) {
		// The line number comes from the reader, so messages refer to the file's own lines even
		// when blank lines were skipped.
		N_line = C_file.lineNo();
		int N_res = procVcfLine(&S_line[0], N_line);
		// Return 0 marks a meta or variant line, and 2 marks the header, which _completeHeader
		// must follow before any variant line is read. Progress is shown every 1000 scanned
		// variants once the header is past.
		if (N_res == 0) {
			if (N_state == 2 && N_scanned % 1000 == 0)
				__notice(0, S_func, "[%llu] variants scanned\r", (unsigned long long)N_scanned);
		} else if (N_res == 2)
			_completeHeader(N_line);
		else
			__halt(S_func, "Load failed at line %llu", (unsigned long long)N_line);
	}
	// A file that ends while still in meta state (0), or right after a header with state not yet
	// advanced, has no usable header.
	if (N_state != 2)
		__halt_format(S_func, INVL_VCFMETA, (int)C_file.lineNo(), "No header line (#CHROM) found");

	// 7-8. Genotype rows or dosages
	_convert();
	// Variants and samples that were filtered were never stored, so the marks restart as all kept,
	// sized to what was loaded.
	Ba_sampMark.assign(N_sample, 0);
	Ba_vrtMark.assign(N_vrt, 0);
	N_triallelic = 0;

	// 9. Genetic map
	if (Cp_opt->S_map)
		_loadMap(Cp_opt->S_map);

	// 10. Summary
	__notice(1, S_func, "[%d/%d] variants and [%d/%d] samples loaded\n", (int)N_vrt,
		(int)Ba_vrtMark.size(), (int)N_sample, (int)N_sampCol);
	C_file.close();
	// Runs only after the samples, founders and phenotypes are set.
	_registMissingFounder();
}

cVcfIO::~cVcfIO() {}

// Blank lines are skipped without taking an index, so N_idx counts only sample lines. Trimming
// works on a copy because the loader is given a writable buffer.
void cVcfIO::_readFam(const char* S_fam)
{
	cStrFile C_fam(S_fam, "Alternative FAM file");
	S_sampPath = S_fam;
	std::string S_line;
	unsigned N_idx = 0;
	while (C_fam.gets(S_line)) {
		std::string S_copy = S_line;
		_rtrim(S_copy);
		if (S_copy.empty())
			continue;
		_loadRealTimeFamData(&S_copy[0], N_idx++, C_fam.lineNo());
	}
	__notice(1, "init", "Binstatus [%d], [%d] samples found from alternative FAM file\n",
		(int)B_bcf, (int)N_idx);
}

// Called right after _procHeader has fixed N_sample, so the per-sample rows and the _initMemories
// arrays get the final kept-sample count.
void cVcfIO::_completeHeader(uint64_t N_line)
{
	cOption* Cp_opt = OPTION();
	N_headerLine = (int64_t)N_line;
	// Rows start empty and get one value per stored variant, appended by _procVariant.
	if (X_kind == FT_VCF)
		Na_geno.assign(N_sample, std::vector<signed char>());
	else if (X_kind == FT_DOSAGE)
		Na_dose.assign(N_sample, std::vector<int16_t>());
	else
		__halt("init", "SYSERR: Non-permitted filetype for VCF handler [%d]", (int)X_kind);
	N_scanned = 0;
	Ba_vrtMark.clear();
	if (!Cp_opt->S_fam) {
		// Without a FAM file every kept sample is a founder; with one, _secondFamPass decides
		// founders and reads phenotypes.
		_initMemories(1);
		N_founder = N_sample;
		for (unsigned i = 0; i < N_sample; i++)
			Ba_isFounder[i] = 1;
	} else {
		_initMemories(1);
		_secondFamPass(Cp_opt->S_fam);
	}
}

// The FAM lines are matched to the kept sample columns by individual ID;
// lines of samples that are not kept columns are passed over.
void cVcfIO::_secondFamPass(const char* S_fam)
{
	static const char* const S_func = "init";
	cOption* Cp_opt = OPTION();
	cStrFile C_fam(S_fam, "Alternative FAM file");
	N_founder = 0;
	std::string S_line;
	// N_lineNo counts blank lines too, so phenotype errors name the file's real line number.
	unsigned N_lineNo = 0, N_zero = 0, N_done = 0;
	bool B_warned = false;
	while (C_fam.gets(S_line)) {
		N_lineNo++;
		_rtrim(S_line);
		if (S_line.empty())
			continue;
		char* Sp_cur = &S_line[0];
		std::string S_FID, S_IID;
		if (Cp_opt->B_nofid == 1)
			S_IID = _col(Sp_cur, "FAM");
		else if (Cp_opt->S_sepid) {
			// The FID and IID are split at the first occurrence of the separator: with "_",
			// "F1_I1" gives FID "F1" and IID "I1".
			std::string S_joined = _col(Sp_cur, "FAM");
			size_t N_at = S_joined.find(Cp_opt->S_sepid);
			if (N_at == std::string::npos)
				__halt(S_func, "IID [%s] does not have valid separator [%s]", S_joined.c_str(),
					Cp_opt->S_sepid);
			S_FID = S_joined.substr(0, N_at);
			S_IID = S_joined.substr(N_at + strlen(Cp_opt->S_sepid));
		} else {
			S_FID = _col(Sp_cur, "FAM");
			S_IID = _col(Sp_cur, "FAM");
		}
		// Parent and sex columns are read only to move past them; parent links come from the first
		// pass.
		if (Cp_opt->B_noparent != 1) {
			_col(Sp_cur, "FAM");
			_col(Sp_cur, "FAM");
		}
		if (Cp_opt->B_nosex != 1)
			_col(Sp_cur, "FAM");

		// Lookup is by IID only. Lines for samples with no kept column (N_idx -1) leave founders
		// and phenotypes untouched.
		auto X_it = Xm_sample.find(S_IID);
		if (X_it == Xm_sample.end() || X_it->second.N_idx < 0)
			continue;
		xSample& X = X_it->second;
		unsigned k = (unsigned)X.N_idx;
		// A founder has neither a paternal nor a maternal record linked.
		Ba_isFounder[k] = !X.Xp_pat && !X.Xp_mat;
		if (Ba_isFounder[k])
			N_founder++;
		if (Cp_opt->B_nopheno == 1)
			;
		else if (!Sp_cur) {
			if (!B_warned)
				__output("WARNING", 31, 1, S_func, "No phenotype column found, the phenotype "
					"will be NA unless alternative phenotype is provided!\n");
			B_warned = true;
		} else {
			// The phenotype token is read only when a column is left; with none, a single warning
			// is given and the phenotype stays as _initMemories left it.
			char* Sp_tok = _col(Sp_cur, "FAM");
			char* Sp_end = nullptr;
			double R = kd_str2dbl(Sp_tok, &Sp_end);
			// The case or control codes are checked before --mispheno, so a missing code equal to
			// one of them is stored as that value. With case 2, control 1 and mispheno "-9": "2"
			// is stored, "-9" becomes NA, "3.5" makes the phenotype continuous, and "abc" halts.
			if (Sp_end != Sp_tok && !*Sp_end && (R == Cp_opt->N_phenoCase || R == Cp_opt->N_phenoCtrl))
				Ra_pheno[0][k] = R;
			else if (Cp_opt->S_mispheno && !strcmp(Sp_tok, Cp_opt->S_mispheno))
				Ra_pheno[0][k] = KALDEN_NA_REAL;
			else if (Sp_end == Sp_tok || *Sp_end)
				__halt_format(S_func, INVL_FILE_INVALID_DESC, "FAM", S_fam, "phenotype", Sp_tok,
					(int)N_lineNo);
			else {
				Ba_isCont[0] = 1;
				Ra_pheno[0][k] = R;
				// Only the literal text "0" is counted, for the 0/1 coding warning.
				if (!strcmp(Sp_tok, "0"))
					N_zero++;
			}
		}
		if (++N_done % 100 == 0)
			__notice(0, S_func, "%d samples retrieved\r", (int)N_done);
	}
	if (N_zero) {
		__output("WARNING", 31, 1, S_func,
			"This file could be coded 0/1 but not assumed that. Please check it!\n");
		__notice(1, S_func, "        ( 0 found %d times )\n", (int)N_zero);
	}
}

void cVcfIO::_convert()
{
	// Each sample row must hold exactly N_vrt values. It is copied into its own buffer and its
	// vector memory is released by swapping with an empty one.
	if (X_kind == FT_VCF) {
		Na_data = _newZeroArray<signed char*>(N_sample, "init", S_vcfSrc, __LINE__);
		for (unsigned i = 0; i < N_sample; i++) {
			if (Na_geno[i].size() != N_vrt)
				__halt("init", "SYSERR: Invalid Vgeno size");
			Na_data[i] = (signed char*)_sseAlloc(N_vrt, 1, "init", S_vcfSrc, __LINE__);
			// Skips the copy when there are no variants, where the row's data() may be null.
			if (N_vrt)
				memcpy(Na_data[i], Na_geno[i].data(), N_vrt);
			std::vector<signed char>().swap(Na_geno[i]);
		}
	} else {
		Ra_dosage = _newZeroArray<float*>(N_sample, "init", S_vcfSrc, __LINE__);
		for (unsigned i = 0; i < N_sample; i++) {
			if (Na_dose[i].size() != N_vrt)
				__halt("init", "SYSERR: Invalid Vgeno size");
			Ra_dosage[i] = (float*)_sseAlloc(N_vrt, sizeof(float), "init", S_vcfSrc, __LINE__);
			for (unsigned v = 0; v < N_vrt; v++) {
				int16_t N = Na_dose[i][v];
				// Dosages were stored as integers scaled by 10000, so 12345 becomes 1.2345f and
				// the missing code becomes -9.
				Ra_dosage[i][v] = N == VCF_DOSE_MISSING ? -9.0f : (float)N / 10000.0f;
			}
			std::vector<int16_t>().swap(Na_dose[i]);
		}
	}
}

void cVcfIO::_loadMap(const char* S_map)
{
	// The index runs by chromosome and then by name. A later variant with the same pair overwrites
	// an earlier one, so only the later one can take a map position.
	std::map<int, std::map<std::string, unsigned> > Xm_idx;
	for (unsigned v = 0; v < N_vrt; v++)
		Xm_idx[Xa_vrt[v].chr][Xa_vrt[v].name] = v;
	cStrFile C_map(S_map, "Genetic map for VCF");
	std::string S_line;
	unsigned N_found = 0;
	while (C_map.gets(S_line)) {
		_rtrim(S_line);
		if (S_line.empty())
			continue;
		char* Sp_cur = &S_line[0];
		int N_chr = getChr(_col(Sp_cur, "map"));
		std::string S_name = _col(Sp_cur, "map");
		// The position goes through strtod with no check, so an unreadable value gives 0. Lines
		// naming unloaded variants are skipped, and a variant listed twice is counted twice.
		double R_pos = strtod(_col(Sp_cur, "map"), nullptr);
		auto X_chr = Xm_idx.find(N_chr);
		if (X_chr == Xm_idx.end())
			continue;
		auto X_v = X_chr->second.find(S_name);
		if (X_v == X_chr->second.end())
			continue;
		Xa_vrt[X_v->second].gdist = R_pos;
		N_found++;
	}
	__notice(1, "init", "[%d/%d] variants found with genetic position\n", (int)N_found,
		(int)N_vrt);
}

/*
 * Lines
 */

int cVcfIO::procVcfLine(char* S_line, uint64_t N_line)
{
	// State 0 reads meta lines, 1 reads the header and 2 reads variants. The state only moves
	// forward, from 0 through 1 to 2.
	switch (N_state) {
	case 0: {
		if (S_line[0] != '#')
			__halt_format("procVcfLine", INVL_VCFMETA, (int)N_line,
				"Does not begin with sharp(#)");
		std::string S_text = S_line;
		_rtrim(S_text);
		// A line starting "#C" ends the meta section. It is handled again in state 1, so the
		// header goes through _procHeader and the call returns 2.
		if (S_text.size() > 1 && S_text[1] == 'C') {
			if (OPTION()->B_verbose == 1) {
				for (const auto& X : Xm_info)
					__notice(1, "procVcfLine", "INFO index %d : %s\n", X.second, X.first.c_str());
				for (const auto& X : Xm_contig)
					__notice(1, "procVcfLine", "CONTIG index %d : %s\n", X.second,
						X.first.c_str());
			}
			N_state = 1;
			return procVcfLine(S_line, N_line);
		}
		// Every other line in state 0 must begin "##"; its text after the two sharps goes to
		// _procMeta.
		if (S_text.size() < 2 || S_text[1] != '#')
			__halt_format("procVcfLine", INVL_VCFMETA, (int)N_line,
				"Does not begin with double sharp(##)");
		_procMeta(S_text.c_str() + 2, N_line);
		return 0;
	}
	case 1:
		_procHeader(S_line, N_line);
		return 2;
	case 2:
		_procVariant(S_line, N_line);
		return 0;
	default:
		__halt("procVcfLine", "SYSERR: Inappropriate state[%d] given", N_state);
	}
}

void cVcfIO::_procMeta(const char* S_text, uint64_t N_line)
{
	Sa_meta.push_back(S_text);
	// "key=<attributes>"
	const char* Sp_eq = strchr(S_text, '=');
	// Only "key=<...>" lines are parsed; other meta lines are just kept in Sa_meta.
	if (!Sp_eq || Sp_eq == S_text || Sp_eq[1] != '<')
		return;
	// The attributes end at the first '>'. Splitting them on commas may cut quoted descriptions,
	// but only the first "ID=" piece is used: "INFO=<ID=DP,Number=1>" gives the ID "DP".
	const char* Sp_close = strchr(Sp_eq + 2, '>');
	if (!Sp_close || Sp_close == Sp_eq + 2)
		return;
	std::string S_key(S_text, Sp_eq - S_text);
	std::string S_val(Sp_eq + 2, Sp_close - (Sp_eq + 2));
	bool B_info = !strcasecmp(S_key.c_str(), "INFO");
	bool B_contig = !strcasecmp(S_key.c_str(), "contig");
	if (!B_info && !B_contig)
		return;
	std::string S_id;
	bool B_hasId = false;
	for (const std::string& S : _split(S_val.c_str(), ',')) {
		size_t N_at = S.find('=');
		if (N_at != std::string::npos && S.substr(0, N_at) == "ID" && !B_hasId) {
			S_id = S.substr(N_at + 1);
			B_hasId = true;
		}
	}
	std::map<std::string, int>& Xm = B_info ? Xm_info : Xm_contig;
	if (!B_hasId)
		__halt("procVcfLine", "%s field at line [%d] does not have its ID",
			B_info ? "INFO" : "CONTIG", (int)N_line);
	// Inserting first makes size() count the new key, so the first distinct ID gets 2 and the next
	// gets 3. A repeated ID is given the current size plus one without adding an entry.
	Xm[S_id] = 0;
	Xm[S_id] = (int)Xm.size() + 1;
}

void cVcfIO::_procHeader(char* S_line, uint64_t N_line)
{
	static const char* const S_func = "procVcfLine";
	static const char* const Sa_mand[8] = { "#CHROM", "POS", "ID", "REF", "ALT", "QUAL",
		"FILTER", "INFO" };
	cOption* Cp_opt = OPTION();
	char* Sp_cur = S_line;
	// The eight mandatory columns must appear in this order, compared without regard to case. A
	// line that ends early halts with the column's 1-based number.
	for (int i = 0; i < 8; i++) {
		if (!Sp_cur)
			__halt_format(S_func, INVL_VCFMANDTRY_COLNAME, i + 1, Sa_mand[i], "");
		char* Sp_tok = _col(Sp_cur, "header");
		if (strcasecmp(Sp_tok, Sa_mand[i]))
			__halt_format(S_func, INVL_VCFMANDTRY_COLNAME, i + 1, Sa_mand[i], Sp_tok);
	}
	const bool B_fam = Cp_opt->S_fam != nullptr;
	Ba_sampMark.clear();
	N_colExcl = 0;
	N_sampCol = 0;
	Xa_sample.clear();
	Sa_colName.clear();
	std::map<std::string, char> Xm_seenAll;
	// A header that ends after INFO has no FORMAT and no samples, so N_sample becomes 0.
	if (Sp_cur) {
		B_hasFormat = 1;
		char* Sp_tok = _col(Sp_cur, "header");
		if (strcasecmp(Sp_tok, "FORMAT"))
			__halt(S_func, "Invalid VCF format, FORMAT field expected, got [%s]", Sp_tok);
		// This is an alias of the outer set, so the FAM check after the loop can see every column
		// name.
		std::map<std::string, char>& Xm_seen = Xm_seenAll;
		while (Sp_cur) {
			std::string S_name = _col(Sp_cur, "header");
			unsigned N_col = (unsigned)Ba_sampMark.size();
			// The reported column is 1-based across the whole line: the first sample is column 10,
			// after 8 mandatory columns and FORMAT.
			if (Xm_seen.count(S_name))
				__halt(S_func, "Sample [%s] appears twice in the VCF header (column [%u]) in "
					"line [%llu]", S_name.c_str(), N_col + 10, (unsigned long long)N_line);
			Xm_seen[S_name] = 1;
			Sa_colName.push_back(S_name);
			xSample* Xp = nullptr;
			bool B_excl = false;
			if (B_fam) {
				auto X_it = Xm_sample.find(S_name);
				// Columns without a defined FAM record are marked excluded but get no sample
				// record or index.
				if (X_it == Xm_sample.end() || !X_it->second.B_isDefined) {
					__notice(1, S_func, "[%s] exist in data, but not exist in alternative FAM "
						"file, will ignored\n", S_name.c_str());
					Ba_sampMark.push_back(1);
					N_colExcl++;
					continue;
				}
				Xp = &X_it->second;
				__verbose(1, S_func, "Sample [%s::%s] found in VCF file\n", Xp->S_FID.c_str(),
					Xp->S_IID.c_str());
				// Selection lists were applied when the FAM line was read
				B_excl = Xp->B_isMissing == 1;
			} else {
				// Without a FAM file, each column gets its own record, with FID and IID equal to
				// the name and sex -9, and forms a one-founder family.
				Xp = &Xm_sample[S_name];
				def_xSample(*Xp, S_name, S_name, (char)-9);
				Xp->B_isDefined = 1;
				if (B_sampList) {
					std::string S_fid = S_name, S_iid = S_name;
					// The third argument is true once more than five columns have been excluded
					// before this one.
					B_excl = isSampleFiltered(S_fid, S_iid, (N_col - (unsigned)Xa_sample.size()) > 5);
				}
				Xm_family[S_name].S_FID = S_name;
				Xm_family[S_name].N_size++;
				Xm_family[S_name].Xp_founders.push_back(Xp);
			}
			// N_oidx keeps the column's position among all sample columns, while N_idx is the kept
			// index (or -1) used for the data rows.
			Xp->N_oidx = (int)N_col;
			if (B_excl) {
				Ba_sampMark.push_back(1);
				Xp->B_isMissing = 1;
				Xp->N_idx = -1;
				N_colExcl++;
			} else {
				Ba_sampMark.push_back(0);
				Xp->B_isMissing = 0;
				Xp->N_idx = (int)Xa_sample.size();
				Xa_sample.push_back(Xp);
			}
		}
		N_sampCol = (unsigned)Ba_sampMark.size();
	}
	// FAM samples without a column of their own hold no data
	if (B_fam)
		for (auto& X : Xm_sample)
			if (X.second.B_isDefined && !Xm_seenAll.count(X.first)) {
				// These samples get N_idx -1, so _secondFamPass skips their FAM lines.
				X.second.B_isMissing = 1;
				X.second.N_idx = -1;
			}
	__notice(1, S_func, "%d samples found in header, %d filtered\n", (int)N_sampCol,
		(int)N_colExcl);
	N_sample = (unsigned)Xa_sample.size();
	// Every column is either kept, entering Xa_sample, or excluded, counted in N_colExcl; any
	// other outcome is a system error.
	if (N_sampCol - N_colExcl != N_sample)
		__halt(S_func, "SYSERR: VCF header loading error N_sampOrig [%d] N_filtSamp [%d] "
			"N_sample [%d]", (int)N_sampCol, (int)N_colExcl, (int)N_sample);
	N_sampOrig = N_sampCol;
	N_state = 2;
	N_vrt = 0;
}

void cVcfIO::_triallelic(const xVariant& X_vrt, bool B_haploid)
{
	// Only the first 100 tri-allelic variants are named; the hundredth-and-first adds a single
	// note, and the count keeps growing. The trailing "!" marks the diploid case.
	if (N_triallelic < 100)
		__notice(1, "procVcfLine", "Variant [%s] (chr %s, pos %d) is identified as tri-allelic%s\n",
			X_vrt.name, getChrName2(X_vrt.chr), X_vrt.pos, B_haploid ? "" : "!");
	else if (N_triallelic == 100)
		__output("NOTE", 32, 1, "procVcfLine",
			"Number of filtered variants is now more than 100, rest are omitted\n");
	N_triallelic++;
}

void cVcfIO::_procVariant(char* S_line, uint64_t N_line)
{
	static const char* const S_func = "procVcfLine";
	cOption* Cp_opt = OPTION();
	const xVcfSwitches& X_sw = VCFSWITCH();
	const bool B_indel = Cp_opt->B_indel == 1;
	const unsigned long long N_ln = (unsigned long long)N_line;
	// Counts every data line, whether it is stored or not.
	N_vrtOrig++;

	// 1. CHROM, POS, ID
	char* Sp_cur = S_line;
	xVariant X_vrt;
	const char* S_chrom = _col(Sp_cur, "CHROM");
	X_vrt.chr = getChr(S_chrom);
	const char* S_pos = _col(Sp_cur, "POS");
	const char* S_id = _col(Sp_cur, "ID");
	// Position: digits only, within the 32-bit range (as in a BIM file)
	X_vrt.pos = plinkPosition(S_func, S_id, S_pos, S_path, N_line);
	// An ID that is empty or "." is replaced by chromosome and position, so chromosome 1 at 12345
	// becomes the chromosome name followed by ":12345".
	std::string S_name = (!S_id[0] || !strcmp(S_id, "."))
		? std::string(getChrName2(X_vrt.chr)) + ":" + std::to_string((unsigned)X_vrt.pos)
		: std::string(S_id);
	// The name is allocated here, so every early return below goes through _freeVariant.
	X_vrt.name = _newText(S_name, "procVcfLine", S_vcfSrc, __LINE__);

	// 2. Position filters
	bool B_filt = _filterVariantPosition(X_vrt) != 0;

	// 3. REF
	const char* S_ref = _col(Sp_cur, "REF");
	// B_snv ends false for a long REF or ALT, or for an ALT count other than 1 or 2, which feeds
	// --snvonly and --indelonly.
	bool B_snv = true;
	if (strlen(S_ref) == 1) {
		if (B_indel)
			X_vrt.indel1 = _mallocText(S_ref, "procVcfLine", S_vcfSrc, __LINE__);
		else
			X_vrt.al1 = S_ref[0];
	} else if (B_indel) {
		X_vrt.indel1 = _mallocText(S_ref, "procVcfLine", S_vcfSrc, __LINE__);
		B_snv = false;
	} else if (Cp_opt->B_snvonly == 1)
		B_filt = true;
	else
		__halt_format(S_func, CANT_GETINDEL_WO_INDEL, (int)N_line);

	// 4. ALT
	const char* S_alt = _col(Sp_cur, "ALT");
	std::vector<std::string> Sa_alt = loadVCFalleles(S_alt, S_ref);
	bool B_twoAlt = false;
	// The count is taken after REF duplicates are dropped; "G,T,C" gives 3, so the variant is
	// filtered.
	if (Sa_alt.size() != 1 && Sa_alt.size() != 2) {
		B_filt = true;
		B_snv = false;
	} else {
		bool B_long = false;
		for (const std::string& S : Sa_alt)
			if (S.size() != 1)
				B_long = true;
		if (B_long && !B_indel) {
			if (Cp_opt->B_snvonly == 1)
				B_filt = true;
			else
				__halt_format(S_func, CANT_GETINDEL_WO_INDEL, (int)N_line);
		} else {
			if (B_long)
				B_snv = false;
			// With two ALT alleles, the first ALT replaces REF as allele 1 and the second becomes
			// allele 2. For REF A and ALT C,G, al1 is 'C' and al2 is 'G'; GT codes are then
			// shifted down by one below.
			B_twoAlt = Sa_alt.size() == 2;
			if (B_indel) {
				if (B_twoAlt) {
					free(X_vrt.indel1);
					X_vrt.indel1 = _mallocText(Sa_alt[0], "procVcfLine", S_vcfSrc, __LINE__);
				}
				X_vrt.indel2 = _mallocText(Sa_alt.back(), "procVcfLine", S_vcfSrc, __LINE__);
			} else {
				if (B_twoAlt)
					X_vrt.al1 = Sa_alt[0][0];
				X_vrt.al2 = Sa_alt.back()[0];
			}
		}
	}

	// 5-6. Allele recoding, SNV/indel selection
	if (!B_filt)
		vcfCode2acgt(*this, X_vrt, B_indel);
	// The --acgt recoding above ran only for unfiltered variants and can halt on an unknown
	// character. This SNV/indel selection uses B_snv as set by REF and ALT.
	if (B_snv && Cp_opt->B_indelonly == 1)
		B_filt = true;
	if (!B_snv && Cp_opt->B_snvonly == 1)
		B_filt = true;

	// 7. QUAL
	const char* S_qual = _col(Sp_cur, "QUAL");
	// strtod gives 0 for ".". --filqual takes priority and drops values in range; otherwise
	// --incqual drops values out of range.
	double R_qual = strtod(S_qual, nullptr);
	if (X_sw.B_filqual) {
		if (isInRange(X_sw.X_filqual, R_qual))
			B_filt = true;
	} else if (X_sw.B_incqual && !isInRange(X_sw.X_incqual, R_qual))
		B_filt = true;

	// 8. FILTER
	const char* S_filter = _col(Sp_cur, "FILTER");
	// Only a FILTER of "PASS", in any case, passes --passonly.
	if (X_sw.B_passOnly && strcasecmp(S_filter, "PASS"))
		B_filt = true;

	// 9. INFO
	const char* S_info = _col(Sp_cur, "INFO");
	const bool B_filVrt = Cp_opt->isAssigned("filvariant"), B_incVrt = Cp_opt->isAssigned("incvariant");
	const bool B_filMaf = Cp_opt->isAssigned("filmaf"), B_incMaf = Cp_opt->isAssigned("incmaf");
	// INFO is parsed only for a variant still kept, and only when an option needs it.
	if (!B_filt && (B_filVrt || B_incVrt || B_filMaf || B_incMaf)) {
		std::map<std::string, _xOperand*> Xm_info;
		loadVCFinfo(S_info, Xm_info);
		// AF is folded to the minor frequency, so 0.8 is tested as 0.2. --filmaf drops values in
		// range and takes priority over --incmaf, which drops values out of range.
		auto X_af = Xm_info.find("AF");
		// A non-numeric AF (a list for several ALT alleles) applies no filter
		if ((B_filMaf || B_incMaf) && X_af != Xm_info.end() &&
			X_af->second->N_type == OPERAND_NUMERIC) {
			double R_f = X_af->second->R_value;
			if (R_f > 0.5)
				R_f = 1.0 - R_f;
			if (B_filMaf ? isInRange(Cp_opt->X_filmaf, R_f) : !isInRange(Cp_opt->X_incmaf, R_f))
				B_filt = true;
		}
		if (!B_filt && (B_filVrt || B_incVrt)) {
			// --filvariant takes priority; an --incvariant result is inverted so that true means
			// drop. An NA result halts here.
			bool B_res = _evalFilter(B_filVrt ? Cp_opt->X_filvariant : Cp_opt->X_incvariant,
				Xm_info, B_filVrt ? "filvariant" : "incvariant");
			if (B_incVrt && !B_filVrt)
				B_res = !B_res;
			if (B_res)
				B_filt = true;
		}
		// All INFO operands are released, X_NA included, as loadVCFinfo bound them.
		for (auto& X : Xm_info)
			remOperand(X.second);
	}

	// 10-11. FORMAT
	if (!Sp_cur) {
		// A sites-only line with no FORMAT column is counted as scanned but never stored.
		N_scanned++;
		_freeVariant(X_vrt);
		return;
	}
	const char* S_format = _col(Sp_cur, "FORMAT");
	// Positions are 1-based, with 0 meaning absent. Keys match by their first two letters, and a
	// later match overwrites: "GT:AD:DP:GQ" gives GT 1, DP 3 and GQ 4.
	int N_gt = 0, N_gq = 0, N_ds = 0, N_dp = 0;
	{
		std::vector<std::string> Sa_key = _split(S_format, ':');
		for (size_t k = 0; k < Sa_key.size(); k++) {
			const std::string& S = Sa_key[k];
			if (S.size() < 2)
				continue;
			if (S[0] == 'G' && S[1] == 'T') N_gt = (int)k + 1;
			else if (S[0] == 'G' && S[1] == 'Q') N_gq = (int)k + 1;
			else if (S[0] == 'D' && S[1] == 'S') N_ds = (int)k + 1;
			else if (S[0] == 'D' && S[1] == 'P') N_dp = (int)k + 1;
		}
	}
	// This is the 0-based field of GT for VCF input or of DS for dosage input; when the field is
	// absent it is -1 and the variant is dropped.
	N_genoPos = (X_kind == FT_VCF ? N_gt : N_ds) - 1;
	N_scanned++;
	if (N_genoPos < 0 || B_filt) {
		_freeVariant(X_vrt);
		return;
	}

	// 12. Genotype filter
	const bool B_filGeno = Cp_opt->isAssigned("filgeno");
	const bool B_genoFilter = B_filGeno || Cp_opt->isAssigned("incgeno");
	const _xOperation& X_genoExpr = B_filGeno ? Cp_opt->X_filgeno : Cp_opt->X_incgeno;

	// 13. Sample columns
	const char* S_chrName = getChrName2(X_vrt.chr);
	// Haploid calls are accepted only on chromosomes whose name starts with 'M' or 'Y'.
	const bool B_haploidOk = S_chrName[0] == 'M' || S_chrName[0] == 'Y';
	std::vector<signed char> Na_g;
	std::vector<int16_t> Na_d;
	std::vector<unsigned> Na_missIdx;
	// Every column is read, excluded ones included, so the cursor stays aligned. A line with fewer
	// columns than the header halts.
	for (unsigned c = 0; c < N_sampCol; c++) {
		if (!Sp_cur)
			__halt_format(S_func, INVL_NSAMPLEOFSNP, X_vrt.name, (int)N_sampCol, (int)c);
		char* Sp_col = _col(Sp_cur, "sample");
		if (Ba_sampMark[c])
			continue;
		std::vector<std::string> Sa_f = _split(Sp_col, ':');
		bool B_genoFilt = false;
		if (B_genoFilter && X_kind == FT_VCF) {
			// The genotype filter applies to GT input only. GQ and DP are bound from this sample's
			// fields.
			std::map<std::string, _xOperand*> Xm_bind;
			// An absent field, or the VCF missing value ".", binds NA
			for (int k = 0; k < 2; k++) {
				int N_at = k ? N_dp : N_gq;
				bool B_has = N_at && (int)Sa_f.size() >= N_at && Sa_f[N_at - 1] != ".";
				Xm_bind[k ? "DP" : "GQ"] = B_has ? str2op(Sa_f[N_at - 1].c_str()) : &X_NA;
			}
			// An NA result counts as false: under --filgeno the call is kept, and under --incgeno
			// the inversion makes it missing.
			B_genoFilt = _evalFilter(X_genoExpr, Xm_bind, B_filGeno ? "filgeno" : "incgeno", true);
			if (!B_filGeno)
				B_genoFilt = !B_genoFilt;
			for (auto& X : Xm_bind)
				remOperand(X.second);
		}
		if ((int)Sa_f.size() <= N_genoPos)
			__halt(S_func, "Data lacked at [%d]th sample on [%d]th variant", (int)c + 1,
				(int)N_line);
		const std::string& S_f = Sa_f[N_genoPos];

		if (X_kind == FT_DOSAGE) {
			// A leading '.' is missing. Any other value must parse fully and be finite, and it is
			// stored times 10000 rounded: "1.23456" becomes 12346.
			if (!S_f.empty() && S_f[0] == '.') {
				Na_d.push_back(VCF_DOSE_MISSING);
				Na_missIdx.push_back((unsigned)Na_d.size() - 1);
				continue;
			}
			char* Sp_end = nullptr;
			errno = 0;
			double R = strtod(S_f.c_str(), &Sp_end);
			if (S_f.empty() || *Sp_end || !std::isfinite(R))
				__halt(S_func, "Invalid dosage data [%s] in [%d]th sample on [%d]th variant",
					S_f.c_str(), (int)c + 1, (int)N_line);
			double R_scaled = std::round(R * 10000.0);
			if (std::fabs(R_scaled) > 32767.0)
				__halt(S_func, "Dosage [%s] in [%d]th sample does not fit the dosage store "
					"(|DS| <= 3.2767) in line [%llu]", S_f.c_str(), (int)c + 1, N_ln);
			Na_d.push_back((int16_t)R_scaled);
			continue;
		}

		// GT: one character, or two alleles around '/' or '|'
		const bool B_shapeOk = (S_f.size() == 1 && (S_f[0] == '.' || isdigit((unsigned char)S_f[0]))) ||
			(S_f.size() == 3 && (S_f[1] == '/' || S_f[1] == '|') &&
				(S_f[0] == '.' || isdigit((unsigned char)S_f[0])) &&
				(S_f[2] == '.' || isdigit((unsigned char)S_f[2])));
		// Accepted shapes are one character, such as "0" or ".", or two separated by '/' or '|',
		// such as "0/1", "1|1" or "./.". Multi-digit alleles like "10/1" halt.
		if (!B_shapeOk)
			__halt(S_func, "Invalid genotype [%s] of sample column [%d] (%s) in line [%llu]",
				S_f.c_str(), (int)c + 1, Sa_colName[c].c_str(), N_ln);
		int N_geno = -9;
		if (S_f.size() == 1) {
			if (!B_haploidOk)
				__halt(S_func, "Variant [%s] (chr %s, pos %d) is non-haploid but contains "
					"haploid genotype!", X_vrt.name, S_chrName, X_vrt.pos);
			int a = S_f[0] - '0';
			// With two ALT alleles, a REF call means a third allele, so the whole variant is
			// dropped.
			if (B_twoAlt && a == 0) {
				_triallelic(X_vrt, true);
				_freeVariant(X_vrt);
				return;
			}
			if (B_twoAlt)
				a--;
			// A missing or filtered call stays -9. With one ALT, "2" halts.
			if (S_f[0] != '.' && !B_genoFilt) {
				if (a > 1)
					__halt(S_func, "Too large allele value [%d]", a);
				N_geno = a;
			}
		} else {
			// The phase filters apply only to diploid calls: '|' is phased and '/' is unphased.
			int a1 = S_f[0] - '0';
			int a2 = S_f[2] - '0';
			if (!B_genoFilt) {
				if (X_sw.B_unphasedOnly && S_f[1] == '|')
					B_genoFilt = true;
				else if (X_sw.B_phasedOnly && S_f[1] != '|')
					B_genoFilt = true;
			}
			if (B_twoAlt) {
				// Either allele being REF ('0') makes the variant tri-allelic. Otherwise both
				// codes shift down by one: "1/2" gives 0 + 1 = 1.
				if (S_f[2] == '0' || a1 == 0) {
					_triallelic(X_vrt, false);
					_freeVariant(X_vrt);
					return;
				}
				a1--;
				a2 = S_f[2] - '1';
			}
			// A call with one missing side, such as "./1", is missing as a whole. With one ALT,
			// "1/2" sums to 3 and halts.
			if (S_f[0] != '.' && S_f[2] != '.' && !B_genoFilt) {
				if (a1 + a2 > 2)
					__halt(S_func, "Too large allele value [%d]", a1 + a2);
				N_geno = a1 + a2;
			}
		}
		// Indices in Na_missIdx are kept-sample indices, matching the Xa_sample order.
		Na_g.push_back((signed char)N_geno);
		if (N_geno == -9)
			Na_missIdx.push_back((unsigned)Na_g.size() - 1);
	}

	// 15. Store
	for (unsigned k : Na_missIdx) {
		// Missing counts are applied only after every column has parsed, so a variant dropped
		// mid-line as tri-allelic leaves all counts untouched.
		Xa_sample[k]->B_isComplete = -1;
		Xa_sample[k]->N_missGeno++;
		X_vrt.nmis++;
		N_missGeno++;
	}
	// Na_g or Na_d holds exactly one value per kept sample, so the i-th entry goes to
	// Xa_sample[i]'s row.
	for (unsigned i = 0; i < N_sample; i++) {
		if (X_kind == FT_VCF)
			Na_geno[i].push_back(Na_g[i]);
		else
			Na_dose[i].push_back(Na_d[i]);
	}
	Xa_vrt.push_back(X_vrt);
	Ba_vrtMark.push_back(0);
	N_vrt++;
}

} // namespace TORVEL
