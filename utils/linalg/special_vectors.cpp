/*
 * Provides two vector kinds that stand for a whole vector without storing it: cValVector holds one
 * value R_val repeated N_size times, and cUnitVector holds only N_size, every element being 1.
 * Their sums, scalar arithmetic and products with identity, diagonal, standard and symmetric
 * matrices are worked out from that value and the size. They return new special vectors while the
 * result stays constant, and dense cVector or matrix results otherwise. cValVector builds a real
 * buffer only when get() is called and keeps it in step with later value changes. Every in-place
 * mutator of these two halts. cSpsVector keeps N_count values in Ra_data next to their positions
 * in Na_idx, and may or may not own that index array.
 */
#include "utils/linalg/special_vectors.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "utils/linalg/matrices/diag.h"
#include "utils/linalg/matrices/idt.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrix_util.h"
#include "core/memmgr.h"
#include "utils/linalg/vector_export.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

static const char* const S_refused = "This command cannot be done!";

// Halts unless start .. start + len - 1 lies inside a vector of n elements.
static void _checkRange(unsigned n, unsigned start, unsigned len)
{
	// The end is computed in size_t so start + len cannot wrap. For n = 10, start = 8, len = 3 it
	// gives 11 > 10 and halts. Any start >= n halts even when len is 0, so a vector of size 0 can
	// never be subset.
	size_t N_end = (size_t)start + len;
	if (start >= n || N_end > n)
		__halt_format("subset", SYST_INVL_DIM_MSG, "vector subsetting", (int)n, (int)N_end);
}

// n x n symmetric matrix with every element x (NaN included).
static cSymMatrix _constSym(double x, unsigned n)
{
	double** Ra_rows = _sseSymMat(n);
	sseSinit(Ra_rows, n, x);
	return cSymMatrix(Ra_rows, n, 0);
}

// n x m matrix whose every row is row[0 .. m-1].
static cStdMatrix _repeatRow(const double* Ra_row, unsigned n, unsigned m)
{
	// The memcpy is skipped when m is 0. Ra_row is only read, so the caller still frees it, while
	// MATDEALLOC_OWN hands the new rows to the returned matrix.
	double** Ra_rows = _sseMatrix(n, m, nullptr);
	for (size_t i = 0; i < n; i++)
		if (m) memcpy(Ra_rows[i], Ra_row, (size_t)m * sizeof(double));
	return cStdMatrix(n, m, Ra_rows, MATDEALLOC_OWN);
}

/*
 * cValVector
 */

cValVector::cValVector(unsigned n, double v) : R_val(v)
{
	// Only the size and value are set here. get() allocates the buffer when Ra_data is null.
	N_size = n;
}

// Ra_data is not taken from src. The source keeps any buffer it built, and this object builds its
// own on its next get().
cValVector::cValVector(cValVector&& src) : R_val(src.R_val)
{
	B_dontFree = src.B_dontFree;
	N_size = src.N_size;
	src.B_dontFree = 1;
}

cValVector::~cValVector()
{
	// The materialised buffer is always this object's own, whatever the
	// flag says: it is never adopted nor handed over.
	if (Ra_data) free(Ra_data);
	Ra_data = nullptr;
}

void cValVector::_refill()
{
	// With no buffer there is nothing to update, since get() fills a new one from the current
	// R_val.
	if (Ra_data) sseVinit(Ra_data, N_size, R_val);
}

// Only the size and value may change. The last flag is ignored, and any materialised buffer is
// dropped so that the next get() refills it with the new value.
void cValVector::init(unsigned n, double* buf, const double* fill, char random, char)
{
	if (random) __halt("init", "Unit vector can't be initiated with random");
	if (buf) __halt("init", "Unit vector can't be initiated with vector values");
	if (fill == nullptr) __halt_format("init", SYST_NULL_DATA, "Constant vector value");
	if (Ra_data) free(Ra_data);
	Ra_data = nullptr;
	N_size = n;
	R_val = *fill;
}

// The buffer is built once and reused on later calls. It belongs to this object and is freed by
// the destructor or by init.
double* cValVector::get()
{
	if (Ra_data == nullptr) {
		Ra_data = _sseVector(N_size);
		sseVinit(Ra_data, N_size, R_val);
	}
	return Ra_data;
}

