// Allele frequencies: the records and the orientation of getMAF against
// plink1.9 on the fixture, the thread invariance of the pass, the flip rules,
// the tables of _freq and its filters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/dist.h"
#include "dataset/io.h"
#include "dataset/io_qc.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "support/testutil.h"
#include "utils/genet.h"
#include "core/memmgr.h"
#include "utils/util.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using qcfix::readTable;
using testutil::OutPrefix;
using testutil::TempDir;

namespace {

typedef std::vector<std::vector<std::string> > xTable;

// plink1.9 rows by variant name.
std::map<std::string, std::vector<std::string> > byName(const xTable& Xa, size_t N_col = 1)
{
	std::map<std::string, std::vector<std::string> > Xm;
	for (size_t r = 1; r < Xa.size(); r++)
		Xm[Xa[r][N_col]] = Xa[r];
	return Xm;
}

// Runs _freq on the fixture with the options; returns the table written.
xTable runFreq(const std::vector<std::string>& Sa_args, const char* S_table, TempDir& X_dir)
{
	auto Cp = qcfix::makeData(Sa_args, qcfix::loadPed("qc"));
	OutPrefix X_out(X_dir.file("res"));
	Cp->_freq();
	return readTable(X_dir.file(std::string("res.") + S_table));
}

// Compares a frequency table with plink1.9's --freq and --freq counts
// outputs: MINOR is plink's A1, MAJOR its A2, MAF to plink's four digits,
// the minor allele count column with C1.
void expectPlink(const xTable& Xa_ours, const char* S_frq, const char* S_counts,
	size_t N_countCol)
{
	auto Xm_frq = byName(readTable(qcfix::dataPath(S_frq)));
	auto Xm_cnt = byName(readTable(qcfix::dataPath(S_counts)));
	ASSERT_EQ(Xa_ours.size(), 13u);
	EXPECT_EQ(Xa_ours[0], (std::vector<std::string>{ "CHR", "VARIANT", "MAJOR", "MINOR", "MAF",
		"MAC", "FMAC", "NIND" }));
	for (size_t r = 1; r < Xa_ours.size(); r++) {
		const std::vector<std::string>& Sa = Xa_ours[r];
		SCOPED_TRACE(Sa[1]);
		const std::vector<std::string>& Sa_frq = Xm_frq.at(Sa[1]);
		const std::vector<std::string>& Sa_cnt = Xm_cnt.at(Sa[1]);
		EXPECT_EQ(Sa[3], Sa_frq[2]);  // minor allele
		if (Sa_frq[3] != "0") {
			EXPECT_EQ(Sa[2], Sa_frq[3]);
		}
		double R_maf = std::stod(Sa[4]);
		if (Sa_frq[4] == "NA")
			EXPECT_EQ(R_maf, 0.0);
		else
			EXPECT_NEAR(R_maf, std::stod(Sa_frq[4]), 5e-4 * std::stod(Sa_frq[4]) + 1e-12);
		EXPECT_EQ(Sa[N_countCol], Sa_cnt[4]);
	}
}

// A small dataset from inline texts.
std::unique_ptr<testutil::cMemReader> inlineData(const std::vector<std::string>& Sa_args,
	const std::string& S_fam, const std::string& S_bim, const std::string& S_geno)
{
	return qcfix::makeData(Sa_args, { S_fam, S_bim, S_geno });
}

} // namespace

// rs3 is monomorphic: its unknown second allele is written "0", as plink1.9
// does (a %c of the empty allele would put a NUL byte into the text table).
TEST(IOMaf, FoundersTableMatchesPlink)
{
	TempDir X_dir;
	xTable Xa = runFreq({ "--freq", "founder" }, "founders.maf", X_dir);
	// FMAC against plink1.9 --freq counts (founders only)
	expectPlink(Xa, "ref_founders.frq", "ref_founders_counts.frq.counts", 6);
}

