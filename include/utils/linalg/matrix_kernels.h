// Matrix kernels: the arithmetic of the matrix classes and of the analyses,
// as free functions on raw row-pointer storage with explicit counts.
//
// Storage (letters of the kernel names):
//   M  dense: double**, rows x cols, row i holds cols values
//   S  symmetric: double**, n x n represented, row i holds its first i + 1
//      values (lower triangle); element (i, j) with j > i is read as (j, i)
//   D  diagonal: double* of n values
//   B  block-diagonal: the one square block (blk x blk) and a repetition
//      count rep; the represented matrix is diag(B, .., B) of size blk * rep
//   V  vector: double*;  C  constant: double
//   P  sparse: compressed rows (values, row ends, column indices)
// Every row and vector starts on a 16-byte boundary (core/memmgr.h): rows
// are walked in pairs (0, 1), (2, 3), .. with two-wide SSE2 arithmetic, then
// the last element of an odd count alone. Output column offsets may be odd
// (unaligned stores are used for offset outputs and block slices).
//
// Summation orders (they fix the rounding and are part of each kernel):
//  - Pair order: a sum or dot product over a row or vector keeps one partial
//    sum over the even and one over the odd positions of the paired part,
//    adds them (even first), then adds the term of an odd last element.
//    A total over several rows (or over a vector of row or column sums) adds
//    the per-row values in the same pair order: even rows, odd rows, sum,
//    then the last row of an odd count.
//  - Row order: the products that accumulate row by row add, for output row
//    i and each inner index j in turn, A(i, j) times the row of the right
//    operand to the output row, so every element is a sequential sum
//    starting from 0. The products with a transposed right operand (names
//    ending in Mt, the Bt/Mt block forms) take pair-order dot products
//    instead; the two kinds round differently and are kept as they are.
//  - The plain-loop forms (names beginning with mult) sum sequentially.
//
// Conventions:
//  - "cols -1 = rows": a column count of (unsigned)-1 means as many columns
//    as rows, for the kernels that say so.
//  - Scales: "NaN = none" (a NaN factor skips the scaling) or "0 = none" (a
//    zero factor skips it; any other value, NaN included, multiplies); each
//    kernel says which.
//  - "new" results are allocated here and owned by the caller: vectors are
//    aligned blocks released with free(); matrices are released with
//    deallocMatrix(m, rows, (void*)1) unless stated otherwise. "zeroed"
//    results start at 0; "unset" ones have every element written.
//  - Counts are 32-bit as in the interfaces, but every size and element
//    count is computed in size_t: no product of two counts wraps.
//  - Dimension checks halt with the messages noted; arguments that a kernel
//    does not check are the caller's business. NaN and infinity propagate.
//  - Allocation failures stop the run (errors 40 and 41 from "utils/linalg/matrix_kernels").
#ifndef __KALDEN_UTILS_MATRIX_KERNELS_H__
#define __KALDEN_UTILS_MATRIX_KERNELS_H__

#include "core/common.h"

