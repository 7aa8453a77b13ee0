// The dosage value distribution files written from a hand-made dosage
// matrix: bins of 0.001 (rounding of positive and negative values), the
// per-sample header and lines, the whole-dataset lines, missing values, gzip
// output, the dataset without a value range and the halts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dataset/io.h"
#include "core/option.h"
#include "input/dosage.h"
#include "support/testutil.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::Contains;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testutil::OutPrefix;
using testutil::TempDir;

namespace {

const float NA = -9.0f;

// A loaded dosage dataset: samples F<i>:I<i>, one row of values each.
struct DosageSet : public cIO {
	std::vector<xSample> Xa_rec;

	DosageSet(const std::vector<std::vector<float> >& Rv_rows, char B_full)
	{
		N_sample = (unsigned)Rv_rows.size();
		N_vrt = Rv_rows.empty() ? 0 : (unsigned)Rv_rows[0].size();
		B_fullGeno = B_full;
		Xa_rec.resize(N_sample);
		Ra_dosage = _newZeroArray<float*>(N_sample, "DosageSet", "test", __LINE__);
		for (unsigned i = 0; i < N_sample; i++) {
			Xa_rec[i].S_FID = "F" + std::to_string(i + 1);
			Xa_rec[i].S_IID = "I" + std::to_string(i + 1);
			Xa_rec[i].N_idx = (int)i;
			Xa_sample.push_back(&Xa_rec[i]);
			Ra_dosage[i] = (float*)_sseAlloc(N_vrt, sizeof(float), "DosageSet", "test", __LINE__);
			for (unsigned j = 0; j < N_vrt; j++)
				Ra_dosage[i][j] = Rv_rows[i][j];
		}
	}
	const char* getFormat() override { return "io.test"; }
};

struct GzGuard {
	int B_gz = OPTION()->B_gz;
	~GzGuard() { OPTION()->B_gz = B_gz; }
};

bool exists(const std::string& S_path)
{
	struct stat X_st;
	return stat(S_path.c_str(), &X_st) == 0;
}

std::vector<std::string> split(const std::string& S, char C_sep)
{
	std::vector<std::string> Sa;
	std::istringstream X_in(S);
	for (std::string S_tok; std::getline(X_in, S_tok, C_sep);)
		Sa.push_back(S_tok);
	return Sa;
}

} // namespace

TEST(DosageDist, BinsAndFilesByValueSet)
{
	GzGuard X_gz;
	struct {
		const char* S_what;
		std::vector<std::vector<float> > Rv_rows;
		char B_full;
		double R_min, R_max;
		int B_gz;
		const char* S_sample;
		const char* S_entire;
	} Xa_case[] = {
		// v x 1000 + 0.5 truncated: 1.9 -> 1, 2.1 -> 2
		{ "positive", { { 0.0014f, 0.0016f } }, 1, 0.0014, 0.0016, 0,
			"0.001\t0.002\nF1:I1\t1\t1\n",
			"0.001\t1\n0.002\t1\n" },
		// truncation toward zero: 0.1 -> 0, -0.1 -> 0, -1.1 -> -1
		{ "negative", { { -0.0004f, -0.0006f, -0.0016f } }, 1, -0.0016, -0.0004, 0,
			"-0.001\t0\nF1:I1\t1\t2\n",
			"-0.001\t1\n0\t2\n" },
		// -9 counted nowhere; every sample's counts start again from zero
		{ "missing", { { 0.001f, NA, 0.002f }, { NA, NA, 0.001f }, { NA, NA, NA } }, 0, 0.001,
			0.002, 0,
			"0.001\t0.002\nF1:I1\t1\t1\nF2:I2\t1\t0\nF3:I3\t0\t0\n",
			"0.001\t2\n0.002\t1\n" },
		{ "gzip", { { 1.5f, 0.5f }, { 1.5f, 1.501f } }, 1, 0.5, 1.501, 1,
			nullptr, nullptr },
	};
	for (const auto& X_c : Xa_case) {
		SCOPED_TRACE(X_c.S_what);
		TempDir X_dir;
		OutPrefix X_out(X_dir.file("run"));
		OPTION()->B_gz = X_c.B_gz;
		DosageSet C_set(X_c.Rv_rows, X_c.B_full);
		exportDosageDist(&C_set, X_c.R_min, X_c.R_max);

		std::string S_samp = X_dir.file("run.sample.dist.dsg");
		std::string S_ent = X_dir.file("run.entire.dist.dsg");
		EXPECT_EQ(testutil::isGzip(S_samp), X_c.B_gz != 0);
		EXPECT_EQ(testutil::isGzip(S_ent), X_c.B_gz != 0);
		if (X_c.S_sample) {
			EXPECT_EQ(testutil::readFile(S_samp), X_c.S_sample);
			EXPECT_EQ(testutil::readFile(S_ent), X_c.S_entire);
		} else {
			// 1002 bins from 0.5 to 1.501
			std::vector<std::string> Sa_lines = split(testutil::readFile(S_samp), '\n');
			ASSERT_EQ(Sa_lines.size(), 3u);
			std::vector<std::string> Sa_head = split(Sa_lines[0], '\t');
			ASSERT_EQ(Sa_head.size(), 1002u);
			EXPECT_EQ(Sa_head[0], "0.5");
			EXPECT_EQ(Sa_head[1001], "1.501");
			std::vector<std::string> Sa_i2 = split(Sa_lines[2], '\t');
			ASSERT_EQ(Sa_i2.size(), 1003u);
			EXPECT_EQ(Sa_i2[0], "F2:I2");
			EXPECT_EQ(Sa_i2[1001], "1");
			EXPECT_EQ(Sa_i2[1002], "1");
			std::vector<std::string> Sa_ent = split(testutil::readFile(S_ent), '\n');
			ASSERT_EQ(Sa_ent.size(), 1002u);
			EXPECT_EQ(Sa_ent[0], "0.5\t1");
			EXPECT_EQ(Sa_ent[1000], "1.5\t2");
			EXPECT_EQ(Sa_ent[1001], "1.501\t1");
		}
	}
}

