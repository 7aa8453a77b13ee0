#include "utils/linalg/matrix_inv.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/common.h"
#include "core/option.h"
#include "core/worker.h"
#include "utils/linalg/matrix_decomp.h"
#include "utils/linalg/matrix_export.h"
#include "utils/linalg/lu.h"
#include "utils/linalg/matrix_kernels.h"
#include "core/memmgr.h"
#include "utils/sort.h"
#include "utils/linalg/sym_kernels.h"
#include "core/timer.h"

namespace TORVEL {

static const char* const S_invSrc = "utils/linalg/matrix_inv";

/* The --ginv switch. The flag is set only after the option record and its
   member were written (under the lock), so a reader that sees it set never
   touches the member, and one that does not see it reads the member under
   the same lock. */

static std::atomic<int> B_ginvSwitched{0};
static std::mutex H_ginvLock;
static unsigned N_ginvSwitches = 0;  // guarded by H_ginvLock

void switchGinvOn()
{
	if (B_ginvSwitched.load(std::memory_order_acquire)) return;
	std::lock_guard<std::mutex> X_guard(H_ginvLock);
	if (B_ginvSwitched.load(std::memory_order_relaxed)) return;
	OPTION()->assign("ginv", "1", 1);
	OPTION()->refreshMember("ginv");
	N_ginvSwitches++;
	B_ginvSwitched.store(1, std::memory_order_release);
}

bool isGinvOn()
{
	if (B_ginvSwitched.load(std::memory_order_acquire)) return true;
	std::lock_guard<std::mutex> X_guard(H_ginvLock);
	return OPTION()->B_ginv != 0;
}

unsigned ginvSwitchCount()
{
	std::lock_guard<std::mutex> X_guard(H_ginvLock);
	return N_ginvSwitches;
}

void _resetGinvSwitch()
{
	std::lock_guard<std::mutex> X_guard(H_ginvLock);
	OPTION()->assign("ginv", "0", 1);
	OPTION()->refreshMember("ginv");
	OPTION()->setUnassigned("ginv");
	N_ginvSwitches = 0;
	B_ginvSwitched.store(0, std::memory_order_release);
}

namespace {

double* _work(size_t n, const char* func, int line)
{
	return (double*)_sseAlloc(n, sizeof(double), func, S_invSrc, line);
}

#define WORK_VEC(n) _work((n), __func__, __LINE__)

// Element (r, c) of a matrix read on and above the diagonal: from a full
// square as it is, from lower-triangle storage mirrored.
struct xFullAt {
	const double* const* M;
	double operator()(size_t r, size_t c) const { return M[r][c]; }
};
struct xLowerAt {
	const double* const* M;
	double operator()(size_t r, size_t c) const { return M[c][r]; }
};

// Doolittle LU without pivoting. W(k, c) keeps L(c, k), the multipliers
// column by column. Every pivot is tested, the first one included.
template <class AT>
double** _luDecomp(AT A, unsigned n, const char* func, bool nanTest)
{
	double** U = _sseEmptyMatrix(n, n);
	if (n == 0) return U;
	double** W = _sseEmptyMatrix(n, n);
	for (size_t c = 0; c < n; c++)
		U[0][c] = A(0, c);
	bool B_singular = U[0][0] == 0.0;
	if (!B_singular) {
		for (size_t c = 1; c < n; c++)
			W[0][c] = A(0, c) / A(0, 0);
		for (size_t j = 1; j < n && !B_singular; j++) {
			for (size_t c = j; c < n; c++) {
				double R_t = 0.0;
				for (size_t m = 0; m < j; m++)
					R_t -= W[m][j] * U[m][c];
				U[j][c] = R_t + A(j, c);
			}
			if (U[j][j] == 0.0) {
				B_singular = true;
				break;
			}
			for (size_t c = j + 1; c < n; c++) {
				double R_t = 0.0;
				for (size_t m = 0; m < j; m++)
					R_t -= U[m][j] * W[m][c];
				W[j][c] = (R_t + A(j, c)) / U[j][j];
			}
		}
	}
	if (B_singular) {
		deallocMatrix(U, n, (void*)1);
		deallocMatrix(W, n, (void*)1);
		__notice(1, func, "This matrix is singular\n");
		return nullptr;
	}
	for (size_t j = 0; j + 1 < n; j++)
		for (size_t c = j + 1; c < n; c++) {
			if (nanTest && std::isnan(W[j][c])) {
				deallocMatrix(U, n, (void*)1);
				deallocMatrix(W, n, (void*)1);
				return nullptr;
			}
			U[c][j] = W[j][c];
		}
	deallocMatrix(W, n, (void*)1);
	return U;
}

// Solves every column of the inverse into the rows of R, serially or on the
// pool; false when a solve met a zero pivot.
bool _solveColumns(double** LU, unsigned n, double** R, unsigned useThreads)
{
	if (useThreads && OPTION()->N_thread > 1) {
		xLUshared X_shared = { n, R, LU, 0 };
		WORKER()->run(LUsolve, LUdist, &X_shared, nullptr, sizeof(xLUslot));
		return __atomic_load_n(&X_shared.N_failed, __ATOMIC_ACQUIRE) == 0;
	}
	for (size_t i = 0; i < n; i++)
		if (symLUsolve(LU, (unsigned)i, R[i], (int)n) != 0) return false;
	return true;
}

// The LU route shared by both storages: null when it broke down.
template <class AT>
double** _invByLU(AT A, unsigned n, unsigned useThreads, const char* func, const char* decompFunc, bool nanTest,
	bool alwaysTime)
{
	double** LU = _luDecomp(A, n, decompFunc, nanTest);
	if (LU == nullptr) return nullptr;
	cTimer X_timer;
	X_timer.start();
	double** R = _sseEmptyMatrix(n, n);
	bool B_ok = _solveColumns(LU, n, R, useThreads);
	deallocMatrix(LU, n, (void*)1);
	if (!B_ok) {
		deallocMatrix(R, n, (void*)1);
		return nullptr;
	}
	if (alwaysTime || X_timer.get() >= 1000.0) __verbose(1, func, "solve %s\n", X_timer.getReadable());
	return R;
}

// Closed forms of n = 1 and 2 (row i = column i of the inverse); null with
// the notice when singular.
double** _invSmall(double a00, double a10, double a11, unsigned n, const char* func)
{
	double R_d = n == 1 ? a00 : a00 * a11 - a10 * a10;
	if (R_d == 0.0) {
		__notice(1, func, "Matrix is singular\n");
		return nullptr;
	}
	double** R = _sseEmptyMatrix(n, n);
	if (n == 1)
		R[0][0] = 1.0 / a00;
	else {
		R[0][0] = a11 / R_d;
		R[0][1] = R[1][0] = -a10 / R_d;
		R[1][1] = a00 / R_d;
	}
	return R;
}

} // namespace

/* Symmetric inversion by LU */

double** invSymMat(const double* const* A, unsigned n, unsigned useThreads)
{
	if (n == 1) return _invSmall(A[0][0], 0.0, 0.0, 1, "invSymMat");
	if (n == 2) return _invSmall(A[0][0], A[1][0], A[1][1], 2, "invSymMat");
	double** R = _invByLU(xFullAt{ A }, n, useThreads, "invSymMat", "symLUdecomp", true, false);
	if (R) return R;

	__notice(1, "invSymMat", "Matrix is not invertible so --ginv is used instead\n");
	switchGinvOn();
	if (!SVDinverse(A, n, &R, nullptr)) {
		deallocMatrix(R, n, (void*)1);
		__halt("invSymMat", "Generalized inverse with SVD failed");
	}
	{
		// Pool threads may fall back at the same time: one writer at a time,
		// so the file always holds one whole matrix
		static std::mutex H_svdExport;
		std::lock_guard<std::mutex> X_guard(H_svdExport);
		exportMatrix("SVD.inv.cor", R, n, n);
	}
	return R;
}

double** SinvSymMat(const double* const* S, unsigned n, unsigned useThreads)
{
	if (n == 1) return _invSmall(S[0][0], 0.0, 0.0, 1, "SinvSymMat");
	if (n == 2) return _invSmall(S[0][0], S[1][0], S[1][1], 2, "SinvSymMat");
	double** R = _invByLU(xLowerAt{ S }, n, useThreads, "SinvSymMat", "SsymLUdecomp", false, true);
	if (R) return R;

	__notice(1, "SinvSymMat", "Matrix is not invertible so --ginv is used instead\n");
	switchGinvOn();
	double** Ra_full = sseSym2Mat(S, n);
	bool B_ok = SVDinverse(Ra_full, n, &R, nullptr);
	deallocMatrix(Ra_full, n, (void*)1);
	if (!B_ok) {
		deallocMatrix(R, n, (void*)1);
		__halt("SinvSymMat", "Generalized inverse with SVD failed");
	}
	return R;
}

double** symLUdecomp(const double* const* A, unsigned n)
{
	return _luDecomp(xFullAt{ A }, n, "symLUdecomp", true);
}

double** SsymLUdecomp(const double* const* S, unsigned n)
{
	return _luDecomp(xLowerAt{ S }, n, "SsymLUdecomp", false);
}

int symLUsolve(const double* const* LU, unsigned col, double* out, int n)
{
	if (n <= 0) return 0;
	double* y = WORK_VEC((size_t)n);
	LTsolve(LU, y, (unsigned)n, col);
	int N_ret = UTsolve(LU, y, (unsigned)n, out);
	free(y);
	return N_ret;
}

int LUdist(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot, void* Vp_shared, unsigned* Na_waitFlags)
{
	(void)N_szSlot;
	(void)Na_waitFlags;
	// Handed-out mark of the one threaded solve that may run at a time
	static bool B_handed = false;
	bool B_was = B_handed;
	switch (N_cmd) {
	case 0:
		B_handed = false;
		return B_was ? 0 : 1;
	case 1: {
		if (B_was) return 0;
		const xLUshared* Xp_shared = (const xLUshared*)Vp_shared;
		xLUslot* Xa_slot = (xLUslot*)Vp_slots;
		unsigned n = Xp_shared->N_size;
		double R_step = (double)n / (double)N_thread, R_at = 0.0;
		for (int i = 0; i < N_thread; i++) {
			Xa_slot[i].N_first = (unsigned)(R_at + 0.5);
			R_at += R_step;
			unsigned N_end = (unsigned)(R_at + 0.5);
			Xa_slot[i].N_end = N_end < n ? N_end : n;
		}
		B_handed = true;
		return N_thread;
	}
	case 2:
	case 5:
		return B_was ? 0 : 1;
	default:
		__halt("LUdist", "Unsupported distFunc command [%d]", N_cmd);
	}
}

int LUsolve(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result)
{
	(void)N_idxThread;
	(void)Vp_result;
	xLUshared* Xp_shared = (xLUshared*)Vp_shared;
	const xLUslot* Xp_slot = (const xLUslot*)Vp_slot;
	for (unsigned i = Xp_slot->N_first; i < Xp_slot->N_end; i++)
		if (symLUsolve(Xp_shared->Ra_LU, i, Xp_shared->Ra_result[i], (int)Xp_shared->N_size) != 0)
			__atomic_store_n(&Xp_shared->N_failed, 1, __ATOMIC_RELEASE);
	return 0;
}

/* Dense inversion by the sweep operator */

// Sweeps pivots first..last of a copy of A, choosing in each column the row
// of largest magnitude among those not yet swept; the row exchanges are
// undone on the columns at the end.
static double** _sweep(const double* const* A, unsigned n, unsigned first, unsigned last, double* det)
{
	double** R = _sseMatrix(n, n, A);
	if (n == 0) {
		if (det) *det = 1.0;
		return R;
	}
	double* q = WORK_VEC(n);
	std::vector<unsigned> Na_swap(n);
	double R_det = 1.0;
	for (size_t k = first; k <= last; k++) {
		size_t N_piv = k;
		double R_best = fabs(R[k][k]);
		for (size_t r = k + 1; r <= last; r++)
			if (fabs(R[r][k]) > R_best) {
				R_best = fabs(R[r][k]);
				N_piv = r;
			}
		if (R[N_piv][k] == 0.0) {
			deallocMatrix(R, n, (void*)1);
			free(q);
			__notice(1, "SO_invMatrix", "This matrix is singular\n");
			return nullptr;
		}
		Na_swap[k] = (unsigned)N_piv;
		if (N_piv != k) {
			double* Ra_t = R[k];
			R[k] = R[N_piv];
			R[N_piv] = Ra_t;
			R_det = -R_det;
		}
		double h = R[k][k];
		memcpy(q, R[k], (size_t)n * sizeof(double));
		for (size_t j = 0; j < n; j++) {
			if (j == k) continue;
			double* Ra_row = R[j];
			double c = Ra_row[k];
			for (size_t l = 0; l < n; l++)
				Ra_row[l] = Ra_row[l] - (q[l] * c) / h;
			Ra_row[k] = -c / h;
		}
		double* Ra_piv = R[k];
		for (size_t l = 0; l < n; l++)
			Ra_piv[l] = q[l] / h;
		Ra_piv[k] = 1.0 / h;
		R_det *= h;
	}
	free(q);
	for (size_t k = last + 1; k-- > first;)
		if (Na_swap[k] != k)
			for (size_t r = 0; r < n; r++) {
				double R_t = R[r][k];
				R[r][k] = R[r][Na_swap[k]];
				R[r][Na_swap[k]] = R_t;
			}
	if (det) *det = R_det;
	return R;
}

double** SO_invMatrix(const double* const* A, unsigned n)
{
	return _sweep(A, n, 0, n ? n - 1 : 0, nullptr);
}

double** SO_invMatrix(const double* const* A, unsigned n, double* det)
{
	return _sweep(A, n, 0, n ? n - 1 : 0, det);
}

double** dbgSO_invMatrix(const double* const* A, unsigned n)
{
	return SO_invMatrix(A, n);
}

/* Family-wise eigendecomposition */

double* famEIGENDECOMPOSITION(const double* const* S, unsigned n, const unsigned* family, double*** vectors,
	char transpose)
{
	std::vector<char> Ba_mask(n);
	std::vector<long long> Na_fam(family, family + n);
	double* Ra_E = WORK_VEC(n);
	// Block and member rank of each entry of E, in the order E is filled
	std::vector<unsigned> Na_block(n), Na_rank(n);
	std::vector<unsigned> Na_size;
	std::vector<double**> Ra_V;

	size_t N_filled = 0;
	for (size_t i = 0; i < n; i++) {
		if (Na_fam[i] == -1) continue;
		long long N_fam = Na_fam[i];
		std::fill(Ba_mask.begin(), Ba_mask.end(), 0);
		unsigned k = 0;
		for (size_t j = i; j < n; j++)
			if (Na_fam[j] == N_fam) {
				Na_fam[j] = -1;
				Ba_mask[j] = 1;
				k++;
			}
		unsigned N_blk = (unsigned)Na_size.size();
		double** Ra_sub = sseSsubsetRect(S, n, Ba_mask.data(), 1, k);
		double** Ra_bv = nullptr;
		double* Ra_ev = EIGENDECOMPOSITION(Ra_sub, (int)k, vectors ? &Ra_bv : nullptr, transpose, 1);
		deallocMatrix(Ra_sub, k, (void*)1);
		for (unsigned r = 0; r < k; r++) {
			Ra_E[N_filled] = Ra_ev[r];
			Na_block[N_filled] = N_blk;
			Na_rank[N_filled] = r;
			N_filled++;
		}
		free(Ra_ev);
		Na_size.push_back(k);
		Ra_V.push_back(Ra_bv);
	}

	xRealSort* Xa_sort = buildRealSort(Ra_E, n);
	qsort(Xa_sort, n, sizeof(xRealSort), sort_real);
	for (size_t p = 0; p < n; p++)
		Ra_E[p] = Xa_sort[p].V;

	if (vectors) {
		std::vector<size_t> Na_off(Na_size.size());
		for (size_t b = 0, o = 0; b < Na_size.size(); b++) {
			Na_off[b] = o;
			o += Na_size[b];
		}
		double** Ra_X = _sseEmptyMatrix(n, n);
		for (size_t p = 0; p < n; p++) {
			size_t e = Xa_sort[p].i;
			unsigned b = Na_block[e], r = Na_rank[e];
			memcpy(Ra_X[p] + Na_off[b], Ra_V[b][r], (size_t)Na_size[b] * sizeof(double));
		}
		for (size_t b = 0; b < Ra_V.size(); b++)
			deallocMatrix(Ra_V[b], Na_size[b], (void*)1);
		*vectors = Ra_X;
	}
	delete[] Xa_sort;
	return Ra_E;
}

} // namespace TORVEL
