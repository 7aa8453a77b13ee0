// The --cor loader: every layout read into dataset order, files written in
// the export layouts read back, the table of refused files, --cordiag1,
// "alt.cor" with --makecor, the loader without a dataset and the (dormant)
// --x2 adjustment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analyses/relatedness/corr.h"
#include "dataset/io.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "utils/linalg/matrix.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::OutPrefix;
using testutil::TempDir;

namespace {

typedef std::vector<std::vector<double> > xRows;
typedef std::vector<std::string> xNames;

// Three samples of two families, one variant.
const char* const S_FAM3 = "F1 a 0 0 1 1\nF1 b 0 0 2 1\nF2 c 0 0 1 2\n";

std::unique_ptr<testutil::cMemReader> makeData(const std::string& S_fam,
	const std::vector<std::string>& Sa_args = {})
{
	std::string S_geno;
	for (char c : S_fam)
		if (c == '\n')
			S_geno += "A C\n";
	return qcfix::makeData(Sa_args, { S_fam, "1 v1 0 1\n", S_geno });
}

// A symmetric value for every pair of names, exact in binary and in the
// decimal forms of the writers.
double pairValue(const std::string& S_a, const std::string& S_b)
{
	static const xNames Sa_all = { "a", "b", "c", "1", "2", "3", "p", "x", "y" };
	auto fn_pos = [](const std::string& S) {
		for (size_t i = 0; i < Sa_all.size(); i++)
			if (Sa_all[i] == S)
				return (double)(i + 1);
		return 0.0;
	};
	return fn_pos(S_a) * fn_pos(S_b) / 8.0 + (S_a == S_b ? 1.0 : 0.0);
}

xRows valuesFor(const xNames& Sa_names)
{
	xRows Ra(Sa_names.size(), std::vector<double>(Sa_names.size()));
	for (size_t i = 0; i < Sa_names.size(); i++)
		for (size_t j = 0; j < Sa_names.size(); j++)
			Ra[i][j] = pairValue(Sa_names[i], Sa_names[j]);
	return Ra;
}

std::string fmt(const char* S_fmt, double R)
{
	char Sa[64];
	snprintf(Sa, sizeof(Sa), S_fmt, R);
	return Sa;
}

// The square export: IIDs each followed by a tab, then rows of "%.10e\t".
std::string squareFile(const xNames& Sa_names, const xRows& Ra, bool B_header = true)
{
	std::string S;
	if (B_header) {
		for (const std::string& S_n : Sa_names)
			S += S_n + "\t";
		S += "\n";
	}
	for (const auto& Ra_row : Ra) {
		for (double R : Ra_row)
			S += fmt("%.10e", R) + "\t";
		S += "\n";
	}
	return S;
}

template <typename T>
void putBytes(std::string& S, T X)
{
	S.append((const char*)&X, sizeof(T));
}

// The "EMMA_KIN" export: magic, n, 0, row i from the diagonal to column 0,
// the trailer 1.0, then (length, IID) per sample.
std::string emmaFile(const xNames& Sa_names, const xRows& Ra)
{
	std::string S = "EMMA_KIN";
	putBytes<uint32_t>(S, (uint32_t)Sa_names.size());
	putBytes<uint32_t>(S, 0);
	for (size_t i = 0; i < Sa_names.size(); i++)
		for (size_t k = 0; k <= i; k++)
			putBytes<double>(S, Ra[i][i - k]);
	putBytes<double>(S, 1.0);
	for (const std::string& S_n : Sa_names) {
		putBytes<uint32_t>(S, (uint32_t)S_n.size());
		S += S_n;
	}
	return S;
}

// The GCTA export: "<path>.bin" with M[i][0..i] as floats, "<path>.id" with
// "FID\tIID" lines.
void grmFiles(const std::string& S_path, const xNames& Sa_fids, const xNames& Sa_iids,
	const xRows& Ra)
{
	std::string S_bin, S_id;
	for (size_t i = 0; i < Sa_iids.size(); i++) {
		for (size_t j = 0; j <= i; j++)
			putBytes<float>(S_bin, (float)Ra[i][j]);
		S_id += Sa_fids[i] + "\t" + Sa_iids[i] + "\n";
	}
	testutil::writeFile(S_path + ".bin", S_bin);
	testutil::writeFile(S_path + ".id", S_id);
}

std::string pairedFile(const xNames& Sa_names, const xRows& Ra)
{
	std::string S = "SAMP1\tSAMP2\tKINSHIP2\n";
	for (size_t i = 0; i < Sa_names.size(); i++)
		for (size_t j = 0; j <= i; j++)
			S += Sa_names[i] + "\t" + Sa_names[j] + "\t" + fmt("%g", Ra[i][j]) + "\n";
	return S;
}

// The text with an empty line and a line of blanks before it, one after each
// of its lines, and an empty line after it ending in a blank and CR LF.
std::string withBlanks(const std::string& S)
{
	std::string S_out = "\n \t\n";
	for (size_t p = 0; p < S.size();) {
		size_t N_end = S.find('\n', p);
		S_out += S.substr(p, N_end - p + 1) + (N_end % 2 ? "\n" : "\t\n");
		p = N_end + 1;
	}
	return S_out + " \r\n";
}

xRows matrixOf(cCorrAnalysis& C)
{
	xRows Ra;
	double** Ra_m = C.getCorr();
	for (unsigned i = 0; i < C.Cp_corMat->row(); i++)
		Ra.emplace_back(Ra_m[i], Ra_m[i] + C.Cp_corMat->col());
	return Ra;
}

std::string joined(const std::vector<std::string>& Sa)
{
	std::string S;
	for (const std::string& S_l : Sa)
		S += S_l + "\n";
	return S;
}

size_t countOf(const std::string& S, const std::string& S_what)
{
	size_t N = 0;
	for (size_t p = S.find(S_what); p != std::string::npos; p = S.find(S_what, p + 1))
		N++;
	return N;
}

std::string replaceAt(std::string S, const std::string& S_dir)
{
	for (size_t p = S.find('@'); p != std::string::npos; p = S.find('@', p + S_dir.size()))
		S.replace(p, 1, S_dir);
	return S;
}

} // namespace

