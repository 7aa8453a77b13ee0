// The text PLINK exports: golden PED/MAP and TPED/TFAM of a small dataset
// (tests/data/plink_text/export), what plink1.9 read from those files
// (export/make_ref.sh), the round trip through the TPED reader, the
// chromosome and family splits, the output switches and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "input/plink.h"
#include "core/exporter.h"
#include "output/plink_text.h"
#include "support/testutil.h"
#include "utils/genet.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::parseOptions;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

std::string data(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/" + S_name;
}

std::string golden(const std::string& S_name)
{
	return data("plink_text/export/" + S_name);
}

typedef std::vector<std::string> Row;

std::vector<std::string> lines(const std::string& S_text)
{
	std::vector<std::string> Sa;
	std::istringstream X_in(S_text);
	for (std::string S; std::getline(X_in, S);)
		Sa.push_back(S);
	return Sa;
}

Row tokens(const std::string& S_line)
{
	Row X;
	std::istringstream X_in(S_line);
	for (std::string S; X_in >> S;)
		X.push_back(S);
	return X;
}

// Names of the files in a folder, but the lists finalisation writes.
std::set<std::string> listDir(const std::string& S_dir)
{
	std::set<std::string> Xs;
	DIR* H = opendir(S_dir.c_str());
	if (!H)
		return Xs;
	while (dirent* Xp = readdir(H))
		if (strcmp(Xp->d_name, ".") && strcmp(Xp->d_name, "..") &&
			strncmp(Xp->d_name, "o.miss.", 7))
			Xs.insert(Xp->d_name);
	closedir(H);
	return Xs;
}

// A finalised dataset from a TPED, the output prefix "<dir>/o".
cIO* loadFinal(const TempDir& X_dir, const std::string& S_tped,
	std::vector<std::string> Sa_opts = {})
{
	Sa_opts.push_back("--out");
	Sa_opts.push_back(X_dir.file("o"));
	parseOptions(Sa_opts);
	registerPlinkReader();
	plinkTextSettings() = xPlinkTextSettings();
	cIO* Cp = cIO::summon(FT_TPED, S_tped.c_str(), 0);
	Cp->_finalize();
	return Cp;
}

// The two alleles of a genotype, sorted ("00" missing).
std::string pairOf(const xVariant& X, int N_geno)
{
	std::string S_a1(1, X.al1 ? X.al1 : '0'), S_a2(1, X.al2 ? X.al2 : '0');
	std::string S;
	switch (N_geno) {
	case 0: S = S_a1 + S_a1; break;
	case 1: S = S_a1 + S_a2; break;
	case 2: S = S_a2 + S_a2; break;
	default: return "00";
	}
	std::sort(S.begin(), S.end());
	return S;
}

std::string sortedPair(const std::string& S_a, const std::string& S_b)
{
	std::string S = S_a + S_b;
	std::sort(S.begin(), S.end());
	return S;
}

const char* const Sa_GOLDEN[] = { "ped", "map", "tped", "tfam" };

} // namespace

// The whole-dataset files equal the golden files (checked by hand: PLINK's
// chromosome numbers with 0 for rs7's unknown chromosome, the missing
// phenotype and genotypes, rs4 turned around on reading, rs5's unknown
// allele 2 never written); --gz writes the same text compressed.
TEST(PlinkText, GoldenFiles)
{
	for (bool B_gz : { false, true }) {
		TempDir X_dir;
		cIO* Cp = loadFinal(X_dir, golden("src.tped"), B_gz ? Row{ "--gz" } : Row{});
		exportPED(Cp);
		exportTPED(Cp);
		for (const char* S_ext : Sa_GOLDEN) {
			SCOPED_TRACE(S_ext);
			EXPECT_EQ(readFile(X_dir.file(std::string("o.") + S_ext)),
				readFile(golden(std::string("small.") + S_ext)));
			EXPECT_EQ(testutil::isGzip(X_dir.file(std::string("o.") + S_ext)), B_gz);
		}
		delete Cp;
	}
}

