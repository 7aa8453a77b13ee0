// Simulated datasets: the propagation path of built-in and file pedigrees
// (levels, replication, missing founders, the refusals), the gene dropping
// (Mendelian transmission against chi-square limits from R, founder
// frequencies, a Mendel check of every trio, the committed PLINK fileset
// that plink1.9 --mendel found free of errors), the frequency sources and
// masking, thread invariance of a fixed seed, the trio reader and the
// start-up checks of --sim.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dataset/io.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "analyses/relatedness/simfam.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testutil::OutPrefix;
using testutil::TempDir;

namespace {

// Argument words, as on a command line, handed to testutil::parseOptions before each reader is
// built.
typedef std::vector<std::string> xArgs;

// Options parsed, simulation settings reset and adjusted, then the reader.
std::unique_ptr<cSimFamIO> simulate(const xArgs& Sa_args, void (*fn_set)(xSimOptions&),
	const char* S_path = nullptr)
{
	// The order matters: options are parsed first, then the simulation settings are reset to their
	// defaults so that nothing set by an earlier test carries over, then five variants are turned
	// on, and only then does fn_set run, so a case can override even those (Refusals sets B_szvar
	// false, ReplicatedTrio sets N_szvar to 0).
	testutil::parseOptions(Sa_args);
	simOptions() = xSimOptions();
	simOptions().B_szvar = true;
	simOptions().N_szvar = 5;
	// A null fn_set is allowed and keeps the defaults set just above.
	if (fn_set)
		fn_set(simOptions());
	// A null path leaves the pedigree to the built-in choice made by the options. The second
	// argument is 0 because Refusals shows that 1 makes the constructor halt with "Simulation
	// cannot be [[DRY]]".
	return std::unique_ptr<cSimFamIO>(new cSimFamIO(S_path, 0));
}

// Turns each level of Xa_propPath, a list of sample indices, into IIDs in stored order, so whole
// levels can be compared with expected name lists.
std::vector<std::vector<std::string> > levelNames(cSimFamIO& C)
{
	std::vector<std::vector<std::string> > Sa;
	for (const auto& L : C.Xa_propPath) {
		Sa.emplace_back();
		for (int i : L)
			Sa.back().push_back(C.Xa_sample[(size_t)i]->S_IID);
	}
	return Sa;
}

std::string writePed(const TempDir& X_dir, const std::string& S_text)
{
	std::string S_path = X_dir.file("ped.fam");
	testutil::writeFile(S_path, S_text);
	return S_path;
}

// Every child's genotype is one its parents can transmit.
void expectMendelian(cSimFamIO& C)
{
	// Starts at level 1 because level 0 holds the founders; LevelsOfPedigrees checks that
	// N_founder equals its size. For f = 2 and m = 1, N_lo = 1 and N_hi = 2, so the child may
	// carry 1 or 2; for 0 x 0 only 0 is allowed.
	for (size_t r = 1; r < C.Xa_propPath.size(); r++)
		for (int c : C.Xa_propPath[r])
			for (unsigned v = 0; v < C.N_vrt; v++) {
				int f = C.Na_data[C.Na_fatherIdx[(size_t)c]][v];
				int m = C.Na_data[C.Na_motherIdx[(size_t)c]][v];
				int g = C.Na_data[c][v];
				// Each parent with value 2 must pass that allele on, which gives the lower bound;
				// each parent with at least one copy can pass one, which gives the upper bound.
				int N_lo = (f == 2) + (m == 2), N_hi = (f > 0) + (m > 0);
				ASSERT_TRUE(g >= N_lo && g <= N_hi) << c << "," << v;
			}
}

} // namespace

