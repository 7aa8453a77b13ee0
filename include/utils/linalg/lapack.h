// The machine's OpenBLAS (with its LAPACK), loaded at run time, and the
// sample-by-sample decompositions that go through it once the order is large
// enough to pay: the positive-definite inverse with its log-determinant
// (dpotrf, dpotri), the symmetric eigendecomposition (dsyevd) and the
// symmetric pseudo-inverse built on it (dsyrk).
//
// The library is looked for once, as libopenblas.so.0; without it every
// caller keeps the project's own routines, which also stay for the small
// orders and serve as the reference the tests compare with. The first
// sample-by-sample decomposition that would have gone to the library but
// finds it missing prints a NOTE with the loader's reason (and the
// address-space limit, where one is set: a limit near 100 MiB leaves no room
// to map the library), since the own routines take far longer at those
// orders.
//
// Threads: the library runs no thread of its own. Its thread count is 1
// from before it loads (OPENBLAS_NUM_THREADS, whatever the environment
// said) and is never raised: every call runs on the thread that makes it,
// so --thread changes neither the results nor the time of a decomposition.
// (Its threads cost more than they gained, even on free processors, and on
// processors shared with other work they spun for their hand-overs.) The
// wrapped calls below take one process-wide lock; callers that make many
// small factorisations at once on their own threads (the pathway fit) take
// the raw dpotrf entry instead.
//
// Memory: on its first call on a thread the library maps a work buffer of
// its own for that thread (lapackBufferBytes) and retries for ever when the
// mapping fails. Before the first wrapped call on a thread the buffer is
// therefore tried here: where it does not fit (an address-space limit, as
// cluster schedulers set), the run stops with the out-of-memory error
// (FAIL_MEMALLOC_W_SYSMSG), saying that VESTRAL_LAPACK=off runs without the
// library, instead of hanging.
//
// Kernels: the library picks its kernels by processor, and its 512-bit ones
// round differently from its 256-bit ones. On a processor with AVX2 it is
// given its 256-bit FMA kernels ("Haswell"), whatever VESTRAL_SIMD says, so
// that a run gives the same bits with and without AVX-512. A kernel family
// named in OPENBLAS_CORETYPE is kept when the processor has the instructions
// it needs; one it lacks (which would end the run with an illegal
// instruction), and a name that is no family of the library (which would
// leave the choice to the library), are set aside with a WARNING naming
// them, and the program's own choice is used.
//
// Matrices are the project's row-pointer arrays: a symmetric matrix is read
// from its lower triangle (row i holds columns 0..i), so a lower-triangle
// array or a full square may be passed. Results are new, owned by the
// caller, from the aligned allocators (core/memmgr.h).
#ifndef __KALDEN_UTILS_LAPACK_H__
#define __KALDEN_UTILS_LAPACK_H__

#include <string>

