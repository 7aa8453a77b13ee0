// Pedigree kinship (--kinship, --hybrid) and the pedigree graph walks.
#include "analyses/relatedness/pddt.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "analyses/relatedness/corr_pair.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/exporter.h"
#include "utils/linalg/matrices/sym.h"
#include "core/memmgr.h"

namespace TORVEL {

namespace {

const char* const S_PDDT = "cPDDTAnalysis";

// Appends the sample unless the links already hold it.
void _linkOnce(std::vector<xSample*>& Xa_links, xSample* Xp)
{
	if (std::find(Xa_links.begin(), Xa_links.end(), Xp) == Xa_links.end())
		Xa_links.push_back(Xp);
}

// Removes the sample from the links; false when it was not there.
bool _unlink(std::vector<xSample*>& Xa_links, const xSample* Xp)
{
	auto X_it = std::find(Xa_links.begin(), Xa_links.end(), Xp);
	if (X_it == Xa_links.end())
		return false;
	Xa_links.erase(X_it);
	return true;
}

// A co-twin of the sample is a node of the graph.
bool _coTwinInGraph(const xPDDTgraph& Xm_graph, const xSample* Xp)
{
	for (const xSample* Xp_c : Xp->Xp_twins)
		if (Xm_graph.find(Xp_c->S_IID) != Xm_graph.end())
			return true;
	return false;
}

// X-chromosome step factor from cur to its link.
double _stepX(const xSample* Xp_cur, const xSample* Xp_link)
{
	const bool B_known = Xp_link->N_sex == 1 || Xp_link->N_sex == 2;
	if (Xp_cur->N_sex == 1)
		return Xp_link->N_sex == 2 ? 1.0 : 0.0;
	if (Xp_cur->N_sex == 2)
		return B_known ? 0.5 : 0.0;
	return 0.0;
}

// Step factor of the X-chromosome coefficients.
double _stepX2(const xSample* Xp_cur, const xSample* Xp_link)
{
	if (Xp_cur->N_sex == 1) {
		if (Xp_link->N_sex == 1) return 0.0;
		if (Xp_link->N_sex == 2) return 2.0;
		return 1.0;
	}
	return Xp_cur->N_sex == 2 ? 1.0 : 0.0;
}

// X-chromosome scale of a sample: 2 female, 1 male, 0 unknown.
double _scaleX(const xSample* Xp)
{
	return Xp->N_sex == 2 ? 2.0 : (Xp->N_sex == 1 ? 1.0 : 0.0);
}

// The path walk is exact for the sample's side when its ancestry (itself
// included) is a tree without monozygotic twins.
bool _walkExact(const xSample* Xp_s)
{
	std::set<const xSample*> Xs_seen;
	std::vector<const xSample*> Xa_todo(1, Xp_s);
	while (!Xa_todo.empty()) {
		const xSample* Xp = Xa_todo.back();
		Xa_todo.pop_back();
		if (!Xs_seen.insert(Xp).second || !Xp->Xp_twins.empty())
			return false;
		if (Xp->Xp_pat) Xa_todo.push_back(Xp->Xp_pat);
		if (Xp->Xp_mat) Xa_todo.push_back(Xp->Xp_mat);
	}
	return true;
}

// Recursive kinship on the matrix's scale (twice the kinship coefficient;
// on the X chromosome c(a) c(b) phiX(a, b)), memoised over the run. Every
// sample reached has both parents or none (buildGraph has checked it).
class cRecKinship {
	char N_xMode;
	std::map<std::pair<const xSample*, const xSample*>, double> Xm_memo;
	std::map<const xSample*, int> Xm_depth;

	// Generations above the sample: 0 for a founder.
	int _depth(const xSample* Xp)
	{
		auto X_it = Xm_depth.find(Xp);
		if (X_it != Xm_depth.end())
			return X_it->second;
		int N_depth = 0;
		if (Xp->Xp_pat && Xp->Xp_mat)
			N_depth = 1 + std::max(_depth(Xp->Xp_pat), _depth(Xp->Xp_mat));
		Xm_depth[Xp] = N_depth;
		return N_depth;
	}

	double _step(const xSample* Xp_par, const xSample* Xp_child) const
	{
		return N_xMode ? _stepX(Xp_par, Xp_child) : 0.5;
	}

