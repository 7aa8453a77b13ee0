// Family blocks of a relationship matrix and conditional variances: the
// family-wise inverse with and without a mask, the conditional variances and
// their quadratic forms on small pedigrees with known answers (one thread and
// the pool), the assembled family matrix, the singular fallback on the pool,
// the refusals, and the imputation hook.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dataset/io.h"
#include "dataset/io_famblk.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "support/testutil.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrix_inv.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::OutPrefix;
using testutil::TempDir;

namespace {

// A dataset of the samples (no variants needed).
std::unique_ptr<testutil::cMemReader> samples(const std::vector<std::string>& Sa_args,
	const std::string& S_fam)
{
	size_t N_lines = 0;
	for (char C : S_fam)
		N_lines += C == '\n';
	return qcfix::makeData(Sa_args, { S_fam, "", std::string(N_lines, '\n') });
}

// Full rows of a square given row by row.
struct xFull {
	std::vector<std::vector<double> > Ra;
	std::vector<double*> Rp;
	explicit xFull(std::vector<std::vector<double> > Ra_inp) : Ra(std::move(Ra_inp))
	{
		for (auto& R : Ra)
			Rp.push_back(R.data());
	}
	double** get() { return Rp.data(); }
};

// A symmetric matrix from a full square.
cSymMatrix symOf(const std::vector<std::vector<double> >& Ra)
{
	unsigned N = (unsigned)Ra.size();
	cSymMatrix M(N, (char)0);
	for (unsigned i = 0; i < N; i++)
		for (unsigned j = 0; j <= i; j++)
			M.get()[i][j] = Ra[i][j];
	return M;
}

// 0.5^|i - j|: a chain whose conditional variances are known in closed form.
std::vector<std::vector<double> > chain(unsigned N)
{
	std::vector<std::vector<double> > Ra(N, std::vector<double>(N));
	for (unsigned i = 0; i < N; i++)
		for (unsigned j = 0; j < N; j++)
			Ra[i][j] = std::pow(0.5, std::fabs((double)i - (double)j));
	return Ra;
}

const double NaN = KALDEN_NAN;

} // namespace

// Families in FID order, members in data order; positions skip the masked
// samples. Family A (a1, a3) has R = [[1, .5], [.5, 1]], inverse
// [[4/3, -2/3], [-2/3, 4/3]]; family B (b1) has 2, inverse 0.5.
TEST(FamBlk, FamilyInverseBlocks)
{
	auto Cp = samples({}, "B b1 0 0 1 1\nA a1 0 0 1 1\nA a2 0 0 2 1\nA a3 0 0 2 1\n");
	xFull X_rel({ { 2, 9, 9, 9 }, { 9, 1, 9, 9 }, { 9, 0.7, 1, 9 }, { 9, 0.5, 0.3, 1 } });
	const char Ba_mask[] = { 0, 0, 1, 0 };  // a2 left out
	double** Ra = Cp->getFamInv(Ba_mask, X_rel.get(), 1);
	// Positions: b1 0, a1 1, a3 2
	std::vector<std::vector<double> > Ra_want = { { 0.5, 0, 0 }, { 0, 4.0 / 3, -2.0 / 3 },
		{ 0, -2.0 / 3, 4.0 / 3 } };
	for (unsigned i = 0; i < 3; i++)
		for (unsigned j = 0; j < 3; j++)
			EXPECT_NEAR(Ra[i][j], Ra_want[i][j], 1e-15) << i << "," << j;
	deallocMatrix(Ra, 3, (void*)1);

	// Unrelated singletons without a mask: 1 / R_ii on the diagonal
	auto Cp2 = samples({}, "A a 0 0 1 1\nB b 0 0 1 1\nC c 0 0 2 1\n");
	xFull X_diag({ { 2, 0, 0 }, { 0.3, 4, 0 }, { 0.2, 0.1, 0.5 } });
	double** Ra2 = Cp2->getFamInv(nullptr, X_diag.get(), 0);
	for (unsigned i = 0; i < 3; i++)
		for (unsigned j = 0; j < 3; j++)
			EXPECT_EQ(Ra2[i][j], i == j ? 1.0 / X_diag.Ra[i][i] : 0.0) << i << "," << j;
	deallocMatrix(Ra2, 3, (void*)1);
}

