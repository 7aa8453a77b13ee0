// The VCF export: round trip through the reader, the meta lines, the
// reference check against a FASTA set (golden lines and "anno.error.lst"),
// the chromosome split, the BCF-named form and the FAM phenotype texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dataset/io.h"
#include "core/option.h"
#include "input/vcf.h"
#include "output/vcf_export.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::OutPrefix;
using testutil::parseOptions;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

std::string fixture(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/vcf/" + S_name;
}

std::unique_ptr<cVcfIO> load(const std::string& S_path, const std::vector<std::string>& Sa_opts = {})
{
	parseOptions(Sa_opts);
	registerVcfReader();
	return std::unique_ptr<cVcfIO>(dynamic_cast<cVcfIO*>(cIO::summon(FT_VCF, S_path.c_str(), 0)));
}

std::vector<std::string> lines(const std::string& S_text)
{
	std::vector<std::string> Sa;
	std::istringstream X(S_text);
	for (std::string S; std::getline(X, S);)
		Sa.push_back(S);
	return Sa;
}

// Lines that do not start with "##".
std::vector<std::string> body(const std::string& S_text)
{
	std::vector<std::string> Sa;
	for (const std::string& S : lines(S_text))
		if (S.compare(0, 2, "##"))
			Sa.push_back(S);
	return Sa;
}

// Checks a plink1.9 --recode A reading of an export against the dataset:
// every column counts the copies of its allele, allele 1 or allele 2 of the
// variant (allele 1 when the reference turned the alleles around).
void expectPlinkRaw(const cIO& C, const std::string& S_raw, size_t N_cols)
{
	std::istringstream X_raw(S_raw);
	std::string S_line;
	std::getline(X_raw, S_line);
	std::vector<std::string> Sa_col;
	{
		std::istringstream X(S_line);
		for (std::string S; X >> S;)
			Sa_col.push_back(S);
	}
	ASSERT_EQ(Sa_col.size(), 6 + N_cols);
	for (unsigned i = 0; std::getline(X_raw, S_line); i++) {
		ASSERT_LT(i, C.N_sample);
		std::istringstream X(S_line);
		std::vector<std::string> Sa;
		for (std::string S; X >> S;)
			Sa.push_back(S);
		ASSERT_EQ(Sa.size(), Sa_col.size());
		for (size_t k = 6; k < Sa_col.size(); k++) {
			const size_t N_us = Sa_col[k].rfind('_');
			const std::string S_name = Sa_col[k].substr(0, N_us);
			unsigned v = 0;
			while (v < C.N_vrt && S_name != C.Xa_vrt[v].name)
				v++;
			ASSERT_LT(v, C.N_vrt) << S_name;
			int N_exp = C.Na_data[i][v];
			if (N_exp != -9 && Sa_col[k].substr(N_us + 1) == std::string(1, C.Xa_vrt[v].al1))
				N_exp = 2 - N_exp;
			EXPECT_EQ(Sa[k] == "NA" ? -9 : std::stoi(Sa[k]), N_exp) << Sa_col[k] << " sample " << i;
		}
	}
}

struct xExportReset {
	~xExportReset() { VCFEXPORT() = xVcfExportSet(); }
};

} // namespace

