// Missing-genotype imputation: the frequency method by chromosome and sex,
// the relatedness method on hand-checked cases and against R
// (tests/data/sim/impute_ref.R), the dispatch on the run's relationship
// object, thread invariance and the "imputed.dosage" layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analyses/relatedness/impute.h"
#include "analyses/relatedness/pddt.h"
#include "dataset/io.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "core/memmgr.h"

using namespace TORVEL;
using testutil::cMemReader;
using testutil::OutPrefix;
using testutil::TempDir;

namespace {

const int NA = -9;

// A dataset of the FAM lines with one variant per chromosome name and the
// given genotypes (rows per sample, -9 missing); the founder frequencies
// are set instead of computed.
std::unique_ptr<cMemReader> makeSet(const std::vector<std::string>& Sa_args,
	const std::string& S_fam, const std::vector<std::string>& Sa_chr,
	const std::vector<std::vector<int> >& Na_geno, const std::vector<double>& Ra_p)
{
	qcfix::xTexts X;
	X.S_fam = S_fam;
	for (size_t v = 0; v < Sa_chr.size(); v++)
		X.S_bim += Sa_chr[v] + " v" + std::to_string(v) + " 0 " + std::to_string(v + 1) + "\n";
	for (size_t s = 0; s < Na_geno.size(); s++) {
		for (size_t v = 0; v < Sa_chr.size(); v++)
			X.S_geno += "A C ";
		X.S_geno += "\n";
	}
	std::unique_ptr<cMemReader> Cp(qcfix::makeData(Sa_args, X).release());
	for (size_t s = 0; s < Na_geno.size(); s++)
		for (size_t v = 0; v < Sa_chr.size(); v++)
			Cp->Na_data[s][v] = (signed char)Na_geno[s][v];
	delete[] Cp->Xa_maf;
	Cp->Xa_maf = new _xMaf[Sa_chr.size()]();
	for (size_t v = 0; v < Sa_chr.size(); v++)
		Cp->Xa_maf[v].R_maf = Ra_p[v];
	Cp->B_mafFinal = 1;
	return Cp;
}

// Relatedness rows owned by the test.
struct xRel {
	unsigned n;
	double** Ra;
	explicit xRel(const std::vector<std::vector<double> >& K) : n((unsigned)K.size())
	{
		Ra = _sseMatrix(n, n);
		for (unsigned i = 0; i < n; i++)
			for (unsigned j = 0; j < n; j++)
				Ra[i][j] = K[i][j];
	}
	~xRel() { deallocMatrix(Ra, n, (void*)1); }
};

std::vector<std::vector<double> > identity(unsigned n)
{
	std::vector<std::vector<double> > K(n, std::vector<double>(n, 0.0));
	for (unsigned i = 0; i < n; i++)
		K[i][i] = 1.0;
	return K;
}

std::string unrelated(unsigned n)
{
	std::string S;
	for (unsigned i = 0; i < n; i++)
		S += "F" + std::to_string(i) + " S" + std::to_string(i) + " 0 0 1 -9\n";
	return S;
}

} // namespace

TEST(ImputeMAF, CopiesFollowChromosomeAndSex)
{
	// Samples: male, female, unknown sex; variants on 1, X and Y; every
	// genotype missing except the male's on chromosome 1.
	auto Cp = makeSet({}, "A m 0 0 1 -9\nB f 0 0 2 -9\nC u 0 0 0 -9\n", { "1", "X", "Y" },
		{ { 1, NA, NA }, { NA, NA, NA }, { NA, NA, NA } }, { 0.1, 0.1, 0.1 });
	cImpute* Cp_imp = imputeDataset(Cp.get(), nullptr);
	EXPECT_NE(dynamic_cast<cMAFimpute*>(Cp_imp), nullptr);
	EXPECT_EQ(Cp->Cp_impute, Cp_imp);
	EXPECT_EQ(Cp->getImputeGeno(), Cp_imp->Ra_impData);
	const double Ra_want[3][3] = {
		{ 1.0, 0.2, 0.2 },   // chromosome 1: observed value kept, then 2p
		{ 0.1, 0.2, 0.0 },   // X: male 1 copy, female 2, unknown 0
		{ 0.1, 0.0, 0.0 },   // Y: male 1 copy, others 0
	};
	for (unsigned v = 0; v < 3; v++)
		for (unsigned s = 0; s < 3; s++)
			EXPECT_DOUBLE_EQ(Cp_imp->Ra_impData[v][s], Ra_want[v][s]) << v << "," << s;
	// The genotype bytes are not changed
	EXPECT_EQ(Cp->Na_data[1][0], NA);
	delete Cp_imp;
	Cp->Cp_impute = nullptr;
}

