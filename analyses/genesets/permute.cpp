// Permutation sources: random rearrangements, sequence files and values
// files, and the factory that chooses among them.
#include "analyses/genesets/permute.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/stream.h"
#include "utils/linalg/matrices/std.h"
#include "utils/rand.h"
#include "utils/util.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

namespace {

// Descriptions passed to cStrFile when each kind of file is opened; S_noPath is the halt message
// for a missing path with every file-based permuter.
const char* const S_seqDesc = "Permutation sequence file";
const char* const S_valDesc = "Permutation values file";
const char* const S_noPath = "SYSERR: Pre-sequence permutation requires permutation sequence file!";


// The integers of a line; a token that is not a whole decimal integer in
// the int range makes the line hold none.
void _lineInts(const std::string& S_line, std::vector<long>& Na_out)
{
	std::vector<std::string> Sa_tok;
	splitFields(S_line, Sa_tok);
	Na_out.clear();
	for (const std::string& S : Sa_tok) {
		char* Sp_end = nullptr;
		errno = 0;
		// The end pointer check rejects tokens such as "12a", and the explicit bounds reject
		// values that fit a long but not an int; an empty line yields no tokens and so an empty
		// result, which callers report as a count mismatch.
		long N = strtol(S.c_str(), &Sp_end, 10);
		if (Sp_end == S.c_str() || *Sp_end != '\0' || errno == ERANGE || N < INT_MIN ||
			N > INT_MAX) {
			Na_out.clear();
			return;
		}
		Na_out.push_back(N);
	}
}

// The real values of a line (kd_str2dbl); a token that is not a number
// (NA, words) makes the line hold none.
void _lineReals(const std::string& S_line, std::vector<double>& Ra_out)
{
	std::vector<std::string> Sa_tok;
	splitFields(S_line, Sa_tok);
	Ra_out.clear();
	for (const std::string& S : Sa_tok) {
		double R = 0.0;
		if (!kd_isReal(S.c_str(), &R)) {
			Ra_out.clear();
			return;
		}
		Ra_out.push_back(R);
	}
}

// The argument order differs from _haltValCount: the expected count comes before the found count
// and the line.
[[noreturn]] void _haltSeqCount(const char* S_func, unsigned N_sz, size_t N_found,
	unsigned N_line, const std::string& S_path)
{
	__halt(S_func, "Number of sample should be [%d], but [%d] in line [%d] of [%s]", (int)N_sz,
		(int)N_found, (int)N_line, S_path.c_str());
}

[[noreturn]] void _haltValCount(const char* S_func, unsigned N_line, size_t N_found,
	unsigned N_sz, const std::string& S_path)
{
	__halt(S_func,
		"Line [%d] of permutation values file contains [%d] samples (expected [%d] samples) in [%s]",
		(int)N_line, (int)N_found, (int)N_sz, S_path.c_str());
}

// Number of analysed samples: the 0 bytes among the dataset's N_sample mask
// bytes.
unsigned _maskCount(cIO* Cp_IO, const char* Ba_mask)
{
	// cFilePermuter sizes itself with this count, and its _put reads one Na_column entry for each
	// position below it.
	unsigned N = 0;
	for (unsigned i = 0; i < Cp_IO->N_sample; i++)
		if (Ba_mask[i] == 0)
			N++;
	return N;
}

// Reads the header line of a values file and gives the column of every
// analysed sample (dataset order). Stops the run on an empty file, on
// analysed samples missing from the header, and on a header naming more
// samples than a line holds values.
void _readValHeader(const char* S_func, cIO* Cp_IO, cStrFile& C_file, const std::string& S_path,
	const char* Ba_mask, std::vector<unsigned>& Na_column)
{
	std::string S_line;
	if (!C_file.gets(S_line))
		__halt(S_func, "No data is found in permutation values file! [%s]", S_path.c_str());
	std::vector<std::string> Sa_head;
	splitFields(S_line, Sa_head);

	// IID -> column (-1 until the header names it)
	std::map<std::string, long> Xm_col;
	for (xSample* Xp : Cp_IO->Xa_sample)
		if (Xp->N_idx >= 0 && Ba_mask[Xp->N_idx] == 0)
			Xm_col[Xp->S_IID] = -1;
	for (size_t i = 0; i < Sa_head.size(); i++) {
		auto X_it = Xm_col.find(Sa_head[i]);
		if (X_it != Xm_col.end())
			X_it->second = (long)i;
	}
	unsigned N_missing = 0;
	// The map is iterated in IID order, so the warnings come sorted by IID and not in dataset
	// order.
	for (auto& X : Xm_col)
		if (X.second < 0) {
			__output("WARNING", 31, 1, S_func,
				"Sample IID [%s] does not exist in permutation values file!\n", X.first.c_str());
			N_missing++;
		}
	if (N_missing)
		__halt(S_func,
			"[%d] samples in the dataset does not exist in permutation values file, can't proceed! "
			"(header in line [1] of [%s])", (int)N_missing, S_path.c_str());

	// Every values line holds one value per analysed sample; a header with
	// more names would put columns past the end of a line.
	unsigned N_sz = (unsigned)Xm_col.size();
	// Example: with 3 analysed samples, a 4-name header halts here, because a column index of 3
	// would be past a 3-value line.
	if (Sa_head.size() > N_sz)
		__halt(S_func,
			"Header of permutation values file names [%d] samples, but each line holds [%d] "
			"values (one per analysed sample), in line [1] of [%s]",
			(int)Sa_head.size(), (int)N_sz, S_path.c_str());

	// Example: header "B A C" and dataset samples A, B, C give columns 1, 0, 2, so _put sets
	// sample A from the second value of each line.
	Na_column.clear();
	for (xSample* Xp : Cp_IO->Xa_sample)
		if (Xp->N_idx >= 0 && Ba_mask[Xp->N_idx] == 0)
			Na_column.push_back((unsigned)Xm_col[Xp->S_IID]);
}

// Called by the single-row get overloads when more than one phenotype row is held.
[[noreturn]] void _haltSingle()
{
	__halt("get", "Have multiple phenotypes but single permutation asked");
}

// Order of the random permutation keyed by (base, index, replacement): for
// position i, the (k+1)-th of the samples not yet placed, k = r mod (n - i).
// Na_tree is a Fenwick tree of the samples still available.
void _orderFor(uint32_t N_base, unsigned N_sz, unsigned N_index, unsigned N_again,
	std::vector<unsigned>& Na_order, std::vector<unsigned>& Na_tree)
{
	// Na_tree is 1-based, so it needs one slot more than there are samples.
	Na_order.resize(N_sz);
	Na_tree.resize((size_t)N_sz + 1);
	if (N_sz == 0)
		return;
	Na_tree[0] = 0;
	// With every sample available, slot j counts the lowest set bit of j; for 6 samples the tree
	// is 1, 2, 1, 4, 1, 2.
	for (size_t j = 1; j <= N_sz; j++)
		Na_tree[j] = (unsigned)(j & (~j + 1));
	// N_top is the largest power of two not above N_sz (4 for 6 samples); the nonzero test stops
	// the shift from wrapping.
	unsigned N_top = 1;
	while ((N_top << 1) <= N_sz && (N_top << 1) != 0)
		N_top <<= 1;

	// The same (base, index, replacement) triple always seeds the same stream, which lets orderOf
	// rebuild any delivered order, and each new replacement count gives a different one.
	std::seed_seq X_seq{ (uint32_t)N_base, (uint32_t)N_index, (uint32_t)N_again };
	std::mt19937 X_gen(X_seq);
	for (unsigned i = 0; i < N_sz; i++) {
		uint32_t N_r = (uint32_t)X_gen();
		unsigned N_k = N_r % (N_sz - i);
		// The smallest position whose prefix count exceeds k
		unsigned N_pos = 0;
		// Example: 6 samples all available and k = 4: step 4 takes tree[4] = 4 (pos 4, k 0), and
		// steps 2 and 1 see counts above 0, so pos stays 4, the fifth sample.
		for (unsigned N_step = N_top; N_step; N_step >>= 1) {
			unsigned N_next = N_pos + N_step;
			if (N_next <= N_sz && Na_tree[N_next] <= N_k) {
				N_pos = N_next;
				N_k -= Na_tree[N_next];
			}
		}
		// The descent leaves the count of positions before the chosen one, which is the sample's
		// 0-based index.
		Na_order[i] = N_pos;
		// The chosen sample sits at tree index pos+1; each covering slot loses one so later draws
		// skip it.
		for (unsigned j = N_pos + 1; j <= N_sz; j += j & (~j + 1))
			Na_tree[j]--;
	}
}

} // namespace

