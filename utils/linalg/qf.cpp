// Quadratic and bilinear forms of the vector kinds against the matrix kinds.
#include "utils/linalg/qf.h"

#include <cmath>
#include <cstdlib>

#include "utils/linalg/matrix_kernels.h"
#include "utils/linalg/matrix_rows.h"
#include "core/memmgr.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

// This label is used in the dimension halts of the cVector forms.
static const char* const S_qfLabel = "Quadratic form";

// Dimension halt of the forms: label, the two sizes.
[[noreturn]] static void _qfDim(const char* S_label, size_t N_a, size_t N_b)
{
	// Every dimension error of the forms goes through here, and it does not return.
	__halt_format("qf", SYST_INVL_DIM_MSG, S_label, (int)N_a, (int)N_b);
}

// Square matrix whose row count is n.
static void _qfSquare(const char* S_label, unsigned n, const cMatrix& M)
{
	// Rows are checked first, then squareness, so a non-square matrix with n rows reports its rows
	// and columns.
	if (M.row() != n) _qfDim(S_label, n, M.row());
	if (!M.sqr()) _qfDim(S_label, M.row(), M.col());
}

// A second vector of at least n elements.
static void _qfSecond(const char* S_label, unsigned n, const cVector& y)
{
	// A longer y is accepted; only its first n values are used.
	if (y.size() < n) _qfDim(S_label, n, y.size());
}

// x' diag(B, .., B) z for the block matrix B, z null standing for x.
// n = rep: one value per block (x_i stands for x_i repeated over block i),
// which gives (sum of the block) x sum_i x_i z_i. Otherwise n = order: the
// row x' B block by block into a work vector w, then w . z.
static double _qfBlk(const double* Ra_x, unsigned n, const cBlkMatrix& B, const double* Ra_z)
{
	if (Ra_z == nullptr) Ra_z = Ra_x;
	if (n == 0) return 0.0;
	if (n == B.rep()) {
		double R_total = B.sum();
		double R_acc = 0.0;
		for (size_t i = 0; i < n; i++) R_acc += Ra_z[i] * Ra_x[i] * R_total;
		return R_acc / (double)B.rep();
	}
	unsigned N_blk = B.blk();
	const double* const* Ra_b = B.get();
	double* Ra_w = _sseEmptyVec(n);
	const double* Ra_xr[1] = { Ra_x };
	double* Ra_wr[1] = { Ra_w };
	// One call per block, each at offset k * blk: rep 3 and blk 2 give offsets 0, 2 and 4 over n =
	// 6.
	for (unsigned k = 0; k < B.rep(); k++) {
		unsigned N_off = k * N_blk;
		multMpM(Ra_xr, 1, N_off + N_blk, 0, N_off, Ra_b, N_blk, N_blk, 0, 0, Ra_wr, 1, N_off + N_blk, 0, N_off);
	}
	// At this point w holds x' diag(B, .., B), and the dot with z finishes the form.
	double R_ret = sseVV(Ra_w, n, Ra_z);
	free(Ra_w);
	return R_ret;
}

/*
 * cVector
 */

double cVector::qf(const double* const* M, unsigned m) const
{
	// Raw arrays carry only an order m, which must equal the vector size.
	if (m != N_size) _qfDim(S_qfLabel, N_size, m);
	return sseVpMpV(Ra_data, M, N_size);
}

double cVector::qf(const double* const* M, unsigned m, const double* y) const
{
	if (m != N_size) _qfDim(S_qfLabel, N_size, m);
	return sseVpMpV(Ra_data, M, N_size, y);
}

double cVector::qf(const cStdMatrix& M) const
{
	_qfSquare(S_qfLabel, N_size, M);
	// Dense storage goes to sseVpMpV, and lower-triangle storage to sseVpSpV below.
	return sseVpMpV(Ra_data, M.get(), N_size);
}

double cVector::qf(const cStdMatrix& M, const cVector& y) const
{
	_qfSquare(S_qfLabel, N_size, M);
	_qfSecond(S_qfLabel, N_size, y);
	return sseVpMpV(Ra_data, M.get(), N_size, y.Ra_data);
}

