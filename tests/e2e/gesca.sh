#!/usr/bin/env bash
# GeSCA end to end on tests/data/vestral/e2e: the estimate files and the two
# tables, their P_GESCA recomputed here from the path and weight rows of
# "gesca.B" and "gesca.W" (observed fit first, then the permutations, NPERM
# counting both); the same files for --thread 1 and 8 under one --seed;
# gene-gene passes under per-pair prefixes that stay inside the output
# folder; the model-type refusals.
set -u
bin=$(realpath "$1")
data=$(realpath "$2")/vestral
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }
plain() { sed -E 's/\x1b\[[0-9;]*m//g' "$1"; }
e2e=$data/e2e
base="--ped $e2e/e2e.ped --map $e2e/e2e.map --sampvar $e2e/e2e.pheno --cname age"
run() {
	local out=$1; shift
	# shellcheck disable=SC2086
	"$bin" $base "$@" --out "$out" 2>err; rc=$?
	plain err > shown
}
has() { grep -qF -- "$1" shown || { cat shown >&2; fail "$2: lacks '$1'"; }; }

for t in 1 8; do
	run "g$t" --pname trait --set "$e2e/e2e.genes" --geneset "$e2e/e2e.sets" --gesca \
		--prolambda 1,10 --nperm 40 --seed 7 --thread $t
	[ $rc -eq 0 ] || { cat shown >&2; fail "--gesca --thread $t: exit status $rc"; }
done
has "No reflective component found, C matrix will be omitted" "--gesca"
has "Run GeSCA with [formative] without gene-gene path" "--gesca"
for f in fit afit W B C latent.res manifest.res; do
	[ -s "g1.gesca.$f" ] || fail "gesca.$f missing"
	cmp -s "g1.gesca.$f" "g8.gesca.$f" || fail "gesca.$f differs between 1 and 8 threads"
done
[ "$(awk '{ print NF }' g1.gesca.fit)" -eq 41 ] || fail "gesca.fit: not 41 fits"
# NPERM counts the observed fit with the 40 permutations
awk -F'\t' 'NR > 1 && $2 != 41 { exit 1 }' g1.gesca.latent.res || fail "latent NPERM is not 41"
awk -F'\t' 'NR > 1 && $2 != 41 { exit 1 }' g1.gesca.manifest.res || fail "manifest NPERM is not 41"
# Latent level: (count of permutations whose squared path exceeds the
# observed one + 1) / (NPERM + 1), NPERM = 41
awk -F'\t' 'NR == 2 { for (i = 1; i <= NF; i++) obs[i] = $i * $i; next }
	NR > 2 { for (i = 1; i <= NF; i++) if ($i * $i > obs[i]) n[i]++ }
	END { for (i = 1; i < NF; i++) printf "%.6g\n", (n[i] + 1) / 42 }' g1.gesca.B > want
awk -F'\t' 'NR > 1 { printf "%.6g\n", $4 }' g1.gesca.latent.res > got
cmp -s want got || { paste want got >&2; fail "latent P_GESCA differ from the B rows"; }
# Manifest level: the effect of a weight of latent i is that weight times
# path i
awk -F'\t' 'NR == FNR { if (FNR > 1) for (i = 1; i <= NF; i++) B[FNR, i] = $i; next }
	FNR == 1 { for (i = 1; i <= NF; i++) { split($i, p, "->"); lat[i] = p[2] } next }
	{ for (i = 1; i < NF; i++) { k = lat[i] == "P1" ? 1 : lat[i] == "P2" ? 2 : 3
		e = $i * B[FNR, k]; if (FNR == 2) obs[i] = e * e; else if (e * e > obs[i]) n[i]++ } }
	END { for (i = 1; i < 11; i++) printf "%.6g\n", (n[i] + 1) / 42 }' g1.gesca.B g1.gesca.W > want
awk -F'\t' 'NR > 1 { printf "%.6g\n", $3 }' g1.gesca.manifest.res > got
cmp -s want got || { paste want got >&2; fail "manifest P_GESCA differ from the W and B rows"; }
# A permutation source exhausted at once: NPERM 1 and every P_GESCA 0.5
: > none.seq
run g0 --pname trait --set "$e2e/e2e.genes" --geneset "$e2e/e2e.sets" --gesca --prolambda 1,10 \
	--seqperm none.seq --seed 7
[ $rc -eq 0 ] || { cat shown >&2; fail "no permutation: exit status $rc"; }
[ "$(awk -F'\t' 'NR > 1 { print $2, $4 }' g0.gesca.latent.res | sort -u)" = "1 0.5" ] ||
	{ cat g0.gesca.latent.res >&2; fail "no permutation: latent NPERM and P_GESCA"; }
[ "$(awk -F'\t' 'NR > 1 { print $2, $3 }' g0.gesca.manifest.res | sort -u)" = "1 0.5" ] ||
	{ cat g0.gesca.manifest.res >&2; fail "no permutation: manifest NPERM and P_GESCA"; }

