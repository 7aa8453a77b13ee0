/*
 * Tests the eigen, inverse and SVD routines on row-pointer matrices from _sseMatrix, checking them
 * against references built from nested vectors (Mat). Raw and Vec own the buffers the routines
 * return so that each test releases them, and toRaw and fromRaw move data between the two forms.
 * Inputs come from the deterministic hash val, so runs repeat. withSpectrum and gram build
 * symmetric matrices whose eigenvalues or rank are known in advance. Failure paths are checked
 * with death tests and by searching a temporary output directory for the files the routines write.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

#include "core/common.h"
#include "support/matref.h"
#include "support/testutil.h"
#include "utils/linalg/matrix_decomp.h"
#include "core/memmgr.h"
#include "utils/linalg/vector.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using testutil::OutPrefix;
using testutil::TempDir;

using matref::Mat;
using matref::fromRaw;
using matref::ident;
using matref::laplacian;
using matref::tr;

namespace {

// Used for the closed-form eigenvalues of the tridiagonal (2, -1) matrix, 2 - 2cos(k PI / (n +
// 1)).
const double PI = 3.14159265358979323846;

// Owns an aligned row-pointer matrix.
struct Raw {
	// The row count is kept because deallocMatrix needs it. Copying is deleted so a buffer is
	// released once, and the conversion operator lets a Raw be passed straight to the routines.
	double** M;
	size_t rows;
	Raw(double** m, size_t r) : M(m), rows(r) {}
	~Raw() { deallocMatrix(M, rows, (void*)1); }
	Raw(const Raw&) = delete;
	Raw& operator=(const Raw&) = delete;
	operator double**() const { return M; }
};

// Owns a vector from malloc.
struct Vec {
	// Frees with free, matching the comment that the vectors come from malloc; copying is deleted
	// for the same single-release reason as Raw.
	double* V;
	explicit Vec(double* v) : V(v) {}
	~Vec() { free(V); }
	Vec(const Vec&) = delete;
	Vec& operator=(const Vec&) = delete;
	double operator[](size_t i) const { return V[i]; }
};

double** toRaw(const Mat& A)
{
	// The column count is taken from the first row, so an empty Mat requests a 0 x 0 matrix.
	size_t r = A.size(), c = r ? A[0].size() : 0;
	double** M = _sseMatrix((unsigned)r, (unsigned)c);
	for (size_t i = 0; i < r; i++)
		for (size_t j = 0; j < c; j++)
			M[i][j] = A[i][j];
	return M;
}

double val(unsigned seed)
{
	uint32_t x = seed * 2654435761u + 12345u;
	x ^= x >> 15;
	x *= 2246822519u;
	x ^= x >> 13;
	// Maps the hash into [-1, 1): x % 20000 lies in 0..19999, dividing by 10000 gives 0..1.9999,
	// and subtracting 1 shifts that range.
	return (double)(x % 20000u) / 10000.0 - 1.0;
}

Mat dense(size_t r, size_t c, unsigned seed)
{
	Mat M(r, std::vector<double>(c));
	for (size_t i = 0; i < r; i++)
		for (size_t j = 0; j < c; j++)
			M[i][j] = val(seed * 100003u + (unsigned)(i * c + j));
	return M;
}

Mat mul(const Mat& A, const Mat& B)
{
	// The inner dimension is taken from B's rows, so A must have as many columns as B has rows.
	size_t r = A.size(), k = B.size(), c = k ? B[0].size() : 0;
	Mat R(r, std::vector<double>(c, 0.0));
	for (size_t i = 0; i < r; i++)
		for (size_t l = 0; l < k; l++)
			for (size_t j = 0; j < c; j++)
				R[i][j] += A[i][l] * B[l][j];
	return R;
}

double maxDiff(const Mat& A, const Mat& B)
{
	double R = 0.0;
	// Walks A's shape only, so B must be at least as large.
	for (size_t i = 0; i < A.size(); i++)
		for (size_t j = 0; j < A[i].size(); j++)
			R = std::max(R, std::fabs(A[i][j] - B[i][j]));
	return R;
}

// Q diag(lambda) Q with the symmetric orthogonal reflection Q = I - 2uu'/u'u:
// a full symmetric matrix of known spectrum.
Mat withSpectrum(const std::vector<double>& lambda, unsigned seed)
{
	size_t n = lambda.size();
	std::vector<double> u(n);
	double uu = 0.0;
	for (size_t i = 0; i < n; i++) {
		// Adding 1.5 to a value in [-1, 1) puts each u[i] in [0.5, 2.5), so u'u is positive and
		// the division below is defined.
		u[i] = val(seed + (unsigned)i) + 1.5;
		uu += u[i] * u[i];
	}
	Mat Q = ident(n);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j < n; j++)
			Q[i][j] -= 2.0 * u[i] * u[j] / uu;
	Mat D(n, std::vector<double>(n, 0.0));
	for (size_t i = 0; i < n; i++)
		D[i][i] = lambda[i];
	// Q is symmetric with Q Q = I, so Q D Q keeps the eigenvalues lambda and has the columns of Q
	// as its eigenvectors.
	return mul(mul(Q, D), Q);
}

// B B' for a random n x r B: positive semi-definite of rank min(n, r).
Mat gram(size_t n, size_t r, unsigned seed)
{
	Mat B = dense(n, r, seed);
	return mul(B, tr(B));
}

// Checks the eigenpairs of the symmetric A: A v = lambda v (relative to the
// largest eigenvalue), orthonormal vectors, descending values.
void expectEigenpairs(const Mat& A, const double* lambda, const Mat& Vrows, double tol)
{
	size_t n = A.size();
	// Errors are measured against the largest eigenvalue, but never against less than 1, so small
	// spectra use the absolute tolerance.
	double scale = std::max(1.0, std::fabs(lambda[0]));
	for (size_t k = 0; k < n; k++) {
		if (k) {
			EXPECT_GE(lambda[k - 1], lambda[k]) << k;
		}
		for (size_t i = 0; i < n; i++) {
			double Av = 0.0;
			for (size_t j = 0; j < n; j++)
				Av += A[i][j] * Vrows[k][j];
			EXPECT_NEAR(Av, lambda[k] * Vrows[k][i], tol * scale) << "pair " << k << " row " << i;
		}
	}
	// Eigenvectors are rows, so orthonormality means V V' = I.
	EXPECT_LT(maxDiff(mul(Vrows, tr(Vrows)), ident(n)), tol);
}

std::vector<std::string> listDir(const std::string& path)
{
	std::vector<std::string> S_names;
	DIR* D = opendir(path.c_str());
	if (!D) return S_names;
	while (dirent* E = readdir(D))
		S_names.push_back(E->d_name);
	closedir(D);
	return S_names;
}

bool hasFileEnding(const std::string& dir, const std::string& suffix)
{
	for (const std::string& S : listDir(dir))
		if (S.size() >= suffix.size() && S.compare(S.size() - suffix.size(), suffix.size(), suffix) == 0)
			return true;
	return false;
}

} // namespace

/* EIGENDECOMPOSITION */

