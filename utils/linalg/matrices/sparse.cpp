/*
 * Stores a sparse matrix row by row in three arrays. Na_rowEnd holds, for each row, the position
 * one past its last stored element, Na_colIdx holds the column of every stored element, and a
 * single values row in Ra_data holds the values. _alloc sizes all three after _release drops the
 * old ones, and the dense, symmetric and diagonal constructors and subset() fill them in two
 * passes, counting first and writing second, with columns ascending inside a row. B_dontFree marks
 * arrays this object does not own: _takeFrom hands them over and sets it on the source, so the
 * source stops freeing them. Products, sums, trace and diagonal walk each row from _start(i) to
 * Na_rowEnd[i], while several other interface slots stop the run.
 */
#include "utils/linalg/matrices/sparse.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "utils/linalg/matrices/diag.h"
#include "utils/linalg/matrices/idt.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrix_export.h"
#include "core/memmgr.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

static const char* const S_spsSrc = "utils/linalg/matrices/sparse";

// A byte count as the int the allocation messages print.
static int _msgBytes(size_t N_count, size_t N_elem)
{
	// Clamps the product to INT_MAX instead of letting it wrap: 2^30 four-byte entries would be
	// 2^32 bytes and print as INT_MAX.
	if (N_elem && N_count > (size_t)INT_MAX / N_elem) return INT_MAX;
	return (int)(N_count * N_elem);
}

// An aligned, unset array of n unsigned values (a minimal block for n = 0).
// Failure halts with FAIL_MEMALLOC_W_SYSMSG (sysMsg set) or FAIL_MEMALLOC.
static unsigned* _idxArray(const char* S_func, size_t n, char sysMsg, int N_line)
{
	if (!sysMsg) return (unsigned*)_sseAlloc(n, sizeof(unsigned), S_func, S_spsSrc, N_line);
	// Halts before rounding when n * 4 plus up to 15 padding bytes could pass SIZE_MAX.
	if (n > SIZE_MAX / sizeof(unsigned) - 16)
		__halt_format(S_func, FAIL_MEMALLOC_W_SYSMSG, INT_MAX, S_spsSrc, N_line, strerror(ENOMEM));
	// Rounds up to a multiple of 16: n = 5 gives 20 bytes, then 32; n = 0 gives 0 and 16 bytes are
	// requested instead.
	size_t N_bytes = (n * sizeof(unsigned) + 15) & ~(size_t)15;
	void* Vp_mem = nullptr;
	int N_err = posix_memalign(&Vp_mem, 16, N_bytes ? N_bytes : 16);
	if (N_err != 0 || Vp_mem == nullptr)
		__halt_format(S_func, FAIL_MEMALLOC_W_SYSMSG, _msgBytes(n, sizeof(unsigned)), S_spsSrc, N_line,
			strerror(N_err ? N_err : ENOMEM));
	return (unsigned*)Vp_mem;
}

/*
 * Storage
 */

void cSpsMatrix::_release()
{
	// Arrays handed to another object through _takeFrom are not freed here; either way the
	// pointers and flag are reset, so the object ends empty and owning its next storage.
	if (!B_dontFree) {
		free(Na_rowEnd);
		free(Na_colIdx);
		deallocMatrix(Ra_data, 1, (void*)1);
	}
	Na_rowEnd = nullptr;
	Na_colIdx = nullptr;
	Ra_data = nullptr;
	N_nnz = 0;
	B_dontFree = 0;
}

void cSpsMatrix::_alloc(const char* S_func, unsigned rows, unsigned cols, size_t nnz, char sysMsg)
{
	// Positions are 32-bit: a larger count cannot be represented.
	if (nnz > (size_t)UINT_MAX) {
		if (sysMsg)
			__halt_format(S_func, FAIL_MEMALLOC_W_SYSMSG, INT_MAX, S_spsSrc, __LINE__, strerror(ENOMEM));
		__halt_format(S_func, FAIL_MEMALLOC, INT_MAX, S_spsSrc, __LINE__);
	}
	// Old storage is released before the new arrays are made; with nnz = 0 Ra_data stays null and
	// no values row exists.
	_release();
	Na_rowEnd = _idxArray(S_func, rows, sysMsg, __LINE__);
	Na_colIdx = _idxArray(S_func, nnz, sysMsg, __LINE__);
	N_nnz = (unsigned)nnz;
	N_row = rows;
	N_col = cols;
	if (nnz) Ra_data = _sseMatrix(1, N_nnz);
}

