/*
 * Keeps a fixed table of report entries for the run, looked up by _xRepType. Each entry has a kind
 * letter, a replaceable flag, a time stamp and a heap copy of its value. Each report overload
 * checks that its value fits the entry's kind and the replacement rule, stores a fresh copy and
 * stamps the time; reportForce skips both checks. reportEnd frees every value. The file also holds
 * a check that a shared library loads, and empty bodies for the R connection and the plot calls.
 */
#include "core/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

#include "core/common.h"

namespace TORVEL {

// Looked up by position, so each row must sit at the index of its own code. An entry whose kind
// letter matches none of the report overloads ('x' or 0 here) can be set only through reportForce.
xRepData Xa_rd[REP_COUNT] = {
	{ REP_NONE,        "REP_NONE",        0,   0, { 0, 0 }, nullptr },
	{ REP_DATESTART,   "REP_DATESTART",   't', 0, { 0, 0 }, nullptr },
	{ REP_DATEEND,     "REP_DATEEND",     't', 0, { 0, 0 }, nullptr },
	{ REP_TOTEXECTIME, "REP_TOTEXECTIME", 's', 0, { 0, 0 }, nullptr },
	{ REP_RANDSEED,    "REP_RANDSEED",    'u', 0, { 0, 0 }, nullptr },
	{ REP_CACT,        "REP_CACT",        's', 0, { 0, 0 }, nullptr },
	{ REP_CORSTR,      "REP_CORSTR",      's', 0, { 0, 0 }, nullptr },
	{ REP_OUTPREFIX,   "REP_OUTPREFIX",   's', 0, { 0, 0 }, nullptr },
	{ REP_WARNING,     "REP_WARNING",     'x', 0, { 0, 0 }, nullptr },
	{ REP_EXECRES,     "REP_EXECRES",     's', 0, { 0, 0 }, nullptr },
	{ REP_TOTNCORE,    "REP_TOTNCORE",    'u', 0, { 0, 0 }, nullptr },
	{ REP_USEDNCORE,   "REP_USEDNCORE",   'u', 0, { 0, 0 }, nullptr },
};

static xRepData& _entry(_xRepType code)
{
	// Codes outside the table stop the run instead of indexing past it.
	if ((int)code < 0 || code >= REP_COUNT)
		__halt("report", "SYSERR : Invalid report entry [%d]", (int)code);
	return Xa_rd[code];
}

// Steps 1 and 2 of every recorder: kind check, then the replacement rule.
static void _prepare(xRepData& e, bool kindOk, const char* kindName)
{
	if (!kindOk)
		__halt_format("report", SYST_INVL_REPTYPE, e.S_name, kindName);
	// Recording an entry twice halts unless it is replaceable; a replaceable entry frees its old
	// value first.
	if (e.S_value) {
		if (!e.B_replaceable)
			__halt_format("report", SYST_CANT_REPREPLACE, e.S_name, e.S_value);
		free(e.S_value);
		e.S_value = nullptr;
	}
}

void report(_xRepType code, const char* text)
{
	xRepData& e = _entry(code);
	_prepare(e, e.C_kind == 's', "string");
	// The copy includes the terminating NUL.
	size_t len = strlen(text) + 1;
	e.S_value = (char*)malloc(len);
	if (!e.S_value)
		__halt_format("report", FAIL_MEMALLOC_W_SYSMSG, (int)len, "core/log", __LINE__, strerror(errno));
	memcpy(e.S_value, text, len);
	gettimeofday(&e.X_time, nullptr);
}

void report(_xRepType code, unsigned value)
{
	char buf[64];
	snprintf(buf, sizeof(buf), "%u", value);
	xRepData& e = _entry(code);
	// Entries of kind 'i' or 'u' accept this overload; the number is stored as decimal text.
	_prepare(e, e.C_kind == 'i' || e.C_kind == 'u', "integer");
	// 64 bytes is far more than any "%u" needs, and the whole buffer is copied, terminator
	// included.
	e.S_value = (char*)malloc(64);
	if (!e.S_value)
		__halt_format("report", FAIL_MEMALLOC_W_SYSMSG, 64, "core/log", __LINE__, strerror(errno));
	memcpy(e.S_value, buf, sizeof(buf));
	gettimeofday(&e.X_time, nullptr);
}

void report(_xRepType code)
{
	xRepData& e = _entry(code);
	// Records only the time, yet a replaceable entry still loses any text value it had.
	_prepare(e, e.C_kind == 't', "time");
	gettimeofday(&e.X_time, nullptr);
}

void reportForce(_xRepType code, const char* text)
{
	// An invalid code is ignored silently, and the old value is freed and replaced whatever the
	// entry's kind or replace flag.
	if ((int)code < 0 || code >= REP_COUNT)
		return;
	xRepData& e = Xa_rd[code];
	free(e.S_value);
	e.S_value = strdup(text);
	gettimeofday(&e.X_time, nullptr);
}

void reportEnd()
{
	// Clearing the pointers lets each entry be recorded afresh after this call.
	for (int i = 0; i < REP_COUNT; i++) {
		free(Xa_rd[i].S_value);
		Xa_rd[i].S_value = nullptr;
	}
}

void doKALDENext(const char* path)
{
	// Only tests that the library loads: it is unloaded straight away, and a failed load halts.
	void* h = dlopen(path, RTLD_LAZY);
	if (!h)
		__halt("doKALDENext", "External load failed [%s]", path);
	dlclose(h);
}

static cRconn X_R;

// The connection starts with state 0, and init changes nothing.
cRconn::cRconn() : B_state(0) {}
cRconn::~cRconn() {}
void cRconn::init() {}
cRconn* R() { return &X_R; }

// These entry points accept their arguments and do nothing.
void interactiveExplore(cIO*) {}
void qqVariant(const char*, const char*, double**, cIO*) {}
void hist(const char*, const char*, const char*, double*, unsigned) {}
void mhtVariant(const char*, const char*, double**, int**, cIO*) {}

} // namespace TORVEL
