// Pedigree kinship: a table of pedigrees with their values (autosomal, X
// chromosome, twins, a pedigree with first-cousin parents valued by hand),
// random pedigrees against a kinship matrix filled generation by generation,
// the graph functions, the halts, the exported files against expected files
// in tests/data/pddt, and the empirical cells of --hybrid.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analyses/relatedness/corr_pair.h"
#include "analyses/family/fam.h"
#include "analyses/relatedness/pddt.h"
#include "analyses/relatedness/ppp.h"
#include "dataset/io.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "support/mem_reader.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::cMemReader;
using testutil::OutPrefix;
using testutil::TempDir;

namespace {

typedef std::vector<std::string> xArgs;

std::string dataPath(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/pddt/" + S_name;
}

// The FAM text with three variants of genotypes per sample.
qcfix::xTexts texts(const std::string& S_fam)
{
	qcfix::xTexts X;
	X.S_fam = S_fam;
	X.S_bim = "1 v1 0 100\n1 v2 0 200\n1 v3 0 300\n";
	const char* const Sa_geno[] = { "A C A A C C\n", "A A C C A C\n", "C C A C A A\n",
		"A C A C C C\n", "A A A A A C\n" };
	size_t N_line = 0;
	for (char c : S_fam)
		if (c == '\n')
			X.S_geno += Sa_geno[N_line++ % 5];
	return X;
}

xSample* sample(cIO& C_io, const std::string& S_iid)
{
	return &C_io.Xm_sample.at(S_iid);
}

// Marks the samples as one group of monozygotic twins.
void makeTwins(cIO& C_io, const std::vector<std::string>& Sa_iid, signed char N_group)
{
	for (const std::string& S_a : Sa_iid) {
		xSample* Xp = sample(C_io, S_a);
		Xp->N_idTwin = N_group;
		for (const std::string& S_b : Sa_iid)
			if (S_b != S_a)
				Xp->Xp_twins.push_back(sample(C_io, S_b));
	}
}

double cell(cIO& C_io, const cPDDTAnalysis& C, const std::string& S_a, const std::string& S_b)
{
	return C.Ra_kinship[sample(C_io, S_a)->N_idx][sample(C_io, S_b)->N_idx];
}

// The sum of the walk from s to t, as one pair of the analysis makes it.
double walk(xSample* Xp_s, xSample* Xp_t, char N_xMode)
{
	xPDDTgraph Xm_graph;
	int N_low = buildGraph(Xm_graph, Xp_s, 1, 0);
	buildGraph(Xm_graph, Xp_t, 0, N_low);
	std::vector<double> Ra_out;
	double R_start = N_xMode && Xp_s->N_sex == 2 ? 2.0 : 1.0;
	findGraph(Xm_graph, Ra_out, Xp_s, Xp_s, Xp_t, 0, R_start, 0, N_xMode);
	double R_sum = 0.0;
	for (double R : Ra_out)
		R_sum += R;
	return R_sum;
}

struct xCell {
	const char* S_a;
	const char* S_b;
	double R_value;
};

struct xPedCase {
	const char* S_name;
	xArgs Sa_opt;
	const char* S_fam;
	std::vector<std::vector<std::string> > Saa_twins;
	std::vector<xCell> Xa_cell;
};

// Three generations: grandparents, their son and daughter with spouses, the
// children (first cousins), a half sibling, and a second family.
const char* const S_FAM_AUTO =
	"A C1 P1 W1 1 1\n"  // children before their parents in the file
	"A C2 P1 W1 2 1\n"
	"A GF 0 0 1 1\n"
	"A GM 0 0 2 1\n"
	"A P1 GF GM 1 1\n"
	"A P2 GF GM 2 1\n"
	"A W1 0 0 2 1\n"
	"A H2 0 0 1 1\n"
	"A D1 H2 P2 2 1\n"
	"A W3 0 0 2 1\n"
	"A C3 P1 W3 1 1\n"
	"B U1 0 0 1 1\n";

// The parents of I are first cousins; J1 and J2 are I's children by two
// unrelated mothers.
const char* const S_FAM_CONS =
	"K GF 0 0 1 1\nK GM 0 0 2 1\nK S1 GF GM 1 1\nK S2 GF GM 2 1\nK W1 0 0 2 1\n"
	"K H2 0 0 1 1\nK C1 S1 W1 1 1\nK C2 H2 S2 2 1\nK I C1 C2 1 1\nK X1 0 0 2 1\n"
	"K J1 I X1 2 1\nK X2 0 0 2 1\nK J2 I X2 1 1\n";

const char* const S_FAM_X =
	"X SON FA MO 1 1\nX FA 0 0 1 1\nX MO 0 0 2 1\nX DAU FA MO 2 1\nX UNK FA MO 0 1\n";

// Female twins T1, T2 with parents; C and D their children.
const char* const S_FAM_TWINS =
	"T F 0 0 1 1\nT M 0 0 2 1\nT T1 F M 2 1\nT T2 F M 2 1\nT H 0 0 1 1\nT C H T1 1 1\n"
	"T K 0 0 1 1\nT D K T2 2 1\n";

// Male founder twins U1, U2: A is U1's child, B and E are U2's by two
// mothers; R and S are the children of the twins by one mother Y.
const char* const S_FAM_FTWINS =
	"V U1 0 0 1 1\nV U2 0 0 1 1\nV W1 0 0 2 1\nV W2 0 0 2 1\nV Y 0 0 2 1\n"
	"V A U1 W1 1 1\nV B U2 W2 2 1\nV E U2 W1 1 1\nV R U1 Y 1 1\nV S U2 Y 2 1\n";

std::vector<xPedCase> pedigreeCases()
{
	return {
		{ "autosomal", { "--kinship" }, S_FAM_AUTO, {},
			{ { "P1", "GF", 0.5 }, { "C1", "P1", 0.5 }, { "C1", "C2", 0.5 },
				{ "C1", "C3", 0.25 }, { "C1", "D1", 0.125 }, { "C1", "GM", 0.25 },
				{ "GF", "GM", 0.0 }, { "W1", "H2", 0.0 }, { "C1", "U1", 0.0 },
				{ "P1", "P2", 0.5 }, { "C1", "P2", 0.25 }, { "C1", "C1", 1.0 } } },
		// By hand from 2phi(a,a) = 1 + phi(f,m), phi(a,b) = (phi(a,f_b) +
		// phi(a,m_b)) / 2: phi(C1,C2) = 1/16, so F(I) = 1/16 and
		// 2phi(I,I) = 17/16; 2phi(I,C1) = (1 + 1/8) / 2; 2phi(J1,I) = 17/32;
		// 2phi(J1,J2) = 17/64 through the inbred father; 2phi(J1,C2) = 9/32;
		// 2phi(J1,GM) = 1/8 along two lines. The diagonal stays 1.
		{ "first-cousin parents", { "--kinship" }, S_FAM_CONS, {},
			{ { "C1", "C2", 0.125 }, { "I", "C1", 0.5625 }, { "I", "C2", 0.5625 },
				{ "I", "GF", 0.25 }, { "J1", "I", 0.53125 }, { "J1", "J2", 0.265625 },
				{ "J1", "C2", 0.28125 }, { "J1", "GM", 0.125 }, { "I", "I", 1.0 } } },
		{ "X", { "--kinship", "--x" }, S_FAM_X, {},
			{ { "FA", "SON", 0.0 }, { "MO", "SON", 1.0 }, { "FA", "DAU", 1.0 },
				{ "MO", "DAU", 1.0 }, { "SON", "DAU", 0.5 }, { "UNK", "MO", 0.0 },
				{ "UNK", "DAU", 0.0 }, { "FA", "FA", 1.0 }, { "MO", "MO", 1.0 },
				{ "UNK", "UNK", 1.0 } } },
		{ "X2", { "--kinship", "--x2" }, S_FAM_X, {},
			{ { "FA", "SON", 0.0 }, { "MO", "SON", 1.0 }, { "FA", "DAU", 1.0 },
				{ "FA", "FA", 1.0 }, { "MO", "MO", 2.0 }, { "DAU", "DAU", 2.0 },
				{ "SON", "SON", 1.0 }, { "UNK", "UNK", 1.0 } } },
		{ "twins", { "--kinship" }, S_FAM_TWINS, { { "T1", "T2" } },
			{ { "T1", "T2", 1.0 }, { "C", "T1", 0.5 }, { "C", "T2", 0.5 },
				{ "C", "D", 0.25 }, { "F", "T2", 0.5 }, { "C", "F", 0.25 } } },
		// This row and the next two pin the walk's twin faults, which the
		// recursive kinship avoids: U1's node, made only to link the founder
		// twins, marks every step onto U2 (the walk doubles B-E and E-U2); a
		// mark set on the father's link stays for the mother's (R-S, A-E 0.75);
		// on the X chromosome the mark doubles a sibling path (T1-T2 3, not
		// 2) and the step between male founder twins is 0 (U1-U2, S-U1).
		{ "twin walk faults", { "--kinship" }, S_FAM_FTWINS, { { "U1", "U2" } },
			{ { "U1", "U2", 1.0 }, { "B", "E", 0.25 }, { "A", "B", 0.25 }, { "A", "U2", 0.5 },
				{ "E", "U2", 0.5 }, { "A", "E", 0.5 }, { "R", "S", 0.5 } } },
		{ "X twins", { "--kinship", "--x" }, S_FAM_TWINS, { { "T1", "T2" } },
			{ { "T1", "T2", 2.0 }, { "C", "T2", 1.0 }, { "D", "T1", 1.0 } } },
		{ "X founder twins", { "--kinship", "--x" }, S_FAM_FTWINS, { { "U1", "U2" } },
			{ { "U1", "U2", 1.0 }, { "S", "U1", 1.0 }, { "R", "S", 0.5 } } },
	};
}

// A dataset with its family structure and founder-frequency object.
typedef qcfix::xPPPRun xRun;

// --- Random pedigrees and the kinship matrix filled in birth order ---

struct xPerson {
	std::string S_iid;
	int N_pat = -1, N_mat = -1;
	int N_sex = 1;
	int N_twinOf = -1;   // an earlier co-twin
};

enum xPedKind { PED_CLEAN, PED_CLEAN_TWINS, PED_ANY };

// Parents are born before their children. PED_CLEAN and PED_CLEAN_TWINS
// mate a member with a founder outside its ancestry (no consanguinity);
// PED_ANY mates any two members of opposite sexes.
std::vector<xPerson> randomPedigree(std::mt19937& X_rng, xPedKind X_kind)
{
	std::vector<xPerson> Xa;
	auto addPerson = [&](int N_pat, int N_mat, int N_sex) {
		xPerson X;
		X.S_iid = "p" + std::to_string(Xa.size());
		X.N_pat = N_pat;
		X.N_mat = N_mat;
		X.N_sex = N_sex;
		Xa.push_back(X);
		return (int)Xa.size() - 1;
	};
	auto coin = [&](double R_p) { return std::uniform_real_distribution<double>(0, 1)(X_rng) < R_p; };
	auto pick = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(X_rng); };
	auto randomSex = [&]() { return coin(0.1) ? 0 : 1 + pick(2); };
	auto isAncestor = [&](int N_anc, int N_of) {
		std::vector<int> Na_todo(1, N_of);
		while (!Na_todo.empty()) {
			int k = Na_todo.back();
			Na_todo.pop_back();
			if (k == N_anc)
				return true;
			if (Xa[k].N_pat >= 0) {
				Na_todo.push_back(Xa[k].N_pat);
				Na_todo.push_back(Xa[k].N_mat);
			}
		}
		return false;
	};

