// Cross-validation folds and the penalty search of the pathway fit.
#include "analyses/pathway/vestral_cv.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "analyses/pathway/vestral_grid.h"
#include "analyses/pathway/vestral_multi.h"
#include "core/common.h"
#include "core/option.h"
#include "core/worker.h"
#include "core/exporter.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "core/memmgr.h"
#include "utils/rand.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

namespace {


// "%g" of a value, appended to a text.
void _appendf(std::string& S, const char* S_fmt, double R)
{
	char S_buf[64];
	snprintf(S_buf, sizeof(S_buf), S_fmt, R);
	S += S_buf;
}

// Integer counterpart of _appendf; the format must take a long long, as " %lld" does.
void _appendd(std::string& S, const char* S_fmt, long long N)
{
	char S_buf[64];
	snprintf(S_buf, sizeof(S_buf), S_fmt, N);
	S += S_buf;
}

// Slices of an ordered list of N_total entries into N_fold folds, appended
// to the folds: slice f is entries floor(x + 0.5) .. floor(x + step + 0.5)
// - 1, x accumulated; both ends are kept inside the list.
void _slice(const unsigned* Na_order, unsigned N_total, double R_step, unsigned N_fold,
	unsigned** Na_folds, unsigned* Na_sizes)
{
	// x keeps the fractional position, so rounding never drifts. For N_total=10 and step 10/3,
	// fold 0 takes entries 0..2, fold 1 takes 3..6 and fold 2 takes 7..9, giving sizes 3, 4 and 3.
	// The end of one slice is computed by the same sum as the start of the next, so slices neither
	// overlap nor leave gaps.
	double x = 0.0;
	for (unsigned f = 0; f < N_fold; f++) {
		double R_a = std::floor(x + 0.5), R_b = std::floor(x + R_step + 0.5);
		unsigned a = R_a < (double)N_total ? (unsigned)R_a : N_total;
		unsigned b = R_b < (double)N_total ? (unsigned)R_b : N_total;
		for (unsigned i = a; i < b; i++)
			Na_folds[f][Na_sizes[f]++] = Na_order[i];
		x += R_step;
	}
}

// The families of the phenotypes: whether some row is binomial and whether
// some row is of another family.
void _families(const std::vector<unsigned>& Na_family, bool* Bp_binary, bool* Bp_other)
{
	*Bp_binary = *Bp_other = false;
	// Family code 2 marks a row binomial and every other code counts as another family; an empty
	// list leaves both flags false.
	for (unsigned N_f : Na_family) {
		if (N_f == 2)
			*Bp_binary = true;
		else
			*Bp_other = true;
	}
}

} // namespace

