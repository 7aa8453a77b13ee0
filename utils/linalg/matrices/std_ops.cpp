// The dense matrix: products with every matrix kind and with vectors, the
// element-wise arithmetic, least squares and the projection.
#include <climits>
#include <cstdlib>

#include "core/common.h"
#include "utils/linalg/matrices/blk.h"
#include "utils/linalg/matrices/diag.h"
#include "utils/linalg/matrices/sparse.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrix_decomp.h"
#include "utils/linalg/matrix_kernels.h"
#include "core/memmgr.h"
#include "utils/linalg/sym_kernels.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

static const char* const S_stdOpsSrc = "utils/linalg/matrices/std_ops";

// A result dimension computed in 64 bits; one that does not fit the 32-bit
// counts of a matrix cannot be stored.
static unsigned _dim32(size_t N_dim, const char* S_func)
{
	// Example: 70000 rows times 70000 rows is 4.9e9, past UINT_MAX, so the call halts instead of
	// storing a wrapped count.
	if (N_dim > (size_t)UINT_MAX)
		__halt_format(S_func, FAIL_MEMALLOC, INT_MAX, S_stdOpsSrc, __LINE__);
	return (unsigned)N_dim;
}

// Dense result owning rows (rows x cols).
static inline cStdMatrix _own(unsigned rows, unsigned cols, double** Ra_rows)
{
	// The returned matrix owns the rows, so each kernel result handed here is freed with it.
	return cStdMatrix(rows, cols, Ra_rows, MATDEALLOC_OWN);
}

/*
 * In-place arithmetic
 */

cStdMatrix& cStdMatrix::operator+=(const cStdMatrix& B)
{
	if (N_row != B.N_row || N_col != B.N_col) raise(MATERR_DIM);
	// Both matrices must have the same shape; the sum is written back into this matrix's rows.
	sseMaM(Ra_data, B.Ra_data, Ra_data, N_row, N_col, 0.0);
	return *this;
}

cStdMatrix& cStdMatrix::operator+=(const cSymMatrix& S)
{
	if (!sqr() || N_col != S.row()) raise(MATERR_DIM);
	sseMaS(Ra_data, S.get(), Ra_data, N_col);
	return *this;
}

cStdMatrix& cStdMatrix::operator+=(const cDiagMatrix& D)
{
	if (!sqr() || N_col != D.row()) raise(MATERR_DIM);
	const double* d = D.values();
	for (size_t i = 0; i < N_row; i++)
		Ra_data[i][i] += d[i];
	return *this;
}

cStdMatrix& cStdMatrix::operator+=(const cBlkMatrix& B)
{
	size_t N_b = B.blk();
	// B is rep copies of one blk x blk block along the diagonal; the block is added once per copy
	// at row and column offset k * blk, so blk 2 and rep 3 touch tiles at 0, 2 and 4 of a 6 x 6
	// matrix.
	if (!sqr() || (size_t)N_col != N_b * B.rep()) raise(MATERR_DIM);
	for (size_t k = 0; k < B.rep(); k++)
		sseMaM(Ra_data, B.get(), Ra_data, (unsigned)(k * N_b), (unsigned)(k * N_b), (unsigned)N_b,
			(unsigned)N_b, 0.0);
	return *this;
}

cStdMatrix& cStdMatrix::operator+=(double x)
{
	sseMaC(Ra_data, N_row, N_col, x);
	return *this;
}

cStdMatrix& cStdMatrix::operator-=(const cStdMatrix& B)
{
	if (N_row != B.N_row || N_col != B.N_col) raise(MATERR_DIM);
	sseMsM(Ra_data, B.Ra_data, Ra_data, N_row, N_col);
	return *this;
}

cStdMatrix& cStdMatrix::operator-=(const cSymMatrix& S)
{
	if (!sqr() || N_col != S.row()) raise(MATERR_DIM);
	sseMsS(Ra_data, S.get(), Ra_data, N_col);
	return *this;
}

cStdMatrix& cStdMatrix::operator-=(const cDiagMatrix& D)
{
	if (!sqr() || N_col != D.row()) raise(MATERR_DIM);
	const double* d = D.values();
	for (size_t i = 0; i < N_row; i++)
		Ra_data[i][i] -= d[i];
	return *this;
}

