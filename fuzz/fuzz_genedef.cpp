// The gene definition readers: one gene file over the fixed variants of the
// gene tests (the first byte picks the options).
#include <memory>

#include "analyses/genesets/geneset_data.h"
#include "analyses/genesets/setmgr.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Vp_data, size_t N_size)
{
	fuzz::setup();
	if (N_size < 1)
		return 0;
	static const std::vector<std::vector<std::string> > Xa_opts = {
		{}, { "--passemptyline" }, { "--freq", "all" },
	};
	std::string S_path = fuzz::write("g.txt", std::string((const char*)Vp_data + 1, N_size - 1));
	std::vector<std::string> Sa_args = fuzz::pick(Xa_opts, Vp_data[0]);
	Sa_args.push_back("--set");
	Sa_args.push_back(S_path);
	if (!fuzz::options(Sa_args))
		return 0;
	fuzz::run([&] {
		std::unique_ptr<gsfix::cGeneData> Cp_io(new gsfix::cGeneData(gsfix::standardVariants()));
		std::unique_ptr<TORVEL::cSetManagerAnalysis> Cp_sets(
			new TORVEL::cSetManagerAnalysis(Cp_io.get()));
		Cp_sets->run();
	});
	return 0;
}
