// The sample relationship matrix: one n x n matrix of doubles, one row and
// one column per sample (per founder with --founderonly).
//
// cCorrAnalysis is made once per run by the driver (getCorrelation) in one of
// two ways:
//  - computed (cCorrAnalysis(io, ppp), then run()): from the genotypes of the
//    dataset; by default the genomic relationship matrix of the standardised
//    genotypes with a per-sample diagonal adjustment, or with --ibs,
//    --corpearson, --ktau/--empktau or --medcor another pairwise estimator.
//    run() also writes the files --makecor asks for (_export);
//  - loaded (cCorrAnalysis(io, path)): read from a --cor file in any of the
//    layouts the export writes (square with or without a header, paired,
//    "EMMA_KIN", GCTA); run() is never called on a loaded object.
//
// Ownership: the object owns Cp_corMat (a cStdMatrix, or a cIdtMatrix that
// holds no rows with --indep), the pair-count rows Na_corN (zero-filled; null
// for a loaded matrix) and Xa_corSample; the dataset and the founder-
// frequency object are borrowed and must outlive it. A computed matrix keeps
// its rows and its pair counts in zero blocks of its own (zero_block.h): the
// cStdMatrix holds only the row pointers, and no page of either is touched
// before the threads computing the cells write it. When no row misses a
// variant, the count rows all point to Na_cntShared instead and their block
// is released untouched.
//
// Threads: run() uses the pool one job at a time from the calling thread;
// every job writes only the cells of the rows it was handed. After run() (or
// the loader constructor) the object is read-only.
#ifndef __KALDEN_ANALYSES_CORR_H__
#define __KALDEN_ANALYSES_CORR_H__

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyses/relatedness/zero_block.h"
#include "analyses/analysis.h"

namespace TORVEL {

class cMatrix;
class cStream;
class cPPPAnalysisV2;
struct xCorrJob;
struct xSymGenoJob;
struct xSample;

// Usable variants at or above which the estimate counts as well founded.
constexpr uint32_t KALNDEN_WARNSIZE_EMPCORCALC = 10000;

// Bytes of memory the system has available (0 when unknown); the two-stage
// Kendall's tau refuses to start when its bitmaps need more. Tests may point
// it at their own figure.
extern uint64_t (*Hp_corrMemAvailable)();

class cCorrAnalysis : public cAnalysis {
public:
	cMatrix* Cp_corMat = nullptr;          // n x n relationship matrix, owned
	uint32_t** Na_corN = nullptr;          // n rows of n pair counts, owned; null for a
	                                       // loaded matrix. The lower triangle with the
	                                       // diagonal is set; the cells above it hold 0,
	                                       // or the common count when the rows are shared
	cZeroBlock X_matRows;                  // cells of a computed Cp_corMat (else empty)
	cZeroBlock X_cntRows;                  // cells of Na_corN
	// When every pair counts the same variants (no row of the default
	// estimator misses one), all rows of Na_corN point to this one row and
	// X_cntRows is released untouched
	std::vector<uint32_t> Na_cntShared;
	uint32_t N_corSample = 0;              // n (founders with --founderonly)
	cPPPAnalysisV2* Cp_anaPPP = nullptr;   // founder frequencies, borrowed (null when loaded)
	// The samples of the matrix rows in matrix order: every sample of the
	// dataset, or the founders in sample order with --founderonly.
	std::vector<xSample*> Xa_corSample;

	// Computed matrix: sets up the analysis; run() does the work.
	cCorrAnalysis(cIO* Cp_inpIO, cPPPAnalysisV2* Cp_inpPPP);
	// Loaded matrix: reads the --cor file S_path (analyses/relatedness/corr_load.cpp).
	cCorrAnalysis(cIO* Cp_inpIO, const char* S_path);
	~cCorrAnalysis() override;
	cCorrAnalysis(const cCorrAnalysis&) = delete;
	cCorrAnalysis& operator=(const cCorrAnalysis&) = delete;

