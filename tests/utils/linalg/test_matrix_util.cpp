#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "utils/linalg/matrix_util.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

typedef std::vector<std::vector<double>> Rows;

const double NaN = std::nan("");

// A full rows x cols matrix from a table.
double** full(const Rows& R)
{
	double** M = _sseMatrix((unsigned)R.size(), R.empty() ? 0 : (unsigned)R[0].size());
	for (size_t i = 0; i < R.size(); i++)
		for (size_t j = 0; j < R[i].size(); j++)
			M[i][j] = R[i][j];
	return M;
}

// Rows of given lengths (row i of a lower triangle holds i + 1 values), read
// back from a result; a read past a row shows under AddressSanitizer.
Rows rows(double** M, size_t n, size_t cols, bool lower = false)
{
	Rows R(n);
	for (size_t i = 0; i < n; i++)
		R[i].assign(M[i], M[i] + (lower ? i + 1 : cols));
	return R;
}

// The full n x n matrix M(i, j) = 10 i + j, unsymmetric so that every test
// sees which element was read.
double** tens(unsigned n)
{
	double** M = _sseMatrix(n, n);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j < n; j++)
			M[i][j] = 10.0 * i + j;
	return M;
}

void release(double** M, size_t n)
{
	deallocMatrix(M, n, (void*)1);
}

} // namespace

// Strictly better elements replace the answer: ties keep the first position
// in row order, a NaN is never chosen, and a NaN at (0, 0) stays.
TEST(MatrixUtil, MinMaxTieRules)
{
	struct Case {
		Rows R;
		double R_min;
		unsigned r_min, c_min;
		double R_max;
		unsigned r_max, c_max;
	};
	const std::vector<Case> X = {
		{ { { 3, 1 }, { 1, 2 } }, 1, 0, 1, 3, 0, 0 },
		{ { { 2, 5 }, { 5, 2 } }, 2, 0, 0, 5, 0, 1 },
		{ { { NaN, 1 } }, NaN, 0, 0, NaN, 0, 0 },
		{ { { 1, NaN }, { 0, 4 } }, 0, 1, 0, 4, 1, 1 },
		{ { { 7 } }, 7, 0, 0, 7, 0, 0 },
	};
	for (size_t k = 0; k < X.size(); k++) {
		const Case& C = X[k];
		double** M = full(C.R);
		unsigned n = (unsigned)C.R.size(), m = (unsigned)C.R[0].size();
		unsigned r = 9, c = 9;
		double v = sseMmin(M, n, m, &r, &c);
		if (std::isnan(C.R_min)) EXPECT_TRUE(std::isnan(v)) << k;
		else EXPECT_EQ(v, C.R_min) << k;
		EXPECT_EQ(r, C.r_min) << k;
		EXPECT_EQ(c, C.c_min) << k;
		r = c = 9;
		v = sseMmax(M, n, m, &r, &c);
		if (std::isnan(C.R_max)) EXPECT_TRUE(std::isnan(v)) << k;
		else EXPECT_EQ(v, C.R_max) << k;
		EXPECT_EQ(r, C.r_max) << k;
		EXPECT_EQ(c, C.c_max) << k;
		// The positions are optional.
		EXPECT_EQ(std::isnan(sseMmin(M, n, m)), std::isnan(C.R_min)) << k;
		release(M, n);
	}
	double** M = full({ { 1 } });
	EXPECT_EXIT(sseMmin(M, 0, 1), ExitedWithCode(1), "no element");
	release(M, 1);
}

// One rand() per stored element, in the order (0,0), (1,0), (1,1), ...
TEST(MatrixUtil, SrandDrawsInStoredOrder)
{
	srand(11);
	int a = rand(), b = rand(), c = rand(), d = rand();
	srand(11);
	double** S = sseSrand(2);
	auto R_val = [](int r) { return (r % 100000) / 1000.0; };
	EXPECT_EQ(rows(S, 2, 0, true), (Rows{ { R_val(a) }, { R_val(b), R_val(c) } }));
	EXPECT_EQ(rand(), d);
	sseSinit(S, 2, 0.5);
	EXPECT_EQ(rows(S, 2, 0, true), (Rows{ { 0.5 }, { 0.5, 0.5 } }));
	release(S, 2);
}

