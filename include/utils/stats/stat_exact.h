// Exact tests of 2x2 tables and of genotype counts: Fisher's exact test (a
// hypergeometric walk with log-factorials, and a relative-likelihood walk
// with an optional mid-p), the 2x2 chi-square test that falls back to
// Fisher's test for small expected counts, and the exact Hardy-Weinberg tests
// (autosomal, threshold-only and X-chromosome) with their mid-p forms.
//
// The relative-likelihood walks never form a probability directly: the
// observed table starts just below the bias B = 2^-83, every other table is
// reached by likelihood ratios, a table below B lies in a tail and the
// p-value is tail mass / total mass. Tables whose likelihood is within a
// relative 2^-39 (2^-43 for the autosomal Hardy-Weinberg tests) of the
// observed one count as ties; the mid-p subtracts half the mass of each tie.
// Counts so extreme that the relative likelihoods overflow a double give 0.
//
// Every function is reentrant: the walk state of `fisher` lives in the
// caller's frame and nothing is kept between calls, so all may run on any
// number of threads at once. Nothing is printed, except by `fisher` on a
// negative cell, which stops the run.
#ifndef __KALDEN_UTILS_STAT_EXACT_H__
#define __KALDEN_UTILS_STAT_EXACT_H__

namespace TORVEL {

// ln Gamma(z) by the nine-term Lanczos approximation (g = 7), z > 0.
double FET_G(double z);

// Hypergeometric probability of top-left count k_new in a 2x2 table with
// row-1 total r, column-1 total c and grand total n. The five references
// are the walk state (last probability, top-left count and the margins);
// the result is also stored in prob. With r_new = c_new = n_new = 0 the
// stored margins are kept and a step of one from k is made by a ratio
// (except onto a multiple of 10, where the value is recomputed from the
// log-factorials to stop rounding errors from building up); any other call
// stores the new margins and computes the value from scratch.
double FET_HY(double& prob, int& k, int& r, int& c, int& n, int k_new, int r_new, int c_new,
	int n_new);

// Two-sided Fisher exact p-value of the table [[a, b], [c, d]]: the sum of
// the probabilities of the tables, with the same margins, no more likely
// than the observed one (relative tolerance 1e-8), capped at 1. A negative
// cell prints "Invalid cell value for Fisher's exact test [a,b ; c,d]!"
// and stops the run.
double fisher(int a, int b, int c, int d);
// The same with t[0..3] = a, b, c, d.
double fisher(int* t);
// Placeholder of an empty variant: always 0, nothing is computed.
double fisher(double a, double b, double c, double d, double e, double f);

// Two-sided Fisher exact p-value by relative likelihoods, the mid-p when
// midp is non-zero. A table of zeros gives 1 (0.5 with midp).
double fisher22(unsigned m11, unsigned m12, unsigned m21, unsigned m22, unsigned midp);

// 2x2 chi-square test with one degree of freedom (Yates-corrected when yates
// is non-zero); Fisher's exact test when an expected count is below 5 (an
// empty table has expected counts 0). Returns the p-value.
double test2x2(unsigned a, unsigned b, unsigned c, unsigned d, char yates);
// The same decision, returning the chi-square statistic with *fisherUsed = 0,
// or the Fisher p-value with *fisherUsed = 1.
double test2x2_PEDCMC(unsigned a, unsigned b, unsigned c, unsigned d, char yates,
	unsigned* fisherUsed);

// Exact Hardy-Weinberg p-value of genotype counts (heterozygotes and the
// two homozygotes), the mid-p when midp is non-zero. No genotypes give 1
// (0.5 with midp).
double SNPHWE2(int hets, int hom1, int hom2, unsigned midp);
// 1 when SNPHWE2(hets, hom1, hom2, 0) is below thresh (0 < thresh < 1),
// else 0, usually without summing the whole distribution. No genotypes
// give 0.
int SNPHWE_t(int hets, int hom1, int hom2, double thresh);
// The same for the mid-p value.
int SNPHWE_midp_t(int hets, int hom1, int hom2, double thresh);

// Exact Hardy-Weinberg p-value of an X-chromosome variant: female genotype
// counts and male allele counts, every configuration with the observed
// allele totals weighed by its likelihood. Without male counts it is
// SNPHWE2 of the female counts.
double SNPHWEX(int femaleHets, int femaleHom1, int femaleHom2, int male1, int male2,
	unsigned midp);

// One tail of the female heterozygote distribution of SNPHWEX. The female
// configuration is given by its relative likelihood *prob and its counts;
// direction non-zero is the tail of high heterozygote counts. The boundary
// of the tail (its configuration nearest the centre) is found and stored
// back through the pointers, and the tail's mass, from the boundary outward,
// is stored in *tailSum; configurations tying with the observed one are
// counted in *tieCount. Returns 1, without storing anything, when no
// configuration lies above the bias, so that the whole distribution is in
// the tail; else 0 (a tail without configurations has mass 0).
int SNPHWEX_tailsum(unsigned direction, double* prob, double* hets, double* homr,
	double* homc, unsigned* tieCount, double* tailSum);

} // namespace TORVEL

#endif
