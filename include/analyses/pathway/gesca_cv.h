// The cross-validated penalty search of GeSCA. Without --prolambda a GeSCA
// pass (--gesca, --gesca2) asks optLambda_GESCA for the gene penalty lambda G
// (on the free weights) and the pathway penalty lambda P (on the free
// paths), or one value for both with --prosingle. The samples are split into
// k plain folds (--cv k, setCVdefault of analyses/pathway/vestral_cv.h); every
// candidate of the grid is fitted on each fold's samples (the estimation
// sample) and scored on all the other samples (the assessment sample); the
// smallest mean score wins a cycle, the grid is refined around it
// (analyses/pathway/vestral_grid.h) and cycles repeat until every step is below
// 0.01. The chosen values are meant for the full data as they are.
//
// Candidate grid: with --gxglambda "a1,a2,...|b1,b2,..." every pair (a, b),
// the a values in the outer loop, and a single list "a1,a2,..." stands for
// "a1,a2,...|a1,a2,..."; one cycle, no refinement. With --prosingle the
// candidates are the values of the first list alone. An empty list, a value
// that does not read as a number, a negative or non-finite value, or more
// than one '|' stop the run with "Invalid value of --gxglambda found".
// Otherwise the first grid is setLambdaRange over --prorange or
// setLambdaDefault. The tables of a cycle are sized by its grid.
//
// Fold score (doCV_GESCA): a gene row (covariates included) that is 0 on
// every estimation sample is left out of the fold (NaN counts as non-zero);
// the phenotype rows always stay. The model of the run is reduced to the
// retained manifests: their weight columns, loading rows and loading lists;
// in the gene-gene layout also their own latent rows (weight, path and
// loading templates) and the free paths that touch a dropped one. Weight
// lists (phenotype rows included) and the latent-to-gene map are renumbered
// and filtered likewise. The model is fitted by fitGeSCA (analyses/
// gesca_fit.h) on the estimation data (path penalty lambda P, weight penalty
// lambda G); the assessment data are standardised (mean 0, sum of squares
// M over its M samples; a row with a NaN after that becomes 0), and the
// score is |V Z - A W Z|^2 with the fitted estimates (V = [I; W], A = [C; B]
// with a loading block, else V = W, A = B): no penalty, no division. A fold
// whose estimation or assessment sample has fewer than two samples cannot
// be standardised and scores NaN without a fit.
//
// Candidate score, the same on one thread and on the pool: the mean of the
// k fold scores when every fold gave a number; with --gxg without --gxgall
// the mean of the folds that gave a number (NaN when none did); otherwise
// NaN. The choice walks the candidates in grid order and keeps the first
// smallest number; a cycle without a number stops the run with "All optimal
// candidates were failed!" after its lines are written.
//
// Output: "<--out>.gesca.opti.res" (gzip with --gz), no header, one line per
// evaluated candidate of every cycle in grid order: lambda G ("%g"), with
// two penalties lambda P ("\t%g"), then "\t%g" with the score ("nan" for a
// failed one). With --gxg without --gxgall and without --verbose neither the
// lines nor the per-candidate notices are written (the gene-pair passes are
// many); the file is still made.
//
// Reproducibility: the fold assignment is drawn once, on the calling
// thread, from the program's generator (cKaldenRandom); then one base per
// cycle, also on the calling thread. The starting values of the fit of
// candidate c on fold f come from gescaCVStream(base, c x k + f), and the
// scores are kept by candidate, so "gesca.opti.res" and the chosen
// penalties are the same for any --thread.
//
// Options read: --cv (required), --gxglambda, --prorange, --prosingle
// (through the caller's null lambda P), --gxg, --gxgall, --thread (the pool
// from 2 on), --verbose (on the pool one line per fold fit), --out, --gz,
// and through the fits --gesca2.
//
// Ownership and threads: every input is only read; optLambda_GESCA builds
// the model of the run from copies of the latent names, weight lists and
// manifest names. With --thread 2 or more the candidates of a cycle are
// fitted by thr_optLambda_GESCA on the pool (one cWorker::run with forLambda
// of analyses/pathway/vestral_cv.h per cycle, 12-byte slots), each thread writing
// only its own candidates' entries; lines and notices are written by the
// calling thread afterwards.
#ifndef __KALDEN_ANALYSES_GESCA_CV_H__
#define __KALDEN_ANALYSES_GESCA_CV_H__

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analyses/genesets/setmgr.h"
#include "core/progress.h"
#include "analyses/pathway/vestral_fit.h"

