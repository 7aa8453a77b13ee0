// GeSCA on the pathway structure: the model layout of one analysis pass, the
// observed fit and the permutation fits, the estimate files and the p-value
// tables.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "analyses/pathway/gesca_fit.h"
#include "analyses/pathway/gesca_layout.h"
#include "analyses/genesets/permute.h"
#include "analyses/pathway/vestral.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/progress.h"
#include "core/worker.h"
#include "core/exporter.h"
#include "dataset/table.h"
#include "utils/linalg/matrices/std.h"
#include "utils/rand.h"

namespace TORVEL {

namespace {

// Tag of the GeSCA fits' starting-value streams, apart from the pathway
// fits' ones.
const uint32_t N_gescaTag = 0x47534341u;  // "GSCA"

// What the permutation workers of a GeSCA run share.
struct xGescaJob {
	// The pointers refer to the layout built in run_GESCA and are only read by the workers.
	const cStdMatrix* Mp_data = nullptr;      // J x N: genes, covariates, phenotypes
	const cStdMatrix* Mp_weight = nullptr;
	const cStdMatrix* Mp_path = nullptr;
	const cStdMatrix* Mp_loading = nullptr;
	const std::vector<std::vector<int32_t> >* Np_weight = nullptr;
	const std::vector<uint64_t>* Np_freePath = nullptr;
	const std::vector<std::vector<int32_t> >* Np_loading = nullptr;
	const std::vector<std::string>* Sp_latent = nullptr;
	const xGeneSetMap* Xp_latGenes = nullptr;
	// Penalties passed to every do_GeSCA call, permutations included.
	double R_lambdaG = 0.0, R_lambdaP = 0.0;
	// J is the number of manifests and P the number of latents. Rows 0 to N_gene-1 of the data
	// hold genes with the covariates last, and the phenotype rows follow.
	unsigned J = 0, P = 0, N_gene = 0, N_cov = 0, N_pheno = 0, N = 0;
	bool B_keepCov = false;                   // --permfile: covariates never move
	bool B_quiet = false;
	// Together with a fit's number, this value seeds that fit's starting-value stream.
	uint32_t N_seedBase = 0;
	cPermuter* Cp_perm = nullptr;
	cProgress* Xp_progress = nullptr;          // counts the permutation fits
	// Guards Xa_res only; the other fields are set before any worker starts.
	std::mutex H_lock;
	// By permutation number, filled under H_lock
	std::vector<std::pair<unsigned, std::unique_ptr<_xGeSCAres> > > Xa_res;
};

// The stream depends only on the base and the index, so a permutation gets the same starting
// values whichever thread runs it and in whatever order. Index 0 is the observed fit; permutation
// b uses b+1.
std::mt19937 _gescaStream(uint32_t N_base, uint32_t N_index)
{
	std::seed_seq X_seq{ N_gescaTag, N_base, N_index };
	return std::mt19937(X_seq);
}

// Fits permutations until the source is exhausted (the calling thread, or
// one pool thread).
unsigned _gescaLoop(xGescaJob& J, int N_thread)
{
	static const char* const S_func = "thr_gesca";
	cStdMatrix M_phen(J.N_pheno, J.N);
	cStdMatrix M_cov(J.N_cov, J.N);
	unsigned N_done = 0, N_b = 0;
	// fetch fills this permutation's phenotype and covariate rows and its number N_b, and returns
	// false once no permutation is left.
	while (J.Cp_perm->fetch(M_phen, M_cov, &N_b)) {
		// The data with this permutation's phenotype (and covariate) rows
		cStdMatrix M_data(J.J, J.N);
		// Each permutation starts from a full copy of the shared data, so the rows replaced below
		// never touch *Mp_data.
		for (unsigned r = 0; r < J.J; r++)
			memcpy(M_data[r], (*J.Mp_data)[r], sizeof(double) * J.N);
		for (unsigned i = 0; i < J.N_pheno; i++)
			memcpy(M_data[J.N_gene + i], M_phen[i], sizeof(double) * J.N);
		if (!J.B_keepCov)
			for (unsigned c = 0; c < J.N_cov; c++)
				memcpy(M_data[J.N_gene - J.N_cov + c], M_cov[c], sizeof(double) * J.N);
		std::unique_ptr<_xGeSCAres> Xp_res(new _xGeSCAres());
		std::mt19937 X_rng = _gescaStream(J.N_seedBase, N_b + 1);
		unsigned N_iter = do_GeSCA(0, N_b + 1, J.R_lambdaP, J.R_lambdaG, M_data, *J.Mp_weight,
			*J.Mp_path, *J.Mp_loading, *J.Np_weight, *J.Np_freePath, *J.Np_loading, Xp_res.get(),
			J.J, J.P, *J.Sp_latent, *J.Xp_latGenes, X_rng);
		{
			// Only the push is locked, so Xa_res fills in completion order. run_GESCA sorts it by
			// number afterwards.
			std::lock_guard<std::mutex> X_lock(J.H_lock);
			J.Xa_res.emplace_back(N_b, std::move(Xp_res));
		}
		N_done++;
		if (J.Xp_progress)
			J.Xp_progress->add();
		// Full lines are printed unless the run is quiet and not verbose. In that case one line is
		// rewritten with '\r'.
		const bool B_line = !J.B_quiet || OPTION()->B_verbose == 1;
		if (N_thread < 0)
			__notice(B_line, S_func, B_line ? "Permutation [%u] over after [%u] iterations\n" :
				"Permutation [%u] over after [%u] iterations\r", N_b + 1, N_iter);
		else
			__notice(B_line, S_func, B_line ?
				"Permutation [%u] on thread [%d] over after [%u] iterations\n" :
				"Permutation [%u] on thread [%d] over after [%u] iterations\r", N_b + 1, N_thread,
				N_iter);
	}
	return N_done;
}

// "%g" of a value, "NA" for -9 and for what is not a number.
std::string _cell(double R)
{
	if (R == KALDEN_NA_REAL || std::isnan(R))
		return "NA";
	char S[64];
	snprintf(S, sizeof(S), "%g", R);
	return S;
}

// One line of values, each followed by a tab.
void _putRow(cExporter* Cp_out, const float* Ra, size_t N)
{
	// Each float is widened to double for _cell. The row ends with a tab before the newline.
	std::string S;
	for (size_t i = 0; i < N; i++)
		S += _cell((double)Ra[i]) + "\t";
	S += "\n";
	Cp_out->put(S.c_str());
}

} // namespace

// Every pool thread runs the same loop on the one shared job. How the permutations split between
// threads depends only on which thread's fetch gets them.
int thr_gesca(int N_idxThread, void* Vp_shared, void* /*Vp_slot*/, void* /*Vp_result*/)
{
	xGescaJob& J = *(xGescaJob*)Vp_shared;
	unsigned N_done = _gescaLoop(J, N_idxThread);
	__notice(1, "thr_gesca", "[%u] times of permutation has finished\n", N_done);
	return 0;
}

// Builds the manifest data and the weight, path and loading matrices of one GeSCA run. It also
// edits the caller's Sa_latent, Na_wlists and Sa_manifest in place: the PHENOTYPE latent and its
// weight list are appended, the covariate latents' lists are emptied, and with several phenotypes
// their names are added.
xGescaLayout gescaLayout(cIO* Cp_IO, char B_formative, const cStdMatrix& M_Y,
	const cStdMatrix& M_X, const cStdMatrix& M_W, std::vector<std::string>& Sa_latent,
	std::vector<std::vector<int32_t> >& Na_wlists,
	const std::vector<std::pair<uint32_t, uint32_t> >& Na_ggPaths,
	std::vector<std::string>& Sa_manifest, unsigned N_cov)
{
	static const char* const S_func = "gescaLayout";
	const unsigned G = M_X.row(), Q = M_W.col(), nP = M_Y.row(), N = M_X.col();
	if (M_W.row() != G || Na_wlists.size() != Q || Sa_latent.size() != Q || N_cov > G ||
		M_Y.col() != N)
		__halt(S_func, "SYSERR: Inconsistent GeSCA inputs");
	xGescaLayout X;
	// J is the number of manifests (genes with covariates, then phenotypes). P is the number of
	// latents with the phenotype latent added.
	const unsigned J = G + nP, P = Q + 1;
	X.J = J;
	X.P = P;
	X.N_gene = G;
	X.N_cov = N_cov;
	X.N_pheno = nP;

	// Manifests: genes and covariates, then the phenotypes
	X.M_data = cStdMatrix(J, N);
	for (unsigned r = 0; r < G; r++)
		memcpy(X.M_data[r], M_X[r], sizeof(double) * N);
	for (unsigned i = 0; i < nP; i++)
		memcpy(X.M_data[G + i], M_Y[i], sizeof(double) * N);

	// Weights S (J x P)
	cStdMatrix M_S(J, P, 0.0);
	for (unsigned r = 0; r < G; r++)
		for (unsigned q = 0; q < Q; q++)
			M_S[r][q] = M_W[r][q];
	// Covariate i gets weight 1 on one of the last N_cov latents. For example, G 10, Q 5 and N_cov
	// 2 send row 8 to latent 3 and row 9 to latent 4.
	for (unsigned i = G - N_cov; i < G; i++)
		M_S[i][Q - G + i] = 1.0;
	Sa_latent.push_back("PHENOTYPE");
	// A single phenotype's weight is fixed at 1. With several phenotypes each gets 99.0, and names
	// beyond those Cp_IO has become PHENO1, PHENO2, and so on.
	if (nP == 1)
		M_S[G][Q] = 1.0;
	else
		for (unsigned i = 0; i < nP; i++) {
			M_S[G + i][Q] = 99.0;
			Sa_manifest.push_back(i < Cp_IO->Xa_pheno.size() ? Cp_IO->Xa_pheno[i].S_name :
				"PHENO" + std::to_string(i + 1));
		}
	for (unsigned c = 0; c < N_cov; c++)
		Na_wlists[Q - N_cov + c].clear();
	// The phenotype latent's list holds its manifests only when there are several phenotypes.
	Na_wlists.push_back(std::vector<int32_t>());
	if (nP > 1)
		for (unsigned i = 0; i < nP; i++)
			Na_wlists.back().push_back((int32_t)(G + i));

	// Gene-gene layout: every manifest is also a latent of its own
	const bool B_gg = !Na_ggPaths.empty();
	// With gene-gene paths, the first J latents are the manifests themselves, each with weight 1
	// on itself, and the original latents start at row s0.
	const unsigned L = B_gg ? J + P : P, s0 = B_gg ? J : 0;
	X.L = L;
	X.s0 = s0;
	X.M_weight = cStdMatrix(L, J, 0.0);
	for (unsigned j = 0; j < J; j++) {
		if (B_gg)
			X.M_weight[j][j] = 1.0;
		for (unsigned p = 0; p < P; p++)
			X.M_weight[s0 + p][j] = M_S[j][p];
	}
	// Latent names, one per latent row
	if (B_gg)
		X.Sa_rowName = Sa_manifest;
	X.Sa_rowName.insert(X.Sa_rowName.end(), Sa_latent.begin(), Sa_latent.end());
	// Names are padded or cut to exactly L, one per latent row.
	X.Sa_rowName.resize(L);

	// Paths: the gene-gene ones, then every latent to the phenotype latent
	X.M_path = cStdMatrix(L, L, 0.0);
	for (const auto& X_p : Na_ggPaths) {
		if (X_p.first >= J || X_p.second >= J)
			__halt(S_func, "SYSERR: Gene-gene path outside the manifests");
		// M_path is indexed [to][from], and Na_free codes a path as from + to*L. For example, with
		// L 20 a path from 3 to 7 is 143.
		X.M_path[X_p.second][X_p.first] = 99.0;
		X.Na_free.push_back((uint64_t)X_p.first + (uint64_t)X_p.second * L);
	}
	// Each latent from s0 to L-2 gets a free path to the last latent, the phenotype latent.
	for (unsigned k = s0; k + 1 < L; k++) {
		X.M_path[L - 1][k] = 99.0;
		X.Na_free.push_back((uint64_t)(L - 1) * L + k);
	}

	// Loadings
	X.Na_loading.assign(J, std::vector<int32_t>());
	// In this case M_loading keeps its default value, and Na_loading keeps J empty lists.
	if (B_formative && nP <= 1)
		__notice(1, S_func, "No reflective component found, C matrix will be omitted\n");
	else {
		X.M_loading = cStdMatrix(J, L, 0.0);
		if (B_gg)
			for (unsigned j = 0; j < J; j++)
				X.M_loading[j][j] = 1.0;
		// Only manifests from G-N_cov onward are looked at. A loading is freed at (j,k) exactly
		// where the weight at (k,j) holds 99.0.
		for (unsigned k = s0; k < L; k++)
			for (unsigned j = G - N_cov; j < J; j++)
				if (X.M_weight[k][j] == 99.0) {
					X.M_loading[j][k] = 99.0;
					X.Na_loading[j].push_back((int32_t)k);
				}
	}
	return X;
}

// Builds the layout, fits the observed data with stream index 0, then fits every permutation on
// one thread or on the worker pool. The results are ordered by permutation number after the
// observed fit. The run then writes the estimate files and two p-value tables from them. Row 0 of
// every result table is the observed fit.
void cVestralAnalysis::run_GESCA(cPermuter* Cp_perm, char B_formative, unsigned /*N_perm*/,
	cStdMatrix& M_Y, cStdMatrix& M_X, cStdMatrix& M_W, std::vector<std::string>& Sa_latent,
	std::vector<std::vector<int32_t> >& Na_wlists, xGeneSetMap& Xm_latGenes,
	const std::vector<std::pair<uint32_t, uint32_t> >& Na_ggPaths, double R_lambdaG,
	double R_lambdaP, std::vector<std::string>& Sa_manifest, unsigned N_cov)
{
	static const char* const S_func = "run_GESCA";
	cOption* Cp_opt = OPTION();
	xGescaLayout X_l = gescaLayout(Cp_IO, B_formative, M_Y, M_X, M_W, Sa_latent, Na_wlists,
		Na_ggPaths, Sa_manifest, N_cov);
	const unsigned G = X_l.N_gene, nP = X_l.N_pheno, N = M_X.col();
	const unsigned J = X_l.J, P = X_l.P, L = X_l.L, s0 = X_l.s0;
	cStdMatrix& M_data = X_l.M_data;
	cStdMatrix& M_weight = X_l.M_weight;
	cStdMatrix& M_path = X_l.M_path;
	cStdMatrix& M_loading = X_l.M_loading;
	std::vector<uint64_t>& Na_free = X_l.Na_free;
	std::vector<std::vector<int32_t> >& Na_loading = X_l.Na_loading;
	const std::vector<std::string>& Sa_rowName = X_l.Sa_rowName;

	// Observed fit first, then the permutations by number
	xGescaJob X_job;
	X_job.Mp_data = &M_data;
	X_job.Mp_weight = &M_weight;
	X_job.Mp_path = &M_path;
	X_job.Mp_loading = &M_loading;
	X_job.Np_weight = &Na_wlists;
	X_job.Np_freePath = &Na_free;
	X_job.Np_loading = &Na_loading;
	X_job.Sp_latent = &Sa_latent;
	X_job.Xp_latGenes = &Xm_latGenes;
	X_job.R_lambdaG = R_lambdaG;
	X_job.R_lambdaP = R_lambdaP;
	X_job.J = J;
	X_job.P = P;
	X_job.N_gene = G;
	X_job.N_cov = N_cov;
	X_job.N_pheno = nP;
	X_job.N = N;
	// With a permutation file the covariate rows are never replaced.
	X_job.B_keepCov = Cp_opt->isAssigned("permfile") != 0;
	X_job.B_quiet = Cp_opt->B_gxg == 1 && Cp_opt->B_gxgall != 1;
	// One draw per run; every fit's stream is derived from it.
	X_job.N_seedBase = (uint32_t)cKaldenRandom::getInstance()->genrand_int32();
	X_job.Cp_perm = Cp_perm;

	_xGeSCAres X_res;
	{
		std::mt19937 X_rng = _gescaStream(X_job.N_seedBase, 0);
		unsigned N_iter = do_GeSCA(0, 0, R_lambdaP, R_lambdaG, M_data, M_weight, M_path,
			M_loading, Na_wlists, Na_free, Na_loading, &X_res, J, P, Sa_latent, Xm_latGenes, X_rng);
		__notice(1, S_func, "True estimation of GESCA over with [%u] iterations\n", N_iter);
	}
	{
		// The progress total is known only without seqperm and permfile. A negative count is
		// clamped to 0.
		const bool B_countKnown = !Cp_opt->isAssigned("seqperm") && !Cp_opt->isAssigned("permfile");
		cProgress C_progress(S_func, "permutations",
			B_countKnown ? (uint64_t)std::max(0, Cp_opt->N_nperm) : 0);
		X_job.Xp_progress = &C_progress;
		// The calling thread does all the work when fewer than two threads are asked for or
		// available.
		if (Cp_opt->N_thread < 2 || WORKER()->getThreadCount() < 2) {
			unsigned N_done = _gescaLoop(X_job, -1);
			__notice(1, S_func, "[%u] times of permutation has finished\n", N_done);
		} else
			WORKER()->run(thr_gesca, forAllPerm_equal, &X_job, nullptr, 12);
		// The pointer is cleared before C_progress goes out of scope.
		X_job.Xp_progress = nullptr;
	}
	// Sorting by permutation number makes the appended results independent of thread timing. Row b
	// then belongs to permutation number b-1.
	std::sort(X_job.Xa_res.begin(), X_job.Xa_res.end(),
		[](const std::pair<unsigned, std::unique_ptr<_xGeSCAres> >& a,
			const std::pair<unsigned, std::unique_ptr<_xGeSCAres> >& b) { return a.first < b.first; });
	for (auto& X_p : X_job.Xa_res)
		X_res.append(*X_p.second);
	X_job.Xa_res.clear();
	const size_t N_fit = X_res.size();
	// NPERM counts the observed fit with the permutations (B + 1)
	const size_t N_nperm = N_fit;

	// Labels: free path f "from->to"; a free weight of latent i
	// "manifest->latent->target", with the latent's own path to the
	// phenotype latent as its partner
	auto _rowName = [&](size_t r) { return r < Sa_rowName.size() ? Sa_rowName[r] : "LATENT" +
		std::to_string(r); };
	std::vector<std::string> Sa_pathLabel;
	for (uint64_t f : Na_free)
		Sa_pathLabel.push_back(_rowName((size_t)(f % L)) + "->" + _rowName((size_t)(f / L)));
	std::vector<std::string> Sa_weightLabel;
	std::vector<long> Na_weightPath;     // per free weight: its partner path, or -1
	std::vector<size_t> Na_weightList;   // per free weight: its list
	for (size_t i = 0; i < Na_wlists.size(); i++) {
		// This is the code of latent s0+i's path to the phenotype latent. If it occurs more than
		// once, the last match is kept.
		const uint64_t N_pos = (uint64_t)(L - 1) * L + (s0 + i);
		long N_path = -1;
		for (size_t f = 0; f < Na_free.size(); f++)
			if (Na_free[f] == N_pos)
				N_path = (long)f;
		// Each manifest in a list is one free weight, in list order. A weight without a partner
		// path gets an empty label.
		for (int32_t m : Na_wlists[i]) {
			Na_weightPath.push_back(N_path);
			Na_weightList.push_back(i);
			if (N_path >= 0)
				Sa_weightLabel.push_back((m >= 0 && (size_t)m < Sa_manifest.size() ?
					Sa_manifest[m] : "MANIFEST" + std::to_string(m)) + "->" +
					_rowName(s0 + i) + "->" + _rowName(L - 1));
			else
				Sa_weightLabel.push_back("");
		}
	}

	// Estimate files
	{
		xWriter C_out(cExporter::summon("gesca.fit", 0, EXPORT_DEFAULT));
		_putRow(C_out.get(), X_res.fit.data(), X_res.fit.size());
	}
	{
		xWriter C_out(cExporter::summon("gesca.afit", 0, EXPORT_DEFAULT));
		_putRow(C_out.get(), X_res.afit.data(), X_res.afit.size());
	}
	{
		xWriter C_out(cExporter::summon("gesca.W", 0, EXPORT_DEFAULT));
		std::string S;
		// The header carries only the non-empty labels.
		for (const std::string& S_l : Sa_weightLabel)
			if (!S_l.empty())
				S += S_l + "\t";
		C_out->put((S + "\n").c_str());
		for (const std::vector<float>& Ra : X_res.W)
			_putRow(C_out.get(), Ra.data(), Ra.size());
	}
	{
		xWriter C_out(cExporter::summon("gesca.B", 0, EXPORT_DEFAULT));
		std::string S;
		for (const std::string& S_l : Sa_pathLabel)
			S += S_l + "\t";
		C_out->put((S + "\n").c_str());
		for (const std::vector<float>& Ra : X_res.B)
			_putRow(C_out.get(), Ra.data(), Ra.size());
	}
	{
		xWriter C_out(cExporter::summon("gesca.C", 0, EXPORT_DEFAULT));
		for (const std::vector<float>& Ra : X_res.C)
			_putRow(C_out.get(), Ra.data(), Ra.size());
	}
	// The R2M and R2S files are written only in verbose mode.
	if (Cp_opt->B_verbose == 1) {
		xWriter C_m(cExporter::summon("gesca.R2M", 0, EXPORT_DEFAULT));
		for (const std::vector<float>& Ra : X_res.R2M)
			_putRow(C_m.get(), Ra.data(), Ra.size());
		xWriter C_s(cExporter::summon("gesca.R2S", 0, EXPORT_DEFAULT));
		for (const std::vector<float>& Ra : X_res.R2S)
			_putRow(C_s.get(), Ra.data(), Ra.size());
	}

	// P-values: squares compared in single precision, strictly larger
	// permutation values counted, (count + 1) / (NPERM + 1)
	auto _pval = [&](auto fn_value) {
		// With no fits at all there is no observed value and the result is NaN.
		if (N_fit == 0)
			return (double)KALDEN_NAN;
		const float R_obs = fn_value(0);
		const float R_obs2 = R_obs * R_obs;
		uint64_t N_count = 0;
		for (size_t b = 1; b < N_fit; b++) {
			const float R_v = fn_value(b);
			// Ties are not counted. For example, 99 permutations give N_fit 100, and 3 larger
			// squares give (3+1)/(100+1).
			if (R_v * R_v > R_obs2)
				N_count++;
		}
		return (double)(N_count + 1) / (double)(N_nperm + 1);
	};
	{
		cTableExporter C_lat("gesca.latent.res", "siir", "GeSCA latent-level result summary", 0, 4,
			"LATENT", "NPERM", "NMANIFEST", "P_GESCA");
		// One row per free path, the gene-gene ones included. NMANIFEST is the latent's list size
		// only for a path from an original latent to the phenotype latent; otherwise it is 0.
		for (size_t f = 0; f < Na_free.size(); f++) {
			// The latent of a path to the phenotype latent is its weight list
			const uint64_t N_from = Na_free[f] % L, N_to = Na_free[f] / L;
			const int64_t N_man = N_to == L - 1 && N_from >= s0 && N_from - s0 < Na_wlists.size() ?
				(int64_t)Na_wlists[N_from - s0].size() : 0;
			C_lat.write(4, Sa_pathLabel[f], (int64_t)N_nperm, N_man,
				_pval([&](size_t b) { return X_res.B[b][f]; }));
		}
	}
	{
		cTableExporter C_man("gesca.manifest.res", "sir", "GeSCA manifest-level result summary",
			0, 3, "MANIFEST_TO_LATENT", "NPERM", "P_GESCA");
		// Only weights with a partner path get a row. The statistic tested in each fit is the
		// weight times that path.
		for (size_t r = 0; r < Na_weightPath.size(); r++) {
			if (Na_weightPath[r] < 0)
				continue;
			const size_t f = (size_t)Na_weightPath[r];
			C_man.write(3, Sa_weightLabel[r], (int64_t)N_nperm,
				_pval([&](size_t b) { return X_res.W[b][r] * X_res.B[b][f]; }));
		}
	}
}

} // namespace TORVEL
