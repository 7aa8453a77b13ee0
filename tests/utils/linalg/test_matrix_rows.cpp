/*
 * Tests the row, subset, sparse-product, Frobenius, text-reader, comparison and eigendecomposition
 * routines of matrix_rows.h against naive references computed from std::vector tables. Helpers in
 * the anonymous namespaces turn a Rows table into aligned full or lower-triangle storage, build
 * compressed-row sparse forms, and release results with the row count they were allocated with.
 * Inputs come from srand-seeded tables of quarters and small integers, so each run sees the same
 * values and the references can be compared with exact equality. Error paths are checked with
 * EXPECT_EXIT, which expects exit code 1 and a message pattern.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/option.h"
#include "support/testutil.h"
#include "utils/linalg/matrix_rows.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

typedef std::vector<std::vector<double>> Rows;

const double NaN = std::nan("");

// With cols left at 0 the width is taken from the first row; an empty table stays at cols 0 and
// gives a 0 x 0 allocation. Only R[i].size() values are copied into row i.
double** full(const Rows& R, unsigned cols = 0)
{
	unsigned n = (unsigned)R.size();
	if (!cols && n) cols = (unsigned)R[0].size();
	double** M = _sseMatrix(n, cols);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j < R[i].size(); j++)
			M[i][j] = R[i][j];
	return M;
}

// Lower-triangle storage of a full symmetric table.
double** lower(const Rows& R)
{
	unsigned n = (unsigned)R.size();
	double** S = _sseSymMat(n);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j <= i; j++)
			S[i][j] = R[i][j];
	return S;
}

// Frees matrices made by full, lower or the routines under test; n must be the number of rows they
// were allocated with.
void release(double** M, size_t n)
{
	deallocMatrix(M, n, (void*)1);
}

// rand() % 41 - 20 spans -20..20, so dividing by 4 gives quarters in -5..5; for example a draw of
// 3 gives -17 / 4 = -4.25. Reseeding makes the same seed give the same table.
Rows randRows(unsigned r, unsigned c, unsigned seed)
{
	srand(seed);
	Rows R(r, std::vector<double>(c));
	for (auto& row : R)
		for (auto& x : row)
			x = (rand() % 41 - 20) / 4.0;
	return R;
}

// Mirrors the lower triangle onto the upper, so R[i][j] == R[j][i] and the diagonal is kept from
// randRows.
Rows randSym(unsigned n, unsigned seed)
{
	Rows R = randRows(n, n, seed);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j < i; j++)
			R[j][i] = R[i][j];
	return R;
}

// A sparse matrix in compressed rows built from a dense table (zeros not
// stored), with the dense table kept for the references.
struct Sparse {
	Rows D;
	std::vector<double> values;
	// rowEnds[i] is the exclusive end of row i in values and colIdx, and row 0 starts at 0; for
	// example rows {0, 3} and {5, 0} give values {3, 5}, colIdx {1, 0} and rowEnds {1, 2}.
	std::vector<unsigned> rowEnds, colIdx;
	explicit Sparse(const Rows& R) : D(R)
	{
		for (auto& row : R) {
			for (size_t j = 0; j < row.size(); j++)
				if (row[j] != 0.0) {
					values.push_back(row[j]);
					colIdx.push_back((unsigned)j);
				}
			// A row of all zeros repeats the previous end, so its range is empty.
			rowEnds.push_back((unsigned)values.size());
		}
		values.push_back(0.0);  // keeps data() valid for an empty matrix
	}
	unsigned rows() const { return (unsigned)D.size(); }
	unsigned cols() const { return D.empty() ? 0 : (unsigned)D[0].size(); }
};

// Keeps an element only where (7i + 3j) % 4 == 0, so (0, 0) and (1, 3) (7 + 9 = 16) survive and
// (1, 0) becomes 0. Kept values can still be 0 when the draw was 20.
Rows sparseRows(unsigned r, unsigned c, unsigned seed)
{
	Rows R = randRows(r, c, seed);
	for (size_t i = 0; i < r; i++)
		for (size_t j = 0; j < c; j++)
			if ((i * 7 + j * 3) % 4 != 0) R[i][j] = 0.0;
	return R;
}

// An aligned copy of a vector.
double* vec(const std::vector<double>& v)
{
	double* p = _sseVector((unsigned)v.size());
	for (size_t i = 0; i < v.size(); i++)
		p[i] = v[i];
	return p;
}

// All 64 bits set (a NaN pattern) selects an element and all bits clear (+0.0) drops it. memcpy
// moves the bits without breaking aliasing rules.
double maskBits(bool on)
{
	double d;
	uint64_t u = on ? ~(uint64_t)0 : 0;
	memcpy(&d, &u, sizeof d);
	return d;
}

// NaN never equals itself, so NaN expectations are checked with isnan. Only the first R[i].size()
// values of row i are read, which lets short rows describe a lower-triangle result.
void expectRows(double** M, const Rows& R, const char* what)
{
	for (size_t i = 0; i < R.size(); i++)
		for (size_t j = 0; j < R[i].size(); j++) {
			if (std::isnan(R[i][j]))
				EXPECT_TRUE(std::isnan(M[i][j])) << what << " " << i << "," << j;
			else
				EXPECT_EQ(M[i][j], R[i][j]) << what << " " << i << "," << j;
		}
}

} // namespace

/* Rows and subsets */

