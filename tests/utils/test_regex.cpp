// The regular-expression engine: whole-subject matches, searches, groups and
// compile errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "utils/regex.h"

using namespace TORVEL;

namespace {

bool fullMatch(const char* S_pat, const char* S_subj)
{
	const char* S_err = nullptr;
	TRex* X = trex_compile(S_pat, &S_err);
	EXPECT_NE(X, nullptr) << S_pat << ": " << (S_err ? S_err : "");
	if (!X) return false;
	bool B_ret = trex_match(X, S_subj);
	trex_free(X);
	return B_ret;
}

} // namespace

TEST(RegexTest, MatchesWholeSubject)
{
	struct {
		const char* S_pat;
		const char* S_subj;
		bool B_match;
	} Xa_case[] = {
		{ "rs[0-9]+", "rs123", true },
		{ "rs[0-9]+", "rs123x", false },
		{ "rs[0-9]+", "rs", false },
		// repetitions stop where the next node can match and never give back
		{ "a*ab", "aab", true },
		{ "a*ab", "ab", false },
		{ "a*ab", "aaab", false },
		{ "a.*b", "axxb", true },
		{ "a.*b", "ab", false },
		{ "(a*)b", "aab", true },
		{ "a+b+c", "aabbc", true },
		{ "ab?c", "ac", true },
		{ "ab?c", "abc", true },
		// the first alternative that matches by itself wins
		{ "(a|ab)c", "abc", false },
		{ "(ab|a)c", "abc", true },
		{ "(a|ab)c", "ac", true },
		{ "cat|dog", "dog", true },
		{ "cat|dog", "cow", false },
		// counted repetitions
		{ "x{2,3}", "x", false },
		{ "x{2,3}", "xx", true },
		{ "x{2,3}", "xxx", true },
		{ "x{2,3}", "xxxx", false },
		{ "x{0}", "", true },
		{ "x{0}", "x", false },
		{ "x{2}", "xx", true },
		{ "x{2,}", "xxxxx", true },
		{ "x{2,}", "x", false },
		{ "x{65534}", "xx", false },
		{ "a{2}?", "aa?", true },
		{ "a*{", "aa{", true },
		// anchors and literal specials
		{ "^a|^b", "a", true },
		{ "^a|^b", "b", true },
		{ "^a|^b", "c", false },
		{ "a^b", "a^b", true },
		{ ")", ")", true },
		{ "a$", "a", true },
		{ "a$b", "ab", false },
		{ "a\\.b", "a.b", true },
		{ "a\\.b", "axb", false },
		{ "(?:ab)+", "abab", true },
		{ "(?:ab)+", "aba", false },
		// sets
		{ "[-a]+", "-a-", true },
		{ "[-a]", "b", false },
		{ "[a-\\d]+", "abcd", true },
		{ "[a-\\d]", "e", false },
		{ "[a-z-]+", "a-z", true },
		{ "[^abc]", "d", true },
		{ "[^abc]", "a", false },
		{ "[\\d_]+", "1_2", true },
		{ "[\\n]", "\n", true },
		{ "[\\b]", "b", true },
		{ "[A-Fa-f0-9]+", "0aF9", true },
		{ "[A-Fa-f0-9]+", "0aG9", false },
		// class letters
		{ "\\d+\\.\\d", "12.5", true },
		{ "\\w+", "ab_9", true },
		{ "\\w+", "a-b", false },
		{ "\\W\\s\\S", "- x", true },
		{ "\\a\\A", "a1", true },
		{ "\\D\\x\\X", "aFg", true },
		{ "\\c\\C", "\tx", true },
		{ "\\p\\P", "!a", true },
		{ "\\l\\u", "aB", true },
		{ "\\l\\u", "Ab", false },
		{ "a\\tb", "a\tb", true },
		{ "\\n\\r\\f\\v", "\n\r\f\v", true },
		// word boundaries
		{ "\\bfoo\\b", "foo", true },
		{ "a\\Bb", "ab", true },
		{ "a\\bb", "ab", false },
		{ "a\\b b", "a b", true },
		// character tests at the end of the subject find nothing
		{ ".", "", false },
		{ "a.", "a", false },
		{ "a[^b]", "a", false },
		{ "a\\d", "a", false },
		{ "a\\D", "a", false },
		// empty repetitions end
		{ "(a?)*b", "b", true },
		{ "((a?)*)*c", "bbb", false },
	};
	for (auto& X_c : Xa_case) {
		SCOPED_TRACE(std::string(X_c.S_pat) + " on " + X_c.S_subj);
		EXPECT_EQ(fullMatch(X_c.S_pat, X_c.S_subj), X_c.B_match);
	}
}

