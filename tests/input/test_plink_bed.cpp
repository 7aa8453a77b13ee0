// The binary PLINK reader against plink1.9: genotypes, missing counts,
// chromosome codes and selections on fixtures that plink1.9 made
// (tests/data/plink/make_plink.sh), the sample file's phenotype rules, the
// allele columns, and every refusal of a bad BED, BIM or FAM file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "dataset/io_qc.h"
#include "core/option.h"
#include "core/worker.h"
#include "input/plink.h"
#include "support/testutil.h"
#include "utils/genet.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::parseOptions;
using testutil::readRaw;
using testutil::TempDir;
using testutil::writeFile;

namespace {

std::string fixture(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/plink/" + S_name;
}

typedef std::vector<std::string> Row;

// Whitespace-separated rows of a text file.
std::vector<Row> table(const std::string& S_path)
{
	std::vector<Row> Xa;
	std::ifstream X_in(S_path);
	for (std::string S; std::getline(X_in, S);) {
		std::istringstream X_line(S);
		Row X;
		for (std::string S_tok; X_line >> S_tok;)
			X.push_back(S_tok);
		if (!X.empty())
			Xa.push_back(X);
	}
	return Xa;
}

cIO* load(const std::string& S_path, const std::vector<std::string>& Sa_opts = {})
{
	parseOptions(Sa_opts);
	registerPlinkReader();
	return cIO::summon(FT_BED, S_path.c_str(), 0);
}

// A fileset "<dir>/t" from a fixture's BIM and FAM and the given BED bytes.
std::string fileset(const TempDir& X_dir, const std::string& S_set, const std::string& S_bed)
{
	writeFile(X_dir.file("t.bed"), S_bed);
	writeFile(X_dir.file("t.bim"), readRaw(fixture(S_set + ".bim")));
	writeFile(X_dir.file("t.fam"), readRaw(fixture(S_set + ".fam")));
	return X_dir.file("t");
}

// plink1.9 numbers of the non-autosomes: 23 X, 24 Y, 25 XY, 26 MT.
int fromPlinkNumber(int N)
{
	switch (N) {
	case 23: return getChr("X");
	case 24: return getChr("Y");
	case 25: return getChr("XY");
	case 26: return getChr("MT");
	default: return N;
	}
}

std::set<std::string> keptIIDs(cIO* Cp)
{
	std::set<std::string> Xs;
	for (xSample* Xp : Cp->Xa_sample)
		Xs.insert(Xp->S_IID);
	return Xs;
}

std::set<std::string> keptVariants(cIO* Cp)
{
	std::set<std::string> Xs;
	for (const xVariant& X : Cp->Xa_vrt)
		Xs.insert(X.name);
	return Xs;
}

} // namespace

// Genotypes equal the additive recoding of plink1.9 (copies of the BIM
// column-5 allele, NA missing), the chromosome of each variant equals
// plink1.9's reading of the mixed names and numbers, the missing counts equal
// --missing, and the sample-major layout (with and without the ".bed" in the
// path) gives the same dataset as the variant-major one.
TEST(PlinkBed, MatchesPlinkRecodeAndMissing)
{
	for (const char* S_set : { "dummy", "sim" }) {
		for (int N_mode = 0; N_mode < 3; N_mode++) {
			SCOPED_TRACE(std::string(S_set) + " mode " + std::to_string(N_mode));
			TempDir X_dir;
			std::string S_path = fixture(std::string(S_set) + ".bed");
			if (N_mode == 1)
				S_path = fileset(X_dir, S_set, readRaw(fixture(std::string(S_set) + ".smaj.bed")));
			else if (N_mode == 2)
				S_path = fileset(X_dir, S_set, readRaw(fixture(std::string(S_set) + ".bed"))) +
					".bed";
			cIO* Cp = load(S_path);
			std::vector<Row> Xa_raw = table(fixture(std::string(S_set) + ".raw"));
			std::vector<Row> Xa_lmiss = table(fixture(std::string(S_set) + ".lmiss"));
			std::vector<Row> Xa_imiss = table(fixture(std::string(S_set) + ".imiss"));
			const unsigned N_S = (unsigned)Xa_raw.size() - 1, N_V = (unsigned)Xa_lmiss.size() - 1;
			ASSERT_EQ(Cp->N_sample, N_S);
			ASSERT_EQ(Cp->N_vrt, N_V);
			const int N_Y = getChr("Y");

			// Variants: names, counted allele, chromosome, missing count
			for (unsigned j = 0; j < N_V; j++) {
				const xVariant& X = Cp->Xa_vrt[j];
				const Row& X_l = Xa_lmiss[j + 1];
				EXPECT_EQ(Xa_raw[0][6 + j], std::string(X.name) + "_" + X.al2) << j;
				EXPECT_EQ(X.chr, fromPlinkNumber(std::stoi(X_l[0]))) << X.name;
				// plink1.9 counts chromosome Y among males only
				unsigned N_mis = 0;
				for (unsigned k = 0; k < N_S; k++)
					if (Cp->Na_data[k][j] == -9 && (X.chr != N_Y || Cp->Xa_sample[k]->N_sex == 1))
						N_mis++;
				EXPECT_EQ(N_mis, (unsigned)std::stoul(X_l[2])) << X.name;
			}
			// Samples: IDs, founders, genotypes, missing counts
			uint64_t N_total = 0;
			for (unsigned k = 0; k < N_S; k++) {
				const Row& X_r = Xa_raw[k + 1];
				const xSample* Xp = Cp->Xa_sample[k];
				EXPECT_EQ(Xp->S_FID, X_r[0]);
				EXPECT_EQ(Xp->S_IID, X_r[1]);
				EXPECT_EQ(Cp->Ba_isFounder[k], X_r[2] == "0" ? 1 : 0) << Xp->S_IID;
				EXPECT_EQ(Cp->Ra_pheno[0][k], std::stod(X_r[5])) << Xp->S_IID;
				unsigned N_all = 0, N_plink = 0;
				for (unsigned j = 0; j < N_V; j++) {
					int N_want = X_r[6 + j] == "NA" ? -9 : std::stoi(X_r[6 + j]);
					ASSERT_EQ(Cp->Na_data[k][j], N_want) << Xp->S_IID << " " << Cp->Xa_vrt[j].name;
					if (N_want == -9) {
						N_all++;
						if (Cp->Xa_vrt[j].chr != N_Y || Xp->N_sex == 1)
							N_plink++;
					}
				}
				EXPECT_EQ(N_plink, (unsigned)std::stoul(Xa_imiss[k + 1][3])) << Xp->S_IID;
				EXPECT_EQ(Xp->N_missGeno, N_all) << Xp->S_IID;
				EXPECT_EQ(Xp->B_isComplete, N_all ? -1 : 0) << Xp->S_IID;
				N_total += N_all;
			}
			EXPECT_EQ(Cp->N_missGeno, N_total);
			EXPECT_EQ(Cp->N_pheno, 1u);
			EXPECT_STREQ(Cp->getFormat(), "io.plink");
			EXPECT_EQ(Cp->N_sampMarked, 0u);
			delete Cp;
		}
	}
}

