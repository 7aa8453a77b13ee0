// Gene definition files: which dataset variants make up each gene.
//
// The files named by --set are read one after another into one gene map,
// gene name -> indices into the dataset's Xa_vrt, by the readers of
// cSetManagerAnalysis (analyses/genesets/setmgr.h). Five layouts, told from the first
// line:
//  - RefSeq-like table: first token "#bin" (a header naming at least the
//    columns name, chrom, txStart and txEnd);
//  - PLINK set: one token on the first line; blocks of a gene name line,
//    variant lines and "END";
//  - paired or list: two tokens; the whole file is scanned, "gene variant"
//    on every line makes it paired, any other line makes it a list;
//  - ranged: four tokens whose second and third are integers ("chr start end
//    gene");
//  - list: three, or five or more tokens, or four tokens that are not a
//    range: a gene name and its variant names on each line.
// Empty and blank lines are skipped in every layout and never decide it:
// the layout is told from the first line with a token. A file without one
// is refused (error 102); a NUL byte anywhere is refused by the stream,
// naming the file and the line. The ranged and RefSeq layouts ask for the span option
// "setspan", which this program does not define: they stop the run with
// error 48 before reading (their readers are kept whole behind it).
//
// What is added: a variant named in the file is looked up by its exact name
// (every dataset variant of that name, in index order); it is added only
// when its minor allele frequency is not exactly 0 (founder frequency, the
// all-sample one with --freq all) and only once per gene (a repeat is
// counted and reported). Names that the dataset lacks, monomorphic
// variants and the gene "intergenic" add nothing. After each file the
// genes left without a variant are removed.
//
// Refusals name the file and the line: a gene whose lines are split into
// two blocks (paired, PLINK) or repeated on two lines (list) is error 74,
// "END" outside a block error 71, a range below 1 error 68 and a reversed
// range error 69.
//
// Lines and names may be of any length. Files are read as they are (no
// decompression). Line numbers are those of the file, blank lines counted.
#ifndef __KALDEN_ANALYSES_GENEDEF_H__
#define __KALDEN_ANALYSES_GENEDEF_H__

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TORVEL {

// Gene name -> variant indices (Xa_vrt), in the order they were added.
typedef std::map<std::string, std::vector<int> > xGeneDefMap;

// Layout codes (shown by error 138).
enum xGeneDefLayout {
	GDL_UNKNOWN = 0,
	GDL_RANGED = 1,
	GDL_PAIREDORLIST = 2,
	GDL_PLINK = 3,
	GDL_LIST = 4,
	GDL_REFSEQ = 5,
};

// One record of a ranged or RefSeq file: both ends inclusive, already
// widened by the span.
struct _xGeneDefT1 {
	int N_chr;
	int N_start;
	int N_end;
	std::string S_name;
};

// Tokens of a line: split at runs of blanks and tabs; a carriage return,
// a line feed or a zero byte ends the line. A blank line gives none.
void splitGeneDefLine(const std::string& S_line, std::vector<std::string>& Sa_out);
// Layout of a file by its first line (as read, line end included).
xGeneDefLayout detectGeneDefLayout(const std::string& S_firstLine);
// True when the whole token is a decimal integer (optional sign) that fits
// in 32 signed bits; its value through Np_value.
bool isGeneDefInt(const std::string& S_token, int* Np_value);

} // namespace TORVEL

#endif
