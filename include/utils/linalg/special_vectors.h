// Vectors that are not stored element by element, companions of cVector:
//  - cValVector: n elements all equal to one value v;
//  - cUnitVector: the all-ones vector of n elements;
//  - cSpsVector: a sparse vector of logical length n holding k values at
//    listed positions.
// (The selection vector cMask is in utils/linalg/mask.h.)
//
// Each derives from cVector (no virtual operations) and answers the
// operations that have a closed form from its value and size; operations
// that would change single elements are refused and stop the run with "This
// command cannot be done!". Because nothing is virtual, a special vector
// must be used through its own type: the cVector operations it does not
// answer itself read the element buffer, which a cUnitVector never has and
// a cValVector only has after get(). toVector() gives the plain vector of
// the represented elements.
//
// Results: "constant vector" results are cValVector values, "unit vector"
// ones cUnitVector values, plain vectors cVector values owning fresh
// buffers; matrix results are values owning their storage.
//
// Size errors stop the run with SYST_INVL_DIM_MSG (137) and the labels
// noted, this vector's size first.
#ifndef __KALDEN_UTILS_SPECIAL_VECTORS_H__
#define __KALDEN_UTILS_SPECIAL_VECTORS_H__

#include "utils/linalg/vector.h"

namespace TORVEL {

class cStdMatrix;
class cSymMatrix;
class cDiagMatrix;
class cIdtMatrix;
class cZroMatrix;
class cOneMatrix;
class cBlkMatrix;
class cSpsMatrix;

// Every element v. No buffer until get() materialises one (n copies of v);
// that buffer belongs to the object, is released with it and is never
// handed to another vector (moves take the value, not the buffer).
class cValVector : public cVector {
	double R_val;

	// Refreshes a materialised buffer after the value changed.
	void _refill();
public:
	cValVector(unsigned n, double v);
	// Size, value and ownership flag of src; src's flag is set. The buffer
	// is not taken over.
	cValVector(cValVector&& src);
	cValVector(const cValVector&) = delete;
	~cValVector();

	// random set halts "Unit vector can't be initiated with random", a
	// buffer "Unit vector can't be initiated with vector values"; otherwise
	// size n and value *fill (required; a null fill halts SYST_NULL_DATA),
	// any materialised buffer released.
	void init(unsigned n, double* buf, const double* fill, char random = 0, char dontFree = 0);
	// The materialised buffer (made on the first call, the same afterwards).
	double* get();
	double val() const { return R_val; }
	// The plain, owning vector of the n elements.
	cVector toVector() const;

	/* Reductions */
	// n v; ss receives v v n.
	double sum(double* ss = nullptr) const;
	// v x the sum of w (y); m (y's size) must be n ("vector-vector sum").
	double sum(const double* w, unsigned m) const;
	double sum(const cVector& y) const;
	double ss() const;
	// v.
	double mean() const;

	/* In place */
	// v = 1 / v; v = 0 halts "Can't take inverse to 0 in size [n] valvector".
	cValVector& inv();

	/* New constant vectors */
	cValVector p1p() const;
	cValVector operator-(double c) const;
	cValVector operator+(double c) const;
	cValVector operator*(double c) const;
	cValVector operator/(double c) const;
	cValVector sq() const;
	cValVector sqrt() const;
	cValVector cb() const;
	cValVector clone() const;
	cValVector operator*(const cIdtMatrix& I) const;
	// len elements; start >= n or start + len > n halts "vector
	// subsetting" (n, start + len).
	cValVector subset(unsigned start, unsigned len) const;

	/* New plain vectors */
	// v - y_i, v + y_i; y must have n elements ("Vector subtraction",
	// "Vector addition").
	cVector operator-(const cVector& y) const;
	cVector operator+(const cVector& y) const;
	// v y_i, y's size.
	cVector operator*(const cVector& y) const;
	// v (1 / y_i), y's size; y itself is left holding its reciprocals.
	cVector operator/(cVector& y) const;
	// v d_i; n must be D's order ("vector-matrix multiplication").
	cVector operator*(const cDiagMatrix& D) const;
	// v x (column sums); n must be the row count ("vector-matrix
	// multiplication").
	cVector operator*(const cStdMatrix& M) const;
	cVector operator*(const cSymMatrix& S) const;
	// v x (row sums of M); n must be M's column count.
	cVector Mt(const cStdMatrix& M) const;

	/* Matrices */
	// 1 x n, every element v.
	cStdMatrix toMt() const;
	// n x n symmetric, every element v^2 f (v^2 when f is NaN).
	cSymMatrix tV(double f = KALDEN_NAN) const;
	// n x m (m = y's size), row i = (y_j f) v; f always multiplies.
	cStdMatrix tV(const cVector& y, double f) const;

	// One line of n cells "%g\t" of v (exportValVector).
	void file(const char* name) const;

