// One GeSCA fit by alternating least squares, and its result record.
#include "analyses/pathway/gesca_fit.h"

#include <cmath>
#include <memory>

#include "analyses/pathway/vestral_glm.h"
#include "core/common.h"
#include "core/option.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

namespace {

const char* const S_func = "do_GeSCA";

// Marker of a free path or loading in the templates.
const double R_free = 99.0;
// Stopping rule: iteration limit and smallest improvement of f that goes on.
const unsigned N_maxIter = 5000;
const double R_minImp = 0.001;
const double R_startObj = 1e15;

[[noreturn]] void _badCall(const char* S_what)
{
	__halt(S_func, "SYSERR: Invalid call of the GeSCA fit, %s", S_what);
}

double _uniform(std::mt19937& X_rng)
{
	return (double)(uint32_t)X_rng() / 4294967295.0;
}

double _dot(const double* a, const double* b, unsigned N)
{
	double R_sum = 0.0;
	for (unsigned s = 0; s < N; s++)
		R_sum += a[s] * b[s];
	return R_sum;
}

// Gram matrix of the given rows (lower triangle), plus x on the diagonal.
cSymMatrix _gram(const std::vector<const double*>& Ra_rows, unsigned N, double x)
{
	unsigned n = (unsigned)Ra_rows.size();
	cSymMatrix M_S(n, (char)0);
	double** Ra_S = M_S.get();
	for (unsigned a = 0; a < n; a++)
		for (unsigned b = 0; b <= a; b++)
			Ra_S[a][b] = _dot(Ra_rows[a], Ra_rows[b], N);
	if (x != 0.0)
		M_S.addDiag(x);
	return M_S;
}

// Solution of S x = b for the rows K of the scores; NaN everywhere when the
// system has no inverse (the fit then ends on a NaN objective).
std::vector<double> _solve(const std::vector<const double*>& Ra_rows, const double* Ra_y,
	unsigned N, double R_ridge)
{
	unsigned n = (unsigned)Ra_rows.size();
	cSymMatrix M_S = _gram(Ra_rows, N, R_ridge);
	cVector V_b(n);
	for (unsigned a = 0; a < n; a++)
		V_b.get()[a] = _dot(Ra_rows[a], Ra_y, N);
	cVector V_x = mldivide(M_S, V_b);
	if (V_x.size() != n)
		return std::vector<double>(n, KALDEN_NAN);
	return std::vector<double>(V_x.get(), V_x.get() + n);
}

// The positions of the free-marker entries of every row of a template.
std::vector<std::vector<unsigned> > _marked(const cStdMatrix& M_t)
{
	std::vector<std::vector<unsigned> > Na_ret(M_t.row());
	for (unsigned i = 0; i < M_t.row(); i++)
		for (unsigned k = 0; k < M_t.col(); k++)
			if (M_t.get()[i][k] == R_free)
				Na_ret[i].push_back(k);
	return Na_ret;
}

struct xInteraction {
	unsigned N_row, N_left, N_right;
};

// Interaction latents of --gesca2: a name that is a key of the map with an
// empty list and holds '*' is the product of the latents named by its two
// parts (split at the first '*', first match among the names).
std::vector<xInteraction> _interactions(const std::vector<std::string>& Sa_latent,
	const xGeneSetMap& Xm_latent)
{
	std::vector<xInteraction> Xa_ret;
	auto fn_find = [&](const std::string& S) -> size_t {
		for (size_t i = 0; i < Sa_latent.size(); i++)
			if (Sa_latent[i] == S)
				return i;
		return Sa_latent.size();
	};
	for (size_t i = 0; i < Sa_latent.size(); i++) {
		const std::string& S = Sa_latent[i];
		xGeneSetMap::const_iterator X_it = Xm_latent.find(S);
		if (X_it == Xm_latent.end() || !X_it->second.empty())
			continue;
		size_t N_star = S.find('*');
		if (N_star == std::string::npos)
			continue;
		size_t N_left = fn_find(S.substr(0, N_star));
		size_t N_right = fn_find(S.substr(N_star + 1));
		if (N_left == Sa_latent.size() || N_right == Sa_latent.size())
			__halt(S_func, "Error in M2 latent");
		Xa_ret.push_back({ (unsigned)i, (unsigned)N_left, (unsigned)N_right });
	}
	return Xa_ret;
}

void _checkCall(const cStdMatrix& M_data, const cStdMatrix& M_weight, const cStdMatrix& M_path,
	const cStdMatrix& M_loading, const std::vector<std::vector<int32_t> >& Na_weight,
	const std::vector<uint64_t>& Na_freePath, const std::vector<std::vector<int32_t> >& Na_loading,
	unsigned J, unsigned P, unsigned o)
{
	unsigned L = M_weight.row();
	if (M_data.row() != J)
		_badCall("the data must have one row per manifest variable");
	if (M_weight.col() != J || L < P || (size_t)o + P > L)
		_badCall("the weight template must be latents x manifests");
	if (M_path.row() != L || M_path.col() != L)
		_badCall("the path template must be latents x latents");
	bool B_load = M_loading.row() > 0;
	if (B_load && (M_loading.row() != J || M_loading.col() != L))
		_badCall("the loading template must be manifests x latents or empty");
	if (Na_weight.size() != P)
		_badCall("there must be one weight list per latent variable");
	for (const std::vector<int32_t>& Na : Na_weight)
		for (int32_t m : Na)
			if (m < 0 || (unsigned)m >= J)
				_badCall("a weight list names a manifest outside the data");
	for (uint64_t f : Na_freePath)
		if (f >= (uint64_t)L * L)
			_badCall("a free path lies outside the path template");
	if (Na_loading.size() != J)
		_badCall("there must be one loading list per manifest variable");
	for (const std::vector<int32_t>& Na : Na_loading) {
		if (!Na.empty() && !B_load)
			_badCall("free loadings need a loading template");
		for (int32_t k : Na)
			if (k < 0 || (unsigned)k >= L)
				_badCall("a loading list names a latent outside the templates");
	}
}

} // namespace

