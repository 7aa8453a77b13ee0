// Variant annotation from a gene annotation file, and its process-wide
// instance.
#include "analyses/genesets/annot.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/errtable.h"
#include "dataset/io.h"
#include "dataset/io_select.h"
#include "core/option.h"
#include "core/stream.h"
#include "utils/genet.h"

namespace TORVEL {

// The process-wide annotator: created and run by kdAnnot, deleted and reset by ANNOclear, null
// while none exists.
cAnnotAnalysis* Cp_anno = nullptr;

namespace {

bool _isBlankTab(char c)
{
	return c == ' ' || c == '\t';
}

bool _isLineEnd(char c)
{
	return c == '\r' || c == '\n';
}

// A halt under an error name of the table, with a format built from the
// table's message.
[[noreturn]] void _haltNamed(const char* S_name, const char* S_func, const char* S_fmt, ...)
{
	va_list X_args;
	va_start(X_args, S_fmt);
	// Hands the variable arguments to __halt_main as a va_list; the function does not return.
	__halt_main(S_name, S_func, S_fmt, X_args);
}

// The table's message of a code followed by " of [file]".
std::string _fmtWithFile(_xErrType X_code, const char** Sp_name)
{
	// The record's name goes out through Sp_name, and the caller supplies the file path as the
	// last format argument.
	const xErrRecord* Xp_rec = findErrRecord((int)X_code);
	*Sp_name = Xp_rec->S_name;
	return std::string(Xp_rec->S_fmt) + " of [%s]";
}

// Value of the leading digits of a column (0 without any; values beyond the
// int range are held at its largest value).
int _leadingInt(const char* S_col)
{
	// 64-bit so the int limit can be checked before overflow: "12a" gives 12, "abc" or "-5" give
	// 0, and "99999999999" gives INT32_MAX.
	int64_t N = 0;
	for (const char* p = S_col; *p >= '0' && *p <= '9'; p++) {
		N = N * 10 + (*p - '0');
		if (N > INT32_MAX)
			return INT32_MAX;
	}
	return (int)N;
}

// Returned by genes() for any chromosome without a list, so the returned reference always stays
// valid.
const std::vector<_xAnnoGene> Xa_noGene;

} // namespace

/*
 * Settings
 */

xAnnoSetting xAnnoSetting::fromOptions()
{
	xAnnoSetting X;
	cOption* Cp_opt = OPTION();
	const char* S_path = assignedText("annogene");
	if (S_path) {
		X.B_geneFile = 1;
		X.S_geneFile = S_path;
	}
	if (Cp_opt->isAssigned("annorange")) {
		// Range annotation is enabled only when the option is also found by findOption.
		int N_idx = Cp_opt->findOption("annorange", 1);
		if (N_idx >= 0) {
			X.B_range = 1;
			X.N_range = Cp_opt->getOption(N_idx).X_value.N_value;
		}
	}
	if (Cp_opt->isAssigned("annosnp"))
		X.B_snp = 1;
	return X;
}

/*
 * The analysis
 */

cAnnotAnalysis::cAnnotAnalysis(cIO* Cp_inpIO) : cAnalysis(Cp_inpIO)
{
	X_set = xAnnoSetting::fromOptions();
	_init();
}

cAnnotAnalysis::cAnnotAnalysis(cIO* Cp_inpIO, const xAnnoSetting& X_inpSet)
	: cAnalysis(Cp_inpIO), X_set(X_inpSet)
{
	_init();
}

void cAnnotAnalysis::_init()
{
	int N_chr = OPTION()->N_chrCount;
	// One list per chromosome number from 0 to N_chrCount, so a chromosome number indexes its list
	// directly.
	Xa_annoGene.resize((size_t)(N_chr > 0 ? N_chr : 0) + 1);
	if (X_set.B_geneFile)
		_loadAnnoGene(X_set.S_geneFile.c_str());
	if (X_set.B_snp)
		__halt_format("cAnnotAnalysis", SYST_NULL_IMPLEMENT, "SNP-level annotation");
}

cAnnotAnalysis::~cAnnotAnalysis() {}

void cAnnotAnalysis::_loadAnnoGene(const char* S_path)
{
	static const char* const S_func = "_loadAnnoGene";
	cStrFile C_file(S_path, "Gene annotation file");
	std::string S_line;
	unsigned N_line = 0, N_loaded = 0, N_skipped = 0;
	while (C_file.gets(S_line)) {
		N_line++;
		// Columns: the starts of the first four, and how many there are
		const char* S = S_line.c_str();
		size_t N = S_line.size(), i = 0;
		size_t Na_start[4] = { 0, 0, 0, 0 };
		size_t Na_end[3] = { 0, 0, 0 };
		unsigned N_col = 0;
		// Records the starts of the first four columns and the ends of the first three, and counts
		// all columns. Blanks or tabs separate columns, and a line end stops the scan.
		for (;;) {
			while (i < N && _isBlankTab(S[i]))
				i++;
			if (i >= N || _isLineEnd(S[i]))
				break;
			if (N_col < 4)
				Na_start[N_col] = i;
			while (i < N && !_isBlankTab(S[i]) && !_isLineEnd(S[i]))
				i++;
			if (N_col < 3)
				Na_end[N_col] = i;
			N_col++;
		}
		if (N_col < 4) {
			const char* S_name = nullptr;
			std::string S_fmt = _fmtWithFile(INVL_ANNOGENE_FORMAT, &S_name);
			// An empty line counts as one (empty) column
			_haltNamed(S_name, S_func, S_fmt.c_str(), (int)N_line, 4, (int)(N_col ? N_col : 1),
				S_path);
		}
		// The name: from the fourth column to the end, trailing blanks and
		// line ends removed
		size_t N_nameEnd = N;
		// The name runs from the fourth column to the end of the line, inner blanks included; "1
		// 100 200 GENE A" gives the name "GENE A".
		while (N_nameEnd > Na_start[3] &&
			(_isBlankTab(S[N_nameEnd - 1]) || _isLineEnd(S[N_nameEnd - 1])))
			N_nameEnd--;
		std::string S_gene = S_line.substr(Na_start[3], N_nameEnd - Na_start[3]);
		if (S_gene.empty()) {
			const char* S_name = nullptr;
			std::string S_fmt = _fmtWithFile(NULL_ANNOGENENAME, &S_name);
			_haltNamed(S_name, S_func, S_fmt.c_str(), (int)N_line, S_path);
		}
		std::string S_chr = S_line.substr(Na_start[0], Na_end[0] - Na_start[0]);
		std::string S_from = S_line.substr(Na_start[1], Na_end[1] - Na_start[1]);
		std::string S_to = S_line.substr(Na_start[2], Na_end[2] - Na_start[2]);
		int N_chr = getChr(S_chr.c_str());
		// A chromosome that is not recognised has no list
		if (N_chr < 0 || (size_t)N_chr >= Xa_annoGene.size()) {
			N_skipped++;
			continue;
		}
		_xAnnoGene X;
		// Start and end keep only their leading digits (see _leadingInt).
		X.N_start = _leadingInt(S_from.c_str());
		X.N_end = _leadingInt(S_to.c_str());
		X.S_name = S_gene;
		Xa_annoGene[(size_t)N_chr].push_back(X);
		N_loaded++;
	}
	if (N_skipped)
		__output("WARNING", 31, 1, S_func,
			"[%d] lines of [%s] skipped, their chromosome is not recognised\n", (int)N_skipped,
			S_path);
	__output("NOTE", 32, 1, S_func, "[%d] annotation entries loaded\n", (int)N_loaded);
}

void cAnnotAnalysis::run()
{
	if (!Cp_IO)
		return;
	for (xVariant& X : Cp_IO->Xa_vrt)
		anno(X);
}

void cAnnotAnalysis::_printDist(std::string& S_text, int N_dist, int B_downstream)
{
	// "-" marks a gene downstream of the variant (the variant lies before it), "+" one upstream.
	// Up to 999 the unit is bp, up to 999999 rounded Kbp, above that rounded Mbp; 1500 gives
	// "2Kbp".
	S_text += B_downstream == 0 ? "-" : "+";
	char S_buf[64];
	if (N_dist <= 999)
		snprintf(S_buf, sizeof(S_buf), "%dbp", N_dist);
	else if (N_dist <= 999999)
		snprintf(S_buf, sizeof(S_buf), "%dKbp", (int)floor((double)N_dist / 1000.0 + 0.5));
	else
		snprintf(S_buf, sizeof(S_buf), "%dMbp", (int)floor((double)N_dist / 1000000.0 + 0.5));
	S_text += S_buf;
}

std::string cAnnotAnalysis::label(const xVariant& X_variant) const
{
	std::string S_label;
	const int N_chr = X_variant.chr;
	// Chromosomes outside 1..N_chrCount or without a list give "<NA>".
	if (N_chr < 1 || N_chr > OPTION()->N_chrCount || (size_t)N_chr >= Xa_annoGene.size())
		return "<NA>";
	const int64_t N_pos = X_variant.pos;
	const int64_t N_w = X_set.N_range;
	for (const _xAnnoGene& X : Xa_annoGene[(size_t)N_chr]) {
		const int64_t N_s = X.N_start, N_e = X.N_end;
		std::string S_add;
		// A variant inside a gene gets the plain name. With a range w, one within w bp gets a
		// distance: gene 1000-2000, w = 500, position 800 gives "GENE(-200bp)" and 2300 gives
		// "GENE(+300bp)". Matches are joined with commas in file order.
		if (N_s <= N_pos && N_pos <= N_e)
			S_add = X.S_name;
		else if (X_set.B_range) {
			// The lower edge of the window is held at 0.
			int64_t N_low = N_s - N_w > 0 ? N_s - N_w : 0;
			if (N_low <= N_pos && N_pos <= N_e + N_w) {
				S_add = X.S_name + "(";
				if (N_pos < N_s)
					_printDist(S_add, (int)(N_s - N_pos), 0);
				else
					_printDist(S_add, (int)(N_pos - N_e), 1);
				S_add += ")";
			}
		}
		if (S_add.empty())
			continue;
		if (!S_label.empty())
			S_label += ",";
		S_label += S_add;
	}
	return S_label.empty() ? std::string("<NA>") : S_label;
}

void cAnnotAnalysis::anno(xVariant& X_variant)
{
	std::string S_label = label(X_variant);
	// The label is copied into a new[] buffer. Whatever X_variant.anno held before must be null or
	// come from new[], because it is released with delete[].
	char* S_copy = new char[S_label.size() + 1];
	memcpy(S_copy, S_label.c_str(), S_label.size() + 1);
	delete[] X_variant.anno;
	X_variant.anno = S_copy;
}

const std::vector<_xAnnoGene>& cAnnotAnalysis::genes(int N_chr) const
{
	if (N_chr < 0 || (size_t)N_chr >= Xa_annoGene.size())
		return Xa_noGene;
	return Xa_annoGene[(size_t)N_chr];
}

size_t cAnnotAnalysis::size() const
{
	size_t N = 0;
	for (const auto& X : Xa_annoGene)
		N += X.size();
	return N;
}

/*
 * The instance
 */

cAnnotAnalysis* kdAnnot(cIO* Cp_IO)
{
	// Returns the existing instance whatever the settings now are. Only the first call builds the
	// annotator and labels every variant.
	if (Cp_anno)
		return Cp_anno;
	return kdAnnot(Cp_IO, xAnnoSetting::fromOptions());
}

cAnnotAnalysis* kdAnnot(cIO* Cp_IO, const xAnnoSetting& X_set)
{
	if (Cp_anno)
		return Cp_anno;
	// Building needs a dataset; a null cIO halts.
	if (!Cp_IO)
		__halt_format("kdAnnot", SYST_NULL_IO);
	Cp_anno = new cAnnotAnalysis(Cp_IO, X_set);
	Cp_anno->run();
	return Cp_anno;
}

void ANNOclear()
{
	// Resetting to null lets the next kdAnnot call build a fresh instance.
	delete Cp_anno;
	Cp_anno = nullptr;
}

} // namespace TORVEL
