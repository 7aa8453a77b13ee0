// The analysis driver: runs the analyses that the options switch on, in one
// fixed order, on the dataset built at start-up.
//
// Every analysis of this program is part of the build: the driver makes
// each one itself. Its makers are virtual members of one object so that a
// test can put counting analyses in their place and follow the steps.
#ifndef __KALDEN_APP_APP_KALDEN_H__
#define __KALDEN_APP_APP_KALDEN_H__

#include <cstddef>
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
// new object that the driver runs (unless said otherwise) and deletes. The
// members of this class make the program's own analyses.
class cDriverMakers {
public:
	virtual ~cDriverMakers() = default;
	// Per-chromosome variant index, built at construction; released at the
	// end of the driver.
	virtual std::shared_ptr<void> makeVariantMap(cIO* io);
	// Gene-set manager (--set, --geneset) and the number of genes in its
	// gene-definition map.
	virtual cAnalysis* makeSetManager(cIO* io);
	virtual size_t geneDefCount(cAnalysis* sets);
	// Nuclear-family structure, kept in Cp_anaFamStr.
	virtual cAnalysis* makeFamStr(cIO* io);
	// MDR (--mdr); sets is null without a gene-set manager.
	virtual cAnalysis* makeMdr(cIO* io, cAnalysis* sets);
	// BOOST screening and the quick epistasis test (switches no option sets).
	virtual cAnalysis* makeBoost(cIO* io);
	// TDT and the sibship disequilibrium test on the family structure
	// (switches no option sets).
	virtual cAnalysis* makeTDT(cIO* io, cAnalysis* famStr);
	virtual cAnalysis* makeSDT(cIO* io, cAnalysis* famStr);
	// Covariate export (--makecov).
	virtual void exportCovariates(cIO* io);
	// Founder allele frequencies, kept in Cp_PPP, and the dataset's link to
	// them (its standardised-genotype access reads it): set to the object
	// once it has run, cleared (ppp null) before the object is deleted.
	virtual cAnalysis* makePPP(cIO* io, cAnalysis* famStr);
	virtual void linkPPP(cIO* io, cAnalysis* ppp);
	// Relationship matrix, kept in Cp_corr: loaded from a precomputed file
	// (--cor; not run), computed from the standardised genotypes, or the
	// pedigree kinship (--kinship, --hybrid).
	virtual cAnalysis* loadCorr(cIO* io, const char* path);
	virtual cAnalysis* makeCorr(cIO* io, cAnalysis* ppp);
	virtual cAnalysis* makeKinship(cIO* io);
	// Missing-genotype imputation with the run's relationship object, and
	// its "imputed.dosage" export (switches no option sets).
	virtual void impute(cIO* io, cAnalysis* corr);
	virtual void exportImputed(cIO* io);
	// Allele frequencies weighted by sample relatedness (--freq blue).
	virtual void freqByCorr(cIO* io, cAnalysis* corr);
	// Pathway analysis (--vestral, --proopt, --gesca, --gesca2,
	// --vestralgee); sets is null without a gene-set manager.
	virtual cAnalysis* makeVestral(cIO* io, cAnalysis* sets, cAnalysis* ppp);
	// Variant-weight export (--makeweight).
	virtual void exportWeight(cIO* io, cAnalysis* ppp);
};

// The makers in use: the program's own unless a test has put others in
// their place.
cDriverMakers& driverMakers();
// Puts Cp_makers (borrowed; it must outlive its use) in place of the makers
// in use; null restores the program's own.
void setDriverMakers(cDriverMakers* Cp_makers);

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
