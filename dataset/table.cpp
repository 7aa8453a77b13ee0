/*
 * Writes result tables through a cExporter in one of four layouts (tab-separated, CSV, XML, JSON),
 * checking each value against its column's type letter. Construction joins optional variant
 * columns to the caller's names and types, picks the layout and writes the header; the destructor
 * writes any held rows and the closing text. Whole rows go through _write, pieces of a row through
 * _put followed by next(), and variant rows through _writeVariant. The general paths turn values
 * into cells with _cell, then frame them with _beginRow, _emit and _endRow. S_row collects output
 * text, and N_pending counts the bytes of complete rows held back by the tabular fast path, so the
 * other paths flush it first.
 */
#include "dataset/table.h"

#include <cstdarg>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dataset/io.h"
#include "core/option.h"
#include "utils/genet.h"
#include "utils/util.h"

namespace TORVEL {

namespace {

// Layout codes stored in N_layout; _header, _beginRow, _emit and _endRow each switch on them.
enum {
	LAYOUT_TABULAR = 0,
	LAYOUT_XML = 1,
	LAYOUT_JSON = 2,
	LAYOUT_CSV = 3,
};

// Layout asked for the next table by setNextLayout (empty: none).
std::string& _nextLayout()
{
	// One function-local string shared by every table; _init reads it and then clears it, so a
	// layout set here applies only to the next table constructed.
	static std::string S_next;
	return S_next;
}

std::string _sprintf(const char* S_fmt, ...) KALDEN_PRINTF(1, 2);
std::string _sprintf(const char* S_fmt, ...)
{
	char S_buf[64];
	va_list X_args;
	va_start(X_args, S_fmt);
	// vsnprintf reports the full length but fills only the buffer, so output past 63 characters is
	// cut off; a negative length gives an empty string.
	int N_len = vsnprintf(S_buf, sizeof(S_buf), S_fmt, X_args);
	va_end(X_args);
	if (N_len < 0)
		return std::string();
	return std::string(S_buf, (size_t)N_len < sizeof(S_buf) ? (size_t)N_len : sizeof(S_buf) - 1);
}

// The decimal text of an integer (the bytes of %d, %lld and %u).
std::string _intText(long long N_val)
{
	std::string S_text;
	appendInt(S_text, N_val);
	return S_text;
}

// A JSON string literal of the text.
std::string _jsonQuote(const std::string& S_text)
{
	std::string S_ret;
	S_ret.reserve(S_text.size() + 2);
	S_ret += '"';
	for (unsigned char c : S_text) {
		switch (c) {
		case '"': S_ret += "\\\""; break;
		case '\\': S_ret += "\\\\"; break;
		case '\b': S_ret += "\\b"; break;
		case '\f': S_ret += "\\f"; break;
		case '\n': S_ret += "\\n"; break;
		case '\r': S_ret += "\\r"; break;
		case '\t': S_ret += "\\t"; break;
		default:
			if (c < 0x20)
				S_ret += _sprintf("\\u%04x", (unsigned)c);
			else
				S_ret += (char)c;
		}
	}
	S_ret += '"';
	return S_ret;
}

// How a column's letter is described in messages.
const char* _letterWants(char c)
{
	switch (c) {
	case 'i': return "an integer within 32-bit signed range";
	case 'z': return "an integer within 64-bit signed range";
	case 'u': return "an integer within 32-bit unsigned range";
	case 'r': return "a real number (double or float)";
	case 's': return "a text (const char* or std::string)";
	default: return "a value";
	}
}

// Describes the supplied value for _cell's refusal message by its kind: 'n' signed, 'p' unsigned,
// 'r' real, 's' text.
std::string _valueGiven(const xTableValue& X_val)
{
	switch (X_val.N_kind) {
	case 'n': return _sprintf("the integer [%lld]", X_val.N_int);
	case 'p': return _sprintf("the integer [%llu]", X_val.N_uint);
	case 'r': return _sprintf("the real number [%g]", X_val.R_val);
	case 's': return X_val.S_val ? "a text" : "a null text";
	default: return "no value";
	}
}

} // namespace

// One value ready to be laid out.
/*
 * Construction
 */

cTableExporter::cTableExporter(const char* S_suffix, const char** Sa_colNames, unsigned N_names,
	const char* S_types, const char* S_desc, char B_variantWise)
{
	// A null name array is accepted only when no names are announced; each single name is then
	// checked by _nameOf.
	if (N_names && !Sa_colNames)
		__halt_format("cTableExporter", SYST_NULL_DATA, "column names");
	std::vector<std::string> Sa_list;
	Sa_list.reserve(N_names);
	for (unsigned i = 0; i < N_names; i++)
		Sa_list.push_back(_nameOf(Sa_colNames[i]));
	_build(S_suffix, Sa_list, S_types, S_desc, B_variantWise);
}

cTableExporter::cTableExporter(const char* S_suffix, std::vector<std::string> Sa_colNames,
	const char* S_types, const char* S_desc, char B_variantWise)
{
	_build(S_suffix, Sa_colNames, S_types, S_desc, B_variantWise);
}

cTableExporter::cTableExporter(const char* S_suffix, const char* S_types, const char* S_desc,
	char B_variantWise, const std::vector<std::string>& Sa_colNames)
{
	_build(S_suffix, Sa_colNames, S_types, S_desc, B_variantWise);
}

std::string cTableExporter::_nameOf(const char* S_name)
{
	if (!S_name)
		__halt_format("cTableExporter", SYST_NULL_DATA, "column name");
	return S_name;
}

void cTableExporter::_nameCountMismatch(size_t N_announced, size_t N_given)
{
	__halt("cTableExporter", "[%zu] column names were announced but [%zu] were given",
		N_announced, N_given);
}

void cTableExporter::setNextLayout(const char* S_name)
{
	// A null name clears the pending layout, so the next table falls back to the option check in
	// _init.
	_nextLayout() = S_name ? S_name : "";
}

void cTableExporter::_build(const char* S_suffix, const std::vector<std::string>& Sa_callerNames,
	const char* S_callerTypes, const char* S_desc, char B_variantWise)
{
	// A null type string counts as zero letters, so it pairs only with an empty name list; e.g.
	// two names with types "r" halt here.
	size_t N_letters = S_callerTypes ? strlen(S_callerTypes) : 0;
	if (Sa_callerNames.size() != N_letters)
		__halt("cTableExporter", "Header size[%zu] does not match with format size[%zu]",
			Sa_callerNames.size(), N_letters);

	N_col = Sa_callerNames.size();
	// Variant tables lead with fixed columns; e.g. names {P, BETA} with types "rr" and annogene
	// assigned give CHR, VARIANT, POS, ALT, ANNOT, P, BETA with types "ssissrr", N_lead 5 and
	// N_col 7.
	if (B_variantWise) {
		Sa_names = { "CHR", "VARIANT", "POS", "ALT" };
		S_types = "ssis";
		if (OPTION()->isAssigned("annogene")) {
			Sa_names.push_back("ANNOT");
			S_types += 's';
		}
		N_lead = Sa_names.size();
		N_col += N_lead;
	}
	if (N_letters)
		S_types += S_callerTypes;
	Sa_names.insert(Sa_names.end(), Sa_callerNames.begin(), Sa_callerNames.end());

	_init(S_suffix, S_desc);
}

void cTableExporter::_init(const char* S_suffix, const char* S_desc)
{
	// _cell and _emit index names and type letters by the same column number, so both lists must
	// have one entry per column.
	if (S_types.size() != Sa_names.size())
		__halt("_init", "SYSERR: TableExporter #header[%zu] != #format[%zu]",
			Sa_names.size(), S_types.size());

	Cp_exporter = cExporter::summon(S_suffix, 0, EXPORT_DEFAULT);

	// The layout comes from the "outformat" option when it is given. The
	// option table of this program has no such option and its value cannot
	// be read, so a given one is refused rather than silently ignored; the
	// layout is otherwise tabular unless one was set for this table.
	std::string S_layout = "tabular";
	if (!_nextLayout().empty()) {
		S_layout = _nextLayout();
		_nextLayout().clear();
	} else if (OPTION()->isAssigned("outformat"))
		__halt_format("_init", SYST_NULL_IMPLEMENT, "--outformat");
	// Unknown names, including ones passed to setNextLayout, stop the run here before any header
	// is written.
	if (S_layout == "tabular") N_layout = LAYOUT_TABULAR;
	else if (S_layout == "json") N_layout = LAYOUT_JSON;
	else if (S_layout == "xml") N_layout = LAYOUT_XML;
	else if (S_layout == "csv") N_layout = LAYOUT_CSV;
	else
		__halt("_init", "Invalid --outformat value [%s]", S_layout.c_str());

	if (S_desc)
		__output("OUTPUT", 36, 1, "_init", "%s is exported to [%s.%s]\n", S_desc,
			outPrefix(), S_suffix);

	// The header needs both the exporter and N_layout, so it comes last.
	_header();
}

void cTableExporter::_header()
{
	std::string S_hdr;
	switch (N_layout) {
	case LAYOUT_TABULAR:
	case LAYOUT_CSV: {
		// CSV headers quote every name and tabular ones write them bare; both end the line so rows
		// follow directly.
		const char* S_sep = N_layout == LAYOUT_CSV ? "," : "\t";
		for (size_t i = 0; i < N_col; i++) {
			if (i)
				S_hdr += S_sep;
			if (N_layout == LAYOUT_CSV)
				S_hdr += "\"" + Sa_names[i] + "\"";
			else
				S_hdr += Sa_names[i];
		}
		S_hdr += "\n";
		break;
	}
	// XML and JSON open a root element or array here, which the destructor closes.
	case LAYOUT_XML:
		S_hdr = "<?xml version=\"1.0\"?>\n<kaldenResult>\n";
		break;
	case LAYOUT_JSON:
		S_hdr = "[\n";
		break;
	}
	Cp_exporter->put(S_hdr.c_str());
}

cTableExporter::~cTableExporter()
{
	if (!Cp_exporter)
		return;
	// Rows still held by the tabular fast path are written before the closing text. JSON adds the
	// newline only after a record, whose brace has none, so an empty table is just the two bracket
	// lines.
	_flushRow();
	if (N_layout == LAYOUT_XML)
		Cp_exporter->put("</kaldenResult>\n");
	else if (N_layout == LAYOUT_JSON)
		Cp_exporter->put(N_rows ? "\n]\n" : "]\n");
	delete Cp_exporter;
	Cp_exporter = nullptr;
}

/*
 * Values and their layout
 */

cTableExporter::_xCell cTableExporter::_cell(size_t N_idx, const xTableValue& X_val,
	const char* S_func, const char* S_fmtFunc) const
{
	// Checks that the value fits the column's letter, then builds its text. A kind 'n' value of -1
	// marks a missing 'i' or 'z' value, NaN a missing real and infinity a non-finite one; unsigned
	// ('p') values and 'u' columns are never missing. E.g. a 'p' value of 3000000000 fits 'u' and
	// 'z' but is refused for 'i'.
	_xCell X_ret;
	char c = S_types[N_idx];
	bool B_ok = true;

	switch (c) {
	case 'i':
		if (X_val.N_kind == 'n' && X_val.N_int >= INT_MIN && X_val.N_int <= INT_MAX) {
			X_ret.B_missing = X_val.N_int == -1;
			X_ret.S_text = _intText((int)X_val.N_int);
		} else if (X_val.N_kind == 'p' && X_val.N_uint <= (unsigned long long)INT_MAX)
			X_ret.S_text = _intText((int)X_val.N_uint);
		else
			B_ok = false;
		break;
	case 'z':
		if (X_val.N_kind == 'n') {
			X_ret.B_missing = X_val.N_int == -1;
			X_ret.S_text = _intText(X_val.N_int);
		} else if (X_val.N_kind == 'p' && X_val.N_uint <= (unsigned long long)LLONG_MAX)
			X_ret.S_text = _intText((long long)X_val.N_uint);
		else
			B_ok = false;
		break;
	case 'u':
		if (X_val.N_kind == 'n' && X_val.N_int >= 0 && X_val.N_int <= (long long)UINT_MAX)
			X_ret.S_text = _intText((unsigned)X_val.N_int);
		else if (X_val.N_kind == 'p' && X_val.N_uint <= (unsigned long long)UINT_MAX)
			X_ret.S_text = _intText((unsigned)X_val.N_uint);
		else
			B_ok = false;
		break;
	case 'r':
		if (X_val.N_kind == 'r') {
			X_ret.B_missing = std::isnan(X_val.R_val);
			X_ret.B_nonfinite = std::isinf(X_val.R_val);
			appendG(X_ret.S_text, X_val.R_val);
		} else
			B_ok = false;
		break;
	// Only text cells are quoted in CSV and JSON output; a null pointer is refused.
	case 's':
		if (X_val.N_kind == 's' && X_val.S_val) {
			X_ret.B_text = true;
			X_ret.S_text = X_val.S_val;
		} else
			B_ok = false;
		break;
	default:
		// An unknown letter halts under the layout writer's name passed in S_fmtFunc.
		__halt(S_fmtFunc, "TableExporter format error!");
	}
	if (!B_ok)
		__halt(S_func, "Column [%s] (type [%c]) of table [%s] takes %s, but %s was given",
			Sa_names[N_idx].c_str(), c, getFileName(), _letterWants(c),
			_valueGiven(X_val).c_str());
	return X_ret;
}

// Tabular fast path: appends the same plain text that _emit would write, and returns false for
// anything it does not handle ('u' columns, unsigned values, null texts or wrong kinds). The
// general path then writes or refuses that value.
bool cTableExporter::_appendPlain(char c, const xTableValue& X_val)
{
	switch (c) {
	case 'i':
		if (X_val.N_kind == 'n' && X_val.N_int >= INT_MIN && X_val.N_int <= INT_MAX) {
			if (X_val.N_int == -1)
				S_row += "NA";
			else
				appendInt(S_row, (int)X_val.N_int);
			return true;
		}
		return false;
	case 'z':
		if (X_val.N_kind == 'n') {
			if (X_val.N_int == -1)
				S_row += "NA";
			else
				appendInt(S_row, X_val.N_int);
			return true;
		}
		return false;
	case 'r':
		if (X_val.N_kind == 'r') {
			if (std::isnan(X_val.R_val))
				S_row += "NA";
			else
				appendG(S_row, X_val.R_val);
			return true;
		}
		return false;
	case 's':
		if (X_val.N_kind == 's' && X_val.S_val) {
			S_row += X_val.S_val;
			return true;
		}
		return false;
	default:
		return false;
	}
}

// Name reported when _cell meets an unknown type letter.
const char* cTableExporter::_formatFunc() const
{
	switch (N_layout) {
	case LAYOUT_XML: return "_writeXml";
	case LAYOUT_JSON: return "_writeJson";
	default: return "_writeTabCsv";
	}
}

void cTableExporter::_badLayout(const char* S_func) const
{
	if (!strcmp(S_func, "writeVariant"))
		__halt("entryVariantFormat", "SYSERR: Should not reach to here!");
	__halt(S_func, "TableExporter exportType error!");
}

void cTableExporter::_beginRow(const char* S_func)
{
	switch (N_layout) {
	case LAYOUT_TABULAR:
	case LAYOUT_CSV:
		break;
	case LAYOUT_XML:
		S_row += "  <kaldenRecord>\n";
		break;
	case LAYOUT_JSON:
		// Records are separated by a comma after the previous one's brace.
		S_row += N_rows ? ",\n  {\n" : "  {\n";
		break;
	default:
		_badLayout(S_func);
	}
	// Counted when a row starts, so the next JSON record knows to add its separating comma and the
	// destructor knows whether any record was written.
	N_rows++;
}

void cTableExporter::_emit(size_t N_idx, const _xCell& X_cell, const char* S_func)
{
	std::string& S_out = S_row;
	switch (N_layout) {
	case LAYOUT_TABULAR:
		if (N_idx)
			S_out += '\t';
		// Missing values print NA; CSV quotes it only when B_quoteNA is set, which _writeVariant
		// does for real caller columns.
		if (X_cell.B_missing)
			S_out += "NA";
		else
			S_out += X_cell.S_text;
		break;
	case LAYOUT_CSV:
		if (N_idx)
			S_out += ',';
		if (X_cell.B_missing)
			S_out += X_cell.B_quoteNA ? "\"NA\"" : "NA";
		else if (X_cell.B_text) {
			S_out += '"';
			S_out += X_cell.S_text;
			S_out += '"';
		} else
			S_out += X_cell.S_text;
		break;
	case LAYOUT_XML: {
		const std::string& S_name = Sa_names[N_idx];
		S_out += "    <" + S_name + ">";
		// A missing value leaves the element empty, e.g. <P></P>.
		if (!X_cell.B_missing)
			S_out += X_cell.S_text;
		S_out += "</" + S_name + ">\n";
		break;
	}
	case LAYOUT_JSON:
		if (N_idx)
			S_out += ",\n";
		S_out += "    " + _jsonQuote(Sa_names[N_idx]) + ":";
		// JSON has no literal for NaN or infinity, so missing and non-finite reals both become
		// null; numbers stay unquoted.
		if (X_cell.B_missing || X_cell.B_nonfinite)
			S_out += "null";
		else if (X_cell.B_text)
			S_out += _jsonQuote(X_cell.S_text);
		else
			S_out += X_cell.S_text;
		break;
	default:
		_badLayout(S_func);
	}
}

void cTableExporter::_endRow(const char* S_func)
{
	switch (N_layout) {
	case LAYOUT_TABULAR:
	case LAYOUT_CSV:
		S_row += '\n';
		break;
	case LAYOUT_XML:
		S_row += "  </kaldenRecord>\n";
		break;
	case LAYOUT_JSON:
		// The closing brace carries no newline, so the next _beginRow can put the comma right
		// after it; with no columns there is no field line to end first.
		S_row += N_col ? "\n  }" : "  }";
		break;
	default:
		_badLayout(S_func);
	}
}

void cTableExporter::_flushRow()
{
	// Writes any collected text, then resets N_pending, the count of fast-path row bytes held
	// back.
	if (!S_row.empty())
		Cp_exporter->put(S_row.c_str());
	S_row.clear();
	N_pending = 0;
}

void cTableExporter::_assertNoOpenRow(const char* S_func) const
{
	// A row is open while the cursor is strictly between 0 and N_col; a completed row that is
	// waiting for next() does not count.
	if (N_cursor && N_cursor < N_col)
		__halt(S_func, "A row of table [%s] built piecewise is not complete", getFileName());
}

/*
 * Rows
 */

void cTableExporter::_write(size_t N_val, const xTableValue* Xa_val, size_t N_given)
{
	// Rows held back are written before a refusal stops the run
	if (N_val != N_col || N_given != N_val || (N_cursor && N_cursor < N_col))
		_flushRow();
	// N_val is the count the caller announced and N_given the count actually passed; both must
	// equal the table's column count.
	if (N_val != N_col)
		__halt("write", "TableExporter # element error!");
	if (N_given != N_val)
		__halt("write", "[%zu] values were given for a row of [%zu] values in table [%s]",
			N_given, N_val, getFileName());
	_assertNoOpenRow("write");

	// Tab-separated rows are written straight into the row buffer, which
	// collects whole rows up to N_ROWBUF bytes before one write; a value
	// that needs more than its plain text (or is refused) takes the general
	// path below, after the rows held back, which builds the same bytes or
	// stops the run
	if (N_layout == LAYOUT_TABULAR && S_row.size() == N_pending) {
		// S_row holds only complete rows when its size equals N_pending, so the new row can follow
		// them; N_start marks where to cut back if a value leaves the fast path.
		const size_t N_start = S_row.size();
		size_t i = 0;
		for (; i < N_col; i++) {
			if (i)
				S_row += '\t';
			if (!_appendPlain(S_types[i], Xa_val[i]))
				break;
		}
		if (i == N_col) {
			N_rows++;
			S_row += '\n';
			N_pending = S_row.size();
			// Rows accumulate until N_ROWBUF bytes and are then written by one put.
			if (N_pending >= N_ROWBUF)
				_flushRow();
			return;
		}
		// Drops the partial row, leaving only held rows, which the next _flushRow writes before
		// the general path.
		S_row.resize(N_start);
	}
	_flushRow();

	// Every cell is converted before any framing, so a refused value stops the run without leaving
	// a half-written row.
	std::vector<_xCell>& Xa_cell = Xa_rowCell;
	Xa_cell.resize(N_col);
	for (size_t i = 0; i < N_col; i++)
		Xa_cell[i] = _cell(i, Xa_val[i], "write", _formatFunc());

	_beginRow("write");
	for (size_t i = 0; i < N_col; i++)
		_emit(i, Xa_cell[i], "write");
	_endRow("write");
	_flushRow();
}

void cTableExporter::_put(size_t N_val, const xTableValue* Xa_val, size_t N_given)
{
	_flushRow();
	// The values must fit in the columns left in the row; e.g. with 5 columns and 3 already put,
	// at most 2 more are accepted.
	if (N_val > N_col - N_cursor)
		__halt("put", "Misaligned internal position");
	if (N_given != N_val)
		__halt("put", "[%zu] values were given where [%zu] were announced in table [%s]",
			N_given, N_val, getFileName());
	// Zero values leave the cursor where it is and start no row.
	if (!N_val)
		return;

	std::vector<_xCell>& Xa_cell = Xa_rowCell;
	Xa_cell.resize(N_val);
	for (size_t i = 0; i < N_val; i++)
		Xa_cell[i] = _cell(N_cursor + i, Xa_val[i], "put", _formatFunc());

	// The row is framed when its first value arrives and closed when its last one does; the text
	// is flushed after every call.
	if (!N_cursor)
		_beginRow("put");
	for (size_t i = 0; i < N_val; i++) {
		_emit(N_cursor, Xa_cell[i], "put");
		N_cursor++;
	}
	if (N_cursor == N_col)
		_endRow("put");
	_flushRow();
}

void cTableExporter::next()
{
	_flushRow();
	// next() is accepted only after a completed row, and rewinds the cursor for the next one.
	if (N_cursor != N_col)
		__halt("next", "Invalid position");
	N_cursor = 0;
}

void cTableExporter::_writeVariant(xVariant* Xp_vrt, const xTableValue* Xa_val, size_t N_given)
{
	_flushRow();
	if (!Xp_vrt)
		__halt_format("writeVariant", SYST_NULL_DATA, "variant");
	if (!N_lead)
		__halt("writeVariant", "Table [%s] has no variant columns", getFileName());
	// The caller passes only the non-lead columns; e.g. with N_lead 4 and N_col 6, exactly two
	// values.
	if (N_given != N_col - N_lead)
		__halt("writeVariant", "TableExporter # element error!");
	_assertNoOpenRow("writeVariant");

	std::vector<_xCell> Xa_cell(N_lead);
	// CHR, VARIANT, POS
	Xa_cell[0].S_text = getChrName2(Xp_vrt->chr);
	Xa_cell[0].B_text = true;
	Xa_cell[1].S_text = Xp_vrt->name ? Xp_vrt->name : "";
	Xa_cell[1].B_text = true;
	// POS is not marked as text, so CSV leaves it unquoted and JSON writes it as a number.
	Xa_cell[2].S_text = _intText(Xp_vrt->pos);
	// ALT: the allele-2 text with --indel, else its character
	bool B_indel = OPTION()->B_indel == 1;
	// With --indel, the allele is present when its indel text pointer is set; otherwise when its
	// allele character is nonzero.
	bool B_have = B_indel ? Xp_vrt->indel2 != nullptr : Xp_vrt->al2 != 0;
	_xCell& X_alt = Xa_cell[3];
	X_alt.B_text = true;
	// A missing ALT becomes null in JSON, NA in XML without --indel, and otherwise the text <NA>,
	// quoted in CSV.
	if (B_have)
		X_alt.S_text = B_indel ? std::string(Xp_vrt->indel2) : std::string(1, Xp_vrt->al2);
	else if (N_layout == LAYOUT_JSON)
		X_alt.B_missing = true;
	else if (N_layout == LAYOUT_XML && !B_indel)
		X_alt.S_text = "NA";
	else
		X_alt.S_text = "<NA>";
	if (N_lead > 4) {
		Xa_cell[4].S_text = Xp_vrt->anno ? Xp_vrt->anno : "";
		Xa_cell[4].B_text = true;
	}
	for (size_t i = 0; i < N_given; i++) {
		size_t N_idx = N_lead + i;
		Xa_cell.push_back(_cell(N_idx, Xa_val[i], "writeVariant", "writeVariant"));
		// Only real caller columns of CSV variant rows print a missing value as a quoted "NA".
		Xa_cell.back().B_quoteNA = N_layout == LAYOUT_CSV && S_types[N_idx] == 'r';
	}

	_beginRow("writeVariant");
	for (size_t i = 0; i < N_col; i++)
		_emit(i, Xa_cell[i], "writeVariant");
	_endRow("writeVariant");
	_flushRow();
}

// The text form of every writer's sampleWise: it reads the dataset's sample
// list, so it is defined here with the dataset's tables rather than with the
// writers themselves.
void cExporter::_sampleWise(cIO* Cp_IO, const double* Ra_values)
{
	// Writes one line per sample in Xa_sample order: FID, IID and the entry at the same position
	// in Ra_values.
	if (!Cp_IO)
		__halt_format("sampleWise", SYST_NULL_IO);
	size_t i = 0;
	for (xSample* Xp_s : Cp_IO->Xa_sample) {
		fmt("%s\t%s\t%g\n", Xp_s->S_FID.c_str(), Xp_s->S_IID.c_str(), Ra_values[i]);
		i++;
	}
}

void cTableExporter::sampleWise(cIO* Cp_IO, const double* Ra_values)
{
	if (!Cp_IO) {
		// Held rows are written before the null-IO refusal stops the run.
		_flushRow();
		__halt_format("sampleWise", SYST_NULL_IO);
	}
	size_t i = 0;
	for (xSample* Xp_s : Cp_IO->Xa_sample) {
		// Each sample becomes one row of three values: FID, IID and its value.
		write(3, Xp_s->S_FID, Xp_s->S_IID, Ra_values[i]);
		i++;
	}
}

void exportVariantHeader(cExporter* Cp_out, bool B_anno)
{
	// Writes the lead column names with no trailing separator or newline; the caller adds the
	// rest.
	Cp_out->put(B_anno ? "CHR\tVARIANT\tPOS\tALT\tANNOT" : "CHR\tVARIANT\tPOS\tALT");
}

void exportVariantColumns(cExporter* Cp_out, const xVariant& X, bool B_indel, bool B_anno)
{
	// POS is followed by a tab and then ALT. With indel, a null or empty allele text prints <NA>,
	// as does a zero allele character otherwise.
	Cp_out->fmt("%s\t%s\t%d\t", getChrName2(X.chr), X.name, X.pos);
	if (B_indel)
		Cp_out->put(X.indel2 && X.indel2[0] ? X.indel2 : "<NA>");
	else if (X.al2)
		Cp_out->fmt("%c", X.al2);
	else
		Cp_out->put("<NA>");
	// The annotation column is preceded by a tab, and a null annotation prints as empty text.
	if (B_anno)
		Cp_out->fmt("\t%s", X.anno ? X.anno : "");
}

} // namespace TORVEL
