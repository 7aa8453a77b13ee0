// The dense vector of doubles: an element count and one 16-byte-aligned
// buffer, with a flag that says whether the vector owns the buffer or only
// borrows it (a matrix row, a caller's array, or a buffer whose ownership
// moved to another vector).
//
// Ownership:
//  - an owned buffer is released exactly once, by the destructor, rem, init
//    or an assignment; a borrowed buffer never;
//  - a buffer the vector allocates itself is always owned;
//  - a move hands the buffer over: the source keeps its size and pointer but
//    is marked borrowed, and must not be used for its elements afterwards;
//  - every vector result is returned by value and owns a fresh buffer.
//
// Element loops are the kernels of utils/linalg/vector_kernels.h (two doubles at a
// time, sums in pairwise order). Operands of another vector must have this
// vector's size; a mismatch stops the run with SYST_INVL_DIM_MSG (137) naming
// the operation, this vector's size first.
#ifndef __KALDEN_UTILS_VECTOR_H__
#define __KALDEN_UTILS_VECTOR_H__

#include <string>

#include "core/common.h"
#include "utils/sort.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

class cStdMatrix;
class cDiagMatrix;

class cIdtMatrix;
class cZroMatrix;
class cOneMatrix;
class cBlkMatrix;
class cSymMatrix;
class cSpsMatrix;

class cVector {
protected:
	char B_dontFree;  // 0: owns Ra_data; non-zero: borrowed, never released here
	unsigned N_size;  // number of elements
	double* Ra_data;  // the elements; null when empty or after rem()

	// Releases the buffer when owned; the pointer becomes null.
	void _release();
	// Halts with SYST_INVL_DIM_MSG unless N_given equals the size.
	void _checkSize(const char* S_func, const char* S_label, unsigned N_given) const;
	// Halts with SYST_INVL_DIM_MSG unless N_given is at least the size.
	void _checkAtLeast(const char* S_func, const char* S_label, unsigned N_given) const;
	// Marker array of the size with 1 at every listed position; a position
	// outside the vector or listed twice stops the run.
	char* _markers(const char* S_func, const unsigned* Na_idx, unsigned N_idx) const;
public:
	// Empty: owning, size 0, no buffer.
	cVector();
	// Takes src's flag, size and buffer; src is marked borrowed.
	cVector(cVector&& src);
	// Owning copy.
	cVector(const cVector& src);
	// Adopts buf (borrowed when dontFree is set); a null buf gives n owned zeros.
	cVector(double* buf, unsigned n, char dontFree);
	// n elements, all v.
	cVector(double v, unsigned n);
	// n zeros, or n whole numbers (rand() % 1000) - 500 with random set.
	explicit cVector(unsigned n, char random = 0);
	// src's elements, each repeated rep times in a row (rep 1: a copy).
	cVector(const cVector& src, unsigned rep);
	// The values of n sort records, in record order.
	cVector(const xRealSort* recs, unsigned n);
	~cVector();

	// Releases the current buffer when owned, then: size n; adopts buf
	// (borrowed with dontFree set) when given; otherwise n owned zeros, set
	// to *fill when fill is given, else to random whole numbers with random.
	void init(unsigned n, double* buf = nullptr, const double* fill = nullptr, char random = 0,
		char dontFree = 0);
	// Releases the buffer when owned; the size is kept.
	void rem();
	double* get() const { return Ra_data; }
	unsigned size() const { return N_size; }
	// Nonzero when the buffer is borrowed.
	char isBorrowed() const { return B_dontFree; }

	cVector& operator=(const cVector& src);
	// Takes src's buffer and flag; src is marked borrowed. A src without a
	// buffer gives src.size() owned zeros. Moving onto itself changes nothing.
	cVector& operator=(cVector&& src);

	// Copy of the first len elements (0: all); len beyond the size halts.
	cVector clone(unsigned len = 0) const;
	// Elements start .. start+len-1; a range past the end halts.
	cVector subset(unsigned start, unsigned len) const;