TEST(IOMaf, AllTableMatchesPlinkNonfounders)
{
	TempDir X_dir;
	xTable Xa = runFreq({ "--freq", "all" }, "all.maf", X_dir);
	// MAF and MAC against plink1.9 --nonfounders. The minor allele is the
	// founders' one, which is also the minor one over all samples here.
	expectPlink(Xa, "ref_all.frq", "ref_all_counts.frq.counts", 5);
}

// Allele totals: two per typed sample, one per typed male on X (a BED
// stores such a male as 0/2), and a male's heterozygous X call counts as
// no call; they equal plink1.9's NCHROBS. Counting a male's 2 as two copies
// would inflate the allele count and the frequency of X and Y variants.
TEST(IOMaf, AlleleTotalsCountHemizygousMalesOnce)
{
	auto Cp = qcfix::makeData({}, qcfix::loadPed("qc"));
	_xMaf* Xa_maf = Cp->getMAF();
	auto Xm_all = byName(readTable(qcfix::dataPath("ref_all.frq")));
	for (unsigned v = 0; v < Cp->N_vrt; v++) {
		SCOPED_TRACE(Cp->Xa_vrt[v].name);
		EXPECT_EQ(std::to_string(Xa_maf[v].N_allele), Xm_all.at(Cp->Xa_vrt[v].name)[5]);
		EXPECT_GE(Xa_maf[v].R_allMaf, 0.0);
		EXPECT_LE(Xa_maf[v].R_allMaf, 1.0);
		EXPECT_LE(Xa_maf[v].R_maf, 0.5);
	}
	EXPECT_TRUE(isHaploidChr(getChr("X")));
	EXPECT_TRUE(isHaploidChr(getChr("Y")));
	EXPECT_FALSE(isHaploidChr(getChr("XY")));
	EXPECT_FALSE(isHaploidChr(getChr("22")));
}

// Flip rules on one founder-only group and a child, variant by variant.
TEST(IOMaf, OrientationRules)
{
	// Founders A, B; child C of A and B; D founder.
	// v1: founders carry 3 of 6 copies of allele 2, exactly half -> kept
	// v2: typed in the child only -> founder MAF 0, never flipped
	// v3: founders carry allele 2 (C) more often -> flipped; 1 and -9 stay
	// v4: no call at all
	const char* S_fam = "F A 0 0 1 -9\nF B 0 0 2 -9\nF C A B 1 -9\nG D 0 0 2 -9\n";
	const char* S_bim = "1 v1 0 10\n1 v2 0 20\n1 v3 0 30\n1 v4 0 40\n";
	const char* S_geno =
		"A A  0 0  A C  0 0\n"
		"A C  0 0  C C  0 0\n"
		"C C  G T  0 0  0 0\n"
		"C C  0 0  C C  0 0\n";
	auto Cp = inlineData({}, S_fam, S_bim, S_geno);
	_xMaf* Xa = Cp->getMAF();
	ASSERT_NE(Xa, nullptr);

	EXPECT_EQ(Xa[0].R_maf, 0.5);
	EXPECT_EQ(Xa[0].B_flipped, 0);
	EXPECT_EQ(Cp->Xa_vrt[0].al2, 'C');

	EXPECT_EQ(Xa[1].R_maf, 0.0);
	EXPECT_EQ(Xa[1].R_allMaf, 0.5);
	EXPECT_EQ(Xa[1].B_flipped, 0);

	EXPECT_EQ(Xa[2].B_flipped, 1);
	EXPECT_EQ(Cp->Xa_vrt[2].al1, 'C');
	EXPECT_EQ(Cp->Xa_vrt[2].al2, 'A');
	EXPECT_DOUBLE_EQ(Xa[2].R_maf, 1.0 / 6.0);
	EXPECT_EQ(Xa[2].N_minor, 1u);
	EXPECT_EQ(Xa[2].N_allMinor, 1u);
	EXPECT_EQ(Xa[2].N_allele, 6u);
	const signed char Na_want[4] = { 1, 0, -9, 0 };
	for (unsigned i = 0; i < 4; i++)
		EXPECT_EQ(Cp->Na_data[i][2], Na_want[i]) << i;

	EXPECT_EQ(Xa[3].N_allele, 0u);
	EXPECT_EQ(Xa[3].R_maf, 0.0);
	EXPECT_EQ(Xa[3].R_allMaf, 0.0);

	// Cached until a resize clears the flag; a second pass flips nothing
	EXPECT_EQ(Cp->getMAF(), Xa);
	Cp->B_mafFinal = 0;
	_xMaf* Xa2 = Cp->getMAF();
	for (unsigned v = 0; v < 4; v++)
		EXPECT_EQ(Xa2[v].B_flipped, 0) << v;
	EXPECT_EQ(Cp->Na_data[0][2], 1);
	// The first computation gives --freq its default
	EXPECT_TRUE(OPTION()->isAssigned("freq"));
	EXPECT_STREQ(OPTION()->S_freq, "founder");
}

