// Allele frequencies: the per-variant frequency records, the orientation of
// every variant to the founders' minor allele, the frequency tables and the
// frequency, minor-allele-count and genotyping-rate filters.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <immintrin.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/simd.h"
#include "dataset/io_dist.h"
#include "dataset/io.h"
#include "dataset/io_block.h"
#include "dataset/io_qc.h"
#include "core/option.h"
#include "core/worker.h"
#include "core/stream.h"
#include "core/exporter.h"
#include "utils/genet.h"
#include "core/timer.h"
#include "utils/util.h"

namespace TORVEL {

void countMissing(const cIO* Cp_IO, std::vector<uint64_t>& Na_perSample,
	std::vector<uint64_t>& Na_perVariant)
{
	const unsigned N_vrt = Cp_IO->N_vrt, N_samp = Cp_IO->N_sample;
	// Sixteen columns at a time: per-variant tallies in bytes, emptied into
	// the 64-bit counts every 255 rows before they can wrap
	const unsigned N_wide = N_vrt / 16 * 16;
	std::vector<uint8_t> Na_tally(N_wide + 16, 0);
	const __m128i X_zero = _mm_setzero_si128(), X_one = _mm_set1_epi8(1);
	unsigned N_rows = 0;
	auto flush = [&]() {
		for (unsigned v = 0; v < N_wide; v++)
			Na_perVariant[v] += Na_tally[v];
		std::fill(Na_tally.begin(), Na_tally.end(), 0);
		N_rows = 0;
	};
	for (unsigned i = 0; i < N_samp; i++) {
		const signed char* Na_row = Cp_IO->Na_data[i];
		__m128i X_rowSum = X_zero;
		for (unsigned v = 0; v < N_wide; v += 16) {
			__m128i X_neg = _mm_cmplt_epi8(_mm_loadu_si128((const __m128i*)(Na_row + v)), X_zero);
			__m128i* Xp_t = (__m128i*)(Na_tally.data() + v);
			_mm_storeu_si128(Xp_t, _mm_sub_epi8(_mm_loadu_si128(Xp_t), X_neg));
			X_rowSum = _mm_add_epi64(X_rowSum, _mm_sad_epu8(_mm_and_si128(X_neg, X_one), X_zero));
		}
		uint64_t N_m = (uint64_t)_mm_cvtsi128_si64(X_rowSum) +
			(uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(X_rowSum, X_rowSum));
		for (unsigned v = N_wide; v < N_vrt; v++)
			if (Na_row[v] < 0) {
				N_m++;
				Na_perVariant[v]++;
			}
		Na_perSample[i] += N_m;
		if (++N_rows == 255)
			flush();
	}
	if (N_rows)
		flush();
}

bool missingFromRecords(const cIO* Cp_IO, std::vector<uint64_t>& Na_perSample,
	std::vector<uint64_t>& Na_perVariant)
{
	const cIO::xMissStamp& X = Cp_IO->X_missStamp;
	const unsigned N_vrt = Cp_IO->N_vrt, N_samp = Cp_IO->N_sample;
	if (!X.Na_rows || X.Na_rows != Cp_IO->Na_data || X.N_sample != N_samp ||
		X.N_vrt != N_vrt || X.N_total != Cp_IO->N_missGeno ||
		Cp_IO->Xa_sample.size() < N_samp || Cp_IO->Xa_vrt.size() < N_vrt)
		return false;
	uint64_t N_bySample = 0, N_byVariant = 0;
	for (unsigned i = 0; i < N_samp; i++)
		N_bySample += Cp_IO->Xa_sample[i]->N_missGeno;
	for (unsigned v = 0; v < N_vrt; v++)
		N_byVariant += Cp_IO->Xa_vrt[v].nmis;
	if (N_bySample != X.N_total || N_byVariant != X.N_total)
		return false;
	for (unsigned i = 0; i < N_samp; i++)
		Na_perSample[i] += Cp_IO->Xa_sample[i]->N_missGeno;
	for (unsigned v = 0; v < N_vrt; v++)
		Na_perVariant[v] += Cp_IO->Xa_vrt[v].nmis;
	return true;
}

namespace {

// Columns of a block of countGenoClasses.
const size_t N_CLASSCOLS = 4096;

// The byte tallies of one row's first N_wide columns (a multiple of 32) with
// 32-byte registers; Np_next is fetched on the way.
__attribute__((target("avx2"))) void _tallyRowWide(const signed char* Na_row,
	const char* Np_next, size_t N_wide, uint8_t (*Na_t)[N_CLASSCOLS])
{
	const __m256i X_zero = _mm256_setzero_si256(), X_one = _mm256_set1_epi8(1),
		X_two = _mm256_set1_epi8(2);
	for (size_t v = 0; v < N_wide; v += 32) {
		if (!(v & 63))
			_mm_prefetch(Np_next + v, _MM_HINT_T0);
		__m256i X_g = _mm256_loadu_si256((const __m256i*)(Na_row + v));
		__m256i* Xp0 = (__m256i*)(Na_t[0] + v);
		__m256i* Xp1 = (__m256i*)(Na_t[1] + v);
		__m256i* Xp2 = (__m256i*)(Na_t[2] + v);
		_mm256_store_si256(Xp0, _mm256_sub_epi8(_mm256_load_si256(Xp0),
			_mm256_cmpeq_epi8(X_g, X_zero)));
		_mm256_store_si256(Xp1, _mm256_sub_epi8(_mm256_load_si256(Xp1),
			_mm256_cmpeq_epi8(X_g, X_one)));
		_mm256_store_si256(Xp2, _mm256_sub_epi8(_mm256_load_si256(Xp2),
			_mm256_cmpeq_epi8(X_g, X_two)));
	}
}

} // namespace

void countGenoClasses(const signed char* const* Na_rows, size_t N_rows, size_t N_len,
	uint32_t* Na_cnt)
{
	// A block of columns at a time, its tallies in bytes (one per class and
	// column) emptied into the counts every 255 rows, before they can wrap;
	// each row of the block is read in order
	const bool B_avx2 = simdAvx2();
	const size_t N_COLS = N_CLASSCOLS;
	alignas(32) uint8_t Na_t[3][N_COLS];
	const __m128i X_zero = _mm_setzero_si128(), X_one = _mm_set1_epi8(1),
		X_two = _mm_set1_epi8(2);
	for (size_t c0 = 0; c0 < N_len; c0 += N_COLS) {
		const size_t n = N_len - c0 < N_COLS ? N_len - c0 : N_COLS, N_wide = n / 16 * 16;
		for (size_t r0 = 0; r0 < N_rows; r0 += 255) {
			const size_t r1 = N_rows - r0 < 255 ? N_rows : r0 + 255;
			memset(Na_t, 0, sizeof(Na_t));
			for (size_t r = r0; r < r1; r++) {
				const signed char* Na_row = Na_rows[r] + c0;
				// The next row's columns are far away: fetched while this
				// row is counted
				const char* Np_next = (const char*)(r + 1 < N_rows ? Na_rows[r + 1] + c0 : Na_row);
				size_t v0 = 0;
				if (B_avx2) {
					v0 = n / 32 * 32;
					_tallyRowWide(Na_row, Np_next, v0, Na_t);
				}
				for (size_t v = v0; v < N_wide; v += 16) {
					if (!(v & 63))
						_mm_prefetch(Np_next + v, _MM_HINT_T0);
					__m128i X_g = _mm_loadu_si128((const __m128i*)(Na_row + v));
					__m128i* Xp0 = (__m128i*)(Na_t[0] + v);
					__m128i* Xp1 = (__m128i*)(Na_t[1] + v);
					__m128i* Xp2 = (__m128i*)(Na_t[2] + v);
					_mm_store_si128(Xp0, _mm_sub_epi8(*Xp0, _mm_cmpeq_epi8(X_g, X_zero)));
					_mm_store_si128(Xp1, _mm_sub_epi8(*Xp1, _mm_cmpeq_epi8(X_g, X_one)));
					_mm_store_si128(Xp2, _mm_sub_epi8(*Xp2, _mm_cmpeq_epi8(X_g, X_two)));
				}
				for (size_t v = N_wide; v < n; v++) {
					signed char N_g = Na_row[v];
					if (N_g >= 0 && N_g <= 2)
						Na_t[N_g][v]++;
				}
			}
			uint32_t* Np = Na_cnt + 4 * c0;
			for (size_t v = 0; v < n; v++) {
				Np[4 * v] += Na_t[0][v];
				Np[4 * v + 1] += Na_t[1][v];
				Np[4 * v + 2] += Na_t[2][v];
			}
		}
	}
}

namespace {

const char* const S_mafSrc = "dataset/io_maf.cpp";

// Threads of the frequency pass under way, for thread 0's progress line.
std::atomic<int> N_mafThreads{0};

// Set by _freq around its getMAF: only that pass counts the classes of the
// Hardy-Weinberg step that follows it.
bool B_hweClassWanted = false;

// Allele text of a table: the character, or "0" when it is not known (a
// monomorphic variant has no second allele).
std::string _alleleChar(char C_al)
{
	return C_al ? std::string(1, C_al) : std::string("0");
}

const char* _alleleText(const char* S_al)
{
	return S_al ? S_al : "0";
}

// Per-variant sums of one thread's range.
struct xMafSums {
	std::vector<uint64_t> N_sumAll, N_alAll, N_typed, N_sumFnd, N_alFnd;
	explicit xMafSums(size_t N) : N_sumAll(N), N_alAll(N), N_typed(N), N_sumFnd(N), N_alFnd(N) {}
};

// The sums of the range from the genotype bytes. Each sample row adds one
// to a count of its genotype class (0, 1, 2, anything else) in the table of
// its kind (founder or not, male or not); the sums follow from the counts. A
// male on X or Y carries one allele: 0 and 2 count as one copy of allele 1
// or 2, and a heterozygous call is no call. With Na_hwe (three per variant of
// the range) the classes of the Hardy-Weinberg group (N_group 1 all samples,
// 2 founders; males left out on X and Y) are added there too.
void _sumGenoRows(const cIO* Cp_IO, unsigned N_start, const char* Ba_hap, bool B_anyHap,
	xMafSums& X, uint32_t* Na_hwe, char N_group)
{
	const size_t N = X.N_sumAll.size();
	// Kind: bit 0 founder, bit 1 male (only where some variant is haploid)
	std::vector<const signed char*> Na_rows[4];
	for (unsigned i = 0; i < Cp_IO->N_sample; i++) {
		unsigned N_kind = (Cp_IO->Ba_isFounder[i] ? 1u : 0u) |
			(B_anyHap && Cp_IO->Xa_sample[i]->N_sex == 1 ? 2u : 0u);
		Na_rows[N_kind].push_back(Cp_IO->Na_data[i] + N_start);
	}
	std::vector<uint32_t> Na_cnt;
	for (unsigned N_kind = 0; N_kind < 4; N_kind++) {
		if (Na_rows[N_kind].empty())
			continue;
		Na_cnt.assign(N * 4, 0);
		countGenoClasses(Na_rows[N_kind].data(), Na_rows[N_kind].size(), N, Na_cnt.data());
		const uint32_t* Np = Na_cnt.data();
		const bool B_founder = N_kind & 1, B_male = N_kind & 2;
		if (Na_hwe && (N_group == 1 || B_founder))
			for (size_t v = 0; v < N; v++)
				if (!(B_male && Ba_hap[v]))
					for (size_t g = 0; g < 3; g++)
						Na_hwe[3 * v + g] += Np[4 * v + g];
		for (size_t v = 0; v < N; v++) {
			uint64_t n0 = Np[4 * v], n1 = Np[4 * v + 1], n2 = Np[4 * v + 2];
			uint64_t N_copy, N_al, N_typed;
			if (B_male && Ba_hap[v]) {
				N_copy = n2;
				N_al = n0 + n2;
				N_typed = n0 + n2;
			} else {
				N_copy = n1 + 2 * n2;
				N_typed = n0 + n1 + n2;
				N_al = 2 * N_typed;
			}
			X.N_sumAll[v] += N_copy;
			X.N_alAll[v] += N_al;
			X.N_typed[v] += N_typed;
			if (B_founder) {
				X.N_sumFnd[v] += N_copy;
				X.N_alFnd[v] += N_al;
			}
		}
	}
}

// g -> 2 - g for the typed genotypes of the columns whose flag is 0xff.
void _flipRow(signed char* Na_row, const char* Ba_flip, size_t N)
{
	const __m128i X_zero = _mm_setzero_si128(), X_two = _mm_set1_epi8(2);
	size_t v = 0;
	for (; v + 16 <= N; v += 16) {
		__m128i X_g = _mm_loadu_si128((const __m128i*)(Na_row + v));
		__m128i X_sel = _mm_andnot_si128(_mm_cmplt_epi8(X_g, X_zero),
			_mm_loadu_si128((const __m128i*)(Ba_flip + v)));
		__m128i X_new = _mm_or_si128(_mm_and_si128(X_sel, _mm_sub_epi8(X_two, X_g)),
			_mm_andnot_si128(X_sel, X_g));
		_mm_storeu_si128((__m128i*)(Na_row + v), X_new);
	}
	for (; v < N; v++)
		if (Ba_flip[v] && Na_row[v] >= 0)
			Na_row[v] = (signed char)(2 - Na_row[v]);
}

// The same over dosages (-9 missing); the sums are rounded at the end.
void _addDosageRow(const float* Ra_row, const char* Ba_hap, bool B_male, bool B_founder,
	std::vector<double>& R_sumAll, std::vector<double>& R_sumFnd, xMafSums& X)
{
	for (size_t v = 0; v < R_sumAll.size(); v++) {
		float R_d = Ra_row[v];
		if (R_d == (float)KALDEN_NA_REAL)
			continue;
		double R_copy = R_d;
		uint64_t N_al = 2;
		if (B_male && Ba_hap[v]) {
			R_copy = R_d / 2.0;
			N_al = 1;
		}
		R_sumAll[v] += R_copy;
		X.N_alAll[v] += N_al;
		X.N_typed[v]++;
		if (B_founder) {
			R_sumFnd[v] += R_copy;
			X.N_alFnd[v] += N_al;
		}
	}
}

// Sum of the progress counters of the pass's slots (thread 0's slot opens
// the block).
unsigned _progress(const xRangeSlot* Xp_first)
{
	int N_thr = N_mafThreads.load();
	unsigned N_done = 0;
	for (int i = 0; i < N_thr; i++)
		N_done += __atomic_load_n(&Xp_first[i].N_spare, __ATOMIC_RELAXED);
	return N_done;
}

} // namespace

bool isHaploidChr(int N_chr)
{
	if (N_chr < 1)
		return false;
	const char* S_name = getChrName2(N_chr);
	return !strcmp(S_name, "X") || !strcmp(S_name, "Y");
}

int mafCalc(int N_idxThread, void* Vp_shared, void* Vp_slot, void*)
{
	cIO* Cp_IO = (cIO*)Vp_shared;
	xRangeSlot* Xp_slot = (xRangeSlot*)Vp_slot;
	// Only a pass started by getMAF may fill the records
	if (!Cp_IO->Xa_maf || Cp_IO->B_mafFinal || Cp_IO->Na_mafTyped.size() != Cp_IO->N_vrt)
		return 1;
	unsigned N_start = Xp_slot->N_start;
	unsigned N_end = Xp_slot->N_end;
	if (N_end <= N_start)
		return 0;
	size_t N_len = N_end - N_start;
	unsigned N_sample = Cp_IO->N_sample;
	bool B_geno = Cp_IO->Na_data != nullptr;
	bool B_full = Cp_IO->B_fullGeno != 0;

	std::vector<char> Ba_hap(N_len, 0);
	bool B_anyHap = false;
	for (size_t v = 0; v < N_len; v++)
		if (isHaploidChr(Cp_IO->Xa_vrt[N_start + v].chr))
			Ba_hap[v] = 1, B_anyHap = true;

	if (!B_full)
		__notice(0, "mafCalc", "Sample size %d founder %d\n", (int)N_sample,
			(int)Cp_IO->N_founder);

	// Sample-major sums over the range
	xMafSums X(N_len);
	std::vector<double> R_sumAll, R_sumFnd;
	if (!B_geno) {
		R_sumAll.assign(N_len, 0.0);
		R_sumFnd.assign(N_len, 0.0);
	}
	// Classes for the Hardy-Weinberg step, when _freq asked for them
	uint32_t* Na_hwe = nullptr;
	if (B_geno && Cp_IO->X_hweClass.Na_class.size() == 3 * (size_t)Cp_IO->N_vrt)
		Na_hwe = Cp_IO->X_hweClass.Na_class.data() + 3 * (size_t)N_start;
	if (B_geno)
		_sumGenoRows(Cp_IO, N_start, Ba_hap.data(), B_anyHap, X, Na_hwe,
			Cp_IO->X_hweClass.N_group);
	else
		for (unsigned i = 0; i < N_sample; i++) {
			bool B_male = B_anyHap && Cp_IO->Xa_sample[i]->N_sex == 1;
			bool B_founder = Cp_IO->Ba_isFounder[i] != 0;
			_addDosageRow(Cp_IO->Ra_dosage[i] + N_start, Ba_hap.data(), B_male, B_founder,
				R_sumAll, R_sumFnd, X);
		}
	if (!B_geno)
		for (size_t v = 0; v < N_len; v++) {
			X.N_sumAll[v] = (uint64_t)std::llround(R_sumAll[v]);
			X.N_sumFnd[v] = (uint64_t)std::llround(R_sumFnd[v]);
		}

	std::vector<char> Ba_flip(N_len, 0);
	bool B_anyFlip = false;
	for (size_t v = 0; v < N_len; v++) {
		unsigned N_vrt = N_start + (unsigned)v;
		xVariant& X_vrt = Cp_IO->Xa_vrt[N_vrt];
		_xMaf& X_maf = Cp_IO->Xa_maf[N_vrt];
		// Frequencies from the exact sums (real ones for dosages)
		double R_sf = B_geno ? (double)X.N_sumFnd[v] : R_sumFnd[v];
		double R_sa = B_geno ? (double)X.N_sumAll[v] : R_sumAll[v];
		double R_pf = X.N_alFnd[v] ? R_sf / (double)X.N_alFnd[v] : 0.0;
		double R_pa = X.N_alAll[v] ? R_sa / (double)X.N_alAll[v] : 0.0;
		uint64_t N_cntAll = X.N_sumAll[v], N_cntFnd = X.N_sumFnd[v];
		X_maf.B_flipped = 0;
		if (R_pf > 0.5) {
			// Reverse the coding of this variant in every sample (genotype
			// bytes: after the loop, one row at a time)
			if (B_geno) {
				Ba_flip[v] = (char)0xff;
				B_anyFlip = true;
			} else
				for (unsigned i = 0; i < N_sample; i++) {
					float& R_d = Cp_IO->Ra_dosage[i][N_vrt];
					if (R_d != (float)KALDEN_NA_REAL)
						R_d = 2.0f - R_d;
				}
			X_maf.B_flipped = 1;
			if (Na_hwe)
				std::swap(Na_hwe[3 * v], Na_hwe[3 * v + 2]);
			R_pf = 1.0 - R_pf;
			R_pa = 1.0 - R_pa;
			N_cntAll = X.N_alAll[v] - N_cntAll;
			N_cntFnd = X.N_alFnd[v] - N_cntFnd;
			std::swap(X_vrt.al1, X_vrt.al2);
			std::swap(X_vrt.indel1, X_vrt.indel2);
		}
		X_maf.R_maf = R_pf;
		X_maf.R_allMaf = R_pa;
		X_maf.N_allele = (unsigned)X.N_alAll[v];
		X_maf.N_allMinor = (unsigned)N_cntAll;
		X_maf.N_minor = (unsigned)N_cntFnd;
		Cp_IO->Na_mafTyped[N_vrt] = (unsigned)X.N_typed[v];
		if (!Cp_IO->Xm_preFreq.empty()) {
			auto X_it = Cp_IO->Xm_preFreq.find(X_vrt.name);
			if (X_it == Cp_IO->Xm_preFreq.end())
				return 1;  // getMAF checked every name beforehand
			X_maf.R_maf = X_maf.R_allMaf = X_it->second;
		}

		__atomic_fetch_add(&Xp_slot->N_spare, 1u, __ATOMIC_RELAXED);
		if (N_idxThread == 0 && N_vrt % 1000 == 0)
			__notice(0, nullptr, "%d/%d variants processed...\r", (int)_progress(Xp_slot),
				(int)Cp_IO->N_vrt);
	}
	if (B_anyFlip)
		for (unsigned i = 0; i < N_sample; i++)
			_flipRow(Cp_IO->Na_data[i] + N_start, Ba_flip.data(), N_len);
	return 0;
}

void cIO::_loadPreFreq(const char* S_path)
{
	const char* S_func = "getMAF";
	cStrFile C_file(S_path, "Pre-defined MAF");
	std::string S_line;
	unsigned N_line = 0;
	while (C_file.gets(S_line)) {
		N_line++;
		while (!S_line.empty() && (S_line.back() == '\n' || S_line.back() == '\r'))
			S_line.pop_back();
		std::string S_copy = S_line;
		char* Sp_cur = &S_line[0];
		while (*Sp_cur == ' ' || *Sp_cur == '\t')
			Sp_cur++;
		char* Sp_name = Sp_cur;
		while (*Sp_cur && *Sp_cur != ' ' && *Sp_cur != '\t')
			Sp_cur++;
		if (Sp_cur == Sp_name)
			__halt_format(S_func, INVL_FILE_INVALID, "Pre-defined MAF", S_path, S_copy.c_str(),
				(int)N_line);
		std::string S_name(Sp_name, (size_t)(Sp_cur - Sp_name));
		while (*Sp_cur == ' ' || *Sp_cur == '\t')
			Sp_cur++;
		char* Sp_val = Sp_cur;
		while (*Sp_cur && *Sp_cur != ' ' && *Sp_cur != '\t')
			Sp_cur++;
		*Sp_cur = '\0';
		double R_val = 0.0;
		if (!*Sp_val || !kd_isReal(Sp_val, &R_val) || !(R_val >= 0.0 && R_val <= 1.0))
			__halt_format(S_func, INVL_FILE_INVALID, "Pre-defined MAF", S_path, S_copy.c_str(),
				(int)N_line);
		Xm_preFreq[S_name] = R_val;
	}
	__notice(1, S_func, "[%d] pre-defined MAFs loaded\n", (int)Xm_preFreq.size());
}

_xMaf* cIO::getMAF()
{
	const char* S_func = "getMAF";
	cOption* Cp_opt = OPTION();
	if (Cp_opt->isAssigned("expression")) {
		__output("WARNING", 31, 1, S_func, "--expression do not require MAF computation\n");
		return nullptr;
	}
	if (B_mafFinal) {
		if (!Xa_maf)
			__halt(S_func, "SYSERR: MAF computed but the pointer is NULL!");
		return Xa_maf;
	}

	delete[] Xa_maf;
	Xa_maf = new (std::nothrow) _xMaf[N_vrt ? N_vrt : 1]();
	if (!Xa_maf)
		__halt_format(S_func, FAIL_MEMALLOC_W_SYSMSG, (int)(sizeof(_xMaf) * N_vrt), S_mafSrc,
			__LINE__, strerror(ENOMEM));
	Na_mafTyped.assign(N_vrt, 0);
	// Classes for the Hardy-Weinberg step only when _freq asked for them
	if (B_hweClassWanted && X_hweClass.N_group && Na_data && N_vrt) {
		X_hweClass.Na_class.assign(3 * (size_t)N_vrt, 0);
		X_hweClass.N_sample = N_sample;
		X_hweClass.N_vrt = N_vrt;
		X_hweClass.Na_rows = Na_data;
	} else
		X_hweClass.clear();
	if (!N_vrt) {
		__output("WARNING", 31, 1, S_func,
			"No MAF recalculation performed due to the lack of variants\n");
		B_mafFinal = 1;
		return Xa_maf;
	}

	__notice(1, S_func, "MAF recalculation start...\n");
	cTimer C_timer;
	C_timer.start();

	if (!Na_data && !Ra_dosage)
		__halt(S_func, "SYSERR: Input is not dosage/expression but genotype data is missing!");
	if (!Xm_preFreq.empty())
		for (const xVariant& X_vrt : Xa_vrt)
			if (!Xm_preFreq.count(X_vrt.name))
				__halt(S_func, "Pre-defined MAF of variant [%s] is not exists!", X_vrt.name);

	// The pass; without a pool the calling thread does all of it
	int N_thr = WORKER()->getThreadCount();
	if (N_thr > 0) {
		N_mafThreads = N_thr;
		WORKER()->run(mafCalc, forAllVariant_equal, this, nullptr, sizeof(xRangeSlot));
	} else {
		xRangeSlot X_slot = { 0, N_vrt, 0 };
		N_mafThreads = 1;
		if (mafCalc(0, this, &X_slot, nullptr))
			__halt(S_func, "SYSERR: Unmatched calling condition!");
	}
	N_mafThreads = 0;

	unsigned N_flip = 0;
	for (unsigned v = 0; v < N_vrt; v++)
		N_flip += Xa_maf[v].B_flipped ? 1 : 0;
	if (N_flip)
		__output("NOTE", 32, 1, S_func, "[%d] variants were flipped due to flipped MAF\n",
			(int)N_flip);

	if (!Cp_opt->isAssigned("freq")) {
		Cp_opt->assign("freq", nullptr, 1);
		Cp_opt->refreshMember("freq");
	}
	bool B_all = Cp_opt->S_freq && !strcasecmp(Cp_opt->S_freq, "all");
	unsigned N_noMinor = 0;
	for (unsigned v = 0; v < N_vrt; v++)
		if (Xa_maf[v].R_maf == 0.0 || (B_all && Xa_maf[v].R_allMaf == 0.0))
			N_noMinor++;
	__notice(1, S_func, "[%s] MAF recalculation end, %d variants having no minor allele found\n",
		C_timer.getReadable(), (int)N_noMinor);

	B_mafFinal = 1;
	return Xa_maf;
}

void cIO::_freq()
{
	const char* S_func = "_freq";
	cOption* Cp_opt = OPTION();
	static const char* const Sa_opt[] = { "freq", "filmaf", "filmac", "incmaf", "incmac",
		"filgvar", "incgvar" };
	bool B_any = false;
	for (const char* S : Sa_opt)
		if (Cp_opt->isAssigned(S))
			B_any = true;
	if (!B_any)
		return;

	std::string S_kind = Cp_opt->isAssigned("freq") && Cp_opt->S_freq ? Cp_opt->S_freq : "all";
	bool B_all = !strcasecmp(S_kind.c_str(), "all");
	bool B_blue = !strcasecmp(S_kind.c_str(), "blue");
	if (!B_all && !B_blue && strcasecmp(S_kind.c_str(), "founder"))
		__halt(S_func, "Invalid option parameter [%s] for --freq", S_kind.c_str());

	xWriter C_maf(new cBlockWriter(cExporter::summon(B_all ? "all.maf" : "founders.maf", 0, 0)));
	if (B_all)
		__output("OUTPUT", 36, 1, S_func,
			"Variant MAF using all samples is exported to [%s.all.maf]\n", outPrefix());
	else
		__output("OUTPUT", 36, 1, S_func,
			"Variant MAF using founder samples is exported to [%s.founders.maf]\n", outPrefix());
	bool B_anno = Cp_opt->isAssigned("annogene") != 0;
	C_maf->put(B_anno ? "CHR\tVARIANT\tANNOT\tMAJOR\tMINOR\tMAF\tMAC\tFMAC\tNIND\n"
		: "CHR\tVARIANT\tMAJOR\tMINOR\tMAF\tMAC\tFMAC\tNIND\n");

	// A Hardy-Weinberg step comes right after this one: the frequency pass
	// counts its genotype classes too
	X_hweClass.clear();
	if (!B_mafFinal)
		X_hweClass.N_group = hweClassGroup();
	B_hweClassWanted = true;
	_xMaf* Xa_rec = getMAF();
	B_hweClassWanted = false;
	if (!Xa_rec)
		return;

	if (!B_all) {
		unsigned N_flagged = 0;
		for (unsigned i = 0; i < N_sample; i++)
			N_flagged += Ba_isFounder[i] ? 1 : 0;
		if (N_flagged != N_founder)
			__halt(S_func, "SYSERR: # of founders from founder indicator[%d] unmatch! Expected [%d]",
				(int)N_flagged, (int)N_founder);
	}

	bool B_indel = Cp_opt->B_indel == 1;
	std::string S_line;
	for (unsigned v = 0; v < N_vrt; v++) {
		const xVariant& X = Xa_vrt[v];
		_xMaf& X_maf = Xa_rec[v];
		std::string S_al1, S_al2;
		if (B_indel) {
			S_al1 = _alleleText(X.indel1);
			S_al2 = _alleleText(X.indel2);
		} else {
			S_al1 = _alleleChar(X.al1);
			S_al2 = _alleleChar(X.al2);
		}
		S_line.assign(getChrName2(X.chr));
		S_line += '\t';
		S_line += X.name ? X.name : "(null)";
		if (B_anno) {
			S_line += '\t';
			S_line += X.anno ? X.anno : "";
		}
		S_line += '\t';
		S_line += S_al1;
		S_line += '\t';
		S_line += S_al2;
		S_line += '\t';
		appendG(S_line, B_all ? X_maf.R_allMaf : X_maf.R_maf);
		for (unsigned N_val : { (unsigned)X_maf.N_allMinor, (unsigned)X_maf.N_minor,
			(unsigned)Na_mafTyped[v] }) {
			S_line += '\t';
			appendInt(S_line, N_val);
		}
		S_line += '\n';
		C_maf->write(S_line.data(), S_line.size());
		if (B_all)
			X_maf.R_maf = X_maf.R_allMaf;
	}
	C_maf.reset();

	// Per sample: genotypes of the current coding over every variant, A being
	// allele 1 (major) and a allele 2 (minor)
	if (B_all) {
		xWriter C_samp(cExporter::summon("sample.maf", 0, 0));
		__output("OUTPUT", 36, 1, S_func,
			"Sample allele info is exported to [%s.sample.maf]\n", outPrefix());
		C_samp->put("FID\tIID\tN_AA\tN_Aa\tN_aa\tN_miss\n");
		std::vector<char> Ba_hap(N_vrt, 0);
		for (unsigned v = 0; v < N_vrt; v++)
			Ba_hap[v] = isHaploidChr(Xa_vrt[v].chr) ? 1 : 0;
		for (unsigned i = 0; i < N_sample; i++) {
			uint64_t N_cnt[4] = { 0, 0, 0, 0 };
			bool B_male = Xa_sample[i]->N_sex == 1;
			const signed char* Na_row = Na_data ? Na_data[i] : nullptr;
			for (unsigned v = 0; v < N_vrt; v++) {
				int N_g = Na_row ? Na_row[v] : -9;
				if (N_g < 0 || N_g > 2 || (N_g == 1 && B_male && Ba_hap[v]))
					N_cnt[3]++;
				else
					N_cnt[N_g]++;
			}
			C_samp->fmt("%s\t%s\t%llu\t%llu\t%llu\t%llu\n", Xa_sample[i]->S_FID.c_str(),
				Xa_sample[i]->S_IID.c_str(), (unsigned long long)N_cnt[0],
				(unsigned long long)N_cnt[1], (unsigned long long)N_cnt[2],
				(unsigned long long)N_cnt[3]);
		}
	}

	// Filters; the first reason a variant receives stays
	auto X_mark = [&](unsigned v, char N_reason) {
		Ba_vrtMark[v] = N_reason;
		N_vrtMarked++;
	};
	if (!B_blue && (Cp_opt->isAssigned("filmaf") || Cp_opt->isAssigned("incmaf"))) {
		bool B_fil = Cp_opt->isAssigned("filmaf") != 0;
		const xOptRange& X_r = B_fil ? Cp_opt->X_filmaf : Cp_opt->X_incmaf;
		for (unsigned v = 0; v < N_vrt; v++)
			if (!Ba_vrtMark[v] && isInRange(X_r, Xa_rec[v].R_maf) == B_fil)
				X_mark(v, 16);
	}
	if (Cp_opt->isAssigned("filmac") || Cp_opt->isAssigned("incmac")) {
		bool B_fil = Cp_opt->isAssigned("filmac") != 0;
		const xOptRange& X_r = B_fil ? Cp_opt->X_filmac : Cp_opt->X_incmac;
		for (unsigned v = 0; v < N_vrt; v++)
			if (!Ba_vrtMark[v] && isInRange(X_r, (double)Xa_rec[v].N_allMinor) == B_fil)
				X_mark(v, 14);
	}
	if ((Cp_opt->isAssigned("filgvar") || Cp_opt->isAssigned("incgvar")) && !N_sample)
		// No sample, no rate: 0/0 would mark every variant under --incgvar
		__output("NOTE", 32, 1, S_func, "No sample left, the variant genotyping-rate filter "
			"is skipped\n");
	else if (Cp_opt->isAssigned("filgvar") || Cp_opt->isAssigned("incgvar")) {
		bool B_fil = Cp_opt->isAssigned("filgvar") != 0;
		const xOptRange& X_r = B_fil ? Cp_opt->X_filgvar : Cp_opt->X_incgvar;
		for (unsigned v = 0; v < N_vrt; v++) {
			double R_rate = 1.0 - (double)Xa_vrt[v].nmis / (double)N_sample;
			if (!Ba_vrtMark[v] && isInRange(X_r, R_rate) == B_fil)
				X_mark(v, 15);
		}
	}
	if (N_vrtMarked)
		__notice(1, S_func, "[%d/%d] variants will be removed from dataset\n", (int)N_vrtMarked,
			(int)N_vrt);
}

} // namespace TORVEL
