#!/usr/bin/env bash
# The pathway analysis end to end on tests/data/vestral/e2e (48 samples, 9
# genes in 3 pathways, one covariate): the result tables of a 99-permutation
# run equal those R recomputes from the run's own --verbose files
# (tests/data/vestral/pval_run.expected, see run_to_pval.sh); every output
# file is byte-identical for --thread 1, 2 and 8 with one --seed (also on
# 2,200 genes, where permutations are fitted two in step); a
# covariate without spread is left out with a note; the refusals.
set -u
bin=$(realpath "$1")
data=$(realpath "$2")/vestral
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }
e2e=$data/e2e
base="--ped $e2e/e2e.ped --map $e2e/e2e.map --set $e2e/e2e.genes --geneset $e2e/e2e.sets"
# run <prefix> <options...>: exit status in rc, the terminal text in shown
run() {
	local out=$1; shift
	# shellcheck disable=SC2086
	"$bin" $base "$@" --out "$out" 2>err; rc=$?
	plain err > shown
}
has() { grep -qF -- "$1" shown || { cat shown >&2; fail "$2: lacks '$1'"; }; }
# same_table <expected> <actual>: same cells, numbers within 1e-4 relative
# (the expected values come from the 6-digit --verbose files)
same_table() {
	paste "$1" "$2" | awk -F'\t' '{
		n = NF / 2
		for (i = 1; i <= n; i++) {
			a = $i; b = $(i + n)
			if (a == b) continue
			if (a ~ /^[-0-9.e+]+$/ && b ~ /^[-0-9.e+]+$/) {
				d = a - b; if (d < 0) d = -d
				m = a < 0 ? -a : a
				if (d <= 1e-4 * m + 1e-12) continue
			}
			print "line " NR ": " a " vs " b; bad = 1
		}
	} END { exit bad }' || fail "$2 differs from $1"
	[ "$(wc -l < "$1")" = "$(wc -l < "$2")" ] || fail "$2: line count differs from $1"
}

# The 99-permutation run against R
run run --sampvar "$e2e/e2e.pheno" --pname trait --cname age --vestral --prolambda 1,10 \
	--nperm 99 --seed 7 --verbose
[ $rc -eq 0 ] || { cat shown >&2; fail "run exit status $rc"; }
has "[3] analyzable gene-sets found with [9] genes" "run"
has "True estimation over after [" "run"
has "[99] permutations fitted" "run"
has "VESTRAL performed" "run"
for t in pathway gene; do
	same_table "$data/pval_run.expected/vestral.$t.res" "run.vestral.$t.res"
done

# Thread invariance: every output but the log, for 1, 2 and 8 threads
for t in 1 2 8; do
	run "t$t" --sampvar "$e2e/e2e.pheno" --pname trait --cname age --vestral \
		--prolambda 1,10 --nperm 60 --seed 7 --makecolgeno --verbose --thread $t
	[ $rc -eq 0 ] || { cat shown >&2; fail "--thread $t exit status $rc"; }
