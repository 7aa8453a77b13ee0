// Thread pool protocol, halts and idle behaviour; the standard distribution
// callbacks' shares.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <atomic>
#include <new>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "core/common.h"
#include "core/terminal.h"
#include "dataset/io_dist.h"
#include "dataset/io.h"
#include "core/worker.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace {

class cTestIO : public cIO {
public:
	const char* getFormat() override { return "io.test"; }
};

// Counts pool threads that have finished: a thread-local guard touched by a
// body is destroyed when its thread ends, before a join of it returns.
std::atomic<int> N_threadsGone{0};
struct xExitGuard {
	bool B_armed = false;
	~xExitGuard()
	{
		if (B_armed)
			N_threadsGone++;
	}
};
thread_local xExitGuard X_exitGuard;

// ---------------------------------------------------------------------------
// A callback that records every call and hands out a scripted list of batch
// sizes; each body stamps its slot with its thread index and the batch.

struct xCall {
	int N_cmd, N_thread;
	bool B_slots;
	unsigned N_szSlot;
	std::vector<int> Na_slotView;  // on command 5: the stamps left in the slots
	bool operator==(const xCall& o) const
	{
		return N_cmd == o.N_cmd && N_thread == o.N_thread && B_slots == o.B_slots
			&& N_szSlot == o.N_szSlot && Na_slotView == o.Na_slotView;
	}
};

void PrintTo(const xCall& c, std::ostream* os)
{
	*os << "{" << c.N_cmd << "," << c.N_thread << "," << c.B_slots << "," << c.N_szSlot << ",[";
	for (int v : c.Na_slotView)
		*os << v << " ";
	*os << "]}";
}

struct xScript {
	std::vector<int> Na_batch;
	size_t N_next = 0;
	int N_batchNo = 0;
	std::vector<xCall> Xa_calls;
	std::atomic<int> N_bodies{0};
};

struct xStamp {
	int N_batch;   // written by the callback
	int N_stamp;   // written by the body: 100 * batch + thread index
};

int distScript(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot, void* Vp_shared,
	unsigned* Na_wait)
{
	xScript* Xp = (xScript*)Vp_shared;
	EXPECT_EQ(Na_wait, nullptr);
	xCall X_call{ N_cmd, N_thread, Vp_slots != nullptr, N_szSlot, {} };
	int N_ret = 0;
	switch (N_cmd) {
	case 0:
		Xp->N_next = 0;
		break;
	case 1:
		N_ret = Xp->N_next < Xp->Na_batch.size() ? Xp->Na_batch[Xp->N_next++] : 0;
		Xp->N_batchNo++;
		for (int i = 0; i < N_ret; i++)
			((xStamp*)Vp_slots)[i] = { Xp->N_batchNo, -1 };
		break;
	case 5:
		for (int i = 0; i < N_thread; i++)
			X_call.Na_slotView.push_back(((xStamp*)Vp_slots)[i].N_stamp);
		break;
	case 2:
		N_ret = 4242;
		break;
	}
	Xp->Xa_calls.push_back(X_call);
	return N_ret;
}

int thr_stamp(int N_idx, void* Vp_shared, void* Vp_slot, void* Vp_result)
{
	xStamp* Xp_slot = (xStamp*)Vp_slot;
	Xp_slot->N_stamp = Xp_slot->N_batch * 100 + N_idx;
	((xScript*)Vp_shared)->N_bodies++;
	((std::atomic<long>*)Vp_result)->fetch_add(N_idx + 1);
	return 0;
}

class WorkerPool : public ::testing::Test {
protected:
	void TearDown() override { WORKER()->clear(); }
};

