// Start-up and shutdown around the analyses, and the fatal-signal handlers.
#include "app/init.h"
#include "core/simd.h"

#include <cerrno>
#include <cmath>
#include <cpuid.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <string>
#include <vector>
#include <strings.h>
#include <unistd.h>
#include <zlib.h>

#include "analyses/analysis.h"
#include "analyses/genesets/annot.h"
#include "analyses/pathway/vestral_grid.h"
#include "app/app_kalden.h"
#include "core/common.h"
#include "dataset/io.h"
#include "dataset/io_regscope.h"
#include "dataset/io_qc.h"
#include "dataset/io_select.h"
#include "core/option.h"
#include "core/util.h"
#include "core/worker.h"
#include "input/dosage.h"
#include "input/merge.h"
#include "input/plink.h"
#include "analyses/relatedness/simfam.h"
#include "input/vcf.h"
#include "dataset/table.h"
#include "output/vcf_export.h"
#include "core/log.h"
#include "utils/refdata.h"
#include "utils/linalg/lapack.h"
#include "utils/rand.h"
#include "utils/selftest.h"
#include "core/timer.h"
#include "utils/util.h"

// Where users are asked to report a crash; a build may set its own.
#ifndef VESTRAL_SUPPORT_ADDRESS
#define VESTRAL_SUPPORT_ADDRESS "the maintainers of your VESTRAL installation"
#endif