done
n=0
for f in t1.*; do
	name=${f#t1.}
	[ "$name" = log ] && continue
	for t in 2 8; do
		cmp -s "$f" "t$t.$name" || fail "$name differs between 1 and $t threads"
	done
	n=$((n + 1))
done
[ $n -ge 10 ] || fail "only $n files compared"
grep -q "^FID	IID	PAT	MAT	SEX	PHENOTYPE	G1	" t1.collapsed.geno || fail "collapsed.geno header"

# The bundled example (example/data/pathway.*, the run of make example):
# the same files for --thread 1, 2 and 8 with --seed 7, and the simulated
# signal found in PW4
ex=$(realpath "$data/../../../example/data")
for t in 1 2 8; do
	"$bin" --bfile "$ex/pathway" --sampvar "$ex/pathway.pheno" --pname trait --cname age \
		--set "$ex/pathway.genes" --geneset "$ex/pathway.sets" --vestral --nperm 199 --seed 7 \
		--prolambda 100 --thread $t --out "ex$t" 2>/dev/null || fail "example, --thread $t failed"
done
for f in ex1.vestral.*; do
	for t in 2 8; do
		cmp -s "$f" "ex$t.${f#ex1.}" || fail "example: ${f#ex1.} differs between 1 and $t threads"
	done
done
awk -F'\t' '$1 == "PW4" && $5 + 0 > 0.02 { exit 1 }' ex1.vestral.pathway.res ||
	fail "example: PW4 not significant"

# Agreement with the outputs of the build before the fits' Cholesky solves
# and BLAS kernels (tests/data/vestral/agree, made by its make.sh): every
# table, coefficient, deviance and weight file of the example and of the
# bench/pathway dataset within 1e-9 relative, every fit's iteration count
# the same
agree="$data/agree"
# same_numbers <expected.gz> <actual>: same cells, numbers within 1e-9 relative
same_numbers() {
	gzip -dc "$1" | awk -F'\t' -v act="$2" '{
		if ((getline line < act) <= 0) { print "missing line " NR; bad = 1; exit }
		m = split(line, b, "\t")
		if (m != NF) { print "line " NR ": " NF " vs " m " cells"; bad = 1; next }
		for (i = 1; i <= NF; i++) {
			if ($i == b[i]) continue
			if ($i ~ /^[-0-9.e+]+$/ && b[i] ~ /^[-0-9.e+]+$/) {
				d = $i - b[i]; if (d < 0) d = -d
				r = $i < 0 ? -$i : $i
				if (d <= 1e-9 * r) continue
			}
			print "line " NR " cell " i ": " $i " vs " b[i]; bad = 1
		}
	} END { if (!bad && (getline line < act) > 0) { print "extra lines"; bad = 1 }; exit bad }' ||
		fail "$2 differs from $1"
}
# iters <log>: the iteration count of every fit, by permutation (the thread
# that ran it is named only when there is a pool)
iters() {
	sed -nE 's/.*True estimation over after \[([0-9]+)\] iterations.*/true \1/p;
		s/.*Permutation \[([0-9]+)\]( on thread \[[0-9]+\])? over after \[([0-9]+)\] iterations.*/perm \1 \3/p' \
		"$1" | sort -k1,1 -k2,2n
}
"$bin" --bfile "$ex/pathway" --sampvar "$ex/pathway.pheno" --pname trait --cname age \
	--set "$ex/pathway.genes" --geneset "$ex/pathway.sets" --vestral --nperm 199 --seed 7 \
	--prolambda 100 --thread 2 --verbose --out example 2>/dev/null || fail "example --verbose failed"
python3 "$data/../../../bench/pathway/gen.py" bench 2000 > /dev/null || fail "bench data"
"$bin" --bfile bench --sampvar bench.pheno --pname trait --cname age --set bench.genes \
	--geneset bench.sets --vestral --nperm 5 --seed 7 --prolambda 10000 --thread 4 --verbose \
	--out bench 2>/dev/null || fail "bench data run failed"
