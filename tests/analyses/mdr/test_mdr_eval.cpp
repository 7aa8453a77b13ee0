// Evaluation of one MDR combination: hand-built cell tables (ties, empty and
// balanced cells, missing genotypes, excluded positions, test lists, cell
// codes, sample and variant maps), the permutation count, the cell-range
// stop, and every combination of a random dataset against an R recomputation
// (tests/data/mdr/eval/make_eval.R) for MDR, GMDR and fuzzy MDR, with and
// without test lists; the evaluation also runs on several threads at once;
// the counts from genotype bit sets equal those of the byte walk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analyses/mdr/mdr_eval.h"
#include "core/simd.h"
#include "dataset/qc_fixture.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace {

// Genotype rows from texts, one character per variant: '0'-'2', '.' for a
// missing genotype (-9), '3' for a byte out of range, '-' for -1.
struct xGeno {
	std::vector<std::vector<signed char>> Na_rows;
	std::vector<signed char*> Na_ptr;
	explicit xGeno(const std::vector<std::string>& Sa)
	{
		for (const std::string& S : Sa) {
			std::vector<signed char> Na;
			for (char c : S) Na.push_back(c == '.' ? -9 : c == '-' ? -1 : (signed char)(c - '0'));
			Na_rows.push_back(Na);
		}
		for (auto& r : Na_rows) Na_ptr.push_back(r.data());
	}
	signed char* const* data() const { return Na_ptr.data(); }
};

// A record over the given data with its own tables.
struct xCtx {
	_xMdr X;
	uint64_t N_cells;
	std::unique_ptr<cMdrTables> Cp_tab;
	xCtx(const xGeno& G, const std::vector<double>& Ra_phe, unsigned N_order,
		int N_type = MDR_TYPE_MDR)
	{
		X.N_type = N_type;
		X.N_order = N_order;
		X.N_sample = (unsigned)Ra_phe.size();
		X.Na_data = G.data();
		X.Ra_pheno = Ra_phe.data();
		N_cells = _mdrCellCount(N_order);
		Cp_tab.reset(new cMdrTables(N_cells, (N_type & MDR_TYPE_GMDR) != 0));
		Cp_tab->attach(X);
	}
	// The value _mdr gives the combination.
	float eval(const std::vector<unsigned>& Na_comb)
	{
		std::vector<uint32_t> Na_row(Na_comb.begin(), Na_comb.end());
		Na_row.push_back(0);
		_mdr(X, N_cells, 1, Na_row.data());
		float v;
		memcpy(&v, &Na_row.back(), sizeof v);
		return v;
	}
};

bool sameFloat(float a, float b)
{
	return a == b || (std::isnan(a) && std::isnan(b));
}

const float NaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

