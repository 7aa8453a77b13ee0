// Family blocks of a relationship matrix, conditional variances and the
// dataset's imputation hook.
#include "dataset/io_famblk.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "dataset/io_dist.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/worker.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrix_inv.h"
#include "utils/linalg/matrix_kernels.h"
#include "utils/linalg/matrix_rows.h"
#include "utils/linalg/matrix_util.h"
#include "core/memmgr.h"

namespace TORVEL {

namespace {

// Full n x n rows, released on scope exit.
struct xRows {
	// Works on sample relationship matrices in three ways: conditional variances of each sample
	// given all the others, assembly of one matrix from per-family blocks, and the block-diagonal
	// inverse of the dataset's relationship matrix by family. getCondVar first checks that each
	// family block can be inverted, then computes one variance per sample. It does this serially,
	// alongside a pairwise matrix, or on worker threads through thrGetCondVar and
	// forAllSample_anaXthr, with all paths sharing one xCondVarShared record. Results are indexed
	// by each sample's data index, not by its list position.
	double** Ra = nullptr;
	unsigned N = 0;
	xRows(double** Ra_inp, unsigned N_inp) : Ra(Ra_inp), N(N_inp) {}
	~xRows() { deallocMatrix(Ra, N, (void*)1); }
	xRows(const xRows&) = delete;
	xRows& operator=(const xRows&) = delete;
};

// r_i' (R without i)^-1 r_i for the full n x n R; NaN when the reduced
// matrix cannot be inverted.
double _quadForm(double** Ra_full, unsigned N, unsigned i)
{
	// With one sample or none there is nothing to condition on, so the form is zero and the
	// conditional variance equals R_ii.
	if (N < 2)
		return 0.0;
	// X_sub frees the reduced N-1 square matrix on return; the row vector and the inverse are
	// freed by hand below.
	xRows X_sub(sseSubremMatrix(Ra_full, N, i), N - 1);
	double* Ra_r = sseRowMatrix(Ra_full, N, i, i);
	double** Ra_inv = invSymMat(X_sub.Ra, N - 1, 0);
	double R_q = KALDEN_NAN;
	// A failed inversion leaves R_q as NaN, which every caller turns into a halt.
	if (Ra_inv)
		R_q = sseVpSpV(Ra_r, Ra_inv, N - 1);
	deallocMatrix(Ra_inv, N - 1, (void*)1);
	free(Ra_r);
	return R_q;
}

// Size check shared by both conditional-variance forms; the data index of
// every sample must address a row of R.
void _checkCondVarInput(const char* S_func, const std::vector<xSample*>& Xa_samples,
	const cSymMatrix& M_rel)
{
	if (M_rel.row() != Xa_samples.size())
		__halt(S_func, "Sample size[%d] and corr matrix[%d] is unmatch", (int)Xa_samples.size(),
			(int)M_rel.row());
	// Example: with a 3 x 3 matrix, data indices 0 to 2 pass and index 3 halts.
	for (const xSample* Xp : Xa_samples)
		if (Xp->N_idx < 0 || (unsigned)Xp->N_idx >= M_rel.row())
			__halt(S_func, "Sample [%s::%s] has no row [%d] in the corr matrix[%d]",
				Xp->S_FID.c_str(), Xp->S_IID.c_str(), Xp->N_idx, (int)M_rel.row());
}

// The conditional variance of the sample at list position N_pos into its
// entry; a failed inversion is recorded for the calling thread to report.
void _condVarOne(xCondVarShared& X, unsigned N_pos)
{
	unsigned i = (unsigned)(*X.Xa_samples)[N_pos]->N_idx;
	double R_q = _quadForm(X.Ra_full, X.N_size, i);
	if (std::isnan(R_q)) {
		// Zero means no failure yet. The exchange stores position plus one only for the first
		// failing sample, so later failures in other threads cannot overwrite it, and position 0
		// stays distinct from none.
		int N_none = 0;
		X.N_failed.compare_exchange_strong(N_none, (int)N_pos + 1);
	}
	// The value is written even when R_q is NaN, at the sample's data index i rather than its list
	// position.
	X.Ra_result[i] = X.Ra_full[i][i] - R_q;
}

} // namespace

int thrGetCondVar(int, void* Vp_shared, void* Vp_slot, void*)
{
	xCondVarShared* Xp = (xCondVarShared*)Vp_shared;
	unsigned N_pos = *(unsigned*)Vp_slot;
	// Slot positions past the list length are skipped.
	if (N_pos < Xp->Xa_samples->size())
		_condVarOne(*Xp, N_pos);
	return 0;
}

double* getCondVar(cIO* Cp_IO, std::vector<xSample*>& Xa_samples, cSymMatrix& M_rel,
	double*** Rp_out)
{
	const char* S_func = "getCondVar";
	_checkCondVarInput(S_func, Xa_samples, M_rel);
	unsigned N = M_rel.row();

	// Every family's block must be invertible
	std::map<std::string, std::vector<int> > Xm_fam;
	for (xSample* Xp : Xa_samples)
		Xm_fam[Xp->S_FID].push_back(Xp->N_idx);
	for (auto& X_it : Xm_fam) {
		xRows X_blk(sseSsubset(M_rel.get(), N, X_it.second, MATSTORE_LOWER),
			(unsigned)X_it.second.size());
		cSymMatrix M_blk(X_blk.Ra, X_blk.N, 1);
		std::unique_ptr<cSymMatrix> Cp_inv(M_blk.invOnly());
		// A null or empty inverse halts before any per-sample work starts.
		if (!Cp_inv || Cp_inv->row() == 0)
			__halt(S_func, "Failed to get an inverse of sample relatedness for FID [%s]",
				X_it.first.c_str());
	}

	// The packed symmetric matrix is expanded to full N x N rows, which _quadForm needs; X_full
	// frees them.
	xRows X_full(sseSym2Mat(M_rel.get(), N), N);
	// At least one element is allocated, so an empty matrix still returns a buffer.
	double* Ra_result = _sseEmptyVec(N ? N : 1);
	xCondVarShared X_shared;
	X_shared.Cp_IO = Cp_IO;
	X_shared.Xa_samples = &Xa_samples;
	X_shared.Ra_full = X_full.Ra;
	X_shared.N_size = N;
	X_shared.Ra_result = Ra_result;
	X_shared.N_failed = 0;

	if (Rp_out) {
		// Row i of this matrix holds, for every other sample j, R_jj - R_ij^2 / R_ii, the variance
		// of j given i alone, with NaN on the diagonal. Example: R_jj = 1, R_ij = 0.5 and R_ii = 1
		// give 0.75.
		double** Ra_out = _sseEmptyMatrix(N, N);
		for (unsigned p = 0; p < Xa_samples.size(); p++) {
			unsigned i = (unsigned)Xa_samples[p]->N_idx;
			_condVarOne(X_shared, p);
			double R_ii = X_full.Ra[i][i];
			for (unsigned j = 0; j < N; j++)
				Ra_out[i][j] = j == i ? KALDEN_NAN :
					X_full.Ra[j][j] - X_full.Ra[i][j] * X_full.Ra[i][j] / R_ii;
			__notice(0, S_func, "%d samples processed...\r", (int)p + 1);
		}
		*Rp_out = Ra_out;
	} else if (OPTION()->N_thread < 2 || WORKER()->getThreadCount() < 1 || !Cp_IO ||
		Cp_IO->N_sample != Xa_samples.size()) {
		for (unsigned p = 0; p < Xa_samples.size(); p++) {
			_condVarOne(X_shared, p);
			__notice(0, S_func, "%d samples processed...\r", (int)p + 1);
		}
	} else
		WORKER()->run(thrGetCondVar, forAllSample_anaXthr, &X_shared, nullptr,
			sizeof(unsigned));

	int N_failed = X_shared.N_failed.load();
	if (N_failed) {
		// N_failed holds the position plus one, hence the minus one.
		const xSample* Xp = Xa_samples[(size_t)N_failed - 1];
		free(Ra_result);
		if (Rp_out) {
			deallocMatrix(*Rp_out, N, (void*)1);
			*Rp_out = nullptr;
		}
		__halt(S_func, "Failed to get an inverse of sample relatedness without sample [%s::%s]",
			Xp->S_FID.c_str(), Xp->S_IID.c_str());
	}
	return Ra_result;
}

double* getCondVar2(std::vector<xSample*>& Xa_samples, cSymMatrix& M_rel)
{
	const char* S_func = "getCondVar2";
	_checkCondVarInput(S_func, Xa_samples, M_rel);
	unsigned N = M_rel.row();
	xRows X_full(sseSym2Mat(M_rel.get(), N), N);
	double* Ra_result = _sseEmptyVec(N ? N : 1);
	for (unsigned p = 0; p < Xa_samples.size(); p++) {
		unsigned i = (unsigned)Xa_samples[p]->N_idx;
		// Unlike getCondVar, this stores the quadratic form itself rather than R_ii minus it,
		// checks no family block and always runs serially.
		double R_q = _quadForm(X_full.Ra, N, i);
		if (std::isnan(R_q)) {
			free(Ra_result);
			__halt(S_func, "Failed to get an inverse of sample relatedness without sample "
				"[%s::%s]", Xa_samples[p]->S_FID.c_str(), Xa_samples[p]->S_IID.c_str());
		}
		Ra_result[i] = R_q;
		__notice(0, S_func, "%d samples processed...\r", (int)p + 1);
	}
	return Ra_result;
}

double** buildMatrix(std::map<std::string, double**>& Xm_blocks,
	std::map<std::string, std::vector<int> >& Xm_members, unsigned N_exclude,
	double** Rp_column)
{
	const char* S_func = "buildMatrix";
	size_t N_m = 0;
	for (auto& X_it : Xm_members)
		N_m += X_it.second.size();
	// An index with all bits set means no exclusion.
	bool B_excl = N_exclude != (unsigned)-1;
	if (B_excl && N_exclude >= N_m)
		__halt(S_func, "Excluded index [%u] is not a member index (%u members)", N_exclude,
			(unsigned)N_m);
	// Every index once, inside the order
	std::vector<char> Ba_seen(N_m, 0);
	for (auto& X_it : Xm_members) {
		// Every family needs an entry in the block map; a null block is allowed only when the
		// family has no members.
		if (!Xm_blocks.count(X_it.first) || (!X_it.second.empty() && !Xm_blocks[X_it.first]))
			__halt(S_func, "Family [%s] has members but no block", X_it.first.c_str());
		for (int N_idx : X_it.second) {
			// With N_m indices in [0, N_m) and none repeated, every index from 0 to N_m-1 appears
			// exactly once across the families.
			if (N_idx < 0 || (size_t)N_idx >= N_m || Ba_seen[(size_t)N_idx])
				__halt(S_func, "Member index [%d] of family [%s] is out of range or repeated",
					N_idx, X_it.first.c_str());
			Ba_seen[(size_t)N_idx] = 1;
		}
	}

	unsigned N_ord = (unsigned)(B_excl ? N_m - 1 : N_m);
	// The result is lower triangular, of order N_m, or N_m - 1 with the excluded index removed;
	// pairs from different families keep their allocated values.
	double** Ra_res = _sseEmptySymMat(N_ord);
	double* Ra_col = B_excl ? _sseEmptyVec(N_ord ? N_ord : 1) : nullptr;
	// Position of an index after the exclusion
	auto X_pos = [&](unsigned N_i) { return B_excl && N_i > N_exclude ? N_i - 1 : N_i; };
	for (auto& X_it : Xm_members) {
		const std::vector<int>& Na = X_it.second;
		double** Ra_blk = Xm_blocks[X_it.first];
		// Block entries are read from the lower triangle, in the order of each family's member
		// list.
		for (size_t a = 0; a < Na.size(); a++)
			for (size_t b = 0; b <= a; b++) {
				double R_v = Ra_blk[a][b];
				unsigned N_a = (unsigned)Na[a], N_b = (unsigned)Na[b];
				// A pair touching the excluded index fills the column vector at the partner's
				// shifted position, and the excluded diagonal is dropped. Example: with N_m = 4
				// and index 1 excluded, pair (3,1) is stored at Ra_col[2].
				if (B_excl && (N_a == N_exclude || N_b == N_exclude)) {
					if (N_a != N_b)
						Ra_col[X_pos(N_a == N_exclude ? N_b : N_a)] = R_v;
					continue;
				}
				unsigned N_r = X_pos(N_a), N_c = X_pos(N_b);
				// Member lists need not be ascending, so the pair is swapped to keep writes below
				// the diagonal.
				if (N_r < N_c)
					std::swap(N_r, N_c);
				Ra_res[N_r][N_c] = R_v;
			}
	}
	if (Rp_column)
		*Rp_column = Ra_col;
	else
		free(Ra_col);
	return Ra_res;
}

double** cIO::getFamInv(const char* Ba_mask, double** Ra_rel, char N_skip)
{
	const char* S_func = "getFamInv";
	// Position of each kept sample: its data index less the excluded ones
	// before it
	std::vector<int> Na_pos(N_sample, -1);
	unsigned N = 0;
	// Example: with five samples and the third skipped, the positions are 0, 1, -1, 2, 3 and N =
	// 4.
	for (unsigned i = 0; i < N_sample; i++)
		if (!Ba_mask || Ba_mask[i] != N_skip)
			Na_pos[i] = (int)N++;

	std::map<std::string, std::vector<unsigned> > Xm_members;
	for (unsigned i = 0; i < N_sample; i++)
		if (Na_pos[i] >= 0)
			Xm_members[Xa_sample[i]->S_FID].push_back(i);

	double** Ra_res = _sseEmptyMatrix(N, N);
	// Families are visited in Xm_family order. A family with no kept member is skipped, and a kept
	// sample whose family is absent from Xm_family is never written.
	for (auto& X_fam : Xm_family) {
		auto X_it = Xm_members.find(X_fam.first);
		if (X_it == Xm_members.end())
			continue;
		const std::vector<unsigned>& Na = X_it->second;
		unsigned N_k = (unsigned)Na.size();
		cSymMatrix M_blk(N_k, (char)0);
		double** Ra_blk = M_blk.get();
		// Members were gathered in ascending data index, so a >= b also means Na[a] >= Na[b], and
		// the block reads the lower triangle of Ra_rel.
		for (unsigned a = 0; a < N_k; a++)
			for (unsigned b = 0; b <= a; b++)
				Ra_blk[a][b] = Ra_rel[Na[a]][Na[b]];
		std::unique_ptr<cSymMatrix> Cp_inv(M_blk.inv());
		// The inverse must keep the block's order; otherwise the result is freed before the halt.
		if (!Cp_inv || Cp_inv->row() != N_k) {
			deallocMatrix(Ra_res, N, (void*)1);
			__halt(S_func, "Failed to get an inverse of sample relatedness for FID [%s]",
				X_fam.first.c_str());
		}
		double** Ra_inv = Cp_inv->get();
		for (unsigned a = 0; a < N_k; a++)
			for (unsigned b = 0; b <= a; b++) {
				unsigned N_pa = (unsigned)Na_pos[Na[a]], N_pb = (unsigned)Na_pos[Na[b]];
				// Both triangles are written, so the result is a full symmetric N x N matrix,
				// block diagonal by family, with cross-family entries left as allocated.
				Ra_res[N_pa][N_pb] = Ra_res[N_pb][N_pa] = Ra_inv[a][b];
			}
	}
	return Ra_res;
}

} // namespace TORVEL
