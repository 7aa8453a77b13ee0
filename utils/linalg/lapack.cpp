#include "utils/linalg/lapack.h"

#include <cpuid.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/common.h"
#include "core/errtable.h"
#include "core/memmgr.h"
#include "core/simd.h"

namespace TORVEL {

namespace {

typedef void (*tSetThreads)(int);
typedef char* (*tCoreName)();
typedef void (*tPotri)(const char*, const int*, double*, const int*, int*);
typedef void (*tSyevd)(const char*, const char*, const int*, double*, const int*, double*, double*,
	const int*, int*, const int*, int*);
typedef void (*tSyrk)(const char*, const char*, const int*, const int*, const double*, const double*,
	const int*, const double*, double*, const int*);

struct xLapack
{
	tLapackPotrf potrf = nullptr;
	tPotri potri = nullptr;
	tSyevd syevd = nullptr;
	tSyrk syrk = nullptr;
	tCoreName coreName = nullptr;
	bool B_full = false;
	// Why the library cannot serve the wrappers ("" when it can)
	std::string S_why;
};

xLapack X_lib;
std::once_flag X_loadOnce;

// Kernel families of the library with the instruction sets their kernels
// use. The oldest names run the library's Prescott kernels (SSE3); the
// Opteron ones use 3DNow!, and the Bulldozer line AMD's four-operand FMA,
// which later AMD processors dropped.
struct xKernelFamily
{
	const char* S_name;
	unsigned N_needs;
};
const unsigned N_avx2Set = LAPACK_CPU_AVX | LAPACK_CPU_FMA | LAPACK_CPU_AVX2;
const unsigned N_avx512Set = N_avx2Set | LAPACK_CPU_AVX512;
const xKernelFamily Xa_family[] = {
	{ "Katmai", LAPACK_CPU_SSE3 },
	{ "Coppermine", LAPACK_CPU_SSE3 },
	{ "Northwood", LAPACK_CPU_SSE3 },
	{ "Prescott", LAPACK_CPU_SSE3 },
	{ "Banias", LAPACK_CPU_SSE3 },
	{ "Athlon", LAPACK_CPU_SSE3 },
	{ "Barcelona", LAPACK_CPU_SSE3 },
	{ "Atom", LAPACK_CPU_SSE3 | LAPACK_CPU_SSSE3 },
	{ "Core2", LAPACK_CPU_SSE3 | LAPACK_CPU_SSSE3 },
	{ "Nano", LAPACK_CPU_SSE3 | LAPACK_CPU_SSSE3 },
	{ "Bobcat", LAPACK_CPU_SSE3 | LAPACK_CPU_SSSE3 },
	{ "Penryn", LAPACK_CPU_SSE3 | LAPACK_CPU_SSSE3 | LAPACK_CPU_SSE41 },
	{ "Dunnington", LAPACK_CPU_SSE3 | LAPACK_CPU_SSSE3 | LAPACK_CPU_SSE41 },
	{ "Nehalem", LAPACK_CPU_SSE3 | LAPACK_CPU_SSSE3 | LAPACK_CPU_SSE41 },
	{ "Opteron", LAPACK_CPU_3DNOW },
	{ "Opteron_SSE3", LAPACK_CPU_3DNOW | LAPACK_CPU_SSE3 },
	{ "Sandybridge", LAPACK_CPU_AVX },
	{ "Bulldozer", LAPACK_CPU_AVX | LAPACK_CPU_FMA4 },
	{ "Piledriver", LAPACK_CPU_AVX | LAPACK_CPU_FMA4 | LAPACK_CPU_FMA },
	{ "Steamroller", LAPACK_CPU_AVX | LAPACK_CPU_FMA4 | LAPACK_CPU_FMA },
	{ "Excavator", LAPACK_CPU_AVX | LAPACK_CPU_FMA4 | LAPACK_CPU_FMA },
	{ "Haswell", N_avx2Set },
	{ "Zen", N_avx2Set },
	{ "SkylakeX", N_avx512Set },
	{ "Cooperlake", N_avx512Set | LAPACK_CPU_BF16 },
	{ "SapphireRapids", N_avx512Set | LAPACK_CPU_BF16 | LAPACK_CPU_FP16 | LAPACK_CPU_AMX },
};

// Registers saved by the system (XCR0), 0 without XSAVE
unsigned long long _xcr0(unsigned N_ecx1)
{
	if (!(N_ecx1 & bit_OSXSAVE))
		return 0;
	unsigned N_lo = 0, N_hi = 0;
	__asm__ volatile("xgetbv" : "=a"(N_lo), "=d"(N_hi) : "c"(0));
	return ((unsigned long long)N_hi << 32) | N_lo;
}

// The kernel family set aside, and why (printed once the library loads)
std::string S_setAside;
xLapackKernel X_setAside = LAPACK_KERNEL_KEPT;

// Sets OPENBLAS_CORETYPE before the library loads. The library picks its
// kernels by processor, and its 512-bit ones round differently from its
// 256-bit ones, so the same run would end in other last bits on another
// machine; its 256-bit FMA kernels run on every processor with AVX2, with or
// without AVX-512 (whatever VESTRAL_SIMD says), and serve them all. Without
// AVX2 the library's own detection chooses. A family named beforehand that
// the processor can run stays; a family it cannot run would end the run with
// an illegal instruction, and an unknown name would leave the choice to the
// library: both give way to the program's choice. An empty value counts as
// unset.
void _chooseKernels()
{
	const char* S_env = getenv("OPENBLAS_CORETYPE");
	if (S_env && *S_env) {
		xLapackKernel X = lapackKernelVerdict(S_env, lapackCpuFeatures());
		if (X == LAPACK_KERNEL_KEPT)
			return;
		S_setAside = S_env;
		X_setAside = X;
	}
	if (simdHardware() >= SIMD_AVX2)
		setenv("OPENBLAS_CORETYPE", "Haswell", 1);
	else
		unsetenv("OPENBLAS_CORETYPE");
}

const xLapack& _lib()
{
	std::call_once(X_loadOnce, [] {
		// Read when the library loads: it starts no thread of its own, and
		// its count is never raised after
		setenv("OPENBLAS_NUM_THREADS", "1", 1);
		_chooseKernels();
		void* Vp_lib = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
		if (!Vp_lib) {
			const char* S_err = dlerror();
			X_lib.S_why = S_err ? S_err : "libopenblas.so.0 was not found";
			return;
		}
		tSetThreads Fp_set = (tSetThreads)dlsym(Vp_lib, "openblas_set_num_threads");
		tLapackPotrf Fp_potrf = (tLapackPotrf)dlsym(Vp_lib, "dpotrf_");
		if (!Fp_set || !Fp_potrf) {
			X_lib.S_why = "libopenblas.so.0 lacks openblas_set_num_threads or dpotrf_";
			return;
		}
		Fp_set(1);
		X_lib.potrf = Fp_potrf;
		X_lib.potri = (tPotri)dlsym(Vp_lib, "dpotri_");
		X_lib.syevd = (tSyevd)dlsym(Vp_lib, "dsyevd_");
		X_lib.syrk = (tSyrk)dlsym(Vp_lib, "dsyrk_");
		X_lib.B_full = X_lib.potri && X_lib.syevd && X_lib.syrk;
		if (!X_lib.B_full)
			X_lib.S_why = "libopenblas.so.0 lacks dpotri_, dsyevd_ or dsyrk_";
		X_lib.coreName = (tCoreName)dlsym(Vp_lib, "openblas_get_corename");
		if (X_setAside != LAPACK_KERNEL_KEPT) {
			const char* S_core = X_lib.coreName ? X_lib.coreName() : nullptr;
			__output("WARNING", 31, 1, "lapack", "OPENBLAS_CORETYPE [%s] %s, set aside: the library runs "
				"[%s] kernels\n", S_setAside.c_str(),
				X_setAside == LAPACK_KERNEL_UNKNOWN ? "names no kernel family of the library" :
					"needs instructions this processor lacks",
				S_core ? S_core : "");
		}
	});
	return X_lib;
}

const unsigned N_defaultMinOrder = 200;

std::atomic<bool> B_badEnv{ false };

unsigned _envMinOrder()
{
	const char* S_env = getenv("VESTRAL_LAPACK");
	unsigned N = N_defaultMinOrder;
	if (S_env && *S_env && !lapackParseMinOrder(S_env, &N))
		B_badEnv = true;
	return N;
}

// 0: never; UINT_MAX: not read yet
std::atomic<unsigned> N_minOrder{ UINT_MAX };

// Room for the library's work buffer above what it maps now: its other
// allocations on a call are small
const size_t N_bufferMargin = (size_t)16 << 20;

// The calling thread has made its first library call (its buffer is mapped)
thread_local bool B_bufferMapped = false;

// Before the first library call on a thread: the work buffer the library is
// about to map there, tried with a margin and given back. Where it does not
// fit, the run stops with the out-of-memory error (the library's allocator
// would retry for ever). Called with no lock held.
void _tryBuffer()
{
	if (B_bufferMapped)
		return;
	const size_t N_try = (size_t)lapackBufferBytes + N_bufferMargin;
	void* Vp = mmap(nullptr, N_try, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (Vp == MAP_FAILED)
		__halt_format("lapack", FAIL_MEMALLOC_W_SYSMSG, (int)lapackBufferBytes, "utils/linalg/lapack",
			__LINE__, "the work buffer of the OpenBLAS library does not fit under the address-space "
			"limit (ulimit -v); VESTRAL_LAPACK=off runs without the library");
	munmap(Vp, N_try);
	B_bufferMapped = true;
}

// The guard of one wrapped call: the work buffer tried (_tryBuffer), then
// the process-wide lock.
class xThreaded
{
	std::unique_lock<std::mutex> X_lock;

	static std::mutex& _mutex()
	{
		static std::mutex X;
		return X;
	}

public:
	explicit xThreaded(unsigned) : X_lock((_tryBuffer(), _mutex())) {}
	xThreaded(const xThreaded&) = delete;
	xThreaded& operator=(const xThreaded&) = delete;
};

// Allocator of the n x n work buffers: elements are left uninitialised (the
// routines write every element they later read), and a buffer of 2 MiB or
// more is placed on huge pages where the system allows it; at thousands of
// samples the buffers are tens of megabytes, and faulting them in 4 KiB at a
// time cost as much as the factorisation's own arithmetic.
template <typename T>
struct xBigAlloc
{
	typedef T value_type;
	xBigAlloc() = default;
	template <typename U>
	xBigAlloc(const xBigAlloc<U>&) {}
	T* allocate(size_t N_elem)
	{
		const size_t N_huge = (size_t)2 << 20;
		const size_t N_bytes = N_elem * sizeof(T);
		void* Vp = nullptr;
		if (N_bytes >= N_huge) {
			const size_t N_round = (N_bytes + N_huge - 1) / N_huge * N_huge;
			Vp = aligned_alloc(N_huge, N_round);
			if (Vp)
				madvise(Vp, N_round, MADV_HUGEPAGE);
		} else {
			Vp = malloc(N_bytes ? N_bytes : 1);
		}
		if (!Vp)
			throw std::bad_alloc();
		return (T*)Vp;
	}
	void deallocate(T* Tp, size_t) { free(Tp); }
	template <typename U>
	void construct(U* Up) noexcept { ::new ((void*)Up) U; }
	template <typename U, typename... xArgs>
	void construct(U* Up, xArgs&&... args) { ::new ((void*)Up) U(std::forward<xArgs>(args)...); }
};
template <typename T, typename U>
bool operator==(const xBigAlloc<T>&, const xBigAlloc<U>&) { return true; }
template <typename T, typename U>
bool operator!=(const xBigAlloc<T>&, const xBigAlloc<U>&) { return false; }
typedef std::vector<double, xBigAlloc<double>> tBuf;

bool _fits(unsigned n)
{
	// The n x n buffers are indexed by int in the library
	return n > 0 && (unsigned long long)n * n <= (unsigned long long)INT_MAX;
}

// Column-major n x n buffer whose upper triangle holds the lower triangle of
// the row-pointer array A (element (i, j), j <= i, at i n + j); false when a
// value is not finite.
bool _packUpper(const double* const* A, unsigned n, tBuf& buf)
{
	buf.resize((size_t)n * n);
	for (size_t i = 0; i < n; i++) {
		const double* Ra_row = A[i];
		double* Ra_col = buf.data() + i * n;
		for (size_t j = 0; j <= i; j++) {
			if (!std::isfinite(Ra_row[j]))
				return false;
			Ra_col[j] = Ra_row[j];
		}
	}
	return true;
}

// New lower-triangle array from the upper triangle of a column-major buffer.
double** _unpackLower(const tBuf& buf, unsigned n)
{
	double** Ra_ret = _sseSymMat(n);
	for (size_t i = 0; i < n; i++)
		memcpy(Ra_ret[i], buf.data() + i * n, (i + 1) * sizeof(double));
	return Ra_ret;
}

// dsyevd on the packed buffer: eigenvalues ascending in w, eigenvectors in
// the columns of buf.
bool _syevd(tBuf& buf, unsigned n, std::vector<double>& w, bool vectors)
{
	const xLapack& X = _lib();
	const int N = (int)n;
	const char* S_jobz = vectors ? "V" : "N";
	w.assign(n, 0.0);
	int N_lwork = -1, N_liwork = -1, N_info = 0, N_iq = 0;
	double R_wq = 0.0;
	X.syevd(S_jobz, "U", &N, buf.data(), &N, w.data(), &R_wq, &N_lwork, &N_iq, &N_liwork, &N_info);
	if (N_info != 0 || !(R_wq >= 1.0) || R_wq > (double)INT_MAX)
		return false;
	N_lwork = (int)R_wq;
	N_liwork = N_iq > 1 ? N_iq : 1;
	tBuf Ra_work((size_t)N_lwork);
	std::vector<int> Na_iwork((size_t)N_liwork);
	{
		xThreaded X_thr(n);
		X.syevd(S_jobz, "U", &N, buf.data(), &N, w.data(), Ra_work.data(), &N_lwork, Na_iwork.data(),
			&N_liwork, &N_info);
	}
	return N_info == 0;
}

} // namespace

void lapackThreadReady()
{
	_tryBuffer();
}

tLapackPotrf lapackPotrfEntry()
{
	return _lib().potrf;
}

std::string lapackCoreName()
{
	const xLapack& X = _lib();
	const char* S = X.potrf && X.coreName ? X.coreName() : nullptr;
	return S ? std::string(S) : std::string();
}

bool lapackAvailable()
{
	return _lib().B_full;
}

unsigned lapackCpuFeatures()
{
	unsigned N_a = 0, N_b = 0, N_c = 0, N_d = 0;
	if (!__get_cpuid(1, &N_a, &N_b, &N_c, &N_d))
		return 0;
	unsigned N = 0;
	if (N_c & bit_SSE3) N |= LAPACK_CPU_SSE3;
	if (N_c & bit_SSSE3) N |= LAPACK_CPU_SSSE3;
	if (N_c & bit_SSE4_1) N |= LAPACK_CPU_SSE41;
	const unsigned long long N_xcr0 = _xcr0(N_c);
	// SSE and AVX state; opmask and the upper ZMM halves; AMX tiles
	const bool B_ymm = (N_xcr0 & 0x6) == 0x6;
	const bool B_zmm = B_ymm && (N_xcr0 & 0xe0) == 0xe0;
	const bool B_tile = (N_xcr0 & 0x60000) == 0x60000;
	if (B_ymm && (N_c & bit_AVX)) {
		N |= LAPACK_CPU_AVX;
		if (N_c & bit_FMA) N |= LAPACK_CPU_FMA;
	}
	unsigned N_ext = __get_cpuid_max(0x80000000, nullptr);
	if (N_ext >= 0x80000001 && __get_cpuid(0x80000001, &N_a, &N_b, &N_c, &N_d)) {
		if (N_d & (1u << 31)) N |= LAPACK_CPU_3DNOW;
		if ((N & LAPACK_CPU_AVX) && (N_c & (1u << 16))) N |= LAPACK_CPU_FMA4;
	}
	if (__get_cpuid_max(0, nullptr) < 7 || !(N & LAPACK_CPU_AVX))
		return N;
	__cpuid_count(7, 0, N_a, N_b, N_c, N_d);
	if (N_b & (1u << 5)) N |= LAPACK_CPU_AVX2;
	// F (16), DQ (17), CD (28), BW (30), VL (31)
	const unsigned N_512 = (1u << 16) | (1u << 17) | (1u << 28) | (1u << 30) | (1u << 31);
	if (B_zmm && (N_b & N_512) == N_512) {
		N |= LAPACK_CPU_AVX512;
		if (N_d & (1u << 23)) N |= LAPACK_CPU_FP16;
		unsigned N_a1 = 0, N_b1 = 0, N_c1 = 0, N_d1 = 0;
		if (N_a >= 1) {
			__cpuid_count(7, 1, N_a1, N_b1, N_c1, N_d1);
			if (N_a1 & (1u << 5)) N |= LAPACK_CPU_BF16;
		}
	}
	// AMX-BF16 (22) and AMX-TILE (24)
	if (B_tile && (N_d & (1u << 22)) && (N_d & (1u << 24)))
		N |= LAPACK_CPU_AMX;
	return N;
}

xLapackKernel lapackKernelVerdict(const std::string& name, unsigned features)
{
	for (const xKernelFamily& X : Xa_family)
		if (!strcasecmp(name.c_str(), X.S_name))
			return (features & X.N_needs) == X.N_needs ? LAPACK_KERNEL_KEPT : LAPACK_KERNEL_LACKING;
	return LAPACK_KERNEL_UNKNOWN;
}

bool lapackParseMinOrder(const char* text, unsigned* order)
{
	if (!text)
		return false;
	if (!strcmp(text, "off")) {
		*order = 0;
		return true;
	}
	unsigned long long N = 0;
	const char* S = text;
	for (; *S >= '0' && *S <= '9'; S++) {
		N = N * 10 + (unsigned)(*S - '0');
		if (N >= UINT_MAX)
			return false;
	}
	if (S == text || *S)
		return false;
	*order = (unsigned)N;
	return true;
}

bool lapackBadValue()
{
	lapackMinOrder();
	return B_badEnv;
}

unsigned lapackMinOrder()
{
	unsigned N = N_minOrder.load(std::memory_order_acquire);
	if (N == UINT_MAX) {
		unsigned N_env = _envMinOrder();
		N_minOrder.compare_exchange_strong(N, N_env, std::memory_order_acq_rel);
		N = N_minOrder.load(std::memory_order_acquire);
	}
	return N;
}

std::atomic<int> N_scopes{ 0 };
std::atomic<bool> B_forced{ false };

xLapackScope::xLapackScope()
{
	N_scopes.fetch_add(1, std::memory_order_acq_rel);
}

xLapackScope::~xLapackScope()
{
	N_scopes.fetch_sub(1, std::memory_order_acq_rel);
}

unsigned lapackSetMinOrder(unsigned order)
{
	B_forced.store(true, std::memory_order_release);
	unsigned N_prev = lapackMinOrder();
	N_minOrder.store(order == UINT_MAX ? UINT_MAX - 1 : order, std::memory_order_release);
	return N_prev;
}

namespace {

std::once_flag X_missingNoted;

// Once per run, when a decomposition meant for the library goes to the own
// routines because the library cannot be loaded: they give the same answer,
// but take far longer at the orders sent to the library, so the run says
// why (most often an address-space limit too small to map the library).
void _noteMissing(unsigned n)
{
	std::call_once(X_missingNoted, [n] {
		std::string S_limit;
		struct rlimit X_as;
		if (getrlimit(RLIMIT_AS, &X_as) == 0 && X_as.rlim_cur != RLIM_INFINITY)
			S_limit = "; the address-space limit (ulimit -v) is [" +
				std::to_string((unsigned long long)X_as.rlim_cur >> 20) + "] MiB";
		__output("NOTE", 32, 1, "lapack", "The OpenBLAS library cannot be loaded ([%s]%s): the "
			"program's own routines decompose the [%u] x [%u] matrix instead, more slowly\n",
			_lib().S_why.c_str(), S_limit.c_str(), n, n);
	});
}

} // namespace

bool lapackFor(unsigned n)
{
	if (N_scopes.load(std::memory_order_acquire) == 0 && !B_forced.load(std::memory_order_acquire))
		return false;
	unsigned N_min = lapackMinOrder();
	if (N_min == 0 || n < N_min || !_fits(n))
		return false;
	if (lapackAvailable())
		return true;
	_noteMissing(n);
	return false;
}

bool lapackScoped()
{
	return N_scopes.load(std::memory_order_acquire) != 0;
}

int lapackCholInverse(const double* const* S, unsigned n, double pivotFloor, double*** out, double* logdet)
{
	if (!lapackAvailable() || !_fits(n))
		return -1;
	tBuf Ra_buf;
	if (!_packUpper(S, n, Ra_buf))
		return -1;
	const xLapack& X = _lib();
	const int N = (int)n;
	int N_info = 0;
	{
		xThreaded X_thr(n);
		X.potrf("U", &N, Ra_buf.data(), &N, &N_info);
	}
	if (N_info != 0)
		return 0;
	// dpotrf takes any positive pivot: the caller's floor decides, as it
	// does on the own route
	double R_logdet = 0.0;
	for (size_t i = 0; i < n; i++) {
		double R_u = Ra_buf[i * n + i];
		if (R_u * R_u <= pivotFloor)
			return 0;
		R_logdet += log(R_u * R_u);
	}
	{
		xThreaded X_thr(n);
		X.potri("U", &N, Ra_buf.data(), &N, &N_info);
	}
	if (N_info != 0)
		return 0;
	*out = _unpackLower(Ra_buf, n);
	if (logdet)
		*logdet = R_logdet;
	return 1;
}

bool lapackSymEigen(const double* const* A, unsigned n, double** values, double*** vectors, char transpose)
{
	if (!lapackAvailable() || !_fits(n))
		return false;
	tBuf Ra_buf;
	std::vector<double> Ra_w;
	if (!_packUpper(A, n, Ra_buf) || !_syevd(Ra_buf, n, Ra_w, vectors != nullptr))
		return false;
	// Ascending from the library: decreasing here
	double* Ra_val = (double*)_sseAlloc(n, sizeof(double), "lapackSymEigen", "utils/linalg/lapack", __LINE__);
	for (size_t k = 0; k < n; k++)
		Ra_val[k] = Ra_w[n - 1 - k];
	if (vectors) {
		double** Ra_V = _sseEmptyMatrix(n, n);
		for (size_t k = 0; k < n; k++) {
			const double* Ra_z = Ra_buf.data() + (n - 1 - k) * (size_t)n;
			if (transpose)
				for (size_t i = 0; i < n; i++)
					Ra_V[i][k] = Ra_z[i];
			else
				memcpy(Ra_V[k], Ra_z, (size_t)n * sizeof(double));
		}
		*vectors = Ra_V;
	}
	*values = Ra_val;
	return true;
}

bool lapackSymPinv(const double* const* A, unsigned n, double tol, double*** out, double* logdetInv,
	unsigned* rank)
{
	if (!lapackAvailable() || !_fits(n))
		return false;
	tBuf Ra_buf;
	std::vector<double> Ra_w;
	if (!_packUpper(A, n, Ra_buf) || !_syevd(Ra_buf, n, Ra_w, true))
		return false;

	double R_max = 0.0;
	for (size_t k = 0; k < n; k++)
		if (fabs(Ra_w[k]) > R_max) R_max = fabs(Ra_w[k]);
	const double R_tau = R_max * tol;
	// Ascending eigenvalues: the kept negative ones are the first columns,
	// the kept positive ones the last; each kept eigenvector is scaled by
	// 1/sqrt|lambda| in place. A value is dropped only when its magnitude is
	// below the threshold, as the singular values are.
	size_t N_neg = 0, N_pos = 0;
	// A zero is dropped even when the threshold is 0 (the zero matrix's
	// pseudo-inverse is the zero matrix)
	while (N_neg < n && Ra_w[N_neg] < 0.0 && !(fabs(Ra_w[N_neg]) < R_tau))
		N_neg++;
	while (N_pos < n - N_neg && Ra_w[n - 1 - N_pos] > 0.0 && !(Ra_w[n - 1 - N_pos] < R_tau))
		N_pos++;
	double R_logdet = 0.0;
	for (size_t k = 0; k < n; k++) {
		if (k >= N_neg && k < n - N_pos)
			continue;
		double R_inv = 1.0 / fabs(Ra_w[k]);
		R_logdet += log(R_inv);
		double R_s = sqrt(R_inv);
		double* Ra_z = Ra_buf.data() + k * (size_t)n;
		for (size_t i = 0; i < n; i++)
			Ra_z[i] *= R_s;
	}

	// V+ V+' - V- V-' into the upper triangle of a column-major buffer
	const xLapack& X = _lib();
	tBuf Ra_out((size_t)n * n, 0.0);
	const int N = (int)n, N_kp = (int)N_pos, N_kn = (int)N_neg;
	const double R_one = 1.0, R_mone = -1.0, R_zero = 0.0;
	{
		xThreaded X_thr(n);
		if (N_kp)
			X.syrk("U", "N", &N, &N_kp, &R_one, Ra_buf.data() + (n - N_pos) * (size_t)n, &N, &R_zero,
				Ra_out.data(), &N);
		if (N_kn)
			X.syrk("U", "N", &N, &N_kn, &R_mone, Ra_buf.data(), &N, &R_one, Ra_out.data(), &N);
	}
	*out = _unpackLower(Ra_out, n);
	if (logdetInv)
		*logdetInv = R_logdet;
	if (rank)
		*rank = (unsigned)(N_pos + N_neg);
	return true;
}

} // namespace TORVEL