/*
 * cPermuter
 */

cPermuter::~cPermuter() {}

void cPermuter::setSize(unsigned N_inpSample, unsigned N_inpCov)
{
	N_sample = N_inpSample;
	N_covCount = N_inpCov;
}

unsigned cPermuter::_fetchedCount() const
{
	// N_fetched is atomic, so the count can be read without taking the mutex.
	return N_fetched.load();
}

void cPermuter::_checkShape(const char* S_func, unsigned N_phenRows, unsigned N_phenCols,
	const cStdMatrix& C_cov) const
{
	// Only lower bounds are checked: outputs may be larger than the permuted size, and covariate
	// columns matter only when covariates exist.
	if (N_phenRows < N_phenCount || N_phenCols < N_sample)
		__halt(S_func, "SYSERR: Permuted phenotype output is [%u x %u], expected [%u x %u]",
			N_phenRows, N_phenCols, N_phenCount, N_sample);
	if (C_cov.row() < N_covCount || (N_covCount && C_cov.col() < N_sample))
		__halt(S_func, "SYSERR: Permuted covariate output is [%u x %u], expected [%u x %u]",
			C_cov.row(), C_cov.col(), N_covCount, N_sample);
}

char cPermuter::_fetch(const void* Vp_key, double* Ra_phen, double** Ra_phenRows,
	double** Ra_cov, unsigned* Np_index)
{
	// One lock covers isEnd and get, since line-based isEnd reads ahead a line that get then
	// consumes.
	std::lock_guard<std::mutex> X_lock(H_mutex);
	if (isEnd())
		return 0;
	unsigned N_index = N_fetched.load();
	// The current index and replacement are set before get, because cSimplePermuter::_draw keys
	// its order on them.
	N_curIndex = N_index;
	N_curAgain = 0;
	if (Ra_phenRows)
		get(Ra_phenRows, Ra_cov);
	else
		get(Ra_phen, Ra_cov);
	// Deliveries are keyed by output buffer address, so a new fetch into the same buffer resets
	// its replacement count to 0.
	Xm_delivered[Vp_key] = xDelivery{ N_index, 0 };
	// The count is raised only after get succeeds, so cSimplePermuter::isEnd compares delivered
	// permutations against the limit.
	N_fetched.store(N_index + 1);
	if (Np_index)
		*Np_index = N_index;
	return 1;
}

