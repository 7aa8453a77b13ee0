// Filter expressions: parsing, tree printing, binding and evaluation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/common.h"
#include "core/logic.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace {

// The tree written back as fully bracketed infix
std::string shape(const _xOperand* Xp);

// Prints an operation node as "(left op right)" with every node bracketed, so the string shows
// exactly how the parser grouped the terms; "a - b - c" gives "((a - b) - c)".
std::string shape(const _xOperation* Xp)
{
	// The table is read at index X_op, so its order must follow the numeric values of the operator
	// codes.
	static const char* const Sa_sym[] = { "?", "!", "+", "-", "*", "/", "^", "and", "or",
		"==", "!=", ">", ">=", "<", "<=", "[" };
	return "(" + shape(Xp->Xp_left) + " " + Sa_sym[Xp->X_op] + " " + shape(Xp->Xp_right) + ")";
}

// Prints an operand by its type tag; an operand that holds an operation recurses into the other
// overload.
std::string shape(const _xOperand* Xp)
{
	char S_buf[64];
	switch (Xp->N_type) {
	case OPERAND_LOGICAL: return Xp->B_value ? "true" : "false";
	// %g keeps the shortest form: 1.5 prints as "1.5", 1500 as "1500" and 3000000 as "3e+06". This
	// is why the expected shapes carry that spelling.
	case OPERAND_NUMERIC: snprintf(S_buf, sizeof(S_buf), "%g", (double)Xp->R_value); return S_buf;
	// A name that is not yet bound is a STRING operand and prints bare. Once assign binds it, it
	// becomes a VARIABLE and prints with a "$", as in "$x".
	case OPERAND_STRING: return Xp->S_value;
	case OPERAND_VARIABLE: return std::string("$") + Xp->S_value;
	case OPERAND_OPERATION: return shape(Xp->Xp_op);
	default: return "NA";
	}
}

// parse writes the whole tree to stderr, as PrintsTheTree shows, so its output is captured and
// discarded to keep the test log short.
_xOperation* quietParse(const char* S_expr)
{
	::testing::internal::CaptureStderr();
	_xOperation* Xp = parse(S_expr, 0);
	::testing::internal::GetCapturedStderr();
	return Xp;
}

// Pairs of a variable name and a record text; a null text stands for a missing value.
typedef std::vector<std::pair<const char*, const char*> > vBind;

// Clones the parsed tree, binds the record's texts, evaluates and releases
// everything; returns the result as text
std::string evaluate(const _xOperation* Xp_tree, const vBind& Xa_bind)
{
	// The bindings go into a clone, so the parsed tree stays unbound and the caller can reuse it
	// and release it on its own.
	_xOperation* Xp_rec = Xp_tree->clone();
	for (auto& X_b : Xa_bind) {
		// A missing value binds the shared X_NA operand rather than a newly made one.
		_xOperand* Xp_val = X_b.second ? str2op(X_b.second) : &X_NA;
		// assign returns how many places took the value. Zero means the name does not occur, so no
		// node holds the new operand and it is released here.
		if (Xp_rec->assign(X_b.first, Xp_val) == 0)
			remOperand(Xp_val);
	}
	// understand returns a new operand that the caller owns and must release, as done right after
	// its text is taken.
	_xOperand* Xp_res = understand(Xp_rec);
	// The type name and the value are joined by a blank, for example "LOGICAL true", "NUMERIC 7"
	// or "NA <N/A>".
	std::string S_ret = std::string(Xp_res->getType()) + " " + Xp_res->toString();
	remOperand(Xp_res);
	remOperation(Xp_rec);
	return S_ret;
}

} // namespace

TEST(LogicTest, OperationNodeFitsAnOptionValueSlot)
{
	// The option object keeps the root node as raw bytes in a 32-byte slot, copied with memcpy as
	// in BindingOwnership. That needs a node that is trivially copyable and no larger than the
	// slot.
	EXPECT_TRUE(std::is_trivially_copyable<_xOperation>::value);
	EXPECT_LE(sizeof(_xOperation), 32u);
}

