// The pathway analysis object: set-up, run modes and the analysis pass.
#include "analyses/pathway/vestral.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <exception>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <set>
#include <deque>
#include <memory>
#include <mutex>

#include "analyses/pathway/gesca_cv.h"
#include "analyses/genesets/permute.h"
#include "analyses/relatedness/ppp.h"
#include "analyses/pathway/vestral_cv.h"
#include "analyses/pathway/vestral_gee.h"
#include "analyses/pathway/vestral_gene.h"
#include "analyses/pathway/vestral_glm.h"
#include "analyses/pathway/vestral_grid.h"
#include "analyses/pathway/vestral_multi.h"
#include "analyses/pathway/vestral_multires.h"
#include "analyses/pathway/vestral_pval.h"
#include "core/common.h"
#include "core/errtable.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/progress.h"
#include "core/worker.h"
#include "core/stream.h"
#include "core/exporter.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrix_export.h"
#include "core/memmgr.h"
#include "utils/rand.h"
#include "core/timer.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

namespace {

// Guards every append of one permutation's results.
std::mutex H_permInsertSync;

// Attempts of one permutation before it is given up.
const unsigned N_maxAttempt = 3;

// Size of the gene matrix's cross-products from which a thread fits two
// permutations in step (beyond the last-level cache of the processors the
// program runs on)
const double N_stepBytes = 32.0 * 1024 * 1024;

// Permutations a thread fits in step at most, where it does: each group
// reads C once per iteration for all its fits, and takes the working memory
// of that many fits
const unsigned N_stepGroup = 3;

const char* const S_corrNames[] = { "independence", "exchangeable", "AR-1", "unstructured" };

// Results of one permutation fit.
struct xPermResult {
	unsigned N_order = 0;               // permutation number b
	int N_iter = 0;                     // iterations of the successful fit
	std::vector<double> Ra_coef;        // F x M
	std::vector<double> Ra_slotW;       // S
	double R_dev = KALDEN_NAN;
	std::unique_ptr<cVector> Cp_var;    // several phenotypes, no GEE
	std::unique_ptr<cSymMatrix> Cp_cov;
};

} // namespace

// The threads that have no more permutations to fetch help the groups
// still being fitted: they wait here for tasks (the parts of a group's
// iterations, run_VESTRAL_inStep) until every thread is out of
// permutations. A task runs on exactly one thread. A group's owner runs its
// own tasks too, so that a group never waits for a task nobody took, and
// while the last of them run elsewhere it takes the other groups' tasks
// rather than wait idle. Tasks are handed out batch after batch, oldest
// first; a batch lives on its owner's stack until its last task is over.
class cVestralHelpBoard : public xVestralHelp {
	struct xBatch {
		xTask Fp = nullptr;
		void* Vp = nullptr;
		size_t N = 0;
		size_t N_next = 0;   // the next task to hand out
		size_t N_left = 0;   // tasks not over
		std::exception_ptr X_error;
	};
	std::mutex H;
	// Tasks posted, a batch over, or every thread out of permutations
	std::condition_variable C_work;
	std::deque<xBatch*> Xa_open;   // batches with tasks not handed out
	size_t N_queued = 0;           // tasks not handed out, over every batch
	unsigned N_idle = 0;           // threads waiting for tasks
	unsigned N_owners = 0;         // threads that may still post tasks
	bool B_over = false;

	// The next task of X_b, handed out under H and run with H released
	void _runNext(std::unique_lock<std::mutex>& X_lock, xBatch& X_b)
	{
		const size_t i = X_b.N_next++;
		N_queued--;
		if (X_b.N_next == X_b.N)
			Xa_open.erase(std::find(Xa_open.begin(), Xa_open.end(), &X_b));
		X_lock.unlock();
		std::exception_ptr X_err;
		try {
			X_b.Fp(X_b.Vp, i);
		} catch (...) {
			X_err = std::current_exception();
		}
		X_lock.lock();
		if (X_err && !X_b.X_error)
			X_b.X_error = X_err;
		if (--X_b.N_left == 0)
			C_work.notify_all();
	}

public:
	unsigned spare() override
	{
		std::lock_guard<std::mutex> X_lock(H);
		return N_idle > N_queued ? N_idle - (unsigned)N_queued : 0;
	}

	void run(xTask Fp, void* Vp, size_t N) override
	{
		if (!N)
			return;
		xBatch X_b;
		X_b.Fp = Fp;
		X_b.Vp = Vp;
		X_b.N = X_b.N_left = N;
		std::unique_lock<std::mutex> X_lock(H);
		Xa_open.push_back(&X_b);
		N_queued += N;
		if (N > 1)
			C_work.notify_all();
		// This batch's tasks no helper has taken yet, then the others'
		// while those of this batch run elsewhere
		while (X_b.N_left) {
			if (X_b.N_next < X_b.N)
				_runNext(X_lock, X_b);
			else if (!Xa_open.empty())
				_runNext(X_lock, *Xa_open.front());
			else
				C_work.wait(X_lock, [this, &X_b] { return !X_b.N_left || !Xa_open.empty(); });
		}
		if (X_b.X_error)
			std::rethrow_exception(X_b.X_error);
	}

	// A thread that fetches permutations (it may post tasks)
	void join()
	{
		std::lock_guard<std::mutex> X_lock(H);
		N_owners++;
	}

	// A thread out of permutations: it runs the others' tasks until every
	// thread is out of them
	void helpUntilOver()
	{
		std::unique_lock<std::mutex> X_lock(H);
		if (N_owners)
			N_owners--;
		if (!N_owners) {
			B_over = true;
			C_work.notify_all();
		}
		N_idle++;
		for (;;) {
			C_work.wait(X_lock, [this] { return B_over || !Xa_open.empty(); });
			if (Xa_open.empty())
				break;
			N_idle--;
			_runNext(X_lock, *Xa_open.front());
			N_idle++;
		}
		N_idle--;
	}
};

// What the permutation workers share. Everything but the result lists, the
// counters and the permutation source is read only while they run.
struct xVestralPermJob {
	char B_gesca = 0;
	const xGeneWeightMap* Xp_geneWeight = nullptr;
	const std::vector<unsigned>* Np_family = nullptr;
	unsigned N_rows = 0;                 // G + V
	const cStdMatrix* Mp_X = nullptr;
	const cStdMatrix* Mp_W = nullptr;
	const cStdMatrix* Mp_Y = nullptr;
	const std::vector<std::string>* Sp_pathway = nullptr;
	const xGeneSetMap* Xp_pathGenes = nullptr;
	const std::vector<std::vector<int32_t> >* Np_slots = nullptr;
	const std::vector<std::vector<int> >* Np_flags = nullptr;
	double R_lambdaG = 0.0;
	double R_lambdaP = 0.0;
	unsigned N_sample = 0;
	unsigned N_pheno = 0;
	unsigned N_covar = 0;
	size_t N_coef = 0;                   // F x M
	size_t N_slot = 0;                   // S
	unsigned N_maxIter = 0;
	uint32_t N_seedBase = 0;             // key of the starting-weight streams
	const char* S_gee = nullptr;         // working correlation, or null
	const xVestralGram* Xp_gram = nullptr; // cross-products of X, or null
	// Permutations a thread fits in step at most (1: one at a time); the
	// source's permutation count (0 when not known) and the threads that
	// fetch
	unsigned N_inStep = 1;
	unsigned N_permTotal = 0;
	unsigned N_threads = 1;
	// The groups' sizes, planned under H_take as the threads fetch: once no
	// more than N_inStep per thread are left, what is left is shared out
	// over the threads' next groups (N_lastLeft permutations, N_lastClaims
	// groups claimed of them so far)
	std::mutex H_take;
	bool B_lastRound = false;
	unsigned N_lastLeft = 0;
	unsigned N_lastGroups = 0;
	unsigned N_lastClaims = 0;
	cPermuter* Cp_perm = nullptr;
	// Filled under H_permInsertSync
	std::vector<xPermResult>* Xp_results = nullptr;
	std::vector<unsigned>* Np_failed = nullptr;
	// Replacement permutations drawn for failed fits
	std::atomic<unsigned> N_redrawn{ 0 };
	// Where the threads out of permutations help the others' groups (null:
	// no help)
	cVestralHelpBoard* Xp_help = nullptr;
	// Counts the settled permutations for the progress lines (null: none)
	cProgress* Xp_progress = nullptr;
};

// The true fit and its outputs.
struct xTrueFit {
	double* Ra_coef = nullptr;
	double* Ra_slotW = nullptr;
	double* Rp_dev = nullptr;
	cVector* Cp_var = nullptr;
	cSymMatrix* Cp_cov = nullptr;
	int N_iter = -1;
	double R_crit = KALDEN_NAN;
};

