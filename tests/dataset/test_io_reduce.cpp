// Data reduction and ordering: what _resizeData keeps and where it puts it,
// the random reduction and nullification, the orders and the dormant
// order files, window filter and filtered-variant list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dataset/io.h"
#include "dataset/io_qc.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "support/mem_reader.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::OutPrefix;
using testutil::TempDir;
using testutil::iids;
using testutil::names;

namespace {

typedef std::unique_ptr<testutil::cMemReader> xData;

// Six samples (F1: founders A, B and their child C; F2: D; AB: E; A: G),
// five variants on 2, 1, unknown chromosome "Q9", 1 and X.
const char* const S_FAM =
	"F1 A 0 0 1 1\n"
	"F1 B 0 0 2 2\n"
	"F1 C A B 1 1\n"
	"F2 D 0 0 2 2\n"
	"AB E 0 0 1 1\n"
	"A G 0 0 2 2\n";
const char* const S_BIM =
	"2 v1 0 500\n"
	"1 v2 0 300\n"
	"Q9 v3 0 100\n"
	"1 v4 0 200\n"
	"X v5 0 50\n";
const char* const S_GENO =
	"A A  C C  G G  T T  A A\n"
	"A C  C G  G G  T T  A C\n"
	"C C  0 0  G T  T T  C C\n"
	"A A  C C  0 0  T A  A A\n"
	"A C  G G  G G  A A  0 0\n"
	"C C  C C  T T  T T  C C\n";

xData makeData(const std::vector<std::string>& Sa_args)
{
	xData Cp = qcfix::makeData(Sa_args, { S_FAM, S_BIM, S_GENO });
	// Two covariates, the second also a gene-environment row
	Cp->setCovBuf(2, nullptr);
	for (unsigned i = 0; i < Cp->N_sample; i++) {
		Cp->Ra_cov[0][i] = 10.0 + i;
		Cp->Ra_cov[1][i] = 20.0 + i;
	}
	Cp->setGxeBuf({ 1 }, { "cov2" });
	return Cp;
}

std::vector<int> row(const cIO& C, unsigned i)
{
	return std::vector<int>(C.Na_data[i], C.Na_data[i] + C.N_vrt);
}

std::vector<double> values(const double* Ra, unsigned n)
{
	return std::vector<double>(Ra, Ra + n);
}

// Every kept sample's data index is its position; rows are aligned.
void expectConsistent(const cIO& C)
{
	ASSERT_EQ(C.Xa_sample.size(), C.N_sample);
	ASSERT_EQ(C.Xa_vrt.size(), C.N_vrt);
	uint64_t N_miss = 0;
	for (unsigned i = 0; i < C.N_sample; i++) {
		EXPECT_EQ(C.Xa_sample[i]->N_idx, (int)i);
		EXPECT_EQ((uintptr_t)C.Na_data[i] % 16, 0u);
		for (unsigned v = 0; v < C.N_vrt; v++)
			N_miss += C.Na_data[i][v] == -9;
	}
	EXPECT_EQ(C.N_missGeno, N_miss);
	EXPECT_EQ(C.Ba_sampMark.size(), C.N_sample);
	EXPECT_EQ(C.Ba_vrtMark.size(), C.N_vrt);
}

} // namespace

