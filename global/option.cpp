/*
 * Keeps the command-line settings in one process-wide object reached through OPTION(). init treats
 * every argument as a "--name" switch and sends anything unknown to __halt_format. It records each
 * accepted name so isAssigned can later report it, ignoring case, and clear forgets those records.
 */
#include "global/option.h"

#include <cstring>
#include <strings.h>

#include "global/common.h"

namespace TORVEL {

static cOption C_option;

cOption* OPTION()
{
	return &C_option;
}

cOption::cOption()
{
	setOut("res");
}

void cOption::setOut(const char* prefix)
{
	S_outValue = prefix;
	// S_out points into S_outValue's own buffer, so setOut must re-point it each time S_outValue
	// changes.
	S_out = &S_outValue[0];
}

void cOption::init(int argc, char** argv)
{
	for (int i = 1; i < argc; i++) {
		const char* a = argv[i];
		const char* name = a[0] == '-' && a[1] == '-' ? a + 2 : nullptr;
		if (!name)
			__halt_format("init", INVL_OPTNAME, a);
		if (!strcasecmp(name, "version")) B_version = 1;
		else if (!strcasecmp(name, "verbose")) B_verbose = 1;
		else if (!strcasecmp(name, "gz")) B_gz = 1;
		else if (!strcasecmp(name, "passemptyline")) B_passemptyline = 1;
		else if (!strcasecmp(name, "indel")) B_indel = 1;
		else if (!strcasecmp(name, "quiet")) { }
		else if (!strcasecmp(name, "out")) {
			// If "--out" is the last argument it has no value. Otherwise the next argument is
			// taken as the prefix, even when it starts with "--".
			if (i + 1 >= argc)
				__halt_format("init", NULL_OPTVALUE, "--out");
			setOut(argv[++i]);
		} else
			__halt_format("init", INVL_OPTNAME, a);
		Sa_assigned.push_back(name);
	}
}

char cOption::isAssigned(const char* name)
{
	for (const std::string& s : Sa_assigned)
		if (!strcasecmp(s.c_str(), name))
			return 1;
	return 0;
}

void cOption::clear()
{
	Sa_assigned.clear();
}

} // namespace TORVEL
