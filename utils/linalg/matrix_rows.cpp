/*
 * Reads whitespace-separated text matrices into arrays of row pointers. It also adds row,
 * sub-matrix, sparse-product and squared-Frobenius helpers over such arrays. Symmetric matrices
 * are held as lower triangles, where row i keeps i + 1 values. Sparse ones are held as compressed
 * rows: values and colIdx per nonzero, with rowEnds giving the end offset of each row. The three
 * readers share _readMatrix, which differs only in "NA" handling and in how many values each row
 * needs. getEigenPhi first tries cached eigenvector and eigenvalue files through those readers,
 * and computes the decomposition only when the cache is absent or has the wrong shape.
 */
#include "utils/linalg/matrix_rows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/option.h"
#include "core/stream.h"
#include "utils/linalg/matrix_decomp.h"
#include "utils/linalg/matrix_export.h"
#include "utils/linalg/matrix_inv.h"
#include "utils/linalg/matrix_kernels.h"
#include "core/memmgr.h"
#include "utils/sort.h"
#include "utils/linalg/vector_export.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

namespace {

const char* const S_src = "utils/linalg/matrix_rows";
const char* const S_errDim = "Dimension mismatch [%d*%d] and [%d*%d]";

// Row-pointer array of n entries (array new, as deallocMatrix releases it).
double** _rowArray(size_t n, const char* S_func, int N_line)
{
	// Zero is raised to one so an empty matrix still gets a valid array; the byte count is used
	// only in the halt message.
	size_t N_bytes = _ptrArraySize(n ? n : 1, S_func, S_src, N_line);
	double** Ra_ret = new (std::nothrow) double*[n ? n : 1];
	if (!Ra_ret)
		__halt_format(S_func, FAIL_MEMALLOC, (int)N_bytes, S_src, N_line);
	return Ra_ret;
}

// Element (i, j) of a symmetric matrix in lower-triangle storage.
inline double _symAt(double** S, size_t i, size_t j)
{
	// Only the lower triangle is stored, so an upper element is read from its mirror: (1, 3) comes
	// from S[3][1].
	return j <= i ? S[i][j] : S[j][i];
}

/* Text matrix readers */

enum _xReadKind {
	READ_PLAIN,  // makeMatrix
	READ_NA,     // makeMatrixSSE: "NA" is -9
	READ_LOWER,  // makeSymMatSSE: "NA" is -9, row j takes j + 1 values
};

inline bool _isSep(char c)
{
	return c == ' ' || c == '\t';
}

// Splits a line in place into its value tokens (NUL-terminated inside the
// line); the content ends at the first '\r' or '\n'.
void _tokens(char* S_line, std::vector<char*>& Sa_tok)
{
	Sa_tok.clear();
	// Cutting at the line end keeps a trailing "\r\n" out of the last token, so "1 NA\t3\r\n"
	// gives the tokens "1", "NA" and "3".
	S_line[strcspn(S_line, "\r\n")] = '\0';
	char* p = S_line;
	for (;;) {
		while (_isSep(*p))
			p++;
		if (*p == '\0')
			break;
		Sa_tok.push_back(p);
		while (*p && !_isSep(*p))
			p++;
		if (*p == '\0')
			break;
		*p++ = '\0';
	}
}

inline double _value(const char* S_tok, _xReadKind X_kind)
{
	// Only the exact token "NA" is special, and only for the NA-aware readers; any other text goes
	// to strtod, which yields 0 for a token with no leading number.
	if (X_kind != READ_PLAIN && S_tok[0] == 'N' && S_tok[1] == 'A' && S_tok[2] == '\0')
		return KALDEN_NA_REAL;
	return strtod(S_tok, nullptr);
}

// The lines of one matrix, read one at a time.
struct xLineReader {
	cStrFile C_in;
	char* S_line = nullptr;

