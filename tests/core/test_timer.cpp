// Readable texts of the wall-clock timer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/timer.h"

using namespace TORVEL;

// Each case renders one millisecond value twice: readable() into the caller's buffer without
// blanks, and fmt() with blanks. For example, 61500 ms gives one minute and 1.5 seconds.
TEST(Timer, ReadableAndFmtTexts)
{
	struct {
		double ms;
		const char* readable;
		const char* blanks;
	} cases[] = {
		{0.0, "0msec.", "0 msec."},
		{999.5, "999.5msec.", "999.5 msec."},
		{1000.0, "1sec.", "1 sec."},
		{1500.0, "1.5sec.", "1.5 sec."},
		{59999.0, "59.999sec.", "59.999 sec."},
		{60000.0, "1min.0sec.", "1 min. 0 sec."},
		{61500.0, "1min.1.5sec.", "1 min. 1.5 sec."},
		{3723400.0, "62min.3.4sec.", "62 min. 3.4 sec."},
	};
	for (const auto& c : cases) {
		char buf[256];
		cTimer::readable(c.ms, buf, sizeof(buf));
		EXPECT_STREQ(buf, c.readable) << c.ms;
		EXPECT_STREQ(cTimer::fmt(c.ms), c.blanks) << c.ms;
	}
}

TEST(Timer, MeasuresAndKeepsTextInTheTimer)
{
	cTimer a;
	a.start();
	double ms = a.get();
	EXPECT_GE(ms, 0.0);
	const char* text = a.getReadable();
	// The text lives in the timer itself
	EXPECT_EQ((const void*)text, (const void*)&a);
	std::string s(text);
	// Checked first so that the substr below cannot start before the text.
	ASSERT_GE(s.size(), 4u);
	// Both "msec." and "sec." end this way, so a very short elapsed time passes too.
	EXPECT_EQ(s.substr(s.size() - 4), "sec.");
}
