// The transposed PLINK reader: the TFAM samples (the FAM passes), the TPED
// variant columns, then the genotypes of each TPED line through the diploid
// genotype parser of the dataset.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/option.h"
#include "input/plink.h"
#include "core/stream.h"
#include "utils/genet.h"
#include "core/memmgr.h"
#include "utils/util.h"

namespace TORVEL {

namespace {

const char* const S_FUNC = "_loadTPED";


// The next token of a TPED line; a line that ends before it is incomplete.
char* _nextToken(char*& Sp_cur, const std::string& S_path, uint64_t N_line)
{
	if (!Sp_cur)
		plinkHalt(S_FUNC, INVL_FILE_INCMPL, plinkErrText(INVL_FILE_INCMPL, "TPED",
			S_path.c_str(), (int)N_line));
	char* Sp_next = nullptr;
	_getString(&Sp_cur, &Sp_next, S_FUNC);
	char* Sp_tok = Sp_cur;
	Sp_cur = Sp_next;
	return Sp_tok;
}

// Allele 1 or 2 of a variant for messages: its text or character, "0" when
// not met yet.
std::string _alleleName(const xVariant& X, int N_which)
{
	const char* S_text = N_which == 1 ? X.indel1 : X.indel2;
	const char C = N_which == 1 ? X.al1 : X.al2;
	if (S_text)
		return S_text;
	return C ? std::string(1, C) : std::string("0");
}

// Releases what getDiploid recorded in a scratch variant.
void _resetScratch(xVariant& X)
{
	free(X.indel1);
	free(X.indel2);
	X = xVariant();
}

} // namespace

std::string cPlinkIO::_openTFAM(const std::string& S_tped, cStrFile& C_tfam)
{
	cOption* Cp_opt = OPTION();
	if (Cp_opt->S_fam) {
		if (C_tfam.open(Cp_opt->S_fam, "TFAM file", 1))
			__halt_format(S_FUNC, FAIL_OPEN_FILEWITHDESC, "TFAM", Cp_opt->S_fam);
		return Cp_opt->S_fam;
	}
	// The file name (after the last '/') must have an extension to replace
	size_t N_base = S_tped.rfind('/');
	N_base = N_base == std::string::npos ? 0 : N_base + 1;
	if (S_tped.find('.', N_base) == std::string::npos)
		__halt_format(S_FUNC, FAIL_AUTOOPEN_TFAMEXTMISS, S_tped.c_str());
	for (const char* S_ext : { "tfam", "fam" }) {
		std::string S_name = otherExt(S_tped.c_str(), S_ext);
		if (!C_tfam.open(S_name.c_str(), "TFAM file", 1))
			return S_name;
	}
	__halt_format(S_FUNC, FAIL_AUTOOPEN_TFAMNOTEXIST, S_tped.c_str());
}

void cPlinkIO::_loadTPED(const char* S_path)
{
	cOption* Cp_opt = OPTION();
	const std::string S_tped = S_path ? S_path : "";

	// 1. Options that cannot apply to a TPED
	if (Cp_opt->B_indel != 1 && Cp_opt->S_misgeno && strlen(Cp_opt->S_misgeno) > 1)
		__halt_format(S_FUNC, CANT_DO_WO_SOMEOPT, "--misgeno with multiple characters",
			"--indel");
	if (Cp_opt->B_nomap == 1)
		__halt_format(S_FUNC, CANT_OPT_W_SOMESTATE, "--nomap", "input is TPED format");

	// 2. The files
	cStrFile C_tped(S_tped.c_str(), "TPED dataset");
	cStrFile C_tfam;
	std::string S_tfam = _openTFAM(S_tped, C_tfam);
	__notice(1, S_FUNC, "Corresponding TFAM file [%s] found\n", S_tfam.c_str());

	// 3. First sample pass
	_loadFamPass1(C_tfam, "TFAM file");
	C_tfam.close();
	__notice(1, S_FUNC, "%u samples detected before filtering\n", N_sampOrig);
	__notice(1, S_FUNC, "%u samples detected after filtering\n", N_sample);

	// 4. Variant columns; --varresize chooses its lines first. Empty and
	// blank lines are skipped in both passes: the variants are counted by
	// their lines with data, the messages give the file's own line numbers
	std::string S_line;
	std::vector<char> Ba_chosen;
	if (Cp_opt->isAssigned("varresize")) {
		uint64_t L = 0;
		while (C_tped.getsFilled(S_line))
			L++;
		uint64_t n = plinkResizeTarget(L);
		if (n < L)
			Ba_chosen = plinkDrawSubset(L, n);
		else
			__notice(1, S_FUNC, "# of variants in dataset[%llu] is larger than the number of "
				"variants to be resized[%llu] so the dataset will not be resized\n",
				(unsigned long long)L, (unsigned long long)n);
		C_tped.rewind();
	}
	N_vrt = N_vrtOrig = 0;
	Ba_vrtMark.clear();
	Xa_vrt.clear();
	uint64_t N_line = 0, N_rec = 0;
	while (C_tped.getsFilled(S_line)) {
		N_line = C_tped.lineNo();
		N_rec++;
		char* Sp_cur = &S_line[0];
		const char* S_chr = _nextToken(Sp_cur, S_tped, N_line);
		const char* S_name = _nextToken(Sp_cur, S_tped, N_line);
		const char* S_gdist = _nextToken(Sp_cur, S_tped, N_line);
		const char* S_pos = _nextToken(Sp_cur, S_tped, N_line);

		xVariant X;
		X.chr = plinkChr(S_chr);
		if (autoOnlyDrops(X.chr))
			X.chr = -1;
		double R_gdist = 0.0;
		if (!kd_isReal(S_gdist, &R_gdist))
			plinkHalt(S_FUNC, INVL_FILE_INVALID_DESC, plinkErrText(INVL_FILE_INVALID_DESC,
				"TPED", S_tped.c_str(), "genetic distance", S_gdist, (int)N_line));
		X.gdist = R_gdist;
		X.pos = plinkPosition(S_FUNC, S_name, S_pos, S_tped, N_line);

		char B_excl = 0;
		if (!Ba_chosen.empty() && (N_rec > Ba_chosen.size() || !Ba_chosen[N_rec - 1]))
			B_excl = 1;
		X.name = (char*)S_name;   // read by the filter only
		if (!B_excl && _filterVariantPosition(X))
			B_excl = 1;
		Ba_vrtMark.push_back(B_excl);
		if (!B_excl) {
			X.name = _newText(S_name, "_loadTPED", "input/plink_tped.cpp", __LINE__);
			Xa_vrt.push_back(X);
			N_vrt++;
		}
		N_vrtOrig++;
	}
	C_tped.rewind();
	__notice(1, S_FUNC, "Variant loaded [TPED format] [%u/%u] chosen\n", N_vrt, N_vrtOrig);

	// 5-6. The dataset, then the second sample pass
	_initMemories(0);
	_registMissingFounder();
	_loadFamPass2();
	__notice(1, S_FUNC, "%u samples found in FAM file (%u filtered)\n", N_sample,
		N_sampOrig - N_sample);

	// 7. Marks by kept index from here on
	std::vector<int> Na_sampIdx(N_sampOrig, -1);
	for (unsigned i = 0, k = 0; i < N_sampOrig; i++)
		if (!Ba_sampMark[i])
			Na_sampIdx[i] = (int)k++;
	const std::vector<char> Ba_vrtExcl = Ba_vrtMark;
	Ba_sampMark.assign(N_sample, 0);
	Ba_vrtMark.assign(N_vrt, 0);

	// 8. Genotypes, line by line
	N_missGeno = 0;
	std::vector<signed char> Na_col(N_sample);
	std::vector<unsigned> Na_missPerSample(N_sample, 0);
	xVariant X_scratch;   // alleles of the samples left out
	// IID of the sample of TFAM sample line i (for refusals only)
	auto fn_sampleOfLine = [&](unsigned i) -> std::string {
		for (const auto& X_it : Xm_sample)
			if (X_it.second.N_oidx == (int)i)
				return X_it.second.S_IID;
		return "#" + std::to_string(i + 1);
	};
	N_rec = 0;
	unsigned j = 0;
	while (C_tped.getsFilled(S_line)) {
		N_line = C_tped.lineNo();
		N_rec++;
		if (N_rec > Ba_vrtExcl.size())
			__halt(S_FUNC, "TPED file [%s] changed while it was read (line [%llu])",
				S_tped.c_str(), (unsigned long long)N_line);
		if (Ba_vrtExcl[N_rec - 1])
			continue;
		xVariant& X_vrt = Xa_vrt[j];
		char* Sp_cur = &S_line[0];
		for (int c = 0; c < 4; c++)
			_nextToken(Sp_cur, S_tped, N_line);

		uint64_t N_sum = 0, N_called = 0;
		for (unsigned i = 0; i < N_sampOrig; i++) {
			const int k = Na_sampIdx[i];
			char* Sp_next = nullptr;
			char C_refused = 0;
			int N_geno = getDiploid(k < 0 ? X_scratch : X_vrt, Sp_cur, &Sp_next, &C_refused);
			Sp_cur = Sp_next;
			if (N_geno == -1)
				plinkHalt(S_FUNC, INVL_PEDCONTENTS, plinkErrText(INVL_PEDCONTENTS,
					(int)N_line, S_tped.c_str()));
			// Refused for left-out samples too, as every character of the file is
			if (N_geno == -5)
				__halt("_getVariant", "Character [%c] in variant [%s] is not in --acgt (sample "
					"[%s])%s", C_refused, X_vrt.name, fn_sampleOfLine(i).c_str(),
					plinkWhere(S_tped, N_line).c_str());
			if (k < 0)
				continue;
			switch (N_geno) {
			case -9:
				Na_col[(size_t)k] = -9;
				Na_missPerSample[(size_t)k]++;
				X_vrt.nmis++;
				N_missGeno++;
				break;
			case 0:
			case 1:
			case 2:
				Na_col[(size_t)k] = (signed char)N_geno;
				N_sum += (uint64_t)N_geno;
				N_called++;
				break;
			case -2:
				plinkHalt(S_FUNC, CANT_MULTILOCUS_WO_INDEL, plinkErrText(CANT_MULTILOCUS_WO_INDEL,
					(int)N_line, S_tped.c_str()) + " (sample [" + Xa_sample[(size_t)k]->S_IID +
					"])");
			case -3:
				plinkHalt(S_FUNC, CANT_ONEALLELE_MISSING, plinkErrText(CANT_ONEALLELE_MISSING,
					X_vrt.name, (int)N_line) + plinkWhere(S_tped, 0));
			case -4:
				__halt(S_FUNC, "Variant [%s] have a third allele at sample [%s] (alleles [%s] "
					"and [%s] seen before)%s", X_vrt.name, Xa_sample[(size_t)k]->S_IID.c_str(),
					_alleleName(X_vrt, 1).c_str(), _alleleName(X_vrt, 2).c_str(),
					plinkWhere(S_tped, N_line).c_str());
			default:
				plinkHalt(S_FUNC, SYST_INVL_PEDGENO, plinkErrText(SYST_INVL_PEDGENO, N_geno,
					X_vrt.name, (int)N_line) + plinkWhere(S_tped, 0));
			}
		}
		_resetScratch(X_scratch);
		// A genotype left over means the sample file and the TPED disagree
		if (Sp_cur)
			__halt(S_FUNC, "TPED line has more genotypes than the [%u] samples of [%s]%s",
				N_sampOrig, S_tfam.c_str(), plinkWhere(S_tped, N_line).c_str());

		// Allele 2 is the less frequent allele of the called genotypes
		const bool B_flip = N_sum > N_called;
		if (B_flip) {
			std::swap(X_vrt.al1, X_vrt.al2);
			std::swap(X_vrt.indel1, X_vrt.indel2);
		}
		for (unsigned k = 0; k < N_sample; k++) {
			signed char N = Na_col[k];
			Na_data[k][j] = (B_flip && N != -9) ? (signed char)(2 - N) : N;
		}
		if (++j % 1000 == 0)
			__notice(0, S_FUNC, "%u/%u variants retrieved\r", j, N_vrt);
	}
	if (j != N_vrt)
		__halt(S_FUNC, "TPED file [%s] changed while it was read ([%u] of [%u] variants found)",
			S_tped.c_str(), j, N_vrt);
	C_tped.close();
	for (unsigned k = 0; k < N_sample; k++) {
		Xa_sample[k]->N_missGeno = Na_missPerSample[k];
		if (Na_missPerSample[k])
			Xa_sample[k]->B_isComplete = -1;
	}
	__notice(1, S_FUNC, "Genotype loaded [TPED format] [%llu missing]\n",
		(unsigned long long)N_missGeno);
}

} // namespace TORVEL
