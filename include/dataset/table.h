// Typed result tables. A table is declared once with its file suffix, one
// type letter per column and the column names; rows are then handed over as
// typed argument lists and each value is written by its column's letter:
//
//   i  an integer that fits 32-bit signed; -1 is missing ("NA")
//   z  an integer that fits 64-bit signed; -1 is missing ("NA")
//   u  an integer that fits 32-bit unsigned; never missing
//   r  a double or float; NaN is missing ("NA")
//   s  a const char* or std::string; never missing
//
// The kind of every argument is checked against its column's letter when
// the row is written: a mismatch stops the run naming the column.
//
// Variant-wise tables begin with the columns CHR, VARIANT, POS and ALT,
// filled from the variant record by writeVariant.
//
// Layouts: tabular (the default), xml, json and csv.
#ifndef __KALDEN_DATASET_TABLE_H__
#define __KALDEN_DATASET_TABLE_H__

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "core/exporter.h"

namespace TORVEL {

class cIO;
struct xVariant;
struct xVariant;

// One value of a row together with the kind of the argument it came from.
struct xTableValue {
	char N_kind = 0;               // 'n' signed integer, 'p' unsigned integer,
	                               // 'r' real, 's' text
	long long N_int = 0;           // 'n'
	unsigned long long N_uint = 0; // 'p'
	double R_val = 0.0;            // 'r'
	const char* S_val = nullptr;   // 's'

	xTableValue() {}
	template<typename T, typename std::enable_if<std::is_integral<T>::value &&
		std::is_signed<T>::value, int>::type = 0>
	xTableValue(T N_v) : N_kind('n'), N_int((long long)N_v) {}
	template<typename T, typename std::enable_if<std::is_integral<T>::value &&
		!std::is_signed<T>::value, int>::type = 0>
	xTableValue(T N_v) : N_kind('p'), N_uint((unsigned long long)N_v) {}
	template<typename T, typename std::enable_if<std::is_enum<T>::value, int>::type = 0>
	xTableValue(T N_v) : xTableValue((typename std::underlying_type<T>::type)N_v) {}
	xTableValue(double R_v) : N_kind('r'), R_val(R_v) {}
	xTableValue(float R_v) : N_kind('r'), R_val((double)R_v) {}
	xTableValue(const char* S_v) : N_kind('s'), S_val(S_v) {}
	xTableValue(const std::string& S_v) : N_kind('s'), S_val(S_v.c_str()) {}
};

class cTableExporter {
	int N_layout = 0;               // 0 tabular, 1 xml, 2 json, 3 csv
	std::string S_types;            // one letter per column
	cExporter* Cp_exporter = nullptr;
	std::vector<std::string> Sa_names;
	size_t N_col = 0;               // number of columns
	size_t N_cursor = 0;            // next column of a row built with put
	size_t N_lead = 0;              // leading variant columns (0 when none)
	size_t N_rows = 0;              // rows begun
	// Text of the current call, written at its end; tab-separated rows of
	// write() collect here (N_pending bytes of whole rows) until N_ROWBUF
	// bytes, the table's end, or any other call
	std::string S_row;
	size_t N_pending = 0;
	static const size_t N_ROWBUF = (size_t)64 << 10;

	struct _xCell {
		std::string S_text;       // the value's text, unquoted
		bool B_missing = false;   // written as the layout's missing value
		bool B_text = false;      // a text (quoted in csv and json)
		bool B_nonfinite = false; // a real that is infinite (null in json)
		bool B_quoteNA = false;   // missing value quoted in csv
	};
	std::vector<_xCell> Xa_rowCell; // cells of the current call (kept between rows)

	static std::string _nameOf(const char* S_name);
	static std::string _nameOf(const std::string& S_name) { return S_name; }