void _xGeSCAres::append(_xGeSCAres& src)
{
	auto fn_move = [](auto& Xa_to, auto& Xa_from) {
		for (auto& X : Xa_from)
			Xa_to.push_back(std::move(X));
		Xa_from.clear();
	};
	std::scoped_lock X_lock(H_append, src.H_append);
	fn_move(fit, src.fit);
	fn_move(afit, src.afit);
	fn_move(W, src.W);
	fn_move(B, src.B);
	fn_move(C, src.C);
	fn_move(R2M, src.R2M);
	fn_move(R2S, src.R2S);
}

namespace {

// The working state of one alternating least-squares fit: the model's
// sizes, the coefficients being estimated (W, B and C as dense L x J, L x L
// and J x L arrays), the standardised data and the latent scores.
struct xAlsFit {
	unsigned L, J, P, o, M, N;
	bool B_load;
	std::vector<double> Ra_W, Ra_B, Ra_C;
	std::unique_ptr<cStdMatrix> Cp_Z;
	const double* const* Ra_Z = nullptr;
	// Per latent row: its rows of Z and their cross-products (fixed)
	std::vector<std::vector<const double*> > Ra_Zp;
	std::vector<cSymMatrix> Xa_ZZ;
	// The free entries of every row of the loading and path templates
	std::vector<std::vector<unsigned> > Na_loadK, Na_pathK;
	// Scores before (gamRaw) and after the interaction products (gam)
	std::vector<double> Ra_gamRaw, Ra_gam, Ra_row;
	size_t N_freeW = 0, N_freeC = 0;

