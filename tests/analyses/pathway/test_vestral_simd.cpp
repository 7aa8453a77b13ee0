// The pathway fit's kernels on every vector path the processor has (sse2,
// avx2, avx512, set in-process): the same fit, bit for bit, whatever the
// path, for a Gaussian fit in gene space on its own and several in step
// (the grouped and fused sweeps over the rows of C, the interleave and
// gathers of the pathway step) and a binomial fit over the samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "analyses/pathway/vestral_fit.h"
#include "core/simd.h"
#include "support/testutil.h"
#include "support/vestral_fixture.h"
#include "utils/linalg/matrices/std.h"

using namespace TORVEL;

namespace {

struct xResult {
	int N_iter = 0;
	std::vector<double> Ra_coef, Ra_w;
	double R_dev = 0.0, R_crit = 0.0;
};

bool sameBits(const xResult& A, const xResult& B)
{
	return A.N_iter == B.N_iter && A.Ra_coef.size() == B.Ra_coef.size() &&
		A.Ra_w.size() == B.Ra_w.size() &&
		!memcmp(A.Ra_coef.data(), B.Ra_coef.data(), sizeof(double) * A.Ra_coef.size()) &&
		!memcmp(A.Ra_w.data(), B.Ra_w.data(), sizeof(double) * A.Ra_w.size()) &&
		!memcmp(&A.R_dev, &B.R_dev, sizeof(double)) && !memcmp(&A.R_crit, &B.R_crit, sizeof(double));
}

// Restores the processor's own level at the end of a test.
struct xLevelGuard {
	~xLevelGuard() { simdSetLevel(simdHardware()); }
};

} // namespace