cVector cValVector::toVector() const
{
	return cVector(R_val, N_size);
}

// The sum is n·v and the sum of squares n·v². For n = 4 and v = 3 this gives 12, with ss set to
// 36.
double cValVector::sum(double* ss) const
{
	if (ss) *ss = R_val * R_val * (double)N_size;
	return (double)N_size * R_val;
}

double cValVector::sum(const double* w, unsigned m) const
{
	// The weighted sum is v times the sum of w. For v = 2 and w = {1, 2, 3} it gives 2 · 6 = 12.
	_checkSize("sum", "vector-vector sum", m);
	return R_val * sseVsum(w, N_size);
}

double cValVector::sum(const cVector& y) const
{
	return sum(y.get(), y.size());
}

double cValVector::ss() const
{
	return R_val * R_val * (double)N_size;
}

double cValVector::mean() const
{
	return R_val;
}

cValVector& cValVector::inv()
{
	// Only an exact zero halts, and negative values invert normally. The refill keeps a buffer
	// already handed out by get() consistent, so v = 4 becomes 0.25 in both.
	if (R_val == 0.0) __halt("inv", "Can't take inverse to 0 in size [%d] valvector", (int)N_size);
	R_val = 1.0 / R_val;
	_refill();
	return *this;
}

cValVector cValVector::p1p() const
{
	// Gives each element times one minus itself. For v = 0.2 that is 0.8 · 0.2 = 0.16.
	return cValVector(N_size, (1.0 - R_val) * R_val);
}

cValVector cValVector::operator-(double c) const
{
	return cValVector(N_size, R_val - c);
}

cValVector cValVector::operator+(double c) const
{
	return cValVector(N_size, R_val + c);
}

cValVector cValVector::operator*(double c) const
{
	return cValVector(N_size, R_val * c);
}

cValVector cValVector::operator/(double c) const
{
	// A c of 0 is not tested and follows IEEE division, giving an infinite or NaN value.
	return cValVector(N_size, R_val / c);
}

cValVector cValVector::sq() const
{
	return cValVector(N_size, R_val * R_val);
}

cValVector cValVector::sqrt() const
{
	return cValVector(N_size, std::sqrt(R_val));
}

cValVector cValVector::cb() const
{
	return cValVector(N_size, R_val * R_val * R_val);
}

cValVector cValVector::clone() const
{
	return cValVector(N_size, R_val);
}

cValVector cValVector::operator*(const cIdtMatrix&) const
{
	// The identity matrix argument is not read, so its size is not compared.
	return cValVector(N_size, R_val);
}

cValVector cValVector::subset(unsigned start, unsigned len) const
{
	_checkRange(N_size, start, len);
	// Only the length changes once the range is accepted, and the value stays the same.
	return cValVector(len, R_val);
}

cVector cValVector::operator-(const cVector& y) const
{
	_checkSize("operator-", "Vector subtraction", y.size());
	double* Ra_ret = _sseVector(N_size);
	const double* Ra_y = y.get();
	// Subtraction is written out element by element because the order is v − y[i]. Addition,
	// below, can reuse the kernel that adds a constant.
	for (size_t i = 0; i < N_size; i++) Ra_ret[i] = R_val - Ra_y[i];
	return cVector(Ra_ret, N_size, 0);
}

cVector cValVector::operator+(const cVector& y) const
{
	_checkSize("operator+", "Vector addition", y.size());
	double* Ra_ret = _sseVector(N_size);
	sseVaC(y.get(), R_val, Ra_ret, N_size);
	return cVector(Ra_ret, N_size, 0);
}

cVector cValVector::operator*(const cVector& y) const
{
	// The result length follows y.
	double* Ra_ret = _sseVector(y.size());
	sseVpC(y.get(), R_val, Ra_ret, y.size(), KALDEN_NAN);
	return cVector(Ra_ret, y.size(), 0);
}

cVector cValVector::operator/(cVector& y) const
{
	// y is inverted in place, so the caller's vector is left holding its reciprocals. For v = 6
	// and y = {2, 3}, y becomes {0.5, 1/3} and the result is {3, 2}.
	y.inv();
	return *this * y;
}

