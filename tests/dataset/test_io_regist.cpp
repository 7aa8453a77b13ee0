// Sample and family registration: pedigrees read line by line into samples,
// placeholder parents, families, founders and links; the sample-line
// options; the missing founders with and without --filmf; twin groups; and
// every refusal with its text and line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/family/fam.h"
#include "core/common.h"
#include "dataset/io.h"
#include "dataset/io_regscope.h"
#include "core/option.h"
#include "input/plink.h"
#include "support/mem_reader.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::cMemReader;
using testutil::parseOptions;

namespace {

std::string fixture(const std::string& S_name)
{
	return testutil::readFile(std::string(VESTRAL_TEST_DATA) + "/fam/" + S_name);
}

// Empty genotype lines, one per sample line (a dataset without variants).
std::string noGeno(const std::string& S_fam)
{
	size_t N_lines = 0;
	for (char C : S_fam)
		N_lines += C == '\n';
	return std::string(N_lines, '\n');
}

cMemReader* load(const std::string& S_fam)
{
	return new cMemReader(S_fam, "", noGeno(S_fam));
}

// Lines of the log written between construction and text().
// The shared capture, into a scratch folder of its own.
class LogCapture {
	testutil::TempDir X_dir;
	testutil::LogCapture X_capture;
public:
	LogCapture() : X_capture(X_dir.file("run.log")) {}
	std::vector<std::string> lines() { return X_capture.lines(); }
};

} // namespace

// Each pedigree gives the family summary, the nuclear families and the
// registration messages (goldens under tests/data/fam). The --filmf rows run
// the walks over a pedigree whose erased records had children, parents and
// mates: a pointer left behind would be read after release (AddressSanitizer).
TEST(IORegist, PedigreeGoldens)
{
	struct {
		const char* S_fam;
		std::vector<std::string> Sa_opts;
		const char* S_golden;
		std::vector<std::string> Sa_log;  // lines the log must hold
	} Xa_case[] = {
		{ "trio", {}, "trio", {} },
		{ "halfsib", {}, "halfsib", {} },
		{ "placeholder", {}, "placeholder", {} },
		{ "childfirst", {}, "childfirst", {} },
		// "1 " is male (else DAD could not be a father), "12" and "M" are not
		{ "sexcodes", { "--autoonly" }, "sexcodes",
			{ "[_loadRealTimeFamData] Sample [F1:KID] at line [3] will be excluded because its "
				"sex is unknown[12] by --autoonly",
				"[_loadRealTimeFamData] Sample [F1:KID2] at line [4] will be excluded because its "
				"sex is unknown[M] by --autoonly" } },
		{ "dupname", { "--dupnaming" }, "dupname", {} },
		// An excluded founder is listed once among its family's founders
		{ "filmf", { "--remsamp", "EXM,EXF" }, "excluded", { "[isSampleFiltered] Sample [EXM] "
			"filtered", "[isSampleFiltered] Sample [EXF] filtered" } },
		// Erased records leave no reference behind: EXM stays out of its
		// parents' children, EXF out of its family's founders
		{ "filmf", { "--remsamp", "EXM,EXF", "--filmf" }, "filmf",
			{ "[_registMissingFounder] Sample [K2] promoted to founder because its founders are "
				"all missing",
				"[_registMissingFounder] Missing founder [EXF] erased",
				"[_registMissingFounder] Missing founder [EXM] erased",
				"[_registMissingFounder] Missing founder [P1] erased",
				"[_registMissingFounder] Missing founder [P2] erased" } },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(std::string(X.S_fam) + " -> " + X.S_golden);
		testutil::TempDir X_dir;
		std::string S_prefix = X_dir.file("res");
		std::vector<std::string> Sa_opts = X.Sa_opts;
		Sa_opts.insert(Sa_opts.end(), { "--famsummary", "--ncsummary", "--out", S_prefix });
		parseOptions(Sa_opts);
		std::vector<std::string> Sa_log;
		{
			LogCapture X_log;
			cMemReader* Cp = load(fixture(std::string(X.S_fam) + ".fam"));
			cFamStrAnalysis C_fam(Cp);
			C_fam.run();
			Sa_log = X_log.lines();
			delete Cp;
		}
		EXPECT_EQ(testutil::readFile(S_prefix + ".structure.fam"),
			fixture(std::string(X.S_golden) + ".structure.fam"));
		EXPECT_EQ(testutil::readFile(S_prefix + ".structure.nucl.fam"),
			fixture(std::string(X.S_golden) + ".structure.nucl.fam"));
		std::vector<std::string> Sa_want = X.Sa_log;
		Sa_want.push_back("[exportFamily] [OUTPUT] Family structure summary is exported to [" +
			S_prefix + ".structure.fam]");
		for (const std::string& S : Sa_want)
			EXPECT_THAT(Sa_log, ::testing::Contains(S));
	}
}

