// The MT19937 generator: reference sequence, derived outputs, shared state
// and concurrent draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "utils/rand.h"

using namespace TORVEL;

TEST(KaldenRandom, ReferenceSequence)
{
	cKaldenRandom* Cp = cKaldenRandom::getInstance();
	Cp->changeSeed(5489);
	EXPECT_EQ(Cp->genrand_int32(), 3499211612UL);
	for (int i = 2; i < 10000; i++)
		Cp->genrand_int32();
	EXPECT_EQ(Cp->genrand_int32(), 4123659995UL);

	// Other seeds follow the reference seeding (the seed is taken modulo 2^32),
	// across several regenerations of the state.
	for (unsigned long N_seed : { 0UL, 1UL, 19650218UL, 4294967295UL, 0x1234567890UL }) {
		SCOPED_TRACE(N_seed);
		std::mt19937 X_ref((std::mt19937::result_type)(N_seed & 0xffffffffUL));
		Cp->init_genrand(N_seed);
		for (int i = 0; i < 2000; i++)
			ASSERT_EQ(Cp->genrand_int32(), (unsigned long)X_ref());
	}
}

TEST(KaldenRandom, UnseededStartsAsSeed5489)
{
	// A fresh process is needed for an untouched generator.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT({
		unsigned long u = cKaldenRandom::getInstance()->genrand_int32();
		exit(u == 3499211612UL ? 0 : 2);
	}, ::testing::ExitedWithCode(0), "");
}

TEST(KaldenRandom, DerivedOutputs)
{
	cKaldenRandom* Cp = cKaldenRandom::getInstance();
	std::mt19937 X_ref(77);
	Cp->changeSeed(77);
	for (int i = 0; i < 200; i++) {
		double u = (double)X_ref();
		switch (i % 7) {
		case 0: EXPECT_EQ(Cp->getDouble(), u * (1.0 / 4294967295.0)); break;
		case 1: EXPECT_EQ(Cp->genrand_real1(), u * (1.0 / 4294967295.0)); break;
		case 2: EXPECT_EQ(Cp->genrand_real2(), u * (1.0 / 4294967296.0)); break;
		case 3: EXPECT_EQ(Cp->genrand_real3(), (u + 0.5) * (1.0 / 4294967296.0)); break;
		case 4: EXPECT_EQ(Cp->genrand_int31(), (long)((unsigned long)u >> 1)); break;
		case 5: EXPECT_EQ(Cp->getInt(), (unsigned int)u); break;
		case 6: EXPECT_EQ(Cp->getFloat(), (float)(u * (1.0 / 4294967295.0))); break;
		}
	}
	// The bounds of the ranges.
	Cp->changeSeed(1);
	for (int i = 0; i < 5000; i++) {
		double r2 = Cp->genrand_real2(), r3 = Cp->genrand_real3(), r1 = Cp->getDouble();
		ASSERT_TRUE(r1 >= 0 && r1 <= 1);
		ASSERT_TRUE(r2 >= 0 && r2 < 1);
		ASSERT_TRUE(r3 > 0 && r3 < 1);
	}
}

TEST(KaldenRandom, SharedStateAndRelease)
{
	std::mt19937 X_ref(99);
	cKaldenRandom::getInstance()->changeSeed(99);
	EXPECT_EQ(cKaldenRandom::getInstance()->genrand_int32(), (unsigned long)X_ref());
	// A new object after release continues the same state.
	cKaldenRandom::getInstance()->release();
	EXPECT_EQ(cKaldenRandom::getInstance()->genrand_int32(), (unsigned long)X_ref());
	EXPECT_EQ(kdAdvrand(1000), (unsigned)(X_ref() % 1000));
	EXPECT_EQ(kdAdvrand(1), 0u);
	EXPECT_EXIT(kdAdvrand(0), ::testing::ExitedWithCode(1), "");
}

TEST(KaldenRandom, ConcurrentDrawsShareOneSequence)
{
	const int N_thr = 8, N_each = 20000;
	cKaldenRandom::getInstance()->changeSeed(2024);
	std::vector<std::vector<unsigned long> > Na_got(N_thr);
	std::vector<std::thread> Xa_thr;
	for (int t = 0; t < N_thr; t++)
		Xa_thr.emplace_back([t, &Na_got]() {
			cKaldenRandom* Cp = cKaldenRandom::getInstance();
			Na_got[t].reserve(N_each);
			for (int i = 0; i < N_each; i++)
				Na_got[t].push_back(t % 2 ? Cp->genrand_int32() :
					(unsigned long)(Cp->getDouble() * 4294967295.0 + 0.5));
		});
	for (auto& X : Xa_thr)
		X.join();

	// Every output of the sequence was handed out exactly once.
	std::mt19937 X_ref(2024);
	std::vector<unsigned long> Na_ref(N_thr * N_each);
	for (auto& u : Na_ref)
		u = X_ref();
	std::vector<unsigned long> Na_all;
	for (auto& V : Na_got)
		Na_all.insert(Na_all.end(), V.begin(), V.end());
	std::vector<unsigned long> Na_sorted = Na_ref;
	std::sort(Na_sorted.begin(), Na_sorted.end());
	std::sort(Na_all.begin(), Na_all.end());
	EXPECT_EQ(Na_all, Na_sorted);
	// Then the generator goes on with the next output.
	EXPECT_EQ(cKaldenRandom::getInstance()->genrand_int32(), (unsigned long)X_ref());
}
