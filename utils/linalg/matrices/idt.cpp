#include "utils/linalg/matrices/idt.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "utils/linalg/matrices/diag.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrices/zero.h"
#include "utils/linalg/matrix_export.h"
#include "core/memmgr.h"
#include "utils/linalg/special_vectors.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

// New heap symmetric matrix of order n: off off the diagonal, on on it.
static cSymMatrix* _constSym(double off, double on, unsigned n)
{
	// Row i of the lower triangle gets i entries of off and then on at the diagonal; e.g. I+2 of
	// order 3 has 3 on the diagonal and 2 elsewhere.
	double** Ra_rows = _sseSymMat(n);
	for (size_t i = 0; i < n; i++) {
		sseVinit(Ra_rows[i], (unsigned)i, off);
		Ra_rows[i][i] = on;
	}
	return new cSymMatrix(Ra_rows, n, 0);
}

void cIdtMatrix::_releaseRows()
{
	// Frees any rows built by get(); the count passed is N_row, so this runs before N_row is
	// changed.
	deallocMatrix(Ra_data, N_row, (void*)1);
	Ra_data = nullptr;
}

cIdtMatrix::cIdtMatrix(unsigned n)
{
	N_mType = MATTYPE_IDT;
	// Null data means no rows exist until get() is called.
	__init(nullptr, n, n, 1);
}

// Only the order is taken over; other keeps any rows it has built.
cIdtMatrix::cIdtMatrix(cIdtMatrix&& other) : cIdtMatrix(other.N_row)
{
}

cIdtMatrix::cIdtMatrix(const cIdtMatrix& other) : cIdtMatrix(other.N_row)
{
}

cIdtMatrix::~cIdtMatrix()
{
	rem();
}

void cIdtMatrix::_init(unsigned n)
{
	_releaseRows();
	__init(nullptr, n, n, 1);
}

cIdtMatrix& cIdtMatrix::operator=(const cIdtMatrix& other)
{
	if (&other != this) _init(other.N_row);
	return *this;
}

cIdtMatrix& cIdtMatrix::operator=(cIdtMatrix&& other)
{
	if (&other != this) _init(other.N_row);
	return *this;
}

double cIdtMatrix::sum() const
{
	return (double)N_row;
}

bool cIdtMatrix::sym() const
{
	return true;
}

void cIdtMatrix::rem()
{
	_releaseRows();
	N_row = N_col = 0;
}

cMatrix* cIdtMatrix::inv() const
{
	return new cIdtMatrix(N_row);
}

cVector cIdtMatrix::sumR(double* total, double scale) const
{
	if (total) *total = (double)N_row;
	// Each row sums to 1, or to scale when a non-NaN scale is given.
	return cVector(std::isnan(scale) ? 1.0 : scale, N_row);
}

cVector cIdtMatrix::sumC(double* total, double scale) const
{
	return sumR(total, scale);
}

void cIdtMatrix::file(const char* name, unsigned) const
{
	exportIdtMat(name, N_row, nullptr, nullptr);
}

void cIdtMatrix::file(const char* name, const std::vector<std::string>* header, unsigned) const
{
	exportIdtMat(name, N_row, header, nullptr);
}

void cIdtMatrix::file(const char* name, const std::vector<std::string>* header,
	const std::vector<std::string>* rowNames, unsigned) const
{
	exportIdtMat(name, N_row, header, rowNames);
}

cMatrix* cIdtMatrix::operator-(double x) const
{
	return _constSym(-x, 1.0 - x, N_row);
}

cMatrix* cIdtMatrix::operator+(double x) const
{
	return _constSym(x, 1.0 + x, N_row);
}

cMatrix* cIdtMatrix::operator*(double x) const
{
	return new cDiagMatrix(x, N_row);
}

cVector cIdtMatrix::operator*(const cVector& v) const
{
	if (v.size() != N_row) raise(MATERR_DIM);
	return v.clone();
}

cMatrix& cIdtMatrix::addDiag(double)
{
	__halt("addDiag", "This function is still not supported!");
}

void cIdtMatrix::setR(const char*)
{
	__halt("setR", "R functionality required");
}

double cIdtMatrix::tr() const
{
	return (double)N_row;
}

cVector cIdtMatrix::diag() const
{
	return cUnitVector(N_row).toVector();
}

cMatrix* cIdtMatrix::clone() const
{
	return new cIdtMatrix(N_row);
}

cMatrix* cIdtMatrix::sqrt() const
{
	return new cIdtMatrix(N_row);
}

double cIdtMatrix::mean() const
{
	// n ones spread over n squared entries give 1/n; an empty matrix returns KALDEN_NAN.
	return N_row ? 1.0 / (double)N_row : KALDEN_NAN;
}

cVector cIdtMatrix::eigen(cStdMatrix& vectors) const
{
	// The eigenvectors are the unit vectors, so only the diagonal ones are written into vectors.
	vectors.init(N_row, N_row, nullptr);
	double** Ra_v = vectors.get();
	for (size_t i = 0; i < N_row; i++) Ra_v[i][i] = 1.0;
	return eigen();
}

cVector cIdtMatrix::eigen() const
{
	return cVector(1.0, N_row);
}

