// Hardy-Weinberg tests: the exact test, the tables of _hwe against plink1.9
// and R on the fixture, the NA/1 rule of the asymptotic p-value, the
// filters, the parallel body and the missingness test of one variant.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dataset/io_dist.h"
#include "dataset/io.h"
#include "dataset/io_qc.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "support/testutil.h"
#include "utils/stats/stat_exact.h"
#include "utils/util.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using qcfix::readTable;
using testutil::OutPrefix;
using testutil::TempDir;

namespace {

typedef std::vector<std::vector<std::string> > xTable;

// _hwe on the fixture, oriented first as after the frequency step.
xTable runHwe(const std::vector<std::string>& Sa_args, const char* S_table, TempDir& X_dir,
	std::unique_ptr<testutil::cMemReader>* Cp_keep = nullptr)
{
	auto Cp = qcfix::makeData(Sa_args, qcfix::loadPed("qc"));
	Cp->getMAF();
	OutPrefix X_out(X_dir.file("res"));
	Cp->_hwe();
	xTable Xa = readTable(X_dir.file(std::string("res.") + S_table));
	if (Cp_keep)
		*Cp_keep = std::move(Cp);
	return Xa;
}

std::map<std::string, std::vector<std::string> > rowsByName(const xTable& Xa)
{
	std::map<std::string, std::vector<std::string> > Xm;
	for (size_t r = 1; r < Xa.size(); r++)
		Xm[Xa[r][1]] = Xa[r];
	return Xm;
}

} // namespace

TEST(IOHwe, ExactTestValues)
{
	EXPECT_EQ(variantHWE(0, 0, 0), 1.0);
	EXPECT_EQ(variantHWE(0, 100, 0), 1.0);
	EXPECT_EQ(variantHWE(0, 0, 7), 1.0);
	EXPECT_NEAR(variantHWE(57, 14, 29), 0.1507, 5e-5);
	EXPECT_NEAR(variantHWE(0, 50, 50) / 1.1e-30, 1.0, 0.05);
	// The same p-values as the relative-likelihood form without mid-p
	struct {
		int N_het, N_hom1, N_hom2;
	} Xa_case[] = { { 57, 14, 29 }, { 0, 50, 50 }, { 1, 0, 0 }, { 3, 1, 0 }, { 10, 5, 5 },
		{ 2, 40, 1 }, { 100, 1000, 3 } };
	for (auto& X : Xa_case) {
		double R_ref = SNPHWE2(X.N_het, X.N_hom1, X.N_hom2, 0);
		EXPECT_NEAR(variantHWE(X.N_het, X.N_hom1, X.N_hom2) / R_ref, 1.0, 1e-9)
			<< X.N_het << "/" << X.N_hom1 << "/" << X.N_hom2;
	}
}

// Counts of about 60,000 typed samples: the midpoint product
// rare * (2N - rare) exceeds 32 bits. Pins the fault of an int midpoint,
// which overflows and indexes the probability array out of bounds.
TEST(IOHwe, LargeCountsStayIn64Bits)
{
	struct {
		int N_het, N_hom1, N_hom2;
	} Xa_case[] = { { 30000, 10000, 20000 }, { 29000, 15500, 15500 }, { 40000, 30000, 1000 } };
	for (auto& X : Xa_case) {
		double R_p = variantHWE(X.N_het, X.N_hom1, X.N_hom2);
		double R_ref = SNPHWE2(X.N_het, X.N_hom1, X.N_hom2, 0);
		EXPECT_TRUE(R_p >= 0.0 && R_p <= 1.0) << R_p;
		EXPECT_NEAR(R_p, R_ref, 1e-6 * R_ref + 1e-300) << X.N_het;
	}
}

