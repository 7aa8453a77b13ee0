// Quadratic and bilinear forms x'Ax and x'Ay, for every vector kind against
// every matrix kind. The forms are non-virtual members, chosen at compile
// time by the matrix argument's static type:
//  - cVector::qf (utils/linalg/vector.h): dense and raw row arrays through the
//    row-order product t = x'M and the pair-order dot t . z; symmetric
//    matrices through one pass over the lower triangle; diagonal and
//    identity matrices as sums over the diagonal; block-diagonal matrices
//    with the one block reused; sparse matrices over their stored elements;
//    zero and all-ones matrices from the sums of the vectors;
//  - cValVector::qf and cUnitVector::qf (utils/linalg/special_vectors.h): from the
//    matrix's own sums (1'A1 the sum of all elements, 1'Ay the column sums
//    dotted with y), times v^2 and v for the constant vector;
//  - cMask::qf (utils/linalg/mask.h): the symmetric and identity forms restricted
//    to the selected indices.
// Every form checks the dimensions first and stops the run on a mismatch;
// nothing is allocated but short-lived work vectors.
//
// This header brings in every class that takes part, for callers that
// evaluate forms on several kinds.
#ifndef __KALDEN_UTILS_QF_H__
#define __KALDEN_UTILS_QF_H__

#include "utils/linalg/mask.h"
#include "utils/linalg/matrices/blk.h"
#include "utils/linalg/matrices/diag.h"
#include "utils/linalg/matrices/idt.h"
#include "utils/linalg/matrices/one.h"
#include "utils/linalg/matrices/sparse.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrices/zero.h"
#include "utils/linalg/special_vectors.h"
#include "utils/linalg/vector.h"

#endif
