#!/bin/sh
# Reference outputs of the merge tests, made once with plink1.9 (v1.90b6.26)
# from the hand-written PED files a, b and c; the tests never run plink.
set -e
cd "$(dirname "$0")"
P="plink1.9 --allow-no-sex --silent"
# Binary filesets of the hand-written PED files
$P --file a --make-bed --out a
$P --file b --make-bed --out b
$P --file c --make-bed --out c
# Merged references, one per merge mode
for k in 2 3 4 5; do
	$P --bfile a --bmerge b --merge-mode $k --make-bed --out ref_mode$k
done
# Mode 1 on data without missing calls
$P --bfile a --fill-missing-a2 --make-bed --out afull
$P --bfile b --fill-missing-a2 --make-bed --out bfull
$P --bfile afull --bmerge bfull --merge-mode 1 --make-bed --out ref_mode1
# The allele clash: plink stops and lists the variants in clash.missnp
$P --bfile a --bmerge c --make-bed --out clash || true
# The source b in the other layouts a merge list names
$P --bfile b --recode --out b_ped
$P --bfile b --recode transpose --out b_tped
$P --bfile b --recode lgen --out b_lgen
$P --bfile b --recode vcf-iid --out b_vcf
rm -f ./*.log ./*.nosex clash-merge.fam
