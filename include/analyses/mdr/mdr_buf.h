// Result-row buffers: fixed-capacity stores of result rows that the MDR
// searches fill batch by batch.
//
// A row is a run of 32-bit cells: first N_idxCell index cells (unsigned
// variant indices, stored bit for bit), then N_valCell value cells (32-bit
// floats, stored bit for bit). Kept rows lie contiguously, row after row, in
// one 16-byte-aligned block owned by the buffer (room for capacity x width
// cells plus 2 spare cells; a buffer made with capacity 0 reserves room for
// 2048 rows but keeps no row). getResult() reads the kept rows as one array
// of getResultSize() rows; the pointer stays valid until the next update or
// the buffer's deletion.
//
// Kinds:
//   cAllResult   every row in arrival order; one row beyond the capacity
//                halts "SYSERR: AllResult overflow [%d]".
//   cTopResult   the best rows, at most capacity, sorted on the float in
//                value cell N_keyCol: largest first with an ordering flag of
//                1, smallest first otherwise. A new row goes behind every
//                kept row with an equal key (earlier arrivals stay ahead); a
//                row whose key only equals the worst key of a full buffer is
//                dropped. NaN keys rank behind every number: a NaN key is
//                kept only while there is room, and any number displaces it.
//   cCondResult  a kind whose update halts "This option should be forbidden".
//
// Capacities, row counts and storage sizes are 64-bit; storage that cannot be
// had halts with FAIL_MEMALLOC (41) naming "analyses/mdr/mdr_buf". update copies the
// incoming rows (the caller keeps its memory). Buffers take no lock: the MDR
// analysis calls update only from its controlling thread between batches.
#ifndef __KALDEN_ANALYSES_MDR_BUF_H__
#define __KALDEN_ANALYSES_MDR_BUF_H__

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace TORVEL {

class cResult {
protected:
	uint32_t* Na_rows = nullptr;  // kept rows, owned
	uint64_t N_capacity = 0;      // rows kept at most
	uint64_t N_count = 0;         // rows kept now
	unsigned N_idxCell = 0;       // leading index cells per row
	unsigned N_valCell = 0;       // trailing value cells per row

	// Row r of the storage.
	uint32_t* _row(uint64_t r) { return Na_rows + r * getWidth(); }
public:
	// Rows the storage of a capacity-0 buffer has room for.
	static const uint64_t N_defRoom = 2048;

	cResult() = default;  // nothing allocated
	cResult(uint64_t N_capacity, unsigned N_idxCell, unsigned N_valCell);
	virtual ~cResult();
	cResult(const cResult&) = delete;
	cResult& operator=(const cResult&) = delete;

	// Copies N_rows rows of getWidth() cells each from Vp_rows.
	virtual void update(const void* Vp_rows, uint64_t N_rows) = 0;

	uint32_t* getResult() { return Na_rows; }
	const uint32_t* getResult() const { return Na_rows; }
	uint64_t getResultSize() const { return N_count; }
	uint64_t getCapacity() const { return N_capacity; }
	unsigned getIndexCells() const { return N_idxCell; }
	unsigned getValueCells() const { return N_valCell; }
	unsigned getWidth() const { return N_idxCell + N_valCell; }

	// Kept row r (not range-checked) and its value cell c as a float.
	const uint32_t* getRow(uint64_t r) const { return Na_rows + r * getWidth(); }
	float getValue(uint64_t r, unsigned c) const { return cellFloat(getRow(r) + N_idxCell + c); }

	// Bytes of storage for a capacity and row width (capacity 0 counts as
	// N_defRoom rows), rounded up to 16; returns false, leaving *Np_bytes
	// alone, when the size does not fit in size_t. Lets a caller refuse an
	// impossible capacity with its own message before building a buffer.
	static bool storageBytes(uint64_t N_capacity, unsigned N_width, size_t* Np_bytes);
	// The float stored bit for bit in a cell, and the other way.
	static float cellFloat(const uint32_t* Np_cell)
	{
		float v;
		memcpy(&v, Np_cell, sizeof v);
		return v;
	}
	static void setCellFloat(uint32_t* Np_cell, float v) { memcpy(Np_cell, &v, sizeof v); }
};

class cAllResult : public cResult {
public:
	cAllResult(uint64_t N_capacity, unsigned N_idxCell, unsigned N_valCell);
	void update(const void* Vp_rows, uint64_t N_rows) override;
	// Counts the next N_rows rows as kept and answers where they go, for the
	// caller to fill (an overflow stops the run as update's does).
	uint32_t* reserve(uint64_t N_rows);
};

class cTopResult : public cResult {
	char B_order = 1;       // 1 largest key first, otherwise smallest first
	unsigned N_keyCol = 0;  // key cell among the value cells
public:
	cTopResult(uint64_t N_capacity, unsigned N_idxCell, unsigned N_valCell, unsigned N_keyCol,
		char B_order);
	void update(const void* Vp_rows, uint64_t N_rows) override;
	char getOrder() const { return B_order; }
	unsigned getKeyCol() const { return N_keyCol; }
};

class cCondResult : public cResult {
	char B_order = 0;
	unsigned N_keyCol = 0;
	double R_threshold = 0.0;
public:
	cCondResult(unsigned N_idxCell, unsigned N_valCell, double R_threshold, unsigned N_keyCol,
		char B_order);
	void update(const void* Vp_rows, uint64_t N_rows) override;
	char getOrder() const { return B_order; }
	unsigned getKeyCol() const { return N_keyCol; }
	double getThreshold() const { return R_threshold; }
};

} // namespace TORVEL

#endif
