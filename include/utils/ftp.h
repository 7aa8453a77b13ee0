// A small blocking FTP client in the style of an interactive command-line
// client: each Do.. operation takes the text of a typed command, sends the
// protocol command on the control connection and prints what happens. The
// reference-data cache (utils/refdata.h) uses it to fetch one missing file:
// open, anonymous login, CWD, TYPE I, then a passive RETR.
//
// What the client guarantees:
// - Host names go through getaddrinfo. Connecting, every read and every write
//   time out after the settings' timeout (a failed operation, never a hang).
// - A reply line is at most 1,024 bytes and a reply at most 100 lines; more is
//   a protocol error, which closes the control connection.
// - An argument of USER, PASS, CWD, RETR, STOR, LIST or HELP holding CR, LF or
//   NUL is refused before anything is sent (no command can be smuggled in).
// - A passive data connection is made only to the control connection's peer
//   address and a port in 1..65535 (parsePasvReply, a pure function); an
//   active-mode data connection is accepted only from that peer.
// - A download succeeds only after a 1xx reply to RETR and a final 226 or 250.
//   The bytes go to a new temporary file (O_CREAT|O_EXCL, mode 0644) in the
//   target directory, renamed to the target on success and removed on any
//   failure or when the size limit is passed. Nothing downloaded is executed.
// - The password is never printed or logged.
// - The process's working directory is never changed: DoLCD sets the client's
//   own local directory, where downloads and uploads are read and written.
// - The destructor sends QUIT when connected and closes every socket.
//
// Local commands: DoShellCommand runs text the user typed at the client's own
// prompt (never anything received from a server) through /bin/sh -c, as an
// interactive client's shell escape does; DoLLS runs ls with an argument
// vector, without a shell. Both halt when the command exits non-zero.
//
// ASCII type: received CR LF pairs are stored as LF, and LF is sent as CR LF;
// binary type moves the bytes unchanged.
//
// The terminal: standard input when it is a terminal (or the descriptor given
// to setTerminal). Between the blocks of a transfer a waiting line that starts
// with "q" aborts it: ABOR is sent, the rest of the data is read and dropped,
// and the replies in flight are read up to the reply of a NOOP sent after
// them, so the session goes on; the transfer fails and leaves no file. Input that is
// not a terminal (a pipe, /dev/null) is never read during transfers.
//
// Single-threaded; one object per session. Not copyable.
#ifndef __KALDEN_UTILS_FTP_H__
#define __KALDEN_UTILS_FTP_H__

#include <cstdint>
#include <string>

namespace TORVEL {

// Settings of a session (values, not constants; the cache keeps its own).
struct xFtpSettings {
	std::string S_host;							// server; "" fetches nothing
	std::string S_port = "21";					// control port
	std::string S_password = "anonymous@";		// anonymous password, never shown
	int N_timeout = 30;							// seconds, for connect, read and write
	uint64_t N_sizeLimit = (uint64_t)1 << 30;	// largest download in bytes
};

// Checks a PASV reply ("227 ... (h1,h2,h3,h4,p1,p2)") against the control
// connection's peer (numeric IPv4 text). True with the address and the port
// when the reply parses, every number is 0..255, the address equals the peer
// and the port lies in 1..65535; false otherwise.
bool parsePasvReply(const std::string& S_reply, const std::string& S_peer,
	std::string& S_addr, unsigned& N_port);

class cFtp {
	xFtpSettings X_set;
	std::string S_ctrlBuf;		// control bytes received but not yet consumed
	std::string S_msg;			// the last reply line read
	std::string S_peer;			// numeric address of the control peer
	std::string S_localDir;		// local directory of transfers ("" = working dir)
	int B_connected = 0;
	int H_listenSock = -1;
	int H_ctrlSock = -1;
	int H_dataSock = -1;
	int N_xferType = 2;			// 2 ASCII, 1 binary
	int H_term = -1;			// terminal polled between transfer blocks, -1 none
	int B_inputReady = 0;		// result of the last terminal check of CheckFds
	int B_session = 0;			// second constructor: logged in and in the directory

