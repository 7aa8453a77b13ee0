// The genotype dataset: its records and the dataset object cIO.
//
// cIO is both the loaded dataset and the base of every input reader. A reader
// derives from cIO; its constructor runs cIO() (members empty, selection
// options read by _initFilterings) and then fills the dataset:
//
//   1. per sample line: register the sample (one entry appended to
//      Ba_sampMark, 1 = excluded; N_sample counts the kept ones);
//   2. per variant line: build an xVariant, ask _filterVariantPosition and its
//      own tests, append one entry to Ba_vrtMark (1 = excluded); kept records
//      go to Xa_vrt; the strings of excluded ones are released;
//   3. once the counts are final: _initMemories(0);
//   4. per sample line in file order: excluded lines get data index -1, kept
//      ones data index = position, Xa_sample, Ba_isFounder/N_founder and the
//      phenotype in Ra_pheno row 0;
//   5. Ba_sampMark and Ba_vrtMark become N_sample and N_vrt zero entries;
//   6. genotypes into Na_data, coded by getDiploid for text genotypes.
//
// Guarantees of a filled dataset (before finalisation): Xa_sample holds
// N_sample samples whose data indices are 0..N_sample-1 in order; Na_data has
// N_sample rows of at least N_vrt bytes holding 0, 1, 2 or -9; Xa_vrt holds
// N_vrt records; the marks are zero apart from marks the reader set together
// with N_sampMarked/N_vrtMarked; every record of Xm_sample that is not kept
// has data index -1.
//
// Genotypes: one signed byte per sample and variant, the number of copies of
// the variant's second allele (0, 1, 2), -9 when missing. Rows are
// sample-major, each row its own 16-byte-aligned block padded to a multiple
// of 16 bytes (padding never read). Phenotypes and covariates are -9.0
// (KALDEN_NA_REAL) when missing.
//
// Ownership: the dataset owns every array and container below except the
// founder-frequency object (Cp_anaPPP), the row storage behind Ra_gxeCov and
// the imputation object. Xm_sample owns every sample record; Xa_sample, the
// parent/child/mate links and the family founder lists point into it (map
// nodes never move). Na_data rows are released with releaseGenoRows or
// dropGenoRow (short rows share one block), Ra_weight with free(),
// Ra_pheno, Ra_cov, Ra_stdGeno, Ra_dosage with deallocMatrix, the others
// with array delete. The variants' texts are owned by the dataset, not by
// the xVariant records (copies of a record share them).
//
// Threads: no lock. The main thread fills the dataset; afterwards pool
// workers read it concurrently, and the parallel passes that write do so on
// disjoint variant ranges or sample rows.
#ifndef __KALDEN_DATASET_IO_H__
#define __KALDEN_DATASET_IO_H__

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/common.h"
#include "dataset/io_regpool.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

class cAnalysis;
class cImpute;
struct TRex;

// Exclusive upper bound of a twin index.
const int MAX_TWINS = 128;

// Hash set of names used by the selection lists.
typedef std::unordered_set<std::string> xStrSet;

// One sample. Placeholder parents (named as a parent without a line of their
// own) are records too: defined 0, missing 1, file index -1.
struct xSample {
	std::string S_FID;                // family ID
	std::string S_IID;                // individual ID (the key of Xm_sample)
	xSample* Xp_pat = nullptr;        // father, null when none
	xSample* Xp_mat = nullptr;        // mother, null when none
	cPtrList<xSample*> Xp_childs;     // samples naming this one as a parent
	cPtrList<xSample*> Xp_mates;      // other parents of its children, each once
	signed char N_sex = -9;           // 1 male, 2 female, -9 not known
	char B_isDefined = 0;             // 1 when it has its own line
	signed char B_isMissing = 1;      // 1 placeholder/excluded, 0 kept, -9 to be erased
	char B_isProband = 0;
	signed char N_idTwin = 0;         // 0 none, else the twin group (< MAX_TWINS)
	signed char B_isComplete = 0;     // 0 at registration, -1 when a genotype is missing
	uint16_t N_visited = 0;           // traversal mark of the pedigree walks
	unsigned N_missGeno = 0;          // number of missing genotypes
	int N_idx = -1;                   // row in Na_data, -1 when excluded or placeholder
	int N_oidx = -1;                  // 0-based line of the sample file, -1 for a placeholder
	int N_grpIdx = -1;                // group index from the sample-variable file
	cPtrList<xSample*> Xp_twins;      // the other members of its twin group
};

// Sets the identifiers, the sex and the defaults of a fresh record.
void def_xSample(xSample& X_sample, const std::string& S_FID, const std::string& S_IID,
	char N_sex);

// One family (value of Xm_family).
struct xFamily {
	unsigned N_size = 0;                // members defined by their own line
	std::string S_FID;
	cPtrList<xSample*, true> Xp_founders; // own-line founders, then placeholders
	std::vector<int> Na_memberIdx;      // data indices of its members in the data
};