// The selections keep the samples and variants plink1.9 keeps with --remove,
// --keep, --chr and --extract range (tests/data/plink/sel.sh), in both
// layouts.
TEST(PlinkBed, SelectionsMatchPlink)
{
	TempDir X_dir;
	// The range file without plink's name column
	writeFile(X_dir.file("range.txt"), "2 5000 14000\nX 17000 21000\n");
	const std::string S_list = fixture("sel_list.txt");
	struct {
		std::vector<std::string> Sa_opts;
		const char* S_ref;
	} Xa_case[] = {
		{ { "--remsamp", S_list }, "sel_remsamp" },
		{ { "--selsamp", S_list }, "sel_selsamp" },
		{ { "--chr", "2,X,MT" }, "sel_chr" },
		{ { "--incrange", X_dir.file("range.txt") }, "sel_incrange" },
		{ { "--autoonly" }, "sel_autoonly" },
	};
	TempDir X_smaj;
	const std::string S_smaj = fileset(X_smaj, "dummy", readRaw(fixture("dummy.smaj.bed")));
	for (auto& X : Xa_case) {
		for (const std::string& S_path : { fixture("dummy"), S_smaj }) {
			SCOPED_TRACE(std::string(X.S_ref) + " " + S_path);
			cIO* Cp = load(S_path, X.Sa_opts);
			std::set<std::string> Xs_samp, Xs_vrt;
			for (const Row& X_r : table(fixture(std::string(X.S_ref) + ".fam")))
				Xs_samp.insert(X_r[1]);
			for (const Row& X_r : table(fixture(std::string(X.S_ref) + ".bim")))
				Xs_vrt.insert(X_r[1]);
			EXPECT_EQ(keptIIDs(Cp), Xs_samp);
			EXPECT_EQ(keptVariants(Cp), Xs_vrt);
			delete Cp;
		}
	}
}

// Kept genotypes of a selected sample-major dataset come from the kept
// samples' own blocks and columns: the same bytes as the variant-major load.
TEST(PlinkBed, SampleMajorWithExclusionsEqualsVariantMajor)
{
	TempDir X_dir;
	const std::string S_smaj = fileset(X_dir, "dummy", readRaw(fixture("dummy.smaj.bed")));
	const std::vector<std::string> Sa_opts = { "--remsamp", fixture("sel_list.txt"), "--chr",
		"2,X,MT" };
	cIO* Cp_v = load(fixture("dummy.bed"), Sa_opts);
	cIO* Cp_s = load(S_smaj, Sa_opts);
	ASSERT_EQ(Cp_v->N_sample, 10u);
	ASSERT_EQ(Cp_v->N_vrt, 20u);
	ASSERT_EQ(Cp_s->N_sample, Cp_v->N_sample);
	ASSERT_EQ(Cp_s->N_vrt, Cp_v->N_vrt);
	for (unsigned k = 0; k < Cp_v->N_sample; k++)
		for (unsigned j = 0; j < Cp_v->N_vrt; j++)
			ASSERT_EQ(Cp_s->Na_data[k][j], Cp_v->Na_data[k][j]) << k << " " << j;
	for (unsigned j = 0; j < Cp_v->N_vrt; j++)
		EXPECT_EQ(Cp_s->Xa_vrt[j].nmis, Cp_v->Xa_vrt[j].nmis);
	EXPECT_EQ(Cp_s->N_missGeno, Cp_v->N_missGeno);
	delete Cp_v;
	delete Cp_s;
}

// PLINK chromosome codes: numbers in PLINK's order (24 Y, 25 XY), names in
// any case, "chr" prefixes, leading zeros; anything else unknown.
TEST(PlinkBed, ChromosomeCodes)
{
	parseOptions({});
	struct {
		const char* S_code;
		const char* S_want;  // a name getChr reads, or null for -1
	} Xa_case[] = {
		{ "1", "1" }, { "05", "5" }, { "22", "22" }, { "23", "X" }, { "24", "Y" },
		{ "25", "XY" }, { "26", "MT" }, { "x", "X" }, { "chrY", "Y" }, { "Chr5", "5" },
		{ "CHRxy", "XY" }, { "mt", "MT" }, { "M", "MT" }, { "chrM", "MT" }, { "0", nullptr },
		{ "27", nullptr }, { "Un", nullptr }, { "5a", nullptr }, { "", nullptr },
		{ "99999999999", nullptr }, { "-1", nullptr },
	};
	for (auto& X : Xa_case)
		EXPECT_EQ(plinkChr(X.S_code), X.S_want ? getChr(X.S_want) : -1) << X.S_code;
	// A species with X, Y and MT only: PLINK's XY code names nothing there
	parseOptions({ "--species", "dog" });
	EXPECT_EQ(plinkChr("39"), getChr("X"));
	EXPECT_EQ(plinkChr("40"), getChr("Y"));
	EXPECT_EQ(plinkChr("41"), -1);
	EXPECT_EQ(plinkChr("42"), getChr("MT"));
}