// The same options give byte-identical tables and genotypes with 1 and 8
// threads, on a dataset large enough to split into many ranges; the
// Hardy-Weinberg table (its exact tests run on the pool) likewise.
TEST(IOMaf, ThreadInvariance)
{
	std::mt19937 X_rng(7);
	std::string S_fam, S_bim, S_geno;
	const unsigned N_s = 150, N_v = 2600;
	for (unsigned i = 0; i < N_s; i++) {
		bool B_child = i % 3 == 2;
		S_fam += "F" + std::to_string(i / 3) + " S" + std::to_string(i) + " " +
			(B_child ? "S" + std::to_string(i - 2) + " S" + std::to_string(i - 1) : "0 0") +
			" " + std::to_string(i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 1 + (i / 3) % 2) + " -9\n";
	}
	for (unsigned v = 0; v < N_v; v++)
		S_bim += std::string(v % 10 == 9 ? "X" : std::to_string(1 + v % 5)) + " m" +
			std::to_string(v) + " 0 " + std::to_string(v * 10) + "\n";
	for (unsigned i = 0; i < N_s; i++) {
		for (unsigned v = 0; v < N_v; v++) {
			unsigned N_r = X_rng() % 10;
			S_geno += N_r == 0 ? "0 0 " : N_r < 4 ? "A A " : N_r < 7 ? "A G " : "G G ";
		}
		S_geno += "\n";
	}
	std::string Sa_out[2], Sa_geno[2];
	int Na_thr[2] = { 1, 8 };
	for (int k = 0; k < 2; k++) {
		qcfix::Pool X_pool(Na_thr[k]);
		TempDir X_dir;
		auto Cp = inlineData({ "--freq", "all", "--filmaf", "[0,0.1]", "--hwe", "all" }, S_fam,
			S_bim, S_geno);
		OutPrefix X_out(X_dir.file("res"));
		Cp->_freq();
		Cp->_hwe();
		Sa_out[k] = testutil::readRaw(X_dir.file("res.all.maf")) +
			testutil::readRaw(X_dir.file("res.sample.maf")) +
			testutil::readRaw(X_dir.file("res.all.hwe"));
		for (unsigned i = 0; i < N_s; i++)
			Sa_geno[k].append((const char*)Cp->Na_data[i], N_v);
	}
	EXPECT_GT(Sa_out[0].size(), 50000u);
	EXPECT_TRUE(Sa_out[0] == Sa_out[1]);
	EXPECT_TRUE(Sa_geno[0] == Sa_geno[1]);
}

