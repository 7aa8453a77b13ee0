// The analysis driver: runs the analyses that the options switch on, in one
// fixed order, on the dataset built at start-up.
#ifndef __KALDEN_GLOBAL_APP_KALDEN_H__
#define __KALDEN_GLOBAL_APP_KALDEN_H__

namespace TORVEL {

class cIO;

// 0 after the analyses of a dataset, 1 when there is no dataset.
int kalden_analysis(cIO* io);

} // namespace TORVEL

#endif
