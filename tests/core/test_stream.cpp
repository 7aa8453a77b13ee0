#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/option.h"
#include "core/stream.h"
#include "support/testutil.h"

using namespace TORVEL;
using testutil::TempDir;
using testutil::writeFile;
using testutil::writeGzip;

namespace {

using Lines = std::vector<std::string>;

// Writes the content plain or gzip-compressed.
void put(const std::string& path, const std::string& content, bool gz)
{
	if (gz)
		writeGzip(path, content);
	else
		writeFile(path, content);
}

Lines byString(cStrFile& f)
{
	Lines r;
	std::string s;
	while (f.gets(s))
		r.push_back(s);
	EXPECT_TRUE(s.empty());
	return r;
}

Lines byBuffer(cStrFile& f, unsigned size)
{
	Lines r;
	std::vector<char> buf(size);
	while (f.gets(buf.data(), size))
		r.push_back(buf.data());
	return r;
}

Lines byUgets(cStrFile& f)
{
	Lines r;
	while (char* p = f.ugets()) {
		r.push_back(p);
		free(p);
	}
	return r;
}

// Points descriptor 0 at a file for the scope, then restores it.
class StdinFrom {
	int N_saved;
public:
	explicit StdinFrom(const std::string& path)
	{
		N_saved = dup(0);
		int fd = ::open(path.c_str(), O_RDONLY);
		EXPECT_GE(fd, 0);
		dup2(fd, 0);
		::close(fd);
	}
	~StdinFrom()
	{
		dup2(N_saved, 0);
		::close(N_saved);
	}
};

// Sets --passemptyline / --verbose for the scope.
class Flags {
	int B_pass, B_verb;
public:
	Flags(int pass, int verbose)
		: B_pass(OPTION()->B_passemptyline), B_verb(OPTION()->B_verbose)
	{
		OPTION()->B_passemptyline = pass;
		OPTION()->B_verbose = verbose;
	}
	~Flags()
	{
		OPTION()->B_passemptyline = B_pass;
		OPTION()->B_verbose = B_verb;
	}
};

const std::string MIXED = "l1\n\nl2\r\nlast";

} // namespace

// Detection goes by content: names do not matter, short files are plain.
TEST(StrFile, ReadsPlainAndGzipByContent)
{
	struct Case {
		const char* name;
		std::string content;
		bool gz;
	} cases[] = {
		{ "plain.txt", MIXED, false },
		{ "packed.txt.gz", MIXED, true },
		{ "packed.dat", MIXED, true },        // gzip without .gz
		{ "notpacked.gz", MIXED, false },     // plain with .gz
		{ "one", "x", false },
		{ "two", "\x1f\x8a", false },
	};
	TempDir d;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::string path = d.file(c.name);
		put(path, c.content, c.gz);

		cStrFile f(path.c_str(), "Test file");
		EXPECT_EQ(f.isFailed(), 0);
		EXPECT_STREQ(f.getName(), path.c_str());
		std::string all;
		for (const std::string& l : byString(f))
			all += l;
		EXPECT_EQ(all, c.content);
		EXPECT_NE(f.end(), 0);
		EXPECT_EQ(f.gets(all), false);
	}
}

TEST(StrFile, LineFormsKeepLineEnds)
{
	TempDir d;
	for (bool gz : { false, true }) {
		SCOPED_TRACE(gz ? "gzip" : "plain");
		std::string path = d.file("mixed");
		put(path, MIXED, gz);
		{
			cStrFile f(path.c_str());
			EXPECT_EQ(byString(f), (Lines{ "l1\n", "\n", "l2\r\n", "last" }));
		}
		{
			cStrFile f(path.c_str());
			EXPECT_EQ(byBuffer(f, 64), (Lines{ "l1\n", "\n", "l2\r\n", "last" }));
			char buf[64];
			EXPECT_EQ(f.gets(buf, sizeof(buf)), nullptr);
		}
		{
			// The empty line does not end the input.
			cStrFile f(path.c_str());
			EXPECT_EQ(byUgets(f), (Lines{ "l1", "", "l2\r", "last" }));
		}
	}
}

