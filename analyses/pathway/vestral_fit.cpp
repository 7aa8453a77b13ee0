// The penalised pathway fit for one (or more) phenotype rows.
#include "analyses/pathway/vestral_fit.h"
#include "core/simd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/mman.h>
#include <immintrin.h>

#include "analyses/pathway/vestral_glm.h"
#include "analyses/relatedness/zero_block.h"
#include "analyses/pathway/vestral_step.h"
#include "core/common.h"
#include "core/dist.h"
#include "core/worker.h"
#include "core/option.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "core/timer.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

namespace {

// Set once the first fit with predefined weights has laid out its starting
// weights; the missing-weight warnings belong to that fit only.
std::atomic<bool> B_reported{ false };

// Added per phenotype to -2 x the quasi-log-likelihood.
const double R_devOffset = 1e-5;

// Tag mixed into every starting-weight stream ("FIT0").
const uint32_t N_streamTag = 0x46495430u;

[[noreturn]] void _badCall(const char* S_func, const char* S_what)
{
	__halt(S_func, "SYSERR: Invalid call of the pathway fit, %s", S_what);
}

// The layout the arguments must describe; anything else is a caller's error.
void _checkLayout(const char* S_func, const cStdMatrix& M_Y,
	const std::vector<std::vector<int> >& Na_flags, unsigned N_sample,
	const std::vector<unsigned>& Na_family, unsigned N_geneRow,
	const std::vector<std::string>& Sa_comp, const xGeneSetMap& Xm_comp,
	const std::vector<std::vector<int32_t> >& Na_rows)
{
	size_t N_comp = Xm_comp.size();
	size_t N_pheno = M_Y.row();
	if (N_comp == 0)
		_badCall(S_func, "no component");
	if (M_Y.col() != N_sample)
		_badCall(S_func, "phenotype columns differ from the sample count");
	if (Na_flags.size() != N_pheno || Na_family.size() != N_pheno)
		_badCall(S_func, "flags and family codes must be given per phenotype");
	if (Sa_comp.size() != N_comp || Na_rows.size() != N_comp)
		_badCall(S_func, "component names and row lists must match the component map");
	for (const std::vector<int>& Na_f : Na_flags)
		if (Na_f.size() != N_comp)
			_badCall(S_func, "flags must be given per component");
	for (size_t k = 0; k < N_comp; k++) {
		xGeneSetMap::const_iterator X_it = Xm_comp.find(Sa_comp[k]);
		if (X_it == Xm_comp.end() || X_it->second.size() != Na_rows[k].size())
			_badCall(S_func, "component names and row lists must match the component map");
		for (int32_t N_r : Na_rows[k])
			if (N_r < 0 || (unsigned)N_r >= N_geneRow)
				_badCall(S_func, "a component row lies outside the gene matrix");
		bool B_flagged = false;
		for (size_t j = 0; j < N_pheno; j++)
			if (Na_flags[j][k] != 0)
				B_flagged = true;
		if (!B_flagged)
			_badCall(S_func, "a component is flagged for no phenotype");
	}
}

// eta + (y - mu) / m into z.
void _workingResponse(const double* Ra_eta, const double* Ra_y, const double* Ra_mu,
	const double* Ra_div, double* Ra_z, unsigned N)
{
	for (unsigned s = 0; s < N; s++)
		Ra_z[s] = Ra_eta[s] + (Ra_y[s] - Ra_mu[s]) / Ra_div[s];
}

// y[s] = x[s] d[s]: a row of the design weighted by the working weights,
// once per gene of every component in every iteration. A function of its
// own so that its short loop keeps one place (see KD_HOT_KERNEL).
KD_HOT_KERNEL
void _scaleRow(double* Ra_y, const double* Ra_x, const double* Ra_d, unsigned N)
{
	for (unsigned s = 0; s < N; s++)
		Ra_y[s] = Ra_x[s] * Ra_d[s];
}

// The partial residual of a component: r[s] = z[s] - b0 - (e[s] - b f[s]).
KD_HOT_KERNEL
void _partialResidual(double* Ra_r, const double* Ra_z, double R_b0, const double* Ra_e,
	double R_b, const double* Ra_f, unsigned N)
{
	for (unsigned s = 0; s < N; s++)
		Ra_r[s] = Ra_z[s] - R_b0 - (Ra_e[s] - R_b * Ra_f[s]);
}

// e[s] += b (f[s] - old[s]): the linear predictor after a component's new
// scores.
KD_HOT_KERNEL
void _etaShift(double* Ra_e, double R_b, const double* Ra_f, const double* Ra_old, unsigned N)
{
	for (unsigned s = 0; s < N; s++)
		Ra_e[s] += R_b * (Ra_f[s] - Ra_old[s]);
}

// y[s] += sum over q of w[q] x_q[s], the terms added in q order for every
// s; four rows per sweep over y. With B_set, y's old values are not read: y
// becomes the sum started from 0 (the same values, as 0 + t is t).
KD_HOT_KERNEL
void _axpyRowsSse2(double* Ra_y, const double* const* Ra_x, const double* Ra_w, size_t n,
	size_t N, bool B_set)
{
	size_t q = 0;
	if (B_set) {
		if (n == 0) {
			for (size_t s = 0; s < N; s++)
				Ra_y[s] = 0.0;
			return;
		}
		const double* Ra_x0 = Ra_x[0];
		const double R_w0 = Ra_w[0];
		for (size_t s = 0; s < N; s++)
			Ra_y[s] = 0.0 + R_w0 * Ra_x0[s];
		q = 1;
	}
	for (; q + 4 <= n; q += 4) {
		const double* Ra_x0 = Ra_x[q];
		const double* Ra_x1 = Ra_x[q + 1];
		const double* Ra_x2 = Ra_x[q + 2];
		const double* Ra_x3 = Ra_x[q + 3];
		const __m128d X_w0 = _mm_set1_pd(Ra_w[q]), X_w1 = _mm_set1_pd(Ra_w[q + 1]);
		const __m128d X_w2 = _mm_set1_pd(Ra_w[q + 2]), X_w3 = _mm_set1_pd(Ra_w[q + 3]);
		size_t s = 0;
		for (; s + 2 <= N; s += 2) {
			__m128d X_f = _mm_loadu_pd(Ra_y + s);
			X_f = _mm_add_pd(X_f, _mm_mul_pd(X_w0, _mm_loadu_pd(Ra_x0 + s)));
			X_f = _mm_add_pd(X_f, _mm_mul_pd(X_w1, _mm_loadu_pd(Ra_x1 + s)));
			X_f = _mm_add_pd(X_f, _mm_mul_pd(X_w2, _mm_loadu_pd(Ra_x2 + s)));
			X_f = _mm_add_pd(X_f, _mm_mul_pd(X_w3, _mm_loadu_pd(Ra_x3 + s)));
			_mm_storeu_pd(Ra_y + s, X_f);
		}
		for (; s < N; s++) {
			double R_f = Ra_y[s];
			R_f += Ra_w[q] * Ra_x0[s];
			R_f += Ra_w[q + 1] * Ra_x1[s];
			R_f += Ra_w[q + 2] * Ra_x2[s];
			R_f += Ra_w[q + 3] * Ra_x3[s];
			Ra_y[s] = R_f;
		}
	}
	for (; q < n; q++)
		for (size_t s = 0; s < N; s++)
			Ra_y[s] += Ra_w[q] * Ra_x[q][s];
}

// y[s] += sum over q of w[q] x_q[s] as _axpyRowsSse2 sums it, on the widest
// registers the processor has.
void _axpyRows(double* Ra_y, const double* const* Ra_x, const double* Ra_w, size_t n, size_t N,
	bool B_set = false);

// Row pointers and weights of one component, kept by the fit so that the
// score needs no allocation once they have grown to the largest component.
struct xScoreScratch {
	std::vector<const double*> Ra_x;
};

// Score of a component: sum over its rows r (in list order) of w_r X[r],
// Ra_w holding the weights of its rows in that order.
void _score(const double* Ra_w, const std::vector<int32_t>& Na_k, const double* const* Ra_X,
	unsigned N, double* Ra_f, xScoreScratch& X_s)
{
	const size_t n_k = Na_k.size();
	X_s.Ra_x.resize(n_k);
	for (size_t q = 0; q < n_k; q++)
		X_s.Ra_x[q] = Ra_X[Na_k[q]];
	_axpyRows(Ra_f, X_s.Ra_x.data(), Ra_w, n_k, N, true);
}

// Sum over s of a[s] b[s]: two SSE2 lanes (even and odd s) added at the
// end, then the odd tail. The order is fixed, so the result depends only on
// the inputs.
inline double _dot(const double* Ra_a, const double* Ra_b, unsigned N)
{
	__m128d X_acc0 = _mm_setzero_pd(), X_acc1 = _mm_setzero_pd();
	unsigned s = 0;
	for (; s + 4 <= N; s += 4) {
		X_acc0 = _mm_add_pd(X_acc0, _mm_mul_pd(_mm_loadu_pd(Ra_a + s), _mm_loadu_pd(Ra_b + s)));
		X_acc1 = _mm_add_pd(X_acc1,
			_mm_mul_pd(_mm_loadu_pd(Ra_a + s + 2), _mm_loadu_pd(Ra_b + s + 2)));
	}
	X_acc0 = _mm_add_pd(X_acc0, X_acc1);
	double Ra_l[2];
	_mm_storeu_pd(Ra_l, X_acc0);
	double R_sum = Ra_l[0] + Ra_l[1];
	for (; s < N; s++)
		R_sum += Ra_a[s] * Ra_b[s];
	return R_sum;
}

// out[a] = _dot(rows[a], v) for n rows, two rows per sweep over v (each
// entry summed exactly as _dot sums it).
KD_HOT_KERNEL
void _dotsSse2(const double* const* Ra_rows, unsigned n, const double* Ra_v, unsigned N,
	double* Ra_out)
{
	unsigned a = 0;
	for (; a + 2 <= n; a += 2) {
		const double* Ra_x0 = Ra_rows[a];
		const double* Ra_x1 = Ra_rows[a + 1];
		__m128d X_0a = _mm_setzero_pd(), X_0b = _mm_setzero_pd();
		__m128d X_1a = _mm_setzero_pd(), X_1b = _mm_setzero_pd();
		unsigned s = 0;
		for (; s + 4 <= N; s += 4) {
			__m128d X_va = _mm_loadu_pd(Ra_v + s), X_vb = _mm_loadu_pd(Ra_v + s + 2);
			X_0a = _mm_add_pd(X_0a, _mm_mul_pd(_mm_loadu_pd(Ra_x0 + s), X_va));
			X_0b = _mm_add_pd(X_0b, _mm_mul_pd(_mm_loadu_pd(Ra_x0 + s + 2), X_vb));
			X_1a = _mm_add_pd(X_1a, _mm_mul_pd(_mm_loadu_pd(Ra_x1 + s), X_va));
			X_1b = _mm_add_pd(X_1b, _mm_mul_pd(_mm_loadu_pd(Ra_x1 + s + 2), X_vb));
		}
		double Ra_t[2];
		_mm_storeu_pd(Ra_t, _mm_add_pd(X_0a, X_0b));
		double R_0 = Ra_t[0] + Ra_t[1];
		_mm_storeu_pd(Ra_t, _mm_add_pd(X_1a, X_1b));
		double R_1 = Ra_t[0] + Ra_t[1];
		for (; s < N; s++) {
			R_0 += Ra_x0[s] * Ra_v[s];
			R_1 += Ra_x1[s] * Ra_v[s];
		}
		Ra_out[a] = R_0;
		Ra_out[a + 1] = R_1;
	}
	for (; a < n; a++)
		Ra_out[a] = _dot(Ra_rows[a], Ra_v, N);
}

// Partial products of two rows over [s0, s1): two SSE2 lanes (even and odd
// positions) for each of the two halves of every group of four, added at
// the end, then the tail of the range.
inline double _finish(__m128d X_a, __m128d X_b, const double* Ra_x, const double* Ra_y,
	unsigned s, unsigned s1)
{
	double Ra_t[2];
	_mm_storeu_pd(Ra_t, _mm_add_pd(X_a, X_b));
	double R_sum = Ra_t[0] + Ra_t[1];
	for (; s < s1; s++)
		R_sum += Ra_x[s] * Ra_y[s];
	return R_sum;
}

// Lower triangle of L R' (rows x rows): out[a][b] = sum over s of L[a][s]
// R[b][s] for b <= a. The columns are taken in blocks of N_block, and a
// block's partial product (summed as _dot sums) is added to the entry, so
// every entry has one fixed order and the rows of a block stay in cache;
// inside a block two rows of L meet two rows of R, so that every load serves
// two products.
// Only rows a0 <= a < a1 of the result are made (a0 even, a1 even or the
// row count): rows are paired from 0 whatever the range, so each entry is
// summed the same way for any split of the rows.
KD_HOT_KERNEL
void _gramLowerSse2(const double* const* Ra_L, const double* const* Ra_R, unsigned N,
	double** Ra_out, unsigned a0, unsigned a1)
{
	const unsigned N_block = 512;
	for (unsigned a = a0; a < a1; a++)
		for (unsigned b = 0; b <= a; b++)
			Ra_out[a][b] = 0.0;
	for (unsigned s0 = 0; s0 < N; s0 += N_block) {
		const unsigned s1 = std::min(N, s0 + N_block);
		unsigned a = a0;
		for (; a + 2 <= a1; a += 2) {
			const double* Ra_l0 = Ra_L[a];
			const double* Ra_l1 = Ra_L[a + 1];
			for (unsigned b = 0; b <= a; b += 2) {
				const double* Ra_r0 = Ra_R[b];
				const double* Ra_r1 = Ra_R[b + 1];
				__m128d X_00a = _mm_setzero_pd(), X_00b = _mm_setzero_pd();
				__m128d X_01a = _mm_setzero_pd(), X_01b = _mm_setzero_pd();
				__m128d X_10a = _mm_setzero_pd(), X_10b = _mm_setzero_pd();
				__m128d X_11a = _mm_setzero_pd(), X_11b = _mm_setzero_pd();
				unsigned s = s0;
				for (; s + 4 <= s1; s += 4) {
					__m128d X_l0a = _mm_loadu_pd(Ra_l0 + s), X_l0b = _mm_loadu_pd(Ra_l0 + s + 2);
					__m128d X_l1a = _mm_loadu_pd(Ra_l1 + s), X_l1b = _mm_loadu_pd(Ra_l1 + s + 2);
					__m128d X_r0a = _mm_loadu_pd(Ra_r0 + s), X_r0b = _mm_loadu_pd(Ra_r0 + s + 2);
					__m128d X_r1a = _mm_loadu_pd(Ra_r1 + s), X_r1b = _mm_loadu_pd(Ra_r1 + s + 2);
					X_00a = _mm_add_pd(X_00a, _mm_mul_pd(X_l0a, X_r0a));
					X_00b = _mm_add_pd(X_00b, _mm_mul_pd(X_l0b, X_r0b));
					X_01a = _mm_add_pd(X_01a, _mm_mul_pd(X_l0a, X_r1a));
					X_01b = _mm_add_pd(X_01b, _mm_mul_pd(X_l0b, X_r1b));
					X_10a = _mm_add_pd(X_10a, _mm_mul_pd(X_l1a, X_r0a));
					X_10b = _mm_add_pd(X_10b, _mm_mul_pd(X_l1b, X_r0b));
					X_11a = _mm_add_pd(X_11a, _mm_mul_pd(X_l1a, X_r1a));
					X_11b = _mm_add_pd(X_11b, _mm_mul_pd(X_l1b, X_r1b));
				}
				Ra_out[a][b] += _finish(X_00a, X_00b, Ra_l0, Ra_r0, s, s1);
				// (a, a + 1) lies above the diagonal and is not written
				if (b + 1 <= a)
					Ra_out[a][b + 1] += _finish(X_01a, X_01b, Ra_l0, Ra_r1, s, s1);
				Ra_out[a + 1][b] += _finish(X_10a, X_10b, Ra_l1, Ra_r0, s, s1);
				Ra_out[a + 1][b + 1] += _finish(X_11a, X_11b, Ra_l1, Ra_r1, s, s1);
			}
		}
		for (; a < a1; a++)
			for (unsigned b = 0; b <= a; b++)
				Ra_out[a][b] += _dot(Ra_L[a] + s0, Ra_R[b] + s0, s1 - s0);
	}
}

// The same kernels on 256-bit registers, for processors with AVX2. Every
// sum is formed in the very order of the SSE2 kernel (a 256-bit lane holds
// what two 128-bit accumulators hold, and is reduced as they are), so the
// results are the same bits on either path.
bool _haveAvx2()
{
	return simdAvx2();
}

KD_HOT_KERNEL
__attribute__((target("avx2"))) void _axpyRowsAvx2(double* Ra_y, const double* const* Ra_x,
	const double* Ra_w, size_t n, size_t N, bool B_set)
{
	// Eight rows per sweep over y, each row's line fetched a kilobyte ahead
	// (as the 512-bit kernel does); every y[s] the sum in q order
	const size_t N_ahead = 128;
	size_t q = 0;
	if (B_set) {
		if (n == 0) {
			for (size_t s = 0; s < N; s++)
				Ra_y[s] = 0.0;
			return;
		}
		const double* Ra_x0 = Ra_x[0];
		const double R_w0 = Ra_w[0];
		const __m256d X_w0 = _mm256_set1_pd(R_w0), X_0 = _mm256_setzero_pd();
		size_t s = 0;
		for (; s + 4 <= N; s += 4)
			_mm256_storeu_pd(Ra_y + s,
				_mm256_add_pd(X_0, _mm256_mul_pd(X_w0, _mm256_loadu_pd(Ra_x0 + s))));
		for (; s < N; s++)
			Ra_y[s] = 0.0 + R_w0 * Ra_x0[s];
		q = 1;
	}
	while (q < n) {
		const size_t m = std::min<size_t>(8, n - q);
		const double* Ra_r[8];
		__m256d X_w[8];
		for (unsigned i = 0; i < m; i++) {
			Ra_r[i] = Ra_x[q + i];
			X_w[i] = _mm256_set1_pd(Ra_w[q + i]);
		}
		size_t s = 0;
		if (m == 8) {
			for (; s + 4 <= N; s += 4) {
				__m256d X_f = _mm256_loadu_pd(Ra_y + s);
#pragma GCC unroll 8
				for (unsigned i = 0; i < 8; i++) {
					if (!(s & 4))
						_mm_prefetch((const char*)(Ra_r[i] + s + N_ahead), _MM_HINT_T0);
					X_f = _mm256_add_pd(X_f, _mm256_mul_pd(X_w[i], _mm256_loadu_pd(Ra_r[i] + s)));
				}
				_mm256_storeu_pd(Ra_y + s, X_f);
			}
		} else {
			for (; s + 4 <= N; s += 4) {
				__m256d X_f = _mm256_loadu_pd(Ra_y + s);
				for (unsigned i = 0; i < m; i++) {
					if (!(s & 4))
						_mm_prefetch((const char*)(Ra_r[i] + s + N_ahead), _MM_HINT_T0);
					X_f = _mm256_add_pd(X_f, _mm256_mul_pd(X_w[i], _mm256_loadu_pd(Ra_r[i] + s)));
				}
				_mm256_storeu_pd(Ra_y + s, X_f);
			}
		}
		for (; s < N; s++) {
			double R_f = Ra_y[s];
			for (unsigned i = 0; i < m; i++)
				R_f += Ra_w[q + i] * Ra_r[i][s];
			Ra_y[s] = R_f;
		}
		q += m;
	}
}

// The sum of the four lanes of an accumulator over positions s mod 4, as
// _dot adds its two 128-bit accumulators, then the tail from s to N.
__attribute__((target("avx2"))) inline double _finishAvx2(__m256d X_acc, const double* Ra_a,
	const double* Ra_b, unsigned s, unsigned N)
{
	double Ra_t[2];
	_mm_storeu_pd(Ra_t, _mm_add_pd(_mm256_castpd256_pd128(X_acc), _mm256_extractf128_pd(X_acc, 1)));
	double R_sum = Ra_t[0] + Ra_t[1];
	for (; s < N; s++)
		R_sum += Ra_a[s] * Ra_b[s];
	return R_sum;
}

// out[a] = _dot(rows[a], v), four rows per sweep over v.
KD_HOT_KERNEL
__attribute__((target("avx2"))) void _dotsAvx2(const double* const* Ra_rows, unsigned n,
	const double* Ra_v, unsigned N, double* Ra_out)
{
	unsigned a = 0;
	for (; a + 4 <= n; a += 4) {
		const double* Ra_x0 = Ra_rows[a];
		const double* Ra_x1 = Ra_rows[a + 1];
		const double* Ra_x2 = Ra_rows[a + 2];
		const double* Ra_x3 = Ra_rows[a + 3];
		__m256d X_0 = _mm256_setzero_pd(), X_1 = _mm256_setzero_pd();
		__m256d X_2 = _mm256_setzero_pd(), X_3 = _mm256_setzero_pd();
		unsigned s = 0;
		for (; s + 4 <= N; s += 4) {
			const __m256d X_v = _mm256_loadu_pd(Ra_v + s);
			X_0 = _mm256_add_pd(X_0, _mm256_mul_pd(_mm256_loadu_pd(Ra_x0 + s), X_v));
			X_1 = _mm256_add_pd(X_1, _mm256_mul_pd(_mm256_loadu_pd(Ra_x1 + s), X_v));
			X_2 = _mm256_add_pd(X_2, _mm256_mul_pd(_mm256_loadu_pd(Ra_x2 + s), X_v));
			X_3 = _mm256_add_pd(X_3, _mm256_mul_pd(_mm256_loadu_pd(Ra_x3 + s), X_v));
		}
		Ra_out[a] = _finishAvx2(X_0, Ra_x0, Ra_v, s, N);
		Ra_out[a + 1] = _finishAvx2(X_1, Ra_x1, Ra_v, s, N);
		Ra_out[a + 2] = _finishAvx2(X_2, Ra_x2, Ra_v, s, N);
		Ra_out[a + 3] = _finishAvx2(X_3, Ra_x3, Ra_v, s, N);
	}
	for (; a < n; a++) {
		const double* Ra_x0 = Ra_rows[a];
		__m256d X_0 = _mm256_setzero_pd();
		unsigned s = 0;
		for (; s + 4 <= N; s += 4)
			X_0 = _mm256_add_pd(X_0,
				_mm256_mul_pd(_mm256_loadu_pd(Ra_x0 + s), _mm256_loadu_pd(Ra_v + s)));
		Ra_out[a] = _finishAvx2(X_0, Ra_x0, Ra_v, s, N);
	}
}

// _gramLower's blocks, two rows of L against two rows of R per sweep.
KD_HOT_KERNEL
__attribute__((target("avx2"))) void _gramLowerAvx2(const double* const* Ra_L,
	const double* const* Ra_R, unsigned N, double** Ra_out, unsigned a0, unsigned a1)
{
	const unsigned N_block = 512;
	for (unsigned a = a0; a < a1; a++)
		for (unsigned b = 0; b <= a; b++)
			Ra_out[a][b] = 0.0;
	for (unsigned s0 = 0; s0 < N; s0 += N_block) {
		const unsigned s1 = std::min(N, s0 + N_block);
		unsigned a = a0;
		for (; a + 2 <= a1; a += 2) {
			const double* Ra_l0 = Ra_L[a];
			const double* Ra_l1 = Ra_L[a + 1];
			for (unsigned b = 0; b <= a; b += 2) {
				const double* Ra_r0 = Ra_R[b];
				const double* Ra_r1 = Ra_R[b + 1];
				__m256d X_00 = _mm256_setzero_pd(), X_01 = _mm256_setzero_pd();
				__m256d X_10 = _mm256_setzero_pd(), X_11 = _mm256_setzero_pd();
				unsigned s = s0;
				for (; s + 4 <= s1; s += 4) {
					const __m256d X_l0 = _mm256_loadu_pd(Ra_l0 + s), X_l1 = _mm256_loadu_pd(Ra_l1 + s);
					const __m256d X_r0 = _mm256_loadu_pd(Ra_r0 + s), X_r1 = _mm256_loadu_pd(Ra_r1 + s);
					X_00 = _mm256_add_pd(X_00, _mm256_mul_pd(X_l0, X_r0));
					X_01 = _mm256_add_pd(X_01, _mm256_mul_pd(X_l0, X_r1));
					X_10 = _mm256_add_pd(X_10, _mm256_mul_pd(X_l1, X_r0));
					X_11 = _mm256_add_pd(X_11, _mm256_mul_pd(X_l1, X_r1));
				}
				Ra_out[a][b] += _finishAvx2(X_00, Ra_l0, Ra_r0, s, s1);
				if (b + 1 <= a)
					Ra_out[a][b + 1] += _finishAvx2(X_01, Ra_l0, Ra_r1, s, s1);
				Ra_out[a + 1][b] += _finishAvx2(X_10, Ra_l1, Ra_r0, s, s1);
				Ra_out[a + 1][b + 1] += _finishAvx2(X_11, Ra_l1, Ra_r1, s, s1);
			}
		}
		for (; a < a1; a++)
			for (unsigned b = 0; b <= a; b++)
				Ra_out[a][b] += _dot(Ra_L[a] + s0, Ra_R[b] + s0, s1 - s0);
	}
}

bool _haveAvx512()
{
	return simdAvx512();
}

// _axpyRows on 512-bit registers, eight rows per sweep over y (every y[s]
// still the sum in q order, so the same bits). The rows are long and come
// from memory: each sweep fetches the lines a kilobyte ahead in all eight,
// so that the next lines are on their way while these are summed (the
// processor's own prefetch stops at every page boundary of every row).
KD_HOT_KERNEL
__attribute__((target("avx512f"))) void _axpyRowsAvx512(double* Ra_y, const double* const* Ra_x,
	const double* Ra_w, size_t n, size_t N, bool B_set)
{
	const size_t N_ahead = 128;
	size_t q = 0;
	if (B_set) {
		if (n == 0) {
			for (size_t s = 0; s < N; s++)
				Ra_y[s] = 0.0;
			return;
		}
		const double* Ra_x0 = Ra_x[0];
		const double R_w0 = Ra_w[0];
		const __m512d X_w0 = _mm512_set1_pd(R_w0), X_0 = _mm512_setzero_pd();
		size_t s = 0;
		for (; s + 8 <= N; s += 8) {
			_mm_prefetch((const char*)(Ra_x0 + s + N_ahead), _MM_HINT_T0);
			_mm512_storeu_pd(Ra_y + s,
				_mm512_add_pd(X_0, _mm512_mul_pd(X_w0, _mm512_loadu_pd(Ra_x0 + s))));
		}
		for (; s < N; s++)
			Ra_y[s] = 0.0 + R_w0 * Ra_x0[s];
		q = 1;
	}
	for (; q + 8 <= n; q += 8) {
		const double* Ra_r[8];
		__m512d X_w[8];
		for (unsigned i = 0; i < 8; i++) {
			Ra_r[i] = Ra_x[q + i];
			X_w[i] = _mm512_set1_pd(Ra_w[q + i]);
		}
		size_t s = 0;
		for (; s + 8 <= N; s += 8) {
			__m512d X_f = _mm512_loadu_pd(Ra_y + s);
#pragma GCC unroll 8
			for (unsigned i = 0; i < 8; i++) {
				_mm_prefetch((const char*)(Ra_r[i] + s + N_ahead), _MM_HINT_T0);
				X_f = _mm512_add_pd(X_f, _mm512_mul_pd(X_w[i], _mm512_loadu_pd(Ra_r[i] + s)));
			}
			_mm512_storeu_pd(Ra_y + s, X_f);
		}
		for (; s < N; s++) {
			double R_f = Ra_y[s];
			for (unsigned i = 0; i < 8; i++)
				R_f += Ra_w[q + i] * Ra_r[i][s];
			Ra_y[s] = R_f;
		}
	}
	// The last rows, up to seven, in one sweep
	const size_t m = n - q;
	if (m > 0) {
		const double* Ra_r[8];
		__m512d X_w[8];
		for (unsigned i = 0; i < m; i++) {
			Ra_r[i] = Ra_x[q + i];
			X_w[i] = _mm512_set1_pd(Ra_w[q + i]);
		}
		size_t s = 0;
		for (; s + 8 <= N; s += 8) {
			__m512d X_f = _mm512_loadu_pd(Ra_y + s);
			for (unsigned i = 0; i < m; i++) {
				_mm_prefetch((const char*)(Ra_r[i] + s + N_ahead), _MM_HINT_T0);
				X_f = _mm512_add_pd(X_f, _mm512_mul_pd(X_w[i], _mm512_loadu_pd(Ra_r[i] + s)));
			}
			_mm512_storeu_pd(Ra_y + s, X_f);
		}
		for (; s < N; s++) {
			double R_f = Ra_y[s];
			for (unsigned i = 0; i < m; i++)
				R_f += Ra_w[q + i] * Ra_r[i][s];
			Ra_y[s] = R_f;
		}
	}
}

// One sweep of _axpyMoveAvx512 over M rows: y[s] (0 when B_first) plus the
// M terms in row order; then, when B_last, e[s] += b (y[s] - v[s]) and
// v[s] = y[s] in place of storing y.
template <unsigned M>
KD_HOT_KERNEL
__attribute__((target("avx512f"))) void _axpyMoveSweep(double* Ra_y, const double* const* Ra_x,
	const double* Ra_w, size_t N, bool B_first, bool B_last, double* Ra_e, double* Ra_v,
	double R_b)
{
	const size_t N_ahead = 128;
	const double* Ra_r[M];
	__m512d X_w[M];
	for (unsigned i = 0; i < M; i++) {
		Ra_r[i] = Ra_x[i];
		X_w[i] = _mm512_set1_pd(Ra_w[i]);
	}
	const __m512d X_b = _mm512_set1_pd(R_b);
	size_t s = 0;
	for (; s + 8 <= N; s += 8) {
		__m512d X_f = B_first ? _mm512_setzero_pd() : _mm512_loadu_pd(Ra_y + s);
#pragma GCC unroll 8
		for (unsigned i = 0; i < M; i++) {
			_mm_prefetch((const char*)(Ra_r[i] + s + N_ahead), _MM_HINT_T0);
			X_f = _mm512_add_pd(X_f, _mm512_mul_pd(X_w[i], _mm512_loadu_pd(Ra_r[i] + s)));
		}
		if (B_last) {
			const __m512d X_t = _mm512_mul_pd(X_b, _mm512_sub_pd(X_f, _mm512_loadu_pd(Ra_v + s)));
			_mm512_storeu_pd(Ra_e + s, _mm512_add_pd(_mm512_loadu_pd(Ra_e + s), X_t));
			_mm512_storeu_pd(Ra_v + s, X_f);
		} else {
			_mm512_storeu_pd(Ra_y + s, X_f);
		}
	}
	for (; s < N; s++) {
		double R_f = B_first ? 0.0 : Ra_y[s];
		for (unsigned i = 0; i < M; i++)
			R_f += Ra_w[i] * Ra_r[i][s];
		if (B_last) {
			Ra_e[s] += R_b * (R_f - Ra_v[s]);
			Ra_v[s] = R_f;
		} else {
			Ra_y[s] = R_f;
		}
	}
}

// new[s] = sum over q of w[q] x_q[s] (summed as _axpyRows sums it with
// B_set), then e[s] += b (new[s] - v[s]) and v[s] = new[s] (as _moveScore
// does it): the rows eight at a time through the scratch y, the last
// sweep moving e and v at once instead of storing y and reading it again.
KD_HOT_KERNEL
__attribute__((target("avx512f"))) void _axpyMoveAvx512(double* Ra_y, const double* const* Ra_x,
	const double* Ra_w, size_t n, size_t N, double* Ra_e, double* Ra_v, double R_b)
{
	if (n == 0) {
		// new is 0 everywhere
		for (size_t s = 0; s < N; s++) {
			Ra_e[s] += R_b * (0.0 - Ra_v[s]);
			Ra_v[s] = 0.0;
		}
		return;
	}
	for (size_t q = 0; q < n; q += 8) {
		const size_t m = std::min<size_t>(8, n - q);
		const bool B_first = q == 0, B_last = q + m == n;
		switch (m) {
		case 1: _axpyMoveSweep<1>(Ra_y, Ra_x + q, Ra_w + q, N, B_first, B_last, Ra_e, Ra_v, R_b); break;
		case 2: _axpyMoveSweep<2>(Ra_y, Ra_x + q, Ra_w + q, N, B_first, B_last, Ra_e, Ra_v, R_b); break;
		case 3: _axpyMoveSweep<3>(Ra_y, Ra_x + q, Ra_w + q, N, B_first, B_last, Ra_e, Ra_v, R_b); break;
		case 4: _axpyMoveSweep<4>(Ra_y, Ra_x + q, Ra_w + q, N, B_first, B_last, Ra_e, Ra_v, R_b); break;
		case 5: _axpyMoveSweep<5>(Ra_y, Ra_x + q, Ra_w + q, N, B_first, B_last, Ra_e, Ra_v, R_b); break;
		case 6: _axpyMoveSweep<6>(Ra_y, Ra_x + q, Ra_w + q, N, B_first, B_last, Ra_e, Ra_v, R_b); break;
		case 7: _axpyMoveSweep<7>(Ra_y, Ra_x + q, Ra_w + q, N, B_first, B_last, Ra_e, Ra_v, R_b); break;
		default: _axpyMoveSweep<8>(Ra_y, Ra_x + q, Ra_w + q, N, B_first, B_last, Ra_e, Ra_v, R_b); break;
		}
	}
}

// The most fits _axpyMoveGroupAvx512 serves in one sweep
const unsigned N_groupMax = 4;

// The positions s..N of a grouped sweep that fill no whole register, one by
// one in the order of the vector lanes (so the same bits at every width).
template <unsigned M, unsigned F>
inline void _axpyMoveGroupTail(size_t s, double* const* Ra_y, const double* const* Ra_r,
	const double* const* Ra_w, size_t N, bool B_first, bool B_last, double* const* Ra_e,
	double* const* Ra_v, const double* Ra_b)
{
	for (; s < N; s++)
		for (unsigned f = 0; f < F; f++) {
			double R_f = B_first ? 0.0 : Ra_y[f][s];
			for (unsigned i = 0; i < M; i++)
				R_f += Ra_w[f][i] * Ra_r[i][s];
			if (B_last) {
				Ra_e[f][s] += Ra_b[f] * (R_f - Ra_v[f][s]);
				Ra_v[f][s] = R_f;
			} else {
				Ra_y[f][s] = R_f;
			}
		}
}

// _axpyMoveSweep for F fits at once on the same M rows: each row's vector
// is loaded once and serves every fit, each fit's sums formed in the very
// order of its own sweep (so the same bits as F single sweeps).
template <unsigned M, unsigned F>
KD_HOT_KERNEL
__attribute__((target("avx512f"))) void _axpyMoveSweepGroup(double* const* Ra_y,
	const double* const* Ra_x, const double* const* Ra_w, size_t N, bool B_first, bool B_last,
	double* const* Ra_e, double* const* Ra_v, const double* Ra_b)
{
	const size_t N_ahead = 128;
	const double* Ra_r[M];
	// The weights from memory (one broadcast each): the registers hold the
	// F sums and the rows
	double Ra_wf[F][M];
	for (unsigned i = 0; i < M; i++) {
		Ra_r[i] = Ra_x[i];
		for (unsigned f = 0; f < F; f++)
			Ra_wf[f][i] = Ra_w[f][i];
	}
	size_t s = 0;
	for (; s + 8 <= N; s += 8) {
		__m512d X_f[F];
		for (unsigned f = 0; f < F; f++)
			X_f[f] = B_first ? _mm512_setzero_pd() : _mm512_loadu_pd(Ra_y[f] + s);
#pragma GCC unroll 8
		for (unsigned i = 0; i < M; i++) {
			_mm_prefetch((const char*)(Ra_r[i] + s + N_ahead), _MM_HINT_T0);
			const __m512d X_x = _mm512_loadu_pd(Ra_r[i] + s);
#pragma GCC unroll 4
			for (unsigned f = 0; f < F; f++)
				X_f[f] = _mm512_add_pd(X_f[f], _mm512_mul_pd(_mm512_set1_pd(Ra_wf[f][i]), X_x));
		}
#pragma GCC unroll 4
		for (unsigned f = 0; f < F; f++) {
			if (B_last) {
				const __m512d X_t = _mm512_mul_pd(_mm512_set1_pd(Ra_b[f]),
					_mm512_sub_pd(X_f[f], _mm512_loadu_pd(Ra_v[f] + s)));
				_mm512_storeu_pd(Ra_e[f] + s, _mm512_add_pd(_mm512_loadu_pd(Ra_e[f] + s), X_t));
				_mm512_storeu_pd(Ra_v[f] + s, X_f[f]);
			} else {
				_mm512_storeu_pd(Ra_y[f] + s, X_f[f]);
			}
		}
	}
	_axpyMoveGroupTail<M, F>(s, Ra_y, Ra_r, Ra_w, N, B_first, B_last, Ra_e, Ra_v, Ra_b);
}

// The blocks of up to eight rows of a grouped sweep, on the registers of
// xWidth: xWidth::sweep<M, F> is the 512-bit or the 256-bit group sweep.
struct x512 {
	template <unsigned M, unsigned F>
	static void sweep(double* const* Ra_y, const double* const* Ra_x, const double* const* Ra_w,
		size_t N, bool B_first, bool B_last, double* const* Ra_e, double* const* Ra_v,
		const double* Ra_b)
	{
		_axpyMoveSweepGroup<M, F>(Ra_y, Ra_x, Ra_w, N, B_first, B_last, Ra_e, Ra_v, Ra_b);
	}
};

template <typename xWidth, unsigned F>
void _axpyMoveGroupOf(double* const* Ra_y, const double* const* Ra_x, const double* const* Ra_w,
	size_t n, size_t N, double* const* Ra_e, double* const* Ra_v, const double* Ra_b)
{
	for (size_t q = 0; q < n; q += 8) {
		const size_t m = std::min<size_t>(8, n - q);
		const bool B_first = q == 0, B_last = Ra_e && q + m == n;
		const double* Ra_wq[F];
		for (unsigned f = 0; f < F; f++)
			Ra_wq[f] = Ra_w[f] + q;
		const double* const* Ra_xq = Ra_x + q;
		switch (m) {
		case 1: xWidth::template sweep<1, F>(Ra_y, Ra_xq, Ra_wq, N, B_first, B_last, Ra_e, Ra_v, Ra_b); break;
		case 2: xWidth::template sweep<2, F>(Ra_y, Ra_xq, Ra_wq, N, B_first, B_last, Ra_e, Ra_v, Ra_b); break;
		case 3: xWidth::template sweep<3, F>(Ra_y, Ra_xq, Ra_wq, N, B_first, B_last, Ra_e, Ra_v, Ra_b); break;
		case 4: xWidth::template sweep<4, F>(Ra_y, Ra_xq, Ra_wq, N, B_first, B_last, Ra_e, Ra_v, Ra_b); break;
		case 5: xWidth::template sweep<5, F>(Ra_y, Ra_xq, Ra_wq, N, B_first, B_last, Ra_e, Ra_v, Ra_b); break;
		case 6: xWidth::template sweep<6, F>(Ra_y, Ra_xq, Ra_wq, N, B_first, B_last, Ra_e, Ra_v, Ra_b); break;
		case 7: xWidth::template sweep<7, F>(Ra_y, Ra_xq, Ra_wq, N, B_first, B_last, Ra_e, Ra_v, Ra_b); break;
		default: xWidth::template sweep<8, F>(Ra_y, Ra_xq, Ra_wq, N, B_first, B_last, Ra_e, Ra_v, Ra_b); break;
		}
	}
}

// F fits (2 to N_groupMax) of _axpyMoveGroupOf.
template <typename xWidth>
void _axpyMoveGroupWidth(unsigned F, double* const* Ra_y, const double* const* Ra_x,
	const double* const* Ra_w, size_t n, size_t N, double* const* Ra_e, double* const* Ra_v,
	const double* Ra_b)
{
	switch (F) {
	case 2: _axpyMoveGroupOf<xWidth, 2>(Ra_y, Ra_x, Ra_w, n, N, Ra_e, Ra_v, Ra_b); break;
	case 3: _axpyMoveGroupOf<xWidth, 3>(Ra_y, Ra_x, Ra_w, n, N, Ra_e, Ra_v, Ra_b); break;
	default: _axpyMoveGroupOf<xWidth, 4>(Ra_y, Ra_x, Ra_w, n, N, Ra_e, Ra_v, Ra_b); break;
	}
}

// _axpyMoveAvx512 for F fits (2 to N_groupMax) on the same n rows (n at
// least 1), each with its scratch, weights, e, v and b. With Ra_e null only
// the sums: y[s] as _axpyRows sets it, for every fit.
void _axpyMoveGroupAvx512(unsigned F, double* const* Ra_y, const double* const* Ra_x,
	const double* const* Ra_w, size_t n, size_t N, double* const* Ra_e, double* const* Ra_v,
	const double* Ra_b)
{
	_axpyMoveGroupWidth<x512>(F, Ra_y, Ra_x, Ra_w, n, N, Ra_e, Ra_v, Ra_b);
}

// The fused and grouped kernels above on 256-bit registers, for processors
// with AVX2 but not AVX-512: every y[s] is still the sum of its terms in row
// order (a sweep's partial sum stored and read back exactly), e and v moved
// as _moveScore moves them, so the same bits on every path.
template <unsigned M>
KD_HOT_KERNEL
__attribute__((target("avx2"))) void _axpyMoveSweepAvx2(double* Ra_y,
	const double* const* Ra_x, const double* Ra_w, size_t N, bool B_first, bool B_last,
	double* Ra_e, double* Ra_v, double R_b)
{
	const size_t N_ahead = 128;
	const double* Ra_r[M];
	__m256d X_w[M];
	for (unsigned i = 0; i < M; i++) {
		Ra_r[i] = Ra_x[i];
		X_w[i] = _mm256_set1_pd(Ra_w[i]);
	}
	const __m256d X_b = _mm256_set1_pd(R_b);
	size_t s = 0;
	for (; s + 4 <= N; s += 4) {
		__m256d X_f = B_first ? _mm256_setzero_pd() : _mm256_loadu_pd(Ra_y + s);
#pragma GCC unroll 8
		for (unsigned i = 0; i < M; i++) {
			// one line of each row in two sweeps
			if (!(s & 4))
				_mm_prefetch((const char*)(Ra_r[i] + s + N_ahead), _MM_HINT_T0);
			X_f = _mm256_add_pd(X_f, _mm256_mul_pd(X_w[i], _mm256_loadu_pd(Ra_r[i] + s)));
		}
		if (B_last) {
			const __m256d X_t = _mm256_mul_pd(X_b, _mm256_sub_pd(X_f, _mm256_loadu_pd(Ra_v + s)));
			_mm256_storeu_pd(Ra_e + s, _mm256_add_pd(_mm256_loadu_pd(Ra_e + s), X_t));
			_mm256_storeu_pd(Ra_v + s, X_f);
		} else {
			_mm256_storeu_pd(Ra_y + s, X_f);
		}
	}
	for (; s < N; s++) {
		double R_f = B_first ? 0.0 : Ra_y[s];
		for (unsigned i = 0; i < M; i++)
			R_f += Ra_w[i] * Ra_r[i][s];
		if (B_last) {
			Ra_e[s] += R_b * (R_f - Ra_v[s]);
			Ra_v[s] = R_f;
		} else {
			Ra_y[s] = R_f;
		}
	}
}

// _axpyMoveAvx512 on 256-bit registers: the rows eight at a time.
KD_HOT_KERNEL
__attribute__((target("avx2"))) void _axpyMoveAvx2(double* Ra_y, const double* const* Ra_x,
	const double* Ra_w, size_t n, size_t N, double* Ra_e, double* Ra_v, double R_b)
{
	if (n == 0) {
		for (size_t s = 0; s < N; s++) {
			Ra_e[s] += R_b * (0.0 - Ra_v[s]);
			Ra_v[s] = 0.0;
		}
		return;
	}
	for (size_t q = 0; q < n; q += 8) {
		const size_t m = std::min<size_t>(8, n - q);
		const bool B_first = q == 0, B_last = q + m == n;
		switch (m) {
		case 1: _axpyMoveSweepAvx2<1>(Ra_y, Ra_x + q, Ra_w + q, N, B_first, B_last, Ra_e, Ra_v, R_b); break;
		case 2: _axpyMoveSweepAvx2<2>(Ra_y, Ra_x + q, Ra_w + q, N, B_first, B_last, Ra_e, Ra_v, R_b); break;
		case 3: _axpyMoveSweepAvx2<3>(Ra_y, Ra_x + q, Ra_w + q, N, B_first, B_last, Ra_e, Ra_v, R_b); break;
		case 4: _axpyMoveSweepAvx2<4>(Ra_y, Ra_x + q, Ra_w + q, N, B_first, B_last, Ra_e, Ra_v, R_b); break;
		case 5: _axpyMoveSweepAvx2<5>(Ra_y, Ra_x + q, Ra_w + q, N, B_first, B_last, Ra_e, Ra_v, R_b); break;
		case 6: _axpyMoveSweepAvx2<6>(Ra_y, Ra_x + q, Ra_w + q, N, B_first, B_last, Ra_e, Ra_v, R_b); break;
		case 7: _axpyMoveSweepAvx2<7>(Ra_y, Ra_x + q, Ra_w + q, N, B_first, B_last, Ra_e, Ra_v, R_b); break;
		default: _axpyMoveSweepAvx2<8>(Ra_y, Ra_x + q, Ra_w + q, N, B_first, B_last, Ra_e, Ra_v, R_b); break;
		}
	}
}

// _axpyMoveSweepGroup on 256-bit registers: F sums of four positions, each
// row's vector loaded once for every fit.
template <unsigned M, unsigned F>
KD_HOT_KERNEL
__attribute__((target("avx2"))) void _axpyMoveSweepGroupAvx2(double* const* Ra_y,
	const double* const* Ra_x, const double* const* Ra_w, size_t N, bool B_first, bool B_last,
	double* const* Ra_e, double* const* Ra_v, const double* Ra_b)
{
	const size_t N_ahead = 128;
	const double* Ra_r[M];
	double Ra_wf[F][M];
	for (unsigned i = 0; i < M; i++) {
		Ra_r[i] = Ra_x[i];
		for (unsigned f = 0; f < F; f++)
			Ra_wf[f][i] = Ra_w[f][i];
	}
	size_t s = 0;
	for (; s + 4 <= N; s += 4) {
		__m256d X_f[F];
		for (unsigned f = 0; f < F; f++)
			X_f[f] = B_first ? _mm256_setzero_pd() : _mm256_loadu_pd(Ra_y[f] + s);
#pragma GCC unroll 8
		for (unsigned i = 0; i < M; i++) {
			if (!(s & 4))
				_mm_prefetch((const char*)(Ra_r[i] + s + N_ahead), _MM_HINT_T0);
			const __m256d X_x = _mm256_loadu_pd(Ra_r[i] + s);
#pragma GCC unroll 4
			for (unsigned f = 0; f < F; f++)
				X_f[f] = _mm256_add_pd(X_f[f], _mm256_mul_pd(_mm256_set1_pd(Ra_wf[f][i]), X_x));
		}
#pragma GCC unroll 4
		for (unsigned f = 0; f < F; f++) {
			if (B_last) {
				const __m256d X_t = _mm256_mul_pd(_mm256_set1_pd(Ra_b[f]),
					_mm256_sub_pd(X_f[f], _mm256_loadu_pd(Ra_v[f] + s)));
				_mm256_storeu_pd(Ra_e[f] + s, _mm256_add_pd(_mm256_loadu_pd(Ra_e[f] + s), X_t));
				_mm256_storeu_pd(Ra_v[f] + s, X_f[f]);
			} else {
				_mm256_storeu_pd(Ra_y[f] + s, X_f[f]);
			}
		}
	}
	_axpyMoveGroupTail<M, F>(s, Ra_y, Ra_r, Ra_w, N, B_first, B_last, Ra_e, Ra_v, Ra_b);
}

struct x256 {
	template <unsigned M, unsigned F>
	static void sweep(double* const* Ra_y, const double* const* Ra_x, const double* const* Ra_w,
		size_t N, bool B_first, bool B_last, double* const* Ra_e, double* const* Ra_v,
		const double* Ra_b)
	{
		_axpyMoveSweepGroupAvx2<M, F>(Ra_y, Ra_x, Ra_w, N, B_first, B_last, Ra_e, Ra_v, Ra_b);
	}
};

// _axpyMoveGroupAvx512's work (same arguments) on the widest registers the
// processor has: 512 or 256 bits. The caller checks _haveAvx2().
void _axpyMoveGroup(unsigned F, double* const* Ra_y, const double* const* Ra_x,
	const double* const* Ra_w, size_t n, size_t N, double* const* Ra_e, double* const* Ra_v,
	const double* Ra_b)
{
	if (_haveAvx512()) {
		_axpyMoveGroupAvx512(F, Ra_y, Ra_x, Ra_w, n, N, Ra_e, Ra_v, Ra_b);
		return;
	}
	_axpyMoveGroupWidth<x256>(F, Ra_y, Ra_x, Ra_w, n, N, Ra_e, Ra_v, Ra_b);
}

void _axpyRows(double* Ra_y, const double* const* Ra_x, const double* Ra_w, size_t n, size_t N,
	bool B_set)
{
	if (_haveAvx512())
		_axpyRowsAvx512(Ra_y, Ra_x, Ra_w, n, N, B_set);
	else if (_haveAvx2())
		_axpyRowsAvx2(Ra_y, Ra_x, Ra_w, n, N, B_set);
	else
		_axpyRowsSse2(Ra_y, Ra_x, Ra_w, n, N, B_set);
}

// e[d] += b (n[d] - v[d]), then v[d] = n[d], for d < D.
void _moveScore(double* Ra_e, double* Ra_v, const double* Ra_n, double R_b, unsigned D)
{
	const __m128d X_b = _mm_set1_pd(R_b);
	unsigned d = 0;
	for (; d + 2 <= D; d += 2) {
		const __m128d X_n = _mm_loadu_pd(Ra_n + d);
		const __m128d X_t = _mm_mul_pd(X_b, _mm_sub_pd(X_n, _mm_loadu_pd(Ra_v + d)));
		_mm_storeu_pd(Ra_e + d, _mm_add_pd(_mm_loadu_pd(Ra_e + d), X_t));
		_mm_storeu_pd(Ra_v + d, X_n);
	}
	for (; d < D; d++) {
		Ra_e[d] += R_b * (Ra_n[d] - Ra_v[d]);
		Ra_v[d] = Ra_n[d];
	}
}

// vb[8 d + i] = v_i[d] for the eight rows v_0 .. v_7 of length D.
KD_HOT_KERNEL
void _interleaveEightScalar(const double* const* Ra_v, unsigned D, double* Ra_vb)
{
	for (unsigned d = 0; d < D; d++)
		for (unsigned i = 0; i < 8; i++)
			Ra_vb[(size_t)d * 8 + i] = Ra_v[i][d];
}

// Unpacks and lane shuffles written with a full mask: the unmasked forms
// start from an undefined register, which some compilers warn of.
__attribute__((target("avx512f"))) inline __m512d _lo(__m512d X_a, __m512d X_b)
{
	return _mm512_mask_unpacklo_pd(X_a, 0xFF, X_a, X_b);
}

__attribute__((target("avx512f"))) inline __m512d _hi(__m512d X_a, __m512d X_b)
{
	return _mm512_mask_unpackhi_pd(X_a, 0xFF, X_a, X_b);
}

template <int N_imm>
__attribute__((target("avx512f"))) inline __m512d _sh(__m512d X_a, __m512d X_b)
{
	return _mm512_mask_shuffle_f64x2(X_a, 0xFF, X_a, X_b, N_imm);
}

// The same by 8 x 8 transposes in registers, the rows fetched a kilobyte
// ahead.
KD_HOT_KERNEL
__attribute__((target("avx512f"))) void _interleaveEightAvx512(const double* const* Ra_v,
	unsigned D, double* Ra_vb)
{
	const unsigned N_ahead = 128;
	unsigned d = 0;
	for (; d + 8 <= D; d += 8) {
		__m512d X_r[8];
		for (unsigned i = 0; i < 8; i++) {
			_mm_prefetch((const char*)(Ra_v[i] + d + N_ahead), _MM_HINT_T0);
			X_r[i] = _mm512_loadu_pd(Ra_v[i] + d);
		}
		// pairs of rows, then pairs of pairs, then the halves
		const __m512d X_t0 = _lo(X_r[0], X_r[1]), X_t1 = _hi(X_r[0], X_r[1]);
		const __m512d X_t2 = _lo(X_r[2], X_r[3]), X_t3 = _hi(X_r[2], X_r[3]);
		const __m512d X_t4 = _lo(X_r[4], X_r[5]), X_t5 = _hi(X_r[4], X_r[5]);
		const __m512d X_t6 = _lo(X_r[6], X_r[7]), X_t7 = _hi(X_r[6], X_r[7]);
		const __m512d X_s0 = _sh<0x88>(X_t0, X_t2), X_s1 = _sh<0xDD>(X_t0, X_t2);
		const __m512d X_s2 = _sh<0x88>(X_t4, X_t6), X_s3 = _sh<0xDD>(X_t4, X_t6);
		const __m512d X_s4 = _sh<0x88>(X_t1, X_t3), X_s5 = _sh<0xDD>(X_t1, X_t3);
		const __m512d X_s6 = _sh<0x88>(X_t5, X_t7), X_s7 = _sh<0xDD>(X_t5, X_t7);
		double* Ra_o = Ra_vb + (size_t)d * 8;
		_mm512_storeu_pd(Ra_o, _sh<0x88>(X_s0, X_s2));
		_mm512_storeu_pd(Ra_o + 8, _sh<0x88>(X_s4, X_s6));
		_mm512_storeu_pd(Ra_o + 16, _sh<0x88>(X_s1, X_s3));
		_mm512_storeu_pd(Ra_o + 24, _sh<0x88>(X_s5, X_s7));
		_mm512_storeu_pd(Ra_o + 32, _sh<0xDD>(X_s0, X_s2));
		_mm512_storeu_pd(Ra_o + 40, _sh<0xDD>(X_s4, X_s6));
		_mm512_storeu_pd(Ra_o + 48, _sh<0xDD>(X_s1, X_s3));
		_mm512_storeu_pd(Ra_o + 56, _sh<0xDD>(X_s5, X_s7));
	}
	for (; d < D; d++)
		for (unsigned i = 0; i < 8; i++)
			Ra_vb[(size_t)d * 8 + i] = Ra_v[i][d];
}

// The same by 4 x 4 transposes of four rows at a time in 256-bit
// registers (rows 0-3 into the low half of each group of eight, rows 4-7
// into the high half).
KD_HOT_KERNEL
__attribute__((target("avx2"))) void _interleaveEightAvx2(const double* const* Ra_v,
	unsigned D, double* Ra_vb)
{
	const unsigned N_ahead = 128;
	unsigned d = 0;
	for (; d + 4 <= D; d += 4) {
		double* Ra_o = Ra_vb + (size_t)d * 8;
		for (unsigned h = 0; h < 8; h += 4) {
			__m256d X_r[4];
			for (unsigned i = 0; i < 4; i++) {
				if (!(d & 4))
					_mm_prefetch((const char*)(Ra_v[h + i] + d + N_ahead), _MM_HINT_T0);
				X_r[i] = _mm256_loadu_pd(Ra_v[h + i] + d);
			}
			// (a0 b0 a2 b2), (a1 b1 a3 b3), (c0 d0 c2 d2), (c1 d1 c3 d3)
			const __m256d X_t0 = _mm256_unpacklo_pd(X_r[0], X_r[1]);
			const __m256d X_t1 = _mm256_unpackhi_pd(X_r[0], X_r[1]);
			const __m256d X_t2 = _mm256_unpacklo_pd(X_r[2], X_r[3]);
			const __m256d X_t3 = _mm256_unpackhi_pd(X_r[2], X_r[3]);
			_mm256_storeu_pd(Ra_o + h, _mm256_permute2f128_pd(X_t0, X_t2, 0x20));
			_mm256_storeu_pd(Ra_o + 8 + h, _mm256_permute2f128_pd(X_t1, X_t3, 0x20));
			_mm256_storeu_pd(Ra_o + 16 + h, _mm256_permute2f128_pd(X_t0, X_t2, 0x31));
			_mm256_storeu_pd(Ra_o + 24 + h, _mm256_permute2f128_pd(X_t1, X_t3, 0x31));
		}
	}
	for (; d < D; d++)
		for (unsigned i = 0; i < 8; i++)
			Ra_vb[(size_t)d * 8 + i] = Ra_v[i][d];
}

void _interleaveEight(const double* const* Ra_v, unsigned D, double* Ra_vb)
{
	if (_haveAvx512())
		_interleaveEightAvx512(Ra_v, D, Ra_vb);
	else if (_haveAvx2())
		_interleaveEightAvx2(Ra_v, D, Ra_vb);
	else
		_interleaveEightScalar(Ra_v, D, Ra_vb);
}

// out[i] = sum over a < n of w[a] vb[8 d[a] + i] for i < 8, each summed
// in the order of a from 0 (as a scalar sum over the memberships).
KD_HOT_KERNEL
void _gatherEightScalar(const uint32_t* Na_d, const double* Ra_w, size_t n, const double* Ra_vb,
	double* Ra_out)
{
	double Ra_acc[8] = { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 };
	for (size_t a = 0; a < n; a++) {
		const double* Ra_v = Ra_vb + (size_t)Na_d[a] * 8;
		const double R_w = Ra_w[a];
		for (unsigned i = 0; i < 8; i++)
			Ra_acc[i] += R_w * Ra_v[i];
	}
	for (unsigned i = 0; i < 8; i++)
		Ra_out[i] = Ra_acc[i];
}

KD_HOT_KERNEL
__attribute__((target("avx512f"))) void _gatherEightAvx512(const uint32_t* Na_d,
	const double* Ra_w, size_t n, const double* Ra_vb, double* Ra_out)
{
	__m512d X_acc = _mm512_setzero_pd();
	for (size_t a = 0; a < n; a++)
		X_acc = _mm512_add_pd(X_acc, _mm512_mul_pd(_mm512_set1_pd(Ra_w[a]),
			_mm512_loadu_pd(Ra_vb + (size_t)Na_d[a] * 8)));
	_mm512_storeu_pd(Ra_out, X_acc);
}

// The same in two 256-bit sums of four lanes.
KD_HOT_KERNEL
__attribute__((target("avx2"))) void _gatherEightAvx2(const uint32_t* Na_d,
	const double* Ra_w, size_t n, const double* Ra_vb, double* Ra_out)
{
	__m256d X_lo = _mm256_setzero_pd(), X_hi = _mm256_setzero_pd();
	for (size_t a = 0; a < n; a++) {
		const __m256d X_w = _mm256_set1_pd(Ra_w[a]);
		const double* Ra_v = Ra_vb + (size_t)Na_d[a] * 8;
		X_lo = _mm256_add_pd(X_lo, _mm256_mul_pd(X_w, _mm256_loadu_pd(Ra_v)));
		X_hi = _mm256_add_pd(X_hi, _mm256_mul_pd(X_w, _mm256_loadu_pd(Ra_v + 4)));
	}
	_mm256_storeu_pd(Ra_out, X_lo);
	_mm256_storeu_pd(Ra_out + 4, X_hi);
}

void _gatherEight(const uint32_t* Na_d, const double* Ra_w, size_t n, const double* Ra_vb,
	double* Ra_out)
{
	if (_haveAvx512())
		_gatherEightAvx512(Na_d, Ra_w, n, Ra_vb, Ra_out);
	else if (_haveAvx2())
		_gatherEightAvx2(Na_d, Ra_w, n, Ra_vb, Ra_out);
	else
		_gatherEightScalar(Na_d, Ra_w, n, Ra_vb, Ra_out);
}

// The new row x'w of a score (into v) and the predictor's move by b times
// its change (into e), Ra_y a scratch row of N: _axpyRows then _moveScore,
// in one sweep over the rows' last eight where the processor allows.
void _axpyMove(double* Ra_y, const double* const* Ra_x, const double* Ra_w, size_t n, unsigned N,
	double* Ra_e, double* Ra_v, double R_b)
{
	if (_haveAvx512()) {
		_axpyMoveAvx512(Ra_y, Ra_x, Ra_w, n, N, Ra_e, Ra_v, R_b);
		return;
	}
	if (_haveAvx2()) {
		_axpyMoveAvx2(Ra_y, Ra_x, Ra_w, n, N, Ra_e, Ra_v, R_b);
		return;
	}
	_axpyRows(Ra_y, Ra_x, Ra_w, n, N, true);
	_moveScore(Ra_e, Ra_v, Ra_y, R_b, N);
}

void _dots(const double* const* Ra_rows, unsigned n, const double* Ra_v, unsigned N,
	double* Ra_out)
{
	if (_haveAvx2())
		_dotsAvx2(Ra_rows, n, Ra_v, N, Ra_out);
	else
		_dotsSse2(Ra_rows, n, Ra_v, N, Ra_out);
}

// Rows a0 <= a < a1 of the lower triangle of L R' (a0 even, a1 even or the
// row count), every entry summed as the whole product sums it.
void _gramLower(const double* const* Ra_L, const double* const* Ra_R, unsigned N,
	double** Ra_out, unsigned a0, unsigned a1)
{
	if (_haveAvx2())
		_gramLowerAvx2(Ra_L, Ra_R, N, Ra_out, a0, a1);
	else
		_gramLowerSse2(Ra_L, Ra_R, N, Ra_out, a0, a1);
}

void _gramLower(const double* const* Ra_L, const double* const* Ra_R, unsigned N_rows,
	unsigned N, double** Ra_out)
{
	_gramLower(Ra_L, Ra_R, N, Ra_out, 0, N_rows);
}

// The pathway step's cross-products of [1; F] for unit working weights from
// the distinct-row cross-products: entry (k+1, l+1) = u_k' C u_l, (k+1, 0) =
// the weighted row sums of component k, (0, 0) = N.
// Ra_wt holds the weights of every membership, component after component,
// those of component k from Na_off[k] on.
void _scoreGram(const xVestralGram& X_g, const double* Ra_wt, const std::vector<size_t>& Na_off,
	const std::vector<std::vector<int32_t> >& Na_rows, unsigned K, unsigned N,
	std::vector<double>& Ra_V, double** Ra_A, xScoreScratch& X_s)
{
	const size_t N_d = X_g.Ra_C.size();
	Ra_V.resize(N_d * K);
	for (unsigned l = 0; l < K; l++) {
		double* Ra_v = Ra_V.data() + (size_t)l * N_d;
		// C is symmetric: its rows are the columns we need
		const size_t n_l = Na_rows[l].size();
		X_s.Ra_x.resize(n_l);
		for (size_t q = 0; q < n_l; q++)
			X_s.Ra_x[q] = X_g.Ra_C[X_g.Na_distinct[Na_rows[l][q]]];
		_axpyRows(Ra_v, X_s.Ra_x.data(), Ra_wt + Na_off[l], n_l, N_d, true);
	}
	Ra_A[0][0] = (double)N;
	for (unsigned k = 0; k < K; k++) {
		const double* Ra_w = Ra_wt + Na_off[k];
		double R_sum = 0.0;
		for (size_t q = 0; q < Na_rows[k].size(); q++)
			R_sum += Ra_w[q] * X_g.Ra_rowSum[X_g.Na_distinct[Na_rows[k][q]]];
		Ra_A[k + 1][0] = R_sum;
	}
	// u_k' (C u_l) for l <= k, a column l at a time so that C u_l stays in
	// cache
	for (unsigned l = 0; l < K; l++) {
		const double* Ra_v = Ra_V.data() + (size_t)l * N_d;
		for (unsigned k = l; k < K; k++) {
			const double* Ra_w = Ra_wt + Na_off[k];
			double R_kl = 0.0;
			for (size_t q = 0; q < Na_rows[k].size(); q++)
				R_kl += Ra_w[q] * Ra_v[X_g.Na_distinct[Na_rows[k][q]]];
			Ra_A[k + 1][l + 1] = R_kl;
		}
	}
}

} // namespace

