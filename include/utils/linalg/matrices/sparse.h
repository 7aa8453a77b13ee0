// The sparse matrix: a rows x cols matrix in compressed rows that stores
// only its non-zero elements.
//
// Storage, three arrays:
//  - values: the base row array holds a single 16-byte-aligned row of the
//    nnz stored values (no row array at all when nnz is 0);
//  - row ends (rows entries): rowEnd[i] is the number of values stored in
//    rows 0..i, so row i holds the stored positions rowEnd[i-1] ..
//    rowEnd[i]-1 (row 0 from position 0);
//  - column indices (nnz entries): the column of each stored value,
//    ascending within a row.
// Both index arrays are 16-byte aligned and released with free(). The
// positions are 32-bit, so a matrix stores at most 2^32 - 1 values; a larger
// conversion stops the run with an allocation error.
//
// Ownership: the matrix owns the three arrays and frees them when destroyed,
// re-initialised or rem()-ed, unless its don't-free flag is set:
//  - setDontDealloc() sets the flag (the arrays then belong to someone else);
//  - a move (constructor or assignment) hands the three arrays over together
//    with the source's flag; the source is marked don't-free, keeps pointing
//    at them and may afterwards only be re-initialised or destroyed;
//  - the copy constructor, the copy assignment and clone() make deep copies.
//
// Conversions: from a dense matrix every element that is not 0 (NaN counts
// as non-zero) is stored; from a symmetric matrix the full matrix is stored,
// both triangles, so the result is the same matrix as the source in every
// product; from a diagonal matrix its non-zero values. The dense and
// symmetric conversions print a warning when more than 10% of the source's
// elements are non-zero (for a symmetric source, of its n(n+1)/2 distinct
// elements, the stored lower triangle); the matrix is built either way.
//
// Results: scalar operators, clone() and subset() return new heap matrices
// that the caller deletes; products return matrices and vectors by value
// that own their storage. A dimension mismatch raises MATERR_DIM
// ("Incorrect dimension"). Operations a sparse matrix does not support stop
// the run.
#ifndef __KALDEN_UTILS_MATRICES_SPARSE_H__
#define __KALDEN_UTILS_MATRICES_SPARSE_H__

#include <string>
#include <vector>

#include "utils/linalg/matrix.h"

namespace TORVEL {

class cStdMatrix;
class cSymMatrix;
class cDiagMatrix;
class cIdtMatrix;

class cSpsMatrix : public cMatrix {
	char B_dontFree;      // set: the three arrays are not freed by this object
	unsigned* Na_rowEnd;  // rows entries
	unsigned* Na_colIdx;  // nnz entries
	unsigned N_nnz;       // number of stored values

	// Frees the three arrays unless the don't-free flag is set; pointers
	// null, nnz 0, the flag cleared. Sizes are kept.
	void _release();
	// Owned index arrays of exactly rows and nnz entries and the values row
	// (none when nnz is 0), uninitialised; the previous arrays are released
	// first. sysMsg selects the allocation error reported on failure:
	// FAIL_MEMALLOC_W_SYSMSG (40) when set, FAIL_MEMALLOC (41) otherwise.
	void _alloc(const char* S_func, unsigned rows, unsigned cols, size_t nnz, char sysMsg);
	// Structure and values of src copied into this (empty) object; values
	// from Ra_val when given (nnz doubles), else from src.
	void _copyFrom(const cSpsMatrix& src, const double* Ra_val);
	// Takes over src's three arrays and flag; src is marked don't-free.
	void _takeFrom(cSpsMatrix& src);
	// Prints the fill warning when nnz / N_total is above 10%.
	static void _warnFill(size_t N_stored, double N_total, const char* S_text);
	// The stored values (null when nnz is 0).
	double* _val() const { return Ra_data ? Ra_data[0] : nullptr; }
	// First stored position of row i.
	size_t _start(size_t i) const { return i ? Na_rowEnd[i - 1] : 0; }
public:
	/* Construction */

	// Empty: 0 x 0, no arrays.
	cSpsMatrix();
	// init(rows, cols, nnz).
	cSpsMatrix(unsigned rows, unsigned cols, unsigned nnz);
	// The non-zero elements of A, row by row, columns ascending. Warns
	// "A sparse matrix over 10% filled was made" above 10% of rows x cols.
	explicit cSpsMatrix(const cStdMatrix& A);
	// The full n x n matrix S (both triangles). Warns "A symmetric sparse
	// matrix over 10% filled was made" when the non-zero elements of the
	// lower triangle are above 10% of n(n+1)/2.
	explicit cSpsMatrix(const cSymMatrix& S);
	// n x n: every non-zero d[i] at (i, i); no warning.
	explicit cSpsMatrix(const cDiagMatrix& D);
	// Deep copy.
	cSpsMatrix(const cSpsMatrix& S);
	// S's structure with the nnz values copied from values.
	cSpsMatrix(const cSpsMatrix& S, const double* values);
	// MOVE: takes S's arrays and flag; S is marked don't-free.
	cSpsMatrix(cSpsMatrix&& S);
	// MOVE of S's structure; the stored values become a copy of values (nnz
	// doubles, which may be S's own values).
	cSpsMatrix(cSpsMatrix&& S, const double* values);
	~cSpsMatrix() override;