TEST(StrFile, LastLineWithoutLineFeedFillingTheBuffer)
{
	// Lines that exactly fill the buffer are whole, not cut.
	TempDir d;
	for (bool gz : { false, true }) {
		SCOPED_TRACE(gz ? "gzip" : "plain");
		std::string path = d.file("fit");
		put(path, "abc\nabcd", gz);
		cStrFile f(path.c_str());
		EXPECT_EQ(byBuffer(f, 5), (Lines{ "abc\n", "abcd" }));
	}
}

TEST(StrFileDeath, LineLongerThanBufferHalts)
{
	TempDir d;
	for (bool gz : { false, true }) {
		std::string path = d.file(gz ? "long.gz" : "long");
		put(path, "abcdefghij\nk\n", gz);
		EXPECT_EXIT({
			cStrFile f(path.c_str());
			char buf[5];
			f.gets(buf, sizeof(buf));
		}, ::testing::ExitedWithCode(1), "long.*buffer of \\[5\\] bytes");
	}
}

// Empty and blank lines are passed over by getsFilled; lineNo() counts every
// line read, so readers report the file's own line numbers. CR LF line ends,
// and a bare carriage return ending the input, are read as before.
TEST(StrFile, GetsFilledSkipsBlankLinesAndLineNumbersCountThem)
{
	TempDir d;
	for (bool gz : { false, true }) {
		SCOPED_TRACE(gz ? "gzip" : "plain");
		std::string path = d.file("filled");
		put(path, " \n\t\r\nx 1\n\n  \ny\r\nz\r", gz);
		cStrFile f(path.c_str());
		std::string s;
		Lines got;
		std::vector<uint64_t> at;
		while (f.getsFilled(s)) {
			got.push_back(s);
			at.push_back(f.lineNo());
		}
		EXPECT_EQ(got, (Lines{ "x 1\n", "y\r\n", "z\r" }));
		EXPECT_EQ(at, (std::vector<uint64_t>{ 3, 6, 7 }));
		f.rewind();
		EXPECT_EQ(f.lineNo(), 0u);
		ASSERT_TRUE(f.gets(s));
		EXPECT_EQ(f.lineNo(), 1u);
	}
}

// A NUL byte, or CR-only line ends, stop the run naming the file and the
// line, whatever reads the line. Fault prevented: a NUL ended the line
// silently (the rest of a BIM line was lost), and a file with CR-only line
// ends was read as one line.
TEST(StrFileDeath, NulByteAndCrOnlyLineEndsHalt)
{
	struct Case {
		const char* name;
		std::string content;
		const char* message;
	} cases[] = {
		{ "nul", std::string("a b\nc\0d\ne\n", 10), "line \\[2\\] holds a NUL byte" },
		{ "nullast", std::string("a\nb\0c", 5), "line \\[2\\] holds a NUL byte" },
		{ "cr", "1 a\r2 b\r3 c\r", "line \\[1\\] holds a carriage return that no line feed "
			"follows: the file has CR-only line ends" },
		{ "crlate", "1 a\r\n2 b\r3 c\r\n", "line \\[2\\] holds a carriage return" },
	};
	const std::function<void(cStrFile&)> Xa_read[] = {
		[](cStrFile& f) { std::string s; while (f.gets(s)) {} },
		[](cStrFile& f) { std::string s; while (f.getsFilled(s)) {} },
		[](cStrFile& f) { while (char* p = f.ugets()) free(p); },
		[](cStrFile& f) { char buf[64]; while (f.gets(buf, sizeof(buf))) {} },
	};
	TempDir d;
	for (const Case& c : cases)
		for (bool gz : { false, true }) {
			SCOPED_TRACE(std::string(c.name) + (gz ? " gzip" : " plain"));
			std::string path = d.file(c.name);
			put(path, c.content, gz);
			for (const auto& fn_read : Xa_read)
				EXPECT_EXIT({
					cStrFile f(path.c_str(), "Test");
					fn_read(f);
				}, ::testing::ExitedWithCode(1), std::string("\\[Test\\] file \\[.*") +
					c.name + "\\] error : " + c.message);
		}
}

