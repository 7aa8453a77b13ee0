#!/bin/bash
# What plink1.9 reads from the golden exports (run once; the tests only read
# the results):
#   src.tped/.tfam       the source dataset (written by hand): 6 samples in 4
#                        families (one trio; FIDs "../../x", "_._.._x" and
#                        ".hidden" for the file-name rules), 8 variants on 1,
#                        2, X, Y, XY, MT and an unknown chromosome, missing
#                        genotypes and phenotype, a variant whose second
#                        allele is the more frequent one, one monomorphic
#   small.ped/.map       exportPED of src (tests/output/test_plink_text.cpp
#   small.tped/.tfam     checks that the exports still write these bytes)
#   plink_ped.tped/.tfam   plink1.9 --file small --recode transpose
#   plink_tped.tped/.tfam  plink1.9 --tfile small --recode transpose
set -e
cd "$(dirname "$0")"
P=plink1.9
$P --file small --recode transpose --out plink_ped >/dev/null
$P --tfile small --recode transpose --out plink_tped >/dev/null
rm -f plink_ped.log plink_tped.log plink_ped.nosex plink_tped.nosex plink_ped.hh plink_tped.hh
