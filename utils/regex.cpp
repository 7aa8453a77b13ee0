#include "utils/regex.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

#include "core/common.h"

namespace TORVEL {

namespace {

const unsigned N_maxBound = 65534;     // largest repetition bound one can write
// Deepest nesting of groups: compiling and matching a group take a few calls
// each, so the nesting is bounded well within the call stack
const int N_maxNest = 1000;
// Most repetitions one after the other (those inside a group count with the
// group's, of its alternatives the longest): what follows a repetition is
// tried from within it, one call deeper for each repetition down the row,
// so the row is bounded like the nesting
const unsigned N_maxRow = 1000;
const int N_maxDigits = 9;

// A compile error; thrown inside the compiler only and caught by
// trex_compile, which owns everything made so far
struct xTRexError {
	const char* S_msg;
};

[[noreturn]] void _error(const char* S_msg)
{
	throw xTRexError{ S_msg };
}

bool _isPrint(char C) { return isprint((unsigned char)C) != 0; }
bool _isDigit(char C) { return C >= '0' && C <= '9'; }

int _newNode(TRex* X, int N_type)
{
	TRexNode X_node = { N_type, -1, -1, -1 };
	if (N_type == TREX_OP_EXPR)
		X_node.N_right = X->N_subexpr++;
	X->Xa_nodes.push_back(X_node);
	return (int)X->Xa_nodes.size() - 1;
}

bool _isClassLetter(char C)
{
	switch (C) {
	case 'a': case 'A': case 'w': case 'W': case 's': case 'S':
	case 'd': case 'D': case 'x': case 'X': case 'c': case 'C':
	case 'p': case 'P': case 'l': case 'u':
		return true;
	default:
		return false;
	}
}

// Character of the five control escapes, or 0
char _controlEscape(char C)
{
	switch (C) {
	case 'n': return '\n';
	case 't': return '\t';
	case 'r': return '\r';
	case 'f': return '\f';
	case 'v': return '\v';
	default: return 0;
	}
}

// Last character of a range in a set: an escaped character or a printable one
int _rangeLast(TRex* X)
{
	const char*& p = X->S_pat;
	if (*p == '\\') {
		p++;
		if (*p == '\0')
			_error("letter expected");
		char C = _controlEscape(*p);
		if (!C) C = *p;
		p++;
		return (signed char)C;
	}
	if (!_isPrint(*p))
		_error("letter expected");
	return (signed char)*p++;
}

// A literal, an escape, or (outside a set) a word-boundary test
int _charNode(TRex* X, bool B_inSet)
{
	const char*& p = X->S_pat;
	if (*p == '\\') {
		p++;
		char C = *p;
		if (C == '\0')
			_error("letter expected");
		p++;
		if (char C_ctl = _controlEscape(C))
			return _newNode(X, (signed char)C_ctl);
		if (_isClassLetter(C)) {
			int n = _newNode(X, TREX_OP_CCLASS);
			X->Xa_nodes[n].N_left = C;
			return n;
		}
		if ((C == 'b' || C == 'B') && !B_inSet) {
			int n = _newNode(X, TREX_OP_WB);
			X->Xa_nodes[n].N_left = C;
			return n;
		}
		return _newNode(X, (signed char)C);
	}
	if (!_isPrint(*p))
		_error("letter expected");
	return _newNode(X, (signed char)*p++);
}

// Items of a set up to (not including) its "]"; returns the first item
int _class(TRex* X)
{
	const char*& p = X->S_pat;
	if (*p == ']')
		_error("empty class");
	int N_head = -1, N_tail = -1;
	int N_prev = -1;    // last single item, which a "-" turns into a range
	while (*p != ']') {
		if (*p == '-' && N_prev != -1) {
			p++;
			if (X->Xa_nodes[N_prev].N_type == TREX_OP_CCLASS)
				_error("cannot use character classes in ranges");
			int N_lo = X->Xa_nodes[N_prev].N_type;
			int N_hi = _rangeLast(X);
			if (N_hi < N_lo)
				_error("invalid range");
			TRexNode& X_rng = X->Xa_nodes[N_prev];
			X_rng.N_type = TREX_OP_RANGE;
			X_rng.N_left = N_lo;
			X_rng.N_right = N_hi;
			N_prev = -1;
			continue;
		}
		int n = _charNode(X, true);
		if (N_head == -1) N_head = n;
		else X->Xa_nodes[N_tail].N_next = n;
		N_tail = n;
		N_prev = n;
	}
	return N_head;
}

int _list(TRex* X, unsigned& N_row);

// An atom; N_row gets the longest row of repetitions inside it (a group's)
int _atom(TRex* X, unsigned& N_row)
{
	const char*& p = X->S_pat;
	N_row = 0;
	switch (*p) {
	case '(': {
		if (++X->N_nest > N_maxNest)
			_error("groups nested deeper than 1000 levels");
		p++;
		const int N_groupsBefore = X->N_subexpr;
		int n;
		if (*p == '?') {
			p++;
			if (*p != ':')
				_error("expected paren");
			p++;
			n = _newNode(X, TREX_OP_NOCAPEXPR);
		} else
			n = _newNode(X, TREX_OP_EXPR);
		int N_inner = _list(X, N_row);
		X->Xa_nodes[n].N_left = N_inner;
		if (*p != ')')
			_error("expected paren");
		p++;
		X->N_nest--;
		if (X->Na_groupLast.size() <= (size_t)n)
			X->Na_groupLast.resize((size_t)n + 1, -1);
		X->Na_groupLast[(size_t)n] = X->N_subexpr > N_groupsBefore ? X->N_subexpr - 1 : -1;
		return n;
	}
	case '[': {
		p++;
		int n;
		if (*p == '^') {
			p++;
			n = _newNode(X, TREX_OP_NCLASS);
		} else
			n = _newNode(X, TREX_OP_CLASS);
		int N_items = _class(X);
		X->Xa_nodes[n].N_left = N_items;
		p++;    // the "]"
		return n;
	}
	case '$':
		p++;
		return _newNode(X, TREX_OP_EOL);
	case '.':
		p++;
		return _newNode(X, TREX_OP_DOT);
	default:
		return _charNode(X, false);
	}
}

unsigned _number(TRex* X)
{
	const char*& p = X->S_pat;
	unsigned N_ret = 0;
	for (int N_digits = 0; _isDigit(*p); p++) {
		if (++N_digits > N_maxDigits)
			_error("overflow in numeric constant");
		N_ret = N_ret * 10 + (unsigned)(*p - '0');
	}
	// Bounds are kept in 16 bits, and 65535 stands for "unbounded"
	if (N_ret > N_maxBound)
		_error("overflow in numeric constant");
	return N_ret;
}

bool _quantifier(TRex* X, unsigned& N_lo, unsigned& N_hi)
{
	const char*& p = X->S_pat;
	switch (*p) {
	case '*': N_lo = 0; N_hi = TREX_MAX_UNBOUNDED; p++; return true;
	case '+': N_lo = 1; N_hi = TREX_MAX_UNBOUNDED; p++; return true;
	case '?': N_lo = 0; N_hi = 1; p++; return true;
	case '{':
		p++;
		if (!_isDigit(*p))
			_error("number expected");
		N_lo = _number(X);
		if (*p == '}') {
			N_hi = N_lo;
			p++;
		} else if (*p == ',') {
			p++;
			N_hi = TREX_MAX_UNBOUNDED;
			if (_isDigit(*p))
				N_hi = _number(X);
			if (*p != '}')
				_error("expected paren");
			p++;
		} else
			_error(", or } expected");
		return true;
	default:
		return false;
	}
}

// Atoms with their quantifiers, linked through N_next; N_row gets the
// number of repetitions in the row
int _chain(TRex* X, unsigned& N_row)
{
	int N_head = -1, N_tail = -1;
	N_row = 0;
	const size_t N_from = X->Na_chain.size();
	for (;;) {
		unsigned N_inner = 0;
		int n = _atom(X, N_inner);
		N_row += N_inner;
		unsigned N_lo = 0, N_hi = 0;
		if (_quantifier(X, N_lo, N_hi)) {
			N_row++;
			int g = _newNode(X, TREX_OP_GREEDY);
			X->Xa_nodes[g].N_left = n;
			X->Xa_nodes[g].N_right = (int)((N_lo << 16) | N_hi);
			n = g;
		}
		if (N_row > N_maxRow)
			_error("more than 1000 repetitions in a row");
		if (N_head == -1) N_head = n;
		else X->Xa_nodes[N_tail].N_next = n;
		N_tail = n;
		X->Na_chain.push_back(n);

		char C = *X->S_pat;
		if (C == ')' || C == '|' || C == '*' || C == '+' || C == '\0') {
			// The highest group number up to the end of the chain, for every
			// node of it (groups are numbered in the order they open)
			if (X->Na_chainEnd.size() < X->Xa_nodes.size())
				X->Na_chainEnd.resize(X->Xa_nodes.size(), INT_MAX);
			for (size_t i = N_from; i < X->Na_chain.size(); i++)
				X->Na_chainEnd[(size_t)X->Na_chain[i]] = X->N_subexpr - 1;
			X->Na_chain.resize(N_from);
			return N_head;
		}
	}
}

// One alternative: an optional "^", then a chain
int _alternative(TRex* X, unsigned& N_row)
{
	const char*& p = X->S_pat;
	int N_ret = -1;
	if (*p == '^') {
		p++;
		N_ret = _newNode(X, TREX_OP_BOL);
	}
	int N_chain = _chain(X, N_row);
	if (N_ret != -1)
		X->Xa_nodes[N_ret].N_next = N_chain;
	else
		N_ret = N_chain;
	return N_ret;
}

// Alternatives separated by "|": a|b|c is OR(a, OR(b, c)). Read in a loop,
// so that a long alternation needs no deep call stack. N_row gets the longest
// row of repetitions among the alternatives.
int _list(TRex* X, unsigned& N_row)
{
	const char*& p = X->S_pat;
	int N_ret = _alternative(X, N_row);
	int N_open = -1;    // the last OR node, whose second alternative comes next
	while (*p == '|') {
		p++;
		int N_alt = _newNode(X, TREX_OP_OR);
		if (N_open == -1) {
			X->Xa_nodes[N_alt].N_left = N_ret;
			N_ret = N_alt;
		} else {
			X->Xa_nodes[N_alt].N_left = X->Xa_nodes[N_open].N_right;
			X->Xa_nodes[N_open].N_right = N_alt;
		}
		unsigned N_altRow = 0;
		X->Xa_nodes[N_alt].N_right = _alternative(X, N_altRow);
		if (N_altRow > N_row)
			N_row = N_altRow;
		N_open = N_alt;
	}
	return N_ret;
}

// ---- Matching ------------------------------------------------------------

bool _matchCClass(int N_letter, char C)
{
	int c = (unsigned char)C;
	switch (N_letter) {
	case 'a': return isalpha(c) != 0;
	case 'A': return !isalpha(c);
	case 'w': return isalnum(c) || C == '_';
	case 'W': return !isalnum(c) && C != '_';
	case 's': return isspace(c) != 0;
	case 'S': return !isspace(c);
	case 'd': return isdigit(c) != 0;
	case 'D': return !isdigit(c);
	case 'x': return isxdigit(c) != 0;
	case 'X': return !isxdigit(c);
	case 'c': return iscntrl(c) != 0;
	case 'C': return !iscntrl(c);
	case 'p': return ispunct(c) != 0;
	case 'P': return !ispunct(c);
	case 'l': return islower(c) != 0;
	case 'u': return isupper(c) != 0;
	default: return false;
	}
}

bool _matchClass(const TRex* X, int N_item, char C)
{
	int c = (signed char)C;
	for (; N_item != -1; N_item = X->Xa_nodes[N_item].N_next) {
		const TRexNode& X_it = X->Xa_nodes[N_item];
		switch (X_it.N_type) {
		case TREX_OP_RANGE:
			if (c >= X_it.N_left && c <= X_it.N_right) return true;
			break;
		case TREX_OP_CCLASS:
			if (_matchCClass(X_it.N_left, C)) return true;
			break;
		default:
			if (c == X_it.N_type) return true;
			break;
		}
	}
	return false;
}

bool _inBounds(unsigned N_count, unsigned N_lo, unsigned N_hi)
{
	if (N_count == N_lo && N_lo == N_hi) return true;
	if (N_count >= N_lo && N_hi == (unsigned)TREX_MAX_UNBOUNDED) return true;
	return N_count >= N_lo && N_count <= N_hi;
}

// White space at a position; a position outside the subject holds none
bool _spaceAt(const TRex* X, const char* s)
{
	return s < X->S_eol && isspace((unsigned char)*s);
}

const char* _match(TRex* X, const TRexNode* X_node, const char* s, const TRexNode* X_next);

// Whether what follows a repetition matches from s. A group that does is
// matched again at once as the next atom: its end is kept for that.
const char* _test(TRex* X, const TRexNode* X_stop, const char* s, const TRexNode* X_after)
{
	const char* S_end = _match(X, X_stop, s, X_after);
	if (S_end && (X_stop->N_type == TREX_OP_EXPR || X_stop->N_type == TREX_OP_NOCAPEXPR)) {
		const TRexNode* Xa = X->Xa_nodes.data();
		X->X_lastTest = { X->N_subject, (int)(X_stop - Xa), X_after ? (int)(X_after - Xa) : -1, s, S_end,
			X->N_walkGapLo, X->N_walkGapHi };
	}
	return S_end;
}

// Makes a dense row long enough for the subject; false when that would
// exceed the budget of dense entries (the row's entries then go to the
// sparse table).
template <class T>
bool _growRow(TRex* X, std::vector<T>& Xa_row)
{
	if (Xa_row.size() >= X->N_memoStride)
		return true;
	const size_t N_more = X->N_memoStride - Xa_row.size();
	if (X->N_memoEntries + N_more > X->N_memoBudget)
		return false;
	X->N_memoEntries += N_more;
	Xa_row.resize(X->N_memoStride, T{});
	return true;
}

// The dense row of a repetition node in the run table, null when the row is
// kept in the sparse table
template <class T>
T* _nodeRow(TRex* X, std::vector<std::vector<T> >& Xa_table, const TRexNode* X_node)
{
	std::vector<T>& Xa_row = Xa_table[(size_t)X->Na_memoRow[(size_t)(X_node - X->Xa_nodes.data())]];
	return _growRow(X, Xa_row) ? Xa_row.data() : nullptr;
}

// The row of X_node's outcomes in context X_next, in the table of groups'
// or repetitions' outcomes: made on first use, and dense (long enough for
// the subject) where the budget allows. What follows a repetition or a
// group may be its context, so one row per context: a node walked in turns
// from two contexts would otherwise replace its outcomes at every turn.
template <class T>
int _contextRow(TRex* X, std::vector<std::vector<T> >& Xa_table, const TRexNode* X_node,
	const TRexNode* X_next)
{
	const int N_tag = X_next ? (int)(X_next - X->Xa_nodes.data()) : -1;
	std::vector<std::pair<int, int> >& Xa_rows =
		X->Xa_contextRows[(size_t)(X_node - X->Xa_nodes.data())];
	int N_row = -1;
	for (const std::pair<int, int>& X_r : Xa_rows)
		if (X_r.first == N_tag) {
			N_row = X_r.second;
			break;
		}
	if (N_row == -1) {
		N_row = (int)Xa_table.size();
		Xa_table.emplace_back();
		Xa_rows.emplace_back(N_tag, N_row);
	}
	_growRow(X, Xa_table[(size_t)N_row]);
	return N_row;
}

// ---- The sparse table: entries of the rows the dense budget leaves out ----

enum { TAB_MEMO = 0, TAB_SPAN = 1, TAB_GROUP = 2, TAB_GAP = 3, TAB_RUNGAP = 4, N_tabs = 5 };

// Key of a page: table and row above the page number (positions stay below
// 2^31, rows below 2^31)
uint64_t _pageKey(int N_tab, int N_row, ptrdiff_t N_at)
{
	return (((uint64_t)N_row * N_tabs + (uint64_t)N_tab) << 31) | ((uint64_t)N_at / TRex::N_pageSize);
}

size_t _hash(uint64_t N_key)
{
	uint64_t h = N_key * 0x9E3779B97F4A7C15ull;
	return (size_t)(h ^ (h >> 29));
}

// Slot of a page key: the one holding it, or the free one where it goes.
// Slots of earlier subjects count as free (nothing is removed within a
// subject, so no probe passes a free slot before the key's own).
TRex::xPageSlot& _pageSlot(std::vector<TRex::xPageSlot>& Xa, uint32_t N_stamp, uint64_t N_key)
{
	const size_t N_mask = Xa.size() - 1;
	for (size_t i = _hash(N_key) & N_mask;; i = (i + 1) & N_mask)
		if (Xa[i].N_stamp != N_stamp || Xa[i].N_key == N_key)
			return Xa[i];
}

// The entry of a position of a sparse row, or null when no page holds it
// yet
TRex::xMemo* _sparseFind(TRex* X, int N_tab, int N_row, ptrdiff_t N_at)
{
	if (X->Xa_pageSlots.empty())
		return nullptr;
	const TRex::xPageSlot& X_s =
		_pageSlot(X->Xa_pageSlots, X->N_memoStamp, _pageKey(N_tab, N_row, N_at));
	if (X_s.N_stamp != X->N_memoStamp)
		return nullptr;
	TRex::xMemo& X_m = X->Xa_pages[X_s.N_page + (size_t)N_at % TRex::N_pageSize];
	return X_m.N_stamp == X->N_memoStamp ? &X_m : nullptr;
}

// Stores the entry of a position of a sparse row (X_val carries the
// subject's stamp). A match that needs more entries than the cap halts:
// without them its work would grow past pattern length x subject length.
void _sparsePut(TRex* X, int N_tab, int N_row, ptrdiff_t N_at, const TRex::xMemo& X_val)
{
	const uint64_t N_key = _pageKey(N_tab, N_row, N_at);
	std::vector<TRex::xPageSlot>& Xa = X->Xa_pageSlots;
	if (!Xa.empty()) {
		TRex::xPageSlot& X_s = _pageSlot(Xa, X->N_memoStamp, N_key);
		if (X_s.N_stamp == X->N_memoStamp) {
			X->Xa_pages[X_s.N_page + (size_t)N_at % TRex::N_pageSize] = X_val;
			return;
		}
	}
	// A new page
	if ((X->N_pagesUsed + 1) * TRex::N_pageSize > X->N_sparseCap)
		__halt("trex_match", "Matching a pattern of %zu elements against a subject of %zu "
			"characters needs more than %zu kept outcomes, the limit of the matcher",
			X->Xa_nodes.size(), (size_t)(X->S_eol - X->S_bol), X->N_sparseCap);
	if ((X->N_pagesUsed + 1) * 2 > Xa.size()) {
		std::vector<TRex::xPageSlot> Xa_grown(Xa.empty() ? 256 : Xa.size() * 2,
			TRex::xPageSlot{ 0, 0, 0 });
		for (const TRex::xPageSlot& X_s : Xa)
			if (X_s.N_stamp == X->N_memoStamp)
				_pageSlot(Xa_grown, X->N_memoStamp, X_s.N_key) = X_s;
		Xa.swap(Xa_grown);
	}
	const size_t N_page = X->N_pagesUsed++ * TRex::N_pageSize;
	if (X->Xa_pages.size() < N_page + TRex::N_pageSize)
		X->Xa_pages.resize(N_page + TRex::N_pageSize, TRex::xMemo{ 0, 0, 0, 0 });
	else
		for (size_t i = 0; i < TRex::N_pageSize; i++)
			X->Xa_pages[N_page + i].N_stamp = 0;
	_pageSlot(Xa, X->N_memoStamp, N_key) = { N_key, X->N_memoStamp, (uint32_t)N_page };
	X->Xa_pages[N_page + (size_t)N_at % TRex::N_pageSize] = X_val;
}

// Stores an entry of a row of the memo table: in the dense row, or (null)
// in the sparse table
void _put(TRex* X, TRex::xMemo* Xp_row, int N_tab, int N_row, ptrdiff_t N_at,
	const TRex::xMemo& X_val)
{
	if (Xp_row)
		Xp_row[N_at] = X_val;
	else
		_sparsePut(X, N_tab, N_row, N_at, X_val);
}

// Narrows the gap of the group walk under way to [N_lo, N_hi]
void _gapMeet(TRex* X, int N_lo, int N_hi)
{
	if (N_lo > X->N_gapLo) X->N_gapLo = N_lo;
	if (N_hi < X->N_gapHi) X->N_gapHi = N_hi;
}

// Where a repetition's rounds lead when its minimum is met and no maximum
// stops it: the end, and the number of rounds taken.
struct xRun {
	const char* S_end;
	uint32_t N_rounds;
};

// The free run of repetition X_node from s. A run only depends on the
// position (the count matters no more once the minimum is met), so every
// position it passes gets the outcome from there, and runs from later start
// positions of a search, or from the tests of an enclosing repetition, end
// at once where they meet one. Positions are visited in a loop, not by
// recursion, so long subjects need no deep stack.
// While records are made again, a kept outcome serves only where the
// rounds it stands for would record nothing (as for groups, see xGroupEnd:
// the gap of the rounds from a position is kept beside its outcome), and
// the caller runs rounds here only where no maximum can stop them.
xRun _freeRun(TRex* X, const TRexNode* X_node, const char* s, const TRexNode* X_next,
	const TRexNode* X_stop, const TRexNode* X_after, bool B_check)
{
	const TRexNode* Xa = X->Xa_nodes.data();
	const int N_tag = X_next ? (int)(X_next - Xa) : -1;
	const int N_row = _contextRow(X, X->Xa_memo, X_node, X_next);
	std::vector<TRex::xMemo>& Xa_dense = X->Xa_memo[(size_t)N_row];
	TRex::xMemo* Xp_row = Xa_dense.size() >= X->N_memoStride ? Xa_dense.data() : nullptr;   // null: the row is sparse
	const uint32_t N_stamp = X->N_memoStamp;
	const TRexNode* X_atom = Xa + X_node->N_left;
	X->B_memoUsed = 1;
	// Above every group the rounds can reach: the atom's, and those of what
	// follows, which the atom's walk and the tests enter
	int N_reach = -1;
	if (X_atom->N_type == TREX_OP_EXPR || X_atom->N_type == TREX_OP_NOCAPEXPR)
		N_reach = X->Na_groupLast[(size_t)X_node->N_left];
	if (X_stop && X->Na_chainEnd[(size_t)(X_stop - Xa)] > N_reach)
		N_reach = X->Na_chainEnd[(size_t)(X_stop - Xa)];
	// Positions passed before the outcome is known, with the gaps of their
	// rounds
	struct xPassed {
		const char* S_at;
		int N_gapLo, N_gapHi;
	};
	const size_t N_near = 32;
	xPassed Xa_near[N_near];
	std::vector<xPassed> Xa_far;
	size_t N_walk = 0;

	xRun X_run;
	int N_lo = 1, N_hi = 0;     // gap of the rounds from the position reached
	const char* q = s;
	for (;;) {
		const TRex::xMemo* Xp_m = Xp_row ? &Xp_row[q - X->S_bol]
			: _sparseFind(X, TAB_MEMO, N_row, q - X->S_bol);
		if (Xp_m && Xp_m->N_stamp == N_stamp && Xp_m->N_next == N_tag) {
			bool B_use = true;
			if (!X->B_replay) {
			} else if (X->N_currSubexp > N_reach) {
				N_lo = N_reach + 1;
				N_hi = INT_MAX;
			} else {
				const TRex::xMemo* Xp_g = _sparseFind(X, TAB_RUNGAP, N_row, q - X->S_bol);
				B_use = Xp_g && Xp_g->N_next == N_tag && Xp_g->N_end <= X->N_currSubexp
					&& X->N_currSubexp <= (int)Xp_g->N_rounds;
				if (B_use) {
					N_lo = Xp_g->N_end;
					N_hi = (int)Xp_g->N_rounds;
				}
			}
			if (B_use) {
				X_run = { X->S_bol + Xp_m->N_end, Xp_m->N_rounds };
				_gapMeet(X, N_lo, N_hi);
				break;
			}
		}
		// One round, and the gap of its walks
		const int N_outerLo = X->N_gapLo, N_outerHi = X->N_gapHi;
		X->N_gapLo = INT_MIN;
		X->N_gapHi = INT_MAX;
		const char* e = _match(X, X_atom, q, X_stop);
		bool B_last = true;
		if (!e)
			X_run = { q, 0 };
		else if ((B_check && _test(X, X_stop, e, X_after)) || e >= X->S_eol || e == q)
			X_run = { e, 1 };
		else
			B_last = false;
		const int N_roundLo = X->N_gapLo, N_roundHi = X->N_gapHi;
		X->N_gapLo = N_outerLo;
		X->N_gapHi = N_outerHi;
		_gapMeet(X, N_roundLo, N_roundHi);
		if (!B_last) {
			const xPassed X_p = { q, N_roundLo, N_roundHi };
			if (N_walk < N_near) Xa_near[N_walk] = X_p;
			else Xa_far.push_back(X_p);
			N_walk++;
			q = e;
			continue;
		}
		N_lo = N_roundLo;
		N_hi = N_roundHi;
		_put(X, Xp_row, TAB_MEMO, N_row, q - X->S_bol,
			{ N_stamp, N_tag, (int)(X_run.S_end - X->S_bol), X_run.N_rounds });
		if (X->B_replay && N_lo <= N_hi)
			_sparsePut(X, TAB_RUNGAP, N_row, q - X->S_bol, { N_stamp, N_tag, N_lo, (uint32_t)N_hi });
		break;
	}
	while (N_walk) {
		N_walk--;
		const xPassed& X_p = N_walk < N_near ? Xa_near[N_walk] : Xa_far[N_walk - N_near];
		X_run.N_rounds++;
		_put(X, Xp_row, TAB_MEMO, N_row, X_p.S_at - X->S_bol,
			{ N_stamp, N_tag, (int)(X_run.S_end - X->S_bol), X_run.N_rounds });
		if (X_p.N_gapLo > N_lo) N_lo = X_p.N_gapLo;
		if (X_p.N_gapHi < N_hi) N_hi = X_p.N_gapHi;
		if (X->B_replay && N_lo <= N_hi)
			_sparsePut(X, TAB_RUNGAP, N_row, X_p.S_at - X->S_bol, { N_stamp, N_tag, N_lo, (uint32_t)N_hi });
	}
	return X_run;
}

// Atoms that match exactly one character or nothing
bool _isSingle(int N_type)
{
	return N_type < TREX_OP_GREEDY || N_type == TREX_OP_DOT || N_type == TREX_OP_CLASS
		|| N_type == TREX_OP_NCLASS || N_type == TREX_OP_CCLASS;
}

TRex::xSpan* _spanRow(TRex* X, const TRexNode* X_node)
{
	return _nodeRow(X, X->Xa_span, X_node);
}

// End of the run of matches of a one-character repetition's atom from s:
// the first place where it fails, or the end of the subject. Each place's
// end is kept, so the places of a subject are looked at once per node.
const char* _runEnd(TRex* X, const TRexNode* X_node, const char* s)
{
	const int N_row = X->Na_memoRow[(size_t)(X_node - X->Xa_nodes.data())];
	TRex::xSpan* Xp_row = _spanRow(X, X_node);   // null: the row is sparse
	const TRexNode* X_atom = X->Xa_nodes.data() + X_node->N_left;
	const uint32_t N_stamp = X->N_memoStamp;
	const char* q = s;
	const char* S_end = nullptr;
	while (q < X->S_eol) {
		if (Xp_row) {
			const TRex::xSpan& X_s = Xp_row[q - X->S_bol];
			if (X_s.N_stamp == N_stamp) {
				S_end = X->S_bol + X_s.N_end;
				break;
			}
		} else if (const TRex::xMemo* Xp_m = _sparseFind(X, TAB_SPAN, N_row, q - X->S_bol)) {
			S_end = X->S_bol + Xp_m->N_end;
			break;
		}
		if (!_match(X, X_atom, q, nullptr))
			break;
		q++;
	}
	if (!S_end)
		S_end = q;
	for (const char* p = s; p < q; p++) {
		if (Xp_row)
			Xp_row[p - X->S_bol] = { N_stamp, (int)(S_end - X->S_bol) };
		else
			_sparsePut(X, TAB_SPAN, N_row, p - X->S_bol, { N_stamp, 0, (int)(S_end - X->S_bol), 0 });
	}
	return S_end;
}

// Prepares the outcome table for the subject [S_bol, S_eol].
void _startSubject(TRex* X)
{
	X->N_calls = 0;
	X->N_subject++;
	X->B_memoUsed = 0;
	X->B_replay = 0;
	// Pages of a subject are not kept for the next one, nor much room
	X->N_pagesUsed = 0;
	if (X->Xa_pages.size() > ((size_t)1 << 16)) {
		std::vector<TRex::xMemo>().swap(X->Xa_pages);
		std::vector<TRex::xPageSlot>().swap(X->Xa_pageSlots);
	}
	const size_t N_len = (size_t)(X->S_eol - X->S_bol);
	X->N_memoStride = 0;
	if (X->Xa_span.empty() || X->B_noTables)
		return;
	// Positions are kept as int
	if (N_len >= (size_t)INT32_MAX)
		__halt("trex_match", "A pattern with repetitions cannot be matched against a subject "
			"of %zu characters (the limit is %d)", N_len, INT32_MAX - 1);
	X->N_memoStride = N_len + 1;
	if (++X->N_memoStamp == 0) {
		for (std::vector<TRex::xMemo>& Xa_row : X->Xa_memo)
			for (TRex::xMemo& X_m : Xa_row)
				X_m.N_stamp = 0;
		for (std::vector<TRex::xSpan>& Xa_row : X->Xa_span)
			for (TRex::xSpan& X_s : Xa_row)
				X_s.N_stamp = 0;
		for (std::vector<TRex::xGroupEnd>& Xa_row : X->Xa_group)
			for (TRex::xGroupEnd& X_g : Xa_row)
				X_g.N_stamp = 0;
		for (TRex::xMemo& X_m : X->Xa_pages)
			X_m.N_stamp = 0;
		for (TRex::xPageSlot& X_s : X->Xa_pageSlots)
			X_s.N_stamp = 0;
		X->N_memoStamp = 1;
	}
}

// Where group row N_row ends from position N_at: null when not known yet
// (the end is -1 where the group does not match)
const int* _groupEnd(TRex* X, int N_row, size_t N_at)
{
	const std::vector<TRex::xGroupEnd>& Xa_row = X->Xa_group[(size_t)N_row];
	if (Xa_row.size() >= X->N_memoStride) {
		const TRex::xGroupEnd& X_g = Xa_row[N_at];
		return X_g.N_stamp == X->N_memoStamp ? &X_g.N_end : nullptr;
	}
	const TRex::xMemo* Xp_m = _sparseFind(X, TAB_GROUP, N_row, (ptrdiff_t)N_at);
	return Xp_m ? &Xp_m->N_end : nullptr;
}

// Gaps are only found where records are made again, so they are few: they
// go to the sparse table in any case (low end in the context field, high
// end in the end field), and an outcome without one has the empty gap.
void _putGroupEnd(TRex* X, int N_row, size_t N_at, int N_end, int N_gapLo, int N_gapHi)
{
	std::vector<TRex::xGroupEnd>& Xa_row = X->Xa_group[(size_t)N_row];
	if (Xa_row.size() >= X->N_memoStride)
		Xa_row[N_at] = { X->N_memoStamp, N_end };
	else
		_sparsePut(X, TAB_GROUP, N_row, (ptrdiff_t)N_at, { X->N_memoStamp, 0, N_end, 0 });
	// (a gap kept before stays true: the walk is the same)
	if (N_gapLo <= N_gapHi)
		_sparsePut(X, TAB_GAP, N_row, (ptrdiff_t)N_at, { X->N_memoStamp, N_gapLo, N_gapHi, 0 });
}

// The gap kept with an outcome of group row N_row
void _groupGap(TRex* X, int N_row, size_t N_at, int& N_gapLo, int& N_gapHi)
{
	N_gapLo = 1;
	N_gapHi = 0;
	if (const TRex::xMemo* Xp_m = _sparseFind(X, TAB_GAP, N_row, (ptrdiff_t)N_at)) {
		N_gapLo = Xp_m->N_next;
		N_gapHi = Xp_m->N_end;
	}
}

// Whether a kept outcome of group X_node in context X_next stands for its
// walk with the record count N_currSubexp. The outcome's gap is that of the
// last test when Xp_test is given, else the one kept in group row N_row.
// When it does, [N_lo, N_hi] gets the numbers the skipped walk is known not
// to enter about that count (empty where the records will be made again).
bool _reusable(TRex* X, const TRexNode* X_node, const TRexNode* X_next,
	const TRex::xLastTest* Xp_test, int N_row, size_t N_at, int& N_lo, int& N_hi)
{
	const TRexNode* Xa = X->Xa_nodes.data();
	const int N_k = X->N_currSubexp;
	// Above every group the walk can reach: the groups inside, and those of
	// the context's chain, which the tests of repetitions enter
	int N_reach = X->Na_groupLast[(size_t)(X_node - Xa)];
	if (X_next && X->Na_chainEnd[(size_t)(X_next - Xa)] > N_reach)
		N_reach = X->Na_chainEnd[(size_t)(X_next - Xa)];
	if (N_k > N_reach) {
		N_lo = N_reach + 1;
		N_hi = INT_MAX;
		return true;
	}
	int N_gapLo, N_gapHi;
	if (Xp_test) {
		N_gapLo = Xp_test->N_gapLo;
		N_gapHi = Xp_test->N_gapHi;
	} else
		_groupGap(X, N_row, N_at, N_gapLo, N_gapHi);
	if (N_gapLo <= N_k && N_k <= N_gapHi) {
		N_lo = N_gapLo;
		N_hi = N_gapHi;
		return true;
	}
	// The first walk takes any outcome; the records are then made again.
	// The plain walk, a reference for tests, reuses nothing of the kind.
	if (X->B_replay || X->B_noTables)
		return false;
	X->B_memoUsed = 1;
	N_lo = 1;
	N_hi = 0;
	return true;
}

const char* _match(TRex* X, const TRexNode* X_node, const char* s, const TRexNode* X_next)
{
	X->N_calls++;
	const TRexNode* Xa = X->Xa_nodes.data();

	switch (X_node->N_type) {
	case TREX_OP_GREEDY: {
		const TRexNode* X_stop = X_node->N_next != -1 ? Xa + X_node->N_next : X_next;
		unsigned N_lo = ((unsigned)X_node->N_right >> 16) & 0xFFFF;
		unsigned N_hi = (unsigned)X_node->N_right & 0xFFFF;
		// Rounds run while the count is below the cap (65536 when unbounded)
		const unsigned N_cap = N_hi == (unsigned)TREX_MAX_UNBOUNDED ? N_hi + 1 : N_hi;
		// After each round the repetition stops as soon as what follows can
		// match (not tested when that is itself an optional repetition)
		const bool B_check = X_stop
			&& !(X_stop->N_type == TREX_OP_GREEDY && ((unsigned)X_stop->N_right >> 16) == 0);
		const TRexNode* X_after = nullptr;
		if (B_check) {
			if (X_stop->N_next != -1) X_after = Xa + X_stop->N_next;
			else if (X_next && X_next->N_next != -1) X_after = Xa + X_next->N_next;
		}
		bool B_memo = X->N_memoStride != 0;
		// An atom of one character takes exactly one per round
		const bool B_single = _isSingle(Xa[X_node->N_left].N_type);
		unsigned N_count = 0;
		const char* S_cur = s;
		if (B_single && N_lo > 0 && X->N_memoStride != 0) {
			// The minimum at once: what follows is not tried below it, so the
			// rounds up to it only need the atom's run of matches from s
			if (N_lo > N_cap)
				return nullptr;
			if ((size_t)(_runEnd(X, X_node, s) - s) < N_lo)
				return nullptr;
			N_count = N_lo;
			S_cur = s + N_lo;
			if (B_check && _test(X, X_stop, S_cur, X_after))
				return S_cur;
			if (S_cur >= X->S_eol)
				return S_cur;
		}
		while (N_count < N_cap) {
			// Records made again may not look past the maximum: the free
			// run is taken only where the rest of the subject is within it
			// (a round that matches nothing ends the run)
			if (B_memo && N_count >= N_lo && (!X->B_replay
					|| (uint64_t)N_count + (uint64_t)(X->S_eol - S_cur) + 1 <= N_cap)) {
				xRun X_run = _freeRun(X, X_node, S_cur, X_next, X_stop, X_after, B_check);
				if ((uint64_t)N_count + X_run.N_rounds <= N_cap)
					return X_run.S_end;
				// The cap ends the run earlier. One character a round: every
				// round up to the cap matched with no stop, so the cap's place
				// is the end; otherwise count the rounds one by one.
				if (B_single)
					return S_cur + (N_cap - N_count);
				B_memo = false;
			}
			const char* S_end = _match(X, Xa + X_node->N_left, S_cur, X_stop);
			if (!S_end) break;
			N_count++;
			bool B_still = S_end == S_cur;
			// An empty match repeats itself identically at the same place, so
			// the minimum is met at once; counting up to it one by one would
			// run what follows once per count (and nested or chained
			// repetitions of empty atoms would multiply those runs).
			if (B_still && N_count < N_lo)
				N_count = N_lo;
			S_cur = S_end;
			// What follows is tried only where the count may end
			if (B_check && _inBounds(N_count, N_lo, N_hi) && _test(X, X_stop, S_cur, X_after))
				return S_cur;
			if (S_cur >= X->S_eol) break;
			// An empty repetition that already satisfies the minimum would
			// only repeat itself up to the maximum with the same outcome
			if (B_still && N_count >= N_lo) break;
		}
		return _inBounds(N_count, N_lo, N_hi) ? S_cur : nullptr;
	}
	case TREX_OP_OR: {
		// a|b|c is OR(a, OR(b, c)): the alternatives are tried in a loop
		for (const TRexNode* X_or = X_node;;) {
			const int Na_alt[2] = { X_or->N_left, X_or->N_right };
			for (int i = 0; i < 2; i++) {
				const TRexNode* n = Xa + Na_alt[i];
				if (i == 1 && n->N_type == TREX_OP_OR) {
					X_or = n;
					break;
				}
				const char* S_cur = s;
				while ((S_cur = _match(X, n, S_cur, nullptr)) != nullptr) {
					if (n->N_next == -1) return S_cur;
					n = Xa + n->N_next;
				}
				if (i == 1)
					return nullptr;
			}
		}
	}
	case TREX_OP_EXPR:
	case TREX_OP_NOCAPEXPR: {
		// A walk through the group enters the groups inside it, and tries
		// what follows it (the context and the rest of the context's chain).
		// Its outcome from here in this context is kept for the next time,
		// and stands for the walk where the walk would record nothing (see
		// xGroupEnd). The last successful test serves even where the table
		// is off.
		int N_row = -1;
		const size_t N_at = (size_t)(s - X->S_bol);
		int N_lo, N_hi;
		const TRex::xLastTest& X_t = X->X_lastTest;
		if (X_t.S_at == s && X_t.N_node == (int)(X_node - Xa) && X_t.N_subject == X->N_subject
			&& X_t.N_next == (X_next ? (int)(X_next - Xa) : -1)
			&& _reusable(X, X_node, X_next, &X_t, -1, 0, N_lo, N_hi)) {
			_gapMeet(X, N_lo, N_hi);
			X->N_walkGapLo = N_lo;
			X->N_walkGapHi = N_hi;
			return X_t.S_end;
		}
		if (X->N_memoStride != 0) {
			N_row = _contextRow(X, X->Xa_group, X_node, X_next);
			const int* Np_end = _groupEnd(X, N_row, N_at);
			if (Np_end && _reusable(X, X_node, X_next, nullptr, N_row, N_at, N_lo, N_hi)) {
				_gapMeet(X, N_lo, N_hi);
				X->N_walkGapLo = N_lo;
				X->N_walkGapHi = N_hi;
				return *Np_end < 0 ? nullptr : X->S_bol + *Np_end;
			}
		}
		// The gap of this walk, about the record count at its start
		const int N_k = X->N_currSubexp;
		const int N_outerLo = X->N_gapLo, N_outerHi = X->N_gapHi;
		X->N_gapLo = INT_MIN;
		X->N_gapHi = INT_MAX;
		int N_cap = -1;
		if (X_node->N_type == TREX_OP_EXPR) {
			const int N_num = X_node->N_right;
			if (N_num < N_k) _gapMeet(X, N_num + 1, INT_MAX);
			else if (N_num > N_k) _gapMeet(X, INT_MIN, N_num - 1);
			else _gapMeet(X, 1, 0);
			if (N_num == N_k) {
				N_cap = X->N_currSubexp++;
				X->Xa_matches[N_cap].S_begin = s;
			}
		}
		const TRexNode* n = Xa + X_node->N_left;
		const char* S_cur = s;
		for (;;) {
			const TRexNode* X_sub = n->N_next != -1 ? Xa + n->N_next : X_next;
			S_cur = _match(X, n, S_cur, X_sub);
			if (!S_cur || n->N_next == -1) break;
			n = Xa + n->N_next;
		}
		if (N_cap != -1) {
			if (S_cur)
				X->Xa_matches[N_cap].N_len = (int)(S_cur - X->Xa_matches[N_cap].S_begin);
			else
				X->Xa_matches[N_cap] = TRexMatch{ nullptr, 0 };
		}
		// Only walks that make the records again keep their gap: the first
		// walk's reuses stand for walks whose groups are not known
		N_lo = X->N_gapLo;
		N_hi = X->N_gapHi;
		if (!X->B_replay || N_lo > N_k || N_hi < N_k) {
			N_lo = 1;
			N_hi = 0;
		}
		X->N_gapLo = N_outerLo;
		X->N_gapHi = N_outerHi;
		_gapMeet(X, N_lo, N_hi);
		X->N_walkGapLo = N_lo;
		X->N_walkGapHi = N_hi;
		if (N_row != -1)
			_putGroupEnd(X, N_row, N_at, S_cur ? (int)(S_cur - X->S_bol) : -1, N_lo, N_hi);
		return S_cur;
	}
	case TREX_OP_WB: {
		bool B_bound = (s == X->S_bol && !_spaceAt(X, s))
			|| (s == X->S_eol && s > X->S_bol && !_spaceAt(X, s - 1))
			|| (s < X->S_eol && _spaceAt(X, s) != _spaceAt(X, s + 1));
		return (B_bound == (X_node->N_left == 'b')) ? s : nullptr;
	}
	case TREX_OP_BOL:
		return s == X->S_bol ? s : nullptr;
	case TREX_OP_EOL:
		return s == X->S_eol ? s : nullptr;
	case TREX_OP_DOT:
		return s < X->S_eol ? s + 1 : nullptr;
	case TREX_OP_CLASS:
		return s < X->S_eol && _matchClass(X, X_node->N_left, *s) ? s + 1 : nullptr;
	case TREX_OP_NCLASS:
		return s < X->S_eol && !_matchClass(X, X_node->N_left, *s) ? s + 1 : nullptr;
	case TREX_OP_CCLASS:
		return s < X->S_eol && _matchCClass(X_node->N_left, *s) ? s + 1 : nullptr;
	default:
		return s < X->S_eol && (signed char)*s == X_node->N_type ? s + 1 : nullptr;
	}
}

// A reused outcome skips the groups inside the run it stands for, and a run
// that a bounded repetition cuts short has looked past its bound, so the
// group records of a successful attempt are made again without reuse.
void _recordGroups(TRex* X, const char* S_start)
{
	if (!X->B_memoUsed || X->N_subexpr <= 1)
		return;
	X->B_replay = 1;
	for (TRexMatch& X_m : X->Xa_matches)
		X_m = TRexMatch{ nullptr, 0 };
	X->N_currSubexp = 0;
	_match(X, &X->Xa_nodes[X->N_first], S_start, nullptr);
	X->B_replay = 0;
}

} // namespace

TRex* trex_compile(const char* pattern, const char** error)
{
	TRex* X = new TRex;
	X->Sp_error = error;
	X->S_pat = pattern ? pattern : "";
	size_t N_len = strlen(X->S_pat);
	X->Xa_nodes.reserve(N_len ? N_len : 1);
	try {
		X->N_first = _newNode(X, TREX_OP_EXPR);
		unsigned N_row = 0;
		int N_root = _list(X, N_row);
		X->Xa_nodes[X->N_first].N_left = N_root;
		if (*X->S_pat != '\0')
			_error("unexpected character");
	} catch (const xTRexError& X_err) {
		if (error)
			*error = X_err.S_msg;
		delete X;
		return nullptr;
	}
	X->S_pat = nullptr;
	X->Xa_matches.assign((size_t)X->N_subexpr, TRexMatch{ nullptr, 0 });
	X->Na_memoRow.assign(X->Xa_nodes.size(), -1);
	X->Na_groupLast.resize(X->Xa_nodes.size(), -1);
	X->Na_groupLast[(size_t)X->N_first] = X->N_subexpr - 1;
	X->Na_chainEnd.resize(X->Xa_nodes.size(), INT_MAX);
	std::vector<int>().swap(X->Na_chain);
	X->Xa_contextRows.resize(X->Xa_nodes.size());
	int N_rows = 0;
	for (size_t i = 0; i < X->Xa_nodes.size(); i++)
		if (X->Xa_nodes[i].N_type == TREX_OP_GREEDY)
			X->Na_memoRow[i] = N_rows++;
	X->Xa_span.resize((size_t)N_rows);
	return X;
}

void trex_free(TRex* exp)
{
	delete exp;
}

bool trex_match(TRex* exp, const char* text)
{
	exp->S_bol = text;
	exp->S_eol = text + strlen(text);
	_startSubject(exp);
	exp->N_currSubexp = 0;
	const char* S_end = _match(exp, &exp->Xa_nodes[exp->N_first], text, nullptr);
	if (!S_end || S_end != exp->S_eol)
		return false;
	_recordGroups(exp, text);
	return true;
}

bool trex_searchrange(TRex* exp, const char* text_begin, const char* text_end,
	const char** out_begin, const char** out_end)
{
	if (text_begin >= text_end)
		return false;
	exp->S_bol = text_begin;
	exp->S_eol = text_end;
	_startSubject(exp);
	for (const char* S_start = text_begin; S_start < text_end; S_start++) {
		exp->N_currSubexp = 0;
		const char* S_end = _match(exp, &exp->Xa_nodes[exp->N_first], S_start, nullptr);
		if (S_end) {
			_recordGroups(exp, S_start);
			if (out_begin) *out_begin = S_start;
			if (out_end) *out_end = S_end;
			return true;
		}
	}
	return false;
}

bool trex_search(TRex* exp, const char* text, const char** out_begin, const char** out_end)
{
	return trex_searchrange(exp, text, text + strlen(text), out_begin, out_end);
}

int trex_getsubexpcount(TRex* exp)
{
	return exp->N_subexpr;
}

bool trex_getsubexp(TRex* exp, int n, TRexMatch* subexp)
{
	if (n < 0 || n >= exp->N_subexpr)
		return false;
	*subexp = exp->Xa_matches[(size_t)n];
	return true;
}

} // namespace TORVEL
