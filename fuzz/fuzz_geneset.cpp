// The gene-set reader: one gene-set file over genes G1..G6 of a fixed gene
// file (the first byte picks the options).
#include <memory>

#include "analyses/genesets/geneset_data.h"
#include "analyses/genesets/setmgr.h"
#include "fuzz_util.h"

// Writes six genes G1..G6, each over its own variant v1..v6, as a fixed gene file, stores the
// input after the first byte as the gene-set file, and runs the set manager over both with the
// option list the first byte picks; an empty input is skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Vp_data, size_t N_size)
{
	fuzz::setup();
	if (N_size < 1)
		return 0;
	static const std::vector<std::vector<std::string> > Xa_opts = {
		{}, { "--passemptyline" }, { "--gsetconsec", "2" },
	};
	std::string S_genes;
	std::vector<gsfix::xVrt> Xa_vrt;
	// The variants keep pointers to these names, so the strings sit in a static filled once and
	// never changed.
	static std::vector<std::string> Sa_names;
	if (Sa_names.empty())
		for (int i = 1; i <= 6; i++)
			Sa_names.push_back("v" + std::to_string(i));
	for (int i = 1; i <= 6; i++) {
		S_genes += "G" + std::to_string(i) + " v" + std::to_string(i) + "\n";
		Xa_vrt.push_back({ Sa_names[i - 1].c_str(), 1, i * 100, 0.25, 0.25 });
	}
	std::string S_gene = fuzz::write("g.txt", S_genes);
	std::string S_set = fuzz::write("s.txt", std::string((const char*)Vp_data + 1, N_size - 1));
	std::vector<std::string> Sa_args = fuzz::pick(Xa_opts, Vp_data[0]);
	Sa_args.insert(Sa_args.end(), { "--set", S_gene, "--geneset", S_set });
	if (!fuzz::options(Sa_args))
		return 0;
	fuzz::run([&] {
		std::unique_ptr<gsfix::cGeneData> Cp_io(new gsfix::cGeneData(Xa_vrt));
		std::unique_ptr<TORVEL::cSetManagerAnalysis> Cp_sets(
			new TORVEL::cSetManagerAnalysis(Cp_io.get()));
		// Reseeds rand before each run so one input always sees the same sequence.
		srand(77);
		Cp_sets->run();
	});
	return 0;
}
