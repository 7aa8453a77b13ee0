// Shared pieces of the fuzz targets.
//
// Each target takes one input, writes the files it describes into a scratch
// folder of the process, runs one reader over them and cleans up. A halt
// raised by the reader ends the input (fuzz builds throw TORVEL::xFuzzHalt
// from the halt path); anything else the sanitizers or the fuzzer see is a
// finding.
//
// Inputs that describe several files hold them one after the other,
// separated by the line "%%" (FUZZ_SEP); the last part takes the rest of
// the input, so a binary part goes last.
#ifndef __VESTRAL_FUZZ_UTIL_H__
#define __VESTRAL_FUZZ_UTIL_H__

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_halt.h"

namespace fuzz {

extern const char* const FUZZ_SEP;

// Once per process: the halting thread, a quiet log, the scratch folder
// (removed at exit; the working folder is left alone for the artifacts).
void setup();
// At most N_parts parts of the input (fewer when separators are missing).
std::vector<std::string> split(const uint8_t* Vp_data, size_t N_size, size_t N_parts);
// A file of the scratch folder, and writing one (gzip when B_gzip).
std::string file(const std::string& S_name);
std::string write(const std::string& S_name, const std::string& S_content, bool B_gzip = false);
// The option object for the arguments ("--out" into the scratch folder and
// "--thread 1" come first); returns false when the options themselves
// halted. Each argument list is parsed once per process and its outcome
// restored when the list comes again (parsed anew only after a run changed
// the options).
bool options(const std::vector<std::string>& Sa_args);
// Options picked by a selector byte out of a table of option sets.
const std::vector<std::string>& pick(const std::vector<std::vector<std::string> >& Xa, uint8_t N);

// Runs fn; false when it halted.
template <class F> bool run(F fn)
{
	try {
		fn();
		return true;
	} catch (const TORVEL::xFuzzHalt&) {
		return false;
	}
}

} // namespace fuzz

#endif