double cVector::qf(const cSymMatrix& S) const
{
	_qfSquare(S_qfLabel, N_size, S);
	return sseVpSpV(Ra_data, S.get(), N_size);
}

double cVector::qf(const cSymMatrix& S, const cVector& y) const
{
	_qfSquare(S_qfLabel, N_size, S);
	_qfSecond(S_qfLabel, N_size, y);
	return sseVpSpV(Ra_data, S.get(), N_size, y.Ra_data);
}

double cVector::qf(const cDiagMatrix& D) const
{
	_qfSquare(S_qfLabel, N_size, D);
	// The diagonal form sums x_i d_i x_i: x (1, 2) with d (3, 4) gives 3 + 16 = 19.
	return sseVVV(Ra_data, D.values(), Ra_data, N_size);
}

double cVector::qf(const cDiagMatrix& D, const cVector& y) const
{
	_qfSquare(S_qfLabel, N_size, D);
	_qfSecond(S_qfLabel, N_size, y);
	return sseVVV(Ra_data, D.values(), y.Ra_data, N_size);
}

double cVector::qf(const cIdtMatrix& I) const
{
	_qfSquare(S_qfLabel, N_size, I);
	// With the identity the form reduces to x . x.
	return sseVV(Ra_data, N_size);
}

double cVector::qf(const cIdtMatrix& I, const cVector& y) const
{
	_qfSquare(S_qfLabel, N_size, I);
	_qfSecond(S_qfLabel, N_size, y);
	return sseVV(Ra_data, N_size, y.Ra_data);
}

double cVector::qf(const cBlkMatrix& B) const
{
	// A block matrix accepts a vector of either one value per block or one value per row.
	if (N_size != B.rep() && N_size != B.row()) _qfDim(S_qfLabel, N_size, B.row());
	return _qfBlk(Ra_data, N_size, B, nullptr);
}

double cVector::qf(const cBlkMatrix& B, const cVector& y) const
{
	if (N_size != B.rep() && N_size != B.row()) _qfDim(S_qfLabel, N_size, B.row());
	_qfSecond(S_qfLabel, N_size, y);
	return _qfBlk(Ra_data, N_size, B, y.Ra_data);
}

double cVector::qf(const cZroMatrix& Z) const
{
	_qfSquare(S_qfLabel, N_size, Z);
	// Dimensions are still checked even though the form is zero.
	return 0.0;
}

double cVector::qf(const cZroMatrix& Z, const cVector& y) const
{
	_qfSquare(S_qfLabel, N_size, Z);
	_qfSecond(S_qfLabel, N_size, y);
	return 0.0;
}

double cVector::qf(const cOneMatrix& J) const
{
	_qfSquare(S_qfLabel, N_size, J);
	// x'Jx is the square of the sum of x: x (1, 2) gives 9.
	double R_sum = sseVsum(Ra_data, N_size);
	return R_sum * R_sum;
}

double cVector::qf(const cOneMatrix& J, const cVector& y) const
{
	_qfSquare(S_qfLabel, N_size, J);
	_qfSecond(S_qfLabel, N_size, y);
	// x'Jy is the sum of x times the sum of y.
	return sseVsum(Ra_data, N_size) * sseVsum(y.Ra_data, N_size);
}

double cVector::qf(const cSpsMatrix& P) const
{
	_qfSquare(S_qfLabel, N_size, P);
	// P.col() is passed as the order that sseVpPpV checks against the vector size.
	return sseVpPpV(Ra_data, N_size, P.getValues(), P.col(), P.getRowEnds(), P.getColIdxs());
}

double cVector::qf(const cSpsMatrix& P, const cVector& y) const
{
	_qfSquare(S_qfLabel, N_size, P);
	_qfSecond(S_qfLabel, N_size, y);
	return sseVpPpV(Ra_data, N_size, P.getValues(), P.col(), P.getRowEnds(), P.getColIdxs(), y.Ra_data);
}

/*
 * Constant and all-ones vectors: 1'A1 is the sum of all elements of A, 1'Ay
 * the column sums of A dotted with y.
 */

