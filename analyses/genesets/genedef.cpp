// Gene definition files: layout detection, the four readers and the
// clean-up after each file.
#include "analyses/genesets/genedef.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "analyses/genesets/setmgr.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "input/plink.h"
#include "core/stream.h"
#include "utils/genet.h"

namespace TORVEL {

namespace {

const char* const S_INTERGENIC = "intergenic";

inline bool _isBlank(char C)
{
	return C == ' ' || C == '\t';
}

inline bool _isLineEnd(char C)
{
	return C == '\r' || C == '\n' || C == '\0';
}

// " (file [path])", or with the line when the message lacks it.
std::string _where(const std::string& S_path, uint64_t N_line = 0)
{
	std::string S = " (file [" + S_path + "]";
	if (N_line)
		S += ", line [" + std::to_string((unsigned long long)N_line) + "]";
	return S + ")";
}

int _lineArg(uint64_t N_line)
{
	return N_line > (uint64_t)INT_MAX ? INT_MAX : (int)N_line;
}

// Progress on the terminal every 1000th line.
void _progress(const char* S_func, uint64_t N_line)
{
	if (N_line % 1000 == 0)
		__notice(0, S_func, "%llu entries loaded ... \r", (unsigned long long)N_line);
}

// One reader call's view of the gene map and the dataset: the variant name
// table, the assignable test, the per-gene duplicate check, the seen-genes
// table of the block rule and the ignored count.
class cGeneAdder {
	xGeneDefMap& Xm_gene;
	std::vector<xVariant>& Xa_vrt;
	const _xMaf* Xa_maf;
	bool B_allFreq;
	std::unordered_map<std::string, std::vector<int> > Xm_name;  // name -> indices
	struct xGene {
		std::vector<int>* Np_list;
		std::unordered_set<int> Ns_have;
	};
	std::unordered_map<std::string, xGene> Xm_touched;
	std::unordered_set<std::string> Xs_seen;
	std::string S_prev;
	const std::string& S_path;
public:
	uint64_t N_ignored = 0;

	cGeneAdder(xGeneDefMap& Xm_inpGene, cIO* Cp_IO, std::vector<xVariant>& Xa_inpVrt,
		const std::string& S_inpPath, bool B_names)
		: Xm_gene(Xm_inpGene), Xa_vrt(Xa_inpVrt), S_path(S_inpPath)
	{
		if (B_names)
			for (size_t i = 0; i < Xa_vrt.size(); i++)
				Xm_name[Xa_vrt[i].name ? Xa_vrt[i].name : ""].push_back((int)i);
		Xa_maf = Cp_IO ? Cp_IO->getMAF() : nullptr;
		const char* S_freq = OPTION()->S_freq;
		B_allFreq = S_freq && !strcmp(S_freq, "all");
	}

	// A variant can join a gene unless its frequency is exactly 0.
	bool assignable(size_t N_idx) const
	{
		if (!Xa_maf)
			return true;
		double R = B_allFreq ? Xa_maf[N_idx].R_allMaf : Xa_maf[N_idx].R_maf;
		return !(R == 0.0);
	}

	bool hasGene(const std::string& S_gene) const { return Xm_gene.count(S_gene) != 0; }

	// The gene's record, created with an empty list when absent.
	xGene& gene(const std::string& S_gene)
	{
		auto X_it = Xm_touched.find(S_gene);
		if (X_it != Xm_touched.end())
			return X_it->second;
		xGene& X = Xm_touched[S_gene];
		X.Np_list = &Xm_gene[S_gene];
		X.Ns_have.insert(X.Np_list->begin(), X.Np_list->end());
		return X;
	}

	// Appends the index unless the gene holds it already.
	static bool add(xGene& X, int N_idx)
	{
		if (!X.Ns_have.insert(N_idx).second)
			return false;
		X.Np_list->push_back(N_idx);
		return true;
	}

