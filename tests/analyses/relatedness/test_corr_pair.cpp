// Pairwise relationship estimators: every pair kernel against R on small
// rows with missing values, masks and ties (tests/data/corr/pair_cases.txt,
// made by tests/data/ref/make_corr_pair_ref.R), identity by state against a
// hand table, the two-stage Kendall's tau, the thread jobs on a small matrix
// (directly and on the pool, 1 and 4 threads bit for bit) and the halts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/relatedness/corr_job.h"
#include "analyses/relatedness/corr_pair.h"
#include "core/simd.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/worker.h"
#include "support/testutil.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace {

struct xRef {
	double R_val;
	uint64_t N_cnt;
};

struct xCase {
	std::string S_name;
	std::vector<signed char> Na_x, Na_y;
	std::vector<unsigned char> Ba_flag;
	std::vector<float> Fa_mask, Ra_x, Ra_y;
	std::vector<double> Da_mask, Da_x, Da_y;
	std::map<std::string, xRef> Xm_ref;
	bool B_genoComplete = true, B_fltComplete = true;
};

float _allBits()
{
	uint32_t N = 0xFFFFFFFFu;
	float R;
	std::memcpy(&R, &N, sizeof R);
	return R;
}

double _allBitsD()
{
	uint64_t N = ~(uint64_t)0;
	double R;
	std::memcpy(&R, &N, sizeof R);
	return R;
}

std::vector<xCase> loadCases()
{
	std::ifstream H(std::string(VESTRAL_TEST_DATA) + "/corr/pair_cases.txt");
	EXPECT_TRUE(H.good());
	std::vector<xCase> Xv;
	std::string S_line;
	while (std::getline(H, S_line)) {
		std::istringstream I(S_line);
		std::string S_tag;
		I >> S_tag;
		if (S_tag == "case") {
			Xv.emplace_back();
			I >> Xv.back().S_name;
			continue;
		}
		xCase& X = Xv.back();
		if (S_tag == "ref") {
			std::string S_k, S_v;
			uint64_t N;
			I >> S_k >> S_v >> N;
			X.Xm_ref[S_k] = { S_v == "NA" ? NAN : std::strtod(S_v.c_str(), nullptr), N };
			continue;
		}
		double R;
		while (I >> R) {
			if (S_tag == "gx") X.Na_x.push_back((signed char)R), X.B_genoComplete &= R != -9;
			if (S_tag == "gy") X.Na_y.push_back((signed char)R), X.B_genoComplete &= R != -9;
			if (S_tag == "in") {
				X.Ba_flag.push_back(R ? 0xFF : 0);
				X.Fa_mask.push_back(R ? _allBits() : 0.0f);
				X.Da_mask.push_back(R ? _allBitsD() : 0.0);
			}
			if (S_tag == "sx") X.Ra_x.push_back((float)R), X.Da_x.push_back(R), X.B_fltComplete &= R != -9;
			if (S_tag == "sy") X.Ra_y.push_back((float)R), X.Da_y.push_back(R), X.B_fltComplete &= R != -9;
		}
	}
	return Xv;
}

void expectValue(const std::string& S_what, double R_got, uint64_t N_got, const xRef& X_ref,
	double R_tol)
{
	SCOPED_TRACE(S_what);
	if (std::isnan(X_ref.R_val))
		EXPECT_TRUE(std::isnan(R_got) || std::isinf(R_got)) << R_got;
	else
		EXPECT_NEAR(R_got, X_ref.R_val, R_tol * (1.0 + std::fabs(X_ref.R_val)));
	EXPECT_EQ(N_got, X_ref.N_cnt);
}

} // namespace

