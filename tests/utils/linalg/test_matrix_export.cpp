/*
 * Checks the text matrix writers byte for byte: each writer's file, named from the output prefix
 * plus a dot and its name, is read back and compared with a fixed string, and its stderr is
 * searched for the expected notice. A temporary directory with an output-prefix guard gives each
 * test a fresh place for its files, and GzGuard clears OPTION()->B_gz for the test's duration.
 * Further tests cover the "res" prefix used when no prefix is set, names holding printf conversion
 * specifications, and bad arguments that halt with exit code 1 before any file is created.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/option.h"
#include "support/testutil.h"
#include "utils/linalg/matrix_export.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using testutil::OutPrefix;
using testutil::TempDir;

namespace {

// Only stat's return code is used: 0 means something exists at the path, which is how the halt
// test shows that no file was opened.
bool exists(const std::string& path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// The member initializer reads the old B_gz before the constructor body sets it to 0, and the
// destructor puts it back, so the global option leaves each test as it came in.
struct GzGuard {
	int B_gz = OPTION()->B_gz;
	GzGuard() { OPTION()->B_gz = 0; }
	~GzGuard() { OPTION()->B_gz = B_gz; }
};

} // namespace

// Every writer on the 2 x 2 fixture [[1, 2.5], [3, 4]] (or its counterpart
// in the writer's storage): the file text and the announcement.
TEST(MatrixExport, GoldenTextOfEveryWriter)
{
	// The order matters: the directory has to exist before OutPrefix points into it, and
	// destructors run in reverse, so the prefix guard ends before the directory goes.
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	GzGuard X_gz;
	// The same path that OutPrefix was given; the expected notices embed it.
	const std::string S_pre = X_dir.file("run");

	alignas(16) double Ra_r0[2] = { 1, 2.5 }, Ra_r1[2] = { 3, 4 };
	double* M[2] = { Ra_r0, Ra_r1 };
	// The float fixture puts -9 at (1, 1). The "f" and "f1" cases print it as -9, while "vf"
	// writes it as NA.
	float Fa_r0[2] = { 1, 2.5f }, Fa_r1[2] = { 3, -9 };
	float* F[2] = { Fa_r0, Fa_r1 };
	std::vector<double*> Vd = { Ra_r0, Ra_r1 };
	std::vector<float*> Vf = { Fa_r0, Fa_r1 };
	// In case "c", the -9 at (1, 0) is written as NA and the other entries as integers.
	char Ba_r0[2] = { 0, 2 }, Ba_r1[2] = { -9, 1 };
	char* C[2] = { Ba_r0, Ba_r1 };
	// Symmetric storage of [[1, 2], [2, 3]].
	alignas(16) double Ra_s0[1] = { 1 }, Ra_s1[2] = { 2, 3 };
	// Lower-triangle storage: row i holds i + 1 values, so row 0 has one value and row 1 has two.
	double* S[2] = { Ra_s0, Ra_s1 };
	alignas(16) double Ra_d[2] = { 5, 6 };
	double* D[1] = { Ra_d };
	// Sparse 2 x 3: row 0 holds 1 at column 0 and 2 at column 2, row 1 holds 3
	// at column 1; and a matrix whose only entry is 7 at (1, 2).
	const double Ra_pv[3] = { 1, 2, 3 }, Ra_p7[1] = { 7 };
	// Compressed rows: each entry of Na_pe is the end of its row in the value array, so row 0
	// covers values 0..1 and row 1 covers value 2, and Na_pc gives each value's column. For p7,
	// row 0 ends at 0 (empty) and row 1 ends at 1, holding 7 at column 2.
	const unsigned Na_pe[2] = { 2, 3 }, Na_pc[3] = { 0, 2, 1 }, Na_7e[2] = { 0, 1 }, Na_7c[1] = { 2 };

	const std::vector<std::string> H = { "a", "b" }, R = { "r1", "r2" };
	// In "mna" and "mhr" the entry equal to 2.5 at (0, 1) is written as NA, and every other entry
	// is written normally.
	const double R_miss = 2.5;

	struct Case {
		const char* S_name;
		std::function<void()> write;
		std::string S_text;
		std::string S_notice;  // empty: the writer announces nothing
	};
	const std::string S_mat = "Export matrix [" + S_pre + ".";
	// The expected texts show the layout: a tab after every value, a newline after each row, a
	// header row when column names are given and the row name first in each row. A digit argument
	// switches to scientific notation with that many decimals, so 3 gives 1.000e+00. The "vf" and
	// "c" notices put the dimensions in parentheses, and "bh" expects a warning in place of an
	// Export line.
	const std::vector<Case> X = {
		{ "m", [&] { exportMatrix("m", M, 2, 2); }, "1\t2.5\t\n3\t4\t\n", S_mat + "m] [2 * 2]" },
		{ "m3", [&] { exportMatrix("m3", M, 2, 2, nullptr, nullptr, 3, nullptr); },
			"1.000e+00\t2.500e+00\t\n3.000e+00\t4.000e+00\t\n", S_mat + "m3] [2 * 2]" },
		{ "mna", [&] { exportMatrix("mna", M, 2, 2, &H, &R, 0, &R_miss); }, "a\tb\t\nr1\t1\tNA\t\nr2\t3\t4\t\n",
			S_mat + "mna] [2 * 2]" },
		{ "mh", [&] { exportMatrix("mh", M, 2, 2, &H); }, "a\tb\t\n1\t2.5\t\n3\t4\t\n", S_mat + "mh] [2 * 2]" },
		{ "mhr", [&] { exportMatrix("mhr", M, 2, 2, &H, &R, &R_miss); }, "a\tb\t\nr1\t1\tNA\t\nr2\t3\t4\t\n",
			S_mat + "mhr] [2 * 2]" },
		{ "f", [&] { exportMatrix("f", F, 2, 2); }, "1\t2.5\t\n3\t-9\t\n", S_mat + "f] [2 * 2]" },
		{ "f1", [&] { exportMatrix("f1", F, 2, 2, nullptr, &R, 1, &R_miss); }, "r1\t1.0e+00\tNA\t\nr2\t3.0e+00\t-9.0e+00\t\n",
			S_mat + "f1] [2 * 2]" },
		{ "v", [&] { exportMatrix("v", Vd, 2); }, "1\t2.5\t\n3\t4\t\n", S_mat + "v] [2 * 2]" },
		{ "v2", [&] { exportMatrix("v2", Vd, 99, 2); }, "1\t2.5\t\n3\t4\t\n", S_mat + "v2] [2 * 2]" },
		{ "vp", [&] { exportMatrix("vp", Vd, 1, &H, &R, 2, nullptr); }, "a\tb\t\nr1\t1.00e+00\t\nr2\t3.00e+00\t\n",
			S_mat + "vp] [2 * 1]" },
		{ "vf", [&] { exportMatrix("vf", Vf, 2, &H); }, "a\tb\t\n1\t2.5\t\n3\tNA\t\n", S_mat + "vf] (2 * 2)" },
		{ "c", [&] { exportMatrix("c", C, 2, 2); }, "0\t2\t\nNA\t1\t\n", S_mat + "c] (2 * 2)" },
		{ "s", [&] { exportSymMat("s", S, 2); }, "1\t2\t\n2\t3\t\n", "Export symmetric matrix [" + S_pre + ".s] [2]" },
		{ "sn", [&] { exportSymMat("sn", S, 2, &H, &R, 1); }, "a\tb\t\nr1 1.0e+00\t2.0e+00\t\nr2 2.0e+00\t3.0e+00\t\n",
			"Export symmetric matrix [" + S_pre + ".sn] [2]" },
		{ "b", [&] { exportBlkMat("b", M, 2, 2); }, "1\t2.5\t0 0 \n3\t4\t0 0 \n0 0 1\t2.5\t\n0 0 3\t4\t\n",
			"Export block matrix [" + S_pre + ".b] [2*2 * 2*2]" },
		{ "bh", [&] { exportBlkMat("bh", M, 2, 1, &H, 0); }, "1\t2.5\t\n3\t4\t\n", "colNames will be ignored" },
		{ "d", [&] { exportDiagMat("d", D, 2); }, "5\t0 \n0 6\t\n", "" },
		{ "dh", [&] { exportDiagMat("dh", D, 2, &H, 2); }, "a\tb\t\n5.00e+00\t0 \n0 6.00e+00\t\n", "" },
		{ "i", [&] { exportIdtMat("i", 2, &H, &R); }, "a\tb\t\nr1 1 0 \nr2 0 1 \n", "" },
		{ "o", [&] { exportValMat(1, "o", 2); }, "1 1 \n1 1 \n", "" },
		{ "oh", [&] { exportValMat(0.5, "oh", 2, &H); }, "a\tb\t\n0.5 0.5 \n0.5 0.5 \n", "" },
		{ "p7", [&] { exportSpsMat("p7", Ra_p7, 2, 3, Na_7e, Na_7c); }, "0\t0\t0\t\n0\t0\t7\t\n",
			"Export sparse matrix [" + S_pre + ".p7] [2 * 3]" },
		{ "p", [&] { exportSpsMat("p", Ra_pv, 2, 3, Na_pe, Na_pc, &H, 1); }, "a\tb\t\n1.0e+00\t0\t2.0e+00\t\n0\t3.0e+00\t0\t\n",
			"Export sparse matrix [" + S_pre + ".p] [2 * 3]" },
	};
	// Stderr is captured around each write by itself, so a notice is checked against the writer
	// that printed it.
	for (const Case& C : X) {
		::testing::internal::CaptureStderr();
		C.write();
		std::string S_err = ::testing::internal::GetCapturedStderr();
		EXPECT_EQ(testutil::readRaw(X_dir.file(std::string("run.") + C.S_name)), C.S_text) << C.S_name;
		// An empty expected notice means "Export" must not appear on stderr at all. Otherwise the
		// expected text must appear somewhere in the output.
		if (C.S_notice.empty())
			EXPECT_EQ(S_err.find("Export"), std::string::npos) << C.S_name << ": " << S_err;
		else
			EXPECT_NE(S_err.find(C.S_notice), std::string::npos) << C.S_name << ": " << S_err;
	}
}

// Without --out the file and the notice use the prefix "res".
TEST(MatrixExport, DefaultPrefixInNotice)
{
	TempDir X_dir;
	// getcwd returns null when the path does not fit in 4096 bytes, and the ASSERT stops the test
	// in that case.
	char S_cwd[4096];
	ASSERT_NE(getcwd(S_cwd, sizeof(S_cwd)), nullptr);
	// Moving into the temporary directory makes the default prefix land there. The saved directory
	// is restored at the end.
	ASSERT_EQ(chdir(X_dir.path().c_str()), 0);
	GzGuard X_gz;
	alignas(16) double Ra_r0[2] = { 1, 2.5 }, Ra_r1[2] = { 3, 4 };
	double* M[2] = { Ra_r0, Ra_r1 };
	::testing::internal::CaptureStderr();
	// No OutPrefix is set here, so both the notice and the file name use "res": the file is res.m
	// in the current directory.
	exportMatrix("m", M, 2, 2);
	EXPECT_NE(::testing::internal::GetCapturedStderr().find("Export matrix [res.m] [2 * 2]"), std::string::npos);
	EXPECT_EQ(testutil::readRaw(X_dir.file("res.m")), "1\t2.5\t\n3\t4\t\n");
	ASSERT_EQ(chdir(S_cwd), 0);
}

// Names and suffixes are data: conversion specifications in them are written
// as they are.
TEST(MatrixExport, NamesAreNeverFormats)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	GzGuard X_gz;
	alignas(16) double Ra_r0[1] = { 1 };
	double* M[1] = { Ra_r0 };
	// Conversion specifications in the file name, header and row name must reach the file exactly
	// as written.
	const std::vector<std::string> H = { "%s%n" }, R = { "%d%n" };
	exportMatrix("x%s%n", M, 1, 1, &H, &R, 0, nullptr);
	// M serves as a 1 x 1 lower triangle here. The symmetric writer puts a space, not a tab, after
	// the row name.
	exportSymMat("y", M, 1, &H, &R, 0);
	EXPECT_EQ(testutil::readRaw(X_dir.file("run.x%s%n")), "%s%n\t\n%d%n\t1\t\n");
	EXPECT_EQ(testutil::readRaw(X_dir.file("run.y")), "%s%n\t\n%d%n 1\t\n");
}

// Bad arguments stop the run before any file is opened.
TEST(MatrixExport, BadArgumentsHaltBeforeOpening)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	alignas(16) double Ra_d[2] = { 5, 6 };
	// The null second row is there for case "n", which reads D as a full 2 x 2 matrix.
	double* D[2] = { Ra_d, nullptr };
	const std::vector<std::string> One = { "a" };
	// The one row ends at value 2, so it holds two entries, at columns 2 and 1. Column 1 lies
	// inside the 3 columns, so it is rejected for coming after column 2.
	const unsigned Na_e[1] = { 2 }, Na_c[2] = { 2, 1 };

	struct Case {
		const char* S_name;
		std::function<void()> write;
		const char* S_msg;
	};
	const std::vector<Case> X = {
		{ "d", [&] { exportDiagMat("d", D, 2, &One, 0); }, "Column names given but length\\[1\\] is not expected\\[2\\]" },
		{ "i", [&] { exportIdtMat("i", 2, &One); }, "Column names given but length\\[1\\] is not expected\\[2\\]" },
		{ "o", [&] { exportValMat(1, "o", 2, &One); }, "Column names given but length\\[1\\] is not expected\\[2\\]" },
		{ "r2", [&] { exportIdtMat("r2", 2, nullptr, &One); }, "Row names of exported matrix" },
		{ "n", [&] { exportMatrix("n", D, 2, 2); }, "SYST_NULL_DATA.*Exported matrix row" },
		{ "p", [&] { exportSpsMat("p", Ra_d, 1, 3, Na_e, Na_c); }, "Sparse entry \\[1\\] of row \\[0\\] has an invalid column \\[1\\]" },
	};
	for (const Case& C : X) {
		// The writer runs in a child process, and its exit code must be 1 with stderr matching the
		// regex; brackets are escaped because of that. The file check that follows runs in the
		// parent.
		EXPECT_EXIT(C.write(), ExitedWithCode(1), C.S_msg) << C.S_name;
		EXPECT_FALSE(exists(X_dir.file(std::string("run.") + C.S_name))) << C.S_name;
	}
}
