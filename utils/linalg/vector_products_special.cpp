// The dense vector's products with the identity matrix.
#include "utils/linalg/matrices/idt.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

cVector cVector::operator*(const cIdtMatrix&) const
{
	return clone();
}

cVector& cVector::operator*=(const cIdtMatrix& I)
{
	_checkSize("operator*=", "Vector-matrix multiplication", I.row());
	return *this;
}

} // namespace TORVEL