TEST(Eigendecomposition, EigenpairsOfRandomMatricesInBothLayouts)
{
	for (size_t n : { 1u, 2u, 3u, 10u, 100u }) {
		SCOPED_TRACE(n);
		// full rank positive definite, so that no eigenvalue is clipped
		Mat A = gram(n, n + 2, (unsigned)n);
		Raw X(toRaw(A), n);
		double** Vr = nullptr;
		double** Vc = nullptr;
		// Preset to a non-zero value so that a 0 afterwards proves the routine wrote it.
		char fail = 9;
		Vec Lr(EIGENDECOMPOSITION(X, (int)n, &fail, &Vr, 0, 0));
		EXPECT_EQ(fail, 0);
		// The overload without a fail pointer, with layout 1, returns the eigenvectors in columns;
		// layout 0 above returns rows.
		Vec Lc(EIGENDECOMPOSITION(X, (int)n, &Vc, 1, 0));
		Raw XVr(Vr, n), XVc(Vc, n);
		expectEigenpairs(A, Lr.V, fromRaw(Vr, n, n), 1e-10);
		double trace = 0.0, sum = 0.0;
		for (size_t i = 0; i < n; i++) {
			trace += A[i][i];
			sum += Lr[i];
			EXPECT_EQ(Lr[i], Lc[i]);
		}
		// The eigenvalues must sum to the trace.
		EXPECT_NEAR(sum, trace, 1e-10 * trace);
		// the column layout is the transpose of the row layout
		EXPECT_EQ(fromRaw(Vc, n, n), tr(fromRaw(Vr, n, n)));
		// the input is not changed
		EXPECT_EQ(fromRaw(X, n, n), A);
	}
}

