// Progress of a long loop: how many of its items are done and the time since
// it began, for a user who waits. Counting is one relaxed atomic addition
// per item (no lock, no clock read), so any thread of the pool may count and
// the loop runs as fast as without it. The lines are printed by a thread of
// the reporter's own, which sleeps on a condition variable between them:
//  - on a terminal, one line that updates in place every second (terminal
//    only, never in the log);
//  - in the log, and on standard error when it is not a terminal, a line of
//    its own every 10 seconds while the loop goes on.
// Nothing is printed before N_quietSec seconds have passed, so that a loop
// that ends early says nothing; with --quiet nothing is printed at all.
// Stopping (stop() or the destructor) wakes and joins that thread at once;
// nothing is printed after it. Progress never touches a result file.
#ifndef __KALDEN_CORE_PROGRESS_H__
#define __KALDEN_CORE_PROGRESS_H__

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace TORVEL {

class cProgress {
public:
	// S_func prefixes the lines as a notice's function name; S_what names
	// the items ("permutations"); N_total is the count expected, 0 when not
	// known. The reporter starts at once.
	cProgress(const char* S_func, const char* S_what, uint64_t N_total, unsigned N_quietSec = 0);
	~cProgress();
	cProgress(const cProgress&) = delete;
	cProgress& operator=(const cProgress&) = delete;

	// N more items done; safe from any thread.
	void add(uint64_t N = 1) { N_done.fetch_add(N, std::memory_order_relaxed); }
	uint64_t done() const { return N_done.load(std::memory_order_relaxed); }
	// Ends the reporting (the destructor does the same).
	void stop();

	// The text of a line: "[12] of [100] permutations done, [1min.3sec.]
	// elapsed" ("[12] permutations done, ..." without a total).
	static std::string text(const char* S_what, uint64_t N_done, uint64_t N_total, double R_ms);

	// Seconds between two lines in the log and off a terminal.
	static const unsigned N_LINE_SEC = 10;

private:
	void _run();

	std::string S_func;
	std::string S_what;
	uint64_t N_total;
	unsigned N_quietSec;
	std::atomic<uint64_t> N_done;
	std::chrono::steady_clock::time_point T_start;
	std::mutex H_wait;
	std::condition_variable X_wake;
	bool B_stop = false;
	std::thread X_ticker;
};

} // namespace TORVEL

#endif