TEST_F(WorkerPool, CommandSequenceForScriptedBatches)
{
	const unsigned N_sz = sizeof(xStamp);
	for (int N_want : { 1, 2, 8 }) {
		int T = WORKER()->init(N_want);
		ASSERT_EQ(T, std::min(N_want, (int)getCoreCount()));
		ASSERT_EQ(WORKER()->getThreadCount(), T);
		// Full batch, one-thread batch, then a partial batch when possible.
		int N_part = T > 1 ? T - 1 : 1;
		for (const std::vector<int>& Na_batch :
			{ std::vector<int>{ T, 1, N_part }, std::vector<int>{} }) {
			SCOPED_TRACE("threads " + std::to_string(T) + ", batches "
				+ std::to_string(Na_batch.size()));
			xScript X;
			X.Na_batch = Na_batch;
			std::atomic<long> N_result{0};
			EXPECT_EQ(WORKER()->run(thr_stamp, distScript, &X, &N_result, N_sz), 4242);

			std::vector<xCall> Xa_expect;
			Xa_expect.push_back({ 0, T, false, 0, {} });
			long N_sum = 0;
			int N_ran = 0;
			for (size_t b = 0; b < Na_batch.size(); b++) {
				Xa_expect.push_back({ 1, T, true, N_sz, {} });
				std::vector<int> Na_view;
				for (int i = 0; i < Na_batch[b]; i++) {
					Na_view.push_back((int)(b + 1) * 100 + i);
					N_sum += i + 1;
				}
				N_ran += Na_batch[b];
				Xa_expect.push_back({ 5, Na_batch[b], true, N_sz, Na_view });
			}
			Xa_expect.push_back({ 1, T, true, N_sz, {} });
			Xa_expect.push_back({ 2, T, false, 0, {} });
			EXPECT_EQ(X.Xa_calls, Xa_expect);
			EXPECT_EQ(X.N_bodies.load(), N_ran);
			EXPECT_EQ(N_result.load(), N_sum);
		}
		WORKER()->clear();
		EXPECT_EQ(WORKER()->getThreadCount(), 0);
	}
}

int thr_arm(int, void*, void*, void* Vp_result)
{
	X_exitGuard.B_armed = true;
	((std::atomic<int>*)Vp_result)->fetch_add(1);
	return 0;
}

// A body may end its own thread with -9.
int thr_armEndFirst(int N_idx, void* Vp_shared, void* Vp_slot, void* Vp_result)
{
	thr_arm(N_idx, Vp_shared, Vp_slot, Vp_result);
	return N_idx == 0 ? -9 : 0;
}

TEST_F(WorkerPool, ClearJoinsThreadsAndPoolCanBeMadeAgain)
{
	// Second round: thread 0 ended itself during a run; clear still ends
	// and joins the others.
	for (thrFunc H_body : { thr_arm, thr_armEndFirst }) {
		int T = WORKER()->init(3);
		ASSERT_EQ(T, std::min(3, (int)getCoreCount()));
		xScript X;
		X.Na_batch = { T };
		std::atomic<int> N_ran{0};
		N_threadsGone = 0;
		WORKER()->run(H_body, distScript, &X, &N_ran, sizeof(xStamp));
		EXPECT_EQ(N_ran.load(), T);
		WORKER()->clear();
		// Joined: every pool thread has finished when clear returns.
		EXPECT_EQ(N_threadsGone.load(), T);
		EXPECT_EQ(WORKER()->getThreadCount(), 0);
	}
}

// The largest count is lowered like any other. Fault prevented: the pool
// was sized by the count asked for before lowering it, so INT_MAX stopped
// the run with "Failed to allocate [-32] bytes"
TEST_F(WorkerPool, ThreadCountLoweredToProcessors)
{
	int P = (int)getCoreCount();
	for (int N_req : { P + 5, INT_MAX }) {
		SCOPED_TRACE(N_req);
		::testing::internal::CaptureStderr();
		int T = WORKER()->init(N_req);
		std::string S_err = ::testing::internal::GetCapturedStderr();
		EXPECT_EQ(T, P);
		EXPECT_EQ(WORKER()->getThreadCount(), P);
		EXPECT_THAT(S_err, HasSubstr("Number of threads adjusted [" + std::to_string(N_req) + "] to ["
			+ std::to_string(P) + "] for performance"));
		EXPECT_THAT(S_err, HasSubstr("Initialized with [" + std::to_string(P) + "] out of maximum ["
			+ std::to_string(P) + "] threads"));
		WORKER()->clear();
	}
}

TEST_F(WorkerPool, IdlePoolUsesNoProcessorTime)
{
	int N_want = std::max(2, std::min(8, (int)getCoreCount()));
	int T = WORKER()->init(N_want);
	xScript X;
	X.Na_batch = { T, T };
	std::atomic<long> N_result{0};
	WORKER()->run(thr_stamp, distScript, &X, &N_result, sizeof(xStamp));

	timespec X_t0, X_t1;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &X_t0);
	sleep(2);
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &X_t1);
	double R_cpu = (X_t1.tv_sec - X_t0.tv_sec) + (X_t1.tv_nsec - X_t0.tv_nsec) / 1e9;
	EXPECT_LT(R_cpu, 0.5) << "idle pool of " << T << " threads used " << R_cpu << " s";
}