// The published enumeration written plainly: one walk down and one up from
// the midpoint, the sum, the normalisation and the tail in index order.
static double plainExactHwe(int N_het, int N_hom1, int N_hom2)
{
	int64_t N = (int64_t)N_het + N_hom1 + N_hom2;
	if (!N)
		return 1.0;
	int64_t N_rare = 2 * (int64_t)std::min(N_hom1, N_hom2) + N_het;
	std::vector<double> R((size_t)N_rare + 1, 0.0);
	int64_t N_mid = N_rare * (2 * N - N_rare) / (2 * N);
	if ((N_rare & 1) ^ (N_mid & 1))
		N_mid++;
	int64_t r = (N_rare - N_mid) / 2, c = N - N_mid - r;
	R[(size_t)N_mid] = 1.0;
	double R_sum = 1.0;
	for (int64_t h = N_mid; h > 1; h -= 2, r++, c++) {
		R[(size_t)h - 2] = R[(size_t)h] * (double)h * ((double)h - 1.0) /
			(4.0 * ((double)r + 1.0) * ((double)c + 1.0));
		R_sum += R[(size_t)h - 2];
	}
	r = (N_rare - N_mid) / 2, c = N - N_mid - r;
	for (int64_t h = N_mid; h <= N_rare - 2; h += 2, r--, c--) {
		R[(size_t)h + 2] = R[(size_t)h] * 4.0 * (double)r * (double)c /
			(((double)h + 2.0) * ((double)h + 1.0));
		R_sum += R[(size_t)h + 2];
	}
	for (double& x : R)
		x /= R_sum;
	double R_p = 0.0;
	for (double x : R)
		if (x <= R[(size_t)N_het])
			R_p += x;
	return R_p > 1.0 ? 1.0 : R_p;
}

// The exact tests run several at a time in vector lanes, for single calls and
// for batches of any length: every p-value is the plain enumeration's to the
// last bit (uneven chain lengths, tiny tails, monomorphic and empty cases).
TEST(IOHwe, BatchedTestsEqualPlainEnumerationBitwise)
{
	std::vector<int> Na_het, Na_h1, Na_h2;
	for (int a = 0; a < 14; a++)
		for (int b = 0; b < 14; b++)
			for (int c = 0; c < 14; c++) {
				Na_het.push_back(a);
				Na_h1.push_back(b);
				Na_h2.push_back(c);
			}
	uint32_t N_state = 99;
	auto next = [&](uint32_t N_mod) {
		N_state = N_state * 1103515245u + 12345u;
		return (int)((N_state >> 8) % N_mod);
	};
	for (int k = 0; k < 3000; k++) {
		Na_het.push_back(next(3000));
		Na_h1.push_back(next(4000));
		Na_h2.push_back(next(k % 3 ? 40 : 2000));
	}
	std::vector<double> Ra_batch(Na_het.size());
	for (size_t N_len : { Na_het.size(), (size_t)7, (size_t)1 }) {
		variantHWEBatch(Na_het.data(), Na_h1.data(), Na_h2.data(), Ra_batch.data(), N_len);
		for (size_t k = 0; k < N_len; k++) {
			double R_want = plainExactHwe(Na_het[k], Na_h1[k], Na_h2[k]);
			ASSERT_EQ(std::memcmp(&Ra_batch[k], &R_want, sizeof(double)), 0)
				<< Na_het[k] << "/" << Na_h1[k] << "/" << Na_h2[k] << ": " << Ra_batch[k]
				<< " vs " << R_want;
			double R_one = variantHWE(Na_het[k], Na_h1[k], Na_h2[k]);
			ASSERT_EQ(std::memcmp(&R_one, &R_want, sizeof(double)), 0) << k;
		}
	}
}

