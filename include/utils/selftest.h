// Built-in developer self-tests, run from the end of start-up by test().
//
// Four switches choose the checks; no command-line option sets them (the
// matrix-test and function-test switches have no option name at all), so a
// normal run reaches test() with every switch off and it returns 0 at once.
// Tests and developers set the members of SELFTEST() directly.
//
// Each check reports through the notice routines and stops the run on a
// failed comparison; the t-distribution and matrix-class checks always stop
// (they need a statistics back-end this program does not have).
#ifndef __KALDEN_UTILS_SELFTEST_H__
#define __KALDEN_UTILS_SELFTEST_H__

#include <cstddef>
#include <vector>

namespace TORVEL {

struct xSelfTestSwitches {
	int B_testmatrix = 0;	// test_matrix()
	int B_testmatfunc = 0;	// the t-distribution line, then a stop
	int B_testmatclass = 0;	// a stop
	int B_testfunction = 0;	// test_function()
};
// The switches of the process.
xSelfTestSwitches* SELFTEST();

// Runs the checks whose switches equal 1, in the order above; returns 0.
int test();
// Times and cross-checks the matrix kernels: sparse conversion on
// N_sparse x N_sparse inputs, then for each size either one detailed series
// of differences (--nperm 1 or not given) or the average times of six
// products over --nperm repetitions. Prints squared Frobenius distances;
// judges nothing. --out is "<out>_<size>" during each size (for the
// --verbose exports); --out and --nperm are as before when it returns.
void test_matrix(const std::vector<unsigned>& Na_size = { 1000, 2000, 3000, 4000, 5000 },
	unsigned N_sparse = 1000);
// Prints "t-distribution x 2 df 1 : <P(T <= 2)>" and stops.
[[noreturn]] void test_matrix_function();
// Stops.
[[noreturn]] void test_matrix_class();
// Framework utilities: download (only when the reference-data cache has a
// server), expressions, single-precision conversion, "~" paths, sums, a
// chunked file "<--out>.hoho" and comma lists.
void test_function();
// Does nothing.
void char2double(const char* S_text, double* Ra_values, size_t N_values);

} // namespace TORVEL

#endif
