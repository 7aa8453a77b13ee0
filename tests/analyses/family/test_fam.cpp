// Nuclear-family structure: the identical-structure verdict, family
// ordinals and member indices, the nuclear-family and missing-founder maps,
// the marks left behind, and the driver's use of the analysis.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/family/fam.h"
#include "app/app_kalden.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "support/mem_reader.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testutil::cMemReader;
using testutil::parseOptions;

namespace {

std::unique_ptr<cMemReader> load(const std::string& S_fam)
{
	size_t N_lines = 0;
	for (char C : S_fam)
		N_lines += C == '\n';
	return std::unique_ptr<cMemReader>(new cMemReader(S_fam, "", std::string(N_lines, '\n')));
}

std::vector<std::string> logLines(const std::string& S_path)
{
	std::vector<std::string> Sa;
	std::istringstream X_in(testutil::readFile(S_path));
	for (std::string S; std::getline(X_in, S);)
		Sa.push_back(S);
	return Sa;
}

const char* const S_TRIO_A = "A F1 0 0 1 1\nA M1 0 0 2 1\nA C1 F1 M1 1 1\n";
const char* const S_TRIO_B = "B F2 0 0 1 1\nB M2 0 0 2 1\nB C2 F2 M2 2 1\n";

// A family of nine members, three couples with a child each (the last child
// without parents when B_allLinked is false); sample IDs carry the FID.
std::string nineOf(const std::string& S_fid, bool B_allLinked)
{
	std::string S;
	for (int t = 1; t <= 3; t++) {
		const std::string S_t = S_fid + std::to_string(t);
		const bool B_link = B_allLinked || t < 3;
		S += S_fid + " F" + S_t + " 0 0 1 1\n" + S_fid + " M" + S_t + " 0 0 2 1\n" + S_fid +
			" C" + S_t + (B_link ? " F" + S_t + " M" + S_t : std::string(" 0 0")) + " 1 1\n";
	}
	return S;
}

} // namespace

// The verdict: same member count and the same link count in every family
// with members in the data.
TEST(FamStr, IdenticalStructure)
{
	struct {
		const char* S_what;
		std::string S_fam;
		char B_identical;
	} Xa_case[] = {
		{ "unrelated samples", "A a 0 0 1 1\nB b 0 0 2 1\nC c 0 0 1 1\n", 1 },
		{ "two trios", std::string(S_TRIO_A) + S_TRIO_B, 1 },
		{ "a trio with a second child", std::string(S_TRIO_A) + S_TRIO_B +
			"C F3 0 0 1 1\nC M3 0 0 2 1\nC C3 F3 M3 1 1\nC D3 F3 M3 1 1\n", 0 },
		{ "three unrelated after two trios", std::string(S_TRIO_A) + S_TRIO_B +
			"C x 0 0 1 1\nC y 0 0 1 1\nC z 0 0 1 1\n", 0 },
		// The first family sets the reference link count even when it is 0.
		// Taking the first non-zero count instead made this verdict depend on
		// the order of the families (it read "identical" here).
		{ "three unrelated before two trios", "0 x 0 0 1 1\n0 y 0 0 1 1\n0 z 0 0 1 1\n" +
			std::string(S_TRIO_A) + S_TRIO_B, 0 },
		// Only links among members in the data count: placeholder parents are
		// not members, so the child alone has no link
		{ "placeholder parents", "A k P Q 1 1\nB m 0 0 1 1\n", 1 },
		// Families of more than eight members find their links through the
		// hash map instead of the scan
		{ "two families of three trios", nineOf("X", true) + nineOf("Y", true), 1 },
		{ "families of nine, one child without parents", nineOf("X", true) + nineOf("Y", false), 0 },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_what);
		testutil::TempDir X_dir;
		parseOptions({ "--ncsummary", "--out", X_dir.file("res") });
		std::string S_log = X_dir.file("run.log");
		logSet(LOG_FILE, S_log.c_str());
		auto Cp = load(X.S_fam);
		cFamStrAnalysis C_fam(Cp.get());
		C_fam.run();
		logEnd();
		EXPECT_EQ(C_fam.isIdentical(), X.B_identical);
		auto X_notice = Contains("[run] This dataset have *identical* family structures");
		if (X.B_identical)
			EXPECT_THAT(logLines(S_log), X_notice);
		else
			EXPECT_THAT(logLines(S_log), Not(X_notice));
	}
	// Unrelated samples have no nuclear family: the summary is empty
	testutil::TempDir X_dir;
	parseOptions({ "--ncsummary", "--out", X_dir.file("res") });
	auto Cp = load("A a 0 0 1 1\nB b 0 0 2 1\n");
	cFamStrAnalysis C_fam(Cp.get());
	C_fam.run();
	EXPECT_TRUE(C_fam.getNucFamData().empty());
	EXPECT_EQ(testutil::readRaw(X_dir.file("res.structure.nucl.fam")), "");
}