	/* Refused: halt "This command cannot be done!" */
	[[noreturn]] void set0();
	[[noreturn]] cVector& neg(double c = KALDEN_NAN);
	[[noreturn]] void sub(const cVector& y, cVector& out) const;
	[[noreturn]] cValVector& operator=(const cVector& src);
	[[noreturn]] cValVector& operator=(cVector&& src);
	[[noreturn]] cValVector& operator=(const cValVector& src);
	[[noreturn]] cValVector& operator=(cValVector&& src);
	[[noreturn]] void operator-=(double c);
	[[noreturn]] void operator-=(const cVector& y);
	[[noreturn]] cVector& operator+=(double c);
	[[noreturn]] cVector& operator+=(unsigned k);
	[[noreturn]] cVector& operator+=(const cVector& y);
	[[noreturn]] void operator*=(double c);
	[[noreturn]] void operator*=(const cVector& y);
	[[noreturn]] cVector& operator*=(const cDiagMatrix& D);
	[[noreturn]] cVector& operator*=(const cIdtMatrix& I);
	[[noreturn]] void operator/=(double c);
	[[noreturn]] void operator/=(const cVector& y);

	/* Quadratic forms (utils/linalg/qf.cpp): v^2 x the sum of all elements, or
	   v x (column sums) . y; the same checks as cUnitVector's. */
	double qf(const double* const* M, unsigned m) const;
	double qf(const double* const* M, unsigned m, const double* y) const;
	double qf(const cStdMatrix& M) const;
	double qf(const cStdMatrix& M, const cVector& y) const;
	double qf(const cSymMatrix& S) const;
	double qf(const cSymMatrix& S, const cVector& y) const;
	double qf(const cDiagMatrix& D) const;
	double qf(const cDiagMatrix& D, const cVector& y) const;
	double qf(const cIdtMatrix& I) const;
	double qf(const cIdtMatrix& I, const cVector& y) const;
	double qf(const cBlkMatrix& B) const;
	double qf(const cBlkMatrix& B, const cVector& y) const;
	double qf(const cZroMatrix& Z) const;
	double qf(const cZroMatrix& Z, const cVector& y) const;
	double qf(const cOneMatrix& J) const;
	double qf(const cOneMatrix& J, const cVector& y) const;
	double qf(const cSpsMatrix& P) const;
	double qf(const cSpsMatrix& P, const cVector& y) const;
};

// Every element 1; never a buffer (get() is null).
class cUnitVector : public cVector {
public:
	explicit cUnitVector(unsigned n);
	// Size and ownership flag of src; src's flag is set.
	cUnitVector(cUnitVector&& src);
	cUnitVector(const cUnitVector&) = delete;

	// random set halts "Unit vector can't be initiated with random", a fill
	// "Unit vector can't be initiated with scalar value", a buffer "Unit
	// vector can't be initiated with vector values"; otherwise size n.
	void init(unsigned n, double* buf = nullptr, const double* fill = nullptr, char random = 0,
		char dontFree = 0);
	// Null.
	double* get() const { return nullptr; }
	// The plain, owning vector of n ones.
	cVector toVector() const;

	/* Reductions */
	// n; ss receives n.
	double sum(double* ss = nullptr) const;
	// The sum of w (y); m (y's size) must be n ("vector-vector sum").
	double sum(const double* w, unsigned m) const;
	double sum(const cVector& y) const;
	double ss() const;
	// 1.
	double mean() const;

	/* In place: nothing changes, no size check */
	cUnitVector& inv();
	cUnitVector& operator*=(const cIdtMatrix& I);

	/* New vectors */
	// n zeros.
	cVector p1p() const;
	// Constant vectors 1 - c, 1 + c, c, 1 / c.
	cValVector operator-(double c) const;
	cValVector operator+(double c) const;
	cValVector operator*(double c) const;
	cValVector operator/(double c) const;
	// Unit vectors of size n.
	cUnitVector sq() const;
	cUnitVector sqrt() const;
	cUnitVector cb() const;
	cUnitVector clone() const;
	cUnitVector operator*(const cIdtMatrix& I) const;
	// len elements; start >= n or start + len > n halts "vector
	// subsetting" (n, start + len).
	cUnitVector subset(unsigned start, unsigned len) const;
	// 1 - y_i, 1 + y_i; y must have n elements ("Vector subtraction",
	// "Vector addition").
	cVector operator-(const cVector& y) const;
	cVector operator+(const cVector& y) const;
	// A copy of y.
	cVector operator*(const cVector& y) const;
	// 1 / y_i; y must have n elements ("vector-vector division").
	cVector operator/(const cVector& y) const;
	// A copy of D's diagonal; n must be D's order ("vector-matrix
	// multiplication").
	cVector operator*(const cDiagMatrix& D) const;
	// The column sums; n must be the row count ("vector-matrix
	// multiplication").
	cVector operator*(const cStdMatrix& M) const;
	cVector operator*(const cSymMatrix& S) const;
	// The row sums of M; n must be M's column count.
	cVector Mt(const cStdMatrix& M) const;

