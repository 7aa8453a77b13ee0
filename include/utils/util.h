// The general helpers (list parsers, the decimal reader, marker lists and
// small system helpers, core/util.h) together with the statistics helpers
// that share this unit's name and live in files of their own: the normal
// distribution, random variates and numeric helpers, ranks and rank tests,
// root finding and minimisation. Code above the utilities includes this
// header; the framework core includes core/util.h alone.
#ifndef __KALDEN_UTILS_UTIL_H__
#define __KALDEN_UTILS_UTIL_H__

#include "core/util.h"
#include "utils/stats/stat_normal.h"
#include "utils/stats/util_random.h"
#include "utils/stats/util_rank.h"
#include "utils/stats/util_root.h"

#endif
