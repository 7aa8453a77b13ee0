/*
 * Tests cExporter, the writer that summon creates from a file-name suffix, an append flag and a
 * type number. Each test points OutPrefix at a temporary directory, writes through the writer,
 * deletes it and reads the file back, either as raw bytes or through readFile, which also reads
 * the gzip files as text. FlagGuard puts back the process-wide gzip and verbose options that the
 * tests change. The death tests check that a refused type, a missing folder, a full device or a
 * later halt end the run with status 1 and a message.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dataset/io.h"
#include "core/option.h"
#include "core/exporter.h"
#include "support/testutil.h"
#include "support/two_samples.h"

using namespace TORVEL;
using testutil::OutPrefix;
using testutil::TempDir;
using testutil::TwoSamples;

namespace {

// Restores the process-wide flags the tests change.
struct FlagGuard {
	// Both options are copied when the guard is built and written back in its destructor, so they
	// are restored on any exit from the test body.
	int B_gz = OPTION()->B_gz;
	int B_verbose = OPTION()->B_verbose;
	~FlagGuard() {
		OPTION()->B_gz = B_gz;
		OPTION()->B_verbose = B_verbose;
	}
};

// Used only to show that the gzip writer keeps the name it was given and adds no ".gz".
bool exists(const std::string& path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// Writes the same content through every operation of the writer.
void writeAll(cExporter* Cp_e, const std::string& S_long)
{
	// S_want in the first test is this sequence: fmt gives "row\t7\t0.25\n" and the one-argument
	// put writes its text as is, so "%s" and "%d" stay literal.
	Cp_e->fmt("%s\t%d\t%g\n", "row", 7, 0.25);
	Cp_e->put("100%s %d\n");  // text, not a format
	// A count of 4 repeats "-" to make "----", and the one-byte write then ends that line.
	Cp_e->put("-", 4);
	Cp_e->write("\n", 1);
	Cp_e->fmt("%s\n", S_long.c_str());
	TwoSamples X_io;
	const double Ra_v[2] = { 1.5, -2 };
	// Per the expected text, this writes one line per sample of the two-sample set: "F1\tI1\t1.5"
	// and "F2\tI2\t-2".
	Cp_e->sampleWise(&X_io, Ra_v);
}

} // namespace

TEST(Exporter, PlainAndGzipWriteTheSameTextUnderTheSameName)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	FlagGuard X_flags;
	std::string S_long(100000, 'x');  // longer than any library buffer
	std::string S_want = "row\t7\t0.25\n100%s %d\n----\n" + S_long + "\n" +
		"F1\tI1\t1.5\nF2\tI2\t-2\n";

	cExporter* Cp_e = cExporter::summon("plain.txt", 0, 0);
	writeAll(Cp_e, S_long);
	delete Cp_e;

	// The flag changes only after the first writer exists, so type 0 reads it at summon time:
	// plain.txt is plain and comp.txt is gzip.
	OPTION()->B_gz = 1;
	Cp_e = cExporter::summon("comp.txt", 0, 0);
	writeAll(Cp_e, S_long);
	delete Cp_e;

	EXPECT_EQ(testutil::readRaw(X_dir.file("run.plain.txt")), S_want);
	EXPECT_FALSE(testutil::isGzip(X_dir.file("run.plain.txt")));
	EXPECT_TRUE(testutil::isGzip(X_dir.file("run.comp.txt")));
	EXPECT_EQ(testutil::readFile(X_dir.file("run.comp.txt")), S_want);
	// The gzip file carries exactly the requested name.
	EXPECT_FALSE(exists(X_dir.file("run.comp.txt.gz")));
}

TEST(Exporter, KindsFollowTheTypeAndTheGzFlag)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("k"));
	FlagGuard X_flags;
	// Type 0 follows the gz flag, types 1 and 2 stay plain even with the flag set, and type 3 is
	// gzip even without it.
	struct { int N_type; int B_gz; bool B_wantGz; } Xa_case[] = {
		{ 0, 0, false }, { 0, 1, true },
		{ 1, 1, false }, { 2, 1, false },
		{ 3, 0, true },  { 3, 1, true },
	};
	// A NUL and a 0xff byte check that write copies bytes exactly rather than treating them as a C
	// string.
	const char S_bytes[] = { 'a', '\0', '\n', (char)0xff };
	for (const auto& X_c : Xa_case) {
		OPTION()->B_gz = X_c.B_gz;
		std::string S_suffix = "t" + std::to_string(X_c.N_type) + "g" + std::to_string(X_c.B_gz);
		cExporter* Cp_e = cExporter::summon(S_suffix, 0, X_c.N_type);
		Cp_e->write(S_bytes, sizeof(S_bytes));
		delete Cp_e;
		std::string S_path = X_dir.file("k." + S_suffix);
		SCOPED_TRACE(S_path);
		EXPECT_EQ(testutil::isGzip(S_path), X_c.B_wantGz);
		EXPECT_EQ(testutil::readFile(S_path), std::string(S_bytes, sizeof(S_bytes)));
	}
}

TEST(Exporter, AppendKeepsAndDefaultTruncates)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("a"));
	for (int N_type : { 1, 3 }) {
		SCOPED_TRACE(N_type);
		std::string S_suffix = "ap" + std::to_string(N_type);
		std::string S_path = X_dir.file("a." + S_suffix);
		cExporter* Cp_e = cExporter::summon(S_suffix, 0, N_type);
		Cp_e->put("first\n");
		delete Cp_e;
		// Append flag 1 keeps the earlier content. Per the expected text, this holds for the gzip
		// kind (3) as well as the plain kind (1).
		Cp_e = cExporter::summon(S_suffix, 1, N_type);
		Cp_e->put("second\n");
		delete Cp_e;
		EXPECT_EQ(testutil::readFile(S_path), "first\nsecond\n");

		// Append flag 0 truncates: only "third\n" is left.
		Cp_e = cExporter::summon(S_suffix, 0, N_type);
		Cp_e->put("third\n");
		delete Cp_e;
		EXPECT_EQ(testutil::readFile(S_path), "third\n");
	}
}

TEST(Exporter, PutRepeatsTheText)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("p"));
	cExporter* Cp_e = cExporter::summon("rep", 0, 1);
	// A count of 0 and an empty string both write nothing, so the file holds just "\t\t\tend".
	Cp_e->put("never", 0);
	Cp_e->put("\t", 3);
	Cp_e->put("");
	Cp_e->put("end");
	delete Cp_e;
	EXPECT_EQ(testutil::readRaw(X_dir.file("p.rep")), "\t\t\tend");
}

TEST(Exporter, BgzfRequestWarnsAndWritesPlainText)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("b"));
	testing::internal::CaptureStderr();
	// A BGZF request falls back to a plain writer. The warning, tagged [summon], is matched word
	// for word.
	cExporter* Cp_e = cExporter::summon("bg", 0, EXPORT_BGZF);
	std::string S_err = testing::internal::GetCapturedStderr();
	Cp_e->fmt("%d\n", 42);
	delete Cp_e;
	EXPECT_NE(S_err.find("WARNING"), std::string::npos) << S_err;
	EXPECT_NE(S_err.find("[summon]"), std::string::npos) << S_err;
	EXPECT_NE(S_err.find("Can't use BGZF option since this version is not supports gzip\n"),
		std::string::npos) << S_err;
	EXPECT_FALSE(testutil::isGzip(X_dir.file("b.bg")));
	EXPECT_EQ(testutil::readRaw(X_dir.file("b.bg")), "42\n");
}

TEST(ExporterDeathTest, RefusedKindsStopTheRun)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("d"));
	EXPECT_EXIT(cExporter::summon("x", 0, 5), ::testing::ExitedWithCode(1),
		"SYSERR: Unsupported export type \\[5\\]");
	EXPECT_EXIT(cExporter::summon("x", 0, -1), ::testing::ExitedWithCode(1),
		"Unsupported export type \\[-1\\]");
	// Built directly rather than through summon, the BGZF writer halts instead of falling back.
	EXPECT_EXIT(cBgzfExporter("x", 0, 0), ::testing::ExitedWithCode(1),
		"Can't use BGZF option since this version is not supports gzip");
}

TEST(Exporter, PrefixWithDirectoriesOfAnyLength)
{
	TempDir X_dir;
	// Nested folders whose path is far longer than 512 characters.
	std::string S_path = X_dir.path();
	// Four 200-character levels give a prefix of over 800 characters, and getFileName must return
	// all of it plus the suffix.
	for (int i = 0; i < 4; i++) {
		S_path += "/" + std::string(200, (char)('a' + i));
		ASSERT_EQ(mkdir(S_path.c_str(), 0700), 0);
	}
	OutPrefix X_out(S_path + "/run");
	cExporter* Cp_e = cExporter::summon("vestral.pathway.res", 0, 0);
	EXPECT_EQ(std::string(Cp_e->getFileName()), S_path + "/run.vestral.pathway.res");
	Cp_e->put("ok\n");
	delete Cp_e;
	EXPECT_EQ(testutil::readRaw(S_path + "/run.vestral.pathway.res"), "ok\n");
}

TEST(ExporterDeathTest, MissingFolderStopsTheRun)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("nofolder/run"));
	// The folder is never created, so the open fails for both the plain kind (1) and the gzip kind
	// (3), with the full path in the message.
	EXPECT_EXIT(cExporter::summon("x", 0, 1), ::testing::ExitedWithCode(1),
		"Failed to open export file \\[.*/nofolder/run\\.x\\]");
	EXPECT_EXIT(cExporter::summon("x", 0, 3), ::testing::ExitedWithCode(1),
		"Failed to open export file \\[.*/nofolder/run\\.x\\]");
}

