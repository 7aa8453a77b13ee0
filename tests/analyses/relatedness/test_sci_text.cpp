// The cells of the square text layout: putSci10 gives printf's "%.10e"
// bytes for every double, the integer path and its fallback alike.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analyses/relatedness/sci_text.h"

using namespace TORVEL;

namespace {

// The first value whose text differs from printf's, or an empty string.
std::string firstMismatch(const std::vector<double>& Ra)
{
	for (double R : Ra) {
		char Sa_want[64], Sa_got[64];
		snprintf(Sa_want, sizeof(Sa_want), "%.10e", R);
		// Bytes beyond the text must stay untouched
		memset(Sa_got, 'Z', sizeof(Sa_got));
		char* Sp_end = putSci10(Sa_got, R);
		std::string S_got(Sa_got, (size_t)(Sp_end - Sa_got));
		if (S_got != Sa_want || (size_t)(Sp_end - Sa_got) > N_sci10Max || *Sp_end != 'Z') {
			char Sa_hex[32];
			uint64_t N;
			memcpy(&N, &R, sizeof(N));
			snprintf(Sa_hex, sizeof(Sa_hex), "%016llx", (unsigned long long)N);
			return std::string(Sa_hex) + ": want " + Sa_want + ", got " + S_got;
		}
	}
	return "";
}

double fromBits(uint64_t N)
{
	double R;
	memcpy(&R, &N, sizeof(R));
	return R;
}

} // namespace

// Fixed cases: zeros of both signs, non-finite values, subnormals, the
// extremes, the powers of ten the integer path reaches and those beyond
// it, exact ties at the eleventh digit (half to even) and rounding that
// carries into the next power of ten.
TEST(SciText, FixedCasesAsPrintf)
{
	std::vector<double> Ra = { 0.0, -0.0, 1.0, -1.0, 2.0, 0.5, 1.5, 10.0, 0.1, 1e-5,
		std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
		std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
		DBL_MIN, -DBL_MIN, DBL_MAX, -DBL_MAX, DBL_TRUE_MIN, fromBits(0x000fffffffffffffull),
		fromBits(0x8000000000000001ull), 99999999999.5, 9.99999999995, 9.999999999949999,
		0.999999999995, 1e30, 1e-30, 9.99999999999e29, 1e31, 1e-31, 123456789012345.0,
		100000000005.0, 100000000015.0, 100000000025.0, 250000000000.5 };
	for (int k = -330; k <= 310; k++) {
		Ra.push_back(std::pow(10.0, k));
		Ra.push_back(-std::nextafter(std::pow(10.0, k), 0.0));
	}
	// Integers of twelve digits ending in 5 are exact ties, also scaled by
	// powers of two (still exact, other digits)
	std::mt19937_64 X_gen(7);
	for (int i = 0; i < 2000; i++) {
		double R_tie = (double)((10000000000ull + X_gen() % 90000000000ull) * 10 + 5);
		Ra.push_back(R_tie);
		Ra.push_back(std::ldexp(R_tie, -(int)(X_gen() % 60)));
	}
	EXPECT_EQ(firstMismatch(Ra), "");
}

// Random tables: any bit pattern (every exponent, subnormals, NaN
// payloads), the matrix's own range, and values next to the rounding
// boundaries of eleven digits (the decimal midpoint's nearest double and
// its neighbours), where the integer path must hand over.
TEST(SciText, RandomTablesAsPrintf)
{
	std::mt19937_64 X_gen(2026);
	std::vector<double> Ra;
	for (int i = 0; i < 400000; i++)
		Ra.push_back(fromBits(X_gen()));
	std::uniform_real_distribution<double> X_unit(-1.0, 2.0);
	for (int i = 0; i < 400000; i++)
		Ra.push_back(X_unit(X_gen));
	for (int i = 0; i < 200000; i++) {
		int E = (int)(X_gen() % 71) - 35;
		uint64_t D = 10000000000ull + X_gen() % 90000000000ull;
		char Sa[64];
		snprintf(Sa, sizeof(Sa), "%llu5e%d", (unsigned long long)D, E - 11);
		double R = std::strtod(Sa, nullptr);
		Ra.push_back(R);
		Ra.push_back(std::nextafter(R, 0.0));
		Ra.push_back(-std::nextafter(R, INFINITY));
	}
	EXPECT_EQ(firstMismatch(Ra), "");
}