TEST(MatrixRows, RowExtraction)
{
	// Row 0 is all 9s, so a read from the wrong row shows in every case.
	double** M = full({ { 9, 9, 9, 9 }, { 1, 2, 3, 4 } });
	struct Case {
		unsigned skip;
		std::vector<double> expect;
	} X[] = {
		{ 0xFFFFFFFFu, { 1, 2, 3, 4 } },
		{ 0, { 2, 3, 4 } },
		{ 1, { 1, 3, 4 } },
		{ 3, { 1, 2, 3 } },
	};
	for (auto& C : X) {
		// Returns row 1 of the 4-column M without column skip; 0xFFFFFFFF drops nothing. The
		// result must be 16-byte aligned and is freed with free.
		double* v = sseRowMatrix(M, 4, 1, C.skip);
		EXPECT_EQ((uintptr_t)v % 16, 0u);
		EXPECT_EQ(std::vector<double>(v, v + C.expect.size()), C.expect) << C.skip;
		free(v);
	}
	// Column 4 is one past the last of 4 columns, which makes the routine exit.
	EXPECT_EXIT(sseRowMatrix(M, 4, 1, 4), ExitedWithCode(1), "outside the row");
	release(M, 2);
}

// Element (i, j) of the subset is S(idx[i], idx[j]), read from the lower
// triangle; only the stored triangle of the result is written.
TEST(MatrixRows, SymmetricSubset)
{
	const unsigned n = 6;
	Rows R = randSym(n, 3);
	double** S = lower(R);
	// The unsorted list {5, 1} makes T(1, 0) come from R[5][1], which lies in the stored triangle
	// only as S[5][1].
	const std::vector<std::vector<unsigned>> lists = { { 0, 2, 5 }, { 4 }, { 1, 2, 3, 4 }, { 5, 1 } };
	for (auto idx : lists) {
		unsigned m = (unsigned)idx.size();
		double** T = sseSymSbsMatrix(S, n, idx.data(), m);
		for (size_t i = 0; i < m; i++)
			for (size_t j = 0; j <= i; j++)
				EXPECT_EQ(T[i][j], R[idx[i]][idx[j]]);
		release(T, m);
	}
	// 0xFFFFFFFF takes the list length from n.
	std::vector<unsigned> all = { 0, 1, 2, 3, 4, 5 };
	double** T = sseSymSbsMatrix(S, n, all.data(), 0xFFFFFFFFu);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j <= i; j++)
			EXPECT_EQ(T[i][j], R[i][j]);
	release(T, n);
	std::vector<unsigned> bad = { 1, 6 };
	// Index 6 equals n and is refused by name.
	EXPECT_EXIT(sseSymSbsMatrix(S, n, bad.data(), 2), ExitedWithCode(1), "Index \\[6\\] is outside");
	release(S, n);
}

/* Sparse forms */

