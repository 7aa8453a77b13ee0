// The option object: parsing of the command line, the configuration file and
// option files, conversion and checks of the values, the typed members, the
// derived settings and the name-based queries.
#include "core/option.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>
#include <unistd.h>

#include "core/common.h"
#include "core/stream.h"
#include "core/util.h"

namespace TORVEL {

namespace {

// Number of option objects made so far: there must be exactly one.
int N_made = 0;

// Output prefix read by writers before the options are parsed.
char S_preOut[] = "res";

// Positive infinity stands for a range side with no bound. procRange stores it for the open side
// of ">x" and "<x", and isInRange reads any bound above the double maximum as no bound.
const double R_INF = std::numeric_limits<double>::infinity();
// getReal returns this for text it cannot read, and procRange halts when either bound is NaN.
const double R_NAN = std::numeric_limits<double>::quiet_NaN();

// Chromosome layout of each species accepted by --species.
struct xSpecies {
	const char* S_name;
	int N_chrCount;
	int N_autoCount;
	const char* S_letters;
};

// _setDerived searches this table by name, letter case aside. The first entry is used when
// --species is absent, and its values match the ones _initMembers sets before parsing.
const xSpecies Xa_species[] = {
	{ "human", 26, 22, "XZYM" },
	{ "rice", 14, 12, "MC" },
	{ "mouse", 22, 19, "XYM" },
	{ "rat", 23, 20, "XYM" },
	{ "rabbit", 24, 21, "XYM" },
	{ "sheep", 29, 26, "XYM" },
	{ "cow", 32, 29, "XYM" },
	{ "horse", 34, 31, "XYM" },
	{ "dog", 41, 38, "XYM" },
	{ "pig", 21, 18, "XYM" },
};

// Range text of a constraint code, as shown by the range errors.
const char* _rangeText(int N_code)
{
	// OR_ANY and OR_FLAG get an empty text, as the checks never refuse a value under those codes.
	switch (N_code) {
	case OR_POSITIVE: return "(0, inf)";
	case OR_PROPORNUM: return "(0,1) or integer >= 1";
	case OR_NONNEG: return "[0, inf)";
	case OR_PROPPOS: return "(0, 1]";
	case OR_PROP: return "[0, 1]";
	case OR_SIGNONE: return "[-1, 1]";
	default: return "";
	}
}

// A halt that names an error of the table but formats its own message.
[[noreturn]] void _haltNamed(const char* S_code, const char* S_func, const char* S_fmt, ...)
	KALDEN_PRINTF(3, 4);
void _haltNamed(const char* S_code, const char* S_func, const char* S_fmt, ...)
{
	va_list X_args;
	va_start(X_args, S_fmt);
	// The argument list goes to __halt_main; the [[noreturn]] declaration lets callers rely on
	// control not coming back.
	__halt_main(S_code, S_func, S_fmt, X_args);
}

[[noreturn]] void _haltAlloc(size_t N_bytes, int N_line)
{
	// The byte count is clamped to int for the message, and the system text comes from errno as
	// the failed call left it.
	__halt_format("cOption", FAIL_MEMALLOC_W_SYSMSG, (int)(N_bytes > INT_MAX ? INT_MAX : N_bytes),
		"core/option", N_line, strerror(errno));
}

char* _copyText(const char* S_text)
{
	// The copy lives on the heap, and _releaseValue frees it. A failed strdup halts, naming the
	// size it needed.
	char* S_copy = strdup(S_text);
	if (!S_copy)
		_haltAlloc(strlen(S_text) + 1, __LINE__);
	return S_copy;
}

// "--" and at least one more character: the name of the next option.
bool _isOptionLike(const char* S_text)
{
	// S_text[2] is read only after both dashes match, so short strings are never overrun. "--"
	// alone and "-5" are not option-like, so a negative number still passes as a value.
	return S_text[0] == '-' && S_text[1] == '-' && S_text[2];
}

// Index of the query names: each record's long name and deprecated alias
// (without the dashes, letters folded to lower case) in an open-addressing
// table of record numbers, built once from the fixed table. A name taken by
// two records gives the earlier, as a search in record order would.
class xNameIndex {
	static const unsigned N_slots = 1024;   // a power of two, over twice the names
	// An entry of -1 marks an empty slot; any other entry is a key of the form described at _slot.
	int16_t Na_slot[N_slots];

