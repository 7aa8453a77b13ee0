#!/usr/bin/env bash
# The pathway fit of this tree against an earlier revision's: the same
# generated input, one processor, --thread 1. Both binaries must run the
# same iterations and write the same tables; the earlier revision's time is
# the bar the fit of this tree must not exceed.
#   bench/pathway/fit_vs_rev.sh [old revision or binary] [our binary]
# Without arguments: revision 043cfef, built once (Release, the vestral
# target only) from `git archive` in build-rev-<revision> at the top of the
# tree and kept there for later runs; ours is build/vestral (built when
# missing).
# Cases (FIT_CASES, default "gauss cc"), made by gen.py in a scratch folder:
#  - gauss: 2,000 samples, 800 genes, 200 pathways, a Gaussian trait and an
#    age covariate; --prolambda 10000 --nperm 20 (fits in gene space on the
#    cross-products of the design matrix);
#  - cc: 1,000 samples, 219 genes in 40 pathways, the same kind of trait
#    made case/control (cases above 0); --prolambda 10 --promaxiter 1000
#    --nperm 4 (logistic fits over the samples).
# Every run is pinned with taskset to one processor (FIT_CPU, default the
# last one this process may use). The two binaries alternate, FIT_REPEAT
# times each (default 3); printed are the best wall and CPU (user + system)
# seconds of each, the ratio ours / old of both, the fits' iteration total,
# and the load averages (uptime) before and after the case. On a machine
# shared with other work the wall times move with the load; the CPU times
# move less, and the instruction counts (FIT_CALLGRIND=1: one more run of
# each binary under valgrind's callgrind; the whole run, and the fits alone,
# that is run_VESTRAL and run_VESTRAL_inStep with what they call) not at
# all.
# BENCH_KEEP=1 keeps the scratch folder (logs and tables).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=bench/pathway/common.sh
. "$here/common.sh"
[ -x /usr/bin/time ] || { echo "/usr/bin/time (GNU time) is needed"; exit 1; }

old_arg=${1:-043cfef}
if [ -f "$old_arg" ] && [ -x "$old_arg" ]; then
	old_bin=$(realpath "$old_arg")
else
	rev=$(git -C "$root" rev-parse --short "$old_arg^{commit}")
	old_dir="$root/build-rev-$rev"
	old_bin="$old_dir/build/vestral"
	if [ ! -x "$old_bin" ]; then
		echo "building revision $rev in $old_dir"
		rm -rf "$old_dir/src"
		mkdir -p "$old_dir/src"
		git -C "$root" archive "$rev" | tar -x -C "$old_dir/src"
		cmake -S "$old_dir/src" -B "$old_dir/build" -DCMAKE_BUILD_TYPE=Release > /dev/null
		cmake --build "$old_dir/build" -j4 --target vestral > /dev/null
	fi
fi
if [ -n "${2:-}" ]; then
	new_bin=$(realpath "$2")
else
	new_bin="$root/build/vestral"
	if [ ! -x "$new_bin" ]; then
		echo "building $new_bin"
		cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release > /dev/null
		cmake --build "$root/build" -j4 --target vestral > /dev/null
	fi
fi

repeat=${FIT_REPEAT:-3}
bench_setup "${FIT_CPU:-}"
echo "old: $old_bin"
echo "ours: $new_bin"
echo "processor $cpu, --thread 1, best of $repeat, the binaries alternating"

# run_one <label> <binary> <data> <out> <options...>: appends "wall cpu" to
# $work/<label>.times
run_one() {
	local label=$1 bin=$2 data=$3 out=$4
	shift 4
	if ! /usr/bin/time -f "%e %U %S" -o "$work/time" taskset -c "$cpu" "$bin" --bed "$data" \
		--set "$data.genes" --geneset "$data.sets" --vestral --seed 7 --thread 1 "$@" \
		--out "$out" > /dev/null 2>&1; then
		echo "the $label run failed; end of its log:"
		tail -n 20 "$out.log" || true
		exit 1
	fi
	awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time" >> "$work/$label.times"
}