TEST(MatrixRows, SparseQuadraticForm)
{
	{
		// The 2 x 2 identity: x'x.
		std::vector<double> val = { 1, 1 };
		std::vector<unsigned> ends = { 1, 2 }, cols = { 0, 1 };
		double* x = vec({ 1, 2 });
		// x'x for x = (1, 2) is 1 + 4 = 5.
		EXPECT_EQ(sseVpPpV(x, 2, val.data(), 2, ends.data(), cols.data()), 5.0);
		free(x);
	}
	for (unsigned n : { 1u, 4u, 7u }) {
		SCOPED_TRACE(n);
		Sparse P(sparseRows(n, n, n));
		srand(50 + n);
		std::vector<double> xv(n), yv(n);
		std::vector<bool> sel(n);
		for (size_t i = 0; i < n; i++) {
			xv[i] = rand() % 9 - 4;
			yv[i] = rand() % 9 - 4;
			// Indices 1 and 4 are left out of the mask, so n = 1 tests an all-selected mask.
			sel[i] = i % 3 != 1;
		}
		double *x = vec(xv), *y = vec(yv), *mask = _sseVector(n);
		for (size_t i = 0; i < n; i++)
			mask[i] = maskBits(sel[i]);
		// rxx is x'Px, rxy is x'Py, and rmask keeps only terms whose row and column are both
		// selected.
		double rxx = 0, rxy = 0, rmask = 0;
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++) {
				rxx += xv[i] * P.D[i][j] * xv[j];
				rxy += xv[i] * P.D[i][j] * yv[j];
				if (sel[i] && sel[j]) rmask += xv[i] * P.D[i][j] * yv[j];
			}
		// Small integers and quarters: every sum is exact.
		EXPECT_EQ(sseVpPpV(x, n, P.values.data(), n, P.rowEnds.data(), P.colIdx.data()), rxx);
		// The y and mask arguments are optional; without y the form is taken with x on both sides.
		EXPECT_EQ(sseVpPpV(x, n, P.values.data(), n, P.rowEnds.data(), P.colIdx.data(), y), rxy);
		EXPECT_EQ(sseVpPpV(x, n, P.values.data(), n, P.rowEnds.data(), P.colIdx.data(), y, mask), rmask);
		free(x);
		free(y);
		free(mask);
	}
}

TEST(MatrixRows, SparseProducts)
{
	// M is 5 x 4; P (3 x 4) shares M's column count and Q (5 x 6) shares its row count.
	const unsigned r = 5, c = 4, pr = 3;
	Rows Mr = randRows(r, c, 11);
	double** M = full(Mr);
	// M P' with P pr x c.
	Sparse P(sparseRows(pr, c, 12));
	// MPt is r x pr: element (i, j) is row i of M dotted with row j of P.
	double** MPt = multMPt(M, r, c, P.values.data(), pr, c, P.rowEnds.data(), P.colIdx.data());
	for (size_t i = 0; i < r; i++)
		for (size_t j = 0; j < pr; j++) {
			double s = 0;
			for (size_t k = 0; k < c; k++)
				s += Mr[i][k] * P.D[j][k];
			EXPECT_EQ(MPt[i][j], s) << i << "," << j;
		}
	release(MPt, r);
	// M' Q with Q r x 6.
	Sparse Q(sparseRows(r, 6, 13));
	// MtQ is c x 6: element (i, j) is column i of M dotted with column j of Q.
	double** MtQ = multMtP(M, r, c, Q.values.data(), r, 6, Q.rowEnds.data(), Q.colIdx.data());
	for (size_t i = 0; i < c; i++)
		for (size_t j = 0; j < 6; j++) {
			double s = 0;
			for (size_t k = 0; k < r; k++)
				s += Mr[k][i] * Q.D[k][j];
			EXPECT_EQ(MtQ[i][j], s) << i << "," << j;
		}
	release(MtQ, c);
	// Declaring P with c + 1 = 5 columns against M's 4 is refused; the expected text, spelling
	// included, must match the routine's message.
	EXPECT_EXIT(multMPt(M, r, c, P.values.data(), pr, c + 1, P.rowEnds.data(), P.colIdx.data()),
		ExitedWithCode(1), "Column size of first matrix \\[4\\] is not match with column size of second sparase matrix \\[5\\]");
	// Declaring Q with r - 1 = 4 rows against M's 5 is refused.
	EXPECT_EXIT(multMtP(M, r, c, Q.values.data(), r - 1, 6, Q.rowEnds.data(), Q.colIdx.data()),
		ExitedWithCode(1), "Row size of first matrix \\[5\\] is not match with row size of second sparase matrix \\[4\\]");
	release(M, r);
}

/* Frobenius measures */

