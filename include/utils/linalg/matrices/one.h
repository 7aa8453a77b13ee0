// The all-ones matrix: rows x cols (possibly rectangular), every element 1.
//
// It holds no storage: every operation answers from the two counts alone.
// Only the non-const get() builds the dense rows of ones, keeps them in the
// row array and hands the same rows back on every later call; the object
// then owns those rows and releases them with rem() or the destructor.
//
// Like the other matrices, the diagonal, the trace and the text output work
// on the leading rows x rows square (rows ones, trace rows). The square root
// and the eigendecomposition need a square matrix (else MATERR_DIM): the
// n x n ones matrix J has eigenvalues n, 0, .., 0 and J = (J / sqrt(n))^2.
//
// Copying and moving take the other's counts only, never its built rows.
// Heap results are deleted by the caller. A size mismatch raises MATERR_DIM
// ("Incorrect dimension").
#ifndef __KALDEN_UTILS_MATRICES_ONE_H__
#define __KALDEN_UTILS_MATRICES_ONE_H__

#include "utils/linalg/matrix.h"

namespace TORVEL {

class cStdMatrix;

class cOneMatrix : public cMatrix {
	void _releaseRows();
public:
	// 0 x 0.
	cOneMatrix();
	cOneMatrix(unsigned rows, unsigned cols);
	// The other's counts only.
	cOneMatrix(cOneMatrix&& other);
	cOneMatrix(const cOneMatrix& other);
	cOneMatrix& operator=(const cOneMatrix& other);
	~cOneMatrix() override;
	// Releases the built rows; the counts become rows and cols.
	void _init(unsigned rows, unsigned cols);

	/* The common interface */

	using cMatrix::get;
	// rows x cols.
	double sum() const override;
	// rows = cols.
	bool sym() const override;
	// Releases the built rows; both counts become 0.
	void rem() override;
	// Refused: "An inversion of 1 matrix was attempted".
	[[noreturn]] cMatrix* inv() const override;
	// rows values equal to cols x scale (cols when scale is NaN); total
	// receives rows x cols.
	cVector sumR(double* total = nullptr, double scale = KALDEN_NAN) const override;
	// cols values equal to rows x scale (rows when scale is NaN); total
	// receives rows x cols.
	cVector sumC(double* total = nullptr, double scale = KALDEN_NAN) const override;
	// The rows x rows square of "1 " cells (exportValMat); prec is not used.
	void file(const char* name, unsigned prec = 0) const override;
	void file(const char* name, const std::vector<std::string>* header, unsigned prec) const override;
	// Refused: halts.
	[[noreturn]] void file(const char* name, const std::vector<std::string>* header,
		const std::vector<std::string>* rowNames, unsigned prec) const override;
	// New heap cSymMatrix of order rows, every element 1 - x (1 + x, x).
	cMatrix* operator-(double x) const override;
	cMatrix* operator+(double x) const override;
	cMatrix* operator*(double x) const override;
	// rows values, each the sum of v; v must have cols elements.
	cVector operator*(const cVector& v) const override;
	[[noreturn]] cMatrix& addDiag(double x) override;
	[[noreturn]] void setR(const char* name) override;
	// rows.
	double tr() const override;
	// rows ones.
	cVector diag() const override;
	// New heap all-ones matrix of the same counts.
	cMatrix* clone() const override;
	// Square only: new heap cSymMatrix of order n, every element 1/sqrt(n).
	cMatrix* sqrt() const override;
	// 1.
	double mean() const override;
	// Square only: n, 0, .., 0 (descending). vectors becomes the n x n
	// orthonormal eigenvector matrix, one eigenvector per column: column 0
	// is 1/sqrt(n) everywhere, column k > 0 the k-th Helmert contrast
	// (1, .., 1, -k, 0, .., 0) / sqrt(k (k + 1)).
	cVector eigen(cStdMatrix& vectors) const override;
	cVector eigen() const override;
	// New heap square all-ones matrix whose order is the number of i < rows
	// with mask[i] equal to (char)mode.
	cMatrix* subset(const char* mask, unsigned mode) const override;
	// Builds (first call) and returns the dense rows x cols ones.
	virtual double** get();
};

} // namespace TORVEL

#endif