// runAsync: every waiting thread gets the next item until none is left.
struct xQueue {
	unsigned N_item = 0, N_next = 0;
	std::vector<std::atomic<int>> Na_seen;
	explicit xQueue(unsigned N) : N_item(N), Na_seen(N) {}
};

int distQueue(int N_cmd, int N_thread, void* Vp_slots, unsigned, void* Vp_shared, unsigned* Na_wait)
{
	static xQueue* Xp = nullptr;
	switch (N_cmd) {
	case 0:
		Xp = (xQueue*)Vp_shared;
		Xp->N_next = 0;
		return 0;
	case 3:
		return Xp->N_next < Xp->N_item;
	case 4:
		for (int i = 0; i < N_thread; i++) {
			if (!Na_wait[i])
				continue;
			if (Xp->N_next < Xp->N_item)
				((unsigned*)Vp_slots)[i] = Xp->N_next++;
			else
				Na_wait[i] = 0;
		}
		return 0;
	default:
		return 0;
	}
}

int thr_markItem(int, void* Vp_shared, void* Vp_slot, void*)
{
	((xQueue*)Vp_shared)->Na_seen[*(unsigned*)Vp_slot]++;
	return 0;
}

TEST_F(WorkerPool, AsyncRunTakesEveryItemOnce)
{
	WORKER()->init(3);
	xQueue X(50);
	WORKER()->runAsync(thr_markItem, distQueue, &X, nullptr, sizeof(unsigned));
	for (unsigned i = 0; i < X.N_item; i++)
		EXPECT_EQ(X.Na_seen[i].load(), 1) << "item " << i;
}

// ---------------------------------------------------------------------------
// Halts. Each runs in a child process that makes its own pool.

int thr_nested(int, void* Vp_shared, void*, void*)
{
	WORKER()->run(thr_stamp, distScript, Vp_shared, nullptr, sizeof(xStamp));
	return 0;
}

// The thread whose body returns 1: the last of the pool
static int N_badThread = 1;

int thr_returnsOne(int N_idx, void*, void*, void*)
{
	return N_idx == N_badThread ? 1 : 0;
}

int distAnswer(int N_cmd, int, void*, unsigned, void* Vp_shared, unsigned*)
{
	static bool B_given = false;
	if (N_cmd == 0)
		B_given = false;
	if (N_cmd != 1 || B_given)
		return 0;
	B_given = true;
	return *(int*)Vp_shared;
}

struct xHaltCase {
	const char* S_name;
	thrFunc H_body;
	int N_answer;      // batch size answered by distAnswer
	std::string S_expect;
};

TEST(WorkerHalt, FaultsStopTheRun)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// A pool of two threads, or of one where the process may use one processor
	const int P = std::min(2, (int)getCoreCount());
	N_badThread = P - 1;
	const std::string S_pool = ", but the pool has [" + std::to_string(P) + "]";
	const xHaltCase Xa_case[] = {
		{ "nested run", thr_nested, 1,
			"SYSERR: Va_data should be NULL, maybe it called 'WITHIN' thread?" },
		{ "invalid body result", thr_returnsOne, P,
			"HALTED in [cWorker::run]" },
		{ "invalid body result text", thr_returnsOne, P,
			"Invalid return value [1] from thread [" + std::to_string(P - 1) + "]" },
		{ "null body", nullptr, 1, "SYSERR: Tried to execute NULL function" },
		{ "more threads than exist", thr_stamp, P + 1,
			"gave work to [" + std::to_string(P + 1) + "] threads" + S_pool },
		{ "negative thread count", thr_stamp, -1,
			"gave work to [-1] threads" + S_pool },
	};
	for (const xHaltCase& X : Xa_case) {
		SCOPED_TRACE(X.S_name);
		int N_answer = X.N_answer;
		xScript X_script;
		X_script.Na_batch = { 1 };
		void* Vp_shared = X.H_body == thr_nested ? (void*)&X_script : (void*)&N_answer;
		distFunc H_dist = X.H_body == thr_nested ? distScript : distAnswer;
		EXPECT_EXIT(
			{
				__setMainThread();
				ASSERT_EQ(WORKER()->init(2), P);
				std::atomic<long> N_res{0};
				WORKER()->run(X.H_body, H_dist, Vp_shared, &N_res, sizeof(xStamp));
				exit(0);
			},
			ExitedWithCode(1), HasSubstr(X.S_expect));
	}
}