// Conditional variances by hand: two samples [[1, .5], [.5, 1]] give 0.75
// each; a trio (unrelated parents, child .5 to each) gives 2/3 for the
// parents and 1/2 for the child; the chain 0.5^|i-j| of five gives 1 - r^2
// = 0.75 at its ends and (1 - r^2) / (1 + r^2) = 0.6 inside (LU path). The
// same for one thread and the pool.
TEST(FamBlk, ConditionalVariances)
{
	struct {
		const char* S_what;
		std::string S_fam;
		std::vector<std::vector<double> > Ra_rel;
		std::vector<double> Ra_want, Ra_quad;
	} Xa_case[] = {
		{ "pair", "A a 0 0 1 1\nA b 0 0 2 1\n", { { 1, 0.5 }, { 0.5, 1 } }, { 0.75, 0.75 },
			{ 0.25, 0.25 } },
		{ "trio", "T f 0 0 1 1\nT m 0 0 2 1\nT c f m 1 1\n",
			{ { 1, 0, 0.5 }, { 0, 1, 0.5 }, { 0.5, 0.5, 1 } }, { 2.0 / 3, 2.0 / 3, 0.5 },
			{ 1.0 / 3, 1.0 / 3, 0.5 } },
		{ "chain of five singletons", "A a 0 0 1 1\nB b 0 0 1 1\nC c 0 0 1 1\nD d 0 0 1 1\n"
			"E e 0 0 1 1\n", chain(5), { 0.75, 0.6, 0.6, 0.6, 0.75 },
			{ 0.25, 0.4, 0.4, 0.4, 0.25 } },
	};
	for (auto& X_case : Xa_case)
		for (int N_thread : { 1, 8 }) {
			SCOPED_TRACE(std::string(X_case.S_what) + " threads " + std::to_string(N_thread));
			qcfix::Pool X_pool(N_thread);
			auto Cp = samples({ "--thread", std::to_string(N_thread) }, X_case.S_fam);
			cSymMatrix M = symOf(X_case.Ra_rel);
			double* Ra = getCondVar(Cp.get(), Cp->Xa_sample, M, nullptr);
			double* Ra_q = getCondVar2(Cp->Xa_sample, M);
			for (size_t i = 0; i < X_case.Ra_want.size(); i++) {
				EXPECT_NEAR(Ra[i], X_case.Ra_want[i], 1e-14) << i;
				EXPECT_NEAR(Ra_q[i], X_case.Ra_quad[i], 1e-14) << i;
			}
			free(Ra);
			free(Ra_q);
		}
}

// The matrix form: row i holds R_jj - R_ij^2 / R_ii, NaN on the diagonal.
TEST(FamBlk, ConditionalVarianceMatrix)
{
	auto Cp = samples({}, "T f 0 0 1 1\nT m 0 0 2 1\nT c f m 1 1\n");
	cSymMatrix M = symOf({ { 1, 0, 0.5 }, { 0, 1, 0.5 }, { 0.5, 0.5, 2 } });
	double** Ra_out = nullptr;
	double* Ra = getCondVar(Cp.get(), Cp->Xa_sample, M, &Ra_out);
	ASSERT_NE(Ra_out, nullptr);
	std::vector<std::vector<double> > Ra_want = { { NaN, 1, 1.75 }, { 1, NaN, 1.75 },
		{ 1 - 0.25 / 2, 1 - 0.25 / 2, NaN } };
	for (unsigned i = 0; i < 3; i++)
		for (unsigned j = 0; j < 3; j++) {
			if (i == j)
				EXPECT_TRUE(std::isnan(Ra_out[i][j]));
			else
				EXPECT_DOUBLE_EQ(Ra_out[i][j], Ra_want[i][j]) << i << "," << j;
		}
	// The child given both parents: 2 - 0.25 - 0.25
	EXPECT_NEAR(Ra[2], 1.5, 1e-15);
	free(Ra);
	deallocMatrix(Ra_out, 3, (void*)1);
}

// Five samples whose relationship is all ones: every reduced matrix is
// singular, so every worker falls back to the pseudo-inverse, switches
// --ginv on and writes "SVD.inv.cor". The writes take turns, so the file is
// one whole 4 x 4 matrix (J/16) rather than interleaved pieces of several;
// the conditional variances are 1 - 1'(J/16)1 = 0.
TEST(FamBlk, SingularFallbackOnThePool)
{
	TempDir X_dir;
	qcfix::Pool X_pool(8);
	auto Cp = samples({ "--thread", "8" }, "A a 0 0 1 1\nB b 0 0 1 1\nC c 0 0 1 1\n"
		"D d 0 0 1 1\nE e 0 0 1 1\n");
	OutPrefix X_out(X_dir.file("res"));
	_resetGinvSwitch();
	cSymMatrix M(1.0, 5u);
	double* Ra = getCondVar(Cp.get(), Cp->Xa_sample, M, nullptr);
	for (unsigned i = 0; i < 5; i++)
		EXPECT_NEAR(Ra[i], 0.0, 1e-12) << i;
	free(Ra);
	EXPECT_TRUE(isGinvOn());
	EXPECT_EQ(ginvSwitchCount(), 1u);
	auto Xa = qcfix::readTable(X_dir.file("res.SVD.inv.cor"));
	ASSERT_EQ(Xa.size(), 4u);
	for (auto& Sa : Xa) {
		ASSERT_EQ(Sa.size(), 4u);
		for (auto& S : Sa)
			EXPECT_NEAR(std::stod(S), 1.0 / 16, 1e-6);
	}
}

