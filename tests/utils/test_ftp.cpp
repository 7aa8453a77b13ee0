// The FTP client: the PASV check on its own, then sessions against a
// scripted server with protocol faults and against a real server. Every
// server listens on 127.0.0.1 only and every socket operation has a timeout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/testutil.h"
#include "utils/ftp.h"
#include "utils/ftp_fixture.h"

using namespace TORVEL;
using testutil::TempDir;

namespace {

std::vector<std::string> _entries(const std::string& S_dir)
{
	std::vector<std::string> Sa;
	DIR* Hp = opendir(S_dir.c_str());
	if (!Hp)
		return Sa;
	while (struct dirent* Xp = readdir(Hp))
		if (strcmp(Xp->d_name, ".") && strcmp(Xp->d_name, ".."))
			Sa.push_back(Xp->d_name);
	closedir(Hp);
	return Sa;
}

xFtpSettings _settings(const ftpfix::cServer& C_srv, int N_timeout = 5,
	uint64_t N_limit = (uint64_t)1 << 30)
{
	xFtpSettings X;
	X.S_host = "127.0.0.1";
	X.S_port = C_srv.portText();
	X.N_timeout = N_timeout;
	X.N_sizeLimit = N_limit;
	return X;
}

std::string _payload()
{
	std::string S;
	for (int i = 0; i < 20; i++)
		S += "chr1\t100\t200\trs1\n";
	return S;
}

} // namespace

TEST(FtpPasv, ReplyAndPeerTable)
{
	struct xCase {
		const char* S_reply;
		const char* S_peer;
		const char* S_addr;		// null: refused
		unsigned N_port;
	};
	const xCase Xa[] = {
		{ "227 Entering Passive Mode (127,0,0,1,4,1)", "127.0.0.1", "127.0.0.1", 1025 },
		{ "227 Entering passive mode (127,0,0,1,255,255).", "127.0.0.1", "127.0.0.1", 65535 },
		{ "227 Entering Passive Mode (127,0,0,1,0,1)", "127.0.0.1", "127.0.0.1", 1 },
		// A server may not send the client's data elsewhere
		{ "227 Entering Passive Mode (10,0,0,5,4,1)", "127.0.0.1", nullptr, 0 },
		{ "227 Entering Passive Mode (127,0,0,1,4,1)", "::1", nullptr, 0 },
		{ "227 Entering Passive Mode (127,0,0,1,0,0)", "127.0.0.1", nullptr, 0 },
		{ "227 Entering Passive Mode (127,0,0,1,256,1)", "127.0.0.1", nullptr, 0 },
		{ "227 Entering Passive Mode (127,0,0,1,4)", "127.0.0.1", nullptr, 0 },
		{ "227 Entering Passive Mode (127,0,0,1,4,1,7)", "127.0.0.1", nullptr, 0 },
		{ "227 Entering Passive Mode (127,0,0,1,-4,1)", "127.0.0.1", nullptr, 0 },
		{ "227 Entering Passive Mode (127,0,0,1,1000,1)", "127.0.0.1", nullptr, 0 },
		{ "227 Entering Passive Mode 127,0,0,1,4,1", "127.0.0.1", nullptr, 0 },
		{ "200 Entering Passive Mode (127,0,0,1,4,1)", "127.0.0.1", nullptr, 0 },
		{ "227-Entering Passive Mode (127,0,0,1,4,1)", "127.0.0.1", nullptr, 0 },
		{ "", "127.0.0.1", nullptr, 0 },
	};
	for (const xCase& X : Xa) {
		std::string S_addr = "unset";
		unsigned N_port = 7;
		bool B = parsePasvReply(X.S_reply, X.S_peer, S_addr, N_port);
		EXPECT_EQ(B, X.S_addr != nullptr) << X.S_reply << " / " << X.S_peer;
		if (B && X.S_addr) {
			EXPECT_EQ(S_addr, X.S_addr) << X.S_reply;
			EXPECT_EQ(N_port, X.N_port) << X.S_reply;
		}
	}
}