	// Lines come from ugets and are released with free.
	~xLineReader() { free(S_line); }
	bool next()
	{
		// Cleared before the read: a read that halts and unwinds leaves
		// nothing for the destructor to free again
		free(S_line);
		S_line = nullptr;
		S_line = C_in.ugets();
		return S_line != nullptr;
	}
};

double** _readMatrix(const char* S_func, const char* path, _xReadKind X_kind, unsigned* Np_rows,
	unsigned* Np_cols)
{
	if (!path)
		__halt_format(S_func, SYST_NULL_INPUT, "path");
	xLineReader X_rd;
	// A file that can't be opened, or has no first line, halts; the plain reader reports it with
	// the formatted messages, the others with their own text.
	if (X_rd.C_in.open(path, nullptr, 1) != 0) {
		if (X_kind == READ_PLAIN)
			__halt_format(S_func, FAIL_OPEN_FILEWITHDESC, "source matrix", path);
		__halt(S_func, "Can't open matrix file [%s]", path);
	}
	if (!X_rd.next()) {
		if (X_kind == READ_PLAIN)
			__halt_format(S_func, NULL_FILEWITHDESC, "source matrix", path);
		__halt(S_func, "Failed to read matrix content, maybe this file is empty?");
	}

	std::vector<char*> Sa_tok;
	_tokens(X_rd.S_line, Sa_tok);
	// The first line fixes the column count, which must fit an unsigned; every later full row is
	// checked against it.
	if (Sa_tok.size() > 0xFFFFFFFEu)
		__halt(S_func, "Too many values in the first line of [%s]", path);
	unsigned N_col = (unsigned)Sa_tok.size();

	std::vector<double*> Ra_rows;
	size_t N_line = 0;
	do {
		// The first line always belongs to the matrix; a later blank line
		// ends it.
		if (N_line > 0) {
			// A line of only blanks yields no tokens and ends the matrix, so any text after a
			// blank line is never read.
			_tokens(X_rd.S_line, Sa_tok);
			if (Sa_tok.empty())
				break;
		}
		N_line++;
		if (N_line > 0xFFFFFFFEu)
			__halt(S_func, "Too many lines in [%s]", path);
		size_t N_tok = Sa_tok.size();
		double* Ra_row;
		if (X_kind == READ_LOWER) {
			// Line N_line of the lower triangle needs N_line values (the third line needs 3);
			// extra tokens are ignored, and the row is at least as wide as the first line.
			size_t N_need = N_line;
			if (N_tok < N_need)
				__halt("_getString", "Null pointer given to make string in function [%s]", "");
			size_t N_width = N_col > N_need ? N_col : N_need;
			Ra_row = _sseEmptyVec((unsigned)N_width);
			for (size_t j = 0; j < N_need; j++)
				Ra_row[j] = _value(Sa_tok[j], X_kind);
		} else {
			if (N_tok != N_col)
				__halt(S_func, "Count does not match at %d line[%d get, %d Expected]", (int)N_line,
					(int)N_tok, (int)N_col);
			Ra_row = _sseVector(N_col);
			for (size_t j = 0; j < N_tok; j++)
				Ra_row[j] = _value(Sa_tok[j], X_kind);
		}
		Ra_rows.push_back(Ra_row);
	} while (X_rd.next());

	unsigned N_row = (unsigned)Ra_rows.size();
	if (X_kind == READ_PLAIN)
		__notice(1, S_func, "[%d*%d matrix]\n", (int)N_row, (int)N_col);
	// Rows are gathered in a vector first because the row count is known only at the end; the
	// final array then takes over the row pointers.
	double** Ra_ret = _rowArray(N_row, S_func, __LINE__);
	for (size_t i = 0; i < N_row; i++)
		Ra_ret[i] = Ra_rows[i];
	// For the lower reader Np_cols is null, so only the row count is reported.
	if (Np_rows)
		*Np_rows = N_row;
	if (Np_cols)
		*Np_cols = N_col;
	return Ra_ret;
}

// Takes the eigendecomposition from the cache files of the prefix when both
// exist with the expected shapes.
bool _loadEigen(const std::string& S_prefix, unsigned n, double*** vectors, double** values)
{
	std::string S_val = S_prefix + ".eigen.val";
	std::string S_vect = S_prefix + ".eigen.vect";
	{
		// Both files are probed before reading because makeMatrixSSE halts on a file it can't
		// open, while a missing cache must fall through to computing.
		cStrFile C_probeVal(S_val.c_str(), nullptr, 1);
		if (C_probeVal.isFailed())
			return false;
		cStrFile C_probeVect(S_vect.c_str(), nullptr, 1);
		if (C_probeVect.isFailed())
			return false;
	}
	unsigned N_r = 0, N_c = 0;
	double** Ra_vect = makeMatrixSSE(S_vect.c_str(), &N_r, &N_c);
	// A wrong shape is not an error: the read result is released and the caller computes afresh.
	// The vectors need n x n and the values one row of n.
	if (N_r != n || N_c != n) {
		deallocMatrix(Ra_vect, N_r, (void*)1);
		return false;
	}
	unsigned N_vr = 0, N_vc = 0;
	double** Ra_val = makeMatrixSSE(S_val.c_str(), &N_vr, &N_vc);
	if (N_vr != 1 || N_vc != n) {
		deallocMatrix(Ra_val, N_vr, (void*)1);
		deallocMatrix(Ra_vect, N_r, (void*)1);
		return false;
	}
	__notice(1, "getEigenPhi", "Cached eigendecomposition [%s.eigen.vec] and [%s.eigen.val] loaded\n",
		S_prefix.c_str(), S_prefix.c_str());
	*vectors = Ra_vect;
	*values = Ra_val[0];
	// The single value row is detached before the array is released, so the pointer handed back in
	// *values goes to the caller.
	Ra_val[0] = nullptr;
	deallocMatrix(Ra_val, 1, (void*)1);
	return true;
}

} // namespace

