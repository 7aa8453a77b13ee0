// The multi-phenotype pathway fit: shared gene weights, one coefficient per
// component and phenotype, all by penalised least squares.
#include "analyses/pathway/vestral_multi.h"

#include <cmath>
#include <memory>

#include "analyses/pathway/vestral_glm.h"
#include "analyses/pathway/vestral_step.h"
#include "core/common.h"
#include "core/option.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "core/timer.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

namespace {

// Smallest accepted magnitude of a component's variance.
const double R_minVar = 1e-10;

[[noreturn]] void _badCall(const char* S_func, const char* S_what)
{
	__halt(S_func, "SYSERR: Invalid call of the multi-phenotype pathway fit, %s", S_what);
}

// The layout the arguments must describe; anything else is a caller's error.
void _checkLayout(const char* S_func, const cStdMatrix& M_Y, unsigned N_sample,
	unsigned N_geneRow, const std::vector<std::string>& Sa_comp, const xGeneSetMap& Xm_comp,
	const std::vector<std::vector<int32_t> >& Na_rows)
{
	size_t N_comp = Xm_comp.size();
	if (N_comp == 0)
		_badCall(S_func, "no component");
	if (M_Y.col() != N_sample)
		_badCall(S_func, "phenotype columns differ from the sample count");
	if (Sa_comp.size() != N_comp || Na_rows.size() != N_comp)
		_badCall(S_func, "component names and row lists must match the component map");
	for (size_t k = 0; k < N_comp; k++) {
		xGeneSetMap::const_iterator X_it = Xm_comp.find(Sa_comp[k]);
		if (X_it == Xm_comp.end() || X_it->second.size() != Na_rows[k].size())
			_badCall(S_func, "component names and row lists must match the component map");
		for (int32_t N_r : Na_rows[k])
			if (N_r < 0 || (unsigned)N_r >= N_geneRow)
				_badCall(S_func, "a component row lies outside the gene matrix");
	}
}

// The eigendecomposition of one component's gene cross-product X_k X_k'.
struct xCompEigen {
	std::vector<double> Ra_val;  // eigenvalues, descending
	std::vector<double> Ra_vec;  // eigenvector i in column i, row-major n x n
};

} // namespace

