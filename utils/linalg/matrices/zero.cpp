/*
 * Models a square all-zero matrix whose rows are not allocated until get() is called, so most
 * queries answer from the order alone: sums, trace and mean are 0, and results are zero vectors or
 * new zero matrices of the same order. Adding or subtracting a scalar instead yields a symmetric
 * matrix filled with that constant. Rows created by get() belong to the object and are freed by
 * _releaseRows.
 */
#include "utils/linalg/matrices/zero.h"

#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrix_export.h"
#include "utils/linalg/matrix_util.h"
#include "core/memmgr.h"
#include "utils/linalg/special_vectors.h"

namespace TORVEL {

// New heap symmetric matrix of order n, every element x (NaN included).
static cSymMatrix* _constSym(double x, unsigned n)
{
	double** Ra_rows = _sseSymMat(n);
	sseSinit(Ra_rows, n, x);
	return new cSymMatrix(Ra_rows, n, 0);
}

void cZroMatrix::_releaseRows()
{
	// The row count passed must match the N_row by N_row block that get() allocated.
	deallocMatrix(Ra_data, N_row, (void*)1);
	Ra_data = nullptr;
}

cZroMatrix::cZroMatrix() : cZroMatrix(0u)
{
}

cZroMatrix::cZroMatrix(unsigned n)
{
	N_mType = MATTYPE_ZRO;
	// The final argument lets the data pointer stay null; rows exist only after get().
	__init(nullptr, n, n, 1);
}

cZroMatrix::cZroMatrix(cZroMatrix&& other) : cZroMatrix(other.N_row)
{
}

cZroMatrix::cZroMatrix(const cZroMatrix& other) : cZroMatrix(other.N_row)
{
}

cZroMatrix& cZroMatrix::operator=(const cZroMatrix& other)
{
	if (&other != this) _init(other.N_row);
	return *this;
}

cZroMatrix::~cZroMatrix()
{
	rem();
}

void cZroMatrix::_init(unsigned n)
{
	// Rows are released first, while N_row still describes the block that get() allocated.
	_releaseRows();
	__init(nullptr, n, n, 1);
}

double cZroMatrix::sum() const
{
	return 0.0;
}

bool cZroMatrix::sym() const
{
	return true;
}

void cZroMatrix::rem()
{
	_releaseRows();
	N_row = N_col = 0;
}

cMatrix* cZroMatrix::inv() const
{
	__halt("inv", "An inversion of null matrix was attempted");
}

cVector cZroMatrix::sumR(double* total, double) const
{
	if (total) *total = 0.0;
	return cVector(N_row);
}

cVector cZroMatrix::sumC(double* total, double scale) const
{
	return sumR(total, scale);
}

void cZroMatrix::file(const char* name, unsigned) const
{
	exportValMat(0.0, name, N_row, nullptr);
}

void cZroMatrix::file(const char* name, const std::vector<std::string>* header, unsigned) const
{
	exportValMat(0.0, name, N_row, header);
}

void cZroMatrix::file(const char*, const std::vector<std::string>*, const std::vector<std::string>*,
	unsigned) const
{
	__halt("file", "This should not be called");
}

cMatrix* cZroMatrix::operator-(double x) const
{
	// Every element of 0 - x is -x, so x = 2 gives a matrix filled with -2.
	return _constSym(-x, N_row);
}

cMatrix* cZroMatrix::operator+(double x) const
{
	return _constSym(x, N_row);
}

cMatrix* cZroMatrix::operator*(double) const
{
	return new cZroMatrix(N_row);
}

cVector cZroMatrix::operator*(const cVector& v) const
{
	if (v.size() != N_row) raise(MATERR_DIM);
	return cVector(N_row);
}

cMatrix& cZroMatrix::addDiag(double)
{
	__halt("addDiag", "This function is still not supported!");
}

void cZroMatrix::setR(const char*)
{
	__halt("setR", "R functionality required");
}

double cZroMatrix::tr() const
{
	return 0.0;
}

cVector cZroMatrix::diag() const
{
	return cValVector(N_row, 0.0).toVector();
}

cMatrix* cZroMatrix::clone() const
{
	return new cZroMatrix(N_row);
}

cMatrix* cZroMatrix::sqrt() const
{
	return new cZroMatrix(N_row);
}

double cZroMatrix::mean() const
{
	return 0.0;
}

cVector cZroMatrix::eigen(cStdMatrix& vectors) const
{
	// The diagonal is set to 1 to give identity eigenvector columns, paired with the all-zero
	// eigenvalues from eigen().
	vectors.init(N_row, N_row, nullptr);
	double** Ra_v = vectors.get();
	for (size_t i = 0; i < N_row; i++) Ra_v[i][i] = 1.0;
	return eigen();
}

cVector cZroMatrix::eigen() const
{
	return cVector(N_row);
}

cMatrix* cZroMatrix::subset(const char* mask, unsigned mode) const
{
	unsigned N_keep = 0;
	// Counts entries equal to mode, so mask must hold at least N_row chars; mask {1,0,1} with mode
	// 1 keeps 2, giving a 2 by 2 zero matrix.
	for (size_t i = 0; i < N_row; i++)
		if (mask[i] == (char)mode) N_keep++;
	return new cZroMatrix(N_keep);
}

double** cZroMatrix::get()
{
	// Allocated on the first call and reused afterwards until released.
	if (Ra_data == nullptr) Ra_data = _sseEmptyMatrix(N_row, N_row);
	return Ra_data;
}

} // namespace TORVEL
