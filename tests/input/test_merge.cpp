// Dataset merge: the allele table, the genotype modes (the consensus over
// three sources included) and added samples and variants on small datasets
// built in memory; the PLINK fixtures of tests/data/merge (made by
// make_merge.sh) against plink1.9's merges of the same files in every mode,
// its ".missnp" list of an allele clash, a merge list naming every layout,
// the refusals, and a merge that adds a family and a founder followed by
// finalisation (run under the AddressSanitizer build too).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/family/fam.h"
#include "dataset/io.h"
#include "core/option.h"
#include "input/merge.h"
#include "input/plink.h"
#include "input/vcf.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::parseOptions;
using testutil::TempDir;
using testutil::writeFile;
using testutil::words;

namespace {

std::string fixture(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/merge/" + S_name;
}

struct xVrtDef {
	const char* S_name;
	char C_al1;
	char C_al2;
};

// A dataset built in memory the way a reader leaves it: one founder per
// family "F<IID>", the first phenotype, genotypes by sample.
std::unique_ptr<cIO> makeSet(const std::vector<std::string>& Sa_iid,
	const std::vector<xVrtDef>& Xa_def, const std::vector<std::vector<int> >& Na_geno,
	double R_pheno = 1.0, char B_cont = 0)
{
	std::unique_ptr<cIO> Cp(new cMetaIO());
	Cp->N_sample = (unsigned)Sa_iid.size();
	Cp->N_vrt = (unsigned)Xa_def.size();
	for (size_t v = 0; v < Xa_def.size(); v++) {
		xVariant X;
		X.chr = 1;
		X.name = new char[strlen(Xa_def[v].S_name) + 1];
		strcpy(X.name, Xa_def[v].S_name);
		X.al1 = Xa_def[v].C_al1;
		X.al2 = Xa_def[v].C_al2;
		X.pos = (int)(100 * (v + 1));
		Cp->Xa_vrt.push_back(X);
	}
	Cp->_initMemories(0);
	Cp->Ba_isCont[0] = B_cont;
	for (size_t i = 0; i < Sa_iid.size(); i++) {
		xSample& X = Cp->Xm_sample[Sa_iid[i]];
		def_xSample(X, "F" + Sa_iid[i], Sa_iid[i], 1);
		X.B_isDefined = 1;
		X.B_isMissing = 0;
		X.N_idx = X.N_oidx = (int)i;
		Cp->Xa_sample.push_back(&X);
		Cp->Ba_isFounder[i] = 1;
		Cp->N_founder++;
		xFamily& X_fam = Cp->Xm_family["F" + Sa_iid[i]];
		X_fam.S_FID = "F" + Sa_iid[i];
		X_fam.N_size = 1;
		X_fam.Xp_founders.push_back(&X);
		for (size_t v = 0; v < Xa_def.size(); v++) {
			Cp->Na_data[i][v] = (signed char)Na_geno[i][v];
			Cp->N_missGeno += Na_geno[i][v] == -9;
		}
		Cp->Ra_pheno[0][i] = R_pheno;
	}
	Cp->Ba_sampMark.assign(Cp->N_sample, 0);
	Cp->Ba_vrtMark.assign(Cp->N_vrt, 0);
	return Cp;
}

int vrtIndex(const cIO& C, const std::string& S_name)
{
	for (unsigned v = 0; v < C.N_vrt; v++)
		if (S_name == C.Xa_vrt[v].name)
			return (int)v;
	return -1;
}

int sampIndex(const cIO& C, const std::string& S_iid)
{
	for (unsigned i = 0; i < C.N_sample; i++)
		if (C.Xa_sample[i]->S_IID == S_iid)
			return (int)i;
	return -1;
}

int geno(const cIO& C, const std::string& S_iid, const std::string& S_vrt)
{
	int i = sampIndex(C, S_iid), v = vrtIndex(C, S_vrt);
	if (i < 0 || v < 0)
		return -100;
	return C.Na_data[i][v];
}

std::unique_ptr<cIO> loadBed(const std::string& S_path)
{
	registerPlinkReader();
	return std::unique_ptr<cIO>(cIO::summon(FT_BED, S_path.c_str(), 0));
}

// Every call of the reference (a plink1.9 fileset) equals ours, read by
// sample IID and variant name; our allele 2 may be the reference's allele 1,
// then our genotype counts the other allele.
void expectSameAsPlink(const cIO& C_ours, const std::string& S_ref)
{
	std::unique_ptr<cIO> Cp_ref = loadBed(S_ref);
	const cIO& R = *Cp_ref;
	ASSERT_EQ(C_ours.N_sample, R.N_sample);
	ASSERT_EQ(C_ours.N_vrt, R.N_vrt);
	for (unsigned w = 0; w < R.N_vrt; w++) {
		const xVariant& X_r = R.Xa_vrt[w];
		SCOPED_TRACE(X_r.name);
		int v = vrtIndex(C_ours, X_r.name);
		ASSERT_GE(v, 0);
		const xVariant& X_o = C_ours.Xa_vrt[v];
		bool B_same = X_o.al1 == X_r.al1 && X_o.al2 == X_r.al2;
		bool B_turned = X_o.al1 == X_r.al2 && X_o.al2 == X_r.al1;
		ASSERT_TRUE(B_same || B_turned) << X_o.al1 << X_o.al2 << " vs " << X_r.al1 << X_r.al2;
		for (unsigned j = 0; j < R.N_sample; j++) {
			const std::string& S_iid = R.Xa_sample[j]->S_IID;
			int N_ref = R.Na_data[j][w];
			int N_our = geno(C_ours, S_iid, X_r.name);
			if (B_turned && N_our != -9)
				N_our = 2 - N_our;
			EXPECT_EQ(N_our, N_ref) << S_iid;
		}
	}
}

std::vector<std::string> lines(const std::string& S_path)
{
	std::ifstream X(S_path);
	std::vector<std::string> Sa;
	for (std::string S; std::getline(X, S);)
		if (!S.empty())
			Sa.push_back(S);
	return Sa;
}

} // namespace

