#include "fuzz_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "global/common.h"
#include "global/option.h"
#include "support/testutil.h"

namespace fuzz {

const char* const FUZZ_SEP = "\n%%\n";

namespace {

std::string S_dir;

void _cleanup()
{
	if (!S_dir.empty()) {
		std::string S_cmd = "rm -rf '" + S_dir + "'";
		if (system(S_cmd.c_str()) != 0) {
		}
	}
}

} // namespace

void setup()
{
	if (!S_dir.empty())
		return;
	TORVEL::__setMainThread();
	char Sa_tmpl[] = "/tmp/vestral-fuzz-XXXXXX";
	if (!mkdtemp(Sa_tmpl))
		abort();
	S_dir = Sa_tmpl;
	atexit(_cleanup);
	TORVEL::logSet(TORVEL::LOG_QUIET, (const char*)nullptr);
}

std::vector<std::string> split(const uint8_t* Vp_data, size_t N_size, size_t N_parts)
{
	std::string S_all((const char*)Vp_data, N_size);
	std::vector<std::string> Sa;
	size_t N_pos = 0;
	std::string S_sep(FUZZ_SEP);
	while (Sa.size() + 1 < N_parts) {
		size_t N_at = S_all.find(S_sep, N_pos);
		if (N_at == std::string::npos)
			break;
		// The line end before the separator belongs to the part.
		Sa.push_back(S_all.substr(N_pos, N_at + 1 - N_pos));
		N_pos = N_at + S_sep.size();
	}
	Sa.push_back(S_all.substr(N_pos));
	return Sa;
}

std::string file(const std::string& S_name)
{
	return S_dir + "/" + S_name;
}

std::string write(const std::string& S_name, const std::string& S_content, bool B_gzip)
{
	std::string S_path = file(S_name);
	if (B_gzip)
		testutil::writeGzip(S_path, S_content);
	else
		testutil::writeFile(S_path, S_content);
	return S_path;
}

bool options(const std::vector<std::string>& Sa_args)
{
	// Parsing costs more than a small input's run: the options are parsed
	// again only when they differ from the last ones parsed or a run has
	// changed them since (a halted parse is remembered as such).
	// A run's changes (assign(), setOut(), ...) show in the bytes of the
	// object: its records, members and the pointers and sizes of its
	// containers, compared with a copy of those bytes taken after parsing.
	static std::vector<std::string> Sa_last;
	static bool B_parsed = false, B_lastOk = false;
	static std::vector<unsigned char> Ba_after(sizeof(TORVEL::cOption));
	const void* Vp_opt = (const void*)TORVEL::OPTION();
	std::vector<std::string> Sa = { "--out", file("res"), "--thread", "1" };
	Sa.insert(Sa.end(), Sa_args.begin(), Sa_args.end());
	if (B_parsed && Sa == Sa_last && !memcmp(Ba_after.data(), Vp_opt, Ba_after.size()))
		return B_lastOk;
	B_lastOk = run([&] { testutil::parseOptions(Sa); });
	B_parsed = true;
	Sa_last = Sa;
	memcpy(Ba_after.data(), Vp_opt, Ba_after.size());
	return B_lastOk;
}

const std::vector<std::string>& pick(const std::vector<std::vector<std::string> >& Xa, uint8_t N)
{
	return Xa[N % Xa.size()];
}

} // namespace fuzz