void cSpsMatrix::_copyFrom(const cSpsMatrix& src, const double* Ra_val)
{
	// A null Ra_val means the values of src itself; any other pointer must hold src.N_nnz doubles.
	if (Ra_val == nullptr) Ra_val = src._val();
	_alloc("cSpsMatrix", src.N_row, src.N_col, src.N_nnz, 0);
	if (N_row) memcpy(Na_rowEnd, src.Na_rowEnd, (size_t)N_row * sizeof(unsigned));
	if (N_nnz) {
		memcpy(Na_colIdx, src.Na_colIdx, (size_t)N_nnz * sizeof(unsigned));
		memcpy(_val(), Ra_val, (size_t)N_nnz * sizeof(double));
	}
}

void cSpsMatrix::_takeFrom(cSpsMatrix& src)
{
	// Only the pointers move. src keeps them but is marked not to free them, and this object
	// inherits src's own flag, so arrays src only borrowed stay borrowed.
	Ra_data = src.Ra_data;
	N_row = src.N_row;
	N_col = src.N_col;
	Na_rowEnd = src.Na_rowEnd;
	Na_colIdx = src.Na_colIdx;
	N_nnz = src.N_nnz;
	B_dontFree = src.B_dontFree;
	src.B_dontFree = 1;
}

// Example: 3 stored of 20 is 0.15, which warns; with a total of zero nothing is stored, the ratio
// is 0/0, NaN, and the test fails, so empty matrices never warn.
void cSpsMatrix::_warnFill(size_t N_stored, double N_total, const char* S_text)
{
	// The text is printed as data, never as a format.
	if ((double)N_stored / N_total > 0.1)
		__output("WARNING", 31, 1, "cSpsMatrix", "%s", S_text);
}

/*
 * Construction
 */

cSpsMatrix::cSpsMatrix() : B_dontFree(0), Na_rowEnd(nullptr), Na_colIdx(nullptr), N_nnz(0)
{
	N_mType = MATTYPE_SPS;
}

cSpsMatrix::cSpsMatrix(unsigned rows, unsigned cols, unsigned nnz) : cSpsMatrix()
{
	init(rows, cols, nnz);
}

cSpsMatrix::cSpsMatrix(const cStdMatrix& A) : cSpsMatrix()
{
	// Counted first so _alloc can size the arrays exactly; the second pass writes values and
	// columns in row order, columns ascending.
	unsigned r = A.row(), c = A.col();
	double** Ra_a = A.get();
	size_t N_cnt = 0;
	for (size_t i = 0; i < r; i++)
		for (size_t j = 0; j < c; j++)
			if (Ra_a[i][j] != 0.0) N_cnt++;  // NaN counts as non-zero

	_alloc("cSpsMatrix", r, c, N_cnt, 1);
	double* Ra_v = _val();
	size_t k = 0;
	for (size_t i = 0; i < r; i++) {
		for (size_t j = 0; j < c; j++) {
			if (Ra_a[i][j] == 0.0) continue;
			Ra_v[k] = Ra_a[i][j];
			Na_colIdx[k++] = (unsigned)j;
		}
		// Written after every row, empty ones too, so each of the r rows gets an end position.
		Na_rowEnd[i] = (unsigned)k;
	}
	_warnFill(N_nnz, (double)r * (double)c, "A sparse matrix over 10% filled was made\n");
}

cSpsMatrix::cSpsMatrix(const cSymMatrix& S) : cSpsMatrix()
{
	unsigned n = S.row();
	double** Ra_s = S.get();
	// Non-zero elements of the lower triangle, split into the diagonal and
	// the rest: every off-diagonal one is stored twice.
	size_t N_diag = 0, N_off = 0;
	for (size_t i = 0; i < n; i++) {
		for (size_t j = 0; j < i; j++)
			if (Ra_s[i][j] != 0.0) N_off++;
		if (Ra_s[i][i] != 0.0) N_diag++;
	}

	// Example: lower rows {2} and {1, 3} give N_diag = 2 and N_off = 1, so 4 entries: row 0 stores
	// 2 and 1 at columns 0 and 1, row 1 stores 1 and 3.
	_alloc("cSpsMatrix", n, n, N_diag + 2 * N_off, 1);
	double* Ra_v = _val();
	size_t k = 0;
	for (size_t i = 0; i < n; i++) {
		// Row i of the full matrix: its stored row, then column i of the rows below.
		for (size_t j = 0; j < n; j++) {
			double x = j <= i ? Ra_s[i][j] : Ra_s[j][i];
			if (x == 0.0) continue;
			Ra_v[k] = x;
			Na_colIdx[k++] = (unsigned)j;
		}
		Na_rowEnd[i] = (unsigned)k;
	}
	// The fill is measured against the lower triangle, n(n + 1)/2 elements, counting each
	// off-diagonal value once.
	_warnFill(N_diag + N_off, (double)n * ((double)n + 1.0) / 2.0,
		"A symmetric sparse matrix over 10% filled was made\n");
}