// Every kernel against R on each case: genotype kernels over the flagged
// variants present in both rows, float and double kernels over the masked
// variants where neither value is -9. The complete forms run on the cases
// without missing values. The cases cover M below, at and above a block of
// sixteen (the tails go one by one), a fully masked row (0 or NaN with a
// count of 0), identical and constant rows, and 5000 variants, where the
// Kendall's tau concordance counts pass what byte lanes could hold. The
// genotype Pearson and Kendall's tau kernels run with the SSSE3 flag clear
// and set.
TEST(CorrPair, KernelsMatchR)
{
	std::vector<xCase> Xv = loadCases();
	ASSERT_EQ(Xv.size(), 8u);
	for (xCase& X : Xv) {
		SCOPED_TRACE(X.S_name);
		uint32_t M = (uint32_t)X.Na_x.size();
		const signed char *gx = X.Na_x.data(), *gy = X.Na_y.data();
		const float *sx = X.Ra_x.data(), *sy = X.Ra_y.data(), *fm = X.Fa_mask.data();
		const unsigned char* bf = X.Ba_flag.data();
		auto& ref = X.Xm_ref;
		uint64_t N = 99;
		double R;

		R = _ibsIncomplete(gx, gy, M, &N, bf, fm, nullptr);
		expectValue("ibsIncomplete", R, N, ref["ibs"], 1e-14);
		R = _hammingIncomplete(gx, gy, M, &N, bf, fm, nullptr);
		expectValue("hammingIncomplete", R, N, ref["ham"], 1e-14);
		for (unsigned char N_ss : { 0, 1 }) {
			if (N_ss && !__builtin_cpu_supports("ssse3"))
				continue;
			SS = N_ss;
			R = _corPearsonIncomplete(gx, gy, M, &N, bf);
			expectValue("corPearsonIncomplete geno SS=" + std::to_string(N_ss), R, N, ref["pear"],
				1e-13);
			R = _corTauComplete(gx, gy, M, &N, bf);
			expectValue("corTauComplete geno SS=" + std::to_string(N_ss), R, N, ref["tau"], 1e-13);
		}
		SS = 0;
		R = _corMeanIncomplete(gx, gy, M, &N, fm);
		expectValue("corMeanIncomplete geno", R, N, ref["pear"], 1e-13);
		R = _corTauIncomplete(gx, gy, M, &N, fm);
		expectValue("corTauIncomplete geno", R, N, ref["tau"], 1e-13);
		R = _corMeanIncomplete2(sx, sy, gx, gy, M, &N, bf);
		expectValue("corMeanIncomplete2", R, N, ref["fmean2"], 1e-6);
		if (X.B_genoComplete) {
			R = _ibsComplete(gx, gy, M, &N, bf, fm, nullptr);
			expectValue("ibsComplete", R, N, ref["ibs"], 1e-14);
			R = _hammingComplete(gx, gy, M, &N, bf, fm, nullptr);
			expectValue("hammingComplete", R, N, ref["ham"], 1e-14);
			R = _corMeanComplete(gx, gy, M, &N, fm);
			expectValue("corMeanComplete geno", R, N, ref["pear"], 1e-13);
		}

		std::vector<double> Rv_scratch(M + 1);
		R = _corMeanIncomplete(sx, sy, M, &N, fm);
		expectValue("corMeanIncomplete float", R, N, ref["fmean"], 1e-6);
		R = _corMedianIncomplete(sx, sy, M, &N, Rv_scratch.data(), fm);
		expectValue("corMedianIncomplete", R, N, ref["fmed"], 0.0);
		R = _corPearsonIncomplete(sx, sy, M, &N, fm);
		expectValue("corPearsonIncomplete float", R, N, ref["fpear"], 1e-6);
		R = corPearsonIncomplete(X.Da_x.data(), X.Da_y.data(), M, &N, X.Da_mask.data());
		expectValue("corPearsonIncomplete double", R, N, ref["fpear"], 1e-12);
		R = _corTauIncomplete(sx, sy, M, &N, fm);
		expectValue("corTauIncomplete float", R, N, ref["ftau"], 1e-13);
		if (X.B_fltComplete) {
			R = _corMeanComplete(sx, sy, M, &N, fm);
			expectValue("corMeanComplete float", R, N, ref["fmean"], 1e-6);
			R = _corMedianComplete(sx, sy, M, &N, nullptr, fm);
			expectValue("corMedianComplete", R, N, ref["fmed"], 0.0);
			R = _corPearsonComplete(sx, sy, M, &N, fm);
			expectValue("corPearsonComplete float", R, N, ref["fpear"], 1e-5);
			R = corPearsonComplete(X.Da_x.data(), X.Da_y.data(), M, &N, X.Da_mask.data());
			expectValue("corPearsonComplete double", R, N, ref["fpear"], 1e-12);
			R = _corTauComplete(sx, sy, M, &N, fm);
			expectValue("corTauComplete float", R, N, ref["ftau"], 1e-13);
		}
	}
}

// Without a mask every variant counts: on the cases where every variant is
// included the null mask gives the masked result, through the lane loops of
// the float and double forms (whole blocks of four or two, then the tail).
TEST(CorrPair, NullMaskCountsEveryVariant)
{
	for (xCase& X : loadCases()) {
		if (X.S_name != "complete45" && X.S_name != "tail3" && X.S_name != "identical19")
			continue;
		SCOPED_TRACE(X.S_name);
		uint32_t M = (uint32_t)X.Na_x.size();
		auto& ref = X.Xm_ref;
		uint64_t N = 99;
		double R;
		R = _ibsComplete(X.Na_x.data(), X.Na_y.data(), M, &N, nullptr, nullptr, nullptr);
		expectValue("ibs", R, N, ref["ibs"], 1e-14);
		R = _hammingIncomplete(X.Na_x.data(), X.Na_y.data(), M, &N, nullptr, nullptr, nullptr);
		expectValue("ham", R, N, ref["ham"], 1e-14);
		R = _corMeanComplete(X.Na_x.data(), X.Na_y.data(), M, &N, nullptr);
		expectValue("pear geno", R, N, ref["pear"], 1e-13);
		R = _corPearsonIncomplete(X.Na_x.data(), X.Na_y.data(), M, &N, nullptr);
		expectValue("pearIncomplete geno", R, N, ref["pear"], 1e-13);
		R = _corTauComplete(X.Na_x.data(), X.Na_y.data(), M, &N, nullptr);
		expectValue("tau geno", R, N, ref["tau"], 1e-13);
		R = _corMeanComplete(X.Ra_x.data(), X.Ra_y.data(), M, &N, nullptr);
		expectValue("fmean", R, N, ref["fmean"], 1e-6);
		R = _corMeanIncomplete(X.Ra_x.data(), X.Ra_y.data(), M, &N, nullptr);
		expectValue("fmeanIncomplete", R, N, ref["fmean"], 1e-6);
		R = _corPearsonComplete(X.Ra_x.data(), X.Ra_y.data(), M, &N, nullptr);
		expectValue("fpear", R, N, ref["fpear"], 1e-5);
		R = _corPearsonIncomplete(X.Ra_x.data(), X.Ra_y.data(), M, &N, nullptr);
		expectValue("fpearIncomplete", R, N, ref["fpear"], 1e-6);
		R = corPearsonComplete(X.Da_x.data(), X.Da_y.data(), M, &N, nullptr);
		expectValue("dpear", R, N, ref["fpear"], 1e-12);
		R = corPearsonIncomplete(X.Da_x.data(), X.Da_y.data(), M, &N, nullptr);
		expectValue("dpearIncomplete", R, N, ref["fpear"], 1e-12);
		R = _corTauComplete(X.Ra_x.data(), X.Ra_y.data(), M, &N, nullptr);
		expectValue("ftau", R, N, ref["ftau"], 1e-13);
	}
}