TEST(Eigendecomposition, LaplacianMatchesClosedForm)
{
	for (size_t n : { 2u, 3u, 10u, 100u }) {
		SCOPED_TRACE(n);
		Mat A = laplacian(n);
		Raw X(toRaw(A), n);
		double** V = nullptr;
		Vec L(EIGENDECOMPOSITION(X, (int)n, &V, 0, 0));
		Raw XV(V, n);
		// For n = 2, h = PI/3: k = 0 uses f = 2, giving 2 - 2cos(2PI/3) = 3, and k = 1 gives 2 -
		// 2cos(PI/3) = 1.
		double h = PI / (double)(n + 1);
		for (size_t k = 0; k < n; k++) {
			// descending: the k-th value belongs to frequency n - k
			size_t f = n - k;
			EXPECT_NEAR(L[k], 2.0 - 2.0 * std::cos((double)f * h), 1e-13);
			// eigenvector up to sign, taken at its largest element
			std::vector<double> ref(n);
			size_t big = 0;
			for (size_t j = 0; j < n; j++) {
				ref[j] = std::sqrt(2.0 / (double)(n + 1)) * std::sin((double)((j + 1) * f) * h);
				if (std::fabs(ref[j]) > std::fabs(ref[big])) big = j;
			}
			// Choosing the sign at the largest reference element avoids deciding it from an entry
			// near zero.
			double sign = V[k][big] * ref[big] > 0 ? 1.0 : -1.0;
			for (size_t j = 0; j < n; j++)
				EXPECT_NEAR(V[k][j], sign * ref[j], 1e-10) << k << "," << j;
		}
	}
}

TEST(Eigendecomposition, ReadsOnlyTheLowerTriangle)
{
	const size_t n = 10;
	Mat A = gram(n, 4, 7);  // rank 4: six zero eigenvalues after the clean-up
	Mat Garbled = A;
	for (size_t i = 0; i < n; i++)
		for (size_t j = i + 1; j < n; j++)
			Garbled[i][j] = 1e6 + (double)j;
	Raw XA(toRaw(A), n), XG(toRaw(Garbled), n);
	// lower-triangle storage: row i holds i + 1 values
	Raw XS(_sseSymMat((unsigned)n), n);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j <= i; j++)
			XS.M[i][j] = A[i][j];
	double **VA = nullptr, **VG = nullptr, **VS = nullptr;
	Vec LA(EIGENDECOMPOSITION(XA, (int)n, &VA, 0, 0));
	Vec LG(EIGENDECOMPOSITION(XG, (int)n, &VG, 0, 0));
	Vec LS(EIGENDECOMPOSITION(XS, (int)n, &VS, 0, 0));
	Raw RA(VA, n), RG(VG, n), RS(VS, n);
	for (size_t i = 0; i < n; i++) {
		EXPECT_EQ(LA[i], LG[i]);
		EXPECT_EQ(LA[i], LS[i]);
		// Exactly the first four values are non-zero. The six null eigenvalues come back as exact
		// zeros.
		EXPECT_EQ(LA[i] == 0.0, i >= 4) << i;
	}
	EXPECT_EQ(fromRaw(VA, n, n), fromRaw(VG, n, n));
	EXPECT_EQ(fromRaw(VA, n, n), fromRaw(VS, n, n));
}

TEST(Eigendecomposition, ClipsSmallAndNegativeValues)
{
	struct Case {
		const char* name;
		Mat A;
		char keepOrder;
		std::vector<double> values;
		Mat vectors;  // rows, exact (nothing rotates for these inputs)
	};
	// Negative values are clipped to 0. With keepOrder 0, the values are sorted in descending
	// order and the vectors are permuted with them; with keepOrder 1, the input order is kept. A
	// value of 1e-17 next to 1 is clipped as too small.
	const std::vector<Case> cases = {
		{ "diag(3,-2)", { { 3, 0 }, { 0, -2 } }, 0, { 3, 0 }, { { 1, 0 }, { 0, 1 } } },
		{ "diag(-2,3) sorted", { { -2, 0 }, { 0, 3 } }, 0, { 3, 0 }, { { 0, 1 }, { 1, 0 } } },
		{ "diag(-2,3) kept", { { -2, 0 }, { 0, 3 } }, 1, { 0, 3 }, { { 1, 0 }, { 0, 1 } } },
		{ "[5]", { { 5 } }, 0, { 5 }, { { 1 } } },
		{ "[-5]", { { -5 } }, 0, { 0 }, { { 1 } } },
		{ "[0]", { { 0 } }, 0, { 0 }, { { 1 } } },
		{ "zero 3x3 kept", Mat(3, std::vector<double>(3, 0.0)), 1, { 0, 0, 0 }, ident(3) },
		{ "tiny next to 1", { { 1, 0 }, { 0, 1e-17 } }, 0, { 1, 0 }, { { 1, 0 }, { 0, 1 } } },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		size_t n = c.A.size();
		Raw X(toRaw(c.A), n);
		double** V = nullptr;
		Vec L(EIGENDECOMPOSITION(X, (int)n, &V, 0, c.keepOrder));
		Raw XV(V, n);
		EXPECT_EQ(std::vector<double>(L.V, L.V + n), c.values);
		EXPECT_EQ(fromRaw(V, n, n), c.vectors);
	}
	// zero matrix, sorted: the vectors are still the unit vectors, in some order
	Raw Z(toRaw(Mat(4, std::vector<double>(4, 0.0))), 4);
	double** V = nullptr;
	Vec L(EIGENDECOMPOSITION(Z, 4, &V, 0, 0));
	Raw XV(V, 4);
	Mat P = fromRaw(V, 4, 4);
	EXPECT_EQ(mul(P, tr(P)), ident(4));
	for (size_t i = 0; i < 4; i++)
		EXPECT_EQ(L[i], 0.0);
}