TEST(RegexTest, SearchFindsFirstMatchInRange)
{
	TRex* X = trex_compile("rs[0-9]+", nullptr);
	ASSERT_NE(X, nullptr);
	const char* S_subj = "xxrs123x";
	const char *b = nullptr, *e = nullptr;
	ASSERT_TRUE(trex_search(X, S_subj, &b, &e));
	EXPECT_EQ(b - S_subj, 2);
	EXPECT_EQ(e - S_subj, 7);
	EXPECT_FALSE(trex_match(X, S_subj));
	EXPECT_FALSE(trex_search(X, "", &b, &e));
	EXPECT_FALSE(trex_search(X, "rsx", nullptr, nullptr));
	// Nothing past the end of the range takes part
	EXPECT_FALSE(trex_searchrange(X, S_subj, S_subj + 4, &b, &e));
	ASSERT_TRUE(trex_searchrange(X, S_subj, S_subj + 5, &b, &e));
	EXPECT_EQ(b - S_subj, 2);
	EXPECT_EQ(e - S_subj, 5);
	trex_free(X);

	// "^" and "$" are the bounds of the range
	X = trex_compile("^ab$", nullptr);
	ASSERT_NE(X, nullptr);
	S_subj = "xabx";
	EXPECT_FALSE(trex_search(X, S_subj, &b, &e));
	EXPECT_TRUE(trex_searchrange(X, S_subj + 1, S_subj + 3, &b, &e));
	EXPECT_FALSE(trex_searchrange(X, S_subj + 1, S_subj + 1, &b, &e));
	trex_free(X);

	X = trex_compile("ab\\b", nullptr);
	ASSERT_NE(X, nullptr);
	S_subj = "ab cd";
	EXPECT_TRUE(trex_searchrange(X, S_subj, S_subj + 2, &b, &e));
	trex_free(X);
}

TEST(RegexTest, GroupRecords)
{
	TRex* X = trex_compile("(a)(?:x)(b+)", nullptr);
	ASSERT_NE(X, nullptr);
	EXPECT_EQ(trex_getsubexpcount(X), 3);
	const char* S_subj = "axbb";
	ASSERT_TRUE(trex_match(X, S_subj));
	TRexMatch X_m;
	ASSERT_TRUE(trex_getsubexp(X, 0, &X_m));
	EXPECT_EQ(X_m.S_begin, S_subj);
	EXPECT_EQ(X_m.N_len, 4);
	ASSERT_TRUE(trex_getsubexp(X, 1, &X_m));
	EXPECT_EQ(X_m.S_begin, S_subj);
	EXPECT_EQ(X_m.N_len, 1);
	ASSERT_TRUE(trex_getsubexp(X, 2, &X_m));
	EXPECT_EQ(X_m.S_begin, S_subj + 2);
	EXPECT_EQ(X_m.N_len, 2);
	EXPECT_FALSE(trex_getsubexp(X, 3, &X_m));
	EXPECT_FALSE(trex_getsubexp(X, -1, &X_m));
	// A failed group clears its record
	EXPECT_FALSE(trex_match(X, "ax"));
	ASSERT_TRUE(trex_getsubexp(X, 2, &X_m));
	EXPECT_EQ(X_m.S_begin, nullptr);
	EXPECT_EQ(X_m.N_len, 0);
	trex_free(X);
}

// Chained repeats of an empty match with large minimums end at once (as
// written each count re-ran the next repeat, so the time multiplied along
// the chain: seconds for four atoms).
TEST(RegexTest, ChainedEmptyRepeatsDoNotMultiply)
{
	TRex* X = trex_compile("\\b{9999}\\b{9999}\\b{9999}\\b{9999}", nullptr);
	ASSERT_NE(X, nullptr);
	const char* S_subj = "abc def";
	const char *b = nullptr, *e = nullptr;
	EXPECT_TRUE(trex_search(X, S_subj, &b, &e));
	EXPECT_EQ(b, S_subj);
	EXPECT_FALSE(trex_match(X, S_subj));
	trex_free(X);
}

