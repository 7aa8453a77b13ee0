/*
 * Provides matrix helpers built on row arrays: a named store of matrix pointers reached through
 * S(), single-thread products, worker bodies that each fill rows of a product, and threaded entry
 * points. Each threaded entry point checks dimensions, allocates the result, packs operands and a
 * row count into one xThrMatrixArg and hands it to _runRows. _runRows either queues a body on the
 * WORKER() pool or calls the same body on the calling thread. Row bodies that accumulate need a
 * zeroed result, and SSE bodies need 16-byte aligned rows. A dot product, an identity-error report
 * and an SVD wrapper complete the file.
 */
#include "utils/data.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <emmintrin.h>

#include "core/common.h"
#include "core/dist.h"
#include "core/worker.h"
#include "utils/linalg/matrix_export.h"
#include "utils/linalg/matrix_kernels.h"
#include "core/memmgr.h"
#include "utils/stats/stat.h"
#include "utils/linalg/sym_kernels.h"
#include "utils/linalg/svd_core.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

/* Named-matrix store */

cSharedMatrix Y;

// Each caller gets the same process-wide store Y.
cSharedMatrix* S()
{
	return &Y;
}

cSharedMatrix::~cSharedMatrix()
{
	// Only the map entries go: the store never deletes the matrices it points to, so whoever
	// called set keeps ownership.
	Xm_matrix.clear();
}

void cSharedMatrix::set(const std::string& S_name, cMatrix* m)
{
	// A name already present has its pointer replaced, and the earlier matrix is not freed here.
	Xm_matrix[S_name] = m;
}

cMatrix* cSharedMatrix::get(const std::string& S_name) const
{
	auto X_it = Xm_matrix.find(S_name);
	return X_it == Xm_matrix.end() ? nullptr : X_it->second;
}

bool cSharedMatrix::has(const std::string& S_name) const
{
	return Xm_matrix.count(S_name) != 0;
}

cMatrix* cSharedMatrix::remove(const std::string& S_name)
{
	auto X_it = Xm_matrix.find(S_name);
	if (X_it == Xm_matrix.end())
		return nullptr;
	// The entry leaves the map but the matrix is handed back, so freeing it is up to the caller;
	// an unknown name gives nullptr.
	cMatrix* Cp_ret = X_it->second;
	Xm_matrix.erase(X_it);
	return Cp_ret;
}

void cSharedMatrix::clear()
{
	Xm_matrix.clear();
}

