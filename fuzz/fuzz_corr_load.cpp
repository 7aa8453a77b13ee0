// The relationship-matrix loader: every --cor layout (told from the name and
// the content) over a fixed dataset of three samples. The first byte picks
// a GRM pair (".id" part, "%%", ".bin" part) or one file (plain or gzip)
// and the options.
#include <memory>

#include "analyses/relatedness/corr.h"
#include "fuzz_util.h"
#include "dataset/io.h"
#include "support/mem_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Vp_data, size_t N_size)
{
	fuzz::setup();
	if (N_size < 1)
		return 0;
	uint8_t N_mode = Vp_data[0];
	std::vector<std::string> Sa = fuzz::split(Vp_data + 1, N_size - 1, 2);
	std::string S_path;
	if (N_mode & 1) {
		// A GRM pair: the "FID IID" lines, then the binary lower triangle.
		Sa.resize(2);
		fuzz::write("c.grm.id", Sa[0]);
		fuzz::write("c.grm.bin", Sa[1]);
		S_path = fuzz::file("c.grm");
	} else {
		// A text layout (square, paired, binary "EMMA_KIN"), plain or gzip.
		std::string S_all((const char*)Vp_data + 1, N_size - 1);
		S_path = fuzz::write("c.cor", S_all, (N_mode & 2) != 0);
	}
	std::vector<std::string> Sa_args;
	if (N_mode & 4)
		Sa_args.push_back("--cordiag1");
	if (N_mode & 8)
		Sa_args.push_back("--passemptyline");
	if (!fuzz::options(Sa_args))
		return 0;
	fuzz::run([&] {
		std::unique_ptr<testutil::cMemReader> Cp_io(new testutil::cMemReader(
			"F1 a 0 0 1 1\nF1 b 0 0 2 1\nF2 c 0 0 1 2\n", "1 v1 0 1\n", "A C\nA C\nA C\n"));
		TORVEL::cCorrAnalysis C(Cp_io.get(), S_path.c_str());
	});
	return 0;
}
