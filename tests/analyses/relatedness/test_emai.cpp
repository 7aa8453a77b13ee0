// The variance-component estimator through its C++ API: REML (EM then AI,
// the second AI formulation, the spectral search) and ML (EM then Newton,
// the spectral search) against an independent dense fit in R
// (tests/data/emai/make_emai_ref.R), and the estimator's cases: independent
// samples, a singular K, loaded estimates, clamped Newton steps, the step
// bounds, the BLUP table and the sample-weight file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/relatedness/emai.h"
#include "dataset/io.h"
#include "core/option.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "utils/linalg/matrices/idt.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string dataPath(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/emai/" + S_name;
}

std::vector<std::vector<double> > readRows(const std::string& S_path)
{
	std::vector<std::vector<double> > Ra;
	std::ifstream X_in(S_path);
	std::string S_line;
	while (std::getline(X_in, S_line)) {
		std::istringstream X_tok(S_line);
		std::vector<double> Ra_row;
		double v;
		while (X_tok >> v)
			Ra_row.push_back(v);
		if (!Ra_row.empty())
			Ra.push_back(Ra_row);
	}
	return Ra;
}

// The reference values: "<mode>.<name> <phenotype>" -> values.
std::map<std::string, std::vector<double> > readRef(const std::string& S_kind)
{
	std::map<std::string, std::vector<double> > Xm;
	std::ifstream X_in(dataPath(S_kind + "_ref.txt"));
	std::string S_line;
	while (std::getline(X_in, S_line)) {
		std::istringstream X_tok(S_line);
		std::string S_name, S_k;
		X_tok >> S_name >> S_k;
		std::vector<double> Ra;
		double v;
		while (X_tok >> v)
			Ra.push_back(v);
		Xm[S_name + " " + S_k] = Ra;
	}
	return Xm;
}

// One fixture: X (p x n), Y (t x n), K, the R reference.
struct xFix {
	unsigned n = 0, p = 0;
	cStdMatrix M_X, M_Y;
	cSymMatrix M_K;
	std::map<std::string, std::vector<double> > Xm_ref;

	explicit xFix(const std::string& S_kind)
	{
		auto Ra_X = readRows(dataPath("X.txt"));
		auto Ra_K = readRows(dataPath(S_kind + "_K.txt"));
		auto Ra_Y = readRows(dataPath(S_kind + "_Y.txt"));
		n = (unsigned)Ra_X.size();
		p = (unsigned)Ra_X[0].size();
		M_X = cStdMatrix(p, n, 0.0);
		M_Y = cStdMatrix((unsigned)Ra_Y[0].size(), n, 0.0);
		for (unsigned j = 0; j < n; j++) {
			for (unsigned a = 0; a < p; a++)
				M_X[a][j] = Ra_X[j][a];
			for (unsigned k = 0; k < M_Y.row(); k++)
				M_Y[k][j] = Ra_Y[j][k];
		}
		M_K.init(n);
		for (unsigned i = 0; i < n; i++)
			for (unsigned j = 0; j <= i; j++)
				M_K.get()[i][j] = Ra_K[i][j];
		Xm_ref = readRef(S_kind);
	}
	const std::vector<double>& ref(const std::string& S_mode, const std::string& S_name,
		unsigned k) const
	{
		return Xm_ref.at(S_mode + "." + S_name + " " + std::to_string(k));
	}
};

// Relative agreement (absolute near zero).
void expectRel(double R_got, double R_want, double R_tol, const std::string& S_what)
{
	EXPECT_NEAR(R_got, R_want, R_tol * std::max(1.0, fabs(R_want))) << S_what;
}

void expectRows(const double* Ra_got, const std::vector<double>& Ra_want, double R_tol,
	const std::string& S_what)
{
	// Vectors of mixed sign: tolerance relative to the largest element
	double R_max = 0.0;
	for (double v : Ra_want)
		R_max = std::max(R_max, fabs(v));
	for (size_t i = 0; i < Ra_want.size(); i++)
		EXPECT_NEAR(Ra_got[i], Ra_want[i], R_tol * std::max(R_max, 1e-12))
			<< S_what << " [" << i << "]";
}