// Genotype classes counted sixteen columns at a time: the same counts as one
// byte at a time, across the 255-row tally flushes, a column block edge and a
// ragged last block, with missing and out-of-range bytes not counted and the
// fourth slot left as it was.
TEST(IOMaf, GenotypeClassCounts)
{
	std::mt19937 X_rng(11);
	const signed char Na_val[6] = { 0, 1, 2, -9, 3, -128 };
	for (size_t N_len : { (size_t)1, (size_t)15, (size_t)4096, (size_t)4113, (size_t)4146 })
	for (size_t N_rows : { (size_t)0, (size_t)3, (size_t)255, (size_t)600 }) {
		SCOPED_TRACE(std::to_string(N_len) + " x " + std::to_string(N_rows));
		std::vector<std::vector<signed char> > Na_data(N_rows,
			std::vector<signed char>(N_len + 1));
		std::vector<const signed char*> Np_rows;
		std::vector<uint32_t> Na_want(4 * N_len, 7);
		for (auto& Na_row : Na_data) {
			for (size_t v = 0; v < N_len + 1; v++) {
				unsigned r = X_rng() % 11;
				Na_row[v] = Na_val[r < 3 ? r : r < 8 ? 2 - (r % 3) : r - 5];
			}
			// Rows start at an odd column, as a range of a row does
			Np_rows.push_back(Na_row.data() + 1);
			for (size_t v = 0; v < N_len; v++)
				if (Na_row[v + 1] >= 0 && Na_row[v + 1] <= 2)
					Na_want[4 * v + (size_t)Na_row[v + 1]]++;
		}
		std::vector<uint32_t> Na_got(4 * N_len, 7);
		countGenoClasses(Np_rows.data(), N_rows, N_len, Na_got.data());
		EXPECT_TRUE(Na_got == Na_want);
	}
}

// sample.maf: per sample, over every variant in the current coding, the
// homozygotes of allele 1 (major), heterozygotes, homozygotes of allele 2
// (minor) and the missing calls (a male's heterozygous X call included).
TEST(IOMaf, SampleTableCounts)
{
	const char* S_fam = "F A 0 0 1 -9\nF B 0 0 2 -9\n";
	const char* S_bim = "1 v1 0 10\n1 v2 0 20\nX v3 0 30\n1 v4 0 40\n";
	// v2: allele 2 (T) is the founders' major one and gets flipped
	const char* S_geno =
		"A A  G T  A C  0 0\n"
		"A C  T T  A C  A A\n";
	TempDir X_dir;
	auto Cp = inlineData({ "--freq", "ALL" }, S_fam, S_bim, S_geno);
	OutPrefix X_out(X_dir.file("res"));
	Cp->_freq();
	EXPECT_EQ(testutil::readFile(X_dir.file("res.sample.maf")),
		"FID\tIID\tN_AA\tN_Aa\tN_aa\tN_miss\n"
		"F\tA\t1\t1\t0\t2\n"
		"F\tB\t2\t2\t0\t0\n");
}

