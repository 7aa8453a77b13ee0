// The option object. Every setting of a run is an option: one record of the
// fixed table Xa_defOption (205 records), assigned from the command line, the
// configuration file beside the executable ("VESTRAL.cnf"), the file named by
// --runas and the automatic defaults, in that order; no source overrides
// another (a repeated option stops the run).
//
// Components read the typed members directly. Member names follow the
// option's long name with a type prefix: B_ flag (int, 0 or 1), N_ integer
// (int), R_ real (double), S_ text (char*, the record's own copy; null when
// not given), X_ range (xOptRange) or filter expression (_xOperation). The
// members are filled once, at the end of init(); a component that changes an
// option later with assign() refreshes the member itself (refreshMember).
//
// Name-based queries take the name without its leading dashes ("thread" for
// --thread). findOption, isAssigned, setUnassigned, getDefVal, assign and
// refreshMember compare it with the long name, then the deprecated alias,
// ignoring letter case; assertOption and assertOptionAnd compare it exactly
// with the long name. Short names are never matched by queries.
#ifndef __KALDEN_CORE_OPTION_H__
#define __KALDEN_CORE_OPTION_H__

#include <cstddef>
#include <string>
#include <vector>

#include "core/logic.h"

namespace TORVEL {

class cStrFile;

// Number of records of the option table.
const unsigned N_OPTION = 205;

// Value types of the option records
enum xOptType {
	OT_FLAG = 1,     // no value on the command line; "0" or "1"
	OT_INTEGER = 2,  // decimal, integral real, or digits with K/M/G
	OT_RANGE = 3,    // xOptRange
	OT_STRING = 4,   // any text
	OT_REAL = 5,     // decimal number
	OT_EXPR = 6,     // filter expression
};

// Constraint codes of the option records
enum xOptRangeType {
	OR_POSITIVE = 0,   // (0, inf)
	OR_PROPORNUM = 1,  // (0,1) or integer >= 1 (reals only)
	OR_NONNEG = 2,     // [0, inf)
	OR_PROPPOS = 3,    // (0, 1] (reals only)
	OR_PROP = 4,       // [0, 1] (reals only)
	OR_FLAG = 5,       // no check (flags and integers only)
	OR_ANY = 6,        // no check
	OR_SIGNONE = 7,    // [-1, 1]
	OR_NONE = 8,       // texts and filters: never checked
};

// A range value. A bound that does not exist is +infinity: an upper bound of
// +infinity means no upper bound, a lower bound of +infinity no lower bound.
struct xOptRange {
	unsigned char B_lowerIncl;
	unsigned char B_upperIncl;
	double R_lower;
	double R_upper;
};

// The value slot of a record, read according to the record's type
union xOptValue {
	int N_value;          // flag, integer
	double R_value;       // real
	char* S_value;        // text (malloc copy)
	xOptRange X_range;    // range
	_xOperation X_expr;   // filter expression (root node by value)
};

struct xOption {
	unsigned char B_autoDefault;  // 1: default assigned when not given
	unsigned char B_assigned;     // 1 once a value was assigned
	const char* S_longName;       // "--thread"
	const char* S_oldName;        // deprecated alias, or null
	const char* S_oldName2;       // second alias (always null, never read)
	const char* S_shortName;      // "-t"
	const char* S_defValue;       // default text, never null
	int X_type;                   // xOptType
	int X_range;                  // xOptRangeType
	xOptValue X_value;            // zero until assigned
};

// The table, in record order, and one description per record (printed only
// when a default is assigned automatically).
extern const xOption Xa_defOption[N_OPTION];
extern const char* const Sa_descOption[N_OPTION];

class cOption {
	// Kind of the member that receives a record's value (xOptType, or 0
	// when the option has no member)
	struct xMember {
		int N_kind;
		void* Vp_member;
	};

	xOption Xa_opt[N_OPTION];        // the working records
	xMember Xa_member[N_OPTION];     // member of each record
	unsigned N_opt = N_OPTION;       // record count of every search
	std::string S_cmdLine;           // arguments joined by blanks
	std::string S_bindError;         // first member that failed to bind
	// Where the options being read come from ("on the command line", "in
	// the configuration file [path]", ...; empty outside init), and where
	// each record got its value, for the message of an option given twice
	std::string S_source;
	std::string Sa_source[N_OPTION];

	void _bind(const char* S_name, int* Np_member);
	void _bind(const char* S_name, double* Rp_member);
	void _bind(const char* S_name, char** Sp_member);
	void _bind(const char* S_name, xOptRange* Xp_member);
	void _bind(const char* S_name, _xOperation* Xp_member);
	void _bindAll();
	void _bindOne(const char* S_name, int N_kind, void* Vp_member);
	void _initMembers();
	void _copyMember(int N_idx);
	void _releaseValue(xOption& X_opt);

