// VCF export: the loaded dataset as VCF text (FORMAT GT only) with a FAM file.
//
// Files "<--out>.vcf" (or ".bcf": the same text behind the five bytes
// 'B' 'C' 'F' 2 1) and "<--out>.fam"; with the chromosome split of the
// dataset's export form, one pair per chromosome with data ("chr<name>.vcf",
// "chrUn.vcf" for unplaced variants). "##fileformat" is always the first
// line, written once: a dataset read from VCF keeps its own meta lines (and
// gets "source=KALDEN" after a foreign source line), any other dataset gets
// the fixed block.
//
// With a reference set (S_ref: one FASTA path or a comma list) every variant
// on a chromosome with a sequence is compared with the reference base: when
// one allele is the base it becomes REF (0/0, 0/1, 1/1 counted against it);
// when neither is, REF is the base and both alleles are ALT (1/1, 1/2, 2/2);
// a position outside the sequence gives REF N the same way. Those two cases
// are listed in "anno.error.lst". Variants without a sequence are written
// with allele 1 as REF. A missing genotype is "./.". A dataset without
// genotype rows (dosage input) is refused.
//
// Not thread-safe; the main thread calls it after finalisation.
#ifndef __KALDEN_OUTPUT_VCF_EXPORT_H__
#define __KALDEN_OUTPUT_VCF_EXPORT_H__

#include <string>

namespace TORVEL {

class cIO;

// Settings of the export that no option of this program sets; the start-up
// runs the export behind B_vcf / B_bcf.
struct xVcfExportSet {
	char B_vcf = 0;           // write "<--out>.vcf" after finalisation
	char B_bcf = 0;           // write "<--out>.bcf" after finalisation
	char B_annogene = 0;      // "anno.error.lst" with the variant's annotation column
	std::string S_ref;        // reference FASTA set ("" none)
};
// The process-wide settings (all off at start).
xVcfExportSet& VCFEXPORT();

// The whole export (B_bcfNamed: ".bcf" names and the magic bytes).
void exportVCF(cIO* Cp_io, char B_bcfNamed);

} // namespace TORVEL

#endif
