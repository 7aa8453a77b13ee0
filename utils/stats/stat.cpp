/*
 * Computes sqrt(a^2 + b^2) from the larger magnitude times sqrt(1 + ratio^2), so squaring cannot
 * overflow.
 */
#include "utils/stats/stat.h"

#include <cmath>

namespace TORVEL {

double pythag(double a, double b)
{
	double A = std::fabs(a);
	double B = std::fabs(b);
	if (A > B) {
		double r = B / A;
		return A * std::sqrt(1.0 + r * r);
	}
	if (B == 0.0)
		return 0.0;
	double r = A / B;
	return B * std::sqrt(1.0 + r * r);
}

} // namespace TORVEL
