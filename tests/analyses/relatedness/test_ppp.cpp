// Founder allele frequencies and standardised genotypes: the estimates,
// scales, masks and standardised matrix against an R recomputation, the
// thread invariance of the matrix, the edge cases of the estimate, the
// dataset's access to the matrix, the driver's founder-frequency object and
// the (dormant) missing-founder imputation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/family/fam.h"
#include "analyses/relatedness/ppp.h"
#include "app/app_kalden.h"
#include "dataset/io.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "core/worker.h"
#include "support/mem_reader.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::cMemReader;
using testutil::OutPrefix;
using testutil::TempDir;

namespace {

std::string pppPath(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/ppp/" + S_name;
}

qcfix::xTexts fixtureTexts()
{
	return { testutil::readFile(pppPath("ppp.fam")), testutil::readFile(pppPath("ppp.bim")),
		testutil::readFile(pppPath("ppp.geno")) };
}

// One row per variant of ref_ppp.txt: name, PPP, scale, used flag, weights.
struct xRefVariant {
	std::string S_name;
	double R_ppp, R_scale;
	int B_used;
	double R_w125, R_w23;
};

std::vector<xRefVariant> refVariants()
{
	std::vector<xRefVariant> Xa;
	std::istringstream X_in(testutil::readFile(pppPath("ref_ppp.txt")));
	for (std::string S; std::getline(X_in, S);) {
		if (S.empty() || S[0] == '#')
			continue;
		std::istringstream X_line(S);
		xRefVariant X;
		X_line >> X.S_name >> X.R_ppp >> X.R_scale >> X.B_used >> X.R_w125 >> X.R_w23;
		Xa.push_back(X);
	}
	return Xa;
}

std::vector<std::vector<double> > refZ()
{
	std::vector<std::vector<double> > Xa;
	std::istringstream X_in(testutil::readFile(pppPath("ref_z.txt")));
	for (std::string S; std::getline(X_in, S);) {
		std::istringstream X_line(S);
		std::vector<double> Ra;
		for (double R; X_line >> R;)
			Ra.push_back(R);
		Xa.push_back(Ra);
	}
	return Xa;
}

typedef qcfix::xPPPRun xRun;

// The standardised matrix as bytes, row after row.
std::string matrixBytes(cIO& C_io)
{
	float** Ra = C_io.getData();
	std::string S;
	for (unsigned i = 0; i < C_io.N_sample; i++)
		S.append((const char*)Ra[i], sizeof(float) * C_io.N_vrt);
	return S;
}

} // namespace

// Estimates, scales and the standardised matrix against R (tests/data/ppp/
// make_ref.R). The fixture covers founders and children of both sexes and
// of unknown sex, a missing genotype, a monomorphic and a rare variant, X,
// Y and XY, and a variant whose second allele is the major one as read.
// The matrix is the same bytes for 1 and for 8 threads.
TEST(PPP, EstimatesAndStandardisedGenotypesMatchR)
{
	std::vector<xRefVariant> Xa_ref = refVariants();
	std::vector<std::vector<double> > Ra_z = refZ();
	std::string S_bytes1;
	for (int N_thread : { 1, 8 }) {
		SCOPED_TRACE(N_thread);
		qcfix::Pool X_pool(N_thread);
		xRun X({ "--thread", std::to_string(N_thread) }, fixtureTexts());
		cIO& C = X.io();
		ASSERT_EQ(C.N_vrt, Xa_ref.size());
		ASSERT_EQ(C.B_fullGeno, 0);
		for (unsigned j = 0; j < C.N_vrt; j++) {
			SCOPED_TRACE(Xa_ref[j].S_name);
			EXPECT_STREQ(C.Xa_vrt[j].name, Xa_ref[j].S_name.c_str());
			EXPECT_DOUBLE_EQ(X.Cp_ppp->Ra_ppp[j], Xa_ref[j].R_ppp);
			EXPECT_DOUBLE_EQ(X.Cp_ppp->Ra_scale[j], Xa_ref[j].R_scale);
			EXPECT_EQ(X.Cp_ppp->Ba_corMask[j] != 0, Xa_ref[j].B_used == 1);
		}
		float** Ra = C.getData();
		ASSERT_EQ(Ra_z.size(), C.N_sample);
		for (unsigned i = 0; i < C.N_sample; i++)
			for (unsigned j = 0; j < C.N_vrt; j++)
				EXPECT_EQ(Ra[i][j], (float)Ra_z[i][j]) << "sample " << i << " variant " << j;
		std::string S_bytes = matrixBytes(C);
		if (N_thread == 1)
			S_bytes1 = S_bytes;
		else
			EXPECT_EQ(S_bytes, S_bytes1);
	}
}