TEST(SimFamPath, LevelsOfPedigrees)
{
	TempDir X_dir;
	// A child of a founder and of a level-3 sample is placed at level 4
	std::string S_deep = writePed(X_dir,
		"F a 0 0 1 -9\nF b 0 0 2 -9\nF c a b 1 -9\nF d 0 0 2 -9\nF e c d 2 -9\n"
		"F g 0 0 1 -9\nF h g e 1 -9\n");
	// One pedigree source: the option words, the settings hook, whether the deep pedigree file is
	// read, and the expected IIDs of every level.
	struct xCase {
		const char* S_name;
		xArgs Sa_args;
		void (*fn_set)(xSimOptions&);
		bool B_file;
		std::vector<std::vector<std::string> > Sa_levels;
	} Xa_case[] = {
		{ "indep", {}, [](xSimOptions& X) { X.B_sim = true; X.S_sim = "indep"; }, false,
			{ { "SAMP" } } },
		{ "--indep", { "--indep" }, nullptr, false, { { "SAMP" } } },
		{ "trio", {}, [](xSimOptions& X) { X.B_trio = true; }, false,
			{ { "SAMP1", "SAMP2" }, { "SAMP3" } } },
		{ "extended", {}, [](xSimOptions& X) { X.B_extfam = true; }, false,
			{ { "SAMP1", "SAMP2", "SAMP4", "SAMP5" }, { "SAMP3", "SAMP6" },
			  { "SAMP10", "SAMP7", "SAMP8", "SAMP9" } } },
		{ "file", {}, nullptr, true,
			{ { "a", "b", "d", "g" }, { "c" }, { "e" }, { "h" } } },
	};
	// A file case both adds --fam with the path and hands the same path to the reader.
	for (const xCase& X : Xa_case) {
		SCOPED_TRACE(X.S_name);
		xArgs Sa_args = X.Sa_args;
		if (X.B_file) {
			Sa_args.push_back("--fam");
			Sa_args.push_back(S_deep);
		}
		auto Cp = simulate(Sa_args, X.fn_set, X.B_file ? S_deep.c_str() : nullptr);
		EXPECT_EQ(levelNames(*Cp), X.Sa_levels);
		// In every case the founder count equals the size of the first level.
		EXPECT_EQ(Cp->N_founder, (unsigned)X.Sa_levels[0].size());
		expectMendelian(*Cp);
	}
	// The four youngest of the ten-member pedigree have SAMP3 and SAMP6 as
	// parents
	auto Cp = simulate({}, [](xSimOptions& X) { X.B_extfam = true; });
	// Level 2 of the extended pedigree holds its youngest members, SAMP7 to SAMP10.
	for (int c : Cp->Xa_propPath[2]) {
		EXPECT_EQ(Cp->Xa_sample[Cp->Na_fatherIdx[(size_t)c]]->S_IID, "SAMP3");
		EXPECT_EQ(Cp->Xa_sample[Cp->Na_motherIdx[(size_t)c]]->S_IID, "SAMP6");
	}
}

// Two copies of the trio: replica j takes a block of three consecutive indices (SAMP3_2 -> 2 + 3 =
// 5), its own family FAM_j, and "_j" appended to every IID.
TEST(SimFamPath, ReplicatedTrio)
{
	auto Cp = simulate({}, [](xSimOptions& X) { X.B_trio = true; X.B_nsim = true; X.N_nsim = 2; });
	ASSERT_EQ(Cp->N_sample, 6u);
	EXPECT_EQ(Cp->N_founder, 4u);
	std::vector<std::string> Sa_fam;
	for (auto& X : Cp->Xm_family)
		Sa_fam.push_back(X.first);
	EXPECT_EQ(Sa_fam, (std::vector<std::string>{ "FAM_1", "FAM_2" }));
	for (unsigned i = 0; i < 3; i++)
		for (unsigned j = 1; j <= 2; j++) {
			std::string S_iid = "SAMP" + std::to_string(i + 1) + "_" + std::to_string(j);
			const xSample& X = Cp->Xm_sample.at(S_iid);
			EXPECT_EQ(X.N_idx, (int)(i + 3 * (j - 1))) << S_iid;
			EXPECT_EQ(X.S_FID, "FAM_" + std::to_string(j));
			EXPECT_EQ(Cp->Xa_sample[(size_t)X.N_idx], &X);
			if (i == 2) {
				EXPECT_EQ(X.Xp_pat->S_IID, "SAMP1_" + std::to_string(j));
				EXPECT_EQ(X.Xp_mat->S_IID, "SAMP2_" + std::to_string(j));
			}
		}
	// All four founders from both replicas come before either child.
	EXPECT_EQ(levelNames(*Cp), (std::vector<std::vector<std::string> >{
		{ "SAMP1_1", "SAMP2_1", "SAMP1_2", "SAMP2_2" }, { "SAMP3_1", "SAMP3_2" } }));
	// Children sit at the third position of each block, indices 2 and 5.
	for (unsigned i = 0; i < 6; i++)
		EXPECT_EQ(Cp->Ba_isFounder[i], i % 3 != 2) << i;
	expectMendelian(*Cp);
	// Without variants: the genotype rows are made once, for the final
	// sample count (rows made for the three samples before replication
	// would be released as six)
	auto Cp0 = simulate({}, [](xSimOptions& X) {
		X.B_trio = true;
		X.B_nsim = true;
		X.N_nsim = 2;
		X.N_szvar = 0;
	});
	EXPECT_EQ(Cp0->N_sample, 6u);
	EXPECT_EQ(Cp0->N_vrt, 0u);
}

