// A table writer that hands its bytes to the file's writer in large blocks.
#ifndef __KALDEN_DATASET_IO_BLOCK_H__
#define __KALDEN_DATASET_IO_BLOCK_H__

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/common.h"
#include "core/exporter.h"

namespace TORVEL {

// Collects what is written to it and passes it on to the wrapped writer a
// block of at least N_BLOCK bytes at a time, and the rest when it is closed
// (reset or destroyed). A file stream's own buffer is a few kilobytes, and a
// table of many rows then costs a system call per few kilobytes; a block
// this size goes to the file in one or two. The bytes, and their order, are
// those the wrapped writer would have received.
class cBlockWriter : public cExporter {
public:
	static const size_t N_BLOCK = (size_t)1 << 20;

	explicit cBlockWriter(cExporter* Cp_to) : C_to(Cp_to) {
		if (C_to)
			S_fn = C_to->getFileName();
		S_block.reserve(N_BLOCK + 4096);
	}
	~cBlockWriter() override { _pass(); }

	void open(const char* S_suffix) override {
		_pass();
		C_to->open(S_suffix);
		S_fn = C_to->getFileName();
	}
	int fmt(const char* S_fmt, ...) override KALDEN_PRINTF(2, 3);
	void put(const char* S_text) override {
		if (!S_text) {
			_pass();
			C_to->put(S_text);
			return;
		}
		S_block += S_text;
		_check();
	}
	void put(const char* S_text, size_t N_rep) override {
		if (!S_text) {
			_pass();
			C_to->put(S_text, N_rep);
			return;
		}
		for (size_t i = 0; i < N_rep; i++)
			S_block += S_text;
		_check();
	}
	size_t write(const void* Vp_data, size_t N_size) override {
		if (!Vp_data && N_size) {
			_pass();
			return C_to->write(Vp_data, N_size);
		}
		S_block.append((const char*)Vp_data, N_size);
		_check();
		return N_size;
	}
	void sampleWise(cIO* Cp_IO, const double* Ra_values) override {
		_pass();
		C_to->sampleWise(Cp_IO, Ra_values);
	}

	cBlockWriter(const cBlockWriter&) = delete;
	cBlockWriter& operator=(const cBlockWriter&) = delete;
private:
	xWriter C_to;
	std::string S_block;

	void _check() {
		if (S_block.size() >= N_BLOCK)
			_pass();
	}
	void _pass() {
		if (S_block.empty() || !C_to)
			return;
		C_to->write(S_block.data(), S_block.size());
		S_block.clear();
	}
};

inline int cBlockWriter::fmt(const char* S_fmt, ...)
{
	char Sa_buf[512];
	va_list X_args;
	va_start(X_args, S_fmt);
	const int N_len = vsnprintf(Sa_buf, sizeof(Sa_buf), S_fmt, X_args);
	va_end(X_args);
	if (N_len < 0)
		__halt("fmt", "Failed to write export file [%s]", S_fn.c_str());
	if ((size_t)N_len < sizeof(Sa_buf))
		S_block.append(Sa_buf, (size_t)N_len);
	else {
		const size_t N_at = S_block.size();
		S_block.resize(N_at + (size_t)N_len + 1);
		va_start(X_args, S_fmt);
		vsnprintf(&S_block[N_at], (size_t)N_len + 1, S_fmt, X_args);
		va_end(X_args);
		S_block.resize(N_at + (size_t)N_len);
	}
	_check();
	return N_len;
}

} // namespace TORVEL

#endif
