// Permutation sources: random rearrangements (rows moving together, fixed
// content per permutation number, replacements, uniformity), sequence files
// and values files with their refusals, the factory's option checks, and
// eight pool threads sharing one source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "analyses/genesets/permute.h"
#include "dataset/io.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "core/worker.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "utils/linalg/matrices/std.h"
#include "utils/rand.h"
#include "utils/linalg/vector.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::TempDir;

namespace {

// Rows whose values name their sample: phenotype row r holds 100 r + j,
// covariate row r holds 1000 + 100 r + j at sample j.
struct xRows {
	unsigned N_sz;
	std::vector<std::vector<double> > Ra_phen, Ra_cov;
	std::vector<double*> Rp_phen, Rp_cov;

	xRows(unsigned N_phen, unsigned N_cov, unsigned N) : N_sz(N)
	{
		Ra_phen.assign(N_phen, std::vector<double>(N));
		Ra_cov.assign(N_cov, std::vector<double>(N));
		for (unsigned r = 0; r < N_phen; r++)
			for (unsigned j = 0; j < N; j++)
				Ra_phen[r][j] = 100.0 * r + j;
		for (unsigned r = 0; r < N_cov; r++)
			for (unsigned j = 0; j < N; j++)
				Ra_cov[r][j] = 1000.0 + 100.0 * r + j;
		for (auto& X : Ra_phen)
			Rp_phen.push_back(X.data());
		for (auto& X : Ra_cov)
			Rp_cov.push_back(X.data());
		if (Rp_cov.empty())
			Rp_cov.push_back(nullptr);
	}
	double** phen() { return Rp_phen.data(); }
	double** cov() { return Ra_cov.empty() ? nullptr : Rp_cov.data(); }
};

// The sample order of a delivered permutation, read back from the rows; every
// row must follow the same order and each must be a rearrangement.
std::vector<unsigned> orderFromRows(const cStdMatrix& C_phen, const cStdMatrix& C_cov,
	unsigned N_phen, unsigned N_cov, unsigned N)
{
	std::vector<unsigned> Na_ord(N);
	for (unsigned i = 0; i < N; i++)
		Na_ord[i] = (unsigned)C_phen.get()[0][i];
	std::vector<unsigned> Na_sorted(Na_ord);
	std::sort(Na_sorted.begin(), Na_sorted.end());
	for (unsigned i = 0; i < N; i++)
		EXPECT_EQ(Na_sorted[i], i) << "not a rearrangement";
	for (unsigned r = 0; r < N_phen; r++)
		for (unsigned i = 0; i < N; i++)
			EXPECT_EQ(C_phen.get()[r][i], 100.0 * r + Na_ord[i]);
	for (unsigned r = 0; r < N_cov; r++)
		for (unsigned i = 0; i < N; i++)
			EXPECT_EQ(C_cov.get()[r][i], 1000.0 + 100.0 * r + Na_ord[i]);
	return Na_ord;
}

std::vector<unsigned> rowValues(const cStdMatrix& C, unsigned N_row = 0)
{
	std::vector<unsigned> Na;
	for (unsigned i = 0; i < C.col(); i++)
		Na.push_back((unsigned)C.get()[N_row][i]);
	return Na;
}

// A dataset of the given IIDs (one variant), options parsed first.
std::unique_ptr<testutil::cMemReader> dataOf(const std::vector<std::string>& Sa_iid,
	const std::vector<std::string>& Sa_args)
{
	qcfix::xTexts X;
	for (const std::string& S : Sa_iid) {
		X.S_fam += "F" + S + " " + S + " 0 0 1 1\n";
		X.S_geno += "A A\n";
	}
	X.S_bim = "1 v1 0 100\n";
	return qcfix::makeData(Sa_args, X);
}

} // namespace