namespace {


// Rows by array new, every element 0.
double** _newZeroed(unsigned rows, unsigned cols)
{
	// Zeroing matters because callers of this helper add into the elements with += instead of
	// assigning them.
	double** Ra_ret = allocateMatrix(rows, cols);
	for (size_t i = 0; i < rows; i++)
		std::fill(Ra_ret[i], Ra_ret[i] + cols, 0.0);
	return Ra_ret;
}

// A work vector of n doubles (16-byte aligned, zeroed) for one thread.
double* _workVector(size_t n)
{
	return _sseEmptyVec((unsigned)n);
}

// out[j] = sum over k of a[k] B(k, j), sequential in k (j < cols).
void _rowTimes(const double* a, size_t inner, double* const* B, size_t cols, double* out)
{
	// Each output element is assigned, so out need not be zeroed. For example, a = {1,2} and B
	// rows {3,4},{5,6} give out = {1*3+2*5, 1*4+2*6} = {13,16}.
	for (size_t j = 0; j < cols; j++) {
		double s = 0.0;
		for (size_t k = 0; k < inner; k++)
			s += a[k] * B[k][j];
		out[j] = s;
	}
}

// y += x c over aligned arrays, two at a time, then an odd last element.
void _accumulate(double* y, const double* x, double c, size_t n)
{
	__m128d C = _mm_set1_pd(c);
	// Aligned loads and stores require y and x to be 16-byte aligned. For n = 5, N_even = 4, so
	// pairs 0-1 and 2-3 go through SSE and element 4 is done alone.
	size_t N_even = n & ~(size_t)1;
	for (size_t i = 0; i < N_even; i += 2)
		_mm_store_pd(y + i, _mm_add_pd(_mm_load_pd(y + i), _mm_mul_pd(_mm_load_pd(x + i), C)));
	if (n & 1)
		y[N_even] = y[N_even] + x[N_even] * c;
}

// One parallel step over the result rows: on the pool, or, when the pool has
// no thread, with the same body on the calling thread.
void _runRows(thrFunc H_body, bool B_range, xThrMatrixArg& X_arg)
{
	// The row count is read once here, and X_arg must stay alive until this returns, because the
	// bodies receive only its address.
	unsigned N_row = *X_arg.Np_row;
	if (WORKER()->getThreadCount() > 0) {
		if (B_range)
			WORKER()->run(H_body, forAllRow_array_equal, &X_arg, nullptr, sizeof(xRangeSlot));
		else
			WORKER()->run(H_body, forAllRow_array, &X_arg, nullptr, sizeof(unsigned));
		return;
	}
	if (B_range) {
		// Without pool threads a range body gets one slot covering rows 0 to N_row, so the whole
		// product runs in a single call.
		xRangeSlot X_slot = { 0, N_row, 0 };
		H_body(0, &X_arg, &X_slot, nullptr);
		return;
	}
	for (unsigned i = 0; i < N_row; i++) {
		unsigned N_idx = i;
		H_body(0, &X_arg, &N_idx, nullptr);
	}
}

void _checkDim(const char* S_func, unsigned N_want, unsigned N_have)
{
	// A mismatch halts the program through __halt_format and never returns a partial result.
	if (N_want != N_have)
		__halt_format(S_func, SYST_INVL_DIM, (int)N_want, (int)N_have);
}

// The shared record of a two-operand product: result, operands and the row
// count the row callbacks walk.
xThrMatrixArg _productArg(double** Ra_ret, double** Ra_m1, unsigned N_r1, unsigned N_c1,
	double** Ra_m2, unsigned N_r2, unsigned N_c2, unsigned* Np_row)
{
	xThrMatrixArg X_arg;
	X_arg.Ra_ret = Ra_ret;
	X_arg.Ra_m1 = Ra_m1;
	X_arg.N_r1 = N_r1;
	X_arg.N_c1 = N_c1;
	X_arg.Ra_m2 = Ra_m2;
	X_arg.N_r2 = N_r2;
	X_arg.N_c2 = N_c2;
	X_arg.Np_row = Np_row;
	return X_arg;
}

// Triple product on the pool into the caller's zeroed result.
double** _mult3(thrFunc H_body, double** Ra_ret, double** A, unsigned rA,
	unsigned cA, double** B, unsigned rB, unsigned cB, double** C, unsigned rC, unsigned cC)
{
	// Np_row points at the local rA, which is valid only because _runRows finishes before this
	// returns.
	xThrMatrixArg X_arg = _productArg(Ra_ret, A, rA, cA, B, rB, cB, &rA);
	X_arg.Ra_m3 = C;
	X_arg.N_r3 = rC;
	X_arg.N_c3 = cC;
	_runRows(H_body, false, X_arg);
	return Ra_ret;
}

void _debugOperands(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB,
	double** C, unsigned rC, unsigned cC)
{
	exportMatrix("ma1", A, rA, cA);
	exportMatrix("ma2", B, rB, cB);
	exportMatrix("ma3", C, rC, cC);
}

} // namespace

/* Single-thread products */

double** multMM(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB)
{
	_checkDim("multMM", cA, rB);
	// No zeroing is needed, since _rowTimes assigns every element of each result row.
	double** Ra_ret = allocateMatrix(rA, cB);
	for (size_t i = 0; i < rA; i++)
		_rowTimes(A[i], cA, B, cB, Ra_ret[i]);
	return Ra_ret;
}

double** _mult2Matrix(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB)
{
	_checkDim("_mult2Matrix", cA, rB);
	// The triple loop adds into Ra_ret, which is why it starts zeroed.
	double** Ra_ret = _newZeroed(rA, cB);
	for (size_t i = 0; i < rA; i++)
		for (size_t j = 0; j < cB; j++)
			for (size_t k = 0; k < cA; k++)
				Ra_ret[i][j] += A[i][k] * B[k][j];
	return Ra_ret;
}

double** multMMt(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB)
{
	// B is used transposed: element (i,j) is row i of A dotted with row j of B, so both column
	// counts must agree and the result is rA by rB.
	_checkDim("multMMt", cA, cB);
	double** Ra_ret = allocateMatrix(rA, rB);
	for (size_t i = 0; i < rA; i++)
		for (size_t j = 0; j < rB; j++) {
			double s = 0.0;
			for (size_t k = 0; k < cA; k++)
				s += A[i][k] * B[j][k];
			Ra_ret[i][j] = s;
		}
	return Ra_ret;
}

