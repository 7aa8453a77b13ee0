#include "utils/linalg/matrices/sym.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "utils/linalg/matrices/blk.h"
#include "utils/linalg/matrices/diag.h"
#include "utils/linalg/matrices/idt.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrix_decomp.h"
#include "utils/linalg/matrix_export.h"
#include "utils/linalg/lapack.h"
#include "utils/linalg/matrix_inv.h"
#include "utils/linalg/matrix_kernels.h"
#include "utils/linalg/matrix_rows.h"
#include "utils/linalg/matrix_util.h"
#include "core/memmgr.h"
#include "utils/linalg/sym_kernels.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

static const char* const S_symSrc = "utils/linalg/matrices/sym";
// 2^-52, the double-precision machine epsilon.
static const double R_eps = 2.220446049250313e-16;
// (2^-52)^(2/3): singular values below this fraction of the largest are
// dropped by the symmetric pseudo-inverse.
static const double R_svdTol = 3.666852862501036e-11;

namespace {

double* _vec(size_t n, const char* func, int line)
{
	return (double*)_sseAlloc(n, sizeof(double), func, S_symSrc, line);
}

#define NEW_VEC(n) _vec((n), __func__, __LINE__)

// A new owning vector over a new buffer.
inline cVector _own(double* buf, unsigned n)
{
	return cVector(buf, n, 0);
}

// y[i] = y[i] + x[i] * c over aligned arrays, two lanes at a time (each
// element rounds as the scalar expression does).
void _axpy(double* y, const double* x, double c, size_t n)
{
	__m128d C = _mm_set1_pd(c);
	size_t N_even = n & ~(size_t)1;
	for (size_t i = 0; i < N_even; i += 2)
		_mm_store_pd(y + i, _mm_add_pd(_mm_load_pd(y + i), _mm_mul_pd(_mm_load_pd(x + i), C)));
	if (n & 1) y[N_even] = y[N_even] + x[N_even] * c;
}

// New lower triangle holding the lower part of a full n x n square.
double** _lowerOf(const double* const* M, unsigned n)
{
	double** Ra_ret = _sseSymMat(n);
	for (size_t i = 0; i < n; i++)
		memcpy(Ra_ret[i], M[i], (i + 1) * sizeof(double));
	return Ra_ret;
}

// Element-wise over the stored triangle: out(i, j) = f(a(i, j)).
template <class F>
void _eachStored(const double* const* A, double** out, unsigned n, F f)
{
	for (size_t i = 0; i < n; i++) {
		const double* a = A[i];
		double* o = out[i];
		for (size_t j = 0; j <= i; j++)
			o[j] = f(a[j]);
	}
}

// Element-wise over two stored triangles: out(i, j) = f(a(i, j), b(i, j)).
template <class F>
void _eachStored2(const double* const* A, const double* const* B, double** out, unsigned n, F f)
{
	for (size_t i = 0; i < n; i++) {
		const double* a = A[i];
		const double* b = B[i];
		double* o = out[i];
		for (size_t j = 0; j <= i; j++)
			o[j] = f(a[j], b[j]);
	}
}

/* The one test of positive definiteness that both Cholesky inversions (the
   own one below and the library's) apply: S counts as invertible only when
   every squared pivot (the Schur complement before its square root) is
   above this floor, R_svdTol times the largest diagonal element (0 when none
   is positive). A squared pivot is at least the smallest eigenvalue and the
   largest diagonal element at most the largest eigenvalue, so a matrix that
   fails the test has an eigenvalue that the pseudo-inverse would drop (or
   one not positive), and the pseudo-inverse is its answer on either route.
   A NaN on the diagonal is passed over, as a NaN pivot passes the test.
   The floor holds for the sample-by-sample inversions (lapackScoped); the
   other callers (the pathway fits, whose tables are pinned bit for bit)
   keep the floor 0, any positive pivot. */
double _cholPivotFloor(const double* const* S, unsigned n)
{
	if (!lapackScoped()) return 0.0;
	double R_max = 0.0;
	for (size_t i = 0; i < n; i++)
		if (S[i][i] > R_max) R_max = S[i][i];
	return R_max * R_svdTol;
}

/* Cholesky inversion. S = L L' is factored row by row in W (a copy of S's
   lower triangle) while Z receives L^-1 row by row; the inverse is
   (L^-1)' L^-1. Returns null at a squared pivot not above the floor of
   _cholPivotFloor (a NaN pivot passes and propagates). */
double** _cholInv(const double* const* S, unsigned n, double* logdet)
{
	const double R_floor = _cholPivotFloor(S, n);
	if (lapackFor(n)) {
		double** Ra_lib = nullptr;
		int N_lib = lapackCholInverse(S, n, R_floor, &Ra_lib, logdet);
		if (N_lib == 1) return Ra_lib;
		if (N_lib == 0) return nullptr;
	}
	double** W = _sseSymMat(n, S);
	double** Z = _sseEmptySymMat(n);
	double* d = NEW_VEC(n);

	double R_t = W[0][0];
	if (R_t <= R_floor) {
		deallocMatrix(W, n, (void*)1);
		deallocMatrix(Z, n, (void*)1);
		free(d);
		return nullptr;
	}
	d[0] = sqrt(R_t);
	for (size_t i = 0; i < n; i++)
		W[i][0] /= d[0];
	Z[0][0] = 1.0 / d[0];
	double R_logdet = log(R_t);

	for (size_t j = 1; j < n; j++) {
		double* Wj = W[j];
		R_t = S[j][j] - sseVV(Wj, (unsigned)j);
		if (R_t <= R_floor) {
			deallocMatrix(W, n, (void*)1);
			deallocMatrix(Z, n, (void*)1);
			free(d);
			return nullptr;
		}
		R_logdet += log(R_t);
		d[j] = sqrt(R_t);
		for (size_t k = j + 1; k < n; k++)
			W[k][j] = (S[k][j] - sseVV(Wj, (unsigned)j, W[k])) / d[j];
		// Row j of L^-1: Z[j][l] = -(sum over m = l..j-1 of L[j][m] Z[m][l]) / d[j].
		// Each sum is accumulated in Z[j][l] (zero so far) with m ascending,
		// row by row over the rows of Z, so every term is added in the same
		// order as the sum itself.
		double* Zj = Z[j];
		for (size_t m = 0; m < j; m++)
			_axpy(Zj, Z[m], Wj[m], m + 1);
		for (size_t l = 0; l < j; l++)
			Zj[l] = -Zj[l] / d[j];
		Zj[j] = 1.0 / d[j];
	}
	deallocMatrix(W, n, (void*)1);
	free(d);
	if (logdet) *logdet = R_logdet;
	double** Ra_ret = sseStS(Z, n);
	deallocMatrix(Z, n, (void*)1);
	return Ra_ret;
}

} // namespace

