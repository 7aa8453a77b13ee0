// The Mendel-error tally of the nuclear families, the family-structure step
// of the dataset's --filmendel*/--incmendel* filters (dataset/io_mendel.cpp).
#include "analyses/family/fam.h"

#include <cstdint>
#include <vector>

#include "dataset/io.h"
#include "dataset/io_qc.h"
#include "utils/genet.h"

namespace TORVEL {

namespace {

// Copies of allele 2 a parent's genotype can pass on, as a bit set
// (bit 0: none, bit 1: one).
unsigned _transmit(int N_g)
{
	return N_g == 0 ? 1u : N_g == 1 ? 3u : 2u;
}

// Whether the child's genotype can come from the typed parents (N_g < 0:
// not typed, anything may come from that side).
bool _consistent(int N_child, int N_pat, int N_mat)
{
	unsigned N_a = N_pat >= 0 ? _transmit(N_pat) : 3u;
	unsigned N_b = N_mat >= 0 ? _transmit(N_mat) : 3u;
	for (int a = 0; a < 2; a++)
		for (int b = 0; b < 2; b++)
			if ((N_a >> a & 1u) && (N_b >> b & 1u) && a + b == N_child)
				return true;
	return false;
}

} // namespace

void tallyMendel(cIO* Cp_IO, cFamStrAnalysis& C_fam, xMendelTally& X)
{
	X.Xm_fam.clear();
	X.Xa_samp.assign(Cp_IO->N_sample, xMendelCount());
	X.Xa_vrt.assign(Cp_IO->N_vrt, xMendelCount());
	std::vector<unsigned> Na_auto;
	for (unsigned v = 0; v < Cp_IO->N_vrt; v++)
		if (getChrAuto(Cp_IO->Xa_vrt[v].chr) > 0)
			Na_auto.push_back(v);

	for (auto& X_it : C_fam.getNucFamData()) {
		xNucFamily& X_nuc = X_it.second;
		int N_pat = X_nuc.Xp_pat ? X_nuc.Xp_pat->N_idx : -1;
		int N_mat = X_nuc.Xp_mat ? X_nuc.Xp_mat->N_idx : -1;
		if (N_pat < 0 && N_mat < 0)
			continue;
		for (xSample* Xp_child : X_nuc.Xa_childs) {
			int N_child = Xp_child->N_idx;
			if (N_child < 0)
				continue;
			xMendelCount& X_fam = X.Xm_fam[Xp_child->S_FID];
			const signed char* Na_c = Cp_IO->Na_data[N_child];
			const signed char* Na_p = N_pat >= 0 ? Cp_IO->Na_data[N_pat] : nullptr;
			const signed char* Na_m = N_mat >= 0 ? Cp_IO->Na_data[N_mat] : nullptr;
			for (unsigned v : Na_auto) {
				int N_gc = Na_c[v];
				int N_gp = Na_p ? Na_p[v] : -9;
				int N_gm = Na_m ? Na_m[v] : -9;
				if (N_gc < 0 || (N_gp < 0 && N_gm < 0))
					continue;
				uint64_t N_e = _consistent(N_gc, N_gp, N_gm) ? 0 : 1;
				X_fam.N_check++;
				X_fam.N_err += N_e;
				X.Xa_vrt[v].N_check++;
				X.Xa_vrt[v].N_err += N_e;
				X.Xa_samp[(size_t)N_child].N_check++;
				X.Xa_samp[(size_t)N_child].N_err += N_e;
				if (N_gp >= 0) {
					X.Xa_samp[(size_t)N_pat].N_check++;
					X.Xa_samp[(size_t)N_pat].N_err += N_e;
				}
				if (N_gm >= 0) {
					X.Xa_samp[(size_t)N_mat].N_check++;
					X.Xa_samp[(size_t)N_mat].N_err += N_e;
				}
			}
		}
	}
}

void tallyMendelFamilies(cIO* Cp_IO, xMendelTally& X_tally)
{
	cFamStrAnalysis C_fam(Cp_IO);
	C_fam.run();
	tallyMendel(Cp_IO, C_fam, X_tally);
}

} // namespace TORVEL
