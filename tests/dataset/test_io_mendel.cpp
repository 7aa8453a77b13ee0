// Mendelian errors and their filters, the inbreeding coefficient against
// plink1.9 --het, the inverse normal transform and the available values of
// the first phenotype.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "analyses/analysis.h"
#include "analyses/family/fam.h"
#include "dataset/io.h"
#include "dataset/io_qc.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using qcfix::readTable;

namespace {

typedef std::unique_ptr<testutil::cMemReader> xData;
typedef std::vector<std::vector<std::string> > xTable;

// U alone (fixes allele 1 as A everywhere); F1 and F2 trios. Genotypes in
// copies of C:
//        v1 v2 v3 v4 v5(X) v6
//   P     0  2  1  0  0    0
//   M     0  -  1  2  0    0
//   C     2  0  2  1  0    -
//   P2    0  0  2  -  0    1
//   M2    1  0  2  -  0    1
//   C2    1  0  1  1  0    2
// Errors: F1 v1 (both parents 0, child 2), F1 v2 (father 2, child 0),
// F2 v3 (both parents 2, child 1).
xData trios()
{
	const char* S_fam =
		"F3 U 0 0 1 -9\n"
		"F1 P 0 0 1 -9\nF1 M 0 0 2 -9\nF1 C P M 1 -9\n"
		"F2 P2 0 0 1 -9\nF2 M2 0 0 2 -9\nF2 C2 P2 M2 2 -9\n";
	const char* S_bim = "1 v1 0 1\n1 v2 0 2\n2 v3 0 3\n2 v4 0 4\nX v5 0 5\n3 v6 0 6\n";
	const char* Sa_g[3] = { "A A", "A C", "C C" };
	const int Na_g[7][6] = {
		{ 0, 0, 0, 0, 0, 0 },
		{ 0, 2, 1, 0, 0, 0 },
		{ 0, -9, 1, 2, 0, 0 },
		{ 2, 0, 2, 1, 0, -9 },
		{ 0, 0, 2, -9, 0, 1 },
		{ 1, 0, 2, -9, 0, 1 },
		{ 1, 0, 1, 1, 0, 2 },
	};
	std::string S_geno;
	for (auto& Na : Na_g) {
		for (int g : Na)
			S_geno += std::string(g < 0 ? "0 0" : Sa_g[g]) + "  ";
		S_geno += "\n";
	}
	return qcfix::makeData({}, { S_fam, S_bim, S_geno });
}

std::map<std::string, std::pair<int, int> > bySample(const cIO& C, const xMendelTally& X)
{
	std::map<std::string, std::pair<int, int> > Xm;
	for (unsigned i = 0; i < C.N_sample; i++)
		Xm[C.Xa_sample[i]->S_IID] = { (int)X.Xa_samp[i].N_err, (int)X.Xa_samp[i].N_check };
	return Xm;
}

} // namespace

// Through the step the analyses install for the dataset's assembly.
TEST(IOMendel, Tallies)
{
	xData Cp = trios();
	xMendelTally X;
	installDatasetSteps();
	ASSERT_NE(datasetSteps().annotate, nullptr);
	ASSERT_NE(datasetSteps().tallyMendel, nullptr);
	datasetSteps().tallyMendel(Cp.get(), X);
	EXPECT_EQ(X.Xm_fam.at("F1").N_err, 2u);
	EXPECT_EQ(X.Xm_fam.at("F1").N_check, 4u);
	EXPECT_EQ(X.Xm_fam.at("F2").N_err, 1u);
	EXPECT_EQ(X.Xm_fam.at("F2").N_check, 4u);
	EXPECT_EQ(X.Xm_fam.count("F3"), 0u);
	auto Xm = bySample(*Cp, X);
	typedef std::pair<int, int> xP;
	EXPECT_EQ(Xm["U"], xP(0, 0));
	EXPECT_EQ(Xm["P"], xP(2, 4));
	EXPECT_EQ(Xm["M"], xP(1, 3));
	EXPECT_EQ(Xm["C"], xP(2, 4));
	EXPECT_EQ(Xm["P2"], xP(1, 4));
	EXPECT_EQ(Xm["C2"], xP(1, 4));
	const int Na_err[6] = { 1, 1, 1, 0, 0, 0 }, Na_chk[6] = { 2, 2, 2, 1, 0, 1 };
	for (int v = 0; v < 6; v++) {
		EXPECT_EQ((int)X.Xa_vrt[v].N_err, Na_err[v]) << v;
		EXPECT_EQ((int)X.Xa_vrt[v].N_check, Na_chk[v]) << v;
	}
	EXPECT_TRUE(std::isnan(X.Xa_vrt[4].rate()));
	EXPECT_EQ(X.Xa_vrt[0].rate(), 0.5);
}

