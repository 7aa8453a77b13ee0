// Side files that finalisation reads into or checks against the dataset: the
// variant-variable files (--variantvar), the estimates file (--est, for
// --phenostdize) and the phenotype BLUP file (--blup).
//
// Every file is read through cStrFile, whole lines of any length, tokens
// split at blanks and tabs. A refusal of a line names the file and its line
// (the first line of the file is line 1); a value that should be a number
// and is not stops the run.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "dataset/io_select.h"
#include "dataset/io_subset.h"
#include "core/option.h"
#include "core/stream.h"
#include "core/memmgr.h"
#include "utils/util.h"

namespace TORVEL {

// ---- Variant-variable files ----------------------------------------------

std::vector<std::string> cIO::_loadVariantVar(std::vector<std::string>& Sa_required)
{
	static const char* const S_func = "_loadVariantVar";
	static const char* const S_desc = "Variant variable file";
	std::vector<std::string> Sa_names;
	// If the option is unassigned, the result is an empty list. Otherwise it is a comma-separated
	// list of files.
	const char* S_value = assignedText("variantvar");
	if (!S_value)
		return Sa_names;

	std::vector<std::string> Sa_files;
	{
		size_t N_files = 0;
		char** Sa_items = loadStringValues(S_value, &N_files);
		for (size_t i = 0; i < N_files; i++)
			Sa_files.push_back(Sa_items[i]);
		freeStringValues(Sa_items, N_files);
	}

	// Name -> variant. Variants on a chromosome outside 1..N_chrCount are
	// searched first, then chromosome 1, 2, ...; within one chromosome the
	// first variant in data order.
	const int N_chrCount = OPTION()->N_chrCount;
	std::unordered_map<std::string, std::pair<int, unsigned> > Xm_vrt;
	for (unsigned v = 0; v < N_vrt; v++) {
		const xVariant& X = Xa_vrt[v];
		if (!X.name)
			continue;
		// Slot 0 stands for any chromosome outside 1..N_chrCount. The lowest slot wins, and a tie
		// keeps the variant seen first. For example, a name on chromosome 3 at v=5 and on an
		// unknown chromosome at v=9 maps to (0, 9).
		int N_slot = X.chr >= 1 && X.chr <= N_chrCount ? X.chr : 0;
		auto X_ins = Xm_vrt.emplace(X.name, std::make_pair(N_slot, v));
		if (!X_ins.second && N_slot < X_ins.first->second.first)
			X_ins.first->second = std::make_pair(N_slot, v);
	}

	// Headers of every file: unique over all files, requirements met
	std::vector<size_t> Na_varCount;
	std::unordered_set<std::string> Xs_seen;
	std::vector<char> Ba_met(Sa_required.size(), 0);
	for (const std::string& S_file : Sa_files) {
		cStrFile C_file(S_file.c_str(), S_desc);
		std::string S_line;
		std::vector<std::string> Sa_hdr;
		if (!C_file.gets(S_line) || (Sa_hdr = splitFields(S_line)).empty())
			__halt(S_func, "Given variant variable file [%s] is invalid!", S_file.c_str());
		for (const std::string& S_name : Sa_hdr) {
			// A header name may appear only once across all the files, not just within one file.
			if (!Xs_seen.insert(S_name).second)
				__halt(S_func, "Header [%s] in variant variable file [%s] is duplicated!",
					S_name.c_str(), S_file.c_str());
			for (size_t r = 0; r < Sa_required.size(); r++)
				if (Sa_required[r] == S_name)
					Ba_met[r] = 1;
			Sa_names.push_back(S_name);
		}
		Na_varCount.push_back(Sa_hdr.size());
	}
	for (size_t r = 0; r < Sa_required.size(); r++)
		if (!Ba_met[r])
			__halt(S_func, "Required variant variable [%s] is not found!", Sa_required[r].c_str());

	// Values: one per variable of the file for every variant of the dataset
	for (size_t f = 0; f < Sa_files.size(); f++) {
		cStrFile C_file(Sa_files[f].c_str(), S_desc);
		std::string S_line;
		C_file.gets(S_line);
		for (uint64_t N_line = 2; C_file.gets(S_line); N_line++) {
			std::vector<std::string> Sa = splitFields(S_line);
			// Rows whose first token is not a dataset variant are skipped. This pass only checks
			// that every known variant row has enough values. Extra values are allowed, and
			// nothing is stored.
			if (Sa.empty() || !Xm_vrt.count(Sa[0]))
				continue;
			if (Sa.size() - 1 < Na_varCount[f])
				__halt(S_func, "Variant [%s] has [%d] values for [%d] variables (in [%s] at "
					"line [%llu])", Sa[0].c_str(), (int)(Sa.size() - 1), (int)Na_varCount[f],
					Sa_files[f].c_str(), (unsigned long long)N_line);
		}
	}
	return Sa_names;
}

// ---- Estimates file --------------------------------------------------------

void loadEstimates(const char* S_path, double** Ra_est, unsigned N_pheno, unsigned N_coef)
{
	static const char* const S_func = "loadEstimates";
	cStrFile C_file(S_path);
	std::string S_line;
	std::vector<std::string> Sa;
	if (C_file.gets(S_line))
		Sa = splitFields(S_line);
	if (Sa.empty() || Sa[0] != "ESTNAME")
		__halt(S_func, "Invalid poly.est, must start with 'ESTNAME'! (in [%s] at line [1])",
			S_path);
	// Column count of a line against the phenotypes: its tokens after the
	// first
	auto fn_columns = [&](const std::vector<std::string>& Sa_tok, uint64_t N_line) {
		size_t N_col = Sa_tok.empty() ? 0 : Sa_tok.size() - 1;
		if (N_col < N_pheno)
			__halt(S_func, "# of column[%d] less than # of phenotype[%d] (in [%s] at line [%llu])",
				(int)N_col, (int)N_pheno, S_path, (unsigned long long)N_line);
		if (N_col > N_pheno)
			__halt(S_func, "# of column more than # of phenotype[%d] (in [%s] at line [%llu])",
				(int)N_pheno, S_path, (unsigned long long)N_line);
	};
	fn_columns(Sa, 1);
	// Line 2 is not read
	C_file.gets(S_line);

	const uint64_t N_expect = 2 * (uint64_t)N_coef + 8;
	uint64_t N_est = 0;
	for (uint64_t N_line = 3; C_file.gets(S_line); N_line++) {
		Sa = splitFields(S_line);
		if (N_est >= N_expect)
			__halt(S_func, "Too much number of estimates were found [%d expected], maybe the "
				"covariates are different? [%s] (in [%s] at line [%llu])", (int)N_expect,
				Sa.empty() ? "" : Sa[0].c_str(), S_path, (unsigned long long)N_line);
		// This check comes before the conversion loop, so Sa[p+1] is always present. With N_pheno
		// above zero, an empty row halts here.
		fn_columns(Sa, N_line);
		for (unsigned p = 0; p < N_pheno; p++) {
			double R_val = 0.0;
			if (!kd_isReal(Sa[p + 1].c_str(), &R_val))
				__halt(S_func, "Estimate [%s] of [%s] for phenotype [%d] is not a number (in [%s] "
					"at line [%llu])", Sa[p + 1].c_str(), Sa[0].c_str(), (int)(p + 1), S_path,
					(unsigned long long)N_line);
			Ra_est[p][N_est] = R_val;
		}
		N_est++;
	}
	if (N_est < N_expect)
		__halt(S_func, "Too less number of estimates were retrieved [%d expected, %d retrieved] "
			"(in [%s])", (int)N_expect, (int)N_est, S_path);
}

void cIO::_standardiseByEstimates()
{
	static const char* const S_func = "_finalize";
	const char* S_path = assignedText("est");
	if (!S_path)
		return;
	__notice(1, S_func, "--est found, --phenostdize performs standardization using this file\n");
	// loadEstimates receives N_cov+1 and so writes 2*N_cov+10 columns. The 4*N_cov+20 columns
	// allocated here hold that amount. For example, N_cov 2 writes 14 columns and allocates 28.
	unsigned N_col = 4 * N_cov + 20;
	double** Ra_est = _sseEmptyMatrix(N_pheno, N_col);
	loadEstimates(S_path, Ra_est, N_pheno, N_cov + 1);
	for (unsigned p = 0; p < N_pheno; p++) {
		std::string S_name = _phenoLabel(p);
		// Dividing 1/0 codes would make them neither cases nor controls
		if (!Ba_isCont[p]) {
			__output("NOTE", 32, 1, S_func,
				"Phenotype [%s] is dichotomous, --phenostdize leaves it unchanged\n",
				S_name.c_str());
			continue;
		}
		// The first estimate row is taken as a variance. The test below also catches the NaN from
		// a negative variance, and an infinite result.
		double R_sd = sqrt(Ra_est[p][0]);
		if (!(R_sd > 0.0) || !std::isfinite(R_sd)) {
			__output("WARNING", 31, 1, S_func,
				"Phenotype [%s] cannot be standardized (s.d.[%g] from --est), left unchanged\n",
				S_name.c_str(), R_sd);
			continue;
		}
		double* Ra = Ra_pheno[p];
		// NA values are skipped, so they stay NA after dividing.
		for (unsigned i = 0; i < N_sample; i++)
			if (Ra[i] != KALDEN_NA_REAL)
				Ra[i] /= R_sd;
		__notice(1, S_func, "Phenotype [%s] standardized by s.d.[%g] from --est\n",
			S_name.c_str(), R_sd);
	}
	deallocMatrix(Ra_est, N_pheno, (void*)1);
}

// ---- Phenotype BLUP file ---------------------------------------------------

void cIO::_loadBlup()
{
	static const char* const S_func = "_loadBlup";
	const char* S_path = assignedText("blup");
	if (!S_path)
		return;
	if (Xa_pheno.size() != N_pheno)
		__halt(S_func, "SYSERR : [%d] phenotype names for [%d] phenotypes", (int)Xa_pheno.size(),
			(int)N_pheno);
	cStrFile C_file(S_path, "Phenotype BLUP file");
	std::string S_line;

	// Header: FID IID, then two columns per phenotype, the first of each
	// "BLUP_<phenotype>"
	if (!C_file.gets(S_line))
		__halt(S_func, "Can't read blup file header! (in [%s])", S_path);
	std::vector<std::string> Sa = splitFields(S_line);
	if (Sa.size() < 2)
		__halt(S_func, "Given blup file have less two columns in the first row (in [%s] at line "
			"[1])", S_path);
	if (Sa.size() < 3)
		__halt(S_func, "Given blup file have no field (in [%s] at line [1])", S_path);
	if (Sa[0] != "FID" || Sa[1] != "IID")
		__halt(S_func, "First two columns of BLUP file should be 'FID' and 'IID' (in [%s] at "
			"line [1])", S_path);
	size_t N_field = Sa.size() - 2;
	if (N_field % 2)
		__halt(S_func, "# of BLUP fields[%d] cannot be odd (in [%s] at line [1])", (int)N_field,
			S_path);
	size_t N_pair = N_field / 2;
	__notice(1, S_func, "%d fields were found in blup file\n", (int)N_pair);
	if (N_pair != N_pheno)
		__halt(S_func, "# of fields[%d] does not match with # of phenotypes[%d] (in [%s] at line "
			"[1])", (int)N_pair, (int)N_pheno, S_path);
	// Phenotype of each pair
	std::vector<unsigned> Na_phenoOf(N_pair);
	for (size_t j = 0; j < N_pair; j++) {
		const std::string& S_col = Sa[2 + 2 * j];
		unsigned k = 0;
		// Only the first column of each pair is matched, against "BLUP_" plus a phenotype name;
		// the second column's name is not checked. For example, with two phenotypes the header has
		// six tokens, and columns 2 and 4 are matched.
		while (k < N_pheno && "BLUP_" + Xa_pheno[k].S_name != S_col)
			k++;
		if (k == N_pheno)
			__halt(S_func, "BLUP column [%s] failed to matching, is there proper phenotype? (in "
				"[%s] at line [1])", S_col.c_str(), S_path);
		Na_phenoOf[j] = k;
	}

	uint64_t N_lines = 0;
	// This counting pass only feeds the notices. The file is then rewound, and its header is read
	// again before the data pass.
	while (C_file.gets(S_line))
		N_lines++;
	__notice(1, S_func, "%d samples were found at BLUP file\n", (int)N_lines);
	C_file.rewind();
	if (!C_file.gets(S_line))
		__halt(S_func, "Can't read phenotype header! (in [%s])", S_path);

	std::vector<char> Ba_hasBlup(N_sample, 0);
	for (uint64_t N_data = 1; C_file.gets(S_line); N_data++) {
		const unsigned long long N_line = (unsigned long long)N_data + 1;
		Sa = splitFields(S_line);
		if (Sa.size() < 2)
			__halt(S_func, "%d th line have insufficient data (in [%s] at line [%llu])",
				(int)N_data, S_path, N_line);
		if (Sa.size() == 2)
			__halt(S_func, "%d th line have no phenotype data (in [%s] at line [%llu])",
				(int)N_data, S_path, N_line);
		// Samples are found by IID, and the FID on the line must match the one stored for that
		// sample.
		auto X_it = Xm_sample.find(Sa[1]);
		if (X_it == Xm_sample.end())
			__halt(S_func, "%s::%s is not exist in the data (in [%s] at line [%llu])",
				Sa[0].c_str(), Sa[1].c_str(), S_path, N_line);
		const xSample& X_smp = X_it->second;
		if (X_smp.S_FID != Sa[0])
			__halt(S_func, "Sample [%s::%s] registered [%s] family in data (in [%s] at line "
				"[%llu])", Sa[0].c_str(), Sa[1].c_str(), X_smp.S_FID.c_str(), S_path, N_line);
		// A sample without a valid index among the kept samples is skipped quietly.
		if (X_smp.N_idx < 0 || (unsigned)X_smp.N_idx >= N_sample)
			continue;
		unsigned i = (unsigned)X_smp.N_idx;
		// A second line of the same sample would subtract its BLUP twice
		if (Ba_hasBlup[i])
			__halt(S_func, "Sample [%s::%s] has more than one line in the BLUP file (in [%s] at "
				"line [%llu])", Sa[0].c_str(), Sa[1].c_str(), S_path, N_line);
		for (size_t j = 0; j < N_pair; j++) {
			// Each pair needs columns 2+2j and 3+2j. Tokens beyond the last pair are ignored.
			if (Sa.size() < 4 + 2 * j)
				__halt(S_func, "Null pointer given to make string in function [%s] (in [%s] at "
					"line [%llu])", S_func, S_path, N_line);
			unsigned k = Na_phenoOf[j];
			double& R_y = Ra_pheno[k][i];
			if (R_y == KALDEN_NA_REAL)
				__halt(S_func, "BLUP for sample [%s] assigned, but its phenotype [%s] seems to NA "
					"(in [%s] at line [%llu])", Sa[1].c_str(), Xa_pheno[k].S_name.c_str(),
					S_path, N_line);
			double R_a = 0.0, R_b = 0.0;
			for (size_t c = 2 + 2 * j; c < 4 + 2 * j; c++)
				if (!kd_isReal(Sa[c].c_str(), c % 2 ? &R_b : &R_a))
					__halt(S_func, "BLUP value [%s] of sample [%s::%s] for phenotype [%s] is not "
						"a number (in [%s] at line [%llu])", Sa[c].c_str(), Sa[0].c_str(),
						Sa[1].c_str(), Xa_pheno[k].S_name.c_str(), S_path, N_line);
			R_y -= R_a + R_b;
		}
		Ba_hasBlup[i] = 1;
	}

	// Kept samples without BLUP and with every phenotype leave the analyses
	unsigned N_excl = 0;
	for (unsigned i = 0; i < N_sample; i++) {
		if (Ba_hasBlup[i])
			continue;
		bool B_complete = true;
		// Samples that already have an NA phenotype are left as they are. Only complete samples
		// without a BLUP line are turned into all-NA samples.
		for (unsigned k = 0; k < N_pheno && B_complete; k++)
			B_complete = Ra_pheno[k][i] != KALDEN_NA_REAL;
		if (!B_complete)
			continue;
		for (unsigned k = 0; k < N_pheno; k++)
			Ra_pheno[k][i] = KALDEN_NA_REAL;
		__notice(1, S_func, "Sample [%s:%s] excluded from the subsequent analyses\n",
			Xa_sample[i]->S_FID.c_str(), Xa_sample[i]->S_IID.c_str());
		N_excl++;
	}
	if (N_excl)
		__notice(1, S_func, "[%d] samples were additionally excluded excluded from subsequent "
			"analyses because those samples does not have BLUP\n", (int)N_excl);
	__notice(1, S_func, "BLUP for [%d] phenotypes with [%d] samples retrieved\n", (int)N_pheno,
		(int)N_lines);
	// The name suffix and B_blup mark that the phenotypes now hold residuals after the BLUP values
	// were subtracted.
	for (_xPheno& X : Xa_pheno)
		X.S_name += "-BLUP";
	B_blup = 1;
}

} // namespace TORVEL
