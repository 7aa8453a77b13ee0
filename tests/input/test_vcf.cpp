// The VCF reader: the hand-made fixture tests/data/vcf/fx.vcf (plain, gzip
// and bgzip) against plink1.9's reading of it (plink_ref.raw, made by
// make_ref.sh) and bcftools' (bcftools_gt.txt, bcftools_filters.txt, made by
// make_bcftools_ref.sh),
// the cases plink1.9 does not read (REF repeated in ALT, two ALT alleles,
// tri-allelic calls, haploid Y calls), dosages, meta lines, the filters, the
// FAM passes and every refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dataset/io.h"
#include "core/option.h"
#include "input/vcf.h"
#include "support/mem_reader.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::parseOptions;
using testutil::TempDir;
using testutil::writeFile;
using testutil::words;
using testutil::names;

namespace {

std::string fixture(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/vcf/" + S_name;
}

std::unique_ptr<cVcfIO> load(const std::string& S_path, const std::vector<std::string>& Sa_opts = {},
	_xFileType X_type = FT_VCF)
{
	parseOptions(Sa_opts);
	registerVcfReader();
	cIO* Cp = cIO::summon(X_type, S_path.c_str(), 0);
	return std::unique_ptr<cVcfIO>(dynamic_cast<cVcfIO*>(Cp));
}

// Header of a small VCF with the given sample columns.
std::string head(const std::string& S_samples = "\tA\tB")
{
	return "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT" +
		S_samples + "\n";
}

// Variant name -> genotypes of every kept sample.
std::map<std::string, std::vector<int> > genotypes(const cIO& C)
{
	std::map<std::string, std::vector<int> > Xm;
	for (unsigned v = 0; v < C.N_vrt; v++)
		for (unsigned i = 0; i < C.N_sample; i++)
			Xm[C.Xa_vrt[v].name].push_back(C.Na_data[i][v]);
	return Xm;
}

// Dataset name of a variant named by bcftools ("." for the line without ID).
std::string bcfName(const std::string& S_id)
{
	return S_id == "." ? "1:300" : S_id;
}

// ALT copies of a GT text of the biallelic lines, -9 when missing.
int decodeGt(const std::string& S_gt)
{
	int N = 0;
	for (char c : S_gt) {
		if (c == '.')
			return -9;
		N += c == '1';
	}
	return N;
}

struct xSwitchReset {
	~xSwitchReset() { VCFSWITCH() = xVcfSwitches(); }
};

} // namespace