// The allele table: one variant shared by a target and a source sample;
// the target cell is missing, so mode 2 shows the source's call as the
// merge reads it (2 - g when turned around); allele 2 of the target after
// the merge.
TEST(MergeAlleles, CompatiblePairsFlipAndFill)
{
	struct xCase {
		char T1, T2, S1, S2;
		int N_src;          // source genotype
		int N_merged;       // merged cell
		char C_al2;         // target allele 2 afterwards
	} Xa[] = {
		{ 'A', 'G', 'G', 'A', 0, 2, 'G' },   // turned around
		{ 'A', 'G', 'A', 'G', 1, 1, 'G' },
		{ 'A', 0, 'A', 'G', 1, 1, 'G' },     // monomorphic target takes G
		{ 'A', 0, 'G', 'A', 0, 2, 'G' },
		// Each side knows one allele: the source's G (its genotypes count
		// the missing one) becomes the target's allele 2, turned around.
		// Taking the source's allele 2 only, as written, would leave the
		// target counting copies of an unknown allele: G would be lost.
		{ 'A', 0, 'G', 0, 0, 2, 'G' },
		{ 'A', 0, 'G', '.', 0, 2, 'G' },     // VCF's "no ALT" is missing too
		// A missing first allele must not hide a crosswise match: as
		// written these read as not turned and the calls are inverted
		{ 0, 'G', 'G', 'A', 0, 2, 'G' },
		{ 'A', 'G', 0, 'A', 2, 0, 'G' },
		{ 0, 'G', 'A', 'G', 2, 2, 'G' },
		// One known allele each, in any places (the PED reader keeps a
		// monomorphic variant's allele as allele 2, the BED reader as
		// allele 1); as written only the first case merged, the others
		// stopped the run although plink1.9 merges them
		{ 'A', 0, 0, 'G', 2, 2, 'G' },
		{ 0, 'G', 'A', 0, 0, 0, 'G' },
		{ 0, 'G', 0, 'A', 2, 0, 'G' },
	};
	for (const xCase& X : Xa) {
		SCOPED_TRACE(std::string("T ") + (X.T1 ? X.T1 : '0') + (X.T2 ? X.T2 : '0') + " S " +
			(X.S1 ? X.S1 : '0') + (X.S2 ? X.S2 : '0'));
		parseOptions({});
		std::unique_ptr<cIO> Cp_t = makeSet({ "I1" }, { { "v", X.T1, X.T2 } }, { { -9 } });
		std::unique_ptr<cIO> Cp_s = makeSet({ "I1" }, { { "v", X.S1, X.S2 } }, { { X.N_src } });
		xAlleleMatch X_m = compareAlleles(Cp_t->Xa_vrt[0], Cp_s->Xa_vrt[0], 0);
		EXPECT_TRUE(X_m.B_compatible);
		std::vector<std::map<int, int> > Xa_cons(1);
		merge("src", Cp_t.get(), Cp_s.get(), Xa_cons, 2);
		EXPECT_EQ(geno(*Cp_t, "I1", "v"), X.N_merged);
		EXPECT_EQ(Cp_t->Xa_vrt[0].al2, X.C_al2);
		EXPECT_NE(Cp_t->Xa_vrt[0].al1, 0);
	}
}

