// Hardy-Weinberg tests of the variants ("all.hwe", "founders.hwe") with the
// exact-test filters, and the test of genotype missingness against a
// dichotomous phenotype ("mistest.res").
#include <cerrno>
#include <cstddef>
#include <emmintrin.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/common.h"
#include "dataset/io_dist.h"
#include "dataset/io.h"
#include "dataset/io_block.h"
#include "dataset/io_qc.h"
#include "core/option.h"
#include "core/worker.h"
#include "core/exporter.h"
#include "dataset/table.h"
#include "utils/genet.h"
#include "utils/util.h"
#include "utils/stats/new_stat.h"
#include "utils/stats/stat_exact.h"

namespace TORVEL {

namespace {

// Genotype counts of one variant over the group (all samples, or founders).
struct xGenoCount {
	uint64_t N_hom0 = 0, N_het = 0, N_hom2 = 0;
	uint64_t total() const { return N_hom0 + N_het + N_hom2; }
};

// Genotype counts of the variants [N_first, N_end), one sample row after the
// other (the rows are sample-major, so this reads memory in order). Males on
// X and Y carry one allele and have no Hardy-Weinberg proportions: only the
// other samples are counted there.
std::vector<xGenoCount> _countGeno(const cIO* Cp_IO, unsigned N_first, unsigned N_end,
	bool B_founder)
{
	size_t N_len = N_end - N_first;
	// Variants where males are not counted
	std::vector<char> Ba_hap(N_len);
	bool B_anyHap = false;
	for (size_t k = 0; k < N_len; k++)
		if (isHaploidChr(Cp_IO->Xa_vrt[N_first + k].chr))
			Ba_hap[k] = 1, B_anyHap = true;
	// The rows counted everywhere, and those of males when they are not
	std::vector<const signed char*> Na_rows, Na_male;
	for (unsigned i = 0; i < Cp_IO->N_sample; i++) {
		if (B_founder && !Cp_IO->Ba_isFounder[i])
			continue;
		const signed char* Np_row = Cp_IO->Na_data[i] + N_first;
		if (B_anyHap && Cp_IO->Xa_sample[i]->N_sex == 1)
			Na_male.push_back(Np_row);
		else
			Na_rows.push_back(Np_row);
	}
	std::vector<uint32_t> Na_cnt(N_len * 4, 0);
	countGenoClasses(Na_rows.data(), Na_rows.size(), N_len, Na_cnt.data());
	if (!Na_male.empty()) {
		std::vector<uint32_t> Na_m(N_len * 4, 0);
		countGenoClasses(Na_male.data(), Na_male.size(), N_len, Na_m.data());
		for (size_t k = 0; k < N_len; k++)
			if (!Ba_hap[k])
				for (size_t g = 0; g < 3; g++)
					Na_cnt[4 * k + g] += Na_m[4 * k + g];
	}
	const uint32_t* Na = Na_cnt.data();
	std::vector<xGenoCount> Xa(N_len);
	for (size_t k = 0; k < N_len; k++) {
		Xa[k].N_hom0 = Na[4 * k];
		Xa[k].N_het = Na[4 * k + 1];
		Xa[k].N_hom2 = Na[4 * k + 2];
	}
	return Xa;
}

// Chi-square statistic of the counts against Hardy-Weinberg proportions;
// also gives the allele-2 frequency and the expected homozygote-2 count.
double _hweStat(const xGenoCount& X, double* Rp_p, double* Rp_e2)
{
	double R_n = (double)X.total();
	double R_p = ((double)X.N_het + 2.0 * (double)X.N_hom2) / (2.0 * R_n);
	double R_q = 1.0 - R_p;
	double R_e0 = R_n * R_q * R_q;
	double R_e1 = 2.0 * R_n * R_p * R_q;
	double R_e2 = R_n * R_p * R_p;
	double R_d0 = (double)X.N_hom0 - R_e0;
	double R_d1 = (double)X.N_het - R_e1;
	double R_d2 = (double)X.N_hom2 - R_e2;
	*Rp_p = R_p;
	*Rp_e2 = R_e2;
	return R_d0 * R_d0 / R_e0 + R_d1 * R_d1 / R_e1 + R_d2 * R_d2 / R_e2;
}

// The group of the Hardy-Weinberg step: true for founders, false for all.
bool _hweFounder(const char* S_func, bool B_warn)
{
	cOption* Cp_opt = OPTION();
	if (!Cp_opt->isAssigned("hwe")) {
		if (B_warn)
			__output("WARNING", 31, 1, S_func, "--hwe is not defined, assumed to be 'founder'\n");
		return true;
	}
	const char* S_grp = Cp_opt->S_hwe ? Cp_opt->S_hwe : "";
	if (!strcasecmp(S_grp, "all"))
		return false;
	if (!strcasecmp(S_grp, "founder"))
		return true;
	__halt(S_func, "Invalid value [%s] for --hwe, 'all' or 'founder' expected", S_grp);
}


} // namespace

namespace {

// One exact test under way. Only heterozygote counts of the parity of the
// rare-allele count have a probability: entry c of the buffer holds the
// count h0 + 2c.
//
// The p-value is the sum, in order of the heterozygote count, of the
// normalised probabilities at most the observed one, and the normalising
// total sums the walk down from the midpoint and then the walk up. Far
// enough from the midpoint the entries stop mattering to either sum, so the
// walks stop at a bound instead of running on to underflow:
//  - the total is at least 1 (the midpoint's entry), so an entry below 2^-54
//    leaves it unchanged wherever it is added;
//  - the p-value is at least the observed probability once that has been
//    added, so the entries after the observed count in the summing order
//    (those of the walk that does not hold it, or beyond it on its own
//    walk) leave it unchanged once below half its unit in the last place;
//  - the entries of the lowest counts come before everything else in the
//    summing order; their sum, whatever its rounding, lies between 0 and a
//    bound from the geometric series of the walk's ratios (which only fall
//    further from the midpoint). Rounded addition is monotonic, so when the
//    p-value comes out the same from both ends of that interval it is the
//    one of the full enumeration.
// A walk stops below min(2^-54, observed probability * 2^-75); a test whose
// checks fail (very rare) is run again in full.
struct xHweTest {
	int N_het;
	int64_t N_geno, N_rare, N_mid, N_h0;
	size_t N_len, N_midIdx, N_obsIdx;
	// Entries outside [N_lo, N_hi] are never written: exactly 0 past a walk
	// that reached 0, or left out past a walk stopped at its bound (B_cut)
	size_t N_lo, N_hi;
	bool B_cutLo, B_cutHi;
	double* Ra_prob;
};

// One of the two recurrences away from the most likely heterozygote count.
// Both have the form next = ((cur * a) * b) / ((f * d1) * d2) with a, b, d1
// and d2 stepping by fixed amounts (all whole numbers, exact in doubles):
//   downwards  a = h, b = h - 1, f = 4, d1 = homr + 1, d2 = homc + 1
//   upwards    a = 4 homr, b = homc, f = 1, d1 = h + 2, d2 = h + 1
// which is the arithmetic of the single walks step for step (4 cur homr is
// the same double whichever product comes first, as 4 cur is exact).
struct xHweChain {
	double* Rp;          // entry of the current count
	xHweTest* Xp_test;
	ptrdiff_t N_dir;     // -1 downwards, +1 upwards
	size_t N_left;       // steps still to take
	// Steps before the stopping bound is known (the walk holding the observed
	// count learns it there), and the bound (0: none)
	size_t N_free;
	double R_stop;
	double a, b, f, d1, d2, da, db, dd1, dd2;
};

// Where a walk may stop, given the observed count's unnormalised probability.
double _hweStopAt(double R_obs)
{
	const double R_total = 5.551115123125783e-17;       // 2^-54
	const double R_rel = R_obs * 2.6469779601696886e-23; // 2^-75, exact
	return R_rel < R_total ? R_rel : R_total;
}

// Sets the test up; false when nothing is typed (p-value 1).
bool _hweSetup(xHweTest& X, int N_het, int N_hom1, int N_hom2, std::vector<double>& Ra_buf)
{
	if (N_het < 0 || N_hom1 < 0 || N_hom2 < 0)
		__halt("variantHWE", "SYSERR: negative count in HWE test (%d/%d/%d)", N_het, N_hom1,
			N_hom2);
	X.N_het = N_het;
	X.N_geno = (int64_t)N_het + N_hom1 + N_hom2;
	if (X.N_geno == 0)
		return false;
	int64_t N_homr = N_hom1 < N_hom2 ? N_hom1 : N_hom2;
	X.N_rare = 2 * N_homr + N_het;
	X.N_h0 = X.N_rare & 1;
	X.N_len = (size_t)(X.N_rare / 2) + 1;
	if (Ra_buf.size() < X.N_len)
		Ra_buf.resize(X.N_len);
	X.Ra_prob = Ra_buf.data();
	// Start from the most likely heterozygote count, of the parity of N_rare
	X.N_mid = X.N_rare * (2 * X.N_geno - X.N_rare) / (2 * X.N_geno);
	if ((X.N_rare & 1) ^ (X.N_mid & 1))
		X.N_mid++;
	X.N_midIdx = (size_t)((X.N_mid - X.N_h0) / 2);
	X.N_obsIdx = (size_t)((N_het - X.N_h0) / 2);
	X.N_lo = 0;
	X.N_hi = X.N_len - 1;
	X.B_cutLo = X.B_cutHi = false;
	X.Ra_prob[X.N_midIdx] = 1.0;
	return true;
}

xHweChain _hweChain(xHweTest& X, bool B_down)
{
	const int64_t N_homr = (X.N_rare - X.N_mid) / 2, N_homc = X.N_geno - X.N_mid - N_homr;
	const double h = (double)X.N_mid;
	xHweChain C;
	C.Rp = X.Ra_prob + X.N_midIdx;
	C.Xp_test = &X;
	C.N_free = 0;
	C.R_stop = 0.0;
	if (B_down) {
		C.N_dir = -1;
		C.N_left = X.N_midIdx;
		C.a = h, C.b = h - 1.0, C.f = 4.0, C.d1 = (double)N_homr + 1.0;
		C.d2 = (double)N_homc + 1.0;
		C.da = -2.0, C.db = -2.0, C.dd1 = 1.0, C.dd2 = 1.0;
	} else {
		C.N_dir = 1;
		C.N_left = X.N_len - 1 - X.N_midIdx;
		C.a = 4.0 * (double)N_homr, C.b = (double)N_homc, C.f = 1.0, C.d1 = h + 2.0;
		C.d2 = h + 1.0;
		C.da = -4.0, C.db = -1.0, C.dd1 = 2.0, C.dd2 = 2.0;
	}
	return C;
}

// Runs the recurrences of the given walks. Each step of a walk depends on
// the one before it through a division, so four walks advance side by side
// in two vector lanes pairs (the same IEEE operations per lane); a lane
// whose walk ends takes the next waiting one.
void _hweRunChains(xHweChain* Xa_wait, size_t N_wait)
{
	const size_t N_LANE = 4;
	xHweChain Xa_lane[N_LANE];
	double R_scratch[2] = { 0.0, 0.0 };
	bool Ba_live[N_LANE] = { false, false, false, false };
	size_t N_next = 0;
	for (;;) {
		size_t N_live = 0;
		for (size_t l = 0; l < N_LANE; l++) {
			if (!Ba_live[l] && N_next < N_wait) {
				Xa_lane[l] = Xa_wait[N_next++];
				Ba_live[l] = true;
			}
			if (!Ba_live[l]) {
				// An idle lane computes on harmless values into a scratch cell
				xHweChain& C = Xa_lane[l];
				C.Rp = R_scratch;
				C.Xp_test = nullptr;
				C.N_dir = 0;
				C.N_left = SIZE_MAX;
				C.N_free = 0;
				C.R_stop = 0.0;
				C.a = C.b = C.f = C.d1 = C.d2 = 1.0;
				C.da = C.db = C.dd1 = C.dd2 = 0.0;
			} else
				N_live++;
		}
		if (!N_live)
			break;
		// Blocks of at most 64 steps, so a walk that has reached 0 stops soon;
		// a block ends where a walk learns its bound
		size_t N_steps = 64;
		for (size_t l = 0; l < N_LANE; l++) {
			if (Xa_lane[l].N_left < N_steps)
				N_steps = Xa_lane[l].N_left;
			if (Xa_lane[l].N_free && Xa_lane[l].N_free < N_steps)
				N_steps = Xa_lane[l].N_free;
		}
		xHweChain &C0 = Xa_lane[0], &C1 = Xa_lane[1], &C2 = Xa_lane[2], &C3 = Xa_lane[3];
		__m128d X_cur01 = _mm_set_pd(C1.Rp[0], C0.Rp[0]), X_cur23 = _mm_set_pd(C3.Rp[0], C2.Rp[0]);
		__m128d X_a01 = _mm_set_pd(C1.a, C0.a), X_a23 = _mm_set_pd(C3.a, C2.a);
		__m128d X_b01 = _mm_set_pd(C1.b, C0.b), X_b23 = _mm_set_pd(C3.b, C2.b);
		__m128d X_f01 = _mm_set_pd(C1.f, C0.f), X_f23 = _mm_set_pd(C3.f, C2.f);
		__m128d X_d101 = _mm_set_pd(C1.d1, C0.d1), X_d123 = _mm_set_pd(C3.d1, C2.d1);
		__m128d X_d201 = _mm_set_pd(C1.d2, C0.d2), X_d223 = _mm_set_pd(C3.d2, C2.d2);
		const __m128d X_da01 = _mm_set_pd(C1.da, C0.da), X_da23 = _mm_set_pd(C3.da, C2.da);
		const __m128d X_db01 = _mm_set_pd(C1.db, C0.db), X_db23 = _mm_set_pd(C3.db, C2.db);
		const __m128d X_dd101 = _mm_set_pd(C1.dd1, C0.dd1), X_dd123 = _mm_set_pd(C3.dd1, C2.dd1);
		const __m128d X_dd201 = _mm_set_pd(C1.dd2, C0.dd2), X_dd223 = _mm_set_pd(C3.dd2, C2.dd2);
		const __m128d X_stop01 = _mm_set_pd(C1.R_stop, C0.R_stop),
			X_stop23 = _mm_set_pd(C3.R_stop, C2.R_stop);
		double *Rp0 = C0.Rp, *Rp1 = C1.Rp, *Rp2 = C2.Rp, *Rp3 = C3.Rp;
		const ptrdiff_t N_d0 = C0.N_dir, N_d1 = C1.N_dir, N_d2 = C2.N_dir, N_d3 = C3.N_dir;
		size_t N_done = 0;
		while (N_done < N_steps) {
			X_cur01 = _mm_div_pd(_mm_mul_pd(_mm_mul_pd(X_cur01, X_a01), X_b01),
				_mm_mul_pd(_mm_mul_pd(X_f01, X_d101), X_d201));
			X_cur23 = _mm_div_pd(_mm_mul_pd(_mm_mul_pd(X_cur23, X_a23), X_b23),
				_mm_mul_pd(_mm_mul_pd(X_f23, X_d123), X_d223));
			Rp0 += N_d0;
			Rp1 += N_d1;
			Rp2 += N_d2;
			Rp3 += N_d3;
			_mm_storel_pd(Rp0, X_cur01);
			_mm_storeh_pd(Rp1, X_cur01);
			_mm_storel_pd(Rp2, X_cur23);
			_mm_storeh_pd(Rp3, X_cur23);
			X_a01 = _mm_add_pd(X_a01, X_da01);
			X_a23 = _mm_add_pd(X_a23, X_da23);
			X_b01 = _mm_add_pd(X_b01, X_db01);
			X_b23 = _mm_add_pd(X_b23, X_db23);
			X_d101 = _mm_add_pd(X_d101, X_dd101);
			X_d123 = _mm_add_pd(X_d123, X_dd123);
			X_d201 = _mm_add_pd(X_d201, X_dd201);
			X_d223 = _mm_add_pd(X_d223, X_dd223);
			N_done++;
			// A walk has fallen below its bound
			if (_mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(X_cur01, X_stop01),
				_mm_cmplt_pd(X_cur23, X_stop23))))
				break;
		}
		// Back into the lanes
		double Ra_a[4], Ra_b[4], Ra_d1[4], Ra_d2[4];
		_mm_storeu_pd(Ra_a, X_a01);
		_mm_storeu_pd(Ra_a + 2, X_a23);
		_mm_storeu_pd(Ra_b, X_b01);
		_mm_storeu_pd(Ra_b + 2, X_b23);
		_mm_storeu_pd(Ra_d1, X_d101);
		_mm_storeu_pd(Ra_d1 + 2, X_d123);
		_mm_storeu_pd(Ra_d2, X_d201);
		_mm_storeu_pd(Ra_d2 + 2, X_d223);
		double* Rpa[4] = { Rp0, Rp1, Rp2, Rp3 };
		for (size_t l = 0; l < N_LANE; l++) {
			xHweChain& C = Xa_lane[l];
			if (!Ba_live[l])
				continue;
			C.Rp = Rpa[l];
			C.a = Ra_a[l], C.b = Ra_b[l], C.d1 = Ra_d1[l], C.d2 = Ra_d2[l];
			C.N_left -= N_done;
			if (C.N_free) {
				C.N_free -= N_done;
				// At the observed count
				if (!C.N_free)
					C.R_stop = _hweStopAt(C.Rp[0]);
			}
			if (!C.N_left)
				Ba_live[l] = false;
			else if (C.Rp[0] == 0.0 || C.Rp[0] < C.R_stop) {
				// Every later entry of this walk is 0 too, or too small to count
				xHweTest& X = *C.Xp_test;
				size_t N_at = (size_t)(C.Rp - X.Ra_prob);
				bool B_cut = C.Rp[0] != 0.0;
				if (C.N_dir < 0)
					X.N_lo = N_at, X.B_cutLo = B_cut;
				else
					X.N_hi = N_at, X.B_cutHi = B_cut;
				Ba_live[l] = false;
			}
		}
		(void)X_f01;
		(void)X_f23;
	}
}

