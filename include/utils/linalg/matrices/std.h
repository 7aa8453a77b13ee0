// The dense matrix: rows x cols doubles stored row by row, each row its own
// 16-byte-aligned block (core/memmgr.h), plus the dense kernels defined
// with the class (matrix-vector products, row/column covariance and
// correlation, square subsets).
//
// Free mode (which part of the storage this object owns):
//   0 own:        every row and the row-pointer array (released by rem);
//   1 row array:  only the row-pointer array (views made by subsetPtr);
//   2 external:   nothing (borrowed storage, shallow assignment, moved-from).
// rem() never changes the free mode. A view (mode 1 or 2) is valid only
// while the matrix that owns the rows is alive and unchanged.
//
// Copy, move and heap results, plainly:
//  - no C++ copy constructor: a dense matrix is never copied implicitly;
//    deep copies are clone() (heap) or an explicit product/transform;
//  - cStdMatrix(cStdMatrix&&) and operator=(cStdMatrix&&) MOVE: they take the
//    source's row array, size and free mode; the source becomes free mode 2
//    (it still points at the rows but no longer frees them);
//  - operator=(cStdMatrix&) is a SHALLOW assignment: it releases what this
//    matrix owns and then shares src's rows without copying, as a view in
//    free mode 2; src keeps ownership and must outlive the view;
//  - subsetPtr and r2v_ptr are VIEWS on this matrix's rows (no copy);
//  - every other dense or symmetric matrix result returned by value owns new
//    storage (free mode 0); cVector results own fresh aligned buffers;
//  - heap results (the caller deletes them): the scalar operators -, +, *
//    with a double, inv(), clone(), subset(), transposeNew() and
//    MMt(const cVector&).
//
// Errors: a failed dimension check raises MATERR_DIM ("Incorrect
// dimension"); kernels halt with their own messages. All halts stop the run.
#ifndef __KALDEN_UTILS_MATRICES_STD_H__
#define __KALDEN_UTILS_MATRICES_STD_H__

#include <cstddef>
#include <string>
#include <vector>

#include "core/common.h"
#include "utils/linalg/matrix.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

class cSymMatrix;
class cDiagMatrix;
class cBlkMatrix;
class cIdtMatrix;
class cSpsMatrix;

// Option bits of cStdMatrix::init (combine them with |).
typedef enum _xMatOpt : unsigned {
	MATOPT_NONE = 0,
	MATOPT_ROWARRAY = 1,   // free mode 1: own only the row-pointer array
	MATOPT_EXTERNAL = 2,   // free mode 2 (used when bit 1 is clear)
	MATOPT_TRANSPOSE = 4,  // copy the given storage transposed instead of adopting it
	MATOPT_RANDOM = 8,     // every element (rand() % 1000) - 500
	MATOPT_FILL = 16,      // every element the given fill value (ignored with RANDOM)
} xMatOpt;

inline _xMatOpt operator|(_xMatOpt a, _xMatOpt b)
{
	return (_xMatOpt)((unsigned)a | (unsigned)b);
}

// Ownership argument of the adopting constructor.
typedef enum _xMatDealloc : int {
	MATDEALLOC_OWN = 0,       // free mode 0: the matrix takes the storage over
	MATDEALLOC_ROWARRAY = 1,  // free mode 1: only the row-pointer array
	MATDEALLOC_EXTERNAL = 2,  // free mode 2: the caller keeps the storage
} xMatDealloc;

class cStdMatrix : public cMatrix {
	unsigned N_free;  // free mode 0, 1 or 2 (see above)

	// Releases what the free mode says this object owns; the row array
	// pointer is left untouched.
	void _releaseOwned();
public:
	/* Construction and re-initialisation */

	// Empty: no storage, 0 x 0, free mode 0.
	cStdMatrix();
	// New owned rows x cols storage, zero-filled, or (rand() % 1000) - 500
	// in every element with random set. Pass random as a char (or the value
	// of the next constructor as a double): (r, c, 0) with an int literal is
	// ambiguous and does not compile.
	cStdMatrix(unsigned rows, unsigned cols, char random = 0);
	// New owned storage, every element value.
	cStdMatrix(unsigned rows, unsigned cols, double value);
	// Adopts data (rows x cols) without copying, free mode from dealloc; a
	// null data gives zero-filled new storage, which is always owned (mode 0).
	cStdMatrix(unsigned rows, unsigned cols, double** data, _xMatDealloc dealloc);
	// init(opt, rows, cols, 0, data).
	cStdMatrix(_xMatOpt opt, unsigned rows, unsigned cols, double** data);
	// MOVE (see above); a src without storage halts SYST_NULL_DATA.
	cStdMatrix(cStdMatrix&& src);
	cStdMatrix(const cStdMatrix&) = delete;
	// Dense copy (owned) of a compressed-row sparse matrix.
	explicit cStdMatrix(const cSpsMatrix& s);
	~cStdMatrix() override;

