// The text PLINK readers against the binary one: one plink1.9 dataset
// written as PED/MAP (letters and 1/2), RAW and LGEN (also shuffled) loads to
// the samples, variants and genotypes of its BED (tests/data/plink_text,
// made by make_text.sh). Then the PED allele coding table, the conversion
// (allele choice, third alleles, --acgt), the column options, the RAW tokens,
// every refusal of the PED/RAW reader and thread invariance of the
// conversion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/worker.h"
#include "input/plink.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "utils/genet.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::parseOptions;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;
using testutil::names;

namespace {

std::string fixture(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/plink_text/" + S_name;
}

std::unique_ptr<cIO> load(_xFileType X_type, const std::string& S_path,
	const std::vector<std::string>& Sa_opts = {})
{
	parseOptions(Sa_opts);
	registerPlinkReader();
	return std::unique_ptr<cIO>(cIO::summon(X_type, S_path.c_str(), 0));
}

// The pool with a given number of threads for the scope.
struct xPool {
	explicit xPool(int N) { WORKER()->init(N); }
	~xPool() { WORKER()->clear(); }
};

// Copies of an allele character in a stored genotype (-9 missing).
int copies(const xVariant& X, signed char N_geno, char C)
{
	if (N_geno == -9)
		return -9;
	if (C == X.al2)
		return N_geno;
	if (C == X.al1)
		return 2 - N_geno;
	return 0;
}

// Allele columns 5 and 6 of the reference BIM.
std::vector<std::pair<char, char> > bimAlleles()
{
	std::vector<std::pair<char, char> > Xa;
	std::ifstream X_in(fixture("ref.bim"));
	for (std::string S; std::getline(X_in, S);) {
		std::istringstream X_line(S);
		std::string S_c, S_n, S_g, S_p, S_a1, S_a2;
		X_line >> S_c >> S_n >> S_g >> S_p >> S_a1 >> S_a2;
		Xa.push_back({ S_a1[0], S_a2[0] });
	}
	return Xa;
}

// A PED file and its MAP in a folder; returns the PED path.
std::string pedSet(const TempDir& X_dir, const std::string& S_ped, const std::string& S_map)
{
	writeFile(X_dir.file("t.ped"), S_ped);
	writeFile(X_dir.file("t.map"), S_map);
	return X_dir.file("t.ped");
}

std::string mapOf(unsigned N_vrt)
{
	std::string S;
	for (unsigned v = 0; v < N_vrt; v++)
		S += "1 v" + std::to_string(v + 1) + " 0 " + std::to_string((v + 1) * 100) + "\n";
	return S;
}

} // namespace

