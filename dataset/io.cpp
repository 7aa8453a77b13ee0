// The dataset object: construction, the reader factory, memory of the
// genotype and phenotype arrays, release, and the small accessors.
#include "dataset/io.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include "core/common.h"
#include "core/dist.h"
#include "core/hugeheap.h"
#include "core/option.h"
#include "core/worker.h"
#include "core/memmgr.h"
#include "utils/regex.h"

namespace TORVEL {

namespace {

const char* const S_ioSrc = "dataset/io.cpp";

// Makers of the readers this build contains, by kind. Readers that are not
// part of the build stay null and the factory refuses them by name.
fnReaderMaker Xa_readerMaker[RK_COUNT] = { nullptr };

// A zero-filled array by array new; failure stops the run with error 40.
template <typename T>
T* _newArray(size_t N_count, const char* S_func, int N_line)
{
	return _newZeroArray<T>(N_count, S_func, S_ioSrc, N_line);
}

bool _endsWithNoCase(const char* S_text, const char* S_tail)
{
	size_t N_text = strlen(S_text);
	size_t N_tail = strlen(S_tail);
	return N_text >= N_tail && strcasecmp(S_text + N_text - N_tail, S_tail) == 0;
}

} // namespace

const char* const S_LISTMARK = "__LIST__";

void def_xSample(xSample& X_sample, const std::string& S_FID, const std::string& S_IID,
	char N_sex)
{
	X_sample.S_FID = S_FID;
	X_sample.S_IID = S_IID;
	X_sample.Xp_pat = nullptr;
	X_sample.Xp_mat = nullptr;
	X_sample.N_sex = (signed char)N_sex;
	X_sample.B_isDefined = 0;
	X_sample.B_isMissing = 1;
	X_sample.B_isProband = 0;
	X_sample.N_idTwin = 0;
	X_sample.B_isComplete = 0;
	X_sample.N_visited = 0;
	X_sample.N_missGeno = 0;
	X_sample.N_idx = -1;
	X_sample.N_oidx = -1;
	X_sample.N_grpIdx = -1;
}

/*
 * Construction and release
 */

cIO::cIO()
{
	_initFilterings();
}

cIO::~cIO()
{
	for (size_t i = 0; i < Xa_cov.size() && i < N_cov; i++) {
		free(Xa_cov[i].S_name);
		Xa_cov[i].S_name = nullptr;
	}
	Xa_cov.clear();
	delete[] Xa_maf;
	Xa_maf = nullptr;
	Xm_sample.clear();
	delete[] Ra_gxeCov;
	Ra_gxeCov = nullptr;
	clear();
	for (TRex* Xp : Xa_vrtRegex)
		trex_free(Xp);
	for (TRex* Xp : Xa_iidRegex)
		trex_free(Xp);
	for (TRex* Xp : Xa_fidRegex)
		trex_free(Xp);
	delete[] Ba_acgt;
}

#if defined(__SANITIZE_ADDRESS__)
#define IO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IO_ASAN 1
#endif
#endif

void cIO::keepRegistryToExit()
{
#ifndef IO_ASAN
	// A million samples are two million map nodes: freeing them one by one
	// was a noticeable share of a short run. The holder stays reachable
	// until the process ends, from where the system takes the memory back.
	struct xKept {
		xSampleMap Xm_sample;
		xFamilyMap Xm_family;
	};
	static std::vector<xKept*> Xa_kept;
	Xa_kept.push_back(new xKept{ std::move(Xm_sample), std::move(Xm_family) });
	// Moved-from maps are empty but may have lost their allocator; the
	// dataset gets fresh empty ones on its own pool
	Xm_sample = xSampleMap(xSampleMap::key_compare(), xSampleMap::allocator_type(Sp_regPool));
	Xm_family = xFamilyMap(xFamilyMap::key_compare(), xFamilyMap::allocator_type(Sp_regPool));
#endif
}

void cIO::clear()
{
	delete[] Ba_isFounder;
	Ba_isFounder = nullptr;
	deallocMatrix(Ra_pheno, N_pheno, (void*)1);
	Ra_pheno = nullptr;
	deallocMatrix(Ra_stdGeno, N_sample, (void*)1);
	Ra_stdGeno = nullptr;
	deallocMatrix(Ra_dosage, N_sample, (void*)1);
	Ra_dosage = nullptr;
	releaseGenoRows();
	// The rows of the raw allele matrix belong to the reader that made them
	delete[] Na_rawAllele;
	Na_rawAllele = nullptr;
	delete[] Ba_isCont;
	Ba_isCont = nullptr;
	deallocMatrix(Ra_cov, N_cov, (void*)1);
	Ra_cov = nullptr;
	free(Ra_weight);
	Ra_weight = nullptr;
	for (xVariant& X : Xa_vrt) {
		delete[] X.name;
		X.name = nullptr;
		delete[] X.anno;
		X.anno = nullptr;
		free(X.indel1);
		X.indel1 = nullptr;
		free(X.indel2);
		X.indel2 = nullptr;
	}
	if (Xv_vrtDef) {
		for (xVariant& X : *Xv_vrtDef)
			delete[] X.name;
		delete Xv_vrtDef;
		Xv_vrtDef = nullptr;
	}
	Xa_sample.clear();
}

/*
 * Factory
 */

xReaderKind cIO::readerFor(_xFileType X_type, const char* S_path)
{
	switch ((int)X_type) {
	case FT_PED:
	case FT_BED:
	case FT_LGEN:
	case FT_TPED:
	case FT_PLINK14:
		return RK_PLINK;
	case FT_VCF:
		return RK_VCF;
	case FT_DOSAGE:
	case FT_EXPR:
		if (S_path && (_endsWithNoCase(S_path, "vcf") || _endsWithNoCase(S_path, "vcf.gz")))
			return RK_VCF;
		return RK_DOSAGE;
	case FT_SIMFAM:
		return RK_SIMFAM;
	case FT_META:
		return RK_META;
	default:
		return RK_NONE;
	}
}

const char* cIO::readerName(xReaderKind X_kind)
{
	switch (X_kind) {
	case RK_PLINK: return "PLINK";
	case RK_VCF: return "VCF";
	case RK_DOSAGE: return "dosage";
	case RK_SIMFAM: return "simulated-family";
	case RK_META: return "meta";
	default: return "";
	}
}

fnReaderMaker cIO::setReaderMaker(xReaderKind X_kind, fnReaderMaker fn_maker)
{
	if (X_kind <= RK_NONE || X_kind >= RK_COUNT)
		__halt("setReaderMaker", "SYSERR : Invalid reader kind [%d]", (int)X_kind);
	fnReaderMaker fn_prev = Xa_readerMaker[X_kind];
	Xa_readerMaker[X_kind] = fn_maker;
	return fn_prev;
}

cIO* cIO::summon(_xFileType X_type, const char* S_path, char B_flag)
{
	xReaderKind X_kind = readerFor(X_type, S_path);
	if (X_kind == RK_NONE)
		__halt("summon", "SYSERR : Invalid format requested to make I/O object");
	if (X_kind == RK_META)
		return new cMetaIO();
	fnReaderMaker fn_maker = Xa_readerMaker[X_kind];
	if (!fn_maker)
		__halt("summon", "The %s reader is not available in this build", readerName(X_kind));
	return fn_maker(S_path, X_type, B_flag);
}

/*
 * Memory
 */

namespace {

const size_t N_hugePage = (size_t)2 << 20;

// Asks for transparent huge pages on the whole 2 MiB pages inside [p, p + n).
void _adviseHuge(void* p, size_t n)
{
	adviseHugeInside(p, n);
}

// Whole huge pages of [N_start, N_start + N_pages x 2 MiB) to fault in.
struct xPrefault {
	unsigned N_claimers;            // first: the count distContiguous shares out
	unsigned N_pages;
	uintptr_t N_start;
	std::atomic<unsigned>* Np_next; // next page to claim
};

// Faults in pages, one claimed at a time until none is left: the kernel
// clears each page on the thread that first touches it, so the pool shares
// the clearing, and a thread the machine holds back leaves its pages to the
// others.
int _prefaultBody(int, void* Vp_shared, void* Vp_slot, void*)
{
#ifdef MADV_POPULATE_WRITE
	const xPrefault& X = *(const xPrefault*)Vp_shared;
	const xRangeSlot* Xp = (const xRangeSlot*)Vp_slot;
	if (Xp->N_end <= Xp->N_start)
		return 0;
	for (;;) {
		const unsigned N_page = X.Np_next->fetch_add(1, std::memory_order_relaxed);
		if (N_page >= X.N_pages)
			break;
		(void)madvise((void*)(X.N_start + (uintptr_t)N_page * N_hugePage), N_hugePage,
			MADV_POPULATE_WRITE);
	}
#else
	(void)Vp_shared;
	(void)Vp_slot;
#endif
	return 0;
}

// Advises the heap's growth up to N_to for huge pages and faults in, on the
// pool, the whole huge pages of [N_from, N_to) up to N_use (the part the
// rows will fill). Returns the end of those whole pages: the partial page
// above it is faulted in by the rows that fill it.
uintptr_t _prepareHeap(uintptr_t N_from, uintptr_t N_to, uintptr_t N_use)
{
	adviseHeapGrowth();
	uintptr_t a = (N_from + N_hugePage - 1) & ~(uintptr_t)(N_hugePage - 1);
	const uintptr_t N_end = N_to & ~(uintptr_t)(N_hugePage - 1);
	uintptr_t e = (N_use < N_to ? N_use : N_to) & ~(uintptr_t)(N_hugePage - 1);
	if (e <= a)
		return N_end > N_from ? N_end : N_from;
	const unsigned N_pages = (unsigned)((e - a) / N_hugePage);
	const int N_thread = WORKER() ? WORKER()->getThreadCount() : 0;
	std::atomic<unsigned> N_next{0};
	xPrefault X = { N_thread > 0 && (unsigned)N_thread < N_pages ? (unsigned)N_thread : N_pages,
		N_pages, a, &N_next };
	if (N_thread > 0)
		WORKER()->run(_prefaultBody, distContiguous, &X, nullptr, sizeof(xRangeSlot));
	else {
		xRangeSlot X_slot = { 0, 1, 0 };
		_prefaultBody(0, &X, &X_slot, nullptr);
	}
	return N_end > N_from ? N_end : N_from;
}

// The genotype rows of a matrix of short rows (cIO::_sharesRows):
// one block for all of them, rows end to end at their 16-byte padded
// length, on huge pages when it spans a few. Millions of short rows cost a
// heap block (and its header) each otherwise. Returns the block (its size in
// N_bytes), released with free().
signed char* _allocSharedRows(signed char** Na_rows, unsigned N_rows, size_t N_cols,
	size_t& N_bytes)
{
	static const char* const S_func = "_initMemories";
	const size_t N_row = _sseSize(N_cols, 1, S_func, S_ioSrc, __LINE__);
	if (N_rows && N_row > SIZE_MAX / N_rows)
		__halt_format(S_func, FAIL_MEMALLOC, INT_MAX, S_ioSrc, __LINE__);
	N_bytes = (size_t)N_rows * N_row;
	const bool B_huge = N_bytes >= 4 * N_hugePage;
	const size_t N_alloc = B_huge ? (N_bytes + N_hugePage - 1) / N_hugePage * N_hugePage :
		(N_bytes ? N_bytes : 16);
	void* Vp = nullptr;
	if (N_alloc < N_bytes || posix_memalign(&Vp, B_huge ? N_hugePage : 64, N_alloc) != 0 || !Vp)
		__halt_format(S_func, FAIL_MEMALLOC, N_bytes > (size_t)INT_MAX ? INT_MAX : (int)N_bytes,
			S_ioSrc, __LINE__);
	if (B_huge)
		_adviseHuge(Vp, N_alloc);
	signed char* Np = (signed char*)Vp;
	for (unsigned i = 0; i < N_rows; i++)
		Na_rows[i] = Np + (size_t)i * N_row;
	return Np;
}

// The genotype rows of long rows: one block per row, released with free(),
// but on huge pages where the matrix is large. Filling a sample-major matrix from a
// variant-major file writes every row once per few variants, so on 4 KiB
// pages the fill is dominated by page faults and TLB misses (one page per row
// per tile). The rows are taken from the heap end to end, with the heap grown
// once for all of them and advised for huge pages before any row is touched;
// rows too long for the heap are mapped one by one and advised each.
void _allocGenoRows(signed char** Na_rows, unsigned N_rows, size_t N_cols)
{
	static const char* const S_func = "_initMemories";
	if (!N_rows)
		return;
	const size_t N_row = _sseSize(N_cols, 1, S_func, S_ioSrc, __LINE__);
	// Bytes of the rows with their block headers
	const bool B_lineRows = N_row >= 4096;
	const size_t N_pad = B_lineRows ? 64 : 16;
	const size_t N_total = (size_t)N_rows * (N_row + N_pad) > (size_t)N_rows * N_row ?
		(size_t)N_rows * (N_row + N_pad) : SIZE_MAX;
	const bool B_large = N_total >= 4 * N_hugePage && N_total != SIZE_MAX;
#ifdef __GLIBC__
	// The largest heap block size the allocator accepts as its mapping threshold
	const size_t N_heapMax = N_HEAP_BLOCKMAX;
	const bool B_heap = B_large && N_row < N_heapMax;
	if (B_heap) {
		// One growth for all the rows and the reserve the analyses' arrays
		// are carved from afterwards, advised from the heap's end so far
		adviseHeapGrowth();
		const size_t N_grow = N_total + N_HEAP_RESERVE;
		mallopt(M_MMAP_THRESHOLD, (int)N_heapMax);
		mallopt(M_TOP_PAD, N_grow < (size_t)INT_MAX ? (int)N_grow : INT_MAX);
	}
#else
	const bool B_heap = false;
#endif
	// The heap end advised so far: a growth of the heap is advised right
	// after the request that made it, before later rows touch it
	uintptr_t N_advised = 0, N_use = 0;
	for (unsigned i = 0; i < N_rows; i++) {
		// Long rows start on a cache line, so the reader can store whole
		// lines (short ones keep the smaller alignment and its smaller
		// overhead per row)
		if (B_lineRows) {
			void* Vp_row = nullptr;
			if (posix_memalign(&Vp_row, 64, N_row) != 0 || !Vp_row)
				__halt_format(S_func, FAIL_MEMALLOC,
					N_cols > (size_t)INT_MAX ? INT_MAX : (int)N_cols, S_ioSrc, __LINE__);
			Na_rows[i] = (signed char*)Vp_row;
		} else
			Na_rows[i] = (signed char*)_sseAlloc(N_cols, 1, S_func, S_ioSrc, __LINE__);
		if (!B_heap)
			continue;
		uintptr_t N_top = (uintptr_t)sbrk(0);
		if (!N_advised) {
			N_advised = (uintptr_t)Na_rows[i];
			N_use = N_advised + N_total;
		}
		if (N_top != (uintptr_t)-1 && N_top > N_advised)
			N_advised = _prepareHeap(N_advised, N_top, N_use);
	}
	if (B_heap)
		kdHeapSteady();
	if (B_large && !B_heap && N_row >= 2 * N_hugePage)
		for (unsigned i = 0; i < N_rows; i++)
			_adviseHuge(Na_rows[i], N_row);
}

} // namespace

cHugeHeapScope::cHugeHeapScope(uint64_t N_fileBytes)
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
	if (N_fileBytes < ((uint64_t)4 << 20))
		return;
	B_on = true;
	mallopt(M_TOP_PAD, (int)(16 * N_hugePage));
	adviseHeapGrowth();
#else
	(void)N_fileBytes;
#endif
}