	// Builds the matrix from the option bits: a new zero-filled matrix
	// without data; data adopted as it is (free mode from bits 1 and 2); with
	// MATOPT_TRANSPOSE a new cols x rows copy of data transposed (data
	// untouched); then the random or constant fill. Storage made here is
	// always owned (free mode 0). What the old free mode owned is released
	// (mode 0: rows and array, mode 1: the array) unless data is this
	// matrix's own row array. With MATOPT_TRANSPOSE data must be given;
	// data with MATOPT_RANDOM stops the run.
	void init(_xMatOpt opt, unsigned rows, unsigned cols, double fill, double** data);
	// init(MATOPT_NONE, rows, cols, 0, data): adopt and own data, or a
	// zero-filled rows x cols matrix when data is null.
	void init(unsigned rows, unsigned cols, double** data = nullptr);

	// MOVE assignment: rem(), then takes src's storage and free mode; src
	// becomes free mode 2. A src without storage leaves this matrix empty.
	cStdMatrix& operator=(cStdMatrix&& src);
	// SHALLOW assignment: releases what this matrix owns, then views src's
	// rows (free mode 2). src keeps ownership and must outlive this matrix.
	cStdMatrix& operator=(cStdMatrix& src);

	// 0, 1 or 2.
	unsigned freeMode() const { return N_free; }

	/* Row and element access */

	// Row i (borrowed); i >= rows raises MATERR_DIM.
	double* operator[](unsigned i) const;
	// Copy of row i; a negative i counts from the end (rows + i).
	cVector r2v(int i) const;
	// VIEW: a vector borrowing row i (not freed by the vector); same rule.
	cVector r2v_ptr(int i) const;
	// VIEW on rows start..end inclusive (free mode 1: the view owns only its
	// own row-pointer array); start <= end < rows, else halts.
	cStdMatrix subsetPtr(unsigned start, unsigned end) const;
	// VIEW on the listed rows in list order (repeats allowed), free mode 1.
	cStdMatrix subsetPtr(const std::vector<int>& idx) const;
	// In place: every element of row i (column j) set to x.
	void setRow(unsigned i, double x);
	void setCol(unsigned j, double x);
	// In place: x added to every element of column j.
	void addCol(unsigned j, double x);
	// Smallest (largest) element, the first in row-major order on ties; its
	// row and column to r and c when given.
	double getMin(unsigned* r = nullptr, unsigned* c = nullptr) const;
	double getMax(unsigned* r = nullptr, unsigned* c = nullptr) const;
	// Not available in this program: halts.
	[[noreturn]] void getR(const char* name) const;

	/* The common interface */

	double sum() const override;
	bool sym() const override;
	void rem() override;
	// New heap inverse of a square matrix (Gauss-Jordan with partial
	// pivoting). A singular matrix (after the solver's notice) gives its
	// Moore-Penrose pseudo-inverse from the singular value decomposition.
	// Only when that decomposition fails too (or gives non-finite values,
	// as it does for NaN input) is the result an n x n zero
	// matrix, after a warning that says so; the result always has the
	// input's size.
	cMatrix* inv() const override;
	cVector sumR(double* total = nullptr, double scale = KALDEN_NAN) const override;
	cVector sumC(double* total = nullptr, double scale = KALDEN_NAN) const override;
	void file(const char* name, unsigned prec = 0) const override;
	void file(const char* name, const std::vector<std::string>* header, unsigned prec) const override;
	void file(const char* name, const std::vector<std::string>* header,
		const std::vector<std::string>* rowNames, unsigned prec) const override;
	cMatrix* operator-(double x) const override;
	cMatrix* operator+(double x) const override;
	cMatrix* operator*(double x) const override;
	cVector operator*(const cVector& v) const override;
	cMatrix& addDiag(double x) override;
	[[noreturn]] void setR(const char* name) override;
	double tr() const override;
	cVector diag() const override;
	cMatrix* clone() const override;
	[[noreturn]] cMatrix* sqrt() const override;
	double mean() const override;
	[[noreturn]] cVector eigen(cStdMatrix& vectors) const override;
	[[noreturn]] cVector eigen() const override;
	cMatrix* subset(const char* mask, unsigned mode) const override;

	/* In-place arithmetic (A := A op X; returns A) */

