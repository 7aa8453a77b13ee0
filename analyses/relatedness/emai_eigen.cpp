// The spectral variance-component search: one Newton search on delta =
// sig2 / sig2g per phenotype in the eigen-space of K projected onto the
// complement of the covariates, then the BLUPs of the pending phenotypes.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analyses/relatedness/emai.h"
#include "core/common.h"
#include "core/option.h"
#include "utils/linalg/matrix_decomp.h"
#include "core/memmgr.h"
#include "utils/linalg/lapack.h"

namespace TORVEL {

namespace {

inline double symAt(const cSymMatrix& S, unsigned i, unsigned j)
{
	return i >= j ? S.get()[i][j] : S.get()[j][i];
}

const double R_LOG2PI = 1.8378770664093453;  // log(2 pi)

} // namespace

void cEmAiAnalysisV2::spectralDecomposition(cVector& V_sig2, cVector& V_sig2g)
{
	static const char* const S_func = "spectralDecomposition";
	unsigned n = N_emaiSample, p = N_emaiCov, t = N_emaiPheno;
	cOption* Cp_opt = OPTION();
	bool B_ml = Cp_opt->B_ml != 0;

	if (Cp_opt->B_nospecdcmp) {
		__output("WARNING", 31, 1, S_func, "--nospecdcmp defined, use initial guess\n");
		for (unsigned k = 0; k < t; k++) {
			Ra_est[k][0] = V_sig2.get()[k];
			Ra_est[k][1] = V_sig2g.get()[k];
			Ra_est[k][2] = KALDEN_NAN;
		}
	} else {
		unsigned m = n > p ? n - p : 0;
		// 1. (X X')^-1 when run() has not made it
		__notice(0, S_func, "Step 1/7...\r");
		if (M_invXXt.size() != p) {
			cSymMatrix* Mp_inv = M_XXt.inv();
			M_invXXt = std::move(*Mp_inv);
			delete Mp_inv;
		}
		// 2. S = I - X' (X X')^-1 X and its eigenvectors; the first n - p
		// (eigenvalue 1) span the complement of the covariates
		__notice(0, S_func, "Step 2/7...\r");
		double** Ra_S = _sseEmptyMatrix(n, n);
		{
			std::vector<std::vector<double> > Ra_iX(p, std::vector<double>(n, 0.0));
			for (unsigned a = 0; a < p; a++)
				for (unsigned b = 0; b < p; b++) {
					double v = symAt(M_invXXt, a, b);
					const double* xb = (*Cp_X)[b];
					for (unsigned j = 0; j < n; j++)
						Ra_iX[a][j] += v * xb[j];
				}
			for (unsigned i = 0; i < n; i++)
				for (unsigned j = 0; j <= i; j++) {
					double v = 0.0;
					for (unsigned a = 0; a < p; a++)
						v += (*Cp_X)[a][i] * Ra_iX[a][j];
					Ra_S[i][j] = Ra_S[j][i] = (i == j ? 1.0 : 0.0) - v;
				}
		}
		double** Ra_E = nullptr;
		// Both decompositions below are of about the samples' order
		xLapackScope X_lapack;
		free(EIGENDECOMPOSITION(Ra_S, (int)n, &Ra_E, 0, 0));
		deallocMatrix(Ra_S, n, (void*)1);

		// 3. E1 K E1' (m x m) decomposed: xi and V; Wt = V E1
		__notice(0, S_func, "Step 3/7...\r");
		double** Ra_EK = _sseEmptyMatrix(m ? m : 1, n);
		for (unsigned q = 0; q < m; q++)
			for (unsigned j = 0; j < n; j++) {
				double v = 0.0;
				for (unsigned l = 0; l < n; l++)
					v += Ra_E[q][l] * Ra_K[l][j];
				Ra_EK[q][j] = v;
			}
		double** Ra_M = _sseEmptyMatrix(m ? m : 1, m ? m : 1);
		for (unsigned q = 0; q < m; q++)
			for (unsigned r = 0; r <= q; r++) {
				double v = 0.0;
				for (unsigned j = 0; j < n; j++)
					v += Ra_EK[q][j] * Ra_E[r][j];
				Ra_M[q][r] = Ra_M[r][q] = v;
			}
		deallocMatrix(Ra_EK, m ? m : 1, (void*)1);
		double** Ra_V = nullptr;
		double* Ra_xi = EIGENDECOMPOSITION(Ra_M, (int)m, &Ra_V, 0, 0);
		deallocMatrix(Ra_M, m ? m : 1, (void*)1);
		double** Ra_Wt = _sseEmptyMatrix(m ? m : 1, n);
		for (unsigned q = 0; q < m; q++)
			for (unsigned r = 0; r < m; r++) {
				double v = Ra_V[q][r];
				for (unsigned j = 0; j < n; j++)
					Ra_Wt[q][j] += v * Ra_E[r][j];
			}
		deallocMatrix(Ra_V, m, (void*)1);
		deallocMatrix(Ra_E, n, (void*)1);

		const double* d = Cp_eigVal->values();
		double R_m = (double)m, R_n = (double)n;
		std::vector<double> Ra_eta(m);
		for (unsigned k = 0; k < t; k++) {
			// 4. eta = Wt y
			const double* y = M_Y[k];
			for (unsigned q = 0; q < m; q++) {
				double v = 0.0;
				for (unsigned j = 0; j < n; j++)
					v += Ra_Wt[q][j] * y[j];
				Ra_eta[q] = v;
			}
			__notice(0, S_func, "Step 4/7...\r");

			// The profile likelihood of delta (REML, or the exact ML one
			// with --ml) and its first two derivatives
			auto fn_eval = [&](double dl, double* Rp_LL, double* Rp_d1, double* Rp_d2) {
				double S1 = 0.0, S2 = 0.0, Q1 = 0.0, Q2 = 0.0, Q3 = 0.0, R_ld = 0.0;
				for (unsigned q = 0; q < m; q++) {
					double N = dl + Ra_xi[q];
					double e2 = Ra_eta[q] * Ra_eta[q];
					S1 += 1.0 / N;
					S2 += 1.0 / (N * N);
					Q1 += e2 / N;
					Q2 += e2 / (N * N);
					Q3 += e2 / (N * N * N);
					R_ld += log(N);
				}
				double r = Q2 / Q1;
				if (B_ml) {
					double T1 = 0.0, T2 = 0.0, R_ldK = 0.0;
					for (unsigned i = 0; i < n; i++) {
						double N = dl + d[i];
						T1 += 1.0 / N;
						T2 += 1.0 / (N * N);
						R_ldK += log(N);
					}
					*Rp_LL = 0.5 * (R_n * (log(R_n) - R_LOG2PI - 1.0 - log(Q1)) - R_ldK);
					*Rp_d1 = 0.5 * (R_n * r - T1);
					*Rp_d2 = T2 / 2.0 - (Q3 / Q1 - r * r / 2.0) * R_n;
				} else {
					*Rp_LL = 0.5 * (R_m * (log(R_m) - R_LOG2PI - 1.0 - log(Q1)) - R_ld);
					*Rp_d1 = 0.5 * (R_m * r - S1);
					*Rp_d2 = S2 / 2.0 - (Q3 / Q1 - r * r / 2.0) * R_m;
				}
				return Q1;
			};

			// 5. Newton from delta = 1; a step outside [0.01, 100] is clamped
			// and ends the search
			double dl = 1.0, R_LL = 0.0, R_Q1 = 0.0;
			bool B_clamped = false;
			for (unsigned N_upd = 0;; N_upd++) {
				double R_d1 = 0.0, R_d2 = 0.0;
				R_Q1 = fn_eval(dl, &R_LL, &R_d1, &R_d2);
				double R_new = dl - R_d1 / R_d2;
				if (B_clamped || fabs(R_new - dl) < 1e-5)
					break;
				if (N_upd >= 99)
					__halt(S_func, "Cannot converged");
				if (R_new < 0.01 || R_new > 100.0) {
					dl = R_new < 0.01 ? 0.01 : 100.0;
					__output("WARNING", 31, 1, S_func,
						"Too distant(%g) delta value, it will be clamped\n", dl);
					B_clamped = true;
				} else
					dl = R_new;
			}
			__notice(0, S_func, "Step 5/7...\r");
			double R_s2g = R_Q1 / (B_ml ? R_n : R_m);
			double R_s2 = dl * R_s2g;
			// The fixed effects: the GLS estimate at the delta found
			xGls G;
			gls(k, dl, G);
			if (p)
				memcpy(Ra_beta[k], G.Ra_b.data(), sizeof(double) * p);
			Ra_est[k][0] = R_s2;
			Ra_est[k][1] = R_s2g;
			Ra_est[k][2] = R_LL;
			__notice(1, S_func, "Spectral decomposition succeeded : sig2 (%g) sig2g (%g) logL (%g)\n",
				R_s2, R_s2g, R_LL);
		}
		__notice(0, S_func, "Step 6/7...\r");
		free(Ra_xi);
		deallocMatrix(Ra_Wt, m ? m : 1, (void*)1);
	}

	// The BLUPs of the pending phenotypes
	for (unsigned k = 0; k < t; k++) {
		if (!Ba_pending[k])
			continue;
		xGls G;
		gls(k, Ra_est[k][0] / Ra_est[k][1], G);
		memcpy(Ra_blup[k], G.Ra_g.data(), sizeof(double) * n);
		memcpy(Ra_pred[k], G.Ra_f.data(), sizeof(double) * n);
	}
	for (unsigned k = 0; k < t; k++)
		Ba_pending[k] = 0;
	__notice(1, S_func, "Spectral decomposition complete\n");
}

} // namespace TORVEL
