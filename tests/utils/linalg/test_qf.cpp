/*
 * Checks the quadratic forms x'Ax and x'Ay from the plain, unit and constant-value vectors against
 * every matrix kind by comparing each result with plain loops over a dense copy of the matrix.
 * cases() builds each matrix beside its dense reference and binds the six forms into std::function
 * members, so one loop can run every overload that the compiler picks for that matrix's static
 * type. Further tests go through hand-worked examples, one value per block for block-diagonal
 * matrices, masked forms, and size mismatches that must exit with code 1 and a matching message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/memmgr.h"
#include "utils/linalg/qf.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

typedef std::vector<std::vector<double> > xFull;

// Whole numbers (so every sum is exact in any order), signs mixed.
double elem(size_t i, size_t j, size_t seed)
{
	// Results lie in -11..11 because the remainder is 0..22, so EXPECT_EQ can be used below; for
	// example elem(1, 2, 0) = (31 + 34 + 0 + 2) % 23 - 11 = 67 % 23 - 11 = 10.
	return (double)((i * 31 + j * 17 + seed * 7 + i * j) % 23) - 11.0;
}

cVector vec(const std::vector<double>& a)
{
	cVector v((unsigned)a.size());
	for (size_t i = 0; i < a.size(); i++) v.get()[i] = a[i];
	return v;
}

std::vector<double> values(const cVector& v)
{
	return std::vector<double>(v.get(), v.get() + v.size());
}

// sum_ij x_i A_ij y_j, plain loops.
double naive(const std::vector<double>& x, const xFull& A, const std::vector<double>& y)
{
	double R = 0;
	// The bounds come from x and y, not A, so A must have at least x.size() rows and y.size()
	// columns.
	for (size_t i = 0; i < x.size(); i++)
		for (size_t j = 0; j < y.size(); j++) R += x[i] * A[i][j] * y[j];
	return R;
}

// A matrix of every kind with its dense reference and the forms of the
// three vector kinds, bound to the matrix's static type.
struct QfCase {
	std::string S_name;
	xFull R;
	// x and xy take a plain vector, u and uy a unit vector, c and cy a constant-value vector; the
	// second argument of each two-argument form is the right-hand y.
	std::function<double(const cVector&)> x;
	std::function<double(const cVector&, const cVector&)> xy;
	std::function<double(const cUnitVector&)> u;
	std::function<double(const cUnitVector&, const cVector&)> uy;
	std::function<double(const cValVector&)> c;
	std::function<double(const cValVector&, const cVector&)> cy;
};

template <class M>
QfCase bindForms(const std::string& name, std::shared_ptr<M> P, const xFull& R)
{
	// The lambdas capture the shared_ptr by value, so the matrix lives as long as the case, and
	// each qf call is resolved here against M rather than a common base.
	return { name, R, [P](const cVector& x) { return x.qf(*P); },
		[P](const cVector& x, const cVector& y) { return x.qf(*P, y); },
		[P](const cUnitVector& x) { return x.qf(*P); },
		[P](const cUnitVector& x, const cVector& y) { return x.qf(*P, y); },
		[P](const cValVector& x) { return x.qf(*P); },
		[P](const cValVector& x, const cVector& y) { return x.qf(*P, y); } };
}

// Raw row arrays, kept alive by the bound matrix.
QfCase bindRaw(const std::string& name, std::shared_ptr<cStdMatrix> P, const xFull& R)
{
	unsigned n = P->row();
	// n is the row count and is the only dimension passed, so these raw-row forms are only used
	// with square matrices here.
	return { name, R, [P, n](const cVector& x) { return x.qf(P->get(), n); },
		[P, n](const cVector& x, const cVector& y) { return x.qf(P->get(), n, y.get()); },
		[P, n](const cUnitVector& x) { return x.qf(P->get(), n); },
		[P, n](const cUnitVector& x, const cVector& y) { return x.qf(P->get(), n, y.get()); },
		[P, n](const cValVector& x) { return x.qf(P->get(), n); },
		[P, n](const cValVector& x, const cVector& y) { return x.qf(P->get(), n, y.get()); } };
}

xFull square(unsigned n, double off, double on)
{
	// square(n, 0, 1) is the identity and square(n, 1, 1) is all ones.
	xFull R(n, std::vector<double>(n, off));
	for (size_t i = 0; i < n; i++) R[i][i] = on;
	return R;
}

std::shared_ptr<cStdMatrix> denseOf(const xFull& R)
{
	// Column count is taken from R[0], so R must have at least one row.
	auto P = std::make_shared<cStdMatrix>((unsigned)R.size(), (unsigned)R[0].size(), (char)0);
	for (size_t i = 0; i < R.size(); i++)
		for (size_t j = 0; j < R[0].size(); j++) P->get()[i][j] = R[i][j];
	return P;
}

std::shared_ptr<cSymMatrix> symOf(const xFull& R)
{
	// Only the lower triangle (j <= i) is copied, so R must already be symmetric for the reference
	// to match.
	auto P = std::make_shared<cSymMatrix>((unsigned)R.size(), (char)0);
	for (size_t i = 0; i < R.size(); i++)
		for (size_t j = 0; j <= i; j++) P->get()[i][j] = R[i][j];
	return P;
}

std::shared_ptr<cBlkMatrix> blkOf(unsigned blk, unsigned rep, size_t seed, xFull* R)
{
	double** Ra_b = _sseMatrix(blk, blk);
	for (size_t i = 0; i < blk; i++)
		for (size_t j = 0; j < blk; j++) Ra_b[i][j] = elem(i, j, seed);
	auto P = std::make_shared<cBlkMatrix>(Ra_b, blk, rep, 0);
	*R = square(blk * rep, 0, 0);
	for (size_t k = 0; k < rep; k++)
		for (size_t i = 0; i < blk; i++)
			for (size_t j = 0; j < blk; j++) (*R)[k * blk + i][k * blk + j] = Ra_b[i][j];
	deallocMatrix(Ra_b, blk, (void*)1);
	return P;
}

std::vector<QfCase> cases()
{
	std::vector<QfCase> V;
	// n is also the seed, so each size gets different values.
	for (unsigned n : { 1u, 4u, 5u }) {
		std::string S_n = " " + std::to_string(n);
		xFull G(n, std::vector<double>(n));
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++) G[i][j] = elem(i, j, n);
		xFull S(G);
		// Mirrors the lower triangle of G into the upper one so that S is symmetric.
		for (size_t i = 0; i < n; i++)
			for (size_t j = i + 1; j < n; j++) S[i][j] = S[j][i];
		xFull D = square(n, 0, 0);
		for (size_t i = 0; i < n; i++) D[i][i] = elem(i, i, 3);
		// Every diagonal value is written right after, so the uninitialised fill is never read.
		auto Pd = std::make_shared<cDiagMatrix>(n, xDiagFill::UNINIT);
		for (size_t i = 0; i < n; i++) Pd->values()[i] = D[i][i];

		V.push_back(bindForms("dense" + S_n, denseOf(G), G));
		// Same matrix as "dense" but through the raw row-pointer overloads.
		V.push_back(bindRaw("raw" + S_n, denseOf(G), G));
		V.push_back(bindForms("symmetric" + S_n, symOf(S), S));
		V.push_back(bindForms("diagonal" + S_n, Pd, D));
		V.push_back(bindForms("identity" + S_n, std::make_shared<cIdtMatrix>(n), square(n, 0, 1)));
		V.push_back(bindForms("zero" + S_n, std::make_shared<cZroMatrix>(n), square(n, 0, 0)));
		V.push_back(bindForms("ones" + S_n, std::make_shared<cOneMatrix>(n, n), square(n, 1, 1)));
		xFull Gs(G);
		// Keeps only the entries with i and j equal modulo 3, since i + 2j ≡ i - j (mod 3); for n
		// = 5 that is the diagonal plus (0,3), (3,0), (1,4) and (4,1).
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++)
				if ((i + 2 * j) % 3) Gs[i][j] = 0;
		V.push_back(bindForms("sparse" + S_n, std::make_shared<cSpsMatrix>(*denseOf(Gs)), Gs));
	}
	// bindForms stores its own copy of R in the case, so reusing R for the next block is allowed.
	xFull R;
	// Sizes are 9 x 9 (three 3 x 3 blocks), 4 x 4 (two 2 x 2) and 4 x 4 (one 4 x 4 block).
	V.push_back(bindForms("block 3x3", blkOf(3, 3, 1, &R), R));
	V.push_back(bindForms("block 2x2", blkOf(2, 2, 2, &R), R));
	V.push_back(bindForms("block 4x1", blkOf(4, 1, 3, &R), R));
	return V;
}

} // namespace

// Every form of every vector kind against the naive sum over the dense
// reference.
TEST(QuadraticForm, EveryKindAgainstNaiveSum)
{
	for (const QfCase& C : cases()) {
		SCOPED_TRACE(C.S_name);
		size_t n = C.R.size();
		// ones and vs are the dense forms of the unit vector and of the constant-value vector of
		// 1.5 built below.
		std::vector<double> x(n), y(n), ones(n, 1.0), vs(n, 1.5);
		// x holds halves of whole numbers, which keeps every product exact.
		for (size_t i = 0; i < n; i++) x[i] = elem(i, 0, 9) / 2, y[i] = elem(0, i, 5);
		cVector X = vec(x), Y = vec(y);
		cUnitVector U((unsigned)n);
		cValVector Cv((unsigned)n, 1.5);

		EXPECT_EQ(C.x(X), naive(x, C.R, x));
		EXPECT_EQ(C.xy(X, Y), naive(x, C.R, y));
		EXPECT_EQ(C.u(U), naive(ones, C.R, ones));
		EXPECT_EQ(C.uy(U, Y), naive(ones, C.R, y));
		EXPECT_EQ(C.c(Cv), naive(vs, C.R, vs));
		EXPECT_EQ(C.cy(Cv, Y), naive(vs, C.R, y));
		// A longer second vector is fine for the plain vector's forms.
		cVector Y_long = vec([&] { std::vector<double> a(y); a.push_back(1e6); return a; }());
		EXPECT_EQ(C.xy(X, Y_long), naive(x, C.R, y));
		// Nothing changed.
		EXPECT_EQ(values(X), x);
	}
}

// A block-diagonal matrix with a vector of one value per block: the value
// stands for itself repeated over its block.
TEST(QuadraticForm, BlockWithOneValuePerBlock)
{
	// With three blocks, x and y hold one value per block and xe, ye repeat each value blk times;
	// for blk = 2, xe = {1.5, 1.5, -2, -2, 3, 3}.
	for (unsigned blk : { 1u, 2u, 3u }) {
		SCOPED_TRACE(blk);
		xFull R;
		auto P = blkOf(blk, 3, blk, &R);
		std::vector<double> x = { 1.5, -2, 3 }, y = { 4, 0.5, -1 }, xe, ye;
		for (size_t b = 0; b < 3; b++)
			for (size_t i = 0; i < blk; i++) xe.push_back(x[b]), ye.push_back(y[b]);
		EXPECT_DOUBLE_EQ(vec(x).qf(*P), naive(xe, R, xe));
		EXPECT_DOUBLE_EQ(vec(x).qf(*P, vec(y)), naive(xe, R, ye));
	}
}

TEST(QuadraticForm, WorkedExamples)
{
	auto S = symOf({ { 2, 1 }, { 1, 3 } });
	// 2·1·1 + 2·(1·1·2) + 3·2·2 = 2 + 4 + 12 = 18.
	EXPECT_EQ(vec({ 1, 2 }).qf(*S), 18.0);
	// x'A times y = (1, 0) picks the first column: 1·2 + 2·1 = 4.
	EXPECT_EQ(vec({ 1, 2 }).qf(*S, vec({ 1, 0 })), 4.0);
	cDiagMatrix D(3, xDiagFill::UNINIT);
	D.values()[0] = 1, D.values()[1] = 2, D.values()[2] = 3;
	// 1·1 + 2·4 + 3·9 = 36.
	EXPECT_EQ(vec({ 1, 2, 3 }).qf(D), 36.0);
	alignas(16) double Ra_r0[2] = { 1, 2 }, Ra_r1[2] = { 3, 4 };
	double* B[2] = { Ra_r0, Ra_r1 };
	cBlkMatrix Bm(B, 2, 2, 0);
	// Two copies of the block summing to 10 give 20; the two-element vector gives one value per
	// block and the same 20.
	EXPECT_EQ(vec({ 1, 1, 1, 1 }).qf(Bm), 20.0);
	EXPECT_EQ(vec({ 1, 1 }).qf(Bm), 20.0);
	cIdtMatrix I(3);
	EXPECT_EQ(cUnitVector(3).qf(I), 3.0);
	// A unit vector of size 3 gives 3; a constant 2 gives 3 · 4 = 12.
	EXPECT_EQ(cValVector(3, 2.0).qf(I), 12.0);
}

TEST(QuadraticForm, MaskedForms)
{
	const unsigned n = 5;
	xFull G(n, std::vector<double>(n));
	for (size_t i = 0; i < n; i++)
		for (size_t j = 0; j <= i; j++) G[i][j] = G[j][i] = elem(i, j, 4);
	auto S = symOf(G);
	cIdtMatrix I(n);
	std::vector<double> x = { 1, -2, 3, 0.5, 4 }, y = { 2, 2, -1, 8, 1 };
	// One mixed selection, one with only the last element, and one with all elements selected.
	for (const std::vector<int>& sel : { std::vector<int>{ 1, 0, 1, 1, 0 }, std::vector<int>{ 0, 0, 0, 0, 1 },
		std::vector<int>{ 1, 1, 1, 1, 1 } }) {
		cMask K(n, 1);
		for (size_t i = 0; i < n; i++)
			if (!sel[i]) K.get()[i] = 0.0;
		// Expected results count only the terms whose indices are all selected; with the identity
		// only the diagonal terms x_i² and x_i y_i remain.
		double R_s = 0, R_sy = 0, R_i = 0, R_iy = 0;
		for (size_t i = 0; i < n; i++) {
			if (!sel[i]) continue;
			R_i += x[i] * x[i], R_iy += x[i] * y[i];
			for (size_t j = 0; j < n; j++)
				if (sel[j]) R_s += x[i] * G[i][j] * x[j], R_sy += x[i] * G[i][j] * y[j];
		}
		EXPECT_EQ(K.qf(vec(x), *S), R_s);
		EXPECT_EQ(K.qf(vec(x), *S, vec(y)), R_sy);
		EXPECT_EQ(K.qf(vec(x), I), R_i);
		EXPECT_EQ(K.qf(vec(x), I, vec(y)), R_iy);
	}
	// Each of these mixes sizes 4 and 5 between the mask, the vector, the matrix and y, and must
	// exit with code 1 and print "ERR".
	cMask K4(4, 1);
	cVector x4(4u);
	EXPECT_EXIT(K4.qf(vec(x), *S), ExitedWithCode(1), "ERR");
	EXPECT_EXIT(K4.qf(x4, *S), ExitedWithCode(1), "ERR");
	EXPECT_EXIT(K4.qf(x4, I), ExitedWithCode(1), "ERR");
	cMask K5(5, 1);
	EXPECT_EXIT(K5.qf(vec(x), I, x4), ExitedWithCode(1), "ERR");
}

TEST(QuadraticForm, DimensionErrors)
{
	auto M4 = denseOf(square(4, 1, 2));
	auto M43 = denseOf(xFull(4, std::vector<double>(3, 1.0)));
	auto S4 = symOf(square(4, 1, 2));
	// Value 1.0 and size 4, as the messages below expect.
	cDiagMatrix D4(1.0, 4);
	cIdtMatrix I4(4);
	cZroMatrix Z4(4);
	cOneMatrix J4(4, 4);
	cSpsMatrix P4(*M4), P43(*M43);
	xFull R;
	// Two 2 x 2 blocks, so B is 4 x 4.
	auto B = blkOf(2, 2, 1, &R);
	cVector x3(3u), x4(4u), y3(3u);
	cUnitVector u3(3), u4(4);
	cValVector c3(3, 2.0);
	struct Case {
		std::function<void()> fn;
		const char* S_re;
	};
	// Each regex names the routine, and where given the two sizes it compared; "#1" and "#2" tell
	// apart the check on the first vector from the one on the second.
	for (const Case& C : std::vector<Case>{
		{ [&] { x3.qf(*M4); }, "Quadratic form\\], source wants \\[3\\] but target have \\[4\\]" },
		{ [&] { x3.qf(M4->get(), 4); }, "Quadratic form.*\\[3\\].*\\[4\\]" },
		{ [&] { x4.qf(*M43); }, "Quadratic form.*\\[4\\].*\\[3\\]" },
		{ [&] { x3.qf(*S4); }, "Quadratic form" },
		{ [&] { x3.qf(D4); }, "Quadratic form" },
		{ [&] { x3.qf(I4, y3); }, "Quadratic form" },
		{ [&] { x4.qf(I4, y3); }, "Quadratic form.*\\[4\\].*\\[3\\]" },
		{ [&] { x3.qf(*B); }, "Quadratic form.*\\[3\\].*\\[4\\]" },
		{ [&] { x3.qf(Z4); }, "Quadratic form" },
		{ [&] { x3.qf(J4, y3); }, "Quadratic form" },
		{ [&] { x3.qf(P4); }, "Quadratic form" },
		{ [&] { x4.qf(P43); }, "Quadratic form.*\\[4\\].*\\[3\\]" },
		{ [&] { c3.qf(P4); }, "vector-symmetric matrix QF\\]" },
		{ [&] { u4.qf(P4, y3); }, "vector-symmetric matrix QF #2\\]" },
		{ [&] { u3.qf(*M4); }, "vector-matrix QF\\], source wants \\[3\\] but target have \\[4\\]" },
		{ [&] { u3.qf(*M43, y3); }, "vector-matrix QF #1\\].*\\[3\\].*\\[4\\]" },
		{ [&] { u4.qf(*M43, x4); }, "vector-matrix QF #2\\].*\\[3\\].*\\[4\\]" },
		{ [&] { c3.qf(*S4); }, "vector-symmetric matrix QF\\]" },
		{ [&] { u4.qf(*S4, y3); }, "vector-symmetric matrix QF #2\\].*\\[4\\].*\\[3\\]" },
		{ [&] { u3.qf(D4); }, "vector-diagonal matrix QF\\]" },
		{ [&] { c3.qf(D4, y3); }, "vector-diagonal matrix QF #1\\]" },
		{ [&] { u3.qf(I4); }, "vector-identity matrix QF\\]" },
		{ [&] { u4.qf(I4, y3); }, "vector-identity matrix QF #2\\]" },
		{ [&] { u3.qf(*B); }, "vector-block matrix QF\\], source wants \\[4\\] but target have \\[3\\]" },
		{ [&] { c3.qf(*B, y3); }, "vector-block matrix QF #1\\].*\\[4\\].*\\[3\\]" },
		{ [&] { u4.qf(*B, y3); }, "vector-block matrix QF #2\\].*\\[4\\].*\\[3\\]" },
	})
		EXPECT_EXIT(C.fn(), ExitedWithCode(1), C.S_re);
}
