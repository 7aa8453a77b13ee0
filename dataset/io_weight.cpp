// Per-variant weights: the weights the pathway analysis and the weight export
// use, and the variant-weight file of --weight.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/stream.h"
#include "core/memmgr.h"
#include "utils/stats/stat_density.h"
#include "utils/util.h"

namespace TORVEL {

namespace {

// Source name that _sseAlloc records with each weight buffer.
const char* const S_weightSrc = "dataset/io_weight.cpp";

// At least one element is allocated, so a dataset without variants still gets a buffer; every
// weight starts as KALDEN_NAN.
double* _newWeights(unsigned N_vrt, const char* S_func)
{
	double* Ra = (double*)_sseAlloc(N_vrt ? N_vrt : 1, sizeof(double), S_func, S_weightSrc,
		__LINE__);
	for (unsigned j = 0; j < N_vrt; j++)
		Ra[j] = KALDEN_NAN;
	return Ra;
}

} // namespace

// Returns the per-variant weights, computed once and cached in Ra_weight: a --weight file, the
// reciprocal of Ra_pppScale under --mafweight, null under --noweight or --expression, and
// otherwise beta densities at the allele frequencies. Assigning two or more of the weight options
// stops the run.
double* cIO::getWeight(const double* Ra_pppScale)
{
	const char* S_func = "getWeight";
	cOption* Cp_opt = OPTION();
	// Once cached, the first result is returned whatever Ra_pppScale a later call passes.
	if (Ra_weight)
		return Ra_weight;
	// --expression returns null before the option conflicts are checked.
	if (Cp_opt->isAssigned("expression"))
		return nullptr;

	bool B_no = Cp_opt->isAssigned("noweight") && Cp_opt->B_noweight == 1;
	bool B_maf = Cp_opt->isAssigned("mafweight") && Cp_opt->B_mafweight == 1;
	bool B_beta = Cp_opt->isAssigned("betaweight") != 0;
	bool B_file = Cp_opt->isAssigned("weight") != 0;
	if ((int)B_no + (int)B_maf + (int)B_beta + (int)B_file >= 2)
		__halt(S_func, "Only one weight-related option can be applied! [%s%s%s%sassigned]",
			B_no ? "--noweight" : "", B_maf ? "--mafweight" : "", B_beta ? "--betaweight" : "",
			B_file ? "--weight" : "");

	if (B_file) {
		_loadVariantWeight();
		return Ra_weight;
	}
	if (B_maf) {
		if (!Ra_pppScale)
			__halt(S_func, "SYSERR: PPP analysis required priorly!");
		Ra_weight = _newWeights(N_vrt, S_func);
		// E.g. a scale of 4 gives a weight of 0.25.
		for (unsigned j = 0; j < N_vrt; j++)
			Ra_weight[j] = 1.0 / Ra_pppScale[j];
		return Ra_weight;
	}
	// Nothing is cached here, so every call under --noweight repeats the checks and returns null.
	if (B_no)
		return nullptr;

	// Beta densities at the allele frequencies
	if (!B_beta) {
		Cp_opt->assign("betaweight", nullptr, 1);
		Cp_opt->refreshMember("betaweight");
	}
	size_t N_par = 0;
	double* Ra_par = loadRealValues(Cp_opt->S_betaweight, &N_par);
	// The parsed array is freed before the halt as well as after a good read.
	if (N_par != 2) {
		free(Ra_par);
		__halt(S_func, "--betaweight should take 2 real values!");
	}
	double R_a = Ra_par[0], R_b = Ra_par[1];
	free(Ra_par);
	// The frequency records, computed (and the variants oriented) when no one
	// asked for them yet
	_xMaf* Xa_rec = N_vrt ? getMAF() : nullptr;
	// Without --freq, or with "all", the density uses R_allMaf; any other --freq value uses R_maf.
	bool B_all = !Cp_opt->isAssigned("freq") ||
		(Cp_opt->S_freq && !strcasecmp(Cp_opt->S_freq, "all"));
	Ra_weight = _newWeights(N_vrt, S_func);
	for (unsigned j = 0; j < N_vrt; j++)
		Ra_weight[j] = dbeta(B_all ? Xa_rec[j].R_allMaf : Xa_rec[j].R_maf, R_a, R_b, 0);
	return Ra_weight;
}

// Fills Ra_weight from a file of variant names each followed by a weight. Fields after the weight
// are ignored and names outside the dataset are skipped; a name given twice, a weight that is not
// a number or is infinite, or a dataset variant left without a weight stops the run.
void cIO::_loadVariantWeight()
{
	const char* S_func = "_loadVariantWeight";
	cOption* Cp_opt = OPTION();
	// Without the option this returns quietly and leaves Ra_weight unchanged.
	if (!Cp_opt->isAssigned("weight") || !Cp_opt->S_weight)
		return;
	const char* S_path = Cp_opt->S_weight;
	cStrFile C_file(S_path, "Variant-wise weight file");

	// Any earlier weights are released and replaced.
	free(Ra_weight);
	Ra_weight = _newWeights(N_vrt, S_func);
	// Line that gave each variant its weight (0: none yet)
	std::vector<unsigned> Na_setAt(N_vrt, 0);

	// Name -> variant; of several variants sharing a name the first one
	std::map<std::string, unsigned> Xm_index;
	// Since emplace keeps the first index, a later variant sharing the name never matches and the
	// final check then stops the run on it.
	for (unsigned j = 0; j < N_vrt; j++)
		Xm_index.emplace(Xa_vrt[j].name, j);

	// Empty and blank lines are skipped; messages give the file's own line
	// numbers, the notices count the lines read
	std::string S_line;
	unsigned N_read = 0, N_match = 0;
	while (C_file.getsFilled(S_line)) {
		const unsigned N_line = (unsigned)C_file.lineNo();
		N_read++;
		if (N_read % 10000 == 0)
			__notice(0, S_func, "%d lines retrieved\r", (int)N_read);
		const char* S_ws = " \t\r\n";
		// E.g. "  rs1\t0.5 x" gives the name "rs1" and the value "0.5"; a line holding a name but
		// no value stops the run.
		size_t N_b = S_line.find_first_not_of(S_ws);
		size_t N_e = N_b == std::string::npos ? N_b : S_line.find_first_of(S_ws, N_b);
		size_t N_vb = N_e == std::string::npos ? N_e : S_line.find_first_not_of(S_ws, N_e);
		if (N_vb == std::string::npos)
			__halt(S_func, "Invalid line formatting in line %d of the weight file [%s]",
				(int)N_line, S_path);
		size_t N_ve = S_line.find_first_of(S_ws, N_vb);
		std::string S_name = S_line.substr(N_b, N_e - N_b);
		std::string S_val = S_line.substr(N_vb, N_ve == std::string::npos ? N_ve : N_ve - N_vb);

		auto X_it = Xm_index.find(S_name);
		if (X_it == Xm_index.end())
			continue;
		unsigned j = X_it->second;
		// A nonzero entry means the variant already has a weight, and its value is the line that
		// gave it.
		if (Na_setAt[j])
			__halt(S_func, "Variant [%s] appears again in line %d of the weight file [%s] "
				"(first in line %d)", S_name.c_str(), (int)N_line, S_path, (int)Na_setAt[j]);
		double R_w = 0.0;
		if (!kd_isReal(S_val.c_str(), &R_w))
			__halt(S_func, "Weight [%s] of variant [%s] in line %d of the weight file [%s] is "
				"not a number", S_val.c_str(), S_name.c_str(), (int)N_line, S_path);
		if (std::isinf(R_w))
			__halt(S_func, "Weight of variant [%s] have invalid value [%s] in [%s] at line [%u], "
				"a number beyond the double range", S_name.c_str(), S_val.c_str(), S_path, N_line);
		Ra_weight[j] = R_w;
		Na_setAt[j] = N_line;
		N_match++;
	}
	__notice(1, S_func, "%d lines retrieved from weight definiton file\n", (int)N_read);
	// Every variant must have been matched.
	for (unsigned j = 0; j < N_vrt; j++)
		if (!Na_setAt[j])
			__halt(S_func, "# of matched weights in the file[%d] is not match with the number "
				"of variants in current dataset[%d]: variant [%s] has no weight in the weight "
				"file [%s]", (int)N_match, (int)N_vrt, Xa_vrt[j].name, S_path);
}

} // namespace TORVEL
