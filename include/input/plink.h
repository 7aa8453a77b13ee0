// The PLINK reader: a dataset loaded from a PLINK fileset inside the
// constructor.
//
// cPlinkIO is a cIO. Constructed with a path and a file type, it loads the
// whole dataset (samples, variants, the first phenotype, every genotype) and
// returns; the dataset loader then runs its own finishing steps. The type
// picks the format: FT_BED reads a binary fileset (BED + BIM + FAM, see
// below). FT_PED, FT_LGEN and FT_TPED are text readers this build does not
// contain: they stop the run saying so. Any other type stops the run
// "SYSERR: Unexpected filetype in PLINK I/O".
//
// Sample file (FAM). One line per sample, whitespace-separated, of any
// length, plain or gzip (through cStrFile): FID, IID, father, mother, sex and
// phenotype, each absent under its option (--nofid/--sepid, --noparent,
// --nosex, --nopheno); further columns are ignored. Lines are registered by
// cIO::_loadRealTimeFamData (selection lists, parents, sex, duplicates), which
// refuses bad lines naming the file and the line. Phenotype: the case and
// control codes are stored as given, the --mispheno text (default "-9") is
// missing, any other number makes the phenotype continuous, anything else
// stops the run (error 88, file and line named).
//
// Binary fileset. The BED path may be given with or without ".bed"; the BIM
// and FAM files are its siblings ("data.bed" -> "data.bim", "data.fam"; a
// final ".gz" is stepped over), or the files of --bim and --fam. A BED from
// standard input (".") needs both --bim and --fam (error 4). BIM columns:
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

#include "global/io.h"

namespace TORVEL {

class cStrFile;

class cPlinkIO : public cIO {
	_xFileType X_fileType;       // type the reader was made for
	char C_misAllele = 0;        // missing-allele character of the PED coding
	char B_flag;                 // constructor flag, kept and never read

	// Sample-file lines of the first pass, by line: the phenotype token
	// (when the line has one).
	struct xFamLine {
		std::string S_pheno;
		char B_hasPheno = 0;
	};
	std::vector<xFamLine> Xa_famLine;
	std::string S_famPath;        // sample file being read
	std::string S_famDesc;        // its role ("FAM file")

	unsigned N_gindDropped = 0;   // samples dropped by the genotyping rate

	void _dispatch(const char* S_path);
	// Genotyping-rate rule of kept sample k with m missing genotypes: all
	// missing (without --nodata), --filgind or --incgind marks it; m is
	// stored as its missing count.
	void _applyGenoRate(unsigned k, unsigned m);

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
	uint64_t loadBED_single(cStrFile& C_file, const std::string& S_bedPath, char B_vrtMajor,
		std::vector<unsigned>& Na_missPerSample, const std::vector<char>& Ba_sampExcl,
		const std::vector<char>& Ba_vrtExcl);

	// ---- Text filesets ----
	// (block: ped)

	// (block: tped)
	void _loadTPED(const char* S_path);
};

// Reads the identifier columns at the start of a PED/RAW line into FID and
// IID (the --nofid, --sepid and --ignorefid rules); returns the position
// after them, or null when the line ends there. The line is cut in place.
char* loadFIDIID(char* S_line, std::string& S_FID, std::string& S_IID);

// The chromosome number of a PLINK chromosome code (numbers in PLINK's order
// X, Y, XY, MT after the autosomes; names in any letter case, with or
// without "chr"); -1 when it names no chromosome of the species.
int plinkChr(const char* S_code);

// Installs the PLINK reader's maker in the reader factory.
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