	static unsigned char _fold(char C)
	{
		// Only ASCII capitals are folded; every other byte compares as it is.
		return (unsigned char)(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
	}
	static uint32_t _hash(const char* S_name)
	{
		// This is FNV-1a over the folded bytes, so "OUT" and "out" hash alike and land in the same
		// probe chain.
		uint32_t N_hash = 2166136261u;
		for (; *S_name; S_name++)
			N_hash = (N_hash ^ _fold(*S_name)) * 16777619u;
		return N_hash;
	}
	// Letter case aside, the same text
	static bool _same(const char* S_a, const char* S_b)
	{
		// The loop stops at the first difference or at the end of S_a. The final test catches a
		// shorter S_a: "out" against "output" ends with '\0' against 'p', which is false.
		for (; *S_a && _fold(*S_a) == _fold(*S_b); S_a++, S_b++) {
		}
		return _fold(*S_a) == _fold(*S_b);
	}
	static const char* _key(int N_idx, int N_which)
	{
		const char* S = N_which ? Xa_defOption[N_idx].S_oldName : Xa_defOption[N_idx].S_longName;
		// The first two characters (the dashes) are skipped. A missing, empty or one-character
		// name gives nullptr and is not indexed.
		return S && S[0] && S[1] ? S + 2 : nullptr;
	}
	// Slot of the name: the one holding it, or the empty one it would take.
	// Keys are stored as record number * 2 + (1 for the alias).
	unsigned _slot(const char* S_name) const
	{
		// Linear probing, wrapping through the mask. A search for an unknown name ends at an empty
		// slot, and one always exists because fewer than half the slots are filled.
		unsigned N_at = _hash(S_name) & (N_slots - 1);
		while (Na_slot[N_at] >= 0 && !_same(_key(Na_slot[N_at] >> 1, Na_slot[N_at] & 1), S_name))
			N_at = (N_at + 1) & (N_slots - 1);
		return N_at;
	}

public:
	xNameIndex()
	{
		// Each record gives up to two keys. The assertion keeps all keys below half the slots, so
		// probe runs stay short and always end.
		static_assert(N_OPTION * 2 < N_slots / 2, "name index too small for the table");
		for (unsigned i = 0; i < N_slots; i++)
			Na_slot[i] = -1;
		for (int i = 0; i < (int)N_OPTION; i++)
			for (int k = 0; k < 2; k++)
				if (const char* S_key = _key(i, k)) {
					unsigned N_at = _slot(S_key);
					// A later record with the same name finds the slot the earlier key already
					// fills and is skipped.
					if (Na_slot[N_at] < 0)
						Na_slot[N_at] = (int16_t)(i * 2 + k);
				}
	}
	// Record number of the name, or -1
	int find(const char* S_name) const
	{
		int N_key = Na_slot[_slot(S_name)];
		// The shift drops the alias bit, so a long name and its deprecated alias lead to the same
		// record.
		return N_key < 0 ? -1 : N_key >> 1;
	}
};

const xNameIndex& _nameIndex()
{
	// The index is built on the first call and shared by every later one.
	static const xNameIndex X_index;
	return X_index;
}

// Blanks, tabs, carriage returns and line feeds only (or nothing).
bool _isBlankLine(const std::string& S_line)
{
	return S_line.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string _chomp(const char* S_text)
{
	std::string S(S_text);
	// Only line ends at the tail are removed: "--out\r\n" becomes "--out", and inner or leading
	// blanks stay.
	while (!S.empty() && (S.back() == '\r' || S.back() == '\n'))
		S.pop_back();
	return S;
}

bool _isWhole(double R_value)
{
	// The int range test means the later (int) casts in _setDerived keep the value: 2.0 passes,
	// but 2.5 and 3e9 do not.
	return std::isfinite(R_value) && R_value == std::floor(R_value) &&
		R_value >= INT_MIN && R_value <= INT_MAX;
}

bool _getCwd(std::string& S_dir)
{
	std::vector<char> Sa_buf(4096);
	for (;;) {
		// The buffer doubles, 4096 then 8192 and so on, while getcwd reports ERANGE. Any other
		// failure returns false, and init then leaves out the directory line.
		if (getcwd(Sa_buf.data(), Sa_buf.size())) {
			S_dir = Sa_buf.data();
			return true;
		}
		if (errno != ERANGE)
			return false;
		Sa_buf.resize(Sa_buf.size() * 2);
	}
}

} // namespace

// This is the process's only option object, and OPTION hands it out. Constructing a second cOption
// halts in the constructor.
static cOption C_option;

cOption* OPTION()
{
	return &C_option;
}

// ---- Construction and members ---------------------------------------------

cOption::cOption()
{
	// A nonzero count before the increment means an object was already made.
	if (N_made++)
		__halt_format("cOption", SYST_INVL_OPTCLASSINIT);
	for (unsigned i = 0; i < N_OPTION; i++) {
		Xa_opt[i] = Xa_defOption[i];
		// The member table is cleared before binding, because _bindOne refuses a record whose
		// member is already set.
		Xa_member[i].N_kind = 0;
		Xa_member[i].Vp_member = nullptr;
	}
	_bindAll();
	// This must come after _bindAll, since it writes through the bound pointers.
	_initMembers();
}

cOption::cOption(int argc, char** argv) : cOption()
{
	init(argc, argv);
}

// The value texts live until clear(); the object itself goes with the
// process, so nothing is released here.
cOption::~cOption()
{
}

void cOption::_bindOne(const char* S_name, int N_kind, void* Vp_member)
{
	// The members are bound in about the order of the table: the search
	// starts after the record bound last and goes round once
	static unsigned N_from = 0;
	for (unsigned k = 0; k < N_OPTION; k++) {
		// The index wraps modulo N_OPTION, so each call tries every record at most once.
		const unsigned i = (N_from + k) % N_OPTION;
		const char* S_long = Xa_defOption[i].S_longName;
		// Only a long name that is exactly "--" followed by S_name matches, letter case included.
		if (S_long[0] != '-' || S_long[1] != '-' || strcmp(S_long + 2, S_name))
			continue;
		N_from = i + 1;
		int N_type = Xa_defOption[i].X_type;
		// An int member fits a flag or an integer record; every other member needs the exact type.
		bool B_fits = N_kind == OT_INTEGER ? (N_type == OT_FLAG || N_type == OT_INTEGER) :
			N_type == N_kind;
		if (B_fits && !Xa_member[i].Vp_member) {
			Xa_member[i].N_kind = N_type;
			Xa_member[i].Vp_member = Vp_member;
			return;
		}
		// A name that is found but of the wrong type or already bound ends the search and leads to
		// the same error as a missing name. Only the first such error is kept.
		break;
	}
	// Reported by _checkOptionIntegrity: no halt while statics are built.
	if (S_bindError.empty())
		S_bindError = std::string("--") + S_name;
}

void cOption::_bind(const char* S_name, int* Np_member)
{
	// The overload picked by the member's pointer type fixes the expected kind: int* gives
	// OT_INTEGER, double* gives OT_REAL, and so on.
	_bindOne(S_name, OT_INTEGER, Np_member);
}

void cOption::_bind(const char* S_name, double* Rp_member)
{
	_bindOne(S_name, OT_REAL, Rp_member);
}

void cOption::_bind(const char* S_name, char** Sp_member)
{
	_bindOne(S_name, OT_STRING, Sp_member);
}

void cOption::_bind(const char* S_name, xOptRange* Xp_member)
{
	_bindOne(S_name, OT_RANGE, Xp_member);
}

void cOption::_bind(const char* S_name, _xOperation* Xp_member)
{
	_bindOne(S_name, OT_EXPR, Xp_member);
}

// Every option has a typed member except --quiet (read from the raw
// arguments), --nopos, --nogdist, --invnorm and --propermcov.
void cOption::_bindAll()
{
	_bind("version", &B_version);
	_bind("ped", &S_ped);
	_bind("lgen", &S_lgen);
	_bind("bed", &S_bed);
	_bind("tped", &S_tped);
	_bind("fam", &S_fam);
	_bind("out", &S_out);
	_bind("data", &S_data);
	_bind("verbose", &B_verbose);
	_bind("thread", &N_thread);
	_bind("kinship", &B_kinship);
	_bind("sampvar", &S_sampvar);
	_bind("sampvarflag", &S_sampvarflag);
	_bind("variantvar", &S_variantvar);
	_bind("filvariant", &X_filvariant);
	_bind("incvariant", &X_incvariant);
	_bind("filgeno", &X_filgeno);
	_bind("incgeno", &X_incgeno);
	_bind("pname", &S_pname);
	_bind("corpair", &B_corpair);
	_bind("corgrm", &B_corgrm);
	_bind("corepacts", &B_corepacts);
	_bind("remsamp", &S_remsamp);
	_bind("selsamp", &S_selsamp);
	_bind("nasamp", &S_nasamp);
	_bind("randnasamp", &R_randnasamp);
	_bind("remvariant", &S_remvariant);
	_bind("selvariant", &S_selvariant);
	_bind("remfam", &S_remfam);
	_bind("selfam", &S_selfam);
	_bind("filrange", &S_filrange);
	_bind("incrange", &S_incrange);
	_bind("varresize", &R_varresize);
	_bind("varwindow", &N_varwindow);
	_bind("sampresize", &R_sampresize);
	_bind("emcount", &N_emcount);
	_bind("aithr", &R_aithr);
	_bind("autoonly", &B_autoonly);
	_bind("sexonly", &B_sexonly);
	_bind("chr", &S_chr);
	_bind("freq", &S_freq);
	_bind("hwe", &S_hwe);
	_bind("makeblup", &B_makeblup);
	_bind("filmaf", &X_filmaf);
	_bind("filmac", &X_filmac);
	_bind("filhwe", &X_filhwe);
	_bind("filgind", &X_filgind);
	_bind("filgvar", &X_filgvar);
	_bind("filnf", &B_filnf);
	_bind("filmf", &B_filmf);
	_bind("filcase", &B_filcase);
	_bind("filcontrol", &B_filcontrol);
	_bind("filmispheno", &B_filmispheno);
	_bind("filsample", &X_filsample);
	_bind("filgdist", &X_filgdist);
	_bind("filnosex", &B_filnosex);
	_bind("filmale", &B_filmale);
	_bind("filfemale", &B_filfemale);
	_bind("snvonly", &B_snvonly);
	_bind("indelonly", &B_indelonly);
	_bind("incmaf", &X_incmaf);
	_bind("incmac", &X_incmac);
	_bind("inchwe", &X_inchwe);
	_bind("incgind", &X_incgind);
	_bind("incgvar", &X_incgvar);
	_bind("incgdist", &X_incgdist);
	_bind("incsample", &X_incsample);
	_bind("set", &S_set);
	_bind("scoretest", &B_scoretest);
	_bind("heritability", &B_heritability);
	_bind("ml", &B_ml);
	_bind("blup", &S_blup);
	_bind("prevalence", &S_prevalence);
	_bind("medcor", &B_medcor);
	_bind("imputepheno", &B_imputepheno);
	_bind("cname", &S_cname);
	_bind("cor", &S_cor);
	_bind("makecor", &S_makecor);
	_bind("cordiag1", &B_cordiag1);
	_bind("empiall", &B_empiall);
	_bind("corpearson", &B_corpearson);
	_bind("indep", &B_indep);
	_bind("mispheno", &S_mispheno);
	_bind("misgeno", &S_misgeno);
	_bind("1case", &B_1case);
	_bind("cact", &S_cact);
	_bind("1sex", &B_1sex);
	_bind("mafe", &S_mafe);
	_bind("ginv", &B_ginv);
	_bind("makecov", &B_makecov);
	_bind("makepheno", &B_makepheno);
	_bind("makeflag", &S_makeflag);
	_bind("bim", &S_bim);
	_bind("founderonly", &B_founderonly);
	_bind("famsummary", &B_famsummary);
	_bind("ncsummary", &B_ncsummary);
	_bind("ibs", &B_ibs);
	_bind("seed", &N_seed);
	_bind("map", &S_map);
	_bind("specdcmp", &B_specdcmp);
	_bind("runas", &S_runas);
	_bind("nostop", &B_nostop);
	_bind("x", &B_x);
	_bind("x2", &B_x2);
	_bind("ignoreparent", &B_ignoreparent);
	_bind("ignorefid", &B_ignorefid);
	_bind("nofid", &B_nofid);
	_bind("sepid", &S_sepid);
	_bind("noparent", &B_noparent);
	_bind("nosex", &B_nosex);
	_bind("nopheno", &B_nopheno);
	_bind("probandcol", &S_probandcol);
	_bind("twincol", &S_twincol);
	_bind("cormaf", &X_cormaf);
	_bind("noweight", &B_noweight);
	_bind("betaweight", &S_betaweight);
	_bind("mafweight", &B_mafweight);
	_bind("hybrid", &B_hybrid);
	_bind("gsmacthr", &N_gsmacthr);
	_bind("chrwise", &B_chrwise);
	_bind("est", &S_est);
	_bind("weight", &S_weight);
	_bind("nomap", &B_nomap);
	_bind("makeclgeno", &B_makeclgeno);
	_bind("indel", &B_indel);
	_bind("logistic", &B_logistic);
	_bind("sortvariant", &S_sortvariant);
	_bind("sortpos", &S_sortpos);
	_bind("sortsample", &S_sortsample);
	_bind("sortiid", &S_sortiid);
	_bind("baseline", &S_baseline);
	_bind("gz", &B_gz);
	_bind("ktau", &B_ktau);
	_bind("empktau", &B_empktau);
	_bind("makenrm", &B_makenrm);
	_bind("makeweight", &B_makeweight);
	_bind("nosampvarhdr", &B_nosampvarhdr);
	_bind("pvalrange", &X_pvalrange);
	_bind("time", &B_time);
	_bind("phenostdize", &B_phenostdize);
	_bind("outmispheno", &S_outmispheno);
	_bind("outmisgeno", &S_outmisgeno);
	_bind("gxecovs", &S_gxecovs);
	_bind("passemptyline", &B_passemptyline);
	_bind("listvariant", &B_listvariant);
	_bind("listsample", &B_listsample);
	_bind("listfounder", &B_listfounder);
	_bind("nolmm", &B_nolmm);
	_bind("geneset", &S_geneset);
	_bind("gsetconsec", &X_gsetconsec);
	_bind("nosysfeat", &B_nosysfeat);
	_bind("fname", &S_fname);
	_bind("makeev", &B_makeev);
	_bind("ev", &S_ev);
	_bind("natural", &B_natural);
	_bind("dupnaming", &B_dupnaming);
	_bind("acgt", &S_acgt);
	_bind("1234", &B_1234);
	_bind("sepallele", &S_sepallele);
	_bind("consecallele", &B_consecallele);
	_bind("citation", &B_citation);
	_bind("miss", &B_miss);
	_bind("misparent", &S_misparent);
	_bind("sampmajor", &S_sampmajor);
	_bind("nospecdcmp", &B_nospecdcmp);
	_bind("species", &S_species);
	_bind("nodata", &B_nodata);
	_bind("regex", &B_regex);
	_bind("model", &S_model);
	_bind("makebed", &B_makebed);
	_bind("gxg", &B_gxg);
	_bind("gxgall", &B_gxgall);
	_bind("gxglist", &S_gxglist);
	_bind("gxglambda", &S_gxglambda);
	_bind("mdr", &B_mdr);
	_bind("order", &N_order);
	_bind("top", &N_top);
	_bind("hmdr", &N_hmdr);
	_bind("hmdrall", &S_hmdrall);
	_bind("hmdrprior", &S_hmdrprior);
	_bind("vestral", &B_vestral);
	_bind("proopt", &B_proopt);
	_bind("prolambda", &S_prolambda);
	_bind("proweight", &S_proweight);
	_bind("prorange", &X_prorange);
	_bind("prothr", &R_prothr);
	_bind("promaxiter", &N_promaxiter);
	_bind("progenesize", &X_progenesize);
	_bind("progsetsize", &X_progsetsize);
	_bind("prosingle", &B_prosingle);
	_bind("nperm", &N_nperm);
	_bind("seqperm", &S_seqperm);
	_bind("permfile", &S_permfile);
	_bind("cv", &N_cv);
	_bind("gesca", &B_gesca);
	_bind("gesca2", &B_gesca2);
	_bind("modeltype", &S_modeltype);
	_bind("ggpath", &S_ggpath);
	_bind("makecolgeno", &B_makecolgeno);
	_bind("vestralgee", &S_vestralgee);
}

// Members of unassigned options: zero, null; the derived settings of humans.
void cOption::_initMembers()
{
	// Records with no bound member keep kind 0 and fall through to the default case.
	for (unsigned i = 0; i < N_OPTION; i++) {
		void* Vp = Xa_member[i].Vp_member;
		switch (Xa_member[i].N_kind) {
		case OT_FLAG:
		case OT_INTEGER: *(int*)Vp = 0; break;
		case OT_REAL: *(double*)Vp = 0.0; break;
		case OT_STRING: *(char**)Vp = nullptr; break;
		case OT_RANGE: memset(Vp, 0, sizeof(xOptRange)); break;
		case OT_EXPR: memset(Vp, 0, sizeof(_xOperation)); break;
		default: break;
		}
	}
	// S_out starts at the static "res" buffer, so writers have a prefix before init runs.
	// _releaseValue frees only record values, never this buffer.
	S_out = S_preOut;
	B_hamming = 0;
	B_BN = 0;
	B_impute = 0;
	B_makeimpute = 0;
	// These are the values _setDerived uses when no option changes them, and the layout of the
	// first species entry.
	N_phenoCase = 2;
	N_phenoCtrl = 1;
	N_sexMale = '1';
	N_sexFemale = '2';
	N_chrCount = 26;
	N_autoCount = 22;
	S_chrLetters = "XZYM";
}

void cOption::_copyMember(int N_idx)
{
	void* Vp = Xa_member[N_idx].Vp_member;
	const xOptValue& X_val = Xa_opt[N_idx].X_value;
	switch (Xa_member[N_idx].N_kind) {
	case OT_FLAG:
	// Flags and integers share N_value.
	case OT_INTEGER: *(int*)Vp = X_val.N_value; break;
	case OT_REAL: *(double*)Vp = X_val.R_value; break;
	// The pointer is shared, not copied. Once the record's text is released, the member points at
	// freed memory until _copyMember runs again, as clear makes it do.
	case OT_STRING: *(char**)Vp = X_val.S_value; break;
	case OT_RANGE: *(xOptRange*)Vp = X_val.X_range; break;
	// The expression struct is copied by value, so its subtrees are shared with the record.
	case OT_EXPR: *(_xOperation*)Vp = X_val.X_expr; break;
	default: break;
	}
}

void cOption::_releaseValue(xOption& X_opt)
{
	if (X_opt.X_type == OT_STRING) {
		// Other types own no heap memory, so nothing is released for them.
		free(X_opt.X_value.S_value);
		X_opt.X_value.S_value = nullptr;
	} else if (X_opt.X_type == OT_EXPR) {
		_xOperation& X_expr = X_opt.X_value.X_expr;
		// clear() runs only when a subtree exists; the zeroing that follows leaves an empty
		// expression either way.
		if (X_expr.Xp_left || X_expr.Xp_right)
			X_expr.clear();
		memset(&X_expr, 0, sizeof(X_expr));
	}
}

void cOption::reset()
{
	// clear runs first, while Xa_opt still holds the pointers it must free; copying the defaults
	// afterwards overwrites those pointers.
	clear();
	for (unsigned i = 0; i < N_OPTION; i++)
		Xa_opt[i] = Xa_defOption[i];
	N_opt = N_OPTION;
	_initMembers();
}

void cOption::setOut(const char* S_prefix)
{
	int N_idx = findOption("out");
	xOption& X_opt = Xa_opt[N_idx];
	// The copy is made before the old value is released, so S_prefix may be the current value
	// itself.
	char* S_copy = _copyText(S_prefix);
	_releaseValue(X_opt);
	X_opt.X_value.S_value = S_copy;
	X_opt.B_assigned = 1;
	// The member is set here directly, so no refreshMember call is needed.
	S_out = S_copy;
}

// ---- Parsing --------------------------------------------------------------

int cOption::init(int argc, char** argv)
{
	// The full count is set first, because _checkOptionIntegrity walks N_opt records.
	N_opt = N_OPTION;
	_checkOptionIntegrity();

	// Log header: machine, directory and command line
	std::string S_host;
	getMachineName(S_host);
	__notice(1, "init", "Working machine : %s\n", S_host.c_str());
	std::string S_cwd;
	if (_getCwd(S_cwd))
		__notice(1, "init", "Working directory : %s\n", S_cwd.c_str());
	const char* S_prog = argc > 0 && argv[0] ? argv[0] : "";
	const char* S_base = strrchr(S_prog, '/');
	// The line in one message (one write to the terminal)
	S_cmdLine.clear();
	// S_cmdLine is the text logged after "as : ". _isKaldenLog later reads that text back from
	// such a log to inherit the options.
	if (argc <= 1)
		S_cmdLine = "<NO ARGUMENT>";
	else
		for (int i = 1; i < argc; i++) {
			if (i > 1)
				S_cmdLine += ' ';
			S_cmdLine += argv[i];
		}
	__notice(1, "init", "Run %s as : %s\n\n", S_base ? S_base + 1 : S_prog, S_cmdLine.c_str());

	// Command line, one argument per token
	for (std::string& S : Sa_source)
		S.clear();
	// duplicate messages name the source text.
	S_source = "on the command line";
	int N_pending = 0;
	// S_prev starts as the program path, so the first token also has a previous token for
	// __procOption's error message.
	std::string S_prev = S_prog;
	for (int i = 1; i < argc; i++) {
		std::string S_token = _chomp(argv[i]);
		_procToken(S_token.c_str(), S_prev.c_str(), N_pending);
		S_prev = S_token;
	}
	// A last option still waiting for its value takes its default, or halts, before any file is
	// read.
	_endPending(N_pending, S_prev.c_str());

	// Configuration file, then the --runas file
	_loadConf();
	// The --runas file is read after the configuration file. Each source can only add options the
	// earlier ones did not give, since a second unforced assignment halts in __procValue.
	if (isAssigned("runas"))
		_runAs(Xa_opt[findOption("runas")].X_value.S_value);
	// The source is empty for automatic defaults, so a later assignment of such an option gets the
	// plain duplicate message.
	S_source.clear();

	// Automatic defaults
	for (unsigned i = 0; i < N_opt; i++) {
		xOption& X_opt = Xa_opt[i];
		// Only options that are still unassigned and marked for an automatic default get one.
		if (X_opt.B_assigned || !X_opt.B_autoDefault)
			continue;
		__notice(1, "init", "[%s(`%s`)] allocated default value `%s`\n", Sa_descOption[i],
			X_opt.S_longName, X_opt.S_defValue);
		__procValue((int)i, X_opt.S_defValue, 0);
	}

	// Members are copied once, after every source. _setDerived reads members such as B_1case,
	// S_cact, S_mafe and S_species, so it must come after this.
	for (unsigned i = 0; i < N_opt; i++)
		_copyMember((int)i);
	_setDerived();
	return 0;
}

void cOption::_checkOptionIntegrity()
{
	// The names are fixed and the members are bound once, when the object is
	// made: one check per process (a process that parses options again, as
	// tests and fuzz targets do, need not repeat it)
	static bool B_checked = false;
	// The flag is static, so it holds across reset and repeated init calls.
	if (B_checked)
		return;
	// The first record, in table order, whose long (short) name an earlier
	// record has: the records sorted by name, then by position
	auto fn_firstRepeat = [this](const char* xOption::*Sp_name) {
		std::vector<unsigned> Na_ord(N_opt);
		for (unsigned i = 0; i < N_opt; i++)
			Na_ord[i] = i;
		std::sort(Na_ord.begin(), Na_ord.end(), [&](unsigned a, unsigned b) {
			int N_cmp = strcmp(Xa_opt[a].*Sp_name, Xa_opt[b].*Sp_name);
			// Ties are broken by index, so the earliest record comes first among equal names, and
			// each later repeat shows up as Na_ord[k].
			return N_cmp ? N_cmp < 0 : a < b;
		});
		unsigned N_first = N_opt;
		// Suppose records 2 and 5 share one name, and 3 and 7 share another. The pairs found are
		// (2,5) and (3,7), and the result is min(5,7) = 5.
		for (unsigned k = 1; k < N_opt; k++)
			if (!strcmp(Xa_opt[Na_ord[k - 1]].*Sp_name, Xa_opt[Na_ord[k]].*Sp_name))
				N_first = std::min(N_first, Na_ord[k]);
		return N_first;
	};
	const unsigned N_long = fn_firstRepeat(&xOption::S_longName);
	const unsigned N_short = fn_firstRepeat(&xOption::S_shortName);
	// A repeated long name is reported when its record comes no later than the repeated short one.
	if (N_long < N_opt && N_long <= N_short)
		__halt_format("_checkOptionIntegrity", SYST_DUPL_LONGOPT, Xa_opt[N_long].S_longName);
	if (N_short < N_opt)
		__halt_format("_checkOptionIntegrity", SYST_DUPL_SHORTOPT, Xa_opt[N_short].S_longName);
	// A binding error is reported only after both name checks pass.
	if (!S_bindError.empty())
		__halt("_checkOptionIntegrity", "SYSERR : Member of option [%s] does not match its "
			"definition", S_bindError.c_str());
	B_checked = true;
}

void cOption::_procToken(const char* S_token, const char* S_prev, int& N_pending)
{
	if (N_pending) {
		// N_pending holds the waiting record's index + 1, and 0 means no option is waiting.
		int N_idx = N_pending - 1;
		N_pending = 0;
		// A value that is the next option name: the option took its default
		if (__procValue(N_idx, S_token, 0))
			N_pending = __procOption(S_token, S_prev);
	} else
		N_pending = __procOption(S_token, S_prev);
}

// An option still waiting for its value when its source ends gets its
// default text; without one the run stops.
void cOption::_endPending(int& N_pending, const char* S_last)
{
	if (!N_pending)
		return;
	// The pending state is cleared before any halt, so a call that returns leaves nothing waiting.
	int N_idx = N_pending - 1;
	N_pending = 0;
	const char* S_def = Xa_opt[N_idx].S_defValue;
	// An empty default halts, naming S_last, the token that left the option waiting.
	if (!S_def[0])
		__halt_format("init", NULL_OPTVALUE, S_last);
	__procValue(N_idx, S_def, 0);
}

int cOption::__procOption(const char* S_token, const char* S_prev)
{
	for (unsigned i = 0; i < N_opt; i++) {
		const xOption& X_opt = Xa_opt[i];
		// The token is matched as written, dashes and letter case included, against the long, the
		// short and the deprecated name.
		if (strcmp(S_token, X_opt.S_longName) && strcmp(S_token, X_opt.S_shortName)) {
			if (!X_opt.S_oldName || strcmp(S_token, X_opt.S_oldName))
				continue;
			// A deprecated name gets a warning and is then handled like the long name.
			__output("WARNING", 31, 1, "__procOption",
				"Option [%s] is deprecated, use [%s] instead\n", S_token, X_opt.S_longName);
		}
		// A flag never takes a value
		if (X_opt.X_type == OT_FLAG) {
			// A flag is set to "1" at once; returning 0 makes the next token be read as an option.
			__procValue((int)i, "1", 0);
			return 0;
		}
		// Adding one keeps record 0 apart from "nothing pending".
		return (int)i + 1;
	}
	size_t N_len = S_prev ? strlen(S_prev) : 0;
	// A previous token ending in a comma usually means a value list was split by a blank: with
	// "--chr 1, 2" the token "2" follows "1,", and that gets its own message.
	if (N_len && S_prev[N_len - 1] == ',')
		__halt_format("__procOption", INVL_OPTVAL_SC, S_token, S_prev, S_token);
	__halt_format("__procOption", INVL_OPTNAME, S_token);
}

void cOption::_loadConf()
{
	std::string S_dir;
	if (!getItselfPath(S_dir))
		__halt("_loadConf", "Failed to get the path of binary!");
	S_exePath = S_dir;

	std::string S_conf = S_dir + VESTRAL_NAME + ".cnf";
	cStrFile C_conf;
	// A configuration file that does not open (a nonzero return) is skipped without a halt, unlike
	// the --runas file.
	if (C_conf.open(S_conf.c_str(), "Configuration file", 1) == 0) {
		S_source = "in the configuration file [" + S_conf + "]";
		_readOptionFile(C_conf);
	}

	// --data names the executable's directory unless a source gave it
	if (!isAssigned("data")) {
		int N_idx = findOption("data");
		// The assignment is forced and keeps whatever S_source is current. The member is copied at
		// once so it is set before init's general copy.
		__procValue(N_idx, S_dir.c_str(), 1);
		_copyMember(N_idx);
	}
}

void cOption::_runAs(const char* S_path)
{
	cStrFile C_file;
	// A --runas file that cannot be opened halts the run.
	if (C_file.open(S_path, "Option file", 1) != 0)
		__halt_format("_runAs", FAIL_OPEN_RUNAS, S_path);
	S_source = std::string("in the --runas file [") + S_path + "]";
	_readOptionFile(C_file);
}

// Reads the first two lines into Sa_head. A log of an earlier run has
// "KALDEN" at characters 2 to 7 of its second line; its option line is the
// first line holding "as : ", whose rest goes to S_inherited (1 returned).
// Otherwise every line read so far is in Sa_head and 0 is returned.
int cOption::_isKaldenLog(cStrFile& C_file, std::vector<std::string>& Sa_head,
	std::string& S_inherited)
{
	std::string S_line;
	while (Sa_head.size() < 2 && C_file.gets(S_line))
		Sa_head.push_back(S_line);
	// compare(1, 6, ...) checks the characters at indexes 1 to 6; a file of fewer than two lines
	// is never a log.
	if (Sa_head.size() < 2 || Sa_head[1].size() < 7 || Sa_head[1].compare(1, 6, "KALDEN") != 0)
		return 0;

	__notice(1, "_isKaldenLog", "KALDEN log file given, options will be inherited\n");
	while (C_file.gets(S_line)) {
		// This matches the "Run ... as : " line that init logs, so the rest of the line is the
		// earlier run's argument text.
		size_t N_at = S_line.find("as : ");
		if (N_at != std::string::npos) {
			S_inherited = S_line.substr(N_at + 5);
			__notice(1, "_isKaldenLog", "Following options will inherited : %s\n",
				S_inherited.c_str());
			return 1;
		}
		// Lines passed over are kept, so when no such line exists the caller still parses every
		// line of the file as options.
		Sa_head.push_back(S_line);
	}
	return 0;
}

void cOption::_readOptionFile(cStrFile& C_file)
{
	std::vector<std::string> Sa_head;
	std::string S_inherited;
	std::string S_prev;
	int N_pending = 0;

	// For a log, only the inherited line is parsed; none of its other lines are read as options.
	if (_isKaldenLog(C_file, Sa_head, S_inherited))
		_procLine(S_inherited.c_str(), S_prev, N_pending);
	else {
		for (const std::string& S_line : Sa_head)
			_procLine(S_line.c_str(), S_prev, N_pending);
		std::string S_line;
		while (C_file.gets(S_line))
			_procLine(S_line.c_str(), S_prev, N_pending);
	}
	// The pending state is local to the file, so an option at its end never takes a value from
	// another source.
	_endPending(N_pending, S_prev.c_str());
	C_file.close();
}

// White-space tokens of one line, each handled as on the command line; a
// pending option carries over to the next line.
void cOption::_procLine(const char* S_line, std::string& S_prev, int& N_pending)
{
	if (_isBlankLine(S_line))
		return;
	size_t N_tok = 0;
	// The token array is freed with freeStringValues after the loop.
	char** Sa_tok = loadStringValuesByWS(S_line, &N_tok);
	for (size_t i = 0; i < N_tok; i++) {
		// An empty previous token is passed as nullptr, and __procOption then skips its comma
		// test.
		_procToken(Sa_tok[i], S_prev.empty() ? nullptr : S_prev.c_str(), N_pending);
		S_prev = Sa_tok[i];
	}
	freeStringValues(Sa_tok, N_tok);
}

// ---- Values ---------------------------------------------------------------

int cOption::__procValue(int N_idx, const char* S_text, char B_force)
{
	if (N_idx < 0 || (unsigned)N_idx >= N_opt)
		__halt("__procValue", "SYSERR : Invalid option index [%d]", N_idx);
	xOption& X_opt = Xa_opt[N_idx];
	// B_force skips this check; _loadConf uses it for --data, and assign passes the caller's
	// choice.
	if (!B_force && X_opt.B_assigned) {
		// Given twice: by two sources, each is named
		const std::string& S_first = Sa_source[N_idx];
		// An empty source comes from an assignment made outside parsing, such as an automatic
		// default, assign or _loadConf's --data. In that case, or when both assignments came from
		// the command line, the table's own message is used.
		if (S_first.empty() || S_source.empty() ||
				(S_first == "on the command line" && S_source == S_first))
			__halt_format("__procValue", DUPL_OPTION, X_opt.S_longName);
		// This case covers an option given twice within the same configuration or --runas file.
		if (S_first == S_source)
			_haltNamed("DUPL_OPTION", "__procValue", "Option [%s] allocated twice %s",
				X_opt.S_longName, S_source.c_str());
		// For example, an option given on the command line and again in the configuration file
		// gets a message naming both sources.
		_haltNamed("DUPL_OPTION", "__procValue",
			"Option [%s] allocated twice, %s and %s: give it once", X_opt.S_longName,
			S_first.c_str(), S_source.c_str());
	}

	int N_ret = 0;
	if (!S_text)
		S_text = X_opt.S_defValue;
	// Option-like text means the value is absent: the default is used, and 1 is returned so that
	// the caller handles the token again as an option.
	if (_isOptionLike(S_text)) {
		S_text = X_opt.S_defValue;
		N_ret = 1;
	}

	switch (X_opt.X_type) {
	case OT_FLAG:
		// The value must be exactly "0" or "1", one character long.
		if ((S_text[0] != '0' && S_text[0] != '1') || S_text[1])
			_haltNamed("SYST_INVL_BOOLOPTVAL", "__procValue",
				"SYSERR : Invalid option parameter [%s] for ON/OFF option [%s]", S_text,
				X_opt.S_longName);
		_checkInteger(X_opt, S_text[0] - '0');
		X_opt.X_value.N_value = S_text[0] - '0';
		break;
	case OT_INTEGER: {
		int N_value = _procInteger(X_opt, S_text);
		_checkInteger(X_opt, N_value);
		X_opt.X_value.N_value = N_value;
		break;
	}
	case OT_RANGE:
		procRange(&X_opt, S_text);
		// Under OR_POSITIVE, an inclusive bound at or below zero is refused: "[0,1]" halts and
		// "(0,1]" passes. The open side of ">x" is stored as exclusive and is never checked.
		if (X_opt.X_range == OR_POSITIVE) {
			const xOptRange& X_r = X_opt.X_value.X_range;
			if ((X_r.B_lowerIncl && X_r.R_lower <= 0.0) || (X_r.B_upperIncl && X_r.R_upper <= 0.0))
				__halt_format("__procValue", INVL_RANGE_STRING, X_opt.S_longName,
					_rangeText(OR_POSITIVE), S_text);
		}
		break;
	case OT_STRING: {
		// The copy is made before the old text is released, so a failed copy leaves the old value
		// in place.
		char* S_copy = _copyText(S_text);
		_releaseValue(X_opt);
		X_opt.X_value.S_value = S_copy;
		break;
	}
	case OT_REAL: {
		double R_value = 0.0;
		if (!kd_isReal(S_text, &R_value))
			__halt_format("__procValue", INVL_OPTVAL_REAL, S_text, X_opt.S_longName);
		if (std::isinf(R_value))
			__halt_format("__procValue", INVL_OPTVAL_OVERFLOW, X_opt.S_longName, S_text);
		_checkReal(X_opt, R_value);
		X_opt.X_value.R_value = R_value;
		break;
	}
	case OT_EXPR: {
		// parse returns a heap root; its fields are copied into the record before the root object
		// itself is deleted.
		_xOperation* Xp_root = parse(S_text, 0);
		_releaseValue(X_opt);
		X_opt.X_value.X_expr = *Xp_root;
		delete Xp_root;
		break;
	}
	default:
		__halt_format("__procValue", SYST_INVL_OPTTYPE, X_opt.X_type, X_opt.S_longName);
	}

	// The source is recorded so that a later duplicate can be reported with both places named.
	X_opt.B_assigned = 1;
	Sa_source[N_idx] = S_source;
	return N_ret;
}

// Integer texts: a decimal integer; a real number with an integral value
// ("1e3", "5.0"); or an optional minus, digits and one of K, M, G (either
// case) multiplying by 10^3, 10^6, 10^9. Computed in 64 bits: a value
// outside the int range is refused.
int cOption::_procInteger(xOption& X_opt, const char* S_text)
{
	char* Sp_end = nullptr;
	errno = 0;
	// A plain decimal must fill the whole text and fit an int: "12" gives 12, and "3000000000"
	// halts.
	long long N_value = strtoll(S_text, &Sp_end, 10);
	if (Sp_end != S_text && !*Sp_end) {
		if (errno != ERANGE && N_value >= INT_MIN && N_value <= INT_MAX)
			return (int)N_value;
		__halt_format("__procValue", INVL_OPTVAL_INTEGER, S_text, X_opt.S_longName);
	}

	double R_value = 0.0;
	// This accepts real forms with an integral value: "1e3" gives 1000 and "5.0" gives 5. A text
	// like "2.5" falls through and is refused below.
	if (kd_isReal(S_text, &R_value) && std::isfinite(R_value) && R_value == std::floor(R_value)) {
		if (R_value >= INT_MIN && R_value <= INT_MAX)
			return (int)R_value;
		__halt_format("__procValue", INVL_OPTVAL_INTEGER, S_text, X_opt.S_longName);
	}

	const char* Sp = S_text;
	bool B_neg = *Sp == '-';
	if (B_neg)
		Sp++;
	int64_t N_digits = 0;
	const char* Sp_digits = Sp;
	bool B_fits = true;
	for (; *Sp >= '0' && *Sp <= '9'; Sp++) {
		N_digits = N_digits * 10 + (*Sp - '0');
		// Capping at INT_MAX keeps the 64-bit product from overflowing on long digit runs, and a
		// capped value is refused.
		if (N_digits > INT_MAX) {
			B_fits = false;
			N_digits = INT_MAX;
		}
	}
	int64_t N_mult = 0;
	// Exactly one suffix character must follow at least one digit: "-2K" gives -2000, "3G" gives
	// 3e9 and is then refused by the range test, and "2KB" is refused.
	if (Sp != Sp_digits && Sp[0] && !Sp[1]) {
		switch (Sp[0]) {
		case 'K': case 'k': N_mult = 1000; break;
		case 'M': case 'm': N_mult = 1000000; break;
		case 'G': case 'g': N_mult = 1000000000; break;
		default: break;
		}
	}
	if (!N_mult || !B_fits)
		__halt_format("__procValue", INVL_OPTVAL_INTEGER, S_text, X_opt.S_longName);
	int64_t N_result = N_digits * N_mult * (B_neg ? -1 : 1);
	if (N_result < INT_MIN || N_result > INT_MAX)
		__halt_format("__procValue", INVL_OPTVAL_INTEGER, S_text, X_opt.S_longName);
	return (int)N_result;
}

void cOption::_checkInteger(xOption& X_opt, int N_value)
{
	bool B_ok = true;
	switch (X_opt.X_range) {
	case OR_POSITIVE: B_ok = N_value > 0; break;
	case OR_NONNEG: B_ok = N_value >= 0; break;
	case OR_SIGNONE: B_ok = N_value >= -1 && N_value <= 1; break;
	case OR_FLAG:
	case OR_ANY: break;
	case OR_PROPORNUM:
		// Proportion-or-count ranges apply only to reals, so an integer record with this code is a
		// table error.
		__halt("__procValue", "SYSERR: This option has a bug (prop/num type cannot be an integer type");
	default:
		__halt_format("__procValue", SYST_INVL_RANGEDEF, X_opt.S_longName, X_opt.X_range);
	}
	if (!B_ok)
		__halt_format("__procValue", INVL_RANGE_NUMBER, X_opt.S_longName,
			_rangeText(X_opt.X_range), N_value);
}

void cOption::_checkReal(xOption& X_opt, double R_value)
{
	bool B_ok = true;
	switch (X_opt.X_range) {
	case OR_POSITIVE: B_ok = R_value > 0.0; break;
	case OR_PROPORNUM:
		// For example, 0.5 and 3 pass, while 1.5, 0 and -1 are refused.
		B_ok = (R_value > 0.0 && R_value < 1.0) || (R_value >= 1.0 && R_value == std::round(R_value));
		break;
	case OR_NONNEG: B_ok = R_value >= 0.0; break;
	case OR_PROPPOS: B_ok = R_value > 0.0 && R_value <= 1.0; break;
	case OR_PROP: B_ok = R_value >= 0.0 && R_value <= 1.0; break;
	case OR_SIGNONE: B_ok = R_value >= -1.0 && R_value <= 1.0; break;
	case OR_ANY: break;
	default:
		__halt_format("__procValue", SYST_INVL_RANGEDEF, X_opt.S_longName, X_opt.X_range);
	}
	if (!B_ok)
		__halt_format("__procValue", INVL_RANGE_REAL, X_opt.S_longName,
			_rangeText(X_opt.X_range), R_value);
}

double getReal(const char* S_text)
{
	char* Sp_end = nullptr;
	// Only K and M suffixes are read here, not G as for integers: "2.5k" gives 2500, and "2x"
	// gives NaN.
	double R_value = kd_str2dbl(S_text, &Sp_end);
	if (!*Sp_end)
		return R_value;
	if (Sp_end != S_text && !Sp_end[1]) {
		if (*Sp_end == 'K' || *Sp_end == 'k')
			return R_value * 1000.0;
		if (*Sp_end == 'M' || *Sp_end == 'm')
			return R_value * 1000000.0;
	}
	return R_NAN;
}

int procRange(xOption* Xp_opt, const char* S_text)
{
	const std::string S(S_text);
	const char* S_name = Xp_opt->S_longName;
	if (S.find('\\') != std::string::npos)
		__halt("procRange", "Bogus backslash found in value [%s] of option [%s]!", S_text, S_name);

	// A bound beyond the double range is refused, never read as no bound
	auto getReal = [&](const char* S_bound) {
		// The name is qualified because this lambda shadows the free getReal.
		double R = TORVEL::getReal(S_bound);
		if (std::isinf(R))
			__halt_format("procRange", INVL_OPTVAL_OVERFLOW, S_name, S_text);
		return R;
	};
	xOptRange X_r = {};
	int N_ret = 2;
	size_t N_comma = S.find(',');
	size_t N_tilde = S.find('~');
	// In interval form, the first and last characters give inclusion: "(0.1,0.5]" has 0.1 as an
	// exclusive lower bound and 0.5 as an inclusive upper bound.
	if (N_comma != std::string::npos) {
		char C_first = S[0], C_last = S.back();
		if ((C_first != '(' && C_first != '[') || (C_last != ')' && C_last != ']'))
			__halt("procRange", "Invalid range definition [%s], maybe bogus character or "
				"invalid expression?", S_text);
		X_r.B_lowerIncl = C_first == '[';
		X_r.B_upperIncl = C_last == ']';
		X_r.R_lower = getReal(S.substr(1, N_comma - 1).c_str());
		// The substring length stops one character short of the end, leaving out the closing
		// bracket.
		X_r.R_upper = getReal(S.substr(N_comma + 1, S.size() - N_comma - 2).c_str());
	} else if (S[0] == '>' || S[0] == '<') {
		// For example, ">=0.05" has 0.05 as an inclusive lower bound and +inf as the upper one,
		// while "<3" has 3 as an exclusive upper bound.
		bool B_incl = S[1] == '=';
		double R_bound = getReal(S.c_str() + (B_incl ? 2 : 1));
		if (S[0] == '>') {
			X_r.B_lowerIncl = B_incl;
			X_r.R_lower = R_bound;
			X_r.R_upper = R_INF;
		} else {
			X_r.B_upperIncl = B_incl;
			X_r.R_upper = R_bound;
			// The open lower side is also stored as +inf; isInRange recognises it because R_lower
			// is then above the double maximum.
			X_r.R_lower = R_INF;
		}
	} else if (N_tilde != std::string::npos) {
		// The "a~b" form includes both ends.
		X_r.B_lowerIncl = X_r.B_upperIncl = 1;
		X_r.R_lower = getReal(S.substr(0, N_tilde).c_str());
		X_r.R_upper = getReal(S.substr(N_tilde + 1).c_str());
	} else {
		X_r.B_lowerIncl = X_r.B_upperIncl = 1;
		X_r.R_lower = X_r.R_upper = getReal(S_text);
		// A single value x becomes [x, x] and returns 1; every bounded form returns 2.
		N_ret = 1;
	}
	if (std::isnan(X_r.R_lower) || std::isnan(X_r.R_upper))
		__halt("procRange", "Invalid range value [%s] of option [%s]", S_text, S_name);
	Xp_opt->X_value.X_range = X_r;
	return N_ret;
}

// ---- Derived settings -----------------------------------------------------

void cOption::_setDerived()
{
	// Phenotype values of cases and controls
	if (B_1case == 1) {
		if (isAssigned("cact"))
			__halt_format("init", CANT_EXCL_OPT, "--1case", "--cact");
		// With --1case, the case value is 1 and the control value is 0.
		N_phenoCase = 1;
		N_phenoCtrl = 0;
	} else if (isAssigned("cact")) {
		const char* S_text = S_cact ? S_cact : "";
		size_t N_val = 0;
		// "--cact 1,0" gives case 1 and control 0; the array comes from loadRealValues and is
		// freed on both paths.
		double* Ra_val = loadRealValues(S_text, &N_val);
		if (!Ra_val || N_val != 2 || !_isWhole(Ra_val[0]) || !_isWhole(Ra_val[1])) {
			free(Ra_val);
			__halt("init", "Argument of --cact [%s] must be two integers divided by comma[,] "
				"with no whitespaces", S_text);
		}
		N_phenoCase = (int)Ra_val[0];
		N_phenoCtrl = (int)Ra_val[1];
		free(Ra_val);
	} else {
		N_phenoCase = 2;
		N_phenoCtrl = 1;
	}
	__notice(1, "init", "Case phenotype is [%d], control phenotype is [%d]\n", N_phenoCase,
		N_phenoCtrl);

	// Sex-column characters
	if (B_1sex == 1) {
		if (isAssigned("mafe"))
			__halt_format("init", CANT_EXCL_OPT, "--1sex", "--mafe");
		N_sexMale = '0';
		N_sexFemale = '1';
	} else if (isAssigned("mafe")) {
		const char* S_text = S_mafe ? S_mafe : "";
		size_t N_val = 0;
		char** Sa_val = loadStringValues(S_text, &N_val);
		// "M,F" sets male to 'M' and female to 'F'; "MM,F" and a single value are refused.
		bool B_ok = N_val == 2 && strlen(Sa_val[0]) == 1 && strlen(Sa_val[1]) == 1;
		if (!B_ok) {
			freeStringValues(Sa_val, N_val);
			__halt("init", "Argument of --mafe [%s] must be two single characters divided by "
				"comma[,] with no whitespaces", S_text);
		}
		N_sexMale = (unsigned char)Sa_val[0][0];
		N_sexFemale = (unsigned char)Sa_val[1][0];
		freeStringValues(Sa_val, N_val);
	} else {
		N_sexMale = '1';
		N_sexFemale = '2';
	}
	__notice(1, "init", "Male coding is [%c], female coding is [%c]\n", N_sexMale, N_sexFemale);

	// Chromosomes of the species
	const xSpecies* Xp_sp = &Xa_species[0];
	// Without --species, the first table entry is used.
	if (isAssigned("species")) {
		Xp_sp = nullptr;
		for (const xSpecies& X_sp : Xa_species)
			if (S_species && !strcasecmp(S_species, X_sp.S_name)) {
				Xp_sp = &X_sp;
				break;
			}
		if (!Xp_sp) {
			std::string S_list;
			for (const xSpecies& X_sp : Xa_species) {
				if (!S_list.empty())
					S_list += ", ";
				S_list += X_sp.S_name;
			}
			__halt("init", "Unknown species [%s] given to --species, it must be one of [%s]",
				S_species ? S_species : "", S_list.c_str());
		}
	}
	N_chrCount = Xp_sp->N_chrCount;
	N_autoCount = Xp_sp->N_autoCount;
	S_chrLetters = Xp_sp->S_letters;
}

// ---- Queries --------------------------------------------------------------

int cOption::findOption(const char* S_name, char B_noHalt)
{
	// The records' names are those of the fixed table: found through its index
	if (S_name) {
		// The name is given without dashes; letter case is ignored, and deprecated aliases are
		// found too.
		int N_idx = _nameIndex().find(S_name);
		// The index covers the fixed table, so a record beyond the current N_opt is treated as not
		// found.
		if (N_idx >= 0 && (unsigned)N_idx < N_opt)
			return N_idx;
	}
	if (B_noHalt)
		return -1;
	__halt_format("findOption", INVL_OPTNAME, S_name ? S_name : "");
}

char cOption::isAssigned(const char* S_name)
{
	int N_idx = findOption(S_name, 1);
	// An unknown name counts as unassigned instead of halting.
	return N_idx < 0 ? 0 : (char)Xa_opt[N_idx].B_assigned;
}

void cOption::setUnassigned(const char* S_name)
{
	int N_idx = findOption(S_name, 1);
	// Only the assigned flag is cleared; the value and the member keep their contents.
	if (N_idx >= 0)
		Xa_opt[N_idx].B_assigned = 0;
}

const char* cOption::getDefVal(const char* S_name)
{
	return Xa_opt[findOption(S_name)].S_defValue;
}

int cOption::assign(const char* S_name, const char* S_value, char B_force)
{
	int N_idx = findOption(S_name);
	// Only the record changes; the typed member keeps its old value until refreshMember is called
	// for the name. A null value means the default.
	return __procValue(N_idx, S_value ? S_value : Xa_opt[N_idx].S_defValue, B_force);
}

void cOption::refreshMember(const char* S_name)
{
	_copyMember(findOption(S_name));
}

void cOption::assertOption(const char* S_name)
{
	for (unsigned i = 0; i < N_opt; i++)
		if (S_name && !strcmp(Xa_opt[i].S_longName + 2, S_name)) {
			if (Xa_opt[i].B_assigned)
				return;
			__halt_format("assertOption", NULL_ESSENTIALOPT, S_name);
		}
	__halt_format("assertOption", SYST_INVL_NOSUCHOPT, S_name ? S_name : "");
}

void cOption::assertOptionAnd(const char* S_name1, const char* S_name2)
{
	int N_idx1 = -1, N_idx2 = -1;
	for (unsigned i = 0; i < N_opt; i++) {
		if (N_idx1 < 0 && S_name1 && !strcmp(Xa_opt[i].S_longName + 2, S_name1))
			N_idx1 = (int)i;
		if (N_idx2 < 0 && S_name2 && !strcmp(Xa_opt[i].S_longName + 2, S_name2))
			N_idx2 = (int)i;
	}
	// The second name is looked up only when the first option is unassigned, and the final message
	// names only the first.
	if (N_idx1 < 0)
		__halt_format("assertOptionAnd", SYST_INVL_NOSUCHOPT, S_name1 ? S_name1 : "");
	if (Xa_opt[N_idx1].B_assigned)
		return;
	if (N_idx2 < 0)
		__halt_format("assertOptionAnd", SYST_INVL_NOSUCHOPT, S_name2 ? S_name2 : "");
	if (Xa_opt[N_idx2].B_assigned)
		return;
	__halt_format("assertOptionAnd", NULL_ESSENTIALOPT, S_name1);
}

void cOption::clear()
{
	for (unsigned i = 0; i < N_OPTION; i++) {
		int N_type = Xa_opt[i].X_type;
		// Only string and expression records own memory; the members of those records are
		// re-copied so they end up null or empty.
		if (N_type != OT_STRING && N_type != OT_EXPR)
			continue;
		_releaseValue(Xa_opt[i]);
		// No member keeps pointing at a released value
		_copyMember((int)i);
	}
	S_cmdLine.clear();
	// The command-line buffer is released as well, not only emptied.
	S_cmdLine.shrink_to_fit();
}

// ---- Ranges ---------------------------------------------------------------

bool isInRange(const xOptRange& X_range, double R_x)
{
	// NaN is never in range.
	if (std::isnan(R_x))
		return false;
	// Equal bounds come from the single-value form and match that one value only.
	if (X_range.R_lower == X_range.R_upper)
		return R_x == X_range.R_lower;
	const double R_max = std::numeric_limits<double>::max();
	// An upper bound of +inf means no upper bound: with ">=0.05", x = 0.05 is inside because the
	// lower bound is inclusive.
	if (X_range.R_upper > R_max)
		return R_x > X_range.R_lower || (R_x == X_range.R_lower && X_range.B_lowerIncl);
	// A lower bound of +inf, as stored for "<x", means no lower bound.
	if (X_range.R_lower > R_max)
		return R_x < X_range.R_upper || (R_x == X_range.R_upper && X_range.B_upperIncl);
	bool B_lower = X_range.B_lowerIncl ? R_x >= X_range.R_lower : R_x > X_range.R_lower;
	bool B_upper = X_range.B_upperIncl ? R_x <= X_range.R_upper : R_x < X_range.R_upper;
	return B_lower && B_upper;
}

bool isInRangeOR(const xOptRange& X_range, const double* Ra_values, size_t N_values)
{
	// With no values, the result is false.
	for (size_t i = 0; i < N_values; i++)
		if (isInRange(X_range, Ra_values[i]))
			return true;
	return false;
}

bool isInRangeAND(const xOptRange& X_range, const double* Ra_values, size_t N_values)
{
	// With no values, the result is true.
	for (size_t i = 0; i < N_values; i++)
		if (!isInRange(X_range, Ra_values[i]))
			return false;
	return true;
}

} // namespace TORVEL