// Components, h^2 (getEst), b, Var(b), BLUPs and fitted values of every
// phenotype against the reference of a mode ("reml" or "ml").
void expectFit(cEmAiAnalysisV2& C, const xFix& F, const std::string& S_mode,
	const std::string& S_tag, double R_tol = 1e-6)
{
	C.getEst();
	for (unsigned k = 0; k < C.sizePheno(); k++) {
		std::string S = S_tag + " pheno " + std::to_string(k);
		const double* R = C.getEstRow(k);
		const auto& Ra_comp = F.ref(S_mode, "comp", k);
		expectRel(R[0], Ra_comp[0], R_tol, S + " sig2");
		expectRel(R[1], Ra_comp[1], R_tol, S + " sig2g");
		expectRel(R[5], F.ref(S_mode, "est", k)[2], R_tol, S + " h2");
		const auto& Ra_b = F.ref(S_mode, "b", k);
		const auto& Ra_vb = F.ref(S_mode, "varb", k);
		for (unsigned a = 0; a < F.p; a++) {
			expectRel(C.getBeta(k)[a], Ra_b[a], R_tol, S + " b");
			expectRel(R[8 + 2 * a], Ra_b[a], R_tol, S + " est b");
			expectRel(R[9 + 2 * a], Ra_vb[a], R_tol, S + " Var(b)");
		}
		expectRows(C.getBlup(k), F.ref(S_mode, "blup", k), R_tol, S + " BLUP");
		expectRows(C.getPred(k), F.ref(S_mode, "pred", k), R_tol, S + " fitted");
		EXPECT_FALSE(C.isPending(k)) << S;
	}
}

std::string joined(const std::vector<std::string>& Sa)
{
	std::string S;
	for (const auto& s : Sa)
		S += s + "\n";
	return S;
}

} // namespace

// EM -> AI-REML (the driver's path), and the spectral search, on a pedigree
// K, a GRM and a singular GRM (a duplicated sample): the REML optimum of the
// dense fit, the same GLS b, BLUPs and fitted values, and the logL of each
// form. The "dup" rows pin two faults: with a generalised inverse of D the
// GLS step and tr(P0) drop the eigenvectors of eigenvalue 0 and AI-REML
// settles away from the optimum; and the spectral search's b taken as
// (X K^-1 X')^-1 X K^-1 y is not the GLS estimate at the delta found.
TEST(EmaiRef, RemlAgreesWithDenseFit)
{
	struct xCase {
		const char* S_kind;
		std::vector<std::string> Sa_args;
		const char* S_llForm;   // which reference logL the record holds
		bool B_skipEM;
	};
	const xCase Xa[] = {
		{ "ped", {}, "ai", false },
		{ "grm", {}, "ai", false },
		{ "dup", {}, "ai", true },
		{ "ped", { "--specdcmp" }, "spec", false },
		{ "grm", { "--specdcmp" }, "spec", false },
		{ "dup", { "--specdcmp" }, "spec", true },
	};
	for (const xCase& X : Xa) {
		std::string S_tag = std::string(X.S_kind) + (X.Sa_args.empty() ? " AI" : " spectral");
		SCOPED_TRACE(S_tag);
		testutil::TempDir X_dir;
		testutil::parseOptions(X.Sa_args);
		xFix F(X.S_kind);
		testutil::LogCapture X_log(X_dir.file("log"));
		cEmAiAnalysisV2 C(nullptr, F.M_X, F.M_Y, F.M_K, 0, nullptr, nullptr, nullptr);
		EXPECT_EQ(C.isFullRank(), X.B_skipEM ? 0 : 1);
		C.run();
		std::string S_log = joined(X_log.lines());
		if (X.Sa_args.empty()) {
			EXPECT_EQ(C.isSpecDcmp(), 0) << "no fallback expected";
			EXPECT_THAT(S_log, Not(HasSubstr("failed to converge")));
			if (X.B_skipEM)
				EXPECT_THAT(S_log, HasSubstr("[NOTICE] Skip EM part...\n"));
			else
				EXPECT_THAT(S_log, HasSubstr("[EM_REML]"));
		}
		expectFit(C, F, "reml", S_tag);
		unsigned N_ll = std::string(X.S_llForm) == "ai" ? 2 : 1;
		for (unsigned k = 0; k < 2; k++)
			expectRel(C.getEstRow(k)[2], F.ref("reml", "ll", k)[N_ll], 1e-6, S_tag + " logL");
	}
}