/* Vectors and rows */

double sseVpPpV(double* x, unsigned int n, double* values, unsigned int m, unsigned int* rowEnds,
	unsigned int* colIdx, double* y, double* mask)
{
	// The sparse matrix's column count must equal the length of x.
	if (m != n)
		__halt_format("sseVpPpV", SYST_INVL_DIM_MSG, "quadratic form", (int)n, (int)m);
	// sseVpP returns x'P (masked when mask is given) as a new vector, freed below; a null y makes
	// the result x'Px.
	double* Ra_v = sseVpP(x, n, values, m, rowEnds, colIdx, mask);
	const double* Ra_y = y ? y : x;
	double R_ret = mask ? sseVVsel(mask, Ra_v, n, Ra_y) : sseVV(Ra_v, n, Ra_y);
	free(Ra_v);
	return R_ret;
}

double* sseRowMatrix(double** M, unsigned int cols, unsigned int row, unsigned int skip)
{
	const double* Ra_src = M[row];
	// A skip of all ones drops no index and copies the whole row.
	if (skip == 0xFFFFFFFFu)
		return _sseVector(cols, Ra_src);
	if (skip >= cols)
		__halt("sseRowMatrix", "Index [%u] to leave out is outside the row of [%u] values", skip, cols);
	// Otherwise one index is left out: with cols 4 and skip 1, index 0 is copied, then indices 2
	// and 3.
	double* Ra_ret = _sseVector(cols - 1);
	if (skip)
		memcpy(Ra_ret, Ra_src, (size_t)skip * sizeof(double));
	if (skip + 1 < cols)
		memcpy(Ra_ret + skip, Ra_src + skip + 1, (size_t)(cols - skip - 1) * sizeof(double));
	return Ra_ret;
}

double** sseSymSbsMatrix(double** S, unsigned int n, unsigned int* idx, unsigned int m)
{
	// An m of all ones takes the first n entries of idx.
	if (m == 0xFFFFFFFFu)
		m = n;
	for (size_t i = 0; i < m; i++)
		if (idx[i] >= n)
			__halt("sseSymSbsMatrix", "Index [%u] is outside the matrix of dimension [%u]", idx[i], n);
	// The result is itself lower-triangle; for idx {2, 0}, result (1, 0) is S(0, 2), read as
	// S[2][0].
	double** Ra_ret = _sseSymMat(m);
	for (size_t i = 0; i < m; i++)
		for (size_t j = 0; j <= i; j++)
			Ra_ret[i][j] = _symAt(S, idx[i], idx[j]);
	return Ra_ret;
}

/* Products with a sparse matrix */

