// Family tests: the TDT and SDT counts, statistics and p-values against R
// (tests/data/tdt/make_tdt.R) on trios, larger families and sibships with
// untyped parents, three phenotypes with missing values; the TDT against
// the peer tool (tests/data/tdt/make_plink.sh); the transmission table; the
// tables written by run() (serial and threaded alike, many phenotypes, the
// row rules); the halts; the parental TDT and the 3 x 3 table tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/family/fam.h"
#include "analyses/family/tdt.h"
#include "dataset/io.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "core/exporter.h"
#include "support/mem_reader.h"
#include "support/testutil.h"
#include "utils/stats/stat_combine.h"
#include "dataset/io_multcomp.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::TempDir;

namespace {

std::string tdtPath(const std::string& S_name)
{
	return std::string(VESTRAL_TEST_DATA) + "/tdt/" + S_name;
}

std::vector<std::vector<std::string> > splitRows(const std::string& S_text, char C_sep)
{
	std::vector<std::vector<std::string> > Xa;
	std::istringstream X_in(S_text);
	for (std::string S_line; std::getline(X_in, S_line);) {
		std::vector<std::string> Sa;
		if (C_sep == '\t') {
			std::istringstream X_line(S_line);
			for (std::string S; std::getline(X_line, S, '\t');)
				Sa.push_back(S);
		} else {
			std::istringstream X_line(S_line);
			for (std::string S; X_line >> S;)
				Sa.push_back(S);
		}
		if (!Sa.empty())
			Xa.push_back(Sa);
	}
	return Xa;
}

double num(const std::string& S)
{
	return S == "NaN" || S == "NA" ? std::nan("") : std::stod(S);
}

// A dataset with its family structure; the phenotypes replaced by the
// given rows (PED coding 2/1/-9 per sample line) when any are given.
struct xFamRun {
	std::unique_ptr<testutil::cMemReader> Cp_io;
	std::unique_ptr<cFamStrAnalysis> Cp_fam;

