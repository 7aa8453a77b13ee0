// Joint tests across phenotypes of one pathway analysis pass and their tables.
#include "analyses/pathway/vestral_multires.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/common.h"
#include "core/exporter.h"
#include "dataset/table.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "core/memmgr.h"
#include "utils/sort.h"
#include "utils/stats/stat_combine.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

namespace {

// Marker for every value that cannot be computed: each output starts as this and keeps it when its
// step is skipped.
const double R_NAN = KALDEN_NAN;

// An aligned row matrix (F rows), released at the end of the scope.
struct xRows {
	double** Ra = nullptr;
	unsigned N_row = 0;
	// Takes the rows it is given and releases them through deallocMatrix with their row count;
	// copying is deleted so that only one destructor ever releases a given set of rows.
	xRows(double** Ra_rows, unsigned N) : Ra(Ra_rows), N_row(N) {}
	xRows(const xRows&) = delete;
	xRows& operator=(const xRows&) = delete;
	~xRows() { deallocMatrix(Ra, N_row, (void*)1); }
};

// Entries with no mapping get a shared static empty list, so they count as zero slots rather than
// failing the lookup.
const std::vector<std::string>& membersOf(const xGeneSetMap& Xm, const std::string& S_entry)
{
	static const std::vector<std::string> Sa_none;
	auto X_it = Xm.find(S_entry);
	return X_it == Xm.end() ? Sa_none : X_it->second;
}

// Only the lower triangle (j <= i) is read, since that is all a symmetric matrix holds; a single
// NaN or infinity rejects the whole matrix.
bool allFinite(const cSymMatrix& M_s)
{
	double** Ra = M_s.get();
	for (unsigned i = 0; i < M_s.size(); i++)
		for (unsigned j = 0; j <= i; j++)
			if (!std::isfinite(Ra[i][j]))
				return false;
	return true;
}

// The inverse of a covariance matrix, or null when it has a non-finite
// element or cannot be inverted (even by the pseudo-inverse).
std::unique_ptr<cSymMatrix> invertCov(const cSymMatrix& M_cov)
{
	// The finiteness test comes first, so inv() is only ever handed finite values.
	if (!allFinite(M_cov))
		return nullptr;
	std::unique_ptr<cSymMatrix> M_inv(M_cov.inv());
	// A null result or one of a different size counts as failure, and the caller leaves its
	// statistic NaN.
	if (!M_inv || M_inv->size() != M_cov.size())
		return nullptr;
	return M_inv;
}

// (#{b : T^b > T} + 1) / (B + 1); NaN T^b never exceeds. 1 without
// permutations; NaN for a NaN true statistic otherwise.
double exceedP(double R_t, const double* Ra_tPerm, size_t N_B, size_t N_stride)
{
	// With B = 0 the result is 1 whatever T is, even NaN; the stride lets a caller read one
	// pathway's column of a row-major B x P block, element b at b * N_stride. Example: B = 9 with
	// 2 exceedances gives (2 + 1) / 10 = 0.3.
	if (N_B == 0)
		return 1.0;
	if (std::isnan(R_t))
		return R_NAN;
	uint64_t N_ex = 0;
	for (size_t b = 0; b < N_B; b++)
		if (Ra_tPerm[b * N_stride] > R_t)
			N_ex++;
	return ((double)N_ex + 1.0) / ((double)N_B + 1.0);
}

// Validated view of the input: sizes and the permutation order.
struct xView {
	// Not owned. N_M counts all entries (real pathways first, then covariate entries), N_S counts
	// all gene slots, and Na_ord[r] is the index into Xa_perm of the r-th permutation by N_order.
	const xVestralPvalInput* Xp = nullptr;
	unsigned N_F = 0, N_P = 0;
	size_t N_M = 0, N_S = 0, N_B = 0;
	std::vector<unsigned> Na_counts;  // members per entry
	std::vector<size_t> Na_entryOf;   // entry of every slot
	std::vector<size_t> Na_ord;       // permutation records in number order
};

// Halts on any inconsistency instead of returning. Residual covariances are required only when
// B_needCov is set and the fit is not GEE.
xView checkInput(const xVestralMultiInput& X_in, const char* S_func, bool B_needCov)
{
	const xVestralPvalInput* Xp = X_in.Xp_base;
	if (!Xp || !Xp->Sa_pathway || !Xp->Xm_pathGenes || !Xp->Xm_varCount ||
		!Xp->Na_pathVariants || !Xp->Sa_pheno || !Xp->Ra_coef || !Xp->Ra_slotW)
		__halt(S_func, "SYSERR: Pathway analysis results are incomplete");
	xView X;
	X.Xp = Xp;
	X.N_F = Xp->N_pheno;
	X.N_P = Xp->N_real;
	X.N_M = Xp->Sa_pathway->size();
	X.N_B = Xp->Xa_perm.size();
	if (Xp->Sa_pheno->size() != X.N_F)
		__halt(S_func, "SYSERR: [%u] phenotypes but [%u] phenotype names", X.N_F,
			(unsigned)Xp->Sa_pheno->size());
	// The product is formed in 64 bits so that it cannot wrap before the comparison.
	uint64_t N_covRows = (uint64_t)Xp->N_covar * Xp->N_perCovar;
	// Example: P = 3 with 2 covariates of 1 relation each needs M >= 5.
	if ((uint64_t)X.N_P + N_covRows > X.N_M)
		__halt(S_func, "SYSERR: [%u] pathways and [%llu] covariate relations exceed [%u] entries",
			X.N_P, (unsigned long long)N_covRows, (unsigned)X.N_M);
	for (const xVestralPerm& X_p : Xp->Xa_perm)
		if (!X_p.Ra_coef || !X_p.Ra_slotW)
			__halt(S_func, "SYSERR: Permutation [%llu] has no results",
				(unsigned long long)X_p.N_order);
	if (B_needCov && !X_in.B_gee) {
		if (!X_in.X_trueCov.Ra_var || !X_in.X_trueCov.Ra_resCov)
			__halt(S_func, "SYSERR: The true fit has no residual covariance");
		if (X_in.Xa_permCov.size() != X.N_B)
			__halt(S_func, "SYSERR: [%llu] permutations but [%llu] residual covariances",
				(unsigned long long)X.N_B, (unsigned long long)X_in.Xa_permCov.size());
		for (size_t b = 0; b < X.N_B; b++)
			if (!X_in.Xa_permCov[b].Ra_var || !X_in.Xa_permCov[b].Ra_resCov)
				__halt(S_func, "SYSERR: Permutation [%llu] has no residual covariance",
					(unsigned long long)Xp->Xa_perm[b].N_order);
	}
	// Slots are laid out entry by entry in pathway order. Counts 2, 0, 3 give Na_entryOf =
	// 0,0,2,2,2, so S = 5 and entry 1 owns no slot.
	for (const std::string& S : *Xp->Sa_pathway) {
		unsigned N_c = (unsigned)membersOf(*Xp->Xm_pathGenes, S).size();
		X.Na_counts.push_back(N_c);
		X.Na_entryOf.insert(X.Na_entryOf.end(), N_c, X.Na_counts.size() - 1);
	}
	X.N_S = X.Na_entryOf.size();
	X.Na_ord.resize(X.N_B);
	for (size_t b = 0; b < X.N_B; b++)
		X.Na_ord[b] = b;
	// Being a stable sort, permutations with equal N_order keep their input order.
	std::stable_sort(X.Na_ord.begin(), X.Na_ord.end(), [Xp](size_t a, size_t b) {
		return Xp->Xa_perm[a].N_order < Xp->Xa_perm[b].N_order;
	});
	return X;
}

// T = a' (Sigma^-1 / v[k + 1]) a for the P real pathways of one fit.
void sampleCovStats(const xView& X, const double* Ra_coef, const xVestralFitCov& X_fit,
	double* Ra_t)
{
	// The lower triangle is packed row by row (F = 3 gives 6 values), which is the layout handed
	// to the cSymMatrix constructor.
	const unsigned N_F = X.N_F;
	std::vector<double> Ra_packed;
	Ra_packed.reserve((size_t)N_F * (N_F + 1) / 2);
	for (unsigned i = 0; i < N_F; i++)
		for (unsigned j = 0; j <= i; j++)
			Ra_packed.push_back(X_fit.Ra_resCov[i][j]);
	cSymMatrix M_cov(Ra_packed.data(), N_F);
	std::unique_ptr<cSymMatrix> M_inv = invertCov(M_cov);
	// When the covariance cannot be inverted, every one of the P statistics of this fit is NaN.
	if (!M_inv) {
		for (unsigned k = 0; k < X.N_P; k++)
			Ra_t[k] = R_NAN;
		return;
	}
	// The copy is overwritten for each pathway with inverse / v, while the inverse itself stays
	// unscaled, so each pathway divides the original and not the previous pathway's result.
	cSymMatrix M_scaled(*M_inv);
	double** Ra_inv = M_inv->get();
	double** Ra_sc = M_scaled.get();
	cVector V_a(N_F);
	for (unsigned k = 0; k < X.N_P; k++) {
		// The variance of pathway k is read at k + 1; index 0 is never used here.
		const double R_v = X_fit.Ra_var[k + 1];
		for (unsigned i = 0; i < N_F; i++)
			for (unsigned j = 0; j <= i; j++)
				Ra_sc[i][j] = Ra_inv[i][j] / R_v;
		// Coefficients are phenotype-major: phenotype m, entry k sits at m * M + k.
		for (unsigned m = 0; m < N_F; m++)
			V_a.get()[m] = Ra_coef[(size_t)m * X.N_M + k];
		Ra_t[k] = V_a.qf(M_scaled);
	}
}

// SC of every phenotype: the first P entries (Ra_path, F x P) and every
// slot (Ra_slot, F x S), with the counts of the per-phenotype tables.
void selfContained(const xView& X, std::vector<double>& Ra_path, std::vector<double>& Ra_slot)
{
	// Counts are two-sided and ties count in both directions; a NaN permuted value counts in
	// neither. With B = 0 every p is vestralSC(0,0,0) = min(1, 2) = 1, so no NaN survives.
	const xVestralPvalInput& X_b = *X.Xp;
	Ra_path.assign((size_t)X.N_F * X.N_P, R_NAN);
	Ra_slot.assign((size_t)X.N_F * X.N_S, R_NAN);
	for (unsigned j = 0; j < X.N_F; j++) {
		const double* Ra_A = X_b.Ra_coef + (size_t)j * X.N_M;
		for (unsigned k = 0; k < X.N_P; k++) {
			uint64_t N_ge = 0, N_le = 0;
			for (size_t b = 0; b < X.N_B; b++) {
				const double R = X_b.Xa_perm[b].Ra_coef[(size_t)j * X.N_M + k];
				if (R >= Ra_A[k]) N_ge++;
				if (R <= Ra_A[k]) N_le++;
			}
			Ra_path[(size_t)j * X.N_P + k] = vestralSC(N_ge, N_le, X.N_B);
		}
		for (size_t s = 0; s < X.N_S; s++) {
			const size_t k = X.Na_entryOf[s];
			// A slot's effect is its weight times its pathway's coefficient, formed the same way
			// for the true fit and for each permutation.
			const double R_d = X_b.Ra_slotW[s] * Ra_A[k];
			uint64_t N_ge = 0, N_le = 0;
			for (size_t b = 0; b < X.N_B; b++) {
				const xVestralPerm& X_p = X_b.Xa_perm[b];
				const double R = X_p.Ra_slotW[s] * X_p.Ra_coef[(size_t)j * X.N_M + k];
				if (R >= R_d) N_ge++;
				if (R <= R_d) N_le++;
			}
			Ra_slot[(size_t)j * X.N_S + s] = vestralSC(N_ge, N_le, X.N_B);
		}
	}
}

// Halts, unlike the exporters, which simply return below two phenotypes.
void requireSeveral(const xView& X, const char* S_func)
{
	if (X.N_F < 2)
		__halt(S_func, "SYSERR: Joint tests need several phenotypes, [%u] given", X.N_F);
}

} // namespace

