// The dense matrix: storage, ownership, construction, element access and the
// slots of the common matrix interface.
#include "utils/linalg/matrices/std.h"

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/common.h"
#include "utils/linalg/matrices/sparse.h"
#include "utils/linalg/matrix_export.h"
#include "utils/linalg/matrix_decomp.h"
#include "utils/linalg/matrix_inv.h"
#include "utils/linalg/matrix_kernels.h"
#include "utils/linalg/matrix_util.h"
#include "core/memmgr.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

static const char* const S_stdSrc = "utils/linalg/matrices/std";

// A row-pointer array of n entries of its own (views), error 40 on failure.
static double** _viewArray(size_t n, const char* S_func)
{
	// The byte count is only for the failure message, clamped to INT_MAX; nothrow new lets a
	// failure reach __halt_format instead of throwing.
	size_t N_bytes = _ptrArraySize(n, S_func, S_stdSrc, __LINE__);
	double** Ra_arr = new (std::nothrow) double*[n];
	if (Ra_arr == nullptr)
		__halt_format(S_func, FAIL_MEMALLOC_W_SYSMSG, N_bytes > (size_t)INT_MAX ? INT_MAX : (int)N_bytes,
			S_stdSrc, __LINE__, strerror(ENOMEM));
	return Ra_arr;
}

// Row index of r2v and r2v_ptr: negative counts from the end.
static unsigned _rowIndex(int i, unsigned N_rows, const char* S_func)
{
	// Computed in 64 bits so that adding a negative int to an unsigned count cannot wrap: with 5
	// rows, -1 gives 4, while -6 and 5 both halt.
	long long N_idx = i < 0 ? (long long)N_rows + i : (long long)i;
	if (N_idx < 0 || N_idx >= (long long)N_rows)
		__halt(S_func, "Too large/small row index[%d] requested", i);
	return (unsigned)N_idx;
}

void cStdMatrix::_releaseOwned()
{
	// N_free is 0 when this object owns rows and row array, 1 when it owns only a row array of
	// views into other rows, and 2 when it owns nothing.
	if (Ra_data == nullptr) return;
	if (N_free == 0)
		deallocMatrix(Ra_data, N_row, (void*)1);
	else if (N_free == 1)
		delete[] Ra_data;
}

/*
 * Construction
 */

cStdMatrix::cStdMatrix() : N_free(0)
{
	N_mType = MATTYPE_STD;
}

cStdMatrix::cStdMatrix(unsigned rows, unsigned cols, char random) : N_free(0)
{
	N_mType = MATTYPE_STD;
	init(random ? MATOPT_RANDOM : MATOPT_NONE, rows, cols, 0.0, nullptr);
}

cStdMatrix::cStdMatrix(unsigned rows, unsigned cols, double value) : N_free(0)
{
	N_mType = MATTYPE_STD;
	init(MATOPT_FILL, rows, cols, value, nullptr);
}

cStdMatrix::cStdMatrix(unsigned rows, unsigned cols, double** data, _xMatDealloc dealloc) : N_free(0)
{
	N_mType = MATTYPE_STD;
	// MATDEALLOC_OWN, or any value other than the two named ones, leaves the rows owned by this
	// matrix.
	_xMatOpt X_opt = dealloc == MATDEALLOC_ROWARRAY ? MATOPT_ROWARRAY :
		dealloc == MATDEALLOC_EXTERNAL ? MATOPT_EXTERNAL : MATOPT_NONE;
	init(X_opt, rows, cols, 0.0, data);
}

cStdMatrix::cStdMatrix(_xMatOpt opt, unsigned rows, unsigned cols, double** data) : N_free(0)
{
	N_mType = MATTYPE_STD;
	init(opt, rows, cols, 0.0, data);
}

cStdMatrix::cStdMatrix(cStdMatrix&& src) : N_free(0)
{
	N_mType = MATTYPE_STD;
	// Only a source with data can be moved from; it keeps its pointer, but N_free = 2 stops it
	// freeing the rows.
	if (src.Ra_data == nullptr)
		__halt_format("cStdMatrix", SYST_NULL_DATA, "Matrix data");
	N_free = src.N_free;
	__init(src.Ra_data, src.N_row, src.N_col, 0);
	src.N_free = 2;
}