// Export then read back: same samples, variants, alleles and genotypes. The
// source's meta lines stay, "source=KALDEN" follows the foreign source line
// and "##fileformat" is written once, as the first line (a dataset without
// a foreign source line used to get a second one after its meta lines).
TEST(VcfExport, RoundTripAndMetaLines)
{
	TempDir X_dir;
	std::unique_ptr<cVcfIO> Cp = load(fixture("fx.vcf"));
	{
		OutPrefix X_out(X_dir.file("o"));
		exportVCF(Cp.get(), 0);
		exportVCF(Cp.get(), 1);
	}
	const std::vector<std::string> Sa = lines(readFile(X_dir.file("o.vcf")));
	// The second export writes the same lines (it used to find the first
	// one's "source=KALDEN" and add the fixed block as well)
	std::vector<std::string> Sa_bcf = lines(testutil::readRaw(X_dir.file("o.bcf")).substr(5));
	Sa_bcf.erase(std::remove(Sa_bcf.begin(), Sa_bcf.end(), "##dictionary=s0,s1"), Sa_bcf.end());
	EXPECT_EQ(Sa_bcf, Sa);
	ASSERT_GT(Sa.size(), 3u);
	EXPECT_EQ(Sa[0], "##fileformat=VCFv4.2");
	EXPECT_EQ(Sa[1], "##source=handmade");
	EXPECT_EQ(Sa[2], "##source=KALDEN");
	EXPECT_EQ(readFile(X_dir.file("o.fam")), "S1 S1 0 0 0 -9\nS2 S2 0 0 0 -9\nS3 S3 0 0 0 -9\n"
		"S4 S4 0 0 0 -9\nS5 S5 0 0 0 -9\n");
	// The body of the export pinned before bcftools was at hand
	EXPECT_EQ(body(readFile(X_dir.file("o.vcf"))), lines(readFile(fixture("fx_export_body.txt"))));

	std::unique_ptr<cVcfIO> Cp_back = load(X_dir.file("o.vcf"));
	ASSERT_EQ(Cp_back->N_sample, Cp->N_sample);
	ASSERT_EQ(Cp_back->N_vrt, Cp->N_vrt);
	for (unsigned v = 0; v < Cp->N_vrt; v++) {
		const xVariant &A = Cp->Xa_vrt[v], &B = Cp_back->Xa_vrt[v];
		EXPECT_STREQ(A.name, B.name);
		EXPECT_EQ(A.chr, B.chr);
		EXPECT_EQ(A.pos, B.pos);
		EXPECT_EQ(A.al1, B.al1);
		EXPECT_EQ(A.al2, B.al2);
		for (unsigned i = 0; i < Cp->N_sample; i++)
			EXPECT_EQ(Cp->Na_data[i][v], Cp_back->Na_data[i][v]) << A.name << " " << i;
	}

	// Without a foreign source line: the fixed block after the meta lines,
	// still one "##fileformat", first; the BCF-named form has the magic bytes
	// and the dictionary of the INFO keys
	writeFile(X_dir.file("n.vcf"), "##fileformat=VCFv4.0\n##INFO=<ID=DP,Number=1>\n"
		"##INFO=<ID=AF,Number=1>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\n"
		"1\t5\tv\tA\tG\t.\t.\t.\tGT\t0/1\n");
	Cp = load(X_dir.file("n.vcf"));
	{
		OutPrefix X_out(X_dir.file("n"));
		exportVCF(Cp.get(), 1);
	}
	const std::string S_raw = testutil::readRaw(X_dir.file("n.bcf"));
	ASSERT_EQ(S_raw.compare(0, 5, std::string("BCF\2\1", 5)), 0);
	const std::vector<std::string> Sa_n = lines(S_raw.substr(5));
	EXPECT_EQ(Sa_n[0], "##fileformat=VCFv4.0");
	EXPECT_EQ(Sa_n[1], "##INFO=<ID=DP,Number=1>");
	EXPECT_EQ(Sa_n[3], "##dictionary=s0,s1");
	EXPECT_THAT(Sa_n[4], HasSubstr("##fileDate="));
	EXPECT_EQ(Sa_n[5], "##source=KALDEN");
	int N_ff = 0;
	for (const std::string& S : Sa_n)
		N_ff += S.compare(0, 12, "##fileformat") == 0;
	EXPECT_EQ(N_ff, 1);
}