	// Sends a command; refuses (false, nothing sent) an argument holding
	// CR, LF or NUL. S_arg null sends the verb alone.
	bool _command(const char* S_verb, const std::string* S_arg);
	bool _sendAll(int H_sock, const char* S_buf, size_t N_len);
	// Bytes of one read (0 at the end, -1 on an error or a timeout).
	long _recv(int H_sock, char* S_buf, size_t N_len);
	// A line of a terminal prompt, at most N_max characters; end of input halts.
	std::string _prompt(const char* S_label, size_t N_max);
	// Closes everything after a protocol error or a broken transfer.
	void _drop();
	std::string _localPath(const std::string& S_name) const;
	// One raw terminal line (at most 1,024 characters kept, the rest dropped);
	// B_lf tells whether it ended with a line feed. False at the end of input
	// before any character.
	bool _termLine(std::string& S_line, bool& B_lf);
	// A waiting terminal line starting with 'q' (the line is consumed).
	bool _abortAsked();
	// ABOR, the rest of the data dropped (B_drain), the replies read up to
	// NOOP's; false when the session is out of step.
	bool _abortTransfer(bool B_drain);

public:
	explicit cFtp(const xFtpSettings& X_settings = xFtpSettings());
	// Opens host, logs in anonymously with the settings' password and, when
	// dir is not empty, changes to it; isSession() tells whether all worked.
	cFtp(const char* host, const char* dir, const xFtpSettings& X_settings = xFtpSettings());
	cFtp(const cFtp&) = delete;
	cFtp& operator=(const cFtp&) = delete;
	~cFtp();

	int isConnected() const { return B_connected; }
	int isSession() const { return B_session; }
	const std::string& localDir() const { return S_localDir; }
	const std::string& lastLine() const { return S_msg; }

	// "open host", "o host", the host alone, or "open"/"o" alone (prompts
	// "Host:"). 0 when connected and greeted, -1 otherwise.
	int DoOpen(const char* text);
	// "user name:password" (the first five characters are skipped; an empty
	// name prompts "Login:"). Returns the PASS reply code, -1 on failure.
	int DoLogin(const char* text);
	// "cd dir" (an empty dir prompts "Remote directory:"); the reply code.
	int DoCD(const char* text);
	// "lcd dir": the client's local directory (must exist); prints it.
	void DoLCD(const char* text);
	int DoPWD();
	int DoRhelp(const char* text);
	void DoAscii();
	void DoBinary();
	// "ls" (NLST), "dir" (LIST), "ls args" (LIST args) over an active data
	// connection, printed; 0 on success, -1 otherwise.
	int DoList(const char* text);
	int DoGet(const std::string& name);
	int DoPut(const std::string& name);
	void DoClose();
	// Lists the local directory with ls (no shell).
	void DoLLS(const char* unused = nullptr);

	int ConnectToServer(const char* host, const char* port);
	// Active mode: a listening socket on the control connection's local
	// address and the PORT command; the socket or -1.
	int GetListenSocket();
	// The data connection from the control peer, or -1.
	int AcceptConnection();
	// One complete reply; its code, or -1 (timeout, end, protocol error).
	// out receives the last line.
	int GetReply(std::string* out = nullptr);
	// One reply line into lastLine(); its code (0 when not three digits), -1
	// on failure.
	int GetLine();
	// Passive download into the local directory; 0 on success, -1 otherwise.
	int GetFile(const std::string& name);
	// Active upload from the local directory; 0 on success, -1 otherwise.
	int PutFile(const std::string& name);
	// 1 when a line is waiting on the terminal.
	int CheckInput();
	// The terminal to poll and read (-1: none).
	void setTerminal(int fd) { H_term = fd; }
	int inputReady() const { return B_inputReady; }
	// Without waiting: text the server sent on its own is printed with the
	// prompt "ftp>" (its end closes the session: "Connection closed by
	// server"), 0; a waiting terminal line is read by GetUnixInput, 1;
	// otherwise 0. The result is kept for inputReady().
	int CheckFds(std::string& line);
	// One command line of the terminal (standard input when none is set):
	// leading blanks and tabs skipped, trailing white space removed, at most
	// 1,024 characters. An empty line leaves line unchanged. Returns 1; the
	// end of input before a line halts ("STDERR: fgets() failed").
	int GetUnixInput(std::string& line);
};

// Runs the text after its first character (the escape) through /bin/sh -c;
// a non-zero exit halts.
void DoShellCommand(const char* text);

} // namespace TORVEL

#endif