// Incompatible pairs: their TYPE, and with --indel the texts compared
// without regard to case.
TEST(MergeAlleles, ClashTypes)
{
	struct xCase {
		char T1, T2, S1, S2;
		const char* S_type;
	} Xa[] = {
		{ 'A', 'G', 'A', 'T', "TRIALLELIC" },
		{ 'A', 'G', 'C', 'T', "UNMATCH" },
		{ 'A', 'G', 'A', 'C', "FILPPED" },
		{ 'C', 'A', 'C', 'T', "FILPPED" },
		{ 'A', 'G', 'C', 0, "UNMATCH" },
	};
	for (const xCase& X : Xa) {
		xVariant X_t, X_s;
		X_t.al1 = X.T1;
		X_t.al2 = X.T2;
		X_s.al1 = X.S1;
		X_s.al2 = X.S2;
		EXPECT_FALSE(compareAlleles(X_t, X_s, 0).B_compatible) << X.S_type;
		EXPECT_STREQ(alleleClashType(X_t, X_s, 0), X.S_type);
	}
	char Sa_t[2][8] = { "AT", "g" }, Sa_s[2][8] = { "at", "G" }, Sa_u[2][8] = { "AT", "C" };
	xVariant X_t, X_s, X_u;
	X_t.indel1 = Sa_t[0];
	X_t.indel2 = Sa_t[1];
	X_s.indel1 = Sa_s[0];
	X_s.indel2 = Sa_s[1];
	X_u.indel1 = Sa_u[0];
	X_u.indel2 = Sa_u[1];
	xAlleleMatch X_m = compareAlleles(X_t, X_s, 1);
	EXPECT_TRUE(X_m.B_compatible);
	EXPECT_FALSE(X_m.B_flipped);
	EXPECT_FALSE(compareAlleles(X_t, X_u, 1).B_compatible);
	EXPECT_STREQ(alleleClashType(X_t, X_u, 1), "TRIALLELIC");
	EXPECT_STREQ(alleleClashType(X_u, X_s, 1), "TRIALLELIC");
}

// Six incompatible variants: five warnings, the sixth line, every one in
// "variant.err.lst" ("<NA>" for a missing allele), then the stop.
TEST(MergeAlleles, IncompatibleVariantsListedThenStop)
{
	TempDir X_dir;
	std::vector<std::string> Sa_name;
	for (int k = 0; k < 6; k++)
		Sa_name.push_back("x" + std::to_string(k));
	std::vector<xVrtDef> Xa_t, Xa_s;
	for (int k = 0; k < 6; k++) {
		Xa_t.push_back({ Sa_name[k].c_str(), 'A', 'G' });
		Xa_s.push_back({ Sa_name[k].c_str(), 'C', k == 5 ? (char)0 : 'T' });
	}
	Xa_t.push_back({ "ok", 'A', 'G' });
	Xa_s.push_back({ "ok", 'G', 'A' });
	auto fn_run = [&]() {
		parseOptions({ "--out", X_dir.file("res") });
		testutil::LogCapture X_log(X_dir.file("m.log"));
		std::unique_ptr<cIO> Cp_t = makeSet({ "I1" }, Xa_t, { std::vector<int>(7, 1) });
		std::unique_ptr<cIO> Cp_s = makeSet({ "I1" }, Xa_s, { std::vector<int>(7, 1) });
		std::vector<std::map<int, int> > Xa_cons(1);
		merge("src", Cp_t.get(), Cp_s.get(), Xa_cons, 1);
	};
	EXPECT_EXIT(fn_run(), ExitedWithCode(1),
		HasSubstr("Found that [6] variants have uncompatible alleles, stop!"));
	std::vector<std::string> Sa = lines(X_dir.file("res.variant.err.lst"));
	ASSERT_EQ(Sa.size(), 7u);
	EXPECT_EQ(Sa[0], "VARIANT\tORIG_AL1\tORIG_AL2\tALT_AL1\tALT_AL2\tTYPE");
	EXPECT_EQ(Sa[1], "x0\tA\tG\tC\tT\tUNMATCH");
	EXPECT_EQ(Sa[6], "x5\tA\tG\tC\t<NA>\tUNMATCH");
	std::vector<std::string> Sa_log = lines(X_dir.file("m.log"));
	auto fn_count = [&](const char* S) {
		return std::count_if(Sa_log.begin(), Sa_log.end(), [&](const std::string& L) {
			return L.find(S) != std::string::npos; });
	};
	EXPECT_EQ(fn_count("Allele definition is not compatible! src[A,G] new[C,"), 5);
	EXPECT_EQ(fn_count("More than five errors found in allele matching..."), 1);
}

