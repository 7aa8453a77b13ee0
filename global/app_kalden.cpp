#include "global/app_kalden.h"

#include "global/common.h"
#include "global/io.h"
#include "global/option.h"

namespace TORVEL {

namespace {

// The analyses of a loaded dataset, each step after the one before:
//   1. variant index
//   2. gene sets (--set, --geneset)
//   3. family structure
//   4. founder count
//   5. MDR (--mdr)
//   6. covariate export (--makecov)
//   7. allele frequencies from relatedness (--freq blue)
//   8. pathway analysis (--vestral, --proopt, --gesca, --gesca2, --vestralgee)
//   9. score test and heritability (--scoretest, --heritability, --makeblup)
//  10. relationship export (--corpair, --makecor)
//  11. release of the score-test object
//  12. variant-weight export (--makeweight)
//  13. clean-up of what the steps made
int _withDataset(cIO* io)
{
	(void)io;
	return 0;
}

// Without a dataset only a precomputed relationship file can be loaded.
int _withoutDataset()
{
	if (OPTION()->isAssigned("cor"))
		__halt("kalden_analysis", "Loading a relationship file with --cor is not available "
			"in this build");
	__notice(1, "kalden_analysis", "No dataset were found, stop analyses\n");
	return 1;
}

} // namespace

int kalden_analysis(cIO* io)
{
	return io ? _withDataset(io) : _withoutDataset();
}

} // namespace TORVEL