TEST(Eigendecomposition, NaNInputTakesTheFailurePath)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	Mat A = laplacian(5);
	A[3][1] = A[1][3] = NAN;
	Raw X(toRaw(A), 5);
	char fail = 0;
	// A non-null marker that is never dereferenced. Finding it unchanged shows the failure path
	// leaves the output pointer alone.
	double** sentinel = reinterpret_cast<double**>(0x10);
	double** V = sentinel;
	EXPECT_EQ(EIGENDECOMPOSITION(X, 5, &fail, &V, 0, 0), nullptr);
	EXPECT_EQ(fail, 1);
	EXPECT_EQ(V, sentinel);
	fail = 0;
	// A null vector pointer is accepted together with a fail pointer.
	EXPECT_EQ(EIGENDECOMPOSITION(X, 5, &fail, nullptr, 0, 0), nullptr);
	EXPECT_EQ(fail, 1);

	// The fail-pointer form returns without writing a file. The form without a fail pointer halts
	// and writes the eigen.failed.mat file under the output prefix.
	EXPECT_FALSE(hasFileEnding(X_dir.path(), "eigen.failed.mat"));
	EXPECT_EXIT(EIGENDECOMPOSITION(X, 5, &V, 1, 0), ExitedWithCode(1),
		"Eigendecomposition failed of dimension \\[5\\] matrix");
	ASSERT_TRUE(hasFileEnding(X_dir.path(), "eigen.failed.mat"));
	std::string S_file;
	for (const std::string& S : listDir(X_dir.path()))
		if (S.find("eigen.failed.mat") != std::string::npos) S_file = X_dir.file(S);
	std::string S_text = testutil::readFile(S_file);
	// the whole square, NaN included
	EXPECT_EQ(std::count(S_text.begin(), S_text.end(), '\n'), 5);
	EXPECT_NE(S_text.find("nan"), std::string::npos) << S_text;
}

/* Square roots and eigen-based inverses */

TEST(EigenInverse, SquareRootsAndPseudoInverses)
{
	// full rank, and the same spectrum spread over 8 rows with 3 zero rows
	// and columns (so that the null space is exact)
	const std::vector<double> lambda = { 6, 3, 2, 1, 0.5 };
	Mat F = withSpectrum(lambda, 31);
	// F is embedded at rows and columns 0, 2, 3, 5 and 7 of an 8 x 8 matrix. Rows 1, 4 and 6 stay
	// zero, so there are three exact null eigenvalues and the rank is 5.
	const size_t at[5] = { 0, 2, 3, 5, 7 };
	Mat E(8, std::vector<double>(8, 0.0));
	for (size_t i = 0; i < 5; i++)
		for (size_t j = 0; j < 5; j++)
			E[at[i]][at[j]] = F[i][j];
	for (const Mat& A : { F, E }) {
		const size_t n = A.size(), r = 5;
		SCOPED_TRACE(n);
		Raw X(toRaw(A), n);
		Raw S(sqrtMatrix(X, (unsigned)n), n);
		Mat R = fromRaw(S, n, n);
		EXPECT_LT(maxDiff(R, tr(R)), 1e-12);
		EXPECT_LT(maxDiff(mul(R, R), A), 1e-11);
		// the tred2/tqli route: a root as well (it keeps the rounding noise of
		// the null eigenvalues, whose square roots are ~1e-8)
		Raw S2(eigenInvMatrix(X, (unsigned)n), n);
		Mat R2 = fromRaw(S2, n, n);
		EXPECT_LT(maxDiff(mul(R2, R2), A), 1e-12);
		EXPECT_LT(maxDiff(R2, R), 1e-7);

		double** P = nullptr;
		unsigned rank = 0;
		// Returns 1, and the rank counts the five non-zero eigenvalues for both F and E.
		EXPECT_EQ(EDinverse(X, (unsigned)n, &P, &rank), 1);
		Raw XP(P, n);
		EXPECT_EQ(rank, r);
		Mat G = fromRaw(P, n, n);
		// Moore-Penrose: A G A = A, G A G = G, A G and G A symmetric
		EXPECT_LT(maxDiff(mul(mul(A, G), A), A), 1e-9);
		EXPECT_LT(maxDiff(mul(mul(G, A), G), G), 1e-9);
		Mat AG = mul(A, G);
		EXPECT_LT(maxDiff(AG, tr(AG)), 1e-9);

		// from given eigenpairs: the lower triangle of the same inverse
		double** V = nullptr;
		Vec L(EIGENDECOMPOSITION(X, (int)n, &V, 1, 0));
		Raw XV(V, n);
		// Takes the eigenvectors in columns (layout 1) and fills only the lower triangle, leaving
		// zeros above the diagonal.
		Raw T(eigenInvSymMatrix(V, L.V, (unsigned)n), n);
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++)
				if (j > i)
					EXPECT_EQ(T.M[i][j], 0.0);
				else
					EXPECT_NEAR(T.M[i][j], G[i][j], 1e-9);
	}
}