// The allele columns: which character is allele 1 and 2, missing alleles,
// lines without alleles, --indel texts and --acgt translation.
TEST(PlinkBed, AlleleColumns)
{
	TempDir X_dir;
	// One sample, four variants in one byte: codes 00 01 10 11
	writeFile(X_dir.file("a.fam"), "F I 0 0 1 2\n");
	writeFile(X_dir.file("a.bed"), std::string("\x6c\x1b\x01\x00\x01\x02\x03", 7));
	writeFile(X_dir.file("a.bim"),
		"1 v1 0 10 A G\n1 v2 0 20 0 G\n1 v3 0 30 A 0\n1 v4 0.5 40\n");
	cIO* Cp = load(X_dir.file("a.bed"));
	ASSERT_EQ(Cp->N_vrt, 4u);
	// v3 "A 0": A is allele 2, the one code 00 counts twice. Prevents the
	// fault of naming it allele 1, which left genotype 2 with no allele and
	// lost A from every export.
	const char Xa_al[4][2] = { { 'G', 'A' }, { 'G', 0 }, { 0, 'A' }, { '1', '2' } };
	const signed char Na_geno[4] = { 2, -9, 1, 0 };
	for (unsigned j = 0; j < 4; j++) {
		EXPECT_EQ(Cp->Xa_vrt[j].al1, Xa_al[j][0]) << j;
		EXPECT_EQ(Cp->Xa_vrt[j].al2, Xa_al[j][1]) << j;
		EXPECT_EQ(Cp->Na_data[0][j], Na_geno[j]) << j;
	}
	EXPECT_EQ(Cp->Xa_vrt[3].gdist, 0.5);
	EXPECT_EQ(Cp->Xa_vrt[3].pos, 40);
	delete Cp;

	// --indel keeps the texts (allele 1 = column 6); --snvonly drops the indel
	writeFile(X_dir.file("a.bim"),
		"1 v1 0 10 AT G\n1 v2 0 20 C G \r\n1 v3 0 30 - G\n1 v4 0 40 T C\n");
	Cp = load(X_dir.file("a.bed"), { "--indel" });
	ASSERT_EQ(Cp->N_vrt, 4u);
	EXPECT_STREQ(Cp->Xa_vrt[0].indel1, "G");
	EXPECT_STREQ(Cp->Xa_vrt[0].indel2, "AT");
	EXPECT_STREQ(Cp->Xa_vrt[1].indel1, "G");
	EXPECT_EQ(Cp->Xa_vrt[0].al1, 0);
	delete Cp;
	Cp = load(X_dir.file("a.bed"), { "--indel", "--snvonly" });
	EXPECT_EQ(keptVariants(Cp), (std::set<std::string>{ "v2", "v4" }));
	EXPECT_EQ(Cp->Na_data[0][0], -9);
	EXPECT_EQ(Cp->Na_data[0][1], 0);
	delete Cp;
	Cp = load(X_dir.file("a.bed"), { "--indel", "--indelonly" });
	EXPECT_EQ(keptVariants(Cp), (std::set<std::string>{ "v1", "v3" }));
	delete Cp;

	// --acgt translates both alleles
	writeFile(X_dir.file("a.bim"), "1 v1 0 10 1 3\n1 v2 0 20 4 2\n1 v3 0 30 0 2\n1 v4 0 40 1 2\n");
	Cp = load(X_dir.file("a.bed"), { "--1234" });
	EXPECT_EQ(Cp->Xa_vrt[0].al1, 'G');
	EXPECT_EQ(Cp->Xa_vrt[0].al2, 'A');
	EXPECT_EQ(Cp->Xa_vrt[1].al1, 'C');
	EXPECT_EQ(Cp->Xa_vrt[1].al2, 'T');
	EXPECT_EQ(Cp->Xa_vrt[2].al1, 'C');
	EXPECT_EQ(Cp->Xa_vrt[2].al2, 0);
	delete Cp;
}

// FAM phenotypes: case/control codes as given, the missing text, other
// numbers continuous (a "0" warned about); --nopheno; a file without the
// column; identifiers under --sepid; Windows line ends.
TEST(PlinkBed, FamPhenotypes)
{
	TempDir X_dir;
	writeFile(X_dir.file("p.bim"), "1 v1 0 10 A G\n");
	writeFile(X_dir.file("p.bed"), std::string("\x6c\x1b\x01\x00", 4));
	struct {
		std::vector<std::string> Sa_opts;
		const char* S_fam;
		std::vector<double> Ra_want;
		char B_cont;
		int N_zero = 0;  // "0" tokens the warning counts (none: no warning)
	} Xa_case[] = {
		{ {}, "a a 0 0 1 1\nb b 0 0 2 2\r\nc c 0 0 1 -9\nd d 0 0 2 2\n", { 1, 2, -9, 2 }, 0 },
		{ {}, "a a 0 0 1 1\nb b 0 0 2 -9.0\nc c 0 0 1 0\nd d 0 0 2 2.5\n", { 1, -9, 0, 2.5 }, 1,
			1 },
		// Only the token "0" counts, not another spelling of zero
		{ {}, "a a 0 0 1 0\nb b 0 0 2 0.0\nc c 0 0 1 0\nd d 0 0 2 2\n", { 0, 0, 0, 2 }, 1, 2 },
		{ { "--1case" }, "a a 0 0 1 1\nb b 0 0 2 0\nc c 0 0 1 -9\nd d 0 0 2 1\n",
			{ 1, 0, -9, 1 }, 0 },
		{ { "--mispheno", "NA" }, "a a 0 0 1 NA\nb b 0 0 2 2\nc c 0 0 1 1\nd d 0 0 2 NA\n",
			{ -9, 2, 1, -9 }, 0 },
		{ {}, "a a 0 0 1\nb b 0 0 2\nc c 0 0 1\nd d 0 0 2\n", { -9, -9, -9, -9 }, 0 },
		// A short line leaves only its own phenotype missing: the phenotypes of
		// the lines after it are not lost
		{ {}, "a a 0 0 1 2\nb b 0 0 2\nc c 0 0 1 1\nd d 0 0 2 2\n", { 2, -9, 1, 2 }, 0 },
		{ { "--sepid", "_" }, "F_a 0 0 1 2\nF_b 0 0 2 1\nF_c 0 0 1 1\nF_d 0 0 2 2\n",
			{ 2, 1, 1, 2 }, 0 },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_fam);
		writeFile(X_dir.file("p.fam"), X.S_fam);
		cIO* Cp = nullptr;
		std::string S_log;
		{
			testutil::LogCapture X_log(X_dir.file("p.log"));
			Cp = load(X_dir.file("p"), X.Sa_opts);
			for (const std::string& S : X_log.lines())
				S_log += S + "\n";
		}
		if (X.N_zero) {
			EXPECT_THAT(S_log, HasSubstr("This file could be coded 0/1 but not assumed that. "
				"Please check it!"));
			EXPECT_THAT(S_log, HasSubstr("( 0 found " + std::to_string(X.N_zero) + " times )"));
		} else
			EXPECT_THAT(S_log, ::testing::Not(HasSubstr("coded 0/1")));
		ASSERT_EQ(Cp->N_sample, 4u);
		for (unsigned k = 0; k < 4; k++)
			EXPECT_EQ(Cp->Ra_pheno[0][k], X.Ra_want[k]) << k;
		EXPECT_EQ(Cp->Ba_isCont[0], X.B_cont);
		EXPECT_EQ(Cp->Xa_sample[3]->S_IID, "d");
		delete Cp;
	}
	writeFile(X_dir.file("p.fam"), "a a 0 0 1 x\nb b 0 0 2 2\nc c 0 0 1 1\nd d 0 0 2 2\n");
	cIO* Cp = load(X_dir.file("p"), { "--nopheno" });
	EXPECT_EQ(Cp->N_pheno, 0u);
	delete Cp;
}