// The sample registry (IID -> record) and the family registry (FID ->
// family): ordered maps whose nodes come from the dataset's record pool.
typedef std::map<std::string, xSample, std::less<std::string>,
	cRegAlloc<std::pair<const std::string, xSample> > > xSampleMap;
typedef std::map<std::string, xFamily, std::less<std::string>,
	cRegAlloc<std::pair<const std::string, xFamily> > > xFamilyMap;

// One variant (element of Xa_vrt). A plain record: its texts belong to the
// dataset, copies share them.
struct xVariant {
	int chr = -1;              // chromosome number, -1 when not a chromosome
	char* name = nullptr;      // variant name (array new)
	char al1 = 0;              // allele characters, 0 until known
	char al2 = 0;
	char B_multiAllele = 0;    // a third allele was met
	char* indel1 = nullptr;    // allele texts with --indel (malloc)
	char* indel2 = nullptr;
	char* anno = nullptr;      // annotation text (array new)
	int pos = 0;               // base-pair position
	unsigned nmis = 0;         // samples with a missing genotype here
	double R_hwe = KALDEN_NAN; // Hardy-Weinberg p-value stored by the HWE filter
	uint64_t N_readerWord = 0; // private word of a reader
	double gdist = 0.0;        // genetic distance (cM)
};

// Allele-frequency record of one kept variant.
struct _xMaf {
	double R_maf = 0.0;         // founder frequency of allele 2
	double R_allMaf = 0.0;      // all-sample frequency of allele 2
	unsigned N_allele = 0;      // allele total
	unsigned N_allMinor = 0;    // allele-2 count
	unsigned N_minor = 0;       // founder allele-2 count
	char B_flipped = 0;
};

// One value-range condition on a phenotype or covariate.
struct xVarRange {
	int N_lowerVar = -1;        // -1: constant lower bound, else the row giving it
	int N_upperVar = -1;
	char B_lowerIncl = 0;
	char B_upperIncl = 0;
	double R_lower = 0.0;       // +infinity: no lower bound
	double R_upper = 0.0;       // +infinity: no upper bound
	char S_name[256] = { 0 };   // the phenotype or covariate named
	char B_filter = 0;          // 1: samples inside are removed; 0: outside
};

// Phenotype descriptor.
struct _xPheno {
	std::string S_name;
	std::string S_name2;
	int N_idx = 0;
	std::vector<xVarRange> Xa_conds;
};

// Covariate descriptor. The name is released by the dataset for its first
// N_cov records; the record releases nothing but its conditions.
struct _xCovar {
	int N_type = 0;             // 0 not known, 1 real, 2 factor
	int N_level = 0;
	char* S_name = nullptr;
	int N_col = -1;
	int N_row = -1;             // row in Ra_cov
	char* S_baseline = nullptr;
	double R_exp = 1.0;
	int N_col2 = -1;
	char* S_file = nullptr;     // not owned
	double R_aux1 = 0.0;
	double R_aux2 = 0.0;
	std::vector<xVarRange> Xa_conds;
};

// Input kinds; the values are fixed.
enum _xFileType {
	FT_PED = 1,
	FT_BED = 2,
	FT_RAW = 3,     // refused
	FT_LGEN = 4,
	FT_TPED = 5,
	FT_VCF = 6,
	FT_BCF = 7,     // refused
	FT_DOSAGE = 8,
	FT_EXPR = 9,
	FT_SIMFAM = 10,
	FT_PLINK14 = 14, // handed to the PLINK reader, which refuses it
	FT_META = 15,
};

// Reader kinds the factory makes.
enum xReaderKind {
	RK_NONE = 0,    // refused type
	RK_PLINK,
	RK_VCF,
	RK_DOSAGE,
	RK_SIMFAM,
	RK_META,
	RK_COUNT,
};

// A position range of a range list, both ends inclusive.
struct _xRange {
	unsigned N_start;
	unsigned N_end;
};

class cIO;
// Makes a loaded reader of the kind; the flag has no effect.
typedef cIO* (*fnReaderMaker)(const char* S_path, _xFileType X_type, char B_flag);