cVector cValVector::operator*(const cDiagMatrix& D) const
{
	if (D.size() != N_size)
		__halt_format("operator*", SYST_INVL_DIM_MSG, "vector-matrix multiplication", (int)N_size, (int)D.row());
	double* Ra_ret = _sseVector(N_size);
	// Element i is v·d_i, the diagonal scaled by the constant.
	sseVpC(D.values(), R_val, Ra_ret, N_size, KALDEN_NAN);
	return cVector(Ra_ret, N_size, 0);
}

cVector cValVector::operator*(const cStdMatrix& M) const
{
	if (M.row() != N_size)
		__halt_format("operator*", SYST_INVL_DIM_MSG, "vector-matrix multiplication", (int)N_size, (int)M.row());
	// A constant row vector times M equals v times the sum of M's rows. That sum comes from
	// M.sumC() and is scaled in place.
	cVector X_ret = M.sumC();
	X_ret *= R_val;
	return X_ret;
}

cVector cValVector::operator*(const cSymMatrix& S) const
{
	if (S.row() != N_size)
		__halt_format("operator*", SYST_INVL_DIM_MSG, "vector-matrix multiplication", (int)N_size, (int)S.row());
	cVector X_ret = S.sumC();
	X_ret *= R_val;
	return X_ret;
}

cVector cValVector::Mt(const cStdMatrix& M) const
{
	if (M.col() != N_size)
		__halt_format("Mt", SYST_INVL_DIM_MSG, "vector-matrix multiplication", (int)N_size, (int)M.col());
	// M times a constant column vector is v times the sum across each row of M, so the check is
	// against M's column count.
	cVector X_ret = M.sumR();
	X_ret *= R_val;
	return X_ret;
}

cStdMatrix cValVector::toMt() const
{
	return cStdMatrix(1u, N_size, R_val);
}

cSymMatrix cValVector::tV(double f) const
{
	double R_sq = R_val * R_val;
	// The outer product x xᵀ has every entry v², scaled by f unless f is NaN. For v = 3 it is 18
	// with f = 2 and 9 with f = NaN.
	return _constSym(std::isnan(f) ? R_sq : R_sq * f, N_size);
}

cStdMatrix cValVector::tV(const cVector& y, double f) const
{
	unsigned m = y.size();
	double* Ra_row = _sseVector(m);
	const double* Ra_y = y.get();
	// Every row of x yᵀ is v·f·y, so one row is built and copied N_size times. Unlike the
	// one-argument form, f is always multiplied in, NaN included.
	for (size_t j = 0; j < m; j++) Ra_row[j] = (Ra_y[j] * f) * R_val;
	cStdMatrix C_ret = _repeatRow(Ra_row, N_size, m);
	free(Ra_row);
	return C_ret;
}

void cValVector::file(const char* name) const
{
	// Only the value and size are passed to the exporter, never a buffer.
	exportValVector(name, R_val, N_size, 0);
}

void cValVector::set0()
{
	// This and every mutator below halt, because the whole vector is a single stored value that
	// cannot change element by element.
	__halt("set0", "%s", S_refused);
}

cVector& cValVector::neg(double)
{
	__halt("neg", "%s", S_refused);
}

void cValVector::sub(const cVector&, cVector&) const
{
	__halt("sub", "%s", S_refused);
}

cValVector& cValVector::operator=(const cVector&)
{
	__halt("operator=", "%s", S_refused);
}

cValVector& cValVector::operator=(cVector&&)
{
	__halt("operator=", "%s", S_refused);
}

cValVector& cValVector::operator=(const cValVector&)
{
	__halt("operator=", "%s", S_refused);
}

cValVector& cValVector::operator=(cValVector&&)
{
	__halt("operator=", "%s", S_refused);
}

void cValVector::operator-=(double)
{
	__halt("operator-=", "%s", S_refused);
}

void cValVector::operator-=(const cVector&)
{
	__halt("operator-=", "%s", S_refused);
}

cVector& cValVector::operator+=(double)
{
	__halt("operator+=", "%s", S_refused);
}

