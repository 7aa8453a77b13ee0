// Messages, the log destinations and the halt banner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/common.h"
#include "core/terminal.h"
#include "core/option.h"
#include "support/testutil.h"
#include "core/log.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::readFile;

namespace {

const std::string RULE(79, '-');

// Captures what the messages print on the terminal.
struct Terminal {
	Terminal() { ::testing::internal::CaptureStderr(); }
	std::string text() { return ::testing::internal::GetCapturedStderr(); }
};

} // namespace

TEST(Logging, PrefixesOnTheTerminalAndInTheLog)
{
	testutil::TempDir dir;
	testutil::OutPrefix out(dir.file("run"));
	std::string log = dir.file("run.log");

	setStderrTerminal(true);
	logSet(LOG_FILE, "");
	Terminal term;
	__notice(1, "kdInit", "hello %d\n", 5);
	__notice(1, nullptr, "continued\n");
	__output("NOTE", 32, 1, "kdInit", "seed %u\n", 7u);
	__output("WARNING", 31, 1, nullptr, "no function\n");
	__notice(0, "kdInit", "terminal only\r");
	std::string shown = term.text();
	// The start-up buffer is flushed into the file when the log file opens.
	Terminal term2;
	logSet(LOG_FILE, log.c_str());
	__notice(1, "after", "in the file\n");
	std::string shown2 = term2.text();
	logEnd();

	EXPECT_EQ(shown,
		"\033[4m[kdInit]\033[0m hello 5\n"
		"continued\n"
		"\033[4m[kdInit]\033[0;32m [NOTE]\033[0m seed 7\n"
		"no function\n"
		"\033[4m[kdInit]\033[0m terminal only\r");
	EXPECT_EQ(shown2,
		"\033[4m[logSet]\033[0;36m [OUTPUT]\033[0m Execution log is exported to [" +
			dir.file("run") + ".log]\n"
		"\033[4m[after]\033[0m in the file\n");
	EXPECT_EQ(readFile(log),
		"[kdInit] hello 5\n"
		"continued\n"
		"[kdInit] [NOTE] seed 7\n"
		"[WARNING] no function\n"
		"[logSet] [OUTPUT] Execution log is exported to [" + dir.file("run") + ".log]\n"
		"[after] in the file\n");
}

// Standard error that is not a terminal gets the log's plain text in whole
// lines: no colour sequence, no carriage return, every message on a line of
// its own and counters dropped (fewer than 10 s since the last one). (A
// capture of standard error in a file was full of colour sequences, with
// counters and final messages glued on one line by carriage returns.)
TEST(Logging, OffATerminalEveryMessageIsAPlainLine)
{
	struct xCase {
		const char* S_name;
		void (*fn_run)();
		const char* S_shown;
	};
	const xCase Xa_case[] = {
		{ "prefixes are the log's",
			[] {
				__notice(1, "kdInit", "hello %d\n", 5);
				__output("NOTE", 32, 1, "kdInit", "seed %u\n", 7u);
				__output("WARNING", 31, 0, nullptr, "no function\n");
			},
			"[kdInit] hello 5\n[kdInit] [NOTE] seed 7\n[WARNING] no function\n" },
		{ "a counter is dropped, the final line stands alone",
			[] {
				for (int i = 1; i <= 3; i++)
					__notice(0, "_loadBED_FAM", "%d00 samples retrieved\r", i);
				__notice(0, "loadBED_single", "3/3 variants retrieved (0 filtered)\r");
				__notice(1, "_loadBED", "Genotype loaded\n");
			},
			"[_loadBED] Genotype loaded\n" },
		{ "a line given in pieces is written once it ends",
			[] {
				__notice(1, "checkSIMD", "Extensions :");
				__notice(1, nullptr, " SSSE3");
				__notice(1, nullptr, " AVX2\n");
			},
			"[checkSIMD] Extensions : SSSE3 AVX2\n" },
		{ "a new message ends an unfinished line",
			[] {
				__notice(1, "a", "unfinished");
				__notice(1, "b", "next\n");
			},
			"[a] unfinished\n[b] next\n" },
		{ "carriage returns inside a message become line ends",
			[] { __notice(1, "f", "one\rtwo\r\nthree\n"); },
			"[f] one\ntwo\nthree\n" },
		{ "an unfinished line is ended when the log closes",
			[] { __notice(1, "f", "last words"); },
			"[f] last words\n" },
	};
	for (const xCase& X : Xa_case) {
		setStderrTerminal(false);
		logSet(LOG_FILE, "");
		Terminal term;
		X.fn_run();
		logEnd();
		EXPECT_EQ(term.text(), X.S_shown) << X.S_name;
	}
}