// The second AI formulation reaches the same optimum and logL from a
// starting point away from it; its log-determinant is log|A'| - p log delta
// (one log delta would give a logL off by (p - 1) log delta).
TEST(EmaiRef, SecondAiFormulationAgrees)
{
	for (const char* S_kind : { "ped", "grm" }) {
		SCOPED_TRACE(S_kind);
		testutil::parseOptions({});
		OPTION()->assign("aithr", nullptr, 1);
		OPTION()->refreshMember("aithr");
		xFix F(S_kind);
		cEmAiAnalysisV2 C(nullptr, F.M_X, F.M_Y, F.M_K, 0, nullptr, nullptr, nullptr);
		C.setQuiet(1);
		for (unsigned k = 0; k < 2; k++) {
			double R_sg = 0.5, R_dl = 1.0;
			C.AI_REMLv2(&R_sg, &R_dl, k);
			ASSERT_FALSE(C.isPending(k));
			expectRel(C.getEstRow(k)[2], F.ref("reml", "ll", k)[2], 1e-6, "logL");
		}
		expectFit(C, F, "reml", std::string(S_kind) + " v2");
	}
}

// --ml: EM-ML -> Newton-Raphson and the spectral search maximise the ML
// likelihood; the spectral record holds the exact profile logL (sums mixing
// log Q2, n - p eigenvalues of K and their reciprocals are no likelihood and
// move the optimum).
TEST(EmaiRef, MlAgreesWithDenseFit)
{
	for (const char* S_kind : { "ped", "grm", "dup" })
		for (bool B_spec : { false, true }) {
			std::string S_tag = std::string(S_kind) + (B_spec ? " ML spectral" : " EM-ML/NR-ML");
			SCOPED_TRACE(S_tag);
			std::vector<std::string> Sa = { "--ml" };
			if (B_spec)
				Sa.push_back("--specdcmp");
			testutil::parseOptions(Sa);
			xFix F(S_kind);
			cEmAiAnalysisV2 C(nullptr, F.M_X, F.M_Y, F.M_K, 0, nullptr, nullptr, nullptr);
			C.setQuiet(1);
			C.run();
			// Without the EM warm-up (singular K) the plain Newton steps may
			// leave the optimum and the spectral fallback takes over
			if (std::string(S_kind) != "dup") {
				EXPECT_EQ(C.isSpecDcmp(), B_spec ? 1 : 0);
			}
			expectFit(C, F, "ml", S_tag);
			if (B_spec)
				for (unsigned k = 0; k < 2; k++)
					expectRel(C.getEstRow(k)[2], F.ref("ml", "ll", k)[0], 1e-6, "logL");
		}
}

// Var(sig2), Var(sig2g), Var(h^2) and Var(sig2+sig2g) from the expected
// information of (sig2, gamma). Written as the sum of squares of P D, the
// gamma-gamma term is tr(P D D P) instead of tr(P D P D) and the variances
// come out wrong; this pins the information matrix.
TEST(EmaiRef, VariancesOfTheComponents)
{
	for (const char* S_kind : { "ped", "grm" }) {
		SCOPED_TRACE(S_kind);
		testutil::parseOptions({ "--specdcmp" });
		xFix F(S_kind);
		cEmAiAnalysisV2 C(nullptr, F.M_X, F.M_Y, F.M_K, 0, nullptr, nullptr, nullptr);
		C.setQuiet(1);
		C.run();
		EXPECT_EQ(C.getEst(), 0);
		for (unsigned k = 0; k < 2; k++) {
			const auto& Ra = F.ref("reml", "est", k);
			for (unsigned e = 0; e < 5; e++)
				expectRel(C.getEstRow(k)[3 + e], Ra[e], 1e-6, Sa_EmaiEst_headers[3 + e]);
		}
	}
}

