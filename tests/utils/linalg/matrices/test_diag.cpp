/*
 * Exercises the diagonal matrix class and its SSE kernels under GoogleTest. Each test builds
 * matrices from plain value lists and compares the results back as vectors against naive loops.
 * The tests cover who owns the value row across construction, move, copy, init and rem, with leaks
 * or double releases showing under AddressSanitizer. They also cover scalar, element-wise and
 * mixed-kind products, reductions, subsets, eigen output and file output. Misuse ends the process
 * with exit code 1, which the death tests check in child processes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/option.h"
#include "support/testutil.h"
#include "utils/linalg/matrices/diag.h"
#include "utils/linalg/matrices/idt.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

typedef std::vector<double> Vals;

// Odd size (the kernels' scalar tail), a negative value and a fraction.
const Vals F = { 2, -3, 0.5, 4, 1.5 };

// UNINIT skips any fill pass. Every entry is then overwritten from v, so no unset value can be
// read.
cDiagMatrix makeD(const Vals& v)
{
	cDiagMatrix d((unsigned)v.size(), xDiagFill::UNINIT);
	for (size_t i = 0; i < v.size(); i++) d.values()[i] = v[i];
	return d;
}

// Copies size() doubles out of the row so a result can be compared with EXPECT_EQ against a Vals.
Vals vals(const cDiagMatrix& d)
{
	return Vals(d.values(), d.values() + d.size());
}

Vals vals(const cVector& v)
{
	return Vals(v.get(), v.get() + v.size());
}

// Values of a heap result that must be a diagonal matrix.
Vals heapVals(cMatrix* m)
{
	// The pointer is owned before the type check, so the result is deleted even when the
	// expectation fails.
	std::unique_ptr<cMatrix> p(m);
	EXPECT_EQ(p->type(), MATTYPE_DIAG);
	return vals(*static_cast<cDiagMatrix*>(p.get()));
}

// Element (i, j) of a symmetric matrix read through its lower triangle.
double symAt(const cSymMatrix& S, size_t i, size_t j)
{
	// For i < j the indices are swapped so that only j <= i is ever read; symAt(S, 1, 3) reads
	// S.get()[3][1].
	return i >= j ? S.get()[i][j] : S.get()[j][i];
}

// r x c dense matrix with distinct, non-trivial elements.
cStdMatrix dense(unsigned r, unsigned c)
{
	// The row-major index makes every element distinct; for c = 3, element (1, 2) is 5 * 0.75 - 4
	// = -0.25.
	cStdMatrix M(r, c, (char)0);
	for (unsigned i = 0; i < r; i++)
		for (unsigned j = 0; j < c; j++)
			M.get()[i][j] = (double)(i * c + j) * 0.75 - 4.0;
	return M;
}

// n x n symmetric matrix, element (i, j) = 1 + i + j/4 (j <= i).
cSymMatrix symm(unsigned n)
{
	// Only the lower triangle is written; element (2, 1) is 1 + 2 + 0.25 = 3.25.
	cSymMatrix S(n, (char)0);
	for (unsigned i = 0; i < n; i++)
		for (unsigned j = 0; j <= i; j++)
			S.get()[i][j] = 1.0 + i + j * 0.25;
	return S;
}

// A caller's value row on the stack: a matrix that released it by mistake
// would hand a stack address to free(), which stops the process.
struct StackBuf {
	// The 16-byte alignment matches what ConstructorsFillValues demands of every owned row.
	alignas(16) double R[3] = { 1, 2, 3 };
};

} // namespace

// Construction with two integers is refused at compile time; the two
// intended forms stay available.
static_assert(!std::is_constructible<cDiagMatrix, unsigned, int>::value, "n, 0 must not compile");
static_assert(!std::is_constructible<cDiagMatrix, int, int>::value, "two ints must not compile");
static_assert(!std::is_constructible<cDiagMatrix, unsigned, char>::value, "n, char must not compile");
// A double first argument selects the scalar-times-identity form, and the size may still be an
// int.
static_assert(std::is_constructible<cDiagMatrix, double, unsigned>::value, "x times the identity");
static_assert(std::is_constructible<cDiagMatrix, double, int>::value, "x times the identity, int size");
static_assert(std::is_constructible<cDiagMatrix, unsigned, xDiagFill>::value, "uninitialised");

// Every way a value row changes hands: an owned row is released exactly once
// (a leak or a double release shows under AddressSanitizer), a borrowed one
// never.
TEST(DiagMatrix, OwnershipTable)
{
	struct Case {
		const char* S_name;
		std::function<void()> run;
	};
	// Each case is a named lambda. They run in order under SCOPED_TRACE, so a failing expectation
	// names its case.
	const std::vector<Case> X = {
		{ "wrapped borrowed row survives destruction; owned row is released", [] {
			// The third argument 1 asks to borrow s.R, so the inner destructor must leave it
			// intact. The _sseVector row passed with 0 becomes owned and is released by its
			// destructor.
			StackBuf s;
			{ cDiagMatrix d(3, s.R, 1); EXPECT_EQ(d.values(), s.R); EXPECT_TRUE(d.isBorrowed()); }
			EXPECT_EQ(s.R[2], 3.0);
			double* p = _sseVector(2);
			{ cDiagMatrix d(2, p, 0); EXPECT_FALSE(d.isBorrowed()); }  // frees p
		} },
		{ "null values allocate an owned row even when borrowed is asked", [] {
			// A null row cannot be borrowed, so a fresh owned row of 4 is allocated despite the
			// flag.
			cDiagMatrix d(4, nullptr, 1);
			EXPECT_FALSE(d.isBorrowed());
			EXPECT_EQ(d.size(), 4u);
		} },
		{ "move construct: the source dies first, the row lives on", [] {
			// The source is heap-allocated so it can be deleted before f is checked. After the
			// move, e is marked borrowed but still points at p, so deleting e must not release the
			// row f now owns.
			cDiagMatrix* e = new cDiagMatrix(makeD({ 1, 2, 3 }));
			double* p = e->values();
			cDiagMatrix f(std::move(*e));
			EXPECT_TRUE(e->isBorrowed());
			EXPECT_FALSE(f.isBorrowed());
			EXPECT_EQ(e->values(), p);  // still reads the shared values
			delete e;
			EXPECT_EQ(f.values(), p);
			EXPECT_EQ(vals(f), (Vals{ 1, 2, 3 }));
		} },
		{ "move of a borrowed row stays borrowed", [] {
			StackBuf s;
			cDiagMatrix e(3, s.R, 1);
			cDiagMatrix f(std::move(e));
			EXPECT_TRUE(f.isBorrowed());
			// Move-assigning into g releases g's own two-entry row and takes the borrowed pointer
			// together with its flag.
			cDiagMatrix g(1.0, 2u);
			g = std::move(f);  // g's own row is released, s stays
			EXPECT_TRUE(g.isBorrowed());
			EXPECT_EQ(g.values(), s.R);
		} },
		{ "move assign: old row released, source destroyed first", [] {
			cDiagMatrix* e = new cDiagMatrix(makeD({ 4, 5 }));
			double* p = e->values();
			cDiagMatrix d(7.0, 3u);
			d = std::move(*e);
			delete e;
			EXPECT_EQ(d.values(), p);
			EXPECT_EQ(vals(d), (Vals{ 4, 5 }));
			EXPECT_FALSE(d.isBorrowed());
			// Self move-assignment must leave both the pointer and the ownership as they were.
			cDiagMatrix& d_self = d;
			d = std::move(d_self);  // onto itself: unchanged
			EXPECT_EQ(d.values(), p);
			EXPECT_FALSE(d.isBorrowed());
		} },
		{ "move assign between an owner and a view of it keeps one owner", [] {
			// a is assigned from a view of its own row and must end as the sole owner with its
			// values intact. In the reverse case, view2 takes b's row and b becomes the borrower.
			cDiagMatrix a = makeD({ 1, 2 });
			cDiagMatrix view(2, a.values(), 1);
			a = std::move(view);
			EXPECT_FALSE(a.isBorrowed());
			EXPECT_EQ(vals(a), (Vals{ 1, 2 }));
			cDiagMatrix b = makeD({ 3 });
			cDiagMatrix view2(1, b.values(), 1);
			view2 = std::move(b);
			EXPECT_FALSE(view2.isBorrowed());
			EXPECT_TRUE(b.isBorrowed());
		} },
		{ "copy construct and copy assign are deep, also from a borrowed row", [] {
			// After both copies s.R[0] is set to 9, yet c and d still read 1, 2, 3, which shows
			// each holds its own row.
			StackBuf s;
			cDiagMatrix e(3, s.R, 1);
			cDiagMatrix c(e);
			cDiagMatrix d(2.0, 1u);
			d = e;
			EXPECT_NE(c.values(), s.R);
			EXPECT_NE(d.values(), s.R);
			EXPECT_FALSE(c.isBorrowed());
			EXPECT_FALSE(d.isBorrowed());
			EXPECT_TRUE(e.isBorrowed());  // the source is left as it was
			s.R[0] = 9;
			EXPECT_EQ(vals(c), (Vals{ 1, 2, 3 }));
			EXPECT_EQ(vals(d), (Vals{ 1, 2, 3 }));
			const cDiagMatrix& same = d;
			d = same;  // self copy keeps the content
			EXPECT_EQ(vals(d), (Vals{ 1, 2, 3 }));
		} },
		{ "init releases owned storage only and sets the flag from its argument", [] {
			StackBuf s;
			// init(2) on a borrowed row allocates an owned row of 2 without touching s.R. init(3,
			// s.R, 0, 1) then releases that owned row and wraps s.R as borrowed.
			cDiagMatrix d(3, s.R, 1);
			d.init(2);  // must not free the stack row
			EXPECT_FALSE(d.isBorrowed());
			EXPECT_EQ(d.size(), 2u);
			d.init(3, s.R, 0, 1);  // owned row released, stack row wrapped
			EXPECT_TRUE(d.isBorrowed());
			cDiagMatrix e = makeD({ 8, 9 });
			d.init(e);  // deep copy over a borrowed row
			EXPECT_FALSE(d.isBorrowed());
			EXPECT_NE(d.values(), e.values());
			EXPECT_EQ(vals(d), (Vals{ 8, 9 }));
			d.init(d);  // deep copy of itself
			EXPECT_EQ(vals(d), (Vals{ 8, 9 }));
		} },
		{ "re-wrapping its own owned row keeps it owned", [] {
			// Re-wrapping p, the matrix's own row, with the borrow flag set must neither release p
			// nor mark it borrowed; only the size shrinks to 2.
			cDiagMatrix d = makeD({ 1, 2, 3 });
			double* p = d.values();
			d.init(2, p, 0, 1);
			EXPECT_EQ(d.values(), p);
			EXPECT_FALSE(d.isBorrowed());
			EXPECT_EQ(d.size(), 2u);
		} },
		{ "rem empties, keeps the flag, and the matrix can be refilled", [] {
			// rem nulls the row and zeroes the size without releasing a borrowed row. A later init
			// with a null row allocates again.
			StackBuf s;
			cDiagMatrix d(3, s.R, 1);
			d.rem();
			EXPECT_EQ(d.get(), nullptr);
			EXPECT_EQ(d.size(), 0u);
			EXPECT_TRUE(d.isBorrowed());
			d.rem();  // twice is harmless
			cDiagMatrix e = makeD({ 1 });
			e.rem();
			e.init(1, nullptr, 1);
			EXPECT_EQ(e.size(), 1u);
		} },
		{ "a moved-from matrix may be re-initialised", [] {
			// After the move e still points at f's row as a borrower, so init(3) must allocate
			// without releasing it.
			cDiagMatrix e = makeD({ 1, 2 });
			cDiagMatrix f(std::move(e));
			e.init(3);  // must not free f's row
			EXPECT_FALSE(e.isBorrowed());
			EXPECT_EQ(vals(f), (Vals{ 1, 2 }));
		} },
		{ "empty matrices copy, move and release", [] {
			// A default-constructed matrix has a null row. Copying, moving, assigning and cloning
			// it must all work on that null row.
			cDiagMatrix a;
			cDiagMatrix b(a);
			cDiagMatrix c(std::move(a));
			cDiagMatrix d(0.0, 0u);
			d = b;
			EXPECT_EQ(d.get(), nullptr);
			EXPECT_EQ(c.size(), 0u);
			delete a.clone();
		} },
		{ "heap results own their rows", [] {
			// clone, inv, sqrt and subset each return a heap matrix. Deleting each must release
			// its row exactly once.
			cDiagMatrix d = makeD({ 1, 4 });
			delete d.clone();
			delete d.inv();
			delete d.sqrt();
			delete d.subset("\1\1", 1);
		} },
	};
	for (const Case& c : X) {
		SCOPED_TRACE(c.S_name);
		c.run();
	}
}

TEST(DiagMatrix, ConstructorsFillValues)
{
	// The scalar form fills every entry with 2.5. get()[0] is the same pointer as values(), the
	// row seen through the generic row-pointer interface.
	cDiagMatrix a(2.5, 3u);
	EXPECT_EQ(vals(a), (Vals{ 2.5, 2.5, 2.5 }));
	EXPECT_EQ(a.type(), MATTYPE_DIAG);
	EXPECT_EQ(a.row(), 3u);
	EXPECT_EQ(a.col(), 3u);
	EXPECT_EQ(a.get()[0], a.values());

	cVector v(3u);
	v.get()[0] = 4; v.get()[1] = -1; v.get()[2] = 0.5;
	// Building from a cVector copies the values rather than sharing the vector's storage.
	cDiagMatrix b(v);
	EXPECT_NE(b.values(), v.get());
	EXPECT_EQ(vals(b), (Vals{ 4, -1, 0.5 }));

	// srand fixes the sequence. RANDOM must give whole numbers within [-500, 499], and not all 200
	// may equal the first.
	srand(7);
	cDiagMatrix r(200, xDiagFill::RANDOM);
	bool B_spread = false;
	for (double x : vals(r)) {
		EXPECT_EQ(x, std::floor(x));
		EXPECT_GE(x, -500.0);
		EXPECT_LE(x, 499.0);
		if (x != r.values()[0]) B_spread = true;
	}
	EXPECT_TRUE(B_spread);
	// Every row is 16-byte aligned, whichever constructor made it.
	for (const cDiagMatrix* m : { &a, &b, &r })
		EXPECT_EQ((uintptr_t)m->values() % 16, 0u);
}

// The common interface against naive loops over the fixture.
TEST(DiagMatrix, InterfaceSlots)
{
	cDiagMatrix d = makeD(F);
	const size_t n = F.size();
	double N_sum = 0;
	for (double x : F) N_sum += x;

	EXPECT_DOUBLE_EQ(d.sum(), N_sum);
	EXPECT_DOUBLE_EQ(d.tr(), N_sum);
	// The mean divides by all n * n elements, off-diagonal zeros included; for F the sum is 5 over
	// 25 elements, giving 0.2.
	EXPECT_DOUBLE_EQ(d.mean(), N_sum / (double)(n * n));
	EXPECT_TRUE(d.sym());
	EXPECT_EQ(vals(d.diag()), F);

	struct Scalar {
		const char* S_name;
		std::function<cMatrix*(double)> op;
		std::function<double(double, double)> ref;
	};
	// Each scalar operator returns a new heap diagonal matrix whose entries are the receiver's
	// entries combined with x; the receiver is left as it was.
	const std::vector<Scalar> X_scalar = {
		{ "minus", [&](double x) { return d - x; }, [](double a, double x) { return a - x; } },
		{ "plus", [&](double x) { return d + x; }, [](double a, double x) { return a + x; } },
		{ "times", [&](double x) { return d * x; }, [](double a, double x) { return a * x; } },
	};
	for (const Scalar& s : X_scalar) {
		SCOPED_TRACE(s.S_name);
		Vals R = heapVals(s.op(1.25));
		ASSERT_EQ(R.size(), n);
		for (size_t i = 0; i < n; i++) EXPECT_DOUBLE_EQ(R[i], s.ref(F[i], 1.25));
	}
	EXPECT_EQ(vals(d), F);  // the receiver is untouched

	// The square root of the -3 entry yields NaN and raises no error.
	Vals I = heapVals(d.inv()), Q = heapVals(d.sqrt()), C = heapVals(d.clone());
	for (size_t i = 0; i < n; i++) {
		EXPECT_DOUBLE_EQ(I[i], 1.0 / F[i]);
		if (F[i] >= 0) EXPECT_DOUBLE_EQ(Q[i], std::sqrt(F[i]));
		else EXPECT_TRUE(std::isnan(Q[i]));
	}
	EXPECT_EQ(C, F);

	cVector v(5u);
	for (size_t i = 0; i < n; i++) v.get()[i] = (double)i - 1.5;
	// A diagonal matrix times a vector multiplies element by element.
	cVector dv = d * v;
	ASSERT_EQ(dv.size(), n);
	for (size_t i = 0; i < n; i++) EXPECT_DOUBLE_EQ(dv.get()[i], F[i] * v.get()[i]);

	cDiagMatrix e = makeD(F);
	// addDiag changes the receiver in place and returns it.
	EXPECT_EQ(&e.addDiag(0.5), &e);
	for (size_t i = 0; i < n; i++) EXPECT_DOUBLE_EQ(e.values()[i], F[i] + 0.5);
}

TEST(DiagMatrix, RowAndColumnSums)
{
	// Row and column sums of a diagonal matrix are its entries. The scale applies to them (1, 2
	// become 2, 4), but the total written through the pointer stays unscaled at 3. KALDEN_NAN as
	// the scale gives the same result as the default.
	cDiagMatrix d = makeD({ 1, 2 });
	double t = 0;
	EXPECT_EQ(vals(d.sumR(&t, 2.0)), (Vals{ 2, 4 }));
	EXPECT_EQ(t, 3.0);  // the total is not scaled
	t = 0;
	EXPECT_EQ(vals(d.sumC(&t, 2.0)), (Vals{ 2, 4 }));
	EXPECT_EQ(t, 3.0);
	EXPECT_EQ(vals(d.sumR()), (Vals{ 1, 2 }));
	EXPECT_EQ(vals(d.sumC(nullptr, KALDEN_NAN)), (Vals{ 1, 2 }));
}

TEST(DiagMatrix, Eigen)
{
	// Eigenvalues come back in descending order. V is resized to 3x3 whatever its former shape.
	// Column k is the unit vector at the index of the k-th value: 3 sits at index 1, so V[1][0] =
	// 1.
	cDiagMatrix d = makeD({ 1, 3, 2 });
	EXPECT_EQ(vals(d.eigen()), (Vals{ 3, 2, 1 }));
	cStdMatrix V(2, 2, (char)1);  // replaced
	EXPECT_EQ(vals(d.eigen(V)), (Vals{ 3, 2, 1 }));
	ASSERT_EQ(V.row(), 3u);
	ASSERT_EQ(V.col(), 3u);
	const double W[3][3] = { { 0, 1, 0 }, { 0, 0, 1 }, { 1, 0, 0 } };
	for (unsigned i = 0; i < 3; i++)
		for (unsigned j = 0; j < 3; j++) EXPECT_EQ(V.get()[i][j], W[i][j]) << i << "," << j;
}

TEST(DiagMatrix, Subsets)
{
	cDiagMatrix d = makeD({ 10, 20, 30 });
	// The mask byte is compared with the mode itself, not only 1 / not 1.
	EXPECT_EQ(heapVals(d.subset("\2\1\2", 2)), (Vals{ 10, 30 }));
	EXPECT_EQ(heapVals(d.subset("\2\1\0", 0)), (Vals{ 30 }));
	EXPECT_EQ(heapVals(d.subset("\2\1\0", 1)), (Vals{ 20 }));
	EXPECT_EQ(heapVals(d.subset("\0\0\0", 1)).size(), 0u);

	// The integer form takes a start and a count: start 1, count 2 gives 20, 30, and a count of 0
	// is empty.
	EXPECT_EQ(vals(d.subset(1u, 2u)), (Vals{ 20, 30 }));
	EXPECT_EQ(vals(d.subset(0u, 3u)), (Vals{ 10, 20, 30 }));
	EXPECT_EQ(d.subset(3u, 0u).size(), 0u);
}

TEST(DiagMatrix, Reductions)
{
	cDiagMatrix d = makeD(F);
	double N_la = 0, N_pr = 1, N_sq = 0;
	for (double x : F) {
		// Lsum sums log |x|, so negative entries still contribute. detL is NaN when an entry is
		// negative and -infinity when one is zero.
		N_la += std::log(std::fabs(x));
		N_pr *= x;
		N_sq += x * x;
	}
	EXPECT_NEAR(d.Lsum(), N_la, 1e-12);
	EXPECT_DOUBLE_EQ(d.prod(), N_pr);
	EXPECT_DOUBLE_EQ(d.tr2(), N_sq);
	EXPECT_TRUE(std::isnan(d.detL()));  // a negative value

	cDiagMatrix p = makeD({ 2, 0.5, 4 });
	EXPECT_NEAR(p.detL(), std::log(2.0) + std::log(0.5) + std::log(4.0), 1e-12);
	EXPECT_EQ(makeD({ 1, 0, 2 }).detL(), -INFINITY);

	// nn0 counts entries unequal to zero. NaN counts, and -0.0 compares equal to 0 so it does not.
	EXPECT_EQ(makeD({ 0, NAN, 1 }).nn0(), 2u);
	EXPECT_EQ(makeD({ 0, -0.0 }).nn0(), 0u);
	EXPECT_EQ(cDiagMatrix().nn0(), 0u);
}

TEST(DiagMatrix, ElementwiseResults)
{
	// v_kv(k) maps x to x / (x + k): 1/2 = 0.5 and 3/4 = 0.75.
	EXPECT_EQ(vals(makeD({ 1, 3 }).v_kv(1)), (Vals{ 0.5, 0.75 }));
	cDiagMatrix d = makeD(F);
	Vals K = vals(d.v_kv(2.5));
	for (size_t i = 0; i < F.size(); i++) EXPECT_DOUBLE_EQ(K[i], F[i] / (F[i] + 2.5));

	// inv2 inverts the non-zero entries and leaves a zero at 0: 2 gives 0.5, 0 stays 0, -4 gives
	// -0.25.
	EXPECT_EQ(vals(makeD({ 2, 0, -4 }).inv2()), (Vals{ 0.5, 0, -0.25 }));
	// The Kronecker product with an identity of order m repeats each entry m times. Order 1
	// returns the same entries, and order 0 gives an empty matrix.
	EXPECT_EQ(vals(makeD({ 7, 9 }).krnk(cIdtMatrix(2))), (Vals{ 7, 7, 9, 9 }));
	EXPECT_EQ(vals(makeD({ 7, 9 }).krnk(cIdtMatrix(1))), (Vals{ 7, 9 }));
	EXPECT_EQ(makeD({ 7, 9 }).krnk(cIdtMatrix(0)).size(), 0u);

	// Inverse with a zero value: infinity, no check.
	Vals I = heapVals(makeD({ 0, 2 }).inv());
	EXPECT_EQ(I[0], INFINITY);
}

TEST(DiagMatrix, KernelVkV)
{
	alignas(16) double a[5] = { 1, 3, -0.5, 2, 7 };
	alignas(16) double o[5];
	// The kernel with an output row and the in-place form without one must agree exactly.
	sseV_kV(a, 5, 1.5, o);
	for (int i = 0; i < 5; i++) EXPECT_DOUBLE_EQ(o[i], a[i] / (a[i] + 1.5));
	sseV_kV(a, 5, 1.5);  // in place
	for (int i = 0; i < 5; i++) EXPECT_EQ(a[i], o[i]);
}

// Products with dense, symmetric and diagonal matrices against naive loops.
TEST(DiagMatrix, ProductsWithOtherKinds)
{
	cDiagMatrix d = makeD(F);
	const unsigned n = (unsigned)F.size();

	cStdMatrix B = dense(n, 3);
	// D B scales row i of B by F[i]. mt multiplies by the transpose of Bt, giving an n x 4 result
	// with element F[i] * Bt[j][i].
	cStdMatrix DB = d * B;
	ASSERT_EQ(DB.row(), n);
	ASSERT_EQ(DB.col(), 3u);
	for (unsigned i = 0; i < n; i++)
		for (unsigned j = 0; j < 3; j++) EXPECT_DOUBLE_EQ(DB.get()[i][j], F[i] * B.get()[i][j]);

	cStdMatrix Bt = dense(4, n);
	cStdMatrix DBt = d.mt(Bt);
	ASSERT_EQ(DBt.row(), n);
	ASSERT_EQ(DBt.col(), 4u);
	for (unsigned i = 0; i < n; i++)
		for (unsigned j = 0; j < 4; j++) EXPECT_DOUBLE_EQ(DBt.get()[i][j], F[i] * Bt.get()[j][i]);

	cSymMatrix S = symm(n);
	// All three results are symmetric matrices read through the lower triangle. d - S subtracts S
	// everywhere but adds F only on the diagonal, and MMt gives D S D.
	cSymMatrix DS = d * S, DmS = d - S, DSD = d.MMt(S);
	ASSERT_EQ(DS.row(), n);
	ASSERT_EQ(DmS.row(), n);
	ASSERT_EQ(DSD.row(), n);
	double N_tr = 0;
	for (unsigned i = 0; i < n; i++) {
		for (unsigned j = 0; j <= i; j++) {
			double s = symAt(S, i, j);
			EXPECT_DOUBLE_EQ(DS.get()[i][j], F[i] * s);
			EXPECT_DOUBLE_EQ(DmS.get()[i][j], (i == j ? F[i] : 0.0) - s);
			EXPECT_DOUBLE_EQ(DSD.get()[i][j], F[i] * F[j] * s);
		}
		N_tr += F[i] * F[i] * symAt(S, i, i);
	}
	// trMMt is the trace of D S D, the sum of F[i]^2 * S[i][i].
	EXPECT_DOUBLE_EQ(d.trMMt(S), N_tr);

	cDiagMatrix e = makeD({ 0.5, -2, 3, 1, 4 });
	const Vals E = vals(e);
	cVector v(5u);
	for (unsigned i = 0; i < n; i++) v.get()[i] = 2.0 - i;
	// With another diagonal e: the product is element-wise, MMt gives F^2 E, the sum adds entries,
	// and MV(e, v) gives F E v.
	Vals P = vals(d * e), M = vals(d.MMt(e)), A = vals(d + e), W = vals(d.MV(e, v));
	for (unsigned i = 0; i < n; i++) {
		EXPECT_DOUBLE_EQ(P[i], F[i] * E[i]);
		EXPECT_DOUBLE_EQ(M[i], F[i] * F[i] * E[i]);
		EXPECT_DOUBLE_EQ(A[i], F[i] + E[i]);
		EXPECT_DOUBLE_EQ(W[i], F[i] * E[i] * v.get()[i]);
	}
	EXPECT_EQ(vals(d), F);  // none of them changes the receiver
}

TEST(DiagMatrix, SseDSDtKernel)
{
	alignas(16) double d[3] = { 2, -1, 3 };
	cSymMatrix S = symm(3);
	// The kernel returns newly allocated lower-triangle rows, which the test releases after
	// checking them.
	double** R = sseDSDt(d, 3, S.get(), 3);
	for (unsigned i = 0; i < 3; i++)
		for (unsigned j = 0; j <= i; j++) EXPECT_DOUBLE_EQ(R[i][j], d[i] * d[j] * S.get()[i][j]);
	deallocMatrix(R, 3, (void*)1);
}

TEST(DiagMatrix, InPlaceOperators)
{
	cDiagMatrix d = makeD(F);
	cDiagMatrix e = makeD({ 0.5, -2, 3, 1, 4 });
	const Vals E = vals(e);
	// Each operator returns the receiver and they apply in order, so each entry ends as F * E * 2
	// + 1 + E, while e is unchanged.
	EXPECT_EQ(&(d *= e), &d);
	EXPECT_EQ(&(d *= 2.0), &d);
	EXPECT_EQ(&(d += 1.0), &d);
	EXPECT_EQ(&(d += e), &d);
	for (size_t i = 0; i < F.size(); i++) EXPECT_DOUBLE_EQ(d.values()[i], F[i] * E[i] * 2.0 + 1.0 + E[i]);
	EXPECT_EQ(vals(e), E);
}

TEST(DiagMatrix, FileSlots)
{
	// OutPrefix makes file("d") write run.d in the temporary directory. Gzip output is switched
	// off for the writes and restored before the checks, so the files are plain text. The header
	// variant writes the names first, then values in scientific notation with two digits after the
	// point.
	testutil::TempDir X_dir;
	testutil::OutPrefix X_out(X_dir.file("run"));
	int B_gz = OPTION()->B_gz;
	OPTION()->B_gz = 0;
	cDiagMatrix d = makeD({ 5, 6 });
	std::vector<std::string> H = { "a", "b" };
	d.file("d");
	d.file("dh", &H, 2);
	OPTION()->B_gz = B_gz;
	EXPECT_EQ(testutil::readFile(X_dir.file("run.d")), "5\t0 \n0 6\t\n");
	EXPECT_EQ(testutil::readFile(X_dir.file("run.dh")), "a\tb\t\n5.00e+00\t0 \n0 6.00e+00\t\n");
}

// EXPECT_EXIT runs each case in a child process and expects exit code 1 with stderr matching
// S_msg. S_msg is a regular expression, so brackets and parentheses are escaped.
TEST(DiagMatrix, ErrorsStopTheRun)
{
	struct Case {
		const char* S_name;
		std::function<void()> run;
		const char* S_msg;
	};
	const char* S_dim = "Incorrect dimension";
	// The subset case with a count near 2^32 makes start plus count overflow 32 bits, and it must
	// still be caught; only the message prefix is matched.
	const std::vector<Case> X = {
		{ "matrix-vector size", [] { makeD({ 1, 2, 3 }) * cVector(2u); },
			"Dimension error on \\[matrix-vector multiplication\\], source wants \\[3\\] but target have \\[2\\]" },
		{ "subset range", [] { makeD({ 1, 2, 3 }).subset(2u, 2u); },
			"Subset range \\(2~3\\) overflow \\(>3\\)" },
		{ "subset range past 32 bits", [] { makeD({ 1, 2, 3 }).subset(2u, 0xFFFFFFFFu); }, "Subset range" },
		{ "file with row names", [] {
			std::vector<std::string> H = { "a" };
			makeD({ 1 }).file("x", &H, &H, 0);
		}, "This should not be called" },
		{ "setR", [] { makeD({ 1 }).setR("x"); }, "R support" },
		{ "dense rows", [] { makeD({ 1, 2 }) * dense(3, 2); }, S_dim },
		{ "dense cols for mt", [] { makeD({ 1, 2 }).mt(dense(2, 3)); }, S_dim },
		{ "symmetric product", [] { makeD({ 1, 2 }) * symm(3); }, S_dim },
		{ "symmetric difference", [] { makeD({ 1, 2 }) - symm(3); }, S_dim },
		{ "D S D", [] { makeD({ 1, 2 }).MMt(symm(3)); }, S_dim },
		{ "trace of D S D", [] { makeD({ 1, 2 }).trMMt(symm(3)); }, S_dim },
		{ "diagonal product", [] { makeD({ 1, 2 }) * makeD({ 1 }); }, S_dim },
		{ "D E D", [] { makeD({ 1, 2 }).MMt(makeD({ 1 })); }, S_dim },
		{ "diagonal sum", [] { makeD({ 1, 2 }) + makeD({ 1, 2, 3 }); }, S_dim },
		{ "MV matrix", [] { makeD({ 1, 2 }).MV(makeD({ 1 }), cVector(2u)); }, S_dim },
		{ "MV vector", [] { makeD({ 1, 2 }).MV(makeD({ 1, 2 }), cVector(3u)); }, S_dim },
		{ "in-place product", [] { cDiagMatrix d = makeD({ 1, 2 }); d *= makeD({ 1 }); }, S_dim },
		{ "in-place sum", [] { cDiagMatrix d = makeD({ 1, 2 }); d += makeD({ 1, 2, 3 }); }, S_dim },
		{ "kernel D S D", [] {
			alignas(16) double d[2] = { 1, 2 };
			cSymMatrix S = symm(3);
			sseDSDt(d, 2, S.get(), 3);
		}, "Dimension does not match" },
	};
	for (const Case& c : X) {
		SCOPED_TRACE(c.S_name);
		EXPECT_EXIT(c.run(), ExitedWithCode(1), c.S_msg);
	}
}
