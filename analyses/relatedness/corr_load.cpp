// The loader of precomputed relationship matrices (--cor).
//
// Layouts, recognised by the file itself:
//  - GCTA: the path ends in ".grm" (any case); "<path>.id" holds "FID IID"
//    per line, "<path>.bin" the lower triangle row by row as 32-bit floats;
//    samples are matched by FID and IID;
//  - "EMMA_KIN": 8 magic bytes, the sample count, a reserved word, the lower
//    triangle row by row from the diagonal towards column 0 as doubles, a
//    trailing double, then one (length, IID) record per sample;
//  - paired: a first line "SAMP..." (or "IID1 IID2 CORR ...", as --makecor
//    pair writes it) followed by "IID1 IID2 value" lines that must give every
//    pair, the diagonal included; fields after the value are not read;
//  - square: s lines of s numbers in dataset order (no header), or a header
//    line of IIDs followed by one line of values per header name; a header
//    that begins "FID IID" (--makecor rvtests) has the sample's FID and IID
//    before the values of each line.
// Every layout but the paired one matches the samples by IID through the
// dataset's sample map; a sample's row is its data index.
//
// Empty and blank lines of the text layouts are passed over; messages give
// the file's own line numbers.
//
// Everything refused stops the run naming the file (and the line where there
// is one): a square row with more or fewer values than its matrix row, a
// square file whose data lines do not match its header, a value that is not a
// finite number (nan, inf, 1e400), a binary file shorter than its own counts,
// and any dataset sample that the file does not cover. So is a file that
// gives one cell two values: a square whose two triangles disagree, a pair
// given twice with different values, a GRM id file that lists a sample twice,
// and a GRM binary file longer than the triangle of its id file. Two values
// of a cell that agree to six significant digits are no contradiction; the
// upper triangle of a square's matrix, in dataset order, then takes the
// values of the lower one.
#include "analyses/relatedness/corr.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <vector>

#include "analyses/relatedness/pddt.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/stream.h"
#include "core/exporter.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrix_export.h"
#include "core/memmgr.h"
#include "utils/util.h"

