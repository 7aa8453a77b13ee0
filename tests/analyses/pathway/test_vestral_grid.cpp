// The penalty grid: the first grids with and without --prorange, the
// refinement around a chosen point (centre and corner positions, the step
// halving and the collapse of a penalty whose step falls below 0.01), the
// refused ranges and positions, and the fixed penalties of --prolambda.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analyses/pathway/vestral_grid.h"
#include "support/numcheck.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::Contains;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::near;

namespace {

typedef std::vector<std::vector<double> > xGrid;

// One-value points 10^e for the exponents.
xGrid single(const std::vector<double>& Ra_e)
{
	xGrid X;
	for (double e : Ra_e)
		X.push_back({ std::pow(10.0, e) });
	return X;
}

// Gene-major two-value points (10^g, 10^p).
xGrid pairs(const std::vector<double>& Ra_g, const std::vector<double>& Ra_p)
{
	xGrid X;
	for (double g : Ra_g)
		for (double p : Ra_p)
			X.push_back({ std::pow(10.0, g), std::pow(10.0, p) });
	return X;
}

std::vector<double> axis(double e0, double s)
{
	std::vector<double> Ra;
	for (unsigned m = 0; m < 5; m++)
		Ra.push_back(e0 + m * s);
	return Ra;
}

void expectGrid(const xGrid& X_got, const xGrid& X_want)
{
	ASSERT_EQ(X_got.size(), X_want.size());
	for (size_t i = 0; i < X_got.size(); i++) {
		ASSERT_EQ(X_got[i].size(), X_want[i].size()) << "point " << i;
		for (size_t k = 0; k < X_got[i].size(); k++)
			EXPECT_TRUE(near(X_got[i][k], X_want[i][k], 1e-14)) << "point " << i << " value " << k;
	}
}

void expectSteps(const std::vector<double>& Ra_got, const std::vector<double>& Ra_want)
{
	ASSERT_EQ(Ra_got.size(), Ra_want.size());
	for (size_t i = 0; i < Ra_got.size(); i++)
		EXPECT_TRUE(near(Ra_got[i], Ra_want[i], 1e-12)) << "step " << i;
}

TEST(VestralGrid, DefaultGrids)
{
	std::vector<double> Ra_steps;
	xGrid X_grid;
	setLambdaDefault(5, 5, 0, Ra_steps, X_grid);
	EXPECT_EQ(X_grid, xGrid({ { 10 }, { 100 }, { 1000 }, { 10000 }, { 100000 } }));
	EXPECT_EQ(Ra_steps, std::vector<double>({ 1.0 }));

	Ra_steps.clear();
	X_grid.clear();
	setLambdaDefault(5, 5, 1, Ra_steps, X_grid);
	EXPECT_EQ(Ra_steps, std::vector<double>({ 1.0, 1.0 }));
	ASSERT_EQ(X_grid.size(), 25u);
	// Gene-major: lambda G 1 .. 1e4, each with lambda P 100 .. 1e6
	EXPECT_EQ(X_grid, pairs({ 0, 1, 2, 3, 4 }, { 2, 3, 4, 5, 6 }));
	EXPECT_EQ(X_grid.front(), std::vector<double>({ 1, 100 }));
	EXPECT_EQ(X_grid[12], std::vector<double>({ 100, 10000 }));
	EXPECT_EQ(X_grid.back(), std::vector<double>({ 10000, 1000000 }));
}

TEST(VestralGrid, RangeGrids)
{
	struct xCase {
		double lo, hi;
		char two;
		std::vector<double> Ra_steps;
		xGrid X_grid;
	} Xa[] = {
		// 10~1000: 10, 10^1.5, 100, 10^2.5, 1000
		{ 10, 1000, 0, { 0.5 }, single({ 1, 1.5, 2, 2.5, 3 }) },
		{ 0.01, 100, 1, { 1.0, 1.0 }, pairs({ -2, -1, 0, 1, 2 }, { -2, -1, 0, 1, 2 }) },
		// Equal bounds: step 0, five equal points
		{ 50, 50, 0, { 0.0 }, { { 50 }, { 50 }, { 50 }, { 50 }, { 50 } } },
	};
	for (const xCase& X : Xa) {
		SCOPED_TRACE(X.lo);
		std::vector<double> Ra_steps;
		xGrid X_grid;
		setLambdaRange(X.lo, X.hi, 5, X.two, Ra_steps, X_grid);
		expectSteps(Ra_steps, X.Ra_steps);
		expectGrid(X_grid, X.X_grid);
	}
}

// Bounds that are not 0 < lo <= hi < inf (an open "(0,10]" passes the
// option parser with a lower bound of 0, ">5" with an infinite upper bound).
TEST(VestralGrid, RangeRefusals)
{
	const double INF = std::numeric_limits<double>::infinity();
	struct {
		double lo, hi;
		const char* S_text;
	} Xa[] = {
		{ 0, 10, "0~10" },
		{ -1, 10, "-1~10" },
		{ 5, INF, "5~inf" },
		{ 100, 10, "100~10" },
		{ std::nan(""), 10, "nan~10" },
	};
	for (const auto& X : Xa) {
		SCOPED_TRACE(X.S_text);
		std::vector<double> Ra_steps;
		xGrid X_grid;
		EXPECT_EXIT(setLambdaRange(X.lo, X.hi, 5, 0, Ra_steps, X_grid), ExitedWithCode(1),
			HasSubstr(std::string("Option [--prorange] requires range 0 < lower <= upper < inf, "
				"but the parameter is [") + X.S_text + "]"));
	}
}

TEST(VestralGrid, OnePenaltyRefinement)
{
	std::vector<double> Ra_steps;
	xGrid X_grid;
	setLambdaDefault(5, 5, 0, Ra_steps, X_grid);
	// Best 1000: 100, 10^2.5, 1000, 10^3.5, 10000, step 0.5
	updateLambda(Ra_steps, X_grid, 2, 0);
	expectSteps(Ra_steps, { 0.5 });
	expectGrid(X_grid, single({ 2, 2.5, 3, 3.5, 4 }));
	// Around the first point of that grid: 10^1.5 .. 10^2.5
	updateLambda(Ra_steps, X_grid, 0, 0);
	expectSteps(Ra_steps, { 0.25 });
	expectGrid(X_grid, single({ 1.5, 1.75, 2, 2.25, 2.5 }));
	// The step halves at every stage: the seventh refinement brings it
	// below 0.01 (after the sixth it is still 0.015625)
	for (unsigned k = 3; k <= 7; k++) {
		updateLambda(Ra_steps, X_grid, 2, 0);
		EXPECT_EQ(Ra_steps[0] < 0.01, k == 7) << k;
		EXPECT_EQ(X_grid.size(), 5u);
	}
	EXPECT_DOUBLE_EQ(Ra_steps[0], 0.0078125);
	EXPECT_TRUE(near(X_grid[2][0], 100.0, 1e-14));
}

TEST(VestralGrid, TwoPenaltyRefinement)
{
	struct xCase {
		const char* S_name;
		unsigned N_best;
		std::vector<double> Ra_steps;         // before
		std::vector<double> Ra_g, Ra_p;       // exponents after
		std::vector<double> Ra_stepsAfter;
	} Xa[] = {
		// Best (100, 10000) at position 12
		{ "centre", 12, { 1, 1 }, axis(1.5, 0.25), axis(3.5, 0.25), { 0.25, 0.25 } },
		// Best (1, 100) at position 0: lambda G over the upper half only
		{ "position 0", 0, { 1, 1 }, axis(0, 0.125), axis(1.5, 0.25), { 0.125, 0.25 } },
		// Best (1, 1e6) at position 4: lambda G over [-0.5, 0]
		{ "position 4", 4, { 1, 1 }, axis(-0.5, 0.125), axis(5.5, 0.25), { 0.125, 0.25 } },
		// Position 20 is a corner of the lambda G axis too, but the test is
		// on the flat position: the full interval
		{ "position 20", 20, { 1, 1 }, axis(3.5, 0.25), axis(1.5, 0.25), { 0.25, 0.25 } },
		// lambda G's new step below 0.01, lambda P's not: 5 points, every
		// one with the lower end of lambda G's interval
		{ "gene collapses", 12, { 0.02, 1 }, { 1.99 }, axis(3.5, 0.25), { 0.005, 0.25 } },
		{ "both collapse", 7, { 0.02, 0.02 }, { 0.99 }, { 3.99 }, { 0.005, 0.005 } },
	};
	for (const xCase& X : Xa) {
		SCOPED_TRACE(X.S_name);
		std::vector<double> Ra_steps;
		xGrid X_grid;
		setLambdaDefault(5, 5, 1, Ra_steps, X_grid);
		Ra_steps = X.Ra_steps;
		updateLambda(Ra_steps, X_grid, X.N_best, 1);
		expectSteps(Ra_steps, X.Ra_stepsAfter);
		expectGrid(X_grid, pairs(X.Ra_g, X.Ra_p));
	}
}

// A chosen position outside the grid, or points and steps without a value
// per penalty, are the caller's errors and never read past the vectors.
TEST(VestralGrid, RefinementRefusals)
{
	std::vector<double> Ra_steps;
	xGrid X_grid;
	setLambdaDefault(5, 5, 0, Ra_steps, X_grid);
	EXPECT_EXIT(updateLambda(Ra_steps, X_grid, 5, 0), ExitedWithCode(1),
		"Chosen lambda position \\[5\\] is outside the grid of \\[5\\] point");
	EXPECT_EXIT(updateLambda(Ra_steps, X_grid, 1, 1), ExitedWithCode(1),
		"Lambda grid does not hold \\[2\\] value\\(s\\) per point");
	xGrid X_empty;
	EXPECT_EXIT(updateLambda(Ra_steps, X_empty, 0, 0), ExitedWithCode(1),
		"Chosen lambda position \\[0\\] is outside the grid of \\[0\\] point");
}

TEST(VestralGrid, FixedPenalties)
{
	testutil::TempDir X_dir;
	struct xCase {
		std::vector<std::string> Sa_args;
		double R_g, R_p;
		const char* S_note;  // null: no note
	} Xa[] = {
		{ {}, -1, -2, nullptr },
		{ { "--prolambda", "5,50" }, 5, 50, "Lambda is fixed to [5] for gene and [50] for pathway" },
		{ { "--prolambda", "7.5" }, 7.5, 7.5, "Lambda is fixed to [7.5]" },
		// Without a value: the default 1000
		{ { "--prolambda" }, 1000, 1000, "Lambda is fixed to [1000]" },
	};
	for (const xCase& X : Xa) {
		SCOPED_TRACE(X.Sa_args.empty() ? "(none)" : X.Sa_args.back());
		testutil::parseOptions(X.Sa_args);
		testutil::LogCapture X_log(X_dir.file("run.log"));
		double R_g = -1, R_p = -2;
		_buildLambda(R_g, R_p);
		std::vector<std::string> Sa_lines = X_log.lines();
		EXPECT_EQ(R_g, X.R_g);
		EXPECT_EQ(R_p, X.R_p);
		if (X.S_note)
			EXPECT_THAT(Sa_lines, Contains(HasSubstr(X.S_note)));
		else
			EXPECT_THAT(Sa_lines, Not(Contains(HasSubstr("Lambda is fixed"))));
	}

	struct {
		const char* S_value;
		const char* S_msg;
	} Xa_bad[] = {
		{ "1,2,3", "Number of given lambda \\[3\\] is invalid!" },
		{ "x", "Number of given lambda \\[0\\] is invalid!" },
		{ "10,5y", "Number of given lambda \\[0\\] is invalid!" },
		// A NaN named as such. Fault prevented: it was counted as no number,
		// "Number of given lambda [0] is invalid!"
		{ "nan", "Lambda \\[nan\\] of --prolambda \\[nan\\] is not a number" },
		{ "5,-NaN", "Lambda \\[-NaN\\] of --prolambda \\[5,-NaN\\] is not a number" },
	};
	for (const auto& X : Xa_bad) {
		SCOPED_TRACE(X.S_value);
		testutil::parseOptions({ "--prolambda", X.S_value });
		double R_g = 0, R_p = 0;
		EXPECT_EXIT(_buildLambda(R_g, R_p), ExitedWithCode(1), X.S_msg);
	}
}

} // namespace
