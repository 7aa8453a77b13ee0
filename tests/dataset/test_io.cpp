// The dataset object: the reader factory, what a reader leaves behind (data
// indices, marks, aligned rows, counts), memory of the arrays, the
// phenotype/covariate missing mask and the release of everything it owns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "core/memmgr.h"
#include "utils/regex.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::cMemReader;
using testutil::parseOptions;

namespace {

class cBareIO : public cIO {
public:
	const char* getFormat() override { return "io.test"; }
};

// Four sample lines (S3 has parents S1 and P9, P9 without a line), three
// variants; S2 is removed by --remsamp, the chromosome-2 variant by --chr.
const char* const S_FAM =
	"F1 S1 0 0 1 2\n"
	"F1 S2 0 0 2 1\n"
	"F1 S3 S1 P9 2 -9\n"
	"F2 S4 0 0 1 1.5\n";
const char* const S_BIM =
	"1 v1 0 100 A C\n"
	"2 v2 0 200 A C\n"
	"1 v3 0.5 300 G T\n";
const char* const S_GENO =
	"A C  A A  G G\n"
	"C C  A A  G T\n"
	"0 0  C C  T T\n"
	"C A  A C  T G\n";

} // namespace

TEST(IOFactory, ReaderTable)
{
	struct {
		int N_type;
		const char* S_path;
		xReaderKind X_want;
	} Xa_case[] = {
		{ 1, "a.ped", RK_PLINK }, { 2, "a.bed", RK_PLINK }, { 4, "a.lgen", RK_PLINK },
		{ 5, "a.tped", RK_PLINK }, { 14, "a", RK_PLINK }, { 6, "a.vcf", RK_VCF },
		{ 8, "a.dose", RK_DOSAGE }, { 8, "a.vcf", RK_VCF }, { 9, "X.VCF.GZ", RK_VCF },
		{ 9, "a.Vcf", RK_VCF }, { 9, "a.vcf.gz.txt", RK_DOSAGE }, { 8, "vc", RK_DOSAGE },
		{ 10, "fam", RK_SIMFAM }, { 15, nullptr, RK_META }, { 0, "a", RK_NONE },
		{ 3, "a.raw", RK_NONE }, { 7, "a.bcf", RK_NONE }, { 11, "a", RK_NONE },
		{ 12, "a", RK_NONE }, { 13, "a", RK_NONE }, { 16, "a", RK_NONE }, { -1, "a", RK_NONE },
	};
	for (auto& X : Xa_case)
		EXPECT_EQ(cIO::readerFor((_xFileType)X.N_type, X.S_path), X.X_want)
			<< X.N_type << " " << (X.S_path ? X.S_path : "null");
	EXPECT_STREQ(cIO::readerName(RK_PLINK), "PLINK");
}

TEST(IOFactory, RefusedAndMissingReadersHalt)
{
	for (int N_type : { 0, 3, 7, 11, 12, 13, 16 })
		EXPECT_EXIT(cIO::summon((_xFileType)N_type, "a", 0), ExitedWithCode(1),
			HasSubstr("SYSERR : Invalid format requested to make I/O object"))
			<< N_type;
	// Readers this build does not contain are refused by name
	EXPECT_EXIT(cIO::summon(FT_BED, "a.bed", 0), ExitedWithCode(1),
		HasSubstr("The PLINK reader is not available in this build"));
	EXPECT_EXIT(cIO::summon(FT_EXPR, "a.VCF.gz", 0), ExitedWithCode(1),
		HasSubstr("The VCF reader is not available in this build"));
	EXPECT_EXIT(cIO::summon(FT_SIMFAM, "x", 0), ExitedWithCode(1),
		HasSubstr("The simulated-family reader is not available in this build"));
}

TEST(IOFactory, MetaDatasetStillReadsSelection)
{
	parseOptions({});
	cIO* Cp = cIO::summon(FT_META, nullptr, 0);
	EXPECT_STREQ(Cp->getFormat(), "io.meta");
	EXPECT_EQ(Cp->N_sample, 0u);
	EXPECT_EQ(Cp->Ba_chrSel.size(), 26u);
	delete Cp;

	parseOptions({ "--chr", "1,Q" });
	EXPECT_EXIT(cIO::summon(FT_META, nullptr, 0), ExitedWithCode(1),
		HasSubstr("[Q] is invalid chromosome definition"));
}

