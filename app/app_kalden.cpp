/*
 * Runs the analyses of one program run in a fixed order: kalden_analysis takes the dataset path or
 * the no-dataset path, and _withDataset creates and runs each analysis its options ask for. Every
 * object is built through a replaceable cDriverMakers table that setDriverMakers swaps. The family
 * structure, PPP and correlation objects live in file-level pointers shared across steps. getPPP
 * and getCorrelation create them on first use and then return the cached object, and getPPP needs
 * the family structure to exist already. releaseSharedAnalyses deletes all three and the dataset's
 * imputer.
 */
#include "app/app_kalden.h"

#include <strings.h>

#include "analyses/mdr/boost.h"
#include "analyses/relatedness/corr.h"
#include "analyses/family/fam.h"
#include "analyses/relatedness/impute.h"
#include "analyses/mdr/mdr.h"
#include "analyses/relatedness/pddt.h"
#include "analyses/relatedness/ppp.h"
#include "analyses/genesets/setmgr.h"
#include "analyses/family/tdt.h"
#include "analyses/pathway/vestral.h"
#include "analyses/genesets/vrtmap.h"
#include "app/app_weight.h"
#include "analyses/analysis.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/timer.h"

namespace TORVEL {

// Shared objects, null until created; getPPP halts while Cp_anaFamStr is null.
cAnalysis* Cp_anaFamStr = nullptr;
cAnalysis* Cp_PPP = nullptr;
cAnalysis* Cp_corr = nullptr;

std::shared_ptr<void> cDriverMakers::makeVariantMap(cIO* io)
{
	// A shared_ptr<void> built from a cVariantMap pointer keeps the cVariantMap deleter, so
	// resetting it destroys the map properly.
	return std::shared_ptr<void>(new cVariantMap(io));
}

cAnalysis* cDriverMakers::makeSetManager(cIO* io)
{
	return new cSetManagerAnalysis(io);
}

size_t cDriverMakers::geneDefCount(cAnalysis* sets)
{
	// The argument must be the object made by makeSetManager for the cast to reach getGeneDef.
	return dynamic_cast<cSetManagerAnalysis*>(sets)->getGeneDef()->size();
}

cAnalysis* cDriverMakers::makeFamStr(cIO* io)
{
	return new cFamStrAnalysis(io);
}

cAnalysis* cDriverMakers::makeMdr(cIO* io, cAnalysis* sets)
{
	return new cMdrAnalysis(io, dynamic_cast<cSetManagerAnalysis*>(sets));
}

cAnalysis* cDriverMakers::makeBoost(cIO* io)
{
	return new cBoostAnalysis(io);
}

cAnalysis* cDriverMakers::makeTDT(cIO* io, cAnalysis* famStr)
{
	return new cTDTanalysis(io, dynamic_cast<cFamStrAnalysis*>(famStr));
}

cAnalysis* cDriverMakers::makeSDT(cIO* io, cAnalysis* famStr)
{
	return new cSDTanalysis(io, dynamic_cast<cFamStrAnalysis*>(famStr));
}

void cDriverMakers::exportCovariates(cIO* io)
{
	io->exportCovariates();
}

cAnalysis* cDriverMakers::makePPP(cIO* io, cAnalysis* famStr)
{
	return new cPPPAnalysisV2(io, dynamic_cast<cFamStrAnalysis*>(famStr), 1);
}

void cDriverMakers::linkPPP(cIO* io, cAnalysis* ppp)
{
	io->setPPP(ppp);
}

cAnalysis* cDriverMakers::loadCorr(cIO* io, const char* path)
{
	return new cCorrAnalysis(io, path);
}

cAnalysis* cDriverMakers::makeCorr(cIO* io, cAnalysis* ppp)
{
	return new cCorrAnalysis(io, dynamic_cast<cPPPAnalysisV2*>(ppp));
}

cAnalysis* cDriverMakers::makeKinship(cIO* io)
{
	return new cPDDTAnalysis(io);
}

void cDriverMakers::impute(cIO* io, cAnalysis* corr)
{
	imputeDataset(io, corr);
}

void cDriverMakers::exportImputed(cIO* io)
{
	TORVEL::exportImputed(io);
}

void cDriverMakers::freqByCorr(cIO* io, cAnalysis* corr)
{
	getFreqByCorr(io, corr);
}

cAnalysis* cDriverMakers::makeVestral(cIO* io, cAnalysis* sets, cAnalysis* ppp)
{
	return new cVestralAnalysis(io, dynamic_cast<cSetManagerAnalysis*>(sets),
		dynamic_cast<cPPPAnalysisV2*>(ppp));
}

void cDriverMakers::exportWeight(cIO* io, cAnalysis* ppp)
{
	_exportWeight(io, dynamic_cast<cPPPAnalysisV2*>(ppp));
}

namespace {

cDriverMakers C_ownMakers;
// Points at the built-in table until setDriverMakers installs another.
cDriverMakers* Cp_makers = &C_ownMakers;

} // namespace

cDriverMakers& driverMakers()
{
	return *Cp_makers;
}

void setDriverMakers(cDriverMakers* Cp_inpMakers)
{
	// The pointer is stored without being deleted anywhere here; passing nullptr restores the
	// built-in table.
	Cp_makers = Cp_inpMakers ? Cp_inpMakers : &C_ownMakers;
}

namespace {

const char* const S_FUNC = "kalden_analysis";

// The dataset is unlinked before the delete so it never holds a pointer to a freed object; with no
// PPP object nothing happens.
void _releasePPP(cIO* io)
{
	if (!Cp_PPP)
		return;
	// The dataset must not keep a link to a deleted object
	driverMakers().linkPPP(io, nullptr);
	delete Cp_PPP;
	Cp_PPP = nullptr;
}

// The analyses of a loaded dataset, each step after the one before. A step
// runs when its options ask for it.
int _withDataset(cIO* io)
{
	cDriverMakers& X = driverMakers();
	cOption* Cp_opt = OPTION();
	cTimer C_timer;

	// 1. Variant index
	std::shared_ptr<void> Xp_varMap;
	// The variant index is kept alive until the clean-up step resets it.
	Xp_varMap = X.makeVariantMap(io);
	C_timer.start();

	// 2. Gene sets; at least one gene must be left
	std::unique_ptr<cAnalysis> Cp_sets;
	if (Cp_opt->isAssigned("set") || Cp_opt->isAssigned("geneset")) {
		Cp_sets.reset(X.makeSetManager(io));
		Cp_sets->run();
	}
	if (Cp_sets) {
		// Zero genes after loading stops the run.
		size_t N_gene = X.geneDefCount(Cp_sets.get());
		__notice(1, S_FUNC, "[%s] %zu gene set loaded\n", C_timer.getReadable(), N_gene);
		if (N_gene == 0)
			__halt_format(S_FUNC, NULL_GENEDEF);
	}

	// 3. Family structure, kept for the later users
	Cp_anaFamStr = X.makeFamStr(io);
	// Created before any later step because getPPP, TDT and SDT all need it.
	Cp_anaFamStr->run();

	// 4. Founders
	__notice(1, S_FUNC, "%u founders found\n", io->N_founder);

	// Missing-genotype imputation (switches no option sets)
	if (Cp_opt->B_impute == 1) {
		// getPPP runs first because getCorrelation may need the PPP object; both results stay
		// cached for later steps.
		getPPP(io);
		X.impute(io, getCorrelation(io));
		if (Cp_opt->B_makeimpute == 1)
			X.exportImputed(io);
	}

	// 5. MDR (--hmdr and the other MDR options are the analysis' own)
	if (Cp_opt->B_mdr == 1) {
		C_timer.start();
		// Cp_sets is null when neither --set nor --geneset was given.
		std::unique_ptr<cAnalysis> Cp_mdr(X.makeMdr(io, Cp_sets.get()));
		Cp_mdr->run();
		__notice(1, S_FUNC, "[%s] MDR analysis performed\n", C_timer.getReadable());
	}

	// Epistasis screens (switches no option sets)
	bool B_boost = cBoostAnalysis::B_boost == 1, B_quick = cBoostAnalysis::B_quickEpi == 1;
	if (B_boost || B_quick) {
		C_timer.start();
		std::unique_ptr<cAnalysis> Cp_boost(X.makeBoost(io));
		Cp_boost->run();
		if (B_boost && B_quick)
			__notice(1, S_FUNC, "[%s] Epistasis analyses performed\n", C_timer.getReadable());
		else if (B_boost)
			__notice(1, S_FUNC, "[%s] BOOST analysis performed\n", C_timer.getReadable());
		else
			__notice(1, S_FUNC, "[%s] Quick epistasis analysis performed\n", C_timer.getReadable());
	}

	// Family tests (switches no option sets)
	if (cTDTanalysis::B_tdt == 1) {
		C_timer.start();
		std::unique_ptr<cAnalysis> Cp_tdt(X.makeTDT(io, Cp_anaFamStr));
		Cp_tdt->run();
		__notice(1, S_FUNC, "[%s] TDT analysis performed\n", C_timer.getReadable());
	}
	if (cSDTanalysis::B_sdt == 1) {
		C_timer.start();
		std::unique_ptr<cAnalysis> Cp_sdt(X.makeSDT(io, Cp_anaFamStr));
		Cp_sdt->run();
		__notice(1, S_FUNC, "[%s] Sibship disequilibrium test performed\n",
			C_timer.getReadable());
	}

	// 6. Covariate export
	if (Cp_opt->B_makecov == 1)
		X.exportCovariates(io);

	// 7. Allele frequencies from sample relatedness
	if (Cp_opt->isAssigned("freq") && Cp_opt->S_freq && !strcasecmp(Cp_opt->S_freq, "blue")) {
		C_timer.start();
		cAnalysis* Cp_rel = getCorrelation(io);
		X.freqByCorr(io, Cp_rel);
		__notice(1, S_FUNC, "[%s] MAF calculation by correlation\n", C_timer.getReadable());
	}

	// 8. Pathway analysis
	if ((Cp_opt->B_vestral == 1 || Cp_opt->B_proopt == 1 || Cp_opt->B_gesca == 1 ||
		Cp_opt->B_gesca2 == 1 || Cp_opt->isAssigned("vestralgee"))) {
		C_timer.start();
		cAnalysis* Cp_ppp = getPPP(io);
		// The pathway analysis gets the cached PPP object and a set manager that may be null.
		std::unique_ptr<cAnalysis> Cp_path(X.makeVestral(io, Cp_sets.get(), Cp_ppp));
		Cp_path->run();
		__notice(1, S_FUNC, "[%s] VESTRAL performed\n", C_timer.getReadable());
	}

	// 9. Score test and heritability on the relationship matrix
	std::unique_ptr<cAnalysis> Cp_score;
	if (Cp_opt->B_scoretest == 1 || Cp_opt->B_heritability == 1 || Cp_opt->B_makeblup == 1) {
		C_timer.start();
		// Called only to make sure the correlation object exists before the score analysis runs.
		getCorrelation(io);
		Cp_score.reset(new cTestScoreAnalysis(io));
		Cp_score->run();
		if (Cp_opt->B_scoretest == 1)
			__notice(1, S_FUNC, "[%s] Score test performed\n", C_timer.getReadable());
		if (Cp_opt->B_heritability == 1 || Cp_opt->B_makeblup == 1)
			__notice(1, S_FUNC, "[%s] Heritability-related analyses performed\n",
				C_timer.getReadable());
	}

	// 10. Relationship export: the relationship object writes what the
	// options ask for
	if (Cp_opt->B_corpair == 1 || Cp_opt->isAssigned("makecor")) {
		// Called only so that both objects get created; their own code writes the requested
		// output.
		getPPP(io);
		getCorrelation(io);
	}

	// 11. The score-test object is done
	Cp_score.reset();

	// 12. Variant weights
	if (Cp_opt->B_makeweight == 1)
		X.exportWeight(io, getPPP(io));

	// 13. Clean-up; the relationship matrix stays until kdUninit
	delete Cp_anaFamStr;
	Cp_anaFamStr = nullptr;
	Cp_sets.reset();
	Xp_varMap.reset();
	_releasePPP(io);
	return 0;
}

// Without a dataset nothing can be analysed; a relationship file given with
// --cor is still loaded (and so checked), then put away.
int _withoutDataset()
{
	cOption* Cp_opt = OPTION();
	cDriverMakers& X = driverMakers();
	if (Cp_opt->isAssigned("cor")) {
		cTimer C_timer;
		C_timer.start();
		// The file is loaded with no dataset and the object is destroyed at the end of this block.
		std::unique_ptr<cAnalysis> Cp_corr(X.loadCorr(nullptr, Cp_opt->S_cor ? Cp_opt->S_cor : ""));
		__notice(1, S_FUNC, "[%s] Pre-calculated correlation loaded\n", C_timer.getReadable());
	}
	__notice(1, S_FUNC, "No dataset were found, stop analyses\n");
	return 1;
}

} // namespace

// Returns 0 after the dataset analyses and 1 when no dataset exists.
int kalden_analysis(cIO* io)
{
	return io ? _withDataset(io) : _withoutDataset();
}

cAnalysis* getPPP(cIO* io)
{
	if (!Cp_anaFamStr)
		__halt_format("getPPP", SYST_NULL_FAMSTRUCT);
	// Once created, the same object is returned on every later call; the notice and the linking
	// into io happen only on the first.
	if (Cp_PPP)
		return Cp_PPP;

	cDriverMakers& X = driverMakers();
	cTimer C_timer;
	C_timer.start();
	Cp_PPP = X.makePPP(io, Cp_anaFamStr);
	Cp_PPP->run();
	if (io->N_vrt > 0)
		__notice(1, "getPPP", "[%s] PPP calculated\n", C_timer.getReadable());
	X.linkPPP(io, Cp_PPP);
	return Cp_PPP;
}

cAnalysis* getCorrelation(cIO* io)
{
	static const char* const S_func = "getCorrelation";
	// The first call fixes which relationship is used; later option changes have no effect on the
	// cached object.
	if (Cp_corr)
		return Cp_corr;

	cDriverMakers& X = driverMakers();
	cOption* Cp_opt = OPTION();
	cTimer C_timer;

	// Precomputed relationship file
	if (Cp_opt->isAssigned("cor")) {
		// A precomputed file conflicts with --founderonly and with each of ibs, indep, ktau and
		// empktau set to 1; --kinship only changes how the file is read.
		if (Cp_opt->B_founderonly == 1)
			__halt(S_func, "--cor option cannot be used when --founderonly is assigned");
		if (Cp_opt->B_kinship == 1)
			__notice(1, S_func, "--kinship detected, input correlation will be considered as "
				"kinship coefficient\n");
		static const char* const Sa_excl[] = { "ibs", "indep", "ktau", "empktau" };
		const int Na_excl[] = { Cp_opt->B_ibs, Cp_opt->B_indep, Cp_opt->B_ktau,
			Cp_opt->B_empktau };
		for (size_t i = 0; i < sizeof(Na_excl) / sizeof(Na_excl[0]); i++)
			if (Na_excl[i] == 1)
				__halt(S_func, "--cor option cannot be used when --%s is assigned", Sa_excl[i]);
		// The PPP object is created before the file is loaded.
		getPPP(io);
		C_timer.start();
		Cp_corr = X.loadCorr(io, Cp_opt->S_cor ? Cp_opt->S_cor : "");
		__notice(1, S_func, "[%s] Pre-calculated correlation loaded\n", C_timer.getReadable());
		return Cp_corr;
	}

	// Empirical relationship from the standardised genotypes
	if (Cp_opt->B_kinship != 1 && Cp_opt->B_hybrid != 1) {
		cAnalysis* Cp_ppp = getPPP(io);
		C_timer.start();
		Cp_corr = X.makeCorr(io, Cp_ppp);
		Cp_corr->run();
		__notice(1, S_func, "[%s] Correlation calculated\n", C_timer.getReadable());
		return Cp_corr;
	}

	// Pedigree kinship
	if (Cp_opt->isAssigned("ibs"))
		__halt(S_func, "--ibs option cannot be used when --kinship is assigned");
	if (Cp_opt->isAssigned("indep"))
		__halt(S_func, "--indep option cannot be used when --kinship is assigned");
	// Only the hybrid mode needs the PPP object before the kinship is computed.
	if (Cp_opt->B_hybrid == 1)
		getPPP(io);
	C_timer.start();
	Cp_corr = X.makeKinship(io);
	Cp_corr->run();
	__notice(1, S_func, "[%s] Kinship coefficient calculated\n", C_timer.getReadable());
	return Cp_corr;
}

void releaseSharedAnalyses(cIO* io)
{
	// Each pointer is set to null after its delete, so a second call finds nothing left to delete.
	delete Cp_anaFamStr;
	Cp_anaFamStr = nullptr;
	_releasePPP(io);
	delete Cp_corr;
	Cp_corr = nullptr;
	// The dataset does not own its imputer
	if (io) {
		delete io->Cp_impute;
		io->Cp_impute = nullptr;
	}
}

} // namespace TORVEL
