#include "analyses/relatedness/corr.h"
#include "core/simd.h"
#include "analyses/relatedness/bitcount.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <memory>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "analyses/relatedness/corr_dist.h"
#include "analyses/relatedness/corr_job.h"
#include "analyses/relatedness/corr_pair.h"
#include "analyses/relatedness/ppp.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/progress.h"
#include "core/worker.h"
#include "core/exporter.h"
#include "utils/linalg/matrices/idt.h"
#include "utils/linalg/matrices/std.h"
#include "core/memmgr.h"
#include "core/timer.h"

namespace TORVEL {

namespace {

const char* const S_FILE = "analyses/relatedness/corr";

} // namespace

cCorrAnalysis::cCorrAnalysis(cIO* Cp_inpIO, cPPPAnalysisV2* Cp_inpPPP) : cAnalysis(Cp_inpIO)
{
	cOption* Cp_opt = OPTION();
	uint32_t N_vrt = Cp_IO->N_vrt;
	for (xSample* Xp_s : Cp_IO->Xa_sample)
		if (Cp_opt->B_founderonly != 1 || Cp_IO->Ba_isFounder[Xp_s->N_idx])
			Xa_corSample.push_back(Xp_s);
	N_corSample = (uint32_t)Xa_corSample.size();

	// The standardised rows exist from here on, unless the products are
	// taken from blocks of variants
	Cp_anaPPP = Cp_inpPPP;
	if (!_productFromBlocks())
		Cp_IO->getData(0);

	uint32_t n = N_corSample;
	static const char* const S_func = "cCorrAnalysis";
	if (N_vrt > 0 && Cp_opt->B_indep != 1 && n > 0) {
		X_matRows = cZeroBlock::rows(n, n, sizeof(double), S_func);
		Cp_corMat = new cStdMatrix(n, n, X_matRows.rowArray<double>(n, n, S_func),
			MATDEALLOC_ROWARRAY);
	} else if (N_vrt > 0 && Cp_opt->B_indep != 1)
		Cp_corMat = new cStdMatrix(n, n);
	else
		Cp_corMat = new cIdtMatrix(n);

	X_cntRows = cZeroBlock::rows(n, n, sizeof(uint32_t), S_func);
	Na_corN = X_cntRows.rowArray<uint32_t>(n, n, S_func);
}

cCorrAnalysis::~cCorrAnalysis()
{
	// The rows themselves are in X_cntRows and X_matRows
	delete[] Na_corN;
	delete Cp_corMat;
}

double** cCorrAnalysis::getCorr()
{
	return Cp_corMat ? Cp_corMat->get() : nullptr;
}

namespace {

// Bytes of memory the system reports as available (MemAvailable), or the
// free physical pages when that is not known; 0 when neither is.
uint64_t _availableMemory()
{
	uint64_t N_bytes = 0;
	if (FILE* Hp = fopen("/proc/meminfo", "r")) {
		char S_line[256];
		unsigned long long N_kb = 0;
		while (fgets(S_line, sizeof(S_line), Hp))
			if (sscanf(S_line, "MemAvailable: %llu kB", &N_kb) == 1) {
				N_bytes = (uint64_t)N_kb * 1024;
				break;
			}
		fclose(Hp);
	}
	if (N_bytes == 0) {
		long N_pages = sysconf(_SC_AVPHYS_PAGES), N_size = sysconf(_SC_PAGESIZE);
		if (N_pages > 0 && N_size > 0)
			N_bytes = (uint64_t)N_pages * (uint64_t)N_size;
	}
	return N_bytes;
}

std::string _bytesText(uint64_t N_bytes)
{
	char S_buf[64];
	if (N_bytes >= (1ull << 30))
		snprintf(S_buf, sizeof(S_buf), "%.1f GiB", (double)N_bytes / (double)(1ull << 30));
	else
		snprintf(S_buf, sizeof(S_buf), "%.1f MiB", (double)N_bytes / (double)(1ull << 20));
	return S_buf;
}

// The diagonal term of one genotype at frequency p.
inline double _diagTerm(signed char g, double p)
{
	if (g == 0)
		return p / (1.0 - p);
	double R_g = (double)g;
	return (R_g * R_g - (1.0 + 2.0 * p) * R_g + 2.0 * p * p) / (2.0 * p * (1.0 - p));
}

inline double _diagTerm(float g, double p)
{
	double R_g = (double)g;
	return (R_g * R_g - (1.0 + 2.0 * p) * R_g + 2.0 * p * p) / (2.0 * p * (1.0 - p));
}

inline bool _isMissing(signed char g) { return g == -9; }
inline bool _isMissing(float g) { return g == -9.0f; }

// Per-variant tables filled in pieces of variants, on the pool threads when
// there are any (so each piece is first touched by the thread that fills
// it), else on the calling thread. Each value depends on its variant only,
// so the tables are the same whatever thread filled a piece.
const uint32_t N_tabPiece = 4096;

struct xTabJob {
	void (*Fp_fill)(const void* Vp_ctx, uint32_t v0, uint32_t v1) = nullptr;
	const void* Vp_ctx = nullptr;
	uint32_t N_vrt = 0;
	std::atomic<uint32_t> N_next{0};
	bool B_given = false;
};

int thr_tab(int, void* Vp_shared, void*, void*)
{
	xTabJob* Xp = (xTabJob*)Vp_shared;
	const uint32_t N_pieces = (Xp->N_vrt + N_tabPiece - 1) / N_tabPiece;
	for (uint32_t k; (k = Xp->N_next.fetch_add(1)) < N_pieces;) {
		uint32_t v0 = k * N_tabPiece;
		Xp->Fp_fill(Xp->Vp_ctx, v0, Xp->N_vrt - v0 < N_tabPiece ? Xp->N_vrt : v0 + N_tabPiece);
	}
	return 0;
}

int dist_tab(int N_cmd, int N_thread, void*, unsigned, void* Vp_shared, unsigned*)
{
	return distEveryThreadOnce(N_cmd, N_thread, ((xTabJob*)Vp_shared)->B_given, "dist_tab");
}

void _fillTables(uint32_t N_vrt, void (*Fp_fill)(const void*, uint32_t, uint32_t),
	const void* Vp_ctx)
{
	if (OPTION()->N_thread >= 2 && WORKER()->getThreadCount() >= 1 && N_vrt > N_tabPiece) {
		xTabJob X;
		X.Fp_fill = Fp_fill;
		X.Vp_ctx = Vp_ctx;
		X.N_vrt = N_vrt;
		WORKER()->run(thr_tab, dist_tab, &X, nullptr, sizeof(unsigned));
	} else if (N_vrt)
		Fp_fill(Vp_ctx, 0, N_vrt);
}

// The genotype values of the products: Ra_tab[g * M + v] for g = 0, 1, 2.
struct xGenoTab {
	float* Ra_tab;
	uint32_t M;
	const char* Ba_use;
	const double* Ra_ppp;
	const double* Ra_scale;
};

void _fillGenoTab(const void* Vp, uint32_t v0, uint32_t v1)
{
	const xGenoTab* Xp = (const xGenoTab*)Vp;
	for (int g = 0; g < 3; g++)
		for (uint32_t v = v0; v < v1; v++)
			Xp->Ra_tab[(size_t)g * Xp->M + v] = Xp->Ba_use[v]
				? (float)(((double)g - 2.0 * Xp->Ra_ppp[v]) / Xp->Ra_scale[v]) : 0.0f;
}

// The diagonal's variants (Ba_use) and, with Ra_tab, the terms of the
// genotypes 0, 1 and 2 of each (Ra_tab[3 v + g]).
struct xDiagTab {
	char* Ba_use;
	double* Ra_tab;
	const unsigned char* Ba_mask;
	const double* Ra_ppp;
};

void _fillDiagTab(const void* Vp, uint32_t v0, uint32_t v1)
{
	const xDiagTab* Xp = (const xDiagTab*)Vp;
	for (uint32_t v = v0; v < v1; v++) {
		// A frequency of 0 or 1 has no spread
		Xp->Ba_use[v] = Xp->Ba_mask[v] && Xp->Ra_ppp[v] > 0.0 && Xp->Ra_ppp[v] < 1.0;
		if (Xp->Ra_tab)
			for (signed char g = 0; g < 3; g++)
				Xp->Ra_tab[(size_t)v * 3 + g] = _diagTerm(g, Xp->Ra_ppp[v]);
	}
}

} // namespace

namespace {

// The missing masks of the rows: for a row with a missing genotype, the bit
// set of the included variants it has and the number of those bits; rows
// without one keep no mask (the row is looked at itself: not every reader
// keeps a per-sample count).
struct xMissJob : xCorrJob {
	std::atomic<uint32_t> N_next{0};
};

void _missMaskRow(xMissJob* Xp, uint32_t r)
{
	static const char* const S_func = "_getGRM";
	const signed char* Np_g = Xp->Na_geno[r];
	const uint32_t N_vrt = Xp->N_vrt, N_words = Xp->N_maskWords;
	if (!memchr(Np_g, (unsigned char)(signed char)-9, N_vrt))
		return;
	uint64_t* Na_m = (uint64_t*)_sseAlloc(N_words, sizeof(uint64_t), S_func, S_FILE, __LINE__);
	memset(Na_m, 0, (size_t)N_words * sizeof(uint64_t));
	for (uint32_t v = 0; v < N_vrt; v++)
		if (!_isMissing(Np_g[v]) && Xp->Ba_mask[v])
			Na_m[v >> 6] |= 1ull << (v & 63);
	Xp->Na_maskCount[r] = (uint32_t)bitCount(Na_m, N_words);
	Xp->Na_missMask[r] = Na_m;
}

// Pool body: rows taken one at a time until none is left.
int thr_missMask(int, void* Vp_shared, void*, void*)
{
	xMissJob* Xp = static_cast<xMissJob*>((xCorrJob*)Vp_shared);
	for (uint32_t r; (r = Xp->N_next.fetch_add(1)) < Xp->N_row;)
		_missMaskRow(Xp, r);
	return 0;
}

} // namespace

namespace {

// The diagonal of one row: 1 + the mean (or median) of the row's terms over
// the variants it has. Ra_term: room for N_vrt terms (median only).
template <typename T>
struct xDiagJob : xCorrJob {
	T** Na_rows = nullptr;
	const double* Ra_ppp = nullptr;
	const char* Ba_use = nullptr;
	const double* Ra_tab = nullptr;   // terms of 0, 1, 2 per variant, or null
	bool B_median = false;
	double* Ra_out = nullptr;         // or the values kept here,
	char* Ba_out = nullptr;           // with the rows that have one
	std::atomic<uint32_t> N_next{0};
};

template <typename T>
void _diagRow(const xDiagJob<T>* Xp, uint32_t r, double* Ra_term)
{
	const T* Np_g = Xp->Na_rows[r];
	double R_sum = 0.0;
	uint32_t N_term = 0;
	for (uint32_t v = 0; v < Xp->N_vrt; v++) {
		if (!Xp->Ba_use[v] || _isMissing(Np_g[v]))
			continue;
		double R_term;
		if (!Xp->Ra_tab)
			R_term = _diagTerm(Np_g[v], Xp->Ra_ppp[v]);
		else if ((uint8_t)Np_g[v] <= 2)
			R_term = Xp->Ra_tab[(size_t)v * 3 + (uint8_t)Np_g[v]];
		else
			continue;
		if (Xp->B_median)
			Ra_term[N_term] = R_term;
		else
			R_sum += R_term;
		N_term++;
	}
	double* Rp_cell = Xp->Ra_out ? &Xp->Ra_out[r] : &Xp->Ra_res[r][r];
	if (Xp->B_median)
		*Rp_cell = 1.0 + (N_term ? quickmedian(Ra_term, N_term) : 0.0);
	else if (N_term)
		*Rp_cell = 1.0 + R_sum / (double)N_term;
	else
		return;
	if (Xp->Ba_out)
		Xp->Ba_out[r] = 1;
}

// Eight rows at once, one row per 64-bit lane: each lane adds its row's
// terms in variant order, as _diagRow does, so the sums are the same bits.
// The genotype bytes of the eight rows come in eight variants at a time.
const uint32_t N_diagLanes = 8;

// One variant's terms added to the lanes whose genotype (g) is 0, 1 or 2.
__attribute__((target("avx512f"), always_inline)) inline void _diagStep(
	const xDiagJob<signed char>* Xp, __m512i g, uint32_t v, __m512d& R_sum, __m512i& N_cnt)
{
	if (!Xp->Ba_use[v])
		return;
	__mmask8 m = _mm512_cmple_epu64_mask(g, _mm512_set1_epi64(2));
	__m512d R_tab = _mm512_maskz_loadu_pd((__mmask8)0x7, Xp->Ra_tab + (size_t)v * 3);
	R_sum = _mm512_mask_add_pd(R_sum, m, R_sum, _mm512_maskz_permutexvar_pd((__mmask8)0xFF, g, R_tab));
	N_cnt = _mm512_mask_add_epi64(N_cnt, m, N_cnt, _mm512_set1_epi64(1));
}

// The diagonal cells of rows r0 .. r0 + N_diagLanes - 1 from their sums and
// counts (a row without a counted variant keeps its cell).
template <typename xJob>
void _diagStore(const xJob* Xp, uint32_t r0, const double* Ra_sum, const long long* Na_cnt)
{
	for (uint32_t i = 0; i < N_diagLanes; i++) {
		const uint32_t r = r0 + i;
		if (!Na_cnt[i])
			continue;
		double* Rp_cell = Xp->Ra_out ? &Xp->Ra_out[r] : &Xp->Ra_res[r][r];
		*Rp_cell = 1.0 + Ra_sum[i] / (double)(uint32_t)Na_cnt[i];
		if (Xp->Ba_out)
			Xp->Ba_out[r] = 1;
	}
}

__attribute__((target("avx512f"))) void _diagRows8(const xDiagJob<signed char>* Xp,
	uint32_t r0)
{
	const uint32_t M = Xp->N_vrt;
	signed char* const* Na_rows = Xp->Na_rows;
	const uintptr_t N_base = (uintptr_t)Na_rows[r0];
	long long Na_off[N_diagLanes];
	for (uint32_t i = 0; i < N_diagLanes; i++)
		Na_off[i] = (long long)((uintptr_t)Na_rows[r0 + i] - N_base);
	const __m512i I_off = _mm512_loadu_si512(Na_off);
	const __m512i I_byte = _mm512_set1_epi64(0xFF);
	__m512d R_sum = _mm512_setzero_pd();
	__m512i N_cnt = _mm512_setzero_si512();
	uint32_t v = 0;
	for (; v + 8 <= M; v += 8) {
		__m512i x = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), (__mmask8)0xFF, I_off,
			(const void*)(N_base + v), 1);
#pragma GCC unroll 8
		for (uint32_t j = 0; j < 8; j++)
			_diagStep(Xp, _mm512_and_si512(_mm512_maskz_srli_epi64((__mmask8)0xFF, x, 8 * j), I_byte), v + j, R_sum,
				N_cnt);
	}
	for (; v < M; v++) {
		long long Na_g[N_diagLanes];
		for (uint32_t i = 0; i < N_diagLanes; i++)
			Na_g[i] = (unsigned char)Na_rows[r0 + i][v];
		_diagStep(Xp, _mm512_loadu_si512(Na_g), v, R_sum, N_cnt);
	}
	double Ra_sum[N_diagLanes];
	long long Na_cnt[N_diagLanes];
	_mm512_storeu_pd(Ra_sum, R_sum);
	_mm512_storeu_si512(Na_cnt, N_cnt);
	_diagStore(Xp, r0, Ra_sum, Na_cnt);
}

