// The input stream: lines of any length from a plain or gzip file. The first
// byte picks how the rest is stored (as given, or gzip-compressed so that the
// decompressing path sees good data) and how it is read (whole lines, lines
// without their line feed, fixed buffers, binary blocks).
#include <cstdlib>
#include <string>

#include "fuzz_util.h"
#include "core/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Vp_data, size_t N_size)
{
	fuzz::setup();
	if (N_size < 1)
		return 0;
	uint8_t N_mode = Vp_data[0];
	std::string S_body((const char*)Vp_data + 1, N_size - 1);
	if (!fuzz::options(N_mode & 8 ? std::vector<std::string>{ "--passemptyline" }
								 : std::vector<std::string>{}))
		return 0;
	std::string S_path = fuzz::write("s.txt", S_body, N_mode & 1);
	fuzz::run([&] {
		TORVEL::cStrFile C_in(S_path.c_str(), "fuzz input", 0, (N_mode >> 2) & 1);
		switch ((N_mode >> 1) & 1 ? (N_mode >> 4) % 4 : 0) {
		case 0: {
			std::string S_line;
			size_t N_total = 0;
			while (C_in.gets(S_line))
				N_total += S_line.size();
			(void)N_total;
			break;
		}
		case 1:
			for (char* S; (S = C_in.ugets()) != nullptr;)
				free(S);
			break;
		case 2: {
			char Sa_buf[64];
			while (C_in.gets(Sa_buf, sizeof(Sa_buf))) {
			}
			break;
		}
		default: {
			unsigned char Ba[37];
			while (C_in.read(Ba, sizeof(Ba)) == sizeof(Ba)) {
			}
			C_in.rewind();
			std::string S_line;
			if (C_in.gets(S_line))
				C_in.tell();
			break;
		}
		}
	});
	return 0;
}
