// The filter-expression parser, then an evaluation of the tree with every
// name bound to a number.
#include <string>

#include "fuzz_util.h"
#include "core/logic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Vp_data, size_t N_size)
{
	fuzz::setup();
	std::string S_expr((const char*)Vp_data, N_size);
	if (S_expr.find('\0') != std::string::npos)
		return 0;
	static bool B_opts = fuzz::options({});
	(void)B_opts;
	TORVEL::_xOperation X_root = {};
	TORVEL::_xOperation* Xp = nullptr;
	fuzz::run([&] {
		X_root.parse(S_expr.c_str(), 0);
		Xp = X_root.clone();
		for (const char* S_name : { "DP", "GQ", "a", "x" }) {
			TORVEL::_xOperand* Xp_val = TORVEL::str2op("3");
			if (!Xp->assign(S_name, Xp_val))
				TORVEL::remOperand(Xp_val);
		}
		TORVEL::_xOperand* Xp_res = TORVEL::understand(Xp);
		TORVEL::remOperand(Xp_res);
	});
	TORVEL::remOperation(Xp);
	X_root.clear();
	return 0;
}
