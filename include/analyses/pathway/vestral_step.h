// Steps shared by the penalised pathway fits (analyses/pathway/vestral_fit.h,
// analyses/pathway/vestral_multi.h): the starting draw of a gene weight, the
// convergence threshold, the parameter vector whose summed absolute change
// decides convergence, and the per-iteration verbose line.
#ifndef __KALDEN_ANALYSES_VESTRAL_STEP_H__
#define __KALDEN_ANALYSES_VESTRAL_STEP_H__

#include <cstdint>
#include <random>
#include <vector>

namespace TORVEL {

class cTimer;

// A starting gene weight: one 32-bit output of the stream divided by
// 2^32 - 1, uniform in [0, 1].
double vestralUniform(std::mt19937& X_rng);

// The --prothr threshold; below 1e-8 stops the run (S_func names the fit).
double vestralThreshold(const char* S_func);

// The verbose line of an iteration that did not converge.
void vestralIterLine(const char* S_func, double R_lambdaG, double R_lambdaP, double R_crit,
	cTimer& X_timer);

// The parameters of a fit between two iterations: the gene weights
// component by component in row-list order (J of them), then N_more values
// the fit appends in an order of its own. The previous vector starts with
// zero weights; the fit writes the rest of it through start().
class cVestralTrace {
	std::vector<double> Ra_p, Ra_q;
	size_t N_pos = 0;
	size_t J;
public:
	cVestralTrace(size_t N_weights, size_t N_more);
	// The previous vector's values after the weights, for the fit to set
	double* start() { return Ra_p.data() + J; }
	// Starts the new vector with the weights W[r][k] of every component k
	void gather(const double* const* Ra_W, const std::vector<std::vector<int32_t> >& Na_rows);
	// Starts the new vector with the weights already in that order
	void gather(const std::vector<double>& Ra_w);
	// Appends the next value of the new vector
	void add(double R_x) { Ra_q[N_pos++] = R_x; }
	// Sum over the parameters of |new - old|; the new vector becomes the old
	double step();
	// The gene weights of the last vector step() took
	const double* weights() const { return Ra_p.data(); }
};

} // namespace TORVEL

#endif
