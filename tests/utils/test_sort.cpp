// Sort records, comparators, natural order, the sparse vector-matrix product
// and the combination enumerator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "utils/comb.h"
#include "utils/sort.h"

using namespace TORVEL;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// NaN is used to show which entries the builders keep.
static const double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(SortRecords, BuildRealSortDropsMissingOnlyWithCount)
{
	const double v[] = {3, -9, 1, NaN, 9};
	unsigned N = 12345;
	// N starts at a junk value to show that buildRealSort overwrites it. With a count pointer, the
	// -9 at position 1 is left out while the NaN at position 3 stays, so the records hold
	// positions 0, 2, 3 and 4, and N is 4.
	xRealSort* r = buildRealSort(v, 5, &N);
	ASSERT_EQ(N, 4u);
	EXPECT_EQ(r[0].i, 0u); EXPECT_EQ(r[0].V, 3.0);
	EXPECT_EQ(r[1].i, 2u); EXPECT_EQ(r[1].V, 1.0);
	EXPECT_EQ(r[2].i, 3u); EXPECT_TRUE(std::isnan(r[2].V));
	EXPECT_EQ(r[3].i, 4u); EXPECT_EQ(r[3].V, 9.0);
	delete[] r;

	// Without a count pointer no entry is dropped: all five records stay in input order, -9
	// included.
	r = buildRealSort(v, 5, nullptr);
	for (unsigned i = 0; i < 5; i++) EXPECT_EQ(r[i].i, i);
	EXPECT_EQ(r[1].V, -9.0);
	delete[] r;
}

TEST(SortRecords, BuildArealSortTestsMissingOnSignedValue)
{
	const double v[] = {-3, -9, 9, NaN, 0.5};
	unsigned N = 0;
	// buildArealSort stores absolute values (-3 becomes 3), yet it drops position 1, which holds
	// -9. The drop therefore depends on the signed input, since the 9 at position 2 stays. Without
	// a count pointer, position 1 is kept with the value 9.
	xRealSort* r = buildArealSort(v, 5, &N);
	ASSERT_EQ(N, 4u);
	EXPECT_EQ(r[0].i, 0u); EXPECT_EQ(r[0].V, 3.0);
	EXPECT_EQ(r[1].i, 2u); EXPECT_EQ(r[1].V, 9.0);
	EXPECT_EQ(r[2].i, 3u); EXPECT_TRUE(std::isnan(r[2].V));
	EXPECT_EQ(r[3].i, 4u); EXPECT_EQ(r[3].V, 0.5);
	delete[] r;

	r = buildArealSort(v, 5);
	EXPECT_EQ(r[1].i, 1u);
	EXPECT_EQ(r[1].V, 9.0);
	delete[] r;

	// A null array of length 0 must set the count to 0.
	r = buildRealSort(nullptr, 0, &N);
	EXPECT_EQ(N, 0u);
	delete[] r;
}

// Sorts records with qsort and returns their original positions in order.
template <typename T>
static std::vector<unsigned> orderOf(std::vector<T> recs, int (*cmp)(const void*, const void*))
{
	// recs is taken by value, so each call sorts its own copy. qsort leaves the order of equal
	// keys unspecified, so the cases below use distinct keys.
	qsort(recs.data(), recs.size(), sizeof(T), cmp);
	std::vector<unsigned> out;
	for (const T& r : recs) out.push_back(r.i);
	return out;
}

static std::vector<double> sortedDoubles(std::vector<double> v, int (*cmp)(const void*, const void*))
{
	qsort(v.data(), v.size(), sizeof(double), cmp);
	return v;
}