	void _checkOptionIntegrity();
	void _loadConf();
	void _runAs(const char* S_path);
	void _readOptionFile(cStrFile& C_file);
	int _isKaldenLog(cStrFile& C_file, std::vector<std::string>& Sa_head,
		std::string& S_inherited);
	void _procLine(const char* S_line, std::string& S_prev, int& N_pending);
	void _procToken(const char* S_token, const char* S_prev, int& N_pending);
	void _endPending(int& N_pending, const char* S_last);
	void _setDerived();
	int _procInteger(xOption& X_opt, const char* S_text);
	void _checkInteger(xOption& X_opt, int N_value);
	void _checkReal(xOption& X_opt, double R_value);

public:
	// The one object of the process, C_option (reached through OPTION());
	// building a second one stops the run.
	cOption();
	cOption(int argc, char** argv);
	~cOption();

	// Builds the options from every source, then fills the typed members
	// and the derived settings. Returns 0.
	int init(int argc, char** argv);

	// Classifies one token: 0 when nothing waits for a value, else the
	// index of the option waiting for its value plus 1.
	int __procOption(const char* S_token, const char* S_prev);
	// Assigns a value text to a record (converted and checked by type).
	// Without force an assigned record stops the run. A text that starts
	// with "--" and one more character is the next option: the record gets
	// its default text and 1 is returned; otherwise 0.
	int __procValue(int N_idx, const char* S_text, char B_force);

	// Index of the record, -1 for an unknown name with noHalt (else the run
	// stops).
	int findOption(const char* S_name, char B_noHalt = 0);
	// 1 when the option was given or received its default; 0 otherwise and
	// for any name outside the table.
	char isAssigned(const char* S_name);
	void setUnassigned(const char* S_name);
	const char* getDefVal(const char* S_name);
	// Assigns a value (null: the default text); changes the record only.
	int assign(const char* S_name, const char* S_value = nullptr, char B_force = 0);
	// Copies the record's current value into its typed member.
	void refreshMember(const char* S_name);
	// Returns only when the option is assigned.
	void assertOption(const char* S_name);
	// Returns only when one of the two options is assigned.
	void assertOptionAnd(const char* S_name1, const char* S_name2);
	// Releases the value texts and expressions (members become null) and the
	// command-line copy; records keep their assigned flags.
	void clear();

	// The record at an index from findOption.
	const xOption& getOption(int N_idx) const { return Xa_opt[N_idx]; }
	unsigned getOptionCount() const { return N_opt; }
	// The arguments after the program name joined by blanks, or
	// "<NO ARGUMENT>".
	const char* getCmdLine() const { return S_cmdLine.c_str(); }
	// Sets the output prefix (record and member), whatever was there.
	void setOut(const char* S_prefix);
	// Back to the state before init: every record unassigned and without a
	// value, members zero, derived settings of humans, and no memory held.
	// For tests that run init more than once in one process.
	void reset();

