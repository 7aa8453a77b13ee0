// Combination of several p-values of one hypothesis (Fisher's method,
// Stouffer's weighted z method, Kost and McDermott's correction of Fisher's
// method for correlated tests) and Benjamini-Hochberg q-values. The
// multiple-testing table of the dataset's variants that uses them is
// multcomp (dataset/io_multcomp.h).
//
// The combinations and Qbenjhoch keep no state and print nothing; they may
// run on any thread (Qbenjhoch allocates and frees its own work vector).
// Bad inputs give NaN or boundary values as stated per function.
#ifndef __KALDEN_UTILS_STAT_COMBINE_H__
#define __KALDEN_UTILS_STAT_COMBINE_H__

#include <string>
#include <vector>

#include "utils/sort.h"

namespace TORVEL {

// Fisher's method: the upper chi-square tail with 2n degrees of freedom at
// -2 sum ln p_i. n = 0 gives 1; a p-value of 0 gives 0.
double metaFisher(unsigned n, double* p);

// Stouffer's method with the upper-tail z of every p-value: the upper
// normal tail at sum w_i z_i / sqrt(sum w_i^2), or sum z_i / sqrt(n) when w
// is null. An empty list or weights all 0 give NaN.
double metaStouffer(unsigned n, double* p, double* w);

// Fisher's statistic for correlated tests (Kost and McDermott): scaled by
// c = V / 4n and referred to a chi-square with f = 8n^2 / V degrees of
// freedom truncated to an integer, where V = 4n + 2 sum c(r_ij) over the
// pairs, c(r) = 3.263 r + 0.71 r^2 + 0.027 r^3. r is read in its strict
// lower triangle only (r[i][j], j < i), as a cSymMatrix stores it. With
// n = 1 or zero correlations it equals metaFisher. Correlations that make
// V not positive or f not a count in [1, 2^32) (no correlation matrix does)
// give NaN.
double metaKost(unsigned n, double* p, double** r);

// min(1, n p).
double bonferroni(double p, int n);

// Benjamini-Hochberg q-values. s holds n records sorted ascending by value
// (the caller sorts, with NaN left out); q[s[i].i] receives
// min(1, min over j >= i of n / (j + 1) * s[j].V).
void Qbenjhoch(xRealSort* s, unsigned n, double* q);


} // namespace TORVEL

#endif