// Each layout read into dataset order. The dataset's samples are a, b, c
// (IIDs 1, 2, 3 for the numeric header); the files hold them in another
// order, sometimes with samples the dataset lacks.
TEST(CorrLoad, LayoutsReadIntoDatasetOrder)
{
	struct xCase {
		const char* S_what;
		const char* S_fam;
		const char* S_file;  // path inside the scratch folder
		std::function<void(const std::string&)> fn_write;
		std::vector<std::string> Sa_log, Sa_notLog;
		const char* S_miss;  // "altcor.miss.lst" content, null when not written
	};
	const xNames Sa_abc = { "a", "b", "c" };
	const xNames Sa_file = { "c", "y", "a", "x", "b" };
	const char* S_FAM123 = "F1 1 0 0 1 1\nF1 2 0 0 2 1\nF2 3 0 0 1 2\n";
	// Sample c's parents p and q have no line: placeholders without data
	const char* S_FAMP = "F1 a 0 0 1 1\nF1 b 0 0 2 1\nF2 c p q 1 2\n";
	std::vector<xCase> Xa_case = {
		{ "no header", S_FAM3, "m.txt",
			[&](const std::string& S) {
				testutil::writeFile(S, squareFile(Sa_abc, valuesFor(Sa_abc), false));
			},
			{ "AltCor format : No header, matrix format" }, {}, nullptr },
		{ "string header, reordered, with extras", S_FAM3, "m.txt",
			[&](const std::string& S) {
				testutil::writeFile(S, squareFile(Sa_file, valuesFor(Sa_file)));
			},
			{ "Non-numerical element[c->0] found in 1st line",
				"AltCor format : String header, matrix format",
				"[3/5] samples matched from alternative correlation matrix",
				"Samples in alternative correlation but not in dataset are exported to "
				"[@/res.altcor.miss.lst]",
				"Sample [x] exists in alternative correlation file but not exists in dataset",
				"[2] samples in alternative correlation are missing in dataset" },
			{}, "IID\nx\ny\n" },
		{ "numeric header", S_FAM123, "m.txt",
			[&](const std::string& S) {
				testutil::writeFile(S, squareFile({ "3", "1", "2" }, valuesFor({ "3", "1", "2" })));
			},
			{ "AltCor format : Non-string header, matrix format",
				"[3/3] samples matched" },
			{ "Non-numerical" }, nullptr },
		{ "paired, a sample without data", S_FAMP, "m.pair",
			[&](const std::string& S) {
				xNames Sa = { "p", "b", "a", "c" };
				testutil::writeFile(S, pairedFile(Sa, valuesFor(Sa)));
			},
			{ "AltCor format : String header, paired format",
				"IID [p] have not its data, will be skipped" },
			{}, nullptr },
		{ "EMMA_KIN with a sample the dataset lacks", S_FAM3, "m.kin",
			[&](const std::string& S) {
				testutil::writeFile(S, emmaFile(Sa_file, valuesFor(Sa_file)));
			},
			{ "AltCor format : String header, EMMAX format" }, { "[x]", "[y]" }, nullptr },
		{ "EMMA_KIN compressed", S_FAM3, "m.kin.gz",
			[&](const std::string& S) {
				testutil::writeGzip(S, emmaFile(Sa_file, valuesFor(Sa_file)));
			},
			{ "AltCor format : String header, EMMAX format" }, {}, nullptr },
		// Empty and blank lines are no rows. Fault prevented: a blank line of
		// a square or paired file was refused as a row without values
		{ "no header, blank lines", S_FAM3, "m.txt",
			[&](const std::string& S) {
				testutil::writeFile(S, withBlanks(squareFile(Sa_abc, valuesFor(Sa_abc), false)));
			},
			{ "AltCor format : No header, matrix format" }, {}, nullptr },
		{ "string header, blank lines", S_FAM3, "m.txt",
			[&](const std::string& S) {
				testutil::writeFile(S, withBlanks(squareFile(Sa_file, valuesFor(Sa_file))));
			},
			{ "AltCor format : String header, matrix format" }, {}, "IID\nx\ny\n" },
		{ "paired, blank lines, pairs given both ways", S_FAM3, "m.pair",
			[&](const std::string& S) {
				std::string S_p = pairedFile(Sa_abc, valuesFor(Sa_abc));
				S_p += "a\tc\t" + fmt("%g", pairValue("a", "c")) + "\n";
				testutil::writeFile(S, withBlanks(S_p));
			},
			{ "AltCor format : String header, paired format" }, {}, nullptr },
		{ "GCTA, blank lines in the id file", S_FAM3, "m.grm",
			[&](const std::string& S) {
				grmFiles(S, { "F1", "F1", "F2" }, Sa_abc, valuesFor(Sa_abc));
				testutil::writeFile(S + ".id", withBlanks(testutil::readFile(S + ".id")));
			},
			{ "[3] samples are available in GRM file" }, {}, nullptr },
		{ "GCTA, upper-case suffix", S_FAM3, "m.GRM",
			[&](const std::string& S) {
				xNames Sa_iid = { "b", "x", "c", "a" };
				grmFiles(S, { "F1", "F9", "F2", "F1" }, Sa_iid, valuesFor(Sa_iid));
			},
			{ "Given sample relationship matrix is GRM format",
				"[4] samples are available in GRM file" },
			{}, nullptr },
	};
	for (const xCase& X : Xa_case) {
		SCOPED_TRACE(X.S_what);
		TempDir X_dir;
		auto Cp_io = makeData(X.S_fam);
		OutPrefix X_out(X_dir.file("res"));
		std::string S_path = X_dir.file(X.S_file);
		X.fn_write(S_path);
		testutil::LogCapture X_log(X_dir.file("log"));
		cCorrAnalysis C(Cp_io.get(), S_path.c_str());
		std::string S_log = joined(X_log.lines());

		xNames Sa_iid;
		for (const xSample* Xp : Cp_io->Xa_sample)
			Sa_iid.push_back(Xp->S_IID);
		EXPECT_EQ(matrixOf(C), valuesFor(Sa_iid));
		EXPECT_EQ(C.Na_corN, nullptr);
		EXPECT_EQ(C.N_corSample, 3u);
		for (const std::string& S : X.Sa_log)
			EXPECT_THAT(S_log, HasSubstr(replaceAt(S, X_dir.path())));
		for (const std::string& S : X.Sa_notLog)
			EXPECT_THAT(S_log, Not(HasSubstr(S)));
		// A skipped sample is named once, however many lines name it
		EXPECT_LE(countOf(S_log, "have not its data"), 1u);
		std::string S_miss = X_dir.file("res.altcor.miss.lst");
		if (X.S_miss)
			EXPECT_EQ(testutil::readFile(S_miss), X.S_miss);
		else
			EXPECT_EQ(fopen(S_miss.c_str(), "r"), nullptr);
	}
}

