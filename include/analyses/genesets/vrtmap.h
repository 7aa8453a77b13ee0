// Per-chromosome index of the dataset's variants in base-pair order.
//
// cVariantMap keeps one slot per chromosome number 0..N_chrCount of the
// species (the option object's chromosome count; 27 slots for humans). Slot
// c holds the variants whose chromosome number is c; slot 0 also takes the
// variants of an unknown chromosome (-1) and any number outside the
// species' range. Within a slot the entries are in ascending base-pair
// position, positions compared as unsigned 32-bit numbers (a negative
// position sorts after every other). Entries of equal position are placed
// by bisection, each new one right before the equal entry the search meets
// first: V1, V2, V3 at one position, met in that order, end as V2, V3, V1.
//
// Per slot two arrays of the slot's exact size: the variant records
// (pointers into the dataset's Xa_vrt) and their indices in Xa_vrt, in the
// same order. The index owns both arrays of every slot; the records stay
// the dataset's, which must outlive the index and must not change its
// variant list while the index is in use.
//
// With --verbose, init writes "<--out>.variant.map.res" (gzip with --gz):
// one line per non-empty slot, the chromosome name ("Un" for slot 0) and a
// tab-separated "name[position]" per entry.
//
// Threads: built on the calling thread; read-only afterwards, so any number
// of threads may read it at once.
#ifndef __KALDEN_ANALYSES_VRTMAP_H__
#define __KALDEN_ANALYSES_VRTMAP_H__

#include <cstdint>

namespace TORVEL {

class cIO;
struct xVariant;

class cVariantMap {
	cIO* Cp_IO = nullptr;                      // borrowed
	xVariant*** Xa_markerMap = nullptr;        // per slot: records by position
	uint32_t** Na_variantPosMap = nullptr;     // per slot: their Xa_vrt indices
	uint32_t* Na_variantCount = nullptr;       // per slot: entries
	unsigned N_slot = 0;                       // chromosome count + 1

	void _allocSlots();
	void _exportStatus();
public:
	// An empty index: every slot empty.
	cVariantMap();
	// The index of the dataset's variants (init).
	explicit cVariantMap(cIO* Cp_inpIO);
	~cVariantMap();
	cVariantMap(const cVariantMap&) = delete;
	cVariantMap& operator=(const cVariantMap&) = delete;

	// Indexes the dataset; called once per object. An allocation failure
	// stops the run (error 40).
	void init(cIO* Cp_inpIO);
	// The per-slot record arrays; with a non-null argument the per-slot
	// counts are stored through it. Valid until the index is destroyed;
	// the caller must not free them.
	xVariant*** getMarkerMap(unsigned** Np_counts);
	// The per-slot Xa_vrt index arrays; the counts as above.
	uint32_t** getVariantPosMap(unsigned** Np_counts);
	// Number of slots (chromosome count + 1).
	unsigned getSlotCount() const { return N_slot; }
	// Slot of a chromosome number: the number itself, 0 for a number
	// outside 0..chromosome count.
	unsigned slotOf(int N_chr) const;
};

} // namespace TORVEL

#endif