xVestralMultiStats vestralMultiStats(const xVestralMultiInput& X_in)
{
	static const char* const S_func = "vestralMultiStats";
	// Covariances are demanded here because the sample-covariance statistic needs them.
	const xView X = checkInput(X_in, S_func, true);
	requireSeveral(X, S_func);
	const xVestralPvalInput& X_b = *X.Xp;
	const unsigned N_F = X.N_F, N_P = X.N_P;
	const size_t N_B = X.N_B, N_M = X.N_M;

	// Every output is sized up front and filled with NaN. The two B x P blocks hold, in row r, the
	// r-th permutation in number order.
	xVestralMultiStats X_st;
	X_st.N_perm = N_B;
	X_st.Ra_tSamp.assign(N_P, R_NAN);
	X_st.Ra_tPerm.assign(N_P, R_NAN);
	X_st.Ra_tSampPerm.assign(N_B * N_P, R_NAN);
	X_st.Ra_tPermPerm.assign(N_B * N_P, R_NAN);
	X_st.Ra_pSamp.assign(N_P, R_NAN);
	X_st.Ra_pPerm.assign(N_P, R_NAN);
	X_st.Ra_pFisher.assign(N_P, R_NAN);
	X_st.Ra_pStouffer.assign(N_P, R_NAN);
	X_st.Ra_pKost.assign(N_P, R_NAN);
	X_st.Ra_geneFisher.assign(X.N_S, R_NAN);
	X_st.Ra_geneKost.assign(X.N_S, R_NAN);

	// Sample-covariance statistic: each fit with its own covariance
	if (!X_in.B_gee && N_P) {
		// Permutations are visited through Na_ord, so row r of Ra_tSampPerm lines up with column r
		// of the matrices built below.
		sampleCovStats(X, X_b.Ra_coef, X_in.X_trueCov, X_st.Ra_tSamp.data());
		for (size_t r = 0; r < N_B; r++) {
			const size_t b = X.Na_ord[r];
			sampleCovStats(X, X_b.Xa_perm[b].Ra_coef, X_in.Xa_permCov[b],
				X_st.Ra_tSampPerm.data() + r * N_P);
		}
	}

	std::vector<double> Ra_scPath, Ra_scSlot;
	selfContained(X, Ra_scPath, Ra_scSlot);
	std::vector<double> Ra_p(N_F), Ra_w(N_F);
	cVector V_a(N_F);

	// Pathways: permutation covariance, correlation, combinations
	for (unsigned k = 0; k < N_P; k++) {
		// F x B permuted coefficients of pathway k, with columns in permutation-number order.
		xRows X_coef(_sseMatrix(N_F, (unsigned)N_B), N_F);
		for (unsigned m = 0; m < N_F; m++)
			for (size_t r = 0; r < N_B; r++)
				X_coef.Ra[m][r] = X_b.Xa_perm[X.Na_ord[r]].Ra_coef[(size_t)m * N_M + k];
		cSymMatrix M_cov(sseMcovRow(X_coef.Ra, N_F, (unsigned)N_B, 0, 1), N_F, 0);
		xRows X_cor(sseMcorRow(X_coef.Ra, N_F, (unsigned)N_B), N_F);
		// The null covariance is inverted once and used for the true vector and for every permuted
		// one, so all of them are measured in the same metric. If inversion fails, tPerm and its
		// permuted values stay NaN, and with B > 0 the p-value is NaN.
		std::unique_ptr<cSymMatrix> M_inv = invertCov(M_cov);
		if (M_inv) {
			for (unsigned m = 0; m < N_F; m++)
				V_a.get()[m] = X_b.Ra_coef[(size_t)m * N_M + k];
			X_st.Ra_tPerm[k] = V_a.qf(*M_inv);
			for (size_t r = 0; r < N_B; r++) {
				for (unsigned m = 0; m < N_F; m++)
					V_a.get()[m] = X_coef.Ra[m][r];
				X_st.Ra_tPermPerm[r * N_P + k] = V_a.qf(*M_inv);
			}
		}

		// Under GEE Ra_tSamp was never filled, so Ra_pSamp stays NaN.
		if (!X_in.B_gee)
			X_st.Ra_pSamp[k] = exceedP(X_st.Ra_tSamp[k], X_st.Ra_tSampPerm.data() + k, N_B, N_P);
		X_st.Ra_pPerm[k] = exceedP(X_st.Ra_tPerm[k], X_st.Ra_tPermPerm.data() + k, N_B, N_P);

		// Stouffer weighs each phenotype's self-contained p by that phenotype's true pathway
		// coefficient.
		for (unsigned m = 0; m < N_F; m++) {
			Ra_p[m] = Ra_scPath[(size_t)m * N_P + k];
			Ra_w[m] = X_b.Ra_coef[(size_t)m * N_M + k];
		}
		X_st.Ra_pFisher[k] = metaFisher(N_F, Ra_p.data());
		X_st.Ra_pStouffer[k] = metaStouffer(N_F, Ra_p.data(), Ra_w.data());
		if (!X_in.B_gee)
			X_st.Ra_pKost[k] = metaKost(N_F, Ra_p.data(), X_cor.Ra);
	}

	// Gene slots: combinations, Kost with the correlation of the permuted
	// gene effects
	for (size_t s = 0; s < X.N_S; s++) {
		// Fisher is computed for every slot. Kost is skipped under GEE, because it needs the
		// correlation of permuted gene effects.
		for (unsigned m = 0; m < N_F; m++)
			Ra_p[m] = Ra_scSlot[(size_t)m * X.N_S + s];
		X_st.Ra_geneFisher[s] = metaFisher(N_F, Ra_p.data());
		if (X_in.B_gee)
			continue;
		const size_t k = X.Na_entryOf[s];
		// Built like X_coef, but from weight times coefficient, and released at the end of each
		// slot's iteration.
		xRows X_eff(_sseMatrix(N_F, (unsigned)N_B), N_F);
		for (unsigned m = 0; m < N_F; m++)
			for (size_t r = 0; r < N_B; r++) {
				const xVestralPerm& X_p = X_b.Xa_perm[X.Na_ord[r]];
				X_eff.Ra[m][r] = X_p.Ra_slotW[s] * X_p.Ra_coef[(size_t)m * N_M + k];
			}
		xRows X_cor(sseMcorRow(X_eff.Ra, N_F, (unsigned)N_B), N_F);
		X_st.Ra_geneKost[s] = metaKost(N_F, Ra_p.data(), X_cor.Ra);
	}
	return X_st;
}