// Files written in the export layouts read back to the matrix they were
// written from: the square text to its 10 digits, "EMMA_KIN" exactly, GCTA
// to float precision. (A value that is not finite is refused on reading:
// tests/e2e/malformed_inputs.sh.)
TEST(CorrLoad, ExportLayoutsReadBack)
{
	const xNames Sa_iid = { "a", "b", "c" };
	const xRows Ra = {
		{ 1.0 / 3.0, -2.5e-7, 12345.678901234 },
		{ -2.5e-7, 0.9876543210123, 0.0 },
		{ 12345.678901234, 0.0, 1e-300 },
	};
	auto fn_same = [&](const xRows& Ra_got, double R_rel, bool B_float) {
		ASSERT_EQ(Ra_got.size(), 3u);
		for (size_t i = 0; i < 3; i++)
			for (size_t j = 0; j < 3; j++) {
				double R_want = B_float ? (double)(float)Ra[i][j] : Ra[i][j];
				if (std::isnan(R_want))
					EXPECT_TRUE(std::isnan(Ra_got[i][j])) << i << "," << j;
				else
					EXPECT_NEAR(Ra_got[i][j], R_want, std::fabs(R_want) * R_rel) << i << "," << j;
			}
	};
	TempDir X_dir;
	auto Cp_io = makeData(S_FAM3);
	{
		std::string S = X_dir.file("res.empi.cor");
		testutil::writeFile(S, squareFile(Sa_iid, Ra));
		cCorrAnalysis C(Cp_io.get(), S.c_str());
		fn_same(matrixOf(C), 1e-10, false);
	}
	{
		std::string S = X_dir.file("res.kin");
		testutil::writeFile(S, emmaFile(Sa_iid, Ra));
		cCorrAnalysis C(Cp_io.get(), S.c_str());
		fn_same(matrixOf(C), 0.0, false);
	}
	{
		std::string S = X_dir.file("res.grm");
		grmFiles(S, { "F1", "F1", "F2" }, Sa_iid, Ra);
		cCorrAnalysis C(Cp_io.get(), S.c_str());
		fn_same(matrixOf(C), 0.0, true);
	}
}