// The incomplete float kernels skip -9.0 in the lane loops as well as in
// the tail: a missing value at every lane position (offsets 0..3 of the
// blocks, and in the tail) must not enter the sums.
TEST(CorrPair, MissingFloatSkippedInEveryLane)
{
	const uint32_t M = 11;
	float x[M] = { 1, -9, 2, 3, 0.5f, 1, -9, 2, 4, 1.5f, -9 };
	float y[M] = { 2, 1, -9, 1, 1, 0.25f, 3, -9, 1, 2, 5 };
	// Kept: 0 (1,2), 3 (3,1), 4 (0.5,1), 5 (1,0.25), 8 (4,1), 9 (1.5,2)
	double R_sum = 2 + 3 + 0.5 + 0.25 + 4 + 3;
	uint64_t N;
	EXPECT_DOUBLE_EQ(_corMeanIncomplete(x, y, M, &N, nullptr), R_sum / 6);
	EXPECT_EQ(N, 6u);
	double dx[M], dy[M];
	for (uint32_t v = 0; v < M; v++) dx[v] = x[v], dy[v] = y[v];
	double R_a = _corPearsonIncomplete(x, y, M, &N, nullptr);
	EXPECT_EQ(N, 6u);
	double R_b = corPearsonIncomplete(dx, dy, M, &N, nullptr);
	EXPECT_EQ(N, 6u);
	double kx[] = { 1, 3, 0.5, 1, 4, 1.5 }, ky[] = { 2, 1, 1, 0.25, 1, 2 };
	double R_c = corPearsonComplete(kx, ky, 6, &N, nullptr);
	EXPECT_NEAR(R_a, R_c, 1e-12);
	EXPECT_NEAR(R_b, R_c, 1e-14);
	std::vector<double> Rv(M);
	// Products 2, 3, 0.5, 0.25, 4, 3: lower median of six is 2.
	EXPECT_EQ(_corMedianIncomplete(x, y, M, &N, Rv.data(), nullptr), 2.0);
	EXPECT_EQ(N, 6u);
}

// The SSSE3 forms of the genotype Pearson and Kendall's tau kernels (SS
// set) against their one-by-one forms (SS clear), which must give the same
// bits, and both against a plain computation over the kept variants. The
// table crosses lengths around the blocks of sixteen (M mod 16 of 0, 1 and
// 15, from no whole block to many), missing genotypes in neither, one or
// both rows (at the same or different places) and excluded variants. With
// 303 variants the tau's byte-lane counters are folded many times over.
TEST(CorrPair, SsseFormsMatchScalarForms)
{
	if (!__builtin_cpu_supports("ssse3"))
		GTEST_SKIP() << "the SSSE3 forms need a processor with SSSE3";
	std::mt19937 X_gen(16);
	std::uniform_int_distribution<int> X_geno(0, 2);
	std::uniform_real_distribution<double> X_u(0.0, 1.0);
	for (uint32_t M : { 0u, 1u, 15u, 16u, 17u, 47u, 48u, 49u, 303u })
		for (int N_miss : { 0, 1, 2, 3 })  // none, x only, both apart, both together
			for (bool B_flag : { false, true }) {
				SCOPED_TRACE("M=" + std::to_string(M) + " miss=" + std::to_string(N_miss)
					+ " flags=" + std::to_string(B_flag));
				std::vector<signed char> x(M + 1), y(M + 1);
				std::vector<unsigned char> f(M + 1, 0xFF);
				for (uint32_t v = 0; v < M; v++) {
					x[v] = (signed char)X_geno(X_gen);
					y[v] = (signed char)X_geno(X_gen);
					bool B_a = X_u(X_gen) < 0.15, B_b = X_u(X_gen) < 0.15;
					if (N_miss >= 1 && B_a) x[v] = -9;
					if (N_miss == 2 && B_b) y[v] = -9;
					if (N_miss == 3 && B_a) y[v] = -9;
					if (B_flag && X_u(X_gen) < 0.2) f[v] = 0;
				}
				const unsigned char* bf = B_flag ? f.data() : nullptr;

				// The plain computation over the kept variants.
				std::vector<double> kx, ky;
				for (uint32_t v = 0; v < M; v++)
					if ((!bf || bf[v]) && x[v] >= 0 && y[v] >= 0) kx.push_back(x[v]), ky.push_back(y[v]);
				double n = (double)kx.size(), sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
				for (size_t k = 0; k < kx.size(); k++) {
					sx += kx[k]; sy += ky[k];
					sxx += kx[k] * kx[k]; syy += ky[k] * ky[k]; sxy += kx[k] * ky[k];
				}
				double R_pear = n == 0 ? 0.0
					: (n * sxy - sx * sy) / (std::sqrt(n * sxx - sx * sx) * std::sqrt(n * syy - sy * sy));
				double N_c = 0, N_d = 0, Tx = 0, Ty = 0;
				for (size_t j = 0; j < kx.size(); j++)
					for (size_t k = j + 1; k < kx.size(); k++) {
						Tx += kx[j] == kx[k];
						Ty += ky[j] == ky[k];
						if (kx[j] == kx[k] || ky[j] == ky[k]) continue;
						((kx[k] < kx[j]) == (ky[k] < ky[j]) ? N_c : N_d) += 1;
					}
				double P = n * (n - 1) / 2;
				double R_tau = (P - Tx) * (P - Ty) > 0 ? (N_c - N_d) / std::sqrt((P - Tx) * (P - Ty)) : NAN;

				double Ra_pear[2], Ra_tau[2];
				uint64_t Na_pear[2], Na_tau[2];
				for (unsigned char N_ss : { 0, 1 }) {
					SS = N_ss;
					Ra_pear[N_ss] = _corPearsonIncomplete(x.data(), y.data(), M, &Na_pear[N_ss], bf);
					Ra_tau[N_ss] = _corTauComplete(x.data(), y.data(), M, &Na_tau[N_ss], bf);
				}
				SS = 0;
				EXPECT_EQ(std::memcmp(&Ra_pear[0], &Ra_pear[1], sizeof(double)), 0)
					<< Ra_pear[0] << " vs " << Ra_pear[1];
				EXPECT_EQ(std::memcmp(&Ra_tau[0], &Ra_tau[1], sizeof(double)), 0)
					<< Ra_tau[0] << " vs " << Ra_tau[1];
				EXPECT_EQ(Na_pear[0], Na_pear[1]);
				EXPECT_EQ(Na_tau[0], Na_tau[1]);
				EXPECT_EQ(Na_pear[0], kx.size());
				EXPECT_EQ(Na_tau[0], (uint64_t)P);
				if (std::isnan(R_pear) || std::isinf(R_pear))
					EXPECT_TRUE(std::isnan(Ra_pear[0]) || std::isinf(Ra_pear[0])) << Ra_pear[0];
				else
					EXPECT_NEAR(Ra_pear[0], R_pear, 1e-12);
				if (std::isnan(R_tau))
					EXPECT_TRUE(std::isnan(Ra_tau[0])) << Ra_tau[0];
				else
					EXPECT_NEAR(Ra_tau[0], R_tau, 1e-12);
			}
}

