// The regular-expression compiler and matcher: a pattern, then "%%" and a
// subject (a default subject when there is none).
#include <memory>
#include <string>

#include "fuzz_util.h"
#include "utils/regex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Vp_data, size_t N_size)
{
	fuzz::setup();
	std::vector<std::string> Sa = fuzz::split(Vp_data, N_size, 2);
	if (Sa[0].size() && Sa.size() == 2)
		Sa[0].pop_back();   // the line end before the separator
	if (Sa.size() < 2)
		Sa.push_back("rs1234_ab cd\tEF-9.x");
	for (const std::string& S : Sa)
		if (S.find('\0') != std::string::npos)
			return 0;
	fuzz::run([&] {
		const char* S_err = nullptr;
		// A match that needs more kept outcomes than the matcher allows
		// halts: the expression, with its tables, is released all the same
		std::unique_ptr<TORVEL::TRex, void (*)(TORVEL::TRex*)> Xp(
			TORVEL::trex_compile(Sa[0].c_str(), &S_err), TORVEL::trex_free);
		if (!Xp)
			return;
		TORVEL::trex_match(Xp.get(), Sa[1].c_str());
		const char *S_b = nullptr, *S_e = nullptr;
		if (TORVEL::trex_search(Xp.get(), Sa[1].c_str(), &S_b, &S_e)) {
			TORVEL::TRexMatch X_m;
			for (int i = 0; i < TORVEL::trex_getsubexpcount(Xp.get()); i++)
				TORVEL::trex_getsubexp(Xp.get(), i, &X_m);
		}
	});
	return 0;
}