// Family blocks placed at their members' indices (members may interleave);
// with an excluded index its column comes out separately and the indices
// above it move down.
TEST(FamBlk, BuildMatrixFromBlocks)
{
	xFull X_a({ { 1, 0 }, { 0.5, 2 } });
	xFull X_b(std::vector<std::vector<double> >{ { 3.0 } });
	xFull X_c({ { 4, 0, 0 }, { 0.1, 5, 0 }, { 0.2, 0.3, 6 } });
	std::map<std::string, double**> Xm_blk = { { "A", X_a.get() }, { "B", X_b.get() },
		{ "C", X_c.get() } };
	std::map<std::string, std::vector<int> > Xm_mem = { { "A", { 0, 3 } }, { "B", { 5 } },
		{ "C", { 1, 2, 4 } } };
	// Full lower triangles of the expected 6 x 6
	std::vector<std::vector<double> > Ra_want = { { 1 }, { 0, 4 }, { 0, 0.1, 5 },
		{ 0.5, 0, 0, 2 }, { 0, 0.2, 0.3, 0, 6 }, { 0, 0, 0, 0, 0, 3 } };
	double** Ra = buildMatrix(Xm_blk, Xm_mem, (unsigned)-1, nullptr);
	for (unsigned i = 0; i < 6; i++)
		for (unsigned j = 0; j <= i; j++)
			EXPECT_EQ(Ra[i][j], Ra_want[i][j]) << i << "," << j;
	deallocMatrix(Ra, 6, (void*)1);

	// Without index 2: its column (0, 0.1, -, 0, 0.3, 0) goes out
	double* Ra_col = nullptr;
	double** Ra5 = buildMatrix(Xm_blk, Xm_mem, 2, &Ra_col);
	ASSERT_NE(Ra_col, nullptr);
	EXPECT_EQ(std::vector<double>(Ra_col, Ra_col + 5), (std::vector<double>{ 0, 0.1, 0, 0.3, 0 }));
	const unsigned Na_keep[] = { 0, 1, 3, 4, 5 };
	for (unsigned i = 0; i < 5; i++)
		for (unsigned j = 0; j <= i; j++)
			EXPECT_EQ(Ra5[i][j], Ra_want[Na_keep[i]][Na_keep[j]]) << i << "," << j;
	free(Ra_col);
	deallocMatrix(Ra5, 5, (void*)1);
}

TEST(FamBlk, NoImputationMeansNoImputedGenotypes)
{
	auto Cp = samples({}, "A a 0 0 1 1\n");
	EXPECT_EQ(Cp->getImputeGeno(), nullptr);
}

TEST(FamBlkDeathTest, Refusals)
{
	auto Cp = samples({}, "A a 0 0 1 1\nA b 0 0 2 1\nB c 0 0 1 1\n");
	cSymMatrix M2 = symOf({ { 1, 0.5 }, { 0.5, 1 } });
	EXPECT_EXIT(getCondVar(Cp.get(), Cp->Xa_sample, M2, nullptr), ExitedWithCode(1),
		HasSubstr("Sample size[3] and corr matrix[2] is unmatch"));
	EXPECT_EXIT(getCondVar2(Cp->Xa_sample, M2), ExitedWithCode(1),
		HasSubstr("Sample size[3] and corr matrix[2] is unmatch"));
	// Family A's block [[1, 1], [1, 1]] is singular
	cSymMatrix M3 = symOf({ { 1, 1, 0 }, { 1, 1, 0 }, { 0, 0, 1 } });
	EXPECT_EXIT(getCondVar(Cp.get(), Cp->Xa_sample, M3, nullptr), ExitedWithCode(1),
		HasSubstr("Failed to get an inverse of sample relatedness for FID [A]"));
	// Member indices must lie inside the order and appear once
	xFull X_a({ { 1, 0 }, { 0.5, 2 } });
	std::map<std::string, double**> Xm_blk = { { "A", X_a.get() } };
	std::map<std::string, std::vector<int> > Xm_out = { { "A", { 0, 2 } } };
	EXPECT_EXIT(buildMatrix(Xm_blk, Xm_out, (unsigned)-1, nullptr), ExitedWithCode(1),
		HasSubstr("Member index [2] of family [A] is out of range or repeated"));
	std::map<std::string, std::vector<int> > Xm_rep = { { "A", { 1, 1 } } };
	EXPECT_EXIT(buildMatrix(Xm_blk, Xm_rep, (unsigned)-1, nullptr), ExitedWithCode(1),
		HasSubstr("out of range or repeated"));
}