// A pool thread whose body fails to allocate (an exception nothing on that
// thread catches): the run stops with the out-of-memory banner and status 1,
// the thread leaving with _exit; the others failing at the same time wait
// for that. (It aborted with status 134, no banner.)
int thr_badAlloc(int, void*, void*, void*)
{
	throw std::bad_alloc();
}

TEST(WorkerHalt, AllocationFailureOnAPoolThreadStopsTheRun)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			__setMainThread();
			__setFailureHandlers();
			int N_answer = WORKER()->init(4);
			std::atomic<long> N_res{0};
			WORKER()->run(thr_badAlloc, distAnswer, &N_answer, &N_res, sizeof(xStamp));
			exit(0);
		},
		ExitedWithCode(1),
		::testing::AllOf(HasSubstr(" ERROR CODE : FAIL_MEMALLOC_NOMEM"),
			HasSubstr("HALTED in [std::terminate]")));
}

// ---------------------------------------------------------------------------
// Threads the system cannot make. Each case runs in a child process that
// makes its own pool.

// A job split into as many shares as the pool has threads, the count asked
// for before the run: every item must be done once, whichever threads exist.
struct xSplitJob {
	int N_parts = 0;
	std::atomic<int> Na_done[60];
	std::atomic<int> N_onCaller{0};
	std::atomic<unsigned> N_indexSeen{0};  // bit i: a body ran as thread i
	pthread_t H_caller;
	xSplitJob() : H_caller(pthread_self())
	{
		for (std::atomic<int>& N : Na_done)
			N = 0;
	}
};

int thr_share(int N_idx, void* Vp_shared, void*, void*)
{
	xSplitJob* Xp = (xSplitJob*)Vp_shared;
	for (int i = 60 * N_idx / Xp->N_parts; i < 60 * (N_idx + 1) / Xp->N_parts; i++)
		Xp->Na_done[i]++;
	Xp->N_indexSeen |= 1u << N_idx;
	if (pthread_equal(pthread_self(), Xp->H_caller))
		Xp->N_onCaller++;
	return 0;
}

int distAllOnce(int N_cmd, int N_thread, void*, unsigned, void*, unsigned*)
{
	static bool B_given = false;
	return distEveryThreadOnce(N_cmd, N_thread, B_given, "distAllOnce");
}

// In the child: makes a pool of N_want, splits the job by the count the pool
// gives before its first use, runs it (twice: the pool keeps working) and
// ends with 0 when every item was done once, by N_expect threads (on the
// calling thread when B_caller: none could be made), then clears the pool.
[[noreturn]] void runSplitJob(int N_want, int N_expect, bool B_ask, bool B_caller)
{
	WORKER()->init(N_want);
	if (B_ask)
		while (!WORKER()->started())
			usleep(1000);
	xSplitJob X;
	X.N_parts = WORKER()->getThreadCount();
	bool B_ok = X.N_parts == N_expect;
	for (int N_round = 1; N_round <= 2; N_round++) {
		WORKER()->run(thr_share, distAllOnce, &X, nullptr, 4);
		for (std::atomic<int>& N : X.Na_done)
			B_ok = B_ok && N.load() == N_round;
	}
	B_ok = B_ok && X.N_indexSeen.load() == (1u << N_expect) - 1;
	B_ok = B_ok && X.N_onCaller.load() == (B_caller ? 2 : 0);
	WORKER()->clear();
	fflush(stderr);
	_exit(B_ok ? 0 : 2);
}

// Records whose thread "cannot be made", and with which error.
std::vector<int> Na_refused;
int N_refuseWith = EAGAIN;

int makeThreadExcept(pthread_t* Hp, const pthread_attr_t* Xp_attr, void* (*H_start)(void*),
	void* Vp_arg)
{
	int N_idx = ((xWorkerThread*)Vp_arg)->N_idx;
	if (std::find(Na_refused.begin(), Na_refused.end(), N_idx) != Na_refused.end())
		return N_refuseWith;
	return pthread_create(Hp, Xp_attr, H_start, Vp_arg);
}

