/*
 * Tests the special vector kinds: a constant-value vector, an all-ones unit vector with no buffer,
 * and a sparse vector holding values at listed positions. Each test compares sums, element-wise
 * results, products with diagonal, dense and symmetric matrices, outer products and file output
 * against numbers worked by hand. It also checks that refused or mis-sized operations exit with
 * code 1 and a matching message. Small helpers move data between std::vector, cVector and dense
 * matrices so that results compare with EXPECT_EQ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/testutil.h"
#include "utils/linalg/matrices/diag.h"
#include "utils/linalg/matrices/idt.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "core/memmgr.h"
#include "utils/linalg/special_vectors.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

std::vector<double> values(const cVector& v)
{
	return std::vector<double>(v.get(), v.get() + v.size());
}

cVector vec(const std::vector<double>& a)
{
	cVector v((unsigned)a.size());
	for (size_t i = 0; i < a.size(); i++) v.get()[i] = a[i];
	return v;
}

typedef std::vector<std::vector<double> > xFull;

cStdMatrix dense(const xFull& R)
{
	// Column count is taken from R[0], so R must have at least one row.
	cStdMatrix M((unsigned)R.size(), (unsigned)R[0].size(), (char)0);
	for (size_t i = 0; i < R.size(); i++)
		for (size_t j = 0; j < R[i].size(); j++) M.get()[i][j] = R[i][j];
	return M;
}

xFull fullOf(const cStdMatrix& M)
{
	xFull R(M.row(), std::vector<double>(M.col()));
	for (size_t i = 0; i < M.row(); i++)
		for (size_t j = 0; j < M.col(); j++) R[i][j] = M.get()[i][j];
	return R;
}

xFull fullOf(const cSymMatrix& S)
{
	xFull R(S.row(), std::vector<double>(S.row()));
	for (size_t i = 0; i < S.row(); i++)
		for (size_t j = 0; j < S.row(); j++) R[i][j] = j <= i ? S.get()[i][j] : S.get()[j][i];
	return R;
}

const xFull M32 = { { 1, 2 }, { 3, -4 }, { 0.5, 6 } };  // column sums 4.5, 4; row sums 3, -1, 6.5
// Column sums 2, 8, 8, used for the products with the symmetric matrix.
const xFull S3 = { { 2, 1, -1 }, { 1, 3, 4 }, { -1, 4, 5 } };

} // namespace

TEST(ValVector, SumsAndMaterialisedBuffer)
{
	cValVector c(3, 2.0);
	double R_ss = 0;
	// The sum is 3 · 2 = 6 and the sum of squares written through the pointer is 3 · 4 = 12.
	EXPECT_EQ(c.sum(&R_ss), 6.0);
	EXPECT_EQ(R_ss, 12.0);
	EXPECT_EQ(c.ss(), 12.0);
	EXPECT_EQ(c.mean(), 2.0);
	// Weighted by the argument: 2 · (1 + 2 + 3) = 12.
	EXPECT_EQ(c.sum(vec({ 1, 2, 3 })), 12.0);
	double* Ra_buf = c.get();
	ASSERT_NE(Ra_buf, nullptr);
	// get() yields a 16-byte aligned buffer filled with the value, and the same pointer on
	// repeated calls.
	EXPECT_EQ((uintptr_t)Ra_buf % 16, 0u);
	EXPECT_EQ(c.get(), Ra_buf);
	EXPECT_EQ(std::vector<double>(Ra_buf, Ra_buf + 3), (std::vector<double>{ 2, 2, 2 }));
	// A change of value reaches the buffer already handed out.
	c.inv();
	// The inverse of 2 is 0.5.
	EXPECT_EQ(c.val(), 0.5);
	EXPECT_EQ(c.get(), Ra_buf);
	EXPECT_EQ(Ra_buf[2], 0.5);

	// toVector gives an owned copy with its own buffer.
	cVector X_plain = c.toVector();
	EXPECT_EQ(values(X_plain), (std::vector<double>{ 0.5, 0.5, 0.5 }));
	EXPECT_FALSE(X_plain.isBorrowed());
	EXPECT_NE(X_plain.get(), Ra_buf);

	// A move takes the value, not the buffer.
	cValVector d(std::move(c));
	EXPECT_EQ(d.val(), 0.5);
	EXPECT_EQ(d.size(), 3u);
	EXPECT_NE(d.get(), Ra_buf);
	// The moved-from vector reports being borrowed.
	EXPECT_TRUE(c.isBorrowed());

	double R_fill = 7;
	// Resizes to 2 and takes the value 7 from the pointer.
	d.init(2, nullptr, &R_fill);
	EXPECT_EQ(d.size(), 2u);
	EXPECT_EQ(values(d.toVector()), (std::vector<double>{ 7, 7 }));

	cValVector z(2, 0.0);
	// Refusals: inverse of zero, weights of a different size, a random fill (fourth argument 1)
	// and vector values.
	EXPECT_EXIT(z.inv(), ExitedWithCode(1), "Can't take inverse to 0 in size \\[2\\] valvector");
	EXPECT_EXIT(z.sum(vec({ 1, 2, 3 })), ExitedWithCode(1), "vector-vector sum.*\\[2\\].*\\[3\\]");
	double Ra_w[1] = { 1 };
	EXPECT_EXIT(z.sum(Ra_w, 1), ExitedWithCode(1), "vector-vector sum");
	EXPECT_EXIT(z.init(2, nullptr, &R_fill, 1), ExitedWithCode(1), "Unit vector can't be initiated with random");
	EXPECT_EXIT(z.init(2, Ra_w, &R_fill), ExitedWithCode(1), "Unit vector can't be initiated with vector values");
}

// Constant results keep the size and carry the new value.
TEST(ValVector, ConstantResults)
{
	cValVector c(3, 2.0);
	cUnitVector u(4);
	struct Case {
		const char* S_op;
		std::function<cValVector()> fn;
		unsigned n;
		double v;
	};
	cIdtMatrix I(3);
	// Each case gives the expected size and value of the result; a unit vector counts as the value
	// 1, so u - 3 is -2 and u / 4 is 0.25.
	for (const Case& C : std::vector<Case>{
		{ "c+1", [&] { return c + 1.0; }, 3, 3 },
		{ "c-0.5", [&] { return c - 0.5; }, 3, 1.5 },
		{ "c*3", [&] { return c * 3.0; }, 3, 6 },
		{ "c/4", [&] { return c / 4.0; }, 3, 0.5 },
		{ "p1p", [&] { return c.p1p(); }, 3, -2 },
		{ "sq", [&] { return c.sq(); }, 3, 4 },
		{ "sqrt", [&] { return c.sqrt(); }, 3, std::sqrt(2.0) },
		{ "cb", [&] { return c.cb(); }, 3, 8 },
		{ "clone", [&] { return c.clone(); }, 3, 2 },
		{ "c*I", [&] { return c * I; }, 3, 2 },
		{ "subset", [&] { return c.subset(1, 2); }, 2, 2 },
		{ "u*5", [&] { return u * 5.0; }, 4, 5 },
		{ "u-3", [&] { return u - 3.0; }, 4, -2 },
		{ "u+3", [&] { return u + 3.0; }, 4, 4 },
		{ "u/4", [&] { return u / 4.0; }, 4, 0.25 },
	}) {
		cValVector r = C.fn();
		EXPECT_EQ(r.size(), C.n) << C.S_op;
		EXPECT_EQ(r.val(), C.v) << C.S_op;
	}
	EXPECT_EQ(c.val(), 2.0);
	// subset(2, 2) would end at 4 in a size-3 vector; subset(3, 0) starts past the end even with
	// length zero.
	EXPECT_EXIT(c.subset(2, 2), ExitedWithCode(1), "vector subsetting.*\\[3\\].*\\[4\\]");
	EXPECT_EXIT(c.subset(3, 0), ExitedWithCode(1), "vector subsetting");
}

// Products that give plain vectors and matrices, against naive loops.
TEST(ValVector, VectorAndMatrixProducts)
{
	const double v = 2.5;
	cValVector c(3, v);
	cVector y = vec({ 1, -2, 4 });
	// Element-wise 2.5 - y and 2.5 + y.
	EXPECT_EQ(values(c - y), (std::vector<double>{ 1.5, 4.5, -1.5 }));
	EXPECT_EQ(values(c + y), (std::vector<double>{ 3.5, 0.5, 6.5 }));
	cVector y2 = vec({ 2, 4 });
	// Multiplying by a shorter vector gives a result of that vector's length: 2.5 · 2 and 2.5 · 4.
	EXPECT_EQ(values(c * y2), (std::vector<double>{ 5, 10 }));
	EXPECT_EQ(values(c / y2), (std::vector<double>{ 1.25, 0.625 }));
	EXPECT_EQ(values(y2), (std::vector<double>{ 0.5, 0.25 }));  // left holding its reciprocals
	EXPECT_EXIT(c - y2, ExitedWithCode(1), "Vector subtraction");
	EXPECT_EXIT(c + y2, ExitedWithCode(1), "Vector addition");

	cDiagMatrix D(3, xDiagFill::UNINIT);
	D.values()[0] = 1, D.values()[1] = -2, D.values()[2] = 3;
	EXPECT_EQ(values(c * D), (std::vector<double>{ 2.5, -5, 7.5 }));
	cStdMatrix M = dense(M32);
	// Each element is v times a column sum of M32.
	EXPECT_EQ(values(c * M), (std::vector<double>{ 4.5 * v, 4 * v }));
	cSymMatrix S(3, (char)0);
	for (size_t i = 0; i < 3; i++)
		for (size_t j = 0; j <= i; j++) S.get()[i][j] = S3[i][j];
	EXPECT_EQ(values(c * S), (std::vector<double>{ 2 * v, 8 * v, 8 * v }));
	cValVector c2(2, v);
	// Mt multiplies by the transpose, so a length-2 vector gives v times each of the three row
	// sums.
	EXPECT_EQ(values(c2.Mt(M)), (std::vector<double>{ 3 * v, -1 * v, 6.5 * v }));
	cDiagMatrix D2(0.0, 2);
	EXPECT_EXIT(c * D2, ExitedWithCode(1), "vector-matrix multiplication.*\\[3\\].*\\[2\\]");
	EXPECT_EXIT(c2 * M, ExitedWithCode(1), "vector-matrix multiplication.*\\[2\\].*\\[3\\]");
	EXPECT_EXIT(c.Mt(M), ExitedWithCode(1), "vector-matrix multiplication.*\\[3\\].*\\[2\\]");

	// toMt is a 1 x 3 row; tV is the outer product with itself, v² everywhere, and an optional
	// scale multiplies it.
	EXPECT_EQ(fullOf(c.toMt()), (xFull{ { v, v, v } }));
	EXPECT_EQ(fullOf(c.tV()), xFull(3, std::vector<double>(3, v * v)));
	EXPECT_EQ(fullOf(c.tV(2.0)), xFull(3, std::vector<double>(3, v * v * 2)));
	cVector w = vec({ 1, -1 });
	// The outer product with w is 3 x 2 with elements v · w_j · 2.
	EXPECT_EQ(fullOf(c.tV(w, 2.0)), xFull(3, (std::vector<double>{ 2 * v, -2 * v })));
	// A NaN scale reaches the result.
	EXPECT_TRUE(std::isnan(fullOf(c.tV(w, KALDEN_NAN))[0][0]));
}

TEST(UnitVector, SumsAndProducts)
{
	cUnitVector u(3);
	// The unit vector has no buffer, unlike the constant-value vector.
	EXPECT_EQ(u.get(), nullptr);
	double R_ss = 0;
	EXPECT_EQ(u.sum(&R_ss), 3.0);
	EXPECT_EQ(R_ss, 3.0);
	EXPECT_EQ(u.ss(), 3.0);
	EXPECT_EQ(u.sum(vec({ 1, 2, 3.5 })), 6.5);
	EXPECT_EQ(&u.inv(), &u);
	cIdtMatrix I5(5);
	EXPECT_EQ(&(u *= I5), &u);  // no size check
	EXPECT_EQ(values(u.toVector()), (std::vector<double>{ 1, 1, 1 }));
	// p1p of ones gives zeros.
	EXPECT_EQ(values(u.p1p()), (std::vector<double>{ 0, 0, 0 }));
	cIdtMatrix I3(3);
	// sq, sqrt, cb, clone and the identity product each return a unit vector of size 3.
	for (const cUnitVector& r : { u.sq(), u.sqrt(), u.cb(), u.clone(), u * I3 }) EXPECT_EQ(r.size(), 3u);
	EXPECT_EQ(u.subset(0, 2).size(), 2u);
	EXPECT_EXIT(u.subset(1, 3), ExitedWithCode(1), "vector subsetting.*\\[3\\].*\\[4\\]");

	cVector y = vec({ 2, 4, -8 });
	EXPECT_EQ(values(u - y), (std::vector<double>{ -1, -3, 9 }));
	EXPECT_EQ(values(u + y), (std::vector<double>{ 3, 5, -7 }));
	cVector uy = u * y;
	EXPECT_EQ(values(uy), values(y));
	// The product is a copy of y with its own buffer.
	EXPECT_NE(uy.get(), y.get());
	// Reciprocals of the divisor: 1/2 and 1/4.
	EXPECT_EQ(values(cUnitVector(2) / vec({ 2, 4 })), (std::vector<double>{ 0.5, 0.25 }));
	EXPECT_EXIT(cUnitVector(2) / y, ExitedWithCode(1), "vector-vector division.*\\[2\\].*\\[3\\]");

	cDiagMatrix D(3, xDiagFill::UNINIT);
	D.values()[0] = 1, D.values()[1] = -2, D.values()[2] = 3;
	cVector ud = u * D;
	EXPECT_EQ(values(ud), (std::vector<double>{ 1, -2, 3 }));
	// The result copies the diagonal rather than sharing its storage.
	EXPECT_NE(ud.get(), D.values());
	cStdMatrix M = dense(M32);
	EXPECT_EQ(values(u * M), (std::vector<double>{ 4.5, 4 }));
	// Column sums 4.5, 4 for the row product; row sums 3, -1, 6.5 for the transpose product.
	EXPECT_EQ(values(cUnitVector(2).Mt(M)), (std::vector<double>{ 3, -1, 6.5 }));
	cSymMatrix S(3, (char)0);
	for (size_t i = 0; i < 3; i++)
		for (size_t j = 0; j <= i; j++) S.get()[i][j] = S3[i][j];
	EXPECT_EQ(values(u * S), (std::vector<double>{ 2, 8, 8 }));
	EXPECT_EXIT(cUnitVector(2) * M, ExitedWithCode(1), "vector-matrix multiplication");
	EXPECT_EXIT(u.Mt(M), ExitedWithCode(1), "vector-matrix multiplication");

	EXPECT_EQ(fullOf(u.toMt()), (xFull{ { 1, 1, 1 } }));
	EXPECT_EQ(fullOf(u.tV()), xFull(3, std::vector<double>(3, 1.0)));
	EXPECT_EQ(fullOf(u.tV(-2.0)), xFull(3, std::vector<double>(3, -2.0)));
	// A 3 x 2 matrix of 0.5 · (1, 3).
	EXPECT_EQ(fullOf(u.tV(vec({ 1, 3 }), 0.5)), xFull(3, (std::vector<double>{ 0.5, 1.5 })));

	double R_fill = 1, Ra_w[2] = { 0, 0 };
	// Only the size changes; no values are needed.
	u.init(5);
	EXPECT_EQ(u.size(), 5u);
	EXPECT_EXIT(u.init(2, nullptr, nullptr, 1), ExitedWithCode(1), "Unit vector can't be initiated with random");
	EXPECT_EXIT(u.init(2, nullptr, &R_fill), ExitedWithCode(1), "Unit vector can't be initiated with scalar value");
	EXPECT_EXIT(u.init(2, Ra_w), ExitedWithCode(1), "Unit vector can't be initiated with vector values");
	// After init(5) the size is 5, so two weights mismatch.
	EXPECT_EXIT(u.sum(Ra_w, 2), ExitedWithCode(1), "vector-vector sum");

	cUnitVector m(std::move(u));
	EXPECT_EQ(m.size(), 5u);
	// The moved-from unit vector reports being borrowed.
	EXPECT_TRUE(u.isBorrowed());
}

TEST(SpecialVectors, RefusedOperationsHalt)
{
	cValVector c(2, 1.0);
	cUnitVector u(2);
	cVector y(2u), out(2u);
	cDiagMatrix D(1.0, 2);
	cIdtMatrix I(2);
	struct Case {
		const char* S_func;
		std::function<void()> fn;
	};
	// Every in-place change and every assignment on a constant-value or unit vector halts; S_func
	// is spliced into a regex, so + and * are escaped.
	for (const Case& C : std::vector<Case>{
		{ "set0", [&] { c.set0(); } }, { "neg", [&] { c.neg(); } }, { "sub", [&] { c.sub(y, out); } },
		{ "operator=", [&] { c = y; } }, { "operator=", [&] { c = cValVector(2, 3.0); } },
		{ "operator-=", [&] { c -= 1.0; } }, { "operator-=", [&] { c -= y; } },
		{ "operator\\+=", [&] { c += 1.0; } }, { "operator\\+=", [&] { c += 1u; } },
		{ "operator\\+=", [&] { c += y; } }, { "operator\\*=", [&] { c *= 2.0; } },
		{ "operator\\*=", [&] { c *= y; } }, { "operator\\*=", [&] { c *= D; } },
		{ "operator\\*=", [&] { c *= I; } }, { "operator/=", [&] { c /= 2.0; } },
		{ "operator/=", [&] { c /= y; } },
		{ "set0", [&] { u.set0(); } }, { "neg", [&] { u.neg(1.0); } }, { "sub", [&] { u.sub(y, out); } },
		{ "operator=", [&] { u = y; } }, { "operator=", [&] { u = cUnitVector(2); } },
		{ "operator-=", [&] { u -= y; } }, { "operator\\+=", [&] { u += 1.0; } },
		{ "operator\\*=", [&] { u *= 2.0; } }, { "operator\\*=", [&] { u *= D; } },
		{ "operator/=", [&] { u /= y; } },
	})
		EXPECT_EXIT(C.fn(), ExitedWithCode(1),
			std::string("HALTED in \\[") + C.S_func + "\\].*This command cannot be done!");
}

TEST(SpecialVectors, FilesWriteTheConstant)
{
	testutil::TempDir X_dir;
	// With the prefix X_dir/run, file("val") writes run.val; each value is followed by a tab and
	// the line ends with a newline, with the unit value written as "1.0".
	testutil::OutPrefix X_out(X_dir.file("run"));
	cValVector(3, 0.25).file("val");
	cUnitVector(2).file("unit");
	EXPECT_EQ(testutil::readFile(X_dir.file("run.val")), "0.25\t0.25\t0.25\t\n");
	EXPECT_EQ(testutil::readFile(X_dir.file("run.unit")), "1.0\t1.0\t\n");
}

TEST(SpsVector, SumsAndProducts)
{
	unsigned Na_idx[2] = { 1, 4 };
	double* Ra_val = _sseVector(2);
	Ra_val[0] = 2, Ra_val[1] = 3;
	// A size-5 vector holding 2 at position 1 and 3 at position 4.
	cSpsVector s(Ra_val, 5, 2, Na_idx);  // owns Ra_val from here on
	EXPECT_EQ(s.size(), 5u);
	EXPECT_EQ(s.count(), 2u);
	EXPECT_EQ(s.get(), Ra_val);
	double R_ss = 0;
	// Sum 2 + 3 = 5; sum of squares 4 + 9 = 13.
	EXPECT_EQ(s.sum(&R_ss), 5.0);
	EXPECT_EQ(R_ss, 13.0);
	double Ra_w[5] = { 1, 1, 1, 1, 10 };
	// Weighted: 1 · 2 + 10 · 3 = 32; the next line gives -1 · 2 + 0.5 · 3 = -0.5.
	EXPECT_EQ(s.sum(Ra_w, 5), 32.0);
	EXPECT_EQ(s.sum(vec({ 0, -1, 0, 0, 0.5 })), -0.5);
	EXPECT_EXIT(s.sum(Ra_w, 4), ExitedWithCode(1), "vector-vector sum.*\\[5\\].*\\[4\\]");

	cSpsVector p = s.p1p();
	// p1p turns (2, 3) into (-2, -6) and keeps the size.
	EXPECT_EQ(std::vector<double>(p.get(), p.get() + 2), (std::vector<double>{ -2, -6 }));
	EXPECT_EQ(p.size(), 5u);
	EXPECT_NE(p.positions(), s.positions());
	Na_idx[0] = 0;  // the result's positions are its own copy
	EXPECT_EQ(p.positions()[0], 1u);
	cSpsVector q(std::move(p));
	// Weighted: 1 · (-2) + 10 · (-6) = -62.
	EXPECT_EQ(q.sum(Ra_w, 5), -62.0);

	s.set0();
	EXPECT_EQ(s.sum(), 0.0);
	// Empty: no values and no positions, so the sums, the sum of squares and the p1p count are all
	// zero.
	cSpsVector e(nullptr, 4, 0, nullptr);
	EXPECT_EQ(e.sum(&R_ss), 0.0);
	EXPECT_EQ(R_ss, 0.0);
	EXPECT_EQ(e.sum(Ra_w, 4), 0.0);
	EXPECT_EQ(e.p1p().count(), 0u);
}
