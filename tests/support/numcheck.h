// Relative comparison of computed values with reference values.
#ifndef __VESTRAL_TESTS_NUMCHECK_H__
#define __VESTRAL_TESTS_NUMCHECK_H__

#include <gtest/gtest.h>

namespace testutil {

// got within rel x |want| of want; a zero or infinite want must be met
// exactly. The failure message gives both values and the relative error.
::testing::AssertionResult near(double got, double want, double rel);

} // namespace testutil

#endif