// The modes on single cells (T target, P source): 2 to 5, and mode 1 over
// three sources, where a decided cell never changes again.
TEST(MergeModes, CellsAndConsensusOverThreeSources)
{
	struct xCell {
		int N_mode, T, P, N_out;
	} Xa[] = {
		{ 2, 0, 2, 0 }, { 2, -9, 2, 2 }, { 2, 1, -9, 1 },
		{ 3, 1, -9, 1 }, { 3, 1, 2, 2 }, { 3, -9, 0, 0 },
		{ 4, 1, 2, 1 }, { 4, -9, 2, -9 },
		{ 5, 1, -9, -9 }, { 5, 0, 2, 2 },
	};
	for (const xCell& X : Xa) {
		int N_state = 0;
		EXPECT_EQ(mergeGenotype(X.N_mode, (signed char)X.T, (signed char)X.P, N_state), X.N_out)
			<< "mode " << X.N_mode << " T " << X.T << " P " << X.P;
	}

	// Mode 1: one variant per sequence, target value then three sources
	struct xSeq {
		int T, P1, P2, P3;
		int Na_after[3];
	} Xa_seq[] = {
		{ -9, 1, 2, 1, { 1, -9, -9 } },    // filled, then a conflict clears it for good
		{ -9, -9, 1, 1, { -9, -9, -9 } },  // missing twice: decided, stays missing
		{ 1, 1, 1, 2, { 1, 1, -9 } },      // agreement keeps it open
		{ 1, -9, 1, 1, { -9, -9, -9 } },   // a missing call is a different call
		{ -9, 2, 2, 2, { 2, 2, 2 } },
	};
	parseOptions({});
	std::vector<xVrtDef> Xa_def;
	std::vector<std::string> Sa_names;
	for (size_t k = 0; k < sizeof(Xa_seq) / sizeof(Xa_seq[0]); k++)
		Sa_names.push_back("s" + std::to_string(k));
	for (const std::string& S : Sa_names)
		Xa_def.push_back({ S.c_str(), 'A', 'G' });
	std::vector<int> Na_t;
	for (const xSeq& X : Xa_seq)
		Na_t.push_back(X.T);
	std::unique_ptr<cIO> Cp_t = makeSet({ "I1" }, Xa_def, { Na_t });
	std::vector<std::map<int, int> > Xa_cons(1);
	for (int s = 0; s < 3; s++) {
		std::vector<int> Na_p;
		for (const xSeq& X : Xa_seq)
			Na_p.push_back(s == 0 ? X.P1 : s == 1 ? X.P2 : X.P3);
		std::unique_ptr<cIO> Cp_s = makeSet({ "I1" }, Xa_def, { Na_p });
		merge("src", Cp_t.get(), Cp_s.get(), Xa_cons, 1);
		for (size_t k = 0; k < Sa_names.size(); k++)
			EXPECT_EQ(geno(*Cp_t, "I1", Sa_names[k]), Xa_seq[k].Na_after[s])
				<< Sa_names[k] << " after source " << s + 1;
	}
}