/* Pseudo-inverse */

namespace {

// 1/s for a value kept by the pseudo-inverse (magnitude s not below tau),
// else 0; a zero value is dropped even when tau is 0 (the zero matrix's
// pseudo-inverse is the zero matrix).
inline double _pinvRecip(double R_s, double R_tau)
{
	return R_s < R_tau || R_s == 0.0 ? 0.0 : 1.0 / R_s;
}

bool _allFinite(const double* const* M, unsigned rows, unsigned cols)
{
	for (size_t i = 0; i < rows; i++)
		for (size_t j = 0; j < cols; j++)
			if (!std::isfinite(M[i][j])) return false;
	return true;
}

// The pseudo-inverse of the full symmetric A from its eigendecomposition
// (tred2 and tqli), when the SVD did not give one: eigenvalues whose
// magnitude is below R_svdTol times the largest are dropped, as the
// singular values are. False when the decomposition did not converge.
bool _eigenPinv(const double* const* A, unsigned n, double*** out, double* logdet, unsigned* rank)
{
	char B_fail = 0;
	double** Ra_V = nullptr;
	double* Ra_l = eigenDecomp(A, n, &B_fail, &Ra_V, 0, 0);
	if (B_fail) {
		free(Ra_l);
		if (Ra_V) deallocMatrix(Ra_V, n, (void*)1);
		return false;
	}
	double R_max = 0.0;
	for (size_t i = 0; i < n; i++)
		if (fabs(Ra_l[i]) > R_max) R_max = fabs(Ra_l[i]);
	const double R_tau = R_max * R_svdTol;
	double R_logdet = 0.0;
	unsigned N_rank = 0;
	for (size_t i = 0; i < n; i++) {
		double R_r = _pinvRecip(fabs(Ra_l[i]), R_tau);
		if (R_r > 0.0) {
			R_logdet += log(R_r);
			N_rank++;
		}
		Ra_l[i] = Ra_l[i] < 0.0 ? -R_r : R_r;
	}
	if (logdet) *logdet = R_logdet;
	if (rank) *rank = N_rank;
	*out = sseMDMt(Ra_V, n, n, Ra_l);
	free(Ra_l);
	deallocMatrix(Ra_V, n, (void*)1);
	return true;
}

} // namespace