// Returns a new array of N_sample entries that the caller frees with delete[]. Each step draws j
// from the N_left entries still left and takes the j-th of them. The result is a random order of
// Na_source's first N_sample values, or of 0..N_sample-1 when Na_source is null. For N_sample zero
// the array is empty.
unsigned* getPermutedSeq(unsigned N_sample, const unsigned* Na_source)
{
	// A Fenwick tree over the entries left finds the j-th of them in
	// O(log n): the same order as removing entries from a list one by one.
	std::vector<unsigned> Na_tree((size_t)N_sample + 1, 0);
	// Builds the tree in linear time: each node counts itself, then adds its total to its parent i
	// + lowbit(i). For N_sample=4 the nodes become 1, 2, 1, 4.
	for (unsigned i = 1; i <= N_sample; i++) {
		Na_tree[i] += 1;
		unsigned p = i + (i & (0u - i));
		if (p <= N_sample)
			Na_tree[p] += Na_tree[i];
	}
	// N_top is the largest power of two not above N_sample. For 5 it is 4, and for 1 it stays 1.
	unsigned N_top = 1;
	while (N_top <= N_sample / 2)
		N_top <<= 1;
	unsigned* Na_ret = _newZeroArray<unsigned>(N_sample, "getPermutedSeq", __FILE__, __LINE__);
	for (unsigned N_left = N_sample, x = 0; N_left > 0; N_left--, x++) {
		unsigned j = kdAdvrand(N_left);
		// Smallest position whose prefix count exceeds j
		unsigned N_pos = 0, N_rem = j;
		// Descends from the top bit, skipping whole blocks whose counts fit in N_rem. With four
		// entries left and j=2, bit 4 fails (count 4 > 2) and bit 2 succeeds, so N_pos=2 and
		// N_rem=0. Bit 1 then fails, and the 0-based entry 2 is taken.
		for (unsigned N_bit = N_top; N_bit; N_bit >>= 1) {
			unsigned N_next = N_pos + N_bit;
			if (N_next <= N_sample && Na_tree[N_next] <= N_rem) {
				N_pos = N_next;
				N_rem -= Na_tree[N_next];
			}
		}
		// N_pos + 1 is the 1-based position of the entry taken
		Na_ret[x] = Na_source ? Na_source[N_pos] : N_pos;
		// Removes the taken entry from every node whose range covers position N_pos+1, so later
		// draws skip it.
		for (unsigned p = N_pos + 1; p <= N_sample; p += p & (0u - p))
			Na_tree[p]--;
	}
	return Na_ret;
}

// Splits sample indices into those with y exactly 1 (cases) and exactly 0 (controls); any other
// value halts. Each list is allocated at N_sample entries but only its count is filled. A list
// whose output pointer is null is freed here, otherwise the caller owns it.
void getCactIndex(const double* Ra_y, unsigned N_sample, unsigned* Np_case, unsigned* Np_control,
	unsigned** Na_case, unsigned** Na_control, bool B_shuffle)
{
	const char* S_func = "getCactIndex";
	unsigned* Na_ca = _newZeroArray<unsigned>(N_sample, S_func, __FILE__, __LINE__);
	unsigned* Na_co = _newZeroArray<unsigned>(N_sample, S_func, __FILE__, __LINE__);
	unsigned N_ca = 0, N_co = 0;
	for (unsigned i = 0; i < N_sample; i++) {
		if (Ra_y[i] == 1.0)
			Na_ca[N_ca++] = i;
		else if (Ra_y[i] == 0.0)
			Na_co[N_co++] = i;
		else {
			delete[] Na_ca;
			delete[] Na_co;
			__halt(S_func, "SYSERR: Missing phenotype found in the array of non-missing samples!");
		}
	}
	// Shuffling keeps each list's members and only changes their order. The shuffled copy replaces
	// the original, which is freed.
	if (B_shuffle) {
		unsigned* Na_p = getPermutedSeq(N_ca, Na_ca);
		delete[] Na_ca;
		Na_ca = Na_p;
		Na_p = getPermutedSeq(N_co, Na_co);
		delete[] Na_co;
		Na_co = Na_p;
	}
	if (Np_case)
		*Np_case = N_ca;
	if (Np_control)
		*Np_control = N_co;
	if (Na_case)
		*Na_case = Na_ca;
	else
		delete[] Na_ca;
	if (Na_control)
		*Na_control = Na_co;
	else
		delete[] Na_co;
}

unsigned cvFoldCount(const char* S_func)
{
	cOption* Cp_opt = OPTION();
	Cp_opt->assertOption("cv");
	if (Cp_opt->N_cv < 1)
		__halt(S_func, "SYSERR: Invalid number of CV folds [%d]", Cp_opt->N_cv);
	return (unsigned)Cp_opt->N_cv;
}

// Allocates k rows of N_room entries plus k zeroed sizes. N_room is twice floor(2N/k), but at
// least N/k+2. For N=10 and k=3 this is 2*6=12. Release both with deleteCVFolds.
unsigned** newCVFolds(unsigned k, unsigned N, unsigned** Np_sizes, const char* S_func)
{
	unsigned N_room = 2 * ((2 * N) / k);
	if (N_room < N / k + 2)
		N_room = N / k + 2;
	unsigned** Na_folds = _sseUmatrix(k, N_room);
	*Np_sizes = _newZeroArray<unsigned>(k, S_func, __FILE__, __LINE__);
	return Na_folds;
}