// Identity by state against the hand table of shared alleles: all nine
// genotype combinations (0 vs 2 shares nothing, one apart shares one, equal
// shares two) give IBS0 = 2, IBS1 = 4, IBS2 = 3, i.e. (4 / 2 + 3) / 9, both
// inside whole blocks of sixteen (state formula) and in the tail (table).
TEST(CorrPair, IbsHandTable)
{
	const int Na_hand[3][3] = { { 2, 1, 0 }, { 1, 2, 1 }, { 0, 1, 2 } };
	for (int a = 0; a < 3; a++)
		for (int b = 0; b < 3; b++) EXPECT_EQ(Na_IBS[a][b], Na_hand[a][b]);

	for (uint32_t N_rep : { 1u, 2u, 16u }) {
		uint32_t M = 9 * N_rep;
		std::vector<signed char> x, y;
		for (uint32_t r = 0; r < N_rep; r++)
			for (int v = 0; v < 9; v++) x.push_back((signed char)(v / 3)), y.push_back((signed char)(v % 3));
		uint64_t N = 0;
		EXPECT_DOUBLE_EQ(_ibsComplete(x.data(), y.data(), M, &N, nullptr, nullptr, nullptr), 5.0 / 9.0)
			<< M;
		EXPECT_EQ(N, M);
		EXPECT_DOUBLE_EQ(_hammingComplete(x.data(), y.data(), M, &N, nullptr, nullptr, nullptr),
			6.0 / 9.0);
	}

	// The tail keeps only autosomal variants; a missing genotype in one row
	// drops the variant in the block and in the tail alike.
	testutil::parseOptions({});
	std::vector<xVariant> Xv(18);
	for (auto& V : Xv) V.chr = 1;
	Xv[17].chr = OPTION()->N_autoCount + 1;
	std::vector<signed char> x(18, 2), y(18, 0);
	uint64_t N = 0;
	EXPECT_DOUBLE_EQ(_ibsComplete(x.data(), y.data(), 18, &N, nullptr, nullptr, &Xv), 0.0);
	EXPECT_EQ(N, 17u);
	// A missing genotype reaching the tail of the complete form is not
	// counted: it would index the shared-allele table out of bounds.
	y[16] = -9;
	_ibsComplete(x.data(), y.data(), 18, &N, nullptr, nullptr, &Xv);
	EXPECT_EQ(N, 16u);
	y[3] = -9;
	_ibsIncomplete(x.data(), y.data(), 18, &N, nullptr, nullptr, &Xv);
	EXPECT_EQ(N, 15u);
	_hammingIncomplete(x.data(), y.data(), 18, &N, nullptr, nullptr, &Xv);
	EXPECT_EQ(N, 15u);
}

