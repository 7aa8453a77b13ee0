// The PLINK binary export: BED bytes (both layouts, padding, the 2-bit codes,
// chunking), FAM and BIM columns, masks, PLINK chromosome codes, the split
// and gene forms, safe names, dosages and the refusals. The whole-program
// comparison with plink1.9 is tests/e2e/makebed.sh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "input/plink.h"
#include "core/exporter.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "utils/genet.h"

using namespace TORVEL;
using ::testing::Contains;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::cMemReader;
using testutil::parseOptions;
using testutil::readFile;
using testutil::readRaw;

namespace {

// Five samples (a trio, two founders), six variants on 1, 1, X, XY, Y and an
// unknown chromosome.
const char* const S_FAM =
	"F1 DAD 0 0 1 2\n"
	"F1 MOM 0 0 2 1\n"
	"F1 KID DAD MOM 0 2\n"
	"F2 SOLO 0 0 2 1\n"
	"F3 LAST 0 0 1 2\n";
const char* const S_BIM =
	"1 v1 0 100\n"
	"1 v2 0.5 200\n"
	"X v3 0 300\n"
	"XY v4 1.25 400\n"
	"Y v5 0 500\n"
	"0 v6 0 600\n";

// A dataset whose frequencies are already computed, so that the genotypes,
// alleles and phenotypes set afterwards are exported as they stand.
std::unique_ptr<cMemReader> loadSet(const std::vector<std::string>& Sa_opts,
	const char* S_fam = S_FAM, const char* S_bim = S_BIM)
{
	parseOptions(Sa_opts);
	std::string S_geno;
	size_t N_vrt = 0, N_samp = 0;
	for (const char* S = S_bim; *S; S++)
		N_vrt += *S == '\n';
	for (const char* S = S_fam; *S; S++)
		N_samp += *S == '\n';
	for (size_t i = 0; i < N_samp; i++) {
		for (size_t v = 0; v < N_vrt; v++)
			S_geno += "A A ";
		S_geno += "\n";
	}
	std::unique_ptr<cMemReader> Cp(new cMemReader(S_fam, S_bim, S_geno));
	Cp->getMAF();
	return Cp;
}

// Genotypes by variant (one value per sample) and alleles (0 unknown).
void setGeno(cIO* Cp, const std::vector<std::vector<int> >& Na_byVrt)
{
	for (size_t v = 0; v < Na_byVrt.size(); v++)
		for (size_t i = 0; i < Na_byVrt[v].size(); i++)
			Cp->Na_data[i][v] = (signed char)Na_byVrt[v][i];
}
void setAlleles(cIO* Cp, const char* S_al1, const char* S_al2)
{
	for (size_t v = 0; v < Cp->Xa_vrt.size(); v++) {
		Cp->Xa_vrt[v].al1 = S_al1[v] == '0' ? 0 : S_al1[v];
		Cp->Xa_vrt[v].al2 = S_al2[v] == '0' ? 0 : S_al2[v];
	}
}

// The default fixture's genotypes and alleles (v1: 0, 1, 2, missing, 0).
void fillDefault(cIO* Cp)
{
	setGeno(Cp, {
		{ 0, 1, 2, -9, 0 },
		{ 2, 2, 2, 2, 2 },
		{ -9, -9, -9, -9, 1 },
		{ 1, 0, 1, 0, 1 },
		{ 0, 0, 0, 0, 0 },
		{ 2, 1, 0, -9, 2 },
	});
	setAlleles(Cp, "AG0TCA", "C00GAT");
	const double Ra_phe[5] = { 1, 0, 1, -9, 0 };
	memcpy(Cp->Ra_pheno[0], Ra_phe, sizeof(Ra_phe));
}

std::string hex(const std::string& S)
{
	std::string S_out;
	char S_b[4];
	for (unsigned char C : S) {
		snprintf(S_b, sizeof(S_b), "%02x", C);
		S_out += S_b;
	}
	return S_out;
}

// The 2-bit code of a genotype: a reference written out independently of
// the exporter's table.
unsigned code(int g)
{
	switch (g) {
	case 0: return 3;
	case 1: return 2;
	case 2: return 0;
	default: return 1;
	}
}

// Both layouts of a dataset's genotypes, encoded one genotype at a time.
std::string naiveBED(const cIO* Cp, bool B_vrtMajor)
{
	std::string S = std::string("\x6c\x1b", 2) + (B_vrtMajor ? '\x01' : '\x00');
	const size_t N = Cp->N_sample, V = Cp->N_vrt;
	const size_t N_outer = B_vrtMajor ? V : N, N_inner = B_vrtMajor ? N : V;
	for (size_t a = 0; a < N_outer; a++) {
		std::string S_blk((N_inner + 3) / 4, '\0');
		for (size_t b = 0; b < N_inner; b++) {
			int g = B_vrtMajor ? Cp->Na_data[b][a] : Cp->Na_data[a][b];
			S_blk[b / 4] = (char)((unsigned char)S_blk[b / 4] | (code(g) << (2 * (b % 4))));
		}
		S += S_blk;
	}
	return S;
}

} // namespace

