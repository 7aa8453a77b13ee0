// The LGEN reader: LGEN, FAM and MAP from one input (the first byte picks
// the options).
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
		{}, { "--indel" }, { "--nofid" }, { "--nodata" }, { "--passemptyline" },
	};
	std::vector<std::string> Sa = fuzz::split(Vp_data + 1, N_size - 1, 3);
	Sa.resize(3);
	std::string S_lgen = fuzz::write("t.lgen", Sa[0]);
	fuzz::write("t.fam", Sa[1]);
	fuzz::write("t.map", Sa[2]);
	if (!fuzz::options(fuzz::pick(Xa_opts, Vp_data[0])))
		return 0;
	fuzz::run([&] {
		TORVEL::registerPlinkReader();
		std::unique_ptr<TORVEL::cIO> Cp(TORVEL::cIO::summon(TORVEL::FT_LGEN, S_lgen.c_str(), 0));
	});
	return 0;
}
