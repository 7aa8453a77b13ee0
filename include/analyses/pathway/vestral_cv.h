// The cross-validated penalty search of the pathway fit. Without
// --prolambda the analysis pass asks optLambda_VESTRAL for lambda G and
// lambda P (one value for both with --prosingle): the samples are split into
// k folds (--cv k), every point of the penalty grid (analyses/pathway/vestral_grid.h)
// is fitted on each fold, a point's value is the mean of its k fold
// deviances, the smallest value wins a stage, the grid is refined around it,
// and stages repeat until every grid step is below 0.01.
//
// A fold's deviance is that of the model fitted to the fold's own samples,
// measured on the same samples: each fit sees about N/k samples, and the
// analysis pass multiplies the chosen penalties by k before the true fit.
// This is the design of the method, not held-out validation.
//
// A point is a number only when all its k fold fits succeeded; one failed
// fold makes it NaN, on one thread and on the pool alike. The choice walks
// the points in grid order and keeps the first smallest number; a stage
// whose points are all NaN stops the run with "All optimal candidates were
// failed!" (after the stage's lines are written).
//
// Reproducibility: every random draw of the search comes from the program's
// generator (cKaldenRandom) on the calling thread, never from a pool thread:
// first the fold assignment, then one base per stage. The starting weights
// of the fit of point p on fold f come from fitStream(base, p x k + f, 0),
// and each point's value is kept by its index, so the chosen penalties and
// "vestral.opti.res" are the same for any --thread.
//
// Output: "<--out>.vestral.opti.res" (gzip with --gz), no header, one line
// per evaluated point of every stage in grid order: lambda G ("%g"), then
// lambda P ("\t%g") when two penalties are searched, then "\t%g" with the
// point's value (nan for a failed point).
//
// Options read: --cv (required, halt 94), --prorange (the first grid),
// --promaxiter (the fold fits' limit), --thread (the pool path from 2 on),
// --verbose (the folds and, on the pool, one line per fold fit), and through
// the fits --prothr.
//
// Ownership: the inputs are only read. The fold arrays of setCVdefault and
// setCVseqBinary are the caller's, one per fold with room for its samples
// (at most floor(n/k) + 2); arrays returned by getCactIndex and
// getPermutedSeq are new and released by the caller with delete[].
//
// Threads: optLambda_VESTRAL, the fold functions and getPermutedSeq run on
// the calling thread; with --thread 2 or more the points of a stage are fitted
// by thr_optLambda_VESTRAL on the pool (one cWorker::run with forLambda per
// stage), each thread writing only its own points' entries.
#ifndef __KALDEN_ANALYSES_VESTRAL_CV_H__
#define __KALDEN_ANALYSES_VESTRAL_CV_H__

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analyses/genesets/setmgr.h"
#include "core/progress.h"
#include "analyses/pathway/vestral_fit.h"
#include "analyses/pathway/vestral_gene.h"