// Messages of several threads, some given in pieces, never meet within a
// line, on standard error or in the log. (Each message was written in
// several writes, prefix then text, so two threads' messages could mix.)
TEST(Logging, ThreadsNeverShareALine)
{
	testutil::TempDir dir;
	testutil::OutPrefix out(dir.file("thr"));
	const std::string log = dir.file("thr.log");
	for (bool B_terminal : { false, true }) {
		setStderrTerminal(B_terminal);
		logSet(LOG_FILE, "");
		logSet(LOG_FILE, log.c_str());
		Terminal term;
		std::vector<std::thread> Xa_thr;
		for (int t = 0; t < 6; t++)
			Xa_thr.emplace_back([t, B_terminal] {
				for (int i = 0; i < 300; i++) {
					// A terminal shows a line given in pieces piece by piece
					if (i % 2 && !B_terminal) {
						__notice(1, "worker", "thread %d", t);
						__notice(1, nullptr, " item %d\n", i);
					} else
						__output("NOTE", 32, 1, "worker", "thread %d item %d\n", t, i);
				}
			});
		for (std::thread& X : Xa_thr)
			X.join();
		logEnd();
		const std::string S_plain = B_terminal ?
			std::regex_replace(term.text(), std::regex("\033\\[[0-9;]*m"), "") : term.text();
		for (const std::string& S_text : { S_plain, readFile(log) }) {
			size_t N_lines = 0;
			std::istringstream X_in(S_text);
			std::string S_line;
			const std::regex X_whole("\\[worker\\] (\\[NOTE\\] )?thread [0-5] item [0-9]+");
			while (std::getline(X_in, S_line)) {
				if (S_line.find("[logSet]") != std::string::npos)
					continue;
				EXPECT_TRUE(std::regex_match(S_line, X_whole)) << "line: " << S_line;
				N_lines++;
			}
			EXPECT_EQ(N_lines, 6u * 300u) << (B_terminal ? "terminal" : "file");
		}
	}
}

TEST(Logging, VerboseOnlyWithTheOption)
{
	logSet(LOG_FILE, "");
	OPTION()->B_verbose = 0;
	Terminal quiet;
	__verbose(1, "gets", "Unclear end found\n");
	EXPECT_EQ(quiet.text(), "");

	OPTION()->B_verbose = 1;
	Terminal loud;
	__verbose(1, "gets", "Unclear end found\n");
	EXPECT_EQ(loud.text(), "LOG [gets] Unclear end found\n");
	OPTION()->B_verbose = 0;
	logEnd();
}

TEST(Logging, StartupBufferHoldsMoreThanItsInitialSize)
{
	testutil::TempDir dir;
	std::string log = dir.file("big.log");
	std::string big(3 * 1048576, 'x');

	logSet(LOG_FILE, "");
	Terminal term;
	__notice(1, nullptr, "%s", big.c_str());
	__notice(1, nullptr, "|end\n");
	logSet(LOG_FILE, log.c_str());
	term.text();
	logEnd();

	std::string content = readFile(log);
	ASSERT_GE(content.size(), big.size() + 5);
	EXPECT_EQ(content.substr(0, big.size() + 5), big + "|end\n");
}

TEST(Logging, QuietSilencesMessagesButNotHalts)
{
	testutil::TempDir dir;
	std::string log = dir.file("q.log");
	EXPECT_EXIT(
		{
			logSet(LOG_QUIET, "");
			logSet(LOG_FILE, log.c_str());
			__notice(1, "fn", "should not show\n");
			__output("NOTE", 32, 1, "fn", "nor this\n");
			__halt("fn", "stopped");
		},
		ExitedWithCode(1), ::testing::AllOf(Not(HasSubstr("should not show")),
			Not(HasSubstr("nor this")), HasSubstr(" *** HALTED in [fn]"), HasSubstr("stopped")));
	// The log file exists and holds the banner only.
	std::string content = readFile(log);
	EXPECT_THAT(content, HasSubstr("stopped"));
	EXPECT_THAT(content, Not(HasSubstr("should not show")));
}

