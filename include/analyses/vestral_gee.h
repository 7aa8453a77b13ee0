// The GEE pathway fit: several phenotype rows that are repeated measures of
// one trait, fitted with a working correlation between the measures.
#ifndef __KALDEN_ANALYSES_VESTRAL_GEE_H__
#define __KALDEN_ANALYSES_VESTRAL_GEE_H__

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analyses/setmgr.h"

namespace TORVEL {

class cStdMatrix;

// Arguments as run_VESTRAL (analyses/vestral_fit.h) without the weight map;
// M_Y is centred and scaled in place; S_corr names the working correlation
// ("independence", "exchangeable", "AR-1", "unstructured"). Returns the
// iterations (1 or more); non-convergence stops the run.
int run_VESTRAL_gee(char B_unused, double R_lambdaG, double R_lambdaP, const cStdMatrix& M_X,
	cStdMatrix& M_Y, const std::vector<std::vector<int> >& Na_flags, unsigned N_sample,
	const std::vector<unsigned>& Na_family, unsigned N_geneRow, std::vector<std::string> Sa_comp,
	const xGeneSetMap& Xm_comp, const cStdMatrix& M_W,
	const std::vector<std::vector<int32_t> >& Na_rows, double* Ra_coef, double* Ra_weight,
	const char* S_corr, double* Rp_dev, unsigned N_maxIter, double* Rp_unused,
	std::mt19937& X_rng);

} // namespace TORVEL

#endif