// Each kept line of the FAM gets the record it registered, whatever became of
// the others: renamed duplicates (--dupnaming) keep their own line's
// phenotype, and records erased after the first pass (--filmf drops the
// excluded parents) are not reached through the per-line list.
TEST(PlinkBed, SampleRecordsByLine)
{
	TempDir X_dir;
	writeFile(X_dir.file("r.bim"), "1 v1 0 10 A G\n");
	writeFile(X_dir.file("r.bed"), std::string("\x6c\x1b\x01\x00", 4));
	writeFile(X_dir.file("drop.txt"), "F P\nF M\n");
	struct {
		std::vector<std::string> Sa_opts;
		const char* S_fam;
		std::vector<std::string> Sa_iid;   // kept samples in data order
		std::vector<double> Ra_pheno;
		std::vector<char> Ba_founder;
	} Xa_case[] = {
		{ { "--dupnaming" }, "F A 0 0 1 1\nF A 0 0 1 2\nF B 0 0 1 -9\nF A 0 0 1 2.5\n",
			{ "A", "A_1", "B", "A_2" }, { 1, 2, -9, 2.5 }, { 1, 1, 1, 1 } },
		{ { "--filmf", "--remsamp", X_dir.file("drop.txt") },
			"F P 0 0 1 1\nF M 0 0 2 1\nF C P M 1 2\nF D 0 0 2 1\n", { "C", "D" }, { 2, 1 },
			{ 1, 1 } },
		{ { "--remsamp", X_dir.file("drop.txt") },
			"F P 0 0 1 1\nF M 0 0 2 1\nF C P M 1 2\nF D 0 0 2 1\n", { "C", "D" }, { 2, 1 },
			{ 0, 1 } },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_fam);
		writeFile(X_dir.file("r.fam"), X.S_fam);
		cIO* Cp = load(X_dir.file("r"), X.Sa_opts);
		ASSERT_EQ(Cp->N_sample, X.Sa_iid.size());
		for (size_t k = 0; k < X.Sa_iid.size(); k++) {
			EXPECT_EQ(Cp->Xa_sample[k]->S_IID, X.Sa_iid[k]) << k;
			EXPECT_EQ(Cp->Xa_sample[k]->N_idx, (int)k) << k;
			EXPECT_EQ(Cp->Ra_pheno[0][k], X.Ra_pheno[k]) << k;
			EXPECT_EQ(Cp->Ba_isFounder[k], X.Ba_founder[k]) << k;
		}
		// Records of the excluded lines: gone with --filmf, else out of the data
		for (const char* S : { "P", "M" }) {
			auto X_it = Cp->Xm_sample.find(S);
			if (X_it != Cp->Xm_sample.end()) {
				EXPECT_EQ(X_it->second.N_idx, -1) << S;
			}
		}
		delete Cp;
	}
}

// The genotyping-rate rule: an all-missing sample is marked unless
// --nodata; --filgind and --incgind mark by rate; both layouts.
TEST(PlinkBed, GenotypingRate)
{
	TempDir X_dir;
	writeFile(X_dir.file("g.fam"), "a a 0 0 1 1\nb b 0 0 2 2\nc c 0 0 1 1\n");
	writeFile(X_dir.file("g.bim"), "1 v1 0 10 A G\n1 v2 0 20 A G\n");
	// a: 0 missing, b: all missing, c: one missing; variant-major and the same
	// genotypes sample-major
	const std::string S_vmaj("\x6c\x1b\x01\x14\x04", 5);
	const std::string S_smaj("\x6c\x1b\x00\x00\x05\x01", 6);
	struct {
		std::vector<std::string> Sa_opts;
		std::vector<char> Ba_want;
	} Xa_case[] = {
		{ {}, { 0, 1, 0 } },
		{ { "--nodata" }, { 0, 0, 0 } },
		{ { "--filgind", "<0.6" }, { 0, 1, 1 } },
		{ { "--incgind", ">0.9" }, { 0, 1, 1 } },
		{ { "--nodata", "--incgind", ">0.4" }, { 0, 1, 0 } },
	};
	for (const std::string& S_bed : { S_vmaj, S_smaj })
		for (auto& X : Xa_case) {
			writeFile(X_dir.file("g.bed"), S_bed);
			cIO* Cp = load(X_dir.file("g.bed"), X.Sa_opts);
			ASSERT_EQ(Cp->N_sample, 3u);
			EXPECT_EQ(Cp->Ba_sampMark, X.Ba_want) << X.Sa_opts.size();
			unsigned N_marked = 0;
			for (char B : X.Ba_want)
				N_marked += B;
			EXPECT_EQ(Cp->N_sampMarked, N_marked);
			EXPECT_EQ(Cp->Xa_sample[1]->N_missGeno, 2u);
			EXPECT_EQ(Cp->Xa_sample[2]->N_missGeno, 1u);
			EXPECT_EQ(Cp->Na_data[2][0], -9);
			EXPECT_EQ(Cp->Na_data[2][1], 2);
			EXPECT_EQ(Cp->Xa_vrt[0].nmis, 2u);
			delete Cp;
		}
}