// Masks and their counters; the default range counts as given afterwards.
TEST(PPP, MasksAndCounters)
{
	xRun X({}, fixtureTexts());
	cPPPAnalysisV2& C = *X.Cp_ppp;
	// a3, a5 by --cormaf; x1, y1, XY beyond the autosomes
	EXPECT_EQ(C.N_exclVariant, 5u);
	EXPECT_EQ(C.N_exclSexVariant, 3u);
	for (unsigned j = 0; j < X.io().N_vrt; j++) {
		EXPECT_EQ(C.Fa_corMask[j], C.Ba_corMask[j] ? 0xFFFFFFFFu : 0u);
		EXPECT_TRUE(C.Ba_corMask[j] == 0 || (unsigned char)C.Ba_corMask[j] == 0xFF);
	}
	EXPECT_EQ((uintptr_t)C.Fa_corMask % 16, 0u);
	EXPECT_EQ((uintptr_t)C.Ba_corMask % 16, 0u);
	EXPECT_EQ((uintptr_t)C.Ra_scale % 16, 0u);
	// The default range counts as given afterwards
	EXPECT_TRUE(OPTION()->isAssigned("cormaf"));
	EXPECT_EQ(C.Xm_missFounder.size(), 0u);
}

// Allele 2 as read (C, 5 of 6 founder alleles) is the major one and nothing
// asked for the frequencies before the founder-frequency object: it settles
// the orientation first, so its estimate and the genotypes it standardises
// refer to the same (minor) allele. Estimating before the orientation gave
// PPP 5.5/7 while the genotypes were then flipped, standardising them
// against the other allele's frequency.
TEST(PPP, EstimateFollowsTheOrientation)
{
	xRun X({}, { "A a 0 0 1 1\nB b 0 0 2 1\nC c 0 0 2 1\n", "1 v 0 1\n", "A C\nC C\nC C\n" });
	EXPECT_EQ(X.io().Xa_maf[0].B_flipped, 1);
	double R_p = 1.5 / 7.0, R_s = std::sqrt(2 * R_p * (1 - R_p));
	EXPECT_DOUBLE_EQ(X.Cp_ppp->Ra_ppp[0], R_p);
	float** Ra = X.io().getData();
	EXPECT_EQ(Ra[0][0], (float)((1.0 - 2 * R_p) / R_s));
	EXPECT_EQ(Ra[1][0], (float)((0.0 - 2 * R_p) / R_s));
}

