// The penalised pathway fit for one (or more) phenotype rows.
#include "analyses/vestral_fit.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "analyses/vestral_glm.h"
#include "global/common.h"
#include "global/option.h"
#include "utils/matrices/std.h"
#include "utils/matrices/sym.h"
#include "utils/timer.h"
#include "utils/vector.h"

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

// Declared [[noreturn]], so the checks in _checkLayout can call it without an else branch or a
// return after it.
[[noreturn]] void _badCall(const char* S_func, const char* S_what)
{
	__halt(S_func, "SYSERR: Invalid call of the pathway fit, %s", S_what);
}

double _uniform(std::mt19937& X_rng)
{
	// Maps one 32-bit draw onto [0,1] with both ends reachable: a draw of 0 gives 0.0 and a draw
	// of 4294967295 gives 1.0.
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
		// Each name in Sa_comp must be a key of the map, and its gene list must be exactly as long
		// as its row list, because later code pairs the q-th gene name with the q-th row.
		xGeneSetMap::const_iterator X_it = Xm_comp.find(Sa_comp[k]);
		if (X_it == Xm_comp.end() || X_it->second.size() != Na_rows[k].size())
			_badCall(S_func, "component names and row lists must match the component map");
		for (int32_t N_r : Na_rows[k])
			if (N_r < 0 || (unsigned)N_r >= N_geneRow)
				_badCall(S_func, "a component row lies outside the gene matrix");
		// A component that no phenotype flags would never have its weights updated, so it is
		// refused here.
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

} // namespace

// Builds a generator seeded from the fixed tag plus the seed, permutation and attempt numbers
// through std::seed_seq, so the same triple always yields the same stream and changing any one of
// them gives a different one.
std::mt19937 fitStream(uint32_t N_seed, uint32_t N_perm, uint32_t N_attempt)
{
	std::seed_seq X_seq{ N_streamTag, N_seed, N_perm, N_attempt };
	return std::mt19937(X_seq);
}

