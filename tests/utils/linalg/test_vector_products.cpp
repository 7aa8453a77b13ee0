/*
 * Checks cVector products against cStdMatrix and cDiagMatrix operands: the row product x*M and the
 * transposed product y.Mt(M) against naive loops, diagonal scaling both out of place and in place,
 * and the matrix-valued results tV, toMt, colP and krnkV. It also checks that shape mismatches end
 * the process with exit code 1 and a message. The helpers below build operands from
 * std::vector<double> and read results back, so whole vectors can be compared with EXPECT_EQ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "utils/linalg/matrices/diag.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/vector.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

typedef std::vector<double> Vals;

// Copies each value into a new cVector of the same length through its raw buffer.
cVector make(const Vals& v)
{
	cVector x((unsigned)v.size());
	for (size_t i = 0; i < v.size(); i++) x.get()[i] = v[i];
	return x;
}

// Reads back size() doubles from get(), so a failed EXPECT_EQ prints both whole vectors.
Vals vals(const cVector& x)
{
	return Vals(x.get(), x.get() + x.size());
}

// r x c dense matrix with distinct, non-trivial elements.
cStdMatrix dense(unsigned r, unsigned c)
{
	cStdMatrix M(r, c, (char)0);
	// Element (i, j) is (i*c + j)*0.75 - 4, plus 0.125 in odd columns, so every element differs
	// and a transposed index shows up. For example, r=3, c=2 gives M[1][1] = 3*0.75 - 4 + 0.125 =
	// -1.625.
	for (unsigned i = 0; i < r; i++)
		for (unsigned j = 0; j < c; j++)
			M.get()[i][j] = (double)(i * c + j) * 0.75 - 4.0 + (j % 2 ? 0.125 : 0.0);
	return M;
}

cDiagMatrix diagOf(const Vals& v)
{
	// Every diagonal value is written in the loop below, so no fill is asked for at construction.
	cDiagMatrix d((unsigned)v.size(), xDiagFill::UNINIT);
	for (size_t i = 0; i < v.size(); i++) d.values()[i] = v[i];
	return d;
}

bool aligned(const void* p)
{
	// True when the address is a multiple of 16 bytes.
	return (uintptr_t)p % 16 == 0;
}

} // namespace

// x'M and x M' against naive loops, at odd and even sizes.
TEST(VectorProducts, DenseRowAndTransposedProducts)
{
	// Sizes 1 and mixed odd and even values give 16 shapes, square and non-square alike.
	const unsigned Na_r[] = { 1, 2, 3, 5 }, Na_c[] = { 1, 2, 4, 5 };
	for (unsigned r : Na_r)
		for (unsigned c : Na_c) {
			SCOPED_TRACE(std::to_string(r) + " x " + std::to_string(c));
			cStdMatrix M = dense(r, c);
			cVector x(r), y(c);
			for (unsigned i = 0; i < r; i++) x.get()[i] = 1.5 - i;
			for (unsigned j = 0; j < c; j++) y.get()[j] = 0.5 * j - 1;

			// Result j is the sum over rows of x_i*M[i][j], so the length is c. It must own its
			// buffer and be 16-byte aligned.
			cVector xM = x * M;
			ASSERT_EQ(xM.size(), c);
			EXPECT_TRUE(aligned(xM.get()));
			EXPECT_FALSE(xM.isBorrowed());
			for (unsigned j = 0; j < c; j++) {
				double s = 0;
				for (unsigned i = 0; i < r; i++) s += x.get()[i] * M.get()[i][j];
				EXPECT_NEAR(xM.get()[j], s, 1e-12);
			}

			// Computes M*y, one entry per row of M.
			cVector My = y.Mt(M);
			ASSERT_EQ(My.size(), r);
			EXPECT_FALSE(My.isBorrowed());
			for (unsigned i = 0; i < r; i++) {
				double s = 0;
				for (unsigned j = 0; j < c; j++) s += M.get()[i][j] * y.get()[j];
				EXPECT_NEAR(My.get()[i], s, 1e-12);
			}
		}
}

TEST(VectorProducts, WithDiagonal)
{
	cVector x = make({ 1, -2, 3 });
	cDiagMatrix D = diagOf({ 0.5, 4, -1 });
	// Scales elementwise: {1*0.5, -2*4, 3*-1} = {0.5, -8, -3}. The operator leaves x unchanged,
	// the compound form returns x itself, and D is untouched in both cases.
	EXPECT_EQ(vals(x * D), (Vals{ 0.5, -8, -3 }));
	EXPECT_EQ(vals(x), (Vals{ 1, -2, 3 }));
	EXPECT_EQ(&(x *= D), &x);
	EXPECT_EQ(vals(x), (Vals{ 0.5, -8, -3 }));
	EXPECT_EQ(vals(D.diag()), (Vals{ 0.5, 4, -1 }));
}

TEST(VectorProducts, MatrixResults)
{
	cVector x = make({ 1, -2, 3 });
	cVector y = make({ 0.5, 2 });

	struct Outer {
		double f;
		double scale;
	};
	// A NaN factor gives the plain outer product x_i*y_j, while factor 3.0 scales every element by
	// 3. The scale field holds the expected multiplier.
	for (Outer o : { Outer{ KALDEN_NAN, 1.0 }, Outer{ 3.0, 3.0 } }) {
		cStdMatrix T = x.tV(y, o.f);
		ASSERT_EQ(T.row(), 3u);
		ASSERT_EQ(T.col(), 2u);
		for (unsigned i = 0; i < 3; i++)
			for (unsigned j = 0; j < 2; j++)
				EXPECT_DOUBLE_EQ(T.get()[i][j], x.get()[i] * y.get()[j] * o.scale);
	}

	cStdMatrix R = x.toMt();
	ASSERT_EQ(R.row(), 1u);
	ASSERT_EQ(R.col(), 3u);
	EXPECT_NE(R.get()[0], x.get());
	x.get()[0] = 9;
	EXPECT_EQ(R.get()[0][0], 1.0);
	EXPECT_EQ(R.get()[0][2], 3.0);
	x.get()[0] = 1;

	// Row i scaled by x_i, on a matrix with more rows than columns.
	cStdMatrix M = dense(3, 2);
	cStdMatrix P = x.colP(M);
	ASSERT_EQ(P.row(), 3u);
	ASSERT_EQ(P.col(), 2u);
	for (unsigned i = 0; i < 3; i++)
		for (unsigned j = 0; j < 2; j++) EXPECT_DOUBLE_EQ(P.get()[i][j], M.get()[i][j] * x.get()[i]);

	// x (x) M: block i is M times x_i.
	cStdMatrix K = y.krnkV(M);
	ASSERT_EQ(K.row(), 6u);
	ASSERT_EQ(K.col(), 2u);
	for (unsigned i = 0; i < 2; i++)
		for (unsigned k = 0; k < 3; k++)
			for (unsigned j = 0; j < 2; j++)
				EXPECT_DOUBLE_EQ(K.get()[i * 3 + k][j], y.get()[i] * M.get()[k][j]);
	EXPECT_EQ(cVector().krnkV(M).row(), 0u);
}

TEST(VectorProducts, ShapeErrorsStopTheRun)
{
	struct Case {
		const char* S_name;
		std::function<void()> run;
		const char* S_msg;
	};
	// Each case runs in a death test. Messages are regexes, so brackets and parentheses are
	// escaped.
	const std::vector<Case> X = {
		{ "row vector times dense", [] { make({ 1, 2 }) * dense(3, 2); },
			"Can't do matrix multplication, C\\(mat1\\)=\\[2\\] != \\[3\\]=R\\(mat2\\)" },
		{ "Mt", [] { make({ 1, 2, 3 }).Mt(dense(3, 2)); },
			"Dimension error on \\[Vector-matrix multiplication\\], source wants \\[3\\] but target have \\[2\\]" },
		{ "times diagonal", [] { make({ 1, 2 }) * diagOf({ 1, 2, 3 }); },
			"Dimension error on \\[Vector-matrix multiplication\\], source wants \\[2\\] but target have \\[3\\]" },
		{ "in place times diagonal", [] { cVector x = make({ 1, 2 }); x *= diagOf({ 1 }); },
			"Dimension error on \\[Vector-matrix multiplication\\], source wants \\[2\\] but target have \\[1\\]" },
		// The column count would let a 2-vector through on a 3 x 2 matrix and
		// read past it: the rows are what it indexes.
		{ "colP against the rows", [] { make({ 1, 2 }).colP(dense(3, 2)); },
			"Dimension error on \\[Vector-matrix column-wise product\\], source wants \\[2\\] but target have \\[3\\]" },
	};
	for (const Case& c : X) {
		SCOPED_TRACE(c.S_name);
		EXPECT_EXIT(c.run(), ExitedWithCode(1), c.S_msg);
	}
	// The same operands are fine for x M'.
	EXPECT_EQ(make({ 1, 2 }).Mt(dense(3, 2)).size(), 3u);
}