// dad is named only as a parent. The check expects one founder but counts two parents, and halts
// unless --usemf is given. With it, dad is appended after the two file samples at index 2 and
// flagged as a founder.
TEST(SimFamPath, MissingFounders)
{
	TempDir X_dir;
	// The father of k has no line of his own
	std::string S_ped = writePed(X_dir, "F m 0 0 2 -9\nF k dad m 1 -9\n");
	EXPECT_EXIT(simulate({ "--fam", S_ped }, nullptr, S_ped.c_str()), ExitedWithCode(1),
		HasSubstr("contains missing founders (expected [1] but got [2]), redo this with "
			"--usemf or --filmf"));
	testing::internal::CaptureStderr();
	auto Cp = simulate({ "--fam", S_ped }, [](xSimOptions& X) { X.B_usemf = true; },
		S_ped.c_str());
	EXPECT_THAT(testing::internal::GetCapturedStderr(),
		HasSubstr("1 missing founders inserted newly"));
	EXPECT_EQ(Cp->N_sample, 3u);
	EXPECT_EQ(Cp->N_founder, 2u);
	EXPECT_EQ(Cp->Xm_sample.at("dad").N_idx, 2);
	EXPECT_EQ(Cp->Ba_isFounder[2], 1);
	expectMendelian(*Cp);
}

TEST(SimFamPath, Refusals)
{
	// Without szvar the reader stops before simulating.
	EXPECT_EXIT(simulate({}, [](xSimOptions& X) { X.B_trio = true; X.B_szvar = false; }),
		ExitedWithCode(1), HasSubstr("Option [szvar] is essential"));
	EXPECT_EXIT(
		{
			testutil::parseOptions({});
			simOptions() = xSimOptions();
			simOptions().B_szvar = true;
			cSimFamIO C(nullptr, 1);
		},
		ExitedWithCode(1), HasSubstr("Simulation cannot be [[DRY]]"));
	// A sample with one parent (the registration refuses such lines, so the
	// link is cut after loading)
	auto Cp = simulate({}, [](xSimOptions& X) { X.B_trio = true; });
	// SAMP3 keeps its father but loses its mother, so the path builder sees a sample with one
	// parent.
	xSample& X_c = Cp->Xm_sample.at("SAMP3");
	X_c.Xp_mat = nullptr;
	// Output vectors for the father and mother indices that the path builder fills.
	std::vector<unsigned> Na_f, Na_m;
	EXPECT_EXIT(_buildPropagatePath(Cp.get(), Na_f, Na_m, nullptr, 1), ExitedWithCode(1),
		HasSubstr("Sample [FAM::SAMP3] have non-full parent [HAVE father, NO mother], which is "
			"not permitted!"));
	// A loop of descent (SAMP1 made a child of SAMP3 and SAMP2): neither can
	// ever be placed
	X_c.Xp_mat = &Cp->Xm_sample.at("SAMP2");
	// SAMP1 is made a child of SAMP3, who is already its own child, and it is removed from the
	// family's founder list, so no level can ever reach it.
	xSample& X_1 = Cp->Xm_sample.at("SAMP1");
	X_1.Xp_pat = &X_c;
	X_1.Xp_mat = X_c.Xp_mat;
	X_c.Xp_childs.push_back(&X_1);
	auto& Xp_f = Cp->Xm_family.at("FAM").Xp_founders;
	Xp_f.erase(std::find(Xp_f.begin(), Xp_f.end(), &X_1));
	EXPECT_EXIT(_buildPropagatePath(Cp.get(), Na_f, Na_m, nullptr, 1), ExitedWithCode(1),
		HasSubstr("[FAM::SAMP1] is orphan, cannot continue simulation"));
}

