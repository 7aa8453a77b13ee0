/*
 * Writes the variant-weight table weight.lst, one tab-separated row per variant after a header. It
 * works from a PPP analysis the caller has already built, and a null one halts before the file is
 * opened.
 */
#include "global/app_weight.h"

#include "analyses/ppp.h"
#include "global/common.h"
#include "global/io.h"
#include "global/option.h"
#include "output/exporter.h"
#include "utils/genet.h"

namespace TORVEL {

void _exportWeight(cIO* io, cPPPAnalysisV2* ppp)
{
	const char* S_func = "_exportWeight";
	if (!ppp)
		__halt(S_func, "SYSERR: PPP analysis required priorly!");
	cOption* Cp_opt = OPTION();
	xWriter C_out(cExporter::summon("weight.lst", 0, 0));
	const double* Ra_weight = io->getWeight(ppp);
	__output("OUTPUT", 36, 1, S_func,
		"Loaded/computed variant weights are exported to [%s.weight.lst]\n", outPrefix());
	C_out->put("CHR\tVARIANT\tPOS\tALT");
	C_out->put("\tWEIGHT\n");
	bool B_indel = Cp_opt->B_indel == 1;
	for (unsigned j = 0; j < io->N_vrt; j++) {
		const xVariant& X = io->Xa_vrt[j];
		const char* S_chr = getChrName2(X.chr);
		// The ALT column holds the indel text under --indel, else the allele-2 character, and <NA>
		// when either is absent.
		if (B_indel)
			C_out->fmt("%s\t%s\t%d\t%s", S_chr, X.name, X.pos, X.indel2 ? X.indel2 : "<NA>");
		else if (X.al2)
			C_out->fmt("%s\t%s\t%d\t%c", S_chr, X.name, X.pos, X.al2);
		else
			C_out->fmt("%s\t%s\t%d\t<NA>", S_chr, X.name, X.pos);
		// --noweight forces 1.0. Otherwise the weight is the dataset's own when getWeight gives an
		// array, or else the reciprocal of the PPP scale, so a scale of 4 gives 0.25.
		if (Cp_opt->B_noweight == 1)
			C_out->put("\t1.0\n");
		else if (Ra_weight)
			C_out->fmt("\t%g\n", Ra_weight[j]);
		else
			C_out->fmt("\t%g\n", 1.0 / ppp->Ra_scale[j]);
	}
}

} // namespace TORVEL