// The fixture loads, plain, gzip and bgzip (blocks of gzip members), to
// plink1.9's and bcftools' genotypes for the biallelic variants it keeps
// (ALT copies, "NA" missing), and to the written rules for the lines
// plink1.9 does not take.
TEST(VcfReader, FixtureMatchesPlinkAndRules)
{
	TempDir X_dir;
	testutil::writeGzip(X_dir.file("fx.vcf.gz"), testutil::readFile(fixture("fx.vcf")));
	for (const std::string& S_path : { fixture("fx.vcf"), X_dir.file("fx.vcf.gz"), fixture("fx.vcf.gz") }) {
		SCOPED_TRACE(S_path);
		std::unique_ptr<cVcfIO> Cp = load(S_path);
		ASSERT_TRUE(Cp);
		const cVcfIO& C = *Cp;
		EXPECT_STREQ(Cp->getFormat(), "io.vcf");
		ASSERT_EQ(C.N_sample, 5u);
		EXPECT_EQ(C.N_founder, 5u);
		for (unsigned i = 0; i < 5; i++) {
			EXPECT_EQ(C.Xa_sample[i]->S_IID, "S" + std::to_string(i + 1));
			EXPECT_EQ(C.Xa_sample[i]->S_FID, C.Xa_sample[i]->S_IID);
			EXPECT_EQ(C.Xa_sample[i]->N_idx, (int)i);
		}
		// rs7 is tri-allelic (a call carries REF beside two ALT alleles),
		// rs8 has three ALT alleles
		EXPECT_EQ(names(C), (std::vector<std::string>{ "rs1", "rs2", "1:300", "rs4", "rs5", "rs6",
			"rs9", "rsY" }));
		EXPECT_EQ(Cp->getTriallelicCount(), 0u);  // reset after loading

		// plink1.9 --recode A
		std::ifstream X_raw(fixture("plink_ref.raw"));
		std::string S_line;
		std::getline(X_raw, S_line);
		std::istringstream X_hdr(S_line);
		std::vector<std::string> Sa_col;
		for (std::string S; X_hdr >> S;)
			Sa_col.push_back(S);
		const std::map<std::string, std::string> Xm_rename = { { "._A", "1:300" } };
		auto Xm_geno = genotypes(C);
		for (unsigned i = 0; std::getline(X_raw, S_line); i++) {
			std::istringstream X_row(S_line);
			std::vector<std::string> Sa;
			for (std::string S; X_row >> S;)
				Sa.push_back(S);
			for (size_t k = 6; k < Sa_col.size(); k++) {
				std::string S_name = Xm_rename.count(Sa_col[k]) ? Xm_rename.at(Sa_col[k])
					: Sa_col[k].substr(0, Sa_col[k].rfind('_'));
				int N_exp = Sa[k] == "NA" ? -9 : std::stoi(Sa[k]);
				EXPECT_EQ(Xm_geno[S_name][i], N_exp) << S_name << " sample " << i;
			}
		}
		// bcftools query -f '%ID[\t%GT]\n'
		std::ifstream X_bcf(fixture("bcftools_gt.txt"));
		const std::vector<std::string> Sa_biallelic = { "rs1", "rs2", "1:300", "rs4", "rs9", "rsY" };
		unsigned N_checked = 0;
		while (std::getline(X_bcf, S_line)) {
			std::vector<std::string> Sa = words(S_line);
			const std::string S_name = bcfName(Sa[0]);
			if (std::find(Sa_biallelic.begin(), Sa_biallelic.end(), S_name) == Sa_biallelic.end())
				continue;
			ASSERT_EQ(Sa.size(), 6u) << S_line;
			std::vector<int> Na;
			for (size_t k = 1; k < Sa.size(); k++)
				Na.push_back(decodeGt(Sa[k]));
			EXPECT_EQ(Xm_geno[S_name], Na) << S_name;
			N_checked++;
		}
		EXPECT_EQ(N_checked, Sa_biallelic.size());

		// REF repeated in ALT is dropped; two ALT alleles become the alleles
		EXPECT_EQ(C.Xa_vrt[4].al1, 'A');
		EXPECT_EQ(C.Xa_vrt[4].al2, 'G');
		EXPECT_EQ(C.Xa_vrt[5].al1, 'C');
		EXPECT_EQ(C.Xa_vrt[5].al2, 'G');
		EXPECT_EQ(Xm_geno["rs6"], (std::vector<int>{ 0, 1, 2, 1, -9 }));
		EXPECT_EQ(C.Xa_vrt[6].al2, '.');
		EXPECT_EQ(Xm_geno["rsY"], (std::vector<int>{ 0, 1, -9, 1, 0 }));
		EXPECT_EQ(C.N_missGeno, 5u);
		EXPECT_EQ(C.Xa_sample[2]->N_missGeno, 2u);
		EXPECT_EQ(C.Xa_vrt[0].nmis, 1u);

		// Meta lines whole and in order; INFO IDs numbered from 2
		ASSERT_EQ(C.Sa_meta.size(), 9u);
		EXPECT_EQ(C.Sa_meta[1], "source=handmade");
		EXPECT_EQ(C.Xm_info, (std::map<std::string, int>{ { "DP", 2 }, { "AF", 3 } }));
		EXPECT_EQ(C.Xm_contig.size(), 2u);
		EXPECT_EQ(C.N_headerLine, 10);
	}
}

