#!/bin/bash
# Makes the gene-set fixture with plink1.9 (run once; the tests only read
# the results).
#   d.*          plink1.9 --dummy 24 30 0.0 acgt --seed 5 (24 founders, no
#                missing genotype, no monomorphic variant), the BIM spread
#                over chromosomes 1 (18 variants) and 2 (12) at positions
#                100 x line + 3
#   genes.set    written by hand (PLINK set layout): a variant in two genes,
#                a repeated variant, names the dataset lacks, a gene with
#                none of its variants in the dataset, a gene across two
#                chromosomes
#   d.write.set  plink1.9 --bfile d --set genes.set --write-set: the
#                gene -> variant membership plink1.9 reads from genes.set
set -e
cd "$(dirname "$0")"
P=plink1.9
$P --dummy 24 30 0.0 acgt --seed 5 --make-bed --out d0 >/dev/null
awk 'BEGIN{OFS="\t"} {$1=(NR<=18?1:2); $4=NR*100+3; print}' d0.bim > d.bim
cp d0.bed d.bed
cp d0.fam d.fam
rm -f d0.*
$P --bfile d --set genes.set --write-set --out d >/dev/null
mv d.set d.write.set
rm -f d.log