// Every refusal names the sample and the line of the sample file.
TEST(IORegist, RefusalsNameTheLine)
{
	struct {
		std::vector<std::string> Sa_opts;
		const char* S_fam;
		const char* S_error;
	} Xa_case[] = {
		{ {}, "F1 A 0 M1 1 1\n",
			"ERROR CODE : CANT_ONESIDE_PARENT" },
		{ {}, "F1 Z 0 0 1 1\nF1 A 0 M1 1 1\n",
			"Sample [F1:A] have only one parent [0] and [M1], it is not allowed at line [2] of "
			"[mem.fam]" },
		// Only the --misparent text means no parent; "0" is then an IID
		{ { "--misparent", "X" }, "F1 A 0 X 1 1\n",
			"Sample [F1:A] have only one parent [0] and [X], it is not allowed at line [1]" },
		{ {}, "F1 A 0 0 1 1\nF1 B 0 0 1 1\nF2 A 0 0 2 1\n",
			"Sample [F2:A] have duplicated record in line [3] of [mem.fam]" },
		// The parent's line came first: its FID or sex does not fit the role
		{ {}, "F2 DAD 0 0 1 1\nF1 MOM 0 0 2 1\nF1 KID DAD MOM 1 1\n",
			"Sample [F2:DAD (Male,1)] registered as the father of [F1:KID] but have unmatched "
			"information at line [3] of [mem.fam]" },
		{ {}, "F1 DAD 0 0 M 1\nF1 MOM 0 0 2 1\nF1 KID DAD MOM 1 1\n",
			"Sample [F1:DAD (Female,-9)] registered as the father of [F1:KID] but have "
			"unmatched information at line [3]" },
		{ {}, "F1 DAD 0 0 1 1\nF1 MOM 0 0 1 1\nF1 KID DAD MOM 1 1\n",
			"Sample [F1:MOM (Male,1)] registered as the mother of [F1:KID] but have unmatched "
			"information at line [3]" },
		// The child came first: the parent's own line contradicts its placeholder
		{ {}, "F1 KID DAD MOM 1 1\nF1 DAD 0 0 2 1\n",
			"Sample [F1:DAD (Female)] expected have [F1:DAD (Male)], but not matched at line "
			"[2] of [mem.fam]" },
		{ {}, "F1 KID DAD MOM 1 1\nF9 MOM 0 0 2 1\n",
			"Sample [F9:MOM (Female)] expected have [F1:MOM (Female)], but not matched at line "
			"[2]" },
		// Without FIDs parents can only be placeholders
		{ { "--nofid" }, "DAD 0 0 1 1\nMOM 0 0 2 1\nKID DAD MOM 1 1\n",
			"Sample [DAD:DAD (Male,1)] registered as the father of [KID:KID] but have unmatched "
			"information at line [3]" },
		{ { "--nofid" }, "KID DAD MOM 1 1\nDAD 0 0 1 1\n",
			"Sample [DAD:DAD (Male)] expected have [KID:DAD (Male)], but not matched at line [2]" },
		{ { "--sepid", "::" }, "F1::A 0 0 1 1\nF1_B 0 0 1 1\n",
			"IID [F1_B] does not have valid separator [::] at line [2]" },
		{ {}, "F1 A 0 0 1 1\nF1 B 0 0\n",
			"[Sample] file [mem.fam] have incomplete data in line [2] : [4] column(s), [5] needed "
			"(FID, IID, father, mother, sex)" },
		{ {}, "F1 A 0\n", "have incomplete data in line [1] : [3] column(s)" },
	};
	for (auto& X : Xa_case) {
		parseOptions(X.Sa_opts);
		EXPECT_EXIT(load(X.S_fam), ExitedWithCode(1), HasSubstr(X.S_error)) << X.S_error;
	}
}

