// Placeholder until the fit is written: stops the run.
#include "analyses/vestral_gee.h"

#include "global/common.h"
#include "utils/matrices/std.h"
#include "utils/matrices/sym.h"
#include "utils/vector.h"

namespace TORVEL {

// Keeps the gee fit's full argument list but uses none of it; its only statement is the __halt
// call, so every call ends the run with a system error message.
int run_VESTRAL_gee(char, double, double, const cStdMatrix&, cStdMatrix&,
	const std::vector<std::vector<int> >&, unsigned, const std::vector<unsigned>&, unsigned,
	std::vector<std::string>, const xGeneSetMap&, const cStdMatrix&,
	const std::vector<std::vector<int32_t> >&, double*, double*, const char*, double*, unsigned,
	double*, std::mt19937&)
{
	__halt("run_VESTRAL_gee", "SYSERR: the gee pathway fit is not available in this build");
}

} // namespace TORVEL
