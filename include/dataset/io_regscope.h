// A run of sample lines registered one after the other into one dataset,
// and the family registry's order kept between the passes that follow.
//
// While a cRegRun lives, the registration of its dataset starts each look-up
// of a sample or family identifier next to the previous one: a sample file
// whose identifiers ascend (or nearly, as numbered names do) registers each
// line without a descent of the trees, any other order as before (a
// descent when the neighbour is not the place; after a few thousand lines
// settled mostly by descents the neighbour is no longer tried). The
// registry's content and order are the same either way.
//
// Only sample lines may be registered while it lives: nothing else may erase
// records of the dataset's maps, swap or replace them. One run per thread at
// a time; not shared between threads.
#ifndef __KALDEN_DATASET_IO_REGSCOPE_H__
#define __KALDEN_DATASET_IO_REGSCOPE_H__

#include <cstddef>
#include <vector>

#include "dataset/io.h"

namespace TORVEL {

class cRegRun {
public:
	explicit cRegRun(cIO* Cp_io);
	~cRegRun();
	cRegRun(const cRegRun&) = delete;
	cRegRun& operator=(const cRegRun&) = delete;
};

// The entries of the dataset's family registry (Xm_family) in its order.
// A walk of a map of a million nodes waits on memory at every node; the
// list is made by one walk and kept (per thread) for the next calls while
// the registry's record pool has made or freed no node since, and the map
// is the same with the same size and ends: the passes over every family
// that follow registration then read it side by side. Valid until the
// registry changes; call again after any change.
const std::vector<xFamilyMap::value_type*>& familiesInOrder(const cIO* Cp_IO);

// The family of each kept sample (Xa_sample order) as its ordinal in that
// list (Xm_family's order: identifiers in ascending byte order). False when
// a kept sample's family has no entry there (Na_ord is then partial).
bool familyOrdinals(const cIO* Cp_IO, std::vector<unsigned>& Na_ord);

// Passes over that list ask for the entries some places ahead (the records
// lie in the order of registration, not of the keys): the key and record of
// the entry N_AHEAD places on, and the first founder of the one half as far.
const size_t N_FAMILY_AHEAD = 16;
inline void prefetchFamilies(const std::vector<xFamilyMap::value_type*>& Xa, size_t f)
{
	if (f + N_FAMILY_AHEAD < Xa.size()) {
		const xFamilyMap::value_type* Xp = Xa[f + N_FAMILY_AHEAD];
		__builtin_prefetch(&Xp->first);
		__builtin_prefetch(&Xp->second.Xp_founders);
	}
	if (f + N_FAMILY_AHEAD / 2 < Xa.size()) {
		const xFamily& X = Xa[f + N_FAMILY_AHEAD / 2]->second;
		if (!X.Xp_founders.empty())
			__builtin_prefetch(&X.Xp_founders[0]->N_idx);
	}
}

} // namespace TORVEL

#endif
