/*
 * Implements an interactive FTP client over POSIX sockets, with every blocking step bounded by
 * poll and the settings' timeout. Commands go out through _command, and replies are read line by
 * line from a buffered control stream by GetLine and grouped into full, possibly multi-line,
 * replies by GetReply. Downloads use passive mode, accepted only toward the control peer, and
 * write through a temporary file that is renamed on success. Uploads and listings use active mode
 * and accept a data connection only from that peer. Any step that leaves the control stream out of
 * step with the server calls _drop, which closes every socket and ends the session. A q typed at
 * the terminal aborts a transfer through ABOR and a NOOP marker.
 */
#include "utils/ftp.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/common.h"

extern char** environ;

namespace TORVEL {

namespace {

// GetLine treats a line longer than this as a protocol error and drops the session.
const size_t N_maxLine = 1024;		// bytes of one reply line, line end included
// GetReply gives up on a multi-line reply with more lines than this.
const int N_maxReplyLines = 100;
// Each transfer reads and writes through a buffer of this many bytes.
const size_t N_block = 65536;

void _sysError(const char* S_call)
{
	__log(LOG_BOTH, "%s: %s\n", S_call, strerror(errno));
}

// Waits for the socket; 1 ready, 0 timeout, -1 error.
int _wait(int H_sock, short N_events, int N_timeout)
{
	struct pollfd X_p;
	X_p.fd = H_sock;
	X_p.events = N_events;
	X_p.revents = 0;
	for (;;) {
		// N_timeout is in seconds, and a negative value makes poll wait without limit. An
		// interrupted poll restarts with the full timeout.
		int N = poll(&X_p, 1, N_timeout * 1000);
		if (N < 0 && errno == EINTR)
			continue;
		return N < 0 ? -1 : (N ? 1 : 0);
	}
}

// Numeric text of an address; IPv4-mapped IPv6 addresses as plain IPv4.
std::string _addrText(const struct sockaddr* Xp_addr, socklen_t N_len)
{
	char S_host[NI_MAXHOST];
	if (getnameinfo(Xp_addr, N_len, S_host, sizeof(S_host), nullptr, 0, NI_NUMERICHOST))
		return std::string();
	std::string S(S_host);
	// A mapped form such as "::ffff:a.b.c.d" is reduced to "a.b.c.d", so peer comparisons match
	// whichever socket family was used; the dot test keeps pure IPv6 text intact.
	if (!S.compare(0, 7, "::ffff:") && S.find('.') != std::string::npos)
		S.erase(0, 7);
	return S;
}

std::string _peerText(int H_sock)
{
	struct sockaddr_storage X_a;
	socklen_t N_len = sizeof(X_a);
	if (getpeername(H_sock, (struct sockaddr*)&X_a, &N_len))
		return std::string();
	return _addrText((struct sockaddr*)&X_a, N_len);
}

void _close(int& H_sock)
{
	if (H_sock >= 0)
		close(H_sock);
	// Resetting to -1 makes a second call on the same handle do nothing.
	H_sock = -1;
}

const char* _skipBlanks(const char* S)
{
	while (*S == ' ' || *S == '\t')
		S++;
	return S;
}

// Text after the first N characters (or "" when shorter).
const char* _after(const char* S, size_t N)
{
	if (!S)
		return "";
	// Stopping at the terminating NUL avoids reading past a shorter string; for example,
	// _after("lcd /tmp", 3) gives " /tmp".
	for (size_t i = 0; i < N; i++)
		if (!S[i])
			return S + i;
	return S + N;
}

bool _isOk(int N_code)
{
	// After a transfer, only 226 or 250 counts as completion.
	return N_code == 226 || N_code == 250;
}

// Runs a program and waits for it; its exit status, or -1 when it could not
// be run or did not exit normally.
int _spawn(const char* S_path, char* const* Sa_argv, bool B_search)
{
	pid_t N_pid;
	// posix_spawnp searches PATH while posix_spawn needs a full path. Both return the error number
	// instead of setting errno, so it is copied into errno for _sysError.
	int N_err = B_search ? posix_spawnp(&N_pid, S_path, nullptr, nullptr, Sa_argv, environ)
						 : posix_spawn(&N_pid, S_path, nullptr, nullptr, Sa_argv, environ);
	if (N_err) {
		errno = N_err;
		_sysError("posix_spawn");
		return -1;
	}
	int N_status = 0;
	while (waitpid(N_pid, &N_status, 0) < 0)
		if (errno != EINTR)
			return -1;
	// A child ended by a signal also yields -1.
	return WIFEXITED(N_status) ? WEXITSTATUS(N_status) : -1;
}

} // namespace

bool parsePasvReply(const std::string& S_reply, const std::string& S_peer,
	std::string& S_addr, unsigned& N_port)
{
	if (S_reply.size() < 4 || S_reply.compare(0, 3, "227") || S_reply[3] == '-')
		return false;
	size_t N_pos = S_reply.find('(', 3);
	if (N_pos == std::string::npos)
		return false;
	N_pos++;
	unsigned Na_val[6];
	for (int k = 0; k < 6; k++) {
		size_t N_start = N_pos;
		unsigned N_v = 0;
		while (N_pos < S_reply.size() && S_reply[N_pos] >= '0' && S_reply[N_pos] <= '9' &&
			N_pos - N_start < 3) {
			N_v = N_v * 10 + (unsigned)(S_reply[N_pos] - '0');
			N_pos++;
		}
		// Each of the six fields must be 1 to 3 digits with a value of at most 255, followed by a
		// comma, or by ')' for the last field.
		if (N_pos == N_start || N_v > 255 || N_pos >= S_reply.size())
			return false;
		char C_end = S_reply[N_pos++];
		if (C_end != (k < 5 ? ',' : ')'))
			return false;
		Na_val[k] = N_v;
	}
	char S_buf[32];
	snprintf(S_buf, sizeof(S_buf), "%u.%u.%u.%u", Na_val[0], Na_val[1], Na_val[2], Na_val[3]);
	// For example, fields 4 and 1 give port 4*256+1 = 1025.
	unsigned N_p = Na_val[4] * 256 + Na_val[5];
	// The address must equal the control peer's text, so the data connection only ever goes to the
	// same server; port 0 is rejected.
	if (S_peer != S_buf || N_p < 1 || N_p > 65535)
		return false;
	S_addr = S_buf;
	N_port = N_p;
	return true;
}

cFtp::cFtp(const xFtpSettings& X_settings) : X_set(X_settings)
{
	// A non-terminal stdin leaves H_term at -1, which turns off abort polling and terminal input
	// in CheckFds.
	H_term = isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
}

cFtp::cFtp(const char* host, const char* dir, const xFtpSettings& X_settings)
	: X_set(X_settings)
{
	H_term = isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
	if (DoOpen(host ? host : "") != 0)
		return;
	// Anonymous login with the password of the settings
	std::string S_user = "anonymous";
	if (!_command("USER", &S_user))
		return;
	int N_code = GetReply();
	if (N_code < 0)
		return;
	// A 3xx reply to USER asks for a password; any other code skips PASS and must already be 230.
	if (N_code / 100 == 3) {
		if (!_command("PASS", &X_set.S_password))
			return;
		N_code = GetReply();
	}
	if (N_code != 230)
		return;
	if (dir && dir[0]) {
		// DoCD skips its first two characters, so the "cd " prefix lets it see the bare directory.
		std::string S_cd = std::string("cd ") + dir;
		if (DoCD(S_cd.c_str()) != 250)
			return;
	}
	// B_session is set only after connect, login and the optional directory change all succeed.
	B_session = 1;
}

cFtp::~cFtp()
{
	// QUIT is sent, and its reply read, only while the control connection is alive.
	if (B_connected && H_ctrlSock >= 0) {
		if (_command("QUIT", nullptr))
			GetReply();
	}
	_close(H_dataSock);
	_close(H_listenSock);
	_close(H_ctrlSock);
	B_connected = 0;
}

void cFtp::_drop()
{
	_close(H_dataSock);
	_close(H_listenSock);
	_close(H_ctrlSock);
	// Discarding buffered control bytes keeps a partial reply from one session out of the next.
	S_ctrlBuf.clear();
	B_connected = 0;
	B_session = 0;
}

bool cFtp::_sendAll(int H_sock, const char* S_buf, size_t N_len)
{
	while (N_len) {
		int N_ready = _wait(H_sock, POLLOUT, X_set.N_timeout);
		if (N_ready <= 0) {
			if (!N_ready)
				__output("WARNING", 31, 1, "cFtp", "Timed out while sending\n");
			return false;
		}
		// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A short send advances
		// the buffer and waits again, each wait with the full timeout.
		ssize_t N = send(H_sock, S_buf, N_len, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (N < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
			continue;
		if (N <= 0) {
			_sysError("send");
			return false;
		}
		S_buf += N;
		N_len -= (size_t)N;
	}
	return true;
}

long cFtp::_recv(int H_sock, char* S_buf, size_t N_len)
{
	for (;;) {
		int N_ready = _wait(H_sock, POLLIN, X_set.N_timeout);
		if (N_ready <= 0) {
			if (!N_ready)
				__output("WARNING", 31, 1, "cFtp", "Timed out while receiving\n");
			return -1;
		}
		ssize_t N = recv(H_sock, S_buf, N_len, MSG_DONTWAIT);
		if (N < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
			continue;
		if (N < 0)
			_sysError("recv");
		// The result is 0 when the peer closed, and -1 on error or timeout.
		return (long)N;
	}
}

bool cFtp::_command(const char* S_verb, const std::string* S_arg)
{
	if (!B_connected || H_ctrlSock < 0) {
		__log(LOG_BOTH, "Not Connected.\n");
		return false;
	}
	std::string S_line = S_verb;
	if (S_arg) {
		// The three-character string includes the NUL, so CR, LF and NUL all make the command
		// refused before anything is sent.
		if (S_arg->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
			__output("WARNING", 31, 1, "cFtp",
				"Refused to send %s: its argument holds a line break or NUL\n", S_verb);
			return false;
		}
		S_line += ' ';
		S_line += *S_arg;
	}
	S_line += "\r\n";
	// A failed or timed-out send ends the whole session.
	if (!_sendAll(H_ctrlSock, S_line.data(), S_line.size())) {
		_drop();
		return false;
	}
	return true;
}

std::string cFtp::_prompt(const char* S_label, size_t N_max)
{
	__log(LOG_TERMINAL, "%s", S_label);
	fflush(stdout);
	std::string S;
	bool B_any = false;
	for (;;) {
		int C = fgetc(stdin);
		if (C == EOF) {
			// End of input before any character halts the program; after some characters it ends
			// the line, and at most N_max characters are kept.
			if (!B_any)
				__halt("cFtp", "STDERR: fgets() failed");
			break;
		}
		B_any = true;
		if (C == '\n')
			break;
		// The rest of an over-long line is read and dropped
		if (S.size() < N_max)
			S += (char)C;
	}
	return S;
}

std::string cFtp::_localPath(const std::string& S_name) const
{
	// Absolute names, and every name when no local directory was set, are used as given.
	if (S_localDir.empty() || (!S_name.empty() && S_name[0] == '/'))
		return S_name;
	return S_localDir + "/" + S_name;
}

int cFtp::ConnectToServer(const char* host, const char* port)
{
	host = _skipBlanks(host ? host : "");
	if (!*host)
		return -1;
	struct addrinfo X_hint;
	memset(&X_hint, 0, sizeof(X_hint));
	X_hint.ai_family = AF_UNSPEC;
	X_hint.ai_socktype = SOCK_STREAM;
	struct addrinfo* Xp_res = nullptr;
	int N_err = getaddrinfo(host, port, &X_hint, &Xp_res);
	if (N_err) {
		__log(LOG_BOTH, "getaddrinfo: %s\n", gai_strerror(N_err));
		return -1;
	}
	int H_sock = -1;
	// The addresses are tried in resolver order until one connects.
	for (struct addrinfo* Xp = Xp_res; Xp && H_sock < 0; Xp = Xp->ai_next) {
		H_sock = socket(Xp->ai_family, Xp->ai_socktype | SOCK_CLOEXEC, Xp->ai_protocol);
		if (H_sock < 0) {
			_sysError("socket");
			continue;
		}
		int N_flags = fcntl(H_sock, F_GETFL, 0);
		// The socket stays non-blocking after connecting, which is why sends and receives go
		// through _wait and MSG_DONTWAIT.
		fcntl(H_sock, F_SETFL, N_flags | O_NONBLOCK);
		int N_rc = connect(H_sock, Xp->ai_addr, Xp->ai_addrlen);
		if (N_rc < 0 && errno == EINPROGRESS) {
			int N_ready = _wait(H_sock, POLLOUT, X_set.N_timeout);
			int N_soErr = 0;
			socklen_t N_len = sizeof(N_soErr);
			// A pending connect succeeds only if poll reports writable and SO_ERROR is 0;
			// otherwise errno is set for the message, with ETIMEDOUT on timeout.
			if (N_ready == 1 && !getsockopt(H_sock, SOL_SOCKET, SO_ERROR, &N_soErr, &N_len) &&
				!N_soErr)
				N_rc = 0;
			else
				errno = N_ready == 0 ? ETIMEDOUT : (N_soErr ? N_soErr : errno);
		}
		if (N_rc < 0) {
			_sysError("connect");
			_close(H_sock);
		}
	}
	freeaddrinfo(Xp_res);
	return H_sock;
}

int cFtp::DoOpen(const char* text)
{
	if (B_connected) {
		__log(LOG_BOTH, "Already connected.  Close connection first.\n");
		fflush(stdout);
		return -1;
	}
	text = text ? text : "";
	std::string S_host;
	// "open" and "o" alone ask for the host; "open host", "o host" and a bare host are taken from
	// the text.
	if (!strcmp(text, "open") || !strcmp(text, "o"))
		S_host = _prompt("Host:", N_maxLine);
	else if (!strncmp(text, "open ", 5))
		S_host = text + 5;
	else if (!strncmp(text, "o ", 2))
		S_host = text + 2;
	else
		S_host = text;
	S_host = _skipBlanks(S_host.c_str());
	__log(LOG_BOTH, "Connecting to %s\n", S_host.c_str());
	int H_sock = ConnectToServer(S_host.c_str(), X_set.S_port.c_str());
	if (H_sock < 0)
		return -1;
	H_ctrlSock = H_sock;
	// The peer's numeric text is what PASV replies and incoming data connections are checked
	// against.
	S_peer = _peerText(H_sock);
	B_connected = 1;
	__log(LOG_BOTH, "Connected to %s\n", S_host.c_str());
	int N_code = GetReply();
	// The greeting must be 2xx, so, for example, a 421 greeting drops the connection.
	if (N_code / 100 != 2) {
		_drop();
		return -1;
	}
	return 0;
}

int cFtp::GetLine()
{
	S_msg.clear();
	for (;;) {
		size_t N_lf = S_ctrlBuf.find('\n');
		if (N_lf != std::string::npos) {
			// The limit counts the LF, so a line may hold at most N_maxLine - 1 bytes before it.
			if (N_lf + 1 > N_maxLine)
				break;
			S_msg.assign(S_ctrlBuf, 0, N_lf);
			S_ctrlBuf.erase(0, N_lf + 1);
			if (!S_msg.empty() && S_msg.back() == '\r')
				S_msg.pop_back();
			int N_code = 0;
			// Only three leading digits make a code; any other line yields 0.
			if (S_msg.size() >= 3 && isdigit((unsigned char)S_msg[0]) &&
				isdigit((unsigned char)S_msg[1]) && isdigit((unsigned char)S_msg[2]))
				N_code = (S_msg[0] - '0') * 100 + (S_msg[1] - '0') * 10 + (S_msg[2] - '0');
			return N_code;
		}
		if (S_ctrlBuf.size() >= N_maxLine)
			break;
		char S_buf[N_maxLine];
		// Each read asks only for what fills the buffer to N_maxLine. For example, 1000 buffered
		// bytes without an LF allow at most 24 more.
		long N = _recv(H_ctrlSock, S_buf, N_maxLine - S_ctrlBuf.size());
		if (N <= 0) {
			if (!N)
				__log(LOG_BOTH, "Connection closed by server\n");
			_drop();
			return -1;
		}
		S_ctrlBuf.append(S_buf, (size_t)N);
	}
	__output("WARNING", 31, 1, "cFtp", "Protocol error: a reply line longer than %u bytes\n",
		(unsigned)N_maxLine);
	_drop();
	return -1;
}

int cFtp::GetReply(std::string* out)
{
	if (!B_connected || H_ctrlSock < 0)
		return -1;
	int N_first = -1;
	for (int N_line = 0; N_line < N_maxReplyLines; N_line++) {
		int N_code = GetLine();
		if (N_code < 0)
			return -1;
		__verbose(1, "cFtp", "FTP response [%s]\n", S_msg.c_str());
		if (out)
			*out = S_msg;
		// A '-' after the code marks a multi-line reply, which ends at a line with the same code
		// and no dash. Lines in between are skipped, and out keeps the last one read.
		bool B_more = S_msg.size() > 3 && S_msg[3] == '-';
		if (N_line == 0) {
			// A first line without a numeric code of at least 100, including a code of 0, is
			// malformed and ends the session.
			if (N_code < 100) {
				__output("WARNING", 31, 1, "cFtp", "Protocol error: malformed reply [%s]\n",
					S_msg.c_str());
				_drop();
				return -1;
			}
			N_first = N_code;
			if (!B_more)
				return N_code;
		} else if (N_code == N_first && !B_more)
			return N_code;
	}
	__output("WARNING", 31, 1, "cFtp", "Protocol error: a reply longer than %d lines\n",
		N_maxReplyLines);
	_drop();
	return -1;
}

int cFtp::DoLogin(const char* text)
{
	if (!B_connected) {
		__log(LOG_BOTH, "Not Connected.\n");
		return -1;
	}
	// The first five characters, the command word and its blank, are skipped. A "name:pass"
	// argument splits at the first colon.
	std::string S_text = _skipBlanks(_after(text, 5));
	std::string S_user = S_text, S_pass;
	bool B_pass = false;
	size_t N_colon = S_text.find(':');
	if (N_colon != std::string::npos) {
		__log(LOG_BOTH, "password given\n");
		S_user = S_text.substr(0, N_colon);
		S_pass = S_text.substr(N_colon + 1);
		B_pass = true;
	}
	if (S_user.empty())
		S_user = _prompt("Login:", 19);
	if (!_command("USER", &S_user))
		return -1;
	if (GetReply() < 0)
		return -1;
	// Without a colon in the argument the program halts here, after USER has already been sent.
	if (!B_pass)
		__halt("DoLogin", "Password was not provided!");
	if (!_command("PASS", &S_pass))
		return -1;
	return GetReply();
}

int cFtp::DoCD(const char* text)
{
	if (!B_connected) {
		__log(LOG_BOTH, "Not Connected.\n");
		return -1;
	}
	// The first two characters are skipped; an empty rest is asked for at the terminal.
	std::string S_dir = _skipBlanks(_after(text, 2));
	if (S_dir.empty()) {
		S_dir = _skipBlanks(_prompt("Remote directory:", N_maxLine).c_str());
		if (S_dir.empty()) {
			__log(LOG_BOTH, "Usage: cd remote-directory\n");
			return -1;
		}
	}
	if (!_command("CWD", &S_dir))
		return -1;
	return GetReply();
}

void cFtp::DoLCD(const char* text)
{
	std::string S_dir = _skipBlanks(_after(text, 3));
	if (!S_dir.empty()) {
		struct stat X_st;
		int N_rc = stat(S_dir.c_str(), &X_st);
		// Only an existing directory is accepted, and a non-directory reports ENOTDIR.
		if (N_rc || !S_ISDIR(X_st.st_mode)) {
			if (!N_rc)
				errno = ENOTDIR;
			_sysError("lcd");
			return;
		}
		// Only the client's own path is set; the process working directory is unchanged, and
		// _localPath applies this path to transfers.
		S_localDir = S_dir;
	}
	if (!S_localDir.empty()) {
		__log(LOG_BOTH, "Current directory is: %s\n", S_localDir.c_str());
		return;
	}
	std::vector<char> Sa_buf(4096);
	// The buffer doubles on each ERANGE until the path fits.
	while (!getcwd(Sa_buf.data(), Sa_buf.size())) {
		if (errno != ERANGE) {
			_sysError("getcwd");
			return;
		}
		Sa_buf.resize(Sa_buf.size() * 2);
	}
	__log(LOG_BOTH, "Current directory is: %s\n", Sa_buf.data());
}

int cFtp::DoPWD()
{
	if (!_command("PWD", nullptr))
		return -1;
	return GetReply();
}

int cFtp::DoRhelp(const char* text)
{
	// The first word is the command itself; the second, when given, the topic
	const char* S = _skipBlanks(text ? text : "");
	while (*S && *S != ' ' && *S != '\t')
		S++;
	S = _skipBlanks(S);
	std::string S_topic;
	while (*S && *S != ' ' && *S != '\t')
		S_topic += *S++;
	if (!_command("HELP", S_topic.empty() ? nullptr : &S_topic))
		return -1;
	return GetReply();
}

void cFtp::DoAscii()
{
	std::string S_a = "A";
	// A failed send also gives -1, whose /100 is 0, so the mode stays unchanged unless the server
	// answers 2xx.
	if (!_command("TYPE", &S_a) || GetReply() / 100 != 2)
		return;
	__log(LOG_BOTH, "File transfer modes set to ascii.\n");
	// GetFile converts line ends when N_xferType is 2, and PutFile does the same.
	N_xferType = 2;
}

void cFtp::DoBinary()
{
	std::string S_i = "I";
	if (!_command("TYPE", &S_i) || GetReply() / 100 != 2)
		return;
	__log(LOG_BOTH, "File transfer modes set to binary.\n");
	N_xferType = 1;
}

int cFtp::GetListenSocket()
{
	struct sockaddr_in X_local;
	socklen_t N_len = sizeof(X_local);
	// Active mode needs the control connection's local IPv4 address, because the PORT argument has
	// room only for four bytes.
	if (getsockname(H_ctrlSock, (struct sockaddr*)&X_local, &N_len) || X_local.sin_family != AF_INET) {
		__output("WARNING", 31, 1, "cFtp", "Active mode needs an IPv4 control connection\n");
		return -1;
	}
	int H_sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (H_sock < 0) {
		_sysError("socket");
		return -1;
	}
	struct sockaddr_in X_bind = X_local;
	// Port 0 has the kernel choose a free port on the same local address, and getsockname then
	// reads back which port it chose.
	X_bind.sin_port = 0;
	struct sockaddr_in X_got;
	N_len = sizeof(X_got);
	if (bind(H_sock, (struct sockaddr*)&X_bind, sizeof(X_bind))) {
		_sysError("bind");
		_close(H_sock);
		return -1;
	}
	if (getsockname(H_sock, (struct sockaddr*)&X_got, &N_len)) {
		_sysError("getsockname");
		_close(H_sock);
		return -1;
	}
	if (listen(H_sock, 1)) {
		_sysError("listen");
		_close(H_sock);
		return -1;
	}
	const unsigned char* Np_a = (const unsigned char*)&X_local.sin_addr.s_addr;
	unsigned N_port = ntohs(X_got.sin_port);
	char S_arg[64];
	// PORT wants four address bytes in network order, then the port as high and low byte; for
	// example, port 50000 gives 195,80.
	snprintf(S_arg, sizeof(S_arg), "%u,%u,%u,%u,%u,%u", Np_a[0], Np_a[1], Np_a[2], Np_a[3],
		N_port >> 8, N_port & 255);
	std::string S_port = S_arg;
	if (!_command("PORT", &S_port) || GetReply() / 100 != 2) {
		__output("WARNING", 31, 1, "cFtp", "GetListenSock failed\n");
		_close(H_sock);
		return -1;
	}
	// A previous listen socket is replaced only once the server has accepted the new PORT.
	_close(H_listenSock);
	H_listenSock = H_sock;
	return H_sock;
}

int cFtp::AcceptConnection()
{
	if (H_listenSock < 0)
		return -1;
	for (;;) {
		int N_ready = _wait(H_listenSock, POLLIN, X_set.N_timeout);
		if (N_ready <= 0) {
			if (!N_ready)
				__output("WARNING", 31, 1, "cFtp", "Timed out waiting for the data connection\n");
			_close(H_listenSock);
			return -1;
		}
		struct sockaddr_storage X_a;
		socklen_t N_len = sizeof(X_a);
		int H_sock = accept4(H_listenSock, (struct sockaddr*)&X_a, &N_len, SOCK_CLOEXEC);
		if (H_sock < 0) {
			// An interrupted accept or a connection aborted before accept is retried, and the
			// retry waits with a fresh timeout.
			if (errno == EINTR || errno == ECONNABORTED)
				continue;
			_sysError("accept");
			_close(H_listenSock);
			return -1;
		}
		// Only the server we talk to may connect
		if (_addrText((struct sockaddr*)&X_a, N_len) != S_peer) {
			__output("WARNING", 31, 1, "cFtp", "Refused a data connection from another host\n");
			close(H_sock);
			continue;
		}
		// The listen socket is closed once one data connection is taken; any earlier data socket
		// is replaced.
		_close(H_listenSock);
		_close(H_dataSock);
		H_dataSock = H_sock;
		return H_sock;
	}
}

namespace {

// A transfer's file name: given, connected, and holding no line break or
// NUL (which would end the command early and start another).
bool _transferArgOk(const std::string& name, bool B_connected, const char* S_cmd)
{
	if (name.empty()) {
		__log(LOG_BOTH, "No file specified.\n");
		return false;
	}
	if (!B_connected) {
		__log(LOG_BOTH, "Not Connected.\n");
		return false;
	}
	if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
		__output("WARNING", 31, 1, "cFtp",
			"Refused to send %s: its argument holds a line break or NUL\n", S_cmd);
		return false;
	}
	return true;
}

} // namespace

int cFtp::GetFile(const std::string& name)
{
	if (!_transferArgOk(name, B_connected, "RETR"))
		return -1;

	// The data connection, to the control peer only
	if (!_command("PASV", nullptr))
		return -1;
	std::string S_reply;
	if (GetReply(&S_reply) < 0)
		return -1;
	std::string S_addr;
	unsigned N_port = 0;
	if (!parsePasvReply(S_reply, S_peer, S_addr, N_port)) {
		__output("WARNING", 31, 1, "cFtp", "Failed to parse PASV message [%s]\n", S_reply.c_str());
		return -1;
	}

	// A new temporary file beside the target
	std::string S_target = _localPath(name);
	size_t N_slash = S_target.rfind('/');
	// For example, target "data/x.bin" gives S_dir "data/" and S_base "x.bin", so the temporary
	// name is "data/.x.bin.part.<pid>.<n>" in the same directory as the target.
	std::string S_dir = N_slash == std::string::npos ? std::string() : S_target.substr(0, N_slash + 1);
	std::string S_base = N_slash == std::string::npos ? S_target : S_target.substr(N_slash + 1);
	std::string S_temp;
	int H_file = -1;
	// The name needs no randomness (O_EXCL guards it); the library generator
	// is left alone so that seeded draws elsewhere stay reproducible
	static unsigned N_serial = 0;
	// Up to 100 names are tried, and only EEXIST moves on to the next serial number.
	for (unsigned N_try = 0; N_try < 100 && H_file < 0; N_try++) {
		char S_suffix[64];
		snprintf(S_suffix, sizeof(S_suffix), ".part.%ld.%u", (long)getpid(), N_serial++);
		S_temp = S_dir + "." + S_base + S_suffix;
		H_file = open(S_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
		if (H_file < 0 && errno != EEXIST)
			break;
	}
	if (H_file < 0) {
		_sysError("file open");
		return -1;
	}

	char S_portText[16];
	snprintf(S_portText, sizeof(S_portText), "%u", N_port);
	bool B_ok = false;
	// B_inSync turns false once a 1xx reply starts the transfer and true again when the final
	// reply can be read; at the end, false drops the session.
	bool B_inSync = true;
	uint64_t N_total = 0;
	_close(H_dataSock);
	H_dataSock = ConnectToServer(S_addr.c_str(), S_portText);
	if (H_dataSock >= 0 && _command("RETR", &name)) {
		int N_code = GetReply();
		// Without a preliminary 1xx reply no data flows. A -1 means the session is already gone,
		// so no second warning is printed.
		if (N_code / 100 != 1) {
			if (N_code >= 0)
				__output("WARNING", 31, 1, "cFtp", "RETR failed\n");
		} else {
			B_inSync = false;
			std::vector<char> Sa_buf(N_block);
			std::string S_out;
			bool B_cr = false;		// ASCII: a CR at the end of the previous block
			bool B_fail = false;
			bool B_abort = false;
			if (H_term >= 0)
				__log(LOG_TERMINAL, "Type q and hit return to abort\r");
			for (;;) {
				long N = _recv(H_dataSock, Sa_buf.data(), Sa_buf.size());
				if (N < 0) {
					B_fail = true;
					break;
				}
				if (N == 0)
					break;
				N_total += (uint64_t)N;
				// The limit applies to bytes received, before any line-end conversion.
				if (N_total > X_set.N_sizeLimit) {
					__output("WARNING", 31, 1, "cFtp", "%s is larger than the limit of %llu bytes\n",
						name.c_str(), (unsigned long long)X_set.N_sizeLimit);
					B_fail = true;
					break;
				}
				const char* S_data = Sa_buf.data();
				size_t N_len = (size_t)N;
				if (N_xferType == 2) {
					S_out.clear();
					for (size_t i = 0; i < N_len; i++) {
						char C = S_data[i];
						// ASCII mode turns CRLF into LF, and a lone CR is kept. A CR at the end of
						// a block waits in B_cr, so "a\r" followed by "\nb" gives "a\nb".
						if (B_cr && C != '\n')
							S_out += '\r';
						B_cr = C == '\r';
						if (!B_cr)
							S_out += C;
					}
					S_data = S_out.data();
					N_len = S_out.size();
				}
				while (N_len) {
					ssize_t N_w = write(H_file, S_data, N_len);
					if (N_w < 0 && errno == EINTR)
						continue;
					if (N_w <= 0) {
						_sysError("write");
						B_fail = true;
						break;
					}
					S_data += N_w;
					N_len -= (size_t)N_w;
				}
				if (B_fail)
					break;
				__log(LOG_TERMINAL, "%s : %llu received\r", name.c_str(), (unsigned long long)N_total);
				if (_abortAsked()) {
					B_abort = true;
					break;
				}
			}
			// A CR still pending when the data ends is written out.
			if (!B_fail && B_cr && write(H_file, "\r", 1) != 1)
				B_fail = true;
			__log(LOG_TERMINAL, "\n");
			// An aborted download leaves no file; the session goes on when
			// the replies in flight arrive
			if (B_abort) {
				B_fail = true;
				B_inSync = _abortTransfer(true);
			}
			_close(H_dataSock);
			if (!B_fail) {
				// Only a transfer without failure or abort reads the final reply, which must be
				// 226 or 250.
				B_inSync = true;
				N_code = GetReply();
				B_ok = _isOk(N_code);
				if (!B_ok && N_code >= 0)
					__output("WARNING", 31, 1, "cFtp", "Transfer of %s not completed [%s]\n",
						name.c_str(), S_msg.c_str());
			}
		}
	}
	_close(H_dataSock);
	// A close error counts only when everything before it succeeded.
	if (close(H_file) != 0 && B_ok) {
		_sysError("close");
		B_ok = false;
	}
	// rename replaces any existing target, so a file by that name changes only when the download
	// completed.
	if (B_ok && rename(S_temp.c_str(), S_target.c_str()) != 0) {
		_sysError("rename");
		B_ok = false;
	}
	// On any failure the temporary file is removed.
	if (!B_ok)
		unlink(S_temp.c_str());
	// A transfer broken off leaves replies in flight: the session ends here
	if (!B_inSync)
		_drop();
	return B_ok ? 0 : -1;
}

int cFtp::PutFile(const std::string& name)
{
	if (!_transferArgOk(name, B_connected, "STOR"))
		return -1;
	std::string S_path = _localPath(name);
	// The "e" mode flag opens the file close-on-exec, like the sockets, so spawned programs do not
	// inherit it.
	FILE* Hp_file = fopen(S_path.c_str(), "rbe");
	if (!Hp_file) {
		_sysError("file open");
		return -1;
	}
	// The listen socket and PORT come first, because the server connects back after the STOR
	// command.
	if (GetListenSocket() < 0) {
		fclose(Hp_file);
		return -1;
	}
	// Only the last path component is sent as the remote name.
	std::string S_remote = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
	int N_code = -1;
	bool B_ok = false;
	if (_command("STOR", &S_remote) && (N_code = GetReply()) / 100 == 1) {
		// Without its data connection the server's next reply is unknown
		if (AcceptConnection() < 0) {
			_drop();
			fclose(Hp_file);
			return -1;
		}
		std::vector<char> Sa_buf(N_block);
		std::string S_out;
		uint64_t N_total = 0;
		bool B_fail = false;
		bool B_abort = false;
		size_t N;
		if (H_term >= 0)
			__log(LOG_TERMINAL, "Type q and hit return to abort\r");
		while ((N = fread(Sa_buf.data(), 1, Sa_buf.size(), Hp_file)) > 0) {
			const char* S_data = Sa_buf.data();
			size_t N_len = N;
			if (N_xferType == 2) {
				S_out.clear();
				// In ASCII mode each LF goes out as CRLF.
				for (size_t i = 0; i < N; i++) {
					if (Sa_buf[i] == '\n')
						S_out += '\r';
					S_out += Sa_buf[i];
				}
				S_data = S_out.data();
				N_len = S_out.size();
			}
			if (!_sendAll(H_dataSock, S_data, N_len)) {
				B_fail = true;
				break;
			}
			// The progress count is in file bytes, not in bytes sent after conversion.
			N_total += N;
			__log(LOG_TERMINAL, "%s : %llu sent\r", name.c_str(), (unsigned long long)N_total);
			if (_abortAsked()) {
				B_abort = true;
				break;
			}
		}
		if (ferror(Hp_file))
			B_fail = true;
		__log(LOG_TERMINAL, "\n");
		if (B_abort) {
			// ABOR first, then the data connection closes; the upload fails
			if (!_abortTransfer(false))
				_drop();
		} else {
			_close(H_dataSock);
			// A failed send or read leaves the server's final reply unknown, so the session ends.
			if (B_fail)
				_drop();
			else
				B_ok = _isOk(GetReply());
		}
	} else if (N_code >= 0 && B_connected && N_code / 100 != 1)
		__output("WARNING", 31, 1, "cFtp", "STOR failed\n");
	_close(H_listenSock);
	fclose(Hp_file);
	return B_ok ? 0 : -1;
}

int cFtp::DoGet(const std::string& name)
{
	if (!B_connected) {
		__log(LOG_BOTH, "Not Connected.\n");
		return -1;
	}
	return GetFile(name);
}

int cFtp::DoPut(const std::string& name)
{
	if (!B_connected) {
		__log(LOG_BOTH, "Not Connected.\n");
		return -1;
	}
	return PutFile(name);
}

int cFtp::DoList(const char* text)
{
	if (!B_connected) {
		__log(LOG_BOTH, "Not Connected.\n");
		return -1;
	}
	text = text ? text : "";
	const char* S_verb = nullptr;
	std::string S_arg;
	bool B_arg = false;
	// "ls" sends NLST, "dir" sends LIST, and "ls args" sends LIST with the text after "ls ".
	if (!strcmp(text, "ls"))
		S_verb = "NLST";
	else if (!strcmp(text, "dir"))
		S_verb = "LIST";
	else if (!strncmp(text, "ls ", 3)) {
		S_verb = "LIST";
		S_arg = text + 3;
		B_arg = true;
	} else {
		__log(LOG_BOTH, "Usage: ls | dir | ls arguments\n");
		return -1;
	}
	if (B_arg && S_arg.find_first_of("\r\n") != std::string::npos) {
		__output("WARNING", 31, 1, "cFtp",
			"Refused to send LIST: its argument holds a line break or NUL\n");
		return -1;
	}
	// The listen socket and PORT must come before the listing command, since the server connects
	// back to it.
	if (GetListenSocket() < 0) {
		__log(LOG_BOTH, "Cannot obtain a listen socket.\n");
		return -1;
	}
	int N_ret = -1;
	if (_command(S_verb, B_arg ? &S_arg : nullptr) && GetReply() / 100 == 1) {
		if (AcceptConnection() < 0) {
			__log(LOG_BOTH, "Cannot accept connection.\n");
			_drop();
		} else {
			std::vector<char> Sa_buf(N_block);
			long N;
			// The listing is copied to the terminal until the server closes the data connection; a
			// receive error drops the session.
			while ((N = _recv(H_dataSock, Sa_buf.data(), Sa_buf.size())) > 0)
				__log(LOG_TERMINAL, "%.*s", (int)N, Sa_buf.data());
			_close(H_dataSock);
			if (N < 0)
				_drop();
			else if (_isOk(GetReply()))
				N_ret = 0;
		}
	}
	_close(H_listenSock);
	return N_ret;
}

void cFtp::DoClose()
{
	if (!B_connected) {
		__log(LOG_BOTH, "Not Connected.\n");
		return;
	}
	// The session is dropped whether or not QUIT was sent.
	if (_command("QUIT", nullptr))
		GetReply();
	_drop();
}

void cFtp::DoLLS(const char*)
{
	std::string S_dir = S_localDir.empty() ? std::string(".") : S_localDir;
	std::string S_ls = "ls", S_sep = "--";
	// "--" stops ls from taking a directory that starts with '-' as an option.
	char* Sa_argv[] = { &S_ls[0], &S_sep[0], &S_dir[0], nullptr };
	// The text argument is ignored, and a non-zero exit status from ls halts the program.
	if (_spawn("ls", Sa_argv, true) != 0)
		__halt("DoLLS", "SYSERR: List command have non-zero exit code");
}

int cFtp::CheckInput()
{
	if (H_term < 0)
		return 0;
	struct pollfd X_p;
	X_p.fd = H_term;
	X_p.events = POLLIN;
	X_p.revents = 0;
	// The poll has zero timeout, and POLLHUP counts as input so an ended terminal is read and
	// detected.
	return poll(&X_p, 1, 0) > 0 && (X_p.revents & (POLLIN | POLLHUP)) ? 1 : 0;
}

bool cFtp::_termLine(std::string& S_line, bool& B_lf)
{
	const int H = H_term >= 0 ? H_term : STDIN_FILENO;
	S_line.clear();
	B_lf = false;
	bool B_any = false;
	for (;;) {
		char C;
		// Reading one byte at a time from the descriptor consumes nothing past the LF. Characters
		// beyond N_maxLine are dropped, and the result tells whether any byte was read.
		ssize_t N = read(H, &C, 1);
		if (N < 0 && errno == EINTR)
			continue;
		if (N <= 0)
			break;
		B_any = true;
		if (C == '\n') {
			B_lf = true;
			break;
		}
		if (S_line.size() < N_maxLine)
			S_line += C;
	}
	return B_any;
}

bool cFtp::_abortAsked()
{
	if (!CheckInput())
		return false;
	std::string S_line;
	bool B_lf = false;
	// A terminal that has ended is not polled again
	if (!_termLine(S_line, B_lf)) {
		// Clearing H_term turns off abort checks and terminal polling in CheckFds.
		H_term = -1;
		return false;
	}
	// Only a line starting with 'q' asks for an abort.
	return !S_line.empty() && S_line[0] == 'q';
}

bool cFtp::_abortTransfer(bool B_drain)
{
	__output("WARNING", 31, 1, "cFtp", "Abort: Waiting for server to finish.\n");
	if (!_command("ABOR", nullptr))
		return false;
	// On download, the rest of the data is read and thrown away; more than N_sizeLimit bytes gives
	// false, and the caller then drops the session.
	if (B_drain && H_dataSock >= 0) {
		// What the server still sends, up to the size limit
		std::vector<char> Sa_buf(N_block);
		uint64_t N_left = X_set.N_sizeLimit;
		long N;
		while ((N = _recv(H_dataSock, Sa_buf.data(), Sa_buf.size())) > 0) {
			if ((uint64_t)N > N_left)
				return false;
			N_left -= (uint64_t)N;
		}
		if (N < 0)
			return false;
	}
	_close(H_dataSock);
	// Servers answer an abort with one or two replies (426 and 226, or 226
	// and 225, or 225 alone): NOOP's 200 marks where they end
	if (!_command("NOOP", nullptr))
		return false;
	// At most four replies are read before giving up, which means false and a dropped session at
	// the caller.
	for (int N_reply = 0; N_reply < 4; N_reply++) {
		int N_code = GetReply();
		if (N_code < 0)
			return false;
		if (N_code == 200)
			return true;
	}
	return false;
}

int cFtp::GetUnixInput(std::string& line)
{
	std::string S_line;
	bool B_lf = false;
	_termLine(S_line, B_lf);
	size_t N_b = S_line.find_first_not_of(" \t");
	// A blank line leaves line unchanged and returns 1; end of input with nothing read halts the
	// program.
	if (N_b == std::string::npos) {
		if (!B_lf)
			__halt("cFtp", "STDERR: fgets() failed");
		return 1;
	}
	// Trailing blanks, CR and other whitespace are trimmed, and the trimmed text replaces line.
	size_t N_e = S_line.find_last_not_of(" \t\r\n\v\f");
	if (N_e == std::string::npos || N_e < N_b)
		return 1;
	// Every path that returns leaves CheckFds reporting input as ready.
	line = S_line.substr(N_b, N_e - N_b + 1);
	return 1;
}

int cFtp::CheckFds(std::string& line)
{
	S_msg.clear();
	struct pollfd Xa_p[2];
	int N_fd = 0, N_term = -1, N_ctrl = -1;
	if (H_term >= 0) {
		Xa_p[N_fd] = { H_term, POLLIN, 0 };
		N_term = N_fd++;
	}
	if (H_ctrlSock >= 0) {
		Xa_p[N_fd] = { H_ctrlSock, POLLIN, 0 };
		N_ctrl = N_fd++;
	}
	if (!N_fd || poll(Xa_p, (nfds_t)N_fd, 0) <= 0) {
		B_inputReady = 0;
		return 0;
	}
	// Control-socket data is handled before terminal input, so terminal input waits until the
	// control connection has nothing to report.
	if (N_ctrl >= 0 && Xa_p[N_ctrl].revents) {
		char S_buf[N_maxLine];
		ssize_t N = recv(H_ctrlSock, S_buf, sizeof(S_buf), MSG_DONTWAIT);
		if (N < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
			B_inputReady = 0;
			return 0;
		}
		if (N <= 0) {
			__log(LOG_TERMINAL, "\r\nConnection closed by server\r");
			_drop();
		} else {
			// Server text reaches the terminal without its control characters
			S_msg.assign(S_buf, (size_t)N);
			for (char& C : S_msg)
				if ((unsigned char)C < 0x20 && C != '\r' && C != '\n' && C != '\t')
					C = '?';
			__log(LOG_TERMINAL, "%sftp>", S_msg.c_str());
			fflush(stdout);
		}
		B_inputReady = 0;
		return 0;
	}
	// A terminal line is read only when the control socket had nothing; B_inputReady mirrors the
	// returned value.
	if (N_term >= 0 && (Xa_p[N_term].revents & (POLLIN | POLLHUP))) {
		B_inputReady = GetUnixInput(line);
		return B_inputReady;
	}
	B_inputReady = 0;
	return 0;
}

void DoShellCommand(const char* text)
{
	if (!text || !text[0])
		return;
	// The first character of text is dropped, and the rest runs as one sh -c command. A non-zero
	// exit status halts the program.
	std::string S_cmd = text + 1;
	std::string S_sh = "sh", S_c = "-c";
	char* Sa_argv[] = { &S_sh[0], &S_c[0], &S_cmd[0], nullptr };
	if (_spawn("/bin/sh", Sa_argv, false) != 0)
		__halt("DoShellCommand", "SYSERR: Shell command [%s] have non-zero exit code",
			S_cmd.c_str());
}

} // namespace TORVEL