TEST(MdrEval, HandScores)
{
	struct xCase {
		const char* S_what;
		std::vector<std::string> Sa_geno;
		std::vector<double> Ra_phe;
		std::vector<unsigned> Na_comb;
		std::vector<int> Na_t1, Na_t2;
		float R_score;
	};
	const std::vector<xCase> Xa = {
		// cell 0: 1 case 1 control (tie, low); cell 1: 2/1 (high); cell 2:
		// 0/2 (low). TP 2, FP 1, FN 1, TN 3. The missing genotype and the
		// phenotype -9 count nowhere.
		{ "ties are low-risk; missing genotype and phenotype -9 count nowhere",
			{ "0", "0", "1", "1", "1", "2", "2", ".", "1" }, { 1, 0, 1, 1, 0, 0, 0, 1, -9 }, { 0 }, {},
			{}, 5.0f / 7 },
		{ "every cell balanced: the share of controls", { "01", "01", "22", "22", "22", "22" },
			{ 1, 0, 1, 0, 0, 1 }, { 0, 1 }, {}, {}, 0.5f },
		{ "a missing genotype in the second variant", { "01", "0.", "22", "12" }, { 1, 1, 0, 0 },
			{ 0, 1 }, {}, {}, 1.0f },
		{ "order 0: one cell for all", { "", "", "", "", "" }, { 1, 1, 1, 0, 0 }, {}, {}, {},
			3.0f / 5 },
		{ "no counted sample: NaN", { "..", "1.", ".2" }, { 1, 0, 1 }, { 0, 1 }, {}, {}, NaN },
		// Training: cell 0 2/1 high, cell 1 0/2 low, cell 2 empty (low).
		// Testing: TP (5), FP (6), FN (7), TN (8), FN in the empty cell (9).
		{ "test lists: score from the testing counts",
			{ "0", "0", "0", "1", "1", "0", "0", "1", "1", "2" }, { 1, 1, 0, 0, 0, 1, 0, 1, 0, 1 },
			{ 0 }, { 5, 7, 9 }, { 6, 8 }, 0.4f },
		{ "the same without lists: all training",
			{ "0", "0", "0", "1", "1", "0", "0", "1", "1", "2" }, { 1, 1, 0, 0, 0, 1, 0, 1, 0, 1 },
			{ 0 }, {}, {}, 0.7f },
		// Training: cell 0 3/1 high, cell 1 1/2 low; testing: FP (6), TN (8).
		{ "the second list alone", { "0", "0", "0", "1", "1", "0", "0", "1", "1", "2" },
			{ 1, 1, 0, 0, 0, 1, 0, 1, 0, 1 }, { 0 }, {}, { 6, 8 }, 0.5f },
		// A test position whose phenotype is -9 is skipped before the lists
		// are read; it must not hold the list back and turn the later test
		// positions 5, 7 and 9 into training samples.
		{ "a skipped test position does not stall its list",
			{ "0", "0", "0", "1", "1", "0", "0", "1", "1", "2" }, { 1, 1, 0, -9, 0, 1, 0, 1, 0, 1 },
			{ 0 }, { 3, 5, 7, 9 }, { 6, 8 }, 0.4f },
	};
	for (const xCase& C : Xa) {
		SCOPED_TRACE(C.S_what);
		xGeno G(C.Sa_geno);
		xCtx Y(G, C.Ra_phe, (unsigned)C.Na_comb.size());
		Y.X.B_cv = !C.Na_t1.empty() || !C.Na_t2.empty();
		Y.X.Nv_test1 = &C.Na_t1;
		Y.X.Nv_test2 = &C.Na_t2;
		EXPECT_TRUE(sameFloat(Y.eval(C.Na_comb), C.R_score)) << Y.eval(C.Na_comb);
	}
}

// A combination that counts no sample (variant 1 is missing everywhere) has
// no score, so no p-value either: it was given the least one, 1/(B+1), and
// ranked ahead of every real hit. Byte walk and bit sets, on every level; a
// scored combination of the same run keeps its p-value.
TEST(MdrEval, NoCountedSampleHasNoPValue)
{
	struct xRestore {
		xSimdLevel X_was = simdLevel();
		~xRestore() { simdSetLevel(X_was); }
	} X_restore;
	xGeno G({ "..", "1.", "2.", "0.", "2.", "1." });
	std::vector<double> Ra_phe = { 1, 0, 1, 0, 1, 0 };
	std::vector<std::vector<double>> Ra_perm = { { 0, 1, 1, 0, 1, 0 }, { 1, 1, 0, 0, 1, 0 },
		{ 1, 0, 0, 1, 0, 1 } };
	std::vector<const double*> Rp_perm;
	for (auto& Ra : Ra_perm)
		Rp_perm.push_back(Ra.data());
	cMdrBits C_bits;
	ASSERT_TRUE(C_bits.build(G.data(), nullptr, 6, 2));
	for (xSimdLevel X_lvl : { SIMD_SSE2, SIMD_AVX2, SIMD_AVX512 })
		for (bool B_bits : { false, true }) {
			SCOPED_TRACE(std::string(B_bits ? "bit sets" : "byte walk") + " at " +
				simdName(simdSetLevel(X_lvl)));
			for (const std::vector<unsigned>& Na_comb :
					{ std::vector<unsigned>{ 0, 1 }, std::vector<unsigned>{ 1 },
						std::vector<unsigned>{ 0 } }) {
				xCtx Y(G, Ra_phe, (unsigned)Na_comb.size());
				Y.X.Ra_perm = Rp_perm.data();
				Y.X.N_perm = (unsigned)Rp_perm.size();
				xMdrMasks X_masks;
				if (B_bits) {
					ASSERT_TRUE(X_masks.build(Y.X));
					Y.X.Cp_bits = &C_bits;
					Y.X.Xp_masks = &X_masks;
				}
				const float R = Y.eval(Na_comb);
				if (Na_comb.back() == 1)
					EXPECT_TRUE(std::isnan(R)) << R;
				else
					EXPECT_TRUE(R >= 0.25f && R <= 1.0f) << R;
			}
		}
}