namespace TORVEL {

class cIO;
class cStdMatrix;
class cVector;

// Chooses the penalties. Cp_IO, N_geneRow and Xm_geneIdx are not used; the
// other arguments are those of run_VESTRAL (analyses/pathway/vestral_fit.h), plus
// Sa_gene, the gene name of every row of X. Rp_lambdaP null searches one
// penalty that serves as both. With one phenotype row every fold is fitted
// by run_VESTRAL, with more by run_VESTRAL_multi (analyses/pathway/vestral_multi.h).
// Folds: one binomial phenotype (family code 2) and nothing else gives the
// case-control balanced folds (setCVseqBinary), anything else the plain ones
// (setCVdefault), with a WARNING when binomial rows go unbalanced.
void optLambda_VESTRAL(cIO* Cp_IO, char B_mode, const xGeneWeightMap& Xm_geneWeight,
	const cStdMatrix& M_X, const cStdMatrix& M_Y, const std::vector<std::vector<int> >& Na_flags,
	const std::vector<unsigned>& Na_family, unsigned N_geneRow, const xGeneIndexMap& Xm_geneIdx,
	const std::vector<std::string>& Sa_gene, const std::vector<std::string>& Sa_comp,
	const xGeneSetMap& Xm_comp, const cStdMatrix& M_W,
	const std::vector<std::vector<int32_t> >& Na_rows, double* Rp_lambdaG, double* Rp_lambdaP);

// The fit of one grid point on one fold of N_fold sample positions
// (Na_fold, columns of X and Y). The fold's columns of every row of X are
// copied; a row that is exactly 0 on the whole fold is left out and its
// component loses that gene for the fold (components are matched by name);
// the kept rows are centred and scaled to a sum of squares N_fold over the
// fold, the phenotypes are taken as they are. Ra_point holds lambda G, then
// lambda P (or one value for both). The fit runs with --promaxiter as its
// limit and X_rng as its starting-weight stream. Returns the fit's deviance
// and puts its iteration count in *Np_iter; a fit that did not converge
// (result below 1) gives the WARNING "Estimation failed with lambda_G [%g]
// and lambda_P [%g]", NaN and -1. A fold of fewer than two samples, or
// whose kept rows are none, cannot be standardised or fitted and counts as
// such a failure without a fit. Bp_limit (may be null) is set when the fit
// stopped at its iteration limit, cleared otherwise.
double doCV_VESTRAL(char B_mode, const xGeneWeightMap& Xm_geneWeight, const cStdMatrix& M_X,
	const cStdMatrix& M_Y, const std::vector<std::vector<int> >& Na_flags, unsigned N_fold,
	const std::vector<unsigned>& Na_family, const std::vector<std::string>& Sa_gene,
	const std::vector<std::string>& Sa_comp, const xGeneSetMap& Xm_comp, const cStdMatrix& M_W,
	const std::vector<std::vector<int32_t> >& Na_rows, const unsigned* Na_fold,
	const std::vector<double>& Ra_point, int* Np_iter, std::mt19937& X_rng,
	bool* Bp_limit = nullptr);

// Shared record of one stage on the pool. The search fills it; the workers
// read the inputs and write only Ra_dev[p], Ba_limit[p] and
// Na_iter[p x k .. p x k + k-1] of their own points p.
struct xVestralCVJob {
	char B_mode = 0;
	const xGeneWeightMap* Xp_geneWeight = nullptr;
	const cStdMatrix* Mp_X = nullptr;
	const cStdMatrix* Mp_Y = nullptr;
	const std::vector<std::vector<int> >* Np_flags = nullptr;
	const std::vector<unsigned>* Np_family = nullptr;
	const std::vector<std::string>* Sp_gene = nullptr;
	const std::vector<std::string>* Sp_comp = nullptr;
	const xGeneSetMap* Xp_comp = nullptr;
	const cStdMatrix* Mp_W = nullptr;
	const std::vector<std::vector<int32_t> >* Np_rows = nullptr;
	unsigned N_fold = 0;                 // k
	unsigned** Na_folds = nullptr;       // k arrays of sample positions
	const unsigned* Na_foldSize = nullptr;
	const std::vector<std::vector<double> >* Rp_grid = nullptr;
	uint32_t N_base = 0;                 // the stage's stream base
	double* Ra_dev = nullptr;            // one value per point
	int* Na_iter = nullptr;              // k counts per point
	char* Ba_limit = nullptr;            // per point: a fold hit the iteration limit (may be null)
	cProgress* Xp_progress = nullptr;    // counts the fold fits (may be null)
};

// Fits point p of the job on every fold, in fold order, with the streams
// fitStream(N_base, p x k + f, 0); writes the iteration counts and returns
// the mean of the fold deviances, or NaN when a fold failed. Ra_foldDev
// (k values, may be null) receives the fold deviances.
double evalLambdaPoint(const xVestralCVJob& X_job, unsigned N_point, double* Ra_foldDev = nullptr);

// Pool body: the slot (12 bytes) holds the thread's first point and the
// stride; the thread evaluates points first, first + stride, ... With
// --verbose it prints one line per fold fit: "Lambda [%g] CV [%d] dev [%g]
// iter [%d]" or, tagged WARNING, "Lambda [%g] CV [%d] failed" (two values in
// the brackets for two penalties; folds numbered from 1). Returns 0.
int thr_optLambda_VESTRAL(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);

// Slot of one pool thread of a penalty search as forLambda fills it: its
// first grid point and the stride (12 bytes).
struct xLambdaSlot {
	unsigned N_first;
	unsigned N_stride;
	unsigned N_spare;
};

// Its distribution callback: every thread is started exactly once per run
// (command 1 answers the thread count once, then 0); commands 2 and 5
// answer whether nothing was dispatched; any other command stops the run
// with "Unsupported distFunc command [%d]". Serves one run at a time.
int forLambda(int N_cmd, int N_thread, void* Vp_slots, unsigned N_szSlot, void* Vp_shared,
	unsigned* Na_waitFlags);

// The fold count of --cv: the option is required (halt 94) and a count
// below 1 stops the run under S_func.
unsigned cvFoldCount(const char* S_func);
// Fold arrays for k folds of N samples, each with room for the largest fold
// either assignment makes, and their sizes (zero); released together by
// deleteCVFolds.
unsigned** newCVFolds(unsigned k, unsigned N, unsigned** Np_sizes, const char* S_func);
void deleteCVFolds(unsigned** Na_folds, unsigned* Na_sizes, unsigned k);

// Plain folds: the samples in the order of getPermutedSeq(n), fold f the
// positions floor(x_f + 0.5) .. floor(x_f + R_step + 0.5) - 1 of that
// order, x_f = f x R_step accumulated; with R_step = n/k the folds
// partition the samples. Each Na_folds[f] must have room for its fold.
void setCVdefault(double R_step, unsigned N_sample, unsigned N_fold, unsigned** Na_folds,
	unsigned* Na_sizes);
// Case-control balanced folds of one 0/1 phenotype: the cases and the
// controls, each in random order (cases drawn first), are sliced like the
// plain folds with steps c/k and d/k; fold f holds its case slice, then its
// control slice. Any value other than 0 and 1 stops the run.
void setCVseqBinary(const cVector& V_y, unsigned N_sample, unsigned N_fold, unsigned** Na_folds,
	unsigned* Na_sizes);
// Positions of the cases (value exactly 1) and the controls (exactly 0), in
// sample order or, with B_shuffle, each put through getPermutedSeq (cases
// first). Any other value (NaN included) stops the run with "SYSERR: Missing
// phenotype found in the array of non-missing samples!". Counts and arrays
// go through the pointers that are not null.
void getCactIndex(const double* Ra_y, unsigned N_sample, unsigned* Np_case, unsigned* Np_control,
	unsigned** Na_case, unsigned** Na_control, bool B_shuffle);
// A random order of the n entries of Na_source (of 0 .. n-1 when null):
// n times, j = next generator output mod (entries left), take the j-th
// entry left. Na_source is only read.
unsigned* getPermutedSeq(unsigned N_sample, const unsigned* Na_source);

} // namespace TORVEL

#endif
