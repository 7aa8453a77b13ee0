// Reference sequences: scanning FASTA files and loading one sequence.
#include "utils/refseq.h"

#include <cctype>
#include <cstring>

#include "core/common.h"
#include "core/option.h"
#include "utils/genet.h"

namespace TORVEL {

namespace {

// Trims trailing newlines, carriage returns, spaces and tabs in place: "ACGT \r\n" becomes "ACGT".
void _cutLineEnd(std::string& S)
{
	size_t N = S.size();
	while (N && (S[N - 1] == '\n' || S[N - 1] == '\r' || S[N - 1] == ' ' || S[N - 1] == '\t'))
		N--;
	S.resize(N);
}

// The header up to its first space or tab, or all of it when there is none.
std::string _firstWord(const std::string& S)
{
	size_t N = S.find_first_of(" \t");
	return N == std::string::npos ? S : S.substr(0, N);
}

// Empty fields are kept: "a,,b" gives three entries and "" gives one empty entry.
std::vector<std::string> _splitComma(const char* S)
{
	std::vector<std::string> Sa;
	std::string S_cur;
	for (const char* Sp = S; *Sp; Sp++) {
		if (*Sp == ',') {
			Sa.push_back(S_cur);
			S_cur.clear();
		} else
			S_cur += *Sp;
	}
	Sa.push_back(S_cur);
	return Sa;
}

} // namespace

// Replaces S_seq by reading from the offset recorded after the header, upper-casing a to z, up to
// the next '>' line or end of file.
void xSeq::load()
{
	cStrFile& C = Cp_fa->getHandle();
	S_seq.clear();
	C.seek((unsigned long)N_pos, 0);
	std::string S_line;
	while (C.gets(S_line)) {
		if (!S_line.empty() && S_line[0] == '>')
			break;
		_cutLineEnd(S_line);
		for (char c : S_line)
			S_seq += (char)((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
	}
}

int cFa::init(const char* S_path_, const char* S_desc)
{
	S_path = S_path_;
	// A nonzero result from open ends init with 0 and no sequences.
	if (C_stream.open(S_path_, S_desc, 1))
		return 0;
	std::string S_line;
	while (C_stream.gets(S_line)) {
		if (S_line.empty() || S_line[0] != '>')
			continue;
		_cutLineEnd(S_line);
		std::unique_ptr<xSeq> Xp(new xSeq);
		Xp->Cp_fa = this;
		Xp->S_header = S_line.substr(1);
		// The offset just past the header line is where load later starts reading.
		Xp->N_pos = C_stream.tell();
		__notice(1, "cFa::init", "Chromosome [%s] found in FASTA\n",
			_firstWord(Xp->S_header).c_str());
		Xa_seq.push_back(std::move(Xp));
	}
	B_loaded = 1;
	return 1;
}

cSeqFa::cSeqFa(const char* S_text)
{
	static const char* const S_func = "cSeqFa";
	const int N_chr = OPTION()->N_chrCount;
	Xa_chr.assign((size_t)N_chr, nullptr);
	std::vector<std::string> Sa_path;
	{
		// The open result that cFa::init treats as failure makes S_text be read as a
		// comma-separated list of paths; otherwise it is one path.
		cStrFile C_try;
		if (!C_try.open(S_text, "Reference FASTA path file", 1))
			Sa_path.push_back(S_text);
		else
			Sa_path = _splitComma(S_text);
	}
	for (const std::string& S_path : Sa_path) {
		std::unique_ptr<cFa> Cp(new cFa);
		Cp->init(S_path.c_str(), "Reference FASTA file");
		for (const std::unique_ptr<xSeq>& Xp : Cp->getSeqs()) {
			std::string S_word = _firstWord(Xp->S_header);
			// A leading "chr" is dropped, so "chr7" and "7" give the same label.
			std::string S_label = S_word.compare(0, 3, "chr") ? S_word : S_word.substr(3);
			int N = getChr(S_label.c_str());
			if (N < 1 || N > N_chr) {
				__output("WARNING", 31, 1, S_func, "Unrecognized chromosome label [%s] in file "
					"[%s]\n", S_word.c_str(), S_path.c_str());
				continue;
			}
			// A second sequence for one chromosome halts, even when it comes from another file.
			if (Xa_chr[(size_t)N - 1])
				__halt(S_func, "Reference FASTA file [%s] found for chromosome [%s] but it is "
					"duplicated", S_path.c_str(), getChrName2(N));
			// The pointer refers to a sequence owned by the cFa moved into Xa_fa below, so it
			// stays valid as long as this object keeps Xa_fa.
			Xa_chr[(size_t)N - 1] = Xp.get();
		}
		Xa_fa.push_back(std::move(Cp));
	}
	B_built = 1;
}

xSeq* cSeqFa::getSeq(int N_chr)
{
	// A valid number with no sequence found gives null.
	if (N_chr < 1 || N_chr > (int)Xa_chr.size())
		__halt("getSeq", "SYSERR: Invalid chromosome definition [%d]", N_chr);
	return Xa_chr[(size_t)N_chr - 1];
}

} // namespace TORVEL
