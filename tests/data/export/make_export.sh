#!/bin/bash
# Makes the fixtures of the genotype-export tests and plink1.9's references
# (run once; the tests never need plink1.9).
#   exp.*        23 samples (two families, one sample of unknown sex, one
#                missing phenotype), 31 variants on 1, 2, X, Y, XY, MT and
#                one unplaced, written by the Python below with seed 4 as
#                PED/MAP, converted with plink1.9 --keep-allele-order, then
#                every third variant's alleles listed the other way round
#                (the monomorphic one aside)
#   ref_all.*    plink1.9 --bfile exp --make-bed
#   ref_sel.*    plink1.9 --bfile exp --remove rem_samp.txt --exclude
#                rem_vrt.txt --make-bed
#   ref_rawA.raw plink1.9 --bfile exp --recode A (the additive table)
#   golden/      the other layouts: make_back.sh
# The script checks that no founder frequency is exactly 0.5 (the minor
# allele decides the allele order of --make-bed).
set -e
cd "$(dirname "$0")"
P="plink1.9 --allow-no-sex"
python3 - <<'PY'
import random
random.seed(4)
# FID IID PAT MAT SEX PHENO
fam = [("F1", "dad1", "0", "0", 1, 2), ("F1", "mom1", "0", "0", 2, 1),
       ("F1", "kid1", "dad1", "mom1", 0, 2),
       ("F2", "dad2", "0", "0", 1, 1), ("F2", "mom2", "0", "0", 2, 2),
       ("F2", "kid2a", "dad2", "mom2", 2, -9), ("F2", "kid2b", "dad2", "mom2", 1, 1)]
for i in range(16):
    fam.append(("U%02d" % i, "u%02d" % i, "0", "0", 1 + (i % 3 == 0), 1 + (i % 2)))
chrs = ["1"] * 10 + ["2"] * 8 + ["X"] * 5 + ["Y"] * 2 + ["XY"] * 2 + ["MT"] * 3 + ["0"]
bases = "ACGT"
vrts = []
for v, c in enumerate(chrs):
    a, b = random.sample(bases, 2)
    p = random.choice([0.08, 0.2, 0.3, 0.42, 0.65, 0.8])
    vrts.append((c, "rs%d" % (100 + v), v * 0.01, 10000 + 137 * v, a, b, p))
# One monomorphic variant
vrts[5] = vrts[5][:6] + (0.0,)
rows = []
for (fid, iid, pat, mat, sex, phe) in fam:
    g = []
    for (c, name, cm, pos, a, b, p) in vrts:
        if random.random() < 0.05 and name != "rs105":
            g.append("0 0"); continue
        hap = c == "MT" or (c in ("X", "Y") and sex == 1)
        if c == "Y" and sex != 1:
            g.append("0 0"); continue
        if hap:
            x = b if random.random() < p else a
            g.append("%s %s" % (x, x))
        else:
            x1 = b if random.random() < p else a
            x2 = b if random.random() < p else a
            g.append("%s %s" % (x1, x2))
    rows.append("%s %s %s %s %d %d %s" % (fid, iid, pat, mat, sex, phe, " ".join(g)))
open("exp.ped", "w").write("\n".join(rows) + "\n")
open("exp.map", "w").write("".join("%s %s %g %d\n" % (c, n, cm, pos)
                                   for (c, n, cm, pos, a, b, p) in vrts))
PY
$P --file exp --keep-allele-order --make-bed --out exp0 >/dev/null
rm -f exp.ped exp.map
# Every third variant lists its alleles the other way round (the BIM columns
# swapped, the genotype codes 00 and 11 exchanged)
python3 - <<'PY'
b = bytearray(open("exp0.bed", "rb").read())
bim = [l.split() for l in open("exp0.bim")]
S = sum(1 for _ in open("exp0.fam"))
bs = (S + 3) // 4
swap = {0: 3, 3: 0, 1: 1, 2: 2}
for v, f in enumerate(bim):
    if v % 3 or f[4] == "0" or f[5] == "0":
        continue
    f[4], f[5] = f[5], f[4]
    for k in range(bs):
        x = b[3 + v * bs + k]
        y = 0
        for t in range(4):
            y |= swap[(x >> (2 * t)) & 3] << (2 * t)
        if k == bs - 1 and S % 4:
            y &= (1 << (2 * (S % 4))) - 1
        b[3 + v * bs + k] = y
open("exp.bed", "wb").write(b)
open("exp.bim", "w").write("".join("\t".join(f) + "\n" for f in bim))
PY
mv exp0.fam exp.fam
rm -f exp0.*
printf 'U03 u03\nU07 u07\nF2 kid2b\nU12 u12\n' > rem_samp.txt
printf 'rs101\nrs113\nrs120\nrs127\n' > rem_vrt.txt
$P --bfile exp --make-bed --out ref_all >/dev/null
$P --bfile exp --remove rem_samp.txt --exclude rem_vrt.txt --make-bed --out ref_sel >/dev/null
for r in exp ref_sel; do
	if [ $r = exp ]; then extra=""; else extra="--remove rem_samp.txt --exclude rem_vrt.txt"; fi
	# shellcheck disable=SC2086
	$P --bfile exp $extra --freq --out chk >/dev/null
	if awk 'NR > 1 && $5 == 0.5' chk.frq | grep -q .; then
		echo "a founder frequency of 0.5 in $r" >&2; exit 1
	fi
done
rm -f chk.* *.log *.nosex *.hh
# The additive table plink1.9 writes for the same dataset (the reference of
# the raw export)
$P --bfile exp --recode A --out ref_rawA >/dev/null
rm -f *.log *.nosex *.hh