TEST(MatrixRows, FrobeniusMeasures)
{
	double a[] = { 0, 0 }, b[] = { 3, 4 };
	// The result is the squared distance: 3² + 4² = 25; a length of 0 gives 0.
	EXPECT_EQ(distEuclidean(a, b, 2), 25.0);
	EXPECT_EQ(distEuclidean(a, b, 0), 0.0);

	Rows R2 = { { 1, 2 }, { 2, 3 } };
	double** S2 = lower(R2);
	double** F2 = full(R2);
	// The norm is a sum of squares without a root: 1 + 4 + 4 + 9 = 18. From lower storage the
	// off-diagonal 2 counts twice, 1 + 2·4 + 9, to give the same 18.
	EXPECT_EQ(normFrobenius(S2, 2), 18.0);
	EXPECT_EQ(normFrobenius(F2, 2, 2), 18.0);
	EXPECT_EQ(compSSfrobenius(S2, 2, S2, 2), 0.0);
	EXPECT_EQ(compSMfrobenius(S2, 2, F2, 2, 2), 0.0);
	EXPECT_EQ(normFrobenius(F2, 0, 2), 0.0);
	release(S2, 2);
	release(F2, 2);

	// Against naive sums over the full matrices (quarters: exact).
	for (unsigned n : { 1u, 3u, 6u }) {
		SCOPED_TRACE(n);
		// A and B are symmetric n x n, while C and D are n x (n + 2) to cover non-square full
		// matrices; each draw has its own seed.
		Rows A = randSym(n, n), B = randSym(n, n + 100), C = randRows(n, n + 2, n + 200),
			 D = randRows(n, n + 2, n + 300);
		double** SA = lower(A);
		double** SB = lower(B);
		double** FB = full(B);
		double** FC = full(C);
		double** FD = full(D);
		double nA = 0, dAB = 0, nC = 0, dCD = 0;
		for (size_t i = 0; i < n; i++) {
			for (size_t j = 0; j < n; j++) {
				nA += A[i][j] * A[i][j];
				dAB += (A[i][j] - B[i][j]) * (A[i][j] - B[i][j]);
			}
			for (size_t j = 0; j < n + 2; j++) {
				nC += C[i][j] * C[i][j];
				dCD += (C[i][j] - D[i][j]) * (C[i][j] - D[i][j]);
			}
		}
		// nA sums the whole of A, so the lower-storage norm must count each off-diagonal element
		// twice.
		EXPECT_EQ(normFrobenius(SA, n), nA);
		EXPECT_EQ(compSSfrobenius(SA, n, SB, n), dAB);
		EXPECT_EQ(compSMfrobenius(SA, n, FB, n, n), dAB);
		EXPECT_EQ(normFrobenius(FC, n, n + 2), nC);
		EXPECT_EQ(compMMfrobenius(FC, n, n + 2, FD, n, n + 2), dCD);
		release(SA, n);
		release(SB, n);
		release(FB, n);
		release(FC, n);
		release(FD, n);
	}
}

TEST(MatrixRows, FrobeniusDimensionMismatch)
{
	double** A = full({ { 1, 2, 3 }, { 4, 5, 6 } });
	double** S = lower({ { 1, 0 }, { 0, 1 } });
	double** T = lower({ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } });
	// 2 x 3 and 3 x 2 hold the same number of elements and are still refused, since shapes are
	// compared.
	EXPECT_EXIT(compMMfrobenius(A, 2, 3, A, 3, 2), ExitedWithCode(1),
		"compMMfrobenius.*Dimension mismatch \\[2\\*3\\] and \\[3\\*2\\]");
	EXPECT_EXIT(compSMfrobenius(S, 2, A, 2, 3), ExitedWithCode(1),
		"compSMfrobenius.*Dimension mismatch \\[2\\*2\\] and \\[2\\*3\\]");
	EXPECT_EXIT(compSSfrobenius(S, 2, T, 3), ExitedWithCode(1),
		"compSSfrobenius.*Dimension mismatch \\[2\\*2\\] and \\[3\\*3\\]");
	release(A, 2);
	release(S, 2);
	release(T, 3);
}

/* Text matrix readers */

