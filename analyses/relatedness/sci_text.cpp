// The exponent form with ten decimals ("%.10e") from a 64-bit power of ten,
// the exact library conversion where that cannot decide the rounding.
#include "analyses/relatedness/sci_text.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cmath>

namespace TORVEL {

namespace {

// 10^q is about P x 2^s, P in [2^63, 2^64) rounded to the nearest (so
// within 2^-64 of 10^q relatively), for q from N_powMin to N_powMax. Made
// with exact rational arithmetic (Python's fractions): s is the one power
// of two that puts 10^q / 2^s in [2^63, 2^64), P = round(10^q / 2^s).
struct xPow10 {
	uint64_t P;
	int s;
};
const int N_powMin = -30, N_powMax = 45;
const xPow10 Xa_pow10[] = {
	{ 0xa2425ff75e14fc32ull, -163 },  // 1e-30
	{ 0xcad2f7f5359a3b3eull, -160 },  // 1e-29
	{ 0xfd87b5f28300ca0eull, -157 },  // 1e-28
	{ 0x9e74d1b791e07e48ull, -153 },  // 1e-27
	{ 0xc612062576589ddbull, -150 },  // 1e-26
	{ 0xf79687aed3eec551ull, -147 },  // 1e-25
	{ 0x9abe14cd44753b53ull, -143 },  // 1e-24
	{ 0xc16d9a0095928a27ull, -140 },  // 1e-23
	{ 0xf1c90080baf72cb1ull, -137 },  // 1e-22
	{ 0x971da05074da7befull, -133 },  // 1e-21
	{ 0xbce5086492111aebull, -130 },  // 1e-20
	{ 0xec1e4a7db69561a5ull, -127 },  // 1e-19
	{ 0x9392ee8e921d5d07ull, -123 },  // 1e-18
	{ 0xb877aa3236a4b449ull, -120 },  // 1e-17
	{ 0xe69594bec44de15bull, -117 },  // 1e-16
	{ 0x901d7cf73ab0acd9ull, -113 },  // 1e-15
	{ 0xb424dc35095cd80full, -110 },  // 1e-14
	{ 0xe12e13424bb40e13ull, -107 },  // 1e-13
	{ 0x8cbccc096f5088ccull, -103 },  // 1e-12
	{ 0xafebff0bcb24aaffull, -100 },  // 1e-11
	{ 0xdbe6fecebdedd5bfull, -97 },  // 1e-10
	{ 0x89705f4136b4a597ull, -93 },  // 1e-9
	{ 0xabcc77118461cefdull, -90 },  // 1e-8
	{ 0xd6bf94d5e57a42bcull, -87 },  // 1e-7
	{ 0x8637bd05af6c69b6ull, -83 },  // 1e-6
	{ 0xa7c5ac471b478423ull, -80 },  // 1e-5
	{ 0xd1b71758e219652cull, -77 },  // 1e-4
	{ 0x83126e978d4fdf3bull, -73 },  // 1e-3
	{ 0xa3d70a3d70a3d70aull, -70 },  // 1e-2
	{ 0xcccccccccccccccdull, -67 },  // 1e-1
	{ 0x8000000000000000ull, -63 },  // 1e0
	{ 0xa000000000000000ull, -60 },  // 1e1
	{ 0xc800000000000000ull, -57 },  // 1e2
	{ 0xfa00000000000000ull, -54 },  // 1e3
	{ 0x9c40000000000000ull, -50 },  // 1e4
	{ 0xc350000000000000ull, -47 },  // 1e5
	{ 0xf424000000000000ull, -44 },  // 1e6
	{ 0x9896800000000000ull, -40 },  // 1e7
	{ 0xbebc200000000000ull, -37 },  // 1e8
	{ 0xee6b280000000000ull, -34 },  // 1e9
	{ 0x9502f90000000000ull, -30 },  // 1e10
	{ 0xba43b74000000000ull, -27 },  // 1e11
	{ 0xe8d4a51000000000ull, -24 },  // 1e12
	{ 0x9184e72a00000000ull, -20 },  // 1e13
	{ 0xb5e620f480000000ull, -17 },  // 1e14
	{ 0xe35fa931a0000000ull, -14 },  // 1e15
	{ 0x8e1bc9bf04000000ull, -10 },  // 1e16
	{ 0xb1a2bc2ec5000000ull, -7 },  // 1e17
	{ 0xde0b6b3a76400000ull, -4 },  // 1e18
	{ 0x8ac7230489e80000ull, 0 },  // 1e19
	{ 0xad78ebc5ac620000ull, 3 },  // 1e20
	{ 0xd8d726b7177a8000ull, 6 },  // 1e21
	{ 0x878678326eac9000ull, 10 },  // 1e22
	{ 0xa968163f0a57b400ull, 13 },  // 1e23
	{ 0xd3c21bcecceda100ull, 16 },  // 1e24
	{ 0x84595161401484a0ull, 20 },  // 1e25
	{ 0xa56fa5b99019a5c8ull, 23 },  // 1e26
	{ 0xcecb8f27f4200f3aull, 26 },  // 1e27
	{ 0x813f3978f8940984ull, 30 },  // 1e28
	{ 0xa18f07d736b90be5ull, 33 },  // 1e29
	{ 0xc9f2c9cd04674edfull, 36 },  // 1e30
	{ 0xfc6f7c4045812296ull, 39 },  // 1e31
	{ 0x9dc5ada82b70b59eull, 43 },  // 1e32
	{ 0xc5371912364ce305ull, 46 },  // 1e33
	{ 0xf684df56c3e01bc7ull, 49 },  // 1e34
	{ 0x9a130b963a6c115cull, 53 },  // 1e35
	{ 0xc097ce7bc90715b3ull, 56 },  // 1e36
	{ 0xf0bdc21abb48db20ull, 59 },  // 1e37
	{ 0x96769950b50d88f4ull, 63 },  // 1e38
	{ 0xbc143fa4e250eb31ull, 66 },  // 1e39
	{ 0xeb194f8e1ae525fdull, 69 },  // 1e40
	{ 0x92efd1b8d0cf37beull, 73 },  // 1e41
	{ 0xb7abc627050305aeull, 76 },  // 1e42
	{ 0xe596b7b0c643c719ull, 79 },  // 1e43
	{ 0x8f7e32ce7bea5c70ull, 83 },  // 1e44
	{ 0xb35dbf821ae4f38cull, 86 },  // 1e45
};

static_assert(sizeof(Xa_pow10) / sizeof(Xa_pow10[0]) == N_powMax - N_powMin + 1,
	"one power of ten per exponent");

// Magnitudes of the integer path: decimal exponents -30 to 30.
const int N_expMin = -30, N_expMax = 30;

// The nearest doubles to 10^-30 .. 10^31
const double Ra_pow10d[] = {
	1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18,
	1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4,
	1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13,
	1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28,
	1e29, 1e30, 1e31 };

const uint64_t N_e10 = 10000000000ull;        // 10^10
const uint64_t N_e11 = 100000000000ull;       // 10^11

const char Sa_digits2[] =
	"00010203040506070809101112131415161718192021222324252627282930313233343536373839"
	"40414243444546474849505152535455565758596061626364656667686970717273747576777879"
	"8081828384858687888990919293949596979899";

// Five digits of N (below 100,000), leading zeros written.
inline void _put5(char* Sp, uint32_t N)
{
	uint32_t N_hi = N / 1000;          // the first two
	uint32_t N_lo = N - N_hi * 1000;   // the last three
	uint32_t N_mid = N_lo / 100;
	uint32_t N_two = N_lo - N_mid * 100;
	Sp[0] = Sa_digits2[2 * N_hi];
	Sp[1] = Sa_digits2[2 * N_hi + 1];
	Sp[2] = (char)('0' + N_mid);
	Sp[3] = Sa_digits2[2 * N_two];
	Sp[4] = Sa_digits2[2 * N_two + 1];
}

// The library's conversion (exact, as printf), printf's own text beyond
// the finite values.
char* _slowSci10(char* Sp_out, double R_val)
{
	if (std::isfinite(R_val))
		return std::to_chars(Sp_out, Sp_out + N_sci10Max, R_val, std::chars_format::scientific,
			10).ptr;
	char Sa_buf[32];
	int N = snprintf(Sa_buf, sizeof(Sa_buf), "%.10e", R_val);
	size_t N_len = N > 0 ? (size_t)N : 0;
	if (N_len > N_sci10Max)
		N_len = N_sci10Max;
	memcpy(Sp_out, Sa_buf, N_len);
	return Sp_out + N_len;
}

// round(m x 2^e x 10^q) into D, false where the product cannot decide it
// (a tie or too near one, or a shift out of reach). The product m P has
// 115 to 117 bits and D 34 to 37, so D is in its high 64 bits; the first
// 64 bits of the fraction are F (F / 2^64 of a unit of D).
inline bool _scaled(uint64_t m, int e, int q, uint64_t& D)
{
	const xPow10& X = Xa_pow10[q - N_powMin];
	const unsigned __int128 N_prod = (unsigned __int128)m * X.P;
	const int k = -(e + X.s) - 64;   // the shift of the high word
	if (k < 1 || k > 63)
		return false;
	const uint64_t N_hi = (uint64_t)(N_prod >> 64), N_lo = (uint64_t)N_prod;
	const uint64_t F = (N_hi << (64 - k)) | (N_lo >> k);
	// P is within 2^-64 of 10^q / 2^s, so the product within D x 2^-64
	// units of D, under 2^37 of F's; 2^40 either side of the half is kept
	// clear (and F's own truncation with it)
	const uint64_t N_margin = 1ull << 40;
	if (F - ((1ull << 63) - N_margin) <= 2 * N_margin)
		return false;
	D = (N_hi >> k) + (F >> 63);
	return true;
}

} // namespace

char* putSci10(char* Sp_out, double R_val)
{
	uint64_t N_bits;
	memcpy(&N_bits, &R_val, sizeof(N_bits));
	const int N_bexp = (int)((N_bits >> 52) & 0x7FF);
	// Zero, subnormal and non-finite values, and the far magnitudes
	if (N_bexp == 0 || N_bexp == 0x7FF)
		return _slowSci10(Sp_out, R_val);
	const int e2 = N_bexp - 1023;
	const int E0 = (int)std::floor(e2 * 0.30102999566398119521);
	if (E0 < N_expMin || E0 >= N_expMax)
		return _slowSci10(Sp_out, R_val);
	const uint64_t m = (N_bits & ((1ull << 52) - 1)) | (1ull << 52);
	const int e = e2 - 52;
	// The decimal exponent is E0 or E0 + 1: E0 + 1 from the nearest double
	// to its power of ten on (a magnitude within an ulp of that power may be
	// given the wrong one; its digits then fall outside eleven and it goes
	// to the library)
	int E = E0 + (std::fabs(R_val) >= Ra_pow10d[E0 + 1 - N_expMin] ? 1 : 0);
	uint64_t D;
	if (!_scaled(m, e, 10 - E, D))
		return _slowSci10(Sp_out, R_val);
	if (D == N_e11) {   // rounded up to the next power of ten
		D = N_e10;
		E++;
	}
	if (D < N_e10 || D >= N_e11)
		return _slowSci10(Sp_out, R_val);

	char* Sp = Sp_out;
	if (N_bits >> 63)
		*Sp++ = '-';
	uint64_t N_lead = D / N_e10;
	uint64_t N_rest = D - N_lead * N_e10;
	Sp[0] = (char)('0' + N_lead);
	Sp[1] = '.';
	// Ten digits as two independent halves of five
	_put5(Sp + 2, (uint32_t)(N_rest / 100000));
	_put5(Sp + 7, (uint32_t)(N_rest % 100000));
	Sp += 12;
	*Sp++ = 'e';
	*Sp++ = E < 0 ? '-' : '+';
	unsigned N_abs = (unsigned)(E < 0 ? -E : E);
	*Sp++ = Sa_digits2[2 * N_abs];
	*Sp++ = Sa_digits2[2 * N_abs + 1];
	return Sp;
}

} // namespace TORVEL
