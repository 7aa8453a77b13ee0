// The cross-validated penalty search of GeSCA.
#include "analyses/pathway/gesca_cv.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analyses/pathway/gesca_fit.h"
#include "analyses/pathway/gesca_layout.h"
#include "analyses/pathway/vestral_cv.h"
#include "analyses/pathway/vestral_grid.h"
#include "core/common.h"
#include "core/option.h"
#include "core/worker.h"
#include "core/exporter.h"
#include "utils/linalg/matrices/std.h"
#include "core/memmgr.h"
#include "utils/rand.h"
#include "utils/util.h"

namespace TORVEL {

namespace {


// Tag of the fold fits' starting-value streams, apart from every other
// fit's ones.
const uint32_t N_cvTag = 0x47435643u;  // "GCVC"

[[noreturn]] void _badCall(const char* S_what)
{
	// Stops the run; every check in doCV_GESCA that fails reaches this.
	__halt("doCV_GESCA", "SYSERR: Invalid call of the GeSCA fold fit, %s", S_what);
}

// One comma list of --gxglambda: every value a finite number, 0 or more.
bool _readList(const std::string& S_text, std::vector<double>& Ra)
{
	size_t N = 0;
	double* Ra_v = loadRealValues(S_text.c_str(), &N);
	// An unreadable or empty list fails at once.
	if (Ra_v == nullptr || N == 0) {
		free(Ra_v);
		return false;
	}
	bool B_ok = true;
	for (size_t i = 0; i < N; i++) {
		if (!std::isfinite(Ra_v[i]) || Ra_v[i] < 0.0)
			B_ok = false;
		// Values are kept even after a bad one; the false return makes the caller halt anyway.
		Ra.push_back(Ra_v[i]);
	}
	free(Ra_v);
	return B_ok;
}

} // namespace

std::mt19937 gescaCVStream(uint32_t N_base, uint32_t N_index)
{
	// Every (base, index) pair gives its own reproducible stream, so a fold fit draws the same
	// values whatever thread or order runs it.
	std::seed_seq X_seq{ N_cvTag, N_base, N_index };
	return std::mt19937(X_seq);
}

double gescaCandidateScore(const double* Ra_fold, unsigned N_fold, bool B_tolerant)
{
	double R_sum = 0.0;
	unsigned N_num = 0;
	for (unsigned f = 0; f < N_fold; f++)
		if (!std::isnan(Ra_fold[f])) {
			R_sum += Ra_fold[f];
			N_num++;
		}
	// Failed folds are NaN. With 5 folds and one failed, a tolerant run averages the other 4,
	// while a strict run returns NaN for the candidate.
	if (N_num == 0 || (N_num < N_fold && !B_tolerant))
		return KALDEN_NAN;
	return R_sum / (double)N_num;
}

std::vector<std::vector<double> > gescaLambdaGrid(const char* S_value, char B_two)
{
	const char* S_func = "optLambda_GESCA";
	std::string S(S_value ? S_value : "");
	std::vector<std::string> Sa_part;
	// Splits on '|'; a string with no bar yields one part.
	for (size_t N_at = 0;;) {
		size_t N_bar = S.find('|', N_at);
		Sa_part.push_back(S.substr(N_at, N_bar == std::string::npos ? std::string::npos :
			N_bar - N_at));
		if (N_bar == std::string::npos)
			break;
		N_at = N_bar + 1;
	}
	std::vector<double> Ra_g, Ra_p;
	// More than two parts, or a bad list in either part, halts the run.
	if (Sa_part.size() > 2 || !_readList(Sa_part[0], Ra_g) ||
		(Sa_part.size() == 2 && !_readList(Sa_part[1], Ra_p)))
		__halt(S_func, "Invalid value of --gxglambda found");
	// A single list serves for both penalties.
	if (Sa_part.size() == 1)
		Ra_p = Ra_g;
	std::vector<std::vector<double> > Ra_grid;
	for (double R_g : Ra_g) {
		// With B_two the grid is the cross product, first list outer: "0.1,1|2" gives {0.1,2} then
		// {1,2}. Without B_two only the first list is used.
		if (!B_two) {
			Ra_grid.push_back({ R_g });
			continue;
		}
		for (double R_p : Ra_p)
			Ra_grid.push_back({ R_g, R_p });
	}
	return Ra_grid;
}

double doCV_GESCA(char /*B_formative*/, const cStdMatrix& M_Y, const cStdMatrix& M_X,
	const cStdMatrix& M_weight, const cStdMatrix& M_path, const cStdMatrix& M_loading,
	const std::vector<std::vector<int32_t> >& Na_weight, const std::vector<uint64_t>& Na_freePath,
	const std::vector<std::vector<int32_t> >& Na_loading, unsigned J, unsigned P, unsigned N_fold,
	const std::vector<std::string>& Sa_manifest, const std::vector<std::string>& Sa_latent,
	const xGeneSetMap& Xm_latGenes, const unsigned* Na_fold, const std::vector<double>& Ra_point,
	unsigned* Np_iter, std::mt19937& X_rng)
{
	const unsigned G = M_X.row(), nP = M_Y.row(), N = M_X.col(), L = M_weight.row();
	const bool B_load = M_loading.row() > 0;
	// The count is zeroed first, so an early NaN return reports 0 iterations.
	if (Np_iter)
		*Np_iter = 0;

	/* The arguments describe one model */
	if (Ra_point.empty() || Ra_point.size() > 2)
		_badCall("a candidate holds one or two penalties");
	// Manifest rows are the G gene rows of M_X followed by the nP phenotype rows of M_Y, and
	// samples are columns.
	if (J != G + nP || M_Y.col() != N || M_weight.col() != J)
		_badCall("the data and the weight template differ in size");
	// L = J + P is the gene-gene layout, where the first J latent rows stand for the manifests; L
	// = P is the plain layout.
	if (L != P && L != J + P)
		_badCall("the weight template has neither P nor J + P latent rows");
	if (M_path.row() != L || M_path.col() != L)
		_badCall("the path template is not L x L");
	if (B_load && (M_loading.row() != J || M_loading.col() != L))
		_badCall("the loading template is not J x L");
	if (Na_weight.size() != P || Na_loading.size() != J || Sa_manifest.size() < G)
		_badCall("the weight, loading or name lists differ in size");
	for (const auto& Na : Na_weight)
		for (int32_t m : Na)
			if (m < 0 || (unsigned)m >= J)
				_badCall("a weight list names no manifest");
	for (const auto& Na : Na_loading)
		for (int32_t k : Na)
			if (k < 0 || (unsigned)k >= L)
				_badCall("a loading list names no latent row");
	for (uint64_t N_f : Na_freePath)
		if (N_f >= (uint64_t)L * L)
			_badCall("a free path lies outside the path template");
	for (unsigned i = 0; i < N_fold; i++)
		if (Na_fold[i] >= N)
			_badCall("a fold sample lies outside the samples");

	/* Estimation and assessment samples, in sample order */
	std::vector<char> Ba_est(N, 0);
	// The listed fold samples form the estimation set, and every other sample is assessed.
	for (unsigned i = 0; i < N_fold; i++)
		Ba_est[Na_fold[i]] = 1;
	std::vector<unsigned> Na_est, Na_ass;
	for (unsigned s = 0; s < N; s++)
		(Ba_est[s] ? Na_est : Na_ass).push_back(s);
	const unsigned m = (unsigned)Na_est.size(), M = (unsigned)Na_ass.size();

	const double R_lG = Ra_point[0];
	const double R_lP = Ra_point.size() > 1 ? Ra_point[1] : Ra_point[0];

	// Standardising either side needs two samples
	if (m < 2 || M < 2)
		return KALDEN_NAN;

	/* Retained manifests: gene rows not 0 on every estimation sample (NaN
	 * counts as non-zero), then every phenotype row */
	std::vector<int32_t> Na_new(J, -1);
	std::vector<const double*> Ra_src(J);
	unsigned Jn = 0;
	for (unsigned r = 0; r < J; r++) {
		const double* Ra_row = r < G ? M_X[r] : M_Y[r - G];
		bool B_keep = r >= G;
		// A gene row is dropped only when every estimation value is exactly 0.0; phenotype rows
		// start as kept.
		for (unsigned i = 0; i < m && !B_keep; i++)
			B_keep = Ra_row[Na_est[i]] != 0.0;
		if (B_keep) {
			Na_new[r] = (int32_t)Jn;
			Ra_src[Jn++] = Ra_row;
		}
	}

	// Latent rows: in the gene-gene layout the first J stand for the
	// manifests and go with them
	const bool B_gg = L > P;
	const unsigned Ln = B_gg ? Jn + P : P, o = B_gg ? Jn : 0;
	// Maps an old latent row to its new row, or -1 when it belongs to a dropped manifest. For
	// example, with J = 5, P = 2 and one gene dropped, Jn = 4, o = 4, and latent row 5 maps to 5 -
	// 5 + 4 = 4.
	auto _lat = [&](unsigned l) -> int64_t {
		if (B_gg && l < J)
			return Na_new[l];
		return (int64_t)(l - (B_gg ? J : 0) + o);
	};

	/* The model on the retained manifests */
	cStdMatrix M_wF(Ln, Jn, 0.0), M_pF(Ln, Ln, 0.0);
	cStdMatrix M_lF = B_load ? cStdMatrix(Jn, Ln, 0.0) : cStdMatrix();
	// The templates are copied onto the retained rows and columns, and every entry tied to a
	// dropped manifest or latent row is left out.
	for (unsigned l = 0; l < L; l++) {
		const int64_t N_l = _lat(l);
		if (N_l < 0)
			continue;
		for (unsigned j = 0; j < J; j++)
			if (Na_new[j] >= 0)
				M_wF[N_l][Na_new[j]] = M_weight[l][j];
		for (unsigned k = 0; k < L; k++) {
			const int64_t N_k = _lat(k);
			if (N_k >= 0)
				M_pF[N_l][N_k] = M_path[l][k];
		}
	}
	std::vector<std::vector<int32_t> > Na_lF(Jn);
	for (unsigned j = 0; j < J; j++) {
		if (Na_new[j] < 0)
			continue;
		if (B_load)
			for (unsigned k = 0; k < L; k++) {
				const int64_t N_k = _lat(k);
				if (N_k >= 0)
					M_lF[Na_new[j]][N_k] = M_loading[j][k];
			}
		for (int32_t k : Na_loading[j]) {
			const int64_t N_k = _lat((unsigned)k);
			if (N_k >= 0)
				Na_lF[Na_new[j]].push_back((int32_t)N_k);
		}
	}
	std::vector<uint64_t> Na_fF;
	for (uint64_t N_f : Na_freePath) {
		// A free path is stored as to * L + from; it is decoded and then re-encoded with the new
		// width Ln.
		const int64_t N_to = _lat((unsigned)(N_f / L)), N_from = _lat((unsigned)(N_f % L));
		if (N_to >= 0 && N_from >= 0)
			Na_fF.push_back((uint64_t)N_to * Ln + (uint64_t)N_from);
	}
	std::vector<std::vector<int32_t> > Na_wF(P);
	for (unsigned i = 0; i < P; i++)
		for (int32_t r : Na_weight[i])
			if (Na_new[r] >= 0)
				Na_wF[i].push_back(Na_new[r]);
	// The latent-to-gene map without the genes left out
	std::vector<std::string> Sa_dropped;
	for (unsigned r = 0; r < G; r++)
		if (Na_new[r] < 0)
			Sa_dropped.push_back(Sa_manifest[r]);
	xGeneSetMap Xm_fLat;
	// Latent entries whose genes were all dropped remain in the map with an empty list.
	for (const auto& X_e : Xm_latGenes) {
		std::vector<std::string>& Sa = Xm_fLat[X_e.first];
		for (const std::string& S_g : X_e.second) {
			bool B_kept = true;
			for (const std::string& S_d : Sa_dropped)
				if (S_d == S_g)
					B_kept = false;
			// A name shared by a kept row stays
			if (!B_kept)
				for (unsigned r = 0; r < G && !B_kept; r++)
					B_kept = Na_new[r] >= 0 && Sa_manifest[r] == S_g;
			if (B_kept)
				Sa.push_back(S_g);
		}
	}

	/* Estimation and assessment data */
	cStdMatrix M_est(Jn, m), M_ass(Jn, M);
	for (unsigned r = 0; r < Jn; r++) {
		for (unsigned i = 0; i < m; i++)
			M_est[r][i] = Ra_src[r][Na_est[i]];
		for (unsigned i = 0; i < M; i++)
			M_ass[r][i] = Ra_src[r][Na_ass[i]];
	}

	// The fit sees only the estimation columns, and it draws from the fold's own stream.
	xGeSCAfit X_fit = fitGeSCA(1, R_lP, R_lG, M_est, M_wF, M_pF, M_lF, Na_wF, Na_fF, Na_lF, Jn, P,
		Sa_latent, Xm_fLat, X_rng);
	if (Np_iter)
		*Np_iter = X_fit.N_iter;

	/* The estimates in copies of the fold's templates */
	size_t N_at = 0;
	// Estimates fill the free cells in the same order as the lists handed to the fit: weights row
	// by row from latent row o, then free paths, then loadings. Cells beyond what the fit returned
	// get NaN.
	for (unsigned i = 0; i < P; i++)
		for (int32_t c : Na_wF[i])
			M_wF[o + i][c] = N_at < X_fit.Ra_W.size() ? X_fit.Ra_W[N_at++] : KALDEN_NAN;
	for (size_t f = 0; f < Na_fF.size(); f++)
		M_pF[(unsigned)(Na_fF[f] / Ln)][(unsigned)(Na_fF[f] % Ln)] = f < X_fit.Ra_B.size() ?
			X_fit.Ra_B[f] : KALDEN_NAN;
	N_at = 0;
	for (unsigned j = 0; j < Jn; j++)
		for (int32_t k : Na_lF[j])
			M_lF[j][k] = N_at < X_fit.Ra_C.size() ? X_fit.Ra_C[N_at++] : KALDEN_NAN;

	/* Score on the assessment sample */
	M_ass.normalize(std::sqrt((double)M / (double)(M - 1)));
	for (unsigned r = 0; r < Jn; r++) {
		bool B_nan = false;
		for (unsigned i = 0; i < M; i++)
			if (std::isnan(M_ass[r][i]))
				B_nan = true;
		// Any row that holds a NaN after scaling is set to zero, so it adds only its predicted
		// part to the score.
		if (B_nan)
			for (unsigned i = 0; i < M; i++)
				M_ass[r][i] = 0.0;
	}
	// Gamma = W Z (Ln x M)
	cStdMatrix M_gam(Ln, M, 0.0);
	for (unsigned l = 0; l < Ln; l++)
		for (unsigned j = 0; j < Jn; j++) {
			const double R_w = M_wF[l][j];
			if (R_w == 0.0)
				continue;
			for (unsigned i = 0; i < M; i++)
				M_gam[l][i] += R_w * M_ass[j][i];
		}
	// |V Z - A Gamma|^2: the loading rows (Z - C Gamma), then the path rows
	// (Gamma - B Gamma)
	double R_score = 0.0;
	std::vector<double> Ra_res(M);
	// Adds the squared residual of one observed row against its coefficient row times Gamma.
	auto _addRow = [&](const double* Ra_obs, const cStdMatrix& M_coef, unsigned N_row) {
		for (unsigned i = 0; i < M; i++)
			Ra_res[i] = Ra_obs[i];
		for (unsigned k = 0; k < Ln; k++) {
			const double R_a = M_coef[N_row][k];
			if (R_a == 0.0)
				continue;
			for (unsigned i = 0; i < M; i++)
				Ra_res[i] -= R_a * M_gam[k][i];
		}
		for (unsigned i = 0; i < M; i++)
			R_score += Ra_res[i] * Ra_res[i];
	};
	// Loading rows count only when a loading template was given; the path rows always count.
	if (B_load)
		for (unsigned j = 0; j < Jn; j++)
			_addRow(M_ass[j], M_lF, j);
	for (unsigned l = 0; l < Ln; l++)
		_addRow(M_gam[l], M_pF, l);
	// The fold score is a sum of squares, so smaller is better.
	return R_score;
}

double evalGescaCandidate(const xGescaCVJob& X_job, unsigned N_cand, double* Ra_foldScore)
{
	const unsigned k = X_job.N_fold;
	const std::vector<double>& Ra_point = (*X_job.Rp_grid)[N_cand];
	std::vector<double> Ra_fold(k);
	for (unsigned f = 0; f < k; f++) {
		// The index N_cand*k + f is unique for each candidate and fold. For example, with k = 5,
		// candidate 3 and fold 2 give 17, which is also its Na_iter slot.
		std::mt19937 X_rng = gescaCVStream(X_job.N_base, N_cand * k + f);
		Ra_fold[f] = doCV_GESCA(X_job.B_formative, *X_job.Mp_Y, *X_job.Mp_X, *X_job.Mp_weight,
			*X_job.Mp_path, *X_job.Mp_loading, *X_job.Np_weight, *X_job.Np_freePath,
			*X_job.Np_loading, X_job.J, X_job.P, X_job.Na_foldSize[f], *X_job.Sp_manifest,
			*X_job.Sp_latent, *X_job.Xp_latGenes, X_job.Na_folds[f], Ra_point,
			&X_job.Na_iter[(size_t)N_cand * k + f], X_rng);
		if (X_job.Xp_progress)
			X_job.Xp_progress->add();
		// The per-fold scores are handed out only for the verbose report of the threaded path.
		if (Ra_foldScore)
			Ra_foldScore[f] = Ra_fold[f];
	}
	return gescaCandidateScore(Ra_fold.data(), k, X_job.B_tolerant);
}

int thr_optLambda_GESCA(int /*N_idxThread*/, void* Vp_shared, void* Vp_slot, void* /*Vp_result*/)
{
	const char* S_func = "thr_optLambda_GESCA";
	const xGescaCVJob& X_job = *(const xGescaCVJob*)Vp_shared;
	const xLambdaSlot& X_slot = *(const xLambdaSlot*)Vp_slot;
	const unsigned N_cand = (unsigned)X_job.Rp_grid->size(), k = X_job.N_fold;
	const bool B_verbose = OPTION()->B_verbose == 1;
	// A zero stride would never advance the loop, so the slot does no work.
	if (X_slot.N_stride == 0)
		return 0;
	std::vector<double> Ra_fold(k);
	// Slots take interleaved candidates, and each candidate writes only its own Ra_score and
	// Na_iter entries.
	for (unsigned c = X_slot.N_first; c < N_cand; c += X_slot.N_stride) {
		X_job.Ra_score[c] = evalGescaCandidate(X_job, c, Ra_fold.data());
		if (!B_verbose)
			continue;
		std::string S_point = lambdaPointText((*X_job.Rp_grid)[c]);
		for (unsigned f = 0; f < k; f++) {
			// Fold lines are printed only after all folds of the candidate have finished.
			if (std::isnan(Ra_fold[f]))
				__output("WARNING", 31, 1, S_func, "Lambda [%s] CV [%u] failed\n", S_point.c_str(),
					f + 1);
			else
				__output("WARNING", 31, 1, S_func, "Lambda [%s] CV [%u] dev [%g] iter [%u]\n",
					S_point.c_str(), f + 1, Ra_fold[f], X_job.Na_iter[(size_t)c * k + f]);
		}
	}
	return 0;
}

void optLambda_GESCA(cIO* Cp_IO, cPermuter* /*Cp_perm*/, char B_formative,
	const xGeneWeightMap& /*Xm_geneWeight*/, unsigned /*N_perm*/, const cStdMatrix& M_Y,
	const cStdMatrix& M_X, const cStdMatrix& M_W, const std::vector<std::string>& Sa_latent,
	const std::vector<std::vector<int32_t> >& Na_wlists,
	const std::vector<std::string>& Sa_manifest, const std::vector<std::string>& /*Sa_latent2*/,
	const xGeneSetMap& Xm_latGenes, const std::vector<std::pair<uint32_t, uint32_t> >& Na_ggPaths,
	double* Rp_lambdaG, double* Rp_lambdaP, unsigned N_cov)
{
	const char* S_func = "optLambda_GESCA";
	cOption* Cp_opt = OPTION();
	const unsigned k = cvFoldCount(S_func);
	const unsigned N = M_Y.col();
	const char B_two = Rp_lambdaP ? 1 : 0;
	// Tolerant scoring, which averages only the surviving folds, is used under gxg without gxgall;
	// that mode prints its report only when verbose.
	const bool B_tolerant = Cp_opt->B_gxg == 1 && Cp_opt->B_gxgall != 1;
	const bool B_report = !B_tolerant || Cp_opt->B_verbose == 1;

	/* The candidates first: a malformed list stops the run before any draw */
	std::vector<double> Ra_steps;
	std::vector<std::vector<double> > Ra_grid;
	const bool B_fixed = Cp_opt->isAssigned("gxglambda") != 0;
	if (B_fixed)
		Ra_grid = gescaLambdaGrid(Cp_opt->S_gxglambda, B_two);
	else
		setLambdaStart(B_two, Ra_steps, Ra_grid);

	/* Plain folds */
	unsigned* Na_sizes = nullptr;
	// The folds are built once and reused by every search cycle, so candidates in all cycles share
	// the same splits.
	unsigned** Na_folds = newCVFolds(k, N, &Na_sizes, S_func);
	setCVdefault((double)N / (double)k, N, k, Na_folds, Na_sizes);

	xWriter C_out(cExporter::summon("gesca.opti.res", 0, EXPORT_DEFAULT));

	/* The model of the run, on copies of the caller's lists */
	std::vector<std::string> Sa_lat(Sa_latent), Sa_man(Sa_manifest);
	std::vector<std::vector<int32_t> > Na_wl(Na_wlists);
	xGescaLayout X_l = gescaLayout(Cp_IO, B_formative, M_Y, M_X, M_W, Sa_lat, Na_wl, Na_ggPaths,
		Sa_man, N_cov);

	// The job holds pointers to this function's locals and the layout, which outlive every cycle.
	xGescaCVJob X_job;
	X_job.B_formative = B_formative;
	X_job.B_tolerant = B_tolerant;
	X_job.Mp_Y = &M_Y;
	X_job.Mp_X = &M_X;
	X_job.Mp_weight = &X_l.M_weight;
	X_job.Mp_path = &X_l.M_path;
	X_job.Mp_loading = &X_l.M_loading;
	X_job.Np_weight = &Na_wl;
	X_job.Np_freePath = &X_l.Na_free;
	X_job.Np_loading = &X_l.Na_loading;
	X_job.J = X_l.J;
	X_job.P = X_l.P;
	X_job.Sp_manifest = &Sa_man;
	X_job.Sp_latent = &Sa_lat;
	X_job.Xp_latGenes = &Xm_latGenes;
	X_job.N_fold = k;
	X_job.Na_folds = Na_folds;
	X_job.Na_foldSize = Na_sizes;
	X_job.Rp_grid = &Ra_grid;
	// Threads are used only when the option asks for two or more and the worker has two or more
	// threads; otherwise candidates run serially.
	const bool B_pool = Cp_opt->N_thread >= 2 && WORKER()->getThreadCount() >= 2;

	while (true) {
		const size_t N_cand = Ra_grid.size();

		__notice(1, S_func, "Lambda search range %s\n", lambdaRangeText(Ra_grid, B_two).c_str());

		/* Score every candidate; the cycle's stream base is drawn here */
		std::vector<double> Ra_score(N_cand, KALDEN_NAN);
		std::vector<unsigned> Na_iter(N_cand * k, 0);
		// A fresh base for each cycle gives new fold-fit streams, while candidates within a cycle
		// share it.
		X_job.N_base = (uint32_t)cKaldenRandom::getInstance()->genrand_int32();
		X_job.Ra_score = Ra_score.data();
		X_job.Na_iter = Na_iter.data();
		{
			cProgress C_progress(S_func, "cross-validation fits", (uint64_t)N_cand * k);
			X_job.Xp_progress = &C_progress;
			if (B_pool)
				WORKER()->run(thr_optLambda_GESCA, forLambda, &X_job, nullptr, 12);
			else
				for (unsigned c = 0; c < N_cand; c++)
					Ra_score[c] = evalGescaCandidate(X_job, c);
			// The pointer is cleared before the progress object goes out of scope.
			X_job.Xp_progress = nullptr;
		}

		/* Lines and notices in grid order, then the first smallest score */
		if (B_report)
			reportLambdaStage(C_out.get(), Ra_grid, Ra_score.data(),
				std::vector<long long>(Na_iter.begin(), Na_iter.end()), k, B_two, S_func);
		unsigned N_best = 0;
		if (!chooseLambdaPoint(Ra_grid, Ra_score.data(), B_two, Rp_lambdaG, Rp_lambdaP, &N_best,
				S_func)) {
			// The output is closed and the folds are freed before the halt.
			C_out.reset();
			deleteCVFolds(Na_folds, Na_sizes, k);
			__halt(S_func, "All optimal candidates were failed!");
		}
		// A fixed --gxglambda grid is scored once. Otherwise updateLambda builds the next grid
		// from the best index, until lambdaSearchDone reports that the steps are exhausted.
		if (B_fixed)
			break;
		updateLambda(Ra_steps, Ra_grid, N_best, B_two);
		if (lambdaSearchDone(Ra_steps))
			break;
	}
	C_out.reset();
	deleteCVFolds(Na_folds, Na_sizes, k);
}

} // namespace TORVEL