// Every random permutation is a rearrangement, the five rows follow one
// sample order, the order is the one fixed for its number, and the source
// stops at its limit. n = 1 gives the identity; a limit of 0 gives nothing;
// the limit 0 takes the --nperm value.
TEST(Permute, RandomRearrangementsMoveRowsTogether)
{
	testutil::parseOptions({ "--nperm", "30" });
	cKaldenRandom::getInstance()->changeSeed(11);
	xRows X(2, 3, 9);
	cSimplePermuter C_src(X.phen(), 2, 9, X.cov(), 3, 0);
	cStdMatrix C_phen(2, 9), C_cov(3, 9);
	std::set<std::vector<unsigned> > Xs_seen;
	unsigned N_idx = 99, N_got = 0;
	while (C_src.fetch(C_phen, C_cov, &N_idx)) {
		EXPECT_EQ(N_idx, N_got);
		std::vector<unsigned> Na = orderFromRows(C_phen, C_cov, 2, 3, 9);
		EXPECT_EQ(Na, C_src.orderOf(N_idx, 0));
		Xs_seen.insert(Na);
		N_got++;
	}
	EXPECT_EQ(N_got, 30u);
	EXPECT_EQ(C_src.getPermCnt(), 30u);
	EXPECT_EQ(Xs_seen.size(), 30u);
	EXPECT_FALSE(C_src.fetch(C_phen, C_cov));
	EXPECT_EQ(C_src.getPermCnt(), 30u);

	struct xCase {
		unsigned N_sz, N_limit, N_expect;
	} Xa[] = {
		{ 1, 4, 4 },   // n = 1: identity each time
		{ 5, 0, 30 },  // limit 0 takes --nperm
	};
	for (const xCase& Xc : Xa) {
		xRows Y(1, 0, Xc.N_sz);
		cSimplePermuter C(Y.phen(), 1, Xc.N_sz, nullptr, 0, Xc.N_limit);
		cStdMatrix C_p(1, Xc.N_sz), C_c;
		unsigned N = 0;
		while (C.fetch(C_p, C_c)) {
			orderFromRows(C_p, C_c, 1, 0, Xc.N_sz);
			if (Xc.N_sz == 1) {
				EXPECT_EQ(C_p.get()[0][0], 0.0);
			}
			N++;
		}
		EXPECT_EQ(N, Xc.N_expect) << "n " << Xc.N_sz;
	}

	// --nperm 0 is refused by the option table; a source whose limit ends
	// at 0 hands out nothing
	OPTION()->N_nperm = 0;
	cSimplePermuter C_none(X.phen(), 2, 9, X.cov(), 3, 0);
	EXPECT_FALSE(C_none.fetch(C_phen, C_cov));
	EXPECT_EQ(C_none.getPermCnt(), 0u);
}

// The content of permutation b is fixed by the seed and b: two sources built
// after the same seeding give the same sequence, and a replacement
// (fetchAgain) neither changes the count nor shifts the later permutations
// (a shared stream would hand b + 1 different numbers after a replacement).
// The single-row forms give the same content.
TEST(Permute, ContentFixedByNumber)
{
	testutil::parseOptions({ "--nperm", "6" });
	xRows X(1, 1, 12);
	cKaldenRandom::getInstance()->changeSeed(5);
	cSimplePermuter C_a(X.phen(), 1, 12, X.cov(), 1, 0);
	cKaldenRandom::getInstance()->changeSeed(5);
	cSimplePermuter C_b(X.phen()[0], 12, X.cov(), 1, 0);
	cKaldenRandom::getInstance()->changeSeed(6);
	cSimplePermuter C_c(X.phen(), 1, 12, X.cov(), 1, 0);

	cStdMatrix C_pa(1, 12), C_ca(1, 12), C_cb(1, 12);
	cVector C_pb(12u);
	bool B_differ = false;
	for (unsigned b = 0; b < 6; b++) {
		ASSERT_TRUE(C_a.fetch(C_pa, C_ca));
		std::vector<unsigned> Na_a = orderFromRows(C_pa, C_ca, 1, 1, 12);
		ASSERT_TRUE(C_b.fetch(C_pb, C_cb));
		for (unsigned i = 0; i < 12; i++)
			EXPECT_EQ(C_pb.get()[i], (double)Na_a[i]);
		B_differ |= Na_a != C_c.orderOf(b, 0);
		if (b == 2) {
			// Two replacements of permutation 2 on source b only
			C_b.fetchAgain(C_pb, C_cb);
			EXPECT_EQ(C_b.getPermCnt(), 3u);
			std::vector<unsigned> Na_r(12);
			for (unsigned i = 0; i < 12; i++)
				Na_r[i] = (unsigned)C_pb.get()[i];
			EXPECT_EQ(Na_r, C_a.orderOf(2, 1));
			EXPECT_NE(Na_r, Na_a);
			C_b.fetchAgain(C_pb, C_cb);
			for (unsigned i = 0; i < 12; i++)
				Na_r[i] = (unsigned)C_pb.get()[i];
			EXPECT_EQ(Na_r, C_a.orderOf(2, 2));
		}
	}
	EXPECT_TRUE(B_differ) << "another seed gives other permutations";
}