cStdMatrix::cStdMatrix(const cSpsMatrix& s) : N_free(0)
{
	N_mType = MATTYPE_STD;
	init(s.row(), s.col(), nullptr);
	const double* Ra_val = s.getValues();
	const unsigned* Na_end = s.getRowEnds();
	const unsigned* Na_col = s.getColIdxs();
	// init has already made an N_row x N_col matrix; a sparse matrix with no row ends adds nothing
	// to it.
	if (Na_end == nullptr) return;
	size_t k = 0;
	// k runs on across rows because each row end is an absolute position: row j holds positions up
	// to Na_end[j].
	for (size_t j = 0; j < N_row; j++)
		for (; k < Na_end[j]; k++)
			Ra_data[j][Na_col[k]] = Ra_val[k];
}

cStdMatrix::~cStdMatrix()
{
	rem();
}

void cStdMatrix::init(_xMatOpt opt, unsigned rows, unsigned cols, double fill, double** data)
{
	if ((opt & MATOPT_TRANSPOSE) && data == nullptr)
		__halt_format("init", SYST_NULL_DATA, "matrix to be transposed");
	// Random filling is only allowed on storage made here; with data supplied it raises error 2.
	if (data && (opt & MATOPT_RANDOM))
		raise((xMatErr)2);

	unsigned N_r = rows, N_c = cols;
	// data is read as rows x cols and the result is cols x rows, with Ra_new[i][j] = data[j][i].
	if (opt & MATOPT_TRANSPOSE) {
		N_r = cols;
		N_c = rows;
	}
	// The new storage is made before the old one is released, so that data
	// may be (or be made from) this matrix's own rows.
	double** Ra_new = nullptr;
	unsigned N_mode = (opt & MATOPT_ROWARRAY) ? 1 : (opt & MATOPT_EXTERNAL) ? 2 : 0;
	if (data == nullptr) {
		Ra_new = _sseEmptyMatrix(N_r, N_c);
		// Storage made here is always owned, whatever the option bits say.
		N_mode = 0;
	} else if (opt & MATOPT_TRANSPOSE) {
		Ra_new = _sseEmptyMatrix(N_r, N_c);
		for (size_t i = 0; i < N_r; i++)
			for (size_t j = 0; j < N_c; j++)
				Ra_new[i][j] = data[j][i];
		N_mode = 0;
	} else
		Ra_new = data;

	// When data is this matrix's own row array, the old storage is kept, not freed; otherwise any
	// owned rows are released before the new mode is set.
	if (Ra_new != Ra_data) _releaseOwned();
	N_free = N_mode;
	__init(Ra_new, N_r, N_c, 0);

	if (opt & MATOPT_RANDOM) {
		// Integers from -500 to 499: rand() = 1234 gives 234 - 500 = -266.
		for (size_t i = 0; i < N_r; i++)
			for (size_t j = 0; j < N_c; j++)
				Ra_data[i][j] = (double)(rand() % 1000) - 500.0;
	} else if (opt & MATOPT_FILL) {
		for (size_t i = 0; i < N_r; i++)
			sseVinit(Ra_data[i], N_c, fill);
	}
}

void cStdMatrix::init(unsigned rows, unsigned cols, double** data)
{
	init(MATOPT_NONE, rows, cols, 0.0, data);
}

cStdMatrix& cStdMatrix::operator=(cStdMatrix&& src)
{
	if (&src == this) return *this;
	// rem() frees this matrix's storage before taking src's pointer and ownership mode; src is
	// left pointing at the rows with N_free = 2.
	rem();
	N_free = src.N_free;
	__init(src.Ra_data, src.N_row, src.N_col, 1);
	src.N_free = 2;
	return *this;
}

