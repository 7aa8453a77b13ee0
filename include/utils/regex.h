// A small regular-expression engine for name patterns.
//
// Dialect: literals, ".", "^" (at the start of an alternative), "$", groups
// "(...)" and "(?:...)", alternation "|", sets "[...]" and "[^...]" with
// ranges, escapes \n \t \r \f \v, class letters \a \w \s \d \x \c \p \l \u
// (upper case negates, except l and u), word-boundary tests \b \B, and the
// quantifiers * + ? {n} {n,} {n,m} (bounds up to 65534).
//
// The matcher does not backtrack: an alternation takes the first alternative
// that matches by itself, and a repetition stops as soon as what follows it
// can match and never gives back what it took. So (a|ab)c does not match
// "abc", and a*ab matches "aab" but not "aaab".
#ifndef __KALDEN_UTILS_REGEX_H__
#define __KALDEN_UTILS_REGEX_H__

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace TORVEL {

// Node types: 0..255 literal character (as a signed char), then these
enum {
	TREX_OP_GREEDY = 256,      // left: atom; right: min << 16 | max (65535 unbounded)
	TREX_OP_OR = 257,          // left: first alternative; right: second
	TREX_OP_EXPR = 258,        // capturing group; left: chain; right: group number
	TREX_OP_NOCAPEXPR = 259,   // non-capturing group; left: chain
	TREX_OP_DOT = 260,         // any character
	TREX_OP_CLASS = 261,       // character set; left: first item
	TREX_OP_CCLASS = 262,      // class letter; left: the letter
	TREX_OP_NCLASS = 263,      // negated character set; left: first item
	TREX_OP_RANGE = 264,       // range in a set; left: first, right: last
	TREX_OP_EOL = 266,         // end of subject
	TREX_OP_BOL = 267,         // start of subject
	TREX_OP_WB = 268,          // word boundary; left: 'b' or 'B'
};

// Unbounded maximum of a repetition
const int TREX_MAX_UNBOUNDED = 0xFFFF;

typedef struct tagTRexNode {
	int N_type;
	int N_left;
	int N_right;
	int N_next;                // next atom of the chain, -1 for none
} TRexNode;

typedef struct TRexMatch {
	const char* S_begin;
	int N_len;
} TRexMatch;

// A compiled expression. Matching writes the subject bounds and the group
// records into it, so it serves one match at a time.
struct TRex {
	const char* S_eol = nullptr;         // end of the subject
	const char* S_bol = nullptr;         // start of the subject
	const char* S_pat = nullptr;         // pattern position while compiling
	int N_first = 0;                     // root node (a capturing group numbered 0)
	int N_unused = 0;
	std::vector<TRexNode> Xa_nodes;
	int N_subexpr = 0;                   // group count, group 0 included
	std::vector<TRexMatch> Xa_matches;   // one record per group
	int N_currSubexp = 0;                // next group number that may be recorded
	const char** Sp_error = nullptr;     // where compile errors go (may be null)
	int N_nest = 0;                      // groups open while compiling

	// Outcomes of repetitions, so that a search costs time in proportion to
	// the subject's length rather than its square: per repetition node,
	// context (the node that follows it) and subject position, where the
	// loop ends when it runs freely (minimum met) from there, and after how
	// many rounds. Valid for one subject (the stamp changes with every match
	// or search). A row is made when the node first runs freely in that
	// context, as a dense row while N_memoBudget entries allow, else in the
	// sparse table below.
	struct xMemo {
		uint32_t N_stamp;
		int N_next;                      // context the outcome belongs to
		int N_end;                       // offset of the end
		uint32_t N_rounds;
	};
	std::vector<int> Na_memoRow;         // per node: its row of Xa_span, -1 when not a repetition
	size_t N_memoStride = 0;             // subject length + 1, 0 when the table is off
	uint32_t N_memoStamp = 0;
	std::vector<std::vector<xMemo> > Xa_memo;  // per row: one entry per position
	std::vector<std::vector<std::pair<int, int> > > Xa_contextRows;  // per repetition or group node: (context, row of Xa_memo or Xa_group)
	// Repetitions of a one-character atom take their minimum at once: per
	// row and position, where the atom's run of matches from there ends
	// (made on first use, the same way).
	struct xSpan {
		uint32_t N_stamp;
		int N_end;                       // offset of the end
	};
	std::vector<std::vector<xSpan> > Xa_span;
	// Outcomes of groups: a repetition tries whether the group after it
	// matches and, when it does, the group is matched again as the next
	// atom; with groups nested inside such groups the work would double with
	// every level. Per group node and context (the node that follows it),
	// a row of where the group ends from each position (-1: no match). Same
	// stamps and rows.
	// Where the group ends does not depend on the records, but a walk
	// records the group numbered N_currSubexp when it enters it, so an
	// outcome stands for a walk only while the walk would enter no group of
	// that number. Each outcome carries a gap, group numbers its walk is
	// known not to enter (from the walk that made it when records were
	// being made again, kept in the sparse table; none otherwise), besides
	// the numbers above every group the walk can reach. Outside those, the
	// first walk of a match or search reuses the outcome all the same and
	// its records are made again afterwards (B_memoUsed); that walk again
	// (B_replay) walks the group anew, which stores the gap found.
	struct xGroupEnd {
		uint32_t N_stamp;
		int N_end;
	};
	std::vector<int> Na_groupLast;       // per group node: highest group number inside, itself included (-1: none)
	std::vector<int> Na_chainEnd;        // per node of a chain: highest group number up to the chain's end
	std::vector<int> Na_chain;           // while compiling: nodes of the open chains
	std::vector<std::vector<xGroupEnd> > Xa_group;
	// The last group that matched where a repetition tested what follows
	// it: the group's next run from there is its next atom, at once. Serves
	// where the table is off or full (the same rule of reuse applies).
	struct xLastTest {
		uint64_t N_subject;              // the match or search it belongs to
		int N_node;
		int N_next;                      // context of the test
		const char* S_at;
		const char* S_end;
		int N_gapLo;                     // gap of the test's walk, as for a group's outcome
		int N_gapHi;
	};
	xLastTest X_lastTest = { 0, -1, -1, nullptr, nullptr, 1, 0 };
	// Group numbers not entered so far by the group walk under way (a range
	// about the record count at its start; empty once one was entered or a
	// reuse of unknown effect happened), and the gap of the last group walk
	// or reuse, which a test keeps with its outcome
	int N_gapLo = 1, N_gapHi = 0;
	int N_walkGapLo = 1, N_walkGapHi = 0;
	uint64_t N_subject = 0;              // matches and searches so far
	size_t N_memoEntries = 0;            // entries of all dense rows
	size_t N_memoBudget = (size_t)1 << 22;  // most entries of dense rows
	// Rows that the dense budget leaves out keep their entries in pages of
	// N_pageSize positions, made as positions are reached and found through
	// a hash table keyed by table, row and page (slots and pages of earlier
	// subjects count as free), so the outcomes are kept for any subject
	// length while the work stays within pattern length x subject length.
	// A match that would need more than N_sparseCap entries halts, naming
	// the limit, rather than walk on without the outcomes.
	static const size_t N_pageSize = 64;
	struct xPageSlot {
		uint64_t N_key;
		uint32_t N_stamp;                // the slot is taken for that subject
		uint32_t N_page;                 // first entry of the page in Xa_pages
	};
	std::vector<xPageSlot> Xa_pageSlots; // open addressing, a power of two long
	std::vector<xMemo> Xa_pages;         // entries of the pages (xMemo serves every table)
	size_t N_pagesUsed = 0;              // pages of the current subject
	size_t N_sparseCap = (size_t)1 << 24;
	char B_noTables = 0;                 // no outcome kept: the plain walk (a reference for tests)
	char B_memoUsed = 0;                 // a free run or a group outcome of unknown effect on the records was taken in this call
	char B_replay = 0;                   // group records made again: no free run reused
	uint64_t N_calls = 0;                // node visits of the last match or search
};

// Compiles a pattern; null after storing the error text through error (when
// not null) on failure: "unexpected character", "expected paren", "empty
// class", "letter expected", "cannot use character classes in ranges",
// "invalid range", "number expected", "overflow in numeric constant",
// ", or } expected", "groups nested deeper than 1000 levels" or "more than
// 1000 repetitions in a row" (repetitions one after the other, those inside a
// group counted with it and, of its alternatives, the longest row only).
TRex* trex_compile(const char* pattern, const char** error);
void trex_free(TRex* exp);
// True when the expression matches the whole text. Matches and searches
// walk each element from each position a few times per context it is
// walked in (the element that follows it), so take time within a small
// multiple of pattern length x subject length for a bounded count of
// contexts; making the group records of a successful one may walk a group
// again once per group number about its walks (see xGroupEnd). One
// that would keep more than N_sparseCap outcomes for it, or a pattern with
// repetitions given a subject of 2^31 - 1 characters or more, halts the run
// with a message naming the limit.
bool trex_match(TRex* exp, const char* text);
// First match in [begin, end) or in the whole text: its bounds go to
// out_begin and out_end where they are not null
bool trex_searchrange(TRex* exp, const char* text_begin, const char* text_end,
	const char** out_begin, const char** out_end);
bool trex_search(TRex* exp, const char* text, const char** out_begin, const char** out_end);
// Number of groups, group 0 (the whole match) included. After a match or a
// search that succeeds, the records are those of the successful attempt
// (groups it did not enter have none); after one that fails they are not
// defined.
int trex_getsubexpcount(TRex* exp);
// Record of group n of the last match; false when n is out of range
bool trex_getsubexp(TRex* exp, int n, TRexMatch* subexp);

} // namespace TORVEL

#endif