# Gene-gene passes: one prefix per listed pair, gene names made safe for a
# file name ("../x" stays inside the output folder)
sed 's/^G2 /..\/x /' "$e2e/e2e.genes" > gx.genes
printf 'G1 ../x\nG3 G4\nG3 NOSUCH\n' > pairs.txt
mkdir out
run out/gx --pname trait --set gx.genes --gesca --gxg --gxglist pairs.txt --prolambda 1,10 \
	--nperm 5 --seed 7
[ $rc -eq 0 ] || { cat shown >&2; fail "--gxglist: exit status $rc"; }
[ -s out/gx._._x_G1.gesca.latent.res ] || { ls out >&2; fail "--gxglist: pair G1 ../x"; }
[ -s out/gx.G3_G4.gesca.latent.res ] || fail "--gxglist: pair G3 G4"
[ -z "$(find . -path ./out -prune -o -name '*G1.gesca*' -print)" ] || fail "--gxglist wrote outside out/"
grep -q "^G1\*G3->PHENOTYPE	\|^G3\*G4->PHENOTYPE	" out/gx.G3_G4.gesca.latent.res ||
	fail "--gxglist: no interaction latent"
# Blank lines are skipped and a pair given again (in either order) is
# analysed once, with a note; a line of one gene is refused naming the file
# and the line. Fault prevented: an empty line stopped the run after the
# first pair with "Null pointer given to make string", and a repeated pair
# was fitted again over the same files
printf '\nG3 G4\n \t\nG4 G3\n\n' > reppairs.txt
run rep --pname trait --set gx.genes --gesca --gxg --gxglist reppairs.txt --prolambda 1 --nperm 5
[ $rc -eq 0 ] || { cat shown >&2; fail "repeated --gxglist pair: exit status $rc"; }
has "Gene pair [G4] and [G3] in line [4] of [reppairs.txt] was given before, analysed once" \
	"repeated --gxglist pair"
[ "$(grep -c "True estimation of GESCA" rep.log)" -eq 1 ] || fail "repeated --gxglist pair fitted twice"
printf 'G3 G4\n\nG1\n' > badpairs.txt
run bad --pname trait --set gx.genes --gesca --gxg --gxglist badpairs.txt --prolambda 1 --nperm 5
[ $rc -eq 1 ] || fail "one-gene --gxglist line: exit status $rc"
has "[File contains gene pairs to test GxG] file [badpairs.txt] have incomplete data in line [3]" \
	"one-gene --gxglist line"

# A GeSCA pass left with nothing to analyse stops with a numbered error
# that says why (it used to end with a warning, "successfully complete",
# exit 0 and no file): gene sets naming no gene of the data, sets of one
# gene of the data each, no sample with every phenotype and covariate, gene
# pairs of no gene of the data or without a variant in --progenesize
printf 'P1 X1 X2\nP2 X3 X4\n' > nogene.sets
printf 'P1 G1\nP2 G4 X9\n' > small.sets
awk 'NR == 1 { print; next } { $3 = -9; print }' "$e2e/e2e.pheno" > nopheno.pheno
printf 'G1 NOSUCH\nX1 X2\n' > nopair.txt
nothing="--ped $e2e/e2e.ped --map $e2e/e2e.map --set $e2e/e2e.genes --cname age --pname trait"
while IFS='|' read -r pheno args code msg; do
	rm -f nothing.*
	# shellcheck disable=SC2086
	"$bin" $nothing --sampvar "$pheno" $args --prolambda 1,10 --nperm 5 --out nothing 2>err; rc=$?
	plain err > shown
	[ $rc -eq 1 ] || { cat shown >&2; fail "nothing to analyse '$args': exit status $rc"; }
	has "ERROR CODE : $code" "nothing to analyse '$args'"
	has "$msg" "nothing to analyse '$args'"
	! grep -q "successfully complete" shown || fail "nothing to analyse '$args': success reported"
	[ -z "$(ls nothing.* 2>/dev/null | grep -E 'vestral|gesca|collapsed')" ] ||
		fail "nothing to analyse '$args': wrote $(ls nothing.*)"
