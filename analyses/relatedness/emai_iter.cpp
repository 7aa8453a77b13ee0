// The variance-component iterations for one phenotype: EM-REML and
// average-information REML on (sig2g, delta), EM-ML and Newton-Raphson ML.
// Everything works in the eigen-basis of K (X U', U y, the eigenvalues).
#include <cmath>
#include <cstring>

#include "analyses/relatedness/emai.h"
#include "core/common.h"
#include "core/option.h"

namespace TORVEL {

namespace {

// Reads only the lower triangle of a cSymMatrix.
inline double symAt(const cSymMatrix& S, unsigned i, unsigned j)
{
	return i >= j ? S.get()[i][j] : S.get()[j][i];
}

// At most this many AI steps with --nostop.
const unsigned N_AI_NOSTOP_MAX = 10000;

} // namespace

// X must come from gls() at this same delta, because Mp_Ai and Ra_Q are read from it. The cost is
// O(n p^2). Both the AI delta score and the EM delta update use the result.
double cEmAiAnalysisV2::_trP0(const xGls& X, double R_delta) const
{
	// tr(P0), P0 = V0^-1 - V0^-1 X' A^-1 X V0^-1: per eigenvector
	// D+ - D+^2 (Q + Q^2 a' A^-1 a / delta^2) for d != 0, which is
	// 1/(d + delta) - a' A^-1 a / (d + delta)^2 with a the column of X U';
	// where d = 0 the same terms are 1/delta - a' A^-1 a / delta^2 (a
	// generalised inverse would drop them)
	unsigned n = N_emaiSample, p = N_emaiCov;
	const double* d = Cp_eigVal->values();
	const double* Dinv = M_Dinv.values();
	double R_tr = 0.0;
	for (unsigned i = 0; i < n; i++) {
		double R_aAa = 0.0;
		for (unsigned a = 0; a < p; a++) {
			double s = 0.0;
			for (unsigned c = 0; c < p; c++)
				s += symAt(*X.Mp_Ai, a, c) * M_XU[c][i];
			R_aAa += M_XU[a][i] * s;
		}
		if (d[i] != 0.0) {
			double Q = X.Ra_Q[i];
			R_tr += Dinv[i] - Dinv[i] * Dinv[i] * (Q + Q * Q * R_aAa / (R_delta * R_delta));
		} else {
			double v = 1.0 / (R_delta * _w(i));
			R_tr += v - v * v * R_aAa;
		}
	}
	return R_tr;
}

// AI-REML on (sig2g, delta) with the weighted gls() diagonal.
void cEmAiAnalysisV2::AI_REML(double* Rp_sig2g, double* Rp_delta, unsigned k)
{
	_aiReml(Rp_sig2g, Rp_delta, k, 0);
}

// The same search using the B_v2 form of gls(); this form is never forced to stop early.
void cEmAiAnalysisV2::AI_REMLv2(double* Rp_sig2g, double* Rp_delta, unsigned k)
{
	_aiReml(Rp_sig2g, Rp_delta, k, 1);
}

// Each pass runs gls() at the current values. When a step has passed the convergence test, the
// next pass runs gls() once more at the accepted values and finishes with sig2 = delta * sig2g. A
// search that runs out of steps returns without _finish(), so the phenotype stays pending.
void cEmAiAnalysisV2::_aiReml(double* Rp_sig2g, double* Rp_delta, unsigned k, char B_v2)
{
	const char* S_func = B_v2 ? "AI_REMLv2" : "AI_REML";
	unsigned n = N_emaiSample, p = N_emaiCov;
	const double* d = Cp_eigVal->values();
	cOption* Cp_opt = OPTION();
	double R_thr = Cp_opt->R_aithr;
	double s = *Rp_sig2g, dl = *Rp_delta;
	bool B_conv = false;
	double R_H00keep = KALDEN_NAN;
	double R_np = (double)n - (double)p;

	for (unsigned i = 0;;) {
		xGls G;
		gls(k, dl, G, B_v2);
		bool B_done = B_conv;
		if (!B_done && i == 29 && B_forceConv && !B_v2) {
			__output("WARNING", 31, 1, S_func, "[%d]th phenotype was forcely converged\n", (int)k);
			R_H00keep = KALDEN_NAN;
			B_done = true;
		}
		if (B_done) {
			double R_ld = 0.0;
			for (unsigned j = 0; j < n; j++)
				R_ld += log(d[j] + dl);
			// REML logL uses R_H00keep, the H[0][0] saved from the step that converged; after a
			// forced stop it is NaN, so logL is NaN.
			double R_logL = -0.5 * (R_np * log(s) + R_ld + G.R_logdetA + s * R_H00keep);
			_finish(k, G, dl * s, s, R_logL);
			*Rp_sig2g = s;
			*Rp_delta = dl;
			return;
		}

		// Working rows W1 = e / s, W2 = r = (e - g) / delta, and their
		// rotations
		std::vector<double> Ra_W[2], Ra_UW[2];
		// W1 is the residual divided by sig2g and W2 is (e - g) / delta.
		Ra_W[0].resize(n);
		Ra_W[1].resize(n);
		Ra_UW[0].resize(n);
		Ra_UW[1].resize(n);
		double R_egeg = 0.0;
		for (unsigned j = 0; j < n; j++) {
			double R_eg = G.Ra_e[j] - G.Ra_g[j];
			R_egeg += R_eg * R_eg;
			Ra_W[0][j] = G.Ra_e[j] / s;
			Ra_W[1][j] = R_eg / dl;
		}
		for (unsigned j = 0; j < n; j++)
			Ra_UW[0][j] = G.Ra_Ue[j] / s;
		_rot(Ra_W[1].data(), Ra_UW[1].data());

		// H = W V0^-1 W' - (W V0^-1 X') A^-1 (X V0^-1 W')
		double Ra_WVW[2][2], R_H[2][2];
		std::vector<double> Ra_WVX[2];
		for (unsigned a = 0; a < 2; a++) {
			for (unsigned b = 0; b <= a; b++) {
				double R_ww = 0.0, R_q = 0.0;
				for (unsigned j = 0; j < n; j++) {
					R_ww += Ra_W[a][j] * Ra_W[b][j];
					R_q += Ra_UW[a][j] * G.Ra_Q[j] * Ra_UW[b][j];
				}
				// W V0^-1 W' in the same form gls() uses for A: (w'w - (U w)' Q (U w) / delta) /
				// delta.
				Ra_WVW[a][b] = Ra_WVW[b][a] = (R_ww - R_q / dl) / dl;
			}
			Ra_WVX[a].assign(p, 0.0);
			for (unsigned c = 0; c < p; c++) {
				const double* xc = (*Cp_X)[c];
				double R_wx = 0.0, R_q = 0.0;
				for (unsigned j = 0; j < n; j++) {
					R_wx += Ra_W[a][j] * xc[j];
					R_q += Ra_UW[a][j] * G.Ra_Q[j] * M_XU[c][j];
				}
				Ra_WVX[a][c] = (R_wx - R_q / dl) / dl;
			}
		}
		for (unsigned a = 0; a < 2; a++)
			for (unsigned b = 0; b < 2; b++) {
				double R_q = 0.0;
				for (unsigned c = 0; c < p; c++)
					for (unsigned e = 0; e < p; e++)
						R_q += Ra_WVX[a][c] * symAt(*G.Mp_Ai, c, e) * Ra_WVX[b][e];
				// H is W P0 W'; H[0][0] is what the sig2g score and the EM fallback use.
				R_H[a][b] = Ra_WVW[a][b] - R_q;
			}
		double R_trP = _trP0(G, dl);
		double R_rr = 0.0;
		for (unsigned j = 0; j < n; j++)
			R_rr += Ra_W[1][j] * Ra_W[1][j];

		// Scores and the Newton step, or the EM step when it leaves the
		// positive quadrant
		double R_us = -0.5 * (R_np / s - R_H[0][0]);
		double R_ud = -0.5 * (R_trP - R_rr / s);
		double R_det = R_H[0][0] * R_H[1][1] - R_H[1][0] * R_H[1][0];
		// Newton step on the scores with H as the information, scaled by 2 sig2g / det.
		double R_a = 2.0 * s / R_det;
		double R_s1 = s + R_a * (R_H[1][1] * R_us - R_H[1][0] * R_ud);
		double R_d1 = 0.0;
		// delta is stepped only when the new sig2g is positive; otherwise the EM step below is
		// used.
		if (R_s1 > 0.0)
			R_d1 = dl + R_a * (R_H[0][0] * R_ud - R_H[1][0] * R_us);
		// EM fallback: sig2g becomes H00 sig2g^2 / (n - p), and delta is updated as in EM_REML.
		if (R_s1 <= 0.0 || R_d1 <= 0.0) {
			R_s1 = R_H[0][0] * s * s / R_np;
			R_d1 = R_egeg / (s * (double)n) + dl - R_trP * dl * dl / (double)n;
		}

		// Relative step size; for example (1, 2) moving to (1.1, 2) gives 0.1 / sqrt(1.21 + 4),
		// which is about 0.044.
		double R_rel = sqrt((R_s1 - s) * (R_s1 - s) + (R_d1 - dl) * (R_d1 - dl)) /
			sqrt(R_s1 * R_s1 + R_d1 * R_d1);
		// Converged when the relative step falls below R_aithr; the next pass finishes with the
		// values just computed.
		if (R_thr > R_rel) {
			B_conv = true;
			R_H00keep = R_H[0][0];
		}
		// NaN values are returned as they are and the phenotype is marked pending; run() checks
		// for the NaN.
		if (std::isnan(R_d1) || std::isnan(R_s1)) {
			Ba_pending[k] = 1;
			__notice(1, S_func, "[%d]th phenotype failed to converge...\n", (int)(k + 1));
			*Rp_sig2g = R_s1;
			*Rp_delta = R_d1;
			return;
		}
		if (!B_quiet)
			__notice(1, S_func, "(sig2) %g (sig2g) %g (tV) %g\n", R_s1 * R_d1, R_s1, R_rel);

		// Thirty steps, or with --nostop at most N_AI_NOSTOP_MAX
		i++;
		// i counts completed steps: without --nostop the 30th step returns unconverged.
		if ((i > 29 && !Cp_opt->B_nostop) || i >= N_AI_NOSTOP_MAX) {
			__notice(1, S_func, "[%d]th phenotype failed to converge...\n", (int)(k + 1));
			*Rp_sig2g = R_s1;
			*Rp_delta = R_d1;
			return;
		}
		s = R_s1;
		dl = R_d1;
	}
}

// Takes (sig2, sig2g) but returns sig2g in the first argument and delta in the second. It runs
// N_emcount - 1 steps, so an N_emcount of 1 or less only changes the parameters.
void cEmAiAnalysisV2::EM_REML(double* Rp_sig2, double* Rp_sig2g, unsigned k)
{
	static const char* const S_func = "EM_REML";
	unsigned n = N_emaiSample, p = N_emaiCov;
	const double* d = Cp_eigVal->values();
	double s = *Rp_sig2g, dl = *Rp_sig2 / *Rp_sig2g;
	double R_np = (double)n - (double)p;
	int N_em = OPTION()->N_emcount;
	for (int it = 1; it < N_em; it++) {
		xGls G;
		gls(k, dl, G);
		const double* Uy = M_YU[k];
		double R_q = 0.0;
		for (unsigned j = 0; j < n; j++)
			R_q += Uy[j] * G.Ra_Q[j] * Uy[j];
		// c' A^-1 c = b' A b = b' c, with c recomputed from b
		double R_cAc = 0.0;
		{
			const double* Xy = M_YXt[k];
			for (unsigned a = 0; a < p; a++) {
				double R_qa = 0.0;
				for (unsigned j = 0; j < n; j++)
					R_qa += M_XU[a][j] * G.Ra_Q[j] * Uy[j];
				double R_c = (Xy[a] - R_qa / dl) / dl;
				R_cAc += G.Ra_b[a] * R_c;
			}
		}
		// y'P y = y'V0^-1 y - c'A^-1 c, with y'V0^-1 y built from y'y and U y the same way gls()
		// builds A.
		double R_yPy = (V_yy.get()[k] - R_q / dl) / dl - R_cAc;
		double R_s1 = R_yPy / R_np;
		double R_egeg = 0.0;
		for (unsigned j = 0; j < n; j++) {
			double R_eg = G.Ra_e[j] - G.Ra_g[j];
			R_egeg += R_eg * R_eg;
		}
		double R_trP = _trP0(G, dl);
		// The delta update uses the sig2g from before this step, not R_s1.
		double R_d1 = R_egeg / (s * (double)n) + dl - R_trP * dl * dl / (double)n;
		double R_dist = sqrt((R_s1 - s) * (R_s1 - s) + (R_d1 - dl) * (R_d1 - dl));
		if (!B_quiet) {
			double R_ld = 0.0;
			for (unsigned j = 0; j < n; j++)
				R_ld += log(d[j] + dl);
			// logL is only printed here, not stored.
			double R_logL = -0.5 * (fabs(G.R_logdetA) + R_ld + R_np * log(s) + R_yPy / s);
			__notice(1, S_func, "(sig2) %g (sig2g) %g (logL) %g (tV) %g\n", R_s1 * R_d1, R_s1,
				R_logL, R_dist);
		}
		s = R_s1;
		dl = R_d1;
	}
	*Rp_sig2 = s;
	*Rp_sig2g = dl;
}

// EM for ML on (sig2, sig2g) itself, for N_emcount steps. run() calls it only when B_fullRank is
// set, because R_q uses D+.
void cEmAiAnalysisV2::EM_ML(double* Rp_sig2, double* Rp_sig2g, unsigned k)
{
	static const char* const S_func = "EM_ML";
	unsigned n = N_emaiSample;
	const double* d = Cp_eigVal->values();
	const double* Dinv = M_Dinv.values();
	double R_s2 = *Rp_sig2, R_s2g = *Rp_sig2g;
	int N_em = OPTION()->N_emcount;
	for (int it = 0; it < N_em; it++) {
		double R_trV = 0.0, R_trVK = 0.0;
		for (unsigned i = 0; i < n; i++) {
			double V = R_s2g * d[i] + _w(i) * R_s2;
			R_trV += 1.0 / V;
			R_trVK += d[i] / V;
		}
		double dl = R_s2 / R_s2g;
		xGls G;
		gls(k, dl, G);
		double R_q = 0.0;
		for (unsigned i = 0; i < n; i++)
			R_q += G.Ra_Q[i] * G.Ra_Q[i] * Dinv[i] * G.Ra_Ue[i] * G.Ra_Ue[i];
		double R_egeg = 0.0;
		for (unsigned j = 0; j < n; j++) {
			double R_eg = G.Ra_e[j] - G.Ra_g[j];
			R_egeg += R_eg * R_eg;
		}
		double R_s2n = R_egeg / (double)n + R_s2 - R_s2 * R_s2 * R_trV / (double)n;
		double R_s2gn = R_q / (dl * dl * (double)n) + R_s2g - R_s2g * R_s2g * R_trVK / (double)n;
		if (!B_quiet)
			__notice(1, S_func, "(sig2) %g (sig2g) %g (tV) %g\n", R_s2n, R_s2gn,
				sqrt((R_s2g - R_s2gn) * (R_s2g - R_s2gn) + (R_s2 - R_s2n) * (R_s2 - R_s2n)));
		R_s2 = R_s2n;
		R_s2g = R_s2gn;
	}
	*Rp_sig2 = R_s2;
	*Rp_sig2g = R_s2g;
}

// Newton-Raphson ML on s = sig2g and delta = sig2 / sig2g. After an absolute step below 1e-5, the
// next pass rebuilds F and A at the final values, writes the estimates, BLUPs and predictions
// directly, and clears the pending flag. Every other exit leaves Ba_pending[k] as it was.
void cEmAiAnalysisV2::NR_ML(double* Rp_sig2, double* Rp_sig2g, unsigned k)
{
	static const char* const S_func = "NR_ML";
	unsigned n = N_emaiSample, p = N_emaiCov;
	const double* d = Cp_eigVal->values();
	const double* Uy = M_YU[k];
	const double* y = M_Y[k];
	double s = *Rp_sig2g, dl = *Rp_sig2 / *Rp_sig2g;
	bool B_conv = false;
	std::vector<double> Ra_F(n);

	for (unsigned N_pass = 0;; N_pass++) {
		// E = D + w delta, F = 1/E, A = X U' F U X'
		double R_logdetV = 0.0;
		for (unsigned i = 0; i < n; i++) {
			// E is the eigenvalue of V / sig2 in the eigen-basis; for example d = 2, w = 1 and
			// delta = 0.5 give E = 2.5 and F = 0.4.
			double E = d[i] + _w(i) * dl;
			Ra_F[i] = 1.0 / E;
			R_logdetV += log(E);
		}
		cSymMatrix M_A(p, (char)0);
		for (unsigned a = 0; a < p; a++)
			for (unsigned c = 0; c <= a; c++) {
				double v = 0.0;
				for (unsigned i = 0; i < n; i++)
					v += M_XU[a][i] * Ra_F[i] * M_XU[c][i];
				M_A.get()[a][c] = v;
			}
		cSymMatrix* Mp_Ai = M_A.inv();

		if (B_conv) {
			std::vector<double> Ra_c(p, 0.0), Ra_b(p, 0.0), Ra_f(n, 0.0), Ra_e(n), Ra_z(n),
				Ra_t(n);
			for (unsigned a = 0; a < p; a++)
				for (unsigned i = 0; i < n; i++)
					Ra_c[a] += M_XU[a][i] * Ra_F[i] * Uy[i];
			for (unsigned a = 0; a < p; a++)
				for (unsigned c = 0; c < p; c++)
					Ra_b[a] += symAt(*Mp_Ai, a, c) * Ra_c[c];
			delete Mp_Ai;
			*Rp_sig2 = s * dl;
			for (unsigned a = 0; a < p; a++)
				for (unsigned j = 0; j < n; j++)
					Ra_f[j] += (*Cp_X)[a][j] * Ra_b[a];
			for (unsigned j = 0; j < n; j++)
				Ra_e[j] = y[j] - Ra_f[j];
			_rot(Ra_e.data(), Ra_z.data());
			double J = 0.0;
			for (unsigned i = 0; i < n; i++) {
				J += Ra_z[i] * Ra_F[i] * Ra_z[i];
				Ra_t[i] = d[i] * Ra_F[i] * Ra_z[i];
			}
			Ra_est[k][0] = s * dl;
			Ra_est[k][1] = s;
			// ML logL in profile form, -0.5 (n log(z'F z) + log|V / sig2|).
			Ra_est[k][2] = -0.5 * ((double)n * log(J) + R_logdetV);
			// BLUP = U' D F z, rotated back to sample order.
			_rotT(Ra_t.data(), Ra_blup[k]);
			memcpy(Ra_pred[k], Ra_f.data(), sizeof(double) * n);
			if (p)
				memcpy(Ra_beta[k], Ra_b.data(), sizeof(double) * p);
			Ba_pending[k] = 0;
			return;
		}

		// Pm = F - B A^-1 B', B = F U X'; h = Pm U y
		std::vector<std::vector<double> > Ra_BA(n, std::vector<double>(p, 0.0));
		for (unsigned i = 0; i < n; i++)
			for (unsigned a = 0; a < p; a++) {
				double v = 0.0;
				for (unsigned c = 0; c < p; c++)
					v += Ra_F[i] * M_XU[c][i] * symAt(*Mp_Ai, c, a);
				Ra_BA[i][a] = v;
			}
		delete Mp_Ai;
		// Applies Pm = F - B A^-1 B' to a vector through the p-column factors, without forming an
		// n x n matrix.
		auto fn_Pm = [&](const std::vector<double>& v, std::vector<double>& out) {
			std::vector<double> Ra_Btv(p, 0.0);
			for (unsigned a = 0; a < p; a++)
				for (unsigned j = 0; j < n; j++)
					Ra_Btv[a] += Ra_F[j] * M_XU[a][j] * v[j];
			out.assign(n, 0.0);
			for (unsigned i = 0; i < n; i++) {
				double w = 0.0;
				for (unsigned a = 0; a < p; a++)
					w += Ra_BA[i][a] * Ra_Btv[a];
				out[i] = Ra_F[i] * v[i] - w;
			}
		};
		std::vector<double> Ra_Uy(Uy, Uy + n), Ra_h, Ra_Ph;
		fn_Pm(Ra_Uy, Ra_h);
		fn_Pm(Ra_h, Ra_Ph);
		double R_yPy = 0.0, R_yPPy = 0.0, R_yPPPy = 0.0, R_trF = 0.0, R_trF2 = 0.0;
		for (unsigned i = 0; i < n; i++) {
			R_yPy += Ra_h[i] * Uy[i];
			R_yPPy += Ra_h[i] * Ra_h[i];
			R_yPPPy += Ra_h[i] * Ra_Ph[i];
			R_trF += Ra_F[i];
			R_trF2 += Ra_F[i] * Ra_F[i];
		}
		double R_n = (double)n;
		// Hessian terms for (s, delta), built from y'Pm y, y'Pm^2 y, y'Pm^3 y and the traces of F
		// and F^2.
		double R_Hss = R_n / (2.0 * s * s) - R_yPy / (s * s * s);
		double R_Hdd = R_trF2 / 2.0 - R_yPPPy / s;
		double R_Hsd = -R_yPPy / (2.0 * s * s);
		double R_det = R_Hss * R_Hdd - R_Hsd * R_Hsd;
		if (R_det == 0.0) {
			__notice(1, S_func, "NR-ML error, not invertiable II\n");
			break;
		}
		double R_gs = -R_n / (2.0 * s) + R_yPy / (2.0 * s * s);
		double R_gd = -R_trF / 2.0 + R_yPPy / (2.0 * s);
		double R_s1 = s - (R_Hdd * R_gs - R_Hsd * R_gd) / R_det;
		double R_d1 = dl + (R_Hsd * R_gs - R_Hss * R_gd) / R_det;
		double R_dist = sqrt((R_s1 - s) * (R_s1 - s) + (R_d1 - dl) * (R_d1 - dl));
		if (std::isnan(R_dist))
			break;
		if (std::isnan(R_s1) || std::isnan(R_d1)) {
			Ba_pending[k] = 1;
			break;
		}
		if (!B_quiet)
			__notice(1, S_func, "(sig2) %g (sig2g) %g (tV) %g\n", R_s1 * R_d1, R_s1, R_dist);
		// At most 30 steps; running out leaves the phenotype pending.
		if (N_pass >= 29)
			break;
		s = R_s1;
		dl = R_d1;
		B_conv = R_dist < 1e-5;
	}
	if (Ba_pending[k])
		__notice(1, S_func, "[%d]th phenotype failed to converge...\n", (int)(k + 1));
}

} // namespace TORVEL
