// Working phenotype of the family quasi-likelihood score test: each
// sample's status minus its expected status given the prevalence and its
// relatives' statuses under a liability-threshold model. The liability
// covariance of samples a, b is h kin[a][b], plus 1 on the diagonal
// (without kin: h + 1 on the diagonal, 0 elsewhere); T = qnorm(K, upper).
// Form I conditions every member on its phenotyped relatives; form II the
// non-probands on the family's probands. genAdjPheno gives a
// prevalence-centred phenotype, or without prevalence the phenotype minus
// the estimator's BLUP and fitted values.
//
// Called by nothing in the program. Settings: --prevalence (one value, or
// males then females), the proband column of the dataset, and two members
// no option sets: cFqls::B_formII (0) and cFqls::S_heritability (text; an
// unset or unparsable value, or one outside [0, 1], stops the run).
//
// Per-sample arrays are indexed by data index; kin is a full n x n matrix
// of rows by data index, or null. Results are aligned arrays owned by the
// caller (free()). One thread; the pedigree walk uses the samples' visited
// marks.
#ifndef __KALDEN_ANALYSES_FQLS_H__
#define __KALDEN_ANALYSES_FQLS_H__

#include <string>
#include <vector>

#include "utils/linalg/vector.h"

namespace TORVEL {

class cIO;
class cAnalysis;
class cEmAiAnalysisV2;
struct xFamily;
struct xSample;

struct cFqls {
	static char B_formII;
	static std::string S_heritability;
};

// Mean vector (m) and full m x m matrix of the liabilities of the members
// given their statuses (0 or 1; anything else stops the run).
struct xProbandStat {
	std::vector<double> Ra_mu;
	std::vector<std::vector<double> > Ra_S;
};

// Visitor callbacks (context: std::vector<int>*): append the sample's data
// index unless it is -1 (fetchProband: probands only). Return 0.
int fetchProband(xSample* Xp_sample, void* Vp_list);
int fetchFamMem(xSample* Xp_sample, void* Vp_list);
// The pedigree walk: resets the marks from the founders down, then visits
// generation by generation (each in IID order) every sample once.
void visitFamily(xFamily& X_fam, int (*fn_visit)(xSample*, void*), void* Vp_ctx);

xProbandStat _getProbandStat(cAnalysis* Cp_rel, const unsigned* Na_members, unsigned m,
	const double* Ra_status, double h, double** Ra_kin);
double* _buildFamI(cIO* Cp_IO, xFamily& X_fam, unsigned m, unsigned* Na_members, double* Ra_y,
	double** Ra_kin, double* Ra_out, const double* Ra_status, double h);
// Null when the non-probands do not add up to m minus the probands.
double* _buildFamII(cIO* Cp_IO, xFamily& X_fam, unsigned m, unsigned* Na_members, double* Ra_y,
	double** Ra_kin, double* Ra_out, const double* Ra_status, double h);
// *Rp_outI and *Rp_outII are the caller's arrays of N values, or null to
// have them made here (zeros outside the families).
void genFqlsPheno(cIO* Cp_IO, double* Ra_y, double** Ra_kin, double** Rp_outI,
	double** Rp_outII);
double* genAdjPheno(cIO* Cp_IO, cEmAiAnalysisV2* Cp_est, cVector& V_prev, double** Rp_out2);

} // namespace TORVEL

#endif