void cHugeHeapScope::check()
{
	if (B_on)
		adviseHeapGrowth();
}

void cHugeHeapScope::advise(void* p, size_t n) const
{
	if (B_on)
		_adviseHuge(p, n);
}

cHugeHeapScope::~cHugeHeapScope()
{
	if (B_on)
		kdHeapSteady();
}

void cIO::_newGenoRows(signed char** Na_rows, unsigned N_rows, size_t N_cols,
	signed char*& Np_block, size_t& N_block)
{
	Np_block = nullptr;
	N_block = 0;
	if (_sharesRows(N_cols))
		Np_block = _allocSharedRows(Na_rows, N_rows, N_cols, N_block);
	else
		_allocGenoRows(Na_rows, N_rows, N_cols);
}

void cIO::dropGenoRow(size_t i)
{
	signed char* Np = Na_data[i];
	if (Np && !(Np >= Np_rowBlock && Np < Np_rowBlock + N_rowBlock))
		free(Np);
	Na_data[i] = nullptr;
}

void cIO::releaseGenoRows()
{
	if (Na_data)
		for (size_t i = 0; i < N_sample; i++)
			dropGenoRow(i);
	delete[] Na_data;
	Na_data = nullptr;
	free(Np_rowBlock);
	Np_rowBlock = nullptr;
	N_rowBlock = 0;
}