	/* New vectors */
	cVector operator-(double c) const;
	cVector operator-(const cVector& y) const;
	cVector operator+(double c) const;
	cVector operator+(const cVector& y) const;
	cVector operator*(double c) const;
	cVector operator*(const cVector& y) const;
	// x * (1/c) for the pairs, x / c for an odd last element.
	cVector operator/(double c) const;
	cVector operator/(const cVector& y) const;
	cVector sq() const;
	// x^2 * w (w has at least the size of x).
	cVector sq(const cVector& w) const;
	cVector cb() const;
	cVector sqrt() const;
	cVector exp() const;
	// log(1 + e^x)
	cVector log1exp() const;
	// e^x / (e^x + 1)
	cVector logit() const;
	// x (1 - x)
	cVector p1p() const;
	// x^2 (1 - x)^2
	cVector p21p2() const;
	// Kronecker product: element i*m + j = x_i y_j (m = y's size).
	cVector krnk(const cVector& y) const;
	// A random permutation drawn with rand().
	cVector permute() const;
	// x[idx[0]], .., x[idx[n-1]].
	cVector permute(const unsigned* idx) const;
	cVector reorder(const unsigned* idx) const;
	// The k listed elements in position order; rest (when given) receives
	// the others. The positions must be distinct and inside the vector.
	cVector divide(const unsigned* idx, unsigned k, cVector* rest = nullptr) const;

	/* Products with matrices (utils/linalg/vector_products.cpp) */
	// The row vector times M: x'M, M's column count elements; the size must
	// equal M's row count, else the product kernel halts.
	cVector operator*(const cStdMatrix& M) const;
	// x M' (= M x), M's row count elements; the size must equal M's column
	// count ("Vector-matrix multiplication").
	cVector Mt(const cStdMatrix& M) const;
	// x_i d_i; the size must equal D's order ("Vector-matrix multiplication").
	cVector operator*(const cDiagMatrix& D) const;
	// The n x m outer product x y', times f unless f is NaN.
	cStdMatrix tV(const cVector& y, double f = KALDEN_NAN) const;
	// The 1 x n matrix holding a copy of x.
	cStdMatrix toMt() const;
	// Row i of M times x_i; the size must equal M's row count
	// ("Vector-matrix column-wise product").
	cStdMatrix colP(const cStdMatrix& M) const;
	// The Kronecker product x (x) M, (n r) x c for an r x c M: rows
	// i r .. i r + r - 1 are M times x_i.
	cStdMatrix krnkV(const cStdMatrix& M) const;

	/* Products with the identity (utils/linalg/vector_products_special.cpp) */
	// A copy of x.
	cVector operator*(const cIdtMatrix& I) const;
	// Only checks the size against I's order ("Vector-matrix
	// multiplication"); x is unchanged.
	cVector& operator*=(const cIdtMatrix& I);

	/* Products with the sparse matrix (utils/linalg/vector_products_sparse.cpp) */
	// x'P, P's column count elements; the size must equal P's row count
	// ("Vector-matrix multiplication").
	cVector operator*(const cSpsMatrix& P) const;
	// In place: x becomes x'P, written into the vector's own buffer (a
	// borrowed buffer stays borrowed); P must be square of the vector's size
	// ("Vector-matrix multiplication").
	cVector& operator*=(const cSpsMatrix& P);

