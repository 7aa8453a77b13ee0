#!/usr/bin/env bash
# The pathway fits give the same bytes on every vector path (VESTRAL_SIMD
# sse2, avx2, avx512; a path wider than the processor is lowered to what it
# has, so the runs still agree there): one phenotype Gaussian and binary,
# two phenotypes (Gaussian with binary, two binary), a working
# correlation, and a design of more than 2,048 genes whose permutations are
# fitted in step (the grouped and fused kernels), on one and three threads.
set -u
bin=$(realpath "$1")
data=$(realpath "$2")/vestral
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
e2e=$data/e2e
base="--ped $e2e/e2e.ped --map $e2e/e2e.map --set $e2e/e2e.genes --geneset $e2e/e2e.sets"
gen=$data/../../../bench/pathway/gen.py
python3 "$gen" wide 300 2200 300 > /dev/null || fail "wide data"
# A second binary trait beside the status: the sign of the Gaussian trait
awk 'NR == 1 { print $0, "sign"; next } { print $0, ($3 > 1 ? 2 : 1) }' "$e2e/e2e.pheno" > two.pheno
wide="--bfile wide --set wide.genes --geneset wide.sets --sampvar wide.pheno --cname age"

# name|options: each run at every path, the result files compared to sse2's
while IFS='|' read -r name args; do
	for level in sse2 avx2 avx512; do
		# shellcheck disable=SC2086
		VESTRAL_SIMD=$level "$bin" $args --seed 7 --out "$name.$level" > /dev/null 2>&1 ||
			fail "$name at $level: exit status $?"
	done
	n=0
	for f in "$name.sse2".vestral.*; do
		for level in avx2 avx512; do
			cmp -s "$f" "$name.$level${f#$name.sse2}" ||
				fail "$name: ${f#$name.sse2.} differs between sse2 and $level"
		done
		n=$((n + 1))
	done
	[ $n -ge 3 ] || fail "$name: only $n result files compared"
done <<ROWS
gauss|$base --sampvar $e2e/e2e.pheno --pname trait --cname age --vestral --prolambda 1,10 --nperm 20
binary|$base --sampvar $e2e/e2e.pheno --pname status --cname age --vestral --prolambda 1,10 --nperm 20
mixed|$base --sampvar $e2e/e2e.pheno --pname trait,status --cname age --vestral --prolambda 1,10 --nperm 20
twobin|$base --sampvar two.pheno --pname status,sign --cname age --vestral --prolambda 1,10 --nperm 20
gee|$base --sampvar $e2e/e2e.pheno --pname trait,status --cname age --vestralgee exchangeable --prolambda 1,10 --nperm 20
wide1|$wide --pname trait --vestral --nperm 7 --prolambda 10000 --thread 1
wide3|$wide --pname trait --vestral --nperm 7 --prolambda 10000 --thread 3
ROWS
# Two binary phenotypes fitted jointly with permutations: the tables of the
# build before the pathway kernels took vector paths (tests/data/vestral/
# twobin), byte for byte; such permuted joint fits were reported to drift
# from that build's in the sixth digit
for f in "$data"/twobin/vestral.*; do
	cmp -s "$f" "twobin.sse2.$(basename "$f")" || fail "two binary phenotypes: $(basename "$f") differs from the reference"
done
exit 0
