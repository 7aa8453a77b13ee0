// The files of --makecor: every layout against the expected files of
// tests/data/corr/export (make_golden.py) for one and for three samples,
// plain and with --gz; the choice of layout and file name; the exclusive
// options; the identity of --indep; --founderonly; the GCTA files as plink1.9
// read them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/relatedness/corr.h"
#include "analyses/family/fam.h"
#include "analyses/relatedness/ppp.h"
#include "dataset/io.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "core/worker.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "utils/linalg/matrix.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::cMemReader;
using testutil::OutPrefix;
using testutil::TempDir;

namespace {

typedef std::vector<std::string> xArgs;
// Written file name (after the prefix) -> expected file in the data folder.
typedef std::map<std::string, std::string> xExpect;

const double NAN_CELL = std::nan("");

std::string goldenPath(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/corr/export/" + S_name;
}

// A matrix and its pair counts as the analysis would hold them, over the
// samples of a FAM text (each sample with two variants of genotypes).
struct xFixture {
	std::string S_fam;
	std::vector<std::vector<double> > Raa_mat;
	std::vector<std::vector<uint32_t> > Naa_cnt;
};

// The upper triangle holds values and counts that the lower-triangle layouts
// must never print. The count 3000000000 is above 2^31 - 1: it must print as
// the unsigned count it is, never as a negative number.
const xFixture N3 = { "F1 s1 0 0 1 1\nF1 s2 0 0 2 1\nF2 s3 0 0 1 2\n",
	{ { 1.0123456789012, 7.5, -8.5 }, { 0.1, 0.987654321, 6.25 }, { -0.0333333333333, NAN_CELL, 1.5e-5 } },
	{ { 1000, 9, 9 }, { 998, 1001, 9 }, { 3000000000u, 0, 1002 } } };
const xFixture N1 = { "F9 solo 0 0 1 1\n", { { 0.75 } }, { { 42 } } };
// s1 related to both others above 0.25.
const xFixture PLINK = { N3.S_fam, { { 1.0123, 0, 0 }, { 0.3, 0.9876, 0 }, { 0.28, 0.0078, 1.05 } },
	{ { 100, 0, 0 }, { 99, 101, 0 }, { 98, 97, 102 } } };
// The samples of N3 as founders, with a child among them.
const std::string S_FAM_FOUNDERS = "F1 s1 0 0 1 1\nF1 s2 0 0 2 1\nF1 k1 s1 s2 1 2\nF2 s3 0 0 1 2\n";

qcfix::xTexts texts(const std::string& S_fam)
{
	qcfix::xTexts X;
	X.S_fam = S_fam;
	X.S_bim = "1 v1 0 100\n1 v2 0 200\n";
	const char* const Sa_geno[] = { "A C A A\n", "A A C C\n", "C C A C\n", "A C A C\n" };
	size_t N_line = 0;
	for (char c : S_fam)
		if (c == '\n') X.S_geno += Sa_geno[N_line++ % 4];
	return X;
}

// The dataset, family structure, founder frequencies and the analysis as the
// driver makes them, the analysis filled with the fixture (the identity of
// --indep is left as it is).
struct xRun : qcfix::xPPPRun {
	std::unique_ptr<cCorrAnalysis> Cp_corr;