// Every refusal stops the run with its code, naming the file (and the line
// for text files).
TEST(PlinkBed, Refusals)
{
	TempDir X_dir;
	const std::string S_bed = readRaw(fixture("dummy.bed"));
	const std::string S_bim = readRaw(fixture("dummy.bim"));
	const std::string S_fam = readRaw(fixture("dummy.fam"));
	// Two samples, one variant
	const std::string S_small("\x6c\x1b\x01\x00", 4);
	struct {
		std::string S_bed, S_bim, S_fam;
		bool B_gz;       // the BED gzip-compressed (sizes found while reading)
		std::vector<std::string> Sa_opts;
		std::vector<std::string> Sa_error;
	} Xa_case[] = {
		{ "", S_bim, S_fam, false, {},
			{ "INVL_BEDSIGNATURE", "Invalid BED file signature, cannot read of [" } },
		{ "\x6c", S_bim, S_fam, false, {},
			{ "FAIL_READ_BEDSIG", "Failed to read the signature of input BED file" } },
		{ "\x6c\x1b", S_bim, S_fam, false, {}, { "FAIL_READ_BEDSIG" } },
		{ "\x6d\x1b\x01", S_bim, S_fam, false, {},
			{ "INVL_BEDVERSION", "Unsupported or invalid BED file of [" } },
		{ "\x6c\x1c\x01", S_bim, S_fam, false, {}, { "INVL_BEDVERSION" } },
		{ S_bed.substr(0, S_bed.size() - 1), S_bim, S_fam, false, {},
			{ "INVL_BEDSIZE", "BED size is smaller than expected, possibly error? [40 variants*13 "
				"samples] of [" } },
		{ S_bed + "x", S_bim, S_fam, false, {}, { "BED size is larger than expected" } },
		{ S_bed.substr(0, S_bed.size() - 1), S_bim, S_fam, true, {},
			{ "BED size is smaller than expected" } },
		{ S_bed + "x", S_bim, S_fam, true, {}, { "BED size is larger than expected" } },
		// A BIM line with one column too many: more than one character of allele 2
		{ S_bed, "1 v1 0 10 A G\n1 v2 0 20 A G\n1 v3 0 30 A G x\n", S_fam, false, {},
			{ "CANT_GETINDEL_WO_INDEL", "Indel variant found at [3] line, but cannot proceed "
				"without --indel of [" } },
		// With --indel the extra column would otherwise become part of allele 1
		{ S_bed, "1 v1 0 10 A G\n1 v2 0 20 A G\n1 v3 0 30 A G x\n", S_fam, false, { "--indel" },
			{ "BIM file has more than six columns in line [3] of [" } },
		{ S_bed, "1 v1 0 10 A G\n1 v2 0 2e3 A G\n", S_fam, false, {},
			{ "INVL_VARIANTPOS", "Variant [v2] have invalid position [2e3] in line [2] of [" } },
		{ S_bed, "1 v1 0 -10 A G\n", S_fam, false, {},
			{ "Variant [v1] have invalid position [-10] in line [1]" } },
		// 2^32 + 5 would wrap to 5 in 32 bits
		{ S_bed, "1 v1 0 10 A G\n1 v2 0 4294967301 A G\n", S_fam, false, {},
			{ "Variant [v2] has position [4294967301] outside the supported range "
				"[0, 2147483647] in line [2] of [" } },
		{ S_bed, "1 v1 0 2147483648 A G\n", S_fam, false, {}, { "outside the supported range" } },
		{ S_bed, "1 v1 0 10 A G\n1 v2 0\n", S_fam, false, {},
			{ "INVL_FILE_INCMPL", "[BIM file] file [", "have incomplete data in line [2]" } },
		{ S_bed, "1 v1 0 10 A\n", S_fam, false, {}, { "have incomplete data in line [1]" } },
		{ S_bed, "1 v1 0 10\n", S_fam, false, { "--1234" }, { "have incomplete data in line [1]" } },
		// A distance that is not a number is refused, not read as 0
		{ S_bed, "1 v1 x 10 A G\n", S_fam, false, {},
			{ "INVL_FILE_INVALID_DESC", "have invalid genetic distance [x] in line [1]" } },
		{ S_bed, "1 v1 0 10 1 5\n", S_fam, false, { "--1234" },
			{ "1st allele [code 53] in variant [v1] is not in --acgt in line [1]" } },
		{ S_bed, "1 v1 0 10 5 1\n", S_fam, false, { "--1234" },
			{ "2nd allele [code 53] in variant [v1] is not in --acgt" } },
		{ S_bed, "1 v1 0 10 1 25\n", S_fam, false, { "--1234", "--indel" },
			{ "Character [5] in 1st indel on variant [v1] is not in --acgt" } },
		{ S_small, "1 v1 0 10 A G\n", "a a 0 0 1 1\nb b 0 0 2 abc\n", false, {},
			{ "INVL_FILE_INVALID_DESC", "[FAM file] file [", "have invalid phenotype [abc] in line "
				"[2]" } },
		// A number followed by text is refused, not read as the case code 2
		{ S_small, "1 v1 0 10 A G\n", "a a 0 0 1 1\nb b 0 0 2 2x\n", false, {},
			{ "have invalid phenotype [2x] in line [2]" } },
		// Refusals of the sample lines name the file, the line and what is wrong
		// (a short line gave "Null pointer given to make string", an empty
		// file a BED size refusal naming the BED alone)
		{ S_small, "1 v1 0 10 A G\n", "a a 0 0 1 1\nb b 0 0\n", false, {},
			{ "INVL_FILE_INCMPL", "[Sample] file [", "have incomplete data in line [2] : [4] "
				"column(s), [5] needed (FID, IID, father, mother, sex)" } },
		{ S_small, "1 v1 0 10 A G\n", "a a 0 0 1 1\n\nb\n", false, { "--noparent" },
			{ "have incomplete data in line [3] : [1] column(s), [3] needed (FID, IID, sex)" } },
		{ S_small, "1 v1 0 10 A G\n", "", false, {},
			{ "NULL_FILEWITHDESC", "[FAM file] file [", "t.fam] have no contents" } },
		{ S_small, "1 v1 0 10 A G\n", "\n \t\n", false, {}, { "t.fam] have no contents" } },
		// Beyond the double range, as "inf" (1e400 was read as 1e308)
		{ S_small, "1 v1 0 10 A G\n", "a a 0 0 1 1\nb b 0 0 2 1e400\n", false, {},
			{ "have invalid phenotype [1e400] in line [2]" } },
		{ S_small, "1 v1 0 10 A G\n", "a a 0 0 1 -0.01e311\nb b 0 0 2 1\n", false, {},
			{ "have invalid phenotype [-0.01e311] in line [1]" } },
		{ S_small, "1 v1 0 10 A G\n", "a a 0 0 1 1\nb b 0 0 2 inf\n", false, {},
			{ "have invalid phenotype [inf] in line [2]" } },
		// The file line after blank lines, not the record's number (a
		// duplicate on line 4 was "line [2]")
		{ S_small, "1 v1 0 10 A G\n", "\na a 0 0 1 1\n \na a 0 0 2 1\n", false, {},
			{ "Sample [a:a] have duplicated record in line [4] of [" } },
		{ S_small, "1 v1 0 10 A G\n", "\na a 0 0 1 1\n\nb b a 0 2 1\n", false, {},
			{ "CANT_ONESIDE_PARENT", "at line [4] of [" } },
		{ S_small, "1 v1 0 10 A G\n", "\n\nb b 0 0 2 1\na a b c 1 1\n", false, {},
			{ "registered as the father of [a:a] but have unmatched information at line [4] of [" } },
		// Lines without a record are skipped but counted in the line numbers
		{ S_small, "\n1 v1 0 2e3 A G\n", "a a 0 0 1 1\nb b 0 0 2 2\n", false, {},
			{ "Variant [v1] have invalid position [2e3] in line [2] of [" } },
		{ S_small, "1 v1 0 10 A G\n", "a a 0 0 1 1\n \t\nb b 0 0 2 abc\n", false, {},
			{ "have invalid phenotype [abc] in line [3]" } },
		// Runs of blank lines, and a token after a line without a phenotype
		{ S_small, "1 v1 0 10 A G\n", "\n\na a 0 0 1\n\nb b 0 0 2 1\n \n\nc c 0 0 1 abc\n",
			false, {}, { "have invalid phenotype [abc] in line [8]" } },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.Sa_error.back());
		if (X.B_gz)
			testutil::writeGzip(X_dir.file("t.bed"), X.S_bed);
		else
			writeFile(X_dir.file("t.bed"), X.S_bed);
		writeFile(X_dir.file("t.bim"), X.S_bim);
		writeFile(X_dir.file("t.fam"), X.S_fam);
		parseOptions(X.Sa_opts);
		registerPlinkReader();
		std::string S_path = X_dir.file("t");
		for (const std::string& S_frag : X.Sa_error)
			EXPECT_EXIT(cIO::summon(FT_BED, S_path.c_str(), 0), ExitedWithCode(1),
				HasSubstr(S_frag));
	}
}

