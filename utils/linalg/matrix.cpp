/*
 * Base matrix type holding the row pointer, dimensions and type tag that derived matrices set
 * through __init, and turning error codes into halts.
 */
#include "utils/linalg/matrix.h"

#include <cstdarg>
#include <cstdio>

namespace TORVEL {

cMatrix::cMatrix() : N_mType(MATTYPE_STD), Ra_data(nullptr), N_row(0), N_col(0)
{
}

cMatrix::~cMatrix()
{
}

double** cMatrix::get() const
{
	return Ra_data;
}

void cMatrix::raise(xMatErr kind)
{
	switch (kind) {
	case MATERR_DIM:
		__halt("raise", "Incorrect dimension");
	case MATERR_TYPE:
		__halt("raise", "Incorrect matrix type");
	default:
		__halt("raise", "Invalid error code");
	}
}

void cMatrix::__init(double** data, unsigned rows, unsigned cols, char allowNull)
{
	if (data == nullptr && !allowNull)
		__halt_format("__init", SYST_NULL_DATA, "Matrix data");
	Ra_data = data;
	N_row = rows;
	N_col = cols;
}

void cMatrix::fmtfile(const char* fmt, ...) const
{
	va_list a, b;
	va_start(a, fmt);
	// A second list is copied because the sizing call consumes the first; "m%d.txt" with 3
	// measures 6, then 6 characters plus the terminator are written.
	va_copy(b, a);
	int N_len = vsnprintf(nullptr, 0, fmt, a);
	va_end(a);
	std::string S_name(N_len > 0 ? (size_t)N_len : 0, '\0');
	if (N_len > 0)
		vsnprintf(&S_name[0], (size_t)N_len + 1, fmt, b);
	va_end(b);
	file(S_name.c_str(), 0);
}

} // namespace TORVEL
