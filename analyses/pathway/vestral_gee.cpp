// The GEE pathway fit for repeated measures of one trait.
#include "analyses/pathway/vestral_gee.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "analyses/pathway/vestral_glm.h"
#include "core/common.h"
#include "core/option.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

namespace {

// Fixed iteration limit of the fit; reaching it stops the run.
const unsigned N_geeMaxIter = 1000;

const char* const Sa_structures[] = { "independence", "exchangeable", "AR-1", "unstructured" };

[[noreturn]] void _badCall(const char* S_func, const char* S_what)
{
	__halt(S_func, "SYSERR: Invalid call of the GEE pathway fit, %s", S_what);
}

double _uniform(std::mt19937& X_rng)
{
	return (double)(uint32_t)X_rng() / 4294967295.0;
}

// The layout the arguments must describe; anything else is a caller's error.
void _checkLayout(const char* S_func, const cStdMatrix& M_Y, unsigned N_sample,
	const std::vector<unsigned>& Na_family, unsigned N_geneRow,
	const std::vector<std::string>& Sa_comp, const xGeneSetMap& Xm_comp,
	const std::vector<std::vector<int32_t> >& Na_rows, const char* S_corr)
{
	bool B_known = false;
	for (const char* S : Sa_structures)
		if (S_corr && !strcmp(S_corr, S))
			B_known = true;
	if (!B_known)
		__halt(S_func, "SYSERR: Invalid call of the GEE pathway fit, unknown working correlation [%s]",
			S_corr ? S_corr : "(null)");
	size_t N_comp = Xm_comp.size();
	if (N_comp == 0)
		_badCall(S_func, "no component");
	if (M_Y.row() == 0)
		_badCall(S_func, "no measure");
	if (M_Y.col() != N_sample)
		_badCall(S_func, "phenotype columns differ from the sample count");
	if (Na_family.size() != M_Y.row())
		_badCall(S_func, "family codes must be given per measure");
	if (Sa_comp.size() != N_comp || Na_rows.size() != N_comp)
		_badCall(S_func, "component names and row lists must match the component map");
	size_t N_memb = 0;
	for (size_t k = 0; k < N_comp; k++) {
		xGeneSetMap::const_iterator X_it = Xm_comp.find(Sa_comp[k]);
		if (X_it == Xm_comp.end() || X_it->second.size() != Na_rows[k].size())
			_badCall(S_func, "component names and row lists must match the component map");
		for (int32_t N_r : Na_rows[k])
			if (N_r < 0 || (unsigned)N_r >= N_geneRow)
				_badCall(S_func, "a component row lies outside the gene matrix");
		N_memb += Na_rows[k].size();
	}
	// One gene row per membership
	if (N_memb != N_geneRow)
		cMatrix::raise(MATERR_DIM);
}

// Scores F = W*'X over each component's rows, every row centred and scaled
// to unit length, into rows 1..K of U (row 0 stays all ones).
void _scores(const cStdMatrix& M_Wst, const cStdMatrix& M_X,
	const std::vector<std::vector<int32_t> >& Na_rows, cStdMatrix& M_U)
{
	const unsigned K = (unsigned)Na_rows.size();
	const unsigned N = M_X.col();
	const double* const* Ra_W = M_Wst.get();
	const double* const* Ra_X = M_X.get();
	cStdMatrix M_F(K, N);
	double** Ra_F = M_F.get();
	for (unsigned k = 0; k < K; k++)
		for (unsigned s = 0; s < N; s++) {
			double R_sum = 0.0;
			for (int32_t r : Na_rows[k])
				R_sum += Ra_W[r][k] * Ra_X[r][s];
			Ra_F[k][s] = R_sum;
		}
	M_F.normalize(1.0 / std::sqrt((double)N - 1.0));
	double** Ra_U = M_U.get();
	for (unsigned k = 0; k < K; k++)
		memcpy(Ra_U[k + 1], Ra_F[k], sizeof(double) * N);
}

// Means, variances and w z of every measure from the linear predictors
// (T x N each), through linkfun.
void _reweight(const cStdMatrix& M_eta, const cStdMatrix& M_Y,
	const std::vector<unsigned>& Na_family, cStdMatrix& M_mu, cStdMatrix& M_var,
	cStdMatrix& M_wz)
{
	const unsigned T = M_Y.row(), N = M_Y.col();
	for (unsigned m = 0; m < T; m++) {
		cVector V_eta = M_eta.r2v_ptr((int)m), V_y = M_Y.r2v_ptr((int)m);
		cVector V_mu, V_var, V_z, V_w;
		linkfun(V_eta, V_y, Na_family[m], V_mu, V_var, V_z, V_w);
		const double *Ra_z = V_z.get(), *Ra_w = V_w.get();
		double* Ra_wz = M_wz.get()[m];
		for (unsigned s = 0; s < N; s++)
			Ra_wz[s] = Ra_w[s] * Ra_z[s];
		memcpy(M_mu.get()[m], V_mu.get(), sizeof(double) * N);
		memcpy(M_var.get()[m], V_var.get(), sizeof(double) * N);
	}
}

// Element (i, j) of a symmetric matrix stored as its lower triangle.
inline double _sym(const double* const* Ra_S, unsigned i, unsigned j)
{
	return i >= j ? Ra_S[i][j] : Ra_S[j][i];
}

// Inverse of S; an empty result (the fallback failed too) stops the run with
// the dimension error, as any product with it would.
std::unique_ptr<cSymMatrix> _inverse(const cSymMatrix& M_S)
{
	std::unique_ptr<cSymMatrix> Cp_inv(M_S.inv());
	if (!Cp_inv || Cp_inv->row() != M_S.row())
		cMatrix::raise(MATERR_DIM);
	return Cp_inv;
}

} // namespace