TEST(ImputeCor, HandCheckedCases)
{
	struct xCase {
		const char* S_name;
		std::vector<std::vector<double> > K;
		std::vector<int> Na_geno;    // one variant, per sample
		double R_p;
		std::vector<double> Ra_want;
	} Xa_case[] = {
		{ "identity gives 2p", identity(3), { 2, NA, NA }, 0.2, { 2, 0.4, 0.4 } },
		{ "two related samples", { { 1, 0.5 }, { 0.5, 1 } }, { 2, NA }, 0.2, { 2, 1.2 } },
		{ "complete variant unchanged", { { 1, 0.5 }, { 0.5, 1 } }, { 2, 1 }, 0.2, { 2, 1 } },
		// No observed genotype: the prior mean
		{ "nothing observed", { { 1, 0.5 }, { 0.5, 1 } }, { NA, NA }, 0.3, { 0.6, 0.6 } },
		// 2p + 0.5 (0 - 2p) = 1e-12 is stored as exactly 0
		{ "tiny values become 0", { { 1, 0.5 }, { 0.5, 1 } }, { 0, NA }, 1e-12, { 0, 0 } },
	};
	for (const xCase& X : Xa_case) {
		SCOPED_TRACE(X.S_name);
		unsigned n = (unsigned)X.K.size();
		std::vector<std::vector<int> > Na_geno;
		for (int g : X.Na_geno)
			Na_geno.push_back({ g });
		auto Cp = makeSet({}, unrelated(n), { "1" }, Na_geno, { X.R_p });
		xRel X_rel(X.K);
		cCorImpute C_imp(Cp.get(), X_rel.Ra);
		C_imp.impute();
		for (unsigned s = 0; s < n; s++)
			EXPECT_NEAR(C_imp.Ra_impData[0][s], X.Ra_want[s], 1e-15) << s;
	}
}

namespace {

// Two families (F1, M1 and children C1, C2; F2, M2 and child C3) and three
// variants, as in tests/data/sim/impute_ref.R.
const char* const S_twoFam =
	"FA F1 0 0 1 -9\nFA M1 0 0 2 -9\nFA C1 F1 M1 1 -9\nFA C2 F1 M1 2 -9\n"
	"FB F2 0 0 1 -9\nFB M2 0 0 2 -9\nFB C3 F2 M2 2 -9\n";
const std::vector<std::vector<int> > Na_twoFam = {
	{ 2, NA, 1 }, { NA, 0, 1 }, { NA, 1, 2 }, { 1, NA, NA }, { 0, NA, 0 }, { 1, 2, NA },
	{ NA, 1, NA } };
const std::vector<double> Ra_twoFamP = { 0.3, 0.1, 0.45 };

std::vector<std::vector<double> > twoFamK(double R_extra)
{
	std::vector<std::vector<double> > K(7, std::vector<double>(7, R_extra));
	for (unsigned i = 0; i < 7; i++)
		K[i][i] = 1.0;
	const int Na_pair[][2] = { { 0, 2 }, { 0, 3 }, { 1, 2 }, { 1, 3 }, { 2, 3 }, { 4, 6 }, { 5, 6 } };
	for (const auto& P : Na_pair)
		K[P[0]][P[1]] = K[P[1]][P[0]] = 0.5 + R_extra;
	return K;
}

} // namespace

TEST(ImputeCor, MatchesConditionalExpectationOfR)
{
	// Rscript tests/data/sim/impute_ref.R: first three rows with the family
	// blocks (also with --kinship, which inverts per family), last three with
	// 0.05 added to every off-diagonal pair.
	const double Ra_ref[2][3][7] = {
		{ { 2, 0.40000000000000002, 1.2, 1, 0, 1, 0.5 },
		  { 0.80000000000000004, 0, 1, 0.39999999999999997, 0.13333333333333336, 2, 1 },
		  { 1, 1, 2, 1, 0, 0.90000000000000002, 0.45000000000000001 } },
		{ { 2, 0.38354799931306882, 1.2343122102009274, 1, 0, 1, 0.49242658423493052 },
		  { 0.92253570184604672, 0, 1, 0.43699059561128528, 0.15625217694183222, 2, 1 },
		  { 1, 1, 2, 0.94555461473327662, 0, 0.86285633643804682, 0.40872142252328536 } },
	};
	struct xCase {
		std::vector<std::string> Sa_args;
		int N_ref;
		double R_extra;
	} Xa_case[] = {
		{ {}, 0, 0.0 },
		{ { "--kinship" }, 0, 0.0 },
		{ {}, 1, 0.05 },
	};
	for (const xCase& X : Xa_case) {
		SCOPED_TRACE(X.N_ref + 10 * (int)X.Sa_args.size());
		auto Cp = makeSet(X.Sa_args, S_twoFam, { "1", "1", "1" }, Na_twoFam, Ra_twoFamP);
		xRel X_rel(twoFamK(X.R_extra));
		cCorImpute C_imp(Cp.get(), X_rel.Ra);
		C_imp.impute();
		for (unsigned v = 0; v < 3; v++)
			for (unsigned s = 0; s < 7; s++)
				EXPECT_NEAR(C_imp.Ra_impData[v][s], Ra_ref[X.N_ref][v][s], 1e-12) << v << "," << s;
	}
}