TEST(LogicTest, ParsesAndEvaluates)
{
	// Each case holds an expression, the bracketed tree it must parse to, one record's bindings
	// and the evaluated "type value". Traced examples: "2 ^ 3 ^ 2" groups to the left, so it is 8
	// ^ 2 = 64; "2^-1*4" is 0.5 * 4 = 2; "DP" is bound by "dp", so names match in any letter case;
	// and x / y with 0 / 0 yields NaN.
	struct {
		const char* S_expr;
		const char* S_shape;
		vBind Xa_bind;
		const char* S_result;
	} Xa_case[] = {
		// precedence and associativity
		{ "DP > 10 and GQ >= 20", "((DP > 10) and (GQ >= 20))", { { "DP", "15" }, { "GQ", "20" } }, "LOGICAL true" },
		{ "DP > 10 and GQ >= 20", "((DP > 10) and (GQ >= 20))", { { "dp", "15" }, { "gq", "19.5" } }, "LOGICAL false" },
		{ "a + b * c", "(a + (b * c))", { { "a", "1" }, { "b", "2" }, { "c", "3" } }, "NUMERIC 7" },
		{ "[a + b] * c", "((a + b) * c)", { { "a", "1" }, { "b", "2" }, { "c", "3" } }, "NUMERIC 9" },
		{ "a - b - c", "((a - b) - c)", { { "a", "10" }, { "b", "3" }, { "c", "2" } }, "NUMERIC 5" },
		{ "a / b / c", "((a / b) / c)", { { "a", "12" }, { "b", "3" }, { "c", "2" } }, "NUMERIC 2" },
		{ "2 ^ 3 ^ 2", "((2 ^ 3) ^ 2)", {}, "NUMERIC 64" },
		{ "2^-1*4", "((2 ^ -1) * 4)", {}, "NUMERIC 2" },
		{ "[[1+2]*[3+4]]==21", "(((1 + 2) * (3 + 4)) == 21)", {}, "LOGICAL true" },
		{ "1 - -1", "(1 - -1)", {}, "NUMERIC 2" },
		// and/or share one priority and associate to the left
		{ "x & y | z", "((x and y) or z)", { { "x", "false" }, { "y", "false" }, { "z", "TRUE" } }, "LOGICAL true" },
		{ "x AND [y Or z]", "(x and (y or z))", { { "x", "false" }, { "y", "false" }, { "z", "true" } }, "LOGICAL false" },
		{ "x aNd y oR z", "((x and y) or z)", { { "x", "true" }, { "y", "false" }, { "z", "false" } }, "LOGICAL false" },
		{ "[x|y]&z", "((x or y) and z)", { { "x", "0" }, { "y", "2" }, { "z", "1" } }, "LOGICAL true" },
		// two-character operators and their alternative spellings
		{ "x => 1", "(x >= 1)", { { "x", "1" } }, "LOGICAL true" },
		{ "x =< 1", "(x <= 1)", { { "x", "1.5" } }, "LOGICAL false" },
		{ "x != 1", "(x != 1)", { { "x", "1" } }, "LOGICAL false" },
		{ "x<1", "(x < 1)", { { "x", "-3" } }, "LOGICAL true" },
		// truth values, mixed comparisons, texts
		{ "x == TRUE", "(x == true)", { { "x", "True" } }, "LOGICAL true" },
		{ "x == TRUE", "(x == true)", { { "x", "7" } }, "LOGICAL true" },
		{ "5 > true", "(5 > true)", {}, "LOGICAL false" },
		{ "5 >= true", "(5 >= true)", {}, "LOGICAL true" },
		{ "true + true", "(true + true)", {}, "NUMERIC 2" },
		{ "name == abc", "(name == abc)", { { "name", "ABC" } }, "LOGICAL true" },
		{ "name < b_2", "(name < b_2)", { { "name", "a" } }, "LOGICAL true" },
		// record values with multipliers
		{ "size >= 1500", "(size >= 1500)", { { "size", "2k" } }, "LOGICAL true" },
		{ "size >= 1500", "(size >= 1500)", { { "size", "1k" } }, "LOGICAL false" },
		{ "size == 3000000", "(size == 3e+06)", { { "size", "3M" } }, "LOGICAL true" },
		// a NaN is true, and only "!=" holds for it
		{ "[x / y] != [x / y]", "((x / y) != (x / y))", { { "x", "0" }, { "y", "0" } }, "LOGICAL true" },
		{ "[x / y] >= [x / y]", "((x / y) >= (x / y))", { { "x", "0" }, { "y", "0" } }, "LOGICAL false" },
		{ "[x / y] and true", "((x / y) and true)", { { "x", "0" }, { "y", "0" } }, "LOGICAL true" },
		// missing values
		{ "x > 1", "(x > 1)", { { "x", nullptr } }, "NA <N/A>" },
		{ "1 <= x", "(1 <= x)", { { "x", nullptr } }, "NA <N/A>" },
		{ "x == y", "(x == y)", { { "x", nullptr }, { "y", nullptr } }, "LOGICAL true" },
		{ "x >= y", "(x >= y)", { { "x", nullptr }, { "y", nullptr } }, "LOGICAL true" },
		{ "x != y", "(x != y)", { { "x", nullptr }, { "y", nullptr } }, "LOGICAL false" },
		{ "x < y", "(x < y)", { { "x", nullptr }, { "y", nullptr } }, "LOGICAL false" },
		{ "x == y", "(x == y)", { { "x", nullptr }, { "y", "abc" } }, "NA <N/A>" },
		{ "x == y", "(x == y)", { { "x", "abc" }, { "y", nullptr } }, "NA <N/A>" },
	};
	// For each case: parse once, compare the shape, evaluate a bound clone, then release the
	// unbound original.
	for (auto& X_c : Xa_case) {
		SCOPED_TRACE(X_c.S_expr);
		_xOperation* Xp = quietParse(X_c.S_expr);
		EXPECT_EQ(shape(Xp), X_c.S_shape);
		EXPECT_EQ(evaluate(Xp, X_c.Xa_bind), X_c.S_result);
		remOperation(Xp);
	}
}

