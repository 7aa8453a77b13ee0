// Output writers. Every result, list and export file of a run is written
// through a cExporter made by cExporter::summon: the file is named by the
// output prefix (--out), a dot and the caller's suffix, and is plain text,
// plain binary or gzip-compressed (the name never changes with the kind).
// The caller owns the writer; deleting it closes the file.
//
// A failure to write or to close the file (a full disk) stops the run, so a
// truncated result never ends in a successful exit.
#ifndef __KALDEN_CORE_EXPORTER_H__
#define __KALDEN_CORE_EXPORTER_H__

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"

namespace TORVEL {

class cIO;

// Kinds of writer asked of summon.
typedef enum _xExportType {
	EXPORT_DEFAULT = 0,  // gzip with --gz, plain text otherwise
	EXPORT_TEXT = 1,     // plain text
	EXPORT_BINARY = 2,   // plain binary
	EXPORT_GZIP = 3,     // gzip
	EXPORT_BGZF = 4,     // blocked gzip: not available, plain text instead
} _xExportType;

class cExporter {
protected:
	std::string S_fn;  // prefix, dot, suffix

	// Builds S_fn from the --out value and the suffix.
	void _setName(const char* S_suffix);
	// One line "FID\tIID\tvalue" per sample of the dataset, through fmt;
	// defined in dataset/table.cpp, beside the sample list it reads.
	void _sampleWise(cIO* Cp_IO, const double* Ra_values);
public:
	cExporter() {}
	virtual ~cExporter() {}

	// A new writer of the given kind on "<--out>.<suffix>"; append 1 keeps
	// what the file holds and writes after it.
	static cExporter* summon(const char* S_suffix, char B_append, _xExportType N_type);
	// Same, for callers that pass the kind as a number (0 to 4; any other
	// value stops the run).
	static cExporter* summon(const char* S_suffix, char B_append, int N_type) {
		return summon(S_suffix, B_append, (_xExportType)N_type);
	}
	static cExporter* summon(const std::string& S_suffix, char B_append, int N_type) {
		return summon(S_suffix.c_str(), B_append, (_xExportType)N_type);
	}

	// Closes the current file, if any, and opens the file of a new suffix
	// (truncated).
	virtual void open(const char* S_suffix) = 0;
	// printf-style output; the format must be the caller's literal text,
	// never data. Returns the number of characters written.
	virtual int fmt(const char* S_fmt, ...) KALDEN_PRINTF(2, 3) = 0;
	// Writes the text unchanged (it is data, not a format).
	virtual void put(const char* S_text) = 0;
	// Writes the text N_rep times.
	virtual void put(const char* S_text, size_t N_rep) = 0;
	// Writes N_size raw bytes; returns N_size.
	virtual size_t write(const void* Vp_data, size_t N_size) = 0;
	// One line "FID\tIID\tvalue\n" ("%g") per listed sample of the dataset;
	// Ra_values holds one value per sample in Xa_sample order.
	virtual void sampleWise(cIO* Cp_IO, const double* Ra_values) = 0;

	// Name of the file, for messages.
	const char* getFileName() const { return S_fn.c_str(); }
};

// A writer owned by the caller's scope.
typedef std::unique_ptr<cExporter> xWriter;

// The output prefix of every file name: the --out value, or "res".
const char* outPrefix();

// Result files: every writer records the file it opened (any thread), and a
// halt lists them in its banner ("Result files written before the stop"), so
// that files a stopped run leaves behind are not taken for complete results.
// Kept in core/common.cpp, beside the halt path.
void noteResultFile(const std::string& S_path);
// The files noted so far, each once, in the order they were first opened.
std::vector<std::string> resultFiles();

// Plain text or binary file through the standard I/O library.
class cPlainExporter : public cExporter {
	FILE* H_fp = nullptr;

	void _close(const char* S_func);
	[[noreturn]] void _failWrite(const char* S_func);
public:
	cPlainExporter(const char* S_suffix, char B_append, char B_binary);
	~cPlainExporter() override;

	void open(const char* S_suffix) override;
	int fmt(const char* S_fmt, ...) override KALDEN_PRINTF(2, 3);
	void put(const char* S_text) override;
	void put(const char* S_text, size_t N_rep) override;
	size_t write(const void* Vp_data, size_t N_size) override;
	void sampleWise(cIO* Cp_IO, const double* Ra_values) override;
};

// gzip-compressed file; with append a new gzip member is added.
class cGzipExporter : public cExporter {
	void* H_gz = nullptr;  // gzFile

	void _close(const char* S_func);
	void _write(const char* S_func, const void* Vp_data, size_t N_size);
public:
	cGzipExporter(const char* S_suffix, char B_append, char B_binary);
	~cGzipExporter() override;

	void open(const char* S_suffix) override;
	int fmt(const char* S_fmt, ...) override KALDEN_PRINTF(2, 3);
	void put(const char* S_text) override;
	void put(const char* S_text, size_t N_rep) override;
	size_t write(const void* Vp_data, size_t N_size) override;
	void sampleWise(cIO* Cp_IO, const double* Ra_values) override;
};

// Blocked gzip output is not part of this program: the constructor stops
// the run, so none of the operations is ever reached.
class cBgzfExporter : public cExporter {
	[[maybe_unused]] void* H_bgzf = nullptr;
public:
	cBgzfExporter(const char* S_suffix, char B_append, char B_binary);
	~cBgzfExporter() override;

	void open(const char* S_suffix) override;
	int fmt(const char* S_fmt, ...) override KALDEN_PRINTF(2, 3);
	void put(const char* S_text) override;
	void put(const char* S_text, size_t N_rep) override;
	size_t write(const void* Vp_data, size_t N_size) override;
	void sampleWise(cIO* Cp_IO, const double* Ra_values) override;
};

// A file-name part made from data (a family ID, a gene name): characters
// outside [A-Za-z0-9._-] become '_', a leading '.' becomes '_', at most 64
// characters, never empty. Names like "../x" cannot leave the output folder.
std::string pathSafeName(const std::string& S_name);

} // namespace TORVEL

#endif
