// Sample and family registration: one sample line at a time into the
// pedigree of Xm_sample/Xm_family, then the missing founders, then the twin
// groups.
#include <sys/mman.h>

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "dataset/io_regscope.h"
#include "dataset/io_regpool.h"
#include "core/option.h"

#if defined(__SANITIZE_ADDRESS__)
#define REGPOOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REGPOOL_ASAN 1
#endif
#endif
#ifdef REGPOOL_ASAN
#include <sanitizer/asan_interface.h>
#define REGPOOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define REGPOOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define REGPOOL_POISON(p, n) ((void)(p), (void)(n))
#define REGPOOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace TORVEL {

namespace {

const char* const S_regFunc = "_loadRealTimeFamData";

const char* _sexName(int N_sex)
{
	return N_sex == 1 ? "Male" : "Female";
}

// Where a refused line is: " at line [n]" (n from 1), and " of [file]"
// when known.
std::string _where(const std::string& S_path, uint64_t N_line)
{
	std::string S = " at line [" + std::to_string((unsigned long long)N_line) + "]";
	if (!S_path.empty())
		S += " of [" + S_path + "]";
	return S;
}

// A halt under an error name of the table, with a format built from the
// table's message.
[[noreturn]] void _haltNamed(const char* S_name, const char* S_func, const char* S_fmt, ...)
{
	va_list X_args;
	va_start(X_args, S_fmt);
	__halt_main(S_name, S_func, S_fmt, X_args);
}

// Reads the columns a sample line starts with, one by one: a line that ends
// before the options' columns (FID, IID, father, mother, sex) stops the run
// naming the file, the line and how many columns it has.
struct xSampCols {
	const cOption* Cp_opt;
	const std::string& S_path;
	uint64_t N_line;
	unsigned N_got = 0;

	std::string next(char*& Sp_cur)
	{
		std::string S_tok;
		if (Sp_cur) {
			char* Sp_next = nullptr;
			_getString(&Sp_cur, &Sp_next, "");
			S_tok = Sp_cur;
			Sp_cur = Sp_next;
		}
		if (S_tok.empty())
			_short();
		N_got++;
		return S_tok;
	}

	[[noreturn]] void _short() const
	{
		std::vector<const char*> Sa;
		if (Cp_opt->S_sepid)
			Sa.push_back("FID and IID joined");
		else if (Cp_opt->B_nofid == 1)
			Sa.push_back("IID");
		else
			Sa.insert(Sa.end(), { "FID", "IID" });
		if (Cp_opt->B_noparent != 1)
			Sa.insert(Sa.end(), { "father", "mother" });
		if (Cp_opt->B_nosex != 1)
			Sa.push_back("sex");
		std::string S_names;
		for (const char* S : Sa)
			S_names += (S_names.empty() ? "" : ", ") + std::string(S);
		const xErrRecord* Xp_rec = findErrRecord(INVL_FILE_INCMPL);
		const std::string S_fmt = std::string(Xp_rec->S_fmt) +
			" : [%u] column(s), [%u] needed (%s)";
		_haltNamed(Xp_rec->S_name, S_regFunc, S_fmt.c_str(), "Sample", S_path.c_str(),
			N_line > (uint64_t)INT_MAX ? INT_MAX : (int)N_line, N_got, (unsigned)Sa.size(),
			S_names.c_str());
	}
};

// The rest of the line, without its line end.
std::string _restOfLine(const char* Sp_cur)
{
	if (!Sp_cur)
		return std::string();
	size_t N_len = strcspn(Sp_cur, "\r\n");
	return std::string(Sp_cur, N_len);
}

// The place of the last look-up of each map during a cRegRun, per thread
struct xRegCursor {
	const xSampleMap* Xp_samples = nullptr;
	const xFamilyMap* Xp_families = nullptr;
	bool B_sample = false;
	bool B_family = false;
	xSampleMap::iterator X_sample;
	xFamilyMap::iterator X_family;
	// Look-ups started next to the last one, and those settled there: in a
	// file of shuffled identifiers the neighbour is almost never the place,
	// and the run stops trying after a while
	uint64_t N_tries = 0;
	uint64_t N_hits = 0;
	bool B_off = false;

