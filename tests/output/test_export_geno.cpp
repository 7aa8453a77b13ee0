// LGEN, GEN, BGEN, Beagle and Merlin exports: golden files of the export
// fixture (tests/data/export/golden, checked once against plink1.9 by
// make_back.sh for LGEN), the BGEN blocks decoded here with zlib, and the
// layouts' edge cases on a small dataset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "input/plink.h"
#include "support/mem_reader.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::Contains;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::cMemReader;
using testutil::parseOptions;
using testutil::readFile;
using testutil::readRaw;

namespace {

std::string golden(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/export/golden/" + S_name;
}

// Three samples, three variants (v2 on X, v3 named "abc" on an unknown
// chromosome); one dichotomous and one continuous phenotype, one covariate.
std::unique_ptr<cMemReader> loadSet(const std::vector<std::string>& Sa_opts)
{
	parseOptions(Sa_opts);
	std::unique_ptr<cMemReader> Cp(new cMemReader(
		"F1 DAD 0 0 1 2\nF1 KID DAD MOM 2 1\nF2 SOLO 0 0 0 2\n",
		"1 v1 0.5 100\nX v2 0 200\n0 abc 0 300\n",
		"A A A A A A\nA A A A A A\nA A A A A A\n"));
	Cp->getMAF();
	// v1: 0 1 2   v2: 2 . 1   v3: . 0 1
	const int Na_g[3][3] = { { 0, 1, 2 }, { 2, -9, 1 }, { -9, 0, 1 } };
	for (int v = 0; v < 3; v++)
		for (int i = 0; i < 3; i++)
			Cp->Na_data[i][v] = (signed char)Na_g[v][i];
	const char* S_al1 = "ACG", *S_al2 = "TG0";
	for (int v = 0; v < 3; v++) {
		Cp->Xa_vrt[v].al1 = S_al1[v];
		Cp->Xa_vrt[v].al2 = S_al2[v] == '0' ? 0 : S_al2[v];
	}
	Cp->setPhenoBuf(2);
	const double Ra_phe[2][3] = { { 1, 0, -9 }, { 1.5, -9, 20 } };
	for (int p = 0; p < 2; p++)
		memcpy(Cp->Ra_pheno[p], Ra_phe[p], sizeof(Ra_phe[p]));
	Cp->Ba_isCont[1] = 1;
	Cp->Xa_pheno.resize(2);
	Cp->Xa_pheno[0].S_name = "DIS";
	Cp->Xa_pheno[1].S_name = "BMI";
	Cp->setCovBuf(1, nullptr);
	const double Ra_cov[3] = { 0.25, -9, 3 };
	memcpy(Cp->Ra_cov[0], Ra_cov, sizeof(Ra_cov));
	Cp->Xa_cov.resize(1);
	Cp->Xa_cov[0].S_name = strdup("AGE");
	return Cp;
}

uint32_t le32(const std::string& S, size_t N_at)
{
	uint32_t N = 0;
	for (int k = 3; k >= 0; k--)
		N = (N << 8) | (unsigned char)S[N_at + (size_t)k];
	return N;
}
unsigned le16(const std::string& S, size_t N_at)
{
	return (unsigned char)S[N_at] | ((unsigned)(unsigned char)S[N_at + 1] << 8);
}

// Probabilities of a decoded block: three values per sample.
std::vector<unsigned> probs(const std::string& S, size_t N_at, size_t N_samp)
{
	std::vector<unsigned> Na;
	for (size_t k = 0; k < 3 * N_samp; k++)
		Na.push_back(le16(S, N_at + 2 * k));
	return Na;
}

} // namespace

// Every layout of the export fixture, byte for byte against the goldens
// (with EXPORT_GOLDEN_DIR set, the files are copied there instead: that is
// how the goldens were made, see make_back.sh).
TEST(ExportGeno, GoldenFiles)
{
	testutil::TempDir X_dir;
	parseOptions({ "--out", X_dir.file("exp") });
	registerPlinkReader();
	std::unique_ptr<cIO> Cp(cIO::summon(FT_BED,
		(std::string(VESTRAL_TEST_DATA) + "/export/exp").c_str(), 0));
	Cp->_finalize();
	struct {
		const char* S_tag;
		std::function<void()> fn_export;
		std::vector<const char*> Sa_ext;
	} Xa_set[] = {
		{ "lgen", [&] { Cp->exportLGEN(); }, { "lgen", "map", "fam" } },
		{ "gen", [&] { Cp->exportGEN(); }, { "gen", "sample" } },
		{ "bgen", [&] { Cp->exportBGEN(1); }, { "bgen", "sample" } },
		{ "bgl", [&] { Cp->exportBeagle(); }, { "bgl", "markers" } },
		{ "merlin", [&] { Cp->exportMerlin(); }, { "ped", "map", "dat" } },
	};
	const char* S_keep = getenv("EXPORT_GOLDEN_DIR");
	for (auto& X : Xa_set) {
		const std::string S_pre = X_dir.file(std::string("exp.") + X.S_tag);
		OPTION()->setOut(S_pre.c_str());
		X.fn_export();
		for (const char* S_ext : X.Sa_ext) {
			const std::string S_name = std::string("exp.") + X.S_tag + "." + S_ext;
			if (S_keep)
				std::ofstream(std::string(S_keep) + "/" + S_name, std::ios::binary) <<
					readRaw(S_pre + "." + S_ext);
			else
				EXPECT_TRUE(readRaw(S_pre + "." + S_ext) == readRaw(golden(S_name))) << S_name;
		}
	}
	OPTION()->setOut("res");
}