	// V = [I_J; W] (or W), element (i, m)
	double V(unsigned i, unsigned m) const
	{
		if (!B_load)
			return Ra_W[(size_t)i * J + m];
		if (i < J)
			return i == m ? 1.0 : 0.0;
		return Ra_W[(size_t)(i - J) * J + m];
	}
	// Coefficient matrix A = [C; B] (or B), element (i, l)
	double A(unsigned i, unsigned l) const
	{
		if (!B_load)
			return Ra_B[(size_t)i * L + l];
		return i < J ? Ra_C[(size_t)i * L + l] : Ra_B[(size_t)(i - J) * L + l];
	}
	// Row i of Psi = [Z; Gamma] (or Gamma), before the interaction products
	const double* psi(unsigned i) const
	{
		if (B_load)
			return i < J ? Ra_Z[i] : &Ra_gamRaw[(size_t)(i - J) * N];
		return &Ra_gamRaw[(size_t)i * N];
	}
	std::vector<const double*> gamRows(const std::vector<unsigned>& Na_K) const
	{
		std::vector<const double*> Ra;
		for (unsigned k : Na_K)
			Ra.push_back(&Ra_gam[(size_t)k * N]);
		return Ra;
	}
};

// The templates copied, with random starting values in every free entry.
void _startValues(xAlsFit& F, const cStdMatrix& M_weight, const cStdMatrix& M_path,
	const cStdMatrix& M_loading, const std::vector<std::vector<int32_t> >& Na_weight,
	const std::vector<uint64_t>& Na_freePath, const std::vector<std::vector<int32_t> >& Na_loading,
	std::mt19937& X_rng)
{
	const unsigned L = F.L, J = F.J, P = F.P, o = F.o;
	F.Ra_W.assign((size_t)L * J, 0.0);
	for (unsigned l = 0; l < L; l++)
		for (unsigned m = 0; m < J; m++)
			F.Ra_W[(size_t)l * J + m] = M_weight.get()[l][m];
	F.Ra_B.assign((size_t)L * L, 0.0);
	for (unsigned l = 0; l < L; l++)
		for (unsigned k = 0; k < L; k++)
			F.Ra_B[(size_t)l * L + k] = M_path.get()[l][k];
	F.Ra_C.assign(F.B_load ? (size_t)J * L : 0, 0.0);
	for (unsigned j = 0; F.B_load && j < J; j++)
		for (unsigned k = 0; k < L; k++)
			F.Ra_C[(size_t)j * L + k] = M_loading.get()[j][k];
	for (unsigned i = 0; i < P; i++)
		for (int32_t m : Na_weight[i]) {
			F.Ra_W[(size_t)(o + i) * J + m] = _uniform(X_rng);
			F.N_freeW++;
		}
	for (uint64_t f : Na_freePath)
		F.Ra_B[f] = _uniform(X_rng);
	for (unsigned j = 0; j < J; j++)
		for (int32_t k : Na_loading[j]) {
			F.Ra_C[(size_t)j * L + k] = _uniform(X_rng);
			F.N_freeC++;
		}
}

// The data standardised (every row centred with sum of squares N), each
// latent row's weighted rows of it with their cross-products, and the free
// entries of the loading and path templates.
void _fixedParts(xAlsFit& F, const cStdMatrix& M_data, const cStdMatrix& M_path,
	const cStdMatrix& M_loading, const std::vector<std::vector<int32_t> >& Na_weight)
{
	const unsigned N = F.N;
	F.Cp_Z.reset(static_cast<cStdMatrix*>(M_data.clone()));
	F.Cp_Z->normalize(std::sqrt((double)N / ((double)N - 1.0)));
	F.Ra_Z = F.Cp_Z->get();
	F.Ra_Zp.resize(F.L);
	F.Xa_ZZ.resize(F.L);
	for (unsigned p = F.o; p < F.o + F.P; p++) {
		const std::vector<int32_t>& Na = Na_weight[p - F.o];
		if (Na.empty())
			continue;
		for (int32_t m : Na)
			F.Ra_Zp[p].push_back(F.Ra_Z[m]);
		F.Xa_ZZ[p] = _gram(F.Ra_Zp[p], N, 0.0);
	}
	if (F.B_load)
		F.Na_loadK = _marked(M_loading);
	F.Na_pathK = _marked(M_path);
}

// Weight sweep: every weighted latent's weights in turn by a ridge solve
// on R = A W - V, which is kept up to date in place. The products skip the
// zeros of A and W (most of both are zero). Returns the sum of the squared
// weights, the weight penalty's factor.
double _weightSweep(xAlsFit& F, const std::vector<std::vector<int32_t> >& Na_weight,
	const std::vector<std::vector<int32_t> >& Na_loading, double R_lambdaG,
	std::vector<double>& Ra_R)
{
	const unsigned L = F.L, J = F.J, M = F.M, N = F.N, o = F.o;
	const double* const* Ra_Z = F.Ra_Z;
	std::vector<double> Ra_beta(M), Ra_u(J), Ra_q(N), Ra_g(N);
	for (unsigned i = 0; i < M; i++) {
		double* Ra_Ri = &Ra_R[(size_t)i * J];
		for (unsigned m = 0; m < J; m++)
			Ra_Ri[m] = -F.V(i, m);
		for (unsigned l = 0; l < L; l++) {
			double R_a = F.A(i, l);
			if (R_a == 0.0)
				continue;
			const double* Ra_wl = &F.Ra_W[(size_t)l * J];
			for (unsigned m = 0; m < J; m++)
				Ra_Ri[m] += R_a * Ra_wl[m];
		}
	}
	double R_wpen = 0.0;
	for (unsigned p = 0; p < L; p++) {
		__verbose(1, S_func, "W update, latent [%d/%d]...\r", (int)p, (int)L);
		if (p < o || Na_weight[p - o].empty())
			continue;
		const unsigned li = p - o;
		const std::vector<int32_t>& Na_m = Na_weight[li];
		const unsigned n = (unsigned)Na_m.size();
		const unsigned r = F.B_load ? J + p : p;
		double* Ra_wp = &F.Ra_W[(size_t)p * J];
		double R_bb = 0.0;
		for (unsigned i = 0; i < M; i++) {
			Ra_beta[i] = (i == r ? 1.0 : 0.0) - F.A(i, p);
			R_bb += Ra_beta[i] * Ra_beta[i];
		}
		// u = beta' Y, Y = R - a_p w_p' + e_r w_p'
		for (unsigned m = 0; m < J; m++) {
			double R_u = 0.0;
			for (unsigned i = 0; i < M; i++) {
				double R_y = Ra_R[(size_t)i * J + m] - F.A(i, p) * Ra_wp[m];
				if (i == r)
					R_y += Ra_wp[m];
				R_u += Ra_beta[i] * R_y;
			}
			Ra_u[m] = R_u;
		}
		for (unsigned s = 0; s < N; s++)
			Ra_q[s] = 0.0;
		for (unsigned m = 0; m < J; m++)
			for (unsigned s = 0; s < N; s++)
				Ra_q[s] += Ra_u[m] * Ra_Z[m][s];
		cVector V_s(n);
		for (unsigned a = 0; a < n; a++)
			V_s.get()[a] = _dot(F.Ra_Zp[p][a], Ra_q.data(), N);
		cSymMatrix M_G(F.Xa_ZZ[p]);
		M_G *= R_bb;
		// The weight ridge is left out for a latent whose loading list
		// of the same position holds a latent; a position beyond the
		// loading lists keeps it.
		if (!(li < J && !Na_loading[li].empty()))
			M_G.addDiag(R_lambdaG);
		std::unique_ptr<cSymMatrix> Cp_inv(M_G.inv());
		if (Cp_inv && Cp_inv->row() > 0 && std::isnan(Cp_inv->get()[0][0]))
			Cp_inv.reset(M_G.inv());
		std::vector<double> Ra_w(n, KALDEN_NAN);
		if (Cp_inv && Cp_inv->row() == n) {
			cVector V_w = *Cp_inv * V_s;
			for (unsigned a = 0; a < n; a++)
				Ra_w[a] = V_w.get()[a];
		}
		// Rescale to a score with sum of squares N
		for (unsigned s = 0; s < N; s++)
			Ra_g[s] = 0.0;
		for (unsigned a = 0; a < n; a++)
			for (unsigned s = 0; s < N; s++)
				Ra_g[s] += Ra_w[a] * F.Ra_Zp[p][a][s];
		double R_scale = std::sqrt((double)N / _dot(Ra_g.data(), Ra_g.data(), N));
		for (unsigned a = 0; a < n; a++) {
			double R_w = Ra_w[a] * R_scale;
			unsigned m = (unsigned)Na_m[a];
			double d = R_w - Ra_wp[m];
			for (unsigned i = 0; i < M; i++)
				Ra_R[(size_t)i * J + m] += d * F.A(i, p);
			Ra_R[(size_t)r * J + m] -= d;
			Ra_wp[m] = R_w;
			R_wpen += R_w * R_w;
		}
	}
	return R_wpen;
}

// Latent scores Gamma = W Z, then the interaction latents as products.
void _latentScores(xAlsFit& F, const std::vector<xInteraction>& Xa_inter)
{
	const unsigned L = F.L, J = F.J, N = F.N;
	for (unsigned l = 0; l < L; l++) {
		double* Ra_gl = &F.Ra_gamRaw[(size_t)l * N];
		for (unsigned s = 0; s < N; s++)
			Ra_gl[s] = 0.0;
		for (unsigned m = 0; m < J; m++) {
			double R_w = F.Ra_W[(size_t)l * J + m];
			if (R_w == 0.0)
				continue;
			for (unsigned s = 0; s < N; s++)
				Ra_gl[s] += R_w * F.Ra_Z[m][s];
		}
	}
	F.Ra_gam = F.Ra_gamRaw;
	for (const xInteraction& X : Xa_inter)
		for (unsigned s = 0; s < N; s++)
			F.Ra_gam[(size_t)X.N_row * N + s] =
				F.Ra_gam[(size_t)X.N_left * N + s] * F.Ra_gam[(size_t)X.N_right * N + s];
}

// The loadings, then the paths, by least squares on the scores (the paths
// with the ridge lambda P). Returns the sum of the squared paths.
double _loadingsAndPaths(xAlsFit& F, double R_lambdaP)
{
	const unsigned L = F.L, J = F.J, N = F.N;
	for (unsigned j = 0; F.B_load && j < J; j++) {
		if (F.Na_loadK[j].empty())
			continue;
		std::vector<double> Ra_c = _solve(F.gamRows(F.Na_loadK[j]), F.Ra_Z[j], N, 0.0);
		for (size_t a = 0; a < Ra_c.size(); a++)
			F.Ra_C[(size_t)j * L + F.Na_loadK[j][a]] = Ra_c[a];
	}
	double R_ppen = 0.0;
	for (unsigned j = 0; j < L; j++) {
		if (F.Na_pathK[j].empty())
			continue;
		std::vector<double> Ra_b = _solve(F.gamRows(F.Na_pathK[j]), &F.Ra_gam[(size_t)j * N], N,
			R_lambdaP);
		for (size_t a = 0; a < Ra_b.size(); a++) {
			F.Ra_B[(size_t)j * L + F.Na_pathK[j][a]] = Ra_b[a];
			R_ppen += Ra_b[a] * Ra_b[a];
		}
	}
	return R_ppen;
}

// Residual sum of squares |Psi - A Gamma|^2.
double _residualSS(xAlsFit& F)
{
	const unsigned L = F.L, M = F.M, N = F.N;
	double R_rss = 0.0;
	for (unsigned i = 0; i < M; i++) {
		const double* Ra_psi = F.psi(i);
		for (unsigned s = 0; s < N; s++)
			F.Ra_row[s] = Ra_psi[s];
		for (unsigned l = 0; l < L; l++) {
			double R_a = F.A(i, l);
			if (R_a == 0.0)
				continue;
			const double* Ra_gl = &F.Ra_gam[(size_t)l * N];
			for (unsigned s = 0; s < N; s++)
				F.Ra_row[s] -= R_a * Ra_gl[s];
		}
		R_rss += _dot(F.Ra_row.data(), F.Ra_row.data(), N);
	}
	return R_rss;
}

// R-squared of row i of coef x Gamma over the row Ra_den.
double _rSquared(xAlsFit& F, const std::vector<double>& Ra_coef, unsigned i, const double* Ra_den)
{
	const unsigned L = F.L, N = F.N;
	for (unsigned s = 0; s < N; s++)
		F.Ra_row[s] = 0.0;
	for (unsigned l = 0; l < L; l++) {
		double R_a = Ra_coef[(size_t)i * L + l];
		if (R_a == 0.0)
			continue;
		const double* Ra_gl = &F.Ra_gam[(size_t)l * N];
		for (unsigned s = 0; s < N; s++)
			F.Ra_row[s] += R_a * Ra_gl[s];
	}
	return _dot(F.Ra_row.data(), F.Ra_row.data(), N) / _dot(Ra_den, Ra_den, N);
}

} // namespace