// Every text layout of the plink1.9 dataset holds the BED's samples (IDs,
// parents, sex, phenotype), variants (names, chromosome codes 23-26 of the
// MAP read as X, Y, XY, MT, positions) and genotypes: the copies of each BIM
// allele agree call by call, and so do the missing counts per sample, per
// variant and in total.
TEST(PlinkPed, TextLayoutsEqualBed)
{
	std::unique_ptr<cIO> Cp_bed = load(FT_BED, fixture("ref"));
	const cIO& B = *Cp_bed;
	ASSERT_EQ(B.N_sample, 17u);
	ASSERT_EQ(B.N_vrt, 60u);
	ASSERT_GT(B.N_missGeno, 0u);
	ASSERT_LT(B.N_founder, B.N_sample);
	const std::vector<std::pair<char, char> > Xa_al = bimAlleles();
	// MAP and FAM files with lines that hold no record (an empty MAP line
	// used to end the variant list, an empty last FAM line to stop the run)
	TempDir X_dir;
	writeFile(X_dir.file("blank.map"), testutil::withBlankLines(readFile(fixture("ref.map"))));
	writeFile(X_dir.file("blank.fam"), testutil::withBlankLines(readFile(fixture("ref.fam"))));

	struct {
		_xFileType X_type;
		const char* S_file;
		std::vector<std::string> Sa_opts;
		char B_12;    // alleles written as 1 (BIM column 5) and 2
		char B_raw;   // additive counts of the column-5 allele, no positions
	} Xa_case[] = {
		{ FT_PED, "ref", {}, 0, 0 },
		{ FT_PED, "ref.ped", { "--map", fixture("ref.map") }, 0, 0 },
		{ FT_PED, "ref12", {}, 1, 0 },
		{ FT_PED, "ref.raw", { "--misgeno", "NA" }, 0, 1 },
		{ FT_LGEN, "ref.lgen", {}, 0, 0 },
		{ FT_LGEN, "shuf.lgen", { "--map", fixture("ref.map"), "--fam", fixture("ref.fam") },
			0, 0 },
		{ FT_PED, "ref.ped", { "--map", X_dir.file("blank.map") }, 0, 0 },
		{ FT_LGEN, "shuf.lgen", { "--map", X_dir.file("blank.map"), "--fam",
			X_dir.file("blank.fam") }, 0, 0 },
	};
	for (auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_file);
		std::unique_ptr<cIO> Cp = load(X_case.X_type, fixture(X_case.S_file), X_case.Sa_opts);
		const cIO& T = *Cp;
		ASSERT_EQ(T.N_sample, B.N_sample);
		ASSERT_EQ(T.N_vrt, B.N_vrt);
		EXPECT_EQ(T.N_founder, B.N_founder);
		EXPECT_EQ(T.N_missGeno, B.N_missGeno);
		EXPECT_STREQ(Cp->getFormat(), "io.plink");
		for (unsigned k = 0; k < B.N_sample; k++) {
			const xSample& S = *T.Xa_sample[k];
			const xSample& R = *B.Xa_sample[k];
			EXPECT_EQ(S.S_FID, R.S_FID);
			EXPECT_EQ(S.S_IID, R.S_IID);
			EXPECT_EQ(S.N_sex, R.N_sex) << R.S_IID;
			EXPECT_EQ(S.Xp_pat ? S.Xp_pat->S_IID : "", R.Xp_pat ? R.Xp_pat->S_IID : "");
			EXPECT_EQ(S.N_idx, (int)k);
			EXPECT_EQ(T.Ba_isFounder[k], B.Ba_isFounder[k]) << R.S_IID;
			EXPECT_EQ(T.Ra_pheno[0][k], B.Ra_pheno[0][k]) << R.S_IID;
			EXPECT_EQ(S.N_missGeno, R.N_missGeno) << R.S_IID;
			EXPECT_EQ(S.B_isComplete, R.B_isComplete) << R.S_IID;
		}
		for (unsigned j = 0; j < B.N_vrt; j++) {
			const xVariant& V = T.Xa_vrt[j];
			const xVariant& R = B.Xa_vrt[j];
			// RAW columns are named "<variant>_<counted allele>"
			EXPECT_EQ(V.name, X_case.B_raw ? std::string(R.name) + "_" + Xa_al[j].first :
				std::string(R.name));
			EXPECT_EQ(V.nmis, R.nmis) << R.name;
			if (!X_case.B_raw) {
				EXPECT_EQ(V.chr, R.chr) << R.name;
				EXPECT_EQ(V.pos, R.pos) << R.name;
			}
			const char C5 = X_case.B_12 ? '1' : Xa_al[j].first;
			const char C6 = X_case.B_12 ? '2' : Xa_al[j].second;
			for (unsigned k = 0; k < B.N_sample; k++) {
				const signed char g = T.Na_data[k][j], r = B.Na_data[k][j];
				if (X_case.B_raw) {
					ASSERT_EQ(g, r) << R.name << " " << k;
					continue;
				}
				ASSERT_EQ(copies(V, g, C5), copies(R, r, Xa_al[j].first)) << R.name << " " << k;
				ASSERT_EQ(copies(V, g, C6), copies(R, r, Xa_al[j].second)) << R.name << " " << k;
			}
		}
	}
	// The MAP's human codes: 23 X, 24 Y, 25 XY, 26 MT
	std::unique_ptr<cIO> Cp = load(FT_PED, fixture("ref"));
	EXPECT_EQ(Cp->Xa_vrt[32].chr, getChr("X"));
	EXPECT_EQ(Cp->Xa_vrt[42].chr, getChr("Y"));
	EXPECT_EQ(Cp->Xa_vrt[46].chr, getChr("XY"));
	EXPECT_EQ(Cp->Xa_vrt[52].chr, getChr("MT"));
}

