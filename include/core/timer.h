// Wall-clock timer with a readable elapsed text.
#ifndef __KALDEN_CORE_TIMER_H__
#define __KALDEN_CORE_TIMER_H__

#include <sys/time.h>

namespace TORVEL {

class cTimer {
	char S_text[256];
	struct timeval X_start;
	struct timeval X_end;
	double R_elapsed;
public:
	// A timer has no constructor: start() must be called before get() or
	// getReadable().
	void start();
	// Records the end time; returns the elapsed milliseconds.
	double get();
	// The same measurement as text: "%gmsec.", "%gsec." or "%dmin.%gsec.";
	// valid until the next call on this timer.
	const char* getReadable();
	// The readable text of a given millisecond count, with blanks
	// ("%g msec." ...), in a static buffer.
	static const char* fmt(double ms);
	// The text getReadable() would give for a millisecond count.
	static void readable(double ms, char* out, unsigned size);
};

// The run timer, started first thing in main.
extern cTimer t;

} // namespace TORVEL

#endif
