// Helpers shared by the unit tests.
#ifndef __VESTRAL_TESTS_TESTUTIL_H__
#define __VESTRAL_TESTS_TESTUTIL_H__

#include <string>
#include <vector>

namespace testutil {

// A fresh scratch folder under /tmp, removed with its content at the end of
// the scope. prefix() gives an output prefix inside it.
class TempDir {
	std::string S_path;
public:
	TempDir();
	~TempDir();
	const std::string& path() const { return S_path; }
	std::string file(const std::string& name) const { return S_path + "/" + name; }
};

// Points --out at a prefix inside the folder and restores "res" afterwards.
class OutPrefix {
public:
	explicit OutPrefix(const std::string& prefix);
	~OutPrefix();
};

// Whole content of a file, plain or gzip-compressed (decompressed).
std::string readFile(const std::string& path);
// Raw bytes of a file.
std::string readRaw(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
void writeGzip(const std::string& path, const std::string& content);
bool isGzip(const std::string& path);

// Sends the log to a file for the scope's messages; lines() closes the log
// and returns what it holds, line by line.
class LogCapture {
	std::string S_path;
public:
	explicit LogCapture(const std::string& path);
	std::vector<std::string> lines();
};

// Whitespace-separated words of a line.
std::vector<std::string> words(const std::string& S_line);

// The lines of a text file with lines that hold no record added: an empty
// line after the first, a line of blanks and a tab in the middle, and an
// empty line and a lone carriage return at the end.
std::string withBlankLines(const std::string& S_text);

// A fresh option object (reset, then init) parsed from the arguments, the
// program name S_prog first.
void parseOptions(const std::vector<std::string>& Sa_args, const char* S_prog = "vestral");

// Lowers this process's address-space limit (as ulimit -v does) to what it
// maps now plus N_room bytes. For the child of a death test: the sanitizers
// cannot run under such a limit.
void limitAddressSpace(unsigned long long N_room);

} // namespace testutil

#endif