TEST(RegexTest, CompileErrors)
{
	struct {
		const char* S_pat;
		const char* S_err;
	} Xa_case[] = {
		{ "a)", "unexpected character" },
		{ "a**", "unexpected character" },
		{ "(a", "expected paren" },
		{ "(?x)", "expected paren" },
		{ "a{1,2x", "expected paren" },
		{ "[]", "empty class" },
		{ "[^]", "empty class" },
		{ "", "letter expected" },
		{ "a|", "letter expected" },
		{ "[abc", "letter expected" },
		{ "[a-", "letter expected" },
		{ "a\\", "letter expected" },
		{ "[a\\", "letter expected" },
		{ "a\x01", "letter expected" },
		{ "[\\d-z]", "cannot use character classes in ranges" },
		{ "[z-a]", "invalid range" },
		{ "a{x}", "number expected" },
		{ "a{,3}", "number expected" },
		{ "a{1234567890}", "overflow in numeric constant" },
		{ "a{65535}", "overflow in numeric constant" },
		{ "a{1,70000}", "overflow in numeric constant" },
		{ "a{1x}", ", or } expected" },
	};
	for (auto& X_c : Xa_case) {
		SCOPED_TRACE(X_c.S_pat);
		const char* S_err = nullptr;
		EXPECT_EQ(trex_compile(X_c.S_pat, &S_err), nullptr);
		EXPECT_STREQ(S_err, X_c.S_err);
	}
	// Without an error pointer only the null result tells
	EXPECT_EQ(trex_compile("[", nullptr), nullptr);
}

namespace {

// A random pattern of the dialect over the letters a, b and c.
std::string randomPattern(std::mt19937& X_rng, int N_depth)
{
	static const char* const Sa_atom[] = { "a", "b", "c", ".", "[ab]", "[^a]", "\\b", "\\B",
		"\\w", "\\s", " " };
	static const char* const Sa_quant[] = { "", "", "*", "+", "?", "{2}", "{0,}", "{1,3}",
		"{3,}", "{0,2}", "{5}", "{2,4}" };
	std::string S;
	int N_items = 1 + (int)(X_rng() % 4);
	for (int i = 0; i < N_items; i++) {
		unsigned N_kind = X_rng() % 10;
		if (N_depth > 0 && N_kind < 3) {
			S += N_kind == 0 ? "(?:" : "(";
			S += randomPattern(X_rng, N_depth - 1);
			if (X_rng() % 2) {
				S += "|";
				S += randomPattern(X_rng, N_depth - 1);
			}
			S += ")";
		} else
			S += Sa_atom[X_rng() % (sizeof(Sa_atom) / sizeof(*Sa_atom))];
		S += Sa_quant[X_rng() % (sizeof(Sa_quant) / sizeof(*Sa_quant))];
	}
	return S;
}

// Groups nested in groups that start with a repetition, with alternations,
// repeated groups and groups that the walk may never enter inside them (the
// shapes that fuzzing found slow), over the letters a and b.
std::string nestedPattern(std::mt19937& X_rng)
{
	static const char* const Sa_open[] = { "(a+", "(a+", "(?:a+", "(a*", "(a", "(||a+", "(a.",
		"(\\b", "(a|" };
	static const char* const Sa_inner[] = { "", "", "(a|(a+(a+)))", "(aa(b+(a+(a+))))",
		"(a|(a+(a+)))aaa", "(a+(a+))*", "(|\\D)*a+", "(a\\b+(a+))", "(|b)a+", "b" };
	static const char* const Sa_close[] = { ")", ")", ")", ")*", ")?", ")+", ")a", ")b" };
	static const char* const Sa_tail[] = { "", "", "$", "b", "a+b" };
	const int N_depth = 1 + (int)(X_rng() % 7);
	std::string S;
	for (int i = 0; i < N_depth; i++)
		S += Sa_open[X_rng() % (sizeof(Sa_open) / sizeof(*Sa_open))];
	S += Sa_inner[X_rng() % (sizeof(Sa_inner) / sizeof(*Sa_inner))];
	for (int i = 0; i < N_depth; i++)
		S += Sa_close[X_rng() % (sizeof(Sa_close) / sizeof(*Sa_close))];
	return S + Sa_tail[X_rng() % (sizeof(Sa_tail) / sizeof(*Sa_tail))];
}

} // namespace