// Two-line greeting, login, CWD and a passive download of the served bytes
// into a 0644 file; the destructor says QUIT, which prevents a lookup from
// leaving its control connection open.
TEST(FtpScripted, GreetingLoginAndDownload)
{
	TempDir C_tmp;
	std::string S_log = C_tmp.file("server.log");
	std::string S_local = C_tmp.file("local");
	mkdir(S_local.c_str(), 0755);
	{
		ftpfix::cServer C_srv({ "script", "ok", S_log });
		ASSERT_GT(C_srv.port(), 0);
		{
			cFtp C_ftp("127.0.0.1", "pub/ref", _settings(C_srv));
			ASSERT_TRUE(C_ftp.isSession());
			C_ftp.DoLCD(("lcd " + S_local).c_str());
			C_ftp.DoBinary();
			EXPECT_EQ(C_ftp.DoGet("f.txt"), 0);
		}
		EXPECT_EQ(testutil::readRaw(S_local + "/f.txt"), _payload());
		EXPECT_THAT(_entries(S_local), ::testing::ElementsAre("f.txt"));
		struct stat X_st;
		ASSERT_EQ(stat((S_local + "/f.txt").c_str(), &X_st), 0);
		mode_t N_mask = umask(0);
		umask(N_mask);
		EXPECT_EQ(X_st.st_mode & 0777, 0644 & ~N_mask);
		C_srv.stop();
	}
	EXPECT_EQ(testutil::readRaw(S_log),
		"USER anonymous\r\nPASS anonymous@\r\nCWD pub/ref\r\nTYPE I\r\nPASV\r\nRETR f.txt\r\nQUIT\r\n");
}

// Every fault ends the download without a file and without a temporary:
// prevents a 550 or a missing final reply counting as a success (an empty file
// the cache would then serve), a stalled server hanging the client, and an
// endless download filling the disk.
TEST(FtpScripted, FaultsLeaveNoFile)
{
	struct xCase {
		const char* S_scenario;
		int N_timeout;
		uint64_t N_limit;
		bool B_session;		// the session itself opens
	};
	const xCase Xa[] = {
		{ "550", 5, (uint64_t)1 << 30, true },
		{ "nofinal", 5, (uint64_t)1 << 30, true },
		{ "pasvother", 5, (uint64_t)1 << 30, true },
		{ "stall", 1, (uint64_t)1 << 30, true },
		{ "big", 5, 4096, true },
		{ "longline", 5, (uint64_t)1 << 30, false },
	};
	for (const xCase& X : Xa) {
		SCOPED_TRACE(X.S_scenario);
		TempDir C_tmp;
		std::string S_log = C_tmp.file("server.log");
		std::string S_local = C_tmp.file("local");
		mkdir(S_local.c_str(), 0755);
		ftpfix::cServer C_srv({ "script", X.S_scenario, S_log });
		ASSERT_GT(C_srv.port(), 0);
		auto X_start = std::chrono::steady_clock::now();
		{
			cFtp C_ftp("127.0.0.1", "pub", _settings(C_srv, X.N_timeout, X.N_limit));
			EXPECT_EQ(C_ftp.isSession() != 0, X.B_session);
			C_ftp.DoLCD(("lcd " + S_local).c_str());
			EXPECT_EQ(C_ftp.DoGet("f.txt"), -1);
		}
		EXPECT_LT(std::chrono::steady_clock::now() - X_start, std::chrono::seconds(4));
		EXPECT_THAT(_entries(S_local), ::testing::IsEmpty());
	}
}

// Arguments with line breaks or NUL never reach the server: prevents a file
// or directory name from smuggling in extra commands; the session goes on.
TEST(FtpScripted, RefusesLineBreaksInArguments)
{
	TempDir C_tmp;
	std::string S_log = C_tmp.file("server.log");
	std::string S_local = C_tmp.file("local");
	mkdir(S_local.c_str(), 0755);
	testutil::writeFile(S_local + "/up.txt", "x\n");
	ftpfix::cServer C_srv({ "script", "ok", S_log });
	ASSERT_GT(C_srv.port(), 0);
	cFtp C_ftp("127.0.0.1", "", _settings(C_srv));
	ASSERT_TRUE(C_ftp.isSession());
	C_ftp.DoLCD(("lcd " + S_local).c_str());
	const std::string Sa_names[] = { "f.txt\r\nDELE x", "f.txt\nDELE x", "f.txt\rDELE x",
		std::string("f.txt\0DELE x", 12) };
	for (const std::string& S : Sa_names) {
		EXPECT_EQ(C_ftp.DoGet(S), -1);
		EXPECT_EQ(C_ftp.DoPut(S), -1);
	}
	EXPECT_EQ(C_ftp.DoCD("cd pub\r\nDELE x"), -1);
	EXPECT_EQ(C_ftp.DoRhelp("help a\nDELE"), -1);
	EXPECT_EQ(C_ftp.DoList("ls -l\r\nDELE x"), -1);
	EXPECT_EQ(C_ftp.DoLogin("user a\r\nDELE x:pw"), -1);
	EXPECT_EQ(C_ftp.DoPWD(), 257);
	EXPECT_EQ(testutil::readRaw(S_log), "USER anonymous\r\nPASS anonymous@\r\nPWD\r\n");
	EXPECT_THAT(_entries(S_local), ::testing::ElementsAre("up.txt"));
}

