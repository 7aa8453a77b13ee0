// The binary PLINK reader: BIM variants, the FAM samples and the BED
// genotypes, decoded in large blocks through a byte lookup table.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <immintrin.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>
#include <strings.h>

#include "core/common.h"
#include "core/simd.h"
#include "core/dist.h"
#include "core/hugeheap.h"
#include "core/worker.h"
#include "core/option.h"
#include "input/plink.h"
#include "core/stream.h"
#include "utils/genet.h"
#include "core/memmgr.h"
#include "utils/util.h"

namespace TORVEL {

namespace {

// Bytes read from the BED at a time (whole blocks, at least one).
const size_t N_BEDCHUNK = (size_t)4 << 20;
// Variants decoded together in a variant-major file.
const unsigned N_TILE = 64;
// Bytes of the BED a decoding thread reads at a time: whole tiles, at least
// one.
const size_t N_DIRECTREAD = (size_t)256 << 10;

// Genotype values of the four 2-bit codes: 00 two copies of allele 2 (the
// BIM column 5 allele), 01 missing, 10 heterozygous, 11 none.
const signed char Na_bedCode[4] = { 2, -9, 1, 0 };

// The four values of every byte, first entity in bits 0-1.
struct xBedTable {
	signed char Na[256][4];
	xBedTable()
	{
		for (int b = 0; b < 256; b++)
			for (int t = 0; t < 4; t++)
				Na[b][t] = Na_bedCode[(b >> (2 * t)) & 3];
	}
};
const xBedTable X_bedTable;

// Reads exactly n bytes unless the input ends; the number read.
size_t _readFull(cStrFile& C_file, unsigned char* Np_buf, size_t N_want)
{
	size_t N_got = 0;
	while (N_got < N_want) {
		size_t N_step = N_want - N_got;
		if (N_step > ((size_t)1 << 30))
			N_step = (size_t)1 << 30;
		size_t N = C_file.read((void*)(Np_buf + N_got), (unsigned)N_step);
		if (!N)
			break;
		N_got += N;
	}
	return N_got;
}

// The buffer a BED chunk is read into: fresh pages left as the kernel gives
// them (no clearing pass before the first read fills them), on huge pages
// when it holds at least one, so the first read does not fault in a thousand
// small pages one by one.
class cChunkBuf {
public:
	explicit cChunkBuf(size_t N_bytes)
	{
		const size_t N_huge = (size_t)2 << 20;
		if (N_bytes >= N_huge) {
			// Room to start on a huge page boundary
			const size_t N_map = (N_bytes + N_huge - 1) / N_huge * N_huge + N_huge;
			void* Vp = mmap(nullptr, N_map, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
				-1, 0);
			if (Vp != MAP_FAILED) {
				Vp_map = Vp;
				N_mapped = N_map;
				Np = (unsigned char*)(((uintptr_t)Vp + N_huge - 1) & ~(uintptr_t)(N_huge - 1));
#ifdef MADV_HUGEPAGE
				(void)madvise(Np, (N_bytes + N_huge - 1) / N_huge * N_huge, MADV_HUGEPAGE);
#endif
				return;
			}
		}
		// Filled by the reads before any byte is used: not cleared
		Na_small.reset(new unsigned char[N_bytes]);
		Np = Na_small.get();
	}
	~cChunkBuf()
	{
		if (Vp_map)
			munmap(Vp_map, N_mapped);
	}
	cChunkBuf(const cChunkBuf&) = delete;
	cChunkBuf& operator=(const cChunkBuf&) = delete;
	unsigned char* data() { return Np; }
private:
	void* Vp_map = nullptr;
	size_t N_mapped = 0;
	unsigned char* Np = nullptr;
	std::unique_ptr<unsigned char[]> Na_small;
};

// Reading position in a body held as chunks.
struct xChunkPos {
	size_t N_chunk = 0;
	size_t N_off = 0;
};

// Copies up to n bytes from the chunks at X_pos, releasing every chunk once
// it is used up; the number copied.
size_t _readChunks(std::vector<std::vector<unsigned char> >& Xa_chunk, xChunkPos& X_pos,
	unsigned char* Np_buf, size_t N_want)
{
	size_t N_got = 0;
	while (N_got < N_want && X_pos.N_chunk < Xa_chunk.size()) {
		std::vector<unsigned char>& Na_c = Xa_chunk[X_pos.N_chunk];
		size_t N_step = Na_c.size() - X_pos.N_off;
		if (N_step > N_want - N_got)
			N_step = N_want - N_got;
		memcpy(Np_buf + N_got, Na_c.data() + X_pos.N_off, N_step);
		N_got += N_step;
		X_pos.N_off += N_step;
		if (X_pos.N_off == Na_c.size()) {
			std::vector<unsigned char>().swap(Na_c);
			X_pos.N_chunk++;
			X_pos.N_off = 0;
		}
	}
	return N_got;
}

[[noreturn]] void _haltSize(const char* S_which, const std::string& S_path, unsigned N_vrtLines,
	unsigned N_sampLines)
{
	plinkHalt("_loadBED", INVL_BEDSIZE, plinkErrText(INVL_BEDSIZE, S_which, (int)N_vrtLines,
		(int)N_sampLines) + plinkWhere(S_path, 0));
}

// 1 when the file starts with the gzip magic bytes.
bool _isGzipFile(const std::string& S_path)
{
	FILE* H = fopen(S_path.c_str(), "rb");
	if (!H)
		return false;
	unsigned char Na[2] = { 0, 0 };
	size_t N = fread(Na, 1, 2, H);
	fclose(H);
	return N == 2 && Na[0] == 0x1f && Na[1] == 0x8b;
}

// Variant-major BED tiles (64 variants) decoded on the pool: a thread takes
// tiles, walks the samples and writes its tiles' columns of every genotype
// row. Missing genotypes are tallied per thread (merged by the caller) and
// per variant (each variant belongs to one tile). The blocks come either
// from one chunk the main thread read (Np_buf; each thread a contiguous run
// of its tiles), or, with N_fd set, straight from the file: each thread
// reads the tiles it claims with pread into a small buffer of its own, so
// the body is neither copied by one thread nor held whole.
struct xBedTileJob {
	unsigned N_tiles;               // first: the count distContiguous shares out
	const unsigned char* Np_buf;    // the chunk (null when read with pread)
	size_t N_block;                 // bytes per variant block
	size_t N_here;                  // variant blocks in the chunk or the body
	const int* Na_vrtIdx;           // kept index of the chunk's first line on
	const int* Na_sampIdx;          // kept index of every sample line
	unsigned N_sampLines;
	signed char** Na_data;
	xVariant* Xa_vrt;
	std::vector<std::vector<uint32_t> >* Xa_thrMiss; // per thread, per kept sample
	int N_fd;                       // the BED file read with pread, or -1
	uint64_t N_bodyAt;              // offset of the body in it
	std::atomic<int>* Bp_short;     // set when a read comes back short
};

// Sixteen registers of sixteen bytes, transposed: byte j of register i goes
// to byte i of register j. Each round interleaves the first eight registers
// with the last eight, which rotates the bits of (register, byte) by one;
// four rounds swap the halves.
inline void _transpose16x16(__m128i r[16])
{
	__m128i t[16];
	for (int n = 0; n < 2; n++) {
		for (int k = 0; k < 8; k++) {
			t[2 * k] = _mm_unpacklo_epi8(r[k], r[k + 8]);
			t[2 * k + 1] = _mm_unpackhi_epi8(r[k], r[k + 8]);
		}
		for (int k = 0; k < 8; k++) {
			r[2 * k] = _mm_unpacklo_epi8(t[k], t[k + 8]);
			r[2 * k + 1] = _mm_unpackhi_epi8(t[k], t[k + 8]);
		}
	}
}

// Sample i of a variant block, decoded.
inline signed char _bedValue(const unsigned char* Np_blk, unsigned i)
{
	return X_bedTable.Na[Np_blk[i >> 2]][i & 3];
}

// Whether the decode uses the 32-byte registers: the processor has them and
// they are not switched off.
std::atomic<bool> B_wideDecode{true};

bool _useWide()
{
	return simdAvx2() && B_wideDecode.load(std::memory_order_relaxed);
}

// A full tile (N_TILE = 64 variants, Np_blk) of 64 samples (bytes c0 to
// c0 + 15 of every block) with 32-byte registers: the same values, rows and
// counts as the 16-byte path. Each register holds two 16-variant groups, one
// per lane, transposed as the 16-byte path does; a decoded field indexes the
// four values directly. Na_row: the samples' rows at the tile (null when
// not kept); Na_rowMis receives the missing genotypes of every kept row.
__attribute__((target("avx2,popcnt"))) void _bedBlockWide(const unsigned char* const* Np_blk,
	unsigned c0, signed char* const* Na_row, uint32_t* Na_vrtMiss, unsigned* Na_rowMis)
{
	const __m256i X_3 = _mm256_set1_epi8(3), X_na = _mm256_set1_epi8(-9);
	const __m256i X_lut = _mm256_setr_epi8(2, -9, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		2, -9, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
	__m256i Xa_out[64][2];
	for (unsigned q = 0; q < 64; q++)
		Na_rowMis[q] = 0;
	for (unsigned h = 0; h < 2; h++) {
		__m256i r[16], t[16];
		for (unsigned v = 0; v < 16; v++)
			r[v] = _mm256_inserti128_si256(_mm256_castsi128_si256(
				_mm_loadu_si128((const __m128i*)(Np_blk[32 * h + v] + c0))),
				_mm_loadu_si128((const __m128i*)(Np_blk[32 * h + 16 + v] + c0)), 1);
		for (int n = 0; n < 2; n++) {
			for (int k = 0; k < 8; k++) {
				t[2 * k] = _mm256_unpacklo_epi8(r[k], r[k + 8]);
				t[2 * k + 1] = _mm256_unpackhi_epi8(r[k], r[k + 8]);
			}
			for (int k = 0; k < 8; k++) {
				r[2 * k] = _mm256_unpacklo_epi8(t[k], t[k + 8]);
				r[2 * k + 1] = _mm256_unpackhi_epi8(t[k], t[k + 8]);
			}
		}
		__m256i X_vm = _mm256_setzero_si256();
		for (unsigned j = 0; j < 16; j++)
			for (unsigned f = 0; f < 4; f++) {
				const unsigned q = 4 * j + f;
				if (!Na_row[q])
					continue;
				const __m256i X_v = _mm256_shuffle_epi8(X_lut,
					_mm256_and_si256(_mm256_srli_epi16(r[j], (int)(2 * f)), X_3));
				const __m256i X_m = _mm256_cmpeq_epi8(X_v, X_na);
				Xa_out[q][h] = X_v;
				X_vm = _mm256_sub_epi8(X_vm, X_m);
				Na_rowMis[q] += (unsigned)_mm_popcnt_u32((unsigned)_mm256_movemask_epi8(X_m));
			}
		// At most 64 a byte: into the variants' counts
		alignas(32) uint8_t Na_vm[32];
		_mm256_store_si256((__m256i*)Na_vm, X_vm);
		for (unsigned v = 0; v < 32; v++)
			Na_vrtMiss[32 * h + v] += Na_vm[v];
	}
	for (unsigned q = 0; q < 64; q++) {
		signed char* Np_row = Na_row[q];
		if (!Np_row)
			continue;
		if (!((uintptr_t)Np_row & 31)) {
			_mm256_stream_si256((__m256i*)Np_row, Xa_out[q][0]);
			_mm256_stream_si256((__m256i*)(Np_row + 32), Xa_out[q][1]);
		} else {
			_mm256_storeu_si256((__m256i*)Np_row, Xa_out[q][0]);
			_mm256_storeu_si256((__m256i*)(Np_row + 32), Xa_out[q][1]);
		}
	}
}

// Decodes tile t; block q of the tile's variants is at Np_base + (q - N_first)
// x N_block.
void _bedDecodeTile(const xBedTileJob& X, unsigned t, const unsigned char* Np_base,
	size_t N_first, uint32_t* Na_sampMiss)
{
	const unsigned S = X.N_sampLines;
	// Samples in whole blocks of 64 (16 bytes of every variant block)
	const unsigned N_wideS = S / 64 * 64;
	const __m128i X_zero = _mm_setzero_si128(), X_55 = _mm_set1_epi8(0x55),
		X_aa = _mm_set1_epi8((char)0xaa), X_3 = _mm_set1_epi8(3), X_1 = _mm_set1_epi8(1),
		X_10 = _mm_set1_epi8(10);
	const size_t t0 = (size_t)t * N_TILE;
	const size_t t1 = t0 + N_TILE < X.N_here ? t0 + N_TILE : X.N_here;
	// The kept variants of a tile have consecutive kept indices
	const unsigned char* Np_blk[N_TILE];
	int j0 = -1;
	unsigned N_kt = 0;
	for (size_t q = t0; q < t1; q++) {
		int j = X.Na_vrtIdx[q];
		if (j < 0)
			continue;
		if (j0 < 0)
			j0 = j;
		Np_blk[N_kt++] = Np_base + (q - N_first) * X.N_block;
	}
	if (!N_kt)
		return;
	// Missing genotypes of the tile's variants among the kept samples
	uint32_t Na_vrtMiss[N_TILE] = {};
	const unsigned N_grp = N_kt / 16;
	const bool B_wide = N_kt == N_TILE && _useWide();
	for (unsigned i0 = 0; i0 < N_wideS; i0 += 64) {
		const unsigned c0 = i0 / 4;
		signed char* Na_row[64];
		for (unsigned q = 0; q < 64; q++) {
			int k = X.Na_sampIdx[i0 + q];
			Na_row[q] = k >= 0 ? X.Na_data[k] + j0 : nullptr;
		}
		if (B_wide) {
			unsigned Na_rowMis[64];
			_bedBlockWide(Np_blk, c0, Na_row, Na_vrtMiss, Na_rowMis);
			for (unsigned q = 0; q < 64; q++)
				if (Na_row[q])
					Na_sampMiss[X.Na_sampIdx[i0 + q]] += Na_rowMis[q];
			continue;
		}
		// The decoded bytes of the 64 rows, written out row by row after
		// the groups: a row's 64 bytes of a full tile are then one whole
		// cache line (the rows start on one), stored without reading it
		__m128i Xa_out[64][N_TILE / 16];
		// Per sample, missing genotypes of the groups (at most four a byte)
		__m128i Xa_smiss[64];
		for (unsigned q = 0; q < 64; q++)
			Xa_smiss[q] = X_zero;
		for (unsigned g = 0; g < N_grp; g++) {
			// Sixteen variants of 64 samples: after the transposition
			// register j holds byte c0 + j of the sixteen variants
			__m128i r[16];
			for (unsigned v = 0; v < 16; v++)
				r[v] = _mm_loadu_si128((const __m128i*)(Np_blk[16 * g + v] + c0));
			_transpose16x16(r);
			__m128i X_vm = X_zero;
			for (unsigned j = 0; j < 16; j++) {
				// Fields b1 b0: 00 -> 2, 10 -> 1, 11 -> 0, 01 missing.
				// 2 - b0 - b1 in every field at once (no field borrows),
				// and the missing fields
				const __m128i X_lo = _mm_and_si128(r[j], X_55);
				const __m128i X_hi = _mm_and_si128(_mm_srli_epi16(r[j], 1), X_55);
				const __m128i X_val = _mm_sub_epi8(_mm_sub_epi8(X_aa, X_lo), X_hi);
				const __m128i X_mis = _mm_andnot_si128(X_hi, X_lo);
				for (unsigned f = 0; f < 4; f++) {
					if (!Na_row[4 * j + f])
						continue;
					__m128i X_v = _mm_and_si128(_mm_srli_epi16(X_val, (int)(2 * f)), X_3);
					__m128i X_m = _mm_cmpeq_epi8(_mm_and_si128(_mm_srli_epi16(X_mis,
						(int)(2 * f)), X_1), X_1);
					// A missing field reads 1 here: 1 - 10 = -9
					Xa_out[4 * j + f][g] = _mm_sub_epi8(X_v, _mm_and_si128(X_m, X_10));
					Xa_smiss[4 * j + f] = _mm_sub_epi8(Xa_smiss[4 * j + f], X_m);
					X_vm = _mm_sub_epi8(X_vm, X_m);
				}
			}
			// At most 64 a byte: into the variants' counts
			alignas(16) uint8_t Na_vm[16];
			_mm_store_si128((__m128i*)Na_vm, X_vm);
			for (unsigned v = 0; v < 16; v++)
				Na_vrtMiss[16 * g + v] += Na_vm[v];
		}
		for (unsigned q = 0; q < 64; q++) {
			signed char* Np_row = Na_row[q];
			if (!Np_row)
				continue;
			if (N_grp == N_TILE / 16 && !((uintptr_t)Np_row & 63)) {
				for (unsigned g = 0; g < N_TILE / 16; g++)
					_mm_stream_si128((__m128i*)(Np_row + 16 * g), Xa_out[q][g]);
			} else
				for (unsigned g = 0; g < N_grp; g++)
					_mm_storeu_si128((__m128i*)(Np_row + 16 * g), Xa_out[q][g]);
		}
		for (unsigned q = 0; q < 64; q++) {
			if (!Na_row[q])
				continue;
			__m128i X_s = _mm_sad_epu8(Xa_smiss[q], X_zero);
			unsigned N_rowMis = (unsigned)(_mm_cvtsi128_si32(X_s) +
				_mm_cvtsi128_si32(_mm_unpackhi_epi64(X_s, X_s)));
			// The variants after the last group of sixteen
			for (unsigned n = N_grp * 16; n < N_kt; n++) {
				signed char N_val = _bedValue(Np_blk[n], i0 + q);
				Na_row[q][n] = N_val;
				if (N_val == -9) {
					N_rowMis++;
					Na_vrtMiss[n]++;
				}
			}
			Na_sampMiss[X.Na_sampIdx[i0 + q]] += N_rowMis;
		}
	}
	// The samples after the last block of 64
	for (unsigned i = N_wideS; i < S; i++) {
		int k = X.Na_sampIdx[i];
		if (k < 0)
			continue;
		signed char* Np_row = X.Na_data[k] + j0;
		unsigned N_rowMis = 0;
		for (unsigned n = 0; n < N_kt; n++) {
			signed char N_val = _bedValue(Np_blk[n], i);
			Np_row[n] = N_val;
			if (N_val == -9) {
				N_rowMis++;
				Na_vrtMiss[n]++;
			}
		}
		Na_sampMiss[k] += N_rowMis;
	}
	for (unsigned n = 0; n < N_kt; n++)
		X.Xa_vrt[(size_t)j0 + n].nmis += Na_vrtMiss[n];
}

int _bedTileBody(int N_idxThread, void* Vp_shared, void* Vp_slot, void*)
{
	const xBedTileJob& X = *(const xBedTileJob*)Vp_shared;
	const xRangeSlot* Xp_slot = (const xRangeSlot*)Vp_slot;
	uint32_t* Na_sampMiss = (*X.Xa_thrMiss)[(size_t)N_idxThread].data();
	for (unsigned t = Xp_slot->N_start; t < Xp_slot->N_end; t++)
		_bedDecodeTile(X, t, X.Np_buf, 0, Na_sampMiss);
	// The streamed rows are complete before the pool reports the share done
	_mm_sfence();
	return 0;
}

// The body read by the decoding threads: each claims the next group of
// tiles (as many as fit one read) until none is left, so that a thread the
// machine holds back leaves its share to the others. Which thread decodes a
// tile changes nothing in the rows or the counts.
struct xBedDirectJob {
	unsigned N_claimers;            // first: the count distContiguous shares out
	const xBedTileJob* Xp_tiles;
	unsigned N_group;               // tiles per claim
	std::atomic<unsigned>* Np_next; // next group to claim
};

int _bedDirectBody(int N_idxThread, void* Vp_shared, void* Vp_slot, void*)
{
	const xBedDirectJob& X_dir = *(const xBedDirectJob*)Vp_shared;
	const xBedTileJob& X = *X_dir.Xp_tiles;
	const xRangeSlot* Xp_slot = (const xRangeSlot*)Vp_slot;
	if (Xp_slot->N_end <= Xp_slot->N_start)
		return 0;
	uint32_t* Na_sampMiss = (*X.Xa_thrMiss)[(size_t)N_idxThread].data();
	const size_t N_tileBytes = (size_t)N_TILE * X.N_block;
	const unsigned N_group = X_dir.N_group;
	// Filled by the reads before any byte is used: not cleared
	std::unique_ptr<unsigned char[]> Na_buf(new unsigned char[N_group * N_tileBytes + 1]);
	for (;;) {
		const uint64_t N_claim = X_dir.Np_next->fetch_add(1, std::memory_order_relaxed);
		if (N_claim * N_group >= X.N_tiles)
			break;
		const unsigned t = (unsigned)(N_claim * N_group);
		const unsigned t1 = X.N_tiles - t < N_group ? X.N_tiles : t + N_group;
		const size_t q0 = (size_t)t * N_TILE;
		const size_t q1 = (size_t)t1 * N_TILE < X.N_here ? (size_t)t1 * N_TILE : X.N_here;
		const size_t N_want = (q1 - q0) * X.N_block;
		size_t N_got = 0;
		while (N_got < N_want) {
			if (X.Bp_short->load(std::memory_order_relaxed))
				return 0;
			ssize_t N = pread(X.N_fd, Na_buf.get() + N_got, N_want - N_got,
				(off_t)(X.N_bodyAt + q0 * X.N_block + N_got));
			if (N < 0 && errno == EINTR)
				continue;
			if (N <= 0) {
				X.Bp_short->store(1, std::memory_order_relaxed);
				return 0;
			}
			N_got += (size_t)N;
		}
		for (unsigned u = t; u < t1; u++)
			_bedDecodeTile(X, u, Na_buf.get(), q0, Na_sampMiss);
	}
	_mm_sfence();
	return 0;
}

// A BIM of at least this many bytes is parsed on the pool.
const uint64_t N_BIMPARALLEL = (uint64_t)16 << 10;
// While the pool's threads are still starting (a few milliseconds on some
// machines), a BIM or a BED body of at most these sizes is read by the
// calling thread alone: it is through with it before they would all be up.
const uint64_t N_STARTSERIAL_BIM = (uint64_t)64 << 10;
const uint64_t N_STARTSERIAL_BED = (uint64_t)1 << 20;

// Whether a job of N_bytes goes to the pool: always once its threads have
// started; while they start, when it is larger than N_serialMax.
bool _poolFor(uint64_t N_bytes, uint64_t N_serialMax)
{
	return WORKER()->getPlannedThreadCount() > 0 && (N_bytes > N_serialMax || WORKER()->started());
}
// Bytes of a BIM parsed per pool step (whole lines; a longer line widens it).
const size_t N_BIMWINDOW = (size_t)32 << 20;

// One BIM line parsed on the pool: the record without its name, and where
// the name lies in the window.
struct xBimRec {
	xVariant X;
	size_t N_nameAt;
	size_t N_nameLen;
};

// Records are written into raw memory and copied out whole.
static_assert(std::is_trivially_copyable<xBimRec>::value &&
	std::is_trivially_destructible<xBimRec>::value, "xBimRec is copied as bytes");

// A run of whole lines of the window and what its thread made of them: the
// records of its lines up to the first one left to the main thread (at
// N_stopAt), and the number of those lines as the serial reader numbers them.
// The records go to the run's slice of the window's record block (N_cap of
// them); a run with more parsed lines than that leaves the rest to the main
// thread too.
struct xBimPart {
	size_t N_from = 0, N_to = 0;
	xBimRec* Xp_rec = nullptr;
	size_t N_rec = 0, N_cap = 0;
	uint64_t N_lines = 0;
	size_t N_stopAt = SIZE_MAX;
};

// The runs of a window, claimed one by one by the pool's threads.
struct xBimJob {
	unsigned N_claimers;            // first: the count distContiguous shares out
	const char* Sp_text;
	const char* Ba_table;
	bool B_passEmpty;
	xBimPart* Xa_part;
	unsigned N_parts;
	std::atomic<unsigned>* Np_next;
};

// Raw memory of a window's records: the main thread allocates it without
// touching it, so the pool's threads fault its pages in as they write their
// records, beside each other.
struct xRawFree {
	void operator()(xBimRec* Xp) const { ::operator delete((void*)Xp); }
};
typedef std::unique_ptr<xBimRec, xRawFree> xBimRecBlock;

// A variant's alleles from the BIM's columns 5 and 6 (one character each):
// column 5 is the allele the genotype codes count, "0" a missing allele
inline void _bimAlleles(char C5, char C6, xVariant& X)
{
	if (C5 == '0') {
		X.al1 = C6 == '0' ? 0 : C6;
		X.al2 = 0;
	} else if (C6 == '0') {
		X.al1 = 0;
		X.al2 = C5;
	} else {
		X.al1 = C6;
		X.al2 = C5;
	}
}

// Parses an ordinary line of a BIM read without --indel: six columns, one
// character per allele (translated through Ba_table when given), a real
// genetic distance and a position of digits within the 32-bit range. Any
// other line is left to the serial reader (false), which refuses it with
// its error or reads what this parser does not (a line of four columns).
// Touches nothing shared.
bool _bimLineFast(std::string& S_line, const char* Ba_table, xBimRec& R)
{
	char* Sp_cur = &S_line[0];
	char* Sa_tok[5];
	for (int k = 0; k < 5; k++) {
		if (!Sp_cur)
			return false;
		char* Sp_next = nullptr;
		_getString(&Sp_cur, &Sp_next, "_loadBED_BIM");
		Sa_tok[k] = Sp_cur;
		Sp_cur = Sp_next;
	}
	if (!Sp_cur)
		return false;
	xVariant& X = R.X;
	X.chr = plinkChr(Sa_tok[0]);
	double R_gdist = 0.0;
	if (!kd_isReal(Sa_tok[2], &R_gdist))
		return false;
	X.gdist = R_gdist;
	const char* S_pos = Sa_tok[3];
	if (!*S_pos || strspn(S_pos, "0123456789") != strlen(S_pos))
		return false;
	while (*S_pos == '0' && S_pos[1])
		S_pos++;
	if (strlen(S_pos) > 10)
		return false;
	const unsigned long long N_pos = strtoull(S_pos, nullptr, 10);
	if (N_pos > 2147483647ULL)
		return false;
	X.pos = (int)N_pos;
	// Column 6: the rest of the line less its trailing blanks
	const char* S_a5 = Sa_tok[4];
	size_t N_a6 = strlen(Sp_cur);
	while (N_a6 && (Sp_cur[N_a6 - 1] == ' ' || Sp_cur[N_a6 - 1] == '\t' ||
		Sp_cur[N_a6 - 1] == '\r' || Sp_cur[N_a6 - 1] == '\n'))
		N_a6--;
	if (strlen(S_a5) != 1 || N_a6 != 1)
		return false;
	_bimAlleles(S_a5[0], Sp_cur[0], X);
	if (Ba_table)
		for (char* Cp : { &X.al1, &X.al2 }) {
			if (!*Cp)
				continue;
			const unsigned char N_c = (unsigned char)*Cp;
			const char C_tr = N_c < 128 ? Ba_table[N_c] : 0;
			if (!C_tr)
				return false;
			*Cp = C_tr;
		}
	R.N_nameAt = (size_t)(Sa_tok[1] - S_line.data());
	R.N_nameLen = strlen(Sa_tok[1]);
	return true;
}

int _bimPartBody(int, void* Vp_shared, void* Vp_slot, void*)
{
	const xBimJob& X = *(const xBimJob*)Vp_shared;
	const xRangeSlot* Xp_slot = (const xRangeSlot*)Vp_slot;
	if (Xp_slot->N_end <= Xp_slot->N_start)
		return 0;
	std::string S_line;
	for (;;) {
		const unsigned k = X.Np_next->fetch_add(1, std::memory_order_relaxed);
		if (k >= X.N_parts)
			break;
		xBimPart& P = X.Xa_part[k];
		for (size_t p = P.N_from; p < P.N_to;) {
			const char* Sp_lf = (const char*)memchr(X.Sp_text + p, '\n', P.N_to - p);
			const size_t q = Sp_lf ? (size_t)(Sp_lf - X.Sp_text) + 1 : P.N_to;
			S_line.assign(X.Sp_text + p, q - p);
			if (plinkBlankLine(S_line)) {
				// The reader passes over blank lines unnumbered with
				// --passemptyline, numbered otherwise
				if (!X.B_passEmpty)
					P.N_lines++;
				p = q;
				continue;
			}
			xBimRec R;
			// A line that is not text goes to the serial reader, which
			// refuses it
			if (P.N_rec == P.N_cap || !cStrFile::isText(S_line.data(), S_line.size()) ||
				!_bimLineFast(S_line, X.Ba_table, R)) {
				P.N_stopAt = p;
				break;
			}
			R.N_nameAt += p;
			memcpy((void*)(P.Xp_rec + P.N_rec++), (const void*)&R, sizeof(R));
			P.N_lines++;
			p = q;
		}
	}
	return 0;
}

// The BIM file of C_file opened for the pool's parse, or -1 when it is read
// line by line: standard input, not a regular file, a small or gzip file,
// alleles of any length (--indel), the verbose reader's notes, or no pool.
int _openParallelBim(cStrFile& C_file, uint64_t& N_size)
{
	const cOption* Cp_opt = OPTION();
	if (C_file.isStdin() || Cp_opt->B_indel == 1 || Cp_opt->B_verbose ||
		WORKER()->getPlannedThreadCount() < 2)
		return -1;
	struct stat X_st;
	if (stat(C_file.getPath().c_str(), &X_st) || !S_ISREG(X_st.st_mode) ||
		(uint64_t)X_st.st_size < N_BIMPARALLEL || _isGzipFile(C_file.getPath()) ||
		!_poolFor((uint64_t)X_st.st_size, N_STARTSERIAL_BIM))
		return -1;
	N_size = (uint64_t)X_st.st_size;
	return open(C_file.getPath().c_str(), O_RDONLY | O_CLOEXEC);
}

// Line feeds in the file, plus one for a last line without one: at least its
// non-blank lines.
uint64_t _countLines(int N_fd)
{
	std::vector<char> Sa_buf((size_t)1 << 20);
	uint64_t N_at = 0, N_lines = 0;
	char C_last = '\n';
	for (;;) {
		ssize_t N = pread(N_fd, Sa_buf.data(), Sa_buf.size(), (off_t)N_at);
		if (N < 0 && errno == EINTR)
			continue;
		if (N <= 0)
			break;
		for (const char* Sp = Sa_buf.data(), *Sp_end = Sp + N;
			(Sp = (const char*)memchr(Sp, '\n', (size_t)(Sp_end - Sp))) != nullptr; Sp++)
			N_lines++;
		C_last = Sa_buf[(size_t)N - 1];
		N_at += (uint64_t)N;
	}
	return N_lines + (C_last != '\n' ? 1 : 0);
}

// Parses the BIM on the pool, window by window, and hands the records to
// fn_rec(record, name, name length) on the calling thread in file order.
// The runs' record arrays are sized on the calling thread, and the heap's
// growth advised through X_huge, before the pool's threads fill them.
// At the first line the pool does not parse, or a read that fails, the rest
// of the file from that line on goes to fn_rest(offset, lines before it),
// the serial reader, and so does every refusal.
template <class F_size, class F_rec, class F_rest>
void _bimParse(int N_fd, uint64_t N_size, const char* Ba_table, cHugeHeapScope& X_huge,
	F_size fn_size, F_rec fn_rec, F_rest fn_rest)
{
	const unsigned N_thread = (unsigned)WORKER()->getThreadCount();
	// Runs of lines per window: a few per thread
	const unsigned T = 4 * N_thread;
	// The window, filled by the reads before any byte is used: not cleared.
	// One more byte than the file, so that the first fill meets its end
	size_t N_cap = N_size < (uint64_t)N_BIMWINDOW ? (size_t)N_size + 1 : N_BIMWINDOW;
	std::unique_ptr<char[]> Sa_buf(new char[N_cap]);
	std::vector<xBimPart> Xa_part(T);
	xBimRecBlock Xp_block;
	size_t N_blockCap = 0;
	size_t N_have = 0;
	uint64_t N_off = 0, N_line = 0;
	bool B_eof = false, B_fail = false, B_sized = false;
	for (;;) {
		while (!B_eof && !B_fail && N_have < N_cap) {
			ssize_t N = pread(N_fd, Sa_buf.get() + N_have, N_cap - N_have, (off_t)N_off);
			if (N < 0 && errno == EINTR)
				continue;
			if (N < 0)
				B_fail = true;
			else if (!N)
				B_eof = true;
			else {
				N_have += (size_t)N;
				N_off += (uint64_t)N;
			}
		}
		if (!B_sized) {
			// The arrays sized before the first record: from the window when
			// it holds the whole file, by a pass over the file otherwise
			uint64_t N_lines = 0;
			if (B_eof && !N_line) {
				for (const char* Sp = Sa_buf.get(), *Sp_end = Sp + N_have;
					(Sp = (const char*)memchr(Sp, '\n', (size_t)(Sp_end - Sp))) != nullptr; Sp++)
					N_lines++;
				if (N_have && Sa_buf[N_have - 1] != '\n')
					N_lines++;
			} else
				N_lines = _countLines(N_fd);
			fn_size(N_lines);
			B_sized = true;
		}
		const uint64_t N_winAt = N_off - N_have;
		// Whole lines: up to the last line feed, or to the end of the file
		size_t N_use = N_have;
		if (!B_eof) {
			const char* Sp_lf = N_have ? (const char*)memrchr(Sa_buf.get(), '\n', N_have) :
				nullptr;
			if (!Sp_lf && !B_fail) {
				// One line longer than the window
				std::unique_ptr<char[]> Sa_wide(new char[2 * N_cap]);
				memcpy(Sa_wide.get(), Sa_buf.get(), N_have);
				Sa_buf.swap(Sa_wide);
				N_cap *= 2;
				continue;
			}
			N_use = Sp_lf ? (size_t)(Sp_lf - Sa_buf.get()) + 1 : 0;
		}
		// The window's lines in T runs
		size_t N_from = 0, N_recs = 0;
		for (unsigned k = 0; k < T; k++) {
			xBimPart& P = Xa_part[k];
			size_t N_to = k + 1 == T ? N_use : (size_t)((uint64_t)N_use * (k + 1) / T);
			if (N_to < N_from)
				N_to = N_from;
			if (N_to && N_to < N_use && Sa_buf[N_to - 1] != '\n') {
				const char* Sp_lf = (const char*)memchr(Sa_buf.get() + N_to, '\n', N_use - N_to);
				N_to = Sp_lf ? (size_t)(Sp_lf - Sa_buf.get()) + 1 : N_use;
			}
			P.N_from = N_from;
			P.N_to = N_to;
			// Lines of at least 12 bytes ("1 a 0 1 A C" and its line feed)
			P.N_rec = 0;
			P.N_cap = (N_to - N_from) / 12 + 1;
			N_recs += P.N_cap;
			P.N_lines = 0;
			P.N_stopAt = SIZE_MAX;
			N_from = N_to;
		}
		// One block for the runs' records; the growth of the heap advised
		// before anything touches it
		if (N_recs > N_blockCap) {
			Xp_block.reset();
			Xp_block.reset((xBimRec*)::operator new(N_recs * sizeof(xBimRec)));
			N_blockCap = N_recs;
			X_huge.check();
		}
		for (size_t k = 0, N_at = 0; k < T; k++) {
			Xa_part[k].Xp_rec = Xp_block.get() + N_at;
			N_at += Xa_part[k].N_cap;
		}
		if (N_use) {
			std::atomic<unsigned> N_next{0};
			xBimJob X_job = { N_thread, Sa_buf.get(), Ba_table, OPTION()->B_passemptyline == 1,
				Xa_part.data(), T, &N_next };
			WORKER()->run(_bimPartBody, distContiguous, &X_job, nullptr, sizeof(xRangeSlot));
		}
		for (xBimPart& P : Xa_part) {
			for (size_t r = 0; r < P.N_rec; r++) {
				xBimRec& R = P.Xp_rec[r];
				fn_rec(R.X, Sa_buf.get() + R.N_nameAt, R.N_nameLen);
			}
			if (P.N_stopAt != SIZE_MAX) {
				fn_rest(N_winAt + P.N_stopAt, N_line + P.N_lines);
				return;
			}
			N_line += P.N_lines;
		}
		if (B_fail) {
			fn_rest(N_winAt + N_use, N_line);
			return;
		}
		if (B_eof)
			return;
		memmove(Sa_buf.get(), Sa_buf.get() + N_use, N_have - N_use);
		N_have -= N_use;
	}
}

} // namespace

void plinkWideDecode(bool B_on)
{
	B_wideDecode.store(B_on, std::memory_order_relaxed);
}

uint64_t plinkResizeTarget(uint64_t N_count)
{
	double R_x = OPTION()->R_varresize;
	return R_x >= 1.0 ? (uint64_t)R_x : (uint64_t)((double)N_count * R_x + 0.5);
}

std::vector<char> plinkDrawSubset(uint64_t L, uint64_t n)
{
	std::vector<char> Ba(L, 0);
	for (uint64_t c = 0; c < n;) {
		uint64_t r = (uint64_t)(unsigned long)random() % L;
		if (Ba[r])
			continue;
		Ba[r] = 1;
		c++;
	}
	return Ba;
}

int plinkPosition(const char* S_func, const char* S_name, const char* S_pos,
	const std::string& S_path, uint64_t N_line)
{
	if (!*S_pos || strspn(S_pos, "0123456789") != strlen(S_pos))
		plinkHalt(S_func, INVL_VARIANTPOS, plinkErrText(INVL_VARIANTPOS, S_name, S_pos) +
			plinkWhere(S_path, N_line));
	const char* Sp = S_pos;
	while (*Sp == '0' && Sp[1])
		Sp++;
	unsigned long long N_pos = strlen(Sp) > 10 ? ~0ULL : strtoull(Sp, nullptr, 10);
	if (N_pos > 2147483647ULL)
		__halt(S_func, "Variant [%s] has position [%s] outside the supported range "
			"[0, 2147483647]%s", S_name, S_pos, plinkWhere(S_path, N_line).c_str());
	return (int)N_pos;
}

int plinkChrCode(int N_chr)
{
	const cOption* Cp_opt = OPTION();
	const int N_auto = Cp_opt->N_autoCount;
	if (N_chr >= 1 && N_chr <= N_auto)
		return N_chr;
	if (N_chr <= N_auto || N_chr > Cp_opt->N_chrCount)
		return 0;
	const char* S_let = Cp_opt->S_chrLetters ? Cp_opt->S_chrLetters : "";
	size_t N_pos = (size_t)(N_chr - N_auto - 1);
	if (N_pos >= strlen(S_let))
		return 0;
	// PLINK's order of the non-autosomes; 'Z' is the program's XY letter
	static const char S_order[] = "XYZM";
	const char* Sp = S_let[N_pos] ? strchr(S_order, S_let[N_pos]) : nullptr;
	return Sp ? N_auto + (int)(Sp - S_order) + 1 : 0;
}

int plinkChr(const char* S_code)
{
	if (!S_code)
		return -1;
	const char* S = S_code;
	if (!strncasecmp(S, "chr", 3))
		S += 3;
	const cOption* Cp_opt = OPTION();
	const int N_auto = Cp_opt->N_autoCount;
	// PLINK's order of the non-autosomes; 'Z' is the program's XY letter
	char C_letter = 0;
	size_t N_len = strlen(S);
	if (N_len && strspn(S, "0123456789") == N_len) {
		// Leading zeros are allowed; a number too long to be a code is not one
		while (*S == '0' && S[1])
			S++;
		if (strlen(S) > 6)
			return -1;
		int N = atoi(S);
		if (N <= 0)
			return -1;
		if (N <= N_auto)
			return N;
		static const char S_plinkOrder[] = "XYZM";
		if (N - N_auto > 4)
			return -1;
		C_letter = S_plinkOrder[N - N_auto - 1];
	} else if (!strcasecmp(S, "X"))
		C_letter = 'X';
	else if (!strcasecmp(S, "Y"))
		C_letter = 'Y';
	else if (!strcasecmp(S, "XY"))
		C_letter = 'Z';
	else if (!strcasecmp(S, "MT") || !strcasecmp(S, "M"))
		C_letter = 'M';
	else
		return -1;
	const char* S_let = Cp_opt->S_chrLetters ? Cp_opt->S_chrLetters : "";
	const char* Sp = strchr(S_let, C_letter);
	if (!Sp)
		return -1;
	return N_auto + (int)(Sp - S_let) + 1;
}

void cPlinkIO::_loadBED_BIM(const char* S_bedPath)
{
	static const char* const S_func = "_loadBED_BIM";
	cOption* Cp_opt = OPTION();

	// 1. The file
	std::string S_path;
	if (Cp_opt->S_bim) {
		__notice(1, S_func, "Using alternative BIM file for BED loading [%s]\n", Cp_opt->S_bim);
		S_path = Cp_opt->S_bim;
	} else if (!strcmp(S_bedPath, "."))
		__halt_format(S_func, CANT_DO_WO_SOMEOPT, "BED loading from STDIN", "--bim and --fam");
	else
		S_path = otherExt(S_bedPath, "bim");
	cStrFile C_bim(S_path.c_str(), "BIM file");

	// 2. A random subset of the lines with --varresize
	// (and the number of lines, to size the variant arrays once, when the
	// file can be read twice)
	std::vector<char> Ba_chosen;
	bool B_resize = Cp_opt->isAssigned("varresize") != 0;
	std::string S_line;
	uint64_t N_lines = 0;
	// A plain file of some size is parsed on the pool (_bimParse); a count
	// of its line feeds sizes the arrays then
	struct xFd {
		int N = -1;
		~xFd() { if (N >= 0) close(N); }
	} X_fdPar;
	uint64_t N_sizePar = 0;
	if (!B_resize)
		X_fdPar.N = _openParallelBim(C_bim, N_sizePar);
	const int N_fdPar = X_fdPar.N;
	// (not for a pipe or device: it is read once)
	if (N_fdPar < 0 && C_bim.canRewind() && !B_resize) {
		while (C_bim.gets(S_line))
			if (!plinkBlankLine(S_line))
				N_lines++;
		C_bim.rewind();
	}
	if (B_resize) {
		uint64_t L = 0;
		while (C_bim.gets(S_line))
			if (!plinkBlankLine(S_line))
				L++;
		N_lines = L;
		uint64_t n = plinkResizeTarget(L);
		if (n < L)
			Ba_chosen = plinkDrawSubset(L, n);
		else
			__notice(1, S_func, "# of variants in dataset[%llu] is larger than the number of "
				"variants to be resized[%llu] so the dataset will not be resized\n",
				(unsigned long long)L, (unsigned long long)n);
		C_bim.rewind();
	}

	// 3. The lines. A large file's records (a name each, the variant array)
	// go on huge pages: their first touches on small pages are most of the
	// kernel's share of a BIM load
	const bool B_indel = Cp_opt->B_indel == 1;
	const char* Ba_table = Ba_acgt;
	N_vrt = N_vrtOrig = 0;
	Ba_vrtMark.clear();
	Xa_vrt.clear();
	struct stat X_st;
	const uint64_t N_bytes = !C_bim.isStdin() && !stat(C_bim.getPath().c_str(), &X_st) &&
		S_ISREG(X_st.st_mode) ? (uint64_t)X_st.st_size : 0;
	cHugeHeapScope X_huge(N_bytes);
	auto fn_reserve = [&](uint64_t N_count) {
		Ba_vrtMark.reserve(N_count);
		Xa_vrt.reserve(N_count);
		adviseHugeInside(Xa_vrt.data(), Xa_vrt.capacity() * sizeof(xVariant));
		X_huge.check();
	};
	if (N_fdPar < 0)
		fn_reserve(N_lines);
	// 4. Exclusions, and the record kept or released
	auto fn_keep = [&](xVariant& X, bool B_isIndel) {
		char B_excl = 0;
		const int N_auto = Cp_opt->N_autoCount;
		if (autoOnlyDrops(X.chr))
			B_excl = 1;
		if (Cp_opt->B_sexonly == 1 && (X.chr < 1 || X.chr <= N_auto))
			B_excl = 1;
		if (!Ba_chosen.empty() && (N_vrtOrig >= Ba_chosen.size() || !Ba_chosen[N_vrtOrig]))
			B_excl = 1;
		if (_filterVariantPosition(X))
			B_excl = 1;
		if (B_indel && ((Cp_opt->B_snvonly == 1 && B_isIndel) ||
			(Cp_opt->B_indelonly == 1 && !B_isIndel)))
			B_excl = 1;

		Ba_vrtMark.push_back(B_excl);
		if (B_excl) {
			delete[] X.name;
			free(X.indel1);
			free(X.indel2);
		} else {
			Xa_vrt.push_back(X);
			N_vrt++;
		}
		N_vrtOrig++;
		X_huge.check();
	};
	// One line (not blank), N_line its number: every refusal of a line is
	// made here
	auto fn_line = [&](std::string& S_line, uint64_t N_line) {
		char* Sp_cur = &S_line[0];
		auto fn_next = [&]() -> char* {
			if (!Sp_cur)
				plinkHalt(S_func, INVL_FILE_INCMPL, plinkErrText(INVL_FILE_INCMPL, "BIM file",
					S_path.c_str(), (int)N_line));
			char* Sp_next = nullptr;
			_getString(&Sp_cur, &Sp_next, S_func);
			char* Sp_tok = Sp_cur;
			Sp_cur = Sp_next;
			return Sp_tok;
		};
		const char* S_chr = fn_next();
		const char* S_name = fn_next();
		const char* S_gdist = fn_next();
		const char* S_pos = fn_next();

		xVariant X;
		X.chr = plinkChr(S_chr);

		double R_gdist = 0.0;
		if (!kd_isReal(S_gdist, &R_gdist))
			plinkHalt(S_func, INVL_FILE_INVALID_DESC, plinkErrText(INVL_FILE_INVALID_DESC,
				"BIM file", S_path.c_str(), "genetic distance", S_gdist, (int)N_line));
		X.gdist = R_gdist;

		// Position: digits only, within the 32-bit range
		X.pos = plinkPosition(S_func, S_name, S_pos, S_path, N_line);

		// Alleles: column 5, and the rest of the line as column 6
		bool B_isIndel = false;
		if (!Sp_cur) {
			if (Ba_table)
				plinkHalt(S_func, INVL_FILE_INCMPL, plinkErrText(INVL_FILE_INCMPL, "BIM file",
					S_path.c_str(), (int)N_line));
			if (B_indel) {
				X.indel1 = strdup("1");
				X.indel2 = strdup("2");
			} else {
				X.al1 = '1';
				X.al2 = '2';
			}
		} else {
			const char* S_a5 = fn_next();
			if (!Sp_cur)
				plinkHalt(S_func, INVL_FILE_INCMPL, plinkErrText(INVL_FILE_INCMPL, "BIM file",
					S_path.c_str(), (int)N_line));
			std::string S_a6 = Sp_cur;
			while (!S_a6.empty() && (S_a6.back() == ' ' || S_a6.back() == '\t' ||
				S_a6.back() == '\r' || S_a6.back() == '\n'))
				S_a6.pop_back();
			if (!B_indel) {
				if (strlen(S_a5) != 1 || S_a6.size() != 1)
					plinkHalt(S_func, CANT_GETINDEL_WO_INDEL, plinkErrText(CANT_GETINDEL_WO_INDEL,
						(int)N_line) + plinkWhere(S_path, 0));
				_bimAlleles(S_a5[0], S_a6[0], X);
				if (Ba_table) {
					const char* Sa_ord[2] = { "1st", "2nd" };
					char* Cp_al[2] = { &X.al1, &X.al2 };
					for (int k = 0; k < 2; k++) {
						if (!*Cp_al[k])
							continue;
						unsigned char N_c = (unsigned char)*Cp_al[k];
						char C_tr = N_c < 128 ? Ba_table[N_c] : 0;
						if (!C_tr)
							__halt("code2acgt", "%s allele [code %d] in variant [%s] is not in "
								"--acgt%s", Sa_ord[k], (int)N_c, S_name,
								plinkWhere(S_path, N_line).c_str());
						*Cp_al[k] = C_tr;
					}
				}
			} else {
				if (S_a6.find_first_of(" \t") != std::string::npos)
					__halt(S_func, "BIM file has more than six columns%s",
						plinkWhere(S_path, N_line).c_str());
				X.indel1 = strdup(S_a6.c_str());
				X.indel2 = strdup(S_a5);
				B_isIndel = !(strlen(X.indel1) == 1 && strlen(X.indel2) == 1 &&
					strcmp(X.indel1, "-") && strcmp(X.indel2, "-"));
				if (Ba_table) {
					const char* Sa_ord[2] = { "1st", "2nd" };
					char* Sa_txt[2] = { X.indel1, X.indel2 };
					for (int k = 0; k < 2; k++)
						for (char* Sp = Sa_txt[k]; *Sp; Sp++) {
							unsigned char N_c = (unsigned char)*Sp;
							char C_tr = N_c < 128 ? Ba_table[N_c] : 0;
							if (!C_tr)
								__halt("code2acgt", "Character [%c] in %s indel on variant [%s] "
									"is not in --acgt%s", *Sp, Sa_ord[k], S_name,
									plinkWhere(S_path, N_line).c_str());
							*Sp = C_tr;
						}
				}
			}
		}
		X.name = _newText(S_name, "_loadBIM", "input/plink_bed.cpp", __LINE__);
		fn_keep(X, B_isIndel);
	};
	// The lines from the reader's position on, the first numbered N_line + 1
	auto fn_serial = [&](uint64_t N_line) {
		while (C_bim.gets(S_line)) {
			N_line++;
			if (plinkBlankLine(S_line))
				continue;
			fn_line(S_line, N_line);
		}
	};
	if (N_fdPar < 0)
		fn_serial(0);
	else
		_bimParse(N_fdPar, N_sizePar, Ba_table, X_huge, fn_reserve,
			[&](xVariant& X, const char* S_name, size_t N_len) {
				X.name = _newText(std::string(S_name, N_len), "_loadBIM", "input/plink_bed.cpp",
					__LINE__);
				fn_keep(X, false);
			},
			[&](uint64_t N_at, uint64_t N_line) {
				C_bim.seek((unsigned long)N_at, SEEK_SET);
				C_bim.setLineNo(N_line);
				fn_serial(N_line);
			});
	__notice(1, S_func, "Variant loaded [BIM format] [%u/%u] chosen\n", N_vrt, N_vrtOrig);
}

uint64_t cPlinkIO::loadBED_single(cStrFile& C_file, const std::string& S_bedPath,
	char B_vrtMajor, std::vector<unsigned>& Na_missPerSample,
	const std::vector<char>& Ba_sampExcl, const std::vector<char>& Ba_vrtExcl,
	std::vector<std::vector<unsigned char> >* Xp_body, int N_bodyFd)
{
	static const char* const S_func = "loadBED_single";
	const unsigned S = N_sampOrig, V = N_vrtOrig;
	uint64_t N_skip = 0;
	N_missGeno = 0;

	// Kept index of every line, -1 when excluded
	std::vector<int> Na_sampIdx(S, -1), Na_vrtIdx(V, -1);
	std::vector<unsigned> Na_exclLines;
	for (unsigned i = 0, k = 0; i < S; i++) {
		if (Ba_sampExcl[i])
			Na_exclLines.push_back(i);
		else
			Na_sampIdx[i] = (int)k++;
	}
	const unsigned N_exclSamp = (unsigned)Na_exclLines.size();
	for (unsigned v = 0, j = 0; v < V; v++)
		if (!Ba_vrtExcl[v])
			Na_vrtIdx[v] = (int)j++;

	const unsigned N_entity = B_vrtMajor ? S : V;   // entities in a block
	const unsigned N_blocks = B_vrtMajor ? V : S;
	const size_t N_block = ((size_t)N_entity + 3) / 4;
	size_t N_perChunk = N_block ? N_BEDCHUNK / N_block : 1;
	if (N_perChunk < 1)
		N_perChunk = 1;
	// Whole tiles in a chunk, so that the tiles start on the rows' cache lines
	if (B_vrtMajor && N_perChunk > N_TILE)
		N_perChunk -= N_perChunk % N_TILE;
	if (N_perChunk > N_blocks)
		N_perChunk = N_blocks ? N_blocks : 1;
	// (a thread holds at least one tile: for very many samples the shared
	// chunk keeps the memory lower)
	const bool B_direct = B_vrtMajor && N_bodyFd >= 0 && !Xp_body &&
		WORKER()->getPlannedThreadCount() > 0 && (size_t)N_TILE * N_block <= N_DIRECTREAD * 16;
	cChunkBuf Na_buf(B_direct ? 1 : N_perChunk * N_block + 1);
	unsigned N_keptSoFar = 0;
	xChunkPos X_pos;
	// Missing counts of the kept samples, one tally per pool thread
	const int N_thread = WORKER()->getThreadCount();
	std::vector<std::vector<uint32_t> > Xa_thrMiss;
	if (B_vrtMajor)
		Xa_thrMiss.assign(N_thread > 0 ? (size_t)N_thread : 1,
			std::vector<uint32_t>(N_sample, 0));

	// A variant-major body in a plain file: the pool reads and decodes it
	// in one step, each thread its own run of tiles
	if (B_direct) {
		for (unsigned v = 0; v < V; v++)
			N_skip += Na_vrtIdx[v] < 0 ? S : N_exclSamp;
		std::atomic<int> B_short{0};
		xBedTileJob X_job = { (unsigned)((V + (size_t)N_TILE - 1) / N_TILE), nullptr, N_block,
			V, Na_vrtIdx.data(), Na_sampIdx.data(), S, Na_data, Xa_vrt.data(), &Xa_thrMiss,
			N_bodyFd, 3, &B_short };
		// Tiles per claim: as many as one read holds, but at least two
		// claims per thread on a small body
		const size_t N_tileBytes = (size_t)N_TILE * N_block;
		unsigned N_group = N_tileBytes < N_DIRECTREAD ? (unsigned)(N_DIRECTREAD / N_tileBytes) : 1;
		const unsigned N_fair = X_job.N_tiles / (2 * (unsigned)N_thread);
		if (N_group > N_fair)
			N_group = N_fair ? N_fair : 1;
		const unsigned N_groups = (X_job.N_tiles + N_group - 1) / N_group;
		std::atomic<unsigned> N_next{0};
		xBedDirectJob X_dir = { N_groups < (unsigned)N_thread ? N_groups : (unsigned)N_thread,
			&X_job, N_group, &N_next };
		WORKER()->run(_bedDirectBody, distContiguous, &X_dir, nullptr, sizeof(xRangeSlot));
		if (B_short.load())
			_haltSize("smaller", S_bedPath, V, S);
		__notice(0, S_func, "%u/%u variants retrieved (%llu filtered)\r", V, V,
			(unsigned long long)N_skip);
	}
	const unsigned N_chunked = B_direct ? 0 : N_blocks;

	const int N_rateRule = B_vrtMajor ? 0 : _genoRateRule();
	const bool B_pool = N_chunked && _poolFor((uint64_t)N_blocks * N_block, N_STARTSERIAL_BED);
	for (unsigned b0 = 0; b0 < N_chunked; b0 += (unsigned)N_perChunk) {
		size_t N_here = N_blocks - b0 < N_perChunk ? N_blocks - b0 : N_perChunk;
		size_t N_want = N_here * N_block;
		if ((Xp_body ? _readChunks(*Xp_body, X_pos, Na_buf.data(), N_want) :
			_readFull(C_file, Na_buf.data(), N_want)) != N_want)
			_haltSize("smaller", S_bedPath, V, S);
		if (B_vrtMajor) {
			// Tiles of variants, sample by sample: each genotype row is
			// written in order while the tile's blocks stay in cache
			for (size_t q = 0; q < N_here; q++)
				N_skip += Na_vrtIdx[b0 + q] < 0 ? S : N_exclSamp;
			xBedTileJob X_job = { (unsigned)((N_here + N_TILE - 1) / N_TILE), Na_buf.data(),
				N_block, N_here, Na_vrtIdx.data() + b0,
				Na_sampIdx.data(), S, Na_data, Xa_vrt.data(), &Xa_thrMiss, -1, 0, nullptr };
			if (B_pool)
				WORKER()->run(_bedTileBody, distContiguous, &X_job, nullptr, sizeof(xRangeSlot));
			else {
				xRangeSlot X_slot = { 0, X_job.N_tiles, 0 };
				_bedTileBody(0, &X_job, &X_slot, nullptr);
			}
			if (b0 / 1000 != (b0 + N_here) / 1000)
				__notice(0, S_func, "%u/%u variants retrieved (%llu filtered)\r",
					(unsigned)(b0 + N_here), V, (unsigned long long)N_skip);
			continue;
		}
		// Sample-major: one kept sample per block
		for (size_t q = 0; q < N_here; q++) {
			const unsigned b = b0 + (unsigned)q;
			const unsigned char* Np = Na_buf.data() + q * N_block;
			int k = Na_sampIdx[b];
			if (k < 0) {
				N_skip += N_vrt;
				continue;
			}
			signed char* Na_row = Na_data[k];
			xSample* Xp = Xa_sample[(size_t)k];
			unsigned m = 0;
			for (unsigned v = 0; v < V; v++) {
				int j = Na_vrtIdx[v];
				if (j < 0)
					continue;
				signed char N_val = X_bedTable.Na[Np[v >> 2]][v & 3];
				Na_row[j] = N_val;
				if (N_val == -9) {
					m++;
					Xa_vrt[(size_t)j].nmis++;
				}
			}
			if (m) {
				N_missGeno += m;
				Xp->B_isComplete = -1;
			}
			_applyGenoRate((unsigned)k, m, N_rateRule);
			if (++N_keptSoFar % 10 == 0)
				__notice(0, S_func, "[%u/%u] samples retrieved\r", N_keptSoFar, N_sample);
		}
	}
	// Merged in thread order: the same counts for any number of threads
	for (const std::vector<uint32_t>& Na_thr : Xa_thrMiss)
		for (unsigned k = 0; k < N_sample; k++)
			if (Na_thr[k]) {
				N_missGeno += Na_thr[k];
				Na_missPerSample[k] += Na_thr[k];
				Xa_sample[k]->B_isComplete = -1;
			}
	return N_skip;
}

int cPlinkIO::_genoRateRule()
{
	cOption* Cp_opt = OPTION();
	return Cp_opt->isAssigned("filgind") ? 1 : Cp_opt->isAssigned("incgind") ? 2 : 0;
}

void cPlinkIO::_applyGenoRate(unsigned k, unsigned m, int N_rule)
{
	cOption* Cp_opt = OPTION();
	bool B_drop = false;
	if (m == N_vrt && Cp_opt->B_nodata != 1)
		B_drop = true;
	else {
		double R_rate = 1.0 - (double)m / (double)N_vrt;
		if (N_rule == 1)
			B_drop = isInRange(Cp_opt->X_filgind, R_rate);
		else if (N_rule == 2)
			B_drop = !isInRange(Cp_opt->X_incgind, R_rate);
	}
	if (B_drop && !Ba_sampMark[k]) {
		Ba_sampMark[k] = 1;
		N_sampMarked++;
		N_gindDropped++;
	}
	Xa_sample[k]->N_missGeno = m;
}

void cPlinkIO::_loadBED(const char* S_path)
{
	static const char* const S_func = "_loadBED";
	cOption* Cp_opt = OPTION();

	// 1. The BED file, with ".bed" appended when the name alone does not open
	std::string S_bed = S_path ? S_path : "";
	cStrFile C_bed;
	if (C_bed.open(S_bed.c_str(), "Binary PED file", 1, 1)) {
		S_bed += ".bed";
		C_bed.open(S_bed.c_str(), "Binary PED file", 0, 1);
	}
	if (C_bed.isStdin() && (!Cp_opt->S_bim || !Cp_opt->S_fam))
		__halt_format(S_func, CANT_DO_WO_SOMEOPT, "BED loading from STDIN", "--bim and --fam");

	// 2. Header: 6C 1B, then the mode. A file opened under a name that does
	// not end in ".bed" (the fileset's .bim or .fam given for its prefix) is
	// refused with what --bed takes
	std::string S_where = plinkWhere(S_bed, 0);
	if (!C_bed.isStdin() &&
		(S_bed.size() < 4 || strcasecmp(S_bed.c_str() + S_bed.size() - 4, ".bed")))
		S_where += ": --bed takes the prefix of the fileset or its .bed file";
	unsigned char Na_hdr[3] = { 0, 0, 0 };
	if (_readFull(C_bed, Na_hdr, 1) != 1)
		plinkHalt("_loadBED_header", INVL_BEDSIGNATURE, plinkErrText(INVL_BEDSIGNATURE) +
			S_where);
	if (Na_hdr[0] != 0x6C)
		plinkHalt("_loadBED_header", INVL_BEDVERSION, plinkErrText(INVL_BEDVERSION) + S_where);
	if (_readFull(C_bed, Na_hdr + 1, 1) != 1)
		plinkHalt("_loadBED_header", FAIL_READ_BEDSIG, plinkErrText(FAIL_READ_BEDSIG) +
			S_where);
	if (Na_hdr[1] != 0x1B)
		plinkHalt("_loadBED_header", INVL_BEDVERSION, plinkErrText(INVL_BEDVERSION) + S_where);
	if (_readFull(C_bed, Na_hdr + 2, 1) != 1)
		plinkHalt("_loadBED_header", FAIL_READ_BEDSIG, plinkErrText(FAIL_READ_BEDSIG) +
			S_where);
	const char B_vrtMajor = (Na_hdr[2] & 1) ? 1 : 0;
	__notice(1, "_loadBED_header", B_vrtMajor ? "BED file v1.00, variant-major mode\n" :
		"BED file v1.00, individual-major mode\n");

	// 3. Variants and the first sample pass
	_loadBED_BIM(S_bed.c_str());
	_loadBED_FAM(S_bed.c_str());

	// 4. The body must hold one block per entity exactly; a plain file is
	// checked before the dataset is allocated
	const uint64_t N_body = B_vrtMajor ?
		(uint64_t)N_vrtOrig * (((uint64_t)N_sampOrig + 3) / 4) :
		(uint64_t)N_sampOrig * (((uint64_t)N_vrtOrig + 3) / 4);
	struct stat X_st;
	const bool B_sized = !C_bed.isStdin() && !stat(C_bed.getPath().c_str(), &X_st) &&
		S_ISREG(X_st.st_mode) && !_isGzipFile(C_bed.getPath());
	if (B_sized) {
		uint64_t N_have = (uint64_t)X_st.st_size - 3;
		if (N_have != N_body)
			_haltSize(N_have > N_body ? "larger" : "smaller", S_bed, N_vrtOrig, N_sampOrig);
	}
	// A body whose size is not known beforehand (gzip, standard input, a
	// pipe) is read whole, still packed, before the dataset is allocated:
	// a short stream is refused after reading what it holds, not after
	// allocating a matrix sized from the BIM and FAM alone
	std::vector<std::vector<unsigned char> > Xa_body;
	if (!B_sized) {
		uint64_t N_got = 0;
		while (N_got < N_body) {
			size_t N_want = N_body - N_got < (uint64_t)N_BEDCHUNK ? (size_t)(N_body - N_got) :
				N_BEDCHUNK;
			Xa_body.emplace_back(N_want);
			if (_readFull(C_bed, Xa_body.back().data(), N_want) != N_want)
				_haltSize("smaller", S_bed, N_vrtOrig, N_sampOrig);
			N_got += N_want;
		}
	}

	// A variant-major body of a plain file is read by the decoding threads
	// (loadBED_single)
	struct xFd {
		int N = -1;
		~xFd() { if (N >= 0) close(N); }
	} X_fd;
	if (B_sized && B_vrtMajor && _poolFor(N_body, N_STARTSERIAL_BED))
		X_fd.N = open(C_bed.getPath().c_str(), O_RDONLY | O_CLOEXEC);
	const int N_fd = X_fd.N;
	const bool B_direct = N_fd >= 0;

	// 5. The dataset, the second sample pass, the marks by kept index
	_initMemories(0);
	_loadFamPass2();
	std::vector<char> Ba_sampExcl = Ba_sampMark;
	std::vector<char> Ba_vrtExcl = Ba_vrtMark;
	Ba_sampMark.assign(N_sample, 0);
	Ba_vrtMark.assign(N_vrt, 0);
	N_gindDropped = 0;

	// 6. Genotypes
	std::vector<unsigned> Na_miss;
	if (B_vrtMajor)
		Na_miss.assign(N_sample, 0);
	uint64_t N_skip = loadBED_single(C_bed, S_bed, B_vrtMajor, Na_miss, Ba_sampExcl, Ba_vrtExcl,
		B_sized ? nullptr : &Xa_body, N_fd);
	unsigned char N_extra;
	if (B_direct) {
		// Nothing may follow the body
		ssize_t N;
		do
			N = pread(N_fd, &N_extra, 1, (off_t)(3 + N_body));
		while (N < 0 && errno == EINTR);
		if (N > 0)
			_haltSize("larger", S_bed, N_vrtOrig, N_sampOrig);
	} else if (_readFull(C_bed, &N_extra, 1))
		_haltSize("larger", S_bed, N_vrtOrig, N_sampOrig);
	C_bed.close();
	__notice(1, S_func, "Genotype loaded [BED format] [%llu filtered]\n",
		(unsigned long long)N_skip);

	// 7. Genotyping rate of the samples (variant-major; sample-major files
	// applied it per sample)
	if (B_vrtMajor) {
		const int N_rateRule = _genoRateRule();
		for (unsigned k = 0; k < N_sample; k++)
			_applyGenoRate(k, Na_miss[k], N_rateRule);
	}
	// The records now hold the exact missing counts of this matrix
	X_missStamp.Na_rows = Na_data;
	X_missStamp.N_sample = N_sample;
	X_missStamp.N_vrt = N_vrt;
	X_missStamp.N_total = N_missGeno;
	__notice(1, S_func, "%u samples filtered by genotyping rate filtering\n", N_gindDropped);
}

} // namespace TORVEL