// plink1.9 reads the golden PED/MAP and TPED/TFAM as meant
// (export/make_ref.sh: --recode transpose of each): every variant on the
// same chromosome and position, every genotype the same pair of alleles,
// the same samples, parents, sex and phenotype (plink1.9 writes the variants
// sorted by chromosome).
TEST(PlinkText, ReadByPlink)
{
	TempDir X_dir;
	cIO* Cp = loadFinal(X_dir, golden("src.tped"));
	for (const char* S_ref : { "plink_ped", "plink_tped" }) {
		SCOPED_TRACE(S_ref);
		std::vector<std::string> Sa_tped = lines(readFile(golden(std::string(S_ref) + ".tped")));
		std::vector<std::string> Sa_tfam = lines(readFile(golden(std::string(S_ref) + ".tfam")));
		ASSERT_EQ(Sa_tped.size(), Cp->N_vrt);
		ASSERT_EQ(Sa_tfam.size(), Cp->N_sample);
		std::map<std::string, Row> Xm_row;
		for (const std::string& S : Sa_tped)
			Xm_row[tokens(S)[1]] = tokens(S);
		const char* Sa_plinkChr[] = { "1", "2", "23", "24", "25", "26", "0", "1" };
		for (unsigned j = 0; j < Cp->N_vrt; j++) {
			const xVariant& X = Cp->Xa_vrt[j];
			ASSERT_EQ(Xm_row.count(X.name), 1u) << X.name;
			const Row& R = Xm_row[X.name];
			ASSERT_EQ(R.size(), 4 + 2 * (size_t)Cp->N_sample);
			EXPECT_EQ(R[0], Sa_plinkChr[j]) << X.name;
			EXPECT_EQ(R[0], std::to_string(plinkChrCode(X.chr))) << X.name;
			EXPECT_EQ(R[1], X.name);
			EXPECT_EQ(R[3], std::to_string(X.pos));
			for (unsigned k = 0; k < Cp->N_sample; k++)
				EXPECT_EQ(sortedPair(R[4 + 2 * k], R[5 + 2 * k]), pairOf(X, Cp->Na_data[k][j]))
					<< X.name << " " << Cp->Xa_sample[k]->S_IID;
		}
		for (unsigned k = 0; k < Cp->N_sample; k++) {
			const xSample* Xp = Cp->Xa_sample[k];
			Row R = tokens(Sa_tfam[k]);
			ASSERT_EQ(R.size(), 6u);
			EXPECT_EQ(R[0], Xp->S_FID);
			EXPECT_EQ(R[1], Xp->S_IID);
			EXPECT_EQ(R[2], Xp->Xp_pat ? Xp->Xp_pat->S_IID : "0");
			EXPECT_EQ(R[3], Xp->Xp_mat ? Xp->Xp_mat->S_IID : "0");
			EXPECT_EQ(R[4], Xp->N_sex == -9 ? "0" : std::to_string(Xp->N_sex));
			double R_ph = Cp->Ra_pheno[0][k];
			EXPECT_EQ(R[5], R_ph == -9 ? "-9" : R_ph == 1 ? "2" : "1") << Xp->S_IID;
		}
	}
	delete Cp;
}

