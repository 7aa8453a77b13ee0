#!/usr/bin/env bash
# Whole-program benchmark of loading a PLINK binary dataset with the
# frequency, Hardy-Weinberg and call-rate tables, vestral against plink1.9 on
# the same files (made with plink1.9 --dummy), one run after the other:
#   main  4000 samples x 250,000 variants at --thread 1 and 8: wall, user and
#         system seconds, the system share of the CPU time, peak memory in
#         bytes per genotype, and the ratios
#   scale 1000, 2000, 4000, 8000 samples x 100,000 variants at --thread 1:
#         the exponent of the wall (and user, system) time in the samples,
#         a least-squares fit of log time on log samples
#   wide  1,000,000 samples x 1 variant: wall, peak memory per sample, ratios
# The main part also gives the kernel's floor: a small program (floor.cpp,
# built here) maps as many bytes as the matrix holds, advises huge pages and
# touches every page once; its system time, the clearing of fresh pages that
# no load of that many genotypes avoids, is printed as a share of vestral's
# CPU time at --thread 1. The floor runs in each round of the --thread 1
# runs right after plink1.9, as vestral does: on a virtual machine that hands
# freed memory back to its host, the first touch of memory costs several
# times more once the host has taken it back than right after another
# process freed it, so the floor taken back to back (on the pages the last
# touch freed) would be lower than any load that follows a small program.
# Every figure is the best of REPS runs (default 3), ours and the peer
# interleaved, and is printed with the 1-minute load average when it was
# taken: the machine may be shared.
#   bench/load/run.sh [vestral binary] [parts, default "main scale wide"]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../../build/vestral}")
parts=${2:-main scale wide}
reps=${REPS:-3}
command -v plink1.9 > /dev/null || { echo "plink1.9 is needed (Debian package plink1.9)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
c++ -O2 -o floor "$here/floor.cpp" || { echo "floor.cpp does not build"; exit 1; }

load() { cut -d' ' -f1 /proc/loadavg; }

# dummy <name> <samples> <variants>
dummy() { plink1.9 --dummy "$2" "$3" 0.02 acgt --make-bed --out "$1" > /dev/null; }

# best <name> <samples> <variants> <threads>: sets V and P to "wall user sys
# peak_kb page_faults load" of the best of $reps interleaved runs of each program
# With FLOOR=BYTES also sets F to the floor's "wall user sys sum load" of
# least system time, the floor run after plink1.9 in each round, and prints
# vestral's and the floor's system time of every round (same minutes)
best() {
	local i r f
	V="" P="" F=""
	for ((i = 0; i < reps; i++)); do
		r="$(measure "$bin" --bed "$1" --freq --hwe --miss --thread "$4" --out v) $(load)"
		V=$(keep "$V" "$r")
		r="$(measure plink1.9 --bfile "$1" --freq --hardy --missing --threads "$4" --out p) $(load)"
		P=$(keep "$P" "$r")
		[ -n "${FLOOR:-}" ] || continue
		f="$(./floor "$FLOOR") $(load)"
		F=$(awk -v a="$F" -v b="$f" 'BEGIN { if (a == "") { print b; exit }
			split(a, x, " "); split(b, y, " "); print (y[3] < x[3] ? b : a) }')
		echo "$r $f" | awk -v v="$(cat t.v)" '{ split(v, x, " ")
			printf "  round %d: vestral sys %.2f s, floor sys %.3f s  [load %s]\n", '"$i"' + 1, x[3], $9, $11 }'
	done
}
# Wall, user and system seconds, peak resident KB and page faults of a
# command (GNU time)
measure() {
	/usr/bin/time -f "%e %U %S %M %R" -o t.txt "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
	[ "$1" = "$bin" ] && cp t.txt t.v
	cat t.txt
}
# The faster of two records (the first when empty)
keep() {
	if [ -z "$1" ]; then echo "$2"; return; fi
	awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " "); print (y[1] < x[1] ? b : a) }'
}
# row <label> <record> <genotypes or samples> <unit>
row() {
	awk -v l="$1" -v r="$2" -v n="$3" -v u="$4" 'BEGIN {
		split(r, x, " "); cpu = x[2] + x[3]
		printf "  %-9s %8.2f s  user %7.2f  sys %6.2f (%4.1f%% of CPU)  peak %8.1f MB = %.3f bytes/%s  faults %d  [load %s]\n",
			l, x[1], x[2], x[3], (cpu > 0 ? 100 * x[3] / cpu : 0), x[4] / 1024, x[4] * 1024 / n, u, x[5], x[6] }'
}
ratio() {
	awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " ");
		printf "  ratio vestral/plink1.9: time %.2f, memory %.2f\n", (y[1] > 0 ? x[1] / y[1] : 0), x[4] / y[4] }'
}

echo "vestral: $bin; best of $reps; $(nproc) CPUs; $(uptime | sed 's/.*load/load/')"

if [[ " $parts " == *" main "* ]]; then
	dummy big 4000 250000
	for t in 1 8; do
		echo "4000 samples x 250000 variants, --thread $t"
		if [ "$t" = 1 ]; then FLOOR=1000000000 best big 4000 250000 "$t"; else best big 4000 250000 "$t"; fi
		row vestral "$V" 1000000000 genotype
		row plink1.9 "$P" 1000000000 genotype
		ratio "$V" "$P"
		[ "$t" = 1 ] && { V1=$V; F1=$F; }
	done
	F=$F1
	awk -v f="$F" -v v="$V1" 'BEGIN { split(f, x, " "); split(v, y, " "); cpu = y[2] + y[3]
		printf "kernel floor: touching 10^9 fresh bytes on huge pages takes sys %.3f s (wall %.3f) = %.1f%% of vestral'"'"'s CPU time at --thread 1 (%.2f s, of which sys %.2f)  [load %s]\n",
			x[3], x[1], (cpu > 0 ? 100 * x[3] / cpu : 0), cpu, y[3], x[5] }'
	rm -f big.*
fi

if [[ " $parts " == *" scale "* ]]; then
	echo "Scaling in samples at 100000 variants, --thread 1"
	fits=""
	for n in 1000 2000 4000 8000; do
		dummy s$n "$n" 100000
		best s$n "$n" 100000 1
		echo "$n samples"
		row vestral "$V" $((n * 100000)) genotype
		row plink1.9 "$P" $((n * 100000)) genotype
		ratio "$V" "$P"
		fits="$fits$n $V $P"$'\n'
		rm -f s$n.*
	done
	# Least-squares slope of log(time) on log(samples), per column
	printf '%s' "$fits" | awk '
		function slope(c,   i, sx, sy, sxx, sxy, x, y) {
			for (i = 1; i <= m; i++) { x = log(n[i]); y = log(t[i, c] > 0.005 ? t[i, c] : 0.005)
				sx += x; sy += y; sxx += x * x; sxy += x * y }
			return (m * sxy - sx * sy) / (m * sxx - sx * sx)
		}
		{ m++; n[m] = $1; for (c = 2; c <= NF; c++) t[m, c] = $c }
		END {
			printf "  exponent in samples: vestral wall %.3f (user %.3f, sys %.3f); plink1.9 wall %.3f\n",
				slope(2), slope(3), slope(4), slope(8)
		}'
fi

if [[ " $parts " == *" wide "* ]]; then
	dummy wide 1000000 1
	best wide 1000000 1 1
	echo "1000000 samples x 1 variant, --thread 1"
	row vestral "$V" 1000000 sample
	row plink1.9 "$P" 1000000 sample
	ratio "$V" "$P"
	rm -f wide.*
fi
