/*
 * Runs the program's built-in self-tests, chosen by switches held in one function-local static
 * object that test() reads. test_matrix first compares sparse and dense products. Then, for each
 * requested size, it either cross-checks the specialised matrix kernels against plainly composed
 * products and prints Frobenius differences, or times six products averaged over repeated runs. It
 * changes the out and nperm options during the run and restores them afterwards. test_function
 * runs an optional download, an expression evaluation, conversion timings and checks, tilde path
 * handling, a chunked file write and list parsing. Kernel results sit in scope-bound row wrappers,
 * so each is released when its block closes.
 */
#include "utils/selftest.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/option.h"
#include "core/stream.h"
#include "utils/ftp.h"
#include "utils/kal.h"
#include "core/logic.h"
#include "utils/linalg/matrices/sparse.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "utils/linalg/matrix_decomp.h"
#include "utils/linalg/matrix_export.h"
#include "utils/linalg/matrix_inv.h"
#include "utils/linalg/matrix_kernels.h"
#include "utils/linalg/matrix_rows.h"
#include "utils/linalg/matrix_util.h"
#include "core/memmgr.h"
#include "utils/rand.h"
#include "utils/refdata.h"
#include "utils/stats/stat_density.h"
#include "utils/linalg/sym_kernels.h"
#include "core/timer.h"
#include "utils/util.h"
#include "utils/stats/util_random.h"
#include "utils/linalg/vector_kernels.h"