cSpsMatrix::cSpsMatrix(const cDiagMatrix& D) : cSpsMatrix()
{
	unsigned n = D.size();
	const double* Ra_d = D.values();
	size_t N_cnt = 0;
	for (size_t i = 0; i < n; i++)
		if (Ra_d[i] != 0.0) N_cnt++;

	_alloc("cSpsMatrix", n, n, N_cnt, 1);
	double* Ra_v = _val();
	size_t k = 0;
	for (size_t i = 0; i < n; i++) {
		// Zero diagonal entries are skipped but their rows still get an end, so the row count
		// stays n.
		if (Ra_d[i] != 0.0) {
			Ra_v[k] = Ra_d[i];
			Na_colIdx[k++] = (unsigned)i;
		}
		Na_rowEnd[i] = (unsigned)k;
	}
}

cSpsMatrix::cSpsMatrix(const cSpsMatrix& S) : cSpsMatrix()
{
	_copyFrom(S, nullptr);
}

cSpsMatrix::cSpsMatrix(const cSpsMatrix& S, const double* values) : cSpsMatrix()
{
	// Halts when there are values to copy but no array to take them from; with N_nnz = 0 a null
	// values pointer is accepted.
	if (S.N_nnz && values == nullptr)
		__halt_format("cSpsMatrix", SYST_NULL_DATA, "Sparse values");
	_copyFrom(S, values);
}

cSpsMatrix::cSpsMatrix(cSpsMatrix&& S) : cSpsMatrix()
{
	_takeFrom(S);
}

cSpsMatrix::cSpsMatrix(cSpsMatrix&& S, const double* values) : cSpsMatrix()
{
	if (S.N_nnz && values == nullptr)
		__halt_format("cSpsMatrix", SYST_NULL_DATA, "Sparse values");
	if (S.B_dontFree) {
		// The values row belongs to someone else: keep the structure only
		// as a copy, with a values row of our own.
		_copyFrom(S, values);
		return;
	}
	_takeFrom(S);
	// The values row came with the structure; the new values overwrite it
	// (memmove: they may be that row itself).
	if (N_nnz) memmove(_val(), values, (size_t)N_nnz * sizeof(double));
}

cSpsMatrix::~cSpsMatrix()
{
	_release();
}

cSpsMatrix& cSpsMatrix::operator=(const cSpsMatrix& S)
{
	if (this == &S) return *this;
	// Copy first: S may share this object's arrays.
	cSpsMatrix X_copy(S);
	return *this = std::move(X_copy);
}

cSpsMatrix& cSpsMatrix::operator=(cSpsMatrix&& S)
{
	if (this == &S) return *this;
	// Frees this object's arrays before adopting those of S, which is then marked not to free
	// them.
	_release();
	_takeFrom(S);
	return *this;
}

void cSpsMatrix::init(unsigned rows, unsigned cols, unsigned nnz)
{
	_alloc("init", rows, cols, nnz, 0);
}

/*
 * Virtual operations
 */

double cSpsMatrix::sum() const
{
	return N_nnz ? sseVsum(_val(), N_nnz) : 0.0;
}

bool cSpsMatrix::sym() const
{
	return false;
}

void cSpsMatrix::rem()
{
	_release();
	N_row = N_col = 0;
}

cMatrix* cSpsMatrix::inv() const
{
	__halt("inv", "This operation is not supported!");
}

// Scales the sums (unless scale is NaN) and totals them.
static void _scaleTotal(double* Ra_sum, size_t n, double* total, double scale)
{
	// Example: sums {1, 2} with scale 3 become {3, 6} and total 9; the total is taken after
	// scaling.
	if (!std::isnan(scale))
		for (size_t i = 0; i < n; i++) Ra_sum[i] *= scale;
	if (total) {
		double s = 0.0;
		for (size_t i = 0; i < n; i++) s += Ra_sum[i];
		*total = s;
	}
}

