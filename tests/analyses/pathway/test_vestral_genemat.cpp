// Gene-matrix test on a small fixture (30 samples, 8 variants, three genes
// GB, GA, GC sharing one variant, GC on the X and Y chromosomes and
// flagged), against values made once with R version 4.2.2 Patched
// (2022-11-10 r83330) by
//
//     Rscript tests/data/ref/make_genemat_ref.R tests/data/vestral
//
// which writes genemat_geno.txt, genemat_vrt.txt, genemat_sex.txt and
// genemat_ref.txt. Checked here: the variant map and the patterns, the
// standardised genotype rows (against R and, for the missing-value rules
// of X, Y and the other chromosomes, against hand values), the estimation
// after one and three passes and at convergence, and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/pathway/vestral_genemat.h"
#include "support/numcheck.h"
#include "support/testutil.h"
#include "support/vestral_fixture.h"
#include "utils/linalg/matrices/std.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::near;

namespace {

typedef std::vector<std::vector<double> > xRows;

using vfix::readRows;
std::map<std::string, xRows> readRef()
{
	return vfix::readBlocks("genemat_ref.txt");
}

void expectMat(const cStdMatrix& M, const xRows& Ra_want, double R_rel)
{
	ASSERT_EQ(M.row(), Ra_want.size());
	for (unsigned i = 0; i < M.row(); i++) {
		ASSERT_EQ(M.col(), Ra_want[i].size());
		for (unsigned j = 0; j < M.col(); j++)
			EXPECT_TRUE(near(M.get()[i][j], Ra_want[i][j], R_rel)) << i << "," << j;
	}
}

// A dataset held in vectors, exposed as xGeneMatData.
struct xData {
	std::vector<std::vector<signed char> > Na_rows;
	std::vector<const signed char*> Na_ptr;
	std::vector<int> Na_chr;
	std::vector<double> Ra_maf;
	std::vector<signed char> Na_sex;
	std::vector<std::string> Sa_name;
	std::vector<const char*> Sa_ptr;
	std::vector<std::vector<double> > Ra_imp;
	std::vector<const double*> Ra_impPtr;

	xGeneMatData get(bool B_impute = false)
	{
		Na_ptr.clear();
		for (auto& R : Na_rows) Na_ptr.push_back(R.data());
		Sa_ptr.clear();
		for (auto& S : Sa_name) Sa_ptr.push_back(S.c_str());
		Ra_impPtr.clear();
		for (auto& R : Ra_imp) Ra_impPtr.push_back(R.data());
		xGeneMatData X;
		X.N_sample = (unsigned)Na_rows.size();
		X.N_variant = (unsigned)Na_chr.size();
		X.Na_geno = Na_ptr.data();
		X.Na_chr = Na_chr.data();
		X.Sa_name = Sa_ptr.data();
		X.Ra_maf = Ra_maf.data();
		X.Na_sex = Na_sex.data();
		X.Ra_impute = B_impute ? Ra_impPtr.data() : nullptr;
		return X;
	}
};

xData fixture()
{
	xData X;
	for (const auto& R : readRows("genemat_geno.txt")) {
		std::vector<signed char> Na;
		for (double v : R) Na.push_back((signed char)v);
		X.Na_rows.push_back(Na);
	}
	for (const auto& R : readRows("genemat_vrt.txt")) {
		X.Na_chr.push_back((int)R[0]);
		X.Ra_maf.push_back(R[1]);
		X.Sa_name.push_back("rs" + std::to_string(X.Na_chr.size()));
	}
	xRows Ra_sex = readRows("genemat_sex.txt");
	for (double v : Ra_sex[0])
		X.Na_sex.push_back((signed char)v);
	return X;
}

const std::vector<std::string> Sa_genes = { "GB", "GA", "GC" };
const std::map<std::string, std::vector<int> > Xm_genes = {
	{ "GA", { 0, 3 } }, { "GB", { 5, 1, 3 } }, { "GC", { 6, 7 } }, { "GD", { 2 } },
};
const std::vector<char> Ba_flags = { 0, 0, 1, 0 };

} // namespace

