// Small tables of the dataset's records: variant, sample and founder lists,
// phenotype and covariate matrices, the family summary, the status of every
// sample read, and per-sample value matrices.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/exporter.h"
#include "dataset/table.h"
#include "utils/util.h"

namespace TORVEL {

namespace {

xWriter _open(const char* S_suffix)
{
	// Opens the output for S_suffix; the messages below report it as the output prefix followed by
	// this suffix.
	return xWriter(cExporter::summon(S_suffix, 0, 0));
}

// An allele character, "0" when it is not known.
std::string _allele(char C_al)
{
	// A zero byte stands for an unknown allele.
	return C_al ? std::string(1, C_al) : std::string("0");
}

const char* _parentIID(const xSample* Xp)
{
	// An absent parent is written as "0".
	return Xp ? Xp->S_IID.c_str() : "0";
}

// Whether the sample is left out of a masked table.
bool _masked(const char* Ba_mask, char N_maskVal, size_t N_row)
{
	// Without a mask no sample is left out.
	return Ba_mask && Ba_mask[N_row] == N_maskVal;
}

// Name of phenotype p: its descriptor's name, else the names the dataset
// gives the phenotypes of its own file.
std::string _phenoName(const cIO* Cp_IO, unsigned N_idx)
{
	// e.g. with no descriptors and three phenotypes, index 1 is named PHENOTYPE2, while a single
	// phenotype is plain PHENOTYPE.
	if (N_idx < Cp_IO->Xa_pheno.size())
		return Cp_IO->Xa_pheno[N_idx].S_name;
	if (Cp_IO->N_pheno == 1)
		return "PHENOTYPE";
	return "PHENOTYPE" + std::to_string(N_idx + 1);
}

} // namespace

void cIO::exportListVariant()
{
	static const char* const S_func = "exportListVariant";
	// Indel mode writes the allele strings; otherwise the single allele characters are written.
	const bool B_indel = OPTION()->B_indel == 1;
	// Alleles oriented as the genotype exports write them (allele 2 the
	// founders' minor allele), so the list reads the same whichever other
	// exports run before it
	if (N_vrt && (Na_data || Ra_dosage))
		getMAF();
	xWriter Cp_out = _open("variant.lst");
	Cp_out->put("NAME\tMAJOR\tMINOR\n");
	__output("OUTPUT", 36, 1, S_func,
		"List of variants in the final dataset is exported to [%s.variant.lst]\n", outPrefix());
	for (const xVariant& X : Xa_vrt) {
		const char* S_name = X.name ? X.name : "";
		if (B_indel) {
			const char* S_al1 = X.indel1 ? X.indel1 : "0";
			// A missing second allele is written as <NA>.
			if (X.indel2)
				Cp_out->fmt("%s\t%s\t%s\n", S_name, S_al1, X.indel2);
			else
				Cp_out->fmt("%s\t%s\t<NA>\n", S_name, S_al1);
		} else if (X.al2)
			Cp_out->fmt("%s\t%s\t%c\n", S_name, _allele(X.al1).c_str(), X.al2);
		else
			Cp_out->fmt("%s\t%s\t<NA>\n", S_name, _allele(X.al1).c_str());
	}
}

void cIO::exportListSample()
{
	static const char* const S_func = "exportListSample";
	// The phenotype column needs both a phenotype count and allocated values.
	const bool B_pheno = N_pheno > 0 && Ra_pheno;
	if (N_pheno >= 2)
		__output("WARNING", 31, 1, S_func, "Multiple phenotypes assigned, only the first "
			"phenotype [%s] is exported in sample list\n", _phenoName(this, 0).c_str());
	else if (!B_pheno)
		__output("WARNING", 31, 1, S_func, "No phenotype assigned, phenotype column will be "
			"miss in exported in sample list\n");
	xWriter Cp_out = _open("sample.lst");
	// The header is tab-separated while the rows below use single spaces.
	Cp_out->put(B_pheno ? "FID\tIID\tPAT\tMAT\tSEX\tPHENOTYPE\n" : "FID\tIID\tPAT\tMAT\tSEX\n");
	__output("OUTPUT", 36, 1, S_func,
		"List of samples in the final dataset is exported to [%s.sample.lst]\n", outPrefix());
	for (size_t i = 0; i < Xa_sample.size(); i++) {
		const xSample* Xp = Xa_sample[i];
		// Only the first phenotype row is written, as the warning above tells.
		if (B_pheno)
			Cp_out->fmt("%s %s %s %s %d %g\n", Xp->S_FID.c_str(), Xp->S_IID.c_str(),
				_parentIID(Xp->Xp_pat), _parentIID(Xp->Xp_mat), (int)Xp->N_sex, Ra_pheno[0][i]);
		else
			Cp_out->fmt("%s %s %s %s %d\n", Xp->S_FID.c_str(), Xp->S_IID.c_str(),
				_parentIID(Xp->Xp_pat), _parentIID(Xp->Xp_mat), (int)Xp->N_sex);
	}
}

void cIO::exportListFounder()
{
	static const char* const S_func = "exportListFounder";
	const bool B_pheno = N_pheno > 0 && Ra_pheno;
	if (N_pheno >= 2)
		__output("WARNING", 31, 1, S_func, "Multiple phenotypes assigned, only the first "
			"phenotype [%s] is exported in founder list\n", _phenoName(this, 0).c_str());
	else if (!B_pheno)
		__output("WARNING", 31, 1, S_func, "No phenotype assigned, phenotype column will be "
			"miss in exported in founder list\n");
	xWriter Cp_out = _open("founder.lst");
	Cp_out->put(B_pheno ? "FID\tIID\tSEX\tPHENOTYPE\n" : "FID\tIID\tSEX\n");
	__output("OUTPUT", 36, 1, S_func,
		"List of founders in the final dataset is exported to [%s.founder.lst]\n", outPrefix());
	for (size_t i = 0; i < Xa_sample.size(); i++) {
		const xSample* Xp = Xa_sample[i];
		// A founder here is any sample with neither parent recorded.
		if (Xp->Xp_pat || Xp->Xp_mat)
			continue;
		if (B_pheno)
			Cp_out->fmt("%s %s %d %g\n", Xp->S_FID.c_str(), Xp->S_IID.c_str(), (int)Xp->N_sex,
				Ra_pheno[0][i]);
		else
			Cp_out->fmt("%s %s %d\n", Xp->S_FID.c_str(), Xp->S_IID.c_str(), (int)Xp->N_sex);
	}
}

void cIO::exportPhenotypes()
{
	static const char* const S_func = "exportPhenotypes";
	std::map<std::string, std::string> Xm_flag;
	if (OPTION()->S_makeflag)
		loadFlags(OPTION()->S_makeflag, Xm_flag);
	// The "nofid" flag read from the makeflag file drops the FID column from header and rows
	// alike.
	const bool B_fid = !Xm_flag.count("nofid");

	xWriter Cp_out = _open("pheno.mat");
	Cp_out->put(B_fid ? "FID\tIID" : "IID");
	for (unsigned p = 0; p < N_pheno; p++)
		Cp_out->fmt("\t%s", _phenoName(this, p).c_str());
	Cp_out->put("\n");
	__output("OUTPUT", 36, 1, S_func,
		"Phenotypes with final dataset are exported to [%s.pheno.mat]\n", outPrefix());
	for (size_t i = 0; i < Xa_sample.size(); i++) {
		const xSample* Xp = Xa_sample[i];
		if (B_fid)
			Cp_out->fmt("%s\t%s", Xp->S_FID.c_str(), Xp->S_IID.c_str());
		else
			Cp_out->put(Xp->S_IID.c_str());
		for (unsigned p = 0; p < N_pheno; p++)
			Cp_out->fmt("\t%g", Ra_pheno[p][i]);
		Cp_out->put("\n");
	}
}

void cIO::exportCovariates()
{
	static const char* const S_func = "exportCovariates";
	// Without covariates nothing is written, only a warning.
	if (!N_cov || !Ra_cov) {
		__output("WARNING", 31, 1, S_func, "No covariates found, --makecov have NO effect\n");
		return;
	}
	xWriter Cp_out = _open("covar.mat");
	Cp_out->put("FID\tIID");
	for (unsigned c = 0; c < N_cov; c++) {
		// A covariate without a descriptor or name is labeled by position, e.g. the third as COV3.
		const char* S_name = c < Xa_cov.size() ? Xa_cov[c].S_name : nullptr;
		if (S_name)
			Cp_out->fmt("\t%s", S_name);
		else
			Cp_out->fmt("\tCOV%u", c + 1);
	}
	Cp_out->put("\n");
	__output("OUTPUT", 36, 1, S_func,
		"Covariates with final dataset are exported to [%s.covar.mat]\n", outPrefix());
	for (size_t i = 0; i < Xa_sample.size(); i++) {
		Cp_out->fmt("%s\t%s", Xa_sample[i]->S_FID.c_str(), Xa_sample[i]->S_IID.c_str());
		for (unsigned c = 0; c < N_cov; c++)
			Cp_out->fmt("\t%g", Ra_cov[c][i]);
		Cp_out->put("\n");
	}
}

void cIO::exportFamily()
{
	static const char* const S_func = "exportFamily";
	typedef std::map<std::string, xSample*> xGeneration;

	xWriter Cp_out = _open("structure.fam");
	// Families are written in the key order of Xm_family.
	for (auto& X_it : Xm_family) {
		const xFamily& X_fam = X_it.second;
		Cp_out->fmt("Family [%s] : %lu founders\n", X_fam.S_FID.c_str(),
			(unsigned long)X_fam.Xp_founders.size());
		xGeneration Xm_gen;
		int N_no = 0;
		for (xSample* Xp : X_fam.Xp_founders) {
			Cp_out->fmt("\tFounder %d : %s%s\n", ++N_no, Xp->S_IID.c_str(),
				Xp->B_isMissing ? " (Missing)" : "");
			// Founders are keyed by IID, so founders sharing an IID collapse to one entry.
			Xm_gen.emplace(Xp->S_IID, Xp);
		}

		// Marks left by an earlier summary of the same pedigree are cleared
		// first, or a second summary would list no member
		for (xGeneration Xm_clr = Xm_gen; !Xm_clr.empty();) {
			xGeneration Xm_next;
			// Descends only into children not yet reset, so each descendant is reset once and the
			// loop ends when a generation adds nobody.
			for (auto& X_s : Xm_clr) {
				X_s.second->N_visited = 0;
				for (xSample* Xp_child : X_s.second->Xp_childs)
					if (Xp_child->N_visited != 0)
						Xm_next.emplace(Xp_child->S_IID, Xp_child);
			}
			Xm_clr.swap(Xm_next);
		}

		// Members breadth-first, each generation in IID order, each once
		N_no = 0;
		while (!Xm_gen.empty()) {
			xGeneration Xm_next;
			for (auto& X_s : Xm_gen) {
				xSample* Xp = X_s.second;
				// A child reached through both parents or through several generations is printed
				// once; N_visited 1 marks a printed member.
				if (Xp->N_visited == 1)
					continue;
				Xp->N_visited = 1;
				Cp_out->fmt("\tMember %d : %s%s%s\n", ++N_no, Xp->S_IID.c_str(),
					Xp->Xp_pat || Xp->Xp_mat ? " (Nonfounder)" : " (Founder)",
					Xp->B_isMissing ? " (Missing)" : "");
				// Queued children form the next generation, printed in IID order.
				for (xSample* Xp_child : Xp->Xp_childs)
					if (Xp_child->N_visited != 1)
						Xm_next.emplace(Xp_child->S_IID, Xp_child);
			}
			Xm_gen.swap(Xm_next);
		}
	}
	__output("OUTPUT", 36, 1, S_func,
		"Family structure summary is exported to [%s.structure.fam]\n", outPrefix());
}

void cIO::exportSampleMap()
{
	static const char* const S_func = "exportSampleMap";
	xWriter Cp_out = _open("all.samp.lst");
	Cp_out->put("FID\tIID\tMISSING\tORIIDX\tIDX\tSEX\tMISGENO\n");
	// Lists every sample in Xm_sample, missing ones included, in that map's key order.
	for (auto& X_it : Xm_sample) {
		const xSample& X = X_it.second;
		Cp_out->fmt("%s\t%s\t%d\t%d\t%d\t%d\t%d\n", X.S_FID.c_str(), X.S_IID.c_str(),
			(int)X.B_isMissing, X.N_oidx, X.N_idx, (int)X.N_sex, (int)X.N_missGeno);
	}
	__output("OUTPUT", 36, 1, S_func,
		"Detailed status of imported samples is exported to [%s.all.samp.lst]\n", outPrefix());
}

void cIO::exportFamDiagram()
{
	// Walks the families without writing anything.
	for (auto& X_it : Xm_family)
		(void)X_it;
}

/*
 * Per-sample matrices
 */

// The plain layouts of exportSampleMatrix: tab-separated with "%.16g"
// values, or blank-separated with "%g" values.
static void _writeSampleMatrix(const char* S_suffix, cIO* Cp_IO, const char* Ba_mask,
	char N_maskVal, unsigned N_col, const char* const* Sa_names,
	const double* const* Ra_values, bool B_tab)
{
	const char* S_sep = B_tab ? "\t" : " ";
	xWriter Cp_out = _open(S_suffix);
	Cp_out->fmt("FID%sIID", S_sep);
	for (unsigned l = 0; l < N_col; l++)
		Cp_out->fmt("%s%s", S_sep, Sa_names[l]);
	Cp_out->put("\n");
	// N_row counts only unmasked samples, so each value array is indexed by kept sample, not by
	// dataset index.
	size_t N_row = 0;
	for (size_t i = 0; i < Cp_IO->Xa_sample.size(); i++) {
		if (_masked(Ba_mask, N_maskVal, i))
			continue;
		const xSample* Xp = Cp_IO->Xa_sample[i];
		Cp_out->fmt("%s%s%s", Xp->S_FID.c_str(), S_sep, Xp->S_IID.c_str());
		for (unsigned l = 0; l < N_col; l++) {
			if (B_tab)
				Cp_out->fmt("\t%.16g", Ra_values[l][N_row]);
			else
				Cp_out->fmt(" %g", Ra_values[l][N_row]);
		}
		Cp_out->put("\n");
		N_row++;
	}
}

void exportSampleMatrix(const char* S_suffix, cIO* Cp_IO, const char* Ba_mask,
	char N_maskVal, unsigned N_col, const char** Sa_names, const double** Ra_values)
{
	_writeSampleMatrix(S_suffix, Cp_IO, Ba_mask, N_maskVal, N_col, Sa_names, Ra_values, true);
}

void exportSampleMatrix(const char* S_suffix, cIO* Cp_IO, const char* Ba_mask,
	char N_maskVal, unsigned N_col, ...)
{
	static const char* const S_func = "exportSampleMatrix";
	// At least one slot is allocated so that N_col 0 still gets valid arrays.
	std::unique_ptr<const char*[]> Sa_names(new (std::nothrow) const char*[N_col ? N_col : 1]);
	std::unique_ptr<const double*[]> Ra_values(
		new (std::nothrow) const double*[N_col ? N_col : 1]);
	if (!Sa_names || !Ra_values)
		__halt_format(S_func, FAIL_MEMALLOC_W_SYSMSG, (int)(N_col * sizeof(void*)),
			"dataset/io_tables.cpp", __LINE__, strerror(ENOMEM));
	va_list X_args;
	va_start(X_args, N_col);
	// Variadic arguments come in pairs, a name then its value array, N_col pairs in all.
	for (unsigned l = 0; l < N_col; l++) {
		Sa_names[l] = va_arg(X_args, const char*);
		Ra_values[l] = va_arg(X_args, const double*);
	}
	va_end(X_args);

	_writeSampleMatrix(S_suffix, Cp_IO, Ba_mask, N_maskVal, N_col, Sa_names.get(),
		Ra_values.get(), false);
}

void exportSampleMatrix(const char* S_suffix, cIO* Cp_IO, const char* Ba_mask,
	char N_maskVal, unsigned N_col, const char** Sa_names, const double** Ra_values,
	const char* S_desc)
{
	std::vector<std::string> Sa_cols = { "FID", "IID" };
	for (unsigned l = 0; l < N_col; l++)
		Sa_cols.push_back(Sa_names[l]);
	// Two string columns then one real per value column, e.g. N_col 2 gives "ssrr".
	std::string S_types = "ss" + std::string(N_col, 'r');
	cTableExporter C_tab(S_suffix, S_types.c_str(), S_desc, 0, Sa_cols);
	// As in the plain layouts, value arrays are indexed by the count of unmasked samples.
	size_t N_row = 0;
	for (size_t i = 0; i < Cp_IO->Xa_sample.size(); i++) {
		if (_masked(Ba_mask, N_maskVal, i))
			continue;
		const xSample* Xp = Cp_IO->Xa_sample[i];
		C_tab.put(2, Xp->S_FID, Xp->S_IID);
		for (unsigned l = 0; l < N_col; l++)
			C_tab.put(1, Ra_values[l][N_row]);
		C_tab.next();
		N_row++;
	}
}

/*
 * Pedigree visitors
 */

int getFamMember(xSample* Xp_sample, void* Vp_ctx)
{
	xFamMemberCtx* Xp_ctx = (xFamMemberCtx*)Vp_ctx;
	// Missing samples are never collected.
	if (Xp_sample->B_isMissing)
		return 0;
	const int N_idx = Xp_sample->N_idx;
	// Without a mask the index of every non-missing sample is collected.
	if (!Xp_ctx->Ba_mask)
		Xp_ctx->Na_idx.push_back(N_idx);
	else if (N_idx >= 0) {
		const bool B_set = Xp_ctx->Ba_mask[N_idx] != 0;
		// Collects when the mask byte is set, or when it is clear if B_invert is set.
		if (B_set != (Xp_ctx->B_invert != 0))
			Xp_ctx->Na_idx.push_back(N_idx);
	}
	return 0;
}

int getFamMember2(xSample* Xp_sample, void* Vp_ctx)
{
	xFamMemberMapCtx* Xp_ctx = (xFamMemberMapCtx*)Vp_ctx;
	if (Xp_sample->B_isMissing || Xp_sample->N_idx < 0)
		return 0;
	// Na_map translates a dataset index to another index; -1 means the sample has no place there
	// and is skipped.
	const int N_val = Xp_ctx->Na_map[Xp_sample->N_idx];
	if (N_val != -1)
		Xp_ctx->Na_idx.push_back(N_val);
	return 0;
}

} // namespace TORVEL