// Carriage returns among the blanks that end a line are white space, as in a
// CR LF line end: the line is read as written, by every reader. A carriage
// return with text after it on the line still stops the run. Fault
// prevented: "snp0 0.5\r   \n" was refused as CR-only line ends.
TEST(StrFileDeath, CarriageReturnAmongEndBlanksReadAndSplittingOneHalts)
{
	struct Case {
		const char* name;
		const char* content;
		const char* message;  // null: read as written
	} cases[] = {
		{ "crblanks", "snp0 0.5\r   \nsnp1 0.4\r\t \n", nullptr },
		{ "blankscr", "a b \r\t\r\n", nullptr },
		{ "crblankslast", "a\r\nb 2\r \t", nullptr },
		{ "crtext", "a 1\nb 2\r c\n", "line \\[2\\] holds a carriage return with text after it "
			"before its line feed, which splits the line" },
		{ "crblankstext", "a 1\r  b 2  \r \n", "line \\[1\\] holds a carriage return with text "
			"after it" },
		{ "cronlyblanks", "a 1\r  b 2\r  ", "line \\[1\\] holds a carriage return that no line "
			"feed follows: the file has CR-only line ends" },
	};
	TempDir d;
	for (const Case& c : cases)
		for (bool gz : { false, true }) {
			SCOPED_TRACE(std::string(c.name) + (gz ? " gzip" : " plain"));
			std::string path = d.file(c.name);
			put(path, c.content, gz);
			if (!c.message) {
				Lines want;
				std::string rest = c.content;
				for (size_t at; (at = rest.find('\n')) != std::string::npos;
						rest.erase(0, at + 1))
					want.push_back(rest.substr(0, at + 1));
				if (!rest.empty())
					want.push_back(rest);
				Lines bare = want;
				for (std::string& l : bare)
					if (l.back() == '\n')
						l.pop_back();
				cStrFile a(path.c_str()), b(path.c_str()), e(path.c_str());
				EXPECT_EQ(byString(a), want);
				EXPECT_EQ(byBuffer(b, 64), want);
				EXPECT_EQ(byUgets(e), bare);
				continue;
			}
			for (int k = 0; k < 3; k++)
				EXPECT_EXIT({
					cStrFile f(path.c_str(), "Test");
					if (k == 0)
						byString(f);
					else if (k == 1)
						byBuffer(f, 64);
					else
						byUgets(f);
				}, ::testing::ExitedWithCode(1), std::string("\\[Test\\] file \\[.*") +
					c.name + "\\] error : " + c.message);
		}
}

TEST(StrFile, TenMegabyteLineIsWhole)
{
	const std::string big(10u * 1024u * 1024u, 'g');
	TempDir d;
	for (bool gz : { false, true }) {
		SCOPED_TRACE(gz ? "gzip" : "plain");
		std::string path = d.file("big");
		put(path, "a\n" + big + "\nz\n", gz);
		{
			cStrFile f(path.c_str());
			Lines l = byString(f);
			ASSERT_EQ(l.size(), 3u);
			EXPECT_EQ(l[1].size(), big.size() + 1);
			EXPECT_EQ(l[1], big + "\n");
			EXPECT_EQ(l[2], "z\n");
		}
		{
			cStrFile f(path.c_str());
			Lines l = byUgets(f);
			ASSERT_EQ(l.size(), 3u);
			EXPECT_EQ(l[1], big);
			EXPECT_EQ(l[2], "z");
		}
	}
}

TEST(StrFile, StandardInputPlainAndGzipFromFirstByte)
{
	TempDir d;
	for (bool gz : { false, true }) {
		SCOPED_TRACE(gz ? "gzip" : "plain");
		std::string path = d.file("in");
		put(path, "\x1f" "first\nsecond", gz);
		StdinFrom redirect(path);
		{
			cStrFile f(".", "Standard input");
			EXPECT_EQ(f.isStdin(), 1);
			EXPECT_EQ(byString(f), (Lines{ "\x1f" "first\n", "second" }));
		}
		// Closing the stream leaves descriptor 0 open.
		EXPECT_NE(fcntl(0, F_GETFD), -1);
	}
}

