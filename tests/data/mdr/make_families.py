#!/usr/bin/python3
# Families fixture of the MDR tests: fam.ped / fam.map.
# Made with: python3 tests/data/mdr/make_families.py tests/data/mdr
# 14 nuclear families (two parents, two or three children) and 10 unrelated
# samples, 120 variants on chromosome 1; children inherit one allele of each
# parent; about 1% of genotypes missing; two samples with a missing
# phenotype. The phenotype (1 control, 2 case) follows an interaction of
# v3 and v7 with noise. Checked with: plink1.9 --file fam --mendel (0 Mendel
# errors).
import random
import sys

random.seed(2026)
out = sys.argv[1] if len(sys.argv) > 1 else "."
V = 120
freq = [random.uniform(0.1, 0.5) for _ in range(V)]


def founder():
    return [[int(random.random() < freq[j]), int(random.random() < freq[j])] for j in range(V)]


def child(pa, ma):
    return [[random.choice(pa[j]), random.choice(ma[j])] for j in range(V)]


def pheno(g):
    a = g[2][0] + g[2][1]
    b = g[6][0] + g[6][1]
    risk = 0.8 if (a > 0) != (b > 0) else 0.2
    return 2 if random.random() < risk else 1


rows = []
for f in range(14):
    fid = "F%02d" % (f + 1)
    pa, ma = founder(), founder()
    rows.append((fid, fid + "_P", "0", "0", "1", pa))
    rows.append((fid, fid + "_M", "0", "0", "2", ma))
    for c in range(2 + f % 2):
        rows.append((fid, "%s_C%d" % (fid, c + 1), fid + "_P", fid + "_M", str(1 + c % 2),
                     child(pa, ma)))
for u in range(10):
    rows.append(("U%02d" % (u + 1), "U%02d" % (u + 1), "0", "0", str(1 + u % 2), founder()))

with open(out + "/fam.ped", "w") as fp:
    for n, (fid, iid, pat, mat, sex, g) in enumerate(rows):
        ph = pheno(g)
        if n in (9, 40):
            ph = -9
        toks = [fid, iid, pat, mat, sex, str(ph)]
        for j in range(V):
            if random.random() < 0.01:
                toks += ["0", "0"]
            else:
                toks += ["AC"[g[j][0]], "AC"[g[j][1]]]
        fp.write(" ".join(toks) + "\n")
with open(out + "/fam.map", "w") as fp:
    for j in range(V):
        fp.write("1 v%d 0 %d\n" % (j + 1, 1000 * (j + 1)))