// A log that cannot be written or closed stops the run with status 1 and a
// message on the terminal (as written the failures were ignored: a run on
// a full disk lost its log and still reported success).
TEST(Logging, ALostLogStopsTheRun)
{
	if (access("/dev/full", W_OK) == 0) {
		testutil::TempDir dir;
		std::string log = dir.file("full.log");
		ASSERT_EQ(symlink("/dev/full", log.c_str()), 0);
		// The start-up buffer's copy fails at once, so does a later line
		EXPECT_EXIT(
			{
				logSet(LOG_FILE, "");
				__notice(1, "fn", "buffered\n");
				logSet(LOG_FILE, log.c_str());
			},
			ExitedWithCode(1), ::testing::AllOf(HasSubstr(" *** HALTED in [logWrite]"),
				HasSubstr("Failed to write log file [" + log + "] (No space left on device)")));
		EXPECT_EXIT(
			{
				logSet(LOG_QUIET, "");
				logSet(LOG_FILE, log.c_str());
				__halt("fn", "a halt needs no log");
			},
			ExitedWithCode(1), HasSubstr("a halt needs no log"));
	}
	// A stream whose close fails
	EXPECT_EXIT(
		{
			cookie_io_functions_t X_fn = {};
			X_fn.write = [](void*, const char*, size_t n) -> ssize_t { return (ssize_t)n; };
			X_fn.close = [](void*) -> int { errno = EIO; return -1; };
			logSet(LOG_FILE, fopencookie(nullptr, "w", X_fn));
			__notice(1, "fn", "a line\n");
			logEnd();
			__notice(1, "fn", "after the close\n");
		},
		ExitedWithCode(1), ::testing::AllOf(HasSubstr(" *** HALTED in [logEnd]"),
			HasSubstr("Failed to close log file [] ("),
			Not(HasSubstr("after the close"))));
}

TEST(Halt, BannerLayout)
{
	// Rules of 79 dashes around the location line, the error name and the
	// message; the message is printed unchanged.
	std::string expect = RULE + "\n \\*\\*\\* HALTED in \\[loader\\], after \\[[^]]+\\] from start\n" +
		RULE + "\n ERROR CODE : FAIL_OPEN_FILE\n" + RULE + "\nFailed to open file \\[a%sb\\]\n" +
		RULE + "\n";
	EXPECT_EXIT(__halt_format("loader", FAIL_OPEN_FILE, "a%sb"), ExitedWithCode(1),
		::testing::ContainsRegex(expect));
	// A message of its own carries the general code (it printed no code line)
	EXPECT_EXIT(__halt("fn", "free %s text", "form"), ExitedWithCode(1),
		::testing::ContainsRegex(RULE + "\n ERROR CODE : GENERAL_ERROR\n" + RULE +
			"\nfree form text\n" + RULE + "\n"));
}

TEST(Halt, ErrorTableMessages)
{
	struct Case {
		const char* name;
		std::function<void()> raise;
		const char* expect;
	};
	const Case cases[] = {
		{ "two-line allocation message",
			[] { __halt_format("f", FAIL_MEMALLOC_W_SYSMSG, 64, "core/log", 58, "No memory"); },
			"ERROR CODE : FAIL_MEMALLOC_W_SYSMSG\n" },
		{ "dimension message",
			[] { __halt_format("f", SYST_INVL_DIM_MSG, "sseVV", 5, 6); },
			"SYSERR : Dimension error on [sseVV], source wants [5] but target have [6]" },
		{ "misspelling kept",
			[] { __halt_format("f", SYST_INVL_REPTYPE, "REP_WARNING", "string"); },
			"but string assgiend!" },
		{ "range-list record",
			[] { __halt_format("f", INVL_RANGELIST_FORMAT, "ranges.txt", 3); },
			"Invalid format for range list file [ranges.txt] at line [3]" },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EXIT(c.raise(), ExitedWithCode(1), HasSubstr(c.expect));
	}
	EXPECT_EXIT(__halt_format("f", FAIL_MEMALLOC_W_SYSMSG, 64, "core/log", 58, "No memory"),
		ExitedWithCode(1),
		HasSubstr("Failed to allocate [64] bytes from [core/log] at [58] line\n System [No memory]\n"));
}

