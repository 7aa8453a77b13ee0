// The relationship analysis: the default matrix against an independent
// computation (tests/data/corr/grm/make_grm_ref.sh), the same bits for 1
// and 8 threads, each estimator wired to its pairwise kernel on the matrix
// rows, the two-stage Kendall's tau against the pairwise one, and the edge
// cases of the run (no usable variant, --founderonly, --cordiag1, pairs
// without a common variant, the variant-count notices).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/relatedness/corr.h"
#include "analyses/relatedness/corr_pair.h"
#include "analyses/family/fam.h"
#include "analyses/relatedness/ppp.h"
#include "dataset/io.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "core/simd.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "utils/linalg/matrices/idt.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::cMemReader;

namespace {

// The 20 x 310 fixture as the test reader's texts (3% missing genotypes,
// sample 5 with 40%; 10 variants on X).
qcfix::xTexts grmTexts()
{
	return qcfix::loadPed("../corr/grm/grm");
}

// The same samples with every missing genotype set to the first allele's
// homozygote: a complete dataset; with N_every 2 only every other sample
// (0, 2, ...) is made complete.
qcfix::xTexts completeTexts(unsigned N_every = 1)
{
	qcfix::xTexts X = grmTexts();
	std::string S;
	std::istringstream X_in(X.S_geno);
	unsigned N_line = 0;
	for (std::string S_line; std::getline(X_in, S_line); N_line++) {
		std::istringstream X_tok(S_line);
		std::string S_a, S_b;
		while (X_tok >> S_a >> S_b) {
			if (S_a == "0" && N_line % N_every == 0)
				S_a = S_b = "A";
			S += S_a + " " + S_b + " ";
		}
		S += "\n";
	}
	X.S_geno = S;
	return X;
}

// A dataset with its family structure, founder frequencies and the
// relationship analysis, as the driver makes them; run() is the caller's.
struct xRel : qcfix::xPPPRun {
	std::unique_ptr<cCorrAnalysis> Cp_corr;

	xRel(const std::vector<std::string>& Sa_args, const qcfix::xTexts& X_texts)
		: qcfix::xPPPRun(Sa_args, X_texts)
	{
		Cp_corr.reset(new cCorrAnalysis(Cp_io.get(), Cp_ppp.get()));
	}
	double** R() { return Cp_corr->getCorr(); }
	uint32_t n() const { return Cp_corr->N_corSample; }
};

std::vector<std::vector<double> > readMatrix(const std::string& S_path)
{
	std::vector<std::vector<double> > Raa;
	std::istringstream X_in(testutil::readFile(S_path));
	for (std::string S_line; std::getline(X_in, S_line);) {
		std::istringstream X_row(S_line);
		std::vector<double> Ra;
		for (double R; X_row >> R;)
			Ra.push_back(R);
		Raa.push_back(Ra);
	}
	return Raa;
}

bool sameBits(double a, double b)
{
	return std::memcmp(&a, &b, sizeof(double)) == 0;
}

// The first thread count's cells are kept; every later count must give the
// same cells to the bit.
void keepOrCompare(std::vector<double>& Ra_first, const std::vector<double>& Ra_cur)
{
	if (Ra_first.empty()) {
		Ra_first = Ra_cur;
		return;
	}
	ASSERT_EQ(Ra_cur.size(), Ra_first.size());
	for (size_t k = 0; k < Ra_cur.size(); k++)
		ASSERT_TRUE(sameBits(Ra_cur[k], Ra_first[k])) << k;
}

} // namespace