namespace {

// The work of vestralGram shared by the pool threads: bands of rows of C,
// several per thread, each taken by the next thread free (a thread that
// starts late or is held up by the machine does not hold the others up at
// the end of the pass).
struct xGramJob {
	unsigned N_item;                    // pool threads (first member: the item count)
	const double* const* Ra_rows;       // the distinct rows
	unsigned N_d, N;
	std::vector<unsigned> Na_bound;     // band t holds rows Na_bound[t] .. Na_bound[t+1]-1
	double* const* Ra_C;
	std::vector<double>* Rp_rowSum;
	std::vector<double*> Ra_out;        // the rows of C
	std::atomic<unsigned> N_next{ 0 };  // bands taken in the current pass
};

// Band boundaries of equal work for the lower triangle (rows cost in
// proportion to their index), at even rows so that the row pairs of the
// kernel are those of the whole product.
std::vector<unsigned> _gramBands(unsigned N_d, unsigned N_band)
{
	std::vector<unsigned> Na(N_band + 1, N_d);
	Na[0] = 0;
	for (unsigned t = 1; t < N_band; t++) {
		unsigned a = (unsigned)((double)N_d * std::sqrt((double)t / (double)N_band));
		a &= ~1u;
		Na[t] = std::max(Na[t - 1], std::min(a, N_d));
	}
	return Na;
}

// Rows of one band: storage, the lower triangle and the row sums.
void _gramBandLower(xGramJob& X, unsigned t)
{
	const unsigned a0 = X.Na_bound[t], a1 = X.Na_bound[t + 1];
	for (unsigned a = a0; a < a1; a++) {
		X.Ra_out[a] = X.Ra_C[a];
		double R_sum = 0.0;
		for (unsigned s = 0; s < X.N; s++)
			R_sum += X.Ra_rows[a][s];
		(*X.Rp_rowSum)[a] = R_sum;
	}
	_gramLower(X.Ra_rows, X.Ra_rows, X.N, X.Ra_out.data(), a0, a1);
}

// The upper triangle of one band's rows from the lower triangle of the rows
// below (all made by then).
void _gramBandUpper(xGramJob& X, unsigned t)
{
	double* const* Ra_C = X.Ra_C;
	for (unsigned a = X.Na_bound[t]; a < X.Na_bound[t + 1]; a++) {
		double* Ra_c = Ra_C[a];
		for (unsigned b = a + 1; b < X.N_d; b++)
			Ra_c[b] = Ra_C[b][a];
	}
}

// Bands of the lower triangle are taken from the last (the rows of most
// entries) down, so that the small ones fill the end of the pass
int _thrGramLower(int /*N_idx*/, void* Vp_shared, void* /*Vp_slot*/, void* /*Vp_result*/)
{
	xGramJob& X = *(xGramJob*)Vp_shared;
	const unsigned N_band = (unsigned)X.Na_bound.size() - 1;
	for (unsigned i; (i = X.N_next.fetch_add(1)) < N_band;)
		_gramBandLower(X, N_band - 1 - i);
	return 0;
}

// The upper triangle's rows cost the more the lower their index: bands
// from the first up
int _thrGramUpper(int /*N_idx*/, void* Vp_shared, void* /*Vp_slot*/, void* /*Vp_result*/)
{
	xGramJob& X = *(xGramJob*)Vp_shared;
	const unsigned N_band = (unsigned)X.Na_bound.size() - 1;
	for (unsigned t; (t = X.N_next.fetch_add(1)) < N_band;)
		_gramBandUpper(X, t);
	return 0;
}

} // namespace