	bool use(bool B_have) const { return B_have && !B_off; }
	void count(bool B_hit)
	{
		N_tries++;
		N_hits += B_hit;
		if (N_tries == 4096 && N_hits < N_tries / 4)
			B_off = true;
	}
};
thread_local xRegCursor X_cursor;

// Where S_key is in Xm (B_found) or the position to insert it before. Next
// to the last look-up (X_last, when B_last) it costs two comparisons; else
// one descent of the tree.
template <class M>
typename M::iterator _seek(M& Xm, const typename M::iterator& X_last, bool B_last,
	const std::string& S_key, bool& B_found)
{
	if (B_last) {
		const int c = S_key.compare(X_last->first);
		if (!c) {
			X_cursor.count(true);
			B_found = true;
			return X_last;
		}
		if (c > 0) {
			auto X_next = std::next(X_last);
			const int d = X_next == Xm.end() ? -1 : S_key.compare(X_next->first);
			if (d <= 0) {
				X_cursor.count(true);
				B_found = !d;
				return X_next;
			}
		}
		X_cursor.count(false);
	}
	auto X_it = Xm.lower_bound(S_key);
	B_found = X_it != Xm.end() && X_it->first == S_key;
	return X_it;
}

// One look-up per identifier: an insertion reuses the position found, so a
// new key costs one search, not two.
xFamily& _family(xFamilyMap& Xm_family, const std::string& S_FID,
	unsigned N_initSize)
{
	const bool B_run = X_cursor.Xp_families == &Xm_family;
	bool B_found = false;
	auto X_it = _seek(Xm_family, X_cursor.X_family, B_run && X_cursor.use(X_cursor.B_family),
		S_FID, B_found);
	if (!B_found) {
		X_it = Xm_family.emplace_hint(X_it, std::piecewise_construct,
			std::forward_as_tuple(S_FID), std::forward_as_tuple());
		X_it->second.S_FID = S_FID;
		X_it->second.N_size = N_initSize;
	}
	if (B_run) {
		X_cursor.X_family = X_it;
		X_cursor.B_family = true;
	}
	return X_it->second;
}

// The record of an IID, made (not yet defined) when absent; B_new tells
// which. One look-up either way.
xSample& _sampleRecord(xSampleMap& Xm_sample, const std::string& S_IID,
	bool& B_new)
{
	const bool B_run = X_cursor.Xp_samples == &Xm_sample;
	bool B_found = false;
	auto X_it = _seek(Xm_sample, X_cursor.X_sample, B_run && X_cursor.use(X_cursor.B_sample),
		S_IID, B_found);
	B_new = !B_found;
	if (B_new)
		X_it = Xm_sample.emplace_hint(X_it, std::piecewise_construct,
			std::forward_as_tuple(S_IID), std::forward_as_tuple());
	if (B_run) {
		X_cursor.X_sample = X_it;
		X_cursor.B_sample = true;
	}
	return X_it->second;
}

template <class L>
void _removeFrom(L& Xa_list, const xSample* Xp_sample)
{
	for (auto X_it = Xa_list.begin(); X_it != Xa_list.end();)
		X_it = *X_it == Xp_sample ? Xa_list.erase(X_it) : X_it + 1;
}

void _addMate(xSample* Xp_to, xSample* Xp_mate)
{
	for (xSample* Xp : Xp_to->Xp_mates)
		if (Xp->S_IID == Xp_mate->S_IID)
			return;
	Xp_to->Xp_mates.push_back(Xp_mate);
}

// --dupnaming: per duplicated IID, the suffix to try first for its next
// copy; every lower "<IID>_k" is taken, since records, once defined, stay so
// while a sample file is read. Kept for the dataset and sample map being
// registered and started afresh with another one, at a first line, or when
// the map has shrunk (the search then starts at 1 again: the same names).
unsigned long& _dupNext(const cIO* Cp_io, const xSampleMap& Xm_sample,
	unsigned N_lineIdx, const std::string& S_IID)
{
	struct xHints {
		const cIO* Cp_io = nullptr;
		size_t N_samples = 0;
		std::unordered_map<std::string, unsigned long> Xm_next;
	};
	thread_local xHints X;
	if (X.Cp_io != Cp_io || N_lineIdx == 0 || Xm_sample.size() < X.N_samples) {
		X.Cp_io = Cp_io;
		X.Xm_next.clear();
	}
	X.N_samples = Xm_sample.size();
	return X.Xm_next.emplace(S_IID, 1).first->second;
}

} // namespace