	xFamRun(const TempDir& X_dir, const qcfix::xTexts& X, std::vector<std::string> Sa_args,
		const std::vector<std::vector<double> >& Ra_phe = {})
	{
		Sa_args.push_back("--out");
		Sa_args.push_back(X_dir.file("res"));
		Cp_io = qcfix::makeData(Sa_args, X);
		Cp_io->_finalize();
		if (!Ra_phe.empty())
			setPheno(Ra_phe);
		Cp_fam.reset(new cFamStrAnalysis(Cp_io.get()));
		Cp_fam->run();
	}
	// Ra_phe[l][line] in PED coding, sample lines in data order.
	void setPheno(const std::vector<std::vector<double> >& Ra_phe)
	{
		cIO& X = *Cp_io;
		X.setPhenoBuf((unsigned)Ra_phe.size());
		X.Xa_pheno.clear();
		for (unsigned l = 0; l < Ra_phe.size(); l++) {
			_xPheno X_p;
			X_p.S_name = "P" + std::to_string(l + 1);
			X_p.N_idx = (int)l;
			X.Xa_pheno.push_back(X_p);
			for (unsigned i = 0; i < X.N_sample; i++)
				X.Ra_pheno[l][i] = Ra_phe[l][i] == -9 ? KALDEN_NA_REAL : Ra_phe[l][i] - 1;
		}
	}
	cIO& io() { return *Cp_io; }
	mNucFamily& fam() { return Cp_fam->getNucFamData(); }
};

// The fixture's PED/MAP as texts and its phenotype columns.
qcfix::xTexts fixtureTexts()
{
	qcfix::xTexts X;
	for (const auto& Sa : splitRows(testutil::readFile(tdtPath("fam.ped")), ' '))
		for (size_t k = 0; k < Sa.size(); k++)
			(k < 6 ? X.S_fam : X.S_geno) += Sa[k] + (k == 5 || k + 1 == Sa.size() ? "\n" : " ");
	X.S_bim = testutil::readFile(tdtPath("fam.map"));
	return X;
}

// Phenotype l of the fixture (0-based) per sample line, repeated cyclically
// to N_pheno rows.
std::vector<std::vector<double> > fixturePheno(unsigned N_pheno)
{
	auto Xa = splitRows(testutil::readFile(tdtPath("fam.pheno")), ' ');
	std::vector<std::vector<double> > Ra(N_pheno);
	for (unsigned l = 0; l < N_pheno; l++)
		for (size_t r = 1; r < Xa.size(); r++)
			Ra[l].push_back(std::stod(Xa[r][2 + l % 3]));
	return Ra;
}

// R's values: key "v01 1" -> T1 T2 TDT P_TDT B C SDT P_SDT.
std::map<std::string, std::vector<double> > loadRef()
{
	std::map<std::string, std::vector<double> > Xm;
	auto Xa = splitRows(testutil::readFile(tdtPath("ref_fam.txt")), '\t');
	for (size_t r = 1; r < Xa.size(); r++) {
		std::vector<double> Ra;
		for (size_t k = 2; k < Xa[r].size(); k++)
			Ra.push_back(num(Xa[r][k]));
		Xm[Xa[r][0] + " " + Xa[r][1]] = Ra;
	}
	return Xm;
}

void expectSame(double R_got, double R_want, double R_rel, const std::string& S_what)
{
	if (std::isnan(R_want)) {
		EXPECT_TRUE(std::isnan(R_got)) << S_what;
		return;
	}
	EXPECT_NEAR(R_got, R_want, R_rel * std::max(1.0, std::fabs(R_want))) << S_what;
}

// Rows of a result file: key "<variant> <pheno>" -> STAT, P as text.
std::map<std::string, std::vector<std::string> > resultRows(const std::string& S_path,
	bool B_phenoCol)
{
	std::map<std::string, std::vector<std::string> > Xm;
	auto Xa = splitRows(testutil::readFile(S_path), '\t');
	for (size_t r = 1; r < Xa.size(); r++) {
		const auto& Sa = Xa[r];
		size_t k = B_phenoCol ? 5 : 4;
		Xm[Sa[1] + " " + (B_phenoCol ? Sa[4] : std::string("P1"))] = { Sa[k], Sa[k + 1] };
	}
	return Xm;
}

class TdtSwitches {
public:
	TdtSwitches(char B_adj, char B_na)
	{
		cFamTestAnalysis::B_adjust = B_adj;
		cFamTestAnalysis::B_removeNA = B_na;
	}
	~TdtSwitches()
	{
		cFamTestAnalysis::B_adjust = 0;
		cFamTestAnalysis::B_removeNA = 0;
	}
};

} // namespace

