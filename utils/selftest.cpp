#include "utils/selftest.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "global/common.h"
#include "input/stream.h"
#include "utils/ftp.h"
#include "utils/kal.h"
#include "utils/logic.h"
#include "utils/memmgr.h"
#include "utils/rand.h"
#include "utils/refdata.h"
#include "utils/stat_density.h"
#include "utils/timer.h"
#include "utils/util.h"
#include "utils/util_random.h"
#include "utils/vector_kernels.h"

namespace TORVEL {

xSelfTestSwitches* SELFTEST()
{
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

const unsigned Na_sizes[] = { 1, 3, 5, 7, 9, 10, 11, 12, 15, 20, 25, 30, 32, 33, 35, 1000, 9999,
	9876540 };

void _download()
{
	const xFtpSettings& X_set = D()->X_settings;
	if (X_set.S_host.empty()) {
		__output("NOTE", 32, 1, "test_function", "No download server is set, download check skipped\n");
		return;
	}
	// Anonymous login with the cache's password setting
	cFtp C_ftp(X_set.S_host.c_str(), "", X_set);
	if (!C_ftp.isSession())
		__halt("test_function", "Cannot log in to [%s]", X_set.S_host.c_str());
	C_ftp.DoCD("cd snp/organisms/human_9606/rs_fasta");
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
		_xOperation* Xp_tree = parse("3 != 3", 0);
		_xOperand* Xp_res = understand(Xp_tree);
		__notice(1, nullptr, "%s\n", Xp_res->toString());
		remOperand(Xp_res);
		remOperation(Xp_tree);
	}

	// 3. Conversion timing of random bytes
	for (unsigned N : Na_sizes) {
		__notice(1, nullptr, "Testing size [%d]...\n", (int)N);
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
		for (; i + 1 < N; i += 2) {
			Ra_two[i] = (float)Ra[i];
			Ra_two[i + 1] = (float)Ra[i + 1];
		}
		if (i < N)
			Ra_two[i] = (float)Ra[i];
		__notice(1, nullptr, "SSE %s\n", C_t.getReadable());
		for (unsigned j = 0; j < N; j++)
			if (Ra_one[j] != Ra_two[j])
				__halt(S_func, "Validation failed at size [%d]", (int)N);
	}

	// 5. "~" paths
	{
		size_t N_path = 0;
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
		bool B_ok = N_item == 5;
		for (size_t k = 0; B_ok && k < 5; k++)
			B_ok = !strcmp(Sa_item[k], Sa_want[k]);
		freeStringValues(Sa_item, N_item);
		if (!B_ok)
			__halt(S_func, "loadStringValues() failed");
	}
}

int test()
{
	xSelfTestSwitches* Xp = SELFTEST();
	if (Xp->B_testmatrix == 1)
		__halt("test", "test_matrix() is not available in this build");
	if (Xp->B_testmatfunc == 1)
		test_matrix_function();
	if (Xp->B_testmatclass == 1)
		test_matrix_class();
	if (Xp->B_testfunction == 1)
		test_function();
	return 0;
}

} // namespace TORVEL