// Under --verbose the levels are written one line each as "Level[n]" numbered from 1,
// tab-separated, in the same order as levelNames.
TEST(SimFamPath, PathFileUnderVerbose)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("res"));
	auto Cp = simulate({ "--verbose", "--out", X_dir.file("res") },
		[](xSimOptions& X) { X.B_extfam = true; });
	EXPECT_EQ(testutil::readFile(X_dir.file("res.simfam.prop.seq")),
		"Level[1]\tSAMP1\tSAMP2\tSAMP4\tSAMP5\nLevel[2]\tSAMP3\tSAMP6\n"
		"Level[3]\tSAMP10\tSAMP7\tSAMP8\tSAMP9\n");
}

// With 400 trios, level 1 holds the 400 children; the four-thread pool and seed 3 make the run
// repeatable.
TEST(SimFamGeno, MendelianTransmissionAndFounderFrequency)
{
	// 400 replicated trios x 300 variants with frequencies in [0.2, 0.5].
	qcfix::Pool X_pool(4);
	auto Cp = simulate({ "--thread", "4", "--seed", "3" }, [](xSimOptions& X) {
		X.B_trio = true;
		X.B_nsim = true;
		X.N_nsim = 400;
		X.N_szvar = 300;
		X.S_mafvar = "[0.2,0.5]";
	});
	// Child genotype counts per parental pair (unordered)
	std::map<std::pair<int, int>, std::vector<double> > Xm_cnt;
	for (int c : Cp->Xa_propPath[1])
		for (unsigned v = 0; v < Cp->N_vrt; v++) {
			int f = Cp->Na_data[Cp->Na_fatherIdx[(size_t)c]][v];
			int m = Cp->Na_data[Cp->Na_motherIdx[(size_t)c]][v];
			// The key is the parental pair with the smaller value first; resize(3) keeps counts
			// already made and sizes a new entry.
			auto& R = Xm_cnt[{ std::min(f, m), std::max(f, m) }];
			R.resize(3);
			R[(size_t)Cp->Na_data[c][v]]++;
		}
	// Pearson statistics against qchisq(0.999, df) from R:
	// Rscript -e 'print(qchisq(0.999, 1:2), digits=17)'
	const double R_crit[3] = { 0, 10.827566170662729, 13.815510557964272 };
	// Mendelian probabilities of child values 0, 1 and 2 for each parental pair.
	struct xPair {
		int a, b;
		std::vector<double> Ra_p;
	} Xa_pair[] = {
		{ 0, 0, { 1, 0, 0 } }, { 0, 1, { 0.5, 0.5, 0 } }, { 0, 2, { 0, 1, 0 } },
		{ 1, 1, { 0.25, 0.5, 0.25 } }, { 1, 2, { 0, 0.5, 0.5 } }, { 2, 2, { 0, 0, 1 } },
	};
	for (const xPair& P : Xa_pair) {
		SCOPED_TRACE(std::to_string(P.a) + "x" + std::to_string(P.b));
		const std::vector<double>& R = Xm_cnt[{ P.a, P.b }];
		ASSERT_EQ(R.size(), 3u);
		double R_n = R[0] + R[1] + R[2], R_chi = 0;
		// The degrees of freedom are the number of possible child classes minus one: 1 x 1 has
		// three classes and is tested at df 2 (limit 13.8), 0 x 1 at df 1, and 0 x 0 or 2 x 2 have
		// df 0, so only their impossible classes are checked for zero counts.
		int N_df = -1;
		for (int g = 0; g < 3; g++) {
			if (P.Ra_p[(size_t)g] == 0) {
				EXPECT_EQ(R[(size_t)g], 0);
				continue;
			}
			double R_e = R_n * P.Ra_p[(size_t)g];
			R_chi += (R[(size_t)g] - R_e) * (R[(size_t)g] - R_e) / R_e;
			N_df++;
		}
		// Each pair must have been seen often enough for the chi-square limit to mean something.
		EXPECT_GT(R_n, 200);
		if (N_df > 0) {
			EXPECT_LT(R_chi, R_crit[N_df]);
		}
	}
	// Founder frequencies recorded and at most 0.5
	for (unsigned v = 0; v < Cp->N_vrt; v++) {
		unsigned N_cF = 0, N_c = 0;
		for (unsigned s = 0; s < Cp->N_sample; s++) {
			N_c += (unsigned)Cp->Na_data[s][v];
			if (Cp->Ba_isFounder[s])
				N_cF += (unsigned)Cp->Na_data[s][v];
		}
		// N_minor must equal the sum over founders and N_allMinor the sum over every sample, so
		// each stored value counts copies of the minor allele.
		ASSERT_LE(Cp->Xa_maf[v].R_maf, 0.5) << v;
		ASSERT_EQ(Cp->Xa_maf[v].N_minor, N_cF) << v;
		ASSERT_EQ(Cp->Xa_maf[v].N_allMinor, N_c) << v;
		ASSERT_GT(N_c, 0u);
	}
	expectMendelian(*Cp);
}

