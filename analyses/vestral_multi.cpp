// Placeholder until the fit is written: stops the run.
#include "analyses/vestral_multi.h"

#include "global/common.h"
#include "utils/matrices/std.h"
#include "utils/matrices/sym.h"
#include "utils/vector.h"

namespace TORVEL {

// Keeps the multi-phenotype fit's full argument list but uses none of it; its only statement is
// the __halt call, so every call ends the run with a system error message.
int run_VESTRAL_multi(char, double, double, const cStdMatrix&, const cStdMatrix&,
	const std::vector<std::vector<int> >&, unsigned, const std::vector<unsigned>&, unsigned,
	std::vector<std::string>, const xGeneSetMap&, const cStdMatrix&,
	const std::vector<std::vector<int32_t> >&, double*, double*, cVector&, cSymMatrix&, double*,
	unsigned, double*, std::mt19937&)
{
	__halt("run_VESTRAL_multi", "SYSERR: the multi pathway fit is not available in this build");
}

} // namespace TORVEL
