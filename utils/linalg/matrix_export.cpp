/*
 * Writes matrices as text through cExporter: dense (double, float, byte-coded or row vectors),
 * symmetric read from the lower triangle, repeated blocks, diagonal, identity, constant and
 * compressed sparse rows. Each writer first checks its input, halting on null rows, too few row
 * names, a header of the wrong length or a malformed sparse structure. It then opens the file,
 * writes an optional line of column names and one line per row, and deletes the exporter. cCell
 * gives every writer the same number format.
 */
#include "utils/linalg/matrix_export.h"

#include <climits>

#include "core/common.h"
#include "core/exporter.h"

namespace TORVEL {

namespace {

// Keeps size values usable as int arguments for precision and %d.
int _clampInt(size_t n)
{
	return n > (size_t)INT_MAX ? INT_MAX : (int)n;
}

// One number and its tab: "%g" with precision 0, else the exponent form with
// prec digits after the point (the precision is an argument of a fixed
// format, never format text).
class cCell {
	// Clamped so that it fits the int the "%.*e" precision needs. Example: precision 3 writes 0.5
	// as "5.000e-01\t", while precision 0 writes "0.5\t".
	int N_prec;
public:
	explicit cCell(unsigned prec) : N_prec(_clampInt(prec)) {}
	void put(cExporter* Cp_exp, double v) const {
		if (N_prec == 0)
			Cp_exp->fmt("%g\t", v);
		else
			Cp_exp->fmt("%.*e\t", N_prec, v);
	}
	// The missing value, when given, becomes "NA".
	void put(cExporter* Cp_exp, double v, const double* missing) const {
		if (missing && v == *missing)
			Cp_exp->put("NA\t");
		else
			put(Cp_exp, v);
	}
};

// Rows of cells are read through M; a missing matrix or row stops the run
// when there is something to read from it.
template <class Rows>
void _requireRows(const char* S_func, const Rows& M, size_t rows, unsigned cols)
{
	// Zero rows need no matrix at all. Zero columns need M itself but no rows.
	if (rows == 0) return;
	if (M == nullptr)
		__halt_format(S_func, SYST_NULL_DATA, "Exported matrix");
	if (cols == 0) return;
	for (size_t i = 0; i < rows; i++)
		if (M[i] == nullptr)
			__halt_format(S_func, SYST_NULL_DATA, "Exported matrix row");
}

void _requireRowNames(const char* S_func, const xNameList* rowNames, size_t rows)
{
	// More names than rows are allowed; fewer halt.
	if (rowNames && rowNames->size() < rows)
		__halt_format(S_func, SYST_INVL_DIM_MSG, "Row names of exported matrix", _clampInt(rows),
			_clampInt(rowNames->size()));
}

// The diagonal, identity and constant writers take exactly n column names.
void _requireHeaderOf(const char* S_func, const xNameList* header, unsigned n)
{
	// Unlike row names, the header length must match exactly.
	if (header && header->size() != n)
		__halt(S_func, "Column names given but length[%d] is not expected[%d]", _clampInt(header->size()),
			_clampInt(n));
}

void _header(cExporter* Cp_exp, const xNameList* header)
{
	if (header == nullptr) return;
	for (const std::string& S_name : *header)
		Cp_exp->fmt("%s\t", S_name.c_str());
	Cp_exp->put("\n");
}

// Announcements of the writers that have one.
enum xNotice {
	NOTICE_MATRIX,      // "Export matrix [file] [rows * cols]"
	NOTICE_MATRIX_PAR,  // "Export matrix [file] (rows * cols)"
	NOTICE_SYMMETRIC,   // "Export symmetric matrix [file] [n]"
	NOTICE_SPARSE,      // "Export sparse matrix [file] [rows * cols]"
};

// Opens the file and announces it with its dimensions.
cExporter* _open(const char* S_func, const char* name, xNotice kind, size_t a, size_t b)
{
	// The announced file name is the one the exporter reports, not necessarily name itself.
	cExporter* Cp_exp = cExporter::summon(name, 0, 0);
	const char* S_fn = Cp_exp->getFileName();
	switch (kind) {
	case NOTICE_MATRIX:
		__output("OUTPUT", 36, 1, S_func, "Export matrix [%s] [%zu * %zu]\n", S_fn, a, b);
		break;
	case NOTICE_MATRIX_PAR:
		__output("OUTPUT", 36, 1, S_func, "Export matrix [%s] (%zu * %zu)\n", S_fn, a, b);
		break;
	case NOTICE_SYMMETRIC:
		__output("OUTPUT", 36, 1, S_func, "Export symmetric matrix [%s] [%zu]\n", S_fn, a);
		break;
	case NOTICE_SPARSE:
		__output("OUTPUT", 36, 1, S_func, "Export sparse matrix [%s] [%zu * %zu]\n", S_fn, a, b);
		break;
	}
	return Cp_exp;
}

// The dense writers: rows taken through any row container.
template <class Rows>
void _dense(const char* S_func, const char* name, const Rows& M, size_t rows, unsigned cols,
	const xNameList* header, const xNameList* rowNames, unsigned prec, const double* missing,
	xNotice kind = NOTICE_MATRIX)
{
	_requireRows(S_func, M, rows, cols);
	_requireRowNames(S_func, rowNames, rows);
	cExporter* Cp_exp = _open(S_func, name, kind, rows, cols);
	cCell X_cell(prec);
	_header(Cp_exp, header);
	for (size_t i = 0; i < rows; i++) {
		if (rowNames) Cp_exp->fmt("%s\t", (*rowNames)[i].c_str());
		for (size_t j = 0; j < cols; j++)
			X_cell.put(Cp_exp, (double)M[i][j], missing);
		Cp_exp->put("\n");
	}
	delete Cp_exp;
}

} // namespace

/*
 * Dense matrices
 */

void exportMatrix(const char* name, const double* const* M, unsigned rows, unsigned cols,
	const xNameList* header, const xNameList* rowNames, unsigned prec, const double* missing)
{
	_dense("exportMatrix", name, M, rows, cols, header, rowNames, prec, missing);
}

void exportMatrix(const char* name, const double* const* M, unsigned rows, unsigned cols)
{
	_dense("exportMatrix", name, M, rows, cols, nullptr, nullptr, 0, nullptr);
}

void exportMatrix(const char* name, const double* const* M, unsigned rows, unsigned cols,
	const xNameList* header)
{
	_dense("exportMatrix", name, M, rows, cols, header, nullptr, 0, nullptr);
}

void exportMatrix(const char* name, const double* const* M, unsigned rows, unsigned cols,
	const xNameList* header, const xNameList* rowNames, const double* missing)
{
	_dense("exportMatrix", name, M, rows, cols, header, rowNames, 0, missing);
}

void exportMatrix(const char* name, const float* const* M, unsigned rows, unsigned cols,
	const xNameList* header, const xNameList* rowNames, unsigned prec, const double* missing)
{
	_dense("exportMatrix", name, M, rows, cols, header, rowNames, prec, missing);
}

void exportMatrix(const char* name, const float* const* M, unsigned rows, unsigned cols)
{
	_dense("exportMatrix", name, M, rows, cols, nullptr, nullptr, 0, nullptr);
}

void exportMatrix(const char* name, const std::vector<double*>& rows, unsigned cols,
	const xNameList* header, const xNameList* rowNames, unsigned prec, const double* missing)
{
	// The row count comes from the vector's size.
	_dense("exportMatrix", name, rows.data(), rows.size(), cols, header, rowNames, prec, missing);
}

void exportMatrix(const char* name, const std::vector<double*>& rows, unsigned cols)
{
	_dense("exportMatrix", name, rows.data(), rows.size(), cols, nullptr, nullptr, 0, nullptr);
}

void exportMatrix(const char* name, const std::vector<double*>& rows, unsigned /*spare*/, unsigned cols)
{
	_dense("exportMatrix", name, rows.data(), rows.size(), cols, nullptr, nullptr, 0, nullptr);
}

void exportMatrix(const char* name, const std::vector<float*>& rows, unsigned cols, const xNameList* header)
{
	const double R_na = KALDEN_NA_REAL;
	// Float rows mark KALDEN_NA_REAL as NA and are announced with the parenthesised form.
	_dense("exportMatrix", name, rows.data(), rows.size(), cols, header, nullptr, 0, &R_na, NOTICE_MATRIX_PAR);
}

void exportMatrix(const char* name, const char* const* M, unsigned rows, unsigned cols)
{
	_requireRows("exportMatrix", M, rows, cols);
	cExporter* Cp_exp = _open("exportMatrix", name, NOTICE_MATRIX_PAR, rows, cols);
	for (size_t i = 0; i < rows; i++) {
		for (size_t j = 0; j < cols; j++) {
			// Each byte is read as signed, so 0xF7 (-9) writes NA and 0x02 writes "2". This form
			// has no header or row names.
			int v = (signed char)M[i][j];
			if (v == -9)
				Cp_exp->put("NA\t");
			else
				Cp_exp->fmt("%d\t", v);
		}
		Cp_exp->put("\n");
	}
	delete Cp_exp;
}

/*
 * Other storages
 */

void exportSymMat(const char* name, const double* const* S, unsigned n, const xNameList* header,
	const xNameList* rowNames, unsigned prec)
{
	// Only entries with j <= i are read. Row 0 of n=3 writes S[0][0], S[1][0], S[2][0]. Row names
	// are followed by a space, not a tab.
	_requireRows("exportSymMat", S, n, n);
	_requireRowNames("exportSymMat", rowNames, n);
	cExporter* Cp_exp = _open("exportSymMat", name, NOTICE_SYMMETRIC, n, 0);
	cCell X_cell(prec);
	_header(Cp_exp, header);
	for (size_t i = 0; i < n; i++) {
		if (rowNames) Cp_exp->fmt("%s ", (*rowNames)[i].c_str());
		for (size_t j = 0; j <= i; j++)
			X_cell.put(Cp_exp, S[i][j]);
		for (size_t k = i + 1; k < n; k++)
			X_cell.put(Cp_exp, S[k][i]);
		Cp_exp->put("\n");
	}
	delete Cp_exp;
}

void exportBlkMat(const char* name, const double* const* B, unsigned blk, unsigned rep, unsigned prec)
{
	// B is checked only when there is at least one repetition.
	_requireRows("exportBlkMat", B, rep ? blk : 0, blk);
	cExporter* Cp_exp = cExporter::summon(name, 0, 0);
	__output("OUTPUT", 36, 1, "exportBlkMat", "Export block matrix [%s] [%u*%u * %u*%u]\n",
		Cp_exp->getFileName(), blk, rep, blk, rep);
	cCell X_cell(prec);
	for (size_t b = 0; b < rep; b++)
		for (size_t j = 0; j < blk; j++) {
			// The two-argument put writes "0 " that many times. With blk=2 and rep=3, a row of
			// block 1 writes two zeros, two values and two zeros.
			Cp_exp->put("0 ", b * blk);
			for (size_t k = 0; k < blk; k++)
				X_cell.put(Cp_exp, B[j][k]);
			Cp_exp->put("0 ", (rep - b - 1) * (size_t)blk);
			Cp_exp->put("\n");
		}
	delete Cp_exp;
}

void exportBlkMat(const char* name, const double* const* B, unsigned blk, unsigned rep, const xNameList* header,
	unsigned prec)
{
	// The header is announced and then dropped; the block writer has no header line.
	if (header) __notice(1, "exportBlkMat", "colNames will be ignored\n");
	exportBlkMat(name, B, blk, rep, prec);
}

void exportDiagMat(const char* name, const double* const* D, unsigned n, unsigned prec)
{
	exportDiagMat(name, D, n, nullptr, prec);
}

void exportDiagMat(const char* name, const double* const* D, unsigned n, const xNameList* header, unsigned prec)
{
	_requireHeaderOf("exportDiagMat", header, n);
	// The diagonal values are read from D[0], so only that row must exist.
	_requireRows("exportDiagMat", D, n ? 1 : 0, n);
	cExporter* Cp_exp = cExporter::summon(name, 0, 0);
	cCell X_cell(prec);
	_header(Cp_exp, header);
	for (size_t i = 0; i < n; i++) {
		Cp_exp->put("0 ", i);
		X_cell.put(Cp_exp, D[0][i]);
		Cp_exp->put("0 ", n - i - 1);
		Cp_exp->put("\n");
	}
	delete Cp_exp;
}

void exportIdtMat(const char* name, unsigned n, const xNameList* header, const xNameList* rowNames)
{
	_requireHeaderOf("exportIdtMat", header, n);
	_requireRowNames("exportIdtMat", rowNames, n);
	cExporter* Cp_exp = cExporter::summon(name, 0, 0);
	_header(Cp_exp, header);
	for (size_t i = 0; i < n; i++) {
		if (rowNames) Cp_exp->fmt("%s ", (*rowNames)[i].c_str());
		Cp_exp->put("0 ", i);
		Cp_exp->put("1 ");
		Cp_exp->put("0 ", n - i - 1);
		Cp_exp->put("\n");
	}
	delete Cp_exp;
}

void exportValMat(double x, const char* name, unsigned n, const xNameList* header)
{
	_requireHeaderOf("exportValMat", header, n);
	cExporter* Cp_exp = cExporter::summon(name, 0, 0);
	_header(Cp_exp, header);
	// Every cell is the same text.
	char S_cell[64];
	// Formatted once and then written n times per line.
	snprintf(S_cell, sizeof(S_cell), "%g ", x);
	for (size_t i = 0; i < n; i++) {
		Cp_exp->put(S_cell, n);
		Cp_exp->put("\n");
	}
	delete Cp_exp;
}

void exportSpsMat(const char* name, const double* values, unsigned rows, unsigned cols,
	const unsigned* rowEnds, const unsigned* colIdx, const xNameList* header, unsigned prec)
{
	// The entries must lie inside the matrix, each row's in increasing
	// column order, so that every line holds exactly cols cells.
	if (rows && rowEnds == nullptr)
		__halt_format("exportSpsMat", SYST_NULL_DATA, "Sparse row ends");
	// A checking pass runs before the file is opened, so a bad structure halts without leaving a
	// partial file. rowEnds holds cumulative end offsets, and k runs on across rows.
	for (size_t i = 0, k = 0; i < rows; i++) {
		if (rowEnds[i] > k && (values == nullptr || colIdx == nullptr))
			__halt_format("exportSpsMat", SYST_NULL_DATA, "Sparse entries");
		if (rowEnds[i] < k)
			__halt("exportSpsMat", "SYSERR : Sparse row [%zu] ends at [%u] before it starts at [%zu]", i,
				rowEnds[i], k);
		// N_next is one past the previous column, so a repeated or decreasing column halts along
		// with any column at or past cols.
		for (size_t N_next = 0; k < rowEnds[i]; k++) {
			if (colIdx[k] < N_next || colIdx[k] >= cols)
				__halt("exportSpsMat", "SYSERR : Sparse entry [%zu] of row [%zu] has an invalid column [%u]", k,
					i, colIdx[k]);
			N_next = (size_t)colIdx[k] + 1;
		}
	}
	cExporter* Cp_exp = _open("exportSpsMat", name, NOTICE_SPARSE, rows, cols);
	cCell X_cell(prec);
	_header(Cp_exp, header);
	for (size_t i = 0, k = 0; i < rows; i++) {
		size_t N_col = 0;
		for (; k < rowEnds[i]; k++) {
			// Fills the gap since the last entry with zeros. Example: cols=5 with entries at
			// columns 1 and 3 writes 0, v, 0, v, then 5-4=1 trailing zero.
			Cp_exp->put("0\t", colIdx[k] - N_col);
			X_cell.put(Cp_exp, values[k]);
			N_col = (size_t)colIdx[k] + 1;
		}
		Cp_exp->put("0\t", cols - N_col);
		Cp_exp->put("\n");
	}
	delete Cp_exp;
}

} // namespace TORVEL
