#include "core/worker.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>

#include "core/common.h"
#include "core/log.h"

namespace TORVEL {

static cWorker C_worker;

cWorker* WORKER()
{
	return &C_worker;
}

unsigned getCoreCount()
{
	long N_cpu = sysconf(_SC_NPROCESSORS_ONLN);
	return N_cpu < 1 ? 1u : (unsigned)N_cpu;
}

// Slot block of the run in progress (null: no run); run() and clear() read it.
static void* Va_thrData = nullptr;

static const char* const S_nestedRun =
	"SYSERR: Va_data should be NULL, maybe it called 'WITHIN' thread?";

// Blocking wait that survives signals; any other failure stops the run.
static void _semWait(sem_t* H_sem, const char* S_func)
{
	while (sem_wait(H_sem) != 0) {
		if (errno == EINTR)
			continue;
		__halt(S_func, "SYSERR: SEMWAIT failed [%d]", errno);
	}
}

static void _semPost(sem_t* H_sem, const char* S_func)
{
	if (sem_post(H_sem) != 0)
		__halt(S_func, "SYSERR: SEMPOST failed [%d]", errno);
}

template <typename T>
static T* _allocArray(size_t N_elem, int N_line)
{
	size_t N_bytes = sizeof(T) * (N_elem ? N_elem : 1);
	T* Ta_ret = (T*)calloc(1, N_bytes);
	if (!Ta_ret)
		__halt_format("cWorker::init", FAIL_MEMALLOC_W_SYSMSG, (int)N_bytes,
			"core/worker", N_line, strerror(errno));
	return Ta_ret;
}

cWorker::cWorker()
{
	pthread_mutex_init(&H_mutex, nullptr);
}

// The threads end with clear(); at the end of a run (endWithProcess) and when
// a run halts they end with the process.
cWorker::~cWorker()
{
}

int cWorker::init(int N_req)
{
	// A pool that is still up is taken down first, so that init can be used
	// again after (or instead of) clear.
	if (Xa_thrData)
		clear();

	int N_want = N_req < 0 ? 0 : N_req;
	size_t N_elem = (size_t)N_want;
	H_semStart = _allocArray<sem_t>(N_elem, __LINE__);
	H_semDone = _allocArray<sem_t>(N_elem, __LINE__);
	H_threads = _allocArray<pthread_t>(N_elem, __LINE__);
	Xa_thrData = _allocArray<xWorkerThread*>(N_elem, __LINE__);
	Na_waitFlags = _allocArray<unsigned>(N_elem, __LINE__);

	unsigned N_core = getCoreCount();
	N_thread = N_want;
	if (N_core < (unsigned)N_thread) {
		__output("NOTE", 32, 1, "cWorker::init",
			"Number of threads adjusted [%d] to [%d] for performance\n", N_thread, (int)N_core);
		N_thread = (int)N_core;
	}
	__notice(1, "cWorker::init", "Initialized with [%d] out of maximum [%d] threads\n",
		N_thread, (int)N_core);
	// An entry of the run report may be recorded once per process.
	if (!Xa_rd[REP_TOTNCORE].S_value)
		report(REP_TOTNCORE, N_core);
	if (!Xa_rd[REP_USEDNCORE].S_value)
		report(REP_USEDNCORE, N_core);

	// Made with the first pool (not while the statics are built), then kept
	if (!B_semUp) {
		if (sem_init(&H_semUp, 0, 0) != 0)
			__halt("cWorker::init", "SYSERR: Failed to initialise the start-up semaphore : %s",
				strerror(errno));
		B_semUp = true;
	}
	// Every record and semaphore first: the threads read them as they start
	for (int i = 0; i < N_thread; i++) {
		xWorkerThread* Xp_rec = new (std::nothrow) xWorkerThread;
		if (!Xp_rec)
			__halt_format("cWorker::init", FAIL_MEMALLOC_W_SYSMSG, (int)sizeof(xWorkerThread),
				"core/worker", __LINE__, strerror(ENOMEM));
		Xp_rec->Cp_owner = this;
		Xp_rec->N_idx = i;
		Xp_rec->B_active = 1;
		Xa_thrData[i] = Xp_rec;
		if (sem_init(&H_semStart[i], 0, 0) != 0 || sem_init(&H_semDone[i], 0, 0) != 0)
			__halt("cWorker::init", "SYSERR: Failed to initialise the semaphores of thread [%d] : %s",
				i, strerror(errno));
	}
	N_spawnFail = 0;
	N_spawnErr = 0;
	N_upSeen = 0;
	B_up = N_thread == 0;
	// Thread 0 makes the others (see _spawnChildren)
	if (N_thread > 0) {
		int N_rc = pthread_create(&H_threads[0], nullptr, workerThread, Xa_thrData[0]);
		if (N_rc != 0)
			__halt("cWorker::init", "SYSERR: Failed to create thread [%d] of [%d] : %s", 1,
				N_thread, strerror(N_rc));
	}
	return N_thread;
}

namespace {

// Threads in the start-up subtree of thread i among T (i, its children 2i+1
// and 2i+2, theirs, ...).
int _subtreeSize(int i, int T)
{
	if (i >= T)
		return 0;
	return 1 + _subtreeSize(2 * i + 1, T) + _subtreeSize(2 * i + 2, T);
}

} // namespace

// On pool thread N_idx as it starts: makes its children of the start-up
// tree, then reports itself up. A child that cannot be made is recorded for
// the coordinating thread to halt on (no halt here); the posts its subtree
// would have made come from here, so the coordinator's count completes.
void cWorker::_spawnChildren(int N_idx)
{
	for (int c = 2 * N_idx + 1; c <= 2 * N_idx + 2 && c < N_thread; c++) {
		int N_rc = pthread_create(&H_threads[c], nullptr, workerThread, Xa_thrData[c]);
		if (N_rc == 0)
			continue;
		int N_none = 0;
		if (N_spawnFail.compare_exchange_strong(N_none, c + 1))
			N_spawnErr = N_rc;
		for (int k = _subtreeSize(c, N_thread); k > 0; k--)
			_semPost(&H_semUp, "workerThread");
	}
	_semPost(&H_semUp, "workerThread");
}

// Once per pool, on the coordinating thread: every thread has started (and
// its handle is stored), or the run stops.
void cWorker::_awaitStart(const char* S_func)
{
	if (B_up)
		return;
	for (; N_upSeen < N_thread; N_upSeen++)
		_semWait(&H_semUp, S_func);
	B_up = true;
	if (int N_fail = N_spawnFail.load())
		__halt("cWorker::init", "SYSERR: Failed to create thread [%d] of [%d] : %s", N_fail,
			N_thread, strerror(N_spawnErr.load()));
}

bool cWorker::started()
{
	if (B_up)
		return true;
	while (N_upSeen < N_thread && sem_trywait(&H_semUp) == 0)
		N_upSeen++;
	if (N_upSeen < N_thread)
		return false;
	_awaitStart("cWorker::started");
	return true;
}

void* cWorker::workerThread(void* Vp_rec)
{
	xWorkerThread* Xp_rec = (xWorkerThread*)Vp_rec;
	cWorker* Cp_pool = Xp_rec->Cp_owner;
	if (!Cp_pool)
		return nullptr;
	int N_idx = Xp_rec->N_idx;
	sem_t* H_start = &Cp_pool->H_semStart[N_idx];
	sem_t* H_done = &Cp_pool->H_semDone[N_idx];
	Cp_pool->_spawnChildren(N_idx);

	for (;;) {
		_semWait(H_start, "workerThread");
		if (!Xp_rec->B_active) {
			Xp_rec->B_ended = 1;
			_semPost(H_done, "workerThread");
			return nullptr;
		}
		// Faults are left for the coordinating thread, which halts after it
		// has collected the whole batch.
		if (!Xp_rec->H_body) {
			Xp_rec->N_fault = WTFAULT_NULLBODY;
			Xp_rec->B_ended = 1;
			_semPost(H_done, "workerThread");
			return nullptr;
		}
		int N_rc = Xp_rec->H_body(N_idx, Xp_rec->Vp_shared, Xp_rec->Vp_slot, Xp_rec->Vp_result);
		if (N_rc != 0) {
			if (N_rc != -9) {
				Xp_rec->N_badResult = N_rc;
				Xp_rec->N_fault = WTFAULT_BADRESULT;
			}
			Xp_rec->B_ended = 1;
		}
		_semPost(H_done, "workerThread");
		if (N_rc != 0)
			return nullptr;
	}
}

void cWorker::_dispatch(int N_idx, thrFunc H_body, void* Vp_slot, void* Vp_shared,
	void* Vp_result, const char* S_func)
{
	xWorkerThread* Xp_rec = Xa_thrData[N_idx];
	// A thread that has left its loop would never answer.
	if (Xp_rec->B_ended) {
		_joinEnded();
		__halt(S_func, "SYSERR: Thread [%d] has already ended", N_idx);
	}
	Xp_rec->H_body = H_body;
	Xp_rec->Vp_shared = Vp_shared;
	Xp_rec->Vp_slot = Vp_slot;
	Xp_rec->Vp_result = Vp_result;
	_semPost(&H_semStart[N_idx], S_func);
}

void cWorker::_collect(int N_idx, const char* S_func)
{
	_semWait(&H_semDone[N_idx], S_func);
}

// Before a halt on the coordinating thread: the threads that have left their
// loop are joined, so that none is left unjoined when the process ends.
void cWorker::_joinEnded()
{
	for (int i = 0; i < N_thread; i++)
		if (Xa_thrData[i]->B_ended)
			pthread_join(H_threads[i], nullptr);
}

void cWorker::_checkFault(int N_idx, const char* S_func)
{
	xWorkerThread* Xp_rec = Xa_thrData[N_idx];
	int N_fault = Xp_rec->N_fault.load();
	if (N_fault == WTFAULT_NONE)
		return;
	_joinEnded();
	switch (N_fault) {
	case WTFAULT_NULLBODY:
		__halt(S_func, "SYSERR: Tried to execute NULL function");
	default:
		__halt(S_func, "Invalid return value [%d] from thread [%d]",
			Xp_rec->N_badResult.load(), N_idx);
	}
}

int cWorker::run(thrFunc H_body, distFunc H_dist, void* Vp_shared, void* Vp_result,
	unsigned N_szSlot)
{
	_awaitStart("cWorker::run");
	H_dist(0, N_thread, nullptr, 0, Vp_shared, nullptr);
	if (Va_thrData)
		__halt("cWorker::run", "%s", S_nestedRun);

	size_t N_bytes = (size_t)N_szSlot * (size_t)N_thread;
	void* Va_block = malloc(N_bytes ? N_bytes : 1);
	if (!Va_block)
		__halt_format("cWorker::run", FAIL_MEMALLOC_W_SYSMSG, (int)N_bytes,
			"core/worker", __LINE__, strerror(errno));
	Va_thrData = Va_block;

	for (;;) {
		int N_batch = H_dist(1, N_thread, Va_thrData, N_szSlot, Vp_shared, nullptr);
		if (N_batch == 0)
			break;
		// Records and semaphores exist for N_thread threads only.
		if (N_batch < 0 || N_batch > N_thread)
			__halt("cWorker::run",
				"SYSERR: Distribution callback gave work to [%d] threads, but the pool has [%d]",
				N_batch, N_thread);
		if (!H_body)
			__halt("cWorker::run", "SYSERR: Tried to execute NULL function");

		for (int i = 0; i < N_batch; i++)
			_dispatch(i, H_body, (char*)Va_thrData + (size_t)i * N_szSlot, Vp_shared,
				Vp_result, "cWorker::run");
		// Every thread of the batch is back before a fault stops the run.
		for (int i = 0; i < N_batch; i++)
			_collect(i, "cWorker::run");
		for (int i = 0; i < N_batch; i++)
			_checkFault(i, "cWorker::run");

		H_dist(5, N_batch, Va_thrData, N_szSlot, Vp_shared, nullptr);
	}

	free(Va_thrData);
	Va_thrData = nullptr;
	return H_dist(2, N_thread, nullptr, 0, Vp_shared, nullptr);
}

int cWorker::runAsync(thrFunc H_body, distFunc H_dist, void* Vp_shared, void* Vp_result,
	unsigned N_szSlot)
{
	static void* Va_thrData = nullptr;
	const char* S_func = "cWorker::runAsync";

	_awaitStart(S_func);
	H_dist(0, N_thread, nullptr, 0, Vp_shared, nullptr);
	if (Va_thrData)
		__halt(S_func, "%s", S_nestedRun);
	size_t N_bytes = (size_t)N_szSlot * (size_t)N_thread;
	Va_thrData = malloc(N_bytes ? N_bytes : 1);
	if (!Va_thrData)
		__halt_format(S_func, FAIL_MEMALLOC_W_SYSMSG, (int)N_bytes,
			"core/worker", __LINE__, strerror(errno));
	pthread_mutex_lock(&H_mutex);
	for (int i = 0; i < N_thread; i++)
		Na_waitFlags[i] = 1;
	pthread_mutex_unlock(&H_mutex);

	// A dispatched thread is busy until its done post has been collected; its
	// wait flag is cleared when it is given work and set again when it is
	// back, so a busy thread is never handed a second job.
	std::vector<char> Ba_busy((size_t)N_thread, 0);
	int N_busy = 0;
	while (H_dist(3, N_thread, nullptr, 0, nullptr, nullptr)) {
		pthread_mutex_lock(&H_mutex);
		H_dist(4, N_thread, Va_thrData, N_szSlot, Vp_shared, Na_waitFlags);
		std::vector<int> Na_sent;
		for (int i = 0; i < N_thread; i++) {
			if (!Na_waitFlags[i] || Ba_busy[i])
				continue;
			if (!H_body)
				__halt(S_func, "SYSERR: Tried to execute NULL function");
			Na_sent.push_back(i);
		}
		for (int i : Na_sent) {
			_dispatch(i, H_body, (char*)Va_thrData + (size_t)i * N_szSlot, Vp_shared,
				Vp_result, S_func);
			Na_waitFlags[i] = 0;
			Ba_busy[i] = 1;
			N_busy++;
		}
		pthread_mutex_unlock(&H_mutex);

		// Nothing handed out and nothing under way: no done signal can come.
		if (!N_busy)
			break;
		// Wait for the lowest busy thread and make it available again.
		int N_back = 0;
		while (!Ba_busy[N_back])
			N_back++;
		_collect(N_back, S_func);
		Ba_busy[N_back] = 0;
		N_busy--;
		if (Xa_thrData[N_back]->N_fault.load() != WTFAULT_NONE) {
			for (int i = 0; i < N_thread; i++)
				if (Ba_busy[i])
					_collect(i, S_func);
			_checkFault(N_back, S_func);
		}
		setWait((unsigned)N_back);
	}
	for (int i = 0; i < N_thread; i++)
		if (Ba_busy[i])
			_collect(i, S_func);
	for (int i = 0; i < N_thread; i++)
		if (Ba_busy[i])
			_checkFault(i, S_func);

	free(Va_thrData);
	Va_thrData = nullptr;
	return H_dist(2, N_thread, nullptr, 0, Vp_shared, nullptr);
}

void cWorker::setWait(unsigned N_idxThread)
{
	pthread_mutex_lock(&H_mutex);
	if (Na_waitFlags && N_idxThread < (unsigned)N_thread)
		Na_waitFlags[N_idxThread] = 1;
	pthread_mutex_unlock(&H_mutex);
}

int do_terminate(int, void*, void*, void*)
{
	return -9;
}

int dist_terminate(int N_cmd, int N_thread, void*, unsigned, void*, unsigned*)
{
	static std::atomic<int> B_term{0};
	switch (N_cmd) {
	case 0:
		// Reset, so that a pool made again after clear() can be ended again.
		B_term = 0;
		return 0;
	case 1:
		if (B_term)
			return 0;
		B_term = 1;
		return N_thread;
	case 2:
	case 5:
		return 0;
	default:
		__halt("dist_terminate", "Unsupported distFunc command `%d`", N_cmd);
	}
}

void cWorker::clear()
{
	if (Va_thrData)
		__halt("cWorker::run", "%s", S_nestedRun);
	if (!Xa_thrData)
		return;
	_awaitStart("cWorker::clear");

	bool B_allAlive = true;
	for (int i = 0; i < N_thread; i++)
		if (Xa_thrData[i]->B_ended)
			B_allAlive = false;
	if (B_allAlive)
		run(do_terminate, dist_terminate, nullptr, nullptr, 4);
	else {
		// Some thread already ended with -9: stop the others through their
		// active flag, since a termination job for the ended ones would never
		// be taken.
		for (int i = 0; i < N_thread; i++)
			if (!Xa_thrData[i]->B_ended) {
				Xa_thrData[i]->B_active = 0;
				_semPost(&H_semStart[i], "cWorker::clear");
				_collect(i, "cWorker::clear");
			}
	}
	for (int i = 0; i < N_thread; i++)
		pthread_join(H_threads[i], nullptr);
	_release();
}

void cWorker::endWithProcess()
{
	if (Va_thrData)
		__halt("cWorker::run", "%s", S_nestedRun);
	if (Xa_thrData)
		_awaitStart("cWorker::endWithProcess");
}

void cWorker::_release()
{
	for (int i = 0; i < N_thread; i++) {
		sem_destroy(&H_semStart[i]);
		sem_destroy(&H_semDone[i]);
		delete Xa_thrData[i];
	}
	free(H_threads);
	H_threads = nullptr;
	free(Xa_thrData);
	Xa_thrData = nullptr;
	free(H_semStart);
	H_semStart = nullptr;
	free(H_semDone);
	H_semDone = nullptr;
	pthread_mutex_lock(&H_mutex);
	free(Na_waitFlags);
	Na_waitFlags = nullptr;
	pthread_mutex_unlock(&H_mutex);
	N_thread = 0;
}

int distEveryThreadOnce(int N_cmd, int N_thread, bool& B_given, const char* S_func)
{
	switch (N_cmd) {
	case 0:
		B_given = false;
		return 0;
	case 1:
		if (B_given)
			return 0;
		B_given = true;
		return N_thread;
	case 2:
	case 5:
		return 0;
	default:
		__halt(S_func, "Unsupported distFunc command [%d]", N_cmd);
	}
}

} // namespace TORVEL
