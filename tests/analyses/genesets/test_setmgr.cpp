// The gene-set manager: option checks and files, the gene-set file, the
// --gsetconsec sets and their validation, the gene distribution callback,
// the dormant gene selection and expression genes, and the driver's use of
// the manager.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "analyses/genesets/geneset_data.h"
#include "analyses/genesets/setmgr.h"
#include "app/app_kalden.h"
#include "core/dist.h"
#include "dataset/io.h"
#include "core/option.h"
#include "dataset/qc_fixture.h"
#include "core/worker.h"
#include "support/testutil.h"

using namespace TORVEL;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using gsfix::cGeneData;
using gsfix::xVrt;
using testutil::TempDir;

namespace {

// Genes G1..Gn, one variant each (v1..vn).
std::vector<xVrt> geneVariants(unsigned N, std::vector<std::string>& Sa_names)
{
	Sa_names.clear();
	for (unsigned i = 1; i <= N; i++)
		Sa_names.push_back("v" + std::to_string(i));
	std::vector<xVrt> Xa;
	for (unsigned i = 0; i < N; i++)
		Xa.push_back({ Sa_names[i].c_str(), 1, (int)(i + 1) * 10, 0.1, 0.1 });
	return Xa;
}

std::string geneFile(unsigned N)
{
	std::string S;
	for (unsigned i = 1; i <= N; i++)
		S += "G" + std::to_string(i) + " v" + std::to_string(i) + "\n";
	return S;
}

struct xRun {
	std::vector<std::string> Sa_names;
	std::unique_ptr<cGeneData> Cp_io;
	std::unique_ptr<cSetManagerAnalysis> Cp_sets;
	std::vector<std::string> Sa_log;

	// "P1=G1,G2 P2=" in map order.
	std::string sets() const
	{
		std::string S;
		for (const auto& X : *Cp_sets->getGeneSetDef()) {
			S += (S.empty() ? "" : " ") + X.first + "=";
			for (size_t k = 0; k < X.second.size(); k++)
				S += (k ? "," : "") + X.second[k];
		}
		return S;
	}
	std::string sizes() const
	{
		std::string S;
		for (const auto& X : *Cp_sets->getGeneSetOrigSize())
			S += (S.empty() ? "" : " ") + X.first + ":" + std::to_string(X.second);
		return S;
	}
};

// A run over genes G1..Gn (gene file g.txt unless B_geneFile is false) with the
// given gene-set file content (none when null) and options.
xRun runSets(const TempDir& X_dir, unsigned N_gene, const char* S_geneSet,
	const std::vector<std::string>& Sa_opts, bool B_geneFile = true)
{
	std::vector<std::string> Sa_args = { "--out", X_dir.file("res") };
	if (B_geneFile) {
		testutil::writeFile(X_dir.file("g.txt"), geneFile(N_gene));
		Sa_args.insert(Sa_args.end(), { "--set", X_dir.file("g.txt") });
	}
	if (S_geneSet) {
		testutil::writeFile(X_dir.file("s.txt"), S_geneSet);
		Sa_args.insert(Sa_args.end(), { "--geneset", X_dir.file("s.txt") });
	}
	Sa_args.insert(Sa_args.end(), Sa_opts.begin(), Sa_opts.end());
	testutil::parseOptions(Sa_args);
	testutil::LogCapture X_log(X_dir.file("log"));
	xRun X;
	X.Cp_io.reset(new cGeneData(geneVariants(N_gene, X.Sa_names)));
	X.Cp_sets.reset(new cSetManagerAnalysis(X.Cp_io.get()));
	// --gsetconsec draws from rand(), which start-up seeds from --seed
	srand(77);
	X.Cp_sets->run();
	X.Sa_log = X_log.lines();
	return X;
}

} // namespace

