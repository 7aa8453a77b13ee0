// List parsers, the decimal reader, marker lists and system helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sys/stat.h>

#include "support/testutil.h"
#include "utils/util.h"

using namespace TORVEL;

namespace {

// The C strings are copied into a vector for comparison. Releasing the array is left to the
// caller.
std::vector<std::string> items(char** Sa, size_t N)
{
	std::vector<std::string> V;
	for (size_t i = 0; i < N; i++)
		V.push_back(Sa[i]);
	return V;
}

typedef std::vector<std::string> vStr;

// ---- kd_str2dbl reference ----------------------------------------------
// The reader's rules written out independently: blanks/tabs, sign, integer
// digits as m*10+d, fraction digits as m += d/p (p = 10, 100, ...), exponent
// letter with optional sign and digits, power built from 1e50, 1e8 and 10
// factors, result sign*(m*f) or sign*(m/f). No mantissa digit: 0, nothing
// read; only zero digits: 0. Outside the normal range, or a mantissa
// outside it, the C library's nearest double.
double refStr2dbl(const std::string& S, size_t* Np_used)
{
	size_t i = 0;
	while (i < S.size() && (S[i] == ' ' || S[i] == '\t')) i++;
	double sign = 1;
	if (i < S.size() && (S[i] == '+' || S[i] == '-')) sign = S[i++] == '-' ? -1 : 1;
	double m = 0;
	int nd = 0;
	bool nz = false;
	// nz records whether any digit is nonzero. nd counts the digits on both sides of the point, so
	// "." or "-.e3" gives nd 0.
	while (i < S.size() && isdigit((unsigned char)S[i])) { nz |= S[i] != '0'; m = m * 10 + (S[i++] - '0'); nd++; }
	if (i < S.size() && S[i] == '.') {
		i++;
		double p = 10;
		// Each fraction digit is divided by the next power of ten and added. For "0.29", m is 0,
		// then 0.2, then 0.2 + 0.09, which is the rounding the reader is expected to reproduce bit
		// for bit.
		while (i < S.size() && isdigit((unsigned char)S[i])) { nz |= S[i] != '0'; m += (S[i++] - '0') / p; p *= 10; nd++; }
	}
	// With no digit, nothing counts as read: the end is 0 even when blanks or a sign came first,
	// as for "  " or "-".
	if (nd == 0) { *Np_used = 0; return 0; }
	bool neg = false;
	long n = 0;
	// N_start is the first non-blank character, where the fallback conversion begins, so the sign
	// is included.
	size_t N_start = S.find_first_not_of(" \t");
	// The exponent letter, and a sign after it, are consumed even when no digit follows, so "1e"
	// uses 2 characters and "1E-" uses 3.
	if (i < S.size() && (S[i] == 'e' || S[i] == 'E')) {
		i++;
		if (i < S.size() && (S[i] == '+' || S[i] == '-')) neg = S[i++] == '-';
		// Digits past the cap are still consumed but no longer grow n, so
		// "1e999999999999999999999" is read to its end without overflowing n.
		while (i < S.size() && isdigit((unsigned char)S[i])) { if (n < 100000) n = n * 10 + (S[i] - '0'); i++; }
	}
	*Np_used = i;
	// A mantissa of only zeros gives a zero with the mantissa's sign, whatever the exponent:
	// "0e999" gives 0, and "-0" gives -0.
	if (!nz) return sign * 0.0;
	if (n <= 308 && std::isnormal(m)) {
		double f = 1;
		// The power is built from factors of 1e50, then 1e8, then 10. For 20 that is 1e8 * 1e8 *
		// 10^4, the product the "7e20" check expects.
		while (n > 49) { f *= 1e50; n -= 50; }
		while (n > 7) { f *= 1e8; n -= 8; }
		while (n-- > 0) f *= 10;
		double r = neg ? m / f : m * f;
		if (std::isnormal(r)) return sign * r;
	}
	// This fallback is reached when the exponent is above 308, when the mantissa is not normal
	// (for example 1e-309 from 308 zeros after the point), or when the product leaves the normal
	// range. strtod then gives infinity, a subnormal or zero.
	return strtod(S.substr(N_start, i - N_start).c_str(), nullptr);
}

// memcmp compares the bit patterns, so 0 and -0 differ here.
bool sameBits(double a, double b) { return memcmp(&a, &b, sizeof(double)) == 0; }

} // namespace

