#!/usr/bin/env bash
# Whole-program benchmark of the empirical relationship matrix: makes PLINK
# binary datasets with plink1.9, then computes the sample-by-sample
# relationship matrix with vestral (--makecor, the default estimator, written
# as a square text matrix), plink2 (--make-rel square) and plink1.9
# (--make-rel square) in turn, and prints for each the wall time, the CPU
# time and the peak resident memory (bench/runtime.cpp), the load average
# of the machine at the end of that run, and the ratios, per size, share of
# missing genotypes and thread count; each figure is the best of GRM_REPEAT
# (default 3) interleaved runs.
#   bench/grm/run.sh [vestral binary] [samples] [variants] [threads]
# Defaults: build/vestral, samples "2000 4000", 50,000 variants, threads
# "1 8" (lists in quotes); give smaller sizes for a quick run, e.g.
# bench/grm/run.sh build/vestral 500 20000 8.
# With the binary "-" only the reference programs run.
# Environment:
#   GRM_REPEAT=3          runs per figure (the best is kept)
#   GRM_MISSING="0"       shares of missing genotypes, e.g. "0 0.01"
#   GRM_SIMD=""           vector paths of vestral, e.g. "avx2 avx512": each
#                         runs with VESTRAL_SIMD set to it (empty: the
#                         processor's widest, VESTRAL_SIMD as inherited)
#   GRM_CPU=""            a processor number: the runs with one thread are
#                         pinned to it (taskset), every program alike
#   GRM_REFS="plink2 plink1.9"  the reference programs to run
#   GRM_OLD=""            another vestral binary (an earlier build, say): run
#                         beside ours in the same rounds, on the same paths,
#                         as vestral-old, with the ratio ours / old
#   BENCH_KEEP=1          keeps the scratch folder (datasets, matrices, logs)
# A reference program that is not installed is left out (plink2 and
# plink1.9 are Debian packages; plink1.9 also makes the datasets).
#
# The dataset: plink1.9 --dummy <samples> <variants> <missing> 0 acgt
# --make-bed: missing genotypes at the given share, no missing phenotype,
# A/C/G/T alleles, all samples founders (no parents in the FAM file).
# --dummy draws each genotype from an allele frequency of 1/2, so the
# founders' minor-allele frequencies all lie near 0.5, well inside the
# default relationship range (0.05, 1]: every variant enters each matrix.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin_arg=${1:-$root/build/vestral}
samples=${2:-2000 4000}
n_vrt=${3:-50000}
thread_list=${4:-1 8}
repeat=${GRM_REPEAT:-3}
miss_list=${GRM_MISSING:-0}
simd_list=${GRM_SIMD:-}
cpu=${GRM_CPU:-}
refs=${GRM_REFS-plink2 plink1.9}
old=""
if [ -n "${GRM_OLD:-}" ]; then
	old=$(realpath "$GRM_OLD")
	[ -x "$old" ] || { echo "no vestral binary at $GRM_OLD"; exit 1; }
fi
command -v plink1.9 > /dev/null || { echo "plink1.9 is needed (Debian package plink1.9)"; exit 1; }
if [ -n "$cpu" ]; then
	command -v taskset > /dev/null || { echo "GRM_CPU needs taskset (util-linux)"; exit 1; }
fi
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
# and peak resident memory of the command alone); sets secs, cpu_s, kb, load
# and rc. The outputs of the program's previous run (the log's prefix) are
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
	cpu_s=$(echo "$u + $s" | bc -l)
	load=$(cut -d' ' -f1 /proc/loadavg)
}
lt() { [ -z "$2" ] || (( $(echo "$1 < $2" | bc) )); }

# The programs of a figure: a label and the command (without --out)
progs=()
if [ -n "$bin" ]; then
	if [ -z "$simd_list" ]; then
		progs+=("vestral|$bin")
		[ -z "$old" ] || progs+=("vestral-old|$old")
	else
		for lv in $simd_list; do
			progs+=("vestral-$lv|env VESTRAL_SIMD=$lv $bin")
			[ -z "$old" ] || progs+=("vestral-old-$lv|env VESTRAL_SIMD=$lv $old")
		done
	fi
