/*
 * Implements a diagonal matrix that stores only its diagonal, as the single row behind a one-entry
 * pointer array, along with SSE kernels it uses. The row is either owned and freed on release or
 * borrowed, as recorded by B_borrowed. init, the copy paths and move assignment keep that flag
 * consistent, including when the new row is the one already held. Operations act on the row
 * elementwise, and products with standard or symmetric matrices scale rows. Results come back as
 * new heap matrices for the virtual interface and by value for the diagonal-specific operations.
 */
#include "utils/linalg/matrices/diag.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <emmintrin.h>

#include "utils/linalg/matrices/idt.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrix_export.h"
#include "core/memmgr.h"
#include "utils/sort.h"

namespace TORVEL {

static const char* const S_diagSrc = "utils/linalg/matrices/diag";

/*
 * Kernels
 */

void sseV_kV(double* v, unsigned n, double k, double* out)
{
	// A null out makes the kernel work in place.
	if (out == nullptr) out = v;
	// Pairs go through SSE with aligned loads and stores, so v and out must be 16-byte aligned; an
	// odd last element is done in scalar code. E.g. n 5 handles 0-1 and 2-3, then 4 alone, each as
	// x/(x+k).
	size_t N_pair = (size_t)n & ~(size_t)1;
	__m128d k2 = _mm_set1_pd(k);
	for (size_t i = 0; i < N_pair; i += 2) {
		__m128d x = _mm_load_pd(v + i);
		_mm_store_pd(out + i, _mm_div_pd(x, _mm_add_pd(x, k2)));
	}
	if (n & 1) out[n - 1] = v[n - 1] / (v[n - 1] + k);
}

double** sseDSDt(const double* d, unsigned n, const double* const* S, unsigned m)
{
	if (n != m)
		__halt("sseDSDt", "Dimension does not match");
	double** R = _sseSymMat(n);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j <= i; j++)
			R[i][j] = d[j] * d[i] * S[i][j];
	return R;
}

/*
 * Storage
 */

// The one-entry pointer array of a diagonal matrix.
static double** _ptrArray(const char* S_func)
{
	// A nothrow new lets a failed allocation halt with a message instead of throwing.
	double** Ra_ptr = new (std::nothrow) double*[1];
	if (Ra_ptr == nullptr)
		__halt_format(S_func, FAIL_MEMALLOC_W_SYSMSG, (int)sizeof(double*), S_diagSrc, __LINE__,
			strerror(ENOMEM));
	return Ra_ptr;
}

// Whole numbers from -500 to 499 drawn from the library's rand().
static void _randomFill(double* Ra_dst, unsigned n)
{
	for (size_t i = 0; i < n; i++)
		Ra_dst[i] = (double)(rand() % 1000) - 500.0;
}

void cDiagMatrix::_release()
{
	if (Ra_data) {
		// A borrowed row belongs elsewhere and is left alone; the pointer array is always this
		// object's own and is always deleted.
		if (!B_borrowed && Ra_data[0]) free(Ra_data[0]);
		delete[] Ra_data;
	}
	Ra_data = nullptr;
	N_row = N_col = 0;
}

cDiagMatrix::cDiagMatrix() : B_borrowed(0)
{
	N_mType = MATTYPE_DIAG;
}

cDiagMatrix::cDiagMatrix(double x, unsigned n) : B_borrowed(0)
{
	N_mType = MATTYPE_DIAG;
	init(n);
	sseVinit(_d(), n, x);
}

cDiagMatrix::cDiagMatrix(unsigned n, double* values, char borrowed) : B_borrowed(0)
{
	N_mType = MATTYPE_DIAG;
	init(n, values, 0, borrowed);
}

cDiagMatrix::cDiagMatrix(const cVector& v) : B_borrowed(0)
{
	N_mType = MATTYPE_DIAG;
	unsigned n = v.size();
	init(n);
	if (v.get()) memcpy(_d(), v.get(), (size_t)n * sizeof(double));
	else sseVset0(_d(), n);
}

cDiagMatrix::cDiagMatrix(unsigned n, xDiagFill fill) : B_borrowed(0)
{
	N_mType = MATTYPE_DIAG;
	init(n, nullptr, fill == xDiagFill::RANDOM ? 1 : 0);
}