// Larger samples, where the walks stop well before underflow: counts around
// the most likely heterozygote count and out in both tails, so the observed
// count sits in either walk or at the midpoint, at every rare-allele share.
// Every p-value is the plain enumeration's to the last bit.
TEST(IOHwe, StoppedWalksEqualPlainEnumerationBitwise)
{
	std::vector<int> Na_het, Na_h1, Na_h2;
	auto add = [&](int64_t N, int64_t N_rare, int64_t N_het) {
		// Heterozygotes of the parity of N_rare, within what the counts allow
		N_het = std::max<int64_t>(N_rare & 1, std::min(N_het, std::min(N_rare, 2 * N - N_rare)));
		if ((N_het ^ N_rare) & 1)
			N_het++;
		int64_t N_homr = (N_rare - N_het) / 2, N_homc = N - N_het - N_homr;
		if (N_homr < 0 || N_homc < 0)
			return;
		Na_het.push_back((int)N_het);
		Na_h1.push_back((int)(Na_het.size() % 2 ? N_homr : N_homc));
		Na_h2.push_back((int)(Na_het.size() % 2 ? N_homc : N_homr));
	};
	for (int64_t N : { 60, 500, 3999, 4000, 25000 })
		for (double R_frac : { 0.5, 0.37, 0.1, 0.02, 0.003 }) {
			int64_t N_rare = (int64_t)(R_frac * 2.0 * (double)N);
			double R_mid = (double)N_rare * (double)(2 * N - N_rare) / (2.0 * (double)N);
			double R_sd = std::sqrt(R_mid) + 1.0;
			for (double R_k : { 0.0, 0.3, 1.0, 2.0, 3.5, 5.0, 8.0, 12.0, 20.0, 40.0, 1e9 }) {
				add(N, N_rare, (int64_t)(R_mid + R_k * R_sd));
				add(N, N_rare, (int64_t)(R_mid - R_k * R_sd));
			}
		}
	uint32_t N_state = 7;
	auto next = [&](uint32_t N_mod) {
		N_state = N_state * 1103515245u + 12345u;
		return (N_state >> 8) % N_mod;
	};
	for (int k = 0; k < 6000; k++) {
		int64_t N = 50 + next(k % 10 ? 6000 : 40000);
		int64_t N_rare = 1 + next((uint32_t)N);
		double R_mid = (double)N_rare * (double)(2 * N - N_rare) / (2.0 * (double)N);
		double R_off = ((double)next(20001) - 10000.0) / 10000.0;
		add(N, N_rare, (int64_t)(R_mid + R_off * R_off * R_off * 30.0 * (std::sqrt(R_mid) + 1.0)));
	}
	std::vector<double> Ra_p(Na_het.size());
	variantHWEBatch(Na_het.data(), Na_h1.data(), Na_h2.data(), Ra_p.data(), Na_het.size());
	for (size_t k = 0; k < Na_het.size(); k++) {
		double R_want = plainExactHwe(Na_het[k], Na_h1[k], Na_h2[k]);
		ASSERT_EQ(std::memcmp(&Ra_p[k], &R_want, sizeof(double)), 0)
			<< Na_het[k] << "/" << Na_h1[k] << "/" << Na_h2[k] << ": " << Ra_p[k] << " vs "
			<< R_want;
	}
}

TEST(IOHwe, NegativeCountHalts)
{
	EXPECT_EXIT(variantHWE(3, -1, 2), ExitedWithCode(1),
		HasSubstr("SYSERR: negative count in HWE test (3/-1/2)"));
}

