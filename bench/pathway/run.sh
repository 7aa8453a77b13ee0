#!/usr/bin/env bash
# Whole-program benchmark of the pathway analysis: makes a dataset with
# gen.py (2,000 samples, 800 genes of rare variants, 200 pathways of 5-40
# genes, a Gaussian trait and an age covariate) in a scratch folder, runs
# the analysis with fixed penalties on 1, 2, 4 and 8 threads (8 capped at
# the machine's cores) and prints for each the wall time, the permutations
# per second, the parallel efficiency t1 / (p t_p), the peak memory, and the
# floating-point rate of the fits (flops counted by flops.py from the run's
# shapes and iteration counts, over the wall time of the whole run) against
# the machine's SSE2 double-precision peak (2 doubles x (1 add + 1 mul) per
# cycle per core x clock x threads). No other program runs this analysis,
# so there is no ratio to a peer; the figures are the result.
#   bench/pathway/run.sh [vestral binary] [permutations] [penalty] [samples]
# Without a binary, build/vestral is used (built first when missing).
# Defaults: 1000 permutations, penalty 10000 on both levels (the fits of
# this dataset converge in about 25 iterations; penalties of 1000 and below
# leave them short of convergence within the iteration limit), 2000
# samples. BENCH_KEEP=1 keeps the scratch folder (logs and tables).
# flops.py takes the fits' iteration total from the log.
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

python3 "$here/gen.py" "$work/bench" "$n_samp"

# Thread counts: 1, 2, 4, 8, none above the cores
cores=$(nproc)
threads=()
for p in 1 2 4 8; do
	if [ "$p" -gt "$cores" ]; then
		echo "note: $p threads capped at the machine's $cores cores"
		p=$cores
	fi
	case " ${threads[*]} " in *" $p "*) ;; *) threads+=("$p") ;; esac
done

# Clock in GHz: the maximum from lscpu, else the first "cpu MHz" of /proc/cpuinfo
mhz=$(lscpu 2> /dev/null | awk -F: '/^CPU max MHz/ { gsub(/ /, "", $2); print $2; exit }')
[ -n "$mhz" ] || mhz=$(awk -F: '/^cpu MHz/ { gsub(/ /, "", $2); print $2; exit }' /proc/cpuinfo)
ghz=$(echo "$mhz / 1000" | bc -l)

echo "dataset: $n_samp samples, $(wc -l < "$work/bench.bim") variants," \
	"$(wc -l < "$work/bench.sets") pathways; --nperm $nperm --prolambda $lambda --seed 7"
printf "clock %.2f GHz (%s); SSE2 double peak %.1f GFLOP/s per core\n" "$ghz" \
	"$(lscpu 2> /dev/null | awk -F: '/^Model name/ { sub(/^ +/, "", $2); print $2; exit }')" \
	"$(echo "4 * $ghz" | bc -l)"
printf "%7s %9s %8s %10s %9s %6s %7s %9s %8s %8s %6s\n" threads wall_s perms perm/s \
	efficiency peakMB fits iters GFLOP GFLOP/s %peak

t1=""
for p in "${threads[@]}"; do
	out="$work/t$p"
	start=$(date +%s.%N)
	if ! /usr/bin/time -v -o "$work/time.$p" "$bin" --bfile "$work/bench" \
		--sampvar "$work/bench.pheno" --pname trait --cname age --set "$work/bench.genes" \
		--geneset "$work/bench.sets" --vestral --nperm "$nperm" --prolambda "$lambda" \
		--seed 7 --thread "$p" --out "$out" > /dev/null 2>&1; then
		echo "the run on $p threads failed; end of its log:"
		tail -n 20 "$out.log" || true
		exit 1
	fi
	end=$(date +%s.%N)
	wall=$(echo "$end - $start" | bc -l)
	kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.$p")
	perms=$(awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "NPERM") c = i } NR == 2 { print $c }' \
		"$out.vestral.pathway.res")
	read -r fits iters _ _ _ flop < <(python3 "$here/flops.py" "$out" "$n_samp")
	[ -n "$t1" ] || t1=$wall
	printf "%7d %9.2f %8d %10.3f %9.3f %6.0f %7d %9d %8.1f %8.3f %6.1f\n" "$p" "$wall" "$perms" \
		"$(echo "$perms / $wall" | bc -l)" "$(echo "$t1 / ($p * $wall)" | bc -l)" \
		"$(echo "$kb / 1024" | bc -l)" "$fits" "$iters" "$(echo "$flop / 1000000000" | bc -l)" \
		"$(echo "$flop / 1000000000 / $wall" | bc -l)" \
		"$(echo "100 * $flop / 1000000000 / $wall / (4 * $ghz * $p)" | bc -l)"
	grep -h "permutations failed 3 times" "$out.log" | sed 's/^/  /' || true
done
echo "GFLOP: the fits' floating-point operations counted by flops.py (the cross-products" \
	"once per pass, set-up and deviance once per fit, the rest per iteration); GFLOP/s over" \
	"the whole run's wall time"
