// The dosage and expression reader: the data file, a companion file and a
// sample file from one input. The first byte picks the input kind (bit 0:
// expression), the companion's name (bits 1-2: none, "_info" for IMPUTE2,
// ".r2" for BEAGLE, ".mlinfo" for minimac), whether the sample file is given
// as --fam (bit 3) and a set of options (the rest).
#include <cstdio>
#include <memory>

#include "fuzz_util.h"
#include "dataset/io.h"
#include "input/dosage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Vp_data, size_t N_size)
{
	fuzz::setup();
	if (N_size < 1)
		return 0;
	static const std::vector<std::vector<std::string> > Xa_opts = {
		{}, { "--nofid" }, { "--misgeno", "abc" }, { "--nodata" }, { "--indel" },
		{ "--sepid", "_" }, { "--ignorefid" }, { "--filgind", "<0.6" },
	};
	const uint8_t N_mode = Vp_data[0];
	std::vector<std::string> Sa = fuzz::split(Vp_data + 1, N_size - 1, 3);
	Sa.resize(3);
	static const char* const Sa_companion[] = { nullptr, "d.dose_info", "d.r2", "d.mlinfo" };
	std::string S_data = fuzz::write("d.dose", Sa[0]);
	for (const char* S : Sa_companion)
		if (S)
			remove(fuzz::file(S).c_str());
	if (const char* S = Sa_companion[(N_mode >> 1) & 3])
		fuzz::write(S, Sa[1]);
	std::vector<std::string> Sa_args = fuzz::pick(Xa_opts, N_mode >> 4);
	if (N_mode & 8) {
		Sa_args.push_back("--fam");
		Sa_args.push_back(fuzz::write("d.fam", Sa[2]));
	}
	if (!fuzz::options(Sa_args))
		return 0;
	fuzz::run([&] {
		TORVEL::registerDosageReader();
		std::unique_ptr<TORVEL::cIO> Cp(TORVEL::cIO::summon(
			N_mode & 1 ? TORVEL::FT_EXPR : TORVEL::FT_DOSAGE, S_data.c_str(), 0));
	});
	return 0;
}