void xVestralGram::xFree::operator()(double* Rp) const
{
	std::free(Rp);
}

bool vestralGram(const cStdMatrix& M_X, xVestralGram& X_out, unsigned N_maxDistinct,
	bool B_pool)
{
	const unsigned N_row = M_X.row(), N = M_X.col();
	const double* const* Ra_X = M_X.get();
	std::map<const double*, uint32_t> Xm_idx;
	std::vector<const double*> Ra_rows;
	std::vector<uint32_t> Na_distinct(N_row);
	for (unsigned r = 0; r < N_row; r++) {
		auto X_ins = Xm_idx.emplace(Ra_X[r], (uint32_t)Ra_rows.size());
		if (X_ins.second)
			Ra_rows.push_back(Ra_X[r]);
		Na_distinct[r] = X_ins.first->second;
	}
	const unsigned N_d = (unsigned)Ra_rows.size();
	if (N_d > N_maxDistinct)
		return false;
	X_out.Na_distinct.swap(Na_distinct);
	// One block, rows of whole cache lines, huge pages asked for; every
	// entry is written below, so the block is not cleared first
	const size_t N_huge = (size_t)2 << 20;
	const size_t N_stride = ((size_t)N_d + 7) & ~(size_t)7;
	const size_t N_bytes = std::max<size_t>(1, (N_stride * N_d * sizeof(double) + N_huge - 1) / N_huge) * N_huge;
	double* Rp_block = (double*)std::aligned_alloc(N_huge, N_bytes);
	if (!Rp_block)
		__halt_format("vestralGram", FAIL_MEMALLOC_W_SYSMSG,
			N_bytes > (size_t)INT_MAX ? INT_MAX : (int)N_bytes, "analyses/pathway/vestral_fit",
			__LINE__, strerror(ENOMEM));
	X_out.Rp_block.reset(Rp_block);
#ifdef MADV_HUGEPAGE
	madvise(Rp_block, N_bytes, MADV_HUGEPAGE);
#endif
	X_out.Ra_C.resize(N_d);
	for (unsigned a = 0; a < N_d; a++)
		X_out.Ra_C[a] = Rp_block + a * N_stride;
	X_out.Ra_rowSum.assign(N_d, 0.0);

	// Bands of rows, eight per pool thread (the rows are filled, and their
	// pages touched, by the thread that computes them); the entries do not
	// depend on the banding
	const int N_pool = B_pool ? WORKER()->getThreadCount() : 0;
	xGramJob X;
	X.N_item = N_pool > 1 ? (unsigned)N_pool : 1;
	X.Ra_rows = Ra_rows.data();
	X.N_d = N_d;
	X.N = N;
	X.Na_bound = _gramBands(N_d, N_pool > 1 ? 8 * X.N_item : 1);
	X.Ra_C = X_out.Ra_C.data();
	X.Rp_rowSum = &X_out.Ra_rowSum;
	X.Ra_out.assign(N_d, nullptr);
	if (N_pool > 1) {
		WORKER()->run(_thrGramLower, distContiguous, &X, nullptr, sizeof(xRangeSlot));
		X.N_next.store(0);
		WORKER()->run(_thrGramUpper, distContiguous, &X, nullptr, sizeof(xRangeSlot));
	} else {
		_gramBandLower(X, 0);
		_gramBandUpper(X, 0);
	}
	return true;
}