namespace TORVEL {

xSelfTestSwitches* SELFTEST()
{
	// Function-local static, built on first call, so every caller gets the same switches and none
	// depends on static initialisation order across files.
	static xSelfTestSwitches X_switches;
	return &X_switches;
}

void test_matrix_function()
{
	__notice(1, nullptr, "t-distribution x %g df %g : %g\n", 2.0, 1.0, pT(2.0, 1.0));
	__halt("test_matrix_function", "--testmatfunc cannot performed without R functionality");
}

void test_matrix_class()
{
	__halt("test_matrix_class", "--testmatclass cannot performed without R functionality");
}

void char2double(const char*, double*, size_t) {}

namespace {

// Mixes odd and even counts so the two-at-a-time loop in section 4 exercises both its paired path
// and its single-element tail: 33 leaves one element for the tail, 32 leaves none.
const unsigned Na_sizes[] = { 1, 3, 5, 7, 9, 10, 11, 12, 15, 20, 25, 30, 32, 33, 35, 1000, 9999,
	9876540 };

void _download()
{
	const xFtpSettings& X_set = D()->X_settings;
	// An empty host skips the download instead of failing the whole test run.
	if (X_set.S_host.empty()) {
		__output("NOTE", 32, 1, "test_function", "No download server is set, download check skipped\n");
		return;
	}
	// Anonymous login with the cache's password setting
	cFtp C_ftp(X_set.S_host.c_str(), "", X_set);
	if (!C_ftp.isSession())
		__halt("test_function", "Cannot log in to [%s]", X_set.S_host.c_str());
	C_ftp.DoCD("cd snp/organisms/human_9606/rs_fasta");
	// Binary mode is set before the get so the compressed file is transferred byte for byte,
	// without line-ending translation.
	C_ftp.DoBinary();
	C_ftp.DoGet("rs_chAltOnly.fas.gz");
	C_ftp.DoClose();
}

} // namespace

void test_function()
{
	static const char* const S_func = "test_function";
	cTimer C_t;

	// 1. Download
	_download();

	// 2. Expression
	{
		// The parse tree and the evaluated operand are both held here and released separately once
		// the result has been printed.
		_xOperation* Xp_tree = parse("3 != 3", 0);
		_xOperand* Xp_res = understand(Xp_tree);
		__notice(1, nullptr, "%s\n", Xp_res->toString());
		remOperand(Xp_res);
		remOperation(Xp_tree);
	}

	// 3. Conversion timing of random bytes
	for (unsigned N : Na_sizes) {
		__notice(1, nullptr, "Testing size [%d]...\n", (int)N);
		// aligned_alloc needs a size that is a multiple of the alignment, so N is rounded up to
		// the next multiple of 16: N=33 gives 48 bytes, N=1 gives 16.
		unsigned char* Ba = (unsigned char*)aligned_alloc(16, ((size_t)N + 15) / 16 * 16);
		float* Ra_f = (float*)malloc(sizeof(float) * N);
		if (!Ba || !Ra_f)
			__halt_format(S_func, FAIL_MEMALLOC, (int)N, S_func, __LINE__);
		for (unsigned i = 0; i < N; i++)
			Ba[i] = (unsigned char)kdAdvrand(128);
		C_t.start();
		for (unsigned i = 0; i < N; i++)
			Ra_f[i] = (float)Ba[i];
		__notice(1, nullptr, "non-SSE %s\n", C_t.getReadable());
		C_t.start();
		__notice(1, nullptr, "SSE %s\n", C_t.getReadable());
		free(Ra_f);
		free(Ba);
	}

	// 4. Conversion check: one at a time against two at a time
	for (unsigned N : Na_sizes) {
		__notice(1, nullptr, "Testing size [%d]...\n", (int)N);
		std::vector<double> Ra(N);
		std::vector<float> Ra_one(N), Ra_two(N);
		for (unsigned i = 0; i < N; i++)
			Ra[i] = kdUnifrand();
		C_t.start();
		for (unsigned i = 0; i < N; i++)
			Ra_one[i] = (float)Ra[i];
		__notice(1, nullptr, "non-SSE %s\n", C_t.getReadable());
		C_t.start();
		unsigned i = 0;
		// Pairs are converted while two elements remain. For odd N the loop stops at i = N-1 and
		// the tail below converts the last element: N=5 does 0-1 and 2-3, then 4 alone.
		for (; i + 1 < N; i += 2) {
			Ra_two[i] = (float)Ra[i];
			Ra_two[i + 1] = (float)Ra[i + 1];
		}
		if (i < N)
			Ra_two[i] = (float)Ra[i];
		__notice(1, nullptr, "SSE %s\n", C_t.getReadable());
		// Both paths apply the same double-to-float cast per element, so any mismatch between them
		// stops the test.
		for (unsigned j = 0; j < N; j++)
			if (Ra_one[j] != Ra_two[j])
				__halt(S_func, "Validation failed at size [%d]", (int)N);
	}

	// 5. "~" paths
	{
		size_t N_path = 0;
		// Each input starts with a tilde in a different form; the notice prints it beside the path
		// cStrFile reports, so the expansion can be compared by eye.
		char** Sa_path = loadStringValues("~/a,~bin/aa,~wkekf", &N_path);
		for (size_t k = 0; k < N_path; k++) {
			cStrFile C_f(Sa_path[k], "xx", 1);
			__notice(1, nullptr, "Open [%s] [%s]\n", Sa_path[k], C_f.getPath().c_str());
		}
		freeStringValues(Sa_path, N_path);
	}

	// 6. Sums two at a time and one at a time
	{
		double** Ra_m = sseMrand(1, 100);
		double R_two[2] = { 0.0, 0.0 }, R_one = 0.0;
		// 100 is even, so k+1 stays in range. The two partial sums add the same values in a
		// different order from the single running sum, so the printed difference reflects only
		// floating-point summation order.
		for (unsigned k = 0; k < 100; k += 2) {
			R_two[0] += Ra_m[0][k];
			R_two[1] += Ra_m[0][k + 1];
		}
		for (unsigned k = 0; k < 100; k++)
			R_one += Ra_m[0][k];
		__notice(1, nullptr, "SSE diff = %g\n", fabs(R_two[0] + R_two[1] - R_one));
		deallocMatrix(Ra_m, 1, (void*)1);
	}

	// 7. Chunked file
	{
		double** Ra_m = sseMrand(100, 100);
		cKalWriter C_kal;
		// The matrix chunk is attached beneath the chunk returned by the root's add, and the whole
		// tree is written by the single write() call.
		_xKalData* Xp = C_kal.root()->add(CHUNK_ICOR, 0u, 100u, 100u, 0u);
		Xp->add(CHUNK_MTRX, Ra_m, 100u, 100, 4u);
		C_kal.write("hoho");
		deallocMatrix(Ra_m, 100, (void*)1);
	}

	// 8. Comma list
	{
		static const char* const Sa_want[] = { "a", "b", "c", "d", "e" };
		size_t N_item = 0;
		char** Sa_item = loadStringValues("a,b,c,d,e", &N_item);
		// The count is checked first so the loop never reads past a shorter result; B_ok in the
		// loop condition stops at the first mismatch.
		bool B_ok = N_item == 5;
		for (size_t k = 0; B_ok && k < 5; k++)
			B_ok = !strcmp(Sa_item[k], Sa_want[k]);
		freeStringValues(Sa_item, N_item);
		if (!B_ok)
			__halt(S_func, "loadStringValues() failed");
	}
}

namespace {

// A kernel result (aligned rows) released at the end of its scope.
struct xRows {
	double** Ra;
	// Row count handed to deallocMatrix; it must match the number of rows the kernel allocated.
	unsigned N;
	xRows(double** Ra_m, unsigned N_rows) : Ra(Ra_m), N(N_rows) {}
	~xRows() { deallocMatrix(Ra, N, (void*)1); }
	// Copying is deleted so two wrappers never release the same rows.
	xRows(const xRows&) = delete;
	xRows& operator=(const xRows&) = delete;
	// Implicit conversion lets a wrapper be passed straight to kernels and exporters that take
	// double**.
	operator double**() const { return Ra; }
};

double _trace(double** S, unsigned n)
{
	double R = 0.0;
	// Sums the diagonal of the first n rows; S needs at least n rows and n columns.
	for (unsigned i = 0; i < n; i++)
		R += S[i][i];
	return R;
}

void _sparseCheck(double** Ra_a, unsigned n, const char* S_sps, const char* S_full,
	const char* S_diff)
{
	cTimer C_t;
	// Ra_a is handed over with MATDEALLOC_OWN, and the callers pass fresh matrices that they never
	// free themselves.
	cStdMatrix C_a(n, n, Ra_a, MATDEALLOC_OWN);
	cSpsMatrix C_s(C_a);
	cStdMatrix C_f(C_s);
	C_t.start();
	{
		// The dense copy is built inside the timed block, so the sparse timing includes this
		// conversion, while the full timing below uses C_f built beforehand.
		cStdMatrix C_g(C_s);
		cStdMatrix C_p = C_a * C_g;
	}
	__notice(1, nullptr, S_sps, C_t.getReadable());
	C_t.start();
	{
		cStdMatrix C_p = C_a * C_f;
	}
	__notice(1, nullptr, S_full, C_t.getReadable());
	// Frobenius difference between the original matrix and its sparse round trip.
	__notice(1, nullptr, S_diff, compMMfrobenius(C_a.get(), n, n, C_f.get(), n, n));
}

// One detailed series of cross-checks on new random n x n inputs.
void _matrixSeries(unsigned n)
{
	cTimer C_t;
	bool B_v = OPTION()->B_verbose != 0;
	// Each input is wrapped as soon as it is made, so it is freed on every path out of the
	// function.
	xRows M1(sseMrand(n, n), n), M2(sseMrand(n, n), n);
	xRows S1(sseSrand(n), n), S2(sseSrand(n), n);
	if (B_v) {
		exportMatrix("m1", M1, n, n);
		exportMatrix("m2", M2, n, n);
		exportSymMat("s1", S1, n);
		exportSymMat("s2", S2, n);
	}

	C_t.start();
	xRows M2t(transpose(M2, n, n), n);
	__notice(1, nullptr, "\ttranspose\t   %s\n", C_t.getReadable());
	C_t.start();
	{
		xRows MM(sseMpM(M1, n, n, M2, n, n), n);
		if (B_v) exportMatrix("MM", MM, n, n);
	}
	__notice(1, nullptr, "\tMM\t   %s\n", C_t.getReadable());

	// M2' S1 directly and through the transpose
	{
		// M2' S1 computed directly should equal M2t S1. The difference is only printed, so a
		// mismatch does not stop the run.
		xRows MtS(sseMtS(M2, n, n, S1, n), n);
		xRows MS(sseMpS(M2t, n, n, S1, n), n);
		__notice(1, nullptr, "\tMtS-MS diff %g\n", compMMfrobenius(MtS, n, n, MS, n, n));
	}
	// tr(M1 S1 M1') from the product against the dedicated trace
	{
		C_t.start();
		xRows MSMt(sseMSMt(M1, n, n, S1, n), n);
		double R_dir = _trace(MSMt, n);
		// M1's rows are wrapped with MATDEALLOC_EXTERNAL, so the xRows wrapper M1 keeps the job of
		// freeing them.
		cStdMatrix C_m(n, n, M1.Ra, MATDEALLOC_EXTERNAL);
		cSymMatrix C_s(S1.Ra, n, 1);
		double R_tr = C_m.trMSMt(C_s);
		double R_d = R_dir - R_tr;
		// The squared difference is printed, so the sign of the gap is lost.
		__notice(1, nullptr, "\ttrMSMt(dir)\t   %s, diff %g\n", C_t.getReadable(), R_d * R_d);
	}
	// A A' against the lower half of A B' with B = A'
	xRows M1t(transpose(M1, n, n), n);
	{
		xRows AAt(sseMpMt(M1, n, n), n);
		xRows ABt(sym_sseMpM(M1, n, n, M1t, n, n), n);
		if (B_v) exportMatrix("evMMt", AAt, n, n);
		double R = 0.0;
		// Only the lower triangle is read, and off-diagonal squares count twice to give the full
		// symmetric Frobenius sum: for n=2 this is d00^2 + 2*d10^2 + d11^2.
		for (unsigned i = 0; i < n; i++)
			for (unsigned j = 0; j <= i; j++) {
				double R_d = AAt[i][j] - ABt[i][j];
				R += (i == j ? 1.0 : 2.0) * R_d * R_d;
			}
		__notice(1, nullptr, "\tdiff(AA', AB')   = %g\n", R);
	}
	// Inverse of the symmetric M1 M1'
	{
		// M1 M1' is symmetric, so the symmetric inverse applies. Only its time is reported; the
		// inverse itself is not checked.
		xRows S(sym_sseMpMt(M1, n, n), n);
		C_t.start();
		xRows Si(SinvSymMat(S, n), n);
		__notice(1, nullptr, "\ttime(S^-1)         %s\n", C_t.getReadable());
	}
	// A B' against A (B')'
	{
		xRows MMt(sseMpMt(M1, n, n, M2, n, n), n);
		xRows MM(sseMpM(M1, n, n, M2t, n, n), n);
		if (B_v) exportMatrix("MMt", MMt, n, n);
		__notice(1, nullptr, "\tdiff(MM,MMt)     = %g\n", compMMfrobenius(MM, n, n, MMt, n, n));
	}
	// Full square form of S1, shared as the reference by the next three blocks.
	xRows F1(sseSym2Mat(S1, n), n);
	// S M against the full S times M
	{
		xRows SM(sseSpM(S1, n, M1, n, n), n);
		xRows SMt(sseMpM(F1, n, n, M1, n, n), n);
		if (B_v) {
			exportMatrix("SM", SM, n, n);
			exportMatrix("SMtrue", SMt, n, n);
		}
		__notice(1, nullptr, "\tdiff(MM,SM)      = %g\n", compMMfrobenius(SM, n, n, SMt, n, n));
	}
	// S M' against S on the transpose
	{
		xRows SMt(sseSpMt(S1, n, M1, n, n), n);
		xRows SMtt(sseSpM(S1, n, M1t, n, n), n);
		if (B_v) {
			exportMatrix("SMt", SMt, n, n);
			exportMatrix("SMttrue", SMtt, n, n);
		}
		__notice(1, nullptr, "\tdiff(SM,SMt)     = %g\n", compMMfrobenius(SMt, n, n, SMtt, n, n));
	}
	// M S against M times the full S transposed (S is symmetric)
	{
		xRows MS(sseMpS(M1, n, n, S1, n), n);
		// Because S1 is symmetric, M1 F1' equals M1 F1, so the transposing product is a valid
		// reference.
		xRows MSt(sseMpMt(M1, n, n, F1, n, n), n);
		if (B_v) {
			exportMatrix("MS", MS, n, n);
			exportMatrix("MStrue", MSt, n, n);
		}
		__notice(1, nullptr, "\tdiff(MS,MMt)     = %g\n", compMMfrobenius(MS, n, n, MSt, n, n));
	}
	// S1 S2 against their full forms; S1 S1 in both forms
	{
		xRows F2(sseSym2Mat(S2, n), n);
		xRows SS(sseSpS(S1, n, S2, n), n);
		xRows SSt(sseMpM(F1, n, n, F2, n, n), n);
		if (B_v) {
			exportMatrix("SS", SS, n, n);
			exportMatrix("SStrue", SSt, n, n);
		}
		__notice(1, nullptr, "\tdiff(SS,MMt)     = %g\n", compMMfrobenius(SS, n, n, SSt, n, n));
		// The one-argument sseSpS returns S1 S1 in symmetric storage. It is compared against the
		// two-argument full result with the mixed symmetric/full Frobenius helper.
		xRows S11(sseSpS(S1, n), n);
		xRows S11t(sseSpS(S1, n, S1, n), n);
		if (B_v) {
			exportSymMat("SS11", S11, n);
			exportMatrix("SS11true", S11t, n, n);
		}
		__notice(1, nullptr, "\tdiff(selfSS,SS)  = %g\n", compSMfrobenius(S11, n, S11t, n, n));
	}
}

// Average times of six products over R repetitions on new inputs.
void _matrixTiming(unsigned n, int R)
{
	cTimer C_t;
	double Ra_ms[6] = { 0, 0, 0, 0, 0, 0 };
	for (int r = 0; r < R; r++) {
		// New random inputs are made on every repetition. Each product is freed when its braces
		// close, before the timer is read, so each time includes deallocation.
		xRows M1(sseMrand(n, n), n), M2(sseMrand(n, n), n);
		xRows S1(sseSrand(n), n), S2(sseSrand(n), n);
		C_t.start();
		{ xRows P(sseMpM(M1, n, n, M2, n, n), n); }
		Ra_ms[0] += C_t.get();
		C_t.start();
		{ xRows P(sseMpMt(M1, n, n, M2, n, n), n); }
		Ra_ms[1] += C_t.get();
		C_t.start();
		{ xRows P(sseSpM(S1, n, M2, n, n), n); }
		Ra_ms[2] += C_t.get();
		C_t.start();
		{ xRows P(sseSpMt(S1, n, M2, n, n), n); }
		Ra_ms[3] += C_t.get();
		C_t.start();
		{ xRows P(sseMpS(M1, n, n, S2, n), n); }
		Ra_ms[4] += C_t.get();
		C_t.start();
		{ xRows P(sseSpS(S1, n, S2, n), n); }
		Ra_ms[5] += C_t.get();
	}
	static const char* const Sa_fmt[6] = { "\tMM\t%lf ms\n", "\tMMt\t%lf ms\n", "\tSM\t%lf ms\n",
		"\tSMt\t%lf ms\n", "\tMS\t%lf ms\n", "\tSS\t%lf ms\n" };
	for (unsigned k = 0; k < 6; k++)
		__notice(1, nullptr, Sa_fmt[k], Ra_ms[k] / R);
}

} // namespace

void test_matrix(const std::vector<unsigned>& Na_size, unsigned N_sparse)
{
	cOption* Cp_opt = OPTION();
	__notice(1, nullptr, "test_matrix() start\n");

	_sparseCheck(sseMrand(N_sparse, N_sparse), N_sparse, "Sparse(full) %s\n", "Non-sparse(full) %s\n",
		" Diff full sparse : %g\n");
	_sparseCheck(sseMrand01(N_sparse, N_sparse, 0.05), N_sparse, "Sparse(spar) %s\n", "Non-sparse(spar %s\n",
		" Diff sparse : %g\n");

	// --out and --nperm are changed while the test runs and restored after
	std::string S_out = Cp_opt->S_out ? Cp_opt->S_out : "";
	bool B_outSet = Cp_opt->isAssigned("out") != 0;
	bool B_npermSet = Cp_opt->isAssigned("nperm") != 0;
	int N_nperm = Cp_opt->N_nperm;
	if (!B_npermSet) {
		// Unless the user gave nperm, it is set to 1 so each size runs the detailed series.
		// refreshMember is called so that N_nperm, read just below, reflects this assignment.
		Cp_opt->assign("nperm", "1", 1);
		Cp_opt->refreshMember("nperm");
	}
	int R = Cp_opt->N_nperm;

	for (unsigned n : Na_size) {
		std::string S_sized = S_out + "_" + std::to_string(n);
		Cp_opt->setOut(S_sized.c_str());
		__notice(1, nullptr, " --- SIZE %d ---\n", (int)n);
		// A count of 1 selects the cross-check series; any other count times the six products over
		// R repetitions.
		if (R == 1)
			_matrixSeries(n);
		else
			_matrixTiming(n, R);
	}

	// The prefix is always restored. The assigned flags are cleared only for options the user had
	// not set, and the saved N_nperm is put back.
	Cp_opt->setOut(S_out.c_str());
	if (!B_outSet)
		Cp_opt->setUnassigned("out");
	if (!B_npermSet) {
		Cp_opt->setUnassigned("nperm");
		Cp_opt->N_nperm = N_nperm;
	}
	__notice(1, nullptr, "test_matrix() end\n");
}

int test()
{
	xSelfTestSwitches* Xp = SELFTEST();
	// Each switch must equal 1 exactly to run its test. The tests run in this fixed order, and
	// test() returns 0 whichever of them ran.
	if (Xp->B_testmatrix == 1)
		test_matrix();
	if (Xp->B_testmatfunc == 1)
		test_matrix_function();
	if (Xp->B_testmatclass == 1)
		test_matrix_class();
	if (Xp->B_testfunction == 1)
		test_function();
	return 0;
}

} // namespace TORVEL