// The same eight rows on 256-bit registers: rows r0 .. r0 + 3 in the lanes
// of one register, r0 + 4 .. r0 + 7 in those of another. A variant's three
// terms are picked per lane by a permutation (the 64-bit term g as the 32-bit
// halves 2g and 2g + 1), and blended into the lanes whose genotype is 0, 1
// or 2, so each lane again adds its row's terms in variant order.
__attribute__((target("avx2"), always_inline)) inline void _diagStep256(
	const xDiagJob<signed char>* Xp, __m256i g0, __m256i g1, uint32_t v, __m256d* R_sum,
	__m256i* N_cnt)
{
	if (!Xp->Ba_use[v])
		return;
	const __m256i I_three = _mm256_set1_epi64x(3);
	const __m256i I_half = _mm256_set_epi32(1, 0, 1, 0, 1, 0, 1, 0);
	const __m256i R_tab = _mm256_castpd_si256(_mm256_maskload_pd(Xp->Ra_tab + (size_t)v * 3,
		_mm256_set_epi64x(0, -1, -1, -1)));
	const __m256i Ia_g[2] = { g0, g1 };
#pragma GCC unroll 2
	for (int h = 0; h < 2; h++) {
		const __m256i g = Ia_g[h];
		const __m256i m = _mm256_cmpgt_epi64(I_three, g);
		const __m256i g2 = _mm256_add_epi64(g, g);
		const __m256i I_idx = _mm256_add_epi32(_mm256_or_si256(g2, _mm256_slli_epi64(g2, 32)),
			I_half);
		const __m256d R_term = _mm256_castsi256_pd(_mm256_permutevar8x32_epi32(R_tab, I_idx));
		R_sum[h] = _mm256_blendv_pd(R_sum[h], _mm256_add_pd(R_sum[h], R_term),
			_mm256_castsi256_pd(m));
		N_cnt[h] = _mm256_sub_epi64(N_cnt[h], m);
	}
}