cRegRun::cRegRun(cIO* Cp_io)
{
	X_cursor = xRegCursor();
	X_cursor.Xp_samples = &Cp_io->Xm_sample;
	X_cursor.Xp_families = &Cp_io->Xm_family;
}

cRegRun::~cRegRun()
{
	X_cursor = xRegCursor();
}

/*
 * Record pool
 */

cRegPool::cRegPool()
{
	static std::atomic<uint64_t> N_pools{ 0 };
	N_serial = ++N_pools;
}

cRegPool::~cRegPool()
{
	for (void* Vp : Va_block)
		free(Vp);
}

void cRegPool::_grow(size_t N_bytes)
{
	static const size_t N_huge = (size_t)2 << 20;
	size_t N_block = N_nextBlock;
	while (N_block < N_bytes)
		N_block *= 2;
	if (N_nextBlock < ((size_t)64 << 20))
		N_nextBlock *= 2;
	// What is left of the current block goes to the free lists of its size
	// class only when it is a whole piece of the request's size
	while ((size_t)(Cp_end - Cp_cur) >= N_bytes) {
		give(Cp_cur, N_bytes);
		Cp_cur += N_bytes;
	}
	const bool B_huge = N_block >= 2 * N_huge;
	void* Vp = B_huge ? aligned_alloc(N_huge, N_block) : malloc(N_block);
	if (!Vp)
		throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
	if (B_huge)
		(void)madvise(Vp, N_block, MADV_HUGEPAGE);
#endif
	REGPOOL_POISON(Vp, N_block);
	Va_block.push_back(Vp);
	N_held += N_block;
	Cp_cur = static_cast<char*>(Vp);
	Cp_end = Cp_cur + N_block;
}

void* cRegPool::take(size_t N_bytes)
{
	N_changes++;
	// Every size handed out has its free list, so that give() never allocates
	xFree* Xp = nullptr;
	for (xFree& X : Xa_free)
		if (X.N_size == N_bytes)
			Xp = &X;
	if (!Xp) {
		Xa_free.push_back(xFree{ N_bytes, nullptr });
		Xp = &Xa_free.back();
	}
	if (Xp->Vp_head) {
		void* Vp = Xp->Vp_head;
		REGPOOL_UNPOISON(Vp, N_bytes);
		Xp->Vp_head = *static_cast<void**>(Vp);
		return Vp;
	}
	if ((size_t)(Cp_end - Cp_cur) < N_bytes)
		_grow(N_bytes);
	void* Vp = Cp_cur;
	Cp_cur += N_bytes;
	REGPOOL_UNPOISON(Vp, N_bytes);
	return Vp;
}

void cRegPool::give(void* Vp, size_t N_bytes)
{
	N_changes++;
	for (xFree& X : Xa_free)
		if (X.N_size == N_bytes) {
			REGPOOL_UNPOISON(Vp, sizeof(void*));
			*static_cast<void**>(Vp) = X.Vp_head;
			X.Vp_head = Vp;
			REGPOOL_POISON(static_cast<char*>(Vp) + sizeof(void*), N_bytes - sizeof(void*));
			return;
		}
}