int run_VESTRAL_gee(char /*B_unused*/, double R_lambdaG, double R_lambdaP, const cStdMatrix& M_X,
	cStdMatrix& M_Y, const std::vector<std::vector<int> >& /*Na_flags*/, unsigned N_sample,
	const std::vector<unsigned>& Na_family, unsigned N_geneRow, std::vector<std::string> Sa_comp,
	const xGeneSetMap& Xm_comp, const cStdMatrix& /*M_W*/,
	const std::vector<std::vector<int32_t> >& Na_rows, double* Ra_coef, double* Ra_weight,
	const char* S_corr, double* /*Rp_dev*/, unsigned /*N_maxIter*/, double* /*Rp_unused*/,
	std::mt19937& X_rng)
{
	const char* S_func = "run_VESTRAL_gee";
	const unsigned N = N_sample;

	if (M_X.col() != N || M_X.row() != N_geneRow)
		__halt(S_func, "SYSERR: Dimension error M_Xt");
	_checkLayout(S_func, M_Y, N_sample, Na_family, N_geneRow, Sa_comp, Xm_comp, Na_rows, S_corr);

	const unsigned K = (unsigned)Xm_comp.size();
	const unsigned T = M_Y.row();
	const unsigned J = N_geneRow;
	const unsigned C = K + 1;  // coefficient rows: the intercept, then the components
	const double* const* Ra_X = M_X.get();

	/* Measures centred and scaled to unit length, in the caller's matrix */
	M_Y.normalize(1.0 / std::sqrt((double)N - 1.0));
	__verbose(0, S_func, "Normalization ok\n");

	/* Random starting weights and the scores */
	cStdMatrix M_Wst(N_geneRow, K);
	double** Ra_W = M_Wst.get();
	for (unsigned k = 0; k < K; k++)
		for (int32_t r : Na_rows[k])
			Ra_W[r][k] = _uniform(X_rng);
	cStdMatrix M_U(C, N);
	M_U.setRow(0, 1.0);
	_scores(M_Wst, M_X, Na_rows, M_U);
	double** Ra_U = M_U.get();

	/* Starting coefficients R = (U U')^-1 U Y' */
	cStdMatrix M_R;
	{
		cSymMatrix M_UUt = M_U.Mt();
		cStdMatrix M_H = mldivide(M_UUt, M_U);
		if (M_H.row() != C)
			cMatrix::raise(MATERR_DIM);
		M_R = M_H.Mt(M_Y);
	}

	/* Means, variances, working responses and the working covariance */
	cStdMatrix M_mu(T, N), M_var(T, N), M_wz(T, N);
	_reweight(M_R.tM(M_U), M_Y, Na_family, M_mu, M_var, M_wz);
	cSymMatrix M_Rw;
	double R_phi = getRi(N, M_Y, M_mu, M_var, T, S_corr, M_Rw);
	cSymMatrix M_B = getAVAi(N, T, M_var, M_Rw, R_phi);
	__verbose(0, S_func, "Hat ok\n");

	const double R_thr = OPTION()->R_prothr;

	std::vector<double> Ra_bOld((size_t)C * T), Ra_wOld(J), Ra_vu(T);
	cStdMatrix M_Jh(C, T);
	double** Ra_Jh = M_Jh.get();
	unsigned i = 0;
	for (;;) {
		__verbose(0, S_func, "[%u] start\n", i);
		double** Ra_R = M_R.get();
		for (unsigned c = 0; c < C; c++)
			for (unsigned t = 0; t < T; t++)
				Ra_bOld[(size_t)c * T + t] = Ra_R[c][t];
		{
			size_t x = 0;
			for (unsigned k = 0; k < K; k++)
				for (int32_t r : Na_rows[k])
					Ra_wOld[x++] = Ra_W[r][k];
		}
		std::unique_ptr<cSymMatrix> Cp_Vw = _inverse(M_B);
		const double* const* Ra_Vw = Cp_Vw->get();
		double** Ra_wz = M_wz.get();

		/* Coefficients: vec(J) = ((S + lambda_P I)^-1 (x) V_w) r */
		{
			cSymMatrix M_S(C, (char)0);
			double** Ra_S = M_S.get();
			cVector V_r(C * T);
			double* Ra_r = V_r.get();
			for (unsigned s = 0; s < N; s++) {
				for (unsigned a = 0; a < C; a++)
					for (unsigned b = 0; b <= a; b++)
						Ra_S[a][b] += Ra_U[a][s] * Ra_U[b][s];
				// V_w u_s
				for (unsigned t = 0; t < T; t++) {
					double R_sum = 0.0;
					for (unsigned q = 0; q < T; q++)
						R_sum += _sym(Ra_Vw, t, q) * Ra_wz[q][s];
					Ra_vu[t] = R_sum;
				}
				for (unsigned c = 0; c < C; c++)
					for (unsigned t = 0; t < T; t++)
						Ra_r[(size_t)c * T + t] += Ra_U[c][s] * Ra_vu[t];
			}
			M_S.addDiag(R_lambdaP);
			std::unique_ptr<cSymMatrix> Cp_Si = _inverse(M_S);
			std::unique_ptr<cSymMatrix> Cp_kron(Cp_Si->krnk(*Cp_Vw));
			cVector V_vec = *Cp_kron * V_r;
			const double* Ra_vec = V_vec.get();
			for (unsigned c = 0; c < C; c++)
				for (unsigned t = 0; t < T; t++)
					Ra_Jh[c][t] = Ra_vec[(size_t)c * T + t];
		}
		__verbose(0, S_func, "[%u] calc ok\n", i);

		/* Gene weights, every component from all measures at once */
		{
			std::vector<cSymMatrix> Ma_A;
			Ma_A.reserve(K);
			std::vector<cVector> Va_c(K);
			std::vector<std::vector<double> > Ra_hk(K, std::vector<double>(T));
			for (unsigned k = 0; k < K; k++) {
				Ma_A.emplace_back((unsigned)Na_rows[k].size(), (char)0);
				Va_c[k].init((unsigned)Na_rows[k].size());
				// h = g' V_w, g = the component's coefficients over the measures
				const double* Ra_g = Ra_Jh[k + 1];
				for (unsigned t = 0; t < T; t++) {
					double R_sum = 0.0;
					for (unsigned q = 0; q < T; q++)
						R_sum += Ra_g[q] * _sym(Ra_Vw, q, t);
					Ra_hk[k][t] = R_sum;
				}
			}
			for (unsigned s = 0; s < N; s++) {
				__verbose(0, S_func, "[%u] W [%u]\n", i, s);
				for (unsigned k = 0; k < K; k++) {
					const std::vector<int32_t>& Na_k = Na_rows[k];
					const double* Ra_g = Ra_Jh[k + 1];
					const double* Ra_hh = Ra_hk[k].data();
					double** Ra_A = Ma_A[k].get();
					for (size_t a = 0; a < Na_k.size(); a++) {
						double R_xa = Ra_X[Na_k[a]][s];
						for (size_t b = 0; b <= a; b++) {
							double R_xb = Ra_X[Na_k[b]][s];
							double R_sum = 0.0;
							for (unsigned t = 0; t < T; t++)
								R_sum += (R_xa * Ra_hh[t]) * (R_xb * Ra_g[t]);
							Ra_A[a][b] += R_sum;
						}
						double R_sum = 0.0;
						for (unsigned t = 0; t < T; t++)
							R_sum += (R_xa * Ra_hh[t]) * Ra_wz[t][s];
						Va_c[k].get()[a] += R_sum;
					}
				}
			}
			for (unsigned k = 0; k < K; k++) {
				Ma_A[k].addDiag(R_lambdaG);
				std::unique_ptr<cSymMatrix> Cp_Ai = _inverse(Ma_A[k]);
				cVector V_w = *Cp_Ai * Va_c[k];
				for (size_t a = 0; a < Na_rows[k].size(); a++)
					Ra_W[Na_rows[k][a]][k] = V_w.get()[a];
			}
		}
		__verbose(0, S_func, "[%u] W ok\n", i);

		/* New scores, means, variances and working covariance */
		_scores(M_Wst, M_X, Na_rows, M_U);
		_reweight(M_Jh.tM(M_U), M_Y, Na_family, M_mu, M_var, M_wz);
		R_phi = getRi(N, M_Y, M_mu, M_var, T, S_corr, M_Rw);
		M_B = getAVAi(N, T, M_var, M_Rw, R_phi);

		/* Change of the absolute values */
		double R_diff = 0.0;
		{
			size_t x = 0;
			for (unsigned k = 0; k < K; k++)
				for (int32_t r : Na_rows[k]) {
					R_diff += std::fabs(std::fabs(Ra_wOld[x]) - std::fabs(Ra_W[r][k]));
					x++;
				}
		}
		for (unsigned c = 0; c < C; c++)
			for (unsigned t = 0; t < T; t++)
				R_diff += std::fabs(std::fabs(Ra_bOld[(size_t)c * T + t]) - std::fabs(Ra_Jh[c][t]));
		__notice(1, S_func, "Loop [%u] diff [%g]\n", i, R_diff);

		// The coefficients kept are those of the previous iteration
		if (R_thr > R_diff)
			break;
		for (unsigned c = 0; c < C; c++)
			memcpy(Ra_R[c], Ra_Jh[c], sizeof(double) * T);
		i++;
		if (i == N_geeMaxIter)
			__halt(S_func, "Message: not converged in %d iterations (convergence criterion = %g)",
				(int)N_geeMaxIter, R_thr);
	}

	/* Outputs: the component coefficients of every measure, the gene weights */
	if (Ra_coef) {
		const double* const* Ra_R = M_R.get();
		for (unsigned m = 0; m < T; m++)
			for (unsigned k = 0; k < K; k++)
				Ra_coef[(size_t)m * K + k] = Ra_R[k + 1][m];
	}
	if (Ra_weight) {
		size_t x = 0;
		for (unsigned k = 0; k < K; k++)
			for (int32_t r : Na_rows[k])
				Ra_weight[x++] = Ra_W[r][k];
	}
	return (int)(i + 1);
}

} // namespace TORVEL
