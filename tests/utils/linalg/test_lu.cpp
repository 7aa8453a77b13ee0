#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/matref.h"
#include "utils/linalg/lu.h"
#include "utils/linalg/matrix_inv.h"
#include "core/memmgr.h"

using namespace TORVEL;

using matref::Mat;
using matref::dense;
using matref::expectNear;
using matref::fromRaw;
using matref::ident;
using matref::mul;
using matref::rawFull;
using matref::tr;

namespace {

const double SENT = -777.0;  // marks an entry nobody may write

// Owned aligned raw rows, released at scope end.
struct Raw {
	double** m;
	unsigned rows;
	Raw(double** m_, unsigned rows_) : m(m_), rows(rows_) {}
	Raw(const Raw&) = delete;
	~Raw() { deallocMatrix(m, rows, (void*)1); }
	operator double**() const { return m; }
};

// Owned rows made with array new (GJ_invMatrix, subsetMatrix).
struct Plain {
	double** m;
	unsigned rows;
	Plain(double** m_, unsigned rows_) : m(m_), rows(rows_) {}
	Plain(const Plain&) = delete;
	~Plain() { deallocMatrix(m, rows, nullptr); }
};

// Non-symmetric, diagonally dominant: no pivot comes near zero.
Mat wellPosed(unsigned n, unsigned seed)
{
	Mat M = dense(n, n, seed);
	for (unsigned i = 0; i < n; i++)
		M[i][i] += 10.0 * n + 10.0;
	return M;
}

// Plain-loop substitutions in long double against a packed factor.
std::vector<double> naiveLower(const Mat& F, const std::vector<double>& b)
{
	size_t n = b.size();
	std::vector<double> x(n);
	for (size_t i = 0; i < n; i++) {
		long double s = b[i];
		for (size_t j = 0; j < i; j++)
			s -= (long double)F[i][j] * x[j];
		x[i] = (double)s;
	}
	return x;
}

std::vector<double> naiveUpper(const Mat& F, const std::vector<double>& b)
{
	size_t n = b.size();
	std::vector<double> x(n);
	for (size_t i = n; i-- > 0;) {
		long double s = b[i];
		for (size_t j = i + 1; j < n; j++)
			s -= (long double)F[i][j] * x[j];
		x[i] = (double)(s / F[i][i]);
	}
	return x;
}

std::vector<double> unit(unsigned n, unsigned k)
{
	std::vector<double> e(n, 0.0);
	e[k] = 1.0;
	return e;
}

// Aligned vector of n values (plus one sentinel past the end) starting as v.
struct Vec {
	double* p;
	unsigned n;
	Vec(unsigned n_, double fill = SENT) : p(_sseVector(n_ + 1)), n(n_)
	{
		for (unsigned i = 0; i <= n; i++)
			p[i] = fill;
	}
	Vec(const std::vector<double>& v) : Vec((unsigned)v.size())
	{
		for (unsigned i = 0; i < n; i++)
			p[i] = v[i];
	}
	Vec(const Vec&) = delete;
	~Vec() { free(p); }
	std::vector<double> val() const { return std::vector<double>(p, p + n); }
	bool tailIntact() const { return p[n] == SENT; }
};

void expectVecNear(const std::vector<double>& got, const std::vector<double>& want, const std::string& what)
{
	ASSERT_EQ(got.size(), want.size()) << what;
	for (size_t i = 0; i < got.size(); i++)
		EXPECT_NEAR(got[i], want[i], 1e-12 * (1.0 + std::fabs(want[i]))) << what << " [" << i << "]";
}

} // namespace

