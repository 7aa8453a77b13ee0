// The analysis base and the analyses whose run does nothing.
#include "analyses/analysis.h"

#include "analyses/family/fam.h"
#include "analyses/genesets/annot.h"
#include "dataset/io_qc.h"

namespace TORVEL {

// Points two dataset step hooks at analysis code: the Mendel tally at tallyMendelFamilies, and
// annotation at kdAnnot, wrapped in a lambda that takes the IO pointer.
void installDatasetSteps()
{
	datasetSteps().tallyMendel = tallyMendelFamilies;
	datasetSteps().annotate = [](cIO* Cp_IO) { kdAnnot(Cp_IO); };
}

cAnalysis::~cAnalysis()
{
}

cTestScoreAnalysis::cTestScoreAnalysis(cIO* Cp_inpIO) : cAnalysis(Cp_inpIO)
{
}

cTestScoreAnalysis::~cTestScoreAnalysis()
{
}

// Empty, as are the run methods of the three analyses below; each of their constructors only hands
// the IO to cAnalysis.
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
