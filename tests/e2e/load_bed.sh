#!/usr/bin/env bash
# A PLINK binary dataset loads end to end: the loaded notice, the call-rate
# tables against plink1.9 --missing on the same files (tests/data/plink), the
# sample-major layout, and the refusals of readers not built yet.
set -u
bin=$(realpath "$1")
data=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }

"$bin" --bfile "$data/plink/dummy" --miss --seed 1 2>err; rc=$?
plain err > shown
[ $rc -eq 0 ] || { cat shown >&2; fail "exit status $rc"; }
grep -q "Data file loaded \[13 sample(s)/40 variant(s)\]" shown || fail "no loaded notice"
grep -qF "[33] genotypes are missing" shown || fail "no missing-genotype note"
grep -qF "10 founders found" shown || fail "no founder count"
grep -qF "Total genotyping rate : 93.65% [487/520]" shown || fail "total genotyping rate"

# Per-variant missing counts equal plink1.9's, chromosome Y aside (plink
# counts Y among males only)
awk 'NR > 1 && $1 != "Y" { print $2, $5 }' res.variant.miss.lst | sort > ours
awk 'NR > 1 && $1 != 24 { print $2, $3 }' "$data/plink/dummy.lmiss" | sort > theirs
[ "$(wc -l < ours)" -gt 30 ] || fail "too few variants compared"
diff ours theirs > /dev/null || fail "variant missing counts differ from plink1.9"
[ "$(wc -l < res.sample.miss.lst)" -eq 14 ] || fail "sample.miss.lst rows"
[ "$(wc -l < res.family.miss.lst)" -eq 9 ] || fail "family.miss.lst rows"

# The family table is the sample table summed by FID, one row per family with
# a kept sample, in byte order of the FIDs (per10 before per7): in full, and
# with --remsamp dropping per7's only sample and one of F1's
famsum() {
	awk -F'\t' 'NR > 1 { n[$1] += $3; c[$1]++ }
		END { for (f in n) printf "%s\t%d\t%g\n", f, n[f], n[f] / (c[f] * 40) }' "$1" |
		LC_ALL=C sort
}
"$bin" --bfile "$data/plink/dummy" --miss --remsamp "$data/plink/sel_list.txt" --out rem \
	2>/dev/null || fail "--remsamp load failed"
for r in res rem; do
	diff <(famsum $r.sample.miss.lst) <(tail -n +2 $r.family.miss.lst) > /dev/null ||
		fail "$r: family.miss.lst is not the sample table summed by family"
done
grep -q "^per7\b" rem.family.miss.lst && fail "a family without kept samples is listed"

# The sample-major copy of the same dataset gives the same tables
mkdir smaj
"$bin" --bed "$data/plink/dummy.smaj.bed" --bim "$data/plink/dummy.bim" \
	--fam "$data/plink/dummy.fam" --miss --seed 1 --out smaj/res 2>/dev/null ||
	fail "sample-major load failed"
for t in sample.miss.lst variant.miss.lst family.miss.lst; do
	cmp -s "res.$t" "smaj/res.$t" || fail "sample-major $t differs"
done

# A body of several megabytes (read through the large chunk buffer, on huge
# pages) with all three non-reference codes, 400 samples and a last tile of
# one variant, written back by --makebed byte for byte at 1 and 8 threads.
# Genotype code 00 is left out so that column 5 stays the minor allele and
# the export keeps every allele as read.
LC_ALL=C awk 'BEGIN { srand(7); printf "%c%c%c", 108, 27, 1
	for (i = 0; i < 3000100; i++) { r = int(rand() * 81); b = 0
		for (k = 0; k < 4; k++) { b += (1 + r % 3) * 4 ^ k; r = int(r / 3) }
		printf "%c", b } }' > big.bed
awk 'BEGIN { for (i = 1; i <= 30001; i++) printf "1\tv%d\t0\t%d\tA\tC\n", i, i }' > big.bim
awk 'BEGIN { for (i = 1; i <= 400; i++) printf "f%d s%d 0 0 1 1\n", i, i }' > big.fam
for t in 1 8; do
	"$bin" --bfile big --makebed --thread $t --out big$t 2>/dev/null || fail "large body at $t threads"
	cmp -s big.bed big$t.bed || fail "large body: --makebed at $t threads differs from the input"