// adjusted[k] = (#{b : u^b[k] > T[k]} + 1) / (B + 1). With B = 0 every value is 1; a NaN T with
// permutations gives NaN. Example: B = 99 with 4 exceedances gives 0.05.
void VESTRAL_multi_adjust(unsigned N_path, size_t N_perm, const double* Ra_p, const double* Ra_t,
	const double* Ra_tPerm, std::vector<double>& Ra_adjusted, std::vector<double>& Ra_q)
{
	// Outputs are sized and set to NaN first, so N_path = 0 returns empty vectors.
	Ra_adjusted.assign(N_path, R_NAN);
	Ra_q.assign(N_path, R_NAN);
	if (!N_path)
		return;

	// Visiting order: increasing true statistic, NaN last, ties in pathway
	// order
	std::unique_ptr<xRealSort[]> Xa_ord(buildRealSort(Ra_t, N_path));
	// NaN sorts after every number, and two NaNs compare equal, which keeps the strict weak
	// ordering the sort requires.
	std::stable_sort(Xa_ord.get(), Xa_ord.get() + N_path, [](const xRealSort& a,
		const xRealSort& b) {
		if (std::isnan(a.V) || std::isnan(b.V))
			return !std::isnan(a.V) && std::isnan(b.V);
		return a.V < b.V;
	});
	// u^b[k] is the largest permuted statistic that exists among those
	// visited: an undefined one enters as -inf, so that it neither becomes
	// the running maximum nor, first in the order, stands for all of them
	std::vector<uint64_t> Na_ex(N_path, 0);
	std::vector<double> Ra_row(N_path);
	for (size_t b = 0; b < N_perm; b++) {
		for (unsigned k = 0; k < N_path; k++) {
			const double R = Ra_tPerm[b * N_path + k];
			Ra_row[k] = std::isnan(R) ? -KALDEN_INF : R;
		}
		// The returned buffer is released with free once this permutation's exceedances are
		// counted.
		double* Ra_u = vectorCummax2(Ra_row.data(), N_path, Xa_ord.get());
		for (unsigned k = 0; k < N_path; k++)
			if (Ra_u[k] > Ra_t[k])
				Na_ex[k]++;
		free(Ra_u);
	}
	for (unsigned k = 0; k < N_path; k++)
		Ra_adjusted[k] = N_perm && std::isnan(Ra_t[k]) ? R_NAN :
			((double)Na_ex[k] + 1.0) / ((double)N_perm + 1.0);

	// Benjamini-Hochberg over the p-values that exist, sorted ascending
	unsigned N_valid = 0;
	// Only non-NaN p-values enter, each paired with its pathway index. If none exist, Ra_q stays
	// all NaN.
	std::unique_ptr<xRealSort[]> Xa_p(new xRealSort[N_path]);
	for (unsigned k = 0; k < N_path; k++)
		if (!std::isnan(Ra_p[k]))
			Xa_p[N_valid++] = { k, Ra_p[k] };
	std::stable_sort(Xa_p.get(), Xa_p.get() + N_valid, [](const xRealSort& a,
		const xRealSort& b) { return a.V < b.V; });
	if (N_valid)
		Qbenjhoch(Xa_p.get(), N_valid, Ra_q.data());
}

