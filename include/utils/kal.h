// Chunked binary files: a tree of typed chunks in one file.
//
// A chunk is its 4-byte tag, a fixed-size header of its type, its children
// (each written the same way) and its payload. Every integer of a header is
// little-endian whatever the host; every header opens with three unsigned
// 32-bit words: 1, the number of children and the payload size in bytes.
//
// Writing: cKalWriter owns the root chunk ("KALD"); _xKalData::add appends a
// typed child and returns it. A chunk owns its header and its children; the
// data a payload pointer points at belongs to the caller while writing
// (matrices), except string vectors, whose joined text the chunk keeps.
//
// Reading: cKalReader loads a whole file into a tree it owns, payloads
// included. Every count and size read from the file is checked against the
// bytes left before anything is allocated, and chunks nest at most
// KAL_MAX_DEPTH levels; any short, unknown or out-of-range chunk stops the
// run with "Failed to load KAL file [path]". A payload whose own content does
// not match its header (a string vector with another number of strings, a
// matrix of an element size other than 4 or 8) leaves a null payload in an
// otherwise complete tree.
//
// Not thread-safe; one tree per thread.
#ifndef __KALDEN_UTILS_KAL_H__
#define __KALDEN_UTILS_KAL_H__

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TORVEL {

class cExporter;
class cStream;

typedef enum _xChunkType {
	CHUNK_KALD = 0,	// root
	CHUNK_ICOR = 1,	// header only, four caller values
	CHUNK_STRV = 2,	// string vector
	CHUNK_MTRX = 3,	// matrix
	CHUNK_GENO = 4,	// genotype block (read only)
} _xChunkType;

// Deepest nesting of chunks a file may hold (the root is level 1).
const unsigned KAL_MAX_DEPTH = 64;

struct _xKalData;
struct xKalSource;

typedef void (*fn_ckadd)(_xKalData* Xp_parent, _xKalData* Xp_chunk, va_list* Xp_args);
typedef void* (*fn_ckload)(xKalSource& X_src, _xKalData* Xp_parent, _xKalData* Xp_chunk);
typedef void (*fn_ckstore)(cExporter* Cp_writer, _xKalData* Xp_chunk);

// One record per chunk type, in _xChunkType order.
struct _xChunkInfo {
	int64_t N_type;
	char S_tag[4];
	uint32_t N_flag1, N_flag2;	// not read by any code
	uint64_t N_szHdr;			// header size in bytes
	void* Vp_spare;
	fn_ckload H_load;
	fn_ckadd H_add;
	fn_ckstore H_store;
};
extern const _xChunkInfo Xa_chunks[5];

// Bytes of a file being read, with the position of the reader.
struct xKalSource {
	const unsigned char* Bp_data;
	size_t N_left;
	// Takes n bytes: a pointer to them, null (nothing taken) when fewer are left.
	const unsigned char* take(uint64_t N_bytes);
};

struct _xKalData {
	int N_type = -1;
	char S_tag[5] = { 0, 0, 0, 0, 0 };
	std::vector<unsigned char> Ba_header;	// header bytes of the type's size
	uint32_t N_szPayload = 0;				// payload size in bytes (writing)
	void* Vp_payload = nullptr;				// see the file comment for ownership
	uint32_t N_child = 0;
	std::vector<std::unique_ptr<_xKalData>> Xa_child;

	// Storage of what the chunk owns behind Vp_payload.
	std::vector<unsigned char> Ba_bytes;	// raw payload, string text
	std::vector<char*> Sa_strings;			// STRV: pointers into Ba_bytes
	std::vector<double> Ra_values;			// MTRX: rows one after another
	std::vector<double*> Ra_rows;			// MTRX: row pointers into Ra_values

	_xKalData() {}
	_xKalData(const _xKalData&) = delete;
	_xKalData& operator=(const _xKalData&) = delete;

	// Appends a child of the type; arguments by type:
	//   CHUNK_KALD none; CHUNK_ICOR four unsigned values;
	//   CHUNK_STRV (const char* const* strings, unsigned count): kept joined
	//     by single spaces;
	//   CHUNK_MTRX (double** rows, unsigned rows, int columns, unsigned
	//     element size 4 or 8): the matrix stays the caller's.
	// CHUNK_GENO has no add handler and stops the run, as does a number that
	// names no type.
	_xKalData* add(int N_type, ...);

	// Header words (little-endian) at a byte offset.
	uint32_t getU32(size_t N_off) const;
	void setU32(size_t N_off, uint32_t N_val);
	int64_t getI64(size_t N_off) const;
	void setI64(size_t N_off, int64_t N_val);
};

class cKalWriter {
	_xKalData X_root;
	void _write(cExporter* Cp_writer, _xKalData* Xp_chunk);
public:
	cKalWriter();
	_xKalData* root() { return &X_root; }
	// Writes the tree to "<--out>.<suffix>" (binary) and closes the file.
	void write(const char* S_suffix);
};

class cKalReader {
	std::unique_ptr<_xKalData> Xp_root;
	static std::unique_ptr<_xKalData> _read(xKalSource& X_src, _xKalData* Xp_parent,
		int N_type, unsigned N_depth);
public:
	explicit cKalReader(const char* S_path);
	_xKalData* root() { return Xp_root.get(); }
};

// Exclusive or of the n bytes (0 for none).
unsigned char cs(const void* Vp_bytes, size_t N_bytes);
// n bytes followed by their check byte: the block when both arrived and the
// check byte matches, null otherwise.
std::unique_ptr<unsigned char[]> load_BINV(cStream& C_stream, size_t N_bytes);

} // namespace TORVEL

#endif
