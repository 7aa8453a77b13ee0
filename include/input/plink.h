// The PLINK reader: a dataset loaded from a PLINK fileset inside the
// constructor.
//
// cPlinkIO is a cIO. Constructed with a path and a file type, it loads the
// whole dataset (samples, variants, the first phenotype, every genotype) and
// returns; the dataset loader then runs its own finishing steps. The type
// picks the format: FT_BED reads a binary fileset (BED + BIM + FAM, see
// below), FT_PED a PED (+ MAP) or additive RAW file, FT_LGEN an LGEN file
// (+ FAM + MAP), FT_TPED a TPED (+ TFAM); the text readers are described at
// their members. Any other type stops the run "SYSERR: Unexpected filetype
// in PLINK I/O".
//
// Sample file (FAM). One line per sample, whitespace-separated, of any
// length, plain or gzip (through cStrFile): FID, IID, father, mother, sex and
// phenotype, each absent under its option (--nofid/--sepid, --noparent,
// --nosex, --nopheno); further columns are ignored. Lines are registered by
// cIO::_loadRealTimeFamData (selection lists, parents, sex, duplicates), which
// refuses bad lines naming the file and the line (the line in the file,
// blank lines counted; a line without the options' columns is error 86 with
// the count of its columns); a file without a sample line is error 103.
// Phenotype: the case and control codes are stored as given, the --mispheno
// text (default "-9") is missing, any other number makes the phenotype
// continuous, anything else (also a decimal beyond the double range, such as
// 1e400, as "inf") stops the run (error 88, file and line named).
//
// Binary fileset. The BED path may be given with or without ".bed"; the BIM
// and FAM files are its siblings ("data.bed" -> "data.bim", "data.fam"; a
// final ".gz" is stepped over), or the files of --bim and --fam. A BED from
// standard input (".") needs both --bim and --fam (error 4). A BIM from a
// pipe is read once (--varresize, which reads it twice, refuses it: error
// 85 naming it). BIM columns:
// chromosome (PLINK codes: 1..22, X/23, Y/24, XY/25, MT/M/26, any letter
// case, optional "chr" prefix; other codes are kept as unknown, -1), name,
// genetic distance (a number), base-pair position (digits, at most
// 2147483647), allele 1 and allele 2 (single characters unless --indel;
// more columns stop the run with error 19). The BED header must be 6C 1B
// and a mode byte (bit 0: variant-major); errors 73, 61 and 37 refuse a
// header that is short or wrong, error 62 a body that does not hold exactly
// one block per variant (or per sample). Every refusal names the file and,
// for text files, the line.
//
// Memory: genotypes go straight into the dataset rows (one byte each); the
// BED is read in large blocks and decoded through a lookup table. Nothing of
// the reader outlives the constructor but the dataset itself.
//
// Threads: everything runs on the calling thread.
#ifndef __KALDEN_INPUT_PLINK_H__
#define __KALDEN_INPUT_PLINK_H__

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/io.h"

namespace TORVEL {

class cStrFile;

class cPlinkIO : public cIO {
	_xFileType X_fileType;       // type the reader was made for
	char C_misAllele = 0;        // missing-allele character of the PED coding
	char B_flag;                 // constructor flag, kept and never read

	// Sample-file lines of the first pass, by sample line: the record it
	// defined and the end of its phenotype token in S_famPheno (the token
	// starts where the previous line's ends; NO_PHENO set when the line has
	// none). Na_famBlank holds, per blank line, the number of sample lines
	// before it, for the line numbers of the messages.
	struct xFamLine {
		xSample* Xp_sample = nullptr;
		uint64_t N_phenoEnd = 0;
	};
	static const uint64_t NO_PHENO = (uint64_t)1 << 63;
	std::vector<xFamLine> Xa_famLine;
	std::vector<uint64_t> Na_famBlank;
	std::string S_famPheno;       // the phenotype tokens of Xa_famLine, end to end
	size_t N_famRegistered = 0;   // size of Xm_sample after the first pass
	// Line number in the file of sample line i (0-based)
	uint64_t _famLineNo(size_t i) const;
	std::string S_famPath;        // sample file being read
	std::string S_famDesc;        // its role ("FAM file")

	unsigned N_gindDropped = 0;   // samples dropped by the genotyping rate

