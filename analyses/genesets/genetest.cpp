// Work distribution over the genes of a gene-set manager.
#include <cmath>
#include <cstdint>

#include "analyses/genesets/setmgr.h"
#include "core/common.h"

namespace TORVEL {

int forGene_equal(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot, void* Vp_shared,
	unsigned* Na_waitFlags)
{
	(void)Na_waitFlags;
	// Shared across calls: 0 means the slots are not filled, so command 1 fills them once and then
	// returns 0 until command 0 resets it.
	static int N_proc = 0;
	switch (N_cmd) {
	case 0:
		N_proc = 0;
		return 0;
	case 1: {
		if (N_proc)
			return 0;
		cSetManagerAnalysis* Cp_sets = ((cSetManagerAnalysis**)Vp_shared)[1];
		int64_t N_gene = (int64_t)Cp_sets->getGeneDef()->size();
		double R_total = 0.0;
		// Example: 10 genes over 3 threads gives a step of 3.33, and rounding each running total
		// gives the ranges [0,3), [3,7) and [7,10), with each end used as the next start.
		double R_step = (double)N_gene / (double)N_thread;
		char* Cp_slot = (char*)Vp_slots;
		for (int t = 0; t < N_thread; t++, Cp_slot += N_szSlot) {
			int32_t* Np = (int32_t*)Cp_slot;
			Np[0] = (int32_t)floor(R_total + 0.5);
			R_total += R_step;
			int64_t N_end = (int64_t)floor(R_total + 0.5);
			// The end is clamped to the gene count in case rounding the last total goes past it.
			Np[1] = (int32_t)(N_end < N_gene ? N_end : N_gene);
			Np[2] = 0;
		}
		N_proc = N_thread;
		return N_thread;
	}
	case 5:
		// Command 5 gives 1 only when no slots are handed out.
		return N_proc == 0 ? 1 : 0;
	case 2: {
		cSetManagerAnalysis* Cp_sets = ((cSetManagerAnalysis**)Vp_shared)[1];
		int N_gene = (int)Cp_sets->getGeneDef()->size();
		__notice(1, "forGene_equal", "%d/%d variants processed\n", N_gene, N_gene);
		return N_proc == 0 ? 1 : 0;
	}
	default:
		__halt("forGene_equal", "Unsupported distFunc command [%d]", N_cmd);
	}
}

} // namespace TORVEL