void deleteCVFolds(unsigned** Na_folds, unsigned* Na_sizes, unsigned k)
{
	deallocMatrix(Na_folds, k, (void*)1);
	delete[] Na_sizes;
}

// Places a random order of all N_sample samples into the folds by _slice. Each sample lands in
// exactly one fold when R_step*N_fold equals N_sample, as the callers pass it.
void setCVdefault(double R_step, unsigned N_sample, unsigned N_fold, unsigned** Na_folds,
	unsigned* Na_sizes)
{
	const char* S_func = "setCVdefault";
	__verbose(1, S_func, "Distribution : normal\n");
	unsigned* Na_perm = getPermutedSeq(N_sample, nullptr);
	for (unsigned f = 0; f < N_fold; f++)
		Na_sizes[f] = 0;
	_slice(Na_perm, N_sample, R_step, N_fold, Na_folds, Na_sizes);
	if (OPTION()->B_verbose)
		for (unsigned f = 0; f < N_fold; f++) {
			std::string S;
			for (unsigned i = 0; i < Na_sizes[f]; i++)
				_appendd(S, " %lld", (long long)Na_folds[f][i]);
			__notice(1, S_func, "CV [%u] [%u] samples :%s\n", f, Na_sizes[f], S.c_str());
		}
	delete[] Na_perm;
}

// Stratified folds: cases and controls are shuffled and sliced separately, so each fold gets about
// N_ca/N_fold cases. For 4 cases, 6 controls and 2 folds, each fold holds 2 cases followed by 3
// controls.
void setCVseqBinary(const cVector& V_y, unsigned N_sample, unsigned N_fold, unsigned** Na_folds,
	unsigned* Na_sizes)
{
	const char* S_func = "setCVseqBinary";
	__verbose(1, S_func, "Distribution : binary\n");
	// A longer phenotype vector is allowed; only its first N_sample values are read.
	if (V_y.size() < N_sample)
		__halt(S_func, "SYSERR: Phenotype of [%u] values for [%u] samples", V_y.size(), N_sample);
	unsigned N_ca = 0, N_co = 0, *Na_ca = nullptr, *Na_co = nullptr;
	const double* Ra_y = V_y.get();
	getCactIndex(Ra_y, N_sample, &N_ca, &N_co, &Na_ca, &Na_co, true);
	for (unsigned f = 0; f < N_fold; f++)
		Na_sizes[f] = 0;
	// Case slices first, then control slices after them in every fold
	_slice(Na_ca, N_ca, (double)N_ca / (double)N_fold, N_fold, Na_folds, Na_sizes);
	_slice(Na_co, N_co, (double)N_co / (double)N_fold, N_fold, Na_folds, Na_sizes);
	if (OPTION()->B_verbose)
		for (unsigned f = 0; f < N_fold; f++) {
			std::string S;
			for (unsigned i = 0; i < Na_sizes[f]; i++) {
				_appendd(S, " %lld", (long long)Na_folds[f][i]);
				_appendf(S, "[%g]", Ra_y[Na_folds[f][i]]);
			}
			__notice(1, S_func, "CV [%u] [%u] samples :%s\n", f, Na_sizes[f], S.c_str());
		}
	delete[] Na_ca;
	delete[] Na_co;
}

