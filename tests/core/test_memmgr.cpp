// Aligned allocators, matrix release and the allocation tracker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <vector>

#include "core/common.h"
#include "core/option.h"
#include "support/testutil.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The block starts on a 16-byte boundary and holds at least `bytes` bytes;
// writing all of them lets the sanitizer build catch a short block.
static void expectBlock(const void* p, size_t bytes)
{
	// malloc_usable_size, a glibc call, reports the usable size, which may exceed the request. The
	// memset over `bytes` makes the sanitizer build fault if the block is shorter.
	ASSERT_NE(p, nullptr);
	EXPECT_EQ((uintptr_t)p % 16, 0u);
	EXPECT_GE(malloc_usable_size(const_cast<void*>(p)), bytes);
	memset(const_cast<void*>(p), 0x5a, bytes);
}

// Leaves freed blocks of a typical size full of non-zero bytes, so that a
// zero-filling allocator that forgets to clear is seen.
static void dirtyHeap(size_t bytes)
{
	// Sixteen blocks of the same size are filled with 0xff and then freed together, so the next
	// allocation of that size is likely to reuse dirty memory.
	std::vector<void*> v;
	for (int i = 0; i < 16; i++) {
		void* p = malloc(bytes);
		memset(p, 0xff, bytes);
		v.push_back(p);
	}
	for (void* p : v) free(p);
}

TEST(AlignedAlloc, PaddedSize)
{
	// The byte count is n × elem rounded up to a multiple of 16, with 16 as the minimum. So 3 × 8
	// = 24 gives 32, 17 × 1 gives 32, and 0 elements still give 16.
	struct {
		size_t n, elem, bytes;
	} cases[] = {
		{0, 8, 16}, {1, 8, 16}, {2, 8, 16}, {3, 8, 32}, {4, 8, 32},
		{0, 4, 16}, {1, 4, 16}, {4, 4, 16}, {5, 4, 32}, {17, 1, 32},
	};
	for (const auto& c : cases)
		EXPECT_EQ(_sseSize(c.n, c.elem, "t", "f", 1), c.bytes) << c.n << " x " << c.elem;
	// Pointer arrays are sized exactly, without the 16-byte rounding.
	EXPECT_EQ(_ptrArraySize(3, "t", "f", 1), 3 * sizeof(void*));
}

TEST(AlignedAlloc, OverflowingSizesHaltWithError41)
{
	// The halt message names the caller, the error kind, and the file and line that were passed
	// in.
	EXPECT_EXIT(_sseSize(SIZE_MAX / 4, 8, "_sseVector", "core/memmgr", 7), ExitedWithCode(1),
		MatchesRegex("(.|\n)*_sseVector(.|\n)*FAIL_MEMALLOC(.|\n)*"
			"Failed to allocate \\[2147483647\\] bytes from \\[core/memmgr\\] at \\[7\\] line(.|\n)*"));
	// The product fits, the rounding to 16 bytes does not
	EXPECT_EXIT(_sseSize(SIZE_MAX - 3, 1, "f", "core/memmgr", 1), ExitedWithCode(1),
		HasSubstr("FAIL_MEMALLOC"));
	// The raw allocator applies the same size check and halts the same way.
	EXPECT_EXIT(_sseAlloc(SIZE_MAX / 2, 16, "f", "core/memmgr", 1), ExitedWithCode(1),
		HasSubstr("Failed to allocate [2147483647] bytes"));
	EXPECT_EXIT(_ptrArraySize(SIZE_MAX / 4, "f", "core/memmgr", 1), ExitedWithCode(1),
		HasSubstr("FAIL_MEMALLOC"));
}

TEST(AlignedAlloc, VectorsAlignedAndPadded)
{
	const double src[3] = {1.5, -2, 3};
	std::vector<std::pair<const char*, std::function<double*(unsigned)>>> allocators = {
		{"_sseVector", [](unsigned n) { return _sseVector(n); }},
		{"_sseVector/src", [&](unsigned n) { return _sseVector(n, src); }},
		{"_dblVector", [](unsigned n) { return _dblVector(n); }},
		{"_sseEmptyVec", [](unsigned n) { return _sseEmptyVec(n); }},
	};
	// Each allocator is tried with n = 0 to 3 doubles: up to two fit in 16 bytes, while three need
	// 32.
	for (auto& a : allocators)
		for (unsigned n = 0; n <= 3; n++) {
			SCOPED_TRACE(testing::Message() << a.first << "(" << n << ")");
			double* v = a.second(n);
			expectBlock(v, n < 3 ? 16 : 32);
			free(v);
		}
}

TEST(AlignedAlloc, VectorContent)
{
	// Three doubles round up to 32 bytes, the size of the dirtied blocks, so a reused block that
	// was not cleared would show stale 0xff.
	dirtyHeap(32);
	double* z = _sseEmptyVec(3);
	for (int i = 0; i < 3; i++) EXPECT_EQ(z[i], 0.0);
	free(z);

	// The source holds exactly n values: nothing past them is read
	std::vector<double> src = {1.5, -2, 3};
	double* c = _sseVector(3, src.data());
	EXPECT_EQ(std::vector<double>(c, c + 3), src);
	free(c);
	// A null source is accepted; only that the result can be freed is checked.
	free(_sseVector(3, nullptr));
}