// An active-mode data connection is taken from the control peer only: a
// connection from another address is closed unread.
TEST(FtpScripted, ActiveModeTakesOnlyThePeer)
{
	TempDir C_tmp;
	ftpfix::cServer C_srv({ "script", "ok", C_tmp.file("server.log") });
	ASSERT_GT(C_srv.port(), 0);
	cFtp C_ftp("127.0.0.1", "", _settings(C_srv));
	ASSERT_TRUE(C_ftp.isSession());
	testing::internal::CaptureStderr();
	int N_ret = C_ftp.DoList("ls");
	std::string S_err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(N_ret, 0);
	EXPECT_THAT(S_err, ::testing::HasSubstr("f.txt"));
	EXPECT_THAT(S_err, ::testing::HasSubstr("Refused a data connection from another host"));
	EXPECT_THAT(S_err, ::testing::Not(::testing::HasSubstr("intruder")));
}

// A real server: binary and ASCII downloads equal the served bytes, an
// active-mode upload and listing work.
TEST(FtpLive, TransfersBothTypes)
{
	ASSERT_EQ(system("/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null"), 0)
		<< "python3-pyftpdlib is not installed (make deps)";
	TempDir C_tmp;
	std::string S_root = C_tmp.file("srv"), S_local = C_tmp.file("local");
	mkdir(S_root.c_str(), 0755);
	mkdir((S_root + "/pub").c_str(), 0755);
	mkdir(S_local.c_str(), 0755);
	std::string S_bin;
	for (int k = 0; k < 300; k++)
		for (int c = 0; c < 256; c++)
			S_bin += (char)c;
	std::string S_text = "line one\nline two\n\nlast\n";
	testutil::writeFile(S_root + "/pub/bin.dat", S_bin);
	testutil::writeFile(S_root + "/pub/text.txt", S_text);
	testutil::writeFile(S_local + "/up.dat", S_bin);

	ftpfix::cServer C_srv({ "serve", S_root });
	ASSERT_GT(C_srv.port(), 0);
	cFtp C_ftp("127.0.0.1", "pub", _settings(C_srv));
	ASSERT_TRUE(C_ftp.isSession());
	C_ftp.DoLCD(("lcd " + S_local).c_str());
	C_ftp.DoBinary();
	EXPECT_EQ(C_ftp.DoGet("bin.dat"), 0);
	EXPECT_EQ(C_ftp.DoPut("up.dat"), 0);
	C_ftp.DoAscii();
	EXPECT_EQ(C_ftp.DoGet("text.txt"), 0);
	EXPECT_EQ(C_ftp.DoList("ls"), 0);
	EXPECT_EQ(C_ftp.DoGet("missing.txt"), -1);
	C_ftp.DoClose();
	EXPECT_FALSE(C_ftp.isConnected());

	EXPECT_EQ(testutil::readRaw(S_local + "/bin.dat"), S_bin);
	EXPECT_EQ(testutil::readRaw(S_local + "/text.txt"), S_text);
	EXPECT_EQ(testutil::readRaw(S_root + "/pub/up.dat"), S_bin);
	EXPECT_THAT(_entries(S_local),
		::testing::UnorderedElementsAre("bin.dat", "text.txt", "up.dat"));
}

// Local commands: the shell escape runs the typed text, ls runs without a
// shell; a failing command halts.
TEST(FtpLocal, ShellAndListCommands)
{
	TempDir C_tmp;
	std::string S_mark = C_tmp.file("made by sh");
	DoShellCommand(("!touch '" + S_mark + "'").c_str());
	EXPECT_EQ(access(S_mark.c_str(), F_OK), 0);
	cFtp C_ftp;
	C_ftp.DoLCD(("lcd " + C_tmp.path()).c_str());
	EXPECT_EQ(C_ftp.localDir(), C_tmp.path());
	C_ftp.DoLLS();
	EXPECT_EQ(C_ftp.DoGet("x"), -1);
	EXPECT_EXIT(DoShellCommand("!exit 3"), ::testing::ExitedWithCode(1),
		"Shell command \\[exit 3\\] have non-zero exit code");
	// A local directory that does not exist is not taken
	C_ftp.DoLCD(("lcd " + C_tmp.file("missing")).c_str());
	EXPECT_EQ(C_ftp.localDir(), C_tmp.path());
}