std::mt19937 fitStream(uint32_t N_seed, uint32_t N_perm, uint32_t N_attempt)
{
	std::seed_seq X_seq{ N_streamTag, N_seed, N_perm, N_attempt };
	return std::mt19937(X_seq);
}

namespace {

// Starting gene weights of every membership (component after component, in
// row-list order): the predefined weight of its gene, else a uniform draw.
void _startWeights(const char* S_func, const xGeneWeightMap& Xm_geneWeight,
	const std::vector<std::string>& Sa_comp, const xGeneSetMap& Xm_comp,
	const std::vector<std::vector<int32_t> >& Na_rows, std::mt19937& X_rng, double* Ra_wt)
{
	size_t x = 0;
	// Taken at once, so that of fits starting together only one warns
	bool B_warn = !Xm_geneWeight.empty() && !B_reported.exchange(true);
	for (size_t k = 0; k < Na_rows.size(); k++) {
		const std::vector<std::string>& Sa_genes = Xm_comp.find(Sa_comp[k])->second;
		for (size_t q = 0; q < Na_rows[k].size(); q++, x++) {
			if (Xm_geneWeight.empty()) {
				Ra_wt[x] = vestralUniform(X_rng);
				continue;
			}
			xGeneWeightMap::const_iterator X_it = Xm_geneWeight.find(Sa_genes[q]);
			if (X_it != Xm_geneWeight.end()) {
				Ra_wt[x] = X_it->second;
				continue;
			}
			Ra_wt[x] = vestralUniform(X_rng);
			if (B_warn)
				__output("WARNING", 31, 1, S_func,
					"Gene [%s] in [%s] does not have predefined weight, will randomly get [0,1]\n",
					Sa_genes[q].c_str(), Sa_comp[k].c_str());
		}
	}
}

// The symmetric systems of one fit: the system and its Cholesky factor (the
// leading n x n corner of the largest order serves order n), kept for the
// whole fit.
// From this order on the factor is LAPACK's where the machine has it (the
// smaller systems are factored faster here, and keep their bits).
const unsigned N_lapackOrder = 256;

// Rows of doubles in one cleared block, each row starting on a cache line.
// A block of 2 MB or more is a fresh zero mapping on whole huge pages
// (cZeroBlock::wholeHuge): the fits of a pass on many threads each make blocks of tens
// of megabytes at once, and on small pages their first touch is thousands of
// page faults per fit, which the threads take one at a time. Smaller blocks
// come from the heap and are cleared here.
class cRowBlock {
	struct xFree {
		void operator()(double* Rp) const { std::free(Rp); }
	};
	std::unique_ptr<double, xFree> Rp_heap;
	cZeroBlock X_map;
	std::vector<double*> Ra_row;
public:
	cRowBlock() = default;
	// Row a of Na_len[a] values
	explicit cRowBlock(const std::vector<size_t>& Na_len)
	{
		const size_t N_huge = (size_t)2 << 20;
		size_t N_total = 0;
		for (size_t n : Na_len)
			N_total += (n + 7) & ~(size_t)7;
		const size_t N_raw = std::max<size_t>(1, N_total) * sizeof(double);
		double* Rp;
		if (N_raw >= N_huge) {
			X_map = cZeroBlock::wholeHuge(N_raw, "run_VESTRAL");
			Rp = (double*)X_map.get();
		} else {
			const size_t N_bytes = (N_raw + 63) & ~(size_t)63;
			Rp = (double*)std::aligned_alloc(64, N_bytes);
			if (!Rp)
				__halt_format("run_VESTRAL", FAIL_MEMALLOC_W_SYSMSG,
					N_bytes > (size_t)INT_MAX ? INT_MAX : (int)N_bytes,
					"analyses/pathway/vestral_fit", __LINE__, strerror(ENOMEM));
			Rp_heap.reset(Rp);
			memset(Rp, 0, N_bytes);
		}
		Ra_row.resize(Na_len.size());
		for (size_t a = 0; a < Na_len.size(); a++) {
			Ra_row[a] = Rp;
			Rp += (Na_len[a] + 7) & ~(size_t)7;
		}
	}
	double** rows() { return Ra_row.data(); }
	size_t count() const { return Ra_row.size(); }
};

// A block of n rows of m values
cRowBlock _rectBlock(size_t n, size_t m)
{
	return cRowBlock(std::vector<size_t>(n, m));
}

// A block of the lower triangle of order n (row a of a + 1 values)
cRowBlock _lowerBlock(size_t n)
{
	std::vector<size_t> Na_len(n);
	for (size_t a = 0; a < n; a++)
		Na_len[a] = a + 1;
	return cRowBlock(Na_len);
}

class cFitSolver {
	cRowBlock X_A, X_L;
	cRowBlock X_full;                   // an n x n system for LAPACK, one row of n x n
	std::vector<const double*> Ra_rows; // its rows
	const unsigned N_order;
	// The factor of the solves that do not go to LAPACK, made as large as
	// they need when first needed
	double** _L(unsigned n)
	{
		if (X_L.count() < n)
			X_L = _lowerBlock(lapackLoad() ? std::max(n, std::min(N_order, N_lapackOrder - 1)) :
				N_order);
		return X_L.rows();
	}
public:
	explicit cFitSolver(unsigned N_order) : X_A(_lowerBlock(N_order)), N_order(N_order) {}
	double** A() { return X_A.rows(); }
	// x of A x = c for the leading n x n of A, into c: Cholesky, or the route
	// through A A when A is not positive definite; false when that fails too
	bool solve(unsigned n, double* Ra_c)
	{
		double** Ra_A = X_A.rows();
		if (n >= N_lapackOrder && lapackLoad()) {
			// Made once, for the order of the pathway step
			if (X_full.count() == 0 || Ra_rows.size() < n) {
				X_full = _rectBlock(1, (size_t)n * n);
				Ra_rows.resize(n);
			}
			double* Ra_full = X_full.rows()[0];
			for (unsigned a = 0; a < n; a++)
				std::copy(Ra_A[a], Ra_A[a] + a + 1, Ra_full + (size_t)a * n);
			if (lapackCholFactor(Ra_full, n)) {
				for (unsigned a = 0; a < n; a++)
					Ra_rows[a] = Ra_full + (size_t)a * n;
				cholSolve(Ra_rows.data(), Ra_c, n);
				return true;
			}
		} else if (cholFactor(Ra_A, _L(n), n)) {
			cholSolve(_L(n), Ra_c, n);
			return true;
		}
		cSymMatrix M_S(n, (char)0);
		for (unsigned a = 0; a < n; a++)
			for (unsigned b = 0; b <= a; b++)
				M_S.get()[a][b] = Ra_A[a][b];
		cVector V_c(n);
		for (unsigned a = 0; a < n; a++)
			V_c.get()[a] = Ra_c[a];
		cVector V_x = mldivideSquared(M_S, V_c);
		if (V_x.size() != n)
			return false;
		for (unsigned a = 0; a < n; a++)
			Ra_c[a] = V_x.get()[a];
		return true;
	}
};

} // namespace