cMatrix* cIdtMatrix::subset(const char* mask, unsigned mode) const
{
	unsigned N_keep = 0;
	for (size_t i = 0; i < N_row; i++)
		if (mask[i] == (char)mode) N_keep++;
	return new cIdtMatrix(N_keep);
}

double** cIdtMatrix::get()
{
	// Rows are built on the first call and cached; later calls return the same storage until
	// _releaseRows frees it.
	if (Ra_data == nullptr) {
		double** Ra_rows = _sseEmptyMatrix(N_row, N_row);
		for (size_t i = 0; i < N_row; i++) Ra_rows[i][i] = 1.0;
		Ra_data = Ra_rows;
	}
	return Ra_data;
}

double cIdtMatrix::normF(const cStdMatrix& B) const
{
	if (!B.sqr() || B.row() != N_row) raise(MATERR_DIM);
	const double* const* Ra_b = B.get();
	double R_sum = 0.0;
	for (size_t i = 0; i < N_row; i++)
		for (size_t j = 0; j < N_row; j++) {
			// Sum of squared differences from I: diagonal entries are compared to 1 and the others
			// to 0, with no square root taken.
			double R_d = Ra_b[i][j] - (i == j ? 1.0 : 0.0);
			R_sum += R_d * R_d;
		}
	return R_sum;
}

double cIdtMatrix::normF(const cSymMatrix& S) const
{
	if (S.size() != N_row) raise(MATERR_DIM);
	const double* const* Ra_s = S.get();
	double R_sum = 0.0;
	for (size_t i = 0; i < N_row; i++) {
		double R_off = 0.0;
		// Only the lower triangle is stored, so each off-diagonal square counts twice; e.g.
		// diagonal 1,1 with off-diagonal 2 gives 0 + 2*4 = 8.
		for (size_t j = 0; j < i; j++) R_off += Ra_s[i][j] * Ra_s[i][j];
		double R_d = Ra_s[i][i] - 1.0;
		R_sum += R_d * R_d + 2.0 * R_off;
	}
	return R_sum;
}

cStdMatrix* cIdtMatrix::mt(const cStdMatrix& B) const
{
	if (B.row() != N_row) raise(MATERR_DIM);
	// The result is a fresh copy of B's rows.
	return new cStdMatrix(B.row(), B.col(), _sseMatrix(B.row(), B.col(), B.get()), MATDEALLOC_OWN);
}

cSymMatrix cIdtMatrix::operator-(const cSymMatrix& S) const
{
	if (S.size() != N_row) raise(MATERR_DIM);
	const double* const* Ra_s = S.get();
	double** Ra_rows = _sseSymMat(N_row);
	for (size_t i = 0; i < N_row; i++) {
		for (size_t j = 0; j < i; j++) Ra_rows[i][j] = -Ra_s[i][j];
		Ra_rows[i][i] = 1.0 - Ra_s[i][i];
	}
	return cSymMatrix(Ra_rows, N_row, 0);
}

cZroMatrix cIdtMatrix::operator-(const cIdtMatrix& J) const
{
	if (J.N_row != N_row) raise(MATERR_DIM);
	return cZroMatrix(N_row);
}

cMatrix* cIdtMatrix::operator*(const cSymMatrix& S) const
{
	if (S.size() != N_row) raise(MATERR_DIM);
	return S.clone();
}

cDiagMatrix cIdtMatrix::krnk(const cDiagMatrix& D) const
{
	size_t N_total = (size_t)N_row * D.size();
	if (N_total > UINT_MAX) raise(MATERR_DIM);
	// An empty product returns an empty diagonal matrix.
	if (N_total == 0) return cDiagMatrix(0.0, 0);
	return cDiagMatrix((unsigned)N_total, sseVrep(D.values(), D.size(), N_row), 0);
}

cStdMatrix cIdtMatrix::rmerge(const cStdMatrix& B) const
{
	if (B.row() != N_row) raise(MATERR_DIM);
	size_t N_cols = (size_t)N_row + B.col();
	if (N_cols > UINT_MAX) raise(MATERR_DIM);
	const double* const* Ra_b = B.get();
	double** Ra_rows = _sseEmptyMatrix(N_row, (unsigned)N_cols);
	for (size_t i = 0; i < N_row; i++) {
		Ra_rows[i][i] = 1.0;
		for (size_t j = 0; j < B.col(); j++) Ra_rows[i][N_row + j] = Ra_b[i][j];
	}
	return cStdMatrix(N_row, (unsigned)N_cols, Ra_rows, MATDEALLOC_OWN);
}

cStdMatrix cIdtMatrix::bmerge(const cStdMatrix& B) const
{
	if (B.col() != N_row) raise(MATERR_DIM);
	size_t N_rows = (size_t)N_row + B.row();
	if (N_rows > UINT_MAX) raise(MATERR_DIM);
	const double* const* Ra_b = B.get();
	double** Ra_rows = _sseEmptyMatrix((unsigned)N_rows, N_row);
	for (size_t i = 0; i < N_row; i++) Ra_rows[i][i] = 1.0;
	for (size_t i = 0; i < B.row(); i++)
		for (size_t j = 0; j < N_row; j++) Ra_rows[N_row + i][j] = Ra_b[i][j];
	return cStdMatrix((unsigned)N_rows, N_row, Ra_rows, MATDEALLOC_OWN);
}

void cIdtMatrix::sub(cSymMatrix&) const
{
}

} // namespace TORVEL
