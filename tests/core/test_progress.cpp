// The progress reporter of the long loops.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/common.h"
#include "core/terminal.h"
#include "core/progress.h"
#include "support/testutil.h"

using namespace TORVEL;

TEST(Progress, LineText)
{
	struct {
		uint64_t N_done, N_total;
		double R_ms;
		const char* S_text;
	} Xa_case[] = {
		{ 12, 100, 3500.0, "[12] of [100] permutations done, [3.5sec.] elapsed" },
		{ 0, 100, 0.0, "[0] of [100] permutations done, [0msec.] elapsed" },
		{ 7, 0, 125000.0, "[7] permutations done, [2min.5sec.] elapsed" },
	};
	for (const auto& X : Xa_case)
		EXPECT_EQ(cProgress::text("permutations", X.N_done, X.N_total, X.R_ms), X.S_text);
}

// Items counted by several threads at once all count, and a loop that ends
// before the first line is due leaves no line anywhere.
TEST(Progress, CountsFromEveryThreadAndAShortLoopSaysNothing)
{
	testutil::TempDir dir;
	testutil::OutPrefix out(dir.file("prog"));
	const std::string log = dir.file("prog.log");
	for (bool B_terminal : { false, true }) {
		setStderrTerminal(B_terminal);
		logSet(LOG_FILE, "");
		logSet(LOG_FILE, log.c_str());
		::testing::internal::CaptureStderr();
		{
			cProgress C_progress("loop", "items", 8000);
			std::vector<std::thread> Xa_thr;
			for (int t = 0; t < 8; t++)
				Xa_thr.emplace_back([&C_progress] {
					for (int i = 0; i < 1000; i++)
						C_progress.add();
				});
			for (std::thread& X : Xa_thr)
				X.join();
			EXPECT_EQ(C_progress.done(), 8000u);
		}
		const std::string S_shown = ::testing::internal::GetCapturedStderr();
		logEnd();
		EXPECT_EQ(S_shown.find("items done"), std::string::npos) << S_shown;
		EXPECT_EQ(testutil::readFile(log).find("items done"), std::string::npos);
	}
}