// Kind 8 reads DS of the lines that have it, in units of 1/10,000; a tiny
// negative dosage stays a value (a -1 sentinel would have turned -0.0001
// into a missing dosage).
TEST(VcfReader, Dosages)
{
	std::unique_ptr<cVcfIO> Cp = load(fixture("fx.vcf"), {}, FT_DOSAGE);
	ASSERT_EQ(Cp->N_vrt, 3u);
	ASSERT_EQ(Cp->Na_data, nullptr);
	const float Ra_exp[3][5] = { { 1.0f, 2.0f, -9.0f, 0.0001f, 0.5f }, { 0, 1, 2, 0, -9 },
		{ 1.9f, 1.1f, 0.1f, 0.0f, 1.2345f } };
	for (unsigned v = 0; v < 3; v++)
		for (unsigned i = 0; i < 5; i++)
			EXPECT_FLOAT_EQ(Cp->Ra_dosage[i][v], Ra_exp[v][i]) << v << "," << i;

	TempDir X_dir;
	writeFile(X_dir.file("d.vcf"), head() + "1\t1\tv\tA\tG\t.\t.\t.\tDS\t-0.0001\t3.2767\n");
	Cp = load(X_dir.file("d.vcf"), {}, FT_DOSAGE);
	EXPECT_FLOAT_EQ(Cp->Ra_dosage[0][0], -0.0001f);
	EXPECT_FLOAT_EQ(Cp->Ra_dosage[1][0], 3.2767f);
}

// Variant filters keep the variant set `bcftools view` keeps with the
// equivalent expressions (bcftools_filters.txt, one label and its IDs a line),
// less the lines the reader drops anyway; the genotype filter and the phase
// switches set the calls they describe.
TEST(VcfReader, Filters)
{
	xSwitchReset X_reset;
	std::map<std::string, std::vector<std::string> > Xm_bcf;
	{
		std::ifstream X(fixture("bcftools_filters.txt"));
		for (std::string S_line; std::getline(X, S_line);) {
			std::vector<std::string> Sa = words(S_line);
			ASSERT_FALSE(Sa.empty());
			for (size_t k = 1; k < Sa.size(); k++)
				Xm_bcf[Sa[0]].push_back(bcfName(Sa[k]));
		}
	}
	const std::vector<std::string> Sa_all = names(*load(fixture("fx.vcf")));
	struct xCase {
		std::vector<std::string> Sa_opts;
		int N_switch;  // 1 PASS only, 2 --filqual [0,10], 3 --incqual [40,100]
		std::string S_label;  // the bcftools list
	} Xa_case[] = {
		{ {}, 1, "pass" },
		{ {}, 2, "filqual" },
		{ {}, 3, "incqual" },
		// AF 0.97 is tested as 0.03; lines without AF are not filtered
		{ { "--incmaf", "0.05~0.5" }, 0, "incmaf" },
		{ { "--filmaf", "0.2~0.3" }, 0, "filmaf" },
		{ { "--filvariant", "AF>0.9", "--chr", "1" }, 0, "filvariant" },
		{ { "--incvariant", "AF>0.9", "--chr", "1" }, 0, "incvariant" },
	};
	for (const xCase& X : Xa_case) {
		SCOPED_TRACE(::testing::PrintToString(X.Sa_opts) + " switch " + std::to_string(X.N_switch));
		ASSERT_TRUE(Xm_bcf.count(X.S_label)) << X.S_label;
		std::vector<std::string> Sa_exp;
		for (const std::string& S : Sa_all)
			if (std::find(Xm_bcf[X.S_label].begin(), Xm_bcf[X.S_label].end(), S) !=
				Xm_bcf[X.S_label].end())
				Sa_exp.push_back(S);
		VCFSWITCH() = xVcfSwitches();
		if (X.N_switch == 1)
			VCFSWITCH().B_passOnly = 1;
		if (X.N_switch == 2) {
			VCFSWITCH().B_filqual = 1;
			VCFSWITCH().X_filqual = { 1, 1, 0.0, 10.0 };
		}
		if (X.N_switch == 3) {
			VCFSWITCH().B_incqual = 1;
			VCFSWITCH().X_incqual = { 1, 1, 40.0, 100.0 };
		}
		EXPECT_EQ(names(*load(fixture("fx.vcf"), X.Sa_opts)), Sa_exp);
	}
	VCFSWITCH() = xVcfSwitches();
	EXPECT_EQ(names(*load(fixture("fx.vcf"), { "--snvonly", "--chr", "2" })),
		(std::vector<std::string>{ "rs4", "rs5", "rs6", "rs9" }));

	// GQ below 20 makes a call missing; a column without GQ binds NA
	auto Xm = genotypes(*load(fixture("fx.vcf"), { "--filgeno", "GQ<20" }));
	EXPECT_EQ(Xm["rs1"], (std::vector<int>{ 1, -9, -9, 0, 1 }));
	EXPECT_EQ(Xm["rs2"], (std::vector<int>{ 0, 1, 2, 0, -9 }));
	// Phase switches
	VCFSWITCH().B_phasedOnly = 1;
	EXPECT_EQ(genotypes(*load(fixture("fx.vcf")))["rs4"], (std::vector<int>{ -9, -9, -9, -9, 1 }));
	VCFSWITCH() = xVcfSwitches();
	VCFSWITCH().B_unphasedOnly = 1;
	EXPECT_EQ(genotypes(*load(fixture("fx.vcf")))["rs4"], (std::vector<int>{ 0, 1, 2, -9, -9 }));
}