// The coding of a PED file follows from the characters met: 1/2/3/4 (0 or
// N missing), 0/1 (0 an allele, N missing), A/C/G/T with D/I and A/C/G/T (0
// or N missing); letters in any case. Allele 2 is the less frequent one, the
// first seen on a tie; genotypes count its copies.
TEST(PlinkPed, CodingDetection)
{
	TempDir X_dir;
	struct {
		const char* S_geno;     // two samples, two variants each
		char C_mis;             // missing character chosen ('-': none)
		char Ca_al[2][2];       // alleles 1 and 2 of each variant
		signed char Na_g[2][2]; // genotypes of samples a and b, each [variant]
	} Xa_case[] = {
		{ "1 2 1 1|2 2 0 0", '0', { { '2', '1' }, { 0, '1' } }, { { 1, 2 }, { 0, -9 } } },
		{ "1 2 3 3|1 1 N N", 'N', { { '1', '2' }, { 0, '3' } }, { { 1, 2 }, { 0, -9 } } },
		{ "4 3 3 3|3 3 1 1", '-', { { '3', '4' }, { '1', '3' } }, { { 1, 2 }, { 0, 0 } } },
		{ "0 1 0 0|0 0 1 1", '-', { { '0', '1' }, { '1', '0' } }, { { 1, 2 }, { 0, 0 } } },
		{ "0 1 N N|1 1 0 0", 'N', { { '1', '0' }, { 0, '0' } }, { { 1, -9 }, { 0, 2 } } },
		{ "A D I I|D D 0 0", '0', { { 'D', 'A' }, { 0, 'I' } }, { { 1, 2 }, { 0, -9 } } },
		{ "a c g g|C C n n", 'N', { { 'C', 'A' }, { 0, 'G' } }, { { 1, 2 }, { 0, -9 } } },
		{ "A G T T|G G 0 0", '0', { { 'G', 'A' }, { 0, 'T' } }, { { 1, 2 }, { 0, -9 } } },
		// A tie: allele 2 is the first seen
		{ "A C T T|A C T T", '-', { { 'C', 'A' }, { 0, 'T' } }, { { 1, 2 }, { 1, 2 } } },
		// No allele seen: both unknown (a stand-in byte 0x7F reached the BIM,
		// the variant list and the frequency tables as an allele)
		{ "0 0 0 0|0 0 0 0", '0', { { 0, 0 }, { 0, 0 } }, { { -9, -9 }, { -9, -9 } } },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_geno);
		std::string S_g = X.S_geno;
		size_t N_bar = S_g.find('|');
		std::string S_ped = "f a 0 0 1 1 " + S_g.substr(0, N_bar) + "\nf b 0 0 2 2 " +
			S_g.substr(N_bar + 1) + "\n";
		testutil::LogCapture X_log(X_dir.file("log"));
		std::unique_ptr<cIO> Cp = load(FT_PED, pedSet(X_dir, S_ped, mapOf(2)));
		std::string S_all;
		for (const std::string& S : X_log.lines())
			S_all += S + "\n";
		EXPECT_THAT(S_all, HasSubstr(std::string("Missing char ") + X.C_mis + " :::"));
		ASSERT_EQ(Cp->N_vrt, 2u);
		uint64_t N_mis = 0;
		for (unsigned j = 0; j < 2; j++) {
			EXPECT_EQ(Cp->Xa_vrt[j].al1, X.Ca_al[j][0]) << j;
			EXPECT_EQ(Cp->Xa_vrt[j].al2, X.Ca_al[j][1]) << j;
			for (unsigned k = 0; k < 2; k++) {
				EXPECT_EQ(Cp->Na_data[k][j], X.Na_g[k][j]) << k << " " << j;
				N_mis += X.Na_g[k][j] == -9;
			}
		}
		EXPECT_EQ(Cp->N_missGeno, N_mis);
		EXPECT_EQ(Cp->B_fullGeno, N_mis ? 0 : 1);
	}

	// 30 A and 10 G: allele 2 is G; A/G is 1, G/G 2, 0/0 missing
	std::string S_ped;
	const char* Sa_pair[] = { "A A", "A A", "A A", "A A", "A A", "A A", "A A", "A A", "A A",
		"A A", "A G", "A G", "G G", "G G", "G G", "G G", "0 0", "A A", "A A", "A A", "A A" };
	for (unsigned i = 0; i < 21; i++)
		S_ped += "f s" + std::to_string(i) + " 0 0 1 1 " + Sa_pair[i] + "\n";
	std::unique_ptr<cIO> Cp = load(FT_PED, pedSet(X_dir, S_ped, mapOf(1)));
	EXPECT_EQ(Cp->Xa_vrt[0].al2, 'G');
	EXPECT_EQ(Cp->Xa_vrt[0].al1, 'A');
	EXPECT_EQ(Cp->Na_data[10][0], 1);
	EXPECT_EQ(Cp->Na_data[12][0], 2);
	EXPECT_EQ(Cp->Na_data[0][0], 0);
	EXPECT_EQ(Cp->Na_data[16][0], -9);
	EXPECT_EQ(Cp->Xa_vrt[0].nmis, 1u);
	EXPECT_EQ(Cp->Xa_sample[16]->N_missGeno, 1u);
	EXPECT_EQ(Cp->Xa_sample[16]->B_isComplete, -1);

	// --1234 translates the chosen alleles
	Cp = load(FT_PED, pedSet(X_dir, "f a 0 0 1 1 1 3\nf b 0 0 2 2 3 3\n", mapOf(1)),
		{ "--1234" });
	EXPECT_EQ(Cp->Xa_vrt[0].al1, 'G');
	EXPECT_EQ(Cp->Xa_vrt[0].al2, 'A');
	EXPECT_EQ(Cp->Na_data[0][0], 1);
	EXPECT_EQ(Cp->Na_data[1][0], 0);
}