// The sample-line options: where IDs, parents and sex come from, and which
// lines are excluded (still registered and counted in their families).
TEST(IORegist, SampleLineOptions)
{
	struct xWant {
		const char* S_IID;
		const char* S_FID;
		const char* S_pat;   // "" none
		const char* S_mat;
		int N_sex;
		int N_missing;
	};
	struct {
		std::vector<std::string> Sa_opts;
		const char* S_fam;
		std::vector<xWant> Xa_want;
		std::vector<char> Ba_mark;
	} Xa_case[] = {
		{ {}, "F1 A 0 0 1 1\nF1 B 0 0 2 1\nF1 C A B 0 1\n",
			{ { "A", "F1", "", "", 1, 0 }, { "B", "F1", "", "", 2, 0 },
				{ "C", "F1", "A", "B", -9, 0 } }, { 0, 0, 0 } },
		{ { "--sepid", "__" }, "F1__A__x 0 0 1 1\n",
			{ { "A__x", "F1", "", "", 1, 0 } }, { 0 } },
		{ { "--nofid" }, "A 0 0 2 5\n", { { "A", "A", "", "", 2, 0 } }, { 0 } },
		{ { "--ignorefid" }, "F1 A 0 0 2 5\n", { { "A", "A", "", "", 2, 0 } }, { 0 } },
		{ { "--noparent" }, "F1 A 1 5\n", { { "A", "F1", "", "", 1, 0 } }, { 0 } },
		{ { "--ignoreparent" }, "F1 A X Y 1 5\n", { { "A", "F1", "", "", 1, 0 } }, { 0 } },
		{ { "--nosex" }, "F1 A 0 0 5\n", { { "A", "F1", "", "", -9, 0 } }, { 0 } },
		{ { "--1sex" }, "F1 A 0 0 0 1\nF1 B 0 0 1 1\nF1 C 0 0 2 1\n",
			{ { "A", "F1", "", "", 1, 0 }, { "B", "F1", "", "", 2, 0 },
				{ "C", "F1", "", "", -9, 0 } }, { 0, 0, 0 } },
		{ { "--mafe", "m,f" }, "F1 A 0 0 m 1\nF1 B 0 0 f 1\nF1 C 0 0 1 1\n",
			{ { "A", "F1", "", "", 1, 0 }, { "B", "F1", "", "", 2, 0 },
				{ "C", "F1", "", "", -9, 0 } }, { 0, 0, 0 } },
		{ { "--misparent", "-" }, "F1 0 - - 1 1\nF1 K 0 M 1 1\n",
			{ { "0", "F1", "", "", 1, 0 }, { "K", "F1", "0", "M", 1, 0 },
				{ "M", "F1", "", "", 2, 1 } }, { 0, 0 } },
		{ { "--filnf" }, "F1 A 0 0 1 1\nF1 B 0 0 2 1\nF1 C A B 1 1\n",
			{ { "C", "F1", "A", "B", 1, 1 } }, { 0, 0, 1 } },
		{ { "--filmale" }, "F1 A 0 0 1 1\nF1 B 0 0 2 1\n",
			{ { "A", "F1", "", "", 1, 1 }, { "B", "F1", "", "", 2, 0 } }, { 1, 0 } },
		{ { "--filfemale" }, "F1 A 0 0 1 1\nF1 B 0 0 2 1\n",
			{ { "A", "F1", "", "", 1, 0 }, { "B", "F1", "", "", 2, 1 } }, { 0, 1 } },
		{ { "--filnosex" }, "F1 A 0 0 x 1\nF1 B 0 0 2 1\n",
			{ { "A", "F1", "", "", -9, 1 }, { "B", "F1", "", "", 2, 0 } }, { 1, 0 } },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_fam);
		parseOptions(X.Sa_opts);
		cMemReader* Cp = load(X.S_fam);
		EXPECT_EQ(Cp->Ba_sampLine, X.Ba_mark);
		for (const xWant& W : X.Xa_want) {
			ASSERT_TRUE(Cp->Xm_sample.count(W.S_IID)) << W.S_IID;
			const xSample& S = Cp->Xm_sample.at(W.S_IID);
			EXPECT_EQ(S.S_FID, W.S_FID) << W.S_IID;
			EXPECT_EQ(S.Xp_pat ? S.Xp_pat->S_IID : "", W.S_pat) << W.S_IID;
			EXPECT_EQ(S.Xp_mat ? S.Xp_mat->S_IID : "", W.S_mat) << W.S_IID;
			EXPECT_EQ(S.N_sex, W.N_sex) << W.S_IID;
			EXPECT_EQ(S.B_isMissing, W.N_missing) << W.S_IID;
		}
		delete Cp;
	}
}