// Upper bound of the sum, rounded in any order, of the normalised entries
// below N_lo of a walk down stopped at its bound.
double _hweLowBound(const xHweTest& X)
{
	// Ratio of the next step down; those further down are smaller still
	const double h = (double)(X.N_h0 + 2 * (int64_t)X.N_lo);
	const int64_t N_homr = (X.N_rare - (X.N_h0 + 2 * (int64_t)X.N_lo)) / 2;
	const double R_homr = (double)N_homr;
	const double R_homc = (double)(X.N_geno - (X.N_h0 + 2 * (int64_t)X.N_lo) - N_homr);
	double R_ratio = (h * (h - 1.0)) / (4.0 * (R_homr + 1.0) * (R_homc + 1.0));
	// Room for the roundings of the ratio and of every step of the walk
	R_ratio *= 1.0 + 9.094947017729282e-13; // 2^-40
	if (!(R_ratio < 0.999))
		return -1.0;
	// Geometric series from the lowest entry kept, with room for the
	// roundings of the quotients and of the additions (relative 2^-20, far
	// above the 2^30 roundings of 2^-53 a walk can hold), and for underflow
	const double R_first = X.Ra_prob[X.N_lo] + 4.9406564584124654e-324;
	const double R_n = (double)X.N_lo;
	return R_first * (R_ratio / (1.0 - R_ratio)) * (1.0 + 9.5367431640625e-07) +
		R_n * R_n * 9.8813129168249309e-324;
}

