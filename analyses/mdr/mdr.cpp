// MDR analysis: option checks, complete samples and phenotype, fold buffers,
// permutations, the exhaustive search on the pool and the fold and
// consistency tables.
#include "analyses/mdr/mdr.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <random>
#include <string>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/worker.h"
#include "core/exporter.h"
#include "utils/comb.h"
#include "utils/rand.h"
#include "utils/util.h"

namespace TORVEL {

// Tag of the permutation streams, so that they differ from every other
// stream keyed by the same numbers.
static const uint32_t N_MDR_PERM_TAG = 0x4d445250u;

namespace {
std::atomic<bool> B_smallHere{ true };
} // namespace

void mdrSmallHere(bool B_use)
{
	B_smallHere = B_use;
}

uint64_t mdrCombinationCount(uint64_t N_V, uint64_t N_k)
{
	if (N_k > N_V)
		return 0;
	uint64_t N_f = std::min(N_k, N_V - N_k);
	// r = C(V - f + i, i) after step i; every step stays an exact integer
	unsigned __int128 r = 1;
	for (uint64_t i = 1; i <= N_f; i++) {
		r = r * (unsigned __int128)(N_V - N_f + i) / i;
		if (r > (unsigned __int128)UINT64_MAX)
			return UINT64_MAX;
	}
	return (uint64_t)r;
}

std::vector<int> mdrFoldBlock(const std::vector<uint32_t>& Na_pos, unsigned N_fold, unsigned f)
{
	double R_per = (double)Na_pos.size() / (double)N_fold;
	size_t N_from = (size_t)std::floor((double)f * R_per + 0.5);
	size_t N_to = (size_t)std::floor((double)(f + 1) * R_per + 0.5);
	N_to = std::min(N_to, Na_pos.size());
	std::vector<int> Na;
	for (size_t i = N_from; i < N_to; i++)
		Na.push_back((int)Na_pos[i]);
	return Na;
}

void mdrPermute(const double* Ra_pheno, unsigned N, uint32_t N_base, uint32_t b, double* Ra_out)
{
	std::seed_seq X_seq{ N_MDR_PERM_TAG, N_base, b };
	std::mt19937 X_gen(X_seq);
	std::copy(Ra_pheno, Ra_pheno + N, Ra_out);
	for (unsigned j = 0; j + 1 < N; j++) {
		unsigned k = j + (unsigned)(X_gen() % (N - j));
		std::swap(Ra_out[j], Ra_out[k]);
	}
}

// Bytes of memory of the machine; 0 when unknown.
static uint64_t _physicalMemory()
{
	long N_pages = sysconf(_SC_PHYS_PAGES);
	long N_page = sysconf(_SC_PAGESIZE);
	if (N_pages <= 0 || N_page <= 0)
		return 0;
	return (uint64_t)N_pages * (uint64_t)N_page;
}

cMdrAnalysis::cMdrAnalysis(cIO* Cp_inpIO, cSetManagerAnalysis* Cp_inpAnaSM, char B_inpGeneLevel)
	: cAnalysis(Cp_inpIO), B_geneLevel(B_inpGeneLevel), Cp_anaSM(Cp_inpAnaSM)
{
	static const char* const S_func = "cMdrAnalysis";
	cOption* O = OPTION();
	cIO* io = Cp_inpIO;

	// 1. Exclusive options
	const bool B_cv = O->isAssigned("cv");
	this->B_cv = B_cv ? 1 : 0;
	const bool B_nperm = O->isAssigned("nperm");
	const bool B_hmdr = O->isAssigned("hmdr");
	const bool B_gmdr = O->isAssigned("gmdr");
	const bool B_fuzzy = O->isAssigned("fuzzymdr");
	if (B_cv && O->isAssigned("loocv"))
		__halt_format(S_func, CANT_EXCL_OPT, "--cv", "--loocv");
	if (B_cv && B_nperm)
		__halt_format(S_func, CANT_EXCL_OPT, "--cv", "--nperm");
	if (B_hmdr && O->N_hmdr == 1 && B_gmdr)
		__halt_format(S_func, CANT_EXCL_OPT, "--hmdr", "--gmdr");
	if (B_hmdr && O->N_hmdr == 1 && B_fuzzy)
		__halt_format(S_func, CANT_EXCL_OPT, "--hmdr", "--fuzzymdr");
	if (B_fuzzy && B_gmdr)
		__halt_format(S_func, CANT_EXCL_OPT, "--fuzzymdr", "--gmdr");

	// 2. The order every later reader sees
	if (!O->isAssigned("order")) {
		O->assign("order");
		O->refreshMember("order");
	}
	N_order = (unsigned)O->N_order;

	// 3. Analysis type
	if (B_fuzzy) {
		if (O->B_mdr == 1)
			__notice(1, S_func, "MDR analysis cannot concurrently performed with Fuzzy MDR "
				"analysis, MDR analysis will not performed\n");
		N_type = MDR_TYPE_FUZZY;
	} else if (B_hmdr) {
		if (!O->isAssigned("top")) {
			O->assign("top");
			O->refreshMember("top");
		}
		// Says what is written: the search of --order still runs and writes
		// its tables unless a prior file replaces it
		if (O->B_mdr == 1) {
			if (O->isAssigned("hmdrprior"))
				__notice(1, S_func, "Hierarchical MDR grows the combinations of [%s] until the "
					"largest has [%d] or more variants (into [%s.hmdr.res]); no MDR search runs\n",
					O->S_hmdrprior, O->N_hmdr, outPrefix());
			else
				__notice(1, S_func, "Hierarchical MDR: the MDR search of order [%d] runs and "
					"writes its table, then its best [%d] combinations are grown until the "
					"largest has [%d] or more variants (into [%s.hmdr.res])\n", (int)N_order,
					O->N_top, O->N_hmdr, outPrefix());
		}
		N_type = MDR_TYPE_HMDR;
	} else
		N_type = B_gmdr ? MDR_TYPE_GMDR : MDR_TYPE_MDR;

	// A combination of --order variants, grown to --hmdr variants, must fit
	// in the dataset (fewer variants used to end in an empty table and a
	// success)
	if (!B_geneLevel) {
		const unsigned N_grow = B_hmdr && O->N_hmdr > 0 ? (unsigned)O->N_hmdr : 0;
		if (N_grow > N_order && io->N_vrt < N_grow)
			__halt(S_func, "--order %u with --hmdr %u needs at least [%u] variants, since "
				"hierarchical MDR grows the combinations to [%u] variants, but the dataset has "
				"[%u]", N_order, N_grow, N_grow, N_grow, io->N_vrt);
		if (io->N_vrt < N_order)
			__halt(S_func, "--order %u needs at least [%u] variants to form a combination, but "
				"the dataset has [%u]", N_order, N_order, io->N_vrt);
	}

	// 4.
	const bool B_top = O->isAssigned("top");
	if (B_cv && !B_top)
		__halt(S_func, "--top should be defined to use --cv in MDR");

	// 5. Gene-level search
	if (B_geneLevel) {
		if (!O->isAssigned("set") && !O->isAssigned("setconsec"))
			__halt_format(S_func, NULL_ESSENTIALOPT, "set");
		__notice(1, S_func, "Gene-level MDR analysis is now performed\n");
	}

	// 6. Complete samples
	unsigned N_complete = 0;
	char* Ba_miss = io->getPheCovMissing(&N_complete);
	Na_sampMap.reserve(N_complete);
	Ra_pheno.reserve(N_complete);

	// 7. Continuous phenotypes need the generalised form
	bool B_cont = (io->N_pheno > 0 && io->Ba_isCont && io->Ba_isCont[0]) ||
		O->isAssigned("blup") || O->B_phenostdize == 1 || N_type == MDR_TYPE_GMDR;
	if (B_cont) {
		delete[] Ba_miss;
		if (!B_gmdr)
			__halt(S_func, "MDR analysis for continuous phenotype requires --gmdr");
		// No option of this program reaches the generalised form
		__halt_format(S_func, SYST_NULL_IMPLEMENT, "GMDR");
	}

	// 8. Case/control entries of the complete samples, in dataset order
	for (unsigned i = 0; i < io->N_sample; i++) {
		if (Ba_miss[i] || io->N_pheno == 0)
			continue;
		double R = io->Ra_pheno[0][i];
		if (R == KALDEN_NA_REAL)
			continue;
		Na_sampMap.push_back(i);
		if (R == 0.0) {
			Ra_pheno.push_back(0.0);
			N_ctrl++;
		} else {
			Ra_pheno.push_back(1.0);
			N_case++;
		}
	}
	N_anaSamp = (uint32_t)Na_sampMap.size();

	// 9.
	delete[] Ba_miss;
	if (!N_case || !N_ctrl)
		__halt(S_func, "Either of # of affected [%d] or unaffected [%d] is zero, cannot proceed!",
			(int)N_case, (int)N_ctrl);

	// 10.
	__notice(1, S_func, "%sMDR is now performed (order %d)\n",
		N_type == MDR_TYPE_GMDR ? "Generalized " : (N_type == MDR_TYPE_FUZZY ? "Fuzzy " : ""),
		(int)N_order);

	// 11. Case and control positions for the folds
	if (B_cv) {
		for (uint32_t s = 0; s < N_anaSamp; s++)
			(Ra_pheno[s] == 1.0 ? Na_casePos : Na_ctrlPos).push_back(s);
		if ((unsigned)O->N_cv > N_case || (unsigned)O->N_cv > N_ctrl)
			__halt(S_func, "# of cross-validation [%d] cannot exceed the number of case[%d] or "
				"control[%d]!", O->N_cv, (int)N_case, (int)N_ctrl);
	}

	// 12. One buffer per fold
	N_fold = B_cv ? (unsigned)O->N_cv : 1;
	uint64_t N_all = 0;
	if (!B_top) {
		N_all = mdrCombinationCount(io->N_vrt, N_order);
		size_t N_bytes = 0;
		uint64_t N_mem = _physicalMemory();
		if (N_all == UINT64_MAX || !cResult::storageBytes(N_all, N_order + 1, &N_bytes))
			__halt(S_func, "The number of combinations of [%u] out of [%u] variants is too "
				"large to keep them all; use --top to keep only the best ones", N_order,
				io->N_vrt);
		if (N_mem && (uint64_t)N_bytes > N_mem)
			__halt(S_func, "Keeping all [%llu] combinations of [%u] out of [%u] variants needs "
				"[%llu] bytes, more than the memory of this machine [%llu bytes]; use --top to "
				"keep only the best ones", (unsigned long long)N_all, N_order, io->N_vrt,
				(unsigned long long)N_bytes, (unsigned long long)N_mem);
	}
	for (unsigned f = 0; f < N_fold; f++) {
		if (B_top)
			Cp_results.emplace_back(new cTopResult((uint64_t)O->N_top, N_order, 1, 0,
				B_nperm ? 0 : 1));
		else
			Cp_results.emplace_back(new cAllResult(N_all, N_order, 1));
	}
}

cMdrAnalysis::~cMdrAnalysis() {}

cResult* cMdrAnalysis::getResult(unsigned f)
{
	if (Cp_results.empty())
		__halt_format("cMdrAnalysis::getResult", SYST_NULL_MDR_RESULT);
	return Cp_results[f].get();
}

void cMdrAnalysis::_fillRecord(_xMdr& X, const xDist* Xp) const
{
	X.N_type = N_type;
	X.B_cv = B_cv;
	X.N_order = N_order;
	X.N_sample = N_anaSamp;
	X.Na_sampMap = Na_sampMap.data();
	X.Na_data = Cp_IO->Na_data;
	X.Ra_pheno = Ra_pheno.data();
	X.Na_varMap = nullptr;
	X.Nv_test1 = Xp ? Xp->Nv_test1 : nullptr;
	X.Nv_test2 = Xp ? Xp->Nv_test2 : nullptr;
	X.Ra_perm = Rp_perm.empty() ? nullptr : Rp_perm.data();
	X.N_perm = (unsigned)Rp_perm.size();
	bool B_bits = Xp && Xp->B_masks && !C_bits.empty();
	X.Cp_bits = B_bits ? &C_bits : nullptr;
	X.Xp_masks = B_bits ? &Xp->X_masks : nullptr;
}

// A slot: the row count, a spare cell, the place of the rows in a buffer
// that keeps every row (or null), then the rows.
namespace {
const unsigned N_slotHead = 4;

size_t _slotBytes(unsigned N_order)
{
	return sizeof(uint32_t) * ((size_t)N_MDR_UNIT * (N_order + 1) + N_slotHead);
}

uint32_t* _slotDest(const uint32_t* Na_slot)
{
	uint32_t* Np;
	memcpy(&Np, Na_slot + 2, sizeof Np);
	return Np;
}
} // namespace

int cMdrAnalysis::thr_mdr(int /*N_idxThread*/, void* Vp_shared, void* Vp_slot, void* /*Vp_result*/)
{
	xDist* Xp = (xDist*)Vp_shared;
	uint32_t* Na_slot = (uint32_t*)Vp_slot;
	uint32_t N_count = Na_slot[0];
	if (!N_count)
		return 0;
	const cMdrAnalysis* Cp = Xp->Cp_ana;
	uint64_t N_cells = _mdrCellCount(Cp->N_order);
	cMdrTables C_tab(N_cells, (Cp->N_type & MDR_TYPE_GMDR) != 0);
	_xMdr X;
	Cp->_fillRecord(X, Xp);
	C_tab.attach(X);
	_mdr(X, N_cells, N_count, Na_slot + N_slotHead);
	// Rows kept in full go to their place from here, not one batch after
	// another on the calling thread
	if (uint32_t* Np_dest = _slotDest(Na_slot))
		memcpy(Np_dest, Na_slot + N_slotHead,
			(size_t)N_count * (Cp->N_order + 1) * sizeof(uint32_t));
	return 0;
}

int cMdrAnalysis::dist_mdr(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* /*Na_waitFlags*/)
{
	xDist* Xp = (xDist*)Vp_shared;
	const unsigned N_order = Xp->Cp_ana->N_order;
	switch (N_cmd) {
	case 0:
		Xp->C_comb.init(N_order, Xp->Cp_ana->Cp_IO->N_vrt);
		return 0;
	case 1: {
		int N_filled = 0;
		for (int t = 0; t < N_thread; t++) {
			uint32_t* Na_slot = (uint32_t*)((char*)Vp_slots + (size_t)t * N_szSlot);
			unsigned N_got = Xp->C_comb.get(N_MDR_UNIT, Na_slot + N_slotHead, N_order + 1);
			Na_slot[0] = N_got;
			// Places in combination order, as update would give them
			uint32_t* Np_dest = Xp->Cp_all && N_got ? Xp->Cp_all->reserve(N_got) : nullptr;
			memcpy(Na_slot + 2, &Np_dest, sizeof Np_dest);
			if (N_got)
				N_filled++;
			if (N_got < N_MDR_UNIT)
				break;
		}
		return N_filled;
	}
	case 5:
		for (int t = 0; t < N_thread; t++) {
			uint32_t* Na_slot = (uint32_t*)((char*)Vp_slots + (size_t)t * N_szSlot);
			if (!Xp->Cp_all)
				Xp->Cp_res->update(Na_slot + N_slotHead, Na_slot[0]);
			if (Xp->Cp_progress)
				Xp->Cp_progress->add(Na_slot[0]);
		}
		return N_thread;
	case 2:
		Xp->C_comb.uninit();
		return 0;
	default:
		__halt("dist_mdr", "Unsupported distFunc command [%d]", N_cmd);
	}
}

namespace {

// The combination c (k entries; K when not 0, the usual orders written
// out) and the next ones in lexicographic order, N_count rows in all: the
// rightmost position below its maximum V - k + g steps up, the later ones
// follow it
template <unsigned K>
void _combinationsOn(uint32_t* c, unsigned N_k, unsigned N_V, unsigned N_count,
	uint32_t* Na_rows, unsigned N_width)
{
	const unsigned k = K ? K : N_k;
	for (unsigned n = 0;;) {
		uint32_t* Np = Na_rows + (size_t)n * N_width;
		for (unsigned j = 0; j < k; j++)
			Np[j] = c[j];
		if (++n == N_count)
			break;
		unsigned g = k - 1;
		while (g > 0 && c[g] >= N_V - k + g)
			g--;
		c[g]++;
		for (unsigned h = g + 1; h < k; h++)
			c[h] = c[g] + (h - g);
	}
}

} // namespace

void mdrCombinationsAt(uint64_t N_rank, unsigned N_V, unsigned N_k, unsigned N_count,
	uint32_t* Na_rows, unsigned N_width)
{
	if (!N_k || !N_count)
		return;
	// The combination of the rank, position by position: of the
	// combinations whose first positions are those chosen so far, C(V - v,
	// m + 1) have position i at v or beyond (m positions follow it), so
	// position i is the largest v at which at least all but the rank's
	// first r of them remain
	std::vector<uint32_t> Na_c(N_k);
	uint64_t r = N_rank;
	unsigned N_from = 0;
	for (unsigned i = 0; i < N_k; i++) {
		const unsigned m = N_k - i - 1;
		const uint64_t N_all = mdrCombinationCount(N_V - N_from, m + 1);
		const uint64_t N_need = N_all - r;
		unsigned lo = N_from, hi = N_V - m - 1;
		while (lo < hi) {
			unsigned mid = lo + (hi - lo + 1) / 2;
			if (mdrCombinationCount(N_V - mid, m + 1) >= N_need)
				lo = mid;
			else
				hi = mid - 1;
		}
		r -= N_all - mdrCombinationCount(N_V - lo, m + 1);
		Na_c[i] = lo;
		N_from = lo + 1;
	}
	switch (N_k) {
	case 1: _combinationsOn<1>(Na_c.data(), N_k, N_V, N_count, Na_rows, N_width); break;
	case 2: _combinationsOn<2>(Na_c.data(), N_k, N_V, N_count, Na_rows, N_width); break;
	case 3: _combinationsOn<3>(Na_c.data(), N_k, N_V, N_count, Na_rows, N_width); break;
	case 4: _combinationsOn<4>(Na_c.data(), N_k, N_V, N_count, Na_rows, N_width); break;
	default: _combinationsOn<0>(Na_c.data(), N_k, N_V, N_count, Na_rows, N_width); break;
	}
}

unsigned mdrUnitSize(uint64_t N_left, unsigned N_thread)
{
	// An eighth of each thread's share of what is left: early units are
	// large, the last ones small enough that no thread waits long for
	// another to end its unit.
	uint64_t N_share = N_left / ((uint64_t)(N_thread ? N_thread : 1) * 8);
	if (N_share < N_MDR_MINUNIT)
		N_share = N_MDR_MINUNIT;
	return N_share > N_MDR_UNIT ? N_MDR_UNIT : (unsigned)N_share;
}

int cMdrAnalysis::thr_mdrLoop(int N_idxThread, void* Vp_shared, void*, void*)
{
	xDist* Xp = (xDist*)Vp_shared;
	const cMdrAnalysis* Cp = Xp->Cp_ana;
	const unsigned N_width = Cp->N_order + 1;
	uint64_t N_cells = _mdrCellCount(Cp->N_order);
	cMdrTables C_tab(N_cells, (Cp->N_type & MDR_TYPE_GMDR) != 0);
	uint32_t* Na_own = Xp->Na_thrRows.get() + (size_t)N_idxThread * N_MDR_UNIT * N_width;
	cResult* Cp_mine = Xp->Cp_all ? nullptr : Xp->Cp_thrTop[(size_t)N_idxThread].get();
	if (cMdrBits* Cp_bits = Xp->Cp_bitsNew) {
		// Every item is taken once; after a bad tile the other tiles are
		// taken and skipped. The thread that ends the last item ends the
		// build, so a thread that comes late does not hold the others up.
		const uint64_t N_vec = Xp->B_vecNew ? Cp->Rp_perm.size() + 1 : 0;
		const uint64_t N_items = N_vec + Cp_bits->tileCount();
		for (uint64_t k; (k = Xp->N_tileNext.fetch_add(1)) < N_items;) {
			if (k < N_vec) {
				if (k)
					mdrPermute(Cp->Ra_pheno.data(), Cp->N_anaSamp, Cp->N_permBase,
						(uint32_t)(k - 1), Cp->Ra_permBlock.get() + (size_t)(k - 1) * Cp->N_anaSamp);
				if (Xp->B_maskFill && !Xp->X_masks.fillVector(Xp->X_vecRec, (unsigned)k))
					Xp->B_maskBad = true;
			} else if (!Xp->B_tileBad.load(std::memory_order_relaxed) &&
					!Cp_bits->buildTile(k - N_vec))
				Xp->B_tileBad = true;
			if (Xp->N_tileDone.fetch_add(1, std::memory_order_acq_rel) + 1 == N_items) {
				std::lock_guard<std::mutex> X_lock(Xp->H_lock);
				Cp_bits->finish(!Xp->B_tileBad.load());
				if (Xp->B_vecNew)
					Xp->B_masks = Xp->X_masks.finish(Xp->B_maskFill && !Xp->B_maskBad.load());
				Xp->B_bitsUp = true;
				Xp->H_bitsUp.notify_all();
			}
		}
		std::unique_lock<std::mutex> X_lock(Xp->H_lock);
		Xp->H_bitsUp.wait(X_lock, [Xp] { return Xp->B_bitsUp; });
	}
	for (;;) {
		unsigned N_got;
		uint64_t N_rank;
		{
			std::lock_guard<std::mutex> X_lock(Xp->H_lock);
			N_got = (unsigned)std::min<uint64_t>(Xp->N_left,
				mdrUnitSize(Xp->N_left, Xp->N_thrRun));
			N_rank = Xp->N_total - Xp->N_left;
			Xp->N_left -= N_got;
		}
		if (!N_got)
			break;
		// Every row has its place when every row is kept: the unit is
		// evaluated there
		uint32_t* Na_rows = Xp->Np_allRows ? Xp->Np_allRows + N_rank * N_width : Na_own;
		mdrCombinationsAt(N_rank, Cp->Cp_IO->N_vrt, Cp->N_order, N_got, Na_rows, N_width);
		_xMdr X;
		Cp->_fillRecord(X, Xp);
		C_tab.attach(X);
		_mdr(X, N_cells, N_got, Na_rows);
		if (Xp->Cp_progress)
			Xp->Cp_progress->add(N_got);
		if (Cp_mine)
			Cp_mine->update(Na_rows, N_got);
	}
	return 0;
}

namespace {

// Every thread once, in one batch.
int dist_mdrLoop(int N_cmd, int N_thread, void*, unsigned, void* Vp_shared, unsigned*)
{
	return distEveryThreadOnce(N_cmd, N_thread, ((cMdrAnalysis::xDist*)Vp_shared)->B_given, "dist_mdrLoop");
}

// True when key a ranks strictly behind key k in a best-rows buffer of the
// given order: smaller (1) or larger (otherwise); NaN behind every number.
bool _keyWorse(float a, float k, char B_order)
{
	if (std::isnan(k))
		return false;
	if (std::isnan(a))
		return true;
	return B_order == 1 ? a < k : a > k;
}

// The threads' best rows into the fold's buffer, in the order a single
// enumeration would have brought them to it among equal values: better
// value first, then the combinations in lexicographic order. The buffer
// keeps, of any sequence, the first rows of its stable sort by value, and
// a row among a thread's best is also among the best of every combination
// it was enumerated with; so the merge keeps exactly what the buffer keeps
// when it sees every combination in order.
void _mergeBest(cTopResult* Cp_res, const std::vector<std::unique_ptr<cTopResult> >& Cp_thr,
	unsigned N_order)
{
	const unsigned N_width = N_order + 1;
	const char B_order = Cp_res->getOrder();
	std::vector<const uint32_t*> Na_rows;
	for (const std::unique_ptr<cTopResult>& Cp : Cp_thr)
		for (uint64_t r = 0; r < Cp->getResultSize(); r++)
			Na_rows.push_back(Cp->getRow(r));
	std::sort(Na_rows.begin(), Na_rows.end(), [&](const uint32_t* a, const uint32_t* b) {
		float R_a = cResult::cellFloat(a + N_order), R_b = cResult::cellFloat(b + N_order);
		if (_keyWorse(R_b, R_a, B_order))
			return true;
		if (_keyWorse(R_a, R_b, B_order))
			return false;
		return std::lexicographical_compare(a, a + N_order, b, b + N_order);
	});
	std::vector<uint32_t> Na_all(Na_rows.size() * N_width);
	for (size_t i = 0; i < Na_rows.size(); i++)
		memcpy(Na_all.data() + i * N_width, Na_rows[i], N_width * sizeof(uint32_t));
	Cp_res->update(Na_all.data(), Na_rows.size());
}

} // namespace

void cMdrAnalysis::_searchFold(unsigned f, const std::vector<int>& Na_t1,
	const std::vector<int>& Na_t2)
{
	xDist X;
	X.N_fold = f;
	X.Nv_test1 = &Na_t1;
	X.Nv_test2 = &Na_t2;
	X.Cp_ana = this;
	X.Cp_progress = Cp_progress;
	X.Cp_res = Cp_results[f].get();
	X.Cp_all = dynamic_cast<cAllResult*>(X.Cp_res);
	cTopResult* Cp_top = dynamic_cast<cTopResult*>(X.Cp_res);
	const int N_thread = WORKER()->getThreadCount();
	const bool B_loop = N_thread >= 1 && (X.Cp_all || (Cp_top &&
		Cp_top->getCapacity() <= N_MDR_THRTOP && Cp_top->getResultSize() == 0 &&
		Cp_top->getIndexCells() == N_order && Cp_top->getValueCells() == 1 &&
		Cp_top->getKeyCol() == 0));
	const uint64_t N_total = mdrCombinationCount(Cp_IO->N_vrt, N_order);
	// Little work is done here, as the pool's one thread would do it; so is
	// the bit sets' build when they are due and few
	uint64_t N_work = 0;
	const uint64_t N_vec = 1 + (uint64_t)Rp_perm.size();
	const bool B_bits = B_bitsDue || !C_bits.empty();
	const bool B_here = B_loop && B_smallHere && (!B_bitsDue ||
			(uint64_t)Cp_IO->N_vrt * N_anaSamp <= N_MDR_HEREBITS) &&
		!__builtin_mul_overflow(N_total, N_vec * N_anaSamp, &N_work) &&
		N_work <= (B_bits ? N_MDR_HEREWORK : N_MDR_HEREWORK / 16);
	if (B_bitsDue && (!B_loop || B_here))
		_buildBits();
	if (B_bitsDue) {
		// Built by the search's threads before they search
		C_bits.begin(Cp_IO->Na_data, Na_sampMap.data(), N_anaSamp, Cp_IO->N_vrt);
		if (C_bits.tileCount())
			X.Cp_bitsNew = &C_bits;
		else
			C_bits.finish(true);
		B_bitsDue = false;
	}
	// The permuted phenotypes and their masks are made by those threads
	// too, each vector from its own stream as anywhere else
	X.B_vecNew = B_permDue && X.Cp_bitsNew;
	if (!X.B_vecNew)
		_makePerms();
	if (!C_bits.empty() || X.Cp_bitsNew) {
		_fillRecord(X.X_vecRec, &X);
		if (X.B_vecNew) {
			X.B_maskFill = X.X_masks.begin(X.X_vecRec);
			B_permDue = false;
		} else
			X.B_masks = X.X_masks.build(X.X_vecRec);
		// Order 2 counts from a sorted copy of the bit sets (twice their
		// size for the 256-bit counts): kept only where it fits beside
		// them in the share of the memory the bit sets may take
		const uint64_t N_mem = _physicalMemory();
		if (N_order != 2 || (N_mem && cMdrBits::bytesFor(N_anaSamp, Cp_IO->N_vrt) > N_mem / 12))
			X.X_masks.Xp_sorted.reset();
	}
	if (B_loop) {
		const unsigned N_run = B_here ? 1 : (unsigned)N_thread;
		if (Cp_top)
			for (unsigned t = 0; t < N_run; t++)
				X.Cp_thrTop.emplace_back(new cTopResult(Cp_top->getCapacity(), N_order, 1, 0,
					Cp_top->getOrder()));
		X.N_total = X.N_left = N_total;
		// Rows kept in full are evaluated in their places, which follow
		// the combinations' order; the best rows in each thread's units,
		// made here as the slots of the batch search are
		if (X.Cp_all)
			X.Np_allRows = X.Cp_all->reserve(X.N_total);
		else
			X.Na_thrRows.reset(new uint32_t[(size_t)N_run * N_MDR_UNIT * (N_order + 1)]);
		X.N_thrRun = N_run;
		if (B_here)
			thr_mdrLoop(0, &X, nullptr, nullptr);
		else
			WORKER()->run(thr_mdrLoop, dist_mdrLoop, &X, nullptr, sizeof(unsigned));
		if (Cp_top)
			_mergeBest(Cp_top, X.Cp_thrTop, N_order);
	} else
		WORKER()->run(thr_mdr, dist_mdr, &X, nullptr, (unsigned)_slotBytes(N_order));
}

void cMdrAnalysis::_buildBits()
{
	if (!B_bitsDue)
		return;
	B_bitsDue = false;
	C_bits.build(Cp_IO->Na_data, Na_sampMap.data(), N_anaSamp, Cp_IO->N_vrt,
		OPTION()->N_thread >= 2 &&
		(!B_smallHere || (uint64_t)Cp_IO->N_vrt * N_anaSamp > N_MDR_HEREBITS));
}

// "SNP1\tSNP2...\t" header part.
static void _writeSnpHeader(cExporter* Cp, unsigned N_order)
{
	Cp->put("SNP1");
	for (unsigned i = 2; i <= N_order; i++)
		Cp->fmt("\tSNP%u", i);
}

namespace {

// The lines of a result table ("name1\tname2...\t%g\n"), formatted in
// pieces of rows on the pool threads and written in row order, so the file
// is the same for any thread count.
const uint64_t N_linePiece = 2048;     // rows formatted by one thread at a time
const uint64_t N_lineChunk = 65536;    // rows formatted between two writes

struct xFoldText {
	const cResult* Cp_res = nullptr;
	const std::vector<xVariant>* Xa_vrt = nullptr;
	unsigned N_order = 0;
	bool B_rangeOnly = false;
	const xOptRange* Xp_range = nullptr;
	uint64_t N_first = 0, N_end = 0;   // rows of the chunk
	std::vector<std::string> Sa_piece;
	std::atomic<uint64_t> N_next{0};   // next piece of the chunk
	bool B_given = false;
};

void _foldPiece(xFoldText* Xp, uint64_t N_piece)
{
	std::string& S_out = Xp->Sa_piece[N_piece];
	S_out.clear();
	uint64_t r0 = Xp->N_first + N_piece * N_linePiece;
	uint64_t r1 = std::min(Xp->N_end, r0 + N_linePiece);
	for (uint64_t r = r0; r < r1; r++) {
		const uint32_t* Na = Xp->Cp_res->getRow(r);
		float R_val = Xp->Cp_res->getValue(r, 0);
		if (Xp->B_rangeOnly && !isInRange(*Xp->Xp_range, (double)R_val))
			continue;
		for (unsigned k = 0; k < Xp->N_order; k++) {
			if (k)
				S_out += '\t';
			S_out += (*Xp->Xa_vrt)[Na[k]].name;
		}
		S_out += '\t';
		// No position counted: no score, no p-value
		if (std::isnan(R_val))
			S_out += "NA";
		else
			appendG(S_out, (double)R_val);
		S_out += '\n';
	}
}

int thr_foldText(int, void* Vp_shared, void*, void*)
{
	xFoldText* Xp = (xFoldText*)Vp_shared;
	uint64_t N_pieces = (Xp->N_end - Xp->N_first + N_linePiece - 1) / N_linePiece;
	for (uint64_t k; (k = Xp->N_next.fetch_add(1)) < N_pieces;)
		_foldPiece(Xp, k);
	return 0;
}

// Every thread once, in one batch.
int dist_foldText(int N_cmd, int N_thread, void*, unsigned, void* Vp_shared, unsigned*)
{
	return distEveryThreadOnce(N_cmd, N_thread, ((xFoldText*)Vp_shared)->B_given, "dist_foldText");
}

} // namespace

void mdrUnscoredLast(cResult* Cp_res)
{
	// Rows kept in full come in combination order: those without a score
	// are moved behind the others, each group keeping its order
	const unsigned N_width = Cp_res->getWidth();
	const unsigned N_key = Cp_res->getIndexCells();
	uint32_t* Na = Cp_res->getResult();
	const uint64_t N_rows = Cp_res->getResultSize();
	std::vector<uint32_t> Na_none;
	uint64_t N_kept = 0;
	for (uint64_t r = 0; r < N_rows; r++) {
		uint32_t* Np = Na + r * N_width;
		if (std::isnan(cResult::cellFloat(Np + N_key)))
			Na_none.insert(Na_none.end(), Np, Np + N_width);
		else {
			if (N_kept != r)
				memmove(Na + N_kept * N_width, Np, N_width * sizeof(uint32_t));
			N_kept++;
		}
	}
	if (!Na_none.empty())
		memcpy(Na + N_kept * N_width, Na_none.data(), Na_none.size() * sizeof(uint32_t));
}

void cMdrAnalysis::_writeFold(unsigned f, bool B_rangeOnly)
{
	static const char* const S_func = "cMdrAnalysis::run";
	cOption* O = OPTION();
	char S_suffix[64];
	if (N_fold > 1)
		snprintf(S_suffix, sizeof S_suffix, "mdr.cv%u.res", f);
	else
		snprintf(S_suffix, sizeof S_suffix, "mdr.res");
	xWriter Cp(cExporter::summon(S_suffix, 0, EXPORT_DEFAULT));
	_writeSnpHeader(Cp.get(), N_order);
	Cp->fmt("\t%s\n", O->isAssigned("nperm") ? "P_MDR" : "BAL_ACC");
	xFoldText X;
	X.Cp_res = Cp_results[f].get();
	mdrUnscoredLast(Cp_results[f].get());
	X.Xa_vrt = &Cp_IO->Xa_vrt;
	X.N_order = N_order;
	X.B_rangeOnly = B_rangeOnly;
	X.Xp_range = &O->X_pvalrange;
	X.Sa_piece.resize(N_lineChunk / N_linePiece);
	bool B_pool = O->N_thread >= 2 && WORKER()->getThreadCount() >= 1;
	uint64_t N_rows = X.Cp_res->getResultSize();
	for (uint64_t r0 = 0; r0 < N_rows; r0 += N_lineChunk) {
		X.N_first = r0;
		X.N_end = std::min(N_rows, r0 + N_lineChunk);
		X.N_next = 0;
		uint64_t N_pieces = (X.N_end - r0 + N_linePiece - 1) / N_linePiece;
		// One piece is formatted here: waking the pool for it costs more
		if (B_pool && N_pieces > 1)
			WORKER()->run(thr_foldText, dist_foldText, &X, nullptr, sizeof(unsigned));
		else
			for (uint64_t k = 0; k < N_pieces; k++)
				_foldPiece(&X, k);
		for (uint64_t k = 0; k < N_pieces; k++)
			Cp->write(X.Sa_piece[k].data(), X.Sa_piece[k].size());
	}
	__output("OUTPUT", 36, 1, S_func, "MDR result is exported to [%s]\n", Cp->getFileName());
}

void cMdrAnalysis::_writeConsistency()
{
	static const char* const S_func = "cMdrAnalysis::run";
	struct xAcc {
		std::vector<uint32_t> Na_idx;
		std::vector<float> Ra_val;
	};
	std::map<std::string, xAcc> Xm;
	for (unsigned f = 0; f < N_fold; f++) {
		const cResult* R = Cp_results[f].get();
		for (uint64_t r = 0; r < R->getResultSize(); r++) {
			const uint32_t* Na = R->getRow(r);
			std::string S_key;
			char S_num[16];
			for (unsigned k = 0; k < N_order; k++) {
				snprintf(S_num, sizeof S_num, "%d ", (int)Na[k]);
				S_key += S_num;
			}
			xAcc& X = Xm[S_key];
			if (X.Na_idx.empty())
				X.Na_idx.assign(Na, Na + N_order);
			X.Ra_val.push_back(R->getValue(r, 0));
		}
	}
	struct xEntry {
		const xAcc* Xp;
		int N_count;
		double R_min, R_max, R_mean;
	};
	std::vector<xEntry> Xa;
	for (auto& it : Xm) {
		xEntry E{ &it.second, (int)it.second.Ra_val.size(), 1.0, 0.0, 0.0 };
		// Over the folds where the combination was scored (counted a
		// position); none: NaN, written NA
		double R_sum = 0.0;
		int N_scored = 0;
		for (float v : it.second.Ra_val) {
			if (std::isnan(v))
				continue;
			if (v < E.R_min)
				E.R_min = v;
			if (v > E.R_max)
				E.R_max = v;
			R_sum += v;
			N_scored++;
		}
		if (N_scored)
			E.R_mean = R_sum / N_scored;
		else
			E.R_min = E.R_max = E.R_mean = std::numeric_limits<double>::quiet_NaN();
		Xa.push_back(E);
	}
	// Count, then mean, highest first; NaN means behind every number; equal
	// entries keep key order
	std::stable_sort(Xa.begin(), Xa.end(), [](const xEntry& a, const xEntry& b) {
		if (a.N_count != b.N_count)
			return a.N_count > b.N_count;
		if (std::isnan(a.R_mean) || std::isnan(b.R_mean))
			return !std::isnan(a.R_mean) && std::isnan(b.R_mean);
		return a.R_mean > b.R_mean;
	});
	xWriter Cp(cExporter::summon("mdr.cv.res", 0, EXPORT_DEFAULT));
	_writeSnpHeader(Cp.get(), N_order);
	Cp->put("\tCVC\tMIN_BA\tMAX_BA\tMEAN_BA\n");
	for (const xEntry& E : Xa) {
		for (unsigned k = 0; k < N_order; k++) {
			if (k)
				Cp->put("\t");
			Cp->put(Cp_IO->Xa_vrt[E.Xp->Na_idx[k]].name);
		}
		if (std::isnan(E.R_mean))
			Cp->fmt("\t%d\tNA\tNA\tNA\n", E.N_count);
		else
			Cp->fmt("\t%d\t%g\t%g\t%g\n", E.N_count, E.R_min, E.R_max, E.R_mean);
	}
	__output("OUTPUT", 36, 1, S_func, "MDR cross-validation result is exported to [%s]\n",
		Cp->getFileName());
}

namespace {

// The permuted phenotypes, taken one at a time by the threads, into one
// block made on the calling thread and not cleared: each vector's memory is
// first touched by the thread that fills it, by the threads side by side
// (and the threads take no heap lock one after another for vectors of
// their own).
struct xPermJob {
	const double* Ra_pheno = nullptr;
	unsigned N = 0;
	uint32_t N_base = 0;
	double* Ra_out = nullptr;  // N_perm vectors of N, one after another
	unsigned N_perm = 0;
	std::atomic<unsigned> N_next{0};
	bool B_given = false;
};

int thr_permJob(int, void* Vp_shared, void*, void*)
{
	xPermJob* Xp = (xPermJob*)Vp_shared;
	for (unsigned b; (b = Xp->N_next.fetch_add(1)) < Xp->N_perm;)
		mdrPermute(Xp->Ra_pheno, Xp->N, Xp->N_base, b, Xp->Ra_out + (size_t)b * Xp->N);
	return 0;
}

// Every thread once, in one batch.
int dist_permJob(int N_cmd, int N_thread, void*, unsigned, void* Vp_shared, unsigned*)
{
	return distEveryThreadOnce(N_cmd, N_thread, ((xPermJob*)Vp_shared)->B_given, "dist_permJob");
}

} // namespace

void cMdrAnalysis::_makePerms()
{
	if (!B_permDue)
		return;
	B_permDue = false;
	// Each vector from its own stream: on the pool threads, the same
	// vectors
	xPermJob X_perm;
	X_perm.Ra_pheno = Ra_pheno.data();
	X_perm.N = N_anaSamp;
	X_perm.N_base = N_permBase;
	X_perm.Ra_out = Ra_permBlock.get();
	X_perm.N_perm = (unsigned)Rp_perm.size();
	if (OPTION()->N_thread >= 2 && X_perm.N_perm > 1 && WORKER()->getThreadCount() >= 1)
		WORKER()->run(thr_permJob, dist_permJob, &X_perm, nullptr, sizeof(unsigned));
	else
		thr_permJob(0, &X_perm, nullptr, nullptr);
}

void cMdrAnalysis::run()
{
	static const char* const S_func = "cMdrAnalysis::run";
	cOption* O = OPTION();

	__notice(1, S_func, "Exhaustive MDR analysis with %d-order start\n", (int)N_order);
	if (O->isAssigned("cv"))
		__notice(1, S_func, "Cross-validation count is [%d]\n", O->N_cv);
	else if (O->isAssigned("nperm")) {
		unsigned P = (unsigned)O->N_nperm;
		__notice(1, S_func, "Permutation count for MDR is [%d]\n", (int)P);
		uint32_t N_base = (uint32_t)cKaldenRandom::getInstance()->genrand_int32();
		size_t N_permCells = 0;
		if (__builtin_mul_overflow((size_t)P, (size_t)N_anaSamp, &N_permCells) ||
			N_permCells > SIZE_MAX / sizeof(double))
			__halt_format(S_func, FAIL_MEMALLOC, INT32_MAX, "analyses/mdr/mdr", __LINE__);
		Ra_permBlock.reset(new (std::nothrow) double[N_permCells ? N_permCells : 1]);
		if (!Ra_permBlock)
			__halt_format(S_func, FAIL_MEMALLOC,
				(int)std::min<uint64_t>((uint64_t)N_permCells * sizeof(double), INT32_MAX),
				"analyses/mdr/mdr", __LINE__);
		Rp_perm.resize(P);
		for (unsigned b = 0; b < P; b++)
			Rp_perm[b] = Ra_permBlock.get() + (size_t)b * N_anaSamp;
		// Made before the first search, or by its threads
		N_permBase = N_base;
		B_permDue = true;
	}
	if (O->isAssigned("hmdr"))
		__notice(1, S_func, "Hierarchical MDR analysis start with initial order [%d], top [%d] "
			"results\n", (int)N_order, O->N_top);

	if (O->isAssigned("hmdrprior")) {
		_makePerms();
		std::vector<uint32_t> Na_rows;
		uint64_t N_rows = loadHmdrPrior(O->S_hmdrprior, N_order, Cp_IO->Xa_vrt, Na_rows);
		if (N_rows)
			getResult(0)->update(Na_rows.data(), N_rows);
		__notice(1, S_func, "[%d] of HMDR prior results loaded and updated\n", (int)N_rows);
	} else {
		// Bit sets for the counts of the search when they fit
		uint64_t N_bitBytes = cMdrBits::bytesFor(N_anaSamp, Cp_IO->N_vrt);
		uint64_t N_mem = _physicalMemory();
		B_bitsDue = !B_geneLevel && N_order >= 1 && N_order <= N_MDR_BITORDER &&
			Cp_IO->Na_data && (N_type & MDR_TYPE_GMDR) == 0 &&
			(!N_mem || N_bitBytes <= N_mem / 4);
		// A search that runs longer than half a minute tells how far it is
		cProgress C_progress(S_func, "combinations",
			B_geneLevel ? 0 : mdrCombinationCount(Cp_IO->N_vrt, N_order) * N_fold, 30);
		Cp_progress = &C_progress;
		for (unsigned f = 0; f < N_fold; f++) {
			std::vector<int> Na_t1, Na_t2;
			if (N_fold > 1) {
				Na_t1 = mdrFoldBlock(Na_casePos, N_fold, f);
				Na_t2 = mdrFoldBlock(Na_ctrlPos, N_fold, f);
			}
			if (B_geneLevel) {
				_makePerms();
				_searchGenes(f, Na_t1, Na_t2);
			}
			else {
				_searchFold(f, Na_t1, Na_t2);
				_writeFold(f, false);
			}
		}
		Cp_progress = nullptr;
		C_progress.stop();
		B_bitsDue = false;
		C_bits = cMdrBits();
	}
	_makePerms();

	if (O->isAssigned("hmdr") && !_hierarchical())
		return;

	if (N_fold > 1)
		_writeConsistency();
}

} // namespace TORVEL