namespace {

// One fit by mode: one phenotype, several with a working correlation, or
// several jointly. The result is the fit's iteration count (positive on
// success; 0 at the iteration limit, negative when a solve failed).
// Rp_crit (may be null) receives the last convergence criterion of the
// first and the joint fits (the working-correlation fit leaves it alone).
int _fitByMode(const xVestralPermJob& J, const cStdMatrix& M_X, cStdMatrix& M_Y, double* Ra_coef,
	double* Ra_slotW, double* Rp_dev, cVector* Cp_var, cSymMatrix* Cp_cov, std::mt19937& X_rng,
	xVestralFitSpace* Xp_space, double* Rp_crit = nullptr)
{
	if (J.N_pheno == 1)
		return run_VESTRAL(J.B_gesca, *J.Xp_geneWeight, J.R_lambdaG, J.R_lambdaP, M_X, M_Y,
			*J.Np_flags, J.N_sample, *J.Np_family, J.N_rows, *J.Sp_pathway, *J.Xp_pathGenes, *J.Mp_W,
			*J.Np_slots, Ra_coef, Ra_slotW, Rp_dev, J.N_maxIter, Rp_crit, X_rng, J.Xp_gram,
			Xp_space);
	if (J.S_gee)
		return run_VESTRAL_gee(J.B_gesca, J.R_lambdaG, J.R_lambdaP, M_X, M_Y, *J.Np_flags,
			J.N_sample, *J.Np_family, J.N_rows, *J.Sp_pathway, *J.Xp_pathGenes, *J.Mp_W, *J.Np_slots,
			Ra_coef, Ra_slotW, J.S_gee, nullptr, J.N_maxIter, nullptr, X_rng);
	return run_VESTRAL_multi(J.B_gesca, J.R_lambdaG, J.R_lambdaP, M_X, M_Y, *J.Np_flags,
		J.N_sample, *J.Np_family, J.N_rows, *J.Sp_pathway, *J.Xp_pathGenes, *J.Mp_W, *J.Np_slots,
		Ra_coef, Ra_slotW, *Cp_var, *Cp_cov, nullptr, J.N_maxIter, Rp_crit, X_rng);
}

// A deep copy of a dense matrix.
cStdMatrix _copyOf(const cStdMatrix& M)
{
	cStdMatrix M_ret(M.row(), M.col());
	for (unsigned i = 0; i < M.row(); i++)
		memcpy(M_ret[i], M[i], sizeof(double) * M.col());
	return M_ret;
}

// The true fit (the unpermuted phenotypes, starting-weight stream 0) into
// X_t, on the coordinating thread before any permutation.
void _trueFitRun(const xVestralPermJob& J, xTrueFit& X_t)
{
	cStdMatrix M_Yt = _copyOf(*J.Mp_Y);
	std::mt19937 X_rng = fitStream(J.N_seedBase, 0, 0);
	X_t.R_crit = KALDEN_NAN;
	X_t.N_iter = _fitByMode(J, *J.Mp_X, M_Yt, X_t.Ra_coef, X_t.Ra_slotW, X_t.Rp_dev, X_t.Cp_var,
		X_t.Cp_cov, X_rng, nullptr, &X_t.R_crit);
}

// A permutation fetched by one thread: its phenotypes (the buffer the
// source keys its replacements by), its result, and the working memory its
// fits keep from one permutation to the next.
struct xPermSlot {
	cStdMatrix M_phen;
	cStdMatrix M_cov;
	unsigned N_b = 0;
	xPermResult X_res;
	double R_crit = KALDEN_NAN;   // last convergence criterion of the last fit
	xVestralFitSpace X_space;
	xPermSlot(unsigned N_pheno, unsigned N_covar, unsigned N_sample)
		: M_phen(N_pheno, N_sample), M_cov(N_covar, N_sample) {}
};

// A slot's outputs cleared for a new attempt.
void _resetResult(const xVestralPermJob& J, xPermSlot& X_s)
{
	xPermResult& X_res = X_s.X_res;
	X_res.N_order = X_s.N_b;
	X_res.Ra_coef.assign(J.N_coef, 0.0);
	X_res.Ra_slotW.assign(J.N_slot, 0.0);
	X_res.R_dev = KALDEN_NAN;
	X_res.Cp_var.reset();
	X_res.Cp_cov.reset();
	if (J.N_pheno > 1 && !J.S_gee) {
		X_res.Cp_var.reset(new cVector());
		X_res.Cp_cov.reset(new cSymMatrix());
	}
}

// A failed fit of attempt a of a slot's permutation, with its cause (the
// iteration limit, with the last convergence criterion, or a failed solve)
// and what follows (a replacement permutation, or none after the last
// attempt).
void _noteFailedFit(const xVestralPermJob& J, const xPermSlot& X_s, int N_iter, unsigned a)
{
	static const char* const S_func = "thr_VESTRAL";
	const bool B_last = a + 1 >= N_maxAttempt;
	const char* S_next = B_last ? "dropped after its last attempt" :
		"retry with a replacement permutation";
	if (N_iter == 0)
		__notice(1, S_func, "Permutation [%u] failed: its fit reached the iteration limit ([%u] "
			"iterations, last convergence criterion [%g], threshold [%g]), %s\n", X_s.N_b,
			J.N_maxIter, X_s.R_crit, OPTION()->R_prothr, S_next);
	else
		__notice(1, S_func, "Permutation [%u] failed: a linear solve of its fit failed, or its "
			"convergence criterion became not-a-number, %s\n", X_s.N_b, S_next);
}

// Attempts a0, a0 + 1, ... of a slot's permutation (each attempt after the
// first on a replacement) until one fit succeeds or the attempts run out;
// the successful fit's iteration count, else the last result.
int _fitAttempts(xVestralPermJob& J, xPermSlot& X_s, unsigned a0)
{
	int N_iter = -1;
	for (unsigned a = a0; a < N_maxAttempt; a++) {
		if (a) {
			J.Cp_perm->fetchAgain(X_s.M_phen, X_s.M_cov);
			J.N_redrawn.fetch_add(1);
		}
		std::mt19937 X_rng = fitStream(J.N_seedBase, X_s.N_b + 1, a);
		// The fits only read the design matrix; the GEE fit rescales its
		// phenotypes in place, so it works on a copy
		cStdMatrix M_Yc = J.S_gee ? _copyOf(X_s.M_phen) : cStdMatrix();
		_resetResult(J, X_s);
		xPermResult& X_res = X_s.X_res;
		X_s.R_crit = KALDEN_NAN;
		N_iter = _fitByMode(J, *J.Mp_X, J.S_gee ? M_Yc : X_s.M_phen, X_res.Ra_coef.data(),
			X_res.Ra_slotW.data(), &X_res.R_dev, X_res.Cp_var.get(), X_res.Cp_cov.get(), X_rng,
			&X_s.X_space, &X_s.R_crit);
		if (N_iter > 0)
			break;
		_noteFailedFit(J, X_s, N_iter, a);
	}
	return N_iter;
}

// First attempts of several slots' permutations as fits in step (the route
// in gene space only); their iteration counts into Na_iter.
void _fitInStep(xVestralPermJob& J, std::vector<xPermSlot>& Xa_slot, size_t N_slot,
	std::vector<int>& Na_iter)
{
	std::vector<std::mt19937> Xa_rng;
	std::vector<xVestralStepFit> Xa_fits(N_slot);
	Xa_rng.reserve(N_slot);
	for (size_t i = 0; i < N_slot; i++) {
		xPermSlot& X_s = Xa_slot[i];
		_resetResult(J, X_s);
		Xa_rng.push_back(fitStream(J.N_seedBase, X_s.N_b + 1, 0));
		xVestralStepFit& X_f = Xa_fits[i];
		X_f.Mp_Y = &X_s.M_phen;
		X_f.Xp_rng = &Xa_rng[i];
		X_f.Ra_coef = X_s.X_res.Ra_coef.data();
		X_f.Ra_weight = X_s.X_res.Ra_slotW.data();
		X_f.Rp_dev = &X_s.X_res.R_dev;
		X_s.R_crit = KALDEN_NAN;
		X_f.Rp_crit = &X_s.R_crit;
		X_f.Xp_space = &X_s.X_space;
	}
	run_VESTRAL_inStep(*J.Xp_geneWeight, J.R_lambdaG, J.R_lambdaP, *J.Mp_X, *J.Np_flags,
		J.N_sample, *J.Np_family, J.N_rows, *J.Sp_pathway, *J.Xp_pathGenes, *J.Np_slots,
		J.N_maxIter, *J.Xp_gram, Xa_fits, J.Xp_help);
	Na_iter.resize(N_slot);
	for (size_t i = 0; i < N_slot; i++) {
		Na_iter[i] = Xa_fits[i].N_result;
		if (Na_iter[i] <= 0)
			_noteFailedFit(J, Xa_slot[i], Na_iter[i], 0);
	}
}

// The number of fits a thread takes next (called under J.H_take):
// J.N_inStep while more than that many per thread are left, then what is
// left shared out evenly over one more round of groups, so that the
// threads' last groups end about together instead of a few threads fitting
// the last permutations one by one while the others wait.
unsigned _groupSize(xVestralPermJob& J)
{
	const unsigned N_cap = std::max(1u, J.N_inStep);
	if (N_cap == 1 || !J.N_permTotal)
		return N_cap;
	const unsigned N_threads = std::max(1u, J.N_threads);
	const unsigned N_fetched = J.Cp_perm->getPermCnt();
	const unsigned N_left = J.N_permTotal > N_fetched ? J.N_permTotal - N_fetched : 0;
	if (!J.B_lastRound) {
		if ((uint64_t)N_left > (uint64_t)N_cap * N_threads)
			return N_cap;
		J.B_lastRound = true;
		J.N_lastLeft = N_left;
		// Where the threads without a group help the others from the
		// start, as few groups as the cap allows (21 fits on 8 threads: 7
		// groups of 3 and a helper, not 5 of 3 and 3 of 2 whose threads
		// stand by for the last third of the run); else one a thread
		J.N_lastGroups = J.Xp_help ? std::min(N_threads, (N_left + N_cap - 1) / N_cap) : N_threads;
		J.N_lastGroups = std::max(1u, J.N_lastGroups);
	}
	// Claim and fetch are one step under H_take, so once the round's groups
	// are claimed, what is left is known exactly
	const unsigned j = J.N_lastClaims++;
	const unsigned G = J.N_lastGroups;
	if (j >= G)
		return N_left ? 1 : 0;
	return std::max(1u, J.N_lastLeft / G + (j < J.N_lastLeft % G ? 1u : 0u));
}

// Fits permutations until the source is exhausted; used by the inline path
// (N_thread -1) and by every pool thread. The permuted phenotypes are fitted
// with the unpermuted design matrix, which every thread shares read-only.
// With J.N_inStep above 1 a thread takes several fits at a time
// (_groupSize) and fits them in step; a thread out of permutations then
// helps the groups still being fitted (J.Xp_help). Every fit's result is
// the same either way.
unsigned _permLoop(xVestralPermJob& J, int N_thread)
{
	static const char* const S_func = "thr_VESTRAL";
	if (J.Xp_help)
		J.Xp_help->join();
	// The source permutes the covariates along; the fits do not use them
	std::vector<xPermSlot> Xa_slot;
	Xa_slot.emplace_back(J.N_pheno, J.N_covar, J.N_sample);
	std::vector<int> Na_iter;
	unsigned N_done = 0;
	for (;;) {
		size_t N_got = 0;
		{
			std::lock_guard<std::mutex> X_take(J.H_take);
			const unsigned N_take = _groupSize(J);
			// Slots (and their working memory) only as the groups need them
			while (Xa_slot.size() < N_take)
				Xa_slot.emplace_back(J.N_pheno, J.N_covar, J.N_sample);
			while (N_got < N_take &&
				J.Cp_perm->fetch(Xa_slot[N_got].M_phen, Xa_slot[N_got].M_cov, &Xa_slot[N_got].N_b))
				N_got++;
		}
		if (!N_got) {
			break;
		} else if (N_got > 1) {
			_fitInStep(J, Xa_slot, N_got, Na_iter);
			for (size_t i = 0; i < N_got; i++)
				if (Na_iter[i] <= 0)
					Na_iter[i] = _fitAttempts(J, Xa_slot[i], 1);
		} else {
			Na_iter.assign(1, _fitAttempts(J, Xa_slot[0], 0));
		}
		std::lock_guard<std::mutex> X_lock(H_permInsertSync);
		for (size_t i = 0; i < N_got; i++) {
			xPermSlot& X_s = Xa_slot[i];
			if (Na_iter[i] > 0) {
				X_s.X_res.N_iter = Na_iter[i];
				J.Xp_results->push_back(std::move(X_s.X_res));
				X_s.X_res = xPermResult();
				N_done++;
				if (N_thread < 0)
					__verbose(1, S_func, "Permutation [%u] over after [%d] iterations\n", X_s.N_b,
						Na_iter[i]);
				else
					__verbose(1, S_func, "Permutation [%u] on thread [%d] over after [%d] iterations\n",
						X_s.N_b, N_thread, Na_iter[i]);
			} else
				J.Np_failed->push_back(X_s.N_b);
		}
		if (J.Xp_progress)
			J.Xp_progress->add(N_got);
	}
	if (J.Xp_help) {
		// This thread's working memory is not needed while it helps
		Xa_slot.clear();
		J.Xp_help->helpUntilOver();
	}
	return N_done;
}

// A row without spread over the analysed samples.
bool _isConstant(const double* Ra, unsigned N)
{
	for (unsigned i = 1; i < N; i++)
		if (Ra[i] != Ra[0])
			return false;
	return true;
}

// First two blank-separated words of a line; false when there are fewer.
bool _twoWords(const std::string& S_line, std::string& S_a, std::string& S_b)
{
	static const char* const S_blank = " \t\r\n";
	size_t N_s = S_line.find_first_not_of(S_blank);
	if (N_s == std::string::npos)
		return false;
	size_t N_e = S_line.find_first_of(S_blank, N_s);
	S_a = S_line.substr(N_s, N_e == std::string::npos ? std::string::npos : N_e - N_s);
	if (N_e == std::string::npos)
		return false;
	N_s = S_line.find_first_not_of(S_blank, N_e);
	if (N_s == std::string::npos)
		return false;
	N_e = S_line.find_first_of(S_blank, N_s);
	S_b = S_line.substr(N_s, N_e == std::string::npos ? std::string::npos : N_e - N_s);
	return true;
}

// Stops a run in which no sample has every phenotype and covariate of the
// analysis, saying how many lack which and where these came from.
[[noreturn]] void _haltNoSample(const cIO* Cp_IO)
{
	cOption* Cp_opt = OPTION();
	unsigned N_noPheno = 0, N_noCov = 0;
	for (unsigned i = 0; i < Cp_IO->N_sample; i++) {
		bool B_pheno = false, B_cov = false;
		for (unsigned p = 0; p < Cp_IO->N_pheno && !B_pheno; p++)
			B_pheno = Cp_IO->Ra_pheno[p][i] == KALDEN_NA_REAL;
		for (unsigned c = 0; Cp_IO->Ra_cov && c < Cp_IO->N_cov && !B_cov; c++)
			B_cov = Cp_IO->Ra_cov[c][i] == KALDEN_NA_REAL;
		N_noPheno += B_pheno;
		N_noCov += B_cov;
	}
	const char* S_sampvar = Cp_opt->isAssigned("sampvar") && Cp_opt->S_sampvar ?
		Cp_opt->S_sampvar : nullptr;
	const std::string S_phenoSrc = S_sampvar && Cp_opt->isAssigned("pname") ? S_sampvar :
		Cp_IO->S_sampPath;
	std::string S_covSrc = "none given";
	if (Cp_IO->N_cov)
		S_covSrc = !Cp_IO->Xa_cov.empty() && Cp_IO->Xa_cov[0].S_file ? Cp_IO->Xa_cov[0].S_file :
			S_sampvar ? S_sampvar : "";
	__halt_format("cVestralAnalysis::run", NULL_PATHWAY_SAMPLE, Cp_IO->N_sample, N_noPheno,
		S_phenoSrc.c_str(), N_noCov, S_covSrc.c_str());
}

// Stops a run with a phenotype of a single value over the analysed samples:
// the fits have nothing to explain (it used to be a warning of the dataset's
// finalisation, after which the run wrote p-values of nothing). A
// dichotomous phenotype is named by the code the data gave it.
void _haltSingleValued(const cIO* Cp_IO, const char* Ba_excl)
{
	const cOption* Cp_opt = OPTION();
	for (unsigned p = 0; p < Cp_IO->N_pheno; p++) {
		const double* Ra = Cp_IO->Ra_pheno[p];
		unsigned N_first = Cp_IO->N_sample;
		bool B_single = true;
		for (unsigned i = 0; i < Cp_IO->N_sample && B_single; i++) {
			if (Ba_excl[i])
				continue;
			if (N_first == Cp_IO->N_sample)
				N_first = i;
			else
				B_single = Ra[i] == Ra[N_first];
		}
		if (!B_single || N_first == Cp_IO->N_sample)
			continue;
		double R_value = Ra[N_first];
		if (Cp_IO->Ba_isCont && !Cp_IO->Ba_isCont[p])
			R_value = R_value == 1.0 ? (double)Cp_opt->N_phenoCase :
				R_value == 0.0 ? (double)Cp_opt->N_phenoCtrl : R_value;
		const std::string S_name = p < Cp_IO->Xa_pheno.size() ? Cp_IO->Xa_pheno[p].S_name :
			"PHENOTYPE" + std::to_string(p + 1);
		__halt("cVestralAnalysis::run", "Phenotype [%s] consists of single value [%g], cannot "
			"continue!", S_name.c_str(), R_value);
	}
}

} // namespace