// The coding refusals (errors 80 and 81) and the stops of the conversion:
// a third allele in either place of a pair names the variant, the sample
// and its line; an allele outside the --acgt table names the variant.
TEST(PlinkPed, CodingRefusals)
{
	TempDir X_dir;
	struct {
		const char* S_geno;
		std::vector<std::string> Sa_opts;
		std::vector<std::string> Sa_error;
	} Xa_case[] = {
		{ "1 2|1 A", {}, { "INVL_PEDCHAR", "PED file [", "seems [1/2/3/4] coding, but "
			"non-permitted characters[A] found of [" } },
		{ "A C|A X", {}, { "seems [A/C/G/T] coding, but non-permitted characters[X] found" } },
		{ "A D|A -", {}, { "seems [A/C/G/T & D/I] coding, but non-permitted characters[-]" } },
		// The message names the two missing characters met (it named "3 and N")
		{ "1 2|0 N", {}, { "INVL_PEDMISCHAR", "seems [1/2/3/4] coding, but multiple missing "
			"characters[0 and N] found" } },
		{ "A C|0 N", {}, { "seems [A/C/G/T] coding, but multiple missing characters[at least 2 "
			"of 0/3/N] found" } },
		{ "A I|0 N", {}, { "seems [A/C/G/T & D/I] coding, but multiple missing characters" } },
		// The third allele first in its pair, then second
		{ "A C|G A", {}, { "Variant [v1] have more than two [3] alleles at variant of sample [b]! "
			"[ A(65) C(67) G(71) ] in line [2] of [" } },
		{ "A C|A G", {}, { "Variant [v1] have more than two [3] alleles at variant of sample [b]! "
			"[ A(65) C(67) G(71) ]" } },
		{ "1 2|1 1", { "--acgt", "ACGT" }, { "1st allele [code 49] in variant [v1] is not in "
			"--acgt of [" } },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_geno);
		std::string S_g = X.S_geno;
		size_t N_bar = S_g.find('|');
		std::string S_ped = "f a 0 0 1 1 " + S_g.substr(0, N_bar) + "\nf b 0 0 2 2 " +
			S_g.substr(N_bar + 1) + "\n";
		const std::string S_path = pedSet(X_dir, S_ped, mapOf(1));
		for (const std::string& S_frag : X.Sa_error)
			EXPECT_EXIT(load(FT_PED, S_path, X.Sa_opts), ExitedWithCode(1), HasSubstr(S_frag));
	}
	// A third allele found on a pool thread is handed to the coordinating
	// thread, which stops the run (a worker ending the process itself exits
	// without the banner while other threads still run); the first variant
	// that has one is named whatever the number of threads
	std::string S_ped = "f a 0 0 1 1", S_ped2 = "f b 0 0 2 2";
	for (unsigned v = 0; v < 40; v++) {
		S_ped += " A C";
		S_ped2 += v == 29 || v == 35 ? " G G" : " C C";
	}
	const std::string S_path = pedSet(X_dir, S_ped + "\n" + S_ped2 + "\n", mapOf(40));
	for (int N_thr : { 1, 8 }) {
		EXPECT_EXIT(
			{
				xPool X_pool(N_thr);
				load(FT_PED, S_path);
			},
			ExitedWithCode(1), HasSubstr("Variant [v30] have more than two [3] alleles"));
	}
}

