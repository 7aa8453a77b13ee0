// The GeSCA model of one analysis pass on the gene and pathway structure:
// J = G + nP manifests (the G gene rows, the covariates last among them,
// then the nP phenotypes), P = Q + 1 latents (the Q pathway and covariate
// columns of the pattern, then "PHENOTYPE"), L latent rows (P, or J + P
// when gene-gene paths make every manifest a latent of its own first).
//  - weights: the pattern's free entries (99); a covariate weighs 1 on its
//    own latent (its weight list emptied); one phenotype weighs 1 on the
//    phenotype latent, several are its free weights;
//  - paths: the gene-gene paths, then every latent to the phenotype latent;
//  - loadings: none for a formative model of one phenotype (with the notice
//    "No reflective component found, C matrix will be omitted"), else the
//    free weights of the covariates and phenotypes, and 1 on the identity
//    rows of the gene-gene layout.
#ifndef __KALDEN_ANALYSES_GESCA_LAYOUT_H__
#define __KALDEN_ANALYSES_GESCA_LAYOUT_H__

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "utils/linalg/matrices/std.h"

namespace TORVEL {

class cIO;

struct xGescaLayout {
	unsigned J = 0, P = 0, L = 0, s0 = 0;  // s0: the first non-identity latent row
	unsigned N_gene = 0, N_cov = 0, N_pheno = 0;
	cStdMatrix M_data;                     // J x N
	cStdMatrix M_weight;                   // L x J
	cStdMatrix M_path;                     // L x L
	cStdMatrix M_loading;                  // J x L, or empty
	std::vector<uint64_t> Na_free;         // free paths, to * L + from
	std::vector<std::vector<int32_t> > Na_loading;  // J lists
	std::vector<std::string> Sa_rowName;   // one name per latent row
};

// Builds the model from the pass's phenotypes (nP x N), gene matrix (G x N,
// the N_cov covariate rows last) and pattern (G x Q). Appends "PHENOTYPE" to
// the latent names, a weight list for the phenotype latent, and with
// several phenotypes their names to the manifest names (from the dataset);
// empties the covariates' weight lists.
xGescaLayout gescaLayout(cIO* Cp_IO, char B_formative, const cStdMatrix& M_Y,
	const cStdMatrix& M_X, const cStdMatrix& M_W, std::vector<std::string>& Sa_latent,
	std::vector<std::vector<int32_t> >& Na_wlists,
	const std::vector<std::pair<uint32_t, uint32_t> >& Na_ggPaths,
	std::vector<std::string>& Sa_manifest, unsigned N_cov);

} // namespace TORVEL

#endif
