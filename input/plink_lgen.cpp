// The LGEN reader (with its FAM and MAP files): genotype lines in any order,
// one per sample and variant, gathered as allele-character pairs and then
// coded and converted as the PED reader does.
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/common.h"
#include "core/option.h"
#include "input/plink.h"
#include "input/plink_ped.h"
#include "core/stream.h"

namespace TORVEL {

void cPlinkIO::_loadLGEN(const char* S_path)
{
	static const char* const S_func = "_loadLGEN";
	cOption* Cp_opt = OPTION();
	const bool B_indel = Cp_opt->B_indel == 1;
	const bool B_consec = Cp_opt->B_consecallele == 1;

	// 1-3. The LGEN file, the MAP variants, the FAM samples
	cStrFile C_lgen(S_path, "LGEN file");
	S_pedPath = C_lgen.getName();
	S_pedDesc = "LGEN file";
	std::unique_ptr<xPedRun> Xp_run(new xPedRun);
	Xp_pedRun = Xp_run.get();
	_loadPED_countVariant(S_path, 0, nullptr);
	_loadBED_FAM(S_path);
	__notice(1, S_func, "%u samples detected before filtering\n", N_sampOrig);
	__notice(1, S_func, "%u samples detected after filtering\n", N_sample);
	_initMemories(0);
	_loadFamPass2();
	Na_sampLine.assign(N_sample, 0);

	// 4. Kept variants by name, marks by kept index, the pair buffer (every
	// pair missing until a line gives it)
	std::unordered_map<std::string, unsigned> Xm_vrtIdx;
	for (unsigned j = 0; j < N_vrt; j++)
		Xm_vrtIdx[Xa_vrt[j].name] = j;
	Ba_sampMark.assign(N_sample, 0);
	Ba_vrtMark.assign(N_vrt, 0);
	N_gindDropped = 0;
	N_missGeno = 0;
	_allocPairs(Na_pairStore, Na_rawAllele, N_sample, N_vrt, S_func);

	// 5. The genotype lines, in any order
	char Ba_seen[128] = { 0 };
	const char C_sep = Cp_opt->S_sepallele ? Cp_opt->S_sepallele[0] : 0;
	const unsigned N_idCol = _idColumns();
	const std::string& S_lg = S_pedPath;
	std::string S_line;
	uint64_t N_line = 0, N_rec = 0;
	auto fn_incomplete = [&]() {
		plinkHalt(S_func, INVL_FILE_INCMPL, plinkErrText(INVL_FILE_INCMPL, "LGEN file",
			S_lg.c_str(), (int)N_line));
	};
	// Empty and blank lines are skipped; messages give the file's own line
	// numbers
	while (C_lgen.getsFilled(S_line)) {
		N_line = C_lgen.lineNo();
		// Enough identifier columns and a variant before the identifiers
		// are cut
		{
			std::string S_probe = S_line;
			char* Sp = &S_probe[0];
			for (unsigned c = 0; c <= N_idCol; c++)
				if (!_tok(Sp))
					fn_incomplete();
		}
		std::string S_FID, S_IID;
		char* Sp = loadFIDIID(&S_line[0], S_FID, S_IID);
		if (!Sp)
			fn_incomplete();
		const char* S_vrt = _tok(Sp);
		char* Sp_a = S_vrt ? _tok(Sp, B_consec ? 0 : C_sep) : nullptr;
		char* Sp_b = (Sp_a && !B_consec) ? _tok(Sp) : nullptr;
		if (!S_vrt || !Sp_a || (!B_consec && !Sp_b))
			fn_incomplete();

		auto X_it = Xm_sample.find(S_IID);
		if (X_it == Xm_sample.end() || !X_it->second.B_isDefined)
			plinkHalt(S_func, INVL_SAMPNAME, plinkErrText(INVL_SAMPNAME, S_FID.c_str(),
				S_IID.c_str(), (int)N_line) + plinkWhere(S_lg, 0));
		xSample& X_samp = X_it->second;
		if (X_samp.S_FID != S_FID)
			__halt(S_func, "Sample [%s] registered at family [%s] but marked family [%s] in "
				"genotype data, at line [%d]%s", S_IID.c_str(), X_samp.S_FID.c_str(),
				S_FID.c_str(), (int)N_line, plinkWhere(S_lg, 0).c_str());
		N_rec++;
		if (N_rec % 10000 == 0)
			__notice(0, S_func, "%llu genotypes retrieved\r", (unsigned long long)N_rec);
		if (X_samp.N_idx < 0)
			continue;
		auto X_v = Xm_vrtIdx.find(S_vrt);
		if (X_v == Xm_vrtIdx.end())
			continue;
		const unsigned k = (unsigned)X_samp.N_idx, j = X_v->second;

		if (B_consec && strlen(Sp_a) != 2)
			plinkHalt(S_func, INVL_FILE_INVALID_DESC, plinkErrText(INVL_FILE_INVALID_DESC,
				"LGEN file", S_lg.c_str(), "variant data", Sp_a, (int)N_line));
		if (B_indel) {
			std::string S_a = B_consec ? std::string(1, Sp_a[0]) : std::string(Sp_a);
			std::string S_b = B_consec ? std::string(1, Sp_a[1]) : std::string(Sp_b);
			Ba_seen[(unsigned char)_upper(S_a[0]) & 127] = 1;
			Ba_seen[(unsigned char)_upper(S_b[0]) & 127] = 1;
			Na_rawAllele[k][j] = _indelPair(Xa_vrt[j], S_a.c_str(), S_b.c_str(), S_lg, N_line);
			continue;
		}
		char C1, C2;
		if (B_consec) {
			C1 = Sp_a[0];
			C2 = Sp_a[1];
		} else {
			if (strlen(Sp_a) != 1 || strlen(Sp_b) != 1)
				__halt(S_func, "Variant at line [%d] is invalid%s", (int)N_line,
					plinkWhere(S_lg, N_line).c_str());
			C1 = Sp_a[0];
			C2 = Sp_b[0];
		}
		C1 = _upper(C1);
		C2 = _upper(C2);
		if ((unsigned char)C1 >= 128 || (unsigned char)C2 >= 128)
			__halt(S_func, "Variant at line [%d] is invalid%s", (int)N_line,
				plinkWhere(S_lg, N_line).c_str());
		Ba_seen[(int)C1] = 1;
		Ba_seen[(int)C2] = 1;
		Na_rawAllele[k][j] = (uint16_t)(((unsigned)(unsigned char)C1 << 8) | (unsigned char)C2);
	}
	C_lgen.close();
	__notice(1, S_func, "%llu samples retrieved\n", (unsigned long long)N_rec);

	// 7-9. Coding and conversion, exclusions, the genotyping rate
	if (B_indel)
		for (xVariant& X : Xa_vrt)
			_markIndelKind(X);
	_loadPED_asAdditive(Ba_seen);
	_pedExcludeAndRate();
	__notice(1, S_func, "%u samples were retrieved\n", N_sample);
	Xp_pedRun = nullptr;
}

} // namespace TORVEL