// The exported TPED and PED load back to the dataset they came from through
// their readers: the golden fixture, and plink1.9's dummy fileset with its
// pedigree and chromosomes.
TEST(PlinkText, TpedAndPedRoundTrip)
{
	for (const std::string& S_src : { golden("src.tped"), data("plink_text/dummy.tped") })
	for (const _xFileType X_type : { FT_TPED, FT_PED }) {
		SCOPED_TRACE(S_src + (X_type == FT_PED ? " as PED" : " as TPED"));
		TempDir X_dir;
		cIO* Cp = loadFinal(X_dir, S_src);
		if (X_type == FT_PED)
			exportPED(Cp);
		else
			exportTPED(Cp);
		parseOptions({});
		registerPlinkReader();
		cIO* Cq = cIO::summon(X_type, X_dir.file(X_type == FT_PED ? "o.ped" : "o.tped").c_str(),
			0);
		ASSERT_EQ(Cq->N_sample, Cp->N_sample);
		ASSERT_EQ(Cq->N_vrt, Cp->N_vrt);
		for (unsigned k = 0; k < Cp->N_sample; k++) {
			EXPECT_EQ(Cq->Xa_sample[k]->S_FID, Cp->Xa_sample[k]->S_FID);
			EXPECT_EQ(Cq->Xa_sample[k]->S_IID, Cp->Xa_sample[k]->S_IID);
			EXPECT_EQ(Cq->Xa_sample[k]->N_sex, Cp->Xa_sample[k]->N_sex);
			EXPECT_EQ(Cq->Ba_isFounder[k], Cp->Ba_isFounder[k]);
		}
		for (unsigned j = 0; j < Cp->N_vrt; j++) {
			const xVariant& X = Cp->Xa_vrt[j];
			const xVariant& Y = Cq->Xa_vrt[j];
			EXPECT_STREQ(Y.name, X.name);
			EXPECT_EQ(Y.chr, X.chr) << X.name;
			EXPECT_EQ(Y.pos, X.pos);
			for (unsigned k = 0; k < Cp->N_sample; k++)
				ASSERT_EQ(pairOf(Y, Cq->Na_data[k][j]), pairOf(X, Cp->Na_data[k][j]))
					<< X.name << " " << k;
		}
		EXPECT_EQ(Cq->N_missGeno, Cp->N_missGeno);
		delete Cq;
		delete Cp;
	}
}

// Per chromosome: one fileset per chromosome holding variants, named by the
// chromosome ("chrUn" for none of the species); each MAP/TPED holds the
// whole file's lines of that chromosome, each PED the whole PED's sample
// columns with that chromosome's genotypes, each TFAM every sample.
TEST(PlinkText, ChromosomeSplit)
{
	TempDir X_dir;
	cIO* Cp = loadFinal(X_dir, golden("src.tped"));
	plinkTextSettings().X_split = PTS_CHROMOSOME;
	exportPED(Cp);
	exportTPED(Cp);
	const std::map<std::string, std::string> Xm_chr = { { "1", "1" }, { "2", "2" },
		{ "X", "23" }, { "Y", "24" }, { "XY", "25" }, { "MT", "26" }, { "Un", "0" } };
	std::set<std::string> Xs_want;
	for (const auto& X : Xm_chr)
		for (const char* S_ext : Sa_GOLDEN)
			Xs_want.insert("o.chr" + X.first + "." + S_ext);
	EXPECT_EQ(listDir(X_dir.path()), Xs_want);

	const std::vector<std::string> Sa_map = lines(readFile(golden("small.map")));
	const std::vector<std::string> Sa_ped = lines(readFile(golden("small.ped")));
	const std::vector<std::string> Sa_tped = lines(readFile(golden("small.tped")));
	for (const auto& X : Xm_chr) {
		SCOPED_TRACE(X.first);
		const std::string S_pre = X_dir.file("o.chr" + X.first + ".");
		std::vector<std::string> Sa_wantMap, Sa_wantTped, Sa_wantPed;
		std::vector<size_t> Na_col;
		for (size_t j = 0; j < Sa_map.size(); j++)
			if (tokens(Sa_map[j])[0] == X.second) {
				Sa_wantMap.push_back(Sa_map[j]);
				Sa_wantTped.push_back(Sa_tped[j]);
				Na_col.push_back(j);
			}
		for (const std::string& S : Sa_ped) {
			Row R = tokens(S);
			std::string S_line = R[0] + " " + R[1] + " " + R[2] + " " + R[3] + " " + R[4] + " " + R[5];
			for (size_t j : Na_col)
				S_line += "  " + R[6 + 2 * j] + " " + R[7 + 2 * j];
			Sa_wantPed.push_back(S_line);
		}
		EXPECT_EQ(lines(readFile(S_pre + "map")), Sa_wantMap);
		EXPECT_EQ(lines(readFile(S_pre + "tped")), Sa_wantTped);
		EXPECT_EQ(lines(readFile(S_pre + "ped")), Sa_wantPed);
		EXPECT_EQ(readFile(S_pre + "tfam"), readFile(golden("small.tfam")));
	}
	delete Cp;
}