// The factory hands the PLINK types to the installed reader, which leaves the
// dataset in the state every analysis relies on.
TEST(IOFactory, ReaderLeavesConsistentDataset)
{
	parseOptions({ "--remsamp", "S2", "--chr", "1" });
	testutil::ReaderMaker X_maker(RK_PLINK, testutil::makeMemReader);
	testutil::setMemData(S_FAM, S_BIM, S_GENO);
	cIO* Cp = cIO::summon(FT_BED, "data.bed", 0);
	cMemReader* Cp_mem = dynamic_cast<cMemReader*>(Cp);
	ASSERT_NE(Cp_mem, nullptr);
	EXPECT_EQ(Cp_mem->X_type, FT_BED);

	EXPECT_EQ(Cp->N_sampOrig, 4u);
	EXPECT_EQ(Cp->N_sample, 3u);
	EXPECT_EQ(Cp->N_vrtOrig, 3u);
	EXPECT_EQ(Cp->N_vrt, 2u);
	EXPECT_EQ(Cp_mem->Ba_sampLine, (std::vector<char>{ 0, 1, 0, 0 }));
	EXPECT_EQ(Cp_mem->Ba_vrtLine, (std::vector<char>{ 0, 1, 0 }));
	// Marks now follow the kept samples and variants, all zero
	EXPECT_EQ(Cp->Ba_sampMark, std::vector<char>(3, 0));
	EXPECT_EQ(Cp->Ba_vrtMark, std::vector<char>(2, 0));

	// Data indices: kept samples in file order, excluded and placeholders -1
	ASSERT_EQ(Cp->Xa_sample.size(), 3u);
	const char* Sa_iid[] = { "S1", "S3", "S4" };
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(Cp->Xa_sample[i]->S_IID, Sa_iid[i]);
		EXPECT_EQ(Cp->Xa_sample[i]->N_idx, i);
	}
	EXPECT_EQ(Cp->Xm_sample.at("S2").N_idx, -1);
	EXPECT_EQ(Cp->Xm_sample.at("P9").N_idx, -1);
	EXPECT_EQ(Cp->Xm_sample.at("P9").N_oidx, -1);
	EXPECT_EQ(Cp->Xm_sample.size(), 5u);

	// Founders and the phenotype row
	EXPECT_EQ(Cp->N_founder, 2u);
	EXPECT_EQ(std::vector<char>(Cp->Ba_isFounder, Cp->Ba_isFounder + 3),
		(std::vector<char>{ 1, 0, 1 }));
	ASSERT_EQ(Cp->N_pheno, 1u);
	EXPECT_EQ(Cp->Ra_pheno[0][0], 2.0);
	EXPECT_EQ(Cp->Ra_pheno[0][1], -9.0);
	EXPECT_EQ(Cp->Ra_pheno[0][2], 1.5);

	// Genotypes: allele 1 is the first met; rows start on 16-byte boundaries
	EXPECT_EQ(Cp->Xa_vrt[0].al1, 'A');
	EXPECT_EQ(Cp->Xa_vrt[0].al2, 'C');
	EXPECT_EQ(Cp->Xa_vrt[1].al1, 'G');
	EXPECT_EQ(Cp->Xa_vrt[1].al2, 'T');
	const signed char Na_want[3][2] = { { 1, 0 }, { -9, 2 }, { 1, 1 } };
	for (unsigned i = 0; i < 3; i++) {
		EXPECT_EQ((uintptr_t)Cp->Na_data[i] % 16, 0u);
		for (unsigned j = 0; j < 2; j++)
			EXPECT_EQ(Cp->Na_data[i][j], Na_want[i][j]) << i << "," << j;
	}
	EXPECT_EQ(Cp->N_missGeno, 1u);
	EXPECT_EQ(Cp->Xa_vrt[0].nmis, 1u);
	EXPECT_EQ(Cp->Xm_sample.at("S3").B_isComplete, -1);
	EXPECT_EQ(Cp->Xm_sample.at("S3").N_missGeno, 1u);
	EXPECT_EQ(Cp->Ba_chrPresent[0], 1);
	EXPECT_EQ(Cp->Ba_chrPresent[1], 0);
	delete Cp;
}