// With a reference: REF G (the reference is allele 2: counts turned
// around), REF C (neither allele: both are ALT, listed), a position past the
// sequence (REF N, listed), a lower-case base, and a chromosome without a
// sequence, which keeps the matching form (it was written with the
// character '@' as REF).
TEST(VcfExport, ReferenceCheck)
{
	xExportReset X_reset;
	TempDir X_dir;
	writeFile(X_dir.file("r.vcf"), "##fileformat=VCFv4.2\n"
		"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\tc\td\n"
		"1\t3\tv1\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t./.\n"
		"1\t4\tv2\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t./.\n"
		"1\t50\tv3\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t./.\n"
		"1\t6\tv4\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t./.\n"
		"2\t7\tv5\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t./.\n");
	writeFile(X_dir.file("ref.fa"), ">chr1 " + std::string(9000, 'd') + "\nacGC\nTat\n");
	std::unique_ptr<cVcfIO> Cp = load(X_dir.file("r.vcf"));
	VCFEXPORT().S_ref = X_dir.file("ref.fa");
	{
		OutPrefix X_out(X_dir.file("o"));
		exportVCF(Cp.get(), 0);
	}
	const std::vector<std::string> Sa = body(readFile(X_dir.file("o.vcf")));
	ASSERT_EQ(Sa.size(), 6u);
	EXPECT_EQ(Sa[1], "1\t3\tv1\tG\tA\t.\tPASS\t.\tGT\t1/1\t0/1\t0/0\t./.");
	EXPECT_EQ(Sa[2], "1\t4\tv2\tC\tA,G\t.\tPASS\t.\tGT\t1/1\t1/2\t2/2\t./.");
	EXPECT_EQ(Sa[3], "1\t50\tv3\tN\tA,G\t.\tPASS\t.\tGT\t1/1\t1/2\t2/2\t./.");
	EXPECT_EQ(Sa[4], "1\t6\tv4\tA\tG\t.\tPASS\t.\tGT\t0/0\t0/1\t1/1\t./.");
	EXPECT_EQ(Sa[5], "2\t7\tv5\tA\tG\t.\tPASS\t.\tGT\t0/0\t0/1\t1/1\t./.");
	EXPECT_EQ(readFile(X_dir.file("o.anno.error.lst")), "CHR\tVARIANT\tPOS\tALT\tREASON\n"
		"1\tv2\t4\tG\tREFALLELE_NOTEXIST\n1\tv3\t50\tG\tINVALID_POSITION\n");
}

// One file set per chromosome with data; FAM phenotype texts from the
// case/control pair, the missing text and quantitative values.
TEST(VcfExport, SplitAndFamTexts)
{
	TempDir X_dir;
	std::unique_ptr<cVcfIO> Cp = load(fixture("fx.vcf"), { "--outmispheno", "NA" });
	Cp->X_exportForm.B_chrSplit = 1;
	Cp->X_exportForm.S_caseCtrl = "aff,unaff";
	const double Ra_phe[5] = { 1, 0, -9, 1, 0 };
	for (unsigned i = 0; i < 5; i++)
		Cp->Ra_pheno[0][i] = Ra_phe[i];
	{
		OutPrefix X_out(X_dir.file("s"));
		exportVCF(Cp.get(), 0);
	}
	for (const char* S_chr : { "1", "2", "Y" }) {
		SCOPED_TRACE(S_chr);
		std::vector<std::string> Sa = body(readFile(X_dir.file(std::string("s.chr") + S_chr + ".vcf")));
		ASSERT_GT(Sa.size(), 1u);
		for (size_t k = 1; k < Sa.size(); k++)
			EXPECT_EQ(Sa[k].substr(0, Sa[k].find('\t')), S_chr);
		EXPECT_THAT(readFile(X_dir.file(std::string("s.chr") + S_chr + ".fam")),
			HasSubstr("S1 S1 0 0 0 aff\nS2 S2 0 0 0 unaff\nS3 S3 0 0 0 NA\n"));
	}
	EXPECT_FALSE(std::ifstream(X_dir.file("s.chrUn.vcf")).good());
	EXPECT_FALSE(std::ifstream(X_dir.file("s.chrX.vcf")).good());

	Cp->X_exportForm.B_chrSplit = 0;
	Cp->Ba_isCont[0] = 1;
	Cp->Ra_pheno[0][0] = 1.5;
	{
		OutPrefix X_out(X_dir.file("q"));
		exportVCF(Cp.get(), 0);
	}
	EXPECT_THAT(readFile(X_dir.file("q.fam")), HasSubstr("S1 S1 0 0 0 1.5\nS2 S2 0 0 0 0\n"));

	// Dosage input holds no genotype rows to write
	parseOptions({});
	std::unique_ptr<cIO> Cp_dose(cIO::summon(FT_DOSAGE, fixture("fx.vcf").c_str(), 0));
	EXPECT_EXIT(exportVCF(Cp_dose.get(), 0), ExitedWithCode(1),
		HasSubstr("VCF export requires genotypes"));

	// An empty side or a line end in the texts wrote a FAM line with a column
	// missing or cut in two: refused like every other export refuses them.
	for (const char* S : { "a,b,c", "a,", ",b", ",", "a\n,b" }) {
		Cp->X_exportForm.S_caseCtrl = S;
		EXPECT_EXIT(exportVCF(Cp.get(), 0), ExitedWithCode(1),
			HasSubstr("Parameter of --outcact must be two strings divided by comma without "
				"whitespace!")) << S;
	}
}