__attribute__((target("avx2"))) void _diagRows8Avx2(const xDiagJob<signed char>* Xp,
	uint32_t r0)
{
	const uint32_t M = Xp->N_vrt;
	signed char* const* Na_rows = Xp->Na_rows;
	const __m256i I_byte = _mm256_set1_epi64x(0xFF);
	__m256d R_sum[2] = { _mm256_setzero_pd(), _mm256_setzero_pd() };
	__m256i N_cnt[2] = { _mm256_setzero_si256(), _mm256_setzero_si256() };
	uint32_t v = 0;
	for (; v + 8 <= M; v += 8) {
		long long Na_w[N_diagLanes];
		for (uint32_t i = 0; i < N_diagLanes; i++)
			memcpy(&Na_w[i], Na_rows[r0 + i] + v, 8);
		const __m256i x0 = _mm256_loadu_si256((const __m256i*)Na_w);
		const __m256i x1 = _mm256_loadu_si256((const __m256i*)(Na_w + 4));
#pragma GCC unroll 8
		for (uint32_t j = 0; j < 8; j++)
			_diagStep256(Xp, _mm256_and_si256(_mm256_srli_epi64(x0, 8 * j), I_byte),
				_mm256_and_si256(_mm256_srli_epi64(x1, 8 * j), I_byte), v + j, R_sum, N_cnt);
	}
	for (; v < M; v++) {
		long long Na_g[N_diagLanes];
		for (uint32_t i = 0; i < N_diagLanes; i++)
			Na_g[i] = (unsigned char)Na_rows[r0 + i][v];
		_diagStep256(Xp, _mm256_loadu_si256((const __m256i*)Na_g),
			_mm256_loadu_si256((const __m256i*)(Na_g + 4)), v, R_sum, N_cnt);
	}
	double Ra_sum[N_diagLanes];
	long long Na_cnt[N_diagLanes];
	_mm256_storeu_pd(Ra_sum, R_sum[0]);
	_mm256_storeu_pd(Ra_sum + 4, R_sum[1]);
	_mm256_storeu_si256((__m256i*)Na_cnt, N_cnt[0]);
	_mm256_storeu_si256((__m256i*)(Na_cnt + 4), N_cnt[1]);
	_diagStore(Xp, r0, Ra_sum, Na_cnt);
}

