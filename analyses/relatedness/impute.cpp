/*
 * Fills missing genotypes, marked -9, in a matrix of doubles with one row per variant and one
 * column per sample. Each value is an expected allele dosage, taken either from the variant's
 * allele frequency or from the sample relatedness matrix. The base constructor copies the dataset
 * into this matrix. imputeDataset uses the frequency method when every sample is a founder and the
 * relatedness method otherwise. It stores the result in the dataset's Cp_impute, deleting any
 * previous one, then runs impute(). exportImputed and getImputeGeno read that matrix afterwards.
 */
#include "analyses/relatedness/impute.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "analyses/relatedness/corr.h"
#include "analyses/relatedness/pddt.h"
#include "core/common.h"
#include "dataset/io_dist.h"
#include "core/errtable.h"
#include "core/option.h"
#include "core/worker.h"
#include "utils/genet.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrix_export.h"
#include "core/memmgr.h"
#include "utils/linalg/vector.h"
#include "utils/linalg/lapack.h"

namespace TORVEL {

namespace {

// The relatedness of samples a and b read from the lower triangle.
inline double _rel(double** Ra_K, unsigned N_a, unsigned N_b)
{
	// Only cells with row >= column are read, so the matrix needs just its lower triangle; for
	// example, _rel(K, 2, 5) reads K[5][2].
	return N_a >= N_b ? Ra_K[N_a][N_b] : Ra_K[N_b][N_a];
}

} // namespace

/*
 * cImpute
 */

cImpute::cImpute(cIO* Cp_inpIO, char B_useData)
	: Cp_IO(Cp_inpIO), B_fromStdData(B_useData), N_rows(Cp_inpIO->N_vrt)
{
	unsigned N_vrt = Cp_IO->N_vrt, N_samp = Cp_IO->N_sample;
	// The dataset is stored sample by variant, so every copy below transposes it into variant
	// rows.
	Ra_impData = _sseMatrix(N_vrt, N_samp);
	if (B_useData) {
		float** Ra_std = Cp_IO->getData();
		for (unsigned v = 0; v < N_vrt; v++)
			for (unsigned s = 0; s < N_samp; s++)
				Ra_impData[v][s] = (double)Ra_std[s][v];
	} else {
		signed char** Na_data = Cp_IO->Na_data;
		for (unsigned v = 0; v < N_vrt; v++)
			for (unsigned s = 0; s < N_samp; s++)
				Ra_impData[v][s] = Na_data[s][v] == -9 ? -9.0 : (double)Na_data[s][v];
	}
}

cImpute::~cImpute()
{
	// Freed with N_rows, the variant count captured at construction.
	deallocMatrix(Ra_impData, N_rows, (void*)1);
}

/*
 * Frequency method
 */

cMAFimpute::cMAFimpute(cIO* Cp_inpIO) : cImpute(Cp_inpIO, 0) {}

void cMAFimpute::impute()
{
	const char* S_func = "cMAFimpute::impute";
	_xMaf* Xa_maf = Cp_IO->getMAF();
	unsigned N_vrt = Cp_IO->N_vrt, N_samp = Cp_IO->N_sample;
	for (unsigned v = 0; v < N_vrt; v++) {
		const char* S_chr = getChrName2(Cp_IO->Xa_vrt[v].chr);
		char B_x = !strcmp(S_chr, "X");
		char B_y = S_chr[0] == 'Y';
		double R_p = Xa_maf[v].R_maf;
		double* Ra_row = Ra_impData[v];
		for (unsigned s = 0; s < N_samp; s++) {
			// Observed values are kept; only cells still holding the -9.0 marker are filled.
			if (Ra_row[s] != -9.0)
				continue;
			int N_sex = Cp_IO->Xa_sample[s]->N_sex;
			// The dosage is the number of allele copies times the frequency: 2p on autosomes; on
			// X, p for males, 2p for females and 0 for unknown sex; on Y, p for males and 0
			// otherwise. For example, a female on X with p = 0.1 gets 0.2.
			double R_copies = 2.0;
			if (B_x)
				R_copies = N_sex == 1 ? 1.0 : (N_sex == 2 ? 2.0 : 0.0);
			else if (B_y)
				R_copies = N_sex == 1 ? 1.0 : 0.0;
			Ra_row[s] = R_copies * R_p;
		}
		__notice(0, S_func, "%d/%d variants imputed\r", (int)v, (int)N_vrt);
	}
	__notice(0, S_func, "%d/%d variants imputed\n", (int)N_vrt, (int)N_vrt);
}

/*
 * Relatedness method
 */

cCorImpute::cCorImpute(cIO* Cp_inpIO, double** Ra_rel) : cImpute(Cp_inpIO, 0)
{
	M_rel.init(Ra_rel, Cp_inpIO->N_sample, 0, 1, 0.0);
}

// Fills the missing cells of one variant with the conditional mean 2p + K_mo K_oo^-1 (y_o - 2p),
// where m are missing and o observed samples. Returns 1 when the variant had missing cells, else
// 0. Ba_miss is caller-owned scratch of N_sample entries, rewritten here.
char cCorImpute::_imputeVariant(unsigned N_v, const _xMaf* Xa_maf, char* Ba_miss)
{
	const char* S_func = "cCorImpute::_imputeVariant";
	unsigned N_samp = Cp_IO->N_sample;
	double* Ra_row = Ra_impData[N_v];
	double** Ra_K = M_rel.get();
	unsigned N_miss = 0, N_obs = 0;
	for (unsigned s = 0; s < N_samp; s++) {
		Ba_miss[s] = Ra_row[s] == -9.0 ? 1 : 0;
		if (Ba_miss[s])
			N_miss++;
		else
			N_obs++;
	}
	if (!N_miss)
		return 0;
	double R_2p = 2.0 * Xa_maf[N_v].R_maf;

	// Without any observed genotype the expectation is the prior mean
	if (!N_obs) {
		for (unsigned s = 0; s < N_samp; s++)
			Ra_row[s] = std::fabs(R_2p) < 1e-10 ? 0.0 : R_2p;
		return 1;
	}

	std::vector<unsigned> Na_miss, Na_obs;
	Na_miss.reserve(N_miss);
	Na_obs.reserve(N_obs);
	for (unsigned s = 0; s < N_samp; s++)
		(Ba_miss[s] ? Na_miss : Na_obs).push_back(s);

	cVector V_y(N_obs);
	double* Ra_y = V_y.get();
	for (unsigned o = 0; o < N_obs; o++)
		Ra_y[o] = Ra_row[Na_obs[o]];
	// Centres the observed genotypes on their expectation 2p.
	V_y -= R_2p;

	cStdMatrix M_mo(N_miss, N_obs);
	for (unsigned r = 0; r < N_miss; r++) {
		double* Ra_m = M_mo[r];
		for (unsigned o = 0; o < N_obs; o++)
			Ra_m[o] = _rel(Ra_K, Na_miss[r], Na_obs[o]);
	}

	std::unique_ptr<cSymMatrix> Cp_inv;
	// With the kinship option the inverse comes from getFamInv for the current missing mask;
	// otherwise K_oo is built from the lower triangle and inverted through LAPACK.
	if (OPTION()->B_kinship) {
		double** Ra_finv = Cp_IO->getFamInv(Ba_miss, Ra_K, 1);
		Cp_inv.reset(new cSymMatrix(Ra_finv, N_obs, (char)0));
	} else {
		cSymMatrix M_oo(N_obs, (char)0);
		double** Ra_oo = M_oo.get();
		for (unsigned a = 0; a < N_obs; a++)
			for (unsigned b = 0; b <= a; b++)
				Ra_oo[a][b] = _rel(Ra_K, Na_obs[a], Na_obs[b]);
		xLapackScope X_lapack;
		Cp_inv.reset(M_oo.inv());
	}
	// Halts when no inverse was produced or its size does not match the observed count.
	if (!Cp_inv || Cp_inv->row() != N_obs)
		__halt(S_func, "STOP2");
	// After this, M_mo holds K_mo K_oo^-1; its product with the centred y plus 2p gives the
	// missing dosages.
	M_mo *= *Cp_inv;
	if (M_mo.row() != N_miss || M_mo.col() != N_obs)
		__halt(S_func, "STOP3");
	cVector V_x = M_mo * V_y;
	if (V_x.size() != N_miss)
		__halt(S_func, "STOP");
	V_x += R_2p;
	const double* Ra_x = V_x.get();
	for (unsigned r = 0; r < N_miss; r++)
		Ra_row[Na_miss[r]] = std::fabs(Ra_x[r]) < 1e-10 ? 0.0 : Ra_x[r];
	return 1;
}

int doCorImpute(int N_idxThread, void* Vp_shared, void* Vp_slot, void* /*Vp_result*/)
{
	const char* S_func = "doCorImpute";
	xCorImputeShared* Xp = (xCorImputeShared*)Vp_shared;
	xRangeSlot* Xp_slot = (xRangeSlot*)Vp_slot;
	unsigned N_vrt = Xp->Cp_IO->N_vrt;
	// One scratch mask per thread, with at least one entry so data() is usable when there are no
	// samples.
	std::vector<char> Ba_miss(Xp->Cp_IO->N_sample ? Xp->Cp_IO->N_sample : 1);
	for (unsigned v = Xp_slot->N_start; v < Xp_slot->N_end; v++) {
		// Each thread writes only the rows of its own variant range. Per-thread counters are
		// relaxed, and thread 0 sums them every tenth variant, so the progress count is
		// approximate.
		if (Xp->Cp_imp->_imputeVariant(v, Xp->Xa_maf, Ba_miss.data()))
			Xp->Na_done[N_idxThread].fetch_add(1, std::memory_order_relaxed);
		if (N_idxThread == 0 && (v % 10) == 0) {
			unsigned N_sum = 0;
			for (int t = 0; t < Xp->N_thread; t++)
				N_sum += Xp->Na_done[t].load(std::memory_order_relaxed);
			__notice(0, S_func, "%d/%d variants processed...\r", (int)N_sum, (int)N_vrt);
		}
	}
	return 0;
}

void cCorImpute::impute()
{
	const char* S_func = "cCorImpute::impute";
	_xMaf* Xa_maf = Cp_IO->getMAF();
	unsigned N_vrt = Cp_IO->N_vrt, N_samp = Cp_IO->N_sample;
	int N_thread = OPTION()->N_thread;
	int N_pool = WORKER()->getThreadCount();
	// Runs serially when one thread is configured or the pool has fewer than two.
	if (N_thread <= 1 || N_pool < 2) {
		std::vector<char> Ba_miss(N_samp ? N_samp : 1);
		for (unsigned v = 0; v < N_vrt; v++)
			if (_imputeVariant(v, Xa_maf, Ba_miss.data()))
				__notice(0, S_func, "%d/%d variants imputed\r", (int)v, (int)N_vrt);
	} else {
		std::unique_ptr<std::atomic<unsigned>[]> Na_done(new std::atomic<unsigned>[N_pool]);
		for (int t = 0; t < N_pool; t++)
			Na_done[t].store(0);
		xCorImputeShared X_shared = { Cp_IO, this, Xa_maf, Na_done.get(), N_pool };
		WORKER()->run(doCorImpute, forVariant_equal, &X_shared, nullptr, sizeof(xRangeSlot));
	}
	// When built from standardised data, the observed cells are overwritten with the raw genotype
	// bytes.
	if (B_fromStdData) {
		signed char** Na_data = Cp_IO->Na_data;
		for (unsigned v = 0; v < N_vrt; v++)
			for (unsigned s = 0; s < N_samp; s++)
				if (Na_data[s][v] != -9)
					Ra_impData[v][s] = (double)Na_data[s][v];
	}
	__notice(0, S_func, "%d/%d variants imputed\n", (int)N_vrt, (int)N_vrt);
}

/*
 * Dataset entry points
 */

cImpute* imputeDataset(cIO* Cp_IO, cAnalysis* Cp_rel)
{
	const char* S_func = "imputeDataset";
	delete Cp_IO->Cp_impute;
	Cp_IO->Cp_impute = nullptr;
	cImpute* Cp_imp = nullptr;
	// With no non-founders there is no family structure to use, so frequency imputation is chosen.
	if (Cp_IO->N_sample == Cp_IO->N_founder) {
		__notice(0, S_func, "Impute with minor allele frequency\n");
		Cp_imp = new cMAFimpute(Cp_IO);
	} else {
		__notice(0, S_func, "Impute with family structure\n");
		double** Ra_rel = nullptr;
		// The relatedness matrix comes from a pedigree kinship or correlation analysis; any other
		// analysis, or a null matrix, halts.
		if (cPDDTAnalysis* Cp_pddt = dynamic_cast<cPDDTAnalysis*>(Cp_rel))
			Ra_rel = Cp_pddt->Ra_kinship;
		else if (cCorrAnalysis* Cp_corr = dynamic_cast<cCorrAnalysis*>(Cp_rel))
			Ra_rel = Cp_corr->getCorr();
		if (!Ra_rel)
			__halt(S_func, "SYSERR: Sample relatedness matrix required priorly!");
		Cp_imp = new cCorImpute(Cp_IO, Ra_rel);
	}
	Cp_IO->Cp_impute = Cp_imp;
	Cp_imp->impute();
	return Cp_imp;
}

void exportImputed(cIO* Cp_IO)
{
	const char* S_func = "exportImputed";
	if (!Cp_IO->Cp_impute)
		__halt(S_func, "SYSERR: Imputation requested to export, but not performed!");
	__notice(0, S_func, "Imputed dataset is exported to [%s.imputed.dosage]\n",
		OPTION()->S_out);
	exportMatrix("imputed.dosage", Cp_IO->Cp_impute->Ra_impData, Cp_IO->N_vrt,
		Cp_IO->N_sample);
}

// A member of the dataset, defined here with the imputation that owns the
// matrix it returns.
double** cIO::getImputeGeno()
{
	// Null until imputeDataset has run.
	return Cp_impute ? Cp_impute->Ra_impData : nullptr;
}

} // namespace TORVEL
