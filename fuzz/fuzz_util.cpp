#include "fuzz_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "global/common.h"
#include "global/option.h"
#include "support/testutil.h"

namespace fuzz {

const char* const FUZZ_SEP = "\n%%\n";

namespace {

std::string S_dir;
// Bytes of the option object before any parse: it holds no memory then
std::vector<unsigned char> Ba_fresh;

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
	// Every input writes its files: in memory (tmpfs) where there is one
	char Sa_shm[] = "/dev/shm/vestral-fuzz-XXXXXX";
	char Sa_tmp[] = "/tmp/vestral-fuzz-XXXXXX";
	const char* S_made = mkdtemp(Sa_shm);
	if (!S_made)
		S_made = mkdtemp(Sa_tmp);
	if (!S_made)
		abort();
	S_dir = S_made;
	atexit(_cleanup);
	TORVEL::logSet(TORVEL::LOG_QUIET, (const char*)nullptr);
	const unsigned char* Bp_opt = (const unsigned char*)TORVEL::OPTION();
	Ba_fresh.assign(Bp_opt, Bp_opt + sizeof(TORVEL::cOption));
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

namespace {

void _writeAll(const std::string& S_path, const std::string& S_content)
{
	int N_fd = open(S_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (N_fd < 0)
		abort();
	for (size_t N_done = 0; N_done < S_content.size();) {
		ssize_t N = ::write(N_fd, S_content.data() + N_done, S_content.size() - N_done);
		if (N <= 0)
			abort();
		N_done += (size_t)N;
	}
	close(N_fd);
}

} // namespace

std::string write(const std::string& S_name, const std::string& S_content, bool B_gzip)
{
	// Consecutive inputs often share a part (a mutation changes one place):
	// a file that still holds what was last written to it, as its size and
	// time show, is not written again.
	struct xWritten {
		bool B_gzip;
		std::string S_content;
		struct stat X_stat;
	};
	static std::map<std::string, xWritten> Xm_written;
	std::string S_path = file(S_name);
	auto X_it = Xm_written.find(S_name);
	struct stat X_now;
	if (X_it != Xm_written.end() && X_it->second.B_gzip == B_gzip
		&& X_it->second.S_content == S_content && !stat(S_path.c_str(), &X_now)
		&& X_now.st_size == X_it->second.X_stat.st_size
		&& X_now.st_mtim.tv_sec == X_it->second.X_stat.st_mtim.tv_sec
		&& X_now.st_mtim.tv_nsec == X_it->second.X_stat.st_mtim.tv_nsec)
		return S_path;
	if (B_gzip)
		testutil::writeGzip(S_path, S_content);
	else
		_writeAll(S_path, S_content);
	xWritten& X_w = Xm_written[S_name];
	X_w.B_gzip = B_gzip;
	X_w.S_content = S_content;
	if (stat(S_path.c_str(), &X_w.X_stat))
		abort();
	return S_path;
}

bool options(const std::vector<std::string>& Sa_args)
{
	// Parsing costs more than a small input's run, and the targets pick one
	// of a few argument lists per input: each list is parsed once, and the
	// bytes of the parsed object are kept as its image. The image owns the
	// texts and lists the object pointed to; switching lists writes the
	// other image over the object (the one object of the process stays at
	// its address, so its members' inner pointers stay valid).
	// A run that changed the object (assign(), setOut(), ...) shows in its
	// bytes: it may have released what the image held, so that image is
	// dropped and the object released (reset() leaves it holding nothing).
	struct xImage {
		std::vector<unsigned char> Ba;
		bool B_ok;
	};
	static std::map<std::vector<std::string>, xImage> Xm_images;
	static xImage* Xp_shown = nullptr;   // the image the object was given
	const size_t N_bytes = sizeof(TORVEL::cOption);
	unsigned char* Bp_opt = (unsigned char*)TORVEL::OPTION();

	std::vector<std::string> Sa = { "--out", file("res"), "--thread", "1" };
	Sa.insert(Sa.end(), Sa_args.begin(), Sa_args.end());
	auto X_it = Xm_images.find(Sa);
	if (X_it != Xm_images.end() && &X_it->second == Xp_shown
		&& !memcmp(Xp_shown->Ba.data(), Bp_opt, N_bytes))
		return Xp_shown->B_ok;
	if (Xp_shown && memcmp(Xp_shown->Ba.data(), Bp_opt, N_bytes)) {
		for (auto X_drop = Xm_images.begin(); X_drop != Xm_images.end(); ++X_drop)
			if (&X_drop->second == Xp_shown) {
				Xm_images.erase(X_drop);
				break;
			}
		TORVEL::OPTION()->reset();
		X_it = Xm_images.find(Sa);
	}
	Xp_shown = nullptr;
	if (X_it != Xm_images.end()) {
		memcpy(Bp_opt, X_it->second.Ba.data(), N_bytes);
		Xp_shown = &X_it->second;
		return Xp_shown->B_ok;
	}
	// A new list is parsed into an object that holds nothing, so that the
	// images already kept are left alone
	memcpy(Bp_opt, Ba_fresh.data(), N_bytes);
	xImage& X_new = Xm_images[Sa];
	X_new.B_ok = run([&] { testutil::parseOptions(Sa); });
	X_new.Ba.assign(Bp_opt, Bp_opt + N_bytes);
	Xp_shown = &X_new;
	return X_new.B_ok;
}

const std::vector<std::string>& pick(const std::vector<std::vector<std::string> >& Xa, uint8_t N)
{
	return Xa[N % Xa.size()];
}

} // namespace fuzz