struct xVestralFitSpace::xImpl {
	std::unique_ptr<cFitSolver> Xp_solver;
	unsigned N_order = 0;
	cRowBlock X_V;
	unsigned N_vRow = 0, N_vCol = 0;
};

xVestralFitSpace::xVestralFitSpace() : Xp(new xImpl) {}
xVestralFitSpace::~xVestralFitSpace() = default;
xVestralFitSpace::xVestralFitSpace(xVestralFitSpace&&) noexcept = default;
xVestralFitSpace& xVestralFitSpace::operator=(xVestralFitSpace&&) noexcept = default;

namespace {

// The solver of a fit of order N_order: the space's (made or remade for
// that order) when there is one, else one the fit owns in Xp_own
cFitSolver& _solverOf(xVestralFitSpace* Xp_space, unsigned N_order,
	std::unique_ptr<cFitSolver>& Xp_own)
{
	if (!Xp_space) {
		Xp_own.reset(new cFitSolver(N_order));
		return *Xp_own;
	}
	xVestralFitSpace::xImpl& X = *Xp_space->Xp;
	if (!X.Xp_solver || X.N_order != N_order) {
		X.Xp_solver.reset();
		X.Xp_solver.reset(new cFitSolver(N_order));
		X.N_order = N_order;
	}
	return *X.Xp_solver;
}

// A K x D block of the gene-space route, as _solverOf gives the solver
cRowBlock& _blockOf(xVestralFitSpace* Xp_space, unsigned K, unsigned D, cRowBlock& X_own)
{
	if (!Xp_space) {
		X_own = _rectBlock(K, D);
		return X_own;
	}
	xVestralFitSpace::xImpl& X = *Xp_space->Xp;
	if (X.N_vRow != K || X.N_vCol != D || X.X_V.count() != K) {
		X.X_V = cRowBlock();
		X.X_V = _rectBlock(K, D);
		X.N_vRow = K;
		X.N_vCol = D;
	}
	return X.X_V;
}

// What every route of the fit shares: the inputs, the gene weights, the
// intercepts and coefficients, the solves, and each component's gene
// cross-products X_k X_k' (lower triangle, made when first needed).
struct xFitCore {
	const char* S_func;
	double R_lambdaG, R_lambdaP;
	const cStdMatrix& M_X;
	const cStdMatrix& M_Y;
	const std::vector<std::vector<int> >& Na_flags;
	const std::vector<unsigned>& Na_family;
	const std::vector<std::string>& Sa_comp;
	const xGeneSetMap& Xm_comp;
	const std::vector<std::vector<int32_t> >& Na_rows;
	const xVestralGram* Xp_gram;
	unsigned N, K, P;
	const double* const* Ra_X;
	const double* const* Ra_Y;
	std::vector<size_t> Na_off;         // first membership of every component
	std::vector<double> Ra_wt;          // gene weights of every membership
	std::vector<double> Ra_b0;
	cStdMatrix M_beta;
	double** Ra_beta;
	std::unique_ptr<cFitSolver> Xp_ownSolver;   // without a space
	cFitSolver& X_solver;
	// X_k X_k' of every component, lower triangles packed row after row in
	// one block (row a of component k at Ra_gramRow[Na_gramRow[k] + a]),
	// so that a fit makes one allocation for them, not one per component:
	// the threads fitting side by side share the allocator
	std::vector<double> Ra_gramStore;
	std::vector<double*> Ra_gramRow;
	std::vector<size_t> Na_gramRow;
	std::vector<char> Ba_gramMade;
	std::vector<const double*> Ra_xk;  // the rows of one component