TEST(Halt, CodeWithoutRecordStillStops)
{
	EXPECT_EXIT(__halt_format("caller", (_xErrType)-3), ExitedWithCode(1),
		::testing::AllOf(HasSubstr("HALTED in [caller]"), HasSubstr("[-3]")));
	EXPECT_EXIT(__halt_format("caller", (_xErrType)999), ExitedWithCode(1), HasSubstr("[999]"));
}

TEST(Halt, LongMessageIsNotCutOrOverrun)
{
	std::string msg(20000, 'm');
	msg += "|tail";
	EXPECT_EXIT(__halt("f", "%s", msg.c_str()), ExitedWithCode(1), HasSubstr(msg + "\n" + RULE));
}

TEST(Halt, GoesToTheLogFileAndRecordsTheFailure)
{
	testutil::TempDir dir;
	std::string log = dir.file("h.log");
	EXPECT_EXIT(
		{
			logSet(LOG_FILE, "");
			logSet(LOG_FILE, log.c_str());
			__halt("fn", "into the log");
		},
		ExitedWithCode(1), HasSubstr("into the log"));
	EXPECT_THAT(readFile(log), HasSubstr(" *** HALTED in [fn]"));
}

TEST(Halt, AfterTheRunTimeWasRecordedItDoesNotRaiseASecondError)
{
	// The closing step records the elapsed time; a halt after it must not
	// stop on the registry's replacement rule instead of its own message.
	EXPECT_EXIT(
		{
			reportEnd();
			report(REP_TOTEXECTIME, "1sec.");
			report(REP_EXECRES, "Success");
			__halt("late", "late failure");
		},
		ExitedWithCode(1),
		::testing::AllOf(HasSubstr("late failure"), Not(HasSubstr("SYST_CANT_REPREPLACE"))));
}

TEST(Halt, HaltInsideHaltEndsAtOnce)
{
	// A writer whose close fails inside the halt path halts again; the guard
	// ends the process with status 1 instead of recursing.
	struct Closer {
		~Closer() { __halt("destructor", "second"); }
	};
	EXPECT_EXIT(
		{
			static Closer* c = new Closer();
			atexit([] { delete c; });
			__halt("first", "first failure");
		},
		ExitedWithCode(1),
		::testing::AllOf(HasSubstr("first failure"), Not(HasSubstr("HALTED in [destructor]"))));
}

TEST(Logging, InvalidTypesEndTheProcess)
{
	EXPECT_EXIT(logSet((LOGTYPE)3, "x"), ExitedWithCode(1), HasSubstr("Invalid stream assigned by 'x'"));
	EXPECT_EXIT(__log((LOGTYPE)9, "msg"), ExitedWithCode(1), HasSubstr("SYST_INVL_LOGSTREAM"));
}

TEST(ErrorTable, RecordsInAscendingOrderWithTheGaps)
{
	ASSERT_EQ(N_halt, 155u);
	for (size_t i = 1; i < N_halt; i++)
		EXPECT_LT(Xa_halt[i - 1].N_code, Xa_halt[i].N_code);
	EXPECT_EQ(findErrRecord(-1), nullptr);
	EXPECT_STREQ(findErrRecord(GENERAL_ERROR)->S_name, "GENERAL_ERROR");
	EXPECT_STREQ(findErrRecord(GENERAL_ERROR)->S_fmt, "%s");
	EXPECT_STREQ(findErrRecord(FAIL_MEMALLOC_NOMEM)->S_name, "FAIL_MEMALLOC_NOMEM");
	EXPECT_STREQ(findErrRecord(1)->S_name, "DUPL_SNPINGENESET");
	EXPECT_STREQ(findErrRecord(146)->S_name, "SYST_CANT_REPREPLACE");
	EXPECT_STREQ(findErrRecord(57)->S_name, "INVL_RANGELIST_FORMAT");
	EXPECT_STREQ(findErrRecord(24)->S_fmt, "Failed to open file [%s]");
}

