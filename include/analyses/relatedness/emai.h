// The variance-component estimator: for each of t phenotypes it fits the
// linear mixed model y = X'b + g + e, g ~ N(0, sig2g K), e ~ N(0, sig2 I),
// by REML (EM warm-up, then average-information steps) or, with --ml, by ML
// (EM warm-up, then Newton-Raphson), falls back to a one-dimensional search
// on delta = sig2 / sig2g in the eigen-space of K projected off the
// covariates when an iteration fails (or always with --specdcmp), and gives
// the fixed effects b, the BLUP of g and the fitted values X'b. Nothing in
// the program constructs it; it is reached through this API only.
//
// Inputs (all must outlive the object): the dataset (used for the BLUP
// table and the sample-weight file; may be null otherwise), X (p x n, one
// row per covariate, the intercept included when wanted), Y (t x n, copied)
// or a single phenotype y (n), K (n x n: a cSymMatrix, cStdMatrix,
// cDiagMatrix or cIdtMatrix; copied to a full square at set-up) and the
// caller's per-sample mask (1 = the dataset sample is not in the analysis;
// read only when the BLUP table or the weight file is handled). U (rows =
// eigenvectors of K) and D (its eigenvalues) are either both given, and
// stay the caller's, or both null and computed here (then owned).
//
// Working basis: every iteration works on X U', U y and the eigenvalues d_i,
// so K is never inverted. Where d_i = 0 (a singular K) the diagonal terms
// use their limits (no polygenic component along that eigenvector) rather
// than a generalised inverse, so a singular K gives the same optimum as the
// dense likelihood.
//
// Results, owned by the object: getEst() rows of 2p + 8 values per phenotype
// (sig2, sig2g, logL, Var(sig2), Var(sig2g), h^2, Var(h^2),
// Var(sig2+sig2g), then b_k and Var(b_k) per covariate); the BLUP, fitted
// value and fixed-effect rows. Entries 3 onwards are filled by getEst().
//
// Options read: --ml, --emcount, --aithr, --specdcmp, --nospecdcmp, --est,
// --blup, --makeblup, --indep, --nostop, --out. The sample-weight file and
// the forced-convergence switch have no option: setSampleWeight() and
// setForceConverge() set them for the objects constructed afterwards.
//
// One object is used by one thread; nothing runs on the pool.
#ifndef __KALDEN_ANALYSES_EMAI_H__
#define __KALDEN_ANALYSES_EMAI_H__

#include <string>
#include <vector>

#include "analyses/analysis.h"
#include "utils/linalg/matrices/diag.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/vector.h"

namespace TORVEL {

// Names of the first eight entries of an estimate record.
extern const char* const Sa_EmaiEst_headers[8];

class cEmAiAnalysisV2 : public cAnalysis {
public:
	// The result of one GLS step at a given delta, for one phenotype.
	struct xGls {
		std::vector<double> Ra_Q;    // n: d delta / (d + delta) (0 where d = 0)
		cSymMatrix* Mp_Ai = nullptr; // (X V0^-1 X')^-1, V0 = K + delta I
		double R_logdetA = 0.0;      // log|X V0^-1 X'|
		std::vector<double> Ra_b;    // p
		std::vector<double> Ra_f;    // n: X'b
		std::vector<double> Ra_e;    // n: y - X'b
		std::vector<double> Ra_Ue;   // n: U e
		std::vector<double> Ra_g;    // n: the BLUP
		~xGls() { delete Mp_Ai; }
	};

private:
	char B_quiet;                // no per-phenotype and per-iteration notices
	char* Ba_pending;            // t flags: 1 = still to be estimated
	unsigned N_emaiSample;       // n
	unsigned N_emaiCov;          // p
	unsigned N_emaiPheno;        // t
	cStdMatrix* Cp_eigVec;       // U, rows are eigenvectors of K
	cDiagMatrix* Cp_eigVal;      // D
	char B_ownEigen;             // U and D computed here
	double R_trDinv;             // sum of 1/d_i over d_i != 0
	cMatrix* Cp_relMat;          // K, not owned
	double** Ra_K;               // full n x n copy of K
	cSymMatrix M_XXt;            // X X'
	cSymMatrix M_invXXt;         // (X X')^-1, filled by run()
	cStdMatrix M_XU;             // X U' (p x n)
	cStdMatrix* Cp_X;            // X, not owned
	cDiagMatrix M_Dinv;          // 1/d_i, 0 where d_i = 0
	cStdMatrix M_Y;              // copy of Y (t x n)
	cStdMatrix M_YXt;            // Y X' (t x p)
	cStdMatrix M_YU;             // Y U' (t x n)
	cVector V_yy;                // y'y per phenotype
	double* Ra_weight;           // n sample weights or null
	const char* Ba_sampMask;     // the caller's mask, 1 = not in the analysis
	char B_specDcmp;             // use the spectral search
	char B_fullRank;             // every d_i != 0
	double** Ra_est;             // t x (2p + 8)
	double** Ra_blup;            // t x n
	double** Ra_pred;            // t x n
	double** Ra_beta;            // t x p