void cPermuter::_fetchAgain(const void* Vp_key, double* Ra_phen, double** Ra_phenRows,
	double** Ra_cov)
{
	std::lock_guard<std::mutex> X_lock(H_mutex);
	auto X_it = Xm_delivered.find(Vp_key);
	if (X_it == Xm_delivered.end())
		__halt("fetchAgain", "SYSERR: Replacement permutation asked for outputs that "
			"received no permutation");
	// Example: the second fetchAgain on a buffer given index 5 asks for (5, 2). Sequence and
	// values permuters ignore this and leave the outputs as they were.
	X_it->second.N_again++;
	N_curIndex = X_it->second.N_index;
	N_curAgain = X_it->second.N_again;
	if (Ra_phenRows)
		getAgain(Ra_phenRows, Ra_cov);
	else
		getAgain(Ra_phen, Ra_cov);
}

char cPermuter::fetch(cVector& C_phen, cStdMatrix& C_cov, unsigned* Np_index)
{
	// Whether one row may be asked for is get's question
	_checkShape("fetch", N_phenCount, C_phen.size(), C_cov);
	// The vector's buffer is both the delivery key and the single-row output, so fetchAgain must
	// pass the same vector to find it.
	return _fetch(C_phen.get(), C_phen.get(), nullptr, C_cov.get(), Np_index);
}