TEST(Comparators, DirectionOfEachComparator)
{
	// Values 2, -5, 1, 3 at positions 0..3
	std::vector<xRealSort> reals = {{0, 2}, {1, -5}, {2, 1}, {3, 3}};
	// For the values 2, -5, 1, 3: ascending order gives positions 1, 2, 0, 3, and descending order
	// reverses it. sortabs_real orders by descending absolute value (5, 3, 2, 1), which gives 1,
	// 3, 0, 2.
	EXPECT_THAT(orderOf(reals, sort_real), ElementsAre(1, 2, 0, 3));
	EXPECT_THAT(orderOf(reals, sort_real_desc), ElementsAre(3, 0, 2, 1));
	EXPECT_THAT(orderOf(reals, sortabs_real), ElementsAre(1, 3, 0, 2));

	std::vector<double> d = {2, -5, 1, 3};
	EXPECT_THAT(sortedDoubles(d, sortabs_real_unorder), ElementsAre(-5, 3, 2, 1));
	EXPECT_THAT(sortedDoubles(d, sort_real_unorder), ElementsAre(3, 2, 1, -5));
	EXPECT_THAT(sortedDoubles(d, asc_sort_real), ElementsAre(-5, 1, 2, 3));

	std::vector<xStrSort> strs = {{0, "rs10"}, {1, "rs9"}, {2, "Rs2"}, {3, "rs100"}};
	// Plain byte order puts "Rs2" first, because 'R' is below 'r', then "rs10", "rs100", "rs9".
	// Natural order also puts "Rs2" first but compares the digit runs as numbers: 9 < 10 < 100.
	EXPECT_THAT(orderOf(strs, sort_str), ElementsAre(2, 0, 3, 1));
	EXPECT_THAT(orderOf(strs, sort_str_desc), ElementsAre(1, 3, 0, 2));
	EXPECT_THAT(orderOf(strs, sort_natstr), ElementsAre(2, 1, 0, 3));
	EXPECT_THAT(orderOf(strs, sort_natstr_desc), ElementsAre(3, 0, 1, 2));

	// Keys far apart: a subtraction would overflow the int result
	std::vector<xUintSort> uints = {{0, 5}, {1, 0}, {2, 4000000000u}, {3, 7}};
	// Ascending keys 0, 5, 7, 4000000000 give positions 1, 0, 3, 2. The last key is above INT_MAX,
	// so the sign of the comparison cannot come from a difference cast to int.
	EXPECT_THAT(orderOf(uints, sort_uint), ElementsAre(1, 0, 3, 2));
	EXPECT_THAT(orderOf(uints, sort_uint_desc), ElementsAre(2, 3, 0, 1));
}

TEST(Comparators, UnorderedDoublesCompareEqual)
{
	xRealSort a = {0, NaN}, b = {1, 1.0};
	double x = NaN, y = 1.0;
	// Every comparator returns 0 when one side is NaN, in either argument order, so NaN is neither
	// before nor after a number.
	EXPECT_EQ(sort_real(&a, &b), 0);
	EXPECT_EQ(sort_real_desc(&b, &a), 0);
	EXPECT_EQ(sortabs_real(&a, &b), 0);
	EXPECT_EQ(sortabs_real_unorder(&x, &y), 0);
	EXPECT_EQ(sort_real_unorder(&y, &x), 0);
	EXPECT_EQ(asc_sort_real(&x, &y), 0);
}