// Records, families and links after a pedigree with a placeholder father
// named before his own line, an excluded non-founder and a duplicate name.
TEST(IORegist, RecordsFamiliesAndLinks)
{
	parseOptions({ "--filnf", "--dupnaming" });
	cMemReader* Cp = load(
		"F1 C1 P M 1 1\n"      // P and M placeholders
		"F1 P 0 0 1 1\n"       // P defined later
		"F1 C2 P M 2 1\n"
		"F1 C2 P M 2 1\n"      // renamed C2_1
		"F2 S 0 0 2 1\n");
	// Kept: P and S (the children are excluded by --filnf)
	EXPECT_EQ(Cp->N_sampOrig, 5u);
	EXPECT_EQ(Cp->N_sample, 2u);
	EXPECT_EQ(Cp->Ba_sampLine, (std::vector<char>{ 1, 0, 1, 1, 0 }));
	const xSample& P = Cp->Xm_sample.at("P");
	const xSample& M = Cp->Xm_sample.at("M");
	const xSample& C21 = Cp->Xm_sample.at("C2_1");
	EXPECT_EQ(P.B_isDefined, 1);
	EXPECT_EQ(P.N_oidx, 1);
	EXPECT_EQ(P.N_idx, 0);
	EXPECT_EQ(M.B_isDefined, 0);
	EXPECT_EQ(M.N_oidx, -1);
	EXPECT_EQ(M.N_idx, -1);
	EXPECT_EQ(C21.N_oidx, 3);
	EXPECT_EQ(C21.Xp_pat, &P);
	// Children in registration order, each mate once on both sides
	ASSERT_EQ(P.Xp_childs.size(), 3u);
	EXPECT_EQ(P.Xp_childs[0]->S_IID, "C1");
	EXPECT_EQ(P.Xp_childs[2], &C21);
	EXPECT_EQ(M.Xp_childs.size(), 3u);
	ASSERT_EQ(P.Xp_mates.size(), 1u);
	EXPECT_EQ(P.Xp_mates[0], &M);
	ASSERT_EQ(M.Xp_mates.size(), 1u);
	EXPECT_EQ(M.Xp_mates[0], &P);
	// Member counts: own lines only; founders: own lines, then placeholders
	const xFamily& F1 = Cp->Xm_family.at("F1");
	EXPECT_EQ(F1.N_size, 4u);
	ASSERT_EQ(F1.Xp_founders.size(), 2u);
	EXPECT_EQ(F1.Xp_founders[0], &P);
	EXPECT_EQ(F1.Xp_founders[1], &M);
	EXPECT_EQ(Cp->Xm_family.at("F2").N_size, 1u);
	EXPECT_EQ(Cp->N_founder, 2u);
	delete Cp;
}

