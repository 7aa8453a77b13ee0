// The quick epistasis test: run by the BOOST pair screen on each of its
// pairs (analyses/mdr/boost.cpp).
#include <cmath>

#include "analyses/mdr/boost.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/exporter.h"
#include "dataset/table.h"
#include "utils/genet.h"
#include "utils/stats/stat_normal.h"

namespace TORVEL {

namespace {

// Genotype code -> table index: 0, 1, 2 as they are, anything else (missing)
// 3, whose weights are all 0.
inline unsigned _genoIdx(signed char g)
{
	// Casting through unsigned char turns every negative code, such as -9, into a value above 2,
	// so all of them map to row 3.
	return (unsigned)(unsigned char)g <= 2 ? (unsigned)g : 3;
}

// Allele-pair weights A11, A12, A21, A22 of genotypes (u, v).
struct xEpiWeights {
	// Indexed as [genotype u][genotype v][allele pair]. Row 3 on either axis stays zero from the
	// value-initialising w(), so a missing genotype adds nothing.
	int w[4][4][4];
	xEpiWeights() : w()
	{
		for (int u = 0; u < 3; u++)
			for (int v = 0; v < 3; v++) {
				// Each weight multiplies the allele counts of the two genotypes, with u and v read
				// as copies of the second allele. For example, u = 1 and v = 2 give 0, 2, 0, 2.
				w[u][v][0] = (2 - u) * (2 - v);
				w[u][v][1] = (2 - u) * v;
				w[u][v][2] = u * (2 - v);
				w[u][v][3] = u * v;
			}
	}
};

const xEpiWeights X_weights;

} // namespace

double fastEpistasis(uint32_t N_sample, const double* Ra_phe, signed char** Na_data, uint32_t j1,
	uint32_t j2)
{
	// A[0] sums weights over samples with phenotype 1.0, and A[1] sums them over every other
	// non-missing phenotype.
	int64_t A[2][4] = {};
	for (uint32_t i = 0; i < N_sample; i++) {
		if (Ra_phe[i] == KALDEN_NA_REAL)
			continue;
		int64_t* Ap = A[Ra_phe[i] == 1.0 ? 0 : 1];
		const int* w = X_weights.w[_genoIdx(Na_data[i][j1])][_genoIdx(Na_data[i][j2])];
		Ap[0] += w[0];
		Ap[1] += w[1];
		Ap[2] += w[2];
		Ap[3] += w[3];
	}
	double R_lor[2], R_var = 0.0;
	for (unsigned s = 0; s < 2; s++) {
		// Takes the log odds ratio A0*A3/(A1*A2) for each group. A zero in any of the eight sums
		// makes R_var infinite and the returned z NaN.
		R_lor[s] = log(((double)A[s][0] * (double)A[s][3]) / ((double)A[s][1] * (double)A[s][2]));
		for (unsigned k = 0; k < 4; k++)
			R_var += 1.0 / (double)A[s][k];
	}
	// The group difference of log odds ratios is scaled by the square root of the summed
	// reciprocals of all eight counts.
	return fabs(R_lor[0] - R_lor[1]) / sqrt(R_var);
}

void cBoostAnalysis::_fastEpiPair(_xFastEpi& X_fe, uint32_t j1, uint32_t j2) const
{
	double z = fastEpistasis(Cp_IO->N_sample, Cp_IO->Ra_pheno[0], Cp_IO->Na_data, j1, j2);
	// A NaN pair changes no counter, no best value and no output line.
	if (std::isnan(z))
		return;
	X_fe.Na_total[j1]++;
	X_fe.Na_total[j2]++;
	// A pair with z of at least 0.01 counts as significant for both variants. It also gets a
	// result line carrying z and twice the pnorm value of z.
	if (z >= 0.01) {
		X_fe.Na_sig[j1]++;
		X_fe.Na_sig[j2]++;
		const xVariant& X1 = X_fe.Xa_vrt[j1];
		const xVariant& X2 = X_fe.Xa_vrt[j2];
		X_fe.Cp_out->fmt("%s\t%s\t%d\t%s\t%s\t%d\t%g\t%g\n", getChrName2(X1.chr), X1.name,
			X1.pos, getChrName2(X2.chr), X2.name, X2.pos, z, 2.0 * pnorm(z, 0.0, 1.0, 0, 0));
	}
	// The NaN test lets the first scored z replace an unset best, and each variant keeps the
	// partner that gave its largest z.
	if (z > X_fe.Ra_best[j1] || std::isnan(X_fe.Ra_best[j1])) {
		X_fe.Ra_best[j1] = z;
		X_fe.Na_partner[j1] = j2;
	}
	if (z > X_fe.Ra_best[j2] || std::isnan(X_fe.Ra_best[j2])) {
		X_fe.Ra_best[j2] = z;
		X_fe.Na_partner[j2] = j1;
	}
}

void cBoostAnalysis::_writeSummary(const _xFastEpi& X_fe) const
{
	static const char* const S_func = "cBoostAnalysis::run";
	cOption* Cp_opt = OPTION();
	bool B_anno = Cp_opt->isAssigned("annogene") != 0;
	bool B_indel = Cp_opt->B_indel == 1;
	xWriter C_out(cExporter::summon("qepi.summary.res", 0, 0));
	__output("OUTPUT", 36, 1, S_func,
		"Summary of quick epistasis test is exported to [%s.qepi.summary.res]", outPrefix());
	exportVariantHeader(C_out.get(), B_anno);
	C_out->put("\tNSIG\tNTOTAL\tPROP\tBESTCHISQ\tBESTCHR\tBESTSNP\n");
	for (uint32_t j = 0; j < N_vrt; j++) {
		exportVariantColumns(C_out.get(), X_fe.Xa_vrt[j], B_indel, B_anno);
		uint32_t N_sig = X_fe.Na_sig[j], N_total = X_fe.Na_total[j];
		// PROP is N_sig/N_total, so 3 significant of 12 scored pairs gives 0.25. A variant in no
		// scored pair gets NA.
		if (N_total)
			C_out->fmt("\t%u\t%u\t%g", N_sig, N_total, (double)N_sig / (double)N_total);
		else
			C_out->fmt("\t%u\t%u\tNA", N_sig, N_total);
		double R_best = X_fe.Ra_best[j];
		// Both 0.0 and NaN count as having no best partner, so all three best columns become NA.
		if (R_best == 0.0 || std::isnan(R_best))
			C_out->put("\tNA\tNA\tNA\n");
		else {
			const xVariant& X_best = X_fe.Xa_vrt[X_fe.Na_partner[j]];
			C_out->fmt("\t%g\t%s\t%s\n", R_best, getChrName2(X_best.chr), X_best.name);
		}
	}
}

} // namespace TORVEL