// Layout, columns and codes of one fileset: 5 samples give 2-byte blocks
// whose second byte holds sample 5 in its lowest bits and zeros above; the
// genotypes 0, 1, 2, missing of samples 1-4 give 0x4B; allele 2 comes first
// in the BIM, unknown alleles are 0, chromosomes carry PLINK's codes (X 23,
// XY 25, Y 24, unknown 0).
TEST(ExportBED, VariantMajorFileset)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadSet({ "--out", S_pre });
	fillDefault(Cp.get());
	testutil::LogCapture X_log(X_dir.file("run.log"));
	Cp->exportBED(1, nullptr, nullptr);
	EXPECT_THAT(X_log.lines(), Contains(HasSubstr("Final dataset is exported with [" + S_pre +
		".bed] [" + S_pre + ".fam] [" + S_pre + ".bim]")));

	EXPECT_EQ(hex(readRaw(S_pre + ".bed")),
		"6c1b01"
		"4b03"   // 0 1 2 . | 0
		"0000"   // 2 2 2 2 | 2
		"5502"   // . . . . | 1
		"ee02"   // 1 0 1 0 | 1
		"ff03"   // 0 0 0 0 | 0
		"7800"); // 2 1 0 . | 2
	EXPECT_EQ(readFile(S_pre + ".bim"),
		"1 v1 0 100 C A\n"
		"1 v2 0.5 200 0 G\n"
		"23 v3 0 300 0 0\n"
		"25 v4 1.25 400 G T\n"
		"24 v5 0 500 A C\n"
		"0 v6 0 600 T A\n");
	EXPECT_EQ(readFile(S_pre + ".fam"),
		"F1 DAD 0 0 1 2\n"
		"F1 MOM 0 0 2 1\n"
		"F1 KID DAD MOM -9 2\n"
		"F2 SOLO 0 0 2 -9\n"
		"F3 LAST 0 0 1 1\n");
}

// Sample-major: mode byte 0, one block per sample, the notice; masks leave
// variants and samples out of all three files.
TEST(ExportBED, SampleMajorAndMasks)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadSet({ "--out", S_pre });
	fillDefault(Cp.get());
	const char Ba_vrt[6] = { 1, 0, 0, 1, 0, 1 };
	const char Ba_samp[5] = { 1, 1, 0, 1, 1 };
	testutil::LogCapture X_log(X_dir.file("run.log"));
	Cp->exportBED(0, Ba_vrt, nullptr);
	EXPECT_THAT(X_log.lines(), Contains(HasSubstr(
		"Sample-wise BED export does not support --split and --famsplit, will be ignored")));
	// Variants v1, v4, v6 per sample: sample 1 has 0, 1, 2
	EXPECT_EQ(hex(readRaw(S_pre + ".bed")), "6c1b00" "0b" "2e" "38" "1d" "0b");
	EXPECT_EQ(readFile(S_pre + ".bim"),
		"1 v1 0 100 C A\n25 v4 1.25 400 G T\n0 v6 0 600 T A\n");

	Cp->exportBED(1, Ba_vrt, Ba_samp);
	EXPECT_EQ(hex(readRaw(S_pre + ".bed")), "6c1b01" "db" "be" "18");
	EXPECT_EQ(readFile(S_pre + ".fam"),
		"F1 DAD 0 0 1 2\nF1 MOM 0 0 2 1\nF2 SOLO 0 0 2 -9\nF3 LAST 0 0 1 1\n");
	EXPECT_EQ(readFile(S_pre + ".bim"),
		"1 v1 0 100 C A\n25 v4 1.25 400 G T\n0 v6 0 600 T A\n");

	unsigned Na_cnt[27];
	Cp->getChrwiseVariantCount(Na_cnt, nullptr);
	EXPECT_EQ(Na_cnt[0], 2u);
	EXPECT_EQ(Na_cnt[22], 1u);   // X
	EXPECT_EQ(Na_cnt[23], 1u);   // XY
	EXPECT_EQ(Na_cnt[24], 1u);   // Y
	EXPECT_EQ(Na_cnt[26], 1u);   // any other number
	Cp->getChrwiseVariantCount(Na_cnt, Ba_vrt);
	EXPECT_EQ(Na_cnt[0], 1u);
	EXPECT_EQ(Na_cnt[24], 0u);
}

