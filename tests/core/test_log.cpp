// The run report registry and the inert hooks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common.h"
#include "core/log.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

TEST(Report, RecordsEachKind)
{
	// reportEnd first empties every entry, so a value left by an earlier test cannot set off the
	// halt on a second recording.
	reportEnd();
	// An unsigned value is kept as decimal text, so 12345 becomes "12345".
	report(REP_RANDSEED, 12345u);
	report(REP_OUTPREFIX, "res");
	// A time entry keeps no text, only a stamped time that is non-zero.
	report(REP_DATESTART);
	EXPECT_STREQ(Xa_rd[REP_RANDSEED].S_value, "12345");
	EXPECT_STREQ(Xa_rd[REP_OUTPREFIX].S_value, "res");
	EXPECT_EQ(Xa_rd[REP_DATESTART].S_value, nullptr);
	EXPECT_NE(Xa_rd[REP_DATESTART].X_time.tv_sec, 0);
	reportEnd();
	for (int i = 0; i < REP_COUNT; i++)
		EXPECT_EQ(Xa_rd[i].S_value, nullptr);
}

TEST(Report, WrongKindAndSecondRecordingHalt)
{
	reportEnd();
	EXPECT_EXIT(report(REP_WARNING, "x"), ExitedWithCode(1),
		HasSubstr("Report entry [REP_WARNING] requires [string], but string assgiend!"));
	EXPECT_EXIT(report(REP_WARNING, 1u), ExitedWithCode(1), HasSubstr("requires [integer]"));
	EXPECT_EXIT(report(REP_EXECRES), ExitedWithCode(1), HasSubstr("requires [time]"));
	// Both recordings run in the same death-test child. The first one succeeds, so the halt comes
	// from the second, and the message quotes the kept value 42.
	EXPECT_EXIT(
		{
			report(REP_RANDSEED, 42u);
			report(REP_RANDSEED, 43u);
		},
		ExitedWithCode(1),
		HasSubstr("Report entry [REP_RANDSEED] does not allow replacement, a value [42] was already assigned!"));
}

TEST(Report, ExternalModuleLoader)
{
	// A path that cannot be loaded halts with exit code 1, and the message names the path.
	EXPECT_EXIT(doKALDENext("/nonexistent/module.so"), ExitedWithCode(1),
		HasSubstr("External load failed [/nonexistent/module.so]"));
	doKALDENext("libz.so.1");
	EXPECT_EQ(R(), R());
}