namespace {

// Chooses which of the three readers readWith calls.
enum Reader { PLAIN, SSE, SYM };

double** readWith(Reader k, const std::string& path, unsigned* r, unsigned* c)
{
	switch (k) {
	case PLAIN: return makeMatrix(path.c_str(), r, c);
	case SSE: return makeMatrixSSE(path.c_str(), r, c);
	// The symmetric reader returns no column count, so *c is set to 0, which the table's cols
	// field of 0 then matches.
	default: *c = 0; return makeSymMatSSE(path.c_str(), r);
	}
}

} // namespace

TEST(MatrixRows, ReadersByTable)
{
	struct Case {
		const char* what;
		Reader k;
		std::string text;
		Rows expect;  // row j of a SYM result: its first j + 1 values
		unsigned cols;
	};
	// A blank or whitespace-only line ends the matrix, so "5 6" after it is not read. In the SSE
	// and symmetric readers only the exact token NA becomes -9, NaN and NAN read as NaN, and other
	// unparsed tokens as 0; the plain reader reads NA as 0. The SYM reader keeps the first j + 1
	// values of row j.
	const std::vector<Case> X = {
		{ "blank line ends", PLAIN, "1 2\n3 4\n\n5 6\n", { { 1, 2 }, { 3, 4 } }, 2 },
		{ "spaces-only line ends", SSE, "1\n \t \n2\n", { { 1 } }, 1 },
		{ "no final line end", PLAIN, "1 2\n3 4", { { 1, 2 }, { 3, 4 } }, 2 },
		{ "crlf, tabs, leading separators", SSE, "  1\t 2\r\n3  4\r\n", { { 1, 2 }, { 3, 4 } }, 2 },
		{ "carriage returns among the blanks ending a line", PLAIN, "1 2\r  \n3 4 \r\t\r\n5 6\r ",
			{ { 1, 2 }, { 3, 4 }, { 5, 6 } }, 2 },
		{ "NA in the SSE reader", SSE, "NA na NaN 1e3\n", { { -9, 0, NaN, 1000 } }, 4 },
		{ "NA only exact", SSE, "NA. NAN -NA\n", { { 0, NaN, 0 } }, 3 },
		{ "NA in the plain reader", PLAIN, "NA 2\n", { { 0, 2 } }, 2 },
		{ "lower triangle", SYM, "1 2 3\n4 5 6\n7 8 9\n", { { 1 }, { 4, 5 }, { 7, 8, 9 } }, 0 },
		{ "lower triangle, NA, short tail", SYM, "NA\n4 5 6\n7 8 9\n", { { -9 }, { 4, 5 }, { 7, 8, 9 } }, 0 },
	};
	testutil::TempDir D;
	for (size_t i = 0; i < X.size(); i++) {
		const Case& C = X[i];
		std::string path = D.file("m" + std::to_string(i) + ".txt");
		testutil::writeFile(path, C.text);
		// Starting at 99 makes a reader that never writes r or c fail the size checks.
		unsigned r = 99, c = 99;
		double** M = readWith(C.k, path, &r, &c);
		// ASSERT, because expectRows and release index r rows.
		ASSERT_EQ(r, C.expect.size()) << C.what;
		EXPECT_EQ(c, C.cols) << C.what;
		expectRows(M, C.expect, C.what);
		for (size_t j = 0; j < r; j++)
			EXPECT_EQ((uintptr_t)M[j] % 16, 0u);
		release(M, r);
	}
}

// A carriage return with text after it on its line is refused naming the
// file and the line. Fault prevented: the text after it ("9 9") was dropped
// silently, and a file with CR-only line ends was read as its first row.
TEST(MatrixRowsDeathTest, CrOnlyLineEndsRefused)
{
	// Each message is matched as a regex after "cr.txt] error : ", so the file name must come
	// first and line numbers count from 1.
	const struct {
		const char* text;
		const char* message;
	} X[] = {
		{ "1 2\n3 4\r9 9\n", "line \\[2\\] holds a carriage return with text after it before "
			"its line feed" },
		{ "1 2\n3 4\r  9 9 \r\n", "line \\[2\\] holds a carriage return with text after it" },
		{ "1 2\r3 4\r", "line \\[1\\] holds a carriage return that no line feed follows" },
	};
	testutil::TempDir D;
	const std::string path = D.file("cr.txt");
	for (const auto& C : X) {
		testutil::writeFile(path, C.text);
		unsigned r = 0, c = 0;
		EXPECT_EXIT(readWith(PLAIN, path, &r, &c), ExitedWithCode(1),
			std::string("cr.txt\\] error : ") + C.message);
	}
}