// Counts, statistics and p-values of every variant and phenotype equal R's
// recomputation; the SDT p-value is the 1-df chi-square tail of its
// statistic (as written it was twice the normal tail of the statistic
// itself, a wrong p-value), and a child without a phenotype is left out of
// that phenotype's SDT counts (as written it counted as unaffected).
TEST(Tdt, FixtureAgainstR)
{
	TempDir X_dir;
	xFamRun X(X_dir, fixtureTexts(), {}, fixturePheno(3));
	auto Xm_ref = loadRef();
	cTDTanalysis C_tdt(X.Cp_io.get(), X.Cp_fam.get());
	cSDTanalysis C_sdt(X.Cp_io.get(), X.Cp_fam.get());
	cIO& io = X.io();
	ASSERT_EQ(io.N_vrt, 12u);
	for (uint32_t j = 0; j < io.N_vrt; j++) {
		uint32_t Na_t[6], Na_bc[6];
		double Ra_tdt[6], Ra_sdt[6];
		tdtCount(3, io.Ra_pheno, io.Na_data, X.fam(), j, Na_t);
		sdtCount(3, io.Ra_pheno, io.Na_data, X.fam(), j, Na_bc);
		C_tdt._test(3, io.Ra_pheno, io.Na_data, X.fam(), io.Xa_vrt[j], j, Ra_tdt);
		C_sdt._test(3, io.Ra_pheno, io.Na_data, X.fam(), io.Xa_vrt[j], j, Ra_sdt);
		// The fixture's second allele is G (A for the monomorphic variant,
		// where it is not known)
		bool B_flip = io.Xa_vrt[j].al2 == 'A';
		for (unsigned l = 0; l < 3; l++) {
			std::string S_key = std::string(io.Xa_vrt[j].name) + " " + std::to_string(l + 1);
			SCOPED_TRACE(S_key);
			const auto& R = Xm_ref.at(S_key);
			EXPECT_EQ(Na_t[2 * l + (B_flip ? 1 : 0)], (uint32_t)R[0]);
			EXPECT_EQ(Na_t[2 * l + (B_flip ? 0 : 1)], (uint32_t)R[1]);
			EXPECT_EQ(Na_bc[2 * l], (uint32_t)R[4]);
			EXPECT_EQ(Na_bc[2 * l + 1], (uint32_t)R[5]);
			expectSame(Ra_tdt[2 * l], R[2], 1e-14, "TDT");
			// The chi-square tail is good to about 1e-8
			expectSame(Ra_tdt[2 * l + 1], R[3], 1e-7, "P_TDT");
			expectSame(Ra_sdt[2 * l], R[6], 1e-14, "SDT");
			expectSame(Ra_sdt[2 * l + 1], R[7], 1e-7, "P_SDT");
		}
	}
}

// The peer tool's TDT per phenotype: its A1 is the allele whose
// transmissions are T, so T is our second-allele count when A1 is our ALT
// and the first-allele count otherwise; CHISQ and P as printed (4
// significant digits).
TEST(Tdt, FixtureAgainstPeerTool)
{
	TempDir X_dir;
	xFamRun X(X_dir, fixtureTexts(), {}, fixturePheno(3));
	cIO& io = X.io();
	for (unsigned l = 0; l < 3; l++) {
		auto Xa = splitRows(testutil::readFile(tdtPath("plink_p" + std::to_string(l + 1) +
			".tdt")), ' ');
		ASSERT_EQ(Xa.size(), io.N_vrt + 1);
		for (uint32_t j = 0; j < io.N_vrt; j++) {
			const auto& Sa = Xa[j + 1];
			SCOPED_TRACE(Sa[1] + " phenotype " + std::to_string(l + 1));
			ASSERT_EQ(Sa[1], io.Xa_vrt[j].name);
			uint32_t Na_t[6];
			tdtCount(3, io.Ra_pheno, io.Na_data, X.fam(), j, Na_t);
			bool B_a1isAlt = Sa[3].size() == 1 && Sa[3][0] == io.Xa_vrt[j].al2;
			uint32_t N_T = Na_t[2 * l + (B_a1isAlt ? 1 : 0)];
			uint32_t N_U = Na_t[2 * l + (B_a1isAlt ? 0 : 1)];
			EXPECT_EQ(N_T, (uint32_t)std::stoul(Sa[5]));
			EXPECT_EQ(N_U, (uint32_t)std::stoul(Sa[6]));
			double Ra_pair[6];
			cTDTanalysis C(X.Cp_io.get(), X.Cp_fam.get());
			C._test(3, io.Ra_pheno, io.Na_data, X.fam(), io.Xa_vrt[j], j, Ra_pair);
			expectSame(Ra_pair[2 * l], num(Sa[8]), 5e-4, "CHISQ");
			expectSame(Ra_pair[2 * l + 1], num(Sa[9]), 5e-4, "P");
		}
	}
}

