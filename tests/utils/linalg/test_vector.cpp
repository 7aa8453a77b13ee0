/*
 * Tests for cVector and cMask. Each test builds small vectors with make, runs one group of
 * members, and compares contents through vals. The ownership cases check that owned buffers are
 * released exactly once and that borrowed ones never are. Size and index errors are checked with
 * death tests that match the halting message and exit code 1. The file writers run inside a
 * temporary directory under an output prefix with the global gz option switched off, and the
 * option is restored before the raw text is compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/option.h"
#include "support/testutil.h"
#include "utils/linalg/mask.h"
#include "core/memmgr.h"
#include "utils/sort.h"
#include "utils/linalg/vector.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

typedef std::vector<double> Vals;

// Builds an owned vector of v's length, narrowed to unsigned, and copies each value through get().
cVector make(const Vals& v)
{
	cVector x((unsigned)v.size());
	for (size_t i = 0; i < v.size(); i++) x.get()[i] = v[i];
	return x;
}

// Copies the size() doubles starting at get() into a std::vector so contents compare with
// EXPECT_EQ. For an empty vector the range is empty.
Vals vals(const cVector& x)
{
	return Vals(x.get(), x.get() + x.size());
}

// A caller's buffer on the stack: a vector that released it by mistake would
// hand a stack address to free(), which stops the process in every build.
struct StackBuf {
	alignas(16) double R[4] = { 1, 2, 3, 4 };
};

} // namespace

// Every way a buffer changes hands: owned buffers are released exactly once
// (a leak or a double release shows under AddressSanitizer), borrowed ones
// never.
TEST(Vector, OwnershipTable)
{
	// Each case carries a name for SCOPED_TRACE and runs in its own lambda, so every vector a case
	// creates is destroyed before the next case starts.
	struct Case {
		const char* S_name;
		std::function<void()> run;
	};
	const std::vector<Case> X = {
		{ "default is empty and owning", [] {
			cVector v;
			EXPECT_EQ(v.size(), 0u);
			EXPECT_EQ(v.get(), nullptr);
			EXPECT_FALSE(v.isBorrowed());
			v.set0();  // no buffer: nothing happens
			EXPECT_EQ(v.sum(), 0.0);
			EXPECT_EQ(v.isAnyNeg(), 0);
			// Copying an empty vector, by construction and by assignment, must give another empty
			// vector and not read from its null buffer.
			cVector c(v);
			cVector d;
			d = v;
			EXPECT_EQ(c.size(), 0u);
			EXPECT_EQ(d.size(), 0u);
		} },
		{ "copy construct and copy assign make owned copies", [] {
			cVector a = make({ 1, 2, 3 });
			cVector b(a);
			cVector c(5u);
			c = a;
			a.get()[0] = 9;
			EXPECT_EQ(vals(b), (Vals{ 1, 2, 3 }));
			EXPECT_EQ(vals(c), (Vals{ 1, 2, 3 }));
			EXPECT_FALSE(b.isBorrowed());
			EXPECT_FALSE(c.isBorrowed());
			cVector& c_self = c;
			c = c_self;  // self copy keeps the content
			EXPECT_EQ(vals(c), (Vals{ 1, 2, 3 }));
		} },
		{ "move construct from an owner", [] {
			// The source is allocated on the heap so it can be destroyed explicitly while b is
			// still checked afterwards.
			cVector* a = new cVector(make({ 1, 2 }));
			double* p = a->get();
			cVector b(std::move(*a));
			EXPECT_EQ(b.get(), p);
			EXPECT_FALSE(b.isBorrowed());
			// A moved-from owner reports itself as borrowed, so its destructor leaves the buffer
			// to b.
			EXPECT_TRUE(a->isBorrowed());
			EXPECT_EQ(a->size(), 2u);  // the source keeps its size
			delete a;                  // must not release b's buffer
			EXPECT_EQ(vals(b), (Vals{ 1, 2 }));
		} },
		{ "move of a borrowed vector stays borrowed", [] {
			StackBuf s;
			// The third argument 1 marks the buffer as borrowed; here it lives in s on the stack.
			cVector a(s.R, 4, 1);
			cVector b(std::move(a));
			EXPECT_TRUE(b.isBorrowed());
			cVector c;
			c = std::move(b);
			EXPECT_TRUE(c.isBorrowed());
			EXPECT_EQ(c.get(), s.R);
		} },
		{ "move assign releases the old buffer and takes the new", [] {
			cVector a = make({ 5, 6, 7 });
			cVector b = make({ 1 });
			double* p = a.get();
			b = std::move(a);
			EXPECT_EQ(b.get(), p);
			EXPECT_EQ(b.size(), 3u);
			EXPECT_FALSE(b.isBorrowed());
			EXPECT_TRUE(a.isBorrowed());
			cVector& b_self = b;
			b = std::move(b_self);  // onto itself: unchanged
			EXPECT_EQ(b.get(), p);
			EXPECT_FALSE(b.isBorrowed());
		} },
		{ "move assign from a vector without a buffer gives owned zeros", [] {
			// rem() releases the buffer but keeps the size, which leaves a vector of size 3 with
			// no data.
			cVector e(3u);
			e.rem();
			EXPECT_EQ(e.get(), nullptr);
			EXPECT_EQ(e.size(), 3u);
			cVector b = make({ 4 });
			// Moving from such a source gives b three owned zeros rather than a null buffer with
			// size 3.
			b = std::move(e);
			EXPECT_EQ(vals(b), (Vals{ 0, 0, 0 }));
			EXPECT_FALSE(b.isBorrowed());
			cVector c;
			c = cVector();  // empty source, size 0
			EXPECT_EQ(c.size(), 0u);
		} },
		{ "move assign between an owner and a view of it keeps one owner", [] {
			cVector a = make({ 1, 2 });
			// view borrows a's own buffer. After the move, a must still hold the content and own
			// it, so the buffer is neither leaked nor released twice.
			cVector view(a.get(), 2, 1);
			a = std::move(view);
			EXPECT_FALSE(a.isBorrowed());
			EXPECT_EQ(vals(a), (Vals{ 1, 2 }));
		} },
		{ "a borrowed buffer survives destroy, init, assign and rem", [] {
			// Each scope ends a vector that borrowed s.R in a different way. If any of them
			// released it, free() on the stack address would stop the process.
			StackBuf s;
			{ cVector v(s.R, 4, 1); }
			{ cVector v(s.R, 4, 1); v.init(2); EXPECT_FALSE(v.isBorrowed()); }
			{ cVector v(s.R, 4, 1); v = make({ 8 }); }
			{ cVector v(s.R, 4, 1); v = cVector(2u); }
			{ cVector v(s.R, 4, 1); v.rem(); EXPECT_EQ(v.get(), nullptr); }
			{ cVector v; v.init(4, s.R, nullptr, 0, 1); v.init(1); }
			// The last element is still 4, so none of these operations wrote through the borrowed
			// buffer.
			EXPECT_EQ(s.R[3], 4.0);
		} },
		{ "an adopted buffer is released by the vector", [] {
			// _sseVector allocates the buffer, and flag 0 hands it to v, which must release it at
			// scope end or AddressSanitizer reports a leak.
			double* p = _sseVector(3);
			cVector v(p, 3, 0);
			cVector w;
			w.init(2, _sseVector(2));
			// Passing the vector's own buffer back must not release it first; the write on the
			// next line would otherwise touch released memory.
			w.init(2, w.get());  // re-adopting its own buffer keeps it
			w.get()[1] = 1;
		} },
		{ "buffers the vector allocates are its own whatever flag was asked", [] {
			// A null pointer makes the vector allocate zeros, and that buffer is owned even though
			// the borrowed flag 1 was passed.
			cVector v(nullptr, 3, 1);
			EXPECT_FALSE(v.isBorrowed());
			EXPECT_EQ(vals(v), (Vals{ 0, 0, 0 }));
			cVector w;
			double f = 2.5;
			// The third argument points at a fill value, so both allocated elements become 2.5.
			w.init(2, nullptr, &f, 0, 1);
			EXPECT_FALSE(w.isBorrowed());
			EXPECT_EQ(vals(w), (Vals{ 2.5, 2.5 }));
		} },
		{ "rem keeps the size and releases once", [] {
			cVector v = make({ 1, 2, 3 });
			// The second rem() finds no buffer and must not release anything again.
			v.rem();
			v.rem();
			EXPECT_EQ(v.size(), 3u);
			// init after rem gives a fresh buffer of size 1, which the vector releases at scope
			// end.
			v.init(1);
		} },
		{ "results by value own fresh buffers", [] {
			cVector a = make({ 1, 2 }), b = make({ 3, 4 });
			cVector c = a + b;
			cVector d = c * 2.0;
			// Assigning a new result replaces c's buffer, and the new buffer must not be one of
			// the operands'.
			c = a - b;
			EXPECT_NE(c.get(), a.get());
			EXPECT_FALSE(d.isBorrowed());
			EXPECT_EQ(vals(c), (Vals{ -2, -2 }));
			EXPECT_EQ(vals(d), (Vals{ 8, 12 }));
		} },
	};
	// SCOPED_TRACE attaches the case name to every failure raised inside run().
	for (const Case& C : X) {
		SCOPED_TRACE(C.S_name);
		C.run();
	}
}

TEST(Vector, Constructors)
{
	// cVector(value, n) fills n copies of the value; cVector(n) with an unsigned count gives
	// zeros.
	EXPECT_EQ(vals(cVector(2.5, 3)), (Vals{ 2.5, 2.5, 2.5 }));
	EXPECT_EQ(vals(cVector(4u)), (Vals{ 0, 0, 0, 0 }));

	cVector x = make({ 1, 2, 3 });
	// cVector(x, k) repeats each element k times in a row, so 3 elements with k = 3 give 9 values,
	// and k = 0 gives an empty vector.
	EXPECT_EQ(vals(cVector(x, 1)), (Vals{ 1, 2, 3 }));
	EXPECT_EQ(vals(cVector(x, 3)), (Vals{ 1, 1, 1, 2, 2, 2, 3, 3, 3 }));
	EXPECT_EQ(cVector(x, 0).size(), 0u);

	// Built from xRealSort records, the vector keeps the second field of each record in record
	// order: {0,5}, {1,2}, {2,9} gives 5, 2, 9.
	xRealSort recs[3] = { { 0, 5 }, { 1, 2 }, { 2, 9 } };
	EXPECT_EQ(vals(cVector(recs, 3)), (Vals{ 5, 2, 9 }));
	// Zero records give an empty vector that still counts as owning.
	cVector none(recs, 0);
	EXPECT_EQ(none.size(), 0u);
	EXPECT_FALSE(none.isBorrowed());

	// Random whole numbers from -500 to 499, drawn in order from rand().
	srand(5);
	// The second argument 1 asks for random fill. Reseeding with the same value lets the loop
	// redraw the same rand() sequence and compare element by element; for example, rand() % 1000 =
	// 0 gives -500.
	cVector r(200u, 1);
	srand(5);
	for (unsigned i = 0; i < 200; i++) {
		EXPECT_EQ(r.get()[i], (double)(rand() % 1000) - 500.0);
		EXPECT_GE(r.get()[i], -500.0);
		EXPECT_LE(r.get()[i], 499.0);
	}
}

TEST(Vector, CloneAndSubset)
{
	cVector x = make({ 0, 1, 2, 3, 4 });
	EXPECT_EQ(vals(x.clone()), vals(x));
	// clone(n) keeps the first n elements, and n equal to the size copies the whole vector.
	EXPECT_EQ(vals(x.clone(5)), vals(x));
	EXPECT_EQ(vals(x.clone(2)), (Vals{ 0, 1 }));
	// subset(start, length) takes length elements from start. Start 5 with length 0 on a size-5
	// vector is allowed and gives an empty vector.
	EXPECT_EQ(vals(x.subset(2, 3)), (Vals{ 2, 3, 4 }));
	EXPECT_EQ(x.subset(5, 0).size(), 0u);

	// Cloning more elements than exist halts with exit code 1 and a dimension message that names
	// both sizes.
	EXPECT_EXIT(x.clone(6), ExitedWithCode(1),
		"SYST_INVL_DIM_MSG.*Dimension error on \\[Vector cloning with length\\], "
		"source wants \\[5\\] but target have \\[6\\]");
	// Start 3 with length 3 would end at index 5 on a size-5 vector; the message shows the range
	// as first and last index, 3~5.
	EXPECT_EXIT(x.subset(3, 3), ExitedWithCode(1), "SYSERR : Subset range \\(3~5\\) overflow \\(>5\\)");
	// A range whose end does not fit in 32 bits is still past the end.
	EXPECT_EXIT(x.subset(2, 0xFFFFFFFFu), ExitedWithCode(1), "Subset range");
}

TEST(Vector, NewVectorsByValue)
{
	const cVector x = make({ 1, 3, 5 });
	const cVector y = make({ 2, 4, 8 });
	const cVector p = make({ 0.5, 0.25, 2 });
	// Each case stores the returned vector itself, so the loop can also check that every result
	// owns its buffer.
	struct Case {
		const char* S_name;
		cVector got;
		Vals want;
	};
	// Some worked values: sq(w) weights each square by y, so 5*5*8 = 200. p1p gives p(1-p), so 2
	// gives -2, and p21p2 squares that to give 4. krnk pairs each x element with the whole other
	// vector, so 3 gives 3 and 30. permute(idx) places x[idx[i]] at i, so {2,0,1} gives 5, 1, 3.
	// reorder accepts repeated positions, so {1,1,0} gives 3, 3, 1.
	const Case X[] = {
		{ "x - 1", x - 1.0, { 0, 2, 4 } },
		{ "x - y", x - y, { -1, -1, -3 } },
		{ "x + 1", x + 1.0, { 2, 4, 6 } },
		{ "x + y", x + y, { 3, 7, 13 } },
		{ "x * 2", x * 2.0, { 2, 6, 10 } },
		{ "x * y", x * y, { 2, 12, 40 } },
		{ "x / 2", x / 2.0, { 0.5, 1.5, 2.5 } },
		{ "x / y", x / y, { 0.5, 0.75, 0.625 } },
		{ "sq", x.sq(), { 1, 9, 25 } },
		{ "sq(w)", x.sq(y), { 2, 36, 200 } },
		{ "cb", x.cb(), { 1, 27, 125 } },
		{ "sqrt", y.sqrt(), { std::sqrt(2.0), 2, std::sqrt(8.0) } },
		{ "exp", x.exp(), { std::exp(1.0), std::exp(3.0), std::exp(5.0) } },
		{ "log1exp", x.log1exp(),
			{ std::log(1 + std::exp(1.0)), std::log(1 + std::exp(3.0)), std::log(1 + std::exp(5.0)) } },
		{ "logit", x.logit(),
			{ std::exp(1.0) / (std::exp(1.0) + 1), std::exp(3.0) / (std::exp(3.0) + 1),
				std::exp(5.0) / (std::exp(5.0) + 1) } },
		{ "p1p", p.p1p(), { 0.25, 0.1875, -2 } },
		{ "p21p2", p.p21p2(), { 0.0625, 0.03515625, 4 } },
		{ "krnk", x.krnk(make({ 1, 10 })), { 1, 10, 3, 30, 5, 50 } },
		{ "permute(idx)", x.permute(std::vector<unsigned>{ 2, 0, 1 }.data()), { 5, 1, 3 } },
		{ "reorder(idx)", x.reorder(std::vector<unsigned>{ 1, 1, 0 }.data()), { 3, 3, 1 } },
	};
	for (const Case& C : X) {
		EXPECT_EQ(vals(C.got), C.want) << C.S_name;
		EXPECT_FALSE(C.got.isBorrowed()) << C.S_name;
	}
	// The operands are left alone.
	EXPECT_EQ(vals(x), (Vals{ 1, 3, 5 }));
}

// Operands of the wrong size stop the run with error 137 naming the
// operation and the two sizes, this vector's first.
TEST(Vector, SizeMismatchesHalt)
{
	struct Case {
		const char* S_label;
		std::function<void()> run;
	};
	// Each case pairs an operation with the label its halting message uses. Binary and compound
	// forms of an operator share one label, and the first operand is always the size-3 vector.
	const std::vector<Case> X = {
		{ "Vector subtraction", [] { cVector a(3u), b(2u); a - b; } },
		{ "Vector addition", [] { cVector a(3u), b(2u); a + b; } },
		{ "Vector multiplication", [] { cVector a(3u), b(2u); a * b; } },
		{ "Vector division", [] { cVector a(3u), b(2u); a / b; } },
		{ "Vector subtraction", [] { cVector a(3u), b(2u); a -= b; } },
		{ "Vector addition", [] { cVector a(3u), b(2u); a += b; } },
		{ "Vector multiplication", [] { cVector a(3u), b(2u); a *= b; } },
		{ "Vector division", [] { cVector a(3u), b(2u); a /= b; } },
		{ "vector-vector sum", [] { cVector a(3u), b(2u); a.sum(b); } },
		{ "vector-vector sum", [] { cVector a(3u); double w[2] = {}; a.sum(w, 2); } },
		{ "Vector multiplication", [] { cVector a(3u), b(3u), o(2u); a.sub(b, o); } },
		{ "Vector-scalar multiplication", [] { cVector a(3u), o(2u); a.mul(2.0, o); } },
		{ "Vector-scalar multiplication", [] { cVector a(3u), o(2u); a.mul(2.0, 1.0, o); } },
		// Operands read for every element of this vector must be as long.
		{ "Weighted vector square", [] { cVector a(3u), w(2u); a.sq(w); } },
		{ "Vector absolute difference sum", [] { cVector a(3u), b(2u); a.asum(b); } },
	};
	// The label is spliced into a regular expression, so labels must not contain regex
	// metacharacters; the sizes 3 and 2 come from this vector and the shorter operand.
	for (const Case& C : X)
		EXPECT_EXIT(C.run(), ExitedWithCode(1),
			std::string("Dimension error on \\[") + C.S_label + "\\], source wants \\[3\\] but target have \\[2\\]")
			<< C.S_label;

	cVector a(3u), b(2u);
	// subFrom and wMean report a generic dimension message that names no operation.
	EXPECT_EXIT(a.subFrom(b), ExitedWithCode(1),
		"SYST_INVL_DIM\n.*Invalid dimension match, source wants \\[3\\] but target have \\[2\\]");
	double w[3] = { 1, 1, 1 };
	EXPECT_EXIT(a.wMean(w, 2), ExitedWithCode(1), "Invalid dimension match, source wants \\[3\\] but target have \\[2\\]");
}

TEST(Vector, InPlace)
{
	cVector x = make({ 1, 3, 5 });
	const cVector y = make({ 2, 4, 8 });
	x -= 1.0;
	EXPECT_EQ(vals(x), (Vals{ 0, 2, 4 }));
	x -= y;
	EXPECT_EQ(vals(x), (Vals{ -2, -2, -4 }));
	// Compound operators return the vector itself, so they chain. Adding 1u works like adding 1.0:
	// -2 + 3 = 1 and -4 + 3 = -1.
	EXPECT_EQ(vals((x += 2.0) += 1u), (Vals{ 1, 1, -1 }));
	x += y;
	EXPECT_EQ(vals(x), (Vals{ 3, 5, 7 }));
	x *= 2.0;
	x *= y;
	EXPECT_EQ(vals(x), (Vals{ 12, 40, 112 }));
	x /= y;
	x /= 4.0;
	EXPECT_EQ(vals(x), (Vals{ 1.5, 2.5, 3.5 }));

	// neg(c) gives c - x, so 1 becomes 0 and -2 becomes 3. subFrom(y) gives y - x elementwise:
	// 2-1, 4-2, 8-3.
	EXPECT_EQ(vals(make({ 1, -2, 3 }).neg()), (Vals{ -1, 2, -3 }));
	EXPECT_EQ(vals(make({ 1, -2, 3 }).neg(1.0)), (Vals{ 0, 3, -2 }));
	EXPECT_EQ(vals(make({ 1, 2, 3 }).subFrom(y)), (Vals{ 1, 2, 5 }));
	EXPECT_EQ(vals(make({ 2, 4, 0.5 }).inv()), (Vals{ 0.5, 0.25, 2 }));

	cVector o(3u);
	// sub writes this - y into o, so 5 - 8 = -3.
	make({ 5, 5, 5 }).sub(y, o);
	EXPECT_EQ(vals(o), (Vals{ 3, 1, -3 }));
	y.mul(0.5, o);
	EXPECT_EQ(vals(o), (Vals{ 1, 2, 4 }));
	// mul(k, c, o) gives x*k + c, and a NaN addend means no addend, leaving x*k. The two-argument
	// form on o works in place: 2*2 - 1 = 3.
	y.mul(0.5, 1.0, o);
	EXPECT_EQ(vals(o), (Vals{ 2, 3, 5 }));
	y.mul(0.5, KALDEN_NAN, o);
	EXPECT_EQ(vals(o), (Vals{ 1, 2, 4 }));
	o.mul(2.0, -1.0);
	EXPECT_EQ(vals(o), (Vals{ 1, 3, 7 }));

	cVector s = make({ -4, 9, 2 });
	// selfSqrt takes the root of the absolute value, so -4 becomes 2, while selfSq turns -4 into
	// 16.
	s.selfSqrt();
	EXPECT_EQ(vals(s), (Vals{ 2, 3, std::sqrt(2.0) }));
	s = make({ -4, 9, 2 });
	s.selfSq();
	EXPECT_EQ(vals(s), (Vals{ 16, 81, 4 }));

	// A NaN element becomes the bound in both directions.
	cVector m = make({ 1, KALDEN_NAN, 5 });
	// minSelf(3) caps values at 3, and maxSelf(3) raises values up to 3.
	m.minSelf(3);
	EXPECT_EQ(vals(m), (Vals{ 1, 3, 3 }));
	m = make({ 1, KALDEN_NAN, 5 });
	m.maxSelf(3);
	EXPECT_EQ(vals(m), (Vals{ 3, 3, 5 }));

	m.set(7);
	EXPECT_EQ(vals(m), (Vals{ 7, 7, 7 }));
	m.set0();
	EXPECT_EQ(vals(m), (Vals{ 0, 0, 0 }));
}

TEST(Vector, DivideAndReplaceInPositionOrder)
{
	const cVector x = make({ 10, 11, 12, 13 });
	const unsigned idx[2] = { 3, 0 };
	cVector rest = make({ 99 });
	// divide returns the listed positions in increasing position order, not list order: {3,0}
	// gives x[0], x[3] = 10, 13. The remaining elements, in order, replace whatever rest held
	// before.
	EXPECT_EQ(vals(x.divide(idx, 2, &rest)), (Vals{ 10, 13 }));
	EXPECT_EQ(vals(rest), (Vals{ 11, 12 }));
	// Without a rest pointer, only the picked part is returned.
	EXPECT_EQ(vals(x.divide(idx, 2)), (Vals{ 10, 13 }));

	// The vector itself may take the rest.
	cVector y = x;
	// Passing the vector itself as rest replaces y with its unpicked elements once the picked ones
	// are copied out.
	cVector picked = y.divide(idx, 2, &y);
	EXPECT_EQ(vals(picked), (Vals{ 10, 13 }));
	EXPECT_EQ(vals(y), (Vals{ 11, 12 }));

	cVector r = x;
	const double v[2] = { -1, -2 };
	// replace also writes v in position order, so position 0 gets -1 and position 3 gets -2. The
	// extra argument 1 instead writes v into the unlisted positions 1 and 2.
	r.replace(idx, 2, v);
	EXPECT_EQ(vals(r), (Vals{ -1, 11, 12, -2 }));
	r = x;
	r.replace(idx, 2, v, 1);
	EXPECT_EQ(vals(r), (Vals{ 10, -1, -2, 13 }));

	// A repeated or out-of-range position would overrun the result.
	const unsigned dup[2] = { 1, 1 }, far[2] = { 1, 4 };
	// Both a duplicated index and an index equal to the size halt with exit code 1 and name the
	// offending index.
	EXPECT_EXIT(x.divide(dup, 2, &rest), ExitedWithCode(1), "Index \\[1\\] is listed more than once");
	EXPECT_EXIT(r.replace(far, 2, v), ExitedWithCode(1), "Index \\[4\\] points past the vector of size \\[4\\]");
	EXPECT_EXIT(x.permute(far), ExitedWithCode(1), "Index \\[4\\] points past");
}

// permute() draws one position out of the remaining elements per step.
TEST(Vector, RandomPermutationFollowsRand)
{
	const cVector x = make({ 10, 11, 12, 13, 14 });
	// Reseeding lets the reference redraw the same sequence. Each rand() % remaining picks one of
	// the elements still left and removes it, which builds the expected order.
	srand(3);
	cVector p = x.permute();
	srand(3);
	Vals work = vals(x), want;
	while (!work.empty()) {
		size_t b = (size_t)rand() % work.size();
		want.push_back(work[b]);
		work.erase(work.begin() + (long)b);
	}
	EXPECT_EQ(vals(p), want);
	EXPECT_EQ(cVector().permute().size(), 0u);
}

TEST(Vector, Reductions)
{
	const cVector x = make({ 1, -2, 3 });
	const cVector y = make({ 2, 2, 2 });
	double ss = 0;
	// sum(&ss) also stores the sum of squares: 1 + 4 + 9 = 14.
	EXPECT_EQ(x.sum(&ss), 2.0);
	EXPECT_EQ(ss, 14.0);
	// sum(y) and sum(array, n) give the dot product: 2 - 4 + 6 = 4.
	EXPECT_EQ(x.sum(y), 4.0);
	EXPECT_EQ(x.sum(y.get(), 3), 4.0);
	EXPECT_EQ(x.ss(), 14.0);
	EXPECT_DOUBLE_EQ(x.mean(), 2.0 / 3.0);
	// asum sums absolute values, giving 6, and also stores the sum of squares.
	EXPECT_EQ(x.asum(&ss), 6.0);
	EXPECT_EQ(ss, 14.0);
	// asum(y) sums |x - y|, aasum(y) sums ||x| - |y||, and ssum(y) sums x - y: -1 - 4 + 1 = -4.
	EXPECT_EQ(x.asum(y), 1.0 + 4.0 + 1.0);
	EXPECT_EQ(x.aasum(y), 1.0 + 0.0 + 1.0);
	EXPECT_EQ(x.ssum(y), -4.0);
	const double w[3] = { 1, 2, 3 };
	// wMean(w, n) gives the sum of x*w times n over the sum of w: (1 - 4 + 9) * 3 / 6 = 3.
	EXPECT_EQ(x.wMean(w, 3), (1 - 4 + 9) * 3.0 / 6.0);
	// V2(w, n) sums w*x*x over the first n elements: 1*1 + 2*4 = 9. VV below sums x*w*y: 2 - 8 +
	// 18.
	EXPECT_EQ(x.V2(w, 2), 1 + 8.0);
	EXPECT_EQ(x.VV(w, y.get(), 3), 2 - 8 + 18.0);
	// isAnyNeg gives 1 only when some value is below zero; zero and NaN do not count, and an empty
	// vector gives 0.
	EXPECT_EQ(x.isAnyNeg(), 1);
	EXPECT_EQ(make({ 0, KALDEN_NAN, 1 }).isAnyNeg(), 0);
	EXPECT_EQ(cVector().isAnyNeg(), 0);

	// Sums over more elements than the vector holds would read past it.
	EXPECT_EXIT(x.V2(w, 4), ExitedWithCode(1), "Weighted vector square sum");
	// A null array halts with the null-data code before anything is summed.
	EXPECT_EXIT(x.sum(nullptr, 3), ExitedWithCode(1), "SYST_NULL_DATA");
}

TEST(Vector, FileWritesOneRowMatrix)
{
	testutil::TempDir X_dir;
	testutil::OutPrefix X_out(X_dir.file("run"));
	// The gz option is global, so it is saved, switched off to make the files plain text, and
	// restored before the checks.
	int B_gz = OPTION()->B_gz;
	OPTION()->B_gz = 0;
	// file() writes each element followed by a tab and ends the row with a newline, in a file
	// named by the prefix, a dot and the name; an empty vector writes only the newline.
	make({ 1, 0.5, 1e-7 }).file("v");
	// fmtfile formats the name with its arguments, and the string argument %s%n ends up in the
	// file name as text.
	make({ 2 }).fmtfile("w%d.%s", 3, "%s%n");
	cVector().file("e");
	OPTION()->B_gz = B_gz;
	EXPECT_EQ(testutil::readRaw(X_dir.file("run.v")), "1\t0.5\t1e-07\t\n");
	EXPECT_EQ(testutil::readRaw(X_dir.file("run.w3.%s%n")), "2\t\n");
	EXPECT_EQ(testutil::readRaw(X_dir.file("run.e")), "\n");
}

namespace {

// Returns the raw 64-bit pattern of a double, copied with memcpy so mask elements can be compared
// by bits, NaN patterns included.
uint64_t bits(double v)
{
	uint64_t N;
	memcpy(&N, &v, sizeof(N));
	return N;
}

} // namespace

// A selected element has every bit set, whatever non-zero value it came
// from; repetition spreads each selection over its group.
TEST(Mask, SelectionsAndMaskedSums)
{
	// cMask(n, v) makes n elements, with every bit set when v is non-zero and all bits zero
	// otherwise.
	cMask X_on(2, 1), X_off(3, 0);
	EXPECT_EQ(bits(X_on.get()[1]), ~(uint64_t)0);
	EXPECT_EQ(bits(X_off.get()[2]), 0u);

	cMask X_src(3, 0);
	X_src.get()[0] = 0.5;
	X_src.get()[2] = std::nan("");
	// Repeating by 2 spreads each element over two places; 0.5 and NaN both count as selected,
	// while 0 does not.
	cMask X_rep(X_src, 2);
	ASSERT_EQ(X_rep.size(), 6u);
	const uint64_t Na_expect[6] = { ~(uint64_t)0, ~(uint64_t)0, 0, 0, ~(uint64_t)0, ~(uint64_t)0 };
	for (size_t i = 0; i < 6; i++)
		EXPECT_EQ(bits(X_rep.get()[i]), Na_expect[i]) << i;

	// init keeps an existing buffer and its size.
	X_off.init(9, 1);
	// The size 9 is ignored because the mask already has a buffer, but the value 1 still selects
	// every element.
	EXPECT_EQ(X_off.size(), 3u);
	EXPECT_EQ(bits(X_off.get()[2]), ~(uint64_t)0);

	cVector x = make({ 1, 2, 3, 4, 5, 6 }), y = make({ 1, 1, 1, 1, 1, 10 });
	// vv(x) sums x*x over selected elements, 1 + 4 + ... + 36 = 91, and vv(x, y) sums x*y, giving
	// 1 + 2 + 5 + 60.
	EXPECT_EQ(cMask(6, 1).vv(x), 91);
	EXPECT_EQ(X_rep.vv(x, y), 1 + 2 + 5 + 60);
	// A 2-element mask over 6 elements: groups of three.
	cMask X_half(2, 1);
	X_half.get()[1] = 0;
	// The second group of three is switched off, so only 1, 4 and 9 remain.
	EXPECT_EQ(X_half.vv(x), 1 + 4 + 9);
	EXPECT_EQ(X_on.vv(x), 91);

	// A target of length 5 is neither 2 nor a multiple of it, so the run halts.
	EXPECT_EXIT(X_on.vv(make({ 1, 2, 3, 4, 5 })), ExitedWithCode(1),
		"SYST_INVL_SAMEORMULTSZ.*Source mask size\\[2\\] must equal to target vector\\[5\\] or its exact multiply");
	// A second vector of the wrong length is rejected by the same size check.
	EXPECT_EXIT(X_half.vv(x, make({ 1, 2 })), ExitedWithCode(1), "Source mask size\\[2\\]");
}

TEST(Mask, FileWritesOnesAndZeros)
{
	testutil::TempDir X_dir;
	testutil::OutPrefix X_out(X_dir.file("run"));
	int B_gz = OPTION()->B_gz;
	OPTION()->B_gz = 0;
	// Masks write 1 for a selected element and 0 otherwise, each followed by a tab, with no final
	// newline and nothing written to stderr.
	cMask X(3, 1);
	X.get()[1] = 0;
	::testing::internal::CaptureStderr();
	X.file("mask");
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
	OPTION()->B_gz = B_gz;
	EXPECT_EQ(testutil::readRaw(X_dir.file("run.mask")), "1\t0\t1\t");
}
