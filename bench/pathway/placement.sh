#!/usr/bin/env bash
# The pathway fit's time against where its kernels sit in the binary. One
# source is built several ways and every build fits the same generated
# input, one processor, --thread 1:
#  - skew-K, for each K of PLACE_SKEWS (bytes, default "0 8 16 24 32 40 48
#    56"): every marked hot kernel (KD_HOT_KERNEL, include/core/simd.h)
#    starts K bytes further past its 64-byte line than it is marked to
#    (-DVESTRAL_KERNEL_SKEW=K), and the code after it in its file with it;
#    skew-0 is the default build;
#  - align32 and align64: the default build with
#    -DCMAKE_CXX_FLAGS=-falign-functions=32 or =64 (every other function of
#    the program moves, the kernels must not);
#  - each revision of PLACE_REVS (default none; "043cfef" say), built with
#    -falign-functions=64 from `git archive`, as rev-<revision>.
#  - each LABEL=BINARY of PLACE_EXTRA, a binary made elsewhere (the
#    Makefile's build/vestral, say), as LABEL.
# The builds are made once (Release, the vestral target only) under
# build-placement/ at the top of the tree and kept for later runs: a build
# is remade when its binary (build-placement/bin/<name>) is missing, so
# remove that folder after changing the source. PLACE_ONLY="skew-0
# align32" (say) times those builds alone.
# Cases (PLACE_CASES, default "cc"), made by gen.py in a scratch folder:
#  - cc: 1,000 samples, 219 genes in 40 pathways, a case/control trait and
#    an age covariate; --prolambda 10 --promaxiter 1000 --nperm 1 (logistic
#    fits over the samples: the Gram kernel is most of the run);
#  - gauss: 2,000 samples, 800 genes, 200 pathways, a Gaussian trait;
#    --prolambda 10000 --nperm 20 (fits in gene space).
# Every run is pinned with taskset to one processor (PLACE_CPU, default the
# last one this process may use); the builds take turns, PLACE_REPEAT
# rounds (default 3). Printed per build: the fit's seconds ("VESTRAL
# performed" in the log) best, median and worst, the spread (worst / best
# - 1) and the best over the best of all builds; with the load averages
# (uptime) before and after. Every build must write the same tables and run
# the same iterations. VESTRAL_SIMD (sse2, avx2, avx512) narrows the vector
# path of every run. BENCH_KEEP=1 keeps the scratch folder.
#   bench/pathway/placement.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=bench/pathway/common.sh
. "$here/common.sh"
place="$root/build-placement"
jobs=$(nproc)

skews=${PLACE_SKEWS:-0 8 16 24 32 40 48 56}
builds=()
for k in $skews; do builds+=("skew-$k"); done
builds+=(align32 align64)
for r in ${PLACE_REVS:-}; do builds+=("rev-$r"); done
for e in ${PLACE_EXTRA:-}; do builds+=("${e%%=*}"); done
if [ -n "${PLACE_ONLY:-}" ]; then
	read -r -a builds <<< "$PLACE_ONLY"
fi

# make_build <name>: the binary of a build in $place/bin/<name>
make_build() {
	local name=$1 bin="$place/bin/$1" e
	mkdir -p "$place/bin"
	for e in ${PLACE_EXTRA:-}; do
		if [ "${e%%=*}" = "$name" ]; then
			[ -x "${e#*=}" ] || { echo "no binary ${e#*=}" >&2; exit 1; }
			cp "${e#*=}" "$bin"
			return 0
		fi
	done
	[ -x "$bin" ] && return 0
	echo "building $name" >&2
	case $name in
	skew-*)
		# one tree for every skew: a new value recompiles the marked sources
		cmake -S "$root" -B "$place/skew" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
			-DVESTRAL_KERNEL_SKEW="${name#skew-}" > /dev/null
		cmake --build "$place/skew" -j"$jobs" --target vestral > /dev/null
		cp "$place/skew/vestral" "$bin"
		;;
	align32 | align64)
		cmake -S "$root" -B "$place/$name" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
			-DCMAKE_CXX_FLAGS="-falign-functions=${name#align}" > /dev/null
		cmake --build "$place/$name" -j"$jobs" --target vestral > /dev/null
		cp "$place/$name/vestral" "$bin"
		;;
	rev-*)
		local rev=${name#rev-}
		rm -rf "$place/$name"
		mkdir -p "$place/$name/src"
		git -C "$root" archive "$rev" | tar -x -C "$place/$name/src"
		cmake -S "$place/$name/src" -B "$place/$name/build" -DCMAKE_BUILD_TYPE=Release \
			-DBUILD_TESTING=OFF -DCMAKE_CXX_FLAGS=-falign-functions=64 > /dev/null
		cmake --build "$place/$name/build" -j"$jobs" --target vestral > /dev/null
		cp "$place/$name/build/vestral" "$bin"
		;;
	*) echo "unknown build $name (skew-K, align32, align64, rev-R)" >&2; exit 1 ;;
	esac
}
for b in "${builds[@]}"; do make_build "$b"; done

