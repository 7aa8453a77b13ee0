/*
 * Implements a 32-bit Mersenne Twister whose single state array is shared by the whole process and
 * guarded by one mutex. cKaldenRandom is a lazily created singleton. Every draw method goes
 * through _draw, so all callers share one stream. A state that was never seeded is seeded with
 * 5489 on the first draw, and changeSeed or init_genrand reseed it. kdAdvrand maps a draw into [0,
 * N_range).
 */
#include "utils/rand.h"

#include <mutex>

#include "core/common.h"

namespace TORVEL {

namespace {

const int MT_N = 624;
const int MT_M = 397;
const unsigned long MT_MATRIX_A = 0x9908b0dfUL;
const unsigned long MT_UPPER = 0x80000000UL;
const unsigned long MT_LOWER = 0x7fffffffUL;

// The one generator state of the process, guarded by H_rand.
std::mutex H_rand;
unsigned long Na_mt[MT_N];
int N_mti = MT_N + 1;		// MT_N + 1: never seeded
cKaldenRandom* Cp_instance = nullptr;

// Callers hold H_rand.
void _seed(unsigned long N_seed)
{
	// The masks keep results to 32 bits where unsigned long is wider.
	Na_mt[0] = N_seed & 0xffffffffUL;
	for (int i = 1; i < MT_N; i++) {
		Na_mt[i] = 1812433253UL * (Na_mt[i - 1] ^ (Na_mt[i - 1] >> 30)) + (unsigned long)i;
		Na_mt[i] &= 0xffffffffUL;
	}
	// Setting N_mti to MT_N forces the whole block to be regenerated on the next draw.
	N_mti = MT_N;
}

// Callers hold H_rand.
unsigned long _next()
{
	static const unsigned long Na_mag01[2] = { 0x0UL, MT_MATRIX_A };
	unsigned long y;

	// Once all MT_N words are used, the block is regenerated in place. The later loops wrap their
	// indices past the end of the array.
	if (N_mti >= MT_N) {
		if (N_mti == MT_N + 1)
			_seed(5489UL);
		int k = 0;
		for (; k < MT_N - MT_M; k++) {
			y = (Na_mt[k] & MT_UPPER) | (Na_mt[k + 1] & MT_LOWER);
			Na_mt[k] = Na_mt[k + MT_M] ^ (y >> 1) ^ Na_mag01[y & 0x1UL];
		}
		for (; k < MT_N - 1; k++) {
			y = (Na_mt[k] & MT_UPPER) | (Na_mt[k + 1] & MT_LOWER);
			Na_mt[k] = Na_mt[k + (MT_M - MT_N)] ^ (y >> 1) ^ Na_mag01[y & 0x1UL];
		}
		y = (Na_mt[MT_N - 1] & MT_UPPER) | (Na_mt[0] & MT_LOWER);
		Na_mt[MT_N - 1] = Na_mt[MT_M - 1] ^ (y >> 1) ^ Na_mag01[y & 0x1UL];
		N_mti = 0;
	}

	y = Na_mt[N_mti++];
	y ^= (y >> 11);
	y ^= (y << 7) & 0x9d2c5680UL;
	y ^= (y << 15) & 0xefc60000UL;
	y ^= (y >> 18);
	return y & 0xffffffffUL;
}

unsigned long _draw()
{
	std::lock_guard<std::mutex> X_lock(H_rand);
	return _next();
}

} // namespace

cKaldenRandom* cKaldenRandom::getInstance()
{
	std::lock_guard<std::mutex> X_lock(H_rand);
	if (Cp_instance == nullptr)
		Cp_instance = new cKaldenRandom();
	return Cp_instance;
}

void cKaldenRandom::release()
{
	cKaldenRandom* Cp_old = nullptr;
	{
		std::lock_guard<std::mutex> X_lock(H_rand);
		Cp_old = Cp_instance;
		Cp_instance = nullptr;
	}
	delete Cp_old;
}

void cKaldenRandom::changeSeed(unsigned long N_seed)
{
	init_genrand(N_seed);
}

void cKaldenRandom::init_genrand(unsigned long N_seed)
{
	std::lock_guard<std::mutex> X_lock(H_rand);
	_seed(N_seed);
}

unsigned long cKaldenRandom::genrand_int32()
{
	return _draw();
}

double cKaldenRandom::getDouble()
{
	// Dividing by 2^32 - 1 makes both 0 and 1 reachable. genrand_real2 divides by 2^32 to give [0,
	// 1), and genrand_real3 adds 0.5 to give (0, 1).
	return (double)_draw() / 4294967295.0;
}

double cKaldenRandom::genrand_real1()
{
	return (double)_draw() / 4294967295.0;
}

double cKaldenRandom::genrand_real2()
{
	return (double)_draw() * (1.0 / 4294967296.0);
}

double cKaldenRandom::genrand_real3()
{
	return ((double)_draw() + 0.5) * (1.0 / 4294967296.0);
}

long cKaldenRandom::genrand_int31()
{
	return (long)(_draw() >> 1);
}

unsigned int cKaldenRandom::getInt()
{
	return (unsigned int)_draw();
}

float cKaldenRandom::getFloat()
{
	return (float)((double)_draw() / 4294967295.0);
}

unsigned kdAdvrand(unsigned N_range)
{
	if (N_range == 0)
		__halt("kdAdvrand", "SYSERR : Random range should be at least 1");
	return (unsigned)(cKaldenRandom::getInstance()->genrand_int32() % N_range);
}

} // namespace TORVEL