cDiagMatrix::cDiagMatrix(cDiagMatrix&& e) : B_borrowed(0)
{
	N_mType = MATTYPE_DIAG;
	*this = std::move(e);
}

cDiagMatrix::cDiagMatrix(const cDiagMatrix& e) : B_borrowed(0)
{
	N_mType = MATTYPE_DIAG;
	init(e);
}

cDiagMatrix::~cDiagMatrix()
{
	_release();
}

void cDiagMatrix::init(unsigned n, double* values, char random, char borrowed)
{
	// Re-wrapping the row this matrix already holds must not free it, and a
	// row it owned stays its own.
	if (values && values == _d()) {
		if (!B_borrowed) borrowed = 0;
		// Only the pointer array is dropped here; the row itself is wrapped again below.
		delete[] Ra_data;
		Ra_data = nullptr;
		N_row = N_col = 0;
	} else
		_release();
	// Zero size with no values leaves the matrix empty, without any storage.
	if (n == 0 && values == nullptr) {
		B_borrowed = 0;
		return;
	}
	double** Ra_ptr = _ptrArray("init");
	// Without values a fresh row of n is allocated; given values are wrapped as they are, not
	// copied.
	Ra_ptr[0] = values ? values : _sseVector(n);
	__init(Ra_ptr, n, n, 0);
	// A row allocated here is always this matrix's own.
	B_borrowed = values ? borrowed : 0;
	// Random filling overwrites any values that were given.
	if (random) _randomFill(Ra_ptr[0], n);
}

void cDiagMatrix::init(const cDiagMatrix& e)
{
	// The copy is made before anything is released, so e may be this matrix.
	double* Ra_copy = e._d() ? _sseVector(e.N_row, e._d()) : nullptr;
	init(e.N_row, Ra_copy, 0, 0);
}

cDiagMatrix& cDiagMatrix::operator=(cDiagMatrix&& e)
{
	if (this == &e) return *this;
	if (e._d() && e._d() == _d()) {
		// Both hold the same row (one may be a view of the other): it stays
		// owned here if either of them owned it.
		B_borrowed = B_borrowed && e.B_borrowed;
		// e gives up ownership so that only one of the two objects now pointing at the row will
		// free it.
		e.B_borrowed = 1;
		N_row = N_col = e.N_row;
		return *this;
	}
	_release();
	if (e._d()) {
		// e keeps its own pointer array; only the row pointer is taken over.
		double** Ra_ptr = _ptrArray("operator=");
		Ra_ptr[0] = e._d();
		__init(Ra_ptr, e.N_row, e.N_row, 0);
		// Ownership moves with the row: this takes e's flag, and e is marked borrowed so the row
		// is freed only once.
		B_borrowed = e.B_borrowed;
		e.B_borrowed = 1;
	} else
		B_borrowed = 0;
	return *this;
}

cDiagMatrix& cDiagMatrix::operator=(const cDiagMatrix& e)
{
	if (this != &e) init(e);
	return *this;
}

/*
 * Virtual operations
 */

double cDiagMatrix::sum() const
{
	return sseVsum(_d(), N_row);
}

bool cDiagMatrix::sym() const
{
	return true;
}

void cDiagMatrix::rem()
{
	_release();
}

cMatrix* cDiagMatrix::inv() const
{
	// The result is created uninitialised and then filled entirely by the kernel.
	cDiagMatrix* R = new cDiagMatrix(N_row, xDiagFill::UNINIT);
	sseVinv(_d(), N_row, R->_d());
	return R;
}

cVector cDiagMatrix::sumR(double* total, double scale) const
{
	// Each row and each column of a diagonal matrix has one nonzero entry, so the sums are a copy
	// of the diagonal; a NaN scale means no scaling.
	cVector r(_sseVector(N_row, _d()), N_row, 0);
	if (!std::isnan(scale)) sseVpC(r.get(), scale, r.get(), N_row);
	if (total) *total = sum();
	return r;
}

cVector cDiagMatrix::sumC(double* total, double scale) const
{
	// The matrix is symmetric, so column sums equal row sums.
	return sumR(total, scale);
}