// founders.hwe against plink1.9 --hardy (founders only): GENO, O(HET),
// E(HET) and P as printed (four digits), the exact p-value kept in the
// variant record against R's enumeration to 1e-6 relative (ref_hwe_p.txt),
// and the asymptotic p-value against R's chi-square tail of the statistic.
// On X only the females are counted, as plink1.9 does: a male carries one
// allele, and counting his call as a homozygote would fake a deviation.
TEST(IOHwe, FoundersTableMatchesPlinkAndR)
{
	TempDir X_dir;
	std::unique_ptr<testutil::cMemReader> Cp;
	xTable Xa = runHwe({ "--hwe", "founder" }, "founders.hwe", X_dir, &Cp);
	ASSERT_EQ(Xa.size(), 13u);
	EXPECT_EQ(Xa[0], (std::vector<std::string>{ "CHR", "VARIANT", "POS", "ALT", "GENO", "O(HET)",
		"E(HET)", "STAT_HWE", "P_EXACTHWE", "P_ASYMHWE", "NIND" }));
	auto Xm_ours = rowsByName(Xa);
	auto Xm_plink = rowsByName(readTable(qcfix::dataPath("ref_hardy.hwe")));
	std::map<std::string, double> Xm_p;
	for (auto& Sa : readTable(qcfix::dataPath("ref_hwe_p.txt")))
		if (Sa[0] != "#")
			Xm_p[Sa[0]] = std::stod(Sa[2]);
	ASSERT_EQ(Xm_p.size(), 12u);
	for (unsigned v = 0; v < Cp->N_vrt; v++) {
		const char* S_name = Cp->Xa_vrt[v].name;
		SCOPED_TRACE(S_name);
		const std::vector<std::string>& Sa = Xm_ours.at(S_name);
		const std::vector<std::string>& Sa_pl = Xm_plink.at(S_name);
		EXPECT_EQ(Sa[4], Sa_pl[5]);
		if (Sa_pl[6] != "nan") {
			EXPECT_NEAR(std::stod(Sa[5]), std::stod(Sa_pl[6]), 5e-4 * std::stod(Sa_pl[6]) + 1e-9);
			EXPECT_NEAR(std::stod(Sa[6]), std::stod(Sa_pl[7]), 5e-4 * std::stod(Sa_pl[7]) + 1e-9);
		}
		EXPECT_NEAR(std::stod(Sa[8]), std::stod(Sa_pl[8]), 5e-4 * std::stod(Sa_pl[8]));
		EXPECT_NEAR(Cp->Xa_vrt[v].R_hwe, Xm_p.at(S_name), 1e-6 * Xm_p.at(S_name));
	}
	// Statistic and chi-square tail, by R:
	//   p <- (het + 2*hom2)/(2n); e <- c(n p^2, 2n p q, n q^2)
	//   s <- sum((x - e)^2/e); pchisq(s, 1, lower.tail = FALSE)
	struct {
		const char* S_name;
		double R_stat, R_p;
	} Xa_ref[] = {
		{ "rs1", 0.049886621315192628, 0.82326067861654839 },
		{ "rs2", 4.4549999999999992, 0.034799216209864314 },
		{ "rs5", 0.15277777777777776, 0.695894823170777 },
		{ "rs6", 0.75000000000000022, 0.38647623077123261 },
		{ "rs7", 22.000000000000004, 2.7265046561554932e-06 },
		{ "rs8", 4.4549999999999992, 0.034799216209864314 },
		{ "rs9", 0.078749360800642709, 0.77899944650750874 },
		{ "rs10", 5.3742898665609724, 0.020435658365656705 },
	};
	for (auto& X : Xa_ref) {
		const std::vector<std::string>& Sa = Xm_ours.at(X.S_name);
		EXPECT_NEAR(std::stod(Sa[7]), X.R_stat, 1e-5 * X.R_stat) << X.S_name;
		EXPECT_NEAR(std::stod(Sa[9]), X.R_p, 1e-5 * X.R_p) << X.S_name;
	}
}

// No typed sample (rs4) and an absent allele 2 (rs3): the asymptotic
// p-value is NA over all samples, 1 over founders; the exact one is 1.
TEST(IOHwe, AsymptoticNaRule)
{
	TempDir X_dir;
	auto Xm_all = rowsByName(runHwe({ "--hwe", "all" }, "all.hwe", X_dir));
	auto Xm_fnd = rowsByName(runHwe({ "--hwe", "FOUNDER" }, "founders.hwe", X_dir));
	for (const char* S : { "rs3", "rs4" }) {
		SCOPED_TRACE(S);
		EXPECT_EQ(Xm_all.at(S)[9], "NA");
		EXPECT_EQ(Xm_fnd.at(S)[9], "1");
		EXPECT_EQ(Xm_all.at(S)[8], "1");
		EXPECT_EQ(Xm_fnd.at(S)[8], "1");
		// Undefined statistics are "NA": the platform's "-nan" text breaks
		// readers of the table.
		EXPECT_EQ(Xm_all.at(S)[7], "NA");
	}
	EXPECT_EQ(Xm_all.at("rs4")[4], "0/0/0");
	EXPECT_EQ(Xm_all.at("rs4")[10], "0");
	EXPECT_EQ(Xm_all.at("rs4")[5], "NA");
	EXPECT_EQ(Xm_all.at("rs3")[4], "0/0/30");
	// All samples count, children included; ALT is the current allele 2
	EXPECT_EQ(Xm_all.at("rs1")[10], "30");
	EXPECT_EQ(Xm_all.at("rs1")[3], "G");
	EXPECT_EQ(Xm_all.at("rs4")[3], "<NA>");
}