	// The sample with itself: 1 + phi(father, mother); on the X chromosome
	// 1 for a male, 2 (1 + phiX(father, mother)) for a female, 0 otherwise.
	double _self(const xSample* Xp)
	{
		const xSample* Xp_f = Xp->Xp_pat;
		const xSample* Xp_m = Xp->Xp_mat;
		const bool B_parents = Xp_f && Xp_m;
		if (!N_xMode)
			return B_parents ? 1.0 + 0.5 * get(Xp_f, Xp_m) : 1.0;
		if (Xp->N_sex == 1) return 1.0;
		if (Xp->N_sex != 2) return 0.0;
		if (!B_parents) return 2.0;
		const double R_c = _scaleX(Xp_f) * _scaleX(Xp_m);
		return R_c == 0.0 ? 2.0 : 2.0 + 2.0 * get(Xp_f, Xp_m) / R_c;
	}
public:
	explicit cRecKinship(char N_inpXmode) : N_xMode(N_inpXmode) {}

	double get(const xSample* Xp_a, const xSample* Xp_b)
	{
		if (Xp_a == Xp_b
			|| std::find(Xp_a->Xp_twins.begin(), Xp_a->Xp_twins.end(), Xp_b)
				!= Xp_a->Xp_twins.end())
			return _self(Xp_a);
		std::pair<const xSample*, const xSample*> X_key = std::minmax(Xp_a, Xp_b);
		auto X_it = Xm_memo.find(X_key);
		if (X_it != Xm_memo.end())
			return X_it->second;
		// Expand the deeper sample, which cannot be an ancestor of the other
		const xSample* Xp_x = Xp_a;
		const xSample* Xp_y = Xp_b;
		if (_depth(Xp_b) > _depth(Xp_a))
			std::swap(Xp_x, Xp_y);
		double R_val = 0.0;
		if (Xp_x->Xp_pat && Xp_x->Xp_mat)
			R_val = get(Xp_x->Xp_pat, Xp_y) * _step(Xp_x->Xp_pat, Xp_x)
				+ get(Xp_x->Xp_mat, Xp_y) * _step(Xp_x->Xp_mat, Xp_x);
		Xm_memo[X_key] = R_val;
		return R_val;
	}
};

} // namespace

int buildGraph(xPDDTgraph& Xm_graph, xSample* Xp_s, char B_up, int N_level)
{
	// Map nodes never move, so the reference survives later insertions
	_xPDDTnode& X_node = Xm_graph[Xp_s->S_IID];
	X_node.N_level = N_level;
	xSample* Xp_f = Xp_s->Xp_pat;
	xSample* Xp_m = Xp_s->Xp_mat;

	if (Xp_f && Xp_m) {
		if (B_up) {
			_linkOnce(X_node.Xa_links, Xp_f);
			_linkOnce(X_node.Xa_links, Xp_m);
		} else
			for (xSample* Xp_p : { Xp_f, Xp_m })
				if (!_unlink(X_node.Xa_links, Xp_p))
					_linkOnce(Xm_graph[Xp_p->S_IID].Xa_links, Xp_s);
		int N_a = buildGraph(Xm_graph, Xp_f, B_up, N_level - 1);
		int N_b = buildGraph(Xm_graph, Xp_m, B_up, N_level - 1);
		return std::min(N_a, N_b);
	}
	if (Xp_f)
		__halt_format("buildGraph", SYST_NULL_PARENT, "Mother", Xp_s->S_FID.c_str(),
			Xp_s->S_IID.c_str(), "Father");
	if (Xp_m)
		__halt_format("buildGraph", SYST_NULL_PARENT, "Father", Xp_s->S_FID.c_str(),
			Xp_s->S_IID.c_str(), "Mother");
	if (!B_up)
		for (xSample* Xp_c : Xp_s->Xp_twins)
			_linkOnce(Xm_graph[Xp_c->S_IID].Xa_links, Xp_s);
	return N_level;
}

void findGraph(xPDDTgraph& Xm_graph, std::vector<double>& Ra_out, xSample* Xp_origin,
	xSample* Xp_cur, xSample* Xp_target, int B_twin, double R_w, int N_unused, char N_xMode)
{
	const _xPDDTnode& X_node = Xm_graph[Xp_cur->S_IID];
	if (Xp_cur == Xp_target) {
		Ra_out.push_back((B_twin + 1) * R_w);
		return;
	}
	for (size_t k = 0; k < X_node.Xa_links.size(); k++) {
		xSample* Xp_link = X_node.Xa_links[k];
		if (B_twin == 0 && _coTwinInGraph(Xm_graph, Xp_link))
			B_twin = 1;
		double R_f = N_xMode ? _stepX(Xp_cur, Xp_link) : 0.5;
		findGraph(Xm_graph, Ra_out, Xp_origin, Xp_link, Xp_target, B_twin, R_f * R_w, N_unused,
			N_xMode);
	}
}

void getX2coeff(xPDDTgraph& Xm_graph, std::vector<double>& Ra_out, xSample* Xp_origin,
	xSample* Xp_cur, xSample* Xp_target, int B_twin, double R_w, int N_unused, char N_unused2)
{
	const _xPDDTnode& X_node = Xm_graph[Xp_cur->S_IID];
	if (Xp_cur == Xp_target) {
		double R_g = Xp_target->N_sex == 1 ? 2.0 : 1.0;
		Ra_out.push_back((B_twin + 1) * R_w * R_g);
		return;
	}
	for (size_t k = 0; k < X_node.Xa_links.size(); k++) {
		xSample* Xp_link = X_node.Xa_links[k];
		if (B_twin == 0 && _coTwinInGraph(Xm_graph, Xp_link))
			B_twin = 1;
		getX2coeff(Xm_graph, Ra_out, Xp_origin, Xp_link, Xp_target, B_twin,
			_stepX2(Xp_cur, Xp_link) * R_w, N_unused, N_unused2);
	}
}

cPDDTAnalysis::cPDDTAnalysis(cIO* Cp_inpIO) : cAnalysis(Cp_inpIO)
{
	N_pddtSample = Cp_IO->N_sample;
	Ra_kinship = _sseEmptyMatrix(N_pddtSample, N_pddtSample);
}

cPDDTAnalysis::~cPDDTAnalysis()
{
	deallocMatrix(Ra_kinship, N_pddtSample, (void*)1);
}

double cPDDTAnalysis::_getEmpiCorr(double** Ra_K, float** Ra_data, unsigned N_a, unsigned N_b,
	unsigned N_vrt)
{
	cOption* Cp_opt = OPTION();
	uint64_t N_count = 0;
	const float* Ra_x = Ra_data[N_a];
	const float* Ra_y = Ra_data[N_b];
	const float* Fa_noMask = nullptr;
	double R_val;
	if (Cp_opt->B_medcor == 1)
		R_val = _corMedianComplete(Ra_x, Ra_y, N_vrt, &N_count, nullptr, Fa_noMask);
	else if (Cp_opt->B_ktau == 1)
		R_val = _corTauComplete(Ra_x, Ra_y, N_vrt, &N_count, Fa_noMask);
	else if (Cp_IO->B_fullGeno)
		R_val = _corMeanComplete(Ra_x, Ra_y, N_vrt, &N_count, Fa_noMask);
	else
		R_val = _corMeanIncomplete(Ra_x, Ra_y, N_vrt, &N_count, Fa_noMask);
	Ra_K[N_a][N_b] = R_val;
	return R_val;
}

void cPDDTAnalysis::run()
{
	cOption* Cp_opt = OPTION();
	const unsigned n = N_pddtSample;

	// 1. Exclusive options, before any file is opened
	if (Cp_opt->B_x == 1 && Cp_opt->B_x2 == 1)
		__halt_format(S_PDDT, CANT_EXCL_OPT, "--x", "--x2");

	// 2. The output file
	const bool B_hybrid = Cp_opt->B_hybrid == 1;
	const char* S_name = B_hybrid ? "hybrid.cor" : "theo.cor";
	xWriter Cp_out;
	if (Cp_opt->isAssigned("makecor"))
		Cp_out.reset(cExporter::summon(S_name, 0, EXPORT_DEFAULT));

	// 3. Standardised genotypes for the cells between families
	float** Ra_data = nullptr;
	unsigned N_vrt = 0;
	if (B_hybrid) {
		Ra_data = Cp_IO->getData();
		N_vrt = Cp_IO->N_vrt;
	}

	// 4. X mode
	char N_xMode = 0;
	if (Cp_opt->B_x2 == 1)
		N_xMode = 2;
	else if (Cp_opt->B_x == 1)
		N_xMode = 1;
	cRecKinship C_rec(N_xMode);

	// 5. Every unordered pair once, when its later sample is s
	std::vector<xSample*>& Xa_samp = Cp_IO->Xa_sample;
	std::vector<double> Ra_paths;
	unsigned N_done = 0;
	for (size_t i = 0; i < Xa_samp.size(); i++) {
		xSample* Xp_s = Xa_samp[i];
		if (Xp_s->B_isMissing != 0 || Xp_s->N_idx < 0)
			__halt_format(S_PDDT, SYST_NULL_PHENOTYPE, Xp_s->S_FID.c_str(), Xp_s->S_IID.c_str());
		const unsigned a = (unsigned)Xp_s->N_idx;
		const double R_diag = N_xMode == 2 && Xp_s->N_sex == 2 ? 2.0 : 1.0;
		const double R_start = N_xMode && Xp_s->N_sex == 2 ? 2.0 : 1.0;
		Ra_kinship[a][a] = R_diag;
		const bool B_sExact = _walkExact(Xp_s);

		for (size_t j = 0; j < i; j++) {
			xSample* Xp_t = Xa_samp[j];
			const unsigned b = (unsigned)Xp_t->N_idx;
			if (Xp_t->S_FID != Xp_s->S_FID) {
				if (B_hybrid)
					Ra_kinship[b][a] = _getEmpiCorr(Ra_kinship, Ra_data, a, b, N_vrt);
				continue;
			}
			// A pedigree pair keeps its pedigree value, also with --hybrid
			xPDDTgraph Xm_graph;
			int N_low = buildGraph(Xm_graph, Xp_s, 1, 0);
			buildGraph(Xm_graph, Xp_t, 0, N_low);
			double R_sum = 0.0;
			if (B_sExact && _walkExact(Xp_t)) {
				Ra_paths.clear();
				findGraph(Xm_graph, Ra_paths, Xp_s, Xp_s, Xp_t, 0, R_start, 0, N_xMode);
				for (double R_path : Ra_paths)
					R_sum += R_path;
			} else
				R_sum = C_rec.get(Xp_s, Xp_t);
			Ra_kinship[a][b] = Ra_kinship[b][a] = R_sum;
			if (B_pairLines && Cp_out)
				Cp_out->fmt("%s\t%s\t%s\t%g\n", Xp_s->S_FID.c_str(), Xp_s->S_IID.c_str(),
					Xp_t->S_IID.c_str(), R_sum / 2.0);
		}
		Ra_kinship[a][a] = R_diag;
		N_done = (unsigned)i;
		__notice(0, S_PDDT, "%d/%d kinship coefficient calculated\r", (int)N_done, (int)n);
	}
	// 6. The closing count
	__notice(1, S_PDDT, "%d/%d kinship coefficient calculated\n", (int)N_done, (int)n);

	// 7. Files only with --makecor
	if (!Cp_out)
		return;

	// 8. The paired table
	if (Cp_opt->B_corpair == 1) {
		if (!B_pairLines) {
			Cp_out->put("SAMP1\tSAMP2\tKINSHIP2\n");
			for (size_t i = 0; i < n; i++)
				for (size_t j = 0; j <= i; j++)
					Cp_out->fmt("%s\t%s\t%g\n", Xa_samp[i]->S_IID.c_str(),
						Xa_samp[j]->S_IID.c_str(), Ra_kinship[i][j]);
		}
		Cp_out.reset();
		return;
	}

	// 9. The square matrix over the same rows, borrowed
	Cp_out.reset();
	std::vector<std::string> Sa_iid;
	Sa_iid.reserve(n);
	for (const xSample* Xp : Xa_samp)
		Sa_iid.push_back(Xp->S_IID);
	cSymMatrix C_sym(Ra_kinship, n, 1);
	C_sym.file(S_name, &Sa_iid, 0);
}

} // namespace TORVEL