static char _symSVDinverse(const double* const* A, unsigned n, double*** out, double* logdet, unsigned* rank)
{
	// The eigenvalues' magnitudes are the singular values: the same
	// threshold, the same rank
	if (lapackFor(n) && lapackSymPinv(A, n, R_svdTol, out, logdet, rank))
		return 1;
	double** Ra_V = _sseEmptyMatrix(n, n);
	double* Ra_s = NEW_VEC(n);
	if (n) memset(Ra_s, 0, (size_t)n * sizeof(double));
	double** Ra_U = _sseMatrix(n, n, A);
	char B_ok = SingularValueDecomposition(Ra_U, (int)n, Ra_s, Ra_V) ? 1 : 0;

	// The SVD can stop short of convergence, and on a matrix of low rank its
	// reductions of what is left after the first columns (rounding only) can
	// run into subnormal numbers and end in NaN (an all-ones matrix from
	// about 100 rows on) while it reports success. A finite A then takes the
	// eigen route.
	if ((!B_ok || !_allFinite(Ra_U, n, n) || !_allFinite(Ra_V, n, n) || !_allFinite(&Ra_s, 1, n)) &&
		_allFinite(A, n, n)) {
		double** Ra_eig = nullptr;
		if (_eigenPinv(A, n, &Ra_eig, logdet, rank)) {
			free(Ra_s);
			deallocMatrix(Ra_U, n, (void*)1);
			deallocMatrix(Ra_V, n, (void*)1);
			*out = Ra_eig;
			return 1;
		}
	}

	double R_max = 0.0;
	for (size_t i = 0; i < n; i++)
		if (Ra_s[i] > R_max) R_max = Ra_s[i];
	double R_tau = R_max * R_svdTol;
	for (size_t i = 0; i < n; i++)
		Ra_s[i] = _pinvRecip(Ra_s[i], R_tau);
	if (logdet) {
		*logdet = 0.0;
		for (size_t i = 0; i < n; i++)
			if (Ra_s[i] > 0.0) *logdet += log(Ra_s[i]);
	}
	if (rank) {
		unsigned N_rank = 0;
		for (size_t i = 0; i < n; i++)
			if (Ra_s[i] != 0.0) N_rank++;
		*rank = N_rank;
	}
	for (size_t i = 0; i < n; i++)
		sseVpV(Ra_U[i], Ra_s, Ra_U[i], n);
	*out = sym_sseMpMt(Ra_U, n, n, Ra_V, n, n, nullptr);
	free(Ra_s);
	deallocMatrix(Ra_U, n, (void*)1);
	deallocMatrix(Ra_V, n, (void*)1);
	return B_ok;
}

char symSVDinverse(const double* const* A, unsigned n, double*** out, double* logdet)
{
	return _symSVDinverse(A, n, out, logdet, nullptr);
}

char symSVDinverse(const double* const* A, unsigned n, double*** out, unsigned* rank)
{
	return _symSVDinverse(A, n, out, nullptr, rank);
}

/* Construction */

cSymMatrix::cSymMatrix() : B_borrowed(0)
{
	N_mType = MATTYPE_SYM;
}

cSymMatrix::cSymMatrix(unsigned n, char random) : B_borrowed(0)
{
	init(nullptr, KALDEN_NAN, n, random, 0);
}

cSymMatrix::cSymMatrix(double** rows, unsigned n, char borrowed) : B_borrowed(0)
{
	init(rows, KALDEN_NAN, n, 0, borrowed);
}

cSymMatrix::cSymMatrix(double value, unsigned n) : B_borrowed(0)
{
	init(nullptr, value, n, 0, 0);
}

cSymMatrix::cSymMatrix(double diag, double off, unsigned n) : B_borrowed(0)
{
	init(nullptr, off, n, 0, 0);
	setDiag(diag);
}

cSymMatrix::cSymMatrix(const double* packed, unsigned n) : B_borrowed(0)
{
	init(packed, n);
}

cSymMatrix::cSymMatrix(cSymMatrix&& other) : B_borrowed(other.B_borrowed)
{
	N_mType = MATTYPE_SYM;
	__init(other.Ra_data, other.N_row, other.N_row, 1);
	other.B_borrowed = 1;
}

cSymMatrix::cSymMatrix(const cSymMatrix& other) : B_borrowed(0)
{
	init(other);
}

cSymMatrix::~cSymMatrix()
{
	_release();
}

void cSymMatrix::_release()
{
	if (Ra_data && !B_borrowed) deallocMatrix(Ra_data, N_row, (void*)1);
	Ra_data = nullptr;
	N_row = N_col = 0;
}

cSymMatrix* cSymMatrix::_adopt(double** rows, unsigned n)
{
	return new cSymMatrix(rows, n, 0);
}

