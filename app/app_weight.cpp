/*
 * Writes two tab-separated tables from a loaded dataset: one weight per variant, and one allele
 * frequency per variant estimated with sample weights taken from the inverse of a sample
 * relatedness matrix. _exportWeight uses the dataset's weights and falls back to the reciprocal of
 * the PPP analysis's per-variant scale. getFreqByCorr picks an identity, correlation or kinship
 * matrix by option and inverts it. It then turns the row sums of the inverse into sample weights
 * and applies them to each variant's genotypes, filling missing calls with their expected allele
 * count.
 */
#include "app/app_weight.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "analyses/relatedness/corr.h"
#include "analyses/relatedness/pddt.h"
#include "analyses/relatedness/ppp.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/progress.h"
#include "core/exporter.h"
#include "utils/genet.h"
#include "utils/linalg/lapack.h"
#include "utils/linalg/matrices/idt.h"
#include "utils/linalg/matrices/sym.h"
#include "core/memmgr.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

void _exportWeight(cIO* io, cPPPAnalysisV2* ppp)
{
	const char* S_func = "_exportWeight";
	// The fallback at the end of each row reads ppp->Ra_scale, so the run halts here without a PPP
	// analysis.
	if (!ppp)
		__halt(S_func, "SYSERR: PPP analysis required priorly!");
	cOption* Cp_opt = OPTION();
	xWriter C_out(cExporter::summon("weight.lst", 0, 0));
	const double* Ra_weight = io->getWeight(ppp ? ppp->Ra_scale : nullptr);
	__output("OUTPUT", 36, 1, S_func,
		"Loaded/computed variant weights are exported to [%s.weight.lst]\n", outPrefix());
	C_out->put("CHR\tVARIANT\tPOS\tALT");
	C_out->put("\tWEIGHT\n");
	bool B_indel = Cp_opt->B_indel == 1;
	for (unsigned j = 0; j < io->N_vrt; j++) {
		const xVariant& X = io->Xa_vrt[j];
		const char* S_chr = getChrName2(X.chr);
		if (B_indel)
			C_out->fmt("%s\t%s\t%d\t%s", S_chr, X.name, X.pos, X.indel2 ? X.indel2 : "<NA>");
		else if (X.al2)
			C_out->fmt("%s\t%s\t%d\t%c", S_chr, X.name, X.pos, X.al2);
		else
			C_out->fmt("%s\t%s\t%d\t<NA>", S_chr, X.name, X.pos);
		// Order of precedence: --noweight prints 1.0 whatever was loaded, then the dataset's
		// weights, then 1 / scale (a scale of 0.5 gives 2).
		if (Cp_opt->B_noweight == 1)
			C_out->put("\t1.0\n");
		else if (Ra_weight)
			C_out->fmt("\t%g\n", Ra_weight[j]);
		else
			C_out->fmt("\t%g\n", 1.0 / ppp->Ra_scale[j]);
	}
}

