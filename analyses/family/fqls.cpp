/*
 * Builds adjusted phenotypes for family data from a threshold model with heritability h and a
 * kinship matrix. genFqlsPheno walks each family breadth-first through visitFamily, which
 * fetchFamMem or fetchProband fill with data indices. _buildFamI then conditions each member on
 * the others' statuses, and _buildFamII conditions the non-probands on the probands; both take
 * truncated-normal moments from _getProbandStat. Covariances come from _cov and from small dense
 * helpers on vector matrices, which are copied to aligned rows for the inversion and Cholesky
 * kernels. genAdjPheno instead subtracts model predictions or maps statuses by prevalence.
 */
#include "analyses/family/fqls.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "analyses/relatedness/emai.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "utils/linalg/matrix_chol.h"
#include "utils/linalg/matrix_inv.h"
#include "core/memmgr.h"
#include "utils/stats/stat_density.h"
#include "utils/stats/stat_normal.h"
#include "utils/util.h"

namespace TORVEL {

// Set to 1 to have genFqlsPheno also fill the second, proband-conditioned form when the data carry
// probands.
char cFqls::B_formII = 0;
// Parsed by _heritability once per family with members; it must read wholly as a real in [0, 1] or
// the run halts.
std::string cFqls::S_heritability;

namespace {

const char* const S_FILE = "analyses/family/fqls";

typedef std::vector<std::vector<double> > xMat;

// Zero-filled aligned array of N doubles; samples that no family walk writes keep these zeros.
double* _newArray(size_t N, const char* S_func)
{
	double* Ra = (double*)_sseAlloc(N, sizeof(double), S_func, S_FILE, __LINE__);
	for (size_t i = 0; i < N; i++)
		Ra[i] = 0.0;
	return Ra;
}

// The prevalence list of --prevalence (null when not given).
std::vector<double> _prevalences()
{
	cOption* O = OPTION();
	if (!O->isAssigned("prevalence") || !O->S_prevalence)
		return {};
	size_t N = 0;
	double* Ra = loadRealValues(O->S_prevalence, &N);
	std::vector<double> Ra_ret(Ra, Ra + N);
	free(Ra);
	return Ra_ret;
}

// The prevalence of a sample: by sex with two values.
double _prevOf(const std::vector<double>& Ra_K, const xSample* Xp)
{
	// With one value, or more than two, every sample gets the first; with two, sex 1 takes the
	// first and sex 2 the second.
	if (Ra_K.size() != 2)
		return Ra_K[0];
	if (Xp->N_sex != 1 && Xp->N_sex != 2)
		__halt("_buildFamI", "Invalid sex value[%d] for two-prevalence", (int)Xp->N_sex);
	return Ra_K[Xp->N_sex - 1];
}

double _cov(double** Ra_kin, double h, unsigned a, unsigned b)
{
	// Liability covariance is h times kinship, plus 1 on the diagonal; e.g. h = 0.5 and kinship
	// 0.25 give 0.125. Without a kinship matrix, members are uncorrelated with variance h + 1.
	if (!Ra_kin)
		return a == b ? h + 1.0 : 0.0;
	return h * Ra_kin[a][b] + (a == b ? 1.0 : 0.0);
}

// Full copy into aligned rows, for the kernels.
double** _aligned(const xMat& A)
{
	unsigned n = (unsigned)A.size();
	double** Ra = _sseMatrix(n, n);
	for (unsigned i = 0; i < n; i++)
		for (unsigned j = 0; j < n; j++)
			Ra[i][j] = A[i][j];
	return Ra;
}

xMat _fromAligned(double** Ra, unsigned n)
{
	xMat A(n, std::vector<double>(n));
	for (unsigned i = 0; i < n; i++)
		for (unsigned j = 0; j < n; j++)
			A[i][j] = Ra[i][j];
	return A;
}

xMat _inv(const xMat& A)
{
	unsigned n = (unsigned)A.size();
	double** Ra = _aligned(A);
	// Halts rather than returning when the symmetric inverse fails, so a caller that gets a result
	// gets an n x n matrix.
	double** Ra_inv = invSymMat(Ra, n);
	deallocMatrix(Ra, n, (void*)1);
	if (!Ra_inv)
		__halt("fqls", "SYSERR: Liability covariance cannot be inverted");
	xMat X = _fromAligned(Ra_inv, n);
	deallocMatrix(Ra_inv, n, (void*)1);
	return X;
}

xMat _mul(const xMat& A, const xMat& B)
{
	size_t r = A.size(), k = B.size(), c = B.empty() ? 0 : B[0].size();
	xMat X(r, std::vector<double>(c, 0.0));
	for (size_t i = 0; i < r; i++)
		for (size_t l = 0; l < k; l++)
			for (size_t j = 0; j < c; j++)
				X[i][j] += A[i][l] * B[l][j];
	return X;
}

std::vector<double> _mulV(const xMat& A, const std::vector<double>& v)
{
	std::vector<double> Ra(A.size(), 0.0);
	for (size_t i = 0; i < A.size(); i++)
		for (size_t j = 0; j < v.size(); j++)
			Ra[i] += A[i][j] * v[j];
	return Ra;
}

// Vi - Vi S Vi
xMat _adjInv(const xMat& Vi, const xMat& S)
{
	xMat X = _mul(_mul(Vi, S), Vi);
	for (size_t i = 0; i < X.size(); i++)
		for (size_t j = 0; j < X.size(); j++)
			X[i][j] = Vi[i][j] - X[i][j];
	return X;
}

double _heritability()
{
	const std::string& S = cFqls::S_heritability;
	char* Sp_end = nullptr;
	errno = 0;
	// An empty string gives NaN, which fails the range test below; a trailing character, as in
	// 0.3x, leaves Sp_end off the terminator and also halts.
	double h = S.empty() ? NAN : strtod(S.c_str(), &Sp_end);
	if (S.empty() || errno || *Sp_end || !(h >= 0.0 && h <= 1.0))
		__halt("genFqlsPheno", "Heritability [%s] must be a real value in [0, 1]", S.c_str());
	return h;
}

} // namespace

// Visit callbacks for visitFamily: both push the data index of samples present in the data, the
// first one only for probands; the return value is not read.
int fetchProband(xSample* Xp, void* Vp_list)
{
	if (Xp->B_isProband && Xp->N_idx != -1)
		((std::vector<int>*)Vp_list)->push_back(Xp->N_idx);
	return 0;
}

int fetchFamMem(xSample* Xp, void* Vp_list)
{
	if (Xp->N_idx != -1)
		((std::vector<int>*)Vp_list)->push_back(Xp->N_idx);
	return 0;
}

// Clears the walk marks of a family, generation by generation from its
// founders.
static void _clearMarks(xFamily& X_fam)
{
	// Only children still marked are queued, so a child reached through both parents, or one
	// already cleared, is not handled twice.
	std::map<std::string, xSample*> Xm_gen;
	for (xSample* Xp : X_fam.Xp_founders)
		Xm_gen[Xp->S_IID] = Xp;
	while (!Xm_gen.empty()) {
		std::map<std::string, xSample*> Xm_next;
		for (auto& E : Xm_gen) {
			E.second->N_visited = 0;
			for (xSample* Xp_c : E.second->Xp_childs)
				if (Xp_c->N_visited)
					Xm_next[Xp_c->S_IID] = Xp_c;
		}
		Xm_gen.swap(Xm_next);
	}
}

void visitFamily(xFamily& X_fam, int (*fn_visit)(xSample*, void*), void* Vp_ctx)
{
	// Each generation is handled in byte-wise IID order, and each sample is reached once, its mark
	// set to 1 before fn_visit; marks are cleared before and after, so repeated walks start clean.
	_clearMarks(X_fam);
	std::map<std::string, xSample*> Xm_gen;
	for (xSample* Xp : X_fam.Xp_founders)
		Xm_gen[Xp->S_IID] = Xp;
	while (!Xm_gen.empty()) {
		std::map<std::string, xSample*> Xm_next;
		for (auto& E : Xm_gen) {
			if (E.second->N_visited == 1)
				continue;
			E.second->N_visited = 1;
			fn_visit(E.second, Vp_ctx);
			for (xSample* Xp_c : E.second->Xp_childs)
				if (Xp_c->N_visited != 1)
					Xm_next[Xp_c->S_IID] = Xp_c;
		}
		Xm_gen.swap(Xm_next);
	}
	// The marks go back to 0 for the next walk
	_clearMarks(X_fam);
}

xProbandStat _getProbandStat(cAnalysis* /*Cp_rel*/, const unsigned* Na_members, unsigned m,
	const double* Ra_status, double h, double** Ra_kin)
{
	static const char* const S_func = "_getProbandStat";
	std::vector<double> Ra_K = _prevalences();
	if (Ra_K.empty())
		__halt(S_func, "--prevalence is required");
	// Threshold liability from the first prevalence only; per-sex values are not used here.
	double T = qnorm(Ra_K[0], 0, 1, 0, 0);
	xProbandStat X;
	for (unsigned l = 0; l < m; l++) {
		double R = Ra_status[Na_members[l]];
		if (R != 0.0 && R != 1.0)
			__halt(S_func, "SYSERR: Continuous phenotype cannot be handled with this method");
	}
	// For one member, mean and variance come directly; e.g. K = 0.5 gives T = 0, so an affected
	// member has mu = 0.3989 / 0.5 = 0.798 and variance 1 - 0.637 = 0.363.
	if (m == 1) {
		double R_phi = dnorm(T, 0, 1, 0), R_Phi = pnorm(T, 0, 1, 1, 0);
		// An unaffected member has -phi(T) / Phi(T), as in the several-member
		// form
		double mu = Ra_status[Na_members[0]] == 1.0 ? R_phi / (1.0 - R_Phi) : -R_phi / R_Phi;
		X.Ra_mu = { mu };
		X.Ra_S = { { 1.0 - mu * mu + T * mu } };
		return X;
	}
	xMat A(m, std::vector<double>(m));
	for (unsigned i = 0; i < m; i++)
		for (unsigned j = 0; j < m; j++)
			A[i][j] = _cov(Ra_kin, h, Na_members[i], Na_members[j]);
	double** Ra_L = _aligned(A);
	// Ra_L is used as the Cholesky factor after this call; its inverse puts each member's
	// threshold on a standardised scale, T times its row sum.
	chol(Ra_L, m);
	double** Ra_Li = SO_invMatrix(Ra_L, m);
	if (!Ra_Li)
		__halt(S_func, "SYSERR: Cholesky factor cannot be inverted");
	double* Ra_t = _newArray(m, S_func);
	std::vector<double> z(m);
	for (unsigned l = 0; l < m; l++) {
		double a = 0;
		for (unsigned k = 0; k < m; k++)
			a += Ra_Li[l][k] * T;
		double R_phi = dnorm(a, 0, 1, 0), R_Phi = pnorm(a, 0, 1, 1, 0);
		z[l] = Ra_status[Na_members[l]] == 1.0 ? R_phi / (1.0 - R_Phi) : -R_phi / R_Phi;
		Ra_t[l] = 1.0 - z[l] * z[l] + z[l] * a;
	}
	// The mean is the factor times the truncated means z; sseLDLt then combines the factor with
	// the per-member variances t into S.
	X.Ra_mu = _mulV(_fromAligned(Ra_L, m), z);
	double** Ra_S = _sseMatrix(m, m);
	sseLDLt(Ra_L, m, Ra_t, Ra_S);
	X.Ra_S = _fromAligned(Ra_S, m);
	deallocMatrix(Ra_S, m, (void*)1);
	deallocMatrix(Ra_L, m, (void*)1);
	deallocMatrix(Ra_Li, m, (void*)1);
	free(Ra_t);
	return X;
}

double* _buildFamI(cIO* Cp_IO, xFamily& /*X_fam*/, unsigned m, unsigned* Na_members, double* Ra_y,
	double** Ra_kin, double* Ra_out, const double* Ra_status, double h)
{
	std::vector<double> Ra_K = _prevalences();
	if (Ra_K.empty())
		__halt("_buildFamI", "--prevalence is required");
	double T = qnorm(Ra_K[0], 0, 1, 0, 0);
	auto fn_plain = [&]() {
		for (unsigned a = 0; a < m; a++) {
			unsigned i = Na_members[a];
			Ra_out[i] = Ra_y[i] - _prevOf(Ra_K, Cp_IO->Xa_sample[i]);
		}
		return Ra_out;
	};
	if (m == 1)
		return fn_plain();
	// Each member a is conditioned on the other members whose status is not missing; its own
	// status is left out.
	for (unsigned a = 0; a < m; a++) {
		unsigned i = Na_members[a];
		std::vector<unsigned> Na_o;
		for (unsigned b = 0; b < m; b++)
			if (b != a && Ra_status[Na_members[b]] != KALDEN_NA_REAL)
				Na_o.push_back(Na_members[b]);
		unsigned j = (unsigned)Na_o.size();
		// If some member has no such others, the whole family falls back to fn_plain, including
		// members already written.
		if (j == 0)
			return fn_plain();
		xMat V(j, std::vector<double>(j));
		std::vector<double> c(j);
		for (unsigned p = 0; p < j; p++) {
			c[p] = Ra_kin ? h * Ra_kin[i][Na_o[p]] : 0.0;
			for (unsigned q = 0; q < j; q++)
				V[p][q] = _cov(Ra_kin, h, Na_o[p], Na_o[q]);
		}
		// u is c' V^-1 mu and v is Var(i) + c' (V^-1 - V^-1 S V^-1) c, from the others' moments;
		// the output is the status minus pnorm((T - u) / sqrt(v)) in the same tail convention as
		// T.
		xMat Vi = _inv(V);
		xProbandStat X = _getProbandStat(nullptr, Na_o.data(), j, Ra_status, h, Ra_kin);
		std::vector<double> Ra_vimu = _mulV(Vi, X.Ra_mu);
		double u = 0;
		for (unsigned p = 0; p < j; p++)
			u += c[p] * Ra_vimu[p];
		xMat W = _adjInv(Vi, X.Ra_S);
		std::vector<double> Ra_wc = _mulV(W, c);
		double v = _cov(Ra_kin, h, i, i);
		for (unsigned p = 0; p < j; p++)
			v += c[p] * Ra_wc[p];
		Ra_out[i] = Ra_y[i] - pnorm((T - u) / std::sqrt(v), 0, 1, 0, 0);
	}
	return Ra_out;
}

double* _buildFamII(cIO* Cp_IO, xFamily& X_fam, unsigned m, unsigned* Na_members, double* Ra_y,
	double** Ra_kin, double* Ra_out, const double* Ra_status, double h)
{
	std::vector<double> Ra_K = _prevalences();
	if (Ra_K.empty())
		__halt("_buildFamII", "--prevalence is required");
	double K = Ra_K[0], T = qnorm(K, 0, 1, 0, 0);
	std::vector<int> Na_pr;
	// Probands come from a family walk, not from the member list; a proband not among the members
	// makes the counts differ, and the function then returns null with nothing written.
	visitFamily(X_fam, fetchProband, &Na_pr);
	if (Na_pr.empty())
		__halt("_buildFamII", "Family [%s] does not have proband information!",
			X_fam.S_FID.c_str());
	std::vector<unsigned> Na_p, Na_q;
	for (int N_idx : Na_pr)
		Na_p.push_back((unsigned)N_idx);
	for (unsigned a = 0; a < m; a++) {
		bool B_pr = false;
		for (unsigned x : Na_p)
			B_pr = B_pr || x == Na_members[a];
		if (!B_pr)
			Na_q.push_back(Na_members[a]);
	}
	if (Na_q.size() != m - Na_p.size())
		return nullptr;
	size_t p = Na_p.size(), q = Na_q.size();
	(void)Cp_IO;
	xMat Cq(q, std::vector<double>(p)), Vp(p, std::vector<double>(p)),
		Vq(q, std::vector<double>(q));
	for (size_t k = 0; k < q; k++)
		for (size_t l = 0; l < p; l++)
			Cq[k][l] = Ra_kin ? h * Ra_kin[Na_q[k]][Na_p[l]] : 0.0;
	for (size_t k = 0; k < p; k++)
		for (size_t l = 0; l < p; l++)
			Vp[k][l] = _cov(Ra_kin, h, Na_p[k], Na_p[l]);
	for (size_t k = 0; k < q; k++)
		for (size_t l = 0; l < q; l++)
			Vq[k][l] = _cov(Ra_kin, h, Na_q[k], Na_q[l]);
	xMat Vpi = _inv(Vp);
	xProbandStat X = _getProbandStat(nullptr, Na_p.data(), (unsigned)p, Ra_status, h, Ra_kin);
	// Non-probands take mean Cq Vp^-1 mu and variance Vq(k,k) plus the diagonal of Cq (Vp^-1 -
	// Vp^-1 S Vp^-1) Cq'; missing statuses get 0, and probands get status minus K.
	std::vector<double> M = _mulV(Cq, _mulV(Vpi, X.Ra_mu));
	Vpi = _adjInv(Vpi, X.Ra_S);
	xMat Cqt(p, std::vector<double>(q));
	for (size_t k = 0; k < q; k++)
		for (size_t l = 0; l < p; l++)
			Cqt[l][k] = Cq[k][l];
	xMat Add = _mul(_mul(Cq, Vpi), Cqt);
	for (size_t k = 0; k < q; k++) {
		unsigned i = Na_q[k];
		double R_v = Vq[k][k] + Add[k][k];
		Ra_out[i] = Ra_status[i] == KALDEN_NA_REAL ? 0.0
			: Ra_y[i] - pnorm((T - M[k]) / std::sqrt(R_v), 0, 1, 0, 0);
	}
	for (unsigned i : Na_p)
		Ra_out[i] = Ra_status[i] == KALDEN_NA_REAL ? 0.0 : Ra_y[i] - K;
	return Ra_out;
}

void genFqlsPheno(cIO* Cp_IO, double* Ra_y, double** Ra_kin, double** Rp_outI,
	double** Rp_outII)
{
	static const char* const S_func = "genFqlsPheno";
	unsigned N = Cp_IO->N_sample;
	bool B_pr = Cp_IO->B_proband != 0;
	// Output arrays are allocated only where the caller passes a null slot; an array already
	// present is written in place.
	if (B_pr && !Rp_outII)
		__halt(S_func, "SYSERR: No array for the second form of the phenotype");
	if (Rp_outI && !*Rp_outI)
		*Rp_outI = _newArray(N, S_func);
	if (B_pr && !*Rp_outII)
		*Rp_outII = _newArray(N, S_func);
	// A continuous first phenotype is passed through unchanged to both forms, with no family walk.
	if (Cp_IO->N_pheno && Cp_IO->Ba_isCont && Cp_IO->Ba_isCont[0]) {
		for (unsigned i = 0; i < N; i++) {
			if (Rp_outI)
				(*Rp_outI)[i] = Ra_y[i];
			if (B_pr)
				(*Rp_outII)[i] = Ra_y[i];
		}
		return;
	}
	for (auto& E : Cp_IO->Xm_family) {
		__verbose(1, S_func, "Checking family %s\n", E.first.c_str());
		std::vector<int> Na_mem;
		visitFamily(E.second, fetchFamMem, &Na_mem);
		std::vector<unsigned> Na_u;
		for (int N_idx : Na_mem)
			Na_u.push_back((unsigned)N_idx);
		if (Na_u.empty())
			continue;
		// Heritability is parsed here, so an invalid value halts only once some family has members
		// in the data.
		double h = _heritability();
		// Form II runs only with probands and B_formII == 1; both forms read statuses from the
		// first phenotype column.
		if (B_pr && cFqls::B_formII == 1)
			_buildFamII(Cp_IO, E.second, (unsigned)Na_u.size(), Na_u.data(), Ra_y, Ra_kin,
				*Rp_outII, Cp_IO->Ra_pheno[0], h);
		if (Rp_outI)
			_buildFamI(Cp_IO, E.second, (unsigned)Na_u.size(), Na_u.data(), Ra_y, Ra_kin,
				*Rp_outI, Cp_IO->Ra_pheno[0], h);
	}
}

double* genAdjPheno(cIO* Cp_IO, cEmAiAnalysisV2* Cp_est, cVector& V_prev, double** Rp_out2)
{
	static const char* const S_func = "genAdjPheno";
	unsigned N = Cp_IO->N_sample;
	const double* Ra_y = Cp_IO->Ra_pheno[0];
	unsigned N_prev = V_prev.size();
	if (N_prev > 2)
		__halt(S_func, "At most two prevalences (males, females) can be given, [%u] found",
			N_prev);
	// Without prevalences, the estimator's BLUP plus prediction is subtracted, and a missing value
	// gives 0.
	if (N_prev == 0 && !Cp_est)
		__halt(S_func, "SYSERR: No appropriate object found for adjusting phenotype");
	double* Ra_ret = _newArray(N, S_func);
	double* Ra_2 = Rp_out2 ? _newArray(N, S_func) : nullptr;
	const double* Ra_prev = V_prev.get();
	for (unsigned i = 0; i < N; i++) {
		if (N_prev == 0) {
			Ra_ret[i] = Ra_y[i] == KALDEN_NA_REAL ? 0.0
				: Ra_y[i] - (Cp_est->getBlup(0)[i] + Cp_est->getPred(0)[i]);
			if (Ra_2)
				Ra_2[i] = Ra_ret[i];
			continue;
		}
		double K = Ra_prev[0];
		// Sex is needed only with two prevalences, and then only for controls when the second
		// output is wanted, or for values other than 0 and 1.
		bool B_needSex = (Ra_y[i] == 0.0 && Ra_2) || (Ra_y[i] != 0.0 && Ra_y[i] != 1.0);
		if (N_prev == 2 && B_needSex) {
			int N_sex = Cp_IO->Xa_sample[i]->N_sex;
			if (N_sex != 1 && N_sex != 2)
				__halt(S_func, "Missing sex found, two-prevalence assignment");
			K = Ra_prev[N_sex - 1];
		}
		// Controls give 0 and -K / (1 - K), e.g. K = 0.2 gives -0.25; cases give 1 and 1; any
		// other value gives K and 0.
		if (Ra_y[i] == 0.0) {
			Ra_ret[i] = 0.0;
			if (Ra_2)
				Ra_2[i] = -K / (1.0 - K);
		} else if (Ra_y[i] == 1.0) {
			Ra_ret[i] = 1.0;
			if (Ra_2)
				Ra_2[i] = 1.0;
		} else {
			Ra_ret[i] = K;
			if (Ra_2)
				Ra_2[i] = 0.0;
		}
	}
	if (Rp_out2)
		*Rp_out2 = Ra_2;
	return Ra_ret;
}

} // namespace TORVEL