// The default matrix equals the reference made with the same variants and
// frequencies (missing genotypes included, so the pair counts differ from
// pair to pair), and is the same to the bit for 1 and 8 threads; the pair
// counts are those of the variants both samples have.
TEST(Corr, DefaultMatrixMatchesReferenceOnAnyThreadCount)
{
	auto Raa_ref = readMatrix(std::string(VESTRAL_TEST_DATA) + "/corr/grm/grm.plink.rel");
	std::vector<double> Ra_first;
	for (int N_thread : { 1, 8 }) {
		SCOPED_TRACE(N_thread);
		qcfix::Pool X_pool(N_thread);
		::testing::internal::CaptureStderr();
		xRel X({ "--thread", std::to_string(N_thread) }, grmTexts());
		X.Cp_corr->run();
		std::string S_err = ::testing::internal::GetCapturedStderr();
		EXPECT_THAT(S_err, HasSubstr("[10] sex-chromosome variants are excluded"));
		EXPECT_THAT(S_err, HasSubstr("it is recommended to extend the range of --cormaf (272 "
			"variants included)"));
		ASSERT_EQ(X.n(), 20u);
		ASSERT_EQ(Raa_ref.size(), 20u);
		std::vector<double> Ra_all;
		for (uint32_t i = 0; i < 20; i++)
			for (uint32_t j = 0; j < 20; j++) {
				double a = X.R()[i][j], b = Raa_ref[i][j];
				// 1e-6 of the matrix's scale (its diagonal is about 1): the
				// standardised genotypes are single precision
				EXPECT_NEAR(a, b, 1e-6 * std::max(std::fabs(b), 1.0)) << i << "," << j;
				Ra_all.push_back(a);
			}
		ASSERT_NO_FATAL_FAILURE(keepOrCompare(Ra_first, Ra_all));

		// Pair counts: the variants both samples have among the 272
		cIO& C = *X.Cp_io;
		const unsigned char* Ba = (const unsigned char*)X.Cp_ppp->Ba_corMask;
		for (uint32_t i = 0; i < 20; i++)
			for (uint32_t j = 0; j <= i; j++) {
				uint32_t N_both = 0;
				for (uint32_t v = 0; v < C.N_vrt; v++)
					N_both += Ba[v] && C.Na_data[i][v] != -9 && C.Na_data[j][v] != -9;
				EXPECT_EQ(X.Cp_corr->Na_corN[i][j], N_both) << i << "," << j;
			}
	}
}

// Pairs of complete samples, of a complete and an incomplete one and of two
// incomplete ones: each pair is divided by the variants both samples have
// (272 for a complete pair, the sex-chromosome variants left out), the same
// to the bit for 1 and 8 threads. (The only other fixture has a missing
// call in every sample, so a wrong count for complete pairs on one thread
// went unnoticed.)
TEST(Corr, CompletePairsOnAnyThreadCount)
{
	std::vector<double> Ra_first;
	for (int N_thread : { 1, 8 }) {
		SCOPED_TRACE(N_thread);
		qcfix::Pool X_pool(N_thread);
		::testing::internal::CaptureStderr();
		xRel X({ "--thread", std::to_string(N_thread) }, completeTexts(2));
		X.Cp_corr->run();
		::testing::internal::GetCapturedStderr();
		ASSERT_EQ(X.n(), 20u);
		cIO& C = *X.Cp_io;
		const unsigned char* Ba = (const unsigned char*)X.Cp_ppp->Ba_corMask;
		std::vector<double> Ra_all;
		unsigned N_complete = 0;
		for (uint32_t i = 0; i < 20; i++)
			for (uint32_t j = 0; j < i; j++) {
				uint32_t N_both = 0;
				for (uint32_t v = 0; v < C.N_vrt; v++)
					N_both += Ba[v] && C.Na_data[i][v] != -9 && C.Na_data[j][v] != -9;
				EXPECT_EQ(X.Cp_corr->Na_corN[i][j], N_both) << i << "," << j;
				N_complete += N_both == 272;
				Ra_all.push_back(X.R()[i][j]);
			}
		EXPECT_EQ(N_complete, 45u);   // the pairs among samples 0, 2, ..., 18
		ASSERT_NO_FATAL_FAILURE(keepOrCompare(Ra_first, Ra_all));
	}
}