// Marked samples and variants leave with their phenotypes, covariates and
// founder flags; what stays keeps its order and its values.
TEST(IOReduce, MarkedSamplesAndVariantsDropped)
{
	xData Cp = makeData({});
	double** Ra_gxeRow = Cp->Ra_gxeCov;
	Cp->Ba_sampMark[0] = 1;  // A, a founder
	Cp->Ba_sampMark[4] = 1;  // E
	Cp->N_sampMarked = 2;
	Cp->Ba_vrtMark[1] = 16;  // v2
	Cp->Ba_vrtMark[4] = 13;  // v5
	Cp->N_vrtMarked = 2;
	Cp->B_mafFinal = 1;
	Cp->_resizeData();

	expectConsistent(*Cp);
	EXPECT_EQ(iids(*Cp), (std::vector<std::string>{ "B", "C", "D", "G" }));
	EXPECT_EQ(names(*Cp), (std::vector<std::string>{ "v1", "v3", "v4" }));
	// v1 A/C, v3 G/T, v4 T/A
	EXPECT_EQ(row(*Cp, 0), (std::vector<int>{ 1, 0, 0 }));
	EXPECT_EQ(row(*Cp, 1), (std::vector<int>{ 2, 1, 0 }));
	EXPECT_EQ(row(*Cp, 2), (std::vector<int>{ 0, -9, 1 }));
	EXPECT_EQ(row(*Cp, 3), (std::vector<int>{ 2, 2, 0 }));
	EXPECT_EQ(Cp->N_missGeno, 1u);
	EXPECT_EQ(values(Cp->Ra_pheno[0], 4), (std::vector<double>{ 2, 1, 2, 2 }));
	EXPECT_EQ(values(Cp->Ra_cov[0], 4), (std::vector<double>{ 11, 12, 13, 15 }));
	EXPECT_EQ(values(Cp->Ra_cov[1], 4), (std::vector<double>{ 21, 22, 23, 25 }));
	EXPECT_EQ(std::vector<char>(Cp->Ba_isFounder, Cp->Ba_isFounder + 4),
		(std::vector<char>{ 1, 0, 1, 1 }));
	EXPECT_EQ(Cp->N_founder, 3u);
	// Removed samples stay registered, out of the data
	EXPECT_EQ(Cp->Xm_sample.at("A").N_idx, -1);
	EXPECT_EQ(Cp->Xm_sample.at("A").B_isMissing, 1);
	EXPECT_EQ(Cp->Xm_sample.at("E").N_idx, -1);
	EXPECT_EQ(Cp->N_sampMarked, 0u);
	EXPECT_EQ(Cp->N_vrtMarked, 0u);
	EXPECT_EQ(Cp->B_mafFinal, 0);
	// The gene-environment row still points at the covariate row, which
	// holds the kept values (a rebuilt covariate matrix would leave it
	// dangling)
	ASSERT_EQ(Cp->Ra_gxeCov, Ra_gxeRow);
	EXPECT_EQ(Cp->Ra_gxeCov[0], Cp->Ra_cov[1]);
}

// The phenotype kind follows the kept values: continuous when a kept value
// is neither missing nor a case/control code, else case/control. The loader's
// kind is not kept: a sample filter that removes the only 1.5 of a 1/2
// phenotype left it continuous, never recoded to 0/1 and fitted as Gaussian.
TEST(IOReduce, PhenotypeKindDerivedAnew)
{
	struct {
		const char* S_case;
		std::vector<double> Ra_pheno; // values of A..G
		char B_loaderKind;
		std::vector<unsigned> Na_remove;
		char B_want;
	} Xa_case[] = {
		{ "only non-code value removed", { 1, 2, 1.5, 2, 1, 2 }, 1, { 2 }, 0 },
		{ "non-code value kept", { 1, 2, 1.5, 2, 1, 2 }, 1, { 0 }, 1 },
		{ "sorting alone, codes only", { 1, 2, 1, 2, 1, 2 }, 1, {}, 0 },
		{ "missing values are no evidence", { -9, 2, -9, 1, -9, 1 }, 1, { 1 }, 0 },
		{ "all kept values missing", { -9, 2, -9, 1, -9, 1 }, 1, { 1, 3, 5 }, 0 },
		{ "a kept 0 is a value", { 1, 2, 0, 2, 1, 2 }, 0, { 0 }, 1 },
	};
	for (auto& X : Xa_case) {
		xData Cp = makeData({ "--sortpos" });
		for (unsigned i = 0; i < 6; i++)
			Cp->Ra_pheno[0][i] = X.Ra_pheno[i];
		Cp->Ba_isCont[0] = X.B_loaderKind;
		for (unsigned i : X.Na_remove)
			Cp->Ba_sampMark[i] = 1;
		Cp->N_sampMarked = (unsigned)X.Na_remove.size();
		Cp->_resizeData();
		EXPECT_EQ(Cp->Ba_isCont[0], X.B_want) << X.S_case;
	}
}