// Every solver against plain-loop substitution, and both factorisations
// against A itself, for odd and even sizes around the two-lane stretches.
TEST(DenseLU, SolversAndFactorsMatchNaiveReference)
{
	for (unsigned n : { 1u, 2u, 3u, 7u }) {
		const std::string S_n = "n = " + std::to_string(n);
		Mat M = wellPosed(n, 11 + n);

		Raw A(rawFull(M), n);
		ASSERT_EQ(LUdecomp(A, (int)n), A.m) << S_n;
		Mat F = fromRaw(A, n, n);
		Mat L = ident(n), U(n, std::vector<double>(n, 0.0));
		for (unsigned i = 0; i < n; i++)
			for (unsigned j = 0; j < n; j++)
				(j < i ? L[i][j] : U[i][j]) = F[i][j];
		expectNear(mul(L, U), M, 1e-12, "LUdecomp L U, " + S_n);
		Raw G(rawFull(M), n);
		LU(G, n);
		expectNear(fromRaw(G, n, n), F, 1e-12, "LU against LUdecomp, " + S_n);

		std::vector<double> b(n);
		for (unsigned i = 0; i < n; i++)
			b[i] = matref::val(900 + 13 * n + i);
		for (unsigned k = 0; k < n; k++) {
			const std::string S_k = S_n + ", k = " + std::to_string(k);
			std::vector<double> Ra_fwd = naiveLower(F, unit(n, k));
			Vec y(n), y2(n);
			LTsolve(A, y.p, n, k);
			Unit_Lower_Triangular_Solve2(A, k, y2.p, n);
			expectVecNear(y.val(), Ra_fwd, "LTsolve, " + S_k);
			EXPECT_EQ(y2.val(), y.val()) << S_k;
			EXPECT_TRUE(y.tailIntact() && y2.tailIntact()) << S_k;

			// UTsolve solves in place and copies out; symLUsolve chains both.
			std::vector<double> Ra_col = naiveUpper(F, Ra_fwd);
			Vec x(n);
			EXPECT_EQ(UTsolve(A, y.p, n, x.p), 0) << S_k;
			expectVecNear(x.val(), Ra_col, "UTsolve, " + S_k);
			EXPECT_EQ(y.val(), x.val()) << S_k;
			Vec z(n);
			EXPECT_EQ(symLUsolve(A, k, z.p, (int)n), 0) << S_k;
			EXPECT_EQ(z.val(), x.val()) << S_k;
			EXPECT_TRUE(x.tailIntact() && z.tailIntact()) << S_k;
			Mat X(n, std::vector<double>(1));
			for (unsigned i = 0; i < n; i++)
				X[i][0] = z.p[i];
			expectNear(mul(M, X), tr(Mat{ unit(n, k) }), 1e-12, "column of the inverse, " + S_k);
		}

		// General right-hand sides; b is never written.
		Vec vb(b), x(n), x2(n), xu(n);
		Unit_Lower_Triangular_Solve(A, vb.p, x.p, n);
		expectVecNear(x.val(), naiveLower(F, b), "Unit_Lower_Triangular_Solve, " + S_n);
		EXPECT_EQ(Upper_Triangular_Solve(A, 12345u, vb.p, xu.p, n, x2.p), 0) << S_n;
		expectVecNear(xu.val(), naiveUpper(F, b), "Upper_Triangular_Solve, " + S_n);
		EXPECT_EQ(x2.val(), xu.val()) << S_n;
		EXPECT_EQ(vb.val(), b) << S_n;
		EXPECT_TRUE(vb.tailIntact() && x.tailIntact() && xu.tailIntact() && x2.tailIntact()) << S_n;
	}
}

// A zero on U's diagonal stops the backward solvers with -1 after writing
// the rows below it only; the rows written are the right ones.
TEST(DenseLU, ZeroPivotStopsBackwardSolve)
{
	struct {
		unsigned n, zeroRow;
	} Xa_cases[] = { { 1, 0 }, { 2, 0 }, { 3, 1 }, { 7, 6 }, { 7, 3 }, { 7, 0 } };
	for (auto& X_c : Xa_cases) {
		const std::string S_c = "n = " + std::to_string(X_c.n) + ", zero at " + std::to_string(X_c.zeroRow);
		unsigned n = X_c.n;
		Mat F = wellPosed(n, 40 + n);
		F[X_c.zeroRow][X_c.zeroRow] = 0.0;
		Raw A(rawFull(F), n);
		std::vector<double> b(n);
		for (unsigned i = 0; i < n; i++)
			b[i] = matref::val(70 + i);
		// Rows below the zero do not depend on it: solve that block alone.
		std::vector<double> Ra_want(n, SENT);
		{
			unsigned N_lo = X_c.zeroRow + 1;
			Mat Fs(n - N_lo, std::vector<double>(n - N_lo));
			std::vector<double> bs(n - N_lo);
			for (unsigned i = N_lo; i < n; i++) {
				bs[i - N_lo] = b[i];
				for (unsigned j = N_lo; j < n; j++)
					Fs[i - N_lo][j - N_lo] = F[i][j];
			}
			std::vector<double> xs = naiveUpper(Fs, bs);
			for (unsigned i = N_lo; i < n; i++)
				Ra_want[i] = xs[i - N_lo];
		}

		Vec y(b), x(n);
		EXPECT_EQ(UTsolve(A, y.p, n, x.p), -1) << S_c;
		expectVecNear(x.val(), Ra_want, "UTsolve, " + S_c);
		Vec vb(b), xu(n), x2(n);
		EXPECT_EQ(Upper_Triangular_Solve(A, 0u, vb.p, xu.p, n, x2.p), -1) << S_c;
		expectVecNear(xu.val(), Ra_want, "Upper_Triangular_Solve, " + S_c);
		EXPECT_EQ(x2.val(), xu.val()) << S_c;
		// symLUsolve with e_0 (every forward value may be non-zero).
		Vec z(n);
		EXPECT_EQ(symLUsolve(A, 0, z.p, (int)n), -1) << S_c;
		for (unsigned i = 0; i <= X_c.zeroRow; i++)
			EXPECT_EQ(z.p[i], SENT) << S_c << " [" << i << "]";
		for (unsigned i = X_c.zeroRow + 1; i < n; i++)
			EXPECT_NE(z.p[i], SENT) << S_c << " [" << i << "]";
		EXPECT_TRUE(x.tailIntact() && xu.tailIntact() && x2.tailIntact() && z.tailIntact()) << S_c;
	}

	// Size 0 solves nothing and touches nothing: prevents the backward
	// solvers from reading U[-1][-1] and writing x[-1].
	Vec y(2), x(2), x2(2);
	EXPECT_EQ(UTsolve(nullptr, y.p, 0, x.p), 0);
	EXPECT_EQ(Upper_Triangular_Solve(nullptr, 0u, y.p, x.p, 0, x2.p), 0);
	EXPECT_EQ(symLUsolve(nullptr, 0, x.p, 0), 0);
	LTsolve(nullptr, y.p, 0, 0);
	Unit_Lower_Triangular_Solve(nullptr, x2.p, x.p, 0);
	for (const Vec* v : { &y, &x, &x2 })
		EXPECT_EQ(v->val(), std::vector<double>(2, SENT));
}

