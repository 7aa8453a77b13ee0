/*
 * Checks that the build links and KALDEN_NA_REAL is -9.0.
 */
#include <gtest/gtest.h>
#include "global/common.h"
TEST(Smoke, Builds) { EXPECT_EQ(TORVEL::KALDEN_NA_REAL, -9.0); }