TEST(MatrixUtil, DenseSubsets)
{
	double** M = tens(4);
	double** B = sseMsubset(M, 1, 2, 2, 2);
	EXPECT_EQ(rows(B, 2, 2), (Rows{ { 12, 13 }, { 22, 23 } }));
	release(B, 2);

	// Any order, repeats allowed; both triangles are read.
	double** V = sseMsubset(M, 4, std::vector<int>{ 3, 0, 3 });
	EXPECT_EQ(rows(V, 3, 3), (Rows{ { 33, 30, 33 }, { 3, 0, 3 }, { 33, 30, 33 } }));
	release(V, 3);
	const unsigned Na_idx[4] = { 2, 1, 0, 3 };
	double** A = sseMsubset(M, 4, Na_idx, (unsigned)-1);
	EXPECT_EQ(rows(A, 4, 4)[0], (std::vector<double>{ 22, 21, 20, 23 }));
	EXPECT_EQ(rows(A, 4, 4)[3], (std::vector<double>{ 32, 31, 30, 33 }));
	release(A, 4);
	release(M, 4);
}

// The symmetric subset reads the storage it is told: a full square, or a
// lower triangle whose element (a, b), b > a, is (b, a). Unsorted and
// repeated indices reach above the diagonal of the source.
TEST(MatrixUtil, SymmetricSubsetOfBothStorages)
{
	// The symmetric matrix S(i, j) = 10 max(i, j) + min(i, j), in both storages.
	const unsigned n = 4;
	double** F = _sseMatrix(n, n);
	double** L = _sseSymMat(n);
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j < n; j++) {
			double v = 10.0 * std::max(i, j) + std::min(i, j);
			F[i][j] = v;
			if (j <= i) L[i][j] = v;
		}
	const std::vector<int> Na_idx = { 2, 0, 3, 0 };
	const Rows Expect = { { 22, 20, 32, 20 }, { 20, 0, 30, 0 }, { 32, 30, 33, 30 }, { 20, 0, 30, 0 } };
	double** SF = sseSsubset(F, n, Na_idx);
	double** SL = sseSsubset(L, n, Na_idx, MATSTORE_LOWER);
	// Lower triangle as the symmetric result, upper part mirrored.
	EXPECT_EQ(rows(SF, 4, 4), Expect);
	EXPECT_EQ(rows(SL, 4, 4), Expect);
	release(SF, 4);
	release(SL, 4);

	// A block from the diagonal of a symmetric matrix.
	double** SB = sseSsubset(L, 1, 2);
	EXPECT_EQ(rows(SB, 2, 0, true), (Rows{ { 11 }, { 21, 22 } }));
	release(SB, 2);

	EXPECT_EXIT(sseSsubset(L, n, std::vector<int>{ 1, 4 }, MATSTORE_LOWER), ExitedWithCode(1),
		"Subset index \\[4\\] is outside the matrix of dimension \\[4\\]");
	EXPECT_EXIT(sseSsubset(L, n, std::vector<int>{ -1 }, MATSTORE_LOWER), ExitedWithCode(1), "Subset index \\[-1\\]");
	release(F, n);
	release(L, n);
}

