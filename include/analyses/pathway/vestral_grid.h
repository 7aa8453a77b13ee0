// The penalty grid of the pathway fits: the candidate values of the gene-
// level penalty (lambda G, on the gene weights) and the pathway-level
// penalty (lambda P, on the pathway coefficients) that the cross-validated
// searches evaluate stage by stage, and the fixed penalties of --prolambda.
//
// A grid is a list of points, each point one value (a single penalty that
// serves as both lambda G and lambda P) or two values (lambda G, lambda P).
// Two-penalty grids are gene-major: for each lambda G value in turn, every
// lambda P value. All values are spaced evenly on the log10 scale, 5 per
// penalty; the steps list holds the current log10 spacing of lambda G and,
// with two penalties, of lambda P. A search ends once every step is below
// 0.01.
//
//  - setLambdaDefault: one penalty 10 .. 1e5; two penalties lambda G 1 ..
//    1e4 with lambda P 100 .. 1e6 (25 points); every step 1.
//  - setLambdaRange: 5 values per penalty from lo to hi (the bounds of
//    --prorange, both penalties over the same range); step (log10 hi -
//    log10 lo) / 4. The bounds must satisfy 0 < lo <= hi < inf, otherwise
//    the run stops with an option-value error naming --prorange.
//  - updateLambda: the next stage's grid around the chosen point. One
//    penalty: c / 10^s .. c 10^s, the step halved. Two penalties: lambda G
//    over [log10 c_G - s_G/2, log10 c_G + s_G/2], narrowed to the upper half
//    when the chosen position in the whole grid is 0 and to the lower half
//    when it is 4; lambda P over [log10 c_P - s_P/2, log10 c_P + s_P/2]; each
//    new step a quarter of its interval. A penalty whose new step is below
//    0.01 keeps only the lower end of its interval, so the new grid has 25,
//    5 or 1 points.
//  - _buildLambda: both penalties from --prolambda (one number for both, or
//    lambda G and lambda P), with a NOTE; other counts stop the run.
//
// The grid functions append to (setLambda*) or replace (updateLambda) the
// caller's vectors and keep no state; _buildLambda reads the option object.
#ifndef __KALDEN_ANALYSES_VESTRAL_GRID_H__
#define __KALDEN_ANALYSES_VESTRAL_GRID_H__

#include <cstddef>
#include <string>
#include <vector>

namespace TORVEL {

// The first grid without --prorange. The two unsigned arguments are not
// used (callers pass 5 and 5); steps and grid receive the steps and points.
void setLambdaDefault(unsigned N_unused1, unsigned N_unused2, char two, std::vector<double>& steps,
	std::vector<std::vector<double> >& grid);
// The first grid over [lo, hi]; the unsigned argument is not used (callers
// pass 5). Bounds outside 0 < lo <= hi < inf stop the run.
void setLambdaRange(double lo, double hi, unsigned N_unused, char two, std::vector<double>& steps,
	std::vector<std::vector<double> >& grid);
// The first grid of a search: over --prorange when it is assigned, else the
// default one.
void setLambdaStart(char two, std::vector<double>& steps, std::vector<std::vector<double> >& grid);
// Replaces grid and steps with the next stage around grid[best]. best must
// lie inside the grid, and the steps and the point must hold one value per
// penalty; anything else is a caller's error that stops the run.
void updateLambda(std::vector<double>& steps, std::vector<std::vector<double> >& grid, unsigned best,
	char two);
// With --prolambda assigned: one number sets both penalties ("Lambda is
// fixed to [%g]"), two numbers lambda G and lambda P ("Lambda is fixed to
// [%g] for gene and [%g] for pathway"); any other count, or a list that does
// not read as numbers, stops the run with "Number of given lambda [%d] is
// invalid!"; so does a penalty that is empty (",", "1,"), negative, not a
// number ("nan"), or beyond the double range. Without the option both are
// left as they are.
void _buildLambda(double& lambdaG, double& lambdaP);
// The checks of _buildLambda without its NOTE, for the start of a run: the
// number of penalties of --prolambda (0 when it is not assigned), stored in
// Ra_val.
size_t readLambdaOption(double Ra_val[2]);

// Bookkeeping of one stage of a penalty search, shared by the pathway and
// the GeSCA searches.
class cExporter;
// "a" or "a,b": the values of a grid point ("%g").
std::string lambdaPointText(const std::vector<double>& Ra_point);
// The stage's range for its notice: "[first ~ last]" of lambda G (one value
// when the grid has one point), with two penalties followed by " for gene,
// [first ~ last] for pathway".
std::string lambdaRangeText(const std::vector<std::vector<double> >& Ra_grid, char two);
// In grid order: one line per point to the search file ("G\tvalue" or
// "G\tP\tvalue") and the notice "Lambda [..] deviance [..] iters [..]" with
// the point's k fold iteration counts (Na_iter: k per point).
void reportLambdaStage(cExporter* Cp_out, const std::vector<std::vector<double> >& Ra_grid,
	const double* Ra_value, const std::vector<long long>& Na_iter, unsigned k, char two,
	const char* S_func);
// The first point with the smallest value (a NaN value never wins). False
// when no point has a value. Otherwise prints "Minimum lambda [..] with
// deviance [..]", stores lambda G (and with two penalties lambda P) and the
// point's position.
bool chooseLambdaPoint(const std::vector<std::vector<double> >& Ra_grid, const double* Ra_value,
	char two, double* Rp_lambdaG, double* Rp_lambdaP, unsigned* Np_best, const char* S_func);
// True once every step is below 0.01 (or there is none): the search ends.
bool lambdaSearchDone(const std::vector<double>& Ra_steps);

} // namespace TORVEL

#endif
