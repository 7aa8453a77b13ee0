// The option object. Components read the typed members directly: flags and
// integers as int, reals as double, texts as char* (null when not given).
// Member names follow the option's long name with a type prefix: B_ flag,
// N_ integer, R_ real, S_ text, X_ range or filter expression.
//
// This is the start-up subset used by logging, streams and writers; the full
// option table, parser and queries replace it.
#ifndef __KALDEN_GLOBAL_OPTION_H__
#define __KALDEN_GLOBAL_OPTION_H__

#include <string>
#include <vector>

namespace TORVEL {

class cOption {
	std::vector<std::string> Sa_assigned;
	std::string S_outValue;
public:
	cOption();

	// Flags
	int B_version = 0;
	int B_verbose = 0;
	int B_gz = 0;
	int B_passemptyline = 0;
	int B_indel = 0;
	// Texts
	char* S_out = nullptr;

	// Settings derived from options: phenotype codes of cases and controls,
	// sex-column characters, and the species' chromosomes (numbers 1 to
	// N_autoCount are autosomes, then one per letter of S_chrLetters).
	int N_phenoCase = 2;
	int N_phenoCtrl = 1;
	int N_sexMale = '1';
	int N_sexFemale = '2';
	int N_chrCount = 26;
	int N_autoCount = 22;
	const char* S_chrLetters = "XZYM";

	// Parses the command line (program name first).
	void init(int argc, char** argv);
	// 1 when the option (name without dashes, any case) was given.
	char isAssigned(const char* name);
	// Sets the output prefix.
	void setOut(const char* prefix);
	void clear();
};

cOption* OPTION();

} // namespace TORVEL

#endif