// Two values of one cell that agree to six significant digits: a triangle
// printed with "%g", in file order or another, a pair given again. The
// matrix takes the values of its lower triangle (in dataset order), which is
// what its users read, in both triangles. Fault prevented: both roundings
// were kept, so the matrix read was not symmetric, and the "alt.cor" written
// from it could differ from itself by more than a reading accepts.
TEST(CorrLoad, CellsThatAgreeToSixDigits)
{
	struct xCase {
		const char* S_what;
		const char* S_file;
		const char* Sa_low[3];  // the cells (b, a), (c, a), (c, b)
	};
	const xCase Xa_case[] = {
		{ "square, lower triangle at %g",
			"a b c\n"
			"1.0000000000e+00 3.3333333333e-01 -2.8571428571e-01\n"
			"0.333333 1.5000000000e+00 1.2500000000e-01\n"
			"-0.285714 0.125 9.0000000000e-01\n",
			{ "0.333333", "-0.285714", "0.125" } },
		{ "square in another order, upper triangle at %g",
			"c a b\n"
			"0.9 -0.285714 0.125\n"
			"-2.8571428571e-01 1 0.333333\n"
			"1.2500000000e-01 3.3333333333e-01 1.5\n",
			{ "3.3333333333e-01", "-0.285714", "0.125" } },
		{ "no header, upper triangle at %g",
			"1 0.333333 -0.285714\n"
			"3.3333333333e-01 1.5 0.125\n"
			"-2.8571428571e-01 1.2500000000e-01 0.9\n",
			{ "3.3333333333e-01", "-2.8571428571e-01", "1.2500000000e-01" } },
		{ "paired, pairs given again",
			"SAMP1 SAMP2 V\na a 1\nb a 0.333333\nb b 1.5\nc a -0.285714\nc b 0.125\n"
			"c c 0.9\na b 3.3333333333e-01\na c -2.8571428571e-01\n",
			{ "3.3333333333e-01", "-2.8571428571e-01", "0.125" } },
	};
	for (const xCase& X : Xa_case) {
		SCOPED_TRACE(X.S_what);
		TempDir X_dir;
		auto Cp_io = makeData(S_FAM3, { "--makecor", "default" });
		OutPrefix X_out(X_dir.file("res"));
		std::string S_in = X_dir.file("m");
		testutil::writeFile(S_in, X.S_file);
		cCorrAnalysis C(Cp_io.get(), S_in.c_str());
		double R_ba = strtod(X.Sa_low[0], nullptr), R_ca = strtod(X.Sa_low[1], nullptr),
			R_cb = strtod(X.Sa_low[2], nullptr);
		const xRows Ra_want = {
			{ 1.0, R_ba, R_ca },
			{ R_ba, 1.5, R_cb },
			{ R_ca, R_cb, 0.9 },
		};
		EXPECT_EQ(matrixOf(C), Ra_want);
		EXPECT_EQ(testutil::readFile(X_dir.file("res.alt.cor")),
			"a\tb\tc\t\n"
			"1\t0.333333\t-0.285714\t\n"
			"0.333333\t1.5\t0.125\t\n"
			"-0.285714\t0.125\t0.9\t\n");
	}
}

