// Matrix kernels on raw row-pointer storage: results against plain double
// loops on odd and even shapes, the fixed summation orders to the last bit,
// the scale and offset conventions, the optional row summaries of the
// products and every dimension halt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/common.h"
#include "utils/linalg/matrix_kernels.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace {

// The plain reference form: nested rows with no alignment, used only by the slow reference loops.
typedef std::vector<std::vector<double> > Full;

// Deterministic values with non-dyadic fractions, so that sums round.
double fixtureValue(unsigned seed, size_t i, size_t j)
{
	// Mixes seed, row and column into 32 bits with unsigned wrap-around. h % 2001 - 1000 lies in
	// -1000..1000, and dividing by 97 gives values up to about 10.31 in size. For example, h %
	// 2001 = 1097 gives 97 / 97 = 1.0, one of the few whole results.
	uint32_t h = seed * 2654435761u ^ (uint32_t)(i * 40503u + j * 2246822519u + 7u);
	h ^= h >> 15;
	h *= 2246822519u;
	h ^= h >> 13;
	return ((int)(h % 2001) - 1000) / 97.0;
}

struct Mat {
	unsigned r, c;
	double** m;
	// Owns a rows x cols matrix from _sseMatrix and frees it with deallocMatrix. Copying is
	// deleted, so the buffer is freed once.
	Mat(unsigned rows, unsigned cols, unsigned seed = 1) : r(rows), c(cols), m(_sseMatrix(rows, cols))
	{
		for (size_t i = 0; i < r; i++)
			for (size_t j = 0; j < c; j++)
				m[i][j] = fixtureValue(seed, i, j);
	}
	Mat(unsigned rows, unsigned cols, std::initializer_list<double> v) : r(rows), c(cols), m(_sseMatrix(rows, cols))
	{
		size_t k = 0;
		for (double x : v) {
			// k / c and k % c turn the flat list index into row and column: with c = 3, k = 4 is
			// (1, 1). The list must hold rows * cols values.
			m[k / c][k % c] = x;
			k++;
		}
	}
	~Mat() { deallocMatrix(m, r, (void*)1); }
	Mat(const Mat&) = delete;
	Mat& operator=(const Mat&) = delete;
	double operator()(size_t i, size_t j) const { return m[i][j]; }
	Full full() const
	{
		Full f(r, std::vector<double>(c));
		for (size_t i = 0; i < r; i++)
			for (size_t j = 0; j < c; j++)
				f[i][j] = m[i][j];
		return f;
	}
	// Copies row by row, so out needs at least r rows of c doubles. The rows need not be
	// contiguous.
	void copyTo(double** out) const
	{
		for (size_t i = 0; i < r; i++)
			memcpy(out[i], m[i], c * sizeof(double));
	}
};

struct Sym {
	unsigned n;
	double** m;
	// Lower-triangle storage: row i holds i + 1 entries, for columns 0..i.
	explicit Sym(unsigned size, unsigned seed = 3) : n(size), m(_sseSymMat(size))
	{
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j <= i; j++)
				m[i][j] = fixtureValue(seed, i, j);
	}
	Sym(unsigned size, std::initializer_list<double> lower) : n(size), m(_sseSymMat(size))
	{
		// The list runs in row order and needs n(n + 1)/2 values: {2, 1, 3} for n = 2 is [[2, 1],
		// [1, 3]].
		auto it = lower.begin();
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j <= i; j++)
				m[i][j] = *it++;
	}
	~Sym() { deallocMatrix(m, n, (void*)1); }
	Sym(const Sym&) = delete;
	Sym& operator=(const Sym&) = delete;
	// Above the diagonal it reads the stored (j, i) entry instead.
	double operator()(size_t i, size_t j) const { return j <= i ? m[i][j] : m[j][i]; }
	Full full() const
	{
		Full f(n, std::vector<double>(n));
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++)
				f[i][j] = (*this)(i, j);
		return f;
	}
};

struct Vec {
	unsigned n;
	double* v;
	Vec(unsigned size, unsigned seed = 5) : n(size), v(_sseVector(size))
	{
		// Column 99 of the fixture keeps vector values apart from matrix entries built with the
		// same seed.
		for (size_t i = 0; i < n; i++)
			v[i] = fixtureValue(seed, i, 99);
	}
	Vec(std::initializer_list<double> x) : n((unsigned)x.size()), v(_sseVector((unsigned)x.size()))
	{
		size_t k = 0;
		for (double d : x)
			v[k++] = d;
	}
	~Vec() { free(v); }
	Vec(const Vec&) = delete;
	Vec& operator=(const Vec&) = delete;
	double operator[](size_t i) const { return v[i]; }
};

// Results of the kernels, released at the end of the scope.
struct Out {
	double** m;
	size_t rows;
	void* aligned;
	// aligned is handed to deallocMatrix. Kernel results use the default (void*)1, except
	// multMMt's result, which is given nullptr.
	Out(double** p, size_t n, void* a = (void*)1) : m(p), rows(n), aligned(a) {}
	~Out() { deallocMatrix(m, rows, aligned); }
	Out(const Out&) = delete;
	Out& operator=(const Out&) = delete;
	double* operator[](size_t i) const { return m[i]; }
};

struct OutVec {
	double* v;
	// May hold null: the optional summary pointers start as nullptr before a kernel fills them.
	explicit OutVec(double* p = nullptr) : v(p) {}
	~OutVec() { free(v); }
	OutVec(const OutVec&) = delete;
	OutVec& operator=(const OutVec&) = delete;
	double operator[](size_t i) const { return v[i]; }
};

Full mul(const Full& a, const Full& b)
{
	// inner is the row count of b, and an empty b gives zero columns. The loop order is i, k, j.
	size_t n = a.size(), inner = b.size(), m = inner ? b[0].size() : 0;
	Full r(n, std::vector<double>(m, 0.0));
	for (size_t i = 0; i < n; i++)
		for (size_t k = 0; k < m; k++)
			for (size_t j = 0; j < inner; j++)
				r[i][k] += a[i][j] * b[j][k];
	return r;
}

Full tr(const Full& a)
{
	size_t n = a.size(), m = n ? a[0].size() : 0;
	Full r(m, std::vector<double>(n));
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j < m; j++)
			r[j][i] = a[i][j];
	return r;
}

Full diagOf(const double* d, size_t n)
{
	Full r(n, std::vector<double>(n, 0.0));
	for (size_t i = 0; i < n; i++)
		r[i][i] = d[i];
	return r;
}

// Places B on the diagonal rep times: a 2 x 2 B with rep 3 gives a 6 x 6 matrix with blocks at (0,
// 0), (2, 2) and (4, 4).
Full blockDiag(const Mat& B, unsigned rep)
{
	size_t N = (size_t)B.r * rep;
	Full r(N, std::vector<double>(N, 0.0));
	for (size_t b = 0; b < rep; b++)
		for (size_t i = 0; i < B.r; i++)
			for (size_t j = 0; j < B.r; j++)
				r[b * B.r + i][b * B.r + j] = B(i, j);
	return r;
}

double tol(double ref)
{
	// Absolute near zero and relative for large values: ref 1000 allows 1e-11 * 1001 = 1.001e-8.
	return 1e-11 * (1.0 + std::fabs(ref));
}

// rows x cols of got against ref; lowerOnly compares j <= i only.
void expectNear(const double* const* got, const Full& ref, size_t rows, size_t cols, bool lowerOnly = false)
{
	// In a void helper a failed ASSERT returns from the helper only, so the calling test goes on.
	ASSERT_EQ(ref.size(), rows);
	for (size_t i = 0; i < rows; i++)
		for (size_t j = 0; j < (lowerOnly ? i + 1 : cols); j++)
			EXPECT_NEAR(got[i][j], ref[i][j], tol(ref[i][j])) << "at (" << i << ", " << j << ")";
}

void expectNearVec(const double* got, const std::vector<double>& ref)
{
	for (size_t i = 0; i < ref.size(); i++)
		EXPECT_NEAR(got[i], ref[i], tol(ref[i])) << "at " << i;
}

bool sameBits(double a, double b)
{
	// Compares bit patterns, not values: 0.0 and -0.0 differ, and a NaN matches only a NaN with
	// the same bits.
	return memcmp(&a, &b, sizeof(double)) == 0;
}

// Sums in the kernels' pair order: even and odd partial sums, then the tail.
double pairSum(const std::vector<double>& t)
{
	double e = 0.0, o = 0.0;
	// ne rounds the size down to even. For 5 terms, e gets t0 + t2, o gets t1 + t3, and r = (e +
	// o) + t4.
	size_t ne = t.size() & ~(size_t)1;
	for (size_t i = 0; i < ne; i += 2) {
		e += t[i];
		o += t[i + 1];
	}
	double r = e + o;
	if (t.size() & 1) r += t[ne];
	return r;
}

double seqSum(const std::vector<double>& t)
{
	// A plain left-to-right sum, which the tests set against pairSum.
	double r = 0.0;
	for (double x : t)
		r += x;
	return r;
}

struct Shape {
	unsigned r, c;
};
// Row and column counts of 1, 2, 3, 4 and 5 give both even lengths and lengths with one element
// left over.
const Shape kShapes[] = { {1, 1}, {2, 3}, {3, 2}, {5, 4} };

