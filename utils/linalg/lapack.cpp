#include "utils/linalg/lapack.h"

#include <dlfcn.h>
#include <sys/mman.h>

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

#include "core/memmgr.h"
#include "core/option.h"
#include "core/simd.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESTRAL_LAPACK_CLANG_TSAN 1
#endif
#endif
#ifndef VESTRAL_LAPACK_CLANG_TSAN
#define VESTRAL_LAPACK_CLANG_TSAN 0
#endif

namespace TORVEL {

namespace {

typedef void (*tSetThreads)(int);
typedef int (*tGetThreads)();
typedef char* (*tCoreName)();
typedef void (*tPotri)(const char*, const int*, double*, const int*, int*);
typedef void (*tSyevd)(const char*, const char*, const int*, double*, const int*, double*, double*,
	const int*, int*, const int*, int*);
typedef void (*tSyrk)(const char*, const char*, const int*, const int*, const double*, const double*,
	const int*, const double*, double*, const int*);

struct xLapack
{
	tSetThreads setThreads = nullptr;
	tGetThreads getThreads = nullptr;
	tLapackPotrf potrf = nullptr;
	tPotri potri = nullptr;
	tSyevd syevd = nullptr;
	tSyrk syrk = nullptr;
	tCoreName coreName = nullptr;
	bool B_full = false;
};

xLapack X_lib;
std::once_flag X_loadOnce;

const xLapack& _lib()
{
	std::call_once(X_loadOnce, [] {
		// Read when the library loads: no thread of its own is started
		setenv("OPENBLAS_NUM_THREADS", "1", 1);
		// The library picks its kernels by processor, and its 512-bit ones
		// round differently from its 256-bit ones, so the same run would
		// end in other last bits on another machine. Its 256-bit FMA
		// kernels run on every processor with AVX2, with or without
		// AVX-512 (whatever VESTRAL_SIMD says): they serve them all. A
		// kernel named in OPENBLAS_CORETYPE is kept.
		if (simdHardware() >= SIMD_AVX2)
			setenv("OPENBLAS_CORETYPE", "Haswell", 0);
		void* Vp_lib = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
		if (!Vp_lib)
			return;
		tSetThreads Fp_set = (tSetThreads)dlsym(Vp_lib, "openblas_set_num_threads");
		tLapackPotrf Fp_potrf = (tLapackPotrf)dlsym(Vp_lib, "dpotrf_");
		if (!Fp_set || !Fp_potrf)
			return;
		Fp_set(1);
		X_lib.setThreads = Fp_set;
		X_lib.potrf = Fp_potrf;
		X_lib.getThreads = (tGetThreads)dlsym(Vp_lib, "openblas_get_num_threads");
		X_lib.potri = (tPotri)dlsym(Vp_lib, "dpotri_");
		X_lib.syevd = (tSyevd)dlsym(Vp_lib, "dsyevd_");
		X_lib.syrk = (tSyrk)dlsym(Vp_lib, "dsyrk_");
		X_lib.B_full = X_lib.getThreads && X_lib.potri && X_lib.syevd && X_lib.syrk;
		X_lib.coreName = (tCoreName)dlsym(Vp_lib, "openblas_get_corename");
	});
	return X_lib;
}

const unsigned N_defaultMinOrder = 200;

unsigned _envMinOrder()
{
	const char* S_env = getenv("VESTRAL_LAPACK");
	if (!S_env || !*S_env)
		return N_defaultMinOrder;
	if (!strcmp(S_env, "off"))
		return 0;
	char* S_end = nullptr;
	unsigned long N_val = strtoul(S_env, &S_end, 10);
	if (*S_end || N_val > UINT_MAX)
		return N_defaultMinOrder;
	return (unsigned)N_val;
}

// 0: never; UINT_MAX: not read yet
std::atomic<unsigned> N_minOrder{ UINT_MAX };

// Columns of the order a library thread is given at least: below that the
// threads' hand-overs (each step of the tridiagonal reduction is one
// threaded call) cost more than they save.
const unsigned N_orderPerThread = 250;

// The library's thread count set to --thread (at most one thread per
// N_orderPerThread of the order) for one call, under the lock every wrapped
// call takes (the count is process-wide), and restored after.
class xThreaded
{
	std::lock_guard<std::mutex> X_lock;
	int N_prev;

	static std::mutex& _mutex()
	{
		static std::mutex X;
		return X;
	}

public:
	explicit xThreaded(unsigned n) : X_lock(_mutex())
	{
		const xLapack& X = _lib();
		N_prev = X.getThreads();
		cOption* Cp_opt = OPTION();
		int N_thr = Cp_opt && Cp_opt->N_thread > 1 ? Cp_opt->N_thread : 1;
		int N_most = (int)(n / N_orderPerThread);
#if defined(__SANITIZE_THREAD__) || VESTRAL_LAPACK_CLANG_TSAN
		// The library's threads hand work over through flags of its own,
		// which ThreadSanitizer cannot see: under it the library keeps to
		// the calling thread
		N_most = 1;
#endif
		if (N_thr > N_most)
			N_thr = N_most > 1 ? N_most : 1;
		if (N_thr != N_prev)
			X.setThreads(N_thr);
	}
	~xThreaded()
	{
		const xLapack& X = _lib();
		if (X.getThreads() != N_prev)
			X.setThreads(N_prev);
	}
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

bool lapackFor(unsigned n)
{
	if (N_scopes.load(std::memory_order_acquire) == 0 && !B_forced.load(std::memory_order_acquire))
		return false;
	unsigned N_min = lapackMinOrder();
	return N_min != 0 && n >= N_min && _fits(n) && lapackAvailable();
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