double** _mult3Matrix(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB,
	double** C, unsigned rC, unsigned cC)
{
	_checkDim("_mult3Matrix", cA, rB);
	_checkDim("_mult3Matrix", cB, rC);
	double** Ra_ret = _newZeroed(rA, cC);
	// Row i of A B is held here and reused for every i; only one row of the intermediate product
	// exists at a time.
	double* Ra_t = _workVector(cB);
	for (size_t i = 0; i < rA; i++) {
		_rowTimes(A[i], cA, B, cB, Ra_t);
		_rowTimes(Ra_t, cB, C, cC, Ra_ret[i]);
	}
	free(Ra_t);
	return Ra_ret;
}

/* Thread bodies */

int thr_mult2Matrix_array(int, void* Vp_shared, void* Vp_slot, void*)
{
	xThrMatrixArg* Xp_arg = (xThrMatrixArg*)Vp_shared;
	// The slot carries one row index, and this call fills just that result row.
	unsigned i = *(unsigned*)Vp_slot;
	_rowTimes(Xp_arg->Ra_m1[i], Xp_arg->N_c1, Xp_arg->Ra_m2, Xp_arg->N_c2, Xp_arg->Ra_ret[i]);
	return 0;
}

int thr_mult2Matrix_arraySSE(int, void* Vp_shared, void* Vp_slot, void*)
{
	xThrMatrixArg* Xp_arg = (xThrMatrixArg*)Vp_shared;
	unsigned i = *(unsigned*)Vp_slot;
	const double* Ra_a = Xp_arg->Ra_m1[i];
	double* Ra_out = Xp_arg->Ra_ret[i];
	// Row i is built as the sum over k of a_k times row k of B, so the result row must start at
	// zero.
	for (size_t k = 0; k < Xp_arg->N_c1; k++)
		_accumulate(Ra_out, Xp_arg->Ra_m2[k], Ra_a[k], Xp_arg->N_c2);
	return 0;
}

int thr_multMM_arraySSE_equal(int, void* Vp_shared, void* Vp_slot, void*)
{
	xThrMatrixArg* Xp_arg = (xThrMatrixArg*)Vp_shared;
	xRangeSlot* Xp_slot = (xRangeSlot*)Vp_slot;
	for (size_t i = Xp_slot->N_start; i < Xp_slot->N_end; i++) {
		const double* Ra_a = Xp_arg->Ra_m1[i];
		double* Ra_out = Xp_arg->Ra_ret[i];
		for (size_t k = 0; k < Xp_arg->N_c1; k++)
			_accumulate(Ra_out, Xp_arg->Ra_m2[k], Ra_a[k], Xp_arg->N_c2);
		// Counts the rows this slot handled.
		Xp_slot->N_spare++;
	}
	return 0;
}

int thr_multMMt_arraySSE_equal(int, void* Vp_shared, void* Vp_slot, void*)
{
	xThrMatrixArg* Xp_arg = (xThrMatrixArg*)Vp_shared;
	xRangeSlot* Xp_slot = (xRangeSlot*)Vp_slot;
	double** A = Xp_arg->Ra_m1;
	double** B = Xp_arg->Ra_m2;
	double** Ra_ret = Xp_arg->Ra_ret;
	unsigned N_len = Xp_arg->N_c1;
	for (size_t i = Xp_slot->N_start; i < Xp_slot->N_end; i++) {
		// With B given, the result is A Bᵀ; with B null it is A Aᵀ, and only j up to i is
		// computed.
		if (B) {
			for (size_t j = 0; j < Xp_arg->N_r2; j++)
				Ra_ret[i][j] = sseVV(A[i], N_len, B[j]);
		} else {
			// Element (i, j) and its mirror belong to the thread of row i.
			for (size_t j = 0; j <= i; j++) {
				double v = sseVV(A[i], N_len, A[j]);
				Ra_ret[i][j] = v;
				Ra_ret[j][i] = v;
			}
		}
		Xp_slot->N_spare++;
	}
	return 0;
}

