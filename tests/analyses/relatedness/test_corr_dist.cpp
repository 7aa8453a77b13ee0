// Sample-pair distribution callbacks, the symmetric product of standardised
// rows on the pool and on the calling thread, the division by pair counts,
// and the selection routines.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analyses/relatedness/corr_dist.h"
#include "core/common.h"
#include "app/init.h"
#include "core/option.h"
#include "core/simd.h"
#include "core/terminal.h"
#include "core/worker.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

// Found by argument lookup from the vector comparisons and gtest's printer.
namespace TORVEL {
static bool operator==(const xCorrRange& a, const xCorrRange& b)
{
	return a.N_first == b.N_first && a.N_last == b.N_last && a.N_zero == b.N_zero;
}

static void PrintTo(const xCorrRange& s, std::ostream* os)
{
	*os << "{" << s.N_first << "," << s.N_last << "," << s.N_zero << "}";
}
} // namespace TORVEL

namespace {

// A thread of the strided split that has no row.
const xCorrRange EMPTY = { 1, 0, 0 };

std::string joined(const std::vector<std::string>& Sa)
{
	std::string S;
	for (const std::string& s : Sa)
		S += s + "\n";
	return S;
}

// ---------------------------------------------------------------------------
// Callbacks driven directly.

// Every batch of forAllSample_corr for n rows and T threads, with slots S
// bytes apart; the answers to commands 5 and 2 must be 0.
std::vector<std::vector<unsigned>> streamBatches(xCorrJob& X_job, int T, unsigned N_sz)
{
	const size_t N_words = N_sz / sizeof(unsigned);
	std::vector<unsigned> Na_slot((size_t)T * N_words, 999);
	std::vector<std::vector<unsigned>> Naa_batch;
	forAllSample_corr(0, T, nullptr, 0, &X_job, nullptr);
	for (int N_guard = 0; N_guard < 1000; N_guard++) {
		int k = forAllSample_corr(1, T, Na_slot.data(), N_sz, &X_job, nullptr);
		if (k == 0)
			break;
		std::vector<unsigned> Na_batch;
		for (int i = 0; i < k; i++)
			Na_batch.push_back(Na_slot[(size_t)i * N_words]);
		Naa_batch.push_back(Na_batch);
		EXPECT_EQ(forAllSample_corr(5, k, Na_slot.data(), N_sz, &X_job, nullptr), 0);
	}
	EXPECT_EQ(forAllSample_corr(2, T, nullptr, 0, &X_job, nullptr), 0);
	return Naa_batch;
}

TEST(CorrDistStreaming, BatchesOfOneRowPerThread)
{
	// The counters as a terminal shows them
	setStderrTerminal(true);
	struct {
		unsigned n;
		int T;
		std::vector<std::vector<unsigned>> Naa_expect;
	} Xa_case[] = {
		{ 25, 4, { { 0, 1, 2, 3 }, { 4, 5, 6, 7 }, { 8, 9, 10, 11 }, { 12, 13, 14, 15 },
			{ 16, 17, 18, 19 }, { 20, 21, 22, 23 }, { 24 } } },
		{ 3, 4, { { 0, 1, 2 } } },
		{ 4, 4, { { 0, 1, 2, 3 } } },
		{ 2, 1, { { 0 }, { 1 } } },
		{ 0, 3, {} },
	};
	testutil::TempDir X_dir;
	for (auto& C : Xa_case) {
		SCOPED_TRACE("n=" + std::to_string(C.n) + " T=" + std::to_string(C.T));
		xCorrJob X_job;
		X_job.N_row = C.n;
		::testing::internal::CaptureStderr();
		EXPECT_EQ(streamBatches(X_job, C.T, sizeof(unsigned)), C.Naa_expect);
		::testing::internal::GetCapturedStderr();
		// Slots are placed by the slot size, not packed.
		EXPECT_EQ(streamBatches(X_job, C.T, 3 * sizeof(unsigned)), C.Naa_expect);
	}

	// Progress: terminal-only lines for the rows 0, 10 and 20; the closing
	// line also goes to the log.
	xCorrJob X_job;
	X_job.N_row = 25;
	testutil::LogCapture X_log(X_dir.file("run.log"));
	::testing::internal::CaptureStderr();
	streamBatches(X_job, 4, sizeof(unsigned));
	std::string S_err = ::testing::internal::GetCapturedStderr();
	std::string S_log = joined(X_log.lines());
	for (const char* S : { "10/25 samples processed\r", "20/25 samples processed\r",
		     "25/25 samples processed\n" })
		EXPECT_THAT(S_err, HasSubstr(S));
	// Rows 0, 10 and 20.
	size_t N_lines = 0;
	for (size_t p = S_err.find("0/25 samples processed\r"); p != std::string::npos;
	     p = S_err.find("0/25 samples processed\r", p + 1))
		N_lines++;
	EXPECT_EQ(N_lines, 3u);
	for (const char* S : { "4/25 samples processed", "21/25 samples processed", "24/25" })
		EXPECT_THAT(S_err, Not(HasSubstr(S)));
	EXPECT_THAT(S_log, HasSubstr("[forAllSample_corr] 25/25 samples processed\n"));
	EXPECT_THAT(S_log, Not(HasSubstr("10/25")));
}

// One run of the strided callback: the slots of its single batch (prefilled
// with garbage), checking the answers of every command on the way.
std::vector<xCorrRange> stridedShares(xCorrJob& X_job, int T)
{
	std::vector<xCorrRange> Xa_slot((size_t)T, xCorrRange{ 777, 777, 777 });
	const unsigned N_sz = sizeof(xCorrRange);
	forAllSample_corrsym_equal(0, T, nullptr, 0, &X_job, nullptr);
	int k = forAllSample_corrsym_equal(1, T, Xa_slot.data(), N_sz, &X_job, nullptr);
	EXPECT_EQ(k, T);
	EXPECT_EQ(forAllSample_corrsym_equal(5, k, Xa_slot.data(), N_sz, &X_job, nullptr), 0);
	EXPECT_EQ(forAllSample_corrsym_equal(1, T, Xa_slot.data(), N_sz, &X_job, nullptr), 0);
	EXPECT_EQ(forAllSample_corrsym_equal(2, T, nullptr, 0, &X_job, nullptr), 0);
	return Xa_slot;
}

TEST(CorrDistStrided, EveryThreadGetsEveryTthRow)
{
	struct {
		unsigned n;
		int T;
		std::vector<xCorrRange> Xa_expect;
	} Xa_case[] = {
		{ 10, 3, { { 0, 9, 0 }, { 1, 7, 0 }, { 2, 8, 0 } } },
		{ 4, 4, { { 0, 0, 0 }, { 1, 1, 0 }, { 2, 2, 0 }, { 3, 3, 0 } } },
		// More threads than rows: the surplus threads run with no row.
		{ 2, 4, { { 0, 0, 0 }, { 1, 1, 0 }, EMPTY, EMPTY } },
		{ 0, 2, { EMPTY, EMPTY } },
		{ 1, 1, { { 0, 0, 0 } } },
		{ 7, 1, { { 0, 6, 0 } } },
	};
	for (auto& C : Xa_case) {
		SCOPED_TRACE("n=" + std::to_string(C.n) + " T=" + std::to_string(C.T));
		xCorrJob X_job;
		X_job.N_row = C.n;
		EXPECT_EQ(stridedShares(X_job, C.T), C.Xa_expect);
	}

	// Every row exactly once, whatever n and T.
	for (unsigned n = 0; n <= 40; n++)
		for (int T = 1; T <= 9; T++) {
			xCorrJob X_job;
			X_job.N_row = n;
			std::vector<int> Na_seen(n, 0);
			for (const xCorrRange& X : stridedShares(X_job, T))
				for (uint64_t r = X.N_first; r <= X.N_last; r += (unsigned)T) {
					ASSERT_LT(r, n) << "n=" << n << " T=" << T;
					Na_seen[r]++;
				}
			EXPECT_EQ(Na_seen, std::vector<int>(n, 1)) << "n=" << n << " T=" << T;
		}
}

TEST(CorrDistStrided, VerboseTrace)
{
	OPTION()->B_verbose = 1;
	xCorrJob X_job;
	X_job.N_row = 8;
	::testing::internal::CaptureStderr();
	forAllSample_corrsym_equal(0, 3, nullptr, 0, &X_job, nullptr);
	xCorrRange Xa_slot[3];
	forAllSample_corrsym_equal(1, 3, Xa_slot, sizeof(xCorrRange), &X_job, nullptr);
	std::vector<double> Ra_cell(64, 0.0);
	std::vector<double*> Rp_res(8);
	std::vector<uint32_t> Na_cell(64, 0);
	std::vector<uint32_t*> Np_cnt(8);
	for (int i = 0; i < 8; i++) {
		Rp_res[i] = &Ra_cell[i * 8];
		Np_cnt[i] = &Na_cell[i * 8];
	}
	std::vector<float> Ra_std(8, 1.0f);
	std::vector<float*> Rp_std(8, Ra_std.data());
	X_job.Ra_std = Rp_std.data();
	X_job.Ra_res = Rp_res.data();
	X_job.Na_count = Np_cnt.data();
	X_job.N_vrt = 8;
	thr_sym_sseMpMt(1, &X_job, &Xa_slot[1], nullptr);
	thr_count(2, &X_job, &Xa_slot[2], nullptr);
	std::string S_err = ::testing::internal::GetCapturedStderr();
	OPTION()->B_verbose = 0;
	EXPECT_THAT(S_err, HasSubstr("mode [0] thread [3]\n"));
	EXPECT_THAT(S_err, HasSubstr("mode [1] thread [3]\n"));
	EXPECT_THAT(S_err, HasSubstr("Thread [1] computes from [1] to [7] with interval [3]\n"));
	EXPECT_THAT(S_err, HasSubstr("Thread [2] computes from [2] to [5] with interval [3]\n"));
}

TEST(CorrDistContiguous, RoundedRangesInOneBatch)
{
	struct {
		unsigned n;
		int T;
		std::vector<xCorrRange> Xa_expect;  // first, end (excluded)
	} Xa_case[] = {
		{ 10, 4, { { 0, 3, 0 }, { 3, 5, 0 }, { 5, 8, 0 }, { 8, 10, 0 } } },
		{ 2, 4, { { 0, 1, 0 }, { 1, 1, 0 }, { 1, 2, 0 }, { 2, 2, 0 } } },
		{ 7, 1, { { 0, 7, 0 } } },
		{ 0, 2, { { 0, 0, 0 }, { 0, 0, 0 } } },
	};
	::testing::internal::CaptureStderr();
	for (auto& C : Xa_case) {
		SCOPED_TRACE("n=" + std::to_string(C.n) + " T=" + std::to_string(C.T));
		xCorrJob X_job;
		X_job.N_row = C.n;
		std::vector<xCorrRange> Xa_slot((size_t)C.T, xCorrRange{ 777, 777, 777 });
		EXPECT_EQ(forAllSample_corr_equal(0, C.T, nullptr, &X_job, nullptr), 0);
		EXPECT_EQ(forAllSample_corr_equal(1, C.T, Xa_slot.data(), &X_job, nullptr), C.T);
		EXPECT_EQ(Xa_slot, C.Xa_expect);
		EXPECT_EQ(forAllSample_corr_equal(5, C.T, Xa_slot.data(), &X_job, nullptr), 0);
		EXPECT_EQ(forAllSample_corr_equal(1, C.T, Xa_slot.data(), &X_job, nullptr), 0);
		EXPECT_EQ(forAllSample_corr_equal(2, C.T, nullptr, &X_job, nullptr), 0);
		// A reset gives a fresh batch.
		EXPECT_EQ(forAllSample_corr_equal(0, C.T, nullptr, &X_job, nullptr), 0);
		EXPECT_EQ(forAllSample_corr_equal(1, C.T, Xa_slot.data(), &X_job, nullptr), C.T);
	}
	std::string S_err = ::testing::internal::GetCapturedStderr();
	EXPECT_THAT(S_err, HasSubstr("10/10 samples processed\n"));
	EXPECT_THAT(S_err, HasSubstr("0/0 samples processed\n"));
}

TEST(CorrDistHalts, UnknownCommandAndBadThreadIndex)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	xCorrJob X_job;
	X_job.N_row = 4;
	const std::vector<std::pair<const char*, std::function<int(int)>>> Xa_cb = {
		{ "streaming", [&](int c) { return forAllSample_corr(c, 2, nullptr, 4, &X_job, nullptr); } },
		{ "strided",
			[&](int c) { return forAllSample_corrsym_equal(c, 2, nullptr, 12, &X_job, nullptr); } },
		{ "contiguous", [&](int c) { return forAllSample_corr_equal(c, 2, nullptr, &X_job, nullptr); } },
	};
	for (auto& X : Xa_cb)
		for (int N_cmd : { 3, 4, 6, -1 }) {
			SCOPED_TRACE(std::string(X.first) + " command " + std::to_string(N_cmd));
			EXPECT_EXIT(X.second(N_cmd), ExitedWithCode(1),
				HasSubstr("ERROR CODE : SYST_INVL_DISTFUNC_CMD"));
			EXPECT_EXIT(X.second(N_cmd), ExitedWithCode(1),
				HasSubstr("SYSERR : Unimplemented distribution command [" + std::to_string(N_cmd)
					+ "]"));
		}

