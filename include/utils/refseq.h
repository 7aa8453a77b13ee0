// Reference sequences from FASTA files, for reference checks of exports.
//
// cSeqFa is built from one FASTA path, or from a comma-separated list of
// paths when no file of the whole text exists (any number of files). Each
// file is scanned once for its ">" header lines; a sequence's bases are read
// only when load() is called and dropped with unload(), so one chromosome
// at a time is held. Lines of any length are read whole: a long header never
// spills into the bases. The chromosome of a sequence is the first word of
// its header without a leading "chr" ("chr1 description" is chromosome 1);
// a label that names no chromosome of the species is reported and not used;
// two sequences for one chromosome, in one file or two, stop the run. Bases
// are stored with letters upper-cased; other characters ('-', '*') are kept
// as they are. A FASTA file that cannot be opened is passed over.
//
// Ownership: the set owns its files (kept open while it lives) and their
// sequences; getSeq() hands out borrowed pointers. Not thread-safe.
#ifndef __KALDEN_UTILS_REFSEQ_H__
#define __KALDEN_UTILS_REFSEQ_H__

#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"

namespace TORVEL {

class cFa;

// One sequence of a FASTA file.
struct xSeq {
	cFa* Cp_fa = nullptr;      // owning file
	std::string S_header;      // the header line after '>' (line end cut)
	std::string S_seq;         // the bases, empty until load()
	long N_pos = 0;            // stream position just after the header line

	// Reads the bases from the file (letters upper-cased, trailing blanks
	// and line ends of every line cut).
	void load();
	void unload() { std::string().swap(S_seq); }
};

// One FASTA file.
class cFa {
	char B_loaded = 0;
	std::vector<std::unique_ptr<xSeq> > Xa_seq;
	cStrFile C_stream;
	std::string S_path;
public:
	// Opens and scans the file; 0 when it cannot be opened (nothing else
	// happens), else 1.
	int init(const char* S_path, const char* S_desc);
	cStrFile& getHandle() { return C_stream; }
	const std::vector<std::unique_ptr<xSeq> >& getSeqs() const { return Xa_seq; }
	const std::string& getPath() const { return S_path; }
	char isLoaded() const { return B_loaded; }
};

class cSeqFa {
	char B_built = 0;
	std::vector<std::unique_ptr<cFa> > Xa_fa;
	std::vector<xSeq*> Xa_chr;   // slot c - 1 for chromosome c
public:
	explicit cSeqFa(const char* S_text);
	// The sequence of chromosome c (1..N) or null; another number stops the
	// run.
	xSeq* getSeq(int N_chr);
	char isBuilt() const { return B_built; }
};

} // namespace TORVEL

#endif
