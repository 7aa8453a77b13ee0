// The text matrix readers (makeMatrix, makeMatrixSSE, makeSymMatSSE: the
// eigendecomposition cache among others). The first byte picks the reader
// and whether the file is gzip; the rest is the file.
#include <string>

#include "fuzz_util.h"
#include "core/memmgr.h"
#include "utils/linalg/matrix_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Vp_data, size_t N_size)
{
	fuzz::setup();
	if (N_size < 1)
		return 0;
	const uint8_t N_mode = Vp_data[0];
	std::string S_body((const char*)Vp_data + 1, N_size - 1);
	if (!fuzz::options({}))
		return 0;
	std::string S_path = fuzz::write("m.txt", S_body, (N_mode & 4) != 0);
	fuzz::run([&] {
		unsigned N_rows = 0, N_cols = 0;
		double** Ra = nullptr;
		switch (N_mode % 3) {
		case 0: Ra = TORVEL::makeMatrix(S_path.c_str(), &N_rows, &N_cols); break;
		case 1: Ra = TORVEL::makeMatrixSSE(S_path.c_str(), &N_rows, &N_cols); break;
		default: Ra = TORVEL::makeSymMatSSE(S_path.c_str(), &N_rows); break;
		}
		TORVEL::deallocMatrix(Ra, N_rows, (void*)1);
	});
	return 0;
}
