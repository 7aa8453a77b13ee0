#include "core/stream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "core/common.h"
#include "core/option.h"

namespace TORVEL {

namespace {

const char* const STDIN_LABEL = "<<STANDARD INPUT>>";
// Read-ahead of the gzip library for compressed input and standard input.
#ifdef VESTRAL_FUZZ
// The fuzz targets' inputs are a few kilobytes: a large buffer would map and
// unmap blocks through the sanitizer's allocator for every input
const unsigned GZ_BUFFER = 8u * 1024u;
#else
const unsigned GZ_BUFFER = 128u * 1024u;
#endif
// Piece size of whole-line reads from gzip input.
const size_t GZ_LINE_CHUNK = 64u * 1024u;

inline gzFile _gz(void* H) { return static_cast<gzFile>(H); }
inline FILE* _fp(void* H) { return static_cast<FILE*>(H); }

[[noreturn]] void _haltAlloc(const char* S_func, size_t N_size, int N_line)
{
	__halt_format(S_func, FAIL_MEMALLOC_W_SYSMSG,
		(int)(N_size > (size_t)INT_MAX ? INT_MAX : N_size), "core/stream", N_line,
		strerror(ENOMEM));
}

// A line made of blanks, tabs, carriage returns and line feeds only (an
// empty text included).
bool _isBlank(const char* S, size_t N)
{
	for (size_t i = 0; i < N; i++)
		if (S[i] != ' ' && S[i] != '\t' && S[i] != '\r' && S[i] != '\n')
			return false;
	return true;
}

inline bool _passEmpty() { return OPTION()->B_passemptyline == 1; }

void _unclearEnd(const char* S, size_t N)
{
	if (N == 0 || S[0] == '\n' || S[0] == '\r')
		__verbose(0, "gets", "Unclear end found\n");
}

// Home directory of a user from the user database: by name, or of the real
// user id when the name is null. False when the database has no entry.
bool _homeDir(const char* S_user, std::string& S_home)
{
	long N_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
	std::vector<char> Sa_buf(N_hint > 0 ? (size_t)N_hint : 1024u);
	for (;;) {
		passwd X_pw;
		passwd* Xp_res = nullptr;
		int N_err = S_user ?
			getpwnam_r(S_user, &X_pw, Sa_buf.data(), Sa_buf.size(), &Xp_res) :
			getpwuid_r(getuid(), &X_pw, Sa_buf.data(), Sa_buf.size(), &Xp_res);
		if (N_err == ERANGE) {
			Sa_buf.resize(Sa_buf.size() * 2);
			continue;
		}
		if (N_err != 0 || !Xp_res || !Xp_res->pw_dir)
			return false;
		S_home = Xp_res->pw_dir;
		return true;
	}
}

} // namespace

/*
 * cStream
 */

const char* cStream::getName()
{
	return S_name.c_str();
}

/*
 * cStrFile
 */

cStrFile::cStrFile()
{
}

cStrFile::cStrFile(const char* path, const char* description, char mayFail, char binary)
{
	B_failed = (char)open(path, description, mayFail, binary);
}

cStrFile::cStrFile(FILE* file, const char* name, const char* description)
{
	H_handle = file;
	B_compressed = 0;
	B_failed = 0;
	B_binary = 0;
	S_desc = description;
	if (name) {
		try {
			S_name = name;
		} catch (std::bad_alloc&) {
			_haltAlloc("cStrFile", strlen(name) + 1, __LINE__);
		}
	}
}

cStrFile::~cStrFile()
{
	close();
	free(Sp_lineBuf);
}

const char* cStrFile::_label() const
{
	if (B_stdin)
		return STDIN_LABEL;
	return S_name.empty() ? "<<UNNAMED STREAM>>" : S_name.c_str();
}

int cStrFile::open(const char* path, const char* description, char mayFail, char binary)
{
	if (!path)
		__halt("open", "SYSERR : Empty path value");
	close();

	// Everything below reports the path as the caller gave it.
	std::string S_given;
	std::string S_opened;
	try {
		S_given = path;
		if (path[0] == '~') {
			size_t N_slash = S_given.find('/');
			std::string S_user = S_given.substr(1,
				N_slash == std::string::npos ? std::string::npos : N_slash - 1);
			std::string S_home;
			bool B_found = S_user.empty() ? _homeDir(nullptr, S_home) :
				_homeDir(S_user.c_str(), S_home);
			if (B_found)
				S_opened = S_home + (N_slash == std::string::npos ? std::string() :
					S_given.substr(N_slash));
			else {
				S_path.clear();
				if (mayFail)
					return 1;
				if (description)
					__halt_format("open", FAIL_OPEN_FILEWITHDESC, description, path);
				__halt_format("open", FAIL_OPEN_FILE, path);
			}
		} else
			S_opened = S_given;
		S_path = S_opened;
		S_name = S_given;
	} catch (std::bad_alloc&) {
		_haltAlloc("open", strlen(path) + 1, __LINE__);
	}
	S_desc = description;
	B_binary = binary ? 1 : 0;
	B_stdin = S_given == "." ? 1 : 0;

	const char* S_mode = B_binary ? "rb" : "r";
	int N_fd = -1;
	bool B_gzip = false;
	if (B_stdin) {
		// Standard input is read through the gzip library, which passes plain
		// data through unchanged, so no byte is lost to the probe. The
		// duplicate keeps descriptor 0 open after close.
		N_fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
		B_gzip = true;
	} else {
		N_fd = ::open(S_path.c_str(), O_RDONLY | O_CLOEXEC);
		struct stat X_st;
		if (N_fd >= 0 && fstat(N_fd, &X_st) == 0) {
			if (S_ISDIR(X_st.st_mode)) {
				::close(N_fd);
				N_fd = -1;
			} else if (S_ISREG(X_st.st_mode)) {
				// Regular file: probe the first two bytes without moving.
				unsigned char Ba_magic[2] = { 0, 0 };
				ssize_t N_got;
				do
					N_got = pread(N_fd, Ba_magic, 2, 0);
				while (N_got < 0 && errno == EINTR);
				B_gzip = N_got == 2 && Ba_magic[0] == 0x1f && Ba_magic[1] == 0x8b;
			} else
				// A pipe or device cannot be probed and reopened; the gzip
				// library reads it plain or compressed.
				B_gzip = true;
		}
	}

	if (N_fd >= 0) {
		if (B_gzip) {
			gzFile H_gz = gzdopen(N_fd, S_mode);
			if (H_gz) {
				gzbuffer(H_gz, GZ_BUFFER);
				H_handle = H_gz;
			} else
				::close(N_fd);
		} else {
			FILE* H_fp = fdopen(N_fd, S_mode);
			if (H_fp)
				H_handle = H_fp;
			else
				::close(N_fd);
		}
	}
	if (!H_handle) {
		S_path.clear();
		B_stdin = 0;
		if (mayFail)
			return 1;
		const char* S_shown = S_given == "." ? STDIN_LABEL : path;
		if (description)
			__halt_format("open", FAIL_OPEN_FILEWITHDESC, description, S_shown);
		__halt_format("open", FAIL_OPEN_FILE, S_shown);
	}
	B_compressed = B_gzip ? 1 : 0;
	B_failed = 0;
	N_lineNo = 0;
	return 0;
}

int cStrFile::close()
{
	S_path.clear();
	int N_ret = 0;
	if (H_handle)
		N_ret = B_compressed ? gzclose(_gz(H_handle)) : fclose(_fp(H_handle));
	H_handle = nullptr;
	B_compressed = 0;
	B_stdin = 0;
	N_lineNo = 0;
	return N_ret;
}

int cStrFile::end()
{
	if (!H_handle)
		return 1;
	return B_compressed ? gzeof(_gz(H_handle)) : feof(_fp(H_handle));
}

char cStrFile::isEnd()
{
	return end() ? 1 : 0;
}

void cStrFile::_checkError(const char* S_func)
{
	if (!H_handle)
		return;
	if (B_compressed) {
		int N_err = Z_OK;
		const char* S_msg = gzerror(_gz(H_handle), &N_err);
		// Z_BUF_ERROR is a truncated stream: data would be lost silently.
		if (N_err != Z_OK) {
			// The library names the stream by its descriptor ("<fd:4>: ");
			// the message names the file instead
			std::string S_text = S_msg ? S_msg : "";
			if (S_text.compare(0, 4, "<fd:") == 0) {
				size_t N_at = S_text.find(">: ");
				if (N_at != std::string::npos)
					S_text.erase(0, N_at + 3);
			}
			__halt(S_func, "GZIP library error : [%s] while reading [%s]", S_text.c_str(),
				_label());
		}
	} else if (ferror(_fp(H_handle)))
		__halt(S_func, "Failed to read [%s] : %s", _label(), strerror(errno));
}

void cStrFile::_checkEnd(const char* S_func)
{
	if (H_handle && B_compressed) {
		// gzread() and gzgetc() report the end of a stream cut in its
		// trailer as a clean end when the last request took exactly the
		// bytes the stream held (the check value was read into the
		// decoder with no room left for output, and the library does not
		// decode again at the end of the file). gzgets() decodes again and
		// flags the missing trailer; at a clean end it reads nothing.
		char Sa_one[2];
		if (gzgets(_gz(H_handle), Sa_one, 2) && Sa_one[0])
			gzungetc((unsigned char)Sa_one[0], _gz(H_handle));
	}
	_checkError(S_func);
}

bool cStrFile::isText(const char* S_line, size_t N_len)
{
	if (N_len && memchr(S_line, '\0', N_len))
		return false;
	// Carriage returns among the blanks that end the line are white space,
	// as in a CR LF line end ("a b\r  \n" as "a b\r\n")
	size_t N_body = N_len;
	if (N_body && S_line[N_body - 1] == '\n')
		N_body--;
	while (N_body && (S_line[N_body - 1] == '\r' || S_line[N_body - 1] == ' ' ||
		S_line[N_body - 1] == '\t'))
		N_body--;
	return !N_body || !memchr(S_line, '\r', N_body);
}

void cStrFile::_refuseLine(const char* S_line, size_t N_len)
{
	std::string S_why = "line [" + std::to_string((unsigned long long)N_lineNo) + "] ";
	if (N_len && memchr(S_line, '\0', N_len))
		S_why += "holds a NUL byte, which a text file cannot hold";
	else if (S_line[N_len - 1] == '\n')
		S_why += "holds a carriage return with text after it before its line feed, which "
			"splits the line; give the file with LF or CR LF line ends";
	else
		S_why += "holds a carriage return that no line feed follows: the file has CR-only "
			"line ends; give it with LF or CR LF line ends";
	__halt_format("gets", INVL_FILE_GENERAL, S_desc ? S_desc : "Input", _label(),
		S_why.c_str());
}

bool cStrFile::_readLine(std::string& S_line)
{
	S_line.clear();
	try {
		if (!B_compressed) {
			errno = 0;
			ssize_t N_got = getline(&Sp_lineBuf, &N_lineCap, _fp(H_handle));
			if (N_got < 0) {
				if (errno == ENOMEM)
					_haltAlloc("gets", N_lineCap * 2, __LINE__);
				_checkError("gets");
				return false;
			}
			N_lineNo++;
			if (!isText(Sp_lineBuf, (size_t)N_got))
				_refuseLine(Sp_lineBuf, (size_t)N_got);
			S_line.assign(Sp_lineBuf, (size_t)N_got);
			return true;
		}
		if (N_lineCap < GZ_LINE_CHUNK) {
			char* Sp_new = (char*)realloc(Sp_lineBuf, GZ_LINE_CHUNK);
			if (!Sp_new)
				_haltAlloc("gets", GZ_LINE_CHUNK, __LINE__);
			Sp_lineBuf = Sp_new;
			N_lineCap = GZ_LINE_CHUNK;
		}
		for (;;) {
			int N_piece = (int)(N_lineCap > (size_t)INT_MAX ? (size_t)INT_MAX : N_lineCap);
			// The library hands the piece out as a C string: a NUL byte in
			// it shows as fewer characters than the bytes it consumed
			z_off_t N_before = gztell(_gz(H_handle));
			if (!gzgets(_gz(H_handle), Sp_lineBuf, N_piece)) {
				_checkError("gets");
				if (S_line.empty())
					return false;
				break;
			}
			size_t N_len = strlen(Sp_lineBuf);
			z_off_t N_after = gztell(_gz(H_handle));
			if (N_before >= 0 && N_after >= N_before && (uint64_t)(N_after - N_before) != N_len) {
				N_lineNo++;
				S_line.append(Sp_lineBuf, N_len);
				S_line.push_back('\0');
				_refuseLine(S_line.data(), S_line.size());
			}
			S_line.append(Sp_lineBuf, N_len);
			if (N_len && Sp_lineBuf[N_len - 1] == '\n')
				break;
			if (N_len + 1 < (size_t)N_piece) {
				// Short piece without a line feed: the end of the input.
				_checkError("gets");
				break;
			}
		}
		N_lineNo++;
		if (!isText(S_line.data(), S_line.size()))
			_refuseLine(S_line.data(), S_line.size());
		return true;
	} catch (std::bad_alloc&) {
		_haltAlloc("gets", S_line.size() * 2, __LINE__);
	}
}

bool cStrFile::gets(std::string& S_line)
{
	S_line.clear();
	if (end())
		return false;
	for (;;) {
		if (!_readLine(S_line))
			return false;
		if (_passEmpty() && _isBlank(S_line.data(), S_line.size()))
			continue;
		break;
	}
	_unclearEnd(S_line.data(), S_line.size());
	return true;
}

bool cStrFile::getsFilled(std::string& S_line)
{
	S_line.clear();
	if (end())
		return false;
	do
		if (!_readLine(S_line))
			return false;
	while (_isBlank(S_line.data(), S_line.size()));
	return true;
}

char* cStrFile::gets(char* buffer, unsigned size)
{
	if (end())
		return nullptr;
	std::string S_line;
	for (;;) {
		if (!_readLine(S_line))
			return nullptr;
		if (!_passEmpty() || !_isBlank(S_line.data(), S_line.size()))
			break;
	}
	// A line is never handed out in pieces
	if (S_line.size() >= (size_t)size)
		__halt("gets", "A line of [%s] does not fit the buffer of [%u] bytes", _label(), size);
	memcpy(buffer, S_line.data(), S_line.size());
	buffer[S_line.size()] = '\0';
	_unclearEnd(buffer, S_line.size());
	return buffer;
}

char* cStrFile::ugets(char)
{
	if (end())
		return nullptr;
	std::string S_line;
	if (!_readLine(S_line))
		return nullptr;
	if (!S_line.empty() && S_line.back() == '\n')
		S_line.pop_back();
	char* Sp_ret = (char*)malloc(S_line.size() + 1);
	if (!Sp_ret)
		_haltAlloc("ugets", S_line.size() + 1, __LINE__);
	memcpy(Sp_ret, S_line.data(), S_line.size());
	Sp_ret[S_line.size()] = '\0';
	return Sp_ret;
}

long cStrFile::tell()
{
	if (!H_handle)
		return -1;
	return B_compressed ? (long)gztell(_gz(H_handle)) : ftell(_fp(H_handle));
}

int cStrFile::seek(unsigned long offset, int whence)
{
	bool B_fail = !H_handle;
	if (!B_fail) {
		if (B_compressed)
			B_fail = gzseek(_gz(H_handle), (z_off_t)(long)offset, whence) == -1;
		else
			B_fail = fseek(_fp(H_handle), (long)offset, whence) != 0;
	}
	if (B_fail)
		__halt("seek", "Seek to [%ld] failed", (long)offset);
	// Back at the start: no line read yet (elsewhere the reader says, see
	// setLineNo)
	if (offset == 0 && whence == SEEK_SET)
		N_lineNo = 0;
	return 0;
}

size_t cStrFile::_readItems(void* buffer, size_t itemSize, size_t n)
{
	if (!H_handle || !n)
		return 0;
	size_t N_got = B_compressed ? gzfread(buffer, itemSize, n, _gz(H_handle)) :
		fread(buffer, itemSize, n, _fp(H_handle));
	if (N_got < n)
		_checkEnd("read");
	return N_got;
}

size_t cStrFile::read(void* buffer, unsigned n)
{
	return _readItems(buffer, 1, n);
}

size_t cStrFile::read(unsigned char* buffer, unsigned n)
{
	return _readItems(buffer, 1, n);
}

size_t cStrFile::read(char* buffer, unsigned n)
{
	return _readItems(buffer, 1, n);
}

size_t cStrFile::read(unsigned int* buffer, unsigned n)
{
	return _readItems(buffer, sizeof(unsigned int), n);
}

size_t cStrFile::read(float* buffer, unsigned n)
{
	return _readItems(buffer, sizeof(float), n);
}

size_t cStrFile::read(double* buffer, unsigned n)
{
	return _readItems(buffer, sizeof(double), n);
}

bool cStrFile::canRewind() const
{
	if (!H_handle || B_stdin)
		return false;
	struct stat X_st;
	if (S_path.empty() || stat(S_path.c_str(), &X_st) != 0)
		return false;
	return S_ISREG(X_st.st_mode);
}

int cStrFile::rewind()
{
	if (B_stdin)
		__halt("rewind", "Input from STDIN does not supports rewind()");
	if (!H_handle)
		return 0;
	if (B_compressed) {
		N_lineNo = 0;
		if (gzrewind(_gz(H_handle)) == -1) {
			// A pipe or a device cannot be read again
			std::string S_why = "it is read twice, but it is not a regular file (a pipe or "
				"a device cannot be read again); give it as a file";
			__halt_format("rewind", INVL_FILE_GENERAL, S_desc ? S_desc : "Input", _label(),
				S_why.c_str());
		}
	} else
		::rewind(_fp(H_handle));
	N_lineNo = 0;
	return 0;
}

/*
 * cNetFile
 */

cNetFile::cNetFile(const char* url, const char* description)
{
	S_desc = description;
	N_socket = -1;
	if (open(url, nullptr, 0, 0)) {
		if (description)
			__halt_format("cNetFile", FAIL_OPEN_URLWITHDESC, description, url ? url : "");
		__halt_format("cNetFile", FAIL_OPEN_URL, url ? url : "");
	}
}

cNetFile::~cNetFile()
{
	close();
}

std::string cNetFile::_getHost(const char* url, unsigned* port)
{
	static const char S_scheme[] = "http://";
	const size_t N_scheme = sizeof(S_scheme) - 1;
	if (!url || strncmp(url, S_scheme, N_scheme) != 0)
		__halt_format("_getHost", INVL_URLFORMAT, url ? url : "");
	std::string S_host(url + N_scheme);
	size_t N_slash = S_host.find('/');
	if (N_slash != std::string::npos)
		S_host.resize(N_slash);
	unsigned N_port = 80;
	size_t N_colon = S_host.find(':');
	if (N_colon != std::string::npos) {
		// The port: decimal digits only, 1 to 65535.
		std::string S_port = S_host.substr(N_colon + 1);
		S_host.resize(N_colon);
		unsigned long N_val = 0;
		bool B_ok = !S_port.empty() && S_port.size() <= 5;
		for (char c : S_port)
			if (c < '0' || c > '9')
				B_ok = false;
		if (B_ok)
			N_val = strtoul(S_port.c_str(), nullptr, 10);
		if (!B_ok || N_val == 0 || N_val > 65535)
			__halt_format("_getHost", INVL_URLFORMAT, url);
		N_port = (unsigned)N_val;
	}
	if (S_host.empty())
		__halt("_getHost", "No host URL was found on given url [%s]", url);
	if (port)
		*port = N_port;
	return S_host;
}

int cNetFile::open(const char* url, const char* description, char, char)
{
	if (!url)
		__halt("open", "SYSERR : Empty path value");
	close();
	if (description)
		S_desc = description;
	unsigned N_port = 80;
	std::string S_host = _getHost(url, &N_port);
	S_name = url;
	S_path = url;

	int N_sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (N_sock < 0)
		__halt_format("open", FAIL_SOCKCREATE, url);
	sockaddr_in X_addr;
	memset(&X_addr, 0, sizeof(X_addr));
	X_addr.sin_family = AF_INET;
	X_addr.sin_port = htons((uint16_t)N_port);
	bool B_ok = inet_pton(AF_INET, S_host.c_str(), &X_addr.sin_addr) == 1;
	if (B_ok) {
		B_ok = connect(N_sock, (sockaddr*)&X_addr, sizeof(X_addr)) == 0;
	}
	if (!B_ok) {
		::close(N_sock);
		__halt_format("open", FAIL_SOCKCONN, url);
	}
	N_socket = N_sock;
	B_failed = 0;
	return 0;
}

int cNetFile::close()
{
	S_path.clear();
	if (N_socket < 0)
		return 0;
	int N_res = ::close(N_socket);
	N_socket = -1;
	return N_res != 0 ? 1 : 0;
}

} // namespace TORVEL