TEST(Exporter, OpenSwitchesToANewFile)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("o"));
	for (int N_type : { 1, 3 }) {
		SCOPED_TRACE(N_type);
		std::string S_tag = std::to_string(N_type);
		cExporter* Cp_e = cExporter::summon("one" + S_tag, 0, N_type);
		Cp_e->put("1\n");
		// open closes the current file first, so "one" is complete before the writer is deleted.
		Cp_e->open(("two" + S_tag).c_str());
		EXPECT_EQ(testutil::readFile(X_dir.file("o.one" + S_tag)), "1\n");
		Cp_e->put("2\n");
		delete Cp_e;
		EXPECT_EQ(testutil::readFile(X_dir.file("o.two" + S_tag)), "2\n");
	}
}

TEST(Exporter, GzipCloseIsAnnouncedUnderVerbose)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("v"));
	FlagGuard X_flags;
	OPTION()->B_verbose = 1;
	cExporter* Cp_e = cExporter::summon("z", 0, 3);
	// Capture starts after summon, so only the close message is examined.
	testing::internal::CaptureStderr();
	delete Cp_e;
	std::string S_err = testing::internal::GetCapturedStderr();
	EXPECT_NE(S_err.find("[" + X_dir.file("v.z") + "] closed"), std::string::npos) << S_err;
}