// With --makecor the loaded matrix is written as "alt.cor" (IID header,
// "%g\t" cells), which reads back as a square file with a header.
TEST(CorrLoad, MakecorWritesAltCor)
{
	TempDir X_dir;
	auto Cp_io = makeData(S_FAM3, { "--makecor", "default" });
	OutPrefix X_out(X_dir.file("res"));
	const xNames Sa_file = { "c", "a", "b" };
	std::string S_in = X_dir.file("in.kin");
	testutil::writeFile(S_in, emmaFile(Sa_file, valuesFor(Sa_file)));
	cCorrAnalysis C(Cp_io.get(), S_in.c_str());
	std::string S_alt = X_dir.file("res.alt.cor");
	EXPECT_EQ(testutil::readFile(S_alt),
		"a\tb\tc\t\n"
		"1.125\t0.25\t0.375\t\n"
		"0.25\t1.5\t0.75\t\n"
		"0.375\t0.75\t2.125\t\n");
	cCorrAnalysis C_back(Cp_io.get(), S_alt.c_str());
	EXPECT_EQ(matrixOf(C_back), matrixOf(C));
}

// --cordiag1 raises a diagonal below 1 to 1 and leaves 1.2 alone.
TEST(CorrLoad, Cordiag1RaisesTheDiagonal)
{
	TempDir X_dir;
	auto Cp_io = makeData(S_FAM3, { "--cordiag1" });
	std::string S = X_dir.file("m.txt");
	testutil::writeFile(S, "0.93 0.1 0.2\n0.1 1.2 0.3\n0.2 0.3 -0.5\n");
	cCorrAnalysis C(Cp_io.get(), S.c_str());
	xRows Ra = matrixOf(C);
	EXPECT_EQ(Ra[0][0], 1.0);
	EXPECT_EQ(Ra[1][1], 1.2);
	EXPECT_EQ(Ra[2][2], 1.0);
	EXPECT_EQ(Ra[0][1], 0.1);
}

