// The program's random-number generator: the 32-bit Mersenne Twister MT19937
// with its reference seeding, recurrence and tempering, so a given seed gives
// the reference sequence (an unseeded generator starts as if seeded with
// 5489).
//
// There is one generator state for the whole process, whatever object the
// members are called on. Every draw and every seeding is made under one
// mutex, so several threads may draw at once; the order in which concurrent
// threads get their numbers is not fixed.
#ifndef __KALDEN_UTILS_RAND_H__
#define __KALDEN_UTILS_RAND_H__

namespace TORVEL {

class cKaldenRandom {
	cKaldenRandom() {}
public:
	cKaldenRandom(const cKaldenRandom&) = delete;
	cKaldenRandom& operator=(const cKaldenRandom&) = delete;
	virtual ~cKaldenRandom() {}

	// The process-wide object, made on first use.
	static cKaldenRandom* getInstance();
	// Deletes the object and clears the pointer; the generator state stays.
	void release();

	// Seeds the state (both the same operation).
	void changeSeed(unsigned long N_seed);
	void init_genrand(unsigned long N_seed);

	// The next 32-bit output.
	unsigned long genrand_int32();
	// Output / (2^32 - 1), in [0, 1].
	double getDouble();
	double genrand_real1();
	// Output / 2^32, in [0, 1).
	double genrand_real2();
	// (Output + 0.5) / 2^32, in (0, 1).
	double genrand_real3();
	// Output >> 1.
	long genrand_int31();
	// Output as it is.
	unsigned int getInt();
	// Output / (2^32 - 1) in single precision.
	float getFloat();
};

// One output modulo N_range (N_range at least 1; 0 stops the run).
unsigned kdAdvrand(unsigned N_range);

} // namespace TORVEL

#endif