cStdMatrix& cStdMatrix::operator-=(const cBlkMatrix& B)
{
	size_t N_b = B.blk();
	if (!sqr() || (size_t)N_col != N_b * B.rep()) raise(MATERR_DIM);
	for (size_t k = 0; k < B.rep(); k++)
		sseMsM(Ra_data, B.get(), Ra_data, (unsigned)(k * N_b), (unsigned)(k * N_b), (unsigned)N_b,
			(unsigned)N_b);
	return *this;
}

cStdMatrix& cStdMatrix::operator-=(double x)
{
	for (size_t i = 0; i < N_row; i++)
		sseVsC(Ra_data[i], x, Ra_data[i], N_col);
	return *this;
}

cStdMatrix& cStdMatrix::operator*=(const cStdMatrix& B)
{
	if (N_col != B.N_row) raise(MATERR_DIM);
	// The product is adopted through init, which frees this matrix's owned rows and marks the new
	// ones owned; the shape becomes N_row x B.N_col.
	init(N_row, B.N_col, sseMpM(Ra_data, N_row, N_col, B.Ra_data, B.N_row, B.N_col));
	return *this;
}

cStdMatrix& cStdMatrix::operator*=(const cSymMatrix& S)
{
	if (N_col != S.row()) raise(MATERR_DIM);
	init(N_row, S.row(), sseMpS(Ra_data, N_row, N_col, S.get(), S.row()));
	return *this;
}

cStdMatrix& cStdMatrix::operator*=(const cDiagMatrix& D)
{
	// The diagonal product is taken in place only for square matrices of D's order.
	if (!sqr() || N_col != D.row()) raise(MATERR_DIM);
	init(N_row, N_col, sseMpD(Ra_data, N_row, N_col, D.values()));
	return *this;
}

cStdMatrix& cStdMatrix::operator*=(const cBlkMatrix& B)
{
	size_t N_sz = (size_t)B.blk() * B.rep();
	// B must match this matrix in both dimensions, blk * rep on each side.
	if ((size_t)N_row != N_sz || (size_t)N_col != N_sz) raise(MATERR_DIM);
	init(N_row, N_col, sseMpB(Ra_data, N_row, N_col, B.get(), B.blk(), B.rep()));
	return *this;
}

cStdMatrix& cStdMatrix::operator*=(double x)
{
	for (size_t i = 0; i < N_row; i++)
		sseVpC(Ra_data[i], x, Ra_data[i], N_col);
	return *this;
}

void cStdMatrix::subIself()
{
	// Negates every element, then adds 1 on the first min(N_row, N_col) diagonal entries, giving I
	// - A in place.
	for (size_t i = 0; i < N_row; i++)
		sseVneg(Ra_data[i], N_col);
	unsigned N_min = N_row < N_col ? N_row : N_col;
	for (size_t i = 0; i < N_min; i++)
		Ra_data[i][i] += 1.0;
}

/*
 * Dense results
 */

cStdMatrix cStdMatrix::operator-(const cStdMatrix& B) const
{
	if (N_row != B.N_row || N_col != B.N_col) raise(MATERR_DIM);
	double** Ra_ret = _sseMatrix(N_row, N_col);
	sseMsM(Ra_data, B.Ra_data, Ra_ret, N_row, N_col);
	return _own(N_row, N_col, Ra_ret);
}

cStdMatrix cStdMatrix::operator*(const cStdMatrix& B) const
{
	if (N_col != B.N_row) raise(MATERR_DIM);
	return _own(N_row, B.N_col, sseMpM(Ra_data, N_row, N_col, B.Ra_data, B.N_row, B.N_col));
}

cStdMatrix cStdMatrix::operator*(const cSymMatrix& S) const
{
	if (N_col != S.row()) raise(MATERR_DIM);
	return _own(N_row, S.row(), sseMpS(Ra_data, N_row, N_col, S.get(), S.row()));
}

cStdMatrix cStdMatrix::operator*(const cDiagMatrix& D) const
{
	if (N_col != D.row()) raise(MATERR_DIM);
	return _own(N_row, N_col, sseMpD(Ra_data, N_row, N_col, D.values()));
}