cVector cSpsMatrix::sumR(double* total, double scale) const
{
	double* Ra_out = _sseEmptyVec(N_row);
	const double* Ra_v = _val();
	for (size_t i = 0; i < N_row; i++) {
		double s = 0.0;
		// _start(i) to Na_rowEnd[i] is row i's range of stored positions, so a row with none sums
		// to 0.
		for (size_t p = _start(i); p < Na_rowEnd[i]; p++) s += Ra_v[p];
		Ra_out[i] = s;
	}
	_scaleTotal(Ra_out, N_row, total, scale);
	return cVector(Ra_out, N_row, 0);
}

cVector cSpsMatrix::sumC(double* total, double scale) const
{
	double* Ra_out = _sseEmptyVec(N_col);
	const double* Ra_v = _val();
	// One pass over all stored values, each added to the entry of its column, instead of a search
	// per column.
	for (size_t p = 0; p < N_nnz; p++) Ra_out[Na_colIdx[p]] += Ra_v[p];
	_scaleTotal(Ra_out, N_col, total, scale);
	return cVector(Ra_out, N_col, 0);
}

void cSpsMatrix::file(const char* name, unsigned prec) const
{
	exportSpsMat(name, _val(), N_row, N_col, Na_rowEnd, Na_colIdx, nullptr, prec);
}

void cSpsMatrix::file(const char* name, const std::vector<std::string>* header, unsigned prec) const
{
	exportSpsMat(name, _val(), N_row, N_col, Na_rowEnd, Na_colIdx, header, prec);
}

void cSpsMatrix::file(const char*, const std::vector<std::string>*, const std::vector<std::string>*, unsigned) const
{
	__halt("file", "This should not be called");
}

cMatrix* cSpsMatrix::operator-(double) const
{
	__halt("operator-", "This operation is not supported!");
}

cMatrix* cSpsMatrix::operator+(double) const
{
	__halt("operator+", "This operation is not supported!");
}

cSpsMatrix* cSpsMatrix::operator*(double x) const
{
	cSpsMatrix* Cp_ret = new cSpsMatrix(*this);
	// Only stored values are scaled, so unstored elements stay unstored whatever x is.
	if (N_nnz) sseVpC(Cp_ret->_val(), x, Cp_ret->_val(), N_nnz);
	return Cp_ret;
}

cVector cSpsMatrix::operator*(const cVector& v) const
{
	if (v.size() != N_col) raise(MATERR_DIM);
	double* Ra_out = _sseVector(N_row);
	const double* Ra_v = _val();
	const double* Ra_x = v.get();
	for (size_t i = 0; i < N_row; i++) {
		double s = 0.0;
		// Row i of the product is the sum of each stored value times the entry of v at its column.
		for (size_t p = _start(i); p < Na_rowEnd[i]; p++) s += Ra_v[p] * Ra_x[Na_colIdx[p]];
		Ra_out[i] = s;
	}
	return cVector(Ra_out, N_row, 0);
}

cMatrix& cSpsMatrix::addDiag(double)
{
	__halt("addDiag", "This function is still not supported!");
}

void cSpsMatrix::setR(const char*)
{
	__halt("setR", "This operation is not supported!");
}

double cSpsMatrix::tr() const
{
	const double* Ra_v = _val();
	double s = 0.0;
	for (size_t i = 0; i < N_row; i++)
		for (size_t p = _start(i); p < Na_rowEnd[i]; p++)
			if (Na_colIdx[p] == i) s += Ra_v[p];
	return s;
}

cVector cSpsMatrix::diag() const
{
	double* Ra_out = _sseEmptyVec(N_row);
	const double* Ra_v = _val();
	// Takes the first stored value in column i of row i; rows without one keep what _sseEmptyVec
	// put there.
	for (size_t i = 0; i < N_row; i++)
		for (size_t p = _start(i); p < Na_rowEnd[i]; p++)
			if (Na_colIdx[p] == i) {
				Ra_out[i] = Ra_v[p];
				break;
			}
	return cVector(Ra_out, N_row, 0);
}

cSpsMatrix* cSpsMatrix::clone() const
{
	return new cSpsMatrix(*this);
}

cMatrix* cSpsMatrix::sqrt() const
{
	__halt("sqrt", "This operation is not supported!");
}

double cSpsMatrix::mean() const
{
	// Averages over stored values only, not over N_row * N_col elements; with none stored this is
	// 0.0 / 0.0, NaN.
	return sum() / (double)N_nnz;
}