// A thread the system has no room for leaves the pool short, not stopped:
// the threads that were made are numbered 0..k-1 (also when one in the
// middle is missing), the count asked for before the first run is already
// the short one (a job split by the count promised would leave shares
// undone), and a pool without any thread runs its jobs on the calling
// thread. (The run used to stop with "SYSERR: Failed to create thread".)
TEST(WorkerShortage, RunGoesOnWithTheThreadsMade)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	if (getCoreCount() < 5)
		GTEST_SKIP() << "needs 5 processors";
	struct xCase {
		std::vector<int> Na_refused;  // records whose thread is not made
		int N_expect;
		bool B_ask;
		const char* S_note;
	};
	const xCase Xa_case[] = {
		// thread 2 is refused, so 5 and 6 (made by 2) are missing too
		{ { 2 }, 4, false, "Only [4] of [7] threads could be made (Resource temporarily unavailable), the run goes on with [4]" },
		{ { 1, 2 }, 1, true, "Only [1] of [7] threads could be made" },
		{ { 0 }, 1, false, "No thread could be made (Resource temporarily unavailable), the run goes on on the calling thread alone" },
	};
	for (const xCase& X : Xa_case) {
		SCOPED_TRACE(X.S_note);
		EXPECT_EXIT(
			{
				__setMainThread();
				Na_refused = X.Na_refused;
				cWorker::H_makeThread = makeThreadExcept;
				runSplitJob(7, X.N_expect, X.B_ask, X.Na_refused[0] == 0);
			},
			ExitedWithCode(0), HasSubstr(X.S_note));
	}
}

// A failure that is no shortage of the machine still stops the run.
TEST(WorkerShortage, OtherCreationFailuresStopTheRun)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	if (getCoreCount() < 3)
		GTEST_SKIP() << "needs 3 processors";
	EXPECT_EXIT(
		{
			__setMainThread();
			Na_refused = { 2 };
			N_refuseWith = EPERM;
			cWorker::H_makeThread = makeThreadExcept;
			WORKER()->init(3);
			WORKER()->getThreadCount();
			exit(0);
		},
		ExitedWithCode(1), HasSubstr("SYSERR: Failed to create thread [3] of [3] : Operation not permitted"));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Address space of the process in bytes, from /proc/self/statm.
size_t addressSpaceBytes()
{
	FILE* Fp = fopen("/proc/self/statm", "r");
	unsigned long N_pages = 0;
	if (Fp) {
		if (fscanf(Fp, "%lu", &N_pages) != 1)
			N_pages = 0;
		fclose(Fp);
	}
	return (size_t)N_pages * (size_t)sysconf(_SC_PAGESIZE);
}

// The same under a real address-space limit: room for the stack of one
// thread (the default 8 MiB), or of none.
TEST(WorkerShortage, AddressSpaceLimit)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	if (getCoreCount() < 3)
		GTEST_SKIP() << "needs 3 processors";
	for (int N_room : { 12, 3 })
		EXPECT_EXIT(
			{
				__setMainThread();
				struct rlimit X_lim;
				getrlimit(RLIMIT_AS, &X_lim);
				X_lim.rlim_cur = addressSpaceBytes() + ((size_t)N_room << 20);
				setrlimit(RLIMIT_AS, &X_lim);
				runSplitJob(3, 1, false, N_room != 12);
			},
			ExitedWithCode(0), HasSubstr(N_room == 12 ? "Only [1] of [3] threads could be made"
				: "No thread could be made")) << N_room << " MiB";
}
#endif

// ---------------------------------------------------------------------------
// Processors the process may use: its control group's quota.

TEST(CoreCount, QuotaInWholeProcessors)
{
	const std::pair<const char*, unsigned> Xa_case[] = {
		{ "150000 100000", 2 },     // rounded up
		{ "100000 100000\n", 1 },
		{ "20000 100000", 1 },      // at least one
		{ "800000 100000", 8 },
		{ "max 100000", 0 },        // no quota
		{ "-1 100000", 0 },         // cgroup v1 without quota
		{ "", 0 },
		{ "50000", 0 },
		{ "abc 100000", 0 },
		{ "100000 0", 0 },
	};
	for (const auto& X : Xa_case)
		EXPECT_EQ(cpuQuotaProcessors(X.first), X.second) << "'" << X.first << "'";
}