namespace {

// Each matrix kind has a halt label for the one-vector form, #1 for the row check and #2 for the
// check on y.
const char* const S_stdLabel = "vector-matrix QF";
const char* const S_stdLabel1 = "vector-matrix QF #1";
const char* const S_stdLabel2 = "vector-matrix QF #2";
const char* const S_symLabel = "vector-symmetric matrix QF";
const char* const S_symLabel1 = "vector-symmetric matrix QF #1";
const char* const S_symLabel2 = "vector-symmetric matrix QF #2";
const char* const S_diagLabel = "vector-diagonal matrix QF";
const char* const S_diagLabel1 = "vector-diagonal matrix QF #1";
const char* const S_diagLabel2 = "vector-diagonal matrix QF #2";
const char* const S_idtLabel = "vector-identity matrix QF";
const char* const S_idtLabel1 = "vector-identity matrix QF #1";
const char* const S_idtLabel2 = "vector-identity matrix QF #2";
const char* const S_blkLabel = "vector-block matrix QF";
const char* const S_blkLabel1 = "vector-block matrix QF #1";
const char* const S_blkLabel2 = "vector-block matrix QF #2";
const char* const S_zroLabel = "vector-zero matrix QF";
const char* const S_zroLabel1 = "vector-zero matrix QF #1";
const char* const S_zroLabel2 = "vector-zero matrix QF #2";
const char* const S_oneLabel = "vector-ones matrix QF";
const char* const S_oneLabel1 = "vector-ones matrix QF #1";
const char* const S_oneLabel2 = "vector-ones matrix QF #2";

// n against the matrix rows (label), then y's size against n (label #2).
void _rowsAndY(const char* S_l1, const char* S_l2, unsigned n, const cMatrix& M, const cVector& y)
{
	// Unlike _qfSecond, this check requires y to have exactly n values.
	if (n != M.row()) _qfDim(S_l1, n, M.row());
	if (y.size() != n) _qfDim(S_l2, n, y.size());
}

// The dense form: n against the rows (#1), the columns against y's size (#2).
void _denseAndY(unsigned n, const cStdMatrix& M, const cVector& y)
{
	if (n != M.row()) _qfDim(S_stdLabel1, n, M.row());
	// For a dense matrix, y is checked against the column count rather than against n.
	if (M.col() != y.size()) _qfDim(S_stdLabel2, M.col(), y.size());
}

// The block forms report the matrix rows first.
void _blkRows(const char* S_label, unsigned n, const cBlkMatrix& B)
{
	// Block halts report (rows, n), the reverse order of the other checks.
	if (n != B.row()) _qfDim(S_label, B.row(), n);
}

// 1'M1 and 1'My of a raw m x m row array (f NaN: no factor on the terms).
double _rawSum(const double* const* M, unsigned m)
{
	// 1'M1 of a raw array is the sum of all m x m elements.
	return sseMsum(M, m, m);
}

double _rawSumY(const double* const* M, unsigned m, const double* y, double f)
{
	// The column sums are a new vector, freed once the dot product is taken.
	double* Ra_c = sseMsumC(M, m, m);
	double R_ret = sseVV(Ra_c, m, y, f);
	free(Ra_c);
	return R_ret;
}

// (column sums times f, or plain when f is NaN) . y
double _colDot(const cMatrix& M, const cVector& y, double f)
{
	// With M = [[1, 2], [3, 4]] and y = (1, 1), the sums (4, 6) give 10; with f 2 they become (8,
	// 12) and give 20.
	cVector X_c = M.sumC();
	if (!std::isnan(f)) X_c *= f;
	return X_c.sum(y);
}

} // namespace

/* cUnitVector */

double cUnitVector::qf(const double* const* M, unsigned m) const
{
	// The raw-array forms make no dimension check.
	return _rawSum(M, m);
}

double cUnitVector::qf(const double* const* M, unsigned m, const double* y) const
{
	return _rawSumY(M, m, y, KALDEN_NAN);
}

double cUnitVector::qf(const cStdMatrix& M) const
{
	_qfSquare(S_stdLabel, N_size, M);
	return M.sum();
}

