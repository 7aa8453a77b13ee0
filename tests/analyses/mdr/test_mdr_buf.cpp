// Result-row buffers: the top-k ordering (ties, displacement, both ordering
// flags, NaN keys, capacity 0 and 1) by hand and against a stable-sort
// reference, the all-rows capacity, the refused kinds and sizes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analyses/mdr/mdr_buf.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();

// Rows of one index cell (the arrival number) and N_val value cells; the
// key goes to value cell N_key, the other value cells hold 100 + arrival.
std::vector<uint32_t> makeRows(const std::vector<float>& Ra_keys, unsigned N_val = 1,
	unsigned N_key = 0)
{
	std::vector<uint32_t> Na(Ra_keys.size() * (1 + N_val));
	for (size_t i = 0; i < Ra_keys.size(); i++) {
		uint32_t* p = &Na[i * (1 + N_val)];
		p[0] = (uint32_t)i;
		for (unsigned c = 0; c < N_val; c++)
			cResult::setCellFloat(p + 1 + c, c == N_key ? Ra_keys[i] : 100.0f + (float)i);
	}
	return Na;
}

// The arrival numbers of the kept rows, in buffer order.
std::vector<uint32_t> keptIds(const cResult& C)
{
	std::vector<uint32_t> Na;
	for (uint64_t r = 0; r < C.getResultSize(); r++) Na.push_back(C.getRow(r)[0]);
	return Na;
}

} // namespace

TEST(MdrBuf, TopRowsByHand)
{
	struct xCase {
		const char* S_what;
		uint64_t N_cap;
		char B_order;
		std::vector<float> Ra_keys;
		std::vector<uint32_t> Na_kept;  // arrival numbers, best first
	};
	const std::vector<xCase> Xa = {
		{ "capacity 1 changes only for a strictly better key", 1, 1, { 0.5f, 0.5f, 0.4f, 0.6f, 0.6f },
			{ 3 } },
		{ "a better key goes first and the last row drops", 3, 1, { 0.2f, 0.5f, 0.3f, 0.5f, 0.9f },
			{ 4, 1, 3 } },
		{ "equal keys keep arrival order; an equal worst key is dropped", 3, 1,
			{ 0.5f, 0.5f, 0.5f, 0.5f }, { 0, 1, 2 } },
		{ "flag 0 keeps the smallest keys", 3, 0, { 0.5f, 0.1f, 0.3f, 0.1f, 0.05f }, { 4, 1, 3 } },
		{ "any flag other than 1 keeps the smallest", 2, 7, { 0.5f, 0.1f, 0.3f }, { 1, 2 } },
		{ "capacity 0 keeps nothing", 0, 1, { 0.5f, 0.9f }, {} },
		{ "room left: all rows, sorted", 10, 1, { 0.1f, 0.3f, 0.2f }, { 1, 2, 0 } },
		// A kept NaN must not be passed over by a later number, or numbers
		// would land behind it and a NaN could outrank real scores.
		{ "NaN ranks behind every number (largest first)", 3, 1, { NaN, 0.1f, NaN, 0.2f },
			{ 3, 1, 0 } },
		{ "NaN ranks behind every number (smallest first)", 2, 0, { NaN, 0.9f, 0.3f }, { 2, 1 } },
		{ "NaN is kept only while there is room", 2, 1, { 0.1f, 0.2f, NaN }, { 1, 0 } },
		{ "infinities are ordinary keys", 3, 1,
			{ -std::numeric_limits<float>::infinity(), 0.0f, std::numeric_limits<float>::infinity() },
			{ 2, 1, 0 } },
	};
	for (const xCase& X : Xa) {
		SCOPED_TRACE(X.S_what);
		std::vector<uint32_t> Na_rows = makeRows(X.Ra_keys);
		// All rows in one update, and one row per update: the same content.
		cTopResult C_one(X.N_cap, 1, 1, 0, X.B_order), C_each(X.N_cap, 1, 1, 0, X.B_order);
		C_one.update(Na_rows.data(), X.Ra_keys.size());
		for (size_t i = 0; i < X.Ra_keys.size(); i++) C_each.update(&Na_rows[i * 2], 1);
		EXPECT_EQ(keptIds(C_one), X.Na_kept);
		EXPECT_EQ(keptIds(C_each), X.Na_kept);
		for (uint64_t r = 0; r < C_one.getResultSize(); r++) {
			float k = C_one.getValue(r, 0), e = X.Ra_keys[X.Na_kept[r]];
			EXPECT_TRUE(k == e || (std::isnan(k) && std::isnan(e)));
		}
	}
}