// Estimates of small datasets, one variant each, by hand.
TEST(PPP, EstimateEdgeCases)
{
	struct {
		const char* S_what;
		std::vector<std::string> Sa_args;
		std::string S_fam, S_bim, S_geno;
		double R_ppp, R_scale;
	} Xa_case[] = {
		// Placeholder parents only: no founder in the data
		{ "no founder", {}, "F a p q 1 1\nF b p q 2 1\n", "1 v 0 1\n", "A C\nC C\n", 0.5,
			std::sqrt(0.5) },
		{ "all zero over 3 founders", {}, "A a 0 0 1 1\nB b 0 0 2 1\nC c 0 0 0 1\n",
			"1 v 0 1\n", "A A\nA A\nA A\n", 0.5 / 7.0, std::sqrt(2 * (0.5 / 7) * (1 - 0.5 / 7)) },
		// --empiall: the children count too (4 + 0.5) / (8 + 1)
		{ "every sample with --empiall", { "--empiall" }, "F f 0 0 1 1\nF m 0 0 2 1\n"
			"F c f m 1 1\nF d f m 2 1\n", "1 v 0 1\n", "A C\nA C\nC C\nA A\n", 0.5,
			std::sqrt(0.5) },
		// Two male founders on X: 2 -> one copy, 0 -> none; (1 + 0.5) / (2 + 1).
		// Adding a male's 2 as two copies of his one allele inflated the
		// estimate to (2 + 0.5) / (2 + 1).
		{ "hemizygous males on X", {}, "A a 0 0 1 1\nB b 0 0 1 1\n", "X v 0 1\n",
			"C C\nA A\n", 0.5, 0.5 },
		// On Y the females are not counted; after the orientation (founder
		// alleles C 4 of 5) the male carries allele 2: (1 + 0.5) / (1 + 1)
		{ "females off Y", {}, "A a 0 0 1 1\nB b 0 0 2 1\nC c 0 0 2 1\n", "Y v 0 1\n",
			"A A\nC C\nC C\n", 0.75, std::sqrt(0.75 * 0.25) },
	};
	for (auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_what);
		xRun X(X_case.Sa_args, { X_case.S_fam, X_case.S_bim, X_case.S_geno });
		ASSERT_EQ(X.io().N_vrt, 1u);
		EXPECT_DOUBLE_EQ(X.Cp_ppp->Ra_ppp[0], X_case.R_ppp);
		EXPECT_DOUBLE_EQ(X.Cp_ppp->Ra_scale[0], X_case.R_scale);
	}
}

// Without any missing genotype the full-genotype kernels give the same
// matrix as the general ones, on the pool as on one thread.
TEST(PPP, FullGenotypeKernelsAgreeAcrossThreads)
{
	std::mt19937 X_rng(17);
	const unsigned N_samp = 150, N_vrt = 240;
	qcfix::xTexts X_t;
	for (unsigned i = 0; i < N_samp; i++) {
		bool B_child = i % 5 == 4;
		X_t.S_fam += "F" + std::to_string(i / 5) + " s" + std::to_string(i) +
			(B_child ? " s" + std::to_string(i - 4) + " s" + std::to_string(i - 3) : " 0 0") +
			" " + std::to_string(1 + (i % 5) % 2) + " 1\n";
		for (unsigned j = 0; j < N_vrt; j++) {
			double R_p = 0.02 + 0.4 * (double)j / N_vrt;
			int N_g = (X_rng() % 1000 < R_p * 1000) + (X_rng() % 1000 < R_p * 1000);
			X_t.S_geno += N_g == 0 ? "A A " : N_g == 1 ? "A C " : "C C ";
		}
		X_t.S_geno += "\n";
	}
	for (unsigned j = 0; j < N_vrt; j++)
		X_t.S_bim += std::to_string(1 + j % 22) + " v" + std::to_string(j) + " 0 " +
			std::to_string(j + 1) + "\n";

	std::vector<std::string> Sa_bytes;
	for (int B_full : { 0, 1 })
		for (int N_thread : { 1, 8 }) {
			qcfix::Pool X_pool(N_thread);
			xRun X({ "--thread", std::to_string(N_thread) }, X_t);
			ASSERT_EQ(X.io().N_missGeno, 0u);
			X.io().B_fullGeno = (char)B_full;
			Sa_bytes.push_back(matrixBytes(X.io()));
		}
	for (size_t k = 1; k < Sa_bytes.size(); k++)
		EXPECT_EQ(Sa_bytes[k], Sa_bytes[0]) << "run " << k;
}

