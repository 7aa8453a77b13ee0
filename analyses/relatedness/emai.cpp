// The variance-component estimator: set-up, the driver run(), the estimate
// post-processing and the BLUP table. The iterations are in emai_iter.cpp,
// the spectral search in emai_eigen.cpp.
#include "analyses/relatedness/emai.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/common.h"
#include "core/errtable.h"
#include "dataset/io.h"
#include "dataset/io_subset.h"
#include "core/option.h"
#include "core/stream.h"
#include "utils/linalg/matrices/idt.h"
#include "utils/linalg/matrix_decomp.h"
#include "core/memmgr.h"
#include "utils/util.h"
#include "utils/linalg/lapack.h"

namespace TORVEL {

// The eight leading columns of each Ra_est row; after them getEst() stores, for covariate a, beta
// at column 8 + 2a and its variance at column 9 + 2a, so a row holds 2p + 8 values.
const char* const Sa_EmaiEst_headers[8] = { "sig2", "sig2g", "logL", "Var(sig2)", "Var(sig2g)",
	"h^2", "Var(h^2)", "Var(sig2+sig2g)" };

// A non-empty path makes _setup() load sample weights, so it must be set before an object is
// constructed.
std::string cEmAiAnalysisV2::S_weightPath;
// When set, _aiReml() without B_v2 stops at its 30th pass and finishes with the current values;
// the logL it then stores is NaN.
char cEmAiAnalysisV2::B_forceConv = 0;

namespace {

// Element (i, j) of a lower-triangle symmetric matrix.
inline double symAt(const cSymMatrix& S, unsigned i, unsigned j)
{
	// Only the lower triangle (i >= j) of a cSymMatrix is read, so the upper half never has to be
	// filled.
	return i >= j ? S.get()[i][j] : S.get()[j][i];
}

} // namespace

// Rows of Y are phenotypes and columns are samples; X is covariates by samples; K must be square
// with one row per sample. Y is copied into M_Y, but X is kept by pointer (Cp_X) and read later by
// gls() and the iterations, so it must outlive this object.
cEmAiAnalysisV2::cEmAiAnalysisV2(cIO* Cp_inpIO, cStdMatrix& X, cStdMatrix& Y, cMatrix& K,
	char /*B_unused*/, char* Ba_mask, cStdMatrix* Cp_U, cDiagMatrix* Cp_D)
	: cAnalysis(Cp_inpIO)
{
	static const char* const S_func = "cEmAiAnalysisV2";
	if (X.col() != Y.col())
		__halt_format(S_func, SYST_INVL_DIM, (int)X.col(), (int)Y.col());
	if (Y.col() != K.row() || !K.sqr())
		__halt_format(S_func, SYST_INVL_DIM, (int)Y.col(), (int)K.row());
	N_emaiPheno = Y.row();
	N_emaiSample = Y.col();
	M_Y = cStdMatrix(N_emaiPheno, N_emaiSample, 0.0);
	for (unsigned k = 0; k < N_emaiPheno; k++)
		memcpy(M_Y[k], Y[k], sizeof(double) * N_emaiSample);
	_setup(Cp_inpIO, X, K, Ba_mask, Cp_U, Cp_D);
}

// Single-phenotype form: y becomes the one row of M_Y, and the same dimension rules hold.
cEmAiAnalysisV2::cEmAiAnalysisV2(cIO* Cp_inpIO, cStdMatrix& X, cVector& y, cMatrix& K,
	char /*B_unused*/, char* Ba_mask, cStdMatrix* Cp_U, cDiagMatrix* Cp_D)
	: cAnalysis(Cp_inpIO)
{
	static const char* const S_func = "cEmAiAnalysisV2";
	if (X.col() != y.size() || y.size() != K.row() || !K.sqr())
		__halt(S_func, "Dimension of given matrices is unmatched");
	N_emaiPheno = 1;
	N_emaiSample = y.size();
	M_Y = cStdMatrix(1, N_emaiSample, 0.0);
	if (N_emaiSample)
		memcpy(M_Y[0], y.get(), sizeof(double) * N_emaiSample);
	_setup(Cp_inpIO, X, K, Ba_mask, Cp_U, Cp_D);
}

// The eigen system is deleted only when _setup() built it (B_ownEigen); a U and D passed in stay
// with the caller. Ra_weight is nullptr unless weights were loaded.
cEmAiAnalysisV2::~cEmAiAnalysisV2()
{
	deallocMatrix(Ra_est, N_emaiPheno, (void*)1);
	deallocMatrix(Ra_blup, N_emaiPheno, (void*)1);
	deallocMatrix(Ra_pred, N_emaiPheno, (void*)1);
	deallocMatrix(Ra_beta, N_emaiPheno, (void*)1);
	deallocMatrix(Ra_K, N_emaiSample, (void*)1);
	if (B_ownEigen) {
		delete Cp_eigVec;
		delete Cp_eigVal;
	}
	delete[] Ba_pending;
	free(Ra_weight);
}

// Builds a dense n x n copy of K in Ra_K whatever K's storage type is, allocating at least 1 x 1
// when n is 0. A symmetric K has its lower triangle mirrored. For identity or diagonal K only the
// diagonal is written; off-diagonal entries stay as _sseEmptyMatrix left them.
void cEmAiAnalysisV2::_copyRelMat(const cMatrix& K)
{
	unsigned n = N_emaiSample;
	Ra_K = _sseEmptyMatrix(n ? n : 1, n ? n : 1);
	switch (K.type()) {
	case MATTYPE_SYM: {
		double** S = K.get();
		for (unsigned i = 0; i < n; i++)
			for (unsigned j = 0; j <= i; j++)
				Ra_K[i][j] = Ra_K[j][i] = S[i][j];
		break;
	}
	case MATTYPE_STD: {
		double** S = K.get();
		for (unsigned i = 0; i < n; i++)
			memcpy(Ra_K[i], S[i], sizeof(double) * n);
		break;
	}
	case MATTYPE_IDT:
		for (unsigned i = 0; i < n; i++)
			Ra_K[i][i] = 1.0;
		break;
	case MATTYPE_DIAG: {
		double* d = K.get()[0];
		for (unsigned i = 0; i < n; i++)
			Ra_K[i][i] = d[i];
		break;
	}
	default:
		cMatrix::raise(MATERR_TYPE);
	}
}

// The order of steps matters here. Ra_K must exist before it is decomposed. The eigen system must
// exist before _rot() and the rank test. Weights must be in place before _loadEstimates(), because
// it runs gls(), which reads _w(). Every phenotype starts out pending (Ba_pending = 1), and only a
// finished estimate clears its flag.
void cEmAiAnalysisV2::_setup(cIO* /*Cp_inpIO*/, cStdMatrix& X, cMatrix& K, char* Ba_mask,
	cStdMatrix* Cp_U, cDiagMatrix* Cp_D)
{
	static const char* const S_func = "cEmAiAnalysisV2";
	unsigned n = N_emaiSample, t = N_emaiPheno;
	unsigned p = N_emaiCov = X.row();
	Ba_pending = new char[t ? t : 1];
	memset(Ba_pending, 1, t ? t : 1);

	// 1. Inputs and switches
	Cp_X = &X;
	Cp_relMat = &K;
	Ba_sampMask = Ba_mask;
	B_quiet = 0;
	B_specDcmp = OPTION()->B_specdcmp ? 1 : 0;
	B_fullRank = 1;
	Ra_weight = nullptr;
	R_trDinv = 0.0;
	Cp_eigVec = nullptr;
	Cp_eigVal = nullptr;
	B_ownEigen = 0;
	_copyRelMat(K);

	// 2. Sample weights
	if (!S_weightPath.empty())
		_loadWeights();

	// 3. Eigen system of K
	if (Cp_U && Cp_D) {
		// A caller-supplied eigen system must be n x n with n eigenvalues; it is used by pointer
		// and not owned.
		if (Cp_U->row() != n || Cp_U->col() != n)
			__halt_format(S_func, SYST_INVL_DIM, (int)n, (int)Cp_U->row());
		if (Cp_D->size() != n)
			__halt_format(S_func, SYST_INVL_DIM, (int)n, (int)Cp_D->size());
		Cp_eigVec = Cp_U;
		Cp_eigVal = Cp_D;
	} else {
		double** Ra_vec = nullptr;
		// The kinship matrix is of the samples' order: LAPACK where it pays
		xLapackScope X_lapack;
		// EIGENDECOMPOSITION hands back malloc'd eigenvalues, released with free(), and an
		// eigenvector array that the cStdMatrix adopts through MATDEALLOC_OWN.
		double* Ra_val = EIGENDECOMPOSITION(Ra_K, (int)n, &Ra_vec, 0, 0);
		Cp_eigVal = new cDiagMatrix(n, xDiagFill::UNINIT);
		for (unsigned i = 0; i < n; i++)
			Cp_eigVal->values()[i] = Ra_val[i];
		free(Ra_val);
		Cp_eigVec = new cStdMatrix(n, n, Ra_vec, MATDEALLOC_OWN);
		B_ownEigen = 1;
	}
	// Only an eigenvalue exactly equal to 0.0 clears B_fullRank; a tiny non-zero value still
	// counts as full rank.
	const double* d = Cp_eigVal->values();

	// 4. Rank
	for (unsigned i = 0; i < n; i++)
		if (d[i] == 0.0)
			B_fullRank = 0;

	// 5. Results
	Ra_est = _sseEmptyMatrix(t, 2 * p + 8);
	// Each result buffer is allocated with at least one column, so n = 0 or p = 0 still gives a
	// valid allocation.
	Ra_blup = _sseEmptyMatrix(t, n ? n : 1);
	Ra_pred = _sseEmptyMatrix(t, n ? n : 1);
	Ra_beta = _sseEmptyMatrix(t, p ? p : 1);

	// 6. Products
	V_yy = cVector(0.0, t);
	// Products that every gls() call reuses: y'y, Y X', U y, X U' and the lower triangle of X X'.
	// With these a step costs O(n p^2) instead of rotating the data again.
	M_YXt = cStdMatrix(t, p ? p : 1, 0.0);
	M_YU = cStdMatrix(t, n ? n : 1, 0.0);
	M_XU = cStdMatrix(p ? p : 1, n ? n : 1, 0.0);
	M_XXt.init(p);
	M_Dinv = cDiagMatrix(n, xDiagFill::UNINIT);
	for (unsigned k = 0; k < t; k++) {
		const double* y = M_Y[k];
		double s = 0.0;
		for (unsigned j = 0; j < n; j++)
			s += y[j] * y[j];
		V_yy.get()[k] = s;
		for (unsigned a = 0; a < p; a++) {
			double v = 0.0;
			for (unsigned j = 0; j < n; j++)
				v += y[j] * X[a][j];
			M_YXt[k][a] = v;
		}
		// _rot() gives U y for this phenotype, the coordinates of y in the eigen-basis of K.
		_rot(y, M_YU[k]);
	}
	for (unsigned a = 0; a < p; a++) {
		for (unsigned c = 0; c <= a; c++) {
			double v = 0.0;
			for (unsigned j = 0; j < n; j++)
				v += X[a][j] * X[c][j];
			M_XXt.get()[a][c] = v;
		}
		_rot(X[a], M_XU[a]);
	}
	// Pseudo-inverse of D: a zero eigenvalue gets 0 instead of infinity. For example, d = {2, 0}
	// gives Dinv = {0.5, 0}.
	for (unsigned i = 0; i < n; i++)
		M_Dinv.values()[i] = d[i] == 0.0 ? 0.0 : 1.0 / d[i];

	// 7. Loaded estimates, or 8. the trace of D+
	if (OPTION()->isAssigned("est")) {
		// Loaded estimates clear every pending flag, so run() returns at once; the trace of D+ is
		// then left at 0.
		_loadEstimates();
		return;
	}
	R_trDinv = 0.0;
	for (unsigned i = 0; i < n; i++)
		R_trDinv += M_Dinv.values()[i];
	// A NaN eigenvalue makes the trace NaN and stops the analysis here.
	if (std::isnan(R_trDinv))
		__halt(S_func, "Invalid sample correlation, cannot proceed...");
}

// out = U v, with row i of U read through _u(i); this costs O(n^2) per vector, and out must not
// alias v.
void cEmAiAnalysisV2::_rot(const double* v, double* out) const
{
	unsigned n = N_emaiSample;
	for (unsigned i = 0; i < n; i++) {
		const double* u = _u(i);
		double s = 0.0;
		for (unsigned j = 0; j < n; j++)
			s += u[j] * v[j];
		out[i] = s;
	}
}

// out = U' v, the back-rotation that _rot() undoes when the rows of U are orthonormal. The output
// is zeroed first because each eigenvector adds its share.
void cEmAiAnalysisV2::_rotT(const double* v, double* out) const
{
	unsigned n = N_emaiSample;
	for (unsigned j = 0; j < n; j++)
		out[j] = 0.0;
	for (unsigned i = 0; i < n; i++) {
		const double* u = _u(i);
		double w = v[i];
		for (unsigned j = 0; j < n; j++)
			out[j] += u[j] * w;
	}
}

// Each line needs at least three whitespace tokens: the second is looked up in Xm_sample and the
// third is the weight. Samples not in the analysis are skipped. A later line for the same sample
// overwrites an earlier one. The load fails unless every analysis sample ends up with a weight.
void cEmAiAnalysisV2::_loadWeights()
{
	static const char* const S_func = "cEmAiAnalysisV2";
	const char* S_path = S_weightPath.c_str();
	unsigned n = N_emaiSample;
	if (!Cp_IO)
		__halt(S_func, "SYSERR : Sample weights need a dataset");
	// Analysis index of each data index (-1: not in the analysis)
	std::vector<int> Na_anaIdx;
	std::vector<const xSample*> Xa_anaSample;
	for (size_t i = 0; i < Cp_IO->Xa_sample.size(); i++) {
		// A mask byte of 1 removes the sample; the analysis index is the sample's position among
		// the samples that are not masked.
		if (Ba_sampMask && Ba_sampMask[i] == 1) {
			Na_anaIdx.push_back(-1);
			continue;
		}
		Na_anaIdx.push_back((int)Xa_anaSample.size());
		Xa_anaSample.push_back(Cp_IO->Xa_sample[i]);
	}
	// NaN marks a weight that has not been read yet, and it is checked after the whole file is
	// read.
	Ra_weight = _sseVector(n ? n : 1);
	for (unsigned i = 0; i < n; i++)
		Ra_weight[i] = KALDEN_NAN;

	cStrFile C_file(S_path, "Sample weighting file");
	std::string S_line;
	for (unsigned long long N_line = 1; C_file.gets(S_line); N_line++) {
		std::istringstream X_in(S_line);
		std::string Sa[3];
		unsigned N_tok = 0;
		while (N_tok < 3 && (X_in >> Sa[N_tok]))
			N_tok++;
		// A line with fewer than three tokens halts the load rather than being skipped.
		if (N_tok < 3)
			__halt(S_func, "Null pointer given to make string in function [%s]", S_func);
		auto X_it = Cp_IO->Xm_sample.find(Sa[1]);
		if (X_it == Cp_IO->Xm_sample.end())
			continue;
		char* Sp_end = nullptr;
		double R_w = kd_str2dbl(Sa[2].c_str(), &Sp_end);
		// Any character left after the number (for example "1.5x") halts the load and reports the
		// file line.
		if (Sp_end && *Sp_end)
			__halt_format(S_func, INVL_FILE_INVALID, "Sample weight file", S_path, Sp_end,
				(int)N_line);
		int N_data = X_it->second.N_idx;
		// Samples known to the dataset but masked out, or outside the n analysis samples, are
		// ignored.
		if (N_data < 0 || (size_t)N_data >= Na_anaIdx.size() || Na_anaIdx[N_data] < 0 ||
			(unsigned)Na_anaIdx[N_data] >= n)
			continue;
		Ra_weight[Na_anaIdx[N_data]] = R_w;
	}
	for (unsigned i = 0; i < n; i++)
		if (std::isnan(Ra_weight[i])) {
			const xSample* Xp = i < Xa_anaSample.size() ? Xa_anaSample[i] : nullptr;
			__halt(S_func, "Sample [%s::%s] does not have sample weight!",
				Xp ? Xp->S_FID.c_str() : "?", Xp ? Xp->S_IID.c_str() : "?");
		}
	__output("NOTE", 32, 1, S_func, "Sample weights successfully loaded\n");
}

// Reads t rows of 2p + 8 columns and takes beta from columns 8 + 2a. Unless the "blup" option is
// assigned, it rebuilds the BLUPs and fitted values through gls() with delta = sig2 / sig2g.
void cEmAiAnalysisV2::_loadEstimates()
{
	unsigned t = N_emaiPheno, p = N_emaiCov;
	loadEstimates(OPTION()->S_est, Ra_est, t, p);
	for (unsigned k = 0; k < t; k++) {
		for (unsigned a = 0; a < p; a++)
			Ra_beta[k][a] = Ra_est[k][8 + 2 * a];
		Ba_pending[k] = 0;
	}
	if (OPTION()->isAssigned("blup"))
		return;
	// BLUPs and fitted values from the loaded components: the GLS step at
	// delta = sig2 / sig2g
	for (unsigned k = 0; k < t; k++) {
		xGls X;
		gls(k, Ra_est[k][0] / Ra_est[k][1], X);
		memcpy(Ra_blup[k], X.Ra_g.data(), sizeof(double) * N_emaiSample);
		memcpy(Ra_pred[k], X.Ra_f.data(), sizeof(double) * N_emaiSample);
	}
}

// Generalised least squares in the eigen-basis at a given delta, which fills X with Q, A^-1,
// log|A|, b, the fitted values f, the residuals e, U e and the BLUP g. Both variants give the same
// diagonal when _w(i) is 1: for d = 3 and delta = 1, B_v2 gives L = 3/4 and Q = 0.75, and the
// other path gives Q = 1/(1/3 + 1) = 0.75 and L = 0.75. Only the non-B_v2 path reads the weights.
void cEmAiAnalysisV2::gls(unsigned k, double R_delta, xGls& X, char B_v2) const
{
	unsigned n = N_emaiSample, p = N_emaiCov;
	const double* d = Cp_eigVal->values();
	const double* Dinv = M_Dinv.values();
	const double* Uy = M_YU[k];
	const double* Xy = M_YXt[k];
	const double* y = M_Y[k];
	double dl = R_delta;

	// The diagonal carrying delta: Q = 1 / (D+ + 1/(delta w)), which is 0
	// where d = 0 (no polygenic part along that eigenvector); L = Q / delta
	X.Ra_Q.assign(n, 0.0);
	// When B_v2 is unset, L and Q stay 0 wherever d = 0.
	std::vector<double> Ra_L(n, 0.0);
	for (unsigned i = 0; i < n; i++) {
		if (B_v2) {
			Ra_L[i] = d[i] / (d[i] + dl);
			X.Ra_Q[i] = dl * Ra_L[i];
		} else if (d[i] != 0.0) {
			X.Ra_Q[i] = 1.0 / (Dinv[i] + 1.0 / (dl * _w(i)));
			Ra_L[i] = X.Ra_Q[i] / dl;
		}
	}

	// A = X V0^-1 X' and c = X V0^-1 y (A' = delta A, c' = delta c)
	cSymMatrix M_A(p, (char)0);
	std::vector<double> Ra_c(p, 0.0);
	for (unsigned a = 0; a < p; a++) {
		const double* xa = M_XU[a];
		for (unsigned c = 0; c <= a; c++) {
			const double* xc = M_XU[c];
			double s = 0.0;
			if (B_v2) {
				for (unsigned i = 0; i < n; i++)
					s += xa[i] * Ra_L[i] * xc[i];
				M_A.get()[a][c] = symAt(M_XXt, a, c) - s;
			} else {
				for (unsigned i = 0; i < n; i++)
					s += xa[i] * X.Ra_Q[i] * xc[i];
				M_A.get()[a][c] = (symAt(M_XXt, a, c) - s / dl) / dl;
			}
		}
		double s = 0.0;
		if (B_v2) {
			for (unsigned i = 0; i < n; i++)
				s += xa[i] * Ra_L[i] * Uy[i];
			Ra_c[a] = Xy[a] - s;
		} else {
			for (unsigned i = 0; i < n; i++)
				s += xa[i] * X.Ra_Q[i] * Uy[i];
			Ra_c[a] = (Xy[a] - s / dl) / dl;
		}
	}
	double R_logdet = 0.0;
	char B_fail = 0;
	delete X.Mp_Ai;
	// The previous inverse is deleted first, so an xGls passed in again keeps only the newest
	// A^-1.
	X.Mp_Ai = M_A.inv(&R_logdet, &B_fail, 0);
	if (B_v2) {
		// A'^-1 c' = A^-1 c; A^-1 = delta A'^-1; log|A| = log|A'| - p log delta
		X.Ra_b.assign(p, 0.0);
		for (unsigned a = 0; a < p; a++)
			for (unsigned c = 0; c < p; c++)
				X.Ra_b[a] += symAt(*X.Mp_Ai, a, c) * Ra_c[c];
		*X.Mp_Ai *= dl;
		X.R_logdetA = R_logdet - (double)p * log(dl);
	} else {
		X.Ra_b.assign(p, 0.0);
		for (unsigned a = 0; a < p; a++)
			for (unsigned c = 0; c < p; c++)
				X.Ra_b[a] += symAt(*X.Mp_Ai, a, c) * Ra_c[c];
		X.R_logdetA = R_logdet;
	}

	// Fitted values, residuals, BLUP g = U' Q U e / delta
	X.Ra_f.assign(n, 0.0);
	// Fitted values are built from the unrotated covariates in Cp_X, so f, e and g are in sample
	// order.
	for (unsigned a = 0; a < p; a++) {
		const double* xa = (*Cp_X)[a];
		double b = X.Ra_b[a];
		for (unsigned j = 0; j < n; j++)
			X.Ra_f[j] += xa[j] * b;
	}
	X.Ra_e.resize(n);
	for (unsigned j = 0; j < n; j++)
		X.Ra_e[j] = y[j] - X.Ra_f[j];
	X.Ra_Ue.resize(n);
	_rot(X.Ra_e.data(), X.Ra_Ue.data());
	std::vector<double> Ra_t(n);
	for (unsigned i = 0; i < n; i++)
		Ra_t[i] = B_v2 ? Ra_L[i] * X.Ra_Ue[i] : X.Ra_Q[i] * X.Ra_Ue[i] / dl;
	X.Ra_g.resize(n);
	_rotT(Ra_t.data(), X.Ra_g.data());
}

// Stores one finished phenotype and clears its pending flag; only columns 0 to 2 of Ra_est are
// written, and getEst() fills the variances later.
void cEmAiAnalysisV2::_finish(unsigned k, const xGls& X, double R_sig2, double R_sig2g,
	double R_logL)
{
	Ba_pending[k] = 0;
	memcpy(Ra_blup[k], X.Ra_g.data(), sizeof(double) * N_emaiSample);
	memcpy(Ra_pred[k], X.Ra_f.data(), sizeof(double) * N_emaiSample);
	if (N_emaiCov)
		memcpy(Ra_beta[k], X.Ra_b.data(), sizeof(double) * N_emaiCov);
	Ra_est[k][0] = R_sig2;
	Ra_est[k][1] = R_sig2g;
	Ra_est[k][2] = R_logL;
}

// The flow is: return if nothing is pending; compute OLS fits and starting values; run EM/AI
// (REML) or EM/NR (ML) for each pending phenotype; send whatever is still pending to the spectral
// search; write the BLUP table.
void cEmAiAnalysisV2::run()
{
	static const char* const S_func = "cEmAiAnalysisV2::run";
	unsigned n = N_emaiSample, p = N_emaiCov, t = N_emaiPheno;
	cOption* Cp_opt = OPTION();

	// 1. Nothing pending: nothing to do
	bool B_any = false;
	for (unsigned k = 0; k < t; k++)
		if (Ba_pending[k])
			B_any = true;
	if (!B_any)
		return;

	// 2. Defaults of the iteration options
	for (const char* S_name : { "emcount", "aithr" })
		if (!Cp_opt->isAssigned(S_name)) {
			// refreshMember() copies the assigned default into cOption's members, such as
			// N_emcount and R_aithr, which the iterations read.
			Cp_opt->assign(S_name, Cp_opt->getDefVal(S_name), 1);
			Cp_opt->refreshMember(S_name);
		}

	// 3. (X X')^-1 and the least-squares coefficients
	{
		// Kept in M_invXXt so that spectralDecomposition() can reuse it instead of inverting
		// again.
		cSymMatrix* Mp_inv = M_XXt.inv();
		M_invXXt = std::move(*Mp_inv);
		delete Mp_inv;
	}
	// OLS coefficients for each phenotype: b = (X X')^-1 X y.
	std::vector<std::vector<double> > Ra_bols(t, std::vector<double>(p, 0.0));
	for (unsigned k = 0; k < t; k++)
		for (unsigned a = 0; a < p; a++)
			for (unsigned c = 0; c < p; c++)
				Ra_bols[k][a] += M_YXt[k][c] * symAt(M_invXXt, a, c);

	// 4. The spectral search only
	if (B_specDcmp) {
		// Zero starting guesses; only --nospecdcmp uses them as the estimates.
		cVector V_s2(0.0, t), V_s2g(0.0, t);
		spectralDecomposition(V_s2, V_s2g);
		_exportBLUP();
		return;
	}

	// 5. Least-squares fits and starting residual variances
	std::vector<std::vector<double> > Ra_H(t, std::vector<double>(n, 0.0));
	std::vector<std::vector<double> > Ra_G(t, std::vector<double>(n, 0.0));
	std::vector<double> Ra_s2(t, 0.0);
	for (unsigned k = 0; k < t; k++) {
		double R_reg = 0.0;
		for (unsigned a = 0; a < p; a++) {
			const double* xa = (*Cp_X)[a];
			for (unsigned j = 0; j < n; j++)
				Ra_H[k][j] += Ra_bols[k][a] * xa[j];
			R_reg += Ra_bols[k][a] * M_YXt[k][a];
		}
		// Residual variance (y'y - b'X y) / (n - p - 1); for example n = 10 and p = 2 gives a
		// divisor of 7.
		Ra_s2[k] = (V_yy.get()[k] - R_reg) / ((double)n - (double)p - 1.0);
		for (unsigned j = 0; j < n; j++)
			Ra_G[k][j] = M_Y[k][j] - Ra_H[k][j];
	}

	// 6. Moment starting values
	std::vector<double> Ra_sig2(t, 0.0), Ra_sig2g(t, 0.0);
	bool B_indep = Cp_opt->B_indep != 0;
	// K with its diagonal reduced by 1 is averaged over all n^2 entries. An identity K gives a
	// mean of 0, and then no genetic component is tried.
	if (!B_indep) {
		double R_sum = 0.0;
		for (unsigned a = 0; a < n; a++)
			for (unsigned c = 0; c < n; c++)
				R_sum += Ra_K[a][c] - (a == c ? 1.0 : 0.0);
		double R_mean = n ? R_sum / ((double)n * (double)n) : 0.0;
		if (R_mean == 0.0)
			B_indep = true;
		else {
			// Every pair a > c once, the diagonal left out
			double R_S0 = 0.0;
			std::vector<double> Ra_Sk(t, 0.0), Ra_v(t, 0.0);
			std::vector<std::vector<double> > Ra_W(t, std::vector<double>(n, 0.0));
			for (unsigned k = 0; k < t; k++) {
				double s = 0.0;
				for (unsigned j = 0; j < n; j++)
					s += Ra_G[k][j] * Ra_G[k][j];
				// v is the residual sum of squares over n - 1; each residual is divided by sqrt(v)
				// to get standardised values.
				Ra_v[k] = s / ((double)n - 1.0);
				double R_sd = sqrt(Ra_v[k]);
				for (unsigned j = 0; j < n; j++)
					Ra_W[k][j] = Ra_G[k][j] / R_sd;
			}
			for (unsigned a = 1; a < n; a++)
				for (unsigned c = 0; c < a; c++) {
					// The off-diagonal kinship is centred on the mean; R_prop is then the slope
					// through the origin of products of standardised residual pairs on the centred
					// kinship.
					double R_kc = Ra_K[a][c] - R_mean;
					R_S0 += R_kc * R_kc;
					for (unsigned k = 0; k < t; k++)
						Ra_Sk[k] += R_kc * Ra_W[k][a] * Ra_W[k][c];
				}
			if (R_S0 == 0.0)
				B_indep = true;
			else
				for (unsigned k = 0; k < t; k++) {
					double R_prop = Ra_Sk[k] / R_S0;
					if (R_prop <= 0.01 || R_prop >= 0.99) {
						__output("WARNING", 31, 1, S_func, "Inappropriate prop[%g] was adjusted\n",
							R_prop);
						// The share is clamped into [0.01, 0.99]; for example R_prop = 1.2 becomes
						// 0.99, giving sig2g = 0.99 v and sig2 = 0.01 v.
						R_prop = R_prop <= 0.01 ? 0.01 : 0.99;
					}
					Ra_sig2g[k] = R_prop * Ra_v[k];
					Ra_sig2[k] = Ra_v[k] - Ra_sig2g[k];
				}
		}
	}
	if (B_indep) {
		__notice(1, S_func, "Found that X is independent, sig2g is set to 0\n");
		for (unsigned k = 0; k < t; k++) {
			// With sig2g at 0, the loop below takes the OLS branch for every phenotype.
			Ra_sig2[k] = Ra_s2[k];
			Ra_sig2g[k] = 0.0;
		}
	}

	// 7. EM warm-ups need every eigenvalue non-zero
	if (!B_fullRank)
		__notice(1, S_func, "[NOTICE] Skip EM part...\n");

	// 8. Per phenotype
	for (unsigned k = 0; k < t; k++) {
		if (!Ba_pending[k])
			continue;
		if (!B_quiet)
			__notice(1, S_func, "sig2 [%g] sig2g [%g]\n", Ra_sig2[k], Ra_sig2g[k]);
		if (Ra_sig2g[k] != 0.0) {
			double a = Ra_sig2[k], b = Ra_sig2g[k];
			// EM_ML and NR_ML both take (sig2, sig2g); NR_ML writes its results directly and
			// leaves the pending flag set unless it converges.
			if (Cp_opt->B_ml) {
				if (B_fullRank)
					EM_ML(&a, &b, k);
				NR_ML(&a, &b, k);
			} else {
				// EM_REML returns sig2g in a and delta in b, which is the order AI_REML expects.
				if (B_fullRank)
					EM_REML(&a, &b, k);
				else {
					// The same change of parameters done by hand: a = 3 and b = 1 become a = 1
					// (sig2g) and b = 3 (delta).
					double R_sg = b;
					b = a / b;
					a = R_sg;
				}
				AI_REML(&a, &b, k);
				// A NaN result keeps the phenotype pending for the spectral fallback.
				if (std::isnan(a) || std::isnan(b))
					Ba_pending[k] = 1;
			}
		} else {
			// With no genetic component the OLS fit is the answer: the BLUPs are 0 and the
			// predictions are X'b.
			Ra_est[k][0] = Ra_sig2[k];
			Ra_est[k][1] = 0.0;
			Ra_est[k][2] = 0.0;
			for (unsigned a = 0; a < p; a++)
				Ra_beta[k][a] = Ra_bols[k][a];
			for (unsigned j = 0; j < n; j++) {
				Ra_blup[k][j] = 0.0;
				Ra_pred[k][j] = Ra_H[k][j];
			}
			Ba_pending[k] = 0;
		}
	}

	// 9. The spectral fallback
	B_any = false;
	for (unsigned k = 0; k < t; k++)
		if (Ba_pending[k])
			B_any = true;
	if (B_any) {
		// Setting B_specDcmp gives the BLUP file the SD suffix. The moment starting values are
		// passed on. spectralDecomposition() rewrites the estimates and beta of every phenotype,
		// but the BLUPs only of those still pending.
		B_specDcmp = 1;
		cVector V_s2(0.0, t), V_s2g(0.0, t);
		for (unsigned k = 0; k < t; k++) {
			V_s2.get()[k] = Ra_sig2[k];
			V_s2g.get()[k] = Ra_sig2g[k];
		}
		spectralDecomposition(V_s2, V_s2g);
	}

	// 10. The BLUP table
	_exportBLUP();
}

// Fills columns 3 to 7 and each beta variance from sig2 and sig2g already in Ra_est, using the
// expected information of (sig2, gamma) with gamma = sig2g / sig2.
int cEmAiAnalysisV2::getEst()
{
	static const char* const S_func = "getEst";
	unsigned n = N_emaiSample, p = N_emaiCov, t = N_emaiPheno;
	const double* d = Cp_eigVal->values();
	__verbose(1, S_func, "Get estimates from model...\n");
	for (unsigned k = 0; k < t; k++) {
		double* R = Ra_est[k];
		double R_s2 = R[0], R_s2g = R[1];
		double R_gam = R_s2g / R_s2;
		// G = (D gamma + w)^-1; F = X U' G U X'
		std::vector<double> Ra_Gd(n);
		for (unsigned i = 0; i < n; i++)
			Ra_Gd[i] = 1.0 / (d[i] * R_gam + _w(i));
		cSymMatrix M_F(p, (char)0);
		for (unsigned a = 0; a < p; a++)
			for (unsigned c = 0; c <= a; c++) {
				double s = 0.0;
				for (unsigned i = 0; i < n; i++)
					s += M_XU[a][i] * Ra_Gd[i] * M_XU[c][i];
				M_F.get()[a][c] = s;
			}
		cSymMatrix* Mp_Fi = M_F.inv();
		// P = G - B Fi B' with B = G U X'
		std::vector<std::vector<double> > Ra_BF(n, std::vector<double>(p, 0.0));
		for (unsigned i = 0; i < n; i++)
			for (unsigned a = 0; a < p; a++) {
				double s = 0.0;
				for (unsigned c = 0; c < p; c++)
					s += Ra_Gd[i] * M_XU[c][i] * symAt(*Mp_Fi, c, a);
				Ra_BF[i][a] = s;
			}
		double R_trM = 0.0, R_trMM = 0.0;
		for (unsigned i = 0; i < n; i++)
			for (unsigned j = 0; j <= i; j++) {
				double s = 0.0;
				for (unsigned a = 0; a < p; a++)
					s += Ra_BF[i][a] * Ra_Gd[j] * M_XU[a][j];
				double R_P = (i == j ? Ra_Gd[i] : 0.0) - s;
				if (i == j) {
					R_trM += R_P * d[i];
					R_trMM += R_P * R_P * d[i] * d[i];
				} else
					R_trMM += 2.0 * R_P * R_P * d[i] * d[j];
			}
		for (unsigned a = 0; a < p; a++) {
			R[8 + 2 * a] = Ra_beta[k][a];
			// Var(beta_a) = sig2 times (F^-1)_aa.
			R[9 + 2 * a] = R_s2 * symAt(*Mp_Fi, a, a);
		}
		delete Mp_Fi;

		// Expected information of (sig2, gamma): tr(P K P K) / 2 for the
		// gamma-gamma term
		double a = ((double)n - (double)p) / (2.0 * R_s2 * R_s2);
		double c = R_trM / (2.0 * R_s2);
		double e = R_trMM / 2.0;
		double R_det = a * e - c * c;
		double R_vs, R_cov, R_vg;
		// Closed-form 2 x 2 inverse; for example a = 2, c = 1 and e = 1 give det = 1, Var(sig2) =
		// 1, Cov = -1 and Var(gamma) = 2. A zero determinant falls back to an SVD inverse.
		if (R_det != 0.0) {
			R_vs = e / R_det;
			R_cov = -c / R_det;
			R_vg = a / R_det;
		} else {
			double** Ra_I = _sseMatrix(2, 2);
			Ra_I[0][0] = a;
			Ra_I[0][1] = Ra_I[1][0] = c;
			Ra_I[1][1] = e;
			double** Ra_inv = nullptr;
			bool B_ok = SVDinverse(Ra_I, 2, &Ra_inv);
			deallocMatrix(Ra_I, 2, (void*)1);
			if (!B_ok || !Ra_inv)
				__halt(S_func, "Can't get determinant of varcov mat of sigma, maybe error?");
			R_vs = Ra_inv[0][0];
			R_cov = Ra_inv[0][1];
			R_vg = Ra_inv[1][1];
			deallocMatrix(Ra_inv, 2, (void*)1);
		}
		double R_tot = R_s2g + R_s2;
		R[3] = R_vs;
		// Delta method for sig2g = gamma sig2: gamma^2 Var(sig2) + 2 gamma sig2 Cov + sig2^2
		// Var(gamma).
		R[4] = R_gam * R_gam * R_vs + 2.0 * R_cov * R_s2g + R_vg * R_s2 * R_s2;
		R[5] = R_s2g / R_tot;
		// h^2 = gamma / (1 + gamma) has derivative (sig2 / total)^2, so Var(gamma) is scaled by
		// its square. For sig2 = sig2g = 1 the factor is 1/16.
		R[6] = pow(R_s2 / R_tot, 4.0) * R_vg;
		R[7] = R[3] + R[4] + 2.0 * (R_vs * R_s2g / R_s2 + R_cov * R_s2);
	}
	return 0;
}

// Writes two columns per phenotype, BLUP_ then PRED_, into a file whose suffix depends on the path
// that produced the estimates (SD, NR or AI).
void cEmAiAnalysisV2::_exportBLUP()
{
	static const char* const S_func = "_exportBLUP";
	cOption* Cp_opt = OPTION();
	if (!Cp_opt->B_makeblup)
		return;
	if (!Cp_IO)
		__halt(S_func, "SYSERR : The BLUP table needs a dataset");
	// The table takes row j of every result for the j-th sample written:
	// their counts must agree
	unsigned N_written = 0;
	for (size_t i = 0; i < Cp_IO->Xa_sample.size(); i++)
		if (!Ba_sampMask || Ba_sampMask[i] != 1)
			N_written++;
	if (N_written != N_emaiSample)
		__halt_format(S_func, SYST_INVL_DIM, (int)N_emaiSample, (int)N_written);
	const char* S_suffix = B_specDcmp ? "SD.blup" : (Cp_opt->B_ml ? "NR.blup" : "AI.blup");
	__output("OUTPUT", 36, 1, S_func, "BLUP is exported to [%s.%s]\n", Cp_opt->S_out, S_suffix);
	unsigned t = N_emaiPheno;
	std::vector<std::string> Sa_names;
	std::vector<const char*> Sa_ptr;
	std::vector<const double*> Ra_vals;
	for (unsigned k = 0; k < t; k++) {
		std::string S_label = Cp_IO->_phenoLabel(k);
		Sa_names.push_back("BLUP_" + S_label);
		Sa_names.push_back("PRED_" + S_label);
		Ra_vals.push_back(Ra_blup[k]);
		Ra_vals.push_back(Ra_pred[k]);
	}
	// Pointers are taken only after every name has been pushed, because growing Sa_names could
	// move the strings and invalidate earlier c_str() pointers.
	for (const std::string& S : Sa_names)
		Sa_ptr.push_back(S.c_str());
	exportSampleMatrix(S_suffix, Cp_IO, Ba_sampMask, 1, 2 * t, Sa_ptr.data(), Ra_vals.data());
}

} // namespace TORVEL
