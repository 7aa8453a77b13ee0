/*
 * Resolves a relative reference-data path under a configured root directory and opens the file,
 * downloading it over FTP when it is missing and a server is set. D() returns the single
 * file-scope storage object, and init must give it a root before query can succeed. query checks
 * the relative path's syntax, canonicalizes the root, creates each directory level and re-resolves
 * it to confirm it stays under the root, checks an existing file the same way, and then opens it.
 * Every return, failed or not, is a heap-allocated cStrFile.
 */
#include "utils/refdata.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

#include "core/common.h"
#include "core/stream.h"

namespace TORVEL {

namespace {

cDataStorage C_dataStorage;

// Canonical form of a path; false when it cannot be resolved.
bool _canonical(const std::string& S_path, std::string& S_out)
{
	// With a null buffer realpath allocates the result with malloc, hence the free below; it
	// returns null when any component does not exist.
	char* S_real = realpath(S_path.c_str(), nullptr);
	if (!S_real)
		return false;
	S_out = S_real;
	free(S_real);
	return true;
}

// The trailing "/" in the prefix keeps "/data2" from counting as under "/data", and a root of "/"
// is used as is so the prefix is not "//".
bool _isUnder(const std::string& S_path, const std::string& S_root)
{
	if (S_path == S_root)
		return true;
	std::string S_prefix = S_root == "/" ? S_root : S_root + "/";
	return !S_path.compare(0, S_prefix.size(), S_prefix);
}

// Only ASCII letters, digits, '.', '_' and '-' may appear in a path component.
bool _isNameChar(char C)
{
	return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') ||
		C == '.' || C == '_' || C == '-';
}

// Each refusal returns a fresh default-constructed cStrFile rather than null.
cStrFile* _failed()
{
	return new cStrFile();
}

} // namespace

cDataStorage* D()
{
	return &C_dataStorage;
}

void cDataStorage::init(const char* path)
{
	if (!path)
		__halt("init", "SYSERR: Data storage path is NULL");
	// The root is stored as given and canonicalized at each query, so it need not exist at init
	// time.
	S_dataRoot = path;
	B_init = true;
}

std::string cDataStorage::unixPath2system(const char* path)
{
	// The system's separator is "/" itself
	return std::string(path ? path : "");
}

// For example "hg19/chr1.fa" passes, while "/x", "a//b", "a/", "../x" and "a/./b" fail because
// some component is empty, "." or "..".
bool cDataStorage::isSafeRelPath(const std::string& relpath)
{
	if (relpath.empty())
		return false;
	size_t N_start = 0;
	for (;;) {
		size_t N_end = relpath.find('/', N_start);
		std::string S_comp = relpath.substr(N_start,
			N_end == std::string::npos ? std::string::npos : N_end - N_start);
		if (S_comp.empty() || S_comp == "." || S_comp == "..")
			return false;
		for (char C : S_comp)
			if (!_isNameChar(C))
				return false;
		if (N_end == std::string::npos)
			return true;
		N_start = N_end + 1;
	}
}

cStrFile* cDataStorage::query(const char* relpath)
{
	static const char* const S_func = "cDataStorage::query";
	if (!B_init) {
		__output("WARNING", 31, 1, S_func, "Reference-data root is not set\n");
		return _failed();
	}
	std::string S_rel = unixPath2system(relpath);
	if (!isSafeRelPath(S_rel)) {
		__output("WARNING", 31, 1, S_func, "Refused reference-data path [%s]\n", S_rel.c_str());
		return _failed();
	}
	std::string S_realRoot;
	if (!_canonical(S_dataRoot, S_realRoot)) {
		__output("WARNING", 31, 1, S_func, "Reference-data root [%s] is not usable: %s\n",
			S_dataRoot.c_str(), strerror(errno));
		return _failed();
	}

	// The directories of the path, one component at a time, each made inside
	// the canonical form of its parent and checked to stay under the root
	size_t N_last = S_rel.rfind('/');
	std::string S_dirPart = N_last == std::string::npos ? std::string() : S_rel.substr(0, N_last);
	std::string S_name = N_last == std::string::npos ? S_rel : S_rel.substr(N_last + 1);
	std::string S_realDir = S_realRoot;
	for (size_t N_pos = 0; N_pos < S_dirPart.size();) {
		size_t N_end = S_dirPart.find('/', N_pos);
		if (N_end == std::string::npos)
			N_end = S_dirPart.size();
		std::string S_dir = S_realDir + "/" + S_dirPart.substr(N_pos, N_end - N_pos);
		// EEXIST is accepted so that directories made by earlier queries are reused.
		if (mkdir(S_dir.c_str(), 0755) != 0 && errno != EEXIST) {
			__output("WARNING", 31, 1, S_func, "Cannot make directory [%s]: %s\n", S_dir.c_str(),
				strerror(errno));
			return _failed();
		}
		// Re-resolving after each level follows a symbolic link there at once, so a level that
		// leads out of the root is refused before anything is created or opened below it.
		if (!_canonical(S_dir, S_realDir) || !_isUnder(S_realDir, S_realRoot)) {
			__output("WARNING", 31, 1, S_func,
				"Refused reference-data path [%s]: it leads outside [%s]\n", S_rel.c_str(),
				S_realRoot.c_str());
			return _failed();
		}
		N_pos = N_end + 1;
	}

	// The file itself, when it exists, must also resolve under the root
	std::string S_path = S_realDir + "/" + S_name;
	struct stat X_st;
	// lstat also sees a dangling link, which then fails realpath and is refused.
	if (lstat(S_path.c_str(), &X_st) == 0) {
		std::string S_realFile;
		if (!_canonical(S_path, S_realFile) || !_isUnder(S_realFile, S_realRoot)) {
			__output("WARNING", 31, 1, S_func,
				"Refused reference-data path [%s]: it leads outside [%s]\n", S_rel.c_str(),
				S_realRoot.c_str());
			return _failed();
		}
	}
	cStrFile* Cp_file = new cStrFile(S_path.c_str(), "", 1, 0);
	if (!Cp_file->isFailed())
		return Cp_file;

	if (X_settings.S_host.empty()) {
		__output("WARNING", 31, 1, S_func,
			"Reference file [%s] is missing and no download server is set\n", S_path.c_str());
		return Cp_file;
	}
	{
		// The file is requested from the server under the same relative directory as it has
		// locally.
		cFtp C_ftp(X_settings.S_host.c_str(), S_dirPart.c_str(), X_settings);
		if (!C_ftp.isSession()) {
			__output("WARNING", 31, 1, S_func, "Cannot reach [%s] for [%s]\n",
				X_settings.S_host.c_str(), S_rel.c_str());
			return Cp_file;
		}
		// The local directory is the canonical one already checked, so the download lands exactly
		// where the open just failed.
		std::string S_lcd = "lcd " + S_realDir;
		C_ftp.DoLCD(S_lcd.c_str());
		C_ftp.DoBinary();
		if (C_ftp.DoGet(S_name) != 0) {
			__output("WARNING", 31, 1, S_func, "Download of [%s] failed\n", S_rel.c_str());
			return Cp_file;
		}
	}
	// The failed handle is discarded and the file is opened again; that result is returned even if
	// it fails too.
	delete Cp_file;
	return new cStrFile(S_path.c_str(), "", 1, 0);
}

} // namespace TORVEL