// The FAM's sample columns by option and phenotype kind.
TEST(ExportBED, FamColumns)
{
	struct {
		std::vector<std::string> Sa_opts;
		int N_phenoKind;  // 0 dichotomous, 1 continuous, 2 none loaded
		const char* S_want;
	} Xa_case[] = {
		{ {}, 0, "F1 DAD 0 0 1 2\nF1 MOM 0 0 2 1\nF1 KID DAD MOM -9 2\nF2 SOLO 0 0 2 -9\n"
			"F3 LAST 0 0 1 1\n" },
		{ { "--outmispheno", "NA" }, 0, "F1 DAD 0 0 1 2\nF1 MOM 0 0 2 1\n"
			"F1 KID DAD MOM -9 2\nF2 SOLO 0 0 2 NA\nF3 LAST 0 0 1 1\n" },
		{ { "--makeflag", "nofid" }, 0, "DAD 0 0 1 2\nMOM 0 0 2 1\nKID DAD MOM -9 2\n"
			"SOLO 0 0 2 -9\nLAST 0 0 1 1\n" },
		{ {}, 1, "F1 DAD 0 0 1 1.5\nF1 MOM 0 0 2 1e+06\nF1 KID DAD MOM -9 -0.25\n"
			"F2 SOLO 0 0 2 -9\nF3 LAST 0 0 1 0\n" },
		{ {}, 2, "F1 DAD 0 0 1 -9\nF1 MOM 0 0 2 -9\nF1 KID DAD MOM -9 -9\nF2 SOLO 0 0 2 -9\n"
			"F3 LAST 0 0 1 -9\n" },
	};
	for (auto& X : Xa_case) {
		testutil::TempDir X_dir;
		std::string S_pre = X_dir.file("res");
		std::vector<std::string> Sa_opts = { "--out", S_pre };
		Sa_opts.insert(Sa_opts.end(), X.Sa_opts.begin(), X.Sa_opts.end());
		auto Cp = loadSet(Sa_opts);
		fillDefault(Cp.get());
		if (X.N_phenoKind == 1) {
			const double Ra_phe[5] = { 1.5, 1e6, -0.25, -9, 0 };
			memcpy(Cp->Ra_pheno[0], Ra_phe, sizeof(Ra_phe));
			Cp->Ba_isCont[0] = 1;
		} else if (X.N_phenoKind == 2)
			Cp->N_pheno = 0;
		Cp->exportBED(1, nullptr, nullptr);
		EXPECT_EQ(readFile(S_pre + ".fam"), X.S_want) << X.N_phenoKind;
		if (X.N_phenoKind == 2)
			Cp->N_pheno = 1;
	}
}

// With --indel the allele texts fill the BIM's allele columns; --gz
// compresses the text files, never the genotype file.
TEST(ExportBED, IndelTextsAndGzip)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadSet({ "--out", S_pre, "--indel", "--gz" }, S_FAM, "1 v1 0 100\n1 v2 0 200\n");
	setGeno(Cp.get(), { { 0, 1, 2, -9, 0 }, { 0, 0, 0, 0, 0 } });
	for (xVariant& X : Cp->Xa_vrt) {
		free(X.indel1);
		free(X.indel2);
		X.indel1 = X.indel2 = nullptr;
	}
	Cp->Xa_vrt[0].indel1 = strdup("AT");
	Cp->Xa_vrt[0].indel2 = strdup("-");
	Cp->Xa_vrt[1].indel1 = strdup("GCC");
	Cp->exportBED(1, nullptr, nullptr);
	EXPECT_TRUE(testutil::isGzip(S_pre + ".bim"));
	EXPECT_TRUE(testutil::isGzip(S_pre + ".fam"));
	EXPECT_FALSE(testutil::isGzip(S_pre + ".bed"));
	EXPECT_EQ(readFile(S_pre + ".bim"), "1 v1 0 100 - AT\n1 v2 0 200 0 GCC\n");
	EXPECT_EQ(hex(readRaw(S_pre + ".bed")), "6c1b01" "4b03" "ff03");
}