// Identity K and --indep: the independent-samples notice, sig2g 0, logL 0,
// zero BLUPs and the least-squares fits, without any iteration.
TEST(EmaiCases, IndependentSamples)
{
	struct xCase {
		bool B_identity;
		std::vector<std::string> Sa_args;
	};
	for (const xCase& X : { xCase{ true, {} }, xCase{ false, { "--indep" } } }) {
		SCOPED_TRACE(X.B_identity ? "identity K" : "--indep");
		testutil::TempDir X_dir;
		testutil::parseOptions(X.Sa_args);
		xFix F("ped");
		cIdtMatrix M_I(F.n);
		testutil::LogCapture X_log(X_dir.file("log"));
		std::unique_ptr<cEmAiAnalysisV2> Cp(X.B_identity
				? new cEmAiAnalysisV2(nullptr, F.M_X, F.M_Y, M_I, 0, nullptr, nullptr, nullptr)
				: new cEmAiAnalysisV2(nullptr, F.M_X, F.M_Y, F.M_K, 0, nullptr, nullptr, nullptr));
		Cp->run();
		std::string S_log = joined(X_log.lines());
		EXPECT_THAT(S_log, HasSubstr("Found that X is independent, sig2g is set to 0\n"));
		EXPECT_THAT(S_log, Not(HasSubstr("[AI_REML]")));
		EXPECT_THAT(S_log, Not(HasSubstr("[EM_REML]")));
		// Least squares in R: lm(y ~ x1 + x2) on the same data gives the
		// normal-equation solution; here it is checked through X'b = fitted
		// and X (y - fitted) = 0.
		for (unsigned k = 0; k < 2; k++) {
			const double* R = Cp->getEstRow(k);
			EXPECT_EQ(R[1], 0.0);
			EXPECT_EQ(R[2], 0.0);
			double R_rss = 0.0;
			for (unsigned j = 0; j < F.n; j++) {
				EXPECT_EQ(Cp->getBlup(k)[j], 0.0);
				double R_fit = 0.0;
				for (unsigned a = 0; a < F.p; a++)
					R_fit += F.M_X[a][j] * Cp->getBeta(k)[a];
				EXPECT_NEAR(Cp->getPred(k)[j], R_fit, 1e-12);
				double R_res = F.M_Y[k][j] - R_fit;
				R_rss += R_res * R_res;
			}
			for (unsigned a = 0; a < F.p; a++) {
				double R_dot = 0.0;
				for (unsigned j = 0; j < F.n; j++)
					R_dot += F.M_X[a][j] * (F.M_Y[k][j] - Cp->getPred(k)[j]);
				EXPECT_NEAR(R_dot, 0.0, 1e-9);
			}
			expectRel(R[0], R_rss / (F.n - F.p - 1.0), 1e-12, "sig2");
			EXPECT_FALSE(Cp->isPending(k));
		}
	}
}