// Per family: one PED/MAP per family holding its samples and every variant.
// Family IDs become file names only in a safe form, so "../../x" stays in
// the output folder (as written it named a path outside it); a safe FID
// keeps its name and the one whose safe form would take it gets a number
// (else the second family's files would overwrite the first's). The TPED
// writer has no family split.
TEST(PlinkText, FamilySplit)
{
	TempDir X_dir;
	cIO* Cp = loadFinal(X_dir, golden("src.tped"));
	plinkTextSettings().X_split = PTS_FAMILY;
	exportPED(Cp);
	// FID -> file-name part
	const std::map<std::string, std::string> Xm_fam = { { "F1", "F1" },
		{ "_._.._x", "_._.._x" }, { "../../x", "_._.._x_2" }, { ".hidden", "_hidden" } };
	std::set<std::string> Xs_want;
	for (const auto& X : Xm_fam) {
		Xs_want.insert("o.fam." + X.second + ".ped");
		Xs_want.insert("o.fam." + X.second + ".map");
	}
	EXPECT_EQ(listDir(X_dir.path()), Xs_want);
	const std::vector<std::string> Sa_ped = lines(readFile(golden("small.ped")));
	for (const auto& X : Xm_fam) {
		SCOPED_TRACE(X.first);
		std::vector<std::string> Sa_want;
		for (const std::string& S : Sa_ped)
			if (tokens(S)[0] == X.first)
				Sa_want.push_back(S);
		EXPECT_FALSE(Sa_want.empty());
		EXPECT_EQ(lines(readFile(X_dir.file("o.fam." + X.second + ".ped"))), Sa_want);
		EXPECT_EQ(readFile(X_dir.file("o.fam." + X.second + ".map")),
			readFile(golden("small.map")));
	}
	exportTPED(Cp);
	EXPECT_EQ(readFile(X_dir.file("o.tped")), readFile(golden("small.tped")));
	delete Cp;
}

// The column texts under the output options and switches: sample line of
// f1 (case), a1 (missing phenotype) and the genotype of rs1 for f1 and a1
// (missing).
TEST(PlinkText, OutputSwitches)
{
	struct {
		std::vector<std::string> Sa_opts;
		void (*fn_set)(xPlinkTextSettings&);
		std::string S_f1, S_a1;   // PED line start: through rs1
	} Xa_case[] = {
		{ {}, nullptr, "F1 f1 0 0 1 2  A A", "../../x a1 0 0 1 -9  0 0" },
		{ { "--outmisgeno", "N", "--outmispheno", "NA" }, nullptr, "F1 f1 0 0 1 2  A A",
			"../../x a1 0 0 1 NA  N N" },
		{ {}, [](xPlinkTextSettings& X) { X.S_outcact = "AFF,UNAFF"; },
			"F1 f1 0 0 1 AFF  A A", "../../x a1 0 0 1 -9  0 0" },
		{ {}, [](xPlinkTextSettings& X) { X.B_oneCase = 1; }, "F1 f1 0 0 1 1  A A",
			"../../x a1 0 0 1 -9" },
		{ {}, [](xPlinkTextSettings& X) { X.B_out1234 = 1; }, "F1 f1 0 0 1 2  1 1",
			"../../x a1 0 0 1 -9  0 0" },
		{ { "--nopheno" }, nullptr, "F1 f1 0 0 1 -9  A A", "../../x a1 0 0 1 -9  0 0" },
		{ { "--indel" }, nullptr, "F1 f1 0 0 1 2  A A", "../../x a1 0 0 1 -9  0 0" },
		{ {}, [](xPlinkTextSettings& X) { X.B_phenoOnly = 1; }, "F1 f1 0 0 1 2  A A",
			"../../x a1 0 0 1 -9  0 0" },
	};
	for (auto& X : Xa_case) {
		SCOPED_TRACE(X.S_f1);
		TempDir X_dir;
		cIO* Cp = loadFinal(X_dir, golden("src.tped"), X.Sa_opts);
		if (X.fn_set)
			X.fn_set(plinkTextSettings());
		exportPED(Cp);
		std::vector<std::string> Sa = lines(readFile(X_dir.file("o.ped")));
		ASSERT_EQ(Sa.size(), 6u);
		EXPECT_EQ(Sa[0].substr(0, X.S_f1.size()), X.S_f1);
		EXPECT_EQ(Sa[3].substr(0, X.S_a1.size()), X.S_a1);
		delete Cp;
	}
}

