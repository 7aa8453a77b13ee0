/*
 * Represents a matrix whose every element is 1 without storing it. Sums, trace, mean, eigenvalues
 * and products with vectors come from formulas on N_row and N_col alone. Scalar arithmetic and the
 * square root return heap symmetric matrices of order N_row, filled with one constant by
 * _constSym. Rows are built only when get() is called, cached in Ra_data, and freed by
 * _releaseRows on re-initialisation, rem() or destruction, so copies and moves carry just the
 * dimensions.
 */
#include "utils/linalg/matrices/one.h"

#include <cmath>

#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrix_export.h"
#include "utils/linalg/matrix_util.h"
#include "core/memmgr.h"
#include "utils/linalg/special_vectors.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

// New heap symmetric matrix of order n, every element x (NaN included).
static cSymMatrix* _constSym(double x, unsigned n)
{
	double** Ra_rows = _sseSymMat(n);
	sseSinit(Ra_rows, n, x);
	return new cSymMatrix(Ra_rows, n, 0);
}

void cOneMatrix::_releaseRows()
{
	// Frees the rows get() may have cached; N_row must still be the count they were built with,
	// which is why rem() clears the dimensions only afterwards.
	deallocMatrix(Ra_data, N_row, (void*)1);
	Ra_data = nullptr;
}

cOneMatrix::cOneMatrix() : cOneMatrix(0, 0)
{
}

cOneMatrix::cOneMatrix(unsigned rows, unsigned cols)
{
	N_mType = MATTYPE_ONE;
	__init(nullptr, rows, cols, 1);
}

cOneMatrix::cOneMatrix(cOneMatrix&& other) : cOneMatrix(other.N_row, other.N_col)
{
}

cOneMatrix::cOneMatrix(const cOneMatrix& other) : cOneMatrix(other.N_row, other.N_col)
{
}

cOneMatrix& cOneMatrix::operator=(const cOneMatrix& other)
{
	if (&other != this) _init(other.N_row, other.N_col);
	return *this;
}

cOneMatrix::~cOneMatrix()
{
	rem();
}

void cOneMatrix::_init(unsigned rows, unsigned cols)
{
	_releaseRows();
	__init(nullptr, rows, cols, 1);
}

double cOneMatrix::sum() const
{
	return (double)N_row * (double)N_col;
}

bool cOneMatrix::sym() const
{
	return N_row == N_col;
}

void cOneMatrix::rem()
{
	_releaseRows();
	N_row = N_col = 0;
}

cMatrix* cOneMatrix::inv() const
{
	__halt("inv", "An inversion of 1 matrix was attempted");
}

cVector cOneMatrix::sumR(double* total, double scale) const
{
	if (total) *total = sum();
	// Each row of ones sums to N_col; a NaN scale means no scaling, while total always gets the
	// unscaled count N_row * N_col.
	return cVector(std::isnan(scale) ? (double)N_col : (double)N_col * scale, N_row);
}

cVector cOneMatrix::sumC(double* total, double scale) const
{
	if (total) *total = sum();
	return cVector(std::isnan(scale) ? (double)N_row : (double)N_row * scale, N_col);
}

void cOneMatrix::file(const char* name, unsigned) const
{
	exportValMat(1.0, name, N_row, nullptr);
}

void cOneMatrix::file(const char* name, const std::vector<std::string>* header, unsigned) const
{
	exportValMat(1.0, name, N_row, header);
}

void cOneMatrix::file(const char*, const std::vector<std::string>*, const std::vector<std::string>*,
	unsigned) const
{
	__halt("file", "This should not be called");
}

cMatrix* cOneMatrix::operator-(double x) const
{
	return _constSym(1.0 - x, N_row);
}

cMatrix* cOneMatrix::operator+(double x) const
{
	return _constSym(1.0 + x, N_row);
}

cMatrix* cOneMatrix::operator*(double x) const
{
	return _constSym(x, N_row);
}

cVector cOneMatrix::operator*(const cVector& v) const
{
	if (v.size() != N_col) raise(MATERR_DIM);
	// Every row dotted with v gives the sum of v, so that sum is repeated N_row times.
	return cVector(v.sum(), N_row);
}

cMatrix& cOneMatrix::addDiag(double)
{
	__halt("addDiag", "This function is still not supported!");
}

void cOneMatrix::setR(const char*)
{
	__halt("setR", "R functionality required");
}

double cOneMatrix::tr() const
{
	return (double)N_row;
}

cVector cOneMatrix::diag() const
{
	return cUnitVector(N_row).toVector();
}

cMatrix* cOneMatrix::clone() const
{
	return new cOneMatrix(N_row, N_col);
}

cMatrix* cOneMatrix::sqrt() const
{
	if (!sqr()) raise(MATERR_DIM);
	// With J the ones matrix of order n, J J = n J, so (J / sqrt(n)) squared is J; for n = 4 each
	// element is 0.5.
	return _constSym(1.0 / std::sqrt((double)N_row), N_row);
}

double cOneMatrix::mean() const
{
	return 1.0;
}

cVector cOneMatrix::eigen(cStdMatrix& vectors) const
{
	cVector X_val = eigen();
	vectors.init(N_row, N_row, nullptr);
	double** Ra_v = vectors.get();
	// Column 0 is the normalised ones vector, the eigenvector for the eigenvalue n.
	if (N_row) {
		double R_first = 1.0 / std::sqrt((double)N_row);
		for (size_t j = 0; j < N_row; j++) Ra_v[j][0] = R_first;
	}
	for (size_t k = 1; k < N_row; k++) {
		// Column k holds c = 1 / sqrt(k(k + 1)) in rows 0..k-1 and -k c in row k, so it sums to
		// zero and k c^2 + k^2 c^2 = 1; for n = 2, column 1 is (0.7071, -0.7071).
		double R_c = 1.0 / std::sqrt((double)k * (double)(k + 1));
		for (size_t j = 0; j < k; j++) Ra_v[j][k] = R_c;
		Ra_v[k][k] = -(double)k * R_c;
	}
	return X_val;
}

cVector cOneMatrix::eigen() const
{
	if (!sqr()) raise(MATERR_DIM);
	cVector X_val(N_row);
	// Only the first entry is set to n, the one non-zero eigenvalue of the ones matrix.
	if (N_row) X_val.get()[0] = (double)N_row;
	return X_val;
}

cMatrix* cOneMatrix::subset(const char* mask, unsigned mode) const
{
	unsigned N_keep = 0;
	// Keeps the positions whose mask byte equals mode; mask must have N_row entries.
	for (size_t i = 0; i < N_row; i++)
		if (mask[i] == (char)mode) N_keep++;
	return new cOneMatrix(N_keep, N_keep);
}

double** cOneMatrix::get()
{
	if (Ra_data == nullptr) {
		double** Ra_rows = _sseMatrix(N_row, N_col, nullptr);
		for (size_t i = 0; i < N_row; i++) sseVinit(Ra_rows[i], N_col, 1.0);
		Ra_data = Ra_rows;
	}
	return Ra_data;
}

} // namespace TORVEL