TEST(IOMemory, ArraysForEmptyAndPaddedRows)
{
	parseOptions({});
	struct {
		unsigned N_sample, N_vrt;
	} Xa_case[] = { { 0, 0 }, { 3, 0 }, { 0, 5 }, { 2, 1 }, { 2, 16 }, { 3, 17 } };
	for (auto& X : Xa_case) {
		cBareIO C_io;
		C_io.N_sample = X.N_sample;
		C_io.N_vrt = X.N_vrt;
		C_io._initMemories(0);
		ASSERT_NE(C_io.Na_data, nullptr);
		ASSERT_NE(C_io.Ba_isFounder, nullptr);
		ASSERT_NE(C_io.Ra_pheno, nullptr);
		ASSERT_NE(C_io.Ba_isCont, nullptr);
		EXPECT_EQ(C_io.N_pheno, 1u);
		EXPECT_EQ(C_io.Ba_isCont[0], 0);
		unsigned N_pad = (X.N_vrt + 15) / 16 * 16;
		for (unsigned i = 0; i < X.N_sample; i++) {
			EXPECT_EQ((uintptr_t)C_io.Na_data[i] % 16, 0u);
			// the whole padded row is addressable (ASan would report otherwise)
			memset(C_io.Na_data[i], 0, N_pad);
			EXPECT_EQ(C_io.Ra_pheno[0][i], KALDEN_NA_REAL);
			EXPECT_EQ(C_io.Ba_isFounder[i], 0);
		}
		// A second call replaces the arrays without leaking them
		C_io._initMemories(0);
		// Readers with their own genotype storage skip the rows
		signed char** Na_before = C_io.Na_data;
		C_io._initMemories(1);
		EXPECT_EQ(C_io.Na_data, Na_before);
	}
}

// Rows sharing one block (short rows) and rows of their own (4081 columns
// and more): every padded row is a range of its own, and a row put in place
// of a shared one is released with the rest (LeakSanitizer would report it).
TEST(IOMemory, SharedAndSeparateRows)
{
	parseOptions({});
	for (unsigned N_vrt : { 1u, 17u, 4080u, 4081u }) {
		cBareIO C_io;
		C_io.N_sample = 5;
		C_io.N_vrt = N_vrt;
		C_io._initMemories(0);
		EXPECT_EQ(C_io.Np_rowBlock != nullptr, N_vrt <= 4080) << N_vrt;
		const size_t N_pad = (N_vrt + 15) / 16 * 16;
		for (unsigned i = 0; i < 5; i++)
			memset(C_io.Na_data[i], (int)i, N_pad);
		for (unsigned i = 0; i < 5; i++)
			for (size_t j = 0; j < N_pad; j += N_pad - 1)
				ASSERT_EQ(C_io.Na_data[i][j], (signed char)i) << N_vrt << " row " << i;
		C_io.dropGenoRow(2);
		EXPECT_EQ(C_io.Na_data[2], nullptr);
		C_io.Na_data[2] = (signed char*)malloc(N_pad);
		C_io.releaseGenoRows();
		EXPECT_EQ(C_io.Na_data, nullptr);
		EXPECT_EQ(C_io.Np_rowBlock, nullptr);
	}
}

TEST(IOAccess, PheCovMissing)
{
	parseOptions({});
	cBareIO C_io;
	C_io.N_sample = 4;
	C_io._initMemories(1);
	const double Ra_phe[4] = { 1, -9, 0, 2 };
	memcpy(C_io.Ra_pheno[0], Ra_phe, sizeof(Ra_phe));

	// Phenotypes only
	unsigned N_ok = 99;
	char* Ba = C_io.getPheCovMissing(&N_ok);
	EXPECT_EQ(std::vector<char>(Ba, Ba + 4), (std::vector<char>{ 0, 1, 0, 0 }));
	EXPECT_EQ(N_ok, 3u);
	delete[] Ba;

	// Covariates count too
	C_io.N_cov = 2;
	C_io.Ra_cov = _sseMatrix(2, 4);
	C_io.Ra_cov[0][2] = -9;
	C_io.Ra_cov[1][1] = -9;
	Ba = C_io.getPheCovMissing(&N_ok);
	EXPECT_EQ(std::vector<char>(Ba, Ba + 4), (std::vector<char>{ 0, 1, 1, 0 }));
	EXPECT_EQ(N_ok, 2u);
	delete[] Ba;
	Ba = C_io.getPheCovMissing(nullptr);
	delete[] Ba;

	// No phenotype rows and no covariates: nothing is missing
	deallocMatrix(C_io.Ra_cov, 2, (void*)1);
	C_io.Ra_cov = nullptr;
	C_io.N_cov = 0;
	deallocMatrix(C_io.Ra_pheno, 1, (void*)1);
	C_io.Ra_pheno = nullptr;
	C_io.N_pheno = 0;
	Ba = C_io.getPheCovMissing(&N_ok);
	EXPECT_EQ(std::vector<char>(Ba, Ba + 4), std::vector<char>(4, 0));
	EXPECT_EQ(N_ok, 4u);
	delete[] Ba;
}