xSample* cIO::_loadRealTimeFamData(char* S_line, unsigned N_lineIdx, uint64_t N_fileLine)
{
	cOption* Cp_opt = OPTION();
	if (!S_line)
		__halt(S_regFunc, "Null pointer given to make string in function []");
	// The line in the file, for the messages
	const uint64_t N_line = N_fileLine ? N_fileLine : (uint64_t)N_lineIdx + 1;
	auto fn_at = [&]() { return _where(S_sampPath, N_line); };
	// The line as given, to parse it again under a new name (only a
	// duplicate under --dupnaming is parsed again)
	const std::string S_orig = Cp_opt->B_dupnaming == 1 ? std::string(S_line) : std::string();
	const std::string S_misParent = Cp_opt->S_misparent ? Cp_opt->S_misparent : "0";
	std::string S_renamed;

	for (;;) {
		char* Sp_cur = S_line;
		xSampCols X_cols{ Cp_opt, S_sampPath, N_line };

		// 1. Family and individual IDs
		std::string S_FID, S_IID;
		if (Cp_opt->S_sepid) {
			std::string S_joined = X_cols.next(Sp_cur);
			size_t N_at = S_joined.find(Cp_opt->S_sepid);
			if (N_at == std::string::npos)
				__halt(S_regFunc, "IID [%s] does not have valid separator [%s]%s",
					S_joined.c_str(), Cp_opt->S_sepid, fn_at().c_str());
			S_FID = S_joined.substr(0, N_at);
			S_IID = S_joined.substr(N_at + strlen(Cp_opt->S_sepid));
		} else if (Cp_opt->B_nofid == 1)
			S_IID = X_cols.next(Sp_cur);
		else {
			S_FID = X_cols.next(Sp_cur);
			S_IID = X_cols.next(Sp_cur);
		}
		if (!S_renamed.empty())
			S_IID = S_renamed;
		if (Cp_opt->B_nofid == 1 || Cp_opt->B_ignorefid == 1)
			S_FID = S_IID;

		// 2. Selection lists; their notices stop after five excluded lines
		bool B_excl = false;
		if (B_sampList) {
			char B_quiet = Ba_sampMark.size() - N_sample > 5;
			B_excl = isSampleFiltered(S_FID, S_IID, B_quiet);
		}

		// 3. Parents
		std::string S_pat = S_misParent, S_mat = S_misParent;
		if (Cp_opt->B_noparent != 1) {
			S_pat = X_cols.next(Sp_cur);
			S_mat = X_cols.next(Sp_cur);
			if (Cp_opt->B_ignoreparent == 1)
				S_pat = S_mat = S_misParent;
		}

		// 4. Sex
		std::string S_sexField;
		signed char N_sex = -9;
		if (Cp_opt->B_nosex != 1) {
			S_sexField = X_cols.next(Sp_cur);
			if (S_sexField.size() == 1 && S_sexField[0] == (char)Cp_opt->N_sexMale)
				N_sex = 1;
			else if (S_sexField.size() == 1 && S_sexField[0] == (char)Cp_opt->N_sexFemale)
				N_sex = 2;
		} else
			S_sexField = _restOfLine(Sp_cur);
		if (N_sex == -9) {
			if (Cp_opt->B_autoonly == 1) {
				__notice(1, S_regFunc, "Sample [%s:%s] at line [%d] will be excluded because "
					"its sex is unknown[%s] by --autoonly\n", S_FID.c_str(), S_IID.c_str(),
					(int)N_line, S_sexField.c_str());
				B_excl = true;
			}
			if (Cp_opt->B_filnosex == 1)
				B_excl = true;
		}
		if ((N_sex == 1 && Cp_opt->B_filmale == 1) || (N_sex == 2 && Cp_opt->B_filfemale == 1))
			B_excl = true;

		// 5. Both parents or none
		const bool B_noPat = S_pat == S_misParent;
		const bool B_noMat = S_mat == S_misParent;
		if (B_noPat != B_noMat) {
			const xErrRecord* Xp_rec = findErrRecord(CANT_ONESIDE_PARENT);
			std::string S_fmt = std::string(Xp_rec->S_fmt) + "%s";
			_haltNamed(Xp_rec->S_name, S_regFunc, S_fmt.c_str(), S_FID.c_str(), S_IID.c_str(),
				S_pat.c_str(), S_mat.c_str(), fn_at().c_str());
		}
		const bool B_founder = B_noPat;
		if (!B_founder && Cp_opt->B_filnf == 1)
			B_excl = true;

		// 6. Parent records; map nodes never move, so the pointers stay valid
		xSample* Xp_pat = nullptr;
		xSample* Xp_mat = nullptr;
		if (!B_founder) {
			const std::string* Sa_parent[2] = { &S_pat, &S_mat };
			xSample** Xpa_parent[2] = { &Xp_pat, &Xp_mat };
			for (int p = 0; p < 2; p++) {
				bool B_new = false;
				xSample& X_par = _sampleRecord(Xm_sample, *Sa_parent[p], B_new);
				if (B_new)
					def_xSample(X_par, S_FID, *Sa_parent[p], (char)(p + 1));
				*Xpa_parent[p] = &X_par;
			}
		}

		// 7. The sample's own record
		bool B_new = false;
		xSample* Xp = &_sampleRecord(Xm_sample, S_IID, B_new);
		if (B_new)
			def_xSample(*Xp, S_FID, S_IID, (char)N_sex);
		else if (Xp->B_isDefined) {
			if (Cp_opt->B_dupnaming != 1)
				__halt(S_regFunc, "Sample [%s:%s] have duplicated record in line [%d]%s",
					S_FID.c_str(), S_IID.c_str(), (int)N_line,
					S_sampPath.empty() ? "" : (" of [" + S_sampPath + "]").c_str());
			// 9. A new name: the first free "<IID>_k", then the line again.
			// The search starts where the last copy of this IID stopped, so
			// n copies cost n look-ups, not n^2/2.
			unsigned long& N_next = _dupNext(this, Xm_sample, N_lineIdx, S_IID);
			for (unsigned long k = N_next;; k++) {
				std::string S_try = S_IID + "_" + std::to_string(k);
				auto X_found = Xm_sample.find(S_try);
				if (X_found == Xm_sample.end() || !X_found->second.B_isDefined) {
					S_renamed = S_try;
					N_next = k + 1;
					break;
				}
			}
			memcpy(S_line, S_orig.c_str(), S_orig.size() + 1);
			continue;
		} else {
			if (Xp->N_sex != N_sex || Xp->S_FID != S_FID)
				__halt(S_regFunc, "Sample [%s:%s (%s)] expected have [%s:%s (%s)], but not "
					"matched%s", S_FID.c_str(), S_IID.c_str(), _sexName(N_sex),
					Xp->S_FID.c_str(), Xp->S_IID.c_str(), _sexName(Xp->N_sex), fn_at().c_str());
			Xp->B_isProband = 0;
			Xp->B_isComplete = 0;
			Xp->N_grpIdx = -1;
		}
		Xp->Xp_pat = Xp_pat;
		Xp->Xp_mat = Xp_mat;
		Xp->B_isDefined = 1;
		Xp->B_isMissing = B_excl ? 1 : 0;
		Xp->N_oidx = (int)N_lineIdx;

		// 8. Kept or excluded
		Ba_sampMark.push_back(B_excl ? 1 : 0);
		if (!B_excl)
			N_sample++;
		Xp->N_visited = 0;

		// 10. Family and pedigree links
		if (B_founder) {
			xFamily& X_fam = _family(Xm_family, S_FID, 0);
			X_fam.N_size++;
			X_fam.Xp_founders.push_back(Xp);
			return Xp;
		}
		const char* Sa_role[2] = { "father", "mother" };
		xSample* Xpa_par[2] = { Xp_pat, Xp_mat };
		for (int p = 0; p < 2; p++) {
			xSample* Xp_par = Xpa_par[p];
			if (Xp_par->N_sex != p + 1 || Xp_par->S_FID != S_FID)
				__halt(S_regFunc, "Sample [%s:%s (%s,%d)] registered as the %s of [%s:%s] but "
					"have unmatched information%s", Xp_par->S_FID.c_str(), Xp_par->S_IID.c_str(),
					_sexName(Xp_par->N_sex), (int)Xp_par->N_sex, Sa_role[p], S_FID.c_str(),
					S_IID.c_str(), fn_at().c_str());
		}
		Xp_pat->Xp_childs.push_back(Xp);
		Xp_mat->Xp_childs.push_back(Xp);
		_addMate(Xp_pat, Xp_mat);
		_addMate(Xp_mat, Xp_pat);
		_family(Xm_family, S_FID, 0).N_size++;
		return Xp;
	}
}