// Rows r0 .. r0 + N_diagLanes - 1 (those below N_row).
template <typename T>
void _diagGroup(const xDiagJob<T>* Xp, uint32_t r0, double* Ra_term)
{
	const uint32_t r1 = Xp->N_row - r0 < N_diagLanes ? Xp->N_row : r0 + N_diagLanes;
	for (uint32_t r = r0; r < r1; r++)
		_diagRow(Xp, r, Ra_term);
}

template <>
void _diagGroup<signed char>(const xDiagJob<signed char>* Xp, uint32_t r0, double* Ra_term)
{
	if (Xp->Ra_tab && !Xp->B_median && Xp->N_row - r0 >= N_diagLanes) {
		if (simdAvx512()) {
			_diagRows8(Xp, r0);
			return;
		}
		if (simdAvx2()) {
			_diagRows8Avx2(Xp, r0);
			return;
		}
	}
	const uint32_t r1 = Xp->N_row - r0 < N_diagLanes ? Xp->N_row : r0 + N_diagLanes;
	for (uint32_t r = r0; r < r1; r++)
		_diagRow(Xp, r, Ra_term);
}

// Pool body: groups of rows taken one at a time until none is left.
template <typename T>
int thr_diag(int, void* Vp_shared, void*, void*)
{
	xDiagJob<T>* Xp = static_cast<xDiagJob<T>*>((xCorrJob*)Vp_shared);
	double* Ra_term = Xp->B_median ? _sseVector(Xp->N_vrt) : nullptr;
	const uint32_t N_groups = (Xp->N_row + N_diagLanes - 1) / N_diagLanes;
	for (uint32_t k; (k = Xp->N_next.fetch_add(1)) < N_groups;)
		_diagGroup(Xp, k * N_diagLanes, Ra_term);
	free(Ra_term);
	return 0;
}

// The job of the diagonal with its per-variant tables.
template <typename T>
struct xDiagSetup {
	xDiagJob<T> X;
	std::unique_ptr<char[]> Ba_use;
	std::unique_ptr<double[]> Ra_tab;
};

