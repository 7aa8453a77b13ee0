// The gene-set manager: options and files, the loading sequence of run(),
// the consecutive gene sets and the gene-set file.
#include "analyses/genesets/setmgr.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/stream.h"
#include "utils/regex.h"

namespace TORVEL {

namespace {

const char* const S_SETMGR = "cSetManagerAnalysis";

// A bound of --gsetconsec as the refusal shows it.
std::string _boundText(double R)
{
	if (std::isinf(R))
		return "inf";
	char S[64];
	snprintf(S, sizeof(S), "%g", R);
	return S;
}

// --gsetconsec needs finite bounds 1 <= lower <= upper that fit an int
// (as written, a reversed range took a remainder modulo 0 and an open-ended
// one converted infinity to an integer).
void _checkConsecRange(const xOptRange& X_r)
{
	bool B_ok = std::isfinite(X_r.R_lower) && std::isfinite(X_r.R_upper) &&
		X_r.R_lower >= 1.0 && X_r.R_lower <= X_r.R_upper && X_r.R_upper <= (double)INT_MAX;
	if (B_ok)
		return;
	std::string S_val = _boundText(X_r.R_lower) + "~" + _boundText(X_r.R_upper);
	__halt_format(S_SETMGR, INVL_RANGE_STRING, "--gsetconsec",
		"of finite bounds 1 <= lower <= upper <= 2147483647", S_val.c_str());
}

// Opens a file as it is, for reading; null when it cannot be opened. These
// files are read by name without decompression: a directory (so "." too,
// standard input elsewhere) and a regular file starting with the gzip magic
// bytes stop the run saying so (read as they are, they gave a misleading
// refusal of their content, or "Is a directory").
cStrFile* _openPlain(const std::string& S_path, const char* S_desc)
{
	static const char S_how[] = "gene definition and gene-set files are read uncompressed, "
		"by name";
	struct stat X_st;
	const bool B_stat = stat(S_path.c_str(), &X_st) == 0;
	if (B_stat && S_ISDIR(X_st.st_mode)) {
		const std::string S_why = std::string("a directory, not a file (standard input is not "
			"read here either); ") + S_how;
		__halt_format(S_SETMGR, INVL_FILE_GENERAL, S_desc, S_path.c_str(), S_why.c_str());
	}
	FILE* H = fopen(S_path.c_str(), "r");
	if (!H)
		return nullptr;
	if (B_stat && S_ISREG(X_st.st_mode)) {
		unsigned char Ba_magic[2] = { 0, 0 };
		const size_t N_got = fread(Ba_magic, 1, 2, H);
		if (N_got == 2 && Ba_magic[0] == 0x1f && Ba_magic[1] == 0x8b) {
			fclose(H);
			const std::string S_why = std::string("a gzip-compressed file; ") + S_how +
				", so give it unpacked";
			__halt_format(S_SETMGR, INVL_FILE_GENERAL, S_desc, S_path.c_str(), S_why.c_str());
		}
		::rewind(H);
	}
	return new cStrFile(H, S_path.c_str(), S_desc);
}

} // namespace

cSetManagerAnalysis::cSetManagerAnalysis(cIO* Cp_inpIO) : cAnalysis(Cp_inpIO)
{
	cOption* Cp_opt = OPTION();
	if (Cp_opt->isAssigned("gsetconsec") && Cp_opt->isAssigned("geneset"))
		__halt_format(S_SETMGR, CANT_EXCL_OPT, "--gsetconsec", "--geneset");
	if (Cp_opt->isAssigned("gsetconsec"))
		_checkConsecRange(Cp_opt->X_gsetconsec);
	if (Cp_opt->isAssigned("selgene") && Cp_opt->isAssigned("remgene"))
		__halt_format(S_SETMGR, CANT_EXCL_OPT, "--selgene", "--remgene");

	// --set: a comma list, every piece a path (empty pieces kept)
	if (Cp_opt->S_set) {
		std::string S_list = Cp_opt->S_set;
		size_t N_from = 0;
		for (;;) {
			size_t N_comma = S_list.find(',', N_from);
			Sa_geneDefPath.push_back(S_list.substr(N_from,
				N_comma == std::string::npos ? std::string::npos : N_comma - N_from));
			if (N_comma == std::string::npos)
				break;
			N_from = N_comma + 1;
		}
		for (size_t i = 0; i < Sa_geneDefPath.size(); i++) {
			cStrFile* Cp_file = _openPlain(Sa_geneDefPath[i], "Gene definition");
			if (!Cp_file)
				__halt_format(S_SETMGR, FAIL_OPEN_GSFILE_IDX, (int)i, Sa_geneDefPath[i].c_str());
			Ha_geneDefFile.emplace_back(Cp_file);
		}
		N_geneDefFile = (uint32_t)Sa_geneDefPath.size();
	}

	if (Cp_opt->isAssigned("geneset")) {
		S_geneSetPath = Cp_opt->S_geneset ? Cp_opt->S_geneset : "";
		H_geneSetFile.reset(_openPlain(S_geneSetPath, "Gene-set definition"));
		if (!H_geneSetFile)
			__halt_format(S_SETMGR, FAIL_OPEN_FILEWITHDESC, "Gene-set definition",
				S_geneSetPath.c_str());
	}
}

cSetManagerAnalysis::~cSetManagerAnalysis()
{
	Ha_geneDefFile.clear();
	H_geneSetFile.reset();
}

void cSetManagerAnalysis::run()
{
	cOption* Cp_opt = OPTION();
	if (Cp_opt->isAssigned("expression"))
		_geneDefFromVariants();
	else
		for (uint32_t i = 0; i < N_geneDefFile; i++) {
			_loadGeneDefFile(*Ha_geneDefFile[i], Sa_geneDefPath[i]);
			for (const char* S_opt : { "selgene", "remgene" }) {
				if (!Cp_opt->isAssigned(S_opt))
					continue;
				const xOption& X_opt = Cp_opt->getOption(Cp_opt->findOption(S_opt));
				_selectGenes(X_opt.X_value.S_value ? X_opt.X_value.S_value : "",
					S_opt[0] == 'r' ? 1 : 0);
			}
		}

	if (Cp_opt->isAssigned("gsetconsec"))
		_consecGeneSets();
	else if (H_geneSetFile)
		_readGeneSetFile();
}

std::vector<int>* cSetManagerAnalysis::getSNPindicesByName(const char* S_name)
{
	auto X_it = Xm_geneDef.find(S_name ? S_name : "");
	if (X_it == Xm_geneDef.end())
		__halt("getSNPindicesByName", "Can't find such gene [%s]", S_name ? S_name : "");
	return &X_it->second;
}

void cSetManagerAnalysis::_geneDefFromVariants()
{
	std::vector<xVariant>& Xa_vrt = Cp_IO->Xa_vrt;
	for (size_t i = 0; i < Xa_vrt.size(); i++)
		Xm_geneDef[Xa_vrt[i].name ? Xa_vrt[i].name : ""].push_back((int)i);
}

void cSetManagerAnalysis::_selectGenes(const char* S_pattern, char B_remove)
{
	const char* S_error = nullptr;
	TRex* Xp_rex = trex_compile(S_pattern, &S_error);
	if (!Xp_rex)
		__halt(S_SETMGR, "Parameter [%s] is error by [%s]!", S_pattern,
			S_error ? S_error : "???");
	size_t N_before = Xm_geneDef.size();
	for (auto X_it = Xm_geneDef.begin(); X_it != Xm_geneDef.end();) {
		bool B_match = trex_match(Xp_rex, X_it->first.c_str());
		if (B_match == (B_remove != 0)) {
			__verbose(0, S_SETMGR, "[%10s] erased ... \r", X_it->first.c_str());
			X_it = Xm_geneDef.erase(X_it);
		} else
			++X_it;
	}
	trex_free(Xp_rex);
	__notice(1, S_SETMGR, "Selection/removal of genes remains [%zu/%zu] genes\n",
		Xm_geneDef.size(), N_before);
}

void cSetManagerAnalysis::_consecGeneSets()
{
	const xOptRange& X_r = OPTION()->X_gsetconsec;
	_checkConsecRange(X_r);
	int N_lower = (int)X_r.R_lower;
	int N_upper = (int)X_r.R_upper;
	unsigned N_width = (unsigned)(N_upper - N_lower);
	auto fn_draw = [&]() -> size_t {
		return N_width ? (size_t)N_lower + (unsigned)rand() % (N_width + 1) : (size_t)N_lower;
	};

	size_t N_made = 0;
	std::vector<std::string> Sa_pending;
	size_t N_target = fn_draw();
	auto fn_store = [&]() {
		N_made++;
		Xm_geneSetDef["GENESET" + std::to_string((unsigned long long)N_made)].swap(Sa_pending);
		Sa_pending.clear();
	};
	for (const auto& X_gene : Xm_geneDef) {
		Sa_pending.push_back(X_gene.first);
		if (Sa_pending.size() == N_target) {
			fn_store();
			N_target = fn_draw();
		}
	}
	if (!Sa_pending.empty() && (N_width == 0 || Sa_pending.size() >= (size_t)N_lower))
		fn_store();

	if (N_width)
		__notice(1, S_SETMGR, "[%zu gene-sets] defined by [--gsetconsec %d~%d]\n", N_made,
			N_lower, N_upper);
	else
		__notice(1, S_SETMGR, "[%zu gene-sets] defined by [--gsetconsec %d]\n", N_made, N_lower);
}

void cSetManagerAnalysis::_readGeneSetFile()
{
	std::string S_line;
	std::vector<std::string> Sa;
	// The names listed for each set so far: a gene counts once in a set,
	// however often it is listed (on one line or on several)
	std::map<std::string, std::set<std::string> > Xm_listed;
	while (H_geneSetFile->getsFilled(S_line)) {
		splitGeneDefLine(S_line, Sa);
		std::vector<std::string>& Sa_genes = Xm_geneSetDef[Sa[0]];
		std::set<std::string>& Xs_listed = Xm_listed[Sa[0]];
		for (size_t k = 1; k < Sa.size(); k++) {
			if (!Xs_listed.insert(Sa[k]).second) {
				__output("NOTE", 32, 1, S_SETMGR, "Gene [%s] is listed more than once in gene "
					"set [%s] (line [%llu] of [%s]), counted once\n", Sa[k].c_str(),
					Sa[0].c_str(), (unsigned long long)H_geneSetFile->lineNo(),
					S_geneSetPath.c_str());
				continue;
			}
			if (Xm_geneDef.count(Sa[k]))
				Sa_genes.push_back(Sa[k]);
			Xm_geneSetOrigSize[Sa[0]]++;
		}
	}
	__notice(1, S_SETMGR, "[%zu gene-sets] loaded from [%s]\n", Xm_geneSetDef.size(),
		S_geneSetPath.c_str());
}

} // namespace TORVEL