TEST(IOHwe, Filters)
{
	// --filhwe alone: founders after a warning, marks p inside the range
	{
		TempDir X_dir;
		std::unique_ptr<testutil::cMemReader> Cp;
		testing::internal::CaptureStderr();
		runHwe({ "--filhwe", "[0,0.05]" }, "founders.hwe", X_dir, &Cp);
		EXPECT_THAT(testing::internal::GetCapturedStderr(),
			HasSubstr("--hwe is not defined, assumed to be 'founder'"));
		std::map<std::string, int> Xm;
		for (unsigned v = 0; v < Cp->N_vrt; v++) {
			Xm[Cp->Xa_vrt[v].name] = Cp->Ba_vrtMark[v];
			EXPECT_FALSE(std::isnan(Cp->Xa_vrt[v].R_hwe));
		}
		EXPECT_EQ(Xm["rs7"], 13);
		EXPECT_EQ(Xm["rs10"], 13);
		EXPECT_EQ(Xm["rsX1"], 0);
		EXPECT_EQ(Cp->N_vrtMarked, 2u);
	}
	// --inchwe: outside the range; a variant with a reason keeps it
	{
		auto Cp = qcfix::makeData({ "--hwe", "founder", "--inchwe", "[0.5,1]" },
			qcfix::loadPed("qc"));
		Cp->Ba_vrtMark[1] = 16;
		Cp->N_vrtMarked = 1;
		TempDir X_dir;
		OutPrefix X_out(X_dir.file("res"));
		Cp->_hwe();
		std::map<std::string, int> Xm;
		for (unsigned v = 0; v < Cp->N_vrt; v++)
			Xm[Cp->Xa_vrt[v].name] = Cp->Ba_vrtMark[v];
		// p < 0.5: rs2 (already 16), rs7, rs8, rs10
		EXPECT_EQ(Xm["rs2"], 16);
		EXPECT_EQ(Xm["rs7"], 13);
		EXPECT_EQ(Xm["rs8"], 13);
		EXPECT_EQ(Xm["rs10"], 13);
		EXPECT_EQ(Xm["rs5"], 0);
		EXPECT_EQ(Cp->N_vrtMarked, 4u);
	}
}

TEST(IOHwe, InvalidGroupHaltsBeforeTable)
{
	TempDir X_dir;
	EXPECT_EXIT(
		{
			auto Cp = qcfix::makeData({ "--hwe", "parents" }, qcfix::loadPed("qc"));
			OutPrefix X_out(X_dir.file("res"));
			Cp->_hwe();
		},
		ExitedWithCode(1), HasSubstr("Invalid value [parents] for --hwe"));
	EXPECT_FALSE(fileExists(X_dir.file("res.founders.hwe")));
	EXPECT_FALSE(fileExists(X_dir.file("res.all.hwe")));
}

// The parallel body stores the same exact p-values with 1 and 8 threads.
TEST(IOHwe, ParallelBodyMatchesTable)
{
	TempDir X_dir;
	std::unique_ptr<testutil::cMemReader> Cp;
	runHwe({ "--hwe", "founder" }, "founders.hwe", X_dir, &Cp);
	std::vector<double> Ra_want;
	for (const xVariant& X : Cp->Xa_vrt)
		Ra_want.push_back(X.R_hwe);
	for (int N_thr : { 1, 8 }) {
		qcfix::Pool X_pool(N_thr);
		for (xVariant& X : Cp->Xa_vrt)
			X.R_hwe = KALDEN_NAN;
		std::vector<xHweResult> Xa_res(Cp->N_vrt);
		WORKER()->run(hweCalc, forAllVariant_equal, Cp.get(), Xa_res.data(), sizeof(xRangeSlot));
		for (unsigned v = 0; v < Cp->N_vrt; v++)
			EXPECT_EQ(Cp->Xa_vrt[v].R_hwe, Ra_want[v]) << N_thr << " " << v;
		EXPECT_EQ(Xa_res[0].N_n, 22u);
	}
}