template <typename T>
void _diagPrepare(xDiagSetup<T>& X_setup, T** Na_row, uint32_t N_row, uint32_t N_vrt,
	const double* Ra_ppp, const unsigned char* Ba_mask, double** Ra_res, double* Ra_out,
	char* Ba_out)
{
	xDiagJob<T>& X = X_setup.X;
	X.N_row = N_row;
	X.N_vrt = N_vrt;
	X.Ra_res = Ra_res;
	X.Ra_out = Ra_out;
	X.Ba_out = Ba_out;
	X.Na_rows = Na_row;
	X.Ra_ppp = Ra_ppp;
	X.B_median = OPTION()->B_medcor == 1;
	// The variants of the products and, for genotype bytes, the three
	// terms of each variant, computed once
	X_setup.Ba_use.reset(new char[N_vrt ? N_vrt : 1]);
	if (std::is_same<T, signed char>::value)
		X_setup.Ra_tab.reset(new double[N_vrt ? (size_t)N_vrt * 3 : 1]);
	xDiagTab X_tab = { X_setup.Ba_use.get(), X_setup.Ra_tab.get(), Ba_mask, Ra_ppp };
	_fillTables(N_vrt, _fillDiagTab, &X_tab);
	X.Ba_use = X_setup.Ba_use.get();
	X.Ra_tab = X_setup.Ra_tab.get();
}

// Group N_group of the rows of a genotype diagonal job (no median: the
// median estimator does not stream its square).
void _diagGroupOf(const void* Vp_ctx, uint32_t N_group)
{
	_diagGroup((const xDiagJob<signed char>*)Vp_ctx, N_group * N_diagLanes, nullptr);
}

} // namespace

uint64_t (*Hp_corrMemAvailable)() = _availableMemory;

void cCorrAnalysis::run()
{
	static const char* const S_func = "cCorrAnalysis::run";
	cOption* Cp_opt = OPTION();
	uint32_t N_vrt = Cp_IO->N_vrt;
	uint32_t N_excl = Cp_anaPPP->N_exclVariant;
	uint32_t N_exclSex = Cp_anaPPP->N_exclSexVariant;
	Cp_IO->getMAF();

	if (N_exclSex > 0)
		__output("NOTE", 32, 1, S_func,
			"[%d] sex-chromosome variants are excluded from correlation analysis\n",
			(int)N_exclSex);
	bool B_external = Cp_opt->B_kinship == 1 || Cp_opt->isAssigned("cor");
	if (N_excl >= N_vrt) {
		if (!B_external) {
			__output("WARNING", 31, 1, S_func, "Warning : There is no variant to available to "
				"calculate empirical correlation, the range of --cormaf should be extended!\n");
			Cp_opt->assign("indep", "1", 1);
			Cp_opt->refreshMember("indep");
			delete Cp_corMat;
			Cp_corMat = new cIdtMatrix(N_corSample);
			X_matRows = cZeroBlock();
		}
		__output("WARNING", 31, 1, S_func, "No variants available for correlation computation\n");
	} else {
		uint32_t N_usable = N_vrt - N_excl;
		if (N_usable >= KALNDEN_WARNSIZE_EMPCORCALC)
			__notice(1, S_func, "Correlation computation with [%d] variants\n", (int)N_usable);
		else if (Cp_opt->B_ibs == 1)
			__output("WARNING", 31, 1, S_func, "Too small number of variants will be incorporated "
				"to IBS estimation, it is recommended to extend the range of --cormaf (%d variants "
				"included)\n", (int)N_usable);
		else if (!B_external)
			__output("WARNING", 31, 1, S_func, "Too small number of variants will be incorporated "
				"to empirical correlation estimation, it is recommended to extend the range of "
				"--cormaf (%d variants included)\n", (int)N_usable);
	}

	if (Cp_opt->B_indep != 1 && N_vrt > 0) {
		if (Cp_opt->isAssigned("dosage"))
			_getGRM<float>(N_corSample, N_vrt, Cp_anaPPP->Ra_ppp, Cp_IO->Ra_dosage, getCorr());
		else
			_getGRM<signed char>(N_corSample, N_vrt, Cp_anaPPP->Ra_ppp, Cp_IO->Na_data,
				getCorr());
	}

	_export();
	if (Cp_opt->B_founderonly == 1)
		__halt(S_func, "Cannot perform subsequent analysis due to --founderonly");
}

