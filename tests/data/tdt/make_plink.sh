#!/bin/sh
# The peer tool's TDT of the fixture (fam.ped/.map/.pheno, made by
# make_tdt.R), once per phenotype; the tests read the committed tables and
# never need the tool. From this folder:
#   plink1.9 --file fam --pheno fam.pheno --mpheno K --tdt --out plink_pK   (K = 1, 2, 3)
# (PLINK v1.90b6.26). Its A1 is the allele whose transmissions are T; the
# test maps it to ours by the allele letter. Kept: the *.tdt tables.
set -e
cd "$(dirname "$0")"
for K in 1 2 3; do
	plink1.9 --file fam --pheno fam.pheno --mpheno $K --tdt --out plink_p$K
done
rm -f plink_p*.log plink_p*.nosex plink_p*-temporary.*
