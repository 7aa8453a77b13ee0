#!/bin/sh
# Reference sample and founder lists of the tables fixture, made once with
# plink1.9 (PLINK v1.90, Debian package plink1.9) and committed:
#   sh tests/data/fam/make_ref.sh tests/data/fam
# The tests never need plink. GONE is left out as --remsamp leaves it out.
set -e
cd "$1"
tmp=$(mktemp -d)
paste -d' ' tables.fam tables.geno > "$tmp/t.ped"
awk '{print $1, $2, $3, $4}' tables.bim > "$tmp/t.map"
echo "F3 GONE" > "$tmp/rem.txt"
plink1.9 --file "$tmp/t" --remove "$tmp/rem.txt" --make-just-fam --out "$tmp/all" >/dev/null
plink1.9 --file "$tmp/t" --remove "$tmp/rem.txt" --filter-founders --make-just-fam \
	--out "$tmp/founders" >/dev/null
cp "$tmp/all.fam" tables.plink_all.fam
cp "$tmp/founders.fam" tables.plink_founders.fam
rm -rf "$tmp"