// Allele columns: --sepallele splits pairs such as A/G, --consecallele
// reads one two-character token per variant; the absent sample columns of
// --noparent, --nosex and --nopheno; --nomap numbers the variants; the first
// blank line is skipped and a second one ends the data.
TEST(PlinkPed, ColumnOptions)
{
	TempDir X_dir;
	struct {
		std::vector<std::string> Sa_opts;
		const char* S_ped;
	} Xa_case[] = {
		{ {}, "f a 0 0 1 1 A G G G\nf b 0 0 2 2 G G 0 0\n" },
		{ { "--sepallele", "/" }, "f a 0 0 1 1 A/G G/G\nf b 0 0 2 2 G/G 0/0\n" },
		// One token per variant: counting them as two allele columns each
		// halved the variant count (or refused an odd number of tokens)
		{ { "--consecallele" }, "f a 0 0 1 1 AG GG\nf b 0 0 2 2 gg 00\n" },
		{ { "--noparent", "--nosex" }, "f a 1 A G G G\r\nf b 2 G G 0 0\r\n" },
		{ { "--nofid", "--nopheno" }, "a 0 0 1 A G G G\n\nb 0 0 2 G G 0 0\n" },
		// Empty and blank lines are skipped anywhere. Fault prevented: a line
		// of blanks stopped the run through the tokenizer, and two empty
		// lines in a row dropped the samples after them
		{ { "--nomap" }, "\n \nf a 0 0 1 1 A G G G\n\n\n \t\nf b 0 0 2 2 G G 0 0\n\n" },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_ped);
		std::unique_ptr<cIO> Cp = load(FT_PED, pedSet(X_dir, X.S_ped, mapOf(2)), X.Sa_opts);
		ASSERT_EQ(Cp->N_sample, 2u);
		ASSERT_EQ(Cp->N_vrt, 2u);
		EXPECT_EQ(Cp->Xa_vrt[0].al2, 'A');
		EXPECT_EQ(Cp->Na_data[0][0], 1);
		EXPECT_EQ(Cp->Na_data[1][0], 0);
		EXPECT_EQ(Cp->Na_data[0][1], 2);
		EXPECT_EQ(Cp->Na_data[1][1], -9);
		EXPECT_EQ(Cp->Xa_sample[1]->S_IID, "b");
		if (X.Sa_opts.size() == 1 && X.Sa_opts[0] == "--nomap")
			EXPECT_EQ(names(*Cp), (std::vector<std::string>{ "VARIANT_1", "VARIANT_2" }));
		else
			EXPECT_EQ(names(*Cp), (std::vector<std::string>{ "v1", "v2" }));
	}
	// Phenotypes: codes kept, the missing text, other numbers continuous
	std::unique_ptr<cIO> Cp = load(FT_PED, pedSet(X_dir,
		"f a 0 0 1 2 A A\nf b 0 0 2 -9 A C\nf c 0 0 1 1 C C\n", mapOf(1)));
	EXPECT_EQ(Cp->Ra_pheno[0][0], 2.0);
	EXPECT_EQ(Cp->Ra_pheno[0][1], -9.0);
	EXPECT_EQ(Cp->Ba_isCont[0], 0);
	Cp = load(FT_PED, pedSet(X_dir, "f a 0 0 1 2.5 A A\nf b 0 0 2 NA A C\n", mapOf(1)),
		{ "--mispheno", "NA" });
	EXPECT_EQ(Cp->Ra_pheno[0][0], 2.5);
	EXPECT_EQ(Cp->Ra_pheno[0][1], -9.0);
	EXPECT_EQ(Cp->Ba_isCont[0], 1);
}

// Selections of samples and variants: excluded lines and columns are
// skipped, the kept genotypes stay in their own columns, and --varresize
// keeps exactly the asked number of variants (a count or a share), each with
// its own column and a mark that matches the kept list, on both layouts.
TEST(PlinkPed, Selections)
{
	std::unique_ptr<cIO> Cp_all = load(FT_PED, fixture("ref"));
	const std::vector<std::pair<char, char> > Xa_al = bimAlleles();
	std::map<std::string, unsigned> Xm_vrt, Xm_samp;
	for (unsigned j = 0; j < Cp_all->N_vrt; j++)
		Xm_vrt[Cp_all->Xa_vrt[j].name] = j;
	for (unsigned k = 0; k < Cp_all->N_sample; k++)
		Xm_samp[Cp_all->Xa_sample[k]->S_IID] = k;
	// RAW columns are named "<variant>_<allele>"
	auto fn_base = [](const std::string& S) {
		size_t N_at = S.rfind('_');
		return N_at == std::string::npos ? S : S.substr(0, N_at);
	};
	// Every kept genotype equals the full load's (copies of BIM column 5)
	auto fn_check = [&](const cIO& C) {
		for (unsigned k = 0; k < C.N_sample; k++) {
			unsigned i = Xm_samp.at(C.Xa_sample[k]->S_IID);
			for (unsigned j = 0; j < C.N_vrt; j++) {
				unsigned v = Xm_vrt.at(fn_base(C.Xa_vrt[j].name));
				const char C5 = Xa_al[v].first;
				int N_want = copies(Cp_all->Xa_vrt[v], Cp_all->Na_data[i][v], C5);
				int N_got = C.Xa_vrt[j].al1 == '0' ? C.Na_data[k][j] :
					copies(C.Xa_vrt[j], C.Na_data[k][j], C5);
				ASSERT_EQ(N_got, N_want) << C.Xa_vrt[j].name << " " << k;
			}
		}
	};
	TempDir X_dir;
	writeFile(X_dir.file("rem.txt"), "F1 per2\nper9 per9\n");
	struct {
		const char* S_file;
		std::vector<std::string> Sa_opts;
		unsigned N_samp, N_vrt;
	} Xa_case[] = {
		{ "ref", { "--remsamp", X_dir.file("rem.txt"), "--chr", "2,X" }, 15, 20 },
		{ "ref.raw", { "--misgeno", "NA", "--remsamp", X_dir.file("rem.txt"), "--remvariant",
			"snp3_G,snp40_A" }, 15, 58 },
		{ "ref", { "--autoonly" }, 17, 32 },
		{ "ref", { "--varresize", "7" }, 17, 7 },
		{ "ref", { "--varresize", "0.25" }, 17, 15 },
		{ "ref", { "--varresize", "100" }, 17, 60 },
		// RAW: the subset is drawn before the variant list is fixed, so exactly
		// n columns stay and the marks match the list (drawn afterwards, kept
		// minus n stayed and the marks belonged to other columns)
		{ "ref.raw", { "--misgeno", "NA", "--varresize", "7" }, 17, 7 },
		{ "ref.raw", { "--misgeno", "NA", "--varresize", "0.25" }, 17, 15 },
		{ "ref.raw", { "--misgeno", "NA", "--varresize", "100" }, 17, 60 },
		{ "ref.raw", { "--misgeno", "NA", "--varresize", "0.5", "--remvariant", "snp3_G" }, 17,
			30 },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(std::string(X.S_file) + " " + X.Sa_opts.back());
		std::unique_ptr<cIO> Cp = load(FT_PED, fixture(X.S_file), X.Sa_opts);
		EXPECT_EQ(Cp->N_sample, X.N_samp);
		ASSERT_EQ(Cp->N_vrt, X.N_vrt);
		EXPECT_EQ(Cp->N_vrtOrig, 60u);
		EXPECT_EQ(Cp->Ba_vrtMark, std::vector<char>(X.N_vrt, 0));
		EXPECT_EQ(Cp->Xa_vrt.size(), (size_t)X.N_vrt);
		fn_check(*Cp);
	}
}

