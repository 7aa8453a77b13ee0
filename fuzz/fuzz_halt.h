// Fuzz builds only (VESTRAL_FUZZ): the halt path throws this instead of
// ending the process, so that one fuzz input is one bounded run and the
// fuzzer goes on with the next. Nothing outside fuzz/ catches it.
#ifndef __VESTRAL_FUZZ_HALT_H__
#define __VESTRAL_FUZZ_HALT_H__

#include <string>

namespace TORVEL {

struct xFuzzHalt {
	std::string S_name;   // error code name ("" for a plain halt)
	std::string S_msg;    // the message the banner would show
};

} // namespace TORVEL

#endif