// Cell codes with the first variant most significant, taken through the
// sample map and the variant map; the tables' training and testing rows; the
// positions excluded by codes.
TEST(MdrEval, TablesCodesAndMaps)
{
	// Dataset rows; row 2 belongs to no phenotype position.
	xGeno G({ "201", ".12", "222", "012", "110" });
	const unsigned Na_samp[] = { 0, 1, 3, 4 };
	const unsigned Na_vars[] = { 2, 0 };  // entry 0 -> column 2, entry 1 -> column 0
	std::vector<double> Ra_phe = { 1, 0, 1, 0 };
	std::vector<int> Na_t1 = { 2 }, Na_t2;
	xCtx Y(G, Ra_phe, 2);
	Y.X.Na_sampMap = Na_samp;
	Y.X.Na_varMap = Na_vars;
	Y.X.B_cv = 1;
	Y.X.Nv_test1 = &Na_t1;
	Y.X.Nv_test2 = &Na_t2;
	const unsigned Na_comb[] = { 0, 1 };  // columns 2 then 0
	std::vector<int64_t> Na_codes, Na_none;
	_mdrY(Y.X, Y.N_cells, Ra_phe.data(), G.data(), Na_comb, 0, 0, Na_none, &Na_codes);
	// Rows 0, 1, 3, 4: (1,2) -> 5, missing, (2,0) -> 6, (0,1) -> 1.
	EXPECT_EQ(Na_codes, (std::vector<int64_t>{ 5, -1, 6, 1 }));
	for (uint64_t c = 0; c < Y.N_cells; c++) {
		SCOPED_TRACE(c);
		EXPECT_EQ(Y.X.Na_case[0][c], c == 5 ? 1u : 0u);
		EXPECT_EQ(Y.X.Na_case[1][c], c == 6 ? 1u : 0u);  // position 2 is tested
		EXPECT_EQ(Y.X.Na_ctrl[0][c], c == 1 ? 1u : 0u);
		EXPECT_EQ(Y.X.Na_ctrl[1][c], 0u);
	}

	// Excluding position 0 by its code; the codes of skipped positions are -1.
	std::vector<int64_t> Na_excl = { -1, 3, 7, 1 };
	Ra_phe[3] = -9;
	_mdrY(Y.X, Y.N_cells, Ra_phe.data(), G.data(), Na_comb, 0, 0, Na_excl, &Na_codes);
	EXPECT_EQ(Na_codes, (std::vector<int64_t>{ -1, -1, 6, -1 }));
	EXPECT_EQ(Y.X.Na_case[0][5], 0u);
	EXPECT_EQ(Y.X.Na_ctrl[0][1], 0u);
	EXPECT_EQ(Y.X.Na_case[1][6], 1u);

	// The unmapped reading: entries are columns and positions are rows.
	xGeno G2({ "201", "112" });
	std::vector<double> Ra2 = { 1, 1 };
	xCtx Z(G2, Ra2, 3);
	const unsigned Na_c3[] = { 2, 1, 0 };
	_mdrY(Z.X, Z.N_cells, Ra2.data(), G2.data(), Na_c3, 0, 0, Na_none, &Na_codes);
	EXPECT_EQ(Na_codes, (std::vector<int64_t>{ 1 * 9 + 0 * 3 + 2, 2 * 9 + 1 * 3 + 1 }));
}

// Positions are complete samples reached through the map: a dataset row with
// a missing phenotype left out of the map gives what the data without it
// give.
TEST(MdrEval, SampleMapSkipsRows)
{
	xGeno G_full({ "01", "21", "22", "11", "00", "12" });
	xGeno G_less({ "01", "21", "11", "00", "12" });
	const unsigned Na_samp[] = { 0, 1, 3, 4, 5 };
	std::vector<double> Ra_phe = { 1, 0, 1, 1, 0 };
	for (std::vector<unsigned> Na_comb : { std::vector<unsigned>{ 0 }, std::vector<unsigned>{ 1 },
			 std::vector<unsigned>{ 0, 1 } }) {
		xCtx A(G_full, Ra_phe, (unsigned)Na_comb.size()), B(G_less, Ra_phe, (unsigned)Na_comb.size());
		A.X.Na_sampMap = Na_samp;
		EXPECT_TRUE(sameFloat(A.eval(Na_comb), B.eval(Na_comb)));
	}
}