// Each row: gene-set file over genes G1..G3, the sets and their listed
// sizes.
TEST(SetManager, GeneSetFile)
{
	struct {
		const char* S_case;
		const char* S_file;
		const char* S_sets;
		const char* S_sizes;
	} Xa_case[] = {
		// A gene listed again for a set counts once, on one line or on
		// another. Fault prevented: the repeat was analysed twice
		{ "repeat counted once", "P1 G1 G2 G1\n", "P1=G1,G2", "P1:2" },
		{ "repeat on another line", "P1 G1 G2\nP1 G2 GX GX\n", "P1=G1,G2", "P1:3" },
		// Empty and blank lines are skipped (they stopped the run)
		{ "blank lines", "\n \t\nP1 G1\n\nP2 G2\n", "P1=G1 P2=G2", "P1:1 P2:1" },
		// Unknown genes: left out, still counted in the listed size
		{ "unknown gene", "P1 G1 GX G3\n", "P1=G1,G3", "P1:3" },
		{ "only unknown genes", "P1 GX\n", "P1=", "P1:1" },
		{ "set on two lines", "P1 G1\nP2 G2\nP1 G3 G2\n", "P1=G1,G3,G2 P2=G2", "P1:3 P2:1" },
		// A set name alone: an empty set without a listed size
		{ "set name alone", "P3\nP1 G1\n", "P1=G1 P3=", "P1:1" },
		{ "blanks, tabs and CRLF", "  P1\tG1  G2 \r\n", "P1=G1,G2", "P1:2" },
		{ "byte order of names", "p1 G1\nP10 G2\nP2 G3\n", "P10=G2 P2=G3 p1=G1",
			"P10:1 P2:1 p1:1" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		TempDir X_dir;
		xRun X = runSets(X_dir, 3, X_case.S_file, {});
		EXPECT_EQ(X.sets(), X_case.S_sets);
		EXPECT_EQ(X.sizes(), X_case.S_sizes);
		EXPECT_EQ(X.Cp_sets->getGeneDef()->size(), 3u);
	}
	TempDir X_dir;
	xRun X = runSets(X_dir, 3, "P1 G1\nP2\n", {});
	EXPECT_THAT(X.Sa_log, Contains(HasSubstr("[2 gene-sets] loaded from [" +
		X_dir.file("s.txt") + "]")));
}

// --geneset alone: there is no gene, so every set is empty.
TEST(SetManager, GeneSetWithoutGenes)
{
	TempDir X_dir;
	xRun X = runSets(X_dir, 3, "P1 G1 G2\n", {}, false);
	EXPECT_TRUE(X.Cp_sets->getGeneDef()->empty());
	EXPECT_EQ(X.sets(), "P1=");
	EXPECT_EQ(X.sizes(), "P1:2");
}

TEST(SetManagerDeathTest, Refusals)
{
	TempDir X_dir;
	testutil::writeFile(X_dir.file("g.txt"), geneFile(3));
	struct {
		const char* S_case;
		std::vector<std::string> Sa_args;
		const char* S_geneSet;
		std::string S_msg;
	} Xa_case[] = {
		{ "second gene file missing", { "--set", X_dir.file("g.txt") + "," + X_dir.file("no") },
			nullptr, "Failed to open [1] th gene-set definition file [" + X_dir.file("no") + "]" },
		{ "empty piece", { "--set", X_dir.file("g.txt") + "," }, nullptr,
			"Failed to open [1] th gene-set definition file []" },
		{ "gene-set file missing", { "--geneset", X_dir.file("none") }, nullptr,
			"Failed to open [Gene-set definition] file [" + X_dir.file("none") + "]" },
		{ "consecutive with a gene-set file", { "--gsetconsec", "3" }, "P1 G1\n",
			"[--gsetconsec] option and [--geneset] option are mutually exclusive!" },
	};
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_case);
		std::vector<std::string> Sa_args = X_case.Sa_args;
		if (Sa_args.empty() || Sa_args[0] != "--set")
			Sa_args.insert(Sa_args.end(), { "--set", X_dir.file("g.txt") });
		if (X_case.S_geneSet) {
			testutil::writeFile(X_dir.file("s.txt"), X_case.S_geneSet);
			Sa_args.insert(Sa_args.end(), { "--geneset", X_dir.file("s.txt") });
		}
		auto fn_run = [&]() {
			testutil::parseOptions(Sa_args);
			std::vector<std::string> Sa_names;
			cGeneData C_io(geneVariants(3, Sa_names));
			cSetManagerAnalysis C_sets(&C_io);
			C_sets.run();
		};
		EXPECT_EXIT(fn_run(), ExitedWithCode(1), HasSubstr(X_case.S_msg));
	}
}

// --gsetconsec N: consecutive genes in map order, N per set, the rest in a
// last set. Names sort as text, so GENESET10 comes before GENESET2.
TEST(SetManager, ConsecutiveSets)
{
	TempDir X_dir;
	xRun X = runSets(X_dir, 7, nullptr, { "--gsetconsec", "3" });
	EXPECT_EQ(X.sets(), "GENESET1=G1,G2,G3 GENESET2=G4,G5,G6 GENESET3=G7");
	EXPECT_EQ(X.sizes(), "");
	EXPECT_THAT(X.Sa_log, Contains(HasSubstr("[3 gene-sets] defined by [--gsetconsec 3]")));

	TempDir X_dir2;
	xRun X2 = runSets(X_dir2, 12, nullptr, { "--gsetconsec", "1" });
	std::vector<std::string> Sa_keys;
	for (const auto& X_set : *X2.Cp_sets->getGeneSetDef())
		Sa_keys.push_back(X_set.first);
	EXPECT_THAT(Sa_keys, ElementsAre("GENESET1", "GENESET10", "GENESET11", "GENESET12",
		"GENESET2", "GENESET3", "GENESET4", "GENESET5", "GENESET6", "GENESET7", "GENESET8",
		"GENESET9"));
	// Gene map order is byte order too: G10 after G1
	EXPECT_EQ((*X2.Cp_sets->getGeneSetDef())["GENESET2"], std::vector<std::string>{ "G10" });
}