// Lines of any length, gzip input, and the out-parameters being optional.
TEST(MatrixRows, ReadersLongLinesAndGzip)
{
	testutil::TempDir D;
	// Element (i, j) holds i·N_col + j, so every position can be recomputed; the last is 2·60000 +
	// 59999 = 3·N_col - 1.
	const unsigned N_col = 60000;
	std::string text;
	for (unsigned i = 0; i < 3; i++) {
		for (unsigned j = 0; j < N_col; j++)
			text += std::to_string(i * N_col + j) + (j + 1 < N_col ? "\t" : "\n");
	}
	testutil::writeFile(D.file("long.txt"), text);
	testutil::writeGzip(D.file("long.gz"), text);
	// The same text is read plain and through gzip, with identical checks.
	for (const char* name : { "long.txt", "long.gz" }) {
		unsigned r = 0, c = 0;
		double** M = makeMatrixSSE(D.file(name).c_str(), &r, &c);
		ASSERT_EQ(r, 3u);
		ASSERT_EQ(c, N_col);
		for (unsigned i = 0; i < 3; i++)
			for (unsigned j = 0; j < N_col; j += 997)
				EXPECT_EQ(M[i][j], (double)(i * N_col + j));
		EXPECT_EQ(M[2][N_col - 1], 3.0 * N_col - 1);
		release(M, r);
	}
	// makeMatrix is called without out-parameters; M[1][0] is 1·N_col, and the row count 3 is
	// known for release.
	double** M = makeMatrix(D.file("long.gz").c_str());
	EXPECT_EQ(M[1][0], (double)N_col);
	release(M, 3);

	// A square matrix with lines longer than its rows.
	unsigned r = 0;
	// Rows hold 60000 values but the symmetric reader keeps the first j + 1 of row j, so S[2][2]
	// is 2·60000 + 2 = 120002.
	double** S = makeSymMatSSE(D.file("long.txt").c_str(), &r);
	ASSERT_EQ(r, 3u);
	EXPECT_EQ(S[2][2], 2.0 * N_col + 2);
	release(S, r);
}

TEST(MatrixRows, ReaderFixtureFile)
{
	std::string path = std::string(VESTRAL_TEST_DATA) + "/matrix/mixed_sep.mat";
	unsigned r = 0, c = 0;
	// The fixture's separators are mixed; the expected rows, including -9, must match its content.
	double** M = makeMatrixSSE(path.c_str(), &r, &c);
	ASSERT_EQ(r, 3u);
	ASSERT_EQ(c, 3u);
	expectRows(M, { { 1.5, 2, -9 }, { -4, 0.5, 6 }, { 7, 8, 9 } }, "fixture");
	release(M, r);
}

TEST(MatrixRows, ReaderErrors)
{
	testutil::TempDir D;
	std::string miss = D.file("none.txt");
	std::string empty = D.file("empty.txt");
	std::string bad = D.file("bad.txt");
	std::string shortSym = D.file("short.txt");
	testutil::writeFile(empty, "");
	testutil::writeFile(bad, "1 2\n3\n");
	// Two one-value rows are refused by the symmetric reader with the _getString message below.
	testutil::writeFile(shortSym, "1\n2\n");
	struct Case {
		Reader k;
		std::string path;
		std::string regex;
	};
	const std::vector<Case> X = {
		{ PLAIN, miss, "FAIL_OPEN_FILEWITHDESC.*Failed to open \\[source matrix\\] file \\[" + miss },
		{ SSE, miss, "Can't open matrix file \\[" + miss },
		{ SYM, miss, "Can't open matrix file" },
		{ PLAIN, empty, "NULL_FILEWITHDESC.*\\[source matrix\\] file \\[" + empty + "\\] have no contents" },
		{ SSE, empty, "Failed to read matrix content, maybe this file is empty\\?" },
		{ SYM, empty, "Failed to read matrix content" },
		{ PLAIN, bad, "HALTED in \\[makeMatrix\\].*Count does not match at 2 line\\[1 get, 2 Expected\\]" },
		{ SSE, bad, "HALTED in \\[makeMatrixSSE\\].*Count does not match at 2 line\\[1 get, 2 Expected\\]" },
		{ SYM, shortSym,
			"HALTED in \\[_getString\\].*Null pointer given to make string in function \\[\\]" },
	};
	for (auto& C : X) {
		unsigned r, c;
		EXPECT_EXIT(readWith(C.k, C.path, &r, &c), ExitedWithCode(1), C.regex);
	}
}