// Every failure ends through the halt path with a banner and status 1, on
// whichever thread it happens. (An allocation that failed threw
// std::bad_alloc out of the program: an abort with status 134, no banner.)
TEST(Halt, FailuresOutsideTheHaltCallsStopTheRunWithABanner)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	struct Case {
		const char* name;
		void (*raise)();
		bool thread;   // raised on a thread of its own, where nothing catches
		const char* code;
		const char* expect;
	};
	const Case cases[] = {
		{ "new handler", [] { std::get_new_handler()(); }, false, "FAIL_MEMALLOC_NOMEM",
			"Failed to allocate memory : out of memory" },
		{ "bad_alloc escaping", [] { throw std::bad_alloc(); }, true, "FAIL_MEMALLOC_NOMEM",
			"Failed to allocate memory : out of memory" },
		{ "length_error of a container",
			[] {
				std::vector<double> Ra;
				Ra.reserve(Ra.max_size() + 1);
			},
			true, "FAIL_MEMALLOC_NOMEM", "a size beyond what can be allocated (vector::reserve)" },
		{ "any other exception", [] { throw std::runtime_error("went wrong"); }, true,
			"GENERAL_ERROR", "SYSERR: Uncaught exception : went wrong" },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EXIT(
			{
				__setMainThread();
				__setFailureHandlers();
				if (c.thread)
					std::thread(c.raise).join();
				else
					c.raise();
				exit(0);
			},
			ExitedWithCode(1),
			::testing::AllOf(HasSubstr(std::string(" ERROR CODE : ") + c.code), HasSubstr(c.expect),
				HasSubstr(" *** HALTED in [")));
	}
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Memory the system refuses under an address-space limit, asked for through
// new on the main thread and on another: the halt still has room for its
// banner and the log. (The sanitizers' allocators cannot run under such a
// limit.)
TEST(Halt, AllocationRefusedByTheSystemStopsTheRun)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	for (bool B_thread : { false, true }) {
		SCOPED_TRACE(B_thread ? "other thread" : "main thread");
		// A path the re-run test in the child process names alike
		const std::string S_log = B_thread ? "oom_thread.log" : "oom_main.log";
		remove(S_log.c_str());
		EXPECT_EXIT(
			{
				__setMainThread();
				__setFailureHandlers();
				logSet(LOG_FILE, S_log.c_str());
				// Room for a few hundred MiB more than the process has now
				testutil::limitAddressSpace((unsigned long long)256 << 20);
				auto fn_grab = [] {
					std::vector<std::vector<char>> Xa;
					for (;;)
						Xa.emplace_back((size_t)64 << 20, 'x');
				};
				if (B_thread)
					std::thread(fn_grab).join();
				else
					fn_grab();
				exit(0);
			},
			ExitedWithCode(1),
			::testing::AllOf(HasSubstr(" *** HALTED in [operator new]"),
				HasSubstr(" ERROR CODE : FAIL_MEMALLOC_NOMEM")));
		EXPECT_THAT(readFile(S_log), HasSubstr(" ERROR CODE : FAIL_MEMALLOC_NOMEM"));
		remove(S_log.c_str());
	}
}

// A halt raised with the heap used up, not through new (an allocator that
// returned null): its own banner reaches the terminal and the log, from the
// memory set aside at start-up. (Its message took the last bytes there were,
// the banner's first allocation raised a second halt inside the first, and
// that one ended the run with status 1 and nothing printed.)
TEST(Halt, BannerShownWithTheHeapUsedUp)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const std::string S_log = "oom_banner.log";
	remove(S_log.c_str());
	EXPECT_EXIT(
		{
			__setMainThread();
			__setFailureHandlers();
			logSet(LOG_FILE, S_log.c_str());
			testutil::limitAddressSpace(0);
			// Blocks of the message's size ("Failed to allocate memory
			// [4096] byte(s)" and its end) until there is none, chained
			// through their first word; the last one given back
			const size_t N_msg = 40 + 1;
			void** Vp_last = nullptr;
			while (void** Vp = (void**)malloc(N_msg)) {
				*Vp = Vp_last;
				Vp_last = Vp;
			}
			free(Vp_last);
			__halt_format("alloc16", FAIL_MEMALLOC_W_PROC, 4096);
		},
		ExitedWithCode(1),
		::testing::AllOf(HasSubstr(" *** HALTED in [alloc16]"),
			HasSubstr(" ERROR CODE : FAIL_MEMALLOC_W_PROC\n" + RULE
				+ "\nFailed to allocate memory [4096] byte(s)\n" + RULE)));
	EXPECT_THAT(readFile(S_log), HasSubstr(" ERROR CODE : FAIL_MEMALLOC_W_PROC"));
	remove(S_log.c_str());
}
#endif
