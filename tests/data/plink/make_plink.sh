#!/bin/bash
# Makes the PLINK fixtures of the BED reader tests and their reference
# outputs with plink1.9 (run once; the tests only read the results).
#   dummy.*     plink1.9 --dummy 13 40 0.06 acgt --seed 7, then the BIM spread
#               over chromosomes 1, 2, X, Y, XY and MT (names and numbers)
#               and three trios' worth of parents written into the FAM
#   sim.*       plink1.9 --simulate sim.txt --simulate-ncases 6
#               --simulate-ncontrols 5 --simulate-missing 0.04 --seed 11
#   *.smaj.bed  the same genotypes written sample-major (transposed here)
# References: --recode A --keep-allele-order (.raw), --missing (.imiss,
# .lmiss), and the selections of sel.sh.
set -e
cd "$(dirname "$0")"
P=plink1.9
$P --dummy 13 40 0.06 acgt --seed 7 --make-bed --out dummy0 >/dev/null
# Chromosomes: 8 variants on 1, 8 on 2, 6 on X, 6 on Y, 6 on XY, 6 on MT,
# with PLINK's names and numbers mixed
awk 'BEGIN{OFS="\t"; split("1 1 1 1 1 1 1 1 2 2 2 2 2 2 2 2 X 23 chrX X 23 x Y 24 Y y 24 chrY XY 25 XY xy 25 XY MT 26 M MT 26 chrM", c, " ")}
     {$1=c[NR]; $4=NR*1000+17; print}' dummy0.bim > dummy.bim
cp dummy0.bed dummy.bed
# Pedigree: FID F1 = per0 (father) x per1 (mother) -> per2, per3;
# F2 = per4 x per5 -> per6; the rest founders of their own families
awk 'BEGIN{OFS=" "}
     NR==1{$1="F1";$3=0;$4=0;$5=1} NR==2{$1="F1";$3=0;$4=0;$5=2}
     NR==3||NR==4{$1="F1";$3="per0";$4="per1"}
     NR==5{$1="F2";$3=0;$4=0;$5=1} NR==6{$1="F2";$3=0;$4=0;$5=2}
     NR==7{$1="F2";$3="per4";$4="per5"} {print}' dummy0.fam > dummy.fam
rm -f dummy0.*
printf '30\tsnp\t0.05\t0.5\t1\t1\n' > sim.txt
$P --simulate sim.txt --simulate-ncases 6 --simulate-ncontrols 5 --simulate-missing 0.04 \
	--seed 11 --make-bed --out sim >/dev/null
rm -f sim.txt sim.simfreq sim-temporary.simfreq
for d in dummy sim; do
	$P --bfile $d --recode A --keep-allele-order --out $d >/dev/null
	$P --bfile $d --missing --out $d >/dev/null
	python3 - $d <<'PY'
import sys
d = sys.argv[1]
b = open(d + ".bed", "rb").read()
S = sum(1 for _ in open(d + ".fam"))
V = sum(1 for _ in open(d + ".bim"))
bs, bv = (S + 3) // 4, (V + 3) // 4
assert b[:3] == b"\x6c\x1b\x01" and len(b) == 3 + V * bs
codes = [[(b[3 + v * bs + i // 4] >> (2 * (i % 4))) & 3 for i in range(S)] for v in range(V)]
out = bytearray(b"\x6c\x1b\x00")
for i in range(S):
    row = bytearray(bv)
    for v in range(V):
        row[v // 4] |= codes[v][i] << (2 * (v % 4))
    out += row
open(d + ".smaj.bed", "wb").write(out)
PY
done
rm -f *.log *.nosex *.hh
bash sel.sh
