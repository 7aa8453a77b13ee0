// Products of cVector with the dense and diagonal matrices.
#include "utils/linalg/vector.h"

#include <climits>
#include <cstdlib>

#include "utils/linalg/matrices/diag.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrix_kernels.h"
#include "utils/linalg/vector_kernels.h"
#include "core/memmgr.h"

namespace TORVEL {

static const char* const S_vprodSrc = "utils/linalg/vector_products";

// The only row of a one-row kernel result, adopted by a vector; the row
// array is released.
static cVector _adoptRow(double** Ra_res, unsigned n)
{
	double* Ra_row = Ra_res[0];
	delete[] Ra_res;
	return cVector(Ra_row, n, 0);
}

cVector cVector::operator*(const cStdMatrix& M) const
{
	// The vector is a one-row matrix over its own buffer; the kernel checks
	// the size against M's rows.
	const double* Ra_one[1] = { Ra_data };
	double** Ra_res = sseMpM(Ra_one, 1, N_size, M.get(), M.row(), M.col());
	return _adoptRow(Ra_res, M.col());
}

cVector cVector::Mt(const cStdMatrix& M) const
{
	_checkSize("Mt", "Vector-matrix multiplication", M.col());
	const double* Ra_one[1] = { Ra_data };
	double** Ra_res = sseMpMt(Ra_one, 1, N_size, M.get(), M.row(), M.col());
	return _adoptRow(Ra_res, M.row());
}

cVector cVector::operator*(const cDiagMatrix& D) const
{
	_checkSize("operator*", "Vector-matrix multiplication", D.row());
	double* Ra_out = _sseVector(N_size);
	sseVpV(Ra_data, D.values(), Ra_out, N_size);
	return cVector(Ra_out, N_size, 0);
}

cStdMatrix cVector::tV(const cVector& y, double f) const
{
	double** Ra_res = sseVtV(Ra_data, N_size, y.Ra_data, y.N_size, f);
	return cStdMatrix(N_size, y.N_size, Ra_res, MATDEALLOC_OWN);
}

cStdMatrix cVector::toMt() const
{
	double** Ra_res;
	if (Ra_data) {
		const double* Ra_one[1] = { Ra_data };
		Ra_res = _sseMatrix(1, N_size, Ra_one);
	} else
		Ra_res = _sseEmptyMatrix(1, N_size);
	return cStdMatrix(1, N_size, Ra_res, MATDEALLOC_OWN);
}

cStdMatrix cVector::colP(const cStdMatrix& M) const
{
	// Element i scales row i, so the size is checked against the row count.
	_checkSize("colP", "Vector-matrix column-wise product", M.row());
	unsigned r = M.row(), c = M.col();
	double** Ra_m = M.get();
	double** Ra_res = _sseMatrix(r, c);
	for (size_t i = 0; i < r; i++)
		sseVpC(Ra_m[i], Ra_data[i], Ra_res[i], c);
	return cStdMatrix(r, c, Ra_res, MATDEALLOC_OWN);
}

cStdMatrix cVector::krnkV(const cStdMatrix& M) const
{
	unsigned r = M.row(), c = M.col();
	size_t N_rows = (size_t)N_size * (size_t)r;
	if (N_rows > (size_t)UINT_MAX)
		__halt_format("krnkV", FAIL_MEMALLOC, INT_MAX, S_vprodSrc, __LINE__);
	double** Ra_m = M.get();
	double** Ra_res = _sseMatrix((unsigned)N_rows, c);
	for (size_t i = 0, k = 0; i < N_size; i++)
		for (size_t j = 0; j < r; j++, k++)
			sseVpC(Ra_m[j], Ra_data[i], Ra_res[k], c);
	return cStdMatrix((unsigned)N_rows, c, Ra_res, MATDEALLOC_OWN);
}

cVector& cVector::operator*=(const cDiagMatrix& D)
{
	_checkSize("operator*=", "Vector-matrix multiplication", D.row());
	sseVpV(Ra_data, D.values(), Ra_data, N_size);
	return *this;
}

} // namespace TORVEL