// GEN rows (probability triples, " 0 0 0" for missing, allele 1 twice when
// allele 2 is unknown) and the sample file (every phenotype by its kind,
// covariates).
TEST(ExportGeno, GenLayout)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadSet({ "--out", S_pre, "--outmisgeno", "x" });
	testutil::LogCapture X_log(X_dir.file("run.log"));
	Cp->exportGEN();
	std::vector<std::string> Sa_log = X_log.lines();
	EXPECT_THAT(Sa_log, Contains(HasSubstr("GEN conversion does not affected by --outmisgeno")));
	EXPECT_THAT(Sa_log, Contains(HasSubstr("Final dataset is exported with [" + S_pre +
		".gen] [" + S_pre + ".sample]")));
	EXPECT_EQ(readFile(S_pre + ".gen"),
		"0 v1 100 A T 1 0 0 0 1 0 0 0 1\n"
		"0 v2 200 C G 0 0 1 0 0 0 0 1 0\n"
		"0 abc 300 G G 0 0 0 1 0 0 0 1 0\n");
	EXPECT_EQ(readFile(S_pre + ".sample"),
		"ID_1 ID_2 missing sex DIS BMI AGE\n0 0 0 D B P C\n"
		"F1 DAD 0 1 2 1.5 0.25\nF1 KID 0 2 1 -9 -9\nF2 SOLO 0 -9 -9 20 3\n");
}

// LGEN, Beagle and Merlin allele pairs (heterozygotes allele 1 first, in
// Merlin allele 2 first), the missing text, chromosome columns in PLINK's
// codes.
TEST(ExportGeno, PairLayouts)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadSet({ "--out", S_pre });
	// Fault prevented: an unknown allele (abc's allele 2) printed as a
	// character would put a NUL byte into the text files; it is written 0
	Cp->exportLGEN();
	EXPECT_EQ(readFile(S_pre + ".lgen"),
		"F1\tDAD\tv1\tA A\nF1\tDAD\tv2\tG G\nF1\tDAD\tabc\t0 0\n"
		"F1\tKID\tv1\tA T\nF1\tKID\tv2\t0 0\nF1\tKID\tabc\tG G\n"
		"F2\tSOLO\tv1\tT T\nF2\tSOLO\tv2\tC G\nF2\tSOLO\tabc\tG 0\n");
	EXPECT_EQ(readFile(S_pre + ".map"), "1 v1 0.5 100\n23 v2 0 200\n0 abc 0 300\n");
	EXPECT_EQ(readFile(S_pre + ".fam"), "F1 DAD 0 0 1 2\nF1 KID DAD MOM 2 1\nF2 SOLO 0 0 -9 -9\n");

	Cp->exportBeagle();
	EXPECT_EQ(readFile(S_pre + ".bgl"), "I id DAD KID SOLO\nA phenotype 2 1 -9\n"
		"M v1 A A A T T T\nM v2 G G 0 0 C G\nM abc 0 0 G G G 0\n");
	EXPECT_EQ(readFile(S_pre + ".markers"), "v1 100 A T\nv2 200 C G\nabc 300 G 0\n");

	Cp->exportMerlin();
	EXPECT_EQ(readFile(S_pre + ".dat"), "A\tDIS\nT\tBMI\nC\tAGE\nM\tv1\nM\tv2\nM\tabc\n");
	EXPECT_EQ(readFile(S_pre + ".map"),
		"CHROMOSOME\tMARKER\tPOSITION\n1\tv1\t100\n23\tv2\t200\n0\tabc\t300\n");
	EXPECT_EQ(readFile(S_pre + ".ped"),
		"F1 DAD 0 0 1 2 1.5 0.25  A A  G G  0 0\n"
		"F1 KID DAD MOM 2 1 -9 -9  T A  0 0  G G\n"
		"F2 SOLO 0 0 -9 -9 20 3  T T  G C  0 G\n");

	parseOptions({ "--out", S_pre, "--outmisgeno", "N" });
	Cp->exportLGEN();
	EXPECT_THAT(readFile(S_pre + ".lgen"), HasSubstr("F1\tKID\tv2\tN N\n"));
}