// Added samples and variants: -9 where a dataset has no call, the source's
// phenotype for an added sample, the target's for a shared one; marks,
// founders, missing counts and covariate rows follow; a second phenotype is
// dropped with a warning.
TEST(MergeAdds, SamplesVariantsAndTheirArrays)
{
	TempDir X_dir;
	parseOptions({});
	std::unique_ptr<cIO> Cp_t = makeSet({ "I1", "I2" }, { { "v1", 'A', 'G' }, { "v2", 'C', 'T' } },
		{ { 0, 1 }, { 2, -9 } }, 2.0);
	Cp_t->setPhenoBuf(2);
	Cp_t->Ra_pheno[0][0] = Cp_t->Ra_pheno[0][1] = 2.0;
	double** Ra_cov = new double*[1];
	Ra_cov[0] = (double*)malloc(2 * sizeof(double));
	Ra_cov[0][0] = 0.5;
	Ra_cov[0][1] = 1.5;
	Cp_t->setCovBuf(1, Ra_cov);
	std::unique_ptr<cIO> Cp_s = makeSet({ "I3", "I2" }, { { "n1", 'A', 'C' }, { "v2", 'C', 'T' } },
		{ { 1, 2 }, { 0, 1 } }, 1.0);
	Cp_s->Ba_sampMark[0] = 1;   // the source's reader dropped I3
	// Member lists filled before the merge stay complete
	Cp_t->Xm_family["FI1"].Na_memberIdx = { 0 };
	Cp_t->Xm_family["FI2"].Na_memberIdx = { 1 };
	std::vector<std::map<int, int> > Xa_cons(2);
	testutil::LogCapture X_log(X_dir.file("m.log"));
	merge("src", Cp_t.get(), Cp_s.get(), Xa_cons, 2);
	std::vector<std::string> Sa_log = X_log.lines();
	EXPECT_TRUE(std::any_of(Sa_log.begin(), Sa_log.end(), [](const std::string& S) {
		return S.find("keeps the first one only") != std::string::npos; }));

	ASSERT_EQ(Cp_t->N_sample, 3u);
	ASSERT_EQ(Cp_t->N_vrt, 3u);
	EXPECT_EQ(Xa_cons.size(), 3u);
	std::map<std::string, std::vector<int> > Xm_want = {
		{ "I1", { 0, 1, -9 } }, { "I2", { 2, 1, 0 } }, { "I3", { -9, 2, 1 } } };
	for (const auto& X : Xm_want) {
		EXPECT_EQ(geno(*Cp_t, X.first, "v1"), X.second[0]) << X.first;
		EXPECT_EQ(geno(*Cp_t, X.first, "v2"), X.second[1]) << X.first;
		EXPECT_EQ(geno(*Cp_t, X.first, "n1"), X.second[2]) << X.first;
	}
	EXPECT_EQ(Cp_t->Xa_sample[2]->S_IID, "I3");
	EXPECT_EQ(Cp_t->Xa_sample[2]->N_idx, 2);
	EXPECT_EQ(Cp_t->N_pheno, 1u);
	EXPECT_EQ(Cp_t->Ra_pheno[0][1], 2.0);
	EXPECT_EQ(Cp_t->Ra_pheno[0][2], 1.0);
	EXPECT_EQ(Cp_t->N_founder, 3u);
	EXPECT_EQ(Cp_t->Ba_isFounder[2], 1);
	EXPECT_EQ(Cp_t->Ba_sampMark, (std::vector<char>{ 0, 0, 1 }));
	EXPECT_EQ(Cp_t->N_sampMarked, 1u);
	EXPECT_EQ(Cp_t->Ba_vrtMark.size(), 3u);
	EXPECT_EQ(Cp_t->N_missGeno, 2u);
	EXPECT_EQ(Cp_t->Xa_sample[0]->N_missGeno, 1u);
	EXPECT_EQ(Cp_t->Xa_sample[1]->B_isComplete, 0);
	EXPECT_EQ(Cp_t->Xa_vrt[2].nmis, 1u);
	EXPECT_STREQ(Cp_t->Xa_vrt[2].name, "n1");
	EXPECT_EQ(Cp_t->Xa_vrt[2].al2, 'C');
	ASSERT_EQ(Cp_t->N_cov, 1u);
	EXPECT_EQ(Cp_t->Ra_cov[0][1], 1.5);
	EXPECT_EQ(Cp_t->Ra_cov[0][2], KALDEN_NA_REAL);
	ASSERT_EQ(Cp_t->Xm_family.count("FI3"), 1u);
	EXPECT_EQ(Cp_t->Xm_family["FI3"].N_size, 1u);
	ASSERT_EQ(Cp_t->Xm_family["FI3"].Xp_founders.size(), 1u);
	EXPECT_EQ(Cp_t->Xm_family["FI3"].Xp_founders[0], Cp_t->Xa_sample[2]);
	EXPECT_EQ(Cp_t->Xm_family["FI3"].Na_memberIdx, std::vector<int>{ 2 });
	EXPECT_EQ(Cp_t->Xm_family["FI2"].Na_memberIdx, std::vector<int>{ 1 });
}

// plink1.9 --bmerge in modes 2 to 5, and mode 1 on data without missing
// calls, give the genotypes of our merge read by sample IID and variant
// name (alleles may be in the other order: v3 is turned around in b, v5
// and v6 are monomorphic in a, v6 with another allele in b).
TEST(MergePlink, ModesMatchPlink)
{
	for (int k = 1; k <= 5; k++) {
		SCOPED_TRACE("mode " + std::to_string(k));
		TempDir X_dir;
		parseOptions({ "--out", X_dir.file("res") });
		std::string S_t = fixture(k == 1 ? "afull.bed" : "a.bed");
		std::string S_s = fixture(k == 1 ? "bfull.bed" : "b.bed");
		std::unique_ptr<cIO> Cp_t = loadBed(S_t);
		// A text that is no file is the only line of the list
		std::string S_list = S_s + "," + otherExt(S_s.c_str(), "bim") + " " +
			otherExt(S_s.c_str(), "fam");
		cMergeIO C_merge(Cp_t.get(), S_list.c_str(), k);
		EXPECT_EQ(C_merge.getLines(), std::vector<std::string>{ S_list });
		expectSameAsPlink(*Cp_t, fixture("ref_mode" + std::to_string(k) + ".bed"));
	}
}