// The same seed must give the same genotypes, including the masked cells, and phenotypes identical
// to the bit, for 1, 2 and 8 threads. The first run fills the reference.
TEST(SimFamGeno, SameDatasetForAnyThreadCount)
{
	std::vector<std::vector<signed char> > Na_ref;
	std::vector<double> Ra_phenoRef;
	for (int N_thr : { 1, 2, 8 }) {
		SCOPED_TRACE(N_thr);
		qcfix::Pool X_pool(N_thr);
		auto Cp = simulate({ "--thread", std::to_string(N_thr), "--seed", "7", "--nostop" },
			[](xSimOptions& X) {
				X.B_extfam = true;
				X.B_nsim = true;
				X.N_nsim = 5;
				X.N_szvar = 250;
				X.N_nsig = 2;
				X.B_sigmaf = true;
				X.R_sigmaf = 0.3;
				X.S_heri = "0.4";
				X.B_randpheno = true;
				X.B_nageno = true;
				X.R_nageno = 0.01;
			});
		std::vector<std::vector<signed char> > Na;
		for (unsigned s = 0; s < Cp->N_sample; s++)
			Na.emplace_back(Cp->Na_data[s], Cp->Na_data[s] + Cp->N_vrt);
		std::vector<double> Ra_ph(Cp->Ra_pheno[0], Cp->Ra_pheno[0] + Cp->N_sample);
		if (Na_ref.empty()) {
			Na_ref = Na;
			Ra_phenoRef = Ra_ph;
		} else {
			EXPECT_TRUE(Na == Na_ref);
			EXPECT_EQ(std::memcmp(Ra_ph.data(), Ra_phenoRef.data(), Ra_ph.size() * sizeof(double)),
				0);
		}
	}
}