// Reusing the outcomes of repetitions and groups changes no result:
// matches, search bounds and the records of the successful attempt equal
// those of the plain walk (no tables), whether the outcomes are kept in
// dense rows (the default), partly in the sparse table (a small dense
// budget) or all there (a dense budget of 0). Random patterns of the
// dialect, then nested groups.
TEST(RegexTest, ReusedOutcomesGiveTheSameResults)
{
	std::mt19937 X_rng(20261214);
	const char Sa_letter[] = "ab c";
	for (int N_case = 0; N_case < 4500; N_case++) {
		const bool B_nested = N_case >= 3000;
		std::string S_pat = B_nested ? nestedPattern(X_rng) : randomPattern(X_rng, 2);
		if (X_rng() % 8 == 0) S_pat = "^" + S_pat;
		if (X_rng() % 8 == 0) S_pat += "$";
		std::string S_subj;
		for (int i = (int)(X_rng() % 40); i > 0; i--)
			S_subj += B_nested ? "aaaaaaab "[X_rng() % 9] : Sa_letter[X_rng() % 4];
		SCOPED_TRACE(S_pat + " on \"" + S_subj + "\"");
		TRex* Xp_plain = trex_compile(S_pat.c_str(), nullptr);
		// (an opener "(a|" right before a ")" leaves an empty last alternative)
		if (B_nested && !Xp_plain)
			continue;
		ASSERT_NE(Xp_plain, nullptr);
		Xp_plain->B_noTables = 1;
		const char* S = S_subj.c_str();
		const bool B_match = trex_match(Xp_plain, S);
		const char *b2 = nullptr, *e2 = nullptr;
		const bool B_found = trex_search(Xp_plain, S, &b2, &e2);
		for (size_t N_budget : { (size_t)1 << 22, (size_t)60, (size_t)0 }) {
			SCOPED_TRACE("dense budget " + std::to_string(N_budget));
			TRex* Xp_reuse = trex_compile(S_pat.c_str(), nullptr);
			Xp_reuse->N_memoBudget = N_budget;
			EXPECT_EQ(trex_match(Xp_reuse, S), B_match);
			const char *b1 = nullptr, *e1 = nullptr;
			ASSERT_EQ(trex_search(Xp_reuse, S, &b1, &e1), B_found);
			if (B_found) {
				EXPECT_EQ(b1, b2);
				EXPECT_EQ(e1, e2);
				for (int g = 0; g < trex_getsubexpcount(Xp_reuse); g++) {
					TRexMatch X_1, X_2;
					trex_getsubexp(Xp_reuse, g, &X_1);
					trex_getsubexp(Xp_plain, g, &X_2);
					if (X_1.S_begin) {
						EXPECT_EQ(X_1.S_begin, X_2.S_begin) << "group " << g;
						EXPECT_EQ(X_1.N_len, X_2.N_len) << "group " << g;
					}
				}
			}
			trex_free(Xp_reuse);
		}
		trex_free(Xp_plain);
	}
}

// A search grows with the subject's length, not with its square (as written
// every start position walked to the end of the subject: about a second for
// a 1 KB subject under the sanitizers). Counted in node visits.
TEST(RegexTest, SearchWorkGrowsLinearly)
{
	const char* const Sa_pat[] = { "(a|b|\\b)*(a|b|\\b)*c", "(a|b)*(a|b)+c", "(ab|b)*c",
		".*.*.*c", "(.*)(.*)c", "(a|b)+(a|b)+(a|b)+c", "[ab]*[ab]+c", "((a|b)*)*c" };
	for (const char* S_pat : Sa_pat) {
		SCOPED_TRACE(S_pat);
		TRex* X = trex_compile(S_pat, nullptr);
		ASSERT_NE(X, nullptr);
		uint64_t Na_calls[2];
		for (int k = 0; k < 2; k++) {
			std::string S_subj;
			for (int i = 0; i < (k ? 4000 : 2000); i++)
				S_subj += i % 2 ? 'b' : 'a';
			EXPECT_FALSE(trex_search(X, S_subj.c_str(), nullptr, nullptr));
			Na_calls[k] = X->N_calls;
		}
		EXPECT_LT((double)Na_calls[1], 2.2 * (double)Na_calls[0]);
		trex_free(X);
	}
}