// Two-stage Kendall's tau: the bitmap layout (first pair of a word in its
// highest bit, the last partial word right-aligned), the tie information,
// and stage 2 against R's tau-b on the complete case, for genotype rows and
// float rows, with and without a mask.
TEST(CorrPair, TwoStageTau)
{
	// Z = 3: pairs (0,1), (0,2), (1,2) in bits 2, 1, 0 of the one word.
	signed char g3[3] = { 1, 0, 1 };
	uint64_t L[2] = { 0, 0 }, E[2] = { 0, 0 }, T[3];
	EXPECT_EQ(tauStage1(g3, 3, nullptr, L, E, 1, T), 1u);
	EXPECT_EQ(L[0], 0b100u); // x1 < x0 only
	EXPECT_EQ(E[0], 0b101u); // x1 != x0, x2 != x1
	EXPECT_EQ(T[0], 0u);     // one genotype 0: stored as 0
	EXPECT_EQ(T[1], 2u);
	EXPECT_EQ(T[2], 0u);

	// Z = 12: 66 pairs, a full word then two pairs right-aligned.
	signed char g12[12] = { 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0 };
	EXPECT_EQ(tauStage1(g12, 12, nullptr, L, E, 2, nullptr), 2u);
	// Pair (0,1) leads word 0: x1 < x0 and different.
	EXPECT_EQ(L[0] >> 63, 1u);
	EXPECT_EQ(E[0] >> 63, 1u);
	// The last pairs are (9,11) and (10,11): 0 < 1 for both.
	EXPECT_EQ(L[1], 0b11u);
	EXPECT_EQ(E[1], 0b11u);

	float f[5] = { 0.5f, -1.0f, 0.5f, 2.0f, -1.0f };
	uint64_t Tf[6];
	tauStage1(f, 5, nullptr, L, E, 1, Tf);
	EXPECT_EQ(Tf[0], 2u); // -1.0 twice
	EXPECT_EQ(Tf[1], 2u); // 0.5 twice
	EXPECT_EQ(Tf[2], 0u); // 2.0 once
	EXPECT_EQ(Tf[3], (uint64_t)-1);
	EXPECT_DOUBLE_EQ(tauTieTerm(Tf, true), 2.0);

	for (xCase& X : loadCases()) {
		if (X.S_name != "complete45" && X.S_name != "mixed37") continue;
		SCOPED_TRACE(X.S_name);
		uint32_t M = (uint32_t)X.Na_x.size();
		bool B_geno = X.S_name == "complete45";
		const float* fm = X.S_name == "complete45" ? nullptr : X.Fa_mask.data();
		uint32_t Z = 0;
		for (uint32_t v = 0; v < M; v++) Z += !fm || X.Fa_mask[v] != 0.0f;
		uint64_t W = ((uint64_t)Z * (Z - 1) / 2 + 63) / 64;
		std::vector<uint64_t> Lx(W), Ex(W), Ly(W), Ey(W), Tx(Z + 1), Ty(Z + 1);
		if (B_geno) {
			EXPECT_EQ(tauStage1(X.Na_x.data(), M, fm, Lx.data(), Ex.data(), W, Tx.data()), W);
			EXPECT_EQ(tauStage1(X.Na_y.data(), M, fm, Ly.data(), Ey.data(), W, Ty.data()), W);
		} else {
			// Float rows with -9 values: stage 1 takes them as values, like
			// the pairwise float form with a mask.
			EXPECT_EQ(tauStage1(X.Ra_x.data(), M, fm, Lx.data(), Ex.data(), W, Tx.data()), W);
			EXPECT_EQ(tauStage1(X.Ra_y.data(), M, fm, Ly.data(), Ey.data(), W, Ty.data()), W);
		}
		double R = tauStage2(Lx.data(), Ex.data(), Ly.data(), Ey.data(), W, Z,
			tauTieTerm(Tx.data(), !B_geno), tauTieTerm(Ty.data(), !B_geno));
		uint64_t N;
		double R_pair = B_geno
			? _corTauComplete(X.Na_x.data(), X.Na_y.data(), M, &N, nullptr)
			: _corTauComplete(X.Ra_x.data(), X.Ra_y.data(), M, &N, fm);
		EXPECT_NEAR(R, R_pair, 1e-14);
		if (B_geno) {
			EXPECT_NEAR(R, X.Xm_ref["tau"].R_val, 1e-13);
		}
		EXPECT_EQ(N, (uint64_t)Z * (Z - 1) / 2);
	}
}

// pearson: a lower-triangle matrix of the selected rows with 1 on the
// diagonal; mode 0 over every position, mode 1 skipping -9.0 pairwise
// (values from R, print(c(cor(c(1,2,3,5), c(2,1,4,4)),
// cor(c(1,2,3,5,4), c(1,3,2,6,5)), cor(c(1,3,5), c(2,4,4))), digits = 17):
// 0.74819005592720877 0.91499142199562800 0.86602540378443871, the last over
// the positions that rows 0 and 2 share).
TEST(CorrPair, PearsonMatrix)
{
	double r0[] = { 1, 2, 3, 5, 4 }, r1[] = { 9, 9, 9, 9, 9 }, r2[] = { 2, -9, 4, 4, -9 },
		r3[] = { 1, 3, 2, 6, 5 };
	double* Ra[] = { r0, r1, r2, r3 };
	char Ba_sel[] = { 1, 0, 1, 1 };
	double** Rm = pearson(Ba_sel, Ra, 4, 5, 0);
	EXPECT_EQ(Rm[0][0], 1.0);
	EXPECT_EQ(Rm[3][3], 1.0);
	EXPECT_NEAR(Rm[3][0], 0.91499142199562800, 1e-14);
	deallocMatrix(Rm, 4, (void*)1);
	Rm = pearson(Ba_sel, Ra, 4, 5, 1);
	EXPECT_NEAR(Rm[2][0], 0.86602540378443871, 1e-14);
	EXPECT_NEAR(Rm[3][0], 0.91499142199562800, 1e-14);
	EXPECT_EQ(Rm[2][2], 1.0);
	deallocMatrix(Rm, 4, (void*)1);
	double q0[] = { 1, 2, 3, 5 }, q1[] = { 2, 1, 4, 4 };
	double* Rq[] = { q0, q1 };
	Rm = pearson(nullptr, Rq, 2, 4, 0);
	EXPECT_NEAR(Rm[1][0], 0.74819005592720877, 1e-14);
	deallocMatrix(Rm, 2, (void*)1);
	_corTest();
}