// The family of each kept sample by its place in the family registry (byte
// order: "B" < "a10" < "a9" < "b" < "c"), which the family call-rate table
// walks: founders, children, grandchildren of placeholder parents (no line of
// their own), and a sample whose family identifier was changed after
// registration (its line's founder then names another family); a kept sample
// whose family is not registered is reported, not guessed.
TEST(IORegist, FamilyOrdinalsFollowTheRegistry)
{
	parseOptions({});
	cMemReader* Cp = load("b x 0 0 1 1\nB y 0 0 1 1\na10 z 0 0 1 1\na9 w 0 0 1 1\n"
		"b v 0 0 2 1\nb P 0 0 1 1\nb M 0 0 2 1\nb K P M 1 1\nc Q pa ma 1 1\n"
		"c G Q mm 2 1\n");
	std::vector<unsigned> Na_ord;
	ASSERT_TRUE(familyOrdinals(Cp, Na_ord));
	std::vector<std::string> Sa_names;
	for (const xFamilyMap::value_type* Xp : familiesInOrder(Cp))
		Sa_names.push_back(Xp->first);
	EXPECT_EQ(Sa_names, (std::vector<std::string>{ "B", "a10", "a9", "b", "c" }));
	EXPECT_EQ(Na_ord, (std::vector<unsigned>{ 3, 0, 1, 2, 3, 3, 3, 3, 4, 4 }));
	Cp->Xm_sample.at("K").S_FID = "a10";
	Cp->Xm_sample.at("G").S_FID = "B";
	ASSERT_TRUE(familyOrdinals(Cp, Na_ord));
	EXPECT_EQ(Na_ord, (std::vector<unsigned>{ 3, 0, 1, 2, 3, 3, 3, 1, 4, 0 }));
	Cp->Xm_family.erase("a9");
	EXPECT_FALSE(familyOrdinals(Cp, Na_ord));
	delete Cp;
}

// The kept family order must be given up at every change of the registry:
// a stale list would hand out records that were freed, or miss new ones.
// After each change the list must hold the map's entries, in its order.
TEST(IORegist, KeptFamilyOrderFollowsEveryChange)
{
	parseOptions({});
	const char* S_fam = "b x 0 0 1 1\nd y 0 0 1 1\nf z 0 0 1 1\nh w 0 0 1 1\n";
	std::unique_ptr<cMemReader> Cp(load(S_fam));
	auto fn_check = [](const cIO* Cp_io, const char* S_step) {
		const std::vector<xFamilyMap::value_type*>& Xa = familiesInOrder(Cp_io);
		std::vector<const void*> Xa_want, Xa_got(Xa.begin(), Xa.end());
		for (const auto& X_it : Cp_io->Xm_family)
			Xa_want.push_back(&X_it);
		EXPECT_EQ(Xa_got, Xa_want) << S_step;
	};
	fn_check(Cp.get(), "registered");
	fn_check(Cp.get(), "asked again");
	// Same size and the same first and last entries: only the pool's count
	// of made and freed nodes tells
	Cp->Xm_family.erase("d");
	Cp->Xm_family["e"];
	fn_check(Cp.get(), "one middle entry for another");
	Cp->Xm_family["a"];
	fn_check(Cp.get(), "a new first entry");
	Cp->Xm_family.erase("h");
	fn_check(Cp.get(), "the last entry erased");
	// The same keys in a map of another pool, then back in one of its own
	xFamilyMap Xm_other{ xFamilyMap::key_compare(),
		xFamilyMap::allocator_type(std::make_shared<cRegPool>()) };
	for (const auto& X_it : Cp->Xm_family)
		Xm_other[X_it.first];
	Cp->Xm_family.swap(Xm_other);
	fn_check(Cp.get(), "a map of another pool");
	Cp->Xm_family.swap(Xm_other);
	fn_check(Cp.get(), "the map swapped back");
	// Another dataset of the same lines, and the first one again
	std::unique_ptr<cMemReader> Cp_2(load(S_fam));
	fn_check(Cp_2.get(), "another dataset");
	fn_check(Cp.get(), "the first dataset again");
	Cp->Xm_family.clear();
	fn_check(Cp.get(), "emptied");
}