TEST(NaturalOrder, Table)
{
	// nat is the expected strnatcmp result and nocase the expected strnatcasecmp result. Each pair
	// is also checked swapped, which requires the results to be exactly -1, 0 or 1.
	struct {
		const char* a;
		const char* b;
		int nat;
		int nocase;
	} cases[] = {
		{"rs9", "rs10", -1, -1},
		{"rs10", "rs10", 0, 0},
		{"a01", "a1", -1, -1},
		{"chr 2", "chr2", 0, 0},
		{"  x", "x", 0, 0},
		{"B", "a", -1, 1},
		{"abc", "ABC", 1, 0},
		{"x010", "x9", -1, -1},
		{"x10", "x9", 1, 1},
		{"x100", "x99", 1, 1},
		{"x12a", "x12b", -1, -1},
		{"a", "a1", -1, -1},
		{"", "", 0, 0},
		{"", "a", -1, -1},
		// Bytes above 0x7f are negative signed chars and sort first
		{"\xe9", "a", -1, -1},
	};
	// The table expects blanks to be ignored ("chr 2" equals "chr2"), a digit run that starts with
	// 0 to compare digit by digit from the left ("x010" before "x9"), and other runs to compare by
	// size ("x100" after "x99").
	for (const auto& c : cases) {
		EXPECT_EQ(strnatcmp(c.a, c.b), c.nat) << c.a << " vs " << c.b;
		EXPECT_EQ(strnatcmp(c.b, c.a), -c.nat) << c.b << " vs " << c.a;
		EXPECT_EQ(strnatcasecmp(c.a, c.b), c.nocase) << c.a << " vs " << c.b;
		EXPECT_EQ(strnatcasecmp(c.b, c.a), -c.nocase) << c.b << " vs " << c.a;
	}
}

TEST(SparseProduct, CompressedRowsWithAndWithoutMask)
{
	// P (3 x 4): row 0 = [0 1 0 2], row 1 empty, row 2 = [3 4 0 0]
	const double values[] = {1, 2, 3, 4};
	// rowEnds holds cumulative end offsets into values and colIdx for each row. Row 0 covers
	// [0,2), row 1 covers [2,2) and is empty, and row 2 covers [2,4).
	const unsigned colIdx[] = {1, 3, 0, 1};
	const unsigned rowEnds[] = {2, 2, 4};
	const double x[] = {1, 5, 2};

	// The result has one entry per column and is x times P. Column 0 is 2*3 = 6, column 1 is 1*1 +
	// 2*4 = 9, column 2 is 0, and column 3 is 1*2 = 2. The buffer must be 16-byte aligned and is
	// released with free.
	double* v = sseVpP(x, 3, values, 4, rowEnds, colIdx);
	EXPECT_EQ((uintptr_t)v % 16, 0u);
	EXPECT_THAT(std::vector<double>(v, v + 4), ElementsAre(6, 9, 0, 2));
	free(v);

	// A zero mask entry drops its row; NaN counts as set
	const double mask[] = {NaN, 1, 0};
	// With the mask {NaN, 1, 0}, row 0 counts and row 2 is dropped, giving 0, 1, 0, 2. Row 1 is
	// empty, so its x of 5 adds nothing.
	v = sseVpP(x, 3, values, 4, rowEnds, colIdx, mask);
	EXPECT_THAT(std::vector<double>(v, v + 4), ElementsAre(0, 1, 0, 2));
	free(v);

	const double mask2[] = {0, 1, 1};
	// Dropping row 0 instead leaves only row 2 times 2: 6, 8, 0, 0.
	v = sseVpP(x, 3, values, 4, rowEnds, colIdx, mask2);
	EXPECT_THAT(std::vector<double>(v, v + 4), ElementsAre(6, 8, 0, 0));
	free(v);
}

// Every combination still to come, fetched in batches of the given size.
static std::vector<std::vector<unsigned>> drain(cComb& c, unsigned k, unsigned batch)
{
	std::vector<std::vector<unsigned>> all;
	// The buffer holds batch combinations of k items, with at least batch slots when k is 0, so
	// data() always points at storage.
	std::vector<unsigned> buf((size_t)batch * (k ? k : 1));
	for (;;) {
		// get returns how many combinations it wrote. A short batch means the sequence has ended.
		// For C(4,2) = 6 with a batch of 4, the calls return 4 and then 2. When the count is a
		// multiple of the batch, one more call returns 0.
		unsigned got = c.get(batch, buf.data());
		EXPECT_LE(got, batch);
		for (unsigned i = 0; i < got; i++)
			all.emplace_back(buf.begin() + (size_t)i * k, buf.begin() + (size_t)(i + 1) * k);
		if (got < batch) break;
	}
	return all;
}