TEST(SimFamGeno, FrequencySourcesAndMasking)
{
	TempDir X_dir;
	std::string S_three = X_dir.file("three.txt"), S_bad = X_dir.file("bad.txt");
	testutil::writeFile(S_three, "0.1\n0.2\n0.3\n");
	testutil::writeFile(S_bad, "0.1\n0.7\n0.3\n0.2\n");
	testutil::writeFile(S_bad + ".bg", "a 0.2\nb x\n");
	// The hooks are function pointers, so their lambdas cannot capture; paths and values reach
	// them through function-local statics, here and in the loops below.
	static std::string S_p3, S_pb;
	S_p3 = S_three;
	S_pb = S_bad;
	struct xCase {
		const char* S_name;
		void (*fn_set)(xSimOptions&);
		const char* S_msg;
	} Xa_halt[] = {
		{ "count mismatch", [](xSimOptions& X) { X.N_szvar = 4; X.S_mafvar = S_p3; },
			"Number of MAFs [3] in file [" },
		{ "bad line", [](xSimOptions& X) { X.N_szvar = 4; X.S_mafvar = S_pb; },
			"Invalid MAF range [0.7] assigned at line [2] of file [" },
		{ "range outside", [](xSimOptions& X) { X.S_mafvar = "[0.1,0.7]"; },
			"Invalid MAF range from --mafvar!" },
		{ "nageno 2.5", [](xSimOptions& X) { X.B_nageno = true; X.R_nageno = 2.5; },
			"Invalid value of --nageno [2.5]" },
		// A background value that is not a number stops the run instead of
		// being read as a frequency of 0
		{ "bad background", [](xSimOptions& X) { X.S_simfreq = S_pb + ".bg"; },
			"Invalid MAF [x] at line [2] of file [" },
	};
	// Each halting case builds a 20-variant extended pedigree inside the death-test child, so the
	// parsed options and settings change only there.
	for (const xCase& X : Xa_halt) {
		SCOPED_TRACE(X.S_name);
		EXPECT_EXIT(
			{
				testutil::parseOptions({ "--out", X_dir.file("res") });
				simOptions() = xSimOptions();
				simOptions().B_szvar = true;
				simOptions().N_szvar = 20;
				simOptions().B_extfam = true;
				X.fn_set(simOptions());
				cSimFamIO C(nullptr, 0);
			},
			ExitedWithCode(1), HasSubstr(X.S_msg));
	}

	// Ranges: the chosen frequencies lie within the adjusted bounds (ten
	// samples: 1/(2N) = 0.05)
	struct xRange {
		// Ten samples give 1/(2N) = 0.05. Open bounds move inward by that step, so "(0.1,0.3)"
		// becomes [0.15, 0.25], "<0.2" becomes [0.05, 0.15], and ">=0.4" is capped at 0.5.
		const char* S_range;
		double R_lo, R_hi;
	} Xa_range[] = {
		{ "[0.1,0.3]", 0.1, 0.3 }, { "(0.1,0.3)", 0.15, 0.25 }, { "<0.2", 0.05, 0.15 },
		{ ">=0.4", 0.4, 0.5 },
	};
	for (const xRange& R : Xa_range) {
		SCOPED_TRACE(R.S_range);
		static std::string S_r;
		S_r = R.S_range;
		auto Cp = simulate({}, [](xSimOptions& X) {
			X.B_extfam = true;
			X.N_szvar = 50;
			X.S_mafvar = S_r;
		});
		for (double p : Cp->Ra_simMaf) {
			// The 1e-15 margin absorbs rounding in the adjusted bounds.
			EXPECT_GE(p, R.R_lo - 1e-15);
			EXPECT_LE(p, R.R_hi + 1e-15);
		}
	}
	// Frequencies read from a file, one per variant in order
	{
		auto Cp = simulate({}, [](xSimOptions& X) {
			X.B_extfam = true;
			X.N_szvar = 3;
			X.S_mafvar = S_p3;
		});
		// File frequencies are taken exactly and in order when their count matches N_szvar.
		EXPECT_EQ(Cp->Ra_simMaf, (std::vector<double>{ 0.1, 0.2, 0.3 }));
	}
	// Background frequencies: the last field of each line, folded at 0.5;
	// values at or below 1/(2N) = 0.05 are dropped
	{
		// "b x 0.9" uses its last field, 0.9, folded to 1 - 0.9. "c 0.01" falls below 0.05 and is
		// dropped. The 40 variants draw only from the two values left.
		static std::string S_bg;
		S_bg = X_dir.file("bg.txt");
		testutil::writeFile(S_bg, "a 0.3\nb x 0.9\nc 0.01\n");
		testing::internal::CaptureStderr();
		auto Cp = simulate({}, [](xSimOptions& X) {
			X.B_extfam = true;
			X.N_szvar = 40;
			X.S_simfreq = S_bg;
		});
		EXPECT_THAT(testing::internal::GetCapturedStderr(),
			HasSubstr("[1] MAFs dropped due to the lowest possible MAF [0.05]"));
		std::set<double> Xs_p(Cp->Ra_simMaf.begin(), Cp->Ra_simMaf.end());
		EXPECT_EQ(Xs_p, (std::set<double>{ 1.0 - 0.9, 0.3 }));
		// A file whose only value is dropped leaves nothing to draw from, and the run halts.
		testutil::writeFile(S_bg, "c 0.01\n");
		EXPECT_EXIT(simulate({}, [](xSimOptions& X) { X.B_extfam = true; X.S_simfreq = S_bg; }),
			ExitedWithCode(1), HasSubstr("No available MAFs found in ["));
	}
	// Default draw: a single sample gets 1/2
	{
		// A single sample gives 1/(2N) = 0.5, which leaves only 0.5 inside any range.
		auto Cp = simulate({ "--indep" }, nullptr);
		for (double p : Cp->Ra_simMaf)
			EXPECT_EQ(p, 0.5);
	}

	// --nageno on 10 samples x 20 variants
	struct xMask {
		// The cases show both readings of --nageno on 200 cells: 0.1 as a fraction gives 20, 7 as
		// a count gives 7, and 500 is capped at all 200.
		double R_x;
		unsigned N_masked;
	} Xa_mask[] = { { 0.1, 20 }, { 7, 7 }, { 500, 200 } };
	for (const xMask& M : Xa_mask) {
		SCOPED_TRACE(M.R_x);
		static double R_x;
		R_x = M.R_x;
		OutPrefix X_out(X_dir.file("res"));
		auto Cp = simulate({ "--out", X_dir.file("res") }, [](xSimOptions& X) {
			X.B_extfam = true;
			X.N_szvar = 20;
			X.B_nageno = true;
			X.R_nageno = R_x;
		});
		unsigned N_na = 0;
		for (unsigned s = 0; s < 10; s++)
			for (unsigned v = 0; v < 20; v++)
				N_na += Cp->Na_data[s][v] == -9;
		EXPECT_EQ(N_na, M.N_masked);
		EXPECT_EQ(Cp->N_missGeno, (uint64_t)M.N_masked);
		// The complete genotypes were written before masking
		std::string S_ori = testutil::readFile(X_dir.file("res.sim.ori.res"));
		EXPECT_EQ(S_ori.find("NA"), std::string::npos);
		EXPECT_EQ(std::count(S_ori.begin(), S_ori.end(), '\n'), 10);
	}
}