TEST(MatrixUtil, SubremRemovesRowsAndColumns)
{
	double** M = tens(4);
	struct Case {
		unsigned from, to;
		Rows Expect;
	};
	const std::vector<Case> X = {
		{ 1, (unsigned)-1, { { 0, 2, 3 }, { 20, 22, 23 }, { 30, 32, 33 } } },
		{ 1, 2, { { 0, 3 }, { 30, 33 } } },
		{ 0, (unsigned)-1, { { 11, 12, 13 }, { 21, 22, 23 }, { 31, 32, 33 } } },
		{ 3, 3, { { 0, 1, 2 }, { 10, 11, 12 }, { 20, 21, 22 } } },
		{ 0, 3, {} },
	};
	for (const Case& C : X) {
		double** R = sseSubremMatrix(M, 4, C.from, C.to);
		EXPECT_EQ(rows(R, C.Expect.size(), C.Expect.size()), C.Expect) << C.from << "~" << C.to;
		release(R, C.Expect.size());
	}
	EXPECT_EXIT(sseSubremMatrix(M, 4, 4, (unsigned)-1), ExitedWithCode(1), "Removal range \\[4~4\\]");
	EXPECT_EXIT(sseSubremMatrix(M, 4, 2, 1), ExitedWithCode(1), "Removal range \\[2~1\\]");
	release(M, 4);
}

// Mask {1, 0, 1, 0}: selected 0 and 2, unselected 1 and 3.
TEST(MatrixUtil, SplitsByMask)
{
	double** M = tens(4);
	const char Ba_mask[4] = { 1, 0, 1, 0 };
	const Rows S11 = { { 0 }, { 20, 22 } }, S12 = { { 1, 3 }, { 21, 23 } };
	const Rows S21 = { { 10, 12 }, { 30, 32 } }, S22 = { { 11 }, { 31, 33 } };

	double **P12 = nullptr, **P22 = nullptr, **P21 = nullptr, **P11 = nullptr;
	double** R = sseSplitMatrix(M, 4, Ba_mask, 2, &P12, &P22);
	EXPECT_EQ(rows(R, 2, 0, true), S11);
	EXPECT_EQ(rows(P12, 2, 2), S12);
	EXPECT_EQ(rows(P22, 2, 0, true), S22);
	release(R, 2);
	release(P12, 2);
	release(P22, 2);

	R = sseSplitMatrixV2(M, 4, Ba_mask, 2, &P12);
	EXPECT_EQ(rows(R, 2, 0, true), S22);
	EXPECT_EQ(rows(P12, 2, 2), S12);
	release(R, 2);
	release(P12, 2);

	R = sseSplitMatrix2(M, 4, Ba_mask, 2, &P21, &P11);
	EXPECT_EQ(rows(R, 2, 0, true), S22);
	EXPECT_EQ(rows(P21, 2, 2), S21);
	EXPECT_EQ(rows(P11, 2, 0, true), S11);
	release(R, 2);
	release(P21, 2);
	release(P11, 2);

	// Parts not asked for are not made (a leak would show under the sanitizer).
	R = sseSplitMatrix(M, 4, Ba_mask, 2, nullptr, nullptr);
	EXPECT_EQ(rows(R, 2, 0, true), S11);
	release(R, 2);

	EXPECT_EXIT(sseSplitMatrix(M, 4, Ba_mask, 3, nullptr, nullptr), ExitedWithCode(1),
		"Mask selects \\[2\\] indices but \\[3\\] were expected");
	release(M, 4);
}