	for (int k = 0; k < 3; k++)
		addPerson(-1, -1, 1 + k % 2);
	const int N_birth = 8 + pick(8);
	for (int b = 0; b < N_birth; b++) {
		int N_a = pick((int)Xa.size());
		if (Xa[N_a].N_sex == 0)
			continue;
		const int N_want = 3 - Xa[N_a].N_sex;
		int N_b = -1;
		if (X_kind == PED_ANY || coin(0.4)) {
			std::vector<int> Na_cand;
			for (int k = 0; k < (int)Xa.size(); k++)
				if (Xa[k].N_sex == N_want
					&& (X_kind == PED_ANY
						|| (Xa[k].N_pat < 0 && !isAncestor(k, N_a))))
					Na_cand.push_back(k);
			if (!Na_cand.empty())
				N_b = Na_cand[pick((int)Na_cand.size())];
		}
		if (N_b < 0)
			N_b = addPerson(-1, -1, N_want);
		int N_pat = Xa[N_a].N_sex == 1 ? N_a : N_b;
		int N_mat = Xa[N_a].N_sex == 1 ? N_b : N_a;
		int N_child = addPerson(N_pat, N_mat, randomSex());
		if (X_kind != PED_CLEAN && coin(0.25)) {
			int N_twin = addPerson(N_pat, N_mat, Xa[N_child].N_sex);
			Xa[N_twin].N_twinOf = N_child;
		}
	}
	return Xa;
}