// The p-value of a test whose chains have run; false in *Bp_ok when the
// entries left out might have changed it (the test is then run in full).
double _hweFinish(const xHweTest& X, bool* Bp_ok)
{
	*Bp_ok = true;
	double* Ra_prob = X.Ra_prob;
	const size_t N_lo = X.N_lo, N_hi = X.N_hi;
	// Sum in the order of the single walks: downwards first, then upwards
	// (the zeros outside [N_lo, N_hi] add nothing, nor do the entries left
	// out, all below 2^-54)
	double R_sum = 1.0;
	for (size_t c = X.N_midIdx; c-- > N_lo;)
		R_sum += Ra_prob[c];
	for (size_t c = X.N_midIdx + 1; c <= N_hi; c++)
		R_sum += Ra_prob[c];

	// Normalised probabilities at most the observed one, summed in order of
	// the heterozygote count (the counts of the other parity have
	// probability 0 and add nothing, as do the zeros); the divisions two at
	// a time, each quotient the same IEEE one
	const size_t N_obs = X.N_obsIdx;
	const double R_obs = N_obs >= N_lo && N_obs <= N_hi ? Ra_prob[N_obs] / R_sum : 0.0;
	const __m128d X_sum = _mm_set1_pd(R_sum);
	size_t c = N_lo;
	for (; c + 2 <= N_hi + 1; c += 2)
		_mm_storeu_pd(Ra_prob + c, _mm_div_pd(_mm_loadu_pd(Ra_prob + c), X_sum));
	for (; c <= N_hi; c++)
		Ra_prob[c] /= R_sum;
	if (X.B_cutHi) {
		// The entries left out above N_hi are at most the last one kept; they
		// add nothing to a sum of at least R_obs when below half its ulp
		const double R_ulp = std::nextafter(R_obs, HUGE_VAL) - R_obs;
		if (!(2.0 * Ra_prob[N_hi] < R_ulp)) {
			*Bp_ok = false;
			return 0.0;
		}
	}
	double R_p = 0.0;
	if (!X.B_cutLo) {
		for (c = N_lo; c <= N_hi; c++)
			if (Ra_prob[c] <= R_obs)
				R_p += Ra_prob[c];
	} else {
		// The entries left out below N_lo (all below the observed one) would
		// have summed to something in [0, R_hi]
		double R_hi = _hweLowBound(X);
		if (R_hi < 0.0) {
			*Bp_ok = false;
			return 0.0;
		}
		for (c = N_lo; c <= N_hi; c++)
			if (Ra_prob[c] <= R_obs) {
				R_p += Ra_prob[c];
				R_hi += Ra_prob[c];
			}
		if (R_p != R_hi) {
			*Bp_ok = false;
			return 0.0;
		}
	}
	return R_p > 1.0 ? 1.0 : R_p;
}

