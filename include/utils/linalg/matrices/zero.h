// The zero matrix: n x n, every element 0.
//
// It holds no storage: every operation answers from the order n alone. Only
// the non-const get() builds the dense n x n zeros, keeps them in the row
// array and hands the same rows back on every later call; the object then
// owns those rows and releases them with rem() or the destructor.
//
// Copying and moving take the other's order only, never its built rows.
// Heap results are deleted by the caller. A size mismatch raises MATERR_DIM
// ("Incorrect dimension").
#ifndef __KALDEN_UTILS_MATRICES_ZERO_H__
#define __KALDEN_UTILS_MATRICES_ZERO_H__

#include "utils/linalg/matrix.h"

namespace TORVEL {

class cStdMatrix;

class cZroMatrix : public cMatrix {
	void _releaseRows();
public:
	// Order 0.
	cZroMatrix();
	// Order n.
	explicit cZroMatrix(unsigned n);
	// The other's order only.
	cZroMatrix(cZroMatrix&& other);
	cZroMatrix(const cZroMatrix& other);
	cZroMatrix& operator=(const cZroMatrix& other);
	~cZroMatrix() override;
	// Releases the built rows; the order becomes n.
	void _init(unsigned n);

	/* The common interface */

	using cMatrix::get;
	// 0.
	double sum() const override;
	// Always true.
	bool sym() const override;
	// Releases the built rows; the order becomes 0.
	void rem() override;
	// Refused: "An inversion of null matrix was attempted".
	[[noreturn]] cMatrix* inv() const override;
	// n zeros; total receives 0.
	cVector sumR(double* total = nullptr, double scale = KALDEN_NAN) const override;
	cVector sumC(double* total = nullptr, double scale = KALDEN_NAN) const override;
	// The n x n square of "0 " cells (exportValMat); prec is not used.
	void file(const char* name, unsigned prec = 0) const override;
	void file(const char* name, const std::vector<std::string>* header, unsigned prec) const override;
	// Refused: halts.
	[[noreturn]] void file(const char* name, const std::vector<std::string>* header,
		const std::vector<std::string>* rowNames, unsigned prec) const override;
	// New heap cSymMatrix of order n, every element -x (x).
	cMatrix* operator-(double x) const override;
	cMatrix* operator+(double x) const override;
	// New heap zero matrix of order n.
	cMatrix* operator*(double x) const override;
	// n zeros; v must have n elements.
	cVector operator*(const cVector& v) const override;
	[[noreturn]] cMatrix& addDiag(double x) override;
	[[noreturn]] void setR(const char* name) override;
	// 0.
	double tr() const override;
	// n zeros.
	cVector diag() const override;
	// New heap zero matrix of order n.
	cMatrix* clone() const override;
	cMatrix* sqrt() const override;
	// 0.
	double mean() const override;
	// vectors becomes the n x n identity; n zeros.
	cVector eigen(cStdMatrix& vectors) const override;
	cVector eigen() const override;
	// New heap zero matrix whose order is the number of i < n with mask[i]
	// equal to (char)mode.
	cMatrix* subset(const char* mask, unsigned mode) const override;
	// Builds (first call) and returns the dense n x n zeros.
	virtual double** get();
};

} // namespace TORVEL

#endif