done

# The same body read by the decoding threads (a plain file) and through the
# chunk buffer (gzip): the same matrix, also with samples and variants left out
gzip -c big.bed > bigz.bed
cp big.bim bigz.bim
cp big.fam bigz.fam
awk 'NR % 7 == 3 { print $1, $2 }' big.fam > drop.txt
for set in big bigz; do
	"$bin" --bfile $set --makebed --thread 8 --remsamp drop.txt --chr 1 --out sub.$set 2>/dev/null ||
		fail "$set: subset --makebed"
done
cmp -s sub.big.bed sub.bigz.bed || fail "plain and gzip BED bodies decode differently"

# A BIM large enough to be parsed on the pool refuses the same line with the
# same message as the serial reader (one thread), wherever the bad line lies
# and however blank lines number it; a file it loads gives the same tables.
# The logs are compared without the lines that depend on the time or on the
# processors the process may use (8 threads are fewer on fewer processors)
bimcase() { # name, awk program over big.bim, options
	awk "$2" big.bim > bad.bim
	for t in 1 8; do
		"$bin" --bed big.bed --bim bad.bim --fam big.fam --freq --thread $t --out "$1.$t" $3 \
			2>/dev/null
		echo $? >> "$1.$t.log"
		sed -E '/begins at|complete at|HALTED|sec\.\]|Run |exported to|Random seed/d
			/Initialized with|Number of threads adjusted/d' "$1.$t.log" > "$1.$t.cmp"
	done
	cmp -s "$1.1.cmp" "$1.8.cmp" || fail "BIM case $1: 1 and 8 threads differ"
	[ "$4" = ok ] || grep -q "\[$4\]" "$1.8.cmp" || fail "BIM case $1: not refused at line $4"
	[ "$4" != ok ] || cmp -s "$1.1.founders.maf" "$1.8.founders.maf" ||
		fail "BIM case $1: tables differ"
}
bimcase pos 'NR == 20000 { $4 = "12x" } 1' "" 20000
bimcase range 'NR == 29999 { $4 = "3000000000" } 1' "" 29999
bimcase gdist 'NR == 2 { $3 = "abc" } 1' "" 2
bimcase allele 'NR == 30001 { $6 = "CT" } 1' "" 30001
bimcase short 'NR == 15000 { print $1, $2, $3, $4; next } 1' "--acgt ACGT" 15000
bimcase acgt 'NR == 7 { $5 = "Z" } 1' "--acgt ACGT" 7
bimcase blank 'NR == 10 || NR == 20 { print "  " } NR == 25000 { $4 = "-1" } 1' "" 25002
bimcase passblank 'NR == 10 || NR == 20 { print "" } NR == 25000 { $4 = "-1" } 1' \
	"--passemptyline" 25000
bimcase crlf '{ printf "%s\r\n", $0 }' "" ok
bimcase short_ok 'NR == 15000 { print $1, $2, $3, $4; next } 1' "" ok

# A missing dataset stops the run
"$bin" --bfile "$work/none" 2>err; rc=$?
[ $rc -eq 1 ] || fail "missing BED exit status $rc"

# The text layouts of one dataset (tests/data/plink_text) load to the same
# samples and call rates as its binary fileset
txt="$data/plink_text"
"$bin" --bfile "$txt/ref" --miss --out bin 2>/dev/null || fail "binary reference load failed"
for run in "ped:--ped $txt/ref.ped" "ped12:--ped $txt/ref12.ped" "tped:--tped $txt/ref.tped" \
	"lgen:--lgen $txt/ref.lgen" "raw:--ped $txt/ref.raw --misgeno NA"; do
	name=${run%%:*}
	# shellcheck disable=SC2086
	"$bin" ${run#*:} --miss --out "$name" 2>/dev/null || fail "$name load failed"
	for t in sample.miss.lst family.miss.lst; do
		cmp -s "bin.$t" "$name.$t" || fail "$name: $t differs from the binary fileset"
	done
	grep -q "Data file loaded \[17 sample(s)/" "$name.log" || fail "$name: loaded notice"
done
exit 0
