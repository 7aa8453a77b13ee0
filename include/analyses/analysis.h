// The base of every analysis, and four analyses whose run does nothing in
// this program (their steps hang on settings that no option reaches, or only
// frame work done elsewhere).
#ifndef __KALDEN_ANALYSES_ANALYSIS_H__
#define __KALDEN_ANALYSES_ANALYSIS_H__

#include <array>
#include <map>
#include <string>
#include <vector>

#include "utils/linalg/vector.h"

namespace TORVEL {

class cIO;

// An analysis works on one dataset (null for the few that can run without
// one). The driver makes it, calls run() once and deletes it through this
// base, unless the analysis is one of the shared objects kept for the run.
// Installs the steps of the dataset's final assembly that are analyses
// (xDatasetSteps, dataset/io_qc.h): the Mendel tally of the nuclear
// families and the variant annotation. Start-up calls it before any
// dataset is read.
void installDatasetSteps();

class cAnalysis {
protected:
	cIO* Cp_IO;    // the dataset, not owned
	explicit cAnalysis(cIO* Cp_inpIO) : Cp_IO(Cp_inpIO) {}
public:
	virtual ~cAnalysis();
	virtual void run() = 0;
	cIO* getIO() const { return Cp_IO; }
};

// Score test and heritability frame (--scoretest, --heritability,
// --makeblup): the relationship object does the work; this one only marks
// the step.
class cTestScoreAnalysis : public cAnalysis {
public:
	explicit cTestScoreAnalysis(cIO* Cp_inpIO);
	~cTestScoreAnalysis() override;
	void run() override;
};

// Mixed-model association frame; no option switches it on.
class cFemmaAnalysis : public cAnalysis {
	cVector C_beta;      // fixed effects
	cVector C_resid;     // residuals of the null model
public:
	explicit cFemmaAnalysis(cIO* Cp_inpIO);
	~cFemmaAnalysis() override;
	void run() override;
};

// Principal components frame; no option switches it on.
class cPcaAnalysisV2 : public cAnalysis {
	std::map<std::string, unsigned> Xm_group;    // group name to its index
	std::vector<std::string> Sa_group;           // group names in order of first sight
	std::vector<std::string> Sa_sampGroup;       // group name of each sample
	std::vector<double> Ra_buffer;               // working buffer
public:
	explicit cPcaAnalysisV2(cIO* Cp_inpIO);
	~cPcaAnalysisV2() override;
	void run() override;
};

// LD pruning frame; no option switches it on.
class cLdPruneAnalysis : public cAnalysis {
public:
	static const unsigned N_LIST = 41;
private:
	std::array<std::vector<unsigned>, N_LIST> Na_list;   // variant indices, per list
public:
	explicit cLdPruneAnalysis(cIO* Cp_inpIO);
	~cLdPruneAnalysis() override;
	void run() override;
};

} // namespace TORVEL

#endif
