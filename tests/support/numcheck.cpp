/*
 * Implements near as a gtest assertion result.
 */
#include "support/numcheck.h"

#include <cmath>

namespace testutil {

::testing::AssertionResult near(double got, double want, double rel)
{
	// With a zero or infinite want, a relative bound is zero or meaningless, so only exact
	// equality passes.
	if (want == 0.0 || std::isinf(want)) {
		if (got == want)
			return ::testing::AssertionSuccess();
	} else if (std::fabs(got - want) <= rel * std::fabs(want))
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "got " << got << " want " << want << " (rel "
		<< (got - want) / want << ")";
}

} // namespace testutil