TEST(StrFileDeath, RewindOfStandardInputHalts)
{
	TempDir d;
	std::string path = d.file("in");
	writeFile(path, "x\n");
	EXPECT_EXIT({
		StdinFrom redirect(path);
		cStrFile f(".");
		f.rewind();
	}, ::testing::ExitedWithCode(1), "Input from STDIN does not supports rewind\\(\\)");
}

TEST(StrFile, PassEmptyLineSkipsOnlyBlankLines)
{
	TempDir d;
	Flags on(1, 0);
	for (bool gz : { false, true }) {
		SCOPED_TRACE(gz ? "gzip" : "plain");
		std::string path = d.file("blanks");
		put(path, " \n\t\r\n\n  rs123 1\n" + std::string(40, ' ') + "\nx\n \t", gz);
		{
			cStrFile f(path.c_str());
			EXPECT_EQ(byString(f), (Lines{ "  rs123 1\n", "x\n" }));
		}
		{
			// The 40-blank line is wider than the buffer and still skipped.
			cStrFile f(path.c_str());
			EXPECT_EQ(byBuffer(f, 16), (Lines{ "  rs123 1\n", "x\n" }));
		}
		put(path, "\n  \n\r\n", gz);
		{
			cStrFile f(path.c_str());
			char buf[16];
			EXPECT_EQ(f.gets(buf, sizeof(buf)), nullptr);
		}
	}
}

TEST(StrFile, UnclearEndNoticeUnderVerbose)
{
	TempDir d;
	std::string path = d.file("e");
	writeFile(path, "\r\nx\n");
	Flags verbose(0, 1);
	cStrFile f(path.c_str());
	std::string s;
	::testing::internal::CaptureStderr();
	f.gets(s);
	f.gets(s);
	std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Unclear end found"), std::string::npos);
	EXPECT_EQ(err.find("Unclear end found"), err.rfind("Unclear end found"));
}

TEST(StrFile, TildeExpandsHomeDirectories)
{
	passwd* pw = getpwuid(getuid());
	if (!pw || !pw->pw_dir || access(pw->pw_dir, W_OK) != 0)
		GTEST_SKIP() << "home directory not writable";
	std::string name = "vestral-stream-test-" + std::to_string(getpid());
	std::string real = std::string(pw->pw_dir) + "/" + name;
	writeGzip(real, "home\n");
	for (std::string given : { "~/" + name, "~" + std::string(pw->pw_name) + "/" + name }) {
		SCOPED_TRACE(given);
		cStrFile f(given.c_str(), nullptr, 1);
		EXPECT_EQ(f.isFailed(), 0);
		EXPECT_EQ(f.getPath(), real);
		EXPECT_STREQ(f.getName(), given.c_str());
		EXPECT_EQ(byString(f), (Lines{ "home\n" }));
	}
	unlink(real.c_str());
}

TEST(StrFile, UnknownUserOrMissingFileUnderMayFail)
{
	TempDir d;
	std::string good = d.file("good");
	writeFile(good, "ok\n");
	for (std::string bad : { std::string("~no_such_user_vq7/x"), d.file("missing"), d.path() }) {
		SCOPED_TRACE(bad);
		cStrFile f(bad.c_str(), "Test", 1);
		EXPECT_EQ(f.isFailed(), 1);
		EXPECT_EQ(f.open(bad.c_str(), "Test", 1), 1);
		EXPECT_EQ(f.isFailed(), 1);
		EXPECT_NE(f.end(), 0);
		// The stream can be opened again after a tolerated failure.
		EXPECT_EQ(f.open(good.c_str(), "Test", 1), 0);
		EXPECT_EQ(f.isFailed(), 0);
		EXPECT_EQ(byString(f), (Lines{ "ok\n" }));
	}
}

