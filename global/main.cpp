// Process entry.
#include <pthread.h>

#include "global/app_kalden.h"
#include "global/common.h"
#include "global/hugeheap.h"
#include "global/init.h"
#include "global/io.h"
#include "global/option.h"
#include "utils/timer.h"

using namespace TORVEL;

// kdInit takes the arguments before the --chrwise/--chr clash is checked, and that check runs
// before kdInitData loads any data.
int main(int argc, char** argv)
{
	kdHeapPolicy();
	__setFailureHandlers();
	t.start();
	pthread_mutex_init(&H_ctrl, nullptr);
	__setMainThread();
	kdSetSignalHandler(0);

	kdInit(argc, argv);
	if (OPTION()->B_chrwise == 1 && OPTION()->isAssigned("chr"))
		__halt_format("main", CANT_OPT_W_OTHEROPT, "--chrwise", "--chr");

	cIO* io = kdInitData();
	kalden_analysis(io);
	// kdInitData may give null; the registry step is then skipped, but kdUninit still gets the
	// pointer, null or not.
	if (io)
		io->keepRegistryToExit();
	kdUninit(io);
	kdWrapup(t);

	kdSetSignalHandler(1);
	return 0;
}
