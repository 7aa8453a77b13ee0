// The files of --makecor: the relationship matrix of a computed analysis in
// the square, labelled square, paired, "EMMA_KIN" and GCTA layouts.
//
// Every layout names and counts the samples of Xa_corSample (the matrix
// rows, in matrix order). Only the lower triangle with the diagonal is read
// by the paired, "EMMA_KIN" and GCTA layouts; the square layouts print every
// cell. The identity matrix (--indep) holds no rows: its cells are answered
// from the indices, and the pair counts are the zero-filled Na_corN.
//
// Binary numbers are written byte by byte in little-endian order, whatever
// the byte order of the machine.
#include "analyses/relatedness/corr.h"

#include <strings.h>

#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "analyses/relatedness/corr_dist.h"
#include "analyses/relatedness/sci_text.h"
#include "analyses/relatedness/zero_block.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/progress.h"
#include "core/worker.h"
#include "core/exporter.h"
#include "utils/linalg/matrix.h"
#include "core/memmgr.h"

namespace TORVEL {

namespace {

const char* const S_FUNC = "cCorrAnalysis::_export";
const char* const S_FILE = "analyses/relatedness/corr_export";

enum xCorLayout {
	CORLAYOUT_PAIRED,    // IID1 IID2 CORR N, lower triangle row by row
	CORLAYOUT_EMMA,      // "kin", binary
	CORLAYOUT_GCTA,      // "grm.bin", "grm.N", "grm.id"
	CORLAYOUT_LABELLED,  // square with FID and IID labels
	CORLAYOUT_SQUARE,    // square with an IID header
};

bool _isValue(const char* S_val, const char* S_key)
{
	return S_val && strcasecmp(S_val, S_key) == 0;
}

xCorLayout _corLayout(const cOption* Cp_opt)
{
	const char* S_val = Cp_opt->S_makecor;
	if (Cp_opt->B_corpair == 1 || _isValue(S_val, "pair"))
		return CORLAYOUT_PAIRED;
	if (Cp_opt->B_corepacts == 1 || _isValue(S_val, "epacts"))
		return CORLAYOUT_EMMA;
	if (Cp_opt->B_corgrm == 1 || _isValue(S_val, "gcta"))
		return CORLAYOUT_GCTA;
	if (_isValue(S_val, "rvtests"))
		return CORLAYOUT_LABELLED;
	return CORLAYOUT_SQUARE;
}

// Name of the square and paired files: the first estimator switch set.
const char* _corFileName(const cOption* Cp_opt)
{
	if (Cp_opt->B_ibs == 1) return "ibs.cor";
	if (Cp_opt->B_medcor == 1) return "empi.med.cor";
	if (Cp_opt->B_ktau == 1) return "ktau.cor";
	if (Cp_opt->B_empktau == 1) return "empi.ktau.cor";
	if (Cp_opt->B_corpearson == 1) return "pearson.cor";
	return "empi.cor";
}

void _le32(unsigned char* Np_out, uint32_t N_val)
{
	for (int k = 0; k < 4; k++)
		Np_out[k] = (unsigned char)(N_val >> (8 * k));
}

void _le64(unsigned char* Np_out, uint64_t N_val)
{
	for (int k = 0; k < 8; k++)
		Np_out[k] = (unsigned char)(N_val >> (8 * k));
}

void _leFloat(unsigned char* Np_out, float R_val)
{
	uint32_t N_bits;
	memcpy(&N_bits, &R_val, sizeof(N_bits));
	_le32(Np_out, N_bits);
}

void _leDouble(unsigned char* Np_out, double R_val)
{
	uint64_t N_bits;
	memcpy(&N_bits, &R_val, sizeof(N_bits));
	_le64(Np_out, N_bits);
}

// A cell of the matrix; the identity has no rows (Ra_mat null).
inline double _cell(double** Ra_mat, size_t i, size_t j)
{
	if (Ra_mat == nullptr)
		return i == j ? 1.0 : 0.0;
	return Ra_mat[i][j];
}

// A pair count; a matrix without counts gives 0.
inline uint32_t _count(uint32_t** Na_cnt, size_t i, size_t j)
{
	return Na_cnt ? Na_cnt[i][j] : 0;
}

// A reusable aligned byte buffer for the rows of the binary layouts.
class cRowBuf {
	unsigned char* Np_buf;
public:
	cRowBuf(size_t N_elem, size_t N_size)
		: Np_buf((unsigned char*)_sseAlloc(N_elem, N_size, S_FUNC, S_FILE, __LINE__)) {}
	~cRowBuf() { free(Np_buf); }
	cRowBuf(const cRowBuf&) = delete;
	cRowBuf& operator=(const cRowBuf&) = delete;
	unsigned char* get() { return Np_buf; }
};

// The square text layout: the cells of a row as "%.10e\t" each and a
// newline. Rows are formatted in chunks (on the pool threads when there are
// any, see below) and written in row order, so the file is the same for any
// thread count; the chunks' text is the only extra memory.
const size_t N_cellMax = 20;         // the longest "%.10e\t" is 19 bytes
const uint32_t N_squareChunk = 64;   // rows formatted between two writes

// One cell and its tab, printf's "%.10e" bytes.
inline char* _putCell(char* Sp_out, double R_val)
{
	Sp_out = putSci10(Sp_out, R_val);
	*Sp_out++ = '\t';
	return Sp_out;
}

struct xSquareText : xCorrJob {
	double** Ra_mat = nullptr;
	size_t N_col = 0;
	uint32_t N_base = 0;              // first row of the chunk
	char* Sa_text = nullptr;          // N_col * N_cellMax + 1 bytes per row
	std::vector<size_t> Na_len;       // bytes of each row of the chunk
};

void _squareRow(xSquareText* Xp, uint32_t N_rel)
{
	char* Sp_row = Xp->Sa_text + (size_t)N_rel * (Xp->N_col * N_cellMax + 1);
	char* Sp = Sp_row;
	const double* Ra_row = Xp->Ra_mat[Xp->N_base + N_rel];
	for (size_t j = 0; j < Xp->N_col; j++)
		Sp = _putCell(Sp, Ra_row[j]);
	*Sp++ = '\n';
	Xp->Na_len[N_rel] = (size_t)(Sp - Sp_row);
}

// With pool threads the rows are formatted in batches: each batch gives
// every thread one chunk of consecutive rows (its own buffer), and after the
// batch the calling thread writes the chunks in row order. Every thread
// formats as much as the others, whatever the order in which they come
// back; about N_batchesPerRun batches, so that the text of a batch (one
// chunk per thread) stays a small part of the matrix's memory.
const uint32_t N_batchesPerRun = 16;

struct xSquareBatch {
	double** Ra_mat = nullptr;
	size_t N_col = 0;
	uint32_t N_row = 0;               // rows of the matrix
	uint32_t N_chunkRows = 0;         // rows of a chunk
	uint32_t N_chunks = 0;
	size_t N_bufBytes = 0;            // bytes of a buffer
	char* Sa_text = nullptr;          // one buffer per thread
	std::vector<size_t> Na_len;       // per buffer: bytes of its chunk
	uint32_t N_nextGive = 0;          // first chunk of the next batch
	cExporter* Cp_exp = nullptr;
};

// The slot of a thread: the chunk it formats into buffer N_buf.
struct xSquareSlot {
	uint32_t N_chunk;
	uint32_t N_buf;
};

int thr_squareBatch(int, void* Vp_shared, void* Vp_slot, void*)
{
	xSquareBatch* Xp = (xSquareBatch*)Vp_shared;
	const xSquareSlot* Xp_slot = (const xSquareSlot*)Vp_slot;
	char* Sp = Xp->Sa_text + (size_t)Xp_slot->N_buf * Xp->N_bufBytes;
	char* Sp_start = Sp;
	uint32_t r0 = Xp_slot->N_chunk * Xp->N_chunkRows;
	uint32_t r1 = Xp->N_row - r0 < Xp->N_chunkRows ? Xp->N_row : r0 + Xp->N_chunkRows;
	for (uint32_t r = r0; r < r1; r++) {
		const double* Ra_row = Xp->Ra_mat[r];
		for (size_t j = 0; j < Xp->N_col; j++)
			Sp = _putCell(Sp, Ra_row[j]);
		*Sp++ = '\n';
	}
	Xp->Na_len[Xp_slot->N_buf] = (size_t)(Sp - Sp_start);
	return 0;
}

// Command 1 gives each thread the next chunk; command 5 writes the chunks
// of the batch just back, in order.
int dist_squareBatch(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned*)
{
	static const char* const S_func = "dist_squareBatch";
	xSquareBatch* Xp = (xSquareBatch*)Vp_shared;
	switch (N_cmd) {
	case 0:
		Xp->N_nextGive = 0;
		return 0;
	case 1: {
		if (N_szSlot < sizeof(xSquareSlot))
			__halt(S_func, "SYSERR: Slot size [%u] is smaller than [%u] bytes", N_szSlot,
				(unsigned)sizeof(xSquareSlot));
		int N_given = 0;
		for (int t = 0; t < N_thread && Xp->N_nextGive < Xp->N_chunks; t++) {
			xSquareSlot* Xp_slot = (xSquareSlot*)((char*)Vp_slots + (size_t)t * N_szSlot);
			Xp_slot->N_chunk = Xp->N_nextGive++;
			Xp_slot->N_buf = (uint32_t)t;
			N_given++;
		}
		return N_given;
	}
	case 5:
		for (int t = 0; t < N_thread; t++)
			Xp->Cp_exp->write(Xp->Sa_text + (size_t)t * Xp->N_bufBytes, Xp->Na_len[(size_t)t]);
		return 0;
	case 2:
		return 0;
	default:
		__halt_format(S_func, SYST_INVL_DISTFUNC_CMD, N_cmd);
	}
}

// The square file opened and its header line written.
cExporter* _openSquare(const char* S_name, const std::vector<std::string>& Sa_head, size_t n)
{
	cExporter* Cp_exp = cExporter::summon(S_name, 0, 0);
	__output("OUTPUT", 36, 1, "exportMatrix", "Export matrix [%s] [%zu * %zu]\n",
		Cp_exp->getFileName(), n, n);
	for (const std::string& S_h : Sa_head) {
		Cp_exp->put(S_h.c_str());
		Cp_exp->put("\t");
	}
	Cp_exp->put("\n");
	return Cp_exp;
}

void _exportSquare(const char* S_name, const std::vector<std::string>& Sa_head,
	double** Ra_mat, size_t n)
{
	cExporter* Cp_exp = _openSquare(S_name, Sa_head, n);
	const int N_thread = WORKER()->getThreadCount();
	if (OPTION()->N_thread >= 2 && N_thread >= 1) {
		xSquareBatch X;
		X.Ra_mat = Ra_mat;
		X.N_col = n;
		X.N_row = (uint32_t)n;
		const uint64_t N_want = (uint64_t)N_batchesPerRun * (uint64_t)N_thread;
		X.N_chunkRows = (uint32_t)((n + N_want - 1) / N_want);
		X.N_chunks = (uint32_t)((n + X.N_chunkRows - 1) / X.N_chunkRows);
		X.N_bufBytes = (size_t)X.N_chunkRows * (n * N_cellMax + 1);
		// The buffers are first touched by the threads that fill them
		cZeroBlock X_mem((size_t)N_thread * X.N_bufBytes, S_FUNC);
		X.Sa_text = (char*)X_mem.get();
		X.Na_len.assign((size_t)N_thread, 0);
		X.Cp_exp = Cp_exp;
		WORKER()->run(thr_squareBatch, dist_squareBatch, &X, nullptr, sizeof(xSquareSlot));
		if (X.N_nextGive != X.N_chunks)
			__halt(S_FUNC, "SYSERR: [%u] of [%u] chunks of the matrix were written",
				X.N_nextGive, X.N_chunks);
		delete Cp_exp;
		return;
	}
	xSquareText X;
	X.Ra_mat = Ra_mat;
	X.N_col = n;
	uint32_t N_chunk = n < N_squareChunk ? (uint32_t)n : N_squareChunk;
	std::vector<char> Sa_text((size_t)N_chunk * (n * N_cellMax + 1) + 1);
	X.Sa_text = Sa_text.data();
	X.Na_len.assign(N_chunk, 0);
	for (size_t i0 = 0; i0 < n; i0 += N_chunk) {
		X.N_base = (uint32_t)i0;
		X.N_row = (uint32_t)(n - i0 < N_chunk ? n - i0 : N_chunk);
		for (uint32_t r = 0; r < X.N_row; r++)
			_squareRow(&X, r);
		for (uint32_t r = 0; r < X.N_row; r++)
			Cp_exp->write(X.Sa_text + (size_t)r * (n * N_cellMax + 1), X.Na_len[r]);
	}
	delete Cp_exp;
}

// ---- The square file written beside the products ----
//
// One job on the pool, every thread once: a thread takes the next chunk of
// rows to format when its rows are final and a buffer of the ring is free,
// else the next pair of blocks of the product, else it waits. The thread
// that formats the chunk next to be written writes it, and the chunks after
// it that are ready, one thread at a time in row order; the others go on
// with the products meanwhile.
struct xSquareStream {
	const xSymGenoJob* Xp_geno = nullptr;
	double** Ra_mat = nullptr;
	size_t N_col = 0;
	uint32_t N_row = 0;
	uint32_t N_chunkRows = 0, N_chunks = 0, N_ring = 0;
	size_t N_bufBytes = 0;
	char* Sa_text = nullptr;
	std::vector<size_t> Na_len;         // per buffer: bytes of its chunk
	std::vector<char> Ba_ready;         // per buffer: formatted, not written
	std::vector<uint32_t> Na_colOf;     // per pair: its column block
	std::vector<uint32_t> Na_colFirst;  // per column block: its first column
	std::vector<uint32_t> Na_colLeft;   // per column block: pairs not done
	uint32_t N_colDone = 0;             // column blocks done, from the first
	size_t N_nextPair = 0;
	uint32_t N_nextChunk = 0, N_written = 0;
	bool B_writing = false;
	cExporter* Cp_exp = nullptr;
	// Per pool thread: its scratch for the products, made when it takes its
	// first pair and released by the thread once no pair is left to take
	// and it has nothing to format (beside the last writes, rather than on
	// the calling thread after the job)
	std::vector<xSymGenoScratch*> Xa_scratch;
	// The diagonal's groups of rows, handed out before any pair; a pair's
	// diagonal cells are set once every group is done
	const cCorrAnalysis::xDiagGroups* Xp_diag = nullptr;
	uint32_t N_diagNext = 0, N_diagDone = 0;
	std::mutex H_mutex;
	std::condition_variable H_cond;
	bool B_given = false;
	~xSquareStream()
	{
		for (xSymGenoScratch* Xp : Xa_scratch)
			symGenoScratchFree(Xp);
	}
};

// Rows before this one are final.
uint32_t _finalRows(const xSquareStream* Xp)
{
	return Xp->N_colDone < Xp->Na_colFirst.size() ? Xp->Na_colFirst[Xp->N_colDone] : Xp->N_row;
}

// Last row (exclusive) of chunk k.
uint32_t _chunkEnd(const xSquareStream* Xp, uint32_t k)
{
	return Xp->N_row - k * Xp->N_chunkRows < Xp->N_chunkRows ? Xp->N_row
		: (k + 1) * Xp->N_chunkRows;
}

// With the lock held: whether the next chunk may be formatted (its rows are
// final and a buffer of the ring is free).
bool _chunkReady(const xSquareStream* Xp)
{
	const uint32_t k = Xp->N_nextChunk;
	return k < Xp->N_chunks && k < Xp->N_written + Xp->N_ring
		&& _chunkEnd(Xp, k) <= _finalRows(Xp);
}

// With the lock held: writes the chunks that are ready, in order, the lock
// released during each write. A buffer written wakes the waiting threads
// only when it lets the next chunk be formatted, and the last one lets them
// end: waking them after every write would keep the writing thread busy
// with their wake-ups at the end, when every chunk is formatted and only the
// writes are left.
void _streamWrite(xSquareStream* Xp, std::unique_lock<std::mutex>& X_lock)
{
	Xp->B_writing = true;
	while (Xp->N_written < Xp->N_chunks && Xp->Ba_ready[Xp->N_written % Xp->N_ring]) {
		uint32_t N_buf = Xp->N_written % Xp->N_ring;
		X_lock.unlock();
		Xp->Cp_exp->write(Xp->Sa_text + (size_t)N_buf * Xp->N_bufBytes, Xp->Na_len[N_buf]);
		X_lock.lock();
		Xp->Ba_ready[N_buf] = 0;
		Xp->N_written++;
		if (Xp->N_written == Xp->N_chunks || _chunkReady(Xp))
			Xp->H_cond.notify_all();
	}
	Xp->B_writing = false;
}

int thr_squareStream(int N_idxThread, void* Vp_shared, void*, void*)
{
	static const char* const S_func = "thr_squareStream";
	xSquareStream* Xp = (xSquareStream*)Vp_shared;
	if (N_idxThread < 0 || (size_t)N_idxThread >= Xp->Xa_scratch.size())
		__halt(S_func, "SYSERR: Error index [%d]", N_idxThread);
	xSymGenoScratch*& Xp_scratch = Xp->Xa_scratch[(size_t)N_idxThread];
	const size_t N_pairs = Xp->Xp_geno->Xa_unit.size();
	std::unique_lock<std::mutex> X_lock(Xp->H_mutex);
	for (;;) {
		if (_chunkReady(Xp)) {
			const uint32_t k = Xp->N_nextChunk++;
			const uint32_t r1 = _chunkEnd(Xp, k);
			X_lock.unlock();
			uint32_t N_buf = k % Xp->N_ring;
			char* Sp = Xp->Sa_text + (size_t)N_buf * Xp->N_bufBytes;
			char* Sp_start = Sp;
			for (uint32_t r = k * Xp->N_chunkRows; r < r1; r++) {
				const double* Ra_row = Xp->Ra_mat[r];
				for (size_t j = 0; j < Xp->N_col; j++)
					Sp = _putCell(Sp, Ra_row[j]);
				*Sp++ = '\n';
			}
			X_lock.lock();
			Xp->Na_len[N_buf] = (size_t)(Sp - Sp_start);
			Xp->Ba_ready[N_buf] = 1;
			if (!Xp->B_writing)
				_streamWrite(Xp, X_lock);
			continue;
		}
		if (Xp->Xp_diag && Xp->N_diagNext < Xp->Xp_diag->N_groups) {
			uint32_t k = Xp->N_diagNext++;
			X_lock.unlock();
			Xp->Xp_diag->Fp_group(Xp->Xp_diag->Vp_ctx, k);
			X_lock.lock();
			if (++Xp->N_diagDone == Xp->Xp_diag->N_groups)
				Xp->H_cond.notify_all();
			continue;
		}
		if (Xp->N_nextPair < N_pairs) {
			size_t u = Xp->N_nextPair++;
			X_lock.unlock();
			if (!Xp_scratch)
				Xp_scratch = symGenoScratch(Xp->N_row);
			symGenoPair(*Xp->Xp_geno, u, Xp_scratch);
			X_lock.lock();
			if (Xp->Xp_diag) {
				// The diagonal values of the unit's rows are made by now but
				// for rare late groups
				while (Xp->N_diagDone < Xp->Xp_diag->N_groups)
					Xp->H_cond.wait(X_lock);
				X_lock.unlock();
				symGenoDiagonal(*Xp->Xp_geno, u);
				X_lock.lock();
			}
			uint32_t N_colBlk = Xp->Na_colOf[u];
			if (--Xp->Na_colLeft[N_colBlk] == 0 && N_colBlk == Xp->N_colDone) {
				while (Xp->N_colDone < Xp->Na_colLeft.size() && !Xp->Na_colLeft[Xp->N_colDone])
					Xp->N_colDone++;
				Xp->H_cond.notify_all();
			}
			continue;
		}
		if (Xp_scratch) {
			xSymGenoScratch* Xp_free = Xp_scratch;
			Xp_scratch = nullptr;
			X_lock.unlock();
			symGenoScratchFree(Xp_free);
			X_lock.lock();
			continue;
		}
		if (Xp->N_written == Xp->N_chunks)
			break;
		Xp->H_cond.wait(X_lock);
	}
	return 0;
}

int dist_squareStream(int N_cmd, int N_thread, void*, unsigned, void* Vp_shared, unsigned*)
{
	return distEveryThreadOnce(N_cmd, N_thread, ((xSquareStream*)Vp_shared)->B_given,
		"dist_squareStream");
}

} // namespace

bool cCorrAnalysis::_squareStreams() const
{
	cOption* Cp_opt = OPTION();
	return Cp_opt->isAssigned("makecor") && _corLayout(Cp_opt) == CORLAYOUT_SQUARE
		&& Cp_opt->N_thread >= 2 && WORKER()->getThreadCount() >= 1 && Cp_corMat
		&& Cp_corMat->type() == MATTYPE_STD && Cp_corMat->row() == N_corSample
		&& Cp_corMat->col() == N_corSample && N_corSample > 0;
}

void cCorrAnalysis::_productAndExport(const xCorrJob& X_job, const double* Ra_diag,
	const char* Ba_diag, const xDiagGroups* Xp_diag)
{
	const uint32_t n = N_corSample;
	xSymGenoJob X_geno;
	std::unique_ptr<float[]> Ra_tab;
	_genoJob(X_job, X_geno, Ra_tab);
	X_geno.Ra_diag = Ra_diag;
	X_geno.Ba_diag = Ba_diag;
	X_geno.B_diagOne = OPTION()->B_cordiag1 == 1;
	X_geno.B_diagLater = Xp_diag != nullptr;
	symGenoStart(X_geno, true);

	std::vector<std::string> Sa_head;
	for (xSample* Xp_s : Xa_corSample)
		Sa_head.push_back(Xp_s->S_IID);
	const int N_thread = WORKER()->getThreadCount();
	xSquareStream X;
	X.Xp_geno = &X_geno;
	X.Ra_mat = Cp_corMat->get();
	X.N_col = n;
	X.N_row = n;
	const uint64_t N_want = (uint64_t)N_batchesPerRun * (uint64_t)N_thread;
	X.N_chunkRows = (uint32_t)((n + N_want - 1) / N_want);
	X.N_chunks = (uint32_t)((n + X.N_chunkRows - 1) / X.N_chunkRows);
	X.N_ring = (uint32_t)N_thread + 2;
	X.N_bufBytes = (size_t)X.N_chunkRows * ((size_t)n * N_cellMax + 1);
	// The buffers are first touched by the threads that fill them
	cZeroBlock X_mem((size_t)X.N_ring * X.N_bufBytes, S_FUNC);
	X.Sa_text = (char*)X_mem.get();
	X.Na_len.assign(X.N_ring, 0);
	X.Ba_ready.assign(X.N_ring, 0);
	X.Xa_scratch.assign((size_t)N_thread, nullptr);
	X.Xp_diag = Xp_diag;
	for (const xSymUnit& X_u : X_geno.Xa_unit) {
		if (X.Na_colFirst.empty() || X.Na_colFirst.back() != X_u.c0) {
			X.Na_colFirst.push_back(X_u.c0);
			X.Na_colLeft.push_back(0);
		}
		X.Na_colOf.push_back((uint32_t)X.Na_colFirst.size() - 1);
		X.Na_colLeft.back()++;
	}
	X.Cp_exp = _openSquare(_corFileName(OPTION()), Sa_head, n);
	{
		// A product that runs longer than half a minute tells how far it is
		cProgress C_progress("_getGRM", "chunks", symGenoChunks(X_geno), 30);
		X_geno.Cp_progress = &C_progress;
		WORKER()->run(thr_squareStream, dist_squareStream, &X, nullptr, sizeof(unsigned));
		X_geno.Cp_progress = nullptr;
		C_progress.stop();
	}
	if (X.N_written != X.N_chunks || X.N_nextPair != X_geno.Xa_unit.size()
			|| (Xp_diag && X.N_diagDone != Xp_diag->N_groups))
		__halt(S_FUNC, "SYSERR: [%u] of [%u] chunks of the matrix were written", X.N_written,
			X.N_chunks);
	delete X.Cp_exp;
	B_squareDone = true;
}

void cCorrAnalysis::_export()
{
	cOption* Cp_opt = OPTION();
	// Without --makecor no file is written (kdInit warned of layout switches)
	if (!Cp_opt->isAssigned("makecor"))
		return;
	if (Cp_opt->B_corpair == 1 && (Cp_opt->B_corgrm == 1 || Cp_opt->B_corepacts == 1))
		__halt_format(S_FUNC, CANT_EXCL_OPT, "--corpair", "--corgrm/--corepacts");

	const char* S_name = _corFileName(Cp_opt);
	xCorLayout X_layout = _corLayout(Cp_opt);
	const size_t n = N_corSample;
	// The identity holds no rows; its cells come from the indices
	const bool B_idt = Cp_corMat->type() == MATTYPE_IDT;
	double** Ra_mat = B_idt ? nullptr : Cp_corMat->get();

	switch (X_layout) {
	case CORLAYOUT_PAIRED: {
		xWriter Cp_out(cExporter::summon(S_name, 0, EXPORT_DEFAULT));
		Cp_out->put("IID1\tIID2\tCORR\tN\n");
		for (size_t i = 0; i < n; i++) {
			const char* S_iid = Xa_corSample[i]->S_IID.c_str();
			for (size_t j = 0; j <= i; j++) {
				const char* S_jid = Xa_corSample[j]->S_IID.c_str();
				if (B_idt) {
					// No counts exist: the count column holds the dataset's size
					if (i == j)
						Cp_out->fmt("%s\t%s\t1.0\t%u\n", S_iid, S_jid, Cp_IO->N_sample);
					else
						Cp_out->fmt("%s\t%s\t0.0\t%u\n", S_iid, S_jid, Cp_IO->N_sample);
					continue;
				}
				double R_val = Ra_mat[i][j];
				uint32_t N_cnt = _count(Na_corN, i, j);
				if (std::isnan(R_val))
					Cp_out->fmt("%s\t%s\tNA\t%u\n", S_iid, S_jid, N_cnt);
				else
					Cp_out->fmt("%s\t%s\t%g\t%u\n", S_iid, S_jid, R_val, N_cnt);
			}
		}
		break;
	}
	case CORLAYOUT_EMMA: {
		xWriter Cp_out(cExporter::summon("kin", 0, EXPORT_BINARY));
		unsigned char Na_head[16];
		memcpy(Na_head, "EMMA_KIN", 8);
		_le32(Na_head + 8, (uint32_t)n);
		_le32(Na_head + 12, 0);
		Cp_out->write(Na_head, sizeof(Na_head));
		// Row i of the lower triangle from the diagonal towards column 0
		cRowBuf X_row(n, 8);
		for (size_t i = 0; i < n; i++) {
			for (size_t k = 0; k <= i; k++)
				_leDouble(X_row.get() + 8 * k, _cell(Ra_mat, i, i - k));
			Cp_out->write(X_row.get(), 8 * (i + 1));
		}
		unsigned char Na_one[8];
		_leDouble(Na_one, 1.0);
		Cp_out->write(Na_one, sizeof(Na_one));
		for (size_t i = 0; i < n; i++) {
			const std::string& S_iid = Xa_corSample[i]->S_IID;
			unsigned char Na_len[4];
			_le32(Na_len, (uint32_t)S_iid.size());
			Cp_out->write(Na_len, sizeof(Na_len));
			Cp_out->write(S_iid.data(), S_iid.size());
		}
		break;
	}
	case CORLAYOUT_GCTA: {
		// One aligned row of n 32-bit cells, reused for every row of both files
		cRowBuf X_row(n, 4);
		{
			xWriter Cp_out(cExporter::summon("grm.bin", 0, EXPORT_BINARY));
			for (size_t i = 0; i < n; i++) {
				for (size_t j = 0; j <= i; j++)
					_leFloat(X_row.get() + 4 * j, (float)_cell(Ra_mat, i, j));
				Cp_out->write(X_row.get(), 4 * (i + 1));
			}
		}
		{
			// Raw counts through the text writer (gzip-compressed with --gz)
			xWriter Cp_out(cExporter::summon("grm.N", 0, EXPORT_DEFAULT));
			for (size_t i = 0; i < n; i++) {
				for (size_t j = 0; j <= i; j++)
					_le32(X_row.get() + 4 * j, _count(Na_corN, i, j));
				Cp_out->write(X_row.get(), 4 * (i + 1));
			}
		}
		xWriter Cp_out(cExporter::summon("grm.id", 0, EXPORT_DEFAULT));
		for (size_t i = 0; i < n; i++)
			Cp_out->fmt("%s\t%s\n", Xa_corSample[i]->S_FID.c_str(), Xa_corSample[i]->S_IID.c_str());
		break;
	}
	case CORLAYOUT_LABELLED: {
		std::vector<std::string> Sa_head = { "FID", "IID" };
		std::vector<std::string> Sa_label;
		for (xSample* Xp_s : Xa_corSample) {
			Sa_head.push_back(Xp_s->S_IID);
			Sa_label.push_back(Xp_s->S_FID + "\t" + Xp_s->S_IID);
		}
		if (!B_idt) {
			Cp_corMat->file(S_name, &Sa_head, &Sa_label, 10);
			break;
		}
		// The identity writer takes exactly n column names, so the labelled
		// identity is written here: "<FID>\t<IID> ", then "1 " and "0 " cells
		xWriter Cp_out(cExporter::summon(S_name, 0, EXPORT_DEFAULT));
		for (const std::string& S_h : Sa_head) {
			Cp_out->put(S_h.c_str());
			Cp_out->put("\t");
		}
		Cp_out->put("\n");
		for (size_t i = 0; i < n; i++) {
			Cp_out->put(Sa_label[i].c_str());
			Cp_out->put(" ");
			Cp_out->put("0 ", i);
			Cp_out->put("1 ");
			Cp_out->put("0 ", n - i - 1);
			Cp_out->put("\n");
		}
		break;
	}
	case CORLAYOUT_SQUARE: {
		std::vector<std::string> Sa_head;
		for (xSample* Xp_s : Xa_corSample)
			Sa_head.push_back(Xp_s->S_IID);
		if (B_squareDone)
			break;  // written beside the products
		if (Cp_corMat->type() != MATTYPE_STD || Cp_corMat->row() != n || Cp_corMat->col() != n
				|| n == 0)
			Cp_corMat->file(S_name, &Sa_head, 10);
		else
			_exportSquare(S_name, Sa_head, Ra_mat, n);
		break;
	}
	}
}

} // namespace TORVEL