// Files the loader refuses: each stops the run with its message. "@" is the
// scratch folder.
TEST(CorrLoad, MalformedFilesHalt)
{
	const xNames Sa_abc = { "a", "b", "c" };
	const xRows Ra_abc = valuesFor(Sa_abc);
	const std::string S_emma = emmaFile(Sa_abc, Ra_abc);
	// The last name record's length, patched to more than the file holds
	std::string S_longName = S_emma;
	uint32_t N_big = 1000000;
	memcpy(&S_longName[S_longName.size() - 5], &N_big, 4);
	auto fn_count = [&](uint32_t N) {
		std::string S_e = S_emma;
		memcpy(&S_e[8], &N, 4);
		return S_e;
	};
	std::string S_grmBin;
	for (int i = 0; i < 5; i++)
		putBytes<float>(S_grmBin, 0.5f);  // six floats needed for three rows
	const std::string S_grmId = "F1 a\nF1 b\nF2 c\n";

	struct xCase {
		const char* S_what;
		std::vector<std::pair<std::string, std::string> > Xa_files;
		std::string S_path;
		std::vector<std::string> Sa_args;
		std::vector<std::string> Sa_msg;
	};
	std::vector<xCase> Xa_case;
	for (const char* S_opt : { "--corpearson", "--ibs", "--hybrid", "--medcor", "--ktau",
		"--empktau" })
		Xa_case.push_back({ S_opt, { { "m.txt", "1\n" } }, "m.txt", { S_opt },
			{ "[Computation of sample relatedness] is not allowed with [--cor] option" } });
	std::vector<xCase> Xa_more = {
		{ "cannot be opened", {}, "none.txt", {},
			{ "Failed to open [Sample relatedness matrix file] file [@/none.txt]" } },
		{ "paired line of two fields", { { "p", "SAMP1 SAMP2 V\na a 1\na b\n" } }, "p", {},
			{ "INVL_CORFORMAT", "Invalid alternative correlation format at line [3], found [2] "
				"columns but expected [3] columns in [@/p]" } },
		{ "paired value not a number", { { "p", "SAMP1 SAMP2 V\na b x1\n" } }, "p", {},
			{ "at line [2], found [2] columns" } },
		{ "paired unknown IID", { { "p", "SAMP1\tSAMP2\na z 1\n" } }, "p", {},
			{ "NULL_IID_IN_DATASET", "IID [a or z] in line [2] is not in the given dataset in "
				"[@/p]" } },
		{ "paired without the diagonal",
			{ { "p", "SAMP1 SAMP2 K\nb a 0.5\nc a 0\nc b 0\n" } }, "p", {},
			{ "Correlation for sampie pair [F1::a] and [F1::a] is lacked!" } },
		{ "square row too long", { { "m", "a b c\n1 2 3\n1 2 3 4\n1 2 3\n" } }, "m", {},
			{ "INVL_CORFILE_MORESZSAMP", "[3]th line in correlation alternation file have more "
				"samples than expected ([3] expected) in [@/m]" } },
		{ "square row too short", { { "m", "a b c\n1 2 3\n1 2\n1 2 3\n" } }, "m", {},
			{ "INVL_CORFILE_LESSSZSAMP", "[3]th line in correlation alternation file have less "
				"samples than expected ([3] expected) in [@/m]" } },
		// Without a header every row must be as wide as the matrix: a longer
		// row used to run past the end of the matrix row
		{ "no header, rows too long", { { "m", "1 2 3 4\n1 2 3 4\n1 2 3 4\n" } }, "m", {},
			{ "[1]th line in correlation alternation file have more samples than expected "
				"([3] expected) in [@/m]" } },
		{ "no header, rows too short", { { "m", "1 2\n1 2\n1 2\n" } }, "m", {},
			{ "[1]th line in correlation alternation file have less samples than expected "
				"([3] expected) in [@/m]" } },
		{ "header line but as many lines as samples", { { "m", "a b c\n1 2 3\n1 2 3\n" } }, "m",
			{}, { "This alternative correlation file have header, but # of samples are less" } },
		// Fewer data lines than header names used to leave rows unread and
		// matched samples pointing past the rows kept
		{ "too few data lines", { { "m", "a b c\n1 2 3\n" } }, "m", {},
			{ "Alternative correlation file [@/m] ends at line [2] with [1] data lines, but "
				"its header names [3] samples" } },
		{ "too many data lines", { { "m", "a b c\n1 2 3\n1 2 3\n1 2 3\n1 2 3\n" } }, "m", {},
			{ "Line [5] of alternative correlation file [@/m] is beyond the [3] samples of its "
				"header" } },
		// A value that is not a number is refused, not read as 0
		{ "value not a number", { { "m", "a b c\n1 2 3\n1 x 3\n1 2 3\n" } }, "m", {},
			{ "Value [x] in column [2] of line [3] in alternative correlation file [@/m] is not "
				"a number" } },
		{ "duplicated header name", { { "m", "a b a\n1 2 3\n1 2 3\n1 2 3\n" } }, "m", {},
			{ "Duplicated key found in header of alternative correlation matrix" } },
		{ "header lacks a sample", { { "m", "a b x y\n1 2 3 4\n1 2 3 4\n1 2 3 4\n1 2 3 4\n" } },
			"m", {}, { "Insufficient number of samples found[2] in alternative correlation "
				"matrix" } },
		{ "GRM id line of one field", { { "g.grm.id", "F1 a\nF1\nF2 c\n" },
			{ "g.grm.bin", S_grmBin } }, "g.grm", {},
			{ "Line [2] in sample relatedness matrix file [@/g.grm.id] is invalid" } },
		{ "GRM lacks a dataset sample", { { "g.grm.id", "F1 a\nF1 b\nF9 c\n" },
			{ "g.grm.bin", S_grmBin } }, "g.grm", {},
			{ "Sample [F2::c] not exists in the altcor file" } },
		{ "GRM binary too short", { { "g.grm.id", S_grmId }, { "g.grm.bin", S_grmBin } },
			"g.grm", {}, { "Failed to read GRM file [@/g.grm.bin]" } },
		{ "GRM id file missing", { { "g.grm.bin", S_grmBin } }, "g.grm", {},
			{ "Failed to open [GRM id file] file [@/g.grm.id]" } },
		{ "GRM binary file missing", { { "g.grm.id", S_grmId } }, "g.grm", {},
			{ "Failed to open [GRM file] file [@/g.grm.bin]" } },
		// A file that gives a cell two values is refused naming the first line,
		// cell or sample at fault. Fault prevented: the lower triangle of a
		// square was read and the upper one ignored (an upper triangle alone
		// read as zeros), the last of a pair's lines won, a sample listed twice
		// in the GRM id file took two rows, and a GRM binary file longer than
		// its id file was read in part
		{ "square, upper triangle only", { { "m", "a b c\n1 0.5 0.25\n0 1 0.125\n0 0 1\n" } },
			"m", {}, { "Alternative correlation file [@/m] is not symmetric: value [0] in column "
				"[1] of line [3] (samples [b] and [a]) differs from value [0.5] in column [2] of "
				"line [2]" } },
		{ "square, triangles differ",
			{ { "m", "\n1 0.5 0.2\n0.5 1 0.3\n\n0.2 0.4 1\n" } }, "m", {},
			{ "is not symmetric: value [0.4] in column [2] of line [5] (samples [c] and [b]) "
				"differs from value [0.3] in column [3] of line [3]" } },
		{ "labelled square, triangles differ",
			{ { "m", "FID IID a b c\nF1 a 1 2 3\nF1 b 2 1 3\nF2 c 3 4 1\n" } }, "m", {},
			{ "value [4] in column [4] of line [4] (samples [c] and [b]) differs from value [3] "
				"in column [5] of line [3]" } },
		{ "square, apart beyond the sixth digit",
			{ { "m", "a b c\n1 0.125 0\n0.12501 1 0\n0 0 1\n" } }, "m", {},
			{ "value [0.12501] in column [1] of line [3] (samples [b] and [a]) differs from value "
				"[0.125] in column [2] of line [2]" } },
		{ "paired, a pair given twice",
			{ { "p", "SAMP1 SAMP2 V\na a 1\nb a 0.5\n\nb b 1\na b 0.25\n" } }, "p", {},
			{ "Line [6] of alternative correlation file [@/p] gives samples [a] and [b] the value "
				"[0.25], but an earlier line gave them [0.5]" } },
		{ "GRM id lists a sample twice", { { "g.grm.id", "F1 a\nF1 b\n\nF2 c\nF1 a\n" },
			{ "g.grm.bin", S_grmBin } }, "g.grm", {},
			{ "Sample [F1::a] is listed twice in GRM id file [@/g.grm.id], at lines [1] and "
				"[5]" } },
		{ "GRM binary longer than its id file", { { "g.grm.id", S_grmId },
			{ "g.grm.bin", S_grmBin + S_grmBin } }, "g.grm", {},
			{ "GRM file [@/g.grm.bin] holds more than the [6] values of the lower triangle of "
				"the [3] samples listed in [@/g.grm.id]" } },
		// Messages give the file's own lines, blank ones counted
		{ "square row too short after blank lines",
			{ { "m", "\na b c\n \n1 2 3\n\t\n1 2\n1 2 3\n" } }, "m", {},
			{ "[6]th line in correlation alternation file have less samples than expected" } },
		{ "paired line of two fields after blank lines",
			{ { "p", "SAMP1 SAMP2 V\n\na a 1\n \na b\n" } }, "p", {},
			{ "at line [5], found [2] columns" } },
		// Counts and lengths are checked against what the file holds before
		// anything is allocated by them
		{ "EMMA_KIN cut in its names", { { "k", S_emma.substr(0, S_emma.size() - 1) } }, "k", {},
			{ "EMMA_KIN file [@/k] is truncated: the name of sample [3] has length [1], longer "
				"than the rest of the file" } },
		{ "EMMA_KIN name longer than the file", { { "k", S_longName } }, "k", {},
			{ "EMMA_KIN file [@/k] is truncated: the name of sample [3] has length [1000000]" } },
		{ "EMMA_KIN count beyond the file", { { "k", fn_count(1000) } }, "k", {},
			{ "EMMA_KIN file [@/k] is truncated: it announces [1000] samples but the name of "
				"sample [1] is missing" } },
		{ "EMMA_KIN count beyond any file", { { "k", fn_count(0xFFFFFFFFu) } }, "k", {},
			{ "EMMA_KIN file [@/k] announces [4294967295] samples, more than any file can "
				"hold" } },
		{ "EMMA_KIN header cut", { { "k", S_emma.substr(0, 12) } }, "k", {},
			{ "EMMA_KIN file [@/k] is truncated in its header" } },
		// A dataset sample missing from the file used to keep 0 silently
		{ "EMMA_KIN lacks a dataset sample",
			{ { "k", emmaFile({ "a", "x", "b" }, valuesFor({ "a", "x", "b" })) } }, "k", {},
			{ "Sample [F2::c] not exists in the altcor file" } },
	};
	Xa_case.insert(Xa_case.end(), Xa_more.begin(), Xa_more.end());

	for (const xCase& X : Xa_case) {
		SCOPED_TRACE(X.S_what);
		TempDir X_dir;
		auto fn_run = [&]() {
			auto Cp_io = makeData(S_FAM3, X.Sa_args);
			for (const auto& X_f : X.Xa_files)
				testutil::writeFile(X_dir.file(X_f.first), X_f.second);
			std::string S_path = X_dir.file(X.S_path);
			cCorrAnalysis C(Cp_io.get(), S_path.c_str());
		};
		for (const std::string& S_msg : X.Sa_msg)
			EXPECT_EXIT(fn_run(), ExitedWithCode(1), HasSubstr(replaceAt(S_msg, X_dir.path())));
	}
}