// Values 0 to 2: 2001 bins, a header of 2001 values from 0 to 2 and 2001
// whole-dataset lines, with the notices naming both files.
TEST(DosageDist, ZeroToTwoGives2001Bins)
{
	TempDir X_dir;
	std::string S_pre = X_dir.file("run");
	OutPrefix X_out(S_pre);
	DosageSet C_set({ { 0.0f, 1.0f, 2.0f, 1.234f }, { 2.0f, 2.0f, 0.0f, NA } }, 0);
	testutil::LogCapture X_log(X_dir.file("run.log"));
	exportDosageDist(&C_set, 0.0, 2.0);
	std::vector<std::string> Sa_log = X_log.lines();
	EXPECT_THAT(Sa_log, Contains(HasSubstr("[" + S_pre + ".entire.dist.dsg] that contains "
		"entire distribution")));
	EXPECT_THAT(Sa_log, Contains(HasSubstr("Sample-wise dosage value distribution is exported "
		"to [" + S_pre + ".sample.dist.dsg]")));
	EXPECT_THAT(Sa_log, Contains(HasSubstr("Entire dosage value distribution is exported to [" +
		S_pre + ".entire.dist.dsg]")));

	std::vector<std::string> Sa_samp = split(testutil::readFile(S_pre + ".sample.dist.dsg"), '\n');
	ASSERT_EQ(Sa_samp.size(), 3u);
	std::vector<std::string> Sa_head = split(Sa_samp[0], '\t');
	ASSERT_EQ(Sa_head.size(), 2001u);
	std::vector<std::string> Sa_ent = split(testutil::readFile(S_pre + ".entire.dist.dsg"), '\n');
	ASSERT_EQ(Sa_ent.size(), 2001u);
	struct { size_t N_bin; const char* S_value; const char* S_count; } Xa_bin[] = {
		{ 0, "0", "2" }, { 1, "0.001", "0" }, { 999, "0.999", "0" }, { 1000, "1", "1" },
		{ 1234, "1.234", "1" }, { 2000, "2", "3" },
	};
	for (const auto& X_b : Xa_bin) {
		EXPECT_EQ(Sa_head[X_b.N_bin], X_b.S_value) << X_b.N_bin;
		EXPECT_EQ(Sa_ent[X_b.N_bin], std::string(X_b.S_value) + "\t" + X_b.S_count) << X_b.N_bin;
	}
	unsigned long long N_total = 0;
	for (const std::string& S : Sa_ent)
		N_total += std::stoull(split(S, '\t')[1]);
	EXPECT_EQ(N_total, 7u);  // 8 values, one missing
	std::vector<std::string> Sa_i2 = split(Sa_samp[2], '\t');
	ASSERT_EQ(Sa_i2.size(), 2002u);
	EXPECT_EQ(Sa_i2[0], "F2:I2");
	EXPECT_EQ(Sa_i2[1], "1");
	EXPECT_EQ(Sa_i2[2001], "2");
}