std::string shapeName(unsigned r, unsigned c)
{
	return std::to_string(r) + "x" + std::to_string(c);
}

} // namespace

/* Element-wise kernels */

TEST(MatrixKernelElementwise, DenseKernelsMatchPlainLoopsExactly)
{
	for (const Shape& s : kShapes) {
		SCOPED_TRACE(shapeName(s.r, s.c));
		unsigned r = s.r, c = s.c;
		// D2 serves as a divisor and as a square-root argument, so exact zeros are replaced by
		// 0.5.
		Mat A(r, c, 1), B(r, c, 2), D2(r, c, 4);
		for (size_t i = 0; i < r; i++)
			for (size_t j = 0; j < c; j++)
				if (D2.m[i][j] == 0.0) D2.m[i][j] = 0.5;
		// u has one entry per row and v one per column, for A - u v' and A + u v'.
		Vec u(r, 6), v(c, 7);
		// Each ref repeats the kernel's arithmetic in the same order, so the results must match
		// bit for bit. A scale of 0 means no scaling, and the overloads with 0, 0 write to the
		// output at offset (0, 0).
		struct Case {
			const char* name;
			std::function<void(double**)> run;
			std::function<double(size_t, size_t)> ref;
		} cases[] = {
			{"sseMaC in place", [&](double** o) { A.copyTo(o); sseMaC(o, r, c, 0.7); },
				[&](size_t i, size_t j) { return A(i, j) + 0.7; }},
			{"sseMaC to out", [&](double** o) { sseMaC(A.m, r, c, 0.7, o, 0, 0); },
				[&](size_t i, size_t j) { return A(i, j) + 0.7; }},
			{"sseMsC", [&](double** o) { sseMsC(A.m, 0.7, o, r, c); },
				[&](size_t i, size_t j) { return A(i, j) - 0.7; }},
			{"sseMpC", [&](double** o) { sseMpC(A.m, 0.7, o, r, c); },
				[&](size_t i, size_t j) { return A(i, j) * 0.7; }},
			{"sseMaM scaled", [&](double** o) { sseMaM(A.m, B.m, o, r, c, 1.5); },
				[&](size_t i, size_t j) { return (A(i, j) + B(i, j)) * 1.5; }},
			{"sseMaM scale 0", [&](double** o) { sseMaM(A.m, B.m, o, 0, 0, r, c, 0.0); },
				[&](size_t i, size_t j) { return A(i, j) + B(i, j); }},
			{"sseMsM", [&](double** o) { sseMsM(A.m, B.m, o, r, c); },
				[&](size_t i, size_t j) { return A(i, j) - B(i, j); }},
			{"sseMsM scaled", [&](double** o) { sseMsM(A.m, B.m, o, r, c, -2.5); },
				[&](size_t i, size_t j) { return (A(i, j) - B(i, j)) * -2.5; }},
			{"sseMsM scale 0", [&](double** o) { sseMsM(A.m, B.m, o, 0, 0, r, c, 0.0); },
				[&](size_t i, size_t j) { return A(i, j) - B(i, j); }},
			{"sseMsMsq", [&](double** o) { sseMsMsq(A.m, B.m, o, r, c); },
				[&](size_t i, size_t j) { double d = A(i, j) - B(i, j); return d * d; }},
			{"sseMsMdM", [&](double** o) { sseMsMdM(A.m, B.m, o, 0, 0, r, c, D2.m); },
				[&](size_t i, size_t j) { return (A(i, j) - B(i, j)) / D2(i, j); }},
			{"sseMsVtV", [&](double** o) { A.copyTo(o); sseMsVtV(o, u.v, v.v, r, c); },
				[&](size_t i, size_t j) { return A(i, j) - u[i] * v[j]; }},
			{"sseMaVtV", [&](double** o) { A.copyTo(o); sseMaVtV(o, u.v, v.v, r, c); },
				[&](size_t i, size_t j) { return A(i, j) + u[i] * v[j]; }},
			{"sseMsVsq", [&](double** o) { sseMsVsq(A.m, u.v, o, r, c); },
				[&](size_t i, size_t j) { double d = A(i, j) - u[i]; return d * d; }},
			{"sseMp1p", [&](double** o) { sseMp1p(A.m, o, r, c); },
				[&](size_t i, size_t j) { return (1.0 - A(i, j)) * A(i, j); }},
			{"sseMsq", [&](double** o) { Out t(sseMsq(A.m, r, c), r);
					// sseMsq allocates its result. Copying it into o lets the same check run, and
					// Out frees it.
					for (size_t i = 0; i < r; i++) memcpy(o[i], t[i], c * sizeof(double)); },
				[&](size_t i, size_t j) { return A(i, j) * A(i, j); }},
			{"sseMsqrt", [&](double** o) { Out t(sseMsqrt(D2.m, r, c), r);
					for (size_t i = 0; i < r; i++) memcpy(o[i], t[i], c * sizeof(double)); },
				[&](size_t i, size_t j) { return std::sqrt(D2(i, j)); }},
		};
		for (const Case& k : cases) {
			SCOPED_TRACE(k.name);
			// Seed 9 fills out with values unlike any expected result, so any element a kernel
			// skips fails the check.
			Mat out(r, c, 9);
			k.run(out.m);
			for (size_t i = 0; i < r; i++)
				for (size_t j = 0; j < c; j++)
					EXPECT_TRUE(sameBits(out(i, j), k.ref(i, j))) << "at (" << i << ", " << j << ")";
		}
	}
}

TEST(MatrixKernelElementwise, SymmetricKernelsMatchPlainLoopsExactly)
{
	// n = 1, 2, 3 and 5 give triangle rows of both even and odd length.
	for (unsigned n : {1u, 2u, 3u, 5u}) {
		SCOPED_TRACE(n);
		Sym S(n, 3), T(n, 4);
		Mat A(n, n, 5);
		auto expectFull = [&](double** got, std::function<double(size_t, size_t)> ref) {
			for (size_t i = 0; i < n; i++)
				for (size_t j = 0; j < n; j++)
					EXPECT_TRUE(sameBits(got[i][j], ref(i, j))) << "at (" << i << ", " << j << ")";
		};
		auto expectLower = [&](double** got, std::function<double(size_t, size_t)> ref) {
			for (size_t i = 0; i < n; i++)
				for (size_t j = 0; j <= i; j++)
					EXPECT_TRUE(sameBits(got[i][j], ref(i, j))) << "at (" << i << ", " << j << ")";
		};
		{
			// Seed 8 prefills o, so a skipped entry shows up. Only the stored lower triangle is
			// compared.
			Sym o(n, 8);
			sseSpC(S.m, -1.25, o.m, n);
			expectLower(o.m, [&](size_t i, size_t j) { return S(i, j) * -1.25; });
			// Scale 0 gives the plain difference S - T, and 3.0 scales the difference.
			sseSsS(S.m, T.m, o.m, n, 0.0);
			expectLower(o.m, [&](size_t i, size_t j) { return S(i, j) - T(i, j); });
			sseSsS(S.m, T.m, o.m, n, 3.0);
			expectLower(o.m, [&](size_t i, size_t j) { return (S(i, j) - T(i, j)) * 3.0; });
		}
		{
			Out sq(sseSsq(S.m, n), n);
			expectLower(sq.m, [&](size_t i, size_t j) { return S(i, j) * S(i, j); });
			Out full(sseSym2Mat(S.m, n), n);
			expectFull(full.m, [&](size_t i, size_t j) { return S(i, j); });
			Out d(diagMatrix(2.5, n), n);
			expectLower(d.m, [&](size_t i, size_t j) { return i == j ? 2.5 : 0.0; });
		}
		Mat o(n, n, 9);
		sseMaS(A.m, S.m, o.m, n);
		expectFull(o.m, [&](size_t i, size_t j) { return A(i, j) + S(i, j); });
		sseMsS(A.m, S.m, o.m, n);
		expectFull(o.m, [&](size_t i, size_t j) { return A(i, j) - S(i, j); });
		// The fifth argument is a column count. UINT_MAX, the unsigned form of -1, stands for the
		// square size n.
		sseSsM(S.m, A.m, o.m, n, n, 0.0);
		expectFull(o.m, [&](size_t i, size_t j) { return S(i, j) - A(i, j); });
		sseSsM(S.m, A.m, o.m, n, UINT_MAX, 0.5);
		expectFull(o.m, [&](size_t i, size_t j) { return (S(i, j) - A(i, j)) * 0.5; });
	}
}