TEST(VestralSimd, FitsAreTheSameOnEveryPath)
{
	testutil::parseOptions({ "--prothr", "0.0001" });
	xLevelGuard X_guard;
	// 40 distinct gene rows over 203 samples (an odd count: every kernel's
	// tail); components of 13, 3, 9, 1 and 19 rows (every sweep length of
	// the 4- and 8-row kernels), genes shared between them
	const unsigned N_d = 40, N = 203;
	std::mt19937 X_rng(17);
	std::normal_distribution<double> X_norm;
	cStdMatrix M_d(N_d, N);
	for (unsigned a = 0; a < N_d; a++)
		for (unsigned s = 0; s < N; s++)
			M_d.get()[a][s] = X_norm(X_rng);
	const std::vector<std::vector<unsigned> > Na_genes = {
		{ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, { 5, 6, 7 },
		{ 13, 14, 15, 16, 17, 18, 19, 20, 21 }, { 22 },
		{ 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 0, 9 } };
	std::vector<std::string> Sa_comp;
	xGeneSetMap Xm_comp;
	std::vector<std::vector<int32_t> > Na_rows;
	std::vector<double*> Ra_rows;
	for (size_t k = 0; k < Na_genes.size(); k++) {
		const std::string S_k = "P" + std::to_string(k);
		Sa_comp.push_back(S_k);
		std::vector<int32_t> Na_k;
		for (unsigned d : Na_genes[k]) {
			Xm_comp[S_k].push_back("G" + std::to_string(d));
			Na_k.push_back((int32_t)Ra_rows.size());
			Ra_rows.push_back(M_d.get()[d]);
		}
		Na_rows.push_back(Na_k);
	}
	const unsigned K = (unsigned)Na_genes.size(), J = (unsigned)Ra_rows.size();
	cStdMatrix M_X(J, N, Ra_rows.data(), MATDEALLOC_EXTERNAL);
	cStdMatrix M_W(J, K);
	const std::vector<std::vector<int> > Na_flags = { std::vector<int>(K, 1) };

	// Four Gaussian traits (rearrangements of one) and a binary one
	const unsigned N_fit = 4;
	std::vector<cStdMatrix> Ma_y;
	std::vector<double> Ra_trait(N);
	for (unsigned s = 0; s < N; s++)
		Ra_trait[s] = 0.4 * M_d.get()[1][s] - 0.3 * M_d.get()[14][s] + X_norm(X_rng);
	for (unsigned f = 0; f < N_fit; f++) {
		std::shuffle(Ra_trait.begin(), Ra_trait.end(), X_rng);
		Ma_y.push_back(vfix::matOf({ Ra_trait }));
	}
	std::vector<double> Ra_bin(N);
	for (unsigned s = 0; s < N; s++)
		Ra_bin[s] = M_d.get()[2][s] + X_norm(X_rng) > 0.0 ? 1.0 : 0.0;
	const cStdMatrix M_yb = vfix::matOf({ Ra_bin });

	// Every fit at one level: the Gaussian ones on their own, then in one
	// group in step, then the binomial one
	auto fn_fits = [&](xVestralGram& X_gram) {
		std::vector<xResult> Xa;
		auto fn_one = [&](const cStdMatrix& M_y, unsigned N_family, unsigned f,
						  const xVestralGram* Xp_gram) {
			xResult X;
			X.Ra_coef.assign(K, 0.0);
			X.Ra_w.assign(J, 0.0);
			std::mt19937 X_s = fitStream(3, f);
			X.N_iter = run_VESTRAL(0, xGeneWeightMap(), 2, 5, M_X, M_y, Na_flags, N,
				{ N_family }, J, Sa_comp, Xm_comp, M_W, Na_rows, X.Ra_coef.data(),
				X.Ra_w.data(), &X.R_dev, 400, &X.R_crit, X_s, Xp_gram);
			Xa.push_back(X);
		};
		for (unsigned f = 0; f < N_fit; f++)
			fn_one(Ma_y[f], 1, f, &X_gram);
		std::vector<xResult> Xa_step(N_fit);
		std::vector<std::mt19937> Xa_rng;
		std::vector<xVestralStepFit> Xa_fits(N_fit);
		std::vector<xVestralFitSpace> Xa_space(N_fit);
		for (unsigned f = 0; f < N_fit; f++)
			Xa_rng.push_back(fitStream(3, f));
		for (unsigned f = 0; f < N_fit; f++) {
			xResult& X = Xa_step[f];
			X.Ra_coef.assign(K, 0.0);
			X.Ra_w.assign(J, 0.0);
			Xa_fits[f].Mp_Y = &Ma_y[f];
			Xa_fits[f].Xp_rng = &Xa_rng[f];
			Xa_fits[f].Ra_coef = X.Ra_coef.data();
			Xa_fits[f].Ra_weight = X.Ra_w.data();
			Xa_fits[f].Rp_dev = &X.R_dev;
			Xa_fits[f].Rp_crit = &X.R_crit;
			Xa_fits[f].Xp_space = &Xa_space[f];
		}
		run_VESTRAL_inStep(xGeneWeightMap(), 2, 5, M_X, Na_flags, N, { 1 }, J, Sa_comp, Xm_comp,
			Na_rows, 400, X_gram, Xa_fits, nullptr);
		for (unsigned f = 0; f < N_fit; f++) {
			Xa_step[f].N_iter = Xa_fits[f].N_result;
			Xa.push_back(Xa_step[f]);
		}
		fn_one(M_yb, 2, N_fit, nullptr);
		return Xa;
	};

	std::vector<xResult> Xa_ref;
	for (xSimdLevel X_level : { SIMD_SSE2, SIMD_AVX2, SIMD_AVX512 }) {
		if (simdSetLevel(X_level) != X_level)
			continue;
		SCOPED_TRACE(simdName(X_level));
		xVestralGram X_gram;
		ASSERT_TRUE(vestralGram(M_X, X_gram));
		const std::vector<xResult> Xa = fn_fits(X_gram);
		// converged or at the limit (compared all the same), none failed
		for (size_t i = 0; i < Xa.size(); i++)
			ASSERT_GE(Xa[i].N_iter, 0) << i;
		if (Xa_ref.empty()) {
			Xa_ref = Xa;
			continue;
		}
		for (size_t i = 0; i < Xa.size(); i++)
			EXPECT_TRUE(sameBits(Xa[i], Xa_ref[i])) << "fit " << i;
	}
}
