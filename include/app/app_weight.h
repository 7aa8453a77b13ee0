// The driver's variant-weight export (--makeweight).
#ifndef __KALDEN_APP_APP_WEIGHT_H__
#define __KALDEN_APP_APP_WEIGHT_H__

namespace TORVEL {

class cIO;
class cPPPAnalysisV2;
class cAnalysis;

// Writes "<--out>.weight.lst": header "CHR\tVARIANT\tPOS\tALT\tWEIGHT", one
// row per variant in dataset order with the dataset's weights
// (cIO::getWeight): "1.0" for every variant with --noweight, "%g" of the
// weight otherwise, or of 1 / the founder-frequency scale when the dataset
// has no weights. ppp must be the run's founder-frequency object.
void _exportWeight(cIO* io, cPPPAnalysisV2* ppp);

// Writes "<--out>.estimated.maf": per variant the allele frequency weighted
// by the inverse relationship matrix A (corr: the run's relationship object;
// the identity with --indep), pHat = (w . x) / S / 2 with w the row sums of A,
// S the sum of its elements and x the genotypes (a missing one counted as its
// expected allele count), beside the founder frequency pObs.
void getFreqByCorr(cIO* io, cAnalysis* corr);

} // namespace TORVEL

#endif