cStdMatrix cStdMatrix::operator*(const cBlkMatrix& B) const
{
	size_t N_sz = (size_t)B.blk() * B.rep();
	if ((size_t)N_row != N_sz || (size_t)N_col != N_sz) raise(MATERR_DIM);
	return _own(N_row, N_col, sseMpB(Ra_data, N_row, N_col, B.get(), B.blk(), B.rep()));
}

cStdMatrix cStdMatrix::transpose() const
{
	// A matrix without rows yet gives a fresh N_col x N_row matrix rather than transposing a null
	// array.
	if (Ra_data == nullptr) return cStdMatrix(N_col, N_row);
	return _own(N_col, N_row, TORVEL::transpose(Ra_data, N_row, N_col));
}

cStdMatrix* cStdMatrix::transposeNew() const
{
	if (Ra_data == nullptr) return new cStdMatrix(N_col, N_row);
	return new cStdMatrix(N_col, N_row, TORVEL::transpose(Ra_data, N_row, N_col), MATDEALLOC_OWN);
}

cStdMatrix cStdMatrix::Mt(const cStdMatrix& B) const
{
	if (N_col != B.N_col) raise(MATERR_DIM);
	// A B' needs equal column counts; the result is N_row x B.N_row.
	return _own(N_row, B.N_row, sseMpMt(Ra_data, N_row, N_col, B.Ra_data, B.N_row, B.N_col));
}

cStdMatrix cStdMatrix::tM(const cStdMatrix& B) const
{
	if (N_row != B.N_row) raise(MATERR_DIM);
	// A' B needs equal row counts; the result is N_col x B.N_col.
	return _own(N_col, B.N_col, sseMtM(Ra_data, N_row, N_col, B.Ra_data, B.N_row, B.N_col));
}

cStdMatrix cStdMatrix::tM(const cSymMatrix& S) const
{
	if (N_row != S.row()) raise(MATERR_DIM);
	return _own(N_col, S.row(), sseMtS(Ra_data, N_row, N_col, S.get(), S.row()));
}

cStdMatrix cStdMatrix::tM(const cDiagMatrix& D) const
{
	if (N_row != D.row()) raise(MATERR_DIM);
	const double* d = D.values();
	double** Ra_ret = _sseMatrix(N_col, N_row);
	// Element (i, j) of A' D is d[j] A[j][i]: A = [[1, 2]] and d = {3} give the column (3, 6).
	for (size_t i = 0; i < N_col; i++)
		for (size_t j = 0; j < N_row; j++)
			Ra_ret[i][j] = d[j] * Ra_data[j][i];
	return _own(N_col, N_row, Ra_ret);
}

cStdMatrix cStdMatrix::MMt(const cDiagMatrix& D, const cStdMatrix& B) const
{
	if (N_col != D.row()) raise(MATERR_DIM);
	return _own(N_row, B.N_row, sseMDMt(Ra_data, N_row, N_col, D.values(), B.Ra_data, B.N_row, B.N_col));
}

cStdMatrix cStdMatrix::MMt(const cSymMatrix& S, const cSpsMatrix& P) const
{
	unsigned n = S.row();
	if (N_col != n || P.row() != n) raise(MATERR_DIM);
	// A S is formed first, multiplied by the sparse P and then freed; the result has P.col()
	// columns.
	double** Ra_AS = sseMpS(Ra_data, N_row, N_col, S.get(), n);
	double** Ra_ret = multMP(Ra_AS, N_row, n, P.getValues(), P.row(), P.col(), P.getRowEnds(), P.getColIdxs());
	deallocMatrix(Ra_AS, N_row, (void*)1);
	return _own(N_row, P.col(), Ra_ret);
}

cStdMatrix cStdMatrix::MMt(const cStdMatrix& B, const cStdMatrix& W) const
{
	// The check chains A's columns to B's rows and B's columns to W's rows; the result is N_row x
	// W.N_col.
	if (N_col != B.N_row || B.N_col != W.N_row) raise(MATERR_DIM);
	return _own(N_row, W.N_col,
		sseMMM(Ra_data, N_row, N_col, B.Ra_data, B.N_row, B.N_col, W.Ra_data, W.N_row, W.N_col));
}

