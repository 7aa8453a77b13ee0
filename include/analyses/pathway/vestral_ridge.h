// Truncated ridge regression: a case/control logistic regression with a
// ridge penalty on chosen coefficients, computed along a sequence of
// penalties (a path), with an optional truncation that sets small
// coefficients to zero and a cross-validated choice of the truncation
// threshold. Nothing in the program calls these functions yet.
//
// Data layout:
//   X        one row per coefficient, one column per sample (dense);
//   y        one value per sample, 1 case, 0 control;
//   w        one penalty factor per coefficient;
//   list     the indices of the penalised coefficients, strictly increasing,
//            listLength of them; the other coefficients are not penalised;
//   beta     one value per coefficient;
//   a path   one row per penalty value, one column per coefficient.
//
// The fit (funRidge) is iteratively reweighted. Each iteration, with v the
// binomial variance at the current linear predictor eta = beta'X (eta capped
// at 1e10, v floored at 1e-10):
//   E, F   the penalised rows of X (list order) and the other rows (matrix
//          order), every sample column scaled by sqrt(v);
//   u      sqrt(v) (eta + (y - mu) / v), the weighted working response;
//   P      I - F'(FF')^-1 F, the projection off the unpenalised part;
//   g      the penalised coefficients, with D = diag(w of the listed ones):
//          (E P E' + 2 lambda D)^-1 E P u when fewer coefficients are listed
//          than there are samples, else the same solution computed in sample
//          space, D^-1 E P (P E' D^-1 E P + 2 lambda I)^-1 u, which needs
//          every listed factor to be non-zero;
//   a      the unpenalised coefficients (FF')^-1 F (u - E'g).
// The fit stops when the sum of absolute changes of beta falls below the
// tolerance, keeping the estimate it had (not the new one), or after maxIter
// iterations. P is never formed: E P is computed as E - (EF')(FF')^-1 F.
// The logistic mean is evaluated in the form that cannot overflow, so a
// large linear predictor gives a mean of 1, never e^eta / e^eta = NaN.
//
// Inverses are the symmetric matrix's inv(): Cholesky, with the singular
// value pseudo-inverse as the fallback (which switches --ginv on for the
// rest of the run). A matrix that cannot be inverted even so (the 1 x 1
// zero matrix, non-finite values) stops the run with "Ridge fit failed,
// [%s] of size [%u] cannot be inverted".
//
// Messages: --verbose prints "Done %d \n" when a fit converges and
// "Do lambda [%g]\n" before each fit of a path; the cross-validation prints
// the notice "Optimizing fold [%d]\n" per fold.
//
// Refusals (each stops the run): inputs whose sizes disagree, a list that
// is not strictly increasing inside X ("SYSERR: ..."), an output kind of
// seq other than 0, 1, 2, fewer than two folds, a phenotype other than 0 or
// 1 in the cross-validation ("Phenotype of [%d]th sample is not case nor
// control!"), fewer cases or controls than folds ("# of cross-validation
// [%d] cannot exceed the number of case[%d] or control[%d]!").
//
// Ownership and threads: inputs are only read (beta and the result array
// are the outputs of funRidge); every matrix or vector returned owns its
// storage. No function keeps state, so they may run on several threads at
// once, each on its own objects (the --ginv switch only ever goes on).
#ifndef __KALDEN_ANALYSES_VESTRAL_RIDGE_H__
#define __KALDEN_ANALYSES_VESTRAL_RIDGE_H__

#include <vector>

#include "utils/linalg/matrices/std.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

// Transformation kinds of seq.
typedef enum _xSeqType {
	SEQ_NONE = 0,  // as is
	SEQ_LOG = 1,   // natural logarithm
	SEQ_EXP = 2,   // exponential
} xSeqType;

// n values from from to to: both ends transformed by inKind (log, exp,
// anything else as is), the step (to' - from') / (n - 1) added repeatedly
// from from', each value then transformed by outKind. seq(0.001, 1000, 7,
// SEQ_LOG, SEQ_EXP) gives the powers of ten from 0.001 to 1000. n = 1 gives
// from' alone; n = 0 an empty vector. An outKind other than 0, 1, 2 stops
// the run.
cVector seq(double from, double to, unsigned n, xSeqType inKind, xSeqType outKind);

// One penalised fit at lambda, starting from beta, which is updated in
// place; the final beta is also copied to result (X.row() doubles). The
// list must be strictly increasing and inside X; y, w and beta must have
// the sizes the layout above gives them.
void funRidge(const cVector& y, const cStdMatrix& X, const cVector& w, cVector& beta, double* result,
	double lambda, const unsigned* list, unsigned listLength, double tolerance, unsigned maxIter);

// The fits over lambdas in order, the first from zeros and each later one
// from the previous result; row i holds the fit at lambdas[i].
cStdMatrix funRidgePath(const cVector& y, const cStdMatrix& X, const cVector& w, const cVector& lambdas,
	const unsigned* list, unsigned listLength, double tolerance, unsigned maxIter);

// A copy of path in which every entry below threshold (signed: a negative
// coefficient goes to 0 for a positive threshold) becomes 0, except in the
// first column, which is kept as it is.
cStdMatrix funTrRidgePath(const cStdMatrix& path, double threshold);

// funRidgePath truncated at threshold in every column, the first included.
cStdMatrix funTrRidgePath(const cVector& y, const cStdMatrix& X, const cVector& w, const cVector& lambdas,
	double threshold, const unsigned* list, unsigned listLength, double tolerance, unsigned maxIter);

// Cross-validated truncated ridge path. The penalised coefficients are those
// with a non-zero factor. The samples are split into nFold folds, cases and
// controls separately: fold f holds out the cases at list positions
// (int)(f nCase / nFold + 0.5) up to, not including, (int)((f + 1) nCase /
// nFold + 0.5), then the controls chosen the same way; the rest, in sample
// order, trains the fold's path. For each threshold the held-out loss
// sum log(1 + e^eta) - y eta (eta from the path truncated with its first
// column kept) is averaged over the folds; the threshold of the smallest
// average over all (threshold, lambda) pairs (the first in threshold-major
// order on ties) gives the result, the path over all samples truncated at
// it in every column. The name is not used.
cStdMatrix funCvTrRidge(const cVector& y, const cStdMatrix& X, const cVector& w, const cVector& lambdas,
	const cVector& thresholds, unsigned nFold, const char* name, double tolerance, unsigned maxIter);

// The held-out loss table of funCvTrRidge (thresholds x lambdas), exposed so
// that the choice can be checked; the path of fold f is trained as above.
cStdMatrix cvTrRidgeLoss(const cVector& y, const cStdMatrix& X, const cVector& w, const cVector& lambdas,
	const cVector& thresholds, unsigned nFold, double tolerance, unsigned maxIter);

// The held-out sample indices of fold f (cases first, then controls), for
// nCase cases and nControl controls given by their sample indices.
std::vector<unsigned> cvRidgeFold(const std::vector<unsigned>& cases, const std::vector<unsigned>& controls,
	unsigned nFold, unsigned fold);

} // namespace TORVEL

#endif
