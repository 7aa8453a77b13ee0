#!/usr/bin/env bash
# --makebed end to end on tests/data/export (make_export.sh): the BED equals
# plink1.9 --make-bed byte for byte, the BIM and FAM equal plink's files
# field by field (our unknown sex -9 is plink's 0), also with --remsamp and
# --remvariant against plink's --remove and --exclude; --gz compresses the
# text files only; a sample-major export reads back to the same dataset.
set -u
bin=$(realpath "$1")
data=$(realpath "$2")/export
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }
fields() { awk '{ $1 = $1; print }' "$1"; }
famfields() { awk '{ if ($5 == -9) $5 = 0; $1 = $1; print }' "$1"; }
# Our fileset <out> against plink's <ref>
same_set() {
	cmp -s "$1.bed" "$2.bed" || fail "$1.bed differs from plink1.9's $2.bed"
	diff <(fields "$1.bim") <(fields "$2.bim") > /dev/null || fail "$1.bim differs"
	diff <(famfields "$1.fam") <(fields "$2.fam") > /dev/null || fail "$1.fam differs"
}

# Each row: output prefix | options
while IFS='|' read -r out ref args; do
	[ -n "$out" ] || continue
	# shellcheck disable=SC2086
	"$bin" --seed 1 --bfile "$data/exp" --makebed --out "$out" $args 2>err; rc=$?
	plain err > shown
	[ $rc -eq 0 ] || { cat shown >&2; fail "'$args' exit status $rc"; }
	grep -qF "Final dataset is exported with [$out.bed] [$out.fam] [$out.bim]" shown ||
		fail "'$args' lacks the OUTPUT line"
	same_set "$out" "$data/$ref"
done <<ROWS
all|ref_all|
sel|ref_sel|--remsamp $data/rem_samp.txt --remvariant $data/rem_vrt.txt
ROWS

# The frequencies that orient the alleles run on the pool: any thread count
# gives the same files
"$bin" --seed 1 --bfile "$data/exp" --makebed --thread 4 --out thr 2>/dev/null || fail "--thread 4"
for f in bed bim fam; do cmp -s thr.$f all.$f || fail "--thread 4 changed the $f"; done

# --gz: the text files compressed under the same names, the BED as it is
"$bin" --seed 1 --bfile "$data/exp" --makebed --gz --out gz 2>/dev/null || fail "--gz run"
cmp -s gz.bed all.bed || fail "--gz changed the BED"
for f in bim fam; do
	[ "$(head -c 2 gz.$f | od -An -tx1 | tr -d ' ')" = "1f8b" ] || fail "gz.$f not gzip"
	gzip -dc < gz.$f | cmp -s - all.$f || fail "gz.$f content"
done

# Sample-major: mode byte 0, one block per sample; reading it back and
# exporting again gives the variant-major file
"$bin" --seed 1 --bfile "$data/exp" --makebed --sampmajor --out smaj 2>err ||
	fail "--sampmajor run"
plain err | grep -qF "Sample-wise BED export does not support --split and --famsplit" ||
	fail "no sample-major notice"
[ "$(head -c 3 smaj.bed | od -An -tx1 | tr -d ' ')" = "6c1b00" ] || fail "sample-major header"
[ "$(stat -c %s smaj.bed)" -eq $((3 + 23 * 8)) ] || fail "sample-major size"
"$bin" --seed 1 --bfile smaj --makebed --out back 2>/dev/null || fail "reading smaj back"
same_set back "$data/ref_all"

# A small PED: v1 missing in every sample, v2 carried as A only, v3 A/C.
# An allele nobody carries is "0" in every output (a stand-in byte 0x7F
# reached the BIM, the variant list and the frequency table), and the
# variant list has one orientation whatever other exports run (--makebed
# oriented the alleles before it, --listvariant alone did not)
printf '1 v1 0 10\n1 v2 0 20\n1 v3 0 30\n' > t.map
printf 'F a 0 0 1 1 0 0 A A A C\nF b 0 0 2 2 0 0 A A C C\nF c 0 0 1 2 0 0 A A A A\n' > t.ped
"$bin" --ped t.ped --listvariant --out lv 2>/dev/null || fail "--listvariant run"
"$bin" --ped t.ped --freq --out lv 2>/dev/null || fail "--freq run"
"$bin" --ped t.ped --listvariant --makebed --out lvb 2>/dev/null || fail "--listvariant --makebed run"
cmp -s lv.variant.lst lvb.variant.lst || fail "variant.lst depends on --makebed"
[ "$(awk '$1 == "v1" { print $2 $3 }' lv.variant.lst)" = "0<NA>" ] || fail "v1 in variant.lst"
[ "$(awk '$1 == "v2" { print $2 $3 }' lv.variant.lst)" = "A<NA>" ] || fail "v2 in variant.lst"
[ "$(awk '$2 == "v1" { print $5 $6 }' lvb.bim)" = "00" ] || fail "v1 in the BIM"
[ "$(awk '$2 == "v1" { print $3 $4 }' lv.founders.maf)" = "00" ] || fail "v1 in the .maf"
! grep -q $'\x7f' lv.variant.lst lvb.bim lv.founders.maf || fail "byte 0x7F in an output"

# The phenotype kind follows the kept samples: 1/2 with one 1.5 whose
# sample is removed is case/control (it stayed continuous: never recoded,
# fitted as Gaussian)
printf 'F a 0 0 1 2 A A\nF b 0 0 2 1 A C\nF c 0 0 1 1.5 C C\nF d 0 0 2 2 A C\n' > k.ped
printf '1 v1 0 10\n' > k.map
printf 'F c\n' > k.rem
"$bin" --ped k.ped --remsamp k.rem --makebed --out k 2>err || fail "--remsamp run"
plain err | grep -qF "Binary phenotype [PHENOTYPE] have [2] cases, [1] controls, and [0] missings" ||
	{ plain err >&2; fail "phenotype not case/control after the removal"; }
"$bin" --ped k.ped --makebed --out kc 2>err || fail "continuous run"
! plain err | grep -qF "Binary phenotype" || fail "1.5 kept: phenotype not continuous"
exit 0
