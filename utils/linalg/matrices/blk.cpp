/*
 * Represents a block-diagonal matrix made of one blk-by-blk block repeated rep times along the
 * diagonal, so only that one block is stored while the row and column counts are blk times rep.
 * init copies a given block, or allocates one and may fill it at random, then releases the old
 * storage and hands the new block to __init. Copy, move and assignment all go through init.
 * Arithmetic and reductions work on the single block and scale or repeat their results by rep,
 * while several operations the base interface requires halt instead of computing.
 */
#include "utils/linalg/matrices/blk.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrix_decomp.h"
#include "utils/linalg/matrix_export.h"
#include "utils/linalg/matrix_inv.h"
#include "utils/linalg/matrix_kernels.h"
#include "core/memmgr.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

void cBlkMatrix::_release()
{
	// Frees the single stored block of N_blk rows and zeroes every size, so the object reads as
	// empty.
	deallocMatrix(Ra_data, N_blk, (void*)1);
	Ra_data = nullptr;
	N_row = N_col = 0;
	N_blk = N_rep = 0;
}

cBlkMatrix::cBlkMatrix() : B_sym(0), N_blk(0), N_rep(0)
{
	N_mType = MATTYPE_BLK;
}

cBlkMatrix::cBlkMatrix(const double* const* block, unsigned blk, unsigned rep, char sym) : cBlkMatrix()
{
	init(block, blk, rep, sym, 0);
}

cBlkMatrix::cBlkMatrix(unsigned blk, unsigned rep, char sym, char random) : cBlkMatrix()
{
	init(nullptr, blk, rep, sym, random);
}

cBlkMatrix::cBlkMatrix(cBlkMatrix&& other) : cBlkMatrix()
{
	init(other.Ra_data, other.N_blk, other.N_rep, other.B_sym, 0);
}

cBlkMatrix::cBlkMatrix(const cBlkMatrix& other) : cBlkMatrix()
{
	init(other.Ra_data, other.N_blk, other.N_rep, other.B_sym, 0);
}

cBlkMatrix& cBlkMatrix::operator=(cBlkMatrix&& other)
{
	if (&other != this) init(other.Ra_data, other.N_blk, other.N_rep, other.B_sym, 0);
	return *this;
}

cBlkMatrix& cBlkMatrix::operator=(const cBlkMatrix& other)
{
	if (&other != this) init(other.Ra_data, other.N_blk, other.N_rep, other.B_sym, 0);
	return *this;
}

cBlkMatrix::~cBlkMatrix()
{
	_release();
}

void cBlkMatrix::init(const double* const* block, unsigned blk, unsigned rep, char sym, char random)
{
	// A given block and random filling cannot be combined; asking for both raises an error.
	if (block && random) raise((xMatErr)2);
	// The full order is blk times rep, formed wide so that e.g. 70000 times 70000 is rejected
	// instead of wrapping.
	size_t N_order = (size_t)blk * rep;
	if (N_order > UINT_MAX) raise(MATERR_DIM);
	// Copy first: the given block may be this matrix's own.
	double** Ra_new = block ? _sseMatrix(blk, blk, block) : _sseEmptyMatrix(blk, blk);
	_release();
	N_rep = rep;
	N_blk = blk;
	B_sym = sym;
	if (random) {
		for (size_t i = 0; i < blk; i++) {
			// For a symmetric block only the lower triangle is drawn and then mirrored, so entries
			// [2][0] and [0][2] receive the same value.
			size_t N_end = sym ? i + 1 : blk;
			for (size_t j = 0; j < N_end; j++) {
				Ra_new[i][j] = (double)(rand() % 1000) - 500.0;
				if (sym) Ra_new[j][i] = Ra_new[i][j];
			}
		}
	}
	// The matrix reports order N_order even though Ra_new holds only the blk-by-blk block.
	__init(Ra_new, (unsigned)N_order, (unsigned)N_order, 1);
}

double cBlkMatrix::sum() const
{
	if (N_blk == 0) return 0.0;
	return sseBsum(Ra_data, N_blk, N_rep);
}

bool cBlkMatrix::sym() const
{
	return B_sym != 0;
}

void cBlkMatrix::rem()
{
	_release();
}

