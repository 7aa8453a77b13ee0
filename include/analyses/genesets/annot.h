// Variant annotation: every variant of the dataset is labelled with the
// genes that contain it (or, with an annotation range, also the genes near
// it, with the distance), read from a gene annotation file. The label goes
// into the variant's annotation text (xVariant::anno), which the
// variant-wise tables print as "ANNOT".
//
// Gene annotation file (plain or gzip, lines of any length, numbered from
// 1): chromosome, start, end and the gene name, separated by runs of blanks
// and tabs; the name is the rest of the line from the fourth column, without
// trailing blanks, tabs and line ends, so it may contain blanks. Start and
// end are the values of the leading digits of their columns (0 without
// any). A line with fewer than four columns (error 55) or an empty name
// (error 97) stops the run naming the file and the line; a line whose
// chromosome is not recognised is skipped (counted in a warning).
//
// Labels: "<NA>" when no gene matches or the variant's chromosome is outside
// 1..the species' count; otherwise the matching names in file order joined
// by ",". With a range w, a gene within w base pairs but not containing the
// variant is written "NAME(-Dbp)" upstream of its start or "NAME(+Dbp)"
// downstream of its end (D in bp up to 999, else rounded Kbp up to 999999,
// else rounded Mbp).
//
// The settings come from option names that this program's option table does
// not define ("annogene", "annorange", "annosnp"), so in a run nothing is
// annotated; xAnnoSetting lets callers (and tests) give them directly.
//
// Ownership: the process-wide instance Cp_anno is made by the first kdAnnot
// call and deleted by ANNOclear (safe to call again, or with nothing made).
// The labels belong to the dataset's variant records and outlive the
// instance. Threads: kdAnnot and ANNOclear are for the main thread only.
#ifndef __KALDEN_ANALYSES_ANNOT_H__
#define __KALDEN_ANALYSES_ANNOT_H__

#include <string>
#include <vector>

#include "analyses/analysis.h"

namespace TORVEL {

struct xVariant;

// One gene of the annotation file, both ends inclusive.
struct _xAnnoGene {
	int N_start = 0;
	int N_end = 0;
	std::string S_name;
};

// What the annotation reads from the options.
struct xAnnoSetting {
	char B_geneFile = 0;      // "annogene" given
	std::string S_geneFile;   // its path
	char B_range = 0;         // "annorange" given
	int N_range = 0;          // its value (base pairs)
	char B_snp = 0;           // "annosnp" given (not implemented: stops the run)

	// The settings of the current options.
	static xAnnoSetting fromOptions();
};

class cAnnotAnalysis : public cAnalysis {
	// One list per chromosome number 0..the species' count, in file order.
	std::vector<std::vector<_xAnnoGene> > Xa_annoGene;
	xAnnoSetting X_set;

	void _init();
public:
	explicit cAnnotAnalysis(cIO* Cp_inpIO);
	cAnnotAnalysis(cIO* Cp_inpIO, const xAnnoSetting& X_inpSet);
	~cAnnotAnalysis() override;

	// Reads the gene annotation file into the lists.
	void _loadAnnoGene(const char* S_path);
	// Labels every variant of the dataset.
	void run() override;
	// Labels one variant (its previous label is released).
	void anno(xVariant& X_variant);
	// Label text of one variant (what anno stores).
	std::string label(const xVariant& X_variant) const;
	// Appends "-" (downstream 0) or "+" and the distance with its unit.
	static void _printDist(std::string& S_text, int N_dist, int B_downstream);

	// Genes of a chromosome number (an empty list outside the range).
	const std::vector<_xAnnoGene>& genes(int N_chr) const;
	// Number of genes loaded.
	size_t size() const;
};

// The process-wide instance (null until kdAnnot makes it).
extern cAnnotAnalysis* Cp_anno;

// The instance; made for the dataset, loaded and run on the first call (a
// null dataset then stops the run with error 110). Later calls return it
// unchanged.
cAnnotAnalysis* kdAnnot(cIO* Cp_IO);
// The same with given settings instead of the options.
cAnnotAnalysis* kdAnnot(cIO* Cp_IO, const xAnnoSetting& X_set);
// Deletes the instance and clears the pointer.
void ANNOclear();

} // namespace TORVEL

#endif
