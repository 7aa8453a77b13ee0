#!/usr/bin/env bash
# Whole-program benchmark of the pathway analysis, on two datasets made by
# gen.py in a scratch folder (a Gaussian trait and an age covariate):
#  - 2,000 samples, 800 genes of rare variants, 200 pathways of 5-40 genes,
#    on 1, 2, 4 and 8 threads (8 capped at the machine's cores);
#  - 2,000 samples, 3,000 genes, 1,000 pathways, 20 permutations, on 1 and
#    8 threads.
# For each run: the wall time, the permutations per second, the parallel
# efficiency t1 / (p t_p), the CPU time (user and system, all threads) per
# permutation (less dependent on what else the machine runs), the peak
# memory, and the floating-point rate of the fits (flops counted by flops.py
# from the run's shapes and iteration counts, over the wall time of the
# whole run) against the machine's SSE2
# double-precision peak (2 doubles x (1 add + 1 mul) per cycle per core x
# clock x threads). For each dataset then: the time per iteration at one
# thread (the whole run's wall time over the fits' iteration total) beside
# two times of OpenBLAS/LAPACK on one thread on the same shapes
# (bench_pathway_iter, built in build-bench when missing; NA without
# OpenBLAS), each with its ratio:
#  - "cached": the reference as first written, the iteration's products
#    with the predictor X' u and X z included, each product reading rows
#    that were copied into a small block just before it (outside the timed
#    part), so from cache: the arithmetic of an iteration, without its
#    reading of memory;
#  - "faithful": the products and solves the fit's iteration does now, each
#    reading its own rows from memory as the fit must (the rows of C of
#    every component, sum n_k x D doubles, laid out once beyond the caches).
# No other program runs this analysis, so there is no ratio to a peer.
#   bench/pathway/run.sh [vestral binary] [permutations] [penalty] [samples]
# Without a binary, build/vestral is used (built first when missing).
# Defaults: 1000 permutations (of the 200-pathway case), penalty 10000 on
# both levels (the fits of these datasets converge in about 25 iterations;
# penalties of 1000 and below leave them short of convergence within the
# iteration limit), 2000 samples. BENCH_KEEP=1 keeps the scratch folder
# (logs and tables). BENCH_CASES="200 1000" (the default) picks the cases;
# BENCH_THREADS="1" (say) replaces each case's thread counts.
# The vector path: VESTRAL_SIMD=sse2|avx2|avx512 narrows the program's path
# and sets the reference's OpenBLAS kernels to the same width
# (OPENBLAS_CORETYPE Nehalem, Haswell or SkylakeX, unless already set), so
# that the ratio compares like with like on one machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [ -n "${1:-}" ]; then
	bin=$(realpath "$1")
else
	bin="$root/build/vestral"
	if [ ! -x "$bin" ]; then
		echo "building $bin"
		cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release > /dev/null
		cmake --build "$root/build" -j2 --target vestral > /dev/null
	fi
fi
nperm=${2:-1000}
lambda=${3:-10000}
n_samp=${4:-2000}
[ -x /usr/bin/time ] || { echo "/usr/bin/time (GNU time) is needed"; exit 1; }
work=$(mktemp -d)
if [ "${BENCH_KEEP:-0}" = 1 ]; then
	echo "scratch folder kept: $work"
else
	trap 'rm -rf "$work"' EXIT
fi

cases=${BENCH_CASES:-200 1000}
if [ -n "${VESTRAL_SIMD:-}" ] && [ -z "${OPENBLAS_CORETYPE:-}" ]; then
	case $VESTRAL_SIMD in
	sse2) export OPENBLAS_CORETYPE=Nehalem ;;
	avx2) export OPENBLAS_CORETYPE=Haswell ;;
	avx512) export OPENBLAS_CORETYPE=SkylakeX ;;
	esac
fi
echo "vector path: ${VESTRAL_SIMD:-widest} (reference OpenBLAS kernels: ${OPENBLAS_CORETYPE:-its own choice})"

# The reference kernel program
iterbin=$root/build-bench/bench/bench_pathway_iter
if [ ! -x "$iterbin" ]; then
	echo "building $iterbin"
	cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVESTRAL_BENCH=ON \
		-DBUILD_TESTING=OFF > /dev/null
	cmake --build "$root/build-bench" -j2 --target bench_pathway_iter > /dev/null
fi

# Clock in GHz: the maximum from lscpu, else the first "cpu MHz" of /proc/cpuinfo
mhz=$(lscpu 2> /dev/null | awk -F: '/^CPU max MHz/ { gsub(/ /, "", $2); print $2; exit }')
[ -n "$mhz" ] || mhz=$(awk -F: '/^cpu MHz/ { gsub(/ /, "", $2); print $2; exit }' /proc/cpuinfo)
ghz=$(echo "$mhz / 1000" | bc -l)
printf "clock %.2f GHz (%s); SSE2 double peak %.1f GFLOP/s per core; load %s\n" "$ghz" \
	"$(lscpu 2> /dev/null | awk -F: '/^Model name/ { sub(/^ +/, "", $2); print $2; exit }')" \
	"$(echo "4 * $ghz" | bc -l)" "$(cut -d' ' -f1-3 /proc/loadavg)"