// Work buffers of the tests, kept per thread so a pass over many variants
// allocates once.
std::vector<double>* _hweBuffers()
{
	static thread_local std::vector<double> Ra_buf[N_HWEBATCH];
	return Ra_buf;
}

// The tests of one batch. B_full: every walk runs to its end or to 0, as in
// the plain enumeration (no test is left unsettled).
void _hweRunBatch(xHweTest* Xa_test, size_t N_test, bool B_full)
{
	xHweChain Xa_wait[2 * N_HWEBATCH];
	size_t N_wait = 0;
	if (B_full) {
		for (size_t t = 0; t < N_test; t++)
			for (bool B_down : { true, false }) {
				xHweChain C = _hweChain(Xa_test[t], B_down);
				if (C.N_left)
					Xa_wait[N_wait++] = C;
			}
		_hweRunChains(Xa_wait, N_wait);
		return;
	}
	// First the walks that hold the observed count, which learn their bound
	// on the way...
	for (size_t t = 0; t < N_test; t++) {
		xHweTest& X = Xa_test[t];
		if (X.N_obsIdx == X.N_midIdx)
			continue;
		xHweChain C = _hweChain(X, X.N_obsIdx < X.N_midIdx);
		C.N_free = X.N_obsIdx < X.N_midIdx ? X.N_midIdx - X.N_obsIdx : X.N_obsIdx - X.N_midIdx;
		Xa_wait[N_wait++] = C;
	}
	_hweRunChains(Xa_wait, N_wait);
	// ...then the others, bounded from the start
	N_wait = 0;
	for (size_t t = 0; t < N_test; t++) {
		xHweTest& X = Xa_test[t];
		double R_obs = 1.0;
		if (X.N_obsIdx != X.N_midIdx)
			R_obs = X.N_obsIdx >= X.N_lo && X.N_obsIdx <= X.N_hi ? X.Ra_prob[X.N_obsIdx] : 0.0;
		for (bool B_down : { true, false }) {
			if (X.N_obsIdx != X.N_midIdx && B_down == (X.N_obsIdx < X.N_midIdx))
				continue;
			xHweChain C = _hweChain(X, B_down);
			C.R_stop = R_obs > 0.0 ? _hweStopAt(R_obs) : 0.0;
			if (C.N_left)
				Xa_wait[N_wait++] = C;
		}
	}
	_hweRunChains(Xa_wait, N_wait);
}

} // namespace

