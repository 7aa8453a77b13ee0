// The penalised pathway fit: genes (rows of the gene matrix X, one row per
// pathway-gene membership) are combined with weights into one latent score
// per pathway (a component), and each phenotype is regressed through its
// family's link (analyses/pathway/vestral_glm.h) on the component scores. Both levels
// carry a ridge penalty: lambda G on the gene weights, lambda P on the
// pathway coefficients and the intercept. For phenotype j, sample s:
//
//   F_ks   = sum over the rows r of component k of w_r X_rs
//   eta_js = b0_j + sum_k beta_jk F_ks,  mu_js = mean function of eta_js
//
// The fit alternates a gene-weight step and a pathway-coefficient step, each
// one reweighted least-squares update, until the summed absolute change of
// all parameters (gene weights, intercepts, coefficients) is at most
// --prothr. It is written for any number of phenotype rows; the analysis
// pass and the penalty search pass one.
//
// What the fit takes from the pathway analysis object: its predefined gene
// weights (Xm_geneWeight, the --proweight file; may be empty). It reads the
// options --prothr (the convergence threshold; below 1e-8 stops the run) and
// --verbose (one line per iteration that did not converge, and "Too large
// V!" on standard output when the first starting derivative exceeds 1e5 in
// magnitude).
//
// Starting weights: a membership whose gene has no predefined weight (every
// membership when the map is empty) starts with a uniform draw in [0, 1]
// (one 32-bit output divided by 2^32 - 1) from the generator the caller
// passes, in component order and, inside a component, in row-list order.
// The fit never draws from the process generator, so its result depends
// only on its inputs and that stream; fitStream derives a stream from
// (seed, permutation number, attempt) for callers that need one per fit.
// A gene of a non-empty map without a weight gets the WARNING "Gene [%s] in
// [%s] does not have predefined weight, will randomly get [0,1]" in the
// first fit with a non-empty map only: after that fit has laid out its
// starting weights a process-wide flag silences the warning for good (two
// fits on different threads may both print it).
//
// Ownership: every input is only read; all state of a fit is local and
// released on return. The outputs are the caller's arrays. Several fits may
// run at once on pool threads, each with its own generator and outputs.
#ifndef __KALDEN_ANALYSES_VESTRAL_FIT_H__
#define __KALDEN_ANALYSES_VESTRAL_FIT_H__

#include <cstdint>
#include <cstddef>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analyses/genesets/setmgr.h"

