#!/bin/sh
# Reference genotypes of fx.vcf, made once with plink1.9 (the tests do not
# need it). plink1.9 refuses an ALT allele that repeats REF, so the line of
# rs5 is left out of its input; multi-allelic lines and chromosome Y are
# skipped by the filters. --recode A counts ALT copies (allele 2 here).
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
grep -v rs5 fx.vcf > "$tmp/fx_plink.vcf"
plink1.9 --vcf "$tmp/fx_plink.vcf" --keep-allele-order --snps-only just-acgt \
	--biallelic-only strict --chr 1-2 --recode A --out "$tmp/ref" > /dev/null
cp "$tmp/ref.raw" plink_ref.raw
rm -rf "$tmp"

# fx_export_body.txt: the lines after the meta lines of the export of fx.vcf
# (tests/output/test_vcf_export.cpp checks the export against it). plink1.9
# reads that export (with the meta lines) back as plink_export.raw, the same
# genotypes as the dataset, haploid Y calls written as 0/0 and 0/1; that
# export is fx_export.vcf, and make_bcftools_ref.sh remakes plink_export.raw
# from it.