	void _dispatch(const char* S_path);
	// Genotyping-rate rule of kept sample k with m missing genotypes: all
	// missing (without --nodata), --filgind or --incgind marks it; m is
	// stored as its missing count. N_rule: which of the two options is
	// given (_genoRateRule, looked up once per load).
	void _applyGenoRate(unsigned k, unsigned m, int N_rule);
	// 1 with --filgind, 2 with --incgind (without --filgind), else 0
	static int _genoRateRule();

public:
	cPlinkIO(const char* S_path, _xFileType X_type, char B_inpFlag);
	~cPlinkIO() override {}
	// Stores the type and loads again (no caller).
	void init(const char* S_path, _xFileType X_type);
	const char* getFormat() override { return "io.plink"; }
	_xFileType getFileType() const { return X_fileType; }

	// ---- Sample file ----
	// The FAM path of a dataset path (--fam, else the sibling ".fam"; the
	// standard input path stops the run).
	static std::string famPath(const char* S_path);
	// First pass: every line through _loadRealTimeFamData; counts the lines
	// (N_sampOrig) and keeps each line's phenotype token.
	void _loadFamPass1(cStrFile& C_file, const char* S_desc);
	// Second pass: data indices, Xa_sample, founders and phenotype 0 of the
	// kept lines. Needs _initMemories first.
	void _loadFamPass2();

	// ---- Binary fileset ----
	void _loadBED(const char* S_path);
	void _loadBED_BIM(const char* S_bedPath);
	// First FAM pass and the missing founders; the caller allocates the
	// dataset (_initMemories) and runs the second pass.
	void _loadBED_FAM(const char* S_bedPath);
	// Decodes the BED body (after its header); returns the number of
	// genotypes skipped because their sample or variant is excluded.
	// Na_missPerSample gets one count per kept sample (variant-major).
	// With Xp_body the body is taken from those chunks (in order, each
	// released once decoded) instead of C_file. With N_bodyFd (the same
	// plain file, opened for reading, body at offset 3) a variant-major body
	// is read by the pool threads themselves with pread, each its own tiles,
	// when the pool has threads; C_file is then left where it is.
	uint64_t loadBED_single(cStrFile& C_file, const std::string& S_bedPath, char B_vrtMajor,
		std::vector<unsigned>& Na_missPerSample, const std::vector<char>& Ba_sampExcl,
		const std::vector<char>& Ba_vrtExcl,
		std::vector<std::vector<unsigned char> >* Xp_body = nullptr, int N_bodyFd = -1);

	// ---- Text filesets ----
	// (block: ped)
	// Text filesets with allele characters: PED (+ MAP) or the additive RAW
	// layout (--ped), and LGEN (+ FAM + MAP, --lgen). Lines of any length.
	// PED alleles are single characters (pairs split at blanks and the
	// --sepallele character, or one two-character token with
	// --consecallele; texts with --indel); the coding (1234, 0/1, ACGT with
	// or without D/I) and the missing character are detected from every
	// character met (errors 80, 81), then each variant's two alleles are
	// chosen (allele 2 the less frequent, the first seen on a tie) and the
	// pairs converted on the pool. A third allele stops the run naming the
	// variant, the sample and the file. RAW tokens: 0/1/2, another whole
	// number missing, the --misgeno text (any case) missing, anything else
	// refused. Empty and blank lines are skipped anywhere in a PED/RAW file
	// (before the first line too). Refusals (errors 45, 46, 75, 99, 6, 5,
	// 77, 85, 86, 88, 76) name the file and its own line. Thread-invariant: per-sample missing
	// counts are merged after the pass.
	void _loadPED(const char* S_path);
	void _loadLGEN(const char* S_path);
	// Variants from the RAW header (S_rest: the header after the first
	// token) or from the MAP file (the count of PED allele columns taken from
	// S_rest, the first data line; null for LGEN).
	void _loadPED_countVariant(const char* S_path, char B_isRaw, const char* S_rest);
	// One data line of pass 2 (N_line: its line in the file, from 1);
	// returns 1 when the line's sample is excluded.
	int _loadPED_SNVmain(char* S_line, unsigned N_lineIdx, uint64_t N_line, char B_isRaw,
		char* Ba_seen);
	int _loadPED_INDELmain(char* S_line, unsigned N_lineIdx, uint64_t N_line, char* Ba_seen);
	// Coding detection from the characters seen, then the conversion of
	// every allele pair on the pool; frees the pair buffer.
	void _loadPED_asAdditive(char* Ba_seen);
	// Pool body of the conversion (shared: the reader as cIO*, slot: an
	// xRangeSlot, result: one xPedThread per thread).
	static int calcMAFv2(int N_idxThread, void* Vp_reader, void* Vp_range, void* Vp_result);
	// A PED/RAW/LGEN sample line's phenotype, founder flag, data index.
	void _pedSampleColumns(xSample* Xp, unsigned k, const char* S_pheno, uint64_t N_line);
	// Multi-allelic (and --snvonly/--indelonly) variants excluded, their
	// names written to "allelic.excl.lst"; then the genotyping-rate rule.
	void _pedExcludeAndRate();
	std::string S_pedPath;                 // data file being read (PED, RAW or LGEN)
	std::string S_pedDesc;                 // its role in messages
	std::vector<uint16_t> Na_pairStore;     // allele pairs, N_sample rows of N_vrt
	std::vector<uint64_t> Na_sampLine;      // file line of each kept sample (0: none)
	struct xPedRun;                         // state of one text read (input/plink_ped.h)
	xPedRun* Xp_pedRun = nullptr;