// Without a dataset the loader only opens the files: a file that cannot be
// opened stops the run, anything else leaves an empty matrix.
TEST(CorrLoad, WithoutDatasetOnlyOpensTheFiles)
{
	TempDir X_dir;
	testutil::parseOptions({});
	testutil::writeFile(X_dir.file("m.txt"), "not a matrix\n");
	testutil::writeFile(X_dir.file("g.grm.id"), "");
	testutil::writeFile(X_dir.file("g.grm.bin"), "");
	testutil::writeFile(X_dir.file("h.grm.id"), "");
	for (const char* S : { "m.txt", "g.grm" }) {
		cCorrAnalysis C(nullptr, X_dir.file(S).c_str());
		EXPECT_EQ(C.Cp_corMat->row(), 0u);
		EXPECT_EQ(C.getCorr(), nullptr);
		EXPECT_EQ(C.N_corSample, 0u);
	}
	EXPECT_EXIT(cCorrAnalysis(nullptr, X_dir.file("none.txt").c_str()), ExitedWithCode(1),
		HasSubstr("FAIL_OPEN_FILEWITHDESC"));
	EXPECT_EXIT(cCorrAnalysis(nullptr, X_dir.file("h.grm").c_str()), ExitedWithCode(1),
		HasSubstr("Failed to open [GRM file] file [" + X_dir.file("h.grm.bin") + "]"));
}