TEST(IOMendel, Filters)
{
	xData Cp = trios();
	xMendelTally X;
	{
		cFamStrAnalysis C_fam(Cp.get());
		C_fam.run();
		tallyMendel(Cp.get(), C_fam, X);
	}
	auto X_marked = [&]() {
		std::string S;
		for (unsigned i = 0; i < Cp->N_sample; i++)
			if (Cp->Ba_sampMark[i])
				S += Cp->Xa_sample[i]->S_IID + " ";
		return S;
	};
	// Family rate inside [0.4, 1]: F1 (0.5); a family without checks stays
	xOptRange X_r = { 1, 1, 0.4, 1.0 };
	EXPECT_EQ(applyMendelFilter(Cp.get(), X, MENDEL_FAMILY, X_r, true), 3u);
	EXPECT_EQ(X_marked(), "P M C ");
	// Sample rate outside [0, 0.3]: only samples not removed yet; U has no
	// check and is never removed
	X_r = { 1, 1, 0.0, 0.3 };
	Cp->Ba_sampMark[1] = 0;
	Cp->N_sampMarked = 2;
	EXPECT_EQ(applyMendelFilter(Cp.get(), X, MENDEL_SAMPLE, X_r, false), 1u);
	EXPECT_EQ(X_marked(), "P M C ");
	EXPECT_EQ(Cp->N_sampMarked, 3u);
	// Variant rate inside [0.5, 1]; a variant with a reason keeps it
	Cp->Ba_vrtMark[1] = 16;
	Cp->N_vrtMarked = 1;
	X_r = { 1, 1, 0.5, 1.0 };
	EXPECT_EQ(applyMendelFilter(Cp.get(), X, MENDEL_VARIANT, X_r, true), 2u);
	EXPECT_EQ(std::vector<char>(Cp->Ba_vrtMark.begin(), Cp->Ba_vrtMark.end()),
		(std::vector<char>{ 10, 16, 10, 0, 0, 0 }));
	EXPECT_EQ(Cp->N_vrtMarked, 3u);
}

// Without its options (names outside the option table) the step does
// nothing: no structure pass, no mark.
TEST(IOMendel, StepWithoutOptions)
{
	xData Cp = trios();
	Cp->Xm_family.at("F1").Na_memberIdx = { 7 };
	Cp->_md();
	EXPECT_EQ(Cp->Xm_family.at("F1").Na_memberIdx, std::vector<int>{ 7 });
	EXPECT_EQ(Cp->N_sampMarked, 0u);
	EXPECT_EQ(Cp->N_vrtMarked, 0u);
}

// F against plink1.9 --het on unrelated samples without missing calls (the
// founders' frequencies are then those of all samples, and every variant
// has n = 30 typed samples): O(HOM) and N(NM) exactly; E(HOM) is plink1.9's
// uncorrected one with 2pq scaled by n/(n-1) = 30/29 (plink1.9's own
// small-sample modifier scales by 2n/(2n-1) instead), to plink's four
// printed digits; F follows from them.
TEST(IOMendel, InbreedingMatchesPlink)
{
	xData Cp = qcfix::makeData({}, qcfix::loadPed("het"));
	_xMaf* Xa_maf = Cp->getMAF();
	xTable Xa_ref = readTable(qcfix::dataPath("ref_het.het"));
	ASSERT_EQ(Xa_ref.size(), Cp->N_sample + 1);
	for (unsigned i = 0; i < Cp->N_sample; i++) {
		const std::vector<std::string>& Sa = Xa_ref[i + 1];
		ASSERT_EQ(Sa[1], Cp->Xa_sample[i]->S_IID);
		double R_obs, R_exp, R_used;
		double R_f = _inbreed(i, Cp->Xa_vrt, Xa_maf, Cp->Na_data, &R_obs, &R_exp, &R_used);
		SCOPED_TRACE(Sa[1]);
		double R_n = std::stod(Sa[4]);
		double R_want = R_n - (R_n - std::stod(Sa[3])) * 30.0 / 29.0;
		EXPECT_EQ(R_obs, std::stod(Sa[2]));
		EXPECT_EQ(R_used, R_n);
		EXPECT_NEAR(R_exp, R_want, 0.006);
		EXPECT_NEAR(R_f, (R_obs - R_want) / (R_n - R_want), 1e-3);
	}
	// plink1.9's small-sample form, for the record: 2pq scaled by 60/59
	xTable Xa_small = readTable(qcfix::dataPath("ref_het_small.het"));
	double R_n = std::stod(Xa_ref[1][4]);
	EXPECT_NEAR(std::stod(Xa_small[1][3]), R_n - (R_n - std::stod(Xa_ref[1][3])) * 60.0 / 59.0,
		0.006);
}