TEST(AlignedAlloc, MatricesAlignedAndPadded)
{
	const unsigned rows = 2;
	for (unsigned cols = 0; cols <= 3; cols++) {
		SCOPED_TRACE(testing::Message() << "cols " << cols);
		size_t dbl = cols < 3 ? 16 : 32;
		// Rows from these allocators go back with a non-null third argument to deallocMatrix; the
		// null form is used further down for rows from array new.
		double** m[] = {_sseMatrix(rows, cols), _dblMatrix(rows, cols), _sseEmptyMatrix(rows, cols)};
		for (double** x : m) {
			for (unsigned i = 0; i < rows; i++) expectBlock(x[i], dbl);
			deallocMatrix(x, rows, (void*)1);
		}
		unsigned** u = _sseUmatrix(rows, cols + 3);
		// Unsigned rows hold cols + 3 four-byte values: up to four fit in 16 bytes, while five or
		// six need 32.
		for (unsigned i = 0; i < rows; i++) expectBlock(u[i], cols + 3 <= 4 ? 16 : 32);
		deallocMatrix(u, rows, (void*)1);
	}

	// Triangles: row i holds i + 1 doubles
	const size_t tri[] = {16, 16, 32, 32};
	// Rows of one and two doubles fit in 16 bytes; rows of three and four need 32.
	double** s = _sseSymMat(4);
	double** e = _sseEmptySymMat(4);
	for (unsigned i = 0; i < 4; i++) {
		expectBlock(s[i], tri[i]);
		expectBlock(e[i], tri[i]);
	}
	deallocMatrix(s, 4, (void*)1);
	deallocMatrix(e, 4, (void*)1);

	// No rows: an empty, releasable row array
	double** none = _sseMatrix(0, 3);
	ASSERT_NE(none, nullptr);
	deallocMatrix(none, 0, (void*)1);
	deallocMatrix(_sseSymMat(0), 0, (void*)1);
}

TEST(AlignedAlloc, ZeroFilledMatrices)
{
	dirtyHeap(32);
	double** m = _sseEmptyMatrix(2, 3);
	for (int i = 0; i < 2; i++)
		for (int j = 0; j < 3; j++) EXPECT_EQ(m[i][j], 0.0) << i << "," << j;
	deallocMatrix(m, 2, (void*)1);

	dirtyHeap(32);
	double** s = _sseEmptySymMat(3);
	for (int i = 0; i < 3; i++)
		for (int j = 0; j <= i; j++) EXPECT_EQ(s[i][j], 0.0) << i << "," << j;
	deallocMatrix(s, 3, (void*)1);
}

TEST(AlignedAlloc, CopiesTakeOnlyTheData)
{
	// Source rows of exactly the copied length: reading a padding would
	// overrun them
	std::vector<std::vector<double>> r = {{1, 2, 3}, {4, 5, 6}};
	const double* src[] = {r[0].data(), r[1].data()};
	double** m = _sseMatrix(2, 3, src);
	double** d = _dblMatrix(2, 3, src);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(std::vector<double>(m[i], m[i] + 3), r[i]);
		EXPECT_EQ(std::vector<double>(d[i], d[i] + 3), r[i]);
	}
	deallocMatrix(m, 2, (void*)1);
	deallocMatrix(d, 2, (void*)1);

	std::vector<std::vector<unsigned>> ur = {{7, 8, 9}, {10, 11, 12}};
	const unsigned* usrc[] = {ur[0].data(), ur[1].data()};
	unsigned** u = _sseUmatrix(2, 3, usrc);
	for (int i = 0; i < 2; i++) EXPECT_EQ(std::vector<unsigned>(u[i], u[i] + 3), ur[i]);
	deallocMatrix(u, 2, (void*)1);

	std::vector<std::vector<double>> t = {{1}, {2, 3}, {4, 5, 6}};
	const double* tsrc[] = {t[0].data(), t[1].data(), t[2].data()};
	double** s = _sseSymMat(3, tsrc);
	for (int i = 0; i < 3; i++) EXPECT_EQ(std::vector<double>(s[i], s[i] + i + 1), t[i]);
	deallocMatrix(s, 3, (void*)1);
}

TEST(AlignedAlloc, DeallocMatrixSkipsNulls)
{
	// A null matrix is ignored in either release mode, and null rows inside a matrix are skipped.
	deallocMatrix((double**)nullptr, 5, (void*)1);
	deallocMatrix((unsigned short**)nullptr, 5, nullptr);

	double** m = _sseMatrix(3, 2);
	free(m[1]);
	m[1] = nullptr;
	deallocMatrix(m, 3, (void*)1);

	// Rows from array new go back with array delete
	double** a = allocateMatrix(3, 2);
	delete[] a[0];
	a[0] = nullptr;
	a[2][1] = 1;
	deallocMatrix(a, 3, nullptr);

	float** f = new float*[2];
	// deallocMatrix also takes float rows, here one aligned row next to a null one.
	f[0] = (float*)_sseAlloc(4, sizeof(float), "t", "f", 1);
	f[1] = nullptr;
	deallocMatrix(f, 2, (void*)1);
}