// ---- Splitters -----------------------------------------------------------

TEST(ListParsers, StringSplitting)
{
	struct { const char* S_in; char C_sep; bool B_ws; vStr Sa_out; } Xa_case[] = {
		{ "a,,b", ',', false, { "a", "", "b" } },
		{ ",x", ',', false, { "", "x" } },
		{ "x,", ',', false, { "x", "" } },
		{ " a , b", ',', false, { " a ", " b" } },
		{ ",", ',', false, { "", "" } },
		{ "a;b,c", ';', false, { "a", "b,c" } },
		{ "a b\tc", 0, true, { "a", "b", "c" } },
		{ "  a   b  ", 0, true, { "a", "b" } },
		{ "a\nb", 0, true, { "a" } },
		{ "a\r\nb", 0, true, { "a" } },
		{ "a \nb", 0, true, { "a", "b" } },
		{ "\r\n\ta", 0, true, { "a" } },
		{ "   ", 0, true, { "" } },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_in);
		size_t N = 99;
		// The whitespace splitter is used when B_ws is set. Otherwise a comma goes to
		// loadStringValues and any other separator to loadStringValues2. N starts at 99 to show
		// that the parser overwrites it.
		char** Sa = X.B_ws ? loadStringValuesByWS(X.S_in, &N) :
			X.C_sep == ',' ? loadStringValues(X.S_in, &N) : loadStringValues2(X.S_in, &N, X.C_sep);
		ASSERT_NE(Sa, nullptr);
		EXPECT_EQ(items(Sa, N), X.Sa_out);
		// The array and its strings are released with freeStringValues, using the returned count.
		freeStringValues(Sa, N);
	}
}

// Line fields: splitFields reads past a CR or LF, splitLineFields stops there.
TEST(ListParsers, LineFields)
{
	struct { const char* S_in; vStr Sa_all, Sa_line; } Xa_case[] = {
		{ "", {}, {} },
		{ " \t \r\n", {}, {} },
		{ "a\tb  c\r\n", { "a", "b", "c" }, { "a", "b", "c" } },
		{ "  a b", { "a", "b" }, { "a", "b" } },
		{ "a\rb c", { "a", "b", "c" }, { "a" } },
		{ "a \r b", { "a", "b" }, { "a" } },
		{ "\nb", { "b" }, {} },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_in);
		// The vector is seeded with "stale" to show that each splitter clears its output before
		// filling it.
		vStr Sa_out = { "stale" };
		splitFields(X.S_in, Sa_out);
		EXPECT_EQ(Sa_out, X.Sa_all);
		Sa_out = { "stale" };
		splitLineFields(X.S_in, Sa_out);
		EXPECT_EQ(Sa_out, X.Sa_line);
		// The overload that returns a vector must agree with the out-parameter form.
		EXPECT_EQ(splitLineFields(X.S_in), X.Sa_line);
	}
}

TEST(ListParsers, NullAndEmptyTextGiveNothing)
{
	// Null text and empty text must both give a null array and a count of 0 for every loader, and
	// must leave both maps empty.
	for (const char* S : { (const char*)nullptr, "" }) {
		size_t N = 7;
		EXPECT_EQ(loadStringValues(S, &N), nullptr); EXPECT_EQ(N, 0u);
		N = 7;
		EXPECT_EQ(loadStringValues2(S, &N, ';'), nullptr); EXPECT_EQ(N, 0u);
		N = 7;
		EXPECT_EQ(loadStringValuesByWS(S, &N), nullptr); EXPECT_EQ(N, 0u);
		N = 7;
		EXPECT_EQ(loadIntValues(S, &N), nullptr); EXPECT_EQ(N, 0u);
		N = 7;
		EXPECT_EQ(loadIntValuesByWS(S, &N), nullptr); EXPECT_EQ(N, 0u);
		N = 7;
		EXPECT_EQ(loadRealValues(S, &N), nullptr); EXPECT_EQ(N, 0u);
		N = 7;
		EXPECT_EQ(loadRealValuesByWS(S, &N), nullptr); EXPECT_EQ(N, 0u);
		std::map<std::string, std::string> Xm_f;
		std::map<std::string, double> Xm_g;
		loadFlags(S, Xm_f);
		loadGroupValues(S, Xm_g);
		EXPECT_TRUE(Xm_f.empty());
		EXPECT_TRUE(Xm_g.empty());
	}
}