cStdMatrix& cStdMatrix::operator=(cStdMatrix& src)
{
	if (&src == this) return *this;
	// Assignment from a non-const matrix shares rather than copies: this matrix becomes a view
	// with N_free = 2, valid only while src keeps its rows, and shared storage is not released
	// first.
	if (src.Ra_data != Ra_data) _releaseOwned();
	N_free = 2;
	__init(src.Ra_data, src.N_row, src.N_col, 1);
	return *this;
}

/*
 * Row and element access
 */

double* cStdMatrix::operator[](unsigned i) const
{
	// Out-of-range rows raise MATERR_DIM; the returned pointer is the stored row itself.
	if (i >= N_row) raise(MATERR_DIM);
	return Ra_data[i];
}

cVector cStdMatrix::r2v(int i) const
{
	unsigned N_idx = _rowIndex(i, N_row, "r2v");
	return cVector(_sseVector(N_col, Ra_data[N_idx]), N_col, 0);
}

cVector cStdMatrix::r2v_ptr(int i) const
{
	unsigned N_idx = _rowIndex(i, N_row, "r2v_ptr");
	// Wraps the row in place with flag 1, so writes to the vector reach the matrix, unlike r2v,
	// which builds new storage from the row.
	return cVector(Ra_data[N_idx], N_col, 1);
}

cStdMatrix cStdMatrix::subsetPtr(unsigned start, unsigned end) const
{
	// The range is inclusive, so start = 2 and end = 4 give 3 rows; end must be a valid row, so a
	// matrix with no rows always halts.
	if (start > end || end >= N_row)
		__halt("subsetPtr", "Invalid range requested");
	size_t N_cnt = (size_t)end - start + 1;
	double** Ra_view = _viewArray(N_cnt, "subsetPtr");
	for (size_t i = 0; i < N_cnt; i++)
		Ra_view[i] = Ra_data[start + i];
	// The result owns only its pointer array (mode 1); its rows stay those of this matrix.
	return cStdMatrix((unsigned)N_cnt, N_col, Ra_view, MATDEALLOC_ROWARRAY);
}

cStdMatrix cStdMatrix::subsetPtr(const std::vector<int>& idx) const
{
	// Every index is checked; repeated indices are allowed and give the same row twice.
	for (int x : idx)
		if (x < 0 || (unsigned)x >= N_row)
			__halt("subsetPtr", "Invalid range requested");
	if (idx.size() > (size_t)UINT_MAX)
		__halt("subsetPtr", "Invalid range requested");
	double** Ra_view = _viewArray(idx.size(), "subsetPtr");
	for (size_t i = 0; i < idx.size(); i++)
		Ra_view[i] = Ra_data[idx[i]];
	return cStdMatrix((unsigned)idx.size(), N_col, Ra_view, MATDEALLOC_ROWARRAY);
}

void cStdMatrix::setRow(unsigned i, double x)
{
	// The message reports the index 1-based.
	if (i >= N_row)
		__halt("setRow", "Row index[%d] larger than its size[%d] called", (int)i + 1, (int)N_row);
	sseVinit(Ra_data[i], N_col, x);
}

void cStdMatrix::setCol(unsigned j, double x)
{
	if (j >= N_col)
		__halt("setCol", "Column index[%d] larger than its size[%d] called", (int)j + 1, (int)N_col);
	for (size_t i = 0; i < N_row; i++)
		Ra_data[i][j] = x;
}

void cStdMatrix::addCol(unsigned j, double x)
{
	if (j >= N_col)
		__halt("addCol", "Column index[%d] larger than its size[%d] called", (int)j + 1, (int)N_col);
	for (size_t i = 0; i < N_row; i++)
		Ra_data[i][j] += x;
}

double cStdMatrix::getMin(unsigned* r, unsigned* c) const
{
	return sseMmin(Ra_data, N_row, N_col, r, c);
}

double cStdMatrix::getMax(unsigned* r, unsigned* c) const
{
	return sseMmax(Ra_data, N_row, N_col, r, c);
}

void cStdMatrix::getR(const char*) const
{
	__halt("getR", "USE_R is required");
}

/*
 * The common interface
 */

