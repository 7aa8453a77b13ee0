// Run report registry: a fixed table of named entries in which start-up, the
// thread pool, the closing step and the halt path record facts about the run.
// It is kept in memory for the life of the process and released by logEnd.
// The same unit holds the hooks that exist only as entry points.
#ifndef __KALDEN_CORE_LOG_H__
#define __KALDEN_CORE_LOG_H__

#include <sys/time.h>

namespace TORVEL {

class cIO;

enum _xRepType {
	REP_NONE = 0,
	REP_DATESTART = 1,
	REP_DATEEND = 2,
	REP_TOTEXECTIME = 3,
	REP_RANDSEED = 4,
	REP_CACT = 5,
	REP_CORSTR = 6,
	REP_OUTPREFIX = 7,
	REP_WARNING = 8,
	REP_EXECRES = 9,
	REP_TOTNCORE = 10,
	REP_USEDNCORE = 11,
	REP_COUNT = 12,
};

struct xRepData {
	int N_code;
	const char* S_name;
	char C_kind;         // 't' time stamp, 's' text, 'u'/'i' number, 'x' none
	unsigned char B_replaceable;
	struct timeval X_time;
	char* S_value;       // owned; null when the entry holds no value
};

extern xRepData Xa_rd[REP_COUNT];

void report(_xRepType code, const char* text);
void report(_xRepType code, unsigned value);
void report(_xRepType code);
// Records a text without any check and without halting, replacing what the
// entry held. Used by the halt path, which must not raise a second error.
void reportForce(_xRepType code, const char* text);
// Releases every recorded value.
void reportEnd();

// External-module loader: opens the shared object and closes it again.
void doKALDENext(const char* path);

// Inert bridge to the R statistics environment.
class cRconn {
	[[maybe_unused]] char B_state;
public:
	cRconn();
	~cRconn();
	void init();
};
cRconn* R();

// Hooks without behaviour in this program.
void interactiveExplore(cIO* io);
void qqVariant(const char* title, const char* suffix, double** pvalues, cIO* io);
void hist(const char* title, const char* suffix, const char* label, double* values, unsigned n);
void mhtVariant(const char* title, const char* suffix, double** pvalues, int** pos, cIO* io);

} // namespace TORVEL

#endif
