/*
 * Implements the shared test helpers. Scope guards handle a temporary folder, the output prefix
 * and the log file, and their destructors undo what the constructors set. Other helpers read and
 * write plain or gzip files, build text fixtures, rebuild the option object from a list of
 * arguments, and cap the address space.
 */
#include "support/testutil.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include "core/common.h"
#include "core/option.h"

namespace testutil {

TempDir::TempDir()
{
	// mkdtemp replaces the X characters in place, so the template has to be a writable array.
	char tmpl[] = "/tmp/vestral-test-XXXXXX";
	if (!mkdtemp(tmpl))
		throw std::runtime_error("mkdtemp failed");
	S_path = tmpl;
}

TempDir::~TempDir()
{
	// A failed removal is ignored, so the destructor never throws.
	std::string cmd = "rm -rf '" + S_path + "'";
	if (system(cmd.c_str()) != 0) {
	}
}

OutPrefix::OutPrefix(const std::string& prefix)
{
	TORVEL::OPTION()->setOut(prefix.c_str());
}

OutPrefix::~OutPrefix()
{
	// Always restores "res", whatever the prefix was before.
	TORVEL::OPTION()->setOut("res");
}

std::string readRaw(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

std::string readFile(const std::string& path)
{
	// zlib's gzopen also reads uncompressed files as they are, so one path serves both kinds of
	// file; a file that cannot be opened gives an empty string.
	gzFile g = gzopen(path.c_str(), "rb");
	if (!g)
		return std::string();
	std::string out;
	char buf[65536];
	int n;
	while ((n = gzread(g, buf, sizeof(buf))) > 0)
		out.append(buf, (size_t)n);
	gzclose(g);
	return out;
}

void writeFile(const std::string& path, const std::string& content)
{
	std::ofstream out(path, std::ios::binary);
	out << content;
}

void writeGzip(const std::string& path, const std::string& content)
{
	gzFile g = gzopen(path.c_str(), "wb");
	gzwrite(g, content.data(), (unsigned)content.size());
	gzclose(g);
}

bool isGzip(const std::string& path)
{
	std::string raw = readRaw(path);
	// The first two bytes of every gzip stream are 0x1f 0x8b.
	return raw.size() >= 2 && (unsigned char)raw[0] == 0x1f && (unsigned char)raw[1] == 0x8b;
}

LogCapture::LogCapture(const std::string& path) : S_path(path)
{
	TORVEL::logSet(TORVEL::LOG_FILE, S_path.c_str());
}

std::vector<std::string> LogCapture::lines()
{
	// Ends logging before the file is read, so its content is complete; later messages no longer
	// go to this file.
	TORVEL::logEnd();
	std::vector<std::string> Sa;
	std::istringstream X_in(readFile(S_path));
	for (std::string S; std::getline(X_in, S);)
		Sa.push_back(S);
	return Sa;
}

std::string withBlankLines(const std::string& S_text)
{
	std::vector<std::string> Sa;
	std::istringstream X_in(S_text);
	for (std::string S; std::getline(X_in, S);)
		Sa.push_back(S + "\n");
	std::string S_out;
	for (size_t i = 0; i < Sa.size(); i++) {
		S_out += Sa[i];
		// For example, "a\nb\nc\n" becomes "a\n\nb\n  \t \nc\n\n\r\n"; a single line gets both
		// inserts after it, because index 0 is also the middle.
		if (i == 0)
			S_out += "\n";
		if (i == Sa.size() / 2)
			S_out += "  \t \n";
	}
	return S_out + "\n\r\n";
}

std::vector<std::string> words(const std::string& S_line)
{
	std::istringstream X_in(S_line);
	std::vector<std::string> Sa;
	for (std::string S; X_in >> S;)
		Sa.push_back(S);
	return Sa;
}

void parseOptions(const std::vector<std::string>& Sa_args, const char* S_prog)
{
	// The reset comes first so that options from an earlier test do not carry over into init.
	TORVEL::OPTION()->reset();
	std::vector<std::string> Sa_all = { S_prog };
	Sa_all.insert(Sa_all.end(), Sa_args.begin(), Sa_args.end());
	std::vector<char*> Sa_argv;
	// The argv entries point into Sa_all, which outlives init; the trailing null follows the argv
	// convention.
	for (std::string& S : Sa_all)
		Sa_argv.push_back(&S[0]);
	Sa_argv.push_back(nullptr);
	TORVEL::OPTION()->init((int)Sa_all.size(), Sa_argv.data());
}

void limitAddressSpace(unsigned long long N_room)
{
	unsigned long long N_pages = 0;
	// The first field of /proc/self/statm is the total program size in pages; if it cannot be
	// read, the limit becomes just N_room.
	if (FILE* Fp = fopen("/proc/self/statm", "r")) {
		if (fscanf(Fp, "%llu", &N_pages) != 1)
			N_pages = 0;
		fclose(Fp);
	}
	struct rlimit X_lim;
	// Only the soft limit changes, and the hard limit is passed back as it was read.
	getrlimit(RLIMIT_AS, &X_lim);
	X_lim.rlim_cur = (rlim_t)(N_pages * (unsigned long long)sysconf(_SC_PAGESIZE) + N_room);
	setrlimit(RLIMIT_AS, &X_lim);
}

} // namespace testutil
