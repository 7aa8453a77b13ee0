// Pieces shared by the genotype exports (export_bed, export_raw,
// export_geno): phenotype and allele texts, the parts a split export writes
// (one per chromosome slot or family), and the genotype source (genotype
// rows, or dosages rounded to copies).
#ifndef __KALDEN_OUTPUT_EXPORT_COMMON_H__
#define __KALDEN_OUTPUT_EXPORT_COMMON_H__

#include <string>
#include <vector>

#include "dataset/io.h"
#include "core/exporter.h"

namespace TORVEL {
namespace xport {

// A writer on "<--out>.<suffix>".
xWriter open(const std::string& S_suffix, _xExportType X_type = EXPORT_DEFAULT);

// Case and control texts of dichotomous phenotypes: "2"/"1", "1"/"0" with
// the form's switch, or the form's "case,control" texts (anything but two
// comma-separated texts stops the run).
struct xPhenoText {
	std::string S_case, S_ctrl, S_missing;
	explicit xPhenoText(const cIO* Cp_IO);
	// Text of phenotype p of the sample at data position i: "-9" when no
	// phenotype is loaded; the --outmispheno text (or "-9") for -9; "%g"
	// for a continuous one; the case text for 1, the control text else.
	std::string get(const cIO* Cp_IO, unsigned N_pheno, size_t N_samp) const;
};

// The IID of a parent, "0" without one.
const char* parentIID(const xSample* Xp);
// Name of phenotype p and covariate c.
std::string phenoName(const cIO* Cp_IO, unsigned N_pheno);
std::string covName(const cIO* Cp_IO, unsigned N_cov);

// Allele texts of a variant: the character, or the --indel text; "0" for an
// unknown one (never a NUL byte in a text file).
std::string allele1(const xVariant& X, bool B_indel);
std::string allele2(const xVariant& X, bool B_indel);

// One part of an export: the file-name prefix ("" or "chr1.", "fam.F1.")
// and the variants and sample positions it holds.
struct xPart {
	std::string S_pre;
	std::vector<unsigned> Na_vrt;
	std::vector<unsigned> Na_samp;
};
// The selected variants and samples (null masks: all).
std::vector<unsigned> selected(size_t N, const char* Ba_mask);
// One part of everything; or with B_chr one part per chromosome slot holding
// a selected variant (every part with every sample); or with B_fam one part
// per family holding a selected sample (every part with every variant).
// Family names are made safe and unique.
std::vector<xPart> parts(cIO* Cp_IO, const std::vector<unsigned>& Na_vrt,
	const std::vector<unsigned>& Na_samp, bool B_chr, bool B_fam);

// Genotype values for a sample and a run of variants: the genotype row
// itself, or dosages (-9 missing, [0, 2] rounded to copies; anything else
// stops the run "Invalid genotype [%g] found").
class cGenoSource {
	cIO* Cp_IO;
	std::vector<signed char> Na_buf;
public:
	explicit cGenoSource(cIO* Cp) : Cp_IO(Cp) {}
	bool hasData() const { return Cp_IO->Na_data || Cp_IO->Ra_dosage; }
	bool isDosage() const { return !Cp_IO->Na_data && Cp_IO->Ra_dosage; }
	// Values of variants [N_from, N_to) of the sample at data position i;
	// valid until the next call.
	const signed char* row(size_t N_samp, size_t N_from, size_t N_to);
};

// Allele 2 becomes the founders' minor allele in every variant (the
// frequencies of the dataset, computed once): the exported files list the
// minor allele where PLINK's readers expect it.
void orientAlleles(cIO* Cp_IO);

// Stops the run with error 130 for a value other than 0, 1, 2, -9.
void checkGeno(const cIO* Cp_IO, size_t N_samp, unsigned N_vrt, int N_geno);

} // namespace xport
} // namespace TORVEL

#endif