	xFitCore(const char* S_f, double R_lG, double R_lP, const cStdMatrix& M_x,
		const cStdMatrix& M_y, const std::vector<std::vector<int> >& Na_fl,
		const std::vector<unsigned>& Na_fam, const std::vector<std::string>& Sa_c,
		const xGeneSetMap& Xm_c, const std::vector<std::vector<int32_t> >& Na_r,
		const xVestralGram* Xp_g, unsigned N_order, xVestralFitSpace* Xp_space)
		: S_func(S_f), R_lambdaG(R_lG), R_lambdaP(R_lP), M_X(M_x), M_Y(M_y), Na_flags(Na_fl),
		  Na_family(Na_fam), Sa_comp(Sa_c), Xm_comp(Xm_c), Na_rows(Na_r), Xp_gram(Xp_g),
		  N(M_y.col()), K((unsigned)Xm_c.size()), P(M_y.row()), Ra_X(M_x.get()), Ra_Y(M_y.get()),
		  Ra_b0(M_y.row()),
		  M_beta(M_y.row(), (unsigned)Xm_c.size()), Ra_beta(M_beta.get()),
		  X_solver(_solverOf(Xp_space, N_order, Xp_ownSolver)),
		  Ba_gramMade(Xm_c.size(), 0), Ra_xk(N_order)
	{
		Na_off.resize(K + 1);
		Na_gramRow.resize(K + 1);
		size_t J = 0, N_tri = 0;
		for (unsigned k = 0; k < K; k++) {
			Na_off[k] = J;
			Na_gramRow[k] = J;
			const size_t n_k = Na_rows[k].size();
			J += n_k;
			N_tri += n_k * (n_k + 1) / 2;
		}
		Na_off[K] = J;
		Na_gramRow[K] = J;
		Ra_wt.resize(J);
		Ra_gramStore.resize(N_tri);
		Ra_gramRow.resize(J);
		double* Rp = Ra_gramStore.data();
		for (unsigned k = 0; k < K; k++)
			for (size_t a = 0; a < Na_rows[k].size(); a++) {
				Ra_gramRow[Na_gramRow[k] + a] = Rp;
				Rp += a + 1;
			}
	}

	// The gene weights of component k, in row-list order
	double* w(unsigned k) { return Ra_wt.data() + Na_off[k]; }

	// The row lists match the component map (checked on entry)
	bool hasGenes(unsigned k) const { return !Na_rows[k].empty(); }

	// X_k X_k' (lower triangle) of component k, made once per fit: a block
	// of the pass's cross-products when given (every entry summed as
	// _gramLower sums it, so the same value), else from the rows
	const double* const* unitGram(unsigned k)
	{
		const std::vector<int32_t>& Na_k = Na_rows[k];
		const unsigned n_k = (unsigned)Na_k.size();
		double** Ra_g = Ra_gramRow.data() + Na_gramRow[k];
		if (!Ba_gramMade[k]) {
			Ba_gramMade[k] = 1;
			if (Xp_gram) {
				for (unsigned a = 0; a < n_k; a++) {
					const double* Ra_c = Xp_gram->Ra_C[Xp_gram->Na_distinct[Na_k[a]]];
					for (unsigned b = 0; b <= a; b++)
						Ra_g[a][b] = Ra_c[Xp_gram->Na_distinct[Na_k[b]]];
				}
			} else {
				for (unsigned a = 0; a < n_k; a++)
					Ra_xk[a] = Ra_X[Na_k[a]];
				_gramLower(Ra_xk.data(), Ra_xk.data(), n_k, N, Ra_g);
			}
		}
		return Ra_g;
	}

	// The gene-weight solve of component k for one phenotype: A = beta^2 G +
	// lambda G I, c = beta (X_k D r) given in Ra_c, then the solution scaled
	// so that its score has a sum of squares of N (the sum of squares of
	// w'X_k is w' (X_k X_k') w). False when the solve fails.
	bool weightSolve(unsigned k, double R_bk, const double* const* Ra_gram, double* Ra_c)
	{
		const unsigned n_k = (unsigned)Na_rows[k].size();
		double** Ra_A = X_solver.A();
		for (unsigned a = 0; a < n_k; a++) {
			for (unsigned b = 0; b <= a; b++)
				Ra_A[a][b] = R_bk * R_bk * Ra_gram[a][b];
			Ra_A[a][a] += R_lambdaG;
			Ra_c[a] *= R_bk;
		}
		if (!X_solver.solve(n_k, Ra_c))
			return false;
		double* Ra_w = Ra_c;
		const double* const* Ra_g = unitGram(k);
		double R_ss = 0.0;
		for (unsigned a = 0; a < n_k; a++) {
			double R_row = 0.0;
			for (unsigned b = 0; b < a; b++)
				R_row += Ra_g[a][b] * Ra_w[b];
			R_ss += Ra_w[a] * (2.0 * R_row + Ra_g[a][a] * Ra_w[a]);
		}
		double R_scale = std::sqrt((double)N / R_ss);
		for (unsigned a = 0; a < n_k; a++)
			Ra_w[a] *= R_scale;
		return true;
	}

	// The parameters in the order of the convergence vector
	void trace(cVestralTrace& X_trace) const
	{
		X_trace.gather(Ra_wt);
		for (unsigned j = 0; j < P; j++)
			X_trace.add(Ra_b0[j]);
		for (unsigned j = 0; j < P; j++)
			for (unsigned k = 0; k < K; k++)
				X_trace.add(Ra_beta[j][k]);
	}

	// -2 x the quasi-log-likelihood of phenotype j for the predictor eta
	// (intercept included) plus the offset
	double deviance(unsigned j, const double* Ra_eta, double* Ra_mu) const
	{
		getmuInto(Ra_eta, N, Na_family[j], Ra_mu);
		return -2.0 * getqi(Ra_Y[j], Ra_mu, N, Na_family[j]) + R_devOffset;
	}
};

// The route in sample space: the scores F (K x N) and the linear predictors
// are kept, and every product runs over the samples. Serves any phenotypes
// and families.
class cSampleFit {
	xFitCore& C;
	const unsigned N, K, P;
	xScoreScratch X_scr;
	cStdMatrix M_F;                    // scores, rows scaled as the fit goes
	double** Ra_F;
	cStdMatrix M_z, M_d;               // working responses and weights
	double** Ra_z;
	double** Ra_d;
	std::vector<double> Ra_ones;
	std::vector<const double*> Ra_FtRows; // [1; F] as row pointers onto F
	const double* const* Ra_Ft;
	std::vector<double> Ra_r, Ra_old;
	cStdMatrix M_eta;                  // linear predictors without intercepts
	double** Ra_eta;
	cStdMatrix M_FtD;                  // F~ D of the pathway step
	double** Ra_FtD;
	std::vector<char> B_unitD;
	cStdMatrix M_work, M_gramW;        // X_k D and X_k D X_k' of one step
	std::vector<double> M_V;           // C u_l of every component l
	std::vector<double> Ra_cw, Ra_aw;  // right side; summed weights
	std::vector<double> Ra_lp, Ra_muW, Ra_varW;
	std::vector<const double*> Ra_xdk;

	// Starting scores F = W*'X, each row scaled to a sum of squares of N
	void _startScores()
	{
		for (unsigned k = 0; k < K; k++) {
			double* Ra_f = Ra_F[k];
			_score(C.w(k), C.Na_rows[k], C.Ra_X, N, Ra_f, X_scr);
			double R_ss = 0.0;
			for (unsigned s = 0; s < N; s++)
				R_ss += Ra_f[s] * Ra_f[s];
			double R_scale = std::sqrt((double)N / R_ss);
			for (unsigned s = 0; s < N; s++)
				Ra_f[s] *= R_scale;
		}
	}

	// Working response and weights of phenotype j for the predictor eta
	// (intercept included), from the mean and the variance or derivative
	void _working(unsigned j, const double* Ra_e, const double* Ra_m)
	{
		_workingResponse(Ra_e, C.Ra_Y[j], Ra_muW.data(), Ra_m, Ra_z[j], N);
		for (unsigned s = 0; s < N; s++)
			Ra_d[j][s] = Ra_m[s];
	}

	// The gene-weight step of component k: one solve per phenotype flagged
	// for it, the weights summed; the new weights and score are used at once
	// by the components that follow. False when a solve fails.
	bool _geneStep(unsigned k)
	{
		const std::vector<int32_t>& Na_k = C.Na_rows[k];
		const unsigned n_k = (unsigned)Na_k.size();
		for (unsigned a = 0; a < n_k; a++)
			C.Ra_xk[a] = C.Ra_X[Na_k[a]];
		bool B_haveA = false;
		for (unsigned j = 0; j < P; j++) {
			if (C.Na_flags[j][k] == 0)
				continue;
			const double* Ra_dj = Ra_d[j];
			const double R_bk = C.Ra_beta[j][k];
			_partialResidual(Ra_r.data(), Ra_z[j], C.Ra_b0[j], Ra_eta[j], R_bk, Ra_F[k], N);
			double* Ra_c = Ra_cw.data();
			const double* const* Ra_gram;
			if (B_unitD[j]) {
				Ra_gram = C.unitGram(k);
				for (unsigned a = 0; a < n_k; a++)
					Ra_xdk[a] = C.Ra_xk[a];
			} else {
				cStdMatrix& M_xd = M_work;
				if (M_xd.row() < n_k)
					M_xd = cStdMatrix(n_k, N);
				for (unsigned a = 0; a < n_k; a++) {
					double* Ra_xd = M_xd[a];
					_scaleRow(Ra_xd, C.Ra_xk[a], Ra_dj, N);
					Ra_xdk[a] = Ra_xd;
				}
				if (M_gramW.row() < n_k)
					M_gramW = cStdMatrix(n_k, n_k);
				_gramLower(Ra_xdk.data(), C.Ra_xk.data(), n_k, N, M_gramW.get());
				Ra_gram = M_gramW.get();
			}
			_dots(Ra_xdk.data(), n_k, Ra_r.data(), N, Ra_c);
			if (!C.weightSolve(k, R_bk, Ra_gram, Ra_c))
				return false;
			if (!B_haveA)
				for (unsigned a = 0; a < n_k; a++)
					Ra_aw[a] = Ra_c[a];
			else
				for (unsigned a = 0; a < n_k; a++)
					Ra_aw[a] += Ra_c[a];
			B_haveA = true;
		}
		const double* Ra_a = Ra_aw.data();
		for (unsigned a = 0; a < n_k; a++)
			C.w(k)[a] = Ra_a[a];
		for (unsigned s = 0; s < N; s++)
			Ra_old[s] = Ra_F[k][s];
		_score(C.w(k), Na_k, C.Ra_X, N, Ra_F[k], X_scr);
		for (unsigned j = 0; j < P; j++) {
			const double R_bk = C.Ra_beta[j][k];
			_etaShift(Ra_eta[j], R_bk, Ra_F[k], Ra_old.data(), N);
		}
		return true;
	}

	// The pathway coefficients and intercept of phenotype j, then its new
	// working response and weights. False when the solve fails.
	bool _pathwayStep(unsigned j)
	{
		const double* Ra_dj = Ra_d[j];
		const double* Ra_zj = Ra_z[j];
		double* Ra_c = Ra_cw.data();
		double** Ra_A = C.X_solver.A();
		// (F~ D) F~' and (F~ D) z
		const double* const* Ra_Fd = Ra_Ft;
		if (!B_unitD[j]) {
			for (unsigned a = 0; a <= K; a++)
				_scaleRow(Ra_FtD[a], Ra_Ft[a], Ra_dj, N);
			Ra_Fd = Ra_FtD;
		}
		if (B_unitD[j] && C.Xp_gram)
			_scoreGram(*C.Xp_gram, C.Ra_wt.data(), C.Na_off, C.Na_rows, K, N, M_V, Ra_A, X_scr);
		else
			_gramLower(Ra_Fd, Ra_Ft, K + 1, N, Ra_A);
		for (unsigned a = 0; a <= K; a++) {
			Ra_A[a][a] += C.R_lambdaP;
			Ra_c[a] = _dot(Ra_Fd[a], Ra_zj, N);
		}
		if (!C.X_solver.solve(K + 1, Ra_c))
			return false;
		const double* Ra_b = Ra_c;
		C.Ra_b0[j] = Ra_b[0];
		for (unsigned k = 0; k < K; k++)
			C.Ra_beta[j][k] = Ra_b[k + 1];
		// New working response and weights from the variance
		double* Ra_e = Ra_lp.data();
		_axpyRows(Ra_e, Ra_Ft, Ra_b, K + 1, N, true);
		getmuInto(Ra_e, N, C.Na_family[j], Ra_muW.data());
		getvmuInto(Ra_muW.data(), N, C.Na_family[j], Ra_varW.data());
		_working(j, Ra_e, Ra_varW.data());
		return true;
	}

public:
	explicit cSampleFit(xFitCore& X_core)
		: C(X_core), N(X_core.N), K(X_core.K), P(X_core.P), M_F(K, N), Ra_F(M_F.get()),
		  M_z(P, N), M_d(P, N), Ra_z(M_z.get()), Ra_d(M_d.get()), Ra_ones(N, 1.0),
		  Ra_FtRows(K + 1), Ra_r(N), Ra_old(N), M_eta(P, N), Ra_eta(M_eta.get()),
		  M_FtD(K + 1, N), Ra_FtD(M_FtD.get()), B_unitD(P, 0)
	{
		Ra_FtRows[0] = Ra_ones.data();
		for (unsigned k = 0; k < K; k++)
			Ra_FtRows[k + 1] = Ra_F[k];
		Ra_Ft = Ra_FtRows.data();
		unsigned N_order = K + 1;
		for (unsigned k = 0; k < K; k++)
			N_order = std::max(N_order, (unsigned)C.Na_rows[k].size());
		Ra_cw.resize(N_order);
		Ra_aw.resize(N_order);
		Ra_xdk.resize(N_order);
		Ra_lp.resize(N);
		Ra_muW.resize(N);
		Ra_varW.resize(N);
	}

	// Starting scores, coefficients by least squares on them (H = (F F')^-1
	// F applied to y), intercepts at the phenotype means, and the working
	// responses and weights there. False when the least-squares solve fails.
	bool start()
	{
		_startScores();
		cSymMatrix M_FFt(K, (char)0);
		_gramLower(Ra_F, Ra_F, K, N, M_FFt.get());
		cStdMatrix M_H = mldivide(M_FFt, M_F);
		double** Ra_H = M_H.get();
		for (unsigned j = 0; j < P; j++) {
			if (M_H.row() != K)
				return false;
			const double* Ra_y = C.Ra_Y[j];
			for (unsigned k = 0; k < K; k++) {
				double R_sum = 0.0;
				for (unsigned s = 0; s < N; s++)
					R_sum += Ra_H[k][s] * Ra_y[s];
				C.Ra_beta[j][k] = R_sum;
			}
			double R_ysum = 0.0;
			for (unsigned s = 0; s < N; s++)
				R_ysum += Ra_y[s];
			C.Ra_b0[j] = R_ysum / (double)N;

			double* Ra_e = Ra_lp.data();
			for (unsigned s = 0; s < N; s++) {
				double R_lp = 0.0;
				for (unsigned k = 0; k < K; k++)
					R_lp += C.Ra_beta[j][k] * Ra_F[k][s];
				Ra_e[s] = R_lp + C.Ra_b0[j];
			}
			cVector V_eta(N);
			for (unsigned s = 0; s < N; s++)
				V_eta.get()[s] = Ra_e[s];
			cVector V_m = getmueta(V_eta, C.Na_family[j]);
			if (OPTION()->B_verbose && N > 0 && std::fabs(V_m.get()[0]) > 100000.0) {
				fputs("Too large V!\n", stdout);
				fflush(stdout);
			}
			getmuInto(Ra_e, N, C.Na_family[j], Ra_muW.data());
			_working(j, Ra_e, V_m.get());
		}
		return true;
	}

