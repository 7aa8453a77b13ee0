// P-value combination, q-values and the multiple-testing table, against
// values computed once with R version 4.2.2 Patched (2022-11-10 r83330) by
// tests/data/ref/make_stat2_ref.R (the R expression heads each table).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dataset/io.h"
#include "core/option.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "utils/genet.h"
#include "utils/sort.h"
#include "utils/stats/stat_combine.h"
#include "dataset/io_multcomp.h"
#include "support/numcheck.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::OutPrefix;
using testutil::TempDir;

using testutil::near;

namespace {

struct xMeta { unsigned n; double p[4]; double value; };
const xMeta X_fisher[] = {
	// metaFisher: pchisq(-2 * sum(log(p)), 2 * n, lower.tail = FALSE); columns n, p[4] (padded with 0), value
	{ 1, { 0.050000000000000003, 0, 0, 0 }, 0.05000000000000001 },
	{ 2, { 0.050000000000000003, 0.050000000000000003, 0, 0 }, 0.01747866136776996 },
	{ 3, { 0.20000000000000001, 0.01, 0.69999999999999996, 0 }, 0.040827028835279479 },
	{ 4, { 1e-08, 0.5, 0.90000000000000002, 0.029999999999999999 }, 3.0214488976486554e-07 },
	{ 2, { 0.999, 0.998, 0, 0 }, 0.99999550150024974 },
};

struct xStouffer { unsigned n; double p[4], w[4]; double value; };
const xStouffer X_stouffer[] = {
	// metaStouffer: pnorm(sum(w * qnorm(p, lower.tail = FALSE)) / sqrt(sum(w^2)), lower.tail = FALSE); columns n, p[4], w[4], value
	{ 3, { 0.20000000000000001, 0.01, 0.69999999999999996, 0 }, { 1, 1, 1, 0 }, 0.063471935744657093 },
	{ 3, { 0.20000000000000001, 0.01, 0.69999999999999996, 0 }, { 2, 0.5, 1, 0 }, 0.1554319871894618 },
	{ 2, { 9.9999999999999995e-07, 0.40000000000000002, 0, 0 }, { 3, 1, 0, 0 }, 2.2203785001113962e-06 },
	{ 4, { 0.90000000000000002, 0.94999999999999996, 0.59999999999999998, 0.29999999999999999 }, { 1, 2, 3, 4 }, 0.72253532425678946 },
};

struct xKost { double p[3], r21, r31, r32, f, value; };
const xKost X_kost[] = {
	// metaKost: kost(p, R) (f = trunc(2 E^2 / V), pchisq(X / c, f, lower.tail = FALSE)); columns p[3], r21, r31, r32, f, value
	{ { 0.20000000000000001, 0.01, 0.69999999999999996 }, 0.29999999999999999, 0.10000000000000001, 0.5, 3, 0.035409952244164787 },
	{ { 0.02, 0.029999999999999999, 0.01 }, 0.80000000000000004, 0.69999999999999996, 0.90000000000000002, 2, 0.0088244249390434792 },
	{ { 0.5, 0.40000000000000002, 0.59999999999999998 }, -0.20000000000000001, 0.10000000000000001, -0.29999999999999999, 7, 0.62242134205769017 },
	{ { 0.001, 0.29999999999999999, 0.20000000000000001 }, 1, 1, 1, 2, 0.039148676411688649 },
};

const double X_bh[][2] = {
	// BH: p.adjust(p, 'BH') for p = c(0.04, 0.001, 0.3, 0.02, 0.5, 0.9, 0.03, 0.0004); columns p, q
	{ 0.040000000000000001, 0.064000000000000001 },
	{ 0.001, 0.0040000000000000001 },
	{ 0.29999999999999999, 0.39999999999999997 },
	{ 0.02, 0.05333333333333333 },
	{ 0.5, 0.5714285714285714 },
	{ 0.90000000000000002, 0.90000000000000002 },
	{ 0.029999999999999999, 0.059999999999999998 },
	{ 0.00040000000000000002, 0.0032000000000000002 },
};

// lambda = 5.4824561403508767, mean = 3.4885714285714289
const double X_multcomp[][9] = {
	// multcomp: st = c(0.5, 3.2, NaN, 10.4, -1, 1.1, 6.7, 0.02, 2.5); p = pchisq(st, 1, lower.tail = FALSE) of the valid ones in ascending order; GC pchisq(s_desc / max(1, median(s) / 0.456), 1, lower.tail = FALSE), p.adjust bonferroni, holm, 1 - (1 - p)^t, cummax(1 - (1 - p)^(t - i + 1)), p.adjust BH, BY; columns variant, p, gc, bon, holm, sidakss, sidaksd, bh, by
	{ 3, 0.0012601531376103428, 0.16841898681695033, 0.0088210719632723991, 0.0088210719632723991, 0.0087877942092353667, 0.0087877942092353667, 0.0088210719632723991, 0.022871779447627725 },
	{ 6, 0.0096412911284975492, 0.26895283712592921, 0.067489037899482851, 0.057847746770985295, 0.065568059884400398, 0.05647122426946749, 0.033744518949741426, 0.087494716991115273 },
	{ 1, 0.073638270120302773, 0.44487348272588872, 0.51546789084211941, 0.36819135060151387, 0.41458447524665187, 0.31781364998994899, 0.17182263028070649, 0.44551153422783185 },
	{ 8, 0.11384629800665812, 0.49949933601204821, 0.79692408604660681, 0.45538519202663247, 0.57089517995263739, 0.38335356578655444, 0.1992310215116517, 0.51657757720521125 },
	{ 5, 0.29426610430496292, 0.65420475166500336, 1, 0.88279831291488875, 0.91280595273752674, 0.64850194193612931, 0.41197254602694805, 1 },
	{ 0, 0.47950012218695348, 0.76265711146525117, 1, 0.95900024437390696, 0.98964990292134258, 0.72907987719660361, 0.55941680921811243, 1 },
	{ 7, 0.88753708398171505, 0.95183811354547232, 1, 0.95900024437390696, 0.99999977245600424, 0.88753708398171505, 0.88753708398171505, 1 },
};

// Nine variants over two samples: v5 is monomorphic (no second allele),
// v7 lies on chromosome 23.
const char* const S_FAM = "F1 S1 0 0 1 1\nF2 S2 0 0 2 2\n";
const char* const S_BIM =
	"1 v0 0 100\n1 v1 0 200\n1 v2 0 300\n2 v3 0 400\n2 v4 0 500\n"
	"3 v5 0 600\n3 v6 0 700\n23 v7 0 800\n4 v8 0 900\n";
const char* const S_GENO =
	"A C A G C T A C G T A A A C A G A C\n"
	"C C G G T T C C T T A A C C G G C C\n";
const double Ra_stat[9] = { 0.5, 3.2, NAN, 10.4, -1, 1.1, 6.7, 0.02, 2.5 };

std::unique_ptr<testutil::cMemReader> makeData(const std::vector<std::string>& Sa_args)
{
	testutil::parseOptions(Sa_args);
	return std::unique_ptr<testutil::cMemReader>(new testutil::cMemReader(S_FAM, S_BIM, S_GENO));
}

std::vector<std::vector<std::string> > readTabs(const std::string& S_path)
{
	std::vector<std::vector<std::string> > Xa;
	std::istringstream X_in(testutil::readFile(S_path));
	std::string S_line;
	while (std::getline(X_in, S_line)) {
		std::vector<std::string> Sa;
		std::istringstream X_line(S_line);
		std::string S_tok;
		while (std::getline(X_line, S_tok, '\t'))
			Sa.push_back(S_tok);
		Xa.push_back(Sa);
	}
	return Xa;
}

bool exists(const std::string& S_path)
{
	return std::ifstream(S_path).good();
}

class cBareIO : public cIO {
public:
	const char* getFormat() override { return "io.test"; }
};

} // namespace