template <typename T>
void cCorrAnalysis::_getGRM(uint32_t N_row, uint32_t N_vrt, const double* Ra_ppp, T** Na_rows,
	double** Ra_res)
{
	static const char* const S_func = "_getGRM";
	const bool B_geno = std::is_same<T, signed char>::value;
	cOption* Cp_opt = OPTION();
	if (!Na_rows && !Cp_opt->isAssigned("dosage"))
		__halt(S_func, "SYSERR: Non-dosage data have NULL genotype!");

	// 1. The rows of the matrix: the samples (or founders) in matrix order
	float** Ra_stdAll = Cp_opt->B_ktau == 1 || _productFromBlocks() ? nullptr
		: Cp_IO->getData(0);
	std::vector<float*> Ra_std(N_row, nullptr);
	std::vector<T*> Na_row(N_row, nullptr);
	for (uint32_t r = 0; r < N_row; r++) {
		int N_idx = Xa_corSample[r]->N_idx;
		if (Ra_stdAll)
			Ra_std[r] = Ra_stdAll[N_idx];
		if (Na_rows)
			Na_row[r] = Na_rows[N_idx];
	}

	const float* Fa_mask = (const float*)Cp_anaPPP->Fa_corMask;
	const unsigned char* Ba_mask = (const unsigned char*)Cp_anaPPP->Ba_corMask;

	// 2. Missing masks: the included variants each incomplete row has (a
	// dataset without a missing genotype has no incomplete row to look for)
	uint32_t N_words = (uint32_t)(((uint64_t)N_vrt + 63) / 64);
	std::vector<uint64_t*> Na_miss(N_row, nullptr);
	std::vector<uint32_t> Na_missCount(N_row, 0);
	if (B_geno && Na_rows && Cp_IO->N_missGeno != 0) {
		xMissJob X_miss;
		X_miss.N_row = N_row;
		X_miss.N_vrt = N_vrt;
		X_miss.Na_geno = (signed char**)Na_row.data();
		X_miss.Ba_mask = (unsigned char*)Ba_mask;
		X_miss.N_maskWords = N_words;
		X_miss.Na_missMask = Na_miss.data();
		X_miss.Na_maskCount = Na_missCount.data();
		if (Cp_opt->N_thread >= 2 && WORKER()->getThreadCount() >= 1)
			WORKER()->run(thr_missMask, forAllSample_corrsym_equal,
				static_cast<xCorrJob*>(&X_miss), nullptr, sizeof(xCorrRange));
		else
			for (uint32_t r = 0; r < N_row; r++)
				_missMaskRow(&X_miss, r);
	}

	// 3. Inclusion list
	if (Cp_opt->B_verbose == 1) {
		std::unique_ptr<cExporter> Cp_inc(cExporter::summon("cor.inclusion.variant", 0,
			EXPORT_DEFAULT));
		_xMaf* Xa_maf = Cp_IO->getMAF();
		for (uint32_t v = 0; v < N_vrt; v++)
			Cp_inc->fmt("%s\t%g\t%g\t%d\n", Cp_IO->Xa_vrt[v].name, Xa_maf[v].R_maf, Ra_ppp[v],
				Ba_mask[v] ? 1 : 0);
	}

	xCorrJob X_job;
	X_job.N_vrt = N_vrt;
	X_job.N_row = N_row;
	X_job.Ra_std = Ra_stdAll ? Ra_std.data() : nullptr;
	X_job.Na_geno = B_geno ? (signed char**)Na_row.data() : nullptr;
	X_job.Ra_dosage = B_geno ? nullptr : (float**)Na_row.data();
	X_job.Ra_res = Ra_res;
	X_job.Na_count = Na_corN;
	X_job.Fa_mask = (float*)Fa_mask;
	X_job.Ba_mask = (unsigned char*)Ba_mask;
	X_job.B_complete = Cp_IO->N_missGeno == 0 ? 1 : 0;
	X_job.Xa_vrt = &Cp_IO->Xa_vrt;
	X_job.N_maskWords = N_words;
	X_job.Na_missMask = Na_miss.data();
	X_job.Na_maskCount = Na_missCount.data();
	X_job.N_excl = Cp_anaPPP->N_exclVariant;

	// 4. The estimator
	bool B_adjust = false;
	const unsigned N_slot = sizeof(unsigned);
	if (Cp_opt->B_ibs == 1) {
		__notice(1, S_func, "IBS will be calculated instead of correlation\n");
		WORKER()->run(calcIBS, forAllSample_corr, &X_job, nullptr, N_slot);
	} else if (Cp_opt->B_hamming == 1) {
		__notice(1, S_func, "Hamming distance will be calculated instead of correlation\n");
		WORKER()->run(calcHamming, forAllSample_corr, &X_job, nullptr, N_slot);
	} else if (Cp_opt->B_BN == 1) {
		__notice(1, S_func, "Balding-Nichols model will be used\n");
		_xMaf* Xa_maf = Cp_IO->getMAF();
		double* Ra_val = _sseVector(N_row);
		for (uint32_t v = 0; v < N_vrt; v++) {
			if (Fa_mask[v] == 0.0f)
				continue;
			double f = Xa_maf[v].R_allMaf;
			double R_scale = sqrt(1.0 / (2.0 * f * (1.0 - f)));
			// A missing genotype adds nothing to its row
			for (uint32_t r = 0; r < N_row; r++)
				Ra_val[r] = _isMissing(Na_row[r][v]) ? 0.0 :
					((double)Na_row[r][v] - 2.0 * f) * R_scale;
			for (uint32_t a = 0; a < N_row; a++)
				for (uint32_t b = 0; b <= a; b++)
					Ra_res[a][b] += Ra_val[a] * Ra_val[b];
		}
		free(Ra_val);
	} else if (Cp_opt->B_corpearson == 1) {
		__notice(1, S_func, "Pearson correlation will be calculated\n");
		WORKER()->run(calcCorrV2pearson, forAllSample_corr, &X_job, nullptr, N_slot);
	} else if (Cp_opt->B_ktau == 1 || Cp_opt->B_empktau == 1) {
		__notice(1, S_func, "Kendall's tau rank correlation will be calculated\n");
		if (X_job.B_complete)
			_tauTwoStage(X_job);
		else
			WORKER()->run(calcCorrV2tau, forAllSample_corr, &X_job, nullptr, N_slot);
	} else if (Cp_opt->B_medcor == 1) {
		WORKER()->run(calcCorrV2, forAllSample_corr, &X_job, nullptr, N_slot);
		B_adjust = true;
	} else if (B_geno && !X_job.Ra_std && _squareStreams()) {
		// The diagonal values first: the pairs set them as they finish, and
		// the final rows of the matrix are written while the rest is made
		std::vector<double> Ra_diag(N_row, 0.0);
		std::vector<char> Ba_diag(N_row, 0);
		xDiagSetup<signed char> X_diag;
		_diagPrepare(X_diag, (signed char**)Na_row.data(), N_row, N_vrt, Ra_ppp, Ba_mask, Ra_res,
			Ra_diag.data(), Ba_diag.data());
		xDiagGroups X_groups;
		X_groups.N_groups = (N_row + N_diagLanes - 1) / N_diagLanes;
		X_groups.Fp_group = _diagGroupOf;
		X_groups.Vp_ctx = &X_diag.X;
		_productAndExport(X_job, Ra_diag.data(), Ba_diag.data(), &X_groups);
		_exportCounts(X_job);
	} else {
		_productAndDivide(X_job);
		_exportCounts(X_job);
		B_adjust = true;
	}

	if (B_adjust)
		_adjustDiagonal(Na_row.data(), N_row, N_vrt, Ra_ppp, Ba_mask, Ra_res);

	// 5. Diagonal values below 1 raised to 1
	if (Cp_opt->B_cordiag1 == 1)
		for (uint32_t r = 0; r < N_row; r++)
			if (Ra_res[r][r] < 1.0)
				Ra_res[r][r] = 1.0;

	// 7. Masks released
	for (uint64_t* Na_m : Na_miss)
		free(Na_m);
}

