// Hierarchical MDR: the prior file, the growth steps and their table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "analyses/mdr/mdr.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/stream.h"
#include "core/exporter.h"
#include "utils/util.h"

namespace TORVEL {

// Orders entries by score from highest to lowest, with NaN scores after every number. The callers
// use it with std::stable_sort, so equal scores keep their incoming order.
bool sort_xHmdrEntry(const _xHmdrEntry& a, const _xHmdrEntry& b)
{
	// Two NaNs return false both ways and count as equal, which keeps the ordering strict and
	// weak; a number compared with a NaN always goes first.
	if (std::isnan(a.R_score) || std::isnan(b.R_score))
		return !std::isnan(a.R_score) && std::isnan(b.R_score);
	return a.R_score > b.R_score;
}

// Parses the comma-separated counts of --hmdrall into X.Na_count. Slot 0 caps the pair unions
// listed per entry, slot 1 the single-variant unions, and slot 2 is not read by the growth pass.
// Slots past the parsed values keep what they held.
void hmdrCounts(const char* S_text, xHmdrContext& X)
{
	static const char* const S_func = "_hmdr2";
	size_t N = 0;
	// A null text is parsed as the empty string, and a null result from the parser halts the run.
	int* Na = loadIntValues(S_text ? S_text : "", &N);
	if (!Na)
		__halt(S_func, "--hmdrall must be a comma-separated list of integers, [%s] given",
			S_text ? S_text : "");
	if (N > 3) {
		free(Na);
		__halt(S_func, "--hmdrall takes at most 3 counts (pairs, single variants, unused), "
			"[%d] given", (int)N);
	}
	for (size_t i = 0; i < N; i++)
		X.Na_count[i] = Na[i];
	free(Na);
}

// Key of a combination: each index as "%d,".
static std::string _key(const std::vector<int>& Na)
{
	// The trailing comma keeps keys unambiguous: {1,23} gives "1,23," and {12,3} gives "12,3,".
	// The key follows the vector's order, so the same variants in another order give another key.
	std::string S;
	char S_num[16];
	for (int v : Na) {
		snprintf(S_num, sizeof S_num, "%d,", v);
		S += S_num;
	}
	return S;
}

// Scores one combination on all samples. The record's order becomes the combination size, fresh
// tables of that size are attached and cleared, _mdrY fills them, and _measure gives the result.
// When Np_codes is given, the per-sample cell codes are collected as 64-bit values and narrowed to
// 32 bits on the way out.
float hmdrMeasure(_xMdr& X, const std::vector<int>& Na_comb, std::vector<int32_t>* Np_codes)
{
	X.N_order = (unsigned)Na_comb.size();
	uint64_t N_cells = _mdrCellCount(X.N_order);
	cMdrTables C_tab(N_cells, (X.N_type & MDR_TYPE_GMDR) != 0);
	C_tab.attach(X);
	_mdrClear(X, N_cells);
	std::vector<unsigned> Na_u(Na_comb.begin(), Na_comb.end());
	std::vector<int64_t> Na_codes;
	_mdrY(X, N_cells, X.Ra_pheno, X.Na_data, Na_u.data(), 0, 0, std::vector<int64_t>(),
		Np_codes ? &Na_codes : nullptr);
	if (Np_codes)
		Np_codes->assign(Na_codes.begin(), Na_codes.end());
	return _measure(X, N_cells, false);
}

namespace {

// The tables of each combination size, made once per growth step.
class cSizeTables {
	// One table set per combination size. It is created on first request from _mdrCellCount of
	// that size and reused for every later union of the same size within one growth pass.
	std::map<unsigned, std::unique_ptr<cMdrTables> > Xm;
	bool B_gmdr;
public:
	explicit cSizeTables(bool B_inpGmdr) : B_gmdr(B_inpGmdr) {}
	cMdrTables& get(unsigned N_size)
	{
		std::unique_ptr<cMdrTables>& P = Xm[N_size];
		if (!P)
			P.reset(new cMdrTables(_mdrCellCount(N_size), B_gmdr));
		return *P;
	}
};

// Scores the union of e and the extras on the training rows of every
// position, building on e's cell codes when it has them; the union's codes
// go to Na_codes.
float _scoreUnion(_xMdr& X, cSizeTables& C_tabs, const _xHmdrEntry& e,
	const std::vector<int>& Na_extra, std::vector<int32_t>& Na_codes)
{
	static const char* const S_func = "_hmdr2";
	// The union size is the entry's size plus the extras. Sizes past N_HMDR_MAXSIZE halt, because
	// the per-size thresholds are indexed only up to that bound.
	unsigned N_size = (unsigned)(e.Na_comb.size() + Na_extra.size());
	if (N_size > N_HMDR_MAXSIZE)
		__halt(S_func, "Hierarchical MDR cannot grow a combination to [%u] variants, at most "
			"[%u] are supported; lower --hmdr", N_size, N_HMDR_MAXSIZE);
	cMdrTables& C_tab = C_tabs.get(N_size);
	const uint64_t N_cells = C_tab.getCells();
	X.N_order = N_size;
	C_tab.attach(X);
	_mdrClear(X, N_cells);

	// When e has stored codes, each sample starts from its code in e and only the extras add
	// base-3 digits. Without them, the extras come first and e's variants follow. Example: e's
	// code 5 and one extra with genotype 2 give 5*3+2 = 17.
	const bool B_codes = !e.Na_codes.empty();
	std::vector<int> Na_digit(Na_extra);
	if (!B_codes)
		Na_digit.insert(Na_digit.end(), e.Na_comb.begin(), e.Na_comb.end());
	// -1 marks a sample that was not counted. When the next growth pass reads these codes as e's
	// codes, it skips that sample at the check below.
	Na_codes.assign(X.N_sample, -1);
	for (unsigned s = 0; s < X.N_sample; s++) {
		double R_phe = X.Ra_pheno[s];
		if (R_phe == KALDEN_NA_REAL)
			continue;
		int64_t N_code = 0;
		if (B_codes) {
			if (e.Na_codes[s] < 0)
				continue;
			N_code = e.Na_codes[s];
		}
		// Na_sampMap, when set, maps the sample position to its row in the genotype data.
		const signed char* Na_row = X.Na_data[X.Na_sampMap ? X.Na_sampMap[s] : s];
		bool B_miss = false;
		for (int v : Na_digit) {
			signed char g = Na_row[v];
			// A genotype of -9 is missing, so the sample is left out of this union's tables and
			// keeps code -1.
			if (g == -9) {
				B_miss = true;
				break;
			}
			N_code = N_code * 3 + g;
		}
		if (B_miss)
			continue;
		if (N_code < 0 || (uint64_t)N_code >= N_cells)
			__halt_format(S_func, SYST_INVL_MDR_CELLRANGE, (int)N_code, (int)N_cells);
		// Only phenotype 1.0 counts as a case, and any other value that is not NA goes to the
		// controls. Only the first case and control tables are filled. GMDR sums are added only
		// when the type asks for GMDR and scores are present.
		if (R_phe == 1.0) {
			X.Na_case[0][N_code]++;
			if ((X.N_type & MDR_TYPE_GMDR) && X.Ra_gmdr)
				X.Ra_gmdrCase[N_code] += X.Ra_gmdr[s];
		} else {
			X.Na_ctrl[0][N_code]++;
			if ((X.N_type & MDR_TYPE_GMDR) && X.Ra_gmdr)
				X.Ra_gmdrCtrl[N_code] += X.Ra_gmdr[s];
		}
		Na_codes[s] = (int32_t)N_code;
	}
	return _measure(X, N_cells, false);
}

} // namespace

// Runs one growth pass. Each entry except the last is joined with the variants of every later
// entry, then with each single variant it lacks. Unions that score strictly above the entry are
// kept. The new generation is written out and replaces Xa_entries, and with --hmdrall the pass
// also raises the per-size thresholds in Ra_thr.
void _hmdr2(xHmdrContext& X, std::vector<_xHmdrEntry>& Xa_entries, double* Ra_thr)
{
	static const char* const S_func = "_hmdr2";
	if (Xa_entries.empty())
		__halt(S_func, "SYSERR : No entries were left!");
	_xMdr& R = *X.Xp_rec;
	cSizeTables C_tabs((R.N_type & MDR_TYPE_GMDR) != 0);

	// Keys of the current generation are marked as seen up front, so the --hmdrall path never adds
	// a combination that is already present.
	std::set<std::string> Xs_seen;
	for (const _xHmdrEntry& e : Xa_entries)
		Xs_seen.insert(_key(e.Na_comb));
	// A value of 1.0 means no union of that size was listed, since any score above 1 halts.
	double Ra_minSize[N_HMDR_MAXSIZE + 1];
	for (double& v : Ra_minSize)
		v = 1.0;
	double R_min = 999.0, R_max = -999.0;
	unsigned N_maxSize = 0;
	int N_rejected = 0;
	std::vector<_xHmdrEntry> Xa_new;
	const int N = (int)Xa_entries.size();

	auto X_track = [&](const _xHmdrEntry& u) {
		if (u.R_score < R_min)
			R_min = u.R_score;
		if (u.R_score > R_max)
			R_max = u.R_score;
		N_maxSize = std::max(N_maxSize, (unsigned)u.Na_comb.size());
	};

	// With a single entry nothing is grown, and the pass returns an empty generation.
	for (int i = 0; N > 1 && i < N - 1; i++) {
		if (i % 10 == 0)
			__notice(0, S_func, "[%d/%d] checked, size [%d], BA [%g ~ %g], max. order [%d]...\r",
				i, N, (int)Xa_new.size(), R_min, R_max, (int)N_maxSize);
		const _xHmdrEntry& e = Xa_entries[i];
		_xHmdrEntry X_keptPair, X_keptSingle;
		bool B_pair = false, B_single = false;
		std::vector<_xHmdrEntry> Xa_pair, Xa_single;

		// Scores one union and keeps or lists it
		auto X_consider = [&](const std::vector<int>& Na_extra, _xHmdrEntry& X_kept, bool& B_kept,
			std::vector<_xHmdrEntry>& Xa_list) {
			std::vector<int32_t> Na_codes;
			float R_score = _scoreUnion(R, C_tabs, e, Na_extra, Na_codes);
			if (R_score > 1.0f)
				__halt(S_func, "ERROR");
			// A NaN on either side fails this test, so a NaN never counts as an improvement.
			if (!(R_score > e.R_score))
				return;
			_xHmdrEntry u;
			u.Na_comb = Na_extra;
			u.Na_comb.insert(u.Na_comb.end(), e.Na_comb.begin(), e.Na_comb.end());
			std::sort(u.Na_comb.begin(), u.Na_comb.end());
			u.R_score = R_score;
			u.Na_codes.swap(Na_codes);
			// Without --hmdrall, each improving union replaces the one held before. The stage
			// therefore ends holding its last improving union, not its best.
			if (!X.B_all) {
				X_kept = std::move(u);
				B_kept = true;
				return;
			}
			X_track(u);
			size_t N_sz = u.Na_comb.size();
			// A union must beat the threshold of its size. Example: thresholds start at 0, and if
			// the listed size-3 unions score 0.61 and 0.58, the size-3 threshold becomes 0.58
			// after the pass. A later size-3 union at 0.57 then counts as rejected.
			if ((double)u.R_score > Ra_thr[N_sz]) {
				if ((double)u.R_score < Ra_minSize[N_sz])
					Ra_minSize[N_sz] = u.R_score;
				Xa_list.push_back(std::move(u));
			} else
				N_rejected++;
		};

		// Pair stage
		if (X.Na_count[0] != 0)
			for (int j = i + 1; j < N; j++) {
				std::vector<int> Na_extra;
				// The extras are the variants of entry j that e lacks. When e already holds all of
				// them, the pair adds nothing and is skipped.
				for (int v : Xa_entries[j].Na_comb)
					if (std::find(e.Na_comb.begin(), e.Na_comb.end(), v) == e.Na_comb.end())
						Na_extra.push_back(v);
				if (Na_extra.empty())
					continue;
				X_consider(Na_extra, X_keptPair, B_pair, Xa_pair);
			}
		// Single-variant stage
		if (X.Na_count[1] != 0)
			for (unsigned v = 0; v < X.N_vrt; v++) {
				if (std::find(e.Na_comb.begin(), e.Na_comb.end(), (int)v) != e.Na_comb.end())
					continue;
				X_consider(std::vector<int>(1, (int)v), X_keptSingle, B_single, Xa_single);
			}

		if (!X.B_all) {
			if (B_pair) {
				X_track(X_keptPair);
				Xa_new.push_back(std::move(X_keptPair));
			}
			if (B_single) {
				X_track(X_keptSingle);
				Xa_new.push_back(std::move(X_keptSingle));
			}
		} else {
			// Each list is taken best first, up to its --hmdrall count. A combination already seen
			// is skipped but still uses up one of the count's places.
			std::stable_sort(Xa_pair.begin(), Xa_pair.end(), sort_xHmdrEntry);
			std::stable_sort(Xa_single.begin(), Xa_single.end(), sort_xHmdrEntry);
			std::vector<_xHmdrEntry>* Xa_lists[2] = { &Xa_pair, &Xa_single };
			for (int l = 0; l < 2; l++) {
				std::vector<_xHmdrEntry>& L = *Xa_lists[l];
				for (size_t k = 0; (int64_t)k < (int64_t)X.Na_count[l] && k < L.size(); k++)
					if (Xs_seen.insert(_key(L[k].Na_comb)).second)
						Xa_new.push_back(std::move(L[k]));
			}
		}
	}

	// Only sizes that listed a union move their threshold; the other sizes keep theirs.
	for (unsigned s = 0; s <= N_HMDR_MAXSIZE; s++)
		if (Ra_minSize[s] != 1.0)
			Ra_thr[s] = Ra_minSize[s];
	__notice(1, S_func, "[%d/%d] checked, size [%d], BA [%g ~ %g], max. order [%d]\n", N, N,
		(int)Xa_new.size(), R_min, R_max, (int)N_maxSize);

	// Writes one line per new combination: the variant names joined by commas, a tab, then the
	// score or NA.
	for (const _xHmdrEntry& u : Xa_new) {
		for (size_t k = 0; k < u.Na_comb.size(); k++) {
			if (k)
				X.Cp_out->put(",");
			X.Cp_out->put((*X.Xp_vrt)[(size_t)u.Na_comb[k]].name);
		}
		if (std::isnan(u.R_score))
			X.Cp_out->put("\tNA\n");
		else
			X.Cp_out->fmt("\t%g\n", (double)u.R_score);
	}

	if (OPTION()->B_verbose == 1) {
		for (unsigned s = 0; s <= N_HMDR_MAXSIZE; s++)
			if (Ra_thr[s] != 0.0)
				__notice(1, S_func, "minP for order [%d] is [%g]\n", (int)s, Ra_thr[s]);
		__notice(1, S_func, "[%d] entries were filtered by minP\n", N_rejected);
	}
	// The caller's vector now holds the new generation, and the old one is released together with
	// Xa_new.
	Xa_entries.swap(Xa_new);
}

// Reads the prior file into flat rows of N_order variant indices, each row followed by the bits of
// its float value. This matches the width of rows from the search. Returns the row count. Example
// with order 2: "a b 0.7" gives [index of a, index of b, bits of 0.7f].
uint64_t loadHmdrPrior(const char* S_path, unsigned N_order, const std::vector<xVariant>& Xa_vrt,
	std::vector<uint32_t>& Na_rows)
{
	static const char* const S_func = "loadHmdrPrior";
	cStrFile C_file(S_path, "HMDR prior interaction pairs");
	std::map<std::string, uint32_t> Xm_name;
	// emplace keeps the first index when two variants share a name.
	for (size_t i = 0; i < Xa_vrt.size(); i++)
		Xm_name.emplace(Xa_vrt[i].name, (uint32_t)i);

	std::set<std::string> Xs_warned;
	std::string S_line;
	uint64_t N_rows = 0;
	Na_rows.clear();
	// Including \r lets lines that end in CRLF split the same way as other lines.
	static const char* const S_ws = " \t\r\n";
	// Empty and blank lines are skipped; messages give the file's own line
	// numbers
	while (C_file.getsFilled(S_line)) {
		const uint64_t N_line = C_file.lineNo();
		size_t N_at = S_line.find_first_not_of(S_ws);
		std::vector<uint32_t> Na_row;
		bool B_skip = false;
		for (unsigned k = 0; k < N_order; k++) {
			if (N_at == std::string::npos) {
				B_skip = true;   // fewer names than the order
				break;
			}
			size_t N_end = S_line.find_first_of(S_ws, N_at);
			std::string S_name = S_line.substr(N_at, N_end == std::string::npos ?
				std::string::npos : N_end - N_at);
			N_at = N_end == std::string::npos ? N_end : S_line.find_first_not_of(S_ws, N_end);
			auto it = Xm_name.find(S_name);
			if (it == Xm_name.end()) {
				// Each unknown name is warned about only once, but every line that names it is
				// skipped.
				if (Xs_warned.insert(S_name).second)
					__output("WARNING", 31, 1, S_func,
						"Failed to find variant [%s] in the final dataset\n", S_name.c_str());
				B_skip = true;
				break;
			}
			Na_row.push_back(it->second);
		}
		if (B_skip)
			continue;
		if (N_at == std::string::npos)
			__halt(S_func, "Line [%d] in file [%s] has no value after its [%u] variant names",
				(int)N_line, S_path, N_order);
		// NA, as the tables write a combination without a score
		float R_val = S_line.compare(N_at, 2, "NA") == 0 &&
				(N_at + 2 == S_line.size() || strchr(S_ws, S_line[N_at + 2])) ?
			std::numeric_limits<float>::quiet_NaN() :
			(float)strtod(S_line.c_str() + N_at, nullptr);
		// The float's bits are copied into a uint32 cell because rows are uint32 arrays. strtod
		// has already turned a non-numeric value into 0 and ignored any text after the number.
		uint32_t N_cell;
		memcpy(&N_cell, &R_val, sizeof N_cell);
		Na_rows.insert(Na_rows.end(), Na_row.begin(), Na_row.end());
		Na_rows.push_back(N_cell);
		N_rows++;
	}
	return N_rows;
}

// Turns the kept rows of result 0 into the first generation. It then repeats growth passes until a
// combination reaches --hmdr variants. Returns false when a pass grows nothing, after earlier
// passes have already written their lines.
bool cMdrAnalysis::_hierarchical()
{
	static const char* const S_func = "cMdrAnalysis::run";
	cOption* O = OPTION();
	cResult* Cp_res = getResult(0);

	_xMdr X_rec;
	_fillRecord(X_rec, nullptr);
	X_rec.Ra_perm = nullptr;
	X_rec.N_perm = 0;

	// First generation: the kept rows. A row of the search carries its own
	// measure on every position so that grown combinations are compared
	// with a measure of the same kind (the row value may be a p-value or a
	// fold's test score); a row of the prior file keeps the file's value
	const bool B_prior = O->isAssigned("hmdrprior") != 0;
	std::vector<_xHmdrEntry> Xa_gen;
	for (uint64_t r = 0; r < Cp_res->getResultSize(); r++) {
		const uint32_t* Na = Cp_res->getRow(r);
		_xHmdrEntry e;
		e.Na_comb.assign(Na, Na + N_order);
		// hmdrMeasure reuses X_rec for every row and resets its order to the row's size on each
		// call.
		e.R_score = B_prior ? Cp_res->getValue(r, 0) : hmdrMeasure(X_rec, e.Na_comb, nullptr);
		Xa_gen.push_back(std::move(e));
	}

	// Every grown combination carries its measure, with or without --nperm
	xWriter Cp_out(cExporter::summon("hmdr.res", 0, EXPORT_DEFAULT));
	Cp_out->put("COMBIN\tBAL_ACC\n");
	__output("OUTPUT", 36, 1, S_func, "Hierarchical MDR result is exported to [%s]\n",
		Cp_out->getFileName());

	xHmdrContext X;
	X.Xp_rec = &X_rec;
	X.N_vrt = Cp_IO->N_vrt;
	X.Xp_vrt = &Cp_IO->Xa_vrt;
	X.Cp_out = Cp_out.get();
	X.B_all = O->isAssigned("hmdrall") != 0;
	if (X.B_all)
		hmdrCounts(O->S_hmdrall, X);

	// Thresholds start at 0, so the first --hmdrall pass lists any improving union whose score is
	// above 0.
	double Ra_thr[N_HMDR_MAXSIZE + 1] = { 0 };
	for (;;) {
		_hmdr2(X, Xa_gen, Ra_thr);
		if (Xa_gen.empty()) {
			__output("WARNING", 31, 1, S_func,
				"Failed to find better interaction scores, cannot perform HMDR\n");
			return false;
		}
		size_t N_max = 0;
		for (const _xHmdrEntry& e : Xa_gen)
			N_max = std::max(N_max, e.Na_comb.size());
		// Stops once the largest combination holds at least --hmdr variants.
		if ((int64_t)O->N_hmdr <= (int64_t)N_max)
			break;
	}
	return true;
}

} // namespace TORVEL