// RAW tokens: 0, 1, 2 are genotypes, other whole numbers missing, the
// --misgeno text (any case) missing, anything else refused. A sample whose
// genotypes are all missing is dropped and listed in allmiss.sample.lst.
TEST(PlinkPed, RawTokens)
{
	TempDir X_dir;
	const std::string S_hdr = "FID IID PAT MAT SEX PHENOTYPE r1_A r2_C r3_G\n";
	writeFile(X_dir.file("t.raw"), S_hdr + "f a 0 0 1 2 0 1 2\nf b 0 0 2 1 3 Na 02\n"
		"f c 0 0 1 1 NA na 7\n");
	std::unique_ptr<cIO> Cp = load(FT_PED, X_dir.file("t.raw"),
		{ "--misgeno", "NA", "--out", X_dir.file("res") });
	ASSERT_EQ(Cp->N_vrt, 3u);
	EXPECT_EQ(names(*Cp), (std::vector<std::string>{ "r1_A", "r2_C", "r3_G" }));
	EXPECT_EQ(Cp->Xa_vrt[0].al1, '0');
	EXPECT_EQ(Cp->Xa_vrt[0].al2, '1');
	EXPECT_EQ(Cp->Xa_vrt[0].chr, 0);
	const signed char Na_want[3][3] = { { 0, 1, 2 }, { -9, -9, 2 }, { -9, -9, -9 } };
	for (unsigned k = 0; k < 3; k++)
		for (unsigned j = 0; j < 3; j++)
			EXPECT_EQ(Cp->Na_data[k][j], Na_want[k][j]) << k << " " << j;
	EXPECT_EQ(Cp->N_missGeno, 5u);
	EXPECT_EQ(Cp->Xa_vrt[0].nmis, 2u);
	EXPECT_EQ(Cp->Xa_sample[1]->N_missGeno, 2u);
	EXPECT_EQ(Cp->Ba_sampMark, (std::vector<char>{ 0, 0, 1 }));
	EXPECT_EQ(readFile(X_dir.file("res.allmiss.sample.lst")), "f\tc\n");

	// The default --misgeno is "0": NA is refused
	EXPECT_EXIT(load(FT_PED, X_dir.file("t.raw")), ExitedWithCode(1),
		HasSubstr("Input [" + X_dir.file("t.raw") + "] looks like RAW file, but non-numeric "
			"character [Na] found in line [1]! in line [3] of ["));
}

