// Text PLINK exports of the final dataset: PED/MAP and TPED/TFAM.
//
// exportPED and exportTPED write the kept samples (Xa_sample order) and kept
// variants (Xa_vrt order) of a dataset as plink1.9 reads them:
//   PED  "FID IID PAT MAT SEX PHENO" then "  a b" per variant;
//   MAP  "CHR NAME GDIST POS";
//   TFAM "FID IID PAT MAT SEX PHENO";
//   TPED "CHR\tNAME\t0\tPOS" then "  a b" per sample.
// Chromosomes are written as PLINK's numbers (autosomes as they are, then X,
// Y, XY, MT in that order: 23, 24, 25, 26 for humans); a variant on no
// chromosome of the species gets 0. Genotype 0 is allele 1 twice, 1 allele 1
// and allele 2, 2 allele 2 twice; a missing genotype is the --outmisgeno text
// twice ("0" by default); an unknown allele is written "0". The phenotype
// column holds the first phenotype: "-9" without phenotypes, the
// --outmispheno text (default "-9") for a missing value, "%g" of a
// continuous value, and the case text for 1 and the control text otherwise
// for a dichotomous one (the dataset holds those as 1 and 0 once finalised):
// "2"/"1" by default, "1"/"0" with the one-based setting, or the two texts of
// an "outcact" value "case,control".
//
// Files (through cExporter, so --gz and the full-disk checks apply):
//   whole         <out>.ped/.map, <out>.tped/.tfam;
//   chromosomes   <out>.chr<name>.ped/.map (or .tped/.tfam) per chromosome
//                 holding variants, "chrUn" for variants on no chromosome of
//                 the species; every sample file gets every sample;
//   families      <out>.fam.<FID>.ped/.map (PED only): each family's samples
//                 with every variant. A FID becomes part of a file name only
//                 through pathSafeName; two families that would get the same
//                 name are told apart by a number.
// One file is open at a time. A genotype value other than 0, 1, 2 or -9
// stops the run (error 130).
//
// The switches below have no option in this program; the loader never calls
// these writers. Threads: calling thread only; the settings are not locked.
#ifndef __KALDEN_OUTPUT_PLINK_TEXT_H__
#define __KALDEN_OUTPUT_PLINK_TEXT_H__

#include <string>

namespace TORVEL {

class cIO;

enum xPlinkTextSplit {
	PTS_WHOLE = 0,     // one fileset
	PTS_CHROMOSOME,    // one fileset per chromosome
	PTS_FAMILY,        // one fileset per family (PED only)
};

// Switches of the text exports.
struct xPlinkTextSettings {
	xPlinkTextSplit X_split = PTS_WHOLE;
	char B_phenoOnly = 0;   // refused with a warning, then ignored
	char B_out1234 = 0;     // alleles A, C, G, T written 1, 2, 3, 4
	char B_oneCase = 0;     // default case/control texts "1"/"0"
	char B_dosage = 0;      // genotypes from the dosage matrix (rounded)
	// "case,control" texts; null: the "outcact" option when the table has
	// one, else the defaults.
	const char* S_outcact = nullptr;
};

// The process-wide switches read by the exports.
xPlinkTextSettings& plinkTextSettings();

// PED/MAP of the dataset (whole, per chromosome or per family).
void exportPED(cIO* Cp_IO);
// TPED/TFAM of the dataset (whole or per chromosome; the family split is
// warned about and the whole dataset written).
void exportTPED(cIO* Cp_IO);

// Splits "case,control" into the two texts; anything but two non-empty texts
// without blanks, tabs or line ends (null and "" included) stops the run
// with an error raised under S_func. Whether an empty setting means "the
// defaults" is the caller's to decide before calling.
void getOutCaCt(const char* S_value, std::string& S_case, std::string& S_ctrl,
	const char* S_func = "getOutCaCt");

} // namespace TORVEL

#endif