// Position i takes the (k+1)-th remaining sample: over 6,000 permutations of
// 3 samples each of the 6 orders appears about 1,000 times (a selection that
// skipped or repeated a remaining sample would fail the rearrangement check
// or skew these counts far beyond 5 standard deviations, about 150).
TEST(Permute, RandomOrdersAreUniform)
{
	testutil::parseOptions({ "--nperm", "6000" });
	cKaldenRandom::getInstance()->changeSeed(2024);
	xRows X(1, 0, 3);
	cSimplePermuter C_src(X.phen(), 1, 3, nullptr, 0, 0);
	cStdMatrix C_phen(1, 3), C_cov;
	std::map<std::vector<unsigned>, unsigned> Xm_count;
	while (C_src.fetch(C_phen, C_cov))
		Xm_count[orderFromRows(C_phen, C_cov, 1, 0, 3)]++;
	EXPECT_EQ(Xm_count.size(), 6u);
	for (auto& X_c : Xm_count)
		EXPECT_NEAR((double)X_c.second, 1000.0, 150.0);
}

// The factory: exactly one permutation option. Misuse of the fetch forms:
// a single-row request with several phenotypes, outputs of the wrong shape,
// a replacement for outputs that never received a permutation.
TEST(Permute, RefusalsOfTheFactoryAndTheFetchForms)
{
	TempDir X_dir;
	testutil::writeFile(X_dir.file("s.txt"), "0 1 2\n");
	testutil::writeFile(X_dir.file("v.txt"), "a b c\n1 2 3\n");
	xRows X(2, 1, 3);
	char Ba_mask[3] = { 0, 0, 0 };
	struct xCase {
		std::vector<std::string> Sa_args;
		const char* S_msg;
	} Xa[] = {
		{ {}, "One of --nperm, --seqperm, --permfile is required!" },
		{ { "--nperm", "3", "--seqperm", X_dir.file("s.txt") },
			"--nperm, --seqperm, --permfile are mutually exclusive!" },
		{ { "--nperm", "3", "--seqperm", X_dir.file("s.txt"), "--permfile", X_dir.file("v.txt") },
			"--nperm, --seqperm, --permfile are mutually exclusive!" },
		{ { "--permfile", X_dir.file("v.txt") },
			"--permfile serves a single phenotype, but [2] phenotypes are analysed" },
		{ { "--seqperm", X_dir.file("absent.txt") }, "absent.txt" },
	};
	for (const xCase& Xc : Xa) {
		std::unique_ptr<testutil::cMemReader> Cp_io = dataOf({ "a", "b", "c" }, Xc.Sa_args);
		EXPECT_EXIT(cPermuter::summon(Cp_io.get(), X.phen(), 2, 3, X.cov(), 1, Ba_mask),
			ExitedWithCode(1), HasSubstr(Xc.S_msg)) << Xc.S_msg;
	}

	testutil::parseOptions({ "--nperm", "3" });
	cSimplePermuter C_src(X.phen(), 2, 3, X.cov(), 1, 0);
	cVector C_one(3u);
	cStdMatrix C_cov(1, 3), C_small(1, 3), C_phen(2, 3), C_other(2, 3);
	EXPECT_EXIT(C_src.fetch(C_one, C_cov), ExitedWithCode(1),
		HasSubstr("Have multiple phenotypes but single permutation asked"));
	EXPECT_EXIT(C_src.fetch(C_small, C_cov), ExitedWithCode(1),
		HasSubstr("Permuted phenotype output is [1 x 3], expected [2 x 3]"));
	cStdMatrix C_noCov;
	EXPECT_EXIT(C_src.fetch(C_phen, C_noCov), ExitedWithCode(1),
		HasSubstr("Permuted covariate output is [0 x 0], expected [1 x 3]"));
	ASSERT_TRUE(C_src.fetch(C_phen, C_cov));
	EXPECT_EXIT(C_src.fetchAgain(C_other, C_cov), ExitedWithCode(1),
		HasSubstr("received no permutation"));
}

