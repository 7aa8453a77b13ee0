// Family blocks of a sample relationship matrix and conditional variances.
//
// The relationship matrix R is indexed by data index (the sample's row in
// the dataset). The routines below read it as symmetric: cSymMatrix rows
// (lower triangle) or, for cIO::getFamInv (declared in dataset/io.h), rows
// of which only the entries R[i][j] with j <= i are read.
//
// Results are new matrices and vectors from the aligned allocators, owned by
// the caller: vectors released with free(), matrices with
// deallocMatrix(m, rows, (void*)1).
//
// Threads: getCondVar runs its samples on the pool with --thread 2 or more
// (one result entry per worker, nothing else written). The inversions it
// makes may fall back to the pseudo-inverse, which switches --ginv on for
// the run (utils/linalg/matrix_inv.h): read it through isGinvOn() while such a run
// may be under way. Everything else runs on the calling thread.
#ifndef __KALDEN_DATASET_IO_FAMBLK_H__
#define __KALDEN_DATASET_IO_FAMBLK_H__

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace TORVEL {

class cIO;
class cSymMatrix;
struct xSample;

// Conditional variance of each listed sample given all the others:
// result[i] = R_ii - r_i' (R without row and column i)^-1 r_i for the sample
// of data index i (r_i: row i of R without element i). R's order must be the
// number of samples ("Sample size[%d] and corr matrix[%d] is unmatch"), every
// data index must lie below it, and each family's block of R must be
// invertible ("Failed to get an inverse of sample relatedness for FID [%s]").
// With Rp_out, *Rp_out receives a new n x n matrix whose row i holds
// R_jj - R_ij^2 / R_ii for every other sample j and NaN at j = i (computed on
// the calling thread). Returns a new vector of n values.
double* getCondVar(cIO* Cp_IO, std::vector<xSample*>& Xa_samples, cSymMatrix& M_rel,
	double*** Rp_out);
// The quadratic forms alone: result[i] = r_i' (R without i)^-1 r_i.
double* getCondVar2(std::vector<xSample*>& Xa_samples, cSymMatrix& M_rel);

// Shared record of the threaded conditional variances; the dataset comes
// first, as the sample distribution reads it there.
struct xCondVarShared {
	cIO* Cp_IO;
	const std::vector<xSample*>* Xa_samples;
	double** Ra_full;        // R as a full n x n square
	unsigned N_size;         // n
	double* Ra_result;       // one entry per data index
	std::atomic<int> N_failed;  // list position + 1 of a sample that failed, 0 none
};
// Pool body of getCondVar (forAllSample_anaXthr, slot: a list position).
// Returns 0.
int thrGetCondVar(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result);

// One symmetric matrix (lower-triangle storage) over all member indices: m
// is the number of member indices of every family in Xm_members (each index
// must be one of 0 .. m-1, and appear once). Family f's block Xm_blocks[f]
// (k x k, k its member count; entries [a][b] with b <= a read) is placed at
// the pairs of its members; pairs of different families stay 0. With
// N_exclude other than (unsigned)-1 that index is left out (indices above it
// move down by one, order m - 1) and *Rp_column receives a new vector of the
// m - 1 entries of its column.
double** buildMatrix(std::map<std::string, double**>& Xm_blocks,
	std::map<std::string, std::vector<int> >& Xm_members, unsigned N_exclude,
	double** Rp_column);

} // namespace TORVEL

#endif
