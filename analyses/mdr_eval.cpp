// Evaluation of one MDR combination: cell tables, score, permutation counts.
#include "analyses/mdr_eval.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "global/common.h"
#include "utils/memmgr.h"

namespace TORVEL {

namespace {

const char* const S_mdrSrc = "analyses/mdr";

inline int _clampInt(uint64_t v)
{
	// Used to pass a 64-bit cell count as an int argument of the halt message; anything above
	// INT_MAX is reported as INT_MAX.
	return v > (uint64_t)INT_MAX ? INT_MAX : (int)v;
}

inline bool _hasTests(const _xMdr& X)
{
	// Either test list being present and non-empty makes the testing rows count, independent of
	// the cross-validation flag.
	return (X.Nv_test1 && !X.Nv_test1->empty()) || (X.Nv_test2 && !X.Nv_test2->empty());
}

// Fuzzy MDR: accuracy from the fuzzy high/low-risk memberships of the cells,
// training counts only.
float _measureFuzzy(const _xMdr& X, uint64_t N_cells)
{
	const uint32_t* Na_a = X.Na_case[0];
	const uint32_t* Na_b = X.Na_ctrl[0];
	uint64_t N_sumA = 0, N_sumB = 0;
	for (uint64_t c = 0; c < N_cells; c++) {
		N_sumA += Na_a[c];
		N_sumB += Na_b[c];
	}
	// R_t is the overall case/control ratio of the training rows, and each cell's ratio is
	// compared against it.
	double R_t = (double)N_sumA / (double)N_sumB;
	double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
	for (uint64_t c = 0; c < N_cells; c++) {
		double A = (double)Na_a[c], B = (double)Na_b[c];
		// Cells with no cases get ratio 0.1, and cells with cases but no controls divide by 0.1
		// instead of zero.
		double x = Na_a[c] == 0 ? 0.1 : (Na_b[c] == 0 ? A / 0.1 : A / B);
		double L = log10(x / R_t);
		double R_low, R_high;
		// For L between -0.5 and 0.5 the memberships blend smoothly. At L = 0, q = r = -1, so both
		// are 0.5. At L = 0.25, q = -3 and r = -1/3, giving low 0.1 and high 0.9.
		if (L <= -0.5) {
			R_low = 1.0;
			R_high = 0.0;
		} else if (L >= 0.5) {
			R_low = 0.0;
			R_high = 1.0;
		} else {
			double q = (L + 0.5) / (L - 0.5);
			double r = (L - 0.5) / (L + 0.5);
			R_low = 1.0 / (1.0 + q * q);
			R_high = 1.0 / (1.0 + r * r);
		}
		s1 += A * R_high;
		s2 += B * R_high;
		s3 += B * R_low;
		s4 += A * R_low;
	}
	// Fuzzy accuracy is (case weight on high plus control weight on low) over all weight. It
	// always uses the training rows, even when a test score is asked for.
	return (float)((s1 + s3) / (s1 + s2 + s3 + s4));
}

} // namespace

uint64_t _mdrCellCount(unsigned N_order)
{
	uint64_t N = 1;
	for (unsigned i = 0; i < N_order; i++) {
		// Halts before 3^N_order would overflow 64 bits; order 2 gives 9 cells.
		if (N > UINT64_MAX / 3)
			__halt_format("_mdrCellCount", FAIL_MEMALLOC, INT_MAX, S_mdrSrc, __LINE__);
		N *= 3;
	}
	return N;
}

cMdrTables::cMdrTables(uint64_t N_c, bool B_gmdr) : N_cells(N_c)
{
	// Four counter rows: case training, case testing, control training,
	// control testing.
	Na_block = (uint32_t*)_sseAlloc((size_t)N_c, 4 * sizeof(uint32_t), "cMdrTables", S_mdrSrc,
		__LINE__);
	// The block is zeroed here once; each later evaluation clears it again through _mdrClear.
	memset(Na_block, 0, (size_t)N_c * 4 * sizeof(uint32_t));
	if (B_gmdr) {
		Ra_sums = (double*)_sseAlloc((size_t)N_c, 2 * sizeof(double), "cMdrTables", S_mdrSrc,
			__LINE__);
		// The GMDR sums are allocated only when B_gmdr is set, so attach hands out null pointers
		// otherwise.
		memset(Ra_sums, 0, (size_t)N_c * 2 * sizeof(double));
	}
}

cMdrTables::~cMdrTables()
{
	free(Na_block);
	free(Ra_sums);
}

void cMdrTables::attach(_xMdr& X) const
{
	// The four rows share one block N_cells apart, so _mdrClear can clear each row with one
	// memset.
	X.Na_case[0] = Na_block;
	X.Na_case[1] = Na_block + N_cells;
	X.Na_ctrl[0] = Na_block + 2 * N_cells;
	X.Na_ctrl[1] = Na_block + 3 * N_cells;
	X.Ra_gmdrCase = Ra_sums;
	X.Ra_gmdrCtrl = Ra_sums ? Ra_sums + N_cells : nullptr;
}

void _mdrClear(_xMdr& X, uint64_t N_cells)
{
	const size_t N_cnt = (size_t)N_cells * sizeof(uint32_t);
	memset(X.Na_case[0], 0, N_cnt);
	memset(X.Na_ctrl[0], 0, N_cnt);
	// Testing rows are read whenever a test list is given, so they are
	// cleared then as well, not only under the cross-validation flag.
	if (X.B_cv || _hasTests(X)) {
		memset(X.Na_case[1], 0, N_cnt);
		memset(X.Na_ctrl[1], 0, N_cnt);
	}
	if (X.N_type & MDR_TYPE_GMDR) {
		memset(X.Ra_gmdrCase, 0, (size_t)N_cells * sizeof(double));
		memset(X.Ra_gmdrCtrl, 0, (size_t)N_cells * sizeof(double));
	}
}

void _mdrY(_xMdr& X, uint64_t N_cells, const double* Ra_phe, signed char* const* Na_data,
	const unsigned* Na_comb, size_t N_pos1, size_t N_pos2,
	const std::vector<int64_t>& Nv_excl, std::vector<int64_t>* Nvp_codes)
{
	_mdrClear(X, N_cells);

	static const std::vector<int> Nv_none;
	const std::vector<int>& L1 = X.Nv_test1 ? *X.Nv_test1 : Nv_none;
	const std::vector<int>& L2 = X.Nv_test2 ? *X.Nv_test2 : Nv_none;
	const bool B_excl = !Nv_excl.empty();
	const bool B_gmdr = (X.N_type & MDR_TYPE_GMDR) != 0;
	const unsigned N_order = X.N_order;
	// Samples that are skipped or missing keep code -1.
	if (Nvp_codes) Nvp_codes->assign(X.N_sample, -1);

	for (unsigned s = 0; s < X.N_sample; s++) {
		double R_phe = Ra_phe[s];
		// A phenotype of -9.0 marks a missing phenotype.
		if (R_phe == -9.0) continue;
		if (B_excl && Nv_excl[s] == -1) continue;

		// A list element left behind by a skipped position must not hold
		// back the positions after it.
		const int N_s = (int)s;
		while (N_pos1 < L1.size() && L1[N_pos1] < N_s) N_pos1++;
		while (N_pos2 < L2.size() && L2[N_pos2] < N_s) N_pos2++;
		int N_row = 0;
		// The cursors only move forward, so the test lists must be ascending. A sample found in
		// either list goes to row 1 (testing), and every other sample goes to row 0 (training).
		if (N_pos1 < L1.size() && L1[N_pos1] == N_s) {
			N_pos1++;
			N_row = 1;
		} else if (N_pos2 < L2.size() && L2[N_pos2] == N_s) {
			N_pos2++;
			N_row = 1;
		}

		// The optional maps turn the sample index and the combination's variant index into columns
		// of Na_data.
		const signed char* Na_g = Na_data[X.Na_sampMap ? X.Na_sampMap[s] : s];
		uint64_t N_code = 0;
		bool B_miss = false;
		for (unsigned k = 0; k < N_order; k++) {
			unsigned N_col = X.Na_varMap ? X.Na_varMap[Na_comb[k]] : Na_comb[k];
			int N_g = Na_g[N_col];
			if (N_g == -9) {
				B_miss = true;
				break;
			}
			// Unsigned arithmetic: a negative byte wraps far past the last cell.
			N_code = N_code * 3 + (uint64_t)(int64_t)N_g;
		}
		if (B_miss) continue;
		// Any code outside the table halts the run instead of writing past it.
		if (N_code >= N_cells)
			__halt_format("_mdrY", SYST_INVL_MDR_CELLRANGE, (int)N_code, _clampInt(N_cells));

		if (R_phe == 1.0) X.Na_case[N_row][N_code]++;
		else X.Na_ctrl[N_row][N_code]++;
		if (Nvp_codes) (*Nvp_codes)[s] = (int64_t)N_code;
		if (B_gmdr) {
			if (R_phe == 1.0) X.Ra_gmdrCase[N_code] += X.Ra_gmdr[s];
			else X.Ra_gmdrCtrl[N_code] += X.Ra_gmdr[s];
		}
	}
}

float _measure(const _xMdr& X, uint64_t N_cells, bool B_test)
{
	if (X.N_type & MDR_TYPE_FUZZY) return _measureFuzzy(X, N_cells);

	const bool B_gmdr = (X.N_type & MDR_TYPE_GMDR) != 0;
	const int r = B_test ? 1 : 0;
	const uint32_t* Na_trCase = X.Na_case[0];
	const uint32_t* Na_trCtrl = X.Na_ctrl[0];
	const uint32_t* Na_case = X.Na_case[r];
	const uint32_t* Na_ctrl = X.Na_ctrl[r];
	uint64_t TP = 0, FP = 0, FN = 0, TN = 0;
	for (uint64_t c = 0; c < N_cells; c++) {
		// A cell is high-risk when its training cases outnumber its training controls, or, under
		// GMDR, when its summed scores are positive. That rule is then applied to the counts of
		// row r.
		bool B_high = B_gmdr ? X.Ra_gmdrCase[c] + X.Ra_gmdrCtrl[c] > 0.0
			: Na_trCase[c] > Na_trCtrl[c];
		if (B_high) {
			TP += Na_case[c];
			FP += Na_ctrl[c];
		} else {
			FN += Na_case[c];
			TN += Na_ctrl[c];
		}
	}
	uint64_t N_all = TP + TN + FP + FN;
	// NaN means no sample was counted, so the accuracy is undefined.
	if (N_all == 0) return std::numeric_limits<float>::quiet_NaN();
	return (float)(TP + TN) / (float)N_all;
}

void _mdr(_xMdr& X, uint64_t N_cells, uint64_t N_count, uint32_t* Na_rows)
{
	const bool B_test = _hasTests(X);
	const unsigned N_width = X.N_order + 1;
	static const std::vector<int64_t> Nv_none;

	for (uint64_t i = 0; i < N_count; i++) {
		// Each row holds N_order variant indices followed by one 32-bit slot for the result.
		uint32_t* Na_row = Na_rows + i * N_width;
		const unsigned* Na_comb = Na_row;
		_mdrY(X, N_cells, X.Ra_pheno, X.Na_data, Na_comb, 0, 0, Nv_none, nullptr);
		float R_obs = _measure(X, N_cells, B_test);
		float R_val = R_obs;
		// With permuted phenotypes the result is a permutation p-value. For example, 99
		// permutations with 4 at or above the observed score give 5/100 = 0.05.
		if (X.Ra_perm) {
			// The observed arrangement counts as one of N_perm + 1.
			uint64_t N_hit = 1;
			for (unsigned p = 0; p < X.N_perm; p++) {
				_mdrY(X, N_cells, X.Ra_perm[p], X.Na_data, Na_comb, 0, 0, Nv_none, nullptr);
				if (_measure(X, N_cells, B_test) >= R_obs) N_hit++;
			}
			R_val = (float)N_hit / (float)((uint64_t)X.N_perm + 1);
		}
		// The float's bits are copied into the row's last uint32 slot.
		memcpy(Na_row + X.N_order, &R_val, sizeof R_val);
	}
}

} // namespace TORVEL