TEST(MdrEval, PermutationCount)
{
	// Observed: cell 0 2/0 (high), cell 2 1/2 (low), score 4/5. The reversed
	// labels score 4/5 as well (equal counts as reaching), the mixed ones 3/5.
	xGeno G({ "0", "0", "2", "2", "2" });
	std::vector<double> Ra_obs = { 1, 1, 0, 0, 1 }, Ra_rev = { 0, 0, 1, 1, 0 },
		Ra_low = { 1, 0, 1, 0, 1 };
	static const double* const Ra_dummy[1] = { nullptr };
	struct xCase {
		const char* S_what;
		std::vector<const double*> Ra_perm;
		bool B_perm;
		float R_value;
	};
	const std::vector<xCase> Xa = {
		{ "no permuted phenotypes: the score", {}, false, 0.8f },
		{ "no permutation: 1", {}, true, 1.0f },
		{ "1000 permutations, none reaching: 1/1001",
			std::vector<const double*>(1000, Ra_low.data()), true, 1.0f / 1001 },
		{ "1000 permutations, all reaching: 1", std::vector<const double*>(1000, Ra_rev.data()),
			true, 1.0f },
		{ "2 of 4 reaching: 3/5", { Ra_obs.data(), Ra_low.data(), Ra_rev.data(), Ra_low.data() },
			true, 3.0f / 5 },
	};
	for (const xCase& C : Xa) {
		SCOPED_TRACE(C.S_what);
		xCtx Y(G, Ra_obs, 1);
		if (C.B_perm) Y.X.Ra_perm = C.Ra_perm.empty() ? Ra_dummy : C.Ra_perm.data();
		Y.X.N_perm = (unsigned)C.Ra_perm.size();
		EXPECT_EQ(Y.eval({ 0 }), C.R_value);
	}
	// An observed NaN (no sample counted) has no p-value: it was given the
	// smallest one, 1/(B+1), and ranked ahead of every real hit.
	xGeno G_miss({ ".", "." });
	std::vector<double> Ra2 = { 1, 0 };
	std::vector<const double*> Ra_p = { Ra2.data(), Ra2.data(), Ra2.data() };
	xCtx Y(G_miss, Ra2, 1);
	Y.X.Ra_perm = Ra_p.data();
	Y.X.N_perm = 3;
	EXPECT_TRUE(std::isnan(Y.eval({ 0 })));
}

TEST(MdrEval, CellRangeAndCellCount)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	struct xCase {
		const char* S_geno;
		std::vector<unsigned> Na_comb;
		const char* S_msg;
	};
	const std::vector<xCase> Xa = {
		{ "3", { 0 }, "MDR cell have value 3, but should not over 3" },
		{ "30", { 0, 1 }, "MDR cell have value 9, but should not over 9" },
		{ "-", { 0 }, "but should not over 3" },
	};
	for (const xCase& C : Xa) {
		xGeno G({ std::string(strlen(C.S_geno), '0'), C.S_geno });
		std::vector<double> Ra_phe = { 1, 0 };
		EXPECT_EXIT(
			{
				xCtx Y(G, Ra_phe, (unsigned)C.Na_comb.size());
				Y.eval(C.Na_comb);
			},
			ExitedWithCode(1), HasSubstr(C.S_msg));
	}
	EXPECT_EQ(_mdrCellCount(0), 1u);
	EXPECT_EQ(_mdrCellCount(2), 9u);
	EXPECT_EQ(_mdrCellCount(21), 10460353203ull);  // beyond 32 bits
	EXPECT_EQ(_mdrCellCount(40), 12157665459056928801ull);
	EXPECT_EXIT(_mdrCellCount(41), ExitedWithCode(1), HasSubstr("Failed to allocate"));
}