namespace TORVEL {

const char* const S_supportAddress = VESTRAL_SUPPORT_ADDRESS;

namespace {

const char* const S_rule61 = "-------------------------------------------------------------\n";

// Reference printed by --citation (two lines)
const char* const S_citation =
	"VESTRAL 1.0.3, hierarchical penalised pathway analysis of rare variants\n"
	"  (variants collapse into genes, genes into a latent pathway component; ridge-type "
	"penalties chosen by cross-validation; permutation p-values)";

// The fatal-error message, fixed at build time so that the signal handler
// needs no formatting: the terminal copy underlines the function name.
#define FATAL_TEXT " Fatal ###ERROR### occured!!!!\n\n### FATAL ERROR \n VESTRAL encountered " \
	"error, please report this to " VESTRAL_SUPPORT_ADDRESS "\n ### FATAL ERROR\n\n"
const char S_fatalTerm[] = "\033[4m[handler]\033[0m " FATAL_TEXT;
const char S_fatalLog[] = "[handler] " FATAL_TEXT;
#undef FATAL_TEXT

} // namespace

// The text SignalHandler throws.
const char* const S_signalText = " Fatal ###ERROR### occurred!!!!\n\n ### FATAL ERROR \n VESTRAL "
	"encountered error, please report this to " VESTRAL_SUPPORT_ADDRESS "\n ### FATAL ERROR\n\n";

namespace {

void _writeAll(int N_fd, const char* S_text, size_t N_len)
{
	while (N_len) {
		ssize_t N_done = write(N_fd, S_text, N_len);
		if (N_done < 0 && errno == EINTR)
			continue;
		if (N_done <= 0)
			return;
		S_text += N_done;
		N_len -= (size_t)N_done;
	}
}

// Only async-signal-safe calls: the message goes out with write(), and the
// process ends with _exit() (buffered log text is not flushed).
void handler(int, siginfo_t*, void*)
{
	if (!isQuiet()) {
		_writeAll(STDERR_FILENO, S_fatalTerm, sizeof(S_fatalTerm) - 1);
		int N_fd = logFileDescriptor();
		if (N_fd >= 0)
			_writeAll(N_fd, S_fatalLog, sizeof(S_fatalLog) - 1);
	}
	_exit(1);
}

void handler2(int, siginfo_t*, void*)
{
	_exit(1);
}

void _banner()
{
	__notice(1, nullptr,
		"%s"
		" VESTRAL: Variant-set Enrichment Study by Two-level Ridge\n"
		"         Analysis with Latent pathway components for\n"
		"         rare variants\n"
		" Version %s\n"
		"%s"
		" VESTRAL runs under the KALDEN framework\n"
		"%s"
		" Compile time: %s, %s\n"
		"%s",
		S_rule61, VESTRAL_VERSION, S_rule61, S_rule61, __DATE__, __TIME__, S_rule61);
}

void _localNow(struct tm& X_tm)
{
	time_t N_now = time(nullptr);
	localtime_r(&N_now, &X_tm);
}

// Options that exclude each other, by their names as the user sees them.
void _checkConflicts()
{
	cOption* Cp_opt = OPTION();
	if (Cp_opt->isAssigned("sepallele")) {
		if (Cp_opt->S_sepallele && strlen(Cp_opt->S_sepallele) > 1)
			__halt("kdInit", "--sepallele must be single character!");
		if (Cp_opt->B_consecallele == 1)
			__halt_format("kdInit", CANT_EXCL_OPT, "--sepallele", "--consecallele");
	}
	static const char* const Sa_pairs[][2] = {
		{ "filfreq", "incfreq" },
		{ "filmac", "incmac" },
		{ "filgind", "incgind" },
		{ "filhwe", "inchwe" },
		{ "filgdist", "incgdist" },
		{ "filvariant", "incvariant" },
		{ "filgeno", "incgeno" },
	};
	for (const auto& Sa_pair : Sa_pairs)
		if (Cp_opt->isAssigned(Sa_pair[0]) && Cp_opt->isAssigned(Sa_pair[1])) {
			std::string S_a = std::string("--") + Sa_pair[0];
			std::string S_b = std::string("--") + Sa_pair[1];
			__halt_format("kdInit", CANT_EXCL_OPT, S_a.c_str(), S_b.c_str());
		}

	// The score test, heritability estimates and BLUP export are not
	// performed by this program (their step only builds the relationship
	// matrix): asking for one used to end as a success having done nothing
	static const char* const Sa_absent[] = { "scoretest", "heritability", "makeblup" };
	for (const char* S_name : Sa_absent)
		if (Cp_opt->isAssigned(S_name)) {
			std::string S_opt = std::string("--") + S_name;
			__halt("kdInit", "[%s] is not performed by this program: it has no score test, "
				"heritability estimate or BLUP export (--makecor writes the relationship matrix)",
				S_opt.c_str());
		}

	// One source of variant weights at most, refused before any file is
	// written: the first one given against the others
	std::vector<std::string> Sa_weight;
	if (Cp_opt->isAssigned("noweight") && Cp_opt->B_noweight == 1)
		Sa_weight.push_back("--noweight");
	if (Cp_opt->isAssigned("mafweight") && Cp_opt->B_mafweight == 1)
		Sa_weight.push_back("--mafweight");
	if (Cp_opt->isAssigned("betaweight"))
		Sa_weight.push_back("--betaweight");
	if (Cp_opt->isAssigned("weight"))
		Sa_weight.push_back("--weight");
	if (Sa_weight.size() >= 2) {
		std::string S_rest;
		for (size_t i = 1; i < Sa_weight.size(); i++)
			S_rest += (i > 1 ? "/" : "") + Sa_weight[i];
		__halt_format("kdInit", CANT_EXCL_OPT, Sa_weight[0].c_str(), S_rest.c_str());
	}

	// The layout switches of the relationship file do nothing on their own
	if (!Cp_opt->isAssigned("makecor")) {
		std::string S_given;
		if (Cp_opt->B_corpair == 1)
			S_given += "--corpair";
		if (Cp_opt->B_corgrm == 1)
			S_given += std::string(S_given.empty() ? "" : "/") + "--corgrm";
		if (Cp_opt->B_corepacts == 1)
			S_given += std::string(S_given.empty() ? "" : "/") + "--corepacts";
		if (!S_given.empty())
			__output("WARNING", 31, 1, "kdInit",
				"[%s] given without --makecor: no relationship file is written\n",
				S_given.c_str());
	}
}

} // namespace

void SignalHandler(int)
{
	throw S_signalText;
}

void SignalHandler2(int)
{
}

int checkSIMD()
{
	unsigned N_eax = 0, N_ebx = 0, N_ecx = 0, N_edx = 0;
	if (!__get_cpuid(1, &N_eax, &N_ebx, &N_ecx, &N_edx) || !((N_ecx >> 9) & 1))
		return 0;
	__notice(1, nullptr, " SSSE3");
	return 1;
}

namespace {

// Nothing to do: the write that met the closed pipe fails with EPIPE instead
void _pipeClosed(int)
{
}

} // namespace

void kdStandardStreams()
{
	// A descriptor among 0-2 closed at start-up would be the next one a file
	// is opened on (the log, say), and the messages meant for that stream
	// would land in the file as well: the null device takes its place. Each
	// open takes the lowest free descriptor, so the loop fills them in order.
	for (int N_fd = STDIN_FILENO; N_fd <= STDERR_FILENO; N_fd++) {
		if (fcntl(N_fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		int N_null = open("/dev/null", N_fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
		if (N_null >= 0 && N_null != N_fd) {
			dup2(N_null, N_fd);
			close(N_null);
		}
	}
	// A closed pipe on standard output or standard error (a reader such as
	// `head` that has had enough) is what a full device is there: the
	// messages are lost, the run and its log go on. Every file the run
	// writes checks its writes, so one on a closed pipe still stops the run.
	// A handler rather than SIG_IGN, so that a program the run starts gets
	// the default action back.
	struct sigaction X_act;
	memset(&X_act, 0, sizeof(X_act));
	sigemptyset(&X_act.sa_mask);
	X_act.sa_flags = SA_RESTART;
	X_act.sa_handler = _pipeClosed;
	sigaction(SIGPIPE, &X_act, nullptr);
}

void kdSetSignalHandler(int N_stage)
{
	struct sigaction X_act;
	memset(&X_act, 0, sizeof(X_act));
	sigemptyset(&X_act.sa_mask);
	X_act.sa_flags = SA_SIGINFO;
	X_act.sa_sigaction = N_stage ? handler2 : handler;
	if (sigaction(SIGSEGV, &X_act, nullptr) != 0)
		__halt_format("main", SYST_FAIL_ACTV_SIGHDLR);
}

void kdInit(int argc, char** argv)
{
	// Logging: nowhere with --quiet (any letter case), else the start-up
	// buffer until the log file is known
	bool B_quiet = false;
	for (int i = 0; i < argc; i++)
		if (argv[i] && !strcasecmp(argv[i], "--quiet"))
			B_quiet = true;
	if (B_quiet)
		logSet(LOG_QUIET, "");
	else
		logSet(LOG_FILE, "");

	_banner();
	cOption* Cp_opt = OPTION();
	Cp_opt->init(argc, argv);
	// Root of the reference-data cache: --data, else the executable's folder
	D()->init(Cp_opt->S_data);

	// The zlib the program runs with, not the one it was built against
	__notice(1, "kdInit", "Compiled features : zlib(ver. %s) SSE precise symmetry\n",
		zlibVersion());

	const char* S_sysFeat = "";
	if (Cp_opt->B_nosysfeat != 1) {
		unsigned N_eax = 0, N_ebx = 0, N_ecx = 0, N_edx = 0;
		SS = 0;
		if (__get_cpuid(1, &N_eax, &N_ebx, &N_ecx, &N_edx))
			SS = (N_ecx >> 9) & 1;
		S_sysFeat = SS ? " SSSE3" : " <NONE>";
	}
	__notice(1, "kdInit", "System features :%s\n", S_sysFeat);
	// The vector path: the processor's widest, or narrower by VESTRAL_SIMD
	if (simdBadValue())
		__halt("kdInit", "VESTRAL_SIMD [%s] is not a vector path; use sse2, avx2 or avx512",
			getenv("VESTRAL_SIMD"));
	if (simdRequested() > simdHardware())
		__output("WARNING", 31, 1, "kdInit",
			"VESTRAL_SIMD asks for [%s], this processor offers [%s] at most\n",
			simdName(simdRequested()), simdName(simdHardware()));
	else if (simdLevel() < simdHardware())
		__output("NOTE", 32, 1, "kdInit", "Vector path narrowed to [%s] by VESTRAL_SIMD\n",
			simdName(simdLevel()));
	// The smallest order sent to the library: a number of samples, or off
	if (lapackBadValue())
		__halt("kdInit", "VESTRAL_LAPACK [%s] is neither off nor a number of samples",
			getenv("VESTRAL_LAPACK"));

	if (S_exePath.empty() && !getItselfPath(S_exePath))
		__halt("kdInit", "SYSERR: Failed to get the path of VESTRAL");

	// Seed of both generators
	if (!Cp_opt->isAssigned("seed"))
		Cp_opt->N_seed = (int)time(nullptr);
	srandom((unsigned)Cp_opt->N_seed);
	cKaldenRandom::getInstance()->changeSeed((unsigned long)(long)Cp_opt->N_seed);
	report(REP_RANDSEED, (unsigned)Cp_opt->N_seed);
	__output("NOTE", 32, 1, "kdInit", "Random seed set to %u\n", (unsigned)Cp_opt->N_seed);

	// The log file takes over from the start-up buffer (none with --version)
	std::string S_log = std::string(Cp_opt->S_out ? Cp_opt->S_out : "") + ".log";
	logSet(LOG_FILE, S_log.c_str());

	if (Cp_opt->B_version == 1 || Cp_opt->B_citation == 1) {
		__notice(1, nullptr, "\n");
		if (Cp_opt->B_version == 1)
			__notice(1, nullptr, "%s version : %s\n", VESTRAL_NAME, VESTRAL_VERSION);
		if (Cp_opt->B_citation == 1)
			__notice(1, nullptr, "%s citation : %s\n", VESTRAL_NAME, S_citation);
		logEnd();
		exit(0);
	}

	struct tm X_tm;
	_localNow(X_tm);
	report(REP_DATESTART);
	__notice(1, nullptr, "%s begins at : %d-%02d-%02d %02d:%02d:%02d\n", VESTRAL_NAME,
		X_tm.tm_year + 1900, X_tm.tm_mon + 1, X_tm.tm_mday, X_tm.tm_hour, X_tm.tm_min,
		X_tm.tm_sec);

	// Thread pool; the option keeps the number of threads actually made
	int N_thread = WORKER()->init(Cp_opt->N_thread);
	if (N_thread != Cp_opt->N_thread) {
		char S_num[32];
		snprintf(S_num, sizeof(S_num), "%d", N_thread);
		Cp_opt->assign("thread", S_num, 1);
		Cp_opt->refreshMember("thread");
	}

	_checkConflicts();
	// Numbers of list options are refused here, before any file is read or
	// written, rather than when the analysis takes them
	double Ra_lambda[2];
	readLambdaOption(Ra_lambda);
	if (Cp_opt->isAssigned("betaweight") && Cp_opt->S_betaweight) {
		size_t N_par = 0;
		double* Ra_par = loadRealValues(Cp_opt->S_betaweight, &N_par);
		bool B_over = false;
		for (size_t i = 0; i < N_par; i++)
			B_over = B_over || std::isinf(Ra_par[i]);
		free(Ra_par);
		if (B_over)
			__halt_format("kdInit", INVL_OPTVAL_OVERFLOW, "--betaweight", Cp_opt->S_betaweight);
	}

	// Developer self-tests (all switches off in a normal run)
	if (test() != 0)
		__halt("kdInit", "Planned exit");
}

namespace {

// The input kinds that options name, in the order they are looked for. The
// names after --tped are not in the option table (those readers never run
// here).
struct xInputOption {
	const char* S_name;
	_xFileType X_type;
};
const xInputOption Xa_inputOption[] = {
	{ "ped", FT_PED }, { "lgen", FT_LGEN }, { "bed", FT_BED }, { "tped", FT_TPED },
	{ "vcf", FT_VCF }, { "bcf", FT_BCF }, { "dosage", FT_DOSAGE }, { "expression", FT_EXPR },
	{ "meta", FT_META },
};

// The call-rate tables of --miss, of the final genotypes: counted again
// unless the records are still those the reader made for this very matrix
// (they can predate the removal of samples or variants, and half the allele
// count of a frequency record miscounts X and Y, where a male carries one
// allele).
void _exportMissingness(cIO* io)
{
	unsigned N_vrt = io->N_vrt, N_samp = io->N_sample;
	std::vector<uint64_t> Na_sampMiss(N_samp, 0), Na_vrtMiss(N_vrt, 0);
	if (!missingFromRecords(io, Na_sampMiss, Na_vrtMiss))
		countMissing(io, Na_sampMiss, Na_vrtMiss);
	{
		cTableExporter C_tab("sample.miss.lst", "ssir", "Genotype call rate status for samples",
			0, 4, "FID", "IID", "NMISS", "PROP");
		for (unsigned i = 0; i < N_samp; i++) {
			const xSample* Xp = io->Xa_sample[i];
			C_tab.write(4, Xp->S_FID, Xp->S_IID, (int)Na_sampMiss[i],
				(double)Na_sampMiss[i] / (double)N_vrt);
		}
	}
	{
		cTableExporter C_tab("variant.miss.lst", "ir", "Genotype call rate status for variants",
			1, 2, "NMISS", "PROP");
		for (unsigned v = 0; v < N_vrt; v++)
			C_tab.writeVariant(&io->Xa_vrt[v], (int)Na_vrtMiss[v],
				(double)Na_vrtMiss[v] / (double)N_samp);
	}
	{
		// Families in ascending byte order of their identifiers: the order of
		// the family registry when it holds every kept sample's family
		std::vector<unsigned> Na_ord;
		const bool B_registry = familyOrdinals(io, Na_ord);
		// The registry's entries, valid while the registry is not changed
		const std::vector<xFamilyMap::value_type*>& Xa_entry = familiesInOrder(io);
		std::map<std::string, std::pair<uint64_t, unsigned> > Xm_fam;
		std::vector<std::pair<uint64_t, unsigned> > Xa_fam(B_registry ? Xa_entry.size() : 0);
		const unsigned N_ahead = 16;
		for (unsigned i = 0; i < N_samp; i++) {
			if (B_registry && i + N_ahead < N_samp)
				__builtin_prefetch(&Xa_fam[Na_ord[i + N_ahead]]);
			auto& X = B_registry ? Xa_fam[Na_ord[i]] : Xm_fam[io->Xa_sample[i]->S_FID];
			X.first += Na_sampMiss[i];
			X.second++;
		}
		cTableExporter C_tab("family.miss.lst", "szr", "Genotype call rate status for families",
			0, 3, "FID", "NMISS", "PROP");
		auto fn_row = [&](const std::string& S_FID, const std::pair<uint64_t, unsigned>& X) {
			C_tab.write(3, S_FID, (long long)X.first,
				(double)X.first / ((double)X.second * (double)N_vrt));
		};
		// The identifiers lie in the order of registration
		for (size_t f = 0; f < Xa_fam.size(); f++) {
			if (f + N_ahead < Xa_fam.size())
				__builtin_prefetch(&Xa_entry[f + N_ahead]->first);
			if (Xa_fam[f].second)
				fn_row(Xa_entry[f]->first, Xa_fam[f]);
		}
		for (const auto& X : Xm_fam)
			fn_row(X.first, X.second);
	}
}

} // namespace

cIO* kdInitData()
{
	static const char* const S_func = "kdInitData";
	cTimer C_timer;
	C_timer.start();
	cOption* Cp_opt = OPTION();
	installDatasetSteps();

	// The first input option given chooses the reader; a simulation (options
	// outside the table) makes its own dataset
	const bool B_sim = assignedText("sim") != nullptr;
	if (B_sim) {
		loadSimOptions();
		checkSimInput();
	}
	const xInputOption* Xp_input = nullptr;
	const char* S_path = nullptr;
	for (const xInputOption& X : Xa_inputOption)
		if ((S_path = assignedText(X.S_name)) != nullptr) {
			Xp_input = &X;
			break;
		}
	if (!Xp_input && !B_sim && !simOptions().B_simTrio)
		return nullptr;
	registerPlinkReader();
	registerVcfReader();
	registerDosageReader();
	registerSimFamReader();
	cIO* io;
	if (B_sim) {
		const char* S_fam = assignedText("fam");
		io = cIO::summon(FT_SIMFAM, S_fam ? S_fam : "", 0);
	} else if (simOptions().B_simTrio)
		io = makeSimTrio();
	else
		io = cIO::summon(Xp_input->X_type, S_path, 0);
	if (!io)
		__halt(S_func, "SYSERR : Failed to initialize IO object");

	// Options of other readers (outside the option table)
	const char* S_format = io->getFormat();
	if ((assignedText("incqual") || assignedText("filqual")) && strcmp(S_format, "io.vcf") &&
		strcmp(S_format, "io.bcf"))
		__notice(1, S_func, "--incqual/--filqual is VCF only option, it will be ignored\n");
	if (!strcmp(S_format, "io.meta"))
		return io;
	// Further datasets merged into this one before it is finalised
	if (const char* S_mergeList = assignedText("merge"))
		runMerge(io, S_mergeList, assignedText("mergemode"));

	io->_finalize();
	if (Cp_opt->B_miss == 1)
		_exportMissingness(io);

	// Missing phenotypes of exported datasets
	if (Cp_opt->B_makebed == 1 && !Cp_opt->isAssigned("outmispheno")) {
		Cp_opt->assign("outmispheno", "-9", 1);
		Cp_opt->refreshMember("outmispheno");
	}
	// --sampmajor (given without a value, or with any value but "0") writes
	// the sample-major layout
	if (Cp_opt->B_makebed == 1)
		io->exportBED(Cp_opt->S_sampmajor && strcmp(Cp_opt->S_sampmajor, "0") ? 0 : 1, nullptr,
			nullptr);
	if (Cp_opt->B_listvariant == 1)
		io->exportListVariant();
	if (Cp_opt->B_listsample == 1)
		io->exportListSample();
	if (Cp_opt->B_listfounder == 1)
		io->exportListFounder();
	if (Cp_opt->B_makepheno == 1)
		io->exportPhenotypes();
	if (VCFEXPORT().B_vcf)
		exportVCF(io, 0);
	if (VCFEXPORT().B_bcf)
		exportVCF(io, 1);

	__notice(1, S_func, "[%s] Data file loaded [%d sample(s)/%d variant(s)]\n",
		C_timer.getReadable(), (int)io->N_sample, (int)io->N_vrt);
	if (io->N_missGeno)
		__output("NOTE", 32, 1, S_func, "[%llu] genotypes are missing\n",
			(unsigned long long)io->N_missGeno);
	if (io->N_sample == 0)
		__halt_format(S_func, NULL_SAMPLE);
	return io;
}

void kdUninit(cIO* io)
{
	if (!io)
		return;
	releaseSharedAnalyses(io);
	delete io;
}

void kdWrapup(cTimer& C_timer)
{
	std::string S_elapsed = C_timer.getReadable();
	report(REP_TOTEXECTIME, S_elapsed.c_str());
	struct tm X_tm;
	_localNow(X_tm);
	report(REP_DATEEND);
	char S_done[160];
	snprintf(S_done, sizeof(S_done), "\n[%s] VESTRAL successfully complete at "
		"[%d-%02d-%02d %02d:%02d:%02d]\n", S_elapsed.c_str(), X_tm.tm_year + 1900,
		X_tm.tm_mon + 1, X_tm.tm_mday, X_tm.tm_hour, X_tm.tm_min, X_tm.tm_sec);
	// Nothing uses the pool any more: its idle threads end with the process
	WORKER()->endWithProcess();
	report(REP_EXECRES, "Success");
	// The closing line goes to the log, which is closed, before the terminal
	// shows it: a log that cannot be written or closed stops the run first
	if (!isQuiet())
		__log(LOG_FILE, "%s", S_done);
	logEnd();
	if (!isQuiet())
		__log(LOG_TERMINAL, "%s", S_done);
	OPTION()->clear();
	ANNOclear();
	cKaldenRandom::getInstance()->release();
}

} // namespace TORVEL
