// Shared helpers of the quality-control tests: the PED/MAP fixtures of
// tests/data/qc turned into the test reader's FAM/BIM/genotype texts, a
// dataset built from texts with options, and whitespace tables.
#ifndef __VESTRAL_TESTS_QC_FIXTURE_H__
#define __VESTRAL_TESTS_QC_FIXTURE_H__

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/family/fam.h"
#include "analyses/relatedness/ppp.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/worker.h"
#include "support/mem_reader.h"
#include "support/testutil.h"

namespace qcfix {

struct xTexts {
	std::string S_fam, S_bim, S_geno;
};

inline std::string dataPath(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/qc/" + S_name;
}

// A PED/MAP pair as the reader's texts: the six sample columns, the map
// lines, the genotype columns.
inline xTexts loadPed(const std::string& S_stem)
{
	xTexts X;
	std::ifstream X_ped(dataPath(S_stem + ".ped"));
	std::string S_line;
	while (std::getline(X_ped, S_line)) {
		std::istringstream X_in(S_line);
		std::string S_tok, S_fam, S_geno;
		for (int k = 0; X_in >> S_tok; k++)
			(k < 6 ? S_fam : S_geno) += S_tok + " ";
		X.S_fam += S_fam + "\n";
		X.S_geno += S_geno + "\n";
	}
	std::ifstream X_map(dataPath(S_stem + ".map"));
	while (std::getline(X_map, S_line))
		X.S_bim += S_line + "\n";
	return X;
}

// Options parsed, then the dataset read from the texts.
inline std::unique_ptr<testutil::cMemReader> makeData(const std::vector<std::string>& Sa_args,
	const xTexts& X)
{
	testutil::parseOptions(Sa_args);
	return std::unique_ptr<testutil::cMemReader>(
		new testutil::cMemReader(X.S_fam, X.S_bim, X.S_geno));
}

// A dataset with its family structure and founder-frequency object, as the
// driver makes them; the dataset's link to the object goes at the end.
struct xPPPRun {
	std::unique_ptr<testutil::cMemReader> Cp_io;
	std::unique_ptr<TORVEL::cFamStrAnalysis> Cp_fam;
	std::unique_ptr<TORVEL::cPPPAnalysisV2> Cp_ppp;

	xPPPRun(const std::vector<std::string>& Sa_args, const xTexts& X_texts)
	{
		Cp_io = makeData(Sa_args, X_texts);
		Cp_fam.reset(new TORVEL::cFamStrAnalysis(Cp_io.get()));
		Cp_fam->run();
		Cp_ppp.reset(new TORVEL::cPPPAnalysisV2(Cp_io.get(), Cp_fam.get(), 1));
		Cp_ppp->run();
		Cp_io->setPPP(Cp_ppp.get());
	}
	~xPPPRun() { Cp_io->setPPP(nullptr); }
	TORVEL::cIO& io() { return *Cp_io; }
};

// Rows of a text file split at blanks and tabs (header included).
inline std::vector<std::vector<std::string> > readTable(const std::string& S_path)
{
	std::vector<std::vector<std::string> > Xa;
	std::istringstream X_file(testutil::readFile(S_path));
	std::string S_line;
	while (std::getline(X_file, S_line)) {
		std::istringstream X_in(S_line);
		std::vector<std::string> Sa;
		std::string S_tok;
		while (X_in >> S_tok)
			Sa.push_back(S_tok);
		if (!Sa.empty())
			Xa.push_back(Sa);
	}
	return Xa;
}

// The pool with a given number of threads for the scope.
class Pool {
public:
	explicit Pool(int N_thread) { TORVEL::WORKER()->init(N_thread); }
	~Pool() { TORVEL::WORKER()->clear(); }
};

} // namespace qcfix

#endif
