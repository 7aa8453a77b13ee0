// The penalised pathway fit for one (or more) phenotype rows.
#include "analyses/pathway/vestral_fit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <emmintrin.h>

#include "analyses/pathway/vestral_glm.h"
#include "global/common.h"
#include "global/option.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/timer.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

namespace {

// Set once the first fit with predefined weights has laid out its starting
// weights; the missing-weight warnings belong to that fit only.
std::atomic<bool> B_reported{ false };

// Added per phenotype to -2 x the quasi-log-likelihood.
const double R_devOffset = 1e-5;
// Smallest accepted --prothr.
const double R_minThr = 1e-8;

// Tag mixed into every starting-weight stream ("FIT0").
const uint32_t N_streamTag = 0x46495430u;

[[noreturn]] void _badCall(const char* S_func, const char* S_what)
{
	__halt(S_func, "SYSERR: Invalid call of the pathway fit, %s", S_what);
}

double _uniform(std::mt19937& X_rng)
{
	return (double)(uint32_t)X_rng() / 4294967295.0;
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

// y[s] += sum over q of w[q] x_q[s], the terms added in q order for every
// s; four rows per sweep over y. With B_set, y's old values are not read: y
// becomes the sum started from 0 (the same values, as 0 + t is t).
void _axpyRows(double* Ra_y, const double* const* Ra_x, const double* Ra_w, size_t n, size_t N,
	bool B_set = false)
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

// Row pointers and weights of one component, kept by the fit so that the
// score needs no allocation once they have grown to the largest component.
struct xScoreScratch {
	std::vector<const double*> Ra_x;
	std::vector<double> Ra_w;
};

// Score of component k: sum over its rows r (in list order) of W[r][k] X[r].
// W* is zero outside the component's rows, so they are the only terms.
void _score(const double* const* Ra_W, unsigned k, const std::vector<int32_t>& Na_k,
	const double* const* Ra_X, unsigned N, double* Ra_f, xScoreScratch& X_s)
{
	const size_t n_k = Na_k.size();
	X_s.Ra_x.resize(n_k);
	X_s.Ra_w.resize(n_k);
	for (size_t q = 0; q < n_k; q++) {
		X_s.Ra_x[q] = Ra_X[Na_k[q]];
		X_s.Ra_w[q] = Ra_W[Na_k[q]][k];
	}
	_axpyRows(Ra_f, X_s.Ra_x.data(), X_s.Ra_w.data(), n_k, N, true);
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
void _dots(const double* const* Ra_rows, unsigned n, const double* Ra_v, unsigned N,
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
void _gramLower(const double* const* Ra_L, const double* const* Ra_R, unsigned N_rows,
	unsigned N, double** Ra_out)
{
	const unsigned N_block = 512;
	for (unsigned a = 0; a < N_rows; a++)
		for (unsigned b = 0; b <= a; b++)
			Ra_out[a][b] = 0.0;
	for (unsigned s0 = 0; s0 < N; s0 += N_block) {
		const unsigned s1 = std::min(N, s0 + N_block);
		unsigned a = 0;
		for (; a + 2 <= N_rows; a += 2) {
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
		for (; a < N_rows; a++)
			for (unsigned b = 0; b <= a; b++)
				Ra_out[a][b] += _dot(Ra_L[a] + s0, Ra_R[b] + s0, s1 - s0);
	}
}

// The pathway step's cross-products of [1; F] for unit working weights from
// the distinct-row cross-products: entry (k+1, l+1) = u_k' C u_l, (k+1, 0) =
// the weighted row sums of component k, (0, 0) = N.
void _scoreGram(const xVestralGram& X_g, const double* const* Ra_W,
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
		X_s.Ra_w.resize(n_l);
		for (size_t q = 0; q < n_l; q++) {
			int32_t r = Na_rows[l][q];
			X_s.Ra_x[q] = X_g.Ra_C[X_g.Na_distinct[r]].data();
			X_s.Ra_w[q] = Ra_W[r][l];
		}
		_axpyRows(Ra_v, X_s.Ra_x.data(), X_s.Ra_w.data(), n_l, N_d, true);
	}
	Ra_A[0][0] = (double)N;
	for (unsigned k = 0; k < K; k++) {
		double R_sum = 0.0;
		for (int32_t r : Na_rows[k])
			R_sum += Ra_W[r][k] * X_g.Ra_rowSum[X_g.Na_distinct[r]];
		Ra_A[k + 1][0] = R_sum;
		for (unsigned l = 0; l <= k; l++) {
			const double* Ra_v = Ra_V.data() + (size_t)l * N_d;
			double R_kl = 0.0;
			for (int32_t r : Na_rows[k])
				R_kl += Ra_W[r][k] * Ra_v[X_g.Na_distinct[r]];
			Ra_A[k + 1][l + 1] = R_kl;
		}
	}
}

} // namespace

bool vestralGram(const cStdMatrix& M_X, xVestralGram& X_out, unsigned N_maxDistinct)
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
	cStdMatrix M_low(N_d, N_d);
	_gramLower(Ra_rows.data(), Ra_rows.data(), N_d, N, M_low.get());
	X_out.Na_distinct.swap(Na_distinct);
	X_out.Ra_C.assign(N_d, std::vector<double>(N_d));
	X_out.Ra_rowSum.assign(N_d, 0.0);
	for (unsigned a = 0; a < N_d; a++) {
		for (unsigned b = 0; b <= a; b++)
			X_out.Ra_C[a][b] = X_out.Ra_C[b][a] = M_low[a][b];
		double R_sum = 0.0;
		for (unsigned s = 0; s < N; s++)
			R_sum += Ra_rows[a][s];
		X_out.Ra_rowSum[a] = R_sum;
	}
	return true;
}

std::mt19937 fitStream(uint32_t N_seed, uint32_t N_perm, uint32_t N_attempt)
{
	std::seed_seq X_seq{ N_streamTag, N_seed, N_perm, N_attempt };
	return std::mt19937(X_seq);
}

int run_VESTRAL(char /*B_unused*/, const xGeneWeightMap& Xm_geneWeight, double R_lambdaG,
	double R_lambdaP, const cStdMatrix& M_X, const cStdMatrix& M_Y,
	const std::vector<std::vector<int> >& Na_flags, unsigned N_sample,
	const std::vector<unsigned>& Na_family, unsigned N_geneRow, std::vector<std::string> Sa_comp,
	const xGeneSetMap& Xm_comp, const cStdMatrix& /*M_W*/,
	const std::vector<std::vector<int32_t> >& Na_rows, double* Ra_coef, double* Ra_weight,
	double* Rp_dev, unsigned N_maxIter, double* Rp_crit, std::mt19937& X_rng,
	const xVestralGram* Xp_gram)
{
	const char* S_func = "run_VESTRAL";
	const unsigned N = N_sample;

	if (M_X.col() != N || M_X.row() != N_geneRow)
		__halt(S_func, "SYSERR: Dimension error M_Xt");
	_checkLayout(S_func, M_Y, Na_flags, N_sample, Na_family, N_geneRow, Sa_comp, Xm_comp, Na_rows);

	const unsigned K = (unsigned)Xm_comp.size();
	const unsigned P = M_Y.row();
	const double* const* Ra_X = M_X.get();
	const double* const* Ra_Y = M_Y.get();
	const double R_nan = KALDEN_NAN;
	cOption* Cp_opt = OPTION();

	// Memberships: one parameter per (component, row) pair
	unsigned J = 0;
	for (unsigned k = 0; k < K; k++)
		J += (unsigned)Na_rows[k].size();

	/* Starting gene weights */
	cStdMatrix M_Wst(N_geneRow, K);
	double** Ra_W = M_Wst.get();
	bool B_warn = !Xm_geneWeight.empty() && !B_reported.load();
	for (unsigned k = 0; k < K; k++) {
		const std::vector<std::string>& Sa_genes = Xm_comp.find(Sa_comp[k])->second;
		for (size_t q = 0; q < Na_rows[k].size(); q++) {
			int32_t r = Na_rows[k][q];
			if (Xm_geneWeight.empty()) {
				Ra_W[r][k] = _uniform(X_rng);
				continue;
			}
			xGeneWeightMap::const_iterator X_it = Xm_geneWeight.find(Sa_genes[q]);
			if (X_it != Xm_geneWeight.end()) {
				Ra_W[r][k] = X_it->second;
				continue;
			}
			Ra_W[r][k] = _uniform(X_rng);
			if (B_warn)
				__output("WARNING", 31, 1, S_func,
					"Gene [%s] in [%s] does not have predefined weight, will randomly get [0,1]\n",
					Sa_genes[q].c_str(), Sa_comp[k].c_str());
		}
	}
	if (!Xm_geneWeight.empty())
		B_reported.store(true);

	/* Scores F = W*'X, each row scaled to a sum of squares of N */
	xScoreScratch X_scr;
	cStdMatrix M_F(K, N);
	double** Ra_F = M_F.get();
	for (unsigned k = 0; k < K; k++) {
		double* Ra_f = Ra_F[k];
		_score(Ra_W, k, Na_rows[k], Ra_X, N, Ra_f, X_scr);
		double R_ss = 0.0;
		for (unsigned s = 0; s < N; s++)
			R_ss += Ra_f[s] * Ra_f[s];
		double R_scale = std::sqrt((double)N / R_ss);
		for (unsigned s = 0; s < N; s++)
			Ra_f[s] *= R_scale;
	}

	/* Per-phenotype state: intercepts, coefficients, working responses and weights */
	std::vector<double> Ra_b0(P);
	cStdMatrix M_beta(P, K);
	cStdMatrix M_z(P, N);
	cStdMatrix M_d(P, N);
	double** Ra_beta = M_beta.get();
	double** Ra_z = M_z.get();
	double** Ra_d = M_d.get();

	// H = (F F')^-1 F, the least-squares map onto the scores
	{
		cSymMatrix M_FFt(K, (char)0);
		_gramLower(Ra_F, Ra_F, K, N, M_FFt.get());
		cStdMatrix M_H = mldivide(M_FFt, M_F);
		double** Ra_H = M_H.get();
		for (unsigned j = 0; j < P; j++) {
			if (M_H.row() != K) {
				if (Rp_dev)
					*Rp_dev = R_nan;
				return -1;
			}
			const double* Ra_y = Ra_Y[j];
			for (unsigned k = 0; k < K; k++) {
				double R_sum = 0.0;
				for (unsigned s = 0; s < N; s++)
					R_sum += Ra_H[k][s] * Ra_y[s];
				Ra_beta[j][k] = R_sum;
			}
			double R_ysum = 0.0;
			for (unsigned s = 0; s < N; s++)
				R_ysum += Ra_y[s];
			Ra_b0[j] = R_ysum / (double)N;

			cVector V_eta(N);
			double* Ra_eta = V_eta.get();
			for (unsigned s = 0; s < N; s++) {
				double R_lp = 0.0;
				for (unsigned k = 0; k < K; k++)
					R_lp += Ra_beta[j][k] * Ra_F[k][s];
				Ra_eta[s] = R_lp + Ra_b0[j];
			}
			cVector V_mu = getmu(V_eta, Na_family[j]);
			cVector V_m = getmueta(V_eta, Na_family[j]);
			if (Cp_opt->B_verbose && N > 0 && std::fabs(V_m.get()[0]) > 100000.0) {
				fputs("Too large V!\n", stdout);
				fflush(stdout);
			}
			_workingResponse(Ra_eta, Ra_y, V_mu.get(), V_m.get(), Ra_z[j], N);
			for (unsigned s = 0; s < N; s++)
				Ra_d[j][s] = V_m.get()[s];
		}
	}

	double R_thr = Cp_opt->R_prothr;
	if (R_thr < R_minThr)
		__halt(S_func, "Too strict or invalid VESTRAL threshold [%g] given", R_thr);

	// Parameter vector: gene weights, intercepts, coefficients
	const size_t N_param = (size_t)J + P + (size_t)P * K;
	std::vector<double> Ra_p(N_param, 0.0), Ra_q(N_param);
	for (unsigned j = 0; j < P; j++)
		Ra_p[J + j] = 1.0;
	for (unsigned j = 0; j < P; j++)
		for (unsigned k = 0; k < K; k++)
			Ra_p[(size_t)J + P + (size_t)j * K + k] = Ra_beta[j][k];

	// The scores under a row of ones: row pointers onto F, so the rows are
	// current without a copy
	std::vector<double> Ra_ones(N, 1.0);
	std::vector<const double*> Ra_FtRows(K + 1);
	Ra_FtRows[0] = Ra_ones.data();
	for (unsigned k = 0; k < K; k++)
		Ra_FtRows[k + 1] = Ra_F[k];
	const double* const* Ra_Ft = Ra_FtRows.data();
	std::vector<double> Ra_r(N), Ra_old(N);
	cStdMatrix M_eta(P, N);            // linear predictors without intercepts
	double** Ra_eta = M_eta.get();
	cStdMatrix M_FtD(K + 1, N);        // F~ D of the pathway step
	double** Ra_FtD = M_FtD.get();
	std::vector<char> B_unitD(P, 0);
	std::vector<cStdMatrix> Xa_gram(K); // X_k X_k', made when first needed
	cStdMatrix M_work, M_gramW;         // X_k D and X_k D X_k' of one step
	std::vector<double> M_V;            // C u_l of every component l
	// Buffers of the solves and the pathway step, kept for the whole fit: the
	// system and its Cholesky factor (the leading n x n corner of the
	// largest order serves order n), the right side, the summed weights, the
	// predictor, mean and variance
	unsigned N_order = K + 1;
	for (unsigned k = 0; k < K; k++)
		N_order = std::max(N_order, (unsigned)Na_rows[k].size());
	cSymMatrix M_Aw(N_order, (char)0), M_Lw(N_order, (char)0);
	double** Ra_A = M_Aw.get();
	double** Ra_L = M_Lw.get();
	std::vector<double> Ra_cw(N_order), Ra_aw(N_order);
	std::vector<double> Ra_lp(N), Ra_muW(N), Ra_varW(N);
	std::vector<const double*> Ra_xk(N_order), Ra_xdk(N_order);
	// x of A x = c for the leading n x n of A, into c: Cholesky, or the route
	// through A A when A is not positive definite; false when that fails too
	auto _solve = [&](unsigned n, double* Ra_c) -> bool {
		if (cholFactor(Ra_A, Ra_L, n)) {
			cholSolve(Ra_L, Ra_c, n);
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
	};
	if (Xp_gram && Xp_gram->Na_distinct.size() != N_geneRow)
		__halt(S_func, "SYSERR: Cross-products made for another gene matrix");

	int N_result = 0;
	if (Rp_crit)
		*Rp_crit = R_nan;
	cTimer X_timer;
	for (unsigned i = 0;;) {
		X_timer.start();
		if (i == N_maxIter) {
			for (unsigned j = 0; j < P; j++)
				Ra_b0[j] = R_nan;
			N_result = 0;
			break;
		}

		/* Gene weights, component by component */
		// Linear predictors without the intercepts, kept current as the
		// scores change below; the partial residual of component k is
		// z - b0 - (eta - beta_k F_k)
		for (unsigned j = 0; j < P; j++) {
			_axpyRows(Ra_eta[j], Ra_F, Ra_beta[j], K, N, true);
			// A phenotype whose working weights are all 1 (Gaussian) shares
			// the component cross-products X_k X_k' over the iterations
			B_unitD[j] = true;
			for (unsigned s = 0; s < N && B_unitD[j]; s++)
				B_unitD[j] = Ra_d[j][s] == 1.0;
		}
		for (unsigned k = 0; k < K; k++) {
			if (Xm_comp.find(Sa_comp[k])->second.empty())
				continue;
			const std::vector<int32_t>& Na_k = Na_rows[k];
			const unsigned n_k = (unsigned)Na_k.size();
			for (unsigned a = 0; a < n_k; a++)
				Ra_xk[a] = Ra_X[Na_k[a]];
			// X_k X_k' (lower triangle), made once per fit
			auto _unitGram = [&](unsigned N_comp) -> const double* const* {
				if (Xa_gram[N_comp].row() != n_k) {
					Xa_gram[N_comp] = cStdMatrix(n_k, n_k);
					double** Ra_g = Xa_gram[N_comp].get();
					if (Xp_gram) {
						// A block of the pass's cross-products: every entry is
						// summed as _gramLower sums it, so it is the same value
						for (unsigned a = 0; a < n_k; a++) {
							const std::vector<double>& Ra_c =
								Xp_gram->Ra_C[Xp_gram->Na_distinct[Na_k[a]]];
							for (unsigned b = 0; b <= a; b++)
								Ra_g[a][b] = Ra_c[Xp_gram->Na_distinct[Na_k[b]]];
						}
					} else
						_gramLower(Ra_xk.data(), Ra_xk.data(), n_k, N, Ra_g);
				}
				return Xa_gram[N_comp].get();
			};
			bool B_haveA = false;
			for (unsigned j = 0; j < P; j++) {
				if (Na_flags[j][k] == 0)
					continue;
				const double* Ra_dj = Ra_d[j];
				const double R_bk = Ra_beta[j][k];
				// Partial residual of component k
				const double* Ra_e = Ra_eta[j];
				const double* Ra_fk = Ra_F[k];
				for (unsigned s = 0; s < N; s++)
					Ra_r[s] = Ra_z[j][s] - Ra_b0[j] - (Ra_e[s] - R_bk * Ra_fk[s]);
				// A = beta^2 X_k D X_k' + lambda_G I, c = beta X_k D r
				double* Ra_c = Ra_cw.data();
				const double* const* Ra_gram;
				if (B_unitD[j]) {
					Ra_gram = _unitGram(k);
					for (unsigned a = 0; a < n_k; a++)
						Ra_xdk[a] = Ra_xk[a];
				} else {
					cStdMatrix& M_xd = M_work;
					if (M_xd.row() < n_k)
						M_xd = cStdMatrix(n_k, N);
					for (unsigned a = 0; a < n_k; a++) {
						double* Ra_xd = M_xd[a];
						for (unsigned s = 0; s < N; s++)
							Ra_xd[s] = Ra_xk[a][s] * Ra_dj[s];
						Ra_xdk[a] = Ra_xd;
					}
					if (M_gramW.row() < n_k)
						M_gramW = cStdMatrix(n_k, n_k);
					_gramLower(Ra_xdk.data(), Ra_xk.data(), n_k, N, M_gramW.get());
					Ra_gram = M_gramW.get();
				}
				_dots(Ra_xdk.data(), n_k, Ra_r.data(), N, Ra_c);
				for (unsigned a = 0; a < n_k; a++) {
					for (unsigned b = 0; b <= a; b++)
						Ra_A[a][b] = R_bk * R_bk * Ra_gram[a][b];
					Ra_A[a][a] += R_lambdaG;
					Ra_c[a] *= R_bk;
				}
				if (!_solve(n_k, Ra_c)) {
					if (Rp_dev)
						*Rp_dev = R_nan;
					return -1;
				}
				// Scale the weights so that their score has a sum of squares of N
				// (the sum of squares of w'X_k is w' (X_k X_k') w)
				double* Ra_w = Ra_c;
				const double* const* Ra_g = _unitGram(k);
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
				if (!B_haveA)
					for (unsigned a = 0; a < n_k; a++)
						Ra_aw[a] = Ra_w[a];
				else
					for (unsigned a = 0; a < n_k; a++)
						Ra_aw[a] += Ra_w[a];
				B_haveA = true;
			}
			// The new weights and score of component k, used at once by the
			// components that follow
			const double* Ra_a = Ra_aw.data();
			for (unsigned a = 0; a < n_k; a++)
				Ra_W[Na_k[a]][k] = Ra_a[a];
			for (unsigned s = 0; s < N; s++)
				Ra_old[s] = Ra_F[k][s];
			_score(Ra_W, k, Na_k, Ra_X, N, Ra_F[k], X_scr);
			for (unsigned j = 0; j < P; j++) {
				const double R_bk = Ra_beta[j][k];
				double* Ra_e = Ra_eta[j];
				for (unsigned s = 0; s < N; s++)
					Ra_e[s] += R_bk * (Ra_F[k][s] - Ra_old[s]);
			}
		}

		/* Pathway coefficients and intercepts */
		for (unsigned j = 0; j < P; j++) {
			const double* Ra_dj = Ra_d[j];
			const double* Ra_zj = Ra_z[j];
			double* Ra_c = Ra_cw.data();
			// (F~ D) F~' and (F~ D) z
			const double* const* Ra_Fd = Ra_Ft;
			if (!B_unitD[j]) {
				for (unsigned a = 0; a <= K; a++)
					for (unsigned s = 0; s < N; s++)
						Ra_FtD[a][s] = Ra_Ft[a][s] * Ra_dj[s];
				Ra_Fd = Ra_FtD;
			}
			if (B_unitD[j] && Xp_gram)
				_scoreGram(*Xp_gram, Ra_W, Na_rows, K, N, M_V, Ra_A, X_scr);
			else
				_gramLower(Ra_Fd, Ra_Ft, K + 1, N, Ra_A);
			for (unsigned a = 0; a <= K; a++) {
				Ra_A[a][a] += R_lambdaP;
				Ra_c[a] = _dot(Ra_Fd[a], Ra_zj, N);
			}
			if (!_solve(K + 1, Ra_c)) {
				if (Rp_dev)
					*Rp_dev = R_nan;
				return -1;
			}
			const double* Ra_b = Ra_c;
			Ra_b0[j] = Ra_b[0];
			for (unsigned k = 0; k < K; k++)
				Ra_beta[j][k] = Ra_b[k + 1];

			// New working response and weights from the variance
			double* Ra_e = Ra_lp.data();
			_axpyRows(Ra_e, Ra_Ft, Ra_b, K + 1, N, true);
			getmuInto(Ra_e, N, Na_family[j], Ra_muW.data());
			getvmuInto(Ra_muW.data(), N, Na_family[j], Ra_varW.data());
			for (unsigned s = 0; s < N; s++)
				Ra_d[j][s] = Ra_varW[s];
			_workingResponse(Ra_e, Ra_Y[j], Ra_muW.data(), Ra_varW.data(), Ra_z[j], N);
		}

		/* Convergence */
		size_t N_pos = 0;
		for (unsigned k = 0; k < K; k++)
			for (int32_t r : Na_rows[k])
				Ra_q[N_pos++] = Ra_W[r][k];
		for (unsigned j = 0; j < P; j++)
			Ra_q[N_pos++] = Ra_b0[j];
		for (unsigned j = 0; j < P; j++)
			for (unsigned k = 0; k < K; k++)
				Ra_q[N_pos++] = Ra_beta[j][k];
		double R_crit = 0.0;
		for (size_t x = 0; x < N_param; x++)
			R_crit += std::fabs(Ra_q[x] - Ra_p[x]);
		if (Rp_crit)
			*Rp_crit = R_crit;
		if (std::isnan(R_crit)) {
			if (Rp_dev)
				*Rp_dev = R_nan;
			return -1;
		}
		Ra_p.swap(Ra_q);
		bool B_done = R_crit <= R_thr;
		if (B_done) {
			if (Ra_coef)
				for (unsigned j = 0; j < P; j++)
					for (unsigned k = 0; k < K; k++)
						Ra_coef[(size_t)j * K + k] = Ra_beta[j][k];
			if (Ra_weight)
				for (unsigned x = 0; x < J; x++)
					Ra_weight[x] = Ra_p[x];
		}
		i++;
		if (B_done) {
			N_result = (int)i;
			break;
		}
		if (Cp_opt->B_verbose) {
			if (R_lambdaG == R_lambdaP)
				__verbose(1, S_func, "lambda [%g] crit [%g] [%s]\n", R_lambdaG, R_crit,
					X_timer.getReadable());
			else
				__verbose(1, S_func, "lambda [%g,%g] crit [%g] [%s]\n", R_lambdaG, R_lambdaP, R_crit,
					X_timer.getReadable());
		}
	}

	/* Deviance with the unscaled scores W*'X */
	if (Rp_dev) {
		if (N_result == 0) {
			*Rp_dev = R_nan;
			return 0;
		}
		cStdMatrix M_F0(K, N);
		double** Ra_F0 = M_F0.get();
		for (unsigned k = 0; k < K; k++)
			_score(Ra_W, k, Na_rows[k], Ra_X, N, Ra_F0[k], X_scr);
		double R_dev = 0.0;
		for (unsigned j = 0; j < P; j++) {
			cVector V_eta(N);
			double* Ra_eta = V_eta.get();
			for (unsigned s = 0; s < N; s++) {
				double R_lp = 0.0;
				for (unsigned k = 0; k < K; k++)
					R_lp += Ra_beta[j][k] * Ra_F0[k][s];
				Ra_eta[s] = R_lp + Ra_b0[j];
			}
			cVector V_mu = getmu(V_eta, Na_family[j]);
			R_dev += -2.0 * getqi(Ra_Y[j], V_mu.get(), N, Na_family[j]) + R_devOffset;
		}
		*Rp_dev = R_dev;
	}
	return N_result;
}

} // namespace TORVEL