/* The alternative routines */

TEST(EigenAlternatives, HouseholderAndQLVariants)
{
	const std::vector<double> lambda = { 7, -4, 2.5, 1, 0.25, -0.5, 3 };
	const size_t n = lambda.size();
	Mat A = withSpectrum(lambda, 11);
	std::vector<double> byMag = lambda;
	// Descending by absolute value: 7, -4, 3, 2.5, 1, -0.5, 0.25.
	std::sort(byMag.begin(), byMag.end(), [](double a, double b) { return std::fabs(a) > std::fabs(b); });

	// tred2 / tred2_dbl + tqli: eigenvectors in the columns of A
	for (auto red : { tred2, tred2_dbl }) {
		Raw Z(toRaw(A), n);
		Vec d(_sseEmptyVec((unsigned)n)), e(_sseEmptyVec((unsigned)n));
		red(Z, (int)n, d.V, e.V);
		// tqli returns 0 on success and accumulates the eigenvectors into the columns of Z, so the
		// transpose gives one vector per row. d[k] pairs with vector k in whatever order tqli
		// leaves them.
		EXPECT_EQ(tqli(d.V, e.V, (int)n, Z), 0);
		Mat V = tr(fromRaw(Z, n, n));
		EXPECT_LT(maxDiff(mul(V, tr(V)), ident(n)), 1e-12);
		for (size_t k = 0; k < n; k++)
			for (size_t i = 0; i < n; i++) {
				double Av = 0.0;
				for (size_t j = 0; j < n; j++)
					Av += A[i][j] * V[k][j];
				EXPECT_NEAR(Av, d[k] * V[k][i], 1e-12);
			}
	}
	// value-only reductions + tqli1 (sorted by magnitude)
	for (auto red : { sseTred2, tred2 }) {
		Raw Z(toRaw(A), n);
		Vec d(_sseEmptyVec((unsigned)n)), e(_sseEmptyVec((unsigned)n));
		red(Z, (int)n, d.V, e.V);
		// Without vectors, tqli1 leaves the values sorted by magnitude, as compared against byMag.
		EXPECT_EQ(tqli1((int)n, d.V, e.V), 0);
		for (size_t k = 0; k < n; k++)
			EXPECT_NEAR(d[k], byMag[k], 1e-12);
	}
	{
		Raw Z(toRaw(A), n);
		Vec d(_sseEmptyVec((unsigned)n)), e(_sseEmptyVec((unsigned)n));
		tred1((unsigned)n, Z, d.V, e.V);
		EXPECT_EQ(tqli1((int)n, d.V, e.V), 0);
		for (size_t k = 0; k < n; k++)
			EXPECT_NEAR(d[k], byMag[k], 1e-12);
	}
	{
		Raw Z(toRaw(A), n);
		char fail = 9;
		// Values only, sorted by magnitude, and fail is set to 0 on success.
		Vec d(eigen(Z, (unsigned)n, &fail));
		EXPECT_EQ(fail, 0);
		for (size_t k = 0; k < n; k++)
			EXPECT_NEAR(d[k], byMag[k], 1e-12);
	}
	// tqli2 on an aligned tridiagonal (2/-1), with vectors in the columns of Z
	{
		const size_t m = 9;
		Vec d(_sseEmptyVec((unsigned)m)), e(_sseEmptyVec((unsigned)m));
		for (size_t i = 0; i < m; i++) {
			d.V[i] = 2.0;
			// The last off-diagonal entry is 0 because e has only m - 1 meaningful couplings.
			e.V[i] = i + 1 < m ? -1.0 : 0.0;
		}
		// Starting from the identity, the accumulated columns are the eigenvectors of the
		// tridiagonal matrix itself. Note that tqli2 returns 1 on success here, unlike tqli.
		Raw Z(toRaw(ident(m)), m);
		EXPECT_EQ(tqli2(d.V, e.V, (int)m, Z, 1), 1);
		Mat T = laplacian(m);
		Mat V = tr(fromRaw(Z, m, m));
		std::vector<double> got(d.V, d.V + m), want;
		for (size_t k = 1; k <= m; k++)
			want.push_back(2.0 - 2.0 * std::cos((double)k * PI / (double)(m + 1)));
		// tqli2 does not sort, so the values are sorted before comparison.
		std::sort(got.begin(), got.end());
		for (size_t k = 0; k < m; k++)
			EXPECT_NEAR(got[k], want[k], 1e-13);
		for (size_t k = 0; k < m; k++)
			for (size_t i = 0; i < m; i++) {
				double Tv = 0.0;
				for (size_t j = 0; j < m; j++)
					Tv += T[i][j] * V[k][j];
				EXPECT_NEAR(Tv, d[k] * V[k][i], 1e-12);
			}
	}
}