TEST(LogicTest, IdentifiersUpTo127Characters)
{
	// 127 characters is the longest name the parser accepts; one more character halts.
	std::string S_name(127, 'v');
	_xOperation* Xp = quietParse((S_name + " == 1").c_str());
	EXPECT_EQ(shape(Xp), "(" + S_name + " == 1)");
	remOperation(Xp);
	std::string S_long = "x > " + std::string(128, 'v');
	// The over-long name stands on the right side, after an operator, and still halts with exit
	// code 1.
	EXPECT_EXIT(parse(S_long.c_str(), 0), ExitedWithCode(1), HasSubstr("Too long string literal!"));
}

TEST(LogicTest, PrintsTheTree)
{
	::testing::internal::CaptureStderr();
	// Operations print as LEFT, OP and RGHT lines, indented four spaces per level; names that are
	// not yet bound print as STRING.
	_xOperation* Xp = parse("DP > 1.5 and flag == true", 0);
	std::string S_out = ::testing::internal::GetCapturedStderr();
	EXPECT_EQ(S_out,
		"LEFT : OPERATION \n"
		"    LEFT : STRING  (DP)\n"
		"    OP : >\n"
		"    RGHT : NUMERIC  (1.5)\n"
		"OP : Invalid\n"
		"RGHT : OPERATION \n"
		"    LEFT : STRING  (flag)\n"
		"    OP : ==\n"
		"    RGHT : LOGICAL  (true)\n");

	// Bound names print as variables
	_xOperand* Xp_val = str2op("5");
	// The lower-case "dp" binds the tree's "DP" at its one occurrence.
	EXPECT_EQ(Xp->assign("dp", Xp_val), 1u);
	::testing::internal::CaptureStderr();
	// The argument is the starting level, so every line is indented by four spaces.
	Xp->Xp_left->Xp_op->print(1);
	EXPECT_EQ(::testing::internal::GetCapturedStderr(),
		"    LEFT : VARIABLE  (Variable DP)\n"
		"    OP : >\n"
		"    RGHT : NUMERIC  (1.5)\n");
	remOperation(Xp);

	// A missing value prints without a line end
	_xOperand* Xp_one = str2op("1");
	// The aggregate order is left operand, right operand, operator; here the left side is the
	// shared X_NA.
	_xOperation X_na = { &X_NA, Xp_one, OPERATOR_SUB };
	::testing::internal::CaptureStderr();
	X_na.print(0);
	// The NA line has no line end, so "OP" follows on the same line.
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "LEFT : NA  <N/A>OP : -\nRGHT : NUMERIC  (1)\n");
	X_na.clear();
	EXPECT_EQ(X_NA.N_type, (unsigned)OPERAND_NA);

	// The member form parses the same way without printing
	_xOperation X_node = {};
	::testing::internal::CaptureStderr();
	// Parses into an existing node in place and returns 1.
	EXPECT_EQ(X_node.parse("a*b", 0), 1);
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(shape(&X_node), "(a * b)");
	X_node.clear();
}