int run_VESTRAL_multi(char /*B_unused*/, double R_lambdaG, double R_lambdaP, const cStdMatrix& M_X,
	const cStdMatrix& M_Y, const std::vector<std::vector<int> >& /*Na_flags*/, unsigned N_sample,
	const std::vector<unsigned>& /*Na_family*/, unsigned N_geneRow, std::vector<std::string> Sa_comp,
	const xGeneSetMap& Xm_comp, const cStdMatrix& /*M_W*/,
	const std::vector<std::vector<int32_t> >& Na_rows, double* Ra_coef, double* Ra_weight,
	cVector& V_var, cSymMatrix& M_resCov, double* Rp_dev, unsigned N_maxIter, double* Rp_crit,
	std::mt19937& X_rng)
{
	const char* S_func = "run_VESTRAL_multi";
	const unsigned N = N_sample;

	if (M_X.col() != N || M_X.row() != N_geneRow)
		__halt(S_func, "SYSERR: Dimension error M_Xt");
	_checkLayout(S_func, M_Y, N_sample, N_geneRow, Sa_comp, Xm_comp, Na_rows);

	const unsigned K = (unsigned)Xm_comp.size();
	const unsigned T = M_Y.row();
	const double* const* Ra_X = M_X.get();
	const double* const* Ra_Y = M_Y.get();
	const double R_nan = KALDEN_NAN;
	cOption* Cp_opt = OPTION();

	// Components with genes; an empty one keeps its weights and score
	std::vector<char> Ba_genes(K);
	unsigned J = 0;
	for (unsigned k = 0; k < K; k++) {
		Ba_genes[k] = Xm_comp.find(Sa_comp[k])->second.empty() ? 0 : 1;
		J += (unsigned)Na_rows[k].size();
	}

	/* Starting gene weights */
	cStdMatrix M_Wst(N_geneRow, K);
	double** Ra_W = M_Wst.get();
	for (unsigned k = 0; k < K; k++)
		for (int32_t r : Na_rows[k])
			Ra_W[r][k] = vestralUniform(X_rng);

	/* Scores F = W*'X, each row scaled to a sum of squares of N */
	cStdMatrix M_F(K, N);
	double** Ra_F = M_F.get();
	for (unsigned k = 0; k < K; k++) {
		double* Ra_f = Ra_F[k];
		for (unsigned s = 0; s < N; s++) {
			double R_sum = 0.0;
			for (unsigned r = 0; r < N_geneRow; r++)
				R_sum += Ra_W[r][k] * Ra_X[r][s];
			Ra_f[s] = R_sum;
		}
		double R_ss = 0.0;
		for (unsigned s = 0; s < N; s++)
			R_ss += Ra_f[s] * Ra_f[s];
		double R_scale = std::sqrt((double)N / R_ss);
		for (unsigned s = 0; s < N; s++)
			Ra_f[s] *= R_scale;
	}

	/* Starting coefficients B = (F F')^-1 F Y' (K x T) and intercepts */
	cStdMatrix M_B;
	{
		cSymMatrix M_FFt(K, (char)0);
		double** Ra_s = M_FFt.get();
		for (unsigned a = 0; a < K; a++)
			for (unsigned b = 0; b <= a; b++) {
				double R_sum = 0.0;
				for (unsigned s = 0; s < N; s++)
					R_sum += Ra_F[a][s] * Ra_F[b][s];
				Ra_s[a][b] = R_sum;
			}
		// A failed solve is empty and stops the run in the product
		cStdMatrix M_H0 = mldivide(M_FFt, M_F);
		M_B = M_H0.Mt(M_Y);
	}
	double** Ra_B = M_B.get();
	std::vector<double> Ra_c(T);
	for (unsigned m = 0; m < T; m++) {
		double R_sum = 0.0;
		for (unsigned s = 0; s < N; s++)
			R_sum += Ra_Y[m][s];
		Ra_c[m] = R_sum / (double)N;
	}

	const double R_thr = vestralThreshold(S_func);

	// Parameter vector: gene weights, intercepts, B row after row
	cVestralTrace X_trace(J, T + (size_t)K * T);
	double* Ra_p = X_trace.start();
	for (unsigned m = 0; m < T; m++)
		Ra_p[m] = 1.0;
	for (unsigned k = 0; k < K; k++)
		for (unsigned m = 0; m < T; m++)
			Ra_p[T + (size_t)k * T + m] = Ra_B[k][m];

	/* Eigendecomposition of every component's gene cross-product */
	std::vector<xCompEigen> Xa_eig(K);
	for (unsigned k = 0; k < K; k++) {
		if (!Ba_genes[k])
			continue;
		const std::vector<int32_t>& Na_k = Na_rows[k];
		const unsigned n_k = (unsigned)Na_k.size();
		cSymMatrix M_XXt(n_k, (char)0);
		double** Ra_s = M_XXt.get();
		for (unsigned a = 0; a < n_k; a++)
			for (unsigned b = 0; b <= a; b++) {
				double R_sum = 0.0;
				for (unsigned s = 0; s < N; s++)
					R_sum += Ra_X[Na_k[a]][s] * Ra_X[Na_k[b]][s];
				Ra_s[a][b] = R_sum;
			}
		cStdMatrix M_vecs;
		cVector V_e = M_XXt.eigen(M_vecs);
		xCompEigen& X_e = Xa_eig[k];
		X_e.Ra_val.assign(V_e.get(), V_e.get() + n_k);
		X_e.Ra_vec.resize((size_t)n_k * n_k);
		for (unsigned a = 0; a < n_k; a++)
			for (unsigned i = 0; i < n_k; i++)
				X_e.Ra_vec[(size_t)a * n_k + i] = M_vecs.get()[a][i];
	}

	cStdMatrix M_Ft(K + 1, N);  // the scores under a row of ones
	double** Ra_Ft = M_Ft.get();
	for (unsigned s = 0; s < N; s++)
		Ra_Ft[0][s] = 1.0;
	cStdMatrix M_Yc(T, N);
	double** Ra_Yc = M_Yc.get();
	std::vector<double> Ra_r(N), Ra_f(N), Ra_u, Ra_v, Ra_d, Ra_P;

	int N_result = 0;
	if (Rp_crit)
		*Rp_crit = R_nan;
	cTimer X_timer;
	for (unsigned i = 0;;) {
		X_timer.start();
		if (i == N_maxIter) {
			for (unsigned m = 0; m < T; m++)
				Ra_c[m] = R_nan;
			N_result = 0;
			break;
		}

		/* Phenotypes less their intercepts */
		for (unsigned m = 0; m < T; m++)
			for (unsigned s = 0; s < N; s++)
				Ra_Yc[m][s] = Ra_Y[m][s] - Ra_c[m];

		/* Gene weights, component by component */
		for (unsigned k = 0; k < K; k++) {
			if (!Ba_genes[k])
				continue;
			const std::vector<int32_t>& Na_k = Na_rows[k];
			const unsigned n_k = (unsigned)Na_k.size();
			const xCompEigen& X_e = Xa_eig[k];

			// P_k = E diag(1 / (sigma e + lambda G)) E', the inverse of
			// sigma X_k X_k' + lambda G I
			double R_sigma = 0.0;
			for (unsigned m = 0; m < T; m++)
				R_sigma += Ra_B[k][m] * Ra_B[k][m];
			Ra_d.resize(n_k);
			for (unsigned x = 0; x < n_k; x++)
				Ra_d[x] = 1.0 / (R_sigma * X_e.Ra_val[x] + R_lambdaG);
			Ra_P.assign((size_t)n_k * n_k, 0.0);
			for (unsigned a = 0; a < n_k; a++)
				for (unsigned b = 0; b < n_k; b++) {
					double R_sum = 0.0;
					for (unsigned x = 0; x < n_k; x++)
						R_sum += X_e.Ra_vec[(size_t)a * n_k + x] * Ra_d[x] *
							X_e.Ra_vec[(size_t)b * n_k + x];
					Ra_P[(size_t)a * n_k + b] = R_sum;
				}

			// Partial residuals of component k, summed over the phenotypes
			for (unsigned s = 0; s < N; s++)
				Ra_r[s] = 0.0;
			for (unsigned m = 0; m < T; m++)
				for (unsigned s = 0; s < N; s++) {
					double R_sum = 0.0;
					for (unsigned l = 0; l < K; l++)
						if (l != k)
							R_sum += Ra_B[l][m] * Ra_F[l][s];
					Ra_r[s] += Ra_Yc[m][s] - R_sum;
				}

			// v = P_k X_k r
			Ra_u.assign(n_k, 0.0);
			for (unsigned a = 0; a < n_k; a++) {
				const double* Ra_xa = Ra_X[Na_k[a]];
				double R_sum = 0.0;
				for (unsigned s = 0; s < N; s++)
					R_sum += Ra_xa[s] * Ra_r[s];
				Ra_u[a] = R_sum;
			}
			Ra_v.assign(n_k, 0.0);
			for (unsigned a = 0; a < n_k; a++) {
				double R_sum = 0.0;
				for (unsigned b = 0; b < n_k; b++)
					R_sum += Ra_P[(size_t)a * n_k + b] * Ra_u[b];
				Ra_v[a] = R_sum;
			}

			// Scale the weights so that their score has a sum of squares of
			// N; the new weights and score are used at once by the
			// components that follow
			double R_ss = 0.0;
			for (unsigned s = 0; s < N; s++) {
				double R_sum = 0.0;
				for (unsigned a = 0; a < n_k; a++)
					R_sum += Ra_v[a] * Ra_X[Na_k[a]][s];
				R_ss += R_sum * R_sum;
			}
			double R_scale = std::sqrt((double)N / R_ss);
			for (unsigned a = 0; a < n_k; a++) {
				Ra_v[a] *= R_scale;
				Ra_W[Na_k[a]][k] = Ra_v[a];
			}
			for (unsigned s = 0; s < N; s++) {
				double R_sum = 0.0;
				for (unsigned a = 0; a < n_k; a++)
					R_sum += Ra_v[a] * Ra_X[Na_k[a]][s];
				Ra_F[k][s] = R_sum;
			}
		}

		/* Pathway step: one penalised system for every phenotype */
		for (unsigned k = 0; k < K; k++)
			for (unsigned s = 0; s < N; s++)
				Ra_Ft[k + 1][s] = Ra_F[k][s];
		cSymMatrix M_M(K + 1, (char)0);
		{
			double** Ra_M = M_M.get();
			for (unsigned a = 0; a <= K; a++) {
				for (unsigned b = 0; b <= a; b++) {
					double R_sum = 0.0;
					for (unsigned s = 0; s < N; s++)
						R_sum += Ra_Ft[a][s] * Ra_Ft[b][s];
					Ra_M[a][b] = R_sum;
				}
				Ra_M[a][a] += R_lambdaP;
			}
		}
		std::unique_ptr<cSymMatrix> Mp_S(M_M.inv());
		// H = S F~ Y', (K + 1) x T
		cStdMatrix M_H = *Mp_S * M_Ft.Mt(M_Y);
		double** Ra_H = M_H.get();
		for (unsigned m = 0; m < T; m++)
			Ra_c[m] = Ra_H[0][m];
		for (unsigned k = 0; k < K; k++)
			for (unsigned m = 0; m < T; m++)
				Ra_B[k][m] = Ra_H[k + 1][m];

		/* Convergence */
		X_trace.gather(Ra_W, Na_rows);
		for (unsigned m = 0; m < T; m++)
			X_trace.add(Ra_c[m]);
		for (unsigned k = 0; k < K; k++)
			for (unsigned m = 0; m < T; m++)
				X_trace.add(Ra_B[k][m]);
		double R_crit = X_trace.step();
		if (Rp_crit)
			*Rp_crit = R_crit;
		if (std::isnan(R_crit)) {
			if (Rp_dev)
				*Rp_dev = R_nan;
			return -1;
		}
		bool B_done = R_crit <= R_thr;
		if (B_done) {
			// Residual covariance of the phenotypes; without degrees of
			// freedom left it is undefined
			double R_df = (double)N - 1.0 - (double)K;
			cSymMatrix M_cov(T, (char)0);
			double** Ra_cov = M_cov.get();
			cStdMatrix M_res(T, N);
			double** Ra_E = M_res.get();
			for (unsigned m = 0; m < T; m++)
				for (unsigned s = 0; s < N; s++) {
					double R_fit = 0.0;
					for (unsigned a = 0; a <= K; a++)
						R_fit += Ra_H[a][m] * Ra_Ft[a][s];
					Ra_E[m][s] = Ra_Y[m][s] - R_fit;
				}
			for (unsigned a = 0; a < T; a++)
				for (unsigned b = 0; b <= a; b++) {
					if (R_df <= 0.0) {
						Ra_cov[a][b] = R_nan;
						continue;
					}
					double R_sum = 0.0;
					for (unsigned s = 0; s < N; s++)
						R_sum += Ra_E[a][s] * Ra_E[b][s];
					Ra_cov[a][b] = R_sum / R_df;
				}
			M_resCov = std::move(M_cov);

			// The diagonal of S M S
			cVector V_d = Mp_S->MMt(M_M).diag();
			for (unsigned a = 0; a <= K; a++)
				if (std::fabs(V_d.get()[a]) < R_minVar)
					__halt(S_func, "Weird value");
			V_var = std::move(V_d);

			if (Ra_coef)
				for (unsigned m = 0; m < T; m++)
					for (unsigned k = 0; k < K; k++)
						Ra_coef[(size_t)k + (size_t)m * K] = Ra_B[k][m];
			if (Ra_weight)
				for (unsigned x = 0; x < J; x++)
					Ra_weight[x] = X_trace.weights()[x];
		}
		i++;
		if (B_done) {
			N_result = (int)i;
			break;
		}
		if (Cp_opt->B_verbose)
			vestralIterLine(S_func, R_lambdaG, R_lambdaP, R_crit, X_timer);
	}

	/* Residual sum of squares with the scores W*'X (NaN after the limit,
	   whose intercepts are NaN) */
	if (Rp_dev) {
		cStdMatrix M_F0(K, N);
		double** Ra_F0 = M_F0.get();
		for (unsigned k = 0; k < K; k++)
			for (unsigned s = 0; s < N; s++) {
				double R_sum = 0.0;
				for (unsigned r = 0; r < N_geneRow; r++)
					R_sum += Ra_W[r][k] * Ra_X[r][s];
				Ra_F0[k][s] = R_sum;
			}
		double R_dev = 0.0;
		for (unsigned m = 0; m < T; m++)
			for (unsigned s = 0; s < N; s++) {
				double R_e = Ra_Y[m][s] - Ra_c[m];
				for (unsigned k = 0; k < K; k++)
					R_e -= Ra_B[k][m] * Ra_F0[k][s];
				R_dev += R_e * R_e;
			}
		*Rp_dev = R_dev;
	}
	return N_result;
}

} // namespace TORVEL
