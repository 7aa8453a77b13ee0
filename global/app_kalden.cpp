#include "global/app_kalden.h"

#include <string>
#include <strings.h>

#include "analyses/boost.h"
#include "analyses/corr.h"
#include "analyses/fam.h"
#include "analyses/impute.h"
#include "analyses/mdr.h"
#include "analyses/pddt.h"
#include "analyses/ppp.h"
#include "analyses/setmgr.h"
#include "analyses/tdt.h"
#include "analyses/vestral.h"
#include "analyses/vrtmap.h"
#include "global/app_weight.h"
#include "global/analysis.h"
#include "global/common.h"
#include "global/io.h"
#include "global/option.h"
#include "utils/timer.h"

namespace TORVEL {

cAnalysis* Cp_anaFamStr = nullptr;
cAnalysis* Cp_PPP = nullptr;
cAnalysis* Cp_corr = nullptr;

xDriverHooks builtinDriverHooks()
{
	xDriverHooks X_hooks;
	// Each analysis fills its maker here when it becomes part of the build:
	//   makeVariantMap            cVariantMap
	//   makeSetManager, geneDefCount   cSetManagerAnalysis, getGeneDef().size()
	//   makeFamStr                cFamStrAnalysis
	//   makeMdr                   cMdrAnalysis
	//   makeBoost                 cBoostAnalysis
	//   makeTDT, makeSDT          cTDTanalysis, cSDTanalysis
	//   exportCovariates          cIO::exportCovariates
	//   makePPP, linkPPP          cPPPAnalysisV2 (mode 1), the dataset's link
	//   loadCorr, makeCorr        cCorrAnalysis (file, computed)
	//   makeKinship               cPDDTAnalysis
	//   impute, exportImputed     imputeDataset, the "imputed.dosage" table
	//   freqByCorr                the "estimated.maf" table
	//   makeVestral               cVestralAnalysis
	//   exportWeight              the "weight.lst" table
	X_hooks.makeVariantMap = [](cIO* io) { return std::shared_ptr<void>(new cVariantMap(io)); };
	X_hooks.makeSetManager = [](cIO* io) -> cAnalysis* { return new cSetManagerAnalysis(io); };
	X_hooks.geneDefCount = [](cAnalysis* sets) {
		return dynamic_cast<cSetManagerAnalysis*>(sets)->getGeneDef()->size();
	};
	X_hooks.makeFamStr = [](cIO* io) -> cAnalysis* { return new cFamStrAnalysis(io); };
	X_hooks.makeMdr = [](cIO* io, cAnalysis* sets) -> cAnalysis* {
		return new cMdrAnalysis(io, dynamic_cast<cSetManagerAnalysis*>(sets));
	};
	X_hooks.makeBoost = [](cIO* io) -> cAnalysis* { return new cBoostAnalysis(io); };
	X_hooks.makeTDT = [](cIO* io, cAnalysis* famStr) -> cAnalysis* {
		return new cTDTanalysis(io, dynamic_cast<cFamStrAnalysis*>(famStr));
	};
	X_hooks.makeSDT = [](cIO* io, cAnalysis* famStr) -> cAnalysis* {
		return new cSDTanalysis(io, dynamic_cast<cFamStrAnalysis*>(famStr));
	};
	X_hooks.exportCovariates = [](cIO* io) { io->exportCovariates(); };
	X_hooks.linkPPP = [](cIO* io, cAnalysis* ppp) { io->setPPP(ppp); };
	X_hooks.makePPP = [](cIO* io, cAnalysis* famStr) -> cAnalysis* {
		return new cPPPAnalysisV2(io, dynamic_cast<cFamStrAnalysis*>(famStr), 1);
	};
	X_hooks.loadCorr = [](cIO* io, const char* path) -> cAnalysis* {
		return new cCorrAnalysis(io, path);
	};
	X_hooks.makeCorr = [](cIO* io, cAnalysis* ppp) -> cAnalysis* {
		return new cCorrAnalysis(io, dynamic_cast<cPPPAnalysisV2*>(ppp));
	};
	X_hooks.makeKinship = [](cIO* io) -> cAnalysis* { return new cPDDTAnalysis(io); };
	X_hooks.impute = [](cIO* io, cAnalysis* corr) { imputeDataset(io, corr); };
	X_hooks.exportImputed = [](cIO* io) { exportImputed(io); };
	X_hooks.freqByCorr = [](cIO* io, cAnalysis* corr) { getFreqByCorr(io, corr); };
	X_hooks.makeVestral = [](cIO* io, cAnalysis* sets, cAnalysis* ppp) -> cAnalysis* {
		return new cVestralAnalysis(io, dynamic_cast<cSetManagerAnalysis*>(sets),
			dynamic_cast<cPPPAnalysisV2*>(ppp));
	};
	X_hooks.exportWeight = [](cIO* io, cAnalysis* ppp) {
		_exportWeight(io, dynamic_cast<cPPPAnalysisV2*>(ppp));
	};
	return X_hooks;
}

xDriverHooks& DRIVER()
{
	static xDriverHooks X_hooks = builtinDriverHooks();
	return X_hooks;
}

namespace {

const char* const S_FUNC = "kalden_analysis";

bool _canPPP(const xDriverHooks& X)
{
	return X.makeFamStr && X.makePPP;
}

bool _canCorr(const xDriverHooks& X)
{
	return _canPPP(X) && X.loadCorr && X.makeCorr && X.makeKinship;
}

void _releasePPP(cIO* io)
{
	if (!Cp_PPP)
		return;
	// The dataset must not keep a link to a deleted object
	const xDriverHooks& X = DRIVER();
	if (X.linkPPP)
		X.linkPPP(io, nullptr);
	delete Cp_PPP;
	Cp_PPP = nullptr;
}

// The analyses of a loaded dataset, each step after the one before. A step
// runs when its options ask for it and its makers are part of the build.
int _withDataset(cIO* io)
{
	const xDriverHooks& X = DRIVER();
	cOption* Cp_opt = OPTION();
	cTimer C_timer;

	// 1. Variant index
	std::shared_ptr<void> Xp_varMap;
	if (X.makeVariantMap)
		Xp_varMap = X.makeVariantMap(io);
	C_timer.start();

	// 2. Gene sets; at least one gene must be left
	std::unique_ptr<cAnalysis> Cp_sets;
	if ((Cp_opt->isAssigned("set") || Cp_opt->isAssigned("geneset")) && X.makeSetManager &&
		X.geneDefCount) {
		Cp_sets.reset(X.makeSetManager(io));
		Cp_sets->run();
	}
	if (Cp_sets) {
		size_t N_gene = X.geneDefCount(Cp_sets.get());
		__notice(1, S_FUNC, "[%s] %zu gene set loaded\n", C_timer.getReadable(), N_gene);
		if (N_gene == 0)
			__halt_format(S_FUNC, NULL_GENEDEF);
	}

	// 3. Family structure, kept for the later users
	if (X.makeFamStr) {
		Cp_anaFamStr = X.makeFamStr(io);
		Cp_anaFamStr->run();
	}

	// 4. Founders
	__notice(1, S_FUNC, "%u founders found\n", io->N_founder);

	// Missing-genotype imputation (switches no option sets)
	if (Cp_opt->B_impute == 1 && X.impute && _canCorr(X)) {
		getPPP(io);
		X.impute(io, getCorrelation(io));
		if (Cp_opt->B_makeimpute == 1 && X.exportImputed)
			X.exportImputed(io);
	}

	// 5. MDR (--hmdr and the other MDR options are the analysis' own)
	if (Cp_opt->B_mdr == 1 && X.makeMdr) {
		C_timer.start();
		std::unique_ptr<cAnalysis> Cp_mdr(X.makeMdr(io, Cp_sets.get()));
		Cp_mdr->run();
		__notice(1, S_FUNC, "[%s] MDR analysis performed\n", C_timer.getReadable());
	}

	// Epistasis screens (switches no option sets)
	bool B_boost = cBoostAnalysis::B_boost == 1, B_quick = cBoostAnalysis::B_quickEpi == 1;
	if ((B_boost || B_quick) && X.makeBoost) {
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
	if (cTDTanalysis::B_tdt == 1 && X.makeTDT && Cp_anaFamStr) {
		C_timer.start();
		std::unique_ptr<cAnalysis> Cp_tdt(X.makeTDT(io, Cp_anaFamStr));
		Cp_tdt->run();
		__notice(1, S_FUNC, "[%s] TDT analysis performed\n", C_timer.getReadable());
	}
	if (cSDTanalysis::B_sdt == 1 && X.makeSDT && Cp_anaFamStr) {
		C_timer.start();
		std::unique_ptr<cAnalysis> Cp_sdt(X.makeSDT(io, Cp_anaFamStr));
		Cp_sdt->run();
		__notice(1, S_FUNC, "[%s] Sibship disequilibrium test performed\n",
			C_timer.getReadable());
	}

	// 6. Covariate export
	if (Cp_opt->B_makecov == 1 && X.exportCovariates)
		X.exportCovariates(io);

	// 7. Allele frequencies from sample relatedness
	if (Cp_opt->isAssigned("freq") && Cp_opt->S_freq && !strcasecmp(Cp_opt->S_freq, "blue") &&
		X.freqByCorr && _canCorr(X)) {
		C_timer.start();
		cAnalysis* Cp_rel = getCorrelation(io);
		X.freqByCorr(io, Cp_rel);
		__notice(1, S_FUNC, "[%s] MAF calculation by correlation\n", C_timer.getReadable());
	}

	// 8. Pathway analysis
	if ((Cp_opt->B_vestral == 1 || Cp_opt->B_proopt == 1 || Cp_opt->B_gesca == 1 ||
		Cp_opt->B_gesca2 == 1 || Cp_opt->isAssigned("vestralgee")) && X.makeVestral &&
		_canPPP(X)) {
		C_timer.start();
		cAnalysis* Cp_ppp = getPPP(io);
		std::unique_ptr<cAnalysis> Cp_path(X.makeVestral(io, Cp_sets.get(), Cp_ppp));
		Cp_path->run();
		__notice(1, S_FUNC, "[%s] VESTRAL performed\n", C_timer.getReadable());
	}

	// 9. Score test and heritability on the relationship matrix
	std::unique_ptr<cAnalysis> Cp_score;
	if ((Cp_opt->B_scoretest == 1 || Cp_opt->B_heritability == 1 || Cp_opt->B_makeblup == 1) &&
		_canCorr(X)) {
		C_timer.start();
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
	if ((Cp_opt->B_corpair == 1 || Cp_opt->isAssigned("makecor")) && _canCorr(X)) {
		getPPP(io);
		getCorrelation(io);
	}

	// 11. The score-test object is done
	Cp_score.reset();

	// 12. Variant weights
	if (Cp_opt->B_makeweight == 1 && X.exportWeight && _canPPP(X))
		X.exportWeight(io, getPPP(io));

	// 13. Clean-up; the relationship matrix stays until kdUninit
	delete Cp_anaFamStr;
	Cp_anaFamStr = nullptr;
	Cp_sets.reset();
	Xp_varMap.reset();
	_releasePPP(io);
	return 0;
}

// Analyses and exports that an option asks for, by the step that does the
// work. A row refuses its option while its step is not part of the build, so
// no run ends as a success having skipped what was asked. The driver steps
// are checked against their makers (a maker filled in builtinDriverHooks
// lifts the row by itself); the dataset exports and the side files have no
// maker, and their rows go when they are built.
enum xStep {
	STEP_SETS,          // gene-set manager
	STEP_MDR,           // MDR analysis
	STEP_COVEXPORT,     // covariate export
	STEP_PATHWAY,       // pathway analysis
	STEP_GESCA,         // GeSCA on the pathway structure
	STEP_PENALTY,       // penalty search of the pathway analysis
	STEP_GEE,           // GEE fit of the pathway analysis
	STEP_WEIGHT,        // variant-weight export
};

struct xUnbuiltRow {
	const char* S_option;   // long name without the dashes
	const char* S_value;    // the text the option must hold (any letter case), or null
	xStep X_step;
};

const xUnbuiltRow Xa_unbuilt[] = {
	{ "set", nullptr, STEP_SETS },
	{ "geneset", nullptr, STEP_SETS },
	{ "makecov", nullptr, STEP_COVEXPORT },
	{ "vestral", nullptr, STEP_PATHWAY },
	{ "proopt", nullptr, STEP_PENALTY },
	{ "gesca", nullptr, STEP_GESCA },
	{ "gesca2", nullptr, STEP_GESCA },
	{ "vestralgee", nullptr, STEP_GEE },
	{ "makeweight", nullptr, STEP_WEIGHT },
};

bool _stepBuilt(xStep X_step, const xDriverHooks& X)
{
	switch (X_step) {
	case STEP_SETS: return X.makeSetManager && X.geneDefCount;
	case STEP_MDR: return (bool)X.makeMdr;
	case STEP_COVEXPORT: return (bool)X.exportCovariates;
	case STEP_PATHWAY: return X.makeVestral && _canPPP(X);
	case STEP_GESCA: return X.makeVestral && _canPPP(X);
	case STEP_PENALTY: return X.makeVestral && _canPPP(X);
	case STEP_GEE: return X.makeVestral && _canPPP(X);
	case STEP_WEIGHT: return X.exportWeight && _canPPP(X);
	}
	return false;
}

// Without a dataset nothing can be analysed; a relationship file given with
// --cor is still loaded (and so checked), then put away.
int _withoutDataset()
{
	cOption* Cp_opt = OPTION();
	const xDriverHooks& X = DRIVER();
	if (Cp_opt->isAssigned("cor") && X.loadCorr) {
		cTimer C_timer;
		C_timer.start();
		std::unique_ptr<cAnalysis> Cp_corr(X.loadCorr(nullptr, Cp_opt->S_cor ? Cp_opt->S_cor : ""));
		__notice(1, S_FUNC, "[%s] Pre-calculated correlation loaded\n", C_timer.getReadable());
	}
	__notice(1, S_FUNC, "No dataset were found, stop analyses\n");
	return 1;
}

} // namespace

void refuseUnbuiltAnalyses()
{
	cOption* Cp_opt = OPTION();
	const xDriverHooks& X = DRIVER();
	for (const xUnbuiltRow& X_row : Xa_unbuilt) {
		if (!Cp_opt->isAssigned(X_row.S_option) || _stepBuilt(X_row.X_step, X))
			continue;
		std::string S_name = std::string("--") + X_row.S_option;
		if (X_row.S_value) {
			// Only this value of the option asks for the step
			int N_idx = Cp_opt->findOption(X_row.S_option, 1);
			const xOption* Xp_opt = N_idx >= 0 ? &Cp_opt->getOption(N_idx) : nullptr;
			const char* S_val = Xp_opt && Xp_opt->X_type == OT_STRING ?
				Xp_opt->X_value.S_value : nullptr;
			if (!S_val || strcasecmp(S_val, X_row.S_value))
				continue;
			S_name += std::string(" ") + X_row.S_value;
		}
		__halt("refuseUnbuiltAnalyses", "[%s] is not available in this build", S_name.c_str());
	}
}

int kalden_analysis(cIO* io)
{
	return io ? _withDataset(io) : _withoutDataset();
}

cAnalysis* getPPP(cIO* io)
{
	if (!Cp_anaFamStr)
		__halt_format("getPPP", SYST_NULL_FAMSTRUCT);
	if (Cp_PPP)
		return Cp_PPP;

	const xDriverHooks& X = DRIVER();
	if (!X.makePPP)
		__halt("getPPP", "SYSERR : Founder allele frequencies required, but not part of this "
			"build");
	cTimer C_timer;
	C_timer.start();
	Cp_PPP = X.makePPP(io, Cp_anaFamStr);
	Cp_PPP->run();
	if (io->N_vrt > 0)
		__notice(1, "getPPP", "[%s] PPP calculated\n", C_timer.getReadable());
	if (X.linkPPP)
		X.linkPPP(io, Cp_PPP);
	return Cp_PPP;
}

cAnalysis* getCorrelation(cIO* io)
{
	static const char* const S_func = "getCorrelation";
	if (Cp_corr)
		return Cp_corr;

	const xDriverHooks& X = DRIVER();
	if (!X.loadCorr || !X.makeCorr || !X.makeKinship)
		__halt(S_func, "SYSERR : Relationship matrix required, but not part of this build");
	cOption* Cp_opt = OPTION();
	cTimer C_timer;

	// Precomputed relationship file
	if (Cp_opt->isAssigned("cor")) {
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
