// Preloaded into the program by tests/e2e/fatal_signal.sh: the first
// semaphore the thread pool makes raises SIGSEGV instead. By then start-up has
// opened the log file and written its lines, so the test can see what a crash
// leaves in the log.
#include <semaphore.h>
#include <signal.h>

extern "C" int sem_init(sem_t*, int, unsigned int)
{
	raise(SIGSEGV);
	return -1;
}
