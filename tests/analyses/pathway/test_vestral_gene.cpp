// Data preparation of the pathway analysis: gene definitions, collapsing
// (against R on a small dataset, and by hand on genotype codes), the
// collapsed-genotype file, the gene and gene-set selection with its notes
// and verbose files, the W pattern, and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/genesets/geneset_data.h"
#include "analyses/pathway/vestral_gene.h"
#include "dataset/io.h"
#include "core/worker.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "utils/linalg/matrices/std.h"

using namespace TORVEL;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using gsfix::cGeneData;
using testutil::cMemReader;
using testutil::TempDir;
using testutil::words;

namespace {

std::string dataPath(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/vestral/" + S_name;
}

// "G1=1,2.5 G2=0,1": the score map in name order, values "%g".
std::string scoresText(const xGeneScoreMap& Xm_score, unsigned N_complete)
{
	std::string S;
	for (const auto& X : Xm_score) {
		S += (S.empty() ? "" : " ") + X.first + "=";
		for (unsigned k = 0; k < N_complete; k++) {
			char S_val[64];
			snprintf(S_val, sizeof(S_val), "%s%g", k ? "," : "", X.second[k]);
			S += S_val;
		}
	}
	return S;
}

std::string countsText(const xGeneCountMap& Xm_count)
{
	std::string S;
	for (const auto& X : Xm_count)
		S += (S.empty() ? "" : " ") + X.first + ":" + std::to_string(X.second);
	return S;
}

// A dataset of N_sample samples and N_vrt variants "v0".. whose genotype
// codes (sample rows) and weights are set directly; no weights leaves them
// to the dataset (every variant weighs 1 under --noweight).
std::unique_ptr<cMemReader> codeData(const std::vector<std::vector<int> >& Na_codes,
	const std::vector<double>& Ra_w)
{
	std::string S_fam, S_bim, S_geno;
	size_t N_vrt = Na_codes.empty() ? 0 : Na_codes[0].size();
	for (size_t i = 0; i < Na_codes.size(); i++) {
		S_fam += "F" + std::to_string(i) + " S" + std::to_string(i) + " 0 0 1 1\n";
		for (size_t j = 0; j < N_vrt; j++)
			S_geno += "A A ";
		S_geno += "\n";
	}
	for (size_t j = 0; j < N_vrt; j++)
		S_bim += "1 v" + std::to_string(j) + " 0 " + std::to_string(100 * (j + 1)) + "\n";
	std::unique_ptr<cMemReader> Cp(new cMemReader(S_fam, S_bim, S_geno));
	for (size_t i = 0; i < Na_codes.size(); i++)
		for (size_t j = 0; j < N_vrt; j++)
			Cp->Na_data[i][j] = (signed char)Na_codes[i][j];
	if (!Ra_w.empty()) {
		Cp->Ra_weight = (double*)malloc(sizeof(double) * Ra_w.size());
		for (size_t j = 0; j < Ra_w.size(); j++)
			Cp->Ra_weight[j] = Ra_w[j];
	}
	return Cp;
}

// Text of a W pattern: one row per line, "1" for 99, "0" for 0, "?" for
// anything else.
std::string patternText(cStdMatrix& M_W)
{
	std::string S;
	double** Ra = M_W.get();
	for (unsigned r = 0; r < M_W.row(); r++) {
		for (unsigned c = 0; c < M_W.col(); c++)
			S += Ra[r][c] == 99.0 ? '1' : (Ra[r][c] == 0.0 ? '0' : '?');
		S += "\n";
	}
	return S;
}

std::string rowListsText(const std::vector<std::vector<int32_t> >& Na)
{
	std::string S;
	for (const auto& Na_col : Na) {
		S += "{";
		for (size_t q = 0; q < Na_col.size(); q++)
			S += (q ? "," : "") + std::to_string(Na_col[q]);
		S += "}";
	}
	return S;
}

} // namespace