// BGEN: the header, layout-0 blocks (width 8 for a three-letter name after
// the identifier VARIANT3, NUL padding), probabilities x 10000, and the
// compressed blocks that inflate to 6N bytes.
TEST(ExportGeno, BgenBlocks)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadSet({ "--out", S_pre, "--gz" });
	Cp->exportBGEN(0);
	const std::string S = readRaw(S_pre + ".bgen");
	// Fault prevented: the binary genotype file compressed as a whole under
	// --gz, which no BGEN reader accepts
	EXPECT_FALSE(testutil::isGzip(S_pre + ".bgen"));
	EXPECT_TRUE(testutil::isGzip(S_pre + ".sample"));
	EXPECT_EQ(readFile(S_pre + ".sample"), "ID_1 ID_2 missing DIS BMI AGE\n0 0 0 B P C\n"
		"F1 DAD 0 2 1.5 0.25\nF1 KID 0 1 -9 -9\nF2 SOLO 0 -9 20 3\n");
	ASSERT_GE(S.size(), 24u);
	EXPECT_EQ(le32(S, 0), 20u);
	EXPECT_EQ(le32(S, 4), 20u);
	EXPECT_EQ(le32(S, 8), 3u);
	EXPECT_EQ(le32(S, 12), 3u);
	EXPECT_EQ(le32(S, 16), 0u);
	EXPECT_EQ(le32(S, 20), 0u);
	// Three blocks of 4 + 1 + 2 * 8 + 1 + 4 + 2 + 18 bytes
	ASSERT_EQ(S.size(), 24u + 3 * 46);
	const size_t b3 = 24 + 2 * 46;
	EXPECT_EQ(le32(S, b3), 3u);
	EXPECT_EQ((unsigned char)S[b3 + 4], 8u);
	EXPECT_EQ(S.substr(b3 + 5, 16), std::string("VARIANT3abc\0\0\0\0\0", 16));
	EXPECT_EQ((unsigned char)S[b3 + 21], 255u);   // no chromosome
	EXPECT_EQ((unsigned char)S[24 + 46 + 21], 23u); // X
	EXPECT_EQ(le32(S, b3 + 22), 300u);
	EXPECT_EQ(S.substr(b3 + 26, 2), std::string("G\0", 2));
	EXPECT_EQ(probs(S, b3 + 28, 3), std::vector<unsigned>({ 0, 0, 0, 10000, 0, 0, 0, 10000,
		0 }));
	EXPECT_EQ(probs(S, 24 + 28, 3), std::vector<unsigned>({ 10000, 0, 0, 0, 10000, 0, 0, 0,
		10000 }));

	Cp->exportBGEN(1);
	const std::string Z = readRaw(S_pre + ".bgen");
	EXPECT_EQ(le32(Z, 20), 1u);
	size_t N_at = 24;
	for (int v = 0; v < 3; v++) {
		N_at += 28;
		uint32_t N_len = le32(Z, N_at);
		ASSERT_LE(N_at + 4 + N_len, Z.size());
		std::string S_out(64, '\0');
		uLongf N_out = S_out.size();
		ASSERT_EQ(uncompress((Bytef*)&S_out[0], &N_out, (const Bytef*)Z.data() + N_at + 4,
			N_len), Z_OK);
		EXPECT_EQ(N_out, 18u);
		EXPECT_EQ(S_out.substr(0, 18), S.substr(24 + 46 * v + 28, 18)) << v;
		N_at += 4 + N_len;
	}
	EXPECT_EQ(N_at, Z.size());
}

