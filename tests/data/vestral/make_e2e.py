#!/usr/bin/env python3
# Makes the small pathway fixture of the end-to-end tests (deterministic):
#     python3 tests/data/vestral/make_e2e.py tests/data/vestral/e2e
# 48 unrelated samples, 36 variants in 9 genes of 4 variants on chromosomes
# 1-2, three pathways (P1 = G1..G3 carries the signal), a PED/MAP pair, a
# paired gene file, a gene-set file and a sample-variable file with a
# continuous trait, a binary status and a covariate.
import os
import random
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(20261214)
N, G, V = 48, 9, 4
genes = ["G%d" % (g + 1) for g in range(G)]
geno = [[0] * (G * V) for _ in range(N)]
for v in range(G * V):
    p = rng.choice([0.03, 0.05, 0.08, 0.12, 0.2])
    for i in range(N):
        geno[i][v] = (rng.random() < p) + (rng.random() < p)
with open(os.path.join(out, "e2e.map"), "w") as f:
    for v in range(G * V):
        f.write("%d\tsnp%d\t0\t%d\n" % (1 + v // 20, v, 1000 + 100 * v))
with open(os.path.join(out, "e2e.ped"), "w") as f:
    for i in range(N):
        cells = ["F%d" % i, "I%d" % i, "0", "0", str(1 + i % 2), "-9"]
        for v in range(G * V):
            cells += {0: ["A", "A"], 1: ["A", "C"], 2: ["C", "C"]}[geno[i][v]]
        f.write(" ".join(cells) + "\n")
with open(os.path.join(out, "e2e.genes"), "w") as f:
    for g in range(G):
        for k in range(V):
            f.write("%s snp%d\n" % (genes[g], g * V + k))
with open(os.path.join(out, "e2e.sets"), "w") as f:
    f.write("P1 G1 G2 G3\nP2 G4 G5 G6 G7\nP3 G7 G8 G9\n")
with open(os.path.join(out, "e2e.pheno"), "w") as f:
    f.write("FID IID trait status age\n")
    for i in range(N):
        burden = sum(geno[i][0:3 * V])
        age = round(rng.uniform(20, 70), 1)
        trait = 0.8 * burden + 0.02 * age + rng.gauss(0, 1)
        status = 2 if trait > 1.5 else 1
        f.write("F%d I%d %.4f %d %.1f\n" % (i, i, trait, status, age))
