// Steps shared by the penalised pathway fits.
#include "analyses/pathway/vestral_step.h"

#include <cmath>

#include "core/common.h"
#include "core/option.h"
#include "core/timer.h"

namespace TORVEL {

namespace {

// Smallest accepted --prothr.
const double R_minThr = 1e-8;

} // namespace

// The 32-bit draw is divided by 2^32 - 1, so both 0 and 1 can occur; a draw of 4294967295 gives
// 1.0.
double vestralUniform(std::mt19937& X_rng)
{
	return (double)(uint32_t)X_rng() / 4294967295.0;
}

double vestralThreshold(const char* S_func)
{
	double R_thr = OPTION()->R_prothr;
	// Zero, negative values and anything below 1e-8 stop the run.
	if (R_thr < R_minThr)
		__halt(S_func, "Too strict or invalid VESTRAL threshold [%g] given", R_thr);
	return R_thr;
}

void vestralIterLine(const char* S_func, double R_lambdaG, double R_lambdaP, double R_crit,
	cTimer& X_timer)
{
	if (R_lambdaG == R_lambdaP)
		__verbose(1, S_func, "lambda [%g] crit [%g] [%s]\n", R_lambdaG, R_crit,
			X_timer.getReadable());
	else
		__verbose(1, S_func, "lambda [%g,%g] crit [%g] [%s]\n", R_lambdaG, R_lambdaP, R_crit,
			X_timer.getReadable());
}

cVestralTrace::cVestralTrace(size_t N_weights, size_t N_more)
	: Ra_p(N_weights + N_more, 0.0), Ra_q(N_weights + N_more), J(N_weights)
{
}

// Columns k are read in order and only the rows listed for each are taken, filling Ra_q from
// position 0. The total must fit in Ra_q.
void cVestralTrace::gather(const double* const* Ra_W,
	const std::vector<std::vector<int32_t> >& Na_rows)
{
	N_pos = 0;
	for (size_t k = 0; k < Na_rows.size(); k++)
		for (int32_t r : Na_rows[k])
			Ra_q[N_pos++] = Ra_W[r][k];
}

void cVestralTrace::gather(const std::vector<double>& Ra_w)
{
	for (N_pos = 0; N_pos < Ra_w.size(); N_pos++)
		Ra_q[N_pos] = Ra_w[N_pos];
}

// The L1 change covers all of Ra_p, including positions not gathered this round. After the swap,
// Ra_p holds the newest values, so gather must be called before each step.
double cVestralTrace::step()
{
	double R_crit = 0.0;
	for (size_t x = 0; x < Ra_p.size(); x++)
		R_crit += std::fabs(Ra_q[x] - Ra_p[x]);
	Ra_p.swap(Ra_q);
	return R_crit;
}

} // namespace TORVEL