cVector& cValVector::operator+=(unsigned)
{
	__halt("operator+=", "%s", S_refused);
}

cVector& cValVector::operator+=(const cVector&)
{
	__halt("operator+=", "%s", S_refused);
}

void cValVector::operator*=(double)
{
	__halt("operator*=", "%s", S_refused);
}

void cValVector::operator*=(const cVector&)
{
	__halt("operator*=", "%s", S_refused);
}

cVector& cValVector::operator*=(const cDiagMatrix&)
{
	__halt("operator*=", "%s", S_refused);
}

cVector& cValVector::operator*=(const cIdtMatrix&)
{
	__halt("operator*=", "%s", S_refused);
}

void cValVector::operator/=(double)
{
	__halt("operator/=", "%s", S_refused);
}

void cValVector::operator/=(const cVector&)
{
	__halt("operator/=", "%s", S_refused);
}

/*
 * cUnitVector
 */

cUnitVector::cUnitVector(unsigned n)
{
	// No value or buffer is stored, because every element is 1.
	N_size = n;
}

cUnitVector::cUnitVector(cUnitVector&& src)
{
	// The source is marked with B_dontFree = 1 after its flag and size are copied.
	B_dontFree = src.B_dontFree;
	N_size = src.N_size;
	src.B_dontFree = 1;
}

void cUnitVector::init(unsigned n, double* buf, const double* fill, char random, char)
{
	if (random) __halt("init", "Unit vector can't be initiated with random");
	// A fill value is refused as well, since the value is fixed at 1. Only the size can change.
	if (fill) __halt("init", "Unit vector can't be initiated with scalar value");
	if (buf) __halt("init", "Unit vector can't be initiated with vector values");
	N_size = n;
}

cVector cUnitVector::toVector() const
{
	return cVector(1.0, N_size);
}

double cUnitVector::sum(double* ss) const
{
	// Since 1² = 1, the sum and the sum of squares are both n.
	if (ss) *ss = (double)N_size;
	return (double)N_size;
}

double cUnitVector::sum(const double* w, unsigned m) const
{
	_checkSize("sum", "vector-vector sum", m);
	// With unit weights the weighted sum is just the sum of w.
	return sseVsum(w, N_size);
}

double cUnitVector::sum(const cVector& y) const
{
	return sum(y.get(), y.size());
}

double cUnitVector::ss() const
{
	return (double)N_size;
}

double cUnitVector::mean() const
{
	return 1.0;
}

cUnitVector& cUnitVector::inv()
{
	// 1/1 = 1, so the vector is returned unchanged, and likewise for the identity product below.
	return *this;
}

cUnitVector& cUnitVector::operator*=(const cIdtMatrix&)
{
	return *this;
}

cVector cUnitVector::p1p() const
{
	return cVector(N_size);
}

cValVector cUnitVector::operator-(double c) const
{
	return cValVector(N_size, 1.0 - c);
}

cValVector cUnitVector::operator+(double c) const
{
	return cValVector(N_size, 1.0 + c);
}

cValVector cUnitVector::operator*(double c) const
{
	// Each element becomes 1·c, so the constant is c itself.
	return cValVector(N_size, c);
}

cValVector cUnitVector::operator/(double c) const
{
	return cValVector(N_size, 1.0 / c);
}

cUnitVector cUnitVector::sq() const
{
	// Squares, roots and cubes of 1 are 1, so these return a unit vector of the same size.
	return cUnitVector(N_size);
}

cUnitVector cUnitVector::sqrt() const
{
	return cUnitVector(N_size);
}

cUnitVector cUnitVector::cb() const
{
	return cUnitVector(N_size);
}

cUnitVector cUnitVector::clone() const
{
	return cUnitVector(N_size);
}

cUnitVector cUnitVector::operator*(const cIdtMatrix&) const
{
	return cUnitVector(N_size);
}

cUnitVector cUnitVector::subset(unsigned start, unsigned len) const
{
	_checkRange(N_size, start, len);
	return cUnitVector(len);
}