namespace TORVEL {

class cStdMatrix;

// Gene name -> predefined starting weight.
typedef std::map<std::string, double> xGeneWeightMap;

// Arguments, in order:
//  - B_unused: not read;
//  - Xm_geneWeight: predefined starting weights (may be empty);
//  - R_lambdaG, R_lambdaP: the two penalties;
//  - M_X: the gene matrix, N_geneRow rows x N_sample columns;
//  - M_Y: one row per phenotype, N_sample columns;
//  - Na_flags: per phenotype, one flag per component; a zero leaves the
//    component out of that phenotype's gene-weight step;
//  - Na_family: the family code of each phenotype (1 Gaussian, 2 binomial);
//  - Sa_comp: component names in component order;
//  - Xm_comp: component name -> its gene names, one per row of the
//    component, in row-list order; K = its size;
//  - M_W: the pattern matrix, not read;
//  - Na_rows: per component, the rows of X that form it;
//  - Ra_coef (K values per phenotype, phenotype after phenotype) and
//    Ra_weight (one per membership, component after component in row-list
//    order): written only when the fit converges; either may be null;
//  - Rp_dev (may be null): sum over phenotypes of -2 x the quasi-log-
//    likelihood of the fitted means plus 1e-5 each (the residual sum of
//    squares plus 1e-5 for a Gaussian phenotype); NaN when the fit failed or
//    hit the limit;
//  - N_maxIter: the iteration limit;
//  - Rp_crit (may be null): the last convergence criterion computed (the
//    summed absolute change of the parameters), NaN before the first; after
//    a result of 0 it tells how far the fit was from converging;
//  - X_rng: the stream of the random starting weights.
// Systems of order 256 and more (the pathway step of a fit with 255 or more
// components) are factored by LAPACK when lapackLoad (vestral_glm.h) found
// the machine's OpenBLAS, else by cholFactor: the results then agree with
// cholFactor's to rounding, and stay the same bits for any thread count on
// one machine.
// Returns the number of iterations (1 or more) on convergence, 0 when the
// limit came first (a limit of 0 returns 0 at once), -1 when a solve failed
// (an empty inverse) or the change of the parameters became NaN.
// Stops the run with "SYSERR: Dimension error M_Xt" when X is not
// N_geneRow x N_sample, with "Too strict or invalid VESTRAL threshold [%g]
// given" when --prothr is below 1e-8, and with "SYSERR: Invalid call of the
// pathway fit, ..." when the other arguments do not describe one layout
// (no component, Y without N_sample columns, flag or family lists not one
// per phenotype and component, a component unflagged for every phenotype,
// names and row lists that do not match the component map, a row outside
// X).
//  - Xp_gram (may be null): the cross-products of the gene matrix made by
//    vestralGram for this very M_X; with it, the fit of a single Gaussian
//    phenotype works in gene space (every product over the samples
//    rewritten onto C; its working response is y itself, so X y is made
//    once per fit and the iterations do not visit the samples; the
//    predictor is made for the deviance only), and otherwise the pathway
//    step of a phenotype
//    whose working weights are all 1 takes the score cross-products from it
//    instead of from the N-long scores. The results agree with the fit
//    without it to rounding, with the same iteration counts on the data
//    the tests use.
//  - Xp_space (may be null): working memory kept by the caller from one fit
//    to the next (see xVestralFitSpace).
struct xVestralGram;
struct xVestralFitSpace;
int run_VESTRAL(char B_unused, const xGeneWeightMap& Xm_geneWeight, double R_lambdaG,
	double R_lambdaP, const cStdMatrix& M_X, const cStdMatrix& M_Y,
	const std::vector<std::vector<int> >& Na_flags, unsigned N_sample,
	const std::vector<unsigned>& Na_family, unsigned N_geneRow, std::vector<std::string> Sa_comp,
	const xGeneSetMap& Xm_comp, const cStdMatrix& M_W,
	const std::vector<std::vector<int32_t> >& Na_rows, double* Ra_coef, double* Ra_weight,
	double* Rp_dev, unsigned N_maxIter, double* Rp_crit, std::mt19937& X_rng,
	const xVestralGram* Xp_gram = nullptr, xVestralFitSpace* Xp_space = nullptr);

// The largest blocks of a fit (its symmetric systems and their factors; in
// gene space the K x D products V), kept from one fit to the next on the
// thread that runs them: fits of one pass have the same shapes, so a later
// fit neither allocates them nor clears them (every entry a fit reads it
// has written first). One space serves one fit at a time; a fit of other
// shapes replaces what the space holds. The results do not depend on it.
struct xVestralFitSpace {
	struct xImpl;
	std::unique_ptr<xImpl> Xp;
	xVestralFitSpace();
	~xVestralFitSpace();
	xVestralFitSpace(xVestralFitSpace&&) noexcept;
	xVestralFitSpace& operator=(xVestralFitSpace&&) noexcept;
};

// One fit of a group taken in step by run_VESTRAL_inStep: its phenotype
// row (1 x N_sample), its starting-weight stream and its outputs (as
// run_VESTRAL's, each may be null), and its result (as run_VESTRAL returns
// it).
struct xVestralStepFit {
	const cStdMatrix* Mp_Y = nullptr;
	std::mt19937* Xp_rng = nullptr;
	double* Ra_coef = nullptr;
	double* Ra_weight = nullptr;
	double* Rp_dev = nullptr;
	double* Rp_crit = nullptr;
	xVestralFitSpace* Xp_space = nullptr;   // may be null; one per fit of the group
	int N_result = 0;
};

// Threads that can take a share of a group's work (run_VESTRAL_inStep):
// spare() tells how many are idle now (a hint only); run(Fp, Vp, N) calls
// Fp(Vp, i) once for every i < N, on the calling thread and on idle ones,
// and returns when all are over (the first exception a task threw is
// rethrown there). A task's result must not depend on the thread that runs
// it. The tasks are a function and an index, so that posting them
// allocates nothing.
struct xVestralHelp {
	typedef void (*xTask)(void* Vp, size_t i);
	virtual unsigned spare() = 0;
	virtual void run(xTask Fp, void* Vp, size_t N) = 0;
protected:
	~xVestralHelp() = default;
};

// Several fits of one Gaussian phenotype each on one gene matrix and its
// cross-products, taken in step on the calling thread: every fit makes the
// gene step of a component in turn before any goes on to the next
// component, so that the rows of C the step reads come from memory once for
// the group. Each fit's arithmetic is that of run_VESTRAL with X_gram, so
// every fit gets the same result, outputs and iteration count as it would
// on its own; a fit that is over (converged, at the limit, failed) drops out
// of the group. Starting weights are laid out fit after fit, in the group's
// order. The arguments shared by the fits and the halts are run_VESTRAL's;
// a fit without its phenotype or stream, or a phenotype other than one
// Gaussian row, stops the run with "SYSERR: Invalid call of the pathway
// fit, ...". The working memory is that of one fit times the group's size.
// The fits' starts read C once for the group too. With Xp_help (may be
// null) the rest of every fit's start and every iteration's pathway steps
// are tasks, one a fit, for the helping threads; the gene steps are split
// into a part a fit only where idle threads enough for all the fits wait
// (a fit on its own reads all its rows of C). Every fit's arithmetic stays
// that of a fit on its own.
struct xVestralGram;
void run_VESTRAL_inStep(const xGeneWeightMap& Xm_geneWeight, double R_lambdaG, double R_lambdaP,
	const cStdMatrix& M_X, const std::vector<std::vector<int> >& Na_flags, unsigned N_sample,
	const std::vector<unsigned>& Na_family, unsigned N_geneRow,
	const std::vector<std::string>& Sa_comp, const xGeneSetMap& Xm_comp,
	const std::vector<std::vector<int32_t> >& Na_rows, unsigned N_maxIter,
	const xVestralGram& X_gram, std::vector<xVestralStepFit>& Xa_fits,
	xVestralHelp* Xp_help = nullptr);

// Cross-products of the distinct rows of a gene matrix (rows of one gene in
// several components share their storage, so equal row pointers are one
// row): for every row of X the index of its distinct row, the full matrix
// C = X_d X_d' of the distinct rows and their sums over the samples. Made
// once per analysis pass and shared read-only by all its fits; scores are
// then F_k = a_k' X_k and F_k F_l' = u_k' C u_l, with u_k the weights of
// component k over the distinct rows.
// C lives in one block the object owns (rows of a whole number of cache
// lines, the block on huge pages where the system grants them: the fits
// read rows of C all over it in every iteration); Ra_C holds its row
// pointers. Not copyable; movable.
struct xVestralGram {
	std::vector<uint32_t> Na_distinct;   // per row of X
	std::vector<double*> Ra_C;           // row a of C, N_d values
	std::vector<double> Ra_rowSum;
	struct xFree {
		void operator()(double* Rp) const;
	};
	std::unique_ptr<double, xFree> Rp_block;
};
// False (and nothing made) when X has more than N_maxDistinct distinct rows,
// where C would take too much memory. With B_pool, bands of rows are made on
// the thread pool (call it from the coordinating thread only, never from a
// pool thread); every entry is summed in the same order either way, so C is
// the same bits for any thread count.
bool vestralGram(const cStdMatrix& M_X, xVestralGram& X_out, unsigned N_maxDistinct = 4096,
	bool B_pool = false);

// The starting-weight stream of one fit: MT19937 seeded through seed_seq
// from a fixed tag and (seed, permutation number, attempt). Different
// triples give unrelated streams, and none equals a permutation source's
// stream of the same numbers.
std::mt19937 fitStream(uint32_t N_seed, uint32_t N_perm, uint32_t N_attempt = 0);

} // namespace TORVEL

#endif