TEST(StatCombine, FisherAgainstR)
{
	for (const xMeta& R : X_fisher) {
		double p[4];
		std::memcpy(p, R.p, sizeof p);
		EXPECT_TRUE(near(metaFisher(R.n, p), R.value, 1e-12)) << R.n;
	}
	double p0[2] = { 0.3, 0.0 };
	EXPECT_EQ(metaFisher(2, p0), 0.0);
	EXPECT_EQ(metaFisher(0, p0), 1.0);
}

TEST(StatCombine, StoufferAgainstR)
{
	for (const xStouffer& R : X_stouffer) {
		double p[4], w[4];
		std::memcpy(p, R.p, sizeof p);
		std::memcpy(w, R.w, sizeof w);
		EXPECT_TRUE(near(metaStouffer(R.n, p, w), R.value, 1e-12)) << R.n;
	}
	double p[3] = { 0.2, 0.01, 0.7 }, w0[3] = { 0, 0, 0 };
	// Without weights every test counts once (the first R row).
	EXPECT_TRUE(near(metaStouffer(3, p, nullptr), X_stouffer[0].value, 1e-12));
	double half[2] = { 0.5, 0.5 };
	EXPECT_DOUBLE_EQ(metaStouffer(2, half, nullptr), 0.5);
	EXPECT_TRUE(std::isnan(metaStouffer(3, p, w0)));
	EXPECT_TRUE(std::isnan(metaStouffer(0, p, nullptr)));
}