	// Bodies: an index outside the thread count of the strided batch (none
	// after a reset).
	const std::pair<const char*, thrFunc> Xa_body[] = { { "product", thr_sym_sseMpMt },
		{ "count", thr_count } };
	struct {
		int N_batchThreads;  // 0: reset only
		int N_idx;
	} Xa_idx[] = { { 2, 2 }, { 2, -1 }, { 0, 0 }, { 3, 7 } };
	for (auto& B : Xa_body)
		for (auto& C : Xa_idx) {
			SCOPED_TRACE(std::string(B.first) + " index " + std::to_string(C.N_idx));
			EXPECT_EXIT(
				{
					xCorrRange Xa_slot[4];
					forAllSample_corrsym_equal(0, C.N_batchThreads, nullptr, 0, &X_job, nullptr);
					if (C.N_batchThreads)
						forAllSample_corrsym_equal(1, C.N_batchThreads, Xa_slot, sizeof(xCorrRange),
							&X_job, nullptr);
					B.second(C.N_idx, &X_job, &Xa_slot[0], nullptr);
					exit(0);
				},
				ExitedWithCode(1), HasSubstr("Error index [" + std::to_string(C.N_idx) + "]"));
		}
}

// ---------------------------------------------------------------------------
// Symmetric product and division.