// The list order numbers the genes; rows follow the variant index; the
// flagged component's row of the transposed pattern stays empty.
TEST(VestralGeneMat, StructuresFollowTheGeneList)
{
	testutil::parseOptions({});
	xData X_d = fixture();
	cGeneMatTest C_t(Sa_genes, Xm_genes, 30, X_d.get(), Ba_flags);
	std::map<std::string, xRows> Xm_ref = readRef();

	const std::map<int, std::vector<unsigned> > Xm_want = {
		{ 0, { 1 } }, { 1, { 0 } }, { 3, { 0, 1 } }, { 5, { 0 } }, { 6, { 2 } }, { 7, { 2 } },
	};
	EXPECT_EQ(C_t.variantMap(), Xm_want);
	EXPECT_EQ(C_t.rowVariants(), std::vector<int>({ 0, 1, 3, 5, 6, 7 }));
	EXPECT_EQ(C_t.genes(), 3u);
	EXPECT_EQ(C_t.components(), 4u);
	EXPECT_EQ(C_t.variants(), 6u);
	expectMat(C_t.variantPattern(), Xm_ref["variant_pattern"], 0);
	expectMat(C_t.loading(), Xm_ref["loading_pattern"], 0);
	expectMat(C_t.weight(), Xm_ref["weight_pattern"], 0);
	expectMat(C_t.componentPattern(),
		{ { 0, 0, 0, 99 }, { 0, 0, 0, 99 }, { 0, 0, 0, 99 }, { 0, 0, 0, 0 } }, 0);
	expectMat(C_t.transposedPattern(),
		{ { 0, 99, 99, 99, 0, 0 }, { 99, 0, 99, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0 } }, 0);
}

// Standardised rows as in R (missing values on autosomes, X and Y replaced
// by their factor times the founder frequency), each of mean 0 and mean
// square 1.
TEST(VestralGeneMat, GenotypeRowsMatchR)
{
	testutil::parseOptions({});
	xData X_d = fixture();
	cGeneMatTest C_t(Sa_genes, Xm_genes, 30, X_d.get(), Ba_flags);
	const cStdMatrix& M_z = C_t.genotype();
	expectMat(M_z, readRef()["genotype"], 1e-12);
	for (unsigned r = 0; r < M_z.row(); r++) {
		double R_s = 0, R_ss = 0;
		for (unsigned s = 0; s < M_z.col(); s++) {
			R_s += M_z.get()[r][s];
			R_ss += M_z.get()[r][s] * M_z.get()[r][s];
		}
		EXPECT_NEAR(R_s, 0.0, 1e-12) << r;
		EXPECT_NEAR(R_ss / M_z.col(), 1.0, 1e-12) << r;
	}
}

// The replacement of a missing genotype, by chromosome and sex (male,
// male, female, unknown), and imputed rows taken as they are; checked
// through the standardised row of the expected raw values.
TEST(VestralGeneMat, MissingGenotypeFactors)
{
	testutil::parseOptions({});
	struct {
		const char* S_case;
		int N_chr;
		std::vector<signed char> Na_geno;
		std::vector<double> Ra_raw;
		bool B_impute;
	} Xa_case[] = {
		{ "autosome", 3, { 2, -9, 0, -9 }, { 2, 0.5, 0, 0.5 }, false },
		{ "X", 23, { 0, -9, -9, -9 }, { 0, 0.25, 0.5, 0 }, false },
		{ "Y", 25, { 2, -9, -9, -9 }, { 2, 0.25, 0, 0 }, false },
		{ "XY counts as other", 24, { 0, -9, -9, -9 }, { 0, 0.5, 0.5, 0.5 }, false },
		{ "MT counts as other", 26, { 1, -9, 0, 0 }, { 1, 0.5, 0, 0 }, false },
		{ "imputed", 23, { 0, -9, -9, -9 }, { 0.3, 1.7, 0.9, 1.1 }, true },
	};
	for (const auto& X : Xa_case) {
		SCOPED_TRACE(X.S_case);
		xData X_d;
		X_d.Na_sex = { 1, 1, 2, -9 };
		for (signed char g : X.Na_geno) X_d.Na_rows.push_back({ g });
		X_d.Na_chr = { X.N_chr };
		X_d.Ra_maf = { 0.25 };
		X_d.Sa_name = { "v" };
		X_d.Ra_imp = { X.Ra_raw };
		cGeneMatTest C_t({ "G" }, { { "G", { 0 } } }, 4, X_d.get(X.B_impute), { 0, 0 });
		double R_m = (X.Ra_raw[0] + X.Ra_raw[1] + X.Ra_raw[2] + X.Ra_raw[3]) / 4;
		double R_ss = 0;
		for (double v : X.Ra_raw) R_ss += (v - R_m) * (v - R_m);
		for (unsigned s = 0; s < 4; s++)
			EXPECT_NEAR(C_t.genotype().get()[0][s], (X.Ra_raw[s] - R_m) / std::sqrt(R_ss / 4), 1e-12) << s;
	}
}

