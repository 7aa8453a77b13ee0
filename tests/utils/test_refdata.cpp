// The reference-data cache: its root, the refusal of paths that leave it, and
// lookups with and without a download server (a real one on 127.0.0.1).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/init.h"
#include "core/stream.h"
#include "support/testutil.h"
#include "utils/ftp_fixture.h"
#include "utils/refdata.h"
#include "utils/util.h"

using namespace TORVEL;
using testutil::TempDir;

namespace {

std::string _cwd()
{
	char S_buf[4096];
	return getcwd(S_buf, sizeof(S_buf)) ? S_buf : "";
}

std::string _readAll(cStrFile& C_file)
{
	std::string S_all, S_line;
	while (C_file.gets(S_line))
		S_all += S_line;
	return S_all;
}

bool _exists(const std::string& S_path)
{
	struct stat X_st;
	return lstat(S_path.c_str(), &X_st) == 0;
}

} // namespace

TEST(RefData, InitKeepsItsOwnCopy)
{
	cDataStorage C_store;
	EXPECT_EQ(C_store.getRoot(), nullptr);
	char S_path[] = "/data/ref";
	C_store.init(S_path);
	strcpy(S_path, "/changed");
	EXPECT_STREQ(C_store.getRoot(), "/data/ref");
	EXPECT_EQ(D(), D());
	EXPECT_EXIT(C_store.init(nullptr), ::testing::ExitedWithCode(1),
		"SYSERR: Data storage path is NULL");
}

// Paths that would leave the root are refused and nothing is made or read
// outside it: prevents a lookup from reading or creating files anywhere on
// the machine through "..", an absolute path or a symbolic link.
TEST(RefData, RefusesPathsLeavingTheRoot)
{
	TempDir C_tmp;
	std::string S_root = C_tmp.file("root"), S_out = C_tmp.file("outside");
	mkdir(S_root.c_str(), 0755);
	mkdir(S_out.c_str(), 0755);
	testutil::writeFile(S_out + "/f.txt", "secret\n");
	testutil::writeFile(C_tmp.file("x"), "secret\n");
	ASSERT_EQ(symlink(S_out.c_str(), (S_root + "/lnk").c_str()), 0);
	ASSERT_EQ(symlink((S_out + "/f.txt").c_str(), (S_root + "/file.txt").c_str()), 0);
	cDataStorage C_store;
	C_store.init(S_root.c_str());
	const char* Sa_paths[] = { "../x", "/etc/hostname", "a/../b", "a/./b", ".", "..", "",
		"a//b", "a/", "a b/c", "a/b\nc", "lnk/f.txt", "lnk/new/f.txt", "file.txt" };
	for (const char* S : Sa_paths) {
		std::unique_ptr<cStrFile> Cp(C_store.query(S));
		ASSERT_TRUE(Cp);
		EXPECT_TRUE(Cp->isFailed()) << S;
	}
	EXPECT_THAT(testutil::readRaw(S_out + "/f.txt"), "secret\n");
	EXPECT_FALSE(_exists(S_out + "/new"));
	EXPECT_FALSE(_exists(S_root + "/a"));
	EXPECT_FALSE(_exists(C_tmp.file("b")));
}

// Without a server a missing file is reported, its directories are made under
// the root, and the working directory stays where it was; a cached file opens.
TEST(RefData, EmptyHostFetchesNothing)
{
	TempDir C_tmp;
	std::string S_root = C_tmp.file("root");
	mkdir(S_root.c_str(), 0755);
	std::string S_cwd = _cwd();
	cDataStorage C_store;
	C_store.init(S_root.c_str());
	EXPECT_EQ(C_store.X_settings.S_host, "");
	std::unique_ptr<cStrFile> Cp(C_store.query("a/b/c.txt"));
	EXPECT_TRUE(Cp->isFailed());
	struct stat X_st;
	ASSERT_EQ(stat((S_root + "/a/b").c_str(), &X_st), 0);
	EXPECT_TRUE(S_ISDIR(X_st.st_mode));
	EXPECT_FALSE(_exists(S_root + "/a/b/c.txt"));

	testutil::writeFile(S_root + "/a/b/d.txt", "chr1\t1\n");
	testutil::writeFile(S_root + "/top.txt", "top\n");
	std::unique_ptr<cStrFile> Cp_d(C_store.query("a/b/d.txt"));
	ASSERT_FALSE(Cp_d->isFailed());
	EXPECT_EQ(_readAll(*Cp_d), "chr1\t1\n");
	std::unique_ptr<cStrFile> Cp_top(C_store.query("top.txt"));
	ASSERT_FALSE(Cp_top->isFailed());
	EXPECT_EQ(_readAll(*Cp_top), "top\n");
	EXPECT_EQ(_cwd(), S_cwd);
}

