#!/usr/bin/env bash
# Whole-program benchmark of the empirical relationship matrix: makes a
# 4000-sample x 250,000-variant PLINK binary dataset with plink1.9, then
# computes the sample-by-sample relationship matrix with vestral (--makecor,
# the default estimator, written as a square text matrix) and with plink1.9
# (--make-rel square) one after the other, and prints for each the wall time
# and the peak resident memory (GNU time) and the ratios.
#   bench/grm/run.sh [vestral binary] [samples] [variants] [threads]
# Defaults: build/vestral, 4000 samples, 250,000 variants, 8 threads; give
# smaller sizes for a quick run, e.g. bench/grm/run.sh build/vestral 500 20000.
# With the binary "-" only plink1.9 runs (to try the script without vestral).
# BENCH_KEEP=1 keeps the scratch folder (dataset, matrices and logs).
#
# The dataset: plink1.9 --dummy <samples> <variants> 0 0 acgt --make-bed:
# no missing genotype, no missing phenotype, A/C/G/T alleles, all samples
# founders (no parents in the FAM file). --dummy draws each genotype from an
# allele frequency of 1/2, so the founders' minor-allele frequencies all lie
# near 0.5, well inside the default relationship range (0.05, 1]: every
# variant enters both matrices.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin_arg=${1:-$root/build/vestral}
n_samp=${2:-4000}
n_vrt=${3:-250000}
threads=${4:-8}
command -v plink1.9 > /dev/null || { echo "plink1.9 is needed (Debian package plink1.9)"; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time (GNU time) is needed"; exit 1; }
bin=""
if [ "$bin_arg" != "-" ]; then
	bin=$(realpath "$bin_arg")
	[ -x "$bin" ] || { echo "no vestral binary at $bin"; exit 1; }
fi
work=$(mktemp -d)
if [ "${BENCH_KEEP:-0}" = 1 ]; then
	echo "scratch folder kept: $work"
else
	trap 'rm -rf "$work"' EXIT
fi
cd "$work"

echo "making the dataset: plink1.9 --dummy $n_samp $n_vrt 0 0 acgt --make-bed"
plink1.9 --dummy "$n_samp" "$n_vrt" 0 0 acgt --make-bed --out big > /dev/null

# Runs a command under GNU time; sets secs, kb and rc.
measure() {
	local log=$1
	shift
	set +e
	/usr/bin/time -f "%e %M" -o t.txt "$@" > "$log" 2>&1
	rc=$?
	set -e
	read -r secs kb < <(tail -n 1 t.txt)
}

echo "dataset: $n_samp samples x $n_vrt variants, $threads threads"
v_ok=0
if [ -n "$bin" ]; then
	measure v.out "$bin" --bfile big --makecor --thread "$threads" --out v
	if [ "$rc" -eq 0 ]; then
		v_ok=1
		v_s=$secs
		v_kb=$kb
		printf "vestral : %8.2f s  %8.1f MB\n" "$v_s" "$(echo "$v_kb / 1024" | bc -l)"
	else
		echo "vestral : failed (exit $rc); the end of its output:"
		tail -n 5 v.out | sed 's/^/    /'
	fi
fi
measure p.out plink1.9 --bfile big --make-rel square --threads "$threads" --out p
if [ "$rc" -ne 0 ]; then
	echo "plink1.9: failed (exit $rc); the end of its output:"
	tail -n 5 p.out | sed 's/^/    /'
	exit 1
fi
p_s=$secs
p_kb=$kb
printf "plink1.9: %8.2f s  %8.1f MB\n" "$p_s" "$(echo "$p_kb / 1024" | bc -l)"
if [ "$v_ok" = 1 ]; then
	printf "ratio (vestral / plink1.9): time %.2f, memory %.2f\n" \
		"$(echo "$v_s / $p_s" | bc -l)" "$(echo "$v_kb / $p_kb" | bc -l)"
fi
