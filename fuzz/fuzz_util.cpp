#include "fuzz_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "core/common.h"
#include "core/option.h"
#include "support/testutil.h"

// Sanitizer settings of every target (ASAN_OPTIONS adds to them and wins).
// The quarantine keeps freed memory from being handed out again so that a
// use after free is caught; one input's run frees far less than 32 MB, while
// the default 256 MB had every run fill fresh pages, and their page faults
// were the largest single cost of a run.
extern "C" const char* __asan_default_options()
{
	return "quarantine_size_mb=32";
}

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

namespace {

// A parsed option object kept as bytes, with copies of its value texts
struct xImage {
	std::vector<unsigned char> Ba;
	std::vector<std::pair<int, std::string> > Xa_texts;   // record, text
	bool B_ok;
};

size_t _recordAt(int N_idx)
{
	const TORVEL::cOption* Cp_opt = TORVEL::OPTION();
	return (size_t)((const unsigned char*)&Cp_opt->getOption(N_idx) - (const unsigned char*)Cp_opt);
}

void _keepTexts(xImage& X)
{
	X.Xa_texts.clear();
	for (int i = 0; i < (int)TORVEL::N_OPTION; i++) {
		const TORVEL::xOption& X_opt = TORVEL::OPTION()->getOption(i);
		if (X_opt.X_type == TORVEL::OT_STRING && X_opt.X_value.S_value)
			X.Xa_texts.emplace_back(i, X_opt.X_value.S_value);
	}
}

// Gives the option object, changed by a run, the image it was given back;
// false when it cannot. A run changes records through assign() (readers set
// the options a file implies). A text that replaced no text is the run's own
// and is released; a text that replaced one of the image's released that
// one, which is made again from the copy and put in the image. An
// expression that changed cannot be made again.
bool _mend(xImage& X)
{
	TORVEL::cOption* Cp_opt = TORVEL::OPTION();
	unsigned char* Bp_opt = (unsigned char*)Cp_opt;
	std::vector<char*> Sa_own;
	std::vector<int> Na_remake;
	for (int i = 0; i < (int)TORVEL::N_OPTION; i++) {
		const TORVEL::xOption& X_now = Cp_opt->getOption(i);
		const size_t N_at = _recordAt(i);
		if (!memcmp(X.Ba.data() + N_at, &X_now, sizeof(X_now)))
			continue;
		TORVEL::xOption X_was;
		memcpy((void*)&X_was, X.Ba.data() + N_at, sizeof(X_was));
		if (X_now.X_type == TORVEL::OT_EXPR
			&& memcmp(&X_was.X_value, &X_now.X_value, sizeof(X_now.X_value)))
			return false;
		if (X_now.X_type == TORVEL::OT_STRING && X_now.X_value.S_value != X_was.X_value.S_value) {
			if (X_was.X_value.S_value)
				Na_remake.push_back(i);
			Sa_own.push_back(X_now.X_value.S_value);
		}
	}
	std::vector<std::pair<int, char*> > Xa_made;
	for (int i : Na_remake) {
		const std::string* Sp = nullptr;
		for (const auto& X_t : X.Xa_texts)
			if (X_t.first == i)
				Sp = &X_t.second;
		if (!Sp)
			return false;
		char* S_copy = (char*)malloc(Sp->size() + 1);
		if (!S_copy)
			abort();
		memcpy(S_copy, Sp->c_str(), Sp->size() + 1);
		Xa_made.emplace_back(i, S_copy);
	}
	for (char* S : Sa_own)
		free(S);
	memcpy(Bp_opt, X.Ba.data(), X.Ba.size());
	for (const auto& X_m : Xa_made) {
		TORVEL::xOption X_rec;
		memcpy((void*)&X_rec, Bp_opt + _recordAt(X_m.first), sizeof(X_rec));
		X_rec.X_value.S_value = X_m.second;
		memcpy(Bp_opt + _recordAt(X_m.first), (const void*)&X_rec, sizeof(X_rec));
		Cp_opt->refreshMember(X_rec.S_longName + 2);
	}
	if (!Xa_made.empty())
		memcpy(X.Ba.data(), Bp_opt, X.Ba.size());
	return true;
}

} // namespace

bool options(const std::vector<std::string>& Sa_args)
{
	// Parsing costs more than a small input's run, and the targets pick one
	// of a few argument lists per input: each list is parsed once, and the
	// bytes of the parsed object are kept as its image. The image owns the
	// texts and lists the object pointed to; switching lists writes the
	// other image over the object (the one object of the process stays at
	// its address, so its members' inner pointers stay valid).
	// A run that changed the object (assign(), setOut(), ...) shows in its
	// bytes: the image is given back where it can be (_mend), else it may
	// have lost what it held, so it is dropped and the object released
	// (reset() leaves it holding nothing).
	static std::map<std::vector<std::string>, xImage> Xm_images;
	static xImage* Xp_shown = nullptr;   // the image the object was given
	const size_t N_bytes = sizeof(TORVEL::cOption);
	unsigned char* Bp_opt = (unsigned char*)TORVEL::OPTION();

	std::vector<std::string> Sa = { "--out", file("res"), "--thread", "1" };
	Sa.insert(Sa.end(), Sa_args.begin(), Sa_args.end());
	auto X_it = Xm_images.find(Sa);
	if (Xp_shown && memcmp(Xp_shown->Ba.data(), Bp_opt, N_bytes))
		_mend(*Xp_shown);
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
	_keepTexts(X_new);
	Xp_shown = &X_new;
	return X_new.B_ok;
}

const std::vector<std::string>& pick(const std::vector<std::vector<std::string> >& Xa, uint8_t N)
{
	return Xa[N % Xa.size()];
}

} // namespace fuzz