cStdMatrix cStdMatrix::MMt(const cSymMatrix& S, const cStdMatrix& B) const
{
	unsigned n = S.row();
	if (N_col != n || B.N_col != n) raise(MATERR_DIM);
	// A S is built first; the product with B' needs B to have n columns and gives N_row x B.N_row.
	double** Ra_AS = sseMpS(Ra_data, N_row, N_col, S.get(), n);
	double** Ra_ret = sseMpMt(Ra_AS, N_row, n, B.Ra_data, B.N_row, B.N_col);
	deallocMatrix(Ra_AS, N_row, (void*)1);
	return _own(N_row, B.N_row, Ra_ret);
}

cStdMatrix cStdMatrix::krnk(const cStdMatrix& B) const
{
	// Result dimensions are the products of both matrices' row and column counts, each checked
	// against 32 bits: 2 x 3 with 4 x 5 gives 8 x 15.
	unsigned N_r = _dim32((size_t)N_row * B.N_row, "krnk");
	unsigned N_c = _dim32((size_t)N_col * B.N_col, "krnk");
	return _own(N_r, N_c, krnkMM(Ra_data, N_row, N_col, B.Ra_data, B.N_row, B.N_col));
}

cStdMatrix cStdMatrix::sMdM(const cStdMatrix& B, const cStdMatrix& W) const
{
	// All three matrices must share this matrix's shape.
	if (B.N_row != N_row || B.N_col != N_col || W.N_row != N_row || W.N_col != N_col) raise(MATERR_DIM);
	double** Ra_ret = _sseMatrix(N_row, N_col);
	sseMsMdM(Ra_data, B.Ra_data, Ra_ret, 0, 0, N_row, N_col, W.Ra_data);
	return _own(N_row, N_col, Ra_ret);
}

cStdMatrix cStdMatrix::subI() const
{
	double** Ra_ret = _sseMatrix(N_row, N_col);
	// I - A in new rows; the identity part touches only min(N_row, N_col) diagonal entries.
	for (size_t i = 0; i < N_row; i++)
		sseVneg(Ra_data[i], N_col, Ra_ret[i]);
	unsigned N_min = N_row < N_col ? N_row : N_col;
	for (size_t i = 0; i < N_min; i++)
		Ra_ret[i][i] += 1.0;
	return _own(N_row, N_col, Ra_ret);
}

// The normal matrix of mldivide: A'A (t = 1) or AA' (any other t), in
// lower-triangle storage, and its inverse (heap).
static cSymMatrix* _normalInverse(double** Ra_A, unsigned rA, unsigned cA, char t)
{
	cSymMatrix* Sp_inv;
	if (t == 1) {
		// N is a temporary destroyed at the end of its branch; only the heap inverse is returned,
		// and the caller deletes it.
		cSymMatrix N(sseMtM(Ra_A, rA, cA, 0.0), cA, 0);
		Sp_inv = N.inv();
	} else {
		// The full product is adopted as lower-triangle rows (row i holds
		// rA >= i + 1 values, of which the first i + 1 are read).
		cSymMatrix N(sseMpMt(Ra_A, rA, cA), rA, 0);
		Sp_inv = N.inv();
	}
	return Sp_inv;
}

cStdMatrix cStdMatrix::mldivide(const cStdMatrix& B, char t) const
{
	// t = 1 computes (A'A)^-1 A'B and needs B to have A's row count; any other t computes (AA')^-1
	// A B with B having A's column count. Example: A 5 x 3 with t = 1 and B 5 x 2 gives W = A'B of
	// 3 x 2, a 3 x 3 inverse and X of 3 x 2.
	if (t == 1 ? B.N_row != N_row : B.N_row != N_col) raise(MATERR_DIM);
	cStdMatrix W = t == 1 ? tM(B) : (*this) * B;
	cSymMatrix* Sp_inv = _normalInverse(Ra_data, N_row, N_col, t);
	// An inversion that failed altogether leaves an empty inverse, whose
	// product raises a dimension error.
	cStdMatrix X = (*Sp_inv) * W;
	delete Sp_inv;
	return X;
}