TEST(Combinations, LexicographicSequence)
{
	typedef std::vector<unsigned> V;
	for (unsigned batch : {1u, 4u, 100u}) {
		cComb c(2, 4);
		EXPECT_THAT(drain(c, 2, batch),
			ElementsAre(V{0, 1}, V{0, 2}, V{0, 3}, V{1, 2}, V{1, 3}, V{2, 3}))
			<< "batch " << batch;
		unsigned out[2];
		// Once the sequence is exhausted, get keeps returning 0.
		EXPECT_EQ(c.get(1, out), 0u);
	}

	cComb all(3, 3);
	EXPECT_THAT(drain(all, 3, 5), ElementsAre(V{0, 1, 2}));

	cComb one(1, 3);
	EXPECT_THAT(drain(one, 1, 2), ElementsAre(V{0}, V{1}, V{2}));

	// C(7, 3): 35 strictly increasing combinations of ascending items
	cComb c73(3, 7);
	auto seq = drain(c73, 3, 8);
	ASSERT_EQ(seq.size(), 35u);
	for (size_t i = 0; i < seq.size(); i++) {
		EXPECT_TRUE(seq[i][0] < seq[i][1] && seq[i][1] < seq[i][2] && seq[i][2] < 7);
		if (i) {
			// std::vector's operator< is lexicographic, so this checks that every combination
			// sorts strictly after the one before it.
			EXPECT_LT(seq[i - 1], seq[i]);
		}
	}
}

TEST(Combinations, StrideCountZeroAndReinit)
{
	cComb c(2, 4);
	unsigned out[12];
	for (unsigned& o : out) o = 99;
	// A count of 0 writes nothing and returns 0.
	EXPECT_EQ(c.get(0, out), 0u);
	// The third argument is the stride between the starts of consecutive combinations in out.
	// {0,1} goes to slots 0 to 1 and {0,2} to slots 5 to 6, and the slots between keep 99.
	EXPECT_EQ(c.get(2, out, 5), 2u);
	EXPECT_THAT(out, ElementsAreArray({0u, 1u, 99u, 99u, 99u, 0u, 2u, 99u, 99u, 99u, 99u, 99u}));
	// A zero count consumed nothing; the sequence goes on
	EXPECT_EQ(c.get(1, out), 1u);
	EXPECT_THAT(std::vector<unsigned>(out, out + 2), ElementsAre(0, 3));

	// init restarts the enumerator with new sizes. Only C(3,2) = 3 combinations come back even
	// though 12 are asked for.
	c.init(2, 3);
	EXPECT_EQ(c.get(12, out), 3u);
	EXPECT_THAT(std::vector<unsigned>(out, out + 6), ElementsAre(0, 1, 0, 2, 1, 2));
}

TEST(Combinations, EmptyEnumerations)
{
	unsigned out[8] = {0};
	// k = 0, k greater than n, and n = 0 each give an empty sequence, with or without a stride.
	cComb none(0, 5);
	EXPECT_EQ(none.get(4, out), 0u);
	EXPECT_EQ(none.get(4, out, 2), 0u);
	cComb tooMany(3, 2);
	EXPECT_EQ(tooMany.get(4, out), 0u);
	cComb noItems(1, 0);
	EXPECT_EQ(noItems.get(4, out), 0u);
}

TEST(Combinations, GetWithoutInitHalts)
{
	unsigned out[4];
	// get on a default-constructed cComb, or on one after uninit, ends the process with code 1 and
	// the message.
	EXPECT_EXIT(
		{
			cComb c;
			c.get(1, out);
		},
		ExitedWithCode(1), HasSubstr("cComb was not initialized!"));
	EXPECT_EXIT(
		{
			cComb c(2, 4);
			c.uninit();
			c.get(1, out);
		},
		ExitedWithCode(1), HasSubstr("cComb was not initialized!"));
}