class cIO {
	// Range list helper of the two range options.
	void _loadRangeList(const char* S_value, const char* S_option, const char* S_desc,
		bool B_select);
	// Chromosome selection of --chr (step 2 of _initFilterings).
	void _initChrSelection();
	void _initACGT();
	// Returns the kept variant's presence slot.
	size_t _presentSlot(int N_chr) const;

public:
	cAnalysis* Cp_anaPPP = nullptr;   // founder-frequency object, not owned
	unsigned N_sampOrig = 0;          // sample lines read; while reading, the next line
	std::string S_sampPath;           // sample file being registered (named by its refusals)
	unsigned N_sample = 0;            // kept samples
	unsigned N_vrtOrig = 0;           // variant lines read
	unsigned N_vrt = 0;               // kept variants
	uint64_t N_missGeno = 0;          // -9 bytes in Na_data
	// Chromosome c selected: Ba_chrSel[c-1] (one entry per chromosome of the
	// species).
	std::vector<char> Ba_chrSel;
	xStrSet Xs_vrtSubset;             // names restricted to the allele table (never filled)
	// A variant on chromosome c passed the selection: Ba_chrPresent[c-1]; the
	// last entry (after one per chromosome) for an unknown chromosome.
	std::vector<char> Ba_chrPresent;
	char B_vrtDef = 0;                // the variant-definition table is loaded
	char* Ba_isFounder = nullptr;     // N_sample bytes
	unsigned N_founder = 0;
	double** Ra_pheno = nullptr;      // N_pheno rows x N_sample
	unsigned N_pheno = 0;
	char* Ba_isCont = nullptr;        // N_pheno bytes, 1 continuous
	unsigned N_cov = 0;
	unsigned N_gxeCov = 0;
	unsigned N_twin = 0;
	signed char** Na_data = nullptr;  // N_sample rows, sample-major
	// The block the rows of Na_data share (N_rowBlock bytes), null when
	// every row is a block of its own (see releaseGenoRows)
	signed char* Np_rowBlock = nullptr;
	size_t N_rowBlock = 0;
	float** Ra_stdGeno = nullptr;     // N_sample rows of standardised genotypes
	float** Ra_dosage = nullptr;      // N_sample rows of dosages
	uint16_t** Na_rawAllele = nullptr; // readers' work matrix (rows owned by the readers)
	double** Ra_cov = nullptr;        // N_cov rows x N_sample
	double** Ra_gxeCov = nullptr;     // rows shared with Ra_cov
	char B_fullGeno = 0;
	std::vector<xVariant> Xa_vrt;     // kept variants in data order
	std::vector<xVariant>* Xv_vrtDef = nullptr; // variant-definition table
	double* Ra_weight = nullptr;      // N_vrt weights (malloc)
	std::vector<xSample*> Xa_sample;  // kept samples in data order
	// Node storage of Xm_family and Xm_sample
	std::shared_ptr<cRegPool> Sp_regPool = std::make_shared<cRegPool>();
	xFamilyMap Xm_family{ xFamilyMap::key_compare(), xFamilyMap::allocator_type(Sp_regPool) };
	char B_proband = 0;
	std::vector<std::string> Sa_group;
	char B_sampList = 0;              // 0 none, 1 removal, 2 selection
	char B_vrtList = 0;
	char B_rangeList = 0;
	// While reading: one entry per sample line (1 excluded); then one per kept
	// sample (1 marked for removal).
	std::vector<char> Ba_sampMark;
	char* Ba_acgt = nullptr;          // 128-byte allele table, or null
	unsigned N_sampMarked = 0;
	unsigned N_vrtMarked = 0;
	_xMaf* Xa_maf = nullptr;          // N_vrt records
	char B_mafFinal = 0;
	// While reading: one entry per variant line (1 excluded); then one per
	// kept variant (0 kept, else the filter reason).
	std::vector<char> Ba_vrtMark;
	// Ranges per chromosome number (slot c for chromosome c, slot 0 unused).
	std::vector<std::vector<_xRange> > Xa_range;
	xStrSet Xs_vrtList;
	xStrSet Xs_sampList;
	xStrSet Xs_sampNA;
	xStrSet Xs_famList;
	std::vector<TRex*> Xa_vrtRegex;
	std::vector<TRex*> Xa_iidRegex;
	std::vector<TRex*> Xa_fidRegex;
	unsigned N_sampVarSample = 0;     // N_sample when the sample variables were loaded
	std::vector<_xPheno> Xa_pheno;
	std::vector<xVarRange> Xa_phenoCond;
	std::vector<_xCovar> Xa_cov;
	std::vector<xVarRange> Xa_covCond;
	cImpute* Cp_impute = nullptr;
	std::vector<int> Ia_gxeCov;
	std::vector<std::string> Sa_gxeCov;
	char B_blup = 0;
	std::map<std::string, double> Xm_preFreq;
	cVector Ra_sampWeight;
	xSampleMap Xm_sample{ xSampleMap::key_compare(), xSampleMap::allocator_type(Sp_regPool) };

	// Empty dataset; reads the selection options (may stop the run).
	cIO();
	cIO(const cIO&) = delete;
	cIO& operator=(const cIO&) = delete;
	virtual ~cIO();
	// The reader's format tag ("io.plink", "io.vcf", ..., "io.meta").
	virtual const char* getFormat() = 0;