template void cCorrAnalysis::_getGRM<signed char>(uint32_t, uint32_t, const double*,
	signed char**, double**);
template void cCorrAnalysis::_getGRM<float>(uint32_t, uint32_t, const double*, float**,
	double**);

void cCorrAnalysis::_tauTwoStage(xCorrJob& X_job)
{
	static const char* const S_func = "_getGRM";
	uint32_t N_row = X_job.N_row;
	__notice(1, S_func, "Confirmed that the data have complete genotype, use faster manner\n");
	uint64_t N_incl = 0;
	for (uint32_t v = 0; v < X_job.N_vrt; v++)
		if (!X_job.Fa_mask || X_job.Fa_mask[v] != 0.0f)
			N_incl++;
	uint64_t N_pairs = N_incl ? N_incl * (N_incl - 1) / 2 : 0;
	__notice(1, S_func, "Use [%llu] SNPs to calculate Kendall's tau\n", (unsigned long long)N_incl);
	uint64_t N_words = (N_pairs + 63) / 64;
	if (N_words >= 0xFFFFFFFFull)
		__halt(S_func, "Too large number of combinations are required, cannot proceed!");
	__notice(1, S_func, "Use [%llu] bytes for each sample\n", (unsigned long long)N_words);

	// Two bitmaps per row: refuse what the machine cannot hold
	uint64_t N_stride = N_incl + 1 < 3 ? 3 : N_incl + 1;
	uint64_t N_need = (uint64_t)N_row * (2 * N_words * 8 + N_stride * 8);
	uint64_t N_avail = Hp_corrMemAvailable();
	if (N_avail && N_need > N_avail)
		__halt(S_func, "Kendall's tau over [%llu] variants needs %s of memory for the bitmaps of "
			"[%u] samples, but only %s is available; narrow --cormaf or use fewer variants",
			(unsigned long long)N_incl, _bytesText(N_need).c_str(), (unsigned)N_row,
			_bytesText(N_avail).c_str());

	std::vector<uint64_t*> Na_less(N_row, nullptr), Na_neq(N_row, nullptr);
	std::vector<uint64_t> Na_ties((size_t)(N_row * N_stride), 0);
	X_job.Na_less = Na_less.data();
	X_job.Na_neq = Na_neq.data();
	X_job.Na_ties = Na_ties.data();
	X_job.N_pairs = N_pairs;
	X_job.N_words = N_words;
	X_job.N_incl = (uint32_t)N_incl;
	WORKER()->run(calcCorrV2tauS1, forAllSample_corr, &X_job, nullptr, sizeof(unsigned));
	WORKER()->run(calcCorrV2tauS2, forAllSample_corr, &X_job, nullptr, sizeof(unsigned));
	for (uint32_t r = 0; r < N_row; r++) {
		free(Na_less[r]);
		free(Na_neq[r]);
	}
	X_job.Na_less = X_job.Na_neq = nullptr;
	X_job.Na_ties = nullptr;
}

void cCorrAnalysis::_productAndDivide(xCorrJob& X_job)
{
	cOption* Cp_opt = OPTION();
	uint32_t N_row = X_job.N_row;
	double** Ra_res = X_job.Ra_res;
	if (!X_job.Ra_std)
		// The product divides its cells itself
		_productBlocks(X_job, Cp_opt->N_thread > 1);
	else if (Cp_opt->N_thread <= 1) {
		{
			cProgress C_progress("_getGRM", "rows", N_row, 30);
			sym_sseMpMt(X_job.Ra_std, N_row, X_job.N_vrt, Ra_res, &C_progress);
		}
		// The division on the calling thread
		uint32_t N_usable = X_job.N_vrt - X_job.N_excl;
		for (uint32_t r = 0; r < N_row; r++) {
			const uint64_t* Na_r = X_job.Na_missMask[r];
			for (uint32_t c = 0; c <= r; c++) {
				const uint64_t* Na_c = X_job.Na_missMask[c];
				uint32_t N_cnt;
				if (Na_r && Na_c)
					N_cnt = (uint32_t)bitCountAnd(Na_r, Na_c, X_job.N_maskWords);
				else if (Na_r)
					N_cnt = X_job.Na_maskCount[r];
				else if (Na_c)
					N_cnt = X_job.Na_maskCount[c];
				else
					N_cnt = N_usable;
				double R_val = Ra_res[r][c] / (double)N_cnt;
				Ra_res[r][c] = R_val;
				Ra_res[c][r] = R_val;
				X_job.Na_count[r][c] = N_cnt;
			}
		}
	} else {
		{
			cProgress C_progress("_getGRM", "rows", N_row, 30);
			X_job.Cp_progress = &C_progress;
			WORKER()->run(thr_sym_sseMpMt, forAllSample_corrsym_equal, &X_job, nullptr,
				sizeof(xCorrRange));
			X_job.Cp_progress = nullptr;
		}
		xCountBlockJob X_cnt;
		static_cast<xCorrJob&>(X_cnt) = X_job;
		WORKER()->run(thr_countBlocks, forAllSample_corrsym_equal,
			static_cast<xCorrJob*>(&X_cnt), nullptr, sizeof(xCorrRange));
	}

}