// Repetitions of a one-character atom take their minimum at once and end at
// their maximum without counting, so a match grows with the subject's length
// (as written each round was counted and tried what follows: over two
// minutes for .{60000}.{60000}.{60000} on 30,000 characters). Counted in
// node visits.
TEST(RegexTest, CountedOneCharacterRepetitionsGrowLinearly)
{
	const char* const Sa_pat[] = { ".{60000}.{60000}.{60000}", ".*.{900}c", "[ab]*[ab]{700}c",
		".{1,5000}.{1,5000}c", "[ab]{10,3000}[^c]{100}.{2,}c", "(.{300}|x)(a{0,1}b{1,9000})*c",
		"a.{1,1000}" };
	for (const char* S_pat : Sa_pat) {
		SCOPED_TRACE(S_pat);
		TRex* X = trex_compile(S_pat, nullptr);
		ASSERT_NE(X, nullptr);
		uint64_t Na_calls[2];
		for (int k = 0; k < 2; k++) {
			std::string S_subj;
			for (int i = 0; i < (k ? 8000 : 4000); i++)
				S_subj += i % 2 ? 'b' : 'a';
			EXPECT_FALSE(trex_match(X, S_subj.c_str()));
			Na_calls[k] = X->N_calls;
		}
		EXPECT_LT((double)Na_calls[1], 2.2 * (double)Na_calls[0]);
		trex_free(X);
	}
	// The case as reported: two names of 30,000 characters
	TRex* X = trex_compile(".{60000}.{60000}.{60000}", nullptr);
	ASSERT_NE(X, nullptr);
	std::string S_name(30000, 'r');
	EXPECT_FALSE(trex_match(X, S_name.c_str()));
	EXPECT_LT(X->N_calls, 100000u);
	trex_free(X);
}

// Groups nest at most 1000 levels deep, and a long alternation is read and
// tried in a loop (as written 100,000 nested groups or alternatives
// overflowed the call stack).
TEST(RegexTest, NestingIsBoundedAndAlternationsNeedNoCallStack)
{
	auto nested = [](int N_levels) {
		return std::string((size_t)N_levels, '(') + "a" + std::string((size_t)N_levels, ')');
	};
	TRex* X = trex_compile(nested(1000).c_str(), nullptr);
	ASSERT_NE(X, nullptr);
	EXPECT_TRUE(trex_match(X, "a"));
	trex_free(X);
	for (int N_levels : { 1001, 100000 }) {
		const char* S_err = nullptr;
		EXPECT_EQ(trex_compile(nested(N_levels).c_str(), &S_err), nullptr);
		EXPECT_STREQ(S_err, "groups nested deeper than 1000 levels");
	}
	std::string S_alt;
	for (int i = 0; i < 100000; i++) {
		char S_name[16];
		snprintf(S_name, sizeof(S_name), "%sr%06d", i ? "|" : "", i);
		S_alt += S_name;
	}
	X = trex_compile(S_alt.c_str(), nullptr);
	ASSERT_NE(X, nullptr);
	EXPECT_TRUE(trex_match(X, "r000000"));
	EXPECT_TRUE(trex_match(X, "r099999"));
	EXPECT_FALSE(trex_match(X, "r100000"));
	trex_free(X);
}

