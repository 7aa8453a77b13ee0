// The diagonal matrix: an n x n matrix stored as its n diagonal values only.
//
// Storage: the base row-pointer array always has exactly one entry, the value
// row d of n doubles (d[i] is element (i, i)); rows = cols = n. Value rows the
// class allocates are 16-byte aligned; a value row handed in by a caller is
// wrapped without copying and must be 16-byte aligned as well. Every matrix
// owns its own one-entry pointer array; the borrowed flag says whether it
// also owns the value row. An empty diagonal matrix has no row array, n = 0.
//
// Ownership of the value row:
//  - a row the class allocates itself is always owned (flag 0);
//  - a caller's row is owned or borrowed as the caller says;
//  - a move (constructor or assignment) hands the row over together with its
//    flag: the receiver takes the source's flag, the source is marked
//    borrowed, keeps reading the shared values and may only be re-initialised
//    or destroyed;
//  - the copy constructor and the copy assignment make deep copies.
//
// Construction with two integers is refused at compile time: write
// cDiagMatrix(0.0, n) for n zeros (x times the identity) and
// cDiagMatrix(n, xDiagFill::UNINIT) for n uninitialised values.
#ifndef __KALDEN_UTILS_MATRICES_DIAG_H__
#define __KALDEN_UTILS_MATRICES_DIAG_H__

#include <type_traits>

#include "utils/linalg/matrix.h"

namespace TORVEL {

class cStdMatrix;
class cSymMatrix;
class cIdtMatrix;

// How the value row of cDiagMatrix(unsigned, xDiagFill) is filled.
enum class xDiagFill : char {
	UNINIT = 0,  // not initialised: the caller writes every value
	RANDOM = 1,  // each value (rand() % 1000) - 500
};

// out[i] := v[i] / (v[i] + k), two values at a time; a null out writes the
// result over v.
void sseV_kV(double* v, unsigned n, double k, double* out = nullptr);
// New lower-triangle storage (row i holding i + 1 values) of D S D for the
// diagonal d of n values and the symmetric S of order m in lower-triangle
// storage: element (i, j), j <= i, is d[j] d[i] s[i][j]. n different from m
// halts "Dimension does not match".
double** sseDSDt(const double* d, unsigned n, const double* const* S, unsigned m);

class cDiagMatrix : public cMatrix {
	char B_borrowed;  // 0: the value row is owned; non-zero: borrowed

	// The value row, or null without storage.
	double* _d() const { return Ra_data ? Ra_data[0] : nullptr; }
	// Releases the value row (when owned) and the pointer array.
	void _release();
public:
	// Empty.
	cDiagMatrix();
	// x times the identity: n owned values, all x.
	cDiagMatrix(double x, unsigned n);
	// Wraps values (n doubles, 16-byte aligned) without copying; non-zero
	// borrowed means this matrix never frees them. A null values allocates
	// n uninitialised owned values.
	cDiagMatrix(unsigned n, double* values, char borrowed);
	// Owned copy of v's values.
	explicit cDiagMatrix(const cVector& v);
	// n owned values, uninitialised or random.
	cDiagMatrix(unsigned n, xDiagFill fill);
	// Two integers are ambiguous between x times the identity and the
	// uninitialised matrix: refused.
	template <typename A, typename B,
		typename = typename std::enable_if<std::is_integral<A>::value && std::is_integral<B>::value>::type>
	cDiagMatrix(A, B) = delete;
	// Takes over e's value row and flag; e is marked borrowed.
	cDiagMatrix(cDiagMatrix&& e);
	// Deep copy.
	cDiagMatrix(const cDiagMatrix& e);
	~cDiagMatrix() override;

	// Releases the current storage as rem() does; wraps values without
	// copying or, when null, allocates n uninitialised owned values (random
	// fills them as xDiagFill::RANDOM does); the flag becomes borrowed for a
	// wrapped row, 0 for an allocated one.
	void init(unsigned n, double* values = nullptr, char random = 0, char borrowed = 0);
	// Releases the current storage and holds a deep copy of e's values.
	void init(const cDiagMatrix& e);
	// Releases the current storage, takes over e's value row and flag; e is
	// marked borrowed. Moving onto itself changes nothing.
	cDiagMatrix& operator=(cDiagMatrix&& e);
	// Deep copy (the old storage is released after the copy is made).
	cDiagMatrix& operator=(const cDiagMatrix& e);