double stepX(int N_par, int N_child)
{
	if (N_par == 1)
		return N_child == 2 ? 1.0 : 0.0;
	if (N_par == 2)
		return N_child == 1 || N_child == 2 ? 0.5 : 0.0;
	return 0.0;
}

// The matrix filled in birth order: K[i][i] by the inbreeding of i, K[i][j]
// (j born before i) from i's parents; a twin copies its earlier co-twin. On
// the X chromosome K = c(a) c(b) phiX(a, b) with c 2, 1, 0 for female, male,
// unknown, and a parent passes its X to a child by the sexes.
std::vector<std::vector<double> > birthOrderKinship(const std::vector<xPerson>& Xa, bool B_x)
{
	const size_t n = Xa.size();
	std::vector<std::vector<double> > K(n, std::vector<double>(n, 0.0));
	for (size_t i = 0; i < n; i++) {
		const xPerson& X = Xa[i];
		if (X.N_twinOf >= 0) {
			size_t t = (size_t)X.N_twinOf;
			for (size_t j = 0; j < i; j++)
				K[i][j] = K[j][i] = j == t ? K[t][t] : K[t][j];
			K[i][i] = K[t][t];
			continue;
		}
		const bool B_parents = X.N_pat >= 0;
		if (!B_x)
			K[i][i] = B_parents ? 1.0 + 0.5 * K[X.N_pat][X.N_mat] : 1.0;
		else if (X.N_sex == 1)
			K[i][i] = 1.0;
		else if (X.N_sex == 2)
			K[i][i] = B_parents ? 2.0 + K[X.N_pat][X.N_mat] : 2.0;  // c(pat) c(mat) = 2
		for (size_t j = 0; j < i && B_parents; j++) {
			const double R_fp = B_x ? stepX(Xa[X.N_pat].N_sex, X.N_sex) : 0.5;
			const double R_fm = B_x ? stepX(Xa[X.N_mat].N_sex, X.N_sex) : 0.5;
			K[i][j] = K[j][i] = K[X.N_pat][j] * R_fp + K[X.N_mat][j] * R_fm;
		}
	}
	return K;
}

} // namespace

