#!/usr/bin/env bash
# Whole-program benchmark of --freq blue (frequencies weighted by the
# inverse relationship matrix) beside LAPACK's time for the same
# decomposition: makes simulated related samples (make_data.cpp: families
# of six linked across families), two datasets per size -- one with more
# variants than samples (a relationship matrix of full rank, inverted by
# Cholesky) and one with a tenth as many variants as samples (low rank: the
# pseudo-inverse from the eigendecomposition) -- runs
# `vestral --freq blue` at each thread count, and lapack_time.cpp on the
# matrix vestral writes with --makecor (dpotrf+dpotri, or dsyevd+dsyrk when
# the matrix is not positive definite, only the decomposition timed; the
# same route the program takes). Prints per run the wall time of the whole
# vestral run (bench/runtime.cpp), LAPACK's time, their ratio and the
# one-minute load average beside each figure. One-thread runs are pinned to
# one core with taskset; every figure is the best of BLUE_REPEAT runs.
#   bench/blue/run.sh [vestral binary]
# Environment: BLUE_SAMPLES (default "1000 3000"), BLUE_THREADS (default
# "1 8"), BLUE_REPEAT (default 3), BLUE_OWN=1 adds one run of the own
# routines (VESTRAL_LAPACK=off) at one thread for each dataset (minutes
# at 3,000 samples), BENCH_KEEP=1 keeps the scratch folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(realpath "${1:-$root/build/vestral}")
[ -x "$bin" ] || { echo "no vestral binary at $bin"; exit 1; }
samples=${BLUE_SAMPLES:-1000 3000}
threads=${BLUE_THREADS:-1 8}
repeat=${BLUE_REPEAT:-3}
work=$(mktemp -d)
if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "scratch folder kept: $work"; else trap 'rm -rf "$work"' EXIT; fi
cd "$work"
c++ -O2 -o runtime "$here/../runtime.cpp" || { echo "bench/runtime.cpp does not build"; exit 1; }
c++ -O2 -o make_data "$here/make_data.cpp" || { echo "make_data.cpp does not build"; exit 1; }
c++ -O2 -o lapack_time "$here/lapack_time.cpp" -lopenblas ||
	{ echo "lapack_time.cpp does not build (libopenblas-dev)"; exit 1; }

load() { cut -d' ' -f1 /proc/loadavg; }
pin() { if [ "$1" = 1 ]; then echo "taskset -c 0"; else echo ""; fi; }
# measure <log> <command...>: wall seconds in secs, exit status in rc
measure() {
	local log=$1
	shift
	set +e
	./runtime t.txt "$log" "$@"
	rc=$?
	set -e
	read -r secs _ _ _ < t.txt
}
lt() { [ -z "$2" ] || (( $(echo "$1 < $2" | bc) )); }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-7s %-5s %-4s %10s %6s %-14s %10s %6s %7s\n" samples rank thr "vestral_s" load "lapack_route" "lapack_s" load ratio
for n in $samples; do
	for kind in full low; do
		if [ "$kind" = full ]; then m=$((n * 2)); else m=$((n / 10)); fi
		./make_data d "$n" "$m" 7
		"$bin" --bfile d --makecor --out m > mk.out 2>&1 || { tail -n 5 mk.out; exit 1; }
		for t in $threads; do
			best=""
			for ((r = 0; r < repeat; r++)); do
				# shellcheck disable=SC2046
				measure v.out $(pin "$t") "$bin" --bfile d --freq blue --thread "$t" --out v
				[ "$rc" -eq 0 ] || { echo "vestral failed (exit $rc)"; tail -n 5 v.out; exit 1; }
				if lt "$secs" "$best"; then best=$secs; vload=$(load); fi
			done
			# shellcheck disable=SC2046
			read -r lsecs lroute lrank _ < <($(pin "$t") ./lapack_time m.empi.cor "$t")
			lload=$(load)
			ratio=$(echo "scale=2; $best / $lsecs" | bc -l)
			printf "%-7s %-5s %-4s %10.3f %6s %-14s %10.3f %6s %7s\n" "$n" "$kind:$lrank" "$t" "$best" \
				"$vload" "$lroute" "$lsecs" "$lload" "$ratio"
		done
		if [ "${BLUE_OWN:-0}" = 1 ]; then
			measure o.out taskset -c 0 env VESTRAL_LAPACK=off "$bin" --bfile d --freq blue --thread 1 --out o
			[ "$rc" -eq 0 ] || { echo "vestral (own routines) failed (exit $rc)"; exit 1; }
			cmp -s <(cut -f1-4 o.estimated.maf) <(cut -f1-4 v.estimated.maf) || echo "  the tables' rows differ"
			printf "%-7s %-5s %-4s %10.3f %6s %-14s   (own routines, VESTRAL_LAPACK=off)\n" "$n" "$kind" 1 \
				"$secs" "$(load)" ""
		fi
	done
done