double cStdMatrix::sum() const
{
	// An empty matrix returns 0 without calling the kernel.
	if (N_row == 0 || N_col == 0) return 0.0;
	return sseMsum(Ra_data, N_col, N_row);
}

bool cStdMatrix::sym() const
{
	return false;
}

void cStdMatrix::rem()
{
	_releaseOwned();
	Ra_data = nullptr;
	N_row = N_col = 0;
}

cMatrix* cStdMatrix::inv() const
{
	if (!sqr()) raise(MATERR_DIM);
	unsigned n = N_row;
	// A null result means the direct inversion failed; otherwise the returned matrix owns the new
	// rows.
	double** Ra_inv = SO_invMatrix(Ra_data, n);
	if (Ra_inv)
		return new cStdMatrix(n, n, Ra_inv, MATDEALLOC_OWN);

	// Singular: the pseudo-inverse. The decomposition routine gives
	// U diag(1/w) V', the transpose of the pseudo-inverse V diag(1/w) U'
	// of a general square matrix.
	double** Ra_pinvT = nullptr;
	bool B_ok = SVDinverse(Ra_data, n, &Ra_pinvT, nullptr);
	// A decomposition of non-finite input gives non-finite values without
	// reporting it: that is a failure too.
	for (size_t i = 0; B_ok && i < n; i++)
		for (size_t j = 0; j < n; j++)
			if (!std::isfinite(Ra_pinvT[i][j])) {
				// Setting B_ok ends both loops: the inner by break, the outer through its
				// condition.
				B_ok = false;
				break;
			}
	if (!B_ok) {
		// No decomposition either: an n x n zero matrix, so that callers
		// indexing the result by the input's size stay inside it.
		if (Ra_pinvT) deallocMatrix(Ra_pinvT, n, (void*)1);
		__output("WARNING", 31, 1, "cStdMatrix::inv", "Inversion of a singular [%u x %u] "
			"matrix failed, a zero matrix is returned\n", n, n);
		return new cStdMatrix(n, n, (char)0);
	}
	// The transposing constructor copies into rows of its own, so the decomposition's rows are
	// freed right after.
	cStdMatrix* Mp_ret = new cStdMatrix(MATOPT_TRANSPOSE, n, n, Ra_pinvT);
	deallocMatrix(Ra_pinvT, n, (void*)1);
	return Mp_ret;
}

cVector cStdMatrix::sumR(double* total, double scale) const
{
	double* Ra_ret = sseMsumR(Ra_data, N_row, N_col, total);
	// scale == scale is false only for NaN, so a NaN scale leaves sums and total unscaled;
	// otherwise both are multiplied by it.
	if (scale == scale) {
		sseVpC(Ra_ret, scale, Ra_ret, N_row);
		if (total) *total *= scale;
	}
	return cVector(Ra_ret, N_row, 0);
}

cVector cStdMatrix::sumC(double* total, double scale) const
{
	double* Ra_ret = sseMsumC(Ra_data, N_row, N_col, total);
	if (scale == scale) {
		sseVpC(Ra_ret, scale, Ra_ret, N_col);
		if (total) *total *= scale;
	}
	return cVector(Ra_ret, N_col, 0);
}

void cStdMatrix::file(const char* name, unsigned prec) const
{
	exportMatrix(name, Ra_data, N_row, N_col, nullptr, nullptr, prec, nullptr);
}

void cStdMatrix::file(const char* name, const std::vector<std::string>* header, unsigned prec) const
{
	exportMatrix(name, Ra_data, N_row, N_col, header, nullptr, prec, nullptr);
}

void cStdMatrix::file(const char* name, const std::vector<std::string>* header,
	const std::vector<std::string>* rowNames, unsigned prec) const
{
	exportMatrix(name, Ra_data, N_row, N_col, header, rowNames, prec, nullptr);
}

cMatrix* cStdMatrix::operator-(double x) const
{
	double** Ra_ret = _sseMatrix(N_row, N_col);
	// Subtracting x is done by adding -x through the same kernel as operator+.
	sseMaC(Ra_data, N_row, N_col, -x, Ra_ret);
	return new cStdMatrix(N_row, N_col, Ra_ret, MATDEALLOC_OWN);
}