// The table of pedigrees: each listed cell in both triangles, and the
// cells between families 0.
TEST(PDDT, PedigreeTable)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("res"));
	for (const xPedCase& X : pedigreeCases()) {
		SCOPED_TRACE(X.S_name);
		std::unique_ptr<cMemReader> Cp_io = qcfix::makeData(X.Sa_opt, texts(X.S_fam));
		for (size_t g = 0; g < X.Saa_twins.size(); g++)
			makeTwins(*Cp_io, X.Saa_twins[g], (signed char)(g + 1));
		cPDDTAnalysis C(Cp_io.get());
		ASSERT_EQ(C.N_pddtSample, Cp_io->N_sample);
		C.run();
		for (const xCell& X_cell : X.Xa_cell) {
			SCOPED_TRACE(std::string(X_cell.S_a) + "-" + X_cell.S_b);
			EXPECT_EQ(cell(*Cp_io, C, X_cell.S_a, X_cell.S_b), X_cell.R_value);
			EXPECT_EQ(cell(*Cp_io, C, X_cell.S_b, X_cell.S_a), X_cell.R_value);
		}
		for (xSample* Xp_a : Cp_io->Xa_sample)
			for (xSample* Xp_b : Cp_io->Xa_sample)
				if (Xp_a->S_FID != Xp_b->S_FID) {
					EXPECT_EQ(C.Ra_kinship[Xp_a->N_idx][Xp_b->N_idx], 0.0);
				}
	}
}