// Files that are not there, standard input without --bim/--fam, and the
// file types this reader does not read.
TEST(PlinkBed, MissingInputsAndTypes)
{
	TempDir X_dir;
	parseOptions({});
	registerPlinkReader();
	const std::string S_none = X_dir.file("none");
	EXPECT_EXIT(cIO::summon(FT_BED, S_none.c_str(), 0), ExitedWithCode(1),
		HasSubstr(S_none + ".bed"));
	writeFile(X_dir.file("t.bed"), readRaw(fixture("dummy.bed")));
	EXPECT_EXIT(cIO::summon(FT_BED, X_dir.file("t").c_str(), 0), ExitedWithCode(1),
		HasSubstr(X_dir.file("t.bim")));
	writeFile(X_dir.file("t.bim"), readRaw(fixture("dummy.bim")));
	EXPECT_EXIT(cIO::summon(FT_BED, X_dir.file("t").c_str(), 0), ExitedWithCode(1),
		HasSubstr(X_dir.file("t.fam")));
	// Standard input without the sibling files
	for (const std::vector<std::string>& Sa_opts : std::vector<std::vector<std::string> >{
			{}, { "--bim", fixture("dummy.bim") }, { "--fam", fixture("dummy.fam") } }) {
		parseOptions(Sa_opts);
		registerPlinkReader();
		EXPECT_EXIT(cIO::summon(FT_BED, ".", 0), ExitedWithCode(1),
			HasSubstr("[BED loading from STDIN] is not allowed without [--bim and --fam] option"));
	}
	parseOptions({});
	registerPlinkReader();
	EXPECT_EXIT(cIO::summon(FT_PLINK14, "x", 0), ExitedWithCode(1),
		HasSubstr("SYSERR: Unexpected filetype in PLINK I/O"));
}

