// Phenotype and covariate subsets, the null-model design matrix, and the
// value-range conditions: parsing, refusals, range tests and the samples
// they mark. Expected values are worked out by hand from the small tables
// below.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "dataset/io_subset.h"
#include "dataset/qc_fixture.h"
#include "support/testutil.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace {

typedef std::unique_ptr<testutil::cMemReader> xData;

const char* const S_FAM =
	"F1 S0 0 0 1 1\n"
	"F1 S1 0 0 2 1\n"
	"F2 S2 0 0 1 2\n"
	"F3 S3 0 0 2 1\n"
	"F4 S4 0 0 1 2\n"
	"F5 S5 0 0 2 1\n";
const char* const S_BIM = "1 v1 0 100\n";
const char* const S_GENO = "A A\nA C\nC C\nA A\nA C\nC C\n";

// Six samples; phenotype "age" = Ra_age, "bmi" = 20 + i; covariates "Age"
// (real) = 100 + i, "Grp" (factor) = 200 + i (none with B_noCov).
xData makeData(const std::vector<double>& Ra_age = { 10, 11, 12, 13, 14, 15 },
	bool B_noCov = false)
{
	xData Cp = qcfix::makeData({}, { S_FAM, S_BIM, S_GENO });
	Cp->setPhenoBuf(2);
	const char* Sa_name[] = { "age", "bmi" };
	for (unsigned p = 0; p < 2; p++) {
		_xPheno X;
		X.S_name = Sa_name[p];
		X.N_idx = (int)p;
		Cp->Xa_pheno.push_back(X);
		Cp->Ba_isCont[p] = 1;
	}
	for (unsigned i = 0; i < 6; i++) {
		Cp->Ra_pheno[0][i] = Ra_age[i];
		Cp->Ra_pheno[1][i] = 20.0 + i;
	}
	if (B_noCov)
		return Cp;
	Cp->setCovBuf(2, nullptr);
	const char* Sa_cov[] = { "Age", "Grp" };
	for (unsigned c = 0; c < 2; c++) {
		_xCovar X;
		X.N_type = c ? 2 : 1;
		X.S_name = strdup(Sa_cov[c]);
		X.N_row = (int)c;
		Cp->Xa_cov.push_back(X);
		for (unsigned i = 0; i < 6; i++)
			Cp->Ra_cov[c][i] = 100.0 * (c + 1) + i;
	}
	return Cp;
}

std::vector<double> row(const double* Ra, unsigned n)
{
	return std::vector<double>(Ra, Ra + n);
}

std::vector<std::vector<double> > rows(double** Ra, unsigned N_row, unsigned N_col)
{
	std::vector<std::vector<double> > X;
	for (unsigned r = 0; r < N_row; r++)
		X.push_back(row(Ra[r], N_col));
	return X;
}

typedef std::vector<std::vector<double> > xRows;

} // namespace

// ---- Subsets ---------------------------------------------------------------

