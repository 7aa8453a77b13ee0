// The analysis base and the analyses whose run does nothing.
#include "global/analysis.h"

namespace TORVEL {

// Empty: nothing is released here, and a derived destructor's body runs before this one.
cAnalysis::~cAnalysis()
{
}

// Each constructor here only hands the dataset to the cAnalysis base.
cTestScoreAnalysis::cTestScoreAnalysis(cIO* Cp_inpIO) : cAnalysis(Cp_inpIO)
{
}

cTestScoreAnalysis::~cTestScoreAnalysis()
{
}

// Returns at once, so running this analysis writes nothing and changes no state.
void cTestScoreAnalysis::run()
{
}

cFemmaAnalysis::cFemmaAnalysis(cIO* Cp_inpIO) : cAnalysis(Cp_inpIO)
{
}

cFemmaAnalysis::~cFemmaAnalysis()
{
}

void cFemmaAnalysis::run()
{
}

cPcaAnalysisV2::cPcaAnalysisV2(cIO* Cp_inpIO) : cAnalysis(Cp_inpIO)
{
}

cPcaAnalysisV2::~cPcaAnalysisV2()
{
}

void cPcaAnalysisV2::run()
{
}

cLdPruneAnalysis::cLdPruneAnalysis(cIO* Cp_inpIO) : cAnalysis(Cp_inpIO)
{
}

cLdPruneAnalysis::~cLdPruneAnalysis()
{
}

void cLdPruneAnalysis::run()
{
}

} // namespace TORVEL
