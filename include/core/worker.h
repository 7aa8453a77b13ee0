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
	int N_idx = 0;             // thread number 0..T-1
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
	std::atomic<int> N_spawnFail{0};       // 1 + index of a thread not made, or 0
	std::atomic<int> N_spawnErr{0};        // its pthread_create code

	void _spawnChildren(int N_idx);
	void _awaitStart(const char* S_func);
	void _dispatch(int N_idx, thrFunc H_body, void* Vp_slot, void* Vp_shared,
		void* Vp_result, const char* S_func);
	void _collect(int N_idx, const char* S_func);
	void _checkFault(int N_idx, const char* S_func);
	void _joinEnded();
	void _release();
public:
	cWorker();
	~cWorker();

	// Makes the threads (at most the number of online processors) and
	// returns how many there are. Only the first is made here; it makes the
	// others. Whatever uses the threads next (run, runAsync, clear,
	// endWithProcess) first waits until all have started, and stops the run
	// when one could not be made.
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

	int getThreadCount() const { return N_thread; }
	// Whether every thread has started, without waiting for the others: a
	// small job the calling thread can do in less time than the threads
	// take to start is done there while they start. A thread that could
	// not be made stops the run, as in run(). Calling thread only.
	bool started();

	// Start routine of every pool thread.
	static void* workerThread(void* Vp_rec);
};

cWorker* WORKER();
// Number of online processors.
unsigned getCoreCount();

// Termination run of clear(): the body returns -9 at once; the callback
// hands one job to every thread, once.
int do_terminate(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);
int dist_terminate(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot,
	void* Vp_shared, unsigned* Na_waitFlags);

} // namespace TORVEL

#endif