namespace TORVEL {

/* Loading */

// dpotrf with the Fortran calling convention (uplo, n, a, lda, info).
typedef void (*tLapackPotrf)(const char*, const int*, double*, const int*, int*);

// Loads the library once (any thread; later calls only look). The dpotrf
// entry, or null when the library or its thread switch is missing. Calls
// through it run on the calling thread.
tLapackPotrf lapackPotrfEntry();
// To be called on a thread before its first call through that entry: the
// library maps a work buffer of lapackBufferBytes on a thread's first call
// and retries for ever where it does not fit, so the run stops here with the
// out-of-memory error instead (under an address-space limit). The wrapped
// calls below do this themselves.
void lapackThreadReady();
// True when the library and every routine the wrappers need were found.
bool lapackAvailable();
// The name of the kernels the library runs (loading it if need be), or ""
// without it. On a processor with AVX2 they are the 256-bit FMA kernels
// ("Haswell") unless OPENBLAS_CORETYPE names others the processor can run.
std::string lapackCoreName();

// Bytes of the work buffer the library maps on a thread's first call.
const unsigned long long lapackBufferBytes = 134221824ULL;

/* Kernel families */

// Instruction sets, as lapackCpuFeatures reports them and a kernel family
// needs them. The AVX-based sets count only where the system saves the
// registers they use.
enum : unsigned {
	LAPACK_CPU_SSE3 = 1u << 0,
	LAPACK_CPU_SSSE3 = 1u << 1,
	LAPACK_CPU_SSE41 = 1u << 2,
	LAPACK_CPU_3DNOW = 1u << 3,   // AMD 3DNow!
	LAPACK_CPU_AVX = 1u << 4,
	LAPACK_CPU_FMA4 = 1u << 5,    // AMD four-operand FMA
	LAPACK_CPU_FMA = 1u << 6,     // three-operand FMA
	LAPACK_CPU_AVX2 = 1u << 7,
	LAPACK_CPU_AVX512 = 1u << 8,  // AVX-512 F, CD, BW, DQ and VL
	LAPACK_CPU_BF16 = 1u << 9,    // AVX-512 BF16
	LAPACK_CPU_FP16 = 1u << 10,   // AVX-512 FP16
	LAPACK_CPU_AMX = 1u << 11,    // AMX tiles with BF16
};
// The processor's instruction sets (the hardware, whatever VESTRAL_SIMD says).
unsigned lapackCpuFeatures();

enum xLapackKernel {
	LAPACK_KERNEL_KEPT,     // a family of the library the processor can run
	LAPACK_KERNEL_UNKNOWN,  // no family of the library
	LAPACK_KERNEL_LACKING,  // a family needing instructions the processor lacks
};
// What becomes of the kernel family OPENBLAS_CORETYPE names (compared
// without regard to case, as the library does) on a processor with the
// given instruction sets.
xLapackKernel lapackKernelVerdict(const std::string& name, unsigned features);

/* When the library is used */

// The smallest order sent to the library (default 200). The environment
// variable VESTRAL_LAPACK, read once, may set it: a number of samples in
// decimal digits, or "off" (as 0) for the own routines at every order.
// lapackSetMinOrder sets it for tests (0 means never) and returns the
// previous value.
unsigned lapackMinOrder();
unsigned lapackSetMinOrder(unsigned order);
// Reads a VESTRAL_LAPACK text into *order: true for "off" (0) and for a
// count in decimal digits alone (below 4294967295), false for anything
// else ("OFF", a sign, a blank, an exponent), leaving *order alone.
bool lapackParseMinOrder(const char* text, unsigned* order);
// VESTRAL_LAPACK is set to a text lapackParseMinOrder refuses (start-up
// stops the run then; until it does, the default order holds).
bool lapackBadValue();
// True when an order n problem goes to the library: it is loaded, n is at
// least the smallest order, and a caller opened an xLapackScope (or a test
// set the order with lapackSetMinOrder). When all holds but the library
// cannot be loaded, the first such call prints the NOTE described above. The scope keeps the other users of
// the shared routines (the pathway fits, whose tables are pinned bit for
// bit) on the own routines.
bool lapackFor(unsigned n);
// True while a sample-by-sample decomposition runs (an xLapackScope is
// open), at every order and with or without the library: the own routines
// then take the relative decisions that the library route takes, so that
// both give the same answer.
bool lapackScoped();
// Opened around a sample-by-sample decomposition: the library route is on
// while any scope is open.
class xLapackScope
{
public:
	xLapackScope();
	~xLapackScope();
	xLapackScope(const xLapackScope&) = delete;
	xLapackScope& operator=(const xLapackScope&) = delete;
};

/* Decompositions (the eigen routines return false, storing nothing, when
   the library is missing, a value is not finite or the routine reports a
   failure) */

// Inverse of the symmetric positive-definite S (lower triangle read) by
// dpotrf and dpotri: on success (1) *out receives a new lower-triangle array
// (_sseSymMat layout), *logdet (when given) log det S as the sum of the
// logarithms of the squared pivots. 0 when S does not count as positive
// definite: a squared pivot not above pivotFloor (the caller's relative
// floor, the same its own Cholesky route applies; 0 takes every positive
// pivot); -1, storing nothing, when the library is missing or S holds a
// value that is not finite (the own routine then decides).
int lapackCholInverse(const double* const* S, unsigned n, double pivotFloor, double*** out, double* logdet);

// Eigendecomposition of the symmetric A (lower triangle read) by dsyevd.
// *values receives a new vector of the n eigenvalues in decreasing order;
// with vectors given, *vectors receives a new full n x n matrix of
// orthonormal eigenvectors, eigenvector k in row k (column k when transpose
// is set), in the same order. The sign of each eigenvector is the library's.
bool lapackSymEigen(const double* const* A, unsigned n, double** values, double*** vectors, char transpose);

// Pseudo-inverse of the symmetric A (lower triangle read) from its
// eigendecomposition: eigenvalues whose magnitude is below tol times the
// largest magnitude are dropped (the singular values of a symmetric matrix
// are the magnitudes of its eigenvalues, so this is the SVD route's
// decision), and the kept ones assemble V diag(1/lambda) V' by dsyrk, the
// positive and the negative eigenvalues in turn. *out receives a new
// lower-triangle array; *logdetInv (when given) the sum of log(1/|lambda|)
// over the kept values; *rank (when given) their number.
bool lapackSymPinv(const double* const* A, unsigned n, double tol, double*** out, double* logdetInv,
	unsigned* rank);

} // namespace TORVEL

#endif
