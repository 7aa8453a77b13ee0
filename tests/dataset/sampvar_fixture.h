// Helpers of the sample-variable tests: a small dataset from FAM text, the
// sample-variable files written into a scratch folder, and one call of
// loadSampVar with the options of a run.
#ifndef __VESTRAL_TESTS_SAMPVAR_FIXTURE_H__
#define __VESTRAL_TESTS_SAMPVAR_FIXTURE_H__

#include <memory>
#include <string>
#include <vector>

#include "dataset/io.h"
#include "core/option.h"
#include "dataset/sampvar.h"
#include "support/mem_reader.h"
#include "support/testutil.h"

namespace svtest {

// Four samples: S1 male, S2 female, S3 male, S4 sex unknown.
const char* const S_FAM4 =
	"F1 S1 0 0 1 -9\n"
	"F1 S2 0 0 2 -9\n"
	"F2 S3 0 0 1 -9\n"
	"F2 S4 0 0 0 -9\n";

// A dataset of the FAM text with one variant (options parsed before).
inline std::unique_ptr<testutil::cMemReader> makeData(const std::string& S_fam)
{
	std::string S_geno;
	for (char C : S_fam)
		if (C == '\n')
			S_geno += "A A\n";
	return std::unique_ptr<testutil::cMemReader>(
		new testutil::cMemReader(S_fam, "1 v1 0 100\n", S_geno));
}

// Path of the i-th sample-variable file of a run ("sv1.txt", ...).
inline std::string svPath(const testutil::TempDir& X_dir, size_t i)
{
	return X_dir.file("sv" + std::to_string(i + 1) + ".txt");
}

// Writes the files, parses "--sampvar <files> --out <dir>/res" and the
// arguments, builds the dataset and loads the sample variables.
inline std::unique_ptr<testutil::cMemReader> load(const testutil::TempDir& X_dir,
	const std::vector<std::string>& Sa_files, std::vector<std::string> Sa_args,
	const std::string& S_fam = S_FAM4)
{
	std::string S_list;
	for (size_t i = 0; i < Sa_files.size(); i++) {
		testutil::writeFile(svPath(X_dir, i), Sa_files[i]);
		S_list += (i ? "," : "") + svPath(X_dir, i);
	}
	if (!Sa_files.empty()) {
		Sa_args.push_back("--sampvar");
		Sa_args.push_back(S_list);
	}
	Sa_args.push_back("--out");
	Sa_args.push_back(X_dir.file("res"));
	testutil::parseOptions(Sa_args);
	std::unique_ptr<testutil::cMemReader> Cp = makeData(S_fam);
	TORVEL::loadSampVar(Cp.get());
	return Cp;
}

// The covariate row of the record with that name (empty when none).
inline std::vector<double> covRow(TORVEL::cIO* Cp, const std::string& S_name)
{
	for (const TORVEL::_xCovar& X : Cp->Xa_cov)
		if (S_name == X.S_name)
			return std::vector<double>(Cp->Ra_cov[X.N_row], Cp->Ra_cov[X.N_row] + Cp->N_sample);
	return std::vector<double>();
}

inline std::vector<std::string> covNames(TORVEL::cIO* Cp)
{
	std::vector<std::string> Sa;
	for (const TORVEL::_xCovar& X : Cp->Xa_cov)
		Sa.push_back(X.S_name);
	return Sa;
}

inline std::vector<double> phenoRow(TORVEL::cIO* Cp, unsigned N_p)
{
	return std::vector<double>(Cp->Ra_pheno[N_p], Cp->Ra_pheno[N_p] + Cp->N_sample);
}

} // namespace svtest

#endif