// The registry as text: samples in map order with their links, then the
// families with their sizes and founders.
std::string registryText(const cIO* Cp)
{
	auto fn_id = [](const xSample* Xp) { return Xp ? Xp->S_IID : std::string("-"); };
	std::ostringstream X;
	for (const auto& X_it : Cp->Xm_sample) {
		const xSample& S = X_it.second;
		X << X_it.first << " " << S.S_FID << " " << (int)S.N_sex << " " << (int)S.B_isDefined
		  << " " << (int)S.B_isMissing << " " << S.N_oidx << " " << S.N_idx << " "
		  << fn_id(S.Xp_pat) << " " << fn_id(S.Xp_mat) << " c";
		for (const xSample* Xp : S.Xp_childs)
			X << " " << Xp->S_IID;
		X << " m";
		for (const xSample* Xp : S.Xp_mates)
			X << " " << Xp->S_IID;
		X << "\n";
	}
	for (const auto& X_it : Cp->Xm_family) {
		X << "F " << X_it.first << " " << X_it.second.S_FID << " " << X_it.second.N_size;
		for (const xSample* Xp : X_it.second.Xp_founders)
			X << " " << Xp->S_IID;
		X << "\n";
	}
	return X.str();
}

// The FAM reader registers a run of lines starting each look-up next to the
// previous one; the registry must come out as line-by-line registration
// builds it, whatever the order of the identifiers: ascending, numbered
// names (per0, per1, ..., per10 goes back before per2), descending, parents
// named before and after their own lines, duplicates renamed.
TEST(IORegist, RegistrationRunsBuildTheSameRegistry)
{
	std::string S_numbered;
	for (int i = 0; i < 130; i++)
		S_numbered += "f" + std::to_string(i % 7) + " per" + std::to_string(i) + " 0 0 " +
			std::to_string(1 + i % 2) + " 1\n";
	struct {
		std::vector<std::string> Sa_opts;
		std::string S_fam;
	} Xa_case[] = {
		{ {}, "a a 0 0 1 1\nb b 0 0 2 1\nc c 0 0 1 1\nd d 0 0 2 1\n" },
		{ {}, S_numbered },
		{ {}, "z z 0 0 1 1\ny y 0 0 2 1\nx x 0 0 1 1\nw w 0 0 2 1\n" },
		{ {}, "F k1 p m 1 1\nF p 0 0 1 1\nF k2 p m 2 1\nF m 0 0 2 1\nF q 0 0 1 1\n"
			"F g1 k1 k2 1 1\nF k0 p m 1 1\nF k3 p m 1 1\nH z 0 0 2 1\nH a 0 0 1 1\n" },
		{ { "--dupnaming" }, "F a 0 0 1 1\nF a 0 0 1 1\nF a_2 0 0 1 1\nF b 0 0 2 1\n"
			"F a 0 0 1 1\nF a_1x 0 0 1 1\nF a 0 0 1 1\n" },
		// Every record with its own line: the reader skips the search for
		// missing founders only when no line was excluded either
		{ { "--filmf", "--filmale" }, "F p 0 0 1 1\nF m 0 0 2 1\nF k p m 2 1\nG q 0 0 1 1\n" },
		{ { "--filmale" }, "F p 0 0 1 1\nF m 0 0 2 1\nF k p m 2 1\nG q 0 0 1 1\n" },
		{ { "--filmf" }, "F k pa ma 1 1\nF j 0 0 2 1\n" },
	};
	for (const auto& X : Xa_case) {
		SCOPED_TRACE(X.S_fam);
		testutil::TempDir X_dir;
		size_t N = 0;
		for (char C : X.S_fam)
			N += C == '\n';
		testutil::writeFile(X_dir.file("t.fam"), X.S_fam);
		testutil::writeFile(X_dir.file("t.bim"), "1 v1 0 10 A G\n");
		testutil::writeFile(X_dir.file("t.bed"),
			std::string("\x6c\x1b\x01", 3) + std::string((N + 3) / 4, '\0'));
		parseOptions(X.Sa_opts);
		std::unique_ptr<cIO> Cp_mem(load(X.S_fam));
		const std::string S_want = registryText(Cp_mem.get());
		parseOptions(X.Sa_opts);
		registerPlinkReader();
		std::unique_ptr<cIO> Cp_bed(cIO::summon(FT_BED, X_dir.file("t").c_str(), 0));
		EXPECT_EQ(registryText(Cp_bed.get()), S_want);
	}
}