/* Re-initialisation */

void cSymMatrix::init(double** rows, double fill, unsigned n, char random, char borrowed)
{
	// Adopting the rows already held must not free them first.
	if (rows == nullptr || rows != Ra_data) _release();
	// Rows allocated here are always owned.
	B_borrowed = rows ? borrowed : 0;
	N_mType = MATTYPE_SYM;
	if (rows)
		__init(rows, n, n, 0);
	else if (std::isnan(fill))
		__init(_sseEmptySymMat(n), n, n, 0);
	else {
		__init(_sseSymMat(n), n, n, 0);
		sseSinit(Ra_data, n, fill);
	}
	if (random)
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j <= i; j++)
				Ra_data[i][j] = (double)(rand() % 1000) - 500.0;
}

void cSymMatrix::init(double** rows, unsigned n, char random, char borrowed, double fill)
{
	init(rows, fill, n, random, borrowed);
}

void cSymMatrix::init(unsigned n)
{
	init(nullptr, KALDEN_NAN, n, 0, 0);
}

void cSymMatrix::init(double** rows, unsigned n)
{
	B_borrowed = 0;
	N_mType = MATTYPE_SYM;
	__init(rows, n, n, 0);
}

void cSymMatrix::init(const double* packed, unsigned n)
{
	double** Ra_rows = _sseSymMat(n);
	size_t N_at = 0;
	for (size_t i = 0; i < n; i++) {
		memcpy(Ra_rows[i], packed + N_at, (i + 1) * sizeof(double));
		N_at += i + 1;
	}
	B_borrowed = 0;
	N_mType = MATTYPE_SYM;
	__init(Ra_rows, n, n, 0);
}

void cSymMatrix::init(const cSymMatrix& other)
{
	double** Ra_copy = _sseSymMat(other.N_row, other.Ra_data);
	init(Ra_copy, KALDEN_NAN, other.N_row, 0, 0);
}

/* Virtual operations */

double cSymMatrix::sum() const
{
	return N_row ? sseSsum(Ra_data, N_row) : 0.0;
}

void cSymMatrix::rem()
{
	_release();
}

cSymMatrix* cSymMatrix::inv() const
{
	return inv((double*)nullptr, (char*)nullptr, 0);
}

cVector cSymMatrix::sumR(double* total, double scale) const
{
	double* Ra_sum = sseSsumR(Ra_data, N_row, total);
	if (!std::isnan(scale))
		for (size_t i = 0; i < N_row; i++)
			Ra_sum[i] *= scale;
	return _own(Ra_sum, N_row);
}

cVector cSymMatrix::sumC(double* total, double scale) const
{
	return sumR(total, scale);
}

void cSymMatrix::file(const char* name, unsigned prec) const
{
	exportSymMat(name, Ra_data, N_row, nullptr, nullptr, prec);
}

void cSymMatrix::file(const char* name, const std::vector<std::string>* header, unsigned prec) const
{
	exportSymMat(name, Ra_data, N_row, header, nullptr, prec);
}

void cSymMatrix::file(const char* name, const std::vector<std::string>* header,
	const std::vector<std::string>* rowNames, unsigned prec) const
{
	exportSymMat(name, Ra_data, N_row, header, rowNames, prec);
}

cSymMatrix* cSymMatrix::operator-(double x) const
{
	double** Ra_ret = _sseSymMat(N_row);
	_eachStored(Ra_data, Ra_ret, N_row, [x](double a) { return a - x; });
	return _adopt(Ra_ret, N_row);
}

cSymMatrix* cSymMatrix::operator+(double x) const
{
	double** Ra_ret = _sseSymMat(N_row);
	_eachStored(Ra_data, Ra_ret, N_row, [x](double a) { return a + x; });
	return _adopt(Ra_ret, N_row);
}

cSymMatrix* cSymMatrix::operator*(double x) const
{
	double** Ra_ret = _sseSymMat(N_row);
	sseSpC(Ra_data, x, Ra_ret, N_row);
	return _adopt(Ra_ret, N_row);
}

cVector cSymMatrix::operator*(const cVector& v) const
{
	if (v.size() != N_row) raise(MATERR_DIM);
	return _own(sseSpV(Ra_data, N_row, v.get()), N_row);
}

cSymMatrix& cSymMatrix::addDiag(double x)
{
	for (size_t i = 0; i < N_row; i++)
		Ra_data[i][i] += x;
	return *this;
}

void cSymMatrix::setR(const char* name)
{
	(void)name;
	__halt("setR", "USE_R is required");
}