void cDiagMatrix::file(const char* name, unsigned prec) const
{
	exportDiagMat(name, Ra_data, N_row, prec);
}

void cDiagMatrix::file(const char* name, const std::vector<std::string>* header, unsigned prec) const
{
	exportDiagMat(name, Ra_data, N_row, header, prec);
}

void cDiagMatrix::file(const char*, const std::vector<std::string>*, const std::vector<std::string>*,
	unsigned) const
{
	__halt("file", "This should not be called");
}

cMatrix* cDiagMatrix::operator-(double x) const
{
	cDiagMatrix* R = new cDiagMatrix(N_row, xDiagFill::UNINIT);
	sseVsC(_d(), x, R->_d(), N_row);
	return R;
}

cMatrix* cDiagMatrix::operator+(double x) const
{
	cDiagMatrix* R = new cDiagMatrix(N_row, xDiagFill::UNINIT);
	sseVaC(_d(), x, R->_d(), N_row);
	return R;
}

cMatrix* cDiagMatrix::operator*(double x) const
{
	cDiagMatrix* R = new cDiagMatrix(N_row, xDiagFill::UNINIT);
	sseVpC(_d(), x, R->_d(), N_row);
	return R;
}

cVector cDiagMatrix::operator*(const cVector& v) const
{
	if (v.size() != N_row)
		__halt_format("operator*", SYST_INVL_DIM_MSG, "matrix-vector multiplication", (int)N_row,
			(int)v.size());
	double* Ra_out = _sseVector(N_row);
	sseVpV(_d(), v.get(), Ra_out, N_row);
	return cVector(Ra_out, N_row, 0);
}

cMatrix& cDiagMatrix::addDiag(double x)
{
	sseVaC(_d(), x, _d(), N_row);
	return *this;
}

void cDiagMatrix::setR(const char*)
{
	__halt_format("setR", NULL_FEATURE, "R support");
}

double cDiagMatrix::tr() const
{
	return sum();
}

cVector cDiagMatrix::diag() const
{
	return cVector(_sseVector(N_row, _d()), N_row, 0);
}

cMatrix* cDiagMatrix::clone() const
{
	return new cDiagMatrix(*this);
}

cMatrix* cDiagMatrix::sqrt() const
{
	cDiagMatrix* R = new cDiagMatrix(N_row, xDiagFill::UNINIT);
	sseVsqrt(_d(), N_row, R->_d());
	return R;
}

double cDiagMatrix::mean() const
{
	// Divides by n squared, counting every off-diagonal zero; e.g. a diagonal of 1,2,3 gives 6/9.
	return sum() / ((double)N_row * (double)N_row);
}

cVector cDiagMatrix::eigen(cStdMatrix& vectors) const
{
	unsigned n = N_row;
	// The eigenvalues are the diagonal sorted in descending order, and each record keeps its
	// original index.
	xRealSort* Xa_rec = buildRealSort(_d(), n);
	qsort(Xa_rec, n, sizeof(xRealSort), sort_real_desc);
	cVector r(Xa_rec, n);
	// Only the ones are written below; the rest of vectors comes from init.
	vectors.init(n, n, nullptr);
	double** Ra_v = vectors.get();
	for (size_t i = 0; i < n; i++)
		Ra_v[i][Xa_rec[i].i] = 1.0;
	delete[] Xa_rec;
	return r;
}

cVector cDiagMatrix::eigen() const
{
	unsigned n = N_row;
	xRealSort* Xa_rec = buildRealSort(_d(), n);
	qsort(Xa_rec, n, sizeof(xRealSort), sort_real_desc);
	cVector r(Xa_rec, n);
	delete[] Xa_rec;
	return r;
}

cMatrix* cDiagMatrix::subset(const char* mask, unsigned mode) const
{
	// mask is read only when there are rows; entries equal to mode as a char are kept.
	if (N_row && mask == nullptr)
		__halt_format("subset", SYST_NULL_DATA, "Subset mask");
	const double* d = _d();
	char c = (char)mode;
	unsigned k = 0;
	// Two passes: first count the kept entries to size the result, then copy them in order; e.g.
	// mask 1,0,1 with mode 1 keeps entries 0 and 2.
	for (size_t i = 0; i < N_row; i++)
		if (mask[i] == c) k++;
	cDiagMatrix* R = new cDiagMatrix(k, xDiagFill::UNINIT);
	double* o = R->_d();
	for (size_t i = 0, j = 0; i < N_row; i++)
		if (mask[i] == c) o[j++] = d[i];
	return R;
}

