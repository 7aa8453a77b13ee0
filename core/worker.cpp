#include "core/worker.h"

#include <cerrno>
#include <climits>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>

#include "core/common.h"
#include "core/log.h"
#include "core/option.h"

namespace TORVEL {

static cWorker C_worker;

cWorker* WORKER()
{
	return &C_worker;
}

namespace {

// The first line of a file, or "" when it cannot be read.
std::string _firstLine(const std::string& S_path)
{
	std::ifstream X_in(S_path);
	std::string S_line;
	if (X_in)
		std::getline(X_in, S_line);
	return S_line;
}

// Processors in the affinity mask of the process, 0 when it cannot be had.
unsigned _affinityCount()
{
	// The mask grows until it holds every processor the system numbers
	for (size_t N_cpus = 1024; N_cpus <= ((size_t)1 << 20); N_cpus *= 2) {
		cpu_set_t* Xp_set = CPU_ALLOC(N_cpus);
		if (!Xp_set)
			return 0;
		const size_t N_size = CPU_ALLOC_SIZE(N_cpus);
		CPU_ZERO_S(N_size, Xp_set);
		const int N_rc = sched_getaffinity(0, N_size, Xp_set);
		const int N_count = N_rc == 0 ? CPU_COUNT_S(N_size, Xp_set) : 0;
		CPU_FREE(Xp_set);
		if (N_rc == 0)
			return N_count > 0 ? (unsigned)N_count : 0;
		if (errno != EINVAL)
			return 0;
	}
	return 0;
}

// The smaller of two limits, 0 standing for none.
unsigned _tighter(unsigned N_a, unsigned N_b)
{
	if (!N_a)
		return N_b;
	if (!N_b)
		return N_a;
	return N_a < N_b ? N_a : N_b;
}

// The tightest quota along a group's path and its ancestors under a mount
// point: the files name one group's quota each, and a group runs under the
// quotas of all the groups above it.
unsigned _quotaAlongPath(const std::string& S_mount, std::string S_path, bool B_v2)
{
	unsigned N_limit = 0;
	for (;;) {
		while (S_path.size() > 1 && S_path.back() == '/')
			S_path.pop_back();
		const std::string S_dir = S_mount + (S_path == "/" ? "" : S_path);
		if (B_v2)
			N_limit = _tighter(N_limit, cpuQuotaProcessors(_firstLine(S_dir + "/cpu.max")));
		else {
			const std::string S_quota = _firstLine(S_dir + "/cpu.cfs_quota_us");
			const std::string S_period = _firstLine(S_dir + "/cpu.cfs_period_us");
			if (!S_quota.empty() && !S_period.empty())
				N_limit = _tighter(N_limit, cpuQuotaProcessors(S_quota + " " + S_period));
		}
		if (S_path.empty() || S_path == "/")
			return N_limit;
		const size_t N_slash = S_path.rfind('/');
		S_path = N_slash == std::string::npos || N_slash == 0 ? "/" : S_path.substr(0, N_slash);
	}
}

} // namespace

unsigned cpuQuotaProcessors(const std::string& S_text)
{
	std::istringstream X_in(S_text);
	std::string S_quota;
	long long N_quota = 0, N_period = 0;
	if (!(X_in >> S_quota) || S_quota == "max")
		return 0;
	char* Sp_end = nullptr;
	errno = 0;
	N_quota = strtoll(S_quota.c_str(), &Sp_end, 10);
	if (errno || *Sp_end || N_quota <= 0 || !(X_in >> N_period) || N_period <= 0)
		return 0;
	const long long N_cpu = N_quota / N_period + (N_quota % N_period ? 1 : 0);
	return N_cpu > (long long)UINT_MAX ? UINT_MAX : (unsigned)N_cpu;
}

unsigned cgroupProcessorLimit(const std::string& S_root, const std::string& S_procCgroup)
{
	unsigned N_limit = 0;
	std::istringstream X_in(S_procCgroup);
	std::string S_line;
	// Lines "hierarchy:controllers:path"; hierarchy 0 with no controllers is
	// the unified hierarchy, mounted at the root (or at "unified" beside the
	// others on a hybrid system)
	while (std::getline(X_in, S_line)) {
		const size_t N_c1 = S_line.find(':');
		const size_t N_c2 = N_c1 == std::string::npos ? N_c1 : S_line.find(':', N_c1 + 1);
		if (N_c2 == std::string::npos)
			continue;
		const std::string S_ctrl = S_line.substr(N_c1 + 1, N_c2 - N_c1 - 1);
		const std::string S_path = S_line.substr(N_c2 + 1);
		if (S_ctrl.empty() && S_line.compare(0, N_c1, "0") == 0) {
			for (const char* S_sub : { "", "/unified" })
				N_limit = _tighter(N_limit, _quotaAlongPath(S_root + S_sub, S_path, true));
			continue;
		}
		bool B_cpu = false;
		std::istringstream X_ctrl(S_ctrl);
		for (std::string S_one; std::getline(X_ctrl, S_one, ',');)
			B_cpu = B_cpu || S_one == "cpu";
		if (!B_cpu)
			continue;
		for (const std::string& S_sub : { "/" + S_ctrl, std::string("/cpu"), std::string("/cpu,cpuacct") })
			N_limit = _tighter(N_limit, _quotaAlongPath(S_root + S_sub, S_path, false));
	}
	return N_limit;
}

unsigned getCoreCount()
{
	long N_online = sysconf(_SC_NPROCESSORS_ONLN);
	unsigned N_cpu = N_online < 1 ? 1u : (unsigned)N_online;
	// The processors the process may run on, and its share of their time
	std::ifstream X_in("/proc/self/cgroup");
	std::stringstream X_text;
	if (X_in)
		X_text << X_in.rdbuf();
	const unsigned N_allowed = _tighter(_affinityCount(),
		cgroupProcessorLimit("/sys/fs/cgroup", X_text.str()));
	return N_allowed ? _tighter(N_cpu, N_allowed) : N_cpu;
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

// A byte count for the allocation message, which shows an int.
static int _msgBytes(size_t N_bytes)
{
	return N_bytes > (size_t)INT_MAX ? INT_MAX : (int)N_bytes;
}

template <typename T>
static T* _allocArray(size_t N_elem, int N_line)
{
	T* Ta_ret = (T*)calloc(N_elem ? N_elem : 1, sizeof(T));
	if (!Ta_ret)
		__halt_format("cWorker::init", FAIL_MEMALLOC_W_SYSMSG,
			_msgBytes(sizeof(T) * (N_elem ? N_elem : 1)), "core/worker", N_line, strerror(errno));
	return Ta_ret;
}

int (*cWorker::H_makeThread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) =
	pthread_create;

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

	// The count is lowered to the processors first: everything below is
	// sized by it
	int N_want = N_req < 0 ? 0 : N_req;
	const unsigned N_core = getCoreCount();
	N_thread = N_want;
	if (N_core < (unsigned)N_thread) {
		__output("NOTE", 32, 1, "cWorker::init",
			"Number of threads adjusted [%d] to [%d] for performance\n", N_thread, (int)N_core);
		N_thread = (int)N_core;
	}
	const size_t N_elem = (size_t)N_thread;
	H_semStart = _allocArray<sem_t>(N_elem, __LINE__);
	H_semDone = _allocArray<sem_t>(N_elem, __LINE__);
	H_threads = _allocArray<pthread_t>(N_elem, __LINE__);
	Xa_thrData = _allocArray<xWorkerThread*>(N_elem, __LINE__);
	Na_waitFlags = _allocArray<unsigned>(N_elem, __LINE__);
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
		Xp_rec->Hp_start = &H_semStart[i];
		Xp_rec->Hp_done = &H_semDone[i];
		Xa_thrData[i] = Xp_rec;
		if (sem_init(&H_semStart[i], 0, 0) != 0 || sem_init(&H_semDone[i], 0, 0) != 0)
			__halt("cWorker::init", "SYSERR: Failed to initialise the semaphores of thread [%d] : %s",
				i, strerror(errno));
	}
	N_spawnErr = 0;
	N_upSeen = 0;
	B_up = N_thread == 0;
	// Thread 0 makes the others (see _spawnChildren)
	if (N_thread > 0) {
		int N_rc = H_makeThread(&H_threads[0], nullptr, workerThread, Xa_thrData[0]);
		if (N_rc == 0)
			Xa_thrData[0]->B_thread = 1;
		else {
			// None of the tree was made: settled here, so that the count
			// returned is the one the run will have
			N_spawnErr = N_rc;
			N_upSeen = N_thread;
			_awaitStart("cWorker::init");
		}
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

// Failures of pthread_create that mean the machine (or the process's limit)
// has no room for another thread, rather than a fault.
bool _isShortage(int N_rc)
{
	return N_rc == EAGAIN || N_rc == ENOMEM;
}

} // namespace

// On pool thread N_idx as it starts: makes its children of the start-up
// tree, then reports itself up. A child that cannot be made is recorded for
// the coordinating thread (no halt and no message here); the posts its
// subtree would have made come from here, so the coordinator's count
// completes.
void cWorker::_spawnChildren(int N_idx)
{
	for (int c = 2 * N_idx + 1; c <= 2 * N_idx + 2 && c < N_thread; c++) {
		int N_rc = H_makeThread(&H_threads[c], nullptr, workerThread, Xa_thrData[c]);
		if (N_rc == 0) {
			Xa_thrData[c]->B_thread = 1;
			continue;
		}
		int N_none = 0;
		N_spawnErr.compare_exchange_strong(N_none, N_rc);
		for (int k = _subtreeSize(c, N_thread); k > 0; k--)
			_semPost(&H_semUp, "workerThread");
	}
	_semPost(&H_semUp, "workerThread");
}

// Once per pool, on the coordinating thread: every thread has started (and
// its handle is stored) or could not be made.
void cWorker::_awaitStart(const char* S_func)
{
	if (B_up)
		return;
	for (; N_upSeen < N_thread; N_upSeen++)
		_semWait(&H_semUp, S_func);
	B_up = true;
	if (N_spawnErr.load())
		_settle();
}

// Some threads could not be made. Those that were are renumbered 0..k-1 in
// their order (each is blocked on its start semaphore, and reads its number
// afresh for every job); the records of the others are dropped. A failure
// that is not a shortage of the machine stops the run.
void cWorker::_settle()
{
	const int N_rc = N_spawnErr.load();
	const int N_asked = N_thread;
	int N_made = 0;
	int N_firstMissing = -1;
	for (int i = 0; i < N_asked; i++) {
		if (Xa_thrData[i]->B_thread)
			N_made++;
		else if (N_firstMissing < 0)
			N_firstMissing = i;
	}
	if (!_isShortage(N_rc))
		__halt("cWorker::init", "SYSERR: Failed to create thread [%d] of [%d] : %s",
			N_firstMissing + 1, N_asked, strerror(N_rc));

	int N_kept = 0;
	for (int i = 0; i < N_asked; i++) {
		xWorkerThread* Xp_rec = Xa_thrData[i];
		// Without any thread, record 0 stays for the calling thread
		if (Xp_rec->B_thread || (N_made == 0 && i == 0)) {
			Xp_rec->N_idx = N_kept;
			Xa_thrData[N_kept] = Xp_rec;
			H_threads[N_kept] = H_threads[i];
			N_kept++;
			continue;
		}
		sem_destroy(Xp_rec->Hp_start);
		sem_destroy(Xp_rec->Hp_done);
		delete Xp_rec;
		Xa_thrData[i] = nullptr;
	}
	N_thread = N_kept;

	if (N_made)
		__output("NOTE", 32, 1, "cWorker::init",
			"Only [%d] of [%d] threads could be made (%s), the run goes on with [%d]\n",
			N_made, N_asked, strerror(N_rc), N_made);
	else
		__output("NOTE", 32, 1, "cWorker::init",
			"No thread could be made (%s), the run goes on on the calling thread alone\n",
			strerror(N_rc));
	// Later components read the count from the option
	cOption* Cp_opt = OPTION();
	if (Cp_opt->N_thread > N_thread) {
		char S_num[32];
		snprintf(S_num, sizeof(S_num), "%d", N_thread);
		Cp_opt->assign("thread", S_num, 1);
		Cp_opt->refreshMember("thread");
	}
}

int cWorker::getThreadCount()
{
	_awaitStart("cWorker::getThreadCount");
	return N_thread;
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

// Runs the job of a record: false when its thread is to end (the body
// returned -9, or a fault that the coordinating thread halts on).
static bool _runJob(xWorkerThread* Xp_rec)
{
	// Faults are left for the coordinating thread, which halts after it has
	// collected the whole batch.
	if (!Xp_rec->H_body) {
		Xp_rec->N_fault = WTFAULT_NULLBODY;
		Xp_rec->B_ended = 1;
		return false;
	}
	int N_rc = Xp_rec->H_body(Xp_rec->N_idx, Xp_rec->Vp_shared, Xp_rec->Vp_slot,
		Xp_rec->Vp_result);
	if (N_rc == 0)
		return true;
	if (N_rc != -9) {
		Xp_rec->N_badResult = N_rc;
		Xp_rec->N_fault = WTFAULT_BADRESULT;
	}
	Xp_rec->B_ended = 1;
	return false;
}

void* cWorker::workerThread(void* Vp_rec)
{
	xWorkerThread* Xp_rec = (xWorkerThread*)Vp_rec;
	cWorker* Cp_pool = Xp_rec->Cp_owner;
	if (!Cp_pool)
		return nullptr;
	sem_t* H_start = Xp_rec->Hp_start;
	sem_t* H_done = Xp_rec->Hp_done;
	Cp_pool->_spawnChildren(Xp_rec->N_idx);

	for (;;) {
		_semWait(H_start, "workerThread");
		if (!Xp_rec->B_active) {
			Xp_rec->B_ended = 1;
			_semPost(H_done, "workerThread");
			return nullptr;
		}
		bool B_goOn = _runJob(Xp_rec);
		_semPost(H_done, "workerThread");
		if (!B_goOn)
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
	// No thread behind the record: the job waits for its collection
	if (Xp_rec->B_thread)
		_semPost(Xp_rec->Hp_start, S_func);
}

void cWorker::_collect(int N_idx, const char* S_func)
{
	xWorkerThread* Xp_rec = Xa_thrData[N_idx];
	if (Xp_rec->B_thread)
		_semWait(Xp_rec->Hp_done, S_func);
	else
		// The job handed out to the record without a thread runs here, on
		// the calling thread, outside any lock the dispatch was made under
		_runJob(Xp_rec);
}

// Before a halt on the coordinating thread: the threads that have left their
// loop are joined, so that none is left unjoined when the process ends.
void cWorker::_joinEnded()
{
	for (int i = 0; i < N_thread; i++)
		if (Xa_thrData[i]->B_ended && Xa_thrData[i]->B_thread)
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
		__halt_format("cWorker::run", FAIL_MEMALLOC_W_SYSMSG, _msgBytes(N_bytes),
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
		__halt_format(S_func, FAIL_MEMALLOC_W_SYSMSG, _msgBytes(N_bytes),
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
		for (int i = 0; i < N_thread; i++) {
			xWorkerThread* Xp_rec = Xa_thrData[i];
			if (Xp_rec->B_ended)
				continue;
			Xp_rec->B_active = 0;
			if (!Xp_rec->B_thread) {
				Xp_rec->B_ended = 1;
				continue;
			}
			_semPost(Xp_rec->Hp_start, "cWorker::clear");
			_collect(i, "cWorker::clear");
		}
	}
	for (int i = 0; i < N_thread; i++)
		if (Xa_thrData[i]->B_thread)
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
		sem_destroy(Xa_thrData[i]->Hp_start);
		sem_destroy(Xa_thrData[i]->Hp_done);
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