// Random pedigrees, with and without consanguinity and twins, autosomal and
// on the X chromosome, against the matrix filled in birth order, to the
// bit; the file order is shuffled so that children often come first. On
// pedigrees without consanguinity or twins the walk alone, in either
// direction, already gives those values.
TEST(PDDT, RandomPedigreesMatchBirthOrderKinship)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("res"));
	std::mt19937 X_rng(20261214);
	for (int N_rep = 0; N_rep < 24; N_rep++) {
		const xPedKind X_kind = (xPedKind)(N_rep % 3);
		std::vector<xPerson> Xa = randomPedigree(X_rng, X_kind);
		std::vector<size_t> Na_order(Xa.size());
		for (size_t k = 0; k < Xa.size(); k++)
			Na_order[k] = k;
		std::shuffle(Na_order.begin(), Na_order.end(), X_rng);
		std::string S_fam;
		for (size_t k : Na_order) {
			const xPerson& X = Xa[k];
			S_fam += "R " + X.S_iid + " " + (X.N_pat < 0 ? "0" : Xa[X.N_pat].S_iid) + " "
				+ (X.N_mat < 0 ? "0" : Xa[X.N_mat].S_iid) + " " + std::to_string(X.N_sex)
				+ " 1\n";
		}
		for (const char* S_mode : { "", "--x", "--x2" }) {
			SCOPED_TRACE(::testing::Message() << "pedigree " << N_rep << " " << S_mode << "\n"
				<< S_fam);
			const bool B_x = *S_mode != 0;
			xArgs Sa_opt = { "--kinship" };
			if (B_x)
				Sa_opt.push_back(S_mode);
			std::unique_ptr<cMemReader> Cp_io = qcfix::makeData(Sa_opt, texts(S_fam));
			signed char N_group = 0;
			for (const xPerson& X : Xa)
				if (X.N_twinOf >= 0)
					makeTwins(*Cp_io, { Xa[X.N_twinOf].S_iid, X.S_iid }, ++N_group);
			cPDDTAnalysis C(Cp_io.get());
			C.run();
			std::vector<std::vector<double> > K = birthOrderKinship(Xa, B_x);
			for (size_t i = 0; i < Xa.size(); i++)
				for (size_t j = 0; j < Xa.size(); j++) {
					double R_want = K[i][j];
					if (i == j)
						R_want = std::string(S_mode) == "--x2" && Xa[i].N_sex == 2 ? 2.0 : 1.0;
					xSample* Xp_i = sample(*Cp_io, Xa[i].S_iid);
					xSample* Xp_j = sample(*Cp_io, Xa[j].S_iid);
					ASSERT_EQ(C.Ra_kinship[Xp_i->N_idx][Xp_j->N_idx], R_want)
						<< Xa[i].S_iid << " " << Xa[j].S_iid;
					if (X_kind == PED_CLEAN && i != j) {
						ASSERT_EQ(walk(Xp_i, Xp_j, B_x ? 1 : 0), R_want)
							<< "walk " << Xa[i].S_iid << " " << Xa[j].S_iid;
					}
				}
		}
	}
}