namespace {

// The dataset and reference scores written by make_eval.R.
struct xRef {
	std::vector<std::string> Sa_geno;
	std::vector<double> Ra_phe, Ra_gm;
	std::vector<int> Na_t1, Na_t2;
	struct xRow {
		int N_type, B_test;
		std::vector<unsigned> Na_comb;
		double R_score;
	};
	std::vector<xRow> Xa_rows;
	std::unique_ptr<xGeno> Cp_geno;
};

std::string evalPath(const char* S)
{
	return std::string(VESTRAL_TEST_DATA) + "/mdr/eval/" + S;
}

xRef loadRef()
{
	xRef R;
	std::istringstream X_in(testutil::readFile(evalPath("eval_data.txt")));
	unsigned n, V;
	X_in >> n >> V;
	std::string S_line, S_tag;
	std::getline(X_in, S_line);
	for (std::vector<int>* Np : { &R.Na_t1, &R.Na_t2 }) {
		std::getline(X_in, S_line);
		std::istringstream X_l(S_line);
		X_l >> S_tag;
		for (int v; X_l >> v;) Np->push_back(v);
	}
	for (unsigned i = 0; i < n; i++) {
		double p, g;
		X_in >> p >> g;
		std::string S;
		for (unsigned j = 0; j < V; j++) {
			int v;
			X_in >> v;
			S += v == -9 ? '.' : (char)('0' + v);
		}
		R.Ra_phe.push_back(p);
		R.Ra_gm.push_back(g);
		R.Sa_geno.push_back(S);
	}
	R.Cp_geno.reset(new xGeno(R.Sa_geno));
	std::istringstream X_exp(testutil::readFile(evalPath("eval_expected.txt")));
	while (std::getline(X_exp, S_line)) {
		if (S_line.empty() || S_line[0] == '#') continue;
		std::istringstream X_l(S_line);
		xRef::xRow X;
		unsigned k;
		X_l >> X.N_type >> X.B_test >> k;
		X.Na_comb.resize(k);
		for (unsigned& c : X.Na_comb) X_l >> c;
		X_l >> X.R_score;
		R.Xa_rows.push_back(X);
	}
	return R;
}

// Scores every reference row of one (type, test, order) group in one work
// unit, so each combination also proves that the tables were cleared
// between combinations.
void scoreGroups(const xRef& R, std::vector<float>& Ra_out)
{
	Ra_out.assign(R.Xa_rows.size(), NaN);
	for (int N_type : { 1, 2, 8 })
		for (int B_test : { 0, 1 })
			for (unsigned k = 1; k <= 3; k++) {
				xCtx Y(*R.Cp_geno, R.Ra_phe, k, N_type);
				Y.X.Ra_gmdr = R.Ra_gm.data();
				std::vector<int> Na_empty;
				Y.X.B_cv = (char)B_test;
				Y.X.Nv_test1 = B_test ? &R.Na_t1 : &Na_empty;
				Y.X.Nv_test2 = B_test ? &R.Na_t2 : &Na_empty;
				std::vector<uint32_t> Na_rows;
				std::vector<size_t> Na_at;
				for (size_t i = 0; i < R.Xa_rows.size(); i++) {
					const xRef::xRow& X = R.Xa_rows[i];
					if (X.N_type != N_type || X.B_test != B_test || X.Na_comb.size() != k) continue;
					Na_rows.insert(Na_rows.end(), X.Na_comb.begin(), X.Na_comb.end());
					Na_rows.push_back(0);
					Na_at.push_back(i);
				}
				_mdr(Y.X, Y.N_cells, Na_at.size(), Na_rows.data());
				for (size_t j = 0; j < Na_at.size(); j++)
					memcpy(&Ra_out[Na_at[j]], &Na_rows[j * (k + 1) + k], sizeof(float));
			}
}

} // namespace

TEST(MdrEval, MatchesR)
{
	xRef R = loadRef();
	ASSERT_EQ(R.Xa_rows.size(), 84u);
	std::vector<float> Ra;
	scoreGroups(R, Ra);
	for (size_t i = 0; i < R.Xa_rows.size(); i++) {
		const xRef::xRow& X = R.Xa_rows[i];
		SCOPED_TRACE(::testing::Message() << "type " << X.N_type << " test " << X.B_test
			<< " row " << i);
		// Integer ratios round once to float; the fuzzy score passes
		// through logarithms.
		if (X.N_type == 8) EXPECT_FLOAT_EQ(Ra[i], (float)X.R_score);
		else EXPECT_EQ(Ra[i], (float)X.R_score);
	}
}

