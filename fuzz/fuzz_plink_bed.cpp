// The binary fileset reader: FAM, BIM and BED (last, binary) from one input.
// The first byte picks a set of sample-line and allele options.
#include <memory>

#include "fuzz_util.h"
#include "dataset/io.h"
#include "input/plink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Vp_data, size_t N_size)
{
	fuzz::setup();
	if (N_size < 1)
		return 0;
	static const std::vector<std::vector<std::string> > Xa_opts = {
		{}, { "--nofid" }, { "--noparent", "--nosex" }, { "--indel" }, { "--nopheno" },
		{ "--passemptyline" }, { "--dupnaming" },
	};
	std::vector<std::string> Sa = fuzz::split(Vp_data + 1, N_size - 1, 3);
	Sa.resize(3);
	fuzz::write("t.fam", Sa[0]);
	fuzz::write("t.bim", Sa[1]);
	std::string S_bed = fuzz::write("t.bed", Sa[2]);
	if (!fuzz::options(fuzz::pick(Xa_opts, Vp_data[0])))
		return 0;
	fuzz::run([&] {
		TORVEL::registerPlinkReader();
		std::unique_ptr<TORVEL::cIO> Cp(TORVEL::cIO::summon(TORVEL::FT_BED, S_bed.c_str(), 0));
	});
	return 0;
}