	cStdMatrix& operator+=(const cStdMatrix& B);
	cStdMatrix& operator+=(const cSymMatrix& S);
	cStdMatrix& operator+=(const cDiagMatrix& D);
	cStdMatrix& operator+=(const cBlkMatrix& B);
	cStdMatrix& operator+=(double x);
	cStdMatrix& operator-=(const cStdMatrix& B);
	cStdMatrix& operator-=(const cSymMatrix& S);
	cStdMatrix& operator-=(const cDiagMatrix& D);
	cStdMatrix& operator-=(const cBlkMatrix& B);
	cStdMatrix& operator-=(double x);
	// The products replace the storage (the old one released when owned);
	// A owns the product afterwards (free mode 0).
	cStdMatrix& operator*=(const cStdMatrix& B);
	cStdMatrix& operator*=(const cSymMatrix& S);
	cStdMatrix& operator*=(const cDiagMatrix& D);
	cStdMatrix& operator*=(const cBlkMatrix& B);
	cStdMatrix& operator*=(double x);
	// In place: A := I - A (square A).
	void subIself();

	/* Dense results by value */

	cStdMatrix operator-(const cStdMatrix& B) const;
	cStdMatrix operator*(const cStdMatrix& B) const;
	cStdMatrix operator*(const cSymMatrix& S) const;
	cStdMatrix operator*(const cDiagMatrix& D) const;
	cStdMatrix operator*(const cBlkMatrix& B) const;
	// A' (cols x rows); A unchanged.
	cStdMatrix transpose() const;
	// A' as a new heap matrix.
	cStdMatrix* transposeNew() const;
	// A B'.
	cStdMatrix Mt(const cStdMatrix& B) const;
	// A' B, A' S, A' D.
	cStdMatrix tM(const cStdMatrix& B) const;
	cStdMatrix tM(const cSymMatrix& S) const;
	cStdMatrix tM(const cDiagMatrix& D) const;
	// A D B' (rA x rB).
	cStdMatrix MMt(const cDiagMatrix& D, const cStdMatrix& B) const;
	// A S P (rA x P's cols), P compressed-row sparse: cA = n = P's rows.
	cStdMatrix MMt(const cSymMatrix& S, const cSpsMatrix& P) const;
	// A B W (rA x cW): cA = rB and cB = rW.
	cStdMatrix MMt(const cStdMatrix& B, const cStdMatrix& W) const;
	// A S B' (rA x rB): cA = n and cB = n.
	cStdMatrix MMt(const cSymMatrix& S, const cStdMatrix& B) const;
	// Kronecker product A (x) B.
	cStdMatrix krnk(const cStdMatrix& B) const;
	// Element-wise (A - B) / W; B and W must have A's size (not checked).
	cStdMatrix sMdM(const cStdMatrix& B, const cStdMatrix& W) const;
	// I - A (square A, not checked).
	cStdMatrix subI() const;
	// Least squares through the normal equations with a matrix of
	// right-hand sides: t = 1 solves A X ~ B, any other t A' X ~ B.
	cStdMatrix mldivide(const cStdMatrix& B, char t) const;

	/* Symmetric results by value (lower triangle computed only) */

	// A A'.
	cSymMatrix Mt() const;
	// A B' known to be symmetric.
	cSymMatrix Mts(const cStdMatrix& B) const;
	// A B known to be symmetric.
	cSymMatrix Ms(const cStdMatrix& B) const;
	// A' A, times x unless x is 0.
	cSymMatrix tM(double x) const;
	// A S A', A B A', A B A' (block-diagonal B), A D A'.
	cSymMatrix MMt(const cSymMatrix& S) const;
	cSymMatrix MMt(const cStdMatrix& B) const;
	cSymMatrix MMt(const cBlkMatrix& B) const;
	cSymMatrix MMt(const cDiagMatrix& D) const;
	// Dispatch on M's kind tag: dense, symmetric, block-diagonal, identity
	// (A A'); any other kind raises MATERR_TYPE.
	cSymMatrix MMt(cMatrix& M) const;
	// A diag(v) A' as a NEW HEAP symmetric matrix (caller deletes).
	cSymMatrix* MMt(const cVector& v) const;
	// I - A'(AA')^-1 A, cols x cols.
	cSymMatrix proj() const;

	/* Vector results */

	// A' v.
	cVector tV(const cVector& v) const;
	cVector tV(const double* v, unsigned n) const;
	// A D v, (A S) v, A (B v).
	cVector MV(const cDiagMatrix& D, const cVector& v) const;
	cVector MV(const cSymMatrix& S, const cVector& v) const;
	cVector MV(const cStdMatrix& B, const cVector& v) const;
	// Least squares through the normal equations: t = 1 solves A x ~ b,
	// any other t A' x ~ b.
	cVector mldivide(const cVector& b, char t) const;
	// diag(A' S A) (cols values), diag(A D A') (rows values).
	cVector diag(const cSymMatrix& S) const;
	cVector diag(const cDiagMatrix& D) const;