# Instructions of a run under callgrind: "whole fits", the fits being what
# run_VESTRAL and run_VESTRAL_inStep execute, callees included
instructions() {
	local bin=$1 data=$2 out=$3
	shift 3
	valgrind --tool=callgrind --callgrind-out-file="$out.cg" "$bin" --bed "$data" \
		--set "$data.genes" --geneset "$data.sets" --vestral --seed 7 --thread 1 "$@" \
		--out "$out" > /dev/null 2> "$out.vg"
	local whole fits
	whole=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out.vg")
	fits=$(callgrind_annotate --inclusive=yes --threshold=100 "$out.cg" 2> /dev/null |
		awk '/TORVEL::run_VESTRAL(_inStep)?\(/ && !/\[clone/ { n = $1; gsub(/,/, "", n); s += n }
			END { printf "%.0f\n", s }')
	echo "$whole $fits"
}

# run_case <name> <data> <options...>
run_case() {
	local name=$1 data=$2
	shift 2
	local label
	echo
	echo "case $name: $(wc -l < "$data.fam") samples, $(wc -l < "$data.bim") variants," \
		"$(wc -l < "$data.sets") pathways; ${*//$work\//}"
	echo "  load before: $(uptime | sed 's/.*load average: //')"
	rm -f "$work/old.times" "$work/new.times"
	for _ in $(seq "$repeat"); do
		for label in old new; do
			if [ $label = old ]; then
				run_one old "$old_bin" "$data" "$work/$name.old" "$@"
			else
				run_one new "$new_bin" "$data" "$work/$name.new" "$@"
			fi
		done
	done
	echo "  load after:  $(uptime | sed 's/.*load average: //')"
	local f
	for f in vestral.pathway.res vestral.gene.res; do
		cmp -s "$work/$name.old.$f" "$work/$name.new.$f" ||
			{ echo "  the two binaries wrote different $f"; exit 1; }
	done
	local it_old it_new
	it_old=$(iterations "$work/$name.old")
	it_new=$(iterations "$work/$name.new")
	[ "$it_old" = "$it_new" ] ||
		{ echo "  iterations differ: $it_old (old) and $it_new (ours)"; exit 1; }
	local ow oc nw nc
	ow=$(sort -n -k1,1 "$work/old.times" | head -n 1 | cut -d' ' -f1)
	oc=$(sort -n -k2,2 "$work/old.times" | head -n 1 | cut -d' ' -f2)
	nw=$(sort -n -k1,1 "$work/new.times" | head -n 1 | cut -d' ' -f1)
	nc=$(sort -n -k2,2 "$work/new.times" | head -n 1 | cut -d' ' -f2)
	echo "  same tables, $it_new iterations in all"
	printf "  %-5s %8s %8s\n" "" wall_s cpu_s
	printf "  %-5s %8.2f %8.2f\n" old "$ow" "$oc" ours "$nw" "$nc"
	printf "  %-5s %8.3f %8.3f\n" ratio "$(echo "$nw / $ow" | bc -l)" "$(echo "$nc / $oc" | bc -l)"
	if [ "${FIT_CALLGRIND:-0}" = 1 ]; then
		local oi_w oi_f ni_w ni_f
		read -r oi_w oi_f < <(instructions "$old_bin" "$data" "$work/$name.cg.old" "$@")
		read -r ni_w ni_f < <(instructions "$new_bin" "$data" "$work/$name.cg.new" "$@")
		printf "  instructions (callgrind) %15s %15s\n" "whole run" "fits"
		printf "  %-24s %15s %15s\n" old "$oi_w" "$oi_f" ours "$ni_w" "$ni_f"
		printf "  %-24s %15.5f %15.5f\n" ratio "$(echo "$ni_w / $oi_w" | bc -l)" \
			"$(echo "$ni_f / $oi_f" | bc -l)"
	fi
}

declare -A nperm=([gauss]=20 [cc]=4)
for c in ${FIT_CASES:-gauss cc}; do
	fit_case "$c"
	run_case "$c" "$case_data" "${case_opts[@]}" --nperm "${nperm[$c]}"
done
