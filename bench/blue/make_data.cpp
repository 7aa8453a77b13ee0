// Simulated related samples as a PLINK binary dataset, and two
// relationship matrices of them in the square text layout --cor reads:
//   make_data PREFIX SAMPLES VARIANTS LOW SEED
// Families of six: two founders, three full siblings, and a child of the
// first sibling with the first sibling of the previous family (a link
// between families), genotypes dropped through the pedigree allele by
// allele. Allele frequencies uniform on [0.1, 0.5]; no missing genotype.
// The FAM file lists every sample without parents (unrelated on paper).
// PREFIX.full.cor: twice the kinship coefficients of the pedigree (positive
// definite, of full rank). PREFIX.low.cor: Z Z' / LOW for the allele
// counts Z of the first LOW variants over their standard deviations, not
// centred (centred, the matrix would map the ones to 0 and every estimate
// would divide by 0); LOW < SAMPLES: rank LOW, positive semi-definite.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
	if (argc != 6) {
		fprintf(stderr, "usage: make_data PREFIX SAMPLES VARIANTS LOW SEED\n");
		return 2;
	}
	std::string prefix = argv[1];
	const size_t n = strtoul(argv[2], nullptr, 10), m = strtoul(argv[3], nullptr, 10);
	const size_t low = strtoul(argv[4], nullptr, 10);
	std::mt19937_64 rng(strtoull(argv[5], nullptr, 10));
	std::uniform_real_distribution<double> unif(0.0, 1.0);

	// parents (or -1 for a founder)
	std::vector<long> pa(n, -1), ma(n, -1);
	for (size_t i = 0; i < n; i++) {
		size_t f = i / 6 * 6, r = i % 6;
		if (r >= 2 && r <= 4 && f + 1 < n) {
			pa[i] = (long)f;
			ma[i] = (long)f + 1;
		} else if (r == 5 && f >= 6) {
			pa[i] = (long)f + 2;
			ma[i] = (long)f - 6 + 2;
		}
	}
	FILE* fam = fopen((prefix + ".fam").c_str(), "w");
	for (size_t i = 0; i < n; i++)
		fprintf(fam, "F%zu\tS%zu\t0\t0\t%d\t1\n", i / 6, i, 1 + (int)(i % 2));
	fclose(fam);
	FILE* bim = fopen((prefix + ".bim").c_str(), "w");
	for (size_t j = 0; j < m; j++)
		fprintf(bim, "%zu\trs%zu\t0\t%zu\tA\tC\n", 1 + j * 22 / m, j, 1000 + 100 * j);
	fclose(bim);
	FILE* bed = fopen((prefix + ".bed").c_str(), "wb");
	const unsigned char magic[3] = { 0x6c, 0x1b, 0x01 };
	fwrite(magic, 1, 3, bed);
	// PLINK codes by allele-2 count: 0 -> 00, 1 -> 10, 2 -> 11
	const unsigned char code[3] = { 0, 2, 3 };
	std::vector<unsigned char> a1(n), a2(n), row((n + 3) / 4);
	std::vector<double> Z;
	for (size_t j = 0; j < std::max(m, low); j++) {
		double p = 0.1 + 0.4 * unif(rng);
		for (size_t i = 0; i < n; i++) {
			if (pa[i] < 0) {
				a1[i] = unif(rng) < p;
				a2[i] = unif(rng) < p;
			} else {
				a1[i] = unif(rng) < 0.5 ? a1[pa[i]] : a2[pa[i]];
				a2[i] = unif(rng) < 0.5 ? a1[ma[i]] : a2[ma[i]];
			}
		}
		if (j < low) {
			double mean = 0, var = 0;
			for (size_t i = 0; i < n; i++)
				mean += a1[i] + a2[i];
			mean /= n;
			for (size_t i = 0; i < n; i++)
				var += (a1[i] + a2[i] - mean) * (a1[i] + a2[i] - mean);
			double sd = std::sqrt(var / n);
			for (size_t i = 0; i < n; i++)
				Z.push_back(sd > 0 ? (a1[i] + a2[i]) / sd : 0.0);
		}
		if (j >= m)
			continue;
		std::fill(row.begin(), row.end(), 0);
		for (size_t i = 0; i < n; i++)
			row[i / 4] |= code[a1[i] + a2[i]] << (2 * (i % 4));
		fwrite(row.data(), 1, row.size(), bed);
	}
	fclose(bed);

	// Kinship by the pedigree (parents come before their children)
	std::vector<double> phi(n * n, 0.0);
	for (size_t i = 0; i < n; i++) {
		for (size_t j = 0; j < i; j++) {
			double v = pa[i] < 0 ? 0.0 : (phi[pa[i] * n + j] + phi[ma[i] * n + j]) / 2;
			phi[i * n + j] = phi[j * n + i] = v;
		}
		phi[i * n + i] = pa[i] < 0 ? 0.5 : (1.0 + phi[pa[i] * n + ma[i]]) / 2;
	}
	auto write = [&](const std::string& name, auto cell) {
		FILE* f = fopen(name.c_str(), "w");
		for (size_t i = 0; i < n; i++)
			fprintf(f, "%sS%zu", i ? "\t" : "", i);
		fputc('\n', f);
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++)
				fprintf(f, "%.10e%c", cell(i, j), j + 1 < n ? '\t' : '\n');
		fclose(f);
	};
	write(prefix + ".full.cor", [&](size_t i, size_t j) { return 2 * phi[i * n + j]; });
	// Z Z' / low, one row at a time
	std::vector<double> G(n);
	size_t at = (size_t)-1;
	write(prefix + ".low.cor", [&](size_t i, size_t j) {
		if (at != i) {
			for (size_t k = 0; k < n; k++) {
				double s = 0;
				for (size_t v = 0; v < low; v++)
					s += Z[v * n + i] * Z[v * n + k];
				G[k] = s / low;
			}
			at = i;
		}
		return G[j];
	});
	return 0;
}