TEST(StrFileDeath, OpenFailuresHaltNamingTheGivenPath)
{
	// Death tests rerun the test body in a child, so the path must not come
	// from a fresh scratch folder.
	const std::string missing = "/nonexistent-vestral-folder/missing.txt";
	EXPECT_EXIT(cStrFile(missing.c_str(), "BIM file"), ::testing::ExitedWithCode(1),
		"FAIL_OPEN_FILEWITHDESC.*Failed to open \\[BIM file\\] file \\[" + missing + "\\]");
	EXPECT_EXIT(cStrFile(missing.c_str()), ::testing::ExitedWithCode(1),
		"FAIL_OPEN_FILE[^W].*Failed to open file \\[" + missing + "\\]");
	EXPECT_EXIT(cStrFile("~no_such_user_vq7/a.txt", "Marker list"), ::testing::ExitedWithCode(1),
		"FAIL_OPEN_FILEWITHDESC.*\\[~no_such_user_vq7/a.txt\\]");
	EXPECT_EXIT(cStrFile("~no_such_user_vq7"), ::testing::ExitedWithCode(1),
		"FAIL_OPEN_FILE[^W].*\\[~no_such_user_vq7\\]");
	EXPECT_EXIT(cStrFile((const char*)nullptr, "Test"), ::testing::ExitedWithCode(1), "SYSERR : Empty path value");
}

TEST(StrFile, TypedReadsReturnWholeValues)
{
	const double vals[2] = { 1.5, -2.25 };
	std::string bytes(reinterpret_cast<const char*>(vals), sizeof(vals));
	bytes += "\x01\x02\x03\x04";	// 20 bytes
	TempDir d;
	for (bool gz : { false, true }) {
		SCOPED_TRACE(gz ? "gzip" : "plain");
		std::string path = d.file("bin");
		put(path, bytes, gz);
		{
			cStrFile f(path.c_str(), nullptr, 0, 1);
			double got[3] = { 0, 0, 0 };
			EXPECT_EQ(f.read(got, 3), 2u);
			EXPECT_EQ(got[0], 1.5);
			EXPECT_EQ(got[1], -2.25);
			EXPECT_NE(f.end(), 0);
		}
		{
			cStrFile f(path.c_str(), nullptr, 0, 1);
			unsigned u[2];
			float fl[2];
			unsigned char c[8];
			EXPECT_EQ(f.read(u, 2), 2u);
			EXPECT_EQ(f.read(fl, 2), 2u);
			EXPECT_EQ(f.read(c, 8), 4u);
			EXPECT_EQ(c[3], 4);
			EXPECT_EQ(f.read(c, 8), 0u);
		}
	}
}

TEST(StrFile, SeekTellRewind)
{
	TempDir d;
	for (bool gz : { false, true }) {
		SCOPED_TRACE(gz ? "gzip" : "plain");
		std::string path = d.file("st");
		put(path, "0123456789\nabc\n", gz);
		cStrFile f(path.c_str());
		std::string s;
		ASSERT_TRUE(f.gets(s));
		EXPECT_EQ(f.tell(), 11);
		EXPECT_EQ(f.seek(3, 0), 0);
		char two[2];
		EXPECT_EQ(f.read(two, 2), 2u);
		EXPECT_EQ(std::string(two, 2), "34");
		EXPECT_EQ(f.seek(2, 1), 0);
		EXPECT_EQ(f.tell(), 7);
		while (f.gets(s)) {}
		EXPECT_NE(f.end(), 0);
		EXPECT_EQ(f.rewind(), 0);
		EXPECT_EQ(f.end(), 0);
		ASSERT_TRUE(f.gets(s));
		EXPECT_EQ(s, "0123456789\n");
	}
}

TEST(StrFileDeath, FailedSeekAndDamagedGzipHalt)
{
	TempDir d;
	std::string gz = d.file("a.gz");
	std::string text;
	for (int i = 0; i < 2000; i++)
		text += "line " + std::to_string(i * 7919) + "\n";
	writeGzip(gz, text);
	EXPECT_EXIT({
		cStrFile f(gz.c_str());
		f.seek(0, 2);	// the gzip library cannot seek from the end
	}, ::testing::ExitedWithCode(1), "Seek to \\[0\\] failed");

	// A truncated gzip stream must not pass as a short file.
	std::string raw = testutil::readRaw(gz);
	std::string cut = d.file("cut.gz");
	writeFile(cut, raw.substr(0, raw.size() / 2));
	EXPECT_EXIT({
		cStrFile f(cut.c_str());
		std::string s;
		while (f.gets(s)) {}
	}, ::testing::ExitedWithCode(1), "GZIP library error.*cut.gz");
}