// The 101st tri-allelic variant prints the NOTE line instead of its own
// notice; none is stored.
TEST(VcfReader, TriallelicNotices)
{
	TempDir X_dir;
	std::string S = head();
	for (int v = 1; v <= 102; v++)
		S += "1\t" + std::to_string(v) + "\tt" + std::to_string(v) + "\tA\tC,G\t.\t.\t.\tGT\t0/1\t1/1\n";
	S += "1\t500\tok\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\n";
	writeFile(X_dir.file("t.vcf"), S);
	testutil::LogCapture X_log(X_dir.file("log"));
	std::unique_ptr<cVcfIO> Cp = load(X_dir.file("t.vcf"));
	EXPECT_EQ(names(*Cp), (std::vector<std::string>{ "ok" }));
	std::string S_all;
	for (const std::string& S_line : X_log.lines())
		S_all += S_line + "\n";
	EXPECT_THAT(S_all, HasSubstr("Variant [t100] (chr 1, pos 100) is identified as tri-allelic!"));
	EXPECT_THAT(S_all, HasSubstr("Number of filtered variants is now more than 100"));
	EXPECT_EQ(S_all.find("[t101]"), std::string::npos);
}

// FAM lines are matched to sample columns by individual ID: a shuffled FAM
// file gives the same samples, phenotypes and founders as one in column
// order (read in order, the phenotypes and founder flags of a shuffled file
// landed on the wrong samples). A column absent from the FAM is skipped.
TEST(VcfReader, FamMatchedByIndividualId)
{
	TempDir X_dir;
	writeFile(X_dir.file("f.vcf"), head("\tK1\tK2\tK3\tX9") +
		"1\t10\tv1\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t1/1\n");
	const std::string S_inOrder = "F K1 0 0 1 2\nF K2 0 0 2 1\nF K3 K1 K2 1 -9\n";
	const std::string S_shuffled = "F K3 K1 K2 1 -9\nF K1 0 0 1 2\nF K2 0 0 2 1\n";
	for (const std::string& S_fam : { S_inOrder, S_shuffled }) {
		writeFile(X_dir.file("f.fam"), S_fam);
		std::unique_ptr<cVcfIO> Cp = load(X_dir.file("f.vcf"), { "--fam", X_dir.file("f.fam") });
		const cVcfIO& C = *Cp;
		ASSERT_EQ(C.N_sample, 3u);
		EXPECT_EQ(C.N_sampCol, 4u);
		EXPECT_EQ(C.N_founder, 2u);
		const char* Sa_iid[3] = { "K1", "K2", "K3" };
		const double Ra_phe[3] = { 2, 1, -9 };
		const char Ba_fnd[3] = { 1, 1, 0 };
		for (unsigned i = 0; i < 3; i++) {
			EXPECT_EQ(C.Xa_sample[i]->S_IID, Sa_iid[i]);
			EXPECT_EQ(C.Xa_sample[i]->N_idx, (int)i);
			EXPECT_EQ(C.Ra_pheno[0][i], Ra_phe[i]);
			EXPECT_EQ(C.Ba_isFounder[i], Ba_fnd[i]);
			EXPECT_EQ(C.Na_data[i][0], (signed char)i);
		}
		EXPECT_EQ(C.Xa_sample[2]->Xp_pat, C.Xa_sample[0]);
		EXPECT_EQ(C.Xa_sample[1]->N_sex, 2);
	}
}