TEST(MatrixKernelElementwise, OffsetOutputsAndTheInPlaceReadingRule)
{
	// A small 2 x 3 operand into a block of a 4 x 6 matrix; column offset 3 is odd
	Mat B(2, 3, 2), small(2, 3, 1);
	struct Case {
		const char* name;
		std::function<void(double**)> run;
		// i, j inside the block; `was` is the large matrix before the call
		std::function<double(const Mat& was, size_t i, size_t j)> ref;
	} cases[] = {
		// out is A: A read at the target position
		{"sseMaM into itself", [&](double** big) { sseMaM(big, B.m, big, 1, 3, 2, 3, 2.0); },
			[&](const Mat& was, size_t i, size_t j) { return (was(1 + i, 3 + j) + B(i, j)) * 2.0; }},
		{"sseMsM into itself", [&](double** big) { sseMsM(big, B.m, big, 1, 3, 2, 3); },
			[&](const Mat& was, size_t i, size_t j) { return was(1 + i, 3 + j) - B(i, j); }},
		{"sseMsMsq into itself", [&](double** big) { sseMsMsq(big, B.m, big, 1, 3, 2, 3); },
			[&](const Mat& was, size_t i, size_t j) { double d = was(1 + i, 3 + j) - B(i, j); return d * d; }},
		// the scaled offset subtraction reads A at (i, j) even when out is A
		{"scaled sseMsM into itself", [&](double** big) { sseMsM(big, B.m, big, 1, 3, 2, 3, 4.0); },
			[&](const Mat& was, size_t i, size_t j) { return (was(i, j) - B(i, j)) * 4.0; }},
		// out is another matrix: the operand is read at (i, j)
		{"sseMaM to out", [&](double** big) { sseMaM(small.m, B.m, big, 1, 3, 2, 3, 0.0); },
			[&](const Mat&, size_t i, size_t j) { return small(i, j) + B(i, j); }},
		{"sseMsM to out", [&](double** big) { sseMsM(small.m, B.m, big, 1, 3, 2, 3); },
			[&](const Mat&, size_t i, size_t j) { return small(i, j) - B(i, j); }},
		{"sseMaC to out", [&](double** big) { sseMaC(small.m, 2, 3, -1.5, big, 1, 3); },
			[&](const Mat&, size_t i, size_t j) { return small(i, j) - 1.5; }},
	};
	// big and before come from the same seed, so before is an untouched copy. Every cell outside
	// rows 1..2 and columns 3..5 must keep its old bits.
	for (const Case& k : cases) {
		SCOPED_TRACE(k.name);
		Mat big(4, 6, 7);
		Mat before(4, 6, 7);
		k.run(big.m);
		for (size_t i = 0; i < 4; i++)
			for (size_t j = 0; j < 6; j++) {
				// j < 6 always holds, so only j >= 3 needs a test.
				bool inBlock = i >= 1 && i < 3 && j >= 3;
				double want = inBlock ? k.ref(before, i - 1, j - 3) : before(i, j);
				EXPECT_TRUE(sameBits(big(i, j), want)) << "at (" << i << ", " << j << ")";
			}
	}
}

TEST(MatrixKernelElementwise, ScaleConventions)
{
	Mat A(2, 3, 1), B(2, 3, 2), out(2, 3, 0);
	// 0 = none: a NaN scale multiplies
	sseMaM(A.m, B.m, out.m, 2, 3, KALDEN_NAN);
	// Every element must be NaN, which shows a NaN scale is not taken as "no scaling".
	for (size_t i = 0; i < 2; i++)
		for (size_t j = 0; j < 3; j++)
			EXPECT_TRUE(std::isnan(out(i, j)));
	sseMsM(A.m, B.m, out.m, 2, 3, KALDEN_NAN);
	EXPECT_TRUE(std::isnan(out(1, 2)));
	Sym S(3, 1), T(3, 2), o(3, 0);
	sseSsS(S.m, T.m, o.m, 3, KALDEN_NAN);
	EXPECT_TRUE(std::isnan(o.m[2][1]));

	// sseMtM scales every stored row, 0 leaves it unscaled
	Mat M(3, 2, {1, 2, 3, 4, 5, 6});
	// M' M for [[1, 2], [3, 4], [5, 6]] is [[35, 44], [44, 56]], since 1 + 9 + 25 = 35, 2 + 12 +
	// 30 = 44 and 4 + 16 + 36 = 56. Scale 2 doubles each stored entry.
	Out scaled(sseMtM(M.m, 3, 2, 2.0), 2), plain(sseMtM(M.m, 3, 2, 0.0), 2);
	EXPECT_EQ(scaled[0][0], 2 * 35.0);
	EXPECT_EQ(scaled[1][0], 2 * 44.0);
	EXPECT_EQ(scaled[1][1], 2 * 56.0);
	EXPECT_EQ(plain[0][0], 35.0);
	EXPECT_EQ(plain[1][1], 56.0);
}

TEST(MatrixKernelElementwise, ColumnCountMinusOneMeansSquare)
{
	Mat A(3, 3, 1), o1(3, 3, 0), o2(3, 3, 0);
	// A column count of UINT_MAX, that is -1, selects the square case and must give bits identical
	// to passing 3.
	sseMsC(A.m, 0.25, o1.m, 3, UINT_MAX);
	sseMsC(A.m, 0.25, o2.m, 3, 3);
	for (size_t i = 0; i < 3; i++)
		for (size_t j = 0; j < 3; j++)
			EXPECT_TRUE(sameBits(o1(i, j), o2(i, j)));
	// The same convention holds for row sums and column means. sseMsum takes the column count
	// first, so there UINT_MAX stands in for the rows.
	OutVec r1(sseMsumR(A.m, 3, UINT_MAX)), r2(sseMsumR(A.m, 3, 3));
	OutVec c1(sseMmeanC(A.m, 3, UINT_MAX)), c2(sseMmeanC(A.m, 3, 3));
	for (size_t i = 0; i < 3; i++) {
		EXPECT_TRUE(sameBits(r1[i], r2[i]));
		EXPECT_TRUE(sameBits(c1[i], c2[i]));
	}
	EXPECT_TRUE(sameBits(sseMsum(A.m, 3, UINT_MAX), sseMsum(A.m, 3, 3)));
}

/* Sums, means and diagonals */

TEST(MatrixKernelSums, DenseSumsAndMeansMatchPlainLoops)
{
	for (const Shape& s : kShapes) {
		SCOPED_TRACE(shapeName(s.r, s.c));
		unsigned r = s.r, c = s.c;
		Mat M(r, c, 11);
		// colAbs mirrors sseMasumC: row 0 sets the start, and each later row adds its value to the
		// absolute value of the running sum.
		std::vector<double> rowSum(r, 0.0), rowSS(r, 0.0), colSum(c, 0.0), colAbs(c, 0.0);
		double all = 0.0, allSq = 0.0;
		for (size_t i = 0; i < r; i++)
			for (size_t j = 0; j < c; j++) {
				double x = M(i, j);
				rowSum[i] += x;
				rowSS[i] += x * x;
				colSum[j] += x;
				all += x;
				allSq += x * x;
				colAbs[j] = i == 0 ? x : std::fabs(colAbs[j]) + x;
			}
		// The column count comes before the row count here.
		EXPECT_NEAR(sseMsum(M.m, c, r), all, tol(all));
		EXPECT_NEAR(sseMsqsum(M.m, c, r), allSq, tol(allSq));
		double total = 0.0;
		// The optional total receives the sum of all entries.
		OutVec rs(sseMsumR(M.m, r, c, &total));
		expectNearVec(rs.v, rowSum);
		EXPECT_NEAR(total, all, tol(all));
		OutVec ss(sseMssR(M.m, r, c, &total));
		expectNearVec(ss.v, rowSS);
		EXPECT_NEAR(total, allSq, tol(allSq));
		OutVec cs(sseMsumC(M.m, r, c, &total));
		expectNearVec(cs.v, colSum);
		EXPECT_NEAR(total, all, tol(all));
		OutVec ca(sseMasumC(M.m, r, c, &total));
		expectNearVec(ca.v, colAbs);
		// The total of the absolute column sums is compared with the plain sum of the returned
		// values.
		EXPECT_NEAR(total, seqSum(colAbs), tol(total));
		std::vector<double> rowMean(r), colMean(c);
		for (size_t i = 0; i < r; i++) rowMean[i] = rowSum[i] / c;
		for (size_t j = 0; j < c; j++) colMean[j] = colSum[j] / r;
		OutVec rm(sseMmeanR(M.m, r, c)), cm(sseMmeanC(M.m, r, c));
		expectNearVec(rm.v, rowMean);
		expectNearVec(cm.v, colMean);
		// Without -9 values the "available" means are the plain ones
		OutVec rma(sseMmeanRavail(M.m, r, c)), cma(sseMmeanCavail(M.m, r, c));
		expectNearVec(rma.v, rowMean);
		expectNearVec(cma.v, colMean);

		// The diagonal has min(r, c) elements.
		unsigned k = r < c ? r : c;
		OutVec d(sseMdiag(M.m, r, c));
		double trace = 0.0;
		for (size_t i = 0; i < k; i++) {
			EXPECT_EQ(d[i], M(i, i));
			trace += M(i, i);
		}
		EXPECT_NEAR(diagSum(M.m, k), trace, tol(trace));
		// Trace of M N over the first min(r, columns of N) diagonal elements
		unsigned nc = r > 1 ? r - 1 : 1;
		// N is c x nc. For r = 5, c = 4 that makes N 4 x 4, and the trace covers 4 terms.
		Mat N(c, nc, 12);
		double tr2 = 0.0;
		for (size_t i = 0; i < r && i < nc; i++)
			for (size_t j = 0; j < c; j++)
				tr2 += M(i, j) * N(j, i);
		EXPECT_NEAR(diagSum2matrix(M.m, r, c, N.m, c, nc), tr2, tol(tr2));
	}
}

