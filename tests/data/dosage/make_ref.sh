#!/bin/sh
# Reference dosages of the IMPUTE2 fixture: plink2 reads fx.gen (first allele
# column as REF) with its Oxford sample file and writes the additive table
# fx_plink2.raw (columns "<variant>_<counted allele>").
set -e
cd "$(dirname "$0")"
plink2 --gen fx.gen ref-first --sample fx.sample --export A --out plink2_ref
mv plink2_ref.raw fx_plink2.raw
rm -f plink2_ref.log plink2_ref.pgen plink2_ref.pvar plink2_ref.psam