// The mask {0,0,1,0,0,1}: samples 2 and 5 with the keep-zero flag clear,
// the four others with it set; skip value 1 of the design matrix selects
// the four zero bytes.
TEST(IOSubset, PheCovByMask)
{
	xData Cp = makeData();
	char Ba_mask[6] = { 0, 0, 1, 0, 0, 1 };
	double** Ra_cov = nullptr;

	double* Ra_y = Cp->subsetPheCov(Ba_mask, 0, 2, &Ra_cov);
	EXPECT_THAT(row(Ra_y, 2), ElementsAre(12, 15));
	EXPECT_EQ(rows(Ra_cov, 2, 2), (xRows{ { 102, 105 }, { 202, 205 } }));
	free(Ra_y);
	deallocMatrix(Ra_cov, 2, (void*)1);

	Ra_y = Cp->subsetPheCov(Ba_mask, 1, 4, &Ra_cov);
	EXPECT_THAT(row(Ra_y, 4), ElementsAre(10, 11, 13, 14));
	EXPECT_EQ(rows(Ra_cov, 2, 4), (xRows{ { 100, 101, 103, 104 }, { 200, 201, 203, 204 } }));
	free(Ra_y);
	deallocMatrix(Ra_cov, 2, (void*)1);

	unsigned N_col = 0;
	Ra_y = Cp->subsetPheCovItct(Ba_mask, 0, 2, &Ra_cov, &N_col);
	EXPECT_EQ(N_col, 3u);
	EXPECT_THAT(row(Ra_y, 2), ElementsAre(12, 15));
	EXPECT_EQ(rows(Ra_cov, 3, 2), (xRows{ { 1, 1 }, { 102, 105 }, { 202, 205 } }));
	free(Ra_y);
	deallocMatrix(Ra_cov, 3, (void*)1);

	double** Ra_t = nullptr;
	double** Ra_x = Cp->getFiltNullDesignMat(Ba_mask, 1, 4, 2, &Ra_t);
	EXPECT_EQ(rows(Ra_x, 5, 4), (xRows{ { 1, 1, 1, 1 }, { 100, 101, 103, 104 },
		{ 200, 201, 203, 204 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } }));
	EXPECT_EQ(rows(Ra_t, 4, 3), (xRows{ { 1, 100, 200 }, { 1, 101, 201 }, { 1, 103, 203 },
		{ 1, 104, 204 } }));
	deallocMatrix(Ra_x, 5, (void*)1);
	deallocMatrix(Ra_t, 4, (void*)1);
	Ra_x = Cp->getFiltNullDesignMat(Ba_mask, 0, 2, 0, nullptr);
	EXPECT_EQ(rows(Ra_x, 3, 2), (xRows{ { 1, 1 }, { 102, 105 }, { 202, 205 } }));
	deallocMatrix(Ra_x, 3, (void*)1);
}

// Without covariates: no covariate matrix, the intercept alone.
TEST(IOSubset, WithoutCovariates)
{
	xData Cp = makeData({ 10, 11, 12, 13, 14, 15 }, true);
	char Ba_mask[6] = { 1, 0, 0, 0, 0, 1 };
	double* Ra_dummy[1] = { nullptr };
	double** Ra_cov = Ra_dummy;
	double* Ra_y = Cp->subsetPheCov(Ba_mask, 0, 2, &Ra_cov);
	EXPECT_THAT(row(Ra_y, 2), ElementsAre(10, 15));
	EXPECT_EQ(Ra_cov, nullptr);
	free(Ra_y);

	unsigned N_col = 0;
	Ra_y = Cp->subsetPheCovItct(Ba_mask, 0, 2, &Ra_cov, &N_col);
	EXPECT_EQ(N_col, 1u);
	EXPECT_EQ(rows(Ra_cov, 1, 2), (xRows{ { 1, 1 } }));
	free(Ra_y);
	deallocMatrix(Ra_cov, 1, (void*)1);
}

// A subset size other than the number selected stops the run before any
// value is written (the subsets would otherwise write past their n values).
TEST(IOSubset, SizeMismatchStops)
{
	char Ba_mask[6] = { 0, 0, 1, 0, 0, 1 };
	double** Ra = nullptr;
	EXPECT_EXIT(makeData()->getFiltNullDesignMat(Ba_mask, 0, 3, 0, &Ra), ExitedWithCode(1),
		HasSubstr("SYSERR : Built size[2] is not match with expected size[3]"));
	EXPECT_EXIT(makeData()->subsetPheCov(Ba_mask, 0, 1, &Ra), ExitedWithCode(1),
		HasSubstr("SYSERR : Built size[2] is not match with expected size[1]"));
	EXPECT_EXIT(makeData()->subsetPheCovItct(Ba_mask, 1, 5, &Ra, nullptr), ExitedWithCode(1),
		HasSubstr("SYSERR : Built size[4] is not match with expected size[5]"));
}

// ---- Value-range conditions --------------------------------------------------