double cSymMatrix::tr() const
{
	double R_sum = 0.0;
	for (size_t i = 0; i < N_row; i++)
		R_sum += Ra_data[i][i];
	return R_sum;
}

cVector cSymMatrix::diag() const
{
	return _own(sseSdiag(Ra_data, N_row), N_row);
}

cSymMatrix* cSymMatrix::clone() const
{
	return _adopt(_sseSymMat(N_row, Ra_data), N_row);
}

cSymMatrix* cSymMatrix::sqrt() const
{
	if (N_row == 0) return new cSymMatrix();
	double** Ra_full = sqrtMatrix(Ra_data, N_row, 1);
	double** Ra_ret = _lowerOf(Ra_full, N_row);
	deallocMatrix(Ra_full, N_row, (void*)1);
	return _adopt(Ra_ret, N_row);
}

double cSymMatrix::mean() const
{
	return sum() / ((double)N_row * (double)N_row);
}

cVector cSymMatrix::eigen(cStdMatrix& vectors) const
{
	double** Ra_copy = sseSym2Mat(Ra_data, N_row);
	double** Ra_V = nullptr;
	double* Ra_val = EIGENDECOMPOSITION(Ra_copy, (int)N_row, &Ra_V, 1, 0);
	deallocMatrix(Ra_copy, N_row, (void*)1);
	vectors.init(N_row, N_row, Ra_V);
	return _own(Ra_val, N_row);
}

cVector cSymMatrix::eigen() const
{
	double** Ra_copy = sseSym2Mat(Ra_data, N_row);
	double* Ra_val = EIGENDECOMPOSITION(Ra_copy, (int)N_row, nullptr, 1, 0);
	deallocMatrix(Ra_copy, N_row, (void*)1);
	return _own(Ra_val, N_row);
}

cSymMatrix* cSymMatrix::subset(const char* mask, unsigned mode) const
{
	std::vector<size_t> Na_keep;
	for (size_t i = 0; i < N_row; i++)
		if (mode == 1 ? mask[i] != 0 : mask[i] == 0) Na_keep.push_back(i);
	unsigned k = (unsigned)Na_keep.size();
	double** Ra_ret = _sseSymMat(k);
	for (size_t a = 0; a < k; a++) {
		const double* Ra_row = Ra_data[Na_keep[a]];
		for (size_t b = 0; b <= a; b++)
			Ra_ret[a][b] = Ra_row[Na_keep[b]];
	}
	return _adopt(Ra_ret, k);
}

/* Inversion family */

cSymMatrix* cSymMatrix::inv(double* logdet, char* fail, char strict) const
{
	if (fail) *fail = 0;
	unsigned n = N_row;
	if (n == 0) return new cSymMatrix();

	if (n == 1) {
		double s = Ra_data[0][0];
		if (logdet) *logdet = log(fabs(s));
		if (s != 0.0) {
			double** Ra_ret = _sseSymMat(1);
			Ra_ret[0][0] = 1.0 / s;
			return _adopt(Ra_ret, 1);
		}
		if (strict) __halt("inv", "Matrix is irreversible");
		return new cSymMatrix();
	}

	if (n == 2) {
		const double* r0 = Ra_data[0];
		const double* r1 = Ra_data[1];
		double h = r0[0] * r1[1] - r1[0] * r1[0];
		if (logdet) *logdet = log(fabs(h));
		// |h| is the product of the two eigenvalues' magnitudes: below
		// R_svdTol times the larger one squared, the smaller one is what the
		// pseudo-inverse drops, and the closed form would divide by rounding
		// (tested where _cholPivotFloor's floor holds)
		double R_big = fabs(r0[0] + r1[1]) / 2.0 + hypot((r0[0] - r1[1]) / 2.0, r1[0]);
		bool B_tiny = lapackScoped() && fabs(h) <= R_svdTol * R_big * R_big;
		if (h != 0.0 && !B_tiny) {
			double** Ra_ret = _sseSymMat(2);
			Ra_ret[0][0] = r1[1] / h;
			Ra_ret[1][0] = -r1[0] / h;
			Ra_ret[1][1] = r0[0] / h;
			return _adopt(Ra_ret, 2);
		}
	} else {
		double** Ra_ret = _cholInv(Ra_data, n, logdet);
		if (Ra_ret) return _adopt(Ra_ret, n);
	}

	// Not positive definite: the pseudo-inverse, and --ginv from now on
	if (fail) *fail = 1;
	switchGinvOn();
	double** Ra_full = sseSym2Mat(Ra_data, n);
	double** Ra_out = nullptr;
	double R_logdet = 0.0;
	char B_ok = symSVDinverse(Ra_full, n, &Ra_out, logdet ? &R_logdet : (double*)nullptr);
	deallocMatrix(Ra_full, n, (void*)1);
	if (B_ok) {
		// Reported as the log pseudo-determinant of S, as the other paths do
		if (logdet) *logdet = -R_logdet;
		return _adopt(Ra_out, n);
	}
	deallocMatrix(Ra_out, n, (void*)1);
	if (strict) __halt("inv", "Generalized inverse with SVD failed");
	return new cSymMatrix();
}

