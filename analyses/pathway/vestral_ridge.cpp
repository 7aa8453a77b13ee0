// Truncated ridge regression: the penalised logistic fit, its path over the
// penalties, truncation and the cross-validated threshold.
#include "analyses/pathway/vestral_ridge.h"

#include <cmath>
#include <memory>
#include <vector>

#include "core/common.h"
#include "utils/linalg/matrices/diag.h"
#include "utils/linalg/matrices/sym.h"

namespace TORVEL {

namespace {

// Upper cap of the linear predictor and floor of the binomial variance.
const double R_etaCap = 1e10;
const double R_varFloor = 1e-10;

// e^eta / (1 + e^eta) in the form that cannot overflow.
double _logistic(double R_eta)
{
	// Both branches call exp only on a non-positive argument, so it never overflows. For eta =
	// -800, exp gives 0 and the result is 0 rather than inf/inf; for eta = 800, exp(-800) is 0 and
	// the result is 1.
	if (R_eta >= 0.0)
		return 1.0 / (1.0 + std::exp(-R_eta));
	double R_e = std::exp(R_eta);
	return R_e / (1.0 + R_e);
}

// log(1 + e^x) without overflow.
double _softplus(double R_x)
{
	// Computed as max(x, 0) + log1p(e^-|x|). For x = 1000 this is 1000 + log1p(0) = 1000; for x =
	// -1000 it is about 0, with no overflow in either case.
	return (R_x > 0.0 ? R_x : 0.0) + std::log1p(std::exp(-std::fabs(R_x)));
}

// The inverse of S, owned by the caller; a matrix that cannot be inverted
// stops the run.
std::unique_ptr<cSymMatrix> _inverse(const cSymMatrix& S, const char* S_what)
{
	// The run stops if inv() returns null or returns a matrix whose size differs from S.
	std::unique_ptr<cSymMatrix> Cp_inv(S.inv());
	if (!Cp_inv || Cp_inv->row() != S.row())
		__halt("funRidge", "Ridge fit failed, [%s] of size [%u] cannot be inverted", S_what, S.row());
	return Cp_inv;
}

// beta'X for sample s, summed in coefficient order.
double _eta(const cStdMatrix& X, const double* Ra_beta, unsigned s)
{
	// X holds coefficients in rows and samples in columns, so Ra_beta needs X.row() values.
	double R_eta = 0.0;
	for (unsigned c = 0; c < X.row(); c++)
		R_eta += Ra_beta[c] * X.get()[c][s];
	return R_eta;
}

// y needs one value per sample (column of X) and w one per coefficient (row). The list may be null
// only when listLength is 0. Its entries must be valid rows in strictly increasing order, which
// also rules out duplicates that would make funRidge's N_coef - N_pen wrong.
void _checkFit(const char* S_func, const cVector& y, const cStdMatrix& X, const cVector& w,
	const unsigned* list, unsigned listLength)
{
	if (y.size() != X.col())
		__halt(S_func, "SYSERR: [%u] phenotype values for [%u] samples", y.size(), X.col());
	if (w.size() != X.row())
		__halt(S_func, "SYSERR: [%u] penalty factors for [%u] coefficients", w.size(), X.row());
	if (listLength && !list)
		__halt(S_func, "SYSERR: No penalised list given for [%u] entries", listLength);
	for (unsigned i = 0; i < listLength; i++) {
		if (list[i] >= X.row())
			__halt(S_func, "SYSERR: Penalised coefficient [%u] is outside [%u] coefficients", list[i],
				X.row());
		if (i && list[i] <= list[i - 1])
			__halt(S_func, "SYSERR: Penalised list is not strictly increasing at position [%u]", i);
	}
}

// Copies of the listed columns of X, in list order.
cStdMatrix _columns(const cStdMatrix& X, const std::vector<unsigned>& Na_col)
{
	// Every coefficient row is kept; only the listed sample columns are taken.
	cStdMatrix M_ret(X.row(), (unsigned)Na_col.size());
	for (unsigned r = 0; r < X.row(); r++)
		for (size_t j = 0; j < Na_col.size(); j++)
			M_ret.get()[r][j] = X.get()[r][Na_col[j]];
	return M_ret;
}

cVector _entries(const cVector& v, const std::vector<unsigned>& Na_idx)
{
	cVector V_ret((unsigned)Na_idx.size());
	for (size_t j = 0; j < Na_idx.size(); j++)
		V_ret.get()[j] = v.get()[Na_idx[j]];
	return V_ret;
}

// Samples by phenotype, in sample order; anything but 0 or 1 stops the run.
void _classify(const cVector& y, std::vector<unsigned>& Na_case, std::vector<unsigned>& Na_ctrl)
{
	// Indices are appended to the vectors as passed, which are not cleared first.
	for (unsigned s = 0; s < y.size(); s++) {
		double R_y = y.get()[s];
		if (R_y == 1.0)
			Na_case.push_back(s);
		else if (R_y == 0.0)
			Na_ctrl.push_back(s);
		else
			__halt("funCvTrRidge", "Phenotype of [%d]th sample is not case nor control!", (int)s);
	}
}

// The result is ascending and contains each index once, so it always passes the list rules of
// _checkFit.
std::vector<unsigned> _penalised(const cVector& w)
{
	std::vector<unsigned> Na_list;
	for (unsigned c = 0; c < w.size(); c++)
		if (w.get()[c] != 0.0)
			Na_list.push_back(c);
	return Na_list;
}

} // namespace

// Makes n points spaced evenly on the inKind scale, then maps each through outKind. For example,
// 0.01 to 100 with n = 5, SEQ_LOG in and SEQ_EXP out gives about 0.01, 0.1, 1, 10, 100. Points are
// built by repeated addition, so rounding accumulates. n = 0 gives an empty vector.
cVector seq(double from, double to, unsigned n, xSeqType inKind, xSeqType outKind)
{
	// Only outKind is checked; any other inKind leaves the endpoints as given.
	if (outKind != SEQ_NONE && outKind != SEQ_LOG && outKind != SEQ_EXP)
		__halt("seq", "SYSERR: Invalid output transformation [%d] of a sequence", (int)outKind);
	if (inKind == SEQ_LOG) {
		from = std::log(from);
		to = std::log(to);
	} else if (inKind == SEQ_EXP) {
		from = std::exp(from);
		to = std::exp(to);
	}
	cVector V_ret(n);
	// With n = 1 the step is 0 and the only value is from.
	double R_step = n > 1 ? (to - from) / (double)(n - 1) : 0.0;
	double R_cur = from;
	for (unsigned i = 0; i < n; i++) {
		if (i)
			R_cur += R_step;
		double R_v = R_cur;
		if (outKind == SEQ_LOG)
			R_v = std::log(R_v);
		else if (outKind == SEQ_EXP)
			R_v = std::exp(R_v);
		V_ret.get()[i] = R_v;
	}
	return V_ret;
}

// Penalised logistic fit by iteratively reweighted least squares. beta is the starting point and
// is overwritten by each accepted iterate. Only the listed coefficients are penalised, each by 2
// lambda times its w. result receives N_coef values.
void funRidge(const cVector& y, const cStdMatrix& X, const cVector& w, cVector& beta, double* result,
	double lambda, const unsigned* list, unsigned listLength, double tolerance, unsigned maxIter)
{
	const char* S_func = "funRidge";
	_checkFit(S_func, y, X, w, list, listLength);
	if (beta.size() != X.row())
		__halt(S_func, "SYSERR: [%u] starting coefficients for [%u] coefficients", beta.size(), X.row());
	if (!result)
		__halt(S_func, "SYSERR: No result array given");

	const unsigned N_coef = X.row();
	const unsigned N_samp = X.col();
	const unsigned N_pen = listLength;
	// This count is correct because _checkFit rejects repeated list entries.
	const unsigned N_free = N_coef - N_pen;

	// Penalised and unpenalised coefficient indices
	std::vector<unsigned> Na_pen(list, list + N_pen);
	std::vector<unsigned> Na_free;
	{
		// The unpenalised indices come out in ascending order.
		std::vector<char> Ba_pen(N_coef, 0);
		for (unsigned c : Na_pen) Ba_pen[c] = 1;
		for (unsigned c = 0; c < N_coef; c++)
			if (!Ba_pen[c]) Na_free.push_back(c);
	}

	cVector V_sv(N_samp), V_u(N_samp);
	cVector V_new(N_coef);
	// If maxIter is 0, result is the starting beta. On convergence, the loop breaks before V_new
	// is copied, so result is the iterate that V_new was compared against.
	for (unsigned i = 0; i < maxIter; i++) {
		// Working weights and response at the current beta
		for (unsigned s = 0; s < N_samp; s++) {
			// eta is capped only from above; large negative values are handled by _logistic. For
			// eta = 40, mu rounds to 1.0 and v to 0, so the floor sets v to 1e-10 and keeps the
			// division by v finite.
			double R_eta = _eta(X, beta.get(), s);
			if (R_eta > R_etaCap)
				R_eta = R_etaCap;
			double R_mu = _logistic(R_eta);
			double R_v = R_mu * (1.0 - R_mu);
			if (R_v < R_varFloor)
				R_v = R_varFloor;
			double R_sv = std::sqrt(R_v);
			V_sv.get()[s] = R_sv;
			// The working response eta + (y - mu)/v is scaled by sqrt(v), like the columns of X.
			// The weighted least-squares problem thus becomes an unweighted one on scaled data.
			V_u.get()[s] = R_sv * (R_eta + (y.get()[s] - R_mu) / R_v);
		}
		// E (M_Pen) and F (M_Unp): the penalised and the other rows, sample
		// columns scaled by sqrt(v); M_Proj becomes E P
		cStdMatrix M_Pen(N_pen, N_samp), M_Unp(N_free, N_samp), M_Proj(N_pen, N_samp);
		for (unsigned r = 0; r < N_pen; r++)
			for (unsigned s = 0; s < N_samp; s++)
				M_Proj.get()[r][s] = M_Pen.get()[r][s] = X.get()[Na_pen[r]][s] * V_sv.get()[s];
		for (unsigned r = 0; r < N_free; r++)
			for (unsigned s = 0; s < N_samp; s++)
				M_Unp.get()[r][s] = X.get()[Na_free[r]][s] * V_sv.get()[s];

		// (FF')^-1, and E P = E - (E F') (FF')^-1 F
		std::unique_ptr<cSymMatrix> Cp_Ginv;
		// With no unpenalised coefficient, P is the identity and M_Proj stays equal to E.
		if (N_free) {
			cSymMatrix M_G = M_Unp.Mt();
			Cp_Ginv = _inverse(M_G, "FF'");
			if (N_pen) {
				cStdMatrix M_PenG = M_Pen.Mt(M_Unp) * *Cp_Ginv;
				M_Proj -= M_PenG * M_Unp;
			}
		}

		// Penalised coefficients
		cVector V_g(N_pen);
		// The code inverts whichever system is smaller. With 5 penalised coefficients and 100
		// samples it inverts a 5x5 matrix (EPE' + 2 lambda D). With 500 coefficients it inverts a
		// 100x100 matrix in the dual form. Writing B = EP, the dual g = D^-1 B (B'D^-1B + 2 lambda
		// I)^-1 u solves (BB' + 2 lambda D) g = B u, the same equation.
		if (N_pen && N_pen < N_samp) {
			cSymMatrix M_A = M_Proj.Mt();
			for (unsigned r = 0; r < N_pen; r++)
				M_A.get()[r][r] += 2.0 * lambda * w.get()[Na_pen[r]];
			std::unique_ptr<cSymMatrix> Cp_Ainv = _inverse(M_A, "EPE' + 2 lambda D");
			V_g = *Cp_Ainv * (M_Proj * V_u);
		} else if (N_pen) {
			cVector V_dinv(N_pen);
			for (unsigned r = 0; r < N_pen; r++)
				V_dinv.get()[r] = 1.0 / w.get()[Na_pen[r]];
			// B = D^-1 E P; P E' D^-1 E P = (E P)' D^-1 (E P)
			cStdMatrix M_B = M_Proj.prodC(V_dinv);
			cSymMatrix M_S = M_Proj.transpose().MMt(cDiagMatrix(V_dinv));
			M_S.addDiag(2.0 * lambda);
			std::unique_ptr<cSymMatrix> Cp_Sinv = _inverse(M_S, "PE'D^-1EP + 2 lambda I");
			V_g = M_B * (*Cp_Sinv * V_u);
		}

		// Unpenalised coefficients (FF')^-1 F (u - E'g)
		cVector V_a(N_free);
		if (N_free) {
			// The unpenalised coefficients are an ordinary least-squares fit to what the penalised
			// part leaves of u.
			cVector V_r = N_pen ? V_u - M_Pen.tV(V_g) : V_u;
			V_a = *Cp_Ginv * (M_Unp * V_r);
		}

		// Results are scattered back to their original coefficient positions.
		for (unsigned r = 0; r < N_pen; r++)
			V_new.get()[Na_pen[r]] = V_g.get()[r];
		for (unsigned r = 0; r < N_free; r++)
			V_new.get()[Na_free[r]] = V_a.get()[r];

		// The stopping test uses the L1 change summed over all coefficients.
		double R_diff = 0.0;
		for (unsigned c = 0; c < N_coef; c++)
			R_diff += std::fabs(V_new.get()[c] - beta.get()[c]);
		if (R_diff < tolerance) {
			__verbose(1, S_func, "Done %d \n", (int)i);
			break;
		}
		for (unsigned c = 0; c < N_coef; c++)
			beta.get()[c] = V_new.get()[c];
	}
	for (unsigned c = 0; c < N_coef; c++)
		result[c] = beta.get()[c];
}

// Row l holds the fit for lambdas[l]. V_beta carries over from one lambda to the next, so each fit
// starts from the previous lambda's coefficients and the order of lambdas affects the starting
// points.
cStdMatrix funRidgePath(const cVector& y, const cStdMatrix& X, const cVector& w, const cVector& lambdas,
	const unsigned* list, unsigned listLength, double tolerance, unsigned maxIter)
{
	_checkFit("funRidgePath", y, X, w, list, listLength);
	cStdMatrix M_path(lambdas.size(), X.row());
	cVector V_beta(X.row());
	for (unsigned l = 0; l < lambdas.size(); l++) {
		__verbose(1, "funRidgePath", "Do lambda [%g]\n", lambdas.get()[l]);
		funRidge(y, X, w, V_beta, M_path.get()[l], lambdas.get()[l], list, listLength, tolerance, maxIter);
	}
	return M_path;
}

// path is copied cell by cell so the input is left as it is. trcLess runs only on the copy, and
// only when there are at least two coefficient columns.
cStdMatrix funTrRidgePath(const cStdMatrix& path, double threshold)
{
	cStdMatrix M_ret(path.row(), path.col());
	for (unsigned r = 0; r < path.row(); r++)
		for (unsigned c = 0; c < path.col(); c++)
			M_ret.get()[r][c] = path.get()[r][c];
	if (path.col() > 1)
		M_ret.trcLess(threshold, 1);
	return M_ret;
}

cStdMatrix funTrRidgePath(const cVector& y, const cStdMatrix& X, const cVector& w, const cVector& lambdas,
	double threshold, const unsigned* list, unsigned listLength, double tolerance, unsigned maxIter)
{
	cStdMatrix M_path = funRidgePath(y, X, w, lambdas, list, listLength, tolerance, maxIter);
	// Unlike the overload above, this one truncates any non-empty path, including one with a
	// single column, and passes 0 as the second argument.
	if (M_path.row() && M_path.col())
		M_path.trcLess(threshold, 0);
	return M_path;
}

// Each fold takes a contiguous, rounded slice of the cases and then of the controls. With 10 cases
// and 3 folds the slices are [0,3), [3,7) and [7,10). Each slice ends where the next one starts,
// so the folds cover every sample once.
std::vector<unsigned> cvRidgeFold(const std::vector<unsigned>& cases, const std::vector<unsigned>& controls,
	unsigned nFold, unsigned fold)
{
	std::vector<unsigned> Na_out;
	for (const std::vector<unsigned>* Np : { &cases, &controls }) {
		double R_per = (double)Np->size() / (double)nFold;
		size_t N_from = (size_t)((double)fold * R_per + 0.5);
		size_t N_to = (size_t)((double)(fold + 1) * R_per + 0.5);
		for (size_t k = N_from; k < N_to && k < Np->size(); k++)
			Na_out.push_back((*Np)[k]);
	}
	return Na_out;
}

// Row t, column l holds the held-out negative log-likelihood for thresholds[t] and lambdas[l]. It
// is summed over each fold's test samples and averaged over the folds. Each fold's path is fitted
// once and reused for every threshold.
cStdMatrix cvTrRidgeLoss(const cVector& y, const cStdMatrix& X, const cVector& w, const cVector& lambdas,
	const cVector& thresholds, unsigned nFold, double tolerance, unsigned maxIter)
{
	const char* S_func = "funCvTrRidge";
	if (nFold < 2)
		__halt(S_func, "SYSERR: Cross-validation needs at least 2 folds, [%u] given", nFold);
	_checkFit(S_func, y, X, w, nullptr, 0);
	std::vector<unsigned> Na_case, Na_ctrl;
	_classify(y, Na_case, Na_ctrl);
	// With at least nFold of each class, every fold's slice holds at least one case and one
	// control, because the rounded boundaries advance by at least 1.
	if (Na_case.size() < nFold || Na_ctrl.size() < nFold)
		__halt(S_func, "# of cross-validation [%d] cannot exceed the number of case[%d] or control[%d]!",
			(int)nFold, (int)Na_case.size(), (int)Na_ctrl.size());
	std::vector<unsigned> Na_list = _penalised(w);

	// One path per fold, trained without the fold's samples
	std::vector<std::vector<unsigned> > Na_test(nFold);
	std::vector<cStdMatrix> Ma_path;
	for (unsigned f = 0; f < nFold; f++) {
		__notice(1, S_func, "Optimizing fold [%d]\n", (int)f);
		Na_test[f] = cvRidgeFold(Na_case, Na_ctrl, nFold, f);
		// Test samples are marked here; every unmarked sample is used for training, in sample
		// order.
		std::vector<char> Ba_out(y.size(), 0);
		for (unsigned s : Na_test[f]) Ba_out[s] = 1;
		std::vector<unsigned> Na_train;
		for (unsigned s = 0; s < y.size(); s++)
			if (!Ba_out[s]) Na_train.push_back(s);
		cStdMatrix M_Xt = _columns(X, Na_train);
		cVector V_yt = _entries(y, Na_train);
		Ma_path.push_back(funRidgePath(V_yt, M_Xt, w, lambdas, Na_list.data(), (unsigned)Na_list.size(),
			tolerance, maxIter));
	}

	// Mean held-out loss per (threshold, lambda)
	cStdMatrix M_loss(thresholds.size(), lambdas.size());
	for (unsigned t = 0; t < thresholds.size(); t++) {
		double* Ra_row = M_loss.get()[t];
		for (unsigned f = 0; f < nFold; f++) {
			cStdMatrix M_tr = funTrRidgePath(Ma_path[f], thresholds.get()[t]);
			for (unsigned l = 0; l < lambdas.size(); l++) {
				double R_loss = 0.0;
				for (unsigned s : Na_test[f]) {
					// Test indices refer to the full data, so eta uses the full X with row l of
					// the truncated fold path.
					double R_eta = _eta(X, M_tr.get()[l], s);
					// softplus(eta) - y eta is -log P(y). For eta = 2 and y = 1 this is 2.127 - 2
					// = 0.127.
					R_loss += _softplus(R_eta) - y.get()[s] * R_eta;
				}
				Ra_row[l] += R_loss;
			}
		}
		for (unsigned l = 0; l < lambdas.size(); l++)
			Ra_row[l] /= (double)nFold;
	}
	return M_loss;
}

// Only the threshold of the smallest loss is kept. The whole path is then refitted on every sample
// and returned truncated at that threshold, for all lambdas.
cStdMatrix funCvTrRidge(const cVector& y, const cStdMatrix& X, const cVector& w, const cVector& lambdas,
	const cVector& thresholds, unsigned nFold, const char* name, double tolerance, unsigned maxIter)
{
	(void)name;
	cStdMatrix M_loss = cvTrRidgeLoss(y, X, w, lambdas, thresholds, nFold, tolerance, maxIter);
	if (!M_loss.row() || !M_loss.col())
		__halt("funCvTrRidge", "SYSERR: Cross-validation needs at least one threshold and one lambda");
	// The smallest loss, the first in threshold-major order on ties; a
	// loss that is not a number never wins
	unsigned N_best = 0;
	// Starting from NaN lets the first finite loss win. If every loss is NaN, N_best stays 0 and
	// the first threshold is used.
	double R_best = KALDEN_NAN;
	for (unsigned t = 0; t < M_loss.row(); t++)
		for (unsigned l = 0; l < M_loss.col(); l++) {
			double R = M_loss.get()[t][l];
			if (!std::isnan(R) && (std::isnan(R_best) || R < R_best)) {
				R_best = R;
				N_best = t;
			}
		}
	std::vector<unsigned> Na_list = _penalised(w);
	return funTrRidgePath(y, X, w, lambdas, thresholds.get()[N_best], Na_list.data(),
		(unsigned)Na_list.size(), tolerance, maxIter);
}

} // namespace TORVEL
