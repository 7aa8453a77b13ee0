// Combination of several p-values of one hypothesis (Fisher's method,
// Stouffer's weighted z method, Kost and McDermott's correction of Fisher's
// method for correlated tests), Benjamini-Hochberg q-values, and the
// multiple-testing table of a per-variant test (genomic control,
// Bonferroni, Holm, Sidak single-step and step-down, Benjamini-Hochberg and
// Benjamini-Yekutieli).
//
// The combinations and Qbenjhoch keep no state and print nothing; they may
// run on any thread (Qbenjhoch allocates and frees its own work vector).
// Bad inputs give NaN or boundary values as stated per function. multcomp
// writes one table through a writer of its own and keeps nothing between
// calls; it runs on the main thread (it prints and may stop the run).
#ifndef __KALDEN_UTILS_STAT_COMBINE_H__
#define __KALDEN_UTILS_STAT_COMBINE_H__

#include <string>
#include <vector>

#include "utils/sort.h"

namespace TORVEL {

class cIO;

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

// Multiple-testing table of a 1-df chi-square statistic per variant of the
// dataset ("<--out>.<suffix>"). Statistics that are negative or NaN are
// not tests. n must equal the dataset's variant count (otherwise the run
// stops with "SYSERR: Internal problem in multiple comparison routine"); a
// dataset without variants writes nothing, and no valid test writes a
// notice but no file.
void multcomp(cIO* Cp_IO, const double* Ra_stat, unsigned n, const std::string& S_suffix);
void multcomp(cIO* Cp_IO, const std::vector<double>& Ra_stat, const std::string& S_suffix);

} // namespace TORVEL

#endif