// A continuous phenotype is written "%g"; the phenotype of a dataset
// without phenotypes "-9"; an unknown allele "0".
TEST(PlinkText, PhenotypeTexts)
{
	TempDir X_dir;
	writeFile(X_dir.file("c.tfam"), "F a 0 0 1 0.25\nF b 0 0 2 -9\nF c 0 0 1 2\n");
	writeFile(X_dir.file("c.tped"), "1 v 0 10 A A A G G G\n");
	cIO* Cp = loadFinal(X_dir, X_dir.file("c.tped"));
	exportTPED(Cp);
	EXPECT_EQ(readFile(X_dir.file("o.tfam")), "F a 0 0 1 0.25\nF b 0 0 2 -9\nF c 0 0 1 2\n");
	EXPECT_EQ(readFile(X_dir.file("o.tped")), "1\tv\t0\t10  A A  A G  G G\n");
	Cp->N_pheno = 0;
	exportTPED(Cp);
	EXPECT_EQ(readFile(X_dir.file("o.tfam")), "F a 0 0 1 -9\nF b 0 0 2 -9\nF c 0 0 1 -9\n");
	Cp->N_pheno = 1;
	// An allele the dataset does not know is written "0" (a NUL byte in a
	// text file would cut the line for every reader)
	const char C_al1 = Cp->Xa_vrt[0].al1;
	Cp->Xa_vrt[0].al1 = 0;
	exportTPED(Cp);
	EXPECT_EQ(readFile(X_dir.file("o.tped")), "1\tv\t0\t10  0 0  0 G  G G\n");
	Cp->Xa_vrt[0].al1 = C_al1;
	delete Cp;
}

// The refusals: case/control texts that are not two, a genotype value that
// is no genotype, an allele without a 1234 code, a dosage outside 0..2.
TEST(PlinkText, Refusals)
{
	TempDir X_dir;
	cIO* Cp = loadFinal(X_dir, golden("src.tped"));
	for (const char* S_cact : { "AFF", "a,b,c", "a, b", "a,", ",b", "" }) {
		plinkTextSettings().S_outcact = S_cact;
		EXPECT_EXIT(exportPED(Cp), ExitedWithCode(1), HasSubstr("Parameter of --outcact must be "
			"two strings divided by comma without whitespace!")) << S_cact;
		EXPECT_EXIT(exportTPED(Cp), ExitedWithCode(1), HasSubstr("getOutCaCt"));
	}
	plinkTextSettings() = xPlinkTextSettings();
	Cp->Na_data[3][1] = 3;
	EXPECT_EXIT(exportPED(Cp), ExitedWithCode(1), HasSubstr("SYSERR : Genotype data of [rs2] "
		"for sample [../../x:a1] have invalid value [3]"));
	EXPECT_EXIT(exportTPED(Cp), ExitedWithCode(1), HasSubstr("SYST_INVL_SNPDATA"));
	Cp->Na_data[3][1] = 0;

	Cp->Xa_vrt[2].al2 = 'N';
	plinkTextSettings().B_out1234 = 1;
	EXPECT_EXIT(exportPED(Cp), ExitedWithCode(1), HasSubstr("Invalid character [N](78) found, "
		"this dataset can't be converted with --out1234!"));
	plinkTextSettings() = xPlinkTextSettings();
	delete Cp;
}