namespace {

const double INF = KALDEN_INF;

// The condition an element attaches to the phenotype "age".
xVarRange parseAge(const char* S_elem, char B_filter = 0)
{
	xData Cp = makeData();
	Cp->_filtVar(S_elem, B_filter, 0);
	EXPECT_EQ(Cp->Xa_pheno[0].Xa_conds.size(), 1u);
	return Cp->Xa_pheno[0].Xa_conds.at(0);
}

} // namespace

TEST(IOSubsetCond, Parsing)
{
	struct {
		const char* S_elem;
		double R_lower, R_upper;
		char B_lowerIncl, B_upperIncl;
		char B_filter;  // with the argument 0
	} Xa_case[] = {
		{ "18<=age<65", 18, 65, 1, 0, 0 },
		{ "18=<age<=65", 18, 65, 1, 1, 0 },
		{ "65>age>=18", 18, 65, 1, 0, 0 },
		{ "65=>age>18", 18, 65, 0, 1, 0 },
		{ " 18 < age < 65 ", 18, 65, 0, 0, 0 },
		{ "5<=age<=5", 5, 5, 1, 1, 0 },
		{ "age<65", INF, 65, 0, 0, 0 },
		{ "age=<65", INF, 65, 0, 1, 0 },
		{ "65>=age", INF, 65, 0, 1, 0 },
		{ "18<age", 18, INF, 0, 0, 0 },
		{ "age>=1.5e1", 15, INF, 1, 0, 0 },
		{ "age>-2", -2, INF, 0, 0, 0 },
		{ "age=3", 3, 3, 1, 1, 0 },
		{ "age!=3", 3, 3, 1, 1, 1 },
	};
	for (const auto& X : Xa_case) {
		SCOPED_TRACE(X.S_elem);
		xVarRange R = parseAge(X.S_elem);
		EXPECT_STREQ(R.S_name, "age");
		EXPECT_EQ(R.R_lower, X.R_lower);
		EXPECT_EQ(R.R_upper, X.R_upper);
		EXPECT_EQ(R.B_lowerIncl, X.B_lowerIncl);
		EXPECT_EQ(R.B_upperIncl, X.B_upperIncl);
		EXPECT_EQ(R.B_filter, X.B_filter);
		EXPECT_EQ(R.N_lowerVar, -1);
		EXPECT_EQ(R.N_upperVar, -1);
	}
	EXPECT_EQ(parseAge("age<3", 1).B_filter, 1);
	EXPECT_EQ(parseAge("age!=3", 1).B_filter, 0);
}

TEST(IOSubsetCond, Refusals)
{
	std::string S_long(256, 'n');
	struct {
		std::string S_elem;
		char B_onCov;
		const char* S_msg;
	} Xa_case[] = {
		{ "<age", 0, "Invalid format [<age]" },
		{ "18<age<", 0, "Invalid format [18<age<]" },
		{ "18<age>3", 0, "Invalid format [18<age>3]" },
		{ "1<age<2<3", 0, "Invalid format [1<age<2<3]" },
		{ "18=<=age", 0, "Double equal sign found at [18=<=age]" },
		{ "x<age<65", 0, "Invalid format, first element of age should be real number!" },
		{ "18<age<y", 0, "Invalid format, second element of age should be real number!" },
		{ "65<age<18", 0, "Invalid sign of age found" },
		{ "65>age>70", 0, "Invalid sign of age found" },
		{ "5<age<5", 0, "Invalid range, cannot include anything!" },
		{ "5<=age<5", 0, "Invalid range, cannot include anything!" },
		{ "5>age>=5", 0, "Invalid range, cannot include anything!" },
		{ "age<x", 0, "Cannot found any value" },
		{ "age", 0, "Invalid phenotype filtering format [age]" },
		{ "age=x", 0, "[age=x] including factor-type, and it can be only applied to the covariates" },
		{ "height<3", 0, "Phenotype [height] was not found on the available phenotype list" },
		{ S_long + "<3", 0, "is longer than 255 characters" },
		{ "grp=x", 1, "Currently, filters for factor covariates are not supported" },
		{ "zz>1", 1, "Covariate [zz] was not found on the available covariates list" },
	};
	for (const auto& X : Xa_case) {
		SCOPED_TRACE(X.S_elem);
		// On phenotypes behind a good element, so that the list is walked
		std::string S_text = X.B_onCov ? X.S_elem : "bmi>0," + X.S_elem;
		EXPECT_EXIT(makeData()->_filtVar(S_text.c_str(), 0, X.B_onCov), ExitedWithCode(1),
			HasSubstr(X.S_msg));
	}
	// No covariates at all; no phenotype names and another name than the
	// default one
	EXPECT_EXIT(makeData({ 1, 2, 3, 4, 5, 6 }, true)->_filtVar("Age>1", 0, 1), ExitedWithCode(1),
		HasSubstr("[--filcov/--inccov] option is not allowed when [no covaritate was assigned]"));
	auto fn_unnamed = [](const char* S_text) {
		xData Cp = makeData();
		Cp->Xa_pheno.clear();
		Cp->_filtVar(S_text, 0, 0);
		return Cp->Xa_phenoCond.size();
	};
	EXPECT_EXIT(fn_unnamed("age>1"), ExitedWithCode(1),
		HasSubstr("Default phenotype name must be `PHENOTYPE`"));
	EXPECT_EQ(fn_unnamed("PHENOTYPE>1"), 1u);
}

