// Gene-level MDR: the search of a fold restricted to combinations of the
// variants of one gene, gene by gene, on the calling thread. No option of
// this program switches it on.
#include <vector>

#include "analyses/mdr/mdr.h"
#include "analyses/genesets/setmgr.h"
#include "dataset/io.h"
#include "core/option.h"
#include "utils/comb.h"

namespace TORVEL {

void cMdrAnalysis::_searchGenes(unsigned f, const std::vector<int>& Na_t1,
	const std::vector<int>& Na_t2)
{
	static const char* const S_func = "cMdrAnalysis::run";
	if (!Cp_anaSM)
		__halt(S_func, "SYSERR: Gene-level MDR needs the gene-set manager");
	cOption* O = OPTION();
	const uint64_t N_cells = _mdrCellCount(N_order);
	cMdrTables C_tab(N_cells, (N_type & MDR_TYPE_GMDR) != 0);
	const unsigned N_width = N_order + 1;
	std::vector<uint32_t> Na_rows((size_t)N_MDR_UNIT * N_width);
	cResult* Cp_res = Cp_results[f].get();

	xDist X_dist;
	X_dist.Nv_test1 = &Na_t1;
	X_dist.Nv_test2 = &Na_t2;
	for (auto& X_gene : *Cp_anaSM->getGeneDef()) {
		std::vector<unsigned> Na_list(X_gene.second.begin(), X_gene.second.end());
		cComb C_comb(N_order, (unsigned)Na_list.size());
		for (;;) {
			unsigned N_got = C_comb.get(N_MDR_UNIT, Na_rows.data(), N_width);
			if (!N_got)
				break;
			_xMdr X;
			_fillRecord(X, &X_dist);
			X.Na_varMap = Na_list.data();
			C_tab.attach(X);
			_mdr(X, N_cells, N_got, Na_rows.data());
			// Rows name their variants by dataset index, like every other row
			// of the buffer, so the tables and the consistency count read them
			// alike
			for (unsigned r = 0; r < N_got; r++)
				for (unsigned k = 0; k < N_order; k++) {
					uint32_t& N_cell = Na_rows[(size_t)r * N_width + k];
					N_cell = Na_list[N_cell];
				}
			Cp_res->update(Na_rows.data(), N_got);
			if (N_got < N_MDR_UNIT)
				break;
		}
		C_comb.uninit();
	}
	if (N_fold > 1) {
		if (O->B_verbose == 1)
			_writeFold(f, false);
	} else
		_writeFold(f, O->isAssigned("pvalrange") != 0);
}

} // namespace TORVEL
