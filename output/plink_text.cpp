// Text PLINK exports: PED/MAP and TPED/TFAM, whole or split by chromosome or
// family.
#include "output/plink_text.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "input/plink.h"
#include "core/exporter.h"
#include "utils/genet.h"

namespace TORVEL {

namespace {


// Writes the dataset as PED/MAP or TPED/TFAM text, whole or split by chromosome or by family.
// X_settings is shared module state that every helper reads; callers change it through
// plinkTextSettings before exporting. Each export first runs _prepare to fill an xTextCtx with the
// missing, case and control texts and a table of four genotype strings per variant. The writers
// then add these strings after the sample columns. _bySlot groups variants by chromosome for
// chromosome splits, and _familyNames gives each family a name that can go in a file name for
// family splits.
xPlinkTextSettings X_settings;

xWriter _open(const std::string& S_suffix)
{
	return xWriter(cExporter::summon(S_suffix.c_str(), 0, 0));
}

// %g drops trailing zeros and switches to exponent form for small or large values, so 0.5 gives
// "0.5" and 1e-7 gives "1e-07".
std::string _fmtG(double R)
{
	char S[64];
	snprintf(S, sizeof(S), "%g", R);
	return S;
}

// The "outcact" texts: the settings, else an option of that name if the
// table has one.
const char* _outcactValue()
{
	if (X_settings.S_outcact)
		return X_settings.S_outcact;
	cOption* Cp_opt = OPTION();
	// An option is used only when it is assigned and found. Otherwise the result is null and the
	// case and control texts come from the other settings.
	if (!Cp_opt->isAssigned("outcact"))
		return nullptr;
	int N_idx = Cp_opt->findOption("outcact", 1);
	return N_idx < 0 ? nullptr : Cp_opt->getOption(N_idx).X_value.S_value;
}

// What the exports need of the dataset, made once per call.
struct xTextCtx {
	cIO* Cp_IO;
	const char* S_func;
	std::string S_mispheno;       // missing phenotype text
	std::string S_case, S_ctrl;
	std::string S_misgeno;        // one missing allele
	// Per variant: the genotype texts of 0, 1, 2 and missing
	std::vector<std::string> Sa_geno;

	// Gives the genotype text of sample k at variant j by looking up slot N of the variant's four
	// cached strings.
	const std::string& geno(unsigned k, unsigned j) const
	{
		int N = Cp_IO->Na_data[k][j];
		// A dosage is rounded to the nearest count: 1.49 gives 1 and 1.5 gives 2. A value outside
		// [0, 2], or NaN (which fails both comparisons), halts.
		if (X_settings.B_dosage) {
			double R = Cp_IO->Ra_dosage[k][j];
			if (R == KALDEN_NA_REAL)
				N = -9;
			else if (!(R >= 0.0 && R <= 2.0))
				__halt(S_func, "Dosage [%s] of sample [%s] have invalid value [%g]",
					Cp_IO->Xa_vrt[j].name, Cp_IO->Xa_sample[k]->S_IID.c_str(), R);
			else
				N = (int)(R + 0.5);
		}
		switch (N) {
		case 0: return Sa_geno[(size_t)j * 4];
		case 1: return Sa_geno[(size_t)j * 4 + 1];
		case 2: return Sa_geno[(size_t)j * 4 + 2];
		case -9: return Sa_geno[(size_t)j * 4 + 3];
		// Any code other than 0, 1, 2 or -9 halts.
		default:
			__halt_format(S_func, SYST_INVL_SNPDATA, Cp_IO->Xa_vrt[j].name,
				Cp_IO->Xa_sample[k]->S_FID.c_str(), Cp_IO->Xa_sample[k]->S_IID.c_str(), N);
		}
	}

	std::string pheno(unsigned k) const
	{
		// With no phenotype loaded, "-9" is written even when a different missing-phenotype text
		// was chosen.
		if (!Cp_IO->N_pheno || !Cp_IO->Ra_pheno)
			return "-9";
		double R = Cp_IO->Ra_pheno[0][k];
		if (R == KALDEN_NA_REAL)
			return S_mispheno;
		// A continuous first phenotype is printed with %g. Otherwise only exactly 1.0 counts as a
		// case, and every other value counts as a control.
		if (Cp_IO->Ba_isCont && Cp_IO->Ba_isCont[0])
			return _fmtG(R);
		return R == 1.0 ? S_case : S_ctrl;
	}