// --bim and --fam name the sibling files; the BED may be gzip-compressed;
// the FAM of a ".bed.gz" is found beside it.
TEST(PlinkBed, AlternativeAndCompressedFiles)
{
	TempDir X_dir;
	testutil::writeGzip(X_dir.file("g.bed.gz"), readRaw(fixture("dummy.bed")));
	writeFile(X_dir.file("g.bim"), readRaw(fixture("dummy.bim")));
	writeFile(X_dir.file("g.fam"), readRaw(fixture("dummy.fam")));
	cIO* Cp_ref = load(fixture("dummy.bed"));
	cIO* Cp_gz = load(X_dir.file("g.bed.gz"));
	cIO* Cp_alt = load(X_dir.file("g.bed.gz"), { "--bim", fixture("dummy.bim"), "--fam",
		fixture("dummy.fam") });
	for (cIO* Cp : { Cp_gz, Cp_alt }) {
		ASSERT_EQ(Cp->N_sample, Cp_ref->N_sample);
		ASSERT_EQ(Cp->N_vrt, Cp_ref->N_vrt);
		for (unsigned k = 0; k < Cp->N_sample; k++)
			for (unsigned j = 0; j < Cp->N_vrt; j++)
				ASSERT_EQ(Cp->Na_data[k][j], Cp_ref->Na_data[k][j]);
	}
	delete Cp_ref;
	delete Cp_gz;
	delete Cp_alt;
}

// Empty and blank-only lines of the FAM and BIM files hold no record: the
// files load to the dataset of the same files without them, with and without
// --varresize (the subset is drawn over the records). An empty last line of
// a FAM file used to stop the run through the tokenizer, and an empty BIM
// line ended the variant list there.
TEST(PlinkBed, BlankLinesSkipped)
{
	TempDir X_dir;
	writeFile(X_dir.file("b.bed"), readRaw(fixture("dummy.bed")));
	writeFile(X_dir.file("b.bim"), testutil::withBlankLines(readRaw(fixture("dummy.bim"))));
	writeFile(X_dir.file("b.fam"), testutil::withBlankLines(readRaw(fixture("dummy.fam"))));
	for (const std::vector<std::string>& Sa_opts : std::vector<std::vector<std::string> >{
		{}, { "--varresize", "10" } }) {
		srandom(17);
		cIO* Cp_ref = load(fixture("dummy"), Sa_opts);
		srandom(17);
		cIO* Cp = load(X_dir.file("b"), Sa_opts);
		ASSERT_EQ(Cp->N_sampOrig, Cp_ref->N_sampOrig);
		ASSERT_EQ(Cp->N_vrtOrig, Cp_ref->N_vrtOrig);
		ASSERT_EQ(Cp->N_sample, Cp_ref->N_sample);
		ASSERT_EQ(Cp->N_vrt, Cp_ref->N_vrt);
		for (unsigned k = 0; k < Cp->N_sample; k++) {
			EXPECT_EQ(Cp->Xa_sample[k]->S_IID, Cp_ref->Xa_sample[k]->S_IID);
			EXPECT_EQ(Cp->Ra_pheno[0][k], Cp_ref->Ra_pheno[0][k]);
			for (unsigned j = 0; j < Cp->N_vrt; j++)
				ASSERT_EQ(Cp->Na_data[k][j], Cp_ref->Na_data[k][j]) << k << " " << j;
		}
		for (unsigned j = 0; j < Cp->N_vrt; j++) {
			EXPECT_STREQ(Cp->Xa_vrt[j].name, Cp_ref->Xa_vrt[j].name);
			EXPECT_EQ(Cp->Xa_vrt[j].al1, Cp_ref->Xa_vrt[j].al1);
			EXPECT_EQ(Cp->Xa_vrt[j].al2, Cp_ref->Xa_vrt[j].al2);
		}
		delete Cp;
		delete Cp_ref;
	}
}

// --varresize keeps a random subset of the BIM lines of the asked size (a
// count, or a share of the lines), and everything when it asks for more.
TEST(PlinkBed, VariantResize)
{
	struct {
		const char* S_value;
		unsigned N_want;
	} Xa_case[] = { { "10", 10 }, { "0.25", 10 }, { "0.5", 20 }, { "100", 40 } };
	for (auto& X : Xa_case) {
		cIO* Cp = load(fixture("dummy.bed"), { "--varresize", X.S_value });
		EXPECT_EQ(Cp->N_vrt, X.N_want) << X.S_value;
		EXPECT_EQ(Cp->N_vrtOrig, 40u);
		// The kept variants keep their own genotype columns
		cIO* Cp_all = load(fixture("dummy.bed"));
		for (unsigned j = 0, v = 0; j < Cp->N_vrt; j++) {
			while (strcmp(Cp_all->Xa_vrt[v].name, Cp->Xa_vrt[j].name))
				v++;
			for (unsigned k = 0; k < Cp->N_sample; k++)
				ASSERT_EQ(Cp->Na_data[k][j], Cp_all->Na_data[k][v]);
		}
		delete Cp_all;
		delete Cp;
	}
}

// The identifier columns of PED lines under --nofid, --sepid and --ignorefid.
TEST(PlinkBed, IdentifierColumns)
{
	struct {
		std::vector<std::string> Sa_opts;
		const char* S_line;
		const char* S_fid;
		const char* S_iid;
		const char* S_rest;  // null when the line ends after the IDs
	} Xa_case[] = {
		{ {}, "F1 I1 0 0 1", "F1", "I1", "0 0 1" },
		{ { "--nofid" }, "I1 0 0", "I1", "I1", "0 0" },
		{ { "--ignorefid" }, "F1\tI1\t0", "I1", "I1", "0" },
		{ { "--sepid", "_" }, "F1_I1 0", "F1", "I1", "0" },
		{ { "--sepid", "::" }, "F1::I_1", "F1", "I_1", nullptr },
		{ {}, "F1 I1\r\n", "F1", "I1", nullptr },
	};
	for (auto& X : Xa_case) {
		parseOptions(X.Sa_opts);
		std::string S_line = X.S_line, S_fid, S_iid;
		char* Sp_rest = loadFIDIID(&S_line[0], S_fid, S_iid);
		EXPECT_EQ(S_fid, X.S_fid) << X.S_line;
		EXPECT_EQ(S_iid, X.S_iid) << X.S_line;
		if (X.S_rest)
			EXPECT_STREQ(Sp_rest, X.S_rest) << X.S_line;
		else
			EXPECT_EQ(Sp_rest, nullptr) << X.S_line;
	}
	parseOptions({ "--sepid", "_" });
	std::string S_line = "F1I1 0 0";
	std::string S_fid, S_iid;
	EXPECT_EXIT(loadFIDIID(&S_line[0], S_fid, S_iid), ExitedWithCode(1),
		HasSubstr("IID [F1I1] does not have valid separator [_]"));
}

