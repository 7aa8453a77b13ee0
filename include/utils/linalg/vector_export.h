// Vector export: free functions that write an array, a standard container or
// a constant as one text file "<--out>.<name>" (gzip-compressed with --gz).
//
// Each writer opens the file through cExporter::summon(name, 0, 0), announces
// it ("OUTPUT" notice naming the file and the size), writes its lines and
// closes the file. Cell formats come only from the integer precision: 0 gives
// "%g", otherwise the exponent form with that many digits after the point.
// Names, prefixes and strings are written as data, never read as formats.
#ifndef __KALDEN_UTILS_VECTOR_EXPORT_H__
#define __KALDEN_UTILS_VECTOR_EXPORT_H__

#include <string>
#include <vector>

namespace TORVEL {

// One line of "%d\t" cells, then "\n".
void exportVector(const char* name, std::vector<int>& v);
// One line of "%g\t" cells (floats widened to double), then "\n".
void exportVector(const char* name, std::vector<float>& v);
void exportVector(const char* name, std::vector<double>& v);
// One line per string; n is only announced.
void exportVector(const char* name, std::vector<std::string>& v, unsigned n);
// One line of n cells, then "\n". A null array stops the run with
// SYST_NULL_DATA before any file is opened.
void exportVector(const char* name, const double* v, unsigned n, unsigned prec = 0);
void exportVector(const char* name, const float* v, unsigned n, unsigned prec = 0);
// n lines "<prefix><names[i]>\t<v[i]>\n" (the prefix only when given), then
// an empty line. A null array stops the run with SYST_NULL_DATA, a list of
// fewer than n names with SYST_INVL_DIM_MSG, both before any file is opened.
void exportVectorNamed(const char* name, const double* v, std::vector<std::string>& names,
	unsigned n, const char* prefix = nullptr, unsigned prec = 0);
// The all-ones vector of size n: one line of n cells "1.0\t", then "\n".
void exportUnitVector(const char* name, unsigned n);
// The constant vector of size n: val formatted once, written n times, "\n".
void exportValVector(const char* name, double val, unsigned n, unsigned prec = 0);

} // namespace TORVEL

#endif
