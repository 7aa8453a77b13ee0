// Filter expressions: a small infix language of numbers, truth values, names,
// arithmetic, comparisons and and/or, parsed once into a tree of operations
// and evaluated against each record after the record's values are bound to
// the names.
//
// Typical use:
//	_xOperation* Xp_tree = parse("DP > 10 and GQ >= 20", 0);
//	...
//	_xOperation* Xp_rec = Xp_tree->clone();        // one copy per record
//	Xp_rec->assign("DP", str2op(text of DP));      // the tree owns what it binds
//	_xOperand* Xp_res = understand(Xp_rec);        // caller owns the result
//	... Xp_res->N_type == OPERAND_LOGICAL && Xp_res->B_value ...
//	remOperand(Xp_res);
//	remOperation(Xp_rec);
//
// Every error stops the run. No walk of a tree recurses: an expression may
// nest as deep as it is long.
#ifndef __KALDEN_CORE_LOGIC_H__
#define __KALDEN_CORE_LOGIC_H__

#include <cstddef>

namespace TORVEL {

// Operand types, one bit each (names in Sa_otName, in bit order)
enum _xOperandType : unsigned {
	OPERAND_LOGICAL = 1,
	OPERAND_NUMERIC = 2,
	OPERAND_STRING = 4,
	OPERAND_VARIABLE = 8,
	OPERAND_OPERATION = 16,
	OPERAND_NA = 32,
};
extern const char* const Sa_otName[6];

// Operators; a higher parser priority binds tighter
enum _xOperator {
	OPERATOR_NOT = 1,          // negation of the left operand (never parsed)
	OPERATOR_ADD = 2,          // +          priority 3
	OPERATOR_SUB = 3,          // -          priority 3
	OPERATOR_MUL = 4,          // *          priority 4
	OPERATOR_DIV = 5,          // /          priority 4
	OPERATOR_POW = 6,          // ^          priority 5
	OPERATOR_AND = 7,          // & or and   priority 1
	OPERATOR_OR = 8,           // | or or    priority 1
	OPERATOR_EQ = 9,           // ==         priority 2
	OPERATOR_NE = 10,          // !=         priority 2
	OPERATOR_GT = 11,          // >          priority 2
	OPERATOR_GE = 12,          // >= or =>   priority 2
	OPERATOR_LT = 13,          // <          priority 2
	OPERATOR_LE = 14,          // <= or =<   priority 2
	OPERATOR_BRACKET = 15,     // [          parser stack only, priority 0
};

struct _xOperation;

// One operand. The value slot is read according to N_type:
//	LOGICAL B_value, NUMERIC R_value, STRING S_value (owned text),
//	VARIABLE S_value (owned name; the value is Xp_bound, owned too),
//	OPERATION Xp_op (owned sub-expression), NA nothing.
struct _xOperand {
	char S_text[64];           // buffer written by toString()
	union {
		bool B_value;
		float R_value;
		char* S_value;
		_xOperation* Xp_op;
	};
	unsigned N_type;
	_xOperand* Xp_bound;       // operand bound to a VARIABLE, else null

	// "true"/"false", "%g", "<OPERATION>", "<N/A>" or "< ??? >", written
	// into S_text
	const char* toString();
	// Name of the lowest set type bit; halts for a type without a known bit
	const char* getType() const;
	// A new, independent copy (a copied VARIABLE gets its own copy of the
	// bound operand, except the shared X_NA)
	_xOperand* clone() const;
};

// The shared missing-value operand; every release skips it
extern _xOperand X_NA;

// One operation node. A plain record (copyable byte by byte, no destructor):
// the option object keeps a copy of the root node in its value slot.
struct _xOperation {
	_xOperand* Xp_left;
	_xOperand* Xp_right;       // null only for OPERATOR_NOT
	_xOperator X_op;

	// Parses like ::parse into this node without printing; returns 1
	int parse(const char* S_expr, unsigned N_unused);
	// Binds every STRING or VARIABLE operand named S_name (any letter case)
	// to Xp_value, replacing (and releasing) what was bound there before.
	// When bound at least once the tree owns Xp_value (it may sit at several
	// places); otherwise it stays the caller's. Returns the number of places.
	size_t assign(const char* S_name, _xOperand* Xp_value);
	// A new node holding copies of both operands
	_xOperation* clone() const;
	// Writes the tree as notices, four blanks of indent per level up to ten
	// levels; deeper lines keep that indent and begin "[level n] " (so the
	// print grows with the expression, however deep it nests)
	void print(unsigned N_depth) const;
	// Releases both operands (and everything below them) and zeroes the
	// node; the node itself stays
	void clear();
};

// Parses an expression, prints its tree and returns a new root node
// (release with remOperation, or copy it and delete the node alone)
_xOperation* parse(const char* S_expr, unsigned N_unused);
// Operand from a record's text: NUMERIC ("12", "1.5e3", "2k" = 2000, "3M",
// "1g"), LOGICAL ("true"/"false", any case) or STRING (a new copy)
void str2op(const char* S_val, _xOperand& X_out);
_xOperand* str2op(const char* S_val);
// Evaluates a tree; the result is a new operand (LOGICAL, NUMERIC or NA)
// owned by the caller
_xOperand* understand(_xOperation* Xp_op);
// Deletes an operand with what it owns; null and X_NA are ignored
void remOperand(_xOperand* Xp_opr);
// Deletes a node made by parse or clone, with everything it owns
void remOperation(_xOperation* Xp_op);
// Name of an operator for messages ("unknown operator")
const char* getOperatorName(_xOperator X_op);
// Type error: "Right value requires <allowed types>, but [<type>]"
[[noreturn]] void kdError(_xOperand& X_opr, int N_allowed);
// Does nothing; returns 0
int fetch(_xOperand* Xp_opr);

} // namespace TORVEL

#endif