// Collapsed scores and "collapsed.geno" on a small dataset against R's
// G0 %*% dbeta(maf, 1, 25) (tests/data/ref/make_colgeno_ref.R). The dataset
// has a trio (a child with both parents, not a founder), a sample of unknown
// sex, a sample left out for its missing phenotype that carries the only
// minor allele of v6, missing genotypes, a monomorphic variant (v5) and a
// variant whose second allele as read is the founders' major one (v7).
TEST(VestralGene, CollapsedGenotypesMatchR)
{
	TempDir X_dir;
	auto Cp_io = qcfix::makeData({ "--out", X_dir.file("res"), "--makecolgeno" },
		{ testutil::readFile(dataPath("colgeno.fam")), testutil::readFile(dataPath("colgeno.bim")),
			testutil::readFile(dataPath("colgeno.geno")) });
	cIO& C_io = *Cp_io;
	const _xMaf* Xa_maf = C_io.getMAF();

	// The set manager's view: gene -> variant indices by name
	xGeneDefMap Xm_def;
	std::vector<std::string> Sa_order;
	std::istringstream X_genes(testutil::readFile(dataPath("colgeno.genes")));
	for (std::string S; std::getline(X_genes, S);) {
		std::vector<std::string> Sa = words(S);
		for (size_t q = 1; q < Sa.size(); q++)
			for (unsigned j = 0; j < C_io.N_vrt; j++)
				if (Sa[q] == C_io.Xa_vrt[j].name)
					Xm_def[Sa[0]].push_back((int)j);
		Sa_order.push_back(Sa[0]);
	}
	xGeneDefMap Xm_gene;
	std::string S_passed;
	for (const std::string& S_gene : Sa_order)
		if (_initGeneDef(Xm_gene, Xm_def, S_gene, Xa_maf))
			S_passed += S_gene + " ";
	// GC's only variant is monomorphic; GE loses it and keeps v7, v8
	EXPECT_EQ(S_passed, "GA GB GD GE GF ");
	EXPECT_EQ(gsfix::geneText(Xm_gene, C_io), "GA=v1,v2,v3 GB=v4,v2 GD=v6 GE=v7,v8 GF=v9");

	unsigned N_complete = 0;
	std::unique_ptr<char[]> Ba_excl(C_io.getPheCovMissing(&N_complete));
	ASSERT_EQ(N_complete, 9u);
	xGeneScoreMap Xm_score;
	xGeneCountMap Xm_count;
	_makeGeneSummary(&C_io, nullptr, Xm_gene, Ba_excl.get(), Xm_score, Xm_count, N_complete);
	// GD varies only through the left-out sample: constant, dropped
	EXPECT_EQ(countsText(Xm_count), "GA:3 GB:2 GE:2 GF:1");

	std::istringstream X_ref(testutil::readFile(dataPath("colgeno_ref.txt")));
	std::string S_line;
	std::getline(X_ref, S_line);
	std::vector<std::string> Sa_genes = words(S_line);
	ASSERT_EQ(Sa_genes.size(), Xm_score.size());
	for (unsigned k = 0; std::getline(X_ref, S_line); k++) {
		std::vector<std::string> Sa = words(S_line);
		ASSERT_LT(k, N_complete);
		SCOPED_TRACE(Sa[0]);
		for (size_t g = 0; g < Sa_genes.size(); g++) {
			ASSERT_TRUE(Xm_score.count(Sa_genes[g])) << Sa_genes[g];
			double R_ref = std::stod(Sa[g + 1]);
			EXPECT_NEAR(Xm_score[Sa_genes[g]][k], R_ref, 1e-14 * (1.0 + std::fabs(R_ref)))
				<< Sa_genes[g];
		}
	}

	EXPECT_TRUE(exportCollapsedGeno(&C_io, Ba_excl.get(), Xm_score));
	EXPECT_EQ(testutil::readFile(X_dir.file("res.collapsed.geno")),
		testutil::readFile(dataPath("colgeno_expected.geno")));
	freeGeneScores(Xm_score);
	EXPECT_TRUE(Xm_score.empty());
}

