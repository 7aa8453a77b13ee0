#!/bin/bash
# Makes the TPED fixtures of the TPED reader tests with plink1.9 (run once;
# the tests only read the results).
#   dummy.tped/.tfam   plink1.9 --bfile ../plink/dummy --recode transpose:
#                      the BED fixture of the BED reader tests (13 samples,
#                      3 non-founders, 40 variants on 1, 2, X, Y, XY and MT,
#                      missing genotypes) as a transposed text fileset
#   ref.tped/.tfam     plink1.9 --bfile ref --recode transpose: the text
#                      readers' fixture of make_text.sh (17 samples, 60
#                      variants); remake it whenever make_text.sh is run
# The export references (plink1.9 reading the files our exports write) are
# made by export/make_ref.sh.
set -e
cd "$(dirname "$0")"
P=plink1.9
$P --bfile ../plink/dummy --recode transpose --out dummy >/dev/null
$P --bfile ref --recode transpose --out ref >/dev/null
rm -f dummy.log dummy.nosex dummy.hh ref.log ref.nosex ref.hh
