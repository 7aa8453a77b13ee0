// Dataset merge: the merge list, the allele comparison, the genotype modes,
// one source into the target, and the pedigree records of added samples.
#include "input/merge.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unordered_map>

#include "core/common.h"
#include "core/option.h"
#include "core/stream.h"
#include "dataset/table.h"
#include "core/memmgr.h"
#include "core/timer.h"

namespace TORVEL {

namespace {

// Source tag passed with the function name and line to the allocators in this file.
const char* const S_mergeSrc = "input/merge";

// Companion options of the merge-list lines, with their typed members.
struct xCompanion {
	const char* S_name;
	// A pointer to member, so one routine can null the typed field of any companion on the single
	// cOption object.
	char* cOption::*Sp_member;
};
// The three companions; the constructor's saved copies are indexed in this same order.
const xCompanion Xa_companion[3] = {
	{ "fam", &cOption::S_fam },
	{ "bim", &cOption::S_bim },
	{ "map", &cOption::S_map },
};

// Clears both the option's assigned state and its typed field, so a path from the user or from an
// earlier merge-list line is not read as this line's companion.
void _unassignCompanion(const xCompanion& X)
{
	cOption* Cp_opt = OPTION();
	Cp_opt->setUnassigned(X.S_name);
	Cp_opt->*X.Sp_member = nullptr;
}

// Assigns the text, then refreshes the typed member of the same name; both calls go by option
// name, not by the member pointer.
void _assignCompanion(const char* S_name, const std::string& S_value)
{
	cOption* Cp_opt = OPTION();
	Cp_opt->assign(S_name, S_value.c_str(), 1);
	Cp_opt->refreshMember(S_name);
}

// A one-character allele is missing when it is NUL or '.'; unlike indel text, the character '0' is
// a real allele here.
inline bool _misChar(char C)
{
	return C == 0 || C == '.';
}

// Indel text is missing when null, empty or exactly "0".
inline bool _misText(const char* S)
{
	return !S || !S[0] || !strcmp(S, "0");
}

// 0 when either allele is missing, -1 when they are equal, +1 when they
// differ.
int _cmpAllele(const xVariant& X_t, int N_t, const xVariant& X_s, int N_s, char B_indel)
{
	// Indel texts compare case-insensitively, single-character alleles exactly. Example: target
	// A/G against source G/A gives c11=+1, c12=-1, c21=-1, c22=+1.
	if (B_indel) {
		const char* S_t = N_t == 1 ? X_t.indel1 : X_t.indel2;
		const char* S_s = N_s == 1 ? X_s.indel1 : X_s.indel2;
		if (_misText(S_t) || _misText(S_s))
			return 0;
		return strcasecmp(S_t, S_s) ? 1 : -1;
	}
	char C_t = N_t == 1 ? X_t.al1 : X_t.al2;
	char C_s = N_s == 1 ? X_s.al1 : X_s.al2;
	if (_misChar(C_t) || _misChar(C_s))
		return 0;
	return C_t == C_s ? -1 : 1;
}

// An allele as text for messages and the error list ("<NA>" when missing).
std::string _alleleText(const xVariant& X, int N_which, char B_indel)
{
	// Used both for the warnings and for the rows of the error table.
	if (B_indel) {
		const char* S = N_which == 1 ? X.indel1 : X.indel2;
		return _misText(S) ? std::string("<NA>") : std::string(S);
	}
	char C = N_which == 1 ? X.al1 : X.al2;
	return _misChar(C) ? std::string("<NA>") : std::string(1, C);
}

// Indel texts are copied with _mallocText because merge releases a target's indel text with free
// before replacing it.
char* _dupMalloc(const char* S)
{
	return S ? _mallocText(S, "merge", S_mergeSrc, __LINE__) : nullptr;
}

// Names and annotations are copied with _newText.
char* _dupNew(const char* S)
{
	return S ? _newText(S, "merge", S_mergeSrc, __LINE__) : nullptr;
}

// A copy of a source variant record with its own texts.
xVariant _copyVariant(const xVariant& X_src)
{
	// The struct copy shares the source's text pointers, so each one is replaced by a copy the
	// target owns; the source dataset is deleted after its merge. nmis is zeroed because merge
	// recounts it over the merged rows.
	xVariant X = X_src;
	X.name = _dupNew(X_src.name);
	X.anno = _dupNew(X_src.anno);
	X.indel1 = _dupMalloc(X_src.indel1);
	X.indel2 = _dupMalloc(X_src.indel2);
	X.nmis = 0;
	return X;
}

// Only 0, 1, 2 and -9 pass, so the flip 2 - g keeps a passing call in 0..2.
void _checkGenotype(signed char N_g)
{
	if (N_g != 0 && N_g != 1 && N_g != 2 && N_g != -9)
		__halt("merge", "Invalid genotype [%d] found", (int)N_g);
}

template <class L>
void _addOnce(L& Xa_list, xSample* Xp)
{
	// Linear search by pointer; lists stay free of duplicates even when a child or founder is
	// reached twice.
	if (std::find(Xa_list.begin(), Xa_list.end(), Xp) == Xa_list.end())
		Xa_list.push_back(Xp);
}

// Mates are matched by individual ID rather than by pointer.
void _addMate(xSample* Xp_to, xSample* Xp_mate)
{
	for (xSample* Xp : Xp_to->Xp_mates)
		if (Xp->S_IID == Xp_mate->S_IID)
			return;
	Xp_to->Xp_mates.push_back(Xp_mate);
}

// Finds the family, or creates it with its FID filled in; a found family is left unchanged.
xFamily& _family(cIO* Cp_io, const std::string& S_FID)
{
	auto X_it = Cp_io->Xm_family.find(S_FID);
	if (X_it != Cp_io->Xm_family.end())
		return X_it->second;
	xFamily& X_fam = Cp_io->Xm_family[S_FID];
	X_fam.S_FID = S_FID;
	return X_fam;
}

bool _isSep(char C)
{
	// Space, tab and comma all separate fields, and runs of them count as one separator.
	return C == ' ' || C == '\t' || C == ',';
}

bool _isEnd(char C)
{
	// A field ends at NUL, CR or LF, so a trailing "\r" from a DOS line never becomes part of a
	// path.
	return C == 0 || C == '\r' || C == '\n';
}

// The fields of a merge-list line: the path first (possibly empty), then
// the non-empty fields after it.
std::vector<std::string> _fields(const std::string& S_line)
{
	// Always holds at least the path, so Sa[0] is valid for any line. Example: "a.bed
	// a.bim,,a.fam\r" gives ["a.bed", "a.bim", "a.fam"]; " a.bed" gives ["", "a.bed"], since the
	// path ends at the leading space.
	std::vector<std::string> Sa;
	const char* Sp = S_line.c_str();
	const char* Sp_end = Sp + S_line.size();
	const char* Sp_at = Sp;
	while (Sp_at < Sp_end && !_isSep(*Sp_at) && !_isEnd(*Sp_at))
		Sp_at++;
	Sa.emplace_back(Sp, Sp_at - Sp);
	while (Sp_at < Sp_end && !_isEnd(*Sp_at)) {
		while (Sp_at < Sp_end && _isSep(*Sp_at))
			Sp_at++;
		const char* Sp_tok = Sp_at;
		while (Sp_at < Sp_end && !_isSep(*Sp_at) && !_isEnd(*Sp_at))
			Sp_at++;
		if (Sp_at > Sp_tok)
			Sa.emplace_back(Sp_tok, Sp_at - Sp_tok);
	}
	return Sa;
}

} // namespace

/*
 * Modes and alleles
 */

const char* mergeModeName(int N_mode)
{
	// Names for messages; any mode outside 1..5 gets the invalid name.
	switch (N_mode) {
	case 1: return "Consensus call";
	case 2: return "Overwrite missing only";
	case 3: return "Overwrite all non-missing";
	case 4: return "Do not overwrite";
	case 5: return "Always overwrite";
	default: return "Invalid merge mode";
	}
}

// A null text means mode 1. Any other text must be a whole decimal number within plus or minus one
// million, or the run halts: "3" gives 3, "3x" halts. A number such as 9 passes here and is
// refused by cMergeIO.
int mergeModeOf(const char* S_text)
{
	if (!S_text)
		return 1;
	char* Sp_end = nullptr;
	errno = 0;
	long N = strtol(S_text, &Sp_end, 10);
	if (!S_text[0] || !Sp_end || *Sp_end || errno || N < -1000000 || N > 1000000)
		__halt("runMerge", "Invalid merge mode [%s] assigned", S_text);
	return (int)N;
}

xAlleleMatch compareAlleles(const xVariant& X_t, const xVariant& X_s, char B_indel)
{
	const int c11 = _cmpAllele(X_t, 1, X_s, 1, B_indel);
	const int c12 = _cmpAllele(X_t, 1, X_s, 2, B_indel);
	const int c21 = _cmpAllele(X_t, 2, X_s, 1, B_indel);
	const int c22 = _cmpAllele(X_t, 2, X_s, 2, B_indel);
	xAlleleMatch X;
	// The sum is zero when every pair has a missing side, or when matches and mismatches balance.
	// A/G vs A/G gives -1+1+1-1, not flipped; A/G vs G/A gives +1-1-1+1, flipped; A/G vs A/C sums
	// to 2 and is not compatible.
	if (c11 + c12 + c21 + c22 == 0) {
		X.B_compatible = 1;
		// A first allele missing on one side must not hide a crosswise
		// match: the source then counts the target's other allele
		X.B_flipped = c11 == 1 || (c11 == 0 && (c12 == -1 || c21 == -1));
	} else if (std::abs(c11) + std::abs(c12) + std::abs(c21) + std::abs(c22) == 1 &&
		c11 + c12 + c21 + c22 == 1) {
		// Each knows one allele, and they differ: the source's is the
		// target's other allele, so when the two known ones sit in the
		// same place the source counts the target's first allele
		X.B_compatible = 1;
		// Example: target A/., source G/. gives only c11=+1, so the pair is flipped and the
		// source's G becomes the target's missing second allele. Any other pattern returns X as
		// constructed.
		X.B_flipped = c11 == 1 || c22 == 1;
	}
	return X;
}

const char* alleleClashType(const xVariant& X_t, const xVariant& X_s, char B_indel)
{
	// Called only for pairs that compareAlleles refused. For indels only the first texts are
	// compared, with null taken as empty.
	if (B_indel) {
		const char* S_t = X_t.indel1 ? X_t.indel1 : "";
		const char* S_s = X_s.indel1 ? X_s.indel1 : "";
		return strcasecmp(S_t, S_s) ? "UNMATCH" : "TRIALLELIC";
	}
	if (X_t.al1 != X_s.al1)
		return "UNMATCH";
	// The label depends only on the low four bits of the XOR of the two second alleles, with equal
	// first alleles; the returned spelling is written to the error table as it stands.
	int N_low = ((unsigned char)X_t.al2 ^ (unsigned char)X_s.al2) & 0x0F;
	return (N_low == 4 || N_low == 5) ? "FILPPED" : "TRIALLELIC";
}

// N_T is the target call, N_P the source call, and -9 is missing. Only mode 1 reads or writes
// N_state, the per-sample, per-column flag that the caller keeps across every merge-list line.
signed char mergeGenotype(int N_mode, signed char N_T, signed char N_P, int& N_state)
{
	switch (N_mode) {
	case 1:
		// Example in mode 1: T=-9, state 0, P=1 gives 1 and state 1. A later P=2 gives -9, and a
		// further P=2 leaves -9, because a set state stops a missing call from being filled again.
		if (N_T == -9) {
			if (N_state == 0) {
				N_T = N_P;
				N_state = 1;
			}
		} else if (N_P != N_T) {
			N_T = -9;
			N_state = 1;
		}
		return N_T;
	case 2:
		return N_T == -9 ? N_P : N_T;
	case 3:
		return N_P != -9 ? N_P : N_T;
	case 4:
		return N_T;
	case 5:
		return N_P;
	default:
		__halt("merge", "Invalid merge mode [%d] assigned\n", N_mode);
	}
}

/*
 * One source
 */

void merge(const char* S_path, cIO* Cp_t, cIO* Cp_s, std::vector<std::map<int, int> >& Xa_cons,
	int N_mode)
{
	static const char* const S_func = "merge";
	// Char-valued flag, passed on to every allele routine below.
	const char B_indel = OPTION()->B_indel == 1;
	if (N_mode < 1 || N_mode > 5)
		__halt(S_func, "Invalid merge mode [%d] assigned\n", N_mode);
	// The target must have genotype rows and no dosage matrix; rows of both sides are rebuilt
	// below.
	if ((Cp_t->N_sample && !Cp_t->Na_data) || Cp_t->Ra_dosage)
		__halt(S_func, "The dataset to merge into holds no genotype rows, cannot merge [%s]",
			S_path);
	if (Cp_s->N_sample && !Cp_s->Na_data)
		__halt(S_func, "Dataset [%s] holds no genotype rows, cannot merge it", S_path);

	// 1. Phenotype kinds (a dataset without phenotypes is a kind of its own)
	const int N_kindT = Cp_t->N_pheno ? (Cp_t->Ba_isCont && Cp_t->Ba_isCont[0] ? 1 : 0) : -1;
	// Kind -1 means no phenotypes, 1 means a continuous first phenotype, 0 any other. The two
	// datasets must agree, so both have phenotypes or neither does.
	const int N_kindS = Cp_s->N_pheno ? (Cp_s->Ba_isCont && Cp_s->Ba_isCont[0] ? 1 : 0) : -1;
	if (N_kindT != N_kindS)
		__halt(S_func, "Phenotype type is different each other, cannot proceed!");
	if (Cp_t->N_pheno > 1)
		__output("WARNING", 31, 1, S_func, "The dataset has [%u] phenotypes, the merge with [%s] "
			"keeps the first one only\n", Cp_t->N_pheno, S_path);

	// 2. Target variants by name; a repeated name stands for its last place
	const unsigned N_oldS = Cp_t->N_sample, N_oldV = Cp_t->N_vrt;
	// Only target names are keyed; a null name is keyed as "". A name repeated in the source that
	// the target lacks is appended once for each occurrence.
	std::unordered_map<std::string, unsigned> Xm_vrt;
	for (unsigned v = 0; v < N_oldV; v++)
		Xm_vrt[Cp_t->Xa_vrt[v].name ? Cp_t->Xa_vrt[v].name : ""] = v;

	// 3-4. Columns, flips and incompatible variants
	const unsigned N_srcV = Cp_s->N_vrt;
	// Na_col maps each source variant to its column in the merged rows, and Ba_flip says whether
	// its calls are counted as 2 - g.
	std::vector<unsigned> Na_col(N_srcV);
	std::vector<char> Ba_flip(N_srcV, 0);
	std::vector<std::pair<unsigned, unsigned> > Xa_bad;
	unsigned N_added = 0;
	for (unsigned i = 0; i < N_srcV; i++) {
		const xVariant& X_s = Cp_s->Xa_vrt[i];
		auto X_it = Xm_vrt.find(X_s.name ? X_s.name : "");
		// A new variant is appended to Xa_vrt at once, while N_vrt keeps the old count until the
		// install step; its column is the old width plus its rank among the added variants.
		if (X_it == Xm_vrt.end()) {
			Cp_t->Xa_vrt.push_back(_copyVariant(X_s));
			Na_col[i] = N_oldV + N_added++;
			continue;
		}
		const unsigned t = X_it->second;
		xVariant& X_t = Cp_t->Xa_vrt[t];
		xAlleleMatch X_m = compareAlleles(X_t, X_s, B_indel);
		if (!X_m.B_compatible) {
			Xa_bad.emplace_back(i, t);
			// Every clash is recorded, but only the first five are printed, followed by one notice
			// for the sixth.
			if (Xa_bad.size() <= 5)
				__output("WARNING", 31, 1, S_func, "Allele definition is not compatible! "
					"src[%s,%s] new[%s,%s]\n", _alleleText(X_t, 1, B_indel).c_str(),
					_alleleText(X_t, 2, B_indel).c_str(), _alleleText(X_s, 1, B_indel).c_str(),
					_alleleText(X_s, 2, B_indel).c_str());
			else if (Xa_bad.size() == 6)
				__output("WARNING", 31, 1, S_func, "More than five errors found in allele "
					"matching...\n");
			continue;
		}
		Na_col[i] = t;
		Ba_flip[i] = X_m.B_flipped;
		// A target that knows one allele takes the other from the source:
		// the source allele that stands in its place
		if (B_indel) {
			char** Sa_t[2] = { &X_t.indel1, &X_t.indel2 };
			const char* Sa_take[2] = { X_m.B_flipped ? X_s.indel2 : X_s.indel1,
				X_m.B_flipped ? X_s.indel1 : X_s.indel2 };
			for (int a = 0; a < 2; a++)
				if (_misText(*Sa_t[a]) && !_misText(Sa_take[a])) {
					free(*Sa_t[a]);
					*Sa_t[a] = _dupMalloc(Sa_take[a]);
				}
		} else {
			char* Ca_t[2] = { &X_t.al1, &X_t.al2 };
			const char Ca_take[2] = { X_m.B_flipped ? X_s.al2 : X_s.al1,
				X_m.B_flipped ? X_s.al1 : X_s.al2 };
			for (int a = 0; a < 2; a++)
				if (_misChar(*Ca_t[a]) && !_misChar(Ca_take[a]))
					*Ca_t[a] = Ca_take[a];
		}
	}
	if (!Xa_bad.empty()) {
		{
			// The inner block ends the exporter's scope before __halt, after every clash has been
			// written.
			cTableExporter C_err("variant.err.lst", "ssssss", "List of erronous variants", 0, 6,
				"VARIANT", "ORIG_AL1", "ORIG_AL2", "ALT_AL1", "ALT_AL2", "TYPE");
			for (const auto& X_b : Xa_bad) {
				const xVariant& X_s = Cp_s->Xa_vrt[X_b.first];
				const xVariant& X_t = Cp_t->Xa_vrt[X_b.second];
				C_err.write(6, X_s.name ? X_s.name : "", _alleleText(X_t, 1, B_indel),
					_alleleText(X_t, 2, B_indel), _alleleText(X_s, 1, B_indel),
					_alleleText(X_s, 2, B_indel), alleleClashType(X_t, X_s, B_indel));
			}
		}
		__halt(S_func, "Found that [%d] variants have uncompatible alleles, stop!",
			(int)Xa_bad.size());
	}
	const unsigned N_newV = N_oldV + N_added;

	// 6. Samples: target sample -> source data index, source sample -> new index
	const unsigned N_srcS = (unsigned)Cp_s->Xa_sample.size();
	// Samples are matched by individual ID only. A target record with no data index below N_oldS,
	// such as a pedigree placeholder, is treated as added. Added samples take indices N_oldS,
	// N_oldS+1, … in source order, the order _mergePedigree follows when it appends them.
	std::vector<int> Na_srcOf(N_oldS, -1);
	std::vector<unsigned> Na_newIdx(N_srcS);
	std::vector<char> Ba_new(N_srcS, 0);
	unsigned N_newCount = 0;
	for (unsigned k = 0; k < N_srcS; k++) {
		const xSample* Xp_s = Cp_s->Xa_sample[k];
		auto X_it = Cp_t->Xm_sample.find(Xp_s->S_IID);
		if (X_it != Cp_t->Xm_sample.end() && X_it->second.N_idx != -1 &&
			(unsigned)X_it->second.N_idx < N_oldS) {
			Na_srcOf[(size_t)X_it->second.N_idx] = (int)k;
			Na_newIdx[k] = (unsigned)X_it->second.N_idx;
		} else {
			Na_newIdx[k] = N_oldS + N_newCount++;
			Ba_new[k] = 1;
		}
	}
	const unsigned N_newS = N_oldS + N_newCount;

	// 7. Sizes
	__notice(1, S_func, "Dataset is resized to [%d * %d] to [%d * %d]\n", (int)N_oldS, (int)N_oldV,
		(int)N_newS, (int)N_newV);
	// Grown only, so the consensus states of earlier merge-list lines are kept.
	if (Xa_cons.size() < N_newS)
		Xa_cons.resize(N_newS);

	// 8. The first phenotype of each sample
	std::vector<double> Ra_phe(N_newS, KALDEN_NAN);
	const bool B_pheno = Cp_t->N_pheno && Cp_t->Ra_pheno;
	if (B_pheno) {
		for (unsigned i = 0; i < N_oldS; i++)
			Ra_phe[i] = Cp_t->Ra_pheno[0][i];
		for (unsigned k = 0; k < N_srcS; k++)
			if (Ba_new[k])
				Ra_phe[Na_newIdx[k]] = Cp_s->Ra_pheno ? Cp_s->Ra_pheno[0][k] : KALDEN_NA_REAL;
	}

	// 9. Rows of the target's samples
	signed char** Na_rows = _newZeroArray<signed char*>(N_newS, S_func, S_mergeSrc, __LINE__);
	for (unsigned i = 0; i < N_oldS; i++) {
		// Each merged row keeps the old calls, starts every added column at -9, and then takes the
		// source calls.
		signed char* Na_row = (signed char*)_sseAlloc(N_newV, 1, S_func, S_mergeSrc, __LINE__);
		memcpy(Na_row, Cp_t->Na_data[i], N_oldV);
		memset(Na_row + N_oldV, -9, N_newV - N_oldV);
		const int N_src = Na_srcOf[i];
		if (N_src >= 0) {
			const signed char* Na_s = Cp_s->Na_data[N_src];
			std::map<int, int>& Xm_state = Xa_cons[i];
			for (unsigned v = 0; v < N_srcV; v++) {
				signed char N_P = Na_s[v];
				_checkGenotype(N_P);
				if (Ba_flip[v] && N_P != -9)
					N_P = (signed char)(2 - N_P);
				const unsigned c = Na_col[v];
				// Added columns were -9, so the source call is taken directly with no merge rule.
				if (c >= N_oldV)
					Na_row[c] = N_P;
				else if (N_mode == 1)
					Na_row[c] = mergeGenotype(N_mode, Na_row[c], N_P, Xm_state[(int)c]);
				else {
					int N_unused = 0;
					Na_row[c] = mergeGenotype(N_mode, Na_row[c], N_P, N_unused);
				}
			}
			// Each source and target row is dropped as soon as it has been copied.
			Cp_s->dropGenoRow((size_t)N_src);
		}
		Cp_t->dropGenoRow(i);
		Na_rows[i] = Na_row;
	}

	// 10. Rows of the added samples
	for (unsigned k = 0; k < N_srcS; k++) {
		if (!Ba_new[k])
			continue;
		signed char* Na_row = (signed char*)_sseAlloc(N_newV, 1, S_func, S_mergeSrc, __LINE__);
		memset(Na_row, -9, N_newV);
		const signed char* Na_s = Cp_s->Na_data[k];
		for (unsigned v = 0; v < N_srcV; v++) {
			signed char N_P = Na_s[v];
			_checkGenotype(N_P);
			// Added samples have no target calls, so every source call is written, flipped where
			// needed.
			Na_row[Na_col[v]] = Ba_flip[v] && N_P != -9 ? (signed char)(2 - N_P) : N_P;
		}
		Cp_s->dropGenoRow(k);
		Na_rows[Na_newIdx[k]] = Na_row;
	}

	// 11. Every sample has its phenotype
	if (B_pheno)
		for (unsigned i = 0; i < N_newS; i++)
			if (std::isnan(Ra_phe[i]))
				__halt(S_func, "SYSERR: [%d]th phenotype is incomplete!", (int)i);

	// 12. Install
	if (B_pheno) {
		// Only the first phenotype survives: the matrix, the continuous flags and the phenotype
		// records are cut down to one.
		char B_cont = Cp_t->Ba_isCont ? Cp_t->Ba_isCont[0] : 0;
		deallocMatrix(Cp_t->Ra_pheno, Cp_t->N_pheno, (void*)1);
		Cp_t->Ra_pheno = _sseMatrix(1, N_newS);
		memcpy(Cp_t->Ra_pheno[0], Ra_phe.data(), sizeof(double) * N_newS);
		Cp_t->N_pheno = 1;
		delete[] Cp_t->Ba_isCont;
		Cp_t->Ba_isCont = _newZeroArray<char>(1, S_func, S_mergeSrc, __LINE__);
		Cp_t->Ba_isCont[0] = B_cont;
		if (Cp_t->Xa_pheno.size() > 1)
			Cp_t->Xa_pheno.resize(1);
	}
	// Every old row is released: what is left is the array and any block
	Cp_t->releaseGenoRows();
	Cp_t->Na_data = Na_rows;
	Cp_t->N_sample = N_newS;
	Cp_t->N_vrt = N_newV;

	// 13. Sample records, data indices, founders and families
	_mergePedigree(S_path, Cp_t, Cp_s);
	if (Cp_t->Xa_sample.size() != N_newS)
		__halt(S_func, "SYSERR: [%d] samples expected after the merge, [%d] found", (int)N_newS,
			(int)Cp_t->Xa_sample.size());
	for (unsigned k = 0; k < N_srcS; k++)
		if (Cp_t->Xa_sample[Na_newIdx[k]]->S_IID != Cp_s->Xa_sample[k]->S_IID)
			__halt(S_func, "SYSERR: Sample [%s] is not at its merged row [%u]",
				Cp_s->Xa_sample[k]->S_IID.c_str(), Na_newIdx[k]);

	// Covariates: added samples have none
	if (Cp_t->N_cov && Cp_t->Ra_cov) {
		// The GxE settings are copied by value before the covariate buffer is replaced, then put
		// back when there are any.
		const std::vector<int> Ia_gxe = Cp_t->Ia_gxeCov;
		const std::vector<std::string> Sa_gxe = Cp_t->Sa_gxeCov;
		const unsigned N_cov = Cp_t->N_cov;
		double** Ra_cov = _sseMatrix(N_cov, N_newS);
		for (unsigned c = 0; c < N_cov; c++) {
			memcpy(Ra_cov[c], Cp_t->Ra_cov[c], sizeof(double) * N_oldS);
			for (unsigned i = N_oldS; i < N_newS; i++)
				Ra_cov[c][i] = KALDEN_NA_REAL;
		}
		Cp_t->setCovBuf(N_cov, Ra_cov);
		if (!Ia_gxe.empty())
			Cp_t->setGxeBuf(Ia_gxe, Sa_gxe);
	}

	// Marks: added samples and variants keep the source's
	Cp_t->Ba_sampMark.resize(N_oldS, 0);
	for (unsigned k = 0; k < N_srcS; k++)
		if (Ba_new[k])
			Cp_t->Ba_sampMark.push_back(k < Cp_s->Ba_sampMark.size() ? Cp_s->Ba_sampMark[k] : 0);
	Cp_t->Ba_vrtMark.resize(N_oldV, 0);
	for (unsigned i = 0; i < N_srcV; i++)
		if (Na_col[i] >= N_oldV)
			Cp_t->Ba_vrtMark.push_back(i < Cp_s->Ba_vrtMark.size() ? Cp_s->Ba_vrtMark[i] : 0);
	// Marked counts are the entries that are not zero.
	Cp_t->N_sampMarked = (unsigned)(Cp_t->Ba_sampMark.size() -
		std::count(Cp_t->Ba_sampMark.begin(), Cp_t->Ba_sampMark.end(), 0));
	Cp_t->N_vrtMarked = (unsigned)(Cp_t->Ba_vrtMark.size() -
		std::count(Cp_t->Ba_vrtMark.begin(), Cp_t->Ba_vrtMark.end(), 0));

	// Missing genotypes of the merged data
	Cp_t->N_missGeno = 0;
	for (xVariant& X : Cp_t->Xa_vrt)
		X.nmis = 0;
	for (unsigned i = 0; i < N_newS; i++) {
		const signed char* Na_row = Cp_t->Na_data[i];
		unsigned N_m = 0;
		for (unsigned v = 0; v < N_newV; v++)
			if (Na_row[v] == -9) {
				N_m++;
				Cp_t->Xa_vrt[v].nmis++;
			}
		Cp_t->N_missGeno += N_m;
		Cp_t->Xa_sample[i]->N_missGeno = N_m;
		Cp_t->Xa_sample[i]->B_isComplete = N_m ? -1 : 0;
	}
}

void _mergePedigree(const char* S_path, cIO* Cp_t, cIO* Cp_s)
{
	(void)S_path;
	// Lists of members are kept complete where the target already holds them
	bool B_listed = false;
	for (const auto& X_f : Cp_t->Xm_family)
		B_listed = B_listed || !X_f.second.Na_memberIdx.empty();

	// 1. Records the target lacks, copied without links
	std::vector<std::pair<xSample*, const xSample*> > Xa_copied;
	// Fields are copied, but not parent, child or mate links, which step 2 rebuilds between target
	// records.
	for (const auto& X_it : Cp_s->Xm_sample) {
		if (Cp_t->Xm_sample.count(X_it.first))
			continue;
		const xSample& X_s = X_it.second;
		xSample& X = Cp_t->Xm_sample[X_it.first];
		X.S_FID = X_s.S_FID;
		X.S_IID = X_s.S_IID;
		X.N_sex = X_s.N_sex;
		X.B_isDefined = X_s.B_isDefined;
		X.B_isMissing = X_s.B_isMissing;
		X.B_isProband = X_s.B_isProband;
		X.B_isComplete = X_s.B_isComplete;
		X.N_missGeno = X_s.N_missGeno;
		X.N_oidx = X_s.N_oidx;
		X.N_grpIdx = X_s.N_grpIdx;
		// Twin groups and indices are the source's own numbering
		X.N_idTwin = 0;
		X.N_idx = -1;
		X.N_visited = 0;
		Xa_copied.emplace_back(&X, &X_s);
	}

	// 2. Parents by individual ID; children and mates follow from them
	auto fn_find = [&](const xSample* Xp_src) -> xSample* {
		if (!Xp_src)
			return nullptr;
		auto X_f = Cp_t->Xm_sample.find(Xp_src->S_IID);
		return X_f == Cp_t->Xm_sample.end() ? nullptr : &X_f->second;
	};
	for (auto& X_c : Xa_copied) {
		xSample* Xp = X_c.first;
		xSample* Xp_pat = fn_find(X_c.second->Xp_pat);
		xSample* Xp_mat = fn_find(X_c.second->Xp_mat);
		// Both parents must be found and differ from the child; with only a father known, both
		// links are cleared and the child becomes a founder.
		if (!Xp_pat || !Xp_mat || Xp_pat == Xp || Xp_mat == Xp)
			Xp_pat = Xp_mat = nullptr;
		Xp->Xp_pat = Xp_pat;
		Xp->Xp_mat = Xp_mat;
		if (Xp_pat) {
			_addOnce(Xp_pat->Xp_childs, Xp);
			_addOnce(Xp_mat->Xp_childs, Xp);
			_addMate(Xp_pat, Xp_mat);
			_addMate(Xp_mat, Xp_pat);
		}
	}

	// 3. Families of the copied records
	for (auto& X_c : Xa_copied) {
		xSample* Xp = X_c.first;
		xFamily& X_fam = _family(Cp_t, Xp->S_FID);
		// Only defined records add to the family size; placeholders get counted in step 4 when a
		// data row gives them a line.
		if (Xp->B_isDefined)
			X_fam.N_size++;
		if (!Xp->Xp_pat && !Xp->Xp_mat)
			_addOnce(X_fam.Xp_founders, Xp);
	}

	// 4. Data indices of the added samples, in source order
	const size_t N_old = Cp_t->Xa_sample.size();
	for (const xSample* Xp_s : Cp_s->Xa_sample) {
		xSample& X = Cp_t->Xm_sample.at(Xp_s->S_IID);
		// Samples the target already had keep their index; the rest are appended in source order.
		if (X.N_idx != -1)
			continue;
		X.N_idx = (int)Cp_t->Xa_sample.size();
		Cp_t->Xa_sample.push_back(&X);
		xFamily& X_fam = _family(Cp_t, X.S_FID);
		if (!X.B_isDefined) {
			// A placeholder of the target now has a line of its own
			X.B_isDefined = 1;
			X_fam.N_size++;
		}
		X.B_isMissing = 0;
		if (B_listed)
			X_fam.Na_memberIdx.push_back(X.N_idx);
	}

	// 5. Founder flags of the merged samples
	const size_t N_new = Cp_t->Xa_sample.size();
	if (N_new != N_old) {
		// Old founder flags are copied, and each appended parentless sample is flagged and added
		// to N_founder.
		char* Ba_founder = _newZeroArray<char>(N_new, "_mergePedigree", S_mergeSrc, __LINE__);
		if (Cp_t->Ba_isFounder)
			memcpy(Ba_founder, Cp_t->Ba_isFounder, N_old);
		for (size_t i = N_old; i < N_new; i++) {
			const xSample* Xp = Cp_t->Xa_sample[i];
			if (!Xp->Xp_pat && !Xp->Xp_mat) {
				Ba_founder[i] = 1;
				Cp_t->N_founder++;
			}
		}
		delete[] Cp_t->Ba_isFounder;
		Cp_t->Ba_isFounder = Ba_founder;
	}
}

/*
 * The merge list
 */

cMergeIO::cMergeIO(cIO* Cp_inpTarget, const char* S_list, int N_inpMode)
	: Cp_target(Cp_inpTarget), N_mode(N_inpMode)
{
	static const char* const S_func = "cMergeIO";
	cOption* Cp_opt = OPTION();
	if (N_mode < 1 || N_mode > 5)
		__halt(S_func, "Invalid merge mode [%d] assigned\n", N_mode);

	// 1. The list: a file, or the text as its only line
	const std::string S_text = S_list ? S_list : "";
	{
		cStrFile C_list;
		// An empty text or a failed open makes the text itself the only line, so "a.bed a.bim
		// a.fam" can be given in place of a list file.
		if (S_text.empty() || C_list.open(S_text.c_str(), "Merge list", 1)) {
			__notice(1, S_func, "[%s] seems to not a valid path, try to interpret as a file "
				"set...\n", S_text.c_str());
			Sa_lines.push_back(S_text);
		} else {
			std::string S_line;
			while (C_list.gets(S_line))
				Sa_lines.push_back(S_line);
		}
	}

	// 2. The companions in force, put back afterwards
	std::string Sa_saved[3];
	// Only companions that are assigned and non-null are saved; all three are then cleared so the
	// first line does not inherit them.
	bool Ba_saved[3] = { false, false, false };
	for (int k = 0; k < 3; k++) {
		const char* S_val = Cp_opt->isAssigned(Xa_companion[k].S_name) ?
			Cp_opt->*Xa_companion[k].Sp_member : nullptr;
		if (S_val) {
			Sa_saved[k] = S_val;
			Ba_saved[k] = true;
		}
		_unassignCompanion(Xa_companion[k]);
	}

	// 3-4. One consensus map per target sample, then every line
	Xa_consensus.assign(Cp_target->N_sample, std::map<int, int>());
	for (size_t l = 0; l < Sa_lines.size(); l++)
		_mergeLine(Sa_lines[l], (unsigned)(l + 1));

	// 5. The companions as they were
	for (int k = 0; k < 3; k++) {
		// Restores exactly the state before the lines: saved values are assigned again and the
		// rest stay cleared.
		if (Ba_saved[k])
			_assignCompanion(Xa_companion[k].S_name, Sa_saved[k]);
		else
			_unassignCompanion(Xa_companion[k]);
	}
}

void cMergeIO::_mergeLine(const std::string& S_line, unsigned N_line)
{
	static const char* const S_func = "cMergeIO";
	cOption* Cp_opt = OPTION();
	std::vector<std::string> Sa = _fields(S_line);
	const std::string& S_path = Sa[0];
	if (S_path.empty() && Cp_opt->B_passemptyline != 1)
		__halt(S_func, "Empty line found on line [%d]", (int)N_line);

	// Kind by the last extension
	size_t N_dot = S_path.rfind('.');
	if (N_dot == std::string::npos)
		__halt(S_func, "Extension must be assigned on line [%d]!", (int)N_line);
	const std::string S_ext = S_path.substr(N_dot + 1);
	struct xKind {
		const char* S_ext;
		_xFileType X_type;
		const char* Sa_comp[2];   // options of the second and third fields
	};
	// The second and third fields fill the listed companions: "d.bed d.bim d.fam" sets bim and
	// fam, and "d.ped d.map" sets map. A third field on a line whose kind lists one companion is
	// ignored, as is any field after the third.
	static const xKind Xa_kind[] = {
		{ "bed", FT_BED, { "bim", "fam" } },
		{ "ped", FT_PED, { "map", nullptr } },
		{ "raw", FT_PED, { "map", nullptr } },
		{ "vcf", FT_VCF, { "fam", nullptr } },
		{ "tped", FT_TPED, { "fam", nullptr } },
		{ "lgen", FT_LGEN, { "map", nullptr } },
	};
	const xKind* Xp_kind = nullptr;
	// Matched without regard to case, so "D.BED" is read as bed.
	for (const xKind& X : Xa_kind)
		if (!strcasecmp(S_ext.c_str(), X.S_ext))
			Xp_kind = &X;
	if (!Xp_kind) {
		__notice(1, S_func, "Unsupported file extension [%s] on line [%d]\n", S_ext.c_str(),
			(int)N_line);
		__halt(S_func, "SYSERR: Inappropriate filetype [%d] assigned", 0);
	}

	// Companions of this line only
	for (const xCompanion& X : Xa_companion)
		_unassignCompanion(X);
	for (size_t f = 1; f < Sa.size() && f <= 2; f++)
		if (Xp_kind->Sa_comp[f - 1])
			_assignCompanion(Xp_kind->Sa_comp[f - 1], Sa[f]);

	// The source lives only for its merge; the target holds its own copies of every text it took.
	cIO* Cp_source = cIO::summon(Xp_kind->X_type, S_path.c_str(), 0);
	merge(S_path.c_str(), Cp_target, Cp_source, Xa_consensus, N_mode);
	delete Cp_source;
}

void runMerge(cIO* Cp_io, const char* S_list, const char* S_modeText)
{
	static const char* const S_func = "kdInitData";
	// A missing mode text is read as "1".
	const int N_mode = mergeModeOf(S_modeText ? S_modeText : "1");
	cTimer C_timer;
	C_timer.start();
	__notice(1, S_func, "Merge start, mode is [%d] (%s)\n", N_mode, mergeModeName(N_mode));
	{
		// All of the work runs in the constructor; the block ends the object before the closing
		// notice.
		cMergeIO C_merge(Cp_io, S_list, N_mode);
	}
	__notice(1, S_func, "Merge end, took [%s]\n", C_timer.getReadable());
}

} // namespace TORVEL