	// The factory: the loaded dataset of the input kind, owned by the caller.
	// A refused type stops the run "SYSERR : Invalid format requested to make
	// I/O object"; a reader that this build does not contain stops it too.
	static cIO* summon(_xFileType X_type, const char* S_path, char B_flag);
	// The reader kind the factory makes for a type and path (RK_NONE when
	// refused).
	static xReaderKind readerFor(_xFileType X_type, const char* S_path);
	// Human name of a reader kind ("PLINK", "VCF", ...).
	static const char* readerName(xReaderKind X_kind);
	// Installs the maker of a reader kind (null removes it); returns the
	// previous one.
	static fnReaderMaker setReaderMaker(xReaderKind X_kind, fnReaderMaker fn_maker);

	// Releases the data arrays, the variants' texts and Xa_sample.
	void clear();
	// For the process's normal end only, right before the dataset is
	// deleted: the sample and family registries (and their record pool) are
	// left to the end of the process instead of being freed node by node; the
	// dataset is left with empty registries. Nothing of them writes or closes
	// a file, so no output depends on their release. Builds with
	// AddressSanitizer release them as before.
	void keepRegistryToExit();
	// Allocates the arrays that depend on N_sample and N_vrt: genotype rows
	// (not cleared; skipped with B_noGeno, for readers with their own
	// storage), founder flags (0), one phenotype row (-9) and its kind (0).
	// Arrays of an earlier call are released first (N_sample rows, as
	// clear() does).
	void _initMemories(char B_noGeno);

	// Links the founder-frequency object (null clears the link).
	void setPPP(cAnalysis* Cp_ppp) { Cp_anaPPP = Cp_ppp; }
	cAnalysis* getPPPlink() const { return Cp_anaPPP; }

	// ---- Accessors ----
	double** getCovariates() { return Ra_cov; }
	unsigned sizeCovar() const { return N_cov; }
	double** getGxEcovariates() { return Ra_gxeCov ? Ra_gxeCov : Ra_cov; }
	unsigned sizeGxEcovar() const { return 0; }
	_xMaf* getMAFbuffer();
	void* getGenoProb() { return nullptr; }
	char* getACGT() { return Ba_acgt; }

	// One byte per kept sample (array delete by the caller): 1 when a
	// phenotype or a covariate of the sample is missing. *Np_complete (when
	// given) receives the number of 0 entries.
	char* getPheCovMissing(unsigned* Np_complete);

	// ---- Sample variables: phenotype and covariate buffers ----
	// N_count phenotype rows of N_sample values (-9) and N_count kinds (0),
	// replacing the earlier ones; N_pheno = N_count.
	void setPhenoBuf(unsigned N_count);
	// Replaces Ra_cov by Ra_matrix (adopted), or by a new N_count x N_sample
	// matrix (not initialised; null for 0 rows) when it is null; N_cov =
	// N_count. The gene-environment rows, which point into the old matrix,
	// are dropped.
	void setCovBuf(unsigned N_count, double** Ra_matrix);
	// Copies the gene-environment rows and names; one row pointer into
	// Ra_cov per entry (none and a null Ra_gxeCov for an empty list). A row
	// outside Ra_cov stops the run.
	void setGxeBuf(const std::vector<int>& Ia_rows, const std::vector<std::string>& Sa_names);
	// Appends the name of every covariate record in order; a record whose
	// type is 0 stops the run (error 128).
	void getCovNames(std::vector<std::string>& Sa_names);

	// ---- Genotype tokens ----
	// Reads one diploid genotype at S_text; *Sp_rest gets the text after it
	// (null at the end of the line). 0/1/2 copies of allele 2, -9 missing,
	// -1 no genotype, -2 malformed allele, -3 one allele missing, -4 a third
	// allele (the variant's multi-allelic flag is set). Cuts the line in
	// place. An allele character outside the --acgt table stops the run
	// naming the variant; with Cp_refused given it is stored there and -5
	// returned instead, so that the reader can name the sample and the line.
	int getDiploid(xVariant& X_vrt, char* S_text, char** Sp_rest, char* Cp_refused = nullptr);

	// ---- Genotype row storage ----
	// Rows of fewer than 4081 columns share one block, made at once;
	// longer rows are a block each (on huge pages for a large matrix).
	// Np_block receives the shared block (null for separate rows) and
	// N_block its size; Na_rows is filled with the rows.
	static void _newGenoRows(signed char** Na_rows, unsigned N_rows, size_t N_cols,
		signed char*& Np_block, size_t& N_block);
	static bool _sharesRows(size_t N_cols) { return N_cols < 4081; }
	// Releases row i of Na_data unless it lies in the shared block, and
	// nulls it: a row put in place of a shared one must be a block of its
	// own (malloc, posix_memalign).
	void dropGenoRow(size_t i);
	// Releases every row of Na_data (N_sample of them), the shared block and
	// the row array; Na_data becomes null.
	void releaseGenoRows();

