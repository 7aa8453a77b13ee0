// Logging, notices and halting: every message of the program goes through
// these functions. The terminal copy goes to standard error (with terminal
// colour codes); a plain copy goes to the log, which is a start-up buffer in
// memory until the log file is known, then the file "<prefix>.log".
#ifndef __KALDEN_CORE_COMMON_H__
#define __KALDEN_CORE_COMMON_H__

#include <cstdarg>
#include <cstdio>
#include <limits>
#include <pthread.h>
#include <string>

#include "core/errtable.h"

#define KALDEN_PRINTF(fmtIdx, argIdx) __attribute__((format(printf, fmtIdx, argIdx)))

namespace TORVEL {

// Version and name of the program, shown by the banner and --version.
extern const char* const VESTRAL_NAME;
extern const char* const VESTRAL_VERSION;

// Control mutex, initialised by main; held by the statistics routines that
// keep static solver state.
extern pthread_mutex_t H_ctrl;
// Directory of the running executable, ending with "/" (filled while the
// options are read).
extern std::string S_exePath;

// Missing value inside real-valued vectors and matrices.
const double KALDEN_NA_REAL = -9.0;
// "None" for the optional trailing factor/addend/shift of vector kernels.
const double KALDEN_NAN = std::numeric_limits<double>::quiet_NaN();
// Shared read-only constants of the numeric code.
const double KALDEN_INF = std::numeric_limits<double>::infinity();
const double W0 = 0.0;
const double W1 = 1.0;
const double W2 = 2.0;

// Log stream kinds.
//  logSet accepts LOG_FILE (start-up buffer when the path is empty, else the
//  named file) and LOG_QUIET. __log reads all five.
enum LOGTYPE {
	LOG_BOTH = 0,      // terminal and log
	LOG_TERMINAL = 1,  // terminal only
	LOG_FILE = 2,      // log only
	LOG_FILEONLY = 3,  // log only, unless the log is standard output
	LOG_QUIET = 4,     // nowhere
};

int logSet(LOGTYPE type, const char* path);
int logSet(LOGTYPE type, FILE* stream);
void logEnd();

// Notice: "[func] " prefix (underlined on the terminal); a null func
// continues a line. toLog 0 keeps the message on the terminal only.
void __notice(int toLog, const char* func, const char* fmt, ...) KALDEN_PRINTF(3, 4);
// Tagged line ("NOTE" 32, "WARNING" 31, "OUTPUT" 36).
void __output(const char* tag, unsigned char colour, int toLog, const char* func,
	const char* fmt, ...) KALDEN_PRINTF(5, 6);
// Printed only with --verbose, prefixed "LOG [func] ".
void __verbose(int toLog, const char* func, const char* fmt, ...) KALDEN_PRINTF(3, 4);
// Plain message without prefixes to the streams of the given type.
void __log(LOGTYPE type, const char* fmt, ...) KALDEN_PRINTF(2, 3);

// Halts: print the error banner to the terminal and the log, record the
// failure, close the log and end the process with exit status 1.
[[noreturn]] void __halt(const char* func, const char* fmt, ...) KALDEN_PRINTF(2, 3);
// Message from the error table. A code without a record still stops the run,
// with a generic message naming the code. The arguments fill the record's
// message format; they go through a C argument list, so pass plain values
// (numbers, C texts), never objects.
[[noreturn]] void __halt_format_args(const char* func, int code, ...);
template <typename... xArgs>
[[noreturn]] inline void __halt_format(const char* func, _xErrType code, xArgs... args)
{
	__halt_format_args(func, (int)code, args...);
}
[[noreturn]] void __halt_main(const char* name, const char* func, const char* fmt, va_list args);

// Marks the calling thread as the one that may end the process with exit();
// a halt raised on any other thread ends it with _exit() after flushing the
// log, so that no static destructor runs while pool threads are still busy.
void __setMainThread();

// Every failure ends through the halt path: an allocation by new or a
// container that fails halts with FAIL_MEMALLOC_NOMEM on the thread that
// asked (a pool thread leaves with _exit, never exit), and an exception that
// nothing caught halts instead of aborting (std::bad_alloc and
// std::length_error as FAIL_MEMALLOC_NOMEM). A reserve block kept from here
// on is handed back first, so that the banner and the log have room. Call
// first thing in main.
void __setFailureHandlers();

// State of the log, for the components (and tests) that need to know.
bool isQuiet();
// Descriptor of the open log file, -1 when the log is not a file. Reads two
// variables and nothing else, so a signal handler may call it.
int logFileDescriptor();

} // namespace TORVEL

#endif
