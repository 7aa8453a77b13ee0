// Result-row buffers of the MDR searches.
#include "analyses/mdr/mdr_buf.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/memmgr.h"

namespace TORVEL {

namespace {

const char* const S_resultSrc = "analyses/mdr/mdr_buf";

// True when kept key a ranks strictly behind key k: smaller (B_order 1) or
// larger (otherwise); a NaN ranks behind every number, never behind a NaN.
inline bool _isWorse(float a, float k, char B_order)
{
	if (std::isnan(k)) return false;
	if (std::isnan(a)) return true;
	return B_order == 1 ? a < k : a > k;
}

} // namespace

bool cResult::storageBytes(uint64_t N_cap, unsigned N_width, size_t* Np_bytes)
{
	uint64_t N_rows = N_cap ? N_cap : N_defRoom;
	// Two spare cells behind the last row.
	if (N_width && N_rows > (UINT64_MAX - 2) / N_width) return false;
	uint64_t N_cells = N_rows * N_width + 2;
	if (N_cells > (uint64_t)(SIZE_MAX - 15) / sizeof(uint32_t)) return false;
	size_t N_bytes = (size_t)N_cells * sizeof(uint32_t);
	*Np_bytes = (N_bytes + 15) & ~(size_t)15;
	return true;
}

cResult::cResult(uint64_t N_cap, unsigned N_idx, unsigned N_val)
	: N_capacity(N_cap), N_count(0), N_idxCell(N_idx), N_valCell(N_val)
{
	size_t N_bytes = 0;
	if ((uint64_t)N_idx + N_val > UINT_MAX || !storageBytes(N_cap, N_idx + N_val, &N_bytes))
		__halt_format("cResult", FAIL_MEMALLOC, INT_MAX, S_resultSrc, __LINE__);
	Na_rows = (uint32_t*)_sseAlloc(N_bytes, 1, "cResult", S_resultSrc, __LINE__);
}

cResult::~cResult()
{
	free(Na_rows);
}

cAllResult::cAllResult(uint64_t N_cap, unsigned N_idx, unsigned N_val)
	: cResult(N_cap, N_idx, N_val)
{
}

void cAllResult::update(const void* Vp_rows, uint64_t N_rows)
{
	const unsigned N_width = getWidth();
	const uint32_t* Np_src = (const uint32_t*)Vp_rows;
	uint64_t N_room = N_capacity - N_count;
	uint64_t N_take = N_rows < N_room ? N_rows : N_room;
	if (N_take)
		memcpy(_row(N_count), Np_src, (size_t)(N_take * N_width) * sizeof(uint32_t));
	N_count += N_take;
	if (N_take < N_rows)
		__halt("cAllResult::update", "SYSERR: AllResult overflow [%llu]",
			(unsigned long long)N_count);
}

uint32_t* cAllResult::reserve(uint64_t N_rows)
{
	if (N_rows > N_capacity - N_count)
		__halt("cAllResult::update", "SYSERR: AllResult overflow [%llu]",
			(unsigned long long)N_capacity);
	uint32_t* Np_dest = _row(N_count);
	N_count += N_rows;
	return Np_dest;
}

cTopResult::cTopResult(uint64_t N_cap, unsigned N_idx, unsigned N_val, unsigned N_key,
	char B_ord)
	: cResult(N_cap, N_idx, N_val), B_order(B_ord), N_keyCol(N_key)
{
	// A key outside the value cells would be read from the next row.
	if (N_key >= N_val)
		__halt("cTopResult", "SYSERR: key column [%u] is not among the [%u] value cells",
			N_key, N_val);
}

void cTopResult::update(const void* Vp_rows, uint64_t N_rows)
{
	const unsigned N_width = getWidth();
	const size_t N_rowBytes = (size_t)N_width * sizeof(uint32_t);
	const unsigned N_keyOff = N_idxCell + N_keyCol;
	const uint32_t* Np_src = (const uint32_t*)Vp_rows;

	for (uint64_t i = 0; i < N_rows; i++, Np_src += N_width) {
		float R_key = cellFloat(Np_src + N_keyOff);
		if (N_capacity == 0) continue;
		// Kept rows are ordered best first, so "strictly worse than the new
		// key" is false on a prefix and true on the rest: the insertion
		// point is the first row of that rest. A full buffer whose last row
		// is not worse keeps what it has.
		if (N_count == N_capacity && !_isWorse(cellFloat(_row(N_count - 1) + N_keyOff), R_key, B_order))
			continue;
		uint64_t lo = 0, hi = N_count;
		while (lo < hi) {
			uint64_t mid = lo + (hi - lo) / 2;
			if (_isWorse(cellFloat(_row(mid) + N_keyOff), R_key, B_order)) hi = mid;
			else lo = mid + 1;
		}
		uint64_t j = lo;
		if (j == N_count) {
			// Behind every kept row; there is room (a full buffer was
			// refused above).
			memcpy(_row(N_count), Np_src, N_rowBytes);
			N_count++;
			continue;
		}
		// Move rows j.. down by one; a full buffer loses its last row.
		uint64_t N_move = N_count < N_capacity ? N_count - j : N_count - 1 - j;
		if (N_move)
			memmove(_row(j + 1), _row(j), (size_t)N_move * N_rowBytes);
		if (N_count < N_capacity) N_count++;
		memcpy(_row(j), Np_src, N_rowBytes);
	}
}

cCondResult::cCondResult(unsigned N_idx, unsigned N_val, double R_thr, unsigned N_key,
	char B_ord)
	: cResult(0, N_idx, N_val), B_order(B_ord), N_keyCol(N_key), R_threshold(R_thr)
{
}

void cCondResult::update(const void*, uint64_t)
{
	__halt("cCondResult::update", "This option should be forbidden");
}

} // namespace TORVEL