// Without a missing call every pair counts the 272 usable variants, on the
// calling thread and on the pool (the rows then share one row of counts that
// the products never write: a wrong or unfilled shared row shows here).
TEST(Corr, CompleteDatasetCountsEveryUsableVariant)
{
	for (int N_thread : { 1, 8 }) {
		SCOPED_TRACE(N_thread);
		qcfix::Pool X_pool(N_thread);
		::testing::internal::CaptureStderr();
		xRel X({ "--thread", std::to_string(N_thread) }, completeTexts());
		X.Cp_corr->run();
		::testing::internal::GetCapturedStderr();
		ASSERT_EQ(X.n(), 20u);
		for (uint32_t i = 0; i < 20; i++)
			for (uint32_t j = 0; j <= i; j++)
				EXPECT_EQ(X.Cp_corr->Na_corN[i][j], 272u) << i << "," << j;
	}
}

// Over more variants than the per-variant tables' pieces (4,096; filled on
// the pool with threads), with and without missing calls: the whole matrix
// is the same bits for 1, 3 and 8 threads, and its diagonal is the mean of
// each row's terms over every piece of variants.
TEST(Corr, ManyVariantsOnAnyThreadCount)
{
	const unsigned N_samp = 24, N_vrt = 9000;
	for (bool B_missing : { true, false }) {
		SCOPED_TRACE(B_missing ? "missing calls" : "no missing call");
		qcfix::xTexts X_t;
		std::mt19937 X_gen(51);
		for (unsigned i = 0; i < N_samp; i++)
			X_t.S_fam += "F" + std::to_string(i) + " s" + std::to_string(i) + " 0 0 " +
				std::to_string(1 + i % 2) + " 1\n";
		for (unsigned v = 0; v < N_vrt; v++)
			X_t.S_bim += "1 v" + std::to_string(v) + " 0 " + std::to_string(100 + v) + "\n";
		const char* const Sa_call[] = { "A A ", "A C ", "C C ", "0 0 " };
		for (unsigned i = 0; i < N_samp; i++) {
			for (unsigned v = 0; v < N_vrt; v++)
				X_t.S_geno += Sa_call[B_missing && X_gen() % 29 == 0 ? 3 : X_gen() % 3];
			X_t.S_geno += "\n";
		}
		std::vector<double> Ra_first;
		for (int N_thread : { 1, 3, 8 }) {
			SCOPED_TRACE(N_thread);
			qcfix::Pool X_pool(N_thread);
			::testing::internal::CaptureStderr();
			xRel X({ "--thread", std::to_string(N_thread) }, X_t);
			X.Cp_corr->run();
			::testing::internal::GetCapturedStderr();
			ASSERT_EQ(X.n(), N_samp);
			std::vector<double> Ra_all;
			for (uint32_t i = 0; i < N_samp; i++)
				for (uint32_t j = 0; j < N_samp; j++)
					Ra_all.push_back(X.R()[i][j]);
			ASSERT_NO_FATAL_FAILURE(keepOrCompare(Ra_first, Ra_all));
			cIO& C = *X.Cp_io;
			const double* Rp = X.Cp_ppp->Ra_ppp;
			const char* Ba = X.Cp_ppp->Ba_corMask;
			for (uint32_t i = 0; i < N_samp; i++) {
				double R_sum = 0;
				unsigned N_term = 0;
				for (uint32_t v = 0; v < C.N_vrt; v++) {
					int g = C.Na_data[i][v];
					double p = Rp[v];
					if (!Ba[v] || g == -9 || p <= 0 || p >= 1)
						continue;
					R_sum += (g * g - (1 + 2 * p) * g + 2 * p * p) / (2 * p * (1 - p));
					N_term++;
				}
				EXPECT_NEAR(X.R()[i][i], 1 + R_sum / N_term, 1e-12) << i;
			}
		}
	}
}