// The graph: every link once along two lines of descent, the edges of each
// side, the lowest level; single walks (parent, siblings, X chromosome),
// nothing for unrelated samples, and the X-chromosome coefficients.
TEST(PDDT, GraphAndWalks)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("res"));
	// GF has parents; I reaches GF through both of its parents
	std::unique_ptr<cMemReader> Cp_io = qcfix::makeData({},
		texts(std::string(S_FAM_CONS) + "K GGF 0 0 1 1\nK GGM 0 0 2 1\n"));
	cIO& C = *Cp_io;
	xSample* Xp_gf = sample(C, "GF");
	Xp_gf->Xp_pat = sample(C, "GGF");
	Xp_gf->Xp_mat = sample(C, "GGM");

	xPDDTgraph Xm_graph;
	EXPECT_EQ(buildGraph(Xm_graph, sample(C, "I"), 1, 0), -4);
	EXPECT_EQ(Xm_graph.at("GF").Xa_links,
		(std::vector<xSample*> { sample(C, "GGF"), sample(C, "GGM") }));
	EXPECT_EQ(Xm_graph.at("GF").N_level, -3);  // the level of the last line reaching it
	EXPECT_EQ(Xm_graph.at("I").Xa_links, (std::vector<xSample*> { sample(C, "C1"), sample(C, "C2") }));
	// Downwards from J1: I's upward links to its parents are dropped, I
	// leads to J1, and X1 (not on the first side) leads to J1 too
	buildGraph(Xm_graph, sample(C, "J1"), 0, -4);
	EXPECT_EQ(Xm_graph.at("I").Xa_links, (std::vector<xSample*> { sample(C, "J1") }));
	EXPECT_EQ(Xm_graph.at("X1").Xa_links, (std::vector<xSample*> { sample(C, "J1") }));

	struct {
		const char* S_s;
		const char* S_t;
		char N_xMode;
		std::vector<double> Ra_paths;
	} Xa_walk[] = {
		{ "C1", "S1", 0, { 0.5 } },
		{ "S1", "S2", 0, { 0.25, 0.25 } },
		{ "C1", "W1", 0, { 0.5 } },
		{ "W1", "H2", 0, {} },
		{ "C1", "S1", 1, { 0.0 } },   // son to father on the X chromosome
		{ "C2", "S2", 1, { 0.5 } },   // daughter to mother, before the start weight
		{ "C1", "W1", 1, { 1.0 } },   // son to mother
	};
	for (const auto& X : Xa_walk) {
		SCOPED_TRACE(std::string(X.S_s) + "-" + X.S_t);
		xPDDTgraph Xm_g;
		buildGraph(Xm_g, sample(C, X.S_t), 0, buildGraph(Xm_g, sample(C, X.S_s), 1, 0));
		std::vector<double> Ra_out;
		findGraph(Xm_g, Ra_out, sample(C, X.S_s), sample(C, X.S_s), sample(C, X.S_t), 0, 1.0, 7,
			X.N_xMode);
		EXPECT_EQ(Ra_out, X.Ra_paths);
	}

	// X-chromosome coefficients: son to mother 2 w; daughter to father 1 x
	// 2 at a male target; son to father 0
	struct {
		const char* S_s;
		const char* S_t;
		std::vector<double> Ra_paths;
	} Xa_x2[] = { { "C1", "W1", { 3.0 } }, { "C2", "H2", { 3.0 } }, { "C1", "S1", { 0.0 } } };
	for (const auto& X : Xa_x2) {
		SCOPED_TRACE(std::string(X.S_s) + "-" + X.S_t);
		xPDDTgraph Xm_g;
		buildGraph(Xm_g, sample(C, X.S_t), 0, buildGraph(Xm_g, sample(C, X.S_s), 1, 0));
		std::vector<double> Ra_out;
		getX2coeff(Xm_g, Ra_out, sample(C, X.S_s), sample(C, X.S_s), sample(C, X.S_t), 0, 1.5, 0,
			0);
		EXPECT_EQ(Ra_out, X.Ra_paths);
	}
}