/* Comparisons */

TEST(MatrixRows, CompareWithFile)
{
	testutil::TempDir D;
	std::string path = D.file("ref.txt");
	testutil::writeFile(path, "1 2 3\n4 5 6\n");
	double** M = full({ { 1, 2.5, 3 }, { 4, 5, 4 } });
	::testing::internal::CaptureStdout();
	// Prints M minus the file element by element, each followed by a tab: (0, 1) is 2.5 - 2 = 0.5
	// and (1, 2) is 4 - 6 = -2. A title goes on its own line after a leading newline.
	compareMatrix(M, 2, 3, path.c_str(), "diff");
	EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\ndiff\n0\t0.5\t0\t\n0\t0\t-2\t\n");
	::testing::internal::CaptureStdout();
	compareMatrix(M, 2, 3, path.c_str());
	EXPECT_EQ(::testing::internal::GetCapturedStdout(), "0\t0.5\t0\t\n0\t0\t-2\t\n");
	// Row and column counts must both equal the file's, and either mismatch exits.
	EXPECT_EXIT(compareMatrix(M, 3, 3, path.c_str()), ExitedWithCode(1), "Unmatch row \\[mem 3, file 2\\]");
	EXPECT_EXIT(compareMatrix(M, 2, 2, path.c_str()), ExitedWithCode(1), "Unmatch column \\[mem 2, file 3\\]");
	release(M, 2);
}

TEST(MatrixRows, CompareTwoMatrices)
{
	testutil::TempDir D;
	double** A = full({ { 1, 2 }, { 3, 4 } });
	double** B = full({ { 1, 2.5 }, { 1, 4 } });
	std::string report = D.file("cmp.txt");
	testutil::writeFile(report, "old content that must go\n");
	::testing::internal::CaptureStdout();
	// Differences A - B are -0.5 at (0, 1) and 2 at (1, 0); their signed sum is 1.5 and its mean
	// over 4 elements is 0.375. The report lists only the nonzero differences with positions, and
	// replaces the old file content.
	EXPECT_EQ(compareMatrix(A, 2, 2, B, report.c_str()), 0);
	EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error sum : 1.5\nError mean : 0.375\n");
	EXPECT_EQ(testutil::readFile(report), "-0.5(0,1)\t\n2(1,0)\t\n");
	// An unopenable report path exits instead of returning.
	EXPECT_EXIT(compareMatrix(A, 2, 2, B, D.file("no/such/dir").c_str()), ExitedWithCode(1),
		"Failed to open \\[comparison report\\] file");
	release(A, 2);
	release(B, 2);
}

/* Eigendecomposition cache */

namespace {

// Rows of vectors are eigenvectors of the full symmetric R with the values.
void expectEigenPairs(const Rows& R, double** V, const double* w, unsigned n, double tol)
{
	// Row k of V must satisfy R·v = w[k]·v in every coordinate, within tol.
	for (size_t k = 0; k < n; k++)
		for (size_t i = 0; i < n; i++) {
			double s = 0;
			for (size_t j = 0; j < n; j++)
				s += R[i][j] * V[k][j];
			EXPECT_NEAR(s, w[k] * V[k][i], tol) << "pair " << k << " coordinate " << i;
		}
}

// Sets an option for the length of a scope and refreshes its member. On destruction makeev is
// first set back to "0" and refreshed, then the option is unassigned, so later tests do not see
// it.
struct OptionSet {
	OptionSet(const char* name, const char* value) : S_name(name)
	{
		OPTION()->assign(name, value, 1);
		OPTION()->refreshMember(name);
	}
	~OptionSet()
	{
		if (S_name == "makeev") {
			OPTION()->assign("makeev", "0", 1);
			OPTION()->refreshMember("makeev");
		}
		OPTION()->setUnassigned(S_name.c_str());
	}
	std::string S_name;
};

// Positive definite, well-separated eigenvalues.
Rows eigenCase(unsigned n, unsigned seed)
{
	Rows R = randSym(n, seed);
	for (size_t i = 0; i < n; i++)
		R[i][i] += 10.0 * (i + 1);
	return R;
}

} // namespace