cVector cSpsMatrix::eigen(cStdMatrix&) const
{
	__halt("eigen", "This operation is not supported!");
}

cVector cSpsMatrix::eigen() const
{
	__halt("eigen", "This operation is not supported!");
}

cSpsMatrix* cSpsMatrix::subset(const char* mask, unsigned mode) const
{
	if (!sqr())
		__halt("subset", "subset() requires square matrix");
	unsigned n = N_row;
	if (n && mask == nullptr)
		__halt_format("subset", SYST_NULL_DATA, "Subset mask");

	// New index of every kept index, UINT_MAX for the others.
	unsigned* Na_map = _idxArray("subset", n, 1, __LINE__);
	// A position is kept when its mask byte equals (char)mode; the same mask selects rows and
	// columns.
	const char B_keep = (char)mode;
	unsigned k = 0;
	size_t N_cnt = 0;
	// Example: mask {1, 0, 1} with mode 1 gives map {0, UINT_MAX, 1} and k = 2, a 2 x 2 result.
	for (size_t i = 0; i < n; i++)
		Na_map[i] = mask[i] == B_keep ? k++ : UINT_MAX;
	// First pass counts stored elements whose row and column are both kept, so the result is sized
	// exactly.
	for (size_t i = 0; i < n; i++) {
		if (Na_map[i] == UINT_MAX) continue;
		for (size_t p = _start(i); p < Na_rowEnd[i]; p++)
			if (Na_map[Na_colIdx[p]] != UINT_MAX) N_cnt++;
	}

	cSpsMatrix* Cp_ret = new cSpsMatrix();
	Cp_ret->_alloc("subset", k, k, N_cnt, 0);
	const double* Ra_v = _val();
	double* Ra_o = Cp_ret->_val();
	size_t q = 0;
	for (size_t i = 0; i < n; i++) {
		if (Na_map[i] == UINT_MAX) continue;
		// The map keeps the order, so the kept columns stay ascending.
		for (size_t p = _start(i); p < Na_rowEnd[i]; p++) {
			unsigned N_newCol = Na_map[Na_colIdx[p]];
			if (N_newCol == UINT_MAX) continue;
			Ra_o[q] = Ra_v[p];
			Cp_ret->Na_colIdx[q++] = N_newCol;
		}
		// Written at the new row index, after that row's kept values.
		Cp_ret->Na_rowEnd[Na_map[i]] = (unsigned)q;
	}
	free(Na_map);
	return Cp_ret;
}

/*
 * Conversion and products
 */

cStdMatrix cSpsMatrix::toStd() const
{
	// Scatters each stored value into a new N_row x N_col matrix at its row and column.
	cStdMatrix X_ret(N_row, N_col, (char)0);
	double** Ra_r = X_ret.get();
	const double* Ra_v = _val();
	for (size_t i = 0; i < N_row; i++)
		for (size_t p = _start(i); p < Na_rowEnd[i]; p++)
			Ra_r[i][Na_colIdx[p]] = Ra_v[p];
	return X_ret;
}

cSpsMatrix cSpsMatrix::operator*(const cDiagMatrix& D) const
{
	if (D.size() != N_col) raise(MATERR_DIM);
	cSpsMatrix X_ret(*this);
	double* Ra_v = X_ret._val();
	const double* Ra_d = D.values();
	// Multiplying by D on the right scales column j by d[j], so each stored value is multiplied by
	// the entry of its column.
	for (size_t p = 0; p < N_nnz; p++) Ra_v[p] *= Ra_d[Na_colIdx[p]];
	return X_ret;
}

cSpsMatrix cSpsMatrix::operator*(const cIdtMatrix& I) const
{
	if (I.row() != N_col) raise(MATERR_DIM);
	return cSpsMatrix(*this);
}

cStdMatrix cSpsMatrix::operator*(const cStdMatrix& B) const
{
	if (B.row() != N_col) raise(MATERR_DIM);
	unsigned c = B.col();
	cStdMatrix X_ret(N_row, c, (char)0);
	double** Ra_r = X_ret.get();
	double** Ra_b = B.get();
	const double* Ra_v = _val();
	// Row i of P B gathers the rows of B that row i of P stores, each
	// times its value.
	for (size_t i = 0; i < N_row; i++)
		for (size_t p = _start(i); p < Na_rowEnd[i]; p++)
			sseVpCadd(Ra_b[Na_colIdx[p]], Ra_v[p], Ra_r[i], c);
	return X_ret;
}

} // namespace TORVEL
