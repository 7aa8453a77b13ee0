#!/usr/bin/env bash
# Whole-program benchmark of the empirical relationship matrix: makes PLINK
# binary datasets with plink1.9, then computes the sample-by-sample
# relationship matrix with vestral (--makecor, the default estimator, written
# as a square text matrix) and with plink1.9 (--make-rel square) one after
# the other, and prints for each the wall time, the CPU time and the peak
# resident memory (bench/runtime.cpp) and the ratios, per size and thread
# count; each figure is the best of GRM_REPEAT (default 3) interleaved runs.
#   bench/grm/run.sh [vestral binary] [samples] [variants] [threads]
# Defaults: build/vestral, samples "2000 4000", 50,000 variants, threads
# "1 8" (lists in quotes); give smaller sizes for a quick run, e.g.
# bench/grm/run.sh build/vestral 500 20000 8.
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
samples=${2:-2000 4000}
n_vrt=${3:-50000}
thread_list=${4:-1 8}
repeat=${GRM_REPEAT:-3}
command -v plink1.9 > /dev/null || { echo "plink1.9 is needed (Debian package plink1.9)"; exit 1; }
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
c++ -O2 -o runtime "$here/../runtime.cpp" || { echo "bench/runtime.cpp does not build"; exit 1; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

# Runs a command (bench/runtime.cpp: wall time to the microsecond, CPU time
# and peak resident memory of the command alone); sets secs, cpu, kb and
# rc. The outputs of the program's previous run (the log's prefix) are
# removed and written back first, so that neither program's timing
# includes replacing a large matrix file or the write-back of the other's.
measure() {
	local log=$1
	shift
	rm -f "${log%.out}".*
	sync
	set +e
	./runtime t.txt "$log" "$@"
	rc=$?
	set -e
	read -r secs u s kb < t.txt
	cpu=$(echo "$u + $s" | bc -l)
}
lt() { [ -z "$2" ] || (( $(echo "$1 < $2" | bc) )); }

for n_samp in $samples; do
	echo "making the dataset: plink1.9 --dummy $n_samp $n_vrt 0 0 acgt --make-bed"
	plink1.9 --dummy "$n_samp" "$n_vrt" 0 0 acgt --make-bed --out big > /dev/null
	first_t=""; first_v=""; first_p=""
	for threads in $thread_list; do
		echo "dataset: $n_samp samples x $n_vrt variants, $threads threads"
		v_s=""; p_s=""; v_ok=1
		for ((r = 0; r < repeat; r++)); do
			if [ -n "$bin" ] && [ "$v_ok" = 1 ]; then
				measure v.out "$bin" --bfile big --makecor --thread "$threads" --out v
				if [ "$rc" -ne 0 ]; then
					v_ok=0
					echo "vestral : failed (exit $rc); the end of its output:"
					tail -n 5 v.out | sed 's/^/    /'
				elif lt "$secs" "$v_s"; then
					v_s=$secs; v_cpu=$cpu; v_kb=$kb
				fi
			fi
			measure p.out plink1.9 --bfile big --make-rel square --threads "$threads" --out p
			if [ "$rc" -ne 0 ]; then
				echo "plink1.9: failed (exit $rc); the end of its output:"
				tail -n 5 p.out | sed 's/^/    /'
				exit 1
			fi
			if lt "$secs" "$p_s"; then p_s=$secs; p_cpu=$cpu; p_kb=$kb; fi
		done
		[ -n "$bin" ] && [ "$v_ok" = 1 ] && printf "vestral : %8.3f s  %8.2f CPU-s  %8.1f MB\n" "$v_s" "$v_cpu" "$(echo "$v_kb / 1024" | bc -l)"
		printf "plink1.9: %8.3f s  %8.2f CPU-s  %8.1f MB\n" "$p_s" "$p_cpu" "$(echo "$p_kb / 1024" | bc -l)"
		if [ -n "$bin" ] && [ "$v_ok" = 1 ]; then
			printf "ratio (vestral / plink1.9): time %.2f, memory %.2f\n" \
				"$(echo "$v_s / $p_s" | bc -l)" "$(echo "$v_kb / $p_kb" | bc -l)"
		fi
		# Wall-time gain from the first thread count of the list
		if [ -z "$first_t" ]; then
			first_t=$threads; first_p=$p_s
			[ -n "$bin" ] && [ "$v_ok" = 1 ] && first_v=$v_s
		else
			[ -n "$first_v" ] && [ "$v_ok" = 1 ] && printf "vestral  %s -> %s threads: %.2fx\n" \
				"$first_t" "$threads" "$(echo "$first_v / $v_s" | bc -l)"
			printf "plink1.9 %s -> %s threads: %.2fx\n" "$first_t" "$threads" \
				"$(echo "$first_p / $p_s" | bc -l)"
		fi
	done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
