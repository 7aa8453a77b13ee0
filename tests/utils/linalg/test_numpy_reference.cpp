// Comparisons with reference values computed once by NumPy and committed as
// text fixtures (tests/data/ref, made by make_ref.py there): the symmetric
// inverse with its log-determinant, the eigendecomposition and the singular
// value decomposition with the pseudo-inverse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/matref.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrix_decomp.h"
#include "core/memmgr.h"

using namespace TORVEL;

using matref::Mat;
using matref::fromRaw;
using matref::rawFull;
using matref::rawLower;

namespace {

typedef std::map<std::string, Mat> Blocks;

// The named blocks of a fixture: "name rows cols" then rows lines of values;
// '#' lines are comments.
Blocks readRef(const std::string& file)
{
	const std::string path = std::string(VESTRAL_TEST_DATA) + "/ref/" + file;
	std::ifstream in(path);
	EXPECT_TRUE(in.good()) << path;
	Blocks X_blocks;
	std::string line;
	while (std::getline(in, line)) {
		if (line.empty() || line[0] == '#') continue;
		std::istringstream head(line);
		std::string name;
		size_t r = 0, c = 0;
		head >> name >> r >> c;
		Mat M(r, std::vector<double>(c));
		for (size_t i = 0; i < r; i++)
			for (size_t j = 0; j < c; j++)
				in >> M[i][j];
		EXPECT_FALSE(in.fail()) << path << ": block " << name;
		X_blocks[name] = M;
		std::getline(in, line);  // rest of the last row
	}
	return X_blocks;
}

// Owns an aligned row-pointer matrix.
struct Raw {
	double** M;
	size_t rows;
	Raw(double** m, size_t r) : M(m), rows(r) {}
	~Raw() { deallocMatrix(M, rows, (void*)1); }
	Raw(const Raw&) = delete;
	Raw& operator=(const Raw&) = delete;
};

double maxAbs(const Mat& A)
{
	double R = 0.0;
	for (const auto& row : A)
		for (double x : row)
			R = std::max(R, std::fabs(x));
	return R;
}

// Largest row sum of magnitudes.
double normInf(const Mat& A)
{
	double R = 0.0;
	for (const auto& row : A) {
		double s = 0.0;
		for (double x : row)
			s += std::fabs(x);
		R = std::max(R, s);
	}
	return R;
}

// Element-wise |got - want| <= tol.
void expectClose(const Mat& got, const Mat& want, double tol, const std::string& what)
{
	ASSERT_EQ(got.size(), want.size()) << what;
	for (size_t i = 0; i < want.size(); i++) {
		ASSERT_EQ(got[i].size(), want[i].size()) << what;
		for (size_t j = 0; j < want[i].size(); j++)
			EXPECT_NEAR(got[i][j], want[i][j], tol) << what << " at (" << i << ", " << j << ")";
	}
}

// The r x c matrix in the top-left corner of an n x n zero square.
Mat padded(const Mat& A, size_t n)
{
	Mat P(n, std::vector<double>(n, 0.0));
	for (size_t i = 0; i < A.size(); i++)
		for (size_t j = 0; j < A[i].size(); j++)
			P[i][j] = A[i][j];
	return P;
}

} // namespace

TEST(NumpyReference, SymmetricInverseAndLogDeterminant)
{
	for (unsigned n : { 1u, 2u, 3u, 4u, 7u, 50u }) {
		SCOPED_TRACE("n = " + std::to_string(n));
		Blocks X = readRef("sym_inv_" + std::to_string(n) + ".txt");
		const Mat& A = X["A"];
		const Mat& Ainv = X["inv"];
		ASSERT_EQ(A.size(), n);
		ASSERT_EQ(X["slogdet"][0][0], 1.0);  // positive definite
		const double cond = normInf(A) * normInf(Ainv);
		cSymMatrix S(rawLower(A), n, 0);
		double R_logdet = NAN;
		char B_fail = 9;
		cSymMatrix* R = S.inv(&R_logdet, &B_fail, 1);
		ASSERT_EQ(R->row(), n);
		EXPECT_EQ(B_fail, 0);
		Mat G(n, std::vector<double>(n));
		for (unsigned i = 0; i < n; i++)
			for (unsigned j = 0; j <= i; j++)
				G[i][j] = G[j][i] = R->get()[i][j];
		delete R;
		expectClose(G, Ainv, 1e-13 * cond * maxAbs(Ainv), "inverse");
		const double logdet = X["slogdet"][0][1];
		EXPECT_NEAR(R_logdet, logdet, 1e-12 * n * std::max(1.0, std::fabs(logdet)));
	}
}

