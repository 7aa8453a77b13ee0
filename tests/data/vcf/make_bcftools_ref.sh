#!/bin/sh
# Fixtures made once with bgzip, bcftools and samtools (the tests do not need
# them; they are not build dependencies). Run from anywhere; bcftools 1.16,
# samtools 1.16.1, plink1.9.
set -e
cd "$(dirname "$0")"

# fx.vcf.gz: bgzip's blocked compression of fx.vcf (read to the same dataset)
bgzip -c fx.vcf > fx.vcf.gz

# bcftools_gt.txt: the calls as bcftools reads them
bcftools query -f '%ID[\t%GT]\n' fx.vcf > bcftools_gt.txt

# bcftools_filters.txt: label, then the ID of every line that bcftools view
# keeps with the expression matching the reader's filters
# (--filmaf/--incmaf work on the minor frequency min(AF, 1-AF) and keep the
# lines without AF)
keep() {
	label=$1
	shift
	# (warns only of the undeclared FILTER q10 and contig Y)
	bcftools view -H "$@" fx.vcf 2> /dev/null |
		awk -v l="$label" 'BEGIN { printf "%s", l } { printf " %s", $3 } END { print "" }'
}
{
	keep pass -f PASS
	keep filqual -e 'QUAL>=0 && QUAL<=10'
	keep incqual -i 'QUAL>=40 && QUAL<=100'
	keep incmaf -i 'AF="." || (AF>=0.05 && AF<=0.95)'
	keep filmaf -e 'AF!="." && ((AF>=0.2 && AF<=0.3) || (AF>=0.7 && AF<=0.8))'
	keep filvariant -t 1 -e 'INFO/AF>0.9'
	keep incvariant -t 1 -i 'INFO/AF>0.9'
} > bcftools_filters.txt

# ref.fa: two sequences ("1" 250 bases, "2" 1000 bases) on a repeated
# pattern, with the bases the export tests need set by hand (lower case at
# 1:200 and 2:500); indexed by samtools faidx.
awk 'BEGIN {
	split("ACGTTGCA", P, "")
	for (c = 1; c <= 2; c++) {
		n = c == 1 ? 250 : 1000
		s = ""
		for (i = 1; i <= n; i++) {
			b = P[(i * 7 + c) % 8 + 1]
			if (c == 1 && i == 100) b = "G"
			if (c == 1 && i == 200) b = "c"
			if (c == 2 && i == 400) b = "A"
			if (c == 2 && i == 500) b = "a"
			if (c == 2 && i == 600) b = "G"
			if (c == 2 && i == 900) b = "A"
			s = s b
		}
		print ">" c (c == 1 ? " first sequence" : "")
		for (i = 1; i <= n; i += 60)
			print substr(s, i, 60)
	}
}' > ref.fa
samtools faidx ref.fa

# fx_export.vcf, fx_export_ref.vcf and fx_export_nosrc.vcf are the exports
# of fx.vcf without and with ref.fa, and of fx.vcf less its source line (the
# fixed meta block; its fileDate is the day it was made), pinned by
# tests/output/test_vcf_export.cpp; the --split files are their lines by
# chromosome. Each is read by bcftools view without error (it warns only that
# contig Y is not declared), and by plink1.9 back to the dataset's genotypes
# (plink_export.raw, plink_export_ref.raw; plink1.9 skips the lines with two
# ALT alleles). The BCF-named export is this VCF text behind the bytes
# "BCF" 2 1: bcftools view refuses it ("Invalid BCF2 magic string: only
# BCFv2.2 is supported"), and reads its text after those 5 bytes (the
# "##dictionary=s0,s1" line added) without error.
tmp=$(mktemp -d)
for f in fx_export fx_export_ref fx_export_nosrc; do
	bcftools view "$f.vcf" > /dev/null
	for c in 1 2 Y; do
		{ grep '^#' "$f.vcf"; grep "^$c	" "$f.vcf"; } > "$tmp/$f.chr$c.vcf"
		bcftools view "$tmp/$f.chr$c.vcf" > /dev/null
	done
done
{ grep '^##' fx_export.vcf; echo '##dictionary=s0,s1'; grep -v '^##' fx_export.vcf; } \
	> "$tmp/payload.vcf"
bcftools view "$tmp/payload.vcf" > /dev/null
plink1.9 --vcf fx_export.vcf --keep-allele-order --recode A --out "$tmp/back" > /dev/null
cp "$tmp/back.raw" plink_export.raw
plink1.9 --vcf fx_export_ref.vcf --keep-allele-order --biallelic-only strict --recode A \
	--out "$tmp/backref" > /dev/null
cp "$tmp/backref.raw" plink_export_ref.raw

# bcftools norm --check-ref e on the lines of fx_export_ref.vcf whose
# position lies inside its sequence of ref.fa (stops at the first REF that
# differs from the reference); it accepts all of them ("Lines
# total/split/realigned/skipped: 6/0/0/0"), the lower-case bases included
awk 'NR == FNR { len[$1] = $2; next } /^#/ || ($1 in len && $2 <= len[$1])' ref.fa.fai \
	fx_export_ref.vcf > "$tmp/inside.vcf"
bcftools norm --check-ref e -f ref.fa "$tmp/inside.vcf" > /dev/null
rm -rf "$tmp"