// Fits the model to the m samples listed in Na_fold and returns the deviance from run_VESTRAL or
// run_VESTRAL_multi, or NaN when no fit was made or the fit failed. *Np_iter receives the fit's
// return value, or -1 on any failure. *Bp_limit becomes true only when the fit returned 0, which
// the penalty search reports as a fold at the iteration limit.
double doCV_VESTRAL(char B_mode, const xGeneWeightMap& Xm_geneWeight, const cStdMatrix& M_X,
	const cStdMatrix& M_Y, const std::vector<std::vector<int> >& Na_flags, unsigned N_fold,
	const std::vector<unsigned>& Na_family, const std::vector<std::string>& Sa_gene,
	const std::vector<std::string>& Sa_comp, const xGeneSetMap& Xm_comp, const cStdMatrix& M_W,
	const std::vector<std::vector<int32_t> >& Na_rows, const unsigned* Na_fold,
	const std::vector<double>& Ra_point, int* Np_iter, std::mt19937& X_rng, bool* Bp_limit)
{
	const char* S_func = "doCV_VESTRAL";
	if (Bp_limit)
		*Bp_limit = false;
	const unsigned N_row = M_X.row(), N_col = M_X.col(), m = N_fold;
	// A point is lambda_G alone, used for both penalties, or lambda_G followed by lambda_P.
	if (Ra_point.empty() || Ra_point.size() > 2)
		__halt(S_func, "SYSERR: A penalty point holds [%u] values", (unsigned)Ra_point.size());
	if (Sa_gene.size() < N_row)
		__halt(S_func, "SYSERR: [%u] gene names for [%u] gene rows", (unsigned)Sa_gene.size(),
			N_row);
	if (Sa_comp.size() != Na_rows.size())
		__halt(S_func, "SYSERR: [%u] component names for [%u] row lists",
			(unsigned)Sa_comp.size(), (unsigned)Na_rows.size());
	if (M_Y.col() != N_col)
		__halt(S_func, "SYSERR: Dimension error M_Xt");
	for (unsigned i = 0; i < m; i++)
		if (Na_fold[i] >= N_col)
			__halt(S_func, "SYSERR: Fold sample [%u] outside the [%u] samples", Na_fold[i], N_col);

	// The components of every row, in component order
	std::vector<std::vector<unsigned> > Na_compOf(N_row);
	// Inverts Na_rows into per-row component lists. The components are visited in increasing k, so
	// checking only the last entry is enough to drop a row repeated within one component.
	for (size_t k = 0; k < Na_rows.size(); k++)
		for (int32_t N_r : Na_rows[k]) {
			if (N_r < 0 || (unsigned)N_r >= N_row)
				__halt(S_func, "SYSERR: A component row [%d] lies outside the [%u] gene rows", N_r,
					N_row);
			std::vector<unsigned>& Na_c = Na_compOf[N_r];
			if (Na_c.empty() || Na_c.back() != (unsigned)k)
				Na_c.push_back((unsigned)k);
		}

	const double R_lG = Ra_point[0];
	const double R_lP = Ra_point.size() > 1 ? Ra_point[1] : Ra_point[0];
	const double* const* Ra_X = M_X.get();
	const double* const* Ra_Y = M_Y.get();

	// Rows that vary somewhere in the fold, with their new numbers
	std::vector<int32_t> Na_new(N_row, -1);
	unsigned N_kept = 0;
	// Rows that are zero on every fold sample are dropped, and the rest are renumbered densely in
	// row order. With row 1 all zero among rows 0..3, the new numbers are 0, -1, 1, 2.
	for (unsigned r = 0; r < N_row; r++) {
		bool B_any = false;
		for (unsigned i = 0; i < m && !B_any; i++)
			B_any = Ra_X[r][Na_fold[i]] != 0.0;
		if (B_any)
			Na_new[r] = (int32_t)N_kept++;
	}

	double R_dev = KALDEN_NAN;
	int N_res = -1;
	// Standardising over the fold needs two samples, and a fit a gene row
	if (m >= 2 && N_kept > 0) {
		cStdMatrix M_Xf(N_kept, m), M_Yf(M_Y.row(), m);
		const unsigned N_wCol = M_W.col();
		// The copy keeps at least one weight column even when M_W has none. Gene rows beyond M_W's
		// rows are not copied into it.
		cStdMatrix M_Wf(N_kept, N_wCol ? N_wCol : 1);
		double** Ra_Xf = M_Xf.get();
		for (unsigned r = 0; r < N_row; r++) {
			if (Na_new[r] < 0)
				continue;
			double* Ra_dst = Ra_Xf[Na_new[r]];
			for (unsigned i = 0; i < m; i++)
				Ra_dst[i] = Ra_X[r][Na_fold[i]];
			if (r < M_W.row())
				for (unsigned c = 0; c < N_wCol; c++)
					M_Wf.get()[Na_new[r]][c] = M_W.get()[r][c];
		}
		for (unsigned j = 0; j < M_Y.row(); j++)
			for (unsigned i = 0; i < m; i++)
				M_Yf.get()[j][i] = Ra_Y[j][Na_fold[i]];
		// sqrt(m/(m-1)) is the ratio of a standard deviation with divisor m-1 to one with divisor
		// m, e.g. 1.155 for m=4.
		M_Xf.normalize(std::sqrt((double)m / (double)(m - 1)));

		// The components on the kept rows: every component of the map,
		// possibly without genes; rows and gene names in row order
		xGeneSetMap Xm_fComp;
		for (const auto& X_c : Xm_comp)
			Xm_fComp[X_c.first];
		std::vector<std::vector<int32_t> > Na_fRows(Na_rows.size());
		for (unsigned r = 0; r < N_row; r++) {
			if (Na_new[r] < 0)
				continue;
			for (unsigned k : Na_compOf[r]) {
				Na_fRows[k].push_back(Na_new[r]);
				Xm_fComp[Sa_comp[k]].push_back(Sa_gene[r]);
			}
		}

		cOption* Cp_opt = OPTION();
		// A non-positive --promaxiter is passed as 0.
		unsigned N_maxIter = Cp_opt->N_promaxiter > 0 ? (unsigned)Cp_opt->N_promaxiter : 0;
		// One phenotype row uses the single fit; more rows use the multi fit, whose variance and
		// residual outputs are not used here.
		if (M_Y.row() == 1)
			N_res = run_VESTRAL(B_mode, Xm_geneWeight, R_lG, R_lP, M_Xf, M_Yf, Na_flags, m,
				Na_family, N_kept, Sa_comp, Xm_fComp, M_Wf, Na_fRows, nullptr, nullptr, &R_dev,
				N_maxIter, nullptr, X_rng);
		else {
			cVector V_var;
			cSymMatrix M_res;
			N_res = run_VESTRAL_multi(B_mode, R_lG, R_lP, M_Xf, M_Yf, Na_flags, m, Na_family,
				N_kept, Sa_comp, Xm_fComp, M_Wf, Na_fRows, nullptr, nullptr, V_var, M_res, &R_dev,
				N_maxIter, nullptr, X_rng);
		}
	}
	// Also catches the -1 left when no fit ran, in which case Bp_limit stays false.
	if (N_res < 1) {
		if (Bp_limit)
			*Bp_limit = N_res == 0;
		__output("WARNING", 31, 1, S_func, "Estimation failed with lambda_G [%g] and lambda_P [%g]\n",
			R_lG, R_lP);
		R_dev = KALDEN_NAN;
		N_res = -1;
	}
	if (Np_iter)
		*Np_iter = N_res;
	return R_dev;
}

