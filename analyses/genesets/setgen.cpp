// Generated gene definitions, summaries and the export of the loaded
// definitions; the gene-set manager's members that use them.
#include "analyses/genesets/setgen.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "analyses/genesets/vrtmap.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/stream.h"
#include "core/exporter.h"
#include "utils/genet.h"

namespace TORVEL {

namespace {

// Value of an integer option, or N_def when it is not given (or not an
// option of the table).
int _intOpt(const char* S_name, int N_def)
{
	cOption* Cp_opt = OPTION();
	if (!Cp_opt->isAssigned(S_name))
		return N_def;
	int N_idx = Cp_opt->findOption(S_name, 1);
	// Only the integer member of the stored value is read, so the option is expected to carry an
	// integer.
	return N_idx < 0 ? N_def : Cp_opt->getOption(N_idx).X_value.N_value;
}

// The stored group under "SET<number>" (an existing name is kept).
void _store(xGeneDefMap& Xm_out, unsigned N_number, const std::vector<int>& Na_group)
{
	// The name joins the prefix and the decimal number, e.g. 12 gives "SET12".
	Xm_out.emplace("SET" + std::to_string(N_number), Na_group);
}

// Windows of N_size variants every N_size - N_overlap variants.
unsigned _windows(cVariantMap* Cp_map, int N_size, int N_overlap, xGeneDefMap& Xm_out)
{
	// A size below 1, or an overlap not below the size, would make the step zero or negative so
	// the window start never advances; both stop the run. A negative overlap makes the step larger
	// than the size, e.g. size 3 and overlap -2 step by 5.
	if (N_size < 1)
		__halt("cSetManagerAnalysis", "Set size of --setconsec should be at least 1, but [%d] "
			"given", N_size);
	if (N_overlap >= N_size)
		__halt("cSetManagerAnalysis", "Overlap [%d] of --setconsec windows should be smaller "
			"than the set size [%d]", N_overlap, N_size);
	unsigned* Na_count = nullptr;
	// Both maps are per slot and sorted by position: Na_index gives the global variant index and
	// Xa_rec the record at the same slot position. Only the first call hands back the counts.
	uint32_t** Na_index = Cp_map->getVariantPosMap(&Na_count);
	xVariant*** Xa_rec = Cp_map->getMarkerMap(nullptr);
	// Computed in 64 bits so that the subtraction cannot overflow for any int pair.
	const int64_t N_step = (int64_t)N_size - (int64_t)N_overlap;
	unsigned N_number = 1, N_made = 0;
	// N_number carries on across slots, so names are unique within one call: SET1, SET2 and so on,
	// in slot order.
	for (unsigned s = 0; s < Cp_map->getSlotCount(); s++) {
		const int64_t n = Na_count[s];
		// A slot with fewer variants than one window yields no set at all.
		if (n == 0 || n < N_size)
			continue;
		// Near the end of a slot a window is cut at n. E.g. n = 10, size 4, overlap 1 gives step 3
		// and starts 0, 3, 6, 9, so the groups hold 4, 4, 4 and 1 indices.
		for (int64_t p = 0; p < n; p += N_step) {
			std::vector<int> Na_group;
			bool B_keep = true;
			for (int64_t q = p; q < n && q < p + N_size; q++) {
				// Slot 0 gathers every chromosome outside the map's range, so a window there can
				// mix chromosomes; such a window is dropped whole and takes no number.
				if (Xa_rec[s][q]->chr != Xa_rec[s][p]->chr)
					B_keep = false;
				Na_group.push_back((int)Na_index[s][q]);
			}
			if (!B_keep)
				continue;
			_store(Xm_out, N_number, Na_group);
			N_number++;
			N_made++;
		}
	}
	return N_made;
}

// Random groups with sizes drawn from the range.
unsigned _randomGroups(cVariantMap* Cp_map, const xOptRange& X_range, xGeneDefMap& Xm_out)
{
	static const char* const S_func = "cSetManagerAnalysis";
	// Non-finite bounds or bounds beyond the int range would make the casts below meaningless, so
	// they stop the run.
	if (!std::isfinite(X_range.R_lower) || !std::isfinite(X_range.R_upper) ||
		fabs(X_range.R_lower) > 2147483647.0 || fabs(X_range.R_upper) > 2147483647.0)
		__halt(S_func, "Range of --setrandom should have finite bounds");
	// Integer sizes the range allows (bounds truncated)
	const int64_t N_lo = (int64_t)X_range.R_lower, N_hi = (int64_t)X_range.R_upper;
	int64_t N_min = N_lo, N_max = N_hi;
	// When both bounds truncate to the same integer the inclusiveness flags are ignored, so [3,
	// 3.9) still allows size 3. Otherwise an excluded bound moves one step inward, e.g. (2.5, 5]
	// gives sizes 3 to 5.
	if (N_lo != N_hi) {
		N_min = X_range.B_lowerIncl ? N_lo : N_lo + 1;
		N_max = X_range.B_upperIncl ? N_hi : N_hi - 1;
	}
	if (N_min < 1 || N_max < N_min)
		__halt(S_func, "Range of --setrandom should allow set sizes of 1 or more, but it "
			"allows [%lld] to [%lld]", (long long)N_min, (long long)N_max);
	// Number of allowed sizes, 3 in the example above; rand() modulo this count picks each group's
	// size.
	const unsigned N_width = (unsigned)(N_max - N_min + 1);

	unsigned* Na_count = nullptr;
	uint32_t** Na_index = Cp_map->getVariantPosMap(&Na_count);
	unsigned N_number = 1, N_made = 0;
	for (unsigned s = 0; s < Cp_map->getSlotCount(); s++) {
		// The pool holds the slot positions not yet used, so each variant of a slot lands in
		// exactly one group.
		std::vector<unsigned> Na_pool;
		for (unsigned i = 0; i < Na_count[s]; i++)
			Na_pool.push_back(i);
		// Groups are drawn until the pool is empty, so the last group of a slot takes what is left
		// and can be smaller than N_min.
		while (!Na_pool.empty()) {
			int64_t N_size = N_min + (int64_t)((unsigned)rand() % N_width);
			std::vector<int> Na_group;
			for (int64_t k = 0; k < N_size && !Na_pool.empty(); k++) {
				// A random pick followed by erasing it keeps the pool free of repeats, at linear
				// cost per pick.
				size_t N_pick = (unsigned)rand() % (unsigned)Na_pool.size();
				Na_group.push_back((int)Na_index[s][Na_pool[N_pick]]);
				Na_pool.erase(Na_pool.begin() + (long)N_pick);
			}
			_store(Xm_out, N_number, Na_group);
			N_number++;
			N_made++;
		}
	}
	return N_made;
}

// Reports where an exported file goes, named by the output prefix and the suffix.
void _announce(const char* S_func, const char* S_what, const char* S_suffix)
{
	__output("OUTPUT", 36, 1, S_func, "%s is exported to [%s.%s]\n", S_what, outPrefix(),
		S_suffix);
}

} // namespace

xSetGenSetting xSetGenSetting::fromOptions()
{
	xSetGenSetting X;
	cOption* Cp_opt = OPTION();
	// Windows stay off unless setconsec is given; its size falls back to 0, which _windows
	// refuses.
	if (Cp_opt->isAssigned("setconsec")) {
		X.B_consec = 1;
		X.N_setSize = _intOpt("setconsec", 0);
	}
	// The overlap is read whether or not windows are wanted; without an assigned value it is 0.
	X.N_overlap = _intOpt("setoverlap", 0);
	if (Cp_opt->isAssigned("setrandom")) {
		int N_idx = Cp_opt->findOption("setrandom", 1);
		// A given setrandom that findOption cannot locate leaves random groups off.
		if (N_idx >= 0) {
			X.B_random = 1;
			X.X_range = Cp_opt->getOption(N_idx).X_value.X_range;
		}
	}
	// The two summary switches have no option at all
	if (Cp_opt->isAssigned("settype")) {
		X.B_setType = 1;
		// settype falls back to 3 when it carries no value, the same layout writeSetExport uses
		// when settype is absent.
		X.N_setType = _intOpt("settype", 3);
	}
	return X;
}

unsigned generateSets(cVariantMap* Cp_map, const xSetGenSetting& X_set, xGeneDefMap& Xm_out)
{
	unsigned N_made = 0;
	const char* S_opt = nullptr;
	// Windows take precedence, so with both switches on only --setconsec is used. With neither,
	// nothing is added and no note is printed.
	if (X_set.B_consec) {
		N_made = _windows(Cp_map, X_set.N_setSize, X_set.N_overlap, Xm_out);
		S_opt = "--setconsec";
	} else if (X_set.B_random) {
		N_made = _randomGroups(Cp_map, X_set.X_range, Xm_out);
		S_opt = "--setrandom";
	} else
		return 0;
	__output("NOTE", 32, 1, "cSetManagerAnalysis", "[%d] sets generated by %s option\n",
		(int)N_made, S_opt);
	return N_made;
}

void writeSetSummary(cIO* Cp_IO, const xGeneDefMap& Xm_gene, const xGeneSetMap& Xm_set,
	const xSetGenSetting& X_set)
{
	static const char* const S_func = "summary";
	const bool B_verbose = OPTION()->B_verbose == 1;
	const bool B_indel = OPTION()->B_indel == 1;
	std::vector<xVariant>& Xa_vrt = Cp_IO->Xa_vrt;

	// C_gene stays empty unless the gene summary is on, and the loop below tests it before every
	// write.
	xWriter C_gene;
	if (X_set.B_geneSummary) {
		_announce(S_func, "Summary of loaded gene definition", "summary.gene.lst");
		C_gene.reset(cExporter::summon("summary.gene.lst", 0, EXPORT_DEFAULT));
		C_gene->put(B_verbose ? "CHR\tNAME\tCOUNT\tSTART\tEND\tLIST\n" :
			"CHR\tNAME\tCOUNT\tSTART\tEND\n");
	}
	// The gene-set summary is written when either summary is on, but only if sets are loaded; its
	// writer lives only in this block.
	if ((X_set.B_geneSummary || X_set.B_gmapSummary) && !Xm_set.empty()) {
		_announce(S_func, "Summary of loaded gene set definition", "summary.gset.lst");
		xWriter C_set(cExporter::summon("summary.gset.lst", 0, EXPORT_DEFAULT));
		C_set->put("NAME\tCOUNT\tLIST\n");
		for (const auto& X : Xm_set) {
			C_set->fmt("%s\t%d\t", X.first.c_str(), (int)X.second.size());
			// Each member is followed by a comma, the last one too.
			for (const std::string& S : X.second)
				C_set->fmt("%s,", S.c_str());
			C_set->put("\n");
		}
	}
	xWriter C_gmap;
	if (X_set.B_gmapSummary) {
		// The mapping counts split samples by one binary phenotype. A missing continuity table,
		// several phenotypes or a continuous one stop the run before the mapping file is opened.
		if (Cp_IO->N_pheno != 1 || !Cp_IO->Ba_isCont || Cp_IO->Ba_isCont[0] != 0)
			__halt_format(S_func, CANT_OPT_W_SOMESTATE, "--gmapsummary",
				"the phenotype is continuous or there are multiple phenotypes");
		_announce(S_func, "Summary of gene-variant mapping result", "summary.gmap.lst");
		C_gmap.reset(cExporter::summon("summary.gmap.lst", 0, EXPORT_DEFAULT));
		C_gmap->put("CHR\tNAME\tVARIANT\tMINOR\tCASE0\tCASE1\tCASE2\tCTRL0\tCTRL1\tCTRL2\n");
	}

	for (const auto& X : Xm_gene) {
		const std::vector<int>& Na = X.second;
		if (C_gene) {
			// A gene with no variants gets NA for chromosome and span and a count of 0.
			if (Na.empty())
				C_gene->fmt("NA\t%s\t0\tNA\tNA", X.first.c_str());
			else {
				// Chromosome and START come from the first listed variant and END from the last,
				// so the span follows the group's order rather than its smallest and largest
				// positions.
				const xVariant& X_first = Xa_vrt[(size_t)Na.front()];
				C_gene->fmt("%d\t%s\t%d\t%d\t%d", X_first.chr, X.first.c_str(), (int)Na.size(),
					X_first.pos, Xa_vrt[(size_t)Na.back()].pos);
			}
			if (B_verbose) {
				C_gene->put("\t");
				for (int N_v : Na)
					C_gene->fmt("%s,", Xa_vrt[(size_t)N_v].name);
			}
			C_gene->put("\n");
		}
		if (C_gmap && !Na.empty()) {
			// The chromosome name is taken once per gene, from its first variant.
			const char* S_chr = getChrName2(Xa_vrt[(size_t)Na.front()].chr);
			for (int N_v : Na) {
				const xVariant& X_v = Xa_vrt[(size_t)N_v];
				int Na_case[3] = { 0, 0, 0 }, Na_ctrl[3] = { 0, 0, 0 };
				for (unsigned i = 0; i < Cp_IO->N_sample; i++) {
					double R_phe = Cp_IO->Ra_pheno[0][i];
					// Genotypes are read sample-major: row i, then column N_v.
					signed char N_g = Cp_IO->Na_data[i][N_v];
					// A missing phenotype (-9) or a genotype outside 0..2 is not counted.
					// Phenotype 0 counts as control and every other value as case.
					if (R_phe == -9.0 || N_g < 0 || N_g > 2)
						continue;
					(R_phe == 0.0 ? Na_ctrl : Na_case)[N_g]++;
				}
				// The minor allele column shows indel2 with --indel and al2 otherwise; it is empty
				// or '0' when absent.
				if (B_indel)
					C_gmap->fmt("%s\t%s\t%s\t%s\t%d\t%d\t%d\t%d\t%d\t%d\n", S_chr, X.first.c_str(),
						X_v.name, X_v.indel2 ? X_v.indel2 : "", Na_case[0], Na_case[1],
						Na_case[2], Na_ctrl[0], Na_ctrl[1], Na_ctrl[2]);
				else
					C_gmap->fmt("%s\t%s\t%s\t%c\t%d\t%d\t%d\t%d\t%d\t%d\n", S_chr, X.first.c_str(),
						X_v.name, X_v.al2 ? X_v.al2 : '0', Na_case[0], Na_case[1], Na_case[2],
						Na_ctrl[0], Na_ctrl[1], Na_ctrl[2]);
			}
		}
	}
}

void writeSetExport(cIO* Cp_IO, const xGeneDefMap& Xm_gene, const xGeneSetMap& Xm_set,
	const xSetGenSetting& X_set)
{
	static const char* const S_func = "exportSet";
	// Without --settype the layout is 3; values outside 1..4 stop the run before any output.
	const int N_type = X_set.B_setType ? X_set.N_setType : 3;
	if (N_type < 1 || N_type > 4)
		__halt_format(S_func, INVL_OPTVAL_GENERAL_INT, N_type, "--settype");
	std::vector<xVariant>& Xa_vrt = Cp_IO->Xa_vrt;

	__output("OUTPUT", 36, 1, S_func, "Loaded gene definition is exported to [%s.set.gene.lst]\n",
		outPrefix());
	xWriter C_gene(cExporter::summon("set.gene.lst", 0, EXPORT_DEFAULT));
	for (const auto& X : Xm_gene) {
		const char* S_gene = X.first.c_str();
		const std::vector<int>& Na = X.second;
		switch (N_type) {
		// Layout 1: one gene-variant pair per line; a gene with no variants writes nothing.
		case 1:
			for (int N_v : Na)
				C_gene->fmt("%s\t%s\n", S_gene, Xa_vrt[(size_t)N_v].name);
			break;
		// Layout 2: the gene name, its variants one per line, then END and a blank line.
		case 2:
			C_gene->fmt("%s\n", S_gene);
			for (int N_v : Na)
				C_gene->fmt("%s\n", Xa_vrt[(size_t)N_v].name);
			C_gene->put("END\n\n");
			break;
		// Layout 3: the gene name and its variants on one tab-separated line; a gene with no
		// variants gives a bare name.
		case 3:
			C_gene->put(S_gene);
			for (int N_v : Na)
				C_gene->fmt("\t%s", Xa_vrt[(size_t)N_v].name);
			C_gene->put("\n");
			break;
		// Layout 4: one line per gene spanning its lowest to highest position, with the chromosome
		// of its first variant; genes without variants are left out.
		default: {
			if (Na.empty())
				break;
			int N_lo = Xa_vrt[(size_t)Na[0]].pos, N_hi = N_lo;
			for (int N_v : Na) {
				int N_pos = Xa_vrt[(size_t)N_v].pos;
				N_lo = N_pos < N_lo ? N_pos : N_lo;
				N_hi = N_pos > N_hi ? N_pos : N_hi;
			}
			C_gene->fmt("%s\tall_genes\t%s\t+\t%d\t%d\t%d\t%d\t1\t%d,\t%d,\n", S_gene,
				getChrName2(Xa_vrt[(size_t)Na[0]].chr), N_lo, N_hi, N_lo, N_hi, N_lo, N_hi);
			break;
		}
		}
	}
	// The gene-set file is made only when sets are loaded, with members tab-separated after the
	// set name.
	if (!Xm_set.empty()) {
		__output("OUTPUT", 36, 1, S_func,
			"Loaded gene-set definition is exported to [%s.set.geneset.lst]\n", outPrefix());
		xWriter C_set(cExporter::summon("set.geneset.lst", 0, EXPORT_DEFAULT));
		for (const auto& X : Xm_set) {
			C_set->put(X.first.c_str());
			for (const std::string& S : X.second)
				C_set->fmt("\t%s", S.c_str());
			C_set->put("\n");
		}
	}
}

/*
 * The manager's members
 */

cSetManagerAnalysis::cSetManagerAnalysis(cIO* Cp_inpIO, cVariantMap* Cp_map)
	: cAnalysis(Cp_inpIO)
{
	// Generation runs at construction; summary() and exportSet() read the options again on each
	// call.
	cOption* Cp_opt = OPTION();
	// The overlap takes its default when not given; this program's option
	// table has no such option, so the lookup stops the run (error 48)
	if (!Cp_opt->isAssigned("setoverlap")) {
		const char* S_def = Cp_opt->getDefVal("setoverlap");
		Cp_opt->assign("setoverlap", S_def);
	}
	// Generated groups go into the same map as gene definitions, and an existing name there is
	// kept rather than replaced.
	generateSets(Cp_map, xSetGenSetting::fromOptions(), Xm_geneDef);
}

void cSetManagerAnalysis::summary()
{
	writeSetSummary(Cp_IO, Xm_geneDef, Xm_geneSetDef, xSetGenSetting::fromOptions());
}

void cSetManagerAnalysis::exportSet()
{
	writeSetExport(Cp_IO, Xm_geneDef, Xm_geneSetDef, xSetGenSetting::fromOptions());
}

} // namespace TORVEL