// What follows a repetition is tried from within it, so a row of repetitions
// is bounded at 1000, groups' rows counted with them (as written 100,000
// chained repetitions such as a+a+a+... overflowed the call stack).
TEST(RegexTest, RowsOfRepetitionsAreBounded)
{
	auto times = [](const std::string& S_unit, int N) {
		std::string S;
		for (int i = 0; i < N; i++)
			S += S_unit;
		return S;
	};
	const std::string S_subj(1000, 'a');
	for (const char* S_unit : { "a+", "(a+)", "(?:a)+", "[ab]{1,}", "a{1,3}" }) {
		SCOPED_TRACE(S_unit);
		TRex* X = trex_compile(times(S_unit, 1000).c_str(), nullptr);
		ASSERT_NE(X, nullptr);
		EXPECT_TRUE(trex_match(X, S_subj.c_str()));
		trex_free(X);
		for (int N : { 1001, 100000 }) {
			const char* S_err = nullptr;
			EXPECT_EQ(trex_compile(times(S_unit, N).c_str(), &S_err), nullptr);
			EXPECT_STREQ(S_err, "more than 1000 repetitions in a row");
		}
	}
	// The deepest nesting around the longest row, and rows inside nested
	// repetitions; alternatives of a group count by their longest row
	const std::string Sa_ok[] = { times("(", 999) + times("a+", 1000) + times(")", 999),
		times("(", 999) + "a+" + times(")+", 999),
		times("(", 999) + times("(a)+", 1000) + times(")", 999),
		"(" + times("a+", 1000) + "|" + times("a+", 1000) + ")" };
	for (const std::string& S_pat : Sa_ok) {
		TRex* X = trex_compile(S_pat.c_str(), nullptr);
		ASSERT_NE(X, nullptr);
		EXPECT_TRUE(trex_match(X, S_subj.c_str()));
		trex_free(X);
	}
	const char* S_err = nullptr;
	EXPECT_EQ(trex_compile(("a+" + Sa_ok[3]).c_str(), &S_err), nullptr);
	EXPECT_STREQ(S_err, "more than 1000 repetitions in a row");
}

// Groups nested inside groups that start with a repetition, (a+(a+(a+...))),
// match in time polynomial in the depth: a repetition tries whether the
// group after it matches and the group is then matched again as the next
// atom, so as written the work doubled with every level (46 million node
// visits at depth 20 on 100 characters, depth 40 never ended). Counted in
// node visits; the results and group records are those of the plain walk.
TEST(RegexTest, NestedGroupsAfterRepetitionsDoNotDouble)
{
	auto nested = [](const char* S_open, int N_depth, const char* S_inner, const char* S_after) {
		std::string S;
		for (int i = 0; i < N_depth; i++)
			S += S_open;
		return S + S_inner + std::string((size_t)N_depth, ')') + S_after;
	};
	struct {
		std::string S_pat;
		size_t N_subj;
		bool B_match;
	} Xa_case[] = {
		{ nested("(a+", 20, "", ""), 100, true },
		{ nested("(a+", 40, "", ""), 100, true },
		{ nested("(?:a+", 40, "", ""), 100, true },
		{ nested("(a+", 40, "", "b"), 100, false },
		{ nested("(a+", 40, "b", ""), 100, false },
		{ nested("(a+", 1000, "", ""), 100, false },
		{ nested("(a+", 1000, "", ""), 1000, true },
		{ "(" + nested("(a+", 999, "", "") + ")", 1000, true },
	};
	for (auto& X_c : Xa_case) {
		SCOPED_TRACE(X_c.S_pat.substr(0, 12) + "... on " + std::to_string(X_c.N_subj));
		TRex* X = trex_compile(X_c.S_pat.c_str(), nullptr);
		ASSERT_NE(X, nullptr);
		const std::string S_subj(X_c.N_subj, 'a');
		EXPECT_EQ(trex_match(X, S_subj.c_str()), X_c.B_match);
		ASSERT_LT(X->N_calls, 2000000u);
		EXPECT_EQ(trex_search(X, S_subj.c_str(), nullptr, nullptr), X_c.B_match);
		ASSERT_LT(X->N_calls, 2000000u);
		trex_free(X);
	}

	// Shallow enough for the plain walk: the same outcome and records
	std::mt19937 X_rng(20261215);
	static const char* const Sa_open[] = { "(a+", "(?:a+", "([ab]*", "(a{1,3}", "(\\w+" };
	static const char* const Sa_tail[] = { "", "b", "a?", "|b", ")*(a", "(b)?", "(a|b)+" };
	for (int N_case = 0; N_case < 400; N_case++) {
		int N_depth = 1 + (int)(X_rng() % 8);
		std::string S_pat;
		for (int i = 0; i < N_depth; i++)
			S_pat += Sa_open[X_rng() % 5];
		S_pat += Sa_tail[X_rng() % 7];
		for (int i = 0; i < N_depth; i++) {
			S_pat += X_rng() % 4 ? ")" : ")+";
			// groups after a group take part in its outcome too
			if (X_rng() % 4 == 0)
				S_pat += Sa_tail[5 + X_rng() % 2];
		}
		S_pat += Sa_tail[X_rng() % 3];
		std::string S_subj;
		for (int i = (int)(X_rng() % 30); i > 0; i--)
			S_subj += "aab "[X_rng() % 4];
		SCOPED_TRACE(S_pat + " on \"" + S_subj + "\"");
		TRex* Xp_plain = trex_compile(S_pat.c_str(), nullptr);
		if (!Xp_plain)
			continue;
		Xp_plain->B_noTables = 1;
		const char* S = S_subj.c_str();
		// Dense rows, then the sparse table
		for (size_t N_budget : { (size_t)1 << 22, (size_t)0 }) {
			TRex* Xp_reuse = trex_compile(S_pat.c_str(), nullptr);
			Xp_reuse->N_memoBudget = N_budget;
			for (int k = 0; k < 2; k++) {
				const char *b1 = nullptr, *e1 = nullptr, *b2 = nullptr, *e2 = nullptr;
				bool B_found = k ? trex_search(Xp_reuse, S, &b1, &e1) : trex_match(Xp_reuse, S);
				ASSERT_EQ(B_found, k ? trex_search(Xp_plain, S, &b2, &e2) : trex_match(Xp_plain, S));
				EXPECT_EQ(b1, b2);
				EXPECT_EQ(e1, e2);
				for (int g = 0; B_found && g < trex_getsubexpcount(Xp_reuse); g++) {
					TRexMatch X_1, X_2;
					trex_getsubexp(Xp_reuse, g, &X_1);
					trex_getsubexp(Xp_plain, g, &X_2);
					// After a search the plain walk keeps records of earlier start
					// positions for groups the successful attempt did not enter
					if (k == 0 || X_1.S_begin) {
						EXPECT_EQ(X_1.S_begin, X_2.S_begin) << "group " << g;
						EXPECT_EQ(X_1.N_len, X_2.N_len) << "group " << g;
					}
				}
			}
			trex_free(Xp_reuse);
		}
		trex_free(Xp_plain);
	}
}

