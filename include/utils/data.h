// The process-wide store of named matrices, matrix products on raw
// row-pointer matrices that spread the rows of the result over the thread
// pool (with their single-thread counterparts), a singular value
// decomposition of row-list matrices, a dot product and an identity check.
//
// Matrices are arrays of row pointers with their counts passed beside them;
// A is rA x cA, B is rB x cB, C is rC x cC. Results are new matrices owned by
// the caller. "array new" results are released with deallocMatrix(m, rows,
// nullptr), "aligned" ones (16-byte-aligned rows, core/memmgr.h) with
// deallocMatrix(m, rows, (void*)1); the SSE bodies need aligned operand rows.
//
// Summation: the plain forms (mult..) sum every element sequentially from
// 0 in the order of the inner index; the SSE row forms accumulate, for each
// inner index k in turn, A(i, k) times row k of B into the result row, which
// gives each element the same sequential sum. The transposed forms take
// pair-order dot products (utils/linalg/vector_kernels.h). A threaded product thus
// gives the same values, to the last bit, as its single-thread counterpart:
// multThrRowMM, multMMM, mult3MatrixSSE and mult3MatrixSSE2 as multMM and
// _mult3Matrix, sseThrRowMM as sseMpM, sseThrRowMMt as sseMpMt and
// sseThrRowSS as sseSpS (utils/linalg/matrix_kernels.h, utils/linalg/sym_kernels.h).
//
// Threads: each threaded product is one run of the pool (core/worker.h)
// with an xThrMatrixArg (core/dist.h) as shared data; the bodies write
// disjoint result elements and only read the operands. A pool without
// threads runs the same bodies on the calling thread. The products must not
// be called from inside a pool run.
//
// Dimension checks halt with error 136 (SYST_INVL_DIM) naming the two
// disagreeing counts; allocation failures halt with errors 40 and 41.
#ifndef __KALDEN_UTILS_DATA_H__
#define __KALDEN_UTILS_DATA_H__

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace TORVEL {

class cMatrix;

/* Named-matrix store */

// Matrices by name, in name order. The store never deletes a matrix: removing
// an entry (or destroying the store) leaves the matrix to its owner. Not
// locked: one thread changes it at a time.
class cSharedMatrix {
	std::map<std::string, cMatrix*> Xm_matrix;
public:
	~cSharedMatrix();
	// Stores m under the name, replacing (not deleting) an earlier entry.
	void set(const std::string& S_name, cMatrix* m);
	// The matrix of the name, or null.
	cMatrix* get(const std::string& S_name) const;
	bool has(const std::string& S_name) const;
	// Removes the entry and returns its matrix (null when none).
	cMatrix* remove(const std::string& S_name);
	// Removes every entry.
	void clear();
	size_t size() const { return Xm_matrix.size(); }
	// The entries in name order.
	const std::map<std::string, cMatrix*>& entries() const { return Xm_matrix; }
};

// The one store of the process.
extern cSharedMatrix Y;
cSharedMatrix* S();

/* Single-thread products */

// A B, rows by array new. cA != rB halts.
double** multMM(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB);
// The same, the result zeroed first and accumulated.
double** _mult2Matrix(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB);
// A B' (rA x rB), rows by array new, sequential sums. cA != cB halts.
double** multMMt(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB);
// A B C (rA x cC), rows by array new, zeroed first: per row of A, t = row B
// (cB values), then the result row = t C. cA != rB or cB != rC halts.
double** _mult3Matrix(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB,
	double** C, unsigned rC, unsigned cC);

/* Threaded products */

// A B, rows by array new, zeroed; one row per job (thr_mult2Matrix_array with
// forAllRow_array).
double** multThrRowMM(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB);
// A B, aligned zeroed rows; a pool of at most one thread gives sseMpM, a
// larger one equal row ranges (thr_multMM_arraySSE_equal with
// forAllRow_array_equal).
double** sseThrRowMM(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB);
// A B' (rA x rB), or A A' (rA x rA) when B is null, aligned zeroed rows,
// always on the pool (thr_multMMt_arraySSE_equal). For A A' the thread of
// row i computes the elements j <= i and writes (i, j) and (j, i). cA != cB
// halts (B given).
double** sseThrRowMMt(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB);
// S1 S2 as a full n x n matrix of aligned zeroed rows, S1 and S2 symmetric in
// lower-triangle storage; a pool of at most one thread gives sseSpS, a larger
// one equal row ranges (thr_multSS_arraySSE_equal). n != m halts.
double** sseThrRowSS(double** S1, unsigned n, double** S2, unsigned m);
// A B C, rows by array new, zeroed; one row per job (thr_mult3Matrix_array
// with forAllRow_array). debug 1 also writes the operands as "ma1", "ma2",
// "ma3" before and the result as "maR" after (utils/linalg/matrix_export.h).
double** multMMM(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB,
	double** C, unsigned rC, unsigned cC, char debug = 0);
// The same with aligned zeroed rows.
double** mult3MatrixSSE(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB,
	double** C, unsigned rC, unsigned cC, char debug = 0);
// A B C, aligned zeroed rows, computed as (A B) C with two-wide accumulation
// (thr_mult3Matrix_arraySSE_AB_C with forAllRow_array). When the work of
// (A B) C is not below that of A (B C), the terminal notice "Warning, %.2g
// times inefficient" gives their ratio.
double** mult3MatrixSSE2(double** A, unsigned rA, unsigned cA, double** B, unsigned rB, unsigned cB,
	double** C, unsigned rC, unsigned cC);

/* Thread bodies (shared: xThrMatrixArg*, with Np_row the result row count).
   Streaming bodies take one row index (unsigned) as slot, range bodies an
   xRangeSlot whose N_spare they increment once per finished row. */

// Streaming: result row = row of m1 times m2, sequential sums.
int thr_mult2Matrix_array(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
// Streaming: the same, accumulated two columns at a time into the (aligned)
// result row; no product uses it.
int thr_mult2Matrix_arraySSE(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
// Range: result row += m1(i, k) x row k of m2 for every k.
int thr_multMM_arraySSE_equal(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
// Range: rows of m1 m2' (m2 null: m1 m1', see sseThrRowMMt).
int thr_multMMt_arraySSE_equal(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
// Range: rows of the symmetric product m1 m2 (size N_r1).
int thr_multSS_arraySSE_equal(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
// Streaming: t = row of m1 times m2, then result row = t m3, sequential sums.
int thr_mult3Matrix_array(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
// Streaming: the same with two-wide accumulation into an aligned t and the
// result row; when m3 has one column, its single value is the sequential sum
// of t[k] m3(k, 0).
int thr_mult3Matrix_arraySSE_AB_C(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);

/* Others */

// Sequential dot product of x and y (n values); y null means x with itself.
double multVV(double* x, unsigned n, double* y = nullptr);
// With d(i, j) = M(i, j) - 1 on the diagonal and M(i, j) elsewhere, lo and
// hi the smallest and largest d: the notice "Matrix error is (%g) %g~%g"
// with |lo| + |hi|, lo and hi.
void getIdentityError(double** M, unsigned n);
// Singular value decomposition of the m x n matrix a (Golub-Reinsch with
// implicit-shift QR): a is overwritten by U, w receives the n singular values
// (non-negative, unsorted) and v the n x n matrix V (rows of n), both grown
// to n when smaller. False when a singular value does not converge within 30
// iterations. m or n not positive halts "Internal problem in SVD function (no
// observations left?)".
bool svdcmp(double** a, int m, int n, std::vector<double>& w, std::vector<std::vector<double>>& v);

} // namespace TORVEL

#endif