int thr_multSS_arraySSE_equal(int, void* Vp_shared, void* Vp_slot, void*)
{
	xThrMatrixArg* Xp_arg = (xThrMatrixArg*)Vp_shared;
	xRangeSlot* Xp_slot = (xRangeSlot*)Vp_slot;
	double** S1 = Xp_arg->Ra_m1;
	size_t n = Xp_arg->N_r1;
	// An empty range returns before the work vector is allocated.
	if (Xp_slot->N_start >= Xp_slot->N_end)
		return 0;
	// Row i of S1 S2 is S2 s_i, s_i the full row i of S1.
	double* Ra_s = _workVector(n);
	for (size_t i = Xp_slot->N_start; i < Xp_slot->N_end; i++) {
		// Only the lower triangle of S1 is read. For n = 3 and i = 1, s = {S1[1][0], S1[1][1],
		// S1[2][1]}.
		for (size_t k = 0; k <= i; k++)
			Ra_s[k] = S1[i][k];
		for (size_t k = i + 1; k < n; k++)
			Ra_s[k] = S1[k][i];
		sseVpS(Ra_s, (unsigned)n, Xp_arg->Ra_m2, (unsigned)n, nullptr, Xp_arg->Ra_ret[i]);
		Xp_slot->N_spare++;
	}
	free(Ra_s);
	return 0;
}

int thr_mult3Matrix_array(int, void* Vp_shared, void* Vp_slot, void*)
{
	xThrMatrixArg* Xp_arg = (xThrMatrixArg*)Vp_shared;
	unsigned i = *(unsigned*)Vp_slot;
	// Each call allocates and frees its own intermediate row, so concurrent rows never share
	// scratch memory.
	double* Ra_t = _workVector(Xp_arg->N_c2);
	_rowTimes(Xp_arg->Ra_m1[i], Xp_arg->N_c1, Xp_arg->Ra_m2, Xp_arg->N_c2, Ra_t);
	_rowTimes(Ra_t, Xp_arg->N_c2, Xp_arg->Ra_m3, Xp_arg->N_c3, Xp_arg->Ra_ret[i]);
	free(Ra_t);
	return 0;
}

int thr_mult3Matrix_arraySSE_AB_C(int, void* Vp_shared, void* Vp_slot, void*)
{
	xThrMatrixArg* Xp_arg = (xThrMatrixArg*)Vp_shared;
	unsigned i = *(unsigned*)Vp_slot;
	size_t N_mid = Xp_arg->N_c2;
	double* Ra_t = _workVector(N_mid);
	const double* Ra_a = Xp_arg->Ra_m1[i];
	for (size_t k = 0; k < Xp_arg->N_c1; k++)
		_accumulate(Ra_t, Xp_arg->Ra_m2[k], Ra_a[k], N_mid);
	double* Ra_out = Xp_arg->Ra_ret[i];
	double** C = Xp_arg->Ra_m3;
	// A single-column result is summed directly as a dot product with column 0 of C.
	if (Xp_arg->N_c3 == 1) {
		double s = 0.0;
		for (size_t k = 0; k < N_mid; k++)
			s += Ra_t[k] * C[k][0];
		Ra_out[0] = s;
	} else
		for (size_t k = 0; k < N_mid; k++)
			_accumulate(Ra_out, C[k], Ra_t[k], Xp_arg->N_c3);
	free(Ra_t);
	return 0;
}

/* Threaded products */


double** multThrRowMM(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB)
{
	_checkDim("multThrRowMM", cA, rB);
	xThrMatrixArg X_arg = _productArg(_newZeroed(rA, cB), A, rA, cA, B, rB, cB, &rA);
	_runRows(thr_mult2Matrix_array, false, X_arg);
	return X_arg.Ra_ret;
}

double** sseThrRowMM(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB)
{
	_checkDim("sseThrRowMM", cA, rB);
	// With at most one pool thread the plain sseMpM product is used instead.
	if (WORKER()->getThreadCount() <= 1)
		return sseMpM(A, rA, cA, B, rB, cB);
	xThrMatrixArg X_arg = _productArg(_sseEmptyMatrix(rA, cB), A, rA, cA, B, rB, cB, &rA);
	_runRows(thr_multMM_arraySSE_equal, true, X_arg);
	return X_arg.Ra_ret;
}

double** sseThrRowMMt(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB)
{
	// A null B requests A Aᵀ, so B's dimensions are copied from A and no check is made.
	if (B)
		_checkDim("sseThrRowMMt", cA, cB);
	else {
		rB = rA;
		cB = cA;
	}
	xThrMatrixArg X_arg = _productArg(_sseEmptyMatrix(rA, rB), A, rA, cA, B, rB, cB, &rA);
	_runRows(thr_multMMt_arraySSE_equal, true, X_arg);
	return X_arg.Ra_ret;
}

