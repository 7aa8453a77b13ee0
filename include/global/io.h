// The genotype dataset's records and the dataset object, as far as the
// writers need them: the kept samples and variants in data order.
#ifndef __KALDEN_GLOBAL_IO_H__
#define __KALDEN_GLOBAL_IO_H__

#include <string>
#include <vector>

namespace TORVEL {

struct xSample {
	std::string S_FID;     // family ID
	std::string S_IID;     // individual ID
	xSample* Xp_pat = nullptr;
	xSample* Xp_mat = nullptr;
	signed char N_sex = -9;  // 1 male, 2 female, -9 not known
	unsigned N_missGeno = 0; // number of missing genotypes
	int N_idx = -1;          // row in the genotype data, -1 when excluded
	int N_oidx = -1;         // 0-based line of the sample file
};

struct xVariant {
	int chr = -1;              // chromosome number, -1 when not a chromosome
	char* name = nullptr;      // variant name (array new)
	char al1 = 0;              // allele characters, 0 until known
	char al2 = 0;
	char* indel1 = nullptr;    // allele texts with --indel (malloc)
	char* indel2 = nullptr;
	char* anno = nullptr;      // annotation text
	int pos = 0;               // base-pair position
	double gdist = 0.0;        // genetic distance (cM)
};

class cIO {
public:
	unsigned N_sampOrig = 0;   // lines read from the sample file
	unsigned N_sample = 0;     // kept samples
	unsigned N_vrtOrig = 0;    // variant lines read
	unsigned N_vrt = 0;        // kept variants
	unsigned N_missGeno = 0;   // missing genotypes in the data
	unsigned N_founder = 0;    // kept founders
	unsigned N_twin = 0;       // twin groups
	std::vector<xSample*> Xa_sample;   // kept samples in data order
	std::vector<xVariant> Xa_vrt;      // kept variants in data order

	virtual ~cIO() {}
	virtual const char* getFormat() = 0;
};

} // namespace TORVEL

#endif