// The dataset builds the matrix once, on the first request that may build;
// --makenrm writes it, --verbose writes the estimates.
TEST(PPP, DataAccessAndTables)
{
	TempDir X_dir;
	xRun X({ "--makenrm", "--verbose" }, fixtureTexts());
	OutPrefix X_out(X_dir.file("res"));
	cIO& C = X.io();
	EXPECT_EQ(C.getData(1), nullptr);
	float** Ra = C.getData();
	ASSERT_NE(Ra, nullptr);
	EXPECT_EQ(C.getData(), Ra);
	EXPECT_EQ(C.getData(1), Ra);
	for (unsigned i = 0; i < C.N_sample; i++)
		EXPECT_EQ((uintptr_t)Ra[i] % 16, 0u);

	std::vector<std::vector<double> > Ra_z = refZ();
	auto Xa_nrm = qcfix::readTable(X_dir.file("res.nrm"));
	ASSERT_EQ(Xa_nrm.size(), C.N_sample);
	for (unsigned i = 0; i < C.N_sample; i++) {
		ASSERT_EQ(Xa_nrm[i].size(), C.N_vrt);
		char S_buf[64];
		snprintf(S_buf, sizeof(S_buf), "%.20e", (double)(float)Ra_z[i][0]);
		EXPECT_EQ(Xa_nrm[i][0], S_buf);
	}
	// The estimates table of --verbose (written when the object ran, before
	// the prefix changed: run it again under the prefix)
	cPPPAnalysisV2 C_again(&C, X.Cp_fam.get(), 1);
	C_again.run();
	auto Xa_tab = qcfix::readTable(X_dir.file("res.ppp"));
	ASSERT_EQ(Xa_tab.size(), C.N_vrt + 1);
	EXPECT_EQ(Xa_tab[0], (std::vector<std::string>{ "CHR", "VARIANT", "POS", "ALT", "PPP" }));
	EXPECT_EQ(Xa_tab[1][1], "a1");
	EXPECT_NEAR(std::stod(Xa_tab[1][4]), refVariants()[0].R_ppp, 1e-6);  // "%g"
}

// The driver makes the object once (mode 1), links it to the dataset and
// clears the link before deleting it.
TEST(PPP, DriverMakesLinksAndReleases)
{
	auto Cp = qcfix::makeData({}, fixtureTexts());
	setDriverMakers(nullptr);
	Cp_anaFamStr = new cFamStrAnalysis(Cp.get());
	Cp_anaFamStr->run();
	cAnalysis* Cp_first = getPPP(Cp.get());
	cPPPAnalysisV2* Cp_ppp = dynamic_cast<cPPPAnalysisV2*>(Cp_first);
	ASSERT_NE(Cp_ppp, nullptr);
	EXPECT_EQ(Cp_ppp->B_mode, 1);
	EXPECT_EQ(Cp->getPPPlink(), Cp_first);
	EXPECT_EQ(getPPP(Cp.get()), Cp_first);
	EXPECT_NE(Cp->getData(), nullptr);
	releaseSharedAnalyses(Cp.get());
	EXPECT_EQ(Cp->getPPPlink(), nullptr);
	EXPECT_EQ(Cp_PPP, nullptr);
}

TEST(PPPDeathTest, Halts)
{
	auto Cp = qcfix::makeData({}, fixtureTexts());
	EXPECT_EXIT(Cp->getData(), ExitedWithCode(1),
		HasSubstr("SYSERR: PPP analysis required priorly!"));
	EXPECT_EXIT(getPPP(Cp.get()), ExitedWithCode(1),
		HasSubstr("SYSERR : Family structure analysis required but not performed"));
}

