// Ranks with a choice of tie rule, and two rank-based two-sample tests: the
// Kolmogorov-Smirnov test with Kolmogorov's limiting distribution, and the
// Wilcoxon rank-sum test (normal approximation with tie and continuity
// corrections).
//
// Rank vectors are new 16-byte-aligned arrays of n doubles (1-based ranks),
// owned by the caller and released with free(). Every function here is
// reentrant: work arrays are allocated and freed inside the call. Nothing
// here prints a result; results go back to the caller.
#ifndef __KALDEN_UTILS_UTIL_RANK_H__
#define __KALDEN_UTILS_UTIL_RANK_H__

namespace TORVEL {

// Rank given to the members of a group of equal values. The type holds any
// int, so an out-of-range rule is a value the ranking routines can refuse.
enum _xRankTie : int {
	RANK_TIE_MIN = 0,     // the lowest rank of the group
	RANK_TIE_AVERAGE = 1, // the average rank of the group
	RANK_TIE_MAX = 2,     // the highest rank of the group
};

// Ranks of v[0..n-1]. Values are grouped by exact equality. NaNs rank after
// every number, each in a group of its own (so the numbers get the ranks they
// would get without the NaNs). A rule other than the three above stops the run ("Invalid
// rank tie method") when a group of two or more equal values exists;
// without ties the rule is never looked at.
double* sseVrank(const double* v, unsigned n, _xRankTie rule);
// The same on the absolute values |v[i]|.
double* sseVarank(const double* v, unsigned n, _xRankTie rule);

// Two-sample Kolmogorov-Smirnov test of a[0..na-1] against b[0..nb-1], both
// sorted ascending: the largest distance D between the two empirical
// distribution functions (ties handled as one step), z =
// D sqrt(na nb / (na + nb)) and the p-value PVkolmogorov(z). Fewer than 3
// values in a sample (or a null array) gives a notice and -1. A NaN value
// that stops the walk gives NaN (and D NaN). With Rp_maxDist non-null, D is
// stored there (left untouched when -1 is returned).
double kstest(int na, const double* a, int nb, const double* b, double* Rp_maxDist = nullptr);
// P(K > z) for Kolmogorov's limiting distribution (the sign of z is ignored).
double PVkolmogorov(double z);

// Two-sided p-value of the Wilcoxon rank-sum test of x[0..nx-1] against
// y[0..ny-1]: average ranks for ties, tie-corrected variance and a
// continuity correction of 0.5 toward the mean (none when the rank sum
// equals its mean, giving 1). NaN when a sample is empty or the variance is
// not positive (every value tied).
double ranksum(int nx, double* x, int ny, double* y);

// qsort comparator of records that begin with a double: 1, -1 or 0
// (also 0 when either is NaN).
int asc_sort_phyloP(const void* a, const void* b);

// x rounded to the nearest integer, halves to the even integer.
int Nint(double x);

} // namespace TORVEL

#endif