TEST(MatrixKernelSums, SymmetricAndBlockSumsMatchPlainLoops)
{
	for (unsigned n : {1u, 2u, 3u, 5u}) {
		SCOPED_TRACE(n);
		Sym S(n, 3), T(n, 4);
		std::vector<double> rowSum(n, 0.0);
		double all = 0.0, sq = 0.0, trST = 0.0;
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++) {
				rowSum[i] += S(i, j);
				all += S(i, j);
				sq += S(i, j) * S(i, j);
				// trST is the trace of S T. With only S, sseTrSS gives the trace of S S.
				trST += S(i, j) * T(j, i);
			}
		EXPECT_NEAR(sseSsum(S.m, n), all, tol(all));
		EXPECT_NEAR(sseTrSS(S.m, n), sq, tol(sq));
		EXPECT_NEAR(sseTrSS(S.m, n, T.m), trST, tol(trST));
		double total = 0.0;
		OutVec rs(sseSsumR(S.m, n, &total));
		expectNearVec(rs.v, rowSum);
		EXPECT_NEAR(total, all, tol(all));
		std::vector<double> rowMean(n);
		for (size_t i = 0; i < n; i++) rowMean[i] = rowSum[i] / n;
		OutVec rm(sseSmeanR(S.m, n));
		expectNearVec(rm.v, rowMean);
		OutVec d(sseSdiag(S.m, n));
		for (size_t i = 0; i < n; i++)
			EXPECT_EQ(d[i], S(i, i));
	}
	// Block size and repeat count. {3, 1} is a single block.
	struct { unsigned blk, rep; } blocks[] = { {1, 3}, {2, 2}, {3, 2}, {3, 1} };
	for (auto b : blocks) {
		SCOPED_TRACE(shapeName(b.blk, b.rep));
		Mat B(b.blk, b.blk, 5);
		Full F = blockDiag(B, b.rep);
		size_t N = F.size();
		std::vector<double> rowSum(N, 0.0), colSum(N, 0.0);
		double all = 0.0;
		for (size_t i = 0; i < N; i++)
			for (size_t j = 0; j < N; j++) {
				rowSum[i] += F[i][j];
				colSum[j] += F[i][j];
				all += F[i][j];
			}
		// The block kernels read only the blk x blk block B, and the references use the expanded N
		// x N matrix.
		EXPECT_NEAR(sseBsum(B.m, b.blk, b.rep), all, tol(all));
		double total = 0.0;
		// Row and column sums take the full size N = blk * rep.
		OutVec rs(sseBsumR(B.m, b.blk, (unsigned)N, &total));
		expectNearVec(rs.v, rowSum);
		EXPECT_NEAR(total, all, tol(all));
		OutVec cs(sseBsumC(B.m, b.blk, (unsigned)N, &total));
		expectNearVec(cs.v, colSum);
		EXPECT_NEAR(total, all, tol(all));
	}
}

TEST(MatrixKernelSums, MissingValuesEmptyMatricesAndAbsoluteColumnSums)
{
	// -9 marks a missing entry for the avail kernels.
	Mat M(3, 3, {1, -9, 3,
		-9, 2, -9,
		3, 4, -9});
	OutVec r(sseMmeanRavail(M.m, 3, 3));
	EXPECT_DOUBLE_EQ(r[0], 4.0 / 3.0);  // -9 skipped, divided by all columns
	EXPECT_DOUBLE_EQ(r[1], 2.0 / 3.0);
	// Column means divide by the number of available values: column 0 is (1 + 3) / 2 = 2, and
	// column 1 is (2 + 4) / 2 = 3.
	OutVec c(sseMmeanCavail(M.m, 3, 3));
	EXPECT_DOUBLE_EQ(c[0], 2.0);        // (1, -9, 3)
	EXPECT_DOUBLE_EQ(c[1], 3.0);
	Mat allMissing(2, 1, {-9, -9});
	// With every entry missing there is nothing to count, and the mean is NaN.
	OutVec none(sseMmeanCavail(allMissing.m, 2, 1));
	EXPECT_TRUE(std::isnan(none[0]));

	// No rows: sums and total 0, means NaN
	Mat empty(1, 3, 1);
	double total = -1.0;
	// empty has one real row, so its pointer is valid, and each kernel is told it has 0 rows.
	OutVec zs(sseMsumC(empty.m, 0, 3, &total)), zm(sseMmeanC(empty.m, 0, 3));
	// A null total pointer is accepted.
	OutVec za(sseMasumC(empty.m, 0, 3, nullptr));
	for (size_t j = 0; j < 3; j++) {
		EXPECT_EQ(zs[j], 0.0);
		EXPECT_EQ(za[j], 0.0);
		EXPECT_TRUE(std::isnan(zm[j]));
	}
	EXPECT_EQ(total, 0.0);

	// c starts as row 0; each later row adds to |c|; the last row is not made absolute
	Mat A(3, 1, {-2, -5, -1});
	OutVec a(sseMasumC(A.m, 3, 1, &total));
	EXPECT_EQ(a[0], (std::fabs(std::fabs(-2.0) + -5.0)) + -1.0);  // |(|-2| - 5)| - 1 = 2
	EXPECT_EQ(total, 2.0);
}

TEST(MatrixKernelSums, PairOrderIsReproducedToTheLastBit)
{
	// Pairwise and sequential sums of this row differ
	std::vector<double> row = {1.0, 1e17, 1.0, -1e17, 0.375};
	// Traced: in sequence, 1 + 1e17 rounds to 1e17 (its spacing is 16), so both ones vanish and
	// the sum is 0.375. In pair order the even lane gets 1 + 1 = 2 and the odd lane 1e17 - 1e17 =
	// 0, which gives 2.375.
	ASSERT_FALSE(sameBits(pairSum(row), seqSum(row)));
	Mat C(1, 5, {1.0, 1e17, 1.0, -1e17, 0.375});
	OutVec c(sseMsumR(C.m, 1, 5));
	EXPECT_TRUE(sameBits(c[0], pairSum(row)));
	EXPECT_EQ(c[0], 2.375);

	// Row sums, their total and the whole-matrix sum on a fixture
	Mat M(5, 7, 21);
	std::vector<double> rs;
	for (size_t i = 0; i < 5; i++)
		rs.push_back(pairSum(std::vector<double>(M.m[i], M.m[i] + 7)));
	double total = 0.0;
	OutVec got(sseMsumR(M.m, 5, 7, &total));
	for (size_t i = 0; i < 5; i++)
		EXPECT_TRUE(sameBits(got[i], rs[i]));
	// The total is a pair-order sum over the row sums, and sseMsum over the whole matrix gives the
	// same bits.
	EXPECT_TRUE(sameBits(total, pairSum(rs)));
	EXPECT_TRUE(sameBits(sseMsum(M.m, 7, 5), pairSum(rs)));

	// Symmetric row sums in one pass: row i starts as its stored row's sum,
	// later rows add their column-i element in order
	Sym S(5, 13);
	std::vector<double> srs(5);
	for (size_t i = 0; i < 5; i++) {
		// The stored part of row i has i + 1 entries.
		srs[i] = pairSum(std::vector<double>(S.m[i], S.m[i] + i + 1));
		for (size_t k = i + 1; k < 5; k++)
			srs[i] += S.m[k][i];
	}
	OutVec sgot(sseSsumR(S.m, 5, &total));
	for (size_t i = 0; i < 5; i++)
		EXPECT_TRUE(sameBits(sgot[i], srs[i])) << i;
	EXPECT_TRUE(sameBits(total, pairSum(srs)));

	// Masked dot products: a skipped term adds 0 in its lane
	Vec a({1.0, 1e17, -9.0, -1e17, 1.0, 2.5, 0.5});
	Vec b({1.0, 1.0, 3.0, 1.0, 1.0, -9.0, 2.0});
	std::vector<double> miss, sel;
	double on, off = 0.0;
	uint64_t ones = ~(uint64_t)0;
	// on is the all-ones bit pattern, a NaN as a double, and marks a selected lane. off is 0.0.
	memcpy(&on, &ones, sizeof(on));
	Vec mask({on, on, on, off, on, on, off});
	for (size_t i = 0; i < 7; i++) {
		// A term is dropped from sseVVmiss when either factor is -9, and from sseVVsel when its
		// mask lane is off.
		miss.push_back(a[i] != -9.0 && b[i] != -9.0 ? a[i] * b[i] : 0.0);
		sel.push_back(sameBits(mask[i], on) ? a[i] * b[i] : 0.0);
	}
	ASSERT_FALSE(sameBits(pairSum(miss), seqSum(miss)));
	EXPECT_TRUE(sameBits(sseVVmiss(a.v, 7, b.v), pairSum(miss)));
	EXPECT_TRUE(sameBits(sseVVsel(mask.v, a.v, 7, b.v), pairSum(sel)));
	// Traced: the terms are 1, 1e17, 0, -1e17, 1, 0 and 1. The even lane gives 1 + 0 + 1 = 2, the
	// odd lane 1e17 - 1e17 + 0 = 0, and the last term makes 3. A sequential sum would give 2.
	EXPECT_EQ(sseVVmiss(a.v, 7, b.v), 3.0);
}

/* Products */