// The quota of the process's own group and of every group above it counts,
// under cgroup v2 and v1 alike.
TEST(CoreCount, QuotaOfTheGroupAndItsAncestors)
{
	char S_tmpl[] = "/tmp/cgroupXXXXXX";
	ASSERT_NE(mkdtemp(S_tmpl), nullptr);
	const std::string S_root = S_tmpl;
	auto put = [&](const std::string& S_file, const char* S_text) {
		std::string S_dir = S_file.substr(0, S_file.rfind('/'));
		ASSERT_EQ(system(("mkdir -p '" + S_dir + "'").c_str()), 0);
		FILE* Fp = fopen(S_file.c_str(), "w");
		ASSERT_NE(Fp, nullptr);
		fputs(S_text, Fp);
		fclose(Fp);
	};
	put(S_root + "/a/cpu.max", "250000 100000\n");
	put(S_root + "/a/b/cpu.max", "max 100000\n");
	put(S_root + "/a/c/cpu.max", "120000 100000\n");
	put(S_root + "/cpu,cpuacct/job/cpu.cfs_quota_us", "150000\n");
	put(S_root + "/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n");
	put(S_root + "/cpu,cpuacct/free/cpu.cfs_quota_us", "-1\n");
	put(S_root + "/cpu,cpuacct/free/cpu.cfs_period_us", "100000\n");
	const std::pair<const char*, unsigned> Xa_case[] = {
		{ "0::/a/b\n", 3 },                          // the parent's quota
		{ "0::/a/c\n", 2 },                          // its own, tighter
		{ "0::/\n", 0 },
		{ "0::/elsewhere/x\n", 0 },                  // not under the mount
		{ "4:cpu,cpuacct:/job\n0::/\n", 2 },          // v1
		{ "4:cpu,cpuacct:/free\n3:memory:/job\n", 0 },
		{ "4:cpuacct,cpu:/job\n", 2 },                // the usual mount name
	};
	for (const auto& X : Xa_case)
		EXPECT_EQ(cgroupProcessorLimit(S_root, X.first), X.second) << X.first;
	ASSERT_EQ(system(("rm -rf '" + S_root + "'").c_str()), 0);
}

// A finished run leaves its idle threads to the process: they keep serving
// until then, and a pool made afterwards starts afresh.
TEST_F(WorkerPool, EndWithProcessLeavesAWorkingPool)
{
	int T = WORKER()->init(3);
	WORKER()->endWithProcess();
	xScript X;
	X.Na_batch = { T };
	std::atomic<long> N_result{0};
	WORKER()->run(thr_stamp, distScript, &X, &N_result, sizeof(xStamp));
	EXPECT_EQ(X.N_bodies.load(), T);
	EXPECT_EQ(WORKER()->init(2), std::min(2, (int)getCoreCount()));
}

// ---------------------------------------------------------------------------
// Standard callbacks, driven directly with a given thread count.

struct xShare {
	unsigned N_start, N_end;
	bool operator==(const xShare& o) const { return N_start == o.N_start && N_end == o.N_end; }
};

void PrintTo(const xShare& s, std::ostream* os)
{
	*os << "[" << s.N_start << "," << s.N_end << ")";
}

// One run of a one-batch equal callback: the shares of the single batch, and
// the answers to the second command 1 and to command 2.
std::vector<xShare> runEqual(distFunc H_dist, void* Vp_shared, int T, int* Np_second = nullptr,
	int* Np_final = nullptr)
{
	std::vector<xRangeSlot> Xa_slot(T, xRangeSlot{ 777, 777, 777 });
	H_dist(0, T, nullptr, 0, Vp_shared, nullptr);
	int k = H_dist(1, T, Xa_slot.data(), sizeof(xRangeSlot), Vp_shared, nullptr);
	std::vector<xShare> Xa_ret;
	for (int i = 0; i < k; i++) {
		EXPECT_EQ(Xa_slot[i].N_spare, 0u);
		Xa_ret.push_back({ Xa_slot[i].N_start, Xa_slot[i].N_end });
	}
	H_dist(5, k, Xa_slot.data(), sizeof(xRangeSlot), Vp_shared, nullptr);
	int N_second = H_dist(1, T, Xa_slot.data(), sizeof(xRangeSlot), Vp_shared, nullptr);
	int N_final = H_dist(2, T, nullptr, 0, Vp_shared, nullptr);
	if (Np_second)
		*Np_second = N_second;
	if (Np_final)
		*Np_final = N_final;
	return Xa_ret;
}