char cPermuter::fetch(cStdMatrix& C_phen, cStdMatrix& C_cov, unsigned* Np_index)
{
	_checkShape("fetch", C_phen.row(), C_phen.col(), C_cov);
	return _fetch(C_phen.get(), nullptr, C_phen.get(), C_cov.get(), Np_index);
}

void cPermuter::fetchAgain(cVector& C_phen, cStdMatrix& C_cov)
{
	_checkShape("fetchAgain", N_phenCount, C_phen.size(), C_cov);
	_fetchAgain(C_phen.get(), C_phen.get(), nullptr, C_cov.get());
}

void cPermuter::fetchAgain(cStdMatrix& C_phen, cStdMatrix& C_cov)
{
	_checkShape("fetchAgain", C_phen.row(), C_phen.col(), C_cov);
	_fetchAgain(C_phen.get(), nullptr, C_phen.get(), C_cov.get());
}

cPermuter* cPermuter::summon(cIO* Cp_IO, double** Ra_phen, unsigned N_phen, unsigned N_sz,
	double** Ra_cov, unsigned N_cov, char* Ba_mask)
{
	static const char* const S_func = "summon";
	cOption* Cp_opt = OPTION();
	const bool B_nperm = Cp_opt->isAssigned("nperm") != 0;
	const bool B_seq = Cp_opt->isAssigned("seqperm") != 0;
	const bool B_file = Cp_opt->isAssigned("permfile") != 0;
	// Exactly one of the three options must be assigned.
	const int N_given = (int)B_nperm + (int)B_seq + (int)B_file;
	if (N_given == 0)
		__halt(S_func, "One of --nperm, --seqperm, --permfile is required!");
	if (N_given > 1)
		__halt(S_func, "--nperm, --seqperm, --permfile are mutually exclusive!");

	if (B_file) {
		if (!Cp_opt->S_permfile)
			__halt(S_func, "%s", S_noPath);
		// A values line fills one phenotype row; several phenotypes have no
		// layout in these files.
		if (N_phen > 1)
			__halt(S_func, "--permfile serves a single phenotype, but [%d] phenotypes are "
				"analysed", (int)N_phen);
		// The whole file is checked before the permuter is built, so format errors stop the run
		// before analysis; the constructor then reopens the file.
		unsigned N_count = cFilePermuter::validate(Cp_IO, Cp_opt->S_permfile, Ba_mask);
		__output("NOTE", 32, 1, S_func,
			"External permutation values file [%s] loaded, [%d] permutations\n",
			Cp_opt->S_permfile, (int)N_count);
		// No phenotype source is passed, since the values come from the file itself.
		return new cFilePermuter(Cp_IO, Ra_cov, N_cov, Cp_opt->S_permfile, Ba_mask);
	}
	if (B_seq) {
		if (!Cp_opt->S_seqperm)
			__halt(S_func, "%s", S_noPath);
		unsigned N_count = cSeqPermuter::validate(Cp_opt->S_seqperm, N_sz);
		__output("NOTE", 32, 1, S_func,
			"External permutation sequence file [%s] loaded, [%d] permutations\n",
			Cp_opt->S_seqperm, (int)N_count);
		return new cSeqPermuter(Ra_phen, N_phen, N_sz, Ra_cov, N_cov, Cp_opt->S_seqperm);
	}
	// A non-positive --nperm gives a limit of 0, so isEnd is true at once.
	int N_perm = Cp_opt->N_nperm;
	return new cSimplePermuter(Ra_phen, N_phen, N_sz, Ra_cov, N_cov,
		N_perm > 0 ? (unsigned)N_perm : 0u);
}

