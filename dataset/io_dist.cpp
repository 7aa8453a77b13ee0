// Dispatchers over the dataset's variants and samples: the equal and
// streaming styles of core/dist.h, with the item count read from the dataset.
#include "dataset/io_dist.h"

#include <atomic>

#include "dataset/io.h"

namespace TORVEL {

// Hands the dataset's variants or samples out to worker threads, either split into equal ranges
// through distEqualRange or streamed item by item through distStreamCommand, with the item count
// read from the dataset only when the lambda is called. Each dispatcher keeps its own static
// atomic counter, shared by every thread running that dispatcher. The dispatchers differ in how
// the shared pointer reaches the dataset: as the cIO itself, as a record whose first member is the
// cIO pointer, or as the second of a pointer pair. A caller must therefore pass the layout its
// dispatcher expects.
int forAllVariant_equal(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned*)
{
	static std::atomic<int> N_proc{0};
	return distEqualRange("forAllVariant_equal", N_proc, DIST_EQUAL_VARIANT, N_cmd, N_thread,
		Vp_slots, N_szSlot, [&] { return ((cIO*)Vp_shared)->N_vrt; });
}

int forVariant_equal(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned*)
{
	static std::atomic<int> N_proc{0};
	return distEqualRange("forVariant_equal", N_proc, DIST_EQUAL_VARIANT, N_cmd, N_thread,
		Vp_slots, N_szSlot, [&] { return (*(cIO**)Vp_shared)->N_vrt; });
}

int forAllVariant(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned*)
{
	static std::atomic<int> N_next{0};
	static const xStreamDef X_def = { "forAllVariant", "variants", 1000, false, STREAM_END_REPORT,
		STREAM_OTHER_HALT };
	return distStreamCommand(X_def, N_next, N_cmd, N_thread, Vp_slots, &N_szSlot,
		[&] { return ((cIO*)Vp_shared)->N_vrt; });
}

int forAllSample_anaXthr(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned*)
{
	static std::atomic<int> N_next{0};
	static const xStreamDef X_def = { "forAllSample_anaXthr", "samples", 10, false, STREAM_END_NONE,
		STREAM_OTHER_HALT };
	return distStreamCommand(X_def, N_next, N_cmd, N_thread, Vp_slots, &N_szSlot,
		[&] { return (*(cIO**)Vp_shared)->N_sample; });
}

// The dataset as the second member of an analysis record.
static cIO* _secondIO(void* Vp_shared)
{
	// Element 1 of the pointer array is read; element 0 is not used here.
	return ((cIO**)Vp_shared)[1];
}

int forAllSNP_ana(int N_cmd, int N_thread, void* Vp_slots, void* Vp_shared, unsigned*)
{
	static std::atomic<int> N_next{0};
	static const xStreamDef X_def = { "forAllSNP_ana", "SNPs", 1000, false, STREAM_END_RESET,
		STREAM_OTHER_HALT };
	return distStreamCommand(X_def, N_next, N_cmd, N_thread, Vp_slots, nullptr,
		[&] { return _secondIO(Vp_shared)->N_vrt; });
}

int forAllSample_ana(int N_cmd, int N_thread, void* Vp_slots, void* Vp_shared, unsigned*)
{
	static std::atomic<int> N_next{0};
	static const xStreamDef X_def = { "forAllSample_ana", "samples", 10, false, STREAM_END_NONE,
		STREAM_OTHER_HALT };
	return distStreamCommand(X_def, N_next, N_cmd, N_thread, Vp_slots, nullptr,
		[&] { return _secondIO(Vp_shared)->N_sample; });
}

int forAllSample(int N_cmd, int N_thread, void* Vp_slots, void* Vp_shared)
{
	static std::atomic<int> N_next{0};
	static const xStreamDef X_def = { "forAllSample", "samples", 10, false, STREAM_END_REPORT,
		STREAM_OTHER_IGNORED };
	// Unlike the other stream dispatchers, this one passes STREAM_OTHER_IGNORED; like
	// forAllSNP_ana and forAllSample_ana, it gives no slot size.
	return distStreamCommand(X_def, N_next, N_cmd, N_thread, Vp_slots, nullptr,
		[&] { return ((cIO*)Vp_shared)->N_sample; });
}

} // namespace TORVEL
