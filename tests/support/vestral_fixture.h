// Readers of the pathway fits' reference fixtures (tests/data/vestral):
// whitespace-separated numbers, one row per line, and "name value ..."
// reference files written by the R scripts of tests/data/ref.
#ifndef __VESTRAL_TESTS_VESTRAL_FIXTURE_H__
#define __VESTRAL_TESTS_VESTRAL_FIXTURE_H__

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/numcheck.h"
#include "utils/linalg/matrices/std.h"

namespace vfix {

inline std::string vestralPath(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/vestral/" + S_name;
}

// The non-empty lines of a fixture as rows of numbers.
inline std::vector<std::vector<double> > readRows(const std::string& S_name)
{
	std::ifstream X_in(vestralPath(S_name));
	EXPECT_TRUE(X_in.good()) << S_name;
	std::vector<std::vector<double> > Ra;
	for (std::string S; std::getline(X_in, S);) {
		std::istringstream X_line(S);
		std::vector<double> Ra_row;
		for (double R; X_line >> R;)
			Ra_row.push_back(R);
		if (!Ra_row.empty())
			Ra.push_back(Ra_row);
	}
	return Ra;
}

// A reference file: per line a name, then its values.
inline std::map<std::string, std::vector<double> > readRef(const std::string& S_name)
{
	std::ifstream X_in(vestralPath(S_name));
	EXPECT_TRUE(X_in.good()) << S_name;
	std::map<std::string, std::vector<double> > Xm;
	for (std::string S; std::getline(X_in, S);) {
		std::istringstream X_line(S);
		std::string S_key;
		X_line >> S_key;
		for (double R; X_line >> R;)
			Xm[S_key].push_back(R);
	}
	return Xm;
}

// A reference file of blocks: a line "# name", then the block's rows of
// numbers.
inline std::map<std::string, std::vector<std::vector<double> > > readBlocks(
	const std::string& S_name)
{
	std::ifstream X_in(vestralPath(S_name));
	EXPECT_TRUE(X_in.good()) << S_name;
	std::map<std::string, std::vector<std::vector<double> > > Xm;
	std::string S_cur;
	for (std::string S; std::getline(X_in, S);) {
		std::istringstream X_line(S);
		if (S.compare(0, 2, "# ") == 0) {
			X_line.ignore(2);
			X_line >> S_cur;
			continue;
		}
		std::vector<double> Ra_row;
		for (double R; X_line >> R;)
			Ra_row.push_back(R);
		Xm[S_cur].push_back(Ra_row);
	}
	return Xm;
}

// The names in a folder (no hidden ones), sorted.
inline std::vector<std::string> filesIn(const std::string& S_dir)
{
	std::vector<std::string> Sa;
	DIR* Hp = opendir(S_dir.c_str());
	if (!Hp)
		return Sa;
	while (dirent* Xp = readdir(Hp))
		if (Xp->d_name[0] != '.')
			Sa.push_back(Xp->d_name);
	closedir(Hp);
	std::sort(Sa.begin(), Sa.end());
	return Sa;
}

inline TORVEL::cStdMatrix matOf(const std::vector<std::vector<double> >& Ra)
{
	TORVEL::cStdMatrix M((unsigned)Ra.size(), (unsigned)Ra[0].size());
	for (size_t i = 0; i < Ra.size(); i++)
		for (size_t j = 0; j < Ra[i].size(); j++)
			M.get()[i][j] = Ra[i][j];
	return M;
}

inline void expectNear(const std::vector<double>& Ra_got, const std::vector<double>& Ra_want,
	double R_rel)
{
	ASSERT_EQ(Ra_got.size(), Ra_want.size());
	for (size_t i = 0; i < Ra_got.size(); i++)
		EXPECT_TRUE(testutil::near(Ra_got[i], Ra_want[i], R_rel)) << "element " << i;
}

} // namespace vfix

#endif
