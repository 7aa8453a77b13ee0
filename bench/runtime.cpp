// Runs one command and reports its wall time, CPU time and peak memory:
//   runtime RESULT OUTPUT COMMAND [ARGUMENTS...]
// The command's standard output and error go to OUTPUT; one line
// "wall_s user_s sys_s maxrss_kB" goes to RESULT; the exit status is the
// command's own (128 + N if signal N ended it, 127 if it could not start).
//
// The wall time runs from just before the fork to the moment the command's
// end is collected, to the microsecond. Timing a run from the shell with
// `date` calls, or with GNU time's elapsed field, adds the start and end of
// those helper processes (several milliseconds on a virtual machine) or
// rounds to hundredths, which swamps runs of a few tens of milliseconds.
// The CPU times and the peak resident size are the child's own (wait4);
// this process is small, so the size it had before the exec does not
// raise the child's peak.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
	if (argc < 4) {
		fprintf(stderr, "usage: runtime RESULT OUTPUT COMMAND [ARGUMENTS...]\n");
		return 2;
	}
	int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (out < 0) {
		perror(argv[2]);
		return 2;
	}
	auto t0 = std::chrono::steady_clock::now();
	pid_t pid = fork();
	if (pid < 0) {
		perror("fork");
		return 2;
	}
	if (pid == 0) {
		if (dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
		execvp(argv[3], argv + 3);
		perror(argv[3]);
		_exit(127);
	}
	int status = 0;
	rusage ru{};
	if (wait4(pid, &status, 0, &ru) < 0) {
		perror("wait4");
		return 2;
	}
	auto t1 = std::chrono::steady_clock::now();
	close(out);
	FILE* f = fopen(argv[1], "w");
	if (!f) {
		perror(argv[1]);
		return 2;
	}
	fprintf(f, "%.6f %.6f %.6f %ld\n", std::chrono::duration<double>(t1 - t0).count(),
		(double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec / 1e6,
		(double)ru.ru_stime.tv_sec + (double)ru.ru_stime.tv_usec / 1e6, ru.ru_maxrss);
	if (fclose(f) != 0) {
		perror(argv[1]);
		return 2;
	}
	if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
	return WEXITSTATUS(status);
}
