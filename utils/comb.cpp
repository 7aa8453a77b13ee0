#include "utils/comb.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "core/common.h"

namespace TORVEL {

cComb::cComb() : B_flag(0), N_n(0), N_k(0), Na_cur(nullptr)
{
}

cComb::cComb(unsigned k, unsigned n) : B_flag(0), N_n(0), N_k(0), Na_cur(nullptr)
{
	init(k, n);
}

cComb::~cComb()
{
	uninit();
}

void cComb::init(unsigned k, unsigned n)
{
	uninit();
	B_flag = 0;
	N_k = k;
	N_n = n;
	Na_cur = new (std::nothrow) unsigned int[k];
	if (Na_cur == nullptr) {
		size_t b = (size_t)k * sizeof(unsigned int);
		__halt_format("init", FAIL_MEMALLOC_W_SYSMSG, b > (size_t)INT_MAX ? INT_MAX : (int)b,
			"utils/comb", __LINE__, strerror(ENOMEM));
	}
	for (unsigned i = 0; i < k; i++)
		Na_cur[i] = i;
}

unsigned cComb::get(unsigned count, unsigned* out, unsigned stride)
{
	if (Na_cur == nullptr)
		__halt("get", "cComb was not initialized!");
	// Without a position there is no combination to hand out
	if (N_k == 0) return 0;
	if (stride == 0) stride = N_k;

	unsigned* c = Na_cur;
	const unsigned k = N_k;
	unsigned N = 0;
	for (; N < count; N++) {
		if (c[k - 1] >= N_n) break;
		memcpy(out + (size_t)N * stride, c, (size_t)k * sizeof(unsigned));

		// Rightmost position below its maximum n - k + g (position 0
		// when every later one is at its maximum)
		unsigned g = k - 1;
		while (g > 0 && c[g] >= N_n - k + g) g--;
		c[g]++;
		for (unsigned h = g + 1; h < k; h++)
			c[h] = c[g] + (h - g);
	}
	return N;
}

void cComb::uninit()
{
	delete[] Na_cur;
	Na_cur = nullptr;
}

} // namespace TORVEL
