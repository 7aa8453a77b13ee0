/*
 * Holds a selection mask as a double array where each entry is either all bits set (selected) or
 * zero, and uses it through sseVVsel to pick which terms enter a dot product or a sum. A mask can
 * be widened by repeating each entry rep times. That lets a short mask select whole blocks of a
 * longer vector whose size is a multiple of it, and vv builds such a widened copy when the sizes
 * differ.
 */
#include "utils/linalg/mask.h"

#include <cstdint>
#include <cstring>

#include "core/exporter.h"
#include "utils/linalg/matrix_kernels.h"
#include "core/memmgr.h"

namespace TORVEL {

namespace {

// The selected value: every bit set.
double _on()
{
	uint64_t N_bits = ~(uint64_t)0;
	double R_ret;
	memcpy(&R_ret, &N_bits, sizeof(R_ret));
	return R_ret;
}

void _fill(double* Ra_data, unsigned n, char on)
{
	if (n) memset(Ra_data, on ? 0xff : 0x00, (size_t)n * sizeof(double));
}

} // namespace

cMask::cMask(unsigned n, char on)
{
	init(n, on);
}

cMask::cMask(const cMask& src, unsigned rep)
{
	// The total is formed in size_t so an overflowing size times rep is caught before narrowing;
	// e.g. a 3-entry mask with rep 2 gives 6 entries.
	size_t N_total = (size_t)src.N_size * rep;
	if (N_total > (size_t)UINT32_MAX)
		__halt_format("cMask", FAIL_MEMALLOC, INT32_MAX, "utils/linalg/mask", __LINE__);
	N_size = (unsigned)N_total;
	Ra_data = _sseVector(N_size);
	const double R_on = _on();
	for (size_t i = 0, k = 0; i < src.N_size; i++) {
		double v = src.Ra_data[i] != 0.0 ? R_on : 0.0;
		for (size_t r = 0; r < rep; r++)
			Ra_data[k++] = v;
	}
}

void cMask::init(unsigned n, char on)
{
	// Storage is allocated only when the mask is empty; an existing buffer keeps its size, and n
	// is then ignored.
	if (Ra_data == nullptr) {
		Ra_data = _sseVector(n);
		N_size = n;
		B_dontFree = 0;
	}
	_fill(Ra_data, N_size, on);
}

void cMask::file(const char* name) const
{
	cExporter* Cp_exp = cExporter::summon(name, 0, 0);
	for (size_t i = 0; i < N_size; i++)
		Cp_exp->put(Ra_data[i] != 0.0 ? "1\t" : "0\t");
	delete Cp_exp;
}

double cMask::vv(const cVector& x, const cVector& y) const
{
	unsigned a = N_size, b = x.size();
	// Sizes must match, or the vector size must be a whole multiple of a nonzero mask size; e.g.
	// mask 3 with vectors of 12 widens each entry 4 times.
	bool B_ok = y.size() == b && (a == b || (a != 0 && b % a == 0));
	if (!B_ok)
		__halt_format("vv", SYST_INVL_SAMEORMULTSZ, "Source mask size", (int)a, "target vector", (int)b);
	if (a == b) return sseVVsel(Ra_data, x.get(), b, y.get());
	cMask X_wide(*this, b / a);
	return sseVVsel(X_wide.get(), x.get(), b, y.get());
}

double cMask::vv(const cVector& x) const
{
	unsigned a = N_size, b = x.size();
	if (a != b && (a == 0 || b % a != 0))
		__halt_format("vv", SYST_INVL_SAMEORMULTSZ, "Source mask size", (int)a, "target vector", (int)b);
	if (a == b) return sseVVsel(Ra_data, x.get(), b);
	cMask X_wide(*this, b / a);
	return sseVVsel(X_wide.get(), x.get(), b);
}

} // namespace TORVEL