	static std::string S_weightPath;  // sample-weight file ("" none)
	static char B_forceConv;          // forced convergence after 30 AI steps

	void _setup(cIO* Cp_inpIO, cStdMatrix& X, cMatrix& K, char* Ba_mask, cStdMatrix* Cp_U,
		cDiagMatrix* Cp_D);
	void _copyRelMat(const cMatrix& K);
	void _loadWeights();
	void _loadEstimates();
	// Row i of U as a pointer.
	const double* _u(unsigned i) const { return (*Cp_eigVec)[i]; }
	// U v and U' v.
	void _rot(const double* v, double* out) const;
	void _rotT(const double* v, double* out) const;
	// Weight of the i-th eigen-coordinate (1 without weights).
	double _w(unsigned i) const { return Ra_weight ? Ra_weight[i] : 1.0; }
	// The AI iteration shared by both formulations.
	void _aiReml(double* Rp_sig2g, double* Rp_delta, unsigned k, char B_v2);
	// tr(P0) of the GLS step at delta.
	double _trP0(const xGls& X, double R_delta) const;
	// Stores a converged fit of phenotype k.
	void _finish(unsigned k, const xGls& X, double R_sig2, double R_sig2g, double R_logL);

public:
	cEmAiAnalysisV2(cIO* Cp_inpIO, cStdMatrix& X, cStdMatrix& Y, cMatrix& K, char B_unused,
		char* Ba_mask, cStdMatrix* Cp_U, cDiagMatrix* Cp_D);
	cEmAiAnalysisV2(cIO* Cp_inpIO, cStdMatrix& X, cVector& y, cMatrix& K, char B_unused,
		char* Ba_mask, cStdMatrix* Cp_U, cDiagMatrix* Cp_D);
	cEmAiAnalysisV2(const cEmAiAnalysisV2&) = delete;
	cEmAiAnalysisV2& operator=(const cEmAiAnalysisV2&) = delete;
	~cEmAiAnalysisV2() override;

	// Fits every pending phenotype, then writes the BLUP table (--makeblup).
	void run() override;
	// Fills entries 3 onwards of every estimate record; returns 0.
	int getEst();
	// The BLUP table (only with --makeblup).
	void _exportBLUP();

	// The GLS step at delta for phenotype k; B_v2 forms it with
	// L = D / (D + delta) (the same results).
	void gls(unsigned k, double R_delta, xGls& X, char B_v2 = 0) const;

	// Iterations (the phenotype's inputs are the member rows of k).
	void AI_REML(double* Rp_sig2g, double* Rp_delta, unsigned k);
	void AI_REMLv2(double* Rp_sig2g, double* Rp_delta, unsigned k);
	// In: (sig2, sig2g); out: (sig2g, delta).
	void EM_REML(double* Rp_sig2, double* Rp_sig2g, unsigned k);
	// In and out: (sig2, sig2g).
	void EM_ML(double* Rp_sig2, double* Rp_sig2g, unsigned k);
	// In: sig2 and sig2g; out: sig2.
	void NR_ML(double* Rp_sig2, double* Rp_sig2g, unsigned k);
	// The spectral search of every phenotype from the starting values, then
	// the BLUPs of the pending ones.
	void spectralDecomposition(cVector& V_sig2, cVector& V_sig2g);

	// Settings without an option, for the objects constructed afterwards.
	static void setSampleWeight(const std::string& S_path) { S_weightPath = S_path; }
	static void setForceConverge(char B_on) { B_forceConv = B_on; }
	void setQuiet(char B_on) { B_quiet = B_on; }

	// Results.
	unsigned sizePheno() const { return N_emaiPheno; }
	unsigned sizeSample() const { return N_emaiSample; }
	unsigned sizeCov() const { return N_emaiCov; }
	char isPending(unsigned k) const { return Ba_pending[k]; }
	char isFullRank() const { return B_fullRank; }
	char isSpecDcmp() const { return B_specDcmp; }
	const double* getEstRow(unsigned k) const { return Ra_est[k]; }
	const double* getBlup(unsigned k) const { return Ra_blup[k]; }
	const double* getPred(unsigned k) const { return Ra_pred[k]; }
	const double* getBeta(unsigned k) const { return Ra_beta[k]; }
	const double* getWeights() const { return Ra_weight; }
};

} // namespace TORVEL

#endif