TEST(MatrixKernelProducts, DenseProductsMatchPlainLoops)
{
	struct { unsigned rA, cA, cB; } shapes[] = { {1, 1, 1}, {2, 3, 2}, {3, 2, 3}, {5, 4, 5}, {4, 5, 3} };
	for (auto s : shapes) {
		SCOPED_TRACE(shapeName(s.rA, s.cA) + " by " + std::to_string(s.cB));
		Mat A(s.rA, s.cA, 1), B(s.cA, s.cB, 2), Bt(s.cB, s.cA, 3), A2(s.rA, s.cA, 4);
		Full fA = A.full(), fB = B.full(), fBt = Bt.full();
		Full AB = mul(fA, fB), ABt = mul(fA, tr(fBt)), AAt = mul(fA, tr(fA));
		Full AtA2 = mul(tr(fA), A2.full()), AtA = mul(tr(fA), fA);

		// The result is rA x cB.
		Out p(sseMpM(A.m, s.rA, s.cA, B.m, s.cA, s.cB), s.rA);
		expectNear(p.m, AB, s.rA, s.cB);
		// sym_sseMpM fills only on and below the diagonal, and the entries above must be 0.
		Out sp(sym_sseMpM(A.m, s.rA, s.cA, B.m, s.cA, s.cB), s.rA);
		for (size_t i = 0; i < s.rA; i++)
			for (size_t k = 0; k < s.cB; k++)
				EXPECT_NEAR(sp[i][k], k <= i ? AB[i][k] : 0.0, tol(AB[i][k]));
		// sseMpMt(X, Y) gives X Y', so this is Bt A', the transpose of A Bt'.
		Out pt(sseMpMt(Bt.m, s.cB, s.cA, A.m, s.rA, s.cA), s.cB);
		expectNear(pt.m, tr(ABt), s.cB, s.rA);
		// With one operand, sseMpMt gives A A'.
		Out aat(sseMpMt(A.m, s.rA, s.cA), s.rA);
		expectNear(aat.m, AAt, s.rA, s.rA);
		Out saat(sym_sseMpMt(A.m, s.rA, s.cA), s.rA);
		// The sym_ forms fill only the lower triangle, so only that part is compared.
		expectNear(saat.m, AAt, s.rA, s.rA, true);
		Out sabt(sym_sseMpMt(A.m, s.rA, s.cA, A2.m, s.rA, s.cA), s.rA);
		expectNear(sabt.m, mul(fA, tr(A2.full())), s.rA, s.rA, true);
		// Scale 0.0 gives the unscaled A' A in the lower triangle. The two-matrix sseMtM fills all
		// of A' A2.
		Out mtm(sseMtM(A.m, s.rA, s.cA, 0.0), s.cA);
		expectNear(mtm.m, AtA, s.cA, s.cA, true);
		Out mtm2(sseMtM(A.m, s.rA, s.cA, A2.m, s.rA, s.cA), s.cA);
		expectNear(mtm2.m, AtA2, s.cA, s.cA);
		Out smtm(sym_sseMtM(A.m, s.rA, s.cA, A2.m, s.rA, s.cA), s.cA);
		expectNear(smtm.m, AtA2, s.cA, s.cA, true);
		Out mmt(multMpMt(A.m, s.rA, s.cA, Bt.m, s.cB, s.cA), s.rA);
		expectNear(mmt.m, ABt, s.rA, s.cB);
		Out multAtA(multMtM(A.m, s.rA, s.cA), s.cA);
		expectNear(multAtA.m, AtA, s.cA, s.cA);
		// multMMt's result is freed with nullptr as the aligned argument instead of (void*)1.
		Out multAAt(multMMt(A.m, s.rA, s.cA), s.rA, nullptr);
		expectNear(multAAt.m, AAt, s.rA, s.rA);

		Vec x(s.rA, 8), d(s.cA, 9), w(s.cA, 10);
		// x' A, of length cA.
		OutVec vm(sseVpM(x.v, s.rA, A.m, s.rA, s.cA));
		Full fx(1, std::vector<double>(x.v, x.v + s.rA));
		expectNearVec(vm.v, mul(fx, fA)[0]);
		// A w, of length rA.
		OutVec mv(multMV(A.m, s.rA, s.cA, w.v));
		Full fw(s.cA, std::vector<double>(1));
		for (size_t j = 0; j < s.cA; j++) fw[j][0] = w[j];
		expectNearVec(mv.v, tr(mul(fA, fw))[0]);
		// sseMpD scales column j of A by d[j].
		Out md(sseMpD(A.m, s.rA, s.cA, d.v), s.rA);
		expectNear(md.m, mul(fA, diagOf(d.v, s.cA)), s.rA, s.cA);
	}
}

TEST(MatrixKernelProducts, SymmetricAndSparseProductsMatchPlainLoops)
{
	for (unsigned n : {1u, 2u, 3u, 5u}) {
		SCOPED_TRACE(n);
		Sym S(n, 3);
		Mat M(4, n, 1), Mt(n, 3, 2);
		Vec d(n, 4), v(n, 5);
		Full fS = S.full(), fM = M.full(), D = diagOf(d.v, n);

		// Mt' (3 x n) times the full symmetric S.
		Out mts(sseMtS(Mt.m, n, 3, S.m, n), 3);
		expectNear(mts.m, mul(tr(Mt.full()), fS), 3, n);
		Out ms(multMS(M.m, 4, n, S.m, n), 4);
		expectNear(ms.m, mul(fM, fS), 4, n);
		Out smt(multSMt(S.m, n, M.m, 4, n), n);
		expectNear(smt.m, mul(fS, tr(fM)), n, 4);
		Out sd(sseSpD(S.m, n, d.v), n);
		expectNear(sd.m, mul(fS, D), n, n);
		Out sds(sseSpDpSt(S.m, n, d.v), n);
		// S D S, lower triangle only.
		expectNear(sds.m, mul(mul(fS, D), fS), n, n, true);
		// L'L of the stored triangle taken as a lower-triangular matrix
		Full L(n, std::vector<double>(n, 0.0));
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j <= i; j++)
				L[i][j] = S(i, j);
		Out sts(sseStS(S.m, n), n);
		expectNear(sts.m, mul(tr(L), L), n, n, true);
		OutVec sv(sseVpS(v.v, n, S.m));
		Full fv(n, std::vector<double>(1));
		for (size_t i = 0; i < n; i++) fv[i][0] = v[i];
		expectNearVec(sv.v, tr(mul(fS, fv))[0]);
	}
	// Sparse P (3 x 4) in compressed rows: row 0 {1: 2}, row 1 {}, row 2 {0: -1, 3: 0.5}
	Mat M(2, 3, 1);
	double vals[] = {2.0, -1.0, 0.5};
	// Each end is where its row stops in vals, so the empty row 1 repeats the previous end, 1.
	unsigned ends[] = {1, 1, 3}, idx[] = {1, 0, 3};
	Full P(3, std::vector<double>(4, 0.0));
	P[0][1] = 2.0;
	P[2][0] = -1.0;
	P[2][3] = 0.5;
	Out mp(multMP(M.m, 2, 3, vals, 3, 4, ends, idx), 2);
	expectNear(mp.m, mul(M.full(), P), 2, 4);
}

TEST(MatrixKernelProducts, SubBlockProducts)
{
	Mat A(5, 6, 1), B(6, 5, 2);
	// A rows 1..3, columns 2..5 times B rows 1..4, columns 0..2, added into C at (2, 1)
	Mat C(6, 6, 3), C0(6, 6, 3);
	// Going by the expected loops, each operand gives its end row and end column (exclusive), then
	// its first row and first column: A (4, 6, 1, 2) is rows 1..3, columns 2..5. C's two zeros
	// come before the target corner (2, 1).
	multMpM(A.m, 4, 6, 1, 2, B.m, 5, 3, 1, 0, C.m, 0, 0, 2, 1);
	for (size_t i = 0; i < 6; i++)
		for (size_t k = 0; k < 6; k++) {
			double want = C0(i, k);
			// The target block is rows 2..4 and columns 1..3, and each cell gets the 4-term dot
			// product added to its old value.
			if (i >= 2 && i < 5 && k >= 1 && k < 4) {
				double s = 0.0;
				for (size_t j = 0; j < 4; j++)
					s += A(1 + i - 2, 2 + j) * B(1 + j, k - 1);
				want += s;
			}
			EXPECT_NEAR(C(i, k), want, tol(want)) << i << "," << k;
		}
	// A rows 0..1, columns 1..4 against B rows 2..4, columns 0..3, set at (3, 2)
	Mat D(6, 6, 4), D0(6, 6, 4);
	double* means = nullptr;
	multMpMt(A.m, 2, 5, 0, 1, B.m, 5, 4, 2, 0, D.m, 0, 0, 3, 2, &means);
	OutVec m(means);
	for (size_t i = 0; i < 6; i++)
		for (size_t k = 0; k < 6; k++) {
			double want = D0(i, k);
			// multMpMt overwrites its 2 x 3 block at (3, 2) instead of adding, so want starts
			// again at 0.
			if (i >= 3 && i < 5 && k >= 2 && k < 5) {
				want = 0.0;
				for (size_t l = 0; l < 4; l++)
					want += A(i - 3, 1 + l) * B(2 + k - 2, l);
			}
			EXPECT_NEAR(D(i, k), want, tol(want)) << i << "," << k;
		}
	// One mean for each written row, over its three block entries.
	for (size_t j = 0; j < 2; j++)
		EXPECT_TRUE(sameBits(m[j], (D(3 + j, 2) + D(3 + j, 3) + D(3 + j, 4)) / 3.0));
}