// Every refusal of the PED/RAW reader stops the run with its code, naming
// the file and the line.
TEST(PlinkPed, Refusals)
{
	TempDir X_dir;
	const std::string S_map2 = mapOf(2);
	struct {
		std::string S_ped;
		std::string S_map;
		std::vector<std::string> Sa_opts;
		std::vector<std::string> Sa_error;
	} Xa_case[] = {
		{ "", S_map2, {}, { "NULL_PEDCONTENTS", "PED file [" } },
		{ "f\nf b 0 0 1 1 A A C C\n", S_map2, {}, { "INVL_PLINK_INPUT", "Invalid PLINK input [",
			"in line [1] of [" } },
		{ "f a 0 0 1 1 A A C\n", S_map2, {}, { "Allele count is not the even! in line [1]" } },
		{ "f a 0 0 1 1 A A C C\nf b 0 0 2 2 AG C C\n", S_map2, {}, { "INVL_ALLELEFORMAT",
			"[1] th variant in [2] th sample is incorrect allele [AG] in line [2] of [" } },
		{ "f a 0 0 1 1 AA CC\nf b 0 0 2 2 AA C\n", S_map2, { "--consecallele" },
			{ "[2] th variant in [2] th sample is incorrect allele [C]" } },
		{ "f a 0 0 1 1 A A C C\nf b 0 0 2 2 A A\n", S_map2, {}, { "INVL_NVRTOFSAMPLE",
			"Sample [f:b] expected to have [2/2] variants in file/after initial filtering, but "
			"found [1/1] in line [2] of [" } },
		{ "f a 0 0 1 1 A A C C\nf b 0 0 2 2 A A C C G G\n", S_map2, {},
			{ "but found [3/2] in line [2]" } },
		// A pair cut short after its first allele is refused, not dropped
		{ "f a 0 0 1 1 A A C C\n\nf b 0 0 2 2 A A C\n", S_map2, {}, { "in line [3] of [" } },
		// A byte outside ASCII would index past the table of characters seen
		{ "f a 0 0 1 1 A A C C\nf b 0 0 2 2 A \xc3 C C\n", S_map2, {},
			{ "[1] th variant in [2] th sample is incorrect allele [" } },
		{ "f a 0 0 1 x A A C C\n", S_map2, {},
			{ "Phenotype [x] for sample [f] looks invalid in line [1] of [" } },
		{ "f a 0 0 1 1 A A C C\n", S_map2, { "--nomap", "--map", "x.map" },
			{ "CANT_OPT_W_OTHEROPT", "[--nomap] option is not allowed with [--map] option" } },
		// A MAP shorter than the PED columns left columns without a variant
		// (their flags read past the end of the list)
		{ "f a 0 0 1 1 A A C C\n", "1 v1 0 100\n", {}, { "INVL_NVRTMAP_W_NVRTPED",
			"Variant count in MAP file [1] is different in variant count in PED file [2]" } },
		{ "f a 0 0 1 1 A A C C\n", "1 v1 0 100\n1\n", {}, { "INVL_FILE_GENERAL",
			"[MAP] file [", "error : Unexpected end of line in line [2] of [" } },
		{ "f a 0 0 1 1 A A C C\n", "1 v1 0 100\n1 v2 0 1e3\n", {}, { "INVL_VARIANTPOS",
			"Variant [v2] have invalid position [1e3] in line [2] of [" } },
		{ "f a 0 0 1 1 A A C C\n", "1 v1 x 100\n1 v2 0 1\n", {},
			{ "have invalid genetic distance [x] in line [1]" } },
		{ "FID IID PAT MAT SEX PHENOTYPE r1\nf a 0 0 1 1 0\n", "", { "--indel" },
			{ "CANT_OPT_W_SOMESTATE", "[--indel] option is not allowed when [input is PLINK RAW "
				"format]" } },
		{ "FID IID PAT MAT SEX PHENOTYPE r1\nf a 0 0 1 1 0\n", "", { "--1234" },
			{ "[--acgt] option is not allowed when [input is PLINK RAW format]" } },
		{ "FID IID PAT MAT SEX PHENOTYPE r1 r2\nf a 0 0 1 1 0\n", "", {},
			{ "expected to have [2/2] variants in file/after initial filtering, but found [1/1] "
				"in line [2]" } },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.Sa_error.back());
		const std::string S_path = pedSet(X_dir, X.S_ped, X.S_map);
		for (const std::string& S_frag : X.Sa_error)
			EXPECT_EXIT(load(FT_PED, S_path, X.Sa_opts), ExitedWithCode(1), HasSubstr(S_frag));
	}
	// A missing file is tried with ".ped"; a missing MAP is named
	parseOptions({});
	registerPlinkReader();
	EXPECT_EXIT(cIO::summon(FT_PED, X_dir.file("none").c_str(), 0), ExitedWithCode(1),
		HasSubstr(X_dir.file("none.ped")));
	writeFile(X_dir.file("u.ped"), "f a 0 0 1 1 A A\n");
	EXPECT_EXIT(cIO::summon(FT_PED, X_dir.file("u").c_str(), 0), ExitedWithCode(1),
		HasSubstr(X_dir.file("u.map")));
}