TEST(StatCombine, KostAgainstR)
{
	for (const xKost& R : X_kost) {
		// Lower-triangle rows as a symmetric matrix stores them: row i holds
		// i + 1 values, so nothing above the diagonal exists to be read.
		double r0[1] = { 1 }, r1[2] = { R.r21, 1 }, r2[3] = { R.r31, R.r32, 1 };
		double* r[3] = { r0, r1, r2 };
		double p[3];
		std::memcpy(p, R.p, sizeof p);
		// Odd degrees of freedom go through the reduced-precision tail.
		EXPECT_TRUE(near(metaKost(3, p, r), R.value, 1e-6)) << R.f;
	}
	double p[3] = { 0.2, 0.01, 0.7 };
	double z0[1] = { 1 }, z1[2] = { 0, 1 }, z2[3] = { 0, 0, 1 };
	double* z[3] = { z0, z1, z2 };
	EXPECT_TRUE(near(metaKost(3, p, z), metaFisher(3, p), 1e-14));
	EXPECT_TRUE(near(metaKost(1, p, z), metaFisher(1, p), 1e-14));
	double p0[3] = { 0.0, 0.5, 0.5 };
	EXPECT_EQ(metaKost(3, p0, z), 0.0);
}

TEST(StatCombine, KostRefusesWhatNoCorrelationMatrixGives)
{
	// Fault prevented: a variance that is not positive (or a NaN
	// correlation) made the degrees of freedom a negative or NaN double
	// converted to an unsigned count (undefined behaviour, a garbage tail).
	double p[3] = { 0.2, 0.01, 0.7 };
	double m0[1] = { 1 }, m1[2] = { -1, 1 }, m2[3] = { -1, -1, 1 };
	double* m[3] = { m0, m1, m2 };
	EXPECT_TRUE(std::isnan(metaKost(3, p, m)));
	double n1[2] = { NAN, 1 }, n2[3] = { 0, 0, 1 };
	double* nn[3] = { m0, n1, n2 };
	EXPECT_TRUE(std::isnan(metaKost(3, p, nn)));
	EXPECT_TRUE(std::isnan(metaKost(0, p, nn)));
}

TEST(StatCombine, BonferroniAndBenjaminiHochberg)
{
	EXPECT_DOUBLE_EQ(bonferroni(0.01, 10), 0.1);
	EXPECT_EQ(bonferroni(0.2, 10), 1.0);

	const unsigned n = sizeof X_bh / sizeof X_bh[0];
	double v[n], q[n];
	for (unsigned i = 0; i < n; i++)
		v[i] = X_bh[i][0];
	xRealSort* s = buildRealSort(v, n);
	qsort(s, n, sizeof(xRealSort), sort_real);
	Qbenjhoch(s, n, q);
	for (unsigned i = 0; i < n; i++)
		EXPECT_TRUE(near(q[i], X_bh[i][1], 1e-14)) << i;
	delete[] s;

	xRealSort s3[3] = { { 2, 0.01 }, { 0, 0.02 }, { 1, 0.03 } };
	double q3[3];
	Qbenjhoch(s3, 3, q3);
	for (double x : q3)
		EXPECT_DOUBLE_EQ(x, 0.03);
	xRealSort s2[2] = { { 1, 0.6 }, { 0, 0.9 } };  // 2 x 0.6 exceeds 1
	Qbenjhoch(s2, 2, q3);
	EXPECT_EQ(q3[1], 0.9);
	EXPECT_EQ(q3[0], 0.9);
	s2[1].V = 1.0;
	Qbenjhoch(s2, 2, q3);
	EXPECT_EQ(q3[1], 1.0);
}

TEST(StatMultcomp, TableAgainstR)
{
	TempDir X_dir;
	auto Cp = makeData({ "--indel" });
	ASSERT_EQ(Cp->N_vrt, 9u);
	free(Cp->Xa_vrt[3].indel2);  // the dataset's texts are malloc'd
	Cp->Xa_vrt[3].indel2 = strdup("ATT");
	OutPrefix X_out(X_dir.file("res"));
	testing::internal::CaptureStderr();
	multcomp(Cp.get(), Ra_stat, 9, "mt");
	const std::string S_err = testing::internal::GetCapturedStderr();
	EXPECT_THAT(S_err, HasSubstr("Computing corrected significance values (fdr, Sidak, etc)"));
	EXPECT_THAT(S_err, HasSubstr("Genomic control 'lambda' is [5.48246] (Computed from median of chi-squared statistics)"));
	EXPECT_THAT(S_err, HasSubstr("Mean chi-squared statistic is 3.48857"));
	EXPECT_THAT(S_err, HasSubstr("Correcting for 7 tests"));
	EXPECT_THAT(S_err, HasSubstr("Multiple-test corrected p-values are exported to [" + X_dir.file("res") + ".mt]"));

	auto Xa = readTabs(X_dir.file("res.mt"));
	ASSERT_EQ(Xa.size(), 8u);
	EXPECT_EQ(Xa[0], (std::vector<std::string>{ "CHR", "VARIANT", "POS", "ALT", "P_ORIG", "GC",
		"P_BON", "P_HOLM", "P_SIDAKSS", "P_SIDAKSD", "P_FDRBH", "P_FDRBY" }));
	for (size_t r = 0; r < 7; r++) {
		const std::vector<std::string>& Sa = Xa[r + 1];
		ASSERT_EQ(Sa.size(), 12u) << r;
		const xVariant& V = Cp->Xa_vrt[(size_t)X_multcomp[r][0]];
		EXPECT_EQ(Sa[0], getChrName2(V.chr));
		EXPECT_EQ(Sa[1], V.name);
		EXPECT_EQ(Sa[2], std::to_string(V.pos));
		EXPECT_EQ(Sa[3], V.indel2 ? V.indel2 : "<NA>");
		for (int c = 1; c < 9; c++)
			EXPECT_TRUE(near(std::atof(Sa[3 + c].c_str()), X_multcomp[r][c], 1e-5)) << r << " " << c;
	}
	EXPECT_EQ(Xa[1][1], "v3");
	EXPECT_EQ(Xa[1][3], "ATT");
}