// A chain of n terms nests n levels deep. Every walk of the tree keeps its
// own stack, and levels past the tenth are marked instead of indented.
// Prevents the stack overflow (SIGSEGV) of 100,000 terms and a print that
// grew with n^2 (24 MB for 2,000 terms).
TEST(LogicTest, DeepChainsPrintLinearlyAndNeedNoCallStack)
{
	// Builds n - 1 terms of the form "x > k and ", with k = i % 4 cycling through 1, 2, 3, 0, then
	// appends the last comparison. Because "and" groups to the left, each "and" holds the rest of
	// the chain in its left side, so the tree is n levels deep.
	auto chain = [](int N_terms, const char* S_last) {
		std::string S;
		for (int i = 1; i < N_terms; i++)
			S += "x > " + std::to_string(i % 4) + " and ";
		return S + S_last;
	};
	// The print: three lines per node, none long
	const int N_print = 2000;
	::testing::internal::CaptureStderr();
	_xOperation* Xp = parse(chain(N_print, "x < 9").c_str(), 0);
	std::string S_out = ::testing::internal::GetCapturedStderr();
	size_t N_lines = 0, N_longest = 0;
	for (size_t N_at = 0, N_end; (N_end = S_out.find('\n', N_at)) != std::string::npos;
		N_at = N_end + 1, N_lines++)
		N_longest = std::max(N_longest, N_end - N_at);
	// 2000 comparisons and 1999 "and" nodes make 3999 operations, at three lines each: 11997
	// lines.
	EXPECT_EQ(N_lines, 3u * (2 * N_print - 1));
	// The indentation stops growing, so even the deepest line stays short.
	EXPECT_LT(N_longest, 80u);
	// Ten levels of four spaces make 40 blanks; deeper lines keep that indent and carry a "[level
	// n]" mark instead.
	EXPECT_NE(S_out.find("\n                                        [level 11] "),
		std::string::npos);
	// With x = 5, every "x > k" holds because k is at most 3, and 5 < 9 also holds, so the whole
	// chain is true.
	EXPECT_EQ(evaluate(Xp, { { "x", "5" } }), "LOGICAL true");
	remOperation(Xp);

	// Copy, binding, evaluation and release of 100,000 terms
	for (const char* S_last : { "x < 9", "x < 2" }) {
		_xOperation X_root = {};
		// The member form prints nothing, whereas the free form would write three lines for each
		// of the 199,999 operations.
		X_root.parse(chain(100000, S_last).c_str(), 0);
		// S_last[4] is the digit after "x < ". With x = 5, "x < 9" keeps the chain true, while "x
		// < 2" makes it false.
		EXPECT_EQ(evaluate(&X_root, { { "x", "5" } }),
			S_last[4] == '9' ? "LOGICAL true" : "LOGICAL false");
		// clear is used here because the root node itself lives on the stack.
		X_root.clear();
	}
}

