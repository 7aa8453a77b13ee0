// Generalized structured component analysis (GeSCA): one penalised fit by
// alternating least squares on the gene and pathway structure.
//
// J manifest variables (data rows: gene scores, covariates, phenotypes), P
// latent variables, N samples, L latent rows. Each latent is a weighted sum
// of manifests (weights W, L x J); latents are predicted from latents (path
// coefficients B, L x L, row = predicted latent, column = predictor); with a
// loading block manifests are reproduced from latents (loadings C, J x L).
// With Z the standardised data (every row centred, sum of squares N),
// Gamma = W Z the latent scores and
//   A = [C; B] and V = [I_J; W]  with a loading block, else A = B, V = W,
// the fit minimises
//   f = |V Z - A Gamma|^2 + lambdaP |free paths|^2 + lambdaG |free weights|^2
// under the constraint that every re-estimated latent has sum of squares N.
//
// Layouts:
//  - plain: L = P; weight list i belongs to latent row i;
//  - gene-gene: the weight template has more than P rows; L = J + P, its
//    first J latent rows stand for the manifests themselves and are never
//    re-estimated, and weight list i belongs to latent row J + i.
// Templates: the weight template (L x J) gives every fixed weight; the
// entries named by the weight lists are free. In the path template (L x L)
// and the loading template (J x L, or 0 x 0 for no loading block) the value
// 99 marks a free element and is what the updates re-estimate; the free-path
// list (positions to * L + from) and the loading lists (one per manifest:
// latent indices) name the free elements for the starting values and the
// outputs.
//
// One iteration: a sweep over the latents re-estimates each one's free
// weights (ridge lambdaG, except for latent list position i when loading
// list i exists and is not empty), the scores are formed (with --gesca2 an
// interaction latent "X*Y" whose map entry is empty takes the element-wise
// product of the scores of X and Y), then the loadings (no penalty) and the
// paths (ridge lambdaP) are solved. The loop ends after 5000 iterations or
// when f improved by 0.001 or less (or the improvement is not a number);
// the first improvement is measured against 1e15. --prothr and --promaxiter
// do not apply.
//
// Indices of fit: FIT = 1 - f / |V Z|^2 (f with both penalty terms);
// AFIT = 1 - (1 - FIT) d0 / d1, d0 = N J, d1 = N J - (J + free paths + free
// weights), both in double; AFIT is NaN when d1 <= 0.
//
// Starting values: one uniform draw in [0, 1] (a 32-bit output divided by
// 2^32 - 1) from the caller's generator for every free weight (latent list
// by list, in list order), then every free path (list order), then every
// free loading (manifest by manifest, in list order). Nothing is drawn from
// the process generator, so a fit depends only on its inputs and that stream.
//
// Failures are not halts: a solve without inverse (a 1 x 1 zero system) and
// a constant manifest row that the model uses (it standardises to NaN) give
// NaN estimates, the loop ends on the NaN improvement and the fit is
// reported with NaN indices.
// The run stops with "Error in M2 latent" when an interaction latent names a
// part that is not a latent, and with "SYSERR: Invalid call of the GeSCA
// fit, ..." when the arguments do not describe one layout (sizes of the data
// and the templates, lists outside their matrices, more latent names than
// latent rows with --gesca2).
//
// Options read: --verbose (progress lines, and the R-squared entries of the
// record) and --gesca2.
//
// Ownership and threads: every input is only read; the fit works on private
// copies. Several fits may run at once on pool threads, each with its own
// generator; they may share one result record, whose own mutex keeps the
// entries of one fit at one position in every list.
#ifndef __KALDEN_ANALYSES_GESCA_FIT_H__
#define __KALDEN_ANALYSES_GESCA_FIT_H__

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "analyses/genesets/setmgr.h"

namespace TORVEL {

class cStdMatrix;

// Estimates of GeSCA fits. Every fit appends exactly one entry to fit,
// afit, W, B and C and, with --verbose, to R2M and R2S, all under H_append,
// so the entries of one fit stand at the same position in every list. Fits
// sharing a record append in the order they finish; a caller that needs a
// fixed order gives every fit its own record and appends them with
// append(), in its order. The record owns its arrays.
struct _xGeSCAres {
	std::vector<float> fit;                  // FIT
	std::vector<float> afit;                 // AFIT
	std::vector<std::vector<float> > W;      // free weights, weight-list order
	std::vector<std::vector<float> > B;      // free paths, free-path-list order
	// Free loadings, manifest by manifest in list order, packed from the
	// first slot; J slots (zero when there are fewer free loadings), or one
	// per free loading when there are more.
	std::vector<std::vector<float> > C;
	// --verbose only: per manifest the sum of squares of its row of C Gamma
	// over that of its row of Z (NaN without a loading block); per latent
	// row that of B Gamma over that of Gamma.
	std::vector<std::vector<float> > R2M;
	std::vector<std::vector<float> > R2S;
	std::mutex H_append;

	// Number of fits held.
	size_t size() const { return fit.size(); }
	// Moves all of src's entries to the end of these lists, in src's order;
	// src is left empty. src must not be this record.
	void append(_xGeSCAres& src);
};

// The estimates of one fit in double precision, as do_GeSCA appends them.
struct xGeSCAfit {
	unsigned N_iter = 0;
	double R_fit = 0.0, R_afit = 0.0;
	std::vector<double> Ra_W, Ra_B, Ra_C, Ra_R2M, Ra_R2S;
};

// Arguments, in order:
//  - B_unused: not read;
//  - N_perm: 0 for the observed data (notices of the model size), any other
//    value for a permutation or a cross-validation fit;
//  - R_lambdaP, R_lambdaG: path penalty, weight penalty;
//  - M_data: J x N; M_weight: L x J; M_path: L x L; M_loading: J x L or 0 x 0;
//  - Na_weight: P lists of manifest indices; Na_freePath: positions
//    to * L + from; Na_loading: J lists of latent indices;
//  - Xp_res: the record that receives the estimates (as floats);
//  - J, P: the numbers of manifest and latent variables;
//  - Sa_latent, Xm_latent: latent names (one per latent row) and latent
//    name -> manifest names; read only with --gesca2;
//  - X_rng: the stream of the random starting values.
// Returns the number of iterations (1 to 5000).
unsigned do_GeSCA(char B_unused, unsigned N_perm, double R_lambdaP, double R_lambdaG,
	const cStdMatrix& M_data, const cStdMatrix& M_weight, const cStdMatrix& M_path,
	const cStdMatrix& M_loading, const std::vector<std::vector<int32_t> >& Na_weight,
	const std::vector<uint64_t>& Na_freePath, const std::vector<std::vector<int32_t> >& Na_loading,
	_xGeSCAres* Xp_res, unsigned J, unsigned P, const std::vector<std::string>& Sa_latent,
	const xGeneSetMap& Xm_latent, std::mt19937& X_rng);

// The same fit with its estimates in double precision instead of a record
// (the R-squared values are always computed).
xGeSCAfit fitGeSCA(unsigned N_perm, double R_lambdaP, double R_lambdaG, const cStdMatrix& M_data,
	const cStdMatrix& M_weight, const cStdMatrix& M_path, const cStdMatrix& M_loading,
	const std::vector<std::vector<int32_t> >& Na_weight, const std::vector<uint64_t>& Na_freePath,
	const std::vector<std::vector<int32_t> >& Na_loading, unsigned J, unsigned P,
	const std::vector<std::string>& Sa_latent, const xGeneSetMap& Xm_latent, std::mt19937& X_rng);

} // namespace TORVEL

#endif
