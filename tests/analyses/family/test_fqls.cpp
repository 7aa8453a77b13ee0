// FQLS working phenotype: both forms against an R transcription
// (tests/data/tdt/make_fqls.R) on a single member, a trio and a sibship of
// three with one missing status; a continuous phenotype passed through;
// the prevalence-centred phenotype; the halts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "analyses/family/fqls.h"
#include "dataset/io.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "utils/linalg/vector.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::TempDir;

namespace {

// 0 single member; 1-3 trio; 4-6 sibship with placeholder parents.
const char* const S_FAM = "A a1 0 0 1 2\nB fb 0 0 1 2\nB mb 0 0 2 1\nB cb fb mb 1 2\n"
	"C s1 X Y 1 2\nC s2 X Y 2 1\nC s3 X Y 1 -9\n";

std::unique_ptr<testutil::cMemReader> makeData(const TempDir& X_dir,
	std::vector<std::string> Sa_args)
{
	Sa_args.push_back("--out");
	Sa_args.push_back(X_dir.file("res"));
	qcfix::xTexts X;
	X.S_fam = S_FAM;
	X.S_bim = "1 v1 0 100\n";
	X.S_geno = "A A\nA G\nA A\nA G\nG G\nA A\nA G\n";
	auto Cp = qcfix::makeData(Sa_args, X);
	Cp->_finalize();
	return Cp;
}

// Twice the kinship: 1 on the diagonal, 0.5 parent-child and siblings.
struct xKin {
	std::vector<std::vector<double> > Ra = std::vector<std::vector<double> >(7,
		std::vector<double>(7, 0.0));
	std::vector<double*> Ra_rows;
	xKin()
	{
		for (unsigned i = 0; i < 7; i++)
			Ra[i][i] = 1;
		for (auto P : { std::make_pair(1, 3), std::make_pair(2, 3), std::make_pair(4, 5),
			std::make_pair(4, 6), std::make_pair(5, 6) })
			Ra[P.first][P.second] = Ra[P.second][P.first] = 0.5;
		for (auto& R : Ra)
			Ra_rows.push_back(R.data());
	}
	double** get() { return Ra_rows.data(); }
};

class Heritability {
public:
	explicit Heritability(const char* S) { cFqls::S_heritability = S; }
	~Heritability() { cFqls::S_heritability.clear(); cFqls::B_formII = 0; }
};

const double Ra_Y[7] = { 1, 1, 0, 1, 1, 0, 0 };

} // namespace

// Form I (every member given its phenotyped relatives; the single member
// y - K) and form II (the trio's parents given the proband child) equal the
// transcription. A single unaffected member has mean -phi(T) / Phi(T), as
// in the several-member path (as written it took the other tail, the mean
// of an affected member with the sign changed): the mother's form II value
// pins it.
TEST(Fqls, FormsAgainstR)
{
	TempDir X_dir;
	auto Cp = makeData(X_dir, { "--prevalence", "0.1" });
	Heritability X_h("0.4");
	xKin X_kin;
	std::vector<double> Ra_y(Ra_Y, Ra_Y + 7);
	double* Ra_I = nullptr;
	genFqlsPheno(Cp.get(), Ra_y.data(), X_kin.get(), &Ra_I, nullptr);
	const double Ra_wantI[7] = { 0.90000000000000002, 0.80593257994378487,
		-0.19406742005621516, 0.81115366515677034, 0.86458316201850149,
		-0.19392961164924197, -0.18827466181776911 };
	for (unsigned i = 0; i < 7; i++)
		EXPECT_NEAR(Ra_I[i], Ra_wantI[i], 1e-9) << "form I, sample " << i;
	free(Ra_I);

	Cp->Xa_sample[3]->B_isProband = 1;
	std::vector<double> Ra_II(7, -1.0);
	unsigned Na_mem[3] = { 1, 2, 3 };
	ASSERT_NE(_buildFamII(Cp.get(), Cp->Xm_family.at("B"), 3, Na_mem, Ra_y.data(), X_kin.get(),
		Ra_II.data(), Cp->Ra_pheno[0], 0.4), nullptr);
	const double Ra_wantII[3] = { 0.80607038835075806, -0.19392961164924197, 0.9 };
	for (unsigned k = 0; k < 3; k++)
		EXPECT_NEAR(Ra_II[k + 1], Ra_wantII[k], 1e-9) << "form II, sample " << k + 1;
	EXPECT_EQ(Ra_II[0], -1.0);
}

// A non-proband with a missing status gives 0 in form II.
TEST(Fqls, FormIIMissingStatus)
{
	TempDir X_dir;
	auto Cp = makeData(X_dir, { "--prevalence", "0.1" });
	xKin X_kin;
	std::vector<double> Ra_y(Ra_Y, Ra_Y + 7), Ra_out(7, -1.0);
	Cp->Xa_sample[4]->B_isProband = 1;
	Cp->Xa_sample[6]->B_isProband = 1;
	Cp->Ra_pheno[0][6] = 1;
	Cp->Ra_pheno[0][5] = KALDEN_NA_REAL;
	unsigned Na_mem[3] = { 4, 5, 6 };
	_buildFamII(Cp.get(), Cp->Xm_family.at("C"), 3, Na_mem, Ra_y.data(), X_kin.get(),
		Ra_out.data(), Cp->Ra_pheno[0], 0.4);
	EXPECT_EQ(Ra_out[5], 0.0);
	EXPECT_DOUBLE_EQ(Ra_out[4], 0.9);
	EXPECT_DOUBLE_EQ(Ra_out[6], -0.1);
}

