// Building blocks of power calculation and rare-variant family tests,
// called by nothing in the program: the product of a patterned covariance
// inverse with a stacked vector, the founders' mean genotype likelihoods of
// one variant, and Mendel's rule for an offspring genotype. Genotypes are
// copies of the second allele (0, 1, 2). The cross-product A'A into
// symmetric storage is sym_sseMtM of utils/linalg/matrix_kernels.h (with A given
// as both operands).
//
// The functions keep no state; any thread may call them. Results of
// _get_pStarVinv are aligned arrays owned by the caller (free()).
#ifndef __KALDEN_ANALYSES_POWER_H__
#define __KALDEN_ANALYSES_POWER_H__

#include <map>
#include <string>

namespace TORVEL {

// W p for the TM x TM matrix W whose entry between positions (m, t) and
// (m', t') is a (same block, same t), b (same block, other t), c (other
// block, same t) or d (both differ); p holds M blocks of T values (entry
// (m, t) at m T + t). New aligned array of T M doubles.
double* _get_pStarVinv(unsigned T, unsigned M, const double* p, double a, double b, double c,
	double d);

// The founders' mean genotype likelihoods of one variant.
class founders_mean_GLs {
	std::string S_snpid;
	std::map<std::string, long double> Xm_GLs;
public:
	void set_snpid(const std::string& S_id) { S_snpid = S_id; }
	void set_GLs(const std::map<std::string, long double>& Xm) { Xm_GLs = Xm; }
	const std::string& get_snpid() const { return S_snpid; }
	const std::map<std::string, long double>& get_GLs() const { return Xm_GLs; }
};

// Probability of the child's genotype given the parents' (Mendel's rule).
// A parental value outside 0..2 stops the run.
double expected_geno_offspring(int N_child, int N_p1, int N_p2);

} // namespace TORVEL

#endif
