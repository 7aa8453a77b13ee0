// Per-chromosome variant index: counts first so that every slot array is
// allocated once at its final size, then insertion by bisection.
#include "analyses/genesets/vrtmap.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/exporter.h"
#include "core/memmgr.h"
#include "utils/genet.h"
#include "core/timer.h"

namespace TORVEL {

namespace {

// Source name passed to the allocator together with each slot array's line.
const char* const S_vmSrc = "analyses/genesets/vrtmap";

// Zero-filled array of N_count elements from the program's allocator, released with delete[] in
// this class.
template <typename T>
T* _slotArray(size_t N_count, const char* S_func, int N_line)
{
	return _newZeroArray<T>(N_count, S_func, S_vmSrc, N_line);
}

} // namespace

// Allocates the empty slot tables only; init() must run before the maps are read.
cVariantMap::cVariantMap()
{
	_allocSlots();
}

cVariantMap::cVariantMap(cIO* Cp_inpIO)
{
	_allocSlots();
	init(Cp_inpIO);
}

// Each slot's arrays are freed first, then the three slot tables themselves.
cVariantMap::~cVariantMap()
{
	for (unsigned i = 0; i < N_slot; i++) {
		delete[] Xa_markerMap[i];
		delete[] Na_variantPosMap[i];
		Xa_markerMap[i] = nullptr;
		Na_variantPosMap[i] = nullptr;
	}
	delete[] Xa_markerMap;
	delete[] Na_variantPosMap;
	delete[] Na_variantCount;
}

void cVariantMap::_allocSlots()
{
	int N_chr = OPTION()->N_chrCount;
	// One slot per chromosome number plus slot 0, which slotOf uses for numbers out of range; e.g.
	// a count of 24 gives slots 0 to 24.
	N_slot = (unsigned)(N_chr < 0 ? 0 : N_chr) + 1;
	Xa_markerMap = _slotArray<xVariant**>(N_slot, "cVariantMap", __LINE__);
	Na_variantPosMap = _slotArray<uint32_t*>(N_slot, "cVariantMap", __LINE__);
	Na_variantCount = _slotArray<uint32_t>(N_slot, "cVariantMap", __LINE__);
}

unsigned cVariantMap::slotOf(int N_chr) const
{
	return N_chr < 0 || (unsigned)N_chr >= N_slot ? 0 : (unsigned)N_chr;
}

void cVariantMap::init(cIO* Cp_inpIO)
{
	Cp_IO = Cp_inpIO;
	std::vector<xVariant>& Xa_vrt = Cp_IO->Xa_vrt;

	// 1. Counts
	for (unsigned s = 0; s < N_slot; s++)
		Na_variantCount[s] = 0;
	// Counting first lets each slot's arrays be allocated once at their final size; calling init()
	// again frees the earlier arrays in step 2.
	for (const xVariant& X : Xa_vrt)
		Na_variantCount[slotOf(X.chr)]++;

	// 2. One array pair per slot, at its final size
	for (unsigned s = 0; s < N_slot; s++) {
		delete[] Xa_markerMap[s];
		delete[] Na_variantPosMap[s];
		Xa_markerMap[s] = _slotArray<xVariant*>(Na_variantCount[s], "init", __LINE__);
		Na_variantPosMap[s] = _slotArray<uint32_t>(Na_variantCount[s], "init", __LINE__);
	}

	// 3. Insertion by bisection on the unsigned position
	cTimer C_timer;
	C_timer.start();
	std::unique_ptr<uint32_t[]> Na_placed(_slotArray<uint32_t>(N_slot, "init", __LINE__));
	for (size_t i = 0; i < Xa_vrt.size(); i++) {
		xVariant* Xp_vrt = &Xa_vrt[i];
		unsigned s = slotOf(Xp_vrt->chr);
		xVariant** Xp_map = Xa_markerMap[s];
		uint32_t* Np_idx = Na_variantPosMap[s];
		uint32_t n = Na_placed[s];
		// Positions compare as unsigned, so a negative position sorts after all others.
		uint32_t N_pos = (uint32_t)Xp_vrt->pos;
		uint32_t lo = 0, hi = n;
		while (lo < hi) {
			uint32_t mid = lo + (hi - lo) / 2;
			uint32_t N_at = (uint32_t)Xp_map[mid]->pos;
			// An equal position is inserted at the match, ahead of it, so ties need not keep input
			// order.
			if (N_pos == N_at) {
				lo = mid;
				break;
			}
			if (N_pos > N_at)
				lo = mid + 1;
			else
				hi = mid;
		}
		// E.g. with placed positions [100, 300] and a new 200, the search ends at lo = 1, 300
		// shifts to index 2 and 200 goes to index 1.
		if (lo < n) {
			memmove(Xp_map + lo + 1, Xp_map + lo, sizeof(xVariant*) * (n - lo));
			memmove(Np_idx + lo + 1, Np_idx + lo, sizeof(uint32_t) * (n - lo));
		}
		Xp_map[lo] = Xp_vrt;
		Np_idx[lo] = (uint32_t)i;
		Na_placed[s] = n + 1;
	}

	// 4. Status file
	if (OPTION()->B_verbose == 1)
		_exportStatus();
	__verbose(1, "cVariantMap", "Variant categorization took [%s]\n", C_timer.getReadable());
}

void cVariantMap::_exportStatus()
{
	__output("OUTPUT", 36, 1, "cVariantMap", "Mapping status is exported to [%s.variant.map.res]\n",
		outPrefix());
	std::unique_ptr<cExporter> Cp_out(cExporter::summon("variant.map.res", 0, EXPORT_DEFAULT));
	std::vector<xVariant>& Xa_vrt = Cp_IO->Xa_vrt;
	for (unsigned s = 0; s < N_slot; s++) {
		if (!Na_variantCount[s])
			continue;
		Cp_out->put(getChrName2((int)s));
		for (uint32_t k = 0; k < Na_variantCount[s]; k++) {
			xVariant* Xp = Xa_markerMap[s][k];
			uint32_t N_idx = Na_variantPosMap[s][k];
			// Each entry must point back to the record at its stored index; a mismatch stops the
			// run.
			if (N_idx >= Xa_vrt.size() || &Xa_vrt[N_idx] != Xp)
				__halt("cVariantMap", "Variant [%s] have different index [%d]\n",
					Xp->name ? Xp->name : "", (int)N_idx);
			Cp_out->fmt("\t%s[%d]", Xp->name ? Xp->name : "", Xp->pos);
		}
		Cp_out->put("\n");
	}
}

// Both getters hand out the map's own arrays, which stay owned by it; the counts pointer may be
// null.
xVariant*** cVariantMap::getMarkerMap(unsigned** Np_counts)
{
	if (Np_counts)
		*Np_counts = Na_variantCount;
	return Xa_markerMap;
}

uint32_t** cVariantMap::getVariantPosMap(unsigned** Np_counts)
{
	if (Np_counts)
		*Np_counts = Na_variantCount;
	return Na_variantPosMap;
}

} // namespace TORVEL
