#include "core/progress.h"

#include "core/common.h"
#include "core/terminal.h"
#include "core/timer.h"

#include <system_error>

namespace TORVEL {

cProgress::cProgress(const char* Sp_func, const char* Sp_what, uint64_t N_inTotal,
	unsigned N_inQuietSec) :
	S_func(Sp_func ? Sp_func : ""), S_what(Sp_what ? Sp_what : "items"), N_total(N_inTotal),
	N_quietSec(N_inQuietSec), N_done(0), T_start(std::chrono::steady_clock::now())
{
	if (isQuiet())
		return;
	// Under a memory limit there may be no room for the reporter's thread:
	// the work goes on without progress lines
	try {
		X_ticker = std::thread(&cProgress::_run, this);
	} catch (const std::system_error& X) {
		__output("NOTE", 32, 1, S_func.c_str(), "No thread could be made for progress lines (%s), "
			"the %s go on without them\n", X.what(), S_what.c_str());
	}
}

cProgress::~cProgress()
{
	stop();
}

void cProgress::stop()
{
	{
		std::lock_guard<std::mutex> X_lock(H_wait);
		B_stop = true;
	}
	X_wake.notify_all();
	if (X_ticker.joinable())
		X_ticker.join();
}

std::string cProgress::text(const char* Sp_what, uint64_t N_done, uint64_t N_total, double R_ms)
{
	char S_elapsed[256];
	cTimer::readable(R_ms, S_elapsed, sizeof(S_elapsed));
	char S_line[512];
	if (N_total)
		snprintf(S_line, sizeof(S_line), "[%llu] of [%llu] %s done, [%s] elapsed",
			(unsigned long long)N_done, (unsigned long long)N_total, Sp_what, S_elapsed);
	else
		snprintf(S_line, sizeof(S_line), "[%llu] %s done, [%s] elapsed",
			(unsigned long long)N_done, Sp_what, S_elapsed);
	return S_line;
}

void cProgress::_run()
{
	using namespace std::chrono;
	const bool B_terminal = stderrIsTerminal();
	const seconds X_line(N_LINE_SEC);
	// The first line in the log: N_LINE_SEC in, or at the end of the quiet time
	steady_clock::time_point T_nextLine = T_start + std::max(X_line, seconds(N_quietSec));
	// On a terminal the updating line starts a second in
	steady_clock::time_point T_nextUpdate = T_start + std::max(seconds(1), seconds(N_quietSec));
	std::unique_lock<std::mutex> X_lock(H_wait);
	for (;;) {
		const steady_clock::time_point T_wake = B_terminal ? std::min(T_nextLine, T_nextUpdate) :
			T_nextLine;
		if (X_wake.wait_until(X_lock, T_wake, [this] { return B_stop; }))
			return;
		const steady_clock::time_point T_now = steady_clock::now();
		const double R_ms = (double)duration_cast<milliseconds>(T_now - T_start).count();
		const std::string S_text = text(S_what.c_str(), done(), N_total, R_ms);
		if (T_now >= T_nextLine) {
			// A line of its own: on standard error when it is not a terminal
			// (a notice), else in the log only
			if (B_terminal)
				__log(LOG_FILE, "[%s] %s\n", S_func.c_str(), S_text.c_str());
			else
				__notice(1, S_func.c_str(), "%s\n", S_text.c_str());
			while (T_nextLine <= T_now)
				T_nextLine += X_line;
		}
		if (B_terminal && T_now >= T_nextUpdate) {
			__notice(0, S_func.c_str(), "%s\r", S_text.c_str());
			while (T_nextUpdate <= T_now)
				T_nextUpdate += seconds(1);
		}
	}
}

} // namespace TORVEL