void cIO::_registMissingFounder(bool B_allOwnKept)
{
	static const char* const S_func = "_registMissingFounder";

	if (B_allOwnKept) {
		// Nothing to do but the summary
	} else if (OPTION()->B_filmf != 1) {
		// Placeholder parents (and excluded founders, which registration
		// already listed) become founders of their families, each once.
		// Only records without parents that are not kept can join; the
		// family lists are searched for those alone, and not at all when
		// there are none (every sample kept and every parent with a line).
		std::vector<xSample*> Xa_cand;
		for (auto& X_it : Xm_sample) {
			xSample& X = X_it.second;
			if (!X.Xp_pat && !X.Xp_mat && X.B_isMissing)
				Xa_cand.push_back(&X);
		}
		if (!Xa_cand.empty()) {
			std::unordered_set<const xSample*> Xs_cand(Xa_cand.begin(), Xa_cand.end());
			std::unordered_set<const xSample*> Xs_listed;
			for (auto& X_fam : Xm_family)
				for (const xSample* Xp : X_fam.second.Xp_founders)
					if (Xs_cand.count(Xp))
						Xs_listed.insert(Xp);
			for (xSample* Xp : Xa_cand)
				if (!Xs_listed.count(Xp))
					_family(Xm_family, Xp->S_FID, 0).Xp_founders.push_back(Xp);
		}
	} else {
		// 1. Detach missing parents; a sample left without both becomes a
		// founder
		for (auto& X_it : Xm_sample) {
			xSample& X = X_it.second;
			const bool B_patMis = X.Xp_pat && X.Xp_pat->B_isMissing;
			const bool B_matMis = X.Xp_mat && X.Xp_mat->B_isMissing;
			if (B_patMis && B_matMis) {
				_family(Xm_family, X.S_FID, 0).Xp_founders.push_back(&X);
				__notice(1, S_func, "Sample [%s] promoted to founder because its founders are "
					"all missing\n", X.S_IID.c_str());
			}
			if (B_patMis) {
				X.Xp_pat->B_isMissing = -9;
				X.Xp_pat = nullptr;
			}
			if (B_matMis) {
				X.Xp_mat->B_isMissing = -9;
				X.Xp_mat = nullptr;
			}
		}
		// 2. Erase them, and every list that still names them: their mates',
		// their own parents' children and their family's founders
		for (auto X_it = Xm_sample.begin(); X_it != Xm_sample.end();) {
			xSample& X = X_it->second;
			if (X.B_isMissing != -9) {
				++X_it;
				continue;
			}
			for (xSample* Xp_mate : X.Xp_mates)
				_removeFrom(Xp_mate->Xp_mates, &X);
			if (X.Xp_pat)
				_removeFrom(X.Xp_pat->Xp_childs, &X);
			if (X.Xp_mat)
				_removeFrom(X.Xp_mat->Xp_childs, &X);
			auto X_fam = Xm_family.find(X.S_FID);
			if (X_fam != Xm_family.end())
				_removeFrom(X_fam->second.Xp_founders, &X);
			__notice(1, S_func, "Missing founder [%s] erased\n", X.S_IID.c_str());
			X_it = Xm_sample.erase(X_it);
		}
	}

	if (OPTION()->B_famsummary == 1)
		exportFamily();
}