double** multMPt(double** M, unsigned int r, unsigned int c, double* values, unsigned int pr,
	unsigned int pc, unsigned int* rowEnds, unsigned int* colIdx)
{
	if (c != pc)
		__halt("multMPt",
			"Column size of first matrix [%d] is not match with column size of second sparase matrix [%d]",
			(int)c, (int)pc);
	double** Ra_ret = _sseEmptyMatrix(r, pr);
	size_t N_beg = 0;
	// Entry (j, i) of M P' sums M[j][colIdx[p]] * values[p] over the nonzeros of sparse row i,
	// from N_beg up to rowEnds[i].
	for (size_t i = 0; i < pr; i++) {
		size_t N_end = rowEnds[i];
		for (size_t j = 0; j < r; j++) {
			const double* Ra_m = M[j];
			double* Rp_out = &Ra_ret[j][i];
			for (size_t p = N_beg; p < N_end; p++)
				*Rp_out += Ra_m[colIdx[p]] * values[p];
		}
		N_beg = N_end;
	}
	return Ra_ret;
}

double** multMtP(double** M, unsigned int r, unsigned int c, double* values, unsigned int pr,
	unsigned int pc, unsigned int* rowEnds, unsigned int* colIdx)
{
	if (r != pr)
		__halt("multMtP",
			"Row size of first matrix [%d] is not match with row size of second sparase matrix [%d]",
			(int)r, (int)pr);
	double** Ra_ret = _sseEmptyMatrix(c, pc);
	size_t N_beg = 0;
	// M'P pairs row i of M with sparse row i; each M[i][j] scatters into result row j at that
	// row's nonzero columns, giving a c x pc result.
	for (size_t i = 0; i < pr; i++) {
		size_t N_end = rowEnds[i];
		const double* Ra_m = M[i];
		for (size_t j = 0; j < c; j++) {
			double* Ra_out = Ra_ret[j];
			for (size_t p = N_beg; p < N_end; p++)
				Ra_out[colIdx[p]] += Ra_m[j] * values[p];
		}
		N_beg = N_end;
	}
	return Ra_ret;
}

/* Squared Frobenius measures */

double distEuclidean(double const* a, double const* b, unsigned int n)
{
	double R_ret = 0.0;
	// The result is the squared distance; no square root is taken.
	for (size_t i = 0; i < n; i++) {
		double d = a[i] - b[i];
		R_ret += d * d;
	}
	return R_ret;
}

double normFrobenius(double** M, unsigned int rows, unsigned int cols)
{
	// An empty matrix gives 0 without calling the kernel.
	if (rows == 0 || cols == 0)
		return 0.0;
	return sseMsqsum(M, cols, rows);
}

double normFrobenius(double** S, unsigned int n)
{
	// The symmetric measure is compSSfrobenius with no second matrix.
	return compSSfrobenius(S, n, nullptr, n);
}

double compMMfrobenius(double** A, unsigned int rA, unsigned int cA, double** B, unsigned int rB,
	unsigned int cB)
{
	if (rA != rB || cA != cB)
		__halt("compMMfrobenius", S_errDim, (int)rA, (int)cA, (int)rB, (int)cB);
	double R_ret = 0.0;
	for (size_t i = 0; i < rA; i++)
		R_ret += sseVsVsum(A[i], B[i], cA, 1);
	return R_ret;
}

double compSMfrobenius(double** S, unsigned int n, double** M, unsigned int rows, unsigned int cols)
{
	if (rows != n || cols != n)
		__halt("compSMfrobenius", S_errDim, (int)n, (int)n, (int)rows, (int)cols);
	double R_ret = 0.0;
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j < n; j++) {
			// M is full, so the symmetric side is read through _symAt for both triangles.
			double d = _symAt(S, i, j) - M[i][j];
			R_ret += d * d;
		}
	return R_ret;
}

// T null: the measure of S alone (normFrobenius).
double compSSfrobenius(double** S, unsigned int n, double** T, unsigned int m)
{
	if (n != m)
		__halt("compSSfrobenius", S_errDim, (int)n, (int)n, (int)m, (int)m);
	double R_off = 0.0, R_diag = 0.0;
	for (size_t i = 0; i < n; i++) {
		for (size_t j = 0; j < i; j++) {
			double d = S[i][j] - (T ? T[i][j] : 0.0);
			R_off += d * d;
		}
		double d = S[i][i] - (T ? T[i][i] : 0.0);
		R_diag += d * d;
	}
	// Off-diagonal entries appear once in lower storage but twice in the full matrix, hence the
	// factor 2. S = [[1], [2, 3]] gives 2*4 + 1 + 9 = 18, the same as 1 + 4 + 4 + 9 for the full
	// matrix.
	return 2.0 * R_off + R_diag;
}