TEST(IOMendel, InbreedingEdgeCases)
{
	// S1 typed nowhere; S2 alone typed at v2 (n = 1) and, with S3, at v4;
	// S3 alone at v1; v3 on X
	xData Cp = qcfix::makeData({}, { "A S1 0 0 1 -9\nB S2 0 0 1 -9\nC S3 0 0 1 -9\n",
		"1 v1 0 1\n1 v2 0 2\nX v3 0 3\n1 v4 0 4\n",
		"0 0  0 0  0 0  0 0\n0 0  A C  A A  A A\nA A  0 0  A C  A A\n" });
	_xMaf* Xa = Cp->getMAF();
	double R_obs, R_exp, R_used;
	EXPECT_TRUE(std::isnan(_inbreed(0, Cp->Xa_vrt, Xa, Cp->Na_data, &R_obs, &R_exp, &R_used)));
	EXPECT_EQ(R_obs, 0.0);
	EXPECT_EQ(R_exp, 0.0);
	EXPECT_EQ(R_used, 0.0);
	// A variant typed in one sample is left out instead of dividing by
	// n - 1 = 0; at v4 (p = 0) expected equals used, so F is not a number
	EXPECT_TRUE(std::isnan(_inbreed(1, Cp->Xa_vrt, Xa, Cp->Na_data, &R_obs, &R_exp, &R_used)));
	EXPECT_EQ(R_used, 1.0);
	EXPECT_EQ(R_exp, 1.0);
	EXPECT_EQ(R_obs, 1.0);
	_inbreed(2, Cp->Xa_vrt, Xa, Cp->Na_data, &R_obs, &R_exp, &R_used);
	EXPECT_EQ(R_used, 1.0);
	// --x: only the chromosomes past the autosomes (v3: S2's single allele
	// alone, S3's heterozygous male call being no call, so n = 0.5)
	testutil::parseOptions({ "--x" });
	double R_f = _inbreed(2, Cp->Xa_vrt, Xa, Cp->Na_data, &R_obs, &R_exp, &R_used);
	EXPECT_EQ(R_used, 0.0);
	EXPECT_TRUE(std::isnan(R_f));
}

// Normal scores of ranks; reference quantiles by R: qnorm(1/6),
// qnorm(0.125), qnorm(0.375), qnorm(0.75).
TEST(IOMendel, InverseNormalTransform)
{
	double Ra[5] = { 5.0, -9.0, 1.0, 3.0, -9.0 };
	EXPECT_EQ(_inverseNormalize(Ra, 5), 3u);
	EXPECT_NEAR(Ra[0], 0.96742156610170138, 1e-12);
	EXPECT_EQ(Ra[1], -9.0);
	EXPECT_NEAR(Ra[2], -0.96742156610170138, 1e-12);
	EXPECT_NEAR(Ra[3], 0.0, 1e-15);
	EXPECT_EQ(Ra[4], -9.0);

	// Tied values get the score of their average rank, whatever their order
	// (ranks taken in sort order would give equal values different scores)
	double Ra_t[5] = { 3.0, 1.0, 3.0, 2.0, KALDEN_NAN };
	EXPECT_EQ(_inverseNormalize(Ra_t, 5), 4u);
	EXPECT_NEAR(Ra_t[1], -1.1503493803760079, 1e-12);
	EXPECT_NEAR(Ra_t[3], -0.31863936396437514, 1e-12);
	EXPECT_NEAR(Ra_t[0], 0.67448975019608171, 1e-12);
	EXPECT_EQ(Ra_t[0], Ra_t[2]);
	EXPECT_TRUE(std::isnan(Ra_t[4]));
	EXPECT_EQ(_inverseNormalize(Ra_t, 0), 0u);
}

TEST(IOMendel, AvailablePhenotype)
{
	xData Cp = trios();
	for (unsigned i = 0; i < Cp->N_sample; i++)
		Cp->Ra_pheno[0][i] = -9.0;
	unsigned N = 99;
	double* Ra = nullptr;
	char* Ba = Cp->getAvailPheno(&N, &Ra);
	EXPECT_EQ(N, 0u);
	EXPECT_EQ(std::vector<char>(Ba, Ba + Cp->N_sample), std::vector<char>(Cp->N_sample, 0));
	delete[] Ba;
	free(Ra);

	Cp->Ra_pheno[0][1] = 2.5;
	Cp->Ra_pheno[0][4] = 0.0;
	Ba = Cp->getAvailPheno(&N, &Ra);
	EXPECT_EQ(N, 2u);
	EXPECT_EQ(Ba[1], 1);
	EXPECT_EQ(Ba[4], 1);
	EXPECT_EQ(Ra[0], 2.5);
	EXPECT_EQ(Ra[1], 0.0);
	delete[] Ba;
	free(Ra);

	EXPECT_EXIT(Cp->getAvailPheno(nullptr, &Ra), ExitedWithCode(1),
		HasSubstr("SYSERR: Pointer to store # of available sample is empty"));
}