/*
 * Symmetric results
 */

cSymMatrix cStdMatrix::Mt() const
{
	// A A' as a symmetric matrix of order N_row.
	return cSymMatrix(sym_sseMpMt(Ra_data, N_row, N_col), N_row, 0);
}

cSymMatrix cStdMatrix::Mts(const cStdMatrix& B) const
{
	if (N_col != B.N_col) raise(MATERR_DIM);
	// A B' is read as symmetric of order N_row; both need the same column count.
	return cSymMatrix(sym_sseMpMt(Ra_data, N_row, N_col, B.Ra_data, B.N_row, B.N_col), N_row, 0);
}

cSymMatrix cStdMatrix::Ms(const cStdMatrix& B) const
{
	// The rA x cB product is read as a symmetric matrix of order rA: it must
	// be square.
	if (B.N_col != N_row) raise(MATERR_DIM);
	return cSymMatrix(sym_sseMpM(Ra_data, N_row, N_col, B.Ra_data, B.N_row, B.N_col), N_row, 0);
}

cSymMatrix cStdMatrix::tM(double x) const
{
	// A'A of order N_col; x is handed to the kernel unchanged.
	return cSymMatrix(sseMtM(Ra_data, N_row, N_col, x), N_col, 0);
}

cSymMatrix cStdMatrix::MMt(const cSymMatrix& S) const
{
	unsigned n = S.row();
	// A S A' of order N_row: A S is formed, multiplied by A', then freed.
	double** Ra_AS = sseMpS(Ra_data, N_row, N_col, S.get(), n);
	double** Ra_ret = sym_sseMpMt(Ra_AS, N_row, n, Ra_data, N_row, N_col);
	deallocMatrix(Ra_AS, N_row, (void*)1);
	return cSymMatrix(Ra_ret, N_row, 0);
}

cSymMatrix cStdMatrix::MMt(const cStdMatrix& B) const
{
	// A B A' needs B square, of order N_col.
	if (N_col != B.N_row || !B.sqr()) raise(MATERR_DIM);
	return cSymMatrix(sseMMMt(Ra_data, N_row, N_col, B.Ra_data, B.N_row, B.N_col), N_row, 0);
}

cSymMatrix cStdMatrix::MMt(const cBlkMatrix& B) const
{
	if (N_col == B.rep()) {
		// One column of A per block: every block contributes the sum of
		// all its elements.
		double** Ra_ret = sym_sseMpMt(Ra_data, N_row, N_col);
		double N_bsum = sseMsum(B.get(), B.blk(), B.blk());
		sseSpC(Ra_ret, N_bsum, Ra_ret, N_row);
		return cSymMatrix(Ra_ret, N_row, 0);
	}
	// Otherwise A is multiplied by the block-diagonal matrix and the result by A'.
	double** Ra_T = sseMpB(Ra_data, N_row, N_col, B.get(), B.blk(), B.rep());
	double** Ra_ret = sym_sseMpMt(Ra_T, N_row, N_col, Ra_data, N_row, N_col);
	deallocMatrix(Ra_T, N_row, (void*)1);
	return cSymMatrix(Ra_ret, N_row, 0);
}

cSymMatrix cStdMatrix::MMt(const cDiagMatrix& D) const
{
	if (N_col != D.row()) raise(MATERR_DIM);
	// A D A' of order N_row.
	return cSymMatrix(sseMDMt(Ra_data, N_row, N_col, D.values()), N_row, 0);
}

cSymMatrix cStdMatrix::MMt(cMatrix& M) const
{
	// Dispatches on the runtime type; the identity case is A A', and any type not listed raises
	// MATERR_TYPE.
	switch (M.type()) {
	case MATTYPE_STD:
		return MMt(static_cast<const cStdMatrix&>(M));
	case MATTYPE_SYM:
		return MMt(static_cast<const cSymMatrix&>(M));
	case MATTYPE_BLK:
		return MMt(static_cast<const cBlkMatrix&>(M));
	case MATTYPE_IDT:
		return Mt();
	default:
		raise(MATERR_TYPE);
	}
}

