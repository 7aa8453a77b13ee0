#include "core/util.h"

#include <cerrno>
#include <climits>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/common.h"
#include "core/stream.h"
#include "core/memmgr.h"

extern char** environ;

namespace TORVEL {

namespace {

// System message of an error number (thread-safe form).
std::string _sysMessage(int N_err)
{
	char S_buf[256];
	return std::string(strerror_r(N_err, S_buf, sizeof(S_buf)));
}

inline bool _isBlank(char c) { return c == ' ' || c == '\t'; }
inline bool _isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits a text into [start, end) ranges at every separator.
void _splitAt(const char* S_text, char C_sep, std::vector<std::pair<const char*, const char*> >& Xa_items)
{
	const char* a = S_text;
	for (const char* p = S_text; ; p++) {
		if (*p == C_sep || *p == '\0') {
			Xa_items.emplace_back(a, p);
			if (*p == '\0') break;
			a = p + 1;
		}
	}
}

// White-space tokens as [start, end) ranges.
void _splitWS(const char* S_text, std::vector<std::pair<const char*, const char*> >& Xa_items)
{
	const char* p = S_text;
	while (_isSpace(*p)) p++;
	for (;;) {
		const char* a = p;
		while (*p && !_isSpace(*p)) p++;
		Xa_items.emplace_back(a, p);
		// A token that ends at a line end or at the end of the text is the last.
		if (!_isBlank(*p)) break;
		while (_isSpace(*p)) p++;
		if (*p == '\0') break;
	}
}

char** _makeItems(const std::vector<std::pair<const char*, const char*> >& Xa_items, size_t* Np_count)
{
	size_t N = Xa_items.size();
	char** Sa_ret = new (std::nothrow) char*[N];
	if (Sa_ret == nullptr)
		__halt_format("_makeItems", FAIL_MEMALLOC_W_SYSMSG, (int)(N * sizeof(char*)),
			"core/util", __LINE__, _sysMessage(ENOMEM).c_str());
	for (size_t i = 0; i < N; i++) {
		size_t L = (size_t)(Xa_items[i].second - Xa_items[i].first);
		char* S = (char*)malloc(L + 1);
		if (S == nullptr)
			__halt_format("_makeItems", FAIL_MEMALLOC_W_SYSMSG, (int)(L + 1),
				"core/util", __LINE__, _sysMessage(ENOMEM).c_str());
		memcpy(S, Xa_items[i].first, L);
		S[L] = '\0';
		Sa_ret[i] = S;
	}
	*Np_count = N;
	return Sa_ret;
}

// Base-10 integer of a whole item; false when characters remain after the
// number or it does not fit an int. An empty item is 0.
bool _itemInt(const std::string& S_item, int* Np_val)
{
	if (S_item.empty()) {
		*Np_val = 0;
		return true;
	}
	const char* S = S_item.c_str();
	char* Sp_end = nullptr;
	errno = 0;
	long N = strtol(S, &Sp_end, 10);
	if (*Sp_end != '\0' || errno == ERANGE || N < INT_MIN || N > INT_MAX)
		return false;
	*Np_val = (int)N;
	return true;
}

// Real of a whole item by kd_str2dbl; an empty item is 0.
bool _itemReal(const std::string& S_item, double* Rp_val)
{
	if (S_item.empty()) {
		*Rp_val = 0.0;
		return true;
	}
	return kd_isReal(S_item.c_str(), Rp_val);
}

typedef std::vector<std::pair<const char*, const char*> > vRange;

int* _makeInts(const vRange& Xa_items, size_t* Np_count)
{
	int* Na_ret = (int*)_sseAlloc(Xa_items.size(), sizeof(int), "loadIntValues", "core/util", __LINE__);
	for (size_t i = 0; i < Xa_items.size(); i++)
		if (!_itemInt(std::string(Xa_items[i].first, Xa_items[i].second), Na_ret + i)) {
			free(Na_ret);
			*Np_count = 0;
			return nullptr;
		}
	*Np_count = Xa_items.size();
	return Na_ret;
}

double* _makeReals(const vRange& Xa_items, size_t* Np_count)
{
	double* Ra_ret = (double*)_sseAlloc(Xa_items.size(), sizeof(double), "loadRealValues", "core/util", __LINE__);
	for (size_t i = 0; i < Xa_items.size(); i++)
		if (!_itemReal(std::string(Xa_items[i].first, Xa_items[i].second), Ra_ret + i)) {
			free(Ra_ret);
			*Np_count = 0;
			return nullptr;
		}
	*Np_count = Xa_items.size();
	return Ra_ret;
}

// White-space tokens of a line; the single empty token of a blank line
// counts as none.
void _lineTokens(const std::string& S_line, std::vector<std::string>& Sa_tok)
{
	Sa_tok.clear();
	vRange Xa_items;
	_splitWS(S_line.c_str(), Xa_items);
	if (Xa_items.size() == 1 && Xa_items[0].first == Xa_items[0].second)
		return;
	for (auto& X : Xa_items)
		Sa_tok.emplace_back(X.first, X.second);
}

bool _isChrHeader(const std::string& S_tok)
{
	return S_tok.size() == 3 && strncasecmp(S_tok.c_str(), "CHR", 3) == 0;
}

// Reads the names of a marker-list file into a callback; false for a file
// without any line.
template <typename F>
bool _readMarkerFile(cStrFile& C_file, F&& fn_put)
{
	std::string S_line;
	std::vector<std::string> Sa_tok;
	if (!C_file.gets(S_line))
		return false;
	_lineTokens(S_line, Sa_tok);
	if (!Sa_tok.empty() && _isChrHeader(Sa_tok[0])) {
		while (C_file.gets(S_line)) {
			_lineTokens(S_line, Sa_tok);
			if (Sa_tok.size() < 2)
				__halt("_getString", "Null pointer given to make string in function [%s]", "");
			fn_put(Sa_tok[1]);
		}
	} else {
		do {
			_lineTokens(S_line, Sa_tok);
			if (!Sa_tok.empty())
				fn_put(Sa_tok[0]);
		} while (C_file.gets(S_line));
	}
	return true;
}

} // namespace

// ---- List parsers --------------------------------------------------------

char** loadStringValues(const char* S_text, size_t* Np_count)
{
	return loadStringValues2(S_text, Np_count, ',');
}

char** loadStringValues2(const char* S_text, size_t* Np_count, char C_sep)
{
	*Np_count = 0;
	if (S_text == nullptr || S_text[0] == '\0')
		return nullptr;
	vRange Xa_items;
	_splitAt(S_text, C_sep, Xa_items);
	return _makeItems(Xa_items, Np_count);
}

char** loadStringValuesByWS(const char* S_text, size_t* Np_count)
{
	*Np_count = 0;
	if (S_text == nullptr || S_text[0] == '\0')
		return nullptr;
	vRange Xa_items;
	_splitWS(S_text, Xa_items);
	return _makeItems(Xa_items, Np_count);
}

void freeStringValues(char** Sa_items, size_t N_count)
{
	if (Sa_items == nullptr)
		return;
	for (size_t i = 0; i < N_count; i++)
		free(Sa_items[i]);
	delete[] Sa_items;
}

int* loadIntValues(const char* S_text, size_t* Np_count)
{
	*Np_count = 0;
	if (S_text == nullptr || S_text[0] == '\0')
		return nullptr;
	vRange Xa_items;
	_splitAt(S_text, ',', Xa_items);
	return _makeInts(Xa_items, Np_count);
}

int* loadIntValuesByWS(const char* S_text, size_t* Np_count)
{
	*Np_count = 0;
	if (S_text == nullptr || S_text[0] == '\0')
		return nullptr;
	vRange Xa_items;
	_splitWS(S_text, Xa_items);
	return _makeInts(Xa_items, Np_count);
}

double* loadRealValues(const char* S_text, size_t* Np_count)
{
	*Np_count = 0;
	if (S_text == nullptr || S_text[0] == '\0')
		return nullptr;
	vRange Xa_items;
	_splitAt(S_text, ',', Xa_items);
	return _makeReals(Xa_items, Np_count);
}

double* loadRealValuesByWS(const char* S_text, size_t* Np_count)
{
	*Np_count = 0;
	if (S_text == nullptr || S_text[0] == '\0')
		return nullptr;
	vRange Xa_items;
	_splitWS(S_text, Xa_items);
	return _makeReals(Xa_items, Np_count);
}

void loadFlags(const char* S_text, std::map<std::string, std::string>& Xm_flags)
{
	if (S_text == nullptr || S_text[0] == '\0')
		return;
	vRange Xa_items;
	_splitAt(S_text, ',', Xa_items);
	for (auto& X : Xa_items) {
		std::string S_item(X.first, X.second);
		size_t N_eq = S_item.find('=');
		if (N_eq == std::string::npos)
			Xm_flags[S_item] = std::string();
		else
			Xm_flags[S_item.substr(0, N_eq)] = S_item.substr(N_eq + 1);
	}
}

void loadGroupValues(const char* S_text, std::map<std::string, double>& Xm_values)
{
	if (S_text == nullptr || S_text[0] == '\0')
		return;
	vRange Xa_items;
	_splitAt(S_text, ',', Xa_items);
	size_t N_pos = 0;
	for (auto& X : Xa_items) {
		N_pos++;
		std::string S_item(X.first, X.second);
		size_t N_eq = S_item.find('=');
		if (N_eq == std::string::npos)
			__halt("loadGroupValues", "[%zu]th value [%s] does not have equal sign(=)!",
				N_pos, S_item.c_str());
		Xm_values[S_item.substr(0, N_eq)] = strtod(S_item.c_str() + N_eq + 1, nullptr);
	}
}

// ---- Decimal reader ------------------------------------------------------

namespace {
// Exponents past this many digits' worth read as this bound: far beyond the
// double range in either direction.
const int N_EXP_BOUND = 100000;
} // namespace

double kd_str2dbl(const char* S_text, char** Sp_end)
{
	const char* p = S_text;
	while (_isBlank(*p)) p++;
	const char* S_start = p;

	double R_sign = 1.0;
	if (*p == '+' || *p == '-') {
		if (*p == '-') R_sign = -1.0;
		p++;
	}

	bool B_digit = false;
	bool B_nonzero = false;
	double R_mant = 0.0;
	for (; *p >= '0' && *p <= '9'; p++) {
		R_mant = R_mant * 10.0 + (double)(*p - '0');
		B_digit = true;
		B_nonzero = B_nonzero || *p != '0';
	}
	if (*p == '.') {
		p++;
		double R_div = 10.0;
		for (; *p >= '0' && *p <= '9'; p++) {
			R_mant += (double)(*p - '0') / R_div;
			R_div *= 10.0;
			B_digit = true;
			B_nonzero = B_nonzero || *p != '0';
		}
	}
	// Without a mantissa digit nothing was a number.
	if (!B_digit) {
		if (Sp_end) *Sp_end = const_cast<char*>(S_text);
		return 0.0;
	}

	bool B_negExp = false;
	int N_exp = 0;
	if (*p == 'e' || *p == 'E') {
		p++;
		if (*p == '+' || *p == '-') {
			if (*p == '-') B_negExp = true;
			p++;
		}
		// Digits beyond any exponent a double can show keep it at that bound
		for (; *p >= '0' && *p <= '9'; p++)
			if (N_exp <= N_EXP_BOUND)
				N_exp = N_exp * 10 + (*p - '0');
	}
	if (Sp_end) *Sp_end = const_cast<char*>(p);

	// Only zero digits: zero, whatever the exponent
	if (!B_nonzero)
		return R_sign * 0.0;
	double R_val = 0.0;
	// A mantissa out of the normal range (fraction digits so far behind the
	// point that their divisor overflowed, so that they added nothing, or
	// an integer part beyond the range) goes to the C library as well
	if (N_exp <= 308 && std::isnormal(R_mant)) {
		double R_pow = 1.0;
		while (N_exp > 49) { R_pow *= 1e50; N_exp -= 50; }
		while (N_exp > 7) { R_pow *= 1e8; N_exp -= 8; }
		for (; N_exp > 0; N_exp--) R_pow *= 10.0;
		R_val = B_negExp ? R_mant / R_pow : R_mant * R_pow;
		if (std::isnormal(R_val))
			return R_sign * R_val;
	}
	// Outside the normal range (or a power beyond it) the digit arithmetic
	// cannot be trusted: the C library rounds the characters read to the
	// nearest double, an infinity for an overflow and 0 or a subnormal for an
	// underflow.
	std::string S_num(S_start, p);
	return strtod(S_num.c_str(), nullptr);
}

double kd_str2dbl(const char* S_text, const char** Sp_end)
{
	char* Sp = nullptr;
	double R = kd_str2dbl(S_text, &Sp);
	if (Sp_end) *Sp_end = Sp;
	return R;
}

double kd_str2dbl(const char* S_text, std::nullptr_t)
{
	return kd_str2dbl(S_text, (char**)nullptr);
}

bool kd_isReal(const char* S_text, double* Rp_value)
{
	if (S_text == nullptr)
		return false;
	char* Sp_end = nullptr;
	double R = kd_str2dbl(S_text, &Sp_end);
	if (Sp_end == S_text || *Sp_end != '\0')
		return false;
	if (Rp_value) *Rp_value = R;
	return true;
}

// ---- Marker lists --------------------------------------------------------

bool fetchMarkerList(const std::string& S_source,
	std::unordered_set<std::string>& Xs_names, const char* S_desc)
{
	cStrFile C_file(S_source.c_str(), S_desc, 1);
	if (C_file.isFailed()) {
		__notice(1, "fetchMarkerList", "Marker list [%s] looks like not a file, try to get as list\n",
			S_source.c_str());
		size_t N = 0;
		char** Sa = loadStringValues(S_source.c_str(), &N);
		for (size_t i = 0; i < N; i++)
			Xs_names.insert(Sa[i]);
		freeStringValues(Sa, N);
		return true;
	}
	return _readMarkerFile(C_file, [&](const std::string& S) { Xs_names.insert(S); });
}

bool fetchMarkerList(const std::string& S_path,
	std::vector<std::string>& Sa_names, const char* S_desc)
{
	cStrFile C_file(S_path.c_str(), S_desc, 1);
	if (C_file.isFailed())
		return false;
	return _readMarkerFile(C_file, [&](const std::string& S) { Sa_names.push_back(S); });
}

bool fetchMarkerList(const std::vector<std::map<std::string, int> >& Xa_maps,
	const std::string& S_path, std::vector<int>& Na_indices, const char* S_desc)
{
	cStrFile C_file(S_path.c_str(), S_desc, 1);
	if (C_file.isFailed())
		return false;
	return _readMarkerFile(C_file, [&](const std::string& S) {
		for (auto& Xm : Xa_maps) {
			auto X = Xm.find(S);
			if (X != Xm.end()) {
				Na_indices.push_back(X->second);
				break;
			}
		}
	});
}

namespace {

// Fields of a line at runs of blanks, tabs, CR and LF; with B_lineEnd a CR
// or LF where a field would start ends the line.
void _splitFields(const std::string& S_line, std::vector<std::string>& Sa_fields, bool B_lineEnd)
{
	Sa_fields.clear();
	size_t N = S_line.size(), i = 0;
	for (;;) {
		while (i < N && (B_lineEnd ? _isBlank(S_line[i]) : _isSpace(S_line[i])))
			i++;
		if (i >= N || (B_lineEnd && _isSpace(S_line[i])))
			break;
		size_t N_start = i;
		while (i < N && !_isSpace(S_line[i]))
			i++;
		Sa_fields.emplace_back(S_line, N_start, i - N_start);
	}
}

} // namespace

void appendG(std::string& S_line, double R_val)
{
	// std::to_chars rounds exactly, as the C library does; printf itself
	// writes infinities and NaN
	char S_buf[32];
	if (std::isfinite(R_val))
		S_line.append(S_buf, std::to_chars(S_buf, S_buf + sizeof(S_buf), R_val,
			std::chars_format::general, 6).ptr);
	else {
		int N_len = snprintf(S_buf, sizeof(S_buf), "%g", R_val);
		S_line.append(S_buf, N_len < 0 ? 0 : (size_t)N_len);
	}
}

void appendInt(std::string& S_line, long long N_val)
{
	char S_buf[24];
	S_line.append(S_buf, std::to_chars(S_buf, S_buf + sizeof(S_buf), N_val).ptr);
}

void splitFields(const std::string& S_line, std::vector<std::string>& Sa_fields)
{
	_splitFields(S_line, Sa_fields, false);
}

void splitLineFields(const std::string& S_line, std::vector<std::string>& Sa_fields)
{
	_splitFields(S_line, Sa_fields, true);
}

// ---- System helpers ------------------------------------------------------

bool getItselfPath(std::string& S_path)
{
	std::string S_link = "/proc/" + std::to_string((long)getpid()) + "/exe";
	std::vector<char> Sa_buf(512);
	for (;;) {
		ssize_t N = readlink(S_link.c_str(), Sa_buf.data(), Sa_buf.size());
		if (N < 0) {
			__log(LOG_BOTH, "readlink: %s\n", _sysMessage(errno).c_str());
			return false;
		}
		// A result that fills the buffer may have been cut: retry larger.
		if ((size_t)N < Sa_buf.size()) {
			std::string S_exe(Sa_buf.data(), (size_t)N);
			size_t N_slash = S_exe.rfind('/');
			if (N_slash == std::string::npos)
				return false;
			S_path = S_exe.substr(0, N_slash + 1);
			return true;
		}
		if (Sa_buf.size() >= ((size_t)1 << 20))
			return false;
		Sa_buf.resize(Sa_buf.size() * 2);
	}
}

void getMachineName(std::string& S_name)
{
	char S_buf[256];
	memset(S_buf, 0, sizeof(S_buf));
	if (gethostname(S_buf, sizeof(S_buf) - 1) != 0)
		S_buf[0] = '\0';
	S_buf[sizeof(S_buf) - 1] = '\0';
	S_name = S_buf;
}

bool fileExists(const std::string& S_path)
{
	FILE* H = fopen(S_path.c_str(), "r");
	if (H == nullptr)
		return false;
	fclose(H);
	return true;
}

int launchR(const std::string& S_script, const std::string& S_rDir)
{
	std::string S_prog = "Rscript";
	if (!S_rDir.empty())
		S_prog = S_rDir + (S_rDir.back() == '/' ? "" : "/") + S_prog;

	int Na_pipe[2];
	if (pipe2(Na_pipe, O_CLOEXEC) != 0) {
		__log(LOG_BOTH, "Failed to launch: %s\n", _sysMessage(errno).c_str());
		__halt("launchR", "See above error message");
	}
	posix_spawn_file_actions_t X_act;
	posix_spawn_file_actions_init(&X_act);
	posix_spawn_file_actions_adddup2(&X_act, Na_pipe[1], STDOUT_FILENO);

	std::string S_arg0 = "Rscript";
	std::string S_arg1 = S_script;
	char* Sa_argv[] = { &S_arg0[0], &S_arg1[0], nullptr };
	pid_t N_pid = 0;
	int N_err = S_rDir.empty()
		? posix_spawnp(&N_pid, S_prog.c_str(), &X_act, nullptr, Sa_argv, environ)
		: posix_spawn(&N_pid, S_prog.c_str(), &X_act, nullptr, Sa_argv, environ);
	posix_spawn_file_actions_destroy(&X_act);
	close(Na_pipe[1]);
	if (N_err != 0) {
		close(Na_pipe[0]);
		__log(LOG_BOTH, "Failed to launch: %s\n", _sysMessage(N_err).c_str());
		__halt("launchR", "See above error message");
	}

	// The script's standard output is read to its end and discarded.
	char Sa_buf[4096];
	for (;;) {
		ssize_t N = read(Na_pipe[0], Sa_buf, sizeof(Sa_buf));
		if (N > 0) continue;
		if (N < 0 && errno == EINTR) continue;
		break;
	}
	close(Na_pipe[0]);

	int N_status = 0;
	while (waitpid(N_pid, &N_status, 0) < 0) {
		if (errno != EINTR) {
			__log(LOG_BOTH, "Failed to launch: %s\n", _sysMessage(errno).c_str());
			__halt("launchR", "See above error message");
		}
	}
	int N_code = 0;
	if (WIFEXITED(N_status))
		N_code = WEXITSTATUS(N_status);
	else if (WIFSIGNALED(N_status))
		N_code = 128 + WTERMSIG(N_status);
	if (N_code != 0)
		__halt("launchR", "An error from R [Return code : %d]", N_code);
	return 0;
}

} // namespace TORVEL