int forAllPerm_equal(int N_cmd, int N_thread, void* /*Vp_slots*/, unsigned /*N_szSlot*/,
	void* /*Vp_shared*/, unsigned* /*Na_waitFlags*/)
{
	static int N_proc = 0;
	switch (N_cmd) {
	case 0: {
		int N_ret = N_proc == 0;
		N_proc = 0;
		return N_ret;
	}
	case 1:
		if (N_proc)
			return 0;
		N_proc = N_thread;
		return N_thread;
	case 2:
	case 5:
		return N_proc == 0;
	default:
		__halt("forAllPerm_equal", "Unsupported distFunc command [%d]", N_cmd);
	}
}

int thr_VESTRAL(int N_idxThread, void* Vp_shared, void* /*Vp_slot*/, void* /*Vp_result*/)
{
	xVestralPermJob& J = *(xVestralPermJob*)Vp_shared;
	unsigned N_done = _permLoop(J, N_idxThread);
	__verbose(1, "thr_VESTRAL", "[%u] times of permutation has finished\n", N_done);
	return 0;
}

cVestralAnalysis::cVestralAnalysis(cIO* Cp_inpIO, cSetManagerAnalysis* Cp_inpSet,
	cPPPAnalysisV2* Cp_inpPPP) :
	cAnalysis(Cp_inpIO), Cp_anaSet(Cp_inpSet), Cp_anaPPP(Cp_inpPPP)
{
	static const char* const S_func = "cVestralAnalysis";
	cOption* Cp_opt = OPTION();

	// 1. --vestralgee asks for the pathway method with a working correlation
	if (Cp_opt->isAssigned("vestralgee")) {
		Cp_opt->assign("vestral", "1", 1);
		Cp_opt->refreshMember("vestral");
		const char* S_gee = Cp_opt->S_vestralgee ? Cp_opt->S_vestralgee : "";
		bool B_ok = false;
		for (const char* S : S_corrNames)
			B_ok = B_ok || !strcmp(S_gee, S);
		if (!B_ok)
			__halt(S_func, "Correlation structure of --vestralgere should be one of "
				"independence / exchangeable / AR-1 / unstructured");
	}
	// 2-3.
	if (Cp_opt->B_vestral == 1 && Cp_opt->B_proopt == 1)
		__halt_format(S_func, CANT_EXCL_OPT, "--vestral", "--proopt");
	// --proopt only searches the penalties; given penalties leave it nothing
	// to do (it used to write nothing and end as a success)
	if (Cp_opt->B_proopt == 1 && Cp_opt->isAssigned("prolambda"))
		__halt_format(S_func, CANT_EXCL_OPT, "--proopt", "--prolambda");
	if (!Cp_anaSet)
		__halt_format(S_func, CANT_OPT_W_SOMESTATE, "--vestral", "no set definition");

	// 4. The gene sets and the genes
	const xGeneSetMap& Xm_sets = *Cp_anaSet->getGeneSetDef();
	const xGeneDefMap& Xm_def = *Cp_anaSet->getGeneDef();
	const bool B_gxgGesca = (Cp_opt->B_gesca == 1 || Cp_opt->B_gesca2 == 1) && Cp_opt->B_gxg == 1;
	if ((Xm_sets.empty() || Xm_def.empty()) && !B_gxgGesca)
		__halt_format(S_func, CANT_OPT_W_SOMESTATE,
			Cp_opt->B_gesca == 1 ? "--gesca" : Cp_opt->B_gesca2 == 1 ? "--gesca2" : "--vestral",
			"no available gene or gene-set");
	if (B_gxgGesca && Xm_def.empty())
		__halt_format(S_func, CANT_OPT_W_SOMESTATE, "--gesca/--gesca2 with --gxg",
			"no available gene");

	// 5. Frequencies (may orient the genotypes so that allele 2 is minor)
	const _xMaf* Xa_maf = Cp_IO->getMAF();
	if (B_gxgGesca) {
		// Gene-gene GeSCA needs no gene set: every gene is examined
		for (const auto& X_g : Xm_def)
			_initGeneDef(Xm_gene, Xm_def, X_g.first, Xa_maf, 0);
	}

	// 6. Analysable gene sets: at least two genes keeping a variant
	cTimer C_timer;
	C_timer.start();
	if (!B_gxgGesca)
		__output("NOTE", 32, 1, S_func, "Collapsing genotypes for [%d] pathways\n",
			(int)Xm_sets.size());
	for (const auto& X_set : B_gxgGesca ? xGeneSetMap() : Xm_sets) {
		if (X_set.second.size() < 2)
			continue;
		std::vector<std::string> Sa_genes;
		for (const std::string& S_gene : X_set.second)
			if (_initGeneDef(Xm_gene, Xm_def, S_gene, Xa_maf, 0))
				Sa_genes.push_back(S_gene);
		if (Sa_genes.size() >= 2)
			Xm_pathway[X_set.first] = Sa_genes;
	}
	if (!B_gxgGesca)
		__notice(1, S_func, "[%d] analyzable gene-sets found with [%d] genes, took [%s]\n",
			(int)Xm_pathway.size(), (int)Xm_gene.size(), C_timer.getReadable());
	if (!B_gxgGesca && Xm_pathway.empty()) {
		// Nothing analysable: what the sets held, for the refusal of the pass
		// (counted without entering any gene in Xm_gene)
		auto _isDataGene = [&](const std::string& S_gene) {
			if (Xm_gene.count(S_gene))
				return true;
			auto X_def = Xm_def.find(S_gene);
			if (X_def == Xm_def.end())
				return false;
			for (int N_v : X_def->second)
				if (Xa_maf[N_v].R_allMaf > 0.0)
					return true;
			return false;
		};
		// The sets keep only the genes of the definitions; the entries the
		// file listed are counted with the set
		const xGeneSetSizeMap& Xm_listed = *Cp_anaSet->getGeneSetOrigSize();
		std::set<std::string> Xs_data;
		X_setCount.N_sets = Xm_sets.size();
		for (const auto& X_set : Xm_sets) {
			auto X_n = Xm_listed.find(X_set.first);
			X_setCount.N_named += X_n != Xm_listed.end() ? (size_t)std::max(0, X_n->second) :
				X_set.second.size();
			size_t N_inSet = 0;
			for (const std::string& S_gene : X_set.second) {
				if (_isDataGene(S_gene)) {
					Xs_data.insert(S_gene);
					N_inSet++;
				}
			}
			X_setCount.N_maxInSet = std::max(X_setCount.N_maxInSet, N_inSet);
		}
		X_setCount.N_dataGenes = Xs_data.size();
	}

	// 7. Predefined gene weights
	if (Cp_opt->isAssigned("proweight")) {
		const char* S_path = Cp_opt->S_proweight ? Cp_opt->S_proweight : "";
		cStrFile C_file(S_path, "Gene-level predefined weights for VESTRAL");
		std::map<std::string, char> Xm_has;
		int N_mapped = 0, N_notMapped = 0;
		std::string S_line, S_gene, S_val;
		while (C_file.gets(S_line)) {
			if (!_twoWords(S_line, S_gene, S_val))
				continue;
			auto X_it = Xm_gene.find(S_gene);
			if (X_it == Xm_gene.end()) {
				N_notMapped++;
				continue;
			}
			// The longest numeric prefix; none gives 0
			Xm_geneWeight[S_gene] = strtod(S_val.c_str(), nullptr);
			Xm_has[S_gene] = 1;
			N_mapped++;
		}
		__notice(1, S_func, "[%d] and [%d] genes were mapped/not mapped from gene-level "
			"predefined weights for VESTRAL [%s]\n", N_mapped, N_notMapped, S_path);
		size_t N_lack = Xm_gene.size() - Xm_has.size();
		if (N_lack)
			__output("WARNING", 31, 1, S_func, "[%d] genes in the dataset does not have "
				"predefined weights from [%s]\n", (int)N_lack, S_path);
	}
}