// Allele texts under --indel: texts compared without regard to case,
// allele 2 the less frequent text, one-sided missing refused (error 8), a
// third text excludes the variant (listed in allelic.excl.lst), and
// --snvonly drops the indels.
TEST(PlinkPed, IndelTexts)
{
	TempDir X_dir;
	const std::string S_ped = "f a 0 0 1 1 AT A  C C  G G\nf b 0 0 2 2 A a  C T  G T\n"
		"f c 0 0 1 1 at AT  0 0  GC G\n";
	std::unique_ptr<cIO> Cp = load(FT_PED, pedSet(X_dir, S_ped, mapOf(3)),
		{ "--indel", "--out", X_dir.file("res") });
	ASSERT_EQ(Cp->N_vrt, 3u);
	EXPECT_STREQ(Cp->Xa_vrt[0].indel1, "A");
	EXPECT_STREQ(Cp->Xa_vrt[0].indel2, "AT");
	EXPECT_EQ(Cp->Na_data[0][0], 1);
	EXPECT_EQ(Cp->Na_data[1][0], 0);
	EXPECT_EQ(Cp->Na_data[2][0], 2);
	EXPECT_STREQ(Cp->Xa_vrt[1].indel2, "T");
	EXPECT_EQ(Cp->Na_data[2][1], -9);
	EXPECT_EQ(Cp->Ba_vrtMark, (std::vector<char>{ 0, 0, 1 }));
	EXPECT_EQ(readFile(X_dir.file("res.allelic.excl.lst")), "v3\n");
	// The excluded variant's column holds missing values, not leftover
	// memory, and adds nothing to the missing counts
	for (unsigned k = 0; k < 3; k++)
		EXPECT_EQ(Cp->Na_data[k][2], -9);
	EXPECT_EQ(Cp->N_missGeno, 1u);

	Cp = load(FT_PED, pedSet(X_dir, "f a 0 0 1 1 AT A  C C\nf b 0 0 2 2 A A  C T\n", mapOf(2)),
		{ "--indel", "--snvonly" });
	EXPECT_EQ(Cp->Ba_vrtMark, (std::vector<char>{ 1, 0 }));
	EXPECT_EXIT(load(FT_PED, pedSet(X_dir, "f a 0 0 1 1 AT 0\n", mapOf(1)), { "--indel" }),
		ExitedWithCode(1), HasSubstr("Genotype of variant [v1] in line [1] have one-side "
			"missing, which is not allowed! in line [1] of ["));
}

// The conversion gives the same genotypes, alleles and missing counts with
// 1 and 8 threads (a dataset of many variants, so that every thread gets a
// share, and the plink1.9 fixture).
TEST(PlinkPed, ThreadInvariance)
{
	TempDir X_dir;
	std::string S_ped;
	uint32_t N_state = 99;
	const char* Sa_al = "ACGT";
	for (unsigned i = 0; i < 37; i++) {
		S_ped += "f s" + std::to_string(i) + " 0 0 1 1";
		for (unsigned v = 0; v < 503; v++) {
			N_state = N_state * 1103515245u + 12345u;
			unsigned r = (N_state >> 16) % 11;
			char C1 = Sa_al[v % 4], C2 = Sa_al[(v + 1) % 4];
			S_ped += r == 0 ? " 0 0" : r < 4 ? std::string(" ") + C1 + " " + C2 :
				r < 8 ? std::string(" ") + C1 + " " + C1 : std::string(" ") + C2 + " " + C2;
		}
		S_ped += "\n";
	}
	const std::string S_path = pedSet(X_dir, S_ped, mapOf(503));
	for (const std::string& S_file : { S_path, fixture("ref") }) {
		std::unique_ptr<cIO> Xa_io[2];
		int Na_thr[2] = { 1, 8 };
		for (int t = 0; t < 2; t++) {
			xPool X_pool(Na_thr[t]);
			Xa_io[t] = load(FT_PED, S_file);
		}
		const cIO &A = *Xa_io[0], &B = *Xa_io[1];
		ASSERT_EQ(A.N_vrt, B.N_vrt);
		ASSERT_EQ(A.N_sample, B.N_sample);
		EXPECT_EQ(A.N_missGeno, B.N_missGeno);
		EXPECT_GT(A.N_missGeno, 0u);
		for (unsigned k = 0; k < A.N_sample; k++) {
			ASSERT_EQ(memcmp(A.Na_data[k], B.Na_data[k], A.N_vrt), 0) << k;
			EXPECT_EQ(A.Xa_sample[k]->N_missGeno, B.Xa_sample[k]->N_missGeno);
			EXPECT_EQ(A.Xa_sample[k]->B_isComplete, B.Xa_sample[k]->B_isComplete);
		}
		for (unsigned j = 0; j < A.N_vrt; j++) {
			EXPECT_EQ(A.Xa_vrt[j].al1, B.Xa_vrt[j].al1);
			EXPECT_EQ(A.Xa_vrt[j].al2, B.Xa_vrt[j].al2);
			EXPECT_EQ(A.Xa_vrt[j].nmis, B.Xa_vrt[j].nmis);
		}
	}
}