TEST(IOMaf, FiltersAndTheirTables)
{
	// --filmaf alone: kind "all", both tables, filtered on all-sample MAF
	{
		TempDir X_dir;
		auto Cp = qcfix::makeData({ "--filmaf", "[0,0.2]" }, qcfix::loadPed("qc"));
		OutPrefix X_out(X_dir.file("res"));
		Cp->_freq();
		EXPECT_TRUE(fileExists(X_dir.file("res.all.maf")));
		EXPECT_TRUE(fileExists(X_dir.file("res.sample.maf")));
		EXPECT_FALSE(fileExists(X_dir.file("res.founders.maf")));
		for (unsigned v = 0; v < Cp->N_vrt; v++) {
			SCOPED_TRACE(Cp->Xa_vrt[v].name);
			// the founder field now holds the all-sample frequency
			EXPECT_EQ(Cp->Xa_maf[v].R_maf, Cp->Xa_maf[v].R_allMaf);
			bool B_in = Cp->Xa_maf[v].R_allMaf >= 0.0 && Cp->Xa_maf[v].R_allMaf <= 0.2;
			EXPECT_EQ(Cp->Ba_vrtMark[v], B_in ? 16 : 0);
		}
		// rs2: 0.0909 among founders, 0.333 over all samples: kept
		EXPECT_EQ(Cp->Ba_vrtMark[1], 0);
	}
	// "blue" never filters on frequency
	{
		TempDir X_dir;
		auto Cp = qcfix::makeData({ "--freq", "blue", "--filmaf", "[0,0.5]" }, qcfix::loadPed("qc"));
		OutPrefix X_out(X_dir.file("res"));
		Cp->_freq();
		EXPECT_TRUE(fileExists(X_dir.file("res.founders.maf")));
		EXPECT_EQ(Cp->N_vrtMarked, 0u);
	}
	// Count and genotyping-rate filters; the first reason stays
	{
		TempDir X_dir;
		auto Cp = qcfix::makeData({ "--freq", "founder", "--incmac", "[5,100]", "--filgvar",
			"[0,0.9]" }, qcfix::loadPed("qc"));
		OutPrefix X_out(X_dir.file("res"));
		Cp->_freq();
		std::map<std::string, int> Xm;
		for (unsigned v = 0; v < Cp->N_vrt; v++)
			Xm[Cp->Xa_vrt[v].name] = Cp->Ba_vrtMark[v];
		// MAC over all samples: rs3 0, rs4 0 -> 14; more than half of rs6 is missing -> 15
		EXPECT_EQ(Xm["rs3"], 14);
		EXPECT_EQ(Xm["rs4"], 14);
		EXPECT_EQ(Xm["rs6"], 15);
		EXPECT_EQ(Xm["rs1"], 0);
		unsigned N_marked = 0;
		for (auto& X : Xm)
			N_marked += X.second ? 1 : 0;
		EXPECT_EQ(Cp->N_vrtMarked, N_marked);
	}
}

// Without any sample the variant genotyping rate is 0/0, which used to mark
// every variant under --incgvar: the filter is skipped with a note instead.
TEST(IOMaf, VariantRateFilterWithoutSamples)
{
	TempDir X_dir;
	qcfix::xTexts X = qcfix::loadPed("qc");
	X.S_fam.clear();
	X.S_geno.clear();
	auto Cp = qcfix::makeData({ "--freq", "founder", "--incgvar", "[0.5,1]" }, X);
	ASSERT_EQ(Cp->N_sample, 0u);
	OutPrefix X_out(X_dir.file("res"));
	testing::internal::CaptureStderr();
	Cp->_freq();
	EXPECT_THAT(testing::internal::GetCapturedStderr(),
		HasSubstr("No sample left, the variant genotyping-rate filter is skipped"));
	EXPECT_EQ(Cp->N_vrtMarked, 0u);
}

TEST(IOMaf, FailuresHalt)
{
	EXPECT_EXIT(
		{
			auto Cp = qcfix::makeData({ "--freq", "some" }, qcfix::loadPed("qc"));
			Cp->_freq();
		},
		ExitedWithCode(1), HasSubstr("Invalid option parameter [some] for --freq"));
	EXPECT_EXIT(
		{
			auto Cp = qcfix::makeData({}, qcfix::loadPed("qc"));
			Cp->B_mafFinal = 1;
			Cp->getMAF();
		},
		ExitedWithCode(1), HasSubstr("SYSERR: MAF computed but the pointer is NULL!"));
	// The thread body refuses to run outside a pass started by getMAF
	auto Cp = qcfix::makeData({}, qcfix::loadPed("qc"));
	xRangeSlot X_slot = { 0, Cp->N_vrt, 0 };
	EXPECT_EQ(mafCalc(0, Cp.get(), &X_slot, nullptr), 1);
}

