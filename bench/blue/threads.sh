#!/usr/bin/env bash
# --freq blue at --thread N against --thread 1 on the same N processors,
# free and shared with other work: more threads must never cost much more
# than one, least of all on a shared server.
#   bench/blue/threads.sh [vestral binary]
# Two sets made by make_data.cpp (families of six linked across families):
# "families", 3,017 samples and 2,000 variants, and "1000", 1,000 samples
# and 200 variants; `vestral --bed <set> --freq blue` computes the
# relationship matrix from the genotypes and inverts it. For each N of
# BLUE_THREADS (default "1 2 4 8") the processors are the last N of
# BLUE_CPUS (default every online one), and both runs are pinned to them
# with taskset. "free": nothing of the benchmark's own runs there; "shared":
# N busy loops, one pinned to each of those processors, run beside both
# runs and are stopped after. The two runs alternate, BLUE_REPEAT times
# each (default 3), and the best of each is printed: wall seconds, system
# seconds and involuntary context switches, the ratio of --thread N to
# --thread 1, and the one-minute load average when the pair ended. The
# machine's other users are not counted in "free": read the load beside it.
# Environment: BLUE_SETS (default "families 1000"), BENCH_KEEP=1 keeps the
# scratch folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(realpath "${1:-$root/build/vestral}")
[ -x "$bin" ] || { echo "no vestral binary at $bin"; exit 1; }
threads=${BLUE_THREADS:-1 2 4 8}
repeat=${BLUE_REPEAT:-3}
sets=${BLUE_SETS:-families 1000}
read -r -a cpus <<< "${BLUE_CPUS:-$(seq -s ' ' 0 $(($(nproc --all) - 1)))}"
work=$(mktemp -d)
busy=()
stop_busy() {
	local p
	for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
	for p in "${busy[@]}"; do wait "$p" 2>/dev/null || true; done
	busy=()
}
cleanup() {
	stop_busy
	if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "scratch folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
cd "$work"
c++ -O2 -o make_data "$here/make_data.cpp" || { echo "make_data.cpp does not build"; exit 1; }
command -v /usr/bin/time > /dev/null || { echo "needs /usr/bin/time"; exit 1; }

# one <cores> <threads> <set>: "wall sys invcs" of one run
one() {
	/usr/bin/time -f "%e %S %c" -o t.txt taskset -c "$1" "$bin" --bed "$3" --freq blue --thread "$2" --out r \
		> r.out 2>&1 || { echo "vestral failed" >&2; tail -n 5 r.out >&2; exit 1; }
	cat t.txt
}
better() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b == "" || a + 0 < b + 0) }'; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); processors: ${cpus[*]}"
printf "%-9s %-3s %-15s %-8s %8s %7s %8s %8s %7s %8s %6s %6s\n" set N cores cores_are \
	t1_s sys1_s invcs1 tN_s sysN_s invcsN ratio load
for set in $sets; do
	case $set in
	families) ./make_data families 3017 2000 300 7 ;;
	1000) ./make_data 1000 1000 200 100 7 ;;
	*) echo "unknown set $set"; exit 1 ;;
	esac
	for n in $threads; do
		[ "$n" -le "${#cpus[@]}" ] || continue
		cores=$(IFS=,; echo "${cpus[*]: -$n}")
		for mode in free shared; do
			if [ "$mode" = shared ]; then
				for c in ${cores//,/ }; do
					taskset -c "$c" sh -c 'while :; do :; done' &
					busy+=($!)
				done
			fi
			b1=""; bn=""
			for ((r = 0; r < repeat; r++)); do
				read -r w s c < <(one "$cores" 1 "$set")
				if better "$w" "$b1"; then b1=$w; s1=$s; c1=$c; fi
				read -r w s c < <(one "$cores" "$n" "$set")
				if better "$w" "$bn"; then bn=$w; sn=$s; cn=$c; fi
			done
			stop_busy
			printf "%-9s %-3s %-15s %-8s %8.2f %7.2f %8s %8.2f %7.2f %8s %6.2f %6s\n" "$set" "$n" "$cores" "$mode" \
				"$b1" "$s1" "$c1" "$bn" "$sn" "$cn" "$(awk -v a="$bn" -v b="$b1" 'BEGIN { print a / b }')" \
				"$(cut -d' ' -f1 /proc/loadavg)"
		done
	done
done
