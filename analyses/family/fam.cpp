#include "analyses/family/fam.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/common.h"
#include "dataset/io.h"
#include "dataset/io_regscope.h"
#include "core/option.h"
#include "core/exporter.h"

namespace TORVEL {

namespace {

// One generation of a walk, in byte-wise IID order, each sample once.
typedef std::map<std::string, xSample*> xGeneration;

xGeneration _founders(const xFamily& X_fam)
{
	xGeneration Xm_gen;
	for (xSample* Xp : X_fam.Xp_founders)
		Xm_gen.emplace(Xp->S_IID, Xp);
	return Xm_gen;
}

// A family of one founder without children (a sample file where every
// sample is its own family is made of them) is walked without a generation
// map.
xSample* _loneFounder(const xFamily& X_fam)
{
	if (X_fam.Xp_founders.size() != 1 || !X_fam.Xp_founders[0]->Xp_childs.empty())
		return nullptr;
	return X_fam.Xp_founders[0];
}

// Every sample reachable from the founders ends with visited mark 0.
void _clearWalk(const xFamily& X_fam)
{
	if (xSample* Xp = _loneFounder(X_fam)) {
		Xp->N_visited = 0;
		return;
	}
	xGeneration Xm_gen = _founders(X_fam);
	while (!Xm_gen.empty()) {
		xGeneration Xm_next;
		for (auto& X_it : Xm_gen) {
			xSample* Xp = X_it.second;
			Xp->N_visited = 0;
			for (xSample* Xp_child : Xp->Xp_childs)
				if (Xp_child->N_visited != 0)
					Xm_next.emplace(Xp_child->S_IID, Xp_child);
		}
		Xm_gen.swap(Xm_next);
	}
}

// Appends the data indices of the family's members in the data, breadth-first.
void _memberWalk(xFamily& X_fam)
{
	if (xSample* Xp = _loneFounder(X_fam)) {
		if (Xp->N_visited != 1)
			getFamMemberAvail(Xp, &X_fam);
		return;
	}
	xGeneration Xm_gen = _founders(X_fam);
	while (!Xm_gen.empty()) {
		xGeneration Xm_next;
		for (auto& X_it : Xm_gen) {
			xSample* Xp = X_it.second;
			if (Xp->N_visited == 1)
				continue;
			getFamMemberAvail(Xp, &X_fam);
			for (xSample* Xp_child : Xp->Xp_childs)
				if (Xp_child->N_visited != 1)
					Xm_next.emplace(Xp_child->S_IID, Xp_child);
		}
		Xm_gen.swap(Xm_next);
	}
}

// Number of parent links among the listed members, each counted from both
// ends (the sum of a symmetric 0/1 matrix over the list). Only samples with a
// mother link record their parents. Sparse: a family of n members costs O(n),
// not an n x n matrix.
long _linkSum(cIO* Cp_IO, const std::vector<int>& Na_list)
{
	// Where a sample stands in the list (its first position): a scan for a
	// few members, a hash map for more (a sample file where every sample is
	// its own family makes a million one-member lists)
	const bool B_few = Na_list.size() <= 8;
	std::unordered_map<int, size_t> Xm_pos;
	if (!B_few)
		for (size_t i = 0; i < Na_list.size(); i++)
			Xm_pos.emplace(Na_list[i], i);
	auto posOf = [&](int N_idx, size_t& N_pos) {
		if (B_few) {
			for (size_t k = 0; k < Na_list.size(); k++)
				if (Na_list[k] == N_idx) {
					N_pos = k;
					return true;
				}
			return false;
		}
		auto X_it = Xm_pos.find(N_idx);
		if (X_it == Xm_pos.end())
			return false;
		N_pos = X_it->second;
		return true;
	};
	std::vector<std::pair<size_t, size_t> > Xa_cell;
	for (size_t i = 0; i < Na_list.size(); i++) {
		const xSample* Xp = Cp_IO->Xa_sample[(size_t)Na_list[i]];
		if (!Xp->Xp_mat)
			continue;
		for (const xSample* Xp_par : { Xp->Xp_pat, Xp->Xp_mat }) {
			size_t k;
			if (Xp_par && Xp_par->N_idx >= 0 && posOf(Xp_par->N_idx, k))
				Xa_cell.push_back(std::minmax(i, k));
		}
	}
	// Each cell once
	std::sort(Xa_cell.begin(), Xa_cell.end());
	long N_sum = 0;
	for (size_t c = 0; c < Xa_cell.size(); c++)
		if (!c || Xa_cell[c] != Xa_cell[c - 1])
			N_sum += Xa_cell[c].first == Xa_cell[c].second ? 1 : 2;
	return N_sum;
}

} // namespace

int getFamMemberAvail(xSample* Xp_sample, void* Vp_family)
{
	xFamily* Xp_fam = (xFamily*)Vp_family;
	if (Xp_sample->B_isMissing == 0 && Xp_sample->N_idx != -1)
		Xp_fam->Na_memberIdx.push_back(Xp_sample->N_idx);
	Xp_sample->N_visited = 1;
	return 0;
}

cFamStrAnalysis::cFamStrAnalysis(cIO* Cp_inpIO) : cAnalysis(Cp_inpIO)
{
}

cFamStrAnalysis::~cFamStrAnalysis()
{
	delete[] Na_famIdx;
}

void cFamStrAnalysis::_buildNucFam(xSample& X_father, xSample& X_mother)
{
	std::string S_key = X_father.S_IID + "," + X_mother.S_IID;
	if (Xm_nucFamily.count(S_key))
		return;
	std::unordered_set<std::string> Xs_matChild;
	for (const xSample* Xp : X_mother.Xp_childs)
		Xs_matChild.insert(Xp->S_IID);
	xNucFamily X_nuc;
	X_nuc.Xp_pat = &X_father;
	X_nuc.Xp_mat = &X_mother;
	for (xSample* Xp : X_father.Xp_childs)
		if (Xs_matChild.count(Xp->S_IID))
			X_nuc.Xa_childs.push_back(Xp);
	Xm_nucFamily.emplace(S_key, std::move(X_nuc));
}

void cFamStrAnalysis::run()
{
	cIO* Cp_io = Cp_IO;
	const size_t N_samp = Cp_io->N_sample;

	// 1. Family ordinal of every sample in the data; -1 until a walk reaches it
	B_identical = 1;
	delete[] Na_famIdx;
	Na_famIdx = new (std::nothrow) int[N_samp ? N_samp : 1];
	if (!Na_famIdx)
		__halt_format("run", FAIL_MEMALLOC_W_SYSMSG, (int)(N_samp * sizeof(int)),
			"analyses/family/fam", __LINE__, strerror(ENOMEM));
	for (size_t i = 0; i < N_samp; i++)
		Na_famIdx[i] = -1;

	// 2-3. Members of each family and the structure check. The reference
	// size and link count are those of the first family with members in the
	// data, whatever their values, so the verdict does not depend on the
	// order of the families.
	size_t N_refSize = 0;
	bool B_refLinkSet = false;
	long N_refLink = 0;
	// The families in registry order (the walks below make no registry node)
	const std::vector<xFamilyMap::value_type*>& Xa_entry = familiesInOrder(Cp_io);
	// A family of one founder without children or mates takes no part in
	// the generation walk below: its founder is settled here (missing
	// founder, mark back to 0), and the later passes go through the other
	// families only
	std::vector<xFamily*> Xa_walked;
	for (size_t f = 0; f < Xa_entry.size(); f++) {
		prefetchFamilies(Xa_entry, f);
		xFamily& X_fam = Xa_entry[f]->second;
		const int N_fam = (int)f;
		_clearWalk(X_fam);
		_memberWalk(X_fam);
		xSample* Xp_alone = _loneFounder(X_fam);
		if (Xp_alone && Xp_alone->Xp_mates.empty()) {
			if (Xp_alone->B_isMissing)
				Xm_misFounder.emplace(Xp_alone->S_IID, Xp_alone);
			Xp_alone->N_visited = 0;
		} else
			Xa_walked.push_back(&X_fam);
		const std::vector<int>& Na_list = X_fam.Na_memberIdx;
		if (Na_list.empty())
			continue;
		for (int N_idx : Na_list)
			if (N_idx >= 0 && (size_t)N_idx < N_samp)
				Na_famIdx[N_idx] = N_fam;
		if (!B_identical)
			continue;
		if (!N_refSize)
			N_refSize = Na_list.size();
		else if (N_refSize != Na_list.size()) {
			B_identical = 0;
			continue;
		}
		long N_link = _linkSum(Cp_io, Na_list);
		if (!B_refLinkSet) {
			N_refLink = N_link;
			B_refLinkSet = true;
		} else if (N_link != N_refLink)
			B_identical = 0;
	}
	if (B_identical)
		__notice(1, "run", "This dataset have *identical* family structures\n");

	// 4. Founders start the generation walk; those without data are kept
	std::vector<xSample*> Xa_queue;
	Xa_queue.reserve(Xa_walked.size());
	for (xFamily* Xp_fam : Xa_walked) {
		_clearWalk(*Xp_fam);
		for (xSample* Xp : Xp_fam->Xp_founders) {
			if (Xp->B_isMissing)
				Xm_misFounder.emplace(Xp->S_IID, Xp);
			Xa_queue.push_back(Xp);
			Xp->N_visited = 1;
		}
	}

	// 5. Generation by generation over all families: nuclear families of
	// every couple met, then the unvisited children
	while (!Xa_queue.empty()) {
		std::vector<xSample*> Xa_next;
		std::unordered_set<std::string> Xs_next;
		for (xSample* Xp : Xa_queue) {
			for (xSample* Xp_mate : Xp->Xp_mates) {
				if (Xp->N_sex == 1)
					_buildNucFam(*Xp, *Xp_mate);
				else
					_buildNucFam(*Xp_mate, *Xp);
			}
			for (xSample* Xp_child : Xp->Xp_childs) {
				if (Xp_child->N_visited != 0 || !Xs_next.insert(Xp_child->S_IID).second)
					continue;
				Xp_child->N_visited = 1;
				Xa_next.push_back(Xp_child);
			}
		}
		Xa_queue.swap(Xa_next);
	}

	// 6. Marks back to 0
	for (xFamily* Xp_fam : Xa_walked)
		_clearWalk(*Xp_fam);

	// 7. Nuclear-family summary
	if (OPTION()->B_ncsummary == 1) {
		std::unique_ptr<cExporter> Cp_out(cExporter::summon("structure.nucl.fam", 0, 0));
		for (auto& X_it : Xm_nucFamily) {
			const xNucFamily& X_nuc = X_it.second;
			Cp_out->fmt("Nuclear family [%s]\n", X_it.first.c_str());
			if (!X_nuc.Xp_pat->Xp_pat && !X_nuc.Xp_pat->Xp_mat && !X_nuc.Xp_mat->Xp_pat &&
				!X_nuc.Xp_mat->Xp_mat)
				Cp_out->put("Both-founder\n");
			for (const xSample* Xp : X_nuc.Xa_childs)
				Cp_out->fmt("\tChild %s\n", Xp->S_IID.c_str());
		}
	}
}

} // namespace TORVEL