namespace {

// Family ordinals by hashing every kept sample's identifier into the
// registry's list (Xa_entry, in registry order).
bool _ordinalsByHash(const cIO* Cp_IO, std::vector<unsigned>& Na_ord,
	const std::vector<xFamilyMap::value_type*>& Xa_entry)
{
	const size_t N_fam = Xa_entry.size(), N_samp = Cp_IO->Xa_sample.size();
	// Open addressing over the identifiers, at most half full; a slot holds
	// the ordinal plus one, 0 when empty
	size_t N_slots = 16;
	while (N_slots < 2 * N_fam)
		N_slots *= 2;
	const size_t N_mask = N_slots - 1;
	std::vector<uint32_t> Na_slot(N_slots, 0);
	std::hash<std::string> fn_hash;
	for (size_t f = 0; f < N_fam; f++) {
		size_t h = fn_hash(Xa_entry[f]->first) & N_mask;
		while (Na_slot[h])
			h = (h + 1) & N_mask;
		Na_slot[h] = (uint32_t)(f + 1);
	}
	Na_ord.assign(N_samp, 0);
	for (size_t i = 0; i < N_samp; i++) {
		const std::string& S_FID = Cp_IO->Xa_sample[i]->S_FID;
		size_t h = fn_hash(S_FID) & N_mask;
		for (;; h = (h + 1) & N_mask) {
			if (!Na_slot[h])
				return false;
			if (Xa_entry[Na_slot[h] - 1]->first == S_FID)
				break;
		}
		Na_ord[i] = Na_slot[h] - 1;
	}
	return true;
}

} // namespace