	// "FID IID PAT MAT SEX PHENO"
	std::string sampleColumns(unsigned k) const
	{
		const xSample* Xp = Cp_IO->Xa_sample[k];
		std::string S = Xp->S_FID + " " + Xp->S_IID + " ";
		// A missing parent is written as "0".
		S += Xp->Xp_pat ? Xp->Xp_pat->S_IID : std::string("0");
		S += " ";
		S += Xp->Xp_mat ? Xp->Xp_mat->S_IID : std::string("0");
		S += " " + std::to_string((int)Xp->N_sex) + " " + pheno(k);
		return S;
	}
};

// One allele as written: the character (or its 1234 code), "0" when unknown.
std::string _alleleText(const char* S_func, char C)
{
	if (!C)
		return "0";
	// The !C check above matters here: strchr would match the terminating NUL for '\0'. Each base
	// maps to its position in "ACGT" plus one, so 'G' becomes "3", and any other character halts.
	if (X_settings.B_out1234) {
		static const char S_from[] = "ACGT";
		const char* Sp = strchr(S_from, C);
		if (!Sp)
			__halt(S_func, "Invalid character [%c](%d) found, this dataset can't be converted "
				"with --out1234!", C, (int)(unsigned char)C);
		return std::string(1, (char)('1' + (Sp - S_from)));
	}
	return std::string(1, C);
}

std::string _indelText(const char* S_func, const char* S)
{
	// A null or empty indel text is written as "0". With --out1234 each character is recoded, so
	// "AT" becomes "14".
	if (!S || !*S)
		return "0";
	if (!X_settings.B_out1234)
		return S;
	std::string S_out;
	for (const char* Sp = S; *Sp; Sp++)
		S_out += _alleleText(S_func, *Sp);
	return S_out;
}

void _prepare(xTextCtx& X, cIO* Cp_IO, const char* S_func)
{
	cOption* Cp_opt = OPTION();
	X.Cp_IO = Cp_IO;
	X.S_func = S_func;
	if (X_settings.B_phenoOnly)
		__output("WARNING", 31, 1, S_func, "BED file does not support --outphenoonly, will be "
			"ignored\n");
	// geno() and the writers index Xa_vrt by variant number, so the array must match N_vrt.
	if (Cp_IO->Xa_vrt.size() != Cp_IO->N_vrt)
		__halt(S_func, "SYSERR : Variant info array size != # variants");
	if (X_settings.B_dosage && !Cp_IO->Ra_dosage)
		__halt(S_func, "The dataset has no dosage data to export");

	X.S_mispheno = Cp_opt->S_outmispheno ? Cp_opt->S_outmispheno : "-9";
	// An empty --outmisgeno counts as unset and gives "0". S_outmispheno, by contrast, is taken
	// even when it is empty.
	X.S_misgeno = Cp_opt->S_outmisgeno && *Cp_opt->S_outmisgeno ? Cp_opt->S_outmisgeno : "0";
	const char* S_cact = _outcactValue();
	// Case and control texts are chosen in this order: the outcact texts, then 1/0 when B_oneCase
	// is set, else 2/1.
	if (S_cact)
		getOutCaCt(S_cact, X.S_case, X.S_ctrl);
	else if (X_settings.B_oneCase) {
		X.S_case = "1";
		X.S_ctrl = "0";
	} else {
		X.S_case = "2";
		X.S_ctrl = "1";
	}

	const bool B_indel = Cp_opt->B_indel == 1;
	// There are four strings per variant, in the order 0, 1, 2 and missing. Each starts with two
	// spaces, so they can be added straight after the sample columns. With alleles A and G the
	// strings are "  A A", "  A G", "  G G" and "  0 0".
	X.Sa_geno.resize((size_t)Cp_IO->N_vrt * 4);
	for (unsigned j = 0; j < Cp_IO->N_vrt; j++) {
		const xVariant& V = Cp_IO->Xa_vrt[j];
		std::string S_a1, S_a2;
		if (B_indel) {
			S_a1 = _indelText(S_func, V.indel1);
			S_a2 = _indelText(S_func, V.indel2);
		} else {
			S_a1 = _alleleText(S_func, V.al1);
			S_a2 = _alleleText(S_func, V.al2);
		}
		std::string* Sp = &X.Sa_geno[(size_t)j * 4];
		Sp[0] = "  " + S_a1 + " " + S_a1;
		Sp[1] = "  " + S_a1 + " " + S_a2;
		Sp[2] = "  " + S_a2 + " " + S_a2;
		Sp[3] = "  " + X.S_misgeno + " " + X.S_misgeno;
	}
}

// Chromosome slot of a variant: its number, or 0 for none of the species.
int _slot(const xVariant& V)
{
	// A chromosome outside 1 to N_chrCount falls into slot 0.
	return V.chr >= 1 && V.chr <= OPTION()->N_chrCount ? V.chr : 0;
}

// The slots holding variants (chromosome order, no-chromosome last) and
// their variants in order.
std::vector<std::pair<int, std::vector<unsigned> > > _bySlot(cIO* Cp_IO)
{
	// std::map keeps slots in ascending order. Slot 0 is then moved last, so unplaced variants
	// form the final group.
	std::map<int, std::vector<unsigned> > Xm;
	for (unsigned j = 0; j < Cp_IO->N_vrt; j++)
		Xm[_slot(Cp_IO->Xa_vrt[j])].push_back(j);
	std::vector<std::pair<int, std::vector<unsigned> > > Xa;
	for (auto& X : Xm)
		if (X.first)
			Xa.push_back(X);
	if (Xm.count(0))
		Xa.push_back(*Xm.find(0));
	return Xa;
}

std::string _chrTag(int N_slot)
{
	// Slot 0 gets the tag "chrUn".
	return std::string("chr") + (N_slot ? getChrName2(N_slot) : "Un");
}

void _writeMap(cExporter* Cp_out, cIO* Cp_IO, const std::vector<unsigned>& Na_vrt)
{
	for (unsigned j : Na_vrt) {
		const xVariant& V = Cp_IO->Xa_vrt[j];
		// The genetic distance column is printed with %g. A variant with no name gets an empty
		// field.
		Cp_out->fmt("%d %s %s %d\n", plinkChrCode(V.chr), V.name ? V.name : "",
			_fmtG(V.gdist).c_str(), V.pos);
	}
}

void _writePed(cExporter* Cp_out, const xTextCtx& X, const std::vector<unsigned>& Na_samp,
	const std::vector<unsigned>& Na_vrt)
{
	std::string S_line;
	for (unsigned k : Na_samp) {
		// Each PED line is the six sample columns followed by one genotype pair for each variant
		// in Na_vrt, in the order given.
		S_line = X.sampleColumns(k);
		for (unsigned j : Na_vrt)
			S_line += X.geno(k, j);
		S_line += "\n";
		Cp_out->put(S_line.c_str());
	}
}

// The TFAM lists every sample, so each chromosome's TFAM is identical.
void _writeTfam(cExporter* Cp_out, const xTextCtx& X)
{
	for (unsigned k = 0; k < X.Cp_IO->N_sample; k++)
		Cp_out->put((X.sampleColumns(k) + "\n").c_str());
}

void _writeTped(cExporter* Cp_out, const xTextCtx& X, const std::vector<unsigned>& Na_vrt)
{
	cIO* Cp_IO = X.Cp_IO;
	std::string S_line;
	for (unsigned j : Na_vrt) {
		const xVariant& V = Cp_IO->Xa_vrt[j];
		// The TPED genetic distance column is always 0, unlike the MAP, which prints gdist.
		S_line = std::to_string(plinkChrCode(V.chr)) + "\t" + (V.name ? V.name : "") + "\t0\t" +
			std::to_string(V.pos);
		for (unsigned k = 0; k < Cp_IO->N_sample; k++)
			S_line += X.geno(k, j);
		S_line += "\n";
		Cp_out->put(S_line.c_str());
	}
}

std::vector<unsigned> _iota(unsigned N)
{
	std::vector<unsigned> Na(N);
	for (unsigned i = 0; i < N; i++)
		Na[i] = i;
	return Na;
}

// File-name part of every family: names already safe are kept, the others
// get their safe form, numbered ("_2", "_3", ...) when it is taken.
std::map<std::string, std::string> _familyNames(const std::map<std::string,
	std::vector<unsigned> >& Xm_fam)
{
	std::map<std::string, std::string> Xm_name;
	std::set<std::string> Xs_used;
	// The first pass reserves family names that are already safe, so they keep their own name. A
	// family renamed in the second pass therefore can never take one of them.
	for (const auto& X : Xm_fam)
		if (pathSafeName(X.first) == X.first) {
			Xm_name[X.first] = X.first;
			Xs_used.insert(X.first);
		}
	for (const auto& X : Xm_fam) {
		if (Xm_name.count(X.first))
			continue;
		std::string S_base = pathSafeName(X.first), S = S_base;
		// The suffix count rises until the name is unused. If the safe form of a family equals a
		// name already reserved, that family gets the name plus "_2", then "_3" if that is also
		// taken, and so on.
		for (unsigned n = 2; Xs_used.count(S); n++)
			S = S_base + "_" + std::to_string(n);
		Xs_used.insert(S);
		Xm_name[X.first] = S;
	}
	return Xm_name;
}

} // namespace

xPlinkTextSettings& plinkTextSettings()
{
	return X_settings;
}

void getOutCaCt(const char* S_value, std::string& S_case, std::string& S_ctrl, const char* S_func)
{
	std::string S = S_value ? S_value : "";
	size_t N_at = S.find(',');
	// The value must hold exactly one comma, with text on both sides and no whitespace. "ca,co"
	// gives case "ca" and control "co", while "a,b,c" or ",b" halts.
	bool B_ok = N_at != std::string::npos && S.find(',', N_at + 1) == std::string::npos &&
		N_at > 0 && N_at + 1 < S.size() && S.find_first_of(" \t\r\n") == std::string::npos;
	if (!B_ok)
		__halt(S_func, "Parameter of --outcact must be two strings divided by comma "
			"without whitespace!");
	S_case = S.substr(0, N_at);
	S_ctrl = S.substr(N_at + 1);
}

void exportPED(cIO* Cp_IO)
{
	static const char* const S_func = "exportPED";
	xTextCtx X;
	_prepare(X, Cp_IO, S_func);
	const char* S_out = outPrefix();
	const std::vector<unsigned> Na_allSamp = _iota(Cp_IO->N_sample);
	const std::vector<unsigned> Na_allVrt = _iota(Cp_IO->N_vrt);

	switch (X_settings.X_split) {
	case PTS_CHROMOSOME: {
		__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.chr***.ped] "
			"[%s.chr***.map]\n", S_out, S_out);
		for (const auto& X_slot : _bySlot(Cp_IO)) {
			const std::string S_tag = _chrTag(X_slot.first);
			// The writer returned by _open is a temporary that lives until the end of this full
			// statement, so the pointer from .get() stays valid while the writer runs.
			_writeMap(_open(S_tag + ".map").get(), Cp_IO, X_slot.second);
			// Every chromosome's PED holds all samples but only that slot's variants.
			_writePed(_open(S_tag + ".ped").get(), X, Na_allSamp, X_slot.second);
		}
		break;
	}
	case PTS_FAMILY: {
		__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.fam.***.ped] "
			"[%s.fam.***.map]\n", S_out, S_out);
		std::map<std::string, std::vector<unsigned> > Xm_fam;
		// Samples are grouped by FID, and the groups come out in key order.
		for (unsigned k = 0; k < Cp_IO->N_sample; k++)
			Xm_fam[Cp_IO->Xa_sample[k]->S_FID].push_back(k);
		const std::map<std::string, std::string> Xm_name = _familyNames(Xm_fam);
		for (const auto& X_fam : Xm_fam) {
			const std::string& S_name = Xm_name.at(X_fam.first);
			// The new file name is reported only when a family's name had to be changed.
			if (S_name != X_fam.first)
				__notice(1, S_func, "Family [%s] is written to [%s.fam.%s.ped]\n",
					X_fam.first.c_str(), S_out, S_name.c_str());
			// Each family's MAP lists every variant, because its PED holds all of them.
			_writeMap(_open("fam." + S_name + ".map").get(), Cp_IO, Na_allVrt);
			_writePed(_open("fam." + S_name + ".ped").get(), X, X_fam.second, Na_allVrt);
		}
		break;
	}
	default:
		__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.ped] [%s.map]\n",
			S_out, S_out);
		_writeMap(_open("map").get(), Cp_IO, Na_allVrt);
		_writePed(_open("ped").get(), X, Na_allSamp, Na_allVrt);
	}
}

void exportTPED(cIO* Cp_IO)
{
	static const char* const S_func = "exportTPED";
	xTextCtx X;
	_prepare(X, Cp_IO, S_func);
	const char* S_out = outPrefix();
	if (X_settings.X_split == PTS_CHROMOSOME) {
		__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.chr***.tped] "
			"[%s.chr***.tfam]\n", S_out, S_out);
		for (const auto& X_slot : _bySlot(Cp_IO)) {
			const std::string S_tag = _chrTag(X_slot.first);
			_writeTfam(_open(S_tag + ".tfam").get(), X);
			_writeTped(_open(S_tag + ".tped").get(), X, X_slot.second);
		}
		return;
	}
	// TPED has no per-family split, so the family setting is reported and the whole dataset is
	// written.
	if (X_settings.X_split == PTS_FAMILY)
		__output("WARNING", 31, 1, S_func, "TPED export has no per-family split, the whole "
			"dataset is exported\n");
	__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.tped] [%s.tfam]\n",
		S_out, S_out);
	_writeTfam(_open("tfam").get(), X);
	_writeTped(_open("tped").get(), X, _iota(Cp_IO->N_vrt));
}

} // namespace TORVEL
