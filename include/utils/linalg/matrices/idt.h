// The identity matrix: n x n, ones on the diagonal and zeros elsewhere.
//
// It holds no storage: every operation answers from the order n alone. Only
// the non-const get() builds the dense n x n identity, keeps it in the row
// array and hands the same rows back on every later call; the object then
// owns those rows and releases them with rem() or the destructor. The const
// get() of the base returns the row array as it is (null until built).
//
// Copying, moving and assigning take the other's order only, never its
// built rows.
//
// Heap results ("new heap") are deleted by the caller; matrix and vector
// results by value own their storage. A size mismatch raises MATERR_DIM
// ("Incorrect dimension").
#ifndef __KALDEN_UTILS_MATRICES_IDT_H__
#define __KALDEN_UTILS_MATRICES_IDT_H__

#include "utils/linalg/matrix.h"

namespace TORVEL {

class cStdMatrix;
class cSymMatrix;
class cDiagMatrix;
class cZroMatrix;

class cIdtMatrix : public cMatrix {
	// Releases the built rows, if any.
	void _releaseRows();
public:
	// The identity of order n (0: empty).
	explicit cIdtMatrix(unsigned n = 0);
	// The other's order only.
	cIdtMatrix(cIdtMatrix&& other);
	cIdtMatrix(const cIdtMatrix& other);
	~cIdtMatrix() override;
	// Releases the built rows; the order becomes n.
	void _init(unsigned n);
	// Take the other's order (built rows of this matrix are released).
	cIdtMatrix& operator=(const cIdtMatrix& other);
	cIdtMatrix& operator=(cIdtMatrix&& other);

	/* The common interface */

	using cMatrix::get;
	// n.
	double sum() const override;
	// Always true.
	bool sym() const override;
	// Releases the built rows; the order becomes 0.
	void rem() override;
	// New heap identity of order n.
	cMatrix* inv() const override;
	// n values equal to scale (1 when scale is NaN); total receives n.
	cVector sumR(double* total = nullptr, double scale = KALDEN_NAN) const override;
	cVector sumC(double* total = nullptr, double scale = KALDEN_NAN) const override;
	// exportIdtMat without names; prec is not used.
	void file(const char* name, unsigned prec = 0) const override;
	// exportIdtMat with column names.
	void file(const char* name, const std::vector<std::string>* header, unsigned prec) const override;
	// exportIdtMat with column and row names.
	void file(const char* name, const std::vector<std::string>* header,
		const std::vector<std::string>* rowNames, unsigned prec) const override;
	// New heap cSymMatrix: -x off the diagonal, 1 - x on it.
	cMatrix* operator-(double x) const override;
	// New heap cSymMatrix: x off the diagonal, 1 + x on it.
	cMatrix* operator+(double x) const override;
	// New heap cDiagMatrix with x on the diagonal.
	cMatrix* operator*(double x) const override;
	// A copy of v; v must have n elements.
	cVector operator*(const cVector& v) const override;
	// Refused: halts.
	[[noreturn]] cMatrix& addDiag(double x) override;
	[[noreturn]] void setR(const char* name) override;
	// n.
	double tr() const override;
	// n ones.
	cVector diag() const override;
	// New heap identity of order n.
	cMatrix* clone() const override;
	cMatrix* sqrt() const override;
	// 1 / n.
	double mean() const override;
	// vectors becomes the n x n identity; n ones.
	cVector eigen(cStdMatrix& vectors) const override;
	cVector eigen() const override;
	// New heap identity whose order is the number of i < n with mask[i]
	// equal to (char)mode.
	cMatrix* subset(const char* mask, unsigned mode) const override;
	// Builds (first call) and returns the dense n x n identity.
	virtual double** get();

	/* Products and helpers */

	// Squared Frobenius distance sum (B_ij - I_ij)^2 (no square root); B
	// must be n x n.
	double normF(const cStdMatrix& B) const;
	// sum_i (s_ii - 1)^2 + 2 sum_{j<i} s_ij^2; S must be of order n.
	double normF(const cSymMatrix& S) const;
	// I B: a new heap copy of B; B must have n rows.
	cStdMatrix* mt(const cStdMatrix& B) const;
	// I - S; S must be of order n.
	cSymMatrix operator-(const cSymMatrix& S) const;
	// I - J: the zero matrix of order n; J must be of order n.
	cZroMatrix operator-(const cIdtMatrix& J) const;
	// I S: a new heap copy of S; S must be of order n.
	cMatrix* operator*(const cSymMatrix& S) const;
	// I (x) D: D's diagonal repeated n times.
	cDiagMatrix krnk(const cDiagMatrix& D) const;
	// [I B], n x (n + B's cols); B must have n rows.
	cStdMatrix rmerge(const cStdMatrix& B) const;
	// I stacked over B, (n + B's rows) x n; B must have n columns.
	cStdMatrix bmerge(const cStdMatrix& B) const;
	// Does nothing.
	void sub(cSymMatrix& S) const;
};

} // namespace TORVEL

#endif