TEST(IOMaf, PredefinedFrequencies)
{
	TempDir X_dir;
	testutil::writeFile(X_dir.file("pre.txt"), "rs1 0.25\nrs2\t0.5\n");
	auto Cp = inlineData({}, "F A 0 0 1 -9\n", "1 rs1 0 1\n1 rs2 0 2\n", "A A  C C\n");
	Cp->_loadPreFreq(X_dir.file("pre.txt").c_str());
	_xMaf* Xa = Cp->getMAF();
	EXPECT_EQ(Xa[0].R_maf, 0.25);
	EXPECT_EQ(Xa[0].R_allMaf, 0.25);
	EXPECT_EQ(Xa[1].R_maf, 0.5);

	testutil::writeFile(X_dir.file("bad.txt"), "rs1 0.25\n  \n");
	EXPECT_EXIT(Cp->_loadPreFreq(X_dir.file("bad.txt").c_str()), ExitedWithCode(1),
		HasSubstr("have invalid data [  ] in line [2]"));
	testutil::writeFile(X_dir.file("part.txt"), "rs1 0.25\n");
	EXPECT_EXIT(
		{
			auto Cp2 = inlineData({}, "F A 0 0 1 -9\n", "1 rs1 0 1\n1 rs2 0 2\n", "A A  C C\n");
			Cp2->_loadPreFreq(X_dir.file("part.txt").c_str());
			Cp2->getMAF();
		},
		ExitedWithCode(1), HasSubstr("Pre-defined MAF of variant [rs2] is not exists!"));
}

// A dataset of dosages instead of genotype bytes: the same sums over real
// values (-9 missing), reversed as 2 - x; without either array the run stops.
TEST(IOMaf, DosagePath)
{
	auto Cp = inlineData({}, "F A 0 0 1 -9\nF B 0 0 2 -9\nF C A B 2 -9\n", "1 v1 0 1\n1 v2 0 2\n",
		"A A  A A\nA A  A A\nA A  A A\n");
	Cp->releaseGenoRows();
	Cp->Ra_dosage = new float*[3];
	const float Ra_d[3][2] = { { 1.8f, 0.2f }, { 1.6f, -9.0f }, { 0.1f, 0.4f } };
	for (int i = 0; i < 3; i++)
		Cp->Ra_dosage[i] = (float*)_sseAlloc(2, sizeof(float), "test", __FILE__, __LINE__);
	for (int i = 0; i < 3; i++)
		for (int v = 0; v < 2; v++)
			Cp->Ra_dosage[i][v] = Ra_d[i][v];
	_xMaf* Xa = Cp->getMAF();
	// v1: founders 3.4 of 4 -> flipped to 0.6 of 4 (rounded count 1)
	EXPECT_EQ(Xa[0].B_flipped, 1);
	EXPECT_NEAR(Xa[0].R_maf, 0.15, 1e-6);
	EXPECT_NEAR(Xa[0].R_allMaf, 1.0 - 3.5 / 6.0, 1e-6);
	EXPECT_EQ(Xa[0].N_minor, 1u);
	EXPECT_NEAR(Cp->Ra_dosage[2][0], 1.9f, 1e-6);
	// v2: one founder typed (0.2 of 2), all 0.6 of 4
	EXPECT_EQ(Xa[1].B_flipped, 0);
	EXPECT_NEAR(Xa[1].R_maf, 0.1, 1e-6);
	EXPECT_EQ(Xa[1].N_allele, 4u);
	EXPECT_EQ(Cp->Ra_dosage[1][1], -9.0f);

	Cp->B_mafFinal = 0;
	deallocMatrix(Cp->Ra_dosage, Cp->N_sample, (void*)1);
	Cp->Ra_dosage = nullptr;
	EXPECT_EXIT(Cp->getMAF(), ExitedWithCode(1),
		HasSubstr("SYSERR: Input is not dosage/expression but genotype data is missing!"));
}