/*
 * cSimplePermuter
 */

cSimplePermuter::cSimplePermuter(double** Ra_phen, unsigned N_phen, unsigned N_sz,
	double** Ra_cov, unsigned N_cov, unsigned N_perm)
{
	setSize(N_sz, N_cov);
	N_phenCount = N_phen;
	if (N_perm != 0)
		N_limit = N_perm;
	else
		N_limit = OPTION()->N_nperm > 0 ? (unsigned)OPTION()->N_nperm : 0u;
	// Only row pointers are copied, and the caller's rows must outlive the permuter; the array has
	// at least one slot even for zero phenotypes.
	Ra_phenSrc = new double*[N_phen ? N_phen : 1];
	for (unsigned i = 0; i < N_phen; i++)
		Ra_phenSrc[i] = Ra_phen[i];
	Ra_covSrc = Ra_cov;
	// Drawn once from the shared generator; every order of this permuter derives from it.
	N_base = (uint32_t)cKaldenRandom::getInstance()->genrand_int32();
}

cSimplePermuter::cSimplePermuter(double* Ra_phen, unsigned N_sz, double** Ra_cov,
	unsigned N_cov, unsigned N_perm)
	: cSimplePermuter(&Ra_phen, 1, N_sz, Ra_cov, N_cov, N_perm)
{
}

cSimplePermuter::~cSimplePermuter()
{
	delete[] Ra_phenSrc;
}

char cSimplePermuter::isEnd()
{
	return _fetchedCount() >= N_limit;
}

unsigned cSimplePermuter::getPermCnt()
{
	return _fetchedCount();
}

void cSimplePermuter::_draw()
{
	_orderFor(N_base, getSize(), N_curIndex, N_curAgain, Na_order, Na_tree);
}

// Uses its own buffers, so rebuilding an order leaves the members used by get untouched.
std::vector<unsigned> cSimplePermuter::orderOf(unsigned N_index, unsigned N_again)
{
	std::vector<unsigned> Na_ord, Na_work;
	_orderFor(N_base, getSize(), N_index, N_again, Na_ord, Na_work);
	return Na_ord;
}

void cSimplePermuter::_apply(double* Ra_phen, double** Ra_phenRows, double** Ra_cov) const
{
	const unsigned N = getSize();
	for (unsigned r = 0; r < N_phenCount; r++) {
		double* Ra_out = Ra_phenRows ? Ra_phenRows[r] : Ra_phen;
		const double* Ra_src = Ra_phenSrc[r];
		// Output position i takes sample Na_order[i]: order 2, 0, 1 turns a, b, c into c, a, b.
		// Covariates use the same order, so each sample's values stay together.
		for (unsigned i = 0; i < N; i++)
			Ra_out[i] = Ra_src[Na_order[i]];
	}
	for (unsigned r = 0; r < getSizeCov(); r++) {
		const double* Ra_src = Ra_covSrc[r];
		for (unsigned i = 0; i < N; i++)
			Ra_cov[r][i] = Ra_src[Na_order[i]];
	}
}

void cSimplePermuter::get(double* Ra_phen, double** Ra_cov)
{
	if (N_phenCount != 1)
		_haltSingle();
	_draw();
	_apply(Ra_phen, nullptr, Ra_cov);
}

void cSimplePermuter::get(double** Ra_phen, double** Ra_cov)
{
	_draw();
	_apply(nullptr, Ra_phen, Ra_cov);
}

// Repeating get is enough, since _fetchAgain has already set a fresh replacement count for _draw.
void cSimplePermuter::getAgain(double* Ra_phen, double** Ra_cov)
{
	get(Ra_phen, Ra_cov);
}

void cSimplePermuter::getAgain(double** Ra_phen, double** Ra_cov)
{
	get(Ra_phen, Ra_cov);
}

