// VCF reader: a dataset from a text VCF file (plain or gzip, by content).
//
// What it accepts: "##" meta lines (kept whole, in file order, in Sa_meta;
// INFO and contig IDs indexed), the "#CHROM POS ID REF ALT QUAL FILTER INFO"
// header (any letter case) with an optional FORMAT column and one column per
// sample, then one line per variant. Lines and names of any length are read
// whole. Genotypes come from GT (input kind 6, FT_VCF): one character for a
// haploid call (chromosomes whose name starts with 'M' or 'Y' only), or three
// characters with '/' or '|' in the middle; '.' is missing. Dosages come from
// DS (input kind 8, FT_DOSAGE), stored in units of 1/10,000 (|DS| <= 3.2767).
// With two single-character ALT alleles and no call carrying REF, the two ALT
// alleles become the variant's alleles; a call that carries REF makes the
// variant tri-allelic, and it is dropped with a notice.
//
// With --fam the FAM file names the samples: a sample column is matched to
// its FAM line by individual ID, whatever the order of the FAM lines; a
// column the FAM file does not list is skipped. Without --fam every column is
// a founder of its own family, with unknown sex.
//
// What it refuses (every refusal stops the run and names the line, and the
// sample column where there is one): a file starting "BCF" (error 112 after
// a notice of its version); a first line without '#', a meta line without
// "##" (78); a wrong mandatory column name (79); INFO or contig meta lines
// without an ID; a sample column named twice; a REF or ALT of more than one
// base without --indel (19, unless --snvonly drops the variant); a line with
// fewer sample columns than the header (47); a GT field of another shape, a
// haploid call outside M/Y, an allele number above what the variant has; a
// DS value that is not a number or does not fit; kind 9 (expression) input.
//
// Ownership: the reader is the dataset; it owns what cIO owns plus its meta
// lines and indexes. Not thread-safe; the main thread loads it.
#ifndef __KALDEN_INPUT_VCF_H__
#define __KALDEN_INPUT_VCF_H__

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dataset/io.h"
#include "core/option.h"

namespace TORVEL {

struct _xOperand;

// Switches of the reader that no option of this program sets; a test (or a
// future option) sets them before the reader is built.
struct xVcfSwitches {
	char B_phasedOnly = 0;    // unphased calls become missing
	char B_unphasedOnly = 0;  // phased calls become missing
	char B_passOnly = 0;      // variants whose FILTER is not PASS are dropped
	char B_filqual = 0;       // a QUAL inside X_filqual drops the variant
	char B_incqual = 0;       // a QUAL outside X_incqual drops the variant
	xOptRange X_filqual = { 0, 0, 0.0, 0.0 };
	xOptRange X_incqual = { 0, 0, 0.0, 0.0 };
};
// The process-wide switches (all off at start).
xVcfSwitches& VCFSWITCH();

// Dosage value of a missing DS field in the reader's 16-bit store.
const int16_t VCF_DOSE_MISSING = INT16_MIN;

class cVcfIO : public cIO {
	_xFileType X_kind;
	char B_flag;
	int N_state = 0;                            // 0 meta, 1 header, 2 variants
	int N_genoPos = -1;                         // field of GT/DS in the current FORMAT
	std::vector<std::vector<signed char> > Na_geno;  // per kept sample (kind 6)
	std::vector<std::vector<int16_t> > Na_dose;      // per kept sample (kind 8)
	uint64_t N_scanned = 0;
	unsigned N_triallelic = 0;
	unsigned N_colExcl = 0;                     // excluded sample columns
	char B_hasFormat = 0;
	std::string S_path;
	std::vector<std::string> Sa_colName;        // header name of every sample column

	void _readFam(const char* S_fam);
	void _secondFamPass(const char* S_fam);
	void _completeHeader(uint64_t N_line);
	void _convert();
	void _loadMap(const char* S_map);
	void _procMeta(const char* S_text, uint64_t N_line);
	void _procHeader(char* S_line, uint64_t N_line);
	void _procVariant(char* S_line, uint64_t N_line);
	void _triallelic(const xVariant& X_vrt, bool B_haploid);

public:
	std::vector<std::string> Sa_meta;           // meta lines without "##", in file order
	std::map<std::string, int> Xm_info;         // INFO IDs and their numbers
	std::map<std::string, int> Xm_contig;       // contig IDs and their numbers
	int64_t N_headerLine = -1;                  // line number of the header line
	char B_bcf = 0;
	unsigned char N_bcfVer = 0;                 // major version << 4 | minor version
	unsigned N_sampCol = 0;                     // sample columns of the header

	// Loads the file at once (kind 6 genotypes, kind 8 dosages).
	cVcfIO(const char* S_path, _xFileType X_type, char B_flag);
	~cVcfIO() override;
	const char* getFormat() override { return B_bcf ? "io.bcf" : "io.vcf"; }

	// One line (line end included or not) in the current state; 2 when it
	// was the header line, else 0.
	int procVcfLine(char* S_line, uint64_t N_line);
	unsigned getTriallelicCount() const { return N_triallelic; }
	// The factory's flag, kept as given (it changes nothing).
	char getFlag() const { return B_flag; }
};

// The ALT alleles split at commas; an allele repeating REF is left out (a
// one-character REF: the same character; a longer one: the same text in any
// letter case). Null or empty ALT: none.
std::vector<std::string> loadVCFalleles(const char* S_alt, const char* S_ref);
// INFO entries split at ';': key -> operand from str2op of the text after the
// first '=' (X_NA without '='); the first entry of a key wins. The caller
// releases the operands with remOperand.
void loadVCFinfo(const char* S_info, std::map<std::string, _xOperand*>& Xm_out);
// Recodes the variant's alleles through the dataset's allele table (nothing
// without a table, or for a variant outside a variant subset); a character
// the table does not define stops the run.
void vcfCode2acgt(cIO& C_io, xVariant& X_vrt, char B_indel);

// Installs the VCF reader's maker in the reader factory.
void registerVcfReader();

} // namespace TORVEL

#endif