TEST(DistCallbacks, EqualShares)
{
	struct {
		unsigned N;
		int T;
		std::vector<xShare> Xa_variant;  // forAllVariant_equal / forVariant_equal
		std::vector<xShare> Xa_row;      // forAllRow_array_equal
	} Xa_case[] = {
		{ 10, 4, { { 0, 3 }, { 3, 5 }, { 5, 8 }, { 8, 10 } },
			{ { 0, 3 }, { 3, 5 }, { 5, 8 }, { 8, 10 } } },
		{ 2, 4, { { 0, 1 }, { 1, 1 }, { 1, 2 }, { 2, 2 } }, { { 0, 1 }, { 1, 2 } } },
		{ 0, 4, { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } }, {} },
		{ 7, 1, { { 0, 7 } }, { { 0, 7 } } },
	};
	::testing::internal::CaptureStderr();
	for (auto& C : Xa_case) {
		SCOPED_TRACE("N=" + std::to_string(C.N) + " T=" + std::to_string(C.T));
		cTestIO X_io;
		X_io.N_vrt = C.N;
		cIO* Xp_first = &X_io;
		unsigned N_row = C.N;
		xThrMatrixArg X_arg;
		X_arg.Np_row = &N_row;

		int N_second = -1, N_final = -1;
		EXPECT_EQ(runEqual(forAllVariant_equal, &X_io, C.T, &N_second, &N_final), C.Xa_variant);
		EXPECT_EQ(N_second, 0);
		EXPECT_EQ(N_final, 0);
		EXPECT_EQ(runEqual(forVariant_equal, &Xp_first, C.T), C.Xa_variant);
		EXPECT_EQ(runEqual(forAllRow_array_equal, &X_arg, C.T), C.Xa_row);
	}
	std::string S_err = ::testing::internal::GetCapturedStderr();
	EXPECT_THAT(S_err, HasSubstr("10/10 variants processed\n"));
	EXPECT_THAT(S_err, HasSubstr("0/0 variants processed\n"));
}

// The slots of each batch of a streaming callback, in order.
template <typename F>
std::vector<std::vector<unsigned>> runStream(F H_call, int T)
{
	std::vector<unsigned> Na_slot(T, 999);
	std::vector<std::vector<unsigned>> Naa_batch;
	H_call(0, Na_slot.data());
	for (int N_guard = 0; N_guard < 100; N_guard++) {
		int k = H_call(1, Na_slot.data());
		if (k == 0)
			break;
		Naa_batch.emplace_back(Na_slot.begin(), Na_slot.begin() + k);
		EXPECT_EQ(H_call(5, Na_slot.data()), 0);
	}
	EXPECT_EQ(H_call(2, nullptr), 0);
	return Naa_batch;
}

TEST(DistCallbacks, StreamingBatches)
{
	// The counters as a terminal shows them
	setStderrTerminal(true);
	const std::vector<std::vector<unsigned>> Naa_five = { { 0, 1 }, { 2, 3 }, { 4 } };
	cTestIO X_io;
	X_io.N_vrt = 5;
	X_io.N_sample = 5;
	cIO* Xa_rec[2] = { &X_io, &X_io };  // the dataset as first and second member
	unsigned N_row = 5;
	xThrMatrixArg X_arg;
	X_arg.Np_row = &N_row;
	std::vector<char*> Sa_input(5, nullptr);
	const int T = 2;
	const unsigned N_sz = sizeof(unsigned);

	::testing::internal::CaptureStderr();
	EXPECT_EQ(runStream([&](int c, void* s) { return forAllVariant(c, T, s, N_sz, &X_io, nullptr); }, T),
		Naa_five);
	EXPECT_EQ(runStream([&](int c, void* s) { return forAllSample_anaXthr(c, T, s, N_sz, Xa_rec, nullptr); }, T),
		Naa_five);
	EXPECT_EQ(runStream([&](int c, void* s) { return forAllRow_array(c, T, s, N_sz, &X_arg, nullptr); }, T),
		Naa_five);
	EXPECT_EQ(runStream([&](int c, void* s) { return forAllSNP_ana(c, T, s, Xa_rec, nullptr); }, T),
		Naa_five);
	EXPECT_EQ(runStream([&](int c, void* s) { return forAllSample_ana(c, T, s, Xa_rec, nullptr); }, T),
		Naa_five);
	EXPECT_EQ(runStream([&](int c, void* s) { return forAllSample(c, T, s, &X_io); }, T), Naa_five);
	EXPECT_EQ(runStream([&](int c, void* s) { return forAllinput(c, T, s, &Sa_input, nullptr); }, T),
		Naa_five);
	std::string S_err = ::testing::internal::GetCapturedStderr();
	EXPECT_THAT(S_err, HasSubstr("0/5 variants processed\r"));
	EXPECT_THAT(S_err, HasSubstr("5/5 variants processed\n"));
	EXPECT_THAT(S_err, HasSubstr("5/5 samples processed\n"));
	EXPECT_THAT(S_err, HasSubstr("0/5 SNPs processed\r"));
	// The row callback stays silent in its first batch.
	EXPECT_THAT(S_err, ::testing::Not(HasSubstr("Rows processed")));

	N_row = 25;
	::testing::internal::CaptureStderr();
	auto Naa_rows = runStream(
		[&](int c, void* s) { return forAllRow_array(c, 10, s, N_sz, &X_arg, nullptr); }, 10);
	S_err = ::testing::internal::GetCapturedStderr();
	ASSERT_EQ(Naa_rows.size(), 3u);
	EXPECT_EQ(Naa_rows[2], (std::vector<unsigned>{ 20, 21, 22, 23, 24 }));
	EXPECT_THAT(S_err, ::testing::Not(HasSubstr(" 0/25 Rows")));
	EXPECT_THAT(S_err, HasSubstr("10/25 Rows processed\r"));
	EXPECT_THAT(S_err, HasSubstr("20/25 Rows processed\r"));
}