// Terminal lines: blanks around a command are cut, an empty line leaves the
// buffer alone, nothing waiting is 0, the end of input at a prompt halts.
TEST(FtpLocal, TerminalLines)
{
	int Na_pipe[2];
	ASSERT_EQ(pipe(Na_pipe), 0);
	cFtp C_ftp;
	C_ftp.setTerminal(Na_pipe[0]);
	std::string S_line = "old";
	EXPECT_EQ(C_ftp.CheckFds(S_line), 0);
	EXPECT_EQ(C_ftp.inputReady(), 0);
	const std::string S_in = "  ls -l \t\n\n";
	ASSERT_EQ(write(Na_pipe[1], S_in.data(), S_in.size()), (ssize_t)S_in.size());
	EXPECT_EQ(C_ftp.CheckFds(S_line), 1);
	EXPECT_EQ(C_ftp.inputReady(), 1);
	EXPECT_EQ(S_line, "ls -l");
	EXPECT_EQ(C_ftp.CheckFds(S_line), 1);
	EXPECT_EQ(S_line, "ls -l");
	EXPECT_EQ(C_ftp.CheckFds(S_line), 0);
	close(Na_pipe[1]);
	EXPECT_EXIT(C_ftp.GetUnixInput(S_line), ::testing::ExitedWithCode(1), "STDERR: fgets\\(\\) failed");
	close(Na_pipe[0]);
}

// A terminal line starting with "q" aborts a download or an upload between
// two blocks: no file is left and the session stays in step (the replies in
// flight are read, so PWD gets its own reply); another line does not
// abort, nor does a terminal that has ended. A server that goes away is
// noticed by CheckFds.
TEST(FtpLive, TerminalAbortsTransfers)
{
	ASSERT_EQ(system("/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null"), 0)
		<< "python3-pyftpdlib is not installed (make deps)";
	TempDir C_tmp;
	std::string S_root = C_tmp.file("srv"), S_local = C_tmp.file("local");
	mkdir(S_root.c_str(), 0755);
	mkdir(S_local.c_str(), 0755);
	const std::string S_big(8 << 20, 'x');
	testutil::writeFile(S_root + "/big.dat", S_big);
	testutil::writeFile(S_local + "/up.dat", S_big);
	int Na_pipe[2];
	ASSERT_EQ(pipe(Na_pipe), 0);
	auto fn_type = [&](const std::string& S) {
		ASSERT_EQ(write(Na_pipe[1], S.data(), S.size()), (ssize_t)S.size());
	};

	ftpfix::cServer C_srv({ "serve", S_root });
	ASSERT_GT(C_srv.port(), 0);
	cFtp C_ftp("127.0.0.1", "", _settings(C_srv));
	ASSERT_TRUE(C_ftp.isSession());
	C_ftp.setTerminal(Na_pipe[0]);
	C_ftp.DoLCD(("lcd " + S_local).c_str());
	C_ftp.DoBinary();

	fn_type("q\n");
	EXPECT_EQ(C_ftp.DoGet("big.dat"), -1);
	EXPECT_THAT(_entries(S_local), ::testing::ElementsAre("up.dat"));
	EXPECT_EQ(C_ftp.DoPWD(), 257);
	fn_type("q\n");
	EXPECT_EQ(C_ftp.DoPut("up.dat"), -1);
	EXPECT_EQ(C_ftp.DoPWD(), 257);

	fn_type("x\n");
	EXPECT_EQ(C_ftp.DoGet("big.dat"), 0);
	EXPECT_TRUE(testutil::readRaw(S_local + "/big.dat") == S_big);
	close(Na_pipe[1]);
	EXPECT_EQ(C_ftp.DoPut("up.dat"), 0);
	EXPECT_EQ(C_ftp.DoPWD(), 257);

	C_srv.stop();
	std::string S_line;
	for (int k = 0; k < 50 && C_ftp.isConnected(); k++) {
		C_ftp.CheckFds(S_line);
		if (C_ftp.isConnected())
			usleep(100000);
	}
	EXPECT_FALSE(C_ftp.isConnected());
	close(Na_pipe[0]);
}