TEST(MatrixKernelProducts, RowOrderAndDotOrderRoundDifferently)
{
	// One row of A against four ones: as a row-order product (A B) the terms
	// add in sequence, as a dot product (A B') in the pair order
	Mat A(1, 4, {1.0, 1e17, 1.0, -1e17});
	Mat ones(4, 1, {1, 1, 1, 1}), onesRow(1, 4, {1, 1, 1, 1});
	Out rowOrder(sseMpM(A.m, 1, 4, ones.m, 4, 1), 1);
	Out dotOrder(sseMpMt(A.m, 1, 4, onesRow.m, 1, 4), 1);
	Out plain(multMpMt(A.m, 1, 4, onesRow.m, 1, 4), 1);
	// Traced: in sequence the ones vanish against 1e17, giving 0. In pair order the lanes give 1 +
	// 1 = 2 and 1e17 - 1e17 = 0, so the result is 2. multMpMt sums in sequence, like sseMpM.
	EXPECT_EQ(rowOrder[0][0], 0.0);
	EXPECT_EQ(dotOrder[0][0], 2.0);
	EXPECT_EQ(plain[0][0], 0.0);

	// Every element on a fixture, against scalar references of each order
	Mat X(5, 7, 31), Y(7, 3, 32), Z(4, 7, 33);
	Out xy(sseMpM(X.m, 5, 7, Y.m, 7, 3), 5);
	Out xzt(sseMpMt(X.m, 5, 7, Z.m, 4, 7), 5);
	Out xxt(sym_sseMpMt(X.m, 5, 7), 5);
	// References: sseMpM adds over j in plain sequence, while sseMpMt and sym_sseMpMt add in pair
	// order.
	for (size_t i = 0; i < 5; i++) {
		for (size_t k = 0; k < 3; k++) {
			double s = 0.0;
			for (size_t j = 0; j < 7; j++)
				s += X(i, j) * Y(j, k);
			EXPECT_TRUE(sameBits(xy[i][k], s)) << i << "," << k;
		}
		for (size_t k = 0; k < 4; k++) {
			std::vector<double> t;
			for (size_t j = 0; j < 7; j++)
				t.push_back(X(i, j) * Z(k, j));
			EXPECT_TRUE(sameBits(xzt[i][k], pairSum(t))) << i << "," << k;
		}
		for (size_t k = 0; k <= i; k++) {
			std::vector<double> t;
			for (size_t j = 0; j < 7; j++)
				t.push_back(X(i, j) * X(k, j));
			EXPECT_TRUE(sameBits(xxt[i][k], pairSum(t))) << i << "," << k;
		}
	}

	// Symmetric times vector: row i gives the pair-order dot of its stored
	// part to entry i, and its off-diagonal terms to the earlier entries in order
	Sym S(5, 34);
	Vec v(5, 35);
	std::vector<double> want(5, 0.0);
	for (size_t i = 0; i < 5; i++) {
		// Row i first adds S(i, k) v[i] into each earlier entry k, then adds its own pair-order
		// dot product to entry i.
		for (size_t k = 0; k < i; k++)
			want[k] += S.m[i][k] * v[i];
		std::vector<double> t;
		for (size_t k = 0; k <= i; k++)
			t.push_back(S.m[i][k] * v[k]);
		want[i] += pairSum(t);
	}
	OutVec sv(sseVpS(v.v, 5, S.m));
	for (size_t i = 0; i < 5; i++)
		EXPECT_TRUE(sameBits(sv[i], want[i])) << i;
}

TEST(MatrixKernelProducts, OptionalRowSummaries)
{
	// rA = 3, cA = 4, rB = 2 (and cB = 2 for A B): every divisor differs
	Mat A(3, 4, 41), B(4, 2, 42), Bt(2, 4, 43), A2(3, 4, 44);
	auto rowSum = [](double** m, size_t i, size_t n) {
		return pairSum(std::vector<double>(m[i], m[i] + n));
	};
	// A kernel fills means only when given the pointer, and OutVec frees each vector.
	double* means = nullptr;
	Out p(sseMpM(A.m, 3, 4, B.m, 4, 2, &means), 3);
	OutVec pm(means);
	// For A B the divisor is cB = 2, the number of entries in a result row.
	for (size_t i = 0; i < 3; i++)
		EXPECT_TRUE(sameBits(pm[i], rowSum(p.m, i, 2) / 2.0)) << "sseMpM " << i;

	Out pt(sseMpMt(A.m, 3, 4, Bt.m, 2, 4, &means), 3);
	OutVec ptm(means);
	for (size_t i = 0; i < 3; i++)
		EXPECT_TRUE(sameBits(ptm[i], rowSum(pt.m, i, 2) / 2.0)) << "sseMpMt " << i;

	// Stored lower-triangle entries of the row, divided by the inner size
	Out s(sym_sseMpMt(A.m, 3, 4, A2.m, 3, 4, &means), 3);
	OutVec sm(means);
	// Row i has i + 1 stored entries: row 2 sums 3 entries and divides by 4.
	for (size_t i = 0; i < 3; i++)
		EXPECT_TRUE(sameBits(sm[i], rowSum(s.m, i, i + 1) / 4.0)) << "sym_sseMpMt " << i;
	// A null second matrix with sizes 0 is accepted, and the summary follows the same rule.
	Out s1(sym_sseMpMt(A.m, 3, 4, nullptr, 0, 0, &means), 3);
	OutVec s1m(means);
	EXPECT_TRUE(sameBits(s1m[2], rowSum(s1.m, 2, 3) / 4.0));

	Out mm(multMpMt(A.m, 3, 4, Bt.m, 2, 4, &means), 3);
	OutVec mmm(means);
	// The multMpMt means are a plain left-to-right sum divided by 2.
	for (size_t i = 0; i < 3; i++)
		EXPECT_TRUE(sameBits(mmm[i], (mm[i][0] + mm[i][1]) / 2.0)) << "multMpMt " << i;

	Vec x(4, 45);
	double* mean = nullptr;
	OutVec vm(sseVpM(x.v, 4, B.m, 4, 2, &mean));
	OutVec vmm(mean);
	// sseVpM's single summary is the mean of its 2 outputs.
	EXPECT_TRUE(sameBits(vmm[0], (vm[0] + vm[1]) / 2.0));
}

/* Block-diagonal kernels */

TEST(MatrixKernelBlocks, FullAndCompressedFormsMatchTheBlockDiagonalProduct)
{
	struct { unsigned blk, rep, rows; } cases[] = { {1, 3, 2}, {2, 2, 3}, {3, 2, 1}, {2, 1, 5}, {3, 3, 4} };
	for (auto k : cases) {
		SCOPED_TRACE("blk " + std::to_string(k.blk) + " rep " + std::to_string(k.rep));
		unsigned blk = k.blk, rep = k.rep, N = blk * rep, r = k.rows;
		Mat B(blk, blk, 51);
		Full Bd = blockDiag(B, rep);
		Mat M(r, N, 52), Mr(N, r, 53);
		Sym S(N, 54);

		// Each result must equal the product with the expanded blockDiag matrix, built from B and
		// its repeat count.
		Out mb(sseMpB(M.m, r, N, B.m, blk, rep), r);
		expectNear(mb.m, mul(M.full(), Bd), r, N);
		Out mbt(sseMpBt(M.m, r, N, B.m, blk, rep), r);
		expectNear(mbt.m, mul(M.full(), tr(Bd)), r, N);
		Out bm(sseBpM(B.m, blk, rep, Mr.m, N, r), N);
		expectNear(bm.m, mul(Bd, Mr.full()), N, r);
		Out bmt(sseBpMt(B.m, blk, rep, M.m, r, N), N);
		expectNear(bmt.m, mul(Bd, tr(M.full())), N, r);
		Out sb(sseSpB(S.m, N, B.m, blk, rep), N);
		expectNear(sb.m, mul(S.full(), Bd), N, N);

		// Compressed: one column (or row) per block stands for blk equal ones
		Mat C(r, rep, 55), Cr(rep, r, 56);
		Full Cx(r, std::vector<double>(N)), Crx(N, std::vector<double>(r));
		for (size_t i = 0; i < r; i++)
			for (size_t j = 0; j < N; j++) {
				// Compressed column j / blk stands for every column of its block: with blk 2,
				// columns 0 and 1 both read compressed column 0.
				Cx[i][j] = C(i, j / blk);
				Crx[j][i] = Cr(j / blk, i);
			}
		// The compressed form is given to sseMpB only when there is more than one block.
		if (rep > 1) {
			Out cb(sseMpB(C.m, r, rep, B.m, blk, rep), r);
			expectNear(cb.m, mul(Cx, Bd), r, N);
		}
		Out bc(sseBpM(B.m, blk, rep, Cr.m, rep, r), N);
		expectNear(bc.m, mul(Bd, Crx), N, r);
		Out bct(sseBpMt(B.m, blk, rep, C.m, r, rep), N);
		expectNear(bct.m, mul(Bd, tr(Cx)), N, r);
	}
}

