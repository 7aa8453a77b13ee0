#include "support/mem_reader.h"

#include <cstring>
#include <sstream>

#include "global/common.h"
#include "global/option.h"
#include "utils/genet.h"
#include "utils/util.h"

using namespace TORVEL;

namespace testutil {

namespace {

std::string S_nextFam, S_nextBim, S_nextGeno;

std::vector<std::string> _lines(const std::string& S_text)
{
	std::vector<std::string> Sa;
	std::istringstream X_in(S_text);
	std::string S;
	while (std::getline(X_in, S))
		Sa.push_back(S);
	return Sa;
}

// Next token of a mutable line; halts on a missing column like the readers.
std::string _next(char*& Sp_cur)
{
	char* Sp_next = nullptr;
	_getString(&Sp_cur, &Sp_next, "");
	std::string S = Sp_cur;
	Sp_cur = Sp_next;
	return S;
}

xSample* _parent(std::map<std::string, xSample>& Xm, const std::string& S_IID,
	const std::string& S_FID, char N_sex)
{
	auto X_it = Xm.find(S_IID);
	if (X_it != Xm.end())
		return &X_it->second;
	xSample& X = Xm[S_IID];
	def_xSample(X, S_FID, S_IID, N_sex);
	return &X;
}

} // namespace

cMemReader::cMemReader(const std::string& S_fam, const std::string& S_bim,
	const std::string& S_geno, _xFileType X_inpType)
	: X_type(X_inpType)
{
	// Samples
	std::vector<xSample*> Xa_byLine;
	std::vector<double> Ra_pheLine;
	N_sample = N_sampOrig = 0;
	for (std::string S_line : _lines(S_fam)) {
		char* Sp = &S_line[0];
		std::string S_FID = _next(Sp), S_IID = _next(Sp);
		std::string S_pat = _next(Sp), S_mat = _next(Sp), S_sex = _next(Sp);
		std::string S_phe = _next(Sp);
		bool B_excl = false;
		if (B_sampList) {
			char B_quiet = Ba_sampMark.size() - N_sample > 5;
			B_excl = isSampleFiltered(S_FID, S_IID, B_quiet);
		}
		if (Xm_sample.count(S_IID) && Xm_sample[S_IID].B_isDefined)
			__halt("cMemReader", "Sample [%s:%s] have duplicated record in line [%d]",
				S_FID.c_str(), S_IID.c_str(), (int)N_sampOrig + 1);
		char N_sex = S_sex == "1" ? 1 : S_sex == "2" ? 2 : -9;
		xSample* Xp_pat = S_pat == "0" ? nullptr : _parent(Xm_sample, S_pat, S_FID, 1);
		xSample* Xp_mat = S_mat == "0" ? nullptr : _parent(Xm_sample, S_mat, S_FID, 2);
		xSample& X = Xm_sample[S_IID];
		def_xSample(X, S_FID, S_IID, N_sex);
		X.Xp_pat = Xp_pat;
		X.Xp_mat = Xp_mat;
		X.B_isDefined = 1;
		X.B_isMissing = B_excl ? 1 : 0;
		X.N_oidx = (int)N_sampOrig;
		Xa_byLine.push_back(&X);
		Ra_pheLine.push_back(kd_str2dbl(S_phe.c_str()));
		Ba_sampMark.push_back(B_excl ? 1 : 0);
		if (!B_excl)
			N_sample++;
		N_sampOrig++;
	}

	// Variants
	N_vrt = N_vrtOrig = 0;
	for (std::string S_line : _lines(S_bim)) {
		char* Sp = &S_line[0];
		std::string S_chr = _next(Sp), S_name = _next(Sp);
		std::string S_gdist = _next(Sp), S_pos = _next(Sp);
		xVariant X;
		X.chr = getChr(S_chr.c_str());
		X.name = new char[S_name.size() + 1];
		memcpy(X.name, S_name.c_str(), S_name.size() + 1);
		X.gdist = kd_str2dbl(S_gdist.c_str());
		X.pos = atoi(S_pos.c_str());
		char B_excl = _filterVariantPosition(X);
		Ba_vrtMark.push_back(B_excl ? 1 : 0);
		if (B_excl)
			delete[] X.name;
		else {
			Xa_vrt.push_back(X);
			N_vrt++;
		}
		N_vrtOrig++;
	}

	_initMemories(0);

	// Founders, data order, phenotype
	N_founder = 0;
	for (unsigned j = 0; j < N_sampOrig; j++) {
		xSample* Xp = Xa_byLine[j];
		if (Ba_sampMark[j]) {
			Xp->N_idx = -1;
			continue;
		}
		unsigned N_pos = (unsigned)Xa_sample.size();
		if (!Xp->Xp_pat && !Xp->Xp_mat) {
			Ba_isFounder[N_pos] = 1;
			N_founder++;
		}
		Xp->N_idx = (int)N_pos;
		Xa_sample.push_back(Xp);
		Ra_pheno[0][N_pos] = Ra_pheLine[j];
	}

	Ba_sampLine = Ba_sampMark;
	Ba_vrtLine = Ba_vrtMark;
	Ba_sampMark.assign(N_sample, 0);
	Ba_vrtMark.assign(N_vrt, 0);

	// Genotypes
	std::vector<std::string> Sa_geno = _lines(S_geno);
	for (unsigned j = 0; j < N_sampOrig; j++) {
		if (Ba_sampLine[j])
			continue;
		if (j >= Sa_geno.size())
			__halt("cMemReader", "No genotype line for sample line [%d]", (int)j + 1);
		xSample* Xp_s = Xa_byLine[j];
		signed char* Na_row = Na_data[Xp_s->N_idx];
		char* Sp = &Sa_geno[j][0];
		unsigned N_kept = 0;
		for (unsigned v = 0; v < N_vrtOrig; v++) {
			xVariant X_skip;
			xVariant& X_vrt = Ba_vrtLine[v] ? X_skip : Xa_vrt[N_kept];
			char* Sp_rest = nullptr;
			int N_geno = getDiploid(X_vrt, Sp, &Sp_rest);
			free(X_skip.indel1);
			free(X_skip.indel2);
			if (N_geno < 0 && N_geno != -9)
				__halt("cMemReader", "Invalid genotype [%d] at line [%d] variant [%d]", N_geno,
					(int)j + 1, (int)v + 1);
			Sp = Sp_rest;
			if (Ba_vrtLine[v])
				continue;
			Na_row[N_kept] = (signed char)N_geno;
			if (N_geno == -9) {
				X_vrt.nmis++;
				N_missGeno++;
				Xp_s->N_missGeno++;
				Xp_s->B_isComplete = -1;
			}
			N_kept++;
		}
	}
}

void setMemData(const std::string& S_fam, const std::string& S_bim, const std::string& S_geno)
{
	S_nextFam = S_fam;
	S_nextBim = S_bim;
	S_nextGeno = S_geno;
}

cIO* makeMemReader(const char*, _xFileType X_type, char)
{
	return new cMemReader(S_nextFam, S_nextBim, S_nextGeno, X_type);
}

ReaderMaker::ReaderMaker(xReaderKind X_inpKind, fnReaderMaker fn_maker)
	: X_kind(X_inpKind), fn_prev(cIO::setReaderMaker(X_inpKind, fn_maker))
{
}

ReaderMaker::~ReaderMaker()
{
	cIO::setReaderMaker(X_kind, fn_prev);
}

void parseOptions(const std::vector<std::string>& Sa_args)
{
	OPTION()->reset();
	std::vector<std::string> Sa_all = { "vestral" };
	Sa_all.insert(Sa_all.end(), Sa_args.begin(), Sa_args.end());
	std::vector<char*> Sa_argv;
	for (std::string& S : Sa_all)
		Sa_argv.push_back(&S[0]);
	Sa_argv.push_back(nullptr);
	OPTION()->init((int)Sa_all.size(), Sa_argv.data());
}

} // namespace testutil