// Averages the fold deviances of one grid point; a NaN in any fold makes the whole point NaN. Each
// fold's random stream is seeded from the stage base and N_point*k+f, a number that differs for
// each (point, fold) pair: with k=5, point 2 fold 1 gives 11. The same index places the fold's
// iteration count in Na_iter.
double evalLambdaPoint(const xVestralCVJob& X_job, unsigned N_point, double* Ra_foldDev)
{
	const unsigned k = X_job.N_fold;
	const std::vector<double>& Ra_point = (*X_job.Rp_grid)[N_point];
	double R_sum = 0.0;
	bool B_failed = false, B_limit = false;
	for (unsigned f = 0; f < k; f++) {
		std::mt19937 X_rng = fitStream(X_job.N_base, N_point * k + f, 0);
		bool B_foldLimit = false;
		double R_dev = doCV_VESTRAL(X_job.B_mode, *X_job.Xp_geneWeight, *X_job.Mp_X, *X_job.Mp_Y,
			*X_job.Np_flags, X_job.Na_foldSize[f], *X_job.Np_family, *X_job.Sp_gene,
			*X_job.Sp_comp, *X_job.Xp_comp, *X_job.Mp_W, *X_job.Np_rows, X_job.Na_folds[f],
			Ra_point, &X_job.Na_iter[(size_t)N_point * k + f], X_rng, &B_foldLimit);
		B_limit = B_limit || B_foldLimit;
		if (X_job.Xp_progress)
			X_job.Xp_progress->add();
		if (Ra_foldDev)
			Ra_foldDev[f] = R_dev;
		if (std::isnan(R_dev))
			B_failed = true;
		else
			R_sum += R_dev;
	}
	if (X_job.Ba_limit)
		X_job.Ba_limit[N_point] = B_limit ? 1 : 0;
	return B_failed ? KALDEN_NAN : R_sum / (double)k;
}

