// Matrix export: free functions that write a matrix as a text table, one
// line per row, to the file "<--out>.<name>" (gzip-compressed with --gz),
// opened through cExporter::summon(name, 0, 0) and closed on return.
//
// Text: every cell, the last included, is followed by its separator, and
// every line ends in "\n". Numbers use "%g" with precision 0, otherwise the
// exponent form with prec digits after the point; the format comes only from
// the integer precision, never from caller text. Column names (header) are
// written as one first line of "<name>\t" cells; row names go in front of a
// row as "<name>\t" (dense writers) or "<name> " (symmetric and identity
// writers). Names are always written as data. With a missing value given, a
// cell that compares equal to it is written "NA\t" (a NaN never does).
//
// Most writers announce the file ("OUTPUT" notice naming it and its
// dimensions) after opening it and before the first cell; the diagonal,
// identity and constant writers write silently.
//
// Checks made before any file is opened: a null matrix (or null row) with
// cells to write stops the run with SYST_NULL_DATA; a row-name list shorter
// than the row count stops it with SYST_INVL_DIM_MSG; for the diagonal,
// identity and constant writers a header whose length is not n stops it with
// "Column names given but length[%d] is not expected[%d]"; a sparse matrix
// whose entries are not in increasing column order inside the matrix stops
// it too. The dense writers write every name of the header they are given.
#ifndef __KALDEN_UTILS_MATRIX_EXPORT_H__
#define __KALDEN_UTILS_MATRIX_EXPORT_H__

#include <string>
#include <vector>

namespace TORVEL {

typedef std::vector<std::string> xNameList;

/* Dense double matrices: "Export matrix [<file>] [rows * cols]" */

// Optional header; per row the optional row name, then cols cells in the
// number format ("NA\t" for a missing value when missing is given).
void exportMatrix(const char* name, const double* const* M, unsigned rows, unsigned cols,
	const xNameList* header, const xNameList* rowNames, unsigned prec, const double* missing);
// "%g\t" cells only.
void exportMatrix(const char* name, const double* const* M, unsigned rows, unsigned cols);
// "%g\t" cells with a header.
void exportMatrix(const char* name, const double* const* M, unsigned rows, unsigned cols,
	const xNameList* header);
// "%g\t" cells with header, row names and missing value.
void exportMatrix(const char* name, const double* const* M, unsigned rows, unsigned cols,
	const xNameList* header, const xNameList* rowNames, const double* missing);

/* Dense float matrices (each value widened to double, also for the missing
   comparison): "Export matrix [<file>] [rows * cols]" */

void exportMatrix(const char* name, const float* const* M, unsigned rows, unsigned cols,
	const xNameList* header, const xNameList* rowNames, unsigned prec, const double* missing);
void exportMatrix(const char* name, const float* const* M, unsigned rows, unsigned cols);

/* Rows held in a vector: "Export matrix [<file>] [rows.size() * cols]" */

void exportMatrix(const char* name, const std::vector<double*>& rows, unsigned cols,
	const xNameList* header, const xNameList* rowNames, unsigned prec, const double* missing);
// "%g\t" cells only.
void exportMatrix(const char* name, const std::vector<double*>& rows, unsigned cols);
// The same; the spare argument is not used.
void exportMatrix(const char* name, const std::vector<double*>& rows, unsigned spare, unsigned cols);

/* "Export matrix [<file>] (rows * cols)" */

// Float rows: optional header, "%g\t" cells, "NA\t" for -9.
void exportMatrix(const char* name, const std::vector<float*>& rows, unsigned cols,
	const xNameList* header = nullptr);
// Signed bytes: "%d\t" cells, "NA\t" for -9.
void exportMatrix(const char* name, const char* const* M, unsigned rows, unsigned cols);

/* Other storages */

// Symmetric matrix in lower-triangle storage, written as the full n x n
// square: "Export symmetric matrix [<file>] [n]". Row names as "<name> ".
void exportSymMat(const char* name, const double* const* S, unsigned n, const xNameList* header = nullptr,
	const xNameList* rowNames = nullptr, unsigned prec = 0);
// diag(B, .., B) with rep copies of the blk x blk block B, written as the
// full square: "Export block matrix [<file>] [blk*rep * blk*rep]". Cells
// outside the block are "0 " (with a space), block cells use the number
// format.
void exportBlkMat(const char* name, const double* const* B, unsigned blk, unsigned rep, unsigned prec = 0);
// The same; column names are not written (a notice says so when given).
void exportBlkMat(const char* name, const double* const* B, unsigned blk, unsigned rep,
	const xNameList* header, unsigned prec);
// Diagonal matrix of the n values D[0][0..n-1]: the value in the number
// format on the diagonal, "0 " elsewhere. No notice.
void exportDiagMat(const char* name, const double* const* D, unsigned n, unsigned prec = 0);
void exportDiagMat(const char* name, const double* const* D, unsigned n, const xNameList* header,
	unsigned prec);
// n x n identity: optional row name "<name> ", "1 " on the diagonal, "0 "
// elsewhere. No notice.
void exportIdtMat(const char* name, unsigned n, const xNameList* header = nullptr,
	const xNameList* rowNames = nullptr);
// n x n matrix of x: n rows of n cells "%g " of x. No notice.
void exportValMat(double x, const char* name, unsigned n, const xNameList* header = nullptr);
// Compressed-row sparse matrix: row i's entries are k = rowEnds[i-1] (0 for
// row 0) .. rowEnds[i]-1, at columns colIdx[k] (increasing) with values[k].
// Written as the full rows x cols table: "0\t" where nothing is stored, the
// value in the number format where it is:
// "Export sparse matrix [<file>] [rows * cols]".
void exportSpsMat(const char* name, const double* values, unsigned rows, unsigned cols,
	const unsigned* rowEnds, const unsigned* colIdx, const xNameList* header = nullptr, unsigned prec = 0);

} // namespace TORVEL

#endif