// Each malformed expression halts with exit code 1 in its own death-test child. A trailing blank
// ("x > 1 ") reports character code 0 at the end of the text. The "k" multiplier that record
// values accept is refused in expression literals.
TEST(LogicTest, BadExpressionsHalt)
{
	struct {
		const char* S_expr;
		const char* S_msg;
	} Xa_case[] = {
		{ "", "Empty expression found" },
		{ " \t ", "Empty expression found" },
		{ "x", "Expression [x] has no operator" },
		{ "[x]", "Expression [[x]] has no operator" },
		{ "x >", "Expression [x >] ends without the last operand" },
		{ "x > 1 and", "ends without the last operand" },
		{ ">", "Unexpected character '>(62)'" },
		{ "x > -", "Unexpected character [-] found" },
		{ "x > .", "Unexpected character [.] found" },
		{ "x == 'a'", "Unexpected character ''(39)'" },
		{ "x = 1", "Assignment operator(=) is not supported" },
		{ "!x", "Unexpected character '!(33)'" },
		{ "x ! 1", "Negation operator(!) is not supported" },
		{ "x > 1]", "Surplus closing brace ']' found" },
		{ "[x > 1", "Unclosed brace found" },
		{ "[[x > 1]", "Unclosed brace found" },
		{ "x > 1 ", "Unexpected character '(0)'" },
		{ "x > 1 [", "Unexpected character '[(91)'" },
		{ "x > ]", "Unexpected character '](93)'" },
		{ "x y", "Unexpected character 'y(121)'" },
		{ "2k > 1", "Unexpected character 'k(107)'" },
	};
	for (auto& X_c : Xa_case) {
		SCOPED_TRACE(X_c.S_expr);
		EXPECT_EXIT(parse(X_c.S_expr, 0), ExitedWithCode(1), HasSubstr(X_c.S_msg));
	}
}

TEST(LogicTest, EvaluationErrorsHalt)
{
	// An unbound name stays a STRING, and comparing it with a number halts, so every name must be
	// bound before understand.
	_xOperation* Xp = quietParse("DP > 10");
	EXPECT_EXIT(understand(Xp), ExitedWithCode(1),
		HasSubstr("Incomparable two operand, between [STRING] and [NUMERIC]"));
	remOperation(Xp);

	// A missing x makes "x > 1" NA, and "and" then halts on that NA. Binding x twice leaves the
	// later text "abc", which is a STRING.
	struct {
		const char* S_expr;
		vBind Xa_bind;
		const char* S_msg;
	} Xa_case[] = {
		{ "x + 1", { { "x", "abc" } }, "Right value requires LOGICAL or NUMERIC, but [STRING]" },
		{ "1 * x", { { "x", "abc" } }, "Right value requires LOGICAL or NUMERIC, but [STRING]" },
		{ "x > 1 and y > 1", { { "x", nullptr }, { "y", "2" } }, "Right value requires LOGICAL or NUMERIC, but [NA]" },
		{ "x == 1", { { "x", "true" }, { "x", "abc" } }, "between [STRING] and [NUMERIC]" },
		{ "x < y", { { "x", "1" }, { "y", "a" } }, "between [NUMERIC] and [STRING]" },
	};
	for (auto& X_c : Xa_case) {
		SCOPED_TRACE(X_c.S_expr);
		_xOperation* Xp_c = quietParse(X_c.S_expr);
		// Binding and evaluation happen in the death-test child; the parent releases its unbound
		// tree afterwards.
		EXPECT_EXIT(evaluate(Xp_c, X_c.Xa_bind), ExitedWithCode(1), HasSubstr(X_c.S_msg));
		remOperation(Xp_c);
	}
}