for f in "$agree"/*.gz; do
	name=$(basename "$f" .gz)
	same_numbers "$f" "$name"
done
for r in example bench; do
	iters $r.log | cmp -s - "$agree/$r.iters" || fail "$r: iteration counts differ"
done

# Two phenotypes fitted jointly: the per-phenotype tables, the joint
# tables, each phenotype's own covariate pathway; the same for any --thread
for t in 1 8; do
	run "m$t" --sampvar "$e2e/e2e.pheno" --pname trait,status --cname age --vestral \
		--prolambda 1,10 --nperm 40 --seed 7 --thread $t
	[ $rc -eq 0 ] || { cat shown >&2; fail "two phenotypes, --thread $t: exit status $rc"; }
done
for f in vestral.pathway.trait.res vestral.pathway.status.res vestral.gene.trait.res \
	vestral.multi.res vestral.gene.multi.res vestral.pathway.coef.txt; do
	[ -s "m1.$f" ] || fail "two phenotypes: $f missing"
	cmp -s "m1.$f" "m8.$f" || fail "two phenotypes: $f differs between 1 and 8 threads"
done
grep -q "^trait->age	" m1.vestral.pathway.trait.res || fail "two phenotypes: no trait->age row"
head -1 m1.vestral.multi.res | grep -q "P_FISHER	P_STOUFFER	P_KOST	P_TSAMPCOV	P_TPERMCOV" ||
	fail "two phenotypes: joint table header"
[ "$(wc -l < m1.vestral.multi.res)" -eq 4 ] || fail "two phenotypes: joint table rows"

# Repeated measures with a working correlation: one covariate pathway
# shared by the measures (a pathway per measure used to stop every GEE run
# with a covariate on a dimension error); the same for any --thread
for t in 1 8; do
	run "g$t" --sampvar "$e2e/e2e.pheno" --pname trait,status --cname age \
		--vestralgee exchangeable --prolambda 1,10 --nperm 20 --seed 7 --thread $t
	[ $rc -eq 0 ] || { cat shown >&2; fail "--vestralgee, --thread $t: exit status $rc"; }
done
grep -q "^age	" g1.vestral.pathway.trait.res || fail "--vestralgee: no age row"
head -1 g1.vestral.multi.res | grep -q "P_FISHER	P_STOUFFER	P_TPERMCOV$" ||
	fail "--vestralgee: joint table header"
for f in g1.vestral.*; do
	cmp -s "$f" "g8.${f#g1.}" || fail "--vestralgee: ${f#g1.} differs between 1 and 8 threads"
done
# A GEE fit is not held to twice --promaxiter (here 1), and with a large
# penalty every permuted gene effect lies within +/-1e-5: the gene-level SCZ
# is NA throughout and the log says why (it printed "+/- : nan/nan")
run gz --sampvar "$e2e/e2e.pheno" --pname trait,status --cname age \
	--vestralgee exchangeable --prolambda 100 --promaxiter 1 --nperm 20 --seed 7
[ $rc -eq 0 ] || { cat shown >&2; fail "--vestralgee --promaxiter 1: exit status $rc"; }
sed -nE 's/.*True estimation over after \[([0-9]+)\] iterations.*/\1/p' shown |
	awk '{ exit !($1 > 2) }' || { cat shown >&2; fail "--vestralgee: fit held to twice --promaxiter"; }
for p in trait status; do
	has "[NOTE] Gene-pathway coefficient +/- : none, [0] of the [220] permuted gene effects of [$p] lie outside +/-1e-05 (two are needed), so its gene-level SCZ is NA" \
		"--vestralgee gene null"
	awk -F'\t' 'NR > 1 && $6 != "NA" { exit 1 }' "gz.vestral.gene.$p.res" ||
		fail "--vestralgee: a gene-level SCZ of $p is not NA"
	awk -F'\t' 'NR > 1 && $1 ~ /^P/ && $6 == "NA" { exit 1 }' "gz.vestral.pathway.$p.res" ||
		fail "--vestralgee: a pathway-level SCZ of $p is NA"
done
! grep -qwi "nan" shown || { cat shown >&2; fail "--vestralgee: nan in the log"; }

# More than 2,048 genes (cross-products beyond the caches), where a thread
# fits up to three permutations in step: the same files for --thread 1 and
# 3 (groups of three) and 8 (three groups of three, the other threads
# helping them from the start)
python3 "$data/../../../bench/pathway/gen.py" wide 300 2200 300 > /dev/null || fail "wide data"
for t in 1 3 8; do
	"$bin" --bfile wide --sampvar wide.pheno --pname trait --cname age --set wide.genes \
		--geneset wide.sets --vestral --nperm 9 --seed 7 --prolambda 10000 --thread $t \
		--out "w$t" 2>/dev/null || fail "wide data, --thread $t failed"
done
awk -F'\t' 'NR > 1 && $2 != 9 { exit 1 }' w1.vestral.pathway.res || fail "wide data: NPERM is not 9"
# The true fit at its limit says so on any thread count
for t in 1 4; do
	"$bin" --bfile wide --sampvar wide.pheno --pname trait --cname age --set wide.genes \
		--geneset wide.sets --vestral --nperm 9 --seed 7 --prolambda 10000 --promaxiter 3 \
		--thread $t --out "wf$t" > /dev/null 2> err; rc=$?
	plain err > shown
	[ $rc -eq 1 ] || { cat shown >&2; fail "wide data, true fit at its limit, --thread $t: exit status $rc"; }
	has "The true estimation reached its iteration limit ([6] iterations, last convergence criterion [1.51401]" \
		"wide data, true fit at its limit, --thread $t"
done
for f in w1.vestral.*; do
	for t in 3 8; do
		cmp -s "$f" "w$t.${f#w1.}" || fail "wide data: ${f#w1.} differs between 1 and $t threads"
	done
done