// Nested groups whose walks depend on groups not entered yet (inside an
// alternative that is never tried, or after a repetition that fails) and
// repetitions walked from two contexts in turns: as written their kept
// outcomes could not stand for the walks, which were made again (about 35
// levels on 50 characters took from 0.05 s to over 20 s, up to 1.5 billion
// node visits). Node visits stay within a small multiple of pattern
// elements x subject length, and grow linearly with the subject.
TEST(RegexTest, NestedGroupsWithUnenteredGroupsStayLinear)
{
	auto times = [](const char* S_unit, int N) {
		std::string S;
		for (int i = 0; i < N; i++)
			S += S_unit;
		return S;
	};
	const std::string Sa_pat[] = {
		// an alternative that always matches before the groups of the next
		times("(a+", 37) + "(a|(a+(a+)))))))aaaaaaaaaaaaaa" + times(")", 33) + "$",
		// alternatives of the literal "|", and a literal tail never met
		times("(a+", 6) + "(||||||" + times("(a+", 27) + times(")", 27) + "!=" + times(")", 7)
			+ "$",
		// a repeated group deep inside, then a tail that fails
		times("(a+", 21) + "(a*" + times("(a+", 18) + times(")", 7) + ")*" + times(")", 10) + "END"
			+ times(")", 22) + "$",
		// a group repeated around nested groups, with a non-capturing one
		times("(a+", 9) + "(?:" + times("(a+", 12) + "(a*" + times("(a+", 18) + "))*"
			+ times(")", 39) + "$",
		// an optional empty-or-class group and word-boundary repetitions
		"(^\\b" + times("(a+", 5) + "(a." + times("(a+", 3) + "(?:" + times("(a+", 6)
			+ "(|\\D)*a+" + times("(a+", 5) + "(a*" + times("(a+", 4) + "(a\\b+"
			+ times("(a+", 13) + times(")", 30) + "*" + times(")", 11) + "$",
	};
	for (const std::string& S_pat : Sa_pat) {
		SCOPED_TRACE(S_pat);
		TRex* X = trex_compile(S_pat.c_str(), nullptr);
		ASSERT_NE(X, nullptr);
		uint64_t Na_calls[2];
		for (int k = 0; k < 2; k++) {
			const size_t N_len = k ? 1600 : 800;
			// all "a", and "a" with other letters here and there
			for (int N_form = 0; N_form < 2; N_form++) {
				std::string S_subj(N_len, 'a');
				for (size_t i = 37; N_form && i < N_len; i += 41)
					S_subj[i] = "b|A "[i % 4];
				trex_match(X, S_subj.c_str());
				uint64_t N_calls = X->N_calls;
				trex_search(X, S_subj.c_str(), nullptr, nullptr);
				N_calls += X->N_calls;
				EXPECT_LT(N_calls, 8 * X->Xa_nodes.size() * N_len);
				if (N_form == 0)
					Na_calls[k] = N_calls;
			}
		}
		EXPECT_LT((double)Na_calls[1], 2.2 * (double)Na_calls[0]);
		trex_free(X);
	}
}