TEST(ListParsers, IntegerLists)
{
	struct { const char* S_in; bool B_ws; bool B_ok; std::vector<int> Na_out; } Xa_case[] = {
		{ "1,-2,+3", false, true, { 1, -2, 3 } },
		{ "1, 2", false, true, { 1, 2 } },       // leading blank allowed
		{ "1 ,2", false, false, {} },            // trailing blank rejected
		{ "1,2,x", false, false, {} },
		{ "1,,2", false, true, { 1, 0, 2 } },    // empty item reads 0
		{ "1,2.5", false, false, {} },
		{ "1,-", false, false, {} },
		{ "2147483647,-2147483648", false, true, { 2147483647, -2147483647 - 1 } },
		{ "2147483648", false, false, {} },      // beyond int
		{ "99999999999999999999", false, false, {} },
		{ "4 5\t6", true, true, { 4, 5, 6 } },
		{ "   ", true, true, { 0 } },
		{ "4 5x", true, false, {} },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_in);
		size_t N = 99;
		// Only the whitespace loader accepts blank-separated items. In the comma form a trailing
		// blank or a non-integer item rejects the whole list, and values beyond the int range are
		// rejected.
		int* Na = X.B_ws ? loadIntValuesByWS(X.S_in, &N) : loadIntValues(X.S_in, &N);
		if (!X.B_ok) {
			EXPECT_EQ(Na, nullptr);
			EXPECT_EQ(N, 0u);
			continue;
		}
		ASSERT_NE(Na, nullptr);
		// Accepted arrays must be 16-byte aligned and are released with free.
		EXPECT_EQ((uintptr_t)Na % 16, 0u);
		EXPECT_EQ(std::vector<int>(Na, Na + N), X.Na_out);
		free(Na);
	}
}

TEST(ListParsers, RealLists)
{
	struct { const char* S_in; bool B_ws; bool B_ok; std::vector<double> Ra_out; } Xa_case[] = {
		{ "1e-3,.5,", false, true, { 0.001, 0.5, 0 } },
		{ "-2.5, 4", false, true, { -2.5, 4 } },
		{ "1,2 ", false, false, {} },
		{ "1,.", false, false, {} },     // no digit is not a number
		{ "1,-", false, false, {} },
		{ "1, ", false, false, {} },     // a blank item is not empty
		{ "1,NA", false, false, {} },
		{ "1,inf", false, false, {} },
		{ "3 1e2\t-0.25", true, true, { 3, 100, -0.25 } },
		{ "1 e5", true, false, {} },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_in);
		size_t N = 99;
		// In the comma form an empty item reads 0, as the trailing comma of "1e-3,.5," shows, but
		// a blank item such as "1, " rejects the list.
		double* Ra = X.B_ws ? loadRealValuesByWS(X.S_in, &N) : loadRealValues(X.S_in, &N);
		if (!X.B_ok) {
			EXPECT_EQ(Ra, nullptr);
			EXPECT_EQ(N, 0u);
			continue;
		}
		ASSERT_NE(Ra, nullptr);
		EXPECT_EQ((uintptr_t)Ra % 16, 0u);
		ASSERT_EQ(N, X.Ra_out.size());
		for (size_t i = 0; i < N; i++)
			EXPECT_EQ(Ra[i], X.Ra_out[i]);
		free(Ra);
	}
	// Each item goes through the decimal reader, last bits included.
	size_t N = 0;
	// Each list item must have the same bits as kd_str2dbl gives for that text alone.
	double* Ra = loadRealValues("0.29,1.15", &N);
	ASSERT_EQ(N, 2u);
	EXPECT_TRUE(sameBits(Ra[0], kd_str2dbl("0.29")));
	EXPECT_TRUE(sameBits(Ra[1], kd_str2dbl("1.15")));
	free(Ra);
}