TEST(IOReduce, VariantOrders)
{
	struct {
		std::vector<std::string> Sa_args;
		std::vector<std::string> Sa_want;
	} Xa_case[] = {
		// chromosome groups 1..26, then the unknown one; positions within
		{ { "--sortpos" }, { "v4", "v2", "v1", "v5", "v3" } },
		{ { "--sortpos", "desc" }, { "v2", "v4", "v1", "v5", "v3" } },
		{ { "--sortvariant" }, { "v1", "v2", "v3", "v4", "v5" } },
		{ { "--sortvariant", "desc" }, { "v5", "v4", "v3", "v2", "v1" } },
	};
	for (auto& X : Xa_case) {
		xData Cp = makeData(X.Sa_args);
		std::vector<std::vector<int> > Na_byName(5);
		for (unsigned v = 0; v < 5; v++)
			for (unsigned i = 0; i < 6; i++)
				Na_byName[std::string(Cp->Xa_vrt[v].name)[1] - '1'].push_back(Cp->Na_data[i][v]);
		Cp->_resizeData();
		EXPECT_EQ(names(*Cp), X.Sa_want) << X.Sa_args[0];
		// Sorting removes nothing; the genotypes follow their variants
		expectConsistent(*Cp);
		EXPECT_EQ(Cp->N_sample, 6u);
		for (unsigned v = 0; v < 5; v++)
			for (unsigned i = 0; i < 6; i++)
				EXPECT_EQ(Cp->Na_data[i][v], Na_byName[Cp->Xa_vrt[v].name[1] - '1'][i]);
	}
	// Natural order of names; equal positions keep their input order (an
	// unstable sort would leave ties in an order that varies between builds)
	xData Cp = qcfix::makeData({ "--sortvariant", "--natural" },
		{ "F A 0 0 1 1\n", "1 m10 0 5\n1 m9 0 5\n1 m100 0 5\n", "A A  A A  A A\n" });
	Cp->_resizeData();
	EXPECT_EQ(names(*Cp), (std::vector<std::string>{ "m9", "m10", "m100" }));
	xData Cp2 = qcfix::makeData({ "--sortpos" },
		{ "F A 0 0 1 1\n", "1 m10 0 5\n1 m9 0 5\n1 m100 0 5\n", "A A  A A  A A\n" });
	Cp2->_resizeData();
	EXPECT_EQ(names(*Cp2), (std::vector<std::string>{ "m10", "m9", "m100" }));
}

TEST(IOReduce, SampleOrders)
{
	struct {
		std::vector<std::string> Sa_args;
		std::vector<std::string> Sa_want;
	} Xa_case[] = {
		// "AB~E" before "A~G": '~' sorts after the letters
		{ { "--sortsample" }, { "E", "G", "A", "B", "C", "D" } },
		{ { "--sortsample", "desc" }, { "D", "C", "B", "A", "G", "E" } },
		{ { "--sortiid" }, { "A", "B", "C", "D", "E", "G" } },
		{ { "--sortiid", "desc" }, { "G", "E", "D", "C", "B", "A" } },
	};
	for (auto& X : Xa_case) {
		xData Cp = makeData(X.Sa_args);
		Cp->_resizeData();
		EXPECT_EQ(iids(*Cp), X.Sa_want) << X.Sa_args[0];
		expectConsistent(*Cp);
		// Phenotypes, covariates and founder flags follow the samples
		for (unsigned i = 0; i < 6; i++) {
			const std::string& S = Cp->Xa_sample[i]->S_IID;
			unsigned N_orig = S == "G" ? 5 : (unsigned)(S[0] - 'A');
			EXPECT_EQ(Cp->Ra_cov[0][i], 10.0 + N_orig);
			EXPECT_EQ(Cp->Ra_pheno[0][i], N_orig % 2 ? 2.0 : 1.0);
			EXPECT_EQ(Cp->Ba_isFounder[i], S == "C" ? 0 : 1);
		}
	}
}

