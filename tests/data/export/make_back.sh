#!/bin/bash
# The goldens of the other genotype exports (golden/exp.*) and plink1.9
# reading them back (run once; the tests never need plink1.9).
#   golden/      written by the unit test ExportGeno.GoldenFiles from exp.*:
#                EXPORT_GOLDEN_DIR=$PWD/golden <build>/tests/unit_tests \
#                    --gtest_filter=ExportGeno.GoldenFiles
#   plink1.9 --lgen golden/exp.lgen.lgen --map golden/exp.lgen.map
#                --fam golden/exp.lgen.fam --recode A gives byte for byte the
#                table of ref_rawA.raw (plink's --recode A of exp itself):
#                checked here, the copy is not kept
# The raw table of exportRAW is compared with ref_rawA.raw by the unit test
# ExportRAW.AdditiveEqualsPlink.
set -e
cd "$(dirname "$0")"
P="plink1.9 --allow-no-sex"
if [ -n "${1:-}" ]; then
	EXPORT_GOLDEN_DIR=$PWD/golden "$1" --gtest_filter=ExportGeno.GoldenFiles >/dev/null
fi
$P --lgen golden/exp.lgen.lgen --map golden/exp.lgen.map --fam golden/exp.lgen.fam \
	--recode A --out back_lgen >/dev/null
# plink orders the variants of a long-format set by position within each
# chromosome, as it does for exp; the table must be the same
cmp back_lgen.raw ref_rawA.raw
rm -f back_lgen.* *.log *.nosex *.hh