double** sseThrRowSS(double** S1, unsigned n, double** S2, unsigned m)
{
	// Both symmetric operands must have the same order, and the result is n by n.
	_checkDim("sseThrRowSS", n, m);
	if (WORKER()->getThreadCount() <= 1)
		return sseSpS(S1, n, S2, m);
	xThrMatrixArg X_arg = _productArg(_sseEmptyMatrix(n, n), S1, n, n, S2, m, m, &n);
	_runRows(thr_multSS_arraySSE_equal, true, X_arg);
	return X_arg.Ra_ret;
}

double** multMMM(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB,
	double** C, unsigned rC, unsigned cC, char debug)
{
	_checkDim("multMMM", cA, rB);
	_checkDim("multMMM", cB, rC);
	// With debug equal to 1 the operands are exported as ma1, ma2 and ma3 and the result as maR.
	if (debug == 1)
		_debugOperands(A, rA, cA, B, rB, cB, C, rC, cC);
	double** Ra_ret = _mult3(thr_mult3Matrix_array, _newZeroed(rA, cC), A, rA, cA, B, rB,
		cB, C, rC, cC);
	if (debug == 1)
		exportMatrix("maR", Ra_ret, rA, cC);
	return Ra_ret;
}

double** mult3MatrixSSE(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB,
	double** C, unsigned rC, unsigned cC, char debug)
{
	_checkDim("mult3MatrixSSE", cA, rB);
	_checkDim("mult3MatrixSSE", cB, rC);
	if (debug == 1)
		_debugOperands(A, rA, cA, B, rB, cB, C, rC, cC);
	double** Ra_ret = _mult3(thr_mult3Matrix_array, _sseEmptyMatrix(rA, cC), A, rA,
		cA, B, rB, cB, C, rC, cC);
	if (debug == 1)
		exportMatrix("maR", Ra_ret, rA, cC);
	return Ra_ret;
}

double** mult3MatrixSSE2(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB,
	double** C, unsigned rC, unsigned cC)
{
	_checkDim("mult3MatrixSSE2", cA, rB);
	_checkDim("mult3MatrixSSE2", cB, rC);
	// Work of (A B) C against A (B C), in doubles so that no product wraps.
	double R_e = (double)rA * (double)cB * ((double)cA + (double)cC);
	double R_f = (double)cA * (double)cC * ((double)rA + (double)cB);
	if (R_e >= R_f)
		__notice(0, "mult3MatrixSSE2", "Warning, %.2g times inefficient\n", R_e / R_f);
	return _mult3(thr_mult3Matrix_arraySSE_AB_C, _sseEmptyMatrix(rA, cC), A, rA, cA,
		B, rB, cB, C, rC, cC);
}

/* Others */

double multVV(double* x, unsigned n, double* y)
{
	// A null y turns this into the squared norm of x.
	if (!y)
		y = x;
	double s = 0.0;
	for (size_t i = 0; i < n; i++)
		s += x[i] * y[i];
	return s;
}

void getIdentityError(double** M, unsigned n)
{
	double R_lo = 0.0, R_hi = 0.0;
	// Both bounds start from the first diagonal deviation so that an empty matrix reports 0~0.
	if (n > 0)
		R_lo = R_hi = M[0][0] - 1.0;
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j < n; j++) {
			double d = i == j ? M[i][j] - 1.0 : M[i][j];
			if (d < R_lo)
				R_lo = d;
			if (d > R_hi)
				R_hi = d;
		}
	// The printed total is |lowest| + |highest| deviation from the identity.
	__notice(1, "getIdentityError", "Matrix error is (%g) %g~%g\n", std::fabs(R_lo) + std::fabs(R_hi),
		R_lo, R_hi);
}

bool svdcmp(double** a, int m, int n, std::vector<double>& w, std::vector<std::vector<double>>& v)
{
	if (m <= 0 || n <= 0)
		__halt("svdcmp", "Internal problem in SVD function (no observations left?)");
	// w, v and each row of v are only grown to n, never shrunk, and rv1 is a zeroed n-length work
	// array for the decomposition.
	size_t N = (size_t)n;
	if (w.size() < N)
		w.resize(N);
	if (v.size() < N)
		v.resize(N);
	for (size_t i = 0; i < N; i++)
		if (v[i].size() < N)
			v[i].resize(N);
	std::vector<double> rv1(N, 0.0);
	return svdcore::decompose(a, m, n, w, v, rv1.data());
}

} // namespace TORVEL