void cIO::_initMemories(char B_noGeno)
{
	if (!B_noGeno) {
		releaseGenoRows();
		Na_data = _newArray<signed char*>(N_sample, "_initMemories", __LINE__);
		_newGenoRows(Na_data, N_sample, N_vrt, Np_rowBlock, N_rowBlock);
	}
	delete[] Ba_isFounder;
	Ba_isFounder = _newArray<char>(N_sample, "_initMemories", __LINE__);

	deallocMatrix(Ra_pheno, N_pheno, (void*)1);
	N_pheno = 1;
	Ra_pheno = _sseMatrix(N_pheno, N_sample);

	delete[] Ba_isCont;
	Ba_isCont = _newArray<char>(N_pheno, "_initMemories", __LINE__);
	for (unsigned i = 0; i < N_sample; i++)
		Ra_pheno[0][i] = KALDEN_NA_REAL;
}

/*
 * Accessors
 */

_xMaf* cIO::getMAFbuffer()
{
	if (!Xa_maf || B_mafFinal)
		__halt("getMAFbuffer", "SYSERR: Unmatched calling condition!");
	return Xa_maf;
}

char* cIO::getPheCovMissing(unsigned* Np_complete)
{
	char* Ba_miss = _newArray<char>(N_sample, "getPheCovMissing", __LINE__);
	for (unsigned p = 0; p < N_pheno; p++)
		for (unsigned i = 0; i < N_sample; i++)
			if (Ra_pheno[p][i] == KALDEN_NA_REAL)
				Ba_miss[i] = 1;
	if (Ra_cov)
		for (unsigned c = 0; c < N_cov; c++)
			for (unsigned i = 0; i < N_sample; i++)
				if (Ra_cov[c][i] == KALDEN_NA_REAL)
					Ba_miss[i] = 1;
	if (Np_complete) {
		unsigned N_ok = 0;
		for (unsigned i = 0; i < N_sample; i++)
			if (!Ba_miss[i])
				N_ok++;
		*Np_complete = N_ok;
	}
	return Ba_miss;
}

} // namespace TORVEL
