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
#include "utils/kal.h"
#include "utils/refdata.h"
#include "utils/selftest.h"

using namespace TORVEL;
using testutil::TempDir;
using ::testing::HasSubstr;

TEST(SelfTest, AllSwitchesOffIsSilent)
{
	*SELFTEST() = xSelfTestSwitches();
	::testing::internal::CaptureStderr();
	::testing::internal::CaptureStdout();
	EXPECT_EQ(test(), 0);
	EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// P(T <= 2) with 1 df from R: pt(2, 1) = 0.8524164
TEST(SelfTestDeathTest, CheckSwitchesStopWithTheirMessages)
{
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
		SELFTEST()->*X.Bp_switch = 1;
		EXPECT_EXIT(test(), ::testing::ExitedWithCode(1), X.S_message);
	}
	*SELFTEST() = xSelfTestSwitches();
}

TEST(SelfTest, FunctionCheckAgainstLocalServer)
{
	ASSERT_EQ(system("/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null"), 0)
		<< "python3-pyftpdlib is not installed (make deps)";
	TempDir C_tmp;
	std::string S_srv = C_tmp.file("srv"), S_dir = S_srv, S_work = C_tmp.file("work");
	for (const char* S : { "", "/snp", "/snp/organisms", "/snp/organisms/human_9606",
			 "/snp/organisms/human_9606/rs_fasta" }) {
		S_dir = S_srv + S;
		mkdir(S_dir.c_str(), 0755);
	}
	mkdir(S_work.c_str(), 0755);
	std::string S_content("\x1f\x8b fasta bytes\r\n\0end", 20);
	testutil::writeFile(S_dir + "/rs_chAltOnly.fas.gz", S_content);
	char S_cwd[4096];
	ASSERT_NE(getcwd(S_cwd, sizeof(S_cwd)), nullptr);
	ASSERT_EQ(chdir(S_work.c_str()), 0);

	std::vector<std::string> Sa_lines;
	{
		testutil::OutPrefix X_out(C_tmp.file("res"));
		testutil::LogCapture C_log(C_tmp.file("log"));
		ftpfix::cServer C_srv({ "serve", S_srv });
		ASSERT_GT(C_srv.port(), 0);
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
	EXPECT_EQ(testutil::readRaw(S_work + "/rs_chAltOnly.fas.gz"), S_content);
	std::string S_all;
	for (auto& S : Sa_lines)
		S_all += S + "\n";
	EXPECT_THAT(S_all, HasSubstr("Testing size [9876540]..."));
	EXPECT_THAT(S_all, HasSubstr("SSE diff = "));
	// "3 != 3" evaluates to false; a path that does not open shows no path
	EXPECT_THAT(S_all, HasSubstr("\nfalse\n"));
	for (const char* S : { "~/a", "~bin/aa", "~wkekf" })
		EXPECT_THAT(S_all, HasSubstr("Open [" + std::string(S) + "] ["));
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
	test_function();
	D()->X_settings = X_saved;
	std::string S_all;
	for (auto& S : C_log.lines())
		S_all += S + "\n";
	EXPECT_THAT(S_all, HasSubstr("download check skipped"));
	EXPECT_EQ(testutil::readRaw(C_tmp.file("res.hoho")).size(), 40088u);
}