// Halts: one known parent (code 108, either side), a sample without data
// (code 107), and --x with --x2 (code 20) before any file exists.
TEST(PDDTDeathTest, Halts)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("res"));
	std::unique_ptr<cMemReader> Cp_io = qcfix::makeData({ "--kinship" },
		texts("F P 0 0 1 1\nF M 0 0 2 1\nF C P M 1 1\n"));
	cIO& C = *Cp_io;
	xSample* Xp_c = sample(C, "C");
	struct {
		xSample* Xp_pat;
		xSample* Xp_mat;
		const char* S_msg;
	} Xa_case[] = {
		{ sample(C, "P"), nullptr, "SYSERR : Mother of [F:C] is missing but Father is non-missing" },
		{ nullptr, sample(C, "M"), "SYSERR : Father of [F:C] is missing but Mother is non-missing" },
	};
	for (const auto& X : Xa_case) {
		Xp_c->Xp_pat = X.Xp_pat;
		Xp_c->Xp_mat = X.Xp_mat;
		EXPECT_EXIT(
			{
				xPDDTgraph Xm_graph;
				buildGraph(Xm_graph, Xp_c, 1, 0);
			},
			ExitedWithCode(1), AllOf(HasSubstr("ERROR CODE : SYST_NULL_PARENT"), HasSubstr(X.S_msg)));
		EXPECT_EXIT(cPDDTAnalysis(&C).run(), ExitedWithCode(1), HasSubstr(X.S_msg));
	}
	Xp_c->Xp_pat = sample(C, "P");
	Xp_c->Xp_mat = sample(C, "M");

	Xp_c->B_isMissing = 1;
	EXPECT_EXIT(cPDDTAnalysis(&C).run(), ExitedWithCode(1),
		AllOf(HasSubstr("ERROR CODE : SYST_NULL_PHENOTYPE"),
			HasSubstr("SYSERR : [F:C] included despite of its phenotype missing")));
	Xp_c->B_isMissing = 0;

	testutil::parseOptions({ "--kinship", "--x", "--x2", "--makecor", "--out", X_dir.file("res") });
	EXPECT_EXIT(cPDDTAnalysis(&C).run(), ExitedWithCode(1),
		AllOf(HasSubstr("ERROR CODE : CANT_EXCL_OPT"),
			HasSubstr("[--x] option and [--x2] option are mutually exclusive!")));
	EXPECT_FALSE(std::filesystem::exists(X_dir.file("res.theo.cor")));
	EXPECT_FALSE(std::filesystem::exists(X_dir.file("res.theo.cor.gz")));
}

// The files of --makecor against the expected files: the square matrix
// (announced), the paired table, the dormant per-pair lines, and the
// closing count of the progress notice.
TEST(PDDT, ExportedFiles)
{
	struct {
		xArgs Sa_opt;
		char B_pairLines;
		const char* S_file;
		const char* S_golden;
	} Xa_case[] = {
		{ { "--kinship", "--makecor" }, 0, "theo.cor", "theo.square.cor" },
		{ { "--kinship", "--makecor", "--corpair" }, 0, "theo.cor", "theo.pair.cor" },
		{ { "--kinship", "--makecor", "--corpair" }, 1, "theo.cor", "theo.pairlines.cor" },
		{ { "--kinship", "--makecor", "--x2" }, 0, "theo.cor", "theo.x2.square.cor" },
	};
	const std::string S_fam =
		"F1 f 0 0 1 1\nF1 m 0 0 2 1\nF1 c1 f m 1 1\nF1 c2 f m 2 1\nF2 u 0 0 2 1\n";
	for (const auto& X : Xa_case) {
		SCOPED_TRACE(X.S_golden);
		TempDir X_dir;
		OutPrefix X_out(X_dir.file("res"));
		std::vector<std::string> Sa_log;
		{
			std::unique_ptr<cMemReader> Cp_io = qcfix::makeData(X.Sa_opt, texts(S_fam));
			OutPrefix X_out2(X_dir.file("res"));
			testutil::LogCapture X_log(X_dir.file("log"));
			cPDDTAnalysis C(Cp_io.get());
			C.B_pairLines = X.B_pairLines;
			C.run();
			Sa_log = X_log.lines();
		}
		const std::string S_path = X_dir.file(std::string("res.") + X.S_file);
		EXPECT_EQ(testutil::readFile(S_path), testutil::readFile(dataPath(X.S_golden)));
		std::string S_log;
		for (const std::string& S : Sa_log)
			S_log += S + "\n";
		EXPECT_THAT(S_log, HasSubstr("4/5 kinship coefficient calculated\n"));
		if (std::string(X.S_golden).find("square") != std::string::npos) {
			EXPECT_THAT(S_log, HasSubstr("Export symmetric matrix [" + S_path + "] [5]"));
		}
	}
}