# A permutation whose fit fails three times (here: at a low iteration
# limit) is dropped and counted the same way on any thread count (it used to
# be dropped on one thread and to stop the run on several). Each failure
# says its cause and what follows (it said only "failed, retry...", also
# after the last attempt), and the closing count gives the replacements
# drawn
for t in 1 8; do
	run "d$t" --sampvar "$e2e/e2e.pheno" --pname trait --cname age --vestral \
		--prolambda 1,10 --nperm 30 --seed 7 --promaxiter 12 --thread $t
	[ $rc -eq 0 ] || { cat shown >&2; fail "dropped permutation, --thread $t: exit status $rc"; }
	has "[1] permutations failed 3 times and were dropped [16]" "dropped permutation, --thread $t"
	has "Permutation [10] failed: its fit reached the iteration limit ([24] iterations, last convergence criterion [0.000260077], threshold [0.0001]), retry with a replacement permutation" \
		"dropped permutation, --thread $t"
	has "Permutation [16] failed: its fit reached the iteration limit ([24] iterations, last convergence criterion [0.0071012], threshold [0.0001]), dropped after its last attempt" \
		"dropped permutation, --thread $t"
	has "[29] permutations fitted, [576] iterations in all with the true estimation, [8] replacement permutations drawn for failed fits" \
		"dropped permutation, --thread $t"
	grep -q "permutations failed 3 times and were dropped" "d$t.log" || fail "dropped count not logged"
done
for f in d1.vestral.*; do
	cmp -s "$f" "d8.${f#d1.}" || fail "${f#d1.} differs between 1 and 8 threads with a dropped permutation"
done
awk -F'\t' 'NR > 1 && $2 != 29 { exit 1 }' d1.vestral.pathway.res || fail "NPERM is not 29"

# The true estimation's failure keeps its message and says which it was:
# the iteration limit (a fit still moving, not a bad penalty) or a failed
# solve (phenotype values that overflow); the same with the pool, where no
# permutation is fitted once the true fit failed (run beside them, their
# failures were noted first, then the true fit's)
awk 'NR == 1 { print; next } { $3 = $3 * 1e300; print }' "$e2e/e2e.pheno" > huge.pheno
while IFS='|' read -r pheno args msg; do
	# shellcheck disable=SC2086
	run tf --sampvar "$pheno" --pname trait --cname age --vestral --prolambda 1,10 --nperm 5 \
		--seed 7 $args
	[ $rc -eq 1 ] || fail "true fit '$args': exit status $rc"
	has "True estimation has failed. Maybe the current lambda [1,10] is too low?" "true fit '$args'"
	has "$msg" "true fit '$args'"
	! grep -q "Permutation \[" shown || { cat shown >&2; fail "true fit '$args': permutations fitted"; }
done <<ROWS
$e2e/e2e.pheno|--promaxiter 5|The true estimation reached its iteration limit ([10] iterations, last convergence criterion [0.0116464], threshold [0.0001]); raise --promaxiter (now [5])
huge.pheno||A linear solve of the true estimation failed, or its convergence criterion became not-a-number
$e2e/e2e.pheno|--promaxiter 5 --thread 4|The true estimation reached its iteration limit ([10] iterations, last convergence criterion [0.0116464], threshold [0.0001]); raise --promaxiter (now [5])
huge.pheno|--thread 4|A linear solve of the true estimation failed, or its convergence criterion became not-a-number
ROWS

# A gene set whose genes all lose their scores (here to --progenesize) is
# noted once and has no row (the summaries never enter it in the pathway
# map, so its removal used to pass in silence)
cp "$e2e/e2e.genes" short.genes
printf 'G10 snp0\nG10 snp1\nG11 snp4\nG11 snp5\n' >> short.genes
{ cat "$e2e/e2e.sets"; echo "P4 G10 G11"; } > short.sets
"$bin" --ped "$e2e/e2e.ped" --map "$e2e/e2e.map" --set short.genes --geneset short.sets \
	--sampvar "$e2e/e2e.pheno" --pname trait --cname age --vestral --prolambda 1,10 --nperm 5 \
	--seed 7 --progenesize 3~10 --out short 2>err; rc=$?