cSymMatrix* cSymMatrix::inv(char& fail) const
{
	return inv((double*)nullptr, &fail, 0);
}

cSymMatrix* cSymMatrix::invOnly() const
{
	unsigned n = N_row;
	if (n == 1 && Ra_data[0][0] != 0.0) {
		double** Ra_ret = _sseSymMat(1);
		Ra_ret[0][0] = 1.0 / Ra_data[0][0];
		return _adopt(Ra_ret, 1);
	}
	if (n == 2) {
		const double* r0 = Ra_data[0];
		const double* r1 = Ra_data[1];
		double h = r0[0] * r1[1] - r1[0] * r1[0];
		if (h != 0.0) {
			double** Ra_ret = _sseSymMat(2);
			Ra_ret[0][0] = r1[1] / h;
			Ra_ret[1][0] = -r1[0] / h;
			Ra_ret[1][1] = r0[0] / h;
			return _adopt(Ra_ret, 2);
		}
	}
	if (n >= 3) {
		double** Ra_ret = _cholInv(Ra_data, n, nullptr);
		if (Ra_ret) return _adopt(Ra_ret, n);
	}
	return new cSymMatrix();
}

cSymMatrix* cSymMatrix::ginv(double* logdet) const
{
	unsigned n = N_row;
	double** Ra_full = sseSym2Mat(Ra_data, n);
	double** Ra_out = nullptr;
	char B_ok = symSVDinverse(Ra_full, n, &Ra_out, logdet);
	deallocMatrix(Ra_full, n, (void*)1);
	if (B_ok) return _adopt(Ra_out, n);
	deallocMatrix(Ra_out, n, (void*)1);
	return new cSymMatrix();
}

cSymMatrix cSymMatrix::einv(cSymMatrix* invSqrt) const
{
	unsigned n = N_row;
	double** Ra_full = sseSym2Mat(Ra_data, n);
	double** Ra_V = nullptr;
	double* Ra_l = EIGENDECOMPOSITION(Ra_full, (int)n, &Ra_V, 1, 0);
	deallocMatrix(Ra_full, n, (void*)1);
	for (size_t i = 0; i < n; i++)
		if (Ra_l[i] != 0.0) Ra_l[i] = 1.0 / Ra_l[i];
	if (invSqrt) {
		double* Ra_w = NEW_VEC(n);
		sseVsqrt(Ra_l, n, Ra_w);
		invSqrt->init(sseMDMt(Ra_V, n, n, Ra_w), KALDEN_NAN, n, 0, 0);
		free(Ra_w);
	}
	double** Ra_ret = sseMDMt(Ra_V, n, n, Ra_l);
	free(Ra_l);
	deallocMatrix(Ra_V, n, (void*)1);
	return cSymMatrix(Ra_ret, n, 0);
}

cSymMatrix* cSymMatrix::inv(double** V, double* lambda, unsigned n) const
{
	double R_max = 0.0;
	for (size_t i = 0; i < n; i++)
		if (lambda[i] > R_max) R_max = lambda[i];
	for (size_t i = 0; i < n; i++)
		lambda[i] = lambda[i] < R_max * R_eps ? 0.0 : 1.0 / lambda[i];
	return _adopt(sseMDMt(V, n, n, lambda), n);
}

cSymMatrix* cSymMatrix::sqrt(double** V, double* lambda, unsigned n) const
{
	if (n != N_row) raise(MATERR_DIM);
	double** Ra_full = sqrtMatrixEV(V, lambda, n, 1);
	double** Ra_ret = _lowerOf(Ra_full, n);
	deallocMatrix(Ra_full, n, (void*)1);
	return _adopt(Ra_ret, n);
}

/* Rows and diagonal */

cVector cSymMatrix::r2v_ptr(int i) const
{
	long long N_idx = i < 0 ? (long long)N_row + i : (long long)i;
	if (N_idx < 0 || N_idx >= (long long)N_row) __halt("r2v_ptr", "Too large/small row index[%d] requested", i);
	return cVector(Ra_data[N_idx], (unsigned)N_idx + 1, 1);
}

cSymMatrix& cSymMatrix::setDiag(double d)
{
	for (size_t i = 0; i < N_row; i++)
		Ra_data[i][i] = d;
	return *this;
}