// Sequence files (n = 3): the identity, repeated indices, and the refusals
// of a line with an index out of range, a missing value, a negative index
// or a token that is not an integer, each naming the line and the file.
TEST(Permute, SequenceFileLines)
{
	TempDir X_dir;
	xRows X(1, 1, 3);
	char Ba_mask[3] = { 0, 0, 0 };
	struct xCase {
		const char* S_line;
		std::vector<unsigned> Na_order;  // empty: refused
		const char* S_msg;
	} Xa[] = {
		{ "0 1 2", { 0, 1, 2 }, "" },
		{ "2\t2 2\r", { 2, 2, 2 }, "" },
		{ "1 0 2 ", { 1, 0, 2 }, "" },
		{ "0 1 3", {}, "[3]th sample index [3] in line [2] exceeds # of samples [3] of [" },
		{ "-1 0 1", {}, "[1]th sample index [-1] in line [2] exceeds # of samples [3]" },
		{ "0 1", {}, "Number of sample should be [3], but [2] in line [2] of [" },
		{ "0 x 2", {}, "Number of sample should be [3], but [0] in line [2]" },
		{ "0 1.0 2", {}, "Number of sample should be [3], but [0] in line [2]" },
	};
	for (const xCase& Xc : Xa) {
		std::string S_path = X_dir.file("seq.txt");
		testutil::writeFile(S_path, std::string("1 2 0\n") + Xc.S_line + "\n");
		std::unique_ptr<testutil::cMemReader> Cp_io =
			dataOf({ "a", "b", "c" }, { "--seqperm", S_path });
		cStdMatrix C_phen(1, 3), C_cov(1, 3);
		if (Xc.Na_order.empty() && strstr(Xc.S_msg, "Number of sample")) {
			// Counts are checked when the file is validated
			EXPECT_EXIT(cPermuter::summon(Cp_io.get(), X.phen(), 1, 3, X.cov(), 1, Ba_mask),
				ExitedWithCode(1), HasSubstr(Xc.S_msg)) << Xc.S_line;
			continue;
		}
		std::unique_ptr<cPermuter> Cp(
			cPermuter::summon(Cp_io.get(), X.phen(), 1, 3, X.cov(), 1, Ba_mask));
		ASSERT_TRUE(Cp->fetch(C_phen, C_cov));
		EXPECT_EQ(orderFromRows(C_phen, C_cov, 1, 1, 3), std::vector<unsigned>({ 1, 2, 0 }));
		if (Xc.Na_order.empty()) {
			EXPECT_EXIT(Cp->fetch(C_phen, C_cov), ExitedWithCode(1), HasSubstr(Xc.S_msg))
				<< Xc.S_line;
			continue;
		}
		ASSERT_TRUE(Cp->fetch(C_phen, C_cov)) << Xc.S_line;
		EXPECT_EQ(rowValues(C_phen), Xc.Na_order) << Xc.S_line;
		for (unsigned i = 0; i < 3; i++)
			EXPECT_EQ(C_cov.get()[0][i], 1000.0 + Xc.Na_order[i]);
		// A replacement leaves the line's permutation in place
		Cp->fetchAgain(C_phen, C_cov);
		EXPECT_EQ(rowValues(C_phen), Xc.Na_order);
		EXPECT_FALSE(Cp->fetch(C_phen, C_cov));
		EXPECT_EQ(Cp->getPermCnt(), 2u);
	}
}