TEST(ListParsers, Flags)
{
	std::map<std::string, std::string> Xm;
	Xm["keep"] = "old";
	// loadFlags adds to the existing map and leaves "keep" untouched. A repeated key takes its
	// last value, only the first '=' splits an item ("c" gets "x=y"), and a missing or empty value
	// gives "".
	loadFlags("a=1,b,a=2,c=x=y,d=", Xm);
	std::map<std::string, std::string> Xm_want = {
		{ "keep", "old" }, { "a", "2" }, { "b", "" }, { "c", "x=y" }, { "d", "" } };
	EXPECT_EQ(Xm, Xm_want);
}

TEST(ListParsers, GroupValues)
{
	std::map<std::string, double> Xm;
	// A value that is not a number stores 0, and a repeated group keeps its last value. An item
	// without '=' ends the process, and its position is counted from 1: "b" is the [2]th value.
	loadGroupValues("g1=1.5,g2=x,g1=3", Xm);
	EXPECT_EQ(Xm.size(), 2u);
	EXPECT_EQ(Xm["g1"], 3.0);
	EXPECT_EQ(Xm["g2"], 0.0);
	EXPECT_EXIT(loadGroupValues("a=1,b", Xm), ::testing::ExitedWithCode(1),
		"\\[2\\]th value \\[b\\] does not have equal sign\\(=\\)!");
	// Item text is data, never a format.
	EXPECT_EXIT(loadGroupValues("%s%n", Xm), ::testing::ExitedWithCode(1),
		"\\[%s%n\\] does not have");
}

// ---- Decimal reader ------------------------------------------------------

TEST(DecimalReader, ValuesAndEndPositions)
{
	const double INF = std::numeric_limits<double>::infinity();
	// N_used counts from the start of the text, blanks included. "  -1.5e2x" uses 2 blanks plus
	// the 6 characters of "-1.5e2", which is 8. In "1e3.5" reading stops at the point after the
	// exponent, after 3 characters.
	struct { const char* S_in; double R_val; size_t N_used; } Xa_case[] = {
		{ "  -1.5e2x", -150, 8 },
		{ "1e", 1, 2 },
		{ "1e+", 1, 3 },
		{ "1E-", 1, 3 },
		{ "5.", 5, 2 },
		{ "-.5", -0.5, 3 },
		{ "\t+7", 7, 3 },
		{ "1e3.5", 1000, 3 },
		{ "12abc", 12, 2 },
		// Not numbers: nothing read.
		{ "e5", 0, 0 },
		{ "inf", 0, 0 },
		{ "nan", 0, 0 },
		{ "NA", 0, 0 },
		{ "", 0, 0 },
		{ ".", 0, 0 },
		{ "-", 0, 0 },
		{ "+", 0, 0 },
		{ "  ", 0, 0 },
		{ "-.e3", 0, 0 },
		{ "\n5", 0, 0 },           // line ends are not skipped
		// Beyond the double range: an infinity; below it: 0 or the nearest
		// subnormal; a mantissa that outgrows the range is put back by its
		// exponent. Fault prevented: the exponent was capped at 308, so
		// 1e400 read as 1e308, 1e-400 as 1e-308 and 0.001e310 as 1e305
		{ "1e400", INF, 5 },
		{ "-1e400", -INF, 6 },
		{ "2e308", INF, 5 },
		{ "1e999999999999999999999", INF, 23 },
		{ "1e-400", 0, 6 },
		{ "-1e-400", -0.0, 7 },
		{ "1e-310", 1e-310, 6 },
		{ "4.9e-324", std::numeric_limits<double>::denorm_min(), 8 },
		{ "0.001e310", 1e307, 9 },
		{ "1000e-310", 1e-307, 9 },
		{ "0e999", 0, 5 },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_in);
		char* Sp_end = nullptr;
		double R = kd_str2dbl(X.S_in, &Sp_end);
		EXPECT_EQ(R, X.R_val);
		// No input may produce NaN, "nan" included.
		EXPECT_FALSE(std::isnan(R));
		EXPECT_EQ((size_t)(Sp_end - X.S_in), X.N_used);
	}
	// The const end pointer form and the null end give the same value.
	const char* Sp_cend = nullptr;
	EXPECT_EQ(kd_str2dbl("3.25z", &Sp_cend), 3.25);
	EXPECT_STREQ(Sp_cend, "z");
	EXPECT_EQ(kd_str2dbl("3.25z", nullptr), 3.25);
	EXPECT_EQ(kd_str2dbl("3.25z"), 3.25);
	// Both "-0" and an underflowing negative value must give a zero with its sign bit set.
	EXPECT_TRUE(std::signbit(kd_str2dbl("-0")));
	EXPECT_TRUE(std::signbit(kd_str2dbl("-1e-400")));

	// Digits so far behind the point that the divisor of the fraction
	// overflows. Fault prevented: 0.(308 zeros)1e309 read as 0
	const std::string S_far = "0." + std::string(308, '0') + "1";
	const std::string S_zeros = "0." + std::string(400, '0');
	struct { std::string S_in; double R_val; } Xa_far[] = {
		{ S_far + "e309", 1 },
		{ "-" + S_far + "e309", -1 },
		{ S_far + "e300", 1e-9 },
		{ S_far + "e999", INF },
		{ S_zeros + "e999", 0 },
	};
	for (auto& X : Xa_far) {
		// Only the last 6 characters are traced, so the long inputs do not flood the failure
		// output.
		SCOPED_TRACE(X.S_in.substr(X.S_in.size() - 6));
		char* Sp_end = nullptr;
		EXPECT_EQ(kd_str2dbl(X.S_in.c_str(), &Sp_end), X.R_val);
		// Each of these long forms must be consumed to its last character.
		EXPECT_EQ((size_t)(Sp_end - X.S_in.c_str()), X.S_in.size());
	}
}