TEST(DistCallbacks, StridedShares)
{
	struct {
		unsigned N;
		int T;
		std::vector<xStrideSlot> Xa_expect;
	} Xa_case[] = {
		{ 10, 3, { { 0, 9 }, { 1, 7 }, { 2, 8 } } },
		{ 4, 4, { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 } } },
		{ 2, 4, { { 0, 0 }, { 1, 1 } } },  // threads 2 and 3 get no work
	};
	::testing::internal::CaptureStderr();
	for (auto& C : Xa_case) {
		SCOPED_TRACE("N=" + std::to_string(C.N) + " T=" + std::to_string(C.T));
		unsigned N_count = C.N;
		std::vector<xStrideSlot> Xa_slot(C.T, xStrideSlot{ 99, 99 });
		distEqual(0, C.T, nullptr, 0, &N_count, nullptr);
		int k = distEqual(1, C.T, Xa_slot.data(), sizeof(xStrideSlot), &N_count, nullptr);
		ASSERT_EQ(k, (int)C.Xa_expect.size());
		for (int i = 0; i < k; i++) {
			EXPECT_EQ(Xa_slot[i].N_start, C.Xa_expect[i].N_start) << "thread " << i;
			EXPECT_EQ(Xa_slot[i].N_last, C.Xa_expect[i].N_last) << "thread " << i;
		}
		EXPECT_EQ(distEqual(1, C.T, Xa_slot.data(), sizeof(xStrideSlot), &N_count, nullptr), 0);
		EXPECT_EQ(distEqual(2, C.T, nullptr, 0, &N_count, nullptr), 0);
	}
	std::string S_err = ::testing::internal::GetCapturedStderr();
	EXPECT_THAT(S_err, HasSubstr("9/9 samples processed\n"));
}

TEST(DistCallbacks, EqualSharesThroughThePool)
{
	int T = WORKER()->init(4);
	cTestIO X_io;
	X_io.N_vrt = 1000;
	std::vector<std::atomic<int>> Na_seen(X_io.N_vrt);
	struct xArg {
		cIO* Xp_io;
		std::vector<std::atomic<int>>* Xp_seen;
	} X_arg = { &X_io, &Na_seen };
	auto thr_count = [](int, void* Vp_shared, void* Vp_slot, void*) {
		xRangeSlot* Xp_slot = (xRangeSlot*)Vp_slot;
		for (unsigned i = Xp_slot->N_start; i < Xp_slot->N_end; i++)
			(*((xArg*)Vp_shared)->Xp_seen)[i]++;
		return 0;
	};
	::testing::internal::CaptureStderr();
	EXPECT_EQ(WORKER()->run(thr_count, forVariant_equal, &X_arg, nullptr, sizeof(xRangeSlot)), 0);
	::testing::internal::GetCapturedStderr();
	for (unsigned i = 0; i < X_io.N_vrt; i++)
		ASSERT_EQ(Na_seen[i].load(), 1) << "variant " << i << " with " << T << " threads";
	WORKER()->clear();
}

TEST(DistCallbacks, UnknownCommandHalts)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	cTestIO X_io;
	EXPECT_EXIT(forAllVariant_equal(7, 2, nullptr, 12, &X_io, nullptr), ExitedWithCode(1),
		HasSubstr("Unsupported distFunc command [7]"));
	EXPECT_EXIT(forAllRow_array(9, 2, nullptr, 4, nullptr, nullptr), ExitedWithCode(1),
		HasSubstr("Unimplemented distribution command [9]"));
	EXPECT_EXIT(dist_terminate(3, 2, nullptr, 4, nullptr, nullptr), ExitedWithCode(1),
		HasSubstr("Unsupported distFunc command `3`"));
	EXPECT_EQ(forAllSample(7, 2, nullptr, &X_io), 0);
}

} // namespace