/* Triple products and quadratic forms */

TEST(MatrixKernelTriple, TripleProductsMatchPlainLoops)
{
	struct { unsigned rA, cA, cB, rC; } shapes[] = { {1, 1, 1, 1}, {2, 3, 2, 3}, {3, 2, 3, 2}, {5, 4, 5, 4} };
	for (auto s : shapes) {
		SCOPED_TRACE(shapeName(s.rA, s.cA) + " " + std::to_string(s.cB) + " " + std::to_string(s.rC));
		Mat A(s.rA, s.cA, 61), B(s.cA, s.cB, 62), C(s.cB, s.rC, 63), Ct(s.rC, s.cB, 64), Bsq(s.cA, s.cA, 65);
		Mat A2(s.rC, s.cA, 66);
		Sym S(s.cA, 67);
		Vec d(s.cA, 68);
		Full fA = A.full(), D = diagOf(d.v, s.cA);

		// A B C against the plain reference. sseMSM multiplies by the full S, and sseMDM by
		// diag(d).
		Out mmm(sseMMM(A.m, s.rA, s.cA, B.m, s.cA, s.cB, C.m, s.cB, s.rC), s.rA);
		expectNear(mmm.m, mul(mul(fA, B.full()), C.full()), s.rA, s.rC);
		Out msm(sseMSM(A.m, s.rA, s.cA, S.m, s.cA, B.m, s.cA, s.cB), s.rA);
		expectNear(msm.m, mul(mul(fA, S.full()), B.full()), s.rA, s.cB);
		Out mdm(sseMDM(A.m, s.rA, s.cA, d.v, B.m, s.cA, s.cB), s.rA);
		expectNear(mdm.m, mul(mul(fA, D), B.full()), s.rA, s.cB);
		Full ABAt = mul(mul(fA, Bsq.full()), tr(fA));
		// With a square middle matrix and no third operand, sseMMMt fills A B A' in the lower
		// triangle only. Passing nullptr with explicit sizes fills the full matrix.
		Out mmmt(sseMMMt(A.m, s.rA, s.cA, Bsq.m, s.cA, s.cA), s.rA);
		expectNear(mmmt.m, ABAt, s.rA, s.rA, true);
		Out mmmt3(sseMMMt(A.m, s.rA, s.cA, B.m, s.cA, s.cB, Ct.m, s.rC, s.cB), s.rA);
		expectNear(mmmt3.m, mul(mul(fA, B.full()), tr(Ct.full())), s.rA, s.rC);
		Out mmmtA(sseMMMt(A.m, s.rA, s.cA, Bsq.m, s.cA, s.cA, nullptr, s.rA, s.cA), s.rA);
		expectNear(mmmtA.m, ABAt, s.rA, s.rA);
		Full ADAt = mul(mul(fA, D), tr(fA));
		Out mdmt(sseMDMt(A.m, s.rA, s.cA, d.v, A2.m, s.rC, s.cA), s.rA);
		expectNear(mdmt.m, mul(mul(fA, D), tr(A2.full())), s.rA, s.rC);
		// sseMDMt follows the same pattern: a null second matrix with sizes 0 gives the full A D
		// A', and the short form gives only the lower triangle.
		Out mdmtA(sseMDMt(A.m, s.rA, s.cA, d.v, nullptr, 0, 0), s.rA);
		expectNear(mdmtA.m, ADAt, s.rA, s.rA);
		Out mdmtS(sseMDMt(A.m, s.rA, s.cA, d.v), s.rA);
		expectNear(mdmtS.m, ADAt, s.rA, s.rA, true);
	}
}

TEST(MatrixKernelTriple, QuadraticFormsWithAndWithoutMasks)
{
	double on, off = 0.0;
	uint64_t ones = ~(uint64_t)0;
	memcpy(&on, &ones, sizeof(on));
	for (unsigned n : {1u, 2u, 3u, 5u}) {
		SCOPED_TRACE(n);
		Mat M(n, n, 71);
		Sym S(n, 72);
		Vec x(n, 73), y(n, 74), mask(n, 1);
		// Indices with i % 3 == 1 are masked out: none for n = 1, and 1 and 4 for n = 5.
		for (size_t i = 0; i < n; i++)
			mask.v[i] = i % 3 == 1 ? off : on;
		auto sel = [&](size_t i) { return i % 3 != 1; };
		double xMy = 0.0, xMx = 0.0, xMyCols = 0.0, xSy = 0.0, xSySel = 0.0;
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++) {
				// x[j] M(j, i) y[i] summed over i and j is x' M y.
				xMy += x[j] * M(j, i) * y[i];
				xMx += x[j] * M(j, i) * x[i];
				if (sel(i)) xMyCols += x[j] * M(j, i) * y[i];
				xSy += x[i] * S(i, j) * y[j];
				if (sel(i) && sel(j)) xSySel += x[i] * S(i, j) * y[j];
			}
		EXPECT_NEAR(multVMV(x.v, M.m, n, y.v), xMy, tol(xMy));
		// Leaving out y is the same as passing x, bit for bit.
		EXPECT_TRUE(sameBits(multVMV(x.v, M.m, n), multVMV(x.v, M.m, n, x.v)));
		EXPECT_NEAR(sseVpMpV(x.v, M.m, n, y.v), xMy, tol(xMy));
		EXPECT_NEAR(sseVpMpV(x.v, M.m, n), xMx, tol(xMx));
		// The mask selects columns of M only
		EXPECT_NEAR(sseVpMpV(x.v, M.m, n, y.v, mask.v), xMyCols, tol(xMyCols));
		EXPECT_NEAR(sseVpSpV(x.v, S.m, n, y.v), xSy, tol(xSy));
		EXPECT_TRUE(sameBits(sseVpSpV(x.v, S.m, n), sseVpSpV(x.v, S.m, n, x.v)));
		// The mask selects rows and columns of S
		EXPECT_NEAR(sseVpSpV(x.v, S.m, n, y.v, mask.v), xSySel, tol(xSySel));
	}
	// x = (1, 2), S = [[2, 1], [1, 3]]: 18, and 4 against y = (1, 0)
	Sym S(2, {2, 1, 3});
	Vec x({1, 2}), y({1, 0});
	EXPECT_EQ(sseVpSpV(x.v, S.m, 2), 18.0);
	// Traced: S x = (4, 7) gives 1*4 + 2*7 = 18, and S y = (2, 1) gives 1*2 + 2*1 = 4.
	EXPECT_EQ(sseVpSpV(x.v, S.m, 2, y.v), 4.0);

	// A mask picking 0 and 2 of a 3 x 3: entry 1 is 0, the others the 2 x 2 product
	Sym T(3, {1, 2, 3, 4, 5, 6});
	// In full, T is [[1, 2, 4], [2, 3, 5], [4, 5, 6]]. With entry 1 masked, v[1] = 10 never adds
	// anything.
	Vec v({1, 10, 100}), m2({on, off, on});
	OutVec tv(sseVpS(v.v, 3, T.m, m2.v));
	EXPECT_EQ(tv[0], 1.0 * 1 + 4.0 * 100);
	EXPECT_EQ(tv[1], 0.0);
	EXPECT_EQ(tv[2], 4.0 * 1 + 6.0 * 100);
	// Into the caller's buffer, cleared first
	Vec buf({7, 7, 7});
	// The call returns the buffer it was given. Entry 1 is row 1 of T times v, 2 + 30 + 500, so
	// the 7 already there was cleared, not added to.
	EXPECT_EQ(sseVpS(v.v, 3, T.m, 3, nullptr, buf.v), buf.v);
	EXPECT_EQ(buf[1], 2.0 * 1 + 3.0 * 10 + 5.0 * 100);
}

/* Kronecker products */

TEST(MatrixKernelKronecker, ProductsMatchTheDefinition)
{
	struct { unsigned rA, cA, rB, cB; } shapes[] = { {1, 1, 1, 1}, {2, 3, 3, 2}, {3, 2, 2, 3} };
	for (auto s : shapes) {
		Mat A(s.rA, s.cA, 81), B(s.rB, s.cB, 82);
		Out k(krnkMM(A.m, s.rA, s.cA, B.m, s.rB, s.cB), (size_t)s.rA * s.rB);
		// Row i * rB + kk, column j * cB + l holds A(i, j) B(kk, l). Each entry is one product, so
		// the comparison is exact.
		for (size_t i = 0; i < s.rA; i++)
			for (size_t kk = 0; kk < s.rB; kk++)
				for (size_t j = 0; j < s.cA; j++)
					for (size_t l = 0; l < s.cB; l++)
						EXPECT_EQ(k[i * s.rB + kk][j * s.cB + l], A(i, j) * B(kk, l));
	}
	struct { unsigned n, m; } sizes[] = { {1, 1}, {2, 3}, {3, 2}, {2, 5} };
	for (auto s : sizes) {
		SCOPED_TRACE(shapeName(s.n, s.m));
		Sym S(s.n, 83), T(s.m, 84);
		size_t N = (size_t)s.n * s.m;
		Out kss(krnkSS(S.m, s.n, T.m, s.m), N), sks(sseSkS(S.m, s.n, T.m, s.m), N);
		for (size_t p = 0; p < N; p++)
			for (size_t q = 0; q <= p; q++) {
				// Only the lower triangle is compared. Index p splits into p / m for S and p % m
				// for T.
				double want = S(p / s.m, q / s.m) * T(p % s.m, q % s.m);
				EXPECT_TRUE(sameBits(kss[p][q], want)) << p << "," << q;
				EXPECT_TRUE(sameBits(sks[p][q], want)) << p << "," << q;
			}
	}
	// S (x) I(3) of a 2 x 2 S
	Sym S(2, {1.5, -2, 4});
	Out k(krnkSI(S.m, 2, 3), 6);
	for (size_t p = 0; p < 6; p++)
		for (size_t q = 0; q <= p; q++) {
			// S (x) I(3) is nonzero only where p and q agree mod 3. k[4][1] is S(1, 0) = -2, and
			// k[5][5] is S(1, 1) = 4.
			double want = p % 3 == q % 3 ? S(p / 3, q / 3) : 0.0;
			EXPECT_EQ(k[p][q], want) << p << "," << q;
		}
	EXPECT_EQ(k[4][1], -2.0);
	EXPECT_EQ(k[5][5], 4.0);
}

