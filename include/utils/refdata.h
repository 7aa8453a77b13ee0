// The reference-data cache: a local directory tree (its root set once at
// start-up from --data) of files asked for by paths relative to the root, such
// as "snp/organisms/<org>/BED/bed_chr_<chr>.bed.gz". A file that is missing is
// fetched by FTP (utils/ftp.h) from the server of the settings; with no server
// (the default) nothing is fetched and the missing file is reported.
//
// One location: a file lives at root + "/" + relpath, nowhere else, and the
// process's working directory is never changed. A relative path is refused
// unless every component matches [A-Za-z0-9._-]+ and is neither "." nor "..";
// its directories are made under the root (mode 0755), and the canonical
// directory (and the canonical file, when it exists) must lie under the
// canonical root, so a symbolic link that leads outside is refused too.
//
// Ownership: D() is the process-wide instance; it keeps its own copy of the
// root. query() returns a new stream owned by the caller, which may be a
// stream that did not open (isFailed()); a refused path gives such a stream.
//
// Single-threaded: query() is meant for the controlling thread.
#ifndef __KALDEN_UTILS_REFDATA_H__
#define __KALDEN_UTILS_REFDATA_H__

#include <string>

#include "utils/ftp.h"

namespace TORVEL {

class cStrFile;

class cDataStorage {
	std::string S_dataRoot;		// root of the cache (own copy)
	bool B_init = false;		// set by init

public:
	// Where missing files are fetched from; S_host "" fetches nothing.
	xFtpSettings X_settings;

	cDataStorage() {}
	cDataStorage(const cDataStorage&) = delete;
	cDataStorage& operator=(const cDataStorage&) = delete;

	// Keeps a copy of the path as the root; a null path halts.
	void init(const char* path);
	// The root, or null before init.
	const char* getRoot() const { return B_init ? S_dataRoot.c_str() : nullptr; }
	// The file of relpath as a new stream (see above).
	cStrFile* query(const char* relpath);
	// The path with "/" replaced by the system's separator ("/" here).
	static std::string unixPath2system(const char* path);
	// True when every component of relpath matches [A-Za-z0-9._-]+ and is not
	// "." or ".."; an empty path or an empty component is refused.
	static bool isSafeRelPath(const std::string& relpath);
};

// The process-wide cache.
cDataStorage* D();

} // namespace TORVEL

#endif