// Element (i, j) of the shuffle is M(p_i, p_j); with M = tens, p_i is the
// diagonal element divided by 11.
TEST(MatrixUtil, ShuffleWithFixedSeed)
{
	double** M = tens(5);
	srand(3);
	int r0 = rand();
	srand(3);
	double** P = sseShuffleMatrix(M, 5, 5, 1);
	std::vector<unsigned> p;
	for (size_t i = 0; i < 5; i++)
		p.push_back((unsigned)(P[i][i] / 11));
	EXPECT_EQ(std::set<unsigned>(p.begin(), p.end()).size(), 5u);
	EXPECT_EQ(p[0], (unsigned)(r0 % 5));
	for (size_t i = 0; i < 5; i++)
		for (size_t j = 0; j < 5; j++)
			EXPECT_EQ(P[i][j], 10.0 * p[i] + p[j]);
	release(P, 5);

	// With replacement: rand() % count for each pick, in order.
	srand(5);
	std::vector<unsigned> q;
	for (int i = 0; i < 3; i++) q.push_back((unsigned)(rand() % 5));
	srand(5);
	P = sseShuffleMatrix(M, 5, 3, 0);
	for (size_t i = 0; i < 3; i++)
		for (size_t j = 0; j < 3; j++)
			EXPECT_EQ(P[i][j], 10.0 * q[i] + q[j]);
	release(P, 3);

	EXPECT_EXIT(sseShuffleMatrix(M, 5, 6, 1), ExitedWithCode(1), "Cannot draw \\[6\\] indices from \\[5\\]");
	release(M, 5);
}

namespace {

// Doubles every element of a new copy.
double** twice(double** S, unsigned k)
{
	double** R = _sseSymMat(k);
	for (size_t i = 0; i < k; i++)
		for (size_t j = 0; j <= i; j++)
			R[i][j] = 2 * S[i][j];
	return R;
}

// Works in place and hands back its argument.
double** negateInPlace(double** S, unsigned k)
{
	for (size_t i = 0; i < k; i++)
		for (size_t j = 0; j <= i; j++)
			S[i][j] = -S[i][j];
	return S;
}

} // namespace

TEST(MatrixUtil, WalkGroupByGroup)
{
	// Symmetric S(i, j) = 10 i + j for j <= i.
	double** S = _sseSymMat(5);
	for (size_t i = 0; i < 5; i++)
		for (size_t j = 0; j <= i; j++)
			S[i][j] = 10.0 * i + j;
	const short Na_group[5] = { 4, 2, 4, -1, 2 };
	double** R = sseSwalk(S, 5, Na_group, twice);
	EXPECT_EQ(rows(R, 5, 0, true),
		(Rows{ { 0 }, { 0, 22 }, { 40, 0, 44 }, { 0, 0, 0, 0 }, { 0, 82, 0, 0, 88 } }));
	release(R, 5);
	R = sseSwalk(S, 5, Na_group, negateInPlace);
	EXPECT_EQ(rows(R, 5, 0, true)[4], (std::vector<double>{ 0, -41, 0, 0, -44 }));
	release(R, 5);
	// The labels are the caller's: untouched.
	EXPECT_EQ(Na_group[0], 4);
	release(S, 5);
}

TEST(MatrixUtil, ColumnMeansAndStandardDeviations)
{
	double** M = full({ { 1, 5 }, { 2, 5 }, { 3, 8 } });
	double *Ra_mean = nullptr, *Ra_sd = nullptr;
	sseMsdmeanC(M, 3, 2, &Ra_mean, &Ra_sd);
	EXPECT_EQ(Ra_mean[0], 2);
	EXPECT_EQ(Ra_mean[1], 6);
	EXPECT_EQ(Ra_sd[0], 1);
	EXPECT_DOUBLE_EQ(Ra_sd[1], std::sqrt(3.0));
	free(Ra_mean);
	free(Ra_sd);

	// One row: NaN deviations; no rows: NaN means and zero deviations.
	sseMsdmeanC(M, 1, 2, &Ra_mean, &Ra_sd);
	EXPECT_EQ(Ra_mean[1], 5);
	EXPECT_TRUE(std::isnan(Ra_sd[0]));
	free(Ra_mean);
	free(Ra_sd);
	sseMsdmeanC(M, 0, 2, &Ra_mean, &Ra_sd);
	EXPECT_TRUE(std::isnan(Ra_mean[0]));
	EXPECT_EQ(Ra_sd[1], 0);
	EXPECT_FALSE(std::signbit(Ra_sd[1]));
	free(Ra_mean);
	free(Ra_sd);
	release(M, 3);
}