// Dosages: rounded to the nearest genotype (-9 missing); a value outside
// 0..2 stops the run naming variant and sample.
TEST(PlinkText, Dosages)
{
	TempDir X_dir;
	writeFile(X_dir.file("d.tfam"), "F a 0 0 1 1\nF b 0 0 2 2\n");
	writeFile(X_dir.file("d.tped"), "1 v 0 10 A A A G\n1 w 0 20 C C C T\n");
	cIO* Cp = loadFinal(X_dir, X_dir.file("d.tped"));
	float Ra_a[2] = { 0.4f, 1.6f }, Ra_b[2] = { -9.0f, 1.49f };
	float* Ra_rows[2] = { Ra_a, Ra_b };
	Cp->Ra_dosage = Ra_rows;
	plinkTextSettings().B_dosage = 1;
	exportPED(Cp);
	EXPECT_EQ(readFile(X_dir.file("o.ped")),
		"F a 0 0 1 1  A A  T T\nF b 0 0 2 2  0 0  C T\n");
	Ra_b[1] = 2.5f;
	EXPECT_EXIT(exportPED(Cp), ExitedWithCode(1),
		HasSubstr("Dosage [w] of sample [b] have invalid value [2.5]"));
	Cp->Ra_dosage = nullptr;
	plinkTextSettings() = xPlinkTextSettings();
	delete Cp;
}

// Safe file-name parts and PLINK's chromosome numbers.
TEST(PlinkText, NamesAndChromosomeCodes)
{
	struct {
		std::string S_in, S_want;
	} Xa_name[] = {
		{ "F1", "F1" }, { "ok-1.2_x", "ok-1.2_x" }, { "../../x", "_._.._x" }, { "/etc", "_etc" },
		{ "..", "_." }, { ".x", "_x" }, { "", "_" }, { "a b\tc", "a_b_c" }, { "\xc3\xa9", "__" },
		{ std::string(100, 'a'), std::string(64, 'a') },
	};
	for (auto& X : Xa_name)
		EXPECT_EQ(pathSafeName(X.S_in), X.S_want) << X.S_in;

	// PLINK's numbers put Y before XY (ours the other way round); a variant on
	// no chromosome gets 0, PLINK's unknown code (the name "Un" is refused by
	// plink1.9 and the number -1 is no code at all)
	parseOptions({});
	struct {
		const char* S_chr;
		int N_want;
	} Xa_chr[] = { { "1", 1 }, { "22", 22 }, { "X", 23 }, { "Y", 24 }, { "XY", 25 },
		{ "MT", 26 } };
	for (auto& X : Xa_chr) {
		EXPECT_EQ(plinkChrCode(getChr(X.S_chr)), X.N_want) << X.S_chr;
		// What the reader makes of the number is the chromosome written
		EXPECT_EQ(plinkChr(std::to_string(X.N_want).c_str()), getChr(X.S_chr)) << X.S_chr;
	}
	for (int N : { 0, -1, 27, 1000 })
		EXPECT_EQ(plinkChrCode(N), 0) << N;
	parseOptions({ "--species", "dog" });
	EXPECT_EQ(plinkChrCode(getChr("X")), 39);
	EXPECT_EQ(plinkChrCode(getChr("Y")), 40);
	EXPECT_EQ(plinkChrCode(getChr("MT")), 42);
	EXPECT_EQ(plinkChr("42"), getChr("MT"));
}