cVector cUnitVector::operator-(const cVector& y) const
{
	_checkSize("operator-", "Vector subtraction", y.size());
	double* Ra_ret = _sseVector(N_size);
	const double* Ra_y = y.get();
	for (size_t i = 0; i < N_size; i++) Ra_ret[i] = 1.0 - Ra_y[i];
	return cVector(Ra_ret, N_size, 0);
}

cVector cUnitVector::operator+(const cVector& y) const
{
	_checkSize("operator+", "Vector addition", y.size());
	double* Ra_ret = _sseVector(N_size);
	sseVaC(y.get(), 1.0, Ra_ret, N_size);
	return cVector(Ra_ret, N_size, 0);
}

cVector cUnitVector::operator*(const cVector& y) const
{
	// Multiplying by ones leaves y, so a copy of it is returned.
	return cVector(y);
}

cVector cUnitVector::operator/(const cVector& y) const
{
	_checkSize("operator/", "vector-vector division", y.size());
	double* Ra_ret = _sseVector(N_size);
	const double* Ra_y = y.get();
	// Unlike cValVector's division, y is only read here. A zero y[i] gives an infinite element.
	for (size_t i = 0; i < N_size; i++) Ra_ret[i] = 1.0 / Ra_y[i];
	return cVector(Ra_ret, N_size, 0);
}

cVector cUnitVector::operator*(const cDiagMatrix& D) const
{
	if (D.size() != N_size)
		__halt_format("operator*", SYST_INVL_DIM_MSG, "vector-matrix multiplication", (int)N_size, (int)D.row());
	// The result is a copy of the diagonal's values.
	return cVector(_sseVector(N_size, D.values()), N_size, 0);
}

cVector cUnitVector::operator*(const cStdMatrix& M) const
{
	if (M.row() != N_size)
		__halt_format("operator*", SYST_INVL_DIM_MSG, "vector-matrix multiplication", (int)N_size, (int)M.row());
	return M.sumC();
}

cVector cUnitVector::operator*(const cSymMatrix& S) const
{
	if (S.row() != N_size)
		__halt_format("operator*", SYST_INVL_DIM_MSG, "vector-matrix multiplication", (int)N_size, (int)S.row());
	return S.sumC();
}

cVector cUnitVector::Mt(const cStdMatrix& M) const
{
	if (M.col() != N_size)
		__halt_format("Mt", SYST_INVL_DIM_MSG, "vector-matrix multiplication", (int)N_size, (int)M.col());
	return M.sumR();
}

cStdMatrix cUnitVector::toMt() const
{
	return cStdMatrix(1u, N_size, 1.0);
}

cSymMatrix cUnitVector::tV(double f) const
{
	// Every entry of 1·1ᵀ is 1, or f when f is not NaN.
	return _constSym(std::isnan(f) ? 1.0 : f, N_size);
}

cStdMatrix cUnitVector::tV(const cVector& y, double f) const
{
	unsigned m = y.size();
	double* Ra_row = _sseVector(m);
	const double* Ra_y = y.get();
	// Every row of 1·yᵀ scaled by f is f·y.
	for (size_t j = 0; j < m; j++) Ra_row[j] = Ra_y[j] * f;
	cStdMatrix C_ret = _repeatRow(Ra_row, N_size, m);
	free(Ra_row);
	return C_ret;
}

void cUnitVector::file(const char* name) const
{
	exportUnitVector(name, N_size);
}

void cUnitVector::set0()
{
	__halt("set0", "%s", S_refused);
}

cVector& cUnitVector::neg(double)
{
	__halt("neg", "%s", S_refused);
}

void cUnitVector::sub(const cVector&, cVector&) const
{
	__halt("sub", "%s", S_refused);
}

cUnitVector& cUnitVector::operator=(const cVector&)
{
	__halt("operator=", "%s", S_refused);
}

cUnitVector& cUnitVector::operator=(cVector&&)
{
	__halt("operator=", "%s", S_refused);
}

cUnitVector& cUnitVector::operator=(const cUnitVector&)
{
	__halt("operator=", "%s", S_refused);
}

cUnitVector& cUnitVector::operator=(cUnitVector&&)
{
	__halt("operator=", "%s", S_refused);
}