TEST(DecimalReader, DigitByDigitArithmetic)
{
	// The mantissa is built one digit at a time in double arithmetic, which is
	// not the correctly rounded value: "0.29" gives 0.2 + 0.09.
	EXPECT_TRUE(sameBits(kd_str2dbl("0.29"), 0.0 * 10 + 2.0 / 10 + 9.0 / 100));
	EXPECT_TRUE(sameBits(kd_str2dbl("1.15"), (0.0 * 10 + 1) + 1.0 / 10 + 5.0 / 100));
	EXPECT_TRUE(sameBits(kd_str2dbl("2.5e-3"), 2.5 / 1000.0));
	EXPECT_TRUE(sameBits(kd_str2dbl("7e20"), 7.0 * (1e8 * 1e8 * 10 * 10 * 10 * 10)));
	// For 308 the power is six factors of 1e50, which leaves 8, then one factor of 1e8.
	EXPECT_TRUE(sameBits(kd_str2dbl("1e308"), 1.0 * (1e50 * 1e50 * 1e50 * 1e50 * 1e50 * 1e50 * 1e8)));

	// Every form against the written rules, bit for bit.
	std::vector<std::string> Sa_case = {
		"0", "-0.0", "123456789012345678901234567890", "0.1", "0.3", "9.87654321",
		"3.14159265358979", "1e22", "1e23", "4.9e-324", "2.2250738585072014e-308",
		"1.7976931348623157e308", "1.8e308", "123.456e-7", "-98765.4321E+12",
		"0.000000000000000000000000001", "1e49", "1e50", "1e51", "1e-49", "1e-50",
		"6.02214076e23", "1.602176634e-19", "00012.5000", "1e0", "1e-0",
	};
	// The fixed seed makes the 2000 generated forms the same on every run. Each form has an
	// optional sign, 0 to 11 integer digits, an optional point with 1 to 18 digits, and an
	// optional exponent from 0 to 329 with an optional sign. A form with no digit before an
	// exponent covers the nothing-read path.
	std::mt19937 X_gen(12345);
	const char* S_dig = "0123456789";
	for (int k = 0; k < 2000; k++) {
		std::string S;
		if (X_gen() % 3 == 0) S += (X_gen() % 2) ? "-" : "+";
		for (unsigned i = X_gen() % 12; i > 0; i--) S += S_dig[X_gen() % 10];
		if (X_gen() % 2) {
			S += ".";
			for (unsigned i = 1 + X_gen() % 18; i > 0; i--) S += S_dig[X_gen() % 10];
		}
		if (X_gen() % 2) {
			S += (X_gen() % 2) ? "e" : "E";
			if (X_gen() % 2) S += (X_gen() % 2) ? "-" : "+";
			S += std::to_string(X_gen() % 330);
		}
		Sa_case.push_back(S);
	}
	for (auto& S : Sa_case) {
		SCOPED_TRACE(S);
		size_t N_used;
		double R_ref = refStr2dbl(S, &N_used);
		char* Sp_end = nullptr;
		double R = kd_str2dbl(S.c_str(), &Sp_end);
		EXPECT_TRUE(sameBits(R, R_ref)) << R << " vs " << R_ref;
		// The end position must also match the reference's count of characters used.
		EXPECT_EQ((size_t)(Sp_end - S.c_str()), N_used);
	}
}

