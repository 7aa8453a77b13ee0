// Input streams: every text or binary input file is read through cStream.
//
// cStrFile is the working stream: a local file by path ("~/..." and
// "~user/..." expanded through the user database), or standard input for the
// path ".". Gzip input is recognised by its content (first bytes 1F 8B),
// whatever the name, so every reader accepts plain and compressed files alike.
// A gzip stream that ends before its trailer (a cut file) stops the run at its
// end, naming the file, whether it is read by lines or in blocks.
// Lines are always read whole: a line never comes back as two records.
// Every line read is checked as text: a NUL byte, or a carriage return with
// text after it on the line (CR-only line ends, which would make the whole
// file one line, or a carriage return inside a line), stops the run naming
// the file and the line. A CR LF line end is kept as read, and so is a bare
// carriage return at the very end of the input; carriage returns among the
// blanks that end a line are white space ("a\r  \n" reads as "a\r\n"). The
// stream counts the lines it has read (blank ones included), so readers
// report the file's own line numbers (lineNo()).
//
// cNetFile is the unfinished HTTP stream; its reading operations stay pure, so
// it cannot be instantiated.
#ifndef __KALDEN_CORE_STREAM_H__
#define __KALDEN_CORE_STREAM_H__

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace TORVEL {

class cStream {
protected:
	const char* S_desc = nullptr;	// role of the file in messages (borrowed, may be null)
	std::string S_name;				// the path as the caller gave it ("" before any open)
	std::string S_path;				// the path actually opened, after "~" expansion
	void* H_handle = nullptr;		// FILE* or gzFile (see B_compressed)
	char B_compressed = 0;			// 1 when H_handle is a gzFile
	char B_failed = 1;				// 1 while no open has succeeded
	char B_binary = 0;				// 1 when opened for binary reading

public:
	cStream() {}
	cStream(const cStream&) = delete;
	cStream& operator=(const cStream&) = delete;
	virtual ~cStream() {}

	// Opens the path; returns 0 on success, 1 on a failure that mayFail
	// allows. Without mayFail a failure stops the run.
	virtual int open(const char* path, const char* description = nullptr,
		char mayFail = 0, char binary = 0) = 0;
	// Closes the handle; returns the library's close result (0 when nothing
	// was open).
	virtual int close() = 0;
	// Non-zero once a read has hit the end of the input (or nothing is open).
	virtual int end() = 0;
	// One line with its line end into the caller's buffer (at most size-1
	// bytes); null at the end of the input. A line that does not fit the
	// buffer stops the run, it is never handed out in pieces.
	virtual char* gets(char* buffer, unsigned size) = 0;
	// Current position (decompressed position for gzip input).
	virtual long tell() = 0;
	// Moves like fseek (whence 0 start, 1 current, 2 end); 0 on success, a
	// failure stops the run.
	virtual int seek(unsigned long offset, int whence) = 0;
	// Up to n bytes; the number of bytes read.
	virtual size_t read(void* buffer, unsigned n) = 0;
	virtual size_t read(unsigned char* buffer, unsigned n) = 0;
	virtual size_t read(char* buffer, unsigned n) = 0;
	// Up to n values as stored (host byte order); the number of whole
	// values read.
	virtual size_t read(unsigned int* buffer, unsigned n) = 0;
	virtual size_t read(double* buffer, unsigned n) = 0;
	// Back to the start; 0. Standard input cannot be rewound (the run stops),
	// nor a pipe or device read through cStrFile (the run stops naming it).
	virtual int rewind() = 0;
	// The stream's name: the path as the caller gave it to open.
	virtual const char* getName();

	// 1 when no open has succeeded yet, or the last one failed under mayFail
	// before any success. Read it right after a constructor with mayFail.
	char isFailed() const { return B_failed; }
	// The path actually opened ("~" expanded); "" when closed.
	const std::string& getPath() const { return S_path; }
	// Role given at open (may be null).
	const char* getDesc() const { return S_desc; }
	char isBinary() const { return B_binary; }
};

class cStrFile : public cStream {
	char* Sp_lineBuf = nullptr;		// reusable buffer of whole-line reads (malloc)
	size_t N_lineCap = 0;
	char B_stdin = 0;				// 1 when reading standard input (".")
	uint64_t N_lineNo = 0;			// lines read since the start of the input

	// Name shown in messages about this stream.
	const char* _label() const;
	// One raw line (line end kept) appended to an empty string; false when
	// nothing could be read. Counts the line and refuses one that is not
	// text (see isText).
	bool _readLine(std::string& S_line);
	// Stops the run: the line just read is not text.
	[[noreturn]] void _refuseLine(const char* S_line, size_t N_len);
	// Stops the run when the library reports a read error.
	void _checkError(const char* S_func);
	// At the end of the input (a read came back short): stops the run when
	// the library reports a read error, or, for gzip input, when the stream
	// does not end with its trailer.
	void _checkEnd(const char* S_func);
	// Bytes of whole items; the number of whole items read.
	size_t _readItems(void* buffer, size_t itemSize, size_t n);

public:
	cStrFile();
	cStrFile(const char* path, const char* description = nullptr,
		char mayFail = 0, char binary = 0);
	// Wraps an already open plain stream; the stream is closed with the
	// object. The name and the role, when given, are those its messages show.
	explicit cStrFile(FILE* file, const char* name = nullptr,
		const char* description = nullptr);
	~cStrFile() override;

	int open(const char* path, const char* description = nullptr,
		char mayFail = 0, char binary = 0) override;
	int close() override;
	int end() override;
	char* gets(char* buffer, unsigned size) override;
	long tell() override;
	int seek(unsigned long offset, int whence) override;
	size_t read(void* buffer, unsigned n) override;
	size_t read(unsigned char* buffer, unsigned n) override;
	size_t read(char* buffer, unsigned n) override;
	size_t read(unsigned int* buffer, unsigned n) override;
	size_t read(double* buffer, unsigned n) override;
	int rewind() override;

	// One whole line of any length, line end kept ("\n", or "\r\n" as in
	// the file; the last line may have none). Same --passemptyline and
	// verbose rules as gets(buffer, size). False only at the end of the
	// input.
	bool gets(std::string& S_line);
	// The next line that holds anything besides blanks, tabs and line ends
	// (line end kept); empty and blank lines are passed over whatever
	// --passemptyline says. False only at the end of the input.
	bool getsFilled(std::string& S_line);
	// Number in the file of the line read last (1 for the first line; 0
	// before any). Blank lines count, skipped or not.
	uint64_t lineNo() const { return N_lineNo; }
	// After a seek to the start of a line: the number of lines before it.
	void setLineNo(uint64_t N_before) { N_lineNo = N_before; }
	// True when the line can be text: no NUL byte, and no carriage return
	// but among the blanks, tabs and carriage returns that end the line
	// (before its line feed, or at the end of the text).
	static bool isText(const char* S_line, size_t N_len);
	// One whole line of any length without its line feed (a carriage return
	// before it stays), in a new buffer the caller releases with free().
	// An empty line gives an empty text; null only at the end of the input.
	// The argument is not used.
	char* ugets(char unused = 0);
	// Non-zero once a read has hit the end of the input.
	char isEnd();
	// Up to n 4-byte floats; the number of whole values read.
	size_t read(float* buffer, unsigned n);

	// 1 when the stream reads standard input.
	char isStdin() const { return B_stdin; }
	// True when rewind() can bring the stream back to its start: a regular
	// file (plain or gzip) opened by path.
	bool canRewind() const;
};

// Unfinished socket stream for "http://" addresses. Connecting works; the
// reading operations are not written, so the class stays abstract.
class cNetFile : public cStream {
	int N_socket = -1;				// connected socket, -1 when none
protected:
	void _init() {}
public:
	// Connects to the URL (dotted IPv4 host, no name lookup); failures stop
	// the run.
	cNetFile(const char* url, const char* description);
	~cNetFile() override;

	int open(const char* url, const char* description = nullptr,
		char mayFail = 0, char binary = 0) override;
	// Closes the socket; 1 when the close reported an error.
	int close() override;

	// Host part of an "http://host[:port][/...]" URL; the port (80 when not
	// given) goes to *port. A URL of another form stops the run.
	static std::string _getHost(const char* url, unsigned* port);
};

} // namespace TORVEL

#endif