// Worker body: evaluates points N_first, N_first+N_stride, and so on, so threads write disjoint
// entries of Ra_dev and Na_iter. Per-fold notices are printed after each point finishes, and only
// in verbose mode.
int thr_optLambda_VESTRAL(int N_idxThread, void* Vp_shared, void* Vp_slot, void* /*Vp_result*/)
{
	const char* S_func = "thr_optLambda_VESTRAL";
	const xVestralCVJob& X_job = *(const xVestralCVJob*)Vp_shared;
	const xLambdaSlot& X_slot = *(const xLambdaSlot*)Vp_slot;
	const unsigned N_point = (unsigned)X_job.Rp_grid->size(), k = X_job.N_fold;
	const bool B_verbose = OPTION()->B_verbose != 0;
	(void)N_idxThread;
	if (X_slot.N_stride == 0)
		return 0;
	std::vector<double> Ra_foldDev(k);
	for (unsigned p = X_slot.N_first; p < N_point; p += X_slot.N_stride) {
		X_job.Ra_dev[p] = evalLambdaPoint(X_job, p, Ra_foldDev.data());
		if (!B_verbose)
			continue;
		std::string S_point = lambdaPointText((*X_job.Rp_grid)[p]);
		for (unsigned f = 0; f < k; f++) {
			if (std::isnan(Ra_foldDev[f]))
				__output("WARNING", 31, 1, S_func, "Lambda [%s] CV [%u] failed\n", S_point.c_str(),
					f + 1);
			else
				__notice(1, S_func, "Lambda [%s] CV [%u] dev [%g] iter [%d]\n", S_point.c_str(),
					f + 1, Ra_foldDev[f], X_job.Na_iter[(size_t)p * k + f]);
		}
	}
	return 0;
}

