// Data reduction and ordering: the single rebuild of the dataset that drops
// the marked samples and variants, applies the random sample reduction and
// the genotype nullification lists, and puts samples and variants into the
// order the ordering options ask for.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common.h"
#include "core/hugeheap.h"
#include "dataset/io.h"
#include "dataset/io_qc.h"
#include "core/option.h"
#include "core/stream.h"
#include "core/exporter.h"
#include "utils/genet.h"
#include "core/memmgr.h"
#include "utils/sort.h"
#include "core/timer.h"

namespace TORVEL {

namespace {

// Works on cIO's mark arrays, where a nonzero entry removes a sample or variant and, for variants,
// is the reason code filterReasonName spells. _resizeData checks the exclusive options, extends
// variant marks with _filterWindow, thins samples at random, takes orders from _setSampOrder and
// _setVrtOrder (null keeps input order), picks randomly nullified samples, then builds kept-index
// lists in the new order and rebuilds genotype rows, samples, phenotypes, founders, covariates and
// variants from them. It ends by clearing every mark and count, so _exportFilteredVariants sees
// the reasons only when called before it.
const char* const S_reduceSrc = "dataset/io_reduce.cpp";

// Value text of an option, also of one outside the typed members; null when
// the option is not in force.
const char* _optText(const char* S_name)
{
	cOption* Cp_opt = OPTION();
	// A string option with no text, or an option of another type, gives an empty text, so only
	// null means the option is absent.
	int N_idx = Cp_opt->findOption(S_name, 1);
	if (N_idx < 0 || !Cp_opt->isAssigned(S_name))
		return nullptr;
	const xOption& X = Cp_opt->getOption(N_idx);
	return X.X_type == OT_STRING && X.X_value.S_value ? X.X_value.S_value : "";
}

std::string _sampKey(const xSample* Xp)
{
	// Comma-joined FID and IID, the key form kept in Xs_sampNA and used by the sample order
	// lookup.
	return Xp->S_FID + "," + Xp->S_IID;
}

// Whether a key set (--nasamp, sample lists) names the sample: by "FID,IID",
// or by IID alone when the set came from an inline list.
bool _inKeySet(const xStrSet& Xs, const xSample* Xp)
{
	if (Xs.empty())
		return false;
	if (Xs.count(_sampKey(Xp)))
		return true;
	return Xs.count(S_LISTMARK) && Xs.count(Xp->S_IID);
}

// A stable order of n items by text key: ascending when S_dir is "asc",
// descending otherwise; natural order with --natural.
unsigned* _orderByText(const std::vector<std::string>& Sa_key, const char* S_dir)
{
	// Any direction other than empty or "asc" sorts descending. Keys {"b","a","b"} give 1,0,2
	// ascending and 0,2,1 descending: the stable sort keeps the two "b" in input order either way.
	bool B_asc = !S_dir || !S_dir[0] || !strcmp(S_dir, "asc");
	bool B_nat = OPTION()->B_natural == 1;
	std::vector<unsigned> Na((size_t)Sa_key.size());
	for (size_t i = 0; i < Na.size(); i++)
		Na[i] = (unsigned)i;
	std::stable_sort(Na.begin(), Na.end(), [&](unsigned a, unsigned b) {
		const char* A = Sa_key[a].c_str();
		const char* B = Sa_key[b].c_str();
		// strnatcmp puts "chr2" before "chr10"; strcmp compares byte by byte and puts "chr10"
		// first.
		int N_c = B_nat ? strnatcmp(A, B) : strcmp(A, B);
		return B_asc ? N_c < 0 : N_c > 0;
	});
	// A new[] array of at least one entry owned by the caller; _resizeData holds it in a
	// unique_ptr<unsigned[]>.
	unsigned* Na_ret = new unsigned[Na.size() ? Na.size() : 1];
	std::copy(Na.begin(), Na.end(), Na_ret);
	return Na_ret;
}

// Compacts each row to the kept entries in the new order, in place, so that
// row pointers held elsewhere (the gene-environment rows) stay valid.
void _compactRows(double** Ra_rows, unsigned N_rows, const std::vector<unsigned>& Na_keep)
{
	// Na_keep[k] is the old column of new column k; gathering into a buffer first lets columns
	// move or swap without overwriting values not yet read. Entries past the kept count keep their
	// old contents.
	std::vector<double> Ra_tmp(Na_keep.size());
	for (unsigned r = 0; r < N_rows; r++) {
		for (size_t k = 0; k < Na_keep.size(); k++)
			Ra_tmp[k] = Ra_rows[r][Na_keep[k]];
		std::copy(Ra_tmp.begin(), Ra_tmp.end(), Ra_rows[r]);
	}
}

} // namespace

const char* filterReasonName(char N_reason)
{
	// Codes are the variant marks set by the filters, 10 by the Mendel filter and 18 by
	// _filterWindow; any code not listed, 17 included, prints as UNKNOWN.
	switch (N_reason) {
	case 10: return "MENDELIAN_ERROR";
	case 11: return "MISSING_TEST";
	case 12: return "GENE_REGION";
	case 13: return "HWE_TEST";
	case 14: return "MINORALLELE_CNT";
	case 15: return "GENOTYPE_RATE";
	case 16: return "MINORALLELE_FREQ";
	case 18: return "FILTER_WINDOW";
	default: return "UNKNOWN";
	}
}

unsigned* cIO::_loadVariantOrder(const char* S_path)
{
	const char* S_func = "_setVrtOrder";
	__notice(1, S_func, "Variants are ordered with user-defined sequence\n");
	std::unordered_map<std::string, unsigned> Xm_idx;
	for (unsigned v = 0; v < N_vrt; v++)
		Xm_idx.emplace(Xa_vrt[v].name, v);
	std::vector<int> Na_pos(N_vrt, -1);
	cStrFile C_file(S_path, "Variants order file");
	std::string S_line;
	unsigned N_line = 0;
	while (C_file.gets(S_line)) {
		N_line++;
		char* Sp_cur = &S_line[0];
		char* Sp_next = nullptr;
		_getString(&Sp_cur, &Sp_next, S_func);
		// Names absent from the dataset are skipped, but their lines still advance the position.
		if (!Sp_next)
			__halt(S_func, "Variants order file [%s] line [%d] has less than two columns",
				S_path, (int)N_line);
		auto X_it = Xm_idx.find(Sp_cur);
		if (X_it == Xm_idx.end())
			continue;
		// A dataset variant listed on two lines halts instead of taking either position.
		if (Na_pos[X_it->second] >= 0)
			__halt(S_func, "Variant [%s] in line [%d] allocated twice!", Sp_cur, (int)N_line);
		Na_pos[X_it->second] = (int)N_line - 1;
	}
	// Positions follow the line order of the variants placed
	std::vector<unsigned> Na((size_t)N_vrt);
	for (unsigned v = 0; v < N_vrt; v++) {
		// Every dataset variant must appear in the file.
		if (Na_pos[v] < 0)
			__halt(S_func, "Variant [%s] not in variants order file [%s]", Xa_vrt[v].name, S_path);
		Na[v] = v;
	}
	// Sorting indices by file line gives the result: entry k is the old index of the variant
	// placed k-th.
	std::stable_sort(Na.begin(), Na.end(), [&](unsigned a, unsigned b) {
		return Na_pos[a] < Na_pos[b];
	});
	unsigned* Na_ret = new unsigned[N_vrt ? N_vrt : 1];
	std::copy(Na.begin(), Na.end(), Na_ret);
	return Na_ret;
}

unsigned* cIO::_loadSampleOrder(const char* S_path)
{
	const char* S_func = "_setSampOrder";
	__notice(1, S_func, "Samples are ordered by user-defined sequence\n");
	// Lines "FID IID"; the line gives the position
	std::unordered_map<std::string, int> Xm_pos;
	cStrFile C_file(S_path, "Sample order file");
	std::string S_line;
	int N_line = 0;
	while (C_file.gets(S_line)) {
		char* Sp_cur = &S_line[0];
		char* Sp_next = nullptr;
		_getString(&Sp_cur, &Sp_next, S_func);
		std::string S_fid = Sp_cur;
		Sp_cur = Sp_next;
		_getString(&Sp_cur, &Sp_next, S_func);
		// Each line takes the next position; a repeated FID,IID keeps its first line, since
		// emplace does not overwrite.
		Xm_pos.emplace(S_fid + "," + Sp_cur, N_line++);
	}
	std::vector<int> Na_pos(N_sample);
	std::vector<unsigned> Na(N_sample);
	for (unsigned i = 0; i < N_sample; i++) {
		// Every dataset sample must appear in the file, matched by FID and IID together.
		auto X_it = Xm_pos.find(_sampKey(Xa_sample[i]));
		if (X_it == Xm_pos.end())
			__halt(S_func, "Sample [%s] not in variant order file [%s]",
				Xa_sample[i]->S_IID.c_str(), S_path);
		Na_pos[i] = X_it->second;
		Na[i] = i;
	}
	std::stable_sort(Na.begin(), Na.end(), [&](unsigned a, unsigned b) {
		return Na_pos[a] < Na_pos[b];
	});
	unsigned* Na_ret = new unsigned[N_sample ? N_sample : 1];
	std::copy(Na.begin(), Na.end(), Na_ret);
	return Na_ret;
}

unsigned* cIO::_setVrtOrder()
{
	const char* S_func = "_setVrtOrder";
	cOption* Cp_opt = OPTION();
	// The order file outranks --sortvariant and --sortpos and may not be combined with either;
	// with none of the three, null keeps input order.
	const char* S_orderFile = _optText("variantorder");
	if (S_orderFile) {
		if (Cp_opt->isAssigned("sortpos"))
			__halt_format(S_func, CANT_EXCL_OPT, "--variantorder", "--sortpos");
		if (Cp_opt->isAssigned("sortvariant"))
			__halt_format(S_func, CANT_EXCL_OPT, "--variantorder", "--sortvariant");
		return _loadVariantOrder(S_orderFile);
	}
	if (Cp_opt->isAssigned("sortvariant")) {
		__notice(1, S_func, "Variants are sorted by its identifier\n");
		std::vector<std::string> Sa_key(N_vrt);
		for (unsigned v = 0; v < N_vrt; v++)
			Sa_key[v] = Xa_vrt[v].name;
		return _orderByText(Sa_key, Cp_opt->S_sortvariant);
	}
	if (Cp_opt->isAssigned("sortpos")) {
		__notice(1, S_func, "Variants are sorted by its chromosome and position\n");
		const char* S_dir = Cp_opt->S_sortpos;
		bool B_asc = !S_dir || !S_dir[0] || !strcmp(S_dir, "asc");
		int N_chrCount = Cp_opt->N_chrCount;
		// Groups: chromosomes 1..count, then every other chromosome number
		std::vector<std::vector<xUintSort> > Xa_grp((size_t)N_chrCount + 1);
		for (unsigned v = 0; v < N_vrt; v++) {
			int N_chr = Xa_vrt[v].chr;
			// Chromosome c in 1..N_chrCount goes to group c-1; any other number, such as 0 or one
			// above the count, shares the last group and is ordered by position alone.
			size_t N_g = (N_chr >= 1 && N_chr <= N_chrCount) ? (size_t)(N_chr - 1)
				: (size_t)N_chrCount;
			Xa_grp[N_g].push_back({ v, (unsigned)Xa_vrt[v].pos });
		}
		unsigned* Na_ret = new unsigned[N_vrt ? N_vrt : 1];
		unsigned N_at = 0;
		for (auto& Xa : Xa_grp) {
			// Only positions are reversed for descending order; groups stay in ascending
			// chromosome order.
			std::stable_sort(Xa.begin(), Xa.end(), [&](const xUintSort& a, const xUintSort& b) {
				return B_asc ? a.V < b.V : a.V > b.V;
			});
			for (const xUintSort& X : Xa)
				Na_ret[N_at++] = X.i;
		}
		return Na_ret;
	}
	return nullptr;
}

unsigned* cIO::_setSampOrder()
{
	const char* S_func = "_setSampOrder";
	cOption* Cp_opt = OPTION();
	const char* S_orderFile = _optText("sampleorder");
	if (S_orderFile) {
		if (Cp_opt->isAssigned("sortiid"))
			__halt_format(S_func, CANT_EXCL_OPT, "--sampleorder", "--sortiid");
		if (Cp_opt->isAssigned("sortsample"))
			__halt_format(S_func, CANT_EXCL_OPT, "--sampleorder", "--sortsample");
		return _loadSampleOrder(S_orderFile);
	}
	if (Cp_opt->isAssigned("sortsample")) {
		__notice(1, S_func, "Samples are sorted by its family ID and individual ID\n");
		std::vector<std::string> Sa_key(N_sample);
		for (unsigned i = 0; i < N_sample; i++)
			Sa_key[i] = Xa_sample[i]->S_FID + "~" + Xa_sample[i]->S_IID;
		return _orderByText(Sa_key, Cp_opt->S_sortsample);
	}
	if (Cp_opt->isAssigned("sortiid")) {
		__notice(1, S_func, "Samples are sorted by its individual ID\n");
		std::vector<std::string> Sa_key(N_sample);
		for (unsigned i = 0; i < N_sample; i++)
			Sa_key[i] = Xa_sample[i]->S_IID;
		return _orderByText(Sa_key, Cp_opt->S_sortiid);
	}
	return nullptr;
}

unsigned cIO::_filterWindow(const xOptRange& X_window)
{
	cTimer C_timer;
	C_timer.start();
	// Marked variants by chromosome and 1000-bp bin
	std::map<std::pair<int, long long>, std::vector<unsigned> > Xm_bin;
	for (unsigned v = 0; v < N_vrt; v++)
		if (Ba_vrtMark[v])
			Xm_bin[{ Xa_vrt[v].chr, (long long)Xa_vrt[v].pos / 1000 }].push_back(v);
	__verbose(1, "_filterWindow", "Indexing took [%s]\n", C_timer.getReadable());
	if (Xm_bin.empty())
		return 0;

	// Bins that a distance inside the range can reach
	double R_reach = std::isinf(X_window.R_upper) ? KALDEN_INF : X_window.R_upper;
	std::vector<char> Ba_new(N_vrt, 0);
	unsigned N_marked = 0;
	for (unsigned v = 0; v < N_vrt; v++) {
		if (Ba_vrtMark[v])
			continue;
		const xVariant& X = Xa_vrt[v];
		long long N_bin = (long long)X.pos / 1000;
		// The span is the bin count a distance up to the upper bound can cross, plus one for
		// offsets inside a bin: upper 2500 at position 10300 gives bin 10, span 3 and bins 7..13.
		// An infinite bound sets span -1 and scans the chromosome from its first bin.
		long long N_span = std::isinf(R_reach) ? -1 : (long long)(R_reach / 1000.0) + 1;
		auto X_lo = Xm_bin.lower_bound({ X.chr, N_span < 0 ? LLONG_MIN : N_bin - N_span });
		bool B_hit = false;
		for (auto X_it = X_lo; X_it != Xm_bin.end() && !B_hit; ++X_it) {
			// The map orders by chromosome, then bin, so leaving the chromosome or passing the
			// last reachable bin ends the scan.
			if (X_it->first.first != X.chr)
				break;
			if (N_span >= 0 && X_it->first.second > N_bin + N_span)
				break;
			for (unsigned w : X_it->second) {
				double R_dist = std::fabs((double)Xa_vrt[w].pos - (double)X.pos);
				if (isInRange(X_window, R_dist)) {
					B_hit = true;
					break;
				}
			}
		}
		if (B_hit) {
			// New marks are kept apart and applied after the scan, so a variant marked here never
			// seeds further marks and the window does not chain.
			Ba_new[v] = 1;
			N_marked++;
		}
	}
	for (unsigned v = 0; v < N_vrt; v++)
		if (Ba_new[v]) {
			Ba_vrtMark[v] = 18;
			N_vrtMarked++;
		}
	__output("NOTE", 32, 1, "_filterWindow", "[%d] variants were filtered by --window\n",
		(int)N_marked);
	return N_marked;
}

void cIO::_exportFilteredVariants()
{
	cOption* Cp_opt = OPTION();
	bool B_anno = Cp_opt->isAssigned("annogene") != 0;
	bool B_indel = Cp_opt->B_indel == 1;
	// The exporter is released when the unique_ptr leaves scope; the ANNOT column appears only
	// with --annogene.
	std::unique_ptr<cExporter> C_out(cExporter::summon("filt.variant.lst", 0, 0));
	C_out->put(B_anno ? "CHR\tVARIANT\tPOS\tALT\tANNOT\tREASON\n" : "CHR\tVARIANT\tPOS\tALT\tREASON\n");
	for (unsigned v = 0; v < N_vrt; v++) {
		if (!Ba_vrtMark[v])
			continue;
		const xVariant& X = Xa_vrt[v];
		C_out->fmt("%s\t%s\t%d\t", getChrName2(X.chr), X.name, X.pos);
		if (B_indel)
			C_out->put(X.indel2 ? X.indel2 : "<NA>");
		else if (X.al2)
			C_out->fmt("%c", X.al2);
		else
			C_out->put("<NA>");
		if (B_anno)
			C_out->fmt("\t%s", X.anno ? X.anno : "");
		// The mark value is the reason code, so this must run while marks are still set.
		C_out->fmt("\t%s\n", filterReasonName(Ba_vrtMark[v]));
	}
}

void cIO::_resizeData()
{
	const char* S_func = "_resizeData";
	cOption* Cp_opt = OPTION();
	if (Cp_opt->isAssigned("sortiid") && Cp_opt->isAssigned("sortsample"))
		__halt_format(S_func, CANT_EXCL_OPT, "--sortiid", "--sortsample");
	if (Cp_opt->isAssigned("sortpos") && Cp_opt->isAssigned("sortvariant"))
		__halt_format(S_func, CANT_EXCL_OPT, "--sortpos", "--sortvariant");
	if (Cp_opt->isAssigned("randnasamp") && Cp_opt->isAssigned("nasamp"))
		__halt_format(S_func, CANT_EXCL_OPT, "--randnasamp", "--nasamp");
	// Marks need one entry per current sample and variant, since each later step indexes them
	// directly.
	if (Ba_sampMark.size() != N_sample || Ba_vrtMark.size() != N_vrt)
		__halt(S_func, "SYSERR: Removal marks do not match the dataset ([%d/%d] samples, "
			"[%d/%d] variants)", (int)Ba_sampMark.size(), (int)N_sample,
			(int)Ba_vrtMark.size(), (int)N_vrt);

	// Variants near a removed one (option outside the table)
	int N_winIdx = Cp_opt->findOption("window", 1);
	// The window filter runs first so its marks enter the removal totals and the rebuild.
	if (N_winIdx >= 0 && Cp_opt->isAssigned("window"))
		_filterWindow(Cp_opt->getOption(N_winIdx).X_value.X_range);

	// Random sample reduction
	if (Cp_opt->isAssigned("sampresize")) {
		double R_r = Cp_opt->R_sampresize;
		// A value of 1 or more is a sample count; below 1 it is a share of all samples, not only
		// unmarked ones: 1000 samples, 0.5 and 100 already marked give N_want 500, N_left 900 and
		// 400 more random marks.
		unsigned N_want = R_r >= 1.0 ? (unsigned)R_r : (unsigned)std::lround((double)N_sample * R_r);
		unsigned N_left = N_sample - N_sampMarked;
		if (N_want < N_left) {
			for (unsigned k = N_want; k < N_left; k++) {
				unsigned i;
				// Draws from every index and retries until it hits an unmarked sample; N_left-k
				// unmarked remain, at least one while k<N_left.
				do
					i = (unsigned)(random() % (long)N_sample);
				while (Ba_sampMark[i]);
				Ba_sampMark[i] = 1;
				N_sampMarked++;
			}
			__notice(1, S_func, "Samples reduced from [%d] samples to [%d] samples\n",
				(int)N_left, (int)N_want);
		} else
			__output("WARNING", 31, 1, S_func, "Desired reduced sample size[%d] is larger than "
				"the number of remained samples[%d]\n", (int)N_want, (int)N_left);
	}

	__notice(1, S_func, "Post-filtering step, %d variants and %d samples should be removed from "
		"analysis\n", (int)N_vrtMarked, (int)N_sampMarked);
	cTimer C_timer;
	C_timer.start();
	B_mafFinal = 0;

	// Orders are taken before any data moves, while indices still refer to the old layout; the
	// unique_ptrs free them on return.
	std::unique_ptr<unsigned[]> Na_sampOrder(_setSampOrder());
	std::unique_ptr<unsigned[]> Na_vrtOrder(_setVrtOrder());

	// Random nullification: distinct samples, at most as many as there are
	if (Cp_opt->isAssigned("randnasamp")) {
		double R_r = Cp_opt->R_randnasamp;
		// Rounded by adding 0.5 before truncation: 10 samples at 0.25 give 3.
		unsigned N_want = R_r >= 1.0 ? (unsigned)R_r : (unsigned)((double)N_sample * R_r + 0.5);
		std::vector<unsigned> Na_pool;
		for (unsigned i = 0; i < N_sample; i++) {
			const xSample* Xp = Xa_sample[i];
			// The pool skips samples in the active sample list and those already nullified, so
			// each pick adds a new key.
			if (B_sampList == 1 && _inKeySet(Xs_sampList, Xp))
				continue;
			if (Xs_sampNA.count(_sampKey(Xp)))
				continue;
			Na_pool.push_back(i);
		}
		if (N_want > Na_pool.size())
			N_want = (unsigned)Na_pool.size();
		__notice(1, S_func, "[%d] samples randomly nullified\n", (int)N_want);
		// Partial Fisher-Yates shuffle: each step swaps a random entry from k onward into slot k,
		// so the first N_want entries are distinct picks.
		for (unsigned k = 0; k < N_want; k++) {
			size_t N_pick = k + (size_t)((unsigned long)random() % (Na_pool.size() - k));
			std::swap(Na_pool[k], Na_pool[N_pick]);
			Xs_sampNA.insert(_sampKey(Xa_sample[Na_pool[k]]));
		}
	}

	// Kept samples and variants in their new order
	std::vector<unsigned> Na_keepS, Na_keepV;
	// Na_keepS[k] and Na_keepV[k] give the old index of the k-th kept sample and variant; every
	// later rebuild step reads through them.
	for (unsigned k = 0; k < N_sample; k++) {
		unsigned i = Na_sampOrder ? Na_sampOrder[k] : k;
		if (!Ba_sampMark[i])
			Na_keepS.push_back(i);
	}
	for (unsigned k = 0; k < N_vrt; k++) {
		unsigned v = Na_vrtOrder ? Na_vrtOrder[k] : k;
		if (!Ba_vrtMark[v])
			Na_keepV.push_back(v);
	}
	unsigned N_newV = (unsigned)Na_keepV.size();
	// The kept count must equal N_vrt minus N_vrtMarked, which holds only while each marked
	// variant is counted once.
	if (N_newV != N_vrt - N_vrtMarked)
		__halt(S_func, "SYSERR: Xa_vrt reconstruction have bug");

	// Genotype rows and the sample list
	N_missGeno = 0;
	signed char** Na_newData = new (std::nothrow) signed char*[Na_keepS.size() ? Na_keepS.size() : 1];
	if (!Na_newData)
		__halt_format(S_func, FAIL_MEMALLOC_W_SYSMSG, (int)(Na_keepS.size() * sizeof(void*)),
			S_reduceSrc, __LINE__, strerror(ENOMEM));
	// Short rows: the new rows made at once, sharing one block. Long ones
	// are made one by one as the old ones are released, so that the two
	// matrices are never held whole at the same time.
	signed char* Np_newBlock = nullptr;
	size_t N_newBlock = 0;
	if (_sharesRows(N_newV))
		_newGenoRows(Na_newData, (unsigned)Na_keepS.size(), N_newV, Np_newBlock, N_newBlock);
	std::vector<xSample*> Xa_newSamp;
	{
		// A large sample array on huge pages
		cHugeHeapScope X_huge((uint64_t)Na_keepS.size() * sizeof(xSample*));
		Xa_newSamp.reserve(Na_keepS.size());
		X_huge.check();
	}
	bool B_verbose = Cp_opt->B_verbose == 1;
	// Samples are visited in the new order, so the position in Xa_newSamp is the new data index;
	// old rows are released as they are consumed.
	for (unsigned k = 0; k < N_sample; k++) {
		unsigned i = Na_sampOrder ? Na_sampOrder[k] : k;
		xSample* Xp = Xa_sample[i];
		signed char* Na_old = Na_data ? Na_data[i] : nullptr;
		if (Ba_sampMark[i]) {
			// Removed samples keep their records but get data index -1.
			Xp->B_isMissing = 1;
			Xp->N_idx = -1;
			if (Na_data)
				dropGenoRow(i);
			continue;
		}
		unsigned N_pos = (unsigned)Xa_newSamp.size();
		signed char* Na_row = Np_newBlock ? Na_newData[N_pos] :
			(signed char*)_sseAlloc(N_newV, 1, S_func, S_reduceSrc, __LINE__);
		unsigned N_got = 0;
		if (_inKeySet(Xs_sampNA, Xp)) {
			// Nullified samples get an all -9 row, each entry counted as missing; with an inline
			// list they also match by IID alone.
			memset(Na_row, -9, N_newV);
			N_got = N_newV;
			N_missGeno += N_newV;
			if (B_verbose)
				__notice(1, S_func, "Sample [%s::%s] nullified\n", Xp->S_FID.c_str(),
					Xp->S_IID.c_str());
		} else if (Na_old) {
			// Copies the kept variants in their new order and counts the -9 entries into
			// N_missGeno.
			for (unsigned v : Na_keepV) {
				signed char N_g = Na_old[v];
				Na_row[N_got++] = N_g;
				if (N_g == -9)
					N_missGeno++;
			}
		} else {
			// No genotype array (dosage input): the row stays all missing
			memset(Na_row, -9, N_newV);
			N_got = N_newV;
		}
		if (N_got != N_newV)
			__halt(S_func, "SYSERR: Na_data reconstruction have bug, # of variants unmatch "
				"([%d] gathered, [%d] expected)", (int)N_got, (int)N_newV);
		if (Na_data)
			dropGenoRow(i);
		Na_newData[N_pos] = Na_row;
		Xp->N_idx = (int)N_pos;
		Xa_newSamp.push_back(Xp);
	}
	// Frees what is left of the old genotype storage before the new rows and shared block take its
	// place.
	releaseGenoRows();
	Na_data = Na_newData;
	Np_rowBlock = Np_newBlock;
	N_rowBlock = N_newBlock;
	unsigned N_newS = (unsigned)Xa_newSamp.size();
	if (N_newS != Na_keepS.size())
		__halt(S_func, "SYSERR: Na_data reconstruction have bug [Expected %d, retrieved %d]",
			(int)Na_keepS.size(), (int)N_newS);
	// Each kept sample's N_idx must equal its new position, since rows are looked up through it.
	for (unsigned i = 0; i < N_newS; i++)
		if (Xa_newSamp[i]->N_idx != (int)i)
			__halt(S_func, "SYSERR: Sample [%s:%s] have invalid data index %d (Expected %d)",
				Xa_newSamp[i]->S_FID.c_str(), Xa_newSamp[i]->S_IID.c_str(),
				Xa_newSamp[i]->N_idx, (int)i);
	__notice(1, S_func, "Data reconstructed, %s taken\n", C_timer.getReadable());

	// Phenotypes: values follow the samples; the kind is derived anew from
	// the kept values (removing the only non-code value makes a phenotype
	// case/control again)
	if (Ra_pheno) {
		_compactRows(Ra_pheno, N_pheno, Na_keepS);
		if (Ba_isCont) {
			const double R_case = (double)Cp_opt->N_phenoCase;
			const double R_ctrl = (double)Cp_opt->N_phenoCtrl;
			for (unsigned p = 0; p < N_pheno; p++) {
				const double* Ra = Ra_pheno[p];
				// With case code 2 and control code 1, values 1, 2 and 3.5 make a phenotype
				// continuous; once the 3.5 sample is dropped it is flagged not continuous. NA
				// values never count.
				char B_cont = 0;
				for (unsigned k = 0; k < N_newS && !B_cont; k++)
					if (Ra[k] != KALDEN_NA_REAL && Ra[k] != R_case && Ra[k] != R_ctrl)
						B_cont = 1;
				Ba_isCont[p] = B_cont;
			}
		}
	} else if (N_pheno)
		__halt(S_func, "SYSERR: Ra_pheno reconstruction have bug");
	__notice(1, S_func, "Phenotype reconstructed, %s taken\n", C_timer.getReadable());

	// Founders
	char* Ba_newFounder = new (std::nothrow) char[N_newS ? N_newS : 1]();
	if (!Ba_newFounder)
		__halt_format(S_func, FAIL_MEMALLOC_W_SYSMSG, (int)N_newS, S_reduceSrc, __LINE__,
			strerror(ENOMEM));
	N_founder = 0;
	// Founder flags are read from the old array through Na_keepS; with no old array there are no
	// founders.
	for (unsigned k = 0; k < N_newS; k++)
		if (Ba_isFounder && Ba_isFounder[Na_keepS[k]]) {
			Ba_newFounder[k] = 1;
			N_founder++;
		}
	delete[] Ba_isFounder;
	Ba_isFounder = Ba_newFounder;
	__notice(1, S_func, "Founder information reconstructed, %s taken\n", C_timer.getReadable());
	__notice(1, S_func, "Final number of founders is %d\n", (int)N_founder);

	// Covariates (rows compacted in place: the gene-environment rows point
	// into them)
	if (N_cov) {
		if (!Ra_cov)
			__halt(S_func, "SYSERR: Ra_cov reconstruction have bug");
		_compactRows(Ra_cov, N_cov, Na_keepS);
		__notice(1, S_func, "Covariate reconstructed, %s taken\n", C_timer.getReadable());
	}

	// Variants
	std::vector<char> Ba_keepV(N_vrt, 0);
	for (unsigned v : Na_keepV)
		Ba_keepV[v] = 1;
	std::vector<xVariant> Xa_newVrt;
	Xa_newVrt.reserve(N_newV);
	// Kept variant records are appended in the new order; only dropped ones have their texts
	// freed, name and annotation with delete[] and the indel texts with free.
	for (unsigned v : Na_keepV)
		Xa_newVrt.push_back(Xa_vrt[v]);
	for (unsigned v = 0; v < N_vrt; v++)
		if (!Ba_keepV[v]) {
			delete[] Xa_vrt[v].name;
			delete[] Xa_vrt[v].anno;
			free(Xa_vrt[v].indel1);
			free(Xa_vrt[v].indel2);
		}
	Xa_vrt.swap(Xa_newVrt);
	if (Xa_vrt.size() != N_newV)
		__halt(S_func, "SYSERR: Xa_vrt reconstruction have bug");
	Xa_sample.swap(Xa_newSamp);
	if (Xa_sample.size() != N_newS)
		__halt(S_func, "SYSERR: Xa_sample reconstruction have bug");

	N_sample = N_newS;
	N_vrt = N_newV;
	// Marks are resized to the new counts with every entry clear, so later filters and the
	// mark-size check start from a consistent state.
	Ba_sampMark.assign(N_sample, 0);
	Ba_vrtMark.assign(N_vrt, 0);
	N_sampMarked = 0;
	N_vrtMarked = 0;
	__notice(1, S_func, "Post-filtering step complete, data have %d variants and %d samples\n",
		(int)N_vrt, (int)N_sample);
}

} // namespace TORVEL
