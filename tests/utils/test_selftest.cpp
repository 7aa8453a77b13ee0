// The start-up self-tests: the switchboard, the two checks that always stop,
// and the function check against a download server on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/testutil.h"
#include "utils/ftp_fixture.h"
#include "core/option.h"
#include "utils/kal.h"
#include "utils/refdata.h"
#include "utils/selftest.h"

using namespace TORVEL;
using testutil::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(SelfTest, AllSwitchesOffIsSilent)
{
	*SELFTEST() = xSelfTestSwitches();
	::testing::internal::CaptureStderr();
	::testing::internal::CaptureStdout();
	// Assigning a default-constructed xSelfTestSwitches to SELFTEST() turns every check off, so
	// test() must return 0 and write nothing to stdout or stderr.
	EXPECT_EQ(test(), 0);
	EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// P(T <= 2) with 1 df from R: pt(2, 1) = 0.8524164
TEST(SelfTestDeathTest, CheckSwitchesStopWithTheirMessages)
{
	// Each case pairs a pointer to one int member of xSelfTestSwitches with the regex its exit
	// message must match, so a single loop can raise a different switch per case.
	struct {
		int xSelfTestSwitches::*Bp_switch;
		const char* S_message;
	} Xa_cases[] = {
		{ &xSelfTestSwitches::B_testmatfunc,
			"t-distribution x 2 df 1 : 0\\.852416\n.*--testmatfunc cannot performed "
			"without R functionality" },
		{ &xSelfTestSwitches::B_testmatclass,
			"--testmatclass cannot performed without R functionality" },
	};
	for (auto& X : Xa_cases) {
		*SELFTEST() = xSelfTestSwitches();
		// The switches are reset before each case, so only the switch under test is set when
		// test() runs.
		SELFTEST()->*X.Bp_switch = 1;
		// EXPECT_EXIT runs test() in a child process that must end with code 1 and the message.
		// The switch was raised in this process, so it is reset again after the loop to leave
		// later tests with every check off.
		EXPECT_EXIT(test(), ::testing::ExitedWithCode(1), X.S_message);
	}
	*SELFTEST() = xSelfTestSwitches();
}

TEST(SelfTest, FunctionCheckAgainstLocalServer)
{
	// The test stops here when python3 cannot import pyftpdlib, and the message names the missing
	// package.
	ASSERT_EQ(system("/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null"), 0)
		<< "python3-pyftpdlib is not installed (make deps)";
	TempDir C_tmp;
	std::string S_srv = C_tmp.file("srv"), S_dir = S_srv, S_work = C_tmp.file("work");
	// mkdir makes no parent folders, so the tree is built one level at a time. After the loop
	// S_dir is the deepest folder, and the served file goes there.
	for (const char* S : { "", "/snp", "/snp/organisms", "/snp/organisms/human_9606",
			 "/snp/organisms/human_9606/rs_fasta" }) {
		S_dir = S_srv + S;
		mkdir(S_dir.c_str(), 0755);
	}
	mkdir(S_work.c_str(), 0755);
	// The explicit length of 20 keeps the embedded NUL and the three bytes after it. The
	// comparison after the download therefore covers CR LF and a zero byte as well as the leading
	// bytes.
	std::string S_content("\x1f\x8b fasta bytes\r\n\0end", 20);
	testutil::writeFile(S_dir + "/rs_chAltOnly.fas.gz", S_content);
	char S_cwd[4096];
	ASSERT_NE(getcwd(S_cwd, sizeof(S_cwd)), nullptr);
	// The working folder moves to S_work so the download lands there. The previous folder is saved
	// first and restored once the block ends.
	ASSERT_EQ(chdir(S_work.c_str()), 0);

	std::vector<std::string> Sa_lines;
	{
		// The block makes the server, the log capture and the output prefix end before the
		// downloaded file and the outputs are checked.
		testutil::OutPrefix X_out(C_tmp.file("res"));
		testutil::LogCapture C_log(C_tmp.file("log"));
		ftpfix::cServer C_srv({ "serve", S_srv });
		ASSERT_GT(C_srv.port(), 0);
		// The global FTP settings are saved, pointed at the local server's host and port with a
		// timeout of 5, and restored inside the block so later tests see the original host.
		xFtpSettings X_saved = D()->X_settings;
		D()->X_settings.S_host = "127.0.0.1";
		D()->X_settings.S_port = C_srv.portText();
		D()->X_settings.N_timeout = 5;
		*SELFTEST() = xSelfTestSwitches();
		SELFTEST()->B_testfunction = 1;
		EXPECT_EQ(test(), 0);
		*SELFTEST() = xSelfTestSwitches();
		D()->X_settings = X_saved;
		Sa_lines = C_log.lines();
	}
	ASSERT_EQ(chdir(S_cwd), 0);
	// The file fetched into the work folder must match the served bytes exactly.
	EXPECT_EQ(testutil::readRaw(S_work + "/rs_chAltOnly.fas.gz"), S_content);
	std::string S_all;
	// The log lines are joined with newlines so that HasSubstr can match text that spans a line
	// end, such as "\nfalse\n".
	for (auto& S : Sa_lines)
		S_all += S + "\n";
	EXPECT_THAT(S_all, HasSubstr("Testing size [9876540]..."));
	EXPECT_THAT(S_all, HasSubstr("SSE diff = "));
	// "3 != 3" evaluates to false; a path that does not open shows no path
	EXPECT_THAT(S_all, HasSubstr("\nfalse\n"));
	for (const char* S : { "~/a", "~bin/aa", "~wkekf" })
		EXPECT_THAT(S_all, HasSubstr("Open [" + std::string(S) + "] ["));
	// The self-test writes a .hoho file under the output prefix. Its size is checked, and
	// cKalReader must find one child under the root, one child under that, and a payload on the
	// inner child.
	std::string S_kal = C_tmp.file("res.hoho");
	EXPECT_EQ(testutil::readRaw(S_kal).size(), 40088u);
	cKalReader C_r(S_kal.c_str());
	ASSERT_EQ(C_r.root()->N_child, 1u);
	ASSERT_EQ(C_r.root()->Xa_child[0]->N_child, 1u);
	EXPECT_NE(C_r.root()->Xa_child[0]->Xa_child[0]->Vp_payload, nullptr);
}

TEST(SelfTest, FunctionCheckWithoutServerSkipsTheDownload)
{
	TempDir C_tmp;
	testutil::OutPrefix X_out(C_tmp.file("res"));
	testutil::LogCapture C_log(C_tmp.file("log"));
	xFtpSettings X_saved = D()->X_settings;
	D()->X_settings.S_host = "";
	// With an empty host, test_function() is called directly. It must log that the download was
	// skipped and still write a .hoho file of the same size as in the server test.
	test_function();
	D()->X_settings = X_saved;
	std::string S_all;
	for (auto& S : C_log.lines())
		S_all += S + "\n";
	EXPECT_THAT(S_all, HasSubstr("download check skipped"));
	EXPECT_EQ(testutil::readRaw(C_tmp.file("res.hoho")).size(), 40088u);
}

// The cross-checks of two small sizes agree to rounding, and the options the
// test changes while it runs are back afterwards (left changed, every later
// output file would carry the last size's suffix).
TEST(SelfTest, MatrixCheckAgreesAndRestoresOptions)
{
	TempDir C_tmp;
	testutil::OutPrefix X_out(C_tmp.file("res"));
	testutil::LogCapture C_log(C_tmp.file("log"));
	std::string S_out = OPTION()->S_out;
	// S_out, the nperm assigned flag and N_nperm are saved before the run so they can be compared
	// afterwards. B_verbose is turned on to produce the per-size exports checked at the end, then
	// restored by the test itself.
	char B_permSet = OPTION()->isAssigned("nperm");
	int N_perm = OPTION()->N_nperm;
	int B_verbose = OPTION()->B_verbose;
	OPTION()->B_verbose = 1;
	test_matrix({ 50, 100 }, 100);
	OPTION()->B_verbose = B_verbose;
	EXPECT_EQ(std::string(OPTION()->S_out), S_out);
	EXPECT_EQ(OPTION()->isAssigned("nperm"), B_permSet);
	EXPECT_EQ(OPTION()->N_nperm, N_perm);

	std::string S_all;
	unsigned N_diff = 0;
	for (auto& S : C_log.lines()) {
		S_all += S + "\n";
		// For each log line containing "diff" or "Diff", the number is the first digit after the
		// next ':', '=' or space past the word. In "\tdiff(selfSS,SS)  = 3e-16", for example, the
		// search starts at "(", stops at the space after ")", and reads "3e-16", which must be
		// below 1e-8.
		size_t N_at = S.find("diff");
		if (N_at == std::string::npos)
			N_at = S.find("Diff");
		if (N_at == std::string::npos)
			continue;
		size_t N_num = S.find_first_of("0123456789", S.find_first_of(":= ", N_at + 4));
		// If no separator or digit follows the word, both searches return npos and this assertion
		// fails, showing the line.
		ASSERT_NE(N_num, std::string::npos) << S;
		EXPECT_LT(std::stod(S.substr(N_num)), 1e-8) << S;
		N_diff++;
	}
	// two sparse distances and nine per size
	EXPECT_EQ(N_diff, 2u + 2u * 9u) << S_all;
	for (const char* S : { "test_matrix() start\n", " --- SIZE 50 ---\n", " --- SIZE 100 ---\n",
			 "\tdiff(selfSS,SS)  = ", "test_matrix() end\n" })
		EXPECT_THAT(S_all, HasSubstr(S));
	// --verbose exports go under the prefix of their size
	for (const char* S : { "res_50.m1", "res_50.SS11", "res_100.SStrue" })
		EXPECT_TRUE(access(C_tmp.file(S).c_str(), F_OK) == 0) << S;
}

// With --nperm given the sizes are only timed, and --nperm keeps its value.
TEST(SelfTest, MatrixCheckTimesWithPermutationCount)
{
	TempDir C_tmp;
	testutil::OutPrefix X_out(C_tmp.file("res"));
	testutil::LogCapture C_log(C_tmp.file("log"));
	char B_permSet = OPTION()->isAssigned("nperm");
	int N_perm = OPTION()->N_nperm;
	// refreshMember is called after assign so that N_nperm reads 2. After the run the test
	// restores the assigned flag and the value by hand, because test_matrix must leave both as it
	// found them.
	OPTION()->assign("nperm", "2", 1);
	OPTION()->refreshMember("nperm");
	test_matrix({ 20 }, 20);
	EXPECT_EQ(OPTION()->N_nperm, 2);
	EXPECT_TRUE(OPTION()->isAssigned("nperm"));
	if (!B_permSet)
		OPTION()->setUnassigned("nperm");
	OPTION()->N_nperm = N_perm;

	std::string S_all;
	for (auto& S : C_log.lines())
		S_all += S + "\n";
	for (const char* S : { "\tMM\t", "\tMMt\t", "\tSM\t", "\tSMt\t", "\tMS\t", "\tSS\t" })
		EXPECT_THAT(S_all, HasSubstr(S));
	// With nperm set, only the timing rows appear and no line contains "diff(".
	EXPECT_THAT(S_all, Not(HasSubstr("diff(")));
}
