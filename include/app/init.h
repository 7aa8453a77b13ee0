// Start-up and shutdown: the fixed sequence around the analyses. main first
// sets up the standard streams (kdStandardStreams), then starts the run
// timer, arms the fatal-signal handler and calls kdInit, kdInitData,
// kalden_analysis, kdUninit and kdWrapup in this order.
#ifndef __KALDEN_APP_INIT_H__
#define __KALDEN_APP_INIT_H__

#include <pthread.h>
#include <string>

namespace TORVEL {

class cIO;
class cTimer;

// The control mutex H_ctrl and the executable's directory S_exePath are
// declared in core/common.h, the SSSE3 flag SS in core/simd.h.

// Where the fatal-error message asks users to report a crash.
extern const char* const S_supportAddress;

// Logging, banner, options, features, seed, log file, --version/--citation,
// the thread pool and the option conflicts.
void kdInit(int argc, char** argv);
// The dataset named by the input options, or null when none was given.
cIO* kdInitData();
// Releases the shared analyses and the dataset; nothing when io is null.
void kdUninit(cIO* io);
// Closing report and line, then the thread pool, the log and the options.
void kdWrapup(cTimer& C_timer);

// Handlers that nothing installs: SignalHandler throws the fatal-error text
// (S_signalText, as a const char*); SignalHandler2 does nothing.
extern const char* const S_signalText;
void SignalHandler(int N_signal);
void SignalHandler2(int N_signal);
// The SSSE3 test of start-up on its own: prints " SSSE3" (a continuation
// notice) and returns 1 when the processor has it, else returns 0.
int checkSIMD();

// The very first call of main: opens the null device on any of descriptors
// 0-2 that is closed, and makes a write to a closed pipe fail (EPIPE) rather
// than end the process.
void kdStandardStreams();

// Installs the SIGSEGV handler: stage 0 (during the run) writes the
// fatal-error message to the terminal and the log, stage 1 (after wrap-up)
// writes nothing; both end the process with status 1.
void kdSetSignalHandler(int N_stage);

} // namespace TORVEL

#endif