// Dormant imputation of a missing founder: the father of two children is a
// placeholder. His row is the mean over the children of 2 x child - mother,
// and with the imputation on his family adds (c = 3 available members, odd:
// k = 1, d = 1/2) d + 1 = 1.5 to the denominator and (1 - d) x (1 + 2 + 1)
// = 2 to the numerator: (1 + 2 + 0.5) / (2 + 1.5 + 1).
TEST(PPP, MissingFounderImputation)
{
	auto Cp = qcfix::makeData({}, { "T mo 0 0 2 1\nT c1 fa mo 1 1\nT c2 fa mo 2 1\n",
		"1 v 0 1\n", "A C\nC C\nA C\n" });
	cFamStrAnalysis C_fam(Cp.get());
	C_fam.run();
	cPPPAnalysisV2 C(Cp.get(), &C_fam, 1);
	C.B_useMF = 1;
	C.run();
	ASSERT_EQ(C.Xm_missFounder.size(), 1u);
	ASSERT_EQ(C.Xm_missFounderIdx.count("fa"), 1u);
	ASSERT_NE(C.Ra_missFounderGeno, nullptr);
	EXPECT_DOUBLE_EQ(C.Ra_missFounderGeno[0][0], 2.0);
	EXPECT_DOUBLE_EQ(C.Ra_ppp[0], 3.5 / 4.5);
}

// Over several pieces of the threaded sums on every pool (the last one
// short), with males and females and X and Y variants, with missing calls
// and without any (the whole-row integer sums), the estimates, the scales
// and the masks are the same bits on the calling thread and on pools of 3
// and 8 threads (the pool makes them beside its sums).
TEST(PPP, ThreadedSumsEqualTheCallingThread)
{
	const unsigned N_samp = 12, N_vrt = 9000;
	for (bool B_missing : { true, false }) {
		SCOPED_TRACE(B_missing ? "missing calls" : "no missing call");
		qcfix::xTexts X;
		std::mt19937 X_gen(2026);
		for (unsigned i = 0; i < N_samp; i++)
			X.S_fam += "F" + std::to_string(i) + " s" + std::to_string(i) + " 0 0 " +
				std::to_string(1 + i % 2) + " 1\n";
		for (unsigned v = 0; v < N_vrt; v++)
			X.S_bim += std::string(v < 6000 ? "1" : v < 8000 ? "X" : "Y") + " v" +
				std::to_string(v) + " 0 " + std::to_string(100 + v) + "\n";
		const char* const Sa_call[] = { "A A ", "A C ", "C C ", "0 0 " };
		for (unsigned i = 0; i < N_samp; i++) {
			for (unsigned v = 0; v < N_vrt; v++)
				X.S_geno += Sa_call[B_missing && X_gen() % 31 == 0 ? 3 : X_gen() % 3];
			X.S_geno += "\n";
		}
		::testing::internal::CaptureStderr();
		std::vector<double> Ra_ref, Ra_scaleRef;
		std::vector<char> Ba_maskRef;
		for (int T : { 1, 3, 8 }) {
			SCOPED_TRACE("threads " + std::to_string(T));
			if (T > 1)
				WORKER()->init(T);
			qcfix::xPPPRun X_run({ "--thread", std::to_string(T) }, X);
			ASSERT_EQ(X_run.io().N_vrt, N_vrt);
			const cPPPAnalysisV2& C = *X_run.Cp_ppp;
			std::vector<double> Ra(C.Ra_ppp, C.Ra_ppp + N_vrt);
			std::vector<double> Ra_scale(C.Ra_scale, C.Ra_scale + N_vrt);
			std::vector<char> Ba_mask(C.Ba_corMask, C.Ba_corMask + N_vrt);
			if (T == 1) {
				Ra_ref = Ra;
				Ra_scaleRef = Ra_scale;
				Ba_maskRef = Ba_mask;
			} else {
				EXPECT_EQ(0, memcmp(Ra.data(), Ra_ref.data(), N_vrt * sizeof(double)));
				EXPECT_EQ(0, memcmp(Ra_scale.data(), Ra_scaleRef.data(), N_vrt * sizeof(double)));
				EXPECT_EQ(Ba_mask, Ba_maskRef);
			}
			WORKER()->clear();
		}
		::testing::internal::GetCapturedStderr();
		// The X and Y estimates follow their own formulas: a Y estimate
		// counts the males' calls only
		ASSERT_EQ(Ra_ref.size(), N_vrt);
		EXPECT_NE(Ra_ref[8500], 0.0);
		EXPECT_GT(Ra_scaleRef[8500], 0.0);
	}
}