// The exports of fx.vcf, without and with the reference ref.fa and without
// its source line (the fixed meta block), whole and split by chromosome, are
// the files that bcftools view reads without error, that plink1.9 reads back
// to the dataset's genotypes and whose lines inside the sequences pass
// `bcftools norm --check-ref e` (make_bcftools_ref.sh).
TEST(VcfExport, PinnedFilesCheckedByOtherReaders)
{
	xExportReset X_reset;
	TempDir X_dir;
	std::string S_noSource;
	for (const std::string& S : lines(readFile(fixture("fx.vcf"))))
		if (S.compare(0, 9, "##source="))
			S_noSource += S + "\n";
	writeFile(X_dir.file("nosrc.vcf"), S_noSource);
	// The date of the fixed block is the day of the export
	auto undated = [](const std::string& S_text) {
		std::string S_out;
		for (const std::string& S : lines(S_text))
			S_out += (S.compare(0, 11, "##fileDate=") ? S : "##fileDate=") + "\n";
		return S_out;
	};
	struct xCase {
		std::string S_input;
		const char* S_ref;       // FASTA of the reference check, if any
		const char* S_expected;  // pinned export
		const char* S_raw;       // plink1.9's reading of it
		size_t N_plinkCols;      // variants plink1.9 keeps
	} Xa_case[] = {
		{ fixture("fx.vcf"), "", "fx_export.vcf", "plink_export.raw", 8 },
		{ fixture("fx.vcf"), "ref.fa", "fx_export_ref.vcf", "plink_export_ref.raw", 6 },
		{ X_dir.file("nosrc.vcf"), "", "fx_export_nosrc.vcf", "plink_export.raw", 8 },
	};
	for (const xCase& X : Xa_case) {
		SCOPED_TRACE(X.S_expected);
		std::unique_ptr<cVcfIO> Cp = load(X.S_input);
		VCFEXPORT().S_ref = *X.S_ref ? fixture(X.S_ref) : "";
		{
			OutPrefix X_out(X_dir.file("w"));
			exportVCF(Cp.get(), 0);
		}
		const std::string S_exp = undated(readFile(fixture(X.S_expected)));
		EXPECT_EQ(undated(readFile(X_dir.file("w.vcf"))), S_exp);
		expectPlinkRaw(*Cp, readFile(fixture(X.S_raw)), X.N_plinkCols);

		// --split: the meta and header lines, then the chromosome's lines
		Cp->X_exportForm.B_chrSplit = 1;
		{
			OutPrefix X_out(X_dir.file("p"));
			exportVCF(Cp.get(), 0);
		}
		for (const char* S_chr : { "1", "2", "Y" }) {
			std::string S_part;
			for (const std::string& S : lines(S_exp))
				if (S[0] == '#' || S.compare(0, strlen(S_chr) + 1, std::string(S_chr) + "\t") == 0)
					S_part += S + "\n";
			EXPECT_EQ(undated(readFile(X_dir.file(std::string("p.chr") + S_chr + ".vcf"))), S_part)
				<< S_chr;
		}
	}
}
