// Process entry.
#include <pthread.h>

#include "app/app_kalden.h"
#include "core/common.h"
#include "core/hugeheap.h"
#include "app/init.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/timer.h"

using namespace TORVEL;

// Streams and failure handlers are set before anything can write or fail, and options are read
// before data is loaded.
int main(int argc, char** argv)
{
	kdStandardStreams();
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
	if (io)
		io->keepRegistryToExit();
	kdUninit(io);
	kdWrapup(t);

	// From here on a segmentation fault ends the process with status 1 and no message.
	kdSetSignalHandler(1);
	return 0;
}
