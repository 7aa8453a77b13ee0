/*
 * Writes result files named "<prefix>.<suffix>", where the prefix comes from the run's output
 * option or is "res". cExporter::summon picks a writer from the requested type: a stdio file in
 * text or binary mode, or a zlib gzip stream. A BGZF request falls back to plain text with a
 * warning, and cBgzfExporter halts on every use. Each writer halts on a failed open, write or
 * close instead of returning an error, and records each file it opens with noteResultFile. open()
 * closes the current file and starts a new, truncated one under another suffix. pathSafeName turns
 * arbitrary text into a short file-name-safe piece.
 */
#include "core/exporter.h"

#include <cstdarg>
#include <cstring>
#include <zlib.h>

#include "core/option.h"

namespace TORVEL {

namespace {

// Shared by the warning in summon and by every halt in cBgzfExporter.
const char* const S_bgzfMsg = "Can't use BGZF option since this version is not supports gzip";

// Largest piece handed to gzwrite at once (its length is an unsigned).
const size_t GZ_CHUNK = (size_t)1 << 30;

// Formats into a string of whatever length the result has.
std::string _vformat(const char* S_fmt, va_list X_args)
{
	// The argument list is copied for each pass because it may be walked twice: first into the
	// 512-byte buffer, then again for a longer result. Example: a 600-character result returns 600
	// from the first pass, so a 600-character string is made and written with room 601 for the
	// terminator.
	va_list X_copy;
	va_copy(X_copy, X_args);
	char S_small[512];
	int N_len = vsnprintf(S_small, sizeof(S_small), S_fmt, X_copy);
	va_end(X_copy);
	// A negative length means formatting failed; the result is then empty.
	if (N_len < 0)
		return std::string();
	if ((size_t)N_len < sizeof(S_small))
		return std::string(S_small, (size_t)N_len);
	std::string S_ret((size_t)N_len, '\0');
	va_copy(X_copy, X_args);
	vsnprintf(&S_ret[0], (size_t)N_len + 1, S_fmt, X_copy);
	va_end(X_copy);
	return S_ret;
}

// Length of a text to write; a missing text stops the run.
size_t _textLen(const char* S_func, const char* S_text)
{
	if (!S_text)
		__halt_format(S_func, SYST_NULL_DATA, "text to export");
	return strlen(S_text);
}

} // namespace

/*
 * cExporter
 */

const char* outPrefix()
{
	// Read on each call, so a change to the option affects every name built afterwards.
	const char* S_out = OPTION()->S_out;
	return S_out ? S_out : "res";
}

void cExporter::_setName(const char* S_suffix)
{
	// The name becomes prefix, a dot, then the suffix; for example "res" and "txt" give "res.txt".
	if (!S_suffix)
		__halt_format("cExporter", SYST_NULL_DATA, "export file suffix");
	S_fn = outPrefix();
	S_fn += '.';
	S_fn += S_suffix;
}

cExporter* cExporter::summon(const char* S_suffix, char B_append, _xExportType N_type)
{
	// Cast to int so that a value outside the enum reaches the default branch and halts.
	switch ((int)N_type) {
	case EXPORT_DEFAULT:
		// Only an option value of exactly 1 selects gzip; any other value writes plain text.
		if (OPTION()->B_gz == 1)
			return new cGzipExporter(S_suffix, B_append, 0);
		return new cPlainExporter(S_suffix, B_append, 0);
	case EXPORT_TEXT:
		return new cPlainExporter(S_suffix, B_append, 0);
	case EXPORT_BINARY:
		return new cPlainExporter(S_suffix, B_append, 1);
	case EXPORT_GZIP:
		return new cGzipExporter(S_suffix, B_append, 0);
	// BGZF is never honoured: a warning is printed and a plain text writer is returned in its
	// place.
	case EXPORT_BGZF:
		__output("WARNING", 31, 1, "summon", "%s\n", S_bgzfMsg);
		return new cPlainExporter(S_suffix, B_append, 0);
	default:
		__halt("summon", "SYSERR: Unsupported export type [%d]\n", (int)N_type);
	}
}

/*
 * cPlainExporter
 */

cPlainExporter::cPlainExporter(const char* S_suffix, char B_append, char B_binary)
{
	_setName(S_suffix);
	// The "+" modes also open the file for reading; append keeps existing content, while the
	// others truncate it.
	const char* S_mode = B_binary ? (B_append ? "ab+" : "wb+") : (B_append ? "a+" : "w+");
	H_fp = fopen(S_fn.c_str(), S_mode);
	if (!H_fp)
		__halt("cPlainExporter", "Failed to open export file [%s]", S_fn.c_str());
	noteResultFile(S_fn);
}

cPlainExporter::~cPlainExporter()
{
	_close("~cPlainExporter");
	S_fn.clear();
}

void cPlainExporter::_close(const char* S_func)
{
	if (!H_fp)
		return;
	// The handle is cleared before fclose, so a later _close, such as from the destructor, finds
	// nothing to close.
	FILE* H_old = H_fp;
	H_fp = nullptr;
	// A buffered write that failed shows at the flush of fclose at the latest.
	bool B_err = ferror(H_old) != 0;
	// The error flag is read before fclose, because the stream cannot be queried once it is
	// closed.
	if (fclose(H_old) != 0 || B_err)
		__halt(S_func, "Failed to close export file [%s]", S_fn.c_str());
}

void cPlainExporter::_failWrite(const char* S_func)
{
	// The stream is left open; the halt's exit flushes and drops it.
	__halt(S_func, "Failed to write export file [%s]", S_fn.c_str());
}

void cPlainExporter::open(const char* S_suffix)
{
	// Unlike the constructor, open always truncates. It also turns buffering off right after
	// fopen, before any I/O, so each write reaches the file at once.
	_close("open");
	_setName(S_suffix);
	H_fp = fopen(S_fn.c_str(), "w+");
	if (!H_fp)
		__halt("open", "Can't open export file [%s]", S_fn.c_str());
	noteResultFile(S_fn);
	setvbuf(H_fp, nullptr, _IONBF, 0);
}

int cPlainExporter::fmt(const char* S_fmt, ...)
{
	if (!H_fp)
		__halt_format("fmt", SYST_NULL_IO);
	va_list X_args;
	va_start(X_args, S_fmt);
	int N_ret = vfprintf(H_fp, S_fmt, X_args);
	va_end(X_args);
	// A negative result from vfprintf halts; otherwise the number of characters written is
	// returned.
	if (N_ret < 0)
		_failWrite("fmt");
	return N_ret;
}

void cPlainExporter::put(const char* S_text)
{
	if (!H_fp)
		__halt_format("put", SYST_NULL_IO);
	size_t N_len = _textLen("put", S_text);
	// An empty text writes nothing, but it still passes the null check in _textLen.
	if (N_len && fwrite(S_text, 1, N_len, H_fp) != N_len)
		_failWrite("put");
}

void cPlainExporter::put(const char* S_text, size_t N_rep)
{
	if (!H_fp)
		__halt_format("put", SYST_NULL_IO);
	size_t N_len = _textLen("put", S_text);
	if (!N_len)
		return;
	// The text is written N_rep times in a row, and an N_rep of 0 writes nothing.
	for (size_t i = 0; i < N_rep; i++)
		if (fwrite(S_text, 1, N_len, H_fp) != N_len)
			_failWrite("put");
}

size_t cPlainExporter::write(const void* Vp_data, size_t N_size)
{
	if (!H_fp)
		__halt_format("write", SYST_NULL_IO);
	if (N_size && fwrite(Vp_data, 1, N_size, H_fp) != N_size)
		_failWrite("write");
	// Returns the full size, since any short write has already halted.
	return N_size;
}

void cPlainExporter::sampleWise(cIO* Cp_IO, const double* Ra_values)
{
	_sampleWise(Cp_IO, Ra_values);
}

/*
 * cGzipExporter
 */

cGzipExporter::cGzipExporter(const char* S_suffix, char B_append, char B_binary)
{
	(void)B_binary;
	_setName(S_suffix);
	// The binary flag is ignored, and append opens the gzip file in "ab" mode.
	H_gz = gzopen(S_fn.c_str(), B_append ? "ab" : "wb");
	if (!H_gz)
		__halt("cGzipExporter", "Failed to open export file [%s]", S_fn.c_str());
	noteResultFile(S_fn);
}

cGzipExporter::~cGzipExporter()
{
	// The close is logged only when a stream was still open.
	if (H_gz) {
		_close("~cGzipExporter");
		__verbose(0, "~cGzipExporter", "[%s] closed\n", S_fn.c_str());
	}
	S_fn.clear();
}

void cGzipExporter::_close(const char* S_func)
{
	if (!H_gz)
		return;
	gzFile H_old = (gzFile)H_gz;
	H_gz = nullptr;
	// Any result other than Z_OK is a failure, including errors from flushing the last buffered
	// data.
	if (gzclose(H_old) != Z_OK)
		__halt(S_func, "Failed to close export file [%s]", S_fn.c_str());
}

void cGzipExporter::_write(const char* S_func, const void* Vp_data, size_t N_size)
{
	if (!H_gz)
		__halt_format(S_func, SYST_NULL_IO);
	const char* S_p = (const char*)Vp_data;
	while (N_size) {
		// gzwrite takes an unsigned length and returns an int, so data is passed in pieces of at
		// most 1 GiB. Example: 2.5 GiB goes out as 1, 1 and 0.5 GiB. Zero bytes skip the loop but
		// still need an open stream.
		size_t N_part = N_size < GZ_CHUNK ? N_size : GZ_CHUNK;
		int N_done = gzwrite((gzFile)H_gz, S_p, (unsigned)N_part);
		// Any short or failed piece halts, so the caller never sees a partial write.
		if (N_done <= 0 || (size_t)N_done != N_part)
			__halt(S_func, "Failed to write export file [%s]", S_fn.c_str());
		S_p += N_part;
		N_size -= N_part;
	}
}

void cGzipExporter::open(const char* S_suffix)
{
	_close("open");
	_setName(S_suffix);
	// Always truncates, whatever append mode the writer was built with.
	H_gz = gzopen(S_fn.c_str(), "wb");
	if (!H_gz)
		__halt("open", "Can't open export file [%s]", S_fn.c_str());
	noteResultFile(S_fn);
}

int cGzipExporter::fmt(const char* S_fmt, ...)
{
	if (!H_gz)
		__halt_format("fmt", SYST_NULL_IO);
	// Formatted here rather than by the library, whose formatting buffer
	// would refuse long lines.
	va_list X_args;
	va_start(X_args, S_fmt);
	std::string S_text = _vformat(S_fmt, X_args);
	va_end(X_args);
	_write("fmt", S_text.data(), S_text.size());
	// The length is returned as an int, mirroring the plain writer's vfprintf count.
	return (int)S_text.size();
}

void cGzipExporter::put(const char* S_text)
{
	if (!H_gz)
		__halt_format("put", SYST_NULL_IO);
	_write("put", S_text, _textLen("put", S_text));
}

void cGzipExporter::put(const char* S_text, size_t N_rep)
{
	if (!H_gz)
		__halt_format("put", SYST_NULL_IO);
	size_t N_len = _textLen("put", S_text);
	if (!N_len)
		return;
	for (size_t i = 0; i < N_rep; i++)
		_write("put", S_text, N_len);
}

size_t cGzipExporter::write(const void* Vp_data, size_t N_size)
{
	_write("write", Vp_data, N_size);
	return N_size;
}

void cGzipExporter::sampleWise(cIO* Cp_IO, const double* Ra_values)
{
	_sampleWise(Cp_IO, Ra_values);
}

/*
 * cBgzfExporter
 */

cBgzfExporter::cBgzfExporter(const char* S_suffix, char B_append, char B_binary)
{
	(void)B_append;
	(void)B_binary;
	_setName(S_suffix);
	// Halts once the name is set, so no object of this type ever finishes construction.
	__halt("cBgzfExporter", "%s", S_bgzfMsg);
}

cBgzfExporter::~cBgzfExporter()
{
	S_fn.clear();
}

void cBgzfExporter::open(const char* S_suffix)
{
	(void)S_suffix;
	__halt("open", "%s", S_bgzfMsg);
}

int cBgzfExporter::fmt(const char* S_fmt, ...)
{
	(void)S_fmt;
	// Every output method of this writer halts with the null-I/O message.
	__halt_format("fmt", SYST_NULL_IO);
}

void cBgzfExporter::put(const char* S_text)
{
	(void)S_text;
	__halt_format("put", SYST_NULL_IO);
}

void cBgzfExporter::put(const char* S_text, size_t N_rep)
{
	(void)S_text;
	(void)N_rep;
	__halt_format("put", SYST_NULL_IO);
}

size_t cBgzfExporter::write(const void* Vp_data, size_t N_size)
{
	(void)Vp_data;
	(void)N_size;
	__halt_format("write", SYST_NULL_IO);
}

void cBgzfExporter::sampleWise(cIO* Cp_IO, const double* Ra_values)
{
	(void)Cp_IO;
	(void)Ra_values;
	__halt_format("sampleWise", SYST_NULL_IO);
}

std::string pathSafeName(const std::string& S_name)
{
	// Keeps at most the first 64 bytes and turns every byte outside ASCII letters, digits, '.',
	// '_' and '-' into '_'. A leading dot becomes '_', so the result is never hidden, "." or "..".
	// Example: "../a b" becomes "_._a_b".
	std::string S = S_name.substr(0, 64);
	for (char& C : S)
		if (!((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') ||
			C == '.' || C == '_' || C == '-'))
			C = '_';
	// Empty input becomes "_", so the result always has at least one character.
	if (S.empty())
		S = "_";
	if (S[0] == '.')
		S[0] = '_';
	return S;
}

} // namespace TORVEL