const std::vector<xFamilyMap::value_type*>& familiesInOrder(const cIO* Cp_IO)
{
	struct xOrder {
		const xFamilyMap* Xp_map = nullptr;
		uint64_t N_serial = 0;
		uint64_t N_changes = 0;
		const void* Xp_first = nullptr;
		const void* Xp_last = nullptr;
		std::vector<xFamilyMap::value_type*> Xa_fam;
	};
	thread_local xOrder X;
	// The records are the dataset's to change; the walk only reads the map
	xFamilyMap& Xm = const_cast<xFamilyMap&>(Cp_IO->Xm_family);
	const cRegPool* Cp_pool = Xm.get_allocator().pool().get();
	const void* Xp_first = Xm.empty() ? nullptr : &*Xm.begin();
	const void* Xp_last = Xm.empty() ? nullptr : &*Xm.rbegin();
	if (Cp_pool && X.Xp_map == &Xm && X.N_serial == Cp_pool->serial() &&
		X.N_changes == Cp_pool->changes() && X.Xa_fam.size() == Xm.size() &&
		X.Xp_first == Xp_first && X.Xp_last == Xp_last)
		return X.Xa_fam;
	X.Xa_fam.clear();
	X.Xa_fam.reserve(Xm.size());
	for (auto& X_it : Xm)
		X.Xa_fam.push_back(&X_it);
	// A map without the pool is walked on every call
	X.Xp_map = Cp_pool ? &Xm : nullptr;
	X.N_serial = Cp_pool ? Cp_pool->serial() : 0;
	X.N_changes = Cp_pool ? Cp_pool->changes() : 0;
	X.Xp_first = Xp_first;
	X.Xp_last = Xp_last;
	return X.Xa_fam;
}