	// One iteration: the gene weights component by component, then the
	// pathway coefficients phenotype by phenotype. False when a solve fails.
	bool iterate()
	{
		// Linear predictors without the intercepts, kept current as the
		// scores change; a phenotype whose working weights are all 1
		// (Gaussian) shares the component cross-products X_k X_k'
		for (unsigned j = 0; j < P; j++) {
			_axpyRows(Ra_eta[j], Ra_F, C.Ra_beta[j], K, N, true);
			B_unitD[j] = true;
			for (unsigned s = 0; s < N && B_unitD[j]; s++)
				B_unitD[j] = Ra_d[j][s] == 1.0;
		}
		for (unsigned k = 0; k < K; k++)
			if (C.hasGenes(k) && !_geneStep(k))
				return false;
		for (unsigned j = 0; j < P; j++)
			if (!_pathwayStep(j))
				return false;
		return true;
	}

	// Sum over the phenotypes of the deviance with the unscaled scores W*'X
	double deviance()
	{
		for (unsigned k = 0; k < K; k++)
			_score(C.w(k), C.Na_rows[k], C.Ra_X, N, Ra_F[k], X_scr);
		double R_dev = 0.0;
		for (unsigned j = 0; j < P; j++) {
			double* Ra_e = Ra_lp.data();
			for (unsigned s = 0; s < N; s++) {
				double R_lp = 0.0;
				for (unsigned k = 0; k < K; k++)
					R_lp += C.Ra_beta[j][k] * Ra_F[k][s];
				Ra_e[s] = R_lp + C.Ra_b0[j];
			}
			R_dev += C.deviance(j, Ra_e, Ra_muW.data());
		}
		return R_dev;
	}
};

// The route in gene space for one Gaussian phenotype with the pass's
// cross-products C = X_d X_d' of the distinct rows: every product the
// iteration needs over the samples is rewritten onto C, so the iterations
// do not visit the samples at all. With the identity link and unit
// variance the working weights are 1 and the working response eta + (y -
// mu) is y itself, so X z is X y for the whole fit (made once, at the
// start) and the predictor is made only for the deviance.
//   X_k r = X_k y - b0 X_k 1 - X_k eta + beta_k X_k F_k, where X_k eta is
//   the entry of E = sum_l beta_l V_l and X_k F_k of V_k, V_l = C u_l (u_l
//   the weights of component l over the distinct rows, scaled as F_l is);
//   F_k F_l' = u_k' V_l, F_k y = u_k' (X y).
class cGramFit {
	xFitCore& C;
	const xVestralGram& G;
	const unsigned N, K, D;
	std::vector<const double*> Ra_Xd;   // the distinct rows of X, a row of ones first
	std::vector<const double*> Ra_Crow; // C row of every membership, component after component
	std::vector<uint32_t> Na_d;         // distinct row of every membership
	const std::vector<size_t>& Na_off;  // first membership of every component
	cRowBlock X_ownV;                   // without a space
	cRowBlock& X_V;                     // V_l = C u_l, K x D
	double** Ra_V;
	std::vector<double> Ra_E, Ra_Zx, Ra_new, Ra_u; // Ra_Zx: X y
	std::vector<double> Ra_ones, Ra_e, Ra_mu;
	std::vector<double> Ra_cw;
	std::vector<double> Ra_Vb;          // eight rows of V interleaved, D x 8
	std::vector<double> Ra_own;         // V_k at the rows of component k, every membership
	double R_ysum;                      // sum of y


	// C u for the weights w of component k's rows, into Ra_out
	void _crossProducts(unsigned k, const double* Ra_w, double* Ra_out)
	{
		_axpyRows(Ra_out, Ra_Crow.data() + Na_off[k], Ra_w, C.Na_rows[k].size(), D, true);
	}

	// u_k' v for a vector v over the distinct rows
	double _gather(unsigned k, const double* Ra_w, const double* Ra_v) const
	{
		double R_sum = 0.0;
		const uint32_t* Na_dk = Na_d.data() + Na_off[k];
		for (size_t a = 0; a < C.Na_rows[k].size(); a++)
			R_sum += Ra_w[a] * Ra_v[Na_dk[a]];
		return R_sum;
	}

	// The entries of V_k at component k's own rows, which its next gene step
	// reads (kept apart, as V_k itself is out of cache by then)
	void _keepOwn(unsigned k)
	{
		const uint32_t* Na_dk = Na_d.data() + Na_off[k];
		const double* Ra_vk = Ra_V[k];
		double* Ra_o = Ra_own.data() + Na_off[k];
		for (size_t a = 0; a < C.Na_rows[k].size(); a++)
			Ra_o[a] = Ra_vk[Na_dk[a]];
	}

	// u_k' V_l for l <= k into A[k+1][l+1], eight rows V_l at a time: the
	// eight are first interleaved into Ra_Vb (entry d of all eight in one
	// cache line, the whole block in cache), then every u_k meets all eight
	// in one sweep over its memberships. Each entry is summed in membership
	// order, as _gather sums it.
	void _crossBlock(double** Ra_A)
	{
		double* Ra_vb = Ra_Vb.data();
		double Ra_s[8];
		for (unsigned l0 = 0; l0 < K; l0 += 8) {
			const unsigned m = std::min(8u, K - l0);
			const double* Ra_v[8];
			for (unsigned i = 0; i < 8; i++)
				Ra_v[i] = Ra_V[l0 + std::min(i, m - 1)];
			_interleaveEight(Ra_v, D, Ra_vb);
			for (unsigned k = l0; k < K; k++) {
				// the entries' line of a row a few ahead (rows of A are
				// apart by varying lengths, beyond the processor's guess)
				if (k + 9 <= K)
					__builtin_prefetch(Ra_A[k + 9] + l0 + 1, 1);
				_gatherEight(Na_d.data() + Na_off[k], C.Ra_wt.data() + Na_off[k],
					C.Na_rows[k].size(), Ra_vb, Ra_s);
				const unsigned N_last = std::min(m, k - l0 + 1);
				for (unsigned i = 0; i < N_last; i++)
					Ra_A[k + 1][l0 + i + 1] = Ra_s[i];
			}
		}
	}

	// The predictor b0 + X' u for u = sum_k beta_k u_k, and its mean
	void _predictor()
	{
		Ra_u.assign(D + 1, 0.0);
		Ra_u[0] = C.Ra_b0[0];
		for (unsigned k = 0; k < K; k++) {
			const uint32_t* Na_dk = Na_d.data() + Na_off[k];
			const double* Ra_w = C.w(k);
			const double R_b = C.Ra_beta[0][k];
			for (size_t a = 0; a < C.Na_rows[k].size(); a++)
				Ra_u[1 + Na_dk[a]] += R_b * Ra_w[a];
		}
		_axpyRows(Ra_e.data(), Ra_Xd.data(), Ra_u.data(), D + 1, N, true);
		getmuInto(Ra_e.data(), N, 1, Ra_mu.data());
	}

public:
	// The gene-weight step of component k. False when the solve fails.
	bool geneStep(unsigned k)
	{
		if (!geneSolve(k))
			return false;
		geneMove(k);
		return true;
	}

	// The gene-weight solve of component k, its weights into Ra_cw and the
	// fit's weights. False when the solve fails.
	bool geneSolve(unsigned k)
	{
		const unsigned n_k = (unsigned)C.Na_rows[k].size();
		const uint32_t* Na_dk = Na_d.data() + Na_off[k];
		const double R_bk = C.Ra_beta[0][k];
		const double R_b0 = C.Ra_b0[0];
		double* Ra_c = Ra_cw.data();
		const double* Ra_vk = Ra_own.data() + Na_off[k];
		for (unsigned a = 0; a < n_k; a++) {
			const uint32_t d = Na_dk[a];
			Ra_c[a] = Ra_Zx[d] - R_b0 * G.Ra_rowSum[d] - (Ra_E[d] - R_bk * Ra_vk[a]);
		}
		if (!C.weightSolve(k, R_bk, C.unitGram(k), Ra_c))
			return false;
		for (unsigned a = 0; a < n_k; a++)
			C.w(k)[a] = Ra_c[a];
		return true;
	}

	// V_k and E follow the new weights of component k
	void geneMove(unsigned k)
	{
		_axpyMove(Ra_new.data(), Ra_Crow.data() + Na_off[k], Ra_cw.data(),
			C.Na_rows[k].size(), D, Ra_E.data(), Ra_V[k], C.Ra_beta[0][k]);
		_keepOwn(k);
	}

	// geneMove of F fits (up to N_groupMax) on the same cross-products,
	// each row of C read once for all of them where the processor has
	// 256- or 512-bit registers
	static void geneMoveGroup(cGramFit* const* Xa, unsigned F, unsigned k)
	{
		const size_t n_k = Xa[0]->C.Na_rows[k].size();
		if (F == 1 || n_k == 0 || !_haveAvx2()) {
			for (unsigned f = 0; f < F; f++)
				Xa[f]->geneMove(k);
			return;
		}
		double* Ra_y[N_groupMax];
		const double* Ra_w[N_groupMax];
		double* Ra_e[N_groupMax];
		double* Ra_v[N_groupMax];
		double Ra_b[N_groupMax];
		for (unsigned f = 0; f < F; f++) {
			cGramFit& X = *Xa[f];
			Ra_y[f] = X.Ra_new.data();
			Ra_w[f] = X.Ra_cw.data();
			Ra_e[f] = X.Ra_E.data();
			Ra_v[f] = X.Ra_V[k];
			Ra_b[f] = X.C.Ra_beta[0][k];
		}
		_axpyMoveGroup(F, Ra_y, Xa[0]->Ra_Crow.data() + Xa[0]->Na_off[k], Ra_w, n_k,
			Xa[0]->D, Ra_e, Ra_v, Ra_b);
		for (unsigned f = 0; f < F; f++)
			Xa[f]->_keepOwn(k);
	}

	// The pathway coefficients and intercept. False when the solve fails.
	bool pathwayStep()
	{
		double** Ra_A = C.X_solver.A();
		double* Ra_c = Ra_cw.data();
		Ra_A[0][0] = (double)N;
		Ra_c[0] = R_ysum;
		for (unsigned k = 0; k < K; k++) {
			const double* Ra_w = C.w(k);
			Ra_A[k + 1][0] = _gather(k, Ra_w, G.Ra_rowSum.data());
			Ra_c[k + 1] = _gather(k, Ra_w, Ra_Zx.data());
		}
		_crossBlock(Ra_A);
		for (unsigned a = 0; a <= K; a++)
			Ra_A[a][a] += C.R_lambdaP;
		if (!C.X_solver.solve(K + 1, Ra_c))
			return false;
		C.Ra_b0[0] = Ra_c[0];
		for (unsigned k = 0; k < K; k++)
			C.Ra_beta[0][k] = Ra_c[k + 1];
		return true;
	}

	cGramFit(xFitCore& X_core, xVestralFitSpace* Xp_space)
		: C(X_core), G(*X_core.Xp_gram), N(X_core.N), K(X_core.K),
		  D((unsigned)X_core.Xp_gram->Ra_C.size()), Na_off(X_core.Na_off),
		  X_V(_blockOf(Xp_space, K, D, X_ownV)),
		  Ra_V(X_V.rows()), Ra_E(D), Ra_Zx(D), Ra_new(D), Ra_ones(N, 1.0), Ra_e(N), Ra_mu(N), Ra_Vb((size_t)D * 8), R_ysum(0.0)
	{
		Ra_Xd.assign(D + 1, nullptr);
		Ra_Xd[0] = Ra_ones.data();
		for (unsigned r = 0; r < C.M_X.row(); r++)
			Ra_Xd[1 + G.Na_distinct[r]] = C.Ra_X[r];
		unsigned N_order = K + 1;
		for (unsigned k = 0; k < K; k++) {
			N_order = std::max(N_order, (unsigned)C.Na_rows[k].size());
			for (int32_t r : C.Na_rows[k]) {
				Na_d.push_back(G.Na_distinct[r]);
				Ra_Crow.push_back(G.Ra_C[G.Na_distinct[r]]);
			}
		}
		Ra_own.resize(Na_d.size());
		Ra_cw.resize(N_order);
	}

	// The starting V_k = C u_k (unscaled) of F fits (up to N_groupMax) on
	// the same cross-products, each row of C read once for all of them where
	// the processor has 256- or 512-bit registers; start(true) then goes on
	// from them
	static void startProductsGroup(cGramFit* const* Xa, unsigned F, unsigned k)
	{
		const size_t n_k = Xa[0]->C.Na_rows[k].size();
		if (F == 1 || n_k == 0 || !_haveAvx2()) {
			for (unsigned f = 0; f < F; f++)
				Xa[f]->_crossProducts(k, Xa[f]->C.w(k), Xa[f]->Ra_V[k]);
			return;
		}
		double* Ra_y[N_groupMax];
		const double* Ra_w[N_groupMax];
		for (unsigned f = 0; f < F; f++) {
			Ra_y[f] = Xa[f]->Ra_V[k];
			Ra_w[f] = Xa[f]->C.w(k);
		}
		_axpyMoveGroup(F, Ra_y, Xa[0]->Ra_Crow.data() + Xa[0]->Na_off[k], Ra_w, n_k,
			Xa[0]->D, nullptr, nullptr, nullptr);
	}

	// Starting scores as V_k (scaled to a sum of squares of N), coefficients
	// by least squares on them ((F F')^-1 F y), the intercept at the mean,
	// and the working response there; B_made: V_k = C u_k made already
	// (startProductsGroup). False when the solve fails.
	bool start(bool B_made = false)
	{
		// The gene steps' cross-products, made here so that the iterations
		// allocate nothing
		for (unsigned k = 0; k < K; k++)
			if (C.hasGenes(k))
				C.unitGram(k);
		std::vector<double> Ra_scale(K);
		for (unsigned k = 0; k < K; k++) {
			const double* Ra_w = C.w(k);
			if (!B_made)
				_crossProducts(k, Ra_w, Ra_V[k]);
			double R_ss = _gather(k, Ra_w, Ra_V[k]);
			Ra_scale[k] = std::sqrt((double)N / R_ss);
			for (unsigned d = 0; d < D; d++)
				Ra_V[k][d] *= Ra_scale[k];
			_keepOwn(k);
		}
		double** Ra_A = C.X_solver.A();
		double* Ra_c = Ra_cw.data();
		const double* Ra_y = C.Ra_Y[0];
		_dots(Ra_Xd.data() + 1, D, Ra_y, N, Ra_Zx.data());
		for (unsigned k = 0; k < K; k++)
			Ra_c[k] = Ra_scale[k] * _gather(k, C.w(k), Ra_Zx.data());
		for (unsigned l = 0; l < K; l++)
			for (unsigned k = l; k < K; k++)
				Ra_A[k][l] = Ra_scale[k] * _gather(k, C.w(k), Ra_V[l]);
		if (!C.X_solver.solve(K, Ra_c))
			return false;
		for (unsigned k = 0; k < K; k++)
			C.Ra_beta[0][k] = Ra_c[k];
		R_ysum = 0.0;
		for (unsigned s = 0; s < N; s++)
			R_ysum += Ra_y[s];
		C.Ra_b0[0] = R_ysum / (double)N;
		return true;
	}

	// The start of an iteration, before its gene steps: E from V and the
	// coefficients
	void iterationStart() { _axpyRows(Ra_E.data(), Ra_V, C.Ra_beta[0], K, D, true); }

	// One iteration: the gene weights component by component, then the
	// pathway coefficients. False when a solve fails.
	bool iterate()
	{
		iterationStart();
		for (unsigned k = 0; k < K; k++)
			if (C.hasGenes(k) && !geneStep(k))
				return false;
		return pathwayStep();
	}

	// The deviance with the unscaled scores W*'X
	double deviance()
	{
		_predictor();
		return C.deviance(0, Ra_e.data(), Ra_mu.data());
	}
};

// The bookkeeping of one fit's iterations around its route: the trace of
// the parameters, the threshold, the limit and the outputs of run_VESTRAL.
// The route's iteration itself is run by the caller between before() and
// after(), so that several fits can take their iterations in step.
struct xFitLoop {
	xFitCore& X_core;
	unsigned N_maxIter;
	double* Ra_coef;
	double* Ra_weight;
	double* Rp_dev;
	double* Rp_crit;
	size_t J = 0;
	double R_thr = 0.0;
	std::unique_ptr<cVestralTrace> Xp_trace;
	unsigned i = 0;
	int N_result = 0;
	bool B_done = false;
	bool B_verbose = false;
	cTimer X_timer;

