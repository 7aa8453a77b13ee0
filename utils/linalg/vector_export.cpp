/*
 * Writes vectors as tab-separated text through cExporter. Each export opens the named output with
 * cExporter::summon, logs the file name and element count, writes the cells and a closing newline,
 * then deletes the exporter. Numbers are printed with %g, or in exponent form when a precision is
 * given. A cVector goes out as a one-row matrix through exportMatrix.
 */
#include "utils/linalg/vector_export.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

#include "core/common.h"
#include "core/exporter.h"
#include "utils/linalg/matrix_export.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

namespace {

int _clampInt(size_t n)
{
	// Counts above INT_MAX are reported as INT_MAX, both in messages and as precision arguments.
	return n > (size_t)INT_MAX ? INT_MAX : (int)n;
}

// Formatted text of any length.
std::string _text(const char* fmt, ...) KALDEN_PRINTF(1, 2);
std::string _vtext(const char* fmt, va_list a) KALDEN_PRINTF(1, 0);
std::string _vtext(const char* fmt, va_list a)
{
	va_list b;
	va_copy(b, a);
	// The first pass only measures, and it consumes a, so the copy b drives the real write. A
	// negative length, which vsnprintf returns on an error, yields an empty string.
	int N_len = vsnprintf(nullptr, 0, fmt, a);
	std::string S_ret(N_len > 0 ? (size_t)N_len : 0, '\0');
	if (N_len > 0)
		vsnprintf(&S_ret[0], (size_t)N_len + 1, fmt, b);
	va_end(b);
	return S_ret;
}

std::string _text(const char* fmt, ...)
{
	va_list a;
	va_start(a, fmt);
	std::string S_ret = _vtext(fmt, a);
	va_end(a);
	return S_ret;
}

// Opens "<--out>.<name>" and announces it as a vector of the given size.
cExporter* _openVector(const char* S_func, const char* name, size_t N_size)
{
	cExporter* Cp_exp = cExporter::summon(name, 0, 0);
	__output("OUTPUT", 36, 1, S_func, "Export vector [%s] (size %d)\n", Cp_exp->getFileName(),
		_clampInt(N_size));
	return Cp_exp;
}

// One value followed by a tab: "%g" with precision 0, else the exponent form
// with prec digits after the point. The precision is an argument of a fixed
// format, so nothing of the caller ever becomes format text.
inline void _cell(cExporter* Cp_exp, double v, unsigned prec)
{
	if (prec == 0)
		Cp_exp->fmt("%g\t", v);
	else
		Cp_exp->fmt("%.*e\t", _clampInt(prec), v);
}

template <class T>
void _exportArray(const char* S_func, const char* name, const T* v, unsigned n, unsigned prec)
{
	if (v == nullptr)
		__halt_format(S_func, SYST_NULL_DATA, "Exported vector");
	cExporter* Cp_exp = _openVector(S_func, name, n);
	for (size_t i = 0; i < n; i++)
		_cell(Cp_exp, (double)v[i], prec);
	// One line of cells, each ending in a tab, then the newline.
	Cp_exp->put("\n");
	delete Cp_exp;
}

} // namespace

void exportVector(const char* name, std::vector<int>& v)
{
	cExporter* Cp_exp = _openVector("exportVector", name, v.size());
	for (int x : v)
		Cp_exp->fmt("%d\t", x);
	Cp_exp->put("\n");
	delete Cp_exp;
}

void exportVector(const char* name, std::vector<float>& v)
{
	cExporter* Cp_exp = _openVector("exportVector", name, v.size());
	for (float x : v)
		Cp_exp->fmt("%g\t", (double)x);
	Cp_exp->put("\n");
	delete Cp_exp;
}

void exportVector(const char* name, std::vector<double>& v)
{
	cExporter* Cp_exp = _openVector("exportVector", name, v.size());
	for (double x : v)
		Cp_exp->fmt("%g\t", x);
	Cp_exp->put("\n");
	delete Cp_exp;
}

void exportVector(const char* name, std::vector<std::string>& v, unsigned n)
{
	cExporter* Cp_exp = _openVector("exportVector", name, n);
	// n appears only in the log message. Every string in v is written, each on its own line.
	for (const std::string& S_line : v) {
		Cp_exp->put(S_line.c_str());
		Cp_exp->put("\n");
	}
	delete Cp_exp;
}

void exportVector(const char* name, const double* v, unsigned n, unsigned prec)
{
	_exportArray("exportVector", name, v, n, prec);
}

void exportVector(const char* name, const float* v, unsigned n, unsigned prec)
{
	_exportArray("exportVector", name, v, n, prec);
}

void exportVectorNamed(const char* name, const double* v, std::vector<std::string>& names,
	unsigned n, const char* prefix, unsigned prec)
{
	if (v == nullptr)
		__halt_format("exportVectorNamed", SYST_NULL_DATA, "Exported vector");
	// names must cover n entries; extra names are ignored.
	if (names.size() < n)
		__halt_format("exportVectorNamed", SYST_INVL_DIM_MSG, "Names of exported vector", (int)n,
			_clampInt(names.size()));
	cExporter* Cp_exp = _openVector("exportVectorNamed", name, n);
	for (size_t i = 0; i < n; i++) {
		// Each element becomes a line of prefix, name, tab and value, and a blank line closes the
		// output.
		if (prefix) Cp_exp->put(prefix);
		if (prec == 0)
			Cp_exp->fmt("%s\t%g\n", names[i].c_str(), v[i]);
		else
			Cp_exp->fmt("%s\t%.*e\n", names[i].c_str(), _clampInt(prec), v[i]);
	}
	Cp_exp->put("\n");
	delete Cp_exp;
}

void exportUnitVector(const char* name, unsigned n)
{
	cExporter* Cp_exp = cExporter::summon(name, 0, 0);
	__output("OUTPUT", 36, 1, "exportUnitVector", "Export unit vector [%s] (size %d)\n",
		Cp_exp->getFileName(), _clampInt(n));
	// Writes n cells of 1.0.
	Cp_exp->put("1.0\t", n);
	Cp_exp->put("\n");
	delete Cp_exp;
}

void exportValVector(const char* name, double val, unsigned n, unsigned prec)
{
	// The cell is formatted once and written n times.
	std::string S_cell = prec == 0 ? _text("%g\t", val) : _text("%.*e\t", _clampInt(prec), val);
	cExporter* Cp_exp = cExporter::summon(name, 0, 0);
	__output("OUTPUT", 36, 1, "exportValVector", "Export value[%g] vector [%s] (size %d)\n", val,
		Cp_exp->getFileName(), _clampInt(n));
	Cp_exp->put(S_cell.c_str(), n);
	Cp_exp->put("\n");
	delete Cp_exp;
}

/*
 * cVector output: the vector as a one-row matrix.
 */

void cVector::file(const char* name) const
{
	const double* Rp_row = Ra_data;
	// The address of the data pointer serves as a one-row matrix of N_size columns.
	exportMatrix(name, &Rp_row, 1, N_size);
}

void cVector::fmtfile(const char* fmt, ...) const
{
	va_list a;
	va_start(a, fmt);
	// The file name is formatted first, with no length limit, and then handed to file().
	std::string S_name = _vtext(fmt, a);
	va_end(a);
	file(S_name.c_str());
}

} // namespace TORVEL
