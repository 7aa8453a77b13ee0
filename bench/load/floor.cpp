// The kernel's share of filling a fresh genotype matrix: maps the given
// number of bytes, advises huge pages (as the dataset does), writes one byte
// per 4 KiB page, and prints the wall, user and system seconds of the touch.
// The system time is what clearing the pages costs before any genotype is
// stored, a floor under the system time of a load of that many genotypes.
// With "small" the pages are left at their default size, for comparison.
//   floor BYTES [small]
#include <sys/mman.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double seconds(const timeval& X)
{
	return (double)X.tv_sec + (double)X.tv_usec / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc < 2 || argc > 3) {
		fprintf(stderr, "usage: floor BYTES [small]\n");
		return 2;
	}
	const size_t N_bytes = strtoull(argv[1], nullptr, 10);
	const size_t N_huge = (size_t)2 << 20;
	// Room to start on a huge page boundary
	const size_t N_map = N_bytes + N_huge;
	void* Vp = mmap(nullptr, N_map, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (Vp == MAP_FAILED) {
		perror("mmap");
		return 1;
	}
	char* Np = (char*)(((uintptr_t)Vp + N_huge - 1) & ~(uintptr_t)(N_huge - 1));
	const bool B_small = argc == 3 && std::string(argv[2]) == "small";
#ifdef MADV_HUGEPAGE
	if (!B_small)
		(void)madvise(Np, N_bytes / N_huge * N_huge, MADV_HUGEPAGE);
#endif
	rusage X0, X1;
	getrusage(RUSAGE_SELF, &X0);
	auto T0 = std::chrono::steady_clock::now();
	for (size_t i = 0; i < N_bytes; i += 4096)
		Np[i] = 1;
	auto T1 = std::chrono::steady_clock::now();
	getrusage(RUSAGE_SELF, &X1);
	// Read back so the stores stay
	unsigned N_sum = 0;
	for (size_t i = 0; i < N_bytes; i += 4096)
		N_sum += (unsigned char)Np[i];
	printf("%.3f %.3f %.3f %u\n", std::chrono::duration<double>(T1 - T0).count(),
		seconds(X1.ru_utime) - seconds(X0.ru_utime), seconds(X1.ru_stime) - seconds(X0.ru_stime),
		N_sum);
	munmap(Vp, N_map);
	return 0;
}
