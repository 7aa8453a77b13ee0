// The vector-path switch: levels are clamped to the processor, the sse2 level
// takes the population count away, and the environment variable is honoured
// by a fresh process (checked end to end in the start-up scripts).
#include <gtest/gtest.h>

#include <string>

#include "core/simd.h"

using namespace TORVEL;

TEST(Simd, LevelsClampToTheProcessor)
{
	const xSimdLevel X_hw = simdHardware();
	const xSimdLevel X_was = simdLevel();
	struct {
		xSimdLevel X_ask;
		const char* S_name;
	} Xa_case[] = { { SIMD_SSE2, "sse2" }, { SIMD_AVX2, "avx2" }, { SIMD_AVX512, "avx512" } };
	for (const auto& X : Xa_case) {
		EXPECT_STREQ(simdName(X.X_ask), X.S_name);
		xSimdLevel X_set = simdSetLevel(X.X_ask);
		EXPECT_EQ(X_set, X.X_ask <= X_hw ? X.X_ask : X_hw) << X.S_name;
		EXPECT_EQ(simdLevel(), X_set);
		EXPECT_EQ(simdAvx2(), X_set >= SIMD_AVX2);
		EXPECT_EQ(simdAvx512(), X_set >= SIMD_AVX512);
		if (X_set >= SIMD_AVX2) {
			EXPECT_TRUE(simdPopcnt()) << X.S_name;
		}
		if (X_set == SIMD_SSE2) {
			// The forced narrow path is plain x86-64: no POPCNT, no VPOPCNTDQ
			EXPECT_FALSE(simdPopcnt());
			EXPECT_FALSE(simdAvx512Popcnt());
		}
		if (X_set < SIMD_AVX512) {
			EXPECT_FALSE(simdAvx512Popcnt());
		}
	}
	simdSetLevel(X_was);
	EXPECT_EQ(simdLevel(), X_was);
}

// A fresh process reads VESTRAL_SIMD: a bad value stops the run, a narrower
// level is announced.
TEST(Simd, EnvironmentVariableAtStartUp)
{
	struct {
		const char* S_env;
		int N_status;
		const char* S_want;
	} Xa_case[] = {
		{ "bogus", 1, "VESTRAL_SIMD [bogus] is not a vector path" },
		{ "sse2", 0, "Vector path narrowed to [sse2] by VESTRAL_SIMD" },
	};
	for (const auto& X : Xa_case) {
		if (X.N_status == 0 && simdHardware() == SIMD_SSE2)
			continue; // nothing to narrow on this processor
		std::string S_cmd = std::string("VESTRAL_SIMD=") + X.S_env + " " VESTRAL_BINARY
			" --version 2>&1";
		FILE* Hp = popen(S_cmd.c_str(), "r");
		ASSERT_NE(Hp, nullptr);
		std::string S_out;
		char Sa_buf[4096];
		size_t N;
		while ((N = fread(Sa_buf, 1, sizeof(Sa_buf), Hp)) > 0)
			S_out.append(Sa_buf, N);
		int N_rc = pclose(Hp);
		EXPECT_EQ(WEXITSTATUS(N_rc), X.N_status) << X.S_env << "\n" << S_out;
		EXPECT_NE(S_out.find(X.S_want), std::string::npos) << X.S_env << "\n" << S_out;
	}
}