// The frequency step counts the genotype classes of the Hardy-Weinberg step
// that follows it: the tables are those of counting afresh (males on X, the
// flipped variants, both groups, one and eight threads). Counts taken before
// the genotypes changed are never used: with the frequencies already final,
// the step after a change counts the new genotypes.
TEST(IOHwe, CountsOfTheFrequencyStep)
{
	for (const char* S_grp : { "founder", "all" })
		for (int N_thr : { 1, 8 }) {
			qcfix::Pool X_pool(N_thr);
			const std::string S_table = std::string(strcmp(S_grp, "all") ? "founders" : "all") +
				".hwe";
			TempDir X_dir;
			xTable Xa_want = runHwe({ "--hwe", S_grp }, S_table.c_str(), X_dir);
			auto Cp = qcfix::makeData({ "--hwe", S_grp, "--freq" }, qcfix::loadPed("qc"));
			OutPrefix X_out(X_dir.file("two"));
			Cp->_freq();
			Cp->_hwe();
			EXPECT_EQ(readTable(X_dir.file("two." + S_table)), Xa_want) << S_grp << " " << N_thr;
			EXPECT_TRUE(Cp->X_hweClass.Na_class.empty());
		}
	TempDir X_dir;
	std::unique_ptr<testutil::cMemReader> Cp_want;
	runHwe({ "--hwe", "all" }, "all.hwe", X_dir, &Cp_want);
	auto Cp = qcfix::makeData({ "--hwe", "all", "--freq" }, qcfix::loadPed("qc"));
	Cp->getMAF();
	for (auto* Cp_io : { (cIO*)Cp_want.get(), (cIO*)Cp.get() })
		for (unsigned i = 0; i < Cp_io->N_sample; i++)
			Cp_io->Na_data[i][0] = 1;
	{
		OutPrefix X_out(X_dir.file("want"));
		Cp_want->_hwe();
	}
	const xTable Xa_want = readTable(X_dir.file("want.all.hwe"));
	OutPrefix X_out(X_dir.file("two"));
	Cp->_freq();
	Cp->_hwe();
	const xTable Xa_got = readTable(X_dir.file("two.all.hwe"));
	EXPECT_EQ(Xa_got, Xa_want);
	ASSERT_GT(Xa_got.size(), 1u);
	EXPECT_EQ(Xa_got[1][4], "0/" + std::to_string(Cp->N_sample) + "/0");
}

// Missing genotypes against a dichotomous phenotype, per phenotype; the
// reference p-values are R's fisher.test of the same tables:
//   fisher.test(matrix(c(4,1,2,4),2,byrow=TRUE))$p.value   0.24242424242424235
//   fisher.test(matrix(c(2,3,4,2),2,byrow=TRUE))$p.value   0.56709956709956699
TEST(IOHwe, MissingnessTestOfOneVariant)
{
	std::string S_fam, S_geno;
	for (int i = 0; i < 12; i++) {
		S_fam += "F" + std::to_string(i) + " S" + std::to_string(i) + " 0 0 1 -9\n";
		bool B_miss = i < 4 || i == 6;
		S_geno += std::string(B_miss ? "0 0" : "A C") + "  A A\n";
	}
	auto Cp = qcfix::makeData({}, { S_fam, "1 v1 0 1\n1 v2 0 2\n", S_geno });
	Cp->setPhenoBuf(2);
	const double Ra_y0[12] = { 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, -9 };
	const double Ra_y1[12] = { 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, -9, 2 };
	for (int i = 0; i < 12; i++) {
		Cp->Ra_pheno[0][i] = Ra_y0[i];
		Cp->Ra_pheno[1][i] = Ra_y1[i];
	}
	double Ra_p[2];
	_mistest_sub(Cp->N_sample, Cp->Xa_vrt[0], 0, Cp->Na_data, 2, Cp->Ra_pheno, Ra_p);
	EXPECT_NEAR(Ra_p[0], 0.24242424242424235, 1e-12);
	EXPECT_NEAR(Ra_p[1], 0.56709956709956699, 1e-12);
	_mistest_sub(Cp->N_sample, Cp->Xa_vrt[1], 1, Cp->Na_data, 2, Cp->Ra_pheno, Ra_p);
	EXPECT_EQ(Ra_p[0], 1.0);
	EXPECT_EQ(Ra_p[1], 1.0);

	// Without its switch the test writes nothing
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("res"));
	Cp->_mistest();
	EXPECT_FALSE(fileExists(X_dir.file("res.mistest.res")));
}