	// Non-zero when the value row is borrowed.
	char isBorrowed() const { return B_borrowed; }
	// The value row (borrowed), null without storage.
	double* values() const { return _d(); }
	// The order n.
	unsigned size() const { return N_row; }

	/* Virtual operations */

	using cMatrix::get;
	double sum() const override;
	bool sym() const override;
	void rem() override;
	cMatrix* inv() const override;
	// Both give the values times scale (unless NaN); total receives the
	// unscaled sum of the values.
	cVector sumR(double* total = nullptr, double scale = KALDEN_NAN) const override;
	cVector sumC(double* total = nullptr, double scale = KALDEN_NAN) const override;
	void file(const char* name, unsigned prec = 0) const override;
	void file(const char* name, const std::vector<std::string>* header, unsigned prec) const override;
	// Not available for a diagonal matrix: halts.
	void file(const char* name, const std::vector<std::string>* header,
		const std::vector<std::string>* rowNames, unsigned prec) const override;
	// New heap diagonal matrices of d - x, d + x, d x (off-diagonal zeros
	// are not touched).
	cMatrix* operator-(double x) const override;
	cMatrix* operator+(double x) const override;
	cMatrix* operator*(double x) const override;
	// d[i] v[i]; a size mismatch halts with SYST_INVL_DIM_MSG.
	cVector operator*(const cVector& v) const override;
	cMatrix& addDiag(double x) override;
	void setR(const char* name) override;
	double tr() const override;
	cVector diag() const override;
	cMatrix* clone() const override;
	cMatrix* sqrt() const override;
	double mean() const override;
	// The values in descending order; vectors becomes the n x n matrix whose
	// row i has a 1 at the position of the i-th largest value.
	cVector eigen(cStdMatrix& vectors) const override;
	cVector eigen() const override;
	// New heap diagonal matrix of the values whose mask byte equals mode (as
	// a char), in index order.
	cMatrix* subset(const char* mask, unsigned mode) const override;

	/* Reductions */

	// Sum of log|d[i]|.
	double Lsum() const;
	// Sum of log d[i]: the log-determinant of a positive diagonal.
	double detL() const;
	// Product of the values.
	double prod() const;
	// Sum of squares of the values (trace of D D').
	double tr2() const;
	// Number of values different from 0 (NaN counts as different).
	unsigned nn0() const;
	// Trace of D S D' = sum of d[i]^2 s[i][i]; S's order must be n.
	double trMMt(const cSymMatrix& S) const;

	/* New matrices by value */

	// d[i] / (d[i] + k).
	cDiagMatrix v_kv(double k) const;
	// 1 / d[i], 0 where d[i] is 0.
	cDiagMatrix inv2() const;
	// D (x) I: each value repeated m times in a row (m = I's order).
	cDiagMatrix krnk(const cIdtMatrix& I) const;
	// d[start] .. d[start + count - 1]; a range past the end halts.
	cDiagMatrix subset(unsigned start, unsigned count) const;
	// D B: row i of B times d[i]; B's rows must be n.
	cStdMatrix operator*(const cStdMatrix& B) const;
	// D B': element (i, j) = d[i] B[j][i]; B's cols must be n.
	cStdMatrix mt(const cStdMatrix& B) const;
	// The lower triangle of D S: element (i, j), j <= i, = d[i] s[i][j].
	cSymMatrix operator*(const cSymMatrix& S) const;
	// D - S.
	cSymMatrix operator-(const cSymMatrix& S) const;
	// D S D: element (i, j) = d[i] d[j] s[i][j].
	cSymMatrix MMt(const cSymMatrix& S) const;
	// d[i] e[i].
	cDiagMatrix operator*(const cDiagMatrix& e) const;
	// D E D' = d[i]^2 e[i].
	cDiagMatrix MMt(const cDiagMatrix& e) const;
	// d[i] + e[i].
	cDiagMatrix operator+(const cDiagMatrix& e) const;
	// d[i] e[i] v[i].
	cVector MV(const cDiagMatrix& e, const cVector& v) const;

	/* In place */

	cDiagMatrix& operator*=(const cDiagMatrix& e);
	cDiagMatrix& operator*=(double x);
	cDiagMatrix& operator+=(double x);
	cDiagMatrix& operator+=(const cDiagMatrix& e);
};

} // namespace TORVEL

#endif
