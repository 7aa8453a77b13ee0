// Gene-matrix test: the pattern structures of the two-level component model,
// the standardised genotype matrix and the alternating least-squares
// estimation of its weights and loadings.
#include "analyses/pathway/vestral_genemat.h"

#include <cmath>
#include <memory>
#include <string>

#include "core/common.h"
#include "core/option.h"
#include "utils/genet.h"
#include "utils/linalg/matrices/sym.h"

namespace TORVEL {

namespace {

// Caller name that every __halt in this file reports.
const char* const S_func = "cGeneMatTest";

// G^-1 b for a symmetric G; a G that cannot be inverted stops the run.
cVector _solve(const cSymMatrix& G, const cVector& b, const char* S_what)
{
	// Cp_inv owns the inverse and frees it once the product is formed; a null result, or one whose
	// size differs from G, is treated as a failed inversion.
	std::unique_ptr<cSymMatrix> Cp_inv(G.inv());
	if (!Cp_inv || Cp_inv->row() != G.row())
		__halt(S_func, "Gene-matrix estimation failed, [%s] of size [%u] cannot be inverted", S_what, G.row());
	return *Cp_inv * b;
}

// Sum of squares of n values.
double _ss(const double* Ra, unsigned n)
{
	double R = 0.0;
	for (unsigned i = 0; i < n; i++)
		R += Ra[i] * Ra[i];
	return R;
}

// The normal equations of y on the rows Na_sel of Ra_rows: their
// cross-products (lower triangle) into M_G and their products with y into
// V_b, both sized by the caller to the selection.
void _normalEquations(const double* const* Ra_rows, const std::vector<unsigned>& Na_sel,
	const double* Ra_y, unsigned N_samp, cSymMatrix& M_G, cVector& V_b)
{
	// Indexes a and b are positions in Na_sel, not row numbers. Only the lower triangle (b <= a)
	// is filled. For example, Na_sel = {2, 5} gives M_G[0][0] = row2·row2, M_G[1][0] = row5·row2
	// and M_G[1][1] = row5·row5, with V_b[0] = row2·y and V_b[1] = row5·y.
	for (unsigned a = 0; a < (unsigned)Na_sel.size(); a++) {
		const double* Ra_a = Ra_rows[Na_sel[a]];
		for (unsigned b = 0; b <= a; b++) {
			const double* Ra_b = Ra_rows[Na_sel[b]];
			double R = 0.0;
			for (unsigned s = 0; s < N_samp; s++)
				R += Ra_a[s] * Ra_b[s];
			M_G.get()[a][b] = R;
		}
		double R = 0.0;
		for (unsigned s = 0; s < N_samp; s++)
			R += Ra_a[s] * Ra_y[s];
		V_b.get()[a] = R;
	}
}

} // namespace

// N_comp is one component per gene plus one more at index N_gene, which only receives paths from
// the gene components. R_crit and R_total stay NaN until estimate runs. The steps run in this
// order: variant map, then patterns, then free flags, then the genotype matrix. The later steps
// read Na_vrt and N_var.
cGeneMatTest::cGeneMatTest(const std::vector<std::string>& Sa_gene,
	const std::map<std::string, std::vector<int> >& Xm_gene, unsigned N_sample, const xGeneMatData& X_data,
	const std::vector<char>& Ba_flag)
	: N_gene((unsigned)Sa_gene.size()), N_comp(N_gene + 1), N_var(0), N_samp(N_sample), R_crit(KALDEN_NAN),
	  R_total(KALDEN_NAN)
{
	if (N_sample != X_data.N_sample)
		__halt(S_func, "Sample count [%u] of the gene-matrix test differs from the dataset's [%u]", N_sample,
			X_data.N_sample);
	// Ba_flag must hold exactly one entry per component, the extra one included.
	if (Ba_flag.size() != N_comp)
		__halt(S_func, "SYSERR: [%u] component flags for [%u] components", (unsigned)Ba_flag.size(), N_comp);

	// Variant map: each gene's variants get the gene's number, list order
	for (unsigned g = 0; g < N_gene; g++) {
		auto X_it = Xm_gene.find(Sa_gene[g]);
		if (X_it == Xm_gene.end())
			__halt(S_func, "Gene [%s] is not defined in the gene map", Sa_gene[g].c_str());
		if (X_it->second.empty())
			__halt(S_func, "Gene [%s] has no variant", Sa_gene[g].c_str());
		// Each index must fall inside the dataset's variants. A variant listed under two genes
		// gets both gene numbers, so its pattern row frees two columns.
		for (int N_v : X_it->second) {
			if (N_v < 0 || (unsigned)N_v >= X_data.N_variant)
				__halt(S_func, "SYSERR: Variant index [%d] of gene [%s] is outside the [%u] variants", N_v,
					Sa_gene[g].c_str(), X_data.N_variant);
			Xm_vrt[N_v].push_back(g);
		}
	}
	// N_var counts distinct variants. Na_vrt lists their indices in Xm_vrt's iteration order, and
	// row r of every variant-indexed matrix below refers to Na_vrt[r].
	N_var = (unsigned)Xm_vrt.size();
	for (const auto& X_v : Xm_vrt)
		Na_vrt.push_back(X_v.first);

	// Patterns
	M_vrtPat.init(N_var, N_comp);
	// Variant row r is freed in each gene column its variant belongs to. Column N_gene and the
	// other entries keep what init gives them.
	for (unsigned r = 0; r < N_var; r++)
		for (unsigned g : Xm_vrt[Na_vrt[r]])
			M_vrtPat.get()[r][g] = GENEMAT_FREE;
	// Only column N_gene is freed, in rows 0 to N_gene-1: a path from each gene component to the
	// last component.
	M_compPat.init(N_comp, N_comp);
	for (unsigned g = 0; g < N_gene; g++)
		M_compPat.get()[g][N_gene] = GENEMAT_FREE;
	M_trPat.init(N_comp, N_var);
	// M_trPat is M_vrtPat transposed. A component whose flag is 1 keeps its init row, so none of
	// its variant loadings become free.
	for (unsigned i = 0; i < N_comp; i++) {
		if (Ba_flag[i] == 1)
			continue;
		for (unsigned j = 0; j < N_var; j++)
			M_trPat.get()[i][j] = M_vrtPat.get()[j][i];
	}
	// Columns k < N_var hold the loading on variant Na_vrt[k]. Column N_var+j holds the path from
	// component j.
	M_load.init(N_comp, N_var + N_comp);
	for (unsigned i = 0; i < N_comp; i++) {
		for (unsigned j = 0; j < N_var; j++)
			M_load.get()[i][j] = M_trPat.get()[i][j];
		for (unsigned j = 0; j < N_comp; j++)
			M_load.get()[i][N_var + j] = M_compPat.get()[i][j];
	}
	// The left N_var block is the identity; the right block starts as the weight pattern.
	M_weight.init(N_var, N_var + N_comp);
	for (unsigned r = 0; r < N_var; r++) {
		M_weight.get()[r][r] = 1.0;
		for (unsigned j = 0; j < N_comp; j++)
			M_weight.get()[r][N_var + j] = M_vrtPat.get()[r][j];
	}

	// Free positions, kept for every pass
	Ba_wFree.assign((size_t)N_var * N_comp, 0);
	// The free flags are captured now because estimate overwrites M_vrtPat and M_load with
	// numbers. After that, comparing an entry to GENEMAT_FREE would no longer find the free
	// positions. The flat index is r*N_comp+j.
	for (unsigned r = 0; r < N_var; r++)
		for (unsigned j = 0; j < N_comp; j++)
			Ba_wFree[(size_t)r * N_comp + j] = M_vrtPat.get()[r][j] == GENEMAT_FREE;
	// The row stride here is N_var+N_comp, matching M_load's width.
	Ba_aFree.assign((size_t)N_comp * (N_var + N_comp), 0);
	for (unsigned i = 0; i < N_comp; i++)
		for (unsigned k = 0; k < N_var + N_comp; k++)
			Ba_aFree[(size_t)i * (N_var + N_comp) + k] = M_load.get()[i][k] == GENEMAT_FREE;

	_buildGenotype(X_data);
}

void cGeneMatTest::_buildGenotype(const xGeneMatData& X_data)
{
	// The chromosome numbered one past the autosome count is taken as X.
	const int N_chrX = OPTION()->N_autoCount + 1;
	M_geno.init(N_var, N_samp);
	for (unsigned r = 0; r < N_var; r++) {
		const int N_v = Na_vrt[r];
		double* Ra_row = M_geno.get()[r];
		// When imputed values are supplied they are used unchanged, with no sex handling.
		if (X_data.Ra_impute) {
			for (unsigned s = 0; s < N_samp; s++)
				Ra_row[s] = X_data.Ra_impute[N_v][s];
		} else {
			const int N_chr = X_data.Na_chr[N_v];
			const bool B_x = N_chr == N_chrX;
			// Y is recognised by its name starting with 'Y', and only when the chromosome is not
			// X.
			const bool B_y = !B_x && getChrName2(N_chr)[0] == 'Y';
			for (unsigned s = 0; s < N_samp; s++) {
				signed char N_g = X_data.Na_geno[s][N_v];
				// A value other than -9 is used as is. A -9 is replaced by R_factor times the
				// variant's MAF. On an autosome the factor is 2. On X it is 1 for sex 1, 2 for sex
				// 2, otherwise 0. On Y it is 1 for sex 1, otherwise 0. For example, MAF 0.1 on X
				// with sex 2 gives 0.2.
				if (N_g != -9) {
					Ra_row[s] = (double)N_g;
					continue;
				}
				double R_factor = 2.0;
				signed char N_sex = X_data.Na_sex[s];
				if (B_x)
					R_factor = N_sex == 1 ? 1.0 : (N_sex == 2 ? 2.0 : 0.0);
				else if (B_y)
					R_factor = N_sex == 1 ? 1.0 : 0.0;
				Ra_row[s] = R_factor * X_data.Ra_maf[N_v];
			}
		}
		// Mean 0 and mean square 1
		double R_mean = 0.0;
		for (unsigned s = 0; s < N_samp; s++)
			R_mean += Ra_row[s];
		R_mean /= (double)N_samp;
		double R_ss = 0.0;
		for (unsigned s = 0; s < N_samp; s++)
			R_ss += (Ra_row[s] - R_mean) * (Ra_row[s] - R_mean);
		// This halts on no variation, on a NaN sum, and on fewer than two samples, which would
		// otherwise divide by zero below.
		if (!(R_ss > 0.0) || N_samp < 2) {
			std::string S_name = X_data.Sa_name ? X_data.Sa_name[N_v] : std::to_string(N_v);
			__halt(S_func, "Variant [%s] has no variation and cannot be standardised", S_name.c_str());
		}
		double R_sd = std::sqrt(R_ss / (double)(N_samp - 1));
		double R_fac = std::sqrt((double)N_samp) / std::sqrt((double)(N_samp - 1));
		// Dividing by the n-1 deviation and multiplying by sqrt(n/(n-1)) leaves each row with sum
		// of squares N_samp. For example, values 0,0,1,1 give mean 0.5, R_ss 1, R_sd 0.577 and
		// R_fac 1.155, so the row becomes -1,-1,1,1 with sum of squares 4.
		for (unsigned s = 0; s < N_samp; s++)
			Ra_row[s] = (Ra_row[s] - R_mean) / R_sd * R_fac;
	}
}

// Gamma = W'Z: one score row per component.
cStdMatrix cGeneMatTest::_scores() const
{
	cStdMatrix M_gamma(N_comp, N_samp);
	for (unsigned j = 0; j < N_comp; j++)
		for (unsigned r = 0; r < N_var; r++) {
			// Weights are read from M_vrtPat only where Ba_wFree marks them. The scores are
			// therefore meaningful only after estimate has put numbers in place of the pattern
			// markers. Component N_gene has no free weight, so its row stays as constructed.
			if (!Ba_wFree[(size_t)r * N_comp + j])
				continue;
			double R_w = M_vrtPat.get()[r][j];
			for (unsigned s = 0; s < N_samp; s++)
				M_gamma.get()[j][s] += R_w * M_geno.get()[r][s];
		}
	return M_gamma;
}

// || Psi - Gamma'A ||^2, Psi's rows the variants then the scores.
double cGeneMatTest::_criterion(const cStdMatrix& M_gamma) const
{
	const unsigned N_col = N_var + N_comp;
	std::vector<double> Ra_res(N_samp);
	double R_f = 0.0;
	for (unsigned k = 0; k < N_col; k++) {
		// Column k < N_var compares variant row k with its loadings. A later column compares
		// component k-N_var's score with the paths into it.
		const double* Ra_psi = k < N_var ? M_geno.get()[k] : M_gamma.get()[k - N_var];
		for (unsigned s = 0; s < N_samp; s++)
			Ra_res[s] = Ra_psi[s];
		for (unsigned i = 0; i < N_comp; i++) {
			double R_a = M_load.get()[i][k];
			// Zero loadings are skipped because they change nothing.
			if (!Ba_aFree[(size_t)i * N_col + k] || R_a == 0.0)
				continue;
			for (unsigned s = 0; s < N_samp; s++)
				Ra_res[s] -= R_a * M_gamma.get()[i][s];
		}
		R_f += _ss(Ra_res.data(), N_samp);
	}
	return R_f;
}

unsigned cGeneMatTest::estimate(unsigned N_maxPass, double R_tol)
{
	const unsigned N_col = N_var + N_comp;
	// fn_setW writes each weight into both M_vrtPat and M_weight's right block, so the two always
	// agree.
	auto fn_wFree = [&](unsigned r, unsigned j) { return Ba_wFree[(size_t)r * N_comp + j] != 0; };
	auto fn_aFree = [&](unsigned i, unsigned k) { return Ba_aFree[(size_t)i * N_col + k] != 0; };
	auto fn_setW = [&](unsigned r, unsigned j, double R_w) {
		M_vrtPat.get()[r][j] = R_w;
		M_weight.get()[r][N_var + j] = R_w;
	};

	// Start: unit weights scaled to score sum of squares nSample, loadings 0
	for (unsigned j = 0; j < N_comp; j++)
		for (unsigned r = 0; r < N_var; r++)
			if (fn_wFree(r, j)) fn_setW(r, j, 1.0);
	for (unsigned i = 0; i < N_comp; i++)
		for (unsigned k = 0; k < N_col; k++)
			if (fn_aFree(i, k)) M_load.get()[i][k] = 0.0;
	{
		// Each component's free weights are scaled so that its score has sum of squares N_samp.
		// For example, two uncorrelated standardised variants give R_ss = 2·N_samp and a scale of
		// 1/sqrt(2). A component with no free weight gives R_ss 0 and is skipped.
		cStdMatrix M_gamma = _scores();
		for (unsigned j = 0; j < N_comp; j++) {
			double R_ss = _ss(M_gamma.get()[j], N_samp);
			if (R_ss <= 0.0)
				continue;
			double R_scale = std::sqrt((double)N_samp / R_ss);
			for (unsigned r = 0; r < N_var; r++)
				if (fn_wFree(r, j)) fn_setW(r, j, M_vrtPat.get()[r][j] * R_scale);
		}
	}
	cStdMatrix M_gamma = _scores();
	// R_prev holds the criterion of the starting values; each pass compares against it.
	double R_prev = _criterion(M_gamma);

	unsigned N_pass = 0;
	while (N_pass < N_maxPass) {
		N_pass++;
		__verbose(1, S_func, "imp %d\r", (int)N_pass);

		// (1) Loadings and paths: column k of A from its free components
		for (unsigned k = 0; k < N_col; k++) {
			std::vector<unsigned> Na_rows;
			for (unsigned i = 0; i < N_comp; i++)
				if (fn_aFree(i, k)) Na_rows.push_back(i);
			// A column with no free component keeps its values.
			if (Na_rows.empty())
				continue;
			const double* Ra_psi = k < N_var ? M_geno.get()[k] : M_gamma.get()[k - N_var];
			unsigned N_r = (unsigned)Na_rows.size();
			cSymMatrix M_G(N_r, (char)0);
			cVector V_b(N_r);
			_normalEquations(M_gamma.get(), Na_rows, Ra_psi, N_samp, M_G, V_b);
			cVector V_a = _solve(M_G, V_b, "loading cross-product");
			for (unsigned a = 0; a < N_r; a++)
				M_load.get()[Na_rows[a]][k] = V_a.get()[a];
		}

		// (2) Weights, component by component
		for (unsigned j = 0; j < N_comp; j++) {
			std::vector<unsigned> Na_sel;
			for (unsigned r = 0; r < N_var; r++)
				if (fn_wFree(r, j)) Na_sel.push_back(r);
			if (Na_sel.empty())
				continue;
			// beta = e_(nVar+j) - row j of A
			std::vector<double> Ra_beta(N_col);
			for (unsigned k = 0; k < N_col; k++)
				Ra_beta[k] = -M_load.get()[j][k];
			Ra_beta[N_var + j] += 1.0;
			// R_bb is beta's squared length, used below to divide the solution.
			double R_bb = _ss(Ra_beta.data(), N_col);
			// A beta, then Omega beta = V beta - W (A beta) without component j
			std::vector<double> Ra_Ab(N_comp, 0.0);
			for (unsigned i = 0; i < N_comp; i++)
				for (unsigned k = 0; k < N_col; k++)
					Ra_Ab[i] += M_load.get()[i][k] * Ra_beta[k];
			std::vector<double> Ra_Ob(N_var, 0.0);
			// Component j's own weights are left out, so Ra_Ob depends only on the other
			// components and on beta.
			for (unsigned r = 0; r < N_var; r++) {
				double R = Ra_beta[r];
				for (unsigned i = 0; i < N_comp; i++) {
					if (i == j || !fn_wFree(r, i))
						continue;
					double R_w = M_vrtPat.get()[r][i];
					R += R_w * Ra_beta[N_var + i] - R_w * Ra_Ab[i];
				}
				Ra_Ob[r] = R;
			}
			// t = Z'(Omega beta)
			std::vector<double> Ra_t(N_samp, 0.0);
			for (unsigned r = 0; r < N_var; r++)
				for (unsigned s = 0; s < N_samp; s++)
					Ra_t[s] += M_geno.get()[r][s] * Ra_Ob[r];
			unsigned N_s = (unsigned)Na_sel.size();
			cSymMatrix M_G(N_s, (char)0);
			cVector V_rhs(N_s);
			// This solves (Z_sel Z_sel') w = Z_sel t over the variants free in component j.
			_normalEquations(M_geno.get(), Na_sel, Ra_t.data(), N_samp, M_G, V_rhs);
			cVector V_w = _solve(M_G, V_rhs, "genotype cross-product");
			// Score of the new weights, scaled to sum of squares nSample; a
			// zero score leaves the weights as they were (f does not depend
			// on them then)
			std::vector<double> Ra_g(N_samp, 0.0);
			for (unsigned a = 0; a < N_s; a++) {
				// The solution is negated and divided by R_bb before the score is formed. The
				// length is then reset by the scaling below, so only the direction and sign
				// carried here matter.
				double R_w = -V_w.get()[a] / R_bb;
				V_w.get()[a] = R_w;
				for (unsigned s = 0; s < N_samp; s++)
					Ra_g[s] += R_w * M_geno.get()[Na_sel[a]][s];
			}
			double R_ss = _ss(Ra_g.data(), N_samp);
			if (!(R_ss > 0.0))
				continue;
			double R_scale = std::sqrt((double)N_samp / R_ss);
			for (unsigned a = 0; a < N_s; a++)
				fn_setW(Na_sel[a], j, V_w.get()[a] * R_scale);
		}

		M_gamma = _scores();
		R_crit = _criterion(M_gamma);
		// A pass stops the loop when the criterion changes by less than R_tol in absolute value.
		// N_pass counts that last pass too.
		bool B_stop = std::fabs(R_prev - R_crit) < R_tol;
		R_prev = R_crit;
		if (B_stop)
			break;
	}
	// With N_maxPass 0 no pass runs and R_crit would still be NaN. This makes it the starting
	// criterion; otherwise it equals the last pass's value.
	R_crit = R_prev;
	// ||Psi||^2: the variants and the final scores
	R_total = 0.0;
	for (unsigned r = 0; r < N_var; r++)
		R_total += _ss(M_geno.get()[r], N_samp);
	for (unsigned j = 0; j < N_comp; j++)
		R_total += _ss(M_gamma.get()[j], N_samp);
	// The caller gets the number of passes run. R_crit and R_total keep the fit.
	return N_pass;
}

} // namespace TORVEL
