/*
 * Tests cTableExporter, which writes a table to the output prefix plus a suffix, with a header and
 * rows checked against a format string of one letter per column. Rows arrive whole through write,
 * piecewise through put and next, through writeVariant (with the variant flag set, four leading
 * columns CHR, VARIANT, POS and ALT are added) and through sampleWise. Each table is closed by
 * leaving a scope before its file is read, because rows may be held back until the exporter is
 * destroyed. The death tests expect a refused row, type or declaration to end the run with code 1
 * and a message naming the column. A layout chosen with setNextLayout holds for the next table
 * only.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "dataset/io.h"
#include "core/option.h"
#include "dataset/table.h"
#include "support/testutil.h"

using namespace TORVEL;
using testutil::OutPrefix;
using testutil::TempDir;

namespace {

// Missing marker of real columns: written "NA" in the tabular layout.
const double NaN = std::nan("");

// Saves the global B_gz and B_indel at construction and restores them on destruction, so a test
// that sets them leaves OPTION() as it found it.
struct FlagGuard {
	int B_gz = OPTION()->B_gz;
	int B_indel = OPTION()->B_indel;
	~FlagGuard() {
		OPTION()->B_gz = B_gz;
		OPTION()->B_indel = B_indel;
	}
};

// A variant record that owns its texts.
struct Variant {
	// X.name and X.indel2 point into these strings, so X is only usable while this Variant lives;
	// a copy's X would still point into the source's strings.
	std::string S_name, S_al2;
	xVariant X;
	Variant(int N_chr, const char* S_n, int N_pos, char C_al2, const char* S_indel2 = nullptr)
		: S_name(S_n), S_al2(S_indel2 ? S_indel2 : "") {
		X.chr = N_chr;
		X.name = &S_name[0];
		X.pos = N_pos;
		X.al2 = C_al2;
		// With no indel text, indel2 stays null; with B_indel set such a variant is written with
		// ALT "<NA>".
		X.indel2 = S_indel2 ? &S_al2[0] : nullptr;
	}
};

} // namespace

// Constructor arguments: suffix, format letters, description (nullptr announces nothing), variant
// flag, column count, names. Row a traces -1 in an "i" column and NaN to NA, while -2 stays and
// 1e-7 prints as "1e-07".
TEST(TableExporter, HeaderAndMissingValueRules)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("t"));
	{
		cTableExporter X_t("basic.res", "siir", nullptr, 0, 4, "NAME", "N", "M", "P");
		X_t.write(4, "a", 3, -1, NaN);
		X_t.write(4, std::string("b"), -2, 0, 1e-7);
	}
	EXPECT_EQ(testutil::readRaw(X_dir.file("t.basic.res")),
		"NAME\tN\tM\tP\na\t3\tNA\tNA\nb\t-2\t0\t1e-07\n");

	// One column per case: the letter, the value and its text.
	struct { const char* S_type; xTableValue X_val; const char* S_want; } Xa_case[] = {
		{ "i", -1, "NA" },
		{ "i", -2, "-2" },
		{ "i", INT_MAX, "2147483647" },
		{ "i", 5u, "5" },
		{ "z", -1LL, "NA" },
		{ "z", -1, "NA" },
		{ "z", 5000000000LL, "5000000000" },
		{ "z", (size_t)7, "7" },
		{ "u", UINT_MAX, "4294967295" },
		{ "u", 0, "0" },
		{ "r", NaN, "NA" },
		{ "r", 0.123456789, "0.123457" },
		{ "r", 1.5e10, "1.5e+10" },
		{ "r", 2.5f, "2.5" },
		{ "r", -HUGE_VAL, "-inf" },
		{ "s", "", "" },
		{ "s", "NA", "NA" },
	};
	// Each case writes its own file (c0, c1, ...), closed by its inner scope before reading. -1 is
	// NA in "i" and "z" whatever its integer type, UINT_MAX prints in full in "u", and "r" keeps
	// six significant digits: 0.123456789 becomes "0.123457".
	int N_i = 0;
	for (const auto& X_c : Xa_case) {
		std::string S_suffix = "c" + std::to_string(N_i++);
		SCOPED_TRACE(S_suffix);
		{
			cTableExporter X_t(S_suffix.c_str(), X_c.S_type, nullptr, 0, 1, "V");
			X_t.write(1, X_c.X_val);
		}
		EXPECT_EQ(testutil::readRaw(X_dir.file("t." + S_suffix)),
			std::string("V\n") + X_c.S_want + "\n");
	}
}

// The four ways of giving names (variadic, C array with count, vector before or after the format)
// must yield the same file.
TEST(TableExporter, ConstructorsAgree)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("t"));
	std::vector<std::string> Sa_names = { "A", "B" };
	const char* Sa_c[] = { "A", "B" };
	{
		cTableExporter X_1("c1", "si", nullptr, 0, 2, "A", std::string("B"));
		cTableExporter X_2("c2", Sa_c, 2, "si", nullptr, 0);
		cTableExporter X_3("c3", Sa_names, "si", nullptr, 0);
		cTableExporter X_4("c4", "si", nullptr, 0, Sa_names);
		// A zero-column table: write(0) gives an empty header line and an empty row, "\n\n".
		cTableExporter X_5("c5", "", nullptr, 0, 0);
		for (cTableExporter* Cp_t : { &X_1, &X_2, &X_3, &X_4 })
			Cp_t->write(2, "x", 1);
		X_5.write(0);
	}
	for (const char* S_s : { "c1", "c2", "c3", "c4" })
		EXPECT_EQ(testutil::readRaw(X_dir.file(std::string("t.") + S_s)), "A\tB\nx\t1\n") << S_s;
	EXPECT_EQ(testutil::readRaw(X_dir.file("t.c5")), "\n\n");
}

TEST(TableExporter, VariantRows)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("t"));
	FlagGuard X_flags;
	Variant X_v1(1, "rs1", 100, 'A'), X_v2(0, "rs2", 200, 0);
	{
		// With the variant flag the count grows from 1 to 5 columns. chr 0 prints "Un", al2 0
		// prints "<NA>".
		cTableExporter X_t("vrt.res", "r", nullptr, 1, 1, "P");
		EXPECT_EQ(X_t.getColumnCount(), 5u);
		X_t.writeVariant(&X_v1.X, 0.5);
		X_t.writeVariant(&X_v2.X, NaN);
		// Five plain values fill the variant columns by hand, so CHR can be a text such as "X";
		// 2.0 prints "2".
		X_t.write(5, "X", "rs3", 300, "G", 2.0);
	}
	EXPECT_EQ(testutil::readRaw(X_dir.file("t.vrt.res")),
		"CHR\tVARIANT\tPOS\tALT\tP\n"
		"1\trs1\t100\tA\t0.5\n"
		"Un\trs2\t200\t<NA>\tNA\n"
		"X\trs3\t300\tG\t2\n");

	// With --indel the allele-2 text is shown.
	OPTION()->B_indel = 1;
	// With B_indel set ALT comes from indel2: "ATT" for X_i1, "<NA>" for X_i2, which has none.
	Variant X_i1(2, "del1", 5, 'A', "ATT"), X_i2(2, "del2", 6, 'A');
	{
		// No extra columns: only the four variant columns.
		cTableExporter X_t("indel.res", "", nullptr, 1, 0);
		X_t.writeVariant(&X_i1.X);
		X_t.writeVariant(&X_i2.X);
	}
	EXPECT_EQ(testutil::readRaw(X_dir.file("t.indel.res")),
		"CHR\tVARIANT\tPOS\tALT\n2\tdel1\t5\tATT\n2\tdel2\t6\t<NA>\n");
}

TEST(TableExporter, PiecewiseRows)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("t"));
	{
		cTableExporter X_t("pw.res", "sir", nullptr, 0, 3, "A", "B", "C");
		// put(n, ...) adds n values to the open row and put(0) adds none; next() closes the row
		// once all three columns are filled.
		X_t.put(2, "a", 1);
		X_t.put(0);
		X_t.put(1, 0.5);
		X_t.next();
		X_t.put(1, "b");
		// -1 in "i" and NaN in "r" both print NA.
		X_t.put(2, -1, NaN);
		X_t.next();
		X_t.write(3, "c", 3, 1.0);
	}
	EXPECT_EQ(testutil::readRaw(X_dir.file("t.pw.res")), "A\tB\tC\na\t1\t0.5\nb\tNA\tNA\nc\t3\t1\n");
}

// Rows of write() are held back and written in batches: whatever comes
// between them (a row of the general path, a piecewise row, a variant row,
// the end of the table) must find the rows before it written, in order.
TEST(TableExporter, HeldBackRowsKeepTheirPlace)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("t"));
	std::string S_want = "CHR\tVARIANT\tPOS\tALT\tS\tI\tR\n";
	Variant X_v(3, "rs9", 40, 'G');
	{
		// 12,000 plain rows plus one row of each other kind; S_want grows alongside, so the order
		// of every row is checked.
		cTableExporter X_t("held.res", "sir", nullptr, 1, 3, "S", "I", "R");
		// More than one batch of plain rows, each kind of other row between
		for (int i = 0; i < 12000; i++) {
			// Seven values: the four variant columns given as plain values, then S, I, R.
			X_t.write(7, "1", "v", 1, "A", "s" + std::to_string(i), i, 0.5);
			S_want += "1\tv\t1\tA\ts" + std::to_string(i) + "\t" + std::to_string(i) + "\t0.5\n";
			if (i == 3000) {
				// An unsigned value in a signed column takes the general path
				X_t.write(7, "1", "v", 1, "A", "g", 7u, 1.0);
				S_want += "1\tv\t1\tA\tg\t7\t1\n";
			} else if (i == 6000) {
				// writeVariant takes only the values after the variant columns; -1 and NaN print
				// NA.
				X_t.writeVariant(&X_v.X, "wv", -1, NaN);
				S_want += "3\trs9\t40\tG\twv\tNA\tNA\n";
			} else if (i == 9000) {
				// Four values, then three, make the seven columns that next() needs.
				X_t.put(4, "1", "v", 1, "A");
				X_t.put(3, "p", 2, 2.0);
				X_t.next();
				S_want += "1\tv\t1\tA\tp\t2\t2\n";
			}
		}
	}
	EXPECT_EQ(testutil::readRaw(X_dir.file("t.held.res")), S_want);

	// A refused row stops the run with the rows before it in the file
	EXPECT_EXIT({
		cTableExporter X_t("cut.res", "si", nullptr, 0, 2, "A", "B");
		X_t.write(2, "a", 1);
		X_t.write(2, "b", 2);
		X_t.write(2, "c", 2.5);
	}, ::testing::ExitedWithCode(1), "Column \\[B\\]");
	// The file was written by the EXPECT_EXIT child: rows a and b are in it, and row c stopped the
	// run because 2.5 is a real given to integer column B.
	EXPECT_EQ(testutil::readRaw(X_dir.file("t.cut.res")), "A\tB\na\t1\nb\t2\n");
}

// EXPECT_EXIT runs each statement in a child, so X_t in this process keeps an empty row and every
// case starts fresh.
TEST(TableExporterDeathTest, RowShapeErrorsStopTheRun)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("t"));
	cTableExporter X_t("bad.res", "sir", nullptr, 0, 3, "A", "B", "C");
	// Fewer values than the table has columns.
	EXPECT_EXIT(X_t.write(2, "a", 1), ::testing::ExitedWithCode(1),
		"TableExporter # element error!");
	// Announces three values but passes two.
	EXPECT_EXIT(X_t.write(3, "a", 1), ::testing::ExitedWithCode(1),
		"\\[2\\] values were given for a row of \\[3\\] values");
	// next() before the row is full.
	EXPECT_EXIT({ X_t.put(2, "a", 1); X_t.next(); }, ::testing::ExitedWithCode(1),
		"Invalid position");
	EXPECT_EXIT(X_t.next(), ::testing::ExitedWithCode(1), "Invalid position");
	// A put that would run past the last column.
	EXPECT_EXIT({ X_t.put(2, "a", 1); X_t.put(2, 1.0, 2.0); }, ::testing::ExitedWithCode(1),
		"Misaligned internal position");
	EXPECT_EXIT({ X_t.put(3, "a", 1, 1.0); X_t.put(1, "b"); }, ::testing::ExitedWithCode(1),
		"Misaligned internal position");
	EXPECT_EXIT(X_t.put(2, "a"), ::testing::ExitedWithCode(1),
		"\\[1\\] values were given where \\[2\\] were announced");
	// A whole row while a piecewise row is still open.
	EXPECT_EXIT({ X_t.put(1, "a"); X_t.write(3, "a", 1, 1.0); }, ::testing::ExitedWithCode(1),
		"built piecewise is not complete");

	Variant X_v(1, "rs1", 1, 'A');
	// writeVariant on a table made without the variant flag.
	EXPECT_EXIT(X_t.writeVariant(&X_v.X, "a", 1, 1.0), ::testing::ExitedWithCode(1),
		"has no variant columns");
	cTableExporter X_vt("badv.res", "r", nullptr, 1, 1, "P");
	// Variant table with one extra column: writeVariant with no values and write with one value
	// are both short of five.
	EXPECT_EXIT(X_vt.writeVariant(&X_v.X), ::testing::ExitedWithCode(1),
		"TableExporter # element error!");
	EXPECT_EXIT(X_vt.write(1, 1.0), ::testing::ExitedWithCode(1),
		"TableExporter # element error!");
}

// "q" is not a known letter. Each wrong value is refused with the column name and letter: "i"
// refuses 2.5 and 3000000000, "z" refuses ULLONG_MAX and a text, "u" refuses -1, "r" refuses the
// integer 3, "s" refuses 5 and a null text.
TEST(TableExporterDeathTest, TypeMismatchStopsTheRunNamingTheColumn)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("t"));
	cTableExporter X_t("typ.res", "izursq", nullptr, 0, 6, "I", "Z", "U", "R", "S", "Q");
	// A typed null, so the value goes through as a text and is refused as "a null text".
	const char* S_null = nullptr;
	// Valid values of every column, then one wrong value per column.
	EXPECT_EXIT(X_t.write(6, 2.5, 1LL, 1u, 1.0, "s", 0), ::testing::ExitedWithCode(1),
		"Column \\[I\\] \\(type \\[i\\]\\).* takes an integer.*real number \\[2.5\\]");
	EXPECT_EXIT(X_t.write(6, 3000000000LL, 1LL, 1u, 1.0, "s", 0), ::testing::ExitedWithCode(1),
		"Column \\[I\\].*integer \\[3000000000\\]");
	EXPECT_EXIT(X_t.write(6, 1, ULLONG_MAX, 1u, 1.0, "s", 0), ::testing::ExitedWithCode(1),
		"Column \\[Z\\]");
	EXPECT_EXIT(X_t.write(6, 1, "1", 1u, 1.0, "s", 0), ::testing::ExitedWithCode(1),
		"Column \\[Z\\].*a text was given");
	EXPECT_EXIT(X_t.write(6, 1, 1LL, -1, 1.0, "s", 0), ::testing::ExitedWithCode(1),
		"Column \\[U\\].*integer \\[-1\\]");
	EXPECT_EXIT(X_t.put(4, 1, 1LL, 1u, 3), ::testing::ExitedWithCode(1),
		"Column \\[R\\] \\(type \\[r\\]\\)");
	EXPECT_EXIT(X_t.write(6, 1, 1LL, 1u, 1.0, 5, 0), ::testing::ExitedWithCode(1),
		"Column \\[S\\]");
	EXPECT_EXIT(X_t.write(6, 1, 1LL, 1u, 1.0, S_null, 0), ::testing::ExitedWithCode(1),
		"Column \\[S\\].*a null text");
	// An unknown letter is found when a value of it is written.
	EXPECT_EXIT(X_t.write(6, 1, 1LL, 1u, 1.0, "s", 0), ::testing::ExitedWithCode(1),
		"HALTED in \\[_writeTabCsv\\].*TableExporter format error!");

	Variant X_v(1, "rs1", 1, 'A');
	// The text "1" for integer column N halts inside writeVariant.
	cTableExporter X_vt("typv.res", "i", nullptr, 1, 1, "N");
	EXPECT_EXIT(X_vt.writeVariant(&X_v.X, "1"), ::testing::ExitedWithCode(1),
		"HALTED in \\[writeVariant\\].*Column \\[N\\]");
}

// Refused declarations: three format letters for two names, three names announced but two given,
// and an unknown layout name found when the table is made.
TEST(TableExporterDeathTest, DeclarationErrorsStopTheRun)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("t"));
	EXPECT_EXIT(cTableExporter("h.res", "sir", nullptr, 0, 2, "A", "B"),
		::testing::ExitedWithCode(1), "Header size\\[2\\] does not match with format size\\[3\\]");
	EXPECT_EXIT(cTableExporter("h.res", "si", nullptr, 0, 3, "A", "B"),
		::testing::ExitedWithCode(1), "\\[3\\] column names were announced but \\[2\\] were given");
	EXPECT_EXIT({
		cTableExporter::setNextLayout("yaml");
		cTableExporter X_t("h.res", "s", nullptr, 0, 1, "A");
	}, ::testing::ExitedWithCode(1), "Invalid --outformat value \\[yaml\\]");
}

// A description prints a line naming the description and the full path to stderr; with nullptr
// stderr stays empty.
TEST(TableExporter, DescriptionIsAnnounced)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("t"));
	testing::internal::CaptureStderr();
	{
		cTableExporter X_t("d.res", "s", "VESTRAL gene-level result summary", 0, 1, "A");
	}
	std::string S_err = testing::internal::GetCapturedStderr();
	EXPECT_NE(S_err.find("OUTPUT"), std::string::npos) << S_err;
	EXPECT_NE(S_err.find("VESTRAL gene-level result summary is exported to [" +
		X_dir.file("t.d.res") + "]\n"), std::string::npos) << S_err;

	testing::internal::CaptureStderr();
	{
		cTableExporter X_t("q.res", "s", nullptr, 0, 1, "A");
	}
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TableExporter, GzipTable)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("t"));
	FlagGuard X_flags;
	// With B_gz the file keeps its given name without ".gz" but holds gzip data; its text read
	// through readFile is the plain tabular text.
	OPTION()->B_gz = 1;
	{
		cTableExporter X_t("g.res", "sr", nullptr, 0, 2, "A", "B");
		X_t.write(2, "x", 0.5);
	}
	EXPECT_TRUE(testutil::isGzip(X_dir.file("t.g.res")));
	EXPECT_EQ(testutil::readFile(X_dir.file("t.g.res")), "A\tB\nx\t0.5\n");
}

TEST(TableExporter, SampleWiseRows)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("t"));
	// A minimal cIO holding two samples; sampleWise writes one row per entry of Xa_sample: FID,
	// IID, then the value at the same index.
	struct Samples : public cIO {
		xSample X_a, X_b;
		const char* getFormat() override { return "io.test"; }
	} X_io;
	X_io.X_a.S_FID = "F1"; X_io.X_a.S_IID = "I1";
	X_io.X_b.S_FID = "F2"; X_io.X_b.S_IID = "I2";
	X_io.Xa_sample = { &X_io.X_a, &X_io.X_b };
	const double Ra_v[2] = { 0.25, NaN };
	{
		cTableExporter X_t("s.res", "ssr", nullptr, 0, 3, "FID", "IID", "V");
		X_t.sampleWise(&X_io, Ra_v);
	}
	EXPECT_EQ(testutil::readRaw(X_dir.file("t.s.res")), "FID\tIID\tV\nF1\tI1\t0.25\nF2\tI2\tNA\n");
}

// The same rows in every layout: variant rows (one with missing values),
// a whole row and a piecewise row, then an empty table.
TEST(TableExporter, Layouts)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("t"));
	// csv quotes names and texts but not numbers; a missing integer prints unquoted NA, a missing
	// real a quoted "NA". xml leaves missing numbers empty and writes ALT as NA, json writes null
	// and escapes the quote and backslash, tabular and csv leave them as they are. An empty table
	// keeps only its frame.
	struct { const char* S_layout; const char* S_want; const char* S_empty; } Xa_case[] = {
		{ "tabular",
			"CHR\tVARIANT\tPOS\tALT\tN\tP\n"
			"1\trs1\t100\tA\t3\t0.5\n"
			"Un\trs2\t200\t<NA>\tNA\tNA\n"
			"X\ta\"b\\c\t5\tT\t7\t1e-07\n"
			"1\trs3\t300\tG\tNA\t2.5\n",
			"S\n" },
		{ "csv",
			"\"CHR\",\"VARIANT\",\"POS\",\"ALT\",\"N\",\"P\"\n"
			"\"1\",\"rs1\",100,\"A\",3,0.5\n"
			"\"Un\",\"rs2\",200,\"<NA>\",NA,\"NA\"\n"
			"\"X\",\"a\"b\\c\",5,\"T\",7,1e-07\n"
			"\"1\",\"rs3\",300,\"G\",NA,2.5\n",
			"\"S\"\n" },
		{ "xml",
			"<?xml version=\"1.0\"?>\n<kaldenResult>\n"
			"  <kaldenRecord>\n    <CHR>1</CHR>\n    <VARIANT>rs1</VARIANT>\n    <POS>100</POS>\n"
			"    <ALT>A</ALT>\n    <N>3</N>\n    <P>0.5</P>\n  </kaldenRecord>\n"
			"  <kaldenRecord>\n    <CHR>Un</CHR>\n    <VARIANT>rs2</VARIANT>\n    <POS>200</POS>\n"
			"    <ALT>NA</ALT>\n    <N></N>\n    <P></P>\n  </kaldenRecord>\n"
			"  <kaldenRecord>\n    <CHR>X</CHR>\n    <VARIANT>a\"b\\c</VARIANT>\n    <POS>5</POS>\n"
			"    <ALT>T</ALT>\n    <N>7</N>\n    <P>1e-07</P>\n  </kaldenRecord>\n"
			"  <kaldenRecord>\n    <CHR>1</CHR>\n    <VARIANT>rs3</VARIANT>\n    <POS>300</POS>\n"
			"    <ALT>G</ALT>\n    <N></N>\n    <P>2.5</P>\n  </kaldenRecord>\n"
			"</kaldenResult>\n",
			"<?xml version=\"1.0\"?>\n<kaldenResult>\n</kaldenResult>\n" },
		{ "json",
			"[\n"
			"  {\n    \"CHR\":\"1\",\n    \"VARIANT\":\"rs1\",\n    \"POS\":100,\n"
			"    \"ALT\":\"A\",\n    \"N\":3,\n    \"P\":0.5\n  },\n"
			"  {\n    \"CHR\":\"Un\",\n    \"VARIANT\":\"rs2\",\n    \"POS\":200,\n"
			"    \"ALT\":null,\n    \"N\":null,\n    \"P\":null\n  },\n"
			"  {\n    \"CHR\":\"X\",\n    \"VARIANT\":\"a\\\"b\\\\c\",\n    \"POS\":5,\n"
			"    \"ALT\":\"T\",\n    \"N\":7,\n    \"P\":1e-07\n  },\n"
			"  {\n    \"CHR\":\"1\",\n    \"VARIANT\":\"rs3\",\n    \"POS\":300,\n"
			"    \"ALT\":\"G\",\n    \"N\":null,\n    \"P\":2.5\n  }\n"
			"]\n",
			"[\n]\n" },
	};
	Variant X_v1(1, "rs1", 100, 'A'), X_v2(0, "rs2", 200, 0);
	for (const auto& X_c : Xa_case) {
		SCOPED_TRACE(X_c.S_layout);
		std::string S_suffix = std::string(X_c.S_layout) + ".res";
		std::string S_emptySuffix = std::string(X_c.S_layout) + ".empty";
		{
			// Set again before each table, since one choice holds for one table only.
			cTableExporter::setNextLayout(X_c.S_layout);
			cTableExporter X_t(S_suffix.c_str(), "ir", nullptr, 1, 2, "N", "P");
			X_t.writeVariant(&X_v1.X, 3, 0.5);
			X_t.writeVariant(&X_v2.X, -1, NaN);
			// Six plain values fill the four variant columns by hand.
			X_t.write(6, "X", "a\"b\\c", 5, "T", 7, 1e-7);
			X_t.put(4, "1", "rs3", 300, "G");
			X_t.put(2, -1, 2.5);
			X_t.next();
		}
		{
			cTableExporter::setNextLayout(X_c.S_layout);
			cTableExporter X_t(S_emptySuffix.c_str(), "s", nullptr, 0, 1, "S");
		}
		EXPECT_EQ(testutil::readRaw(X_dir.file("t." + S_suffix)), X_c.S_want);
		EXPECT_EQ(testutil::readRaw(X_dir.file("t." + S_emptySuffix)), X_c.S_empty);
	}
	// The choice holds for one table only.
	{
		// No layout chosen: back to tabular.
		cTableExporter X_t("after.res", "s", nullptr, 0, 1, "S");
		X_t.write(1, "v");
	}
	EXPECT_EQ(testutil::readRaw(X_dir.file("t.after.res")), "S\nv\n");
}