// Every refusal stops the run naming the line (and the sample column).
TEST(VcfReader, Refusals)
{
	TempDir X_dir;
	const std::string S_hd = head();
	struct xCase {
		std::string S_text;
		std::vector<std::string> Sa_frag;
		_xFileType X_type;
	} Xa_case[] = {
		{ "x\n", { "INVL_VCFMETA", "VCF meta data error in line [1] : Does not begin with sharp(#)" }, FT_VCF },
		{ "##a=1\n#x\n", { "VCF meta data error in line [2] : Does not begin with double sharp(##)" }, FT_VCF },
		{ "##INFO=<Number=1,Type=Float>\n" + S_hd, { "INFO field at line [1] does not have its ID" }, FT_VCF },
		{ "##contig=<length=5>\n" + S_hd, { "CONTIG field at line [1] does not have its ID" }, FT_VCF },
		{ "#CHROM\tPOS\tNAME\tREF\tALT\tQUAL\tFILTER\tINFO\n",
			{ "INVL_VCFMANDTRY_COLNAME", "[3]th mandatory column of VCF file should be [ID], but [NAME] found" }, FT_VCF },
		{ "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFMT\tA\n",
			{ "FORMAT field expected, got [FMT]" }, FT_VCF },
		{ head("\tA\tA"), { "Sample [A] appears twice" }, FT_VCF },
		{ S_hd + "1\t1\tv\tAT\tG\t.\t.\t.\tGT\t0/0\t0/0\n",
			{ "CANT_GETINDEL_WO_INDEL", "Indel variant found at [3] line" }, FT_VCF },
		{ S_hd + "1\t1\tv\tA\tGC\t.\t.\t.\tGT\t0/0\t0/0\n", { "Indel variant found at [3] line" }, FT_VCF },
		{ S_hd + "1\t1\tv\tA\tG\t.\t.\t.\tGT\t0/0\n",
			{ "INVL_NSAMPLEOFSNP", "Variant [v] expected to have [2] samples but found [1] samples" }, FT_VCF },
		{ S_hd + "1\t1\tv\tA\tG\t.\t.\n", { "Null pointer given to make string" }, FT_VCF },
		// POS by the BIM rule: it was read by an unchecked (int)strtol, so
		// 3000000000 became -1294967296 and "abc" position 0
		{ S_hd + "1\t3000000000\tv\tA\tG\t.\t.\t.\tGT\t0/0\t0/0\n",
			{ "Variant [v] has position [3000000000] outside the supported range [0, 2147483647] in line [3] of [" }, FT_VCF },
		{ S_hd + "1\tabc\tv\tA\tG\t.\t.\t.\tGT\t0/0\t0/0\n",
			{ "INVL_VARIANTPOS", "Variant [v] have invalid position [abc] in line [3] of [" }, FT_VCF },
		// Lines are numbered in the file, blank ones counted
		{ "\n" + S_hd + " \t\n1\tabc\tv\tA\tG\t.\t.\t.\tGT\t0/0\t0/0\n",
			{ "Variant [v] have invalid position [abc] in line [5] of [" }, FT_VCF },
		{ S_hd + "1\t-5\t.\tA\tG\t.\t.\t.\tGT\t0/0\t0/0\n", { "Variant [.] have invalid position [-5] in line [3]" }, FT_VCF },
		{ S_hd + "1\t1\tv\tA\tG\t.\t.\t.\tGT\t0/0\t1\n",
			{ "Variant [v] (chr 1, pos 1) is non-haploid but contains haploid genotype!" }, FT_VCF },
		{ S_hd + "1\t1\tv\tA\tG\t.\t.\t.\tGT\t0/0\t.\n", { "is non-haploid but contains haploid" }, FT_VCF },
		{ S_hd + "1\t1\tv\tA\tG\t.\t.\t.\tGT\t0/0\t1/2\n", { "Too large allele value [3]" }, FT_VCF },
		{ S_hd + "1\t1\tv\tA\tG\t.\t.\t.\tGT:GQ\t0/0\t:3\n", { "Invalid genotype [] of sample column [2] (B) in line [3]" }, FT_VCF },
		{ S_hd + "1\t1\tv\tA\tG\t.\t.\t.\tGQ:GT\t5\t5:0/0\n", { "Data lacked at [1]th sample on [3]th variant" }, FT_VCF },
		{ S_hd + "1\t1\tv\tA\tG\t.\t.\t.\tDS\t1\tx\n", { "Invalid dosage data [x] in [2]th sample on [3]th variant" }, FT_DOSAGE },
		{ S_hd + "1\t1\tv\tA\tG\t.\t.\t.\tDS\t1\t-3.3\n",
			{ "Dosage [-3.3] in [2]th sample does not fit the dosage store (|DS| <= 3.2767) in line [3]" }, FT_DOSAGE },
		{ S_hd, { "Non-permitted filetype for VCF handler [9]" }, FT_EXPR },
	};
	int N_file = 0;
	for (const xCase& X : Xa_case) {
		SCOPED_TRACE(X.S_text);
		std::string S_path = X_dir.file("r" + std::to_string(N_file++) + ".vcf");
		writeFile(S_path, X.S_text);
		for (const std::string& S_frag : X.Sa_frag)
			EXPECT_EXIT(load(S_path, {}, X.X_type), ExitedWithCode(1), HasSubstr(S_frag));
	}
	// A GT field of another shape than "a", "a/b" or "a|b" (as written only
	// its first and third characters were read: "10/1" was a 1/1 call)
	const char* Sa_gt[] = { "10/1", "0/1/2", "0-1", "A/1", "00", "0/11" };
	for (const char* S_gt : Sa_gt) {
		SCOPED_TRACE(S_gt);
		writeFile(X_dir.file("gt.vcf"), S_hd + "1\t7\tv\tA\tG\t.\t.\t.\tGT:GQ\t0/0:9\t" + S_gt + ":9\n");
		EXPECT_EXIT(load(X_dir.file("gt.vcf")), ExitedWithCode(1),
			HasSubstr(std::string("Invalid genotype [") + S_gt + "] of sample column [2] (B) in line [3]"));
	}
	// A BCF file names its version first
	writeFile(X_dir.file("b.bcf"), std::string("BCF\2\1rest", 9));
	EXPECT_EXIT(load(X_dir.file("b.bcf")), ExitedWithCode(1),
		::testing::AllOf(HasSubstr("identified as BCF version 2.1"),
			HasSubstr("SYST_NULL_IMPLEMENT"), HasSubstr("[BCF retrieval] feature is not implemented")));
	// Kind 7 has no reader
	parseOptions({});
	registerVcfReader();
	EXPECT_EXIT(cIO::summon(FT_BCF, "a.bcf", 0), ExitedWithCode(1),
		HasSubstr("Invalid format requested to make I/O object"));
}