xGeSCAfit fitGeSCA(unsigned N_perm, double R_lambdaP, double R_lambdaG, const cStdMatrix& M_data,
	const cStdMatrix& M_weight, const cStdMatrix& M_path, const cStdMatrix& M_loading,
	const std::vector<std::vector<int32_t> >& Na_weight, const std::vector<uint64_t>& Na_freePath,
	const std::vector<std::vector<int32_t> >& Na_loading, unsigned J, unsigned P,
	const std::vector<std::string>& Sa_latent, const xGeneSetMap& Xm_latent, std::mt19937& X_rng)
{
	const unsigned L = M_weight.row();
	const unsigned o = L > P ? J : 0;
	_checkCall(M_data, M_weight, M_path, M_loading, Na_weight, Na_freePath, Na_loading, J, P, o);
	xAlsFit F;
	F.L = L;
	F.J = J;
	F.P = P;
	F.o = o;
	F.B_load = M_loading.row() > 0;
	F.M = F.B_load ? J + L : L;
	F.N = M_data.col();
	const unsigned M = F.M, N = F.N;
	cOption* Cp_opt = OPTION();
	std::vector<xInteraction> Xa_inter;
	if (Cp_opt->B_gesca2) {
		if (Sa_latent.size() > L)
			_badCall("there are more latent names than latent rows");
		Xa_inter = _interactions(Sa_latent, Xm_latent);
	}

	if (N_perm == 0) {
		__notice(1, S_func, "# of latent variables [%d]\n", (int)P);
		__notice(1, S_func, "# of manifest variables [%d]\n", (int)J);
	}

	_startValues(F, M_weight, M_path, M_loading, Na_weight, Na_freePath, Na_loading, X_rng);
	_fixedParts(F, M_data, M_path, M_loading, Na_weight);

	std::vector<double> Ra_R((size_t)M * J);
	F.Ra_gamRaw.assign((size_t)L * N, 0.0);
	F.Ra_gam.assign((size_t)L * N, 0.0);
	F.Ra_row.assign(N, 0.0);
	double R_prev = R_startObj, R_f = KALDEN_NAN;
	unsigned t = 0;
	for (;;) {
		const double R_wpen = _weightSweep(F, Na_weight, Na_loading, R_lambdaG, Ra_R);
		_latentScores(F, Xa_inter);
		const double R_ppen = _loadingsAndPaths(F, R_lambdaP);
		const double R_rss = _residualSS(F);
		t++;
		R_f = R_rss + R_lambdaP * R_ppen + R_lambdaG * R_wpen;
		double R_imp = R_prev - R_f;
		__verbose(1, S_func, "[%d] th iteration, f [%g], imp [%g]\n", (int)t, R_f, R_imp);
		if (t == N_maxIter || !(R_imp > R_minImp))
			break;
		R_prev = R_f;
	}

	/* Indices and estimates */
	xGeSCAfit X_ret;
	X_ret.N_iter = t;
	double R_ss = 0.0;
	for (unsigned i = 0; i < M; i++)
		R_ss += _dot(F.psi(i), F.psi(i), N);
	X_ret.R_fit = 1.0 - R_f / R_ss;
	double R_d0 = (double)N * (double)J;
	double R_d1 = R_d0 - ((double)Na_loading.size() + (double)Na_freePath.size() + (double)F.N_freeW);
	X_ret.R_afit = R_d1 > 0.0 ? 1.0 - (1.0 - X_ret.R_fit) * R_d0 / R_d1 : KALDEN_NAN;

	for (unsigned i = 0; i < P; i++)
		for (int32_t m : Na_weight[i])
			X_ret.Ra_W.push_back(F.Ra_W[(size_t)(o + i) * J + m]);
	for (uint64_t f : Na_freePath)
		X_ret.Ra_B.push_back(F.Ra_B[f]);
	X_ret.Ra_C.assign(F.N_freeC > J ? F.N_freeC : J, 0.0);
	size_t x = 0;
	for (unsigned j = 0; j < J; j++)
		for (int32_t k : Na_loading[j])
			X_ret.Ra_C[x++] = F.Ra_C[(size_t)j * L + k];

	// R-squared: rows of C Gamma over rows of Z, rows of B Gamma over rows
	// of Gamma
	X_ret.Ra_R2M.assign(J, KALDEN_NAN);
	for (unsigned j = 0; F.B_load && j < J; j++)
		X_ret.Ra_R2M[j] = _rSquared(F, F.Ra_C, j, F.Ra_Z[j]);
	X_ret.Ra_R2S.resize(L);
	for (unsigned l = 0; l < L; l++)
		X_ret.Ra_R2S[l] = _rSquared(F, F.Ra_B, l, &F.Ra_gam[(size_t)l * N]);
	return X_ret;
}