// --est loads the records and computes the BLUPs from them with the GLS
// step (sig2 / sig2g as delta, the rotated phenotype): with the reference
// optimum loaded they are the reference BLUPs (sig2 / sig2g standing for
// 1 / delta and an unrotated y give other BLUPs). run() then fits nothing
// and writes no table; with --blup the BLUPs are not computed.
TEST(EmaiCases, LoadedEstimates)
{
	for (bool B_blup : { false, true }) {
		SCOPED_TRACE(B_blup ? "--est --blup" : "--est");
		testutil::TempDir X_dir;
		xFix F("ped");
		// ESTNAME, a skipped line, then 2p + 8 rows per phenotype
		std::ostringstream X_est;
		X_est.precision(17);
		X_est << "ESTNAME\tA\tB\nSKIP\t0\t0\n";
		std::vector<std::vector<double> > Ra_rec(2, std::vector<double>(2 * F.p + 8, 0.0));
		for (unsigned k = 0; k < 2; k++) {
			Ra_rec[k][0] = F.ref("reml", "comp", k)[0];
			Ra_rec[k][1] = F.ref("reml", "comp", k)[1];
			for (unsigned a = 0; a < F.p; a++)
				Ra_rec[k][8 + 2 * a] = 0.25 * (a + 1) + k;
		}
		for (unsigned l = 0; l < 2 * F.p + 8; l++)
			X_est << "E" << l << "\t" << Ra_rec[0][l] << "\t" << Ra_rec[1][l] << "\n";
		testutil::writeFile(X_dir.file("poly.est"), X_est.str());
		std::vector<std::string> Sa = { "--est", X_dir.file("poly.est"), "--makeblup", "--out",
			X_dir.file("res") };
		if (B_blup) {
			testutil::writeFile(X_dir.file("b.blup"), "FID IID BLUP_A PRED_A\n");
			Sa.push_back("--blup");
			Sa.push_back(X_dir.file("b.blup"));
		}
		testutil::parseOptions(Sa);
		cEmAiAnalysisV2 C(nullptr, F.M_X, F.M_Y, F.M_K, 0, nullptr, nullptr, nullptr);
		for (unsigned k = 0; k < 2; k++) {
			EXPECT_FALSE(C.isPending(k));
			for (unsigned a = 0; a < F.p; a++)
				EXPECT_EQ(C.getBeta(k)[a], 0.25 * (a + 1) + k);
			if (B_blup)
				for (unsigned j = 0; j < F.n; j++)
					EXPECT_EQ(C.getBlup(k)[j], 0.0);
			else {
				expectRows(C.getBlup(k), F.ref("reml", "blup", k), 1e-6, "BLUP");
				expectRows(C.getPred(k), F.ref("reml", "pred", k), 1e-6, "fitted");
			}
		}
		C.run();  // nothing pending: no dataset needed, nothing written
		for (const char* S : { "res.AI.blup", "res.NR.blup", "res.SD.blup" })
			EXPECT_FALSE(std::ifstream(X_dir.file(S)).good()) << S;
	}
}

// A Newton step beyond 100 or below 0.01 is clamped with the warning, the
// likelihood is evaluated there and the search ends: a phenotype without a
// polygenic part pushes delta up, a nearly all-polygenic one overshoots
// below 0.01 on its first step (tests/data/emai/clamp_Y.txt).
TEST(EmaiCases, SpectralNewtonClamps)
{
	xFix F("ped");
	auto Ra_Y = readRows(dataPath("clamp_Y.txt"));
	cStdMatrix M_Y(2, F.n, 0.0);
	for (unsigned j = 0; j < F.n; j++)
		for (unsigned k = 0; k < 2; k++)
			M_Y[k][j] = Ra_Y[j][k];
	testutil::TempDir X_dir;
	testutil::parseOptions({ "--specdcmp" });
	testutil::LogCapture X_log(X_dir.file("log"));
	cEmAiAnalysisV2 C(nullptr, F.M_X, M_Y, F.M_K, 0, nullptr, nullptr, nullptr);
	C.run();
	std::string S_log = joined(X_log.lines());
	EXPECT_THAT(S_log, HasSubstr("Too distant(100) delta value, it will be clamped\n"));
	EXPECT_THAT(S_log, HasSubstr("Too distant(0.01) delta value, it will be clamped\n"));
	EXPECT_DOUBLE_EQ(C.getEstRow(0)[0] / C.getEstRow(0)[1], 100.0);
	EXPECT_DOUBLE_EQ(C.getEstRow(1)[0] / C.getEstRow(1)[1], 0.01);
}

