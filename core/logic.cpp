/*
 * Parses infix expressions into a binary tree of _xOperation nodes whose sides are _xOperands,
 * then evaluates the tree. An expression may hold numbers, true/false, names, arithmetic,
 * comparisons, and/or, and [ ] grouping. _parse turns the text into postfix order with an operator
 * stack, then builds the tree by reading that order backwards. assign binds names in the tree to a
 * value operand, understand evaluates from the leaves up into a new operand, and clone, clear,
 * remOperation and print copy, free or show a tree. Each walk keeps its own stack, because depth
 * can grow with the length of the text. Bound operands may be shared, so release code gathers them
 * in a set and frees each once.
 */
#include "core/logic.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "core/common.h"
#include "core/errtable.h"
#include "core/util.h"

namespace TORVEL {

// Entry i names the type whose flag is 1<<i; getType and kdError both depend on this order.
const char* const Sa_otName[6] = {
	"LOGICAL", "NUMERIC", "STRING", "VARIABLE", "OPERATION", "NA",
};

// One shared N/A operand; every release path skips it, so it is never deleted.
_xOperand X_NA = { {0}, {false}, OPERAND_NA, nullptr };

// An element of the parser's postfix queue and work stack
struct _xOpElem {
	bool B_operand;
	_xOperand* Xp_operand;
	_xOperator X_operator;
};

namespace {

// An identifier may have up to this many characters; one more halts the parse.
const size_t MAX_IDENT = 127;

char* _dupText(const char* S_src)
{
	size_t N_len = strlen(S_src);
	char* S_ret = new char[N_len + 1];
	memcpy(S_ret, S_src, N_len + 1);
	return S_ret;
}

_xOperand* _newOperand(unsigned N_type)
{
	_xOperand* Xp_ret = new _xOperand();
	Xp_ret->N_type = N_type;
	Xp_ret->Xp_bound = nullptr;
	return Xp_ret;
}

// Matches "true" or "false" in any letter case and sets *Bp_val; other text returns false and
// leaves it untouched.
bool _isLogicalText(const char* S_text, bool* Bp_val)
{
	if (!strcasecmp(S_text, "true")) {
		*Bp_val = true;
		return true;
	}
	if (!strcasecmp(S_text, "false")) {
		*Bp_val = false;
		return true;
	}
	return false;
}

// ---- Release -------------------------------------------------------------
// Operands bound to variables may be shared by several places of a tree, so
// they are gathered first and deleted once each. Every walk of a tree keeps
// its own stack of what is left to visit: an expression may nest as deep as
// it is long (a chain of "and" terms), deeper than the call stack allows.

void _releaseOperand(_xOperand* Xp_top, std::set<_xOperand*>& Xs_bound)
{
	std::vector<_xOperand*> Xa_todo(1, Xp_top);
	while (!Xa_todo.empty()) {
		_xOperand* Xp_opr = Xa_todo.back();
		Xa_todo.pop_back();
		// Null sides and the shared N/A are skipped, never freed.
		if (!Xp_opr || Xp_opr == &X_NA)
			continue;
		switch (Xp_opr->N_type) {
		case OPERAND_OPERATION:
			// The node's sides are queued before the node itself is deleted.
			if (Xp_opr->Xp_op) {
				Xa_todo.push_back(Xp_opr->Xp_op->Xp_right);
				Xa_todo.push_back(Xp_opr->Xp_op->Xp_left);
				delete Xp_opr->Xp_op;
			}
			break;
		// The bound value is only recorded, since several variables may point at the same one; the
		// caller frees it once through the set.
		case OPERAND_VARIABLE:
			if (Xp_opr->Xp_bound && Xp_opr->Xp_bound != &X_NA)
				Xs_bound.insert(Xp_opr->Xp_bound);
			delete[] Xp_opr->S_value;
			break;
		case OPERAND_STRING:
			delete[] Xp_opr->S_value;
			break;
		default:
			break;
		}
		delete Xp_opr;
	}
}

// Frees both sides but keeps the node itself. The side pointers are cleared so a second clear has
// nothing left to free.
void _releaseNode(_xOperation* Xp_op, std::set<_xOperand*>& Xs_bound)
{
	_releaseOperand(Xp_op->Xp_left, Xs_bound);
	_releaseOperand(Xp_op->Xp_right, Xs_bound);
	Xp_op->Xp_left = nullptr;
	Xp_op->Xp_right = nullptr;
}

void _releaseBound(std::set<_xOperand*>& Xs_bound)
{
	// Each bound operand is freed once because the set removes duplicates; releasing one may in
	// turn free operands bound below it.
	for (_xOperand* Xp_b : Xs_bound)
		remOperand(Xp_b);
	Xs_bound.clear();
}

// Every operand bound anywhere in the tree
void _collectBound(const _xOperation* Xp_top, std::set<_xOperand*>& Xs_bound)
{
	// The result can include the shared N/A operand; assign filters it out.
	std::vector<const _xOperation*> Xa_todo(1, Xp_top);
	while (!Xa_todo.empty()) {
		const _xOperation* Xp_op = Xa_todo.back();
		Xa_todo.pop_back();
		for (const _xOperand* Xp_opr : { Xp_op->Xp_left, Xp_op->Xp_right }) {
			if (!Xp_opr) continue;
			if (Xp_opr->N_type == OPERAND_OPERATION && Xp_opr->Xp_op)
				Xa_todo.push_back(Xp_opr->Xp_op);
			else if (Xp_opr->N_type == OPERAND_VARIABLE && Xp_opr->Xp_bound)
				Xs_bound.insert(Xp_opr->Xp_bound);
		}
	}
}

// Every string or variable operand whose text equals S_name, ignoring case, becomes a variable
// bound to Xp_value, so all matches share that one operand. Any earlier binding is pushed to
// Xa_old, and the number of places bound is returned. Once bound, Xp_value is released together
// with the tree.
size_t _assign(_xOperation* Xp_top, const char* S_name, _xOperand* Xp_value,
	std::vector<_xOperand*>& Xa_old)
{
	size_t N_bound = 0;
	std::vector<_xOperation*> Xa_todo(1, Xp_top);
	while (!Xa_todo.empty()) {
		_xOperation* Xp_op = Xa_todo.back();
		Xa_todo.pop_back();
		for (_xOperand* Xp_opr : { Xp_op->Xp_left, Xp_op->Xp_right }) {
			if (!Xp_opr) continue;
			if (Xp_opr->N_type == OPERAND_OPERATION) {
				if (Xp_opr->Xp_op)
					Xa_todo.push_back(Xp_opr->Xp_op);
			} else if ((Xp_opr->N_type == OPERAND_STRING || Xp_opr->N_type == OPERAND_VARIABLE)
				&& Xp_opr->S_value && !strcasecmp(Xp_opr->S_value, S_name)) {
				if (Xp_opr->N_type == OPERAND_VARIABLE && Xp_opr->Xp_bound)
					Xa_old.push_back(Xp_opr->Xp_bound);
				Xp_opr->N_type = OPERAND_VARIABLE;
				Xp_opr->Xp_bound = Xp_value;
				N_bound++;
			}
		}
	}
	return N_bound;
}

// ---- Parser --------------------------------------------------------------

int _priority(_xOperator X_op)
{
	// A lower number binds more loosely: and/or 1, comparisons 2, + and - 3, * and / 4, ^ 5. The
	// bracket marker gets 0, so popping by priority stops at it.
	switch (X_op) {
	case OPERATOR_ADD: case OPERATOR_SUB: return 3;
	case OPERATOR_MUL: case OPERATOR_DIV: return 4;
	case OPERATOR_POW: return 5;
	case OPERATOR_AND: case OPERATOR_OR: return 1;
	case OPERATOR_EQ: case OPERATOR_NE: case OPERATOR_GT:
	case OPERATOR_GE: case OPERATOR_LT: case OPERATOR_LE: return 2;
	default: return 0;
	}
}

[[noreturn]] void _unexpected(char C)
{
	// A NUL (the end of the text) is shown as nothing, followed by its code
	char S_chr[2] = { C, '\0' };
	__halt("parse", "Unexpected character '%s(%d)'", S_chr, (int)C);
}

bool _isLetter(char C) { return isalpha((unsigned char)C) != 0; }
bool _isDigit(char C) { return C >= '0' && C <= '9'; }

// Reads one operator in operator-expected state. Returns false when the
// character was an "a"/"o" that starts no keyword (skipped alone).
bool _readOperator(const char*& p, _xOperator& X_op)
{
	// "=>" and "=<" are also read as >= and <=, while a lone "=" or "!" halts. The keywords "and"
	// and "or" need no following break, so "x andy" reads as x and y.
	char C = *p;
	switch (C) {
	case '=':
		if (p[1] == '=') X_op = OPERATOR_EQ;
		else if (p[1] == '>') X_op = OPERATOR_GE;
		else if (p[1] == '<') X_op = OPERATOR_LE;
		else __halt("parse", "Assignment operator(=) is not supported");
		p += 2;
		return true;
	case '!':
		if (p[1] != '=') __halt("parse", "Negation operator(!) is not supported");
		X_op = OPERATOR_NE;
		p += 2;
		return true;
	case '>':
	case '<':
		if (p[1] == '=') {
			X_op = C == '>' ? OPERATOR_GE : OPERATOR_LE;
			p += 2;
		} else {
			X_op = C == '>' ? OPERATOR_GT : OPERATOR_LT;
			p++;
		}
		return true;
	case '+': X_op = OPERATOR_ADD; p++; return true;
	case '-': X_op = OPERATOR_SUB; p++; return true;
	case '*': X_op = OPERATOR_MUL; p++; return true;
	case '/': X_op = OPERATOR_DIV; p++; return true;
	case '^': X_op = OPERATOR_POW; p++; return true;
	case '&': X_op = OPERATOR_AND; p++; return true;
	case '|': X_op = OPERATOR_OR; p++; return true;
	case 'a': case 'A':
		if ((p[1] == 'n' || p[1] == 'N') && (p[2] == 'd' || p[2] == 'D')) {
			X_op = OPERATOR_AND;
			p += 3;
			return true;
		}
		// A stray 'a' or 'o' is dropped, and the parser still expects an operator.
		p++;
		return false;
	case 'o': case 'O':
		if (p[1] == 'r' || p[1] == 'R') {
			X_op = OPERATOR_OR;
			p += 2;
			return true;
		}
		p++;
		return false;
	default:
		_unexpected(C);
	}
}

_xOperation* _parse(const char* S_expr)
{
	// A null expression counts as empty and halts with the blank-only check.
	std::string S_copy(S_expr ? S_expr : "");
	if (S_copy.find_first_not_of(" \t") == std::string::npos)
		__halt("parse", "Empty expression found");

	std::vector<_xOpElem> Xa_out;
	std::vector<_xOperator> Xa_stack;
	std::vector<_xOpElem> Xa_work;
	bool B_wantOperand = true;
	const char* p = S_copy.c_str();
	// Operands made so far belong to the parse until the tree is returned:
	// the first N_outOwned of the postfix queue and everything on the work
	// stack. Released when a halt unwinds (fuzz builds throw from the halt
	// path and go on with the next input).
	size_t N_outOwned = SIZE_MAX;
	bool B_done = false;
	struct xRelease {
		std::vector<_xOpElem>& Xa_out;
		std::vector<_xOpElem>& Xa_work;
		size_t& N_outOwned;
		bool& B_done;
		~xRelease()
		{
			if (B_done)
				return;
			for (size_t i = 0; i < Xa_out.size() && i < N_outOwned; i++)
				if (Xa_out[i].B_operand)
					remOperand(Xa_out[i].Xp_operand);
			for (_xOpElem& X : Xa_work)
				if (X.B_operand)
					remOperand(X.Xp_operand);
		}
	} X_release{ Xa_out, Xa_work, N_outOwned, B_done };

	while (*p) {
		while (*p == ' ' || *p == '\t') p++;
		// After trailing blanks C may be the terminating NUL; both branches then halt through
		// _unexpected.
		char C = *p;

		if (B_wantOperand) {
			// A sign, dot or digit starts a number. Numbers are stored as float, so 16777217
			// becomes 16777216. A leading sign is only accepted as part of a number that
			// kd_str2dbl reads; when it consumes nothing, the parse halts.
			if (C == '+' || C == '-' || C == '.' || _isDigit(C)) {
				const char* S_end = p;
				double R_val = kd_str2dbl(p, &S_end);
				if (S_end == p)
					__halt("parse", "Unexpected character [%c] found", C);
				_xOperand* Xp_opr = _newOperand(OPERAND_NUMERIC);
				Xp_opr->R_value = (float)R_val;
				Xa_out.push_back({ true, Xp_opr, (_xOperator)0 });
				p = S_end;
				B_wantOperand = false;
			} else if (_isLetter(C) || C == '_') {
				const char* S_start = p;
				while (_isLetter(*p) || _isDigit(*p) || *p == '_') {
					if ((size_t)(p - S_start) == MAX_IDENT)
						__halt("parse", "Too long string literal!");
					p++;
				}
				std::string S_ident(S_start, p);
				bool B_val = false;
				_xOperand* Xp_opr;
				if (_isLogicalText(S_ident.c_str(), &B_val)) {
					Xp_opr = _newOperand(OPERAND_LOGICAL);
					Xp_opr->B_value = B_val;
				} else {
					Xp_opr = _newOperand(OPERAND_STRING);
					Xp_opr->S_value = _dupText(S_ident.c_str());
				}
				Xa_out.push_back({ true, Xp_opr, (_xOperator)0 });
				B_wantOperand = false;
			} else if (C == '[') {
				Xa_stack.push_back(OPERATOR_BRACKET);
				p++;
			} else
				_unexpected(C);
			continue;
		}

		// Operator expected
		if (C == ']') {
			for (;;) {
				if (Xa_stack.empty())
					__halt("parse", "Surplus closing brace ']' found");
				_xOperator X_top = Xa_stack.back();
				Xa_stack.pop_back();
				if (X_top == OPERATOR_BRACKET) break;
				Xa_out.push_back({ false, nullptr, X_top });
			}
			p++;
			continue;
		}
		_xOperator X_op = (_xOperator)0;
		if (!_readOperator(p, X_op))
			continue;
		int N_pri = _priority(X_op);
		// Equal priority also pops, so every operator groups left to right. Example: "2^3^2" is
		// (2^3)^2 = 64, and "1+2*3-4" gives the postfix 1 2 3 * + 4 -.
		while (!Xa_stack.empty() && _priority(Xa_stack.back()) >= N_pri) {
			Xa_out.push_back({ false, nullptr, Xa_stack.back() });
			Xa_stack.pop_back();
		}
		Xa_stack.push_back(X_op);
		B_wantOperand = true;
	}

	while (!Xa_stack.empty()) {
		if (Xa_stack.back() == OPERATOR_BRACKET)
			__halt("parse", "Unclosed brace found");
		Xa_out.push_back({ false, nullptr, Xa_stack.back() });
		Xa_stack.pop_back();
	}

	// The postfix queue read backwards builds the tree
	for (size_t i = Xa_out.size(); i-- > 0; ) {
		Xa_work.push_back(Xa_out[i]);
		N_outOwned = i;
		while (Xa_work.size() > 2) {
			size_t N = Xa_work.size();
			_xOpElem& X_top = Xa_work[N - 1];
			_xOpElem& X_sec = Xa_work[N - 2];
			_xOpElem& X_thd = Xa_work[N - 3];
			if (!X_top.B_operand || !X_sec.B_operand)
				break;
			if (X_thd.B_operand)
				__halt("parse", "Unexpected operand!");
			_xOperation* Xp_node = new _xOperation();
			Xp_node->Xp_left = X_top.Xp_operand;
			Xp_node->Xp_right = X_sec.Xp_operand;
			Xp_node->X_op = X_thd.X_operator;
			_xOperand* Xp_opr = _newOperand(OPERAND_OPERATION);
			Xp_opr->Xp_op = Xp_node;
			Xa_work.resize(N - 3);
			Xa_work.push_back({ true, Xp_opr, (_xOperator)0 });
		}
	}

	// A lone operand such as "5" halts for having no operator; otherwise the wrapper operand is
	// freed and its node returned.
	if (Xa_work.size() == 1 && Xa_work[0].B_operand) {
		_xOperand* Xp_root = Xa_work[0].Xp_operand;
		if (Xp_root->N_type != OPERAND_OPERATION)
			__halt("parse", "Expression [%s] has no operator", S_copy.c_str());
		_xOperation* Xp_ret = Xp_root->Xp_op;
		delete Xp_root;
		B_done = true;
		return Xp_ret;
	}
	// Only an expression that ends where an operand is expected gets here
	__halt("parse", "Expression [%s] ends without the last operand", S_copy.c_str());
}

// ---- Evaluation ----------------------------------------------------------

bool _truth(const _xOperand* Xp_opr)
{
	if (Xp_opr->N_type == OPERAND_LOGICAL)
		return Xp_opr->B_value;
	return Xp_opr->R_value != 0.0f;
}

float _number(const _xOperand* Xp_opr)
{
	if (Xp_opr->N_type == OPERAND_LOGICAL)
		return Xp_opr->B_value ? 1.0f : 0.0f;
	return Xp_opr->R_value;
}

template <typename T>
bool _compare(_xOperator X_op, T a, T b)
{
	switch (X_op) {
	case OPERATOR_EQ: return a == b;
	case OPERATOR_NE: return a != b;
	case OPERATOR_GT: return a > b;
	case OPERATOR_GE: return a >= b;
	case OPERATOR_LT: return a < b;
	default: return a <= b;
	}
}

// Type flags are single bits, so a set of allowed types is their OR.
const unsigned N_scalar = OPERAND_LOGICAL | OPERAND_NUMERIC | OPERAND_STRING;

// Comparison of two resolved operands into Xp_ret
void _compareOperands(_xOperator X_op, _xOperand* L, _xOperand* R, _xOperand* Xp_ret)
{
	unsigned tl = L->N_type, tr = R->N_type;
	Xp_ret->N_type = OPERAND_LOGICAL;

	// N/A equals N/A, so ==, >= and <= are true and the other comparisons false. N/A against any
	// other value gives N/A.
	if (tl == OPERAND_NA) {
		if (tr == OPERAND_NA)
			Xp_ret->B_value = X_op == OPERATOR_EQ || X_op == OPERATOR_GE || X_op == OPERATOR_LE;
		else
			Xp_ret->N_type = OPERAND_NA;
		return;
	}
	if (!(tl & N_scalar))
		__halt("understand", "Incompatible type assigned");
	if (tr == OPERAND_NA) {
		Xp_ret->N_type = OPERAND_NA;
		return;
	}

	// A logical compared with a number compares truth values, so true == 5 holds. Strings compare
	// case-insensitively by the sign of strcasecmp, so "abc" < "ABD" is true.
	if (tl == OPERAND_LOGICAL && tr == OPERAND_LOGICAL)
		Xp_ret->B_value = _compare<int>(X_op, L->B_value, R->B_value);
	else if (tl == OPERAND_LOGICAL && tr == OPERAND_NUMERIC)
		Xp_ret->B_value = _compare<int>(X_op, L->B_value, R->R_value != 0.0f);
	else if (tl == OPERAND_NUMERIC && tr == OPERAND_LOGICAL)
		Xp_ret->B_value = _compare<int>(X_op, L->R_value != 0.0f, R->B_value);
	else if (tl == OPERAND_NUMERIC && tr == OPERAND_NUMERIC)
		Xp_ret->B_value = _compare<float>(X_op, L->R_value, R->R_value);
	else if (tl == OPERAND_STRING && tr == OPERAND_STRING)
		Xp_ret->B_value = _compare<int>(X_op, strcasecmp(L->S_value, R->S_value), 0);
	else
		__halt("understand", "Incomparable two operand, between [%s] and [%s]",
			L->getType(), R->getType());
}

} // namespace

// ---- Operands ------------------------------------------------------------

const char* _xOperand::toString()
{
	switch (N_type) {
	case OPERAND_LOGICAL: snprintf(S_text, sizeof(S_text), "%s", B_value ? "true" : "false"); break;
	case OPERAND_NUMERIC: snprintf(S_text, sizeof(S_text), "%g", (double)R_value); break;
	case OPERAND_OPERATION: snprintf(S_text, sizeof(S_text), "<OPERATION>"); break;
	case OPERAND_NA: snprintf(S_text, sizeof(S_text), "<N/A>"); break;
	default: snprintf(S_text, sizeof(S_text), "< ??? >"); break;
	}
	return S_text;
}

const char* _xOperand::getType() const
{
	// The lowest set flag names the type, and an operand with no flag halts.
	for (unsigned i = 0; i < 6; i++)
		if (N_type & (1u << i))
			return Sa_otName[i];
	__halt("getType", "Invalid operand type [%d]", (int)N_type);
}

_xOperand* _xOperand::clone() const
{
	_xOperand* Xp_ret = _newOperand(N_type);
	switch (N_type) {
	case OPERAND_LOGICAL: Xp_ret->B_value = B_value; break;
	case OPERAND_NUMERIC: Xp_ret->R_value = R_value; break;
	case OPERAND_STRING: Xp_ret->S_value = S_value ? _dupText(S_value) : nullptr; break;
	case OPERAND_VARIABLE:
		Xp_ret->S_value = S_value ? _dupText(S_value) : nullptr;
		// A variable's copy gets its own clone of the bound value, so freeing one tree cannot free
		// the other's; the shared N/A stays shared.
		Xp_ret->Xp_bound = (Xp_bound && Xp_bound != &X_NA) ? Xp_bound->clone() : Xp_bound;
		break;
	case OPERAND_NA: break;
	case OPERAND_OPERATION: Xp_ret->Xp_op = Xp_op ? Xp_op->clone() : nullptr; break;
	default:
		delete Xp_ret;
		__halt("clone", "Non-clonable operand type [%d]", (int)N_type);
	}
	return Xp_ret;
}

void remOperand(_xOperand* Xp_opr)
{
	// Frees the operand and everything below it, then each bound operand once; null and the shared
	// N/A are ignored.
	std::set<_xOperand*> Xs_bound;
	_releaseOperand(Xp_opr, Xs_bound);
	_releaseBound(Xs_bound);
}

void str2op(const char* S_val, _xOperand& X_out)
{
	X_out.Xp_bound = nullptr;

	// A whole decimal number
	double R_val = 0.0;
	// The tests run in order: decimal number, whole number with a k/m/g multiplier, true/false,
	// then text. "2k" gives 2000. "1.5k" becomes text if kd_isReal rejects it, because strtoul
	// then stops at ".5k" and no multiplier applies.
	if (kd_isReal(S_val, &R_val)) {
		X_out.N_type = OPERAND_NUMERIC;
		X_out.R_value = (float)R_val;
		return;
	}
	// A whole number, or one with a k/m/g multiplier ("2k"); it must begin
	// with a digit, so that a lone letter such as "M" stays a text
	if (_isDigit(*S_val)) {
		char* S_end = nullptr;
		unsigned N_val = (unsigned)strtoul(S_val, &S_end, 10);
		float R_mul = 0.0f;
		if (*S_end == '\0')
			R_mul = 1.0f;
		else if (S_end[1] == '\0') {
			switch (*S_end) {
			case 'k': case 'K': R_mul = 1000.0f; break;
			case 'm': case 'M': R_mul = 1000000.0f; break;
			case 'g': case 'G': R_mul = 1000000000.0f; break;
			default: break;
			}
		}
		if (R_mul != 0.0f) {
			X_out.N_type = OPERAND_NUMERIC;
			X_out.R_value = (float)N_val * R_mul;
			return;
		}
	}
	bool B_val = false;
	if (_isLogicalText(S_val, &B_val)) {
		X_out.N_type = OPERAND_LOGICAL;
		X_out.B_value = B_val;
		return;
	}
	X_out.N_type = OPERAND_STRING;
	X_out.S_value = _dupText(S_val);
}

_xOperand* str2op(const char* S_val)
{
	_xOperand* Xp_ret = _newOperand(OPERAND_NA);
	str2op(S_val, *Xp_ret);
	return Xp_ret;
}

// ---- Operations ----------------------------------------------------------

int _xOperation::parse(const char* S_expr, unsigned N_unused)
{
	(void)N_unused;
	// The root's fields are copied into this node and its empty shell is deleted; the sub-trees
	// now belong to this node. Always returns 1.
	_xOperation* Xp_root = _parse(S_expr);
	*this = *Xp_root;
	delete Xp_root;
	return 1;
}

size_t _xOperation::assign(const char* S_name, _xOperand* Xp_value)
{
	std::vector<_xOperand*> Xa_old;
	size_t N_bound = _assign(this, S_name, Xp_value, Xa_old);
	// With no earlier binding replaced, there is nothing to free.
	if (Xa_old.empty())
		return N_bound;

	// Release what was bound before and is bound nowhere any more
	std::set<_xOperand*> Xs_live, Xs_done;
	// An old value is freed only if no place in the tree still binds it, and the done set keeps a
	// value that several places had from being freed twice.
	_collectBound(this, Xs_live);
	for (_xOperand* Xp_old : Xa_old)
		if (Xp_old != &X_NA && !Xs_live.count(Xp_old) && Xs_done.insert(Xp_old).second)
			remOperand(Xp_old);
	return N_bound;
}

_xOperation* _xOperation::clone() const
{
	// Node by node from a stack of (original, copy) pairs; a sub-expression
	// gets an empty node that its pair fills later
	_xOperation* Xp_ret = new _xOperation();
	std::vector<std::pair<const _xOperation*, _xOperation*> > Xa_todo(1, { this, Xp_ret });
	try {
		while (!Xa_todo.empty()) {
			const _xOperation* Xp_src = Xa_todo.back().first;
			_xOperation* Xp_dst = Xa_todo.back().second;
			Xa_todo.pop_back();
			Xp_dst->X_op = Xp_src->X_op;
			_xOperand* const* Xa_src[2] = { &Xp_src->Xp_left, &Xp_src->Xp_right };
			_xOperand** Xa_dst[2] = { &Xp_dst->Xp_left, &Xp_dst->Xp_right };
			for (int i = 0; i < 2; i++) {
				const _xOperand* Xp_opr = *Xa_src[i];
				if (!Xp_opr)
					continue;
				if (Xp_opr->N_type == OPERAND_OPERATION && Xp_opr->Xp_op) {
					_xOperand* Xp_new = _newOperand(OPERAND_OPERATION);
					// The new operand is linked into the copy before its node is allocated, so a
					// throw in between leaves a tree that remOperation can free.
					Xp_new->Xp_op = nullptr;
					*Xa_dst[i] = Xp_new;
					Xp_new->Xp_op = new _xOperation();
					Xa_todo.push_back({ Xp_opr->Xp_op, Xp_new->Xp_op });
				} else
					*Xa_dst[i] = Xp_opr->clone();
			}
		}
	} catch (...) {
		// A halt (fuzz builds throw from the halt path): the copy so far goes
		remOperation(Xp_ret);
		throw;
	}
	return Xp_ret;
}

void _xOperation::clear()
{
	std::set<_xOperand*> Xs_bound;
	_releaseNode(this, Xs_bound);
	_releaseBound(Xs_bound);
	// The node itself stays allocated and can be reused, for example by parse.
	X_op = (_xOperator)0;
}

void remOperation(_xOperation* Xp_op)
{
	// A null tree is ignored.
	if (!Xp_op)
		return;
	Xp_op->clear();
	delete Xp_op;
}

namespace {

// Deeper levels are not indented further but marked with their level, so
// every line is short and the print grows with the expression, not with its
// square (a chain of n terms nests n levels deep).
const unsigned N_maxIndent = 10;

// Example: depth 12 gives ten 4-space steps followed by "[level 12] ".
std::string _indent(unsigned N_depth)
{
	std::string S;
	for (unsigned i = 0; i < N_depth && i < N_maxIndent; i++)
		S += "    ";
	if (N_depth > N_maxIndent)
		S += "[level " + std::to_string(N_depth) + "] ";
	return S;
}

// One operand's line; true when it is a sub-expression to print below it
bool _printOperand(const char* S_side, const _xOperand* Xp_opr, unsigned N_depth)
{
	std::string S = _indent(N_depth) + S_side;
	if (!Xp_opr) {
		__notice(1, nullptr, "%s : (none)\n", S.c_str());
		return false;
	}
	S += " : ";
	S += Xp_opr->getType();
	S += " ";
	switch (Xp_opr->N_type) {
	case OPERAND_LOGICAL:
		__notice(1, nullptr, "%s (%s)\n", S.c_str(), Xp_opr->B_value ? "true" : "false");
		break;
	case OPERAND_NUMERIC:
		__notice(1, nullptr, "%s (%g)\n", S.c_str(), (double)Xp_opr->R_value);
		break;
	case OPERAND_STRING:
		__notice(1, nullptr, "%s (%s)\n", S.c_str(), Xp_opr->S_value);
		break;
	case OPERAND_VARIABLE:
		__notice(1, nullptr, "%s (Variable %s)\n", S.c_str(), Xp_opr->S_value);
		break;
	case OPERAND_OPERATION:
		__notice(1, nullptr, "%s\n", S.c_str());
		return Xp_opr->Xp_op != nullptr;
	case OPERAND_NA:
		__notice(1, nullptr, "%s <N/A>", S.c_str());
		break;
	default:
		__notice(1, nullptr, "%s (Invalid type)\n", S.c_str());
		break;
	}
	return false;
}

const char* _opLine(_xOperator X_op)
{
	switch (X_op) {
	case OPERATOR_ADD: return "OP : +\n";
	case OPERATOR_SUB: return "OP : -\n";
	case OPERATOR_MUL: return "OP : *\n";
	case OPERATOR_DIV: return "OP : /\n";
	case OPERATOR_POW: return "OP : ^\n";
	case OPERATOR_EQ: return "OP : ==\n";
	case OPERATOR_NE: return "OP : !=\n";
	case OPERATOR_GT: return "OP : >\n";
	case OPERATOR_GE: return "OP : >=\n";
	case OPERATOR_LT: return "OP : <\n";
	case OPERATOR_LE: return "OP : <=\n";
	default: return "OP : Invalid\n";
	}
}

} // namespace

void _xOperation::print(unsigned N_depth) const
{
	// Each node: its left side (a sub-expression printed in full below it),
	// its operator, then its right side likewise
	struct xFrame {
		const _xOperation* Xp_op;
		unsigned N_depth;
		int N_stage;      // 0 left side next, 1 operator and right side next, 2 done
	};
	std::vector<xFrame> Xa_stack(1, xFrame{ this, N_depth, 0 });
	while (!Xa_stack.empty()) {
		// X refers into the vector, so it is not used after push_back, which may move the
		// elements.
		xFrame& X = Xa_stack.back();
		const _xOperation* Xp_op = X.Xp_op;
		const unsigned N_lv = X.N_depth;
		if (X.N_stage == 0) {
			X.N_stage = 1;
			if (_printOperand("LEFT", Xp_op->Xp_left, N_lv))
				Xa_stack.push_back({ Xp_op->Xp_left->Xp_op, N_lv + 1, 0 });
		} else if (X.N_stage == 1) {
			X.N_stage = 2;
			__notice(1, nullptr, "%s%s", _indent(N_lv).c_str(), _opLine(Xp_op->X_op));
			if (_printOperand("RGHT", Xp_op->Xp_right, N_lv))
				Xa_stack.push_back({ Xp_op->Xp_right->Xp_op, N_lv + 1, 0 });
		} else
			Xa_stack.pop_back();
	}
}

// Parses and prints the tree; the caller owns the result and frees it with remOperation.
_xOperation* parse(const char* S_expr, unsigned N_unused)
{
	(void)N_unused;
	_xOperation* Xp_ret = _parse(S_expr);
	Xp_ret->print(0);
	return Xp_ret;
}

namespace {

// One node over its resolved sides; the result is a new operand
_xOperand* _evalNode(const _xOperation* Xp_op, _xOperand* L, _xOperand* R)
{
	if (!L)
		__halt("understand", "Incompatible type assigned");

	// Released when a halt unwinds
	std::unique_ptr<_xOperand, void (*)(_xOperand*)> Xp_hold(_newOperand(OPERAND_NA),
		remOperand);
	_xOperand* Xp_ret = Xp_hold.get();
	const unsigned N_arith = OPERAND_LOGICAL | OPERAND_NUMERIC;

	switch (Xp_op->X_op) {
	// NOT takes a logical left side and no right side.
	case OPERATOR_NOT:
		if (R)
			__halt("understand", "Right-value have two operators for NEGATION");
		if (L->N_type != OPERAND_LOGICAL)
			kdError(*L, OPERAND_LOGICAL);
		Xp_ret->N_type = OPERAND_LOGICAL;
		Xp_ret->B_value = !L->B_value;
		break;
	case OPERATOR_ADD: case OPERATOR_SUB: case OPERATOR_MUL:
	case OPERATOR_DIV: case OPERATOR_POW:
	case OPERATOR_AND: case OPERATOR_OR:
		if (L->N_type != OPERAND_LOGICAL && L->N_type != OPERAND_NUMERIC)
			kdError(*L, N_arith);
		if (!R)
			__halt("understand", "Second operator of right-value is NULL");
		if (R->N_type != OPERAND_LOGICAL && R->N_type != OPERAND_NUMERIC)
			kdError(*R, N_arith);
		// and/or combine truth values, where a nonzero number counts as true. Arithmetic treats
		// true as 1 and false as 0, and ^ is computed in double then stored as float.
		if (Xp_op->X_op == OPERATOR_AND || Xp_op->X_op == OPERATOR_OR) {
			bool a = _truth(L), b = _truth(R);
			Xp_ret->N_type = OPERAND_LOGICAL;
			Xp_ret->B_value = Xp_op->X_op == OPERATOR_AND ? (a && b) : (a || b);
		} else {
			float a = _number(L), b = _number(R);
			Xp_ret->N_type = OPERAND_NUMERIC;
			switch (Xp_op->X_op) {
			case OPERATOR_ADD: Xp_ret->R_value = a + b; break;
			case OPERATOR_SUB: Xp_ret->R_value = a - b; break;
			case OPERATOR_MUL: Xp_ret->R_value = a * b; break;
			case OPERATOR_DIV: Xp_ret->R_value = a / b; break;
			default: Xp_ret->R_value = (float)pow((double)a, (double)b); break;
			}
		}
		break;
	case OPERATOR_EQ: case OPERATOR_NE: case OPERATOR_GT:
	case OPERATOR_GE: case OPERATOR_LT: case OPERATOR_LE:
		if (!R)
			__halt("understand", "Second operator of right-value is NULL");
		_compareOperands(Xp_op->X_op, L, R, Xp_ret);
		break;
	default:
		__halt_format("understand", INVL_OPERATOR, getOperatorName(Xp_op->X_op), "general operation");
	}
	// The caller takes ownership of the new operand.
	return Xp_hold.release();
}

} // namespace

// The caller owns the returned operand and frees it with remOperand. A variable with no bound
// value reaches _evalNode unresolved, and its type check halts.
_xOperand* understand(_xOperation* Xp_top)
{
	// Sides: a sub-expression is evaluated first (left before right, each
	// released once its node is done), a variable stands for its bound
	// operand. Nodes wait on a stack of their own, not on the call stack.
	// The evaluated sides are also released when a halt unwinds (fuzz builds
	// throw from the halt path and go on with the next input).
	struct xFrame {
		_xOperation* Xp_op;
		int N_stage;                 // sides looked at so far
		_xOperand* Xa_tmp[2];        // evaluated sub-expressions
	};
	struct xStack {
		std::vector<xFrame> Xa;
		~xStack()
		{
			for (xFrame& X : Xa)
				for (_xOperand* Xp : X.Xa_tmp)
					remOperand(Xp);
		}
	} X_stack;
	std::vector<xFrame>& Xa = X_stack.Xa;
	Xa.push_back({ Xp_top, 0, { nullptr, nullptr } });
	for (;;) {
		xFrame& X = Xa.back();
		if (X.N_stage < 2) {
			// A side that is a sub-expression gets a frame of its own; the stage is advanced first
			// so the child's result lands in the right slot.
			_xOperand* Xp_opr = X.N_stage == 0 ? X.Xp_op->Xp_left : X.Xp_op->Xp_right;
			X.N_stage++;
			if (Xp_opr && Xp_opr->N_type == OPERAND_OPERATION && Xp_opr->Xp_op)
				Xa.push_back({ Xp_opr->Xp_op, 0, { nullptr, nullptr } });
			continue;
		}
		_xOperand* Xa_side[2] = { X.Xp_op->Xp_left, X.Xp_op->Xp_right };
		// Results of evaluated sub-expressions take precedence, and a bound variable stands for
		// its value.
		for (int i = 0; i < 2; i++) {
			if (X.Xa_tmp[i])
				Xa_side[i] = X.Xa_tmp[i];
			else if (Xa_side[i] && Xa_side[i]->N_type == OPERAND_VARIABLE && Xa_side[i]->Xp_bound)
				Xa_side[i] = Xa_side[i]->Xp_bound;
		}
		_xOperand* Xp_res = _evalNode(X.Xp_op, Xa_side[0], Xa_side[1]);
		for (_xOperand*& Xp : X.Xa_tmp) {
			remOperand(Xp);
			Xp = nullptr;
		}
		Xa.pop_back();
		if (Xa.empty())
			return Xp_res;
		xFrame& X_parent = Xa.back();
		// The stage was advanced before the child was pushed, so stage 1 means the left result and
		// 2 the right. Example: for [1+2]*3 the child yields 3 into slot 0, then the root computes
		// 3*3.
		X_parent.Xa_tmp[X_parent.N_stage - 1] = Xp_res;
	}
}

// Returns the same text for every operator.
const char* getOperatorName(_xOperator X_op)
{
	(void)X_op;
	static const char S_opName[] = "unknown operator";
	return S_opName;
}

void kdError(_xOperand& X_opr, int N_allowed)
{
	std::string S_msg = "Right value requires ";
	bool B_first = true;
	// Lists the allowed types from the mask in table order; a mask of 3 gives "LOGICAL or
	// NUMERIC".
	for (unsigned i = 0; i < 6; i++) {
		if (!(N_allowed & (1 << i))) continue;
		if (!B_first) S_msg += " or ";
		S_msg += Sa_otName[i];
		B_first = false;
	}
	S_msg += ", but [";
	S_msg += X_opr.getType();
	S_msg += "]";
	__halt("kdError", "%s", S_msg.c_str());
}

// Ignores its argument and returns 0.
int fetch(_xOperand* Xp_opr)
{
	(void)Xp_opr;
	return 0;
}

} // namespace TORVEL