TEST(IOReduce, RandomSampleReduction)
{
	std::string S_fam, S_geno;
	for (int i = 0; i < 101; i++) {
		S_fam += "F" + std::to_string(i) + " S" + std::to_string(i) + " 0 0 1 1\n";
		S_geno += "A C\n";
	}
	// 50.5 rounds away from zero
	xData Cp = qcfix::makeData({ "--sampresize", "0.5" }, { S_fam, "1 v 0 1\n", S_geno });
	Cp->_resizeData();
	EXPECT_EQ(Cp->N_sample, 51u);
	expectConsistent(*Cp);
	// A count of 1 or more is the target itself; marked samples are counted
	// as gone already
	Cp = qcfix::makeData({ "--sampresize", "7" }, { S_fam, "1 v 0 1\n", S_geno });
	Cp->Ba_sampMark[3] = 1;
	Cp->N_sampMarked = 1;
	Cp->_resizeData();
	EXPECT_EQ(Cp->N_sample, 7u);
	EXPECT_EQ(Cp->Xm_sample.at("S3").N_idx, -1);
	// A target equal to what remains removes nothing
	Cp = qcfix::makeData({ "--sampresize", "100" }, { S_fam, "1 v 0 1\n", S_geno });
	Cp->Ba_sampMark[0] = 1;
	Cp->N_sampMarked = 1;
	testing::internal::CaptureStderr();
	Cp->_resizeData();
	EXPECT_THAT(testing::internal::GetCapturedStderr(),
		HasSubstr("Desired reduced sample size[100] is larger than the number of remained "
			"samples[100]"));
	EXPECT_EQ(Cp->N_sample, 100u);
}

// Listed samples keep their place and phenotypes; every genotype becomes
// missing and counts as missing.
TEST(IOReduce, NullifiedSamples)
{
	TempDir X_dir;
	testutil::writeFile(X_dir.file("na.txt"), "F2 D\nAB E\n");
	struct {
		std::vector<std::string> Sa_args;
		std::set<std::string> Xs_na;
	} Xa_case[] = {
		{ { "--nasamp", "B,C" }, { "B", "C" } },
		{ { "--nasamp", X_dir.file("na.txt") }, { "D", "E" } },
	};
	for (auto& X : Xa_case) {
		xData Cp = makeData(X.Sa_args);
		std::vector<double> Ra_pheno = values(Cp->Ra_pheno[0], 6);
		Cp->_resizeData();
		expectConsistent(*Cp);
		EXPECT_EQ(iids(*Cp), (std::vector<std::string>{ "A", "B", "C", "D", "E", "G" }));
		EXPECT_EQ(values(Cp->Ra_pheno[0], 6), Ra_pheno);
		for (unsigned i = 0; i < 6; i++) {
			bool B_na = X.Xs_na.count(Cp->Xa_sample[i]->S_IID) > 0;
			for (unsigned v = 0; v < 5 && B_na; v++)
				EXPECT_EQ(Cp->Na_data[i][v], -9) << i;
		}
		EXPECT_GE(Cp->N_missGeno, 10u);
	}
}

// Random nullification draws distinct samples and never more than exist;
// an empty dataset draws nothing. Pins the faults of drawing with
// replacement (fewer samples nullified than announced, and an endless
// redraw when more are asked than exist) and of a draw modulo a sample
// count of 0.
TEST(IOReduce, RandomNullification)
{
	struct {
		const char* S_value;
		unsigned N_want;
	} Xa_case[] = { { "0.5", 3 }, { "2", 2 }, { "10", 6 } };
	for (auto& X : Xa_case) {
		xData Cp = makeData({ "--randnasamp", X.S_value });
		Cp->_resizeData();
		unsigned N_null = 0;
		for (unsigned i = 0; i < Cp->N_sample; i++) {
			bool B_all = true;
			for (unsigned v = 0; v < Cp->N_vrt; v++)
				B_all = B_all && Cp->Na_data[i][v] == -9;
			N_null += B_all;
		}
		EXPECT_EQ(N_null, X.N_want) << X.S_value;
		EXPECT_EQ(Cp->Xs_sampNA.size(), X.N_want) << X.S_value;
	}
	xData Cp = qcfix::makeData({ "--randnasamp", "3", "--sampresize", "0.5" }, { "", "", "" });
	Cp->_resizeData();
	EXPECT_EQ(Cp->N_sample, 0u);
	EXPECT_TRUE(Cp->Xs_sampNA.empty());
}

TEST(IOReduce, ExclusiveOptionsHalt)
{
	struct {
		std::vector<std::string> Sa_args;
		const char* S_msg;
	} Xa_case[] = {
		{ { "--sortiid", "--sortsample" }, "[--sortiid] option and [--sortsample] option are mutually exclusive!" },
		{ { "--sortpos", "--sortvariant" }, "[--sortpos] option and [--sortvariant] option are mutually exclusive!" },
		{ { "--randnasamp", "2", "--nasamp", "A" }, "[--randnasamp] option and [--nasamp] option are mutually exclusive!" },
	};
	for (auto& X : Xa_case)
		EXPECT_EXIT(makeData(X.Sa_args)->_resizeData(), ExitedWithCode(1), HasSubstr(X.S_msg))
			<< X.Sa_args[0];
}