unsigned do_GeSCA(char /*B_unused*/, unsigned N_perm, double R_lambdaP, double R_lambdaG,
	const cStdMatrix& M_data, const cStdMatrix& M_weight, const cStdMatrix& M_path,
	const cStdMatrix& M_loading, const std::vector<std::vector<int32_t> >& Na_weight,
	const std::vector<uint64_t>& Na_freePath, const std::vector<std::vector<int32_t> >& Na_loading,
	_xGeSCAres* Xp_res, unsigned J, unsigned P, const std::vector<std::string>& Sa_latent,
	const xGeneSetMap& Xm_latent, std::mt19937& X_rng)
{
	if (!Xp_res)
		_badCall("no result record");
	xGeSCAfit X_fit = fitGeSCA(N_perm, R_lambdaP, R_lambdaG, M_data, M_weight, M_path, M_loading,
		Na_weight, Na_freePath, Na_loading, J, P, Sa_latent, Xm_latent, X_rng);
	auto fn_floats = [](const std::vector<double>& Ra) {
		return std::vector<float>(Ra.begin(), Ra.end());
	};
	bool B_verbose = OPTION()->B_verbose != 0;
	std::lock_guard<std::mutex> X_lock(Xp_res->H_append);
	Xp_res->fit.push_back((float)X_fit.R_fit);
	Xp_res->afit.push_back((float)X_fit.R_afit);
	Xp_res->W.push_back(fn_floats(X_fit.Ra_W));
	Xp_res->B.push_back(fn_floats(X_fit.Ra_B));
	Xp_res->C.push_back(fn_floats(X_fit.Ra_C));
	if (B_verbose) {
		Xp_res->R2M.push_back(fn_floats(X_fit.Ra_R2M));
		Xp_res->R2S.push_back(fn_floats(X_fit.Ra_R2S));
	}
	return X_fit.N_iter;
}

} // namespace TORVEL
