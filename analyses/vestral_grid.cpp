// The penalty grid of the pathway fits and the fixed penalties.
#include "analyses/vestral_grid.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "global/common.h"
#include "global/errtable.h"
#include "global/option.h"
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
	std::vector<double> Ra_ret;
	for (unsigned m = 0; m < N_perAxis; m++)
		Ra_ret.push_back(R_e0 + m * R_step);
	return Ra_ret;
}

// The points 10^e of one exponent list, or every (10^g, 10^p) pair gene-major.
void _fill(const std::vector<double>& Ra_g, const std::vector<double>* Rp_p,
	std::vector<std::vector<double> >& grid)
{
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
	if (!(lo > 0.0) || !(hi < R_inf) || !(lo <= hi)) {
		char S_range[80];
		snprintf(S_range, sizeof(S_range), "%g~%g", lo, hi);
		__halt_format("setLambdaRange", INVL_RANGE_STRING, "--prorange", "0 < lower <= upper < inf",
			S_range);
	}
	double R_e0 = std::log10(lo);
	double R_step = (std::log10(hi) - R_e0) * 0.25;
	steps.push_back(R_step);
	std::vector<double> Ra_e = _axis(R_e0, R_step);
	if (!two) {
		_fill(Ra_e, nullptr, grid);
		return;
	}
	steps.push_back(R_step);
	_fill(Ra_e, &Ra_e, grid);
}

void updateLambda(std::vector<double>& steps, std::vector<std::vector<double> >& grid, unsigned best,
	char two)
{
	size_t N_values = two ? 2 : 1;
	if (best >= grid.size())
		__halt("updateLambda", "SYSERR: Chosen lambda position [%u] is outside the grid of [%u] point(s)",
			best, (unsigned)grid.size());
	if (steps.size() < N_values || grid[best].size() < N_values)
		__halt("updateLambda", "SYSERR: Lambda grid does not hold [%u] value(s) per point",
			(unsigned)N_values);

	// The chosen point, copied before the grid is emptied
	std::vector<double> Ra_best = grid[best];
	grid.clear();

	if (!two) {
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
	if (best == 0)
		R_loG = R_cG;
	else if (best == 4)
		R_hiG = R_cG;
	double R_stepG = (R_hiG - R_loG) / 4.0;
	steps[0] = R_stepG;

	double R_cP = std::log10(Ra_best[1]);
	double R_loP = R_cP - steps[1] / 2.0;
	double R_stepP = steps[1] / 4.0;
	steps[1] = R_stepP;

	std::vector<double> Ra_g = R_stepG < R_minStep ? std::vector<double>{ R_loG } : _axis(R_loG, R_stepG);
	std::vector<double> Ra_p = R_stepP < R_minStep ? std::vector<double>{ R_loP } : _axis(R_loP, R_stepP);
	_fill(Ra_g, &Ra_p, grid);
}

void _buildLambda(double& lambdaG, double& lambdaP)
{
	cOption* Cp_opt = OPTION();
	if (!Cp_opt->isAssigned("prolambda"))
		return;
	size_t N_val = 0;
	double* Ra_val = loadRealValues(Cp_opt->S_prolambda, &N_val);
	if (N_val == 1) {
		lambdaG = lambdaP = Ra_val[0];
		__output("NOTE", 32, 1, "_buildLambda", "Lambda is fixed to [%g]\n", lambdaG);
	} else if (N_val == 2) {
		lambdaG = Ra_val[0];
		lambdaP = Ra_val[1];
		__output("NOTE", 32, 1, "_buildLambda", "Lambda is fixed to [%g] for gene and [%g] for pathway\n",
			lambdaG, lambdaP);
	}
	free(Ra_val);
	if (N_val != 1 && N_val != 2)
		__halt("_buildLambda", "Number of given lambda [%d] is invalid!", (int)N_val);
}

} // namespace TORVEL