cSymMatrix* cStdMatrix::MMt(const cVector& v) const
{
	if (N_col != v.size()) raise(MATERR_DIM);
	// A diag(v) A' on the heap; the caller deletes it.
	return new cSymMatrix(sseMDMt(Ra_data, N_row, N_col, v.get()), N_row, 0);
}

cSymMatrix cStdMatrix::proj() const
{
	cSymMatrix* Sp_Ginv;
	{
		// G = A A' lives only in this block, so its storage is freed once the inverse exists.
		cSymMatrix G(sym_sseMpMt(Ra_data, N_row, N_col), N_row, 0);
		Sp_Ginv = G.inv();
	}
	// T = A' G^-1 (cA x rA); a failed inversion (empty) raises here.
	if (Sp_Ginv->row() != N_row) {
		delete Sp_Ginv;
		raise(MATERR_DIM);
	}
	// H = A'(AA')^-1 A projects onto the row space of A, so I - H projects onto its null space.
	// Example: A = [1 1] gives G = 2, H with every element 0.5, and I - H = [[0.5, -0.5], [-0.5,
	// 0.5]].
	double** Ra_T = sseMtS(Ra_data, N_row, N_col, Sp_Ginv->get(), N_row);
	delete Sp_Ginv;
	// H = T A, symmetric: lower triangle into full rows.
	double** Ra_H = sym_sseMpM(Ra_T, N_col, N_row, Ra_data, N_row, N_col);
	deallocMatrix(Ra_T, N_col, (void*)1);
	// I - H over the lower triangle.
	for (size_t i = 0; i < N_col; i++) {
		// Lower-triangle row i holds i + 1 values, so exactly those are negated before 1 is added
		// on the diagonal.
		sseVneg(Ra_H[i], (unsigned)i + 1);
		Ra_H[i][i] += 1.0;
	}
	return cSymMatrix(Ra_H, N_col, 0);
}

/*
 * Vector results
 */

cVector cStdMatrix::tV(const cVector& v) const
{
	if (N_row != v.size()) raise(MATERR_DIM);
	// A' v, of length N_col.
	return cVector(sseMtV(Ra_data, N_row, N_col, v.get(), N_row), N_col, 0);
}

cVector cStdMatrix::tV(const double* v, unsigned n) const
{
	if (N_row != n) raise(MATERR_DIM);
	return cVector(sseMtV(Ra_data, N_row, N_col, v, n), N_col, 0);
}

cVector cStdMatrix::MV(const cDiagMatrix& D, const cVector& v) const
{
	if (N_col != D.row() || v.size() != N_col) raise(MATERR_DIM);
	const double* d = D.values();
	double* Ra_ret = _sseVector(N_row);
	double* Ra_tmp = _sseVector(N_col);
	// Row i of A D v is row i times d element-wise, dotted with v: A = [[1, 2]], d = {3, 4} and v
	// = {1, 1} give 3 + 8 = 11.
	for (size_t i = 0; i < N_row; i++) {
		sseVpV(Ra_data[i], d, Ra_tmp, N_col);
		Ra_ret[i] = sseVV(Ra_tmp, N_col, v.get());
	}
	free(Ra_tmp);
	return cVector(Ra_ret, N_row, 0);
}

cVector cStdMatrix::MV(const cSymMatrix& S, const cVector& v) const
{
	unsigned n = S.row();
	if (N_col != n || n != v.size()) raise(MATERR_DIM);
	// A S is formed and freed; the result is A S v, of length N_row.
	double** Ra_AS = sseMpS(Ra_data, N_row, N_col, S.get(), n);
	double* Ra_ret = sseMpV(Ra_AS, N_row, n, v.get());
	deallocMatrix(Ra_AS, N_row, (void*)1);
	return cVector(Ra_ret, N_row, 0);
}

cVector cStdMatrix::MV(const cStdMatrix& B, const cVector& v) const
{
	if (N_col != B.N_row || B.N_col != v.size()) raise(MATERR_DIM);
	// B v first, then A times it: two matrix-vector products instead of forming A B.
	double* Ra_Bv = sseMpV(B.Ra_data, B.N_row, B.N_col, v.get());
	double* Ra_ret = sseMpV(Ra_data, N_row, N_col, Ra_Bv);
	free(Ra_Bv);
	return cVector(Ra_ret, N_row, 0);
}

