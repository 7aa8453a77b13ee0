// Raw genotype tables (additive, dominant, recessive codings) and the MDR
// input layout, and the genetic model of --model.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <strings.h>

#include "export_common.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/exporter.h"

namespace TORVEL {

using namespace xport;

// Writes per-sample genotype tables and reads the genetic model option. _getModel matches the
// model text, ignoring case, against four names and returns its index 0 to 3; an unset option
// counts as index 0 and an unknown name halts. exportRAW writes one row per sample for each output
// part (the whole set, one chromosome or one family). N_mode chooses the coding of genotype g: 0
// keeps g, 1 writes (g+1)/2, 2 writes g/2, and 3 is the MDR layout. The MDR layout uses
// tab-separated codes and ends each row with a Class column taken from the first phenotype.
int cIO::_getModel()
{
	const char* S_model = OPTION()->S_model;
	if (!S_model)
		S_model = "additive";
	static const char* const Sa_model[4] = { "additive", "dominant", "recessive",
		"multiplicative" };
	for (int m = 0; m < 4; m++)
		if (!strcasecmp(S_model, Sa_model[m]))
			return m;
	__halt("_getModel", "Genetic model [%s] is incorrect!", S_model);
}

void cIO::exportRAW(int N_mode)
{
	static const char* const S_func = "exportRAW";
	cOption* Cp_opt = OPTION();
	const char* S_pre = outPrefix();
	// Unless --outmisgeno is given, a missing genotype is written as "NA".
	const std::string S_misGeno = Cp_opt->S_outmisgeno ? Cp_opt->S_outmisgeno : "NA";
	const bool B_mdr = N_mode == 3;
	const bool B_phenoOnly = X_exportForm.B_phenoOnly != 0;
	cGenoSource C_src(this);
	const bool B_dosage = C_src.isDosage();
	if (B_mdr && B_dosage)
		__halt(S_func, "--makemdr cannot be used to export non-genotype data!");
	// The MDR class comes from the first phenotype
	if (B_mdr && (!N_pheno || !Ra_pheno))
		__halt(S_func, "--makemdr requires a phenotype, but none is loaded");
	// An empty dataset passes this check, so it still writes its headers.
	if (!C_src.hasData() && N_vrt && N_sample)
		__halt(S_func, "SYSERR : No genotype data to export");
	orientAlleles(this);

	const bool B_chr = X_exportForm.B_chrSplit != 0;
	// A chromosome split takes precedence, so both flags together give only chromosome files.
	const bool B_fam = !B_chr && X_exportForm.B_famSplit != 0;
	if (B_chr)
		__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.chr***.raw]\n",
			S_pre);
	else if (B_fam)
		__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.fam.***.raw]\n",
			S_pre);
	else
		__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.raw]\n", S_pre);

	const xPhenoText X_phe(this);
	const std::vector<unsigned> Na_allVrt = selected(Xa_vrt.size(), nullptr);
	const std::vector<unsigned> Na_allSamp = selected(Xa_sample.size(), nullptr);
	unsigned N_written = 0;
	for (const xPart& X_part : parts(this, Na_allVrt, Na_allSamp, B_chr, B_fam)) {
		xWriter Cp_out = xport::open(X_part.S_pre + "raw");
		// Each file's header names the columns the file holds
		if (!X_exportForm.B_noHeader) {
			if (B_mdr) {
				for (unsigned v : X_part.Na_vrt)
					Cp_out->fmt("%s\t", Xa_vrt[v].name);
				Cp_out->put("Class\n");
			} else {
				Cp_out->put(B_phenoOnly ? "PHENOTYPE" : "FID IID PAT MAT SEX PHENOTYPE");
				for (unsigned v : X_part.Na_vrt)
					Cp_out->fmt(" %s", Xa_vrt[v].name);
				Cp_out->put("\n");
			}
		}
		// The genotype row is read over the window [N_first, N_end), assuming the part's variant
		// list is ascending. For variants 10 to 14 the window is [10, 15), and variant 12 is read
		// at Na_g[2].
		const size_t N_first = X_part.Na_vrt.empty() ? 0 : X_part.Na_vrt.front();
		const size_t N_end = X_part.Na_vrt.empty() ? 0 : X_part.Na_vrt.back() + 1;
		std::string S_line;
		for (unsigned i : X_part.Na_samp) {
			const xSample* Xp = Xa_sample[i];
			// A negative N_idx means the sample has no data row, which this export cannot use.
			if (Xp->N_idx < 0)
				__halt(S_func, "Sample [%s:%s] marked as nonmissing but do not have data",
					Xp->S_FID.c_str(), Xp->S_IID.c_str());
			const size_t N_row = (size_t)Xp->N_idx;
			// The MDR Class column needs the first phenotype, so samples where it is missing are
			// left out of the file.
			if (B_mdr && Ra_pheno[0][N_row] == KALDEN_NA_REAL)
				continue;
			S_line.clear();
			if (!B_mdr) {
				std::string S_phe = X_phe.get(this, 0, N_row);
				if (B_phenoOnly)
					S_line = S_phe;
				else {
					char S_sex[16];
					snprintf(S_sex, sizeof(S_sex), "%d", (int)Xp->N_sex);
					S_line = Xp->S_FID + " " + Xp->S_IID + " " + parentIID(Xp->Xp_pat) + " " +
						parentIID(Xp->Xp_mat) + " " + S_sex + " " + S_phe;
				}
			}
			// The genotype row is fetched once per sample. It stays null for dosage data or a part
			// with no variants, since neither reads it.
			const signed char* Na_g = B_dosage || X_part.Na_vrt.empty() ? nullptr :
				C_src.row(N_row, N_first, N_end);
			const float* Ra_d = B_dosage ? Ra_dosage[N_row] : nullptr;
			char S_val[64];
			for (unsigned v : X_part.Na_vrt) {
				const char* S_sep = B_mdr ? "\t" : " ";
				if (B_dosage) {
					float R = Ra_d[v];
					// A missing dosage writes the missing text outside MDR. Under MDR it writes
					// nothing for that column.
					if (R == (float)KALDEN_NA_REAL) {
						if (!B_mdr)
							S_line += " " + S_misGeno;
						continue;
					}
					// The dosage is truncated before mode 1 or 2 recodes it. For example, 1.7
					// gives N_t 1, which mode 1 writes as 1 and mode 2 as 0. Mode 0 prints the raw
					// value with %g.
					int N_t = (int)R;
					if (N_mode == 0)
						snprintf(S_val, sizeof(S_val), " %g", (double)R);
					else if (N_mode == 1)
						snprintf(S_val, sizeof(S_val), " %d", (N_t + 1) / 2);
					else if (N_mode == 2)
						snprintf(S_val, sizeof(S_val), " %d", N_t / 2);
					else
						__halt(S_func, "Invalid genotype [%d] found in variant [%s] for sample "
							"[%s::%s]", N_t, Xa_vrt[v].name, Xp->S_FID.c_str(), Xp->S_IID.c_str());
					S_line += S_val;
					continue;
				}
				int g = Na_g[v - N_first];
				// The separator goes after the value under MDR and before it otherwise, matching
				// where each layout puts it for codes.
				if (g == -9) {
					if (B_mdr)
						S_line += S_misGeno + S_sep;
					else
						S_line += S_sep + S_misGeno;
					continue;
				}
				int N_code;
				// For g = 0, 1, 2, mode 1 writes 0, 1, 1 and mode 2 writes 0, 0, 1. Modes 0 and 3
				// write g unchanged.
				if (N_mode < 0 || N_mode > 3 || g < 0 || g > 2)
					__halt(S_func, "Invalid genotype [%d] found in variant [%s] for sample "
						"[%s::%s]", g, Xa_vrt[v].name, Xp->S_FID.c_str(), Xp->S_IID.c_str());
				else if (N_mode == 1)
					N_code = (g + 1) / 2;
				else if (N_mode == 2)
					N_code = g / 2;
				else
					N_code = g;
				if (B_mdr)
					snprintf(S_val, sizeof(S_val), "%d\t", N_code);
				else
					snprintf(S_val, sizeof(S_val), " %d", N_code);
				S_line += S_val;
			}
			// Class is 1 only when the first phenotype is exactly 1.0. Any other value gives 0.
			if (B_mdr)
				S_line += Ra_pheno[0][N_row] == 1.0 ? "1\n" : "0\n";
			else
				S_line += "\n";
			Cp_out->put(S_line.c_str());
			// Progress is shown every 10 rows written, counted across all parts.
			if (++N_written % 10 == 0)
				__notice(0, S_func, " %d samples exported\r", (int)N_written);
		}
	}
	// This reports N_sample, not the number of rows written.
	__notice(1, S_func, "[%d] samples exported\n", (int)N_sample);
}

} // namespace TORVEL
