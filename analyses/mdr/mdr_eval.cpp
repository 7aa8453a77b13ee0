// Evaluation of one MDR combination: cell tables, score, permutation counts.
#include "analyses/mdr/mdr_eval.h"
#include "core/simd.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <immintrin.h>

#include "core/common.h"
#include "core/worker.h"
#include "core/memmgr.h"

namespace TORVEL {

namespace {

const char* const S_mdrSrc = "analyses/mdr/mdr_eval";

// Scores of many vectors from the case blocks where the masks have them
// (see _mdrBlockScores)
std::atomic<bool> B_mdrBlocks{ true };

inline int _clampInt(uint64_t v)
{
	return v > (uint64_t)INT_MAX ? INT_MAX : (int)v;
}

inline bool _hasTests(const _xMdr& X)
{
	return (X.Nv_test1 && !X.Nv_test1->empty()) || (X.Nv_test2 && !X.Nv_test2->empty());
}

// Accuracy from the sums of a row: NaN when nothing was counted.
inline float _accuracy(uint64_t N_right, uint64_t N_all)
{
	if (N_all == 0)
		return std::numeric_limits<float>::quiet_NaN();
	return (float)N_right / (float)N_all;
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
	double R_t = (double)N_sumA / (double)N_sumB;
	double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
	for (uint64_t c = 0; c < N_cells; c++) {
		double A = (double)Na_a[c], B = (double)Na_b[c];
		double x = Na_a[c] == 0 ? 0.1 : (Na_b[c] == 0 ? A / 0.1 : A / B);
		double L = log10(x / R_t);
		double R_low, R_high;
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
	return (float)((s1 + s3) / (s1 + s2 + s3 + s4));
}

// Zeroed bytes in whole cache lines of their own; halts with FAIL_MEMALLOC
// (41) when they cannot be had.
void* _lineAlloc(size_t N_bytes)
{
	const size_t N_line = 64;
	if (N_bytes > SIZE_MAX - N_line)
		__halt_format("cMdrTables", FAIL_MEMALLOC, INT_MAX, S_mdrSrc, __LINE__);
	const size_t N_all = N_bytes ? (N_bytes + N_line - 1) & ~(N_line - 1) : N_line;
	void* Vp = nullptr;
	if (posix_memalign(&Vp, N_line, N_all) != 0 || !Vp)
		__halt_format("cMdrTables", FAIL_MEMALLOC, _clampInt(N_all), S_mdrSrc, __LINE__);
	memset(Vp, 0, N_all);
	return Vp;
}

} // namespace

uint64_t _mdrCellCount(unsigned N_order)
{
	uint64_t N = 1;
	for (unsigned i = 0; i < N_order; i++) {
		if (N > UINT64_MAX / 3)
			__halt_format("_mdrCellCount", FAIL_MEMALLOC, INT_MAX, S_mdrSrc, __LINE__);
		N *= 3;
	}
	return N;
}

cMdrTables::cMdrTables(uint64_t N_c, bool B_gmdr) : N_cells(N_c)
{
	// Four counter rows: case training, case testing, control training,
	// control testing. Each thread writes its tables for every combination:
	// they take whole cache lines of their own, or the tables of threads
	// that made theirs at the same moment would share lines.
	if (N_c > SIZE_MAX / (4 * sizeof(double)))
		__halt_format("cMdrTables", FAIL_MEMALLOC, INT_MAX, S_mdrSrc, __LINE__);
	Na_block = (uint32_t*)_lineAlloc((size_t)N_c * 4 * sizeof(uint32_t));
	if (B_gmdr)
		Ra_sums = (double*)_lineAlloc((size_t)N_c * 2 * sizeof(double));
}

cMdrTables::~cMdrTables()
{
	free(Na_block);
	free(Ra_sums);
}

void cMdrTables::attach(_xMdr& X) const
{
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
	if (Nvp_codes) Nvp_codes->assign(X.N_sample, -1);

	for (unsigned s = 0; s < X.N_sample; s++) {
		double R_phe = Ra_phe[s];
		if (R_phe == -9.0) continue;
		if (B_excl && Nv_excl[s] == -1) continue;

		// A list element left behind by a skipped position must not hold
		// back the positions after it.
		const int N_s = (int)s;
		while (N_pos1 < L1.size() && L1[N_pos1] < N_s) N_pos1++;
		while (N_pos2 < L2.size() && L2[N_pos2] < N_s) N_pos2++;
		int N_row = 0;
		if (N_pos1 < L1.size() && L1[N_pos1] == N_s) {
			N_pos1++;
			N_row = 1;
		} else if (N_pos2 < L2.size() && L2[N_pos2] == N_s) {
			N_pos2++;
			N_row = 1;
		}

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
	// A high-risk cell classifies its cases right, a low-risk one its
	// controls: TP + TN is the sum of one count per cell, picked without a
	// branch (which cell is high-risk is as good as random to the processor)
	uint64_t N_right = 0, N_all = 0;
	for (uint64_t c = 0; c < N_cells; c++) {
		const bool B_high = B_gmdr ? X.Ra_gmdrCase[c] + X.Ra_gmdrCtrl[c] > 0.0
			: Na_trCase[c] > Na_trCtrl[c];
		N_right += B_high ? Na_case[c] : Na_ctrl[c];
		N_all += (uint64_t)Na_case[c] + Na_ctrl[c];
	}
	return _accuracy(N_right, N_all);
}

uint64_t cMdrBits::bytesFor(unsigned N_sample, unsigned N_vrt)
{
	uint64_t N_words = ((uint64_t)N_sample + 63) / 64;
	return N_words * 3 * (uint64_t)N_vrt * sizeof(uint64_t);
}

namespace {

// The bit sets in tiles of 64 positions (one word) by N_bitPiece variants:
// each tile writes its own words, so tiles may be built in any order and on
// any thread.
const unsigned N_bitPiece = 1024;

struct xBitJob {
	cMdrBits* Cp_bits = nullptr;
	std::atomic<uint64_t> N_next{0};
	std::atomic<bool> B_bad{false};
	bool B_given = false;
};

// Pool body: tiles taken one at a time until none is left or one is bad.
int thr_bitTiles(int, void* Vp_shared, void*, void*)
{
	xBitJob* Xp = (xBitJob*)Vp_shared;
	const uint64_t N_tiles = Xp->Cp_bits->tileCount();
	for (uint64_t k; !Xp->B_bad.load(std::memory_order_relaxed) &&
			(k = Xp->N_next.fetch_add(1)) < N_tiles;)
		if (!Xp->Cp_bits->buildTile(k))
			Xp->B_bad = true;
	return 0;
}

// Every thread once, in one batch.
int dist_bitTiles(int N_cmd, int N_thread, void*, unsigned, void* Vp_shared, unsigned*)
{
	return distEveryThreadOnce(N_cmd, N_thread, ((xBitJob*)Vp_shared)->B_given, "dist_bitTiles");
}

} // namespace

void cMdrBits::begin(signed char* const* Na_inpData, const unsigned* Na_inpMap,
	unsigned N_inpSample, unsigned N_inpVrt)
{
	Na_sets.reset();
	Na_data = Na_inpData;
	Na_sampMap = Na_inpMap;
	N_sample = N_inpSample;
	N_vrt = N_inpVrt;
	N_words = (uint32_t)(((uint64_t)N_sample + 63) / 64);
	const size_t N_all = (size_t)N_vrt * 3 * N_words;
	Na_new.reset(N_all ? new uint64_t[N_all] : nullptr);
}

uint64_t cMdrBits::tileCount() const
{
	return (uint64_t)N_words * ((N_vrt + N_bitPiece - 1) / N_bitPiece);
}

// Tile k: word k % N_words, variants from N_bitPiece * (k / N_words).
bool cMdrBits::buildTile(uint64_t k)
{
	const uint32_t w = (uint32_t)(k % N_words);
	const unsigned v0 = (unsigned)(k / N_words) * N_bitPiece;
	const unsigned v1 = N_vrt - v0 < N_bitPiece ? N_vrt : v0 + N_bitPiece;
	const unsigned N_s0 = w * 64;
	const unsigned N_in = N_sample - N_s0 < 64 ? N_sample - N_s0 : 64;
	// 64 positions at a time: their rows are read side by side, variant by
	// variant, and each variant's three words are written once.
	const signed char* Na_g[64];
	for (unsigned i = 0; i < N_in; i++)
		Na_g[i] = Na_data[Na_sampMap ? Na_sampMap[N_s0 + i] : N_s0 + i];
	for (unsigned v = v0; v < v1; v++) {
		uint64_t Na_w[3] = { 0, 0, 0 };
		bool B_bad = false;
		for (unsigned i = 0; i < N_in; i++) {
			signed char g = Na_g[i][v];
			if ((unsigned char)g <= 2)
				Na_w[(unsigned char)g] |= 1ull << i;
			else
				B_bad |= g != -9;
		}
		if (B_bad)
			return false;
		uint64_t* Np = Na_new.get() + (size_t)v * 3 * N_words + w;
		Np[0] = Na_w[0];
		Np[N_words] = Na_w[1];
		Np[2 * (size_t)N_words] = Na_w[2];
	}
	return true;
}

bool cMdrBits::finish(bool B_ok)
{
	if (B_ok)
		Na_sets = std::move(Na_new);
	Na_new.reset();
	Na_data = nullptr;
	Na_sampMap = nullptr;
	return B_ok;
}

bool cMdrBits::build(signed char* const* Na_inpData, const unsigned* Na_inpMap,
	unsigned N_inpSample, unsigned N_inpVrt, bool B_pool)
{
	begin(Na_inpData, Na_inpMap, N_inpSample, N_inpVrt);
	xBitJob X;
	X.Cp_bits = this;
	if (B_pool && WORKER() && WORKER()->getThreadCount() >= 1)
		WORKER()->run(thr_bitTiles, dist_bitTiles, &X, nullptr, sizeof(unsigned));
	else
		for (uint64_t k = 0, N_tiles = tileCount(); k < N_tiles && !X.B_bad; k++)
			X.B_bad = !buildTile(k);
	return finish(!X.B_bad);
}

bool xMdrMasks::begin(const _xMdr& X)
{
	const unsigned N = X.N_sample;
	const uint32_t W = (uint32_t)(((uint64_t)N + 63) / 64);
	N_words = W;
	B_test = _hasTests(X);
	Na_test.assign(W, 0);
	Na_caseTrain.clear();
	Na_caseTest.clear();
	Na_caseBlk.clear();
	// The walk tests a position when it is an element of either list, as
	// long as each list ascends.
	for (const std::vector<int>* Np : { X.Nv_test1, X.Nv_test2 }) {
		if (!Np)
			continue;
		int N_last = -1;
		for (int s : *Np) {
			if (s < 0 || (unsigned)s >= N || s < N_last)
				return finish(false);
			N_last = s;
			Na_test[(unsigned)s >> 6] |= 1ull << (s & 63);
		}
	}
	const unsigned N_vec = vectorCount(X);
	N_pos = N;
	Xp_sorted.reset(new xMdrSorted);
	Na_caseTrain.assign((size_t)N_vec * W, 0);
	if (B_test)
		Na_caseTest.assign((size_t)N_vec * W, 0);
	// The training case sets side by side, eight vectors a block, for the
	// scores of many vectors at once (one lane a vector); a line of slack
	// for the alignment, eight more for the reads past the last block's
	// words
	if (!B_test && N_vec > 1 && W <= N_MDR_BLOCKWORDS)
		Na_caseBlk.assign(((size_t)N_vec + 7) / 8 * W * 8 + 8 + 64, 0);
	return true;
}

unsigned xMdrMasks::vectorCount(const _xMdr& X) const
{
	return 1 + (X.Ra_perm ? X.N_perm : 0);
}

bool xMdrMasks::fillVector(const _xMdr& X, unsigned p)
{
	const unsigned N = X.N_sample;
	const uint32_t W = N_words;
	const double* Ra_phe = p ? X.Ra_perm[p - 1] : X.Ra_pheno;
	uint64_t* Np_tr = Na_caseTrain.data() + (size_t)p * W;
	// Without a branch per position: cases and controls come in no order
	// the processor could guess
	bool B_out = false;
	for (unsigned s = 0; s < N; s++) {
		B_out |= Ra_phe[s] == -9.0;
		Np_tr[s >> 6] |= (uint64_t)(Ra_phe[s] == 1.0) << (s & 63);
	}
	if (B_out)
		return false;
	if (B_test) {
		uint64_t* Np_te = Na_caseTest.data() + (size_t)p * W;
		for (uint32_t w = 0; w < W; w++) {
			Np_te[w] = Np_tr[w] & Na_test[w];
			Np_tr[w] &= ~Na_test[w];
		}
	}
	if (!Na_caseBlk.empty()) {
		uint64_t* Np = _lineStart(Na_caseBlk.data());
		for (uint32_t w = 0; w < W; w++)
			Np[((size_t)(p / 8) * W + w) * 8 + p % 8] = Np_tr[w];
	}
	return true;
}

bool xMdrMasks::finish(bool B_ok)
{
	if (!B_ok) {
		Na_caseTrain.clear();
		Na_caseTest.clear();
		Na_caseBlk.clear();
		Xp_sorted.reset();
	} else if (Xp_sorted) {
		// The sorted sets' words: the observed vector's training cases,
		// then the other positions
		uint32_t N_case = 0;
		for (unsigned s = 0; s < N_pos; s++)
			N_case += (uint32_t)((Na_caseTrain[s >> 6] >> (s & 63)) & 1);
		Xp_sorted->N_caseWords = (N_case + 63) / 64;
		Xp_sorted->N_words = Xp_sorted->N_caseWords + (N_pos - N_case + 63) / 64;
	}
	return B_ok;
}

bool xMdrMasks::build(const _xMdr& X)
{
	if (!begin(X))
		return false;
	bool B_ok = true;
	for (unsigned p = 0, N_vec = vectorCount(X); p < N_vec && B_ok; p++)
		B_ok = fillVector(X, p);
	return finish(B_ok);
}

namespace {

// Population count of a word without the POPCNT instruction: bits summed in
// pairs, nibbles, bytes, then the bytes by one multiply (no library call).
inline uint64_t _popSwar(uint64_t x)
{
	x = x - ((x >> 1) & 0x5555555555555555ull);
	x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
	x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
	return (x * 0x0101010101010101ull) >> 56;
}

// Population counts of word runs, one word at a time: with the POPCNT
// instruction when B_hw (inlined only into a function compiled for it),
// else by _popSwar. The counters are locals, kept in registers.
template <bool B_hw>
struct xPopScalar {
	static const bool B_wide = false;
	static __attribute__((always_inline)) inline uint64_t pop(uint64_t x)
	{
		return B_hw ? (uint64_t)__builtin_popcountll(x) : _popSwar(x);
	}
	// o = a & b over W words (o meets neither)
	static __attribute__((always_inline)) inline void andWords(uint64_t* __restrict o,
		const uint64_t* __restrict a, const uint64_t* __restrict b, uint32_t W)
	{
		for (uint32_t w = 0; w < W; w++)
			o[w] = a[w] & b[w];
	}
	// The last level counted as it is made (see xPopWide::fusedCounts);
	// words where the parent cell holds no position are skipped.
	static __attribute__((always_inline)) inline void fusedCounts(const uint64_t* Np_p,
		const uint64_t* const* G, const uint64_t* Np_case, uint32_t W, uint64_t* Na_n,
		uint64_t* Na_c)
	{
		const uint64_t* G0 = G[0];
		const uint64_t* G1 = G[1];
		const uint64_t* G2 = G[2];
		uint64_t n0 = 0, n1 = 0, n2 = 0, c0 = 0, c1 = 0, c2 = 0;
		for (uint32_t w = 0; w < W; w++) {
			const uint64_t N_p = Np_p[w];
			if (!N_p)
				continue;
			const uint64_t N_c = Np_case[w];
			const uint64_t x0 = N_p & G0[w], x1 = N_p & G1[w], x2 = N_p & G2[w];
			n0 += pop(x0);
			c0 += pop(x0 & N_c);
			n1 += pop(x1);
			c1 += pop(x1 & N_c);
			n2 += pop(x2);
			c2 += pop(x2 & N_c);
		}
		Na_n[0] = n0;
		Na_n[1] = n1;
		Na_n[2] = n2;
		Na_c[0] = c0;
		Na_c[1] = c1;
		Na_c[2] = c2;
	}
	// Without a wide form: never called (see xPopWide)
	static void blockRight(const uint64_t*, size_t, const uint32_t*, uint64_t, const uint64_t*,
		uint32_t, size_t, uint64_t*, uint64_t*) {}
	static __attribute__((always_inline)) inline uint32_t andCount(const uint64_t* a,
		const uint64_t* b, uint32_t W)
	{
		uint64_t n0 = 0, n1 = 0;
		uint32_t w = 0;
		for (; w + 2 <= W; w += 2) {
			n0 += pop(a[w] & b[w]);
			n1 += pop(a[w + 1] & b[w + 1]);
		}
		if (w < W)
			n0 += pop(a[w] & b[w]);
		return (uint32_t)(n0 + n1);
	}
	static __attribute__((always_inline)) inline uint32_t count(const uint64_t* a, uint32_t W)
	{
		uint64_t n = 0;
		for (uint32_t w = 0; w < W; w++)
			n += pop(a[w]);
		return (uint32_t)n;
	}
};

// The same counts eight words at a time, for processors with the 512-bit
// population count.
#define MDR_AVX512 __attribute__((target("avx512f,avx512vpopcntdq")))
struct xPopWide {
	static const bool B_wide = true;
	static MDR_AVX512 inline void andWords(uint64_t* o, const uint64_t* a, const uint64_t* b,
		uint32_t W)
	{
		for (uint32_t w = 0; w < W; w += 8) {
			const __mmask8 m = W - w >= 8 ? (__mmask8)0xff : (__mmask8)((1u << (W - w)) - 1);
			_mm512_mask_storeu_epi64(o + w, m, _mm512_and_si512(
				_mm512_maskz_loadu_epi64(m, a + w), _mm512_maskz_loadu_epi64(m, b + w)));
		}
	}
	static MDR_AVX512 inline uint64_t _sum64(__m512i n)
	{
		// Halves folded onto each other until the first lane holds the sum.
		// The zero-masked forms throughout: those that leave lanes undefined
		// draw a warning from some compilers.
		const __mmask8 m = 0xff;
		n = _mm512_add_epi64(n, _mm512_maskz_shuffle_i64x2(m, n, n, _MM_SHUFFLE(1, 0, 3, 2)));
		n = _mm512_add_epi64(n, _mm512_maskz_shuffle_i64x2(m, n, n, _MM_SHUFFLE(2, 3, 0, 1)));
		n = _mm512_add_epi64(n, _mm512_maskz_unpackhi_epi64(m, n, n));
		return (uint64_t)_mm_cvtsi128_si64(_mm512_maskz_extracti32x4_epi32(0xf, n, 0));
	}
	static MDR_AVX512 inline uint32_t _sum(__m512i n) { return (uint32_t)_sum64(n); }
	// The last level counted as it is made: of the parent cell's positions
	// (W words at Np_p), those in each genotype class of the variant (G[g]),
	// Na_n[g], and of them the cases (Np_case), Na_c[g]. Both counts of a
	// class share one lane sum, the cases in the upper half (a cell holds
	// fewer than 2^32 positions).
	static MDR_AVX512 inline void fusedCounts(const uint64_t* Np_p, const uint64_t* const* G,
		const uint64_t* Np_case, uint32_t W, uint64_t* Na_n, uint64_t* Na_c)
	{
		__m512i s0 = _mm512_setzero_si512(), s1 = s0, s2 = s0;
		for (uint32_t w = 0; w < W; w += 8) {
			const __mmask8 m = W - w >= 8 ? (__mmask8)0xff : (__mmask8)((1u << (W - w)) - 1);
			const __m512i p = _mm512_maskz_loadu_epi64(m, Np_p + w);
			const __m512i c = _mm512_maskz_loadu_epi64(m, Np_case + w);
			const __m512i x0 = _mm512_and_si512(p, _mm512_maskz_loadu_epi64(m, G[0] + w));
			const __m512i x1 = _mm512_and_si512(p, _mm512_maskz_loadu_epi64(m, G[1] + w));
			const __m512i x2 = _mm512_and_si512(p, _mm512_maskz_loadu_epi64(m, G[2] + w));
			s0 = _mm512_add_epi64(s0, _mm512_add_epi64(_mm512_popcnt_epi64(x0),
				_mm512_maskz_slli_epi64(0xff, _mm512_popcnt_epi64(_mm512_and_si512(x0, c)), 32)));
			s1 = _mm512_add_epi64(s1, _mm512_add_epi64(_mm512_popcnt_epi64(x1),
				_mm512_maskz_slli_epi64(0xff, _mm512_popcnt_epi64(_mm512_and_si512(x1, c)), 32)));
			s2 = _mm512_add_epi64(s2, _mm512_add_epi64(_mm512_popcnt_epi64(x2),
				_mm512_maskz_slli_epi64(0xff, _mm512_popcnt_epi64(_mm512_and_si512(x2, c)), 32)));
		}
		const uint64_t Na_s[3] = { _sum64(s0), _sum64(s1), _sum64(s2) };
		for (unsigned g = 0; g < 3; g++) {
			Na_n[g] = Na_s[g] & 0xffffffffu;
			Na_c[g] = Na_s[g] >> 32;
		}
	}
	// Training scores of N_vec vectors at once, without test lists: per
	// vector the sum over the cells of the larger of its training case and
	// control counts (what _measure sums), eight vectors a block, one lane
	// a vector, so no lane is summed across. Cells (N_cells at Np_cell,
	// N_stride words apart, Na_all positions each; empty ones skipped),
	// case blocks as xMdrMasks::getCaseBlocks lays them out; Na_right
	// receives N_vec sums rounded up to a whole block, Na_acc is room for
	// as many.
	static MDR_AVX512 inline void blockRight(const uint64_t* Np_cell, size_t N_stride,
		const uint32_t* Na_all, uint64_t N_cells, const uint64_t* Np_blk, uint32_t W,
		size_t N_vec, uint64_t* Na_right, uint64_t* Na_acc)
	{
		const size_t N_blk = (N_vec + 7) / 8;
		const size_t N_step = (size_t)W * 8;
		for (size_t b = 0; b < N_blk; b++)
			_mm512_storeu_si512(Na_right + b * 8, _mm512_setzero_si512());
		for (uint64_t c = 0; c < N_cells; c++) {
			if (!Na_all[c])
				continue;
			const uint64_t* Np_c = Np_cell + c * N_stride;
			for (size_t b = 0; b < N_blk; b++)
				_mm512_storeu_si512(Na_acc + b * 8, _mm512_setzero_si512());
			// Eight words of the cell at a time, each in all lanes of a
			// register, met with the same eight words of every block (past
			// the last word: zero, met with whatever follows)
			for (uint32_t w0 = 0; w0 < W; w0 += 8) {
				const uint32_t n = W - w0 < 8 ? W - w0 : 8;
				__m512i x[8];
				for (uint32_t i = 0; i < 8; i++)
					x[i] = i < n ? _mm512_set1_epi64((long long)Np_c[w0 + i]) :
						_mm512_setzero_si512();
				const uint64_t* T = Np_blk + (size_t)w0 * 8;
				for (size_t b = 0; b < N_blk; b++, T += N_step) {
					__m512i s0 = _mm512_add_epi64(
						_mm512_popcnt_epi64(_mm512_and_si512(x[0], _mm512_load_si512(T))),
						_mm512_popcnt_epi64(_mm512_and_si512(x[1], _mm512_load_si512(T + 8))));
					__m512i s1 = _mm512_add_epi64(
						_mm512_popcnt_epi64(_mm512_and_si512(x[2], _mm512_load_si512(T + 16))),
						_mm512_popcnt_epi64(_mm512_and_si512(x[3], _mm512_load_si512(T + 24))));
					__m512i s2 = _mm512_add_epi64(
						_mm512_popcnt_epi64(_mm512_and_si512(x[4], _mm512_load_si512(T + 32))),
						_mm512_popcnt_epi64(_mm512_and_si512(x[5], _mm512_load_si512(T + 40))));
					__m512i s3 = _mm512_add_epi64(
						_mm512_popcnt_epi64(_mm512_and_si512(x[6], _mm512_load_si512(T + 48))),
						_mm512_popcnt_epi64(_mm512_and_si512(x[7], _mm512_load_si512(T + 56))));
					__m512i a = _mm512_loadu_si512(Na_acc + b * 8);
					a = _mm512_add_epi64(a, _mm512_add_epi64(_mm512_add_epi64(s0, s1),
						_mm512_add_epi64(s2, s3)));
					_mm512_storeu_si512(Na_acc + b * 8, a);
				}
			}
			const __m512i N_in = _mm512_set1_epi64((long long)Na_all[c]);
			for (size_t b = 0; b < N_blk; b++) {
				const __m512i a = _mm512_loadu_si512(Na_acc + b * 8);
				_mm512_storeu_si512(Na_right + b * 8, _mm512_add_epi64(
					_mm512_loadu_si512(Na_right + b * 8),
					_mm512_maskz_max_epu64(0xff, a, _mm512_sub_epi64(N_in, a))));
			}
		}
	}
	static MDR_AVX512 inline uint32_t andCount(
		const uint64_t* a, const uint64_t* b, uint32_t W)
	{
		__m512i n = _mm512_setzero_si512();
		uint32_t w = 0;
		for (; w + 8 <= W; w += 8)
			n = _mm512_add_epi64(n, _mm512_popcnt_epi64(_mm512_and_si512(
				_mm512_loadu_si512(a + w), _mm512_loadu_si512(b + w))));
		if (w < W) {
			const __mmask8 m = (__mmask8)((1u << (W - w)) - 1);
			n = _mm512_add_epi64(n, _mm512_popcnt_epi64(_mm512_and_si512(
				_mm512_maskz_loadu_epi64(m, a + w), _mm512_maskz_loadu_epi64(m, b + w))));
		}
		return _sum(n);
	}
	static MDR_AVX512 inline uint32_t count(const uint64_t* a,
		uint32_t W)
	{
		__m512i n = _mm512_setzero_si512();
		uint32_t w = 0;
		for (; w + 8 <= W; w += 8)
			n = _mm512_add_epi64(n, _mm512_popcnt_epi64(_mm512_loadu_si512(a + w)));
		if (w < W) {
			const __mmask8 m = (__mmask8)((1u << (W - w)) - 1);
			n = _mm512_add_epi64(n, _mm512_popcnt_epi64(_mm512_maskz_loadu_epi64(m, a + w)));
		}
		return _sum(n);
	}
};

// The work unit from bit sets (see the header): the cells of a combination
// are built level by level, one variant per level, and the levels of the
// prefix it shares with the combination before it are kept.
//
// The permuted vectors but the last are scored without the tables (the
// fuzzy score excepted): a cell is high-risk when its training cases
// outnumber its training controls, so it classifies correctly the larger
// of its two training counts, and on the testing rows its testing cases
// when high-risk, else its testing controls. These are the sums _measure
// makes, so the scores are the same, and the counting loops store nothing.
// The last vector fills the tables as the byte walk leaves them.
template <class P>
__attribute__((always_inline)) inline void _mdrBitsBody(_xMdr& X, uint64_t N_cells,
	uint64_t N_count, uint32_t* Na_rows)
{
	const cMdrBits& B = *X.Cp_bits;
	const xMdrMasks& M = *X.Xp_masks;
	const uint32_t W = M.N_words;
	const unsigned k = X.N_order;
	const bool B_test = M.B_test;
	const bool B_fuzzy = (X.N_type & MDR_TYPE_FUZZY) != 0;
	const unsigned N_width = k + 1;
	// One block for the unit's scratch, aligned to a cache line: the cells
	// (each cell a whole number of lines), then per final cell its counted
	// positions and its testing positions. Its layout no longer depends on
	// what the heap handed out before.
	const size_t N_stride = ((size_t)W + 7) & ~(size_t)7;
	// Level j (1-based) holds 3^j cells from cell offset Na_off[j]
	size_t Na_off[N_MDR_BITORDER + 2] = { 0 };
	size_t N_lvCells = 1;
	for (unsigned j = 1; j <= k; j++) {
		N_lvCells *= 3;
		Na_off[j + 1] = Na_off[j] + N_lvCells * N_stride;
	}
	const size_t N_cellWords = Na_off[k + 1];
	const size_t N_cntWords = (((size_t)N_cells * 2 * sizeof(uint32_t) + 63) & ~(size_t)63) / 8;
	std::unique_ptr<uint64_t[]> Na_store(new uint64_t[N_cellWords + N_cntWords + 8]);
	uint64_t* Na_cell = (uint64_t*)(((uintptr_t)Na_store.get() + 63) & ~(uintptr_t)63);
	uint32_t* Na_all = (uint32_t*)(Na_cell + N_cellWords);
	uint32_t* Na_tst = Na_all + N_cells;
	memset(Na_tst, 0, (size_t)N_cells * sizeof(uint32_t));
	unsigned Na_prev[N_MDR_BITORDER];
	for (unsigned j = 0; j < k; j++)
		Na_prev[j] = UINT_MAX;
	const uint64_t* Np_final = Na_cell + Na_off[k];
	const unsigned N_vec = 1 + (X.Ra_perm ? X.N_perm : 0);

	// One phenotype vector without test lists: the last variant's cells are
	// counted as they are made, never stored.
	const bool B_fused = N_vec == 1 && !B_test && k >= 2;
	// Scores of the vectors in blocks of eight lanes (wide counts, no test
	// lists, more than one vector, not fuzzy)
	const uint64_t* Np_blk = P::B_wide && B_mdrBlocks && !B_test && !B_fuzzy && N_vec > 1 ?
		M.getCaseBlocks() : nullptr;
	const size_t N_lanes = ((size_t)N_vec + 7) / 8 * 8;
	std::unique_ptr<uint64_t[]> Na_right(Np_blk ? new uint64_t[2 * N_lanes] : nullptr);
	const unsigned N_built = B_fused ? k - 1 : k;

	for (uint64_t i = 0; i < N_count; i++) {
		uint32_t* Na_row = Na_rows + i * N_width;
		unsigned d = 0;
		while (d < N_built && Na_row[d] == Na_prev[d])
			d++;
		for (unsigned j = d; j < N_built; j++) {
			unsigned v = Na_row[j];
			uint64_t* Np_dst = Na_cell + Na_off[j + 1];
			const uint64_t* G[3] = { B.get(v, 0), B.get(v, 1), B.get(v, 2) };
			if (j == 0) {
				for (unsigned g = 0; g < 3; g++)
					memcpy(Np_dst + g * N_stride, G[g], (size_t)W * sizeof(uint64_t));
			} else {
				const uint64_t* Np_src = Na_cell + Na_off[j];
				size_t N_par = (Na_off[j + 1] - Na_off[j]) / N_stride;
				for (size_t c = 0; c < N_par; c++) {
					const uint64_t* Np_p = Np_src + c * N_stride;
					for (unsigned g = 0; g < 3; g++) {
						P::andWords(Np_dst + (c * 3 + g) * N_stride, Np_p, G[g], W);
					}
				}
			}
			Na_prev[j] = v;
		}
		if (B_fused) {
			const uint64_t* Np_par = Na_cell + Na_off[k - 1];
			const uint64_t* Np_case = M.Na_caseTrain.data();
			unsigned v = Na_row[k - 1];
			const uint64_t* G[3] = { B.get(v, 0), B.get(v, 1), B.get(v, 2) };
			uint64_t N_right = 0, N_all = 0;
			for (uint64_t c = 0; c < N_cells / 3; c++) {
				const uint64_t* Np_p = Np_par + c * N_stride;
				uint64_t Na_n[3], Na_c[3];
				P::fusedCounts(Np_p, G, Np_case, W, Na_n, Na_c);
				for (unsigned g = 0; g < 3; g++) {
					const uint32_t N_case = (uint32_t)Na_c[g];
					const uint32_t N_ctrl = (uint32_t)(Na_n[g] - Na_c[g]);
					X.Na_case[0][c * 3 + g] = N_case;
					X.Na_ctrl[0][c * 3 + g] = N_ctrl;
					// The sums of _measure on the training rows, cell by
					// cell in its order
					N_right += N_case > N_ctrl ? N_case : N_ctrl;
					N_all += (uint64_t)N_case + N_ctrl;
				}
			}
			float R_obs = B_fuzzy ? _measure(X, N_cells, false) : _accuracy(N_right, N_all);
			float R_val = X.Ra_perm && !std::isnan(R_obs) ?
				1.0f / (float)((uint64_t)X.N_perm + 1) : R_obs;
			memcpy(Na_row + k, &R_val, sizeof R_val);
			continue;
		}
		// Positions per cell, and of them the testing ones; the totals of
		// the training and of the testing rows are the same for every vector
		uint64_t N_allTr = 0, N_allTe = 0;
		for (uint64_t c = 0; c < N_cells; c++) {
			const uint32_t N_in = P::count(Np_final + c * N_stride, W);
			Na_all[c] = N_in;
			if (B_test) {
				Na_tst[c] = N_in ? P::andCount(Np_final + c * N_stride, M.Na_test.data(), W) : 0;
				N_allTe += Na_tst[c];
			}
			N_allTr += N_in - Na_tst[c];
		}

		float R_obs = 0.0f;
		uint64_t N_hit = 1;
		unsigned p = 0;
		if (P::B_wide && Np_blk) {
			// Every vector but the last in blocks of eight (the same sums
			// as the loop below)
			P::blockRight(Np_final, N_stride, Na_all, N_cells, Np_blk, W, N_vec - 1,
				Na_right.get(), Na_right.get() + N_lanes);
			R_obs = _accuracy(Na_right[0], N_allTr);
			// The score rises with the sum (one divisor for every vector):
			// a vector reaches the observed score when its sum reaches the
			// least sum that does, found from the observed one down
			if (N_allTr) {
				uint64_t N_least = Na_right[0];
				while (N_least > 0 && _accuracy(N_least - 1, N_allTr) >= R_obs)
					N_least--;
				for (p = 1; p + 1 < N_vec; p++)
					N_hit += Na_right[p] >= N_least;
			}
			p = N_vec - 1;
		}
		for (; p < N_vec; p++) {
			const uint64_t* Np_tr = M.Na_caseTrain.data() + (size_t)p * W;
			const uint64_t* Np_te = B_test ? M.Na_caseTest.data() + (size_t)p * W : nullptr;
			float R;
			if (B_fuzzy || p + 1 == N_vec) {
				for (uint64_t c = 0; c < N_cells; c++) {
					uint32_t N_trCase = 0, N_teCase = 0;
					if (Na_all[c]) {
						const uint64_t* Np_c = Np_final + c * N_stride;
						if (Na_all[c] != Na_tst[c])
							N_trCase = P::andCount(Np_c, Np_tr, W);
						if (Na_tst[c])
							N_teCase = P::andCount(Np_c, Np_te, W);
					}
					X.Na_case[0][c] = N_trCase;
					X.Na_ctrl[0][c] = Na_all[c] - Na_tst[c] - N_trCase;
					if (B_test) {
						X.Na_case[1][c] = N_teCase;
						X.Na_ctrl[1][c] = Na_tst[c] - N_teCase;
					}
				}
				R = _measure(X, N_cells, B_test);
			} else if (B_test) {
				uint64_t N_right = 0;
				for (uint64_t c = 0; c < N_cells; c++) {
					const uint32_t N_in = Na_all[c], N_te = Na_tst[c];
					if (!N_in)
						continue;
					const uint64_t* Np_c = Np_final + c * N_stride;
					const uint32_t N_trCase = N_in != N_te ? P::andCount(Np_c, Np_tr, W) : 0;
					const uint32_t N_teCase = N_te ? P::andCount(Np_c, Np_te, W) : 0;
					const bool B_high = N_trCase > N_in - N_te - N_trCase;
					N_right += B_high ? N_teCase : N_te - N_teCase;
				}
				R = _accuracy(N_right, N_allTe);
			} else {
				uint64_t N_right = 0;
				for (uint64_t c = 0; c < N_cells; c++) {
					const uint32_t N_in = Na_all[c];
					if (!N_in)
						continue;
					const uint32_t N_case = P::andCount(Np_final + c * N_stride, Np_tr, W);
					const uint32_t N_ctrl = N_in - N_case;
					N_right += N_case > N_ctrl ? N_case : N_ctrl;
				}
				R = _accuracy(N_right, N_allTr);
			}
			if (p == 0)
				R_obs = R;
			else if (R >= R_obs)
				N_hit++;
		}
		// The observed arrangement counts as one of N_perm + 1. A
		// combination that counts no position has no score, hence no
		// p-value: it stays NaN
		float R_val = X.Ra_perm && !std::isnan(R_obs) ?
			(float)N_hit / (float)((uint64_t)X.N_perm + 1) : R_obs;
		memcpy(Na_row + k, &R_val, sizeof R_val);
	}
}

// The sorted sets (see xMdrSorted) from the bit sets and the training cases
// of the observed vector (Np_case), N_sample positions: each set bit of a
// variant's class moved to the sorted place of its position; with B_nib
// split in nibbles (Na_nibStore) instead.
void _sortedFill(xMdrSorted& S, const cMdrBits& B, const uint64_t* Np_case, unsigned N_sample,
	bool B_nib)
{
	const uint32_t W = B.getWords();
	const unsigned N_vrt = B.getVariants();
	std::vector<uint32_t> Na_to((size_t)W * 64, 0);
	uint32_t N_a = 0, N_b = S.N_caseWords * 64;
	for (unsigned s = 0; s < N_sample; s++)
		Na_to[s] = (Np_case[s >> 6] >> (s & 63)) & 1 ? N_a++ : N_b++;
	// Lanes per class word: 8, or 8 low then 8 high nibble words
	const size_t N_lanes = B_nib ? 16 : 8;
	const size_t N_blkWords = (size_t)S.N_words * 3 * N_lanes;
	std::vector<uint64_t>& Na = B_nib ? S.Na_nibStore : S.Na_store;
	Na.assign(((size_t)N_vrt + 7) / 8 * N_blkWords + 8, 0);
	uint64_t* Np_sets = (uint64_t*)(B_nib ? S.nibbles() : S.sets());
	for (unsigned v = 0; v < N_vrt; v++) {
		uint64_t* Np_v = Np_sets + (size_t)(v / 8) * N_blkWords + v % 8;
		for (unsigned g = 0; g < 3; g++) {
			const uint64_t* Np_g = B.get(v, g);
			for (uint32_t w = 0; w < W; w++)
				for (uint64_t x = Np_g[w]; x; x &= x - 1) {
					const uint32_t d = Na_to[(size_t)w * 64 + (unsigned)__builtin_ctzll(x)];
					const unsigned j = d & 63;
					uint64_t* Np = Np_v + ((size_t)(d >> 6) * 3 + g) * N_lanes;
					// A high nibble's bits go to the high word, shifted down
					if (B_nib && (j & 4))
						Np[8] |= 1ull << (j - 4);
					else
						Np[0] |= 1ull << j;
				}
		}
	}
}

// The nine cell counts of words w0 .. w1-1 of the sorted sets for the
// variant at Np_1 (its lane of its block) against the eight of the block
// at Np_2, one lane a variant: cell c1 * 3 + g in Na_out[(c1 * 3 + g) * 8
// + lane]. The first variant's word in every lane, so no lane is summed
// across.
struct xPairWide {
	static const bool B_two = false;
	static MDR_AVX512 inline void counts2(const xMdrSorted&, uint64_t, uint64_t, uint64_t,
		uint32_t, uint32_t, uint64_t*, uint64_t*) {}
	static MDR_AVX512 inline void counts(const xMdrSorted& S, uint64_t v1, uint64_t b,
		uint32_t w0, uint32_t w1, uint64_t* Na_out)
	{
		const uint64_t* Np_1 = S.sets() + (size_t)(v1 / 8) * S.N_words * 24 + v1 % 8;
		const uint64_t* Np_2 = S.sets() + (size_t)b * S.N_words * 24;
		__m512i a0 = _mm512_setzero_si512(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0,
			a6 = a0, a7 = a0, a8 = a0;
		for (uint32_t w = w0; w < w1; w++) {
			const uint64_t* Q1 = Np_1 + (size_t)w * 24;
			const uint64_t* Q2 = Np_2 + (size_t)w * 24;
			const __m512i g0 = _mm512_load_si512(Q2);
			const __m512i g1 = _mm512_load_si512(Q2 + 8);
			const __m512i g2 = _mm512_load_si512(Q2 + 16);
			__m512i p = _mm512_set1_epi64((long long)Q1[0]);
			a0 = _mm512_add_epi64(a0, _mm512_popcnt_epi64(_mm512_and_si512(p, g0)));
			a1 = _mm512_add_epi64(a1, _mm512_popcnt_epi64(_mm512_and_si512(p, g1)));
			a2 = _mm512_add_epi64(a2, _mm512_popcnt_epi64(_mm512_and_si512(p, g2)));
			p = _mm512_set1_epi64((long long)Q1[8]);
			a3 = _mm512_add_epi64(a3, _mm512_popcnt_epi64(_mm512_and_si512(p, g0)));
			a4 = _mm512_add_epi64(a4, _mm512_popcnt_epi64(_mm512_and_si512(p, g1)));
			a5 = _mm512_add_epi64(a5, _mm512_popcnt_epi64(_mm512_and_si512(p, g2)));
			p = _mm512_set1_epi64((long long)Q1[16]);
			a6 = _mm512_add_epi64(a6, _mm512_popcnt_epi64(_mm512_and_si512(p, g0)));
			a7 = _mm512_add_epi64(a7, _mm512_popcnt_epi64(_mm512_and_si512(p, g1)));
			a8 = _mm512_add_epi64(a8, _mm512_popcnt_epi64(_mm512_and_si512(p, g2)));
		}
		_mm512_store_si512(Na_out, a0);
		_mm512_store_si512(Na_out + 8, a1);
		_mm512_store_si512(Na_out + 16, a2);
		_mm512_store_si512(Na_out + 24, a3);
		_mm512_store_si512(Na_out + 32, a4);
		_mm512_store_si512(Na_out + 40, a5);
		_mm512_store_si512(Na_out + 48, a6);
		_mm512_store_si512(Na_out + 56, a7);
		_mm512_store_si512(Na_out + 64, a8);
	}
};

// The same counts four lanes at a time with 256-bit registers, which have
// no population count: a byte's count is the sum of its nibbles' counts,
// looked up by a byte shuffle (the nibbles of a meet are the meets of the
// nibbles, so both variants' nibbles are split once, in Na_nib). The byte
// sums run over at most 31 words (8 a word: no byte passes 255), then go
// to the 64-bit sums of the lanes. The words of a block are read from
// the outer caches once for two first variants (counts2: Na_out for
// v1, Na_out2 for v1b), which halves what a search reads.
#define MDR_AVX2 __attribute__((target("avx2")))
struct xPairAvx2 {
	static const bool B_two = true;
	static MDR_AVX2 inline void counts(const xMdrSorted& S, uint64_t v1, uint64_t b,
		uint32_t w0, uint32_t w1, uint64_t* Na_out)
	{
		alignas(64) uint64_t Na_no[9 * 8];
		counts2(S, v1, v1, b, w0, w1, Na_out, Na_no);
	}
	static MDR_AVX2 inline void counts2(const xMdrSorted& S, uint64_t v1, uint64_t v1b,
		uint64_t b, uint32_t w0, uint32_t w1, uint64_t* Na_out, uint64_t* Na_out2)
	{
		const size_t N_blk = (size_t)S.N_words * 48;
		const uint64_t* Np_1 = S.nibbles() + (size_t)(v1 / 8) * N_blk + v1 % 8;
		const uint64_t* Np_1b = S.nibbles() + (size_t)(v1b / 8) * N_blk + v1b % 8;
		for (unsigned i = 0; i < 9 * 8; i++)
			Na_out[i] = Na_out2[i] = 0;
		for (unsigned h = 0; h < 2; h++)
			half(Np_1, Np_1b, S.nibbles() + (size_t)b * N_blk + h * 4, w0, w1, Na_out + h * 4,
				Na_out2 + h * 4);
	}
	static MDR_AVX2 inline void half(const uint64_t* Np_1, const uint64_t* Np_1b,
		const uint64_t* Np_2, uint32_t w0, uint32_t w1, uint64_t* Na_out, uint64_t* Na_out2)
	{
		const __m256i N_lut = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
			0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
		// One class of the first variants at a time: six byte sums, their
		// nibble words and the table stay in registers
		const __m256i z = _mm256_setzero_si256();
		for (unsigned c = 0; c < 3; c++) {
			for (uint32_t w = w0; w < w1;) {
				const uint32_t e = w1 - w > 31 ? w + 31 : w1;
				__m256i a0 = z, a1 = z, a2 = z, d0 = z, d1 = z, d2 = z;
				for (; w < e; w++) {
					const uint64_t* Q1 = Np_1 + (size_t)w * 48 + c * 16;
					const uint64_t* Q1b = Np_1b + (size_t)w * 48 + c * 16;
					const __m256i* Q2 = (const __m256i*)(Np_2 + (size_t)w * 48);
					const __m256i pl = _mm256_set1_epi64x((long long)Q1[0]);
					const __m256i ph = _mm256_set1_epi64x((long long)Q1[8]);
					const __m256i ql = _mm256_set1_epi64x((long long)Q1b[0]);
					const __m256i qh = _mm256_set1_epi64x((long long)Q1b[8]);
					// Class g of the second variant: low nibbles at Q2[4g],
					// high at Q2[4g + 2]
#define MDR_NIB(a, d, g) { \
		const __m256i gl = _mm256_load_si256(Q2 + 4 * g), gh = _mm256_load_si256(Q2 + 4 * g + 2); \
		a = _mm256_add_epi8(a, _mm256_add_epi8(_mm256_shuffle_epi8(N_lut, _mm256_and_si256(pl, gl)), \
			_mm256_shuffle_epi8(N_lut, _mm256_and_si256(ph, gh)))); \
		d = _mm256_add_epi8(d, _mm256_add_epi8(_mm256_shuffle_epi8(N_lut, _mm256_and_si256(ql, gl)), \
			_mm256_shuffle_epi8(N_lut, _mm256_and_si256(qh, gh)))); }
					MDR_NIB(a0, d0, 0)
					MDR_NIB(a1, d1, 1)
					MDR_NIB(a2, d2, 2)
#undef MDR_NIB
				}
#define MDR_SAD(Np, a) _mm256_store_si256((__m256i*)(Np), _mm256_add_epi64( \
		_mm256_load_si256((const __m256i*)(Np)), _mm256_sad_epu8(a, z)))
				MDR_SAD(Na_out + c * 24, a0);
				MDR_SAD(Na_out + c * 24 + 8, a1);
				MDR_SAD(Na_out + c * 24 + 16, a2);
				MDR_SAD(Na_out2 + c * 24, d0);
				MDR_SAD(Na_out2 + c * 24 + 8, d1);
				MDR_SAD(Na_out2 + c * 24 + 16, d2);
#undef MDR_SAD
			}
		}
	}
};

// Order 2, the observed vector alone, no test lists, not fuzzy: the rows
// in runs of one first variant and consecutive second ones (a unit's rows
// are such runs), each run eight second variants at a time from the sorted
// sets, so a pair costs no sum across lanes, and each cell's cases and
// controls are counted from their own words, with no case mask. The score
// is that of the fused counts (the sums of _measure); the tables are left
// as the last row's walk leaves them.
// A run of a unit: rows from i on, first variant v1, second ones v2 ..
// v2 + n - 1
struct xPairRun {
	uint64_t i, v1, v2, n;
};

// The scores of the rows of run R in block b from the case counts Na_a and
// the control counts Na_b (cell-major, eight lanes a cell)
__attribute__((always_inline)) inline void _pairScores(_xMdr& X, const xPairRun& R, uint64_t b,
	const uint64_t* Na_a, const uint64_t* Na_b, uint64_t N_count, uint32_t* Na_rows)
{
	if (b * 8 >= R.v2 + R.n || b * 8 + 8 <= R.v2)
		return;
	const float R_one = X.Ra_perm ? 1.0f / (float)((uint64_t)X.N_perm + 1) : 0.0f;
	const uint64_t l0 = b * 8 < R.v2 ? R.v2 - b * 8 : 0;
	const uint64_t l1 = R.v2 + R.n - b * 8 < 8 ? R.v2 + R.n - b * 8 : 8;
	for (uint64_t l = l0; l < l1; l++) {
		// The sums of _measure on the training rows
		uint64_t N_right = 0, N_all = 0;
		for (unsigned c = 0; c < 9; c++) {
			const uint64_t N_case = Na_a[c * 8 + l], N_ctrl = Na_b[c * 8 + l];
			N_right += N_case > N_ctrl ? N_case : N_ctrl;
			N_all += N_case + N_ctrl;
		}
		const uint64_t r_i = R.i + (b * 8 + l - R.v2);
		const float R_obs = _accuracy(N_right, N_all);
		const float R_val = X.Ra_perm && !std::isnan(R_obs) ? R_one : R_obs;
		memcpy(Na_rows + r_i * 3 + 2, &R_val, sizeof R_val);
		if (r_i + 1 == N_count)
			for (unsigned c = 0; c < 9; c++) {
				X.Na_case[0][c] = (uint32_t)Na_a[c * 8 + l];
				X.Na_ctrl[0][c] = (uint32_t)Na_b[c * 8 + l];
			}
	}
}

// Order 2, the observed vector alone, no test lists, not fuzzy: the rows
// in runs of one first variant and consecutive second ones (a unit's rows
// are such runs), each run eight second variants at a time from the sorted
// sets, so a pair costs no sum across lanes, and each cell's cases and
// controls are counted from their own words, with no case mask (two runs
// at once where C::B_two). The score is that of the fused counts (the
// sums of _measure); the tables are left as the last row's walk leaves
// them.
template <class C>
__attribute__((always_inline)) inline void _mdrPairsBody(_xMdr& X, uint64_t N_count,
	uint32_t* Na_rows, const xMdrSorted& S)
{
	const uint32_t W_a = S.N_caseWords, W = S.N_words;
	alignas(64) uint64_t Na_a[9 * 8], Na_b[9 * 8], Na_a2[9 * 8], Na_b2[9 * 8];
	std::vector<xPairRun> Xa_run;
	for (uint64_t i = 0; i < N_count;) {
		const uint64_t v1 = Na_rows[i * 3], v2 = Na_rows[i * 3 + 1];
		uint64_t n = 1;
		while (i + n < N_count && Na_rows[(i + n) * 3] == v1 && Na_rows[(i + n) * 3 + 1] == v2 + n)
			n++;
		Xa_run.push_back({ i, v1, v2, n });
		i += n;
	}
	for (size_t r = 0; r < Xa_run.size(); r++) {
		const xPairRun& A = Xa_run[r];
		if (C::B_two && r + 1 < Xa_run.size()) {
			const xPairRun& B = Xa_run[++r];
			const uint64_t b0 = (A.v2 < B.v2 ? A.v2 : B.v2) / 8;
			const uint64_t N_endA = A.v2 + A.n, N_endB = B.v2 + B.n;
			const uint64_t b1 = ((N_endA > N_endB ? N_endA : N_endB) - 1) / 8;
			for (uint64_t b = b0; b <= b1; b++) {
				C::counts2(S, A.v1, B.v1, b, 0, W_a, Na_a, Na_a2);
				C::counts2(S, A.v1, B.v1, b, W_a, W, Na_b, Na_b2);
				_pairScores(X, A, b, Na_a, Na_b, N_count, Na_rows);
				_pairScores(X, B, b, Na_a2, Na_b2, N_count, Na_rows);
			}
			continue;
		}
		for (uint64_t b = A.v2 / 8; b <= (A.v2 + A.n - 1) / 8; b++) {
			C::counts(S, A.v1, b, 0, W_a, Na_a);
			C::counts(S, A.v1, b, W_a, W, Na_b);
			_pairScores(X, A, b, Na_a, Na_b, N_count, Na_rows);
		}
	}
}

KD_HOT_KERNEL
MDR_AVX512 __attribute__((flatten)) void _mdrPairsWide(_xMdr& X, uint64_t N_count,
	uint32_t* Na_rows, const xMdrSorted& S)
{
	_mdrPairsBody<xPairWide>(X, N_count, Na_rows, S);
}

KD_HOT_KERNEL
MDR_AVX2 __attribute__((flatten)) void _mdrPairsAvx2(_xMdr& X, uint64_t N_count,
	uint32_t* Na_rows, const xMdrSorted& S)
{
	_mdrPairsBody<xPairAvx2>(X, N_count, Na_rows, S);
}

// Flattened: the wide counts are inlined once the body is in a function of
// their target.
KD_HOT_KERNEL
MDR_AVX512 __attribute__((flatten)) void _mdrBitsWide(_xMdr& X, uint64_t N_cells,
	uint64_t N_count, uint32_t* Na_rows)
{
	_mdrBitsBody<xPopWide>(X, N_cells, N_count, Na_rows);
}

// Its counting loop lies 24 bytes into a line from this start (see
// KD_HOT_KERNEL_AT).
KD_HOT_KERNEL_AT(32)
__attribute__((target("popcnt"))) void _mdrBitsPopcnt(_xMdr& X, uint64_t N_cells,
	uint64_t N_count, uint32_t* Na_rows)
{
	_mdrBitsBody<xPopScalar<true> >(X, N_cells, N_count, Na_rows);
}

KD_HOT_KERNEL
void _mdrBitsPlain(_xMdr& X, uint64_t N_cells, uint64_t N_count, uint32_t* Na_rows)
{
	_mdrBitsBody<xPopScalar<false> >(X, N_cells, N_count, Na_rows);
}

} // namespace

namespace {
// Tests switch the 512-bit counts off to compare them with the narrower ones.
std::atomic<bool> B_mdrWide{ true };
} // namespace

void _mdrBlockScores(bool B_use)
{
	B_mdrBlocks = B_use;
}

void _mdrWideCounts(bool B_use)
{
	B_mdrWide = B_use;
}

void _mdr(_xMdr& X, uint64_t N_cells, uint64_t N_count, uint32_t* Na_rows)
{
	const bool B_test = _hasTests(X);
	if (X.Cp_bits && X.Xp_masks && !X.Cp_bits->empty() && !X.Na_varMap &&
		!(X.N_type & MDR_TYPE_GMDR) && X.N_order >= 1 && X.N_order <= N_MDR_BITORDER &&
		X.Xp_masks->B_test == B_test) {
		const bool B_popcnt = simdPopcnt();
		const xMdrMasks& M = *X.Xp_masks;
		const bool B_wide = B_mdrWide && simdAvx512Popcnt();
		if ((B_wide || simdAvx2()) && X.N_order == 2 && N_cells == 9 && !B_test &&
				!(X.N_type & MDR_TYPE_FUZZY) && (!X.Ra_perm || !X.N_perm) && M.Xp_sorted &&
				M.N_words == X.Cp_bits->getWords() && X.N_sample == M.N_pos) {
			xMdrSorted& S = *M.Xp_sorted;
			if (B_wide) {
				std::call_once(S.X_once, [&X, &S, &M] {
					_sortedFill(S, *X.Cp_bits, M.Na_caseTrain.data(), X.N_sample, false);
				});
				_mdrPairsWide(X, N_count, Na_rows, S);
			} else {
				std::call_once(S.X_nibOnce, [&X, &S, &M] {
					_sortedFill(S, *X.Cp_bits, M.Na_caseTrain.data(), X.N_sample, true);
				});
				_mdrPairsAvx2(X, N_count, Na_rows, S);
			}
		} else if (B_mdrWide && simdAvx512Popcnt())
			_mdrBitsWide(X, N_cells, N_count, Na_rows);
		else if (B_popcnt)
			_mdrBitsPopcnt(X, N_cells, N_count, Na_rows);
		else
			_mdrBitsPlain(X, N_cells, N_count, Na_rows);
		return;
	}
	const unsigned N_width = X.N_order + 1;
	static const std::vector<int64_t> Nv_none;

	for (uint64_t i = 0; i < N_count; i++) {
		uint32_t* Na_row = Na_rows + i * N_width;
		const unsigned* Na_comb = Na_row;
		_mdrY(X, N_cells, X.Ra_pheno, X.Na_data, Na_comb, 0, 0, Nv_none, nullptr);
		float R_obs = _measure(X, N_cells, B_test);
		float R_val = R_obs;
		if (X.Ra_perm && !std::isnan(R_obs)) {
			// The observed arrangement counts as one of N_perm + 1; no
			// p-value without a score (no position counted).
			uint64_t N_hit = 1;
			for (unsigned p = 0; p < X.N_perm; p++) {
				_mdrY(X, N_cells, X.Ra_perm[p], X.Na_data, Na_comb, 0, 0, Nv_none, nullptr);
				if (_measure(X, N_cells, B_test) >= R_obs) N_hit++;
			}
			R_val = (float)N_hit / (float)((uint64_t)X.N_perm + 1);
		}
		memcpy(Na_row + X.N_order, &R_val, sizeof R_val);
	}
}

} // namespace TORVEL