// Each thread with its own record and tables over shared read-only data
// gives what one thread gives.
TEST(MdrEval, ThreadsShareTheData)
{
	xRef R = loadRef();
	std::vector<float> Ra_one;
	scoreGroups(R, Ra_one);
	std::vector<std::vector<float>> Ra_thr(6);
	std::vector<std::thread> Xa;
	for (auto& Ra : Ra_thr) Xa.emplace_back([&R, &Ra] { scoreGroups(R, Ra); });
	for (auto& X : Xa) X.join();
	for (const auto& Ra : Ra_thr)
		for (size_t i = 0; i < Ra.size(); i++) EXPECT_TRUE(sameFloat(Ra[i], Ra_one[i])) << i;
}

TEST(MdrEval, BitSetsCountAsTheByteWalk)
{
	// 600 positions (nine words and a part: one run of eight words and a
	// rest) reached through a sample map that skips rows, 1 in 10 genotypes
	// missing, every combination of orders 1 to 4 over 7 variants, with and
	// without test lists and permutations (20: with the observed vector,
	// three blocks of eight lanes, the last one part full): the bit sets give
	// the very tables and values of the byte walk.
	const unsigned N_pos = 600, N_rows = 680, N_vrt = 7;
	uint32_t N_state = 12345;
	auto next = [&N_state]() {
		N_state = N_state * 1103515245u + 12345u;
		return (N_state >> 16) & 0x7fff;
	};
	std::vector<std::string> Sa(N_rows);
	for (std::string& S : Sa)
		for (unsigned v = 0; v < N_vrt; v++)
			S += next() % 10 == 0 ? '.' : (char)('0' + next() % 3);
	xGeno G(Sa);
	std::vector<unsigned> Na_map;
	for (unsigned r = 0; r < N_rows && Na_map.size() < N_pos; r++)
		if (r % 9 != 4)
			Na_map.push_back(r);
	ASSERT_EQ(Na_map.size(), N_pos);
	std::vector<double> Ra_obs(N_pos);
	for (double& R : Ra_obs)
		R = next() % 2;
	std::vector<std::vector<double>> Ra_perm(20, Ra_obs);
	for (auto& Ra : Ra_perm)
		for (unsigned i = N_pos - 1; i > 0; i--)
			std::swap(Ra[i], Ra[next() % (i + 1)]);
	std::vector<const double*> Rp_perm;
	for (auto& Ra : Ra_perm)
		Rp_perm.push_back(Ra.data());
	std::vector<int> Na_t1, Na_t2;
	for (unsigned s = 0; s < N_pos; s++) {
		if (s % 5 == 1)
			Na_t1.push_back((int)s);
		else if (s % 7 == 3)
			Na_t2.push_back((int)s);
	}

	cMdrBits C_bits;
	ASSERT_TRUE(C_bits.build(G.data(), Na_map.data(), N_pos, N_vrt));
	// Every way of counting the words: one at a time (without the POPCNT
	// instruction on the sse2 level, with it above), eight at a time (the
	// 512-bit count where the processor has it, which is also the default)
	// with the permuted vectors one by one or eight at a time (the default)
	struct xRestore {
		xSimdLevel X_was = simdLevel();
		~xRestore() { simdSetLevel(X_was); _mdrWideCounts(true); _mdrBlockScores(true); }
	} X_restore;
	for (xSimdLevel X_lvl : { SIMD_SSE2, SIMD_AVX2, SIMD_AVX512 })
	for (int N_way = 0; N_way < 3; N_way++)
	for (unsigned N_order = 1; N_order <= 4; N_order++)
		for (int N_mode = 0; N_mode < 3; N_mode++) {
			_mdrWideCounts(N_way > 0);
			_mdrBlockScores(N_way == 2);
			SCOPED_TRACE("order " + std::to_string(N_order) + ", mode " + std::to_string(N_mode) +
				", way " + std::to_string(N_way) + ", level " + simdName(simdSetLevel(X_lvl)));
			xCtx A(G, Ra_obs, N_order), B(G, Ra_obs, N_order);
			for (xCtx* Y : { &A, &B }) {
				Y->X.Na_sampMap = Na_map.data();
				if (N_mode == 1) {
					Y->X.Nv_test1 = &Na_t1;
					Y->X.Nv_test2 = &Na_t2;
					Y->X.B_cv = 1;
				} else if (N_mode == 2) {
					Y->X.Ra_perm = Rp_perm.data();
					Y->X.N_perm = (unsigned)Rp_perm.size();
				}
			}
			xMdrMasks X_masks;
			ASSERT_TRUE(X_masks.build(B.X));
			B.X.Cp_bits = &C_bits;
			B.X.Xp_masks = &X_masks;
			std::vector<unsigned> Na_comb(N_order);
			for (unsigned k = 0; k < N_order; k++)
				Na_comb[k] = k;
			size_t N_done = 0;
			for (;;) {
				float a = A.eval(Na_comb), b = B.eval(Na_comb);
				ASSERT_EQ(memcmp(&a, &b, sizeof a), 0) << a << " " << b;
				if (N_mode == 1)
					for (int r = 0; r < 2; r++) {
						ASSERT_EQ(memcmp(A.X.Na_case[r], B.X.Na_case[r], A.N_cells * 4), 0);
						ASSERT_EQ(memcmp(A.X.Na_ctrl[r], B.X.Na_ctrl[r], A.N_cells * 4), 0);
					}
				else
					ASSERT_EQ(memcmp(A.X.Na_case[0], B.X.Na_case[0], A.N_cells * 4), 0);
				N_done++;
				int k = (int)N_order - 1;
				while (k >= 0 && Na_comb[k] == N_vrt - N_order + k)
					k--;
				if (k < 0)
					break;
				Na_comb[k]++;
				for (unsigned j = k + 1; j < N_order; j++)
					Na_comb[j] = Na_comb[j - 1] + 1;
			}
			EXPECT_GT(N_done, 0u);
		}

	// A byte outside 0..2 and -9 keeps the byte walk (which stops on it); a
	// -9 phenotype or a descending test list keeps no masks.
	xGeno G_bad({ "01", "23" });
	cMdrBits C_bad;
	EXPECT_FALSE(C_bad.build(G_bad.data(), nullptr, 2, 2));
	EXPECT_TRUE(C_bad.empty());
	std::vector<double> Ra_out = { 1, -9 };
	xCtx Y(G_bad, Ra_out, 1);
	xMdrMasks X_no;
	EXPECT_FALSE(X_no.build(Y.X));
	std::vector<double> Ra_ok = { 1, 0 };
	std::vector<int> Na_desc = { 1, 0 };
	xCtx Z(G_bad, Ra_ok, 1);
	Z.X.Nv_test1 = &Na_desc;
	EXPECT_FALSE(X_no.build(Z.X));

	// Built in tiles on the pool (several words by several pieces of
	// variants): the words of the calling thread; a bad byte in the last
	// tile keeps nothing there too.
	const unsigned N_wide = 2500, N_tall = 140;
	std::vector<std::string> Sa_wide(N_tall);
	for (std::string& S : Sa_wide)
		for (unsigned v = 0; v < N_wide; v++)
			S += next() % 20 == 0 ? '.' : (char)('0' + next() % 3);
	xGeno G_wide(Sa_wide);
	std::vector<unsigned> Na_rev(N_tall - 3);
	for (unsigned s = 0; s < Na_rev.size(); s++)
		Na_rev[s] = N_tall - 1 - s;
	qcfix::Pool X_pool(4);
	cMdrBits C_one, C_pool;
	ASSERT_TRUE(C_one.build(G_wide.data(), Na_rev.data(), (unsigned)Na_rev.size(), N_wide));
	ASSERT_TRUE(C_pool.build(G_wide.data(), Na_rev.data(), (unsigned)Na_rev.size(), N_wide, true));
	ASSERT_EQ(C_pool.getWords(), C_one.getWords());
	for (unsigned v = 0; v < N_wide; v++)
		for (unsigned c = 0; c < 3; c++)
			ASSERT_EQ(memcmp(C_pool.get(v, c), C_one.get(v, c), C_one.getWords() * 8), 0)
				<< "variant " << v << " class " << c;
	G_wide.Na_rows[3][N_wide - 2] = 5;
	G_wide.Na_ptr[3] = G_wide.Na_rows[3].data();
	EXPECT_FALSE(C_pool.build(G_wide.data(), Na_rev.data(), (unsigned)Na_rev.size(), N_wide, true));
	EXPECT_TRUE(C_pool.empty());
}