	xRun(const xArgs& Sa_args, const std::string& S_fam, const xFixture* Xp_fix)
		: qcfix::xPPPRun(Sa_args, texts(S_fam))
	{
		Cp_corr.reset(new cCorrAnalysis(Cp_io.get(), Cp_ppp.get()));
		if (!Xp_fix)
			return;
		const uint32_t n = Cp_corr->N_corSample;
		EXPECT_EQ(n, Xp_fix->Raa_mat.size());
		double** Ra = Cp_corr->Cp_corMat->get();
		for (uint32_t i = 0; i < n; i++)
			for (uint32_t j = 0; j < n; j++) {
				Ra[i][j] = Xp_fix->Raa_mat[i][j];
				Cp_corr->Na_corN[i][j] = Xp_fix->Naa_cnt[i][j];
			}
	}
};

// The files of the folder that carry the prefix "t.", without it.
std::set<std::string> writtenFiles(const TempDir& X_dir)
{
	std::set<std::string> Sa;
	for (const auto& X_ent : std::filesystem::directory_iterator(X_dir.path())) {
		std::string S_name = X_ent.path().filename().string();
		if (S_name.compare(0, 2, "t.") == 0)
			Sa.insert(S_name.substr(2));
	}
	return Sa;
}

// Exports the fixture with the options and compares every written file with
// its expected file; binary files stay plain with --gz, text files are
// compressed.
void checkExport(const xArgs& Sa_args, const std::string& S_fam, const xFixture* Xp_fix, const xExpect& X_exp)
{
	SCOPED_TRACE(::testing::PrintToString(Sa_args));
	TempDir X_dir;
	{
		xRun X(Sa_args, S_fam, Xp_fix);
		OutPrefix X_out(X_dir.file("t"));
		X.Cp_corr->_export();
	}
	std::set<std::string> Sa_want;
	for (const auto& X_pair : X_exp)
		Sa_want.insert(X_pair.first);
	EXPECT_EQ(writtenFiles(X_dir), Sa_want);
	const bool B_gz = OPTION()->B_gz == 1;
	for (const auto& X_pair : X_exp) {
		SCOPED_TRACE(X_pair.first);
		std::string S_path = X_dir.file("t." + X_pair.first);
		bool B_binary = X_pair.first == "kin" || X_pair.first == "grm.bin";
		EXPECT_EQ(testutil::isGzip(S_path), B_gz && !B_binary);
		EXPECT_EQ(testutil::readFile(S_path), testutil::readRaw(goldenPath(X_pair.second)));
	}
}

xExpect gcta(const std::string& S_fix)
{
	return { { "grm.bin", S_fix + ".grm.bin" }, { "grm.N", S_fix + ".grm.N" }, { "grm.id", S_fix + ".grm.id" } };
}

} // namespace

// Every layout for three samples and for one, plain and with --gz.
TEST(CorrExport, LayoutsMatchExpectedFiles)
{
	const struct {
		const char* S_fix;
		const xFixture* Xp_fix;
	} Xa_fix[] = { { "n3", &N3 }, { "n1", &N1 } };
	for (const auto& F : Xa_fix) {
		const std::string S = F.S_fix;
		const struct {
			xArgs Sa_args;
			xExpect X_exp;
		} Xa_case[] = {
			{ { "--makecor", "pair" }, { { "empi.cor", S + ".pair" } } },
			{ { "--makecor", "epacts" }, { { "kin", S + ".kin" } } },
			{ { "--makecor", "gcta" }, gcta(S) },
			{ { "--makecor", "rvtests" }, { { "empi.cor", S + ".rvtests" } } },
			{ { "--makecor" }, { { "empi.cor", S + ".square" } } },
		};
		for (const auto& C : Xa_case)
			for (bool B_gz : { false, true }) {
				xArgs Sa_args = C.Sa_args;
				if (B_gz) Sa_args.push_back("--gz");
				checkExport(Sa_args, F.Xp_fix->S_fam, F.Xp_fix, C.X_exp);
			}
	}
}

// The layout from the switches and the --makecor value (any case), the file
// name from the first estimator switch, and nothing without --makecor.
TEST(CorrExport, LayoutAndFileNameChoice)
{
	const struct {
		xArgs Sa_args;
		xExpect X_exp;
	} Xa_case[] = {
		{ {}, {} },
		{ { "--corpair" }, {} },
		{ { "--corgrm", "--corepacts" }, {} },
		{ { "--makecor", "PAIR" }, { { "empi.cor", "n3.pair" } } },
		{ { "--makecor", "Gcta" }, gcta("n3") },
		{ { "--makecor", "EpActs" }, { { "kin", "n3.kin" } } },
		{ { "--makecor", "RVTESTS" }, { { "empi.cor", "n3.rvtests" } } },
		{ { "--makecor", "foo" }, { { "empi.cor", "n3.square" } } },
		{ { "--makecor", "default" }, { { "empi.cor", "n3.square" } } },
		// The switches come before the value, --corpair first
		{ { "--makecor", "gcta", "--corpair" }, { { "empi.cor", "n3.pair" } } },
		{ { "--makecor", "gcta", "--corepacts" }, { { "kin", "n3.kin" } } },
		{ { "--makecor", "--corgrm" }, gcta("n3") },
		{ { "--makecor", "pair", "--corgrm" }, { { "empi.cor", "n3.pair" } } },
		{ { "--makecor", "rvtests", "--corgrm" }, gcta("n3") },
		// Binary and GCTA names never change with the estimator
		{ { "--makecor", "epacts", "--ibs" }, { { "kin", "n3.kin" } } },
		{ { "--makecor", "pair", "--ibs", "--medcor" }, { { "ibs.cor", "n3.pair" } } },
		{ { "--makecor", "pair", "--medcor", "--ktau" }, { { "empi.med.cor", "n3.pair" } } },
		{ { "--makecor", "--ktau", "--empktau" }, { { "ktau.cor", "n3.square" } } },
		{ { "--makecor", "rvtests", "--empktau", "--corpearson" }, { { "empi.ktau.cor", "n3.rvtests" } } },
		{ { "--makecor", "--corpearson" }, { { "pearson.cor", "n3.square" } } },
	};
	for (const auto& C : Xa_case)
		checkExport(C.Sa_args, N3.S_fam, &N3, C.X_exp);
}

