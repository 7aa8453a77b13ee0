#!/usr/bin/env bash
# Whole-program benchmark of --freq blue (frequencies weighted by the
# inverse relationship matrix) beside LAPACK's time for the same
# decomposition. make_data.cpp makes simulated related samples (families of
# six linked across families, 200 variants) and two relationship matrices
# of them in the layout --cor reads: twice the pedigree kinship (full rank,
# positive definite: the Cholesky route) and a product of a tenth as many
# variants as samples (low rank: the pseudo-inverse from the
# eigendecomposition). `vestral --bed d --cor <matrix> --freq blue` runs
# at each thread count, and lapack_time.cpp times the same decomposition
# on the same matrix (dpotrf+dpotri, or dsyevd+dsyrk when the matrix is not
# positive definite; only the decomposition is timed).
# Printed per run: the wall time of the whole vestral run
# (bench/runtime.cpp), the time of its --freq blue step less the loading
# of the matrix (from the run's own log: the inversion, the row sums and
# the table), LAPACK's time, the ratio of the step to LAPACK's time, and
# the one-minute load average beside each figure. One-thread runs are
# pinned to one core with taskset; every figure is the best of BLUE_REPEAT
# runs.
#   bench/blue/run.sh [vestral binary]
# Environment: BLUE_SAMPLES (default "1000 3000"), BLUE_THREADS (default
# "1 8"), BLUE_REPEAT (default 3), BLUE_OWN=1 adds one run of the own
# routines (VESTRAL_LAPACK=off) at one thread for each matrix (minutes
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
# step <log>: seconds of the --freq blue step less the matrix loading
step() {
	sed -E 's/\x1b\[[0-9;]*m//g' "$1" | awk '
		function sec(s) {
			if (match(s, /\[[0-9.]+msec\.\]/)) return substr(s, RSTART + 1, RLENGTH - 7) / 1000
			if (match(s, /\[[0-9.]+sec\.\]/)) return substr(s, RSTART + 1, RLENGTH - 6) + 0
			if (match(s, /\[[0-9]+min\.[0-9.]+sec\.\]/)) {
				split(substr(s, RSTART + 1, RLENGTH - 6), p, "min.")
				return p[1] * 60 + p[2]
			}
			return -1
		}
		/Pre-calculated correlation loaded/ { l = sec($0) }
		/MAF calculation by correlation/ { t = sec($0) }
		END { if (l == "" || t == "" || l < 0 || t < 0) print "nan"; else printf "%.3f\n", t - l }'
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-7s %-9s %-4s %9s %9s %6s %-14s %9s %6s %6s\n" samples matrix thr run_s blue_s load lapack_route lapack_s load ratio
for n in $samples; do
	./make_data d "$n" 200 $((n / 10)) 7
	for kind in full low; do
		for t in $threads; do
			best=""; bstep=""
			for ((r = 0; r < repeat; r++)); do
				# shellcheck disable=SC2046
				measure v.out $(pin "$t") "$bin" --bed d --cor "d.$kind.cor" --freq blue --thread "$t" --out v
				[ "$rc" -eq 0 ] || { echo "vestral failed (exit $rc)"; tail -n 5 v.out; exit 1; }
				st=$(step v.out)
				if lt "$secs" "$best"; then best=$secs; fi
				if [ -z "$bstep" ] || awk -v a="$st" -v b="$bstep" 'BEGIN { exit !(a < b) }'; then
					bstep=$st; vload=$(load)
				fi
			done
			# shellcheck disable=SC2046
			read -r lsecs lroute lrank _ < <($(pin "$t") ./lapack_time "d.$kind.cor" "$t")
			lload=$(load)
			ratio=$(awk -v a="$bstep" -v b="$lsecs" 'BEGIN { printf "%.2f", a / b }')
			printf "%-7s %-9s %-4s %9.3f %9.3f %6s %-14s %9.3f %6s %6s\n" "$n" "$kind:$lrank" "$t" "$best" \
				"$bstep" "$vload" "$lroute" "$lsecs" "$lload" "$ratio"
		done
		if [ "${BLUE_OWN:-0}" = 1 ]; then
			measure o.out taskset -c 0 env VESTRAL_LAPACK=off "$bin" --bed d --cor "d.$kind.cor" --freq blue \
				--thread 1 --out o
			[ "$rc" -eq 0 ] || { echo "vestral (own routines) failed (exit $rc)"; exit 1; }
			cmp -s o.estimated.maf v.estimated.maf && same=same || same=differ
			printf "%-7s %-9s %-4s %9.3f %9.3f %6s (own routines, VESTRAL_LAPACK=off; tables %s)\n" "$n" "$kind" 1 \
				"$secs" "$(step o.out)" "$(load)" "$same"
		fi
	done
done