// --dupnaming gives the k-th copy of an IID the first free "<IID>_k": names
// taken by earlier lines (or by an earlier rename) are passed over, and the
// search for each copy starts where the last one of its IID stopped (as
// written every copy tried _1, _2, ... again: quadratic, minutes for 10^5
// copies).
TEST(IORegist, DuplicateNamesGetTheFirstFreeSuffix)
{
	parseOptions({ "--dupnaming" });
	std::string S_fam = "F A 0 0 1 1\nF A_2 0 0 1 1\n";
	for (int i = 0; i < 4; i++)
		S_fam += "F A 0 0 1 1\n";     // A_1, A_3, A_4, A_5
	S_fam += "F A_1 0 0 1 1\nF A_1 0 0 1 1\nF B 0 0 1 1\nF B 0 0 1 1\n";
	const int N_many = 5000;
	for (int i = 0; i < N_many; i++)
		S_fam += "F C 0 0 1 1\n";
	cMemReader* Cp = load(S_fam);
	std::vector<std::string> Sa_iid;
	for (const xSample* Xp : Cp->Xa_sample)
		Sa_iid.push_back(Xp->S_IID);
	ASSERT_EQ(Sa_iid.size(), 10u + N_many);
	EXPECT_EQ(std::vector<std::string>(Sa_iid.begin(), Sa_iid.begin() + 10),
		(std::vector<std::string>{ "A", "A_2", "A_1", "A_3", "A_4", "A_5", "A_1_1", "A_1_2",
			"B", "B_1" }));
	EXPECT_EQ(Sa_iid[10], "C");
	EXPECT_EQ(Sa_iid[11], "C_1");
	EXPECT_EQ(Sa_iid.back(), "C_" + std::to_string(N_many - 1));
	delete Cp;
}

// Twin groups: co-twins linked both ways; refused groups by their text.
TEST(IORegist, TwinGroups)
{
	parseOptions({});
	const std::string S_fam = fixture("twins.fam");
	{
		cMemReader* Cp = load(S_fam);
		Cp->N_twin = 2;
		Cp->Xm_sample.at("T1").N_idTwin = 1;
		Cp->Xm_sample.at("T2").N_idTwin = 1;
		Cp->Xm_sample.at("T3").N_idTwin = 1;
		Cp->Xm_sample.at("U1").N_idTwin = 2;   // a group of one links nothing
		Cp->_buildTwin();
		const xSample& T2 = Cp->Xm_sample.at("T2");
		ASSERT_EQ(T2.Xp_twins.size(), 2u);
		EXPECT_EQ(T2.Xp_twins[0]->S_IID, "T1");
		EXPECT_EQ(T2.Xp_twins[1]->S_IID, "T3");
		EXPECT_EQ(Cp->Xm_sample.at("T1").Xp_twins.size(), 2u);
		EXPECT_TRUE(Cp->Xm_sample.at("U1").Xp_twins.empty());
		delete Cp;
	}
	struct {
		std::vector<std::pair<const char*, int> > Xa_twin;
		unsigned N_twin;
		const char* S_error;
	} Xa_bad[] = {
		{ { { "T1", 1 }, { "T2", 3 } }, 3,
			"Twin index 2 have any twin, twin index should strictly continuous!" },
		{ { { "T1", 1 }, { "U1", 1 } }, 1, "Twin index 1 have more than two FID [F1,F2...?]" },
		{ { { "T1", 1 }, { "DAD", 1 } }, 1, "Twin index 1 have inequal parents" },
	};
	for (auto& X : Xa_bad) {
		cMemReader* Cp = load(S_fam);
		Cp->N_twin = X.N_twin;
		for (auto& X_tw : X.Xa_twin)
			Cp->Xm_sample.at(X_tw.first).N_idTwin = (signed char)X_tw.second;
		EXPECT_EXIT(Cp->_buildTwin(), ExitedWithCode(1), HasSubstr(X.S_error)) << X.S_error;
		delete Cp;
	}
}