double cUnitVector::qf(const cStdMatrix& M, const cVector& y) const
{
	_denseAndY(N_size, M, y);
	// The dense form checks rows against n and columns against y.
	return _colDot(M, y, KALDEN_NAN);
}

double cUnitVector::qf(const cSymMatrix& S) const
{
	_qfSquare(S_symLabel, N_size, S);
	return S.sum();
}

double cUnitVector::qf(const cSymMatrix& S, const cVector& y) const
{
	_rowsAndY(S_symLabel1, S_symLabel2, N_size, S, y);
	return _colDot(S, y, KALDEN_NAN);
}

double cUnitVector::qf(const cDiagMatrix& D) const
{
	_qfSquare(S_diagLabel, N_size, D);
	return D.sum();
}

double cUnitVector::qf(const cDiagMatrix& D, const cVector& y) const
{
	_rowsAndY(S_diagLabel1, S_diagLabel2, N_size, D, y);
	// 1'Dy is the sum of d_i y_i.
	return sseVV(D.values(), N_size, y.get());
}

double cUnitVector::qf(const cIdtMatrix& I) const
{
	_qfSquare(S_idtLabel, N_size, I);
	// 1'I1 is the order of the identity.
	return (double)I.row();
}

double cUnitVector::qf(const cIdtMatrix& I, const cVector& y) const
{
	_rowsAndY(S_idtLabel1, S_idtLabel2, N_size, I, y);
	// 1'Iy is the sum of y.
	return sseVsum(y.get(), N_size);
}

double cUnitVector::qf(const cBlkMatrix& B) const
{
	_blkRows(S_blkLabel, N_size, B);
	return B.sum();
}

double cUnitVector::qf(const cBlkMatrix& B, const cVector& y) const
{
	_blkRows(S_blkLabel1, N_size, B);
	if (y.size() != N_size) _qfDim(S_blkLabel2, N_size, y.size());
	return _colDot(B, y, KALDEN_NAN);
}

double cUnitVector::qf(const cZroMatrix& Z) const
{
	_qfSquare(S_zroLabel, N_size, Z);
	return 0.0;
}

double cUnitVector::qf(const cZroMatrix& Z, const cVector& y) const
{
	_rowsAndY(S_zroLabel1, S_zroLabel2, N_size, Z, y);
	return 0.0;
}

double cUnitVector::qf(const cOneMatrix& J) const
{
	_qfSquare(S_oneLabel, N_size, J);
	return J.sum();
}

double cUnitVector::qf(const cOneMatrix& J, const cVector& y) const
{
	_qfSquare(S_oneLabel1, N_size, J);
	if (y.size() != N_size) _qfDim(S_oneLabel2, N_size, y.size());
	return _colDot(J, y, KALDEN_NAN);
}

double cUnitVector::qf(const cSpsMatrix& P) const
{
	_qfSquare(S_symLabel, N_size, P);
	return P.sum();
}

double cUnitVector::qf(const cSpsMatrix& P, const cVector& y) const
{
	_rowsAndY(S_symLabel1, S_symLabel2, N_size, P, y);
	return _colDot(P, y, KALDEN_NAN);
}

/* cValVector: the all-ones forms times v^2 (one vector) or v (two) */

double cValVector::qf(const double* const* M, unsigned m) const
{
	// The all-ones form is scaled by v^2: a matrix summing to 10 with v 3 gives 90.
	return _rawSum(M, m) * (R_val * R_val);
}

double cValVector::qf(const double* const* M, unsigned m, const double* y) const
{
	// v is passed as the factor on the terms, so the result is v times 1'My.
	return _rawSumY(M, m, y, R_val);
}

double cValVector::qf(const cStdMatrix& M) const
{
	_qfSquare(S_stdLabel, N_size, M);
	return M.sum() * (R_val * R_val);
}

double cValVector::qf(const cStdMatrix& M, const cVector& y) const
{
	_denseAndY(N_size, M, y);
	return _colDot(M, y, R_val);
}

double cValVector::qf(const cSymMatrix& S) const
{
	_qfSquare(S_symLabel, N_size, S);
	return S.sum() * (R_val * R_val);
}

