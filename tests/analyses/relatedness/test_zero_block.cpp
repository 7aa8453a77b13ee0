// Zero blocks: the memory handed out, and which of it is advised for huge
// pages (read back from the process's own mapping flags).
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "analyses/relatedness/zero_block.h"

using namespace TORVEL;

namespace {

const size_t N_huge = (size_t)2 << 20;

// The flags ("VmFlags:" words) of the mapping that holds Vp, or "" when
// /proc/self/smaps has no such mapping
std::string mappingFlags(const void* Vp)
{
	std::ifstream X_in("/proc/self/smaps");
	std::string S_line;
	bool B_in = false;
	const uintptr_t N_at = (uintptr_t)Vp;
	while (std::getline(X_in, S_line)) {
		unsigned long long N_lo = 0, N_hi = 0;
		if (sscanf(S_line.c_str(), "%llx-%llx ", &N_lo, &N_hi) == 2 &&
			S_line.find('-') < S_line.find(' ')) {
			B_in = N_at >= N_lo && N_at < N_hi;
			continue;
		}
		if (B_in && S_line.compare(0, 8, "VmFlags:") == 0)
			return S_line.substr(8) + " ";
	}
	return "";
}

bool hugeAdvised(const void* Vp)
{
	return mappingFlags(Vp).find(" hg ") != std::string::npos;
}

// Whether this system takes huge-page advice at all
bool systemTakesAdvice()
{
#ifdef MADV_HUGEPAGE
	void* Vp = mmap(nullptr, 2 * N_huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (Vp == MAP_FAILED)
		return false;
	const bool B_ok = madvise(Vp, N_huge, MADV_HUGEPAGE) == 0 && hugeAdvised(Vp);
	munmap(Vp, 2 * N_huge);
	return B_ok;
#else
	return false;
#endif
}

} // namespace

// Every block is zero and writable over its whole length, whichever kind and
// size (the padding that moves a huge block's start must leave room for it)
TEST(ZeroBlock, HandsOutZeroMemoryOfTheSizeAsked)
{
	const size_t Na_size[] = { 1, 4096, N_huge - 8, N_huge, N_huge + 8, 4 * N_huge + 12345 };
	for (bool B_whole : { false, true }) {
		for (size_t N : Na_size) {
			SCOPED_TRACE(std::to_string(N) + (B_whole ? " whole" : " plain"));
			cZeroBlock X = B_whole ? cZeroBlock::wholeHuge(N, "test") : cZeroBlock(N, "test");
			ASSERT_NE(X.get(), nullptr);
			EXPECT_EQ(X.size(), N);
			unsigned char* Bp = (unsigned char*)X.get();
			EXPECT_EQ(Bp[0], 0);
			EXPECT_EQ(Bp[N - 1], 0);
			Bp[0] = 1;
			Bp[N - 1] = 2;
			if (B_whole && N >= N_huge) {
				EXPECT_EQ((uintptr_t)Bp % N_huge, 0u);
			}
		}
	}
	cZeroBlock X_none(0, "test");
	EXPECT_EQ(X_none.get(), nullptr);
	EXPECT_EQ(X_none.size(), 0u);
}

// Guards the pathway fits' working memory: its 8 MB solver block lay just
// under four huge pages, so the plain block left all of it on small pages
// and every fit on every thread took about two thousand page faults for it.
TEST(ZeroBlock, WholeHugeBlocksAreAdvisedToTheirLastByte)
{
	if (!systemTakesAdvice())
		GTEST_SKIP() << "no huge-page advice on this system";
	const size_t N = (size_t)1001 * 1001 * 8;
	cZeroBlock X_whole = cZeroBlock::wholeHuge(N, "test");
	const char* Bp = (const char*)X_whole.get();
	EXPECT_TRUE(hugeAdvised(Bp));
	EXPECT_TRUE(hugeAdvised(Bp + N - 1));
	cZeroBlock X_small = cZeroBlock::wholeHuge(N_huge, "test");
	EXPECT_TRUE(hugeAdvised(X_small.get()));
	// The plain block advises only from four huge pages on, and never its tail
	cZeroBlock X_plain(N, "test");
	EXPECT_FALSE(hugeAdvised(X_plain.get()));
	cZeroBlock X_large(5 * N_huge + 4096, "test");
	EXPECT_TRUE(hugeAdvised(X_large.get()));
	EXPECT_FALSE(hugeAdvised((const char*)X_large.get() + X_large.size() - 1));
}