TEST(LogicTest, NegationAndInvalidNodes)
{
	_xOperand* Xp_t = str2op("true");
	// A negation takes its operand on the left and leaves the right side empty; negating true
	// gives false.
	_xOperation X_not = { Xp_t, nullptr, OPERATOR_NOT };
	_xOperand* Xp_res = understand(&X_not);
	EXPECT_EQ(std::string(Xp_res->toString()), "false");
	remOperand(Xp_res);

	_xOperand* Xp_n = str2op("3");
	// With both sides set, the negation halts; a numeric operand on its own halts as well.
	X_not.Xp_right = Xp_n;
	EXPECT_EXIT(understand(&X_not), ExitedWithCode(1), HasSubstr("Right-value have two operators for NEGATION"));
	X_not.Xp_left = Xp_n;
	X_not.Xp_right = nullptr;
	EXPECT_EXIT(understand(&X_not), ExitedWithCode(1), HasSubstr("Right value requires LOGICAL, but [NUMERIC]"));

	// A node whose operator is the bracket code halts when evaluated, and the message names it
	// "unknown operator".
	_xOperation X_bad = { Xp_t, Xp_n, OPERATOR_BRACKET };
	EXPECT_EXIT(understand(&X_bad), ExitedWithCode(1),
		HasSubstr("Incompatible operator [unknown operator] was assigned in general operation action"));
	X_bad.X_op = OPERATOR_ADD;
	X_bad.Xp_right = nullptr;
	EXPECT_EXIT(understand(&X_bad), ExitedWithCode(1), HasSubstr("Second operator of right-value is NULL"));

	_xOperand X_odd = {};
	// Type 64 lies outside the known tags; type 0 is rejected when cloning.
	X_odd.N_type = 64;
	EXPECT_EXIT(X_odd.getType(), ExitedWithCode(1), HasSubstr("Invalid operand type [64]"));
	X_odd.N_type = 0;
	EXPECT_EXIT(X_odd.clone(), ExitedWithCode(1), HasSubstr("Non-clonable operand type [0]"));
	_xOperand X_opr = {};
	X_opr.N_type = OPERAND_OPERATION;
	_xOperation X_cmp = { &X_opr, Xp_n, OPERATOR_EQ };
	// An OPERATION operand with no operation behind it halts the comparison.
	X_opr.Xp_op = nullptr;
	EXPECT_EXIT(understand(&X_cmp), ExitedWithCode(1), HasSubstr("Incompatible type assigned"));

	// toString does not evaluate an operation operand; it returns a fixed placeholder.
	EXPECT_STREQ(X_opr.toString(), "<OPERATION>");
	EXPECT_STREQ(X_NA.toString(), "<N/A>");
	remOperand(Xp_t);
	remOperand(Xp_n);
}

TEST(LogicTest, Str2op)
{
	// Record texts: a number may take one trailing multiplier (2k = 2000, 3M = 3e+06, 1g = 1e+09).
	// Longer tails such as "2kb", a lone letter, "NA" and the empty text all stay strings, and
	// truth words match in any letter case.
	struct {
		const char* S_text;
		unsigned N_type;
		const char* S_value;
	} Xa_case[] = {
		{ "12", OPERAND_NUMERIC, "12" },
		{ "1.5e3", OPERAND_NUMERIC, "1500" },
		{ "-2.5", OPERAND_NUMERIC, "-2.5" },
		{ "2k", OPERAND_NUMERIC, "2000" },
		{ "3M", OPERAND_NUMERIC, "3e+06" },
		{ "1g", OPERAND_NUMERIC, "1e+09" },
		{ "2kb", OPERAND_STRING, "2kb" },
		{ "k", OPERAND_STRING, "k" },
		{ "M", OPERAND_STRING, "M" },
		{ "True", OPERAND_LOGICAL, "true" },
		{ "FALSE", OPERAND_LOGICAL, "false" },
		{ "NA", OPERAND_STRING, "NA" },
		{ "", OPERAND_STRING, "" },
	};
	for (auto& X_c : Xa_case) {
		SCOPED_TRACE(X_c.S_text);
		_xOperand X_out = {};
		// The reference form fills the caller's operand. A string gets its own copy, which the
		// caller frees with delete[].
		str2op(X_c.S_text, X_out);
		EXPECT_EQ(X_out.N_type, X_c.N_type);
		EXPECT_EQ(X_out.Xp_bound, nullptr);
		if (X_c.N_type == OPERAND_STRING) {
			EXPECT_STREQ(X_out.S_value, X_c.S_value);
			EXPECT_NE(X_out.S_value, X_c.S_text);
			delete[] X_out.S_value;
		} else
			EXPECT_STREQ(X_out.toString(), X_c.S_value);
	}
}

