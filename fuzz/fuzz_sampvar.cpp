// The sample-variable loader: one file (or two, split at "%%") over a fixed
// dataset of four samples, with the requests picked by the first byte.
#include <memory>

#include "fuzz_util.h"
#include "dataset/io.h"
#include "dataset/sampvar.h"
#include "support/mem_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Vp_data, size_t N_size)
{
	fuzz::setup();
	if (N_size < 1)
		return 0;
	static const std::vector<std::vector<std::string> > Xa_opts = {
		{}, { "--pname", "*", "--cname", "*" }, { "--nosampvarhdr", "--cname", "V1-V3" },
		{ "--sampvarflag", "nofid", "--cname", "*" }, { "--cname", "A*B,C^2,!D,SEX" },
		{ "--cname", "A-C", "--fname", "B" }, { "--passemptyline", "--cname", "*" },
	};
	std::vector<std::string> Sa = fuzz::split(Vp_data + 1, N_size - 1, 2);
	std::string S_list;
	for (size_t i = 0; i < Sa.size(); i++)
		S_list += (i ? "," : "") + fuzz::write("sv" + std::to_string(i) + ".txt", Sa[i]);
	std::vector<std::string> Sa_args = fuzz::pick(Xa_opts, Vp_data[0]);
	Sa_args.push_back("--sampvar");
	Sa_args.push_back(S_list);
	if (!fuzz::options(Sa_args))
		return 0;
	fuzz::run([&] {
		std::unique_ptr<testutil::cMemReader> Cp(new testutil::cMemReader(
			"F1 S1 0 0 1 -9\nF1 S2 0 0 2 -9\nF2 S3 0 0 1 -9\nF2 S4 0 0 2 -9\n", "1 v1 0 100\n",
			"A C\nA A\nC C\nA C\n"));
		TORVEL::loadSampVar(Cp.get());
	});
	return 0;
}