// The transmission table, one variant per case in a trio with an affected
// child (parents' and child's copies of the second allele), plus the
// families that count nothing.
TEST(Tdt, TransmissionCases)
{
	struct {
		int N_pat, N_mat, N_child;
		uint32_t N_t1, N_t2;
	} Xa_case[] = {
		{ 1, 1, 0, 2, 0 }, { 1, 1, 1, 1, 1 }, { 1, 1, 2, 0, 2 },
		{ 1, 0, 0, 1, 0 }, { 1, 0, 1, 0, 1 }, { 0, 1, 1, 0, 1 },
		{ 1, 2, 0, 1, 0 }, { 1, 2, 1, 1, 0 }, { 2, 1, 2, 0, 1 },
		// A child the parents cannot have is counted by the same table
		{ 1, 0, 2, 0, 1 }, { 2, 1, 0, 1, 0 },
		// No heterozygous parent, an untyped parent or child: nothing
		{ 0, 2, 1, 0, 0 }, { 2, 2, 2, 0, 0 }, { -9, 1, 1, 0, 0 }, { 1, 1, -9, 0, 0 },
	};
	auto geno = [](int g) {
		return std::string(g == -9 ? "0 0" : g == 0 ? "A A" : g == 1 ? "A G" : "G G");
	};
	qcfix::xTexts X_t;
	std::string Sa_line[3];
	unsigned j = 0;
	for (const auto& C : Xa_case) {
		Sa_line[0] += " " + geno(C.N_pat);
		Sa_line[1] += " " + geno(C.N_mat);
		Sa_line[2] += " " + geno(C.N_child);
		X_t.S_bim += "1 v" + std::to_string(j) + " 0 " + std::to_string(100 * (j + 1)) + "\n";
		j++;
	}
	X_t.S_fam = "F p 0 0 1 1\nF m 0 0 2 1\nF c p m 1 2\nF d p m 2 1\nF e p m 2 -9\n";
	for (auto& S : Sa_line)
		S.erase(0, 1);
	X_t.S_geno = Sa_line[0] + "\n" + Sa_line[1] + "\n" + Sa_line[2] + "\n" + Sa_line[2] + "\n" +
		Sa_line[2] + "\n";
	TempDir X_dir;
	xFamRun X(X_dir, X_t, {});
	cIO& io = X.io();
	for (unsigned k = 0; k < j; k++) {
		const auto& C = Xa_case[k];
		SCOPED_TRACE(std::to_string(C.N_pat) + " x " + std::to_string(C.N_mat) + " -> " +
			std::to_string(C.N_child));
		// The reader makes the rarer allele the second one: with A second
		// the copies, and so the two counts, swap
		bool B_flip = io.Xa_vrt[k].al2 == 'A';
		uint32_t Na_t[2];
		tdtCount(1, io.Ra_pheno, io.Na_data, X.fam(), k, Na_t);
		// Only the affected child counts: d is unaffected, e has no phenotype
		EXPECT_EQ(Na_t[B_flip ? 1 : 0], C.N_t1);
		EXPECT_EQ(Na_t[B_flip ? 0 : 1], C.N_t2);
	}
}

// Parents outside the data (placeholders) make the TDT pass over the
// family; the SDT still uses the children.
TEST(Tdt, PlaceholderParents)
{
	qcfix::xTexts X_t;
	X_t.S_fam = "F a P Q 1 2\nF b P Q 1 1\n";
	X_t.S_bim = "1 v1 0 100\n";
	X_t.S_geno = "A G\nA A\n";
	TempDir X_dir;
	xFamRun X(X_dir, X_t, {});
	cIO& io = X.io();
	uint32_t Na[2];
	tdtCount(1, io.Ra_pheno, io.Na_data, X.fam(), 0, Na);
	EXPECT_EQ(Na[0] + Na[1], 0u);
	sdtCount(1, io.Ra_pheno, io.Na_data, X.fam(), 0, Na);
	EXPECT_EQ(Na[0], 1u);
	EXPECT_EQ(Na[1], 0u);
}