TEST(EigenAlternatives, StagedAndSortedDecompositions)
{
	const std::vector<double> lambda = { 7, -4, 2.5, 1, 0.25, -0.5, 3 };
	const size_t n = lambda.size();
	Mat A = withSpectrum(lambda, 5);
	Raw X(toRaw(A), n);

	// eigenDecomp2: unsorted pairs in rows, negatives kept or clipped
	for (char clip : { 0, 1 }) {
		SCOPED_TRACE((int)clip);
		char fail = 9;
		double** V = nullptr;
		Vec d(eigenDecomp2(X, (unsigned)n, &fail, &V, 0, clip));
		Raw XV(V, n);
		EXPECT_EQ(fail, 0);
		std::vector<double> got(d.V, d.V + n), want = lambda;
		if (clip)
			for (double& w : want)
				w = std::max(w, 0.0);
		std::sort(got.begin(), got.end());
		std::sort(want.begin(), want.end());
		for (size_t k = 0; k < n; k++)
			EXPECT_NEAR(got[k], want[k], 1e-12);
		Mat Vr = fromRaw(V, n, n);
		EXPECT_LT(maxDiff(mul(Vr, tr(Vr)), ident(n)), 1e-12);
		for (size_t k = 0; k < n; k++) {
			if (d[k] == 0.0) continue;  // a clipped value has no pair any more
			for (size_t i = 0; i < n; i++) {
				double Av = 0.0;
				for (size_t j = 0; j < n; j++)
					Av += A[i][j] * Vr[k][j];
				EXPECT_NEAR(Av, d[k] * Vr[k][i], 1e-12);
			}
		}
	}
	{
		Mat B = A;
		B[2][4] = B[4][2] = NAN;
		Raw XB(toRaw(B), n);
		char fail = 0;
		double** V = nullptr;
		EXPECT_EQ(eigenDecomp2(XB, (unsigned)n, &fail, &V, 1, 0), nullptr);
		EXPECT_EQ(fail, 1);
		EXPECT_EQ(V, nullptr);
		// A zero dimension also yields nullptr.
		EXPECT_EQ(eigenDecomp2(XB, 0, &fail, &V, 1, 0), nullptr);
	}

	// eigenDecomp: sorted by magnitude; rows or columns
	std::vector<double> byMag = lambda;
	std::sort(byMag.begin(), byMag.end(), [](double a, double b) { return std::fabs(a) > std::fabs(b); });
	double **Vr = nullptr, **Vc = nullptr;
	char fail = 9;
	// Here layout 1 gives rows and 0 gives columns, the reverse of EIGENDECOMPOSITION.
	Vec dr(eigenDecomp(X, (unsigned)n, &fail, &Vr, 1, 0));
	EXPECT_EQ(fail, 0);
	Vec dc(eigenDecomp(X, (unsigned)n, &fail, &Vc, 0, 0));
	Raw XVr(Vr, n), XVc(Vc, n);
	for (size_t k = 0; k < n; k++) {
		EXPECT_NEAR(dr[k], byMag[k], 1e-12);
		for (size_t i = 0; i < n; i++) {
			double Av = 0.0;
			for (size_t j = 0; j < n; j++)
				Av += A[i][j] * Vr[k][j];
			EXPECT_NEAR(Av, dr[k] * Vr[k][i], 1e-12);
		}
	}
	EXPECT_EQ(fromRaw(Vc, n, n), tr(fromRaw(Vr, n, n)));
	EXPECT_EQ(fromRaw(X, n, n), A);
}

