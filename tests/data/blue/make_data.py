#!/usr/bin/python3
# Inputs of the --freq blue route tests (tests/e2e/blue_routes.sh) and of
# their reference values (tests/data/ref/make_blue_ref.py), made the same way
# by both (standard library only, fixed seeds):
#
#     make_data.py <folder> <name> <kind> <samples> <variants>
#
# writes <name>.bed/.bim/.fam (related samples: families of six linked
# across families, every genotype called) and, for the kinds other than
# "grm", <name>.cor, a square relationship matrix with a header of IIDs:
#   full  twice the pedigree kinship (positive definite)
#   low   a product of a tenth as many variants' scaled counts as samples (rank-deficient, positive semi-definite)
#   ind   twice the pedigree kinship less 0.9 on the diagonal (indefinite)
#   dup   twice the pedigree kinship plus a tenth of the product of one
#         variant's scaled counts, S0's diagonal raised, with sample S1 a
#         copy of S0, its genotypes too (singular, positive semi-definite;
#         S1's Cholesky pivot is a rounding residue above 0)
#   ones  every element 1 (rank 1)
#   grm   no matrix (the run computes its own)
import math
import os
import random
import sys


def make(folder, name, kind, n, m):
	rng = random.Random(11)
	pa = [-1] * n
	ma = [-1] * n
	for i in range(n):
		f, r = i // 6 * 6, i % 6
		if 2 <= r <= 4 and f + 1 < n:
			pa[i], ma[i] = f, f + 1
		elif r == 5 and f >= 6:
			pa[i], ma[i] = f + 2, f - 4
	low = max(1, n // 10)
	codes = [0, 2, 3]
	G = []
	geno = []
	for j in range(m):
		p = 0.1 + 0.4 * rng.random()
		a = [[0, 0] for _ in range(n)]
		for i in range(n):
			if pa[i] < 0:
				a[i] = [int(rng.random() < p), int(rng.random() < p)]
			else:
				a[i] = [a[pa[i]][rng.randrange(2)], a[ma[i]][rng.randrange(2)]]
		g = [x + y for x, y in a]
		if kind == "dup" and n > 1:
			g[1] = g[0]
		geno.append(g)
		if j < low:
			mu = sum(g) / n
			sd = math.sqrt(sum((x - mu) ** 2 for x in g) / n) or 1.0
			G.append([x / sd for x in g])
	with open(os.path.join(folder, name + ".fam"), "w") as f:
		for i in range(n):
			f.write("F%d\tS%d\t0\t0\t%d\t1\n" % (i // 6, i, 1 + i % 2))
	with open(os.path.join(folder, name + ".bim"), "w") as f:
		for j in range(m):
			f.write("1\trs%d\t0\t%d\tA\tC\n" % (j, 1000 + j))
	with open(os.path.join(folder, name + ".bed"), "wb") as f:
		f.write(bytes([0x6C, 0x1B, 0x01]))
		for g in geno:
			row = bytearray((n + 3) // 4)
			for i in range(n):
				row[i // 4] |= codes[g[i]] << (2 * (i % 4))
			f.write(bytes(row))
	if kind == "grm":
		return
	phi = [[0.0] * n for _ in range(n)]
	for i in range(n):
		for j in range(i):
			v = 0.0 if pa[i] < 0 else (phi[pa[i]][j] + phi[ma[i]][j]) / 2
			phi[i][j] = phi[j][i] = v
		phi[i][i] = 0.5 if pa[i] < 0 else (1 + phi[pa[i]][ma[i]]) / 2
	if kind == "full":
		cell = lambda i, j: 2 * phi[i][j]
	elif kind == "low":
		cell = lambda i, j: sum(z[i] * z[j] for z in G) / low
	elif kind == "ind":
		cell = lambda i, j: 2 * phi[i][j] - (0.9 if i == j else 0.0)
	elif kind == "dup":
		at = lambda i: 0 if i == 1 else i
		z = G[0]
		# S0's diagonal raised to a value whose Cholesky step leaves a
		# positive rounding residue in S1's pivot (the matrix stays
		# positive semi-definite)
		cell = lambda i, j: 2.6302083333333335 if at(i) == at(j) == 0 else \
			2 * phi[at(i)][at(j)] + z[at(i)] * z[at(j)] / 10
	elif kind == "ones":
		cell = lambda i, j: 1.0
	else:
		sys.exit("unknown kind " + kind)
	with open(os.path.join(folder, name + ".cor"), "w") as f:
		f.write("\t".join("S%d" % i for i in range(n)) + "\n")
		for i in range(n):
			f.write("\t".join(repr(cell(i, j)) for j in range(n)) + "\n")


if __name__ == "__main__":
	if len(sys.argv) != 6:
		sys.exit("usage: make_data.py <folder> <name> <kind> <samples> <variants>")
	make(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
