// Row and subset helpers on raw row-pointer matrices, squared Frobenius
// measures, products with compressed-row sparse matrices, the text matrix
// readers and the eigendecomposition cache.
//
// Storage: dense matrices are arrays of row pointers to 16-byte-aligned rows
// (core/memmgr.h); symmetric matrices use lower-triangle storage (row i
// holds its first i + 1 values, element (i, j) with j > i is (j, i)). Counts
// are passed beside the arrays.
//
// Sparse matrices come in compressed rows as the sparse matrix class hands
// them over: the stored values row by row, the column index of each value,
// and for every row the index one past its last value (row i owns the values
// from the end of row i-1, 0 for row 0, up to its own end).
//
// A selection mask is an array of doubles, one per index, each 0 (left out)
// or the all-ones bit pattern (taken).
//
// Results marked "new" are owned by the caller: vectors released with
// free(), matrices with deallocMatrix(m, rows, (void*)1).
//
// Text matrix files: one matrix row per line, lines of any length; values
// are separated by runs of spaces or tabs (leading ones skipped) and a line's
// content ends at its first '\n' or '\r'. The first line fixes the column
// count c; the matrix ends at the first blank line (nothing but separators)
// or at the end of the file. Values are read with strtod; in makeMatrixSSE
// and makeSymMatSSE the token "NA" (exactly) reads as -9. Plain and
// gzip-compressed files are read alike.
#ifndef __KALDEN_UTILS_MATRIX_ROWS_H__
#define __KALDEN_UTILS_MATRIX_ROWS_H__

namespace TORVEL {

/* Vectors and rows */

// x' P y for the dense vector x (n values) and the sparse P (n rows, m
// columns): v = x' P (utils/sort.h sseVpP), then the pair-order dot of v and
// y over n values. y NULL stands for x. With a mask only the masked rows of
// P take part in v and only the masked terms in the dot.
double sseVpPpV(double* x, unsigned int n, double* values, unsigned int m, unsigned int* rowEnds,
	unsigned int* colIdx, double* y = nullptr, double* mask = nullptr);
// New aligned vector: row `row` of M (cols values), or, when skip is not
// 0xFFFFFFFF, that row without its element `skip` (cols - 1 values). A skip
// index outside the row halts.
double* sseRowMatrix(double** M, unsigned int cols, unsigned int row, unsigned int skip);
// New symmetric m x m matrix (lower storage) with element (i, j) =
// S(idx[i], idx[j]) of the symmetric n x n S. m 0xFFFFFFFF means n. An index
// outside S halts; the list is expected ascending, others are read mirrored.
double** sseSymSbsMatrix(double** S, unsigned int n, unsigned int* idx, unsigned int m);

/* Products with a sparse matrix P (pr x pc) */

// New zeroed r x pr matrix M P' of the dense r x c M. c != pc halts.
double** multMPt(double** M, unsigned int r, unsigned int c, double* values, unsigned int pr,
	unsigned int pc, unsigned int* rowEnds, unsigned int* colIdx);
// New zeroed c x pc matrix M' P of the dense r x c M. r != pr halts.
double** multMtP(double** M, unsigned int r, unsigned int c, double* values, unsigned int pr,
	unsigned int pc, unsigned int* rowEnds, unsigned int* colIdx);

/* Squared Frobenius measures (no square roots) */

// Sum of (a[i] - b[i])^2, in index order; no alignment needed.
double distEuclidean(double const* a, double const* b, unsigned int n);
// Sum of M(i, j)^2 (pair order, utils/linalg/matrix_kernels.h sseMsqsum); 0 for an
// empty matrix.
double normFrobenius(double** M, unsigned int rows, unsigned int cols);
// Symmetric S: 2 x (sum of the squares below the diagonal) + (sum of the
// squared diagonal), the same as the full form of the matrix.
double normFrobenius(double** S, unsigned int n);
// Sum of (A(i, j) - B(i, j))^2 (per row in pair order, rows added in order).
// Different shapes halt "Dimension mismatch [%d*%d] and [%d*%d]".
double compMMfrobenius(double** A, unsigned int rA, unsigned int cA, double** B, unsigned int rB,
	unsigned int cB);
// Sum over every (i, j) of (S(i, j) - M(i, j))^2, S symmetric n x n, M dense;
// M not n x n halts with the same message (n, n, rows, cols).
double compSMfrobenius(double** S, unsigned int n, double** M, unsigned int rows, unsigned int cols);
// Both symmetric: 2 x (squared differences below the diagonal) + (squared
// diagonal differences); T null measures S alone. n != m halts with the same
// message (n, n, m, m).
double compSSfrobenius(double** S, unsigned int n, double** T, unsigned int m);

/* Text matrix readers (new rows x cols matrices) */

// Every line must hold c values, else halt "Count does not match at %d
// line[%d get, %d Expected]". A file that cannot be opened halts with error
// 25 ("source matrix"), an empty one with error 103. Prints "[rows*cols
// matrix]". rows and cols receive the counts when given.
double** makeMatrix(char const* path, unsigned int* rows = nullptr, unsigned int* cols = nullptr);
// The same with "NA" read as -9; "Can't open matrix file [%s]" and "Failed to
// read matrix content, maybe this file is empty?" for the two file failures.
double** makeMatrixSSE(char const* path, unsigned int* rows = nullptr, unsigned int* cols = nullptr);
// Row j holds the first j + 1 values of line j (the rest of the line is not
// read): the lower triangle of a square text matrix, readable as symmetric
// storage. Row j is max(c, j + 1) values wide; its elements right of
// position j are 0. A line with fewer than j + 1 values halts. Same file
// messages as makeMatrixSSE.
double** makeSymMatSSE(char const* path, unsigned int* rows = nullptr);

/* Comparisons */

// Prints M minus the matrix of the text file to standard output: an empty
// line and the title when given, then the differences "%g\t" with a line end
// after each row. Other row or column counts halt "Unmatch row [mem %d, file
// %d]" / "Unmatch column [mem %d, file %d]".
void compareMatrix(double** M, unsigned int rows, unsigned int cols, char const* path,
	char const* title = nullptr);
// Writes every non-zero difference d = A(i, j) - B(i, j) to the report file
// (created or truncated) as "%g(%d,%d)\t", a line end after each row, then
// prints "Error sum : %g" and "Error mean : %g" (signed sum, sum / (rows x
// cols)) to standard output. Returns the result of closing the report. A
// report that cannot be created halts with error 25.
int compareMatrix(double** A, unsigned int rows, unsigned int cols, double** B, char const* path);

/* Eigendecomposition cache */

// Eigenvectors (rows, new n x n) and eigenvalues (new vector of n) of the
// symmetric A (lower triangle read). With --ev (or the output prefix when
// --makeev is 1) the files "<prefix>.eigen.vect" (n x n) and
// "<prefix>.eigen.val" (one line of n values) are used when both open and
// have these shapes. Otherwise the decomposition is computed, block by block
// when a family partition is given (family[i]: family index of index i), in
// full otherwise (sorted by decreasing eigenvalue); with --makeev it is then
// written as "eigen.vect" and "eigen.val" under the output prefix.
void getEigenPhi(double** A, unsigned int n, double*** vectors, double** values,
	unsigned int* family = nullptr);

} // namespace TORVEL

#endif