# Thread counts from a list, none above the cores
cores=$(nproc)
cap() {
	local out=() p
	for p in "$@"; do
		if [ "$p" -gt "$cores" ]; then
			echo "note: $p threads capped at the machine's $cores cores" >&2
			p=$cores
		fi
		case " ${out[*]} " in *" $p "*) ;; *) out+=("$p") ;; esac
	done
	echo "${out[@]}"
}

# run_case <name> <genes> <pathways> <permutations> <threads...>
run_case() {
	local name=$1 genes=$2 npath=$3 np=$4
	shift 4
	local data="$work/$name"
	python3 "$here/gen.py" "$data" "$n_samp" "$genes" "$npath" > /dev/null
	echo
	echo "dataset $name: $n_samp samples, $(wc -l < "$data.bim") variants, $genes genes," \
		"$(wc -l < "$data.sets") pathways; --nperm $np --prolambda $lambda --seed 7"
	printf "%7s %9s %8s %10s %9s %10s %6s %7s %9s %8s %8s %6s %6s\n" threads wall_s perms perm/s \
		efficiency cpu_s/perm peakMB fits iters GFLOP GFLOP/s %peak load1
	local t1="" p out start end wall kb perms fits iters flop load iter1=""
	# shellcheck disable=SC2086
	[ -z "${BENCH_THREADS:-}" ] || set -- $BENCH_THREADS
	for p in $(cap "$@"); do
		out="$work/$name.t$p"
		load=$(cut -d' ' -f1 /proc/loadavg)
		start=$(date +%s.%N)
		if ! /usr/bin/time -v -o "$work/time.$p" "$bin" --bed "$data" \
			--sampvar "$data.pheno" --pname trait --cname age --set "$data.genes" \
			--geneset "$data.sets" --vestral --nperm "$np" --prolambda "$lambda" \
			--seed 7 --thread "$p" --out "$out" > /dev/null 2>&1; then
			echo "the run on $p threads failed; end of its log:"
			tail -n 20 "$out.log" || true
			exit 1
		fi
		end=$(date +%s.%N)
		wall=$(echo "$end - $start" | bc -l)
		kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.$p")
		cpu=$(awk -F: '/User time|System time/ { gsub(/ /, "", $2); s += $2 } END { print s }' \
			"$work/time.$p")
		perms=$(awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "NPERM") c = i } NR == 2 { print $c }' \
			"$out.vestral.pathway.res")
		read -r fits iters _ _ _ flop < <(python3 "$here/flops.py" "$out" "$n_samp")
		[ -n "$t1" ] || t1=$wall
		[ "$p" != 1 ] || iter1=$(echo "$wall / $iters" | bc -l)
		printf "%7d %9.2f %8d %10.3f %9.3f %10.4f %6.0f %7d %9d %8.1f %8.3f %6.1f %6s\n" "$p" \
			"$wall" "$perms" "$(echo "$perms / $wall" | bc -l)" "$(echo "$t1 / ($p * $wall)" | bc -l)" \
			"$(echo "$cpu / $perms" | bc -l)" "$(echo "$kb / 1024" | bc -l)" "$fits" "$iters" "$(echo "$flop / 1000000000" | bc -l)" \
			"$(echo "$flop / 1000000000 / $wall" | bc -l)" \
			"$(echo "100 * $flop / 1000000000 / $wall / (4 * $ghz * $p)" | bc -l)" "$load"
		grep -h "permutations failed 3 times" "$out.log" | sed 's/^/  /' || true
	done
	if [ -n "$iter1" ]; then
		local d ref
		d=$(python3 "$here/flops.py" --shapes "$work/$name.t1" "$work/$name.sizes")
		local cached faithful
		read -r cached faithful < <("$iterbin" "$n_samp" "$d" "$work/$name.sizes")
		printf "time per iteration at 1 thread: %.4f s (load %s)\n" "$iter1" \
			"$(cut -d' ' -f1 /proc/loadavg)"
		if [ "$cached" = NA ]; then
			echo "OpenBLAS/LAPACK: NA"
		else
			printf "  OpenBLAS/LAPACK (1 thread), cached (rows copied into a block outside the"
			printf " timing, read from cache): %.4f s; ratio %.2f\n" "$cached" \
				"$(echo "$iter1 / $cached" | bc -l)"
			printf "  OpenBLAS/LAPACK (1 thread), faithful (the iteration's products, each"
			printf " reading its rows from memory): %.4f s; ratio %.2f\n" "$faithful" \
				"$(echo "$iter1 / $faithful" | bc -l)"
		fi
	fi
}

for c in $cases; do
	case $c in
	200) run_case p200 800 200 "$nperm" 1 2 4 8 ;;
	1000) run_case p1000 3000 1000 20 1 8 ;;
	*) echo "unknown case $c (200, 1000)"; exit 1 ;;
	esac
done
echo
echo "GFLOP: the fits' floating-point operations counted by flops.py (the cross-products" \
	"once per pass, set-up and deviance once per fit, the rest per iteration); GFLOP/s over" \
	"the whole run's wall time. Time per iteration: the whole run's wall time (reading," \
	"set-up and p-values included) over the fits' iteration total."