TEST(SimTrio, FlagsAndValueRanges)
{
	testutil::parseOptions({ "--seed", "5" });
	// Two trios of 30 variants: the four founders take the first indices and the two children the
	// last two, unlike the per-replica blocks of cSimFamIO.
	cSimTrioIO C(2, 30);
	EXPECT_STREQ(C.getFormat(), "sim.trio");
	ASSERT_EQ(C.N_sample, 6u);
	EXPECT_EQ(C.N_founder, 4u);
	const char Ba_want[6] = { 1, 1, 1, 1, 0, 0 };
	std::vector<int> Na_seen(3, 0);
	for (unsigned i = 0; i < 6; i++) {
		EXPECT_EQ(C.Ba_isFounder[i], Ba_want[i]);
		EXPECT_TRUE(C.Ra_pheno[0][i] == 1.0 || C.Ra_pheno[0][i] == 2.0);
		for (unsigned v = 0; v < 30; v++) {
			ASSERT_GE(C.Na_data[i][v], 0);
			ASSERT_LE(C.Na_data[i][v], 2);
			Na_seen[(size_t)C.Na_data[i][v]]++;
		}
	}
	// Every value 0, 1 and 2 must occur at least once across the 180 cells.
	for (int n : Na_seen)
		EXPECT_GT(n, 0);
	EXPECT_EQ(C.Ba_isCont[0], 0);
}

TEST(SimStartup, SimValueChecks)
{
	struct xCase {
		const char* S_value;
		bool B_trio, B_extfam;
		const char* S_msg;   // null: accepted
		bool B_wantTrio, B_wantExt;
	} Xa_case[] = {
		{ "TRIO", false, false, nullptr, true, false },
		{ "Extended", false, false, nullptr, false, true },
		{ "indep", false, false, nullptr, false, false },
		{ "sibs", false, false, "Value of --sim must be one of (no argument) / indep / trio / "
			"extended", false, false },
		{ "indep", true, false, "Mutually exclusive options detected", false, false },
		{ "trio", false, true, "Mutually exclusive options detected", false, false },
		{ "extended", true, false, "Mutually exclusive options detected", false, false },
		{ "", false, false, "Option [fam] is essential", false, false },
	};
	// The value of --sim is matched without regard to case and turns into B_trio or B_extfam.
	// Combining it with a conflicting flag halts, and an empty value asks for --fam.
	for (const xCase& X : Xa_case) {
		SCOPED_TRACE(X.S_value);
		testutil::parseOptions({});
		simOptions() = xSimOptions();
		simOptions().B_sim = true;
		simOptions().S_sim = X.S_value;
		simOptions().B_trio = X.B_trio;
		simOptions().B_extfam = X.B_extfam;
		if (X.S_msg) {
			EXPECT_EXIT(checkSimInput(), ExitedWithCode(1), HasSubstr(X.S_msg));
			continue;
		}
		checkSimInput();
		EXPECT_EQ(simOptions().B_trio, X.B_wantTrio);
		EXPECT_EQ(simOptions().B_extfam, X.B_wantExt);
	}
}

TEST(SimCosi, FileNameHelper)
{
	// A suffix is returned only when the name itself starts with ".hap-" or ".pos-", so
	// "out.hap-CEU" gives an empty string.
	EXPECT_EQ(_findfile_sub(".hap-CEU"), "CEU");
	EXPECT_EQ(_findfile_sub(".pos-YRI"), "YRI");
	EXPECT_EQ(_findfile_sub("out.hap-CEU"), "");
	EXPECT_EQ(_findfile_sub("plain.txt"), "");
	EXPECT_TRUE(findCOSI(".", nullptr).empty());
	// The halt names the directory part of the base path.
	EXPECT_EXIT(findCOSI("/no/such/dir/base", nullptr), ExitedWithCode(1),
		HasSubstr("Failed to open directory [/no/such/dir]"));
}

