// The transposed reader: TPED then TFAM from one input (the first byte picks
// the options).
#include <memory>

#include "fuzz_util.h"
#include "dataset/io.h"
#include "input/plink.h"

// Writes the input after the first byte as a TPED part and a TFAM part and has the registered
// reader load the TPED, under one of five option lists the first byte picks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Vp_data, size_t N_size)
{
	fuzz::setup();
	if (N_size < 1)
		return 0;
	static const std::vector<std::vector<std::string> > Xa_opts = {
		{}, { "--indel" }, { "--nofid" }, { "--noparent", "--nosex" }, { "--passemptyline" },
	};
	std::vector<std::string> Sa = fuzz::split(Vp_data + 1, N_size - 1, 2);
	// With no separator, the TFAM is written empty.
	Sa.resize(2);
	std::string S_tped = fuzz::write("t.tped", Sa[0]);
	fuzz::write("t.tfam", Sa[1]);
	if (!fuzz::options(fuzz::pick(Xa_opts, Vp_data[0])))
		return 0;
	fuzz::run([&] {
		TORVEL::registerPlinkReader();
		std::unique_ptr<TORVEL::cIO> Cp(TORVEL::cIO::summon(TORVEL::FT_TPED, S_tped.c_str(), 0));
	});
	return 0;
}