// The tables of run(): rows equal R's values; serial and threaded runs give
// identical files (tables and adjustment tables); 20 phenotypes work (the
// counters are sized by the phenotype count; as written they had room for
// 16 and more overran the stack).
TEST(Tdt, RunTablesSerialThreadedManyPhenotypes)
{
	auto Xm_ref = loadRef();
	TdtSwitches X_sw(1, 0);
	for (unsigned N_pheno : { 3u, 20u }) {
		std::map<std::string, std::string> Xm_file[2];
		for (int N_thread : { 1, 4 }) {
			SCOPED_TRACE(std::to_string(N_pheno) + " phenotypes, thread " +
				std::to_string(N_thread));
			TempDir X_dir;
			qcfix::Pool X_pool(N_thread);
			xFamRun X(X_dir, fixtureTexts(), { "--thread", std::to_string(N_thread) },
				fixturePheno(N_pheno));
			cTDTanalysis(X.Cp_io.get(), X.Cp_fam.get()).run();
			cSDTanalysis(X.Cp_io.get(), X.Cp_fam.get()).run();
			// The adjustment table of a phenotype is the multiple-testing
			// table of R's statistics
			std::vector<double> Ra_stat;
			for (uint32_t j = 0; j < 12; j++)
				Ra_stat.push_back(Xm_ref.at(std::string(X.io().Xa_vrt[j].name) + " 2")[2]);
			multcomp(X.Cp_io.get(), Ra_stat, "ref.adjust.res");
			EXPECT_EQ(testutil::readFile(X_dir.file("res.tdt.P2.adjust.res")),
				testutil::readFile(X_dir.file("res.ref.adjust.res")));
			for (const char* S : { "tdt.res", "sdt.res", "tdt.P1.adjust.res",
				"sdt.P20.adjust.res" }) {
				if (N_pheno == 3 && std::string(S) == "sdt.P20.adjust.res")
					continue;
				Xm_file[N_thread == 1 ? 0 : 1][S] = testutil::readFile(X_dir.file(
					std::string("res.") + S));
			}
			for (const char* S : { "tdt", "sdt" }) {
				auto Xa = splitRows(testutil::readFile(X_dir.file(std::string("res.") + S +
					".res")), '\t');
				EXPECT_EQ(Xa[0].size(), 7u);
				EXPECT_EQ(Xa.size(), 1 + (size_t)N_pheno * 12);
				auto Xm = resultRows(X_dir.file(std::string("res.") + S + ".res"), true);
				for (const auto& E : Xm) {
					std::istringstream X_key(E.first);
					std::string S_v, S_p;
					X_key >> S_v >> S_p;
					unsigned l = (unsigned)std::stoul(S_p.substr(1)) - 1;
					const auto& R = Xm_ref.at(S_v + " " + std::to_string(l % 3 + 1));
					size_t k = S[0] == 't' ? 2 : 6;
					if (S[0] == 's' && std::isnan(R[k + 1])) {
						EXPECT_EQ(E.second[1], "NA") << E.first;
						continue;
					}
					expectSame(num(E.second[0]), R[k], 1e-5, E.first);
					expectSame(num(E.second[1]), R[k + 1], 1e-5, E.first);
				}
			}
		}
		EXPECT_EQ(Xm_file[0], Xm_file[1]);
		EXPECT_FALSE(Xm_file[0]["tdt.P1.adjust.res"].empty());
	}
}