// Distribution callback for the worker pool. Command 1 fills one slot per thread, with thread t
// starting at point t and stepping by the thread count; with 3 threads, thread 1 gets points 1, 4,
// 7 and so on. A repeated command 1 hands out nothing. Commands 2 and 5 answer 1 only before a
// dispatch, and command 0 clears the static count for the next run.
int forLambda(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot, void* /*Vp_shared*/,
	unsigned* /*Na_waitFlags*/)
{
	static int N_proc = 0;
	switch (N_cmd) {
	case 0: {
		int N_ret = N_proc == 0 ? 1 : 0;
		N_proc = 0;
		return N_ret;
	}
	case 1: {
		if (N_proc)
			return 0;
		if (N_szSlot < sizeof(xLambdaSlot))
			__halt("forLambda", "SYSERR: Slot of [%u] bytes is too small", N_szSlot);
		char* Cp_slot = (char*)Vp_slots;
		for (int t = 0; t < N_thread; t++, Cp_slot += N_szSlot) {
			xLambdaSlot* Xp = (xLambdaSlot*)Cp_slot;
			Xp->N_first = (unsigned)t;
			Xp->N_stride = (unsigned)N_thread;
			Xp->N_spare = 0;
		}
		N_proc = N_thread;
		return N_thread;
	}
	case 2:
	case 5:
		return N_proc == 0 ? 1 : 0;
	default:
		__halt("forLambda", "Unsupported distFunc command [%d]", N_cmd);
	}
}