void cUnitVector::operator-=(double)
{
	__halt("operator-=", "%s", S_refused);
}

void cUnitVector::operator-=(const cVector&)
{
	__halt("operator-=", "%s", S_refused);
}

cVector& cUnitVector::operator+=(double)
{
	__halt("operator+=", "%s", S_refused);
}

cVector& cUnitVector::operator+=(unsigned)
{
	__halt("operator+=", "%s", S_refused);
}

cVector& cUnitVector::operator+=(const cVector&)
{
	__halt("operator+=", "%s", S_refused);
}

void cUnitVector::operator*=(double)
{
	__halt("operator*=", "%s", S_refused);
}

void cUnitVector::operator*=(const cVector&)
{
	__halt("operator*=", "%s", S_refused);
}

cVector& cUnitVector::operator*=(const cDiagMatrix&)
{
	__halt("operator*=", "%s", S_refused);
}

void cUnitVector::operator/=(double)
{
	__halt("operator/=", "%s", S_refused);
}

void cUnitVector::operator/=(const cVector&)
{
	__halt("operator/=", "%s", S_refused);
}

/*
 * cSpsVector
 */

cSpsVector::cSpsVector(double* val, unsigned n, unsigned k, unsigned* idx) : N_count(k), Na_idx(idx), B_ownIdx(0)
{
	B_dontFree = 0;
	N_size = n;
	Ra_data = val;
}

// Both arrays move over, and src gives up index ownership so that only this object deletes Na_idx.
cSpsVector::cSpsVector(cSpsVector&& src) : N_count(src.N_count), Na_idx(src.Na_idx), B_ownIdx(src.B_ownIdx)
{
	B_dontFree = src.B_dontFree;
	N_size = src.N_size;
	Ra_data = src.Ra_data;
	src.B_dontFree = 1;
	src.B_ownIdx = 0;
}

cSpsVector::~cSpsVector()
{
	// Ownership is set only by p1p, whose array comes from new[], which matches this delete[].
	if (B_ownIdx) delete[] Na_idx;
	Na_idx = nullptr;
}

double cSpsVector::sum(double* ss) const
{
	// The unstored elements are zero and add nothing. With no stored values both the sum and ss
	// are 0, and the kernel is not called.
	if (N_count == 0) {
		if (ss) *ss = 0.0;
		return 0.0;
	}
	return sseVsum(Ra_data, N_count, ss);
}

double cSpsVector::sum(const double* w, unsigned m) const
{
	_checkSize("sum", "vector-vector sum", m);
	double R_sum = 0.0;
	// Only the stored positions contribute. With idx = {1, 4}, val = {2, 3}, w[1] = 5 and w[4] = 1
	// the result is 13, and every index must be below m.
	for (size_t j = 0; j < N_count; j++) R_sum += w[Na_idx[j]] * Ra_data[j];
	return R_sum;
}

double cSpsVector::sum(const cVector& y) const
{
	return sum(y.get(), y.size());
}

void cSpsVector::set0()
{
	// The stored values become zero while the index pattern is kept.
	if (N_count) sseVset0(Ra_data, N_count);
}

cSpsVector cSpsVector::p1p() const
{
	double* Ra_val = _sseVector(N_count);
	if (N_count) sseVp1p(Ra_data, N_count, Ra_val);
	// At least one slot is allocated, so a zero count still gives a real array. A failed nothrow
	// allocation halts with a memory error.
	unsigned* Na_copy = new (std::nothrow) unsigned[N_count ? N_count : 1];
	if (Na_copy == nullptr)
		__halt_format("p1p", FAIL_MEMALLOC_W_SYSMSG, (int)((size_t)N_count * sizeof(unsigned)),
			"utils/linalg/special_vectors", __LINE__, strerror(ENOMEM));
	if (N_count) memcpy(Na_copy, Na_idx, (size_t)N_count * sizeof(unsigned));
	cSpsVector X_ret(Ra_val, N_size, N_count, Na_copy);
	// The copied index array belongs to the result, so its destructor frees it independently of
	// this vector's array.
	X_ret.B_ownIdx = 1;
	return X_ret;
}

} // namespace TORVEL