cVector cSymMatrix::diagInv2vec() const
{
	double* Ra_ret = NEW_VEC(N_row);
	for (size_t i = 0; i < N_row; i++)
		Ra_ret[i] = 1.0 / Ra_data[i][i];
	return _own(Ra_ret, N_row);
}

cVector cSymMatrix::meanR() const
{
	return _own(sseSmeanR(Ra_data, N_row), N_row);
}

/* Products */

cStdMatrix cSymMatrix::operator*(const cStdMatrix& B) const
{
	if (N_row != B.row()) raise(MATERR_DIM);
	return cStdMatrix(N_row, B.col(), sseSpM(Ra_data, N_row, B.get(), B.row(), B.col()), MATDEALLOC_OWN);
}

cStdMatrix cSymMatrix::operator*(const cSymMatrix& T) const
{
	if (N_row != T.N_row) raise(MATERR_DIM);
	return cStdMatrix(N_row, N_row, sseSpS(Ra_data, N_row, T.Ra_data, T.N_row), MATDEALLOC_OWN);
}

cStdMatrix cSymMatrix::operator*(const cDiagMatrix& D) const
{
	if (N_row != D.row()) raise(MATERR_DIM);
	double** Ra_d = D.get();
	return cStdMatrix(N_row, N_row, sseSpD(Ra_data, N_row, Ra_d ? Ra_d[0] : nullptr), MATDEALLOC_OWN);
}

cStdMatrix cSymMatrix::operator*(const cBlkMatrix& B) const
{
	if (N_row != B.row()) raise(MATERR_DIM);
	return cStdMatrix(N_row, N_row, sseSpB(Ra_data, N_row, B.get(), B.blk(), B.rep()), MATDEALLOC_OWN);
}

cStdMatrix cSymMatrix::mt(const cStdMatrix& B) const
{
	if (N_row != B.col()) raise(MATERR_DIM);
	return cStdMatrix(N_row, B.row(), sseSpMt(Ra_data, N_row, B.get(), B.row(), B.col()), MATDEALLOC_OWN);
}

cSymMatrix cSymMatrix::MMt(const cSymMatrix& T) const
{
	if (N_row != T.N_row) raise(MATERR_DIM);
	double** Ra_st = sseSpS(Ra_data, N_row, T.Ra_data, T.N_row);
	double** Ra_ret = sym_sseMS(Ra_st, N_row, N_row, Ra_data, N_row);
	deallocMatrix(Ra_st, N_row, (void*)1);
	return cSymMatrix(Ra_ret, N_row, 0);
}

cSymMatrix cSymMatrix::Mt() const
{
	return cSymMatrix(sseSpS(Ra_data, N_row), N_row, 0);
}

cSymMatrix cSymMatrix::tM() const
{
	return cSymMatrix(sseStS(Ra_data, N_row), N_row, 0);
}

cSymMatrix* cSymMatrix::krnk(const cSymMatrix& T) const
{
	unsigned N_size = N_row * T.N_row;
	return _adopt(krnkSS(Ra_data, N_row, T.Ra_data, T.N_row), N_size);
}

cSymMatrix* cSymMatrix::krnk(const cIdtMatrix& I) const
{
	unsigned N_size = N_row * I.row();
	return _adopt(krnkSI(Ra_data, N_row, I.row()), N_size);
}

/* Arithmetic */

cSymMatrix cSymMatrix::operator+(const cSymMatrix& T) const
{
	if (N_row != T.N_row) raise(MATERR_DIM);
	double** Ra_ret = _sseSymMat(N_row);
	_eachStored2(Ra_data, T.Ra_data, Ra_ret, N_row, [](double a, double b) { return a + b; });
	return cSymMatrix(Ra_ret, N_row, 0);
}

cSymMatrix cSymMatrix::operator+(const cDiagMatrix& D) const
{
	if (N_row != D.row()) raise(MATERR_DIM);
	cSymMatrix X_ret(*this);
	if (N_row) {
		const double* Ra_d = D.get()[0];
		for (size_t i = 0; i < N_row; i++)
			X_ret.Ra_data[i][i] += Ra_d[i];
	}
	return X_ret;
}

cSymMatrix cSymMatrix::operator-(const cSymMatrix& T) const
{
	if (N_row != T.N_row) raise(MATERR_DIM);
	double** Ra_ret = _sseSymMat(N_row);
	sseSsS(Ra_data, T.Ra_data, Ra_ret, N_row, 0.0);
	return cSymMatrix(Ra_ret, N_row, 0);
}