// Every kind of key sequence against the stable sort of all arrivals (best
// first, NaN last) cut to the capacity; the key sits in the second of three
// value cells and the other cells travel with their row.
TEST(MdrBuf, TopRowsMatchStableSort)
{
	std::mt19937 X_rng(7);
	const float Ra_pool[] = { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, NaN, -1.0f };
	for (char B_order : { (char)0, (char)1 }) {
		for (uint64_t N_cap : { (uint64_t)1, (uint64_t)2, (uint64_t)5, (uint64_t)37, (uint64_t)600 }) {
			std::vector<float> Ra_keys(500);
			for (float& k : Ra_keys) k = Ra_pool[X_rng() % 7];
			std::vector<uint32_t> Na_rows = makeRows(Ra_keys, 3, 1);
			cTopResult C(N_cap, 1, 3, 1, B_order);
			// Batches of uneven sizes.
			for (size_t i = 0, b = 1; i < Ra_keys.size(); i += b, b = b * 3 % 17 + 1)
				C.update(&Na_rows[i * 4], std::min(b, Ra_keys.size() - i));

			std::vector<uint32_t> Na_ref(Ra_keys.size());
			for (size_t i = 0; i < Na_ref.size(); i++) Na_ref[i] = (uint32_t)i;
			std::stable_sort(Na_ref.begin(), Na_ref.end(), [&](uint32_t a, uint32_t b) {
				float x = Ra_keys[a], y = Ra_keys[b];
				if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
				return B_order == 1 ? x > y : x < y;
			});
			Na_ref.resize(std::min<uint64_t>(N_cap, Na_ref.size()));
			ASSERT_EQ(keptIds(C), Na_ref) << "order " << (int)B_order << " capacity " << N_cap;
			for (uint64_t r = 0; r < C.getResultSize(); r++) {
				EXPECT_EQ(C.getValue(r, 0), 100.0f + (float)C.getRow(r)[0]);
				EXPECT_EQ(C.getValue(r, 2), 100.0f + (float)C.getRow(r)[0]);
			}
		}
	}
}

TEST(MdrBuf, AllRowsKeepArrivalOrderUpToCapacity)
{
	// Two index cells and one value: rows (i, 2i, value i/4).
	std::vector<uint32_t> Na(3 * 3);
	for (uint32_t i = 0; i < 3; i++) {
		Na[i * 3] = i;
		Na[i * 3 + 1] = 2 * i;
		cResult::setCellFloat(&Na[i * 3 + 2], (float)i / 4);
	}
	cAllResult C(3, 2, 1);
	C.update(Na.data(), 2);
	C.update(Na.data() + 6, 1);
	ASSERT_EQ(C.getResultSize(), 3u);
	for (uint32_t i = 0; i < 3; i++) {
		EXPECT_EQ(C.getResult()[i * 3], i);
		EXPECT_EQ(C.getResult()[i * 3 + 1], 2 * i);
		EXPECT_EQ(C.getValue(i, 0), (float)i / 4);
	}
	C.update(Na.data(), 0);
	EXPECT_EQ(C.getResultSize(), 3u);
	// Places handed out for the callers to fill follow each other as
	// update's rows do.
	cAllResult D(3, 2, 1);
	EXPECT_EQ(D.reserve(2), D.getResult());
	EXPECT_EQ(D.reserve(0), D.getResult() + 6);
	EXPECT_EQ(D.reserve(1), D.getResult() + 6);
	EXPECT_EQ(D.getResultSize(), 3u);
}

TEST(MdrBuf, RefusalsStopTheRun)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	std::vector<uint32_t> Na = makeRows({ 0.1f, 0.2f, 0.3f, 0.4f });
	EXPECT_EXIT(
		{
			cAllResult C(3, 1, 1);
			C.update(Na.data(), 4);
		},
		ExitedWithCode(1), HasSubstr("SYSERR: AllResult overflow [3]"));
	EXPECT_EXIT(
		{
			cAllResult C(0, 1, 1);
			C.update(Na.data(), 1);
		},
		ExitedWithCode(1), HasSubstr("SYSERR: AllResult overflow [0]"));
	EXPECT_EXIT(
		{
			cAllResult C(3, 1, 1);
			C.reserve(2);
			C.reserve(2);
		},
		ExitedWithCode(1), HasSubstr("SYSERR: AllResult overflow [3]"));
	EXPECT_EXIT(
		{
			cCondResult C(1, 1, 0.5, 0, 1);
			C.update(Na.data(), 1);
		},
		ExitedWithCode(1), HasSubstr("This option should be forbidden"));
	// A capacity whose storage cannot exist is refused before any allocation
	// (a 32-bit capacity product would wrap to a small block instead).
	EXPECT_EXIT(cAllResult((uint64_t)1 << 62, 2, 1), ExitedWithCode(1),
		HasSubstr("bytes from [analyses/mdr/mdr_buf]"));
	// A key outside the value cells would be read from the next row.
	EXPECT_EXIT(cTopResult(4, 1, 1, 1, 1), ExitedWithCode(1), HasSubstr("key column [1]"));
}

TEST(MdrBuf, StorageSizes)
{
	struct xCase {
		uint64_t N_cap;
		unsigned N_width;
		bool B_ok;
		size_t N_bytes;
	};
	const std::vector<xCase> Xa = {
		{ 1, 3, true, 32 },           // 5 cells = 20 bytes -> 32
		{ 2, 3, true, 32 },           // 8 cells = 32 bytes
		{ 0, 2, true, 16400 },        // 2048 rows x 2 + 2 cells = 16392 -> 16400
		{ 5000000000ull, 3, true, 60000000016ull },  // beyond 32 bits
		{ UINT64_MAX / 2, 3, false, 0 },
		{ UINT64_MAX / 4, 4, false, 0 },
	};
	for (const xCase& X : Xa) {
		size_t N_bytes = 0;
		EXPECT_EQ(cResult::storageBytes(X.N_cap, X.N_width, &N_bytes), X.B_ok) << X.N_cap;
		if (X.B_ok) {
			EXPECT_EQ(N_bytes, X.N_bytes) << X.N_cap;
		}
	}
	cTopResult C(0, 2, 1, 0, 1);
	EXPECT_EQ(C.getCapacity(), 0u);
	EXPECT_EQ(C.getWidth(), 3u);
	EXPECT_NE(C.getResult(), nullptr);
}