// AI steps: thirty without reaching --aithr end in the failure notice and
// the spectral fallback; --nostop continues, but at most 10,000 steps
// (without the bound, a phenotype that never meets the threshold would
// never return); the forced-convergence switch ends at step 30 with a NaN
// logL and no fallback.
TEST(EmaiCases, AiStepBounds)
{
	struct xCase {
		std::vector<std::string> Sa_args;
		char B_force;
		const char* S_expect;
		bool B_fallback;
	};
	const xCase Xa[] = {
		{ { "--aithr", "1e-300" }, 0, "[1]th phenotype failed to converge...\n", true },
		{ { "--aithr", "1e-300", "--nostop" }, 0, "[1]th phenotype failed to converge...\n", true },
		{ { "--aithr", "1e-300" }, 1, "[0]th phenotype was forcely converged\n", false },
	};
	for (const xCase& X : Xa) {
		SCOPED_TRACE(X.S_expect + std::to_string(X.Sa_args.size()));
		testutil::TempDir X_dir;
		testutil::parseOptions(X.Sa_args);
		xFix F("grm");
		cStdMatrix M_y(1, F.n, 0.0);
		for (unsigned j = 0; j < F.n; j++)
			M_y[0][j] = F.M_Y[0][j];
		cEmAiAnalysisV2::setForceConverge(X.B_force);
		testutil::LogCapture X_log(X_dir.file("log"));
		cEmAiAnalysisV2 C(nullptr, F.M_X, M_y, F.M_K, 0, nullptr, nullptr, nullptr);
		C.run();
		cEmAiAnalysisV2::setForceConverge(0);
		std::vector<std::string> Sa_lines = X_log.lines();
		std::string S_log = joined(Sa_lines);
		EXPECT_THAT(S_log, HasSubstr(X.S_expect));
		EXPECT_EQ(C.isSpecDcmp(), X.B_fallback ? 1 : 0);
		size_t N_steps = 0;
		for (const auto& S : Sa_lines)
			if (S.find("[AI_REML] (sig2)") != std::string::npos)
				N_steps++;
		size_t N_want = X.B_fallback ? (X.Sa_args.size() == 3 ? 10000u : 30u) : 29u;
		EXPECT_EQ(N_steps, N_want);
		if (!X.B_fallback) {
			EXPECT_TRUE(std::isnan(C.getEstRow(0)[2]));
		}
		expectRel(C.getEstRow(0)[1], F.ref("reml", "comp", 0)[1], 1e-4, "sig2g");
	}
}

// The BLUP table: named by the mode, header FID, IID, BLUP_<name>,
// PRED_<name> per phenotype, one line per sample of the analysis with the
// values as %.16g; masked samples are left out.
TEST(EmaiCases, BlupTable)
{
	xFix F("ped");
	struct xCase {
		std::vector<std::string> Sa_args;
		const char* S_file;
	};
	const xCase Xa[] = {
		{ {}, "res.AI.blup" },
		{ { "--ml" }, "res.NR.blup" },
		{ { "--specdcmp" }, "res.SD.blup" },
	};
	for (const xCase& X : Xa) {
		SCOPED_TRACE(X.S_file);
		testutil::TempDir X_dir;
		std::vector<std::string> Sa = X.Sa_args;
		for (const char* S : { "--makeblup", "--out" })
			Sa.push_back(S);
		Sa.push_back(X_dir.file("res"));
		// n + 1 samples; the mask leaves the third one out
		std::string S_fam, S_geno;
		for (unsigned i = 0; i <= F.n; i++) {
			S_fam += "F" + std::to_string(i / 8) + " S" + std::to_string(i) + " 0 0 1 1\n";
			S_geno += "A C\n";
		}
		testutil::parseOptions(Sa);
		testutil::cMemReader C_io(S_fam, "1 v1 0 100\n", S_geno);
		C_io.Xa_pheno.resize(2);
		C_io.Xa_pheno[0].S_name = "A";
		C_io.Xa_pheno[1].S_name = "B";
		std::vector<char> Ba_mask(F.n + 1, 0);
		Ba_mask[2] = 1;
		cEmAiAnalysisV2 C(&C_io, F.M_X, F.M_Y, F.M_K, 0, Ba_mask.data(), nullptr, nullptr);
		C.setQuiet(1);
		C.run();
		auto Xa_tab = std::vector<std::string>();
		std::istringstream X_in(testutil::readFile(X_dir.file(X.S_file)));
		for (std::string S; std::getline(X_in, S);)
			Xa_tab.push_back(S);
		ASSERT_EQ(Xa_tab.size(), F.n + 1);
		EXPECT_EQ(Xa_tab[0], "FID\tIID\tBLUP_A\tPRED_A\tBLUP_B\tPRED_B");
		char S_row[512];
		snprintf(S_row, sizeof(S_row), "F0\tS3\t%.16g\t%.16g\t%.16g\t%.16g", C.getBlup(0)[2],
			C.getPred(0)[2], C.getBlup(1)[2], C.getPred(1)[2]);
		EXPECT_EQ(Xa_tab[3], S_row);
		EXPECT_EQ(Xa_tab[1].substr(0, 6), "F0\tS0\t");
	}
}