// A missing file is fetched into the root's subdirectory; the next lookup
// opens the cached copy without a server: prevents a lookup that changes the
// process's working directory for good and looks for the file in more than one
// place.
TEST(RefData, FetchesOnceIntoTheRoot)
{
	ASSERT_EQ(system("/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null"), 0)
		<< "python3-pyftpdlib is not installed (make deps)";
	TempDir C_tmp;
	std::string S_root = C_tmp.file("root"), S_srv = C_tmp.file("srv");
	mkdir(S_root.c_str(), 0755);
	std::string S_dir = S_srv;
	for (const char* S : { "", "/snp", "/snp/organisms", "/snp/organisms/human", "/snp/organisms/human/BED" }) {
		S_dir = S_srv + S;
		mkdir(S_dir.c_str(), 0755);
	}
	std::string S_content = "chr1\t10\t11\trs10\nchr1\t20\t21\trs20\n";
	testutil::writeFile(S_dir + "/bed_chr_1.bed", S_content);
	const char* S_rel = "snp/organisms/human/BED/bed_chr_1.bed";
	std::string S_cwd = _cwd();

	cDataStorage C_store;
	C_store.init(S_root.c_str());
	{
		ftpfix::cServer C_srv({ "serve", S_srv });
		ASSERT_GT(C_srv.port(), 0);
		C_store.X_settings.S_host = "127.0.0.1";
		C_store.X_settings.S_port = C_srv.portText();
		C_store.X_settings.N_timeout = 5;
		std::unique_ptr<cStrFile> Cp(C_store.query(S_rel));
		ASSERT_FALSE(Cp->isFailed());
		EXPECT_EQ(_readAll(*Cp), S_content);
		EXPECT_EQ(_cwd(), S_cwd);
		EXPECT_EQ(testutil::readRaw(S_root + "/" + S_rel), S_content);
		std::unique_ptr<cStrFile> Cp_missing(C_store.query("snp/none.txt"));
		EXPECT_TRUE(Cp_missing->isFailed());
		EXPECT_FALSE(_exists(S_root + "/snp/none.txt"));
	}
	// The server is gone: the cached copy still opens
	std::unique_ptr<cStrFile> Cp(C_store.query(S_rel));
	ASSERT_FALSE(Cp->isFailed());
	EXPECT_EQ(_readAll(*Cp), S_content);
	EXPECT_EQ(_cwd(), S_cwd);
}

// kdInit gives the cache its root: --data when given, else the executable's
// folder.
TEST(RefDataDeathTest, StartUpSetsTheRoot)
{
	testutil::TempDir C_tmp;
	std::string S_exe;
	ASSERT_TRUE(getItselfPath(S_exe));
	struct xCase {
		std::vector<std::string> Sa_args;
		std::string S_root;
	};
	const xCase Xa[] = {
		{ { "vestral", "--quiet", "--out", C_tmp.file("a"), "--data", "/srv/ref" }, "/srv/ref" },
		{ { "vestral", "--quiet", "--out", C_tmp.file("b") }, S_exe },
	};
	for (const xCase& X : Xa)
		EXPECT_EXIT(
			{
				std::vector<std::string> Sa = X.Sa_args;
				std::vector<char*> Sa_argv;
				for (std::string& S : Sa)
					Sa_argv.push_back(&S[0]);
				Sa_argv.push_back(nullptr);
				kdInit((int)Sa.size(), Sa_argv.data());
				_exit(D()->getRoot() && X.S_root == D()->getRoot() ? 0 : 3);
			},
			::testing::ExitedWithCode(0), "") << X.S_root;
}
