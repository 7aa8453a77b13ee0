#!/usr/bin/env bash
# Whole-program benchmark of loading a PLINK binary dataset with the
# frequency, Hardy-Weinberg and call-rate tables: makes a 4000-sample x
# 250,000-variant dataset with plink1.9 --dummy, then runs vestral and
# plink1.9 on it one after the other and prints both wall times, both peak
# memories and the ratios.
#   bench/load/run.sh [vestral binary] [samples] [variants] [threads]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../../build/vestral}")
n_samp=${2:-4000}
n_vrt=${3:-250000}
threads=${4:-8}
command -v plink1.9 > /dev/null || { echo "plink1.9 is needed (Debian package plink1.9)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

plink1.9 --dummy "$n_samp" "$n_vrt" 0.02 acgt --make-bed --out big > /dev/null

# Wall seconds and peak resident kilobytes of a command, from GNU time
measure() {
	/usr/bin/time -f "%e %M" -o t.txt "$@" > /dev/null 2>&1
	cat t.txt
}
read -r v_s v_kb < <(measure "$bin" --bfile big --freq --hwe --miss --thread "$threads" --out v)
read -r p_s p_kb < <(measure plink1.9 --bfile big --freq --hardy --missing --threads "$threads" --out p)

echo "dataset: $n_samp samples x $n_vrt variants, $threads threads"
printf "vestral : %8.2f s  %8.1f MB\n" "$v_s" "$(echo "$v_kb / 1024" | bc -l)"
printf "plink1.9: %8.2f s  %8.1f MB\n" "$p_s" "$(echo "$p_kb / 1024" | bc -l)"
printf "ratio (vestral / plink1.9): time %.2f, memory %.2f\n" \
	"$(echo "$v_s / $p_s" | bc -l)" "$(echo "$v_kb / $p_kb" | bc -l)"
