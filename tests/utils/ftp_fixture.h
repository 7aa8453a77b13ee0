// A test FTP server on 127.0.0.1 (tests/utils/ftp_server.py) run as a child
// process for the scope: started on a free port, stopped and reaped at the end.
#ifndef __VESTRAL_TESTS_FTP_FIXTURE_H__
#define __VESTRAL_TESTS_FTP_FIXTURE_H__

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ftpfix {

// Debian's interpreter, where python3-pyftpdlib installs.
inline const char* python()
{
	return "/usr/bin/python3";
}

inline std::string script()
{
	return std::string(VESTRAL_TEST_DATA) + "/../utils/ftp_server.py";
}

class cServer {
	pid_t N_pid = -1;
	int N_port = 0;
public:
	// Arguments after the script: {"script", scenario, log} or {"serve", root}.
	explicit cServer(const std::vector<std::string>& Sa_args)
	{
		int Na_pipe[2];
		if (pipe(Na_pipe))
			return;
		std::vector<std::string> Sa_all = { python(), script() };
		Sa_all.insert(Sa_all.end(), Sa_args.begin(), Sa_args.end());
		std::vector<char*> Sa_argv;
		for (auto& S : Sa_all)
			Sa_argv.push_back(&S[0]);
		Sa_argv.push_back(nullptr);
		posix_spawn_file_actions_t X_act;
		posix_spawn_file_actions_init(&X_act);
		posix_spawn_file_actions_adddup2(&X_act, Na_pipe[1], STDOUT_FILENO);
		posix_spawn_file_actions_addclose(&X_act, Na_pipe[0]);
		if (posix_spawn(&N_pid, python(), &X_act, nullptr, Sa_argv.data(), environ))
			N_pid = -1;
		posix_spawn_file_actions_destroy(&X_act);
		close(Na_pipe[1]);
		// The port, on the first line, within 10 s
		std::string S_line;
		struct pollfd X_p = { Na_pipe[0], POLLIN, 0 };
		while (N_pid > 0 && S_line.find('\n') == std::string::npos && poll(&X_p, 1, 10000) == 1) {
			char S_buf[64];
			ssize_t N = read(Na_pipe[0], S_buf, sizeof(S_buf));
			if (N <= 0)
				break;
			S_line.append(S_buf, (size_t)N);
		}
		close(Na_pipe[0]);
		N_port = atoi(S_line.c_str());
	}
	~cServer() { stop(); }
	int port() const { return N_port; }
	std::string portText() const { return std::to_string(N_port); }
	void stop()
	{
		if (N_pid <= 0)
			return;
		kill(N_pid, SIGTERM);
		int N_status;
		waitpid(N_pid, &N_status, 0);
		N_pid = -1;
	}
};

} // namespace ftpfix

#endif