/*
 * cSeqPermuter
 */

unsigned cSeqPermuter::validate(const char* S_path, unsigned N_sz)
{
	if (!S_path)
		__halt("summon", "%s", S_noPath);
	cStrFile C_file(S_path, S_seqDesc);
	std::string S_line;
	std::vector<long> Na_val;
	unsigned N_line = 0;
	while (C_file.gets(S_line)) {
		N_line++;
		_lineInts(S_line, Na_val);
		// Every line, empty ones included, must hold exactly N_sz integers, and each line counts
		// as one permutation.
		if (Na_val.size() != N_sz)
			_haltSeqCount("summon", N_sz, Na_val.size(), N_line, S_path);
	}
	return N_line;
}

cSeqPermuter::cSeqPermuter(double** Ra_phen, unsigned N_phen, unsigned N_sz, double** Ra_cov,
	unsigned N_cov, const char* S_inpPath)
{
	if (!S_inpPath)
		__halt("cSeqPermuter", "%s", S_noPath);
	setSize(N_sz, N_cov);
	N_phenCount = N_phen;
	Ra_phenSrc = Ra_phen;
	Ra_covSrc = Ra_cov;
	S_path = S_inpPath;
	Cp_file = new cStrFile(S_inpPath, S_seqDesc);
}

cSeqPermuter::cSeqPermuter(double* Ra_phen, unsigned N_sz, double** Ra_cov, unsigned N_cov,
	const char* S_inpPath)
{
	if (!S_inpPath)
		__halt("cSeqPermuter", "%s", S_noPath);
	setSize(N_sz, N_cov);
	N_phenCount = 1;
	// The one row is kept as a row array of its own
	Ra_phenSrc = new double*[1];
	Ra_phenSrc[0] = Ra_phen;
	B_ownRows = 1;
	Ra_covSrc = Ra_cov;
	S_path = S_inpPath;
	Cp_file = new cStrFile(S_inpPath, S_seqDesc);
}

cLinePermuter::~cLinePermuter()
{
	delete Cp_file;
}

// Reads one line ahead and keeps it until _put consumes it, so calling isEnd again without get
// does not skip lines.
char cLinePermuter::isEnd()
{
	if (B_have)
		return 0;
	if (!Cp_file->gets(S_line))
		return 1;
	N_line++;
	B_have = 1;
	return 0;
}

unsigned cLinePermuter::getPermCnt()
{
	return _fetchedCount();
}

cSeqPermuter::~cSeqPermuter()
{
	if (B_ownRows)
		delete[] Ra_phenSrc;
}

void cSeqPermuter::_put(double* Ra_phen, double** Ra_phenRows, double** Ra_cov)
{
	// Halts if get comes without an isEnd that found a line.
	if (!B_have)
		__halt("get", "SYSERR: EOF check of permutation sequence file incomplete");
	B_have = 0;
	const unsigned N = getSize();
	std::vector<long> Na_idx;
	_lineInts(S_line, Na_idx);
	if (Na_idx.size() != N)
		_haltSeqCount("get", N, Na_idx.size(), N_line, S_path);
	// Indices are 0-based: a line "2 0 1" gives the third, first and second samples' values.
	for (unsigned i = 0; i < N; i++)
		if (Na_idx[i] < 0 || Na_idx[i] >= (long)N)
			__halt("get", "[%d]th sample index [%d] in line [%d] exceeds # of samples [%d] of [%s]",
				(int)(i + 1), (int)Na_idx[i], (int)N_line, (int)N, S_path.c_str());
	for (unsigned r = 0; r < N_phenCount; r++) {
		double* Ra_out = Ra_phenRows ? Ra_phenRows[r] : Ra_phen;
		for (unsigned i = 0; i < N; i++)
			Ra_out[i] = Ra_phenSrc[r][Na_idx[i]];
	}
	for (unsigned r = 0; r < getSizeCov(); r++)
		for (unsigned i = 0; i < N; i++)
			Ra_cov[r][i] = Ra_covSrc[r][Na_idx[i]];
}