// The "=" test around a sign: the "=" is blanked so that the number and the
// name next to it read cleanly.
TEST(IOSubsetCond, FindEqualSign)
{
	struct {
		const char* S_text;
		unsigned N_sign;
		char B_flag;
		const char* S_after;
	} Xa_case[] = {
		{ "a<=3", 1, 1, "a< 3" },
		{ "a=<3", 2, 1, "a <3" },
		{ "a<3", 1, 0, "a<3" },
		{ "<=3", 0, 1, "< 3" },
	};
	for (const auto& X : Xa_case) {
		std::string S(X.S_text);
		EXPECT_EQ(findEqualSign(S.c_str(), &S[X.N_sign]), X.B_flag) << X.S_text;
		EXPECT_EQ(S, X.S_after);
	}
	std::string S_bad("a=<=3");
	EXPECT_EXIT(findEqualSign(S_bad.c_str(), &S_bad[2]), ExitedWithCode(1),
		HasSubstr("Double equal sign found at [a=<=3]"));
}

// Bounds from constants and from other rows of the value matrix (row 1 the
// lower, row 2 the upper bound); a bound row holding -9 counts as inside.
TEST(IOSubsetCond, InRange)
{
	struct {
		double R_x;
		double R_lower, R_upper;
		int N_lowerVar, N_upperVar;
		char B_lowerIncl, B_upperIncl;
		double R_lowVal, R_upVal;  // rows 1 and 2 of the sample
		bool B_in;
	} Xa_case[] = {
		{ 5, 5, 5, -1, -1, 1, 1, 0, 0, true },
		{ 5.5, 5, 5, -1, -1, 1, 1, 0, 0, false },
		{ 18, 18, 65, -1, -1, 1, 0, 0, 0, true },
		{ 18, 18, 65, -1, -1, 0, 0, 0, 0, false },
		{ 65, 18, 65, -1, -1, 1, 0, 0, 0, false },
		{ 65, 18, 65, -1, -1, 1, 1, 0, 0, true },
		{ 3, 3, INF, -1, -1, 1, 0, 0, 0, true },
		{ 3, 3, INF, -1, -1, 0, 0, 0, 0, false },
		{ 1e300, 3, INF, -1, -1, 0, 0, 0, 0, true },
		{ 3, INF, 3, -1, -1, 0, 1, 0, 0, true },
		{ 3, INF, 3, -1, -1, 0, 0, 0, 0, false },
		{ -1e300, INF, 3, -1, -1, 0, 0, 0, 0, true },
		{ 4, 0, 10, 1, -1, 1, 0, 5, 0, false },
		{ 6, 0, 10, 1, -1, 1, 0, 5, 0, true },
		{ 6, 0, 0, -1, 2, 0, 1, 0, 6, true },
		{ 7, 0, 0, -1, 2, 0, 1, 0, 6, false },
		{ 4, 5, 6, 1, 2, 1, 1, 5, 6, false },
		{ 100, 0, 10, 1, -1, 1, 0, -9, 0, true },
		{ 100, 0, 0, -1, 2, 0, 0, 0, -9, true },
	};
	for (size_t n = 0; n < sizeof(Xa_case) / sizeof(Xa_case[0]); n++) {
		const auto& X = Xa_case[n];
		double Ra_x[1] = { X.R_x }, Ra_lo[1] = { X.R_lowVal }, Ra_up[1] = { X.R_upVal };
		double* Ra_values[3] = { Ra_x, Ra_lo, Ra_up };
		xVarRange R;
		R.R_lower = X.R_lower;
		R.R_upper = X.R_upper;
		R.N_lowerVar = X.N_lowerVar;
		R.N_upperVar = X.N_upperVar;
		R.B_lowerIncl = X.B_lowerIncl;
		R.B_upperIncl = X.B_upperIncl;
		EXPECT_EQ(isInVarRange(R, Ra_values, 0, 0), X.B_in) << "case " << n;
	}
}