namespace {

// A small relationship job: 6 samples of 37 variants from the R cases
// (mixed37 rows, a copy of each, and two rows of the complete case), with
// byte flags, float mask, standardised rows and result and count rows.
struct xJobFix {
	static const uint32_t n = 6;
	uint32_t M = 0;
	std::vector<std::vector<signed char>> Gv;
	std::vector<std::vector<float>> Sv;
	std::vector<signed char*> Gp;
	std::vector<float*> Sp;
	std::vector<std::vector<double>> Rv;
	std::vector<double*> Rp;
	std::vector<std::vector<uint32_t>> Cv;
	std::vector<uint32_t*> Cp;
	std::vector<unsigned char> Ba;
	std::vector<float> Fa;
	std::vector<uint64_t*> Lp, Ep;
	std::vector<uint64_t> Tv;
	xCorrJob X;

	explicit xJobFix(bool B_complete)
	{
		std::vector<xCase> Xc = loadCases();
		const xCase& A = Xc[B_complete ? 3 : 0];
		M = 37;
		auto addG = [&](std::vector<signed char> g, std::vector<float> s) {
			g.resize(M, 1);
			s.resize(M, 0.25f);
			Gv.push_back(g);
			Sv.push_back(s);
		};
		addG(A.Na_x, A.Ra_x);
		addG(A.Na_y, A.Ra_y);
		addG(A.Na_x, A.Ra_y);
		addG(A.Na_y, A.Ra_x);
		addG(Xc[3].Na_y, Xc[3].Ra_x);
		addG(Xc[3].Na_x, Xc[3].Ra_y);
		Ba = A.Ba_flag;
		Fa = A.Fa_mask;
		Ba.resize(M, 0xFF);
		Fa.resize(M, _allBits());
		Rv.assign(n, std::vector<double>(n, -1.0));
		Cv.assign(n, std::vector<uint32_t>(n, 7));
		for (uint32_t i = 0; i < n; i++) {
			Gp.push_back(Gv[i].data());
			Sp.push_back(Sv[i].data());
			Rp.push_back(Rv[i].data());
			Cp.push_back(Cv[i].data());
		}
		Lp.assign(n, nullptr);
		Ep.assign(n, nullptr);
		X.N_vrt = M;
		X.N_row = n;
		X.Na_geno = Gp.data();
		X.Ra_std = Sp.data();
		X.Ra_res = Rp.data();
		X.Na_count = Cp.data();
		X.Ba_mask = Ba.data();
		X.Fa_mask = Fa.data();
		X.B_complete = B_complete;
		uint32_t Z = 0;
		for (float f : Fa) Z += f != 0.0f;
		X.N_incl = Z;
		X.N_pairs = (uint64_t)Z * (Z - 1) / 2;
		X.N_words = (X.N_pairs + 63) / 64;
		Tv.assign((uint64_t)n * std::max<uint32_t>(3, Z + 1), 0);
		X.Na_less = Lp.data();
		X.Na_neq = Ep.data();
		X.Na_ties = Tv.data();
	}
	~xJobFix()
	{
		for (uint32_t i = 0; i < n; i++) free(Lp[i]), free(Ep[i]);
	}
	void runAll(thrFunc H)
	{
		for (uint32_t b = 0; b < n; b++) EXPECT_EQ(H(0, &X, &b, nullptr), 0);
	}
};

// Stand-in row distribution: one row per slot, batch after batch.
int distRows(int N_cmd, int N_thread, void* Vp_slots, unsigned, void* Vp_shared, unsigned*)
{
	static uint32_t N_next = 0;
	if (N_cmd == 0) N_next = 0;
	if (N_cmd != 1) return 0;
	uint32_t N_row = ((xCorrJob*)Vp_shared)->N_row;
	int k = 0;
	for (; k < N_thread && N_next < N_row; k++) ((uint32_t*)Vp_slots)[k] = N_next++;
	return k;
}

struct xOptScope {
	xOptScope(int B_medcor, int B_ktau, int B_empktau)
	{
		testutil::parseOptions({});
		OPTION()->B_medcor = B_medcor;
		OPTION()->B_ktau = B_ktau;
		OPTION()->B_empktau = B_empktau;
	}
	~xOptScope()
	{
		OPTION()->B_medcor = OPTION()->B_ktau = OPTION()->B_empktau = 0;
	}
};

} // namespace