// Two prevalences: a single member gets y - K of its sex; a continuous
// first phenotype is passed through in both forms.
TEST(Fqls, SexPrevalenceAndContinuous)
{
	{
		TempDir X_dir;
		auto Cp = makeData(X_dir, { "--prevalence", "0.1,0.2" });
		Heritability X_h("0.4");
		std::vector<double> Ra_y(Ra_Y, Ra_Y + 7), Ra_out(7, 0.0);
		unsigned Na_mem[1] = { 0 };
		_buildFamI(Cp.get(), Cp->Xm_family.at("A"), 1, Na_mem, Ra_y.data(), nullptr,
			Ra_out.data(), Cp->Ra_pheno[0], 0.4);
		EXPECT_DOUBLE_EQ(Ra_out[0], 0.9);
		Cp->Xa_sample[0]->N_sex = 2;
		_buildFamI(Cp.get(), Cp->Xm_family.at("A"), 1, Na_mem, Ra_y.data(), nullptr,
			Ra_out.data(), Cp->Ra_pheno[0], 0.4);
		EXPECT_DOUBLE_EQ(Ra_out[0], 0.8);
	}
	TempDir X_dir;
	auto Cp = makeData(X_dir, { "--prevalence", "0.1" });
	Cp->Ba_isCont[0] = 1;
	Cp->B_proband = 1;
	const double Ra_in[7] = { 0.5, -1.5, 2.25, 3, 4, 5, 6 };
	std::vector<double> Ra_y(Ra_in, Ra_in + 7);
	double* Ra_I = nullptr;
	double* Ra_II = nullptr;
	genFqlsPheno(Cp.get(), Ra_y.data(), nullptr, &Ra_I, &Ra_II);
	for (unsigned i = 0; i < 7; i++) {
		EXPECT_EQ(Ra_I[i], Ra_in[i]);
		EXPECT_EQ(Ra_II[i], Ra_in[i]);
	}
	free(Ra_I);
	free(Ra_II);
}

// One prevalence 0.1: statuses 0, 1, -9 give 0, 1, 0.1 and -0.1/0.9, 1, 0.
TEST(Fqls, AdjustedPhenotype)
{
	TempDir X_dir;
	auto Cp = makeData(X_dir, {});
	double R_k = 0.1;
	cVector V_prev(&R_k, 1, 1);
	double* Ra_2 = nullptr;
	double* Ra = genAdjPheno(Cp.get(), nullptr, V_prev, &Ra_2);
	const double Ra_want[7] = { 1, 1, 0, 1, 1, 0, 0.1 };
	const double Ra_want2[7] = { 1, 1, -0.1 / 0.9, 1, 1, -0.1 / 0.9, 0 };
	for (unsigned i = 0; i < 7; i++) {
		EXPECT_DOUBLE_EQ(Ra[i], Ra_want[i]) << i;
		EXPECT_DOUBLE_EQ(Ra_2[i], Ra_want2[i]) << i;
	}
	free(Ra);
	free(Ra_2);
}

// The halts: three prevalences (as written an unfilled array came back),
// no prevalence and no estimator, the heritability unset or outside [0, 1],
// form II on a family without a proband.
TEST(Fqls, Halts)
{
	struct {
		const char* S_case;
		void (*fn)(cIO*);
		const char* S_msg;
	} Xa_case[] = {
		{ "three prevalences", [](cIO* Cp) {
			double Ra[3] = { 0.1, 0.2, 0.3 };
			cVector V(Ra, 3, 1);
			genAdjPheno(Cp, nullptr, V, nullptr);
		}, "At most two prevalences" },
		{ "no prevalence, no estimator", [](cIO* Cp) {
			cVector V;
			genAdjPheno(Cp, nullptr, V, nullptr);
		}, "SYSERR: No appropriate object found for adjusting phenotype" },
		{ "heritability unset", [](cIO* Cp) {
			std::vector<double> Ra_y(Ra_Y, Ra_Y + 7);
			double* Ra = nullptr;
			genFqlsPheno(Cp, Ra_y.data(), nullptr, &Ra, nullptr);
		}, "Heritability [] must be a real value in [0, 1]" },
		{ "heritability above 1", [](cIO* Cp) {
			cFqls::S_heritability = "1.5";
			std::vector<double> Ra_y(Ra_Y, Ra_Y + 7);
			double* Ra = nullptr;
			genFqlsPheno(Cp, Ra_y.data(), nullptr, &Ra, nullptr);
		}, "Heritability [1.5] must be a real value in [0, 1]" },
		{ "no proband", [](cIO* Cp) {
			cFqls::S_heritability = "0.4";
			cFqls::B_formII = 1;
			Cp->B_proband = 1;
			std::vector<double> Ra_y(Ra_Y, Ra_Y + 7);
			double* Ra = nullptr;
			double* Ra2 = nullptr;
			genFqlsPheno(Cp, Ra_y.data(), nullptr, &Ra, &Ra2);
		}, "Family [A] does not have proband information!" },
	};
	for (const auto& C : Xa_case) {
		SCOPED_TRACE(C.S_case);
		EXPECT_EXIT({
			TempDir X_dir;
			auto Cp = makeData(X_dir, { "--prevalence", "0.1" });
			C.fn(Cp.get());
			exit(0);
		}, ExitedWithCode(1), HasSubstr(C.S_msg));
	}
}