// An allele clash with c: "variant.err.lst" names the variants of
// plink1.9's clash-merge.missnp.
TEST(MergePlink, ClashListsPlinkMissnp)
{
	TempDir X_dir;
	auto fn_run = [&]() {
		parseOptions({ "--out", X_dir.file("res") });
		std::unique_ptr<cIO> Cp_t = loadBed(fixture("a.bed"));
		cMergeIO C_merge(Cp_t.get(), (fixture("c.bed") + " ").c_str(), 1);
	};
	EXPECT_EXIT(fn_run(), ExitedWithCode(1),
		HasSubstr("Found that [3] variants have uncompatible alleles, stop!"));
	std::vector<std::string> Sa = lines(X_dir.file("res.variant.err.lst"));
	ASSERT_FALSE(Sa.empty());
	std::vector<std::string> Sa_names, Sa_types;
	for (size_t l = 1; l < Sa.size(); l++) {
		std::vector<std::string> Sa_w = words(Sa[l]);
		ASSERT_EQ(Sa_w.size(), 6u) << Sa[l];
		Sa_names.push_back(Sa_w[0]);
		Sa_types.push_back(Sa_w[5]);
	}
	EXPECT_EQ(Sa_names, lines(fixture("clash-merge.missnp")));
	// v1 A/C against A/T, v2 A/G against C/T, v4 C/T against G/C
	EXPECT_EQ(Sa_types, (std::vector<std::string>{ "TRIALLELIC", "UNMATCH", "UNMATCH" }));
}

// A merge list naming BED, PED, TPED, LGEN and VCF datasets (the same data
// as b): each alone, and all five lines in one list file of any line
// length, give plink1.9's mode-2 merge; the companion options in force
// before the merge are back afterwards, and none leaks from one line to
// the next.
TEST(MergeList, EveryLayoutMatchesPlink)
{
	TempDir X_dir;
	// A path longer than any fixed buffer, with two dots in its name
	std::string S_long = X_dir.path();
	for (int k = 0; k < 3; k++) {
		S_long += "/" + std::string(200, 'd' + k);
		mkdir(S_long.c_str(), 0755);
	}
	for (const char* S_ext : { "bed", "bim", "fam" })
		writeFile(S_long + "/b.v2." + (strcmp(S_ext, "bed") ? S_ext : "BED"),
			testutil::readRaw(fixture(std::string("b.") + S_ext)));
	const std::vector<std::string> Sa_line = {
		fixture("b.bed") + "\t" + fixture("b.bim") + "," + fixture("b.fam"),
		S_long + "/b.v2.BED",
		fixture("b_ped.ped") + " " + fixture("b_ped.map"),
		fixture("b_tped.tped") + " " + fixture("b_tped.tfam"),
		fixture("b_lgen.lgen") + " " + fixture("b_lgen.map"),
		fixture("b_vcf.vcf") + " " + fixture("b.fam"),
	};
	for (size_t l = 0; l < Sa_line.size(); l++) {
		SCOPED_TRACE(Sa_line[l].substr(0, 120));
		parseOptions({ "--out", X_dir.file("res"), "--map", "keep.map" });
		registerVcfReader();
		std::unique_ptr<cIO> Cp_t = loadBed(fixture("a.bed"));
		std::string S_list = X_dir.file("list" + std::to_string(l));
		writeFile(S_list, Sa_line[l] + "\n");
		cMergeIO C_merge(Cp_t.get(), S_list.c_str(), 2);
		expectSameAsPlink(*Cp_t, fixture("ref_mode2.bed"));
		EXPECT_STREQ(OPTION()->S_map, "keep.map");
		EXPECT_FALSE(OPTION()->isAssigned("fam"));
		EXPECT_EQ(OPTION()->S_fam, nullptr);
	}
	// All lines in one list, CRLF line ends
	parseOptions({ "--out", X_dir.file("res") });
	registerVcfReader();
	std::unique_ptr<cIO> Cp_t = loadBed(fixture("a.bed"));
	std::string S_all;
	for (const std::string& S : Sa_line)
		S_all += S + "\r\n";
	writeFile(X_dir.file("all.lst"), S_all);
	{
		cMergeIO C_merge(Cp_t.get(), X_dir.file("all.lst").c_str(), 2);
		EXPECT_EQ(C_merge.getLines().size(), Sa_line.size());
	}
	expectSameAsPlink(*Cp_t, fixture("ref_mode2.bed"));
	EXPECT_FALSE(OPTION()->isAssigned("bim"));

	// A companion holds for its line only: after a VCF line with --fam, a
	// TPED line without one reads its own sample file (as written the TPED
	// would read the five samples of b.fam and stop at its one-sample lines)
	writeFile(X_dir.file("x.tped"), "1 v1 0 100 A C\n1 z9 0 900 G G\n");
	writeFile(X_dir.file("x.tfam"), "F9 I9 0 0 1 1\n");
	writeFile(X_dir.file("two.lst"), Sa_line.back() + "\n" + X_dir.file("x.tped") + "\n");
	{
		cMergeIO C_merge(Cp_t.get(), X_dir.file("two.lst").c_str(), 2);
	}
	EXPECT_EQ(Cp_t->N_sample, 9u);
	EXPECT_EQ(geno(*Cp_t, "I9", "z9"), Cp_t->Xa_vrt[vrtIndex(*Cp_t, "z9")].al2 == 'G' ? 2 : 0);
	EXPECT_EQ(geno(*Cp_t, "I1", "z9"), -9);
}