// The jobs fill both triangles of the matrix with the kernel the data calls
// for, and the pair counts likewise; every cell matches the kernel on its
// two rows.
TEST(CorrPair, JobsFillMatrix)
{
	struct xJobCase {
		const char* S_name;
		thrFunc H;
		bool B_complete;
		int B_medcor, B_ktau, B_empktau;
		std::function<double(xJobFix&, uint32_t, uint32_t, uint64_t*)> H_ref;
	};
	std::vector<double> Rv_s(64);
	auto G = [](xJobFix& F, uint32_t i) { return F.Gv[i].data(); };
	auto S = [](xJobFix& F, uint32_t i) { return F.Sv[i].data(); };
	std::vector<xJobCase> Xa = {
		{ "ibs complete", calcIBS, true, 0, 0, 0, [&](xJobFix& F, uint32_t a, uint32_t b, uint64_t* N) {
			return _ibsComplete(G(F, a), G(F, b), F.M, N, F.Ba.data(), F.Fa.data(), nullptr); } },
		{ "ibs incomplete", calcIBS, false, 0, 0, 0, [&](xJobFix& F, uint32_t a, uint32_t b, uint64_t* N) {
			return _ibsIncomplete(G(F, a), G(F, b), F.M, N, F.Ba.data(), F.Fa.data(), nullptr); } },
		{ "bn1 incomplete", calcBN1, false, 0, 0, 0, [&](xJobFix& F, uint32_t a, uint32_t b, uint64_t* N) {
			return _ibsIncomplete(G(F, a), G(F, b), F.M, N, F.Ba.data(), F.Fa.data(), nullptr); } },
		{ "hamming incomplete", calcHamming, false, 0, 0, 0, [&](xJobFix& F, uint32_t a, uint32_t b, uint64_t* N) {
			return _hammingIncomplete(G(F, a), G(F, b), F.M, N, F.Ba.data(), F.Fa.data(), nullptr); } },
		{ "hamming complete", calcHamming, true, 0, 0, 0, [&](xJobFix& F, uint32_t a, uint32_t b, uint64_t* N) {
			return _hammingComplete(G(F, a), G(F, b), F.M, N, F.Ba.data(), F.Fa.data(), nullptr); } },
		{ "pearson complete", calcCorrV2pearson, true, 0, 0, 0, [&](xJobFix& F, uint32_t a, uint32_t b, uint64_t* N) {
			return _corMeanComplete(G(F, a), G(F, b), F.M, N, F.Fa.data()); } },
		{ "pearson incomplete", calcCorrV2pearson, false, 0, 0, 0, [&](xJobFix& F, uint32_t a, uint32_t b, uint64_t* N) {
			return _corPearsonIncomplete(G(F, a), G(F, b), F.M, N, F.Ba.data()); } },
		{ "tau", calcCorrV2tau, false, 0, 1, 0, [&](xJobFix& F, uint32_t a, uint32_t b, uint64_t* N) {
			return _corTauComplete(G(F, a), G(F, b), F.M, N, F.Ba.data()); } },
		{ "v2 median", calcCorrV2, false, 1, 0, 0, [&](xJobFix& F, uint32_t a, uint32_t b, uint64_t* N) {
			return _corMedianIncomplete(S(F, a), S(F, b), F.M, N, Rv_s.data(), F.Fa.data()); } },
		{ "v2 ktau", calcCorrV2, false, 0, 1, 0, [&](xJobFix& F, uint32_t a, uint32_t b, uint64_t* N) {
			return _corTauComplete(G(F, a), G(F, b), F.M, N, F.Ba.data()); } },
		{ "v2 mean", calcCorrV2, false, 0, 0, 0, [&](xJobFix& F, uint32_t a, uint32_t b, uint64_t* N) {
			return _corMeanIncomplete(S(F, a), S(F, b), F.M, N, F.Fa.data()); } },
	};
	for (auto& C : Xa) {
		SCOPED_TRACE(C.S_name);
		xOptScope X_opt(C.B_medcor, C.B_ktau, C.B_empktau);
		xJobFix F(C.B_complete);
		F.runAll(C.H);
		for (uint32_t a = 0; a < F.n; a++)
			for (uint32_t b = a; b < F.n; b++) {
				uint64_t N = 0;
				double R = C.H_ref(F, a, b, &N);
				if (std::isnan(R)) EXPECT_TRUE(std::isnan(F.Rv[a][b]));
				else EXPECT_EQ(F.Rv[a][b], R) << a << "," << b;
				EXPECT_EQ(std::memcmp(&F.Rv[a][b], &F.Rv[b][a], sizeof(double)), 0);
				EXPECT_EQ(F.Cv[a][b], (uint32_t)N);
				EXPECT_EQ(F.Cv[b][a], (uint32_t)N);
			}
	}
}