	// Computes the matrix and writes what --makecor asks for.
	void run() override;
	// The rows of the matrix (the identity has none: test --indep first).
	double** getCorr();

	// The files of --makecor (analyses/relatedness/corr_export.cpp).
	void _export();
	// The estimators over genotype bytes (T = signed char) or dosages
	// (T = float); Ra_ppp per-variant frequency estimates, Ra_res the
	// result rows.
	template <typename T>
	void _getGRM(uint32_t N_row, uint32_t N_vrt, const double* Ra_ppp, T** Na_rows,
		double** Ra_res);

	// Parts of _getGRM: Kendall's tau in two stages on complete data; the
	// default estimator's products and their division by the pair counts;
	// the diagonal adjustment of the default and median estimators.
	void _tauTwoStage(xCorrJob& X_job);
	void _productAndDivide(xCorrJob& X_job);
	// The default estimator's products straight from the genotype bytes,
	// when nothing else in the run reads the standardised copy of the dataset
	// (then it is never made): the same bits, without the copy's 4 bytes per
	// genotype. Each pair of row and column blocks is standardised and
	// multiplied by one thread over all the variants, and its cells divided
	// by their pair counts there (symGeno).
	bool _productFromBlocks() const;
	void _productBlocks(xCorrJob& X_job, bool B_pool);
	// The job of symGeno for X_job's rows, with the values of the genotypes
	// 0, 1 and 2 of every variant in Ra_tab. Without a missing mask in X_job
	// the count rows become the shared row (Na_cntShared), which the units
	// then leave alone.
	void _genoJob(const xCorrJob& X_job, xSymGenoJob& X_geno, std::unique_ptr<float[]>& Ra_tab);
	// The square text file written while the products are made
	// (analyses/relatedness/corr_export.cpp): with pool threads, when the
	// run writes the square layout of a computed matrix. The pairs go in
	// column order; the rows that are final are formatted by whichever
	// thread is free and written in row order by one thread at a time, so
	// the writing goes on beside the products. The diagonal cells take
	// Ra_diag where Ba_diag is set. _export() then leaves that file alone.
	// Xp_diag, when given, makes Ra_diag and Ba_diag in the same job: its
	// groups of rows are handed out before any pair, and the diagonal cells
	// of a pair are set once every group is done (the diagonal's pass over
	// the genotype bytes then runs beside the first products).
	struct xDiagGroups {
		uint32_t N_groups = 0;
		void (*Fp_group)(const void* Vp_ctx, uint32_t N_group) = nullptr;
		const void* Vp_ctx = nullptr;
	};
	bool _squareStreams() const;
	void _productAndExport(const xCorrJob& X_job, const double* Ra_diag, const char* Ba_diag,
		const xDiagGroups* Xp_diag = nullptr);
	bool B_squareDone = false;
	// The pair counts of --verbose ("empi.corN").
	void _exportCounts(const xCorrJob& X_job);
	// The diagonal adjustment; with Ra_out, the values go there instead of
	// the diagonal cells, and Ba_out[r] is set for each row that has one.
	template <typename T>
	void _adjustDiagonal(T** Na_row, uint32_t N_row, uint32_t N_vrt, const double* Ra_ppp,
		const unsigned char* Ba_mask, double** Ra_res, double* Ra_out = nullptr,
		char* Ba_out = nullptr);

	// Loader steps (analyses/relatedness/corr_load.cpp), on the open stream and the
	// rows of the matrix: the "EMMA_KIN" file after its 8 magic bytes, the
	// paired file after its first line. Any sample the file leaves out, and
	// any record shorter than its own counts, stops the run naming the file.
	void _emmaxAltCorLoad(class cStrFile& C_in, double** Ra_mat);
	void _pairedAltCorLoad(class cStrFile& C_in, double** Ra_mat);
};

} // namespace TORVEL

#endif