TEST(IOReduce, OrderFiles)
{
	TempDir X_dir;
	xData Cp = makeData({});
	testutil::writeFile(X_dir.file("vo.txt"), "v3 x\nzz x\nv1 x\nv5 x\nv2 x\nv4 x\n");
	std::unique_ptr<unsigned[]> Na(Cp->_loadVariantOrder(X_dir.file("vo.txt").c_str()));
	EXPECT_EQ(std::vector<unsigned>(Na.get(), Na.get() + 5), (std::vector<unsigned>{ 2, 0, 4, 1, 3 }));
	testutil::writeFile(X_dir.file("so.txt"), "A G\nF2 D\nF1 C\nF1 B\nF1 A\nAB E\n");
	Na.reset(Cp->_loadSampleOrder(X_dir.file("so.txt").c_str()));
	EXPECT_EQ(std::vector<unsigned>(Na.get(), Na.get() + 6),
		(std::vector<unsigned>{ 5, 3, 2, 1, 0, 4 }));

	testutil::writeFile(X_dir.file("twice.txt"), "v1 x\nv2 x\nv1 x\n");
	EXPECT_EXIT(Cp->_loadVariantOrder(X_dir.file("twice.txt").c_str()), ExitedWithCode(1),
		HasSubstr("Variant [v1] in line [3] allocated twice!"));
	testutil::writeFile(X_dir.file("short.txt"), "v1 x\nv2 x\nv3 x\nv4 x\n");
	EXPECT_EXIT(Cp->_loadVariantOrder(X_dir.file("short.txt").c_str()), ExitedWithCode(1),
		HasSubstr("Variant [v5] not in variants order file"));
	testutil::writeFile(X_dir.file("so2.txt"), "F1 A\n");
	EXPECT_EXIT(Cp->_loadSampleOrder(X_dir.file("so2.txt").c_str()), ExitedWithCode(1),
		HasSubstr("Sample [B] not in variant order file"));
}

// Variants within the window of a removed variant on the same chromosome;
// the list of removed variants names each reason.
TEST(IOReduce, WindowFilterAndFilteredList)
{
	xData Cp = qcfix::makeData({}, { "F A 0 0 1 1\n",
		"1 w1 0 1000\n1 w2 0 1400\n1 w3 0 2600\n2 w4 0 1100\n1 w5 0 3500\n",
		"A A  A A  A A  A A  A A\n" });
	Cp->Ba_vrtMark[0] = 13;
	Cp->N_vrtMarked = 1;
	xOptRange X_win = { 1, 1, 0.0, 1600.0 };
	EXPECT_EQ(Cp->_filterWindow(X_win), 2u);
	EXPECT_EQ(std::vector<char>(Cp->Ba_vrtMark.begin(), Cp->Ba_vrtMark.end()),
		(std::vector<char>{ 13, 18, 18, 0, 0 }));
	EXPECT_EQ(Cp->N_vrtMarked, 3u);

	TempDir X_dir;
	OutPrefix X_out(X_dir.file("res"));
	Cp->Ba_vrtMark[4] = 7;
	Cp->_exportFilteredVariants();
	EXPECT_EQ(testutil::readFile(X_dir.file("res.filt.variant.lst")),
		"CHR\tVARIANT\tPOS\tALT\tREASON\n"
		"1\tw1\t1000\t<NA>\tHWE_TEST\n"
		"1\tw2\t1400\t<NA>\tFILTER_WINDOW\n"
		"1\tw3\t2600\t<NA>\tFILTER_WINDOW\n"
		"1\tw5\t3500\t<NA>\tUNKNOWN\n");
	const char* Sa_name[] = { "MENDELIAN_ERROR", "MISSING_TEST", "GENE_REGION", "HWE_TEST",
		"MINORALLELE_CNT", "GENOTYPE_RATE", "MINORALLELE_FREQ" };
	for (int k = 0; k < 7; k++)
		EXPECT_STREQ(filterReasonName((char)(10 + k)), Sa_name[k]);
	EXPECT_STREQ(filterReasonName(18), "FILTER_WINDOW");
	EXPECT_STREQ(filterReasonName(17), "UNKNOWN");
}