	// Deep copy (the old arrays released first, when owned).
	cSpsMatrix& operator=(const cSpsMatrix& S);
	// MOVE assignment as the move constructor; onto itself nothing changes.
	cSpsMatrix& operator=(cSpsMatrix&& S);

	// Releases the arrays held (when owned) and allocates owned, unset row
	// ends (rows entries), column indices (nnz entries) and, when nnz > 0,
	// the values row. The caller fills all three: row ends non-decreasing
	// with rowEnd[rows-1] = nnz, columns ascending within a row and below
	// cols. An allocation failure stops the run with FAIL_MEMALLOC.
	void init(unsigned rows, unsigned cols, unsigned nnz);

	// From now on this object never frees its arrays.
	void setDontDealloc() { B_dontFree = 1; }
	char isDontDealloc() const { return B_dontFree; }
	// The number of stored values.
	unsigned size() const { return N_nnz; }
	// The two index arrays and the values (borrowed; the values are also
	// get()[0]); null when not allocated.
	unsigned* getRowEnds() const { return Na_rowEnd; }
	unsigned* getColIdxs() const { return Na_colIdx; }
	double* getValues() const { return _val(); }

	/* Virtual operations, in the fixed slot order */

	using cMatrix::get;
	// Sum of the stored values.
	double sum() const override;
	// Always false.
	bool sym() const override;
	// Releases the arrays (when owned); 0 x 0, nnz 0.
	void rem() override;
	// Not supported: halts.
	[[noreturn]] cMatrix* inv() const override;
	// Row (column) sums of the stored values, each times scale unless scale
	// is NaN; total receives the sum of those (scaled) entries.
	cVector sumR(double* total = nullptr, double scale = KALDEN_NAN) const override;
	cVector sumC(double* total = nullptr, double scale = KALDEN_NAN) const override;
	// The full rows x cols table (exportSpsMat), optionally with a header.
	void file(const char* name, unsigned prec = 0) const override;
	void file(const char* name, const std::vector<std::string>* header, unsigned prec) const override;
	// Not supported: halts "This should not be called".
	[[noreturn]] void file(const char* name, const std::vector<std::string>* header,
		const std::vector<std::string>* rowNames, unsigned prec) const override;
	// Not supported: halt.
	[[noreturn]] cMatrix* operator-(double x) const override;
	[[noreturn]] cMatrix* operator+(double x) const override;
	// New heap copy with every stored value times x.
	cSpsMatrix* operator*(double x) const override;
	// P v, rows values; v's size must equal cols, else MATERR_DIM.
	cVector operator*(const cVector& v) const override;
	// Not supported: halts.
	[[noreturn]] cMatrix& addDiag(double x) override;
	[[noreturn]] void setR(const char* name) override;
	// Sum of the stored values on the diagonal.
	double tr() const override;
	// rows values: element (i, i), 0 where nothing is stored.
	cVector diag() const override;
	// New heap deep copy.
	cSpsMatrix* clone() const override;
	// Not supported: halts.
	[[noreturn]] cMatrix* sqrt() const override;
	// The mean of the STORED values: sum() / nnz (NaN when nothing is
	// stored), not the mean over all rows x cols elements.
	double mean() const override;
	// Not supported: halt.
	[[noreturn]] cVector eigen(cStdMatrix& vectors) const override;
	[[noreturn]] cVector eigen() const override;
	// Square matrices only (else halts "subset() requires square matrix"):
	// new heap k x k sparse matrix of the indices whose mask byte equals
	// (char)mode, rows and columns alike, re-indexed in index order.
	cSpsMatrix* subset(const char* mask, unsigned mode) const override;

	/* Conversion and products */

	// The dense rows x cols matrix.
	cStdMatrix toStd() const;
	// P D: P's structure, each stored value times d[its column]; D's order
	// must equal cols.
	cSpsMatrix operator*(const cDiagMatrix& D) const;
	// P I: a copy of P; I's order must equal cols.
	cSpsMatrix operator*(const cIdtMatrix& I) const;
	// P B, dense rows x B.cols; B's rows must equal cols.
	cStdMatrix operator*(const cStdMatrix& B) const;
};

} // namespace TORVEL

#endif
