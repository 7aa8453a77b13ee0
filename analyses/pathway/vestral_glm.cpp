// Family helpers of the pathway fits, the symmetric solves and the GEE
// working-correlation helpers.
#include "analyses/pathway/vestral_glm.h"
#include "core/simd.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <dlfcn.h>
#include <immintrin.h>

#include "core/common.h"
#include "core/errtable.h"
#include "utils/linalg/lapack.h"
#include "utils/linalg/matrices/diag.h"
#include "core/memmgr.h"

namespace TORVEL {

namespace {

// 2^-52: the floor of the binomial mean, its derivative and its variance.
const double R_eps = DBL_EPSILON;
// |eta| beyond which the logistic derivative is taken as R_eps.
const double R_etaBound = 30.0;

[[noreturn]] void _badCode(const char* S_func, unsigned N_code)
{
	if (N_code == 7)
		__halt(S_func, "SYSERR: k is not yet defined");
	__halt(S_func, "SYSERR: Unknown family code [%u]", N_code);
}

// The logistic mean, computed without overflow and kept inside
// [eps, 1 - eps]; NaN stays NaN.
double _logistic(double R_eta)
{
	double R_mu = 1.0 / (1.0 + std::exp(-R_eta));
	if (R_mu < R_eps)
		return R_eps;
	if (R_mu > 1.0 - R_eps)
		return 1.0 - R_eps;
	return R_mu;
}

double _logisticDeriv(double R_eta)
{
	if (R_eta > R_etaBound || R_eta < -R_etaBound)
		return R_eps;
	double R_e = std::exp(R_eta);
	double R_op = 1.0 + R_e;
	return R_e / (R_op * R_op);
}

// y ln x, 0 when y is 0.
double _xlogy(double R_y, double R_x)
{
	return R_y == 0.0 ? 0.0 : R_y * std::log(R_x);
}

// The square inverse of S as a matrix owned here; null when it failed.
std::unique_ptr<cSymMatrix> _inverse(const cSymMatrix& S)
{
	std::unique_ptr<cSymMatrix> Cp_inv(S.inv());
	if (Cp_inv && Cp_inv->row() == 0)
		Cp_inv.reset();
	return Cp_inv;
}

// Sum over s < n of a[s] b[s]: four SSE2 accumulators (positions s mod 8
// in pairs), added in a fixed order, then the tail.
inline double _dotFixed(const double* Ra_a, const double* Ra_b, unsigned n)
{
	__m128d X_0 = _mm_setzero_pd(), X_1 = _mm_setzero_pd();
	__m128d X_2 = _mm_setzero_pd(), X_3 = _mm_setzero_pd();
	unsigned s = 0;
	for (; s + 8 <= n; s += 8) {
		X_0 = _mm_add_pd(X_0, _mm_mul_pd(_mm_loadu_pd(Ra_a + s), _mm_loadu_pd(Ra_b + s)));
		X_1 = _mm_add_pd(X_1, _mm_mul_pd(_mm_loadu_pd(Ra_a + s + 2), _mm_loadu_pd(Ra_b + s + 2)));
		X_2 = _mm_add_pd(X_2, _mm_mul_pd(_mm_loadu_pd(Ra_a + s + 4), _mm_loadu_pd(Ra_b + s + 4)));
		X_3 = _mm_add_pd(X_3, _mm_mul_pd(_mm_loadu_pd(Ra_a + s + 6), _mm_loadu_pd(Ra_b + s + 6)));
	}
	X_0 = _mm_add_pd(_mm_add_pd(X_0, X_1), _mm_add_pd(X_2, X_3));
	double Ra_t[2];
	_mm_storeu_pd(Ra_t, X_0);
	double R_sum = Ra_t[0] + Ra_t[1];
	for (; s < n; s++)
		R_sum += Ra_a[s] * Ra_b[s];
	return R_sum;
}

// _dotFixed on 256-bit registers for processors with AVX2: the two
// accumulators hold the four 128-bit ones and are reduced in their order,
// so the sum is the same bits.
__attribute__((target("avx2"))) inline double _dotFixedAvx2(const double* Ra_a,
	const double* Ra_b, unsigned n)
{
	__m256d X_01 = _mm256_setzero_pd(), X_23 = _mm256_setzero_pd();
	unsigned s = 0;
	for (; s + 8 <= n; s += 8) {
		X_01 = _mm256_add_pd(X_01, _mm256_mul_pd(_mm256_loadu_pd(Ra_a + s), _mm256_loadu_pd(Ra_b + s)));
		X_23 = _mm256_add_pd(X_23,
			_mm256_mul_pd(_mm256_loadu_pd(Ra_a + s + 4), _mm256_loadu_pd(Ra_b + s + 4)));
	}
	__m128d X_0 = _mm_add_pd(
		_mm_add_pd(_mm256_castpd256_pd128(X_01), _mm256_extractf128_pd(X_01, 1)),
		_mm_add_pd(_mm256_castpd256_pd128(X_23), _mm256_extractf128_pd(X_23, 1)));
	double Ra_t[2];
	_mm_storeu_pd(Ra_t, X_0);
	double R_sum = Ra_t[0] + Ra_t[1];
	for (; s < n; s++)
		R_sum += Ra_a[s] * Ra_b[s];
	return R_sum;
}

bool _haveAvx2()
{
	return simdAvx2();
}

bool _haveAvx512()
{
	return simdAvx512();
}

// (X0 + X1) + (X2 + X3) of the four 128-bit quarters of an accumulator over
// positions s mod 8, as _dotFixed adds its accumulators, then the two lanes.
__attribute__((target("avx512f"))) inline double _reduce8(__m512d X_acc)
{
	double Ra_t[8];
	_mm512_storeu_pd(Ra_t, X_acc);
	return ((Ra_t[0] + Ra_t[2]) + (Ra_t[4] + Ra_t[6])) + ((Ra_t[1] + Ra_t[3]) + (Ra_t[5] + Ra_t[7]));
}

// _dotFixed on 512-bit registers: one accumulator holds the four 128-bit
// ones, so the sum is the same bits.
__attribute__((target("avx512f"))) inline double _dotFixedAvx512(const double* Ra_a,
	const double* Ra_b, unsigned n)
{
	__m512d X_acc = _mm512_setzero_pd();
	unsigned s = 0;
	for (; s + 8 <= n; s += 8)
		X_acc = _mm512_add_pd(X_acc, _mm512_mul_pd(_mm512_loadu_pd(Ra_a + s), _mm512_loadu_pd(Ra_b + s)));
	double R_sum = _reduce8(X_acc);
	for (; s < n; s++)
		R_sum += Ra_a[s] * Ra_b[s];
	return R_sum;
}

// _dotFixedAvx512(a_r, b, n) for G rows a_r at once, every load of b
// serving all G.
template <unsigned G>
__attribute__((target("avx512f"))) inline void _dotGFixedAvx512(const double* const* Ra_a,
	const double* Ra_b, unsigned n, double* Ra_out)
{
	__m512d X_acc[G];
#pragma GCC unroll 16
	for (unsigned r = 0; r < G; r++)
		X_acc[r] = _mm512_setzero_pd();
	unsigned s = 0;
	for (; s + 8 <= n; s += 8) {
		const __m512d X_b = _mm512_loadu_pd(Ra_b + s);
#pragma GCC unroll 16
		for (unsigned r = 0; r < G; r++)
			X_acc[r] = _mm512_add_pd(X_acc[r], _mm512_mul_pd(_mm512_loadu_pd(Ra_a[r] + s), X_b));
	}
	for (unsigned r = 0; r < G; r++) {
		double R_sum = _reduce8(X_acc[r]);
		for (unsigned t = s; t < n; t++)
			R_sum += Ra_a[r][t] * Ra_b[t];
		Ra_out[r] = R_sum;
	}
}

// Rows i .. i+G-1 of the factor: the entries left of the group take each
// earlier row once for all G (every entry the same bits as row by row, so
// the group size only sets how often the earlier rows are read), then the
// triangle inside the group. False when a pivot is not positive and finite.
template <unsigned G>
KD_HOT_KERNEL
__attribute__((target("avx512f"))) bool _cholGroupAvx512(const double* const* A, double** L,
	unsigned i)
{
	double* Ra_l[G];
	const double* Ra_lc[G];
	for (unsigned r = 0; r < G; r++) {
		Ra_l[r] = L[i + r];
		Ra_lc[r] = L[i + r];
	}
	for (unsigned j = 0; j < i; j++) {
		double Ra_d[G];
		_dotGFixedAvx512<G>(Ra_lc, L[j], j, Ra_d);
		const double R_jj = L[j][j];
		for (unsigned r = 0; r < G; r++)
			Ra_l[r][j] = (A[i + r][j] - Ra_d[r]) / R_jj;
	}
	for (unsigned r = 0; r < G; r++) {
		double* Ra_li = Ra_l[r];
		const double* Ra_ai = A[i + r];
		for (unsigned j = i; j < i + r; j++)
			Ra_li[j] = (Ra_ai[j] - _dotFixedAvx512(Ra_li, L[j], j)) / L[j][j];
		double R_d = Ra_ai[i + r] - _dotFixedAvx512(Ra_li, Ra_li, i + r);
		if (!(R_d > 0.0) || !std::isfinite(R_d))
			return false;
		Ra_li[i + r] = std::sqrt(R_d);
	}
	return true;
}

// Groups of 16 rows while they last (a large factor is read from the outer
// caches once per group), then of 4, then single rows.
KD_HOT_KERNEL
__attribute__((target("avx512f"))) bool _cholFactorAvx512(const double* const* A, double** L,
	unsigned n)
{
	unsigned i = 0;
	for (; i + 16 <= n; i += 16)
		if (!_cholGroupAvx512<16>(A, L, i))
			return false;
	for (; i + 4 <= n; i += 4)
		if (!_cholGroupAvx512<4>(A, L, i))
			return false;
	for (; i < n; i++)
		if (!_cholGroupAvx512<1>(A, L, i))
			return false;
	return true;
}

// _dotFixedAvx2(a_r, b, n) for four rows a_r at once, every load of b
// serving the four (each sum formed as _dotFixed forms it).
__attribute__((target("avx2"))) inline void _dot4FixedAvx2(const double* const* Ra_a,
	const double* Ra_b, unsigned n, double* Ra_out)
{
	__m256d X_01[4], X_23[4];
	for (unsigned r = 0; r < 4; r++)
		X_01[r] = X_23[r] = _mm256_setzero_pd();
	unsigned s = 0;
	for (; s + 8 <= n; s += 8) {
		const __m256d X_b0 = _mm256_loadu_pd(Ra_b + s), X_b1 = _mm256_loadu_pd(Ra_b + s + 4);
		for (unsigned r = 0; r < 4; r++) {
			X_01[r] = _mm256_add_pd(X_01[r], _mm256_mul_pd(_mm256_loadu_pd(Ra_a[r] + s), X_b0));
			X_23[r] = _mm256_add_pd(X_23[r], _mm256_mul_pd(_mm256_loadu_pd(Ra_a[r] + s + 4), X_b1));
		}
	}
	for (unsigned r = 0; r < 4; r++) {
		__m128d X_0 = _mm_add_pd(
			_mm_add_pd(_mm256_castpd256_pd128(X_01[r]), _mm256_extractf128_pd(X_01[r], 1)),
			_mm_add_pd(_mm256_castpd256_pd128(X_23[r]), _mm256_extractf128_pd(X_23[r], 1)));
		double Ra_t[2];
		_mm_storeu_pd(Ra_t, X_0);
		double R_sum = Ra_t[0] + Ra_t[1];
		for (unsigned t = s; t < n; t++)
			R_sum += Ra_a[r][t] * Ra_b[t];
		Ra_out[r] = R_sum;
	}
}

// The factor of cholFactor, four rows at a time: the entries of the four
// rows left of the group take each earlier row once for all four (every
// entry the same bits as row by row), then the triangle inside the group.
KD_HOT_KERNEL
__attribute__((target("avx2"))) bool _cholFactorAvx2(const double* const* A, double** L,
	unsigned n)
{
	unsigned i = 0;
	for (; i + 4 <= n; i += 4) {
		double* Ra_l[4] = { L[i], L[i + 1], L[i + 2], L[i + 3] };
		const double* Ra_lc[4] = { L[i], L[i + 1], L[i + 2], L[i + 3] };
		for (unsigned j = 0; j < i; j++) {
			double Ra_d[4];
			_dot4FixedAvx2(Ra_lc, L[j], j, Ra_d);
			for (unsigned r = 0; r < 4; r++)
				Ra_l[r][j] = (A[i + r][j] - Ra_d[r]) / L[j][j];
		}
		for (unsigned r = 0; r < 4; r++) {
			double* Ra_li = Ra_l[r];
			const double* Ra_ai = A[i + r];
			for (unsigned j = i; j < i + r; j++)
				Ra_li[j] = (Ra_ai[j] - _dotFixedAvx2(Ra_li, L[j], j)) / L[j][j];
			double R_d = Ra_ai[i + r] - _dotFixedAvx2(Ra_li, Ra_li, i + r);
			if (!(R_d > 0.0) || !std::isfinite(R_d))
				return false;
			Ra_li[i + r] = std::sqrt(R_d);
		}
	}
	for (; i < n; i++) {
		double* Ra_li = L[i];
		const double* Ra_ai = A[i];
		for (unsigned j = 0; j < i; j++)
			Ra_li[j] = (Ra_ai[j] - _dotFixedAvx2(Ra_li, L[j], j)) / L[j][j];
		double R_d = Ra_ai[i] - _dotFixedAvx2(Ra_li, Ra_li, i);
		if (!(R_d > 0.0) || !std::isfinite(R_d))
			return false;
		Ra_li[i] = std::sqrt(R_d);
	}
	return true;
}

// y[s] -= w x[s] for s < n.
inline void _axmy(double* Ra_y, double R_w, const double* Ra_x, unsigned n)
{
	const __m128d X_w = _mm_set1_pd(R_w);
	unsigned s = 0;
	for (; s + 2 <= n; s += 2)
		_mm_storeu_pd(Ra_y + s,
			_mm_sub_pd(_mm_loadu_pd(Ra_y + s), _mm_mul_pd(X_w, _mm_loadu_pd(Ra_x + s))));
	for (; s < n; s++)
		Ra_y[s] -= R_w * Ra_x[s];
}

void _checkDim(const cStdMatrix& M, unsigned N_row, unsigned N_col)
{
	if (M.row() != N_row || M.col() != N_col)
		cMatrix::raise(MATERR_DIM);
}

} // namespace

/* Element-wise family functions */

void getmuInto(const double* Ra_eta, unsigned N, unsigned code, double* Ra_ret)
{
	switch (code) {
	case 1:
		for (unsigned i = 0; i < N; i++) Ra_ret[i] = Ra_eta[i];
		break;
	case 2:
	case 5:
		for (unsigned i = 0; i < N; i++) Ra_ret[i] = _logistic(Ra_eta[i]);
		break;
	case 3:
		for (unsigned i = 0; i < N; i++) Ra_ret[i] = std::exp(Ra_eta[i]);
		break;
	case 4:
		for (unsigned i = 0; i < N; i++) Ra_ret[i] = 1.0 / Ra_eta[i];
		break;
	case 6:
		for (unsigned i = 0; i < N; i++) Ra_ret[i] = 1.0 / std::sqrt(Ra_eta[i]);
		break;
	default:
		_badCode("getmu", code);
	}
}

cVector getmu(const cVector& eta, unsigned code)
{
	cVector V_ret(eta.size());
	getmuInto(eta.get(), eta.size(), code, V_ret.get());
	return V_ret;
}

cVector getmueta(const cVector& eta, unsigned code)
{
	unsigned N = eta.size();
	const double* Ra_eta = eta.get();
	cVector V_ret(N);
	double* Ra_ret = V_ret.get();
	switch (code) {
	case 1:
		for (unsigned i = 0; i < N; i++) Ra_ret[i] = 1.0;
		break;
	case 2:
	case 5:
		for (unsigned i = 0; i < N; i++) Ra_ret[i] = _logisticDeriv(Ra_eta[i]);
		break;
	case 3:
		for (unsigned i = 0; i < N; i++) {
			double R_e = std::exp(Ra_eta[i]);
			Ra_ret[i] = R_e < R_eps ? R_eps : R_e;
		}
		break;
	case 4:
		for (unsigned i = 0; i < N; i++) Ra_ret[i] = -1.0 / (Ra_eta[i] * Ra_eta[i]);
		break;
	case 6:
		for (unsigned i = 0; i < N; i++) Ra_ret[i] = -1.0 / (2.0 * std::pow(Ra_eta[i], 1.5));
		break;
	default:
		_badCode("getmueta", code);
	}
	return V_ret;
}

void getvmuInto(const double* Ra_mu, unsigned N, unsigned code, double* Ra_ret)
{
	switch (code) {
	case 1:
		for (unsigned i = 0; i < N; i++) Ra_ret[i] = 1.0;
		break;
	case 2:
		for (unsigned i = 0; i < N; i++) {
			double R_m = Ra_mu[i] == 1.0 ? 1.0 - 0.001 : Ra_mu[i];
			double R_v = R_m * (1.0 - R_m);
			Ra_ret[i] = R_v < R_eps ? R_eps : R_v;
		}
		break;
	case 3:
		for (unsigned i = 0; i < N; i++) Ra_ret[i] = Ra_mu[i] == 0.0 ? 1e-5 : Ra_mu[i];
		break;
	case 4:
		for (unsigned i = 0; i < N; i++) Ra_ret[i] = Ra_mu[i] == 0.0 ? 1e-8 : Ra_mu[i] * Ra_mu[i];
		break;
	case 5:
		for (unsigned i = 0; i < N; i++) {
			double R_v = Ra_mu[i] * (1.0 - Ra_mu[i]);
			Ra_ret[i] = R_v * R_v;
		}
		break;
	case 6:
		for (unsigned i = 0; i < N; i++)
			Ra_ret[i] = Ra_mu[i] == 0.0 ? 1e-8 : Ra_mu[i] * Ra_mu[i] * Ra_mu[i];
		break;
	default:
		_badCode("getvmu", code);
	}
}

cVector getvmu(const cVector& mu, unsigned code)
{
	cVector V_ret(mu.size());
	getvmuInto(mu.get(), mu.size(), code, V_ret.get());
	return V_ret;
}

/* Fit measures */

double getqi(const double* y, const double* mu, unsigned n, unsigned code)
{
	double R_sum = 0.0;
	switch (code) {
	case 1:
		for (unsigned i = 0; i < n; i++) {
			double R_d = y[i] - mu[i];
			R_sum += R_d * R_d;
		}
		return -0.5 * R_sum;
	case 2:
		for (unsigned i = 0; i < n; i++)
			R_sum += y[i] * std::log(mu[i] / (1.0 - mu[i])) + std::log(1.0 - mu[i]);
		return R_sum;
	case 3:
		for (unsigned i = 0; i < n; i++)
			R_sum += _xlogy(y[i], mu[i]) - mu[i];
		return R_sum;
	case 4:
		for (unsigned i = 0; i < n; i++)
			R_sum += -y[i] / mu[i] - std::log(mu[i]);
		return R_sum;
	default:
		return 0.0;
	}
}

double getdeviance(const double* y, const double* mu, unsigned n, unsigned code)
{
	double R_sum = 0.0;
	switch (code) {
	case 1:
		for (unsigned i = 0; i < n; i++) {
			double R_d = y[i] - mu[i];
			R_sum += R_d * R_d;
		}
		return R_sum;
	case 2: {
		double R_sum0 = 0.0, R_sum1 = 0.0;
		for (unsigned i = 0; i < n; i++) {
			if (y[i] == 0.0)
				R_sum0 += std::log(1e-5 + 1.0 / (1.0 - mu[i]));
			else if (y[i] == 1.0)
				R_sum1 += std::log(1.0 / (1e-5 + mu[i]));
		}
		return 2.0 * (R_sum0 + R_sum1);
	}
	case 3:
		for (unsigned i = 0; i < n; i++)
			R_sum += _xlogy(y[i], y[i] / mu[i]) - (y[i] - mu[i]);
		return 2.0 * R_sum;
	case 4:
		for (unsigned i = 0; i < n; i++)
			R_sum += (y[i] - mu[i]) / mu[i] - std::log(y[i] / mu[i]);
		return 2.0 * R_sum;
	case 5:
		for (unsigned i = 0; i < n; i++) {
			double R_d = y[i] - mu[i];
			R_sum += R_d * R_d / (mu[i] * mu[i] * y[i]);
		}
		return R_sum;
	default:
		return 0.0;
	}
}

void linkfun(const cVector& eta, const cVector& y, unsigned code, cVector& mu, cVector& variance,
	cVector& z, cVector& w)
{
	unsigned N = eta.size();
	if (y.size() != N)
		__halt_format("linkfun", SYST_INVL_DIM_MSG, "Working response", (int)N, (int)y.size());
	mu = getmu(eta, code);
	variance = getvmu(mu, code);
	cVector V_m = getmueta(eta, code);

	cVector V_z(N), V_w(N);
	const double *Ra_eta = eta.get(), *Ra_y = y.get(), *Ra_mu = mu.get();
	const double *Ra_v = variance.get(), *Ra_m = V_m.get();
	double *Ra_z = V_z.get(), *Ra_w = V_w.get();
	for (unsigned i = 0; i < N; i++) {
		Ra_z[i] = Ra_eta[i] + (Ra_y[i] - Ra_mu[i]) / Ra_m[i];
		Ra_w[i] = Ra_m[i] * Ra_m[i] / Ra_v[i];
	}
	z = std::move(V_z);
	w = std::move(V_w);
}

/* Solves */

KD_HOT_KERNEL
bool cholFactor(const double* const* A, double** L, unsigned n)
{
	if (_haveAvx512())
		return _cholFactorAvx512(A, L, n);
	if (_haveAvx2())
		return _cholFactorAvx2(A, L, n);
	for (unsigned i = 0; i < n; i++) {
		double* Ra_li = L[i];
		const double* Ra_ai = A[i];
		for (unsigned j = 0; j < i; j++)
			Ra_li[j] = (Ra_ai[j] - _dotFixed(Ra_li, L[j], j)) / L[j][j];
		double R_d = Ra_ai[i] - _dotFixed(Ra_li, Ra_li, i);
		if (!(R_d > 0.0) || !std::isfinite(R_d))
			return false;
		Ra_li[i] = std::sqrt(R_d);
	}
	return true;
}

namespace {

typedef void (*tPotrf)(const char*, const int*, double*, const int*, int*);
std::atomic<tPotrf> Fp_potrf{ nullptr };

} // namespace

bool lapackLoad()
{
	// The shared loader (utils/linalg/lapack.h) keeps the library on one
	// thread outside its own threaded calls
	tPotrf Fp = lapackPotrfEntry();
	if (Fp)
		Fp_potrf.store(Fp, std::memory_order_release);
	return Fp_potrf.load(std::memory_order_acquire) != nullptr;
}

bool lapackCholFactor(double* Ra_A, unsigned n)
{
	tPotrf Fp = Fp_potrf.load(std::memory_order_acquire);
	if (!Fp || n == 0 || n > 0x7fffffffu)
		return false;
	// Row a's lower triangle is column a's upper triangle in column-major
	// order: the upper factor U (U'U = A) there is L = U' by rows
	lapackThreadReady();
	const int N = (int)n;
	int N_info = 0;
	Fp("U", &N, Ra_A, &N, &N_info);
	if (N_info != 0)
		return false;
	for (unsigned a = 0; a < n; a++)
		if (!std::isfinite(Ra_A[(size_t)a * n + a]))
			return false;
	return true;
}

KD_HOT_KERNEL
void cholSolve(const double* const* L, double* b, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		b[i] = (b[i] - _dotFixed(L[i], b, i)) / L[i][i];
	for (unsigned i = n; i-- > 0;) {
		b[i] /= L[i][i];
		_axmy(b, b[i], L[i], i);
	}
}

KD_HOT_KERNEL
void cholSolveRows(const double* const* L, double** B, unsigned n, unsigned m)
{
	for (unsigned i = 0; i < n; i++) {
		double* Ra_bi = B[i];
		for (unsigned j = 0; j < i; j++)
			_axmy(Ra_bi, L[i][j], B[j], m);
		const double R_inv = L[i][i];
		for (unsigned s = 0; s < m; s++)
			Ra_bi[s] /= R_inv;
	}
	for (unsigned i = n; i-- > 0;) {
		double* Ra_bi = B[i];
		const double R_inv = L[i][i];
		for (unsigned s = 0; s < m; s++)
			Ra_bi[s] /= R_inv;
		for (unsigned k = 0; k < i; k++)
			_axmy(B[k], L[i][k], Ra_bi, m);
	}
}

cVector mldivideSquared(const cSymMatrix& S, const cVector& b)
{
	cSymMatrix M_SS = S.Mt();
	cVector V_Sb = S * b;
	std::unique_ptr<cSymMatrix> Cp_inv = _inverse(M_SS);
	if (!Cp_inv)
		return cVector();
	return *Cp_inv * V_Sb;
}

cVector mldivide(const cSymMatrix& S, const cVector& b)
{
	const unsigned n = S.row();
	if (b.size() != n)
		cMatrix::raise(MATERR_DIM);
	cSymMatrix M_L(n, (char)0);
	if (n > 0 && cholFactor(S.get(), M_L.get(), n)) {
		cVector V_x(b);
		cholSolve(M_L.get(), V_x.get(), n);
		return V_x;
	}
	return mldivideSquared(S, b);
}

cStdMatrix mldivide(const cSymMatrix& S, const cStdMatrix& B)
{
	const unsigned n = S.row();
	if (B.row() != n)
		cMatrix::raise(MATERR_DIM);
	cSymMatrix M_L(n, (char)0);
	if (n > 0 && cholFactor(S.get(), M_L.get(), n)) {
		const unsigned m = B.col();
		cStdMatrix M_X(n, m);
		for (unsigned i = 0; i < n; i++)
			std::memcpy(M_X.get()[i], B.get()[i], sizeof(double) * m);
		cholSolveRows(M_L.get(), M_X.get(), n, m);
		return M_X;
	}
	cSymMatrix M_SS = S.Mt();
	cStdMatrix M_SB = S * B;
	std::unique_ptr<cSymMatrix> Cp_inv = _inverse(M_SS);
	if (!Cp_inv)
		return cStdMatrix();
	return *Cp_inv * M_SB;
}

cVector mldivide(const cStdMatrix& A, const cVector& b)
{
	if (b.size() != A.row())
		cMatrix::raise(MATERR_DIM);
	cSymMatrix M_G = A.tM(0.0);
	cVector V_Atb = A.tV(b);
	std::unique_ptr<cSymMatrix> Cp_inv = _inverse(M_G);
	if (Cp_inv)
		return *Cp_inv * V_Atb;
	cSymMatrix M_pinv = M_G.einv();
	if (M_pinv.row() == 0)
		return cVector();
	return M_pinv * V_Atb;
}

/* GEE working correlation */

double getRi(unsigned n, const cStdMatrix& Y, const cStdMatrix& M, const cStdMatrix& V, unsigned T,
	const char* structure, cSymMatrix& R)
{
	_checkDim(Y, T, n);
	_checkDim(M, T, n);
	_checkDim(V, T, n);

	// Pearson residuals and the scale
	cStdMatrix M_resid(T, n);
	double** Ra_e = M_resid.get();
	const double* const* Ra_y = Y.get();
	const double* const* Ra_m = M.get();
	const double* const* Ra_v = V.get();
	double R_ss = 0.0;
	for (unsigned j = 0; j < T; j++)
		for (unsigned s = 0; s < n; s++) {
			Ra_e[j][s] = (Ra_y[j][s] - Ra_m[j][s]) / std::sqrt(Ra_v[j][s]);
			R_ss += Ra_e[j][s] * Ra_e[j][s];
		}
	double R_phi = R_ss / ((double)n * (double)T);

	R.init(T);
	double** Ra_r = R.get();
	std::string S_str = structure ? structure : "";
	if (S_str == "independence") {
		for (unsigned j = 0; j < T; j++) Ra_r[j][j] = 1.0;
	} else if (S_str == "exchangeable") {
		double R_sum = 0.0;
		for (unsigned s = 0; s < n; s++)
			for (unsigned j = 0; j < T; j++)
				for (unsigned k = 0; k < T; k++)
					if (j != k) R_sum += Ra_e[j][s] * Ra_e[k][s];
		double R_alpha = R_sum / ((double)n * (double)T * (double)(T - 1) * R_phi);
		for (unsigned i = 0; i < T; i++) {
			for (unsigned j = 0; j < i; j++) Ra_r[i][j] = R_alpha;
			Ra_r[i][i] = 1.0;
		}
	} else if (S_str == "AR-1") {
		double R_sum = 0.0;
		for (unsigned s = 0; s < n; s++)
			for (unsigned j = 1; j < T; j++)
				R_sum += Ra_e[j][s] * Ra_e[j - 1][s];
		double R_alpha = R_sum / ((double)n * (double)(T - 1) * R_phi);
		for (unsigned i = 0; i < T; i++) {
			for (unsigned j = 0; j < i; j++) Ra_r[i][j] = std::pow(R_alpha, (double)(i - j));
			Ra_r[i][i] = 1.0;
		}
	} else if (S_str == "unstructured") {
		for (unsigned a = 0; a < T; a++) {
			for (unsigned b = 0; b < a; b++) {
				double R_sum = 0.0;
				for (unsigned s = 0; s < n; s++) R_sum += Ra_e[a][s] * Ra_e[b][s];
				Ra_r[a][b] = R_sum / ((double)n * R_phi);
			}
			Ra_r[a][a] = 1.0;
		}
	}
	return R_phi;
}

cSymMatrix getAVAi(unsigned n, unsigned T, const cStdMatrix& V, const cSymMatrix& R, double phi)
{
	(void)n;
	(void)phi;
	if (V.row() != T || V.col() == 0 || R.size() != T)
		cMatrix::raise(MATERR_DIM);
	cDiagMatrix M_D(T, xDiagFill::UNINIT);
	double* Ra_d = M_D.get()[0];
	const double* const* Ra_v = V.get();
	for (unsigned i = 0; i < T; i++)
		Ra_d[i] = std::sqrt(Ra_v[i][0]);
	cSymMatrix M_DRD = M_D.MMt(R);
	std::unique_ptr<cSymMatrix> Cp_inv(M_DRD.inv());
	return cSymMatrix(std::move(*Cp_inv));
}

} // namespace TORVEL