// One phenotype: the SDT has no PHENO column and writes "NA" for an
// untestable variant (the monomorphic one); the TDT keeps its PHENO column;
// with the NA switch such rows go; --pvalrange keeps only rows inside.
TEST(Tdt, RowRules)
{
	struct {
		const char* S_case;
		char B_na;
		std::vector<std::string> Sa_args;
		size_t N_tdt, N_sdt;   // rows written
	} Xa_case[] = {
		{ "all rows", 0, {}, 12, 12 },
		{ "NA rows dropped", 1, {}, 11, 11 },
		{ "p-value range", 0, { "--pvalrange", "[0,0.5]" }, 0, 0 },
	};
	std::vector<std::vector<double> > Ra_one = { fixturePheno(1)[0] };
	auto Xm_ref = loadRef();
	size_t N_tdtIn = 0, N_sdtIn = 0;
	for (const auto& E : Xm_ref)
		if (E.first.substr(4) == "1") {
			N_tdtIn += E.second[3] <= 0.5;
			N_sdtIn += E.second[7] <= 0.5;
		}
	for (const auto& C : Xa_case) {
		SCOPED_TRACE(C.S_case);
		TempDir X_dir;
		TdtSwitches X_sw(0, C.B_na);
		xFamRun X(X_dir, fixtureTexts(), C.Sa_args, Ra_one);
		cTDTanalysis(X.Cp_io.get(), X.Cp_fam.get()).run();
		cSDTanalysis(X.Cp_io.get(), X.Cp_fam.get()).run();
		auto Xa_t = splitRows(testutil::readFile(X_dir.file("res.tdt.res")), '\t');
		auto Xa_s = splitRows(testutil::readFile(X_dir.file("res.sdt.res")), '\t');
		EXPECT_EQ(Xa_t[0], (std::vector<std::string>{ "CHR", "VARIANT", "POS", "ALT", "PHENO",
			"STAT", "P_TDT" }));
		EXPECT_EQ(Xa_s[0], (std::vector<std::string>{ "CHR", "VARIANT", "POS", "ALT", "STAT",
			"P_SDT" }));
		bool B_range = !C.Sa_args.empty();
		EXPECT_EQ(Xa_t.size() - 1, B_range ? N_tdtIn : C.N_tdt);
		EXPECT_EQ(Xa_s.size() - 1, B_range ? N_sdtIn : C.N_sdt);
		if (!C.B_na && !B_range) {
			EXPECT_EQ(Xa_s[12], (std::vector<std::string>{ "2", "v12", "12000", "<NA>", "NA",
				"NA" }));
			EXPECT_EQ(Xa_t[12][4], "P1");
			EXPECT_TRUE(std::isnan(std::stod(Xa_t[12][6])));
		}
		for (size_t r = 1; r < Xa_t.size() && B_range; r++)
			EXPECT_LE(std::stod(Xa_t[r][6]), 0.5);
	}
}

// Construction halts of both tests, and a child genotype outside 0..2.
TEST(Tdt, Halts)
{
	struct {
		const char* S_case;
		std::vector<std::string> Sa_args;
		void (*fn_set)(cIO*);
		bool B_sdt;
		bool B_run;
		const char* S_msg;
	} Xa_case[] = {
		{ "--blup", {}, [](cIO*) { OPTION()->assign("blup", "x.blup"); }, false, false,
			"[--blup] option and [--tdt] option are mutually exclusive" },
		{ "--blup, SDT", {}, [](cIO*) { OPTION()->assign("blup", "x.blup"); }, true, false,
			"[--blup] option and [--tdt] option are mutually exclusive" },
		{ "continuous", {}, [](cIO* Cp) { Cp->Ba_isCont[0] = 1; }, true, false,
			"[0]th phenotype is continuous, TDT cannot be applied" },
		{ "bad child genotype", {}, [](cIO* Cp) { Cp->Na_data[2][0] = 3; }, false, true,
			"Errornous case" },
	};
	qcfix::xTexts X_t;
	X_t.S_fam = "F p 0 0 1 1\nF m 0 0 2 1\nF c p m 1 2\n";
	X_t.S_bim = "1 v1 0 100\n";
	X_t.S_geno = "A G\nA A\nA G\n";
	for (const auto& C : Xa_case) {
		SCOPED_TRACE(C.S_case);
		EXPECT_EXIT({
			TempDir X_dir;
			xFamRun X(X_dir, X_t, C.Sa_args);
			if (C.fn_set)
				C.fn_set(X.Cp_io.get());
			std::unique_ptr<cFamTestAnalysis> Cp;
			if (C.B_sdt)
				Cp.reset(new cSDTanalysis(X.Cp_io.get(), X.Cp_fam.get()));
			else
				Cp.reset(new cTDTanalysis(X.Cp_io.get(), X.Cp_fam.get()));
			if (C.B_run)
				Cp->run();
			exit(0);
		}, ExitedWithCode(1), HasSubstr(C.S_msg));
	}
}