	xFitLoop(xFitCore& X_c, unsigned N_max, double* Ra_co, double* Ra_we, double* Rp_de,
		double* Rp_cr)
		: X_core(X_c), N_maxIter(N_max), Ra_coef(Ra_co), Ra_weight(Ra_we), Rp_dev(Rp_de),
		  Rp_crit(Rp_cr)
	{
		for (unsigned k = 0; k < X_core.K; k++)
			J += X_core.Na_rows[k].size();
	}

	// After the route's start: the failed start ends the fit with -1
	void begin(bool B_started)
	{
		const unsigned K = X_core.K, P = X_core.P;
		if (!B_started) {
			_fail();
			return;
		}
		R_thr = vestralThreshold(X_core.S_func);
		// Parameter vector: gene weights, intercepts, coefficients
		Xp_trace.reset(new cVestralTrace(J, P + (size_t)P * K));
		double* Ra_p = Xp_trace->start();
		for (unsigned j = 0; j < P; j++)
			Ra_p[j] = 1.0;
		for (unsigned j = 0; j < P; j++)
			for (unsigned k = 0; k < K; k++)
				Ra_p[P + (size_t)j * K + k] = X_core.Ra_beta[j][k];
		B_verbose = OPTION()->B_verbose;
		if (Rp_crit)
			*Rp_crit = KALDEN_NAN;
	}

	// Before an iteration: false (and the fit over, its result 0) at the
	// limit
	bool before()
	{
		X_timer.start();
		if (i == N_maxIter) {
			for (unsigned j = 0; j < X_core.P; j++)
				X_core.Ra_b0[j] = KALDEN_NAN;
			N_result = 0;
			B_done = true;
			return false;
		}
		return true;
	}

	// After the route's iteration (B_ok false when a solve failed): the
	// change of the parameters, and the outputs on convergence
	void after(bool B_ok)
	{
		if (!B_ok) {
			_fail();
			return;
		}
		const unsigned K = X_core.K, P = X_core.P;
		X_core.trace(*Xp_trace);
		double R_crit = Xp_trace->step();
		if (Rp_crit)
			*Rp_crit = R_crit;
		if (std::isnan(R_crit)) {
			_fail();
			return;
		}
		i++;
		if (R_crit <= R_thr) {
			if (Ra_coef)
				for (unsigned j = 0; j < P; j++)
					for (unsigned k = 0; k < K; k++)
						Ra_coef[(size_t)j * K + k] = X_core.Ra_beta[j][k];
			if (Ra_weight)
				for (size_t x = 0; x < J; x++)
					Ra_weight[x] = Xp_trace->weights()[x];
			N_result = (int)i;
			B_done = true;
			return;
		}
		if (B_verbose)
			vestralIterLine(X_core.S_func, X_core.R_lambdaG, X_core.R_lambdaP, R_crit, X_timer);
	}

	// The deviance of a fit that is over (not after a failure)
	template <class tRoute>
	void end(tRoute& X_route)
	{
		if (Rp_dev)
			*Rp_dev = N_result == 0 ? KALDEN_NAN : X_route.deviance();
	}

private:
	void _fail()
	{
		if (Rp_dev)
			*Rp_dev = KALDEN_NAN;
		N_result = -1;
		B_done = true;
	}
};

// The iterations of a fit on one route, until convergence, the limit or a
// failed solve; the return value and outputs of run_VESTRAL.
template <class tRoute>
int _iterate(xFitCore& X_core, tRoute& X_route, unsigned N_maxIter, double* Ra_coef,
	double* Ra_weight, double* Rp_dev, double* Rp_crit)
{
	xFitLoop X_loop(X_core, N_maxIter, Ra_coef, Ra_weight, Rp_dev, Rp_crit);
	X_loop.begin(X_route.start());
	while (!X_loop.B_done && X_loop.before())
		X_loop.after(X_route.iterate());
	if (X_loop.N_result >= 0)
		X_loop.end(X_route);
	return X_loop.N_result;
}

// The fits of one group taken in step, and the parts of an iteration that
// the helping threads can take as tasks: the starts (one a fit), the gene
// steps (in parts of the active fits, each part in step) and the pathway
// steps (one a fit). A fit's failure clears its flag in Ba_ok; a task
// touches only its own fits. The lists are made once per group, so that the
// iterations allocate nothing.
struct xStepGroup {
	std::vector<std::unique_ptr<cGramFit> >& Xa_route;
	std::vector<std::unique_ptr<xFitCore> >& Xa_core;
	unsigned K;
	std::vector<size_t> Na_active;    // the fits of this iteration
	std::vector<size_t> Na_part;      // part r: Na_active[Na_part[r] .. Na_part[r + 1])
	std::vector<char> Ba_ok, Ba_started;
	// Per part, its moving fits of one component (room for all the fits)
	std::vector<std::vector<size_t> > Xa_partMove;

	xStepGroup(std::vector<std::unique_ptr<cGramFit> >& Xa_r,
		std::vector<std::unique_ptr<xFitCore> >& Xa_c, unsigned N_comp)
		: Xa_route(Xa_r), Xa_core(Xa_c), K(N_comp)
	{
		const size_t N_fit = Xa_r.size();
		Na_active.reserve(N_fit);
		Na_part.reserve(N_fit + 1);
		Ba_ok.assign(N_fit, 1);
		Ba_started.assign(N_fit, 0);
		Xa_partMove.resize(std::max<size_t>(1, N_fit));
		for (std::vector<size_t>& Na : Xa_partMove)
			Na.reserve(N_fit);
	}

	// The gene steps of some of the active fits, in step; Xa_move is a
	// list of the part's own
	void geneSteps(const size_t* Na_fit, size_t N_f, std::vector<size_t>& Xa_move)
	{
		for (size_t i = 0; i < N_f; i++)
			Xa_route[Na_fit[i]]->iterationStart();
		for (unsigned k = 0; k < K; k++) {
			if (!Xa_core[0]->hasGenes(k))
				continue;
			Xa_move.clear();
			for (size_t i = 0; i < N_f; i++) {
				const size_t f = Na_fit[i];
				if (!Ba_ok[f])
					continue;
				if (Xa_route[f]->geneSolve(k))
					Xa_move.push_back(f);
				else
					Ba_ok[f] = 0;
			}
			inRuns(Xa_move,
				[k](cGramFit* const* Xa, unsigned F) { cGramFit::geneMoveGroup(Xa, F, k); });
		}
	}

	// The fits of Xa_move (all of this group's or a part's) in runs of up
	// to N_groupMax, as evenly as the count allows (seven as 4 + 3, not
	// 4 + 2 + 1), each run given to Fp
	template <class tRun>
	void inRuns(const std::vector<size_t>& Xa_move, tRun Fp)
	{
		const size_t N_move = Xa_move.size();
		const size_t N_run = (N_move + N_groupMax - 1) / N_groupMax;
		for (size_t r = 0, i = 0; r < N_run; r++) {
			const unsigned F = (unsigned)(N_move / N_run + (r < N_move % N_run ? 1 : 0));
			cGramFit* Xa_run[N_groupMax] = {};
			for (unsigned f = 0; f < F; f++)
				Xa_run[f] = Xa_route[Xa_move[i + f]].get();
			Fp(Xa_run, F);
			i += F;
		}
	}

	// The starting products of every fit, in step
	void startProducts()
	{
		std::vector<size_t>& Xa_all = Xa_partMove[0];
		Xa_all.clear();
		for (size_t f = 0; f < Xa_route.size(); f++)
			Xa_all.push_back(f);
		for (unsigned k = 0; k < K; k++)
			inRuns(Xa_all,
				[k](cGramFit* const* Xa, unsigned F) { cGramFit::startProductsGroup(Xa, F, k); });
	}

	static void startTask(void* Vp, size_t f)
	{
		xStepGroup& X = *(xStepGroup*)Vp;
		X.Ba_started[f] = X.Xa_route[f]->start(true);
	}
	static void geneTask(void* Vp, size_t r)
	{
		xStepGroup& X = *(xStepGroup*)Vp;
		const size_t i0 = X.Na_part[r];
		X.geneSteps(X.Na_active.data() + i0, X.Na_part[r + 1] - i0, X.Xa_partMove[r]);
	}
	static void pathwayTask(void* Vp, size_t i)
	{
		xStepGroup& X = *(xStepGroup*)Vp;
		const size_t f = X.Na_active[i];
		if (X.Ba_ok[f] && !X.Xa_route[f]->pathwayStep())
			X.Ba_ok[f] = 0;
	}
};

} // namespace

int run_VESTRAL(char /*B_unused*/, const xGeneWeightMap& Xm_geneWeight, double R_lambdaG,
	double R_lambdaP, const cStdMatrix& M_X, const cStdMatrix& M_Y,
	const std::vector<std::vector<int> >& Na_flags, unsigned N_sample,
	const std::vector<unsigned>& Na_family, unsigned N_geneRow, std::vector<std::string> Sa_comp,
	const xGeneSetMap& Xm_comp, const cStdMatrix& /*M_W*/,
	const std::vector<std::vector<int32_t> >& Na_rows, double* Ra_coef, double* Ra_weight,
	double* Rp_dev, unsigned N_maxIter, double* Rp_crit, std::mt19937& X_rng,
	const xVestralGram* Xp_gram, xVestralFitSpace* Xp_space)
{
	const char* S_func = "run_VESTRAL";
	if (M_X.col() != N_sample || M_X.row() != N_geneRow)
		__halt(S_func, "SYSERR: Dimension error M_Xt");
	_checkLayout(S_func, M_Y, Na_flags, N_sample, Na_family, N_geneRow, Sa_comp, Xm_comp, Na_rows);
	if (Xp_gram && Xp_gram->Na_distinct.size() != N_geneRow)
		__halt(S_func, "SYSERR: Cross-products made for another gene matrix");

	const unsigned K = (unsigned)Xm_comp.size();
	unsigned N_order = K + 1;
	for (unsigned k = 0; k < K; k++)
		N_order = std::max(N_order, (unsigned)Na_rows[k].size());
	xFitCore X_core(S_func, R_lambdaG, R_lambdaP, M_X, M_Y, Na_flags, Na_family, Sa_comp, Xm_comp,
		Na_rows, Xp_gram, N_order, Xp_space);
	_startWeights(S_func, Xm_geneWeight, Sa_comp, Xm_comp, Na_rows, X_rng, X_core.Ra_wt.data());

	// One Gaussian phenotype with the cross-products: the route in gene space
	if (Xp_gram && M_Y.row() == 1 && Na_family[0] == 1) {
		cGramFit X_route(X_core, Xp_space);
		return _iterate(X_core, X_route, N_maxIter, Ra_coef, Ra_weight, Rp_dev, Rp_crit);
	}
	cSampleFit X_route(X_core);
	return _iterate(X_core, X_route, N_maxIter, Ra_coef, Ra_weight, Rp_dev, Rp_crit);
}

void run_VESTRAL_inStep(const xGeneWeightMap& Xm_geneWeight, double R_lambdaG, double R_lambdaP,
	const cStdMatrix& M_X, const std::vector<std::vector<int> >& Na_flags, unsigned N_sample,
	const std::vector<unsigned>& Na_family, unsigned N_geneRow,
	const std::vector<std::string>& Sa_comp, const xGeneSetMap& Xm_comp,
	const std::vector<std::vector<int32_t> >& Na_rows, unsigned N_maxIter,
	const xVestralGram& X_gram, std::vector<xVestralStepFit>& Xa_fits, xVestralHelp* Xp_help)
{
	const char* S_func = "run_VESTRAL";
	if (M_X.col() != N_sample || M_X.row() != N_geneRow)
		__halt(S_func, "SYSERR: Dimension error M_Xt");
	if (X_gram.Na_distinct.size() != N_geneRow)
		__halt(S_func, "SYSERR: Cross-products made for another gene matrix");
	for (const xVestralStepFit& X_f : Xa_fits) {
		if (!X_f.Mp_Y || !X_f.Xp_rng)
			_badCall(S_func, "a fit in step without its phenotype or stream");
		_checkLayout(S_func, *X_f.Mp_Y, Na_flags, N_sample, Na_family, N_geneRow, Sa_comp,
			Xm_comp, Na_rows);
		if (X_f.Mp_Y->row() != 1 || Na_family[0] != 1)
			_badCall(S_func, "fits in step need one Gaussian phenotype");
	}
	const unsigned K = (unsigned)Xm_comp.size();
	unsigned N_order = K + 1;
	for (unsigned k = 0; k < K; k++)
		N_order = std::max(N_order, (unsigned)Na_rows[k].size());
	const size_t N_fit = Xa_fits.size();
	std::vector<std::unique_ptr<xFitCore> > Xa_core(N_fit);
	std::vector<std::unique_ptr<cGramFit> > Xa_route(N_fit);
	std::vector<std::unique_ptr<xFitLoop> > Xa_loop(N_fit);
	for (size_t f = 0; f < N_fit; f++) {
		xVestralStepFit& X_f = Xa_fits[f];
		Xa_core[f].reset(new xFitCore(S_func, R_lambdaG, R_lambdaP, M_X, *X_f.Mp_Y, Na_flags,
			Na_family, Sa_comp, Xm_comp, Na_rows, &X_gram, N_order, X_f.Xp_space));
		_startWeights(S_func, Xm_geneWeight, Sa_comp, Xm_comp, Na_rows, *X_f.Xp_rng,
			Xa_core[f]->Ra_wt.data());
		Xa_route[f].reset(new cGramFit(*Xa_core[f], X_f.Xp_space));
		Xa_loop[f].reset(new xFitLoop(*Xa_core[f], N_maxIter, X_f.Ra_coef, X_f.Ra_weight,
			X_f.Rp_dev, X_f.Rp_crit));
	}
	xStepGroup X_g(Xa_route, Xa_core, K);
	// The fits' starts: their products in step, then the rest of each a
	// task of its own
	X_g.startProducts();
	if (Xp_help && N_fit > 1)
		Xp_help->run(&xStepGroup::startTask, &X_g, N_fit);
	else
		for (size_t f = 0; f < N_fit; f++)
			xStepGroup::startTask(&X_g, f);
	for (size_t f = 0; f < N_fit; f++)
		Xa_loop[f]->begin(X_g.Ba_started[f] != 0);

	// Every fit goes through the same components in the same order, and its
	// arithmetic is that of a fit on its own; only the fits' turns are
	// interleaved, so that the rows of C a gene step reads are still in cache
	// when the other fits take the same step
	std::vector<size_t>& Na_active = X_g.Na_active;
	for (;;) {
		Na_active.clear();
		for (size_t f = 0; f < N_fit; f++)
			if (!Xa_loop[f]->B_done && Xa_loop[f]->before())
				Na_active.push_back(f);
		if (Na_active.empty())
			break;
		for (size_t f : Na_active)
			X_g.Ba_ok[f] = 1;
		const size_t N_act = Na_active.size();
		// The gene steps in step on this thread, or, where there are idle
		// threads enough for every fit to have one, a part a fit (a fit on
		// its own reads all of its rows of C: splitting a group for fewer
		// threads costs more than it gains while other groups keep the
		// threads busy); then every fit's pathway step a task of its own,
		// which this thread runs itself when no other takes it
		size_t N_part = 1;
		if (Xp_help && N_act > 1 && (size_t)Xp_help->spare() + 1 >= N_act)
			N_part = N_act;
		X_g.Na_part.clear();
		for (size_t r = 0; r <= N_part; r++)
			X_g.Na_part.push_back(r * N_act / N_part);
		if (N_part <= 1)
			X_g.geneSteps(Na_active.data(), N_act, X_g.Xa_partMove[0]);
		else
			Xp_help->run(&xStepGroup::geneTask, &X_g, N_part);
		if (Xp_help && N_act > 1) {
			Xp_help->run(&xStepGroup::pathwayTask, &X_g, N_act);
		} else {
			for (size_t f : Na_active)
				if (X_g.Ba_ok[f] && !Xa_route[f]->pathwayStep())
					X_g.Ba_ok[f] = 0;
		}
		for (size_t f : Na_active)
			Xa_loop[f]->after(X_g.Ba_ok[f] != 0);
	}
	for (size_t f = 0; f < N_fit; f++) {
		if (Xa_loop[f]->N_result >= 0)
			Xa_loop[f]->end(*Xa_route[f]);
		Xa_fits[f].N_result = Xa_loop[f]->N_result;
	}
}

} // namespace TORVEL
