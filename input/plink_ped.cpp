// The text PLINK readers with allele characters: PED (with its MAP file, or
// the additive RAW layout); the LGEN reader (input/plink_lgen.cpp) shares its
// variant pass, conversion and helpers. Genotypes are first
// kept as allele-character pairs; once every character of the file is known,
// the coding and the missing character are decided and the pairs are turned
// into allele-2 counts on the thread pool.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>
#include <unordered_map>

#include "core/common.h"
#include "dataset/io_dist.h"
#include "core/option.h"
#include "core/worker.h"
#include "input/plink.h"
#include "input/plink_ped.h"
#include "core/stream.h"
#include "core/exporter.h"
#include "utils/genet.h"
#include "core/memmgr.h"
#include "utils/util.h"

namespace TORVEL {

namespace {

// What a conversion thread met that stops the run.
enum { PEDFAULT_NONE = 0, PEDFAULT_THIRD = 1, PEDFAULT_ACGT = 2 };
// Filled by a conversion thread when it stops. N_kind tells which fields are set: a third allele
// sets N_vrt, N_samp and all three Ca, and an --acgt miss sets N_vrt, Ca[0] and N_which.
struct xPedFault {
	int N_kind = PEDFAULT_NONE;
	unsigned N_vrt = 0;       // kept index of the variant
	unsigned N_samp = 0;      // data index of the sample (third allele)
	char Ca[3] = { 0, 0, 0 }; // the three alleles, or the untranslatable one
	int N_which = 0;          // 1st or 2nd allele (--acgt)
};

// Result record of one conversion thread: its missing genotypes, per sample
// and in total, merged by the coordinating thread after the pass.
struct xPedThread {
	// Missing genotypes this thread counted, only for variants it finished converting.
	uint64_t N_miss = 0;
	// Missing genotypes per data index k. It is sized to N_sample before the pass and summed
	// across threads afterwards.
	std::vector<unsigned> Na_sampMiss;
	xPedFault X_fault;
};

// Line ends are the terminating null and the carriage-return or newline that a read line may still
// carry.
inline bool _isLineEnd(char C) { return !C || C == '\r' || C == '\n'; }

} // namespace

// Cuts the next token in place and advances Sp. Blanks, tabs and C_sep (when nonzero) split
// tokens. A '\r' or '\n' ending a token is overwritten with '\0' but not stepped past, so the next
// call returns null. Example: on "A C\n" the calls return "A", then "C", then null.
char* _tok(char*& Sp, char C_sep)
{
	// Leading blanks and separators are skipped, so runs of them count as one split.
	while (*Sp == ' ' || *Sp == '\t' || (C_sep && *Sp == C_sep))
		Sp++;
	if (_isLineEnd(*Sp))
		return nullptr;
	char* Sp_start = Sp;
	while (!_isLineEnd(*Sp) && *Sp != ' ' && *Sp != '\t' && !(C_sep && *Sp == C_sep))
		Sp++;
	// Sp is advanced past a blank or separator only, never past the line end.
	if (*Sp) {
		bool B_end = *Sp == '\r' || *Sp == '\n';
		*Sp = '\0';
		if (!B_end)
			Sp++;
	}
	return Sp_start;
}

// Identifier columns before the rest of a line: one when --sepid or --nofid applies, otherwise FID
// and IID.
unsigned _idColumns()
{
	cOption* Cp_opt = OPTION();
	return (Cp_opt->S_sepid || Cp_opt->B_nofid == 1) ? 1 : 2;
}

/*
 * Variants
 */

void cPlinkIO::_loadPED_countVariant(const char* S_path, char B_isRaw, const char* S_rest)
{
	static const char* const S_func = "_loadPED_countVariant";
	cOption* Cp_opt = OPTION();
	// Taken as true when --varresize was assigned at all, whatever its value.
	const bool B_resize = Cp_opt->isAssigned("varresize") != 0;
	N_vrt = N_vrtOrig = 0;
	Ba_vrtMark.clear();
	Xa_vrt.clear();

	// Keeps the candidates whose flag is 0: exact --varresize selection
	// among them first when asked (RAW and --nomap variants)
	auto fn_fix = [&](std::vector<xVariant>& Xa_cand, std::vector<char>& Ba_excl,
		bool B_select) {
		// Only the not yet excluded candidates take part in the draw, and losers are flagged in
		// Ba_excl. The target comes from the full candidate count.
		if (B_select && B_resize) {
			std::vector<size_t> Na_kept;
			for (size_t i = 0; i < Xa_cand.size(); i++)
				if (!Ba_excl[i])
					Na_kept.push_back(i);
			uint64_t n = plinkResizeTarget(Xa_cand.size());
			if (n < Na_kept.size()) {
				std::vector<char> Ba_pick = plinkDrawSubset(Na_kept.size(), n);
				for (size_t q = 0; q < Na_kept.size(); q++)
					if (!Ba_pick[q])
						Ba_excl[Na_kept[q]] = 1;
			} else
				__notice(1, S_func, "# of loaded variants in dataset[%llu] is larger than the "
					"number of variants to be resized[%llu] so the dataset will not be resized\n",
					(unsigned long long)Na_kept.size(), (unsigned long long)n);
		}
		// Ba_vrtMark gets one flag per candidate in file order, kept or not, so it is indexed by
		// original column. Excluded names are freed here because nothing else holds them.
		for (size_t i = 0; i < Xa_cand.size(); i++) {
			Ba_vrtMark.push_back(Ba_excl[i]);
			if (Ba_excl[i]) {
				delete[] Xa_cand[i].name;
				continue;
			}
			Xa_vrt.push_back(Xa_cand[i]);
			N_vrt++;
		}
		// N_vrtOrig counts every candidate, and N_vrt only the kept ones.
		N_vrtOrig = (unsigned)Xa_cand.size();
	};

	std::vector<xVariant> Xa_cand;
	std::vector<char> Ba_excl;

	// RAW: the header names the variant columns
	if (B_isRaw) {
		std::string S_hdr = S_rest ? S_rest : "";
		char* Sp = &S_hdr[0];
		// _loadPED has already cut the header's first token, so these five complete the six
		// leading header columns skipped before the variant names.
		for (int i = 0; i < 5; i++)
			if (!_tok(Sp))
				break;
		for (char* Sp_tok; (Sp_tok = _tok(Sp));) {
			xVariant X;
			// RAW columns carry no chromosome or allele text, so chromosome 0 and alleles '0'/'1'
			// are set.
			X.chr = 0;
			X.al1 = '0';
			X.al2 = '1';
			X.name = _newText(Sp_tok, "plink", "input/plink_ped.cpp", __LINE__);
			Ba_excl.push_back(_filterVariantPosition(X) ? 1 : 0);
			Xa_cand.push_back(X);
		}
		fn_fix(Xa_cand, Ba_excl, true);
		__notice(1, S_func, "Variant loaded [MAP format] [%u/%u] chosen\n", N_vrt, N_vrtOrig);
		return;
	}

	// PED: the allele columns of the first data line
	uint64_t N_pedVrt = 0;
	// LGEN passes a null rest, so the variant count then comes from the MAP file alone.
	bool B_fromPed = S_rest != nullptr;
	if (B_fromPed) {
		std::string S_line = S_rest;
		char* Sp = &S_line[0];
		// Columns before the genotypes. Example: two identifiers, two parents, sex and phenotype
		// give 6, and fewer tokens on the first line halt.
		unsigned N_samp = _idColumns() + (Cp_opt->B_noparent == 1 ? 0 : 2) +
			(Cp_opt->B_nosex == 1 ? 0 : 1) + (Cp_opt->B_nopheno == 1 ? 0 : 1);
		for (unsigned c = 0; c < N_samp; c++)
			if (!_tok(Sp))
				plinkHalt(S_func, INVL_FILE_INCMPL, plinkErrText(INVL_FILE_INCMPL,
					S_pedDesc.c_str(), S_pedPath.c_str(), 1));
		char C_sep = Cp_opt->S_sepallele ? Cp_opt->S_sepallele[0] : 0;
		uint64_t N_tok = 0;
		while (_tok(Sp, C_sep))
			N_tok++;
		if (Cp_opt->B_consecallele == 1)
			N_pedVrt = N_tok;
		else {
			// Without --consecallele each variant takes two tokens. Example: 10 allele tokens give
			// 5 variants, while 9 halt.
			if (N_tok % 2)
				__halt(S_func, "Allele count is not the even!%s",
					plinkWhere(S_pedPath, 1).c_str());
			N_pedVrt = N_tok / 2;
		}
		__verbose(1, S_func, "Number of columns found [%llu], sex [%d] fid [%d] pheno [%d] "
			"parent [%d]\n", (unsigned long long)(N_tok + N_samp), Cp_opt->B_nosex == 1,
			_idColumns() == 1, Cp_opt->B_nopheno == 1, Cp_opt->B_noparent == 1);
	}

	// --nomap: numbered variants without positions
	if (Cp_opt->B_nomap == 1) {
		// --nomap needs the PED column count, which LGEN does not provide.
		if (X_fileType == FT_LGEN)
			__halt_format(S_func, CANT_OPT_W_OTHEROPT, "--nomap", "--lgen");
		if (Cp_opt->S_map)
			__halt_format(S_func, CANT_OPT_W_OTHEROPT, "--nomap", "--map");
		__output("WARNING", 31, 1, S_func, "--nomap found, [%llu] variants will named "
			"sequentially, and other will be set to default\n", (unsigned long long)N_pedVrt);
		for (uint64_t v = 0; v < N_pedVrt; v++) {
			xVariant X;
			X.chr = 0;
			// Under --indel the allele fields are left for the allele texts gathered later.
			if (Cp_opt->B_indel != 1) {
				X.al1 = '1';
				X.al2 = '2';
			}
			X.name = _newText("VARIANT_" + std::to_string((unsigned long long)v + 1), "plink",
				"input/plink_ped.cpp", __LINE__);
			Xa_cand.push_back(X);
			Ba_excl.push_back(0);
		}
		fn_fix(Xa_cand, Ba_excl, true);
		__notice(1, S_func, "Variant loaded [MAP format] [%u/%u] chosen\n", N_vrt, N_vrtOrig);
		return;
	}
	// A PED line with no genotype columns yields zero variants without reading a MAP file.
	if (B_fromPed && !N_pedVrt) {
		__notice(1, S_func, "Variant loaded [MAP format] [0/0] chosen\n");
		return;
	}

	// MAP file: chromosome, name, genetic distance, position (BIM columns 1-4)
	std::string S_map = Cp_opt->S_map ? Cp_opt->S_map : otherExt(S_path, "map");
	cStrFile C_map(S_map.c_str(), "MAP file");
	std::string S_line;
	uint64_t N_line = 0;
	const int N_auto = Cp_opt->N_autoCount;
	// Blank lines are skipped but still counted, so messages quote the MAP file's own line
	// numbers.
	while (C_map.gets(S_line)) {
		N_line++;
		if (plinkBlankLine(S_line))
			continue;
		char* Sp = &S_line[0];
		const char* S_chr = _tok(Sp);
		const char* S_name = S_chr ? _tok(Sp) : nullptr;
		const char* S_gdist = S_name ? _tok(Sp) : nullptr;
		const char* S_pos = S_gdist ? _tok(Sp) : nullptr;
		// A line with fewer than four columns halts.
		if (!S_pos)
			plinkHalt(S_func, INVL_FILE_GENERAL, plinkErrText(INVL_FILE_GENERAL, "MAP",
				S_map.c_str(), "Unexpected end of line") + plinkWhere(S_map, N_line));
		xVariant X;
		X.chr = plinkChr(S_chr);
		double R_gdist = 0.0;
		if (!kd_isReal(S_gdist, &R_gdist))
			plinkHalt(S_func, INVL_FILE_INVALID_DESC, plinkErrText(INVL_FILE_INVALID_DESC,
				"MAP file", S_map.c_str(), "genetic distance", S_gdist, (int)N_line));
		X.gdist = R_gdist;
		X.pos = plinkPosition(S_func, S_name, S_pos, S_map, N_line);
		X.name = _newText(S_name, "plink", "input/plink_ped.cpp", __LINE__);
		char B_excl = 0;
		if (autoOnlyDrops(X.chr))
			B_excl = 1;
		// --sexonly drops chromosome codes below 1 and every code up to the autosome count.
		if (Cp_opt->B_sexonly == 1 && (X.chr < 1 || X.chr <= N_auto))
			B_excl = 1;
		if (_filterVariantPosition(X))
			B_excl = 1;
		Xa_cand.push_back(X);
		Ba_excl.push_back(B_excl);
	}
	C_map.close();
	const uint64_t L = Xa_cand.size();
	// For PED the MAP lines must match the genotype columns one to one. Names are freed before
	// halting.
	if (B_fromPed && L != N_pedVrt) {
		for (xVariant& X : Xa_cand)
			delete[] X.name;
		plinkHalt(S_func, INVL_NVRTMAP_W_NVRTPED, plinkErrText(INVL_NVRTMAP_W_NVRTPED, (int)L,
			(int)N_pedVrt) + " [" + S_map + "] [" + S_pedPath + "]");
	}
	// --varresize: a random subset of the lines (as for a BIM file), the
	// target taken from the PED columns (the MAP lines for LGEN)
	if (B_resize && L) {
		// The resize target comes from the PED column count when there is one. The two are equal
		// here after the check above.
		uint64_t n = plinkResizeTarget(B_fromPed ? N_pedVrt : L);
		if (n < L) {
			std::vector<char> Ba_pick = plinkDrawSubset(L, n);
			for (uint64_t i = 0; i < L; i++)
				if (!Ba_pick[i])
					Ba_excl[i] = 1;
		} else
			__notice(1, S_func, "# of variants in dataset[%llu] is larger than the number of "
				"variants to be resized[%llu] so the dataset will not be resized\n",
				(unsigned long long)L, (unsigned long long)n);
	}
	// false: the --varresize draw, if any, was already made above over all lines.
	fn_fix(Xa_cand, Ba_excl, false);
	__notice(1, S_func, "Variant loaded [MAP format] [%u/%u] chosen\n", N_vrt, N_vrtOrig);
}

/*
 * Samples and genotypes
 */

void cPlinkIO::_pedSampleColumns(xSample* Xp, unsigned k, const char* S_pheno, uint64_t N_line)
{
	// Named after the caller so that messages point to the genotype reader.
	static const char* const S_func = "_loadPED_SNVmain";
	cOption* Cp_opt = OPTION();
	// A sample with neither parent record is a founder.
	if (!Xp->Xp_pat && !Xp->Xp_mat) {
		Ba_isFounder[k] = 1;
		N_founder++;
	}
	// Data index k is the order of storing, so Xa_sample[k] and Na_sampLine[k] describe the same
	// sample.
	Xp->N_idx = (int)k;
	Xa_sample.push_back(Xp);
	Na_sampLine.push_back(N_line);
	if (Cp_opt->B_nopheno == 1 || !S_pheno)
		return;
	// Without --mispheno the text "-9" marks a missing phenotype.
	const char* S_mis = Cp_opt->S_mispheno ? Cp_opt->S_mispheno : "-9";
	if (!strcmp(S_pheno, S_mis)) {
		Ra_pheno[0][k] = KALDEN_NA_REAL;
		__notice(1, S_func, "Missing phenotype [%s] sample [%s:%s]\n", S_pheno,
			Xp->S_FID.c_str(), Xp->S_IID.c_str());
		return;
	}
	double R_val = 0.0;
	bool B_num = kd_isReal(S_pheno, &R_val);
	// The case and control codes are stored as they are, and a non-numeric value halts. Any other
	// number is stored and marks phenotype 0 continuous, for example 1.5 when the codes are 2 and
	// 1.
	if (B_num && (R_val == (double)Cp_opt->N_phenoCase || R_val == (double)Cp_opt->N_phenoCtrl))
		Ra_pheno[0][k] = R_val;
	else if (!B_num)
		__halt(S_func, "Phenotype [%s] for sample [%s] looks invalid%s", S_pheno,
			Xp->S_FID.c_str(), plinkWhere(S_pedPath, N_line).c_str());
	else {
		Ra_pheno[0][k] = R_val;
		Ba_isCont[0] = 1;
	}
}

namespace {

// The columns of a data line before the genotypes: the record of the line,
// its phenotype token (null when absent or --nopheno) and the rest.
struct xLineHead {
	std::string S_FID, S_IID;
	// Null when the line ends before the phenotype column or when --nopheno applies.
	char* Sp_pheno = nullptr;
	// Null when the identifiers could not be read, which makes the genotype readers read nothing.
	char* Sp_rest = nullptr;
};

void _lineHead(char* S_line, xLineHead& X)
{
	cOption* Cp_opt = OPTION();
	// The returned pointer is where the identifier columns end. On null every field keeps its
	// empty default.
	char* Sp = loadFIDIID(S_line, X.S_FID, X.S_IID);
	if (!Sp)
		return;
	// The end of the line is recorded before cutting, so Sp_rest never points past that
	// terminator.
	char* Sp_end = Sp + strlen(Sp);
	if (Cp_opt->B_noparent != 1) {
		_tok(Sp);
		_tok(Sp);
	}
	if (Cp_opt->B_nosex != 1)
		_tok(Sp);
	if (Cp_opt->B_nopheno != 1)
		X.Sp_pheno = _tok(Sp);
	X.Sp_rest = Sp <= Sp_end ? Sp : Sp_end;
}

// Start of a data line in pass 2: null when its sample was excluded in pass
// 1; otherwise its record, with the line head read and the sample columns
// stored under data index k.
xSample* _pedLineStart(cPlinkIO& C, char* S_line, unsigned N_lineIdx, uint64_t N_line,
	const char* S_func, xLineHead& X_head, unsigned& k)
{
	// Exclusion flags are indexed by data-line order from pass 1, not by data index.
	if (C.Xp_pedRun->Ba_sampExcl[N_lineIdx])
		return nullptr;
	// Built in _loadPED from each sample's N_oidx. A kept line without a record is an internal
	// inconsistency and halts.
	xSample* Xp = C.Xp_pedRun->Xa_byLine[N_lineIdx];
	if (!Xp)
		__halt(S_func, "No sample registered for line [%u] of [%s]", N_lineIdx + 1,
			C.S_pedPath.c_str());
	_lineHead(S_line, X_head);
	// Kept samples receive consecutive data indices in file order.
	k = (unsigned)C.Xa_sample.size();
	C._pedSampleColumns(Xp, k, X_head.Sp_pheno, N_line);
	return Xp;
}

} // namespace

// Reads one PED or RAW data line into row k. Returns 1 when the line's sample was excluded in pass
// 1, and 0 after a full row. RAW tokens go straight into Na_data as counts, while PED pairs go
// into Na_rawAllele for later conversion.
int cPlinkIO::_loadPED_SNVmain(char* S_line, unsigned N_lineIdx, uint64_t N_line, char B_isRaw,
	char* Ba_seen)
{
	static const char* const S_func = "_loadPED_SNVmain";
	cOption* Cp_opt = OPTION();
	xPedRun& X_run = *Xp_pedRun;
	xLineHead X_head;
	unsigned k = 0;
	xSample* Xp = _pedLineStart(*this, S_line, N_lineIdx, N_line, S_func, X_head, k);
	if (!Xp)
		return 1;

	// Every column is read, including excluded ones, and the totals are checked against both V and
	// N_vrt at the end.
	const unsigned V = N_vrtOrig;
	const std::vector<char>& Ba_vrtExcl = X_run.Ba_vrtExcl;
	uint64_t N_read = 0, N_keptRead = 0;
	char* Sp = X_head.Sp_rest;
	bool B_half = false;
	if (Sp && B_isRaw) {
		// Without --misgeno the missing token is "0". That text only matters for non-numeric
		// tokens, because digits are parsed first.
		const char* S_mis = Cp_opt->S_misgeno ? Cp_opt->S_misgeno : "0";
		signed char* Na_row = Na_data[k];
		unsigned m = 0;
		for (char* Sp_tok; (Sp_tok = _tok(Sp)); N_read++) {
			// Columns past V or flagged as excluded are consumed but not stored.
			if (N_read >= V || Ba_vrtExcl[N_read])
				continue;
			uint64_t j = N_keptRead++;
			// An all-digit token loses leading zeros and counts only as the single digits 0 to 2,
			// so "002" gives 2 and "3" stays -9. A token with other characters must match the
			// missing text after its leading digits, ignoring case, or the run halts.
			size_t N_dig = strspn(Sp_tok, "0123456789");
			signed char N_geno = -9;
			if (N_dig && !Sp_tok[N_dig]) {
				const char* Sp_num = Sp_tok;
				while (*Sp_num == '0' && Sp_num[1])
					Sp_num++;
				if (!Sp_num[1] && *Sp_num <= '2')
					N_geno = (signed char)(*Sp_num - '0');
			} else if (strcasecmp(Sp_tok + N_dig, S_mis))
				__halt(S_func, "Input [%s] looks like RAW file, but non-numeric character [%s] "
					"found in line [%d]!%s", S_pedPath.c_str(), Sp_tok, (int)N_lineIdx,
					plinkWhere(S_pedPath, N_line).c_str());
			Na_row[j] = N_geno;
			if (N_geno == -9) {
				m++;
				Xa_vrt[j].nmis++;
				N_missGeno++;
				Xp->B_isComplete = -1;
			}
		}
		// The genotyping-rate rule is applied only to a complete row, with m its missing count.
		if (N_read == V && N_keptRead == N_vrt) {
			bool B_was = Ba_sampMark[k] != 0;
			_applyGenoRate(k, m, _genoRateRule());
			// A sample newly marked by the rule and missing at every kept variant is listed. The
			// exporter is created on the first such sample and deleted by _loadPED.
			if (!B_was && Ba_sampMark[k] && m == N_vrt) {
				if (!X_run.Cp_allMiss) {
					X_run.Cp_allMiss = cExporter::summon("allmiss.sample.lst", 0,
						EXPORT_DEFAULT);
					__output("OUTPUT", 36, 1, S_func, "Sample with all missing genotypes found, "
						"it will exported to [%s.allmiss.sample.lst]\n", outPrefix());
				}
				X_run.Cp_allMiss->fmt("%s\t%s\n", Xp->S_FID.c_str(), Xp->S_IID.c_str());
			}
		}
	} else if (Sp) {
		const char C_sep = Cp_opt->S_sepallele ? Cp_opt->S_sepallele[0] : 0;
		const bool B_consec = Cp_opt->B_consecallele == 1;
		// Null only if no pair buffer was allocated.
		uint16_t* Na_row = Na_rawAllele ? Na_rawAllele[k] : nullptr;
		auto fn_bad = [&](const char* S_tok) {
			plinkHalt(S_func, INVL_ALLELEFORMAT, plinkErrText(INVL_ALLELEFORMAT,
				(int)(N_read + 1), (int)(N_lineIdx + 1), S_tok) + plinkWhere(S_pedPath, N_line));
		};
		for (;; N_read++) {
			char C1, C2;
			// With --consecallele each token holds both alleles, as in "AG".
			if (B_consec) {
				char* Sp_tok = _tok(Sp);
				if (!Sp_tok)
					break;
				if (strlen(Sp_tok) != 2)
					fn_bad(Sp_tok);
				C1 = Sp_tok[0];
				C2 = Sp_tok[1];
			} else {
				char* Sp_a = _tok(Sp, C_sep);
				if (!Sp_a)
					break;
				if (strlen(Sp_a) != 1)
					fn_bad(Sp_a);
				char* Sp_b = _tok(Sp, C_sep);
				// A first allele without a second sets B_half, which halts below.
				if (!Sp_b) {
					B_half = true;
					break;
				}
				if (strlen(Sp_b) != 1)
					fn_bad(Sp_b);
				C1 = Sp_a[0];
				C2 = Sp_b[0];
			}
			C1 = _upper(C1);
			C2 = _upper(C2);
			// Only 7-bit characters are accepted, because Ba_seen and the count tables have 128
			// entries.
			if ((unsigned char)C1 >= 128 || (unsigned char)C2 >= 128) {
				char S_pair[3] = { C1, C2, 0 };
				fn_bad(S_pair);
			}
			// Excluded columns are validated above but not stored or marked as seen.
			if (N_read >= V || Ba_vrtExcl[N_read])
				continue;
			uint64_t j = N_keptRead++;
			Ba_seen[(int)C1] = 1;
			Ba_seen[(int)C2] = 1;
			// First allele in the high byte and second in the low byte, so 'A','G' gives 0x4147. A
			// zero byte never comes from a read pair and later means unfilled.
			Na_row[j] = (uint16_t)(((unsigned)(unsigned char)C1 << 8) | (unsigned char)C2);
		}
	}
	// Any shortfall or surplus of columns, or a lone trailing allele, halts with the expected and
	// read counts.
	if (B_half || N_read != V || N_keptRead != N_vrt)
		plinkHalt(S_func, INVL_NVRTOFSAMPLE, plinkErrText(INVL_NVRTOFSAMPLE, X_head.S_FID.c_str(),
			X_head.S_IID.c_str(), (int)V, (int)N_vrt, (int)N_read, (int)N_keptRead) +
			plinkWhere(S_pedPath, N_line));
	return 0;
}

// Codes one allele pair of variant X as '1'/'2' by text. The first distinct text seen for the
// variant becomes indel1 and code '1', and the second becomes indel2 and code '2'. Comparisons
// ignore case. A third text sets B_multiAllele to 1 and code 0. Example: "AT" then "A" on a first
// line gives ('1','2').
uint16_t _indelPair(xVariant& X, const char* S_a, const char* S_b, const std::string& S_path,
	uint64_t N_line)
{
	const char* S_mis = OPTION()->S_misgeno ? OPTION()->S_misgeno : "0";
	bool B_ma = !strcasecmp(S_a, S_mis), B_mb = !strcasecmp(S_b, S_mis);
	// Both alleles missing give "00", which the conversion reads as missing because the coding
	// step fixes '0' as the missing character under --indel.
	if (B_ma && B_mb)
		return (uint16_t)(('0' << 8) | '0');
	if (B_ma || B_mb)
		plinkHalt("_indelSub", CANT_ONEALLELE_MISSING, plinkErrText(CANT_ONEALLELE_MISSING,
			X.name, (int)N_line) + plinkWhere(S_path, N_line));
	unsigned Na_code[2];
	const char* Sa[2] = { S_a, S_b };
	for (int t = 0; t < 2; t++) {
		if (!X.indel1) {
			X.indel1 = strdup(Sa[t]);
			Na_code[t] = '1';
		} else if (!strcasecmp(Sa[t], X.indel1))
			Na_code[t] = '1';
		else if (!X.indel2) {
			X.indel2 = strdup(Sa[t]);
			Na_code[t] = '2';
		} else if (!strcasecmp(Sa[t], X.indel2))
			Na_code[t] = '2';
		else {
			X.B_multiAllele = 1;
			Na_code[t] = 0;
		}
	}
	return (uint16_t)((Na_code[0] << 8) | Na_code[1]);
}

// Marks X with B_multiAllele 2 when --snvonly or --indelonly rejects it. A variant counts as SNV
// when each stored text is one character other than "-". Variants already multi-allelic are left
// as they are.
void _markIndelKind(xVariant& X)
{
	cOption* Cp_opt = OPTION();
	if (X.B_multiAllele)
		return;
	bool B_snv = true;
	for (const char* S : { (const char*)X.indel1, (const char*)X.indel2 })
		if (S && (strlen(S) != 1 || !strcmp(S, "-")))
			B_snv = false;
	if ((Cp_opt->B_snvonly == 1 && !B_snv) || (Cp_opt->B_indelonly == 1 && B_snv))
		X.B_multiAllele = 2;
}

// The --indel counterpart of _loadPED_SNVmain for PED lines, using the same return values. Each
// pair goes through _indelPair, so Xa_vrt collects the allele texts of each kept variant.
int cPlinkIO::_loadPED_INDELmain(char* S_line, unsigned N_lineIdx, uint64_t N_line,
	char* Ba_seen)
{
	static const char* const S_func = "_loadPED_INDELmain";
	cOption* Cp_opt = OPTION();
	xPedRun& X_run = *Xp_pedRun;
	xLineHead X_head;
	unsigned k = 0;
	xSample* Xp = _pedLineStart(*this, S_line, N_lineIdx, N_line, S_func, X_head, k);
	if (!Xp)
		return 1;

	const unsigned V = N_vrtOrig;
	const char C_sep = Cp_opt->S_sepallele ? Cp_opt->S_sepallele[0] : 0;
	uint64_t N_read = 0, N_keptRead = 0;
	bool B_half = false;
	char* Sp = X_head.Sp_rest;
	while (Sp) {
		char* Sp_a = _tok(Sp, C_sep);
		if (!Sp_a)
			break;
		// The call before has already consumed the separator, so the second allele is cut by
		// blanks alone.
		char* Sp_b = _tok(Sp);
		if (!Sp_b) {
			B_half = true;
			break;
		}
		if (N_read < V && !X_run.Ba_vrtExcl[N_read]) {
			uint64_t j = N_keptRead++;
			// Masking keeps the marks inside the 128 entries of Ba_seen.
			Ba_seen[(unsigned char)_upper(Sp_a[0]) & 127] = 1;
			Ba_seen[(unsigned char)_upper(Sp_b[0]) & 127] = 1;
			// j counts kept columns, so it indexes Xa_vrt and the row alike.
			Na_rawAllele[k][j] = _indelPair(Xa_vrt[j], Sp_a, Sp_b, S_pedPath, N_line);
		}
		N_read++;
	}
	if (B_half || N_read != V || N_keptRead != N_vrt)
		plinkHalt(S_func, INVL_NVRTOFSAMPLE, plinkErrText(INVL_NVRTOFSAMPLE, X_head.S_FID.c_str(),
			X_head.S_IID.c_str(), (int)V, (int)N_vrt, (int)N_read, (int)N_keptRead) +
			plinkWhere(S_pedPath, N_line));
	return 0;
}

// Builds one zero-filled store of N_samp*N_vrt pairs and a row table pointing into it. Zero marks
// a pair no line filled. Any previous row table is freed.
void _allocPairs(std::vector<uint16_t>& Na_store, uint16_t**& Na_rows, unsigned N_samp,
	unsigned N_vrt, const char* S_func)
{
	const uint64_t N_cells = (uint64_t)N_samp * (uint64_t)N_vrt;
	// Halts if the cell count overflowed 64 bits.
	if (N_vrt && N_cells / N_vrt != N_samp)
		__halt_format(S_func, FAIL_MEMALLOC, (int)-1, S_func, __LINE__);
	try {
		Na_store.assign((size_t)N_cells, 0);
		delete[] Na_rows;
		// At least one row pointer is allocated, so the table is never a zero-length array.
		Na_rows = new uint16_t*[N_samp ? N_samp : 1];
	} catch (const std::bad_alloc&) {
		// The reported size is in bytes, two per pair, or -1 when that exceeds the int range.
		__halt_format(S_func, FAIL_MEMALLOC, (int)(N_cells * 2 > 0x7fffffffULL ? -1 :
			(int)(N_cells * 2)), S_func, __LINE__);
	}
	for (unsigned k = 0; k < N_samp; k++)
		Na_rows[k] = Na_store.data() + (size_t)k * N_vrt;
}

void cPlinkIO::_loadPED(const char* S_path)
{
	static const char* const S_func = "_loadPED";
	cOption* Cp_opt = OPTION();
	const bool B_indel = Cp_opt->B_indel == 1;

	// 1. The file, with ".ped" appended when the name alone does not open
	std::string S_ped = S_path ? S_path : "";
	cStrFile C_ped;
	if (C_ped.open(S_ped.c_str(), "PED/RAW file", 1)) {
		S_ped += ".ped";
		C_ped.open(S_ped.c_str(), "PED/RAW file", 0);
	}
	S_pedPath = S_ped;
	S_pedDesc = "PED file";
	std::unique_ptr<xPedRun> Xp_run(new xPedRun);
	Xp_pedRun = Xp_run.get();

	// 2. The first line: RAW header or the first PED line (empty and blank
	// lines are skipped everywhere in the file)
	std::string S_first;
	// A file with no non-blank line halts.
	if (!C_ped.getsFilled(S_first))
		plinkHalt(S_func, NULL_PEDCONTENTS, plinkErrText(NULL_PEDCONTENTS, S_ped.c_str()));
	const uint64_t N_firstLine = C_ped.lineNo();
	std::string S_work = S_first;
	char* Sp = &S_work[0];
	const char* Sp_tok0 = _tok(Sp);
	const std::string S_tok0 = Sp_tok0 ? Sp_tok0 : "";
	const char* S_hdrKey = (Cp_opt->B_nofid == 1 || Cp_opt->S_sepid) ? "IID" : "FID";
	// RAW is recognised by its header's first token, "FID", or "IID" when only one identifier
	// column is used.
	const char B_raw = S_tok0 == S_hdrKey ? 1 : 0;
	{
		// The first line needs at least two tokens.
		char* Sp_probe = Sp;
		if (!Sp_tok0 || !_tok(Sp_probe))
			plinkHalt(S_func, INVL_PLINK_INPUT, plinkErrText(INVL_PLINK_INPUT, S_ped.c_str()) +
				plinkWhere(S_ped, N_firstLine));
	}
	Xp_run->B_raw = B_raw;
	if (B_raw) {
		S_pedDesc = "RAW file";
		__notice(1, S_func, "Input file is RAW file of PLINK\n");
		__notice(1, S_func, "All variants will treated as autosomal variants\n");
		if (Cp_opt->S_incrange || Cp_opt->S_filrange)
			__notice(1, S_func, "--incrange and --filrange will be ignored since RAW file does "
				"not have range info\n");
		if (B_indel)
			__halt_format(S_func, CANT_OPT_W_SOMESTATE, "--indel", "input is PLINK RAW format");
		// A non-null Ba_acgt means an --acgt table was given.
		if (Ba_acgt)
			__halt_format(S_func, CANT_OPT_W_SOMESTATE, "--acgt", "input is PLINK RAW format");
	}

	// 3. Variants
	if (B_raw) {
		// The header after its first token
		std::string S_rest = S_first;
		char* Sp_r = &S_rest[0];
		_tok(Sp_r);
		_loadPED_countVariant(S_ped.c_str(), 1, Sp_r);
	} else
		_loadPED_countVariant(S_ped.c_str(), 0, S_first.c_str());

	// 4. Pass 1: the samples
	S_sampPath = S_ped;
	N_sample = N_sampOrig = 0;
	Ba_sampMark.clear();
	// Both passes start at the first data line, so for RAW the header is skipped again after each
	// rewind.
	auto fn_rewind = [&]() {
		C_ped.rewind();
		if (!B_raw)
			return;
		std::string S_skip;
		C_ped.getsFilled(S_skip);
	};
	{
		fn_rewind();
		std::string S_line;
		while (C_ped.getsFilled(S_line)) {
			// N_sampOrig is the data-line index, which becomes the sample's N_oidx.
			_loadRealTimeFamData(&S_line[0], N_sampOrig, C_ped.lineNo());
			N_sampOrig++;
		}
	}
	__notice(1, S_func, "Sample loaded [PED format] [%u/%u] chosen\n", N_sample, N_sampOrig);
	_registMissingFounder();

	// 5. Marks by kept index, the dataset, the pair buffer
	Xp_run->Ba_sampExcl = Ba_sampMark;
	Xp_run->Ba_vrtExcl = Ba_vrtMark;
	Ba_sampMark.assign(N_sample, 0);
	Ba_vrtMark.assign(N_vrt, 0);
	N_gindDropped = 0;
	N_missGeno = 0;
	_initMemories(0);
	// Lines whose sample has no record keep a null entry, which _pedLineStart rejects.
	Xp_run->Xa_byLine.assign(N_sampOrig, nullptr);
	for (auto& X_it : Xm_sample)
		if (X_it.second.N_oidx >= 0 && (unsigned)X_it.second.N_oidx < N_sampOrig)
			Xp_run->Xa_byLine[(size_t)X_it.second.N_oidx] = &X_it.second;
	// RAW rows are stored as counts directly in Na_data, so no pair buffer is needed.
	if (!B_raw)
		_allocPairs(Na_pairStore, Na_rawAllele, N_sample, N_vrt, S_func);

	// 6. Pass 2: samples, phenotypes, genotypes
	char Ba_seen[128] = { 0 };
	// Pass 2 recounts founders and rebuilds Xa_sample in kept order.
	N_founder = 0;
	Xa_sample.clear();
	Na_sampLine.clear();
	{
		fn_rewind();
		std::string S_line;
		unsigned N_idx = 0, N_kept = 0;
		// Stops at the number of lines counted in pass 1.
		while (N_idx < N_sampOrig && C_ped.getsFilled(S_line)) {
			const uint64_t N_line = C_ped.lineNo();
			int N_ret = B_indel ?
				_loadPED_INDELmain(&S_line[0], N_idx, N_line, Ba_seen) :
				_loadPED_SNVmain(&S_line[0], N_idx, N_line, B_raw, Ba_seen);
			N_idx++;
			if (!N_ret && ++N_kept % 10 == 0)
				__notice(0, S_func, "%u samples retrieved\r", N_kept);
		}
	}
	C_ped.close();
	if (Xp_run->Cp_allMiss) {
		delete Xp_run->Cp_allMiss;
		Xp_run->Cp_allMiss = nullptr;
	}
	__notice(1, S_func, "%u samples retrieved\n", (unsigned)Xa_sample.size());
	// Pass 2 must store exactly the samples kept in pass 1.
	if (Xa_sample.size() != N_sample)
		__halt(S_func, "SYSERR: Sample size should be %d, but insufficient%s", (int)N_sample,
			plinkWhere(S_ped, 0).c_str());

	// 7. PED: coding, conversion, exclusions and the genotyping rate
	if (!B_raw) {
		if (B_indel)
			for (xVariant& X : Xa_vrt)
				_markIndelKind(X);
		_loadPED_asAdditive(Ba_seen);
		_pedExcludeAndRate();
	}
	Xp_pedRun = nullptr;
}

/*
 * Coding detection and conversion
 */

int cPlinkIO::calcMAFv2(int N_idxThread, void* Vp_reader, void* Vp_range, void* Vp_result)
{
	// Thread body for one range of kept variants. Vp_result is an array of xPedThread indexed by
	// thread. Each variant column is written by one thread only, while per-sample misses go into
	// the thread's own vector.
	cPlinkIO* Cp = static_cast<cPlinkIO*>((cIO*)Vp_reader);
	const xRangeSlot* Xp_range = (const xRangeSlot*)Vp_range;
	xPedThread& X_thr = ((xPedThread*)Vp_result)[N_idxThread];
	const char C_mis = Cp->C_misAllele;
	const unsigned N = Cp->N_sample;
	const bool B_indel = OPTION()->B_indel == 1;
	const char* Ba_table = B_indel ? nullptr : Cp->Ba_acgt;
	uint16_t** Na_pair = Cp->Na_rawAllele;
	signed char** Na_geno = Cp->Na_data;
	unsigned* Na_sampMiss = X_thr.Na_sampMiss.data();

	for (unsigned j = Xp_range->N_start; j < Xp_range->N_end; j++) {
		xVariant& X = Cp->Xa_vrt[j];
		// Multi-allelic variants are excluded afterwards, and their column holds no genotype.
		if (X.B_multiAllele) {
			// Excluded afterwards; its column holds no genotype
			for (unsigned k = 0; k < N; k++)
				Na_geno[k][j] = -9;
			continue;
		}
		// 1. Missing pairs, allele counts in order of first appearance
		unsigned Na_cnt[128] = { 0 };
		char Ca_order[2] = { 0, 0 };
		int N_al = 0;
		unsigned N_miss = 0;
		for (unsigned k = 0; k < N; k++) {
			const uint16_t N_p = Na_pair[k][j];
			const char C_a = (char)(N_p >> 8), C_b = (char)(N_p & 0xff);
			// A zero byte means a pair never filled, or code 0 from _indelPair. Either byte equal
			// to C_misAllele also counts as missing.
			if (!C_a || !C_b || C_a == C_mis || C_b == C_mis) {
				Na_geno[k][j] = -9;
				Na_sampMiss[k]++;
				N_miss++;
				continue;
			}
			const char Ca_pair[2] = { C_a, C_b };
			for (int t = 0; t < 2; t++) {
				const char C = Ca_pair[t];
				// The third distinct allele is recorded and the thread returns, leaving the rest
				// of its range unconverted. The coordinating thread then halts.
				if (!Na_cnt[(int)C]) {
					if (N_al == 2) {
						// A third allele: recorded for the coordinating thread
						xPedFault& X_f = X_thr.X_fault;
						X_f.N_kind = PEDFAULT_THIRD;
						X_f.N_vrt = j;
						X_f.N_samp = k;
						X_f.Ca[0] = Ca_order[0];
						X_f.Ca[1] = Ca_order[1];
						X_f.Ca[2] = C;
						return 0;
					}
					Ca_order[N_al++] = C;
				}
				Na_cnt[(int)C]++;
			}
		}
		// Only variants completed before any fault add to the counts.
		X_thr.N_miss += N_miss;
		X.nmis += N_miss;

		// 2. Allele 2 the less frequent (the first seen on a tie)
		char C_al1 = 0, C_al2 = 0;
		if (N_al == 2) {
			// Allele 2 is the less frequent one. Example: A seen first with count 3 and G with
			// count 5 gives A as allele 2, and on a 4:4 tie the first seen, A, is allele 2.
			const bool B_second = Na_cnt[(int)Ca_order[1]] < Na_cnt[(int)Ca_order[0]];
			C_al2 = B_second ? Ca_order[1] : Ca_order[0];
			C_al1 = B_second ? Ca_order[0] : Ca_order[1];
		} else if (N_al == 1)
			C_al2 = Ca_order[0];
		// With no allele seen both stay 0: an allele nobody carries is
		// written "0" by every export

		// 3. Stored alleles: texts under --indel (codes '1'/'2'), else the
		// characters, translated through the --acgt table
		if (B_indel) {
			// Under --indel the codes stand for indel1/indel2. When allele 2 is code '1' the texts
			// are swapped, so that indel2 always holds allele 2.
			if (C_al2 == '1') {
				char* S_t = X.indel1;
				X.indel1 = X.indel2;
				X.indel2 = S_t;
			}
			X.al1 = X.al2 = 0;
		} else {
			char Ca_out[2] = { C_al1, C_al2 };
			if (Ba_table)
				for (int t = 0; t < 2; t++) {
					const char C = Ca_out[t];
					if (!C)
						continue;
					const char C_tr = Ba_table[(int)C];
					// A character without a table entry records an --acgt fault and stops the
					// thread.
					if (!C_tr) {
						xPedFault& X_f = X_thr.X_fault;
						X_f.N_kind = PEDFAULT_ACGT;
						X_f.N_vrt = j;
						X_f.Ca[0] = C;
						X_f.N_which = t + 1;
						return 0;
					}
					Ca_out[t] = C_tr;
				}
			X.al1 = Ca_out[0];
			X.al2 = Ca_out[1];
		}

		// 4. Copies of allele 2
		for (unsigned k = 0; k < N; k++) {
			const uint16_t N_p = Na_pair[k][j];
			const char C_a = (char)(N_p >> 8), C_b = (char)(N_p & 0xff);
			if (!C_a || !C_b || C_a == C_mis || C_b == C_mis)
				continue;
			// Counts copies of allele 2, from 0 to 2, in each filled pair.
			Na_geno[k][j] = (signed char)((C_a == C_al2) + (C_b == C_al2));
		}
	}
	return 0;
}

// Decides the coding and missing character from every character seen, converts all pairs on the
// worker threads, reports the first fault, merges the missing counts and frees the pair buffer.
// Must run after every line has been read, because the missing character depends on the whole
// file.
void cPlinkIO::_loadPED_asAdditive(char* Ba_seen)
{
	static const char* const S_func = "_loadPED_asAdditive";
	cOption* Cp_opt = OPTION();
	const bool B_indel = Cp_opt->B_indel == 1;
	const std::string S_where = plinkWhere(S_pedPath, 0);
	Ba_seen[0] = 0;

	// Halts on the first seen character outside S_ok.
	auto fn_permitted = [&](const char* S_ok, const char* S_coding) {
		for (int c = 1; c < 128; c++)
			if (Ba_seen[c] && !strchr(S_ok, c))
				plinkHalt(S_func, INVL_PEDCHAR, plinkErrText(INVL_PEDCHAR, S_pedPath.c_str(),
					S_coding, "non-permitted characters", (char)c) + S_where);
	};
	auto fn_multiMissing = [&](const char* S_coding, const char* S_which) {
		plinkHalt(S_func, INVL_PEDMISCHAR, plinkErrText(INVL_PEDMISCHAR, S_pedPath.c_str(),
			S_coding, "multiple missing characters", S_which) + S_where);
	};

	// 1. Coding and missing character. Allele texts (--indel) arrive as the
	// codes '1'/'2' with "00" for missing.
	char C_mis;
	if (B_indel)
		C_mis = '0';
	else if (Ba_seen[(int)'1']) {
		fn_permitted("01234N", "1/2/3/4");
		if (Ba_seen[(int)'2'] || Ba_seen[(int)'3']) {
			if (Ba_seen[(int)'0']) {
				if (Ba_seen[(int)'N'])
					fn_multiMissing("1/2/3/4", "0 and N");
				C_mis = '0';
			} else
				C_mis = Ba_seen[(int)'N'] ? 'N' : '-';
			__notice(1, S_func, " ::: PED file, 1234 coding, Missing char %c :::\n", C_mis);
		} else {
			C_mis = Ba_seen[(int)'N'] ? 'N' : '-';
			__notice(1, S_func, " ::: PED file, 0/1 coding, Missing char %c :::\n", C_mis);
		}
	} else {
		const bool B_di = Ba_seen[(int)'D'] || Ba_seen[(int)'I'];
		const char* S_coding = B_di ? "A/C/G/T & D/I" : "A/C/G/T";
		fn_permitted(B_di ? "0ACDGINT" : "0ACGNT", S_coding);
		if (Ba_seen[(int)'0'] + Ba_seen[(int)'3'] + Ba_seen[(int)'N'] >= 2)
			fn_multiMissing(S_coding, "at least 2 of 0/3/N");
		// '-' is outside every permitted set, so with it only unfilled pairs count as missing.
		C_mis = Ba_seen[(int)'0'] ? '0' : Ba_seen[(int)'N'] ? 'N' : '-';
		__notice(1, S_func, B_di ? " ::: PED file, ACGT & DI coding, Missing char %c :::\n" :
			" ::: PED file, ACGT coding, Missing char %c :::\n", C_mis);
	}
	// Read by calcMAFv2 on every thread.
	C_misAllele = C_mis;

	// 2. The conversion, one share of variants per thread
	if (N_sample && !Na_rawAllele)
		__halt(S_func, "SYSERR: Sample size should be %d, but insufficient", (int)N_sample);
	const int N_thr = WORKER()->getThreadCount();
	// At least one record exists, so the single-thread path below has a slot.
	std::vector<xPedThread> Xa_thr((size_t)(N_thr > 0 ? N_thr : 1));
	for (xPedThread& X : Xa_thr)
		X.Na_sampMiss.assign(N_sample, 0);
	if (N_vrt) {
		if (N_thr > 0)
			WORKER()->run(calcMAFv2, forAllVariant_equal, (cIO*)this, Xa_thr.data(),
				sizeof(xRangeSlot));
		else {
			// Without worker threads one slot covers all kept variants.
			xRangeSlot X_slot = { 0, N_vrt, 0 };
			calcMAFv2(0, (cIO*)this, &X_slot, Xa_thr.data());
		}
	}

	// 3. A stop met by a thread: the first variant that has one
	const xPedFault* Xp_fault = nullptr;
	for (const xPedThread& X : Xa_thr)
		if (X.X_fault.N_kind && (!Xp_fault || X.X_fault.N_vrt < Xp_fault->N_vrt))
			Xp_fault = &X.X_fault;
	if (Xp_fault) {
		const xVariant& X = Xa_vrt[Xp_fault->N_vrt];
		if (Xp_fault->N_kind == PEDFAULT_THIRD) {
			const unsigned k = Xp_fault->N_samp;
			// LGEN fills Na_sampLine with zeros, and the message then carries no line.
			const uint64_t N_line = k < Na_sampLine.size() ? Na_sampLine[k] : 0;
			const char* Ca = Xp_fault->Ca;
			__halt(S_func, "Variant [%s] have more than two [%d] alleles at variant of sample "
				"[%s]! [ %c(%d) %c(%d) %c(%d) ]%s", X.name, 3, Xa_sample[k]->S_IID.c_str(),
				Ca[0], (int)Ca[0], Ca[1], (int)Ca[1], Ca[2], (int)Ca[2],
				plinkWhere(S_pedPath, N_line).c_str());
		}
		__halt("code2acgt", "%s allele [code %d] in variant [%s] is not in --acgt%s",
			Xp_fault->N_which == 1 ? "1st" : "2nd", (int)(unsigned char)Xp_fault->Ca[0], X.name,
			S_where.c_str());
	}

	// 4. Missing counts merged in thread order
	uint64_t N_total = 0;
	for (const xPedThread& X : Xa_thr)
		N_total += X.N_miss;
	N_missGeno = N_total;
	for (unsigned k = 0; k < N_sample; k++) {
		unsigned m = 0;
		for (const xPedThread& X : Xa_thr)
			m += X.Na_sampMiss[k];
		// The per-sample total is the sum of every thread's count.
		Xa_sample[k]->N_missGeno = m;
		if (m)
			Xa_sample[k]->B_isComplete = -1;
	}
	__notice(0, S_func, "%u variants converted\r", N_vrt);
	if (!N_missGeno)
		B_fullGeno = 1;

	// 5. The pairs are no longer needed
	delete[] Na_rawAllele;
	Na_rawAllele = nullptr;
	std::vector<uint16_t>().swap(Na_pairStore);
}

// Excludes every variant flagged multi-allelic, then applies the genotyping-rate rule to each
// sample not already marked. Only kind 1, more than two alleles, is listed in allelic.excl.lst,
// while kind 2 from --snvonly/--indelonly is excluded silently.
void cPlinkIO::_pedExcludeAndRate()
{
	static const char* const S_func = "_loadPED";
	unsigned N_multi = 0;
	cExporter* Cp_out = nullptr;
	for (unsigned j = 0; j < N_vrt; j++) {
		xVariant& X = Xa_vrt[j];
		if (!X.B_multiAllele)
			continue;
		if (X.B_multiAllele == 1) {
			if (!Cp_out)
				Cp_out = cExporter::summon("allelic.excl.lst", 0, EXPORT_DEFAULT);
			Cp_out->fmt("%s\n", X.name);
			N_multi++;
		}
		// A variant already marked is not counted twice in N_vrtMarked.
		if (!Ba_vrtMark[j]) {
			Ba_vrtMark[j] = 1;
			N_vrtMarked++;
		}
	}
	delete Cp_out;
	if (N_multi)
		__output("OUTPUT", 36, 1, S_func, "[%u] variants will be excluded because they have more "
			"than two alleles, the list is exported to [%s.allelic.excl.lst]\n", N_multi,
			outPrefix());
	// Missing counts come from _loadPED_asAdditive, so this must run after it.
	const int N_rateRule = _genoRateRule();
	for (unsigned k = 0; k < N_sample; k++)
		if (!Ba_sampMark[k])
			_applyGenoRate(k, Xa_sample[k]->N_missGeno, N_rateRule);
}

} // namespace TORVEL