// The allele-text form: layout 1 declared in the flags, two-byte name
// lengths, four-byte allele lengths, probabilities x 32768. Fault
// prevented: these blocks declared as layout 2 (flags bit 3) would be read
// with another block layout altogether.
TEST(ExportGeno, BgenAlleleTexts)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadSet({ "--out", S_pre, "--indel" });
	for (xVariant& X : Cp->Xa_vrt) {
		free(X.indel1);
		free(X.indel2);
		X.indel1 = X.indel2 = nullptr;
	}
	Cp->Xa_vrt[0].indel1 = strdup("AT");
	Cp->Xa_vrt[0].indel2 = strdup("-");
	Cp->Xa_vrt[2].indel1 = strdup("GGC");
	Cp->exportBGEN(0);
	const std::string S = readRaw(S_pre + ".bgen");
	EXPECT_EQ(le32(S, 20), 4u);
	size_t N_at = 24;
	EXPECT_EQ(le32(S, N_at), 3u);
	EXPECT_EQ(le16(S, N_at + 4), 8u);
	EXPECT_EQ(S.substr(N_at + 6, 8), "VARIANT1");
	EXPECT_EQ(le16(S, N_at + 14), 2u);
	EXPECT_EQ(S.substr(N_at + 16, 2), "v1");
	EXPECT_EQ(le16(S, N_at + 18), 1u);
	EXPECT_EQ(S.substr(N_at + 20, 1), "1");
	EXPECT_EQ(le32(S, N_at + 21), 100u);
	EXPECT_EQ(le32(S, N_at + 25), 2u);
	EXPECT_EQ(S.substr(N_at + 29, 2), "AT");
	EXPECT_EQ(le32(S, N_at + 31), 1u);
	EXPECT_EQ(S.substr(N_at + 35, 1), "-");
	EXPECT_EQ(probs(S, N_at + 36, 3), std::vector<unsigned>({ 32768, 0, 0, 0, 32768, 0, 0, 0,
		32768 }));

	Cp->exportGEN();
	EXPECT_EQ(readFile(S_pre + ".gen"),
		"0 v1 100 AT - 1 0 0 0 1 0 0 0 1\n"
		"0 v2 200 0 <NA> 0 0 1 0 0 0 0 1 0\n"
		"0 abc 300 GGC <NA> 0 0 0 1 0 0 0 1 0\n");
}

// The chromosome split: one set per slot holding data, each with every
// sample; its own announcement.
TEST(ExportGeno, ChromosomeSplit)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadSet({ "--out", S_pre });
	Cp->X_exportForm.B_chrSplit = 1;
	testutil::LogCapture X_log(X_dir.file("run.log"));
	Cp->exportLGEN();
	Cp->exportMerlin();
	std::vector<std::string> Sa_log = X_log.lines();
	EXPECT_THAT(Sa_log, Contains(HasSubstr("Final dataset is exported with [" + S_pre +
		".chr***.lgen] [" + S_pre + ".chr***.map] [" + S_pre + ".chr***.fam]")));
	EXPECT_EQ(readFile(S_pre + ".chrX.lgen"), "F1\tDAD\tv2\tG G\nF1\tKID\tv2\t0 0\n"
		"F2\tSOLO\tv2\tC G\n");
	EXPECT_EQ(readFile(S_pre + ".chrUn.dat"), "A\tDIS\nT\tBMI\nC\tAGE\nM\tabc\n");
	EXPECT_EQ(readFile(S_pre + ".chr1.ped"),
		"F1 DAD 0 0 1 2 1.5 0.25  A A\nF1 KID DAD MOM 2 1 -9 -9  T A\nF2 SOLO 0 0 -9 -9 20 3  T T\n");
	EXPECT_EQ(readFile(S_pre + ".chrUn.fam"), readFile(S_pre + ".chr1.fam"));
}

TEST(ExportGeno, WarningsAndRefusals)
{
	testutil::TempDir X_dir;
	std::string S_pre = X_dir.file("res");
	auto Cp = loadSet({ "--out", S_pre });
	Cp->X_exportForm.B_phenoOnly = 1;
	testutil::LogCapture X_log(X_dir.file("run.log"));
	Cp->exportLGEN();
	Cp->exportBGEN(0);
	Cp->exportGEN();
	Cp->exportBeagle();
	Cp->exportMerlin();
	std::vector<std::string> Sa_log = X_log.lines();
	for (const char* S : { "BED", "GEN", "Beagle", "Merlin" })
		EXPECT_THAT(Sa_log, Contains(HasSubstr(std::string(S) +
			" file does not support --outphenoonly, will be ignored"))) << S;

	Cp->Na_data[1][0] = 3;
	const char* S_msg = "SYSERR : Genotype data of [v1] for sample [F1:KID] have invalid value [3]";
	EXPECT_EXIT(Cp->exportLGEN(), ExitedWithCode(1), HasSubstr(S_msg));
	EXPECT_EXIT(Cp->exportBeagle(), ExitedWithCode(1), HasSubstr(S_msg));
	EXPECT_EXIT(Cp->exportMerlin(), ExitedWithCode(1), HasSubstr(S_msg));
	Cp->Na_data[1][0] = 1;
	// A name the one-byte width cannot hold
	delete[] Cp->Xa_vrt[2].name;
	Cp->Xa_vrt[2].name = new char[301];
	memset(Cp->Xa_vrt[2].name, 'n', 300);
	Cp->Xa_vrt[2].name[300] = 0;
	EXPECT_EXIT(Cp->exportBGEN(0), ExitedWithCode(1),
		HasSubstr("is longer than the 255 characters a BGEN variant block can hold"));
}