	// ---- Sample and family registration ----
	// Registers one line of the sample file (0-based line index): the
	// sample, placeholder records for parents without a line of their own,
	// parent/child/mate links and the family count; appends the line's
	// exclusion flag to Ba_sampMark (N_sample counts the kept lines). The
	// line is cut in place. Bad lines stop the run naming the line: N_fileLine
	// (from 1) when the caller counts the file's lines, blank ones included,
	// else N_lineIdx + 1.
	// Returns the record the line defined (under its new name with --dupnaming).
	xSample* _loadRealTimeFamData(char* S_line, unsigned N_lineIdx, uint64_t N_fileLine = 0);
	// After the registration pass: placeholder and excluded founders join
	// their families' founders; with --filmf missing parents are detached
	// and erased instead (every link to them removed). Writes
	// "structure.fam" with --famsummary. B_allOwnKept: the caller knows
	// that every record has a line of its own and no line was excluded, so
	// there is nothing to join or erase and the registry is not searched.
	void _registMissingFounder(bool B_allOwnKept = false);
	// Links the members of each twin group (N_twin groups, indices 1..N_twin).
	void _buildTwin();

	// ---- Dataset tables ("<--out>.<suffix>", gzip with --gz) ----
	void exportListVariant();   // "variant.lst"
	void exportListSample();    // "sample.lst"
	void exportListFounder();   // "founder.lst"
	void exportPhenotypes();    // "pheno.mat"
	void exportCovariates();    // "covar.mat"
	// "structure.fam": founders and members of each family; leaves the
	// visited mark of every printed member at 1.
	void exportFamily();
	void exportSampleMap();     // "all.samp.lst"
	void exportFamDiagram();    // walks the families, writes nothing

	// ---- Selection ----
	void _initFilterings();
	bool isSampleFiltered(std::string& S_FID, std::string& S_IID, char B_quiet);
	char _filterVariantPosition(xVariant& X_vrt);
	void _loadSampleList(char B_select);
	void _loadFamilyList(char B_select);
	void _loadSampleNAList();
	void _loadVariantSelectionList();
	void _loadVariantRemovalList();
	void _loadVariantList(const char* S_value, const char* S_label, const char* S_func,
		const char* S_what, char N_mode);
	void _loadRangeSelectionList();
	void _loadRangeRemovalList();
	std::vector<xVariant>* _loadVariantDef(const char* S_path);
	void _loadMarkerAltInfo(const char* S_path, int N_mode);

	// ---- Quality control: frequencies, HWE, Mendelian errors, reduction ----
	// (free functions of these services: dataset/io_qc.h)
	// Samples typed at each variant in the last frequency pass (a male's
	// heterozygous call on X or Y does not count).
	std::vector<unsigned> Na_mafTyped;
	// Genotype classes of every variant (homozygote 0, heterozygote,
	// homozygote 2) over the group of the Hardy-Weinberg step, counted by
	// the frequency pass of _freq in the orientation it leaves, for the _hwe
	// that follows it at once: then the genotypes are read once for both.
	// N_group is set by _freq before its pass (1 all samples, 2 founders);
	// the pass fills Na_class; _hwe takes it when the group and the shape of
	// the dataset still match, and empties it either way.
	struct xHweClassCache {
		char N_group = 0;
		std::vector<uint32_t> Na_class;
		unsigned N_sample = 0, N_vrt = 0;
		signed char** Na_rows = nullptr;
		void clear()
		{
			N_group = 0;
			std::vector<uint32_t>().swap(Na_class);
			N_sample = N_vrt = 0;
			Na_rows = nullptr;
		}
	} X_hweClass;
	// The matrix for which a reader left the missing counts of the records
	// exact (the samples' N_missGeno, the variants' nmis), with its shape
	// and total then: the call-rate tables take the records instead of
	// counting again while all of these still match (a removal or a
	// reordering makes a new matrix).
	struct xMissStamp {
		signed char** Na_rows = nullptr;
		unsigned N_sample = 0, N_vrt = 0;
		uint64_t N_total = 0;
	} X_missStamp;
	// The frequency records (owned by the dataset). The first call after
	// loading or a resize computes them on the pool and orients every variant
	// so that allele 2 is the founders' minor allele (genotypes reversed,
	// alleles swapped); later calls return the cached array.
	_xMaf* getMAF();
	// Pre-defined frequencies, lines "variant frequency", into Xm_preFreq.
	void _loadPreFreq(const char* S_path);
	// "all.maf"/"founders.maf"/"sample.maf" and the frequency, count and
	// genotyping-rate filters (finalisation).
	void _freq();
	// "all.hwe"/"founders.hwe" and the exact-test filters (finalisation).
	void _hwe();
	// "mistest.res" and its filters.
	void _mistest();
	// The Mendelian-error filters of families, samples and variants.
	void _md();
	// Flags of the samples whose first phenotype is not -9 (array delete);
	// *Np_count gets their number, *Rp_values a new aligned array of their
	// values in sample order (free()).
	char* getAvailPheno(unsigned* Np_count, double** Rp_values);
	// Drops the marked samples and variants and applies the orders,
	// --sampresize, --nasamp and --randnasamp (finalisation).
	void _resizeData();
	// New order (entry k: present index of what goes to position k; array
	// delete) or null to keep the present one.
	unsigned* _setVrtOrder();
	unsigned* _setSampOrder();
	// Order from a variant-order file / sample-order file (lines of a name
	// and at least one more token; the line gives the position).
	unsigned* _loadVariantOrder(const char* S_path);
	unsigned* _loadSampleOrder(const char* S_path);
	// Marks (reason 18) the kept variants within the distance range of a
	// marked variant on the same chromosome; returns how many.
	unsigned _filterWindow(const struct xOptRange& X_window);
	// "filt.variant.lst": the marked variants with their reasons.
	void _exportFilteredVariants();

