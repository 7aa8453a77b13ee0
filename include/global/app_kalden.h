// The analysis driver: runs the analyses that the options switch on, in one
// fixed order, on the dataset built at start-up.
//
// The driver reaches every analysis through a maker in xDriverHooks. An
// analysis joins the driver by filling its maker in one place, the list of
// built-in makers in global/app_kalden.cpp; a step whose maker is empty is
// not part of the build: start-up refuses the options that ask for it
// (refuseUnbuiltAnalyses), so the driver never meets them.
#ifndef __KALDEN_GLOBAL_APP_KALDEN_H__
#define __KALDEN_GLOBAL_APP_KALDEN_H__

#include <cstddef>
#include <functional>
#include <memory>

namespace TORVEL {

class cIO;
class cAnalysis;

// Analyses shared by several steps, made on first use and kept for the
// later ones; null while they do not exist.
//  - family structure: made by the driver, deleted at its end;
//  - founder allele frequencies: made by getPPP, deleted at the driver's end;
//  - relationship matrix: made by getCorrelation, deleted by kdUninit.
extern cAnalysis* Cp_anaFamStr;
extern cAnalysis* Cp_PPP;
extern cAnalysis* Cp_corr;

// Makers of the analyses and exports that the driver runs. A maker returns a
// new object that the driver runs (unless said otherwise) and deletes.
struct xDriverHooks {
	// Per-chromosome variant index, built at construction; released at the
	// end of the driver.
	std::function<std::shared_ptr<void>(cIO* io)> makeVariantMap;
	// Gene-set manager (--set, --geneset) and the number of genes in its
	// gene-definition map; both are needed for the step.
	std::function<cAnalysis*(cIO* io)> makeSetManager;
	std::function<size_t(cAnalysis* sets)> geneDefCount;
	// Nuclear-family structure, kept in Cp_anaFamStr.
	std::function<cAnalysis*(cIO* io)> makeFamStr;
	// MDR (--mdr); sets is null without a gene-set manager.
	std::function<cAnalysis*(cIO* io, cAnalysis* sets)> makeMdr;
	// BOOST screening and the quick epistasis test (switches no option sets).
	std::function<cAnalysis*(cIO* io)> makeBoost;
	// TDT and the sibship disequilibrium test on the family structure
	// (switches no option sets).
	std::function<cAnalysis*(cIO* io, cAnalysis* famStr)> makeTDT;
	std::function<cAnalysis*(cIO* io, cAnalysis* famStr)> makeSDT;
	// Covariate export (--makecov).
	std::function<void(cIO* io)> exportCovariates;
	// Founder allele frequencies, kept in Cp_PPP, and the dataset's link to
	// them (its standardised-genotype access reads it): set to the object
	// once it has run, cleared (ppp null) before the object is deleted.
	std::function<cAnalysis*(cIO* io, cAnalysis* famStr)> makePPP;
	std::function<void(cIO* io, cAnalysis* ppp)> linkPPP;
	// Relationship matrix, kept in Cp_corr: loaded from a precomputed file
	// (--cor; not run), computed from the standardised genotypes, or the
	// pedigree kinship (--kinship, --hybrid). All three are needed before a
	// step asks for the relationship matrix.
	std::function<cAnalysis*(cIO* io, const char* path)> loadCorr;
	std::function<cAnalysis*(cIO* io, cAnalysis* ppp)> makeCorr;
	std::function<cAnalysis*(cIO* io)> makeKinship;
	// Missing-genotype imputation with the run's relationship object, and
	// its "imputed.dosage" export (switches no option sets).
	std::function<void(cIO* io, cAnalysis* corr)> impute;
	std::function<void(cIO* io)> exportImputed;
	// Allele frequencies weighted by sample relatedness (--freq blue).
	std::function<void(cIO* io, cAnalysis* corr)> freqByCorr;
	// Pathway analysis (--vestral, --proopt, --gesca, --gesca2,
	// --vestralgee); sets is null without a gene-set manager.
	std::function<cAnalysis*(cIO* io, cAnalysis* sets, cAnalysis* ppp)> makeVestral;
	// Variant-weight export (--makeweight).
	std::function<void(cIO* io, cAnalysis* ppp)> exportWeight;
};

// The makers in use: the built-in ones unless replaced (tests do).
xDriverHooks& DRIVER();
// The makers of this build.
xDriverHooks builtinDriverHooks();

// Stops the run, "[--option] is not available in this build", when an option
// asks for an analysis or export that this build does not run yet. Called by
// start-up right after the options are read, before anything is loaded.
void refuseUnbuiltAnalyses();

// 0 after the analyses of a dataset, 1 when there is no dataset.
int kalden_analysis(cIO* io);

// The founder allele frequencies, made and run on first use. The family
// structure must exist (error 111 otherwise).
cAnalysis* getPPP(cIO* io);
// The relationship matrix, made on first use as the options ask.
cAnalysis* getCorrelation(cIO* io);

// Deletes the shared analyses that exist, in the order family structure,
// founder allele frequencies (clearing the dataset's link first),
// relationship matrix; each pointer becomes null.
void releaseSharedAnalyses(cIO* io);

} // namespace TORVEL

#endif
