/*
 * Computes helpers for the family power analysis. _get_pStarVinv multiplies p by a structured T*M
 * square matrix without building the matrix, and returns a new buffer that the caller owns.
 * expected_geno_offspring gives the Mendelian probability of a child's allele-2 count given both
 * parents' counts.
 */
#include "analyses/family/power.h"

#include <cmath>
#include <cstdlib>

#include "core/common.h"
#include "core/memmgr.h"

namespace TORVEL {

// Entry (m, t) sums every p value with weight a (same block, same t), b (same block, other t), c
// (other block, same t) or d (other block, other t).
double* _get_pStarVinv(unsigned T, unsigned M, const double* p, double a, double b, double c,
	double d)
{
	static const char* const S_func = "_get_pStarVinv";
	size_t N_len = (size_t)T * M;
	double* Ra_ret = (double*)_sseAlloc(N_len, sizeof(double), S_func, "analyses/family/power",
		__LINE__);
	for (size_t k = 0; k < N_len; k++)
		Ra_ret[k] = 0.0;
	for (unsigned m = 0; m < M; m++)
		for (unsigned t = 0; t < T; t++) {
			double& R_out = Ra_ret[(size_t)m * T + t];
			size_t N_used = 0;
			// Earlier blocks, the own block, the later blocks
			for (unsigned m2 = 0; m2 < m; m2++)
				for (unsigned t2 = 0; t2 < T; t2++, N_used++)
					R_out += (t2 == t ? c : d) * p[(size_t)m2 * T + t2];
			for (unsigned t2 = 0; t2 < T; t2++, N_used++)
				R_out += (t2 == t ? a : b) * p[(size_t)m * T + t2];
			for (unsigned m2 = m + 1; m2 < M; m2++)
				for (unsigned t2 = 0; t2 < T; t2++, N_used++)
					R_out += (t2 == t ? c : d) * p[(size_t)m2 * T + t2];
			// N_used counts the terms added; the three loops must visit all T*M entries of p
			// exactly once.
			if (N_used != N_len)
				__halt(S_func, "SYSERR: Implemntation wrong");
		}
	return Ra_ret;
}

double expected_geno_offspring(int N_child, int N_p1, int N_p2)
{
	bool B_valid = N_p1 >= 0 && N_p1 <= 2 && N_p2 >= 0 && N_p2 <= 2;
	if (B_valid && N_p1 == N_p2 && std::abs(N_child - N_p1) == 2)
		return 0.0;
	// Two heterozygous parents give 0.25, 0.5 and 0.25; for example, child 0 gives 0.5^(1+1) =
	// 0.25.
	if (B_valid && N_p1 == 1 && N_p2 == 1)
		return std::pow(0.5, std::abs(N_child - 1) + 1);
	if (B_valid && std::abs(N_p1 - N_p2) == 2)
		return N_child == 1 ? 1.0 : 0.0;
	if (B_valid && std::abs(N_p1 - N_p2) == 1)
		return N_child == N_p1 || N_child == N_p2 ? 0.5 : 0.0;
	if (B_valid && N_p1 == N_p2)
		return N_child == N_p1 ? 1.0 : 0.0;
	__halt("expected_geno_offspring", "SYSERR : This should not be happen!");
}

} // namespace TORVEL