// n rows of M floats, with row pointers.
struct xFloatRows {
	std::vector<std::vector<float>> Raa;
	std::vector<float*> Rp;
	xFloatRows(unsigned n, unsigned M, std::mt19937& X_gen) : Raa(n), Rp(n)
	{
		std::uniform_real_distribution<float> X_u(-2.5f, 2.5f);
		for (unsigned i = 0; i < n; i++) {
			Raa[i].resize(M ? M : 1);
			for (unsigned v = 0; v < M; v++)
				Raa[i][v] = X_u(X_gen);
			Rp[i] = Raa[i].data();
		}
	}
};

// An n x n result matrix, every cell set to a given value.
struct xSquare {
	std::vector<std::vector<double>> Raa;
	std::vector<double*> Rp;
	xSquare(unsigned n, double R_fill) : Raa(n, std::vector<double>(n, R_fill)), Rp(n)
	{
		for (unsigned i = 0; i < n; i++)
			Rp[i] = Raa[i].data();
	}
};

bool sameBits(double a, double b)
{
	return std::memcmp(&a, &b, sizeof(double)) == 0;
}

bool sameBits(const xSquare& A, const xSquare& B)
{
	for (size_t i = 0; i < A.Raa.size(); i++)
		if (std::memcmp(A.Raa[i].data(), B.Raa[i].data(), A.Raa[i].size() * sizeof(double)))
			return false;
	return true;
}