// A dataset large enough to span several read blocks and decoding tiles,
// with excluded samples and variants scattered through it (or every variant
// kept, so that tiles are full): both layouts, and the variant-major decode
// with and without the 32-byte registers, give every kept genotype the
// value of its 2-bit code and the same missing counts.
TEST(PlinkBed, LargeBlocksBothLayouts)
{
	const unsigned N_S = 20001, N_V = 900;
	TempDir X_dir;
	std::string S_fam, S_bim;
	for (unsigned i = 0; i < N_S; i++)
		S_fam += "s" + std::to_string(i) + " s" + std::to_string(i) + " 0 0 1 2\n";
	for (unsigned v = 0; v < N_V; v++)
		S_bim += std::string((v / 7) % 3 ? "1" : "2") + " v" + std::to_string(v) + " 0 " +
			std::to_string(v + 1) + " A G\n";
	// Codes from a fixed pseudo-random sequence
	std::vector<unsigned char> Na_code((size_t)N_S * N_V);
	uint32_t N_state = 12345;
	for (unsigned char& N : Na_code) {
		N_state = N_state * 1103515245u + 12345u;
		N = (unsigned char)((N_state >> 16) & 3);
	}
	auto code = [&](unsigned i, unsigned v) { return Na_code[(size_t)v * N_S + i]; };
	std::string S_vmaj("\x6c\x1b\x01", 3), S_smaj("\x6c\x1b\x00", 3);
	for (unsigned v = 0; v < N_V; v++) {
		std::string S_blk((N_S + 3) / 4, '\0');
		for (unsigned i = 0; i < N_S; i++)
			S_blk[i / 4] = (char)(S_blk[i / 4] | (code(i, v) << (2 * (i % 4))));
		S_vmaj += S_blk;
	}
	for (unsigned i = 0; i < N_S; i++) {
		std::string S_blk((N_V + 3) / 4, '\0');
		for (unsigned v = 0; v < N_V; v++)
			S_blk[v / 4] = (char)(S_blk[v / 4] | (code(i, v) << (2 * (v % 4))));
		S_smaj += S_blk;
	}
	writeFile(X_dir.file("v.fam"), S_fam);
	writeFile(X_dir.file("v.bim"), S_bim);
	writeFile(X_dir.file("v.bed"), S_vmaj);
	writeFile(X_dir.file("s.fam"), S_fam);
	writeFile(X_dir.file("s.bim"), S_bim);
	writeFile(X_dir.file("s.bed"), S_smaj);
	writeFile(X_dir.file("rem.txt"), "s0 s0\ns3 s3\ns4 s4\ns9999 s9999\ns20000 s20000\n");
	const signed char Na_value[4] = { 2, -9, 1, 0 };
	// Variant-major blocks are decoded on the pool when it has threads
	for (int N_thread : { 0, 3 })
	for (const char* S_set : { "v.bed", "s.bed" })
	for (bool B_every : { false, true })
	for (bool B_wide : { true, false }) {
		if (!B_wide && S_set[0] == 's')
			continue;
		SCOPED_TRACE(std::string(S_set) + " threads " + std::to_string(N_thread) +
			(B_every ? " every variant" : " chromosome 1") + (B_wide ? "" : " 16-byte"));
		if (N_thread)
			WORKER()->init(N_thread);
		plinkWideDecode(B_wide);
		std::vector<std::string> Sa_args = { "--remsamp", X_dir.file("rem.txt"), "--nodata" };
		if (!B_every)
			Sa_args.insert(Sa_args.end(), { "--chr", "1" });
		cIO* Cp = load(X_dir.file(S_set), Sa_args);
		plinkWideDecode(true);
		WORKER()->clear();
		ASSERT_EQ(Cp->N_sample, N_S - 5);
		std::vector<unsigned> Na_v;
		for (unsigned v = 0; v < N_V; v++)
			if (B_every || (v / 7) % 3)
				Na_v.push_back(v);
		ASSERT_EQ(Cp->N_vrt, Na_v.size());
		uint64_t N_mis = 0;
		std::vector<unsigned> Na_vrtMis(Cp->N_vrt, 0);
		for (unsigned k = 0; k < Cp->N_sample; k++) {
			unsigned i = (unsigned)std::stoul(Cp->Xa_sample[k]->S_IID.substr(1));
			unsigned N_row = 0;
			for (unsigned j = 0; j < Cp->N_vrt; j++) {
				signed char N_want = Na_value[code(i, Na_v[j])];
				ASSERT_EQ(Cp->Na_data[k][j], N_want) << i << " " << Na_v[j];
				N_row += N_want == -9;
				Na_vrtMis[j] += N_want == -9;
			}
			EXPECT_EQ(Cp->Xa_sample[k]->N_missGeno, N_row);
			N_mis += N_row;
		}
		EXPECT_EQ(Cp->N_missGeno, N_mis);
		// Per variant, the removed samples' missing calls are not counted
		for (unsigned j = 0; j < Cp->N_vrt; j++)
			ASSERT_EQ(Cp->Xa_vrt[j].nmis, Na_vrtMis[j]) << Na_v[j];
		// The reader vouches for these records: the call-rate tables take them
		std::vector<uint64_t> Na_s(Cp->N_sample, 0), Na_r(Cp->N_vrt, 0);
		ASSERT_TRUE(missingFromRecords(Cp, Na_s, Na_r));
		EXPECT_EQ(Na_r, std::vector<uint64_t>(Na_vrtMis.begin(), Na_vrtMis.end()));
		EXPECT_EQ(Na_s[0], Cp->Xa_sample[0]->N_missGeno);
		delete Cp;
	}
}