	// (block: tped)
	// Transposed fileset: the TPED at the path (plain or gzip; read twice, so
	// not from standard input) and its sample file: --fam, else the sibling
	// ".tfam", else the sibling ".fam" (a final ".gz" stepped over; a file
	// name without any dot: error 29; none opens: error 30; --fam that does
	// not open: error 25). The sample file follows the FAM rules above.
	// TPED lines: chromosome (PLINK codes, as in the BIM), name, genetic
	// distance (a number), position (digits, at most 2147483647), then one
	// genotype per sample line in order, as cIO::getDiploid reads it. A line
	// with too few genotypes stops the run (error 59), one with more than the
	// sample file has too; malformed genotypes stop it with errors 7
	// (multi-character allele), 8 (one allele missing) and 132 (anything
	// else, e.g. a third allele); file and line are always named. Alleles
	// count only over the kept samples; a variant whose called genotypes
	// carry more copies of its second allele than of its first is turned
	// around (alleles exchanged, genotypes 2 - g), so allele 2 is the less
	// frequent one. Missing genotypes are counted per sample, per variant and
	// in total; no genotyping-rate rule applies.
	void _loadTPED(const char* S_path);
	// The sample file of a TPED path (the rules above); the stream is left
	// open on it.
	static std::string _openTFAM(const std::string& S_tped, cStrFile& C_tfam);
};

// Reads the identifier columns at the start of a PED/RAW line into FID and
// IID (the --nofid, --sepid and --ignorefid rules); returns the position
// after them, or null when the line ends there. The line is cut in place.
char* loadFIDIID(char* S_line, std::string& S_FID, std::string& S_IID);

// The chromosome number of a PLINK chromosome code (numbers in PLINK's order
// X, Y, XY, MT after the autosomes; names in any letter case, with or
// without "chr"); -1 when it names no chromosome of the species.
int plinkChr(const char* S_code);
// PLINK's number of a chromosome number of the species, for files PLINK
// reads (autosomes as they are, then X, Y, XY, MT); 0 when PLINK has none.
int plinkChrCode(int N_chr);

// A line of a FAM, TFAM, BIM or MAP file that holds no record: empty, or
// nothing but blanks, tabs and line ends. Such lines are skipped wherever
// they stand.
bool plinkBlankLine(const std::string& S_line);

// Whether the BED decode may use the processor's 32-byte registers (on
// unless switched off; the values are the same either way).
void plinkWideDecode(bool B_on);

// Installs the PLINK reader's maker in the reader factory.
// --varresize target for N_count variant lines: the value itself when it is
// at least 1, else that share of N_count rounded.
uint64_t plinkResizeTarget(uint64_t N_count);
// n distinct lines out of L (flags), drawn with the seeded generator.
std::vector<char> plinkDrawSubset(uint64_t L, uint64_t n);
// Base-pair position column: digits only, at most 2147483647; otherwise the
// run stops naming the variant, the file and the line.
int plinkPosition(const char* S_func, const char* S_name, const char* S_pos,
	const std::string& S_path, uint64_t N_line);

void registerPlinkReader();

// ---- Refusals of the PLINK readers ----
// The message of a numbered error, filled like __halt_format fills it.
std::string plinkErrText(int N_code, ...);
// " in line [n] of [path]" (n from 1), or " of [path]" for line 0.
std::string plinkWhere(const std::string& S_path, uint64_t N_line);
// Stops the run under the error's name with the given message.
[[noreturn]] void plinkHalt(const char* S_func, _xErrType X_code, const std::string& S_msg);

} // namespace TORVEL

#endif