// Fits P phenotype rows jointly by alternating two penalised weighted least-squares steps:
// per-component gene weights with ridge penalty R_lambdaG, then per-phenotype intercept and
// coefficients with ridge penalty R_lambdaP. It returns the number of passes on convergence, 0
// when N_maxIter passes end without convergence, and -1 when a solve fails or the change becomes
// NaN. Ra_coef receives P*K values and Ra_weight J values, and both are written only on
// convergence. The first argument, M_W and the unnamed pointer are not used.
int run_VESTRAL(char /*B_unused*/, const xGeneWeightMap& Xm_geneWeight, double R_lambdaG,
	double R_lambdaP, const cStdMatrix& M_X, const cStdMatrix& M_Y,
	const std::vector<std::vector<int> >& Na_flags, unsigned N_sample,
	const std::vector<unsigned>& Na_family, unsigned N_geneRow, std::vector<std::string> Sa_comp,
	const xGeneSetMap& Xm_comp, const cStdMatrix& /*M_W*/,
	const std::vector<std::vector<int32_t> >& Na_rows, double* Ra_coef, double* Ra_weight,
	double* Rp_dev, unsigned N_maxIter, double* /*Rp_unused*/, std::mt19937& X_rng)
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
	// The flag is process-wide, so the per-gene warnings appear only in the first call that has
	// predefined weights, even when calls run on several threads.
	bool B_warn = !Xm_geneWeight.empty() && !B_reported.load();
	for (unsigned k = 0; k < K; k++) {
		const std::vector<std::string>& Sa_genes = Xm_comp.find(Sa_comp[k])->second;
		for (size_t q = 0; q < Na_rows[k].size(); q++) {
			int32_t r = Na_rows[k][q];
			if (Xm_geneWeight.empty()) {
				// Every draw comes from X_rng in component order and then row order, so that order
				// decides which gene receives which random start.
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
	// The flag is set only after the whole layout, so every missing gene of this fit gets its
	// warning.
	if (!Xm_geneWeight.empty())
		B_reported.store(true);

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
		// Gives each score row a sum of squares of N: for N=4 and R_ss=16 the scale is
		// sqrt(0.25)=0.5, and the new sum of squares is 16*0.25=4.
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
		double** Ra_s = M_FFt.get();
		for (unsigned a = 0; a < K; a++)
			for (unsigned b = 0; b <= a; b++) {
				double R_sum = 0.0;
				for (unsigned s = 0; s < N; s++)
					R_sum += Ra_F[a][s] * Ra_F[b][s];
				Ra_s[a][b] = R_sum;
			}
		// The system is solved with the lower triangle of F F' only. A result whose row count is
		// not K counts as a failed solve; the check sits inside the phenotype loop, so it fires on
		// the first phenotype.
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
				// The starting coefficients are the least-squares fit of y on the scores with no
				// intercept, and the starting intercept is the mean of y.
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
			// Only the first sample's derivative is tested, and only in verbose mode; the fit goes
			// on either way.
			if (Cp_opt->B_verbose && N > 0 && std::fabs(V_m.get()[0]) > 100000.0) {
				fputs("Too large V!\n", stdout);
				fflush(stdout);
			}
			// The first working response divides by d mu/d eta from getmueta, and the same values
			// become the working weights in Ra_d.
			_workingResponse(Ra_eta, Ra_y, V_mu.get(), V_m.get(), Ra_z[j], N);
			for (unsigned s = 0; s < N; s++)
				Ra_d[j][s] = V_m.get()[s];
		}
	}

	double R_thr = Cp_opt->R_prothr;
	// The threshold must be at least 1e-8; smaller or NaN values stop the run, since !(NaN < 1e-8)
	// lets NaN past this test only if the option code admits it.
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

	// Row 0 of ones lets one solve give the intercept (entry 0) and the K coefficients (entries
	// 1..K) together.
	cStdMatrix M_Ft(K + 1, N);  // the scores under a row of ones
	double** Ra_Ft = M_Ft.get();
	for (unsigned s = 0; s < N; s++)
		Ra_Ft[0][s] = 1.0;
	std::vector<double> Ra_r(N), Ra_sc(N), Ra_other(N);

	int N_result = 0;
	cTimer X_timer;
	for (unsigned i = 0;;) {
		X_timer.start();
		// The limit is checked before a pass, so N_maxIter passes run in full; a limit of 0
		// returns 0 at once with NaN intercepts.
		if (i == N_maxIter) {
			for (unsigned j = 0; j < P; j++)
				Ra_b0[j] = R_nan;
			N_result = 0;
			break;
		}

		/* Gene weights, component by component */
		for (unsigned k = 0; k < K; k++) {
			// A component with no genes keeps its weights and score as they are.
			if (Xm_comp.find(Sa_comp[k])->second.empty())
				continue;
			const std::vector<int32_t>& Na_k = Na_rows[k];
			const unsigned n_k = (unsigned)Na_k.size();
			cVector V_a;
			for (unsigned j = 0; j < P; j++) {
				if (Na_flags[j][k] == 0)
					continue;
				const double* Ra_dj = Ra_d[j];
				const double R_bk = Ra_beta[j][k];
				// Partial residual of component k
				for (unsigned s = 0; s < N; s++) {
					double R_sum = 0.0;
					for (unsigned l = 0; l < K; l++)
						if (l != k)
							R_sum += Ra_beta[j][l] * Ra_F[l][s];
					// The partial residual removes the intercept and every other component's
					// contribution from the working response, so component k is fitted to what is
					// left.
					Ra_r[s] = Ra_z[j][s] - Ra_b0[j] - R_sum;
				}
				// A = beta^2 X_k D X_k' + lambda_G I, c = beta X_k D r
				cSymMatrix M_A(n_k, (char)0);
				double** Ra_A = M_A.get();
				cVector V_c(n_k);
				double* Ra_c = V_c.get();
				// Solving A w = c minimises the D-weighted squared error of r against beta_k times
				// X_k'w, plus lambda_G |w|^2; only the lower triangle of A is filled.
				for (unsigned a = 0; a < n_k; a++) {
					const double* Ra_xa = Ra_X[Na_k[a]];
					for (unsigned b = 0; b <= a; b++) {
						const double* Ra_xb = Ra_X[Na_k[b]];
						double R_sum = 0.0;
						for (unsigned s = 0; s < N; s++)
							R_sum += Ra_xa[s] * Ra_dj[s] * Ra_xb[s];
						Ra_A[a][b] = R_bk * R_bk * R_sum;
					}
					Ra_A[a][a] += R_lambdaG;
					double R_sum = 0.0;
					for (unsigned s = 0; s < N; s++)
						R_sum += Ra_xa[s] * Ra_dj[s] * Ra_r[s];
					Ra_c[a] = R_bk * R_sum;
				}
				cVector V_w = mldivide(M_A, V_c);
				if (V_w.size() != n_k) {
					if (Rp_dev)
						*Rp_dev = R_nan;
					return -1;
				}
				// Scale the weights so that their score has a sum of squares of N
				double* Ra_w = V_w.get();
				double R_ss = 0.0;
				for (unsigned s = 0; s < N; s++) {
					double R_sum = 0.0;
					for (unsigned a = 0; a < n_k; a++)
						R_sum += Ra_w[a] * Ra_X[Na_k[a]][s];
					R_ss += R_sum * R_sum;
				}
				double R_scale = std::sqrt((double)N / R_ss);
				for (unsigned a = 0; a < n_k; a++)
					Ra_w[a] *= R_scale;
				// With two flagged phenotypes the component's new weights are the sum of two
				// separately rescaled solutions; unflagged phenotypes add nothing.
				if (V_a.size() == 0)
					V_a = std::move(V_w);
				else
					V_a += V_w;
			}
			// The new weights and score of component k, used at once by the
			// components that follow
			const double* Ra_a = V_a.get();
			for (unsigned a = 0; a < n_k; a++)
				Ra_W[Na_k[a]][k] = Ra_a[a];
			for (unsigned s = 0; s < N; s++) {
				double R_sum = 0.0;
				for (unsigned a = 0; a < n_k; a++)
					R_sum += Ra_a[a] * Ra_X[Na_k[a]][s];
				Ra_F[k][s] = R_sum;
			}
		}

		/* Pathway coefficients and intercepts */
		for (unsigned k = 0; k < K; k++)
			for (unsigned s = 0; s < N; s++)
				Ra_Ft[k + 1][s] = Ra_F[k][s];
		for (unsigned j = 0; j < P; j++) {
			const double* Ra_dj = Ra_d[j];
			const double* Ra_zj = Ra_z[j];
			cSymMatrix M_A(K + 1, (char)0);
			double** Ra_A = M_A.get();
			cVector V_c(K + 1);
			double* Ra_c = V_c.get();
			// The penalty R_lambdaP is added to every diagonal entry, including entry 0, so the
			// intercept is shrunk as well.
			for (unsigned a = 0; a <= K; a++) {
				for (unsigned b = 0; b <= a; b++) {
					double R_sum = 0.0;
					for (unsigned s = 0; s < N; s++)
						R_sum += Ra_Ft[a][s] * Ra_dj[s] * Ra_Ft[b][s];
					Ra_A[a][b] = R_sum;
				}
				Ra_A[a][a] += R_lambdaP;
				double R_sum = 0.0;
				for (unsigned s = 0; s < N; s++)
					R_sum += Ra_Ft[a][s] * Ra_dj[s] * Ra_zj[s];
				Ra_c[a] = R_sum;
			}
			cVector V_b = mldivide(M_A, V_c);
			if (V_b.size() != K + 1) {
				if (Rp_dev)
					*Rp_dev = R_nan;
				return -1;
			}
			const double* Ra_b = V_b.get();
			Ra_b0[j] = Ra_b[0];
			for (unsigned k = 0; k < K; k++)
				Ra_beta[j][k] = Ra_b[k + 1];

			// New working response and weights from the variance
			cVector V_eta(N);
			double* Ra_eta = V_eta.get();
			for (unsigned s = 0; s < N; s++) {
				double R_sum = 0.0;
				for (unsigned a = 0; a <= K; a++)
					R_sum += Ra_b[a] * Ra_Ft[a][s];
				Ra_eta[s] = R_sum;
			}
			cVector V_mu = getmu(V_eta, Na_family[j]);
			// From the first pass on, the variance from getvmu replaces d mu/d eta as both the
			// working weight and the divisor of the working response.
			cVector V_var = getvmu(V_mu, Na_family[j]);
			for (unsigned s = 0; s < N; s++)
				Ra_d[j][s] = V_var.get()[s];
			_workingResponse(Ra_eta, Ra_Y[j], V_mu.get(), V_var.get(), Ra_z[j], N);
		}

		/* Convergence */
		size_t N_pos = 0;
		// Gathered in the same order as the Ra_p layout, so entry x of the two vectors always
		// refers to the same parameter.
		for (unsigned k = 0; k < K; k++)
			for (int32_t r : Na_rows[k])
				Ra_q[N_pos++] = Ra_W[r][k];
		for (unsigned j = 0; j < P; j++)
			Ra_q[N_pos++] = Ra_b0[j];
		for (unsigned j = 0; j < P; j++)
			for (unsigned k = 0; k < K; k++)
				Ra_q[N_pos++] = Ra_beta[j][k];
		double R_crit = 0.0;
		// The criterion is the sum of absolute changes: two parameters moving by 0.3 and -0.1 give
		// 0.4.
		for (size_t x = 0; x < N_param; x++)
			R_crit += std::fabs(Ra_q[x] - Ra_p[x]);
		if (std::isnan(R_crit)) {
			if (Rp_dev)
				*Rp_dev = R_nan;
			return -1;
		}
		// After the swap Ra_p holds this pass's values, and the old ones in Ra_q are overwritten
		// by the next pass.
		Ra_p.swap(Ra_q);
		bool B_done = R_crit <= R_thr;
		if (B_done) {
			// The outputs are filled only on the converging pass; a caller's buffers stay
			// untouched on every other return.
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
			// The count includes the converging pass: convergence on the third pass returns 3.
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
		// No deviance exists without convergence, so NaN is reported with the return value of 0.
		if (N_result == 0) {
			*Rp_dev = R_nan;
			return 0;
		}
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
			// Each phenotype adds its own offset, so P=2 adds 2e-5 to the total.
			R_dev += -2.0 * getqi(Ra_Y[j], V_mu.get(), N, Na_family[j]) + R_devOffset;
		}
		*Rp_dev = R_dev;
	}
	return N_result;
}

} // namespace TORVEL
