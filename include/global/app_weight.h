// The driver's variant-weight export (--makeweight).
#ifndef __KALDEN_GLOBAL_APP_WEIGHT_H__
#define __KALDEN_GLOBAL_APP_WEIGHT_H__

namespace TORVEL {

class cIO;
class cPPPAnalysisV2;

// Writes "<--out>.weight.lst": header "CHR\tVARIANT\tPOS\tALT\tWEIGHT", one
// row per variant in dataset order with the dataset's weights
// (cIO::getWeight): "1.0" for every variant with --noweight, "%g" of the
// weight otherwise, or of 1 / the founder-frequency scale when the dataset
// has no weights. ppp must be the run's founder-frequency object.
void _exportWeight(cIO* io, cPPPAnalysisV2* ppp);

} // namespace TORVEL

#endif