	// ---- Finalisation (dataset/io_final.cpp) ----
	// Called once after the reader, before any export or analysis: quality
	// control on everything read, the side files, the single removal and
	// ordering pass, phenotype checks and recoding (dichotomous phenotypes
	// end as 1 case, 0 control, -9), summaries, B_fullGeno. Every failure
	// stops the run.
	void _finalize();
	// The steps of _finalize, callable one by one.
	// "<label> genotyping rate" line; with no genotype cell a warning (B_pre)
	// or "No genotype detected".
	void _printGenoRate(const char* S_label, bool B_pre);
	// Stops the run when the sample-variable loader saw another sample count.
	void _checkSampVarCount();
	// Stops the run at an inline sample-list keyword that matched no sample.
	void _checkSampleListKeywords();
	// "samplist.miss.lst": sample-list entries that matched no sample (sorted).
	void _exportSampleListMissing();
	// Marker of each kept sample: 1 no missing genotype, 0 some.
	void _setCompleteFlags();
	// --filcase/--filcontrol/--filmispheno on the first phenotype (raw codes).
	void _filterByPhenotype();
	// "PHENOTYPE" or "PHENOTYPE1".. descriptors, one per phenotype.
	void _setDefaultPhenoNames();
	std::string _phenoLabel(unsigned N_idx) const;
	void _warnSingleValued();
	// Case code -> 1, control code -> 0 in the dichotomous phenotypes; with
	// B_fromSampVar other 0 values are reported.
	void _recodeDichotomous(bool B_fromSampVar);
	void _exportSampleStatus();     // "stat.sample.lst" (--verbose)
	// Counts per phenotype; a dichotomous value other than 1, 0, -9 stops
	// the run. Fills one mark per sample for each missing list.
	void _summarisePhenotypes(std::vector<char>& Ba_misPheno, std::vector<char>& Ba_misSex);
	// --phenostdize: continuous phenotypes divided by their s.d.
	void _standardisePhenotypes();
	void _exportMissingLists(const std::vector<char>& Ba_misPheno,
		const std::vector<char>& Ba_misSex);
	// Services without an option in this program: genotype rows from a file,
	// allele renaming, random genotype and phenotype masking (n cells when
	// the value is 1 or more, else that share of them; returns n), sample
	// weights, the inbreeding table, genotypes as covariates, the inverse
	// normal transform of every phenotype and random phenotypes (N_count 0:
	// one binary phenotype, else N_count continuous ones). _checkReference
	// compares the variants named "rs..." with the species' reference BED
	// files of the reference-data cache (name and 1-based position, the BED
	// end column) and lists the unknown or misplaced ones in
	// "<--out>.rs.invalid.lst"; it returns their count.
	void _updateGenotype(const char* S_path);
	void _updateAllele(const char* S_path);
	uint64_t _maskGenotypes(double R_value);
	void _loadSampleWeight(const char* S_value);
	unsigned _maskPhenotypes(double R_value);
	void _exportInbreeding();
	void _variantToCov(const char* S_value);
	void _invnormPhenotypes();
	void _randomPhenotypes(unsigned N_count);
	unsigned _checkReference();

	// ---- Weights and per-variant side files ----
	// (block: weights)
	// Per-variant weights (N_vrt values, kept in Ra_weight), or null when
	// every variant weighs 1 (--noweight). Made once: the --weight file,
	// 1 / scale of the founder frequencies with --mafweight, else the Beta
	// density of --betaweight (default "1,25") at each variant's allele
	// frequency (founder frequency unless --freq is "all"). Two weight
	// options together stop the run. Ra_pppScale: the per-variant genotype
	// scales of the PPP analysis (cPPPAnalysisV2::Ra_scale), which
	// --mafweight needs; null when that analysis has not run.
	double* getWeight(const double* Ra_pppScale);
	// With --weight: Ra_weight from the file, lines "<variant> <weight>".
	// Every variant of the dataset must be named exactly once (names of other
	// variants are skipped); a missing variant, a repeated one or a weight
	// that is not a number stops the run naming the file and the line.
	void _loadVariantWeight();

