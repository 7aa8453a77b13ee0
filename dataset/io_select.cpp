// Sample and variant selection: the options read once by the dataset's
// constructor (chromosomes, allele table, name, range, sample, family and
// nullifying lists) and the tests the readers ask while they read.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "dataset/io.h"
#include "dataset/io_select.h"
#include "core/option.h"
#include "core/stream.h"
#include "utils/genet.h"
#include "utils/regex.h"
#include "utils/util.h"

namespace TORVEL {

namespace {

// A whole-token decimal integer in [0, INT_MAX]; false otherwise.
bool _readPosition(const std::string& S_tok, unsigned& N_out)
{
	// The caller uses a false return to stop the run. An empty token, a lone "+", any sign other
	// than a leading "+", and any non-digit are all refused. For example, "+42" gives 42, while
	// "-1" and "12a" give false.
	if (S_tok.empty())
		return false;
	size_t i = S_tok[0] == '+' ? 1 : 0;
	if (i >= S_tok.size())
		return false;
	long long N = 0;
	for (; i < S_tok.size(); i++) {
		if (S_tok[i] < '0' || S_tok[i] > '9')
			return false;
		N = N * 10 + (S_tok[i] - '0');
		// The value is checked after each digit, so a long digit string stops before the long long
		// can overflow. For example, "2147483648" is refused at its last digit.
		if (N > INT_MAX)
			return false;
	}
	N_out = (unsigned)N;
	return true;
}

// Chromosome number of a name when it is one of the species', else -1.
int _checkedChr(const char* S_name)
{
	int N_chr = getChr(S_name);
	// getChr may return a number outside the species' range. This check folds that case and 0 into
	// -1, so callers test only for a negative value.
	if (N_chr < 1 || N_chr > OPTION()->N_chrCount)
		return -1;
	return N_chr;
}

TRex* _compile(const char* S_pattern, const char** Sp_error)
{
	*Sp_error = nullptr;
	return trex_compile(S_pattern, Sp_error);
}

bool _matchAny(const std::vector<TRex*>& Xa_regex, const char* S_text)
{
	for (TRex* Xp : Xa_regex)
		if (trex_match(Xp, S_text))
			return true;
	return false;
}

} // namespace

/*
 * List loaders
 */

// A list value that is not a readable file: its non-empty comma items, and
// the marker of an inline list. Returns 1.
static unsigned _loadInlineList(const char* S_value, const char* S_func, xStrSet& Xs_out)
{
	__notice(1, S_func,
		"Failed to open [%s], maybe the IID selection option is given as their FID/IID pairs?\n",
		S_value);
	// loadStringValues splits the value at commas. Empty items, as in "a,,b", are dropped, and
	// duplicates collapse in the set.
	size_t N_item = 0;
	char** Sa_item = loadStringValues(S_value, &N_item);
	for (size_t i = 0; i < N_item; i++)
		if (Sa_item[i][0])
			Xs_out.insert(Sa_item[i]);
	freeStringValues(Sa_item, N_item);
	// The marker tells isSampleFiltered that entries may be bare IIDs. The return value of 1 is
	// its share of the set's size, which callers subtract before reporting a count.
	Xs_out.insert(S_LISTMARK);
	return 1;
}

unsigned loadSampleList(const char* S_value, const char* S_label, xStrSet& Xs_out)
{
	cStrFile C_file(S_value, S_label, 1);
	if (!C_file.isFailed()) {
		std::string S_line;
		std::vector<std::string> Sa_tok;
		int N_line = 0;
		while (C_file.gets(S_line)) {
			N_line++;
			splitLineFields(S_line, Sa_tok);
			// A line needs at least FID and IID. Extra tokens are ignored, and the key "FID,IID"
			// is the form isSampleFiltered looks up.
			if (Sa_tok.size() < 2)
				__halt_format("loadSampleList", INVL_SAMPLIST_FORMAT, S_value, N_line);
			Xs_out.insert(Sa_tok[0] + "," + Sa_tok[1]);
		}
		// A list read from a file adds no marker, so it matches only full FID,IID keys. The zero
		// tells callers there is nothing to subtract.
		return 0;
	}
	return _loadInlineList(S_value, "loadSampleList", Xs_out);
}

unsigned loadFamilyList(const char* S_value, const char* S_label, xStrSet& Xs_out)
{
	cStrFile C_file(S_value, S_label, 1);
	if (!C_file.isFailed()) {
		std::string S_line;
		std::vector<std::string> Sa_tok;
		int N_line = 0;
		while (C_file.gets(S_line)) {
			N_line++;
			splitLineFields(S_line, Sa_tok);
			// A line may hold one FID at most. A line that splits into no tokens adds the empty
			// string as a family.
			if (Sa_tok.size() > 1)
				__halt_format("loadFamilyList", INVL_SAMPLIST_FORMAT, S_value, N_line);
			Xs_out.insert(Sa_tok.empty() ? std::string() : Sa_tok[0]);
		}
		return 0;
	}
	return _loadInlineList(S_value, "loadFamilyList", Xs_out);
}

void loadRegexList(const char* S_value, const char* S_label, std::vector<TRex*>& Xa_out)
{
	const char* S_err = nullptr;
	cStrFile C_file(S_value, S_label, 1);
	if (!C_file.isFailed()) {
		std::string S_line;
		std::vector<std::string> Sa_tok;
		int N_line = 0;
		while (C_file.gets(S_line)) {
			N_line++;
			splitLineFields(S_line, Sa_tok);
			if (Sa_tok.size() > 1)
				__halt_format("loadRegexList", INVL_SAMPLIST_FORMAT, S_value, N_line);
			// Blank lines are skipped here, unlike loadFamilyList, so no empty pattern enters the
			// list.
			if (Sa_tok.empty())
				continue;
			TRex* Xp = _compile(Sa_tok[0].c_str(), &S_err);
			if (!Xp)
				__halt("loadRegexList", "Parameter [%s] on line [%d] is error by [%s]!", S_value,
					N_line, S_err ? S_err : "???");
			Xa_out.push_back(Xp);
		}
		return;
	}
	__notice(1, "loadRegexList", "Failed to open [%s], maybe it is a single regular expression?\n",
		S_value);
	// Any value that cannot be opened is compiled whole as one pattern; a comma in it is not a
	// separator.
	TRex* Xp = _compile(S_value, &S_err);
	if (!Xp)
		__halt("loadRegexList", "Parameter [%s] is error by [%s]!", S_value, S_err ? S_err : "???");
	Xa_out.push_back(Xp);
}

/*
 * Options read at construction
 */

void cIO::_initChrSelection()
{
	cOption* Cp_opt = OPTION();
	int N_chr = Cp_opt->N_chrCount;
	// Ba_chrSel has one flag per chromosome, stored at index c-1. Ba_chrPresent has one more slot,
	// used for variants whose chromosome is outside 1..N_chrCount; see _presentSlot.
	Ba_chrSel.assign((size_t)N_chr, 0);
	Ba_chrPresent.assign((size_t)N_chr + 1, 0);

	if (!Cp_opt->S_chr) {
		for (int c = 0; c < N_chr; c++)
			Ba_chrSel[c] = 1;
	} else {
		size_t N_item = 0;
		char** Sa_item = loadStringValues(Cp_opt->S_chr, &N_item);
		for (size_t i = 0; i < N_item; i++) {
			char* S_item = Sa_item[i];
			char* Sp_dash = strchr(S_item, '-');
			// A "from-to" item selects both ends and every chromosome between them. For example,
			// "1-3,5" sets indices 0, 1, 2 and 4. A range given high to low, such as "5-3",
			// selects nothing and raises no error.
			if (Sp_dash) {
				*Sp_dash = '\0';
				int N_from = _checkedChr(S_item);
				int N_to = _checkedChr(Sp_dash + 1);
				if (N_from < 0 || N_to < 0) {
					// The bad text is copied before the item array is freed, because the names
					// point into that array and the message needs them afterwards.
					std::string S_from = S_item, S_to = Sp_dash + 1;
					freeStringValues(Sa_item, N_item);
					__halt("_initFilterings", "[%s-%s] is invalid chromosome definition",
						S_from.c_str(), S_to.c_str());
				}
				for (int c = N_from; c <= N_to; c++)
					Ba_chrSel[c - 1] = 1;
			} else {
				int N_one = _checkedChr(S_item);
				if (N_one < 0) {
					std::string S_bad = S_item;
					freeStringValues(Sa_item, N_item);
					__halt("_initFilterings", "[%s] is invalid chromosome definition",
						S_bad.c_str());
				}
				Ba_chrSel[N_one - 1] = 1;
			}
		}
		freeStringValues(Sa_item, N_item);

		// These conflicts are checked only when --chr is given. Without it, every chromosome is
		// flagged, and the per-variant tests in _filterVariantPosition do the dropping instead.
		for (int c = 1; c <= N_chr; c++) {
			if (!Ba_chrSel[c - 1])
				continue;
			if (autoOnlyDrops(c))
				__halt_format("_initFilterings", CANT_DO_W_SOMEOPT,
					"Non-autosome selection with --chr", "--autoonly");
			// Any chromosome for which getChrAuto does not return -1 conflicts with --sexonly.
			if (Cp_opt->B_sexonly == 1 && getChrAuto(c) != -1)
				__halt_format("_initFilterings", CANT_DO_W_SOMEOPT,
					"Autosome selection with --chr", "--sexonly");
		}
	}

	std::string S_list;
	for (int c = 1; c <= N_chr; c++)
		if (Ba_chrSel[c - 1]) {
			S_list += " chr";
			S_list += getChrName2(c);
		}
	__notice(1, "_initFilterings", "Following chromosomes will included :%s\n", S_list.c_str());
}

void cIO::_initACGT()
{
	cOption* Cp_opt = OPTION();
	// Any earlier table is dropped first, so a repeated call builds a fresh table. If neither
	// option is set, the table stays null and no translation applies.
	delete[] Ba_acgt;
	Ba_acgt = nullptr;
	if (Cp_opt->S_acgt) {
		const char* S = Cp_opt->S_acgt;
		if (strlen(S) != 4)
			__halt("_initFilterings", "Invalid --acgt definition, must be 4 ascii characters!");
		for (int i = 0; i < 4; i++)
			if ((unsigned char)S[i] >= 128)
				__halt("_initFilterings", "Invalid --acgt definition, must be ascii character!");
		// The table has one zero-initialised slot per 7-bit character. A zero slot means the
		// character is not mapped, which is also how the duplicate checks below detect a repeated
		// character.
		Ba_acgt = new char[128]();
		Ba_acgt[(unsigned char)S[0]] = 'A';
		// Each letter is checked against the slots filled so far. For example, "AACT" halts here
		// because the second character already maps to 'A'.
		if (Ba_acgt[(unsigned char)S[1]])
			__halt("_initFilterings", "C[%c] duplicates A in --acgt", S[1]);
		Ba_acgt[(unsigned char)S[1]] = 'C';
		if (Ba_acgt[(unsigned char)S[2]])
			__halt("_initFilterings", "G[%c] duplicates %c in --acgt", S[2],
				Ba_acgt[(unsigned char)S[2]]);
		Ba_acgt[(unsigned char)S[2]] = 'G';
		if (Ba_acgt[(unsigned char)S[3]])
			__halt("_initFilterings", "T[%c] duplicates %c in --acgt", S[3],
				Ba_acgt[(unsigned char)S[3]]);
		Ba_acgt[(unsigned char)S[3]] = 'T';
		__notice(1, "_initFilterings", "A/C/G/T assigned to the characters [%c] [%c] [%c] [%c]\n",
			S[0], S[1], S[2], S[3]);
	} else if (Cp_opt->B_1234 == 1) {
		// --1234 is the same as giving --acgt 1234: the characters '1' to '4' stand for A, C, G
		// and T.
		Ba_acgt = new char[128]();
		Ba_acgt[(unsigned char)'1'] = 'A';
		Ba_acgt[(unsigned char)'2'] = 'C';
		Ba_acgt[(unsigned char)'3'] = 'G';
		Ba_acgt[(unsigned char)'4'] = 'T';
	}
}

const char* assignedText(const char* S_name)
{
	cOption* Cp_opt = OPTION();
	// The result is null when the option is unassigned or not in the table. If it is assigned but
	// holds no string, the result is "", so callers test for null rather than for empty text.
	if (!Cp_opt->isAssigned(S_name))
		return nullptr;
	int N_idx = Cp_opt->findOption(S_name, 1);
	if (N_idx < 0)
		return nullptr;
	const xOption& X_opt = Cp_opt->getOption(N_idx);
	return X_opt.X_type == OT_STRING && X_opt.X_value.S_value ? X_opt.X_value.S_value : "";
}

void loadVariantSubset(const char* S_path, xStrSet& Xs_out)
{
	cStrFile C_file(S_path, "Variants subset file");
	std::string S_line;
	std::vector<std::string> Sa_tok;
	int N_line = 0;
	while (C_file.gets(S_line)) {
		N_line++;
		splitLineFields(S_line, Sa_tok);
		// Only the first token of each line is kept. An empty line stops the run instead of being
		// skipped.
		if (Sa_tok.empty())
			__halt("loadVariantSubset", "Line [%d] of variant subset file [%s] is invalid!",
				N_line, S_path);
		Xs_out.insert(Sa_tok[0]);
	}
}

void applyFlip(const char* S_value)
{
	if (!S_value || strlen(S_value) != 4)
		__halt("applyFlip", "--flip value must be four characters, but the value is [%s]!",
			S_value ? S_value : "");
	cOption* Cp_opt = OPTION();
	// The value is written into the "acgt" option, and its member is refreshed, so that S_acgt
	// carries it. _initFilterings therefore calls this before _initACGT, which reads that member.
	Cp_opt->assign("acgt", S_value, 1);
	Cp_opt->refreshMember("acgt");
	__notice(1, "applyFlip", "--flip assigned [A->%c, C->%c, G->%c, T->%c]\n", S_value[0],
		S_value[1], S_value[2], S_value[3]);
}

void cIO::_initFilterings()
{
	cOption* Cp_opt = OPTION();

	// 1. Nothing selected yet
	B_sampList = B_vrtList = B_rangeList = 0;
	// 2. Chromosomes
	_initChrSelection();
	// 3. Variant subset (an option name the table does not define)
	if (const char* S_subset = assignedText("varsubset"))
		loadVariantSubset(S_subset, Xs_vrtSubset);
	// 4. Allele flip (likewise), which sets --acgt
	if (const char* S_flip = assignedText("flip"))
		applyFlip(S_flip);
	// 5. Allele translation
	_initACGT();
	// 6. Variant definitions (likewise)
	if (const char* S_def = assignedText("updvariant")) {
		// The vector from _loadVariantDef is heap-allocated and kept in Xv_vrtDef. Its variant
		// names are allocated with new[].
		Xv_vrtDef = _loadVariantDef(S_def);
		B_vrtDef = 1;
	}

	// 7. Variant names
	if (Cp_opt->S_remvariant && Cp_opt->S_selvariant)
		__halt_format("_initFilterings", CANT_EXCL_OPT, "--remvariant", "--selvariant");
	// The same scale applies to the variant, range and sample lists. Each flag holds 0 for no
	// list, 1 for a removal list and 2 for a selection list.
	if (Cp_opt->S_remvariant)
		_loadVariantRemovalList();
	else if (Cp_opt->S_selvariant)
		_loadVariantSelectionList();

	// 8. Position ranges
	if (Cp_opt->S_filrange && Cp_opt->S_incrange)
		__halt_format("_initFilterings", CANT_EXCL_OPT, "--filrange", "--incrange");
	if (Cp_opt->S_filrange)
		_loadRangeRemovalList();
	else if (Cp_opt->S_incrange)
		_loadRangeSelectionList();

	// 9. Samples
	if (Cp_opt->S_remsamp && Cp_opt->S_selsamp)
		__halt_format("_initFilterings", CANT_EXCL_OPT, "--remsamp", "--selsamp");
	// Family lists set the same B_sampList flag as sample lists. The exclusivity checks below keep
	// a family list from mixing removal with selection, so the flag has one meaning for both.
	if (Cp_opt->S_remsamp)
		_loadSampleList(0);
	else if (Cp_opt->S_selsamp)
		_loadSampleList(1);

	// 10. Samples whose genotypes are nullified
	if (Cp_opt->S_nasamp)
		_loadSampleNAList();

	// 11. Families; they combine with the sample lists in the same mode only
	if (Cp_opt->S_remfam && Cp_opt->S_selsamp)
		__halt_format("_initFilterings", CANT_EXCL_OPT, "--remfam", "--indsel");
	if (Cp_opt->S_selfam && Cp_opt->S_remsamp)
		__halt_format("_initFilterings", CANT_EXCL_OPT, "--selfam", "--remsamp");
	if (Cp_opt->S_remfam && Cp_opt->S_selfam)
		__halt_format("_initFilterings", CANT_EXCL_OPT, "--selfam", "--remfam");
	if (Cp_opt->S_remfam)
		_loadFamilyList(0);
	else if (Cp_opt->S_selfam)
		_loadFamilyList(1);
}

// A variant list as names, or with --regex as patterns, announced with its
// size; the list mode becomes N_mode.
void cIO::_loadVariantList(const char* S_value, const char* S_label, const char* S_func,
	const char* S_what, char N_mode)
{
	size_t N_size;
	// With --regex, the list is read as patterns into Xa_vrtRegex. Otherwise it is read as names
	// into Xs_vrtList, and _filterVariantPosition tests whichever of the two is in use.
	if (OPTION()->B_regex == 1) {
		loadRegexList(S_value, S_label, Xa_vrtRegex);
		N_size = Xa_vrtRegex.size();
	} else {
		fetchMarkerList(S_value, Xs_vrtList, S_label);
		N_size = Xs_vrtList.size();
	}
	__notice(1, S_func, "[%d] variants indicated to %s\n", (int)N_size, S_what);
	B_vrtList = N_mode;
}

void cIO::_loadVariantRemovalList()
{
	_loadVariantList(OPTION()->S_remvariant, "Variants filtering list file",
		"_loadVariantRemovalList", "remove", 1);
}

void cIO::_loadVariantSelectionList()
{
	_loadVariantList(OPTION()->S_selvariant, "Variant inclusion list file",
		"_loadVariantSelectionList", "select", 2);
}

void cIO::_loadSampleList(char B_select)
{
	cOption* Cp_opt = OPTION();
	const char* S_value = B_select ? Cp_opt->S_selsamp : Cp_opt->S_remsamp;
	const char* S_label = B_select ? "Sample selection list file" : "Sample removal list file";
	if (Cp_opt->B_regex == 1)
		loadRegexList(S_value, S_label, Xa_iidRegex);
	else {
		// The marker entry, if any, is subtracted, so the count reflects only real sample entries.
		unsigned N_mark = loadSampleList(S_value, S_label, Xs_sampList);
		__notice(1, "_loadSampleList", "[%d] samples were scanned for %s\n",
			(int)(Xs_sampList.size() - N_mark), B_select ? "selection" : "removal");
	}
	B_sampList = B_select ? 2 : 1;
}

void cIO::_loadFamilyList(char B_select)
{
	cOption* Cp_opt = OPTION();
	const char* S_value = B_select ? Cp_opt->S_selfam : Cp_opt->S_remfam;
	const char* S_label = B_select ? "FID selection list file" : "FID removal list file";
	if (Cp_opt->B_regex == 1)
		loadRegexList(S_value, S_label, Xa_fidRegex);
	else {
		unsigned N_mark = loadFamilyList(S_value, S_label, Xs_famList);
		__notice(1, "_loadFamilyList", "[%d] %s of families were found\n",
			(int)(Xs_famList.size() - N_mark), B_select ? "selection" : "removal");
	}
	// This overwrites the flag _loadSampleList may have set. _initFilterings allows that only when
	// both lists are in the same mode.
	B_sampList = B_select ? 2 : 1;
}

void cIO::_loadSampleNAList()
{
	// The nullifying list never uses --regex and leaves B_sampList unchanged. It only fills
	// Xs_sampNA.
	unsigned N_mark = loadSampleList(OPTION()->S_nasamp, "Sample nullifying list file", Xs_sampNA);
	__notice(1, "_loadSampleNAList", "[%d] samples were indicated to nullifying its genotype\n",
		(int)(Xs_sampNA.size() - N_mark));
}

void cIO::_loadRangeSelectionList()
{
	_loadRangeList(OPTION()->S_incrange, "--incrange", "Variant selection range list file", true);
}

void cIO::_loadRangeRemovalList()
{
	_loadRangeList(OPTION()->S_filrange, "--filrange", "Variant removal range list file", false);
}

void cIO::_loadRangeList(const char* S_value, const char* S_option, const char* S_desc,
	bool B_select)
{
	const char* S_func = B_select ? "_loadRangeSelectionList" : "_loadRangeRemovalList";
	// The table is indexed by chromosome number, with slot 0 unused. Ranges are inclusive at both
	// ends, and overlapping ranges are allowed.
	Xa_range.assign((size_t)OPTION()->N_chrCount + 1, std::vector<_xRange>());
	unsigned N_range = 0;

	cStrFile C_file(S_value, S_desc, 1);
	if (!C_file.isFailed()) {
		std::string S_line;
		std::vector<std::string> Sa_tok;
		int N_line = 0;
		while (C_file.gets(S_line)) {
			N_line++;
			splitLineFields(S_line, Sa_tok);
			// A file line must hold exactly three tokens: chromosome, start and end. Unlike the
			// inline form, the file form does not check that end is at least start.
			if (Sa_tok.size() != 3)
				__halt_format(S_func, (_xErrType)57, S_value, N_line);
			int N_chr = _checkedChr(Sa_tok[0].c_str());
			if (N_chr < 0)
				__halt_format(S_func, INVL_FILE_INVALID_DESC, S_desc, S_value, "chromosome",
					Sa_tok[0].c_str(), N_line);
			_xRange X_r;
			if (!_readPosition(Sa_tok[1], X_r.N_start))
				__halt_format(S_func, INVL_FILE_INVALID_DESC, S_desc, S_value, "start position",
					Sa_tok[1].c_str(), N_line);
			if (!_readPosition(Sa_tok[2], X_r.N_end))
				__halt_format(S_func, INVL_FILE_INVALID_DESC, S_desc, S_value, "end position",
					Sa_tok[2].c_str(), N_line);
			Xa_range[(size_t)N_chr].push_back(X_r);
			N_range++;
		}
	} else {
		// Items "name[start,end]" separated by commas
		const char* S = S_value;
		size_t p = 0, N = strlen(S);
		while (p < N) {
			size_t N_item = p;
			int N_part = 0;
			bool B_closed = false;
			long long N_val[2] = { -1, -1 };
			size_t q = p;
			// Each item is traced through a name, "[", a number, ",", a number and "]". For
			// example, "1[100,200],2[5,9]" gives name "1" and values 100 and 200 with N_part 3. q
			// then stops at the "," at index 10, and the next item starts at 11.
			while (q < N && S[q] != '[')
				q++;
			std::string S_name(S + p, q - p);
			if (!S_name.empty() && q < N) {
				N_part = 1;
				q++;
				for (int k = 0; k < 2; k++) {
					bool B_neg = false;
					// A sign is accepted while parsing so that a negative value is reported by the
					// range check below, not as a syntax error.
					if (q < N && (S[q] == '-' || S[q] == '+'))
						B_neg = S[q++] == '-';
					size_t N_digit = q;
					long long V = 0;
					// The loop stops once V passes INT_MAX, so a long digit run cannot overflow V
					// before the check below.
					while (q < N && S[q] >= '0' && S[q] <= '9' && V <= INT_MAX)
						V = V * 10 + (S[q++] - '0');
					if (q == N_digit || V > INT_MAX)
						break;
					N_val[k] = B_neg ? -V : V;
					N_part++;
					if (q >= N || S[q] != (k == 0 ? ',' : ']'))
						break;
					q++;
					B_closed = k == 1;
				}
			}
			// N_part counts the name and the numbers read, which lets the message show where
			// parsing stopped. An item missing its "]", or with end below start, is refused here.
			if (N_part < 3 || !B_closed || N_val[0] < 0 || N_val[1] < 0 || N_val[1] < N_val[0])
				__halt(S_func, "Invalid value [%s] for %s, stopped from [%s], # elements [%d]",
					S_value, S_option, S + N_item, N_part);
			int N_chr = _checkedChr(S_name.c_str());
			if (N_chr < 0)
				__halt(S_func, "Invalid value [%s] for %s, [%s] is not a chromosome", S_value,
					S_option, S_name.c_str());
			Xa_range[(size_t)N_chr].push_back({ (unsigned)N_val[0], (unsigned)N_val[1] });
			N_range++;
			// Only a comma may follow "]". A trailing comma ends the loop quietly, because p then
			// moves past the end.
			if (q < N && S[q] != ',')
				__halt(S_func, "Unexpected character [%c](%d) found in [%d]th character in %s",
					S[q], (int)(unsigned char)S[q], (int)q, S_option);
			p = q + 1;
		}
	}
	if (B_select)
		__notice(1, S_func, "%d ranges retrived to select\n", (int)N_range);
	else
		__notice(1, S_func, "%d ranges retrieved to remove\n", (int)N_range);
	B_rangeList = B_select ? 2 : 1;
}

/*
 * Tests asked while reading
 */

bool cIO::isSampleFiltered(std::string& S_FID, std::string& S_IID, char B_quiet)
{
	// A true result means the caller drops the sample. In removal mode, listed samples are
	// dropped; in selection mode, unlisted ones are.
	if (!B_sampList)
		return false;
	const bool B_remove = B_sampList == 1;
	const char* S_verb = B_remove ? "filtered" : "selected";

	if (OPTION()->B_regex == 1) {
		// In regex mode, a sample is listed if any IID pattern matches its IID or any FID pattern
		// matches its FID.
		bool B_hit = _matchAny(Xa_iidRegex, S_IID.c_str()) ||
			_matchAny(Xa_fidRegex, S_FID.c_str());
		return B_hit ? B_remove : !B_remove;
	}

	bool B_mark = Xs_sampList.count(S_LISTMARK) > 0;
	std::string S_key = S_FID + "," + S_IID;
	bool B_byKey = Xs_sampList.count(S_key) > 0;
	// A bare IID counts only when the list was given inline, because only then does the marker
	// exist. A full FID,IID key is preferred.
	bool B_byIID = !B_byKey && B_mark && Xs_sampList.count(S_IID) > 0;
	bool B_samp = B_byKey || B_byIID;
	bool B_fam = Xs_famList.count(S_FID) > 0;

	// When the family is also listed, the sample entry is kept in the set. Otherwise the matched
	// entry is erased below, so it can match no later sample. Family entries are never erased.
	if (B_samp && B_fam) {
		if (!B_quiet)
			__notice(1, "isSampleFiltered", "Family [%s] member [%s] %s\n", S_FID.c_str(),
				S_IID.c_str(), S_verb);
	} else if (B_samp) {
		if (B_byIID) {
			if (!B_quiet)
				__notice(1, "isSampleFiltered", "Sample [%s] %s\n", S_IID.c_str(), S_verb);
			Xs_sampList.erase(S_IID);
		} else {
			if (!B_quiet)
				__notice(1, "isSampleFiltered", "Sample [%s] from family [%s] %s\n",
					S_IID.c_str(), S_FID.c_str(), S_verb);
			Xs_sampList.erase(S_key);
		}
	} else if (B_fam) {
		if (!B_quiet)
			__notice(1, "isSampleFiltered", "Family [%s] member [%s] %s\n", S_FID.c_str(),
				S_IID.c_str(), S_verb);
	} else
		return !B_remove;
	return B_remove;
}

size_t cIO::_presentSlot(int N_chr) const
{
	size_t N_slots = Ba_chrPresent.size();
	// Chromosomes 1..N_chrCount map to index c-1. Every other value, including 0 and negatives,
	// maps to the last slot.
	if (N_chr >= 1 && (size_t)N_chr < N_slots)
		return (size_t)N_chr - 1;
	return N_slots - 1;
}

char cIO::_filterVariantPosition(xVariant& X_vrt)
{
	cOption* Cp_opt = OPTION();
	// All five tests run, and any one of them marks the variant. A return of 1 means the caller
	// drops the variant.
	char B_excl = 0;
	const int N_chrCount = (int)Ba_chrSel.size();
	const bool B_knownChr = X_vrt.chr >= 1 && X_vrt.chr <= N_chrCount;

	// 1. Position ranges (a variant on an unknown chromosome lies in none)
	if (B_rangeList) {
		bool B_in = false;
		if (B_knownChr && (size_t)X_vrt.chr < Xa_range.size() && X_vrt.pos >= 0)
			for (const _xRange& X_r : Xa_range[(size_t)X_vrt.chr])
				if ((unsigned)X_vrt.pos >= X_r.N_start && (unsigned)X_vrt.pos <= X_r.N_end) {
					B_in = true;
					break;
				}
		// In removal mode, a variant inside any range is dropped; in selection mode, a variant
		// inside none is dropped.
		if (B_rangeList == 1 ? B_in : !B_in)
			B_excl = 1;
	}

	// 2. Genetic distance (the records' places in the fixed option table
	// looked up once: this runs for every variant of a load)
	static const int N_incIdx = Cp_opt->findOption("incgdist", 1);
	static const int N_filIdx = Cp_opt->findOption("filgdist", 1);
	if (N_incIdx >= 0 && Cp_opt->getOption(N_incIdx).B_assigned &&
		!isInRange(Cp_opt->X_incgdist, X_vrt.gdist))
		B_excl = 1;
	if (N_filIdx >= 0 && Cp_opt->getOption(N_filIdx).B_assigned &&
		isInRange(Cp_opt->X_filgdist, X_vrt.gdist))
		B_excl = 1;

	// 3. Variant names
	if (B_vrtList) {
		const char* S_name = X_vrt.name ? X_vrt.name : "";
		bool B_listed = Cp_opt->B_regex == 1 ? _matchAny(Xa_vrtRegex, S_name) :
			Xs_vrtList.count(S_name) > 0;
		// A variant with no name is tested as "", so in selection mode it is dropped unless ""
		// matches.
		if (B_vrtList == 1 ? B_listed : !B_listed)
			B_excl = 1;
	}

	// 4. Chromosome selection; with --chr an unknown chromosome is not selected
	if (B_knownChr) {
		if (!Ba_chrSel[(size_t)X_vrt.chr - 1])
			B_excl = 1;
	} else if (Cp_opt->S_chr)
		B_excl = 1;

	// 5. Autosomes or sex chromosomes only
	if (autoOnlyDrops(X_vrt.chr))
		B_excl = 1;
	if (Cp_opt->B_sexonly == 1 && getChrAuto(X_vrt.chr) != -1)
		B_excl = 1;

	if (B_excl)
		return 1;
	// Only kept variants mark their chromosome as present, and all unknown chromosomes share the
	// last slot.
	Ba_chrPresent[_presentSlot(X_vrt.chr)] = 1;
	return 0;
}

/*
 * Variant definition and alteration files
 */

std::vector<xVariant>* cIO::_loadVariantDef(const char* S_path)
{
	const char* S_desc = "Variants information file";
	cStrFile C_file(S_path, S_desc);
	std::vector<xVariant>* Xv_ret = new std::vector<xVariant>();
	std::string S_line;
	std::vector<std::string> Sa_tok;
	int N_line = 0;
	while (C_file.gets(S_line)) {
		N_line++;
		splitLineFields(S_line, Sa_tok);
		// Each line holds the chromosome, name, genetic distance and position, in that order. Any
		// tokens after the fourth are ignored.
		if (Sa_tok.size() < 4)
			__halt("_loadVariantDef", "Unexpected end in line [%d] of [%s]", N_line, S_path);
		xVariant X;
		char* Sp_end = nullptr;
		X.gdist = kd_str2dbl(Sa_tok[2].c_str(), &Sp_end);
		// The whole token must parse as a number. Stopping early, trailing text, or no digits at
		// all halt the run.
		if (!Sp_end || *Sp_end || Sp_end == Sa_tok[2].c_str())
			__halt("_loadVariantDef", "Invalid genetic distance format [%s] in line [%d] of [%s]",
				Sa_tok[2].c_str(), N_line, S_path);
		unsigned N_pos = 0;
		if (!_readPosition(Sa_tok[3], N_pos))
			__halt("_loadVariantDef", "Invalid physical position format [%s] in line [%d] of [%s]",
				Sa_tok[3].c_str(), N_line, S_path);
		X.pos = (int)N_pos;
		// The chromosome is not refused here. A name outside the species' chromosomes becomes -1
		// in the record.
		X.chr = _checkedChr(Sa_tok[0].c_str());
		X.name = new char[Sa_tok[1].size() + 1];
		memcpy(X.name, Sa_tok[1].c_str(), Sa_tok[1].size() + 1);
		Xv_ret->push_back(X);
	}
	return Xv_ret;
}

void cIO::_loadMarkerAltInfo(const char* S_path, int N_mode)
{
	if (N_mode < 0 || N_mode > 3)
		__halt("_loadMarkerAltInfo", "Invalid alteration mode [%d]", N_mode);
	// Variant names per chromosome slot, unknown chromosomes in the last
	size_t N_slot = Ba_chrPresent.size();
	// There is one name index per chromosome slot. emplace keeps the first variant that has a
	// given name within a slot.
	std::vector<std::map<std::string, size_t> > Xa_idx(N_slot);
	for (size_t i = 0; i < Xa_vrt.size(); i++)
		if (Xa_vrt[i].name)
			Xa_idx[_presentSlot(Xa_vrt[i].chr)].emplace(Xa_vrt[i].name, i);

	const char* S_desc = "Variant alternative information file";
	cStrFile C_file(S_path, S_desc);
	std::string S_line;
	std::vector<std::string> Sa_tok;
	int N_line = 0, N_altered = 0;
	while (C_file.gets(S_line)) {
		N_line++;
		splitLineFields(S_line, Sa_tok);
		if (Sa_tok.size() < 2)
			continue;
		xVariant* Xp = nullptr;
		// Slots are searched in order: chromosome 1, 2 and so on, then the unknown slot last. The
		// first slot that has the name decides which variant changes. The index is built before
		// any change, so a renamed variant is still found by its old name.
		for (auto& Xm : Xa_idx) {
			auto X_it = Xm.find(Sa_tok[0]);
			if (X_it != Xm.end()) {
				Xp = &Xa_vrt[X_it->second];
				break;
			}
		}
		// Lines with fewer than two tokens, or names not in the data, are skipped without notice.
		if (!Xp)
			continue;
		const std::string& S_val = Sa_tok[1];
		// Mode 0 sets the chromosome (an unknown name gives -1), mode 1 the name, mode 2 the
		// position, and mode 3 the genetic distance.
		switch (N_mode) {
		case 0:
			Xp->chr = _checkedChr(S_val.c_str());
			break;
		case 1:
			delete[] Xp->name;
			Xp->name = new char[S_val.size() + 1];
			memcpy(Xp->name, S_val.c_str(), S_val.size() + 1);
			break;
		case 2: {
			unsigned N_pos = 0;
			if (!_readPosition(S_val, N_pos))
				__halt_format("_loadMarkerAltInfo", INVL_FILE_INVALID_DESC, S_desc, S_path,
					"position", S_val.c_str(), N_line);
			Xp->pos = (int)N_pos;
			break;
		}
		default: {
			char* Sp_end = nullptr;
			double R = kd_str2dbl(S_val.c_str(), &Sp_end);
			if (!Sp_end || *Sp_end || Sp_end == S_val.c_str())
				__halt_format("_loadMarkerAltInfo", INVL_FILE_INVALID_DESC, S_desc, S_path,
					"genetic distance", S_val.c_str(), N_line);
			Xp->gdist = R;
			break;
		}
		}
		N_altered++;
	}
	__notice(1, "_loadMarkerAltInfo", "[%d] variants altered by [%s]\n", N_altered, S_path);
}

} // namespace TORVEL