void cSeqPermuter::get(double* Ra_phen, double** Ra_cov)
{
	if (N_phenCount != 1)
		_haltSingle();
	_put(Ra_phen, nullptr, Ra_cov);
}

void cSeqPermuter::get(double** Ra_phen, double** Ra_cov)
{
	_put(nullptr, Ra_phen, Ra_cov);
}

// A replacement is not available from a sequence file: the outputs keep the line from the previous
// fetch.
void cSeqPermuter::getAgain(double*, double**) {}
void cSeqPermuter::getAgain(double**, double**) {}

/*
 * cFilePermuter
 */

unsigned cFilePermuter::validate(cIO* Cp_IO, const char* S_path, const char* Ba_mask)
{
	static const char* const S_func = "summon";
	if (!S_path)
		__halt(S_func, "%s", S_noPath);
	cStrFile C_file(S_path, S_valDesc);
	std::vector<unsigned> Na_column;
	_readValHeader(S_func, Cp_IO, C_file, S_path, Ba_mask, Na_column);
	const unsigned N_sz = (unsigned)Na_column.size();
	std::string S_line;
	std::vector<double> Ra_val;
	unsigned N_line = 1, N_count = 0;
	while (C_file.gets(S_line)) {
		N_line++;
		_lineReals(S_line, Ra_val);
		if (Ra_val.size() != N_sz)
			_haltValCount(S_func, N_line, Ra_val.size(), N_sz, S_path);
		N_count++;
	}
	return N_count;
}

cFilePermuter::cFilePermuter(cIO* Cp_IO, double** Ra_cov, unsigned N_cov,
	const char* S_inpPath, const char* Ba_mask)
{
	static const char* const S_func = "cFilePermuter";
	if (!S_inpPath)
		__halt(S_func, "%s", S_noPath);
	// This is only a warning: the covariates are still copied to the outputs unchanged.
	if (N_cov > 0)
		__output("WARNING", 31, 1, S_func,
			"File-based permutation does not support covariate permutation!\n");
	S_path = S_inpPath;
	Ra_covSrc = Ra_cov;
	Cp_file = new cStrFile(S_inpPath, S_valDesc);
	// Reading the header here leaves the file at the first values line for isEnd.
	_readValHeader(S_func, Cp_IO, *Cp_file, S_path, Ba_mask, Na_column);
	N_line = 1;
	N_phenCount = 1;
	setSize(_maskCount(Cp_IO, Ba_mask), N_cov);
}

void cFilePermuter::_put(double* Ra_phen, double** Ra_cov)
{
	if (!B_have)
		__halt("get", "SYSERR: EOF check of permutation values file incomplete");
	B_have = 0;
	const unsigned N = getSize();
	std::vector<double> Ra_val;
	_lineReals(S_line, Ra_val);
	if (Ra_val.size() != N)
		_haltValCount("get", N_line, Ra_val.size(), N, S_path);
	// Position j gets the value in the header column of the j-th analysed sample.
	for (unsigned j = 0; j < N; j++)
		Ra_phen[j] = Ra_val[Na_column[j]];
	// The covariates are not permuted: the outputs get them as they are
	for (unsigned r = 0; r < getSizeCov(); r++)
		memcpy(Ra_cov[r], Ra_covSrc[r], sizeof(double) * N);
}

void cFilePermuter::get(double* Ra_phen, double** Ra_cov)
{
	_put(Ra_phen, Ra_cov);
}

void cFilePermuter::get(double** Ra_phen, double** Ra_cov)
{
	// Only the first row is filled, since N_phenCount is 1 and summon refuses more than one
	// phenotype.
	_put(Ra_phen[0], Ra_cov);
}

// Replacement does nothing, leaving the previous values line in the outputs.
void cFilePermuter::getAgain(double*, double**) {}
void cFilePermuter::getAgain(double**, double**) {}

} // namespace TORVEL
