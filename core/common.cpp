#include "core/common.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/exporter.h"
#include "core/option.h"
#include "core/log.h"
#include "core/terminal.h"
#include "core/timer.h"
#ifdef VESTRAL_FUZZ
#include "fuzz_halt.h"
#endif

namespace TORVEL {

const char* const VESTRAL_NAME = "VESTRAL";
const char* const VESTRAL_VERSION = "1.0.3";

pthread_mutex_t H_ctrl;
std::string S_exePath;

namespace {

enum xLogDest { DEST_NONE, DEST_BUFFER, DEST_FILE, DEST_CLOSED };

xLogDest X_dest = DEST_NONE;
FILE* H_logFile = nullptr;
std::string S_logPath;   // the log file's name for messages ("" for a given stream)
bool B_noLog = false;
// The start-up buffer: grows as needed, so no message is ever cut or written
// past its end whatever the length of the command line.
std::string* S_buf = nullptr;

const size_t START_BUFFER_SIZE = 1048576;

std::thread::id X_mainThread;
std::atomic<int> N_halting(0);

// The result files opened by this run (noteResultFile)
std::mutex H_results;
std::vector<std::string> Sa_results;
std::set<std::string> Xs_results;

// Every write to standard error and to the log is made whole under this lock
// (see _toErr below).
pthread_mutex_t H_logLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

class xLogLock {
public:
	xLogLock()
	{
		if (N_halting.load() == 0) {
			pthread_mutex_lock(&H_logLock);
			return;
		}
		// While a halt goes on, a thread that stopped inside a write may keep
		// the lock for good: the halt waits for it a little, then writes anyway
		struct timespec X_until;
		clock_gettime(CLOCK_REALTIME, &X_until);
		X_until.tv_sec += 2;
		B_held = pthread_mutex_timedlock(&H_logLock, &X_until) == 0;
	}
	~xLogLock()
	{
		if (B_held)
			pthread_mutex_unlock(&H_logLock);
	}
	xLogLock(const xLogLock&) = delete;
	xLogLock& operator=(const xLogLock&) = delete;
private:
	bool B_held = true;
};


const char* const RULE79 =
	"-------------------------------------------------------------------------------";

std::string _vformat(const char* fmt, va_list args)
{
	va_list copy;
	va_copy(copy, args);
	char small[1024];
	int n = vsnprintf(small, sizeof(small), fmt, copy);
	va_end(copy);
	if (n < 0)
		return std::string();
	if ((size_t)n < sizeof(small))
		return std::string(small, (size_t)n);
	std::string out((size_t)n, '\0');
	va_copy(copy, args);
	vsnprintf(&out[0], (size_t)n + 1, fmt, copy);
	va_end(copy);
	return out;
}

std::string _format(const char* fmt, ...) KALDEN_PRINTF(1, 2);
std::string _format(const char* fmt, ...)
{
	va_list a;
	va_start(a, fmt);
	std::string s = _vformat(fmt, a);
	va_end(a);
	return s;
}

bool _logIsOpen()
{
	return X_dest == DEST_BUFFER || X_dest == DEST_FILE;
}

// A write to the log failed (a full disk, say): the log is dropped and the
// run stops, its banner on the terminal only. Inside a halt, which ends the
// run anyway, nothing more is done.
void _logLost(int N_errno)
{
	if (N_halting.load() != 0)
		return;
	FILE* f = H_logFile;
	H_logFile = nullptr;
	X_dest = DEST_CLOSED;
	if (f && f != stdout && f != stderr)
		fclose(f);
	__halt("logWrite", "Failed to write log file [%s] (%s)", S_logPath.c_str(),
		strerror(N_errno));
}

// Appends a text to the log destination (file or start-up buffer).
void _writeLog(const std::string& text)
{
	xLogLock X_lock;
	if (X_dest == DEST_FILE && H_logFile) {
		if (fwrite(text.data(), 1, text.size(), H_logFile) != text.size())
			_logLost(errno);
	} else if (X_dest == DEST_BUFFER && S_buf) {
		S_buf->append(text);
	}
}

// ---- Standard error -------------------------------------------------------
//
// On a terminal, standard error gets the messages as they come, with their
// colour sequences and the carriage-return counters that update one line.
// A file or a pipe gets the plain text of the log instead, in whole lines: a
// thread's unfinished line waits until its end comes (or until the thread's
// next message, which starts a line of its own), and a counter (a message
// that ends in a carriage return) becomes a line of its own, at most one
// every N_COUNTER_SEC seconds, the others dropped.
//
// Every write to either stream is made whole under H_logLock, so that the
// messages of several threads never meet within a line. The lock is
// recursive because a failed write halts, and the halt writes too.

// -1 until decided, then 0 or 1
std::atomic<int> N_errTerminal(-1);

const int N_COUNTER_SEC = 10;
std::chrono::steady_clock::time_point T_lastCounter;

// A thread's unfinished line, on standard error (off a terminal) or in the log
struct xPartLine {
	std::thread::id X_thread;
	std::string S_text;
};
typedef std::vector<xPartLine> xPartLines;
// Never released: a pool thread may still print while the process exits
xPartLines* Xa_errPart = nullptr;
xPartLines* Xa_logPart = nullptr;

void _decideTerminal(bool B_terminal)
{
	xLogLock X_lock;
	N_errTerminal.store(B_terminal ? 1 : 0);
	T_lastCounter = std::chrono::steady_clock::now();
}

bool _errIsTerminal()
{
	int N = N_errTerminal.load();
	if (N < 0) {
		_decideTerminal(isatty(STDERR_FILENO) == 1);
		N = N_errTerminal.load();
	}
	return N == 1;
}

void _writeErr(const std::string& text)
{
	if (stderr && !text.empty())
		fwrite(text.data(), 1, text.size(), stderr);
}

// The thread's unfinished line, made when B_make
std::string* _partOf(xPartLines*& Xa_part, std::thread::id X_thread, bool B_make)
{
	if (!Xa_part) {
		if (!B_make)
			return nullptr;
		Xa_part = new xPartLines();
	}
	for (xPartLine& X : *Xa_part)
		if (X.X_thread == X_thread)
			return &X.S_text;
	if (!B_make)
		return nullptr;
	Xa_part->push_back(xPartLine{ X_thread, std::string() });
	return &Xa_part->back().S_text;
}

void _dropPart(xPartLines* Xa_part, std::thread::id X_thread)
{
	if (!Xa_part)
		return;
	for (size_t i = 0; i < Xa_part->size(); i++)
		if ((*Xa_part)[i].X_thread == X_thread) {
			Xa_part->erase(Xa_part->begin() + (long)i);
			return;
		}
}

// Carriage returns as line ends: dropped before a newline or at the start of
// a line, a newline anywhere else.
std::string _crAsLineEnds(const std::string& S)
{
	std::string S_out;
	S_out.reserve(S.size());
	for (size_t i = 0; i < S.size(); i++) {
		if (S[i] != '\r') {
			S_out += S[i];
			continue;
		}
		const bool B_lineStart = S_out.empty() || S_out.back() == '\n';
		const bool B_beforeNewline = i + 1 < S.size() && (S[i + 1] == '\n' || S[i + 1] == '\r');
		if (!B_lineStart && !B_beforeNewline)
			S_out += '\n';
	}
	return S_out;
}

// Every thread's unfinished line, each ended
void _endParts(xPartLines* Xa_part, std::string& S_out)
{
	if (!Xa_part)
		return;
	for (xPartLine& X : *Xa_part)
		if (!X.S_text.empty())
			S_out += X.S_text + "\n";
	Xa_part->clear();
}

// The thread's unfinished line taken off the list: returned when the next
// message continues it (B_continues), else ended into S_out.
std::string _resumeLine(xPartLines*& Xa_part, std::thread::id X_self, bool B_continues, std::string& S_out)
{
	std::string S_line;
	if (std::string* Sp_part = _partOf(Xa_part, X_self, false)) {
		if (B_continues)
			S_line = *Sp_part;
		else if (!Sp_part->empty())
			S_out = *Sp_part + "\n";
		_dropPart(Xa_part, X_self);
	}
	return S_line;
}

// A message in plain text to standard error when it is not a terminal.
// B_continues: the message goes on the thread's unfinished line (a notice
// without a function name); any other message starts a line.
void _plainToErr(const std::string& S_msg, bool B_continues)
{
	const std::thread::id X_self = std::this_thread::get_id();
	std::string S_out;
	std::string S_line = _resumeLine(Xa_errPart, X_self, B_continues, S_out) + S_msg;
	if (!S_msg.empty() && S_msg.back() == '\r') {
		// A counter: a line of its own, unless one was shown a moment ago
		const auto T_now = std::chrono::steady_clock::now();
		if (T_now - T_lastCounter >= std::chrono::seconds(N_COUNTER_SEC)) {
			T_lastCounter = T_now;
			std::string S_counter = _crAsLineEnds(S_line);
			if (!S_counter.empty() && S_counter.back() != '\n')
				S_counter += '\n';
			S_out += S_counter;
		}
	} else {
		S_line = _crAsLineEnds(S_line);
		const size_t N_end = S_line.find_last_of('\n');
		if (N_end == std::string::npos) {
			*_partOf(Xa_errPart, X_self, true) = S_line;
		} else {
			if (N_end + 1 < S_line.size())
				*_partOf(Xa_errPart, X_self, true) = S_line.substr(N_end + 1);
			S_out.append(S_line, 0, N_end + 1);
		}
	}
	_writeErr(S_out);
}

// A message to standard error: the terminal text as it is, or the plain
// text in whole lines. Called under the log's lock.
void _toErr(const std::string& S_term, const std::string& S_plain, bool B_continues)
{
	if (_errIsTerminal())
		_writeErr(S_term);
	else
		_plainToErr(S_plain, B_continues);
}

// A whole message of its own (the halt banner, __log): off a terminal, every
// thread's unfinished line is ended before it.
void _toTerminal(const std::string& text)
{
	xLogLock X_lock;
	if (_errIsTerminal()) {
		_writeErr(text);
		return;
	}
	std::string S_out;
	_endParts(Xa_errPart, S_out);
	_writeErr(S_out);
	_plainToErr(text, false);
}

void _releaseBuffer()
{
	delete S_buf;
	S_buf = nullptr;
}

// A message to the log in whole lines: a thread's unfinished line waits for
// its end, or for the thread's next message, which starts a line of its own.
// A message ending in a carriage return goes as it is.
void _logMessage(const std::string& S_msg, bool B_continues)
{
	const std::thread::id X_self = std::this_thread::get_id();
	std::string S_out;
	std::string S_line = _resumeLine(Xa_logPart, X_self, B_continues, S_out) + S_msg;
	const size_t N_end = !S_line.empty() && S_line.back() == '\r' ? S_line.size() - 1 :
		S_line.find_last_of('\n');
	if (N_end == std::string::npos) {
		*_partOf(Xa_logPart, X_self, true) = S_line;
	} else {
		if (N_end + 1 < S_line.size())
			*_partOf(Xa_logPart, X_self, true) = S_line.substr(N_end + 1);
		S_out.append(S_line, 0, N_end + 1);
	}
	if (!S_out.empty())
		_writeLog(S_out);
}

// A whole text of its own to the log (the halt banner, __log): every
// thread's unfinished line is ended before it.
void _toLog(const std::string& text)
{
	xLogLock X_lock;
	std::string S_out;
	_endParts(Xa_logPart, S_out);
	_writeLog(S_out + text);
}

// The shared body of __notice, __output and __verbose.
void _message(const std::string& termPrefix, const std::string& logPrefix, bool B_continues,
	int toLog, const char* fmt, va_list args)
{
	if (B_noLog || !stderr)
		return;
	std::string msg = _vformat(fmt, args);
	xLogLock X_lock;
	_toErr(termPrefix + msg, logPrefix + msg, B_continues);
	if (!toLog || !_logIsOpen())
		return;
	_logMessage(logPrefix + msg, B_continues);
}

} // namespace

void __setMainThread()
{
	X_mainThread = std::this_thread::get_id();
}

bool stderrIsTerminal()
{
	return _errIsTerminal();
}

void setStderrTerminal(bool B_terminal)
{
	_decideTerminal(B_terminal);
}

bool isQuiet()
{
	return B_noLog;
}

int logFileDescriptor()
{
	return X_dest == DEST_FILE && H_logFile ? fileno_unlocked(H_logFile) : -1;
}

int logSet(LOGTYPE type, const char* path)
{
	xLogLock X_lock;
	if (type == LOG_FILE && (!path || !path[0])) {
		// Start-up buffering
		_releaseBuffer();
		S_buf = new (std::nothrow) std::string();
		if (S_buf) {
			try {
				S_buf->reserve(START_BUFFER_SIZE);
			} catch (...) {
				_releaseBuffer();
			}
		}
		if (!S_buf)
			__halt_format("logSet", FAIL_MEMALLOC_W_SYSMSG, (int)START_BUFFER_SIZE,
				"core/common.cpp", __LINE__, strerror(ENOMEM));
		X_dest = DEST_BUFFER;
	} else if (type == LOG_FILE) {
		if (OPTION()->B_version == 1) {
			// --version writes no log: nothing to announce
			if (S_buf)
				S_buf->clear();
			return 1;
		} else {
			FILE* f = fopen(path, "w");
			if (!f) {
				_releaseBuffer();
				if (X_dest == DEST_BUFFER)
					X_dest = DEST_NONE;
				__halt_format("logSet", FAIL_INIT_LOG, path);
			}
			if (H_logFile && H_logFile != stdout && H_logFile != stderr)
				fclose(H_logFile);
			// Unbuffered: every line is in the file as soon as it is written,
			// so a fatal signal (whose handler may only append with write())
			// loses nothing that was logged before it.
			setvbuf(f, nullptr, _IONBF, 0);
			H_logFile = f;
			S_logPath = path;
			const bool B_buffered = X_dest == DEST_BUFFER && S_buf;
			X_dest = DEST_FILE;
			if (B_buffered) {
				std::string S_early;
				S_early.swap(*S_buf);
				_releaseBuffer();
				_writeLog(S_early);
			}
			_releaseBuffer();
		}
		__output("OUTPUT", 36, 1, "logSet", "Execution log is exported to [%s.log]\n",
			OPTION()->S_out ? OPTION()->S_out : "");
	} else if (type == LOG_QUIET) {
		B_noLog = true;
	} else
		__halt("logSet", "SYSERR: Invalid stream assigned by '%s'", path ? path : "(null)");
	return 1;
}

int logSet(LOGTYPE type, FILE* stream)
{
	xLogLock X_lock;
	if (type != LOG_FILE)
		__halt("logSet", "SYSERR: Invalid stream assigned!!");
	H_logFile = stream;
	S_logPath.clear();
	X_dest = DEST_FILE;
	return 1;
}

void logEnd()
{
	xLogLock X_lock;
	reportEnd();
	// The unfinished lines get their ends
	if (!_errIsTerminal()) {
		std::string S_ends;
		_endParts(Xa_errPart, S_ends);
		_writeErr(S_ends);
	}
	if (_logIsOpen()) {
		std::string S_ends;
		_endParts(Xa_logPart, S_ends);
		if (!S_ends.empty())
			_writeLog(S_ends);
	}
	bool B_failed = false;
	int N_errno = 0;
	if (X_dest == DEST_FILE && H_logFile && H_logFile != stdout) {
		// An error of an earlier write shows in the stream's error flag
		B_failed = ferror(H_logFile) != 0;
		if (fclose(H_logFile) != 0) {
			B_failed = true;
			N_errno = errno;
		}
	}
	H_logFile = nullptr;
	_releaseBuffer();
	X_dest = DEST_CLOSED;
	// A log that could not be closed may have lost its end: the run fails
	// (inside a halt, which ends the run anyway, nothing more is done)
	if (B_failed && N_halting.load() == 0)
		__halt("logEnd", "Failed to close log file [%s] (%s)", S_logPath.c_str(),
			N_errno ? strerror(N_errno) : "write error");
}

void __notice(int toLog, const char* func, const char* fmt, ...)
{
	std::string term, log;
	if (func) {
		term = _format("\033[4m[%s]\033[0m ", func);
		log = _format("[%s] ", func);
	}
	va_list a;
	va_start(a, fmt);
	_message(term, log, func == nullptr, toLog, fmt, a);
	va_end(a);
}

void __output(const char* tag, unsigned char colour, int toLog, const char* func,
	const char* fmt, ...)
{
	std::string term, log;
	if (func) {
		term = _format("\033[4m[%s]", func) + _format("\033[0;%dm [%s]\033[0m ", colour, tag);
		log = _format("[%s] ", func);
	}
	log += _format("[%s] ", tag);
	va_list a;
	va_start(a, fmt);
	_message(term, log, false, toLog, fmt, a);
	va_end(a);
}

void __verbose(int toLog, const char* func, const char* fmt, ...)
{
	if (!OPTION()->B_verbose)
		return;
	std::string prefix = _format("LOG [%s] ", func ? func : "");
	va_list a;
	va_start(a, fmt);
	_message(prefix, prefix, false, toLog, fmt, a);
	va_end(a);
}

void __log(LOGTYPE type, const char* fmt, ...)
{
	if ((int)type < 0 || (int)type > 4)
		__halt_format("__log", SYST_INVL_LOGSTREAM, (int)type, fmt);
	if (type == LOG_QUIET)
		return;
	va_list a;
	va_start(a, fmt);
	std::string msg = _vformat(fmt, a);
	va_end(a);
	if (type == LOG_BOTH || type == LOG_TERMINAL)
		_toTerminal(msg);
	if (type == LOG_BOTH || type == LOG_FILE)
		_toLog(msg);
	else if (type == LOG_FILEONLY && !(X_dest == DEST_FILE && H_logFile == stdout))
		_toLog(msg);
}

void noteResultFile(const std::string& S_path)
{
	std::lock_guard<std::mutex> X_lock(H_results);
	if (Xs_results.insert(S_path).second)
		Sa_results.push_back(S_path);
}

std::vector<std::string> resultFiles()
{
	std::lock_guard<std::mutex> X_lock(H_results);
	return Sa_results;
}

void __halt(const char* func, const char* fmt, ...)
{
	va_list a;
	va_start(a, fmt);
	__halt_main(nullptr, func, fmt, a);
}

[[noreturn]] static void _haltWith(const char* name, const char* func, const char* msg);

void __halt_format_args(const char* func, int code, ...)
{
	const xErrRecord* rec = findErrRecord(code);
	if (rec) {
		va_list a;
		va_start(a, code);
		__halt_main(rec->S_name, func, rec->S_fmt, a);
	}
	// A code without a record still stops the run.
	char name[32], msg[64];
	snprintf(name, sizeof(name), "ERROR_%d", code);
	snprintf(msg, sizeof(msg), "Unknown error [%d] was raised", code);
	_haltWith(name, func, msg);
}

void __halt_main(const char* name, const char* func, const char* fmt, va_list args)
{
	// The message is made without the heap when it fits (a halt is often
	// one for want of memory); a longer one is allocated by malloc, which
	// fails without raising another halt, and cut when even that fails.
	char small[2048];
	va_list copy;
	va_copy(copy, args);
	int n = vsnprintf(small, sizeof(small), fmt, copy);
	va_end(copy);
	const char* msg = n < 0 ? "" : small;
	if (n >= (int)sizeof(small)) {
		char* whole = (char*)malloc((size_t)n + 1);
		if (whole) {
			vsnprintf(whole, (size_t)n + 1, fmt, args);
			msg = whole;
		}
	}
	_haltWith(name, func, msg);
}

namespace {

// The halt in progress, for a halt raised while its banner is made: set
// before the banner is made, and which of its copies are out.
struct xHaltShown {
	const char* S_name = nullptr;
	const char* S_func = nullptr;
	const char* S_msg = nullptr;
	char S_elapsed[256] = "";
	bool B_terminal = false;
	bool B_log = false;
} X_halt;

void _releaseEmergency();

// The banner of the halt in progress, written with write(2) from a fixed
// buffer to whichever of the terminal and the log file lacks it: for a halt
// raised while the banner was made (out of memory, most often), which
// otherwise would end the run without a word.
void _writeBannerRaw()
{
	static char buf[8192];
	int n = snprintf(buf, sizeof(buf),
		"%s\n *** HALTED in [%s], after [%s] from start\n%s\n ERROR CODE : %s\n%s\n%s\n%s\n",
		RULE79, X_halt.S_func ? X_halt.S_func : "", X_halt.S_elapsed, RULE79,
		X_halt.S_name ? X_halt.S_name : "", RULE79, X_halt.S_msg ? X_halt.S_msg : "", RULE79);
	if (n < 0)
		return;
	size_t len = (size_t)n < sizeof(buf) ? (size_t)n : sizeof(buf) - 1;
	auto _writeAll = [&](int fd) {
		for (size_t at = 0; fd >= 0 && at < len;) {
			ssize_t w = write(fd, buf + at, len - at);
			if (w < 0 && errno == EINTR)
				continue;
			if (w <= 0)
				return;
			at += (size_t)w;
		}
	};
	if (!X_halt.B_terminal && stderr && !B_noLog) {
		fflush(stderr);
		_writeAll(STDERR_FILENO);
	}
	if (!X_halt.B_log && !B_noLog)
		_writeAll(logFileDescriptor());
}

} // namespace

static void _haltWith(const char* name, const char* func, const char* msg)
{
#ifdef VESTRAL_FUZZ
	// Fuzz builds: a halt on the calling thread ends the input, not the
	// process; the fuzz target catches this and takes the next input.
	if (X_mainThread == std::thread::id() || std::this_thread::get_id() == X_mainThread) {
		throw xFuzzHalt{ name ? name : "", msg };
	}
#endif
	// A halt raised inside the halt path (for example by a recorder or a
	// writer's close) ends the process at once, with the banner of the halt
	// in progress where it is not out yet; one raised on another thread
	// while a halt is in progress (two pool threads out of memory, say)
	// waits for that halt to end the process, so that its banner is not cut.
	static thread_local bool B_haltingHere = false;
	if (N_halting.fetch_add(1) != 0) {
		if (!B_haltingHere)
			for (;;)
				pause();
		_writeBannerRaw();
		_exit(1);
	}
	B_haltingHere = true;
	// The memory set aside at start-up makes room for the banner
	_releaseEmergency();

	cTimer now = t;
	char* elapsed = X_halt.S_elapsed;
	cTimer::readable(now.get(), elapsed, sizeof(X_halt.S_elapsed));

	// A halt with a message of its own prints the general code
	if (!name) {
		const xErrRecord* Xp_general = findErrRecord(GENERAL_ERROR);
		name = Xp_general ? Xp_general->S_name : "GENERAL_ERROR";
	}
	X_halt.S_name = name;
	X_halt.S_func = func;
	X_halt.S_msg = msg;

	std::string banner;
	banner += RULE79;
	banner += "\n";
	banner += _format(" *** HALTED in [%s], after [%s] from start", func ? func : "", elapsed);
	banner += "\n";
	banner += RULE79;
	banner += "\n";
	banner += _format(" ERROR CODE : %s", name);
	banner += "\n";
	banner += RULE79;
	banner += "\n";
	banner += msg;
	banner += "\n";
	// The files written so far are incomplete results. A halt raised while
	// the list is being changed (no memory) leaves it out rather than wait.
	if (H_results.try_lock()) {
		if (!Sa_results.empty()) {
			banner += " Result files written before the stop (incomplete):";
			for (const std::string& S : Sa_results)
				banner += " [" + S + "]";
			banner += "\n";
		}
		H_results.unlock();
	}
	banner += RULE79;
	banner += "\n";

	_toTerminal(banner);
	X_halt.B_terminal = true;
	if (_logIsOpen())
		_toLog(banner);
	X_halt.B_log = true;

	reportForce(REP_TOTEXECTIME, elapsed);
	reportForce(REP_EXECRES, "Failed");
	logEnd();
	if (stderr)
		fflush(stderr);

	// Only the main thread runs the process's exit handlers; a halt on a
	// pool thread flushes what is open and leaves at once.
	if (X_mainThread != std::thread::id() && std::this_thread::get_id() != X_mainThread) {
		fflush(nullptr);
		_exit(1);
	}
	exit(1);
}

// ---- Allocation failures and escaped exceptions ---------------------------

namespace {

// Kept from the start of the run and given back when an allocation fails,
// so that the halt that follows has room for its banner and the log.
const size_t N_EMERGENCY_BYTES = (size_t)1 << 20;
std::atomic<void*> Vp_emergency(nullptr);
const char* const S_OUTOFMEMORY =
	"out of memory (the system's memory or the process's limit on it is used up)";

void _releaseEmergency()
{
	free(Vp_emergency.exchange(nullptr));
}

// The new handler: an allocation through new (or a container) failed. The
// run stops here, on whichever thread asked; nothing is thrown.
void _outOfMemory()
{
	_releaseEmergency();
	__halt_format("operator new", FAIL_MEMALLOC_NOMEM, S_OUTOFMEMORY);
}

// Called for an exception that nothing caught, on any thread: the run stops
// through the halt path instead of an abort without a word.
[[noreturn]] void _uncaught()
{
	_releaseEmergency();
	std::exception_ptr X_err = std::current_exception();
	if (!X_err)
		__halt("std::terminate", "SYSERR: The run was ended without a cause");
	try {
		std::rethrow_exception(X_err);
	} catch (const std::bad_alloc&) {
		__halt_format("std::terminate", FAIL_MEMALLOC_NOMEM, S_OUTOFMEMORY);
	} catch (const std::length_error& X) {
		const std::string S_why = std::string("a size beyond what can be allocated (") + X.what() + ")";
		__halt_format("std::terminate", FAIL_MEMALLOC_NOMEM, S_why.c_str());
	} catch (const std::exception& X) {
		__halt("std::terminate", "SYSERR: Uncaught exception : %s", X.what());
	} catch (...) {
		__halt("std::terminate", "SYSERR: Uncaught exception of an unknown type");
	}
	// Not reached: every branch halts
	_exit(1);
}

} // namespace

void __setFailureHandlers()
{
	// What standard error is, decided once at start-up
	_errIsTerminal();
	if (!Vp_emergency.load()) {
		Vp_emergency.store(malloc(N_EMERGENCY_BYTES));
	}
	std::set_new_handler(_outOfMemory);
	std::set_terminate(_uncaught);
}

} // namespace TORVEL
