#!/bin/sh
# The peer tool's two fast epistasis screens on the complete fixture
# (boost_full.ped/.map, made by make_boost.R), run once; the tests read the
# committed outputs and never need the tool. From this folder:
#   plink1.9 --file boost_full --fast-epistasis boost --epi1 1 --allow-no-sex --out plink_boost
#   plink1.9 --file boost_full --fast-epistasis --epi1 1 --allow-no-sex --out plink_fepi
#   plink1.9 --file boost_full --fast-epistasis no-ueki --epi1 1 --allow-no-sex --out plink_fepi_noueki
# (PLINK v1.90b6.26). --epi1 1 reports every pair. The default
# --fast-epistasis is the joint-effects test of Ueki and Cordell; no-ueki
# selects the allelic odds-ratio difference test, which is the statistic of
# the quick test here (its STAT is z squared). Kept: the *.epi.cc tables.
set -e
cd "$(dirname "$0")"
P="plink1.9 --file boost_full --epi1 1 --allow-no-sex"
$P --fast-epistasis boost --out plink_boost
$P --fast-epistasis --out plink_fepi
$P --fast-epistasis no-ueki --out plink_fepi_noueki
rm -f plink_*.log plink_*.summary plink_*.nosex plink_*-temporary.*