cVestralAnalysis::~cVestralAnalysis()
{
}

void cVestralAnalysis::run()
{
	static const char* const S_func = "cVestralAnalysis::run";
	cOption* Cp_opt = OPTION();

	// 2. The fits' defaults
	if (!Cp_opt->isAssigned("promaxiter")) {
		Cp_opt->assign("promaxiter");
		Cp_opt->refreshMember("promaxiter");
	}
	if (!Cp_opt->isAssigned("prothr")) {
		Cp_opt->assign("prothr");
		Cp_opt->refreshMember("prothr");
	}

	// 3. Samples without a missing phenotype or covariate
	unsigned N_complete = 0;
	std::unique_ptr<char[]> Ba_excl(Cp_IO->getPheCovMissing(&N_complete));
	if (N_complete == 0)
		_haltNoSample(Cp_IO);
	_haltSingleValued(Cp_IO, Ba_excl.get());

	// 4. The model type
	if (!Cp_opt->isAssigned("modeltype")) {
		Cp_opt->assign("modeltype");
		Cp_opt->refreshMember("modeltype");
	}
	char B_modelType = Cp_opt->S_modeltype && !strcmp(Cp_opt->S_modeltype, "reflective") ? 0 : 1;

	// 5. GeSCA's model type
	const bool B_gesca = Cp_opt->B_gesca == 1 || Cp_opt->B_gesca2 == 1;
	if (B_gesca) {
		if (Cp_opt->B_gesca == 1 && Cp_opt->B_gesca2 == 1)
			__halt_format(S_func, CANT_EXCL_OPT, "--gesca", "--gesca2");
		_checkModelType(Cp_IO->N_pheno);
	}

	// 6. The passes: one, or one per gene pair (gene-gene GeSCA)
	const unsigned N_pheno = Cp_IO->N_pheno;
	if (!B_gesca || Cp_opt->B_gxg != 1) {
		run2(N_pheno, N_complete, Ba_excl.get(), B_modelType, std::vector<int>());
		return;
	}
	// Gene-gene passes: a pass whose genes keep no variant is skipped with a
	// warning, but a run in which no pass analysed anything stops
	const char* const S_noVariant = "a variant count within --progenesize, where given, and "
		"genotypes that vary over the analysed samples";
	if (Cp_opt->B_gxgall == 1) {
		if (!run2(N_pheno, N_complete, Ba_excl.get(), B_modelType, std::vector<int>()))
			__halt_format(S_func, NULL_PATHWAY_GENEPAIR, ("no gene of the [" +
				std::to_string(Xm_gene.size()) + "] genes of the data keeps a variant (" +
				S_noVariant + ")").c_str());
		return;
	}
	unsigned N_passes = 0, N_analysed = 0;
	if (Cp_opt->isAssigned("gxglist")) {
		const char* S_path = Cp_opt->S_gxglist ? Cp_opt->S_gxglist : "";
		cStrFile C_file(S_path, "File contains gene pairs to test GxG");
		std::map<std::string, int> Xm_index;
		int N_idx = 0;
		for (const auto& X_g : Xm_gene)
			Xm_index[X_g.first] = N_idx++;
		std::string S_line, S_a, S_b;
		uint64_t N_lines = 0;
		// A pair is analysed once, in either order
		std::set<std::pair<int, int> > Xs_done;
		while (C_file.getsFilled(S_line)) {
			N_lines++;
			const uint64_t N_at = C_file.lineNo();
			if (!_twoWords(S_line, S_a, S_b))
				__halt_format(S_func, INVL_FILE_INCMPL, "File contains gene pairs to test GxG",
					S_path, N_at > (uint64_t)INT_MAX ? INT_MAX : (int)N_at);
			auto X_a = Xm_index.find(S_a), X_b = Xm_index.find(S_b);
			if (X_a == Xm_index.end() || X_b == Xm_index.end())
				continue;
			const std::pair<int, int> X_pair(std::min(X_a->second, X_b->second),
				std::max(X_a->second, X_b->second));
			if (!Xs_done.insert(X_pair).second) {
				__output("NOTE", 32, 1, S_func, "Gene pair [%s] and [%s] in line [%llu] of [%s] "
					"was given before, analysed once\n", S_a.c_str(), S_b.c_str(),
					(unsigned long long)N_at, S_path);
				continue;
			}
			N_passes++;
			N_analysed += run2(N_pheno, N_complete, Ba_excl.get(), B_modelType,
				{ X_pair.first, X_pair.second });
		}
		if (!N_passes)
			__halt_format(S_func, NULL_PATHWAY_GENEPAIR, ("none of the [" +
				std::to_string(N_lines) + "] lines of gene-pair file [" + S_path +
				"] names two genes of the data").c_str());
	} else {
		const int N_gene = (int)Xm_gene.size();
		for (int i = 0; i < N_gene; i++)
			for (int j = i + 1; j < N_gene; j++) {
				N_passes++;
				N_analysed += run2(N_pheno, N_complete, Ba_excl.get(), B_modelType, { i, j });
			}
		if (!N_passes)
			__halt_format(S_func, NULL_PATHWAY_GENEPAIR, ("the data has [" +
				std::to_string(N_gene) + "] genes with a polymorphic variant, a pair needs two")
				.c_str());
	}
	if (!N_analysed)
		__halt_format(S_func, NULL_PATHWAY_GENEPAIR, ("in none of the [" +
			std::to_string(N_passes) + "] gene pairs does a gene keep a variant (" + S_noVariant +
			")").c_str());
}