	// ---- Side files and phenotype/covariate subsets ----
	// (block: subsets)
	// (dataset/io_sidefile.cpp; free helpers in dataset/io_subset.h)
	// Checks the --variantvar files (comma list): a header line of unique
	// variable names (over all files), then lines "variant value...". Every
	// name of Sa_required must be a header. Returns the header names in
	// order; the values are checked and not kept.
	std::vector<std::string> _loadVariantVar(std::vector<std::string>& Sa_required);
	// --blup: subtracts each sample's two BLUP values per phenotype from its
	// phenotype; kept samples without BLUP lose their phenotypes (-9); the
	// phenotype names get "-BLUP" and B_blup is set.
	void _loadBlup();
	// --phenostdize with --est: each continuous phenotype divided by the
	// square root of its first estimate in the --est file.
	void _standardiseByEstimates();
	// (dataset/io_subset.cpp) Samples of a mask (B_keepZero: the 0 bytes,
	// else the non-0 bytes), in data order; N_sz must be their number (else
	// the run stops). Results are new aligned arrays owned by the caller:
	// the first phenotype (free(); null without phenotypes) and, in
	// *Rp_cov, N_cov covariate rows of N_sz (deallocMatrix; null without
	// covariates).
	double* subsetPheCov(char* Ba_mask, char B_keepZero, unsigned N_sz, double*** Rp_cov);
	// The same with an intercept row 0 (all 1) before the covariates
	// (N_cov + 1 rows, never null); *Np_col (when given) gets N_cov + 1.
	double* subsetPheCovItct(char* Ba_mask, char B_keepZero, unsigned N_sz, double*** Rp_cov,
		unsigned* Np_col);
	// Null-model design matrix of the samples whose mask byte differs from
	// N_skip: (N_extra + N_cov + 1) rows of N_sz, row 0 all 1, rows 1..N_cov
	// the covariates, the last N_extra rows 0. With Rp_trans, also the
	// N_sz x (N_cov + 1) transpose of intercept and covariates. A selection
	// of another size than N_sz stops the run.
	double** getFiltNullDesignMat(const char* Ba_mask, char N_skip, unsigned N_sz,
		unsigned N_extra, double*** Rp_trans);
	// Value-range conditions ("18<=age<65", "bmi>30", "sex=1", "grp!=2",
	// comma-separated) on the phenotypes (B_onCov 0) or covariates: attached
	// to what they name, announced, and the samples that fail them marked in
	// Ba_sampMark (B_filter 1: samples inside a range are removed, 0: those
	// outside).
	void _filtVar(const char* S_text, char B_filter, char B_onCov);

	// ---- Founder frequencies, standardised genotypes, family blocks ----
	// (block: ppp)
	// The standardised genotypes (N_sample rows of N_vrt floats, owned by the
	// dataset), built by the linked founder-frequency object on the first
	// call; with B_noBuild a matrix not built yet gives null. Without a
	// linked object: "SYSERR: PPP analysis required priorly!". The first
	// call is made before any pool thread asks for the matrix.
	float** getData(char B_noBuild = 0);
	// New zero-filled n x n matrix (n: samples whose mask byte differs from
	// N_skip, every sample without a mask) holding, at the positions of each
	// family's members, the inverse of their block of the relationship
	// matrix Ra_rel (rows by data index, lower triangle read).
	double** getFamInv(const char* Ba_mask, double** Ra_rel, char N_skip);
	// Imputed genotype rows, or null when no imputation was made (always in
	// this program). Defined with the imputation that owns them
	// (analyses/relatedness/impute.cpp).
	double** getImputeGeno();

	// ---- Genotype exports ----
	// (block: exports)
	// Every file is "<--out>.<suffix>" through the writers (gzip text with
	// --gz; BED and BGEN genotype files always plain binary). Samples in data
	// order, variants in variant order; exported chromosome columns use
	// PLINK's codes (plinkChrCode). Names taken from family IDs or gene names
	// are sanitised before they become part of a file name.
	//
	// Forms that no option of this program switches on; tests (and a future
	// option) set them here.
	struct xExportForm {
		char B_chrSplit = 0;      // one file set per chromosome slot with data
		char B_famSplit = 0;      // one file set per family (BED, RAW)
		char B_phenoOnly = 0;     // identifier columns replaced by the phenotype
		char B_noHeader = 0;      // RAW without its header line
		char B_caseCtrl10 = 0;    // case and control written "1" and "0"
		std::string S_caseCtrl;   // "case,control" texts replacing the codes
	} X_exportForm;
	// PLINK binary fileset "bed"/"fam"/"bim". variantMajor 0 writes the
	// sample-major layout. A mask is null (everything) or one byte per
	// variant (variant order) / per kept sample (data order); 0 leaves the
	// entry out of all three files.
	void exportBED(unsigned variantMajor, const char* Ba_vrtMask, const char* Ba_sampMask);
	// Na_counts[c-1]: variants (by the mask) on chromosome c for c in
	// 1..N_chrCount; Na_counts[N_chrCount]: on any other number.
	void getChrwiseVariantCount(unsigned* Na_counts, const char* Ba_vrtMask);
	// One variant-major fileset per gene of the map (gene name -> variant
	// indices), in name order, named by the sanitised gene name. An index
	// outside the variants stops the run.
	void exportBEDgene(unsigned variantMajor,
		const std::map<std::string, std::vector<int> >& Xm_geneDef, const char* Ba_sampMask);
	// Whitespace-separated genotype table "raw": mode 0 additive, 1
	// dominant, 2 recessive, 3 the MDR layout.
	void exportRAW(int N_mode);
	// The --model text as a mode: additive 0, dominant 1, recessive 2,
	// multiplicative 3 (any letter case); any other text stops the run.
	int _getModel();
	// Long-format PLINK set "lgen"/"map"/"fam".
	void exportLGEN();
	// "gen" with its "sample" file.
	void exportGEN();
	// "bgen" (zlib-compressed blocks with B_compressed) with its "sample"
	// file. The character form is layout 0; with --indel the allele-text
	// form, declared as layout 1 with probabilities scaled by 32768.
	void exportBGEN(char B_compressed);
	// "bgl" and "markers".
	void exportBeagle();
	// "ped", "map" and "dat".
	void exportMerlin();
};