// The parental TDT on the fixture's first phenotype against the peer tool:
// T and U, the allele counts of the affected and unaffected discordant
// parents, the parental and the combined statistics. All rows go to one
// file written once (as written each call reopened the file, keeping only
// the last variant's row, and never closed it).
TEST(ParenTdt, FixtureAgainstPeerTool)
{
	TempDir X_dir;
	xFamRun X(X_dir, fixtureTexts(), {}, fixturePheno(3));
	cIO& io = X.io();
	parenTDTall(&io, io.Ra_pheno[0], X.Cp_fam.get());
	auto Xa_ours = splitRows(testutil::readFile(X_dir.file("res.parent.tdt.res")), '\t');
	auto Xa_peer = splitRows(testutil::readFile(tdtPath("plink_p1.tdt")), ' ');
	ASSERT_EQ(Xa_ours.size(), io.N_vrt);
	for (uint32_t j = 0; j < io.N_vrt; j++) {
		const auto& Sa = Xa_ours[j];
		const auto& Sp = Xa_peer[j + 1];
		SCOPED_TRACE(Sp[1]);
		ASSERT_EQ(Sa.size(), 14u);
		EXPECT_EQ(Sa[1], Sp[1]);
		bool B_same = Sp[3].size() == 1 && Sp[3][0] == io.Xa_vrt[j].al2;
		std::string S_au = Sp[10];
		size_t N_colon = S_au.find(':');
		std::string S_a = S_au.substr(0, N_colon), S_u = S_au.substr(N_colon + 1);
		EXPECT_EQ(Sa[4], B_same ? Sp[5] : Sp[6]);
		EXPECT_EQ(Sa[5], B_same ? Sp[6] : Sp[5]);
		EXPECT_EQ(Sa[9], B_same ? S_au : S_u + ":" + S_a);
		for (size_t k : { 7, 8, 10, 11, 12, 13 }) {
			// ours X P, X_par P_par, X_com P_com; the peer's one column later
			size_t N_peer = k + 1;
			if (Sp[N_peer] == "NA")
				EXPECT_EQ(Sa[k], "NA") << k;
			else
				expectSame(std::stod(Sa[k]), std::stod(Sp[N_peer]), 5e-4, std::to_string(k));
		}
	}
}