TEST(MatrixRows, EigenCacheWrittenAndReused)
{
	const unsigned n = 4;
	testutil::TempDir D;
	// Outputs go under the prefix D/run, so the cache files are run.eigen.val and run.eigen.vect.
	testutil::OutPrefix P(D.file("run"));
	Rows R = eigenCase(n, 5);
	double** A = full(R);
	double** V = nullptr;
	double* w = nullptr;
	{
		// No cache: computed, sorted by decreasing value, nothing written.
		getEigenPhi(A, n, &V, &w);
		expectEigenPairs(R, V, w, n, 1e-9);
		for (size_t k = 1; k < n; k++)
			EXPECT_GE(w[k - 1], w[k]);
		EXPECT_EQ(testutil::readFile(D.file("run.eigen.val")), "");
		release(V, n);
		free(w);
	}
	{
		OptionSet X_make("makeev", "1");
		getEigenPhi(A, n, &V, &w);
		std::string val = testutil::readFile(D.file("run.eigen.val"));
		EXPECT_NE(val, "");
		EXPECT_NE(testutil::readFile(D.file("run.eigen.vect")), "");
		release(V, n);
		free(w);

		// A second call reads the files back instead of decomposing its own
		// matrix: the identity comes back with A's decomposition (to the
		// written precision).
		double** I = full({ { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } });
		::testing::internal::CaptureStderr();
		// I's own eigenvalues are all 1, so w[0] > 1.5 and A's pairs showing up prove the files
		// were read. The tolerance scales with w[0] because the files hold limited precision.
		getEigenPhi(I, n, &V, &w);
		EXPECT_NE(::testing::internal::GetCapturedStderr().find("Cached eigendecomposition ["
			+ D.file("run") + ".eigen.vec] and [" + D.file("run") + ".eigen.val] loaded"), std::string::npos);
		expectEigenPairs(R, V, w, n, 1e-3 * w[0]);
		EXPECT_GT(w[0], 1.5);
		release(V, n);
		free(w);
		release(I, n);
	}
	{
		// --ev names the cache; files of another size are not used.
		OptionSet X_ev("ev", D.file("run").c_str());
		Rows R3 = eigenCase(3, 9);
		double** A3 = full(R3);
		getEigenPhi(A3, 3, &V, &w);
		expectEigenPairs(R3, V, w, 3, 1e-9);
		release(V, 3);
		free(w);
		release(A3, 3);
	}
	release(A, n);
}

// With a family partition each block is decomposed on its own; the pairs are
// still eigenpairs of the whole block-diagonal matrix.
TEST(MatrixRows, EigenByFamilyBlocks)
{
	const unsigned n = 5;
	Rows R(n, std::vector<double>(n, 0.0));
	Rows B1 = eigenCase(2, 1), B2 = eigenCase(3, 2);
	// Positions 0 and 2 form family 0 and positions 1, 3 and 4 form family 1; R holds B1 and B2 at
	// those positions and zeros between families.
	std::vector<unsigned> fam = { 0, 1, 0, 1, 1 };
	std::vector<unsigned> pos1 = { 0, 2 }, pos2 = { 1, 3, 4 };
	for (size_t i = 0; i < 2; i++)
		for (size_t j = 0; j < 2; j++)
			R[pos1[i]][pos1[j]] = B1[i][j];
	for (size_t i = 0; i < 3; i++)
		for (size_t j = 0; j < 3; j++)
			R[pos2[i]][pos2[j]] = B2[i][j];
	double** A = full(R);
	double** V = nullptr;
	double* w = nullptr;
	getEigenPhi(A, n, &V, &w, fam.data());
	// The eigenvector coordinates come block after block: map them back.
	std::vector<unsigned> order = { 0, 2, 1, 3, 4 };
	double trace = 0, sum = 0;
	for (size_t k = 0; k < n; k++) {
		trace += R[k][k];
		sum += w[k];
		for (size_t i = 0; i < n; i++) {
			double s = 0;
			for (size_t j = 0; j < n; j++)
				s += R[order[i]][order[j]] * V[k][j];
			EXPECT_NEAR(s, w[k] * V[k][i], 1e-9);
		}
	}
	// Eigenvalues sum to the trace, which catches a pair missing or repeated across blocks.
	EXPECT_NEAR(sum, trace, 1e-9);
	release(A, n);
	release(V, n);
	free(w);
}