// Stored values from 0 to 2 in steps of 1/10,000, each as the smallest and
// largest value of its dataset, count in the one bin of their range: every
// value whose double and float fall in different bins (994 of the 20,001)
// and every 50th of the others. Prevents the halt "outside the range" on
// ordinary data: the range was binned as a double and the values as the
// floats of the matrix (0.0025 in bin 3, 0.0025f in bin 2).
TEST(DosageDist, EveryStoredValueInItsOwnRange)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	testutil::LogCapture X_log(X_dir.file("run.log"));
	DosageSet C_set({ { 0.0f } }, 1);
	unsigned N_wrong = 0, N_split = 0;
	for (int k = 0; k <= 20000; k++) {
		const double R_v = k / 10000.0;  // the reader's range value of the stored k
		const bool B_split = std::trunc(R_v * 1000.0 + 0.5) !=
			std::trunc((double)(float)R_v * 1000.0 + 0.5);
		N_split += B_split;
		if (!B_split && k % 50)
			continue;
		C_set.Ra_dosage[0][0] = (float)R_v;
		exportDosageDist(&C_set, R_v, R_v);
		const std::string S_ent = testutil::readFile(X_dir.file("run.entire.dist.dsg"));
		if (S_ent.find('\n') + 1 != S_ent.size() || S_ent.compare(S_ent.size() - 3, 3, "\t1\n")) {
			ADD_FAILURE() << "value " << R_v << ": " << S_ent;
			if (++N_wrong == 5)
				break;
		}
	}
	EXPECT_EQ(N_split, 994u);
}

// Expression data keeps no range (999999 / -999999), nor does a dataset
// whose every value is missing. Prevents the empty range from turning into
// a negative bin count, read as a huge allocation: a NOTE, and no file.
TEST(DosageDist, NoValueRangeWritesNothing)
{
	struct { const char* S_what; std::vector<std::vector<float> > Rv_rows; } Xa_case[] = {
		{ "expression", { { 3.5f, 12.25f }, { -4.0f, 100.0f } } },
		{ "all missing", { { NA, NA }, { NA, NA } } },
	};
	for (const auto& X_c : Xa_case) {
		SCOPED_TRACE(X_c.S_what);
		TempDir X_dir;
		OutPrefix X_out(X_dir.file("run"));
		DosageSet C_set(X_c.Rv_rows, 0);
		testutil::LogCapture X_log(X_dir.file("run.log"));
		exportDosageDist(&C_set, 999999, -999999);
		EXPECT_THAT(X_log.lines(), Contains(MatchesRegex(".*NOTE.*No dosage value range.*not "
			"written.*")));
		EXPECT_FALSE(exists(X_dir.file("run.sample.dist.dsg")));
		EXPECT_FALSE(exists(X_dir.file("run.entire.dist.dsg")));
	}
}

TEST(DosageDist, Halts)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	DosageSet C_set({ { 0.5f, 1.0f } }, 1);
	// A range too wide for the bin arrays
	EXPECT_EXIT(exportDosageDist(&C_set, 0.0, 1e300), ExitedWithCode(1),
		MatchesRegex("(.|\n)*FAIL_MEMALLOC(.|\n)*Failed to allocate \\[[0-9]+\\] bytes from "
			"\\[input/dosage_dist\\] at \\[[0-9]+\\] line(.|\n)*"));
	// A value outside the given range would count past the arrays
	EXPECT_EXIT(exportDosageDist(&C_set, 0.5, 0.9), ExitedWithCode(1),
		HasSubstr("Dosage value [1] of sample [F1:I1] is outside the range [0.5 ~ 0.9]"));
}
