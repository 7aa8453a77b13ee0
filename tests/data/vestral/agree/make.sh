#!/usr/bin/env bash
# Makes the agreement fixtures of tests/e2e/vestral.sh: the pathway tables,
# coefficient files, deviances, weights and the iteration count of every fit
# of two runs, taken once from the build of commit 6c79f18 (before the fits
# moved to Cholesky solves and BLAS kernels). Later builds must give the same
# numbers to 1e-9 relative and the same iteration counts.
#   tests/data/vestral/agree/make.sh VESTRAL_BINARY
# Runs: the bundled example as example/run.sh runs it (with --verbose), and
# the dataset of bench/pathway (gen.py defaults: 2,000 samples, 800 genes,
# 200 pathways) with 5 permutations at the benchmark's penalty.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ex=$root/example/data
"$bin" --bfile "$ex/pathway" --sampvar "$ex/pathway.pheno" --pname trait --cname age \
	--set "$ex/pathway.genes" --geneset "$ex/pathway.sets" --vestral --nperm 199 --seed 7 \
	--prolambda 100 --thread 2 --verbose --out "$work/example" > /dev/null 2>&1
python3 "$root/bench/pathway/gen.py" "$work/bench" 2000 > /dev/null
"$bin" --bfile "$work/bench" --sampvar "$work/bench.pheno" --pname trait --cname age \
	--set "$work/bench.genes" --geneset "$work/bench.sets" --vestral --nperm 5 --seed 7 \
	--prolambda 10000 --thread 4 --verbose --out "$work/bench" > /dev/null 2>&1
# iters: "true N" and "perm P N" lines, one per fit
iters() {
	sed -nE 's/.*True estimation over after \[([0-9]+)\] iterations.*/true \1/p;
		s/.*Permutation \[([0-9]+)\] on thread \[[0-9]+\] over after \[([0-9]+)\] iterations.*/perm \1 \2/p' \
		"$1" | sort -k1,1 -k2,2n
}
for run in example bench; do
	files="pathway.res gene.res pathway.coef.txt gene.coef.txt trueW trueD permD permA"
	[ $run = example ] && files="$files permW"
	for f in $files; do
		gzip -9n < "$work/$run.vestral.$f" > "$here/$run.vestral.$f.gz"
	done
	iters "$work/$run.log" > "$here/$run.iters"
done