TEST(DecimalReader, WholeTextTest)
{
	double R = -1;
	// kd_isReal accepts only text that is a number in full. When it fails, R keeps its previous
	// value of -1, and a null text gives false.
	EXPECT_TRUE(kd_isReal("1.5e3", &R));
	EXPECT_EQ(R, 1500);
	for (const char* S : { "", " ", ".", "-", "1.5x", "1 ", "inf", "e5" }) {
		SCOPED_TRACE(S);
		R = -1;
		EXPECT_FALSE(kd_isReal(S, &R));
		EXPECT_EQ(R, -1);
	}
	EXPECT_FALSE(kd_isReal(nullptr));
}

// ---- Marker lists --------------------------------------------------------

namespace {

struct MarkerLists : ::testing::Test {
	testutil::TempDir X_dir;
	std::string put(const std::string& S_name, const std::string& S_text, bool B_gz = false)
	{
		// The file goes into the scratch folder, as plain text or gzip. Every case reuses the name
		// "list.txt", so each write replaces the previous list.
		std::string S = X_dir.file(S_name);
		if (B_gz) testutil::writeGzip(S, S_text);
		else testutil::writeFile(S, S_text);
		return S;
	}
};

} // namespace

TEST_F(MarkerLists, FileForms)
{
	std::string S_long(20000, 'r');
	// The cases expect a first line of CHR and SNP, in any case, to be a header that makes the
	// second field the name. Otherwise the first field is the name. Blank lines are skipped,
	// duplicates stay in the vector, and a 20000-character field comes back whole.
	struct { const char* S_label; std::string S_text; bool B_gz; vStr Sa_names; } Xa_case[] = {
		{ "header", "CHR\tSNP\n1\trs1\n2 rs2 extra\n1\trs1\n", false, { "rs1", "rs2", "rs1" } },
		{ "header any case, CRLF", "chr snp\r\n1 rs9\r\n", false, { "rs9" } },
		{ "plain", "rs1\nrs2 5 6\n\n   \nrs3", false, { "rs1", "rs2", "rs3" } },
		{ "indented first line", "   rs1 x\n\trs2\n", false, { "rs1", "rs2" } },
		{ "CHR prefix is not a header", "CHR1 rsA\nrsB\n", false, { "CHR1", "rsB" } },
		{ "gzip", "rs7\nrs8\n", true, { "rs7", "rs8" } },
		{ "long line", S_long + " tail\nrs2\n", false, { S_long, "rs2" } },
		{ "header only", "CHR SNP\n", false, {} },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_label);
		std::string S_path = put("list.txt", X.S_text, X.B_gz);
		vStr Sa;
		EXPECT_TRUE(fetchMarkerList(S_path, Sa, "Marker list"));
		EXPECT_EQ(Sa, X.Sa_names);
		std::unordered_set<std::string> Xs;
		// The set overload reads the same file and must hold the same names without duplicates.
		EXPECT_TRUE(fetchMarkerList(S_path, Xs, "Marker list"));
		EXPECT_EQ(Xs, std::unordered_set<std::string>(X.Sa_names.begin(), X.Sa_names.end()));
	}
}

