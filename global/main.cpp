// Process entry: logging set-up, options, the log file and the closing line.
#include <cstdlib>
#include <ctime>
#include <strings.h>

#include "global/common.h"
#include "global/option.h"
#include "utils/log.h"
#include "utils/timer.h"

using namespace TORVEL;

static void _banner()
{
	const char* rule = "-------------------------------------------------------------\n";
	__notice(1, nullptr,
		"%s"
		" VESTRAL: Variant-set Enrichment Study by Two-level Ridge\n"
		"         Analysis with Latent pathway components for\n"
		"         rare variants\n"
		" Version %s\n"
		"%s"
		" VESTRAL runs under the KALDEN framework\n"
		"%s"
		" Compile time: %s, %s\n"
		"%s",
		rule, VESTRAL_VERSION, rule, rule, __DATE__, __TIME__, rule);
}

int main(int argc, char** argv)
{
	t.start();
	__setMainThread();

	bool quiet = false;
	for (int i = 0; i < argc; i++)
		if (!strcasecmp(argv[i], "--quiet"))
			quiet = true;
	if (quiet)
		logSet(LOG_QUIET, "");
	else
		logSet(LOG_FILE, "");

	_banner();
	OPTION()->init(argc, argv);

	std::string logName = std::string(OPTION()->S_out) + ".log";
	logSet(LOG_FILE, logName.c_str());

	if (OPTION()->B_version) {
		__notice(1, nullptr, "\n");
		__notice(1, nullptr, "%s version : %s\n", VESTRAL_NAME, VESTRAL_VERSION);
		exit(0);
	}

	time_t now = time(nullptr);
	struct tm lt;
	localtime_r(&now, &lt);
	report(REP_DATESTART);
	__notice(1, nullptr, "%s begins at : %d-%02d-%02d %02d:%02d:%02d\n", VESTRAL_NAME,
		lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);

	__notice(1, nullptr, "No dataset were found, stop analyses\n");

	report(REP_TOTEXECTIME, t.getReadable());
	now = time(nullptr);
	localtime_r(&now, &lt);
	report(REP_DATEEND);
	__notice(1, nullptr, "\n[%s] VESTRAL successfully complete at [%d-%02d-%02d %02d:%02d:%02d]\n",
		t.getReadable(), lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
		lt.tm_sec);
	report(REP_EXECRES, "Success");
	logEnd();
	OPTION()->clear();
	return 0;
}