// --hybrid: every cell between families is the empirical kernel of the two
// standardised rows, in both triangles; pedigree cells keep their pedigree
// value (two founders of one family stay 0); the file is "hybrid.cor".
TEST(PDDT, HybridCellsAreEmpirical)
{
	const std::string S_fam =
		"F1 f 0 0 1 1\nF1 m 0 0 2 1\nF1 c f m 1 1\nF2 a 0 0 1 1\nF2 b 0 0 2 1\nF3 z 0 0 2 1\n";
	struct {
		xArgs Sa_opt;
		double (*fn_kernel)(const float*, const float*, uint32_t);
	} Xa_case[] = {
		{ {}, [](const float* x, const float* y, uint32_t m) {
			 uint64_t n;
			 return _corMeanComplete(x, y, m, &n, (const float*)nullptr);
		 } },
		{ { "--medcor" }, [](const float* x, const float* y, uint32_t m) {
			 uint64_t n;
			 return _corMedianComplete(x, y, m, &n, nullptr, nullptr);
		 } },
		{ { "--ktau" }, [](const float* x, const float* y, uint32_t m) {
			 uint64_t n;
			 return _corTauComplete(x, y, m, &n, (const float*)nullptr);
		 } },
	};
	for (const auto& X : Xa_case) {
		SCOPED_TRACE(X.Sa_opt.empty() ? "mean" : X.Sa_opt[0]);
		TempDir X_dir;
		xArgs Sa_opt = { "--hybrid", "--makecor", "--out", X_dir.file("res") };
		Sa_opt.insert(Sa_opt.end(), X.Sa_opt.begin(), X.Sa_opt.end());
		xRun X_run(Sa_opt, texts(S_fam));
		cIO& C_io = X_run.io();
		cPDDTAnalysis C(&C_io);
		C.run();
		float** Ra_data = C_io.getData();
		for (xSample* Xp_a : C_io.Xa_sample)
			for (xSample* Xp_b : C_io.Xa_sample) {
				if (Xp_a == Xp_b)
					continue;
				SCOPED_TRACE(Xp_a->S_IID + "-" + Xp_b->S_IID);
				const unsigned a = Xp_a->N_idx, b = Xp_b->N_idx;
				if (Xp_a->S_FID == Xp_b->S_FID)
					EXPECT_EQ(C.Ra_kinship[a][b], Xp_a->Xp_pat || Xp_b->Xp_pat ? 0.5 : 0.0);
				else
					EXPECT_EQ(C.Ra_kinship[a][b],
						X.fn_kernel(Ra_data[std::max(a, b)], Ra_data[std::min(a, b)], C_io.N_vrt));
			}
		EXPECT_TRUE(std::filesystem::exists(X_dir.file("res.hybrid.cor")));
		EXPECT_FALSE(std::filesystem::exists(X_dir.file("res.theo.cor")));
	}
}