// The product in its fixed summation order, written as a plain loop: value v
// of the whole blocks of four accumulates in float lane v mod 4, the lanes
// are added in double in lane order, the rest is added product by product.
double laneDot(const float* x, const float* y, unsigned M)
{
	float Ra_lane[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
	unsigned N_blk = M / 4 * 4;
	for (unsigned v = 0; v < N_blk; v++) {
		float R_prod = x[v] * y[v];
		Ra_lane[v % 4] = Ra_lane[v % 4] + R_prod;
	}
	double R = Ra_lane[0];
	R += Ra_lane[1];
	R += Ra_lane[2];
	R += Ra_lane[3];
	for (unsigned v = N_blk; v < M; v++) {
		float R_prod = x[v] * y[v];
		R += R_prod;
	}
	return R;
}

// Runs a strided body on the calling thread, slot by slot, for T threads.
void driveStrided(thrFunc H_body, xCorrJob& X_job, int T)
{
	std::vector<xCorrRange> Xa_slot((size_t)T);
	forAllSample_corrsym_equal(0, T, nullptr, 0, &X_job, nullptr);
	int k = forAllSample_corrsym_equal(1, T, Xa_slot.data(), sizeof(xCorrRange), &X_job, nullptr);
	ASSERT_EQ(k, T);
	for (int i = 0; i < k; i++)
		ASSERT_EQ(H_body(i, &X_job, &Xa_slot[i], nullptr), 0);
	forAllSample_corrsym_equal(5, k, Xa_slot.data(), sizeof(xCorrRange), &X_job, nullptr);
	ASSERT_EQ(forAllSample_corrsym_equal(1, T, Xa_slot.data(), sizeof(xCorrRange), &X_job, nullptr), 0);
	forAllSample_corrsym_equal(2, T, nullptr, 0, &X_job, nullptr);
}

const double SENTINEL = -12345.0;

TEST(CorrDistProduct, LowerTriangleOfDotProducts)
{
	std::mt19937 X_gen(20261214);
	::testing::internal::CaptureStderr();
	for (unsigned n : { 1u, 2u, 5u, 13u })
		for (unsigned M : { 0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 17u, 64u, 103u }) {
			SCOPED_TRACE("n=" + std::to_string(n) + " M=" + std::to_string(M));
			xFloatRows X_rows(n, M, X_gen);
			// The lower triangle holds garbage beforehand: every cell is set,
			// not added to (with M < 4 the cell would otherwise keep its old
			// value under the remaining products).
			xSquare X_res(n, SENTINEL);
			sym_sseMpMt(X_rows.Rp.data(), n, M, X_res.Rp.data());
			for (unsigned r = 0; r < n; r++)
				for (unsigned c = 0; c < n; c++) {
					double R_got = X_res.Raa[r][c];
					if (c > r) {
						EXPECT_EQ(R_got, SENTINEL) << "upper cell " << r << "," << c;
						continue;
					}
					const float* x = X_rows.Rp[r];
					const float* y = X_rows.Rp[c];
					EXPECT_TRUE(sameBits(R_got, laneDot(x, y, M)))
						<< r << "," << c << ": " << R_got << " vs " << laneDot(x, y, M);
					// And the plain dot product in double, within float rounding.
					double R_exact = 0.0, R_abs = 0.0;
					for (unsigned v = 0; v < M; v++) {
						R_exact += (double)x[v] * (double)y[v];
						R_abs += std::fabs((double)x[v] * (double)y[v]);
					}
					EXPECT_NEAR(R_got, R_exact, 1e-6 * (R_abs + 1.0)) << r << "," << c;
				}
		}
	::testing::internal::GetCapturedStderr();
}

TEST(CorrDistProduct, MatchesNumpyOnSmallRows)
{
	// numpy 1.24: a = np.array(rows, dtype=np.float32).astype(np.float64); a @ a.T
	std::vector<std::vector<float>> Raa = {
		{ 0.1f, -1.3f, 2.7f, 0.55f, -0.9f, 1.1f, 3.25f },
		{ 1.7f, 0.2f, -0.4f, 2.2f, 0.35f, -1.6f, 0.8f },
		{ -2.5f, 1.9f, 0.05f, -0.75f, 1.45f, 0.6f, -1.2f },
	};
	const double Ra_ref[3][3] = {
		{ 21.8750001564622, 0.565000018328428, -7.542500009462237 },
		{ 0.565000018328428, 11.25250046908856, -6.952500251531602 },
		{ -7.542500009462237, -6.952500251531602, 14.327500190809374 },
	};
	std::vector<float*> Rp = { Raa[0].data(), Raa[1].data(), Raa[2].data() };
	xSquare X_res(3, 0.0);
	sym_sseMpMt(Rp.data(), 3, 7, X_res.Rp.data());
	for (int r = 0; r < 3; r++)
		for (int c = 0; c <= r; c++)
			EXPECT_NEAR(X_res.Raa[r][c], Ra_ref[r][c], 2e-6 * std::fabs(Ra_ref[r][c])) << r << "," << c;
}

// The strided body gives the calling-thread result bit for bit, for any
// thread count, including more threads than rows.
TEST(CorrDistProduct, StridedBodyEqualsCallingThread)
{
	// The counters as a terminal shows them
	setStderrTerminal(true);
	// --thread asks for more threads than the batch has (the pool is lowered
	// to the processor count): the bodies step by the batch's thread count,
	// as the slots were filled; stepping by --thread would leave rows out.
	OPTION()->N_thread = 8;
	std::mt19937 X_gen(7);
	::testing::internal::CaptureStderr();
	for (unsigned n : { 1u, 3u, 20u })
		for (unsigned M : { 3u, 10u, 61u }) {
			xFloatRows X_rows(n, M, X_gen);
			xSquare X_ref(n, 0.0);
			sym_sseMpMt(X_rows.Rp.data(), n, M, X_ref.Rp.data());
			for (int T = 1; T <= 9; T++) {
				SCOPED_TRACE("n=" + std::to_string(n) + " M=" + std::to_string(M) + " T="
					+ std::to_string(T));
				xSquare X_res(n, 0.0);
				xCorrJob X_job;
				X_job.N_row = n;
				X_job.N_vrt = M;
				X_job.Ra_std = X_rows.Rp.data();
				X_job.Ra_res = X_res.Rp.data();
				driveStrided(thr_sym_sseMpMt, X_job, T);
				EXPECT_TRUE(sameBits(X_res, X_ref));
			}
		}
	std::string S_err = ::testing::internal::GetCapturedStderr();
	// Progress on the calling thread every 10 rows.
	EXPECT_THAT(S_err, HasSubstr("[10/20] samples processed...\r"));
}

// Sizes that cross the product's cache blocks (384 rows, 96 columns, 1024
// variants) and its register tiles (four rows by three columns, six rows by
// four columns on 256-bit registers, six rows by up to sixteen columns in
// groups of four on 512-bit ones), with SS clear and set, on every vector
// path the processor runs: every cell keeps the summation order of laneDot
// bit for bit, on the calling thread and on the strided bodies alike. A
// blocking that let a cell's lanes see the variant blocks out of order, or
// dropped the cells past a tile edge near the diagonal, fails here.
TEST(CorrDistProduct, BlockedProductKeepsTheLaneOrder)
{
	OPTION()->N_thread = 8;
	std::mt19937 X_gen(4242);
	const unsigned char N_ss = SS;
	::testing::internal::CaptureStderr();
	const struct {
		unsigned n, M;
	} Xa_case[] = { { 193, 2055 }, { 110, 1028 }, { 30, 4101 }, { 391, 1030 } };
	const xSimdLevel N_level = simdLevel();
	for (const auto& C : Xa_case) {
		xFloatRows X_rows(C.n, C.M, X_gen);
		for (unsigned char N_flag : { 0, 1 })
		for (xSimdLevel N_path : { SIMD_SSE2, SIMD_AVX2, SIMD_AVX512 }) {
			SS = N_flag;
			simdSetLevel(N_path);
			SCOPED_TRACE("n=" + std::to_string(C.n) + " M=" + std::to_string(C.M) + " SS="
				+ std::to_string(N_flag) + " path " + simdName(simdLevel()));
			xSquare X_ref(C.n, SENTINEL);
			sym_sseMpMt(X_rows.Rp.data(), C.n, C.M, X_ref.Rp.data());
			for (unsigned r = 0; r < C.n; r++) {
				for (unsigned c = 0; c <= r; c++)
					ASSERT_TRUE(sameBits(X_ref.Raa[r][c], laneDot(X_rows.Rp[r], X_rows.Rp[c], C.M)))
						<< r << "," << c;
				for (unsigned c = r + 1; c < C.n; c++)
					ASSERT_EQ(X_ref.Raa[r][c], SENTINEL) << r << "," << c;
			}
			for (int T : { 3, 8 }) {
				xSquare X_res(C.n, SENTINEL);
				xCorrJob X_job;
				X_job.N_row = C.n;
				X_job.N_vrt = C.M;
				X_job.Ra_std = X_rows.Rp.data();
				X_job.Ra_res = X_res.Rp.data();
				driveStrided(thr_sym_sseMpMt, X_job, T);
				EXPECT_TRUE(sameBits(X_res, X_ref)) << "T=" << T;
			}
		}
	}
	simdSetLevel(N_level);
	SS = N_ss;
	::testing::internal::GetCapturedStderr();
}

class CorrDistPool : public ::testing::Test {
protected:
	void TearDown() override { WORKER()->clear(); }
};

TEST_F(CorrDistPool, ProductOnThePoolEqualsCallingThread)
{
	std::mt19937 X_gen(11);
	const unsigned n = 37, M = 203;
	xFloatRows X_rows(n, M, X_gen);
	xSquare X_ref(n, 0.0);
	::testing::internal::CaptureStderr();
	const unsigned char N_ss = SS;
	SS = 0;
	sym_sseMpMt(X_rows.Rp.data(), n, M, X_ref.Rp.data());
	// With SS set the pool's result still matches bit for bit.
	SS = 1;
	for (int N_want : { 1, 2, 3, 8 }) {
		int T = WORKER()->init(N_want);
		SCOPED_TRACE("threads " + std::to_string(T));
		for (unsigned N_row : { n, 2u }) {  // 2 rows: fewer rows than threads
			xSquare X_res(N_row, 0.0);
			xCorrJob X_job;
			X_job.N_row = N_row;
			X_job.N_vrt = M;
			X_job.Ra_std = X_rows.Rp.data();
			X_job.Ra_res = X_res.Rp.data();
			WORKER()->run(thr_sym_sseMpMt, forAllSample_corrsym_equal, &X_job, nullptr,
				sizeof(xCorrRange));
			for (unsigned r = 0; r < N_row; r++)
				for (unsigned c = 0; c <= r; c++)
					ASSERT_TRUE(sameBits(X_res.Raa[r][c], X_ref.Raa[r][c])) << r << "," << c;
		}
		WORKER()->clear();
	}
	SS = N_ss;
	::testing::internal::GetCapturedStderr();
}

// The product over blocks of values (each a multiple of four but the last)
// gives the bits of the product over the whole rows, on the calling thread
// and on pools of 3 and 8 threads: sizes crossing the row and column blocks
// of the pairs handed out, blocks of four values, of more than the variant
// blocks of the tiles, and a last block that ends off the blocks of four.
TEST_F(CorrDistPool, BlockedValuesEqualWholeRows)
{
	std::mt19937 X_gen(515);
	::testing::internal::CaptureStderr();
	const struct {
		unsigned n, M, B;
	} Xa_case[] = { { 1, 5, 4 }, { 7, 9, 4 }, { 97, 1030, 2048 }, { 401, 2063, 1028 },
		{ 130, 50, 8 } };
	for (const auto& C : Xa_case) {
		xFloatRows X_rows(C.n, C.M, X_gen);
		xSquare X_ref(C.n, SENTINEL);
		sym_sseMpMt(X_rows.Rp.data(), C.n, C.M, X_ref.Rp.data());
		for (int N_want : { 1, 3, 8 }) {
			int T = N_want > 1 ? WORKER()->init(N_want) : 1;
			SCOPED_TRACE("n=" + std::to_string(C.n) + " M=" + std::to_string(C.M) + " B="
				+ std::to_string(C.B) + " threads " + std::to_string(T));
			xSquare X_res(C.n, SENTINEL);
			xSymBlockJob X_job;
			X_job.N_row = C.n;
			X_job.Ra_res = X_res.Rp.data();
			std::vector<std::vector<float>> Raa_blk(C.n, std::vector<float>(C.B));
			std::vector<float*> Rp_blk(C.n);
			for (unsigned r = 0; r < C.n; r++)
				Rp_blk[r] = Raa_blk[r].data();
			X_job.Ra_std = Rp_blk.data();
			for (unsigned v0 = 0; v0 < C.M; v0 += C.B) {
				unsigned v1 = std::min(C.M, v0 + C.B);
				for (unsigned r = 0; r < C.n; r++)
					std::copy(X_rows.Rp[r] + v0, X_rows.Rp[r] + v1, Rp_blk[r]);
				X_job.N_vrt = v1 - v0;
				X_job.B_first = v0 == 0;
				X_job.B_last = v1 == C.M;
				if (N_want == 1)
					symBlock(X_job);
				else {
					symBlockStart(X_job);
					WORKER()->run(thr_symBlock, forAllSample_corrsym_equal,
						static_cast<xCorrJob*>(&X_job), nullptr, sizeof(xCorrRange));
				}
			}
			// Every lower cell set with the same bits, no upper cell touched
			EXPECT_TRUE(sameBits(X_res, X_ref));
			WORKER()->clear();
		}
	}
	::testing::internal::GetCapturedStderr();
}

// The product straight from the genotype bytes equals the product of the
// rows standardised beforehand (value by value as the dataset's normalisation
// makes them), divided by each pair's count of shared variants and mirrored,
// bit for bit, on the calling thread and on pools of 3 and 8 threads, on
// every vector path the processor runs (the standardisation sixteen or eight
// values at a time, the pair counts with and without the POPCNT
// instruction). The genotypes mix 0, 1, 2 with missing ones, excluded
// variants and a few values outside 0..2 (which take the formula), so every
// group of eight or sixteen values meets both the table and the
// value-by-value path; the sizes cross the units' row blocks and column
// spans, the chunks of values and the blocks of four.
TEST_F(CorrDistPool, GenotypeProductEqualsStandardisedRows)
{
	std::mt19937 X_gen(2027);
	::testing::internal::CaptureStderr();
	const struct {
		unsigned n, M;
		bool B_full;
	} Xa_case[] = { { 1, 5, true }, { 7, 9, false }, { 200, 1103, false }, { 130, 50, true },
		{ 97, 530, false }, { 421, 37, false } };
	for (const auto& C : Xa_case) {
		const unsigned n = C.n, M = C.M;
		std::uniform_int_distribution<int> X_g(0, 2), X_pct(0, 99);
		std::vector<std::vector<signed char>> Naa(n, std::vector<signed char>(M));
		std::vector<signed char*> Np_geno(n);
		std::vector<double> Ra_ppp(M), Ra_scale(M);
		std::vector<char> Ba_use(M);
		std::uniform_real_distribution<double> X_p(0.05, 0.5);
		for (unsigned v = 0; v < M; v++) {
			Ra_ppp[v] = X_p(X_gen);
			Ra_scale[v] = std::sqrt(2.0 * Ra_ppp[v] * (1.0 - Ra_ppp[v]));
			Ba_use[v] = v % 11 != 4;
		}
		for (unsigned r = 0; r < n; r++) {
			for (unsigned v = 0; v < M; v++) {
				int N_roll = X_pct(X_gen);
				Naa[r][v] = (signed char)(N_roll < 3 ? -9 : N_roll < 4 ? 3 : X_g(X_gen));
			}
			Np_geno[r] = Naa[r].data();
		}
		// The standardised rows and the masks of the rows with a missing value
		xFloatRows X_std(n, M, X_gen);
		std::vector<float> Ra_tab((size_t)M * 3);
		for (unsigned v = 0; v < M; v++)
			for (int g = 0; g < 3; g++)
				Ra_tab[(size_t)g * M + v] = Ba_use[v]
					? (float)(((double)g - 2.0 * Ra_ppp[v]) / Ra_scale[v]) : 0.0f;
		const unsigned N_words = (M + 63) / 64;
		std::vector<std::vector<uint64_t>> Naa_mask(n);
		std::vector<uint64_t*> Np_mask(n, nullptr);
		std::vector<uint32_t> Na_maskCount(n, 0);
		uint32_t N_excl = 0;
		for (unsigned v = 0; v < M; v++)
			N_excl += !Ba_use[v];
		for (unsigned r = 0; r < n; r++) {
			bool B_miss = false;
			for (unsigned v = 0; v < M; v++) {
				signed char g = Naa[r][v];
				float R_val;
				if (!Ba_use[v])
					R_val = 0.0f;
				else if (g >= 0 && g <= 2)
					R_val = Ra_tab[(size_t)g * M + v];
				else if (!C.B_full && g == -9)
					R_val = 0.0f;
				else
					R_val = (float)(((double)g - 2.0 * Ra_ppp[v]) / Ra_scale[v]);
				X_std.Raa[r][v] = R_val;
				B_miss |= g == -9;
			}
			if (!B_miss || C.B_full)
				continue;
			Naa_mask[r].assign(N_words, 0);
			for (unsigned v = 0; v < M; v++)
				if (Ba_use[v] && Naa[r][v] != -9) {
					Naa_mask[r][v / 64] |= (uint64_t)1 << (v % 64);
					Na_maskCount[r]++;
				}
			Np_mask[r] = Naa_mask[r].data();
		}
		xSquare X_ref(n, SENTINEL);
		sym_sseMpMt(X_std.Rp.data(), n, M, X_ref.Rp.data());
		std::vector<std::vector<uint32_t>> Naa_refCnt(n, std::vector<uint32_t>(n, 0xDEAD));
		for (unsigned r = 0; r < n; r++)
			for (unsigned c = 0; c <= r; c++) {
				uint32_t N_cnt = 0;
				for (unsigned v = 0; v < M; v++)
					N_cnt += Ba_use[v] && ((Np_mask[r] == nullptr) || Naa[r][v] != -9)
						&& ((Np_mask[c] == nullptr) || Naa[c][v] != -9);
				Naa_refCnt[r][c] = N_cnt;
				double R_val = X_ref.Raa[r][c] / (double)N_cnt;
				X_ref.Raa[r][c] = R_val;
				X_ref.Raa[c][r] = R_val;
			}
		for (xSimdLevel N_path : { SIMD_SSE2, SIMD_AVX2, SIMD_AVX512 })
		for (int N_want : { 1, 3, 8 }) {
			const xSimdLevel N_level = simdLevel();
			simdSetLevel(N_path);
			int T = N_want > 1 ? WORKER()->init(N_want) : 1;
			SCOPED_TRACE("n=" + std::to_string(n) + " M=" + std::to_string(M) + " threads "
				+ std::to_string(T) + " path " + simdName(simdLevel()));
			xSquare X_res(n, SENTINEL);
			std::vector<std::vector<uint32_t>> Naa_cnt(n, std::vector<uint32_t>(n, 0xDEAD));
			std::vector<uint32_t*> Np_cnt(n);
			for (unsigned r = 0; r < n; r++)
				Np_cnt[r] = Naa_cnt[r].data();
			xSymGenoJob X_job;
			X_job.N_row = n;
			X_job.N_vrt = M;
			X_job.N_excl = N_excl;
			X_job.Na_geno = Np_geno.data();
			X_job.Ra_res = X_res.Rp.data();
			X_job.Na_count = Np_cnt.data();
			X_job.N_maskWords = N_words;
			X_job.Na_missMask = Np_mask.data();
			X_job.Na_maskCount = Na_maskCount.data();
			X_job.Ra_tab = Ra_tab.data();
			X_job.Ra_ppp = Ra_ppp.data();
			X_job.Ra_scale = Ra_scale.data();
			X_job.Ba_use = Ba_use.data();
			X_job.B_full = C.B_full;
			if (N_want == 1)
				symGeno(X_job);
			else {
				symGenoStart(X_job);
				WORKER()->run(thr_symGeno, forAllSample_corrsym_equal,
					static_cast<xCorrJob*>(&X_job), nullptr, sizeof(xCorrRange));
			}
			simdSetLevel(N_level);
			EXPECT_TRUE(sameBits(X_res, X_ref));
			EXPECT_EQ(Naa_cnt, Naa_refCnt);
			WORKER()->clear();
		}
	}
	::testing::internal::GetCapturedStderr();
}

// Five rows over 70 variants (two mask words); every seventh variant from the
// fourth on is excluded. Rows 1 and 3 have missing genotypes, row 4 has no
// genotype at all; rows 0 and 2 are complete and have no mask.
struct xCountFixture {
	const unsigned n;
	static const unsigned M = 70;
	std::vector<bool> Ba_incl;
	std::vector<std::vector<bool>> Baa_present;
	std::vector<std::vector<uint64_t>> Naa_mask;
	std::vector<uint64_t*> Np_mask;
	std::vector<uint32_t> Na_maskCount;
	uint32_t N_excl = 0;
	xSquare X_res;
	std::vector<std::vector<uint32_t>> Naa_cnt;
	std::vector<uint32_t*> Np_cnt;
	xCorrJob X_job;

	explicit xCountFixture(unsigned N_row = 5) : n(N_row), Ba_incl(M),
		Baa_present(n, std::vector<bool>(M, true)), Np_mask(n, nullptr),
		Na_maskCount(n, 0), X_res(n, SENTINEL), Naa_cnt(n, std::vector<uint32_t>(n, 0xDEAD)),
		Np_cnt(n)
	{
		for (unsigned v = 0; v < M; v++) {
			Ba_incl[v] = v % 7 != 3;
			N_excl += !Ba_incl[v];
			Baa_present[1][v] = v % 5 != 0;
			Baa_present[3][v] = v % 3 != 1;
			Baa_present[4][v] = false;
		}
		Naa_mask.assign(n, std::vector<uint64_t>(2, 0));
		for (unsigned r : { 1u, 3u, 4u }) {
			for (unsigned v = 0; v < M; v++)
				if (Ba_incl[v] && Baa_present[r][v]) {
					Naa_mask[r][v / 64] |= (uint64_t)1 << (v % 64);
					Na_maskCount[r]++;
				}
			Np_mask[r] = Naa_mask[r].data();
		}
		for (unsigned r = 0; r < n; r++) {
			Np_cnt[r] = Naa_cnt[r].data();
			// Products: row 4 shares no variant with anyone, so its products
			// are 0.
			for (unsigned c = 0; c <= r; c++)
				X_res.Raa[r][c] = r == 4 ? 0.0 : 10.0 * (r + 1) + c + 0.5;
		}
		X_job.N_row = n;
		X_job.N_vrt = M;
		X_job.N_excl = N_excl;
		X_job.N_maskWords = 2;
		X_job.Na_missMask = Np_mask.data();
		X_job.Na_maskCount = Na_maskCount.data();
		X_job.Ra_res = X_res.Rp.data();
		X_job.Na_count = Np_cnt.data();
	}

	// Variants that are included and present in both rows.
	uint32_t common(unsigned r, unsigned c) const
	{
		uint32_t N = 0;
		for (unsigned v = 0; v < M; v++)
			N += Ba_incl[v] && Baa_present[r][v] && Baa_present[c][v];
		return N;
	}

	void check(const std::vector<std::vector<double>>& Raa_prod) const
	{
		for (unsigned r = 0; r < n; r++)
			for (unsigned c = 0; c < n; c++) {
				SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
				unsigned a = std::max(r, c), b = std::min(r, c);
				uint32_t N_common = common(a, b);
				double R_expect = Raa_prod[a][b] / N_common;
				if (std::isnan(R_expect))
					EXPECT_TRUE(std::isnan(X_res.Raa[r][c])) << X_res.Raa[r][c];
				else
					EXPECT_EQ(X_res.Raa[r][c], R_expect);
				EXPECT_EQ(Naa_cnt[r][c], c <= r ? N_common : 0xDEADu);
			}
	}
};

TEST(CorrDistCount, DividesByTheVariantsOfEachPair)
{
	::testing::internal::CaptureStderr();
	for (int T : { 1, 2, 3, 7 }) {
		SCOPED_TRACE("T=" + std::to_string(T));
		xCountFixture X;
		std::vector<std::vector<double>> Raa_prod = X.X_res.Raa;
		ASSERT_EQ(X.common(0, 2), X.M - X.N_excl);
		ASSERT_EQ(X.common(4, 4), 0u);
		driveStrided(thr_count, X.X_job, T);
		X.check(Raa_prod);
		EXPECT_TRUE(std::isnan(X.X_res.Raa[4][0]));
		EXPECT_TRUE(std::isnan(X.X_res.Raa[4][4]));
	}

	// No row with a mask: every pair counts the usable variants.
	xCountFixture X;
	X.X_job.Na_missMask = nullptr;
	std::vector<std::vector<double>> Raa_prod = X.X_res.Raa;
	driveStrided(thr_count, X.X_job, 2);
	for (unsigned r = 0; r < X.n; r++)
		for (unsigned c = 0; c <= r; c++) {
			EXPECT_EQ(X.Naa_cnt[r][c], X.M - X.N_excl);
			EXPECT_EQ(X.X_res.Raa[c][r], Raa_prod[r][c] / (X.M - X.N_excl));
		}
	::testing::internal::GetCapturedStderr();
}

// The division by groups of rows: on 21 rows (two whole groups and a
// part) the cells and counts of the strided division, for any thread count.
TEST_F(CorrDistPool, CountByGroupsOfRowsIsTheStridedCount)
{
	::testing::internal::CaptureStderr();
	xCountFixture X_ref(21);
	std::vector<std::vector<double>> Raa_prod = X_ref.X_res.Raa;
	driveStrided(thr_count, X_ref.X_job, 1);
	X_ref.check(Raa_prod);
	for (int N_want : { 1, 3, 8 }) {
		int T = WORKER()->init(N_want);
		SCOPED_TRACE("threads " + std::to_string(T));
		xCountFixture X(21);
		xCountBlockJob X_cnt;
		static_cast<xCorrJob&>(X_cnt) = X.X_job;
		WORKER()->run(thr_countBlocks, forAllSample_corrsym_equal, static_cast<xCorrJob*>(&X_cnt),
			nullptr, sizeof(xCorrRange));
		X.check(Raa_prod);
		EXPECT_TRUE(sameBits(X.X_res, X_ref.X_res));
		EXPECT_EQ(X.Naa_cnt, X_ref.Naa_cnt);
		WORKER()->clear();
	}
	::testing::internal::GetCapturedStderr();
}

TEST_F(CorrDistPool, CountOnThePoolIsThreadInvariant)
{
	::testing::internal::CaptureStderr();
	std::unique_ptr<xCountFixture> Xp_first;
	for (int N_want : { 1, 3, 8 }) {
		int T = WORKER()->init(N_want);
		SCOPED_TRACE("threads " + std::to_string(T));
		std::unique_ptr<xCountFixture> Xp(new xCountFixture);
		std::vector<std::vector<double>> Raa_prod = Xp->X_res.Raa;
		WORKER()->run(thr_count, forAllSample_corrsym_equal, &Xp->X_job, nullptr,
			sizeof(xCorrRange));
		Xp->check(Raa_prod);
		if (Xp_first)
			EXPECT_TRUE(sameBits(Xp->X_res, Xp_first->X_res));
		else
			Xp_first = std::move(Xp);
		WORKER()->clear();
	}
	::testing::internal::GetCapturedStderr();
}

// ---------------------------------------------------------------------------
// Selection.

template <typename T>
class CorrDistSelect : public ::testing::Test {};
typedef ::testing::Types<float, double> xSelectTypes;
TYPED_TEST_SUITE(CorrDistSelect, xSelectTypes);

// Exact-size heap copy, so that a read past either end is caught under
// AddressSanitizer.
template <typename T>
std::unique_ptr<T[]> heapCopy(const std::vector<T>& Ta)
{
	std::unique_ptr<T[]> Tp(new T[Ta.size()]);
	std::copy(Ta.begin(), Ta.end(), Tp.get());
	return Tp;
}

TYPED_TEST(CorrDistSelect, AgreesWithSorting)
{
	typedef TypeParam T;
	struct {
		std::vector<T> Ta;
		T R_median;
	} Xa_case[] = {
		{ { 3, 1, 2 }, 2 },
		{ { 4, 1, 3, 2 }, 2 },        // even count: the lower middle value
		{ { 7 }, 7 },
		{ { 9, -1 }, -1 },
		{ { 5, 5, 5, 5 }, 5 },
		{ { 2, 1, 2, 1, 2, 1 }, 1 },
		{ { -0.5, 2.5, -3, 8, 0.25 }, 0.25 },
	};
	for (auto& C : Xa_case) {
		auto Tp = heapCopy(C.Ta);
		EXPECT_EQ(quickmedian(Tp.get(), C.Ta.size()), C.R_median);
	}

	// Every rank of random arrays with many ties; the array stays a
	// permutation of its values.
	std::mt19937 X_gen(3);
	for (size_t n = 1; n <= 40; n++)
		for (int N_range : { 3, 1000 }) {
			std::uniform_int_distribution<int> X_u(0, N_range);
			std::vector<T> Ta(n);
			for (T& t : Ta)
				t = (T)X_u(X_gen) / 4;
			std::vector<T> Ta_sorted = Ta;
			std::sort(Ta_sorted.begin(), Ta_sorted.end());
			for (size_t k = 0; k < n; k++) {
				auto Tp = heapCopy(Ta);
				ASSERT_EQ(quickselect(Tp.get(), n, k), Ta_sorted[k]) << "n=" << n << " k=" << k;
				std::sort(Tp.get(), Tp.get() + n);
				ASSERT_TRUE(std::equal(Ta_sorted.begin(), Ta_sorted.end(), Tp.get()));
			}
			auto Tp = heapCopy(Ta);
			ASSERT_EQ(quickmedian(Tp.get(), n), Ta_sorted[(n - 1) / 2]) << "n=" << n;
		}
}

// NaN is neither below nor above any value. The selection must still stay
// inside the array (checked under AddressSanitizer), answer one of the values
// and leave the array a permutation of them.
TYPED_TEST(CorrDistSelect, NaNStaysInsideTheArray)
{
	typedef TypeParam T;
	const T NaN = std::numeric_limits<T>::quiet_NaN();
	std::mt19937 X_gen(5);
	for (size_t n = 1; n <= 30; n++)
		for (int N_nan : { 1, 2, 5 }) {
			std::vector<T> Ta(n);
			std::uniform_int_distribution<int> X_u(0, 20);
			for (T& t : Ta)
				t = (T)X_u(X_gen);
			for (int i = 0; i < N_nan; i++)
				Ta[X_gen() % n] = NaN;
			auto isNaN = [](T t) { return t != t; };
			size_t N_nanIn = (size_t)std::count_if(Ta.begin(), Ta.end(), isNaN);
			std::vector<T> Ta_num;
			std::copy_if(Ta.begin(), Ta.end(), std::back_inserter(Ta_num), [&](T t) { return !isNaN(t); });
			std::sort(Ta_num.begin(), Ta_num.end());
			for (size_t k = 0; k < n; k++) {
				auto Tp = heapCopy(Ta);
				T R = quickselect(Tp.get(), n, k);
				EXPECT_TRUE(isNaN(R) || std::binary_search(Ta_num.begin(), Ta_num.end(), R))
					<< "n=" << n << " k=" << k << " got " << R;
				std::vector<T> Ta_after(Tp.get(), Tp.get() + n);
				EXPECT_EQ((size_t)std::count_if(Ta_after.begin(), Ta_after.end(), isNaN), N_nanIn);
				Ta_after.erase(std::remove_if(Ta_after.begin(), Ta_after.end(), isNaN), Ta_after.end());
				std::sort(Ta_after.begin(), Ta_after.end());
				EXPECT_EQ(Ta_after, Ta_num) << "n=" << n << " k=" << k;
			}
		}
}

} // namespace