plain err > shown
[ $rc -eq 0 ] || { cat shown >&2; fail "set without genes: exit status $rc"; }
[ "$(grep -c "Relation \[" shown)" -eq 1 ] || { cat shown >&2; fail "set without genes: not one note"; }
has "[run2] [NOTE] Relation [P4] has removed due to missingness" "set without genes"
[ "$(cut -f1 short.vestral.pathway.res | tr '\n' ' ')" = "PATHWAY P1 P2 P3 age " ] ||
	fail "set without genes: rows are not P1 P2 P3 age"

# A covariate without spread over the analysed samples is left out
awk 'NR == 1 { print $0, "flat"; next } { print $0, 3 }' "$e2e/e2e.pheno" > flat.pheno
run flat --sampvar flat.pheno --pname trait --cname age,flat --vestral --prolambda 1,10 \
	--nperm 5 --seed 7
[ $rc -eq 0 ] || { cat shown >&2; fail "flat covariate exit status $rc"; }
has "Covariate [flat] is constant over the analysed samples, not used" "flat covariate"
grep -q "^age	" flat.vestral.pathway.res || fail "age row missing"
! grep -q "^flat	" flat.vestral.pathway.res || fail "flat covariate has a row"

# A pass left with nothing to analyse stops with a numbered error that says
# why (it used to end with a warning, "successfully complete", exit 0 and no
# table): gene sets naming no gene of the data, sets of one gene of the data
# each, sets emptied by the gene and set size ranges, no sample with every
# phenotype and covariate. So does a phenotype of one value over the
# analysed samples, in every form of the analysis (it used to be a warning
# only, after which the run wrote p-values of a constant), also where the
# first sample's value is missing or the other values belong to samples
# without a covariate (the dataset's warning misses these)
printf 'P1 X1 X2\nP2 X3 X4\n' > nogene.sets
printf 'P1 G1\nP2 G4 X9\nP3 G7 X8\n' > small.sets
awk 'NR == 1 { print; next } { $3 = -9; print }' "$e2e/e2e.pheno" > nopheno.pheno
awk 'NR == 1 { print; next } { $3 = 1.5; print }' "$e2e/e2e.pheno" > const.pheno
awk 'NR == 1 { print; next } { $4 = 2; print }' "$e2e/e2e.pheno" > case.pheno
awk 'NR == 1 { print; next } NR == 2 { $3 = -9 } NR > 2 { $3 = 1.5 } 1' "$e2e/e2e.pheno" > late.pheno
awk 'NR == 1 { print; next } NR == 2 { $3 = 2; $5 = -9 } NR > 2 { $3 = 1.5 } 1' "$e2e/e2e.pheno" > \
	nocov.pheno
nothing="--ped $e2e/e2e.ped --map $e2e/e2e.map --set $e2e/e2e.genes --cname age"
while IFS='|' read -r sets pheno args code msg; do
	rm -f nothing.*
	# shellcheck disable=SC2086
	"$bin" $nothing --geneset "$sets" --sampvar "$pheno" $args --out nothing 2>err; rc=$?
	plain err > shown
	[ $rc -eq 1 ] || { cat shown >&2; fail "nothing to analyse '$sets $args': exit status $rc"; }
	has "ERROR CODE : $code" "nothing to analyse '$sets $args'"
	has "$msg" "nothing to analyse '$sets $args'"
	! grep -q "successfully complete" shown || fail "nothing to analyse '$sets $args': success reported"
	[ -z "$(ls nothing.* 2>/dev/null | grep -E 'vestral|gesca|collapsed')" ] ||
		fail "nothing to analyse '$sets $args': wrote $(ls nothing.*)"
done <<ROWS
nogene.sets|$e2e/e2e.pheno|--pname trait --vestral --prolambda 1 --nperm 5 --makecolgeno|NULL_PATHWAY_DATAGENE|Gene-set file [nogene.sets] names no gene of the data: none of its [4] gene entries is a gene with a polymorphic variant of the dataset in the gene definitions [$e2e/e2e.genes], so there is nothing to analyse
nogene.sets|$e2e/e2e.pheno|--pname trait --proopt --cv 5 --nperm 5|NULL_PATHWAY_DATAGENE|Gene-set file [nogene.sets] names no gene of the data
small.sets|$e2e/e2e.pheno|--pname trait --vestral --prolambda 1 --nperm 5|NULL_PATHWAY_SMALLSET|Gene-set file [small.sets] has no set of [2] or more genes of the data: its [5] gene entries name [3] genes of the data, at most [1] of them in one set, so there is nothing to analyse
small.sets|$e2e/e2e.pheno|--vestralgee exchangeable --pname trait,status --prolambda 1 --nperm 5|NULL_PATHWAY_SMALLSET|has no set of [2] or more genes of the data
$e2e/e2e.sets|$e2e/e2e.pheno|--pname trait --vestral --prolambda 1 --nperm 5 --progenesize 5~9|NULL_PATHWAY_SETLEFT|Gene-set file [$e2e/e2e.sets] has no set left to analyse: of its [3] sets of [2] or more genes of the data, none keeps a gene with a collapsed score (a variant count within --progenesize, where given, and a score that varies over the [48] analysed samples)
$e2e/e2e.sets|$e2e/e2e.pheno|--pname trait --proopt --cv 5 --nperm 5 --progsetsize 5~9|NULL_PATHWAY_SETLEFT|of its [3] sets of [2] or more genes of the data, [3] keep genes with a collapsed score, but none as many as --progsetsize asks for
$e2e/e2e.sets|nopheno.pheno|--pname trait --vestral --prolambda 1 --nperm 5|NULL_PATHWAY_SAMPLE|No sample left to analyse: each of the [48] samples misses a value the analysis needs ([48] a phenotype of [nopheno.pheno], [0] a covariate of [nopheno.pheno])
$e2e/e2e.sets|nopheno.pheno|--vestralgee exchangeable --pname trait,status --prolambda 1 --nperm 5|NULL_PATHWAY_SAMPLE|([48] a phenotype of [nopheno.pheno]
$e2e/e2e.sets|nopheno.pheno|--pname trait --proopt --cv 5 --nperm 5|NULL_PATHWAY_SAMPLE|No sample left to analyse
$e2e/e2e.sets|const.pheno|--pname trait --vestral --prolambda 1 --nperm 5 --makecolgeno|GENERAL_ERROR|Phenotype [trait] consists of single value [1.5], cannot continue!
$e2e/e2e.sets|case.pheno|--pname trait,status --vestral --prolambda 1 --nperm 5|GENERAL_ERROR|Phenotype [status] consists of single value [2], cannot continue!
$e2e/e2e.sets|case.pheno|--vestralgee exchangeable --pname trait,status --prolambda 1 --nperm 5|GENERAL_ERROR|Phenotype [status] consists of single value [2], cannot continue!
$e2e/e2e.sets|const.pheno|--pname trait --gesca --prolambda 1 --nperm 5|GENERAL_ERROR|Phenotype [trait] consists of single value [1.5], cannot continue!
$e2e/e2e.sets|const.pheno|--pname trait --proopt --cv 5 --nperm 5|GENERAL_ERROR|Phenotype [trait] consists of single value [1.5], cannot continue!
$e2e/e2e.sets|late.pheno|--pname trait --vestral --prolambda 1 --nperm 5|GENERAL_ERROR|Phenotype [trait] consists of single value [1.5], cannot continue!
$e2e/e2e.sets|nocov.pheno|--pname trait --vestral --prolambda 1 --nperm 5|GENERAL_ERROR|Phenotype [trait] consists of single value [1.5], cannot continue!
$e2e/e2e.sets|$e2e/e2e.pheno|--pname trait --proopt --prolambda 1 --nperm 5|CANT_EXCL_OPT|[--proopt] option and [--prolambda] option are mutually exclusive!
$e2e/e2e.sets|$e2e/e2e.pheno|--pname trait --gesca --proopt --cv 5 --prolambda 1 --nperm 5|CANT_EXCL_OPT|[--proopt] option and [--prolambda] option are mutually exclusive!
ROWS

# A run that does not use the phenotype goes on past the dataset's warning
"$bin" --ped "$e2e/e2e.ped" --map "$e2e/e2e.map" --sampvar const.pheno --pname trait --freq \
	--out freq 2>err; rc=$?
plain err > shown
[ $rc -eq 0 ] || { cat shown >&2; fail "--freq with a constant phenotype: exit status $rc"; }
has "Phenotype [trait] consists of single value [1.5], cannot continue!" "--freq, constant phenotype"

# Refusals
"$bin" --ped "$e2e/e2e.ped" --map "$e2e/e2e.map" --sampvar "$e2e/e2e.pheno" --pname trait \
	--vestral --prolambda 1 --nperm 5 --out noset 2>err; rc=$?
plain err > shown
[ $rc -eq 1 ] || fail "no gene sets: exit status $rc"
has "[--vestral] option is not allowed when [no set definition]" "no gene sets"
run noperm --sampvar "$e2e/e2e.pheno" --pname trait --vestral --prolambda 1
[ $rc -eq 1 ] || fail "no permutation option: exit status $rc"
has "One of --nperm, --seqperm, --permfile is required!" "no permutation option"
run nocv --sampvar "$e2e/e2e.pheno" --pname trait --vestral --nperm 5
[ $rc -eq 1 ] || fail "no --prolambda, no --cv: exit status $rc"
has "Option [cv] is essential in order to continue, but not assigned" "no --cv"

# The penalty search: the same grid values and choice for any --thread, the
# choice scaled by the fold count; --proopt stops after the search
# scaled_by_k <k> <what>: the chosen penalties are the last stage's minimum
# times k (dividing by k instead went unnoticed)
scaled_by_k() {
	{ grep -F "Minimum lambda [" shown | tail -1; grep -F "Optimal lambda is chosen to [" shown; } |
		sed -E 's/.*lambda (is chosen to )?\[([^]]*)\].*/\2/' | tr ',' ' ' |
		awk -v k="$1" 'NR == 1 { n = split($0, m, " ") } NR == 2 { c = split($0, o, " ") }
			END { if (NR != 2 || n != c) exit 1
				for (i = 1; i <= n; i++) { r = o[i] / (m[i] * k); if (r < 0.9999 || r > 1.0001) exit 1 } }' ||
		{ cat shown >&2; fail "$2: the choice is not the minimum times $1"; }
}
for t in 1 8; do
	run "cv$t" --sampvar "$e2e/e2e.pheno" --pname trait --cname age --vestral --cv 5 \
		--nperm 20 --seed 7 --thread $t
	[ $rc -eq 0 ] || { cat shown >&2; fail "--cv 5, --thread $t: exit status $rc"; }
	grep -F "Optimal lambda is chosen to [" shown > "choice$t"
	scaled_by_k 5 "--cv 5, --thread $t"
done
[ -s choice1 ] && cmp -s choice1 choice8 || fail "--cv 5: the choice differs between 1 and 8 threads"
for f in cv1.vestral.*; do
	cmp -s "$f" "cv8.${f#cv1.}" || fail "--cv 5: ${f#cv1.} differs between 1 and 8 threads"
done
[ "$(awk 'NF != 3' cv1.vestral.opti.res | wc -l)" -eq 0 ] || fail "vestral.opti.res: not 3 columns"
run popt --sampvar "$e2e/e2e.pheno" --pname trait --cname age --proopt --prosingle --cv 5 \
	--nperm 20 --seed 7
[ $rc -eq 0 ] || { cat shown >&2; fail "--proopt: exit status $rc"; }
has "Optimal lambda is chosen to [" "--proopt"
scaled_by_k 5 "--prosingle"
[ -s popt.vestral.opti.res ] || fail "--proopt: no vestral.opti.res"
[ "$(awk 'NF != 2' popt.vestral.opti.res | wc -l)" -eq 0 ] || fail "--prosingle: not 2 columns"
[ ! -e popt.vestral.pathway.res ] || fail "--proopt wrote a result table"
# Points left without a value because a fold stopped at the iteration limit
# are counted after the last stage; the search chooses among the others
run plim --sampvar "$e2e/e2e.pheno" --pname trait --cname age --proopt --cv 5 --promaxiter 5 \
	--nperm 20 --seed 7
[ $rc -eq 0 ] || { cat shown >&2; fail "--promaxiter 5 search: exit status $rc"; }
has "[20] of the [80] penalty points searched have no deviance because a fold reached the iteration limit of [5]; raise --promaxiter" "--promaxiter 5 search"
[ "$(grep -c "penalty points searched" shown)" -eq 1 ] || fail "--promaxiter 5 search: not one count"
grep -A1 "penalty points searched" shown | grep -q "Optimal lambda is chosen to" ||
	{ cat shown >&2; fail "--promaxiter 5 search: the count does not follow the last stage"; }
scaled_by_k 5 "--promaxiter 5 search"
exit 0