double cValVector::qf(const cSymMatrix& S, const cVector& y) const
{
	_rowsAndY(S_symLabel1, S_symLabel2, N_size, S, y);
	return _colDot(S, y, R_val);
}

double cValVector::qf(const cDiagMatrix& D) const
{
	_qfSquare(S_diagLabel, N_size, D);
	return D.sum() * (R_val * R_val);
}

double cValVector::qf(const cDiagMatrix& D, const cVector& y) const
{
	_rowsAndY(S_diagLabel1, S_diagLabel2, N_size, D, y);
	// v scales each term d_i y_i once.
	return sseVV(D.values(), N_size, y.get(), R_val);
}

double cValVector::qf(const cIdtMatrix& I) const
{
	_qfSquare(S_idtLabel, N_size, I);
	return (double)I.row() * (R_val * R_val);
}

double cValVector::qf(const cIdtMatrix& I, const cVector& y) const
{
	_rowsAndY(S_idtLabel1, S_idtLabel2, N_size, I, y);
	// The form is the sum of y times v.
	return sseVsum(y.get(), N_size) * R_val;
}

double cValVector::qf(const cBlkMatrix& B) const
{
	_blkRows(S_blkLabel, N_size, B);
	return B.sum() * (R_val * R_val);
}

double cValVector::qf(const cBlkMatrix& B, const cVector& y) const
{
	_blkRows(S_blkLabel1, N_size, B);
	if (y.size() != N_size) _qfDim(S_blkLabel2, N_size, y.size());
	return _colDot(B, y, R_val);
}

double cValVector::qf(const cZroMatrix& Z) const
{
	_qfSquare(S_zroLabel, N_size, Z);
	return 0.0;
}

double cValVector::qf(const cZroMatrix& Z, const cVector& y) const
{
	_rowsAndY(S_zroLabel1, S_zroLabel2, N_size, Z, y);
	return 0.0;
}

double cValVector::qf(const cOneMatrix& J) const
{
	_qfSquare(S_oneLabel, N_size, J);
	return J.sum() * (R_val * R_val);
}

double cValVector::qf(const cOneMatrix& J, const cVector& y) const
{
	_qfSquare(S_oneLabel1, N_size, J);
	if (y.size() != N_size) _qfDim(S_oneLabel2, N_size, y.size());
	return _colDot(J, y, R_val);
}

double cValVector::qf(const cSpsMatrix& P) const
{
	_qfSquare(S_symLabel, N_size, P);
	return P.sum() * (R_val * R_val);
}

double cValVector::qf(const cSpsMatrix& P, const cVector& y) const
{
	_rowsAndY(S_symLabel1, S_symLabel2, N_size, P, y);
	return _colDot(P, y, R_val);
}

/*
 * cMask: the forms over the selected indices
 */

// The mask, x, y (when given) and the matrix order all of one size.
static void _maskCheck(unsigned n, const cVector& x, const cMatrix& M, const cVector* y)
{
	// One check covers every shape, and any mismatch halts with the same bare message.
	if (!M.sqr() || x.size() != n || M.row() != n || (y && y->size() != n)) __halt("qf", "ERR");
}

double cMask::qf(const cVector& x, const cSymMatrix& S) const
{
	_maskCheck(N_size, x, S, nullptr);
	// The mask data limits the form to the selected indices; a null y makes it x'Sx.
	return sseVpSpV(x.get(), S.get(), N_size, nullptr, Ra_data);
}

double cMask::qf(const cVector& x, const cSymMatrix& S, const cVector& y) const
{
	_maskCheck(N_size, x, S, &y);
	return sseVpSpV(x.get(), S.get(), N_size, y.get(), Ra_data);
}

double cMask::qf(const cVector& x, const cIdtMatrix& I) const
{
	_maskCheck(N_size, x, I, nullptr);
	// With the identity, the form is x . x over the masked indices.
	return sseVVsel(Ra_data, x.get(), N_size);
}

double cMask::qf(const cVector& x, const cIdtMatrix& I, const cVector& y) const
{
	_maskCheck(N_size, x, I, &y);
	return sseVVsel(Ra_data, x.get(), N_size, y.get());
}

} // namespace TORVEL