// Every vector path gives the same matrix and pair counts to the bit, with
// and without missing calls, on 1 and 3 threads: 50 samples (tiles of six
// rows and diagonal groups of eight, with rows left over) over 1,030
// variants (a variant block of the product and two values past the blocks
// of four).
TEST(Corr, EveryVectorPathGivesTheSameBits)
{
	const unsigned N_samp = 50, N_vrt = 1030;
	const xSimdLevel N_level = simdLevel();
	for (bool B_missing : { true, false }) {
		SCOPED_TRACE(B_missing ? "missing calls" : "no missing call");
		qcfix::xTexts X_t;
		std::mt19937 X_gen(77);
		for (unsigned i = 0; i < N_samp; i++)
			X_t.S_fam += "F" + std::to_string(i) + " s" + std::to_string(i) + " 0 0 " +
				std::to_string(1 + i % 2) + " 1\n";
		for (unsigned v = 0; v < N_vrt; v++)
			X_t.S_bim += "1 v" + std::to_string(v) + " 0 " + std::to_string(100 + v) + "\n";
		const char* const Sa_call[] = { "A A ", "A C ", "C C ", "0 0 " };
		for (unsigned i = 0; i < N_samp; i++) {
			for (unsigned v = 0; v < N_vrt; v++)
				X_t.S_geno += Sa_call[B_missing && X_gen() % 37 == 0 ? 3 :
					X_gen() % (v % 5 ? 3 : 2)];
			X_t.S_geno += "\n";
		}
		std::vector<double> Ra_first;
		std::vector<double> Ra_firstCnt;
		for (xSimdLevel N_path : { SIMD_SSE2, SIMD_AVX2, SIMD_AVX512 })
			for (int N_thread : { 1, 3 }) {
				simdSetLevel(N_path);
				SCOPED_TRACE(std::string(simdName(simdLevel())) + " threads " +
					std::to_string(N_thread));
				qcfix::Pool X_pool(N_thread);
				::testing::internal::CaptureStderr();
				xRel X({ "--thread", std::to_string(N_thread) }, X_t);
				X.Cp_corr->run();
				::testing::internal::GetCapturedStderr();
				simdSetLevel(N_level);
				ASSERT_EQ(X.n(), N_samp);
				std::vector<double> Ra_all, Ra_cnt;
				for (uint32_t i = 0; i < N_samp; i++)
					for (uint32_t j = 0; j < N_samp; j++) {
						Ra_all.push_back(X.R()[i][j]);
						if (j <= i)
							Ra_cnt.push_back(X.Cp_corr->Na_corN[i][j]);
					}
				ASSERT_NO_FATAL_FAILURE(keepOrCompare(Ra_first, Ra_all));
				ASSERT_NO_FATAL_FAILURE(keepOrCompare(Ra_firstCnt, Ra_cnt));
			}
	}
}

