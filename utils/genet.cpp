#include "utils/genet.h"

namespace TORVEL {

// Human numbering: 1-22 autosomes, 23 X, 24 XY, 25 Y, 26 MT.
const char* getChrName2(int chr)
{
	static const char* const Sa_names[] = {
		"Un", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13",
		"14", "15", "16", "17", "18", "19", "20", "21", "22", "X", "XY", "Y", "MT",
	};
	if (chr <= 0 || chr > 26)
		return "Un";
	return Sa_names[chr];
}

} // namespace TORVEL
