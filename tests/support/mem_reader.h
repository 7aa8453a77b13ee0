// A reader for tests: a dataset read from FAM, BIM and genotype text held in
// memory, through the same steps and dataset operations as the file readers.
//
// FAM lines: FID IID father mother sex phenotype, registered by the
// dataset's own registration (so the sample-line options apply: --nofid,
// --sepid, --noparent, --nosex, --dupnaming, --filmf, ...). The phenotype is
// the token after the sample columns those options leave, -9 when absent.
// BIM lines: chromosome name distance position (further columns ignored;
// alleles are learned from the genotypes). Genotype text: one line per FAM
// line, two allele tokens per BIM line, PED style. A genotype the dataset
// cannot code stops the run naming line and variant. Registration refusals
// name the sample file "mem.fam".
#ifndef __VESTRAL_TESTS_MEM_READER_H__
#define __VESTRAL_TESTS_MEM_READER_H__

#include <string>
#include <vector>

#include "dataset/io.h"
#include "support/testutil.h"

namespace testutil {

class cMemReader : public TORVEL::cIO {
public:
	// Per-line masks of the sample and variant passes, as they were before
	// the marks were reset.
	std::vector<char> Ba_sampLine;
	std::vector<char> Ba_vrtLine;
	TORVEL::_xFileType X_type;

	cMemReader(const std::string& S_fam, const std::string& S_bim, const std::string& S_geno,
		TORVEL::_xFileType X_inpType = TORVEL::FT_BED);
	const char* getFormat() override { return "io.mem"; }
};

// Texts that the installed maker hands to the next cMemReader it makes.
void setMemData(const std::string& S_fam, const std::string& S_bim, const std::string& S_geno);
// Maker for cIO::setReaderMaker.
TORVEL::cIO* makeMemReader(const char* S_path, TORVEL::_xFileType X_type, char B_flag);

// Individual IDs of the kept samples and names of the kept variants, in
// data order.
std::vector<std::string> iids(const TORVEL::cIO& C);
std::vector<std::string> names(const TORVEL::cIO& C);

// Installs the maker for a reader kind for the scope, restoring the previous
// one afterwards.
class ReaderMaker {
	TORVEL::xReaderKind X_kind;
	TORVEL::fnReaderMaker fn_prev;
public:
	ReaderMaker(TORVEL::xReaderKind X_inpKind, TORVEL::fnReaderMaker fn_maker);
	~ReaderMaker();
};


} // namespace testutil

#endif