void getFreqByCorr(cIO* io, cAnalysis* corr)
{
	static const char* const S_func = "getFreqByCorr";
	cOption* Cp_opt = OPTION();
	unsigned n = io->N_sample;

	// Past half a minute the run tells how far it is: the inversion as one
	// step, then the variants
	const std::chrono::steady_clock::time_point T_start = std::chrono::steady_clock::now();
	const unsigned N_quietSec = 30;

	// 1. The inverse relationship matrix (sample by sample: the library's
	// routines from their order on)
	xLapackScope X_lapack;
	std::unique_ptr<cMatrix> Cp_inv;
	cProgress C_invProgress(S_func, "matrix inversions", 1, N_quietSec);
	// --indep takes the identity, so all samples weigh the same. An explicit --cor, or neither
	// --kinship nor --hybrid, takes the correlation matrix. Otherwise the kinship matrix is used.
	if (Cp_opt->B_indep == 1)
		Cp_inv.reset(new cIdtMatrix(n));
	else if (Cp_opt->isAssigned("cor") || (Cp_opt->B_kinship != 1 && Cp_opt->B_hybrid != 1)) {
		cCorrAnalysis* Cp_corr = dynamic_cast<cCorrAnalysis*>(corr);
		// The analysis must be of the matching kind and sized to the current sample count, so that
		// the weights line up with the genotype rows.
		if (!Cp_corr || !Cp_corr->getCorr() || Cp_corr->N_corSample != n)
			__halt(S_func, "SYSERR: Sample relatedness matrix required, but not computed");
		cSymMatrix C_rel(Cp_corr->getCorr(), n, 1);
		Cp_inv.reset(C_rel.inv());
	} else {
		cPDDTAnalysis* Cp_kin = dynamic_cast<cPDDTAnalysis*>(corr);
		if (!Cp_kin || !Cp_kin->Ra_kinship || Cp_kin->N_pddtSample != n)
			__halt(S_func, "SYSERR: Kinship matrix required, but not computed");
		cSymMatrix C_rel(Cp_kin->Ra_kinship, n, 1);
		// A generalised inverse is used with --ginv, or with --twincol when the dataset has twins.
		if ((Cp_opt->isAssigned("twincol") && io->N_twin > 0) || Cp_opt->B_ginv == 1)
			Cp_inv.reset(C_rel.ginv());
		else
			Cp_inv.reset(C_rel.inv());
	}

	C_invProgress.add();
	C_invProgress.stop();

	// 2. Row sums and the total. An inverse that could not be formed, or
	// weights that cannot be normalised, would turn every estimate into NaN:
	// the run stops instead
	if (Cp_inv->row() != n)
		__halt(S_func, "The sample relatedness matrix of [%u] samples could not be inverted, "
			"so no allele frequency can be estimated from it", n);
	double R_total = 0.0;
	// Each sample's weight is the sum of its row of the inverse, and R_total is the sum of all
	// entries. Only these sums are needed, so the inverse is freed at once.
	cVector V_w = Cp_inv->sumR(&R_total);
	Cp_inv.reset();
	const double* Ra_w = V_w.get();
	bool B_finite = std::isfinite(R_total);
	for (unsigned j = 0; j < n && B_finite; j++)
		B_finite = std::isfinite(Ra_w[j]);
	if (!B_finite)
		__halt(S_func, "The sample weights from the inverse sample relatedness matrix are not all "
			"finite (their sum is [%g]), so no allele frequency can be estimated from it", R_total);
	if (R_total == 0.0)
		__halt(S_func, "The sample weights from the inverse sample relatedness matrix sum to 0, "
			"so no allele frequency can be estimated from it");

	// 3. The table
	xWriter C_out(cExporter::summon("estimated.maf", 0, 0));
	__output("OUTPUT", 36, 1, S_func,
		"Estimated MAF from sample relatedness is exported to [%s.estimated.maf]\n", outPrefix());
	C_out->put("CHR\tSNP\tMAJOR\tMINOR\tpHat\tpObs\n");

	_xMaf* Xa_maf = io->getMAF();
	// The X chromosome's code is one past the autosome count (22 autosomes give 23).
	int N_chrX = Cp_opt->N_autoCount + 1;
	bool B_indel = Cp_opt->B_indel == 1;
	double* Ra_x = _sseVector(n);
	const long long N_past = (long long)std::chrono::duration_cast<std::chrono::seconds>(
		std::chrono::steady_clock::now() - T_start).count();
	// Time already spent on the inversion comes off the quiet period (12 s spent leaves 18 s), so
	// progress shows after 30 s overall.
	cProgress C_progress(S_func, "variants", io->N_vrt,
		N_past < (long long)N_quietSec ? N_quietSec - (unsigned)N_past : 0);
	// pHat is the weighted mean allele count, sum of w_j x_j over R_total, halved into a
	// frequency. pObs is the dataset's own MAF.
	for (unsigned i = 0; i < io->N_vrt; i++, C_progress.add()) {
		const xVariant& X = io->Xa_vrt[i];
		double p = Xa_maf[i].R_maf;
		const char* S_chr = getChrName2(X.chr);
		bool B_x = X.chr == N_chrX;
		bool B_y = S_chr && S_chr[0] == 'Y';
		// 4. Genotypes; a missing one counts as its expected allele count
		for (unsigned j = 0; j < n; j++) {
			// -9 marks a missing genotype.
			signed char g = io->Na_data[j][i];
			if (g != -9) {
				Ra_x[j] = (double)g;
				continue;
			}
			signed char N_sex = io->Xa_sample[j]->N_sex;
			double c = 2.0;
			// On X a male carries one allele, a female two and unknown sex none. On Y only males
			// carry one. With p = 0.1, a missing male on X counts 0.1.
			if (B_x)
				c = N_sex == 1 ? 1.0 : (N_sex == 2 ? 2.0 : 0.0);
			else if (B_y)
				c = N_sex == 1 ? 1.0 : 0.0;
			Ra_x[j] = c * p;
		}
		// 5. The weighted estimate
		double R_hat = sseVV(Ra_w, n, Ra_x) / R_total / 2.0;
		// 6. The row
		if (B_indel)
			C_out->fmt("%s\t%s%s\t%s\t%s\t%g\t%g\n", S_chr, X.name, "",
				X.indel1 ? X.indel1 : "", X.indel2 ? X.indel2 : "<NA>", R_hat, p);
		else if (X.al2)
			C_out->fmt("%s\t%s%s\t%c\t%c\t%g\t%g\n", S_chr, X.name, "", X.al1, X.al2, R_hat, p);
		else
			C_out->fmt("%s\t%s%s\t%c\t<NA>\t%g\t%g\n", S_chr, X.name, "", X.al1, R_hat, p);
	}
	C_progress.stop();
	free(Ra_x);
}

} // namespace TORVEL