TEST_F(MarkerLists, EmptyFileAndMissingFile)
{
	std::string S_empty = put("empty.txt", "");
	std::unordered_set<std::string> Xs;
	vStr Sa;
	// An empty file returns false for both forms and leaves both outputs empty.
	EXPECT_FALSE(fetchMarkerList(S_empty, Xs, "Marker list"));
	EXPECT_FALSE(fetchMarkerList(S_empty, Sa, "Marker list"));
	EXPECT_TRUE(Xs.empty());
	EXPECT_TRUE(Sa.empty());
	// The vector and index forms have no list fallback.
	EXPECT_FALSE(fetchMarkerList(X_dir.file("none"), Sa, "Marker list"));
	std::vector<int> Na;
	EXPECT_FALSE(fetchMarkerList({}, X_dir.file("none"), Na, "Marker list"));
}

TEST_F(MarkerLists, CommaListWhenNotAFile)
{
	std::unordered_set<std::string> Xs = { "old" };
	// A text that is not a file is split on commas, and the names are added to the set's existing
	// entries.
	EXPECT_TRUE(fetchMarkerList("rs1,rs2,rs1", Xs, "Marker list"));
	EXPECT_EQ(Xs, (std::unordered_set<std::string>{ "old", "rs1", "rs2" }));
	// The notice shows the text as data.
	EXPECT_EXIT({
		std::unordered_set<std::string> X;
		fetchMarkerList("%s%n,%d", X, "Marker list");
		exit(X.size() == 2 && X.count("%s%n") ? 0 : 2);
	}, ::testing::ExitedWithCode(0), "Marker list \\[%s%n,%d\\] looks like not a file");
}

TEST_F(MarkerLists, HeaderFormShortLineStops)
{
	// In the header form, a later line with one field or with none ends the process with this
	// message.
	for (const char* S_text : { "CHR SNP\n1 rs1\n2\n", "CHR SNP\n1 rs1\n\n3 rs3\n" }) {
		std::string S_path = put("short.txt", S_text);
		std::unordered_set<std::string> Xs;
		EXPECT_EXIT(fetchMarkerList(S_path, Xs, "Marker list"), ::testing::ExitedWithCode(1),
			"Null pointer given to make string in function \\[\\]");
	}
}

TEST_F(MarkerLists, IndexForm)
{
	std::string S_path = put("list.txt", "rsA\nrsB\nrsZ\nrsA\n");
	// There is one map per chromosome, and each name is looked up in the maps in order. Values are
	// appended after the existing -1: rsA gets 10 from map 1 each time it appears, rsB gets 21,
	// and rsZ, found in no map, adds nothing.
	std::vector<std::map<std::string, int> > Xa_maps(3);
	Xa_maps[1]["rsA"] = 10;
	Xa_maps[2]["rsA"] = 20;   // the first chromosome that knows the name wins
	Xa_maps[2]["rsB"] = 21;
	std::vector<int> Na = { -1 };
	EXPECT_TRUE(fetchMarkerList(Xa_maps, S_path, Na, "Marker list"));
	EXPECT_EQ(Na, (std::vector<int>{ -1, 10, 21, 10 }));
}

// ---- System helpers ------------------------------------------------------

TEST(SystemHelpers, ExecutableDirectoryAndFiles)
{
	std::string S_dir;
	// getItselfPath must give an absolute folder ending in '/', and the unit_tests binary must be
	// in it.
	ASSERT_TRUE(getItselfPath(S_dir));
	ASSERT_FALSE(S_dir.empty());
	EXPECT_EQ(S_dir.front(), '/');
	EXPECT_EQ(S_dir.back(), '/');
	EXPECT_TRUE(fileExists(S_dir + "unit_tests"));

	testutil::TempDir X_dir;
	testutil::writeFile(X_dir.file("a"), "x");
	EXPECT_TRUE(fileExists(X_dir.file("a")));
	EXPECT_FALSE(fileExists(X_dir.file("b")));

	std::string S_host;
	getMachineName(S_host);
	EXPECT_FALSE(S_host.empty());
	// The machine name must not contain an embedded NUL.
	EXPECT_EQ(S_host.find('\0'), std::string::npos);
}

namespace {

// A stand-in R: a shell script named Rscript in a scratch folder.
std::string fakeR(const testutil::TempDir& X_dir, const std::string& S_body)
{
	// The script is named Rscript and made executable with 0755. The returned folder is what
	// launchR receives as its R directory.
	std::string S = X_dir.file("Rscript");
	testutil::writeFile(S, "#!/bin/sh\n" + S_body);
	chmod(S.c_str(), 0755);
	return X_dir.path();
}

} // namespace