bool familyOrdinals(const cIO* Cp_IO, std::vector<unsigned>& Na_ord)
{
	const std::vector<xFamilyMap::value_type*>& Xa_entry = familiesInOrder(Cp_IO);
	const size_t N_fam = Xa_entry.size(), N_samp = Cp_IO->Xa_sample.size();
	const unsigned N_none = UINT32_MAX;
	if (N_fam >= N_none)
		return false;
	// First through the pedigree: a founder its family lists takes that
	// family's ordinal (by its data row; founders without one aside), any
	// other sample that of the founder its father line (or mother line)
	// ends at. Every answer is checked against the sample's own identifier;
	// the hash search settles the rest when one does not hold.
	Na_ord.assign(N_samp, N_none);
	std::unordered_map<const xSample*, unsigned> Xm_outside;
	for (size_t N_at = 0; N_at < N_fam; N_at++) {
		prefetchFamilies(Xa_entry, N_at);
		const xFamilyMap::value_type* Xp_it = Xa_entry[N_at];
		const unsigned f = (unsigned)N_at;
		for (const xSample* Xp : Xp_it->second.Xp_founders) {
			if (Xp->N_idx >= 0 && (size_t)Xp->N_idx < N_samp)
				Na_ord[(size_t)Xp->N_idx] = f;
			else
				Xm_outside.emplace(Xp, f);
		}
	}
	auto fn_ordOf = [&](const xSample* Xp) {
		if (Xp->N_idx >= 0 && (size_t)Xp->N_idx < N_samp)
			return Na_ord[(size_t)Xp->N_idx];
		auto X_found = Xm_outside.find(Xp);
		return X_found == Xm_outside.end() ? N_none : X_found->second;
	};
	for (size_t i = 0; i < N_samp; i++) {
		// The family identifier a sample further on is checked against
		if (i + N_FAMILY_AHEAD < N_samp && Na_ord[i + N_FAMILY_AHEAD] < N_fam)
			__builtin_prefetch(&Xa_entry[Na_ord[i + N_FAMILY_AHEAD]]->first);
		const xSample* Xp = Cp_IO->Xa_sample[i];
		unsigned f = (size_t)Xp->N_idx == i ? Na_ord[i] : N_none;
		if (f == N_none || Xa_entry[f]->first != Xp->S_FID) {
			// Up the line to its founder, a bounded number of generations
			const xSample* Xp_top = Xp;
			for (int g = 0; g < 64 && Xp_top && (Xp_top->Xp_pat || Xp_top->Xp_mat); g++)
				Xp_top = Xp_top->Xp_pat ? Xp_top->Xp_pat : Xp_top->Xp_mat;
			f = Xp_top->Xp_pat || Xp_top->Xp_mat ? N_none : fn_ordOf(Xp_top);
			if (f == N_none || Xa_entry[f]->first != Xp->S_FID)
				return _ordinalsByHash(Cp_IO, Na_ord, Xa_entry);
		}
		Na_ord[i] = f;
	}
	return true;
}

void cIO::_buildTwin()
{
	static const char* const S_func = "_buildTwin";
	for (unsigned t = 1; t <= N_twin; t++) {
		std::vector<xSample*> Xa_group;
		for (auto& X_it : Xm_sample)
			if (X_it.second.N_idTwin == (int)t)
				Xa_group.push_back(&X_it.second);
		if (Xa_group.empty())
			__halt(S_func, "Twin index %d have any twin, twin index should strictly continuous!",
				(int)t);
		const xSample* Xp_first = Xa_group[0];
		for (const xSample* Xp : Xa_group) {
			if (Xp->S_FID != Xp_first->S_FID)
				__halt(S_func, "Twin index %d have more than two FID [%s,%s...?]", (int)t,
					Xp_first->S_FID.c_str(), Xp->S_FID.c_str());
			if (Xp->Xp_pat != Xp_first->Xp_pat || Xp->Xp_mat != Xp_first->Xp_mat)
				__halt(S_func, "Twin index %d have inequal parents", (int)t);
		}
		for (xSample* Xp : Xa_group)
			for (xSample* Xp_other : Xa_group)
				if (Xp_other != Xp)
					Xp->Xp_twins.push_back(Xp_other);
	}
}

} // namespace TORVEL