	// ---- Typed members, in table order ----
	int B_version;
	char* S_ped;
	char* S_lgen;
	char* S_bed;
	char* S_tped;
	char* S_fam;
	char* S_out;
	char* S_data;
	int B_verbose;
	int N_thread;
	int B_kinship;
	char* S_sampvar;
	char* S_sampvarflag;
	char* S_variantvar;
	_xOperation X_filvariant;
	_xOperation X_incvariant;
	_xOperation X_filgeno;
	_xOperation X_incgeno;
	char* S_pname;
	int B_corpair;
	int B_corgrm;
	int B_corepacts;
	char* S_remsamp;
	char* S_selsamp;
	char* S_nasamp;
	double R_randnasamp;
	char* S_remvariant;
	char* S_selvariant;
	char* S_remfam;
	char* S_selfam;
	char* S_filrange;
	char* S_incrange;
	double R_varresize;
	int N_varwindow;
	double R_sampresize;
	int N_emcount;
	double R_aithr;
	int B_autoonly;
	int B_sexonly;
	char* S_chr;
	char* S_freq;
	char* S_hwe;
	int B_makeblup;
	xOptRange X_filmaf;
	xOptRange X_filmac;
	xOptRange X_filhwe;
	xOptRange X_filgind;
	xOptRange X_filgvar;
	int B_filnf;
	int B_filmf;
	int B_filcase;
	int B_filcontrol;
	int B_filmispheno;
	_xOperation X_filsample;
	xOptRange X_filgdist;
	int B_filnosex;
	int B_filmale;
	int B_filfemale;
	int B_snvonly;
	int B_indelonly;
	xOptRange X_incmaf;
	xOptRange X_incmac;
	xOptRange X_inchwe;
	xOptRange X_incgind;
	xOptRange X_incgvar;
	xOptRange X_incgdist;
	_xOperation X_incsample;
	char* S_set;
	int B_scoretest;
	int B_heritability;
	int B_ml;
	char* S_blup;
	char* S_prevalence;
	int B_medcor;
	int B_imputepheno;
	char* S_cname;
	char* S_cor;
	char* S_makecor;
	int B_cordiag1;
	int B_empiall;
	int B_corpearson;
	int B_indep;
	char* S_mispheno;
	char* S_misgeno;
	int B_1case;
	char* S_cact;
	int B_1sex;
	char* S_mafe;
	int B_ginv;
	int B_makecov;
	int B_makepheno;
	char* S_makeflag;
	char* S_bim;
	int B_founderonly;
	int B_famsummary;
	int B_ncsummary;
	int B_ibs;
	int N_seed;
	char* S_map;
	int B_specdcmp;
	char* S_runas;
	int B_nostop;
	int B_x;
	int B_x2;
	int B_ignoreparent;
	int B_ignorefid;
	int B_nofid;
	char* S_sepid;
	int B_noparent;
	int B_nosex;
	int B_nopheno;
	char* S_probandcol;
	char* S_twincol;
	xOptRange X_cormaf;
	int B_noweight;
	char* S_betaweight;
	int B_mafweight;
	int B_hybrid;
	int N_gsmacthr;
	int B_chrwise;
	char* S_est;
	char* S_weight;
	int B_nomap;
	int B_makeclgeno;
	int B_indel;
	int B_logistic;
	char* S_sortvariant;
	char* S_sortpos;
	char* S_sortsample;
	char* S_sortiid;
	char* S_baseline;
	int B_gz;
	int B_ktau;
	int B_empktau;
	int B_makenrm;
	int B_makeweight;
	int B_nosampvarhdr;
	xOptRange X_pvalrange;
	int B_time;
	int B_phenostdize;
	char* S_outmispheno;
	char* S_outmisgeno;
	char* S_gxecovs;
	int B_passemptyline;
	int B_listvariant;
	int B_listsample;
	int B_listfounder;
	int B_nolmm;
	char* S_geneset;
	xOptRange X_gsetconsec;
	int B_nosysfeat;
	char* S_fname;
	int B_makeev;
	char* S_ev;
	int B_natural;
	int B_dupnaming;
	char* S_acgt;
	int B_1234;
	char* S_sepallele;
	int B_consecallele;
	int B_citation;
	int B_miss;
	char* S_misparent;
	char* S_sampmajor;
	int B_nospecdcmp;
	char* S_species;
	int B_nodata;
	int B_regex;
	char* S_model;
	int B_makebed;
	int B_gxg;
	int B_gxgall;
	char* S_gxglist;
	char* S_gxglambda;
	int B_mdr;
	int N_order;
	int N_top;
	int N_hmdr;
	char* S_hmdrall;
	char* S_hmdrprior;
	int B_vestral;
	int B_proopt;
	char* S_prolambda;
	char* S_proweight;
	xOptRange X_prorange;
	double R_prothr;
	int N_promaxiter;
	xOptRange X_progenesize;
	xOptRange X_progsetsize;
	int B_prosingle;
	int N_nperm;
	char* S_seqperm;
	char* S_permfile;
	int N_cv;
	int B_gesca;
	int B_gesca2;
	char* S_modeltype;
	char* S_ggpath;
	int B_makecolgeno;
	char* S_vestralgee;

	// ---- Switches that no option sets ----
	// Relationship estimators: Hamming distance and the Balding-Nichols model.
	int B_hamming = 0;
	int B_BN = 0;
	// Finalisation checks "rs" variant names and positions against the
	// reference-data cache.
	int B_refcheck = 0;
	// Missing-genotype imputation and its "imputed.dosage" export.
	int B_impute = 0;
	int B_makeimpute = 0;

	// ---- Derived settings ----
	// Phenotype values of cases and controls, sex-column characters, and the
	// species' chromosomes (numbers 1 to N_autoCount are autosomes, then one
	// per letter of S_chrLetters).
	int N_phenoCase = 2;
	int N_phenoCtrl = 1;
	int N_sexMale = '1';
	int N_sexFemale = '2';
	int N_chrCount = 26;
	int N_autoCount = 22;
	const char* S_chrLetters = "XZYM";
};

cOption* OPTION();

// Reads a range text into the record's value: two bounds in brackets
// ("(a,b]"), ">a", ">=a", "<b", "<=b", "a~b" (inclusive) or one number x
// ([x, x]). Returns 1 for a single number, 2 otherwise; bad texts stop the run.
int procRange(xOption* Xp_opt, const char* S_text);
// A number read by kd_str2dbl with one optional trailing K/k (x1000) or M/m
// (x1000000); NaN when the text is not such a number. An empty text is 0.
double getReal(const char* S_text);

// Whether x lies in the range (NaN never does).
bool isInRange(const xOptRange& X_range, double R_x);
// At least one value in the range (false for none).
bool isInRangeOR(const xOptRange& X_range, const double* Ra_values, size_t N_values);
// Every value in the range (true for none).
bool isInRangeAND(const xOptRange& X_range, const double* Ra_values, size_t N_values);

} // namespace TORVEL

#endif