TEST(NumpyReference, EigendecompositionMatchesEigh)
{
	for (unsigned n : { 1u, 2u, 3u, 10u, 100u }) {
		SCOPED_TRACE("n = " + std::to_string(n));
		Blocks X = readRef("eigh_" + std::to_string(n) + ".txt");
		const Mat& A = X["A"];
		ASSERT_EQ(A.size(), n);
		// ascending in the fixture: reversed for the descending order
		std::vector<double> want(X["values"][0].rbegin(), X["values"][0].rend());
		Mat Vwant(X["vectors"].rbegin(), X["vectors"].rend());
		double scale = 0.0;
		for (double x : want)
			scale = std::max(scale, std::fabs(x));

		Raw XA(rawFull(A), n);
		double** V = nullptr;
		char fail = 9;
		double* L = EIGENDECOMPOSITION(XA.M, (int)n, &fail, &V, 0, 0);
		ASSERT_NE(L, nullptr);
		EXPECT_EQ(fail, 0);
		Raw XV(V, n);
		Mat Vgot = fromRaw(V, n, n);
		std::vector<double> got(L, L + n);
		free(L);

		for (size_t k = 0; k < n; k++) {
			// negative eigenvalues are reported as 0
			EXPECT_NEAR(got[k], std::max(want[k], 0.0), 1e-12 * scale) << "value " << k;
			if (want[k] <= 0.0) {
				EXPECT_EQ(got[k], 0.0) << "value " << k;
			}
			// eigenvector up to sign; its accuracy depends on the gap to the
			// nearest other eigenvalue
			double gap = scale;
			for (size_t l = 0; l < n; l++)
				if (l != k) gap = std::min(gap, std::fabs(want[l] - want[k]));
			size_t big = 0;
			for (size_t j = 0; j < n; j++)
				if (std::fabs(Vwant[k][j]) > std::fabs(Vwant[k][big])) big = j;
			const double sign = Vgot[k][big] * Vwant[k][big] < 0 ? -1.0 : 1.0;
			for (size_t j = 0; j < n; j++)
				EXPECT_NEAR(sign * Vgot[k][j], Vwant[k][j], 1e-12 * scale / gap)
					<< "vector " << k << " element " << j;
		}
	}
}

TEST(NumpyReference, SingularValuesAndPseudoInverse)
{
	// a rectangular input is decomposed as the top-left corner of a zero
	// square: the extra singular values are 0, the pseudo-inverse is the
	// reference's in the transposed corner and 0 elsewhere
	struct Case {
		const char* name;
		unsigned rank;
	};
	const std::vector<Case> cases = {
		{ "square_4", 4 },
		{ "square_12", 12 },
		{ "tall_9x5", 5 },
		{ "wide_4x7", 4 },
		{ "rank3_8", 3 },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Blocks X = readRef(std::string("svd_") + c.name + ".txt");
		const Mat& A = X["A"];
		ASSERT_FALSE(A.empty());
		const size_t rows = A.size(), cols = A[0].size(), n = std::max(rows, cols);
		std::vector<double> sv = X["sv"][0];
		sv.resize(n, 0.0);
		const double smax = sv[0];
		const Mat P = padded(A, n);
		const Mat Pinv = padded(X["pinv"], n);

		Raw U(rawFull(P), n), V(rawFull(Mat(n, std::vector<double>(n, 0.0))), n);
		std::vector<double> w(n, -1.0);
		ASSERT_TRUE(SingularValueDecomposition(U.M, (int)n, w.data(), V.M));
		std::sort(w.begin(), w.end(), std::greater<double>());
		for (size_t k = 0; k < n; k++)
			EXPECT_NEAR(w[k], sv[k], 1e-13 * n * smax) << "singular value " << k;

		Raw XA(rawFull(P), n);
		double** G = nullptr;
		unsigned rank = 0;
		EXPECT_TRUE(SVDinverse(XA.M, (unsigned)n, &G, &rank));
		Raw XG(G, n);
		EXPECT_EQ(rank, c.rank);
		// SVDinverse gives U diag(1/w) V', the transpose of the pseudo-inverse
		// V diag(1/w) U' (the same for a symmetric input)
		const double cond = smax / sv[c.rank - 1];
		expectClose(matref::tr(fromRaw(G, n, n)), Pinv, 1e-13 * n * cond * maxAbs(Pinv), "pseudo-inverse");
	}
}