// Blocks that span several write chunks (more than 4 MiB of each layout)
// equal the genotype-by-genotype encoding.
TEST(ExportBED, ChunkedLayoutsEqualPlainEncoding)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	const unsigned N = 4099, V = 4203;
	std::string S_fam;
	for (unsigned i = 0; i < N; i++)
		S_fam += "F" + std::to_string(i) + " I" + std::to_string(i) + " 0 0 1 1\n";
	auto Cp = loadSet({ "--out", S_pre }, S_fam.c_str(), "1 w0 0 1\n");
	// Widen every row to V variants of random genotypes
	std::mt19937 X_gen(5);
	for (unsigned i = 0; i < N; i++) {
		Cp->dropGenoRow(i);
		void* Vp = nullptr;
		ASSERT_EQ(posix_memalign(&Vp, 16, (V + 15) / 16 * 16), 0);
		Cp->Na_data[i] = (signed char*)Vp;
		for (unsigned v = 0; v < V; v++) {
			unsigned r = X_gen() % 10;
			Cp->Na_data[i][v] = (signed char)(r < 4 ? 0 : r < 7 ? 1 : r < 9 ? 2 : -9);
		}
	}
	for (unsigned v = 1; v < V; v++) {
		xVariant X = Cp->Xa_vrt[0];
		std::string S_name = "w" + std::to_string(v);
		X.name = new char[S_name.size() + 1];
		memcpy(X.name, S_name.c_str(), S_name.size() + 1);
		Cp->Xa_vrt.push_back(X);
	}
	Cp->N_vrt = V;
	for (unsigned B_major : { 1u, 0u }) {
		Cp->exportBED(B_major, nullptr, nullptr);
		std::string S_got = readRaw(S_pre + ".bed");
		ASSERT_GT(S_got.size(), (size_t)4 << 20);
		EXPECT_TRUE(S_got == naiveBED(Cp.get(), B_major != 0)) << "variant-major " << B_major;
	}
}

// PLINK's chromosome numbers: X, Y, XY, MT after the autosomes of the
// species; 0 for what PLINK has no number for.
TEST(ExportBED, PlinkChromosomeCodes)
{
	struct {
		const char* S_species;
		std::vector<std::pair<const char*, int> > Xa_chr;
	} Xa_case[] = {
		{ "human", { { "1", 1 }, { "22", 22 }, { "X", 23 }, { "XY", 25 }, { "Y", 24 },
			{ "MT", 26 }, { "0", 0 }, { "Q", 0 } } },
		{ "dog", { { "38", 38 }, { "X", 39 }, { "Y", 40 }, { "MT", 42 } } },
		{ "rice", { { "12", 12 }, { "M", 16 }, { "C", 0 } } },
	};
	for (auto& X : Xa_case) {
		parseOptions({ "--species", X.S_species });
		for (auto& X_chr : X.Xa_chr)
			EXPECT_EQ(plinkChrCode(getChr(X_chr.first)), X_chr.second)
				<< X.S_species << " " << X_chr.first;
	}
	parseOptions({});
	EXPECT_EQ(plinkChrCode(-1), 0);
	EXPECT_EQ(plinkChrCode(27), 0);
}

// Names from data never leave the output folder nor hide as dot files.
TEST(ExportBED, SafeNames)
{
	const std::pair<const char*, const char*> Xa_case[] = {
		{ "F1", "F1" }, { "../../x", "_._.._x" }, { "/etc/passwd", "_etc_passwd" },
		{ ".hidden", "_hidden" }, { "", "_" }, { "a b\tc", "a_b_c" }, { "GENE-1.2_x", "GENE-1.2_x" },
		{ "caf\xc3\xa9", "caf__" },
	};
	for (auto& X : Xa_case)
		EXPECT_EQ(pathSafeName(X.first), X.second) << X.first;
	EXPECT_EQ(pathSafeName(std::string(200, 'a')), std::string(64, 'a'));
}

