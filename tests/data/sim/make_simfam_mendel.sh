#!/bin/sh
# The simulated family set (ten-member pedigree x 20, 200 variants, --seed 7)
# and its Mendel check by plink1.9, run once; the outputs are committed:
# simfam.{bed,bim,fam}, simfam.mendel (no error line), simfam.fmendel (N = 0
# for every nuclear family) and simfam.log ("0 Mendel errors detected.").
# Run from the repository root after building build-AF.
set -e
g++ -std=c++17 -O1 -Iinclude -Itests tests/data/sim/make_simfam.cpp \
	build-AF/tests/CMakeFiles/unit_tests.dir/support/testutil.cpp.o build-AF/libkalden.a \
	-lz -lpthread -ldl -lgtest -o /tmp/make_simfam
cd tests/data/sim
/tmp/make_simfam simfam
plink1.9 --bfile simfam --mendel --out simfam
rm -f simfam.imendel simfam.lmendel