TEST(CorrExportDeathTest, PairedExcludesGctaAndEpacts)
{
	for (const xArgs& Sa_args : { xArgs{ "--makecor", "--corpair", "--corgrm" },
			 xArgs{ "--makecor", "foo", "--corpair", "--corepacts" } }) {
		SCOPED_TRACE(::testing::PrintToString(Sa_args));
		TempDir X_dir;
		EXPECT_EXIT(
			{
				xRun X(Sa_args, N3.S_fam, &N3);
				OutPrefix X_out(X_dir.file("t"));
				X.Cp_corr->_export();
			},
			ExitedWithCode(1),
			HasSubstr("[--corpair] option and [--corgrm/--corepacts] option are mutually exclusive!"));
		EXPECT_TRUE(writtenFiles(X_dir).empty());
	}
}

// --indep: the identity in every layout, zero counts in "grm.N", the
// dataset's size in the paired count column.
TEST(CorrExport, IndependentSamplesWriteTheIdentity)
{
	const struct {
		xArgs Sa_args;
		xExpect X_exp;
	} Xa_case[] = {
		{ { "--makecor", "pair" }, { { "empi.cor", "n3_indep.pair" } } },
		{ { "--makecor", "epacts" }, { { "kin", "n3_indep.kin" } } },
		{ { "--makecor", "gcta" },
			{ { "grm.bin", "n3_indep.grm.bin" }, { "grm.N", "n3_indep.grm.N" }, { "grm.id", "n3.grm.id" } } },
		{ { "--makecor", "rvtests" }, { { "empi.cor", "n3_indep.rvtests" } } },
		{ { "--makecor" }, { { "empi.cor", "n3_indep.square" } } },
	};
	for (const auto& C : Xa_case)
		for (bool B_gz : { false, true }) {
			xArgs Sa_args = C.Sa_args;
			Sa_args.push_back("--indep");
			if (B_gz) Sa_args.push_back("--gz");
			checkExport(Sa_args, N3.S_fam, nullptr, C.X_exp);
		}
}

// --founderonly: the founders in matrix order, named by their own IDs; with
// --indep the count column still holds the size of the whole dataset.
TEST(CorrExport, FoundersOnly)
{
	{
		xRun X({ "--founderonly" }, S_FAM_FOUNDERS, nullptr);
		ASSERT_EQ(X.Cp_io->N_sample, 4u);
		std::vector<std::string> Sa_iid;
		for (xSample* Xp : X.Cp_corr->Xa_corSample)
			Sa_iid.push_back(Xp->S_IID);
		ASSERT_EQ(Sa_iid, (std::vector<std::string>{ "s1", "s2", "s3" }));
	}
	checkExport({ "--makecor", "pair", "--founderonly" }, S_FAM_FOUNDERS, &N3, { { "empi.cor", "n3.pair" } });
	checkExport({ "--makecor", "gcta", "--founderonly" }, S_FAM_FOUNDERS, &N3, gcta("n3"));
	checkExport({ "--makecor", "pair", "--founderonly", "--indep" }, S_FAM_FOUNDERS, nullptr,
		{ { "empi.cor", "n3_indep_fo.pair" } });
}