// Without a missing genotype and with autosomes only, the estimates come
// from the frequency pass's counts of allele 2 (the founders', or every
// sample's with --empiall) instead of a pass over the genotype bytes. With
// children in the data and variants turned to the founders' minor allele,
// they are the same bits as the sums over the rows give (the same object run
// again with the dataset marked incomplete). Guards against counts of the
// wrong samples or of the orientation before the turn.
TEST(PPP, CompleteAutosomesTakeTheFrequencyCounts)
{
	const unsigned N_samp = 40, N_vrt = 1500;
	qcfix::xTexts X;
	std::mt19937 X_gen(7);
	for (unsigned i = 0; i < N_samp; i++) {
		const bool B_child = i % 4 == 3;
		X.S_fam += "F" + std::to_string(i / 4) + " s" + std::to_string(i) +
			(B_child ? " s" + std::to_string(i - 3) + " s" + std::to_string(i - 2) : " 0 0") +
			" " + std::to_string(1 + i % 2) + " 1\n";
	}
	for (unsigned v = 0; v < N_vrt; v++)
		X.S_bim += std::to_string(1 + v % 22) + " v" + std::to_string(v) + " 0 " +
			std::to_string(100 + v) + "\n";
	for (unsigned i = 0; i < N_samp; i++) {
		for (unsigned v = 0; v < N_vrt; v++) {
			const unsigned N_p = 50 + 900 * v / N_vrt;
			const unsigned N_g = (X_gen() % 1000 < N_p) + (X_gen() % 1000 < N_p);
			X.S_geno += N_g == 0 ? "A A " : N_g == 1 ? "A C " : "C C ";
		}
		X.S_geno += "\n";
	}
	::testing::internal::CaptureStderr();
	for (bool B_all : { false, true })
		for (int T : { 1, 8 }) {
			SCOPED_TRACE(std::string(B_all ? "--empiall" : "founders") + ", threads " +
				std::to_string(T));
			if (T > 1)
				WORKER()->init(T);
			std::vector<std::string> Sa_args = { "--thread", std::to_string(T) };
			if (B_all)
				Sa_args.push_back("--empiall");
			std::unique_ptr<testutil::cMemReader> Cp_io = qcfix::makeData(Sa_args, X);
			ASSERT_EQ(Cp_io->N_vrt, N_vrt);
			ASSERT_EQ(Cp_io->N_missGeno, 0u);
			cFamStrAnalysis C_fam(Cp_io.get());
			C_fam.run();
			Cp_io->B_fullGeno = 1;
			cPPPAnalysisV2 C_counts(Cp_io.get(), &C_fam, 1);
			C_counts.run();
			unsigned N_flip = 0;
			for (unsigned v = 0; v < N_vrt; v++)
				N_flip += Cp_io->Xa_maf[v].B_flipped ? 1 : 0;
			EXPECT_GT(N_flip, 100u);
			Cp_io->B_fullGeno = 0;
			cPPPAnalysisV2 C_sums(Cp_io.get(), &C_fam, 1);
			C_sums.run();
			EXPECT_EQ(0, memcmp(C_counts.Ra_ppp, C_sums.Ra_ppp, N_vrt * sizeof(double)));
			EXPECT_EQ(0, memcmp(C_counts.Ra_scale, C_sums.Ra_scale, N_vrt * sizeof(double)));
			WORKER()->clear();
		}
	::testing::internal::GetCapturedStderr();
}