namespace TORVEL {

class cIO;
class cPermuter;
class cStdMatrix;

// Chooses the penalties. Cp_perm, Xm_geneWeight, N_perm and Sa_latent2 are
// not used; the other arguments are those of cVestralAnalysis::run_GESCA:
// the formative flag, the phenotypes (nP x N), the gene matrix (G x N, the
// N_cov covariate rows last), the pattern (G x Q), the latent names (Q), the
// weight lists (Q), the manifest names (G), the latent-to-gene map and the
// gene-gene paths (from, to). Rp_lambdaP null searches one penalty.
void optLambda_GESCA(cIO* Cp_IO, cPermuter* Cp_perm, char B_formative,
	const xGeneWeightMap& Xm_geneWeight, unsigned N_perm, const cStdMatrix& M_Y,
	const cStdMatrix& M_X, const cStdMatrix& M_W, const std::vector<std::string>& Sa_latent,
	const std::vector<std::vector<int32_t> >& Na_wlists,
	const std::vector<std::string>& Sa_manifest, const std::vector<std::string>& Sa_latent2,
	const xGeneSetMap& Xm_latGenes, const std::vector<std::pair<uint32_t, uint32_t> >& Na_ggPaths,
	double* Rp_lambdaG, double* Rp_lambdaP, unsigned N_cov);

// The score of one candidate on one fold. The model is that of gescaLayout
// (analyses/pathway/gesca_layout.h): M_weight L x J, M_path L x L, M_loading J x L
// or empty, P weight lists, the free paths, J loading lists; J = G + nP with
// M_X the G gene rows and M_Y the nP phenotype rows. Na_fold holds the
// N_fold estimation samples (columns of M_X and M_Y); Ra_point lambda G,
// then lambda P (or one value for both). Sa_manifest names the G gene rows;
// Sa_latent and Xm_latGenes go to the fit. The fit's iteration count goes to
// *Np_iter (0 when no fit was made); X_rng gives its starting values.
// Returns the score or NaN. Arguments that do not describe one model stop
// the run with "SYSERR: Invalid call of the GeSCA fold fit, ...".
double doCV_GESCA(char B_formative, const cStdMatrix& M_Y, const cStdMatrix& M_X,
	const cStdMatrix& M_weight, const cStdMatrix& M_path, const cStdMatrix& M_loading,
	const std::vector<std::vector<int32_t> >& Na_weight, const std::vector<uint64_t>& Na_freePath,
	const std::vector<std::vector<int32_t> >& Na_loading, unsigned J, unsigned P, unsigned N_fold,
	const std::vector<std::string>& Sa_manifest, const std::vector<std::string>& Sa_latent,
	const xGeneSetMap& Xm_latGenes, const unsigned* Na_fold, const std::vector<double>& Ra_point,
	unsigned* Np_iter, std::mt19937& X_rng);

// The starting-value stream of fit N_index of a cycle with base N_base.
std::mt19937 gescaCVStream(uint32_t N_base, uint32_t N_index);

// The score of a candidate from its k fold scores (the rule above);
// B_tolerant is --gxg without --gxgall.
double gescaCandidateScore(const double* Ra_fold, unsigned N_fold, bool B_tolerant);

// The candidates of --gxglambda (the rules above); two values per
// candidate with B_two, else one.
std::vector<std::vector<double> > gescaLambdaGrid(const char* S_value, char B_two);

// Shared record of one cycle on the pool. The search fills it; the workers
// read the inputs and write only Ra_score[c] and Na_iter[c x k .. c x k +
// k - 1] of their own candidates c.
struct xGescaCVJob {
	char B_formative = 0;
	bool B_tolerant = false;
	const cStdMatrix* Mp_Y = nullptr;
	const cStdMatrix* Mp_X = nullptr;
	const cStdMatrix* Mp_weight = nullptr;
	const cStdMatrix* Mp_path = nullptr;
	const cStdMatrix* Mp_loading = nullptr;
	const std::vector<std::vector<int32_t> >* Np_weight = nullptr;
	const std::vector<uint64_t>* Np_freePath = nullptr;
	const std::vector<std::vector<int32_t> >* Np_loading = nullptr;
	unsigned J = 0, P = 0;
	const std::vector<std::string>* Sp_manifest = nullptr;
	const std::vector<std::string>* Sp_latent = nullptr;
	const xGeneSetMap* Xp_latGenes = nullptr;
	unsigned N_fold = 0;                 // k
	unsigned** Na_folds = nullptr;       // k arrays of sample positions
	const unsigned* Na_foldSize = nullptr;
	const std::vector<std::vector<double> >* Rp_grid = nullptr;
	uint32_t N_base = 0;                 // the cycle's stream base
	double* Ra_score = nullptr;          // one value per candidate
	unsigned* Na_iter = nullptr;         // k counts per candidate
	cProgress* Xp_progress = nullptr;    // counts the fold fits (may be null)
};

// Fits candidate c of the job on every fold, in fold order; writes the
// iteration counts and returns the candidate's score. Ra_foldScore (k
// values, may be null) receives the fold scores.
double evalGescaCandidate(const xGescaCVJob& X_job, unsigned N_cand,
	double* Ra_foldScore = nullptr);

// Pool body: the slot holds the thread's first candidate and the stride
// (as forLambda fills it); with --verbose one line per fold fit, tagged
// WARNING: "Lambda [%g] CV [%d] failed" or "Lambda [%g] CV [%d] dev [%g]
// iter [%d]" (two values in the brackets for two penalties; folds numbered
// from 1). Returns 0.
int thr_optLambda_GESCA(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);

} // namespace TORVEL

#endif