TEST(SystemHelpers, LaunchR)
{
	testutil::TempDir X_dir;
	// The script path is one argument, never seen by a shell; a large output
	// is read to its end.
	std::string S_rdir = fakeR(X_dir,
		"printf '%s' \"$1\" > \"$(dirname \"$0\")/arg\"\n"
		"i=0; while [ $i -lt 3000 ]; do echo 0123456789012345678901234567890123456789012345678901234567890123456789; i=$((i+1)); done\n"
		"[ $# -eq 1 ] || exit 9\n");
	// The name holds ';', $(...) and backticks. The script writes its first argument to "arg" and
	// exits 9 unless it gets exactly one argument, so a return of 0 and a matching file show the
	// name arrived as one literal argument. The 3000 lines of 71 bytes, 213000 bytes in all, must
	// be read to the end.
	std::string S_script = X_dir.file("my script; $(false) `x`.R");
	EXPECT_EQ(launchR(S_script, S_rdir), 0);
	EXPECT_EQ(testutil::readFile(X_dir.file("arg")), S_script);
	// A trailing slash on the R folder must also work.
	EXPECT_EQ(launchR(S_script, S_rdir + "/"), 0);
}

TEST(SystemHelpers, LaunchRFailures)
{
	testutil::TempDir X_dir;
	std::string S_rdir = fakeR(X_dir, "echo out\nexit 3\n");
	// A nonzero exit from the script ends the process with code 1 and the return code in the
	// message. A folder without a script ends it with the system error text.
	EXPECT_EXIT(launchR("x.R", S_rdir), ::testing::ExitedWithCode(1),
		"An error from R \\[Return code : 3\\]");
	EXPECT_EXIT(launchR("x.R", X_dir.file("nowhere")), ::testing::ExitedWithCode(1),
		"Failed to launch: No such file or directory(.|\n)*See above error message");
}

// The tables format their numbers without printf: the text is the "%g" and
// "%lld" conversions' byte for byte, at the switches between fixed and
// exponent forms, at rounding ties, for tiny, huge and non-finite values.
TEST(NumberText, ReadsAsPrintf)
{
	// The fixed values sit at the switches between fixed and exponent forms, at rounding ties, and
	// at the tiny, huge and non-finite ends.
	std::vector<double> Ra_val = { 0.0, -0.0, 1.0, 0.5, 0.1, 1e-4, 9.99999e-5, 1e-5,
		0.00012345650, 999999.0, 999999.5, 9999995.0, 1e6, 123456.5, 2.5e-300, 5e-324,
		1.7976931348623157e308, -3.25, HUGE_VAL, -HUGE_VAL, NAN, 0.655127, 1.0 / 3.0 };
	// Each round adds one random bit pattern, which can be any double including NaNs and
	// subnormals, and one multiple of 1e-7 below 1.
	std::mt19937_64 X_rng(5);
	for (int k = 0; k < 20000; k++) {
		uint64_t N_bits = X_rng();
		double R;
		std::memcpy(&R, &N_bits, sizeof(R));
		Ra_val.push_back(R);
		Ra_val.push_back((double)(N_bits % 10000000) * 1e-7);
	}
	char S_want[64];
	for (double R : Ra_val) {
		// S_got starts as "x" to show that appendG appends rather than overwrites, matched by the
		// "x%g" format.
		std::string S_got = "x";
		appendG(S_got, R);
		snprintf(S_want, sizeof(S_want), "x%g", R);
		// ASSERT stops at the first mismatch, so 40000 values cannot flood the output.
		ASSERT_EQ(S_got, S_want) << R;
	}
	// The cases include the smallest long long, whose magnitude does not fit in a positive long
	// long.
	for (long long N : { 0LL, -1LL, 7LL, 4294967295LL, -9223372036854775807LL - 1 }) {
		std::string S_got;
		appendInt(S_got, N);
		snprintf(S_want, sizeof(S_want), "%lld", N);
		EXPECT_EQ(S_got, S_want);
	}
}