void cCorrAnalysis::_exportCounts(const xCorrJob& X_job)
{
	const uint32_t N_row = X_job.N_row;
	if (OPTION()->B_verbose == 1) {
		std::unique_ptr<cExporter> Cp_out(cExporter::summon("empi.corN", 0, EXPORT_BINARY));
		for (uint32_t r = 0; r < N_row; r++) {
			for (uint32_t c = 0; c <= r; c++)
				Cp_out->fmt(c ? "\t%u" : "%u", X_job.Na_count[r][c]);
			Cp_out->put("\n");
		}
	}
}

bool cCorrAnalysis::_productFromBlocks() const
{
	cOption* Cp_opt = OPTION();
	if (!Cp_IO || !Cp_IO->Na_data || Cp_IO->N_vrt == 0 || Cp_IO->getData(1)
			|| Cp_opt->isAssigned("dosage") || !Cp_anaPPP || !Cp_anaPPP->Ba_corMask
			|| !Cp_anaPPP->Ra_ppp || !Cp_anaPPP->Ra_scale)
		return false;
	// The other estimators read the standardised rows; imputation and
	// --makenrm read them after the matrix
	for (int B : { Cp_opt->B_ibs, Cp_opt->B_hamming, Cp_opt->B_BN, Cp_opt->B_corpearson,
			Cp_opt->B_ktau, Cp_opt->B_empktau, Cp_opt->B_medcor, Cp_opt->B_impute,
			Cp_opt->B_makenrm, Cp_opt->B_indep })
		if (B == 1)
			return false;
	return true;
}

void cCorrAnalysis::_productBlocks(xCorrJob& X_job, bool B_pool)
{
	xSymGenoJob X_geno;
	std::unique_ptr<float[]> Ra_tab;
	_genoJob(X_job, X_geno, Ra_tab);
	symGenoStart(X_geno);
	// A product that runs longer than half a minute tells how far it is
	cProgress C_progress("_getGRM", "chunks", symGenoChunks(X_geno), 30);
	X_geno.Cp_progress = &C_progress;
	if (B_pool)
		WORKER()->run(thr_symGeno, forAllSample_corrsym_equal, static_cast<xCorrJob*>(&X_geno),
			nullptr, sizeof(xCorrRange));
	else
		symGeno(X_geno);
	X_geno.Cp_progress = nullptr;
}

void cCorrAnalysis::_genoJob(const xCorrJob& X_job, xSymGenoJob& X_geno,
	std::unique_ptr<float[]>& Ra_tab)
{
	const uint32_t M = X_job.N_vrt;
	static_cast<xCorrJob&>(X_geno) = X_job;
	X_geno.Ra_ppp = Cp_anaPPP->Ra_ppp;
	X_geno.Ra_scale = Cp_anaPPP->Ra_scale;
	X_geno.Ba_use = Cp_anaPPP->Ba_corMask;
	X_geno.B_full = Cp_IO->B_fullGeno != 0;
	// No row misses a variant: every pair counts the usable variants, kept
	// once for all rows (16 MB less to fault in at 2,000 samples)
	bool B_same = Na_corN && X_job.Na_count == Na_corN && X_job.N_row == N_corSample;
	for (uint32_t r = 0; B_same && r < X_job.N_row; r++)
		if (X_job.Na_missMask && X_job.Na_missMask[r])
			B_same = false;
	if (B_same) {
		Na_cntShared.assign(N_corSample, X_job.N_vrt - X_job.N_excl);
		for (uint32_t r = 0; r < N_corSample; r++)
			Na_corN[r] = Na_cntShared.data();
		X_cntRows = cZeroBlock();
		X_geno.Na_count = nullptr;
	}
	// The values of the genotypes 0, 1 and 2 of every variant, as
	// normalize() makes them
	Ra_tab.reset(new float[M ? (size_t)M * 3 : 1]);
	xGenoTab X_tab = { Ra_tab.get(), M, X_geno.Ba_use, X_geno.Ra_ppp, X_geno.Ra_scale };
	_fillTables(M, _fillGenoTab, &X_tab);
	X_geno.Ra_tab = Ra_tab.get();
}


template <typename T>
void cCorrAnalysis::_adjustDiagonal(T** Na_row, uint32_t N_row, uint32_t N_vrt,
	const double* Ra_ppp, const unsigned char* Ba_mask, double** Ra_res, double* Ra_out,
	char* Ba_out)
{
	cTimer C_timer;
	C_timer.start();
	xDiagSetup<T> X_setup;
	_diagPrepare(X_setup, Na_row, N_row, N_vrt, Ra_ppp, Ba_mask, Ra_res, Ra_out, Ba_out);
	xDiagJob<T>& X = X_setup.X;
	// Each row on its own: the same sums on any thread
	if (OPTION()->N_thread >= 2 && WORKER()->getThreadCount() >= 1)
		WORKER()->run(thr_diag<T>, forAllSample_corrsym_equal, static_cast<xCorrJob*>(&X),
			nullptr, sizeof(xCorrRange));
	else {
		double* Ra_term = X.B_median ? _sseVector(N_vrt) : nullptr;
		for (uint32_t r0 = 0; r0 < N_row; r0 += N_diagLanes)
			_diagGroup(&X, r0, Ra_term);
		free(Ra_term);
	}
	__notice(1, "_getGRM", "Adjustment taken [%s]\n", C_timer.getReadable());
}

} // namespace TORVEL