// The passes as in R: after one and three passes (tolerance 0) and at
// convergence, the weights (variant pattern and the weight matrix's last
// columns), the loadings and paths, the criterion, the pass count and the
// fit. The flagged component keeps its starting weights.
TEST(VestralGeneMat, EstimationMatchesR)
{
	testutil::parseOptions({});
	xData X_d = fixture();
	std::map<std::string, xRows> Xm_ref = readRef();
	struct {
		const char* S_tag;
		unsigned N_pass;
		double R_tol;
	} Xa_case[] = { { "1", 1, 0 }, { "3", 3, 0 }, { "conv", 500, 1e-6 } };
	for (const auto& X : Xa_case) {
		SCOPED_TRACE(X.S_tag);
		cGeneMatTest C_t(Sa_genes, Xm_genes, 30, X_d.get(), Ba_flags);
		unsigned N_run = C_t.estimate(X.N_pass, X.R_tol);
		std::string S = X.S_tag;
		const double R_rel = 1e-9;
		expectMat(C_t.variantPattern(), Xm_ref["W_" + S], R_rel);
		expectMat(C_t.loading(), Xm_ref["A_" + S], R_rel);
		EXPECT_TRUE(near(C_t.criterion(), Xm_ref["f_" + S][0][0], 1e-10));
		const cStdMatrix& M_w = C_t.weight();
		for (unsigned r = 0; r < C_t.variants(); r++)
			for (unsigned j = 0; j < C_t.variants() + C_t.components(); j++)
				EXPECT_EQ(M_w.get()[r][j], j < C_t.variants() ? (r == j ? 1.0 : 0.0)
					: C_t.variantPattern().get()[r][j - C_t.variants()]);
		if (S == "conv") {
			EXPECT_EQ(N_run, (unsigned)Xm_ref["pass_conv"][0][0]);
			EXPECT_TRUE(near(C_t.fit(), Xm_ref["fit_conv"][0][0], 1e-10));
		} else {
			EXPECT_EQ(N_run, X.N_pass);
		}
	}
}

TEST(VestralGeneMat, Refusals)
{
	testutil::parseOptions({});
	xData X_d = fixture();
	xData X_flat = fixture();
	for (auto& R : X_flat.Na_rows) R[1] = 1;
	std::map<std::string, std::vector<int> > Xm_empty = Xm_genes, Xm_out = Xm_genes;
	Xm_empty["GA"].clear();
	Xm_out["GC"].push_back(8);
	struct {
		const char* S_case;
		std::function<void()> fn;
		const char* S_msg;
	} Xa_case[] = {
		{ "sample count", [&] { cGeneMatTest(Sa_genes, Xm_genes, 29, X_d.get(), Ba_flags); },
			"Sample count [29] of the gene-matrix test differs from the dataset's [30]" },
		{ "flags", [&] { cGeneMatTest(Sa_genes, Xm_genes, 30, X_d.get(), { 0, 0, 0 }); },
			"[3] component flags for [4] components" },
		{ "unknown gene", [&] { cGeneMatTest({ "GA", "GZ" }, Xm_genes, 30, X_d.get(), { 0, 0, 0 }); },
			"Gene [GZ] is not defined in the gene map" },
		{ "empty gene", [&] { cGeneMatTest(Sa_genes, Xm_empty, 30, X_d.get(), Ba_flags); },
			"Gene [GA] has no variant" },
		{ "variant outside", [&] { cGeneMatTest(Sa_genes, Xm_out, 30, X_d.get(), Ba_flags); },
			"Variant index [8] of gene [GC] is outside the [8] variants" },
		// A constant row divided by its zero deviation made every weight NaN
		{ "no variation", [&] { cGeneMatTest(Sa_genes, Xm_genes, 30, X_flat.get(), Ba_flags); },
			"Variant [rs2] has no variation and cannot be standardised" },
	};
	for (const auto& X : Xa_case) {
		SCOPED_TRACE(X.S_case);
		EXPECT_EXIT(X.fn(), ExitedWithCode(1), HasSubstr(X.S_msg));
	}
}