	void _build(const char* S_suffix, const std::vector<std::string>& Sa_callerNames,
		const char* S_callerTypes, const char* S_desc, char B_variantWise);
	void _init(const char* S_suffix, const char* S_desc);
	void _header();
	_xCell _cell(size_t N_idx, const xTableValue& X_val, const char* S_func,
		const char* S_fmtFunc) const;
	const char* _formatFunc() const;
	// Appends the tab-separated text of a value of column type c to the row
	// buffer; false when the general path must take it
	bool _appendPlain(char c, const xTableValue& X_val);
	[[noreturn]] void _badLayout(const char* S_func) const;
	void _beginRow(const char* S_func);
	void _emit(size_t N_idx, const _xCell& X_cell, const char* S_func);
	void _endRow(const char* S_func);
	// Writes what the row buffer holds (one write per call or per batch of
	// rows, not per cell)
	void _flushRow();
	void _assertNoOpenRow(const char* S_func) const;

	void _write(size_t N_val, const xTableValue* Xa_val, size_t N_given);
	void _put(size_t N_val, const xTableValue* Xa_val, size_t N_given);
	void _writeVariant(xVariant* Xp_vrt, const xTableValue* Xa_val, size_t N_given);
public:
	// The N_names column names follow as const char* (or std::string).
	template<typename... N>
	cTableExporter(const char* S_suffix, const char* S_types, const char* S_desc,
		char B_variantWise, unsigned N_names, const N&... S_nameArgs) {
		std::vector<std::string> Sa_list;
		if (N_names != sizeof...(N))
			_nameCountMismatch(N_names, sizeof...(N));
		Sa_list.reserve(sizeof...(N));
		(Sa_list.push_back(_nameOf(S_nameArgs)), ...);
		_build(S_suffix, Sa_list, S_types, S_desc, B_variantWise);
	}
	cTableExporter(const char* S_suffix, const char** Sa_colNames, unsigned N_names,
		const char* S_types, const char* S_desc, char B_variantWise);
	cTableExporter(const char* S_suffix, std::vector<std::string> Sa_colNames,
		const char* S_types, const char* S_desc, char B_variantWise);
	cTableExporter(const char* S_suffix, const char* S_types, const char* S_desc,
		char B_variantWise, const std::vector<std::string>& Sa_colNames);
	~cTableExporter();

	cTableExporter(const cTableExporter&) = delete;
	cTableExporter& operator=(const cTableExporter&) = delete;

	// One whole row of N_val values (all columns, the variant columns
	// included when the table has them).
	template<typename... A>
	void write(size_t N_val, const A&... X_args) {
		const xTableValue Xa_val[sizeof...(A) + 1] = { xTableValue(X_args)..., xTableValue() };
		_write(N_val, Xa_val, sizeof...(A));
	}
	// N_val more values of the row under construction; the row ends by
	// itself after its last column, and next() starts the following one.
	template<typename... A>
	void put(size_t N_val, const A&... X_args) {
		const xTableValue Xa_val[sizeof...(A) + 1] = { xTableValue(X_args)..., xTableValue() };
		_put(N_val, Xa_val, sizeof...(A));
	}
	void next();
	// One row of a variant-wise table: the variant columns from the record,
	// then one value per remaining column.
	template<typename... A>
	void writeVariant(xVariant* Xp_vrt, const A&... X_args) {
		const xTableValue Xa_val[sizeof...(A) + 1] = { xTableValue(X_args)..., xTableValue() };
		_writeVariant(Xp_vrt, Xa_val, sizeof...(A));
	}
	// One row (FID, IID, value) per listed sample of the dataset, for a table
	// typed "ssr".
	void sampleWise(cIO* Cp_IO, const double* Ra_values);

	// Chooses the layout ("tabular", "xml", "json" or "csv") of the next
	// table constructed, in place of the default.
	static void setNextLayout(const char* S_name);

	const char* getFileName() const { return Cp_exporter ? Cp_exporter->getFileName() : ""; }
	size_t getColumnCount() const { return N_col; }
private:
	[[noreturn]] static void _nameCountMismatch(size_t N_announced, size_t N_given);
};

// The variant columns of the per-variant tables: the header
// "CHR\tVARIANT\tPOS\tALT" ("\tANNOT" with B_anno), and a row's chromosome,
// name, position and second allele (its text with B_indel; "<NA>" when there
// is none), then the annotation with B_anno. No line end.
void exportVariantHeader(cExporter* Cp_out, bool B_anno);
void exportVariantColumns(cExporter* Cp_out, const xVariant& X, bool B_indel, bool B_anno);

} // namespace TORVEL

#endif