// Without --makecolgeno no file is written; with --gz the same name holds
// gzip data.
TEST(VestralGene, CollapsedGenoOnlyOnRequest)
{
	for (bool B_gz : { false, true }) {
		SCOPED_TRACE(B_gz);
		TempDir X_dir;
		std::vector<std::string> Sa_args = { "--out", X_dir.file("res") };
		if (B_gz)
			Sa_args.insert(Sa_args.end(), { "--makecolgeno", "--gz" });
		testutil::parseOptions(Sa_args);
		auto Cp_io = codeData({ { 1 }, { 2 } }, { 1.0 });
		double Ra[2] = { 1.0, 2.0 };
		xGeneScoreMap Xm_score = { { "G1", Ra } };
		char Ba_excl[2] = { 0, 0 };
		EXPECT_EQ(exportCollapsedGeno(Cp_io.get(), Ba_excl, Xm_score), B_gz);
		std::ifstream X_file(X_dir.file("res.collapsed.geno"));
		EXPECT_EQ(X_file.good(), B_gz);
		if (B_gz) {
			EXPECT_TRUE(testutil::isGzip(X_dir.file("res.collapsed.geno")));
			EXPECT_EQ(testutil::readFile(X_dir.file("res.collapsed.geno")),
				"FID\tIID\tPAT\tMAT\tSEX\tPHENOTYPE\tG1\nF0\tS0\t0\t0\t1\t1\t1\n"
				"F1\tS1\t0\t0\t1\t1\t2\n");
		}
	}
}