// Each estimator fills both triangles from its kernel on the matrix rows,
// with the kernel's count.
TEST(Corr, EstimatorsUseTheirKernels)
{
	struct xCase {
		const char* S_opt;
		bool B_complete;
	} Xa_case[] = { { "--ibs", false }, { "--corpearson", false }, { "--ktau", false },
		{ "--ktau", true }, { "--empktau", true }, { "--medcor", false } };
	for (const xCase& X_case : Xa_case) {
		SCOPED_TRACE(std::string(X_case.S_opt) + (X_case.B_complete ? " complete" : ""));
		qcfix::Pool X_pool(3);
		::testing::internal::CaptureStderr();
		xRel X({ X_case.S_opt, "--thread", "3" }, X_case.B_complete ? completeTexts() :
			grmTexts());
		X.Cp_corr->run();
		std::string S_err = ::testing::internal::GetCapturedStderr();
		cIO& C = *X.Cp_io;
		const float* Fa = (const float*)X.Cp_ppp->Fa_corMask;
		const unsigned char* Ba = (const unsigned char*)X.Cp_ppp->Ba_corMask;
		float** Ra_std = C.getData();
		uint32_t M = C.N_vrt;
		std::vector<double> Ra_scratch(M);
		for (uint32_t i = 0; i < X.n(); i++)
			for (uint32_t j = 0; j < i; j++) {
				uint64_t N_cnt = 0;
				double R_want = 0;
				std::string S = X_case.S_opt;
				if (S == "--ibs")
					R_want = _ibsIncomplete(C.Na_data[i], C.Na_data[j], M, &N_cnt, Ba, Fa,
						&C.Xa_vrt);
				else if (S == "--corpearson")
					R_want = _corPearsonIncomplete(C.Na_data[i], C.Na_data[j], M, &N_cnt, Ba);
				else if (S == "--ktau")
					R_want = _corTauComplete(C.Na_data[i], C.Na_data[j], M, &N_cnt, Ba);
				else if (S == "--empktau")
					R_want = _corTauComplete(Ra_std[i], Ra_std[j], M, &N_cnt, Fa);
				else
					R_want = _corMedianIncomplete(Ra_std[i], Ra_std[j], M, &N_cnt,
						Ra_scratch.data(), Fa);
				// The two-stage form adds the same counts in another order
				if (X_case.B_complete) {
					EXPECT_NEAR(X.R()[i][j], R_want, 1e-12) << i << "," << j;
				} else {
					EXPECT_TRUE(sameBits(X.R()[i][j], R_want)) << i << "," << j;
				}
				EXPECT_TRUE(sameBits(X.R()[j][i], X.R()[i][j])) << i << "," << j;
				EXPECT_EQ(X.Cp_corr->Na_corN[i][j], N_cnt) << i << "," << j;
			}
		if (X_case.B_complete) {
			EXPECT_THAT(S_err, HasSubstr("Use [272] SNPs to calculate Kendall's tau"));
		}
		// Only the median estimator adjusts the diagonal
		bool B_median = std::string(X_case.S_opt) == "--medcor";
		EXPECT_EQ(S_err.find("Adjustment taken") != std::string::npos, B_median);
	}
}

// The diagonal of the default and median estimators: 1 + the mean (median)
// of the row's terms over the variants of the products (as written every
// variant of the dataset entered, excluded and sex-chromosome ones too, so
// the diagonal did not match its own row and a monomorphic variant with a
// carrier gave NaN or Inf).
TEST(Corr, DiagonalAdjustment)
{
	for (const char* S_opt : { "--thread", "--medcor" }) {
		SCOPED_TRACE(S_opt);
		::testing::internal::CaptureStderr();
		std::vector<std::string> Sa = { "--thread", "1" };
		if (std::string(S_opt) == "--medcor")
			Sa.push_back(S_opt);
		qcfix::Pool X_pool(1);
		xRel X(Sa, grmTexts());
		X.Cp_corr->run();
		::testing::internal::GetCapturedStderr();
		cIO& C = *X.Cp_io;
		const double* Rp = X.Cp_ppp->Ra_ppp;
		const char* Ba = X.Cp_ppp->Ba_corMask;
		for (uint32_t i = 0; i < X.n(); i++) {
			std::vector<double> Ra_term;
			for (uint32_t v = 0; v < C.N_vrt; v++) {
				int g = C.Na_data[i][v];
				if (!Ba[v] || g == -9)
					continue;
				double p = Rp[v];
				Ra_term.push_back((g * g - (1 + 2 * p) * g + 2 * p * p) / (2 * p * (1 - p)));
			}
			double R_want;
			if (Sa.size() == 3) {
				std::sort(Ra_term.begin(), Ra_term.end());
				R_want = 1 + Ra_term[(Ra_term.size() - 1) / 2];
			} else {
				double R_sum = 0;
				for (double R : Ra_term)
					R_sum += R;
				R_want = 1 + R_sum / Ra_term.size();
			}
			EXPECT_NEAR(X.R()[i][i], R_want, 1e-12) << i;
		}
	}
}