std::string cVestralAnalysis::_setSource()
{
	cOption* Cp_opt = OPTION();
	if (Cp_opt->isAssigned("gsetconsec"))
		return "The gene sets made by --gsetconsec";
	return std::string("Gene-set file [") + (Cp_opt->S_geneset ? Cp_opt->S_geneset : "") + "]";
}

void cVestralAnalysis::_haltNoSet(const xGeneScoreMap* Xp_score, unsigned N_complete) const
{
	static const char* const S_func = "run2";
	cOption* Cp_opt = OPTION();
	const std::string S_src = _setSource();
	// A set must keep this many genes of the data to be analysed
	const int N_need = 2;
	if (!Xp_score) {
		const char* S_def = Cp_opt->isAssigned("expression") ? "of the dataset's variants" :
			Cp_opt->S_set ? Cp_opt->S_set : "";
		if (!X_setCount.N_dataGenes)
			__halt_format(S_func, NULL_PATHWAY_DATAGENE, S_src.c_str(), (int)X_setCount.N_named,
				S_def);
		__halt_format(S_func, NULL_PATHWAY_SMALLSET, S_src.c_str(), N_need,
			(int)X_setCount.N_named, (int)X_setCount.N_dataGenes, (int)X_setCount.N_maxInSet);
	}
	size_t N_scored = 0;
	for (const auto& X_set : Xm_pathway)
		for (const std::string& S_gene : X_set.second)
			if (Xp_score->count(S_gene)) {
				N_scored++;
				break;
			}
	std::string S_why = N_scored ?
		"[" + std::to_string(N_scored) + "] keep genes with a collapsed score, but none as many "
			"as --progsetsize asks for" :
		"none keeps a gene with a collapsed score (a variant count within --progenesize, where "
			"given, and a score that varies over the [" + std::to_string(N_complete) +
			"] analysed samples)";
	__halt_format(S_func, NULL_PATHWAY_SETLEFT, S_src.c_str(), (int)Xm_pathway.size(), N_need,
		S_why.c_str());
}

void cVestralAnalysis::_gxgAssembly(const std::vector<int>& Na_genes, const char* Ba_excl,
	unsigned N_complete, std::deque<std::vector<double> >& Ra_store,
	std::vector<double*>& Ra_manifest, std::map<std::string, int32_t>& Xm_geneIdx,
	std::map<std::string, int32_t>& Xm_count, std::vector<std::string>& Sa_gene,
	std::vector<std::string>& Sa_path, xGeneSetMap& Xm_pathGenes, std::vector<std::string>& Sa_pair)
{
	static const char* const S_func = "_gxgAssembly";
	cOption* Cp_opt = OPTION();
	const bool B_all = Cp_opt->B_gxgall == 1;
	if (B_all && Cp_IO->N_vrt > 300)
		__halt(S_func, "GeSCA with GxG can be done with equal/less than 300 variants");
	const bool B_range = Cp_opt->isAssigned("progenesize") != 0;
	const unsigned N_sample = Cp_IO->N_sample;

	// A manifest: its values over the analysed samples; one without spread is
	// left out with a note
	auto _register = [&](const std::string& S_name, std::vector<double>& Ra_v,
		std::vector<std::string>& Sa_members) {
		for (unsigned i = 1; i < N_complete; i++)
			if (Ra_v[i] != Ra_v[0]) {
				Ra_store.push_back(std::move(Ra_v));
				Xm_geneIdx[S_name] = (int32_t)Ra_manifest.size();
				Xm_count[S_name] = 1;
				Ra_manifest.push_back(Ra_store.back().data());
				Sa_gene.push_back(S_name);
				Sa_members.push_back(S_name);
				return;
			}
		__output("NOTE", 32, 1, S_func, "Manifest [%s] is constant over the analysed samples, "
			"not used\n", S_name.c_str());
	};
	// Genotypes of a variant over the analysed samples, a missing one
	// replaced by the variant's mean over them
	auto _genotypes = [&](int N_vrt) {
		std::vector<double> Ra_v;
		Ra_v.reserve(N_complete);
		double R_sum = 0.0;
		unsigned N_obs = 0;
		for (unsigned i = 0; i < N_sample; i++) {
			if (Ba_excl[i])
				continue;
			const signed char N_g = Cp_IO->Na_data[i][N_vrt];
			Ra_v.push_back(N_g < 0 ? KALDEN_NAN : (double)N_g);
			if (N_g >= 0) {
				R_sum += N_g;
				N_obs++;
			}
		}
		const double R_mean = N_obs ? R_sum / N_obs : 0.0;
		for (double& R : Ra_v)
			if (std::isnan(R))
				R = R_mean;
		return Ra_v;
	};

	// The genes of this pass, in gene-map order
	struct xSel {
		std::string S_gene;
		const std::vector<int>* Np_vrt;
		bool B_comp;
		std::vector<std::vector<double> > Ra_geno;  // per variant
		std::vector<std::string> Sa_vrt;
	};
	std::vector<xSel> Xa_sel;
	int N_idx = 0;
	size_t N_next = 0;
	for (const auto& X_g : Xm_gene) {
		if (!B_all && N_next >= Na_genes.size())
			break;
		bool B_take = B_all;
		if (!B_all && N_idx == Na_genes[N_next]) {
			B_take = true;
			while (N_next < Na_genes.size() && Na_genes[N_next] == N_idx)
				N_next++;
		}
		N_idx++;
		if (!B_take)
			continue;
		xSel X_s{ X_g.first, &X_g.second, false, {}, {} };
		X_s.B_comp = !X_g.second.empty() &&
			(!B_range || isInRange(Cp_opt->X_progenesize, (double)X_g.second.size()));
		Xa_sel.push_back(std::move(X_s));
	}

	for (xSel& X_s : Xa_sel) {
		Sa_pair.push_back(X_s.S_gene);
		if (!X_s.B_comp)
			continue;
		Sa_path.push_back(X_s.S_gene);
		std::vector<std::string> Sa_members;
		for (int N_v : *X_s.Np_vrt) {
			const std::string S_vrt = Cp_IO->Xa_vrt[N_v].name;
			X_s.Ra_geno.push_back(_genotypes(N_v));
			X_s.Sa_vrt.push_back(S_vrt);
			if (Xm_geneIdx.count(S_vrt))
				continue;
			std::vector<double> Ra_v = X_s.Ra_geno.back();
			_register(S_vrt, Ra_v, Sa_members);
		}
		Xm_pathGenes[X_s.S_gene] = Sa_members;
	}

	// Interaction latents of every later gene pair
	for (size_t a = 0; a < Xa_sel.size(); a++) {
		if (!Xa_sel[a].B_comp)
			continue;
		for (size_t b = a + 1; b < Xa_sel.size(); b++) {
			if (!Xa_sel[b].B_comp)
				continue;
			const std::string S_name = Xa_sel[a].S_gene + "*" + Xa_sel[b].S_gene;
			Sa_path.push_back(S_name);
			std::vector<std::string> Sa_members;
			if (Cp_opt->B_gesca2 != 1)
				for (size_t p = 0; p < Xa_sel[a].Sa_vrt.size(); p++)
					for (size_t q = 0; q < Xa_sel[b].Sa_vrt.size(); q++) {
						const std::string S_ab = Xa_sel[a].Sa_vrt[p] + "*" + Xa_sel[b].Sa_vrt[q];
						const std::string S_ba = Xa_sel[b].Sa_vrt[q] + "*" + Xa_sel[a].Sa_vrt[p];
						if (Xm_geneIdx.count(S_ab) || Xm_geneIdx.count(S_ba))
							continue;
						std::vector<double> Ra_v(N_complete);
						for (unsigned i = 0; i < N_complete; i++)
							Ra_v[i] = Xa_sel[a].Ra_geno[p][i] * Xa_sel[b].Ra_geno[q][i];
						bool B_const = true;
						for (unsigned i = 1; i < N_complete && B_const; i++)
							B_const = Ra_v[i] == Ra_v[0];
						if (B_const)
							continue;
						_register(S_ab, Ra_v, Sa_members);
					}
			Xm_pathGenes[S_name] = Sa_members;
		}
	}
}

void cVestralAnalysis::_checkModelType(unsigned N_pheno)
{
	static const char* const S_func = "_checkModelType";
	cOption* Cp_opt = OPTION();
	if (!Cp_opt->isAssigned("modeltype")) {
		Cp_opt->assign("modeltype");
		Cp_opt->refreshMember("modeltype");
	}
	const std::string S_type = Cp_opt->S_modeltype ? Cp_opt->S_modeltype : "";
	if (S_type == "formative" || S_type == "reflective") {
		if (N_pheno > 1)
			__halt(S_func, "--modeltype should be 'multivariate' for multiple phenotypes");
	} else if (S_type == "multivariate") {
		if (N_pheno < 2)
			__halt(S_func, "--modeltype multivariate cannot be used for single phenotype");
	} else
		__halt(S_func, "--modeltype must be either of formative / reflective for single "
			"phenotype or multivariate for multiple phenotypes!");
}

