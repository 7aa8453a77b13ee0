// Nuclear-family structure of the dataset's pedigree.
//
// cFamStrAnalysis reads the families, founders and parent/child/mate links
// that sample registration built, and derives:
//  - the nuclear families: one record per father-mother pair with the
//    children the two have in common, keyed "<father IID>,<mother IID>"
//    (byte order); a pair without a common child is kept with no children;
//  - each family's member indices: the data indices of its members present
//    in the data, breadth-first from the founders, each generation in IID
//    order (appended to xFamily::Na_memberIdx, so run() is called once per
//    dataset), and for every sample in the data the ordinal of its family
//    in FID order (-1 for a sample no family walk reaches);
//  - the founders without data of their own (placeholders, excluded
//    samples), keyed by IID;
//  - whether every family has the same structure (same number of members in
//    the data and the same number of parent links among them), announced by
//    a notice.
// With --ncsummary the nuclear families are written to
// "<--out>.structure.nucl.fam".
//
// Ownership: the records point into the dataset's sample map; the analysis
// owns its maps and the index array only, and must not outlive the dataset.
// The walks use the samples' visited marks and leave them at 0. One thread.
#ifndef __KALDEN_ANALYSES_FAM_H__
#define __KALDEN_ANALYSES_FAM_H__

#include <map>
#include <string>
#include <vector>

#include "analyses/analysis.h"

namespace TORVEL {

struct xSample;

// A father, a mother and their common children (in the father's order).
struct xNucFamily {
	xSample* Xp_pat = nullptr;
	xSample* Xp_mat = nullptr;
	std::vector<xSample*> Xa_childs;
};

typedef std::map<std::string, xNucFamily> mNucFamily;

class cFamStrAnalysis : public cAnalysis {
	mNucFamily Xm_nucFamily;                     // "<father>,<mother>" -> family
	std::map<std::string, xSample*> Xm_misFounder; // IID -> founder without data
	int* Na_famIdx = nullptr;                    // family ordinal by data index
	char B_identical = 0;

public:
	explicit cFamStrAnalysis(cIO* Cp_inpIO);
	~cFamStrAnalysis() override;
	cFamStrAnalysis(const cFamStrAnalysis&) = delete;
	cFamStrAnalysis& operator=(const cFamStrAnalysis&) = delete;

	void run() override;

	// Valid while the analysis exists.
	mNucFamily& getNucFamData() { return Xm_nucFamily; }
	std::map<std::string, xSample*>& getMissingFounderData() { return Xm_misFounder; }
	// One entry per sample of the data; null before run().
	int* getFamIndices() { return Na_famIdx; }
	// 1 when every family has the same structure (after run()).
	char isIdentical() const { return B_identical; }

	// Adds the nuclear family of the pair unless the key exists already.
	void _buildNucFam(xSample& X_father, xSample& X_mother);
};

struct xMendelTally;
// Counts the parent-offspring checks of the nuclear families: for every
// child in the data and every autosomal variant at which the child and at
// least one parent in the data are typed, one check; it is an error when no
// allele of a typed parent (both parents when both are typed) can give the
// child's genotype. A check and its error count for the child's family, the
// child, each typed parent and the variant.
void tallyMendel(cIO* Cp_IO, cFamStrAnalysis& C_fam, xMendelTally& X_tally);
// The same over the nuclear families of a family-structure analysis run for
// the purpose; the dataset's family member lists are appended to by it (the
// caller restores them). The Mendel step of the dataset (xDatasetSteps).
void tallyMendelFamilies(cIO* Cp_IO, xMendelTally& X_tally);

// Visitor of a pedigree walk (context: the xFamily being filled): appends
// the sample's data index to the family's member indices when the sample is
// in the data and not missing; marks it visited. Returns 0 (go on).
int getFamMemberAvail(xSample* Xp_sample, void* Vp_family);

} // namespace TORVEL

#endif