namespace TORVEL {

/* Element-wise kernels ((i, j) runs over rows x cols) */

// out NULL: M(i, j) += x in place, and then rowOff and colOff must be 0
// (else halt "ERR"); otherwise out(rowOff+i, colOff+j) = M(i, j) + x.
void sseMaC(double** M, unsigned rows, unsigned cols, double x, double** out = nullptr,
	unsigned rowOff = 0, unsigned colOff = 0);
// out(i, j) = M(i, j) - x; cols -1 = rows; out may be M.
void sseMsC(const double* const* M, double x, double** out, unsigned rows, unsigned cols);
// out(i, j) = M(i, j) * x; cols -1 = rows; out may be M.
void sseMpC(const double* const* M, double x, double** out, unsigned rows, unsigned cols);
// Every stored element of the symmetric S times x into out; out may be S.
void sseSpC(const double* const* S, double x, double** out, unsigned n);
// out(rowOff+i, colOff+j) = (A(i, j) + B(i, j)) * s, scale 0 = none;
// cols -1 = rows. When out is A, A is read at the offset position (adds a
// small B into a block of a large A).
void sseMaM(const double* const* A, const double* const* B, double** out, unsigned rowOff, unsigned colOff,
	unsigned rows, unsigned cols, double s);
void sseMaM(const double* const* A, const double* const* B, double** out, unsigned rows, unsigned cols, double s);
// out(i, j) = A(i, j) - B(i, j); cols -1 = rows.
void sseMsM(const double* const* A, const double* const* B, double** out, unsigned rows, unsigned cols);
// out(rowOff+i, colOff+j) = A(i, j) - B(i, j); when out is A, A is read at
// the offset position.
void sseMsM(const double* const* A, const double* const* B, double** out, unsigned rowOff, unsigned colOff,
	unsigned rows, unsigned cols);
// out(rowOff+i, colOff+j) = (A(i, j) - B(i, j)) * s, scale 0 = none; A is
// always read at (i, j).
void sseMsM(const double* const* A, const double* const* B, double** out, unsigned rowOff, unsigned colOff,
	unsigned rows, unsigned cols, double s);
// The same with both offsets 0; cols -1 = rows.
void sseMsM(const double* const* A, const double* const* B, double** out, unsigned rows, unsigned cols, double s);
// out(rowOff+i, colOff+j) = (A(i, j) - B(i, j))^2; when out is A, A is read
// at the offset position.
void sseMsMsq(const double* const* A, const double* const* B, double** out, unsigned rowOff, unsigned colOff,
	unsigned rows, unsigned cols);
// out(i, j) = (A(i, j) - B(i, j))^2; cols -1 = rows.
void sseMsMsq(const double* const* A, const double* const* B, double** out, unsigned rows, unsigned cols);
// out(rowOff+i, colOff+j) = (A(i, j) - B(i, j)) / D2(i, j), D2 dense of
// A's shape.
void sseMsMdM(const double* const* A, const double* const* B, double** out, unsigned rowOff,
	unsigned colOff, unsigned rows, unsigned cols, const double* const* D2);
// M(i, j) -= u[i] * v[j], in place.
void sseMsVtV(double** M, const double* u, const double* v, unsigned rows, unsigned cols);
// M(i, j) += u[i] * v[j], in place.
void sseMaVtV(double** M, const double* u, const double* v, unsigned rows, unsigned cols);
// out(i, j) = (M(i, j) - v[i])^2; cols -1 = rows.
void sseMsVsq(const double* const* M, const double* v, double** out, unsigned rows, unsigned cols);
// out(i, j) = (1 - x) * x with x = M(i, j); cols -1 = rows.
void sseMp1p(const double* const* M, double** out, unsigned rows, unsigned cols);
// New, unset rows x cols matrix of M(i, j)^2.
double** sseMsq(const double* const* M, unsigned rows, unsigned cols);
// New, unset symmetric matrix of the squared stored elements.
double** sseSsq(const double* const* S, unsigned n);
// New, unset rows x cols matrix of square roots.
double** sseMsqrt(const double* const* M, unsigned rows, unsigned cols);
// out = A + S for a dense n x n A and a symmetric S, every element of the
// square; out may be A.
void sseMaS(const double* const* A, const double* const* S, double** out, unsigned n);
// out = A - S, the same way.
void sseMsS(const double* const* A, const double* const* S, double** out, unsigned n);
// Full (dense) out = (S - M) * s, scale 0 = none; cols must be -1 or equal
// rows, else halt "SsM must be square".
void sseSsM(const double* const* S, const double* const* M, double** out, unsigned rows,
	unsigned cols, double s);
// Symmetric out = (A - B) * s over the stored triangles, scale 0 = none;
// out may be A or B.
void sseSsS(const double* const* A, const double* const* B, double** out, unsigned n, double s);
// New, unset n x n dense matrix holding both triangles of S.
double** sseSym2Mat(const double* const* S, unsigned n);
// New symmetric-storage matrix with x on the diagonal and 0 elsewhere.
double** diagMatrix(double x, unsigned n);

/* Sums, means and diagonals (new vectors are aligned, owned by the caller) */

// Sum of all elements, pair order; note the argument order (row length
// first); rows -1 = cols.
double sseMsum(const double* const* M, unsigned cols, unsigned rows);
// Sum of all squared elements, same argument order.
double sseMsqsum(const double* const* M, unsigned cols, unsigned rows);
// Sum of all n^2 elements of the represented matrix: 2 x (the strictly lower
// stored elements) + the diagonal, each part a pair-order total over rows.
double sseSsum(const double* const* S, unsigned n);
// rep x sseMsum of the block.
double sseBsum(const double* const* B, unsigned blk, unsigned rep);
// New vector of the row sums; cols -1 = rows; total, when given, receives
// the sum of the row sums.
double* sseMsumR(const double* const* M, unsigned rows, unsigned cols, double* total = nullptr);
// New vector of the n row sums of the represented matrix, in one pass over
// the stored rows: row i's sum starts as the pair-order sum of its stored
// elements (diagonal included), then receives S(k, i) of every later row k
// in order. total = the pair-order sum of the row sums.
double* sseSsumR(const double* const* S, unsigned n, double* total = nullptr);
// New vector of n values: the blk row sums of the block repeated n / blk
// times (entries past the last whole block are 0); total = (n / blk) x the
// block's sseMsum.
double* sseBsumR(const double* const* B, unsigned blk, unsigned n, double* total = nullptr);
// New vector of the row sums of squares; cols -1 = rows; total = their sum.
double* sseMssR(const double* const* M, unsigned rows, unsigned cols, double* total = nullptr);
// New vector of the column sums (row 0 copied, the other rows added in
// order); total = their sum; with rows 0 every sum and the total are 0.
double* sseMsumC(const double* const* M, unsigned rows, unsigned cols, double* total = nullptr);
// New vector c: c starts as row 0; for each further row r in order,
// c[j] = |c[j]| + M(r, j); total = sum of c; rows 0 gives zeros.
double* sseMasumC(const double* const* M, unsigned rows, unsigned cols, double* total = nullptr);
// New vector of n values: the blk column sums of the block (rows added in
// order) repeated n / blk times; total = (n / blk) x the block's sseMsum.
double* sseBsumC(const double* const* B, unsigned blk, unsigned n, double* total = nullptr);
// New vector of row means (row sum / cols); cols -1 = rows.
double* sseMmeanR(const double* const* M, unsigned rows, unsigned cols);
// New vector of the row means of the represented matrix (the row sums of
// sseSsumR times 1/n).
double* sseSmeanR(const double* const* S, unsigned n);
// New vector: per row, the sum of the elements that are not exactly -9,
// divided by cols (all columns); cols -1 = rows.
double* sseMmeanRavail(const double* const* M, unsigned rows, unsigned cols);
// New vector of column means: column sums times 1/rows; cols -1 = rows;
// with rows 0 every mean is NaN.
double* sseMmeanC(const double* const* M, unsigned rows, unsigned cols);
// New vector: per column, the sum of the elements that are not exactly -9
// divided by their number (NaN when there are none); cols -1 = rows.
double* sseMmeanCavail(const double* const* M, unsigned rows, unsigned cols);
// Sum of the squares of all n^2 elements of the represented matrix.
double sseTrSS(const double* const* S, unsigned n);
// Trace of A B for two symmetric matrices: 2 x (sum over the strictly lower
// stored pairs of A(i, j) B(i, j)) + sum of A(i, i) B(i, i).
double sseTrSS(const double* const* A, unsigned n, const double* const* B);
// Sum of M(i, i) for i < n.
double diagSum(const double* const* M, unsigned n);
// Trace of A B: sum over i < min(rA, cB) of sum over j < cA of
// A(i, j) B(j, i).
double diagSum2matrix(const double* const* A, unsigned rA, unsigned cA, const double* const* B,
	unsigned rB, unsigned cB);
// New vector of the n diagonal elements of S.
double* sseSdiag(const double* const* S, unsigned n);
// New vector of the min(rows, cols) diagonal elements of M.
double* sseMdiag(const double* const* M, unsigned rows, unsigned cols);

/* Products (A is rA x cA, B is rB x cB) */
//
// The optional row-summary outputs (means) receive a new aligned vector with
// one value per result row; each is a pair-order sum of the result row
// (sequential for the mult forms) divided by the count named below.

// New zeroed rA x cB matrix A B, row order. cA != rB halts "Can't do matrix
// multplication, C(mat1)=[cA] != [rB]=R(mat2)". means: each result row's
// mean (row sum / cB).
double** sseMpM(const double* const* A, unsigned rA, unsigned cA, const double* const* B,
	unsigned rB, unsigned cB, double** means = nullptr);
// New zeroed rA x cB matrix of which row i holds (A B)(i, k) for k <= i, in
// row order; the rest stays 0. Same check as sseMpM.
double** sym_sseMpM(const double* const* A, unsigned rA, unsigned cA, const double* const* B,
	unsigned rB, unsigned cB);
// New rA x rB matrix A B', pair-order dot products. cA != cB halts "Can't do
// matrix multplication, C(mat1)=[cA] != [cB]=C(mat2)". means: each result
// row's mean (row sum / rB).
double** sseMpMt(const double* const* A, unsigned rA, unsigned cA, const double* const* B,
	unsigned rB, unsigned cB, double** means = nullptr);
// New rA x rA matrix A A', full.
double** sseMpMt(const double* const* A, unsigned rA, unsigned cA);
// New zeroed symmetric rA x rA matrix, the lower triangle of A B' (B NULL:
// A A'). With B: cA != cB halts with the C(mat2) message, then rA != rB with
// "Can't do matrix multplication, R(mat1)=[rA] != [rB]=R(mat2)". means: per
// row, the sum of its stored (lower-triangle) entries divided by cA.
double** sym_sseMpMt(const double* const* A, unsigned rA, unsigned cA, const double* const* B = nullptr,
	unsigned rB = 0, unsigned cB = 0, double** means = nullptr);
// New zeroed symmetric cols x cols matrix M'M (row order over the rows of M),
// every stored row then multiplied by s, scale 0 = none.
double** sseMtM(const double* const* M, unsigned rows, unsigned cols, double s);
// New zeroed cA x cB matrix A'B, row order. rA != rB halts with error 137 on
// "matrix multiplication".
double** sseMtM(const double* const* A, unsigned rA, unsigned cA, const double* const* B,
	unsigned rB, unsigned cB);
// New zeroed symmetric cA x cA matrix, the lower triangle of A'B. rA != rB,
// then cA != cB, halt with error 137 on "matrix multiplication".
double** sym_sseMtM(const double* const* A, unsigned rA, unsigned cA, const double* const* B,
	unsigned rB, unsigned cB);
// New zeroed cols x n matrix M'S: row j is sseVpS of column j of M.
// rows != n halts with error 137 on "matrix multiplication".
double** sseMtS(const double* const* M, unsigned rows, unsigned cols, const double* const* S, unsigned n);
// New zeroed vector of cols values v'M, row order. n != rows halts with the
// C(mat1)/R(mat2) message. mean, when given, receives a new one-element
// aligned array holding the mean of the result.
double* sseVpM(const double* v, unsigned n, const double* const* M, unsigned rows, unsigned cols,
	double** mean = nullptr);
// New, unset rows x cols matrix M(i, j) D[j].
double** sseMpD(const double* const* M, unsigned rows, unsigned cols, const double* D);
// New, unset n x n dense matrix S diag(D): element (i, j) = S(i, j) D[j].
double** sseSpD(const double* const* S, unsigned n, const double* D);
// New symmetric n x n matrix S diag(D) S: row i of the lower triangle is the
// start of sseVpS of (D[k] S(i, k))_k.
double** sseSpDpSt(const double* const* S, unsigned n, const double* D);
// New zeroed n x n dense matrix S diag(B, .., B), row order within each
// block. n != blk * rep halts "Size of first matrix[n] should be dimension of
// second block matrix[blk] times repeatition[rep]".
double** sseSpB(const double* const* S, unsigned n, const double* const* B, unsigned blk, unsigned rep);
// New zeroed symmetric n x n matrix L'L, L the lower-triangular matrix whose
// rows are the stored rows (no mirroring); row order over the rows of L.
double** sseStS(const double* const* L, unsigned n);
// Accumulates into the caller's C: C(cRowStart+i, cColStart+k) +=
// sum_j A(aRowStart+i, aColStart+j) B(bRowStart+j, bColStart+k) for
// i < aRowEnd - aRowStart, k < bColEnd - bColStart (each sum formed first,
// then added). aColEnd - aColStart != bRowEnd - bRowStart halts with the
// C(mat1)/R(mat2) message. cRowEnd and cColEnd are not used.
void multMpM(const double* const* A, unsigned aRowEnd, unsigned aColEnd, unsigned aRowStart,
	unsigned aColStart, const double* const* B, unsigned bRowEnd, unsigned bColEnd, unsigned bRowStart,
	unsigned bColStart, double** C, unsigned cRowEnd, unsigned cColEnd, unsigned cRowStart,
	unsigned cColStart);
// Sets C(cRowStart+j, cColStart+k) = sum_l A(aRowStart+j, aColStart+l)
// B(bRowStart+k, bColStart+l) for j < aRowEnd - aRowStart,
// k < bRowEnd - bRowStart. aColEnd - aColStart != bColEnd - bColStart halts
// with the C(mat2) message. means: each written row's mean (its sum over the
// bRowEnd - bRowStart written values, divided by that count).
void multMpMt(const double* const* A, unsigned aRowEnd, unsigned aColEnd, unsigned aRowStart,
	unsigned aColStart, const double* const* B, unsigned bRowEnd, unsigned bColEnd, unsigned bRowStart,
	unsigned bColStart, double** C, unsigned cRowEnd, unsigned cColEnd, unsigned cRowStart,
	unsigned cColStart, double** means = nullptr);
// New rA x rB matrix A B' through the sub-block form; cA != cB halts
// "DIMERR". means: each result row's mean (row sum / rB).
double** multMpMt(const double* const* A, unsigned rA, unsigned cA, const double* const* B,
	unsigned rB, unsigned cB, double** means = nullptr);
// New zeroed rows x n matrix M S. cols != n halts "Column size of first
// matrix [cols] is not match with dimension of second symmetric matrix [n]".
double** multMS(const double* const* M, unsigned rows, unsigned cols, const double* const* S, unsigned n);
// New zeroed rows x pCols matrix M P: for every stored entry k of sparse row
// i, out(r, colIdx[k]) += M(r, i) values[k]. cols != pRows halts "Column size
// of first matrix [cols] is not match with row size of second sparase matrix
// [pRows]".
double** multMP(const double* const* M, unsigned rows, unsigned cols, const double* values,
	unsigned pRows, unsigned pCols, const unsigned* rowEnds, const unsigned* colIdx);
// New, unset n x rows matrix S M'. n != cols halts with error 137 on
// "matrix multiplication".
double** multSMt(const double* const* S, unsigned n, const double* const* M, unsigned rows, unsigned cols);
// New vector of rows values M v.
double* multMV(const double* const* M, unsigned rows, unsigned cols, const double* v);
// New zeroed cols x cols matrix M'M, every element computed.
double** multMtM(const double* const* M, unsigned rows, unsigned cols);
// New zeroed rows x rows matrix M M', every element computed. Its rows are
// plain arrays: release with deallocMatrix(m, rows, nullptr).
double** multMMt(const double* const* M, unsigned rows, unsigned cols);

/* Block-diagonal kernels (B the block, blk its size, rep its repetitions,
   N = blk * rep) */

// cols = N: new zeroed rows x N matrix M diag(B, .., B), row order within
// each block. Otherwise, with rep > 1 and cols = rep (M compressed, one
// column per block): new zeroed matrix with element (i, j blk + k) =
// M(i, j) x (sum of column k of the block, rows added in order). Any other
// cols halts "Column of first matrix[cols] should be dimension of second
// block matrix[blk] times repeatition[rep]".
double** sseMpB(const double* const* M, unsigned rows, unsigned cols, const double* const* B,
	unsigned blk, unsigned rep);
// New zeroed rows x cols matrix M diag(B, .., B)', block by block with
// pair-order dot products over each block; cols must be N, else the halt
// of sseMpB.
double** sseMpBt(const double* const* M, unsigned rows, unsigned cols, const double* const* B,
	unsigned blk, unsigned rep);
// mRows = N: new zeroed N x mCols matrix diag(B, .., B) M, row order within
// each block. Otherwise mRows = rep (one row per block): row b blk + j is M's
// row b times the pair-order sum of row j of the block. Any other mRows
// halts "Incompatible dimension".
double** sseBpM(const double* const* B, unsigned blk, unsigned rep, const double* const* M,
	unsigned mRows, unsigned mCols);
// mCols = N: new zeroed N x mRows matrix diag(B, .., B) M', pair-order dot
// products over each block. Otherwise mCols = rep: element (b blk + i, d) =
// (pair-order sum of row i of the block) x M(d, b). Any other mCols halts
// "Incompatible dimension".
double** sseBpMt(const double* const* B, unsigned blk, unsigned rep, const double* const* M,
	unsigned mRows, unsigned mCols);

/* Triple products and quadratic forms */

// New zeroed rA x cC matrix A B C, row by row: v = A(i, .) B (cB values),
// then v C, both in row order.
double** sseMMM(const double* const* A, unsigned rA, unsigned cA, const double* const* B, unsigned rB,
	unsigned cB, const double* const* C, unsigned rC, unsigned cC);
// New zeroed rA x cB matrix A S B: v = sseVpS of A's row i, then v B in row
// order. cA != n halts with error 136 (cA, n); n != rB with the
// C(mat1)/R(mat2) message.
double** sseMSM(const double* const* A, unsigned rA, unsigned cA, const double* const* S, unsigned n,
	const double* const* B, unsigned rB, unsigned cB);
// New zeroed rA x cB matrix A diag(D) B: row i accumulates (A(i, j) D[j])
// times row j of B in row order. cA != rB halts with error 137 on "MDM".
double** sseMDM(const double* const* A, unsigned rA, unsigned cA, const double* D,
	const double* const* B, unsigned rB, unsigned cB);
// New zeroed symmetric rA x rA matrix, the lower triangle of A B A' (B is
// cA x cA): v = A(i, .) B in row order, then pair-order dots v . A(j, .).
double** sseMMMt(const double* const* A, unsigned rA, unsigned cA, const double* const* B,
	unsigned rB, unsigned cB);
// New zeroed rA x rC matrix A B C': v = A(i, .) B in row order, then
// pair-order dots v . C(j, .) over cC values; a NULL C stands for A.
double** sseMMMt(const double* const* A, unsigned rA, unsigned cA, const double* const* B,
	unsigned rB, unsigned cB, const double* const* C, unsigned rC, unsigned cC);
// New zeroed rA x rB matrix A diag(D) B': t = (A(i, k) D[k])_k, then
// pair-order dots t . B(j, .). B NULL: A diag(D) A' (rA x rA), every element
// computed. With B: cA != cB halts with error 136 (cA, cB).
double** sseMDMt(const double* const* A, unsigned rA, unsigned cA, const double* D,
	const double* const* B, unsigned rB, unsigned cB);
// New zeroed symmetric rA x rA matrix, the lower triangle of A diag(D) A'.
double** sseMDMt(const double* const* A, unsigned rA, unsigned cA, const double* D);
// x' M y = sum_i (sum_j x[j] M(j, i)) y[i], sequential; y NULL stands for x.
double multVMV(const double* x, const double* const* M, unsigned n, const double* y = nullptr);
// x' M y for a dense n x n M: t = x'M in row order, then the pair-order sum
// of t[i] y[i]; y NULL stands for x. With a mask (doubles that are
// all-bits-one or 0) only the columns i whose mask is set contribute.
double sseVpMpV(const double* x, const double* const* M, unsigned n, const double* y = nullptr,
	const double* mask = nullptr);
// x' S y for a symmetric S: t = sseVpS(x, n, S, mask), then sseVVsel(mask, t,
// n, y) with a mask or the pair-order dot t . y without; y NULL stands for x.
double sseVpSpV(const double* x, const double* const* S, unsigned n, const double* y = nullptr,
	const double* mask = nullptr);
// Pair-order sum of a[i] b[i] over the i where neither value is exactly -9
// (skipped terms add 0 in their lane); b NULL stands for a.
double sseVVmiss(const double* a, unsigned n, const double* b = nullptr);
// Pair-order sum of a[i] b[i] over the i whose mask value is set (mask values
// all-bits-one or 0, applied by bit-wise AND); b NULL stands for a.
double sseVVsel(const double* mask, const double* a, unsigned n, const double* b = nullptr);

/* Symmetric matrix times vector */

// v'S (= S v) into out (zeroed first) or, when out is NULL, into a new aligned
// array; returns the array. One pass over the stored rows: row i adds the
// pair-order dot of its stored elements with v[0..i] to out[i] and
// S(i, k) v[i] to out[k] for k < i. With a mask (all-bits-one or 0 per
// index) only selected indices take part: out[j] = sum over selected k of
// S(j, k) v[k] for selected j, 0 for the others. n != m halts "Vector
// size[n] is not match to the size of symmetric matrix[m]".
double* sseVpS(const double* v, unsigned n, const double* const* S, unsigned m, const double* mask,
	double* out);
// The same with m = n and a new array.
double* sseVpS(const double* v, unsigned n, const double* const* S, const double* mask = nullptr);

/* Kronecker products (new matrices) */

// Dense rA rB x cA cB matrix A (x) B: element (i rB + k, j cB + l) =
// A(i, j) B(k, l).
double** krnkMM(const double* const* A, unsigned rA, unsigned cA, const double* const* B,
	unsigned rB, unsigned cB);
// Symmetric n m matrix S (x) T (lower triangle stored): element
// (i m + k, j m + l) = S(i, j) T(k, l).
double** krnkSS(const double* const* S, unsigned n, const double* const* T, unsigned m);
// The same product as krnkSS, with two-wide stores.
double** sseSkS(const double* const* S, unsigned n, const double* const* T, unsigned m);
// Symmetric n m matrix S (x) I(m): element (i m + k, j m + k) = S(i, j),
// every other stored element 0.
double** krnkSI(const double* const* S, unsigned n, unsigned m);

/* Vector helpers */

// out[i] = c - x[i], or -x[i] when c is NaN; out NULL means in place.
void sseVneg(double* x, unsigned n, double* out = nullptr, double c = KALDEN_NAN);
// out[i] = -x[i] * c; out NULL means in place.
void sseVnegMul(double c, double* x, unsigned n, double* out = nullptr);
// Returns a unchanged.
double SP1(const double* const* M, unsigned n, double a, double b);

} // namespace TORVEL

#endif