TEST(IOAccess, SmallAccessors)
{
	parseOptions({});
	cBareIO C_io;
	EXPECT_EQ(C_io.getCovariates(), nullptr);
	EXPECT_EQ(C_io.getGxEcovariates(), nullptr);
	EXPECT_EQ(C_io.sizeGxEcovar(), 0u);
	EXPECT_EQ(C_io.getGenoProb(), nullptr);
	EXPECT_EQ(C_io.getACGT(), nullptr);
	// The founder-frequency link is set and cleared by the driver
	cAnalysis* Cp_fake = reinterpret_cast<cAnalysis*>(&C_io);
	C_io.setPPP(Cp_fake);
	EXPECT_EQ(C_io.getPPPlink(), Cp_fake);
	C_io.setPPP(nullptr);
	EXPECT_EQ(C_io.getPPPlink(), nullptr);

	EXPECT_EXIT(C_io.getMAFbuffer(), ExitedWithCode(1),
		HasSubstr("SYSERR: Unmatched calling condition!"));
	C_io.N_vrt = 1;
	C_io.Xa_maf = new _xMaf[1];
	EXPECT_EQ(C_io.getMAFbuffer(), C_io.Xa_maf);
	C_io.B_mafFinal = 1;
	EXPECT_EXIT(C_io.getMAFbuffer(), ExitedWithCode(1),
		HasSubstr("SYSERR: Unmatched calling condition!"));
}

// Everything a dataset owns is released by its destructor (LeakSanitizer
// reports otherwise) and nothing is released twice.
TEST(IOMemory, ReleasesWhatItOwns)
{
	testutil::TempDir X_dir;
	std::string S_pat = X_dir.file("pat.txt");
	testutil::writeFile(S_pat, "rs1.*\nrs2\n");
	parseOptions({ "--regex", "--remvariant", S_pat, "--remsamp", "I.*", "--acgt", "ACGT",
		"--indel" });
	cBareIO* Cp = new cBareIO();
	EXPECT_EQ(Cp->Xa_vrtRegex.size(), 2u);
	EXPECT_EQ(Cp->Xa_iidRegex.size(), 1u);
	Cp->N_sample = 2;
	Cp->N_vrt = 2;
	Cp->_initMemories(0);
	Cp->Ra_stdGeno = new float*[2];
	Cp->Ra_stdGeno[0] = (float*)_sseAlloc(2, sizeof(float), "t", "t", 0);
	Cp->Ra_stdGeno[1] = (float*)_sseAlloc(2, sizeof(float), "t", "t", 0);
	Cp->N_cov = 1;
	Cp->Ra_cov = _sseMatrix(1, 2);
	_xCovar X_cov;
	X_cov.S_name = strdup("age");
	Cp->Xa_cov.push_back(X_cov);
	Cp->N_gxeCov = 1;
	Cp->Ra_gxeCov = new double*[1];
	Cp->Ra_gxeCov[0] = Cp->Ra_cov[0];
	Cp->Ra_weight = (double*)malloc(2 * sizeof(double));
	Cp->Xa_maf = new _xMaf[2];
	Cp->Na_rawAllele = new uint16_t*[2]();
	for (int i = 0; i < 2; i++) {
		xVariant X;
		X.name = new char[4];
		strcpy(X.name, i ? "rs2" : "rs1");
		X.anno = new char[5];
		strcpy(X.anno, "GENE");
		Cp->Xa_vrt.push_back(X);
		char S_geno[] = "AT A";
		char* Sp_rest = nullptr;
		EXPECT_EQ(Cp->getDiploid(Cp->Xa_vrt.back(), S_geno, &Sp_rest), 1);
	}
	Cp->Xv_vrtDef = new std::vector<xVariant>(1);
	(*Cp->Xv_vrtDef)[0].name = new char[2]();
	Cp->Xa_sample.push_back(&Cp->Xm_sample["I1"]);
	delete Cp;
}