	/* Matrices */
	// 1 x n of ones.
	cStdMatrix toMt() const;
	// n x n symmetric, every element f (1 when f is NaN).
	cSymMatrix tV(double f = KALDEN_NAN) const;
	// n x m (m = y's size), every row y_j f; f always multiplies.
	cStdMatrix tV(const cVector& y, double f) const;

	// One line of n cells "1.0\t" (exportUnitVector).
	void file(const char* name) const;

	/* Refused: halt "This command cannot be done!" */
	[[noreturn]] void set0();
	[[noreturn]] cVector& neg(double c = KALDEN_NAN);
	[[noreturn]] void sub(const cVector& y, cVector& out) const;
	[[noreturn]] cUnitVector& operator=(const cVector& src);
	[[noreturn]] cUnitVector& operator=(cVector&& src);
	[[noreturn]] cUnitVector& operator=(const cUnitVector& src);
	[[noreturn]] cUnitVector& operator=(cUnitVector&& src);
	[[noreturn]] void operator-=(double c);
	[[noreturn]] void operator-=(const cVector& y);
	[[noreturn]] cVector& operator+=(double c);
	[[noreturn]] cVector& operator+=(unsigned k);
	[[noreturn]] cVector& operator+=(const cVector& y);
	[[noreturn]] void operator*=(double c);
	[[noreturn]] void operator*=(const cVector& y);
	[[noreturn]] cVector& operator*=(const cDiagMatrix& D);
	[[noreturn]] void operator/=(double c);
	[[noreturn]] void operator/=(const cVector& y);

	/* Quadratic forms (utils/linalg/qf.cpp): 1'A1 is the sum of all elements of
	   A, 1'Ay is (column sums of A) . y. Single-vector forms check n
	   against the matrix rows, with the labels "vector-matrix QF",
	   "vector-symmetric matrix QF", "vector-diagonal matrix QF",
	   "vector-identity matrix QF", "vector-block matrix QF" (the block form
	   reports rows first; the sparse form uses the symmetric label);
	   two-vector forms add " #1" to that check and " #2" to the check of
	   y's size against n (against the column count for the dense form).
	   "vector-zero matrix QF" and "vector-ones matrix QF" label the zero
	   and all-ones forms. The raw forms check nothing. */
	double qf(const double* const* M, unsigned m) const;
	double qf(const double* const* M, unsigned m, const double* y) const;
	double qf(const cStdMatrix& M) const;
	double qf(const cStdMatrix& M, const cVector& y) const;
	double qf(const cSymMatrix& S) const;
	double qf(const cSymMatrix& S, const cVector& y) const;
	double qf(const cDiagMatrix& D) const;
	double qf(const cDiagMatrix& D, const cVector& y) const;
	double qf(const cIdtMatrix& I) const;
	double qf(const cIdtMatrix& I, const cVector& y) const;
	double qf(const cBlkMatrix& B) const;
	double qf(const cBlkMatrix& B, const cVector& y) const;
	double qf(const cZroMatrix& Z) const;
	double qf(const cZroMatrix& Z, const cVector& y) const;
	double qf(const cOneMatrix& J) const;
	double qf(const cOneMatrix& J, const cVector& y) const;
	double qf(const cSpsMatrix& P) const;
	double qf(const cSpsMatrix& P, const cVector& y) const;
};

// Logical length n with k stored values val at the positions idx (k
// entries, inside 0 .. n-1). The value array is adopted (16-byte aligned,
// released with free() by the vector); the position list stays the
// caller's, except for results of p1p(), which own a copy of it.
class cSpsVector : public cVector {
	unsigned N_count;   // k
	unsigned* Na_idx;   // positions of the stored values
	char B_ownIdx;      // non-zero: Na_idx is released with the vector

public:
	cSpsVector(double* val, unsigned n, unsigned k, unsigned* idx);
	// Takes src's values, positions and ownership; src keeps its pointers
	// but releases nothing.
	cSpsVector(cSpsVector&& src);
	cSpsVector(const cSpsVector&) = delete;
	cSpsVector& operator=(const cSpsVector&) = delete;
	~cSpsVector();

	unsigned count() const { return N_count; }
	const unsigned* positions() const { return Na_idx; }

	// Sum of the stored values; ss receives their sum of squares.
	double sum(double* ss = nullptr) const;
	// sum_j w[idx_j] val_j; m (y's size) must be n ("vector-vector sum").
	double sum(const double* w, unsigned m) const;
	double sum(const cVector& y) const;
	// The stored values become 0.
	void set0();
	// Values val_j (1 - val_j) at the same positions (own copy of them).
	cSpsVector p1p() const;
};

} // namespace TORVEL

#endif