// Binding, rebinding, cloning and releasing must neither leak nor free twice
// (checked by the sanitizer build)
TEST(LogicTest, BindingOwnership)
{
	_xOperation* Xp = quietParse("x > 1 and x < 5 and y == x");
	_xOperand* Xp_x1 = str2op("3");
	// "X" matches the three lower-case x in any letter case, and all three places share the one
	// operand.
	EXPECT_EQ(Xp->assign("X", Xp_x1), 3u);
	_xOperand* Xp_y = str2op("3");
	EXPECT_EQ(Xp->assign("y", Xp_y), 1u);
	_xOperand* Xp_r = understand(Xp);
	EXPECT_STREQ(Xp_r->toString(), "true");
	remOperand(Xp_r);

	// The copy is independent of the original
	_xOperation* Xp_copy = Xp->clone();
	EXPECT_EQ(shape(Xp_copy), shape(Xp));

	// Rebinding releases the old value once; a value still bound elsewhere stays
	EXPECT_EQ(Xp->assign("x", Xp_y), 3u);
	// All three x places move from Xp_x1 to Xp_y. Xp_x1 is released once, and Xp_y is kept because
	// y still holds it. With x = y = 3, the result is true.
	Xp_r = understand(Xp);
	EXPECT_STREQ(Xp_r->toString(), "true");
	remOperand(Xp_r);
	// y now holds X_NA; once x also moves to X_NA, nothing holds Xp_y any more, so it is released
	// then.
	EXPECT_EQ(Xp->assign("y", &X_NA), 1u);
	EXPECT_EQ(shape(Xp), "((($x > 1) and ($x < 5)) and ($y == $x))");
	EXPECT_EQ(Xp->assign("x", &X_NA), 3u);
	// A name that is not in the tree binds nothing and returns 0, so the caller still owns the
	// operand.
	EXPECT_EQ(Xp->assign("nothing", Xp_r = str2op("1")), 0u);
	remOperand(Xp_r);
	remOperation(Xp);

	// The copy kept its own x = 3 and y = 3, so it still evaluates true after the original is
	// gone.
	Xp_r = understand(Xp_copy);
	EXPECT_STREQ(Xp_r->toString(), "true");
	remOperand(Xp_r);

	// The option object keeps the root node by value and deletes the node
	unsigned char Ba_slot[32] = {};
	// The root is copied byte by byte into the slot and its heap node is deleted with plain
	// delete, which leaves the child nodes to the byte copy.
	memcpy(Ba_slot, Xp_copy, sizeof(_xOperation));
	delete Xp_copy;
	_xOperation X_kept;
	memcpy(&X_kept, Ba_slot, sizeof(_xOperation));
	// One record's bindings go into a clone. The clone inherited y = 3, and x = 9 fails "x < 5".
	_xOperation* Xp_rec = X_kept.clone();
	_xOperand* Xp_x2 = str2op("9");
	Xp_rec->assign("x", Xp_x2);
	Xp_r = understand(Xp_rec);
	EXPECT_STREQ(Xp_r->toString(), "false");
	remOperand(Xp_r);
	remOperation(Xp_rec);
	// clear releases the children of the kept root and resets them, as the null left side shows.
	X_kept.clear();
	EXPECT_EQ(X_kept.Xp_left, nullptr);

	// The shared X_NA outlives all the releases with its type unchanged.
	EXPECT_EQ(X_NA.N_type, (unsigned)OPERAND_NA);
	EXPECT_EQ(fetch(&X_NA), 0);
	EXPECT_STREQ(getOperatorName(OPERATOR_ADD), "unknown operator");
}