// Sample weights: lines of any length, unknown samples skipped; weights of
// 1 give the unweighted fit. A bad value or a sample without a weight stops
// the run.
TEST(EmaiCases, SampleWeightFile)
{
	xFix F("ped");
	std::string S_fam, S_geno;
	for (unsigned i = 0; i < F.n; i++) {
		S_fam += "F" + std::to_string(i / 8) + " S" + std::to_string(i) + " 0 0 1 1\n";
		S_geno += "A C\n";
	}
	testutil::TempDir X_dir;
	std::string S_w = "F9 NOSUCH 2 " + std::string(6000, 'x') + "\n";
	for (unsigned i = 0; i < F.n; i++)
		S_w += "F" + std::to_string(i / 8) + " S" + std::to_string(i) + " 1" +
			(i == 5 ? " " + std::string(5000, 'c') : std::string()) + "\n";
	testutil::writeFile(X_dir.file("w.txt"), S_w);
	testutil::writeFile(X_dir.file("bad.txt"), "F0 S0 1\nF0 S1 1x\n");
	testutil::writeFile(X_dir.file("short.txt"), "F0 S0 1\n");

	testutil::parseOptions({ "--specdcmp" });
	testutil::cMemReader C_io(S_fam, "1 v1 0 100\n", S_geno);
	cEmAiAnalysisV2::setSampleWeight(X_dir.file("w.txt"));
	{
		cEmAiAnalysisV2 C(&C_io, F.M_X, F.M_Y, F.M_K, 0, nullptr, nullptr, nullptr);
		ASSERT_NE(C.getWeights(), nullptr);
		for (unsigned i = 0; i < F.n; i++)
			EXPECT_EQ(C.getWeights()[i], 1.0);
		C.setQuiet(1);
		C.run();
		expectFit(C, F, "reml", "weights 1");
	}
	cEmAiAnalysisV2::setSampleWeight(X_dir.file("bad.txt"));
	EXPECT_EXIT(cEmAiAnalysisV2(&C_io, F.M_X, F.M_Y, F.M_K, 0, nullptr, nullptr, nullptr),
		ExitedWithCode(1), HasSubstr("have invalid data [x] in line [2]"));
	cEmAiAnalysisV2::setSampleWeight(X_dir.file("short.txt"));
	EXPECT_EXIT(cEmAiAnalysisV2(&C_io, F.M_X, F.M_Y, F.M_K, 0, nullptr, nullptr, nullptr),
		ExitedWithCode(1), HasSubstr("Sample [F0::S1] does not have sample weight!"));
	cEmAiAnalysisV2::setSampleWeight("");
}

// Refusals: dimensions that do not match, and a BLUP table whose sample
// count differs from the analysis (its rows would be read past their end).
TEST(EmaiCases, Refusals)
{
	xFix F("ped");
	testutil::parseOptions({});
	cStdMatrix M_Xs(F.p, F.n - 1, 0.0);
	cVector V_y(0.0, F.n - 1);
	EXPECT_EXIT(cEmAiAnalysisV2(nullptr, M_Xs, F.M_Y, F.M_K, 0, nullptr, nullptr, nullptr),
		ExitedWithCode(1), HasSubstr("Invalid dimension match, source wants [79] but target have [80]"));
	EXPECT_EXIT(cEmAiAnalysisV2(nullptr, F.M_X, V_y, F.M_K, 0, nullptr, nullptr, nullptr),
		ExitedWithCode(1), HasSubstr("Dimension of given matrices is unmatched"));

	testutil::TempDir X_dir;
	testutil::parseOptions({ "--specdcmp", "--makeblup", "--out", X_dir.file("res") });
	testutil::cMemReader C_io("F0 S0 0 0 1 1\nF0 S1 0 0 1 1\n", "1 v1 0 100\n", "A C\nA C\n");
	cEmAiAnalysisV2 C(&C_io, F.M_X, F.M_Y, F.M_K, 0, nullptr, nullptr, nullptr);
	C.setQuiet(1);
	EXPECT_EXIT(C.run(), ExitedWithCode(1),
		HasSubstr("Invalid dimension match, source wants [80] but target have [2]"));
}

