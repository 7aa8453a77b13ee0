#!/usr/bin/env bash
# Whole-program benchmark of the MDR search: makes case/control PLINK binary
# datasets with plink1.9 (--dummy, 1% missing genotypes), runs --mdr at
# orders 2 and 3, without and with --nperm 100, at --thread 1 and 8, and
# prints per run the wall time, the CPU time (user + system), the
# peak resident memory and the combinations evaluated per CPU-second.
#   bench/mdr/run.sh [vestral binary] [reference vestral binary]
# With a reference binary (an older build) each run is repeated with it,
# interleaved, and the ratio of the rates is printed; its tables must be
# byte-identical to ours. First, the wall time of a trivial run (the
# program's fixed cost) at each thread count.
# Sizes (environment): MDR_SAMPLES (default "1000 5000"), MDR_V2 variants at
# order 2 (default 2000), MDR_V3 at order 3 (default 200: C(2000,3) triples
# are 1.3e9, hours of CPU), MDR_PERM_V2 and MDR_PERM_V3 for the --nperm 100
# runs (defaults 2000 and 100), MDR_THREADS (default "1 8"), MDR_REPEAT
# (default 1; the thread counts are interleaved within each repeat, and
# the best CPU time and the best wall time of the repeats are printed, the
# wall-time gain taken from the best walls; the load column is the
# one-minute load average when the row is printed). The reference runs only
# the sizes of MDR_REF_MAXPAIRS or fewer combinations x vectors x samples
# (default 4e9, a few minutes of the byte walk).
# MDR_SIMD (default "native") lists the vector paths to run, e.g. "sse2
# avx2 avx512": each run of both binaries is made with VESTRAL_SIMD set to
# the path (a column of the table); MDR_CPU (e.g. 3) pins the one-thread
# runs to that core with taskset.
# MDR_CFG replaces the list of runs, order:variants:nperm triples
# (default "2:$MDR_V2:0 3:$MDR_V3:0 2:$MDR_PERM_V2:100 3:$MDR_PERM_V3:100").
# BENCH_KEEP=1 keeps the scratch folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(realpath "${1:-$root/build/vestral}")
ref=""
[ $# -ge 2 ] && ref=$(realpath "$2")
command -v plink1.9 > /dev/null || { echo "plink1.9 is needed (Debian package plink1.9)"; exit 1; }
samples=${MDR_SAMPLES:-1000 5000}
v2=${MDR_V2:-2000}; v3=${MDR_V3:-200}
pv2=${MDR_PERM_V2:-2000}; pv3=${MDR_PERM_V3:-100}
threads=${MDR_THREADS:-1 8}
repeat=${MDR_REPEAT:-1}
refmax=${MDR_REF_MAXPAIRS:-4000000000}
levels=${MDR_SIMD:-native}
pin=${MDR_CPU:-}
# pre <path> <threads>: the words that run a binary on the path (and pinned
# when one thread)
pre() {
	local p=()
	[ "$1" = native ] || p+=(env "VESTRAL_SIMD=$1")
	if [ "$2" = 1 ] && [ -n "$pin" ]; then p+=(taskset -c "$pin"); fi
	echo "${p[@]}"
}
work=$(mktemp -d)
if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "scratch folder kept: $work"; else trap 'rm -rf "$work"' EXIT; fi
cd "$work"
c++ -O2 -o runtime "$here/../runtime.cpp" || { echo "bench/runtime.cpp does not build"; exit 1; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

# measure <log> <cmd...>: sets wall (to the microsecond, the start and end of
# the timing helpers left out: see bench/runtime.cpp), cpu (user + system) and
# kb (peak resident)
measure() {
	local log=$1; shift
	./runtime t.txt "$log" "$@" || { echo "failed: $*"; tail -n 5 "$log"; exit 1; }
	read -r wall u s kb < t.txt
	cpu=$(echo "$u + $s" | bc -l)
}
# analysis_s <program log>: the MDR analysis's own time in seconds, from the
# program's "[...] MDR analysis performed" line ("12.3msec.", "1.2sec." or
# "1min.2.3sec.")
analysis_s() {
	sed -n 's/.*\[\([0-9.]*min\.\)\{0,1\}\([0-9.e+-]*\)\(msec\|sec\)\.\] MDR analysis performed.*/\1 \2 \3/p' "$1" | tail -n 1 |
		awk '{ if (NF == 3) { m = $1; sub(/min\./, "", m); v = $2; u = $3 } else { m = 0; v = $1; u = $2 }
			print (u == "msec" ? v / 1000 : v) + 60 * m }'
}
comb() { python3 -c "import math,sys; print(math.comb($1,$2))"; }

# The fixed cost of a run (start, loading, a search of nothing to speak
# of, output, exit): 20 samples, 5 variants, order 2, best wall of
# MDR_REPEAT runs per thread count
plink1.9 --dummy 20 5 0.01 0 acgt --make-bed --out d_trivial > /dev/null
for t in $threads; do
	best=""; rbest=""
	for ((r = 0; r < repeat; r++)); do
		measure v.log "$bin" --bed d_trivial --mdr --order 2 --seed 11 --thread "$t" --out v
		if [ -z "$best" ] || (( $(echo "$wall < $best" | bc) )); then best=$wall; fi
		if [ -n "$ref" ]; then
			measure r.log "$ref" --bed d_trivial --mdr --order 2 --seed 11 --thread "$t" --out r
			if [ -z "$rbest" ] || (( $(echo "$wall < $rbest" | bc) )); then rbest=$wall; fi
		fi
	done
	printf "trivial run, %s threads: wall %.4f s%s\n" "$t" "$best" "${rbest:+ (reference $(printf "%.4f" "$rbest") s)}"
done

printf "%-6s %-6s %-5s %-5s %-6s %-3s %9s %9s %10s %8s %14s %5s %s\n" path samples order vars nperm thr wall_s cpu_s analysis_s MB comb/CPU-s load "ratio"
for lvl in $levels; do
for n in $samples; do
	for cfg in ${MDR_CFG:-2:$v2:0 3:$v3:0 2:$pv2:100 3:$pv3:100}; do
		IFS=: read -r order nv nperm <<< "$cfg"
		ds=d_${n}_$nv
		[ -e $ds.bed ] || plink1.9 --dummy "$n" "$nv" 0.01 0 acgt --make-bed --out $ds > /dev/null
		opts="--bed $ds --mdr --order $order --top 100 --seed 11"
		[ "$nperm" = 0 ] || opts="$opts --nperm $nperm"
		nc=$(comb "$nv" "$order")
		work_units=$(echo "$nc * ($nperm + 1) * $n" | bc)
		# The thread counts interleaved within each repeat, so that a change
		# of the machine's load hits them alike; per thread count the best
		# CPU time and the best wall time of the repeats are kept.
		declare -A bcpu=() bwall=() bkb=() rbest=() ban=()
		for ((r = 0; r < repeat; r++)); do
			for t in $threads; do
				# shellcheck disable=SC2086
				measure v.log $(pre "$lvl" "$t") "$bin" $opts --thread "$t" --out v
				an=$(analysis_s v.log); an=${an:-0}
				if [ -z "${bcpu[$t]:-}" ] || (( $(echo "$cpu < ${bcpu[$t]}" | bc) )); then bcpu[$t]=$cpu; bkb[$t]=$kb; fi
				if [ -z "${ban[$t]:-}" ] || (( $(echo "$an < ${ban[$t]}" | bc) )); then ban[$t]=$an; fi
				if [ -z "${bwall[$t]:-}" ] || (( $(echo "$wall < ${bwall[$t]}" | bc) )); then bwall[$t]=$wall; fi
				if [ -n "$ref" ] && (( $(echo "$work_units <= $refmax" | bc) )); then
					# shellcheck disable=SC2086
					measure r.log $(pre "$lvl" "$t") "$ref" $opts --thread "$t" --out r
					cmp -s v.mdr.res r.mdr.res || { echo "mdr.res differs from the reference"; exit 1; }
					if [ -z "${rbest[$t]:-}" ] || (( $(echo "$cpu < ${rbest[$t]}" | bc) )); then rbest[$t]=$cpu; fi
				fi
			done
		done
		first_wall=""; first_an=""
		for t in $threads; do
			best=${bcpu[$t]}
			rate=$(echo "$nc / $best" | bc -l)
			ratio=""
			[ -n "${rbest[$t]:-}" ] && ratio=$(printf "x%.1f vs reference (%.0f comb/CPU-s) " "$(echo "${rbest[$t]} / $best" | bc -l)" "$(echo "$nc / ${rbest[$t]}" | bc -l)")
			# wall-time gain from the first thread count of the list
			# (and of the analysis's own time, loading and exit left out)
			if [ -z "$first_wall" ]; then first_wall=${bwall[$t]}; first_an=${ban[$t]}; else
				ratio="$ratio$(printf "wall x%.2f vs %s threads" "$(echo "$first_wall / ${bwall[$t]}" | bc -l)" "${threads%% *}")"
				(( $(echo "${ban[$t]} > 0" | bc) )) &&
					ratio="$ratio$(printf ", analysis x%.2f" "$(echo "$first_an / ${ban[$t]}" | bc -l)")"
			fi
			printf "%-6s %-6s %-5s %-5s %-6s %-3s %9.3f %9.2f %10.3f %8.1f %14.0f %5s %s\n" "$lvl" "$n" "$order" "$nv" "$nperm" "$t" "${bwall[$t]}" "$best" "${ban[$t]}" "$(echo "${bkb[$t]} / 1024" | bc -l)" "$rate" "$(cut -d' ' -f1 /proc/loadavg)" "$ratio"
		done
		unset bcpu bwall bkb rbest ban
	done
done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