cSymMatrix cSymMatrix::operator-(const cIdtMatrix& I) const
{
	if (N_row != I.row()) raise(MATERR_DIM);
	cSymMatrix X_ret(*this);
	for (size_t i = 0; i < N_row; i++)
		X_ret.Ra_data[i][i] -= 1.0;
	return X_ret;
}

cStdMatrix cSymMatrix::operator-(const cStdMatrix& B) const
{
	if (N_row != B.row() || !B.sqr()) raise(MATERR_DIM);
	double** Ra_ret = _sseMatrix(N_row, N_row);
	sseSsM(Ra_data, B.get(), Ra_ret, N_row, N_row, 0.0);
	return cStdMatrix(N_row, N_row, Ra_ret, MATDEALLOC_OWN);
}

cSymMatrix& cSymMatrix::operator+=(const cSymMatrix& T)
{
	if (N_row != T.N_row) raise(MATERR_DIM);
	_eachStored2(Ra_data, T.Ra_data, Ra_data, N_row, [](double a, double b) { return a + b; });
	return *this;
}

cSymMatrix& cSymMatrix::operator-=(const cSymMatrix& T)
{
	if (N_row != T.N_row) raise(MATERR_DIM);
	_eachStored2(Ra_data, T.Ra_data, Ra_data, N_row, [](double a, double b) { return a - b; });
	return *this;
}

cSymMatrix& cSymMatrix::operator+=(const cIdtMatrix& I)
{
	if (N_row != I.row()) raise(MATERR_DIM);
	return addDiag(1.0);
}

cSymMatrix& cSymMatrix::operator*=(double x)
{
	sseSpC(Ra_data, x, Ra_data, N_row);
	return *this;
}

cSymMatrix& cSymMatrix::operator+=(double x)
{
	_eachStored(Ra_data, Ra_data, N_row, [x](double a) { return a + x; });
	return *this;
}

cSymMatrix& cSymMatrix::operator-=(double x)
{
	_eachStored(Ra_data, Ra_data, N_row, [x](double a) { return a - x; });
	return *this;
}

cSymMatrix& cSymMatrix::operator/=(double x)
{
	sseSpC(Ra_data, 1.0 / x, Ra_data, N_row);
	return *this;
}

cSymMatrix& cSymMatrix::neg()
{
	_eachStored(Ra_data, Ra_data, N_row, [](double a) { return -a; });
	return *this;
}

cSymMatrix& cSymMatrix::subIself()
{
	for (size_t i = 0; i < N_row; i++) {
		double* Ra_row = Ra_data[i];
		for (size_t j = 0; j < i; j++)
			Ra_row[j] = -Ra_row[j];
		Ra_row[i] = 1.0 - Ra_row[i];
	}
	return *this;
}

cSymMatrix cSymMatrix::subI(double x) const
{
	double** Ra_ret = _sseSymMat(N_row);
	for (size_t i = 0; i < N_row; i++) {
		const double* a = Ra_data[i];
		double* o = Ra_ret[i];
		if (x == 1.0) {
			for (size_t j = 0; j < i; j++)
				o[j] = -a[j];
			o[i] = 1.0 - a[i];
		} else {
			for (size_t j = 0; j < i; j++)
				o[j] = -x * a[j];
			o[i] = 1.0 - x * a[i];
		}
	}
	return cSymMatrix(Ra_ret, N_row, 0);
}

/* Traces and norms */

double cSymMatrix::tr(const cSymMatrix& T) const
{
	if (N_row != T.N_row) raise(MATERR_DIM);
	return sseTrSS(Ra_data, N_row, T.Ra_data);
}

double cSymMatrix::tr2() const
{
	return sseTrSS(Ra_data, N_row);
}

double cSymMatrix::normF() const
{
	return normFrobenius(Ra_data, N_row);
}

double cSymMatrix::normF(const cSymMatrix& T) const
{
	return compSSfrobenius(Ra_data, N_row, T.Ra_data, T.N_row);
}

double cSymMatrix::normF(const cStdMatrix& B) const
{
	return compSMfrobenius(Ra_data, N_row, B.get(), B.row(), B.col());
}

/* Assignment */

cSymMatrix& cSymMatrix::operator=(const cSymMatrix& T)
{
	if (this != &T) init(T);
	return *this;
}

cSymMatrix& cSymMatrix::operator=(cSymMatrix&& T)
{
	if (this == &T) return *this;
	_release();
	B_borrowed = T.B_borrowed;
	N_mType = MATTYPE_SYM;
	__init(T.Ra_data, T.N_row, T.N_row, 1);
	T.B_borrowed = 1;
	return *this;
}

} // namespace TORVEL