void exportVestralMulti(const xVestralMultiInput& X_in, const xVestralMultiStats& X_st,
	bool B_adjust)
{
	static const char* const S_func = "exportVestralMulti";
	// Covariances are not required here, since the statistics are passed in.
	const xView X = checkInput(X_in, S_func, false);
	if (X.N_F < 2)
		return;
	// A size check that the statistics were computed from this same input.
	if (X_st.N_perm != X.N_B || X_st.Ra_pPerm.size() != X.N_P ||
		X_st.Ra_geneFisher.size() != X.N_S)
		__halt(S_func, "SYSERR: Joint test results do not match the pathway analysis results");
	const xVestralPvalInput& X_b = *X.Xp;
	const std::vector<std::string>& Sa_path = *X_b.Sa_pathway;
	const int64_t N_perm = (int64_t)X.N_B;
	const int64_t N_gene = (int64_t)X_in.N_geneRow;
	// Pathways beyond the end of Na_pathVariants report 0 variants.
	auto fn_pathVar = [&](unsigned k) -> int64_t {
		return k < X_b.Na_pathVariants->size() ? (int64_t)(*X_b.Na_pathVariants)[k] : 0;
	};

	{
		const char* S_desc = "VESTRAL multiple phenotype result summary";
		// The GEE table drops P_KOST and P_TSAMPCOV, which would be NaN there anyway.
		if (X_in.B_gee) {
			cTableExporter C_tab("vestral.multi.res", "siiirrr", S_desc, 0, 7, "PATHWAY", "NPERM",
				"NGENE", "NVARIANT", "P_FISHER", "P_STOUFFER", "P_TPERMCOV");
			for (unsigned k = 0; k < X.N_P; k++)
				C_tab.write(7, Sa_path[k], N_perm, N_gene, fn_pathVar(k), X_st.Ra_pFisher[k],
					X_st.Ra_pStouffer[k], X_st.Ra_pPerm[k]);
		} else {
			cTableExporter C_tab("vestral.multi.res", "siiirrrrr", S_desc, 0, 9, "PATHWAY",
				"NPERM", "NGENE", "NVARIANT", "P_FISHER", "P_STOUFFER", "P_KOST", "P_TSAMPCOV",
				"P_TPERMCOV");
			for (unsigned k = 0; k < X.N_P; k++)
				C_tab.write(9, Sa_path[k], N_perm, N_gene, fn_pathVar(k), X_st.Ra_pFisher[k],
					X_st.Ra_pStouffer[k], X_st.Ra_pKost[k], X_st.Ra_pSamp[k], X_st.Ra_pPerm[k]);
		}
	}

	{
		const char* S_desc = "VESTRAL multiple phenotype gene-level result summary";
		// The column count (5 or 6) matches the write calls in the loop below.
		std::unique_ptr<cTableExporter> C_tab(X_in.B_gee ?
			new cTableExporter("vestral.gene.multi.res", "ssiir", S_desc, 0, 5, "PATHWAY", "GENE",
				"NPERM", "NVARIANT", "P_FISHER") :
			new cTableExporter("vestral.gene.multi.res", "ssiirr", S_desc, 0, 6, "PATHWAY", "GENE",
				"NPERM", "NVARIANT", "P_FISHER", "P_KOST"));
		// s walks the slots in checkInput's entry-by-entry order, covariate entries included, so
		// Ra_geneFisher[s] belongs to the gene being written.
		size_t s = 0;
		for (size_t k = 0; k < X.N_M; k++)
			for (const std::string& S_gene : membersOf(*X_b.Xm_pathGenes, Sa_path[k])) {
				auto X_cnt = X_b.Xm_varCount->find(S_gene);
				// A gene with no variant count is reported with 0.
				const int64_t N_var = X_cnt == X_b.Xm_varCount->end() ? 0 : (int64_t)X_cnt->second;
				if (X_in.B_gee)
					C_tab->write(5, Sa_path[k], S_gene, N_perm, N_var, X_st.Ra_geneFisher[s]);
				else
					C_tab->write(6, Sa_path[k], S_gene, N_perm, N_var, X_st.Ra_geneFisher[s],
						X_st.Ra_geneKost[s]);
				s++;
			}
	}

	if (!B_adjust)
		return;
	// Under GEE the two sample-covariance columns are written as NaN.
	std::vector<double> Ra_wySamp(X.N_P, R_NAN), Ra_qSamp(X.N_P, R_NAN), Ra_wyPerm, Ra_qPerm;
	if (!X_in.B_gee)
		VESTRAL_multi_adjust(X.N_P, X.N_B, X_st.Ra_pSamp.data(), X_st.Ra_tSamp.data(),
			X_st.Ra_tSampPerm.data(), Ra_wySamp, Ra_qSamp);
	VESTRAL_multi_adjust(X.N_P, X.N_B, X_st.Ra_pPerm.data(), X_st.Ra_tPerm.data(),
		X_st.Ra_tPermPerm.data(), Ra_wyPerm, Ra_qPerm);
	cTableExporter C_tab("vestral.multi.adjust.res", "siiirrrr",
		"VESTRAL multiple phenotype result summary with adjustment", 0, 8, "PATHWAY", "NPERM",
		"NGENE", "NVARIANT", "P_TSAMPCOV_WY", "Q_TSAMPCOV", "P_TPERMCOV_WY", "Q_TPERMCOV");
	for (unsigned k = 0; k < X.N_P; k++)
		C_tab.write(8, Sa_path[k], N_perm, N_gene, fn_pathVar(k), Ra_wySamp[k], Ra_qSamp[k],
			Ra_wyPerm[k], Ra_qPerm[k]);
}

void exportVestralMulti(const xVestralMultiInput& X_in, bool B_adjust)
{
	// The phenotype count is checked before vestralMultiStats is called, because that function
	// halts below two phenotypes while this one returns quietly; vestralMultiStats validates
	// again, this time with covariances.
	const xView X = checkInput(X_in, "exportVestralMulti", false);
	if (X.N_F < 2)
		return;
	exportVestralMulti(X_in, vestralMultiStats(X_in), B_adjust);
}

} // namespace TORVEL
