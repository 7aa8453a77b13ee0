#!/usr/bin/env python3
# Makes kin.ped/kin.map: two families (a trio with a second child; three
# generations with an in-law) and one unrelated sample, 200 autosomal
# variants, genotypes drawn at random (the pedigree alone sets the kinship).
# Run once: python3 make_kin_data.py
import random
random.seed(7)
people = [
    ("A", "a1", "0", "0", 1), ("A", "a2", "0", "0", 2),
    ("A", "a3", "a1", "a2", 1), ("A", "a4", "a1", "a2", 2),
    ("B", "b1", "0", "0", 1), ("B", "b2", "0", "0", 2),
    ("B", "b3", "b1", "b2", 1), ("B", "b4", "0", "0", 2),
    ("B", "b5", "b3", "b4", 2), ("B", "b6", "b1", "b2", 2),
    ("C", "c1", "0", "0", 2),
]
M = 200
with open("kin.map", "w") as f:
    for j in range(M):
        f.write(f"{1 + j // 100}\tk{j}\t0\t{5000 + j}\n")
with open("kin.ped", "w") as f:
    for fid, iid, pat, mat, sex in people:
        cells = " ".join(" ".join("C" if random.random() < 0.3 else "A" for _ in range(2))
                         for _ in range(M))
        f.write(f"{fid} {iid} {pat} {mat} {sex} -9 {cells}\n")