// No usable variant: both warnings, --indep assigned for the rest of the
// run and the identity matrix.
TEST(Corr, NoUsableVariantGivesTheIdentity)
{
	qcfix::Pool X_pool(2);
	::testing::internal::CaptureStderr();
	xRel X({ "--cormaf", "(0.9,1]" }, grmTexts());
	X.Cp_corr->run();
	std::string S_err = ::testing::internal::GetCapturedStderr();
	EXPECT_THAT(S_err, HasSubstr("There is no variant to available to calculate empirical "
		"correlation"));
	EXPECT_THAT(S_err, HasSubstr("No variants available for correlation computation"));
	EXPECT_EQ(OPTION()->B_indep, 1);
	// The identity holds no rows
	cIdtMatrix* Cp_idt = dynamic_cast<cIdtMatrix*>(X.Cp_corr->Cp_corMat);
	ASSERT_NE(Cp_idt, nullptr);
	EXPECT_EQ(Cp_idt->row(), X.n());
	EXPECT_EQ(X.R(), nullptr);
}

// Two samples without a common variant give NaN (0 for the median); a
// sample without any genotype keeps its divided diagonal (default) or gets 1 (median);
// --cordiag1 raises diagonals below 1.
TEST(Corr, SparseSamplesAndCordiag1)
{
	// Three samples over 40 variants: s1 has the first half only, s2 the
	// second half only, s3 nothing
	std::mt19937 X_gen(5);
	qcfix::xTexts X_t;
	X_t.S_fam = "F1 s0 0 0 1 -9\nF2 s1 0 0 2 -9\nF3 s2 0 0 1 -9\nF4 s3 0 0 2 -9\n";
	std::string Sa_row[4];
	for (int v = 0; v < 40; v++) {
		X_t.S_bim += "1 v" + std::to_string(v) + " 0 " + std::to_string(100 + v) + "\n";
		for (int s = 0; s < 4; s++) {
			bool B_miss = (s == 1 && v >= 20) || (s == 2 && v < 20) || s == 3;
			int g = (int)(X_gen() % 3);
			const char* S = B_miss ? "0 0" : (g == 0 ? "A A" : (g == 1 ? "A C" : "C C"));
			Sa_row[s] += std::string(S) + " ";
		}
	}
	for (int s = 0; s < 4; s++)
		X_t.S_geno += Sa_row[s] + "\n";
	for (const char* S_opt : { "--cordiag1", "--medcor" }) {
		SCOPED_TRACE(S_opt);
		qcfix::Pool X_pool(2);
		::testing::internal::CaptureStderr();
		xRel X({ S_opt, "--cormaf", "[0,1]" }, X_t);
		X.Cp_corr->run();
		::testing::internal::GetCapturedStderr();
		double** R = X.R();
		if (std::string(S_opt) == "--medcor") {
			// A missing genotype is 0 in the standardised rows, so the
			// median runs over zero products
			EXPECT_EQ(R[2][1], 0.0);
			EXPECT_EQ(R[3][3], 1.0);
		} else {
			EXPECT_EQ(X.Cp_corr->Na_corN[2][1], 0u);
			EXPECT_TRUE(std::isnan(R[2][1]));
			EXPECT_TRUE(std::isnan(R[1][2]));
		}
		if (std::string(S_opt) == "--cordiag1") {
			for (uint32_t i = 0; i < 3; i++)
				EXPECT_GE(R[i][i], 1.0) << i;
		}
	}
}