repeat=${PLACE_REPEAT:-3}
bench_setup "${PLACE_CPU:-}"
echo "processor $cpu ($(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1)), --thread 1," \
	"vector path ${VESTRAL_SIMD:-widest}, $repeat rounds, the builds taking turns"

# run_one <build> <data> <out> <options...>: appends the fit's seconds to
# $work/<build>.times
run_one() {
	local name=$1 data=$2 out=$3
	shift 3
	if ! taskset -c "$cpu" "$place/bin/$name" --bed "$data" --set "$data.genes" \
		--geneset "$data.sets" --vestral --seed 7 --thread 1 "$@" --out "$out" \
		> /dev/null 2>&1; then
		echo "the $name run failed; end of its log:"
		tail -n 20 "$out.log" || true
		exit 1
	fi
	sed -n 's/.*\[\([0-9.]*\)sec\.\] VESTRAL performed.*/\1/p' "$out.log" >> "$work/$name.times"
}

# run_case <name> <data> <options...>
run_case() {
	local cname=$1 data=$2
	shift 2
	local b r f
	echo
	echo "case $cname: $(wc -l < "$data.fam") samples, $(wc -l < "$data.bim") variants," \
		"$(wc -l < "$data.sets") pathways; ${*//$work\//}"
	echo "  load before: $(uptime | sed 's/.*load average: //')"
	rm -f "$work"/*.times
	for r in $(seq "$repeat"); do
		for b in "${builds[@]}"; do
			run_one "$b" "$data" "$work/$cname.$b" "$@"
		done
	done
	echo "  load after:  $(uptime | sed 's/.*load average: //')"
	local first=${builds[0]}
	for b in "${builds[@]}"; do
		for f in vestral.pathway.res vestral.gene.res; do
			cmp -s "$work/$cname.$first.$f" "$work/$cname.$b.$f" ||
				{ echo "  $first and $b wrote different $f"; exit 1; }
		done
		[ "$(iterations "$work/$cname.$first")" = "$(iterations "$work/$cname.$b")" ] ||
			{ echo "  $first and $b ran different iterations"; exit 1; }
	done
	echo "  same tables, $(iterations "$work/$cname.$first") iterations in all"
	local best_all
	best_all=$(cat "$work"/*.times | sort -g | head -n 1)
	printf "  %-14s %8s %8s %8s %8s %9s\n" build best_s median_s worst_s spread vs_best
	for b in "${builds[@]}"; do
		sort -g "$work/$b.times" | awk -v b="$b" -v all="$best_all" '
			{ t[NR] = $1 }
			END {
				med = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
				printf "  %-14s %8.3f %8.3f %8.3f %7.1f%% %9.3f\n", b, t[1], med, t[NR],
					100 * (t[NR] / t[1] - 1), t[1] / all
			}'
	done
}

declare -A nperm=([gauss]=20 [cc]=1)
for c in ${PLACE_CASES:-cc}; do
	fit_case "$c"
	run_case "$c" "$case_data" "${case_opts[@]}" --nperm "${nperm[$c]}"
done