TEST(DenseLU, DecompZeroPivotReturnsNull)
{
	// A zero first pivot: null, A untouched.
	Mat Z = { { 0, 1, 2 }, { 3, 4, 5 }, { 6, 7, 9 } };
	Raw A(rawFull(Z), 3);
	EXPECT_EQ(LUdecomp(A, 3), nullptr);
	EXPECT_EQ(fromRaw(A, 3, 3), Z);
	// A zero second pivot (4 - 2 x 2): null.
	Raw B(rawFull({ { 1, 2, 3 }, { 2, 4, 5 }, { 1, 1, 1 } }), 3);
	EXPECT_EQ(LUdecomp(B, 3), nullptr);
	// n = 1 with a non-zero entry: A as it was.
	Raw C(rawFull({ { -2.5 } }), 1);
	EXPECT_EQ(LUdecomp(C, 1), C.m);
	EXPECT_EQ(C.m[0][0], -2.5);
	// Prevents reading A[0][0] of an empty matrix (out of bounds) before the
	// size is looked at: n = 0 returns A and reads nothing (ASan checks).
	std::unique_ptr<double*[]> Xp_empty(new double*[0]);
	EXPECT_EQ(LUdecomp(Xp_empty.get(), 0), Xp_empty.get());
}

TEST(DenseLU, GaussJordanInverse)
{
	// Prevents the infinite and NaN rows of dividing every row by its own
	// entry of the pivot column: zeros below a pivot (the identity, an upper
	// triangle) and a zero leading entry that a row exchange resolves are
	// ordinary inputs, and an exactly singular matrix gives null, not a
	// matrix of infinities.
	Mat Ra_up3 = { { 2, -1, 4 }, { 0, 0.5, 3 }, { 0, 0, -4 } };
	Mat Ra_up7 = dense(7, 7, 5);
	for (unsigned i = 0; i < 7; i++)
		for (unsigned j = 0; j < i; j++)
			Ra_up7[i][j] = 0.0;
	Mat Ra_swap = { { 0, 2, 1 }, { 1, 0, 0 }, { 3, 1, 0 } };
	const Mat* Xa_cases[] = { &Ra_up3, &Ra_up7, &Ra_swap };
	for (const Mat* M : Xa_cases) {
		unsigned n = (unsigned)M->size();
		Raw A(rawFull(*M), n);
		Plain R(GJ_invMatrix(A, n), n);
		ASSERT_NE(R.m, nullptr) << "n = " << n;
		expectNear(mul(*M, fromRaw(R.m, n, n)), ident(n), 1e-12, "GJ_invMatrix, n = " + std::to_string(n));
		EXPECT_EQ(fromRaw(A, n, n), *M);
	}
	for (unsigned n : { 1u, 4u }) {
		Raw Ri(rawFull(ident(n)), n);
		Plain R(GJ_invMatrix(Ri, n), n);
		ASSERT_NE(R.m, nullptr);
		EXPECT_EQ(fromRaw(R.m, n, n), ident(n)) << "identity, n = " << n;
	}
	// A general matrix against the inversion routine getInvMethod names.
	Mat W = wellPosed(5, 3);
	Raw Aw(rawFull(W), 5);
	Plain Rg(GJ_invMatrix(Aw, 5), 5);
	Raw Rs(getInvMethod()(Aw, 5), 5);
	expectNear(fromRaw(Rg.m, 5, 5), fromRaw(Rs, 5, 5), 1e-12, "GJ_invMatrix against getInvMethod");

	// Exactly singular: null. Empty: an empty row array.
	for (const Mat& S : { Mat{ { 0 } }, Mat{ { 1, 2 }, { 2, 4 } }, Mat{ { 1, 0, 2 }, { 3, 0, 1 }, { 5, 0, 7 } } }) {
		unsigned n = (unsigned)S.size();
		Raw A(rawFull(S), n);
		EXPECT_EQ(GJ_invMatrix(A, n), nullptr) << "singular, n = " << n;
	}
	double** Ra_empty = GJ_invMatrix(nullptr, 0);
	EXPECT_NE(Ra_empty, nullptr);
	delete[] Ra_empty;
}