// Builds the folds once, then repeats stages: every grid point is cross-validated, the stage is
// written and reported, the first smallest deviance is chosen, and the grid is refined around it
// until lambdaSearchDone. The chosen penalties go to *Rp_lambdaG, and to *Rp_lambdaP when it is
// non-null, which also selects a two-penalty grid.
void optLambda_VESTRAL(cIO* /*Cp_IO*/, char B_mode, const xGeneWeightMap& Xm_geneWeight,
	const cStdMatrix& M_X, const cStdMatrix& M_Y, const std::vector<std::vector<int> >& Na_flags,
	const std::vector<unsigned>& Na_family, unsigned /*N_geneRow*/,
	const xGeneIndexMap& /*Xm_geneIdx*/, const std::vector<std::string>& Sa_gene,
	const std::vector<std::string>& Sa_comp, const xGeneSetMap& Xm_comp, const cStdMatrix& M_W,
	const std::vector<std::vector<int32_t> >& Na_rows, double* Rp_lambdaG, double* Rp_lambdaP)
{
	const char* S_func = "optLambda_VESTRAL";
	cOption* Cp_opt = OPTION();
	const unsigned k = cvFoldCount(S_func);
	const unsigned N = M_Y.col();
	const char B_two = Rp_lambdaP ? 1 : 0;

	/* Folds */
	unsigned* Na_sizes = nullptr;
	unsigned** Na_folds = newCVFolds(k, N, &Na_sizes, S_func);

	// Stratified folds are used only when the single phenotype row is binomial; mixed families or
	// several rows fall back to random folds.
	bool B_binary = false, B_other = false;
	_families(Na_family, &B_binary, &B_other);
	if (B_binary && B_other) {
		__output("WARNING", 31, 1, S_func,
			"Both binary and continuous phenotype found, CV will not consider binary phenotype's "
			"distribution\n");
		setCVdefault((double)N / (double)k, N, k, Na_folds, Na_sizes);
	} else if (B_binary && M_Y.row() > 1) {
		__output("WARNING", 31, 1, S_func,
			"Binary phenotypes found but their distribution will not be considered due to "
			"complexity\n");
		setCVdefault((double)N / (double)k, N, k, Na_folds, Na_sizes);
	} else if (B_binary) {
		cVector V_y = M_Y.r2v_ptr(0);
		setCVseqBinary(V_y, N, k, Na_folds, Na_sizes);
	} else
		setCVdefault((double)N / (double)k, N, k, Na_folds, Na_sizes);

	/* The first grid */
	std::vector<double> Ra_steps;
	std::vector<std::vector<double> > Ra_grid;
	setLambdaStart(B_two, Ra_steps, Ra_grid);

	xWriter C_out(cExporter::summon("vestral.opti.res", 0, 0));

	xVestralCVJob X_job;
	X_job.B_mode = B_mode;
	X_job.Xp_geneWeight = &Xm_geneWeight;
	X_job.Mp_X = &M_X;
	X_job.Mp_Y = &M_Y;
	X_job.Np_flags = &Na_flags;
	X_job.Np_family = &Na_family;
	X_job.Sp_gene = &Sa_gene;
	X_job.Sp_comp = &Sa_comp;
	X_job.Xp_comp = &Xm_comp;
	X_job.Mp_W = &M_W;
	X_job.Np_rows = &Na_rows;
	X_job.N_fold = k;
	X_job.Na_folds = Na_folds;
	X_job.Na_foldSize = Na_sizes;
	X_job.Rp_grid = &Ra_grid;
	// The pool is used only when both the option and the worker allow two or more threads;
	// otherwise points run serially, without per-fold notices.
	const bool B_pool = Cp_opt->N_thread >= 2 && WORKER()->getThreadCount() >= 2;
	// Points left without a value because a fold stopped at the iteration
	// limit; the search chooses among the others, so the user is told
	uint64_t N_limitPoints = 0, N_allPoints = 0;
	auto _reportLimit = [&]() {
		if (N_limitPoints)
			__output("WARNING", 31, 1, S_func, "[%llu] of the [%llu] penalty points searched have "
				"no deviance because a fold reached the iteration limit of [%d]; raise "
				"--promaxiter to let them converge\n", (unsigned long long)N_limitPoints,
				(unsigned long long)N_allPoints, Cp_opt->N_promaxiter);
	};

	while (true) {
		const size_t N_point = Ra_grid.size();

		__notice(1, S_func, "Lambda search range %s\n", lambdaRangeText(Ra_grid, B_two).c_str());

		/* Evaluate every point; the stage's stream base is drawn here */
		std::vector<double> Ra_dev(N_point, KALDEN_NAN);
		std::vector<int> Na_iter(N_point * k, -1);
		std::vector<char> Ba_limit(N_point, 0);
		// A fresh base per stage gives each stage different streams while fits within a stage stay
		// tied to their point and fold.
		X_job.N_base = (uint32_t)cKaldenRandom::getInstance()->genrand_int32();
		X_job.Ra_dev = Ra_dev.data();
		X_job.Na_iter = Na_iter.data();
		X_job.Ba_limit = Ba_limit.data();
		{
			// The progress pointer is cleared before the progress object leaves scope.
			cProgress C_progress(S_func, "cross-validation fits", (uint64_t)N_point * k);
			X_job.Xp_progress = &C_progress;
			if (B_pool)
				WORKER()->run(thr_optLambda_VESTRAL, forLambda, &X_job, nullptr, 12);
			else
				for (unsigned p = 0; p < N_point; p++)
					Ra_dev[p] = evalLambdaPoint(X_job, p);
			X_job.Xp_progress = nullptr;
		}

		/* Lines and notices in grid order, then the first smallest value */
		reportLambdaStage(C_out.get(), Ra_grid, Ra_dev.data(),
			std::vector<long long>(Na_iter.begin(), Na_iter.end()), k, B_two, S_func);
		N_allPoints += N_point;
		// Counts only points that have no value and had some fold at the limit.
		for (size_t p = 0; p < N_point; p++)
			if (Ba_limit[p] && std::isnan(Ra_dev[p]))
				N_limitPoints++;
		unsigned N_best = 0;
		// When no point has a value, the output and folds are released and the limit warning
		// printed before halting.
		if (!chooseLambdaPoint(Ra_grid, Ra_dev.data(), B_two, Rp_lambdaG, Rp_lambdaP, &N_best,
				S_func)) {
			C_out.reset();
			deleteCVFolds(Na_folds, Na_sizes, k);
			_reportLimit();
			__halt(S_func, "All optimal candidates were failed!");
		}
		// Refines the steps and grid around the chosen point; the loop ends once the steps report
		// the search is done.
		updateLambda(Ra_steps, Ra_grid, N_best, B_two);
		if (lambdaSearchDone(Ra_steps))
			break;
	}
	_reportLimit();
	C_out.reset();
	deleteCVFolds(Na_folds, Na_sizes, k);
}

} // namespace TORVEL