// The split forms: one fileset per chromosome slot with data (every sample
// in each), or per family (each family's samples, every variant). Fault
// prevented: a family ID such as "../up" used as it stands would write
// outside the output folder, and two IDs that read alike once made safe
// would overwrite each other's files.
TEST(ExportBED, SplitForms)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	const char* S_fam = "../up A 0 0 1 2\n../up B 0 0 2 1\n.._up C 0 0 1 2\nF2 D 0 0 2 1\n";
	auto Cp = loadSet({ "--out", S_pre }, S_fam, "1 v1 0 100\nX v2 0 200\n0 v3 0 300\n");
	setGeno(Cp.get(), { { 0, 1, 2, -9 }, { 2, 2, 0, 0 }, { 1, 1, 1, 1 } });
	setAlleles(Cp.get(), "ACG", "TTT");
	const double Ra_phe[4] = { 1, 0, 1, 0 };
	memcpy(Cp->Ra_pheno[0], Ra_phe, sizeof(Ra_phe));

	Cp->X_exportForm.B_chrSplit = 1;
	Cp->exportBED(1, nullptr, nullptr);
	EXPECT_EQ(hex(readRaw(S_pre + ".chr1.bed")), "6c1b01" "4b");
	EXPECT_EQ(hex(readRaw(S_pre + ".chrX.bed")), "6c1b01" "f0");
	EXPECT_EQ(hex(readRaw(S_pre + ".chrUn.bed")), "6c1b01" "aa");
	EXPECT_EQ(readFile(S_pre + ".chrX.bim"), "23 v2 0 200 T C\n");
	EXPECT_EQ(readFile(S_pre + ".chrUn.fam"), readFile(S_pre + ".chr1.fam"));
	EXPECT_NE(access((S_pre + ".chr2.bed").c_str(), F_OK), 0);

	Cp->X_exportForm.B_chrSplit = 0;
	Cp->X_exportForm.B_famSplit = 1;
	Cp->exportBED(1, nullptr, nullptr);
	// "../up" and ".._up" both read "_._up" once made safe
	EXPECT_EQ(readFile(S_pre + ".fam._._up.fam"), "../up A 0 0 1 2\n../up B 0 0 2 1\n");
	EXPECT_EQ(readFile(S_pre + ".fam._._up_2.fam"), ".._up C 0 0 1 2\n");
	EXPECT_EQ(hex(readRaw(S_pre + ".fam._._up.bed")), "6c1b01" "0b" "00" "0a");
	EXPECT_EQ(hex(readRaw(S_pre + ".fam.F2.bed")), "6c1b01" "01" "03" "02");
	EXPECT_EQ(readFile(S_pre + ".fam.F2.bim"), readFile(S_pre + ".chr1.bim") +
		readFile(S_pre + ".chrX.bim") + readFile(S_pre + ".chrUn.bim"));

	// Fault prevented: a per-family genotype file opened like the text files
	// would be gzip-compressed under --gz, which no BED reader accepts
	parseOptions({ "--out", S_pre, "--gz" });
	Cp->exportBED(1, nullptr, nullptr);
	EXPECT_FALSE(testutil::isGzip(S_pre + ".fam.F2.bed"));
	EXPECT_TRUE(testutil::isGzip(S_pre + ".fam.F2.fam"));
	EXPECT_EQ(hex(readRaw(S_pre + ".fam.F2.bed")), "6c1b01" "01" "03" "02");
}

// One fileset per gene in name order, the distance column a plain 0.
TEST(ExportBED, GeneFilesets)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadSet({ "--out", S_pre });
	fillDefault(Cp.get());
	std::map<std::string, std::vector<int> > Xm_gene = {
		{ "GB", { 3, 0 } }, { "../GA", { 5 } },
	};
	testutil::LogCapture X_log(X_dir.file("run.log"));
	Cp->exportBEDgene(1, Xm_gene, nullptr);
	std::vector<std::string> Sa_log = X_log.lines();
	EXPECT_THAT(Sa_log, Contains(HasSubstr("[" + S_pre + ".***.bed] [" + S_pre + ".***.fam] [" +
		S_pre + ".***.bim] by gene definition")));
	EXPECT_THAT(Sa_log, Contains(HasSubstr("[2/2] genes written...")));
	EXPECT_EQ(readFile(S_pre + ".GB.bim"), "25 v4 0 400 G T\n1 v1 0 100 C A\n");
	EXPECT_EQ(hex(readRaw(S_pre + ".GB.bed")), "6c1b01" "ee02" "4b03");
	EXPECT_EQ(readFile(S_pre + "._._GA.bim"), "0 v6 0 600 T A\n");
	EXPECT_EQ(readFile(S_pre + "._._GA.fam"), readFile(S_pre + ".GB.fam"));
}