TEST(DenseLU, SubsetCopiesTheBlock)
{
	Mat M = dense(4, 5, 8);
	Raw A(rawFull(M), 4);
	Plain S(subsetMatrix(A, 1, 2, 2, 3), 2);
	Mat Want = { { M[1][2], M[1][3], M[1][4] }, { M[2][2], M[2][3], M[2][4] } };
	EXPECT_EQ(fromRaw(S.m, 2, 3), Want);
}

// Traces of triple products against R (tests/data/ref/make_lu_ref.R):
// square and not, odd and even widths of B, both layouts of E.
TEST(DenseLU, DiagSum3MatchesR)
{
	struct {
		unsigned rA, cA, cB, cE;
		double want;
	} Xa_cases[] = {
		{ 1, 1, 1, 1, 0.046647230320699701 },
		{ 3, 2, 4, 5, -1.0932944606413992 },
		{ 4, 3, 5, 2, -1.5189504373177842 },
		{ 5, 4, 7, 6, -1.1603498542274051 },
		{ 2, 3, 6, 3, -2.6559766763848396 },
		{ 6, 6, 6, 6, -0.46647230320699673 },
		{ 3, 2, 1, 4, -0.034985422740524776 },
		{ 7, 5, 3, 7, 0.96501457725947526 },
	};
	auto v = [](unsigned s, unsigned r, unsigned c) {
		Mat M(r, std::vector<double>(c));
		for (unsigned i = 0; i < r; i++)
			for (unsigned j = 0; j < c; j++)
				M[i][j] = (double)((int)((7 * i + 3 * j + 5 * s) % 13) - 6) / 7.0;
		return M;
	};
	for (auto& X_c : Xa_cases) {
		const std::string S_c = std::to_string(X_c.rA) + "x" + std::to_string(X_c.cA) + " " +
			std::to_string(X_c.cA) + "x" + std::to_string(X_c.cB) + " " + std::to_string(X_c.cB) + "x" +
			std::to_string(X_c.cE);
		Mat Ma = v(1, X_c.rA, X_c.cA), Mb = v(2, X_c.cA, X_c.cB), Me = v(3, X_c.cB, X_c.cE);
		Raw A(rawFull(Ma), X_c.rA), B(rawFull(Mb), X_c.cA), E(rawFull(Me), X_c.cB), Et(rawFull(tr(Me)), X_c.cE);
		double R_tol = 1e-13 * (1.0 + std::fabs(X_c.want));
		EXPECT_NEAR(diagSum3matrix(A, X_c.rA, X_c.cA, B, X_c.cA, X_c.cB, E, X_c.cB, X_c.cE), X_c.want, R_tol)
			<< S_c;
		EXPECT_NEAR(diagSum3matrixSSE(A, X_c.rA, X_c.cA, B, X_c.cA, X_c.cB, E, X_c.cB, X_c.cE, 0), X_c.want,
			R_tol)
			<< S_c;
		EXPECT_NEAR(diagSum3matrixSSE(A, X_c.rA, X_c.cA, B, X_c.cA, X_c.cB, Et, X_c.cB, X_c.cE, 1), X_c.want,
			R_tol)
			<< S_c << " transposed";
	}
}