// A gzip stream cut in its trailer (or at the last byte of its data) halts
// at its end however it is read. Fault prevented: a block read that took
// exactly the bytes the stream held (600,000 here, larger than the library's
// buffer) and the read after it reported a clean end.
TEST(StrFileDeath, GzipCutAtItsEndHaltsInEveryRead)
{
	TempDir d;
	std::string body;
	for (unsigned i = 0; body.size() < 600000; i++)
		body += "row " + std::to_string(i * 2654435761u) + "\n";
	body.resize(600000);
	const std::string gz = d.file("whole.gz");
	writeGzip(gz, body);
	const std::string raw = testutil::readRaw(gz);
	const std::function<void(cStrFile&)> Xa_read[] = {
		[&](cStrFile& f) {
			std::vector<char> buf(body.size());
			ASSERT_EQ(f.read(buf.data(), (unsigned)buf.size()), body.size());
			char c;
			EXPECT_EQ(f.read(&c, 1), 0u);
		},
		[&](cStrFile& f) {
			std::string s;
			while (f.gets(s)) {}
		},
		[&](cStrFile& f) {
			std::vector<char> buf(64);
			while (f.gets(buf.data(), (unsigned)buf.size())) {}
		},
	};
	for (const auto& fn_read : Xa_read) {
		{
			cStrFile f(gz.c_str());
			fn_read(f);
		}
		for (size_t N_cut : { 1, 4, 8, 9 }) {
			SCOPED_TRACE(N_cut);
			const std::string cut = d.file("cut" + std::to_string(N_cut) + ".gz");
			writeFile(cut, raw.substr(0, raw.size() - N_cut));
			EXPECT_EXIT({
				cStrFile f(cut.c_str());
				fn_read(f);
			}, ::testing::ExitedWithCode(1),
				"GZIP library error : \\[unexpected end of file\\] while reading \\[.*cut");
		}
	}
}

TEST(StrFile, WrapsOpenStreamAndCloses)
{
	FILE* t = tmpfile();
	ASSERT_NE(t, nullptr);
	fputs("w1\nw2\n", t);
	::rewind(t);
	cStrFile f(t);
	EXPECT_EQ(f.isFailed(), 0);
	EXPECT_EQ(byUgets(f), (Lines{ "w1", "w2" }));
	EXPECT_EQ(f.close(), 0);
	EXPECT_EQ(f.close(), 0);
	EXPECT_NE(f.end(), 0);
	char buf[8];
	EXPECT_EQ(f.gets(buf, sizeof(buf)), nullptr);
}

TEST(NetFile, GetHostParsesHostAndPort)
{
	struct Case {
		const char* url;
		const char* host;
		unsigned port;
	} cases[] = {
		{ "http://10.0.0.1", "10.0.0.1", 80 },
		{ "http://10.0.0.1/a/b", "10.0.0.1", 80 },
		{ "http://host:8080", "host", 8080 },
		{ "http://h:81/x:9", "h", 81 },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.url);
		unsigned port = 0;
		EXPECT_EQ(cNetFile::_getHost(c.url, &port), c.host);
		EXPECT_EQ(port, c.port);
	}
}

TEST(NetFileDeath, GetHostRejectsBadUrls)
{
	unsigned port;
	EXPECT_EXIT(cNetFile::_getHost("ftp://10.0.0.1/", &port), ::testing::ExitedWithCode(1),
		"Invalid URL format \\[ftp://10.0.0.1/\\]");
	EXPECT_EXIT(cNetFile::_getHost("http:///path", &port), ::testing::ExitedWithCode(1),
		"No host URL was found on given url \\[http:///path\\]");
	EXPECT_EXIT(cNetFile::_getHost("http://h:8x0/", &port), ::testing::ExitedWithCode(1),
		"Invalid URL format");
}
