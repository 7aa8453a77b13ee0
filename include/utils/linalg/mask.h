// The selection vector: a cVector whose elements are either 0 (not
// selected) or a value with all 64 bits set (selected, a NaN bit pattern),
// so that the masked kernels can combine it bit-wise with data
// (sseVVsel, utils/linalg/matrix_kernels.h). A selected element must have every bit
// set, not merely be non-zero.
#ifndef __KALDEN_UTILS_MASK_H__
#define __KALDEN_UTILS_MASK_H__

#include "utils/linalg/vector.h"

namespace TORVEL {

class cSymMatrix;
class cIdtMatrix;

class cMask : public cVector {
public:
	// Empty.
	cMask() {}
	// n elements, all selected with on set, else none.
	cMask(unsigned n, char on);
	// src's elements, each repeated rep times in a row; any non-zero element
	// (NaN included) becomes selected with all bits set.
	cMask(const cMask& src, unsigned rep);
	cMask(const cMask& src) = default;
	cMask(cMask&& src) = default;

	// Without a buffer, allocates n elements; then every element (of the
	// current size when a buffer was already there) is set to selected (on)
	// or not.
	void init(unsigned n, char on);
	// Writes one "%g\t" cell per element, 1 for selected and 0 for not, to
	// "<--out>.<name>"; no line end and no notice.
	void file(const char* name) const;
	// Sum over the selected i of x_i y_i (x_i squared without y). With a
	// mask of size a and x of size b: a = b masks element-wise; otherwise b
	// must be a multiple of a and each selection covers its group of b / a
	// consecutive elements. y, when given, has size b. Anything else stops
	// the run with SYST_INVL_SAMEORMULTSZ.
	double vv(const cVector& x, const cVector& y) const;
	double vv(const cVector& x) const;

	// Quadratic forms restricted to the selected indices (utils/linalg/qf.cpp):
	// sum over selected i, j of x_i S_ij x_j (y_j), and sum over selected i
	// of x_i^2 (x_i y_i). The matrix must be square and the mask, x, y and
	// the matrix's order of one size; otherwise the run stops with "ERR".
	double qf(const cVector& x, const cSymMatrix& S) const;
	double qf(const cVector& x, const cSymMatrix& S, const cVector& y) const;
	double qf(const cVector& x, const cIdtMatrix& I) const;
	double qf(const cVector& x, const cIdtMatrix& I, const cVector& y) const;
};

} // namespace TORVEL

#endif