namespace {

// The tests one after the other, N_HWEBATCH at a time.
void _hweTests(const int* Na_het, const int* Na_hom1, const int* Na_hom2, double* Ra_p,
	size_t N_count)
{
	std::vector<double>* Ra_buf = _hweBuffers();
	// At least four tests a batch; more while their buffers stay small, so
	// a thread's buffers take little more memory than four large tests
	const int64_t N_BUDGET = 65536;
	for (size_t t0 = 0, N_here; t0 < N_count; t0 += N_here) {
		int64_t N_used = 0;
		for (N_here = 0; N_here < N_HWEBATCH && t0 + N_here < N_count; N_here++) {
			const size_t k = t0 + N_here;
			const int64_t N_rare = 2 * (int64_t)(Na_hom1[k] < Na_hom2[k] ? Na_hom1[k] :
				Na_hom2[k]) + Na_het[k];
			N_used += N_rare / 2 + 1;
			if (N_here >= 4 && N_used > N_BUDGET)
				break;
		}
		xHweTest Xa_test[N_HWEBATCH];
		size_t Na_idx[N_HWEBATCH];
		size_t N_run = 0;
		for (size_t t = 0; t < N_here; t++) {
			size_t k = t0 + t;
			if (_hweSetup(Xa_test[N_run], Na_het[k], Na_hom1[k], Na_hom2[k], Ra_buf[N_run]))
				Na_idx[N_run++] = k;
			else
				Ra_p[k] = 1.0;
		}
		_hweRunBatch(Xa_test, N_run, false);
		for (size_t t = 0; t < N_run; t++) {
			bool B_ok;
			double R_p = _hweFinish(Xa_test[t], &B_ok);
			if (!B_ok) {
				// Again in full
				size_t k = Na_idx[t];
				_hweSetup(Xa_test[t], Na_het[k], Na_hom1[k], Na_hom2[k], Ra_buf[t]);
				_hweRunBatch(&Xa_test[t], 1, true);
				R_p = _hweFinish(Xa_test[t], &B_ok);
			}
			Ra_p[Na_idx[t]] = R_p;
		}
	}
}

} // namespace