TEST(MdrEval, OrderTwoUnitsCountAsTheByteWalk)
{
	// Order 2, the observed vector alone, no test lists: a unit's rows run
	// over one first variant and consecutive second ones, which the vector
	// counts take eight second variants at a time (the 256-bit ones two
	// runs at once), on every level. 21 variants (three
	// blocks of eight, the last part full), 1 in 12 genotypes missing,
	// every pair in lexicographic order cut into units of several sizes
	// (runs that start and end inside a block, a unit that starts inside a
	// run) and in a shuffled order (runs of one row), for cases and controls
	// mixed, counts that fill no whole word, all cases and all controls:
	// the values of the byte walk, and the tables of a unit's last row.
	const unsigned N_vrt = 21;
	uint32_t N_state = 777;
	auto next = [&N_state]() {
		N_state = N_state * 1103515245u + 12345u;
		return (N_state >> 16) & 0x7fff;
	};
	struct xCase {
		const char* S_name;
		unsigned N_pos;
		int N_caseIn100;  // chance of a case in percent
	};
	const xCase Xa_case[] = { { "mixed", 300, 50 }, { "few cases", 130, 10 }, { "all cases", 70, 100 },
		{ "all controls", 64, 0 } };
	std::vector<std::vector<uint32_t>> Na_orders(2);
	for (unsigned a = 0; a < N_vrt; a++)
		for (unsigned b = a + 1; b < N_vrt; b++)
			Na_orders[0].insert(Na_orders[0].end(), { a, b, 0 });
	Na_orders[1] = Na_orders[0];
	for (size_t i = Na_orders[1].size() / 3 - 1; i > 0; i--)
		for (unsigned j = 0, k = next() % (i + 1); j < 3; j++)
			std::swap(Na_orders[1][i * 3 + j], Na_orders[1][(size_t)k * 3 + j]);
	struct xRestore {
		xSimdLevel X_was = simdLevel();
		~xRestore() { simdSetLevel(X_was); }
	} X_restore;
	for (xSimdLevel X_lvl : { SIMD_SSE2, SIMD_AVX2, SIMD_AVX512 })
	for (const xCase& C : Xa_case) {
		SCOPED_TRACE(std::string(C.S_name) + ", level " + simdName(simdSetLevel(X_lvl)));
		std::vector<std::string> Sa(C.N_pos);
		for (std::string& S : Sa)
			for (unsigned v = 0; v < N_vrt; v++)
				S += next() % 12 == 0 ? '.' : (char)('0' + next() % 3);
		xGeno G(Sa);
		std::vector<double> Ra_phe(C.N_pos);
		for (double& R : Ra_phe)
			R = (int)(next() % 100) < C.N_caseIn100 ? 1 : 0;
		cMdrBits C_bits;
		ASSERT_TRUE(C_bits.build(G.data(), nullptr, C.N_pos, N_vrt));
		xMdrMasks X_masks;
		xCtx A(G, Ra_phe, 2), B(G, Ra_phe, 2);
		ASSERT_TRUE(X_masks.build(B.X));
		B.X.Cp_bits = &C_bits;
		B.X.Xp_masks = &X_masks;
		for (size_t o = 0; o < Na_orders.size(); o++)
			for (size_t N_unit : { (size_t)210, (size_t)13, (size_t)3 }) {
				SCOPED_TRACE("order " + std::to_string(o) + ", unit " + std::to_string(N_unit));
				std::vector<uint32_t> Na_rows = Na_orders[o];
				const size_t N_rows = Na_rows.size() / 3;
				for (size_t i = 0; i < N_rows; i += N_unit) {
					const size_t N = N_rows - i < N_unit ? N_rows - i : N_unit;
					_mdr(B.X, B.N_cells, N, Na_rows.data() + i * 3);
					for (size_t r = i; r < i + N; r++) {
						float a = A.eval({ Na_rows[r * 3], Na_rows[r * 3 + 1] }), b;
						memcpy(&b, &Na_rows[r * 3 + 2], sizeof b);
						ASSERT_EQ(memcmp(&a, &b, sizeof a), 0) << "row " << r << ": " << a << " " << b;
					}
					ASSERT_EQ(memcmp(A.X.Na_case[0], B.X.Na_case[0], 9 * 4), 0) << "unit at " << i;
					ASSERT_EQ(memcmp(A.X.Na_ctrl[0], B.X.Na_ctrl[0], 9 * 4), 0) << "unit at " << i;
				}
			}
	}
}
