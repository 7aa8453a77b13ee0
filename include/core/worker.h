// The thread pool: the only place where threads are made. Start-up makes the
// threads once; every parallel step then goes through one synchronous call,
// cWorker::run, which hands work to the threads in batches chosen by a
// distribution callback and returns when the callback says all work is done.
//
// Protocol of run() with its callback (T = thread count of the pool):
//   command 0 (0, T, null, 0, shared, null)        reset; answer ignored
//   command 1 (1, T, slots, slotSize, shared, null) fill slots 0..k-1 and
//                                                   answer k (0..T); 0 ends
//   command 5 (5, k, slots, slotSize, shared, null) after each batch
//   command 2 (2, T, null, 0, shared, null)         last; its answer is the
//                                                   result of run()
// runAsync() also issues command 3 (more work?) and command 4 (fill the slots
// of the threads whose wait flag is set).
//
// Idle threads and the coordinating thread block on semaphores: an idle pool
// takes no processor time.
#ifndef __KALDEN_CORE_WORKER_H__
#define __KALDEN_CORE_WORKER_H__

#include <atomic>
#include <cstddef>
#include <pthread.h>
#include <semaphore.h>
#include <string>

namespace TORVEL {

// Thread body: returns 0 to keep the thread for later work, -9 to end it;
// anything else stops the run.
typedef int (*thrFunc)(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
// Distribution callback.
typedef int (*distFunc)(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);

// The distribution step of a job whose threads share the work out among
// themselves: every thread once, in one batch. B_given belongs to the job
// (cleared by command 0); S_func names the caller in the halt on an unknown
// command.
int distEveryThreadOnce(int N_cmd, int N_thread, bool& B_given, const char* S_func);

class cWorker;

// One record per pool thread, made by init and never moved; its address is
// the thread's start argument.
struct xWorkerThread {
	cWorker* Cp_owner = nullptr;
	int B_active = 0;          // 0: the next start signal ends the thread
	// Thread number 0..T-1. Renumbered by the coordinator (while the thread
	// waits) when threads that could not be made leave gaps; the thread
	// reads it afresh for every job.
	int N_idx = 0;
	// 1 once a thread runs this record (set by whoever made it, before its
	// start-up post). A pool where no thread could be made keeps record 0
	// without one: its jobs run on the calling thread.
	int B_thread = 0;
	sem_t* Hp_start = nullptr; // this record's start and done semaphores
	sem_t* Hp_done = nullptr;
	thrFunc H_body = nullptr;  // body of the current run
	void* Vp_slot = nullptr;   // this thread's slot in the current run
	void* Vp_shared = nullptr; // shared data of the current run
	void* Vp_result = nullptr; // result pointer of the current run
	// Written by the thread before its done post, read by the coordinator
	// after collecting it.
	std::atomic<int> N_fault{0};     // WTFAULT_*
	std::atomic<int> N_badResult{0}; // the offending body result
	std::atomic<int> B_ended{0};     // 1 once the thread has left its loop
};

enum {
	WTFAULT_NONE = 0,
	WTFAULT_NULLBODY = 1,
	WTFAULT_BADRESULT = 2,
};

class cWorker {
	pthread_mutex_t H_mutex;               // guards Na_waitFlags
	unsigned* Na_waitFlags = nullptr;      // runAsync / setWait only
	int N_thread = 0;                      // T
	pthread_t* H_threads = nullptr;
	xWorkerThread** Xa_thrData = nullptr;
	sem_t* H_semStart = nullptr;
	sem_t* H_semDone = nullptr;
	// Start-up in a tree: the calling thread makes thread 0, and thread i
	// makes threads 2i+1 and 2i+2 before it waits for work, so that init
	// returns after one thread is made and the rest start meanwhile. Each
	// thread posts H_semUp once its own threads are made (a parent that
	// fails to make one posts for the whole subtree and records the error).
	sem_t H_semUp;
	bool B_semUp = false;                  // H_semUp made
	bool B_up = true;                      // every post of H_semUp collected
	int N_upSeen = 0;                      // posts of H_semUp collected so far
	std::atomic<int> N_spawnErr{0};        // pthread_create code of the first failure

	void _spawnChildren(int N_idx);
	void _awaitStart(const char* S_func);
	void _settle();
	void _dispatch(int N_idx, thrFunc H_body, void* Vp_slot, void* Vp_shared,
		void* Vp_result, const char* S_func);
	void _collect(int N_idx, const char* S_func);
	void _checkFault(int N_idx, const char* S_func);
	void _joinEnded();
	void _release();
public:
	cWorker();
	~cWorker();

	// Makes the threads (at most the number of processors the process may
	// run on) and returns how many there are. Only the first is made here;
	// it makes the others. Whatever uses the threads next (getThreadCount,
	// run, runAsync, clear, endWithProcess) first waits until all have
	// started. Threads the system has no room for (a memory limit) are done
	// without: the pool goes on with those that were made, with a NOTE and
	// the option "thread" lowered to match; when not even the first could be
	// made, the pool has one thread, the calling one, which runs each job
	// itself when it hands it out.
	int init(int N_thread);
	// One parallel step; returns the callback's answer to command 2.
	int run(thrFunc H_body, distFunc H_dist, void* Vp_shared, void* Vp_result,
		unsigned N_szSlot);
	// Asynchronous variant driven by commands 3 and 4 and the wait flags.
	int runAsync(thrFunc H_body, distFunc H_dist, void* Vp_shared, void* Vp_result,
		unsigned N_szSlot);
	void setWait(unsigned N_idxThread);
	// Ends every thread, joins them and releases the pool; init may be
	// called again afterwards.
	void clear();
	// At the very end of a run, when nothing uses the pool any more: waits
	// until every thread has started (stopping the run when one could not
	// be made), then leaves the idle threads blocked, to end with the
	// process, instead of waking and joining each.
	void endWithProcess();

	// The number of threads, final: waits until every thread has started
	// (or could not be made), so that work split per thread is split among
	// the threads that will take it. Calling thread, or a body in a run.
	int getThreadCount();
	// The number init returned, without waiting: it drops when some thread
	// cannot be made. Only to choose between a serial and a pooled path.
	int getPlannedThreadCount() const { return N_thread; }
	// Whether every thread has started, without waiting for the others: a
	// small job the calling thread can do in less time than the threads
	// take to start is done there while they start. Calling thread only.
	bool started();

	// Start routine of every pool thread.
	static void* workerThread(void* Vp_rec);
	// How the pool makes a thread (pthread_create; its argument is the
	// thread's xWorkerThread record). Tests put a function in its place
	// that fails for chosen records.
	static int (*H_makeThread)(pthread_t* Hp_thread, const pthread_attr_t* Xp_attr,
		void* (*H_start)(void*), void* Vp_arg);
};

cWorker* WORKER();
// Number of processors the process may run on: the online ones, fewer when
// its affinity mask or its control group's processor quota allows fewer.
unsigned getCoreCount();
// Whole processors granted by a quota text "quota period" (cgroup v2
// cpu.max; the v1 quota and period joined by a space), rounded up, at least
// 1; 0 when there is no quota ("max", a negative quota, or a text that is
// not one).
unsigned cpuQuotaProcessors(const std::string& S_text);
// The tightest processor quota of the control groups the process belongs
// to (S_procCgroup: the text of /proc/self/cgroup) and of their ancestors,
// with the hierarchies mounted under S_root; 0 when none is set.
unsigned cgroupProcessorLimit(const std::string& S_root, const std::string& S_procCgroup);

// Termination run of clear(): the body returns -9 at once; the callback
// hands one job to every thread, once.
int do_terminate(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
int dist_terminate(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);

} // namespace TORVEL

#endif