// Hand-counted families: F1 affected father x unaffected mother, F2
// unaffected father x affected mother, each with an affected child, F3 a
// child whose parents are not in the data (nothing). v1: T = 1, U = 0 (an
// infinite odds ratio), affected parents 1 : unaffected 2; v2: no
// transmission and no discordance (the NA forms); v3: T = 2, U = 1 with the
// confidence interval. --pvalrange keeps only v1.
TEST(ParenTdt, HandCountedRows)
{
	qcfix::xTexts X_t;
	X_t.S_fam = "F1 p1 0 0 1 2\nF1 m1 0 0 2 1\nF1 c1 p1 m1 1 2\n"
		"F2 p2 0 0 1 1\nF2 m2 0 0 2 2\nF2 c2 p2 m2 2 2\nF3 k X Y 1 2\n";
	X_t.S_bim = "1 v1 0 100\n1 v2 0 200\n1 v3 0 300\n";
	X_t.S_geno = "A G A A A G\nA A A A A G\nA G A A G G\nG G A A A G\nA A A A A A\n"
		"A G A A A A\nA G A A A G\n";
	char S_ci[64];
	double R_z = 1.959963984540054, R_se = std::sqrt(1.5);
	snprintf(S_ci, sizeof(S_ci), "\t2\t%g\t%g", std::exp(std::log(2.0) - R_z * R_se),
		std::exp(std::log(2.0) + R_z * R_se));
	// The interval of an infinite odds ratio, as printf gives it
	char S_inf[64];
	snprintf(S_inf, sizeof(S_inf), "inf\t%g\tinf", std::exp(std::log(INFINITY) - R_z * INFINITY));
	char S_v3p[32];
	snprintf(S_v3p, sizeof(S_v3p), "%g", 0.56370286165077377);   // pchisq(1/3, 1, lower = F)
	struct {
		const char* S_case;
		std::vector<std::string> Sa_args;
		bool B_ci;
		std::vector<std::string> Sa_rows;
	} Xa_case[] = {
		{ "plain", {}, false, {
			"1\tv1\t100\tG\t1\t0\tinf\t1\t0.317311\t1:2\t0.2\t0.654721\t0\t1",
			"1\tv2\t200\t<NA>\t0\t0\tNA\tNA\tNA\t0:0\tNA\tNA\tNA\tNA",
			std::string("1\tv3\t300\tG\t2\t1\t2\t0.333333\t") + S_v3p + "\t0:1\t1\t0.317311\t0\t1" } },
		{ "interval", {}, true, {
			std::string("1\tv1\t100\tG\t1\t0\t") + S_inf + "\t1\t0.317311\t1:2\t0.2\t0.654721\t0\t1",
			"1\tv2\t200\t<NA>\t0\t0\tNA\tNA\tNA\tNA\tNA\t0:0\tNA\tNA\tNA\tNA",
			std::string("1\tv3\t300\tG\t2\t1") + S_ci + "\t0.333333\t" + S_v3p +
				"\t0:1\t1\t0.317311\t0\t1" } },
		{ "p-value range", { "--pvalrange", "[0,0.5]" }, false, {
			"1\tv1\t100\tG\t1\t0\tinf\t1\t0.317311\t1:2\t0.2\t0.654721\t0\t1" } },
	};
	for (const auto& C : Xa_case) {
		SCOPED_TRACE(C.S_case);
		TempDir X_dir;
		xFamRun X(X_dir, X_t, C.Sa_args);
		cIO& io = X.io();
		xParenTDTci X_ci;
		X_ci.B_ci = C.B_ci;
		parenTDTall(&io, io.Ra_pheno[0], X.Cp_fam.get(), X_ci);
		std::vector<std::string> Sa_got;
		std::istringstream X_in(testutil::readFile(X_dir.file("res.parent.tdt.res")));
		for (std::string S; std::getline(X_in, S);)
			Sa_got.push_back(S);
		EXPECT_EQ(Sa_got, C.Sa_rows);
	}
}

// Pearson's statistic and the 3 x 3 test of symmetry against R:
//   chisq.test(m, correct = FALSE)$statistic, mcnemar.test(m)$p.value
// with m <- matrix(t, 3, byrow = TRUE); undefined cases are NaN.
TEST(Table3x3, AgainstR)
{
	struct {
		uint32_t Na[9];
		double R_chi2, R_psym;
	} Xa_case[] = {
		{ { 10, 3, 2, 5, 20, 4, 1, 6, 15 }, 36.439333135156559, 0.74502120054818577 },
		{ { 0, 7, 1, 2, 0, 9, 3, 4, 0 }, 21.926948051948052, 0.12710682538322332 },
		{ { 12, 1, 0, 8, 30, 2, 5, 3, 40 }, 100.34186962220787, 0.013812389471708464 },
		{ { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, 0.46875, 0.46589900187350791 },
		// An empty column; a mirrored pair of zero cells
		{ { 1, 0, 3, 4, 0, 6, 7, 0, 9 }, std::nan(""), 0.0088868888054086347 },
		{ { 5, 0, 1, 0, 5, 1, 1, 1, 5 }, 18.89229024943311, std::nan("") },
	};
	for (const auto& C : Xa_case) {
		expectSame(chi2_3x3(C.Na), C.R_chi2, 1e-13, "chi2");
		expectSame(chiPsym_3x3(C.Na), C.R_psym, 1e-7, "symmetry");
	}
}