// The record lists against std::vector: growth from empty and from the
// element held in place, copies (deep), moves (the source left empty),
// erasure and clearing. Under AddressSanitizer this is also the ownership
// check of both storages.
template <class L>
void checkPtrList()
{
	int Na_obj[12];
	for (size_t n : { 0, 1, 2, 3, 7, 12 }) {
		L X_list;
		std::vector<int*> Xa_model;
		for (size_t i = 0; i < n; i++) {
			X_list.push_back(&Na_obj[i]);
			Xa_model.push_back(&Na_obj[i]);
		}
		auto fn_same = [](const L& X, const std::vector<int*>& Xa) {
			ASSERT_EQ(X.size(), Xa.size());
			EXPECT_EQ(X.empty(), Xa.empty());
			EXPECT_TRUE(std::equal(X.begin(), X.end(), Xa.begin(), Xa.end()));
		};
		fn_same(X_list, Xa_model);
		L X_copy(X_list);
		L X_assigned;
		X_assigned.push_back(&Na_obj[11]);
		X_assigned = X_list;
		fn_same(X_copy, Xa_model);
		fn_same(X_assigned, Xa_model);
		if (n > 1) {
			X_copy.erase(X_copy.begin() + 1);
			Xa_model.erase(Xa_model.begin() + 1);
			fn_same(X_copy, Xa_model);
			fn_same(X_assigned, std::vector<int*>(X_list.begin(), X_list.end()));
		}
		L X_moved(std::move(X_copy));
		fn_same(X_moved, Xa_model);
		EXPECT_TRUE(X_copy.empty());
		X_copy = std::move(X_moved);
		fn_same(X_copy, Xa_model);
		X_copy.push_back(&Na_obj[0]);
		Xa_model.push_back(&Na_obj[0]);
		fn_same(X_copy, Xa_model);
		X_copy.clear();
		EXPECT_TRUE(X_copy.empty());
		X_copy.push_back(&Na_obj[5]);
		fn_same(X_copy, { &Na_obj[5] });
	}
}

TEST(IoRegist, RecordLists)
{
	checkPtrList<cPtrList<int*> >();
	checkPtrList<cPtrList<int*, true> >();
}

// The registry maps on the record pool: an erased node's piece is handed out
// again, and maps with and without a pool swap their contents (and their
// allocators) and are destroyed in either order.
TEST(IoRegist, RecordPool)
{
	std::shared_ptr<cRegPool> Sp_pool = std::make_shared<cRegPool>();
	void* Vp = Sp_pool->take(64);
	Sp_pool->give(Vp, 64);
	EXPECT_EQ(Sp_pool->take(64), Vp);
	EXPECT_NE(Sp_pool->take(64), Vp);

	xSampleMap* Xp_pooled = new xSampleMap(xSampleMap::key_compare(),
		xSampleMap::allocator_type(Sp_pool));
	xSampleMap* Xp_plain = new xSampleMap;
	for (int i = 0; i < 5000; i++) {
		std::string S_id = "sample_with_a_long_identifier_" + std::to_string(i);
		(*Xp_pooled)[S_id].S_IID = S_id;
		(*Xp_plain)["p" + std::to_string(i)].Xp_childs.push_back(nullptr);
	}
	const xSample* Xp_rec = &Xp_pooled->begin()->second;
	Xp_pooled->erase(Xp_pooled->begin());
	EXPECT_EQ(&(*Xp_pooled)["again"], Xp_rec);
	Xp_pooled->swap(*Xp_plain);
	EXPECT_EQ(Xp_pooled->size(), 5000u);
	EXPECT_EQ(Xp_plain->get_allocator().pool(), Sp_pool);
	EXPECT_FALSE(Xp_pooled->get_allocator().pool());
	Sp_pool.reset();
	delete Xp_plain;  // the pooled nodes, then their pool
	delete Xp_pooled;
}