done <<ROWS
$e2e/e2e.pheno|--gesca --geneset nogene.sets|NULL_PATHWAY_DATAGENE|Gene-set file [nogene.sets] names no gene of the data: none of its [4] gene entries is a gene with a polymorphic variant of the dataset in the gene definitions [$e2e/e2e.genes]
$e2e/e2e.pheno|--gesca2 --geneset small.sets|NULL_PATHWAY_SMALLSET|Gene-set file [small.sets] has no set of [2] or more genes of the data: its [3] gene entries name [2] genes of the data, at most [1] of them in one set
$e2e/e2e.pheno|--gesca --geneset $e2e/e2e.sets --progenesize 5~9|NULL_PATHWAY_SETLEFT|none keeps a gene with a collapsed score
nopheno.pheno|--gesca --geneset $e2e/e2e.sets|NULL_PATHWAY_SAMPLE|No sample left to analyse: each of the [48] samples misses a value the analysis needs ([48] a phenotype of [nopheno.pheno], [0] a covariate of [nopheno.pheno])
nopheno.pheno|--gesca --gxg|NULL_PATHWAY_SAMPLE|No sample left to analyse
$e2e/e2e.pheno|--gesca --gxg --gxglist nopair.txt|NULL_PATHWAY_GENEPAIR|GeSCA with --gxg analysed no gene pair: none of the [2] lines of gene-pair file [nopair.txt] names two genes of the data
$e2e/e2e.pheno|--gesca --gxg --progenesize 5~9|NULL_PATHWAY_GENEPAIR|GeSCA with --gxg analysed no gene pair: in none of the [36] gene pairs does a gene keep a variant
$e2e/e2e.pheno|--gesca2 --gxg --gxgall --progenesize 5~9|NULL_PATHWAY_GENEPAIR|GeSCA with --gxg analysed no gene pair: no gene of the [9] genes of the data keeps a variant
ROWS

# Model types
while IFS='|' read -r args msg; do
	# shellcheck disable=SC2086
	run mt $args --set "$e2e/e2e.genes" --geneset "$e2e/e2e.sets" --gesca --prolambda 1 --nperm 5
	[ $rc -eq 1 ] || fail "'$args' exit status $rc"
	has "$msg" "'$args'"
done <<'ROWS'
--pname trait,status --modeltype reflective|--modeltype should be 'multivariate' for multiple phenotypes
--pname trait --modeltype multivariate|--modeltype multivariate cannot be used for single phenotype
--pname trait --modeltype other|--modeltype must be either of formative / reflective
--pname trait --gesca2|[--gesca] option and [--gesca2] option are mutually exclusive!
ROWS
run mv --pname trait,status --set "$e2e/e2e.genes" --geneset "$e2e/e2e.sets" --gesca \
	--modeltype multivariate --prolambda 1,10 --nperm 5 --seed 7
[ $rc -eq 0 ] || { cat shown >&2; fail "multivariate: exit status $rc"; }
has "Run GeSCA with [multiple phenotypes]" "multivariate"
# Penalty search: "gesca.opti.res", the chosen penalties and every file the
# same for --thread 1 and 8; a --gxglambda grid in one cycle; a malformed
# --gxglambda refused
for t in 1 8; do
	run "cv$t" --pname trait --set "$e2e/e2e.genes" --geneset "$e2e/e2e.sets" --gesca --cv 5 \
		--nperm 5 --seed 11 --thread $t
	[ $rc -eq 0 ] || { cat shown >&2; fail "--cv 5 --thread $t: exit status $rc"; }
	grep -F "Optimal lambda is chosen to [" shown > "chosen$t" || { cat shown >&2; fail "--cv: no choice"; }
done
[ -s cv1.gesca.opti.res ] || fail "gesca.opti.res missing"
[ "$(awk -F'\t' 'NF != 3' cv1.gesca.opti.res | wc -l)" -eq 0 ] || fail "gesca.opti.res: not 3 columns"
[ "$(wc -l < cv1.gesca.opti.res)" -gt 25 ] || fail "gesca.opti.res: one cycle only"
cmp -s chosen1 chosen8 || { paste chosen1 chosen8 >&2; fail "penalties differ between 1 and 8 threads"; }
for f in opti.res fit afit W B C latent.res manifest.res; do
	cmp -s "cv1.gesca.$f" "cv8.gesca.$f" || fail "gesca.$f differs between 1 and 8 threads (--cv)"
done
run gl --pname trait --set "$e2e/e2e.genes" --geneset "$e2e/e2e.sets" --gesca --cv 5 --nperm 5 \
	--gxglambda "0.1,1|10" --seed 11
[ $rc -eq 0 ] || { cat shown >&2; fail "--gxglambda: exit status $rc"; }
[ "$(cut -f1,2 gl.gesca.opti.res | tr '\t\n' ', ')" = "0.1,10 1,10 " ] || {
	cat gl.gesca.opti.res >&2; fail "--gxglambda: not the grid (0.1, 10), (1, 10)"; }
[ "$(grep -c "Lambda search range" shown)" -eq 1 ] || fail "--gxglambda: more than one cycle"
has "Optimal lambda is chosen to [" "--gxglambda"
for bad in "1|2|3" "x,1" "1|"; do
	run glbad --pname trait --set "$e2e/e2e.genes" --geneset "$e2e/e2e.sets" --gesca --cv 5 \
		--nperm 5 --gxglambda "$bad"
	[ $rc -eq 1 ] || fail "--gxglambda '$bad': exit status $rc"
	has "Invalid value of --gxglambda found" "--gxglambda '$bad'"
done
exit 0