	/* Scalars */

	// Sum of squared elements (no square root).
	double normF() const;
	// Sum of squared differences with B (no square root).
	double normF(const cStdMatrix& B) const;
	// tr(A S A'), tr(A' S A).
	double trMSMt(const cSymMatrix& S) const;
	double trMtSM(const cSymMatrix& S) const;

	/* Statistics */

	// Row i . v (v has cols values, not checked).
	cVector sumRV(const cVector& v) const;
	// Column sums of |a|; total receives their sum; both times scale
	// unless scale is NaN.
	cVector asumC(double* total = nullptr, double scale = KALDEN_NAN) const;
	cVector meanR() const;
	cVector meanC() const;
	// Row sums of squares; diag2 the same values as row . row.
	cVector rSS() const;
	cVector diag2() const;
	// Sum of squares of all elements; tr2 the same as the trace of A A'.
	double ssum() const;
	double tr2() const;
	// Covariances between the rows, pairs with -9 left out (rows x rows).
	cSymMatrix covR() const;

	/* Transforms */

	// In place: every row standardised to mean 0 and sample sd x.
	cStdMatrix& normalize(double x = 1.0);
	// In place: elements below x in columns start .. cols-1 become 0.
	cStdMatrix& trcLess(double x, unsigned start);
	cStdMatrix log1exp() const;
	// Element-wise square root (not an inverse).
	cStdMatrix isqrt() const;
	// Row i times 1 / v[i]; row i minus v[i]; row i times v[i].
	cStdMatrix rDiv(const cVector& v) const;
	cStdMatrix subR(const cVector& v) const;
	cStdMatrix prodC(const cVector& v) const;
	// Every row times v element-wise (A diag(v)).
	cStdMatrix prodR(const cVector& v) const;
	// |a[i][j]| / v[j].
	cStdMatrix acDiv(const cVector& v) const;

	/* Reshaping */

	// Column order: (i, j) at i + j * rows. vectorize() is the same.
	cVector vec() const;
	cVector vectorize() const;
	// Row order: (i, j) at i * cols + j.
	cVector vectorizeR() const;
	// [A B] and A over B.
	cStdMatrix rmerge(const cStdMatrix& B) const;
	cStdMatrix bmerge(const cStdMatrix& B) const;
	// A stacked n times.
	cStdMatrix rRepeat(unsigned n) const;
	// Copies of the listed rows (columns) in list order.
	cStdMatrix ssRow(const std::vector<int>& idx) const;
	cStdMatrix subsetCol(const std::vector<int>& idx) const;
	// The listed rows (columns), distinct and inside the matrix, in matrix
	// order; rest, when given, is re-initialised with the others.
	cStdMatrix divide(const unsigned* idx, unsigned n, cStdMatrix* rest = nullptr) const;
	cStdMatrix divideCol(const unsigned* idx, unsigned n, cStdMatrix* rest = nullptr) const;
};

/* Dense kernels (results are new aligned buffers or row arrays owned by the
   caller; matrices released with deallocMatrix(m, rows, (void*)1)). The
   column sums sseMsumCol are with the symmetric kernels (utils/linalg/sym_kernels.h). */

// R values: (row i . v) times scale unless scale is NaN.
double* sseMpV(const double* const* M, unsigned R, unsigned K, const double* v, double scale = KALDEN_NAN);
// K values: M' v. R = N pairs row i with v[i]; R a multiple of N pairs row i
// with v[i / (R/N)]; N a multiple of R pairs row i / (N/R) with v[i];
// anything else halts SYST_INVL_DIM_MSG.
double* sseMtV(const double* const* M, unsigned R, unsigned K, const double* v, unsigned N);
// R x R covariance between the rows (columns are observations). complete
// clear: a column counts for a pair only when neither value is -9. lower set:
// lower-triangle storage, else a full mirrored square.
double** sseMcovRow(const double* const* M, unsigned R, unsigned K, char complete, char lower);
// sseMcovRow(M, R, K, complete, 1).
double** sym_sseCovRow(const double* const* M, unsigned R, unsigned K, char complete);
// K x K covariance between the columns, full storage, no missing handling.
double** sseMcovCol(const double* const* M, unsigned R, unsigned K);
// R x R Pearson correlation between the rows, lower-triangle storage.
double** sseMcorRow(const double* const* M, unsigned R, unsigned K);
// k x k matrix of the elements whose row and column indices i < n have
// mask[i] == value; a selected count other than k halts.
double** sseMsubsetRect(const double* const* M, unsigned n, const char* mask, char value, unsigned k);
double** sseMsubsetRect(const double* const* M, unsigned n, const std::vector<char>& mask, char value,
	unsigned k);

} // namespace TORVEL

#endif