cMatrix* cBlkMatrix::inv() const
{
	cBlkMatrix* Cp_ret = new cBlkMatrix();
	if (N_blk == 0) return Cp_ret;
	// Inverting the single block inverts the whole matrix, because the inverse of a block-diagonal
	// matrix repeats the inverse of each block.
	double** Ra_inv = B_sym ? invSymMat(Ra_data, N_blk, 0) : SO_invMatrix(Ra_data, N_blk);
	// A singular block leaves the result empty.
	if (Ra_inv == nullptr) return Cp_ret;
	Cp_ret->N_blk = N_blk;
	Cp_ret->N_rep = N_rep;
	Cp_ret->B_sym = B_sym;
	Cp_ret->__init(Ra_inv, N_row, N_col, 0);
	return Cp_ret;
}

cVector cBlkMatrix::sumR(double* total, double scale) const
{
	if (N_blk == 0) {
		if (total) *total = 0.0;
		return cVector();
	}
	cVector X_ret(sseBsumR(Ra_data, N_blk, N_row, total), N_row, 0);
	// A NaN scale means the sums are left unscaled.
	if (!std::isnan(scale)) X_ret *= scale;
	return X_ret;
}

cVector cBlkMatrix::sumC(double* total, double scale) const
{
	if (N_blk == 0) {
		if (total) *total = 0.0;
		return cVector();
	}
	cVector X_ret(sseBsumC(Ra_data, N_blk, N_col, total), N_col, 0);
	if (!std::isnan(scale)) X_ret *= scale;
	return X_ret;
}

void cBlkMatrix::file(const char* name, unsigned prec) const
{
	exportBlkMat(name, Ra_data, N_blk, N_rep, prec);
}

void cBlkMatrix::file(const char* name, const std::vector<std::string>* header, unsigned prec) const
{
	exportBlkMat(name, Ra_data, N_blk, N_rep, header, prec);
}

void cBlkMatrix::file(const char*, const std::vector<std::string>*, const std::vector<std::string>*,
	unsigned) const
{
	__halt("file", "This should not be called");
}

cMatrix* cBlkMatrix::operator-(double x) const
{
	cBlkMatrix* Cp_ret = new cBlkMatrix(*this);
	sseMsC(Cp_ret->Ra_data, x, Cp_ret->Ra_data, N_blk, N_blk);
	return Cp_ret;
}

cMatrix* cBlkMatrix::operator+(double x) const
{
	cBlkMatrix* Cp_ret = new cBlkMatrix(*this);
	sseMaC(Cp_ret->Ra_data, N_blk, N_blk, x);
	return Cp_ret;
}

cMatrix* cBlkMatrix::operator*(double x) const
{
	cBlkMatrix* Cp_ret = new cBlkMatrix(*this);
	sseMpC(Cp_ret->Ra_data, x, Cp_ret->Ra_data, N_blk, N_blk);
	return Cp_ret;
}

cVector cBlkMatrix::operator*(const cVector& v) const
{
	// One value per block: the order divided by the vector's size must be
	// exactly the block's order.
	double R_per = (double)N_row / (double)v.size();
	// With v of size rep, R_per equals N_blk exactly; e.g. order 6, blk 2 needs v of size 3.
	if (!(R_per == (double)N_blk)) raise(MATERR_DIM);
	cVector X_ret(N_row);
	double* Ra_ret = X_ret.get();
	const double* Ra_v = v.get();
	for (size_t f = 0; f < N_blk; f++) {
		// Each block row times a constant slice of v gives that row's sum times v[b]; e.g. blk 2:
		// output entry b*2+f is v[b] times the sum of row f.
		double R_row = sseVsum(Ra_data[f], N_blk);
		for (size_t b = 0; b < N_rep; b++) Ra_ret[b * N_blk + f] = Ra_v[b] * R_row;
	}
	return X_ret;
}

cMatrix& cBlkMatrix::addDiag(double)
{
	__halt("addDiag", "This function is still not supported!");
}

void cBlkMatrix::setR(const char*)
{
	__halt("setR", "USE_R is required");
}

double cBlkMatrix::tr() const
{
	// The trace is the block's trace counted once per repetition; e.g. a block trace of 5 with rep
	// 3 gives 15.
	return diagSum(Ra_data, N_blk) * (double)N_rep;
}

cVector cBlkMatrix::diag() const
{
	cVector X_ret(N_row);
	double* Ra_ret = X_ret.get();
	for (size_t b = 0; b < N_rep; b++)
		for (size_t i = 0; i < N_blk; i++) Ra_ret[b * N_blk + i] = Ra_data[i][i];
	return X_ret;
}