/*
 * Reductions
 */

double cDiagMatrix::Lsum() const
{
	return sseVlogasum(_d(), N_row);
}

double cDiagMatrix::detL() const
{
	return sseVlogsum(_d(), N_row);
}

double cDiagMatrix::prod() const
{
	return sseVprod(_d(), N_row);
}

double cDiagMatrix::tr2() const
{
	return sseVsqsum(_d(), N_row);
}

unsigned cDiagMatrix::nn0() const
{
	const double* d = _d();
	unsigned N = 0;
	for (size_t i = 0; i < N_row; i++)
		if (d[i] != 0.0) N++;
	return N;
}

double cDiagMatrix::trMMt(const cSymMatrix& S) const
{
	// The trace of D S D' needs only S's diagonal: term i is d_i squared times S_ii.
	if (S.col() != N_row || S.row() != N_row) raise(MATERR_DIM);
	const double* d = _d();
	double** s = S.get();
	double r = 0.0;
	for (size_t i = 0; i < N_row; i++)
		r += d[i] * d[i] * s[i][i];
	return r;
}

/*
 * New matrices by value
 */

cDiagMatrix cDiagMatrix::v_kv(double k) const
{
	// Each entry becomes d/(d+k); e.g. d 3 with k 1 gives 0.75.
	cDiagMatrix R(N_row, xDiagFill::UNINIT);
	sseV_kV(_d(), N_row, k, R._d());
	return R;
}

cDiagMatrix cDiagMatrix::inv2() const
{
	cDiagMatrix R(N_row, xDiagFill::UNINIT);
	const double* d = _d();
	double* o = R._d();
	for (size_t i = 0; i < N_row; i++)
		o[i] = d[i] == 0.0 ? 0.0 : 1.0 / d[i];
	return R;
}

cDiagMatrix cDiagMatrix::krnk(const cIdtMatrix& I) const
{
	unsigned m = I.row();
	// The Kronecker product with an identity of order m repeats each entry m times in a row; e.g.
	// diagonal 2,3 with m 2 gives 2,2,3,3. The size is formed wide to catch overflow.
	size_t N_all = (size_t)N_row * (size_t)m;
	if (N_all > (size_t)UINT_MAX)
		__halt_format("krnk", FAIL_MEMALLOC, INT_MAX, S_diagSrc, __LINE__);
	cDiagMatrix R((unsigned)N_all, xDiagFill::UNINIT);
	const double* d = _d();
	double* o = R._d();
	for (size_t i = 0, k = 0; i < N_row; i++)
		for (size_t j = 0; j < m; j++)
			o[k++] = d[i];
	return R;
}

cDiagMatrix cDiagMatrix::subset(unsigned start, unsigned count) const
{
	// start plus count is formed wide so that a large count cannot wrap past the check.
	if ((size_t)start + (size_t)count > N_row)
		__halt("subset", "SYSERR : Subset range (%d~%d) overflow (>%d)", (int)start,
			(int)(start + count - 1), (int)N_row);
	cDiagMatrix R(count, xDiagFill::UNINIT);
	if (count) memcpy(R._d(), _d() + start, (size_t)count * sizeof(double));
	return R;
}

cStdMatrix cDiagMatrix::operator*(const cStdMatrix& B) const
{
	if (B.row() != N_row) raise(MATERR_DIM);
	unsigned c = B.col();
	double** b = B.get();
	double** R = _sseMatrix(N_row, c);
	const double* d = _d();
	for (size_t i = 0; i < N_row; i++)
		sseVpC(b[i], d[i], R[i], c);
	return cStdMatrix(N_row, c, R, MATDEALLOC_OWN);
}