// Family ordinals count every family in FID order; member indices follow the
// walk from the founders; a sample no walk reaches keeps -1.
TEST(FamStr, OrdinalsAndMemberIndices)
{
	parseOptions({ "--remfam", "A" });
	auto Cp = load(
		"C c2 0 0 1 1\n"         // data 0
		"A a 0 0 1 1\n"          // excluded: family A has no member in the data
		"B kid dad mom 2 1\n"    // data 1
		"B mom 0 0 2 1\n"        // data 2
		"B dad 0 0 1 1\n"        // data 3
		"C c1 0 0 2 1\n"         // data 4
		// A pedigree loop without founders: nothing reaches it
		"D L1 L2 L3 1 1\n"       // data 5
		"D L2 L1 L3 1 1\n"       // data 6
		"D L3 L1 L4 2 1\n"       // data 7
		"D L4 L2 L3 2 1\n");     // data 8
	ASSERT_EQ(Cp->N_sample, 9u);
	cFamStrAnalysis C_fam(Cp.get());
	EXPECT_EQ(C_fam.getFamIndices(), nullptr);
	C_fam.run();
	const int* Na_fam = C_fam.getFamIndices();
	ASSERT_NE(Na_fam, nullptr);
	EXPECT_EQ(std::vector<int>(Na_fam, Na_fam + 9),
		(std::vector<int>{ 2, 1, 1, 1, 2, -1, -1, -1, -1 }));
	EXPECT_TRUE(Cp->Xm_family.at("A").Na_memberIdx.empty());
	// Founders dad, mom in IID order, then the child
	EXPECT_THAT(Cp->Xm_family.at("B").Na_memberIdx, ElementsAre(3, 2, 1));
	EXPECT_THAT(Cp->Xm_family.at("C").Na_memberIdx, ElementsAre(4, 0));
	EXPECT_TRUE(Cp->Xm_family.at("D").Na_memberIdx.empty());
	EXPECT_EQ(C_fam.isIdentical(), 0);
}

// Nuclear families by parent pair, founders without data, and the visited
// marks: 0 on return, even after the family summary left them at 1.
TEST(FamStr, NuclearFamiliesAndMissingFounders)
{
	testutil::TempDir X_dir;
	parseOptions({ "--remsamp", "W2", "--famsummary", "--out", X_dir.file("res") });
	auto Cp = load(
		"F M 0 0 1 1\n"
		"F W1 0 0 2 1\n"
		"F W2 0 0 2 1\n"          // excluded founder
		"F C1 M W1 1 1\n"
		"F C2 M W2 2 1\n"
		"F C3 M W1 2 1\n"
		"F S C1 X 1 1\n"          // X: placeholder mother, married in
		"G K P Q 2 1\n");         // P, Q: placeholder parents
	for (auto& X_it : Cp->Xm_sample)
		EXPECT_EQ(X_it.second.N_visited, 1) << X_it.first;
	cFamStrAnalysis C_fam(Cp.get());
	C_fam.run();

	std::vector<std::string> Sa_key;
	for (auto& X_it : C_fam.getNucFamData())
		Sa_key.push_back(X_it.first);
	EXPECT_THAT(Sa_key, ElementsAre("C1,X", "M,W1", "M,W2", "P,Q"));
	const xNucFamily& X_mw1 = C_fam.getNucFamData().at("M,W1");
	EXPECT_EQ(X_mw1.Xp_pat->S_IID, "M");
	EXPECT_EQ(X_mw1.Xp_mat->S_IID, "W1");
	ASSERT_EQ(X_mw1.Xa_childs.size(), 2u);
	EXPECT_EQ(X_mw1.Xa_childs[0]->S_IID, "C1");
	EXPECT_EQ(X_mw1.Xa_childs[1]->S_IID, "C3");
	ASSERT_EQ(C_fam.getNucFamData().at("M,W2").Xa_childs.size(), 1u);
	EXPECT_EQ(C_fam.getNucFamData().at("C1,X").Xa_childs[0]->S_IID, "S");

	std::vector<std::string> Sa_mis;
	for (auto& X_it : C_fam.getMissingFounderData())
		Sa_mis.push_back(X_it.first);
	EXPECT_THAT(Sa_mis, ElementsAre("P", "Q", "W2", "X"));
	for (auto& X_it : Cp->Xm_sample)
		EXPECT_EQ(X_it.second.N_visited, 0) << X_it.first;

	// A pair met a second time adds nothing
	C_fam._buildNucFam(Cp->Xm_sample.at("M"), Cp->Xm_sample.at("W1"));
	EXPECT_EQ(C_fam.getNucFamData().size(), 4u);

	// The walk visitor: in the data and not missing
	xFamily X_fam;
	for (const char* S : { "M", "W2", "X" })
		EXPECT_EQ(getFamMemberAvail(&Cp->Xm_sample.at(S), &X_fam), 0);
	EXPECT_THAT(X_fam.Na_memberIdx, ElementsAre(Cp->Xm_sample.at("M").N_idx));
	EXPECT_EQ(Cp->Xm_sample.at("X").N_visited, 1);
}

// The built-in driver makes the analysis, runs it and releases it.
TEST(FamStr, DriverRunsTheAnalysis)
{
	testutil::TempDir X_dir;
	parseOptions({ "--out", X_dir.file("res") });
	setDriverMakers(nullptr);
	std::string S_log = X_dir.file("run.log");
	logSet(LOG_FILE, S_log.c_str());
	auto Cp = load(std::string(S_TRIO_A) + S_TRIO_B);
	EXPECT_EQ(kalden_analysis(Cp.get()), 0);
	logEnd();
	EXPECT_EQ(Cp_anaFamStr, nullptr);
	std::vector<std::string> Sa_log = logLines(S_log);
	EXPECT_THAT(Sa_log, Contains("[run] This dataset have *identical* family structures"));
	EXPECT_THAT(Sa_log, Contains("[kalden_analysis] 4 founders found"));
	EXPECT_THAT(Cp->Xm_family.at("B").Na_memberIdx, ElementsAre(3, 4, 5));
}