// Refusals, each naming its line: the mode is checked before the list is
// read (as written an invalid mode passed when no sample overlapped).
TEST(MergeList, Refusals)
{
	TempDir X_dir;
	writeFile(X_dir.file("empty.lst"), fixture("b.bed") + "\n\n");
	writeFile(X_dir.file("comma.lst"), "," + fixture("b.bed") + "\n");
	struct xCase {
		std::string S_list;
		int N_mode;
		std::vector<std::string> Sa_opt;
		std::string S_msg;
	} Xa[] = {
		{ X_dir.file("nosuch.bed"), 6, {}, "Invalid merge mode [6] assigned" },
		{ X_dir.file("nosuch.bed"), 0, {}, "Invalid merge mode [0] assigned" },
		{ X_dir.file("empty.lst"), 2, {}, "Empty line found on line [2]" },
		{ X_dir.file("comma.lst"), 2, { "--passemptyline" },
			"Extension must be assigned on line [1]!" },
		{ "nodot", 2, {}, "Extension must be assigned on line [1]!" },
		{ "x.gen", 2, {}, "Inappropriate filetype [0] assigned" },
		{ "x.gen", 2, {}, "Unsupported file extension [gen] on line [1]" },
	};
	for (const xCase& X : Xa) {
		SCOPED_TRACE(X.S_msg);
		auto fn_run = [&]() {
			std::vector<std::string> Sa_opt = X.Sa_opt;
			Sa_opt.push_back("--out");
			Sa_opt.push_back(X_dir.file("res"));
			parseOptions(Sa_opt);
			std::unique_ptr<cIO> Cp_t = loadBed(fixture("a.bed"));
			cMergeIO C_merge(Cp_t.get(), X.S_list.c_str(), X.N_mode);
		};
		EXPECT_EXIT(fn_run(), ExitedWithCode(1), HasSubstr(X.S_msg));
	}
	EXPECT_EXIT(runMerge(nullptr, "x.bed", "two"), ExitedWithCode(1),
		HasSubstr("Invalid merge mode [two] assigned"));

	// Phenotype kinds and genotype values
	auto fn_kinds = []() {
		parseOptions({});
		std::unique_ptr<cIO> Cp_t = makeSet({ "I1" }, { { "v", 'A', 'G' } }, { { 1 } }, 1.0, 0);
		std::unique_ptr<cIO> Cp_s = makeSet({ "I1" }, { { "v", 'A', 'G' } }, { { 1 } }, 1.5, 1);
		std::vector<std::map<int, int> > Xa_cons(1);
		merge("src", Cp_t.get(), Cp_s.get(), Xa_cons, 2);
	};
	EXPECT_EXIT(fn_kinds(), ExitedWithCode(1),
		HasSubstr("Phenotype type is different each other, cannot proceed!"));
	auto fn_geno = []() {
		parseOptions({});
		std::unique_ptr<cIO> Cp_t = makeSet({ "I1" }, { { "v", 'A', 'G' } }, { { 1 } });
		std::unique_ptr<cIO> Cp_s = makeSet({ "I2" }, { { "v", 'A', 'G' } }, { { 5 } });
		std::vector<std::map<int, int> > Xa_cons(1);
		merge("src", Cp_t.get(), Cp_s.get(), Xa_cons, 2);
	};
	EXPECT_EXIT(fn_geno(), ExitedWithCode(1), HasSubstr("Invalid genotype [5] found"));
}