// A sequence file of 10 lines serves exactly 10 permutations and the notice
// says 10 (gzip alike). A blank 5th line is read the same way when the file
// is validated and when it is used: without --passemptyline it is a line
// without values and the run stops at once naming line 5 (validation used to
// stop counting at a blank line while reading went on, so the count and the
// permutations disagreed); with it the line is skipped and 9 are served.
TEST(Permute, SequenceFileCountsAndBlankLines)
{
	TempDir X_dir;
	xRows X(1, 0, 4);
	char Ba_mask[4] = { 0, 0, 0, 0 };
	std::string S_ten, S_blank;
	for (int i = 0; i < 10; i++) {
		std::string S = std::to_string(i % 4) + " " + std::to_string((i + 1) % 4) + " " +
			std::to_string((i + 2) % 4) + " " + std::to_string((i + 3) % 4) + "\n";
		S_ten += S;
		S_blank += (i == 4 ? std::string("\n") : S);
	}
	testutil::writeFile(X_dir.file("ten.txt"), S_ten);
	testutil::writeGzip(X_dir.file("ten.gz"), S_ten);
	testutil::writeFile(X_dir.file("blank.txt"), S_blank);

	struct xCase {
		const char* S_file;
		bool B_pass;
		unsigned N_expect;
	} Xa[] = {
		{ "ten.txt", false, 10 },
		{ "ten.gz", false, 10 },
		{ "blank.txt", true, 9 },
	};
	for (const xCase& Xc : Xa) {
		std::vector<std::string> Sa_args = { "--seqperm", X_dir.file(Xc.S_file) };
		if (Xc.B_pass)
			Sa_args.push_back("--passemptyline");
		std::unique_ptr<testutil::cMemReader> Cp_io = dataOf({ "a", "b", "c", "d" }, Sa_args);
		::testing::internal::CaptureStderr();
		std::unique_ptr<cPermuter> Cp(
			cPermuter::summon(Cp_io.get(), X.phen(), 1, 4, nullptr, 0, Ba_mask));
		std::string S_err = ::testing::internal::GetCapturedStderr();
		EXPECT_THAT(S_err, HasSubstr("External permutation sequence file [" +
			X_dir.file(Xc.S_file) + "] loaded, [" + std::to_string(Xc.N_expect) +
			"] permutations"));
		cStdMatrix C_phen(1, 4), C_cov;
		unsigned N = 0, N_idx = 0;
		while (Cp->fetch(C_phen, C_cov, &N_idx)) {
			EXPECT_EQ(N_idx, N);
			// Line b (blank line skipped) starts with b mod 4
			unsigned N_line = (Xc.B_pass && N >= 4) ? N + 1 : N;
			EXPECT_EQ(C_phen.get()[0][0], (double)(N_line % 4));
			N++;
		}
		EXPECT_EQ(N, Xc.N_expect) << Xc.S_file;
	}

	std::unique_ptr<testutil::cMemReader> Cp_io =
		dataOf({ "a", "b", "c", "d" }, { "--seqperm", X_dir.file("blank.txt") });
	EXPECT_EXIT(cPermuter::summon(Cp_io.get(), X.phen(), 1, 4, nullptr, 0, Ba_mask),
		ExitedWithCode(1), HasSubstr("Number of sample should be [4], but [0] in line [5]"));
}

// Values files: the header's IIDs in another order put each value at the
// sample named in its column; excluded samples need no column; covariates
// are handed out unpermuted with a warning; replacements change nothing.
TEST(Permute, ValuesFileDeliversByIid)
{
	TempDir X_dir;
	std::string S_path = X_dir.file("vals.txt");
	// Samples a b c d; d is excluded by the mask
	testutil::writeFile(S_path, "c a b\n3 1 2\n30 10 20\n");
	std::unique_ptr<testutil::cMemReader> Cp_io =
		dataOf({ "a", "b", "c", "d" }, { "--permfile", S_path });
	char Ba_mask[4] = { 0, 0, 0, 1 };
	xRows X(1, 1, 3);
	::testing::internal::CaptureStderr();
	std::unique_ptr<cPermuter> Cp(
		cPermuter::summon(Cp_io.get(), X.phen(), 1, 3, X.cov(), 1, Ba_mask));
	std::string S_err = ::testing::internal::GetCapturedStderr();
	EXPECT_THAT(S_err, HasSubstr("External permutation values file [" + S_path +
		"] loaded, [2] permutations"));
	EXPECT_THAT(S_err, HasSubstr("File-based permutation does not support covariate permutation!"));
	EXPECT_EQ(Cp->getSize(), 3u);

	cStdMatrix C_phen(1, 3), C_cov(1, 3);
	unsigned N_idx = 9;
	ASSERT_TRUE(Cp->fetch(C_phen, C_cov, &N_idx));
	EXPECT_EQ(N_idx, 0u);
	EXPECT_EQ(rowValues(C_phen), std::vector<unsigned>({ 1, 2, 3 }));
	for (unsigned i = 0; i < 3; i++)
		EXPECT_EQ(C_cov.get()[0][i], 1000.0 + i);
	Cp->fetchAgain(C_phen, C_cov);
	EXPECT_EQ(rowValues(C_phen), std::vector<unsigned>({ 1, 2, 3 }));
	cVector C_one(3u);
	ASSERT_TRUE(Cp->fetch(C_one, C_cov));
	EXPECT_EQ(C_one.get()[0], 10.0);
	EXPECT_EQ(C_one.get()[2], 30.0);
	EXPECT_FALSE(Cp->fetch(C_phen, C_cov));
	EXPECT_EQ(Cp->getPermCnt(), 2u);
}

