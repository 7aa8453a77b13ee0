// The multi-phenotype pathway fit: one set of gene weights and one
// coefficient per component and phenotype, fitted to several phenotype rows
// at once by penalised least squares.
#ifndef __KALDEN_ANALYSES_VESTRAL_MULTI_H__
#define __KALDEN_ANALYSES_VESTRAL_MULTI_H__

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analyses/setmgr.h"

namespace TORVEL {

class cStdMatrix;
class cVector;
class cSymMatrix;

// Arguments as run_VESTRAL (analyses/vestral_fit.h) without the weight map,
// plus the per-component variance output and the residual covariance
// output. Returns the iterations on convergence, 0 at the limit, -1 when
// the convergence measure became NaN.
int run_VESTRAL_multi(char B_unused, double R_lambdaG, double R_lambdaP, const cStdMatrix& M_X,
	const cStdMatrix& M_Y, const std::vector<std::vector<int> >& Na_flags, unsigned N_sample,
	const std::vector<unsigned>& Na_family, unsigned N_geneRow, std::vector<std::string> Sa_comp,
	const xGeneSetMap& Xm_comp, const cStdMatrix& M_W,
	const std::vector<std::vector<int32_t> >& Na_rows, double* Ra_coef, double* Ra_weight,
	cVector& V_var, cSymMatrix& M_resCov, double* Rp_dev, unsigned N_maxIter, double* Rp_unused,
	std::mt19937& X_rng);

} // namespace TORVEL

#endif