// A range draws each set's size from lower..upper with the seeded rand();
// a last set smaller than lower is dropped.
TEST(SetManager, ConsecutiveRange)
{
	struct {
		unsigned N_gene;
		const char* S_range;
		int N_lower, N_upper;
	} Xa_case[] = { { 20, "2~4", 2, 4 }, { 9, "[2,3]", 2, 3 }, { 30, "(3,5)", 3, 5 } };
	for (const auto& X_case : Xa_case) {
		SCOPED_TRACE(X_case.S_range);
		TempDir X_dir;
		xRun X = runSets(X_dir, X_case.N_gene, nullptr, { "--gsetconsec", X_case.S_range });
		// The same draws, replayed
		srand(77);
		std::vector<std::string> Sa_genes;
		for (const auto& X_g : *X.Cp_sets->getGeneDef())
			Sa_genes.push_back(X_g.first);
		std::vector<std::vector<std::string> > Xa_expect;
		std::vector<std::string> Sa_pending;
		unsigned N_width = (unsigned)(X_case.N_upper - X_case.N_lower);
		size_t N_target = (size_t)X_case.N_lower + (unsigned)rand() % (N_width + 1);
		for (const std::string& S : Sa_genes) {
			Sa_pending.push_back(S);
			if (Sa_pending.size() == N_target) {
				Xa_expect.push_back(Sa_pending);
				Sa_pending.clear();
				N_target = (size_t)X_case.N_lower + (unsigned)rand() % (N_width + 1);
			}
		}
		if (Sa_pending.size() >= (size_t)X_case.N_lower)
			Xa_expect.push_back(Sa_pending);
		xGeneSetMap& Xm = *X.Cp_sets->getGeneSetDef();
		ASSERT_EQ(Xm.size(), Xa_expect.size());
		for (size_t k = 0; k < Xa_expect.size(); k++) {
			EXPECT_EQ(Xm["GENESET" + std::to_string(k + 1)], Xa_expect[k]);
			EXPECT_GE(Xa_expect[k].size(), (size_t)X_case.N_lower);
			EXPECT_LE(Xa_expect[k].size(), (size_t)X_case.N_upper);
		}
		EXPECT_THAT(X.Sa_log, Contains(HasSubstr("gene-sets] defined by [--gsetconsec " +
			std::to_string(X_case.N_lower) + "~" + std::to_string(X_case.N_upper) + "]")));
	}
}

// Bounds must be finite with 1 <= lower <= upper (as written, a reversed
// range took a remainder modulo 0 and an open end turned infinity into an
// integer).
TEST(SetManagerDeathTest, ConsecutiveValidation)
{
	const char* Sa_bad[][2] = {
		{ "3~2", "[3~2]" }, { ">2", "[2~inf]" }, { "<5", "[inf~5]" }, { "(0.5,3]", "[0.5~3]" },
		{ "1~3000000000", "[1~3e+09]" },
	};
	for (const auto& Sa : Sa_bad) {
		SCOPED_TRACE(Sa[0]);
		TempDir X_dir;
		EXPECT_EXIT(runSets(X_dir, 5, nullptr, { "--gsetconsec", Sa[0] }), ExitedWithCode(1),
			AllOf(HasSubstr("Option [--gsetconsec] requires range of finite bounds 1 <= lower "
				"<= upper"), HasSubstr(Sa[1])));
	}
}