TEST(EigenAlternatives, IterativeMethods)
{
	const std::vector<double> lambda = { 10, 5, 2, 1, 0.5 };
	const size_t n = lambda.size();
	Mat A = withSpectrum(lambda, 23);

	{
		Raw X(toRaw(A), n);
		// Asks for the two leading values; the spectrum 10, 5 is well separated.
		Vec ev(EVpower(X, (unsigned)n, 2, 1e-13));
		EXPECT_NEAR(ev[0], 10.0, 1e-9);
		EXPECT_NEAR(ev[1], 5.0, 1e-9);
	}
	{
		Raw X(toRaw(A), n);
		double* ev = nullptr;
		// Returns 1 and diagonalises X in place, so its off-diagonal entries end near zero. ev is
		// allocated by the routine in no fixed order, so it is sorted in descending order before
		// comparison.
		EXPECT_EQ(jcbi(X, &ev, (int)n, 1e-14, 1000), 1);
		Vec d(ev);
		std::vector<double> got(ev, ev + n);
		std::sort(got.rbegin(), got.rend());
		for (size_t k = 0; k < n; k++)
			EXPECT_NEAR(got[k], lambda[k], 1e-12);
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++)
				if (i != j) {
					EXPECT_LT(std::fabs(X.M[i][j]), 1e-13);
				}
	}
	{
		// Lanczos over the whole space gives the spectrum; with tol 3.5 the
		// runs of close values are (5, 2, 1, 0.5): one value, 5, is taken
		Raw X(toRaw(A), n);
		unsigned found = 99;
		testing::internal::CaptureStdout();
		// The values found are also printed to standard output, which is captured and compared
		// below.
		Vec v(EVlanczos(X, (unsigned)n, (unsigned)n, &found, 0xFFFFFFFFu, 3.5));
		std::string S_out = testing::internal::GetCapturedStdout();
		ASSERT_EQ(found, 1u);
		EXPECT_NEAR(v[0], 5.0, 1e-9);
		EXPECT_EQ(S_out, "5 ");
		// With tolerance 1e-6 and a first argument of 3, no value is reported.
		Vec none(EVlanczos(X, (unsigned)n, (unsigned)n, &found, 3, 1e-6));
		EXPECT_EQ(found, 0u);
	}
}

TEST(EigenAlternatives, Tqli2HaltsWithItsFiles)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	// The NaN keeps the iteration from converging. tqli2 halts and dumps d and e into files ending
	// d.tqli2 and e.tqli2.
	double d[4] = { 2, NAN, 2, 2 }, e[4] = { -1, -1, -1, 0 };
	EXPECT_EXIT(tqli2(d, e, 4, nullptr, 0), ExitedWithCode(1), "Too many iterations in tqli\\(\\)");
	EXPECT_TRUE(hasFileEnding(X_dir.path(), "d.tqli2"));
	EXPECT_TRUE(hasFileEnding(X_dir.path(), "e.tqli2"));
}

/* Singular value decomposition */