/* Text matrix readers */

double** makeMatrix(char const* path, unsigned int* rows, unsigned int* cols)
{
	return _readMatrix("makeMatrix", path, READ_PLAIN, rows, cols);
}

double** makeMatrixSSE(char const* path, unsigned int* rows, unsigned int* cols)
{
	return _readMatrix("makeMatrixSSE", path, READ_NA, rows, cols);
}

double** makeSymMatSSE(char const* path, unsigned int* rows)
{
	return _readMatrix("makeSymMatSSE", path, READ_LOWER, rows, nullptr);
}

/* Comparisons */

void compareMatrix(double** M, unsigned int rows, unsigned int cols, char const* path, char const* title)
{
	unsigned N_r = 0, N_c = 0;
	// The file matrix must match M in shape; the printed table is M minus the file, one row per
	// line.
	double** Ra_file = makeMatrix(path, &N_r, &N_c);
	if (N_r != rows)
		__halt("compareMatrix", "Unmatch row [mem %d, file %d]", (int)rows, (int)N_r);
	if (N_c != cols)
		__halt("compareMatrix", "Unmatch column [mem %d, file %d]", (int)cols, (int)N_c);
	if (title) {
		fputs("\n", stdout);
		fputs(title, stdout);
		fputs("\n", stdout);
	}
	for (size_t i = 0; i < rows; i++) {
		for (size_t j = 0; j < cols; j++)
			printf("%g\t", M[i][j] - Ra_file[i][j]);
		fputs("\n", stdout);
	}
	fflush(stdout);
	deallocMatrix(Ra_file, N_r, (void*)1);
}

int compareMatrix(double** A, unsigned int rows, unsigned int cols, double** B, char const* path)
{
	if (!path)
		__halt_format("compareMatrix", SYST_NULL_INPUT, "path");
	// Opening with "w+" truncates any existing report.
	FILE* H_fp = fopen(path, "w+");
	if (!H_fp)
		__halt_format("compareMatrix", FAIL_OPEN_FILEWITHDESC, "comparison report", path);
	double R_sum = 0.0;
	for (size_t i = 0; i < rows; i++) {
		for (size_t j = 0; j < cols; j++) {
			double d = A[i][j] - B[i][j];
			// The sum is signed, so positive and negative differences can cancel; only nonzero
			// differences are written, tagged with (row, col).
			R_sum += d;
			if (d != 0.0)
				fprintf(H_fp, "%g(%d,%d)\t", d, (int)i, (int)j);
		}
		fputs("\n", H_fp);
	}
	printf("Error sum : %g\n", R_sum);
	printf("Error mean : %g\n", R_sum / ((double)rows * (double)cols));
	fflush(stdout);
	// The return value is the fclose result, 0 on success.
	return fclose(H_fp);
}

/* Eigendecomposition cache */

void getEigenPhi(double** A, unsigned int n, double*** vectors, double** values, unsigned int* family)
{
	cOption* Cp_opt = OPTION();
	std::string S_prefix;
	bool B_cache = false;
	// An explicit "ev" option names the cache prefix; otherwise the output prefix is used, but
	// only when B_makeev is 1.
	if (Cp_opt->isAssigned("ev") && Cp_opt->S_ev) {
		S_prefix = Cp_opt->S_ev;
		B_cache = true;
	} else if (Cp_opt->B_makeev == 1 && Cp_opt->S_out) {
		S_prefix = Cp_opt->S_out;
		B_cache = true;
	}
	if (B_cache && _loadEigen(S_prefix, n, vectors, values))
		return;

	// Reached on a cache miss or when there is no prefix; a non-null family selects the
	// family-wise decomposition.
	if (family)
		*values = famEIGENDECOMPOSITION(A, n, family, vectors, 0);
	else
		*values = EIGENDECOMPOSITION(A, (int)n, vectors, 0, 0);

	// Export follows only a computation, never a cache load, because that path returned early.
	if (Cp_opt->B_makeev == 1) {
		exportMatrix("eigen.vect", *vectors, n, n);
		exportVector("eigen.val", *values, n);
	}
}

} // namespace TORVEL
