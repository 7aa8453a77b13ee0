// The block-diagonal matrix: one square block B of order blk repeated rep
// times along the diagonal, zeros elsewhere. The represented matrix is
// diag(B, .., B) of order blk x rep; only the blk x blk block is stored (the
// row array holds its blk rows, each 16-byte aligned), so every operation
// that can work on the block alone costs O(blk^2) or O(blk^3).
//
// The object always owns its block: construction, copying and moving copy
// the given block, the destructor and rem() release it. The symmetric flag
// says the block is symmetric.
//
// Heap results are deleted by the caller; matrix and vector results by value
// own their storage. A size mismatch raises MATERR_DIM ("Incorrect
// dimension").
#ifndef __KALDEN_UTILS_MATRICES_BLK_H__
#define __KALDEN_UTILS_MATRICES_BLK_H__

#include "utils/linalg/matrix.h"

namespace TORVEL {

class cStdMatrix;
class cSymMatrix;

class cBlkMatrix : public cMatrix {
	char B_sym;     // the block is symmetric
	unsigned N_blk; // order of the block
	unsigned N_rep; // number of repetitions

	// Releases the block; every count 0.
	void _release();
public:
	// Empty: no block, 0 x 0.
	cBlkMatrix();
	// init(block, blk, rep, sym, 0).
	cBlkMatrix(const double* const* block, unsigned blk, unsigned rep, char sym);
	// init(nullptr, blk, rep, sym, random).
	cBlkMatrix(unsigned blk, unsigned rep, char sym, char random);
	// Copy the other's block, counts and flag; the other keeps its block.
	cBlkMatrix(cBlkMatrix&& other);
	cBlkMatrix(const cBlkMatrix& other);
	cBlkMatrix& operator=(cBlkMatrix&& other);
	cBlkMatrix& operator=(const cBlkMatrix& other);
	~cBlkMatrix() override;

	// A given block together with random raises error value 2 ("Invalid
	// error code"). Otherwise the old block is released and the new one is
	// a copy of the given blk x blk block, or zeros without one; with random
	// every element (or the lower triangle, column <= row, with sym set)
	// becomes (rand() % 1000) - 500. A represented order blk x rep that does
	// not fit in 32 bits raises MATERR_DIM.
	void init(const double* const* block, unsigned blk, unsigned rep, char sym, char random);

	unsigned blk() const { return N_blk; }
	unsigned rep() const { return N_rep; }

	/* The common interface */

	using cMatrix::get;
	// rep x the block's sum.
	double sum() const override;
	// The symmetric flag.
	bool sym() const override;
	// Releases the block; data null, every count 0.
	void rem() override;
	// New heap block matrix (same counts and flag) of the block's inverse.
	// A singular block gives an empty 0 x 0 block matrix: callers test
	// row() for 0.
	cMatrix* inv() const override;
	// The block's row (column) sums repeated for every block, times scale
	// unless it is NaN; total receives the unscaled grand sum.
	cVector sumR(double* total = nullptr, double scale = KALDEN_NAN) const override;
	cVector sumC(double* total = nullptr, double scale = KALDEN_NAN) const override;
	// The full square (exportBlkMat).
	void file(const char* name, unsigned prec = 0) const override;
	void file(const char* name, const std::vector<std::string>* header, unsigned prec) const override;
	// Refused: halts.
	[[noreturn]] void file(const char* name, const std::vector<std::string>* header,
		const std::vector<std::string>* rowNames, unsigned prec) const override;
	// New heap block matrices: the block's elements minus, plus, times x
	// (the zeros outside the blocks stay zero).
	cMatrix* operator-(double x) const override;
	cMatrix* operator+(double x) const override;
	cMatrix* operator*(double x) const override;
	// v holds one value per block (rep values): element b blk + f is
	// v_b x (sum of row f of the block); rows / size(v) must equal blk.
	cVector operator*(const cVector& v) const override;
	// Refused: halt.
	[[noreturn]] cMatrix& addDiag(double x) override;
	[[noreturn]] void setR(const char* name) override;
	// rep x the block's trace.
	double tr() const override;
	// The block's diagonal repeated for every block.
	cVector diag() const override;
	cMatrix* clone() const override;
	// Symmetric block only: new heap block matrix of the block's symmetric
	// square root.
	cMatrix* sqrt() const override;
	// sum() / (rows x rows).
	double mean() const override;
	// Not implemented: halt with SYST_NULL_IMPLEMENT.
	[[noreturn]] cVector eigen(cStdMatrix& vectors) const override;
	[[noreturn]] cVector eigen() const override;
	[[noreturn]] cMatrix* subset(const char* mask, unsigned mode) const override;

	/* Products */

	// Symmetric block only (else halts): new heap cSymMatrix B - S; S must
	// be of order rows.
	cSymMatrix* operator-(const cSymMatrix& S) const;
	// New heap cStdMatrix B M; M must have cols rows.
	cStdMatrix* operator*(const cStdMatrix& M) const;
	// B M'; M's cols must be cols, or rep (one column per block: element
	// (b blk + i, d) = (sum of row i of the block) x M(d, b)).
	cStdMatrix mt(const cStdMatrix& M) const;
	// Checks M's rows against cols, then refuses: a block-diagonal matrix
	// cannot hold a general product.
	[[noreturn]] cBlkMatrix& operator*=(const cStdMatrix& M);
	// Does nothing.
	void sub(cSymMatrix& S) const;
};

} // namespace TORVEL

#endif
