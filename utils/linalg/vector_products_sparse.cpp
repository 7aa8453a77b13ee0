// The dense vector's products with the sparse matrix.
#include <cstdlib>
#include <cstring>

#include "utils/linalg/matrices/sparse.h"
#include "utils/sort.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

cVector cVector::operator*(const cSpsMatrix& P) const
{
	_checkSize("operator*", "Vector-matrix multiplication", P.row());
	double* Ra_out = sseVpP(Ra_data, N_size, P.getValues(), P.col(), P.getRowEnds(), P.getColIdxs());
	return cVector(Ra_out, P.col(), 0);
}

cVector& cVector::operator*=(const cSpsMatrix& P)
{
	_checkSize("operator*=", "Vector-matrix multiplication", P.row());
	_checkSize("operator*=", "Vector-matrix multiplication", P.col());
	// Every element of x'P reads the whole of x: the product goes to a
	// scratch vector first, then over x.
	double* Ra_out = sseVpP(Ra_data, N_size, P.getValues(), P.col(), P.getRowEnds(), P.getColIdxs());
	if (N_size) memcpy(Ra_data, Ra_out, (size_t)N_size * sizeof(double));
	free(Ra_out);
	return *this;
}

} // namespace TORVEL