// Refusals of values files, each naming the file and the line: missing IIDs
// (one warning each, in IID order), an empty file, a line holding NA or too
// few values, and a header naming more samples than a line holds values (as
// the header set the columns, a value was read past the end of the line).
TEST(Permute, ValuesFileRefusals)
{
	TempDir X_dir;
	xRows X(1, 0, 3);
	char Ba_mask[3] = { 0, 0, 0 };
	struct xCase {
		const char* S_text;
		std::vector<const char*> Sa_msg;
	} Xa[] = {
		{ "a\n1 2 3\n", { "Sample IID [b] does not exist in permutation values file!",
			"Sample IID [c] does not exist",
			"[2] samples in the dataset does not exist in permutation values file, can't proceed!" } },
		{ "", { "No data is found in permutation values file!" } },
		{ "a b c\n1 2 3\n1 NA 3\n", { "Line [3] of permutation values file contains [0] samples "
			"(expected [3] samples) in [" } },
		{ "a b c\n1 2\n", { "Line [2] of permutation values file contains [2] samples" } },
		{ "a b x c\n1 2 3\n", { "names [4] samples, but each line holds [3] values",
			"in line [1] of [" } },
	};
	for (const xCase& Xc : Xa) {
		std::string S_path = X_dir.file("v.txt");
		testutil::writeFile(S_path, Xc.S_text);
		std::unique_ptr<testutil::cMemReader> Cp_io =
			dataOf({ "a", "b", "c" }, { "--permfile", S_path });
		for (const char* S_msg : Xc.Sa_msg)
			EXPECT_EXIT(cPermuter::summon(Cp_io.get(), X.phen(), 1, 3, nullptr, 0, Ba_mask),
				ExitedWithCode(1), HasSubstr(S_msg)) << Xc.S_text;
	}
	// The warnings come sorted by IID before the stop
	std::string S_path = X_dir.file("w.txt");
	testutil::writeFile(S_path, "b\n1 2 3\n");
	std::unique_ptr<testutil::cMemReader> Cp_io =
		dataOf({ "c", "b", "a" }, { "--permfile", S_path });
	EXPECT_EXIT(cPermuter::summon(Cp_io.get(), X.phen(), 1, 3, nullptr, 0, Ba_mask),
		ExitedWithCode(1), testing::ContainsRegex("IID \\[a\\].*\n.*IID \\[c\\]"));
}

namespace {

// Eight pool threads drain one source; each records what it received.
struct xThreadRun {
	cPermuter* Cp_src;
	unsigned N_phen, N_cov, N_sz;
	std::mutex H_lock;
	std::map<unsigned, std::vector<unsigned> > Xm_got;   // number -> order
	std::vector<unsigned> Na_perThread;
	unsigned N_dup = 0, N_bad = 0;
};

int thr_drain(int N_thread, void* Vp_shared, void*, void*)
{
	xThreadRun& X = *(xThreadRun*)Vp_shared;
	cStdMatrix C_phen(X.N_phen, X.N_sz), C_cov(X.N_cov, X.N_sz);
	unsigned N_idx = 0, N_mine = 0;
	while (X.Cp_src->fetch(C_phen, C_cov, &N_idx)) {
		std::vector<unsigned> Na(X.N_sz);
		bool B_ok = true;
		for (unsigned i = 0; i < X.N_sz; i++) {
			Na[i] = (unsigned)C_phen.get()[0][i];
			for (unsigned r = 1; r < X.N_phen; r++)
				B_ok &= C_phen.get()[r][i] == 100.0 * r + Na[i];
			for (unsigned r = 0; r < X.N_cov; r++)
				B_ok &= C_cov.get()[r][i] == 1000.0 + 100.0 * r + Na[i];
		}
		std::lock_guard<std::mutex> X_guard(X.H_lock);
		if (!B_ok)
			X.N_bad++;
		if (!X.Xm_got.emplace(N_idx, Na).second)
			X.N_dup++;
		N_mine++;
	}
	std::lock_guard<std::mutex> X_guard(X.H_lock);
	X.Na_perThread[N_thread] = N_mine;
	return 0;
}

int N_distCalls = 0;
// Starts every thread once.
int dist_once(int N_cmd, int N_thread, void*, unsigned, void*, unsigned*)
{
	if (N_cmd == 0)
		N_distCalls = 0;
	if (N_cmd == 1)
		return N_distCalls++ ? 0 : N_thread;
	return 0;
}

void drain(xThreadRun& X, int N_thread)
{
	qcfix::Pool X_pool(N_thread);
	X.Na_perThread.assign(WORKER()->getThreadCount(), 0);
	WORKER()->run(thr_drain, dist_once, &X, nullptr, 4);
}

} // namespace