namespace {

const char* const S_run2 = "run2";

// The covariates of the analysed samples, copied (the dataset's rows are
// never changed); one without spread cannot be standardised and is left
// out with a note.
void _analysedCovariates(cIO* Cp_IO, const char* Ba_excl, unsigned N_n,
	std::vector<std::vector<double> >& Ra_cov, std::vector<std::string>& Sa_cov)
{
	const char* const S_func = S_run2;
	double** Ra_data = Cp_IO->getCovariates();
	unsigned N_all = Cp_IO->sizeCovar();
	unsigned N_sample = Cp_IO->N_sample;
	for (unsigned c = 0; c < N_all; c++) {
		std::vector<double> Ra_row;
		Ra_row.reserve(N_n);
		for (unsigned i = 0; i < N_sample; i++)
			if (!Ba_excl[i])
				Ra_row.push_back(Ra_data[c][i]);
		if (Ra_row.size() != N_n)
			__halt(S_func, "SYSERR: [%d] analysed samples expected, [%d] found",
				(int)N_n, (int)Ra_row.size());
		std::string S_name = c < Cp_IO->Xa_cov.size() && Cp_IO->Xa_cov[c].S_name ?
			Cp_IO->Xa_cov[c].S_name : "COV" + std::to_string(c + 1);
		if (_isConstant(Ra_row.data(), N_n)) {
			__output("NOTE", 32, 1, S_func, "Covariate [%s] is constant over the analysed "
				"samples, not used\n", S_name.c_str());
			continue;
		}
		Ra_cov.push_back(std::move(Ra_row));
		Sa_cov.push_back(S_name);
	}
}

std::vector<std::string> _phenotypeNames(const cIO* Cp_IO, unsigned N_F)
{
	std::vector<std::string> Sa_pheno(N_F);
	for (unsigned j = 0; j < N_F; j++)
		Sa_pheno[j] = j < Cp_IO->Xa_pheno.size() ? Cp_IO->Xa_pheno[j].S_name :
			"PHENO" + std::to_string(j + 1);
	return Sa_pheno;
}

// The gene-gene paths of --ggpath between manifests of the pass: lines
// "pathway gene gene" of a pathway of the pass and two known genes.
std::vector<std::pair<uint32_t, uint32_t> > _geneGenePaths(const std::vector<std::string>& Sa_path,
	const xGeneIndexMap& Xm_geneIdx)
{
	std::vector<std::pair<uint32_t, uint32_t> > Na_ggPaths;
	const char* S_path = OPTION()->S_ggpath ? OPTION()->S_ggpath : "";
	cStrFile C_file(S_path, "Gene-gene path file");
	std::set<std::string> Xs_path(Sa_path.begin(), Sa_path.end());
	std::string S_line;
	while (C_file.gets(S_line)) {
		std::istringstream X_in(S_line);
		std::string S_rel, S_a, S_b;
		if (!(X_in >> S_rel >> S_a >> S_b) || !Xs_path.count(S_rel))
			continue;
		auto X_a = Xm_geneIdx.find(S_a), X_b = Xm_geneIdx.find(S_b);
		if (X_a == Xm_geneIdx.end() || X_b == Xm_geneIdx.end())
			continue;
		Na_ggPaths.emplace_back((uint32_t)X_a->second, (uint32_t)X_b->second);
	}
	__notice(1, S_run2, "Gene-gene path [%s] assigned with [%d] assignable paths\n", S_path,
		(int)Na_ggPaths.size());
	return Na_ggPaths;
}

// The pathways of Sa_path that kept genes, in order; the ones without any
// leave the gene map, each with a note. A gene set none of whose genes kept
// a collapsed score was never entered in the map, and is noted too.
std::vector<std::string> _pathwaysWithGenes(const std::vector<std::string>& Sa_path,
	xGeneSetMap& Xm_pathGenes, const xGeneSetMap& Xm_pathway, const xGeneScoreMap& Xm_score,
	bool B_gxg)
{
	const char* const S_func = S_run2;
	auto _allGenesDropped = [&](const std::string& S_set) {
		auto X_set = Xm_pathway.find(S_set);
		if (X_set == Xm_pathway.end())
			return false;
		for (const std::string& S_gene : X_set->second)
			if (Xm_score.count(S_gene))
				return false;
		return true;
	};
	std::vector<std::string> Sa_kept;
	for (const std::string& S : Sa_path) {
		auto X_it = Xm_pathGenes.find(S);
		if (X_it != Xm_pathGenes.end() && !X_it->second.empty())
			Sa_kept.push_back(S);
		else if (X_it == Xm_pathGenes.end() && !B_gxg && _allGenesDropped(S))
			// The summaries never enter such a set in the map, so the
			// removal below would pass it by in silence
			__output("NOTE", 32, 1, S_func, "Relation [%s] has removed due to missingness\n",
				S.c_str());
	}
	for (auto X_it = Xm_pathGenes.begin(); X_it != Xm_pathGenes.end();) {
		if (X_it->second.empty()) {
			__output("NOTE", 32, 1, S_func, "Relation [%s] has removed due to missingness\n",
				X_it->first.c_str());
			X_it = Xm_pathGenes.erase(X_it);
		} else
			++X_it;
	}
	return Sa_kept;
}

// Structural indicators: every real pathway enters each phenotype's model,
// a per-phenotype covariate pathway only its own phenotype's.
std::vector<std::vector<int> > _structuralFlags(unsigned N_F, unsigned N_P, unsigned N_V,
	bool B_perPheno)
{
	std::vector<std::vector<int> > Na_flags(N_F);
	for (unsigned j = 0; j < N_F; j++) {
		Na_flags[j].assign(N_P, 1);
		for (unsigned c = 0; c < N_V; c++)
			if (B_perPheno)
				for (unsigned l = 0; l < N_F; l++)
					Na_flags[j].push_back(l == j ? 1 : 0);
			else
				Na_flags[j].push_back(1);
	}
	return Na_flags;
}

// The phenotypes of the analysed samples, one row each.
void _analysedPhenotypes(const cIO* Cp_IO, const char* Ba_excl, cStdMatrix& M_Y)
{
	for (unsigned j = 0; j < M_Y.row(); j++) {
		unsigned k = 0;
		for (unsigned i = 0; i < Cp_IO->N_sample; i++)
			if (!Ba_excl[i])
				M_Y[j][k++] = Cp_IO->Ra_pheno[j][i];
	}
}

void _noteChosenLambda(double R_lambdaG, double R_lambdaP)
{
	if (R_lambdaG == R_lambdaP)
		__output("NOTE", 32, 1, S_run2, "Optimal lambda is chosen to [%g]\n", R_lambdaG);
	else
		__output("NOTE", 32, 1, S_run2, "Optimal lambda is chosen to [%g,%g]\n", R_lambdaG,
			R_lambdaP);
}

// The end of the true fit, on the coordinating thread: a failure stops the
// run, saying whether more iterations or another penalty would help.
// Returns the iteration count.
int _trueFitCheck(const xVestralPermJob& J, const xTrueFit& X_t)
{
	const char* const S_func = S_run2;
	const cOption* Cp_opt = OPTION();
	const int N_iter = X_t.N_iter;
	if (N_iter <= 0) {
		// Say which it was: a fit still moving when the limit came needs
		// more iterations, not another penalty
		if (N_iter == 0)
			__output("NOTE", 32, 1, S_func, "The true estimation reached its iteration limit "
				"([%u] iterations, last convergence criterion [%g], threshold [%g]); raise "
				"--promaxiter (now [%d]) to let it converge\n", J.N_maxIter, X_t.R_crit,
				Cp_opt->R_prothr, Cp_opt->N_promaxiter);
		else
			__output("NOTE", 32, 1, S_func, "A linear solve of the true estimation failed, or "
				"its convergence criterion became not-a-number\n");
		if (J.R_lambdaG == J.R_lambdaP)
			__halt(S_func, "True estimation has failed. Maybe the current lambda [%g] is too "
				"low?", J.R_lambdaG);
		__halt(S_func, "True estimation has failed. Maybe the current lambda [%g,%g] is too "
			"low?", J.R_lambdaG, J.R_lambdaP);
	}
	__notice(1, S_func, "True estimation over after [%d] iterations\n", N_iter);
	return N_iter;
}

// The permutation results put in permutation order, whatever order the
// threads finished in, and the dropped permutations, the replacements drawn
// for failed fits and the iterations reported.
void _orderPermutations(std::vector<xPermResult>& Xa_results, std::vector<unsigned>& Na_failed,
	unsigned N_redrawn, int N_trueIter, double R_lambdaG, double R_lambdaP)
{
	const char* const S_func = S_run2;
	std::sort(Xa_results.begin(), Xa_results.end(),
		[](const xPermResult& a, const xPermResult& b) { return a.N_order < b.N_order; });
	std::sort(Na_failed.begin(), Na_failed.end());
	if (!Na_failed.empty()) {
		std::string S_list;
		for (size_t i = 0; i < Na_failed.size() && i < 20; i++)
			S_list += (i ? "," : "") + std::to_string(Na_failed[i]);
		if (Na_failed.size() > 20)
			S_list += ",...";
		// A dropped permutation is left out of every table (NPERM counts the
		// fitted ones); which ones were dropped does not depend on --thread
		__output("WARNING", 31, 1, S_func, "Estimation failed with lambda_G [%g] and lambda_P [%g]\n",
			R_lambdaG, R_lambdaP);
		__output("NOTE", 32, 1, S_func, "[%d] permutations failed %u times and were dropped [%s]\n",
			(int)Na_failed.size(), N_maxAttempt, S_list.c_str());
	}
	uint64_t N_allIter = (uint64_t)N_trueIter;
	for (const xPermResult& X : Xa_results)
		N_allIter += (uint64_t)X.N_iter;
	__notice(1, S_func, "[%d] permutations fitted, [%llu] iterations in all with the true "
		"estimation, [%u] replacement permutations drawn for failed fits\n",
		(int)Xa_results.size(), (unsigned long long)N_allIter, N_redrawn);
}

// The true and the permutation deviances (one phenotype, --verbose).
void _exportDeviances(double R_trueDev, const std::vector<xPermResult>& Xa_results)
{
	exportMatrix("vestral.trueD", std::vector<double*>{ &R_trueDev }, 1);
	std::vector<double> Ra_permD;
	for (const xPermResult& X : Xa_results)
		Ra_permD.push_back(X.R_dev);
	if (!Ra_permD.empty()) {
		double* Rp = Ra_permD.data();
		exportMatrix("vestral.permD", std::vector<double*>{ Rp }, (unsigned)Ra_permD.size());
	}
}

} // namespace