TEST(SimFamGeno, ExportedFamilySetIsMendelian)
{
	// The set behind tests/data/sim/make_simfam_mendel.sh, whose PLINK files
	// plink1.9 --mendel found without Mendel errors (simfam.log): rebuilt,
	// checked trio by trio and compared byte for byte with those files.
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("simfam"));
	auto Cp = simulate({ "--seed", "7", "--out", X_dir.file("simfam") }, [](xSimOptions& X) {
		X.N_szvar = 200;
		X.B_extfam = true;
		X.B_nsim = true;
		X.N_nsim = 20;
	});
	expectMendelian(*Cp);
	// The exported set must match the committed bed, bim and fam files byte for byte, so any
	// change to the seed or the draw order shows up here.
	Cp->exportBED(1, nullptr, nullptr);
	for (const char* S_ext : { "bed", "bim", "fam" }) {
		SCOPED_TRACE(S_ext);
		EXPECT_TRUE(testutil::readRaw(X_dir.file(std::string("simfam.") + S_ext)) ==
			testutil::readRaw(std::string(VESTRAL_TEST_DATA) + "/sim/simfam." + S_ext));
	}
}

TEST(SimFamGeno, SignificantVariantsReachBeta)
{
	// tests/data/sim/sig_fixture.txt holds this run's pedigree, phenotype
	// and the two significant variants; Rscript sig_ref.R gives their GLS
	// estimates with V = (h - q^2) K + (1 - h) I, both beyond |beta| = 6.5.
	const double Ra_bHatR[2] = { -6.5460340703266491, -7.1047325505036172 };
	auto Cp = simulate({ "--seed", "11" }, [](xSimOptions& X) {
		X.N_szvar = 4;
		X.B_extfam = true;
		X.B_nsim = true;
		X.N_nsim = 3;
		X.N_nsig = 2;
		X.B_sigmaf = true;
		X.R_sigmaf = 0.3;
		X.S_heri = "0.5";
		X.B_randpheno = true;
		X.B_beta = true;
		X.R_beta = 6.5;
	});
	// Lines of the fixture that start with '#' are skipped; the rest are compared as one text.
	std::string S_want, S_line;
	std::istringstream X_in(testutil::readFile(std::string(VESTRAL_TEST_DATA) +
		"/sim/sig_fixture.txt"));
	while (std::getline(X_in, S_line))
		if (S_line[0] != '#')
			S_want += S_line + "\n";
	std::string S_got;
	const unsigned N = Cp->N_sample;
	for (unsigned s = 0; s < N; s++) {
		const xSample* X = Cp->Xa_sample[s];
		char S_buf[64];
		// One row per sample: FID, IID, both parents or "0", sex, phenotype, then the first two
		// variants, which are the significant ones.
		snprintf(S_buf, sizeof(S_buf), " %d %g %d %d\n", X->N_sex, Cp->Ra_pheno[0][s],
			Cp->Na_data[s][0], Cp->Na_data[s][1]);
		S_got += X->S_FID + " " + X->S_IID + " " + (X->Xp_pat ? X->Xp_pat->S_IID : "0") + " " +
			(X->Xp_mat ? X->Xp_mat->S_IID : "0") + S_buf;
	}
	ASSERT_EQ(S_got, S_want);
	ASSERT_NE(Cp->Cp_invPhenoCov, nullptr);
	// Taking Cp_invPhenoCov as the inverse covariance, t = C x and the ratio t'y / t'x is the
	// single-regressor GLS estimate compared with R.
	for (unsigned v = 0; v < 2; v++) {
		cVector V_x(0.0, N);
		for (unsigned s = 0; s < N; s++)
			V_x.get()[s] = Cp->Na_data[s][v];
		cVector V_t = *Cp->Cp_invPhenoCov * V_x;
		double R_ty = 0, R_tx = 0;
		for (unsigned s = 0; s < N; s++) {
			R_ty += V_t.get()[s] * Cp->Ra_pheno[0][s];
			R_tx += V_t.get()[s] * V_x.get()[s];
		}
		EXPECT_NEAR(R_ty / R_tx, Ra_bHatR[v], 1e-9);
		// Each significant effect must reach the requested |beta| of 6.5.
		EXPECT_GE(std::fabs(R_ty / R_tx), 6.5);
	}
}