// The two-stage jobs on complete data: stage 1 for every row, then stage 2,
// equal to the pairwise tau on the included variants (genotype rows with
// --ktau, standardised rows with --empktau); the pair count is Z (Z - 1) / 2.
TEST(CorrPair, TwoStageJobs)
{
	for (int B_emp : { 0, 1 }) {
		SCOPED_TRACE(B_emp);
		xOptScope X_opt(0, !B_emp, B_emp);
		xJobFix F(true);
		F.runAll(calcCorrV2tauS1);
		F.runAll(calcCorrV2tauS2);
		for (uint32_t a = 0; a < F.n; a++)
			for (uint32_t b = a; b < F.n; b++) {
				uint64_t N = 0;
				double R = B_emp
					? _corTauComplete(F.Sv[a].data(), F.Sv[b].data(), F.M, &N, F.Fa.data())
					: _corTauComplete(F.Gv[a].data(), F.Gv[b].data(), F.M, &N, F.Ba.data());
				if (!B_emp) {
					// Genotype rows of the complete case: every variant is in.
					ASSERT_EQ(F.X.N_incl, F.M);
				}
				EXPECT_NEAR(F.Rv[a][b], R, 1e-14) << a << "," << b;
				EXPECT_EQ(F.Rv[b][a], F.Rv[a][b]);
				EXPECT_EQ(F.Cv[a][b], (uint32_t)F.X.N_pairs);
				EXPECT_EQ(N, F.X.N_pairs);
			}
		// Beyond 92,681 included variants the pair count no longer fits the
		// 32-bit count rows: it is stored as the largest 32-bit count instead
		// of wrapping to a small number.
		F.X.N_pairs = (uint64_t)1 << 33;
		F.runAll(calcCorrV2tauS2);
		EXPECT_EQ(F.Cv[0][1], UINT32_MAX);
		EXPECT_EQ(F.Cv[F.n - 1][F.n - 1], UINT32_MAX);
	}
}

// On the pool with a stand-in row distribution: 1 and 4 threads give the
// same matrix, counts and tie information bit for bit, and the same as the
// direct run.
TEST(CorrPair, PoolThreadInvariance)
{
	struct xJ {
		thrFunc H;
		int B_medcor;
		bool B_complete;
	} Xa[] = { { calcIBS, 0, false }, { calcCorrV2pearson, 0, false }, { calcCorrV2tau, 0, true },
		{ calcCorrV2, 1, false } };
	for (auto& J : Xa) {
		xOptScope X_opt(J.B_medcor, 0, 0);
		xJobFix F0(J.B_complete);
		F0.runAll(J.H);
		for (int T : { 1, 4 }) {
			WORKER()->init(T);
			xJobFix F(J.B_complete);
			WORKER()->run(J.H, distRows, &F.X, nullptr, sizeof(uint32_t));
			WORKER()->clear();
			for (uint32_t a = 0; a < F.n; a++) {
				EXPECT_EQ(std::memcmp(F.Rv[a].data(), F0.Rv[a].data(), F.n * sizeof(double)), 0) << T;
				EXPECT_EQ(F.Cv[a], F0.Cv[a]) << T;
			}
		}
	}
	// The two-stage tau: stage 1 for every row, then stage 2, each on the pool.
	for (int B_emp : { 0, 1 }) {
		xOptScope X_opt(0, !B_emp, B_emp);
		xJobFix F0(true);
		F0.runAll(calcCorrV2tauS1);
		F0.runAll(calcCorrV2tauS2);
		for (int T : { 1, 4 }) {
			WORKER()->init(T);
			xJobFix F(true);
			WORKER()->run(calcCorrV2tauS1, distRows, &F.X, nullptr, sizeof(uint32_t));
			WORKER()->run(calcCorrV2tauS2, distRows, &F.X, nullptr, sizeof(uint32_t));
			WORKER()->clear();
			EXPECT_EQ(F.Tv, F0.Tv);
			for (uint32_t a = 0; a < F.n; a++) {
				EXPECT_EQ(std::memcmp(F.Rv[a].data(), F0.Rv[a].data(), F.n * sizeof(double)), 0) << T;
				EXPECT_EQ(F.Cv[a], F0.Cv[a]) << T;
			}
		}
	}
}

// The jobs' stops: --medcor with the Pearson and tau jobs (code 16), no
// genotype rows outside the dosage form, the second stage on data with
// missing genotypes, and a first stage whose bitmap size disagrees with the
// record (it stops instead of writing past the bitmaps).
TEST(CorrPairDeathTest, Halts)
{
	const char* S_medcor = "Cannot using median to get empirical correlation with Pearson's correlation";
	struct xH {
		thrFunc H;
		int B_medcor;
		bool B_complete;
		int N_mod; // 1: no genotype rows, 2: wrong word count
		const char* S_msg;
	} Xa[] = {
		{ calcCorrV2pearson, 1, false, 0, S_medcor },
		{ calcCorrV2tau, 1, false, 0, S_medcor },
		{ calcCorrV2tauS2, 1, true, 0, S_medcor },
		{ calcCorrV2pearson, 0, false, 1, "SYSERR : Genotype data is NULL w/o --dosage" },
		{ calcCorrV2tauS2, 0, false, 0, "Still not support!" },
		{ calcCorrV2tauS1, 0, true, 2, "COUNTING ERR" },
	};
	for (auto& C : Xa) {
		SCOPED_TRACE(C.S_msg);
		EXPECT_EXIT(
			{
				xOptScope X_opt(C.B_medcor, 1, 0);
				xJobFix F(C.B_complete);
				if (C.N_mod == 1) F.X.Na_geno = nullptr;
				// Too small by one word: the first stage must not write the
				// missing word (a heap overflow otherwise) before stopping.
				if (C.N_mod == 2) F.X.N_words--;
				uint32_t b = 0;
				C.H(0, &F.X, &b, nullptr);
			},
			ExitedWithCode(1), HasSubstr(C.S_msg));
	}
}