fi
for ref in $refs; do
	if command -v "$ref" > /dev/null; then
		progs+=("$ref|$ref")
	else
		echo "$ref is not installed (Debian package $ref): left out"
	fi
done

for n_samp in $samples; do
	for miss in $miss_list; do
		echo "making the dataset: plink1.9 --dummy $n_samp $n_vrt $miss 0 acgt --make-bed"
		plink1.9 --dummy "$n_samp" "$n_vrt" "$miss" 0 acgt --make-bed --out big > /dev/null
		declare -A first=()
		first_t=""
		for threads in $thread_list; do
			pin=()
			[ -n "$cpu" ] && [ "$threads" = 1 ] && pin=(taskset -c "$cpu")
			echo "dataset: $n_samp samples x $n_vrt variants, missing $miss, $threads threads${pin[*]:+, pinned to processor $cpu}"
			declare -A best=() best_cpu=() best_kb=() best_load=() failed=()
			for ((r = 0; r < repeat; r++)); do
				for k in "${!progs[@]}"; do
					label=${progs[$k]%%|*}
					cmd=${progs[$k]#*|}
					[ -n "${failed[$label]:-}" ] && continue
					case $label in
					vestral*) args=(--bed big --makecor --thread "$threads" --out "o$k") ;;
					*) args=(--bfile big --make-rel square --threads "$threads" --out "o$k") ;;
					esac
					# shellcheck disable=SC2086
					measure "o$k.out" "${pin[@]}" $cmd "${args[@]}"
					if [ "$rc" -ne 0 ]; then
						failed[$label]=1
						echo "$label: failed (exit $rc); the end of its output:"
						tail -n 5 "o$k.out" | sed 's/^/    /'
					elif lt "$secs" "${best[$label]:-}"; then
						best[$label]=$secs; best_cpu[$label]=$cpu_s; best_kb[$label]=$kb
						best_load[$label]=$load
					fi
				done
			done
			for k in "${!progs[@]}"; do
				label=${progs[$k]%%|*}
				[ -n "${best[$label]:-}" ] || continue
				printf "%-18s %8.3f s  %8.2f CPU-s  %8.1f MB  (load %s)\n" "$label:" \
					"${best[$label]}" "${best_cpu[$label]}" \
					"$(echo "${best_kb[$label]} / 1024" | bc -l)" "${best_load[$label]}"
			done
			# Each vestral path against the earlier build and each reference
			for k in "${!progs[@]}"; do
				v=${progs[$k]%%|*}
				case $v in vestral-old*) continue ;; vestral*) ;; *) continue ;; esac
				[ -n "${best[$v]:-}" ] || continue
				o=vestral-old${v#vestral}
				[ -z "${best[$o]:-}" ] || printf "ratio (%s / %s): time %.3f, memory %.2f\n" \
					"$v" "$o" "$(echo "${best[$v]} / ${best[$o]}" | bc -l)" \
					"$(echo "${best_kb[$v]} / ${best_kb[$o]}" | bc -l)"
				for ref in plink2 plink1.9; do
					[ -n "${best[$ref]:-}" ] || continue
					printf "ratio (%s / %s): time %.2f, memory %.2f\n" "$v" "$ref" \
						"$(echo "${best[$v]} / ${best[$ref]}" | bc -l)" \
						"$(echo "${best_kb[$v]} / ${best_kb[$ref]}" | bc -l)"
				done
			done
			# Wall-time gain from the first thread count of the list
			if [ -z "$first_t" ]; then
				first_t=$threads
				for label in "${!best[@]}"; do first[$label]=${best[$label]}; done
			else
				for k in "${!progs[@]}"; do
					label=${progs[$k]%%|*}
					[ -n "${first[$label]:-}" ] && [ -n "${best[$label]:-}" ] || continue
					printf "%-18s %s -> %s threads: %.2fx\n" "$label" "$first_t" "$threads" \
						"$(echo "${first[$label]} / ${best[$label]}" | bc -l)"
				done
			fi
			unset best best_cpu best_kb best_load failed
		done
		unset first
	done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