TEST(MemManager, TracksBlocksInOrder)
{
	cMemManager M;
	dirtyHeap(24);
	// The fifth argument, true, asks for zero-filling, which is checked over the dirtied heap.
	unsigned char* a = (unsigned char*)M.alloc("a", "x.cpp", 10, 24, true);
	for (int i = 0; i < 24; i++) EXPECT_EQ(a[i], 0) << i;
	// alloc16 rounds sizes to 16 bytes, so 17 becomes 32 and 0 becomes 16. Its records carry type
	// 1, against type 0 for alloc.
	void* b = M.alloc16("b", "y.cpp", 20, 17, true);
	EXPECT_EQ((uintptr_t)b % 16, 0u);
	expectBlock(b, 32);
	void* c = M.alloc16("c", "z.cpp", 30, 0);
	expectBlock(c, 16);

	// Records are kept in allocation order, each with its name, file, line, size and address.
	auto& r = M.records();
	ASSERT_EQ(r.size(), 3u);
	EXPECT_EQ(r[0].N_type, 0);
	EXPECT_EQ(r[0].N_size, 24u);
	EXPECT_EQ(r[0].S_var, "a");
	EXPECT_EQ(r[1].N_type, 1);
	EXPECT_EQ(r[1].N_size, 32u);
	EXPECT_EQ(r[1].S_file, "y.cpp");
	EXPECT_EQ(r[1].N_line, 20);
	EXPECT_EQ(r[2].Vp_addr, c);

	// Releasing the middle record keeps the order of the others
	M.memfree("t.cpp", 1, b);
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[0].Vp_addr, (void*)a);
	EXPECT_EQ(r[1].Vp_addr, c);
	M.memfree("t.cpp", 1, a);
	M.memfree("t.cpp", 1, c);
	EXPECT_TRUE(r.empty());
}

TEST(MemManager, UnknownAddressVerboseLinesAndNoticeList)
{
	// Verbose mode prints a line for each allocation and each release.
	OPTION()->B_verbose = 1;
	cMemManager* M = new cMemManager;
	testing::internal::CaptureStderr();
	void* a = M->alloc("buf", "x.cpp", 12, 40);
	void* b = M->alloc16("row", "y.cpp", 34, 20);
	int dummy;
	// An address the manager never handed out is reported and left alone.
	M->memfree("here.cpp", 99, &dummy);
	M->memfree("here.cpp", 99, a);
	M->_report();
	delete M;  // lists what is left, releasing nothing
	std::string err = testing::internal::GetCapturedStderr();
	OPTION()->B_verbose = 0;

	EXPECT_THAT(err, HasSubstr("] allocated 40 bytes to buf"));
	EXPECT_THAT(err, HasSubstr("[y.cpp] allocated 32 SSE bytes to row"));
	EXPECT_THAT(err, HasSubstr("[here.cpp::99] Address `0x"));
	EXPECT_THAT(err, HasSubstr("` is not registered"));
	EXPECT_THAT(err, HasSubstr(" freed"));
	EXPECT_THAT(err, HasSubstr("---- A LIST OF NON-FREED MEMORIES ---"));
	EXPECT_THAT(err, HasSubstr("y.cpp(line 34)::row : 32 bytes"));
	// The block from x.cpp was freed, so only the one from y.cpp appears in the notice list.
	EXPECT_EQ(err.find("x.cpp(line 12)"), std::string::npos);
	// Once by _report, once by the destructor
	size_t first = err.find("y.cpp(line 34)");
	ASSERT_NE(first, std::string::npos);
	EXPECT_NE(err.find("y.cpp(line 34)", first + 1), std::string::npos);
	// Neither _report nor the destructor released the SSE block, so it is freed here with plain
	// free.
	free(b);
}

TEST(MemManager, ReportWritesTable)
{
	testutil::TempDir dir;
	testutil::OutPrefix out(dir.file("t"));
	cMemManager M;
	void* a = M.alloc("va", "a.cpp", 5, 7);
	void* b = M.alloc16("vb", "b.cpp", 6, 33);
	// Writes a tab-separated table to the output prefix joined to the given name by a dot. Sizes
	// are shown as recorded: 7 stays 7, and 33 was rounded to 48 by alloc16.
	M._report("mem.lst");
	EXPECT_EQ(testutil::readFile(dir.file("t.mem.lst")),
		"FILE\tLINE\tVARNAME\tSZ\na.cpp\t5\tva\t7\nb.cpp\t6\tvb\t48\n");
	M.memfree("t", 0, a);
	M.memfree("t", 0, b);
}