// --x2 (no option reaches it; the family member lists it walks are filled
// here by hand): each pair of a family is scaled by its X-chromosome path
// coefficient, and pairs of a member with a sample outside the family
// become 0 in both halves. Coefficients by hand: father f, mother m, son s,
// daughter d; e.g. son-father 0, son-mother 2, daughter-son (0 + 2) / 2.
TEST(CorrLoad, X2AdjustsFamilyPairs)
{
	TempDir X_dir;
	auto Cp_io = makeData("F1 f 0 0 1 1\nF1 m 0 0 2 1\nF1 s f m 1 1\nF1 d f m 2 1\n"
		"F2 u 0 0 1 1\n");
	OPTION()->B_x2 = 1;
	Cp_io->Xm_family["F1"].Na_memberIdx = { 0, 1, 2, 3 };
	xRows Ra_orig(5, std::vector<double>(5));
	for (int i = 0; i < 5; i++)
		for (int j = 0; j < 5; j++)
			Ra_orig[i][j] = (i + 1) * (j + 1) / 8.0 + (i == j ? 1.0 : 0.0);
	std::string S = X_dir.file("m.txt");
	testutil::writeFile(S, squareFile({}, Ra_orig, false));
	cCorrAnalysis C(Cp_io.get(), S.c_str());

	const double Ra_coef[4][4] = {
		{ 2, 0, 0, 2 },
		{ 0, 1, 2, 1 },
		{ 0, 2, 2, 1 },
		{ 2, 1, 1, 1 },
	};
	xRows Ra_want = Ra_orig;
	for (int i = 0; i < 4; i++) {
		for (int j = 0; j < 4; j++)
			Ra_want[i][j] = Ra_orig[i][j] * Ra_coef[i][j];
		// As written only the member's row was cleared, leaving the matrix
		// asymmetric for the sample outside every listed family
		Ra_want[i][4] = Ra_want[4][i] = 0.0;
	}
	EXPECT_EQ(matrixOf(C), Ra_want);
}
