// The penalty grid of the pathway fits and the fixed penalties.
#include "analyses/pathway/vestral_grid.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/common.h"
#include "core/errtable.h"
#include "core/option.h"
#include "core/util.h"
#include "core/exporter.h"
#include "utils/util.h"

namespace TORVEL {

namespace {

// Values per penalty in every grid.
const unsigned N_perAxis = 5;
// A penalty whose step falls below this keeps a single value.
const double R_minStep = 0.01;

// The five exponents e0 + m s, m = 0..4.
std::vector<double> _axis(double R_e0, double R_step)
{
	// Five exponents at equal spacing. For example, e0 = 1 and step = 1 give 1, 2, 3, 4, 5.
	std::vector<double> Ra_ret;
	for (unsigned m = 0; m < N_perAxis; m++)
		Ra_ret.push_back(R_e0 + m * R_step);
	return Ra_ret;
}

// The points 10^e of one exponent list, or every (10^g, 10^p) pair gene-major.
void _fill(const std::vector<double>& Ra_g, const std::vector<double>* Rp_p,
	std::vector<std::vector<double> >& grid)
{
	// With a pathway axis, each gene value takes every pathway value in turn, so point index =
	// gene position * 5 + pathway position.
	for (double g : Ra_g) {
		if (!Rp_p) {
			grid.push_back({ std::pow(10.0, g) });
			continue;
		}
		for (double p : *Rp_p)
			grid.push_back({ std::pow(10.0, g), std::pow(10.0, p) });
	}
}

} // namespace

// With no range given, one penalty gets the exponents 1 to 5 (10 to 100000) and two penalties get
// gene exponents 0 to 4 and pathway exponents 2 to 6, giving 25 pairs. Each penalty's log10 step
// starts at 1.
void setLambdaDefault(unsigned, unsigned, char two, std::vector<double>& steps,
	std::vector<std::vector<double> >& grid)
{
	steps.push_back(1.0);
	if (!two) {
		std::vector<double> Ra_e = _axis(1.0, 1.0);
		_fill(Ra_e, nullptr, grid);
		return;
	}
	steps.push_back(1.0);
	std::vector<double> Ra_g = _axis(0.0, 1.0), Ra_p = _axis(2.0, 1.0);
	_fill(Ra_g, &Ra_p, grid);
}

void setLambdaRange(double lo, double hi, unsigned, char two, std::vector<double>& steps,
	std::vector<std::vector<double> >& grid)
{
	const double R_inf = std::numeric_limits<double>::infinity();
	// The negated comparisons also reject NaN bounds, because every comparison with NaN is false.
	if (!(lo > 0.0) || !(hi < R_inf) || !(lo <= hi)) {
		char S_range[80];
		snprintf(S_range, sizeof(S_range), "%g~%g", lo, hi);
		__halt_format("setLambdaRange", INVL_RANGE_STRING, "--prorange", "0 < lower <= upper < inf",
			S_range);
	}
	double R_e0 = std::log10(lo);
	// A quarter of the log span puts the fifth exponent exactly at hi. For example, lo = 0.1 and
	// hi = 1000 give e0 = -1, step 1, and exponents -1 to 3. lo == hi gives step 0 and five equal
	// points.
	double R_step = (std::log10(hi) - R_e0) * 0.25;
	steps.push_back(R_step);
	std::vector<double> Ra_e = _axis(R_e0, R_step);
	if (!two) {
		_fill(Ra_e, nullptr, grid);
		return;
	}
	steps.push_back(R_step);
	// Both penalties share the same axis, giving 25 pairs.
	_fill(Ra_e, &Ra_e, grid);
}

void setLambdaStart(char two, std::vector<double>& steps, std::vector<std::vector<double> >& grid)
{
	cOption* Cp_opt = OPTION();
	// An assigned --prorange replaces the fixed default axes.
	if (Cp_opt->isAssigned("prorange"))
		setLambdaRange(Cp_opt->X_prorange.R_lower, Cp_opt->X_prorange.R_upper, 5, two, steps, grid);
	else
		setLambdaDefault(5, 5, two, steps, grid);
}

void updateLambda(std::vector<double>& steps, std::vector<std::vector<double> >& grid, unsigned best,
	char two)
{
	size_t N_values = two ? 2 : 1;
	if (best >= grid.size())
		__halt("updateLambda", "SYSERR: Chosen lambda position [%u] is outside the grid of [%u] point(s)",
			best, (unsigned)grid.size());
	// steps and the chosen point must hold one value per penalty before they are indexed below.
	if (steps.size() < N_values || grid[best].size() < N_values)
		__halt("updateLambda", "SYSERR: Lambda grid does not hold [%u] value(s) per point",
			(unsigned)N_values);

	// The chosen point, copied before the grid is emptied
	std::vector<double> Ra_best = grid[best];
	// The grid is refilled from scratch, so the chosen point must be copied out first.
	grid.clear();

	if (!two) {
		// The new axis spans the old step on each side of the chosen exponent, halving the step.
		// For example, a best of 10^3 with step 1 gives exponents 2, 2.5, 3, 3.5, 4 and step 0.5.
		double R_c = std::log10(Ra_best[0]);
		double R_lo = R_c - steps[0];
		double R_step = ((R_c + steps[0]) - R_lo) / 4.0;
		steps[0] = R_step;
		_fill(_axis(R_lo, R_step), nullptr, grid);
		return;
	}

	// Gene penalty: the half interval towards the grid's inside at the two
	// corner positions 0 and 4 of the flat gene-major list
	double R_cG = std::log10(Ra_best[0]);
	double R_halfG = steps[0] / 2.0;
	double R_loG = R_cG - R_halfG, R_hiG = R_cG + R_halfG;
	// At these positions the gene interval keeps only one side. For example, with c = 2 and step
	// 1, the interval 1.5~2.5 (step 0.25) becomes 2~2.5 (step 0.125).
	if (best == 0)
		R_loG = R_cG;
	else if (best == 4)
		R_hiG = R_cG;
	double R_stepG = (R_hiG - R_loG) / 4.0;
	steps[0] = R_stepG;

	double R_cP = std::log10(Ra_best[1]);
	double R_loP = R_cP - steps[1] / 2.0;
	// The pathway axis spans half the old step on each side, so the step is quartered. For
	// example, step 1 gives c-0.5 to c+0.5 in steps of 0.25.
	double R_stepP = steps[1] / 4.0;
	steps[1] = R_stepP;

	// Once a step drops below R_minStep, that axis collapses to its lower end alone, and the grid
	// shrinks to 5 or 1 points.
	std::vector<double> Ra_g = R_stepG < R_minStep ? std::vector<double>{ R_loG } : _axis(R_loG, R_stepG);
	std::vector<double> Ra_p = R_stepP < R_minStep ? std::vector<double>{ R_loP } : _axis(R_loP, R_stepP);
	_fill(Ra_g, &Ra_p, grid);
}

size_t readLambdaOption(double Ra_val[2])
{
	const char* S_func = "_buildLambda";
	cOption* Cp_opt = OPTION();
	if (!Cp_opt->isAssigned("prolambda"))
		return 0;
	// A null option text is read as an empty list.
	const char* S_text = Cp_opt->S_prolambda ? Cp_opt->S_prolambda : "";
	// "nan" is no penalty; named, rather than counted as no number at all
	size_t N_item = 0;
	char** Sa_item = loadStringValues(S_text, &N_item);
	std::string S_nan;
	for (size_t i = 0; i < N_item && S_nan.empty(); i++) {
		char* Sp_end = nullptr;
		const double R = strtod(Sa_item[i], &Sp_end);
		// An item counts only when strtod consumes all of it and yields NaN. The scan stops at the
		// first such item.
		if (Sp_end != Sa_item[i] && !*Sp_end && std::isnan(R))
			S_nan = Sa_item[i];
	}
	if (!S_nan.empty()) {
		// The item list is freed before halting, since the halt does not return here.
		freeStringValues(Sa_item, N_item);
		__halt(S_func, "Lambda [%s] of --prolambda [%s] is not a number: a penalty is 0 or more",
			S_nan.c_str(), S_text);
	}
	size_t N_val = 0;
	double* Ra = loadRealValues(S_text, &N_val);
	// Exactly one or two penalties are accepted. Anything else, including an empty parse, halts.
	if (N_val != 1 && N_val != 2) {
		free(Ra);
		freeStringValues(Sa_item, N_item);
		__halt(S_func, "Number of given lambda [%d] is invalid!", (int)N_val);
	}
	for (size_t i = 0; i < N_val; i++)
		Ra_val[i] = Ra[i];
	free(Ra);
	// An empty item reads as 0 in a list: a penalty must be written out
	bool B_empty = false;
	// Any empty item halts, even though the numeric parse has already succeeded.
	for (size_t i = 0; i < N_item; i++)
		B_empty = B_empty || !Sa_item[i][0];
	freeStringValues(Sa_item, N_item);
	if (B_empty)
		__halt(S_func, "Lambda of --prolambda [%s] is empty: give one or two penalties of 0 or "
			"more, divided by a comma", S_text);
	for (size_t i = 0; i < N_val; i++) {
		// Infinite values are reported as an overflow. Zero passes, but anything negative halts.
		if (std::isinf(Ra_val[i]))
			__halt_format(S_func, INVL_OPTVAL_OVERFLOW, "--prolambda", S_text);
		if (Ra_val[i] < 0.0)
			__halt(S_func, "Lambda [%g] of --prolambda [%s] is negative: a penalty is 0 or more",
				Ra_val[i], S_text);
	}
	// Returns 0 only when --prolambda is absent, leaving Ra_val unchanged.
	return N_val;
}

void _buildLambda(double& lambdaG, double& lambdaP)
{
	double Ra_val[2] = { 0.0, 0.0 };
	size_t N_val = readLambdaOption(Ra_val);
	// A single value fixes both penalties. A return of 0 leaves lambdaG and lambdaP as the caller
	// set them.
	if (N_val == 1) {
		lambdaG = lambdaP = Ra_val[0];
		__output("NOTE", 32, 1, "_buildLambda", "Lambda is fixed to [%g]\n", lambdaG);
	} else if (N_val == 2) {
		lambdaG = Ra_val[0];
		lambdaP = Ra_val[1];
		__output("NOTE", 32, 1, "_buildLambda", "Lambda is fixed to [%g] for gene and [%g] for pathway\n",
			lambdaG, lambdaP);
	}
}

namespace {

void _appendValue(std::string& S, const char* S_fmt, double R)
{
	char S_buf[64];
	snprintf(S_buf, sizeof(S_buf), S_fmt, R);
	S += S_buf;
}

} // namespace

// Gives "10" for one penalty or "10,100" for a pair.
std::string lambdaPointText(const std::vector<double>& Ra_point)
{
	std::string S;
	_appendValue(S, "%g", Ra_point[0]);
	if (Ra_point.size() > 1)
		_appendValue(S, ",%g", Ra_point[1]);
	return S;
}

// Expects a non-empty grid, since front() and back() are read. For the default pair grid the text
// is "[1 ~ 10000] for gene, [100 ~ 1e+06] for pathway".
std::string lambdaRangeText(const std::vector<std::vector<double> >& Ra_grid, char two)
{
	const std::vector<double>& Ra_first = Ra_grid.front();
	const std::vector<double>& Ra_last = Ra_grid.back();
	std::string S;
	_appendValue(S, "[%g", Ra_first[0]);
	if (Ra_grid.size() > 1)
		_appendValue(S, " ~ %g", Ra_last[0]);
	S += "]";
	if (two) {
		_appendValue(S, " for gene, [%g", Ra_first[1]);
		if (Ra_grid.size() > 1)
			_appendValue(S, " ~ %g", Ra_last[1]);
		S += "] for pathway";
	}
	return S;
}

void reportLambdaStage(cExporter* Cp_out, const std::vector<std::vector<double> >& Ra_grid,
	const double* Ra_value, const std::vector<long long>& Na_iter, unsigned k, char two,
	const char* S_func)
{
	// Na_iter holds k counts per point, point after point, so the count for point p is at p*k + f.
	for (size_t p = 0; p < Ra_grid.size(); p++) {
		const std::vector<double>& Ra_p = Ra_grid[p];
		if (two)
			Cp_out->fmt("%g\t%g\t%g\n", Ra_p[0], Ra_p[1], Ra_value[p]);
		else
			Cp_out->fmt("%g\t%g\n", Ra_p[0], Ra_value[p]);
		std::string S_iter;
		for (unsigned f = 0; f < k; f++) {
			char S_n[32];
			// A comma follows every count except the last.
			snprintf(S_n, sizeof(S_n), f + 1 < k ? "%lld," : "%lld", Na_iter[p * k + f]);
			S_iter += S_n;
		}
		__notice(1, S_func, "Lambda [%s] deviance [%g] iters [%s]\n", lambdaPointText(Ra_p).c_str(),
			Ra_value[p], S_iter.c_str());
	}
}

bool chooseLambdaPoint(const std::vector<std::vector<double> >& Ra_grid, const double* Ra_value,
	char two, double* Rp_lambdaG, double* Rp_lambdaP, unsigned* Np_best, const char* S_func)
{
	unsigned N_best = 0;
	// The minimum starts at point 0. NaN values are skipped, and on ties the earlier point is
	// kept. If every value is NaN, false is returned and the outputs are untouched.
	double R_best = Ra_value[0];
	for (unsigned p = 1; p < Ra_grid.size(); p++)
		if (!std::isnan(Ra_value[p]) && (std::isnan(R_best) || Ra_value[p] < R_best)) {
			N_best = p;
			R_best = Ra_value[p];
		}
	if (std::isnan(R_best))
		return false;
	const std::vector<double>& Ra_b = Ra_grid[N_best];
	if (two)
		__notice(1, S_func, "Minimum lambda [%g,%g] with deviance [%g]\n", Ra_b[0], Ra_b[1], R_best);
	else
		__notice(1, S_func, "Minimum lambda [%g] with deviance [%g]\n", Ra_b[0], R_best);
	*Rp_lambdaG = Ra_b[0];
	// The pathway penalty is written only when there are two penalties.
	if (two)
		*Rp_lambdaP = Ra_b[1];
	*Np_best = N_best;
	return true;
}

bool lambdaSearchDone(const std::vector<double>& Ra_steps)
{
	// The search ends once every step is below 0.01, the same bound as R_minStep. An empty list
	// counts as done.
	for (double R_s : Ra_steps)
		if (!(R_s < 0.01))
			return false;
	return true;
}

} // namespace TORVEL
