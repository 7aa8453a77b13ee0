#!/usr/bin/env python3
# Makes grm.ped/grm.map: 20 unrelated samples, 300 autosomal variants with
# allele-2 frequencies drawn from 0.01..0.5 (so some fall outside the default
# relationship range), 10 variants on X, 3% missing genotypes, and one sample
# with 40% missing. Run once: python3 make_grm_data.py
import random
random.seed(20261214)
N, M, MX = 20, 300, 10
freqs = [random.uniform(0.01, 0.5) for _ in range(M + MX)]
with open("grm.map", "w") as f:
    for j in range(M + MX):
        chrom = "1" if j < 150 else ("2" if j < M else "X")
        f.write(f"{chrom}\tv{j}\t0\t{1000 + j * 10}\n")
with open("grm.ped", "w") as f:
    for i in range(N):
        sex = 1 + i % 2
        miss = 0.4 if i == 5 else 0.03
        cells = []
        for j in range(M + MX):
            if random.random() < miss:
                cells.append("0 0")
                continue
            a = ["C" if random.random() < freqs[j] else "A" for _ in range(2)]
            if j >= M and sex == 1:
                a[1] = a[0]
            cells.append(" ".join(a))
        f.write(f"F{i} S{i} 0 0 {sex} -9 " + " ".join(cells) + "\n")