// A result that cannot be written completely must never end in success.
TEST(ExporterDeathTest, FullDeviceStopsTheRun)
{
	TempDir X_dir;
	// Writes through the link to /dev/full fail with "no space". Buffering decides whether the
	// failure shows up at write or at close, which is why the patterns accept either word.
	ASSERT_EQ(symlink("/dev/full", X_dir.file("p.x").c_str()), 0);
	OutPrefix X_out(X_dir.file("p"));
	std::string S_big(1 << 20, 'y');
	for (int N_type : { 1, 2, 3 }) {
		SCOPED_TRACE(N_type);
		// Small output fails when it is flushed at close.
		EXPECT_EXIT({
			cExporter* Cp_e = cExporter::summon("x", 0, N_type);
			Cp_e->fmt("%s\n", "data");
			delete Cp_e;
		}, ::testing::ExitedWithCode(1), "Failed to (write|close) export file \\[.*/p\\.x\\]");
		// Large output fails while it is written.
		EXPECT_EXIT({
			cExporter* Cp_e = cExporter::summon("x", 0, N_type);
			Cp_e->write(S_big.data(), S_big.size());
			Cp_e->put(S_big.c_str());
			delete Cp_e;
		}, ::testing::ExitedWithCode(1), "Failed to (write|close) export file \\[.*/p\\.x\\]");
	}
	// A reopened writer is unbuffered: the first write fails at once.
	EXPECT_EXIT({
		cExporter* Cp_e = cExporter::summon("y", 0, 1);
		Cp_e->open("x");
		Cp_e->put("data");
		_exit(0);
	}, ::testing::ExitedWithCode(1), "Failed to write export file \\[.*/p\\.x\\]");
}

// A run stopped by a later input lists the files it had written, each once,
// so that they are not taken for complete results
TEST(ExporterDeathTest, HaltListsTheFilesWritten)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	FlagGuard X_flags;
	// first.maf is summoned twice but listed once, and the writer reopened from second.txt to
	// third.txt lists both names.
	EXPECT_EXIT(
		{
			delete cExporter::summon("first.maf", 0, 0);
			cExporter* Cp_e = cExporter::summon("second.txt", 0, 3);
			Cp_e->open("third.txt");
			delete Cp_e;
			delete cExporter::summon("first.maf", 1, 0);
			__halt("fn", "a later input is refused");
		},
		::testing::ExitedWithCode(1),
		"a later input is refused\n Result files written before the stop \\(incomplete\\): "
		"\\[[^]]*/run\\.first\\.maf\\] \\[[^]]*/run\\.second\\.txt\\] \\[[^]]*/run\\.third\\.txt\\]\n-+\n");
	// Nothing written, nothing listed
	EXPECT_EXIT(__halt("fn", "an option is refused"), ::testing::ExitedWithCode(1),
		"an option is refused\n-+\n");
	// The list is filled only inside the death-test children, so it is still empty in this
	// process.
	EXPECT_EQ(resultFiles().size(), 0u);
}