namespace TORVEL {

namespace {

const char* const S_FUNC = "cCorrAnalysis";
const char* const S_FILE = "analyses/relatedness/corr_load";
const char* const S_DESC_ALTCOR = "Alternative correlation file";
const char* const S_DESC_OPEN = "Sample relatedness matrix file";
const char* const S_MISS_SUFFIX = "altcor.miss.lst";
// Bytes read at a time for a name record of an "EMMA_KIN" file.
const uint32_t N_NAMECHUNK = 65536;

// A printf text of a caller's literal format.
std::string _vtext(const char* S_fmt, va_list X_args)
{
	va_list X_copy;
	va_copy(X_copy, X_args);
	int N_len = vsnprintf(nullptr, 0, S_fmt, X_copy);
	va_end(X_copy);
	std::string S_out;
	if (N_len > 0) {
		S_out.resize((size_t)N_len + 1);
		vsnprintf(&S_out[0], S_out.size(), S_fmt, X_args);
		S_out.resize((size_t)N_len);
	}
	return S_out;
}

[[noreturn]] void _haltNamed(const char* S_name, const char* S_func, const char* S_fmt, ...)
{
	va_list X_args;
	va_start(X_args, S_fmt);
	__halt_main(S_name, S_func, S_fmt, X_args);
}

// The error table's message of the code, followed by the file it concerns.
[[noreturn]] void _haltCodeIn(const char* S_func, const std::string& S_path, int N_code, ...)
{
	const xErrRecord* Xp_rec = findErrRecord(N_code);
	if (!Xp_rec)
		__halt_format_args(S_func, N_code);
	va_list X_args;
	va_start(X_args, N_code);
	std::string S_msg = _vtext(Xp_rec->S_fmt, X_args);
	va_end(X_args);
	S_msg += " in [" + S_path + "]";
	_haltNamed(Xp_rec->S_name, S_func, "%s", S_msg.c_str());
}

[[noreturn]] void _haltAlloc(size_t N_count, size_t N_size, int N_line)
{
	_newArrayFailed(N_count, N_size, S_FUNC, S_FILE, N_line);
}

// Resizes a vector, stopping the run when the memory is not there.
template <typename T>
void _resize(std::vector<T>& Xa, size_t N_count, int N_line)
{
	try {
		Xa.resize(N_count);
	} catch (std::bad_alloc&) {
		_haltAlloc(N_count, sizeof(T), N_line);
	} catch (std::length_error&) {
		_haltAlloc(N_count, sizeof(T), N_line);
	}
}

// The whole field as a number (what strtod accepts); false when anything of
// it is left over.
bool _wholeNumber(const std::string& S_field, double& R_value)
{
	if (S_field.empty())
		return false;
	char* Sp_end = nullptr;
	R_value = strtod(S_field.c_str(), &Sp_end);
	return Sp_end == S_field.c_str() + S_field.size();
}

// Two values of one cell agree when they are equal to the sixth significant
// digit, the fewest the program writes a relationship with ("%g" of alt.cor
// and of the pedigree kinship; the square layouts of --makecor carry
// eleven): they differ by at most one unit of that digit, 1e-5 of the larger.
const double R_AGREE = 1e-5;

bool _agree(double R_a, double R_b)
{
	return R_a == R_b ||
		std::fabs(R_a - R_b) <= R_AGREE * std::max(std::fabs(R_a), std::fabs(R_b));
}

// The shortest text that reads back as the value.
std::string _shortest(double R)
{
	char Sa[40];
	for (int N_prec = 1; N_prec <= 17; N_prec++) {
		snprintf(Sa, sizeof(Sa), "%.*g", N_prec, R);
		if (strtod(Sa, nullptr) == R)
			break;
	}
	return Sa;
}

// The first line of a paired file: "SAMP" and one more character before a
// tab or a blank ("SAMP1\tSAMP2\tKINSHIP2" of the pedigree kinship), or the
// "IID1 IID2 CORR" that --makecor pair writes.
bool _isPairedHeader(const std::string& S_first)
{
	if (S_first.size() >= 6 && S_first.compare(0, 4, "SAMP") == 0 &&
			(S_first[5] == '\t' || S_first[5] == ' '))
		return true;
	std::vector<std::string> Sa = splitFields(S_first);
	return Sa.size() >= 3 && Sa[0] == "IID1" && Sa[1] == "IID2" && Sa[2] == "CORR";
}

bool _endsWithGrm(const std::string& S_path)
{
	return S_path.size() >= 4 && strcasecmp(S_path.c_str() + S_path.size() - 4, ".grm") == 0;
}

// A dataset sample with data: its record, or null.
xSample* _sampleWithData(cIO* Cp_IO, const std::string& S_iid)
{
	auto X_it = Cp_IO->Xm_sample.find(S_iid);
	if (X_it == Cp_IO->Xm_sample.end())
		return nullptr;
	xSample* Xp = &X_it->second;
	return Xp->N_idx >= 0 && (unsigned)Xp->N_idx < Cp_IO->N_sample ? Xp : nullptr;
}

// Stops the run at the first dataset sample (in dataset order) that the file
// does not cover.
void _requireAllSamples(cIO* Cp_IO, const std::vector<char>& Ba_covered, const char* S_func,
	const std::string& S_path)
{
	for (unsigned i = 0; i < Cp_IO->N_sample; i++)
		if (!Ba_covered[i]) {
			const xSample* Xp = Cp_IO->Xa_sample[i];
			__halt(S_func, "Sample [%s::%s] not exists in the altcor file [%s]",
				Xp->S_FID.c_str(), Xp->S_IID.c_str(), S_path.c_str());
		}
}

/*
 * Square text matrix
 */

// A relationship that is not a finite number (nan, inf, or a number beyond
// the double range such as 1e400) stops the run naming the value, its
// column and its line.
void _requireFinite(double R_value, const std::string& S_text, size_t N_col, uint64_t N_line,
	const std::string& S_path)
{
	if (!std::isfinite(R_value))
		__halt(S_FUNC, "Value [%s] in column [%d] of line [%llu] in alternative correlation "
			"file [%s] is not a finite number", S_text.c_str(), (int)(N_col + 1),
			(unsigned long long)N_line, S_path.c_str());
}

// One data line of values, at most N_want of them after N_skip label fields;
// more or fewer stop the run naming the line.
void _squareRow(const std::vector<std::string>& Sa_fields, size_t N_want, size_t N_skip,
	uint64_t N_line, const std::string& S_path, std::vector<double>& Ra_row)
{
	if (Sa_fields.size() > N_want + N_skip)
		_haltCodeIn(S_FUNC, S_path, INVL_CORFILE_MORESZSAMP, (int)N_line, (int)N_want);
	if (Sa_fields.size() < N_want + N_skip)
		_haltCodeIn(S_FUNC, S_path, INVL_CORFILE_LESSSZSAMP, (int)N_line, (int)N_want);
	_resize(Ra_row, N_want, __LINE__);
	for (size_t k = 0; k < N_want; k++) {
		if (!_wholeNumber(Sa_fields[N_skip + k], Ra_row[k]))
			__halt(S_FUNC, "Value [%s] in column [%d] of line [%llu] in alternative "
				"correlation file [%s] is not a number", Sa_fields[N_skip + k].c_str(),
				(int)(N_skip + k + 1), (unsigned long long)N_line, S_path.c_str());
		_requireFinite(Ra_row[k], Sa_fields[N_skip + k], N_skip + k, N_line, S_path);
	}
}

// A row of the square as the file gives it: its values and its line.
struct xSquareRow {
	const double* Ra_val;
	uint64_t N_line;
};

// The two triangles of the square must agree: the first cell of the lower
// triangle, in the order of the lines, that disagrees with its mirror stops
// the run naming both. Sa_name names the samples of the rows; N_skip label
// fields come before the values of a line.
void _requireSymmetric(const std::vector<xSquareRow>& Xa_row,
	const std::vector<std::string>& Sa_name, size_t N_skip, const std::string& S_path)
{
	for (size_t r = 1; r < Xa_row.size(); r++)
		for (size_t c = 0; c < r; c++) {
			const double R_low = Xa_row[r].Ra_val[c], R_up = Xa_row[c].Ra_val[r];
			if (!_agree(R_low, R_up))
				__halt(S_FUNC, "Alternative correlation file [%s] is not symmetric: value [%s] in "
					"column [%d] of line [%llu] (samples [%s] and [%s]) differs from value [%s] in "
					"column [%d] of line [%llu]", S_path.c_str(), _shortest(R_low).c_str(),
					(int)(N_skip + c + 1), (unsigned long long)Xa_row[r].N_line,
					Sa_name[r].c_str(), Sa_name[c].c_str(), _shortest(R_up).c_str(),
					(int)(N_skip + r + 1), (unsigned long long)Xa_row[c].N_line);
		}
}

// The upper triangle of the matrix takes the values of the lower one, which
// is what its users read: the two differ at most in the rounding of a
// printed digit, and a matrix written back (alt.cor) is then symmetric too.
void _mirrorLower(double** Ra_mat, unsigned N_samp)
{
	for (unsigned i = 1; i < N_samp; i++)
		for (unsigned j = 0; j < i; j++)
			Ra_mat[j][i] = Ra_mat[i][j];
}

// S_first is the first line that is not blank and N_first its line; N_first
// is 0 when the file has no such line.
void _squareLoad(cIO* Cp_IO, cStrFile& C_in, uint64_t N_first, const std::string& S_first,
	double** Ra_mat)
{
	const std::string S_path = C_in.getName();
	const unsigned N_samp = Cp_IO->N_sample;

	// The first line: header names, or the first row of a matrix without
	// header
	std::vector<std::string> Sa_names;
	splitFields(S_first, Sa_names);
	// The labelled square (--makecor rvtests): a header "FID IID" before the
	// IIDs, and the sample's FID and IID before the values of each row
	const size_t N_skip =
		Sa_names.size() >= 3 && Sa_names[0] == "FID" && Sa_names[1] == "IID" ? 2 : 0;
	Sa_names.erase(Sa_names.begin(), Sa_names.begin() + (ptrdiff_t)N_skip);
	const size_t N_names = Sa_names.size();
	std::map<std::string, uint32_t> Xm_col;
	std::vector<double> Ra_first;
	_resize(Ra_first, N_names, __LINE__);
	bool B_string = false;
	for (size_t k = 0; k < N_names; k++) {
		Xm_col.emplace(Sa_names[k], (uint32_t)k);
		char* Sp_end = nullptr;
		Ra_first[k] = kd_str2dbl(Sa_names[k].c_str(), &Sp_end);
		if (*Sp_end && !B_string) {
			__notice(1, S_FUNC, "Non-numerical element[%s->%g] found in 1st line of "
				"alternative correlation file, it will be regarded as the header\n",
				Sa_names[k].c_str(), Ra_first[k]);
			B_string = true;
		}
	}
	// Lines read that are not blank
	uint64_t N_lines = N_first ? 1 : 0;

	// The data lines; whether the first line is a header is known only at the
	// end of the file, except when there are more data lines than either
	// reading allows
	std::vector<std::vector<double> > Ra_rows;
	std::vector<uint64_t> Na_lineOf;
	std::vector<std::string> Sa_fields;
	std::string S_line;
	while (C_in.getsFilled(S_line)) {
		N_lines++;
		const uint64_t N_line = C_in.lineNo();
		uint64_t N_data = N_lines - 1;
		if (N_data > N_names && N_lines > N_samp)
			__halt(S_FUNC, "Line [%llu] of alternative correlation file [%s] is beyond the "
				"[%d] samples of its header", (unsigned long long)N_line, S_path.c_str(),
				(int)N_names);
		splitFields(S_line, Sa_fields);
		try {
			Ra_rows.emplace_back();
			Na_lineOf.push_back(N_line);
		} catch (std::bad_alloc&) {
			_haltAlloc(Ra_rows.size() + 1, sizeof(Ra_rows[0]), __LINE__);
		}
		_squareRow(Sa_fields, N_names, N_skip, N_line, S_path, Ra_rows.back());
	}

	std::vector<xSquareRow> Xa_rows;
	std::vector<std::string> Sa_rowName;
	if (N_lines == N_samp && !N_skip) {
		// No header: the lines are the rows in dataset order
		if (B_string)
			__halt(S_FUNC, "This alternative correlation file have header, but # of samples "
				"are less");
		// Every row must be exactly as wide as the matrix
		if (N_names > N_samp)
			_haltCodeIn(S_FUNC, S_path, INVL_CORFILE_MORESZSAMP, (int)N_first, (int)N_samp);
		if (N_names < N_samp)
			_haltCodeIn(S_FUNC, S_path, INVL_CORFILE_LESSSZSAMP, (int)N_first, (int)N_samp);
		for (size_t k = 0; k < N_names; k++) {
			double R_lib = 0.0;
			if (_wholeNumber(Sa_names[k], R_lib))
				_requireFinite(R_lib, Sa_names[k], k, N_first, S_path);
			_requireFinite(Ra_first[k], Sa_names[k], k, N_first, S_path);
		}
		_resize(Xa_rows, N_samp, __LINE__);
		_resize(Sa_rowName, N_samp, __LINE__);
		for (unsigned r = 0; r < N_samp; r++) {
			Xa_rows[r] = r ? xSquareRow{ Ra_rows[r - 1].data(), Na_lineOf[r - 1] } :
				xSquareRow{ Ra_first.data(), N_first };
			Sa_rowName[r] = Cp_IO->Xa_sample[r]->S_IID;
		}
		_requireSymmetric(Xa_rows, Sa_rowName, N_skip, S_path);
		for (unsigned r = 0; r < N_samp; r++)
			for (unsigned c = 0; c < N_samp; c++)
				Ra_mat[r][c] = Xa_rows[r].Ra_val[c];
		_mirrorLower(Ra_mat, N_samp);
		__notice(1, S_FUNC, "AltCor format : No header, matrix format\n");
		return;
	}

	// A header of sample IDs
	if (B_string)
		__notice(1, S_FUNC, "AltCor format : String header, matrix format\n");
	else
		__notice(1, S_FUNC, "AltCor format : Non-string header, matrix format\n");
	if (Xm_col.size() < N_names)
		__halt(S_FUNC, "Duplicated key found in header of alternative correlation matrix [%s]",
			S_path.c_str());
	// One data line per header name
	if (Ra_rows.size() > N_names)
		__halt(S_FUNC, "Line [%llu] of alternative correlation file [%s] is beyond the "
			"[%d] samples of its header", (unsigned long long)Na_lineOf[N_names],
			S_path.c_str(), (int)N_names);
	if (Ra_rows.size() < N_names)
		__halt(S_FUNC, "Alternative correlation file [%s] ends at line [%llu] with [%d] data "
			"lines, but its header names [%d] samples", S_path.c_str(),
			(unsigned long long)(Na_lineOf.empty() ? N_first : Na_lineOf.back()),
			(int)Ra_rows.size(), (int)N_names);
	std::vector<uint32_t> Na_col;
	_resize(Na_col, N_samp, __LINE__);
	unsigned N_match = 0;
	for (unsigned j = 0; j < N_samp; j++) {
		auto X_it = Xm_col.find(Cp_IO->Xa_sample[j]->S_IID);
		if (X_it != Xm_col.end()) {
			Na_col[j] = X_it->second;
			N_match++;
		}
	}
	__notice(1, S_FUNC, "[%d/%d] samples matched from alternative correlation matrix\n",
		(int)N_match, (int)N_names);
	if (N_match != N_samp)
		__halt(S_FUNC, "Insufficient number of samples found[%d] in alternative correlation "
			"matrix [%s]", (int)N_match, S_path.c_str());
	_resize(Xa_rows, N_names, __LINE__);
	for (size_t r = 0; r < N_names; r++)
		Xa_rows[r] = xSquareRow{ Ra_rows[r].data(), Na_lineOf[r] };
	_requireSymmetric(Xa_rows, Sa_names, N_skip, S_path);
	for (unsigned j = 0; j < N_samp; j++) {
		const double* Ra_src = Ra_rows[Na_col[j]].data();
		for (unsigned k = 0; k < N_samp; k++)
			Ra_mat[j][k] = Ra_src[Na_col[k]];
	}
	_mirrorLower(Ra_mat, N_samp);

	// Header names that are no sample of the dataset, in byte order
	xWriter C_miss;
	unsigned N_miss = 0;
	for (const auto& X_col : Xm_col) {
		if (_sampleWithData(Cp_IO, X_col.first))
			continue;
		if (!C_miss) {
			C_miss.reset(cExporter::summon(S_MISS_SUFFIX, 0, EXPORT_DEFAULT));
			C_miss->put("IID\n");
			__output("OUTPUT", 36, 1, S_FUNC, "Samples in alternative correlation but not in "
				"dataset are exported to [%s.%s]\n", outPrefix(), S_MISS_SUFFIX);
		}
		if (N_miss < 5)
			__notice(1, S_FUNC, "Sample [%s] exists in alternative correlation file but not "
				"exists in dataset\n", X_col.first.c_str());
		C_miss->put(X_col.first.c_str());
		C_miss->put("\n");
		N_miss++;
	}
	if (N_miss)
		__notice(1, S_FUNC, "[%d] samples in alternative correlation are missing in dataset\n",
			(int)N_miss);
}

/*
 * GCTA file pair
 */

void _grmLoad(cIO* Cp_IO, const std::string& S_path, double** Ra_mat)
{
	__output("NOTE", 32, 1, S_FUNC, "Given sample relationship matrix is GRM format\n");
	const unsigned N_samp = Cp_IO->N_sample;
	std::map<std::string, unsigned> Xm_key;
	for (unsigned i = 0; i < N_samp; i++) {
		const xSample* Xp = Cp_IO->Xa_sample[i];
		Xm_key.emplace(Xp->S_FID + "|" + Xp->S_IID, i);
	}

	// The id file: one line per row of the binary file (blank lines are
	// none); a sample listed twice would have two rows
	const std::string S_idPath = S_path + ".id";
	cStrFile C_id(S_idPath.c_str(), "GRM id file");
	std::vector<int64_t> Na_pos;
	std::vector<char> Ba_covered;
	_resize(Ba_covered, N_samp, __LINE__);
	std::map<std::pair<std::string, std::string>, uint64_t> Xm_listed;
	std::string S_line;
	while (C_id.getsFilled(S_line)) {
		const uint64_t N_line = C_id.lineNo();
		std::string Sa_id[2];
		size_t N = S_line.size(), i = 0;
		int N_got = 0;
		for (; N_got < 2; N_got++) {
			while (i < N && (S_line[i] == ' ' || S_line[i] == '\t'))
				i++;
			size_t N_start = i;
			while (i < N && S_line[i] != ' ' && S_line[i] != '\t' && S_line[i] != '\r' &&
				S_line[i] != '\n')
				i++;
			if (i == N_start)
				break;
			Sa_id[N_got].assign(S_line, N_start, i - N_start);
		}
		if (N_got < 2)
			__halt(S_FUNC, "Line [%d] in sample relatedness matrix file [%s] is invalid",
				(int)N_line, S_idPath.c_str());
		uint64_t N_before = 0;
		try {
			auto X_ins = Xm_listed.emplace(std::make_pair(Sa_id[0], Sa_id[1]), N_line);
			if (!X_ins.second)
				N_before = X_ins.first->second;
		} catch (std::bad_alloc&) {
			_haltAlloc(Xm_listed.size() + 1, sizeof(std::string) * 2 + sizeof(uint64_t),
				__LINE__);
		}
		if (N_before)
			__halt(S_FUNC, "Sample [%s::%s] is listed twice in GRM id file [%s], at lines [%llu] "
				"and [%llu]", Sa_id[0].c_str(), Sa_id[1].c_str(), S_idPath.c_str(),
				(unsigned long long)N_before, (unsigned long long)N_line);
		auto X_it = Xm_key.find(Sa_id[0] + "|" + Sa_id[1]);
		int64_t N_pos = -1;
		if (X_it != Xm_key.end()) {
			N_pos = X_it->second;
			Ba_covered[X_it->second] = 1;
		}
		try {
			Na_pos.push_back(N_pos);
		} catch (std::bad_alloc&) {
			_haltAlloc(Na_pos.size() + 1, sizeof(int64_t), __LINE__);
		}
	}
	C_id.close();
	Xm_listed.clear();
	_requireAllSamples(Cp_IO, Ba_covered, S_FUNC, S_path);
	const uint64_t N_grm = Na_pos.size();
	if (N_grm >= std::numeric_limits<unsigned>::max())
		__halt(S_FUNC, "GRM id file [%s] lists [%llu] samples, more than can be read",
			S_idPath.c_str(), (unsigned long long)N_grm);
	__notice(1, S_FUNC, "[%llu] samples are available in GRM file\n",
		(unsigned long long)N_grm);

	// The lower triangle, row by row
	const std::string S_binPath = S_path + ".bin";
	cStrFile C_bin(S_binPath.c_str(), "GRM file", 0, 1);
	std::vector<float> Ra_row;
	_resize(Ra_row, (size_t)N_grm, __LINE__);
	for (uint64_t i = 0; i < N_grm; i++) {
		if (C_bin.read(Ra_row.data(), (unsigned)(i + 1)) != i + 1)
			__halt(S_FUNC, "Failed to read GRM file [%s]: row [%llu] of [%llu] is incomplete",
				S_binPath.c_str(), (unsigned long long)(i + 1), (unsigned long long)N_grm);
		if (Na_pos[i] < 0)
			continue;
		unsigned N_pi = (unsigned)Na_pos[i];
		for (uint64_t j = 0; j <= i; j++) {
			if (Na_pos[j] < 0)
				continue;
			unsigned N_pj = (unsigned)Na_pos[j];
			if (!std::isfinite(Ra_row[j]))
				__halt(S_FUNC, "Value [%g] in row [%llu] of GRM file [%s] is not a finite number",
					(double)Ra_row[j], (unsigned long long)(i + 1), S_binPath.c_str());
			Ra_mat[N_pi][N_pj] = Ra_mat[N_pj][N_pi] = (double)Ra_row[j];
		}
	}
	// Values past the triangle belong to rows the id file does not list
	char S_more;
	if (C_bin.read(&S_more, 1) == 1)
		__halt(S_FUNC, "GRM file [%s] holds more than the [%llu] values of the lower triangle "
			"of the [%llu] samples listed in [%s]", S_binPath.c_str(),
			(unsigned long long)(N_grm * (N_grm + 1) / 2), (unsigned long long)N_grm,
			S_idPath.c_str());
}

// The X-chromosome adjustment (--x2): within each family listed with its
// members, every pair is scaled by its X-chromosome path coefficient; pairs of
// a member with a sample outside its family become 0.
void _x2Adjust(cIO* Cp_IO, double** Ra_mat)
{
	const unsigned N_samp = Cp_IO->N_sample;
	std::vector<char> Ba_mark, Ba_member;
	_resize(Ba_mark, N_samp, __LINE__);
	_resize(Ba_member, N_samp, __LINE__);
	for (const auto& X_fam : Cp_IO->Xm_family) {
		const std::vector<int>& Na_mem = X_fam.second.Na_memberIdx;
		if (Na_mem.empty())
			continue;
		for (int N_idx : Na_mem)
			if (N_idx < 0 || (unsigned)N_idx >= N_samp)
				__halt(S_FUNC, "SYSERR: Member [%d] of family [%s] is not a sample of the "
					"dataset", N_idx, X_fam.first.c_str());
		std::fill(Ba_member.begin(), Ba_member.end(), 0);
		for (int N_idx : Na_mem)
			Ba_member[N_idx] = 1;

		for (size_t a = 0; a < Na_mem.size(); a++) {
			unsigned i = (unsigned)Na_mem[a];
			xSample* Xp_i = Cp_IO->Xa_sample[i];
			std::fill(Ba_mark.begin(), Ba_mark.end(), 0);
			for (size_t b = 0; b <= a; b++) {
				unsigned j = (unsigned)Na_mem[b];
				xSample* Xp_j = Cp_IO->Xa_sample[j];
				xPDDTgraph Xm_graph;
				int N_top = buildGraph(Xm_graph, Xp_i, 1, 0);
				buildGraph(Xm_graph, Xp_j, 0, N_top);
				std::vector<double> Ra_coef;
				getX2coeff(Xm_graph, Ra_coef, Xp_i, Xp_i, Xp_j, 0, 1.0, 0, 0);
				double R_c = 0.0;
				if (Ra_coef.size() == 1)
					R_c = Ra_coef[0];
				else if (Ra_coef.size() == 2)
					R_c = (Ra_coef[0] + Ra_coef[1]) / 2.0;
				__verbose(1, S_FUNC, "[%s] <-> [%s] : %g\n", Xp_i->S_IID.c_str(),
					Xp_j->S_IID.c_str(), R_c);
				double R_scaled = Ra_mat[i][j] * R_c;
				Ra_mat[i][j] = Ra_mat[j][i] = R_scaled;
				Ba_mark[j] = 1;
			}
			// Later members of the family are set when their own row comes;
			// everything outside the family goes in the row and the column
			for (unsigned k = 0; k < N_samp; k++) {
				if (Ba_mark[k])
					continue;
				Ra_mat[i][k] = 0.0;
				if (!Ba_member[k])
					Ra_mat[k][i] = 0.0;
			}
		}
	}
}

} // namespace

/*
 * "EMMA_KIN" file (the magic bytes are already read)
 */

void cCorrAnalysis::_emmaxAltCorLoad(cStrFile& C_in, double** Ra_mat)
{
	static const char* const S_func = "_emmaxAltCorLoad";
	const std::string S_path = C_in.getName();
	const unsigned N_samp = Cp_IO->N_sample;
	__notice(1, S_func, "AltCor format : String header, EMMAX format\n\n");

	uint32_t Na_head[2] = { 0, 0 };
	if (C_in.read(Na_head, 2) != 2)
		__halt(S_func, "EMMA_KIN file [%s] is truncated in its header", S_path.c_str());
	const uint64_t N_file = Na_head[0];

	// The name records follow 16 header bytes, m (m + 1) / 2 doubles and the
	// trailing double
	const uint64_t N_pairs = N_file * (N_file + 1);  // twice the triangle, < 2^64
	const uint64_t N_maxPairs = ((uint64_t)std::numeric_limits<long>::max() - 24) / 4;
	if (N_pairs > N_maxPairs)
		__halt(S_func, "EMMA_KIN file [%s] announces [%llu] samples, more than any file can "
			"hold", S_path.c_str(), (unsigned long long)N_file);
	C_in.seek((unsigned long)(24 + 4 * N_pairs), 0);

	// The names; every record must be there in full, so nothing larger than
	// the file is ever allocated
	std::vector<int64_t> Na_row;
	std::vector<char> Ba_covered;
	_resize(Ba_covered, N_samp, __LINE__);
	std::string S_name;
	for (uint64_t k = 0; k < N_file; k++) {
		uint32_t N_len = 0;
		if (C_in.read(&N_len, 1) != 1)
			__halt(S_func, "EMMA_KIN file [%s] is truncated: it announces [%llu] samples but "
				"the name of sample [%llu] is missing", S_path.c_str(),
				(unsigned long long)N_file, (unsigned long long)(k + 1));
		S_name.clear();
		for (uint32_t N_left = N_len; N_left;) {
			uint32_t N_chunk = N_left < N_NAMECHUNK ? N_left : N_NAMECHUNK;
			size_t N_old = S_name.size();
			S_name.resize(N_old + N_chunk);
			if (C_in.read(&S_name[N_old], N_chunk) != N_chunk)
				__halt(S_func, "EMMA_KIN file [%s] is truncated: the name of sample [%llu] "
					"has length [%u], longer than the rest of the file", S_path.c_str(),
					(unsigned long long)(k + 1), N_len);
			N_left -= N_chunk;
		}
		xSample* Xp = _sampleWithData(Cp_IO, S_name);
		int64_t N_idx = Xp ? Xp->N_idx : -1;
		if (Xp)
			Ba_covered[Xp->N_idx] = 1;
		try {
			Na_row.push_back(N_idx);
		} catch (std::bad_alloc&) {
			_haltAlloc(Na_row.size() + 1, sizeof(int64_t), __LINE__);
		}
	}
	_requireAllSamples(Cp_IO, Ba_covered, S_func, S_path);

	// The triangle: row i holds M[i][i], M[i][i-1], ..., M[i][0]
	C_in.seek(16, 0);
	std::vector<double> Ra_row;
	_resize(Ra_row, (size_t)N_file, __LINE__);
	for (uint64_t i = 0; i < N_file; i++) {
		if (Na_row[i] < 0) {
			C_in.seek((unsigned long)(8 * (i + 1)), 1);
			continue;
		}
		if (C_in.read(Ra_row.data(), (unsigned)(i + 1)) != i + 1)
			__halt(S_func, "EMMA_KIN file [%s] is truncated in row [%llu]", S_path.c_str(),
				(unsigned long long)(i + 1));
		unsigned N_ri = (unsigned)Na_row[i];
		for (uint64_t k = 0; k <= i; k++) {
			int64_t N_rc = Na_row[i - k];
			if (N_rc < 0)
				continue;
			if (!std::isfinite(Ra_row[k]))
				__halt(S_func, "Value [%g] in row [%llu] of EMMA_KIN file [%s] is not a finite "
					"number", Ra_row[k], (unsigned long long)(i + 1), S_path.c_str());
			Ra_mat[N_ri][N_rc] = Ra_mat[N_rc][N_ri] = Ra_row[k];
		}
	}
}

/*
 * Paired file (the first line is read)
 */

void cCorrAnalysis::_pairedAltCorLoad(cStrFile& C_in, double** Ra_mat)
{
	static const char* const S_func = "_pairedAltCorLoad";
	const std::string S_path = C_in.getName();
	const unsigned N_samp = Cp_IO->N_sample;
	__notice(1, S_func, "AltCor format : String header, paired format\n\n");
	const double R_nan = std::numeric_limits<double>::quiet_NaN();
	for (unsigned i = 0; i < N_samp; i++)
		for (unsigned j = 0; j < N_samp; j++)
			Ra_mat[i][j] = R_nan;

	std::set<std::string> Xs_skipped;
	std::vector<std::string> Sa_fields;
	std::string S_line;
	while (C_in.getsFilled(S_line)) {
		const uint64_t N_line = C_in.lineNo();
		splitFields(S_line, Sa_fields);
		// Two names and a number; further fields are not read
		double R_val = 0.0;
		int N_got = Sa_fields.size() < 2 ? (int)Sa_fields.size() : 2;
		if (Sa_fields.size() >= 3 && _wholeNumber(Sa_fields[2], R_val))
			N_got = 3;
		if (N_got < 3)
			_haltCodeIn(S_func, S_path, INVL_CORFORMAT, (int)N_line, N_got, 3);
		_requireFinite(R_val, Sa_fields[2], 2, N_line, S_path);
		auto X_a = Cp_IO->Xm_sample.find(Sa_fields[0]);
		auto X_b = Cp_IO->Xm_sample.find(Sa_fields[1]);
		if (X_a == Cp_IO->Xm_sample.end() || X_b == Cp_IO->Xm_sample.end())
			_haltCodeIn(S_func, S_path, NULL_IID_IN_DATASET, Sa_fields[0].c_str(),
				Sa_fields[1].c_str(), (int)N_line);
		xSample* Xp_a = &X_a->second;
		xSample* Xp_b = &X_b->second;
		const xSample* Xp_lack = nullptr;
		if (Xp_a->B_isMissing || Xp_a->N_idx < 0)
			Xp_lack = Xp_a;
		else if (Xp_b->B_isMissing || Xp_b->N_idx < 0)
			Xp_lack = Xp_b;
		if (Xp_lack) {
			if (Xs_skipped.insert(Xp_lack->S_IID).second)
				__notice(1, S_func, "IID [%s] have not its data, will be skipped\n",
					Xp_lack->S_IID.c_str());
			continue;
		}
		const size_t N_a = (size_t)Xp_a->N_idx, N_b = (size_t)Xp_b->N_idx;
		// A pair given again must agree with what it was given
		const double R_had = Ra_mat[N_a][N_b];
		if (!std::isnan(R_had) && !_agree(R_val, R_had))
			__halt(S_func, "Line [%llu] of alternative correlation file [%s] gives samples [%s] "
				"and [%s] the value [%s], but an earlier line gave them [%s]",
				(unsigned long long)N_line, S_path.c_str(), Sa_fields[0].c_str(),
				Sa_fields[1].c_str(), Sa_fields[2].c_str(), _shortest(R_had).c_str());
		Ra_mat[N_a][N_b] = Ra_mat[N_b][N_a] = R_val;
	}

	for (unsigned i = 0; i < N_samp; i++)
		for (unsigned j = 0; j < N_samp; j++)
			if (std::isnan(Ra_mat[i][j])) {
				const xSample* Xp_i = Cp_IO->Xa_sample[i];
				const xSample* Xp_j = Cp_IO->Xa_sample[j];
				__halt(S_func, "Correlation for sampie pair [%s::%s] and [%s::%s] is lacked! "
					"(file [%s])", Xp_i->S_FID.c_str(), Xp_i->S_IID.c_str(),
					Xp_j->S_FID.c_str(), Xp_j->S_IID.c_str(), S_path.c_str());
			}
}

/*
 * The loader
 */

cCorrAnalysis::cCorrAnalysis(cIO* Cp_inpIO, const char* S_inpPath) : cAnalysis(Cp_inpIO)
{
	cOption* Cp_opt = OPTION();
	if (Cp_opt->B_corpearson == 1 || Cp_opt->B_ibs == 1 || Cp_opt->B_hybrid == 1 ||
		Cp_opt->B_medcor == 1 || Cp_opt->B_ktau == 1 || Cp_opt->B_empktau == 1)
		__halt_format(S_FUNC, CANT_DO_W_SOMEOPT, "Computation of sample relatedness", "--cor");
	const std::string S_path = S_inpPath ? S_inpPath : "";
	const bool B_grm = _endsWithGrm(S_path);

	// Without a dataset nothing can be matched: the files are only opened
	if (!Cp_IO) {
		Cp_corMat = new cStdMatrix();
		if (B_grm) {
			cStrFile C_id((S_path + ".id").c_str(), "GRM id file");
			cStrFile C_bin((S_path + ".bin").c_str(), "GRM file", 0, 1);
		} else {
			cStrFile C_in(S_path.c_str(), S_DESC_ALTCOR, 1, 0);
			if (C_in.isFailed())
				__halt_format(S_FUNC, FAIL_OPEN_FILEWITHDESC, S_DESC_OPEN, S_path.c_str());
		}
		return;
	}

	const unsigned N_samp = Cp_IO->N_sample;
	N_corSample = Cp_opt->B_founderonly == 1 ? Cp_IO->N_founder : N_samp;
	Xa_corSample = Cp_IO->Xa_sample;
	Cp_corMat = new cStdMatrix(N_samp, N_samp);
	double** Ra_mat = Cp_corMat->get();

	if (B_grm)
		_grmLoad(Cp_IO, S_path, Ra_mat);
	else {
		cStrFile C_in(S_path.c_str(), S_DESC_ALTCOR, 1, 0);
		if (C_in.isFailed())
			__halt_format(S_FUNC, FAIL_OPEN_FILEWITHDESC, S_DESC_OPEN, S_path.c_str());
		char Sa_magic[8];
		if (C_in.read(Sa_magic, 8) == 8 && memcmp(Sa_magic, "EMMA_KIN", 8) == 0)
			_emmaxAltCorLoad(C_in, Ra_mat);
		else {
			C_in.rewind();
			std::string S_first;
			uint64_t N_first = C_in.getsFilled(S_first) ? C_in.lineNo() : 0;
			if (_isPairedHeader(S_first))
				_pairedAltCorLoad(C_in, Ra_mat);
			else
				_squareLoad(Cp_IO, C_in, N_first, S_first, Ra_mat);
		}
	}

	if (Cp_opt->B_cordiag1 == 1)
		for (unsigned i = 0; i < N_samp; i++)
			if (Ra_mat[i][i] < 1.0)
				Ra_mat[i][i] = 1.0;
	if (Cp_opt->B_x2 == 1)
		_x2Adjust(Cp_IO, Ra_mat);
	if (Cp_opt->isAssigned("makecor")) {
		xNameList Sa_header;
		for (const xSample* Xp : Cp_IO->Xa_sample)
			Sa_header.push_back(Xp->S_IID);
		exportMatrix("alt.cor", Ra_mat, N_samp, N_samp, &Sa_header);
	}
}

} // namespace TORVEL