// The GCTA files of the PLINK fixture are the files plink1.9 read
// (tests/data/corr/export/README.md); with --rel-cutoff 0.25 it kept the
// samples left after dropping the one related to most others above 0.25 in
// the matrix put in here.
TEST(CorrExport, GctaFilesAsPlinkReadThem)
{
	checkExport({ "--makecor", "gcta" }, PLINK.S_fam, &PLINK, gcta("plink"));

	const size_t n = PLINK.Raa_mat.size();
	size_t N_drop = 0, N_most = 0;
	for (size_t i = 0; i < n; i++) {
		size_t N_rel = 0;
		for (size_t j = 0; j < n; j++)
			if (j != i && PLINK.Raa_mat[std::max(i, j)][std::min(i, j)] > 0.25) N_rel++;
		if (N_rel > N_most) N_most = N_rel, N_drop = i;
	}
	ASSERT_EQ(N_most, 2u);
	std::string S_kept;
	const char* const Sa_line[] = { "F1\ts1\n", "F1\ts2\n", "F2\ts3\n" };
	for (size_t i = 0; i < n; i++)
		if (i != N_drop) S_kept += Sa_line[i];
	EXPECT_EQ(testutil::readRaw(goldenPath("plink_out.grm.id")), S_kept);
}

// The square layout of a matrix of 150 samples (more rows than one chunk of
// formatted text) holds the bytes of the general matrix writer with ten
// digits, on the calling thread and on pools of 2 and 8 threads (and 3 and 8
// threads compressed): values that
// round half-way at the tenth digit, the smallest and largest doubles,
// negative zero, infinities and NaN.
TEST(CorrExport, SquareEqualsTheMatrixWriter)
{
	const uint32_t n = 150;
	xFixture X_fix;
	for (uint32_t i = 0; i < n; i++)
		X_fix.S_fam += "F" + std::to_string(i) + " s" + std::to_string(i) + " 0 0 1 1\n";
	const double Ra_odd[] = { 1.00000000005e11, 1.00000000015e11, 123456789012.5, -0.0, 5e-324,
		2.2250738585072014e-308, 1.7976931348623157e308, HUGE_VAL, -HUGE_VAL, NAN_CELL, 1.0 / 3.0,
		-2.5e-7 };
	std::mt19937 X_gen(99);
	std::uniform_real_distribution<double> X_unif(-1.0, 1.0);
	X_fix.Raa_mat.assign(n, std::vector<double>(n));
	X_fix.Naa_cnt.assign(n, std::vector<uint32_t>(n, 1));
	for (uint32_t i = 0; i < n; i++)
		for (uint32_t j = 0; j < n; j++)
			X_fix.Raa_mat[i][j] = (i * n + j) % 17 == 0
				? Ra_odd[(i * n + j) / 17 % (sizeof(Ra_odd) / sizeof(Ra_odd[0]))]
				: X_unif(X_gen) * std::pow(10.0, (int)((i + j) % 9) - 4);
	TempDir X_dir;
	std::string S_ref;
	// With --gz the writes are slower than the formatting: the ring of chunks
	// fills and threads wait for a free buffer
	for (auto X_case : { std::make_pair(1, false), std::make_pair(2, false),
			std::make_pair(8, false), std::make_pair(3, true), std::make_pair(8, true) }) {
		const int T = X_case.first;
		SCOPED_TRACE("threads " + std::to_string(T) + (X_case.second ? " --gz" : ""));
		xArgs Sa_args = { "--makecor", "--thread", std::to_string(T) };
		if (X_case.second)
			Sa_args.push_back("--gz");
		xRun X(Sa_args, X_fix.S_fam, &X_fix);
		if (T > 1)
			WORKER()->init(T);
		{
			OutPrefix X_out(X_dir.file("t" + std::to_string(T)));
			X.Cp_corr->_export();
			if (T == 1) {
				std::vector<std::string> Sa_head;
				for (uint32_t i = 0; i < n; i++)
					Sa_head.push_back("s" + std::to_string(i));
				X.Cp_corr->Cp_corMat->file("ref.cor", &Sa_head, 10);
				S_ref = testutil::readFile(X_dir.file("t1.ref.cor"));
			}
		}
		WORKER()->clear();
		// (not EXPECT_EQ: a failure would print both files)
		std::string S_file = X_dir.file("t" + std::to_string(T) + ".empi.cor");
		EXPECT_EQ(testutil::isGzip(S_file), X_case.second);
		EXPECT_TRUE(testutil::readFile(S_file) == S_ref);
	}
	// The half-way cases rounded to the even digit
	EXPECT_NE(S_ref.find("\t1.0000000000e+11\t"), std::string::npos);
	EXPECT_NE(S_ref.find("\t1.0000000002e+11\t"), std::string::npos);
	EXPECT_NE(S_ref.find("\t-0.0000000000e+00\t"), std::string::npos);
}