// --founderonly: the rows are the founders in sample order, and the run
// stops after the matrix is made.
TEST(CorrDeathTest, FounderOnlyStopsAfterTheMatrix)
{
	// The run starts the progress reporter's thread after the fork: a fresh
	// process (ThreadSanitizer refuses new threads in a forked child of a
	// process with threads)
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	qcfix::xTexts X_t = grmTexts();
	// Samples 3 and 7 become children of samples 0 and 1
	std::istringstream X_in(X_t.S_fam);
	std::string S_fam;
	int N_line = 0;
	for (std::string S; std::getline(X_in, S); N_line++) {
		if (N_line == 1)
			S = "F0" + S.substr(S.find(' '));
		if (N_line == 3 || N_line == 7) {
			std::istringstream X_tok(S);
			std::string S_f, S_i;
			X_tok >> S_f >> S_i;
			S = "F0 " + S_i + " S0 S1 1 -9";
		}
		S_fam += S + "\n";
	}
	X_t.S_fam = S_fam;
	qcfix::Pool X_pool(2);
	xRel X({ "--founderonly" }, X_t);
	ASSERT_EQ(X.n(), 18u);
	EXPECT_EQ(X.Cp_corr->Xa_corSample[3]->S_IID, "S4");
	EXPECT_EQ(X.Cp_corr->Xa_corSample[6]->S_IID, "S8");
	EXPECT_EXIT(X.Cp_corr->run(), ExitedWithCode(1),
		HasSubstr("Cannot perform subsequent analysis due to --founderonly"));
}

// The notice for enough variants and the warning below it, at the border.
TEST(Corr, VariantCountBorder)
{
	for (int M : { 9999, 10000 }) {
		SCOPED_TRACE(M);
		std::mt19937 X_gen(M);
		qcfix::xTexts X_t;
		X_t.S_fam = "F1 a 0 0 1 -9\nF2 b 0 0 2 -9\nF3 c 0 0 1 -9\n";
		std::string Sa_row[3];
		for (int v = 0; v < M; v++) {
			X_t.S_bim += "1 v" + std::to_string(v) + " 0 " + std::to_string(100 + v) + "\n";
			// Every variant has both alleles among the founders
			for (int s = 0; s < 3; s++)
				Sa_row[s] += s == 0 ? "A C " : (X_gen() % 2 ? "A A " : "C C ");
		}
		for (int s = 0; s < 3; s++)
			X_t.S_geno += Sa_row[s] + "\n";
		for (const char* S_opt : { "--thread", "--ibs" }) {
			qcfix::Pool X_pool(2);
			::testing::internal::CaptureStderr();
			std::vector<std::string> Sa = { "--cormaf", "[0,1]" };
			if (std::string(S_opt) == "--ibs")
				Sa.push_back(S_opt);
			xRel X(Sa, X_t);
			X.Cp_corr->run();
			std::string S_err = ::testing::internal::GetCapturedStderr();
			bool B_enough = M == 10000;
			EXPECT_EQ(S_err.find("Correlation computation with [10000] variants") !=
				std::string::npos, B_enough);
			const char* S_warn = Sa.size() == 3 ? "to IBS estimation" :
				"to empirical correlation estimation";
			EXPECT_EQ(S_err.find(S_warn) != std::string::npos, !B_enough);
		}
	}
}

// Kendall's tau on complete data refuses, naming the memory, when its
// bitmaps would not fit (as written each sample's bitmaps were allocated
// whatever their size, gigabytes per sample for a few hundred thousand
// variants).
TEST(CorrDeathTest, TwoStageTauRefusesWhatDoesNotFit)
{
	qcfix::Pool X_pool(2);
	xRel X({ "--ktau" }, completeTexts());
	uint64_t (*Hp_was)() = Hp_corrMemAvailable;
	Hp_corrMemAvailable = []() -> uint64_t { return 100000; };
	// 20 samples x (2 bitmaps of 576 words + 273 tie counts) x 8 bytes
	EXPECT_EXIT(X.Cp_corr->run(), ExitedWithCode(1),
		HasSubstr("Kendall's tau over [272] variants needs 0.2 MiB of memory for the bitmaps "
			"of [20] samples, but only 0.1 MiB is available"));
	Hp_corrMemAvailable = Hp_was;
}