cMatrix* cStdMatrix::operator+(double x) const
{
	double** Ra_ret = _sseMatrix(N_row, N_col);
	sseMaC(Ra_data, N_row, N_col, x, Ra_ret);
	return new cStdMatrix(N_row, N_col, Ra_ret, MATDEALLOC_OWN);
}

cMatrix* cStdMatrix::operator*(double x) const
{
	double** Ra_ret = _sseMatrix(N_row, N_col);
	for (size_t i = 0; i < N_row; i++)
		sseVpC(Ra_data[i], x, Ra_ret[i], N_col);
	return new cStdMatrix(N_row, N_col, Ra_ret, MATDEALLOC_OWN);
}

cVector cStdMatrix::operator*(const cVector& v) const
{
	if (v.size() != N_col) raise(MATERR_DIM);
	return cVector(sseMpV(Ra_data, N_row, N_col, v.get()), N_row, 0);
}

cMatrix& cStdMatrix::addDiag(double x)
{
	// Non-square matrices are allowed: a 2 x 3 matrix gets x added at [0][0] and [1][1] only.
	unsigned N_min = N_row < N_col ? N_row : N_col;
	for (size_t i = 0; i < N_min; i++)
		Ra_data[i][i] += x;
	return *this;
}

void cStdMatrix::setR(const char*)
{
	__halt("setR", "USE_R is required");
}

double cStdMatrix::tr() const
{
	// Both trace and diagonal require a square matrix and halt otherwise.
	if (!sqr()) __halt("tr", "Cannot get trace of non-square matrix");
	return diagSum(Ra_data, N_row);
}

cVector cStdMatrix::diag() const
{
	if (!sqr()) __halt("diag", "Cannot get trace of non-square matrix");
	return cVector(sseMdiag(Ra_data, N_row, N_col), N_row, 0);
}

cMatrix* cStdMatrix::clone() const
{
	// The clone owns its new rows (MATDEALLOC_OWN).
	return new cStdMatrix(N_row, N_col, _sseMatrix(N_row, N_col, Ra_data), MATDEALLOC_OWN);
}

cMatrix* cStdMatrix::sqrt() const
{
	__halt("sqrt", "SYSERR : Unsupported feature [Square root of normal matrix] called");
}

double cStdMatrix::mean() const
{
	return sum() / (double)count();
}

// A general dense matrix has no symmetric eigendecomposition (that of its
// lower triangle would describe another matrix): both forms stop the run.
[[noreturn]] static void _eigenRefused(bool B_square)
{
	if (!B_square) __halt("eigen", "SYSERR: Non-square matrix eigen() called");
	__halt("eigen", "Eigendecomposition failed");
}

cVector cStdMatrix::eigen(cStdMatrix&) const
{
	_eigenRefused(sqr());
}

cVector cStdMatrix::eigen() const
{
	_eigenRefused(sqr());
}

cMatrix* cStdMatrix::subset(const char* mask, unsigned mode) const
{
	if (!sqr()) raise(MATERR_DIM);
	// mode 1 keeps positions whose mask byte is non-zero, and any other mode keeps those whose
	// byte is zero: mask {1, 0, 2} keeps 0 and 2 with mode 1, only 1 with mode 0.
	std::vector<unsigned> Nv_keep;
	for (unsigned i = 0; i < N_row; i++)
		if ((mode == 1) == (mask[i] != 0)) Nv_keep.push_back(i);
	unsigned k = (unsigned)Nv_keep.size();
	double** Ra_ret = _sseMatrix(k, k);
	// The same kept indices select rows and columns, so the result is k x k.
	for (size_t a = 0; a < k; a++)
		for (size_t b = 0; b < k; b++)
			Ra_ret[a][b] = Ra_data[Nv_keep[a]][Nv_keep[b]];
	return new cStdMatrix(k, k, Ra_ret, MATDEALLOC_OWN);
}

} // namespace TORVEL