// The samples each call marks: filter 0 removes those outside, filter 1
// those inside; a sample marked once is not counted again; covariates are
// found without regard to case and factor covariates are not tested.
TEST(IOSubsetCond, MarksSamples)
{
	xData Cp = makeData({ 17, 18, 40, 64.9, 65, -9 });
	testutil::TempDir X_dir;
	testutil::LogCapture X_log(X_dir.file("run.log"));
	Cp->_filtVar("18<=age<65", 0, 0);
	EXPECT_THAT(Cp->Ba_sampMark, ElementsAre(1, 0, 0, 0, 1, 1));
	EXPECT_EQ(Cp->N_sampMarked, 3u);
	// bmi 20..25: 22 and 25 are inside the removal range, 25 already marked
	Cp->_filtVar("bmi=22,bmi>=24.5", 1, 0);
	EXPECT_THAT(Cp->Ba_sampMark, ElementsAre(1, 0, 1, 0, 1, 1));
	EXPECT_EQ(Cp->N_sampMarked, 4u);
	// Age (covariate) 100..105: keep 101..103; the factor covariate's
	// condition would mark everyone but is not tested
	Cp->_filtVar("101<=AGE<=103,GRP<0", 0, 1);
	EXPECT_THAT(Cp->Ba_sampMark, ElementsAre(1, 0, 1, 0, 1, 1));
	EXPECT_EQ(Cp->N_sampMarked, 4u);
	EXPECT_EQ(Cp->Xa_cov[0].Xa_conds.size(), 1u);
	EXPECT_EQ(Cp->Xa_cov[1].Xa_conds.size(), 1u);
	// "!=" with filter 0 keeps the other values: removes age 18
	Cp->_filtVar("age!=18", 0, 0);
	EXPECT_THAT(Cp->Ba_sampMark, ElementsAre(1, 1, 1, 0, 1, 1));
	EXPECT_EQ(Cp->N_sampMarked, 5u);
	Cp->_filtVar("age=64.9", 1, 0);
	EXPECT_THAT(Cp->Ba_sampMark, ElementsAre(1, 1, 1, 1, 1, 1));
	EXPECT_EQ(Cp->N_sampMarked, 6u);

	// Only the equality conditions join the dataset-wide list and are
	// announced
	std::vector<std::string> Sa_log;
	for (const std::string& S : X_log.lines())
		if (S.find("[_filtVar]") == 0)
			Sa_log.push_back(S);
	EXPECT_THAT(Sa_log, ElementsAre(
		"[_filtVar] Phenotype [bmi] filtered with [22]<= VAL <=[22]",
		"[_filtVar] Phenotype [age] filtered with [18]<= VAL <=[18]",
		"[_filtVar] Phenotype [age] filtered with [64.9]<= VAL <=[64.9]"));
	EXPECT_EQ(Cp->Xa_phenoCond.size(), 3u);
}
