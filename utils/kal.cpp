/*
 * Builds, writes and reads a tree of tagged binary chunks. Each chunk is stored as a 4-byte tag,
 * then a little-endian header whose size depends on its type, then its children in order, then its
 * payload. On the write side cKalWriter starts from a KALD root, add appends typed children whose
 * handlers fill headers from variadic arguments, and write serializes the tree depth-first.
 * cKalReader loads the whole file, and _read walks it with an xKalSource cursor, checking declared
 * counts and sizes against the bytes left before it allocates, and runs the per-type loaders. cs
 * and load_BINV add a separate XOR checksum and a checksummed block reader.
 */
#include "utils/kal.h"

#include <cstring>
#include <ctime>

#include "core/common.h"
#include "core/stream.h"
#include "core/exporter.h"

namespace TORVEL {

namespace {

void ckadd_KALD(_xKalData* Xp_parent, _xKalData* Xp_chunk, va_list* Xp_args);
void ckadd_ICOR(_xKalData* Xp_parent, _xKalData* Xp_chunk, va_list* Xp_args);
void ckadd_STRV(_xKalData* Xp_parent, _xKalData* Xp_chunk, va_list* Xp_args);
void ckadd_MTRX(_xKalData* Xp_parent, _xKalData* Xp_chunk, va_list* Xp_args);
void* ckload_STRV(xKalSource& X_src, _xKalData* Xp_parent, _xKalData* Xp_chunk);
void* ckload_MTRX(xKalSource& X_src, _xKalData* Xp_parent, _xKalData* Xp_chunk);
void* ckload_GENO(xKalSource& X_src, _xKalData* Xp_parent, _xKalData* Xp_chunk);
void ckstore_MTRX(cExporter* Cp_writer, _xKalData* Xp_chunk);

// Smallest chunk a file can hold: a tag and the shortest header.
const uint64_t KAL_MIN_CHUNK = 4 + 16;

// Writes the low N_bytes bytes of N_val least significant first, so the layout does not depend on
// the host byte order.
void putLE(unsigned char* Bp, uint64_t N_val, unsigned N_bytes)
{
	for (unsigned i = 0; i < N_bytes; i++)
		Bp[i] = (unsigned char)(N_val >> (8 * i));
}

// Inverse of putLE: the bytes 0x01 0x02 read as 0x0201.
uint64_t getLE(const unsigned char* Bp, unsigned N_bytes)
{
	uint64_t N = 0;
	for (unsigned i = 0; i < N_bytes; i++)
		N |= (uint64_t)Bp[i] << (8 * i);
	return N;
}

} // namespace

// Indexed by chunk type, because add, _read and _write look entries up by the CHUNK_ value, so the
// order must follow those constants. Each entry gives the tag, the header size in bytes and the
// handlers that add, load and store the payload; a null handler falls back to the generic path.
const _xChunkInfo Xa_chunks[5] = {
	{ CHUNK_KALD, { 'K', 'A', 'L', 'D' }, 1, 1, 24, nullptr, nullptr, ckadd_KALD, nullptr },
	{ CHUNK_ICOR, { 'I', 'C', 'O', 'R' }, 0, 1, 28, nullptr, nullptr, ckadd_ICOR, nullptr },
	{ CHUNK_STRV, { 'S', 'T', 'R', 'V' }, 0, 1, 16, nullptr, ckload_STRV, ckadd_STRV, nullptr },
	{ CHUNK_MTRX, { 'M', 'T', 'R', 'X' }, 0, 1, 24, nullptr, ckload_MTRX, ckadd_MTRX, ckstore_MTRX },
	{ CHUNK_GENO, { 'G', 'E', 'N', 'O' }, 0, 1, 24, nullptr, ckload_GENO, nullptr, nullptr },
};

// Hands out the next N_bytes of the in-memory file and moves past them; when fewer remain it
// returns nullptr and leaves the cursor unchanged.
const unsigned char* xKalSource::take(uint64_t N_bytes)
{
	if (N_bytes > N_left)
		return nullptr;
	const unsigned char* Bp = Bp_data;
	Bp_data += N_bytes;
	N_left -= (size_t)N_bytes;
	return Bp;
}

// Header fields sit at byte offsets: the writer puts 1 at offset 0, the child count goes at 4, and
// the payload size for the generic path goes at 8.
uint32_t _xKalData::getU32(size_t N_off) const
{
	return (uint32_t)getLE(Ba_header.data() + N_off, 4);
}

void _xKalData::setU32(size_t N_off, uint32_t N_val)
{
	putLE(Ba_header.data() + N_off, N_val, 4);
}

int64_t _xKalData::getI64(size_t N_off) const
{
	return (int64_t)getLE(Ba_header.data() + N_off, 8);
}

void _xKalData::setI64(size_t N_off, int64_t N_val)
{
	putLE(Ba_header.data() + N_off, (uint64_t)N_val, 8);
}

namespace {

// Offset 16 holds the creation time in seconds from time().
void ckadd_KALD(_xKalData*, _xKalData* Xp_chunk, va_list*)
{
	Xp_chunk->setU32(0, 1);
	Xp_chunk->setI64(16, (int64_t)time(nullptr));
}

void ckadd_ICOR(_xKalData*, _xKalData* Xp_chunk, va_list* Xp_args)
{
	Xp_chunk->setU32(0, 1);
	// Consumes four unsigned arguments into offsets 12, 16, 20 and 24, which fill the 28-byte
	// header.
	for (size_t i = 0; i < 4; i++)
		Xp_chunk->setU32(12 + 4 * i, va_arg(*Xp_args, unsigned));
}

void ckadd_STRV(_xKalData*, _xKalData* Xp_chunk, va_list* Xp_args)
{
	// Takes the string array and its count; the text is copied into Ba_bytes, so the caller's
	// strings need not outlive the chunk.
	const char* const* Sa = va_arg(*Xp_args, const char* const*);
	unsigned N = va_arg(*Xp_args, unsigned);
	// Joined by single spaces, so the reader splits them back
	std::string S_text;
	for (unsigned i = 0; i < N; i++) {
		if (i)
			S_text += ' ';
		S_text += Sa[i];
	}
	if (S_text.size() > UINT32_MAX)
		__halt("ckadd_STRV", "String vector of [%zu] bytes is too large", S_text.size());
	Xp_chunk->Ba_bytes.assign(S_text.begin(), S_text.end());
	Xp_chunk->Vp_payload = Xp_chunk->Ba_bytes.data();
	Xp_chunk->N_szPayload = (uint32_t)S_text.size();
	Xp_chunk->setU32(0, 1);
	Xp_chunk->setU32(8, Xp_chunk->N_szPayload);
	Xp_chunk->setU32(12, N);
}

void ckadd_MTRX(_xKalData*, _xKalData* Xp_chunk, va_list* Xp_args)
{
	// Takes the row pointer array, rows, columns and element size. Only the pointer is kept, so
	// the caller's matrix must stay alive until write; a negative column count counts as zero
	// bytes, and 3 rows of 4 doubles give 96.
	double** Ra = va_arg(*Xp_args, double**);
	unsigned N_row = va_arg(*Xp_args, unsigned);
	int N_col = va_arg(*Xp_args, int);
	unsigned N_sz = va_arg(*Xp_args, unsigned);
	uint64_t N_bytes = (uint64_t)N_row * (uint64_t)(N_col < 0 ? 0 : N_col) * N_sz;
	if (N_bytes > UINT32_MAX)
		__halt("ckadd_MTRX", "Matrix of [%llu] bytes is too large", (unsigned long long)N_bytes);
	Xp_chunk->Vp_payload = Ra;
	Xp_chunk->setU32(0, 1);
	Xp_chunk->setU32(12, N_row);
	Xp_chunk->setU32(16, (uint32_t)N_col);
	Xp_chunk->setU32(20, N_sz);
	Xp_chunk->N_szPayload = (uint32_t)N_bytes;
}

void ckstore_MTRX(cExporter* Cp_writer, _xKalData* Xp_chunk)
{
	double** Ra = (double**)Xp_chunk->Vp_payload;
	uint32_t N_row = Xp_chunk->getU32(12);
	int32_t N_col = (int32_t)Xp_chunk->getU32(16);
	uint32_t N_sz = Xp_chunk->getU32(20);
	// Only 4- or 8-byte elements with positive columns are written, one row buffer at a time;
	// 4-byte elements are narrowed from double to float.
	if ((N_sz != 4 && N_sz != 8) || N_col <= 0 || !Ra)
		return;
	std::vector<unsigned char> Ba((size_t)N_col * N_sz);
	for (uint32_t i = 0; i < N_row; i++) {
		for (int32_t j = 0; j < N_col; j++) {
			if (N_sz == 8) {
				uint64_t N;
				memcpy(&N, &Ra[i][j], 8);
				putLE(Ba.data() + 8 * (size_t)j, N, 8);
			} else {
				float R = (float)Ra[i][j];
				uint32_t N;
				memcpy(&N, &R, 4);
				putLE(Ba.data() + 4 * (size_t)j, N, 4);
			}
		}
		Cp_writer->write(Ba.data(), Ba.size());
	}
}

void* ckload_STRV(xKalSource& X_src, _xKalData*, _xKalData* Xp_chunk)
{
	uint32_t N_sz = Xp_chunk->getU32(8);
	uint32_t N_want = Xp_chunk->getU32(12);
	const unsigned char* Bp = X_src.take(N_sz);
	if (!Bp)
		return nullptr;
	// Space and tab separate; NUL, CR, LF or the end of the payload end it
	std::vector<unsigned char>& Ba = Xp_chunk->Ba_bytes;
	// The extra NUL ends the last token, and separators are overwritten with NUL so each string
	// points into Ba_bytes.
	Ba.assign(Bp, Bp + N_sz);
	Ba.push_back(0);
	std::vector<size_t> Na_start;
	size_t i = 0;
	for (;;) {
		while (i < N_sz && (Ba[i] == ' ' || Ba[i] == '\t'))
			Ba[i++] = 0;
		if (i >= N_sz || Ba[i] == 0 || Ba[i] == '\r' || Ba[i] == '\n')
			break;
		if (Na_start.size() == N_want) {	// one more than the header says
			Na_start.push_back(i);
			break;
		}
		Na_start.push_back(i);
		while (i < N_sz && Ba[i] && Ba[i] != ' ' && Ba[i] != '\t' && Ba[i] != '\r' && Ba[i] != '\n')
			i++;
		if (i < N_sz && (Ba[i] == '\r' || Ba[i] == '\n' || Ba[i] == 0)) {
			Ba[i] = 0;
			break;
		}
	}
	// The token count must equal offset 12 exactly: "a b" with a declared count of 1 records a
	// second start at "b" and is rejected.
	if (Na_start.size() != N_want) {
		std::vector<unsigned char>().swap(Ba);
		return nullptr;
	}
	Xp_chunk->Sa_strings.resize(N_want);
	for (uint32_t k = 0; k < N_want; k++)
		Xp_chunk->Sa_strings[k] = (char*)Ba.data() + Na_start[k];
	return Xp_chunk->Sa_strings.data();
}

void* ckload_MTRX(xKalSource& X_src, _xKalData*, _xKalData* Xp_chunk)
{
	uint64_t N_row = Xp_chunk->getU32(12);
	int32_t N_col = (int32_t)Xp_chunk->getU32(16);
	uint32_t N_sz = Xp_chunk->getU32(20);
	// Nothing was written for these shapes
	if ((N_sz != 4 && N_sz != 8) || N_col <= 0)
		return nullptr;
	// Below 2^63, so the byte count is checked by a division, not a product
	// that could wrap
	uint64_t N_cells = N_row * (uint64_t)N_col;
	if (N_cells > X_src.N_left / N_sz)
		return nullptr;
	const unsigned char* Bp = X_src.take(N_cells * N_sz);
	if (!Bp)
		return nullptr;
	// Values go into one contiguous vector and Ra_rows points at each row start, which gives the
	// same double** shape ckadd_MTRX took; those pointers hold only while Ra_values is not
	// resized.
	Xp_chunk->Ra_values.resize((size_t)N_cells);
	Xp_chunk->Ra_rows.resize((size_t)N_row);
	for (uint64_t k = 0; k < N_cells; k++) {
		if (N_sz == 8) {
			uint64_t N = getLE(Bp + 8 * k, 8);
			memcpy(&Xp_chunk->Ra_values[k], &N, 8);
		} else {
			uint32_t N = (uint32_t)getLE(Bp + 4 * k, 4);
			float R;
			memcpy(&R, &N, 4);
			Xp_chunk->Ra_values[k] = R;
		}
	}
	for (uint64_t i = 0; i < N_row; i++)
		Xp_chunk->Ra_rows[i] = Xp_chunk->Ra_values.data() + i * (uint64_t)N_col;
	return Xp_chunk->Ra_rows.data();
}

void* ckload_GENO(xKalSource& X_src, _xKalData*, _xKalData* Xp_chunk)
{
	// Header byte 20 picks which of offsets 12 and 16 is the row count, and each row is padded to
	// a multiple of 4, so 3 rows of length 5 skip 24 bytes; the block is skipped and no payload is
	// kept.
	uint64_t N_first = Xp_chunk->getU32(12), N_second = Xp_chunk->getU32(16);
	bool B_flag = Xp_chunk->Ba_header[20] != 0;
	uint64_t N_rows = B_flag ? N_first : N_second;
	uint64_t N_len = B_flag ? N_second : N_first;
	X_src.take(N_rows * ((N_len + 3) & ~(uint64_t)3));
	return nullptr;
}

} // namespace

_xKalData* _xKalData::add(int N_type, ...)
{
	// N_type indexes Xa_chunks directly, so it must lie within the table.
	if (N_type < CHUNK_KALD || N_type > CHUNK_GENO)
		__halt("add", "SYSERR : Invalid chunk type [%d]", N_type);
	const _xChunkInfo& X_info = Xa_chunks[N_type];
	std::unique_ptr<_xKalData> Xp(new _xKalData);
	memcpy(Xp->S_tag, X_info.S_tag, 4);
	Xp->Ba_header.assign((size_t)X_info.N_szHdr, 0);
	Xp->N_type = N_type;
	_xKalData* Xp_new = Xp.get();
	// Xa_child owns the new chunk; the returned pointer lives as long as this parent.
	Xa_child.push_back(std::move(Xp));
	N_child++;
	// The parent's child count at offset 4 goes up, so the reader expects this child.
	setU32(4, getU32(4) + 1);
	if (!X_info.H_add)
		__halt("add", "SYSERR : [%s] does not have add function", Xp_new->S_tag);
	va_list X_args;
	// The handler reads the arguments after N_type in the order its type expects.
	va_start(X_args, N_type);
	X_info.H_add(this, Xp_new, &X_args);
	va_end(X_args);
	return Xp_new;
}

cKalWriter::cKalWriter()
{
	// The root is not made through add, so its KALD header is filled here the way ckadd_KALD would
	// fill it.
	const _xChunkInfo& X_info = Xa_chunks[CHUNK_KALD];
	X_root.N_type = CHUNK_KALD;
	memcpy(X_root.S_tag, X_info.S_tag, 4);
	X_root.Ba_header.assign((size_t)X_info.N_szHdr, 0);
	X_root.setU32(0, 1);
	X_root.setI64(16, (int64_t)time(nullptr));
}

void cKalWriter::_write(cExporter* Cp_writer, _xKalData* Xp_chunk)
{
	// Tag, header, children, then payload: the same order _read consumes.
	Cp_writer->write(Xp_chunk->S_tag, 4);
	Cp_writer->write(Xp_chunk->Ba_header.data(), Xp_chunk->Ba_header.size());
	for (auto& Xp : Xp_chunk->Xa_child)
		_write(Cp_writer, Xp.get());
	fn_ckstore H_store = Xa_chunks[Xp_chunk->N_type].H_store;
	// A store handler takes precedence over the raw payload bytes.
	if (H_store)
		H_store(Cp_writer, Xp_chunk);
	else if (Xp_chunk->N_szPayload && Xp_chunk->Vp_payload)
		Cp_writer->write(Xp_chunk->Vp_payload, Xp_chunk->N_szPayload);
}

void cKalWriter::write(const char* S_suffix)
{
	xWriter Cp(cExporter::summon(S_suffix, 0, EXPORT_BINARY));
	_write(Cp.get(), &X_root);
}

std::unique_ptr<_xKalData> cKalReader::_read(xKalSource& X_src, _xKalData* Xp_parent,
	int N_type, unsigned N_depth)
{
	// Caps the nesting depth that a file can declare.
	if (N_depth >= KAL_MAX_DEPTH)
		return nullptr;
	const unsigned char* Bp_tag = X_src.take(4);
	if (!Bp_tag)
		return nullptr;
	int N_found = -1;
	for (int i = 0; i < 5; i++)
		if (!memcmp(Bp_tag, Xa_chunks[i].S_tag, 4)) {
			N_found = i;
			break;
		}
	// N_type -1 accepts any known tag; the root call demands KALD.
	if (N_found < 0 || (N_type != -1 && N_found != N_type))
		return nullptr;
	const _xChunkInfo& X_info = Xa_chunks[N_found];
	const unsigned char* Bp_hdr = X_src.take(X_info.N_szHdr);
	if (!Bp_hdr)
		return nullptr;
	std::unique_ptr<_xKalData> Xp(new _xKalData);
	Xp->N_type = N_found;
	memcpy(Xp->S_tag, Bp_tag, 4);
	Xp->Ba_header.assign(Bp_hdr, Bp_hdr + X_info.N_szHdr);
	uint32_t N_child = Xp->getU32(4);
	// Each child takes at least a tag and a header
	if ((uint64_t)N_child * KAL_MIN_CHUNK > X_src.N_left)
		return nullptr;
	// Children are read before the payload, as _write emits them; on any failure the partial
	// subtree is freed through unique_ptr.
	for (uint32_t i = 0; i < N_child; i++) {
		std::unique_ptr<_xKalData> Xp_child = _read(X_src, Xp.get(), -1, N_depth + 1);
		if (!Xp_child)
			return nullptr;
		Xp->Xa_child.push_back(std::move(Xp_child));
	}
	Xp->N_child = N_child;
	// For chunks without a loader this is the payload size; any size beyond the remaining bytes
	// rejects the chunk.
	uint32_t N_sz = Xp->getU32(8);
	if (N_sz > X_src.N_left)
		return nullptr;
	if (X_info.H_load) {
		// A declared matrix or genotype block larger than the file is damage
		if (N_found == CHUNK_MTRX) {
			int32_t N_col = (int32_t)Xp->getU32(16);
			uint32_t N_el = Xp->getU32(20);
			// Rows x columns stays below 2^63; times the element size it
			// could wrap (2^31 x 2^30 x 8 is 0 in 64 bits)
			if ((N_el == 4 || N_el == 8) && N_col > 0 &&
				(uint64_t)Xp->getU32(12) * (uint64_t)N_col > X_src.N_left / N_el)
				return nullptr;
		} else if (N_found == CHUNK_GENO) {
			// Same padded size that ckload_GENO skips, checked here so its take cannot fall short.
			bool B_flag = Xp->Ba_header[20] != 0;
			uint64_t N_rows = B_flag ? Xp->getU32(12) : Xp->getU32(16);
			uint64_t N_len = B_flag ? Xp->getU32(16) : Xp->getU32(12);
			if (N_rows * ((N_len + 3) & ~(uint64_t)3) > X_src.N_left)
				return nullptr;
		}
		Xp->Vp_payload = X_info.H_load(X_src, Xp_parent, Xp.get());
	} else {
		// Chunks without a load handler keep their own copy of the payload bytes.
		const unsigned char* Bp = X_src.take(N_sz);
		Xp->Ba_bytes.assign(Bp, Bp + N_sz);
		Xp->N_szPayload = N_sz;
		Xp->Vp_payload = N_sz ? Xp->Ba_bytes.data() : nullptr;
	}
	return Xp;
}

cKalReader::cKalReader(const char* S_path)
{
	// The file is read into memory in 64 KiB pieces. Every loader copies what it keeps, so the
	// tree does not point into Ba, which is freed on return.
	cStrFile C_in(S_path, "KAL file", 0, 1);
	std::vector<unsigned char> Ba;
	unsigned char Ba_buf[65536];
	size_t N;
	while ((N = C_in.read(Ba_buf, (unsigned)sizeof(Ba_buf))) > 0)
		Ba.insert(Ba.end(), Ba_buf, Ba_buf + N);
	xKalSource X_src = { Ba.data(), Ba.size() };
	Xp_root = _read(X_src, nullptr, CHUNK_KALD, 0);
	if (!Xp_root)
		__halt("cKalReader", "Failed to load KAL file [%s]", S_path);
}

// XOR of all the bytes: an empty range gives 0, and 0x01 0x02 gives 0x03.
unsigned char cs(const void* Vp_bytes, size_t N_bytes)
{
	const unsigned char* Bp = (const unsigned char*)Vp_bytes;
	unsigned char N = 0;
	for (size_t i = 0; i < N_bytes; i++)
		N ^= Bp[i];
	return N;
}

// Reads N_bytes of data followed by one checksum byte, and returns nullptr if the stream ends
// early or the checksum disagrees.
std::unique_ptr<unsigned char[]> load_BINV(cStream& C_stream, size_t N_bytes)
{
	std::unique_ptr<unsigned char[]> Bp(new unsigned char[N_bytes + 1]);
	size_t N_got = 0;
	while (N_got < N_bytes + 1) {
		size_t N_ask = N_bytes + 1 - N_got;
		// Each request is capped at 2^30 bytes, since read takes an unsigned count.
		if (N_ask > (1u << 30))
			N_ask = 1u << 30;
		size_t N = C_stream.read(Bp.get() + N_got, (unsigned)N_ask);
		if (!N)
			return nullptr;
		N_got += N;
	}
	if (cs(Bp.get(), N_bytes) != Bp[N_bytes])
		return nullptr;
	return Bp;
}

} // namespace TORVEL
