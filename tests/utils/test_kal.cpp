// Chunked binary files: the written layout, round trips of each payload type,
// the refusal of damaged files and the check byte of raw blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/stream.h"
#include "support/testutil.h"
#include "utils/kal.h"

using namespace TORVEL;
using testutil::OutPrefix;
using testutil::TempDir;

namespace {

std::string u32(uint32_t N)
{
	std::string S(4, 0);
	for (int i = 0; i < 4; i++)
		S[i] = (char)(N >> (8 * i));
	return S;
}

std::string chunk(const char* S_tag, std::vector<uint32_t> Na_words)
{
	std::string S = S_tag;
	for (uint32_t N : Na_words)
		S += u32(N);
	return S;
}

// A root header (24 bytes) with the given child count and payload size
std::string root(uint32_t N_child, uint32_t N_payload = 0)
{
	return chunk("KALD", { 1, N_child, N_payload, 0, 0, 0 });
}

std::string icor(uint32_t N_child, uint32_t N_payload = 0)
{
	return chunk("ICOR", { 1, N_child, N_payload, 0, 1, 2, 3 });
}

} // namespace

TEST(Kal, SelfTestTreeLayoutAndReadBack)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("res"));
	std::vector<double> Ra(100 * 100);
	std::vector<double*> Ra_rows(100);
	for (size_t i = 0; i < Ra.size(); i++)
		Ra[i] = (double)i / 7.0 - 300.0;
	for (size_t i = 0; i < 100; i++)
		Ra_rows[i] = Ra.data() + 100 * i;
	int64_t N_before = (int64_t)time(nullptr);
	{
		cKalWriter C_w;
		_xKalData* Xp = C_w.root()->add(CHUNK_ICOR, 0u, 100u, 100u, 0u);
		Xp->add(CHUNK_MTRX, Ra_rows.data(), 100u, 100, 4u);
		C_w.write("hoho");
	}
	std::string S_file = X_dir.file("res.hoho");
	std::string S_raw = testutil::readRaw(S_file);
	ASSERT_EQ(S_raw.size(), 40088u);
	// Headers, byte for byte (little-endian words)
	EXPECT_EQ(S_raw.substr(0, 16), "KALD" + u32(1) + u32(1) + u32(0));
	EXPECT_EQ(S_raw.substr(28, 32), chunk("ICOR", { 1, 1, 0, 0, 100, 100, 0 }));
	EXPECT_EQ(S_raw.substr(60, 28), chunk("MTRX", { 1, 0, 0, 100, 100, 4 }));

	cKalReader C_r(S_file.c_str());
	_xKalData* Xp_root = C_r.root();
	ASSERT_EQ(Xp_root->N_child, 1u);
	EXPECT_GE(Xp_root->getI64(16), N_before);
	_xKalData* Xp_icor = Xp_root->Xa_child[0].get();
	EXPECT_STREQ(Xp_icor->S_tag, "ICOR");
	EXPECT_EQ(Xp_icor->getU32(12), 0u);
	EXPECT_EQ(Xp_icor->getU32(16), 100u);
	EXPECT_EQ(Xp_icor->getU32(20), 100u);
	EXPECT_EQ(Xp_icor->getU32(24), 0u);
	ASSERT_EQ(Xp_icor->N_child, 1u);
	_xKalData* Xp_m = Xp_icor->Xa_child[0].get();
	EXPECT_EQ(Xp_m->N_type, CHUNK_MTRX);
	double** Ra_got = (double**)Xp_m->Vp_payload;
	ASSERT_NE(Ra_got, nullptr);
	for (size_t i = 0; i < 100; i++)
		for (size_t j = 0; j < 100; j++)
			ASSERT_EQ(Ra_got[i][j], (double)(float)Ra_rows[i][j]) << i << "," << j;
}

TEST(Kal, RootOnlyAndDoubleMatrixRoundTrip)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("res"));
	{
		cKalWriter C_w;
		C_w.write("root");
	}
	EXPECT_EQ(testutil::readRaw(X_dir.file("res.root")).size(), 28u);
	cKalReader C_root(X_dir.file("res.root").c_str());
	EXPECT_EQ(C_root.root()->N_child, 0u);

	// A non-square matrix of doubles comes back as its header says
	double Ra[3][5];
	double* Ra_rows[3] = { Ra[0], Ra[1], Ra[2] };
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 5; j++)
			Ra[i][j] = 1.0 / (3.0 + i * 5 + j);
	{
		cKalWriter C_w;
		C_w.root()->add(CHUNK_MTRX, Ra_rows, 3u, 5, 8u);
		C_w.write("m");
	}
	EXPECT_EQ(testutil::readRaw(X_dir.file("res.m")).size(), 28u + 28u + 120u);
	cKalReader C_r(X_dir.file("res.m").c_str());
	double** Ra_got = (double**)C_r.root()->Xa_child[0]->Vp_payload;
	ASSERT_NE(Ra_got, nullptr);
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 5; j++)
			EXPECT_EQ(Ra_got[i][j], Ra[i][j]);
}