cMatrix* cBlkMatrix::clone() const
{
	return new cBlkMatrix(*this);
}

cMatrix* cBlkMatrix::sqrt() const
{
	if (!B_sym)
		__halt("sqrt", "SYSERR : Unsupported feature [Square root of block matrix with nonsymmetric matrix] called");
	cBlkMatrix* Cp_ret = new cBlkMatrix();
	if (N_blk == 0) return Cp_ret;
	Cp_ret->N_blk = N_blk;
	Cp_ret->N_rep = N_rep;
	Cp_ret->B_sym = B_sym;
	Cp_ret->__init(sqrtMatrix(Ra_data, N_blk), N_row, N_col, 0);
	return Cp_ret;
}

double cBlkMatrix::mean() const
{
	// Divides by the full order squared, so the zeros outside the blocks are counted in the mean.
	return sum() / ((double)N_row * (double)N_row);
}

cVector cBlkMatrix::eigen(cStdMatrix&) const
{
	__halt_format("eigen", SYST_NULL_IMPLEMENT, "Eigendecomposition of block-diagonal matrix");
}

cVector cBlkMatrix::eigen() const
{
	__halt_format("eigen", SYST_NULL_IMPLEMENT, "Eigendecomposition of block-diagonal matrix");
}

cMatrix* cBlkMatrix::subset(const char*, unsigned) const
{
	__halt_format("subset", SYST_NULL_IMPLEMENT, "Subsetting of block-diagonal matrix");
}

cSymMatrix* cBlkMatrix::operator-(const cSymMatrix& S) const
{
	if (S.size() != N_row) raise(MATERR_DIM);
	if (!B_sym) __halt("operator-", "Still not supported");
	const double* const* Ra_s = S.get();
	double** Ra_rows = _sseSymMat(N_row);
	// Start with -S over the whole lower triangle, then overwrite each diagonal block with block
	// minus S.
	for (size_t i = 0; i < N_row; i++)
		for (size_t j = 0; j <= i; j++) Ra_rows[i][j] = -Ra_s[i][j];
	for (size_t b = 0; b < N_rep; b++) {
		size_t N_off = b * N_blk;
		for (size_t j = 0; j < N_blk; j++)
			for (size_t k = 0; k <= j; k++)
				Ra_rows[N_off + j][N_off + k] = Ra_data[j][k] - Ra_s[N_off + j][N_off + k];
	}
	return new cSymMatrix(Ra_rows, N_row, 0);
}

cStdMatrix* cBlkMatrix::operator*(const cStdMatrix& M) const
{
	if (M.row() != N_col) raise(MATERR_DIM);
	double** Ra_ret = _sseEmptyMatrix(N_row, M.col());
	const double* const* Ra_m = M.get();
	for (size_t b = 0; b < N_rep; b++) {
		// Each pass covers the band of rows starting at N_off, the only rows the b-th block
		// touches in a block-diagonal product.
		unsigned N_off = (unsigned)(b * N_blk);
		multMpM(Ra_data, N_blk, N_blk, 0, 0, Ra_m, N_off + N_blk, M.col(), N_off, 0, Ra_ret, N_off + N_blk,
			M.col(), N_off, 0);
	}
	return new cStdMatrix(N_row, M.col(), Ra_ret, MATDEALLOC_OWN);
}

cStdMatrix cBlkMatrix::mt(const cStdMatrix& M) const
{
	// M may have either the full column count or one column per repetition.
	if (M.col() != N_col && M.col() != N_rep) raise(MATERR_DIM);
	// An empty block gives a 0-row result with one column per row of M.
	if (N_blk == 0) return cStdMatrix(0, M.row());
	double** Ra_ret = sseBpMt(Ra_data, N_blk, N_rep, M.get(), M.row(), M.col());
	return cStdMatrix(N_row, M.row(), Ra_ret, MATDEALLOC_OWN);
}

cBlkMatrix& cBlkMatrix::operator*=(const cStdMatrix& M)
{
	if (M.row() != N_col) raise(MATERR_DIM);
	// The dimension is checked first; after that the operation always halts.
	__halt("operator*=", "This command cannot be done!");
}

void cBlkMatrix::sub(cSymMatrix&) const
{
}

} // namespace TORVEL
