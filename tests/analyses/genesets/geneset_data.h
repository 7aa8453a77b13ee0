// Shared helpers of the gene-set tests: a dataset of named variants with
// chosen positions and allele frequencies (no genotypes), and the gene map
// written as text.
#ifndef __VESTRAL_TESTS_GENESET_DATA_H__
#define __VESTRAL_TESTS_GENESET_DATA_H__

#include <cstring>
#include <string>
#include <vector>

#include "analyses/genesets/setmgr.h"
#include "dataset/io.h"

namespace gsfix {

struct xVrt {
	const char* S_name;
	int N_chr;
	int N_pos;
	double R_maf;      // founder frequency
	double R_allMaf;   // all-sample frequency
	xVrt(const char* S_inpName, int N_inpChr, int N_inpPos, double R_inpMaf = 0.1,
		double R_inpAllMaf = 0.1)
		: S_name(S_inpName), N_chr(N_inpChr), N_pos(N_inpPos), R_maf(R_inpMaf),
		R_allMaf(R_inpAllMaf) {}
};

// The variants in the given order; their frequencies count as computed.
class cGeneData : public TORVEL::cMetaIO {
public:
	explicit cGeneData(const std::vector<xVrt>& Xa)
	{
		for (const xVrt& X : Xa) {
			TORVEL::xVariant X_vrt;
			X_vrt.name = new char[strlen(X.S_name) + 1];
			strcpy(X_vrt.name, X.S_name);
			X_vrt.chr = X.N_chr;
			X_vrt.pos = X.N_pos;
			Xa_vrt.push_back(X_vrt);
		}
		N_vrt = (unsigned)Xa.size();
		Xa_maf = new TORVEL::_xMaf[Xa.empty() ? 1 : Xa.size()]();
		for (size_t i = 0; i < Xa.size(); i++) {
			Xa_maf[i].R_maf = Xa[i].R_maf;
			Xa_maf[i].R_allMaf = Xa[i].R_allMaf;
		}
		B_mafFinal = 1;
	}
};

// Variants a..h on chromosome 1 (all polymorphic), "m" monomorphic, "f"
// monomorphic among founders only, "g" the other way round, "dup" twice.
inline std::vector<xVrt> standardVariants()
{
	return {
		{ "a", 1, 100, 0.1, 0.1 }, { "b", 1, 200, 0.2, 0.2 }, { "c", 1, 300, 0.3, 0.3 },
		{ "d", 1, 400, 0.1, 0.1 }, { "e", 1, 500, 0.1, 0.1 }, { "m", 1, 600, 0.0, 0.0 },
		{ "f", 1, 700, 0.0, 0.2 }, { "g", 1, 800, 0.2, 0.0 }, { "dup", 2, 100, 0.1, 0.1 },
		{ "h", 2, 200, 0.1, 0.1 }, { "dup", 2, 300, 0.1, 0.1 },
	};
}

// "G1=a,b G2=c": genes in map order, variants by name in list order.
inline std::string geneText(const TORVEL::xGeneDefMap& Xm, const TORVEL::cIO& C_io)
{
	std::string S;
	for (const auto& X : Xm) {
		if (!S.empty())
			S += " ";
		S += X.first + "=";
		for (size_t k = 0; k < X.second.size(); k++)
			S += (k ? "," : "") + std::string(C_io.Xa_vrt[(size_t)X.second[k]].name);
	}
	return S;
}

} // namespace gsfix

#endif
