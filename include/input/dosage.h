// Dosage and expression reader: a dataset of real values per sample and
// variant (imputed allele dosages 0..2, or expression values) instead of hard
// genotype calls.
//
// What it accepts (the form is recognised from the content, keywords in any
// letter case; lines and names of any length, plain or gzip):
//  - IMPUTE2 probabilities: recognised by a companion file named by the path
//    and "_info"; one line per variant "id name position allele1 allele2"
//    followed by three probabilities per sample (0, 1 and 2 copies of
//    allele 2); the samples are the lines of --fam, in order. The dosage is
//    p1 + 2 p2; a triple "0 0 0" (or a first value "NA") is missing.
//  - BEAGLE dosages: header "marker alleleA alleleB <sample IDs>", then one
//    line per variant "name allele1 allele2 <one value per sample>" ("NA"
//    missing). A quality file (the path with its last extension, or its last
//    two, replaced by "r2") gives each variant its r^2 for the quality
//    switches.
//  - minimac dosages: one line per sample "FID->IID DOSE <one value per
//    variant>" (the second column "DOSE" or "ML_DOSE"). The variants come
//    from the ".mlinfo" file (header, then "name allele1 allele2 freq1 ...";
//    the allele with frequency below one half becomes allele 2); without it
//    the variants are counted from the first line, named by their column
//    number in the file ("3" for the first value column) with alleles '0'
//    and '1'.
//  - raw matrix: header "FID IID [PAT MAT] [SEX] [PHENOTYPE] <variants>"
//    (or starting with "IID"), then one line per sample; values outside 0..2
//    and the --misgeno text ("NA" unless given) are missing dosages. The
//    identity columns are read by their header names.
// With input kind 9 (expression) the values are real expression levels:
// stored as they are, -9 missing, no range test.
//
// Samples: with --fam the FAM file names the samples, their pedigree, sex
// and phenotype (read as a real, PLINK rules); header sample IDs and minimac
// lines are matched to it by individual ID, FAM samples without data are
// left out; a minimac line whose sample the FAM file does not list adds it
// (a founder with the IDs of its line, unknown sex, no phenotype). Without --fam every sample is a founder of its own family with
// unknown sex, and only the raw form's PHENOTYPE column gives a phenotype.
// Sample-major forms exclude a sample whose kept values are all missing
// (unless --nodata) or whose call rate meets --filgind / misses --incgind.
//
// The loaded dataset follows the guarantees of cIO (dataset/io.h) with
// Ra_dosage in place of Na_data (which stays null): N_sample rows of N_vrt
// floats, 16-byte aligned, -9 missing; Xa_sample, Xa_vrt and the phenotype
// row hold the kept samples and variants; the marks are N_sample/N_vrt
// zeros. While reading, dosages are held in units of 1/10,000 (|value| <=
// 3.2767 in BEAGLE and IMPUTE2 lines).
//
// What it refuses (every refusal stops the run, naming the file and the
// line): an empty file; IMPUTE2 without --fam (error 4); the raw form
// together with --fam; a header sample missing from --fam or named twice; a
// raw header without IID or with only one of PAT/MAT; a minimac ID without
// "->"; an allele text longer than one character in ".mlinfo" without
// --indel; a value that is not a number (and not the missing text); a
// dosage beyond +-3.2767 in a variant-major line; a line with more or fewer
// values than samples (variant-major) or variants (sample-major, error 46);
// a malformed r^2 or frequency; a form that stays undetermined, at its first
// data line.
//
// Ownership: the reader is the dataset; of the loading state only the value
// range survives the constructor. Not thread-safe; the main thread loads it.
#ifndef __KALDEN_INPUT_DOSAGE_H__
#define __KALDEN_INPUT_DOSAGE_H__

#include <cstdint>
#include <string>

#include "dataset/io.h"
#include "core/option.h"

namespace TORVEL {

// Forms of a dosage file.
enum _xDosageType {
	DT_NONE = 0,          // not yet set
	DT_BEAGLE = 1,        // one line per variant, header of sample IDs
	DT_MINIMAC = 2,       // one line per sample
	DT_IMPUTE2 = 4,       // one line per variant, no header, samples from --fam
	DT_RAW = 5,           // one line per sample, header of column names
	DT_UNDETERMINED = 6,  // header of sample IDs, form not recognised
};

// Settings of the reader that no option of this program sets; a test (or a
// future option) sets them before the reader is built.
struct xDosageSwitches {
	char C_delim = 0;         // field delimiter of the header and variant lines, 0 none
	char B_dist = 0;          // write the distribution files after loading
	unsigned N_skip = 0;      // leading lines of the data file passed over
	char B_filqual = 0;       // BEAGLE: an r^2 inside X_filqual drops the variant
	char B_incqual = 0;       // BEAGLE: an r^2 outside X_incqual drops the variant
	xOptRange X_filqual = { 0, 0, 0.0, 0.0 };
	xOptRange X_incqual = { 0, 0, 0.0, 0.0 };
};
// The process-wide switches (all off at start).
xDosageSwitches& DOSAGESWITCH();

// The tokenisers of the reader are the shared ones: _getString
// (dataset/io.h) and _getStringDelim (dataset/sampvar.h).

class xDosageLoader;

class cDosageIO : public cIO {
	friend class xDosageLoader;
	_xDosageType X_dsgType = DT_NONE;
	_xFileType X_kind = FT_DOSAGE;
	char B_flag = 0;

public:
	// Smallest and largest dosage loaded, as stored (units of 1/10,000;
	// 999999 / -999999 for expression data or when nothing was loaded).
	double R_smallest = 999999.0;
	double R_largest = -999999.0;

	// Loads the file at once; kind FT_DOSAGE or FT_EXPR.
	cDosageIO(const char* S_path, char B_flag);
	cDosageIO(const char* S_path, _xFileType X_type, char B_flag);
	~cDosageIO() override;
	const char* getFormat() override { return "io.dosage"; }
	_xDosageType getDosageType() const { return X_dsgType; }
	bool isExpression() const { return X_kind == FT_EXPR; }
	// The factory's flag, kept as given (it changes nothing).
	char getFlag() const { return B_flag; }

	// The whole loading.
	void _init(const char* S_path);
	// Writes "<--out>.sample.dist.dsg" and "<--out>.entire.dist.dsg" for the
	// loaded values; see exportDosageDist.
	void _exportDosageDist(double R_smallest, double R_largest);
};

// Maker of the dosage reader for cIO::setReaderMaker(RK_DOSAGE).
void registerDosageReader();

// The two dosage distribution files of a loaded dataset (Ra_dosage, N_sample
// rows of N_vrt values, -9 missing), in bins of 0.001 from the bin of
// R_smallest to the bin of R_largest. The two ends are binned as the 32-bit
// floats the matrix holds, so the stored minimum and maximum always fall in
// the first and last bins.
void exportDosageDist(cIO* Cp_io, double R_smallest, double R_largest);

} // namespace TORVEL

#endif