// Dosages stand in for missing genotype rows: -9 missing, otherwise rounded
// to copies.
TEST(ExportBED, DosageRows)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadSet({ "--out", S_pre }, S_FAM, "1 v1 0 100\n");
	setAlleles(Cp.get(), "A", "C");
	Cp->releaseGenoRows();
	Cp->Ra_dosage = new float*[Cp->N_sample];
	const float Ra[5] = { 0.4f, 0.6f, 1.5f, -9.0f, 2.0f };
	for (unsigned i = 0; i < Cp->N_sample; i++) {
		Cp->Ra_dosage[i] = (float*)malloc(16);
		Cp->Ra_dosage[i][0] = Ra[i];
	}
	Cp->exportBED(1, nullptr, nullptr);
	EXPECT_EQ(hex(readRaw(S_pre + ".bed")), "6c1b01" "4b00");
	Cp->Ra_dosage[4][0] = 2.5f;
	EXPECT_EXIT(Cp->exportBED(1, nullptr, nullptr), ExitedWithCode(1),
		HasSubstr("Invalid genotype [2.5] found"));
	for (unsigned i = 0; i < Cp->N_sample; i++)
		free(Cp->Ra_dosage[i]);
	delete[] Cp->Ra_dosage;
	Cp->Ra_dosage = nullptr;
}

TEST(ExportBED, Refusals)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadSet({ "--out", S_pre });
	fillDefault(Cp.get());
	Cp->Na_data[2][4] = 5;
	EXPECT_EXIT(Cp->exportBED(1, nullptr, nullptr), ExitedWithCode(1),
		HasSubstr("Invalid genotype [5] found"));
	EXPECT_EXIT(Cp->exportBED(0, nullptr, nullptr), ExitedWithCode(1),
		HasSubstr("Invalid genotype [5] found"));
	EXPECT_EXIT(Cp->exportBEDgene(1, { { "G", { 4 } } }, nullptr), ExitedWithCode(1),
		HasSubstr("Invalid genotype found"));
	Cp->Na_data[2][4] = 0;
	EXPECT_EXIT(Cp->exportBEDgene(0, { { "G", { 0 } } }, nullptr), ExitedWithCode(1),
		HasSubstr("Still not supported"));
	// An index outside the variants would read past the dataset
	EXPECT_EXIT(Cp->exportBEDgene(1, { { "G", { 6 } } }, nullptr), ExitedWithCode(1),
		HasSubstr("Gene [G] refers to variant index [6] outside the dataset"));
	// A line end in the texts split the FAM line in two: refused.
	for (const char* S : { "a", "a,b,c", "a,", ",b", "a ,b", "a,b\r" }) {
		Cp->X_exportForm.S_caseCtrl = S;
		EXPECT_EXIT(Cp->exportBED(1, nullptr, nullptr), ExitedWithCode(1),
			HasSubstr("Parameter of --outcact must be two strings divided by comma")) << S;
	}
	Cp->X_exportForm.S_caseCtrl = "AFF,UNAFF";
	Cp->exportBED(1, nullptr, nullptr);
	EXPECT_EQ(readFile(S_pre + ".fam"), "F1 DAD 0 0 1 AFF\nF1 MOM 0 0 2 UNAFF\n"
		"F1 KID DAD MOM -9 AFF\nF2 SOLO 0 0 2 -9\nF3 LAST 0 0 1 UNAFF\n");
	Cp->X_exportForm.S_caseCtrl.clear();
	Cp->X_exportForm.B_caseCtrl10 = 1;
	Cp->exportBED(1, nullptr, nullptr);
	EXPECT_EQ(readFile(S_pre + ".fam"), "F1 DAD 0 0 1 1\nF1 MOM 0 0 2 0\n"
		"F1 KID DAD MOM -9 1\nF2 SOLO 0 0 2 -9\nF3 LAST 0 0 1 0\n");
	Cp->N_vrt = 5;
	EXPECT_EXIT(Cp->exportBED(1, nullptr, nullptr), ExitedWithCode(1),
		HasSubstr("SYSERR : Variant info array size != # variants"));
	Cp->N_vrt = 6;
}
