// Search for the Korobov lattice rules of mvkbrv_ (utils/stats/stat_mvn_lattice.cpp).
//
//     g++ -O2 -std=c++17 -pthread tests/data/ref/make_mvn_lattice.cpp -o /tmp/make_mvn_lattice
//     /tmp/make_mvn_lattice > /tmp/mvn_lattice.txt
//
// and paste the printed tables into utils/stats/stat_mvn_lattice.cpp.
//
// Sizes: 28 primes, the first 31 and the last 2031713; in between, the
// smallest prime at or above 31 r^(k-1) with r = (2031713 / 31)^(1/27), so
// that successive sizes grow by about one half.
//
// Coefficients: for every size P and every dimension d = 2..100 the Korobov
// coefficient a (generator 1, a, a^2, ... mod P) minimising the weighted
// figure of merit
//     P2(a, d) = -1 + (1/P) sum_{k=0}^{P-1} prod_{j=1}^{d} (1 + g_j 2 pi^2 B2({k z_j / P}))
// with B2(x) = x^2 - x + 1/6 and product weights g_j = 1/j: the worst-case
// error of the rank-1 lattice in the weighted Korobov space of smoothness 1,
// which is what the periodising (tent) transform of mvkrsv_ makes the
// integrands look like. a and P - a give the same figure, so a runs over
// 2..(P-1)/2: every value for P <= 1500, otherwise 240 values from a fixed
// pseudo-random sequence (the same on every run). Row k of the printed
// coefficient table holds the best a for d = 2..100 (column d - 2).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

static bool isPrime(uint64_t n)
{
	if (n < 2) return false;
	for (uint64_t d = 2; d * d <= n; d++)
		if (n % d == 0) return false;
	return true;
}

int main()
{
	const int NSIZE = 28, DMAX = 100;
	std::vector<uint64_t> P(NSIZE);
	const double r = std::pow(2031713.0 / 31.0, 1.0 / 27.0);
	for (int k = 0; k < NSIZE; k++) {
		uint64_t p = (uint64_t)std::ceil(31.0 * std::pow(r, k) - 1e-9);
		if (k == NSIZE - 1) p = 2031713;
		while (!isPrime(p)) p++;
		P[k] = p;
	}
	if (!isPrime(2031713) || P[NSIZE - 1] != 2031713) return 1;
	std::vector<std::vector<uint64_t>> best(NSIZE, std::vector<uint64_t>(DMAX + 1, 1));
	for (int s = 0; s < NSIZE; s++) {
		const uint64_t p = P[s];
		std::vector<uint64_t> cand;
		if (p <= 1500)
			for (uint64_t a = 2; a <= (p - 1) / 2; a++) cand.push_back(a);
		else {
			uint64_t x = 0x9E3779B97F4A7C15ull ^ p;
			while (cand.size() < 240) {
				x = x * 6364136223846793005ull + 1442695040888963407ull;
				uint64_t a = 2 + (x >> 33) % ((p - 1) / 2 - 1);
				bool dup = false;
				for (uint64_t c : cand) dup |= c == a;
				if (!dup) cand.push_back(a);
			}
		}
		std::vector<double> b2(p);
		const double TWOPI2 = 2.0 * M_PI * M_PI;
		for (uint64_t m = 0; m < p; m++) {
			double x = (double)m / (double)p;
			b2[m] = TWOPI2 * (x * x - x + 1.0 / 6.0);
		}
		std::vector<double> gam(DMAX + 1);
		for (int j = 1; j <= DMAX; j++) gam[j] = 1.0 / j;
		// merit[c][d]
		std::vector<std::vector<double>> merit(cand.size(), std::vector<double>(DMAX + 1, 0.0));
		const unsigned NT = 3;
		std::vector<std::thread> th;
		for (unsigned t = 0; t < NT; t++)
			th.emplace_back([&, t]() {
				std::vector<uint64_t> z(DMAX + 1);
				std::vector<double> acc(DMAX + 1);
				for (size_t c = t; c < cand.size(); c += NT) {
					z[1] = 1;
					for (int j = 2; j <= DMAX; j++) z[j] = z[j - 1] * cand[c] % p;
					for (int d = 0; d <= DMAX; d++) acc[d] = 0.0;
					for (uint64_t k = 0; k < p; k++) {
						double prod = 1.0;
						for (int j = 1; j <= DMAX; j++) {
							prod *= 1.0 + gam[j] * b2[k * z[j] % p];
							acc[j] += prod;
						}
					}
					for (int d = 1; d <= DMAX; d++) merit[c][d] = acc[d] / (double)p - 1.0;
				}
			});
		for (std::thread& T : th) T.join();
		for (int d = 2; d <= DMAX; d++) {
			size_t bi = 0;
			for (size_t c = 1; c < cand.size(); c++)
				if (merit[c][d] < merit[bi][d]) bi = c;
			best[s][d] = cand[bi];
		}
		fprintf(stderr, "size %d: %llu done\n", s + 1, (unsigned long long)p);
	}
	printf("const int X_latticeSize[%d] = {", NSIZE);
	for (int s = 0; s < NSIZE; s++) printf("%s%llu", s ? ", " : " ", (unsigned long long)P[s]);
	printf(" };\n");
	printf("const int X_latticeCoef[%d][%d] = {\n", NSIZE, DMAX - 1);
	for (int s = 0; s < NSIZE; s++) {
		printf("\t{");
		for (int d = 2; d <= DMAX; d++) printf("%s%llu", d > 2 ? ", " : " ", (unsigned long long)best[s][d]);
		printf(" },\n");
	}
	printf("};\n");
	return 0;
}