bool cVestralAnalysis::run2(unsigned N_pheno, unsigned N_complete, char* Ba_excl,
	char /*B_modelType*/, std::vector<int> Na_genes)
{
	static const char* const S_func = "run2";
	cOption* Cp_opt = OPTION();
	const char B_gesca = Cp_opt->B_gesca == 1 || Cp_opt->B_gesca2 == 1 ? 1 : 0;
	const bool B_gxg = B_gesca && Cp_opt->B_gxg == 1;
	// A gene-pair pass writes under its own prefix; the run's comes back
	// when the pass ends, however it ends
	struct xPrefixGuard {
		std::string S_saved;
		bool B_changed = false;
		~xPrefixGuard()
		{
			if (B_changed)
				OPTION()->setOut(S_saved.c_str());
		}
	} X_prefix;
	const unsigned N_F = N_pheno;
	const unsigned N_n = N_complete;
	const bool B_several = N_F > 1;
	const bool B_gee = Cp_opt->isAssigned("vestralgee") != 0;
	// Steps of the pass that run on the thread pool
	const bool B_pool = Cp_opt->N_thread >= 2 && WORKER()->getThreadCount() >= 2;

	// 1. Penalties given on the command line
	double R_lambdaG = 0.0, R_lambdaP = 0.0;
	_buildLambda(R_lambdaG, R_lambdaP);

	// 2. Gene assembly
	std::vector<unsigned> Na_family(N_F);
	for (unsigned j = 0; j < N_F; j++)
		Na_family[j] = Cp_IO->Ba_isCont && Cp_IO->Ba_isCont[j] ? 1 : 2;

	xGeneScoreMap Xm_score;
	xGeneCountMap Xm_count;
	struct xScoreGuard {
		xGeneScoreMap& X;
		~xScoreGuard() { freeGeneScores(X); }
	} X_scoreGuard{ Xm_score };
	std::vector<double*> Ra_manifest;
	xGeneIndexMap Xm_geneIdx;
	std::vector<std::string> Sa_gene, Sa_path;
	xGeneSetMap Xm_pathGenes;
	std::vector<int32_t> Na_pathVariants;
	std::deque<std::vector<double> > Ra_ggStore;   // manifests of a gene-gene pass
	if (!B_gxg) {
		Cp_opt->assertOptionAnd("geneset", "gsetconsec");
		if (Xm_pathway.empty())
			_haltNoSet(nullptr, N_n);
		_makeGeneSummary(Cp_IO, Cp_anaPPP, Xm_gene, Ba_excl, Xm_score, Xm_count, N_n, B_pool);
		if (Cp_opt->B_makecolgeno == 1)
			exportCollapsedGeno(Cp_IO, Ba_excl, Xm_score);
		_makePathwaySummary(B_gesca, Xm_pathway, Xm_gene, Ra_manifest, Xm_score, Xm_geneIdx,
			Xm_count, Sa_gene, Sa_path, Xm_pathGenes, Na_pathVariants);
	} else {
		std::vector<std::string> Sa_pair;
		_gxgAssembly(Na_genes, Ba_excl, N_n, Ra_ggStore, Ra_manifest, Xm_geneIdx, Xm_count,
			Sa_gene, Sa_path, Xm_pathGenes, Sa_pair);
		// Output prefix of this pass: --out, ".", the gene names joined by
		// "_", each made safe for a file name
		std::string S_prefix = Cp_opt->S_out ? Cp_opt->S_out : "";
		X_prefix.S_saved = S_prefix;
		for (size_t i = 0; i < Sa_pair.size(); i++)
			S_prefix += (i ? "_" : ".") + pathSafeName(Sa_pair[i]);
		Cp_opt->setOut(S_prefix.c_str());
		X_prefix.B_changed = true;
	}
	const unsigned N_G = (unsigned)Sa_gene.size();

	// 3. Covariates of the analysed samples
	std::vector<std::vector<double> > Ra_cov;
	std::vector<std::string> Sa_cov;
	_analysedCovariates(Cp_IO, Ba_excl, N_n, Ra_cov, Sa_cov);
	const unsigned N_V = (unsigned)Ra_cov.size();
	const std::vector<std::string> Sa_pheno = _phenotypeNames(Cp_IO, N_F);
	// Several phenotypes with their own coefficients: each covariate is a
	// pathway per phenotype. The GEE fit shares one coefficient matrix among
	// the measures and needs one design row per membership, so it keeps one
	// pathway per covariate (as one row shared by several pathways, every
	// GEE run with a covariate stopped on a dimension error)
	const bool B_perPheno = B_several && Cp_opt->B_vestral == 1 && !B_gee;
	unsigned N_P = (unsigned)Sa_path.size();
	for (unsigned c = 0; c < N_V; c++) {
		Sa_gene.push_back(Sa_cov[c]);
		if (B_gesca)
			Xm_geneIdx[Sa_cov[c]] = (int32_t)(N_G + c);
		if (B_perPheno)
			for (unsigned j = 0; j < N_F; j++) {
				std::string S_name = Sa_pheno[j] + "->" + Sa_cov[c];
				Sa_path.push_back(S_name);
				Xm_pathGenes[S_name] = { Sa_cov[c] };
			}
		else {
			Sa_path.push_back(Sa_cov[c]);
			Xm_pathGenes[Sa_cov[c]] = { Sa_cov[c] };
		}
	}

	// 4. The design matrix: gene scores, then the covariates. A gene of
	// several pathways has one row per pathway, all equal; they share one
	// stored row (M_Xd holds the distinct rows, M_X is a view on them), so
	// the fits stream far less memory. The distinct gene rows are the score
	// vectors of the pass themselves (nothing reads the scores once they are
	// standardised below); the covariates are copies, as the permutation
	// source keeps their rows
	const unsigned N_rows = N_G + N_V;
	std::map<const double*, unsigned> Xm_distinct;
	std::vector<unsigned> Na_rowOf(N_rows);
	std::vector<double*> Ra_dRows;
	for (unsigned r = 0; r < N_G; r++) {
		auto X_ins = Xm_distinct.emplace(Ra_manifest[r], (unsigned)Xm_distinct.size());
		if (X_ins.second)
			Ra_dRows.push_back(Ra_manifest[r]);
		Na_rowOf[r] = X_ins.first->second;
	}
	const unsigned N_geneRows = (unsigned)Xm_distinct.size();
	std::vector<const double*> Ra_covSrc(N_V + 1, nullptr);
	for (unsigned c = 0; c < N_V; c++)
		Ra_covSrc[c] = Ra_cov[c].data();
	cStdMatrix M_covX(N_V, N_n, N_V ? _sseMatrix(N_V, N_n, Ra_covSrc.data()) : nullptr,
		MATDEALLOC_OWN);
	for (unsigned c = 0; c < N_V; c++) {
		Ra_dRows.push_back(M_covX[c]);
		Na_rowOf[N_G + c] = N_geneRows + c;
	}
	Ra_dRows.push_back(nullptr);
	cStdMatrix M_Xd(N_geneRows + N_V, N_n, Ra_dRows.data(), MATDEALLOC_EXTERNAL);
	std::vector<double*> Ra_xRows(N_rows + 1, nullptr);
	for (unsigned r = 0; r < N_rows; r++)
		Ra_xRows[r] = M_Xd[Na_rowOf[r]];
	cStdMatrix M_X(N_rows, N_n, Ra_xRows.data(), MATDEALLOC_EXTERNAL);
	if (Cp_opt->B_verbose == 1 && N_G) {
		cStdMatrix M_t(N_n, N_G);
		for (unsigned r = 0; r < N_G; r++)
			for (unsigned i = 0; i < N_n; i++)
				M_t[i][r] = M_X[r][i];
		std::vector<std::string> Sa_head(Sa_gene.begin(), Sa_gene.begin() + N_G);
		exportMatrix("gsca.mat", M_t.get(), N_n, N_G, &Sa_head);
	}

	// 6. Gene-gene paths between manifests (GeSCA)
	std::vector<std::pair<uint32_t, uint32_t> > Na_ggPaths;
	if (Cp_opt->isAssigned("ggpath"))
		Na_ggPaths = _geneGenePaths(Sa_path, Xm_geneIdx);

	// 7. Pathways left without genes (GeSCA's second form keeps its
	// interaction latents, which have none)
	if (Cp_opt->B_gesca2 != 1) {
		std::vector<std::string> Sa_kept = _pathwaysWithGenes(Sa_path, Xm_pathGenes, Xm_pathway,
			Xm_score, B_gxg);
		// Real pathways that were never entered in the map count as removed too
		N_P = (unsigned)(Sa_kept.size() - (B_perPheno ? (size_t)N_V * N_F : (size_t)N_V));
		Sa_path.swap(Sa_kept);
	}
	const unsigned N_M = (unsigned)Sa_path.size();

	// 5. Structural indicators
	const std::vector<std::vector<int> > Na_flags = _structuralFlags(N_F, N_P, N_V, B_perPheno);

	// 8. The pattern matrix and the slot lists
	// The pathway fits read only the slot lists; the matrix (one row per
	// membership, one column per pathway) is made for GeSCA and the penalty
	// search, which take it
	const bool B_needW = B_gesca || !Cp_opt->isAssigned("prolambda");
	cStdMatrix M_W = B_needW ? cStdMatrix(N_rows, N_M, 0.0) : cStdMatrix();
	unsigned N_S = 0;
	std::vector<std::vector<int32_t> > Na_slots = B_needW ?
		_buildMatrixW(B_gesca, B_perPheno ? N_F : 1, N_P, M_W, Xm_pathGenes, Sa_path, Xm_geneIdx,
			&N_S) :
		_buildSlotLists(B_gesca, B_perPheno ? N_F : 1, N_P, N_rows, Xm_pathGenes, Sa_path,
			Xm_geneIdx, &N_S);
	if (Na_slots.empty() || N_P == 0) {
		if (!B_gxg)
			_haltNoSet(&Xm_score, N_n);
		__output("WARNING", 31, 1, S_func, "VESTRAL cannot be proceed, no available gene left\n");
		return false;
	}

	// 9. Phenotypes of the analysed samples and the permutation source
	cStdMatrix M_Y(N_F, N_n);
	_analysedPhenotypes(Cp_IO, Ba_excl, M_Y);
	std::vector<double*> Ra_covRows(N_V + 1, nullptr);
	for (unsigned c = 0; c < N_V; c++)
		Ra_covRows[c] = Ra_cov[c].data();
	std::unique_ptr<cPermuter> Cp_perm(cPermuter::summon(Cp_IO, M_Y.get(), N_F, N_n,
		N_V ? Ra_covRows.data() : nullptr, N_V, Ba_excl));
	if (!Cp_perm)
		__halt_format(S_func, SYST_NULL_DATA, "Permutation class");

	// 10. GeSCA takes over here
	if (B_gesca) {
		_checkModelType(N_F);
		const char B_formative = strcmp(Cp_opt->S_modeltype, "reflective") ? 1 : 0;
		__notice(1, S_func, "Run GeSCA with [%s] %s gene-gene path\n",
			B_several ? "multiple phenotypes" : B_formative ? "formative" : "reflective",
			Na_ggPaths.empty() ? "without" : "with");
		if (!Cp_opt->isAssigned("prolambda")) {
			__output("NOTE", 32, 1, S_func, "Lambda will be chosen optimally\n");
			const bool B_single = Cp_opt->B_prosingle == 1;
			optLambda_GESCA(Cp_IO, Cp_perm.get(), B_formative, Xm_geneWeight,
				(unsigned)std::max(0, Cp_opt->N_nperm), M_Y, M_X, M_W, Sa_path, Na_slots, Sa_gene,
				Sa_path, Xm_pathGenes, Na_ggPaths, &R_lambdaG, B_single ? nullptr : &R_lambdaP, N_V);
			if (B_single)
				R_lambdaP = R_lambdaG;
			_noteChosenLambda(R_lambdaG, R_lambdaP);
		}
		if (Cp_opt->B_proopt == 1)
			return true;
		run_GESCA(Cp_perm.get(), B_formative, (unsigned)std::max(0, Cp_opt->N_nperm), M_Y, M_X,
			M_W, Sa_path, Na_slots, Xm_pathGenes, Na_ggPaths, R_lambdaG, R_lambdaP, Sa_gene, N_V);
		return true;
	}

	// 11. Penalties: searched by cross-validation unless given; the search
	// fits folds of about n / k samples, so its choice is scaled by k
	if (!Cp_opt->isAssigned("prolambda")) {
		__output("NOTE", 32, 1, S_func, "Lambda will be chosen optimally\n");
		const bool B_single = Cp_opt->B_prosingle == 1;
		optLambda_VESTRAL(Cp_IO, B_gesca, Xm_geneWeight, M_X, M_Y, Na_flags, Na_family, N_rows,
			Xm_geneIdx, Sa_gene, Sa_path, Xm_pathGenes, M_W, Na_slots, &R_lambdaG,
			B_single ? nullptr : &R_lambdaP);
		if (B_single)
			R_lambdaP = R_lambdaG;
		R_lambdaG *= (double)Cp_opt->N_cv;
		R_lambdaP *= (double)Cp_opt->N_cv;
		_noteChosenLambda(R_lambdaG, R_lambdaP);
	}
	// 12.
	if (Cp_opt->B_proopt == 1)
		return true;

	// 13. Standardisation: every row to mean 0 and population variance 1
	M_Xd.normalize(std::sqrt((double)N_n / (double)(N_n - 1)));

	// 14-15. True fit, then the permutations
	xVestralPermJob J;
	J.B_gesca = B_gesca;
	J.Xp_geneWeight = &Xm_geneWeight;
	J.Np_family = &Na_family;
	J.N_rows = N_rows;
	J.Mp_X = &M_X;
	J.Mp_W = &M_W;
	J.Mp_Y = &M_Y;
	J.Sp_pathway = &Sa_path;
	J.Xp_pathGenes = &Xm_pathGenes;
	J.Np_slots = &Na_slots;
	J.Np_flags = &Na_flags;
	J.R_lambdaG = R_lambdaG;
	J.R_lambdaP = R_lambdaP;
	J.N_sample = N_n;
	J.N_pheno = N_F;
	J.N_covar = N_V;
	J.N_coef = (size_t)N_F * N_M;
	J.N_slot = N_S;
	J.N_maxIter = 2u * (unsigned)std::max(0, Cp_opt->N_promaxiter);
	J.N_seedBase = (uint32_t)cKaldenRandom::getInstance()->genrand_int32();
	J.S_gee = B_several && B_gee ? Cp_opt->S_vestralgee : nullptr;
	J.Cp_perm = Cp_perm.get();
	// The cross-products of the design matrix serve every Gaussian fit of
	// the pass
	xVestralGram X_gram;
	lapackLoad();
	if (!B_several && Na_family[0] == 1 && vestralGram(M_X, X_gram, 4096, B_pool))
		J.Xp_gram = &X_gram;
	J.N_threads = B_pool ? (unsigned)std::max(1, WORKER()->getThreadCount()) : 1;
	if (!Cp_opt->isAssigned("seqperm") && !Cp_opt->isAssigned("permfile"))
		J.N_permTotal = (unsigned)std::max(0, Cp_opt->N_nperm);
	// Where C is larger than the caches, the gene steps of a fit read their
	// rows of C from memory, every iteration; fits in step read them once
	// for the group
	if (J.Xp_gram && (double)X_gram.Ra_C.size() * X_gram.Ra_C.size() * sizeof(double) > N_stepBytes)
		J.N_inStep = N_stepGroup;
	std::vector<xPermResult> Xa_results;
	std::vector<unsigned> Na_failed;
	J.Xp_results = &Xa_results;
	J.Np_failed = &Na_failed;

	std::vector<double> Ra_coef(J.N_coef, 0.0), Ra_slotW(N_S, 0.0);
	double R_trueDev = KALDEN_NAN;
	cVector C_trueVar;
	cSymMatrix C_trueCov;
	xTrueFit X_true;
	X_true.Ra_coef = Ra_coef.data();
	X_true.Ra_slotW = Ra_slotW.data();
	X_true.Rp_dev = &R_trueDev;
	X_true.Cp_var = &C_trueVar;
	X_true.Cp_cov = &C_trueCov;
	// The true fit is known to have succeeded before any permutation
	// starts: a failed one stops the run first, with no permutation fitted
	// for a table that will not be written (run beside the permutations on
	// the pool, its failure used to come after their notes). Its outputs do
	// not depend on the thread that runs it
	_trueFitRun(J, X_true);
	const int N_trueIter = _trueFitCheck(J, X_true);
	cProgress C_progress(S_func, "permutations", J.N_permTotal);
	J.Xp_progress = &C_progress;
	if (!B_pool)
		_permLoop(J, -1);
	else {
		cVestralHelpBoard X_help;
		if (J.N_inStep > 1)
			J.Xp_help = &X_help;
		WORKER()->run(thr_VESTRAL, forAllPerm_equal, &J, nullptr, 12);
	}
	C_progress.stop();

	_orderPermutations(Xa_results, Na_failed, J.N_redrawn.load(), N_trueIter, R_lambdaG,
		R_lambdaP);

	// 16. With one phenotype and --verbose: the deviances
	if (!B_several && Cp_opt->B_verbose == 1)
		_exportDeviances(R_trueDev, Xa_results);

	// 17. Statistics and tables
	xVestralPvalInput X_in;
	X_in.N_pheno = N_F;
	X_in.N_real = N_P;
	X_in.N_covar = N_V;
	X_in.N_perCovar = B_perPheno ? N_F : 1;
	X_in.Sa_pathway = &Sa_path;
	X_in.Xm_pathGenes = &Xm_pathGenes;
	X_in.Xm_varCount = &Xm_count;
	X_in.Na_pathVariants = &Na_pathVariants;
	X_in.Sa_pheno = &Sa_pheno;
	X_in.Ra_coef = Ra_coef.data();
	X_in.Ra_slotW = Ra_slotW.data();
	for (const xPermResult& X : Xa_results) {
		xVestralPerm X_p;
		X_p.N_order = X.N_order;
		X_p.Ra_coef = X.Ra_coef.data();
		X_p.Ra_slotW = X.Ra_slotW.data();
		X_in.Xa_perm.push_back(X_p);
	}
	exportVestralCoef(X_in);
	if (B_several) {
		xVestralMultiInput X_multi;
		X_multi.Xp_base = &X_in;
		X_multi.N_geneRow = N_G;
		X_multi.B_gee = J.S_gee != nullptr;
		if (!X_multi.B_gee) {
			X_multi.X_trueCov.Ra_var = C_trueVar.get();
			X_multi.X_trueCov.Ra_resCov = C_trueCov.get();
			for (const xPermResult& X : Xa_results) {
				xVestralFitCov X_c;
				X_c.Ra_var = X.Cp_var->get();
				X_c.Ra_resCov = X.Cp_cov->get();
				X_multi.Xa_permCov.push_back(X_c);
			}
		}
		// The adjusted table belongs to a setting that no option fills
		exportVestralMulti(X_multi, false);
	}
	exportVestralPvalues(X_in);
	return true;
}

} // namespace TORVEL
