// Dataset finalisation: the fixed sequence that turns a freshly read dataset
// into the final one (quality control, side files, the single removal and
// ordering pass, phenotype checks and recoding, summaries), plus the steps
// that no option of this program reaches, kept as callable services.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/errtable.h"
#include "dataset/io.h"
#include "dataset/io_regscope.h"
#include "dataset/io_select.h"
#include "dataset/io_qc.h"
#include "core/option.h"
#include "dataset/sampvar.h"
#include "core/stream.h"
#include "core/exporter.h"
#include "utils/genet.h"
#include "utils/refdata.h"
#include "utils/stats/stat_normal.h"
#include "utils/util.h"

namespace TORVEL {

namespace {

// Turns a freshly read dataset into the one analyses use, through the fixed sequence in _finalize.
// That sequence runs variant-count checks, genotype and allele updates, side files, quality
// control, phenotype filters and names, and complete-genotype flags, then one removal and ordering
// pass through _resizeData. Phenotype checks, recoding and summaries follow, then side files that
// need the final order. The helpers act in place on the shared sample, variant and phenotype
// arrays, and several depend on their place in the sequence: the filters compare raw case and
// control codes before _recodeDichotomous maps them to 1 and 0, and _setCompleteFlags may convert
// the per-sample missing marker only once. Other methods, such as the inbreeding export, inverse
// normal transform and reference check, serve single options or outside callers.
bool _given(const char* S_name)
{
	return OPTION()->isAssigned(S_name) != 0;
}

// Value as a number; false when the text is not one.
bool _toReal(const char* S_text, double& R_out)
{
	char* S_end = nullptr;
	if (!S_text || !S_text[0])
		return false;
	R_out = kd_str2dbl(S_text, &S_end);
	// The whole text must be consumed and the value must not be NaN; null or empty text gives
	// false.
	return S_end && !*S_end && !std::isnan(R_out);
}

// "a,b,c" or the names of a file (first token per line).
std::vector<std::string> _nameList(const char* S_value, const char* S_desc)
{
	std::vector<std::string> Sa;
	// The value is tried first as a file name, and only when that file cannot be opened is it read
	// as a comma list.
	cStrFile C_file(S_value, S_desc, 1);
	if (!C_file.isFailed()) {
		std::string S_line;
		while (C_file.gets(S_line)) {
			size_t N_b = S_line.find_first_not_of(" \t\r\n");
			if (N_b == std::string::npos)
				continue;
			size_t N_e = S_line.find_first_of(" \t\r\n", N_b);
			// Only the first token of each non-blank line is kept; the rest of the line is
			// ignored.
			Sa.push_back(S_line.substr(N_b, N_e == std::string::npos ? N_e : N_e - N_b));
		}
		return Sa;
	}
	std::string S_all(S_value);
	size_t N_at = 0;
	// Empty fields are skipped, so "a,,b," gives a and b; the loop ends once the position passes
	// the end after the last comma.
	while (N_at <= S_all.size()) {
		size_t N_comma = S_all.find(',', N_at);
		if (N_comma == std::string::npos)
			N_comma = S_all.size();
		if (N_comma > N_at)
			Sa.push_back(S_all.substr(N_at, N_comma - N_at));
		N_at = N_comma + 1;
	}
	return Sa;
}

// A dataset left without a variant stops the run, naming what removed
// them: the selection options while the data was read (every sample then
// lost its genotypes, and the run used to stop saying only that no sample
// was left), or the quality-control filters, counted by the reason each
// variant was given. --nodata keeps a dataset without genotypes.
void _haltNoVariant(const cIO& X_io, bool B_read)
{
	static const char* const S_func = "_finalize";
	if (OPTION()->B_nodata == 1)
		return;
	// The read-time check halts only when the data had variants but none survived the selection.
	if (B_read) {
		// A data file without variants is read as it is
		if (X_io.N_vrt || !X_io.N_vrtOrig)
			return;
		static const char* const Sa_select[] = { "chr", "autoonly", "sexonly", "selvariant",
			"remvariant", "incrange", "filrange", "incgdist", "filgdist", "snvonly", "indelonly",
			"varresize", "incvariant", "filvariant" };
		std::string S_given;
		for (const char* S : Sa_select)
			if (_given(S))
				S_given += std::string(S_given.empty() ? "" : ", ") + "--" + S;
		__halt(S_func, "No variant left to analyse: the variant selection (%s) kept none of the "
			"[%u] variants of the data", S_given.empty() ? "the selection options" :
			S_given.c_str(), X_io.N_vrtOrig);
	}
	// The quality-control check halts only when every remaining variant carries a removal mark.
	if (!X_io.N_vrt || X_io.N_vrtMarked < X_io.N_vrt)
		return;
	// Reasons in the order the filters run, with the options that set them
	static const struct {
		char N_reason;
		const char* S_options;
	} Xa_reason[] = { { 12, "--filgenic/--filintergenic" },
		{ 10, "--filmendelvar/--incmendelvar" }, { 16, "--filmaf/--incmaf" },
		{ 14, "--filmac/--incmac" }, { 15, "--filgvar/--incgvar" }, { 13, "--filhwe/--inchwe" },
		{ 11, "--filmistest/--incmistest" } };
	std::string S_by;
	// A reason is listed with its count and options only when at least one variant carries it, so
	// the message names just the filters that acted.
	for (const auto& X : Xa_reason) {
		unsigned N_cnt = 0;
		for (char N : X_io.Ba_vrtMark)
			N_cnt += N == X.N_reason ? 1 : 0;
		if (N_cnt)
			S_by += std::string(S_by.empty() ? "" : ", ") + "[" + std::to_string(N_cnt) +
				"] by " + X.S_options + " (" + filterReasonName(X.N_reason) + ")";
	}
	__halt(S_func, "No variant left to analyse: quality control removed all [%u] variants of "
		"the data (%s)", X_io.N_vrt, S_by.empty() ? "by its filters" : S_by.c_str());
}

} // namespace

void cIO::_printGenoRate(const char* S_label, bool B_pre)
{
	static const char* const S_func = "_finalize";
	// Sample and variant counts are multiplied in 64 bits so a large dataset does not overflow.
	// Example: 100 samples, 1000 variants and 5000 missing genotypes print 95.00% [95000/100000].
	uint64_t N_total = (uint64_t)N_sample * (uint64_t)N_vrt;
	if (N_total == 0) {
		if (B_pre) {
			if (N_vrt == 0)
				__output("WARNING", 31, 1, S_func, "No variant found in the dataset\n");
			else
				__output("WARNING", 31, 1, S_func, "No sample found in the dataset\n");
		} else
			__notice(1, S_func, "No genotype detected\n");
		return;
	}
	// The observed count is clamped at zero should the missing count exceed the number of cells.
	uint64_t N_obs = N_total >= N_missGeno ? N_total - N_missGeno : 0;
	__notice(1, S_func, "%s genotyping rate : %.2f%% [%llu/%llu]\n", S_label,
		100.0 * (1.0 - (double)N_missGeno / (double)N_total), (unsigned long long)N_obs,
		(unsigned long long)N_total);
}

void cIO::_checkSampVarCount()
{
	// A zero count means no sample-variable file was loaded, and the check passes.
	if (N_sampVarSample && N_sampVarSample != N_sample)
		__halt("_finalize",
			"# of samples in alternative phenotype file[%d] is not same with dataset[%d]!",
			(int)N_sampVarSample, (int)N_sample);
}

void cIO::_checkSampleListKeywords()
{
	// Only a list holding the marker entry is checked. In that case every other entry is an
	// invalid keyword, and sorting makes the reported one the alphabetically first.
	if (!B_sampList || !Xs_sampList.count(S_LISTMARK))
		return;
	std::vector<std::string> Sa(Xs_sampList.begin(), Xs_sampList.end());
	std::sort(Sa.begin(), Sa.end());
	// The option shown is --remsamp's value when that option is given, otherwise --selsamp's.
	const char* S_by = _given("remsamp") ? OPTION()->S_remsamp : OPTION()->S_selsamp;
	for (const std::string& S : Sa)
		if (S != S_LISTMARK)
			__halt("_finalize", "Sample filtering keyword [%s] looks invalid (stopped by [%s])",
				S.c_str(), S_by ? S_by : "");
}

void cIO::_exportSampleListMissing()
{
	static const char* const S_func = "_finalize";
	// A fixed order: the set's own order depends on the hash
	std::vector<std::string> Sa;
	for (const std::string& S : Xs_sampList)
		if (S != S_LISTMARK)
			Sa.push_back(S);
	// No file is written when every listed sample was found.
	if (Sa.empty())
		return;
	std::sort(Sa.begin(), Sa.end());
	xWriter C_out(cExporter::summon("samplist.miss.lst", 0, 0));
	C_out->put("IID\n");
	__output("OUTPUT", 36, 1, S_func,
		"Samples in sample list but not in dataset are exported to [%s.samplist.miss.lst]\n",
		outPrefix());
	for (const std::string& S : Sa) {
		__notice(1, S_func, "Sample [%s] listed in sample list, but not exists in dataset\n",
			S.c_str());
		C_out->fmt("%s\n", S.c_str());
	}
	__notice(1, S_func, "[%d] samples from sample list are missing in dataset\n", (int)Sa.size());
}

void cIO::_setCompleteFlags()
{
	for (xSample* Xp : Xa_sample) {
		// Before this step 0 means no missing genotype and -1 means some are missing. Afterwards 1
		// means complete and 0 not, so a second call halts on the value 1.
		if (Xp->B_isComplete != 0 && Xp->B_isComplete != -1)
			__halt("_finalize", "Missingness of sample [%s:%s] have invalid value [%d]",
				Xp->S_FID.c_str(), Xp->S_IID.c_str(), (int)Xp->B_isComplete);
		Xp->B_isComplete = Xp->B_isComplete == 0 ? 1 : 0;
	}
}

void cIO::_filterByPhenotype()
{
	cOption* Cp_opt = OPTION();
	// Only the first phenotype drives these filters.
	if (!N_pheno || !Ra_pheno || !N_sample)
		return;
	const double* Ra_p = Ra_pheno[0];
	bool B_cont = Ba_isCont && Ba_isCont[0];
	for (unsigned i = 0; i < N_sample; i++) {
		if (Ba_sampMark[i])
			continue;
		bool B_rem = false;
		// Missing values are removed for either phenotype type; the case and control filters apply
		// only to dichotomous phenotypes and compare the raw codes from before recoding.
		if (Cp_opt->B_filmispheno && Ra_p[i] == KALDEN_NA_REAL)
			B_rem = true;
		else if (B_cont)
			continue;
		else if (Cp_opt->B_filcase && Ra_p[i] == (double)Cp_opt->N_phenoCase)
			B_rem = true;
		else if (Cp_opt->B_filcontrol && Ra_p[i] == (double)Cp_opt->N_phenoCtrl)
			B_rem = true;
		if (B_rem) {
			Ba_sampMark[i] = 1;
			// Each removal raises the marked count, which later triggers _resizeData.
			N_sampMarked++;
		}
	}
}

void cIO::_setDefaultPhenoNames()
{
	for (unsigned p = 0; p < N_pheno; p++) {
		_xPheno X;
		// A single phenotype is named PHENOTYPE; several are numbered from 1, as PHENOTYPE1,
		// PHENOTYPE2 and so on.
		if (N_pheno == 1)
			X.S_name = "PHENOTYPE";
		else
			X.S_name = "PHENOTYPE" + std::to_string(p + 1);
		X.N_idx = (int)p;
		Xa_pheno.push_back(X);
	}
}

// Name of phenotype p for the messages: its descriptor, else its number.
std::string cIO::_phenoLabel(unsigned p) const
{
	if (p < Xa_pheno.size())
		return Xa_pheno[p].S_name;
	return "PHENOTYPE" + std::to_string(p + 1);
}

void cIO::_warnSingleValued()
{
	static const char* const S_func = "_finalize";
	bool B_any = false;
	if (N_sample < 1)
		return;
	for (unsigned p = 0; p < N_pheno; p++) {
		const double* Ra = Ra_pheno[p];
		// The first sample's value is the reference, and a phenotype whose first value is missing
		// is not examined.
		if (Ra[0] == KALDEN_NA_REAL)
			continue;
		bool B_single = true;
		// Missing values are ignored, so a column holding one value plus missings still counts as
		// single-valued.
		for (unsigned i = 1; i < N_sample && B_single; i++)
			if (Ra[i] != KALDEN_NA_REAL && Ra[i] != Ra[0])
				B_single = false;
		if (!B_single)
			continue;
		__output("WARNING", 31, 1, S_func,
			"Phenotype [%s] consists of single value [%g], cannot continue!\n",
			_phenoLabel(p).c_str(), Ra[0]);
		B_any = true;
	}
	if (B_any)
		__output("WARNING", 31, 1, S_func,
			"At least one of phenotype have problem, please check it!\n");
}

void cIO::_recodeDichotomous(bool B_fromSampVar)
{
	static const char* const S_func = "_finalize";
	cOption* Cp_opt = OPTION();
	double R_case = (double)Cp_opt->N_phenoCase;
	double R_ctrl = (double)Cp_opt->N_phenoCtrl;
	for (unsigned p = 0; p < N_pheno; p++) {
		double* Ra = Ra_pheno[p];
		// A sample-variable value of 0 that is not a code stays as written
		// (a value of a continuous phenotype, a control after recoding), while
		// a PLINK phenotype column reads it as missing: say so
		if (B_fromSampVar && R_case != 0.0 && R_ctrl != 0.0) {
			unsigned N_zero = 0;
			for (unsigned i = 0; i < N_sample; i++)
				N_zero += Ra[i] == 0.0 ? 1 : 0;
			if (N_zero)
				__output("WARNING", 31, 1, S_func,
					"Phenotype [%s] has [%d] samples with value 0, kept as a value (PLINK reads "
					"0 as missing)\n", _phenoLabel(p).c_str(), (int)N_zero);
		}
		// The zero count above runs for every phenotype, but recoding runs only for dichotomous
		// ones.
		if (Ba_isCont[p])
			continue;
		for (unsigned i = 0; i < N_sample; i++) {
			// Example with case code 2 and control code 1: 2 becomes 1, 1 becomes 0, and any other
			// value, missing included, stays. The case test comes first, so when the two codes are
			// equal the value maps to 1.
			if (Ra[i] == R_case)
				Ra[i] = 1.0;
			else if (Ra[i] == R_ctrl)
				Ra[i] = 0.0;
		}
	}
}

void cIO::_exportSampleStatus()
{
	static const char* const S_func = "_finalize";
	xWriter C_out(cExporter::summon("stat.sample.lst", 0, 0));
	__output("OUTPUT", 36, 1, S_func,
		"Sample imported status is exported to [%s.stat.sample.lst]\n", outPrefix());
	C_out->put("IDX\tFILEIDX\tFID\tIID\tPHENO\n");
	// Every sample ever read is listed, removed ones included; a removed sample's data index lies
	// outside the kept range, so it prints NA.
	for (const auto& X_it : Xm_sample) {
		const xSample& X = X_it.second;
		if (X.N_idx >= 0 && (unsigned)X.N_idx < N_sample) {
			C_out->fmt("%d\t%d\t%s\t%s\t", X.N_idx, X.N_oidx, X.S_FID.c_str(),
				X.S_IID.c_str());
			// A dataset without phenotypes has no value to show
			if (N_pheno && Ra_pheno)
				C_out->fmt("%g\n", Ra_pheno[0][X.N_idx]);
			else
				C_out->put("NA\n");
		} else
			C_out->fmt("NA\t%d\t%s\t%s\tNA\n", X.N_oidx, X.S_FID.c_str(), X.S_IID.c_str());
	}
}

void cIO::_summarisePhenotypes(std::vector<char>& Ba_misPheno, std::vector<char>& Ba_misSex)
{
	static const char* const S_func = "_finalize";
	Ba_misPheno.assign(N_sample, 0);
	Ba_misSex.assign(N_sample, 0);
	for (unsigned p = 0; p < N_pheno; p++) {
		const double* Ra = Ra_pheno[p];
		std::string S_name = _phenoLabel(p);
		unsigned N_mis = 0, N_case = 0, N_ctrl = 0;
		bool B_cont = Ba_isCont[p] != 0;
		for (unsigned i = 0; i < N_sample; i++) {
			if (Ra[i] == KALDEN_NA_REAL) {
				N_mis++;
				Ba_misPheno[i] = 1;
			} else if (!B_cont) {
				// After recoding, a dichotomous value must be 1, 0 or missing; any other value
				// halts.
				if (Ra[i] == 1.0)
					N_case++;
				else if (Ra[i] == 0.0)
					N_ctrl++;
				else
					__halt(S_func, "Invalid phenotype value [%g] found", Ra[i]);
			}
			// Sex flags are set inside the phenotype loop, so with no phenotype no sample is
			// flagged.
			if (Xa_sample[i]->N_sex == -9)
				Ba_misSex[i] = 1;
		}
		if (!B_cont)
			__notice(1, S_func,
				"Binary phenotype [%s] have [%d] cases, [%d] controls, and [%d] missings\n",
				S_name.c_str(), (int)N_case, (int)N_ctrl, (int)N_mis);
		else if (N_mis)
			__notice(1, S_func, "Continuous phenotype [%s] have [%d] missings\n",
				S_name.c_str(), (int)N_mis);
	}
}

void cIO::_standardisePhenotypes()
{
	static const char* const S_func = "_finalize";
	for (unsigned p = 0; p < N_pheno; p++) {
		std::string S_name = _phenoLabel(p);
		// Dividing 1/0 codes would make them neither cases nor controls
		if (!Ba_isCont[p]) {
			__output("NOTE", 32, 1, S_func,
				"Phenotype [%s] is dichotomous, --phenostdize leaves it unchanged\n",
				S_name.c_str());
			continue;
		}
		double* Ra = Ra_pheno[p];
		unsigned N_n = 0;
		double R_sum = 0.0;
		// Missing values are left out of both the count and the sum.
		for (unsigned i = 0; i < N_sample; i++)
			if (Ra[i] != KALDEN_NA_REAL) {
				R_sum += Ra[i];
				N_n++;
			}
		double R_sd = KALDEN_NAN;
		if (N_n >= 2) {
			double R_mean = R_sum / (double)N_n;
			double R_ss = 0.0;
			for (unsigned i = 0; i < N_sample; i++)
				if (Ra[i] != KALDEN_NA_REAL)
					R_ss += (Ra[i] - R_mean) * (Ra[i] - R_mean);
			// This is the sample standard deviation with n - 1. Values are divided by it but not
			// centred: 2, 4 and 6 have s.d. 2 and become 1, 2 and 3.
			R_sd = sqrt(R_ss / (double)(N_n - 1));
		}
		// Fewer than two values leave the s.d. as NaN, and constant values give zero; either way
		// the phenotype is left unchanged.
		if (!(R_sd > 0.0) || !std::isfinite(R_sd)) {
			__output("WARNING", 31, 1, S_func,
				"Phenotype [%s] cannot be standardized (s.d.[%g] from [%d] samples), "
				"left unchanged\n", S_name.c_str(), R_sd, (int)N_n);
			continue;
		}
		for (unsigned i = 0; i < N_sample; i++)
			if (Ra[i] != KALDEN_NA_REAL)
				Ra[i] /= R_sd;
		__notice(1, S_func, "Phenotype [%s] standardized by s.d.[%g] from [%d] samples\n",
			S_name.c_str(), R_sd, (int)N_n);
	}
}

void cIO::_exportMissingLists(const std::vector<char>& Ba_misPheno,
	const std::vector<char>& Ba_misSex)
{
	static const char* const S_func = "_finalize";
	struct {
		const std::vector<char>& Ba;
		const char* S_suffix;
		const char* S_found;
	} Xa_list[] = {
		{ Ba_misPheno, "miss.pheno.lst",
			"Found that [%d] samples having at least one missing phenotype\n" },
		{ Ba_misSex, "miss.sex.lst", "Found that [%d] samples having sex missing\n" },
	};
	for (const auto& X : Xa_list) {
		unsigned N_cnt = 0;
		for (char B : X.Ba)
			N_cnt += B ? 1 : 0;
		// A list with no flagged sample writes no file.
		if (!N_cnt)
			continue;
		xWriter C_out(cExporter::summon(X.S_suffix, 0, 0));
		C_out->put("FID\tIID\n");
		// Samples beyond the flag vector's length are not read.
		for (unsigned i = 0; i < N_sample && i < X.Ba.size(); i++)
			if (X.Ba[i])
				C_out->fmt("%s\t%s\n", Xa_sample[i]->S_FID.c_str(), Xa_sample[i]->S_IID.c_str());
		__notice(1, S_func, X.S_found, (int)N_cnt);
		__output("OUTPUT", 36, 1, S_func, "List of them exported to [%s.%s]\n", outPrefix(),
			X.S_suffix);
	}
}

// ---- Steps that no option of this program reaches ----

void cIO::_updateGenotype(const char* S_path)
{
	static const char* const S_func = "_updateGenotype";
	cStrFile C_file(S_path, "Genotype alternate file");
	std::string S_line;
	// The file has one line per sample in data order; with fewer lines than samples, the later
	// samples keep their genotypes.
	for (unsigned i = 0; i < N_sample && C_file.gets(S_line); i++) {
		std::vector<std::string> Sa = splitFields(S_line);
		// Fields past the variant count are ignored.
		if (Sa.size() < N_vrt)
			__halt(S_func, "Genotype alternate file [%s] line [%d] has [%d] genotypes, "
				"expected [%d]", S_path, (int)(i + 1), (int)Sa.size(), (int)N_vrt);
		for (unsigned v = 0; v < N_vrt; v++) {
			char* S_end = nullptr;
			long N_g = strtol(Sa[v].c_str(), &S_end, 10);
			// Only 0, 1, 2 and the missing code -9 are accepted, and the whole field must be a
			// number.
			if (!S_end || *S_end || (N_g != -9 && (N_g < 0 || N_g > 2)))
				__halt(S_func, "Invalid genotype [%s] in line [%d] of genotype alternate "
					"file [%s]", Sa[v].c_str(), (int)(i + 1), S_path);
			Na_data[i][v] = (signed char)N_g;
		}
	}
	// The missing counts follow the new genotypes
	N_missGeno = 0;
	for (xVariant& X : Xa_vrt)
		X.nmis = 0;
	for (unsigned i = 0; i < N_sample; i++) {
		xSample* Xp = Xa_sample[i];
		Xp->N_missGeno = 0;
		for (unsigned v = 0; v < N_vrt; v++)
			if (Na_data[i][v] == -9) {
				Xp->N_missGeno++;
				Xa_vrt[v].nmis++;
				N_missGeno++;
			}
		// -1 marks a sample with missing genotypes and 0 one without, the form that
		// _setCompleteFlags later converts.
		Xp->B_isComplete = Xp->N_missGeno ? -1 : 0;
	}
	__notice(1, S_func, "Genotype successfully updated to [%s]\n", S_path);
}

void cIO::_updateAllele(const char* S_path)
{
	static const char* const S_func = "_updateAllele";
	cStrFile C_file(S_path, "Allele update information");
	bool B_indel = OPTION()->B_indel == 1;
	std::string S_line;
	struct xUpd {
		std::string S_o1, S_o2, S_n1, S_n2;
	};
	std::map<std::string, xUpd> Xm_upd;
	for (int N_line = 1; C_file.gets(S_line); N_line++) {
		std::vector<std::string> Sa = splitFields(S_line);
		if (Sa.size() != 5)
			__halt_format(S_func, INVL_FILE_INVALID_DESC, "allele update information", S_path,
				"number of columns", "rsid\torig_al1\torig_al2\tupd_al1\tupd_al2", N_line);
		// A repeated identifier keeps the values from its last line.
		Xm_upd[Sa[0]] = { Sa[1], Sa[2], Sa[3], Sa[4] };
	}
	unsigned N_upd = 0;
	for (xVariant& X : Xa_vrt) {
		auto X_it = Xm_upd.find(X.name);
		if (X_it == Xm_upd.end())
			continue;
		const xUpd& U = X_it->second;
		if (B_indel) {
			// In indel mode, each allele string that matches an original allele is replaced by the
			// corresponding new one; null alleles are skipped.
			for (char** Sp : { &X.indel1, &X.indel2 }) {
				if (!*Sp)
					continue;
				const std::string* Sp_new = U.S_o1 == *Sp ? &U.S_n1 :
					U.S_o2 == *Sp ? &U.S_n2 : nullptr;
				if (!Sp_new)
					continue;
				free(*Sp);
				*Sp = strdup(Sp_new->c_str());
			}
		} else {
			char C_a1 = X.al1, C_a2 = X.al2;
			// Outside indel mode only the first character of each allele text is compared and
			// used, and an allele matching neither original stays as it is.
			X.al1 = C_a1 == U.S_o1[0] ? U.S_n1[0] : C_a1 == U.S_o2[0] ? U.S_n2[0] : C_a1;
			X.al2 = C_a2 == U.S_o1[0] ? U.S_n1[0] : C_a2 == U.S_o2[0] ? U.S_n2[0] : C_a2;
		}
		// The count includes every variant found in the file, whether or not any of its alleles
		// changed.
		N_upd++;
	}
	__notice(1, S_func, "--updallele updated [%d] variants\n", (int)N_upd);
}

uint64_t cIO::_maskGenotypes(double R_value)
{
	static const char* const S_func = "_maskGenotypes";
	uint64_t N_cells = (uint64_t)N_sample * (uint64_t)N_vrt;
	if (!N_cells || !(R_value > 0.0))
		return 0;
	// A value of 1 or more is a count, and a value below 1 is a fraction of all cells. Example:
	// 100 samples, 1000 variants and 0.01 give 1000 draws.
	uint64_t N_mask = R_value >= 1.0 ? (uint64_t)R_value : (uint64_t)((double)N_cells * R_value);
	__notice(1, S_func, "[%llu] genotypes are masked to NA by --nageno\n",
		(unsigned long long)N_mask);
	for (uint64_t n = 0; n < N_mask; n++) {
		unsigned i = (unsigned)(rand() % (int)N_sample);
		unsigned v = (unsigned)(rand() % (int)N_vrt);
		// A draw that lands on a missing cell is skipped, so fewer cells may be masked than
		// reported; the number of draws is returned.
		if (Na_data[i][v] == -9)
			continue;
		Na_data[i][v] = -9;
		N_missGeno++;
		Xa_vrt[v].nmis++;
		Xa_sample[i]->N_missGeno++;
		Xa_sample[i]->B_isComplete = -1;
	}
	return N_mask;
}

void cIO::_loadSampleWeight(const char* S_value)
{
	static const char* const S_func = "_loadSampleWeight";
	cStrFile C_file(S_value, "Sample weighting file", 1);
	if (C_file.isFailed()) {
		// When the value is not a file and --sampvar is given, the weights are left to the
		// sample-variable file and nothing is loaded here.
		if (_given("sampvar")) {
			__notice(1, S_func, "--sampvar [%s] seems not a file, maybe in the sample variable "
				"file?\n", S_value);
			return;
		}
		__halt(S_func, "INvalid sample weighting value [%s]", S_value);
	}
	__output("NOTE", 32, 1, S_func, "Retrieving sample weight from file [%s]\n", S_value);
	Ra_sampWeight.init(N_sample);
	double* Ra_w = Ra_sampWeight.get();
	// Samples absent from the file keep the missing marker.
	for (unsigned i = 0; i < N_sample; i++)
		Ra_w[i] = KALDEN_NA_REAL;
	std::string S_line;
	for (int N_line = 1; C_file.gets(S_line); N_line++) {
		std::vector<std::string> Sa = splitFields(S_line);
		if (Sa.empty())
			continue;
		if (Sa.size() < 3)
			__halt_format(S_func, INVL_FILE_INVALID_DESC, "Sample weighting", S_value,
				"number of columns", S_line.c_str(), N_line);
		// Samples are looked up by the second column, and those outside the kept range are
		// skipped.
		auto X_it = Xm_sample.find(Sa[1]);
		if (X_it == Xm_sample.end() || X_it->second.N_idx < 0 ||
			(unsigned)X_it->second.N_idx >= N_sample)
			continue;
		double R_w = 0.0;
		if (!_toReal(Sa[2].c_str(), R_w))
			__halt(S_func, "Invalid weight value [%s] in line [%d]", Sa[2].c_str(), N_line);
		if (R_w == 0.0)
			__halt(S_func, "Sample weight of [%s::%s] cannot be zero", Sa[0].c_str(),
				Sa[1].c_str());
		// The inverse of the weight is stored, so a weight of 4 becomes 0.25; this is why a zero
		// weight is refused.
		Ra_w[X_it->second.N_idx] = 1.0 / R_w;
	}
	__output("NOTE", 32, 1, S_func, "Sample weights successfully loaded\n");
}

unsigned cIO::_maskPhenotypes(double R_value)
{
	static const char* const S_func = "_maskPhenotypes";
	uint64_t N_cells = (uint64_t)N_sample * (uint64_t)N_pheno;
	if (!N_cells || !(R_value > 0.0))
		return 0;
	uint64_t N_mask = R_value >= 1.0 ? (uint64_t)R_value : (uint64_t)((double)N_cells * R_value);
	__notice(1, S_func, "[%d] phenotypes are masked to NA by --napheno\n", (int)N_mask);
	for (uint64_t n = 0; n < N_mask; n++) {
		unsigned i = (unsigned)(rand() % (int)N_sample);
		unsigned p = (unsigned)(rand() % (int)N_pheno);
		// Unlike genotype masking, an already missing cell is not skipped, and no per-cell count
		// is kept.
		Ra_pheno[p][i] = KALDEN_NA_REAL;
	}
	return (unsigned)N_mask;
}

void cIO::_exportInbreeding()
{
	static const char* const S_func = "_exportInbreeding";
	_xMaf* Xa_rec = getMAF();
	xWriter C_out(cExporter::summon("inbreed.coef.res", 0, 0));
	__output("OUTPUT", 36, 1, S_func,
		"Sample-wise inbreeding coefficient F is exported to [%s.inbreed.coef.res]\n",
		outPrefix());
	C_out->put("FID\tIID\tOBSHOM\tEXPHOM\tMAC\tF\n");
	for (unsigned i = 0; i < N_sample; i++) {
		double R_obs = 0.0, R_exp = 0.0, R_used = 0.0;
		// The observed and expected homozygote counts and the count used come back through the
		// pointers; a NaN F prints as NA.
		double R_f = _inbreed(i, Xa_vrt, Xa_rec, Na_data, &R_obs, &R_exp, &R_used);
		const xSample* Xp = Xa_sample[i];
		if (std::isnan(R_f))
			C_out->fmt("%s\t%s\t%g\t%g\t%g\tNA\n", Xp->S_FID.c_str(), Xp->S_IID.c_str(), R_obs,
				R_exp, R_used);
		else
			C_out->fmt("%s\t%s\t%g\t%g\t%g\t%g\n", Xp->S_FID.c_str(), Xp->S_IID.c_str(), R_obs,
				R_exp, R_used, R_f);
	}
}

void cIO::_variantToCov(const char* S_value)
{
	static const char* const S_func = "_variantToCov";
	std::vector<std::string> Sa = _nameList(S_value, "Covariate variants list");
	std::vector<unsigned> Na_vrt;
	for (const std::string& S : Sa) {
		unsigned v = 0;
		// Names are matched by a linear scan, and an unknown name halts.
		while (v < N_vrt && S != Xa_vrt[v].name)
			v++;
		if (v == N_vrt)
			__halt(S_func, "Variant [%s] in --variant2cov is not exists in the dataset", S.c_str());
		Na_vrt.push_back(v);
	}
	if (Na_vrt.empty())
		return;
	unsigned N_old = N_cov;
	unsigned N_new = N_old + (unsigned)Na_vrt.size();
	std::vector<double> Ra_old;
	// The old rows are copied out because setCovBuf frees them.
	for (unsigned r = 0; r < N_old; r++)
		Ra_old.insert(Ra_old.end(), Ra_cov[r], Ra_cov[r] + N_sample);
	// setCovBuf clears the gene-environment rows, so they are saved here and rebuilt against the
	// new matrix below.
	std::vector<int> Ia_gxe = Ia_gxeCov;
	std::vector<std::string> Sa_gxe = Sa_gxeCov;
	setCovBuf(N_new, nullptr);
	// The old rows come first; each new row holds the variant's genotype codes as stored, missing
	// code included.
	for (unsigned r = 0; r < N_new; r++)
		for (unsigned i = 0; i < N_sample; i++)
			Ra_cov[r][i] = r < N_old ? Ra_old[(size_t)r * N_sample + i] :
				(double)Na_data[i][Na_vrt[r - N_old]];
	for (unsigned k = 0; k < Na_vrt.size(); k++) {
		_xCovar X;
		X.N_type = 1;
		std::string S_name = std::string("VARIANT_") + Xa_vrt[Na_vrt[k]].name;
		// The name is duplicated with strdup, so the descriptor holds its own copy.
		X.S_name = strdup(S_name.c_str());
		X.N_row = (int)(N_old + k);
		Xa_cov.push_back(X);
	}
	if (!Ia_gxe.empty())
		setGxeBuf(Ia_gxe, Sa_gxe);
	// Checks that the number of descriptors matches the number of matrix rows.
	if (N_cov != Xa_cov.size())
		__halt(S_func, "SYSERR : New covariates size[%d] should be equal to requested covariates "
			"size[%d]", (int)N_cov, (int)Xa_cov.size());
}

void cIO::_invnormPhenotypes()
{
	static const char* const S_func = "_invnormPhenotypes";
	for (unsigned p = 0; p < N_pheno; p++)
		if (!Ba_isCont[p])
			__halt(S_func, "[%d]th phenotype is dichotomous, --invnorm cannot be applied!",
				(int)(p + 1));
	for (unsigned p = 0; p < N_pheno; p++) {
		double* Ra = Ra_pheno[p];
		std::vector<unsigned> Na;
		for (unsigned i = 0; i < N_sample; i++)
			if (Ra[i] != KALDEN_NA_REAL)
				Na.push_back(i);
		// Ties keep the sample order, so they take consecutive ranks
		std::stable_sort(Na.begin(), Na.end(), [Ra](unsigned a, unsigned b) {
			return Ra[a] < Ra[b];
		});
		double R_n = (double)Na.size();
		// Rank k of n maps to the normal quantile of (k + 0.5) / n; with n = 4 the probabilities
		// are 0.125, 0.375, 0.625 and 0.875. Missing values stay missing.
		for (size_t k = 0; k < Na.size(); k++)
			Ra[Na[k]] = qnorm(((double)k + 0.5) / R_n, 0.0, 1.0, 1, 0);
	}
}

void cIO::_randomPhenotypes(unsigned N_count)
{
	static const char* const S_func = "_randomPhenotypes";
	if (!N_count) {
		__notice(1, S_func, "Generate random binary phenotype...\n");
		// An existing buffer is kept, and only its first phenotype is overwritten.
		if (!N_pheno)
			setPhenoBuf(1);
		// The values are 0 or 1 with --1case, otherwise 1 or 2.
		int N_add = OPTION()->B_1case == 1 ? 0 : 1;
		for (unsigned i = 0; i < N_sample; i++)
			Ra_pheno[0][i] = (double)(rand() % 2 + N_add);
		Ba_isCont[0] = 0;
		return;
	}
	__notice(1, S_func, "Generate [%d] random continuous phenotype...\n", (int)N_count);
	// The buffer is replaced by N_count standard normal phenotypes, each drawn by inverse
	// transform from a uniform value in [0, 1).
	setPhenoBuf(N_count);
	for (unsigned p = 0; p < N_count; p++) {
		for (unsigned i = 0; i < N_sample; i++) {
			double R_u = (double)rand() / ((double)RAND_MAX + 1.0);
			double R_v = qnorm(R_u, 0.0, 1.0, 1, 0);
			if (std::isnan(R_v))
				__halt(S_func, "Invalid pheno");
			Ra_pheno[p][i] = R_v;
		}
		Ba_isCont[p] = 1;
	}
}

namespace {

// Reference folder of a species in the reference-data cache.
const char* _speciesFolder(const char* S_species)
{
	static const char* const Sa_map[][2] = {
		{ "human", "human_9606" }, { "rice", "rice_4530" }, { "mouse", "mouse_10090" },
		{ "rat", "rat_10116" }, { "rabbit", "rabbit_9986" }, { "sheep", "sheep_9940" },
		{ "cow", "cow_9913" }, { "horse", "horse_9796" }, { "dog", "dog_9615" },
		{ "pig", "pig_9823" },
	};
	if (S_species)
		for (const auto& X : Sa_map)
			if (!strcasecmp(S_species, X[0]))
				return X[1];
	// A null or unknown species falls back to the first entry.
	return Sa_map[0][1];
}

// "rs..." in either case.
bool _isRsName(const char* S)
{
	// Only the first two characters are checked, so any name starting with them qualifies.
	return S && (S[0] == 'r' || S[0] == 'R') && (S[1] == 's' || S[1] == 'S');
}

} // namespace

unsigned cIO::_checkReference()
{
	static const char* const S_func = "_checkReference";
	const cOption* Cp_opt = OPTION();
	// The identifiers asked for ("rs" in lower case); the reference files are
	// streamed and only their positions kept
	std::map<std::string, int> Xm_pos;
	// The first two letters are forced to lower case, so RS123 and rs123 share a key.
	auto fn_key = [](const char* S_name) {
		std::string S = S_name;
		S[0] = 'r';
		S[1] = 's';
		return S;
	};
	for (const xVariant& X : Xa_vrt)
		if (_isRsName(X.name))
			Xm_pos[fn_key(X.name)] = -1;
	if (Xm_pos.empty())
		return 0;
	const char* S_folder = _speciesFolder(Cp_opt->S_species);
	for (int N_chr = 1; N_chr <= Cp_opt->N_chrCount; N_chr++) {
		std::string S_rel = std::string("snp/organisms/") + S_folder + "/BED/bed_chr_" +
			getChrName2(N_chr) + ".bed.gz";
		std::unique_ptr<cStrFile> Cp_ref(D()->query(S_rel.c_str()));
		// The cache has said why a file is missing
		if (!Cp_ref || Cp_ref->isFailed())
			continue;
		std::string S_line;
		while (Cp_ref->gets(S_line)) {
			std::vector<std::string> Sa = splitFields(S_line);
			// The fourth column is the identifier and the third is the position kept. The
			// identifier is looked up as written, so only lower-case rs names in the reference
			// match.
			if (Sa.size() < 4 || !_isRsName(Sa[3].c_str()))
				continue;
			auto X_it = Xm_pos.find(Sa[3]);
			if (X_it == Xm_pos.end())
				continue;
			char* Sp_end = nullptr;
			errno = 0;
			long N_end = strtol(Sa[2].c_str(), &Sp_end, 10);
			// Positions that are non-numeric, overflowing or outside the int range are skipped.
			if (*Sp_end || errno || N_end < 0 || N_end > 2147483647L)
				continue;
			// A later matching line overwrites an earlier one.
			X_it->second = (int)N_end;
		}
	}

	unsigned N_bad = 0;
	xWriter C_out;
	for (const xVariant& X : Xa_vrt) {
		if (!_isRsName(X.name))
			continue;
		// -1 means the identifier was never found in any reference file.
		int N_ref = Xm_pos[fn_key(X.name)];
		if (N_ref == X.pos)
			continue;
		// The file is opened only at the first mismatch, so no file appears when every position
		// matches.
		if (!C_out) {
			C_out.reset(cExporter::summon("rs.invalid.lst", 0, EXPORT_DEFAULT));
			__output("OUTPUT", 36, 1, S_func, "rsID validation failed markers are exported to "
				"[%s.rs.invalid.lst]\n", outPrefix());
		}
		const char* S_al2 = Cp_opt->B_indel == 1 ? (X.indel2 ? X.indel2 : "<NA>") : nullptr;
		// In indel mode the second indel allele is shown; otherwise the second allele character is
		// shown unless it is 0.
		std::string S_allele = S_al2 ? std::string(S_al2)
			: (X.al2 && X.al2 != '0' ? std::string(1, X.al2) : std::string("<NA>"));
		std::string S_row = std::string(getChrName2(X.chr)) + "\t" + X.name + "\t" +
			std::to_string(X.pos) + "\t" + S_allele;
		if (N_ref < 0)
			S_row += "\tRSID_NOT_EXIST\n";
		else
			S_row += "\tPOSITION_ERR[" + std::to_string(N_ref) + "]\n";
		C_out->put(S_row.c_str());
		N_bad++;
	}
	if (N_bad)
		__output("WARNING", 31, 1, S_func, "[%d] variants marked as unmatch with reference "
			"information\n", (int)N_bad);
	return N_bad;
}

// ---- The sequence ----

void cIO::_finalize()
{
	static const char* const S_func = "_finalize";
	cOption* Cp_opt = OPTION();
	const char* S_val = nullptr;
	double R_val = 0.0;

	// This check runs first, so an empty selection stops the run before any file is written.
	_haltNoVariant(*this, true);

	// Genotype replacement, allele update, genotype masking
	if ((S_val = assignedText("updgeno")) != nullptr)
		_updateGenotype(S_val);
	if ((S_val = assignedText("updallele")) != nullptr)
		_updateAllele(S_val);
	// Genotype masking is skipped for the sim.fam format and when the value is not a number.
	if ((S_val = assignedText("nageno")) != nullptr && _toReal(S_val, R_val) &&
		strcmp(getFormat(), "sim.fam"))
		_maskGenotypes(R_val);
	// --varwindow needs nothing here. Variant annotation: the option table
	// defines no --annogene, so this is reached only when a caller assigns it
	if (_given("annogene")) {
		if (!datasetSteps().annotate)
			__halt(S_func, "SYSERR: The variant annotation of the analyses is not installed");
		datasetSteps().annotate(this);
	}

	// Side files, read and checked before the quality-control steps write
	// the first result file: a refused input leaves no table behind that
	// looks complete. Neither those steps nor these files depend on the other
	// (the steps see every sample, marked or not).
	if ((S_val = assignedText("sampleweight")) != nullptr)
		_loadSampleWeight(S_val);
	if (_given("sampvar")) {
		loadSampVar(this);
		_checkSampVarCount();
	}
	if (_given("variantvar")) {
		std::vector<std::string> Sa_required;
		_loadVariantVar(Sa_required);
	}

	// Quality control on every sample and variant read
	_md();
	_freq();
	_hwe();

	// The phenotypes of the dataset file: filters on the raw codes, names
	bool B_sampVarPheno = _given("sampvar") && _given("pname");
	if (!B_sampVarPheno) {
		if (Cp_opt->B_filcase || Cp_opt->B_filcontrol || Cp_opt->B_filmispheno)
			_filterByPhenotype();
		_setDefaultPhenoNames();
	}
	// Missingness against the phenotype
	_mistest();
	// Option conflicts and inline sample-list keywords
	if (_given("filsample") && _given("incsample"))
		__halt_format(S_func, CANT_EXCL_OPT, "--filsample", "--incsample");
	if (N_pheno > 1 && (Cp_opt->B_filcase || Cp_opt->B_filcontrol))
		__halt_format(S_func, CANT_OPT_W_SOMESTATE, "--filcase/--filcontrol",
			"multiple phenotype assignment");
	_checkSampleListKeywords();
	// Complete-genotype markers, twins, sample-list entries not found
	_setCompleteFlags();
	_buildTwin();
	_exportSampleListMissing();

	// The second check runs after every quality-control filter has marked its variants.
	_haltNoVariant(*this, false);

	// The single removal and ordering pass
	static const char* const Sa_resize[] = { "sortvariant", "sortpos", "sortsample", "sortiid",
		"sampresize", "nasamp", "randnasamp" };
	// The pass runs when anything is marked or when any sort or resize option is given; otherwise
	// the data stays as read.
	bool B_resize = N_sampMarked || N_vrtMarked;
	for (const char* S : Sa_resize)
		B_resize = B_resize || _given(S);
	if (B_resize) {
		_printGenoRate("Pre-resize", true);
		_resizeData();
	}

	// Phenotype checks and recoding
	_warnSingleValued();
	// Phenotype masking happens after the single-value check and before recoding.
	if ((S_val = assignedText("napheno")) != nullptr && _toReal(S_val, R_val))
		_maskPhenotypes(R_val);
	if (Cp_opt->B_refcheck)
		_checkReference();
	if (_given("randpheno"))
		_randomPhenotypes(0);
	// Recoding follows the filters, which need the raw codes, and comes before the summary, which
	// requires 1 and 0.
	_recodeDichotomous(B_sampVarPheno);

	// Tables and summaries
	if (Cp_opt->B_verbose)
		_exportSampleStatus();
	std::vector<char> Ba_misPheno, Ba_misSex;
	_summarisePhenotypes(Ba_misPheno, Ba_misSex);
	if (Cp_opt->B_phenostdize) {
		if (_given("est"))
			_standardiseByEstimates();
		else
			_standardisePhenotypes();
	}
	_exportMissingLists(Ba_misPheno, Ba_misSex);

	// Side files that need the final order, genotypes as covariates
	if (_given("blup"))
		_loadBlup();
	_loadVariantWeight();
	// Genotype covariates are built after the resize, so their rows follow the final sample order.
	if ((S_val = assignedText("variant2cov")) != nullptr)
		_variantToCov(S_val);

	// Family summary
	uint64_t N_members = 0;
	const std::vector<xFamilyMap::value_type*>& Xa_entry = familiesInOrder(this);
	for (size_t f = 0; f < Xa_entry.size(); f++) {
		// The family N_FAMILY_AHEAD entries ahead is prefetched while the family sizes are summed.
		if (f + N_FAMILY_AHEAD < Xa_entry.size())
			__builtin_prefetch(&Xa_entry[f + N_FAMILY_AHEAD]->second.N_size);
		N_members += Xa_entry[f]->second.N_size;
	}
	__notice(1, S_func, "%d family read\n", (int)Xm_family.size());
	__notice(1, S_func, "%llu[?] individuals read\n", (unsigned long long)N_members);

	// Final rate, weight size, full-genotype flag
	_printGenoRate("Total", false);
	// A loaded weight vector must match the final sample count, which the removal pass may have
	// reduced.
	if (Ra_sampWeight.size() && Ra_sampWeight.size() != N_sample)
		__halt(S_func, "Sample weight #[%d] is not match with final sample size[%d]",
			(int)Ra_sampWeight.size(), (int)N_sample);
	if (N_missGeno == 0) {
		__notice(1, S_func, "This dataset have full genotypes, so analysis speed will be "
			"boosted!\n");
		// The flag is set only when no genotype is missing.
		B_fullGeno = 1;
	}
}

} // namespace TORVEL
