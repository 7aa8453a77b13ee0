/*
 * Tests for the exportVector writers, which write an array to a file named by the output prefix, a
 * dot and a name, and announce it on stderr. GzGuard switches the global gz option off for a scope
 * and restores it, so most files can be read back as raw text; one test turns compression on and
 * reads through gzip. Other tests check that null arrays and short name lists halt before any file
 * exists, and that caller text is written literally.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/option.h"
#include "support/testutil.h"
#include "utils/linalg/vector_export.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using testutil::OutPrefix;
using testutil::TempDir;

namespace {

bool exists(const std::string& path)
{
	// A successful stat shows the file was created, whatever its content.
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

struct GzGuard {
	// The member initializer saves the option before the constructor body clears it, and the
	// destructor restores it even when an assertion leaves the test early.
	int B_gz = OPTION()->B_gz;
	GzGuard() { OPTION()->B_gz = 0; }
	~GzGuard() { OPTION()->B_gz = B_gz; }
};

} // namespace

// Each writer on a small fixture: the file content and the announcement.
TEST(VectorExport, GoldenTextOfEveryWriter)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	GzGuard X_gz;
	const std::string S_pre = X_dir.file("run");

	const double Ra_v[3] = { 1, 0.5, 1e-7 };
	const float Ra_f[2] = { 0.25f, 3.0f };
	std::vector<int> Na_int = { 3, -1 };
	std::vector<float> Ra_fv = { 0.5f, 2.0f };
	std::vector<double> Ra_dv = { 1e-7, -4 };
	std::vector<std::string> Sa_lines = { "a b", "100%s" };
	std::vector<std::string> Sa_names = { "a", "b" };
	const double Ra_two[2] = { 1, 2 };

	struct Case {
		const char* S_name;
		std::function<void()> write;
		std::string S_text;
		std::string S_notice;
	};
	// The last exportVector argument sets a precision: 0 writes the shortest form, 3 writes three
	// digits in exponent form, and 1 on floats writes 2.5e-01. Named writers put name, tab and
	// value on each line and end with an empty line, with the prefix P_ before each name; only n
	// names are written.
	const std::vector<Case> X = {
		{ "x", [&] { exportVector("x", Ra_v, 3, 0); }, "1\t0.5\t1e-07\t\n", "Export vector [" + S_pre + ".x] (size 3)" },
		{ "x3", [&] { exportVector("x3", Ra_v, 3, 3); }, "1.000e+00\t5.000e-01\t1.000e-07\t\n", "(size 3)" },
		{ "empty", [&] { exportVector("empty", Ra_v, 0); }, "\n", "(size 0)" },
		{ "f", [&] { exportVector("f", Ra_f, 2, 1); }, "2.5e-01\t3.0e+00\t\n", "(size 2)" },
		{ "int", [&] { exportVector("int", Na_int); }, "3\t-1\t\n", "(size 2)" },
		{ "fv", [&] { exportVector("fv", Ra_fv); }, "0.5\t2\t\n", "(size 2)" },
		{ "dv", [&] { exportVector("dv", Ra_dv); }, "1e-07\t-4\t\n", "(size 2)" },
		// n is only announced; every string is written, as data.
		{ "str", [&] { exportVector("str", Sa_lines, 7); }, "a b\n100%s\n", "(size 7)" },
		{ "named", [&] { exportVectorNamed("named", Ra_two, Sa_names, 2, nullptr, 0); }, "a\t1\nb\t2\n\n",
			"(size 2)" },
		{ "named2", [&] { exportVectorNamed("named2", Ra_two, Sa_names, 1, "P_", 2); }, "P_a\t1.00e+00\n\n",
			"(size 1)" },
		{ "unit", [&] { exportUnitVector("unit", 3); }, "1.0\t1.0\t1.0\t\n",
			"Export unit vector [" + S_pre + ".unit] (size 3)" },
		{ "val", [&] { exportValVector("val", 0.25, 3, 0); }, "0.25\t0.25\t0.25\t\n",
			"Export value[0.25] vector [" + S_pre + ".val] (size 3)" },
		{ "val2", [&] { exportValVector("val2", 0.25, 2, 2); }, "2.50e-01\t2.50e-01\t\n", "value[0.25]" },
	};
	for (const Case& C : X) {
		::testing::internal::CaptureStderr();
		C.write();
		std::string S_err = ::testing::internal::GetCapturedStderr();
		EXPECT_EQ(testutil::readRaw(X_dir.file(std::string("run.") + C.S_name)), C.S_text) << C.S_name;
		// The notice check is a substring search, which is why most cases give only the size part.
		EXPECT_NE(S_err.find(C.S_notice), std::string::npos) << C.S_name << ": " << S_err;
	}
}

TEST(VectorExport, CompressedWithGz)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	GzGuard X_gz;
	// Set after GzGuard so that the guard still restores the value from before the test.
	OPTION()->B_gz = 1;
	const double Ra_v[2] = { 1, 2 };
	exportVector("z", Ra_v, 2);
	EXPECT_TRUE(testutil::isGzip(X_dir.file("run.z")));
	// The compressed file reads back as the same row text as the uncompressed case.
	EXPECT_EQ(testutil::readFile(X_dir.file("run.z")), "1\t2\t\n");
}

// A missing array stops the run before any file is opened.
TEST(VectorExport, NullArrayHaltsBeforeOpening)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	std::vector<std::string> Sa_names = { "a" };
	const double* Rp_none = nullptr;
	const float* Fp_none = nullptr;
	const char* S_msg = "SYST_NULL_DATA.*A pointer of data for \\[Exported vector\\] should exists, but NULL given";

	EXPECT_EXIT(exportVector("d", Rp_none, 1, 0), ExitedWithCode(1), S_msg);
	EXPECT_EXIT(exportVector("f", Fp_none, 1, 2), ExitedWithCode(1), S_msg);
	EXPECT_EXIT(exportVectorNamed("n", Rp_none, Sa_names, 1), ExitedWithCode(1), S_msg);
	// None of the three halting calls left a file behind.
	for (const char* S_sfx : { "run.d", "run.f", "run.n" })
		EXPECT_FALSE(exists(X_dir.file(S_sfx))) << S_sfx;

	// Fewer names than values would read past the list.
	const double Ra_v[2] = { 1, 2 };
	// Two values with one name halt before opening, and the message gives the wanted 2 and the
	// available 1.
	EXPECT_EXIT(exportVectorNamed("m", Ra_v, Sa_names, 2), ExitedWithCode(1),
		"Dimension error on \\[Names of exported vector\\], source wants \\[2\\] but target have \\[1\\]");
	EXPECT_FALSE(exists(X_dir.file("run.m")));
}

// Prefixes, names and suffixes are data: conversion specifications in them
// are written as they are.
TEST(VectorExport, CallerTextIsNeverAFormat)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	GzGuard X_gz;
	std::vector<std::string> Sa_names = { "%d%n", "%s" };
	const double Ra_v[2] = { 1, 2 };
	// The prefix, the names and the file suffix all contain conversion specifications, and the
	// file holds them verbatim, with the prefix before each name.
	exportVectorNamed("p%s%n", Ra_v, Sa_names, 2, "%s%n", 0);
	EXPECT_EQ(testutil::readRaw(X_dir.file("run.p%s%n")), "%s%n%d%n\t1\n%s%n%s\t2\n\n");
}