TEST(ImputeCor, DispatchUsesPedigreeKinship)
{
	// Not every sample is a founder: the relatedness method with the
	// kinship rows of the pedigree analysis.
	auto Cp = makeSet({}, S_twoFam, { "1", "1", "1" }, Na_twoFam, Ra_twoFamP);
	cPDDTAnalysis C_pddt(Cp.get());
	C_pddt.run();
	cImpute* Cp_imp = imputeDataset(Cp.get(), &C_pddt);
	ASSERT_NE(dynamic_cast<cCorImpute*>(Cp_imp), nullptr);
	EXPECT_NEAR(Cp_imp->Ra_impData[0][6], 0.5, 1e-12);
	EXPECT_NEAR(Cp_imp->Ra_impData[1][4], 0.13333333333333336, 1e-12);
	delete Cp_imp;
	Cp->Cp_impute = nullptr;
}

TEST(ImputeCor, SameBitsForOneAndFourThreads)
{
	// 40 samples, 57 variants with about a quarter missing, an AR(1)
	// relatedness 0.6^|i-j|.
	const unsigned N = 40, V = 57;
	std::mt19937 X_rng(11);
	std::vector<std::vector<int> > Na_geno(N, std::vector<int>(V));
	for (auto& R : Na_geno)
		for (int& g : R)
			g = X_rng() % 4 == 0 ? NA : (int)(X_rng() % 3);
	std::vector<double> Ra_p(V);
	for (unsigned v = 0; v < V; v++)
		Ra_p[v] = 0.05 + 0.4 * v / V;
	std::vector<std::vector<double> > K(N, std::vector<double>(N));
	for (unsigned i = 0; i < N; i++)
		for (unsigned j = 0; j < N; j++)
			K[i][j] = std::pow(0.6, std::fabs((double)i - (double)j));
	xRel X_rel(K);
	std::vector<std::vector<double> > Ra_res[2];
	const int Na_thr[2] = { 1, 4 };
	for (int r = 0; r < 2; r++) {
		qcfix::Pool X_pool(Na_thr[r]);
		auto Cp = makeSet({ "--thread", std::to_string(Na_thr[r]) }, unrelated(N),
			std::vector<std::string>(V, "1"), Na_geno, Ra_p);
		cCorImpute C_imp(Cp.get(), X_rel.Ra);
		C_imp.impute();
		for (unsigned v = 0; v < V; v++)
			Ra_res[r].emplace_back(C_imp.Ra_impData[v], C_imp.Ra_impData[v] + N);
	}
	for (unsigned v = 0; v < V; v++)
		for (unsigned s = 0; s < N; s++) {
			ASSERT_EQ(std::memcmp(&Ra_res[0][v][s], &Ra_res[1][v][s], sizeof(double)), 0)
				<< v << "," << s;
			ASSERT_NE(Ra_res[0][v][s], -9.0);
		}
}

TEST(ImputeExport, DosageLayout)
{
	TempDir X_dir;
	auto Cp = makeSet({ "--out", X_dir.file("res") }, "A m 0 0 1 -9\nB f 0 0 2 -9\n",
		{ "1", "X" }, { { 1, NA }, { NA, 2 } }, { 0.25, 0.1 });
	cImpute* Cp_imp = imputeDataset(Cp.get(), nullptr);
	exportImputed(Cp.get());
	EXPECT_EQ(testutil::readFile(X_dir.file("res.imputed.dosage")), "1\t0.5\t\n0.1\t2\t\n");
	delete Cp_imp;
	Cp->Cp_impute = nullptr;
}