// Eight threads fetching from one random source until it is exhausted get
// 400 complete permutations (every row in one order), numbers 0..399 each
// once, and for each number the same permutation as one thread gets; eight
// threads on a sequence file consume each line exactly once.
TEST(Permute, EightThreadsShareOneSource)
{
	testutil::parseOptions({ "--nperm", "400" });
	xRows X(2, 2, 20);
	std::map<unsigned, std::vector<unsigned> > Xm_single;
	for (int N_thread : { 1, 8 }) {
		cKaldenRandom::getInstance()->changeSeed(77);
		cSimplePermuter C_src(X.phen(), 2, 20, X.cov(), 2, 0);
		xThreadRun R;
		R.Cp_src = &C_src;
		R.N_phen = 2;
		R.N_cov = 2;
		R.N_sz = 20;
		drain(R, N_thread);
		EXPECT_EQ(R.N_dup, 0u);
		EXPECT_EQ(R.N_bad, 0u);
		ASSERT_EQ(R.Xm_got.size(), 400u);
		EXPECT_EQ(R.Xm_got.begin()->first, 0u);
		EXPECT_EQ(R.Xm_got.rbegin()->first, 399u);
		EXPECT_EQ(C_src.getPermCnt(), 400u);
		unsigned N_sum = 0;
		for (unsigned N : R.Na_perThread)
			N_sum += N;
		EXPECT_EQ(N_sum, 400u);
		std::set<std::vector<unsigned> > Xs;
		for (auto& X_p : R.Xm_got) {
			std::vector<unsigned> Na_sorted(X_p.second);
			std::sort(Na_sorted.begin(), Na_sorted.end());
			for (unsigned i = 0; i < 20; i++)
				ASSERT_EQ(Na_sorted[i], i);
			Xs.insert(X_p.second);
		}
		EXPECT_EQ(Xs.size(), 400u) << "distinct permutations";
		if (N_thread == 1)
			Xm_single = R.Xm_got;
		else
			EXPECT_EQ(R.Xm_got, Xm_single) << "same permutation for each number";
	}

	// A sequence file of 300 lines: line b + 1 starts with b mod 20
	TempDir X_dir;
	std::string S_text;
	for (unsigned b = 0; b < 300; b++) {
		for (unsigned i = 0; i < 20; i++)
			S_text += std::to_string((b + i) % 20) + (i + 1 < 20 ? " " : "\n");
	}
	testutil::writeFile(X_dir.file("seq.txt"), S_text);
	char Ba_mask[20] = { 0 };
	std::vector<std::string> Sa_iid;
	for (int i = 0; i < 20; i++)
		Sa_iid.push_back("s" + std::to_string(i));
	std::unique_ptr<testutil::cMemReader> Cp_io =
		dataOf(Sa_iid, { "--seqperm", X_dir.file("seq.txt") });
	::testing::internal::CaptureStderr();
	std::unique_ptr<cPermuter> Cp(
		cPermuter::summon(Cp_io.get(), X.phen(), 2, 20, X.cov(), 2, Ba_mask));
	::testing::internal::GetCapturedStderr();
	xThreadRun R;
	R.Cp_src = Cp.get();
	R.N_phen = 2;
	R.N_cov = 2;
	R.N_sz = 20;
	drain(R, 8);
	EXPECT_EQ(R.N_dup, 0u);
	EXPECT_EQ(R.N_bad, 0u);
	ASSERT_EQ(R.Xm_got.size(), 300u);
	for (auto& X_p : R.Xm_got)
		EXPECT_EQ(X_p.second[0], X_p.first % 20) << "line " << X_p.first + 1;
	EXPECT_EQ(Cp->getPermCnt(), 300u);
}