	// Every assignable dataset variant of the name.
	void addNamed(const std::string& S_gene, const std::string& S_vrt)
	{
		auto X_it = Xm_name.find(S_vrt);
		if (X_it == Xm_name.end())
			return;
		xGene& X = gene(S_gene);
		for (int N_idx : X_it->second) {
			if (!assignable((size_t)N_idx))
				continue;
			if (!add(X, N_idx)) {
				__verbose(1, "cSetManagerAnalysis", "[%s:%s] duplicated, will be ignored\n",
					S_gene.c_str(), S_vrt.c_str());
				N_ignored++;
			}
		}
	}

	// The lines of a gene follow each other (paired and PLINK layouts).
	void block(const std::string& S_gene, uint64_t N_line, const char* S_func)
	{
		if (Xs_seen.count(S_gene)) {
			if (S_gene != S_prev)
				plinkHalt(S_func, DUPL_GSID, plinkErrText(DUPL_GSID, S_gene.c_str(),
					_lineArg(N_line)) + _where(S_path));
		} else {
			Xs_seen.insert(S_gene);
			gene(S_gene);
		}
		S_prev = S_gene;
	}

	// A gene opens one line of a list file.
	void listLine(const std::string& S_gene, uint64_t N_line, const char* S_func)
	{
		if (Xs_seen.count(S_gene))
			plinkHalt(S_func, DUPL_GSID, plinkErrText(DUPL_GSID, S_gene.c_str(),
				_lineArg(N_line)) + _where(S_path));
		// A gene of an earlier file may come back on several lines
		if (!hasGene(S_gene))
			Xs_seen.insert(S_gene);
		gene(S_gene);
	}
};

// The span of the ranged and RefSeq layouts: the value of "setspan", given
// its default when not given. This program has no such option.
int _span(const std::string& S_path)
{
	cOption* Cp_opt = OPTION();
	if (Cp_opt->findOption("setspan", 1) < 0)
		plinkHalt("findOption", INVL_OPTNAME, plinkErrText(INVL_OPTNAME, "setspan") +
			_where(S_path));
	if (!Cp_opt->isAssigned("setspan"))
		Cp_opt->assign("setspan", Cp_opt->getDefVal("setspan"));
	return Cp_opt->getOption(Cp_opt->findOption("setspan")).X_value.N_value;
}

// The annotation range w ("annorange"; 0 in this program).
int _annoRange()
{
	cOption* Cp_opt = OPTION();
	if (!Cp_opt->isAssigned("annorange"))
		return 0;
	return Cp_opt->getOption(Cp_opt->findOption("annorange")).X_value.N_value;
}

// Reads one range record; false when start or end is not an integer.
bool _rangeRecord(const std::string& S_chr, const std::string& S_start,
	const std::string& S_end, const std::string& S_name, int N_span, uint64_t N_line,
	const std::string& S_path, const char* S_func, _xGeneDefT1& X_rec)
{
	int N_start = 0, N_end = 0;
	if (!isGeneDefInt(S_start, &N_start) || !isGeneDefInt(S_end, &N_end))
		return false;
	int64_t N_s = (int64_t)N_start - N_span;
	int64_t N_e = (int64_t)N_end + N_span;
	if (N_s < 1)
		N_s = 1;
	if (N_e > INT_MAX)
		N_e = INT_MAX;
	if (N_e < INT_MIN)
		N_e = INT_MIN;
	X_rec.N_chr = getChr(S_chr.c_str());
	X_rec.N_start = (int)N_s;
	X_rec.N_end = (int)N_e;
	X_rec.S_name = S_name;
	if (X_rec.N_start < 1 || X_rec.N_end < 1)
		plinkHalt(S_func, INVL_GSFMT_NONPOS_GSRANGE, plinkErrText(INVL_GSFMT_NONPOS_GSRANGE,
			X_rec.N_start, X_rec.N_end, _lineArg(N_line)) + _where(S_path));
	if (X_rec.N_start >= X_rec.N_end)
		plinkHalt(S_func, INVL_GSFMT_REV_GSRANGE, plinkErrText(INVL_GSFMT_REV_GSRANGE,
			X_rec.N_start, X_rec.N_end, _lineArg(N_line)) + _where(S_path));
	return true;
}

// Keeps a record unless its chromosome is outside the species; the gene is
// entered in the map. Returns false for a skipped record.
bool _keepRecord(cGeneAdder& C_add, const _xGeneDefT1& X_rec,
	std::vector<std::vector<_xGeneDefT1> >& Xa_byChr)
{
	if (X_rec.N_chr < 1 || X_rec.N_chr > OPTION()->N_chrCount)
		return false;
	C_add.gene(X_rec.S_name);
	Xa_byChr[(size_t)X_rec.N_chr].push_back(X_rec);
	return true;
}

// Variants into the kept records: in ascending variant index, each
// assignable variant goes to every record of its chromosome that covers it
// (once per gene).
void _assignRanges(cGeneAdder& C_add, std::vector<xVariant>& Xa_vrt,
	const std::vector<std::vector<_xGeneDefT1> >& Xa_byChr, uint64_t N_skipped, int N_anno,
	const char* S_func)
{
	if (N_skipped)
		__output("NOTE", 32, 1, S_func, "[%llu] entries have skipped due to its chromosome\n",
			(unsigned long long)N_skipped);
	for (size_t i = 0; i < Xa_vrt.size(); i++) {
		int N_chr = Xa_vrt[i].chr;
		if (N_chr < 1 || (size_t)N_chr >= Xa_byChr.size() || !C_add.assignable(i))
			continue;
		int64_t N_pos = Xa_vrt[i].pos;
		for (const _xGeneDefT1& X_rec : Xa_byChr[(size_t)N_chr]) {
			int64_t N_lo = (int64_t)X_rec.N_start - N_anno;
			if (N_lo < 0)
				N_lo = 0;
			bool B_in = (X_rec.N_start <= N_pos && N_pos <= X_rec.N_end) ||
				(N_lo <= N_pos && N_pos <= (int64_t)X_rec.N_end + N_anno);
			if (B_in)
				cGeneAdder::add(C_add.gene(X_rec.S_name), (int)i);
		}
	}
}

} // namespace

/*
 * Helpers
 */

void splitGeneDefLine(const std::string& S_line, std::vector<std::string>& Sa_out)
{
	Sa_out.clear();
	const char* S = S_line.c_str();
	size_t i = 0;
	for (;;) {
		while (_isBlank(S[i]))
			i++;
		if (_isLineEnd(S[i]))
			return;
		size_t N_start = i;
		while (!_isBlank(S[i]) && !_isLineEnd(S[i]))
			i++;
		Sa_out.emplace_back(S + N_start, i - N_start);
	}
}

bool isGeneDefInt(const std::string& S_token, int* Np_value)
{
	size_t i = 0;
	bool B_neg = false;
	if (i < S_token.size() && (S_token[i] == '+' || S_token[i] == '-'))
		B_neg = S_token[i++] == '-';
	if (i >= S_token.size())
		return false;
	int64_t N_value = 0;
	for (; i < S_token.size(); i++) {
		char C = S_token[i];
		if (C < '0' || C > '9')
			return false;
		N_value = N_value * 10 + (C - '0');
		if (N_value > (int64_t)INT_MAX + 1)
			return false;
	}
	if (B_neg)
		N_value = -N_value;
	if (N_value > INT_MAX || N_value < INT_MIN)
		return false;
	if (Np_value)
		*Np_value = (int)N_value;
	return true;
}

xGeneDefLayout detectGeneDefLayout(const std::string& S_firstLine)
{
	// A file beginning with a zero byte has an empty first line as text
	if (S_firstLine.empty() || S_firstLine[0] == '\0')
		return GDL_UNKNOWN;
	std::vector<std::string> Sa;
	splitGeneDefLine(S_firstLine, Sa);
	// Blanks and line ends only: one empty token
	if (Sa.empty())
		return GDL_PLINK;
	if (Sa[0] == "#bin")
		return GDL_REFSEQ;
	switch (Sa.size()) {
	case 1: return GDL_PLINK;
	case 2: return GDL_PAIREDORLIST;
	case 4:
		// A range only when start and end are integers; otherwise a gene
		// with three variants
		return isGeneDefInt(Sa[1], nullptr) && isGeneDefInt(Sa[2], nullptr) ? GDL_RANGED :
			GDL_LIST;
	default: return GDL_LIST;
	}
}

/*
 * Loading one file
 */

void cSetManagerAnalysis::_loadGeneDefFile(cStrFile& C_file, const std::string& S_path)
{
	const char* S_func = "cSetManagerAnalysis";
	// Empty and blank lines hold nothing and never decide the layout
	std::string S_first;
	if (!C_file.getsFilled(S_first))
		plinkHalt(S_func, NULL_GENESET_CONTENTS, plinkErrText(NULL_GENESET_CONTENTS) +
			_where(S_path));
	const uint64_t N_firstLine = C_file.lineNo();

	xGeneDefLayout X_layout = detectGeneDefLayout(S_first);
	switch (X_layout) {
	case GDL_REFSEQ: __notice(1, S_func, "Given gene definition is RefSeq format\n"); break;
	case GDL_PLINK: __notice(1, S_func, "Given gene definition is PLINK form\n"); break;
	case GDL_PAIREDORLIST:
		__notice(1, S_func, "Given gene definition is paired form or list form\n");
		break;
	case GDL_LIST: __notice(1, S_func, "Given gene definition is list form\n"); break;
	case GDL_RANGED: break;
	case GDL_UNKNOWN:
		plinkHalt(S_func, SYST_INVL_GSTYPE, plinkErrText(SYST_INVL_GSTYPE, S_path.c_str(), 0) +
			_where(S_path, N_firstLine));
	}
	C_file.rewind();

	std::vector<xVariant>& Xa_vrt = Cp_IO->Xa_vrt;
	int64_t N_lines = 0;
	switch (X_layout) {
	case GDL_RANGED:
		N_lines = _initRangedGeneDef(C_file, Xa_vrt, S_path);
		if (N_lines == -2) {
			C_file.rewind();
			__notice(1, S_func, "Given gene definition is paired form or list form\n");
			N_lines = _initPairedOrListGeneDef(C_file, Xa_vrt, 0, S_path);
		} else
			__notice(1, S_func, "Given gene definition is ranged form\n");
		break;
	case GDL_PAIREDORLIST: N_lines = _initPairedOrListGeneDef(C_file, Xa_vrt, 0, S_path); break;
	case GDL_PLINK: N_lines = _initPLINKGeneDef(C_file, Xa_vrt, S_path); break;
	case GDL_LIST: N_lines = _initPairedOrListGeneDef(C_file, Xa_vrt, 1, S_path); break;
	case GDL_REFSEQ: N_lines = _initRefSeqGeneDef(C_file, Xa_vrt, S_path); break;
	case GDL_UNKNOWN: break;
	}
	__notice(1, S_func, "%lld lines retrieved from gene definition file [%s]\n",
		(long long)N_lines, S_path.c_str());
	_eraseEmptyGenes();
}

size_t cSetManagerAnalysis::_eraseEmptyGenes()
{
	size_t N_erased = 0;
	for (auto X_it = Xm_geneDef.begin(); X_it != Xm_geneDef.end();) {
		if (X_it->second.empty()) {
			__verbose(0, "cSetManagerAnalysis", "[%10s] erased ... \r", X_it->first.c_str());
			X_it = Xm_geneDef.erase(X_it);
			N_erased++;
		} else
			++X_it;
	}
	return N_erased;
}

/*
 * Readers
 */

int64_t cSetManagerAnalysis::_initPairedOrListGeneDef(cStrFile& C_file,
	std::vector<xVariant>& Xa_vrt, char B_list, const std::string& S_path)
{
	const char* S_func = "_initPairedOrListGeneDef";
	cGeneAdder C_add(Xm_geneDef, Cp_IO, Xa_vrt, S_path, true);
	std::string S_line;
	std::vector<std::string> Sa;

	// Paired only when every line holds exactly two tokens (a blank line
	// counts as one)
	if (!B_list) {
		bool B_paired = true;
		while (C_file.getsFilled(S_line)) {
			splitGeneDefLine(S_line, Sa);
			if (Sa.size() != 2) {
				B_paired = false;
				break;
			}
		}
		B_list = B_paired ? 0 : 1;
		__notice(1, S_func, B_paired ? "Given gene-set is identified as paired form\n" :
			"Given gene-set is identified as list form\n");
		C_file.rewind();
	}

	uint64_t N_line = 0;
	while (C_file.getsFilled(S_line)) {
		N_line = C_file.lineNo();
		_progress(S_func, N_line);
		splitGeneDefLine(S_line, Sa);
		if (!B_list) {
			// gene variant
			if (Sa.size() < 2 || Sa[0] == S_INTERGENIC)
				continue;
			C_add.block(Sa[0], N_line, S_func);
			C_add.addNamed(Sa[0], Sa[1]);
			continue;
		}
		// gene variant variant ...
		if (Sa[0] == S_INTERGENIC)
			continue;
		C_add.listLine(Sa[0], N_line, S_func);
		for (size_t k = 1; k < Sa.size(); k++)
			C_add.addNamed(Sa[0], Sa[k]);
	}
	__notice(1, S_func, "%llu entries have ignored in this gene-set\n",
		(unsigned long long)C_add.N_ignored);
	return (int64_t)C_file.lineNo();
}

int64_t cSetManagerAnalysis::_initPLINKGeneDef(cStrFile& C_file, std::vector<xVariant>& Xa_vrt,
	const std::string& S_path)
{
	const char* S_func = "_initPLINKGeneDef";
	cGeneAdder C_add(Xm_geneDef, Cp_IO, Xa_vrt, S_path, true);
	std::string S_line, S_gene;
	std::vector<std::string> Sa;
	bool B_inBlock = false;
	uint64_t N_line = 0;
	while (C_file.getsFilled(S_line)) {
		N_line = C_file.lineNo();
		_progress(S_func, N_line);
		splitGeneDefLine(S_line, Sa);
		const std::string& S_tok = Sa[0];
		if (!B_inBlock) {
			if (S_tok == "END")
				plinkHalt(S_func, INVL_GSFMT_DBLEND, plinkErrText(INVL_GSFMT_DBLEND,
					_lineArg(N_line)) + _where(S_path));
			S_gene = S_tok;
			B_inBlock = true;
			continue;
		}
		if (S_tok == "END") {
			B_inBlock = false;
			continue;
		}
		if (S_gene == S_INTERGENIC)
			continue;
		C_add.block(S_gene, N_line, S_func);
		C_add.addNamed(S_gene, S_tok);
	}
	__notice(1, S_func, "%llu entries have ignored in this gene-set\n",
		(unsigned long long)C_add.N_ignored);
	return (int64_t)C_file.lineNo();
}

int64_t cSetManagerAnalysis::_initRangedGeneDef(cStrFile& C_file, std::vector<xVariant>& Xa_vrt,
	const std::string& S_path)
{
	int N_span = _span(S_path);
	return _readRangedGeneDef(C_file, Xa_vrt, N_span, _annoRange(), S_path);
}

int64_t cSetManagerAnalysis::_initRefSeqGeneDef(cStrFile& C_file, std::vector<xVariant>& Xa_vrt,
	const std::string& S_path)
{
	int N_span = _span(S_path);
	return _readRefSeqGeneDef(C_file, Xa_vrt, N_span, _annoRange(), S_path);
}

int64_t cSetManagerAnalysis::_readRangedGeneDef(cStrFile& C_file,
	std::vector<xVariant>& Xa_vrt, int N_span, int N_annoRange, const std::string& S_path)
{
	const char* S_func = "_initRangedGeneDef";
	cGeneAdder C_add(Xm_geneDef, Cp_IO, Xa_vrt, S_path, false);
	std::vector<std::vector<_xGeneDefT1> > Xa_byChr((size_t)OPTION()->N_chrCount + 1);
	std::string S_line;
	std::vector<std::string> Sa;
	uint64_t N_line = 0, N_skipped = 0;
	while (C_file.getsFilled(S_line)) {
		N_line = C_file.lineNo();
		splitGeneDefLine(S_line, Sa);
		if (Sa.size() < 4)
			continue;
		_xGeneDefT1 X_rec;
		if (!_rangeRecord(Sa[0], Sa[1], Sa[2], Sa[3], N_span, N_line, S_path, S_func, X_rec))
			return -2;
		if (!_keepRecord(C_add, X_rec, Xa_byChr))
			N_skipped++;
	}
	_assignRanges(C_add, Xa_vrt, Xa_byChr, N_skipped, N_annoRange, S_func);
	return (int64_t)C_file.lineNo();
}

int64_t cSetManagerAnalysis::_readRefSeqGeneDef(cStrFile& C_file,
	std::vector<xVariant>& Xa_vrt, int N_span, int N_annoRange, const std::string& S_path)
{
	const char* S_func = "_initRefSeqGeneDef";
	cGeneAdder C_add(Xm_geneDef, Cp_IO, Xa_vrt, S_path, false);
	std::string S_line;
	std::vector<std::string> Sa;

	// Header: the position of each column name (first occurrence)
	if (!C_file.getsFilled(S_line))
		return 0;
	const uint64_t N_header = C_file.lineNo();
	splitGeneDefLine(S_line, Sa);
	std::map<std::string, size_t> Xm_col;
	for (size_t k = 0; k < Sa.size(); k++)
		Xm_col.emplace(Sa[k], k);
	static const char* const Sa_need[] = { "name", "chrom", "txStart", "txEnd" };
	size_t Na_col[4];
	for (int k = 0; k < 4; k++) {
		auto X_it = Xm_col.find(Sa_need[k]);
		if (X_it == Xm_col.end())
			__halt(S_func, "RefSeq file format requires 4 mandatory fields: name, chrom, txStart "
				"and txEnd%s", _where(S_path, N_header).c_str());
		Na_col[k] = X_it->second;
	}
	size_t N_minCols = 1 + std::max(std::max(Na_col[0], Na_col[1]), std::max(Na_col[2], Na_col[3]));

	std::vector<std::vector<_xGeneDefT1> > Xa_byChr((size_t)OPTION()->N_chrCount + 1);
	uint64_t N_line = 0, N_skipped = 0;
	while (C_file.getsFilled(S_line)) {
		N_line = C_file.lineNo();
		splitGeneDefLine(S_line, Sa);
		if (Sa.size() < N_minCols)
			__halt(S_func, "RefSeq line has [%zu] columns, but the header's mandatory columns "
				"need [%zu]%s", Sa.size(), N_minCols, _where(S_path, N_line).c_str());
		_xGeneDefT1 X_rec;
		if (!_rangeRecord(Sa[Na_col[1]], Sa[Na_col[2]], Sa[Na_col[3]], Sa[Na_col[0]], N_span,
			N_line, S_path, S_func, X_rec))
			return -2;
		if (!_keepRecord(C_add, X_rec, Xa_byChr))
			N_skipped++;
	}
	_assignRanges(C_add, Xa_vrt, Xa_byChr, N_skipped, N_annoRange, S_func);
	return (int64_t)C_file.lineNo();
}

} // namespace TORVEL