TEST(StatMultcomp, AlleleColumnWithoutIndel)
{
	TempDir X_dir;
	auto Cp = makeData({});
	OutPrefix X_out(X_dir.file("res"));
	multcomp(Cp.get(), std::vector<double>(Ra_stat, Ra_stat + 9), "mt");
	auto Xa = readTabs(X_dir.file("res.mt"));
	ASSERT_EQ(Xa.size(), 8u);
	bool B_sawNA = false;
	for (size_t r = 1; r < Xa.size(); r++) {
		const xVariant& V = Cp->Xa_vrt[(size_t)X_multcomp[r - 1][0]];
		EXPECT_EQ(Xa[r][3], V.al2 ? std::string(1, V.al2) : std::string("<NA>"));
		B_sawNA |= Xa[r][3] == "<NA>";
	}
	EXPECT_TRUE(B_sawNA);  // the monomorphic v5
	EXPECT_EQ(Xa[7][0], getChrName2(23));
}

TEST(StatMultcomp, GenomicControlFactorAtLeastOne)
{
	TempDir X_dir;
	auto Cp = makeData({});
	OutPrefix X_out(X_dir.file("res"));
	const double Ra_small[9] = { 0.1, 0.2, 0.3, 0.01, 0.4, 0.05, 0.45, 0.15, 0.25 };
	testing::internal::CaptureStderr();
	multcomp(Cp.get(), Ra_small, 9, "mt");
	EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("lambda' is [1]"));
	auto Xa = readTabs(X_dir.file("res.mt"));
	ASSERT_EQ(Xa.size(), 10u);
	for (size_t r = 1; r < Xa.size(); r++)
		EXPECT_EQ(Xa[r][5], Xa[r][4]) << r;  // GC equals P_ORIG
	// Even count: the median is the mean of the middle two (2 and 3).
	const double Ra_even[9] = { 1, 2, 3, 10, NAN, NAN, NAN, NAN, NAN };
	testing::internal::CaptureStderr();
	multcomp(Cp.get(), Ra_even, 9, "mt");
	EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("lambda' is [5.48246]"));
}

TEST(StatMultcomp, NothingToCorrect)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("res"));
	// No variants: silent return.
	cBareIO X_empty;
	testing::internal::CaptureStderr();
	multcomp(&X_empty, nullptr, 0, "mt");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	// No valid statistic: two notices, no file.
	auto Cp = makeData({});
	OutPrefix X_out2(X_dir.file("res"));
	const double Ra_bad[9] = { NAN, -1, NAN, -0.5, NAN, NAN, -3, NAN, NAN };
	testing::internal::CaptureStderr();
	multcomp(Cp.get(), Ra_bad, 9, "mt");
	const std::string S_err = testing::internal::GetCapturedStderr();
	EXPECT_THAT(S_err, HasSubstr("Computing corrected significance values"));
	EXPECT_THAT(S_err, HasSubstr("Zero valid tests computed -- no adjusted values calculated"));
	EXPECT_FALSE(exists(X_dir.file("res.mt")));
}

TEST(StatMultcomp, CountMismatchStopsTheRun)
{
	auto Cp = makeData({});
	EXPECT_EXIT(multcomp(Cp.get(), Ra_stat, 8, "mt"), ExitedWithCode(1),
		"SYSERR: Internal problem in multiple comparison routine");
	EXPECT_EXIT(multcomp(Cp.get(), std::vector<double>(10, 1.0), "mt"), ExitedWithCode(1),
		"SYSERR: Internal problem in multiple comparison routine");
}
