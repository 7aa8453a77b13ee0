/*
 * Screens every pair of variants for gene-gene interaction against the first phenotype, which must
 * be binary. The constructor counts cases and controls and packs each variant's genotype 0,
 * genotype 1 and called status into bit arrays, split into case words and control words. It also
 * fills per-variant genotype counts, and pairTable builds a 3x3x2 table for a pair from popcounts
 * of those arrays, deriving the genotype-2 cells by subtraction. run() writes each variant's
 * marginal statistic, screens pairs with the fast KSA statistic and keeps those above R_thrBoost
 * in a growing list. It then refits each kept pair by iterative proportional fitting plus a z
 * statistic, and writes the pairs still above the threshold.
 */
#include "analyses/mdr/boost.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/simd.h"
#include "core/exporter.h"
#include "dataset/table.h"
#include "utils/genet.h"
#include "core/memmgr.h"

namespace TORVEL {

// Class-wide switches, 0 until set elsewhere; run() compares B_quickEpi to 1.
char cBoostAnalysis::B_boost = 0;
char cBoostAnalysis::B_quickEpi = 0;

namespace {

const char* const S_FILE = "analyses/mdr/boost";

// Wraps the allocator's zero-filled array so that it is freed with its owner.
template <typename T>
std::unique_ptr<T[]> _zeroed(size_t N_count, const char* S_func, int N_line)
{
	return std::unique_ptr<T[]>(_newZeroArray<T>(N_count, S_func, S_FILE, N_line));
}

// Population count of a word without the POPCNT instruction (no library
// call): bits summed in pairs, nibbles, bytes, then the bytes by a multiply.
inline uint64_t _popSwar(uint64_t x)
{
	x = x - ((x >> 1) & 0x5555555555555555ull);
	x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
	x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
	// The multiply sums the eight byte counts into the top byte; e.g. x = 0xFF gives 8.
	return (x * 0x0101010101010101ull) >> 56;
}

// Samples set in both bit arrays over the first N_word words; with the
// POPCNT instruction when B_hw (inlined only into a function compiled for
// it).
template <bool B_hw>
__attribute__((always_inline)) inline uint64_t _andCount(const uint64_t* Na_a,
	const uint64_t* Na_b, uint32_t N_word)
{
	// B_hw is a compile-time constant, so each instance keeps only one branch.
	uint64_t N = 0;
	for (uint32_t w = 0; w < N_word; w++)
		N += B_hw ? (uint64_t)__builtin_popcountll(Na_a[w] & Na_b[w]) :
			_popSwar(Na_a[w] & Na_b[w]);
	return N;
}

inline void _setBit(uint64_t* Na, uint32_t k)
{
	// Bit k lives in word k / 64 at bit k % 64; e.g. sample 70 sets bit 6 of word 1.
	Na[k >> 6] |= (uint64_t)1 << (k & 63);
}

} // namespace

void _xBoostList::append(uint32_t j1, uint32_t j2, double R_stat)
{
	// Capacity starts at 50000 records and then doubles; the pair array holds two entries per
	// record, j1 then j2.
	if (N_count == N_cap) {
		uint64_t N_new = N_cap ? N_cap * 2 : 50000;
		std::unique_ptr<uint32_t[]> Na_new = _zeroed<uint32_t>((size_t)N_new * 2, "_comp",
			__LINE__);
		std::unique_ptr<double[]> Ra_new = _zeroed<double>((size_t)N_new, "_comp", __LINE__);
		if (N_count) {
			memcpy(Na_new.get(), Na_pair.get(), sizeof(uint32_t) * 2 * (size_t)N_count);
			memcpy(Ra_new.get(), Ra_stat.get(), sizeof(double) * (size_t)N_count);
		}
		// Moving the new arrays in frees the old ones.
		Na_pair = std::move(Na_new);
		Ra_stat = std::move(Ra_new);
		N_cap = N_new;
	}
	Na_pair[2 * N_count] = j1;
	Na_pair[2 * N_count + 1] = j2;
	Ra_stat[N_count] = R_stat;
	N_count++;
}

void CalculateMarginalEntropyNdist(signed char** Na_data, uint32_t N_vrt, uint32_t N_sample,
	const double* Ra_phe, _xBoostCounts& X_cnt)
{
	static const char* const S_func = "CalculateMarginalEntropyNdist";
	X_cnt.N_vrt = N_vrt;
	// Any earlier arrays are replaced. Rows 0 to 2 count genotypes 0 to 2 among cases, and rows 3
	// to 5 among controls.
	for (auto& Na : X_cnt.Na_cnt)
		Na = _zeroed<uint32_t>(N_vrt, S_func, __LINE__);
	for (auto& Na : X_cnt.Na_tot)
		Na = _zeroed<uint32_t>(N_vrt, S_func, __LINE__);
	for (uint32_t i = 0; i < N_sample; i++) {
		if (Ra_phe[i] == KALDEN_NA_REAL)
			continue;
		// Phenotype 1 is a case and every other non-missing value is a control.
		unsigned N_row = Ra_phe[i] == 1.0 ? 0 : 3;
		const signed char* Na_row = Na_data[i];
		for (uint32_t j = 0; j < N_vrt; j++) {
			int g = Na_row[j];
			if (g >= 0 && g <= 2)
				X_cnt.Na_cnt[N_row + (unsigned)g][j]++;
		}
	}
	// Na_tot holds each genotype's count over cases and controls together.
	for (unsigned g = 0; g < 3; g++)
		for (uint32_t j = 0; j < N_vrt; j++)
			X_cnt.Na_tot[g][j] = X_cnt.Na_cnt[g][j] + X_cnt.Na_cnt[3 + g][j];
}

double boostMarginal(const _xBoostCounts& X_cnt, uint32_t j)
{
	double R_case = (double)X_cnt.called(0, j);
	double N = R_case + (double)X_cnt.called(1, j);
	double p = R_case / N;
	double R_hy = 0.0;
	if (p > 0.0)
		R_hy -= p * log(p);
	if (1.0 - p > 0.0)
		R_hy -= (1.0 - p) * log(1.0 - p);
	double R_hx = 0.0, R_hxy = 0.0;
	for (unsigned g = 0; g < 3; g++) {
		uint32_t t = X_cnt.Na_tot[g][j];
		if (t > 0)
			R_hx -= ((double)t / N) * log((double)t / N);
	}
	for (unsigned k = 0; k < 6; k++) {
		uint32_t c = X_cnt.Na_cnt[k][j];
		if (c > 0)
			R_hxy -= ((double)c / N) * log((double)c / N);
	}
	// The result is 2N times H(genotype) + H(status) - H(genotype, status), the mutual information
	// between the two, which is the likelihood-ratio G statistic of the 3x2 table.
	return 2.0 * N * (R_hx - R_hxy + R_hy);
}

// Kirkwood superposition approximation of the pair table: K = p(a,b) p(b,s) p(a,s) / (p(a) p(b)
// p(s)), rescaled by its sum R_eta. The result is 2N times the Kullback-Leibler divergence of the
// observed table from that approximation.
double boostKSA(const _xBoostTable& X)
{
	double R_as[3][2] = {}, R_a[3] = {}, R_ab[3][3] = {}, R_b[3] = {}, R_bs[3][2] = {},
		R_s[2] = {}, N = 0.0;
	for (unsigned a = 0; a < 3; a++)
		for (unsigned b = 0; b < 3; b++)
			for (unsigned s = 0; s < 2; s++) {
				double n = (double)X.n[a][b][s];
				R_as[a][s] += n;
				R_a[a] += n;
				R_ab[a][b] += n;
				R_b[b] += n;
				R_bs[b][s] += n;
				R_s[s] += n;
				N += n;
			}
	double R_plp = 0.0, R_plk = 0.0, R_eta = 0.0;
	for (unsigned a = 0; a < 3; a++)
		for (unsigned b = 0; b < 3; b++)
			for (unsigned s = 0; s < 2; s++) {
				double p = (double)X.n[a][b][s] / N;
				double K = (R_bs[b][s] / R_s[s]) * (R_ab[a][b] / R_b[b]) * (R_as[a][s] / R_a[a]);
				if (p > 0.0)
					R_plp += p * log(p);
				// A K of zero, or a NaN K from an empty margin, fails the test and adds nothing.
				if (K > 0.0) {
					R_plk += p * log(K);
					R_eta += K;
				}
			}
	double R = R_plp - R_plk;
	return 2.0 * N * (R + log(R_eta));
}

double boostInteraction(const _xBoostTable& X)
{
	// Fit tables of this call: [a][b][s]
	double R_fit[3][3][2], R_prev[3][3][2];
	double R_oab[3][3], R_oas[3][2] = {}, R_obs[3][2] = {}, N = 0.0;
	for (unsigned a = 0; a < 3; a++)
		for (unsigned b = 0; b < 3; b++) {
			R_oab[a][b] = (double)X.n[a][b][0] + (double)X.n[a][b][1];
			for (unsigned s = 0; s < 2; s++) {
				double n = (double)X.n[a][b][s];
				R_oas[a][s] += n;
				R_obs[b][s] += n;
				N += n;
				// Fitting starts from all ones with the previous table at zero, so the first
				// change is 18 and at least one sweep runs.
				R_fit[a][b][s] = 1.0;
				R_prev[a][b][s] = 0.0;
			}
		}
	for (;;) {
		double R_diff = 0.0;
		for (unsigned a = 0; a < 3; a++)
			for (unsigned b = 0; b < 3; b++)
				for (unsigned s = 0; s < 2; s++)
					R_diff += fabs(R_fit[a][b][s] - R_prev[a][b][s]);
		// Stops once a sweep moves the cells by 0.001 or less in total; a NaN change stops it too.
		if (!(R_diff > 0.001))
			break;
		memcpy(R_prev, R_fit, sizeof(R_fit));
		// Each sweep scales the fit to match the observed a-b, a-s and b-s margins in turn, which
		// fits the no-three-way-interaction model; a zero margin sets its cells to 0.
		for (unsigned a = 0; a < 3; a++)
			for (unsigned b = 0; b < 3; b++) {
				double R_sum = R_fit[a][b][0] + R_fit[a][b][1];
				double R_f = R_sum > 0.0 ? R_oab[a][b] / R_sum : 0.0;
				R_fit[a][b][0] *= R_f;
				R_fit[a][b][1] *= R_f;
			}
		for (unsigned a = 0; a < 3; a++)
			for (unsigned s = 0; s < 2; s++) {
				double R_sum = R_fit[a][0][s] + R_fit[a][1][s] + R_fit[a][2][s];
				double R_f = R_sum > 0.0 ? R_oas[a][s] / R_sum : 0.0;
				for (unsigned b = 0; b < 3; b++)
					R_fit[a][b][s] *= R_f;
			}
		for (unsigned b = 0; b < 3; b++)
			for (unsigned s = 0; s < 2; s++) {
				double R_sum = R_fit[0][b][s] + R_fit[1][b][s] + R_fit[2][b][s];
				double R_f = R_sum > 0.0 ? R_obs[b][s] / R_sum : 0.0;
				for (unsigned a = 0; a < 3; a++)
					R_fit[a][b][s] *= R_f;
			}
	}
	double R_plp = 0.0, R_plq = 0.0, R_q = 0.0;
	for (unsigned a = 0; a < 3; a++)
		for (unsigned b = 0; b < 3; b++)
			for (unsigned s = 0; s < 2; s++) {
				double p = (double)X.n[a][b][s] / N;
				double q = R_fit[a][b][s] / N;
				if (p > 0.0)
					R_plp += p * log(p);
				if (q > 0.0) {
					R_plq += p * log(q);
					R_q += q;
				}
			}
	// Same divergence form as boostKSA, with the fitted table as the reference.
	return 2.0 * N * (R_plp - R_plq + log(R_q));
}

double boostZ(const _xBoostTable& X)
{
	double R_lor[2], R_var[2];
	for (unsigned s = 0; s < 2; s++) {
		int64_t n00 = X.n[0][0][s], n01 = X.n[0][1][s], n02 = X.n[0][2][s];
		int64_t n10 = X.n[1][0][s], n11 = X.n[1][1][s], n12 = X.n[1][2][s];
		int64_t n20 = X.n[2][0][s], n21 = X.n[2][1][s], n22 = X.n[2][2][s];
		// Allele-level 2x2 counts per status. a11 weighs n[a][b] by (2-a)(2-b), so n00 adds 4, n01
		// and n10 add 2 and n11 adds 1; a12, a21 and a22 mirror this towards genotype 2.
		double a11 = (double)(4 * n00 + 2 * n01 + 2 * n10 + n11);
		double a12 = (double)(4 * n02 + 2 * n01 + 2 * n12 + n11);
		double a21 = (double)(4 * n20 + 2 * n10 + 2 * n21 + n11);
		double a22 = (double)(4 * n22 + 2 * n12 + 2 * n21 + n11);
		R_lor[s] = log((a11 * a22) / (a12 * a21));
		R_var[s] = 1.0 / a11 + 1.0 / a12 + 1.0 / a21 + 1.0 / a22;
	}
	// An empty allele cell makes its variance infinite, and the pair then gets NaN, which run()
	// leaves out of the output.
	if (std::isinf(R_var[0]) || std::isinf(R_var[1]))
		return KALDEN_NAN;
	// Cases minus controls in log odds ratio, scaled by the square root of their summed Woolf
	// variances.
	return (R_lor[0] - R_lor[1]) / sqrt(R_var[0] + R_var[1]);
}

uint32_t nCk(uint32_t n, uint32_t k)
{
	if (k > n)
		return 0;
	// Uses the smaller of k and n - k; the 64-bit product keeps 2k from wrapping.
	if (n < 2 * (uint64_t)k)
		k = n - k;
	if (k == 0)
		return 1;
	uint32_t r = n;
	// After step i, r equals C(n, i), so each division is exact; e.g. nCk(5, 2): r = 5, then 5 * 4
	// / 2 = 10.
	for (uint32_t i = 2; i <= k; i++)
		r = r * (n + 1 - i) / i;
	return r;
}

cBoostAnalysis::cBoostAnalysis(cIO* Cp_inpIO) : cAnalysis(Cp_inpIO)
{
	static const char* const S_func = "cBoostAnalysis";
	N_vrt = Cp_IO->N_vrt;
	uint32_t N = Cp_IO->N_sample;
	uint32_t N_pheno = Cp_IO->N_pheno;

	// The first phenotype is the one the tables classify: 1, 0 or -9 only
	if (N_pheno)
		for (uint32_t i = 0; i < N; i++) {
			// Only the first phenotype is checked here, since only it feeds the tables.
			double v = Cp_IO->Ra_pheno[0][i];
			if (v != 1.0 && v != 0.0 && v != KALDEN_NA_REAL)
				__halt(S_func, "Phenotype [%s] must be binary (1 case, 0 control, -9 missing) "
					"for the epistasis screen, value [%g] found", Cp_IO->_phenoLabel(0).c_str(), v);
		}

	// Cases and controls of every phenotype
	uint32_t N_slot = N_pheno ? N_pheno : 1;
	// With no phenotype there is still one slot, and its zero counts stop the run below.
	Na_case = _zeroed<uint32_t>(N_slot, S_func, __LINE__);
	Na_ctrl = _zeroed<uint32_t>(N_slot, S_func, __LINE__);
	Na_caseWord = _zeroed<uint32_t>(N_slot, S_func, __LINE__);
	Na_ctrlWord = _zeroed<uint32_t>(N_slot, S_func, __LINE__);
	for (uint32_t p = 0; p < N_slot; p++) {
		for (uint32_t i = 0; p < N_pheno && i < N; i++) {
			// Values are truncated before the test, so 1.5 counts as a case here.
			double v = std::trunc(Cp_IO->Ra_pheno[p][i]);
			if (v == 1.0)
				Na_case[p]++;
			else if (v == 0.0)
				Na_ctrl[p]++;
		}
		if (!Na_case[p] || !Na_ctrl[p])
			__halt(S_func, "[%d]th phenotype have no case or no control!", (int)p);
		// Always one word more than the whole words needed, e.g. 128 cases take 3 words.
		Na_caseWord[p] = Na_case[p] / 64 + 1;
		Na_ctrlWord[p] = Na_ctrl[p] / 64 + 1;
	}

	// Genotypes are read in their final orientation (second allele minor)
	Cp_IO->getMAF();

	// Bit tables of the first phenotype: per variant genotype 0, genotype 1
	// and called, each case words then control words
	N_word = N / 64 + 1;
	size_t N_tab = (size_t)3 * N_vrt;
	Na_bits = _zeroed<uint64_t>(N_tab * 2 * N_word, S_func, __LINE__);
	Xa_geno = _zeroed<_xBoostGeno>((size_t)2 * N_vrt, S_func, __LINE__);
	Xa_called = _zeroed<_xBoostGeno>(N_vrt, S_func, __LINE__);
	for (uint32_t j = 0; j < N_vrt; j++) {
		// Each variant owns 6 * N_word words: genotype 0, genotype 1 and called, each as case
		// words then control words. Genotype 2 has no bits and is derived later.
		uint64_t* Np = Na_bits.get() + (size_t)j * 6 * N_word;
		_xBoostGeno* Xa[3] = { &Xa_geno[2 * (size_t)j], &Xa_geno[2 * (size_t)j + 1],
			&Xa_called[j] };
		for (unsigned k = 0; k < 3; k++) {
			Xa[k]->Na_case = Np + (size_t)(2 * k) * N_word;
			Xa[k]->Na_ctrl = Np + (size_t)(2 * k + 1) * N_word;
		}
	}
	const double* Ra_phe = Cp_IO->Ra_pheno[0];
	uint32_t N_caseNo = 0, N_ctrlNo = 0;
	for (uint32_t i = 0; i < N; i++) {
		if (Ra_phe[i] == KALDEN_NA_REAL)
			continue;
		bool B_case = Ra_phe[i] == 1.0;
		// Cases and controls are numbered separately, so bit k of a case array is the k-th
		// non-missing case.
		uint32_t k = B_case ? N_caseNo++ : N_ctrlNo++;
		const signed char* Na_row = Cp_IO->Na_data[i];
		for (uint32_t j = 0; j < N_vrt; j++) {
			int g = Na_row[j];
			if (g < 0 || g > 2)
				continue;
			_setBit(B_case ? Xa_called[j].Na_case : Xa_called[j].Na_ctrl, k);
			if (g < 2) {
				_xBoostGeno& X = Xa_geno[2 * (size_t)j + (size_t)g];
				_setBit(B_case ? X.Na_case : X.Na_ctrl, k);
			}
		}
	}
	CalculateMarginalEntropyNdist(Cp_IO->Na_data, N_vrt, N, Ra_phe, X_cnt);
}

// The arrays are held by unique_ptr members and free themselves.
cBoostAnalysis::~cBoostAnalysis() {}

template <bool B_hw>
__attribute__((always_inline)) inline void cBoostAnalysis::_pairTableBody(uint32_t j1,
	uint32_t j2, _xBoostTable& X_tab) const
{
	for (unsigned s = 0; s < 2; s++) {
		// s = 0 reads the case arrays and s = 1 the control arrays, each over that status's word
		// count.
		uint32_t N_w = s ? Na_ctrlWord[0] : Na_caseWord[0];
		uint32_t N_all = s ? Na_ctrl[0] : Na_case[0];
		auto fn_bits = [s](const _xBoostGeno& X) { return s ? X.Na_ctrl : X.Na_case; };
		const uint64_t* A0 = fn_bits(Xa_geno[2 * (size_t)j1]);
		const uint64_t* A1 = fn_bits(Xa_geno[2 * (size_t)j1 + 1]);
		const uint64_t* AC = fn_bits(Xa_called[j1]);
		const uint64_t* B0 = fn_bits(Xa_geno[2 * (size_t)j2]);
		const uint64_t* B1 = fn_bits(Xa_geno[2 * (size_t)j2 + 1]);
		const uint64_t* BC = fn_bits(Xa_called[j2]);
		int64_t n00 = (int64_t)_andCount<B_hw>(A0, B0, N_w);
		int64_t n01 = (int64_t)_andCount<B_hw>(A0, B1, N_w);
		int64_t n10 = (int64_t)_andCount<B_hw>(A1, B0, N_w);
		int64_t n11 = (int64_t)_andCount<B_hw>(A1, B1, N_w);
		// Margins over the samples called at both variants; a variant called
		// at every sample of the status restricts nothing
		bool B_full1 = X_cnt.called(s, j1) == N_all;
		bool B_full2 = X_cnt.called(s, j2) == N_all;
		// With variant 2 called at every sample, the samples of genotype 0 at j1 that are called
		// at j2 are simply j1's genotype-0 count, so the popcount is skipped.
		int64_t r10 = B_full2 ? X_cnt.cnt(s, 0, j1) : (int64_t)_andCount<B_hw>(A0, BC, N_w);
		int64_t r11 = B_full2 ? X_cnt.cnt(s, 1, j1) : (int64_t)_andCount<B_hw>(A1, BC, N_w);
		int64_t r20 = B_full1 ? X_cnt.cnt(s, 0, j2) : (int64_t)_andCount<B_hw>(AC, B0, N_w);
		int64_t r21 = B_full1 ? X_cnt.cnt(s, 1, j2) : (int64_t)_andCount<B_hw>(AC, B1, N_w);
		int64_t N_both = B_full1 ? X_cnt.called(s, j2) :
			B_full2 ? X_cnt.called(s, j1) : (int64_t)_andCount<B_hw>(AC, BC, N_w);
		// Genotype-2 cells come by subtraction. E.g. r10 = 30 samples with genotype 0 at j1 and
		// called at j2, with n00 = 10 and n01 = 12, give n02 = 8.
		int64_t n02 = r10 - n00 - n01;
		int64_t n12 = r11 - n10 - n11;
		int64_t n20 = r20 - n00 - n10;
		int64_t n21 = r21 - n01 - n11;
		int64_t n22 = N_both - n00 - n01 - n02 - n10 - n11 - n12 - n20 - n21;
		int64_t Na[3][3] = { { n00, n01, n02 }, { n10, n11, n12 }, { n20, n21, n22 } };
		for (unsigned a = 0; a < 3; a++)
			for (unsigned b = 0; b < 3; b++)
				X_tab.n[a][b][s] = Na[a][b];
	}
}

void cBoostAnalysis::pairTable(uint32_t j1, uint32_t j2, _xBoostTable& X_tab) const
{
	// The check picks the POPCNT build at run time, so processors without the instruction take the
	// portable path.
	if (simdPopcnt())
		_pairTableHw(j1, j2, X_tab);
	else
		_pairTableBody<false>(j1, j2, X_tab);
}

// Compiled for POPCNT, so the inlined body uses the instruction; it is called only after
// simdPopcnt() reports support.
KD_HOT_KERNEL
__attribute__((target("popcnt"))) void cBoostAnalysis::_pairTableHw(uint32_t j1, uint32_t j2,
	_xBoostTable& X_tab) const
{
	_pairTableBody<true>(j1, j2, X_tab);
}

void cBoostAnalysis::_comp(uint32_t j1, _xBoostList& X_list, _xFastEpi* Xp_fe) const
{
	_xBoostTable X_tab;
	// Each pair is visited once with j1 < j2. The quick test, when on, sees every pair, while the
	// list keeps only pairs whose KSA exceeds the threshold.
	for (uint32_t j2 = j1 + 1; j2 < N_vrt; j2++) {
		if (Xp_fe)
			_fastEpiPair(*Xp_fe, j1, j2);
		pairTable(j1, j2, X_tab);
		double R_ksa = boostKSA(X_tab);
		if (R_ksa > R_thrBoost)
			X_list.append(j1, j2, R_ksa);
	}
}

void cBoostAnalysis::_comp2(_xBoostList& X_list, double* Ra_z) const
{
	static const char* const S_func = "_comp2";
	_xBoostTable X_tab;
	for (uint64_t e = 0; e < X_list.N_count; e++) {
		pairTable(X_list.Na_pair[2 * e], X_list.Na_pair[2 * e + 1], X_tab);
		// The refit statistic overwrites the KSA value in place; Ra_z runs parallel to the list.
		X_list.Ra_stat[e] = boostInteraction(X_tab);
		Ra_z[e] = boostZ(X_tab);
		if ((e + 1) % 10000 == 0)
			__notice(0, S_func, "iteration [%llu/%llu]\r", (unsigned long long)(e + 1),
				(unsigned long long)X_list.N_count);
	}
}

void cBoostAnalysis::run()
{
	static const char* const S_func = "cBoostAnalysis::run";
	cOption* Cp_opt = OPTION();
	bool B_anno = Cp_opt->isAssigned("annogene") != 0;
	bool B_indel = Cp_opt->B_indel == 1;
	// The same threshold filters the KSA screen and then the refit statistic.
	double T = R_thrBoost;
	const std::vector<xVariant>& Xa_vrt = Cp_IO->Xa_vrt;
	_xMaf* Xa_maf = Cp_IO->getMAF();

	// Marginal association of every variant
	std::unique_ptr<double[]> Ra_assoc = _zeroed<double>(N_vrt, S_func, __LINE__);
	{
		// The marginal file's writer lives only in this block, ending before the screen starts.
		xWriter C_out(cExporter::summon("boost.marginal.res", 0, 0));
		exportVariantHeader(C_out.get(), B_anno);
		C_out->put("\tASSOC\n");
		for (uint32_t j = 0; j < N_vrt; j++) {
			Ra_assoc[j] = boostMarginal(X_cnt, j);
			exportVariantColumns(C_out.get(), Xa_vrt[j], B_indel, B_anno);
			C_out->fmt("\t%g\n", Ra_assoc[j]);
		}
	}

	// The quick test's record and its pair file
	std::unique_ptr<_xFastEpi> Xp_fe;
	xWriter C_qepi;
	if (B_quickEpi == 1) {
		Xp_fe.reset(new _xFastEpi);
		Xp_fe->Xa_vrt = Xa_vrt.data();
		Xp_fe->Na_total = _zeroed<uint32_t>(N_vrt, S_func, __LINE__);
		Xp_fe->Na_sig = _zeroed<uint32_t>(N_vrt, S_func, __LINE__);
		Xp_fe->Ra_best = _zeroed<double>(N_vrt, S_func, __LINE__);
		Xp_fe->Na_partner = _zeroed<uint32_t>(N_vrt, S_func, __LINE__);
		C_qepi.reset(cExporter::summon("qepi.res", 0, 0));
		C_qepi->put("CHR1\tVARIANT1\tPOS1\tCHR2\tVARIANT2\tPOS2\tSTAT_QEPI\tP_QEPI\n");
		__output("OUTPUT", 36, 1, S_func, "Quick epistasis result is exported to [%s.qepi.res]\n",
			outPrefix());
		Xp_fe->Cp_out = C_qepi.get();
	}

	// The pair screen
	_xBoostList X_list;
	__notice(1, S_func, "[GxG] Combination calculation [%d choose 2] combinations...\n",
		(int)N_vrt);
	// Testing j1 + 1 < N_vrt keeps the bound from wrapping when there are no variants. A j1 with
	// zero N_allMinor is skipped as first member, though it can still appear as j2.
	for (uint32_t j1 = 0; j1 + 1 < N_vrt; j1++) {
		if (!Xa_maf || Xa_maf[j1].N_allMinor != 0)
			_comp(j1, X_list, Xp_fe.get());
		if (j1 % 10 == 0)
			__notice(0, S_func, "Combination [%d/%d]...\r", (int)j1, (int)N_vrt);
	}
	__notice(1, S_func, "Combination [%d/%d]...\n", (int)N_vrt, (int)N_vrt);

	if (Xp_fe)
		_writeSummary(*Xp_fe);

	// The refit of the candidates
	if (X_list.N_count) {
		__notice(1, S_func, "[GxG] p-value computation for [%llu] chosen combinations...\n",
			(unsigned long long)X_list.N_count);
		std::unique_ptr<double[]> Ra_z = _zeroed<double>((size_t)X_list.N_count, S_func,
			__LINE__);
		_comp2(X_list, Ra_z.get());
		xWriter C_out(cExporter::summon("boost.interaction.res", 0, 0));
		C_out->put("RANK\tCHR1\tSNP1\tPOS1\tCHR2\tSNP2\tPOS2\tMARGIN1\tMARGIN2\tINTERACTION\t"
			"ZSTAT\n");
		for (uint64_t e = 0; e < X_list.N_count; e++) {
			double G = X_list.Ra_stat[e];
			// Pairs whose refit statistic is at or below the threshold, or whose z is NaN, are
			// left out; a NaN statistic fails the test too.
			if (!(G > T) || std::isnan(Ra_z[e]))
				continue;
			const xVariant& X1 = Xa_vrt[X_list.Na_pair[2 * e]];
			const xVariant& X2 = Xa_vrt[X_list.Na_pair[2 * e + 1]];
			// RANK prints the list position in order of discovery, counting from 0, not a sorted
			// rank.
			C_out->fmt("%llu\t%s\t%s\t%d\t%s\t%s\t%d\t%g\t%g\t%g\t%g\n", (unsigned long long)e,
				getChrName2(X1.chr), X1.name, X1.pos, getChrName2(X2.chr), X2.name, X2.pos,
				Ra_assoc[X_list.Na_pair[2 * e]], Ra_assoc[X_list.Na_pair[2 * e + 1]], G, Ra_z[e]);
		}
	}
}

} // namespace TORVEL
