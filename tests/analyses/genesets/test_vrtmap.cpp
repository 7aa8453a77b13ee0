// Per-chromosome variant index: slot contents and order (bisection
// tie-break, unsigned positions, unknown chromosomes), the invariants that
// tie it to the dataset, and the --verbose status file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "analyses/genesets/geneset_data.h"
#include "analyses/genesets/vrtmap.h"
#include "core/option.h"
#include "support/testutil.h"

using namespace TORVEL;
using gsfix::cGeneData;
using gsfix::xVrt;
using testutil::TempDir;

namespace {

// "name@index" of a slot's entries in index order.
std::string slotText(cVariantMap& C_map, unsigned N_slot)
{
	unsigned* Np_count = nullptr;
	xVariant*** Xa_rec = C_map.getMarkerMap(&Np_count);
	uint32_t** Na_idx = C_map.getVariantPosMap(nullptr);
	std::string S;
	for (unsigned k = 0; k < Np_count[N_slot]; k++)
		S += (k ? " " : "") + std::string(Xa_rec[N_slot][k]->name) + "@" +
			std::to_string(Na_idx[N_slot][k]);
	return S;
}

} // namespace

// Each row: variants (name, chromosome, position) in dataset order, the
// slot looked at and its entries.
TEST(VariantMap, SlotOrder)
{
	struct {
		const char* S_case;
		std::vector<xVrt> Xa;
		unsigned N_slot;
		const char* S_expect;
	} Xa_case[] = {
		{ "positions 300, 100, 200", { { "p300", 1, 300 }, { "p100", 1, 100 }, { "p200", 1, 200 } },
			1, "p100@1 p200@2 p300@0" },
		// Equal positions: each lands before the equal entry met first
		{ "three at one position", { { "V1", 3, 50 }, { "V2", 3, 50 }, { "V3", 3, 50 } }, 3,
			"V2@1 V3@2 V1@0" },
		{ "ties among others", { { "x", 2, 10 }, { "V1", 2, 50 }, { "y", 2, 90 }, { "V2", 2, 50 } },
			2, "x@0 V2@3 V1@1 y@2" },
		// Unknown chromosome and chromosome 0 share slot 0, sorted together
		{ "unknown chromosome", { { "u1", -1, 30 }, { "z", 0, 20 }, { "u2", -1, 10 } }, 0,
			"u2@2 z@1 u1@0" },
		// Positions compare as unsigned numbers
		{ "negative position", { { "neg", 5, -1 }, { "big", 5, 2000000000 }, { "one", 5, 1 } }, 5,
			"one@2 big@1 neg@0" },
		{ "other chromosomes apart", { { "a", 1, 5 }, { "b", 2, 1 }, { "c", 1, 3 } }, 1,
			"c@2 a@0" },
		{ "empty slot", { { "a", 1, 5 } }, 4, "" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		testutil::parseOptions({});
		cGeneData C_io(X_case.Xa);
		cVariantMap C_map(&C_io);
		EXPECT_EQ(slotText(C_map, X_case.N_slot), X_case.S_expect);
	}
}

// Every variant is indexed once, each record pointer is the dataset record
// at its stored index, positions never decrease; the slot count follows the
// species.
TEST(VariantMap, Invariants)
{
	struct {
		std::vector<std::string> Sa_args;
		unsigned N_slots;
	} Xa_case[] = { { {}, 27 }, { { "--species", "dog" }, 42 } };
	for (const auto& X_case : Xa_case) {
		testutil::parseOptions(X_case.Sa_args);
		std::vector<xVrt> Xa;
		std::vector<std::string> Sa_names;
		for (int i = 0; i < 200; i++)
			Sa_names.push_back("v" + std::to_string(i));
		for (int i = 0; i < 200; i++)
			Xa.push_back({ Sa_names[(size_t)i].c_str(), (i * 7) % 45 - 2, (i * 7919) % 1000 });
		cGeneData C_io(Xa);
		cVariantMap C_map(&C_io);
		ASSERT_EQ(C_map.getSlotCount(), X_case.N_slots);
		unsigned* Np_count = nullptr;
		xVariant*** Xa_rec = C_map.getMarkerMap(&Np_count);
		uint32_t** Na_idx = C_map.getVariantPosMap(nullptr);
		std::vector<int> Na_seen(200, 0);
		for (unsigned s = 0; s < X_case.N_slots; s++)
			for (unsigned k = 0; k < Np_count[s]; k++) {
				uint32_t i = Na_idx[s][k];
				ASSERT_LT(i, 200u);
				EXPECT_EQ(Xa_rec[s][k], &C_io.Xa_vrt[i]);
				EXPECT_EQ(C_map.slotOf(C_io.Xa_vrt[i].chr), s);
				if (k) {
					EXPECT_LE((uint32_t)Xa_rec[s][k - 1]->pos, (uint32_t)Xa_rec[s][k]->pos);
				}
				Na_seen[i]++;
			}
		EXPECT_THAT(Na_seen, ::testing::Each(1));
		// Chromosome numbers beyond the species go to slot 0, never past the
		// arrays
		EXPECT_EQ(C_map.slotOf((int)X_case.N_slots), 0u);
	}
}

TEST(VariantMap, EmptyIndexAndNullCounts)
{
	testutil::parseOptions({});
	cVariantMap C_empty;
	unsigned* Np_count = nullptr;
	C_empty.getMarkerMap(&Np_count);
	for (unsigned s = 0; s < C_empty.getSlotCount(); s++)
		EXPECT_EQ(Np_count[s], 0u);
	cGeneData C_io({ { "a", 1, 5 } });
	cVariantMap C_map(&C_io);
	EXPECT_NE(C_map.getMarkerMap(nullptr), nullptr);
	EXPECT_NE(C_map.getVariantPosMap(nullptr), nullptr);
}

// The status file: only with --verbose; one line per non-empty slot ("Un"
// for slot 0), gzip-compressed under the same name with --gz.
TEST(VariantMap, StatusFile)
{
	const std::vector<xVrt> Xa = { { "r2", 2, 20 }, { "r1", 2, 10 }, { "un", -1, 7 },
		{ "x1", 23, 5 } };
	const std::string S_expect = "Un\tun[7]\n2\tr1[10]\tr2[20]\nX\tx1[5]\n";
	struct {
		std::vector<std::string> Sa_args;
		bool B_file, B_gzip;
	} Xa_case[] = {
		{ {}, false, false },
		{ { "--verbose" }, true, false },
		{ { "--verbose", "--gz" }, true, true },
	};
	for (const auto& X_case : Xa_case) {
		TempDir X_dir;
		std::vector<std::string> Sa_args = X_case.Sa_args;
		Sa_args.insert(Sa_args.end(), { "--out", X_dir.file("res") });
		testutil::parseOptions(Sa_args);
		cGeneData C_io(Xa);
		testutil::LogCapture X_log(X_dir.file("log"));
		cVariantMap C_map(&C_io);
		std::vector<std::string> Sa_log = X_log.lines();
		std::string S_path = X_dir.file("res.variant.map.res");
		EXPECT_EQ(access(S_path.c_str(), F_OK) == 0, X_case.B_file);
		if (!X_case.B_file) {
			// Nothing printed either
			EXPECT_THAT(Sa_log, ::testing::Each(::testing::Not(::testing::HasSubstr(
				"cVariantMap"))));
			continue;
		}
		EXPECT_EQ(testutil::isGzip(S_path), X_case.B_gzip);
		EXPECT_EQ(testutil::readFile(S_path), S_expect);
		EXPECT_THAT(Sa_log, ::testing::Contains(::testing::HasSubstr(
			"Mapping status is exported to [" + X_dir.file("res") + ".variant.map.res]")));
		EXPECT_THAT(Sa_log, ::testing::Contains(::testing::HasSubstr(
			"Variant categorization took [")));
	}
}
