// Pedigree kinship: the relationship matrix derived from the pedigree
// (--kinship, --hybrid), and the pedigree graph with the path walks that
// count kinship coefficients.
//
// The matrix (Ra_kinship, n x n, one row and one column per sample in data
// order) holds twice the kinship coefficient of two members of one family,
// 0 between families (with --hybrid: the empirical relatedness of their
// standardised genotypes) and on the diagonal 1 (with --x2: 2 for a
// female, 1 otherwise). On the X chromosome (--x, --x2) a cell holds
// c(a) c(b) phiX(a, b) with c = 2 for a female, 1 for a male and 0 for an
// unknown sex, which is what the sex-dependent path weights add up to.
//
// How a same-family pair is valued. The pair's graph is always built
// (buildGraph), so a sample with one parent stops the run. The path walk
// (findGraph) is exact when each sample's ancestry is a tree (no ancestor
// reached along two lines of descent) and holds no monozygotic twin; its sum
// is used then. Otherwise the pair is valued by the recursive kinship
//   2phi(a, a) = 1 + phi(father, mother)  (1 for a founder),
//   2phi(a, b) = sum over the parents P of the deeper sample b of
//                2phi(a, P) x step(P, b),
// co-twins sharing their values: with consanguinity the walk misses or
// repeats paths and ignores the (1 + F) term of an inbred common ancestor,
// and its twin mark miscounts (see findGraph). Both give the same bits
// where the walk is exact: every value is a short sum of powers of two.
//
// Ownership: the object owns Ra_kinship (aligned rows, deallocMatrix); the
// dataset is borrowed and must outlive it. The square export wraps the rows
// in a borrowed cSymMatrix, which never frees them.
//
// Threads: run() works on the calling thread only; afterwards the matrix is
// read-only. The graph functions work on the caller's graph only.
#ifndef __KALDEN_ANALYSES_PDDT_H__
#define __KALDEN_ANALYSES_PDDT_H__

#include <map>
#include <string>
#include <vector>

#include "analyses/analysis.h"

namespace TORVEL {

struct xSample;

// One node of a pedigree graph: its generation relative to the first sample
// and the samples it leads to.
struct _xPDDTnode {
	int N_level = 0;
	std::vector<xSample*> Xa_links;
};
typedef std::map<std::string, _xPDDTnode> xPDDTgraph;

// Builds the graph of one sample: upwards (B_up 1, edges child -> parent)
// from the first sample of a pair, downwards (B_up 0, edges parent -> child,
// the first sample's edges into a shared ancestor removed) from the second.
// Every link is added once, however many lines of descent reach a node. A
// parentless sample on the downward side is also linked from each of its
// co-twins. A sample with one parent stops the run (code 108). Returns the
// lowest level reached.
int buildGraph(xPDDTgraph& Xm_graph, xSample* Xp_s, char B_up, int N_level);
// Appends the weight of every path from Xp_cur to Xp_target: each step
// halves it (N_xMode 0) or, on the X chromosome, multiplies it by a factor
// of the two sexes (from a male: 1 to a female, else 0; from a female: 0.5
// to a known sex, else 0; from an unknown sex: 0). A path that steps onto a
// sample whose co-twin is a node of the graph is doubled; the mark, once
// set at a node, also holds for that node's later links.
void findGraph(xPDDTgraph& Xm_graph, std::vector<double>& Ra_out, xSample* Xp_origin,
	xSample* Xp_cur, xSample* Xp_target, int B_twin, double R_w, int N_unused, char N_xMode);
// The same walk with the X-chromosome coefficients of a relationship value:
// steps from a male 0 to a male, 2 to a female, 1 to an unknown sex; from a
// female 1; from an unknown sex 0; at the target times 2 for a male.
void getX2coeff(xPDDTgraph& Xm_graph, std::vector<double>& Ra_out, xSample* Xp_origin,
	xSample* Xp_cur, xSample* Xp_target, int B_twin, double R_w, int N_unused, char N_unused2);

class cPDDTAnalysis : public cAnalysis {
public:
	unsigned N_pddtSample = 0;      // n, samples of the dataset
	double** Ra_kinship = nullptr;  // n x n, twice the kinship coefficients, owned
	// Per-pair lines: while the pairs are computed, one line "FID IID1 IID2
	// kinship" per same-family pair into the open --makecor file, and no
	// paired table afterwards. No option sets it.
	char B_pairLines = 0;

	// Keeps the dataset and allocates the zero matrix.
	explicit cPDDTAnalysis(cIO* Cp_inpIO);
	~cPDDTAnalysis() override;
	cPDDTAnalysis(const cPDDTAnalysis&) = delete;
	cPDDTAnalysis& operator=(const cPDDTAnalysis&) = delete;

	// Fills the matrix and writes "theo.cor" / "hybrid.cor" with --makecor
	// (the paired table with --corpair, else the square matrix). --x with
	// --x2 stops the run (code 20) before any file is opened; a sample
	// without data stops it with code 107.
	void run() override;
	// Empirical relatedness of the data rows a and b over N_vrt variants of
	// the standardised rows (--medcor: median of products; --ktau: Kendall's
	// tau; else the mean of products), stored in Ra_K[a][b] and returned.
	double _getEmpiCorr(double** Ra_K, float** Ra_data, unsigned N_a, unsigned N_b,
		unsigned N_vrt);
};

} // namespace TORVEL

#endif
