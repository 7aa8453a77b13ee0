// The gene-set manager: genes (gene name -> dataset variants, from the
// --set files, layouts in analyses/genesets/genedef.h) and gene sets, i.e. pathways
// (set name -> gene names, from the --geneset file or cut from the gene list
// with --gsetconsec).
//
// The driver makes it with the dataset when --set or --geneset is given,
// calls run() once and stops the run with error 91 when no gene is left. The
// constructor checks the options and opens the files (nothing is read yet):
//  - --gsetconsec with --geneset: error 20; --gsetconsec must be a range of
//    finite bounds with 1 <= lower <= upper (at most 2147483647), else an
//    option-value error (84);
//  - --set is a comma list of paths, each opened as it is (no decompression,
//    no "~", no standard input); the first that cannot be opened is error 42
//    (its position from 0); --geneset that cannot be opened: error 25. A
//    gzip file (first bytes 1F 8B) or a directory (".") among them is error
//    85, naming the file and saying that these files are read uncompressed.
// run() loads the gene files in --set order (each adds to one gene map and
// loses its genes without variants), then the sets:
//  - --gsetconsec lower~upper: the genes in map order cut into sets
//    "GENESET1", "GENESET2", ... of a size drawn uniformly from lower..upper
//    (rand(), seeded by --seed); a last set smaller than lower is dropped
//    when lower and upper differ;
//  - --geneset: lines "set gene gene ..."; a set named on several lines
//    collects all of them; genes that the gene map lacks are left out of the
//    set but counted in its listed size (getGeneSetOrigSize); a gene listed
//    again for a set counts once, with a NOTE naming the set and the gene;
//    a line with only a set name gives an empty set; empty and blank lines
//    are skipped.
// All maps order their keys byte by byte ("GENESET10" before "GENESET2").
//
// Ownership: the object owns its maps and open files; the dataset is
// borrowed. The getters return the maps themselves: callers read them in
// place and must not outlive the object.
//
// Threads: construction and run() on the calling thread; read-only after
// run().
#ifndef __KALDEN_ANALYSES_SETMGR_H__
#define __KALDEN_ANALYSES_SETMGR_H__

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analyses/genesets/genedef.h"
#include "analyses/analysis.h"

namespace TORVEL {

class cIO;
class cStrFile;
class cVariantMap;
struct xVariant;

// Set name -> gene names in file order, each once.
typedef std::map<std::string, std::vector<std::string> > xGeneSetMap;
// Set name -> number of distinct gene names listed for it, found or not.
typedef std::map<std::string, int> xGeneSetSizeMap;

class cSetManagerAnalysis : public cAnalysis {
	xGeneDefMap Xm_geneDef;
	xGeneSetMap Xm_geneSetDef;
	xGeneSetSizeMap Xm_geneSetOrigSize;
	std::vector<std::unique_ptr<cStrFile> > Ha_geneDefFile;  // one per --set file
	std::unique_ptr<cStrFile> H_geneSetFile;                 // --geneset, or null
	uint32_t N_geneDefFile = 0;
	std::vector<std::string> Sa_geneDefPath;                 // --set paths in order
	std::string S_geneSetPath;

public:
	// Checks the options and opens the files.
	explicit cSetManagerAnalysis(cIO* Cp_inpIO);
	// Generated gene definitions (windows or random groups of variants per
	// chromosome; analyses/genesets/setgen.cpp).
	cSetManagerAnalysis(cIO* Cp_inpIO, cVariantMap* Cp_map);
	~cSetManagerAnalysis() override;
	cSetManagerAnalysis(const cSetManagerAnalysis&) = delete;
	cSetManagerAnalysis& operator=(const cSetManagerAnalysis&) = delete;

	// Loads the genes and the sets; called once.
	void run() override;
	// Summary tables and the export of the loaded definitions
	// (analyses/genesets/setgen.cpp).
	void summary();
	void exportSet();

	xGeneDefMap* getGeneDef() { return &Xm_geneDef; }
	xGeneSetMap* getGeneSetDef() { return &Xm_geneSetDef; }
	xGeneSetSizeMap* getGeneSetOrigSize() { return &Xm_geneSetOrigSize; }
	// The variant list of a gene; a gene the map lacks stops the run.
	std::vector<int>* getSNPindicesByName(const char* S_name);

	// ---- Gene definition files (analyses/genesets/genedef.cpp) ----
	// Loads one open file: layout, reader, the lines-retrieved notice, the
	// removal of genes without variants.
	void _loadGeneDefFile(cStrFile& C_file, const std::string& S_path);
	// The readers; each reads the file from its start to its end and
	// returns the number of lines read. B_list 1 skips the scan of the
	// paired-or-list reader and reads the list layout.
	int64_t _initPairedOrListGeneDef(cStrFile& C_file, std::vector<xVariant>& Xa_vrt,
		char B_list, const std::string& S_path);
	int64_t _initPLINKGeneDef(cStrFile& C_file, std::vector<xVariant>& Xa_vrt,
		const std::string& S_path);
	// The ranged and RefSeq readers take the span of "setspan" (error 48 in
	// this program) and then read with it; -2 when a start or end is not an
	// integer (records read so far dropped).
	int64_t _initRangedGeneDef(cStrFile& C_file, std::vector<xVariant>& Xa_vrt,
		const std::string& S_path);
	int64_t _initRefSeqGeneDef(cStrFile& C_file, std::vector<xVariant>& Xa_vrt,
		const std::string& S_path);
	// The reading parts, with the span and the annotation range w given: a
	// variant is in a record when on its chromosome and inside
	// [start, end], or inside [max(0, start - w), end + w].
	int64_t _readRangedGeneDef(cStrFile& C_file, std::vector<xVariant>& Xa_vrt, int N_span,
		int N_annoRange, const std::string& S_path);
	int64_t _readRefSeqGeneDef(cStrFile& C_file, std::vector<xVariant>& Xa_vrt, int N_span,
		int N_annoRange, const std::string& S_path);
	// Removes the genes without variants; returns how many.
	size_t _eraseEmptyGenes();

	// ---- Steps of run() (analyses/genesets/setmgr.cpp) ----
	// Every dataset variant its own gene, named after it (variants sharing
	// a name share one gene); used instead of gene files for expression
	// data.
	void _geneDefFromVariants();
	// Keeps the genes whose whole name matches the pattern (B_remove 0) or
	// removes them (B_remove 1); a pattern that does not compile stops the
	// run.
	void _selectGenes(const char* S_pattern, char B_remove);
	// --gsetconsec sets.
	void _consecGeneSets();
	// The --geneset file.
	void _readGeneSetFile();
};

// Distribution callback over the genes of a manager (analyses/genesets/genetest.cpp):
// each thread one contiguous range of genes in one batch, in a 12-byte
// xRangeSlot. The shared data is a record whose second pointer-sized field
// is the manager.
int forGene_equal(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot, void* Vp_shared,
	unsigned* Na_waitFlags);

} // namespace TORVEL

#endif
