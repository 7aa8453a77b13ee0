// Chromosome names.
#ifndef __KALDEN_UTILS_GENET_H__
#define __KALDEN_UTILS_GENET_H__

namespace TORVEL {

// The name of a chromosome number; "Un" for 0, a negative number or a number
// above the chromosome count.
const char* getChrName2(int chr);

} // namespace TORVEL

#endif