// Lines of any length: a line of many samples (over 1 MiB) and a long ID.
TEST(VcfReader, LongLines)
{
	TempDir X_dir;
	const unsigned N = 300000;
	std::string S_cols, S_gts;
	for (unsigned i = 0; i < N; i++) {
		S_cols += "\ts" + std::to_string(i);
		S_gts += (i % 3 == 0) ? "\t0/0" : (i % 3 == 1 ? "\t0|1" : "\t1/1");
	}
	const std::string S_id(10000, 'n');
	writeFile(X_dir.file("l.vcf"), head(S_cols) + "1\t5\t" + S_id + "\tA\tG\t.\t.\t.\tGT" + S_gts + "\n");
	std::unique_ptr<cVcfIO> Cp = load(X_dir.file("l.vcf"));
	ASSERT_EQ(Cp->N_sample, N);
	ASSERT_EQ(Cp->N_vrt, 1u);
	EXPECT_EQ(std::string(Cp->Xa_vrt[0].name), S_id);
	for (unsigned i = 0; i < N; i += 9973)
		EXPECT_EQ(Cp->Na_data[i][0], (signed char)(i % 3));
}

// Allele texts with --indel (two ALT alleles become the two alleles),
// genetic positions, allele codes; a header of eight columns gives no samples and its lines store nothing.
TEST(VcfReader, IndelsAndEightColumns)
{
	TempDir X_dir;
	writeFile(X_dir.file("i.vcf"), head() + "1\t1\tv1\tAT\tA\t.\t.\t.\tGT\t0/1\t1/1\n"
		"1\t2\tv2\tA\tAC,G\t.\t.\t.\tGT\t1/2\t2/2\n");
	std::unique_ptr<cVcfIO> Cp = load(X_dir.file("i.vcf"), { "--indel" });
	ASSERT_EQ(Cp->N_vrt, 2u);
	EXPECT_STREQ(Cp->Xa_vrt[0].indel1, "AT");
	EXPECT_STREQ(Cp->Xa_vrt[0].indel2, "A");
	EXPECT_STREQ(Cp->Xa_vrt[1].indel1, "AC");
	EXPECT_STREQ(Cp->Xa_vrt[1].indel2, "G");
	EXPECT_EQ(genotypes(*Cp)["v2"], (std::vector<int>{ 1, 2 }));
	EXPECT_EQ(names(*load(X_dir.file("i.vcf"), { "--indelonly", "--indel" })).size(), 2u);
	// Genetic positions by chromosome and name
	writeFile(X_dir.file("g.map"), "1 v1 0.5\n2 v2 9\n1 zz 3\n");
	Cp = load(X_dir.file("i.vcf"), { "--indel", "--map", X_dir.file("g.map") });
	EXPECT_EQ(Cp->Xa_vrt[0].gdist, 0.5);
	EXPECT_EQ(Cp->Xa_vrt[1].gdist, 0.0);

	// Allele codes through the allele table
	writeFile(X_dir.file("n.vcf"), head() + "1\t1\tv1\t1\t4\t.\t.\t.\tGT\t0/1\t1/1\n");
	Cp = load(X_dir.file("n.vcf"), { "--1234" });
	EXPECT_EQ(Cp->Xa_vrt[0].al1, 'A');
	EXPECT_EQ(Cp->Xa_vrt[0].al2, 'T');

	writeFile(X_dir.file("e.vcf"), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
		"1\t1\tv1\tA\tG\t.\t.\t.\n");
	Cp = load(X_dir.file("e.vcf"));
	EXPECT_EQ(Cp->N_sample, 0u);
	EXPECT_EQ(Cp->N_vrt, 0u);

	// Empty and blank lines are skipped, a trailing one above all (it stopped
	// the run with "Null pointer given to make string in function [POS]", and
	// a line of blanks still did); the largest position is taken
	writeFile(X_dir.file("t.vcf"), head() + "\n1\t2147483647\tv1\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\n\r\n"
		" \t\n1\t0\tv2\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\n\n");
	Cp = load(X_dir.file("t.vcf"));
	ASSERT_EQ(names(*Cp), (std::vector<std::string>{ "v1", "v2" }));
	EXPECT_EQ(Cp->Xa_vrt[0].pos, 2147483647);
	EXPECT_EQ(genotypes(*Cp)["v2"], (std::vector<int>{ 0, 1 }));
}