void variantHWEBatch(const int* Na_het, const int* Na_hom1, const int* Na_hom2, double* Ra_p,
	size_t N_count)
{
	if (N_count < 64) {
		_hweTests(Na_het, Na_hom1, Na_hom2, Ra_p, N_count);
		return;
	}
	// The p-value depends on the heterozygote count and the two homozygote
	// counts as a set: each distinct set is tested once (an open-addressed
	// table of the distinct sets, keyed by heterozygotes, the smaller and
	// the larger homozygote count)
	for (size_t k = 0; k < N_count; k++)
		if (Na_het[k] < 0 || Na_hom1[k] < 0 || Na_hom2[k] < 0)
			__halt("variantHWE", "SYSERR: negative count in HWE test (%d/%d/%d)", Na_het[k],
				Na_hom1[k], Na_hom2[k]);
	size_t N_cap = 64;
	while (N_cap < 2 * N_count)
		N_cap *= 2;
	std::vector<uint32_t> Na_slot(N_cap, UINT32_MAX);
	std::vector<int> Na_uHet, Na_uLo, Na_uHi;
	std::vector<uint32_t> Na_which(N_count);
	for (size_t k = 0; k < N_count; k++) {
		const int N_lo = Na_hom1[k] < Na_hom2[k] ? Na_hom1[k] : Na_hom2[k];
		const int N_hi = Na_hom1[k] < Na_hom2[k] ? Na_hom2[k] : Na_hom1[k];
		uint64_t N_h = ((uint64_t)(uint32_t)Na_het[k] * 0x9E3779B97F4A7C15ull) ^
			((uint64_t)(uint32_t)N_lo * 0xC2B2AE3D27D4EB4Full) ^
			((uint64_t)(uint32_t)N_hi * 0x165667B19E3779F9ull);
		N_h ^= N_h >> 29;
		size_t s = (size_t)(N_h * 0xBF58476D1CE4E5B9ull >> 32) & (N_cap - 1);
		for (;; s = (s + 1) & (N_cap - 1)) {
			const uint32_t u = Na_slot[s];
			if (u == UINT32_MAX) {
				Na_slot[s] = (uint32_t)Na_uHet.size();
				Na_which[k] = (uint32_t)Na_uHet.size();
				Na_uHet.push_back(Na_het[k]);
				Na_uLo.push_back(N_lo);
				Na_uHi.push_back(N_hi);
				break;
			}
			if (Na_uHet[u] == Na_het[k] && Na_uLo[u] == N_lo && Na_uHi[u] == N_hi) {
				Na_which[k] = u;
				break;
			}
		}
	}
	std::vector<double> Ra_u(Na_uHet.size());
	_hweTests(Na_uHet.data(), Na_uLo.data(), Na_uHi.data(), Ra_u.data(), Ra_u.size());
	for (size_t k = 0; k < N_count; k++)
		Ra_p[k] = Ra_u[Na_which[k]];
}

double variantHWE(int N_het, int N_hom1, int N_hom2)
{
	double R_p;
	variantHWEBatch(&N_het, &N_hom1, &N_hom2, &R_p, 1);
	return R_p;
}

namespace {

// Shared data of the counting and exact-test pass of _hwe (the dataset
// first, as the distribution callback expects). Na_class: the classes the
// frequency pass counted (three per variant), or null to count here.
struct xHweExactShared {
	cIO* Cp_IO;
	bool B_founder;
	xGenoCount* Xa_count;
	double* Ra_exact;
	const uint32_t* Na_class;
};

// Counts the thread's share of variants (its slice of every sample row) and
// runs their exact tests.
int _hweExactBody(int, void* Vp_shared, void* Vp_slot, void*)
{
	xHweExactShared* Xp = (xHweExactShared*)Vp_shared;
	const xRangeSlot* Xp_slot = (const xRangeSlot*)Vp_slot;
	if (Xp_slot->N_start >= Xp_slot->N_end)
		return 0;
	std::vector<xGenoCount> Xa;
	if (Xp->Na_class) {
		Xa.resize(Xp_slot->N_end - Xp_slot->N_start);
		const uint32_t* Np = Xp->Na_class + 3 * (size_t)Xp_slot->N_start;
		for (size_t k = 0; k < Xa.size(); k++) {
			Xa[k].N_hom0 = Np[3 * k];
			Xa[k].N_het = Np[3 * k + 1];
			Xa[k].N_hom2 = Np[3 * k + 2];
		}
	} else
		Xa = _countGeno(Xp->Cp_IO, Xp_slot->N_start, Xp_slot->N_end, Xp->B_founder);
	const size_t N_len = Xa.size();
	std::vector<int> Na_het(N_len), Na_hom0(N_len), Na_hom2(N_len);
	for (size_t k = 0; k < N_len; k++) {
		const xGenoCount& X = Xa[k];
		Xp->Xa_count[Xp_slot->N_start + k] = X;
		Na_het[k] = (int)X.N_het;
		Na_hom0[k] = (int)X.N_hom0;
		Na_hom2[k] = (int)X.N_hom2;
	}
	variantHWEBatch(Na_het.data(), Na_hom0.data(), Na_hom2.data(),
		Xp->Ra_exact + Xp_slot->N_start, N_len);
	return 0;
}

} // namespace