TEST(Kal, StringVectorRoundTripAndCountMismatch)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("res"));
	const char* Sa[] = { "a", "b", "c" };
	{
		cKalWriter C_w;
		C_w.root()->add(CHUNK_STRV, Sa, 3u);
		C_w.write("s");
	}
	std::string S_raw = testutil::readRaw(X_dir.file("res.s"));
	// The writer joins with single spaces and records the size, so it reads back
	EXPECT_EQ(S_raw.substr(28), chunk("STRV", { 1, 0, 5, 3 }) + "a b c");
	cKalReader C_r(X_dir.file("res.s").c_str());
	char** Sa_got = (char**)C_r.root()->Xa_child[0]->Vp_payload;
	ASSERT_NE(Sa_got, nullptr);
	EXPECT_STREQ(Sa_got[0], "a");
	EXPECT_STREQ(Sa_got[1], "b");
	EXPECT_STREQ(Sa_got[2], "c");

	// Same payload with another count: the tree loads, the payload does not
	for (uint32_t N_count : { 2u, 4u }) {
		std::string S_path = X_dir.file("s" + std::to_string(N_count));
		testutil::writeFile(S_path, root(1) + chunk("STRV", { 1, 0, 5, N_count }) + "a b c");
		cKalReader C_bad(S_path.c_str());
		ASSERT_EQ(C_bad.root()->N_child, 1u);
		EXPECT_EQ(C_bad.root()->Xa_child[0]->Vp_payload, nullptr) << N_count;
	}
}

TEST(Kal, GenotypeBlockHasNoAddHandler)
{
	cKalWriter C_w;
	EXPECT_EXIT(C_w.root()->add(CHUNK_GENO), ::testing::ExitedWithCode(1),
		"SYSERR : \\[GENO\\] does not have add function");
}

// Damaged files: every count and size is checked against the bytes left and
// nesting is bounded. Prevents the unbounded recursion and the huge
// allocations a corrupt child count or size caused.
TEST(Kal, DamagedFilesAreRefused)
{
	TempDir X_dir;
	std::string S_deep;
	for (unsigned i = 0; i < KAL_MAX_DEPTH; i++)
		S_deep += i ? icor(1) : root(1);
	S_deep += icor(0);
	struct {
		const char* S_name;
		std::string S_content;
	} Xa_cases[] = {
		{ "empty", "" },
		{ "short tag", "KAL" },
		{ "short header", root(0).substr(0, 20) },
		{ "first tag", icor(0) },
		{ "unknown child tag", root(1) + chunk("XXXX", { 1, 0, 0, 0 }) },
		{ "child count 1e9", root(1000000000u) + icor(0) },
		{ "payload past end", root(0, 1000000000u) + "xyz" },
		{ "child payload past end", root(1) + icor(0, 100) + std::string(99, 'x') },
		{ "matrix past end", root(1) + chunk("MTRX", { 1, 0, 0, 100000, 100000, 8 }) },
		// 2^31 x 2^30 x 8 bytes wraps to 0 in 64 bits (was taken as fitting,
		// then the allocation threw and aborted the process)
		{ "matrix size wraps", root(1) + chunk("MTRX", { 1, 0, 0, 1u << 31, 1u << 30, 8 }) },
		{ "string vector past end", root(1) + chunk("STRV", { 1, 0, 4000000000u, 1 }) },
		{ "genotype block past end", root(1) + chunk("GENO", { 1, 0, 0, 70000, 70000, 1 }) },
		{ "too deep", S_deep },
	};
	for (auto& X : Xa_cases) {
		std::string S_path = X_dir.file("bad");
		testutil::writeFile(S_path, X.S_content);
		EXPECT_EXIT({ cKalReader C_r(S_path.c_str()); }, ::testing::ExitedWithCode(1),
			"Failed to load KAL file \\[" + S_path + "\\]") << X.S_name;
	}
	// One level less than the limit still loads
	std::string S_ok;
	for (unsigned i = 0; i + 1 < KAL_MAX_DEPTH; i++)
		S_ok += i ? icor(1) : root(1);
	S_ok += icor(0);
	testutil::writeFile(X_dir.file("ok"), S_ok);
	cKalReader C_ok(X_dir.file("ok").c_str());
	EXPECT_EQ(C_ok.root()->N_child, 1u);
}

TEST(Kal, CheckByteOfRawBlocks)
{
	EXPECT_EQ(cs("abc", 3), 0x60);
	EXPECT_EQ(cs("", 0), 0);
	TempDir X_dir;
	struct {
		std::string S_content;
		bool B_ok;
	} Xa_cases[] = {
		{ std::string("abc\x60", 4), true },
		{ std::string("abc\x61", 4), false },
		{ std::string("abc\x00", 4), false },
		{ "abc", false },
		{ "ab", false },
	};
	for (auto& X : Xa_cases) {
		std::string S_path = X_dir.file("blk");
		testutil::writeFile(S_path, X.S_content);
		cStrFile C_in(S_path.c_str(), "block", 0, 1);
		std::unique_ptr<unsigned char[]> Bp = load_BINV(C_in, 3);
		EXPECT_EQ(Bp != nullptr, X.B_ok) << X.S_content.size();
		if (Bp) {
			EXPECT_EQ(std::string((char*)Bp.get(), 3), "abc");
		}
	}
}