// A dataset without genotype data (format "io.meta").
class cMetaIO : public cIO {
public:
	const char* getFormat() override { return "io.meta"; }
};

// ---- Tokens ----

// In-place tokenizer: skips blanks, tabs, CR and LF, sets *Sp_cur to the
// token and ends it with a NUL; *Sp_next gets the next token or null when
// the line has no more text. A null *Sp_cur (a missing column) stops the run
// "Null pointer given to make string in function [label]".
void _getString(char** Sp_cur, char** Sp_next, const char* S_label);
// Translates the variant's allele-1 text in place through the table; a
// character outside it stops the run. Returns 0.
int _getIndel(xVariant& X_vrt, const char* Ba_table);
// The path with its last N_count extensions (a final ".gz" not counted)
// replaced by "." and the extension ("study.bed.gz", "bim" -> "study.bim").
// Only the file-name part after the last '/' is searched for dots: a name
// with fewer extensions than N_count has all of them replaced, a name
// without any gets "." and the extension appended.
std::string otherExt(const char* S_path, const char* S_ext, unsigned N_count = 1);
// The existing files a per-chromosome pattern ("data.chr*.bed") stands for.
std::vector<std::string> bloating(const char* S_pattern);

// ---- List loaders ----

// Sample list from a file (lines "FID IID", keys "FID,IID"; result 0) or an
// inline comma list (IID keys and the marker "__LIST__"; result 1).
unsigned loadSampleList(const char* S_value, const char* S_label, xStrSet& Xs_out);
// Family list: file lines of one FID, or an inline comma list.
unsigned loadFamilyList(const char* S_value, const char* S_label, xStrSet& Xs_out);
// Patterns from a file (first token per line) or the value as one pattern.
void loadRegexList(const char* S_value, const char* S_label, std::vector<TRex*>& Xa_out);

// Marker key of an inline sample or family list.
extern const char* const S_LISTMARK;

// ---- Per-sample tables and pedigree visitors ----

// One row per kept sample (Xa_sample order) whose mask byte differs from
// N_maskVal (no mask: every sample), one column per value vector; the r-th
// written row takes element r of each vector. Three layouts:
// "FID\tIID" + "\t%.16g" values;
void exportSampleMatrix(const char* S_suffix, cIO* Cp_IO, const char* Ba_mask,
	char N_maskVal, unsigned N_col, const char** Sa_names, const double** Ra_values);
// "FID IID" + " %g" values, the columns given as N_col (const char* name,
// const double* values) pairs;
void exportSampleMatrix(const char* S_suffix, cIO* Cp_IO, const char* Ba_mask,
	char N_maskVal, unsigned N_col, ...);
// the typed table writer (FID, IID, one real column per name; NaN "NA").
void exportSampleMatrix(const char* S_suffix, cIO* Cp_IO, const char* Ba_mask,
	char N_maskVal, unsigned N_col, const char** Sa_names, const double** Ra_values,
	const char* S_desc);

// Context of getFamMember: data indices of the visited samples that are not
// missing, filtered by a mask by data index (null: none; B_invert keeps the
// samples whose byte is 0 instead of non-0).
struct xFamMemberCtx {
	const char* Ba_mask = nullptr;
	char B_invert = 0;
	std::vector<int> Na_idx;
};
// Context of getFamMember2: the mapped value of each visited sample that is
// not missing and maps to something else than -1.
struct xFamMemberMapCtx {
	const int* Na_map = nullptr;
	std::vector<int> Na_idx;
};
// Visitors of the pedigree walks; both return 0 (go on).
int getFamMember(xSample* Xp_sample, void* Vp_ctx);
int getFamMember2(xSample* Xp_sample, void* Vp_ctx);

} // namespace TORVEL

#endif
