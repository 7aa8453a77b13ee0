// Dispatchers over the dataset's variants and samples, for cWorker::run (the
// thread pool, core/worker.h): the equal and streaming styles of core/dist.h
// with the item count read from the dataset (cIO, dataset/io.h).
#ifndef __KALDEN_DATASET_IO_DIST_H__
#define __KALDEN_DATASET_IO_DIST_H__

#include "core/dist.h"

namespace TORVEL {

// Equal style, one batch.
//  shared: cIO*
int forAllVariant_equal(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);
//  shared: a record whose first member is the cIO*
int forVariant_equal(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);

// Streaming style.
//  shared: cIO*
int forAllVariant(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);
//  shared: a record whose first member is the cIO*
int forAllSample_anaXthr(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);

// Older streaming callbacks without the slot-size argument (they cannot be
// given to cWorker::run).
//  shared: a record whose second member is the cIO*
int forAllSNP_ana(int N_cmd, int N_thread, void* Vp_slots, void* Vp_shared, unsigned* Na_unused);
int forAllSample_ana(int N_cmd, int N_thread, void* Vp_slots, void* Vp_shared, unsigned* Na_unused);
//  shared: cIO*
int forAllSample(int N_cmd, int N_thread, void* Vp_slots, void* Vp_shared);

} // namespace TORVEL

#endif