cVector cStdMatrix::mldivide(const cVector& b, char t) const
{
	if (t == 1 ? b.size() != N_row : b.size() != N_col) raise(MATERR_DIM);
	// The same choice as the matrix form: t = 1 uses (A'A)^-1 A'b, and any other t uses (AA')^-1 A
	// b.
	cVector w = t == 1 ? tV(b) : (*this) * b;
	cSymMatrix* Sp_inv = _normalInverse(Ra_data, N_row, N_col, t);
	// An inversion that failed altogether (empty) raises a dimension error.
	cVector x = (*Sp_inv) * w;
	delete Sp_inv;
	return x;
}

cVector cStdMatrix::diag(const cSymMatrix& S) const
{
	if (S.row() != N_row) raise(MATERR_DIM);
	double* Ra_ret = _sseVector(N_col);
	double* Ra_x = _sseVector(N_row);
	double* Ra_y = _sseVector(N_row);
	// Entry i is a_i' S a_i for column a_i of A, the diagonal of A' S A, of length N_col.
	for (size_t i = 0; i < N_col; i++) {
		for (size_t j = 0; j < N_row; j++)
			Ra_x[j] = Ra_data[j][i];
		sseVpS(Ra_x, N_row, S.get(), N_row, nullptr, Ra_y);
		Ra_ret[i] = sseVV(Ra_x, N_row, Ra_y);
	}
	free(Ra_x);
	free(Ra_y);
	return cVector(Ra_ret, N_col, 0);
}

cVector cStdMatrix::diag(const cDiagMatrix& D) const
{
	if (N_col != D.row()) raise(MATERR_DIM);
	const double* d = D.values();
	double* Ra_ret = _sseVector(N_row);
	double* Ra_tmp = _sseVector(N_col);
	// Entry i is row i times d element-wise, dotted with row i again: the diagonal of A D A'.
	for (size_t i = 0; i < N_row; i++) {
		sseVpV(Ra_data[i], d, Ra_tmp, N_col);
		Ra_ret[i] = sseVV(Ra_tmp, N_col, Ra_data[i]);
	}
	free(Ra_tmp);
	return cVector(Ra_ret, N_row, 0);
}

/*
 * Scalars
 */

double cStdMatrix::normF() const
{
	// Empty matrices return 0 without calling the kernel.
	if (N_row == 0 || N_col == 0) return 0.0;
	return sseMsqsum(Ra_data, N_col, N_row);
}

double cStdMatrix::normF(const cStdMatrix& B) const
{
	// The halt message names compMMfrobenius, not this method.
	if (N_row != B.N_row || N_col != B.N_col)
		__halt("compMMfrobenius", "Dimension mismatch [%d*%d] and [%d*%d]", (int)N_row, (int)N_col,
			(int)B.N_row, (int)B.N_col);
	double N_ret = 0.0;
	for (size_t i = 0; i < N_row; i++)
		N_ret += sseVsVsum(Ra_data[i], B.Ra_data[i], N_col, 1);
	return N_ret;
}

double cStdMatrix::trMSMt(const cSymMatrix& S) const
{
	double** Ra_AS = sseMpS(Ra_data, N_row, N_col, S.get(), S.row());
	double N_ret = 0.0;
	// tr(A S A') is the sum over rows of row i of A dotted with row i of A S.
	for (size_t i = 0; i < N_row; i++)
		N_ret += sseVV(Ra_data[i], N_col, Ra_AS[i]);
	deallocMatrix(Ra_AS, N_row, (void*)1);
	return N_ret;
}

double cStdMatrix::trMtSM(const cSymMatrix& S) const
{
	// tr(A' S A) is the sum of the entries diag(S) computes.
	cVector X_d = diag(S);
	double N_ret = 0.0;
	for (size_t i = 0; i < X_d.size(); i++)
		N_ret += X_d.get()[i];
	return N_ret;
}

} // namespace TORVEL