int hweCalc(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result)
{
	cIO* Cp_IO = (cIO*)Vp_shared;
	xRangeSlot* Xp_slot = (xRangeSlot*)Vp_slot;
	xHweResult* Xa_res = (xHweResult*)Vp_result;
	cOption* Cp_opt = OPTION();
	bool B_founder = !(Cp_opt->isAssigned("hwe") && Cp_opt->S_hwe &&
		!strcasecmp(Cp_opt->S_hwe, "all"));
	std::vector<xGenoCount> Xa_count = _countGeno(Cp_IO, Xp_slot->N_start, Xp_slot->N_end,
		B_founder);
	for (unsigned v = Xp_slot->N_start; v < Xp_slot->N_end; v++) {
		const xGenoCount& X = Xa_count[v - Xp_slot->N_start];
		double R_p, R_e2;
		double R_stat = _hweStat(X, &R_p, &R_e2);
		Cp_IO->Xa_vrt[v].R_hwe = variantHWE((int)X.N_het, (int)X.N_hom0, (int)X.N_hom2);
		if (Xa_res) {
			Xa_res[v].R_stat = (float)R_stat;
			Xa_res[v].N_hom0 = (uint32_t)X.N_hom0;
			Xa_res[v].N_het = (uint32_t)X.N_het;
			Xa_res[v].N_hom2 = (uint32_t)X.N_hom2;
			Xa_res[v].N_n = (uint32_t)X.total();
		}
		__atomic_fetch_add(&Xp_slot->N_spare, 1u, __ATOMIC_RELAXED);
		if (N_idxThread == 0 && v % 1000 == 0)
			__notice(0, nullptr, "%d/%d variants processed...\r",
				(int)__atomic_load_n(&Xp_slot->N_spare, __ATOMIC_RELAXED), (int)Cp_IO->N_vrt);
	}
	return 0;
}

char hweClassGroup()
{
	cOption* Cp_opt = OPTION();
	if (!Cp_opt->isAssigned("hwe") && !Cp_opt->isAssigned("filhwe") &&
		!Cp_opt->isAssigned("inchwe"))
		return 0;
	if (!Cp_opt->isAssigned("hwe"))
		return 2;
	const char* S_grp = Cp_opt->S_hwe ? Cp_opt->S_hwe : "";
	if (!strcasecmp(S_grp, "all"))
		return 1;
	return strcasecmp(S_grp, "founder") ? 0 : 2;
}

void cIO::_hwe()
{
	const char* S_func = "_hwe";
	cOption* Cp_opt = OPTION();
	if (!Cp_opt->isAssigned("hwe") && !Cp_opt->isAssigned("filhwe") &&
		!Cp_opt->isAssigned("inchwe"))
		return;
	bool B_founder = _hweFounder(S_func, true);

	xWriter C_out(new cBlockWriter(cExporter::summon(B_founder ? "founders.hwe" : "all.hwe",
		0, 0)));
	if (B_founder)
		__output("OUTPUT", 36, 1, S_func,
			"Computed HWEs from only founder samples are exported to [%s.founders.hwe]\n",
			outPrefix());
	else
		__output("OUTPUT", 36, 1, S_func,
			"Computed HWEs from all samples are exported to [%s.all.hwe]\n", outPrefix());
	bool B_anno = Cp_opt->isAssigned("annogene") != 0;
	bool B_indel = Cp_opt->B_indel == 1;
	exportVariantHeader(C_out.get(), B_anno);
	C_out->put("\tGENO\tO(HET)\tE(HET)\tSTAT_HWE\tP_EXACTHWE\tP_ASYMHWE\tNIND\n");

	// Counting (unless the frequency pass just did, on this very dataset)
	// and the exact tests on the pool, one share of variants each
	const xHweClassCache& X_cache = X_hweClass;
	const bool B_cached = N_vrt && X_cache.N_group == (B_founder ? 2 : 1) &&
		X_cache.Na_class.size() == 3 * (size_t)N_vrt && X_cache.N_sample == N_sample &&
		X_cache.N_vrt == N_vrt && X_cache.Na_rows == Na_data;
	std::vector<xGenoCount> Xa_count(N_vrt);
	std::vector<double> Ra_exact(N_vrt);
	xHweExactShared X_shared = { this, B_founder, Xa_count.data(), Ra_exact.data(),
		B_cached ? X_cache.Na_class.data() : nullptr };
	if (WORKER()->getThreadCount() > 0)
		WORKER()->run(_hweExactBody, forVariant_equal, &X_shared, nullptr, sizeof(xRangeSlot));
	else {
		xRangeSlot X_slot = { 0, N_vrt, 0 };
		_hweExactBody(0, &X_shared, &X_slot, nullptr);
	}
	X_hweClass.clear();
	std::string S_line;
	for (unsigned v = 0; v < N_vrt; v++) {
		xVariant& X_vrt = Xa_vrt[v];
		const xGenoCount& X = Xa_count[v];
		double R_p, R_e2;
		double R_stat = _hweStat(X, &R_p, &R_e2);
		double R_n = (double)X.total();
		double R_exact = Ra_exact[v];
		double R_asym;
		if (!B_founder)
			R_asym = std::isnan(R_stat) ? KALDEN_NAN : P_chiSquare(R_stat, 1);
		else
			// No typed founder, or allele 2 absent among them
			R_asym = (X.total() == 0 || R_e2 == 0.0) ? 1.0 : P_chiSquare(R_stat, 1);

		exportVariantColumns(C_out.get(), X_vrt, B_indel, B_anno);
		S_line.assign(1, '\t');
		appendInt(S_line, (int)X.N_hom2);
		S_line += '/';
		appendInt(S_line, (int)X.N_het);
		S_line += '/';
		appendInt(S_line, (int)X.N_hom0);
		S_line += '\t';
		// A value that is not a number (nothing typed, allele 2 absent) is
		// "NA", never the platform's "-nan" text
		for (double R_val : { (double)X.N_het / R_n, 2.0 * R_p * (1.0 - R_p), R_stat, R_exact,
			R_asym }) {
			if (std::isnan(R_val))
				S_line += "NA";
			else
				appendG(S_line, R_val);
			S_line += '\t';
		}
		appendInt(S_line, (int)X.total());
		S_line += '\n';
		C_out->write(S_line.data(), S_line.size());
		X_vrt.R_hwe = R_exact;
	}
	C_out.reset();

	if (Cp_opt->isAssigned("filhwe") || Cp_opt->isAssigned("inchwe")) {
		bool B_fil = Cp_opt->isAssigned("filhwe") != 0;
		const xOptRange& X_r = B_fil ? Cp_opt->X_filhwe : Cp_opt->X_inchwe;
		for (unsigned v = 0; v < N_vrt; v++)
			if (!Ba_vrtMark[v] && isInRange(X_r, Xa_vrt[v].R_hwe) == B_fil) {
				Ba_vrtMark[v] = 13;
				N_vrtMarked++;
			}
	}
}