cStdMatrix cDiagMatrix::mt(const cStdMatrix& B) const
{
	if (B.col() != N_row) raise(MATERR_DIM);
	unsigned r = B.row();
	double** b = B.get();
	double** R = _sseMatrix(N_row, r);
	const double* d = _d();
	for (size_t i = 0; i < N_row; i++)
		for (size_t j = 0; j < r; j++)
			R[i][j] = d[i] * b[j][i];
	return cStdMatrix(N_row, r, R, MATDEALLOC_OWN);
}

cSymMatrix cDiagMatrix::operator*(const cSymMatrix& S) const
{
	if (S.row() != N_row || S.col() != N_row) raise(MATERR_DIM);
	double** s = S.get();
	double** R = _sseSymMat(N_row);
	const double* d = _d();
	for (size_t i = 0; i < N_row; i++)
		sseVpC(s[i], d[i], R[i], (unsigned)i + 1);
	return cSymMatrix(R, N_row, 0);
}

cSymMatrix cDiagMatrix::operator-(const cSymMatrix& S) const
{
	if (S.col() != N_row || S.row() != N_row) raise(MATERR_DIM);
	double** s = S.get();
	double** R = _sseSymMat(N_row);
	const double* d = _d();
	for (size_t i = 0; i < N_row; i++) {
		for (size_t j = 0; j < i; j++)
			R[i][j] = -s[i][j];
		// Off the diagonal D is zero, so only the diagonal entries keep a d_i term.
		R[i][i] = d[i] - s[i][i];
	}
	return cSymMatrix(R, N_row, 0);
}

cSymMatrix cDiagMatrix::MMt(const cSymMatrix& S) const
{
	if (S.col() != N_row) raise(MATERR_DIM);
	// sseDSDt halts unless S's row count equals the order.
	return cSymMatrix(sseDSDt(_d(), N_row, S.get(), S.row()), N_row, 0);
}

cDiagMatrix cDiagMatrix::operator*(const cDiagMatrix& e) const
{
	if (e.N_row != N_row) raise(MATERR_DIM);
	cDiagMatrix R(N_row, xDiagFill::UNINIT);
	sseVpV(_d(), e._d(), R._d(), N_row);
	return R;
}

cDiagMatrix cDiagMatrix::MMt(const cDiagMatrix& e) const
{
	if (e.N_row != N_row) raise(MATERR_DIM);
	cDiagMatrix R(N_row, xDiagFill::UNINIT);
	const double* d = _d();
	const double* f = e._d();
	double* o = R._d();
	for (size_t i = 0; i < N_row; i++)
		o[i] = d[i] * d[i] * f[i];
	return R;
}

cDiagMatrix cDiagMatrix::operator+(const cDiagMatrix& e) const
{
	if (e.N_row != N_row) raise(MATERR_DIM);
	cDiagMatrix R(N_row, xDiagFill::UNINIT);
	sseVaV(_d(), e._d(), R._d(), N_row);
	return R;
}

cVector cDiagMatrix::MV(const cDiagMatrix& e, const cVector& v) const
{
	if (e.N_row != N_row || v.size() != N_row) raise(MATERR_DIM);
	double* Ra_out = _sseVector(N_row);
	const double* d = _d();
	const double* f = e._d();
	const double* x = v.get();
	for (size_t i = 0; i < N_row; i++)
		Ra_out[i] = d[i] * f[i] * x[i];
	return cVector(Ra_out, N_row, 0);
}

/*
 * In place
 */

cDiagMatrix& cDiagMatrix::operator*=(const cDiagMatrix& e)
{
	if (e.N_row != N_row) raise(MATERR_DIM);
	// The kernel's output is its first input, so the product is written in place.
	sseVpV(_d(), e._d(), _d(), N_row);
	return *this;
}

cDiagMatrix& cDiagMatrix::operator*=(double x)
{
	sseVpC(_d(), x, _d(), N_row);
	return *this;
}

cDiagMatrix& cDiagMatrix::operator+=(double x)
{
	sseVaC(_d(), x, _d(), N_row);
	return *this;
}

cDiagMatrix& cDiagMatrix::operator+=(const cDiagMatrix& e)
{
	if (e.N_row != N_row) raise(MATERR_DIM);
	sseVaV(_d(), e._d(), _d(), N_row);
	return *this;
}

} // namespace TORVEL
