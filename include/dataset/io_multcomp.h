// The multiple-testing table of a per-variant test of the dataset (genomic
// control, Bonferroni, Holm, Sidak single-step and step-down,
// Benjamini-Hochberg and Benjamini-Yekutieli). multcomp writes one table
// through a writer of its own and keeps nothing between calls; it runs on
// the main thread (it prints and may stop the run).
#ifndef __KALDEN_DATASET_IO_MULTCOMP_H__
#define __KALDEN_DATASET_IO_MULTCOMP_H__

#include <string>
#include <vector>

namespace TORVEL {

class cIO;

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
