/*
 * Simulates genotypes for samples on a pedigree by gene dropping: founders draw binomial(2, p)
 * genotypes, and each later sample gets one random allele from each parent. cSimFamIO's
 * constructor does the whole run. It reads the pedigree (a file or a built-in table) in two
 * passes, can copy it --nsim times, and orders samples into levels so parents come before
 * children. It then picks per-variant frequencies, prepares the inverse phenotype covariance for
 * significant variants, generates every variant and can mask genotypes. loadSimOptions fills the
 * shared xSimOptions, and checkSimInput checks it, before any reader is built. All randomness
 * comes from simStream, keyed by the seed, a tag and an index.
 */
#include "analyses/relatedness/simfam.h"

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "analyses/relatedness/pddt.h"
#include "core/common.h"
#include "dataset/io_dist.h"
#include "core/errtable.h"
#include "dataset/io_select.h"
#include "core/option.h"
#include "core/worker.h"
#include "core/stream.h"
#include "core/exporter.h"
#include "core/memmgr.h"
#include "utils/stats/stat_normal.h"

namespace TORVEL {

namespace {

// Tags of the streams that are not per variant.
const uint32_t N_TAG_VARIANT = 0x5146u;
// These tags, with N_TAG_VARIANT above, give the frequency, mask and trio draws their own streams.
// The per-variant stream also takes the variant index as its third word, so no two uses share a
// sequence under the same seed.
const uint32_t N_TAG_FREQ = 0x5147u;
const uint32_t N_TAG_MASK = 0x5148u;
const uint32_t N_TAG_TRIO = 0x5149u;

// Halts with the message that the named option is required. It never returns, so callers use it as
// a guard with no else branch.
[[noreturn]] void _essential(const char* S_name)
{
	__halt_format("assertOption", NULL_ESSENTIALOPT, S_name);
}

// Built-in pedigrees.
const char* const Sa_pedIndep[] = { "FAM\tSAMP\t0\t0\t1\t-9" };
// Each row is a tab-separated FAM line: family, sample, father, mother, sex, phenotype. A father
// or mother of 0 means none. The trio is two founders and their son SAMP3.
const char* const Sa_pedTrio[] = { "FAM\tSAMP1\t0\t0\t1\t-9", "FAM\tSAMP2\t0\t0\t2\t-9",
	"FAM\tSAMP3\tSAMP1\tSAMP2\t1\t-9" };
// Two founder couples (SAMP1, SAMP2) and (SAMP4, SAMP5) have children SAMP3 and SAMP6, who are the
// parents of SAMP7 to SAMP10, so this pedigree has three levels.
const char* const Sa_pedExt[] = { "FAM\tSAMP1\t0\t0\t1\t-9", "FAM\tSAMP2\t0\t0\t2\t-9",
	"FAM\tSAMP3\tSAMP1\tSAMP2\t1\t-9", "FAM\tSAMP4\t0\t0\t1\t-9", "FAM\tSAMP5\t0\t0\t2\t-9",
	"FAM\tSAMP6\tSAMP4\tSAMP5\t2\t-9", "FAM\tSAMP7\tSAMP3\tSAMP6\t1\t-9",
	"FAM\tSAMP8\tSAMP3\tSAMP6\t2\t-9", "FAM\tSAMP9\tSAMP3\tSAMP6\t1\t-9",
	"FAM\tSAMP10\tSAMP3\tSAMP6\t2\t-9" };

// Compares without case. An empty S_sim equals none of the names, so every test below is false for
// it.
bool _eqNoCase(const std::string& S_a, const char* S_b)
{
	return strcasecmp(S_a.c_str(), S_b) == 0;
}

// A number with nothing after it; false otherwise.
bool _toReal(const char* S_text, double& R_out)
{
	// Null or empty text fails before strtod is called. Trailing whitespace is allowed; any other
	// trailing text fails, and so does input with no number at all (end pointer equals start).
	if (!S_text || !S_text[0])
		return false;
	char* Sp_end = nullptr;
	errno = 0;
	R_out = strtod(S_text, &Sp_end);
	while (*Sp_end == ' ' || *Sp_end == '\t' || *Sp_end == '\r' || *Sp_end == '\n')
		Sp_end++;
	return *Sp_end == '\0' && Sp_end != S_text;
}

// Transmitted genotype for t = 3 G[father] + G[mother].
int _transmit(int N_t, std::mt19937_64& X_rng)
{
	// t holds both parents' allele counts in base 3, e.g. father 1 and mother 2 give t = 5. A
	// parent with 0 passes 0, a parent with 2 passes 1, and a parent with 1 passes 1 with
	// probability one half. So t = 5 gives 1 plus a coin and t = 4 gives two coins. Any t outside
	// 0..8, such as one built from a -9 genotype, halts.
	switch (N_t) {
	case 0: return 0;
	case 1: case 3: return simUnif(X_rng) < 0.5 ? 1 : 0;
	case 2: case 6: return 1;
	case 4: return (simUnif(X_rng) < 0.5 ? 1 : 0) + (simUnif(X_rng) < 0.5 ? 1 : 0);
	case 5: case 7: return 1 + (simUnif(X_rng) < 0.5 ? 1 : 0);
	case 8: return 2;
	default:
		__halt("doMendelianTransmission", "SYSERR : Errornous transmission value [%d]", N_t);
	}
}

// Binomial(2, p) as two Bernoulli draws.
int _founderGeno(double R_p, std::mt19937_64& X_rng)
{
	// Each of the two alleles is minor with probability R_p, so the expected count is 2p.
	return (simUnif(X_rng) < R_p ? 1 : 0) + (simUnif(X_rng) < R_p ? 1 : 0);
}

} // namespace

/*
 * Settings
 */

xSimOptions& simOptions()
{
	// A function-local static, so every caller shares one instance, created on the first call.
	static xSimOptions X_opt;
	return X_opt;
}

void loadSimOptions()
{
	xSimOptions& X = simOptions();
	// Resets every field to its default first, so a repeated call keeps no value from an earlier
	// run.
	X = xSimOptions();
	const char* S = nullptr;
	// --sim may be given with no value: B_sim marks that it is present, and S_sim is then empty.
	if ((S = assignedText("sim")) != nullptr) {
		X.B_sim = true;
		X.S_sim = S;
	}
	X.B_trio = assignedText("trio") != nullptr;
	X.B_extfam = assignedText("extfam") != nullptr;
	X.B_usemf = assignedText("usemf") != nullptr;
	X.B_randpheno = assignedText("randpheno") != nullptr;
	double R = 0.0;
	// Numeric options are parsed as reals and truncated, e.g. "1e3" gives 1000. Text that fails to
	// parse leaves the option as if absent: B_szvar stays false, so a later _essential("szvar")
	// halts.
	if ((S = assignedText("szvar")) != nullptr && _toReal(S, R)) {
		X.B_szvar = true;
		X.N_szvar = (unsigned)R;
	}
	if ((S = assignedText("nsim")) != nullptr && _toReal(S, R)) {
		X.B_nsim = true;
		X.N_nsim = (unsigned)R;
	}
	// --nsig has no presence flag; zero means no significant variants.
	if ((S = assignedText("nsig")) != nullptr && _toReal(S, R))
		X.N_nsig = (unsigned)R;
	if ((S = assignedText("sigmaf")) != nullptr && _toReal(S, R)) {
		X.B_sigmaf = true;
		X.R_sigmaf = R;
	}
	if ((S = assignedText("beta")) != nullptr && _toReal(S, R)) {
		X.B_beta = true;
		X.R_beta = R;
	}
	if ((S = assignedText("nageno")) != nullptr && _toReal(S, R)) {
		X.B_nageno = true;
		X.R_nageno = R;
	}
	// --heri is kept as text and parsed in _prepareSignificant, only when significant variants are
	// asked for.
	if ((S = assignedText("heri")) != nullptr)
		X.S_heri = S;
	if ((S = assignedText("simfreq")) != nullptr)
		X.S_simfreq = S;
	if ((S = assignedText("mafvar")) != nullptr)
		X.S_mafvar = S;
}

void checkSimInput()
{
	const char* S_func = "kdInitData";
	xSimOptions& X = simOptions();
	// Nothing is checked, or filled in, unless --sim was given.
	if (!X.B_sim)
		return;
	// The value must be empty or one of the three names, in any case.
	if (!X.S_sim.empty() && !_eqNoCase(X.S_sim, "indep") && !_eqNoCase(X.S_sim, "trio") &&
		!_eqNoCase(X.S_sim, "extended"))
		__halt(S_func, "Value of --sim must be one of (no argument) / indep / trio / extended");
	// --trio or --extfam halts only when --sim names a different pedigree. --sim trio with --trio
	// passes, and so does --sim extended with --extfam.
	if ((_eqNoCase(X.S_sim, "indep") && (X.B_trio || X.B_extfam)) ||
		(_eqNoCase(X.S_sim, "trio") && X.B_extfam) ||
		(_eqNoCase(X.S_sim, "extended") && X.B_trio))
		__halt(S_func, "Mutually exclusive options detected, use \"--sim (no argument) / indep / "
			"trio / extended\" instead of --extfam / --trio");
	// A named pedigree sets the matching flag, so later code tests only B_trio and B_extfam.
	if (_eqNoCase(X.S_sim, "trio"))
		X.B_trio = true;
	else if (_eqNoCase(X.S_sim, "extended"))
		X.B_extfam = true;
	// Without a value the pedigree comes from --fam
	if (X.S_sim.empty() && !OPTION()->S_fam)
		_essential("fam");
}

// The file type is ignored; every request makes a cSimFamIO.
cIO* makeSimFamReader(const char* S_path, _xFileType /*X_type*/, char B_flag)
{
	return new cSimFamIO(S_path, B_flag);
}

void registerSimFamReader()
{
	// Registers the factory under RK_SIMFAM, so a reader requested for that kind is built by
	// makeSimFamReader.
	cIO::setReaderMaker(RK_SIMFAM, makeSimFamReader);
}

cIO* makeSimTrio()
{
	xSimOptions& X = simOptions();
	// Returns null unless B_simTrio is set. Otherwise both --nsim (used as the trio count) and
	// --szvar must be present.
	if (!X.B_simTrio)
		return nullptr;
	if (!X.B_nsim)
		_essential("nsim");
	if (!X.B_szvar)
		_essential("szvar");
	return new cSimTrioIO(X.N_nsim, X.N_szvar);
}

/*
 * Streams
 */

std::mt19937_64 simStream(uint32_t N_seed, uint32_t N_a, uint32_t N_b)
{
	// The seed sequence mixes a fixed first word, the global seed and the two stream words.
	// Different (tag, index) pairs give unrelated sequences, and the same triple always gives the
	// same one.
	std::seed_seq X_seq{ 0x53494du, N_seed, N_a, N_b };
	return std::mt19937_64(X_seq);
}

double simUnif(std::mt19937_64& X_rng)
{
	// Keeps the top 53 bits and scales by 2^-53, giving an evenly spaced double in [0, 1). The
	// largest value is 1 - 2^-53, and u < 0.5 holds for exactly half the outcomes.
	return (double)(X_rng() >> 11) * (1.0 / 9007199254740992.0);
}

/*
 * Pedigree
 */

void setUnvisited(xFamily& X_fam)
{
	// A sample reached twice is cleared twice, which changes nothing
	std::vector<xSample*> Xa_cur(X_fam.Xp_founders.begin(), X_fam.Xp_founders.end());
	// Clears one generation at a time, starting from the founders. A child is queued for the next
	// level only if it is not already zero, and the loop ends when a level queues nothing.
	while (!Xa_cur.empty()) {
		for (xSample* Xp : Xa_cur)
			Xp->N_visited = 0;
		std::vector<xSample*> Xa_next;
		for (xSample* Xp : Xa_cur)
			for (xSample* Xp_c : Xp->Xp_childs)
				if (Xp_c->N_visited != 0)
					Xa_next.push_back(Xp_c);
		Xa_cur.swap(Xa_next);
	}
}

// Sorts samples into levels: level 0 holds founders, and level r-1 holds samples whose parents
// were both placed in earlier rounds. It also fills the parent index arrays for every non-founder.
// _drop walks these levels in order, so a parent's genotype always exists before its children's.
// With B_skipUnindexed set, samples without a data index are left out. Otherwise such samples take
// indices from the name map, with new names numbered from io->N_sample upward.
xPropPath _buildPropagatePath(cIO* io, std::vector<unsigned>& Na_father,
	std::vector<unsigned>& Na_mother, std::map<std::string, int>* Xp_nameMap,
	char B_skipUnindexed)
{
	const char* S_func = "_buildPropagatePath";
	char B_verbose = OPTION()->B_verbose == 1;
	unsigned n = (unsigned)io->Xm_sample.size();
	if (!B_skipUnindexed && !Xp_nameMap)
		__halt(S_func, "SYSERR : A name map is required to place samples without data");

	// 1. Index table
	std::map<std::string, std::vector<int> > Xm_members;
	// Maps a data index back to its sample. A second sample with the same index finds the slot
	// taken and halts below.
	std::vector<xSample*> Xa_byIdx(n, nullptr);
	int N_nextFree = (int)io->N_sample;
	for (auto& X_it : io->Xm_sample) {
		xSample& X = X_it.second;
		int N_idx = X.N_idx;
		if (N_idx == -1) {
			if (B_skipUnindexed)
				continue;
			auto X_m = Xp_nameMap->find(X.S_IID);
			if (X_m == Xp_nameMap->end())
				N_idx = (*Xp_nameMap)[X.S_IID] = N_nextFree++;
			else
				N_idx = X_m->second;
		} else if (Xp_nameMap && !Xp_nameMap->count(X.S_IID))
			(*Xp_nameMap)[X.S_IID] = N_idx;
		// Halts on any index outside 0..n-1 or one already taken. n is the size of the sample map,
		// so indices handed out from N_nextFree must also stay below it.
		if (N_idx < 0 || (unsigned)N_idx >= n || Xa_byIdx[(size_t)N_idx])
			__halt(S_func, "SYSERR : Duplicated N_idx[%d] found", N_idx);
		Xm_members[X.S_FID].push_back(N_idx);
		Xa_byIdx[(size_t)N_idx] = &X;
	}

	// 2. Result and parent arrays
	xPropPath Xa_levels(1);
	// Entries for founders stay 0. Only entries written for placed non-founders are read by _drop.
	Na_father.assign(n, 0);
	Na_mother.assign(n, 0);

	// Index of a sample: its data index, or its name-map entry
	auto fn_index = [&](xSample* Xp, bool B_enter) -> int {
		if (Xp->N_idx != -1)
			return Xp->N_idx;
		auto X_m = Xp_nameMap->find(Xp->S_IID);
		if (X_m != Xp_nameMap->end())
			return X_m->second;
		if (!B_enter)
			__halt(S_func, "SYSERR: Non-mapped sample [%s]", Xp->S_IID.c_str());
		return (*Xp_nameMap)[Xp->S_IID] = 0;
	};

	// 3. Families in FID order
	for (auto& X_fit : io->Xm_family) {
		xFamily& X_fam = X_fit.second;
		// Marks mean: 0 not yet placed, 1 founder, r placed in round r. Clearing them first lets
		// each family be placed from scratch.
		setUnvisited(X_fam);
		for (xSample* Xp : X_fam.Xp_founders) {
			// A founder that is already marked is skipped, so a founder listed twice is placed
			// once.
			if (Xp->N_visited == 1)
				continue;
			// Founders without data are left out when skipping. Under --usemf every founder was
			// given a row earlier, so reaching this case halts.
			if (Xp->N_idx == -1 && B_skipUnindexed) {
				if (simOptions().B_usemf)
					__halt(S_func, "SYSERR : Should not be NULL");
				continue;
			}
			int N_idx = fn_index(Xp, true);
			Xp->N_visited = 1;
			Xa_levels[0].push_back(N_idx);
			if (B_verbose)
				__verbose(0, S_func, "Step %d : %s [%d]\n", 0, Xp->S_IID.c_str(), N_idx);
		}

		static const std::vector<int> Na_none;
		// Members are looked up by the family's own FID, or by its map key when that FID is empty.
		// A family with no members uses the empty Na_none.
		auto X_mem = Xm_members.find(X_fam.S_FID.empty() ? X_fit.first : X_fam.S_FID);
		const std::vector<int>& Na_mem = X_mem == Xm_members.end() ? Na_none : X_mem->second;
		// Round r places each member whose parents were both placed in earlier rounds; e.g. in the
		// trio SAMP1 and SAMP2 are marked 1 and SAMP3 is placed at 2. The rounds end after one
		// that places nothing.
		for (unsigned r = 2;; r++) {
			bool B_placed = false;
			for (int N_m : Na_mem) {
				xSample* Xp = Xa_byIdx[(size_t)N_m];
				if (Xp->N_visited != 0)
					continue;
				// Missing or data-less members are marked with the round but added to no level, so
				// the orphan check below passes them.
				if ((Xp->B_isMissing == 1 || Xp->N_idx == -1) && B_skipUnindexed) {
					Xp->N_visited = (uint16_t)r;
					continue;
				}
				if (!Xp->Xp_pat || !Xp->Xp_mat)
					__halt(S_func, "Sample [%s::%s] have non-full parent [%s father, %s mother], "
						"which is not permitted!", Xp->S_FID.c_str(), Xp->S_IID.c_str(),
						Xp->Xp_pat ? "HAVE" : "NO", Xp->Xp_mat ? "HAVE" : "NO");
				if (B_skipUnindexed && (Xp->Xp_pat->N_idx == -1 || Xp->Xp_mat->N_idx == -1))
					__halt(S_func, "At least one parent of sample [%s::%s] is missing, no "
						"missing founder is allowed in --simfam!", Xp->S_FID.c_str(),
						Xp->S_IID.c_str());
				unsigned N_pl = Xp->Xp_pat->N_visited, N_ml = Xp->Xp_mat->N_visited;
				// A parent marked with the current round r does not count yet. A child therefore
				// lands at least one level below both parents, whatever its position in the member
				// list.
				if (N_pl == 0 || N_pl == r || N_ml == 0 || N_ml == r)
					continue;
				int N_idx = Xp->N_idx != -1 ? Xp->N_idx : fn_index(Xp, false);
				int N_pi = fn_index(Xp->Xp_pat, false), N_mi = fn_index(Xp->Xp_mat, false);
				if (B_verbose)
					__verbose(0, S_func, "Step %d : %s [%d,%d]\n", (int)r, Xp->S_IID.c_str(),
						(int)N_pl, (int)N_ml);
				// Levels are added only as needed; round r fills index r-1.
				while (Xa_levels.size() < r)
					Xa_levels.emplace_back();
				Xa_levels[r - 1].push_back(N_idx);
				Na_father[(size_t)N_idx] = (unsigned)N_pi;
				Na_mother[(size_t)N_idx] = (unsigned)N_mi;
				Xp->N_visited = (uint16_t)r;
				B_placed = true;
			}
			if (!B_placed)
				break;
		}
		// A member still at 0 never had both parents placed, e.g. a parent outside the family or a
		// cycle, and halts.
		for (int N_m : Na_mem) {
			xSample* Xp = Xa_byIdx[(size_t)N_m];
			if (Xp->N_visited == 0)
				__halt(S_func, "[%s::%s] is orphan, cannot continue simulation",
					Xp->S_FID.c_str(), Xp->S_IID.c_str());
		}
	}
	return Xa_levels;
}

// Second pass over one pedigree line. It finds the sample by IID and, unless Ba_sampMark excludes
// that line, gives it the next data index and its founder flag. An excluded sample gets N_idx -1
// and no row.
void cSimFamIO::_procFAM(char* S_line, unsigned N_lineIdx, unsigned& N_dataCount)
{
	const char* S_func = "_procFAM";
	cOption* Cp_opt = OPTION();
	char* Sp_cur = S_line;
	char* Sp_next = nullptr;
	// Skips the FID column when present. With S_sepid set, the first token holds both IDs and is
	// cut below.
	if (Cp_opt->B_nofid != 1 && !Cp_opt->S_sepid) {
		_getString(&Sp_cur, &Sp_next, "_getString");
		Sp_cur = Sp_next;
	}
	_getString(&Sp_cur, &Sp_next, "_getString");
	std::string S_IID = Sp_cur;
	// Keeps the text after the first occurrence of the separator, e.g. separator "_" turns "F1_S3"
	// into "S3".
	if (Cp_opt->S_sepid) {
		size_t N_at = S_IID.find(Cp_opt->S_sepid);
		if (N_at != std::string::npos)
			S_IID = S_IID.substr(N_at + strlen(Cp_opt->S_sepid));
	}
	auto X_it = Xm_sample.find(S_IID);
	if (X_it == Xm_sample.end())
		__halt(S_func, "SYSERR: Non-mapped sample [%s]", S_IID.c_str());
	xSample& X = X_it->second;
	if (N_lineIdx < Ba_sampMark.size() && Ba_sampMark[N_lineIdx] == 1) {
		X.N_idx = -1;
		return;
	}
	// More kept lines than N_sample halts before Ba_isFounder is written out of range.
	if (N_dataCount >= N_sample)
		__halt(S_func, "SYSERR : Sample [%s] exceeds the kept sample count [%u]",
			S_IID.c_str(), N_sample);
	char B_founder = !X.Xp_pat && !X.Xp_mat;
	Ba_isFounder[N_dataCount] = B_founder;
	if (B_founder)
		N_founder++;
	X.N_idx = (int)N_dataCount;
	Xa_sample.push_back(&X);
	N_dataCount++;
	// Reports progress every 100 samples; the "\r" rewrites the same line.
	if (N_dataCount % 100 == 0)
		__notice(0, S_func, "%d samples retrieved\r", (int)N_dataCount);
}

// Builds the sample and family maps in two passes. The first loads every record, so a parent may
// appear after its child. Then _registMissingFounder and _initMemories(1) run, and the second pass
// assigns data indices in line order. A file path is used when given; otherwise a built-in table
// is.
void cSimFamIO::_readPedigree()
{
	const char* S_func = "cSimFamIO";
	cOption* Cp_opt = OPTION();
	xSimOptions& X_sim = simOptions();
	std::unique_ptr<cStrFile> Cp_file;
	unsigned N_lines = 0;

	// 3. First pass: sample and family records
	N_sampOrig = 0;
	// Counts lines so the second pass reads the same number, then rewinds the file.
	if (!S_pedPath.empty()) {
		Cp_file.reset(new cStrFile(S_pedPath.c_str(), "Pedigree base file"));
		S_sampPath = S_pedPath;
		std::string S_line;
		while (Cp_file->gets(S_line)) {
			_loadRealTimeFamData(&S_line[0], N_sampOrig);
			N_sampOrig++;
			N_lines++;
		}
		Cp_file->rewind();
	} else {
		// Order matters: indep wins over trio, and trio over extended. With none of them set,
		// Sa_builtin stays empty and no sample is loaded.
		if (Cp_opt->B_indep == 1 || _eqNoCase(X_sim.S_sim, "indep"))
			Sa_builtin.assign(std::begin(Sa_pedIndep), std::end(Sa_pedIndep));
		else if (X_sim.B_trio)
			Sa_builtin.assign(std::begin(Sa_pedTrio), std::end(Sa_pedTrio));
		else if (X_sim.B_extfam)
			Sa_builtin.assign(std::begin(Sa_pedExt), std::end(Sa_pedExt));
		for (const std::string& S : Sa_builtin) {
			// Each line is passed as a char* into a local copy, so the constant table is never
			// handed over.
			std::string S_copy = S;
			_loadRealTimeFamData(&S_copy[0], N_sampOrig);
			N_sampOrig++;
		}
	}

	// 4. Founders and memories
	_registMissingFounder();
	// Genotype rows come once the final sample count is known
	_initMemories(1);
	// Reset so that _procFAM counts founders again from the lines that are kept.
	N_founder = 0;

	// 5. Second pass: data indices
	unsigned N_data = 0;
	if (Cp_file) {
		std::string S_line;
		for (unsigned i = 0; i < N_lines; i++) {
			// A file that got shorter between the passes halts.
			if (!Cp_file->gets(S_line))
				__halt(S_func, "Unexpected end of file found at line %d", (int)i + 1);
			_procFAM(&S_line[0], i, N_data);
		}
		Cp_file->close();
	} else
		for (unsigned i = 0; i < Sa_builtin.size(); i++) {
			std::string S_copy = Sa_builtin[i];
			_procFAM(&S_copy[0], i, N_data);
		}

	// 6. Founders without data get a row
	if (X_sim.B_usemf) {
		unsigned N_new = 0;
		for (auto& X_f : Xm_family) {
			setUnvisited(X_f.second);
			for (xSample* Xp : X_f.second.Xp_founders)
				if (Xp->N_idx == -1) {
					Xp->B_isMissing = 0;
					Xp->N_idx = (int)Xa_sample.size();
					Xa_sample.push_back(Xp);
					N_founder++;
					N_new++;
				}
		}
		__notice(0, S_func, "%d missing founders inserted newly\n", (int)N_new);
		N_sample = N_sampOrig = (unsigned)Xa_sample.size();
	}

	// 7. Every founder must have data
	size_t N_sum = 0;
	for (auto& X_f : Xm_family)
		N_sum += X_f.second.Xp_founders.size();
	if (N_sum != N_founder)
		__halt(S_func, "Pedigree file [%s] contains missing founders (expected [%d] but got [%d]), "
			"redo this with --usemf or --filmf", S_pedPath.c_str(), (int)N_founder, (int)N_sum);
}

// Makes K copies of the pedigree. Copy j (from 1) of each sample and family gets the suffix "_j"
// on FID and IID, and its data index shifted by (j-1)·N, so copy 1 keeps the original indices.
// E.g. N = 3, K = 2: SAMP3 at index 2 becomes SAMP3_1 at 2 and SAMP3_2 at 5. Links are rewired
// within each copy before the new maps replace the old ones.
void cSimFamIO::_replicate(unsigned K)
{
	const char* S_func = "cSimFamIO";
	unsigned N = N_sample;
	N_sample *= K;
	N_sampOrig *= K;
	N_founder *= K;
	// Rebuilt at the new total and filled as the copies are made.
	Xa_sample.assign(N_sample, nullptr);

	xSampleMap Xm_new(Xm_sample.key_comp(), Xm_sample.get_allocator());
	std::map<const xSample*, std::vector<xSample*> > Xm_copies;
	for (auto& X_it : Xm_sample) {
		const xSample& S = X_it.second;
		// Keyed by the original record's address; entry j-1 is copy j.
		std::vector<xSample*>& Xa_c = Xm_copies[&S];
		for (unsigned j = 1; j <= K; j++) {
			std::string S_suf = "_" + std::to_string(j);
			xSample X_copy = S;
			X_copy.S_FID = S.S_FID + S_suf;
			X_copy.S_IID = S.S_IID + S_suf;
			X_copy.N_idx = S.N_idx == -1 ? -1 : S.N_idx + (int)((j - 1) * N);
			auto X_ins = Xm_new.emplace(X_copy.S_IID, X_copy);
			// Two copies with the same suffixed name halt instead of one replacing the other.
			if (!X_ins.second)
				__halt(S_func, "Replicated sample name [%s] is duplicated", X_copy.S_IID.c_str());
			xSample* Xp = &X_ins.first->second;
			Xa_c.push_back(Xp);
			if (Xp->N_idx != -1)
				Xa_sample[(size_t)Xp->N_idx] = Xp;
		}
	}
	// Links to the copies with the same suffix; twins too, so that no
	// pointer is left to the records released below
	auto fn_map = [&](const xSample* Xp, unsigned j) -> xSample* {
		// at() throws for a pointer that is not one of the old samples. Null links stay null.
		return Xp ? Xm_copies.at(Xp)[j] : nullptr;
	};
	for (auto& X_it : Xm_sample) {
		const xSample& S = X_it.second;
		for (unsigned j = 0; j < K; j++) {
			// The child, mate and twin vectors came over with the copied record, so only their
			// entries are rewritten and their sizes stay the same.
			xSample* Xp = Xm_copies[&S][j];
			Xp->Xp_pat = fn_map(S.Xp_pat, j);
			Xp->Xp_mat = fn_map(S.Xp_mat, j);
			for (size_t c = 0; c < S.Xp_childs.size(); c++)
				Xp->Xp_childs[c] = fn_map(S.Xp_childs[c], j);
			for (size_t c = 0; c < S.Xp_mates.size(); c++)
				Xp->Xp_mates[c] = fn_map(S.Xp_mates[c], j);
			for (size_t c = 0; c < S.Xp_twins.size(); c++)
				Xp->Xp_twins[c] = fn_map(S.Xp_twins[c], j);
		}
	}
	xFamilyMap Xm_newFam(Xm_family.key_comp(), Xm_family.get_allocator());
	for (auto& X_f : Xm_family) {
		const xFamily& F = X_f.second;
		for (unsigned j = 0; j < K; j++) {
			xFamily X_nf;
			X_nf.N_size = F.N_size;
			X_nf.S_FID = F.S_FID + "_" + std::to_string(j + 1);
			for (xSample* Xp : F.Xp_founders)
				X_nf.Xp_founders.push_back(fn_map(Xp, j));
			for (int N_m : F.Na_memberIdx)
				X_nf.Na_memberIdx.push_back(N_m < 0 ? N_m : N_m + (int)(j * N));
			Xm_newFam[X_nf.S_FID] = X_nf;
		}
	}
	// After the swaps the old maps sit in the locals and are destroyed on return.
	Xm_sample.swap(Xm_new);
	Xm_family.swap(Xm_newFam);

	// For each family every sample is scanned, so this listing takes families times samples steps.
	if (OPTION()->B_verbose == 1)
		for (auto& X_f : Xm_family) {
			__verbose(0, S_func, "Family [%s]\n", X_f.first.c_str());
			for (xSample* Xp : X_f.second.Xp_founders)
				__verbose(0, S_func, "Founder [%s::%s] idx %d\n", Xp->S_FID.c_str(),
					Xp->S_IID.c_str(), Xp->N_idx);
			for (auto& X_s : Xm_sample)
				if (X_s.second.S_FID == X_f.first)
					__verbose(0, S_func, "Member [%s::%s] idx %d\n", X_s.second.S_FID.c_str(),
						X_s.second.S_IID.c_str(), X_s.second.N_idx);
		}
}

// Runs the whole simulation during construction, so all genotypes exist once it returns. The steps
// depend on each other: the pedigree is read before replication, and replication comes before the
// propagation path, which reads final indices. Frequencies and the significant-variant setup both
// come before _generate.
cSimFamIO::cSimFamIO(const char* S_path, char B_inpDryRun)
	: B_dryRun(B_inpDryRun), S_pedPath(S_path ? S_path : "")
{
	const char* S_func = "cSimFamIO";
	cOption* Cp_opt = OPTION();
	xSimOptions& X_sim = simOptions();
	N_seed = (uint32_t)Cp_opt->N_seed;

	// 1-2. Dry run and the variant count
	if (B_dryRun)
		__halt(S_func, "Simulation cannot be [[DRY]]");
	if (!X_sim.B_szvar)
		_essential("szvar");
	N_vrt = N_vrtOrig = X_sim.N_szvar;

	// 3-7. Pedigree
	_readPedigree();

	// 8. Replication
	if (X_sim.B_nsim && X_sim.N_nsim > 0)
		_replicate(X_sim.N_nsim);

	// 9. Propagation path
	Xa_propPath = _buildPropagatePath(this, Na_fatherIdx, Na_motherIdx, nullptr, 1);

	// 10. The path with --verbose
	if (Cp_opt->B_verbose == 1) {
		// Writes one line per level, numbered from 1, with the IIDs in placement order.
		xWriter Cp_out(cExporter::summon("simfam.prop.seq", 0, 0));
		for (size_t l = 0; l < Xa_propPath.size(); l++) {
			Cp_out->fmt("Level[%d]", (int)l + 1);
			for (int N_i : Xa_propPath[l]) {
				Cp_out->put("\t");
				Cp_out->put(Xa_sample[(size_t)N_i]->S_IID.c_str());
			}
			Cp_out->put("\n");
		}
	}

	// 11-12. Memories and founder flags
	_initMemories(0);
	// Founder flags are set again from the final, possibly copied, family lists after
	// _initMemories(0).
	for (auto& X_f : Xm_family)
		for (xSample* Xp : X_f.second.Xp_founders)
			if (Xp->N_idx != -1)
				Ba_isFounder[Xp->N_idx] = 1;

	// Genotypes
	_chooseFrequencies();
	double R_beta = 0.0;
	// Stays 0 unless significant variants are asked for.
	_prepareSignificant(R_beta);
	__notice(0, S_func, "[%d] variants will be simulated with [%d] significant variant(s)\n",
		(int)N_vrt, (int)N_nsig);
	// Variants are SNP1 to SNPn on chromosome 1 at positions 1..n, with alleles '1' and '2' and no
	// genetic distance. Each variant owns its name buffer.
	for (unsigned j = 1; j <= N_vrt; j++) {
		xVariant X;
		X.chr = 1;
		std::string S_name = "SNP" + std::to_string(j);
		X.name = new char[S_name.size() + 1];
		memcpy(X.name, S_name.c_str(), S_name.size() + 1);
		X.al1 = '1';
		X.al2 = '2';
		X.pos = (int)j;
		X.gdist = KALDEN_NAN;
		Xa_vrt.push_back(X);
	}
	__verbose(0, S_func, "Variant info made\n");
	delete[] Xa_maf;
	// At least one element, so --szvar 0 still gets an array. _drop fills entry v.
	Xa_maf = new _xMaf[N_vrt ? N_vrt : 1]();
	B_mafFinal = 1;

	_generate(R_beta);

	// The marks are cleared only after generation, so nothing is excluded.
	Ba_vrtMark.assign(N_vrt, 0);
	Ba_sampMark.assign(N_sample, 0);
	__notice(0, S_func, "Simulation data generated, [%d] samples with [%d] variants\n",
		(int)N_sample, (int)N_vrt);
	N_sampOrig = N_sample;
	// Masking comes last, after the complete genotypes are written out.
	if (X_sim.B_nageno)
		_maskGenotypes();
}

cSimFamIO::~cSimFamIO()
{
	// Frees the inverse covariance made by _prepareSignificant, which may be null.
	delete Cp_invPhenoCov;
}

/*
 * Frequencies
 */

void cSimFamIO::_chooseFrequencies()
{
	// Fills Ra_simMaf with one target frequency per variant, from the first source given. The
	// sources are: a --simfreq background file, resampled; --mafvar as a file of exactly --szvar
	// values; --mafvar as a range; or a random allele count. R_lowest is one allele out of 2N,
	// e.g. N = 50 gives 0.01.
	const char* S_func = "cSimFamIO";
	xSimOptions& X_sim = simOptions();
	unsigned N = N_sample, V = N_vrt;
	double R_lowest = 1.0 / (2.0 * (double)N);
	std::mt19937_64 X_rng = simStream(N_seed, N_TAG_FREQ, 0);
	Ra_simMaf.assign(V, 0.0);

	if (!X_sim.S_simfreq.empty()) {
		cStrFile C_file(X_sim.S_simfreq.c_str(), "Frequency background file for MAF values");
		std::vector<double> Ra_bg;
		unsigned N_dropped = 0, N_line = 0;
		std::string S_line;
		while (C_file.gets(S_line)) {
			N_line++;
			char* Sp_cur = &S_line[0];
			char* Sp_next = nullptr;
			char* Sp_last = nullptr;
			// Walks to the last whitespace-separated token of the line; that token is the
			// frequency.
			while (Sp_cur) {
				_getString(&Sp_cur, &Sp_next, "_getString");
				Sp_last = Sp_cur;
				Sp_cur = Sp_next;
			}
			double R = 0.0;
			if (!_toReal(Sp_last, R) || std::isnan(R))
				__halt(S_func, "Invalid MAF [%s] at line [%d] of file [%s]", Sp_last,
					(int)N_line, X_sim.S_simfreq.c_str());
			// Frequencies are folded to the minor side, and values at or below one allele are
			// dropped. E.g. 0.995 becomes about 0.005, which is dropped when N = 50.
			if (R > 0.5)
				R = 1.0 - R;
			if (R > R_lowest)
				Ra_bg.push_back(R);
			else
				N_dropped++;
		}
		if (N_dropped)
			__output("WARNING", 31, 1, S_func, "[%d] MAFs dropped due to the lowest possible MAF "
				"[%g]\n", (int)N_dropped, R_lowest);
		if (Ra_bg.empty())
			__halt(S_func, "No available MAFs found in [%s]", X_sim.S_simfreq.c_str());
		for (unsigned v = 0; v < V; v++)
			Ra_simMaf[v] = Ra_bg[X_rng() % Ra_bg.size()];
		__notice(0, S_func, "[%d] MAFs chosen from [%d] background MAFs\n", (int)V,
			(int)Ra_bg.size());
		return;
	}
	if (!X_sim.S_mafvar.empty()) {
		cStrFile C_file(X_sim.S_mafvar.c_str(), "MAF values file for SNVs simulated", 1);
		// If the file cannot be opened, the --mafvar text is parsed as a range below.
		if (!C_file.isFailed()) {
			std::vector<double> Ra_val;
			std::string S_line;
			while (C_file.gets(S_line)) {
				// A line with only line-end characters stops the read, so nothing after a blank
				// line is used.
				size_t N_e = S_line.find_last_not_of("\r\n");
				if (N_e == std::string::npos)
					break;
				S_line.resize(N_e + 1);
				double R = 0.0;
				bool B_ok = _toReal(S_line.c_str(), R);
				if (!B_ok || !(R > 0.0 && R <= 0.5))
					__halt(S_func, "Invalid MAF range [%g] assigned at line [%d] of file [%s]",
						B_ok ? R : KALDEN_NAN, (int)Ra_val.size() + 1, X_sim.S_mafvar.c_str());
				Ra_val.push_back(R);
			}
			if (Ra_val.size() != V)
				__halt(S_func, "Number of MAFs [%d] in file [%s] does not match with --szvar [%d]",
					(int)Ra_val.size(), X_sim.S_mafvar.c_str(), (int)V);
			Ra_simMaf = Ra_val;
			return;
		}
		xOption X_opt = {};
		X_opt.S_longName = "--mafvar";
		procRange(&X_opt, X_sim.S_mafvar.c_str());
		xOptRange X_r = X_opt.X_value.X_range;
		// A missing bound: the widest frequency range of N samples
		double R_lo = std::isinf(X_r.R_lower) ? R_lowest :
			(X_r.B_lowerIncl ? X_r.R_lower : X_r.R_lower + R_lowest);
		double R_hi = std::isinf(X_r.R_upper) ? 0.5 :
			(X_r.B_upperIncl ? X_r.R_upper : X_r.R_upper - R_lowest);
		if (!(R_lo > 0.0 && R_lo <= 0.5 && R_hi > 0.0 && R_hi <= 0.5))
			__halt(S_func, "Invalid MAF range from --mafvar!");
		for (unsigned v = 0; v < V; v++)
			Ra_simMaf[v] = R_lo + (R_hi - R_lo) * simUnif(X_rng);
		__notice(0, S_func, "Simulated MAFs will ranged within [%g,%g]\n", R_lo, R_hi);
		return;
	}
	// A minor-allele count in 1..max(1, N-1) out of 2N alleles
	unsigned N_span = N > 1 ? N - 1 : 1;
	for (unsigned v = 0; v < V; v++)
		Ra_simMaf[v] = (double)(X_rng() % N_span + 1) / (2.0 * (double)N);
}

/*
 * Significant variants
 */

void cSimFamIO::_prepareSignificant(double& R_beta)
{
	// Checks the options that significant variants require and runs the kinship analysis. It then
	// picks beta and stores the inverse of V = (h - q2)·K + (1 - h)·I. Here K is the matrix built
	// from the kinship values and q2 = 2β²p(1-p) is the variance one variant explains.
	const char* S_func = "cSimFamIO";
	xSimOptions& X_sim = simOptions();
	N_nsig = 0;
	if (!X_sim.N_nsig)
		return;
	if (X_sim.N_nsig > N_vrt)
		__halt(S_func, "Number of significant variants [%u] exceeds --szvar [%u]",
			X_sim.N_nsig, N_vrt);
	if (!X_sim.B_sigmaf)
		_essential("sigmaf");
	if (X_sim.S_heri.empty())
		_essential("heri");
	if (!X_sim.B_randpheno)
		_essential("randpheno");
	double p = X_sim.R_sigmaf, h = 0.0;
	if (!_toReal(X_sim.S_heri.c_str(), h))
		__halt(S_func, "Invalid value [%s] of --heri", X_sim.S_heri.c_str());
	N_nsig = X_sim.N_nsig;

	cPDDTAnalysis C_pddt(this);
	C_pddt.run();
	// With no --beta, β = sqrt(0.005 / (1.99 p(1-p))). E.g. p = 0.5 gives about 0.100 and q2 about
	// 0.005.
	R_beta = X_sim.B_beta ? X_sim.R_beta : std::sqrt(0.005 / (1.99 * p * (1.0 - p)));
	__notice(0, S_func, "Desired beta is [%g]\n", R_beta);
	double R_q2 = 2.0 * R_beta * R_beta * p * (1.0 - p);
	// K is borrowed from the kinship analysis, which releases it once
	cSymMatrix M_V(C_pddt.Ra_kinship, N_sample, (char)1);
	M_V *= h - R_q2;
	double** Ra_V = M_V.get();
	for (unsigned i = 0; i < N_sample; i++)
		Ra_V[i][i] += 1.0 - h;
	Cp_invPhenoCov = M_V.inv();
}

/*
 * Gene dropping
 */

int cSimFamIO::_drop(const xPropPath& Xa_levels, unsigned N_v, double R_maf,
	std::mt19937_64& X_rng, double* Ra_x, const char* S_func)
{
	// Drops one variant: founders (level 0) draw from R_maf, and each later level inherits from
	// parents filled earlier in the same call. Returns -1 when the founders' frequency is above
	// 0.5, 0 when no minor allele appears anywhere, and 1 otherwise. When Ra_x is given, it gets
	// the genotypes as doubles and must start all NaN.
	unsigned F = N_founder, N = N_sample;
	_xMaf& X_maf = Xa_maf[N_v];
	unsigned N_cF = 0;
	for (int f : Xa_levels[0]) {
		int g = _founderGeno(R_maf, X_rng);
		Na_data[f][N_v] = (signed char)g;
		if (Ra_x)
			Ra_x[f] = (double)g;
		N_cF += (unsigned)g;
	}
	// The frequency counts founders only, e.g. 3 minor alleles among F = 2 founders gives 0.75 and
	// the drop is rejected.
	X_maf.R_maf = (double)N_cF / (2.0 * (double)F);
	if (X_maf.R_maf > 0.5)
		return -1;
	X_maf.N_minor = N_cF;
	unsigned N_c = N_cF;
	for (size_t r = 1; r < Xa_levels.size(); r++)
		for (int c : Xa_levels[r]) {
			xSample* Xp = Xa_sample[(size_t)c];
			// The visit mark must equal the sample's level plus one, the round that placed it.
			if (Xp->N_visited != r + 1)
				__halt(S_func, "SYSERR: Sample [%s] leveled as [%d] but visited at level [%d]",
					Xp->S_IID.c_str(), (int)Xp->N_visited, (int)r + 1);
			int t = 3 * Na_data[Na_fatherIdx[(size_t)c]][N_v] +
				Na_data[Na_motherIdx[(size_t)c]][N_v];
			int g = _transmit(t, X_rng);
			Na_data[c][N_v] = (signed char)g;
			if (Ra_x) {
				// A sample listed twice on the path would be written twice and halts.
				if (!std::isnan(Ra_x[c]))
					__halt(S_func, "Duplicated write");
				Ra_x[c] = (double)g;
			}
			N_c += (unsigned)g;
		}
	X_maf.N_allMinor = N_c;
	X_maf.N_allele = 2 * N;
	X_maf.R_allMaf = (double)N_c / (2.0 * (double)N);
	return N_c ? 1 : 0;
}

int cSimFamIO::_sim(const xPropPath& Xa_levels, unsigned N_v, double R_maf,
	std::mt19937_64& X_rng)
{
	const char* S_func = "_sim";
	// A drop with no minor allele is retried, up to 999 times in all. A rejected founder frequency
	// returns 0, and _makeVariant then calls again on the same stream.
	for (unsigned N_try = 1; N_try <= 999; N_try++) {
		int N_ret = _drop(Xa_levels, N_v, R_maf, X_rng, nullptr, S_func);
		if (N_ret < 0)
			return 0;
		if (N_ret)
			return 1;
	}
	__halt(S_func, "SYSERR : Too much tries in --simfam, maybe error?");
}

int cSimFamIO::_simsig(const xPropPath& Xa_levels, unsigned N_v, double R_maf,
	const cSymMatrix& M_invCov, cVector& V_y, double R_beta, std::mt19937_64& X_rng)
{
	const char* S_func = "_simsig";
	unsigned N = N_sample;
	// Repeats drops until the estimate bHat = (x'V⁻¹y)/(x'V⁻¹x), from phenotype y on genotypes x,
	// reaches |R_beta|. Returns 0 on a rejected founder frequency, as _sim does.
	for (unsigned N_try = 1;; N_try++) {
		// After 999 failures the run halts, unless --nostop is set. Then the phenotype is replaced
		// by new standard normal draws and the count starts again. u stays inside (0, 1), from
		// 1/(2^31-1) to (2^31-3)/(2^31-1), so qnorm gives a finite value.
		if (N_try > 999) {
			if (OPTION()->B_nostop != 1)
				__halt(S_func, "SYSERR : Too much tries in --simfam, maybe too strict beta[%g]?",
					R_beta);
			double* Ra_y = V_y.get();
			for (unsigned i = 0; i < N; i++) {
				double u = (double)(X_rng() % 2147483645u + 1) / 2147483647.0;
				if (std::isnan(u))
					__halt(S_func, "Invalid pheno");
				Ra_y[i] = qnorm(u, 0.0, 1.0, 1, 0);
			}
			__verbose(0, S_func, "Retry....\n");
			N_try = 1;
		}
		// Starts at NaN so that _drop's duplicate-write check works.
		cVector V_x(KALDEN_NAN, N);
		double* Ra_x = V_x.get();
		int N_ret = _drop(Xa_levels, N_v, R_maf, X_rng, Ra_x, S_func);
		if (N_ret < 0)
			return 0;
		if (!N_ret)
			continue;
		cVector V_t = M_invCov * V_x;
		const double* Ra_t = V_t.get();
		const double* Ra_y = V_y.get();
		double R_ty = 0.0, R_tx = 0.0;
		for (unsigned i = 0; i < N; i++) {
			R_ty += Ra_t[i] * Ra_y[i];
			R_tx += Ra_t[i] * Ra_x[i];
		}
		double R_bHat = R_ty / R_tx;
		if (std::isnan(R_bHat))
			__halt(S_func, "Error bHat");
		if (std::fabs(R_bHat) >= std::fabs(R_beta)) {
			__verbose(0, S_func, "Variant generated with beta[%g > %g] with [%d] tries\n", R_bHat,
				R_beta, (int)N_try);
			return 1;
		}
	}
}

void cSimFamIO::_makeVariant(unsigned N_v, double R_beta)
{
	// Each variant's stream depends only on the seed and the index, so its genotypes do not depend
	// on which thread makes it. The first N_nsig variants are significant: they use --sigmaf and
	// the first phenotype. The rest use Ra_simMaf. A call that returns 0 is repeated on the same
	// stream.
	std::mt19937_64 X_rng = simStream(N_seed, N_TAG_VARIANT, N_v);
	if (N_v < N_nsig) {
		cVector V_y(Ra_pheno[0], N_sample, 1);
		while (!_simsig(Xa_propPath, N_v, simOptions().R_sigmaf, *Cp_invPhenoCov, V_y, R_beta,
			X_rng))
			;
	} else
		while (!_sim(Xa_propPath, N_v, Ra_simMaf[N_v], X_rng))
			;
}

namespace {

// Handed to every worker: the simulation object, beta, one progress counter per thread and the
// thread count.
struct xGenShared {
	cIO* Cp_IO;                       // first member, as the callback wants it
	cSimFamIO* Cp_sim;
	double R_beta;
	std::atomic<unsigned>* Na_done;
	int N_thread;
};

} // namespace

// Makes the non-significant variants in the slot's range [N_start, N_end), counting each one in
// its own thread's counter. Only thread 0 reports, summing the counters with relaxed loads, so the
// total shown may lag behind.
int genMarker(int N_idxThread, void* Vp_shared, void* Vp_slot, void* /*Vp_result*/)
{
	const char* S_func = "genMarker";
	xGenShared* Xp = (xGenShared*)Vp_shared;
	xRangeSlot* Xp_slot = (xRangeSlot*)Vp_slot;
	cSimFamIO* Cp = Xp->Cp_sim;
	unsigned V = Cp->N_vrt;
	for (unsigned i = Xp_slot->N_start; i < Xp_slot->N_end; i++) {
		// Significant variants were made on the calling thread
		if (i >= Cp->nsig())
			Cp->_makeVariant(i, Xp->R_beta);
		Xp->Na_done[N_idxThread].fetch_add(1, std::memory_order_relaxed);
		if (N_idxThread == 0 && i % 1000 == 0) {
			unsigned N_sum = 0;
			for (int t = 0; t < Xp->N_thread; t++)
				N_sum += Xp->Na_done[t].load(std::memory_order_relaxed);
			__notice(0, S_func, "%d/%d SNPs processed...\r", (int)N_sum, (int)V);
		}
	}
	return 0;
}

void cSimFamIO::_generate(double R_beta)
{
	const char* S_func = "cSimFamIO";
	int N_pool = WORKER()->getThreadCount();
	// Runs serially when at most one thread is set or the pool has fewer than two. Otherwise the
	// significant variants are made first on this thread, since under --nostop they can rewrite
	// the shared phenotype vector. The pool then takes every index.
	if (OPTION()->N_thread <= 1 || N_pool < 2) {
		for (unsigned k = 0; k < N_vrt; k++) {
			_makeVariant(k, R_beta);
			if (k % 1000 == 0)
				__notice(0, S_func, "[%d/%d] variants simulated...\r", (int)k, (int)N_vrt);
		}
		return;
	}
	for (unsigned k = 0; k < N_nsig; k++)
		_makeVariant(k, R_beta);
	std::unique_ptr<std::atomic<unsigned>[]> Na_done(new std::atomic<unsigned>[N_pool]);
	// Each counter is stored to zero explicitly before the workers start adding to it.
	for (int t = 0; t < N_pool; t++)
		Na_done[t].store(0);
	xGenShared X_shared = { this, this, R_beta, Na_done.get(), N_pool };
	WORKER()->run(genMarker, forVariant_equal, &X_shared, nullptr, sizeof(xRangeSlot));
}

/*
 * Masking
 */

void cSimFamIO::_maskGenotypes()
{
	// Writes the complete genotypes to sim.ori.res, then sets M different cells to -9. A --nageno
	// below 1 is a fraction of the N·V cells, e.g. 0.1 with 100 samples and 1000 variants masks
	// 10000. A value of 1 or more must be a whole count and is capped at N·V.
	const char* S_func = "cSimFamIO";
	double x = simOptions().R_nageno;
	unsigned N = N_sample, V = N_vrt;
	__notice(0, S_func, "Export complete simulated data to [%s.sim.ori.res]\n", outPrefix());
	{
		xWriter Cp_out(cExporter::summon("sim.ori.res", 0, 0));
		for (unsigned s = 0; s < N; s++) {
			for (unsigned v = 0; v < V; v++)
				if (Na_data[s][v] == -9)
					Cp_out->put("NA\t");
				else
					Cp_out->fmt("%d\t", (int)Na_data[s][v]);
			Cp_out->put("\n");
		}
	}
	double T = (double)N * (double)V;
	uint64_t M = 0;
	if (x > 0.0 && x < 1.0)
		M = (uint64_t)(x * T);
	else {
		// Zero, negative and non-whole values of 1 or more all halt here.
		if (!(x >= 1.0) || x != std::floor(x))
			__halt(S_func, "Invalid value of --nageno [%g]", x);
		if (x > T) {
			__output("WARNING", 31, 1, S_func, "Too large number of missing[%g] assigned, adjusted "
				"to [%g]\n", x, T);
			M = (uint64_t)T;
		} else
			M = (uint64_t)x;
	}
	__notice(0, S_func, "[%lld] genotypes are marked as missing\n", (long long)M);
	std::mt19937_64 X_rng = simStream(N_seed, N_TAG_MASK, 0);
	uint64_t N_done = 0;
	// Cells are picked at random, and one already masked is picked again, so each masked cell is
	// counted once. Picks take longer as fewer unmasked cells remain.
	while (N_done < M) {
		unsigned v = (unsigned)(X_rng() % V);
		unsigned s = (unsigned)(X_rng() % N);
		if (Na_data[s][v] == -9)
			continue;
		if (N_done % 1000 == 0)
			__notice(0, S_func, "[%lld] genotypes remained...\r", (long long)N_done);
		Na_data[s][v] = -9;
		N_missGeno++;
		N_done++;
	}
}

/*
 * Trios
 */

cSimTrioIO::cSimTrioIO(unsigned N_trio, unsigned N_variant)
{
	// Builds N_trio trios with no pedigree links. The first 2·N_trio samples are flagged as
	// founders, phenotypes are 1 or 2 at random, and every genotype is uniform on 0, 1, 2,
	// independent of the others.
	N_vrt = N_vrtOrig = N_variant;
	N_sample = N_sampOrig = 3 * N_trio;
	_initMemories(0);
	Ba_isCont[0] = 0;
	std::mt19937_64 X_rng = simStream((uint32_t)OPTION()->N_seed, N_TAG_TRIO, 0);
	for (unsigned i = 0; i < N_sample; i++) {
		Ba_isFounder[i] = i < 2 * N_trio ? 1 : 0;
		Ra_pheno[0][i] = (double)(X_rng() % 2 + 1);
	}
	for (unsigned i = 0; i < N_sample; i++)
		for (unsigned v = 0; v < N_vrt; v++)
			Na_data[i][v] = (signed char)(X_rng() % 3);
	N_founder = 2 * N_trio;
}

/*
 * COSI helpers
 */

std::vector<std::string> findCOSI(const char* S_prefix, unsigned* Np_count)
{
	const char* S_func = "findCOSI";
	std::string S_pre = S_prefix ? S_prefix : "";
	// Splits at the last slash; e.g. "out/run" gives directory "out" and base "run", while "run"
	// gives "." and "run".
	size_t N_slash = S_pre.rfind('/');
	std::string S_dir = N_slash == std::string::npos ? "." : S_pre.substr(0, N_slash);
	std::string S_base = N_slash == std::string::npos ? S_pre : S_pre.substr(N_slash + 1);
	DIR* H_dir = opendir(S_dir.c_str());
	if (!H_dir)
		__halt(S_func, "Failed to open directory [%s]", S_dir.c_str());
	std::map<std::string, int> Xm_pop;
	while (struct dirent* Xp_ent = readdir(H_dir))
		if (S_base == Xp_ent->d_name)
			__notice(0, S_func, "%s\n", Xp_ent->d_name);
	closedir(H_dir);
	__notice(0, S_func, "[%d] COSI populations detected\n", (int)Xm_pop.size());
	std::vector<std::string> Sa_pop;
	// Only names with count 2 are returned, in sorted order. The count is also written through
	// Np_count when that pointer is not null.
	for (auto& X : Xm_pop)
		if (X.second == 2)
			Sa_pop.push_back(X.first);
	if (Np_count)
		*Np_count = (unsigned)Sa_pop.size();
	return Sa_pop;
}

void loadCOSI(const char* S_prefix, const std::vector<std::string>& Sa_pop)
{
	const char* S_func = "loadCOSI";
	std::vector<std::unique_ptr<cStrFile> > Xa_pos;
	for (const std::string& S_p : Sa_pop) {
		std::string S_path = std::string(S_prefix) + ".pos-" + S_p;
		Xa_pos.emplace_back(new cStrFile(S_path.c_str(), "COSI result POS"));
	}
	// Joins the second and third tokens of a line; a line with fewer tokens leaves the missing
	// ones empty.
	auto fn_key = [](std::string& S_line) {
		char* Sp_cur = &S_line[0];
		char* Sp_next = nullptr;
		std::string S_tok[3];
		for (int k = 0; k < 3 && Sp_cur; k++) {
			_getString(&Sp_cur, &Sp_next, "_getString");
			S_tok[k] = Sp_cur;
			Sp_cur = Sp_next;
		}
		return S_tok[1] + S_tok[2];
	};
	// Reads the POS files in step. A file that ends early or late, or a line whose key differs
	// from the first population's, halts.
	if (!Xa_pos.empty()) {
		std::string S_line;
		for (int N_line = 1; Xa_pos[0]->gets(S_line); N_line++) {
			std::string S_key = fn_key(S_line);
			for (size_t p = 1; p < Xa_pos.size(); p++) {
				if (!Xa_pos[p]->gets(S_line))
					__halt(S_func, "File [%s.pos-%s] have different POS size with others!",
						S_prefix, Sa_pop[p].c_str());
				if (fn_key(S_line) != S_key)
					__halt(S_func, "Contents of POS file are different at line [%d]", N_line);
			}
		}
		for (size_t p = 1; p < Xa_pos.size(); p++)
			if (Xa_pos[p]->gets(S_line))
				__halt(S_func, "File [%s.pos-%s] have different POS size with others!", S_prefix,
					Sa_pop[p].c_str());
	}
	Xa_pos.clear();
	for (const std::string& S_p : Sa_pop) {
		std::string S_path = std::string(S_prefix) + ".hap-" + S_p;
		cStrFile C_hap(S_path.c_str(), "COSI result HAP");
	}
}

std::string _findfile_sub(const char* S_name)
{
	if (!S_name)
		return "";
	const char* Sp = strstr(S_name, ".hap");
	if (!Sp)
		Sp = strstr(S_name, ".pos");
	if (!Sp)
		return "";
	size_t N_at = (size_t)(Sp - S_name);
	size_t N_len = strlen(S_name);
	// Returns empty unless the length and prefix checks pass. E.g. ".hap-EUR" has the marker at
	// offset 0, passes, and gives "EUR", the text five characters past the marker.
	if (N_len < N_at * 2 || memcmp(S_name, Sp, N_at) != 0 || N_len < N_at + 5)
		return "";
	return std::string(Sp + 5);
}

} // namespace TORVEL
