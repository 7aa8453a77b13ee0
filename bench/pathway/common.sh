# Shared by the pathway fit's benchmarks (fit_vs_rev.sh, placement.sh);
# sourced, with $here set to this folder.

# bench_setup <processor or "">: sets cpu (the one given, or the last one
# this process may use) and work (a scratch folder, removed at exit unless
# BENCH_KEEP=1)
bench_setup() {
	cpu=${1:-$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')}
	work=$(mktemp -d)
	if [ "${BENCH_KEEP:-0}" = 1 ]; then
		echo "scratch folder kept: $work"
	else
		trap 'rm -rf "$work"' EXIT
	fi
}

# The fits' iteration total of a run, from its log
iterations() {
	sed -n 's/.*permutations fitted, \[\([0-9]*\)\] iterations in all.*/\1/p' "$1.log" | tail -n 1
}

# fit_case <case>: makes the case's data in $work with gen.py; sets
# case_data (its prefix) and case_opts (the options of its trait, covariate
# and penalties)
#  - gauss: 2,000 samples, 800 genes, 200 pathways, a Gaussian trait and an
#    age covariate; --prolambda 10000 (fits in gene space);
#  - cc: 1,000 samples, 219 genes in 40 pathways, the same kind of trait
#    made case/control (cases above 0); --prolambda 10 --promaxiter 1000
#    (logistic fits over the samples).
fit_case() {
	case_data=$work/$1
	case $1 in
	gauss)
		python3 "$here/gen.py" "$case_data" 2000 800 200 > /dev/null
		case_opts=(--sampvar "$case_data.pheno" --pname trait --cname age --prolambda 10000)
		;;
	cc)
		python3 "$here/gen.py" "$case_data" 1000 219 40 > /dev/null
		awk 'BEGIN { OFS = "\t" } NR == 1 { print $1, $2, "status", $4; next }
			{ print $1, $2, ($3 > 0 ? 2 : 1), $4 }' "$case_data.pheno" > "$case_data.status"
		case_opts=(--sampvar "$case_data.status" --pname status --cname age --prolambda 10
			--promaxiter 1000)
		;;
	*) echo "unknown case $1 (cc, gauss)"; exit 1 ;;
	esac
}