/* Vector helpers */

TEST(MatrixKernelVectorHelpers, NegationForms)
{
	Vec x({1.5, -2, 0.25}), out({0, 0, 0});
	// With a fourth argument c the result is c - x: 10 - 1.5 = 8.5 and 10 - 0.25 = 9.75.
	sseVneg(x.v, 3, out.v, 10.0);
	EXPECT_EQ(out[0], 8.5);
	EXPECT_EQ(out[2], 9.75);
	// Without it the result is -x: -(-2) = 2.
	sseVneg(x.v, 3, out.v);
	EXPECT_EQ(out[1], 2.0);
	// -4 times x: -6, then 8.
	sseVnegMul(4.0, x.v, 3, out.v);
	EXPECT_EQ(out[0], -6.0);
	EXPECT_EQ(out[1], 8.0);
	sseVneg(x.v, 3);  // in place
	EXPECT_EQ(x[0], -1.5);
	EXPECT_EQ(x[2], -0.25);
	// After the in-place negation x[1] is 2, so -2 * 2 = -4.
	sseVnegMul(2.0, x.v, 3);
	EXPECT_EQ(x[1], -4.0);
}

/* Dimension halts */

TEST(MatrixKernelDeathTest, EveryDimensionCheckHalts)
{
	// The threadsafe style starts each death test in a freshly executed child instead of a fork of
	// the current process.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	Mat A(3, 3, 1), B(3, 3, 2);
	Sym S(3, 3);
	Vec v(3, 4);
	double** a = A.m;
	double** b = B.m;
	double** s = S.m;
	double* x = v.v;
	double vals[] = {1.0};
	unsigned ends[] = {1, 1}, idx[] = {0};
	// The messages are matched as plain substrings with HasSubstr, so brackets need no escaping.
	const std::string cr = "Can't do matrix multplication, C(mat1)=[3] != [2]=R(mat2)";
	const std::string cc = "Can't do matrix multplication, C(mat1)=[3] != [2]=C(mat2)";
	const std::string rr = "Can't do matrix multplication, R(mat1)=[3] != [2]=R(mat2)";
	const std::string dimMsg = "Dimension error on [matrix multiplication], source wants [3] but target have [2]";
	const std::string blkCol = "Column of first matrix[5] should be dimension of second block matrix[2] times repeatition[3]";
	struct Case {
		const char* func;
		std::function<void()> run;
		// Each case passes one mismatched size, 3 against 2 unless its message names other
		// numbers.
		std::string message;
	} cases[] = {
		{"sseMaC", [&] { sseMaC(a, 3, 3, 1.0, nullptr, 0, 1); }, "ERR"},
		{"sseSsM", [&] { sseSsM(s, a, b, 3, 4, 0.0); }, "SsM must be square"},
		{"sseMpM", [&] { sseMpM(a, 3, 3, b, 2, 3); }, cr},
		{"sym_sseMpM", [&] { sym_sseMpM(a, 3, 3, b, 2, 3); }, cr},
		{"sseMpMt", [&] { sseMpMt(a, 3, 3, b, 3, 2); }, cc},
		{"sym_sseMpMt", [&] { sym_sseMpMt(a, 3, 3, b, 3, 2); }, cc},
		{"sym_sseMpMt", [&] { sym_sseMpMt(a, 3, 3, b, 2, 3); }, rr},
		{"sseMtM", [&] { sseMtM(a, 3, 3, b, 2, 3); }, dimMsg},
		{"sym_sseMtM", [&] { sym_sseMtM(a, 3, 3, b, 2, 3); }, dimMsg},
		{"sym_sseMtM", [&] { sym_sseMtM(a, 3, 3, b, 3, 2); }, dimMsg},
		{"sseMtS", [&] { sseMtS(a, 3, 3, s, 2); }, dimMsg},
		{"sseVpM", [&] { sseVpM(x, 3, a, 2, 3); }, cr},
		{"sseSpB", [&] { sseSpB(s, 3, a, 2, 2); },
			"Size of first matrix[3] should be dimension of second block matrix[2] times repeatition[2]"},
		{"multMpM", [&] { multMpM(a, 3, 3, 0, 0, b, 2, 3, 0, 0, a, 0, 0, 0, 0); }, cr},
		{"multMpMt", [&] { multMpMt(a, 3, 3, 0, 0, b, 3, 2, 0, 0, a, 0, 0, 0, 0); }, cc},
		{"multMpMt", [&] { multMpMt(a, 3, 3, b, 3, 2); }, "DIMERR"},
		{"multMS", [&] { multMS(a, 3, 3, s, 2); },
			"Column size of first matrix [3] is not match with dimension of second symmetric matrix [2]"},
		{"multMP", [&] { multMP(a, 3, 3, vals, 2, 1, ends, idx); },
			"Column size of first matrix [3] is not match with row size of second sparase matrix [2]"},
		{"multSMt", [&] { multSMt(s, 3, a, 3, 2); }, dimMsg},
		{"sseMpB", [&] { sseMpB(a, 3, 5, b, 2, 3); }, blkCol},
		{"sseMpBt", [&] { sseMpBt(a, 3, 5, b, 2, 3); }, blkCol},
		{"sseBpM", [&] { sseBpM(b, 2, 3, a, 5, 3); }, "Incompatible dimension"},
		{"sseBpMt", [&] { sseBpMt(b, 2, 3, a, 3, 5); }, "Incompatible dimension"},
		{"sseMSM", [&] { sseMSM(a, 3, 3, s, 2, b, 2, 3); },
			"Invalid dimension match, source wants [3] but target have [2]"},
		{"sseMSM", [&] { sseMSM(a, 3, 3, s, 3, b, 2, 3); }, cr},
		{"sseMDM", [&] { sseMDM(a, 3, 3, x, b, 2, 3); },
			"Dimension error on [MDM], source wants [3] but target have [2]"},
		{"sseMDMt", [&] { sseMDMt(a, 3, 3, x, b, 3, 2); },
			"Invalid dimension match, source wants [3] but target have [2]"},
		{"sseVpS", [&] { sseVpS(x, 3, s, 2, nullptr, nullptr); },
			"Vector size[3] is not match to the size of symmetric matrix[2]"},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(std::string(k.func) + ": " + k.message);
		// Both the HALTED prefix with the function name and the message must appear.
		EXPECT_EXIT(k.run(), ExitedWithCode(1),
			AllOf(HasSubstr("HALTED in [" + std::string(k.func) + "]"), HasSubstr(k.message)));
	}
}

TEST(MatrixKernelDeathTest, BlockSizesDoNotWrapIn32Bits)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// 65536 x 65537 is 65536 modulo 2^32: a wrapped product would take these
	// for matching sizes and read far past the operands
	Mat A(1, 1, 1), B(1, 1, 2);
	Sym S(1, 3);
	// The operands are 1 x 1, so the halt must come from the size check before any element is
	// read. 65536 * 65537 = 4295032832 = 2^32 + 65536.
	EXPECT_EXIT(sseSpB(S.m, 65536, B.m, 65536, 65537), ExitedWithCode(1),
		HasSubstr("Size of first matrix[65536] should be dimension of second block matrix[65536] times repeatition[65537]"));
	EXPECT_EXIT(sseMpB(A.m, 1, 65536, B.m, 65536, 65537), ExitedWithCode(1),
		HasSubstr("Column of first matrix[65536] should be dimension of second block matrix[65536]"));
	EXPECT_EXIT(sseMpBt(A.m, 1, 65536, B.m, 65536, 65537), ExitedWithCode(1),
		HasSubstr("Column of first matrix[65536]"));
	EXPECT_EXIT(sseBpM(B.m, 65536, 65537, A.m, 65536, 1), ExitedWithCode(1), HasSubstr("Incompatible dimension"));
	EXPECT_EXIT(sseBpMt(B.m, 65536, 65537, A.m, 1, 65536), ExitedWithCode(1), HasSubstr("Incompatible dimension"));
}