// Outcomes that the dense rows cannot hold go to the sparse table, so a
// match stays polynomial at any subject length (as written, a pattern whose
// rows passed the 4M-entry budget went on without kept outcomes: a search
// of (a+ nested 1000 deep, then b, on 3,000 characters did not end). The sparse
// table takes the same steps as dense rows; a match that would need more
// outcomes than its cap halts naming the limit.
TEST(RegexTest, OutcomesPastTheDenseBudgetAreKept)
{
	auto nested = [](int N_depth, const char* S_after) {
		std::string S;
		for (int i = 0; i < N_depth; i++)
			S += "(a+";
		return S + std::string((size_t)N_depth, ')') + S_after;
	};
	// Dense and sparse take the same steps
	for (const std::string& S_pat : { nested(60, "b"), nested(30, ""), std::string("(a|b)*(a|b)+c"),
			std::string(".{60}.{60}.{60}"), std::string("((a|b)*)*c") }) {
		SCOPED_TRACE(S_pat);
		const std::string S_subj(900, 'a');
		uint64_t Na_calls[2];
		bool Ba_found[2];
		for (int k = 0; k < 2; k++) {
			TRex* X = trex_compile(S_pat.c_str(), nullptr);
			ASSERT_NE(X, nullptr);
			X->N_memoBudget = k ? 0 : (size_t)1 << 22;
			Ba_found[k] = trex_search(X, S_subj.c_str(), nullptr, nullptr);
			Na_calls[k] = X->N_calls;
			EXPECT_EQ(X->N_memoEntries == 0, k == 1);
			trex_free(X);
		}
		EXPECT_EQ(Ba_found[0], Ba_found[1]);
		EXPECT_EQ(Na_calls[0], Na_calls[1]);
	}
	// The case as reported, past the default budget: node visits of a
	// search within a small multiple of pattern length x subject length (as
	// written 48 million on 1,500 characters, 1.7 billion on 2,000)
	const std::string S_pat = nested(1000, "b");
	TRex* X = trex_compile(S_pat.c_str(), nullptr);
	ASSERT_NE(X, nullptr);
	const std::string S_subj(1500, 'a');
	EXPECT_FALSE(trex_search(X, S_subj.c_str(), nullptr, nullptr));
	EXPECT_LT(X->N_calls, 4 * S_pat.size() * S_subj.size());
	EXPECT_FALSE(trex_match(X, S_subj.c_str()));
	trex_free(X);
	// A cap too small for the match halts
	EXPECT_EXIT(
		{
			TRex* Xp = trex_compile(nested(100, "b").c_str(), nullptr);
			Xp->N_memoBudget = 0;
			Xp->N_sparseCap = 4096;
			trex_match(Xp, std::string(3000, 'a').c_str());
		},
		testing::ExitedWithCode(1), "needs more than 4096 kept outcomes");
}
