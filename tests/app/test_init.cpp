// Start-up helpers that nothing in the run calls: the throwing and the empty
// signal handler, and the stand-alone SSSE3 test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cpuid.h>
#include <string>

#include "app/init.h"
#include "core/terminal.h"

using namespace TORVEL;

TEST(InitHelpers, UnreferencedHandlersAndSimdCheck)
{
	// A terminal shows the piece of a line at once
	setStderrTerminal(true);
	try {
		SignalHandler(11);
		FAIL() << "SignalHandler returned";
	} catch (const char* S_text) {
		EXPECT_EQ(S_text, S_signalText);
		EXPECT_THAT(S_text, ::testing::StartsWith(" Fatal ###ERROR### occurred!!!!\n\n"));
		EXPECT_THAT(S_text, ::testing::HasSubstr("please report this to "));
	}
	SignalHandler2(11);

	unsigned a = 0, b = 0, c = 0, d = 0;
	int N_want = __get_cpuid(1, &a, &b, &c, &d) && ((c >> 9) & 1) ? 1 : 0;
	testing::internal::CaptureStderr();
	EXPECT_EQ(checkSIMD(), N_want);
	std::string S_err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(S_err.find("SSSE3") != std::string::npos, N_want == 1);
}
