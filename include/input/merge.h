// Dataset merge: further datasets, named in a merge list, merged one after
// the other into the dataset the start-up has just read (the target), before
// the target is finalised.
//
// What it accepts. The list is a file of lines of any length (plain or gzip,
// through cStrFile), or, when no such file opens, the list text itself as the
// only line. A line is a dataset path, ended by a blank, tab or comma, then
// its companion files separated by blanks, tabs or commas. The kind is the
// text after the last '.' of the path, in any letter case: "bed" (second
// field --bim, third --fam), "ped" and "raw" (read as PED; second field
// --map), "lgen" (second field --map), "tped" and "vcf" (second field --fam).
// A line's companions hold for that line only; the --fam, --bim and --map
// values in force before the merge are put back afterwards.
//
// One source into the target: variants are matched by name (a name the
// target holds twice stands for its last position), samples by individual
// ID. Alleles are compared and the source's genotypes turned around (2 - g)
// where its alleles are the target's in the other order; a target variant
// that knows one allele only takes the other from the source. Variants and
// samples the target lacks are appended (-9 where a dataset has no call).
// Genotypes of samples in both are combined by the merge mode:
//   1 "Consensus call": a missing target call takes the source's once; a
//     called target cell that meets another value (a missing one included)
//     becomes missing; a cell is decided for good once it was filled or
//     cleared, over every dataset of the list;
//   2 "Overwrite missing only", 3 "Overwrite all non-missing",
//   4 "Do not overwrite", 5 "Always overwrite".
// The target keeps its first phenotype only (a WARNING says so when it has
// more); added samples bring the source's first phenotype. Added sample
// records are linked to the target's records by individual ID (parents,
// children, mates; a link to a sample the target does not hold is cleared),
// and the founder flags and count, the family map (size, founders and,
// where the target lists them, member indices), the covariate rows (-9 for
// added samples), the sample and variant marks and the missing-genotype
// counts are extended to the merged data. The allele characters 0 and '.'
// (a VCF line without ALT) count as missing; with --indel an empty, absent
// or "0" allele text does.
//
// What it refuses, each refusal stopping the run: a mode outside 1..5
// ("Invalid merge mode [%d] assigned", checked before anything is read); an
// empty path ("Empty line found on line [%d]", without --passemptyline); a
// path without '.' ("Extension must be assigned on line [%d]!"); another
// extension ("SYSERR: Inappropriate filetype [0] assigned" after a notice);
// first phenotypes of different kinds ("Phenotype type is different each
// other, cannot proceed!"); a genotype other than 0, 1, 2, -9 ("Invalid
// genotype [%d] found"); a target without genotype rows. Allele definitions
// that cannot be reconciled are all listed in "<--out>.variant.err.lst"
// (VARIANT, ORIG_AL1, ORIG_AL2, ALT_AL1, ALT_AL2, TYPE: UNMATCH, FILPPED or
// TRIALLELIC; "<NA>" for a missing allele) and then stop the run ("Found
// that [%d] variants have uncompatible alleles, stop!").
//
// Ownership: cMergeIO borrows the target (the caller owns it) and owns each
// source for the time of its merge. merge() moves what it keeps of the
// source into the target (the source's genotype rows are released as they
// are used; its sample records are copied); the caller deletes the source
// afterwards. Not thread-safe; the main thread merges.
#ifndef __KALDEN_INPUT_MERGE_H__
#define __KALDEN_INPUT_MERGE_H__

#include <map>
#include <string>
#include <vector>

#include "dataset/io.h"

namespace TORVEL {

// Name of a merge mode ("Consensus call", ...; "Invalid merge mode" outside
// 1..5).
const char* mergeModeName(int N_mode);
// The mode of a --mergemode text (null: the default 1); a text that is not a
// whole number stops the run. The value is not range-checked here.
int mergeModeOf(const char* S_text);

// Outcome of the allele comparison of a target and a source variant.
struct xAlleleMatch {
	char B_compatible = 0;
	char B_flipped = 0;      // the source's alleles are the target's in the other order
};
// Compares the alleles (texts with B_indel, else characters).
xAlleleMatch compareAlleles(const xVariant& X_target, const xVariant& X_source, char B_indel);
// TYPE of an incompatible pair in "variant.err.lst".
const char* alleleClashType(const xVariant& X_target, const xVariant& X_source, char B_indel);
// One target cell T combined with the source genotype P (already turned
// around) under the mode. N_state is the cell's consensus state (0 open, 1
// decided; mode 1 only). A mode outside 1..5 stops the run.
signed char mergeGenotype(int N_mode, signed char N_T, signed char N_P, int& N_state);

class cMergeIO {
	cIO* Cp_target;                             // borrowed
	int N_mode;
	std::vector<std::string> Sa_lines;          // lines of the merge list
	std::vector<std::map<int, int> > Xa_consensus;  // per target sample: column -> state

	void _mergeLine(const std::string& S_line, unsigned N_line);
public:
	// Checks the mode, reads the list and merges every dataset it names.
	cMergeIO(cIO* Cp_target, const char* S_list, int N_mode);
	const std::vector<std::string>& getLines() const { return Sa_lines; }
	const std::vector<std::map<int, int> >& getConsensus() const { return Xa_consensus; }
};

// Merges one source dataset (read from S_path) into the target.
void merge(const char* S_path, cIO* Cp_target, cIO* Cp_source,
	std::vector<std::map<int, int> >& Xa_consensus, int N_mode);
// Copies the source's sample records that the target lacks into the target
// (linked to the target's records by individual ID) and gives the added
// samples their data indices in source order. Used by merge().
void _mergePedigree(const char* S_path, cIO* Cp_target, cIO* Cp_source);

// The start-up's merge: the mode from its text (null: "1"), the notices
// "Merge start, mode is [%d] (%s)" and "Merge end, took [%s]", the list
// merged into the dataset.
void runMerge(cIO* Cp_io, const char* S_list, const char* S_modeText);

} // namespace TORVEL

#endif