// A source that adds a family (two founders and their child) and a child of
// two target founders: the added records point at the target's records
// (never at the deleted source), the founder flags, founder count and
// family map cover them, and finalisation and the family-structure walk run
// cleanly (as written the links pointed into the deleted source and the
// founder array was too short: use after free and out-of-bounds reads).
TEST(MergePedigree, AddedFamilyPassesFinalisation)
{
	TempDir X_dir;
	parseOptions({ "--out", X_dir.file("res") });
	registerPlinkReader();
	writeFile(X_dir.file("t.ped"),
		"F1 P1 0 0 1 1 A G A A\n"
		"F1 M1 0 0 2 2 A A A C\n"
		"F1 C1 P1 M1 1 1 A G A C\n");
	writeFile(X_dir.file("t.map"), "1 v1 0 100\n1 v2 0 200\n");
	writeFile(X_dir.file("s.ped"),
		"F1 C2 P1 M1 2 2 G G A C\n"
		"F1 P1 0 0 1 1 A G A A\n"
		"F9 Q1 0 0 1 1 A A C C\n"
		"F9 R1 0 0 2 2 A G A C\n"
		"F9 K1 Q1 R1 2 1 A G A C\n"
		"F9 K2 Q1 X1 1 2 A A A A\n");
	writeFile(X_dir.file("s.map"), "1 v1 0 100\n1 v2 0 200\n");
	std::unique_ptr<cIO> Cp_t(cIO::summon(FT_PED, X_dir.file("t.ped").c_str(), 0));
	{
		cMergeIO C_merge(Cp_t.get(), (X_dir.file("s.ped") + " " + X_dir.file("s.map")).c_str(), 2);
	}
	cIO& T = *Cp_t;
	ASSERT_EQ(T.N_sample, 8u);
	for (unsigned i = 0; i < T.N_sample; i++)
		EXPECT_EQ(T.Xa_sample[i]->N_idx, (int)i);
	auto fn_rec = [&](const char* S) { return &T.Xm_sample.at(S); };
	// C2 is linked to the target's parents, who list it
	EXPECT_EQ(fn_rec("C2")->Xp_pat, fn_rec("P1"));
	EXPECT_EQ(fn_rec("C2")->Xp_mat, fn_rec("M1"));
	EXPECT_EQ(fn_rec("P1")->Xp_childs.size(), 2u);
	// The added family: founders Q1, R1 and the placeholder X1
	EXPECT_EQ(fn_rec("K1")->Xp_pat, fn_rec("Q1"));
	EXPECT_EQ(fn_rec("K2")->Xp_mat, fn_rec("X1"));
	EXPECT_EQ(fn_rec("X1")->N_idx, -1);
	EXPECT_EQ(fn_rec("Q1")->Xp_mates.size(), 2u);
	ASSERT_EQ(T.Xm_family.count("F9"), 1u);
	const xFamily& X_f9 = T.Xm_family.at("F9");
	EXPECT_EQ(X_f9.N_size, 4u);
	std::vector<std::string> Sa_founder;
	for (const xSample* Xp : X_f9.Xp_founders)
		Sa_founder.push_back(Xp->S_IID);
	std::sort(Sa_founder.begin(), Sa_founder.end());
	EXPECT_EQ(Sa_founder, (std::vector<std::string>{ "Q1", "R1", "X1" }));
	EXPECT_EQ(T.N_founder, 4u);
	unsigned N_flag = 0;
	for (unsigned i = 0; i < T.N_sample; i++) {
		const xSample* Xp = T.Xa_sample[i];
		EXPECT_EQ(T.Ba_isFounder[i], (char)(!Xp->Xp_pat && !Xp->Xp_mat)) << Xp->S_IID;
		N_flag += T.Ba_isFounder[i];
	}
	EXPECT_EQ(N_flag, T.N_founder);
	EXPECT_NE(geno(T, "C2", "v1"), -9);

	T._finalize();
	EXPECT_EQ(T.N_sample, 8u);
	cFamStrAnalysis C_fam(&T);
	C_fam.run();
	std::vector<int> Na_f9 = T.Xm_family.at("F9").Na_memberIdx;
	std::sort(Na_f9.begin(), Na_f9.end());
	EXPECT_EQ(Na_f9.size(), 4u);
}