	/* In place */
	// x_i *= d_i ("Vector-matrix multiplication" on a size mismatch).
	cVector& operator*=(const cDiagMatrix& D);
	void operator-=(double c);
	void operator-=(const cVector& y);
	cVector& operator+=(double c);
	cVector& operator+=(unsigned k);
	cVector& operator+=(const cVector& y);
	void operator*=(double c);
	void operator*=(const cVector& y);
	void operator/=(double c);
	void operator/=(const cVector& y);
	// x = c - x, or -x when c is NaN.
	cVector& neg(double c = KALDEN_NAN);
	// x = y - x (SYST_INVL_DIM on a size mismatch).
	cVector& subFrom(const cVector& y);
	// out = x - y.
	void sub(const cVector& y, cVector& out) const;
	// out = a x.
	void mul(double a, cVector& out) const;
	// out = a x + b, or a x when b is NaN.
	void mul(double a, double b, cVector& out) const;
	// x = a x + b, or a x when b is NaN.
	void mul(double a, double b);
	cVector& inv();
	void pinv();  // as a one-row matrix: dsvd in place, then / its singular value
	void selfSq();
	// x = sqrt(|x|); the flag has no effect.
	void selfSqrt(char B_unused = 0);
	// x = min(x, c) and max(x, c); a NaN element becomes c.
	void minSelf(double c);
	void maxSelf(double c);
	void set(double v);
	// Nothing happens without a buffer.
	void set0();
	// The listed positions (in position order), or with others every
	// position not listed, take the consecutive values of vals.
	void replace(const unsigned* idx, unsigned k, const double* vals, char others = 0);

	/* Reductions */
	// Sum; ss receives the sum of squares.
	double sum(double* ss = nullptr) const;
	double sum(const cVector& y) const;
	double sum(const double* w, unsigned m) const;
	double ss() const;
	double mean() const;
	// Sum of |x|; ss receives the sum of squares.
	double asum(double* ss = nullptr) const;
	// Sum of |x - y| (y has at least the size of x).
	double asum(const cVector& y) const;
	// Sum of ||x| - |y|| (y has at least the size of x).
	double aasum(const cVector& y) const;
	// Sum of (x - y) (y has at least the size of x).
	double ssum(const cVector& y) const;
	// (sum of x w) * m / (sum of w); m must equal the size (SYST_INVL_DIM).
	double wMean(const double* w, unsigned m) const;
	// Sum of x^2 w over the first m elements.
	double V2(const double* w, unsigned m) const;
	// Sum of x a b over the first m elements.
	double VV(const double* a, const double* b, unsigned m) const;
	// 1 when some element is below 0 (NaN is not), else 0.
	char isAnyNeg() const;

	/* Quadratic forms x'Ax and x'Ay (utils/linalg/qf.cpp): the dimensions are
	   checked first (SYST_INVL_DIM_MSG "Quadratic form", this vector's size
	   and the matrix's row count; a matrix that must be square and is not
	   reports rows and columns; a y shorter than x reports x's and y's
	   sizes), then the form is evaluated without building any product. */
	// Raw m x m row array; m must be n.
	double qf(const double* const* M, unsigned m) const;
	double qf(const double* const* M, unsigned m, const double* y) const;
	// Square M with n rows.
	double qf(const cStdMatrix& M) const;
	double qf(const cStdMatrix& M, const cVector& y) const;
	// From the lower triangle.
	double qf(const cSymMatrix& S) const;
	double qf(const cSymMatrix& S, const cVector& y) const;
	double qf(const cDiagMatrix& D) const;
	double qf(const cDiagMatrix& D, const cVector& y) const;
	double qf(const cIdtMatrix& I) const;
	double qf(const cIdtMatrix& I, const cVector& y) const;
	// n = B's order: the full form over every block. n = B's repetition
	// count: one value per block, standing for that value repeated over its
	// block.
	double qf(const cBlkMatrix& B) const;
	double qf(const cBlkMatrix& B, const cVector& y) const;
	// 0.
	double qf(const cZroMatrix& Z) const;
	double qf(const cZroMatrix& Z, const cVector& y) const;
	// (sum of x) (sum of y); square J with n rows.
	double qf(const cOneMatrix& J) const;
	double qf(const cOneMatrix& J, const cVector& y) const;
	// Square P with n rows, over its stored elements.
	double qf(const cSpsMatrix& P) const;
	double qf(const cSpsMatrix& P, const cVector& y) const;

	/* Output */
	// The vector as a one-row matrix in the file "<--out>.<name>".
	void file(const char* name) const;
	void file(const std::string& name) const { file(name.c_str()); }
	// The same with the name formatted from the caller's literal format.
	void fmtfile(const char* fmt, ...) const KALDEN_PRINTF(2, 3);
};

} // namespace TORVEL

#endif