// 10 genes on 4 threads: 0-3, 3-5, 5-8, 8-10 in one batch.
TEST(SetManager, GeneDistribution)
{
	TempDir X_dir;
	xRun X = runSets(X_dir, 10, nullptr, {});
	void* Va_shared[2] = { nullptr, X.Cp_sets.get() };
	int32_t Na_slot[4][3];
	EXPECT_EQ(forGene_equal(0, 4, Na_slot, 12, Va_shared, nullptr), 0);
	EXPECT_EQ(forGene_equal(5, 4, Na_slot, 12, Va_shared, nullptr), 1);
	ASSERT_EQ(forGene_equal(1, 4, Na_slot, 12, Va_shared, nullptr), 4);
	const int32_t Na_expect[4][3] = { { 0, 3, 0 }, { 3, 5, 0 }, { 5, 8, 0 }, { 8, 10, 0 } };
	for (int t = 0; t < 4; t++)
		for (int k = 0; k < 3; k++)
			EXPECT_EQ(Na_slot[t][k], Na_expect[t][k]);
	EXPECT_EQ(forGene_equal(5, 4, Na_slot, 12, Va_shared, nullptr), 0);
	EXPECT_EQ(forGene_equal(1, 4, Na_slot, 12, Va_shared, nullptr), 0);
	EXPECT_EQ(forGene_equal(2, 4, Na_slot, 12, Va_shared, nullptr), 0);
	EXPECT_EXIT(forGene_equal(3, 4, Na_slot, 12, Va_shared, nullptr), ExitedWithCode(1),
		HasSubstr("Unsupported distFunc command [3]"));
}

namespace {

struct xGeneCount {
	void* Vp_unused;
	cSetManagerAnalysis* Cp_sets;
	std::vector<int> Na_hits;
};

int thr_countGenes(int N_idxThread, void* Vp_shared, void* Vp_slot, void* Vp_result)
{
	(void)N_idxThread;
	(void)Vp_result;
	xGeneCount* Xp = (xGeneCount*)Vp_shared;
	int32_t* Np = (int32_t*)Vp_slot;
	for (int32_t g = Np[0]; g < Np[1]; g++)
		Xp->Na_hits[(size_t)g]++;
	return 0;
}

} // namespace

// On the pool every gene is handed out exactly once, whatever the thread
// count.
TEST(SetManager, GeneDistributionOnThePool)
{
	for (int N_thread : { 1, 3, 8 }) {
		TempDir X_dir;
		xRun X = runSets(X_dir, 10, nullptr, {});
		qcfix::Pool C_pool(N_thread);
		xGeneCount X_share = { nullptr, X.Cp_sets.get(), std::vector<int>(10, 0) };
		WORKER()->run(thr_countGenes, forGene_equal, &X_share, nullptr, 12);
		EXPECT_THAT(X_share.Na_hits, ::testing::Each(1));
	}
}

// The dormant steps: gene selection by pattern, genes made from variants,
// and the lookup of one gene.
TEST(SetManager, DormantSteps)
{
	TempDir X_dir;
	xRun X = runSets(X_dir, 12, nullptr, {});
	X.Cp_sets->_selectGenes("G1.*", 1);
	EXPECT_EQ(X.Cp_sets->getGeneDef()->size(), 8u);
	X.Cp_sets->_selectGenes("G[2-4]", 0);
	EXPECT_EQ(gsfix::geneText(*X.Cp_sets->getGeneDef(), *X.Cp_io), "G2=v2 G3=v3 G4=v4");
	EXPECT_EQ(*X.Cp_sets->getSNPindicesByName("G3"), std::vector<int>{ 2 });
	EXPECT_EXIT(X.Cp_sets->getSNPindicesByName("G1"), ExitedWithCode(1),
		HasSubstr("Can't find such gene [G1]"));
	EXPECT_EXIT(X.Cp_sets->_selectGenes("G[", 0), ExitedWithCode(1),
		HasSubstr("Parameter [G[] is error by ["));

	testutil::parseOptions({});
	cGeneData C_io({ { "a", 1, 1 }, { "b", 1, 2 }, { "a", 1, 3 } });
	cSetManagerAnalysis C_sets(&C_io);
	C_sets._geneDefFromVariants();
	EXPECT_EQ(gsfix::geneText(*C_sets.getGeneDef(), C_io), "a=a,a b=b");
	EXPECT_EQ((*C_sets.getGeneDef())["a"], (std::vector<int>{ 0, 2 }));
}

// The driver's own makers: the variant index, the manager, and the gene
// count of the manager.
TEST(SetManager, DriverMakers)
{
	TempDir X_dir;
	testutil::writeFile(X_dir.file("g.txt"), geneFile(4));
	testutil::parseOptions({ "--set", X_dir.file("g.txt"), "--out", X_dir.file("res") });
	setDriverMakers(nullptr);
	cDriverMakers& X = driverMakers();
	std::vector<std::string> Sa_names;
	cGeneData C_io(geneVariants(4, Sa_names));
	std::shared_ptr<void> Xp_map = X.makeVariantMap(&C_io);
	EXPECT_NE(Xp_map, nullptr);
	std::unique_ptr<cAnalysis> Cp_sets(X.makeSetManager(&C_io));
	Cp_sets->run();
	EXPECT_EQ(X.geneDefCount(Cp_sets.get()), 4u);
}