void _mistest_sub(unsigned N_sample, const xVariant&, unsigned N_idxVrt, signed char** Na_data,
	unsigned N_pheno, double** Ra_pheno, double* Ra_pval)
{
	double R_case = (double)OPTION()->N_phenoCase;
	for (unsigned p = 0; p < N_pheno; p++) {
		int N_cell[4] = { 0, 0, 0, 0 };  // missing case, missing other, typed case, typed other
		for (unsigned i = 0; i < N_sample; i++) {
			double R_y = Ra_pheno[p][i];
			if (R_y == KALDEN_NA_REAL)
				continue;
			int N_row = Na_data[i][N_idxVrt] == -9 ? 0 : 2;
			N_cell[N_row + (R_y == R_case ? 0 : 1)]++;
		}
		Ra_pval[p] = fisher(N_cell[0], N_cell[1], N_cell[2], N_cell[3]);
	}
}

void cIO::_mistest()
{
	const char* S_func = "_mistest";
	cOption* Cp_opt = OPTION();
	bool B_fil = Cp_opt->isAssigned("filmistest") != 0;
	bool B_inc = Cp_opt->isAssigned("incmistest") != 0;
	if (!Cp_opt->isAssigned("mistest") && !B_fil && !B_inc)
		return;
	if (!N_pheno) {
		__output("WARNING", 31, 1, S_func,
			"--mistest is not performed because there is no phenotype\n");
		return;
	}
	for (unsigned p = 0; p < N_pheno; p++)
		if (Ba_isCont[p]) {
			__output("WARNING", 31, 1, S_func,
				"[%d]th phenotype [%s] is not dichotomous, --mistest is not performed\n",
				(int)p + 1, p < Xa_pheno.size() ? Xa_pheno[p].S_name.c_str() : "");
			return;
		}

	xWriter C_out(cExporter::summon("mistest.res", 0, 0));
	__output("OUTPUT", 36, 1, S_func,
		"Result of variant-level missingness test by dichotomous trait is exported to "
		"[%s.mistest.res]\n", outPrefix());
	bool B_anno = Cp_opt->isAssigned("annogene") != 0;
	bool B_indel = Cp_opt->B_indel == 1;
	exportVariantHeader(C_out.get(), B_anno);
	for (unsigned p = 0; p < N_pheno; p++)
		C_out->fmt("\t%s", p < Xa_pheno.size() ? Xa_pheno[p].S_name.c_str() : "");
	C_out->put("\n");

	bool B_range = Cp_opt->isAssigned("pvalrange") != 0;
	std::vector<double> Ra_p(N_pheno > 0 ? N_pheno : 1);
	// Range of the filter option in force (its record's parsed value)
	xOptRange X_filR = { 0, 0, KALDEN_INF, KALDEN_INF };
	if (B_fil || B_inc) {
		int N_idx = Cp_opt->findOption(B_fil ? "filmistest" : "incmistest", 1);
		if (N_idx >= 0)
			X_filR = Cp_opt->getOption(N_idx).X_value.X_range;
	}
	for (unsigned v = 0; v < N_vrt; v++) {
		_mistest_sub(N_sample, Xa_vrt[v], v, Na_data, N_pheno, Ra_pheno, Ra_p.data());
		bool B_write = !B_range;
		for (unsigned p = 0; p < N_pheno && !B_write; p++)
			if (!std::isnan(Ra_p[p]) && isInRange(Cp_opt->X_pvalrange, Ra_p[p]))
				B_write = true;
		if (N_pheno == 1 && std::isnan(Ra_p[0]))
			B_write = true;
		if (B_write) {
			exportVariantColumns(C_out.get(), Xa_vrt[v], B_indel, B_anno);
			for (unsigned p = 0; p < N_pheno; p++) {
				if (std::isnan(Ra_p[p]))
					C_out->put("\tNA");
				else
					C_out->fmt("\t%g", Ra_p[p]);
			}
			C_out->put("\n");
		}
		if ((B_fil || B_inc) && !Ba_vrtMark[v]) {
			bool B_inside = isInRangeOR(X_filR, Ra_p.data(), N_pheno);
			if (B_fil ? B_inside : !B_inside) {
				Ba_vrtMark[v] = 11;
				N_vrtMarked++;
			}
		}
	}
}

} // namespace TORVEL