// Moment starting values: the residuals of the least-squares fit,
// standardised, against K - I centred on its mean, every pair a > c counted
// once and the diagonal left out; proportions outside (0.01, 0.99) are moved
// to the bound with the warning.
TEST(EmaiCases, MomentStartingValues)
{
	xFix F("ped");
	auto Ra_c = readRows(dataPath("clamp_Y.txt"));
	cStdMatrix M_Y(4, F.n, 0.0);
	for (unsigned j = 0; j < F.n; j++) {
		M_Y[0][j] = F.M_Y[0][j];
		M_Y[1][j] = F.M_Y[1][j];
		M_Y[2][j] = Ra_c[j][0];
		M_Y[3][j] = Ra_c[j][1];
	}
	testutil::TempDir X_dir;
	testutil::parseOptions({});
	testutil::LogCapture X_log(X_dir.file("log"));
	cEmAiAnalysisV2 C(nullptr, F.M_X, M_Y, F.M_K, 0, nullptr, nullptr, nullptr);
	C.run();
	std::string S_log = joined(X_log.lines());

	// Independently: residuals by the normal equations (Gaussian elimination)
	double R_mean = 0.0;
	for (unsigned a = 0; a < F.n; a++)
		for (unsigned c = 0; c < F.n; c++)
			R_mean += (a >= c ? F.M_K.get()[a][c] : F.M_K.get()[c][a]) - (a == c ? 1.0 : 0.0);
	R_mean /= (double)F.n * F.n;
	unsigned N_clamped = 0;
	for (unsigned k = 0; k < 4; k++) {
		std::vector<std::vector<double> > A(F.p, std::vector<double>(F.p + 1, 0.0));
		for (unsigned a = 0; a < F.p; a++) {
			for (unsigned c = 0; c < F.p; c++)
				for (unsigned j = 0; j < F.n; j++)
					A[a][c] += F.M_X[a][j] * F.M_X[c][j];
			for (unsigned j = 0; j < F.n; j++)
				A[a][F.p] += F.M_X[a][j] * M_Y[k][j];
		}
		for (unsigned a = 0; a < F.p; a++)
			for (unsigned r = a + 1; r < F.p; r++) {
				double f = A[r][a] / A[a][a];
				for (unsigned c = a; c <= F.p; c++)
					A[r][c] -= f * A[a][c];
			}
		std::vector<double> b(F.p);
		for (unsigned a = F.p; a-- > 0;) {
			double s = A[a][F.p];
			for (unsigned c = a + 1; c < F.p; c++)
				s -= A[a][c] * b[c];
			b[a] = s / A[a][a];
		}
		std::vector<double> G(F.n);
		double v = 0.0;
		for (unsigned j = 0; j < F.n; j++) {
			G[j] = M_Y[k][j];
			for (unsigned a = 0; a < F.p; a++)
				G[j] -= F.M_X[a][j] * b[a];
			v += G[j] * G[j];
		}
		v /= F.n - 1.0;
		double Sk = 0.0, S0 = 0.0;
		for (unsigned a = 1; a < F.n; a++)
			for (unsigned c = 0; c < a; c++) {
				double R_kc = F.M_K.get()[a][c] - R_mean;
				Sk += R_kc * G[a] * G[c] / v;
				S0 += R_kc * R_kc;
			}
		double R_prop = Sk / S0;
		if (R_prop <= 0.01 || R_prop >= 0.99) {
			char S_warn[128];
			snprintf(S_warn, sizeof(S_warn), "Inappropriate prop[%g] was adjusted\n", R_prop);
			EXPECT_THAT(S_log, HasSubstr(S_warn));
			R_prop = R_prop <= 0.01 ? 0.01 : 0.99;
			N_clamped++;
		}
		char S_start[128];
		snprintf(S_start, sizeof(S_start), "sig2 [%g] sig2g [%g]\n", v - R_prop * v, R_prop * v);
		EXPECT_THAT(S_log, HasSubstr(S_start)) << "phenotype " << k;
	}
	EXPECT_GE(N_clamped, 1u);
}
