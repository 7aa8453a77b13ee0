// Power and rare-variant building blocks: the patterned product against R
// (tests/data/tdt/make_power.R: W built with kronecker, W %*% p), the
// cross-product A'A against crossprod, Mendel's rule on every genotype
// triple, and the halt for parental values outside 0..2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "analyses/family/power.h"
#include "utils/linalg/matrix_kernels.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// With M = 1 only a and b enter, with T = 1 only a and c (the 9s are unused).
TEST(Power, PatternedProductAgainstR)
{
	struct {
		unsigned T, M;
		std::vector<double> Ra_p;
		double a, b, c, d;
		std::vector<double> Ra_want;
	} Xa_case[] = {
		{ 3, 4, { 0.5, -1.25, 2, 3.5, 0.125, -0.75, 1, 2, -3, 0.25, 4, -0.5 }, 2.5, 0.3, -0.7,
			0.11, { -1.6437499999999996, -6.6074999999999999, 8.9462499999999991,
			7.6950000000000003, -2.1600000000000001, 0.97749999999999948, -0.37624999999999975,
			2.9375000000000004, -6.3412500000000005, -1.9212499999999999, 9.6699999999999999,
			1.8962499999999993 } },
		{ 4, 1, { 1, 2, 3, 4 }, 2, 0.5, 9, 9, { 6.5, 8, 9.5, 11 } },
		{ 1, 4, { 1, 2, 3, 4 }, 2, 9, 0.5, 9, { 6.5, 8, 9.5, 11 } },
	};
	for (const auto& C : Xa_case) {
		double* Ra = _get_pStarVinv(C.T, C.M, C.Ra_p.data(), C.a, C.b, C.c, C.d);
		EXPECT_EQ((uintptr_t)Ra % 16, 0u);
		for (size_t k = 0; k < C.Ra_want.size(); k++)
			EXPECT_NEAR(Ra[k], C.Ra_want[k], 1e-13) << C.T << "x" << C.M << " " << k;
		free(Ra);
	}
}

// A'A into symmetric storage (R: crossprod(A)); a single row x gives the
// lower triangle of x x'.
TEST(Power, CrossProduct)
{
	double Ra_a[4][3] = { { 1.5, -2, 0.25 }, { 3, 0.5, 1 }, { -1, 2, 4 }, { 0.75, -0.5, 2.5 } };
	// The kernels want 16-byte aligned rows
	const double* Ra_src[4] = { Ra_a[0], Ra_a[1], Ra_a[2], Ra_a[3] };
	double** Ra_rows = _sseMatrix(4, 3, Ra_src);
	double Ra_want[3][3] = { { 12.8125, -3.875, 1.25 }, { -3.875, 8.5, 6.75 },
		{ 1.25, 6.75, 23.3125 } };
	double** S = sym_sseMtM(Ra_rows, 4, 3, Ra_rows, 4, 3);
	for (unsigned i = 0; i < 3; i++)
		for (unsigned j = 0; j <= i; j++)
			EXPECT_DOUBLE_EQ(S[i][j], Ra_want[i][j]) << i << "," << j;
	deallocMatrix(S, 3, (void*)1);
	double** S1 = sym_sseMtM(Ra_rows, 1, 3, Ra_rows, 1, 3);
	for (unsigned i = 0; i < 3; i++)
		for (unsigned j = 0; j <= i; j++)
			EXPECT_DOUBLE_EQ(S1[i][j], Ra_a[0][i] * Ra_a[0][j]) << i << "," << j;
	deallocMatrix(S1, 3, (void*)1);
	deallocMatrix(Ra_rows, 4, (void*)1);
}

// Every child x parent x parent triple against the transmission rule: each
// parent passes the second allele with probability (its copies) / 2.
TEST(Power, MendelTable)
{
	for (int c = 0; c <= 2; c++)
		for (int p1 = 0; p1 <= 2; p1++)
			for (int p2 = 0; p2 <= 2; p2++) {
				double q1 = p1 / 2.0, q2 = p2 / 2.0;
				double Ra[3] = { (1 - q1) * (1 - q2), q1 * (1 - q2) + q2 * (1 - q1), q1 * q2 };
				EXPECT_DOUBLE_EQ(expected_geno_offspring(c, p1, p2), Ra[c])
					<< c << " " << p1 << " " << p2;
			}
}

// A parental value outside 0..2 halts (also where the child differs from
// both by 2, which the first rule would otherwise answer 0).
TEST(Power, MendelHalts)
{
	int Na_case[][3] = { { 1, 3, 1 }, { 1, 0, -1 }, { 1, 3, 3 }, { 0, -9, -9 } };
	for (const auto& N : Na_case)
		EXPECT_EXIT(expected_geno_offspring(N[0], N[1], N[2]), ExitedWithCode(1),
			HasSubstr("SYSERR : This should not be happen!"))
			<< N[0] << " " << N[1] << " " << N[2];
}

TEST(Power, FounderLikelihoodRecord)
{
	founders_mean_GLs X;
	std::map<std::string, long double> Xm = { { "AA", 0.25L }, { "AB", 0.5L } };
	X.set_snpid("rs1");
	X.set_GLs(Xm);
	Xm["AA"] = 1;   // a copy: the record keeps its own
	EXPECT_EQ(X.get_snpid(), "rs1");
	EXPECT_EQ(X.get_GLs().at("AA"), 0.25L);
	EXPECT_EQ(X.get_GLs().size(), 2u);
}
