/*
 * Measures wall-clock milliseconds since start using gettimeofday, and formats millisecond counts
 * as text. start must come before get. getReadable writes into the timer's own buffer, and fmt
 * writes into one static buffer, so each call overwrites the last result.
 */
#include "core/timer.h"

#include <cmath>
#include <cstdio>

namespace TORVEL {

cTimer t;

void cTimer::start()
{
	gettimeofday(&X_start, nullptr);
}

double cTimer::get()
{
	gettimeofday(&X_end, nullptr);
	R_elapsed = (double)(X_end.tv_sec - X_start.tv_sec) * 1000.0 +
		(double)(X_end.tv_usec - X_start.tv_usec) / 1000.0;
	return R_elapsed;
}

void cTimer::readable(double ms, char* out, unsigned size)
{
	if (ms < 1000.0)
		snprintf(out, size, "%gmsec.", ms);
	else if (ms < 60000.0)
		snprintf(out, size, "%gsec.", ms / 1000.0);
	else {
		int min = (int)floor(ms / 60000.0);
		// For 125000 ms, min is 2 and the rest is 5000 ms, giving "2min.5sec.".
		snprintf(out, size, "%dmin.%gsec.", min, (ms - 60000.0 * min) / 1000.0);
	}
}

const char* cTimer::getReadable()
{
	readable(get(), S_text, sizeof(S_text));
	return S_text;
}

const char* cTimer::fmt(double ms)
{
	static char S_buf[64];
	if (ms < 1000.0)
		snprintf(S_buf, sizeof(S_buf), "%g msec.", ms);
	else if (ms < 60000.0)
		snprintf(S_buf, sizeof(S_buf), "%g sec.", ms / 1000.0);
	else {
		int min = (int)floor(ms / 60000.0);
		snprintf(S_buf, sizeof(S_buf), "%d min. %g sec.", min, (ms - 60000.0 * min) / 1000.0);
	}
	return S_buf;
}

} // namespace TORVEL