// Which genes keep which variants: list order, positive all-sample
// frequency, the minimum, a gene examined before.
TEST(VestralGene, GeneDefinition)
{
	// a b polymorphic, m monomorphic, f only among founders, g only in the
	// whole sample, n a NaN frequency
	cGeneData C_io({ { "a", 1, 1, 0.1, 0.1 }, { "b", 1, 2, 0.2, 0.2 }, { "m", 1, 3, 0.0, 0.0 },
		{ "f", 1, 4, 0.2, 0.0 }, { "g", 1, 5, 0.0, 0.2 }, { "n", 1, 6, 0.1, NAN } });
	xGeneDefMap Xm_def = { { "AB", { 1, 2, 0 } }, { "M", { 2, 3 } }, { "G", { 4 } },
		{ "N", { 5 } }, { "EMPTY", {} }, { "ONE", { 0 } } };
	struct {
		const char* S_case;
		const char* S_gene;
		int N_min;
		bool B_pass;
		const char* S_kept;   // the gene's entry afterwards ("" none)
	} Xa_case[] = {
		{ "list order, monomorphic left out", "AB", 0, true, "AB=b,a" },
		{ "all monomorphic (founder frequency ignored)", "M", 0, false, "" },
		{ "whole-sample frequency counts", "G", 0, true, "G=g" },
		{ "NaN frequency fails", "N", 0, false, "" },
		{ "not in the gene map", "NONE", 0, false, "" },
		{ "empty list", "EMPTY", 0, false, "" },
		{ "two kept, minimum 1", "AB", 1, true, "AB=b,a" },
		{ "one kept, minimum 1", "ONE", 1, false, "" },
		{ "list no longer than the minimum", "AB", 3, false, "" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		xGeneDefMap Xm_gene;
		EXPECT_EQ(_initGeneDef(Xm_gene, Xm_def, X_case.S_gene, C_io.Xa_maf, X_case.N_min),
			X_case.B_pass);
		EXPECT_EQ(gsfix::geneText(Xm_gene, C_io), X_case.S_kept);
	}
	// A gene examined for an earlier set answers true at once, unchanged,
	// even when the gene map would now reject it
	xGeneDefMap Xm_gene = { { "M", { 0 } } };
	EXPECT_TRUE(_initGeneDef(Xm_gene, Xm_def, "M", C_io.Xa_maf, 5));
	EXPECT_EQ(gsfix::geneText(Xm_gene, C_io), "M=a");
}

// Collapsing by hand on genotype codes (rows: samples) and weights.
TEST(VestralGene, Collapsing)
{
	struct {
		const char* S_case;
		std::vector<std::string> Sa_opts;
		std::vector<std::vector<int> > Na_codes;
		std::vector<double> Ra_w;
		std::vector<char> Ba_excl;
		xGeneDefMap Xm_gene;
		const char* S_scores;
		const char* S_counts;
	} Xa_case[] = {
		{ "genotype times weight, missing adds nothing", {},
			{ { 2, -9 }, { 0, 1 }, { 1, 2 } }, { 0.5, 2.0 }, { 0, 0, 0 },
			{ { "G1", { 0, 1 } } }, "G1=1,2,4.5", "G1:2" },
		{ "left-out samples skipped, later entries keep their own scores", {},
			{ { 2, 0 }, { 1, 1 }, { 0, 2 }, { 1, 0 } }, { 1.0, 10.0 }, { 0, 1, 0, 0 },
			{ { "G1", { 0, 1 } } }, "G1=2,20,1", "G1:2" },
		{ "all equal or all zero dropped; genes in name order", {},
			{ { 1, 0, 2 }, { 1, 0, 0 }, { 1, 0, 1 } }, { 3.0, 1.0, 0.25 }, { 0, 0, 0 },
			{ { "Z", { 2 } }, { "C", { 0 } }, { "A", { 1 } }, { "B", { 2, 0 } } },
			"B=3.5,3,3.25 Z=0.5,0,0.25", "B:2 Z:1" },
		{ "one analysed sample: nothing kept", {},
			{ { 1 }, { 2 } }, { 1.0 }, { 0, 1 }, { { "G1", { 0 } } }, "", "" },
		{ "no variant: never collapsed", {},
			{ { 1 }, { 2 } }, { 1.0 }, { 0, 0 }, { { "G1", {} } }, "", "" },
		{ "--noweight: plain counts of the non-missing genotypes", { "--noweight" },
			{ { 2, -9, 1 }, { 0, 1, 1 } }, {}, { 0, 0 }, { { "G1", { 0, 1, 2 } } },
			"G1=3,2", "G1:3" },
		{ "a negative weight where nobody carries the variant", {},
			{ { 0, 1 }, { 0, 2 } }, { -1.0, 1.0 }, { 0, 0 }, { { "G1", { 0, 1 } } },
			"G1=1,2", "G1:2" },
		{ "--progenesize 2~5: one variant and six variants dropped", { "--progenesize", "2~5" },
			{ { 1, 0, 0, 0, 0, 0 }, { 0, 1, 1, 1, 1, 1 } }, std::vector<double>(6, 1.0), { 0, 0 },
			{ { "G1", { 0 } }, { "G5", { 0, 1, 2, 3, 4 } }, { "G6", { 0, 1, 2, 3, 4, 5 } } },
			"G5=1,4", "G5:5" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		TempDir X_dir;
		std::vector<std::string> Sa_args = { "--out", X_dir.file("res") };
		Sa_args.insert(Sa_args.end(), X_case.Sa_opts.begin(), X_case.Sa_opts.end());
		testutil::parseOptions(Sa_args);
		auto Cp_io = codeData(X_case.Na_codes, X_case.Ra_w);
		unsigned N_complete = 0;
		for (char B : X_case.Ba_excl)
			N_complete += B ? 0 : 1;
		xGeneScoreMap Xm_score;
		xGeneCountMap Xm_count;
		_makeGeneSummary(Cp_io.get(), nullptr, X_case.Xm_gene, X_case.Ba_excl.data(), Xm_score,
			Xm_count, N_complete);
		EXPECT_EQ(scoresText(Xm_score, N_complete), X_case.S_scores);
		EXPECT_EQ(countsText(Xm_count), X_case.S_counts);
		// On the pool: the same genes, counts and score bits
		for (int N_pool : { 2, 3 }) {
			SCOPED_TRACE(N_pool);
			WORKER()->init(N_pool);
			xGeneScoreMap Xm_pScore;
			xGeneCountMap Xm_pCount;
			_makeGeneSummary(Cp_io.get(), nullptr, X_case.Xm_gene, X_case.Ba_excl.data(),
				Xm_pScore, Xm_pCount, N_complete, true);
			WORKER()->clear();
			EXPECT_EQ(Xm_pCount, Xm_count);
			ASSERT_EQ(Xm_pScore.size(), Xm_score.size());
			for (const auto& X : Xm_score) {
				ASSERT_EQ(Xm_pScore.count(X.first), 1u);
				EXPECT_EQ(memcmp(Xm_pScore[X.first], X.second, sizeof(double) * N_complete), 0)
					<< X.first;
			}
			freeGeneScores(Xm_pScore);
		}
		freeGeneScores(Xm_score);
	}
}

TEST(VestralGeneDeathTest, CollapsingRefusals)
{
	struct {
		const char* S_case;
		std::vector<std::vector<int> > Na_codes;
		std::vector<double> Ra_w;
		unsigned N_complete;
		xGeneDefMap Xm_gene;
		const char* S_msg;
	} Xa_case[] = {
		{ "negative genotype code other than -9", { { -3, 0 }, { 1, 1 } }, { 1.0, 1.0 }, 2,
			{ { "G1", { 0, 1 } } }, "SRA" },
		{ "negative weight of a carried variant", { { 0, 1 }, { 1, 1 } }, { 1.0, -0.5 }, 2,
			{ { "G1", { 0, 1 } } }, "SRA" },
		// These two keep the score vectors and the genotype rows from being
		// read or written past their ends
		{ "more analysed samples than scores", { { 1 }, { 2 }, { 0 } }, { 1.0 }, 2,
			{ { "G1", { 0 } } }, "SYSERR: [3] analysed samples but room for [2] scores" },
		{ "variant index outside the dataset", { { 1 }, { 2 } }, { 1.0 }, 2,
			{ { "G1", { 0, 1 } } }, "SYSERR: Variant index [1] of gene [G1] is not in the dataset" },
		// Of several faulty genes the first in name order is reported,
		// whichever thread met its fault first
		{ "a bad code in A, a bad index in B", { { -3, 1 }, { 1, 1 } }, { 1.0, 1.0 }, 2,
			{ { "A", { 0 } }, { "B", { 1, 5 } } }, "SRA" },
		{ "a bad index in A, a bad code in B", { { -3, 1 }, { 1, 1 } }, { 1.0, 1.0 }, 2,
			{ { "A", { 1, 5 } }, { "B", { 0 } } },
			"SYSERR: Variant index [5] of gene [A] is not in the dataset" },
	};
	for (const auto& X_case : Xa_case)
		for (bool B_pool : { false, true }) {
			SCOPED_TRACE(std::string(X_case.S_case) + (B_pool ? ", pool" : ""));
			auto fn_run = [&]() {
				testutil::parseOptions({});
				if (B_pool)
					WORKER()->init(3);
				auto Cp_io = codeData(X_case.Na_codes, X_case.Ra_w);
				std::vector<char> Ba_excl(X_case.Na_codes.size(), 0);
				xGeneScoreMap Xm_score;
				xGeneCountMap Xm_count;
				_makeGeneSummary(Cp_io.get(), nullptr, X_case.Xm_gene, Ba_excl.data(), Xm_score,
					Xm_count, X_case.N_complete, B_pool);
			};
			EXPECT_EXIT(fn_run(), ExitedWithCode(1), HasSubstr(X_case.S_msg));
		}
}

// Gene and gene-set selection over S1 = (G1, G2), S2 = (G2, G3), S3 = (G4)
// with G4 not collapsed, S4 = (G1, G2, G3); variant counts G1 1, G2 2, G3 4
// (Xm_gene also lists G4 with 8 variants).
TEST(VestralGene, PathwaySummary)
{
	double Ra_g1[1] = { 0 }, Ra_g2[1] = { 0 }, Ra_g3[1] = { 0 };
	const xGeneScoreMap Xm_score = { { "G1", Ra_g1 }, { "G2", Ra_g2 }, { "G3", Ra_g3 } };
	const xGeneCountMap Xm_count = { { "G1", 1 }, { "G2", 2 }, { "G3", 4 } };
	const xGeneDefMap Xm_gene = { { "G1", { 0 } }, { "G2", { 1, 2 } }, { "G3", { 3, 4, 5, 6 } },
		{ "G4", { 7, 8, 9, 10, 11, 12, 13, 14 } } };
	const xGeneSetMap Xm_pathway = { { "S1", { "G1", "G2" } }, { "S2", { "G2", "G3" } },
		{ "S3", { "G4" } }, { "S4", { "G1", "G2", "G3" } } };
	struct {
		const char* S_case;
		char B_gesca;
		std::vector<std::string> Sa_opts;
		std::vector<std::string> Sa_manifest;
		std::vector<double*> Ra_manifest;
		const char* S_relGenes;
		std::vector<int32_t> Na_totals;
		const char* S_note;
	} Xa_case[] = {
		// A gene in two accepted sets is a manifest variable in each
		{ "pathway method", 0, {}, { "G1", "G2", "G2", "G3", "G1", "G2", "G3" },
			{ Ra_g1, Ra_g2, Ra_g2, Ra_g3, Ra_g1, Ra_g2, Ra_g3 }, "S1=G1,G2 S2=G2,G3 S4=G1,G2,G3",
			{ 3, 6, 7 }, "[3] genes with [7] variants mapped onto [3/4] pathways" },
		{ "GeSCA: each distinct gene once, first appearance", 1, {}, { "G1", "G2", "G3" },
			{ Ra_g1, Ra_g2, Ra_g3 }, "S1=G1,G2 S2=G2,G3 S4=G1,G2,G3", { 3, 6, 7 },
			"[3] genes mapped onto [3/4] pathways" },
		{ "--progsetsize 3: two-gene sets rejected", 0, { "--progsetsize", "3" },
			{ "G1", "G2", "G3" }, { Ra_g1, Ra_g2, Ra_g3 }, "S4=G1,G2,G3", { 7 },
			"[3] genes with [7] variants mapped onto [1/4] pathways" },
		{ "--progsetsize <3 under GeSCA", 1, { "--progsetsize", "<3" }, { "G1", "G2", "G3" },
			{ Ra_g1, Ra_g2, Ra_g3 }, "S1=G1,G2 S2=G2,G3", { 3, 6 },
			"[3] genes mapped onto [2/4] pathways" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		TempDir X_dir;
		std::vector<std::string> Sa_args = { "--out", X_dir.file("res") };
		Sa_args.insert(Sa_args.end(), X_case.Sa_opts.begin(), X_case.Sa_opts.end());
		testutil::parseOptions(Sa_args);
		testutil::LogCapture X_log(X_dir.file("log"));
		// Outputs start out with leftovers that must not survive
		std::vector<double*> Ra_manifest = { nullptr };
		xGeneIndexMap Xm_geneIdx = { { "OLD", 5 } };
		std::vector<std::string> Sa_manifest = { "OLD" }, Sa_relation = { "OLD" };
		xGeneSetMap Xm_relGenes = { { "OLD", {} } };
		std::vector<int32_t> Na_totals = { 99 };
		_makePathwaySummary(X_case.B_gesca, Xm_pathway, Xm_gene, Ra_manifest, Xm_score,
			Xm_geneIdx, Xm_count, Sa_manifest, Sa_relation, Xm_relGenes, Na_totals);
		std::vector<std::string> Sa_log = X_log.lines();
		EXPECT_EQ(Sa_manifest, X_case.Sa_manifest);
		EXPECT_EQ(Ra_manifest, X_case.Ra_manifest);
		EXPECT_THAT(Sa_relation, ElementsAre("S1", "S2", "S3", "S4"));
		std::string S_rel;
		for (const auto& X : Xm_relGenes) {
			S_rel += (S_rel.empty() ? "" : " ") + X.first + "=";
			for (size_t q = 0; q < X.second.size(); q++)
				S_rel += (q ? "," : "") + X.second[q];
		}
		EXPECT_EQ(S_rel, X_case.S_relGenes);
		EXPECT_EQ(Na_totals, X_case.Na_totals);
		if (X_case.B_gesca) {
			EXPECT_EQ(Xm_geneIdx, (xGeneIndexMap{ { "G1", 0 }, { "G2", 1 }, { "G3", 2 } }));
		} else {
			EXPECT_TRUE(Xm_geneIdx.empty());
		}
		EXPECT_THAT(Sa_log, Contains(AllOf(HasSubstr("NOTE"), HasSubstr(X_case.S_note))));
		// Verbose files only on request
		std::ifstream X_stat(X_dir.file("res.gsca.stat"));
		EXPECT_FALSE(X_stat.good());
	}
}

// --verbose: gsca.stat lists every listed gene, failed ones and those of
// rejected sets too; gsca.pname lists rejected sets; the manifest count.
TEST(VestralGene, PathwaySummaryVerboseFiles)
{
	TempDir X_dir;
	testutil::parseOptions({ "--out", X_dir.file("res"), "--verbose" });
	testutil::LogCapture X_log(X_dir.file("log"));
	double Ra_a[1] = { 0 }, Ra_b[1] = { 0 };
	const xGeneScoreMap Xm_score = { { "GA", Ra_a }, { "GB", Ra_b } };
	const xGeneCountMap Xm_count = { { "GA", 1 }, { "GB", 1 } };
	const xGeneDefMap Xm_gene = { { "GA", { 0 } }, { "GB", { 1 } }, { "GX", { 2 } } };
	const xGeneSetMap Xm_pathway = { { "P1", { "GB", "GX", "GA" } }, { "P2", { "GX", "GX" } } };
	std::vector<double*> Ra_manifest;
	xGeneIndexMap Xm_geneIdx;
	std::vector<std::string> Sa_manifest, Sa_relation;
	xGeneSetMap Xm_relGenes;
	std::vector<int32_t> Na_totals;
	_makePathwaySummary(0, Xm_pathway, Xm_gene, Ra_manifest, Xm_score, Xm_geneIdx, Xm_count,
		Sa_manifest, Sa_relation, Xm_relGenes, Na_totals);
	std::vector<std::string> Sa_log = X_log.lines();
	EXPECT_EQ(testutil::readFile(X_dir.file("res.gsca.stat")),
		"P1\tGB\tPASSED\nP1\tGX\tFAILED\nP1\tGA\tPASSED\nP2\tGX\tFAILED\nP2\tGX\tFAILED\n");
	EXPECT_EQ(testutil::readFile(X_dir.file("res.gsca.gname")), "GB\nGA\n");
	EXPECT_EQ(testutil::readFile(X_dir.file("res.gsca.pname")), "P1\nP2\n");
	EXPECT_THAT(Sa_log, Contains(HasSubstr("[2] genes with [2] variants mapped onto [1/2] "
		"pathways")));
	EXPECT_THAT(Sa_log, Contains(HasSubstr("# of manifest variable [2]")));
	EXPECT_THAT(Sa_log, Contains(HasSubstr("[" + X_dir.file("res") + ".gsca.stat]")));
}

// The W pattern and its row lists, by hand.
TEST(VestralGene, PatternMatrixW)
{
	struct {
		const char* S_case;
		char B_gesca;
		unsigned N_pheno, N_rel, N_row;
		std::vector<std::string> Sa_relation;
		xGeneSetMap Xm_relGenes;
		xGeneIndexMap Xm_geneIdx;
		const char* S_pattern;
		const char* S_lists;
		unsigned N_count;
	} Xa_case[] = {
		{ "one phenotype: every relation its own rows", 0, 1, 2, 6,
			{ "S1", "S2", "c1", "c2" },
			{ { "S1", { "G1", "G2" } }, { "S2", { "G2", "G3" } }, { "c1", { "c1" } },
				{ "c2", { "c2" } } },
			{}, "1000\n1000\n0100\n0100\n0010\n0001\n", "{0,1}{2,3}{4}{5}", 6 },
		// Relations are taken in the order of the name list, not the map's
		{ "two phenotypes: each covariate row shared by two columns", 0, 2, 3, 6,
			{ "S2", "S1", "S3", "P1->c1", "P2->c1", "P1->c2", "P2->c2" },
			{ { "S1", { "G1" } }, { "S2", { "G2", "G3" } }, { "S3", { "G4" } },
				{ "P1->c1", { "c1" } }, { "P2->c1", { "c1" } }, { "P1->c2", { "c2" } },
				{ "P2->c2", { "c2" } } },
			{}, "1000000\n1000000\n0100000\n0010000\n0001100\n0000011\n",
			"{0,1}{2}{3}{4}{4}{5}{5}", 8 },
		{ "GeSCA: rows from the gene index map", 1, 1, 2, 4,
			{ "S1", "S2" }, { { "S1", { "G3", "G1" } }, { "S2", { "G2", "G3" } } },
			{ { "G1", 0 }, { "G2", 1 }, { "G3", 3 } }, "10\n01\n00\n11\n", "{3,0}{1,3}", 4 },
		{ "a relation without genes takes no row", 0, 1, 2, 1,
			{ "S1", "S2" }, { { "S2", { "G1" } } }, {}, "01\n", "{}{0}", 1 },
		{ "no free weight: no list at all", 0, 1, 1, 2, { "S1" }, {}, {}, "0\n0\n", "", 0 },
		// Without phenotypes a covariate group would span no column and the
		// walk would never move on (a hang): each relation takes its own rows
		{ "no phenotype: covariate relations like gene sets", 0, 0, 1, 2, { "S1", "c1" },
			{ { "S1", { "G1" } }, { "c1", { "c1" } } }, {}, "10\n01\n", "{0}{1}", 2 },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		cStdMatrix M_W(X_case.N_row, (unsigned)X_case.Sa_relation.size(), 0.0);
		unsigned N_count = 12345;
		auto Na = _buildMatrixW(X_case.B_gesca, X_case.N_pheno, X_case.N_rel, M_W,
			X_case.Xm_relGenes, X_case.Sa_relation, X_case.Xm_geneIdx, &N_count);
		EXPECT_EQ(patternText(M_W), X_case.S_pattern);
		EXPECT_EQ(rowListsText(Na), X_case.S_lists);
		EXPECT_EQ(N_count, X_case.N_count);
		if (X_case.N_count == 0) {
			EXPECT_TRUE(Na.empty());
		}
		// The count is optional
		cStdMatrix M_W2(X_case.N_row, (unsigned)X_case.Sa_relation.size(), 0.0);
		EXPECT_EQ(rowListsText(_buildMatrixW(X_case.B_gesca, X_case.N_pheno, X_case.N_rel, M_W2,
			X_case.Xm_relGenes, X_case.Sa_relation, X_case.Xm_geneIdx, nullptr)), X_case.S_lists);
		// Without the matrix: the same lists and count
		unsigned N_count2 = 12345;
		EXPECT_EQ(rowListsText(_buildSlotLists(X_case.B_gesca, X_case.N_pheno, X_case.N_rel,
			X_case.N_row, X_case.Xm_relGenes, X_case.Sa_relation, X_case.Xm_geneIdx, &N_count2)),
			X_case.S_lists);
		EXPECT_EQ(N_count2, X_case.N_count);
	}
}

// Layouts that do not fit W stop the run instead of writing outside it.
TEST(VestralGeneDeathTest, PatternMatrixRefusals)
{
	struct {
		const char* S_case;
		char B_gesca;
		unsigned N_pheno, N_rel, N_row, N_col;
		std::vector<std::string> Sa_relation;
		xGeneSetMap Xm_relGenes;
		xGeneIndexMap Xm_geneIdx;
		const char* S_msg;
	} Xa_case[] = {
		{ "more gene rows than W has", 0, 1, 1, 1, 1, { "S1" }, { { "S1", { "G1", "G2" } } }, {},
			"SYSERR: Relation [S1] needs row [1] of a W with [1] rows" },
		{ "covariate group past the last column", 0, 2, 0, 2, 1, { "P1->c1" },
			{ { "P1->c1", { "c1" } } }, {},
			"SYSERR: Covariate relation [P1->c1] needs [2] columns, W has [1] left" },
		{ "columns and relation names differ", 0, 1, 1, 2, 2, { "S1" }, {}, {},
			"SYSERR: W has [2] columns for [1] relations" },
		{ "GeSCA gene without a column", 1, 1, 1, 2, 1, { "S1" }, { { "S1", { "G9" } } },
			{ { "G1", 0 } }, "SYSERR: Gene [G9] of relation [S1] has no column" },
		{ "GeSCA column index past the rows", 1, 1, 1, 2, 1, { "S1" }, { { "S1", { "G1" } } },
			{ { "G1", 2 } }, "SYSERR: Relation [S1] needs row [2] of a W with [2] rows" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		auto fn_run = [&]() {
			testutil::parseOptions({});
			cStdMatrix M_W(X_case.N_row, X_case.N_col, 0.0);
			_buildMatrixW(X_case.B_gesca, X_case.N_pheno, X_case.N_rel, M_W, X_case.Xm_relGenes,
				X_case.Sa_relation, X_case.Xm_geneIdx, nullptr);
		};
		EXPECT_EXIT(fn_run(), ExitedWithCode(1), HasSubstr(X_case.S_msg));
		// The lists without the matrix keep the row checks
		if (X_case.N_col != X_case.Sa_relation.size())
			continue;
		auto fn_lists = [&]() {
			testutil::parseOptions({});
			_buildSlotLists(X_case.B_gesca, X_case.N_pheno, X_case.N_rel, X_case.N_row,
				X_case.Xm_relGenes, X_case.Sa_relation, X_case.Xm_geneIdx, nullptr);
		};
		EXPECT_EXIT(fn_lists(), ExitedWithCode(1), HasSubstr(X_case.S_msg));
	}
}
