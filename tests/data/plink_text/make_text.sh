#!/bin/bash
# Makes the text PLINK fixtures of the PED, RAW and LGEN reader tests with
# plink1.9 (run once; the tests only read the results).
#   ref.bed/.bim/.fam  plink1.9 --dummy 17 60 0.05 acgt --seed 5, the BIM
#                      spread over chromosomes 1, 2, 5, X (23), Y (24),
#                      XY (25) and MT (26), two trios written into the FAM,
#                      then --set-hh-missing so that every layout below holds
#                      the same calls
#   ref.ped/.map       --recode                 (ACGT letters, 0 missing)
#   ref12.ped/.map     --recode 12              (1/2 alleles)
#   ref.raw            --recode A               (additive counts of A1, NA)
#   ref.lgen/.map/.fam --recode lgen            (one genotype per line)
#   shuf.lgen          ref.lgen with its lines in a fixed shuffled order
# Every recode uses --keep-allele-order, so A1 is the BIM column-5 allele.
set -e
cd "$(dirname "$0")"
P=plink1.9
$P --dummy 17 60 0.05 acgt --seed 5 --make-bed --out base0 >/dev/null
awk 'BEGIN{OFS="\t"}
     { c = NR <= 14 ? 1 : NR <= 24 ? 2 : NR <= 32 ? 5 : NR <= 42 ? 23 : NR <= 46 ? 24 : NR <= 52 ? 25 : 26;
       $1 = c; $4 = NR * 1000 + 3; print }' base0.bim > base1.bim
# Pedigree: F1 = per0 (father) x per1 (mother) -> per2, per3;
# F2 = per4 x per5 -> per6; the others founders of their own families
awk 'BEGIN{OFS=" "}
     NR==1{$1="F1";$3=0;$4=0;$5=1} NR==2{$1="F1";$3=0;$4=0;$5=2}
     NR==3||NR==4{$1="F1";$3="per0";$4="per1"}
     NR==5{$1="F2";$3=0;$4=0;$5=1} NR==6{$1="F2";$3=0;$4=0;$5=2}
     NR==7{$1="F2";$3="per4";$4="per5"} {print}' base0.fam > base1.fam
cp base0.bed base1.bed
$P --bfile base1 --set-hh-missing --keep-allele-order --make-bed --out ref >/dev/null
$P --bfile ref --keep-allele-order --recode --out ref >/dev/null
$P --bfile ref --keep-allele-order --recode 12 --out ref12 >/dev/null
$P --bfile ref --keep-allele-order --recode A --out ref >/dev/null
$P --bfile ref --keep-allele-order --recode lgen --out ref >/dev/null
# A fixed shuffle of the LGEN lines (no random source needed to redo it)
awk '{ printf "%d\t%s\n", (NR * 7919) % 1021, $0 }' ref.lgen | sort -n -k1,1 | cut -f2- > shuf.lgen
rm -f base0.* base1.* *.log *.nosex *.hh