// Call-rate counts of the final genotypes, sixteen columns at a time with
// byte tallies emptied every 255 rows: against a plain count on 600 samples
// (more than two flushes) and a width that leaves a tail of columns.
TEST(IOMaf, MissingCountsPerSampleAndVariant)
{
	const unsigned N_S = 600, N_V = 37;
	std::string S_fam, S_bim, S_geno;
	for (unsigned v = 0; v < N_V; v++)
		S_bim += "1 v" + std::to_string(v) + " 0 " + std::to_string(v + 1) + "\n";
	uint32_t N_state = 7;
	for (unsigned i = 0; i < N_S; i++) {
		S_fam += "f" + std::to_string(i) + " s" + std::to_string(i) + " 0 0 1 1\n";
		for (unsigned v = 0; v < N_V; v++) {
			N_state = N_state * 1103515245u + 12345u;
			unsigned N_r = (N_state >> 16) % 5;
			// Variant 3 is missing everywhere, sample 5 everywhere
			if (v == 3 || i == 5)
				N_r = 0;
			S_geno += N_r == 0 ? "0 0 " : N_r == 1 ? "A A " : N_r == 2 ? "A C " : "C C ";
		}
		S_geno += "\n";
	}
	auto Cp = qcfix::makeData({ "--nodata" }, { S_fam, S_bim, S_geno });
	ASSERT_EQ(Cp->N_sample, N_S);
	ASSERT_EQ(Cp->N_vrt, N_V);
	std::vector<uint64_t> Na_samp(N_S, 0), Na_vrt(N_V, 0), Na_wantS(N_S, 0), Na_wantV(N_V, 0);
	for (unsigned i = 0; i < N_S; i++)
		for (unsigned v = 0; v < N_V; v++)
			if (Cp->Na_data[i][v] < 0) {
				Na_wantS[i]++;
				Na_wantV[v]++;
			}
	countMissing(Cp.get(), Na_samp, Na_vrt);
	EXPECT_EQ(Na_samp, Na_wantS);
	EXPECT_EQ(Na_vrt, Na_wantV);
	EXPECT_EQ(Na_vrt[3], N_S);
	EXPECT_EQ(Na_samp[5], N_V);

	// The records stand in for the count only while the reader's stamp
	// matches the matrix, its shape and total, and they add up to the total
	uint64_t N_total = 0;
	for (unsigned i = 0; i < N_S; i++) {
		Cp->Xa_sample[i]->N_missGeno = (unsigned)Na_wantS[i];
		N_total += Na_wantS[i];
	}
	for (unsigned v = 0; v < N_V; v++)
		Cp->Xa_vrt[v].nmis = (unsigned)Na_wantV[v];
	Cp->N_missGeno = N_total;
	const cIO::xMissStamp X_ok = { Cp->Na_data, N_S, N_V, N_total };
	signed char* Np_other[1] = { nullptr };
	struct {
		const char* S_case;
		cIO::xMissStamp X_stamp;
		int N_sampDelta;  // added to sample 0's record
		bool B_taken;
	} Xa_case[] = {
		{ "matching", X_ok, 0, true },
		{ "no stamp", cIO::xMissStamp(), 0, false },
		{ "another matrix", { Np_other, N_S, N_V, N_total }, 0, false },
		{ "fewer samples", { Cp->Na_data, N_S - 1, N_V, N_total }, 0, false },
		{ "fewer variants", { Cp->Na_data, N_S, N_V - 1, N_total }, 0, false },
		{ "another total", { Cp->Na_data, N_S, N_V, N_total + 1 }, 0, false },
		{ "records off", X_ok, 1, false },
	};
	for (const auto& X : Xa_case) {
		Cp->X_missStamp = X.X_stamp;
		Cp->Xa_sample[0]->N_missGeno += X.N_sampDelta;
		std::vector<uint64_t> Na_s(N_S, 0), Na_v(N_V, 0);
		EXPECT_EQ(missingFromRecords(Cp.get(), Na_s, Na_v), X.B_taken) << X.S_case;
		EXPECT_EQ(Na_s, X.B_taken ? Na_wantS : std::vector<uint64_t>(N_S, 0)) << X.S_case;
		EXPECT_EQ(Na_v, X.B_taken ? Na_wantV : std::vector<uint64_t>(N_V, 0)) << X.S_case;
		Cp->Xa_sample[0]->N_missGeno -= X.N_sampDelta;
	}
}