TEST(Svd, FactorsReproduceTheInput)
{
	struct Case {
		const char* name;
		Mat A;
	};
	Mat deficient = mul(dense(15, 4, 2), dense(4, 15, 3));  // rank 4, not symmetric
	const std::vector<Case> cases = {
		{ "1x1", { { -2.5 } } },
		{ "diag(1,-3)", { { 1, 0 }, { 0, -3 } } },
		{ "random 10", dense(10, 10, 9) },
		{ "rank 4 of 15", deficient },
		{ "random 20", dense(20, 20, 4) },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		size_t n = c.A.size();
		for (int route = 0; route < 3; route++) {
			SCOPED_TRACE(route);
			// U starts as the input and is overwritten with the left factor, while V and w start
			// empty.
			Raw U(toRaw(c.A), n), V(_sseEmptyMatrix((unsigned)n, (unsigned)n), n);
			Vec w(_sseEmptyVec((unsigned)n));
			bool ok = route == 0 ? SingularValueDecomposition(U, (int)n, w.V, V)
				: route == 1   ? SVDcmp(U, w.V, V, (int)n)
							   : SVDcmp2(U, w.V, V, (int)n);  // no order limit
			ASSERT_TRUE(ok);
			Mat Um = fromRaw(U, n, n), Vm = fromRaw(V, n, n);
			Mat UW = Um;
			for (size_t i = 0; i < n; i++)
				for (size_t j = 0; j < n; j++) {
					UW[i][j] *= w[j];
					if (i == 0) {
						EXPECT_GE(w[j], 0.0);
					}
				}
			// The tolerance is 1e-10, written as 1e-12 * 100.
			EXPECT_LT(maxDiff(mul(UW, tr(Vm)), c.A), 1e-12 * 100);
			EXPECT_LT(maxDiff(mul(tr(Vm), Vm), ident(n)), 1e-12);
			// columns of U for non-zero singular values are orthonormal
			Mat UtU = mul(tr(Um), Um);
			// Columns of U belonging to singular values below 1e-10 of the largest are not checked
			// for orthonormality.
			double wmax = *std::max_element(w.V, w.V + n);
			for (size_t i = 0; i < n; i++)
				for (size_t j = 0; j < n; j++)
					if (w[i] > 1e-10 * wmax && w[j] > 1e-10 * wmax) {
						EXPECT_NEAR(UtU[i][j], i == j ? 1.0 : 0.0, 1e-12);
					}
			// Only diag(1, -3) has n = 2. Its singular values stay in input order, (1, 3), and the
			// sign of -3 goes into U or V.
			if (n == 2) {
				// not sorted
				EXPECT_DOUBLE_EQ(w[0], 1.0);
				EXPECT_DOUBLE_EQ(w[1], 3.0);
			}
		}
	}
	// With n = 0, SVDcmp2 and SingularValueDecomposition succeed on null pointers, while SVDcmp
	// halts.
	EXPECT_TRUE(SVDcmp2(nullptr, nullptr, nullptr, 0));
	EXPECT_TRUE(SingularValueDecomposition(nullptr, 0, nullptr, nullptr));
	EXPECT_EXIT(SVDcmp(nullptr, nullptr, nullptr, 0), ExitedWithCode(1),
		"Internal problem in SVD function \\(no observations left\\?\\)");
}

TEST(Svd, PseudoInverseOfRankDeficientMatrix)
{
	const size_t n = 14;
	Mat A = gram(n, 6, 8);
	Raw X(toRaw(A), n);
	double** P = nullptr;
	unsigned rank = 0;
	EXPECT_TRUE(SVDinverse(X, (unsigned)n, &P, &rank));
	Raw XP(P, n);
	// gram(14, 6) has rank 6, and SVDinverse reports exactly that.
	EXPECT_EQ(rank, 6u);
	Mat G = fromRaw(P, n, n);
	Mat AG = mul(A, G), GA = mul(G, A);
	EXPECT_LT(maxDiff(mul(AG, A), A), 1e-9);
	EXPECT_LT(maxDiff(mul(GA, G), G), 1e-9);
	EXPECT_LT(maxDiff(AG, tr(AG)), 1e-9);
	EXPECT_LT(maxDiff(GA, tr(GA)), 1e-9);
}

TEST(Svd, SingleColumnAndVectorPseudoInverse)
{
	struct Case {
		std::vector<double> x;
		double w;
		std::vector<double> out;
	};
	// x is overwritten with x / w, where w is the signed length. In these cases w has the sign
	// opposite to x[0]: (3, 4) gives w = -5 and x = (-0.6, -0.8). A zero vector gives w = 0 and x
	// = (1, 0, 0).
	const std::vector<Case> cases = {
		{ { 3, 4 }, -5, { -0.6, -0.8 } },
		{ { -3, 4 }, 5, { -0.6, 0.8 } },
		{ { 0, 0, 0 }, 0, { 1, 0, 0 } },
		{ { 2 }, -2, { -1 } },
	};
	for (const Case& c : cases) {
		std::vector<double> x = c.x;
		double w = 99;
		EXPECT_EQ(dsvd(x.data(), (int)x.size(), &w), 1);
		EXPECT_NEAR(w, c.w, 1e-6);
		for (size_t k = 0; k < x.size(); k++)
			EXPECT_NEAR(x[k], c.out[k], 1e-6) << k;
	}
	double w = 99;
	testing::internal::CaptureStderr();
	// With no rows, dsvd returns 0 and prints its message to standard error.
	EXPECT_EQ(dsvd(nullptr, 0, &w), 0);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "#rows must be > #cols \n");

	// the pseudo-inverse of the row (3, 4) is (3, 4)' / 25
	cVector v(0.0, 2);
	v.get()[0] = 3;
	v.get()[1] = 4;
	// Divides by 3^2 + 4^2 = 25, giving 0.12 and 0.16.
	v.pinv();
	EXPECT_NEAR(v.get()[0], 0.12, 1e-7);
	EXPECT_NEAR(v.get()[1], 0.16, 1e-7);
}
